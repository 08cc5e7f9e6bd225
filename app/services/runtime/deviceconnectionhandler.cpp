/*
 * Carries an instrument's connection, sweep state and applied settings from the configurator to
 * the plots, the property panel and the archive. A connect queues a recovery job that restores the
 * calibration state and runs the factory recovery; its outcome is posted back, and on success
 * polling starts and deviceConnected follows. A disconnect empties plots and frame queue. An
 * applied configuration passes through fixed steps: flush, compare with the last one, set the
 * axis, finish. The connection generation travels with each recovery, so a late result of an
 * earlier connection is dropped.
 */
#include "runtime/deviceconnectionhandler.h"

#include "calibration/calibrationkit.h"
#include "calibration/calkitdevice.h"
#include "calibration/defaultcalibration.h"
#include "files/dataexport.h"
#include "halyard/halyard.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "runtime/vnapropertymanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <memory>

using Cfg = VnaAsyncConfigurator;

namespace {

// A steady clock does not jump when the system time is set, so differences between two readings
// stay valid.
qint64 systemSteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A fixed-size field may be filled to its last byte without a terminating zero; qstrnlen then
// stops at the size instead of reading on.
QString fixedText(const char *text, std::size_t size)
{
    return QString::fromLatin1(text, int(qstrnlen(text, uint(size)))).trimmed();
}

// The text is copied at once. It may be empty, so callers or finishRecovery put their own words in
// its place.
QString lastError(vna_device *device)
{
    const char *text = device ? vna_get_last_error(device) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

FactoryCalibrationRecoveryResult skipFactoryRecovery(const FactoryCalibrationRecoveryRequest &)
{
    qInfo().noquote() << "[FactoryCal] recovery step not installed; skipped";
    FactoryCalibrationRecoveryResult result;
    // takeFactoryResult reports status 4 to the user, so this one passes without a message.
    result.status = 3;
    return result;
}

} // namespace

DeviceConnectionHandler::DeviceConnectionHandler(Cfg *configurator, IFramePresentationSink *plots,
                                                 VnaPropertyManager *propertyManager,
                                                 IPendingArchiveItems *projectArchive, QObject *mainWindow,
                                                 QObject *parent)
    : QObject(parent ? parent : mainWindow), m_configurator(configurator), m_plots(plots),
      m_properties(propertyManager), m_archive(projectArchive), m_factoryRecovery(skipFactoryRecovery),
      m_clock(systemSteadyNs)
{
    m_completionHoldTimer = new QTimer(this);
    m_completionHoldTimer->setSingleShot(true);
    m_completionHoldTimer->setInterval(CompletionHoldMs);
    connect(m_completionHoldTimer, &QTimer::timeout, this, &DeviceConnectionHandler::onCompletionHoldTimeout);
    m_drainTimer = new QTimer(this);
    // Single shot: each further drain has to be armed anew, and stopping the timer cancels the one
    // that is pending.
    m_drainTimer->setSingleShot(true);
    m_drainTimer->setTimerType(Qt::PreciseTimer);
    m_drainTimer->setInterval(1);
    connect(m_drainTimer, &QTimer::timeout, this, &DeviceConnectionHandler::drainStreamingFrame);

    if (configurator) {
        connect(configurator, &Cfg::connectionStateChanged, this,
                &DeviceConnectionHandler::handleConnectionStateChanged);
        connect(configurator, &Cfg::streamingFrameAvailable, this,
                &DeviceConnectionHandler::handleStreamingFrameAvailable);
        // Queued explicitly, so the metrics arrive from the event loop and may come after the
        // sweep has stopped; onSweepMetrics checks for that.
        connect(configurator, &Cfg::sweepMetricsUpdated, this, &DeviceConnectionHandler::onSweepMetrics,
                Qt::QueuedConnection);
        connect(configurator, &Cfg::appliedConfigChanged, this,
                &DeviceConnectionHandler::handleAppliedConfigChanged);
        connect(configurator, &Cfg::acquisitionStateChanged, this,
                &DeviceConnectionHandler::onAcquisitionStateChanged);
        connect(configurator, &Cfg::devicePreseted, this, &DeviceConnectionHandler::onDevicePreseted);
    }
    m_lastStatsLogNs = nowNs();
}

DeviceConnectionHandler::~DeviceConnectionHandler() = default;

// An empty recovery becomes the skipping step, so the job can call it untested. An empty beside
// check stays empty, which keeps the recovery on the worker. A job already queued goes on with its
// own copies.
void DeviceConnectionHandler::setFactoryCalibrationRecovery(FactoryCalibrationRecovery recovery,
                                                            FactoryCalibrationBesideCheck beside)
{
    m_factoryRecovery = recovery ? std::move(recovery) : FactoryCalibrationRecovery(skipFactoryRecovery);
    m_factoryBeside = std::move(beside);
}

void DeviceConnectionHandler::setSteadyClock(std::function<qint64()> clock)
{
    m_clock = clock ? std::move(clock) : std::function<qint64()>(systemSteadyNs);
}

qint64 DeviceConnectionHandler::nowNs() const
{
    return m_clock();
}

// Tells whether work begun under a generation still belongs to the live connection: an outcome of
// generation 4 is dropped once generation 5 is connected.
bool DeviceConnectionHandler::isCurrentGeneration(quint64 generation) const
{
    return m_configurator && m_configurator->isConnected() &&
           m_configurator->currentConnectionGeneration() == generation;
}

// ---- Connection ----------------------------------------------------------------------------------

void DeviceConnectionHandler::handleConnectionStateChanged(bool connected)
{
    if (!m_configurator || connected != m_configurator->isConnected())
        return; // stale: the worker has moved on since it queued this
    m_connected = connected;
    if (!connected) {
        resetIntake(false);
        m_lastOverwritten = m_configurator->streamingFrameSequence().second;
        // Frames still queued belong to the lost connection and must not be drawn after the plots
        // are reset below.
        m_configurator->clearStreamingFrames();

        m_configurator->stopPolling();
        m_acquisitionRunning = false;
        if (m_plots) {
            m_plots->resetTraceData();
            m_plots->setSweepMetrics(0.0, 0.0);
        }
        m_appliedFreqValid = false;
        m_appliedPowerValid = false;
        m_slowSweepProgressive = false;
        resetPresentationState();
        emit deviceDisconnected();
        return;
    }

    const quint64 generation = m_configurator->currentConnectionGeneration();
    if (m_properties) {
        m_properties->applyDeviceLimits(m_configurator->currentDeviceLimits(),
                                        m_configurator->maxDwellTimeLimit());
        m_properties->setSweepRunning(m_configurator->isAcquisitionRunning());
    }

    RecoveryRequest request;
    QString defaultKit;
    // The default kit file is prepared only when no calibration file is active; otherwise the
    // fallback passed below is an empty string.
    if (m_configurator->activeCalibrationFile().isEmpty())
        defaultKit = ensureDefaultCalKitFile();
    request.activeCalibrationFile = m_configurator->activeCalibrationFileOr(defaultKit);
    request.reconnect = m_configurator->calibrationReconnectState();
    const vna_device_info info = m_configurator->currentDeviceInfo();
    request.serial = fixedText(info.serial, sizeof info.serial);
    request.model = fixedText(info.model, sizeof info.model);
    // Taken once at connect time. If an operation was running, the job leaves the calibration
    // alone, even if that operation has ended by then.
    request.operationActive = m_configurator->isDeviceOperationActive();
    request.generation = generation;

    // The job touches only its copies and the configurator, which outlives its worker's jobs and
    // the threads it runs beside them; the handler is reached again only on the GUI thread,
    // through a guarded pointer.
    QPointer<DeviceConnectionHandler> self(this);
    Cfg *cfg = m_configurator.data();
    const FactoryCalibrationRecovery factory = m_factoryRecovery;
    const FactoryCalibrationBesideCheck beside = m_factoryBeside;
    auto submitted = m_configurator->enqueueTask([self, cfg, factory, beside, request](vna_device *device) {
        runRecoveryJob(self, cfg, factory, beside, request, device);
    });
    if (!submitted.second || !submitted.first.valid())
        qWarning().noquote() << "unable to queue reconnect state recovery";
}

// Runs on the worker. It restores the calibration first, because that result decides whether a
// factory calibration may be installed, and then does the factory recovery either beside the
// worker or in line. Both ways end in takeFactoryResult and postCompletion.
void DeviceConnectionHandler::runRecoveryJob(QPointer<DeviceConnectionHandler> self, Cfg *cfg,
                                             const FactoryCalibrationRecovery &factoryRecovery,
                                             const FactoryCalibrationBesideCheck &beside,
                                             const RecoveryRequest &request, vna_device *device)
{
    // The job may have waited in the queue while the instrument was disconnected or replaced.
    if (!cfg || !cfg->isConnected() || cfg->currentConnectionGeneration() != request.generation)
        return;
    bool defaultKitLoaded = false;
    RecoveryOutcome outcome = recoverCalibration(cfg, request, device, &defaultKitLoaded);
    // Installing is allowed only if this job has just loaded the default kit, so a retained or
    // active calibration is not replaced.
    const bool mayInstall = outcome.ok && defaultKitLoaded;

    // Factory calibration recovery always follows. When it needs no session and cannot change
    // what is measured (nothing stored to activate), its waits on the job service do not hold up
    // the first traces: polling starts now and the recovery runs beside the sweep.
    if (outcome.ok && beside && beside(factoryRequest(cfg, request, nullptr, mayInstall, true))) {
        // Set before the outcome is copied into the jobs below; finishRecovery sees it and does
        // not start polling a second time.
        outcome.pollingStarted = true;
        const quint64 generation = request.generation;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation]() {
                if (self && self->isCurrentGeneration(generation))
                    self->startPollingSoon(generation);
            },
            Qt::QueuedConnection);
        // No device pointer goes along, because this request is used outside the worker. Its pause
        // and resume hooks go back to the worker as jobs.
        const FactoryCalibrationRecoveryRequest besideRequest =
            factoryRequest(cfg, request, nullptr, mayInstall, true);
        cfg->runBesideWorker([self, cfg, factoryRecovery, besideRequest, mayInstall, outcome]() {
            const FactoryCalibrationRecoveryResult result = factoryRecovery(besideRequest);
            // The result is taken, and the connection announced, on the worker like the rest.
            auto sameDevice = besideRequest.sameDevice;
            cfg->enqueueTask([self, cfg, result, mayInstall, outcome, sameDevice](vna_device *device) {
                // Time has passed during the recovery, so the connection and serial are checked
                // again before the result touches the instrument.
                if (!sameDevice())
                    return;
                // Captures of this lambda are const, so the result is entered in a copy.
                RecoveryOutcome done = outcome;
                takeFactoryResult(cfg, result, mayInstall, device, &done);
                postCompletion(self, done);
            });
        });
        return;
    }
    const FactoryCalibrationRecoveryResult result =
        factoryRecovery(factoryRequest(cfg, request, device, mayInstall, false));
    takeFactoryResult(cfg, result, mayInstall, device, &outcome);
    postCompletion(self, outcome);
}

// Four cases, tested in order: an operation in progress or a failed status query leaves the
// calibration untouched; a calibration active on the instrument is kept and only its kit
// description is read; an enabled retained calibration is loaded again; otherwise just a
// calibration kit is loaded.
DeviceConnectionHandler::RecoveryOutcome
DeviceConnectionHandler::recoverCalibration(Cfg *cfg, const RecoveryRequest &request, vna_device *device,
                                            bool *defaultKitLoadedOut)
{
    bool defaultKitLoaded = false;
    RecoveryOutcome outcome;
    outcome.operationActive = request.operationActive;
    outcome.generation = request.generation;

    vna_calibration_status status{};
    bool statusOk = false;
    // The instrument is not even queried while an operation runs. That case keeps the outcome's ok
    // as it was, so the connection can still complete.
    if (!request.operationActive) {
        statusOk = vna_get_calibration_status(device, &status) == VNA_OK;
        if (!statusOk) {
            outcome.ok = false;
            outcome.errorText = lastError(device);
            if (outcome.errorText.isEmpty())
                outcome.errorText = tr("Unable to query calibration state during reconnect.");
        }
    }

    const Cfg::CalibrationReconnectState &retained = request.reconnect;
    const QString retainedSerial = retained.deviceSerial.trimmed();
    // Only a known serial on both sides proves it is the same instrument.
    const bool sameInstrument =
        !retainedSerial.isEmpty() && !request.serial.isEmpty() && retainedSerial == request.serial;
    if (request.operationActive || !statusOk) {
        // Nothing is done to the calibration.
    } else if (status.active_type != VNA_CALIBRATION_NONE) {
        // The library writes the active calibration to a temporary file, from which the kit
        // description is read. The file is removed before saving, so no leftover is taken for the
        // new one, and again afterwards.
        const QString session = sessionDirectoryPath();
        const QString path =
            session.isEmpty()
                ? QString()
                : QDir::cleanPath(QDir(session).filePath(QStringLiteral("reconnect_kit_metadata.cal")));
        bool saved = false;
        if (!path.isEmpty()) {
            QFile::remove(path);
            saved = vna_save_calibration(device, QFile::encodeName(path).constData()) == VNA_OK;
        }
        if (saved)
            cfg->loadCalibrationKitInfo(path);
        else
            cfg->setCalibrationKitInfo(Cfg::CalibrationKitInfo());
        if (!path.isEmpty())
            QFile::remove(path);
    } else if (retained.enabled) {
        // Loading corrections needs proof that it is the same instrument, so an unknown serial on
        // either side is refused here.
        if (!sameInstrument) {
            outcome.ok = false;
            outcome.errorText = tr("The connected VNA is not the device used for the retained calibration.");
        } else if (!QFileInfo::exists(retained.calibrationFile)) {
            outcome.ok = false;
            outcome.errorText = tr("The retained calibration file is unavailable.");
        } else {
            quint32 type = 0;
            if (cfg->loadCalibrationOnDevice(device, retained.calibrationFile, &type) != 0) {
                outcome.ok = false;
                // May be empty; finishRecovery then supplies a general text.
                outcome.errorText = lastError(device);
            }
        }
    } else {
        Cfg::CalibrationKitInfo kit;
        QString error;
        bool loaded = false;
        // For a kit alone, only two known and different serials count as another instrument. With
        // "A1" retained and no serial reported, the previous kit is restored, although the same
        // pair would be refused for a retained calibration above.
        if (retained.calibrationFile.isEmpty() ||
            (!retainedSerial.isEmpty() && !request.serial.isEmpty() && retainedSerial != request.serial)) {
            loaded = loadCalKit(device, request.activeCalibrationFile, &kit, &error);
            defaultKitLoaded = loaded;
        } else {
            QJsonObject kitJson;
            // If the file cannot be read, loaded stays false and the reader's error text becomes
            // the outcome's.
            if (readCalKitFile(retained.calibrationFile, &kitJson, &error)) {
                kit = readCalKitInfo(kitJson, retained.calibrationFile);
                loaded = restorePreviousCalKit(device, kit, &error);
            }
        }
        if (!loaded) {
            outcome.ok = false;
            outcome.errorText = error;
        }
        // After a failure the kit description is emptied, so a half-read kit is not presented as
        // the one in use.
        cfg->setCalibrationKitInfo(outcome.ok ? kit : Cfg::CalibrationKitInfo());
    }

    *defaultKitLoadedOut = defaultKitLoaded;
    return outcome;
}

// Builds the request with its check and hooks. viaWorker tells where the recovery will run: false
// means on the worker, where the hooks use the device directly; true means on another thread,
// where each hook is queued as a worker job and waited for.
FactoryCalibrationRecoveryRequest DeviceConnectionHandler::factoryRequest(Cfg *cfg,
                                                                          const RecoveryRequest &request,
                                                                          vna_device *device, bool mayInstall,
                                                                          bool viaWorker)
{
    QPointer<Cfg> guard(cfg);
    const QString serial = request.serial;
    const quint64 generation = request.generation;
    // Generation and serial must both still match. The guarded pointer also covers a configurator
    // that is gone.
    auto sameDevice = [guard, serial, generation]() {
        if (!guard || !guard->isConnected() || guard->currentConnectionGeneration() != generation)
            return false;
        const vna_device_info info = guard->currentDeviceInfo();
        return fixedText(info.serial, sizeof info.serial) == serial;
    };
    // Shared by the two hooks, which are copied about as separate functions: resume restarts only
    // what pause has stopped, so a sweep that was not running stays stopped.
    auto paused = std::make_shared<bool>(false);
    std::function<void(vna_device *)> pause = [paused, sameDevice](vna_device *device) {
        if (!sameDevice())
            return;
        const char *reply = nullptr;
        if (vna_send_scpi_command(device, ":VNA:ACQuisition:RUN?", &reply) != VNA_OK || !reply)
            return;
        // The flag is set only after the stop succeeded; otherwise resume would start a sweep that
        // was not interrupted.
        if (QString::fromUtf8(reply).trimmed().toUpper() == QLatin1String("TRUE") &&
            vna_stop(device) == VNA_OK) {
            *paused = true;
            qInfo().noquote() << "[FactoryCal] acquisition paused for Flash download";
        }
    };
    std::function<void(vna_device *)> resume = [paused, sameDevice](vna_device *device) {
        if (!*paused || !sameDevice())
            return;
        *paused = false;
        // The flag is already cleared here, so a second resume does nothing, even if this start
        // fails.
        if (vna_start(device) != VNA_OK)
            qWarning().noquote() << "[FactoryCal] unable to resume acquisition after Flash download";
    };
    FactoryCalibrationRecoveryRequest factory;
    factory.device = device;
    factory.model = request.model;
    factory.serial = request.serial;
    factory.defaultCalibrationPath = defaultCalibrationFilePath(request.serial);
    factory.sessionDirectory = sessionDirectoryPath();
    factory.exchangeDirectory = InstanceContext::factoryCalibrationDirectory();
    factory.mayInstall = mayInstall;
    factory.sameDevice = sameDevice;
    // On the worker the hooks must run in line: a queued job could not start while the current one
    // waits for it.
    if (!viaWorker) {
        factory.pause = [device, pause]() { pause(device); };
        factory.resume = [device, resume]() { resume(device); };
        return factory;
    }
    // Beside the worker the hooks are worker jobs, waited for while the connection holds.
    auto onWorker = [guard, sameDevice](const std::function<void(vna_device *)> &body) {
        if (!guard)
            return;
        // The job holds its own copy of the body, because the wait below may give up first. A job
        // that runs later checks the connection itself.
        auto job = guard->enqueueTask([body](vna_device *device) { body(device); });
        if (!job.second || !job.first.valid())
            return;
        // Waits in steps of 50 ms, so that a lost or changed connection ends the wait instead of
        // blocking the recovery thread on a job that may not run.
        while (job.first.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (!sameDevice())
                return;
    };
    factory.pause = [onWorker, pause]() { onWorker(pause); };
    factory.resume = [onWorker, resume]() { onWorker(resume); };
    return factory;
}

// Must run on the worker, since it may activate a calibration on the device. Status 4 becomes a
// message for the user but leaves the outcome's ok alone, so the connection still completes.
void DeviceConnectionHandler::takeFactoryResult(Cfg *cfg, const FactoryCalibrationRecoveryResult &result,
                                                bool mayInstall, vna_device *device, RecoveryOutcome *outcome)
{
    qInfo().noquote() << "[FactoryCal] recovery disposition" << result.status << result.message;
    if (result.status == 4) {
        outcome->factoryMessage = result.message.isEmpty()
                                      ? tr("Unable to recover factory calibration from the device.")
                                      : result.message;
    }
    // The recovery's wish to install is not enough: mayInstall from the calibration step has to
    // agree. The old state is reset before the default calibration is activated.
    if (result.install && mayInstall) {
        cfg->resetCalibrationState();
        cfg->activateDefaultCalibration(device);
    }
}

// The outcome travels by value and the handler is looked at only when the event loop runs the
// call, so a handler destroyed meanwhile is skipped.
void DeviceConnectionHandler::postCompletion(QPointer<DeviceConnectionHandler> self,
                                             const RecoveryOutcome &outcome)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, outcome]() {
            if (self)
                self->finishRecovery(outcome);
        },
        Qt::QueuedConnection);
}

void DeviceConnectionHandler::finishRecovery(const RecoveryOutcome &outcome)
{
    if (!isCurrentGeneration(outcome.generation))
        return;
    // Brings the configurator's calibration state up to date before success or failure is
    // announced, so listeners find the new state. It is skipped when an operation was running, as
    // nothing was restored then.
    if (!outcome.operationActive)
        m_configurator->refreshCalibrationState();
    // A failed restore ends here: no polling is started and deviceConnected is not emitted. A
    // factory message further down is only reported, and the connection goes on.
    if (!outcome.ok) {
        // A failure without the library's reason still needs words for the user.
        const QString text = outcome.errorText.isEmpty()
                                 ? tr("Unable to restore the calibration state after reconnecting.")
                                 : outcome.errorText;
        emit m_configurator->errorOccurred(1, text);
        emit recoveryFailed(text);
        return;
    }
    if (!outcome.factoryMessage.isEmpty())
        emit m_configurator->errorOccurred(1, outcome.factoryMessage);
    if (!outcome.pollingStarted)
        startPollingSoon(outcome.generation);
    emit deviceConnected();
}

// The generation is compared again when the timer fires, so a reconnect within the 10 ms does not
// get polling meant for the previous connection. The timer is bound to this handler and lapses
// with it.
void DeviceConnectionHandler::startPollingSoon(quint64 generation)
{
    QPointer<Cfg> cfg = m_configurator;
    QTimer::singleShot(10, this, [cfg, generation]() {
        if (cfg && cfg->isConnected() && cfg->currentConnectionGeneration() == generation)
            cfg->startPolling(1, generation);
    });
}

void DeviceConnectionHandler::onDevicePreseted()
{
    if (!m_configurator || !m_configurator->isConnected())
        return;
    // Acquisition is requested first; polling follows by timer for the generation that is
    // connected now.
    m_configurator->startAcquisition();
    startPollingSoon(m_configurator->currentConnectionGeneration());
}

void DeviceConnectionHandler::onSweepMetrics(double speed, double time)
{
    // A queued value can arrive after a stop or disconnect and would overwrite the zeros set
    // there.
    if (m_connected && m_acquisitionRunning && m_plots)
        m_plots->setSweepMetrics(speed, time);
}

void DeviceConnectionHandler::onAcquisitionStateChanged(bool running)
{
    if (m_properties)
        m_properties->setSweepRunning(running);
    // Only the change from stopped to running arms the progressive display. A repeated "running"
    // report keeps the presentation state, so a sweep already being drawn is not started over.
    if (running && !m_acquisitionRunning) {
        m_acquisitionRunning = true;
        m_completionHoldTimer->stop();
        m_presentationState = progressiveDisplayPossible() ? ProgressivePresentationState::Armed
                                                           : ProgressivePresentationState::Idle;
        updateProgressiveRendering();
    } else if (running) {
        m_acquisitionRunning = true;
    } else {
        m_acquisitionRunning = false;
        if (m_plots)
            m_plots->setSweepMetrics(0.0, 0.0);
        m_completionHoldTimer->stop();
        resetPresentationState();
    }
}

void DeviceConnectionHandler::handleAuthoritativeFramesRequiredChanged(bool required)
{
    if (!required)
        m_authoritativeProgressiveSeen = false;
    if (!progressiveDisplayPossible()) {
        m_presentationState = ProgressivePresentationState::Idle;
        m_completionHoldTimer->stop();
        updateProgressiveRendering();
    } else {
        // Only an idle display is armed; any other state is kept, so a sweep being presented is
        // not interrupted by the change.
        if (m_connected && m_acquisitionRunning && m_presentationState == ProgressivePresentationState::Idle)
            m_presentationState = ProgressivePresentationState::Armed;
        updateProgressiveRendering();
    }
}

// ---- Applied configuration -----------------------------------------------------------------------

// What the steps of one applied configuration share.
struct DeviceConnectionHandler::AppliedRun
{
    Cfg::FreqSweepProfile freq;
    Cfg::PowerSweepProfile power;
    bool isFreq = false;
    bool isPower = false;
    bool modeChanged = false;
    bool ifbwChanged = false;
    bool changed = false; // the axis of the same mode moved
    double ifbw = 0.0;
};

// The order matters: the flush comes before anything new is shown, the comparison with the last
// profile before that profile is overwritten, and the axis before the sweep type and the signal at
// the end.
void DeviceConnectionHandler::handleAppliedConfigChanged(const Cfg::AppliedConfig &config)
{
    if (!beginAppliedConfig(config))
        return;
    AppliedRun run = readAppliedProfile(config);
    restartStatistics(config.profileRevision, run.ifbw);
    // Clears old frames before the new axis is set. The later clearing for a moved axis or changed
    // mode is left out in this case, so the plots are emptied once by these two steps.
    if (run.ifbwChanged)
        clearAppliedFrames();
    if (run.isFreq)
        applyFrequencyProfile(run);
    else if (run.isPower)
        applyPowerProfile(run);
    // Stored only after readAppliedProfile has compared it with the new mode; earlier, a mode
    // change would go unnoticed.
    m_lastMode = config.mode;
    m_lastModeValid = true;
    if ((run.changed || run.modeChanged) && !run.ifbwChanged)
        clearAppliedFrames();
    finishAppliedConfig(config, run.changed);
}

// False where the configuration only flushes the stream (origin 2) and presents nothing new.
bool DeviceConnectionHandler::beginAppliedConfig(const Cfg::AppliedConfig &config)
{
    // Origin 0 skips the flush, origin 2 ends after it, and any other value, such as 1, flushes
    // and then goes on to present the configuration.
    if (config.origin != 0) {
        m_drainTimer->stop();
        if (m_configurator)
            m_configurator->clearStreamingFrames();
        if (m_plots)
            m_plots->resetTracesForNewSweep();
        if (config.origin == 2)
            return false;
    }
    resetPacing();
    resetPresentationState();
    if (m_plots)
        m_plots->setSweepMetrics(0.0, 0.0);
    m_completionHoldTimer->stop();
    // Both flags are dropped, and only the step for the new mode sets its own again, so at most
    // one profile is valid. If neither can be read, both stay invalid.
    m_appliedFreqValid = false;
    m_appliedPowerValid = false;
    return true;
}

// Compares with the last configuration and also stores the new IF bandwidth, so it has to run once
// per configuration. The first one counts as unchanged, having nothing to compare with. The
// bandwidth is remembered across modes: going from a frequency to a power sweep, both at 1000,
// sets modeChanged but not ifbwChanged.
DeviceConnectionHandler::AppliedRun
DeviceConnectionHandler::readAppliedProfile(const Cfg::AppliedConfig &config)
{
    AppliedRun run;
    run.modeChanged = m_lastModeValid && m_lastMode != config.mode;
    run.isFreq = config.mode == Cfg::Mode::FreqSweep && frequencyProfileOf(config, &run.freq);
    run.isPower = config.mode == Cfg::Mode::PowerSweep && powerProfileOf(config, &run.power);
    if (run.isFreq || run.isPower) {
        run.ifbw = run.isFreq ? run.freq.ifbw : run.power.ifbw;
        run.ifbwChanged = m_lastIfbwValid && m_lastIfbw != run.ifbw;
        m_lastIfbw = run.ifbw;
        m_lastIfbwValid = true;
    }
    return run;
}

void DeviceConnectionHandler::clearAppliedFrames()
{
    // A pending drain is cancelled first, then plots and queue are emptied together; frames left
    // in the queue would bring the old sweep back into the cleared plots.
    m_drainTimer->stop();
    if (m_plots)
        m_plots->resetTraceData();
    if (m_configurator)
        m_configurator->clearStreamingFrames();
}

// Progressive display of slow sweeps, with hysteresis on span over IF bandwidth.
void DeviceConnectionHandler::updateSlowSweepProgressive(const Cfg::FreqSweepProfile &freq)
{
    const double span = freq.stopFreq - freq.startFreq;
    // A span below 1 counts as zero span, as in applyFrequencyProfile. The finite checks are
    // needed because a NaN passes no comparison and would slip by the first test.
    if (std::fabs(span) < 1.0 || !std::isfinite(span) || !std::isfinite(freq.ifbw)) {
        m_slowSweepProgressive = false;
        return;
    }
    // Estimated sweep duration. With no dwell and a bandwidth of 1000 a point counts 0.003, so 201
    // points give 0.603 and pass the limit of 0.4, while 100 points give 0.3 and switch the
    // progressive display off.
    const double perPoint = std::max(freq.dwellTime, 0.0) + (freq.ifbw <= 1e-9 ? 0.0 : 3.0 / freq.ifbw);
    const double estimate = double(freq.points) * perPoint;
    if (!std::isfinite(estimate) || span <= 0.0 || freq.ifbw <= 0.0 || estimate < 0.4) {
        m_slowSweepProgressive = false;
        return;
    }
    const double ratio = span / freq.ifbw;
    // Between 15 and 20 the present state is kept, so small changes do not toggle the display. At
    // a bandwidth of 1000, a span of 20000 switches it on, 16000 keeps it on and 14000 switches it
    // off.
    if (!m_slowSweepProgressive && ratio >= 20.0)
        m_slowSweepProgressive = true;
    else if (m_slowSweepProgressive && ratio < 15.0)
        m_slowSweepProgressive = false;
}

void DeviceConnectionHandler::applyFrequencyProfile(AppliedRun &run)
{
    const Cfg::FreqSweepProfile &freq = run.freq;
    const bool hadPrevious = m_previousFreqValid;
    // Bandwidth and dwell are not part of this test; the bandwidth has its own flag. The previous
    // profile is that of the last frequency sweep, even with a power sweep in between, so
    // returning to it unchanged is recognised by modeChanged alone.
    run.changed = hadPrevious &&
                  (m_previousFreq.startFreq != freq.startFreq || m_previousFreq.stopFreq != freq.stopFreq ||
                   m_previousFreq.points != freq.points || m_previousFreq.sweepType != freq.sweepType);
    m_previousFreq = freq;
    m_previousFreqValid = true;
    const bool zeroSpan = std::fabs(freq.stopFreq - freq.startFreq) < 1.0;
    updateSlowSweepProgressive(freq);
    m_appliedFreq = freq;
    m_appliedFreqValid = true;
    if (m_connected && m_acquisitionRunning && progressiveDisplayPossible())
        m_presentationState = ProgressivePresentationState::Armed;
    if (m_properties)
        m_properties->applyFrequencySweep(freq);
    if (m_plots) {
        // A bandwidth change sets the swept axis again but leaves the CW axis and its time offset
        // as they are.
        if (!zeroSpan) {
            if (!hadPrevious || run.changed || run.ifbwChanged || run.modeChanged)
                m_plots->setFrequencySweepAxis(freq.startFreq, freq.stopFreq,
                                               freq.sweepType == Cfg::SweepType::Logarithmic);
        } else if (!hadPrevious || run.changed || run.modeChanged) {
            m_plots->setCwAxis();
            m_plots->setCwTimeOffset(0.0);
        }
    }
    if (zeroSpan) {
        // The point count is unsigned and 32 bits wide: 3000000000 would not fit an int and is
        // held at 2147483647. The CW bookkeeping restarts with every zero-span configuration,
        // changed or not.
        m_cwExpectedPoints = int(std::min<quint32>(freq.points, quint32(std::numeric_limits<int>::max())));
        m_cwPointCountAnnounced = false;
        m_cwLastSpacing = 0.0;
    }
}

void DeviceConnectionHandler::applyPowerProfile(AppliedRun &run)
{
    const Cfg::PowerSweepProfile &power = run.power;
    const bool hadPrevious = m_previousPowerValid;
    run.changed = hadPrevious &&
                  (m_previousPower.startPower != power.startPower ||
                   m_previousPower.stopPower != power.stopPower || m_previousPower.points != power.points);
    m_previousPower = power;
    m_previousPowerValid = true;
    // Slow-sweep display depends on span over bandwidth, which a power sweep lacks, so a value
    // left from a frequency sweep must not carry over.
    m_slowSweepProgressive = false;
    m_appliedPower = power;
    m_appliedPowerValid = true;
    // Arms without asking progressiveDisplayPossible(), unlike the frequency case.
    if (m_connected && m_acquisitionRunning)
        m_presentationState = ProgressivePresentationState::Armed;
    if (m_properties)
        m_properties->applyPowerSweep(power);
    if (m_plots && (!hadPrevious || run.changed || run.modeChanged))
        m_plots->setPowerSweepAxis(power.startPower, power.stopPower, power.points);
}

void DeviceConnectionHandler::finishAppliedConfig(const Cfg::AppliedConfig &config, bool changed)
{
    TraceManager::SweepType sweepType = TraceManager::Frequency;
    if (m_properties) {
        // The mode is set before it is read back on the next line, because the trace sweep type is
        // derived from the panel's resulting setting. Without a panel, Frequency is used.
        m_properties->setSweepMode(int(config.mode));
        sweepType = TraceManager::SweepType(expectedTraceSweepType(m_properties->sweepSettingMode()));
    }
    // Pending archive items wait until the profile and axis of this configuration are in place,
    // and are applied before the plots take the sweep type.
    if (m_archive) {
        m_archive->applyPendingMemoryTrace();
        m_archive->applyPendingCalibration();
    }
    if (m_plots)
        m_plots->applySweepType(sweepType, changed, int(config.origin));
    updateProgressiveRendering();
    // Emitted last, so receivers find the plots, the panel and this handler already on the new
    // configuration.
    emit configurationApplied(config);
}
