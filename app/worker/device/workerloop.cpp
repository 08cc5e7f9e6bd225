#include "device/vnaasyncconfigurator.h"
#include "runtime/clientfilelogger.h"
#include "runtime/instancecontext.h"

#include <QDateTime>
#include <QDebug>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
        .count();
}

SteadyClock::time_point steadyPoint(qint64 ns)
{
    return SteadyClock::time_point(
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::nanoseconds(ns)));
}

constexpr qint64 NsPerMs = 1000000;

// The texts halyard and VISA use when the session itself is gone.
const char *const ConnectionLostTexts[] = {
    "lost visa connection",
    "connection lost",
    "invalid session",
    "session invalidated",
    "session or object reference is invalid",
    "VI_ERROR_INV_OBJECT",
    "VI_ERROR_CONN_LOST",
};

constexpr int MaxScpiFailureCount = 5;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

} // namespace

bool isPreferenceVerificationReply(const QString &reply)
{
    const QStringList parts = reply.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return parts.size() == 2 &&
           parts.at(0).trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 &&
           parts.at(1).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool isConnectionLostError(const QString &text)
{
    for (const char *marker : ConnectionLostTexts) {
        if (text.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

ScpiFailureVerdict recordScpiFailure(int &count, bool &warned, bool connectionLost)
{
    if (connectionLost) {
        count = MaxScpiFailureCount;
        warned = true;
        return ScpiFailureVerdict::Reconnect;
    }
    count = std::min(count + 1, MaxScpiFailureCount);
    if (count == MaxScpiFailureCount)
        return ScpiFailureVerdict::Reconnect;
    if ((count == 3 || count == 4) && !warned) {
        warned = true;
        return ScpiFailureVerdict::Warn;
    }
    return ScpiFailureVerdict::Continue;
}

QString VnaAsyncConfigurator::lastErrorText(vna_device *device) const
{
    if (!device)
        return QString();
    const char *text = vna_get_last_error(device);
    return text ? QString::fromUtf8(text) : QString();
}

// The deadlines the worker loop keeps between passes.
struct VnaAsyncConfigurator::LoopDeadlines
{
    WorkerTimings waits;
    qint64 healthNs = 0;
    qint64 referenceCheckNs = 0;
};

// What one pass of the worker loop took and found.
struct VnaAsyncConfigurator::LoopPass
{
    ScpiTaskQueue batch;
    bool idle = false;
    bool pollDue = false;
    qint64 plannedWaitMs = 0;
    qint64 wallBeforeMs = 0;
    std::function<qint64()> wallClock;
};

void VnaAsyncConfigurator::workerLoop()
{
    connectToServer();

    LoopDeadlines deadlines;
    deadlines.waits = workerTimings();
    const qint64 now = steadyNowNs();
    deadlines.healthNs = now + deadlines.waits.healthCheckIntervalMs * NsPerMs;
    deadlines.referenceCheckNs = deadlines.healthNs;
    {
        std::scoped_lock lock(stateMutex);
        nextPollDeadlineNs = now + qint64(pollingIntervalMs) * NsPerMs;
    }

    for (;;) {
        LoopPass pass;
        if (!waitForWork(deadlines, pass))
            break;
        checkWakeDelay(deadlines, pass);
        if (!keepSessionHealthy(deadlines)) {
            // Jobs taken in this pass never ran: their names go and their futures break.
            releaseJobBatch(pass.batch);
            pass.batch = ScpiTaskQueue();
            break;
        }
        if (!stopRequested.load())
            runWorkerPass(deadlines, pass);
        else
            releaseJobBatch(pass.batch);
        // What is left of the batch dies here, unlocked.
    }
    closeWorkerSession();
}

// Waits for a job, a tick or a stop and takes the jobs due; false on a stop.
bool VnaAsyncConfigurator::waitForWork(LoopDeadlines &deadlines, LoopPass &pass)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    deadlines.waits = timings;
    pass.wallClock = wallClockMs;
    qint64 now = steadyNowNs();
    if (deferredApplyPending && now >= deferredApplyDueNs) {
        deferredApplyPending = false;
        requestApplyProfile();
    }

    const bool pollingAtStart = pollingEnabled;
    qint64 deadline = pollingAtStart ? nextPollDeadlineNs : deadlines.healthNs;
    // Ticks before the cycle has anything due would find nothing to do.
    if (pollingAtStart && cycleIdleUntilNs > deadline)
        deadline = std::min(cycleIdleUntilNs, deadlines.healthNs);
    if (deferredApplyPending && deferredApplyDueNs < deadline)
        deadline = deferredApplyDueNs;
    pass.plannedWaitMs = std::max<qint64>(0, (deadline - now) / NsPerMs);
    pass.wallBeforeMs = pass.wallClock();
    const auto due = [&] {
        return stopRequested.load() || !taskQueue.empty() || pollingEnabled != pollingAtStart;
    };
    for (;;) {
        pass.idle = !stateCondition.wait_until(lock, steadyPoint(deadline), [&] {
            return due() || externalRequestAnnounced.load(std::memory_order_acquire);
        });
        externalRequestAnnounced.store(false, std::memory_order_relaxed);
        if (pass.idle || due())
            break;
        // Only announced: the job follows within microseconds, sooner than this thread would
        // wake for it. An announcement that brings no job (a request answered without the
        // device) ends the look early.
        awaitAnnouncedRequest(lock, deadlines.waits.announcedRequestLookUs * 1000, deadline);
        if (due())
            break;
    }
    if (!pass.idle)
        cycleIdleUntilNs = 0; // woken for a job or a change of polling: the next tick counts

    // Missed ticks are skipped, never made up.
    auto advancePoll = [&](qint64 at) {
        const qint64 interval = std::max<qint64>(qint64(pollingIntervalMs) * NsPerMs, NsPerMs);
        const qint64 behind = at - nextPollDeadlineNs;
        nextPollDeadlineNs += (behind / interval + 1) * interval;
    };
    now = steadyNowNs();
    if (pass.idle && pollingEnabled && now >= nextPollDeadlineNs) {
        pass.pollDue = true;
        advancePoll(now);
    }

    if (stopRequested.load())
        return false;

    pass.batch = takeJobBatchLocked();
    if (!pass.pollDue && pollingEnabled && now >= nextPollDeadlineNs) {
        pass.pollDue = true;
        advancePoll(now);
    }
    return true;
}

void VnaAsyncConfigurator::announceExternalRequest()
{
    externalRequestAnnounced.store(true, std::memory_order_release);
    wakeWorker();
}

void VnaAsyncConfigurator::endExternalRequestAnnouncement()
{
    externalRequestAnnounced.store(false, std::memory_order_release);
    wakeCount.fetch_add(1, std::memory_order_release);
}

// With the state mutex held on entry and on return; it is let go while looking.
void VnaAsyncConfigurator::awaitAnnouncedRequest(std::unique_lock<std::mutex> &lock, qint64 lookNs,
                                                 qint64 deadlineNs)
{
    const qint64 until = std::min(steadyNowNs() + lookNs, deadlineNs);
    const quint64 seen = wakeCount.load(std::memory_order_acquire);
    lock.unlock();
    while (wakeCount.load(std::memory_order_acquire) == seen && steadyNowNs() < until)
        cpuRelax();
    lock.lock();
}

// A wait that lasted far longer on the wall clock than planned: the machine slept, and the
// server's session may be gone without the socket knowing it.
void VnaAsyncConfigurator::checkWakeDelay(const LoopDeadlines &deadlines, const LoopPass &pass)
{
    if (!pass.idle || !deviceHandle || acquisitionHeld.load())
        return;
    const qint64 wakeDelayMs =
        std::max<qint64>(0, (pass.wallClock() - pass.wallBeforeMs) - pass.plannedWaitMs);
    if (wakeDelayMs >= deadlines.waits.wakeDelayReconnectMs) {
        reconnectRequested = true;
        qWarning().noquote() << "SCPI session reconnect requested after worker wake delay:" << wakeDelayMs
                             << "ms";
    }
}

// After a lost session the loop goes on with the jobs it had taken.
void VnaAsyncConfigurator::resetDeadlinesAfterRecovery(LoopDeadlines &deadlines)
{
    const qint64 at = steadyNowNs();
    deadlines.healthNs = at + deadlines.waits.healthCheckIntervalMs * NsPerMs;
    deadlines.referenceCheckNs = deadlines.healthNs;
    std::scoped_lock lock(stateMutex);
    if (pollingEnabled)
        nextPollDeadlineNs = at + qint64(pollingIntervalMs) * NsPerMs;
}

// Reconnects a lost or unhealthy session and runs the health check when due; false on a stop.
bool VnaAsyncConfigurator::keepSessionHealthy(LoopDeadlines &deadlines)
{
    const qint64 now = steadyNowNs();
    const qint64 healthIntervalNs = deadlines.waits.healthCheckIntervalMs * NsPerMs;
    const bool healthDue = !acquisitionHeld.load() && now >= deadlines.healthNs;
    if (!deviceHandle || reconnectRequested) {
        if (healthDue)
            deadlines.healthNs = now + healthIntervalNs;
    } else if (healthDue) {
        if (vna_is_connected(deviceHandle)) {
            scpiFailureCount = 0;
            scpiFailureWarned = false;
        } else {
            const QString text = lastErrorText(deviceHandle);
            switch (recordScpiFailure(scpiFailureCount, scpiFailureWarned, isConnectionLostError(text))) {
            case ScpiFailureVerdict::Warn:
                qWarning().noquote()
                    << tr("SCPI communication is unstable (%1 consecutive failures).").arg(scpiFailureCount);
                break;
            case ScpiFailureVerdict::Reconnect:
                reconnectRequested = true;
                break;
            case ScpiFailureVerdict::Continue:
                break;
            }
        }
        deadlines.healthNs = steadyNowNs() + healthIntervalNs;
        if (!reconnectRequested)
            return true;
    } else {
        return true;
    }
    if (!recoverSession())
        return false;
    resetDeadlinesAfterRecovery(deadlines);
    return true;
}

// The reference check when due, the jobs taken, then the acquisition cycle on a poll tick.
void VnaAsyncConfigurator::runWorkerPass(LoopDeadlines &deadlines, LoopPass &pass)
{
    const qint64 now = steadyNowNs();
    if (!acquisitionHeld.load() && externalReferenceRequested.load() && now >= deadlines.referenceCheckNs) {
        checkReferenceFallback();
        deadlines.referenceCheckNs = steadyNowNs() + deadlines.waits.referenceCheckIntervalMs * NsPerMs;
    }

    runBatch(pass.batch);
    releaseJobBatch(pass.batch);

    bool applyPending = false;
    {
        std::scoped_lock lock(stateMutex);
        applyPending = isApplyPending();
    }
    if (pass.pollDue && !applyPending && !reconnectRequested)
        runAcquisitionCycle();
}

void VnaAsyncConfigurator::closeWorkerSession()
{
    resetFrameTransport();
    connected.exchange(false);
    if (deviceHandle) {
        vna_close(deviceHandle);
        deviceHandle = nullptr;
    }
    // Nothing runs these any more before a session reset, which would discard them anyway.
    discardQueuedJobs();
}

void VnaAsyncConfigurator::runBatch(ScpiTaskQueue &batch)
{
    while (!batch.empty() && !stopRequested.load()) {
        ScpiTaskQueue::TaskPtr job = batch.takeFront();
        const char *name = job->name();
        job->run(deviceHandle);
        cycleIdleUntilNs = 0; // a job may have changed what the next cycle must do
        if (name) {
            std::scoped_lock lock(stateMutex);
            // The first cycle on a new configuration comes one full interval later.
            if (std::strcmp(name, ApplyProfileJobName) == 0 && pollingEnabled)
                nextPollDeadlineNs = steadyNowNs() + qint64(pollingIntervalMs) * NsPerMs;
            finishJobLocked(name);
        }
        job.reset();
        jobEnded(name);

        if (!deviceHandle || !vna_is_session_open(deviceHandle)) {
            const QString error =
                !deviceHandle ? tr("VNA session handle is null") : lastErrorText(deviceHandle);
            qWarning().noquote() << "SCPI task invalidated the session; reconnecting. task=" +
                                        QString::fromLatin1(name ? name : "untagged") + " error=" + error;
            reconnectRequested = true;
            // Their names stay in flight: they run first on the new session.
            putBackJobs(std::move(batch));
            batch = ScpiTaskQueue();
            return;
        }
    }
}

bool VnaAsyncConfigurator::recoverSession()
{
    if (connected.exchange(false)) {
        cancelTdrRequests();
        QString message = lastErrorText(deviceHandle);
        if (message.isEmpty())
            message = tr("SCPI server disconnected or health check timed out.");
        const int code = (message.contains(QLatin1String("timeout"), Qt::CaseInsensitive) ||
                          message.contains(QLatin1String("no response"), Qt::CaseInsensitive))
                             ? 1002
                             : 1001;
        qWarning().noquote() << message;
        emit errorOccurred(code, message);
        emit connectionStateChanged(false);
        std::scoped_lock lock(stateMutex);
        resetCalibrationSnapshotLocked();
    }
    if (deviceHandle) {
        resetFrameTransport();
        vna_close(deviceHandle);
        deviceHandle = nullptr;
    }
    connectToServer();
    return !stopRequested.load();
}

bool VnaAsyncConfigurator::connectToServer(int maxAttempts, int fixedRetryMs)
{
    if (stopRequested.load())
        return deviceHandle != nullptr;

    WorkerTimings waits = workerTimings();
    int attempts = 0;
    int delayMs = fixedRetryMs > 0 ? fixedRetryMs : waits.connectRetryInitialMs;
    QString host;
    quint16 port = 0;
    for (;;) {
        if (deviceHandle)
            return true;
        {
            std::scoped_lock lock(stateMutex);
            host = serverHost;
            port = serverPort;
        }
        QString message;
        if (openSession(host, port, attempts, delayMs, &message))
            break;
        qWarning().noquote() << message;
        emit errorOccurred(1001, message);
        if (maxAttempts > 0 && attempts >= maxAttempts)
            return false;

        {
            // Only a stop cuts the back-off short; queued jobs wait for the session.
            std::unique_lock<std::mutex> lock(stateMutex);
            stateCondition.wait_until(lock, SteadyClock::now() + std::chrono::milliseconds(delayMs),
                                      [this] { return stopRequested.load(); });
            if (fixedRetryMs <= 0)
                delayMs = std::min(2 * delayMs, waits.connectRetryMaxMs);
        }
        if (stopRequested.load())
            return deviceHandle != nullptr;
    }

    // Connected.
    readDeviceCapabilities(deviceHandle);
    const bool reconnect = connectionGeneration.load() != 0;
    recordDeviceOpen();
    announceConnection(host, port);
    if (reconnect)
        restartInterruptedSingleSweep();
    return true;
}

// One attempt to open the session; on a failure counts the attempt and says why in message.
bool VnaAsyncConfigurator::openSession(const QString &host, quint16 port, int &attempts, int delayMs,
                                       QString *message)
{
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray serialBytes = InstanceContext::deviceSerial().toUtf8();
    const QByteArray driverBytes = InstanceContext::deviceDriver().toUtf8();
    vna_device *handle = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
    const vna_error_t result = InstanceContext::hasDeviceSelection()
                                   ? vna_open_selected(&handle, &limits, &info, hostBytes.constData(), port,
                                                       serialBytes.constData(), driverBytes.constData())
                                   : vna_open(&handle, &limits, &info, hostBytes.constData(), port);

    if (result == VNA_OK && handle) {
        QString error;
        if (enforceServerPreferences(handle, &error)) {
            deviceHandle = handle;
            std::scoped_lock lock(stateMutex);
            deviceInfo = info;
            deviceLimits = limits;
            return true;
        }
        qCritical().noquote() << "Required Tessorad preference policy failed:" << error;
        vna_close(handle);
        ++attempts;
        *message =
            tr("Unable to enforce required Tessorad preferences (%1:%2): %3. Retry %4 in %5 ms.")
                .arg(host, QString::number(port), error, QString::number(attempts), QString::number(delayMs));
        return false;
    }
    if (handle)
        vna_close(handle);
    ++attempts;
    if (result == VNA_SERVER_BUSY)
        *message = tr("Local SCPI server is busy with another client; retry %1 in %2 ms.")
                       .arg(attempts)
                       .arg(delayMs);
    else
        *message = tr("SCPI server connection failed (%1:%2), retry %3 in %4 ms.")
                       .arg(host, QString::number(port), QString::number(attempts), QString::number(delayMs));
    return false;
}

// The device-open record, with the temperature the instrument reports.
void VnaAsyncConfigurator::recordDeviceOpen()
{
    vna_device_status telemetry{};
    std::optional<int> temperature;
    if (vna_query_device_telemetry(deviceHandle, &telemetry) == VNA_OK && telemetry.temperatures_valid)
        temperature = telemetry.temperature[2];
    QString logFolder;
    QString serial;
    {
        std::scoped_lock lock(stateMutex);
        logFolder = deviceOpenLogFolder;
        serial = QString::fromLatin1(deviceInfo.serial,
                                     int(qstrnlen(deviceInfo.serial, sizeof deviceInfo.serial)));
    }
    QString logError;
    if (!ClientFileLogger::writeDeviceOpenLog(serial, temperature, QDateTime::currentDateTime(), logFolder,
                                              &logError))
        qWarning().noquote() << "Unable to record device open event:" << logError;
}

// The new session's state: the sweep applied again, the session records reset, the rest of the
// program told.
void VnaAsyncConfigurator::announceConnection(const QString &host, quint16 port)
{
    if (!headless) {
        std::scoped_lock lock(stateMutex);
        if (externalStateStale && requestedProfileRevision == externalStateStaleRevision) {
            // An outside SCPI client set the server up; its state is still current.
            qWarning().noquote()
                << "[SCPI_FORWARD] reconnect_preserves_server_state reason=external_state_stale";
        } else {
            externalStateStale = false;
            fullApplyRequired = true;
            requestApplyProfile();
        }
    }
    wakeWorker();

    resetAcquisitionSessionState();
    reconnectRequested = false;
    if (clientAverage.level() != 0)
        qWarning().noquote() << "[AverageReset] reason=scpi_reconnect previousCount=" +
                                    QString::number(clientAverage.level());
    resetClientAverage();
    resetTransportSessionState();

    connectionGeneration.fetch_add(1);
    connected.exchange(true);
    cancelTdrRequests();
    qInfo().noquote() << "SCPI server connected:" << host + QLatin1Char(':') + QString::number(port);
    emit connectionStateChanged(true);
    emit deviceInfoUpdated();
}

// A single sweep the lost session interrupted starts again, unless it belongs to an exclusive
// session of an older connection.
void VnaAsyncConfigurator::restartInterruptedSingleSweep()
{
    quint64 trigger = 0;
    {
        std::scoped_lock lock(stateMutex);
        if (singleSweepMode &&
            !(requestedOrigin == 3 && connectionGeneration.load() != exclusiveSessionGeneration)) {
            runRequested = true;
            trigger = ++singleSweepTrigger;
            ++controlRevision;
            requestApplyProfile();
        }
    }
    if (trigger != 0) {
        wakeWorker();
        emit singleSweepTriggered(trigger);
    }
}

bool VnaAsyncConfigurator::enforceServerPreferences(vna_device *device, QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    auto lastOr = [&](const char *fallback) {
        const QString text = lastErrorText(device);
        return text.isEmpty() ? QString::fromLatin1(fallback) : text;
    };

    const char *reply = nullptr;
    if (vna_send_scpi_command(device, RequiredPreferencesMessage, &reply) != VNA_OK)
        return fail(lastOr("SCPI command failed"));
    const QString replyText = reply ? QString::fromLatin1(reply) : QString();
    if (!isPreferenceVerificationReply(replyText))
        return fail(tr("unexpected preference verification response: %1").arg(replyText));

    if (vna_set_pll_settling_delay_us(device, RequiredPllSettlingDelayUs) != VNA_OK)
        return fail(lastOr("PLL settling delay configuration failed"));
    uint32_t delay = 0;
    if (vna_get_pll_settling_delay_us(device, &delay) != VNA_OK)
        return fail(lastOr("PLL settling delay verification query failed"));
    if (delay != RequiredPllSettlingDelayUs)
        return fail(tr("PLL settling delay verification failed: expected %1 us, got %2 us")
                        .arg(RequiredPllSettlingDelayUs)
                        .arg(delay));
    return true;
}

void VnaAsyncConfigurator::readDeviceCapabilities(vna_device *device)
{
    bool known = false;
    double seconds = 0.0;
    if (device) {
        vna_device_capabilities capabilities{};
        capabilities.size = 24;
        if (vna_get_device_capabilities(device, &capabilities) == VNA_OK && capabilities.version != 0 &&
            (capabilities.flags & VNA_DEVICE_CAPABILITY_MAX_DWELL_KNOWN) != 0 &&
            std::isfinite(capabilities.max_dwell_time_s) && capabilities.max_dwell_time_s >= 0.0) {
            known = true;
            seconds = capabilities.max_dwell_time_s;
        }
    }
    std::scoped_lock lock(stateMutex);
    maxDwellKnown = known;
    maxDwellSeconds = known ? seconds : 0.0;
}

void VnaAsyncConfigurator::checkReferenceFallback()
{
    if (!deviceHandle || !connected.load() || !externalReferenceRequested.load())
        return;
    vna_reference_config read{};
    const bool readOk = vna_get_reference_config(deviceHandle, &read) == VNA_OK;
    if (readOk && read.input_mode == 1) {
        externalReferenceMisses.store(0);
        return;
    }
    const int misses = externalReferenceMisses.load();
    if (misses < 2)
        externalReferenceMisses.store(misses + 1);
    if (externalReferenceMisses.load() < 2)
        return;

    vna_reference_config internal{};
    internal.input_mode = 0;
    internal.output_mhz = readOk ? read.output_mhz : referenceOutputMHz.load();
    if (vna_set_reference_config(deviceHandle, &internal) != VNA_OK) {
        QString text = lastErrorText(deviceHandle);
        if (text.isEmpty())
            text = QStringLiteral("unknown error");
        // Stays armed: the next check tries again.
        qWarning().noquote() << "[RefCLK] automatic fallback to INT failed:" << text;
        return;
    }
    externalReferenceMisses.store(0);
    referenceOutputMHz.store(internal.output_mhz);
    if (externalReferenceRequested.exchange(false)) {
        ReferenceConfig config;
        config.connected = true;
        config.valid = true;
        config.inputMode = 0;
        config.outputFrequency = quint32(std::max(0, internal.output_mhz));
        emit referenceConfigChanged(config);
        emit referenceFallbackToInternal();
    }
}

void VnaAsyncConfigurator::resetFrameTransport()
{
    atomicPowerFrameGate.resyncPending = true;
    closeFrameChannel();
}

void VnaAsyncConfigurator::resetTransportSessionState()
{
    const bool resync = atomicPowerFrameGate.resyncPending;
    atomicPowerFrameGate = AtomicPowerFrameGate();
    atomicPowerFrameGate.resyncPending = resync;
    traceFrameCapabilityKnown = false;
    traceFramesSupported = false;
    segmentedPowerProgressive = false;
    lastTransportMode = -1;
    lastAuthoritativeRequired = false;
    lastServerIdentity = {};
    lastDeviceSession = 0;
    lastFrameSequence = 0;
    lastCompleteSweepId = 0;
    averageSemanticKey = {};
    closeFrameChannel();
}

void VnaAsyncConfigurator::resetAcquisitionSessionState()
{
    scpiFailureCount = 0;
    scpiFailureWarned = false;
    statusFailureCount = 0;
    statusFailureWarned = false;
    stickyUnlocked = false;
    stickyOverload = false;
    stickyUnleveled = false;
    deviceFaultStatus = vna_device_status{};
    statusValid = false;
    statusTimeNs = 0;
    statusError.clear();
    deviceTelemetry = vna_device_status{};
    telemetryValid = false;
    telemetryTimeNs = 0;
    telemetryError.clear();
    nextStatusQueryNs = 0;
    nextTelemetryQueryNs = 0;
    nextRunQueryNs = 0;
    runStateKnown = false;
    deviceRunning = false;
    // The acquisition cycle's watch of the old session means nothing on a new one.
    faultHoldActive = false;
    recovery.reset();
    rangeCoverage = RangeCoverageGate();
    metricsValid = false;
}

void VnaAsyncConfigurator::resetClientAverage()
{
    clientAverage.reset();
    sweepOrdinal = 0;
    heldTraces.clear();
    heldPositionValid = false;
}

bool VnaAsyncConfigurator::resetDeviceSession(bool keepCalibrationContext)
{
    if (QThread::currentThread() != thread() || workerThread->isRunning() || deviceHandle) {
        qWarning().noquote() << "[Connect] Device session reset requires a stopped worker";
        return false;
    }

    ScpiTaskQueue discarded;
    CalibrationState calibration;
    {
        std::scoped_lock lock(stateMutex);
        discarded = taskQueue.takeAll();
        inFlightJobNames.clear();
        connected.exchange(false);
        const quint64 generation = connectionGeneration.fetch_add(1) + 1;
        serverHost = QStringLiteral("127.0.0.1");
        serverPort = 0;
        deviceInfo = vna_device_info{};
        deviceLimits = vna_device_limits{};
        maxDwellKnown = false;
        maxDwellSeconds = 0.0;

        appliedMode = Mode::None;
        appliedFreqProfile = FreqSweepProfile();
        appliedPowerProfile = PowerSweepProfile();
        appliedOrigin = 0;
        appliedProfileRevision = 0;
        appliedControlRevision = 0;
        appliedConfigValid = false;
        startedSingleSweepTrigger = 0;
        fullApplyRequired = requestedProfileSet;
        ++requestedProfileRevision;
        deferredApplyPending = false;
        applyRetryCount = 0;
        deferredApplyDueNs = 0;
        externalStateStale = false;
        externalStateStaleRevision = 0;

        pollingEnabled = false;
        pollingIntervalMs = 500;
        nextPollDeadlineNs = 0;
        wasExpectedActive = false;
        finalFetchPending = false;
        acquisitionHoldCount = 0;
        pollingSuspendedByHold = false;
        acquisitionHeld.store(false);
        manualCalibrationActive.store(false);
        electronicCalibrationActive.store(false);
        factoryCalibrationActive.store(false);
        portExtensionBlocksEditing.store(false);
        portExtensionBusy.store(false);
        exclusiveSessionActive.store(false);
        exclusiveSessionGeneration = 0;
        calibrationRefreshDeferred.store(false);

        externalReferenceRequested.store(false);
        externalReferenceMisses.store(0);
        referenceOutputMHz.store(0);

        if (!keepCalibrationContext) {
            calibrationReconnect = CalibrationReconnectState();
            calibrationKit = CalibrationKitInfo();
            activeCalibrationFilePath.clear();
        }
        calState = CalibrationState();
        calState.connectionGeneration = generation;
        progressProbeGeneration = 0;
        progressProbed = false;
        progressSupported = false;
        calibration = calState;

        stopRequested.store(false);
    }
    discarded = ScpiTaskQueue(); // futures break here, unlocked

    clearStreamingFrames();
    resetTransportSessionState();
    resetAcquisitionSessionState();
    reconnectRequested = false;
    resetClientAverage();
    averageIdentityKey = 0;
    triggerGeneration = 0;
    triggerBaselineSweepId = 0;
    triggerArmed = false;
    triggerDone = false;
    cancelTdrRequests();

    emit connectionStateChanged(false);
    emit calibrationStateChanged(calibration);
    ReferenceConfig reference;
    emit referenceConfigChanged(reference);
    emit deviceInfoUpdated();
    emit sweepMetricsUpdated(0.0, 0.0);
    emit parameterEditingBlockedChanged(false);
    return true;
}
