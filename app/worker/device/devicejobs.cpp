/*
 * Runs the longer device operations (preset, reference clock, firmware update, thermal snapshot)
 * as named jobs handed to enqueueTask. The public methods check what they can and queue a lambda;
 * the matching method that takes a vna_device then talks to the instrument and reports through
 * signals or the returned future. stateMutex guards the requested profiles, timings, calibration
 * state and device information, and is released before signals are emitted. Waits made here use
 * stateCondition and end early when stopRequested is set.
 */
#include "calibration/calibrationkit.h"
#include "device/acquisition.h"
#include "device/vnaasyncconfigurator.h"

#include <QDebug>
#include <QDir>
#include <QMetaObject>
#include <chrono>
#include <cstring>

namespace {

// The size bounds the search for the end of the text, so a field filled to its last byte, with no
// terminating zero, is still read within its array.
QString infoText(const char *field, std::size_t size)
{
    return QString::fromLatin1(field, int(qstrnlen(field, uint(size))));
}

} // namespace

void VnaAsyncConfigurator::setDeviceJobTimings(const DeviceJobTimings &value)
{
    std::scoped_lock lock(stateMutex);
    jobTimings = value;
}

VnaAsyncConfigurator::DeviceJobTimings VnaAsyncConfigurator::deviceJobTimings() const
{
    std::scoped_lock lock(stateMutex);
    return jobTimings;
}

// ---- Preset ---------------------------------------------------------------------------------------

std::future<void> VnaAsyncConfigurator::preset()
{
    // A default-constructed future is not valid, so callers must test valid() before waiting on
    // it. presetOperationFinished is not emitted on this path, since the job that emits it is not
    // queued.
    if (!connected.load())
        return std::future<void>();
    auto queued = enqueueTask(
        [this](vna_device *device) {
            const bool ok = presetDevice(device);
            emit presetOperationFinished(ok);
        },
        PresetJobName);
    if (!queued.second)
        qWarning().noquote() << " presetting is ongoing, ignored";
    return std::move(queued.first);
}

// Resets the instrument, then rebuilds the requested settings, the calibration and the kit on top.
// A failed reset returns before any requested setting changes. Later failures let the remaining
// steps run, and only those of the calibration reset and the kit turn the result false.
bool VnaAsyncConfigurator::presetDevice(vna_device *device)
{
    if (!device || !vna_is_connected(device)) {
        emit errorOccurred(-1, tr("Device not connected"));
        return false;
    }
    if (const vna_error_t reset = vna_reset(device, 5000); reset != VNA_OK) {
        emit errorOccurred(int(reset), lastErrorText(device));
        return false;
    }

    {
        std::scoped_lock lock(stateMutex);
        requestedMode = headless ? Mode::None : Mode::FreqSweep;
        requestedFreqProfile = FreqSweepProfile();
        requestedPowerProfile = PowerSweepProfile();
        // With lowpass TDR on, the default start and stop are moved onto the harmonic grid. If no
        // grid can be computed within the device limits, the plain defaults stay.
        if (lowpassTdrEnabled && requestedMode == Mode::FreqSweep) {
            const LowpassGridResult grid = computeLowpassHarmonicGrid(
                {requestedFreqProfile.startFreq, requestedFreqProfile.stopFreq, requestedFreqProfile.points},
                FrequencyEdit::Stop,
                {deviceLimits.min_frequency_hz, deviceLimits.max_frequency_hz, deviceLimits.max_points});
            if (grid.ok) {
                requestedFreqProfile.startFreq = grid.start;
                requestedFreqProfile.stopFreq = grid.stop;
            }
        }
        requestedOrigin = 0;
        requestedProfileSet = requestedMode != Mode::None;
        runRequested = true;
        singleSweepMode = false;
        // averageCycleTraces compares both revisions with those of its cycle, so a single sweep
        // begun under the old settings is dropped instead of shown.
        ++controlRevision;
        ++requestedProfileRevision;
        fullApplyRequired = true;
    }
    applyConfig();

    bool run = false;
    bool single = false;
    {
        std::scoped_lock lock(stateMutex);
        // Read back instead of assumed, because the lock was released around applyConfig and the
        // state may have changed since.
        run = runRequested;
        single = singleSweepMode;
    }
    emit acquisitionStateChanged(run);
    emit singleSweepChanged(single);

    const vna_error_t calibrationResult = vna_reset_calibration(device);
    const bool calibrationReset = calibrationResult == VNA_OK;
    if (!calibrationReset)
        emit errorOccurred(int(calibrationResult), lastErrorText(device));
    else
        resetCalibrationState();

    QString kitError;
    const QString kitPath = ensureDefaultCalKitFile(&kitError);
    bool kitLoaded = false;
    if (kitPath.isEmpty()) {
        qWarning().noquote() << "[Calibration] Default calibration kit unavailable:" << kitError;
    } else {
        const QByteArray utf8 = kitPath.toUtf8();
        kitLoaded = vna_load_calikit(device, utf8.constData()) == VNA_OK;
        if (kitLoaded) {
            CalibrationState copy;
            {
                std::scoped_lock lock(stateMutex);
                activeCalibrationFilePath = kitPath.trimmed();
                calState.activeCalibrationFile = activeCalibrationFilePath;
                // The copy is taken under the lock and emitted after it: stateMutex is not
                // recursive, so a directly connected slot that locks it would deadlock.
                copy = calState;
            }
            emit calibrationStateChanged(copy);
            loadCalibrationKitInfo(kitPath);
        } else {
            qWarning().noquote() << "[Calibration] Default calibration kit was not loaded after Preset:"
                                 << lastErrorText(device);
        }
    }

    // The default calibration is tried only on top of a successful reset. Its own failure is
    // logged and does not fail the preset.
    if (calibrationReset && activateDefaultCalibration(device) != 0)
        qWarning().noquote() << "[Calibration] Default factory calibration was not applied after Preset.";

    // Sent even when the kit or the calibration failed; presetOperationFinished carries the
    // verdict after the settling time.
    emit devicePreseted();
    refreshCalibrationState();
    {
        // Let the instrument settle; only a stop cuts it short.
        std::unique_lock<std::mutex> lock(stateMutex);
        const int settleMs = jobTimings.presetSettleMs;
        stateCondition.wait_for(lock, std::chrono::milliseconds(settleMs),
                                [this] { return stopRequested.load(); });
    }
    // A calibration left in place by a failed reset is no preset.
    return kitLoaded && calibrationReset;
}

// ---- Reference clock --------------------------------------------------------------------------------

void VnaAsyncConfigurator::setReferenceConfig(int inputMode, int outputFrequencyMHz)
{
    if (outputFrequencyMHz != 0 && outputFrequencyMHz != 10 && outputFrequencyMHz != 100) {
        emit referenceOperationFinished(false, tr("Unsupported reference output frequency."));
        return;
    }
    // Leaving external mode clears the flag at once, before the job runs. The job sets it to true
    // only after the instrument has accepted the external request and has been read back.
    if (inputMode != 1)
        externalReferenceRequested.store(false);
    externalReferenceMisses.store(0);
    // Announced before queueing, so a fast job cannot finish ahead of its start signal. A refused
    // job gets its matching finish below.
    emit referenceOperationStarted();
    const bool queued = enqueueTask(
                            [this, inputMode, outputFrequencyMHz](vna_device *device) {
                                applyReferenceConfigOnDevice(device, inputMode, outputFrequencyMHz);
                            },
                            SetReferenceJobName)
                            .second;
    if (!queued)
        emit referenceOperationFinished(false, tr("A reference operation is already running."));
}

void VnaAsyncConfigurator::refreshReferenceConfig()
{
    enqueueTask([this](vna_device *device) { refreshReferenceConfigOnDevice(device); },
                RefreshReferenceJobName);
}

void VnaAsyncConfigurator::applyReferenceConfigOnDevice(vna_device *device, int inputMode,
                                                        int outputFrequencyMHz)
{
    ReferenceConfig config;
    if (!device || !connected.load()) {
        emit referenceConfigChanged(config);
        emit referenceOperationFinished(false, tr("Device disconnected."));
        return;
    }
    config.connected = true;
    const bool external = inputMode == 1;
    auto lastOr = [&](const QString &fallback) {
        const char *text = vna_get_last_error(device);
        const QString message = text ? QString::fromLatin1(text) : QString();
        return message.isEmpty() ? fallback : message;
    };

    vna_reference_config request{};
    // The caller's 1 is sent as 2. Other values go through unchanged, except that negative ones
    // are raised to 0, so -1 is sent as 0.
    request.input_mode = external ? 2u : quint32(std::max(0, inputMode));
    request.output_mhz = outputFrequencyMHz;
    if (vna_set_reference_config(device, &request) != VNA_OK) {
        // A refused external request is retried as internal with the same output frequency. If
        // that works, the operation ends as a success, and referenceFallbackToInternal tells
        // listeners that the input differs from the request.
        if (external) {
            vna_reference_config internal{};
            internal.input_mode = 0;
            internal.output_mhz = outputFrequencyMHz;
            if (vna_set_reference_config(device, &internal) == VNA_OK) {
                externalReferenceRequested.store(false);
                referenceOutputMHz.store(outputFrequencyMHz);
                config.valid = true;
                config.inputMode = 0;
                config.outputFrequency = quint32(outputFrequencyMHz);
                emit referenceConfigChanged(config);
                emit referenceFallbackToInternal();
                emit referenceOperationFinished(true, QString());
                return;
            }
        }
        emit referenceOperationFinished(false, lastOr(tr("Failed to apply reference configuration.")));
        refreshReferenceConfig();
        return;
    }

    vna_reference_config read{};
    if (vna_get_reference_config(device, &read) != VNA_OK) {
        emit referenceOperationFinished(false, lastOr(tr("Failed to verify reference configuration.")));
        refreshReferenceConfig();
        return;
    }
    // What the instrument reads back, not what was asked: an external request without a reference
    // at the input shows internal here, and the reference watch then falls back for good.
    config.valid = true;
    config.inputMode = read.input_mode;
    config.outputFrequency = quint32(std::max(0, read.output_mhz));
    referenceOutputMHz.store(read.output_mhz);
    externalReferenceRequested.store(external);
    emit referenceConfigChanged(config);
    emit referenceOperationFinished(true, QString());
}

void VnaAsyncConfigurator::refreshReferenceConfigOnDevice(vna_device *device)
{
    ReferenceConfig config;
    config.connected = device && vna_is_connected(device);
    qInfo().noquote() << "[RefCLK] refresh started, connected=" << config.connected;
    if (!config.connected) {
        qWarning().noquote() << "[RefCLK] refresh skipped: device is disconnected";
    } else {
        vna_reference_config read{};
        if (vna_get_reference_config(device, &read) != VNA_OK) {
            const char *text = vna_get_last_error(device);
            const QString message =
                text && *text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
            qWarning().noquote() << "[RefCLK] refresh failed:" << message;
        } else {
            config.valid = true;
            // While an external reference is requested, listeners see 1 whatever the instrument
            // reads; the log line below keeps the raw mode.
            config.inputMode = externalReferenceRequested.load() ? 1u : read.input_mode;
            config.outputFrequency = quint32(std::max(0, read.output_mhz));
            referenceOutputMHz.store(read.output_mhz);
            qInfo().noquote() << "[RefCLK] refresh succeeded, inputMode=" << read.input_mode
                              << ", outputFrequency=" << read.output_mhz;
        }
    }
    qInfo().noquote() << "[RefCLK] emitting config, connected=" << config.connected
                      << ", valid=" << config.valid << ", inputMode=" << config.inputMode
                      << ", outputFrequency=" << config.outputFrequency;
    // Sent on failure too, so listeners learn of a lost connection or a failed read; valid is set
    // only after a successful read.
    emit referenceConfigChanged(config);
}

// ---- Firmware update ------------------------------------------------------------------------------

namespace {

// The signal is queued to the configurator's thread, so the caller does not wait for its slots and
// the stages arrive in the order posted.
void postFirmwareProgress(VnaAsyncConfigurator *configurator, int percent,
                          VnaAsyncConfigurator::FirmwareUpdateStage stage)
{
    QMetaObject::invokeMethod(
        configurator,
        [configurator, percent, stage] { emit configurator->firmwareUpdateProgress(percent, stage); },
        Qt::QueuedConnection);
}

void firmwareProgressCallback(int percent, void *user)
{
    // Maps the transfer onto the first 85 percent of the whole update, rounded to the nearest: 50
    // gives (4250 + 50) / 100 = 43 and 100 gives 85. The values above are left for restart,
    // reconnecting and verification.
    const int clamped = std::clamp(percent, 0, 100);
    postFirmwareProgress(static_cast<VnaAsyncConfigurator *>(user), (clamped * 85 + 50) / 100,
                         VnaAsyncConfigurator::FirmwareUpdateStage::WritingFirmware);
}

} // namespace

void VnaAsyncConfigurator::startFirmwareUpdate(const QString &path, quint32 timeoutMs)
{
    const QString imagePath = QDir::fromNativeSeparators(path.trimmed());
    QString current;
    {
        std::scoped_lock lock(stateMutex);
        // Captured before the job is queued, since a successful update overwrites deviceInfo; it
        // becomes the previous version in the final report.
        current = infoText(deviceInfo.firmware_revision, sizeof deviceInfo.firmware_revision);
    }
    emit firmwareUpdateStarted(current);
    const bool queued =
        enqueueTask([this, imagePath, current, timeoutMs](
                        vna_device *device) { runFirmwareUpdate(device, imagePath, current, timeoutMs); },
                    FirmwareUpdateJobName)
            .second;
    if (!queued)
        emit firmwareUpdateFinished(false, current, QString(), tr("A firmware update is already running."));
}

// Writes the image, then waits for the instrument to answer again, first over the existing session
// and, failing that, over a new one. Every outcome ends in one queued firmwareUpdateFinished, with
// an empty error on success.
void VnaAsyncConfigurator::runFirmwareUpdate(vna_device *device, const QString &path,
                                             const QString &previousVersion, quint32 timeoutMs)
{
    using Stage = FirmwareUpdateStage;
    const DeviceJobTimings waits = deviceJobTimings();
    QString error;
    bool success = false;
    vna_device_info info{};
    auto lastOr = [&](const QString &fallback) {
        const char *text = vna_get_last_error(device);
        const QString message = text ? QString::fromLocal8Bit(text) : QString();
        return message.isEmpty() ? fallback : message;
    };
    auto pause = [this](int ms) {
        std::unique_lock<std::mutex> lock(stateMutex);
        stateCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested.load(); });
    };

    // The checks run in order and the first failure sets the error, so the image is not sent to a
    // disconnected or unsupported instrument.
    bool supported = false;
    if (!device || !connected.load()) {
        error = tr("Device disconnected.");
    } else if (vna_query_firmware_update_capability(device, &supported) != VNA_OK) {
        error = lastOr(tr("Failed to query firmware update capability."));
    } else if (!supported) {
        error = tr("The connected SCPI server does not support DEVice:UPDATE.");
    } else {
        const QByteArray utf8 = path.toUtf8();
        if (vna_update_firmware_with_progress(device, utf8.constData(), timeoutMs, firmwareProgressCallback,
                                              this) != VNA_OK) {
            error = lastOr(tr("Firmware update failed."));
        } else {
            postFirmwareProgress(this, 90, Stage::WaitingForRestart);
            QString lastError;
            bool answered = false;
            // At least one attempt is allowed, and the pause falls only between attempts: 3
            // attempts give at most 2 pauses. A stop request ends the loop early.
            const int attempts = std::max(1, waits.firmwareInfoAttempts);
            for (int attempt = 1; attempt <= attempts && !stopRequested.load(); ++attempt) {
                if (vna_query_device_info(device, &info) == VNA_OK) {
                    answered = true;
                    break;
                }
                lastError = lastErrorText(device);
                if (attempt < attempts)
                    pause(waits.firmwareInfoRetryMs);
            }
            if (answered) {
                postFirmwareProgress(this, 99, Stage::VerifyingVersion);
                // Success rests on the instrument answering with its information. Both version
                // texts go to the listeners and are not compared here.
                success = true;
            } else {
                // The instrument restarted and took the session with it.
                postFirmwareProgress(this, 95, Stage::Reconnecting);
                // deviceHandle and the local pointer are cleared right after closing, so the old
                // handle cannot be used again. lastOr reads device by reference and must not be
                // called from here on.
                resetFrameTransport();
                vna_close(device);
                deviceHandle = nullptr;
                device = nullptr;
                connected.store(false);
                cancelTdrRequests();
                // The normal connection path: preferences, PLL delay, a new generation, signals.
                if (connectToServer(std::max(1, waits.firmwareReconnectAttempts),
                                    waits.firmwareReconnectRetryMs) &&
                    deviceHandle) {
                    info = currentDeviceInfo();
                    postFirmwareProgress(this, 99, Stage::VerifyingVersion);
                    success = true;
                } else {
                    // The image was written, yet this counts as a failure because no version could
                    // be confirmed. lastError still describes the last query on the old session.
                    error =
                        tr("Firmware was updated, but reconnecting to verify the device version failed: %1")
                            .arg(lastError.isEmpty() ? tr("no device information response") : lastError);
                    {
                        std::scoped_lock lock(stateMutex);
                        resetCalibrationSnapshotLocked();
                    }
                    // Never silently: the rest of the program must know the session is gone.
                    emit connectionStateChanged(false);
                }
            }
        }
    }

    const QString currentVersion =
        success ? infoText(info.firmware_revision, sizeof info.firmware_revision) : QString();
    // Queued like the progress, so it arrives after the stages posted before it. Everything is
    // captured by value, as the locals may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, success, info, previousVersion, currentVersion, error] {
            if (success) {
                {
                    std::scoped_lock lock(stateMutex);
                    deviceInfo = info;
                }
                emit deviceInfoUpdated();
            }
            emit firmwareUpdateFinished(success, previousVersion, currentVersion, error);
        },
        Qt::QueuedConnection);
}

// ---- RF-unit thermal snapshot -------------------------------------------------------------------

std::future<RfuThermal::TelemetryReply> VnaAsyncConfigurator::requestRfuThermalSnapshot()
{
    return enqueueTask([this](vna_device *device) { return readRfuThermalSnapshot(device); },
                       RfuThermalSnapshotJobName)
        .first;
}

RfuThermal::TelemetryReply VnaAsyncConfigurator::readRfuThermalSnapshot(vna_device *device)
{
    RfuThermal::TelemetryReply result;
    // Without a connection, or while acquisitionHeld is set, no command is sent and the result
    // stays as constructed.
    if (!device || !connected.load() || acquisitionHeld.load())
        return result;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    const char *reply = nullptr;
    if (vna_send_scpi_command(device, ":DEVice:INFo:RFUThermal?", &reply) == VNA_OK && reply) {
        const std::size_t length = std::strlen(reply);
        // A reply over the limit is left out as a whole instead of being cut short. The copy makes
        // the result independent of the library's buffer.
        if (length <= std::size_t(RfuThermal::TelemetryReply::MaxReplyBytes))
            result.reply = QByteArray(reply, int(length));
    }
    const Clock::time_point t1 = Clock::now();
    result.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    // Milliseconds on the steady clock, comparable with other steady_clock readings but not with
    // wall time. Both times are filled in even when the command fails.
    result.completedAtMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(t1.time_since_epoch()).count();
    return result;
}
