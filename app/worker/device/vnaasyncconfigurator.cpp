/*
 * Keeps the request state, lifecycle and job bookkeeping around one worker thread that talks to
 * the instrument. Callers store what they want under stateMutex, raise revision counters where a
 * sweep must be applied again, and wake the worker. Taking a batch of jobs marks their names as in
 * flight, and a mark goes once its job has run or been released. Signals are emitted and finished
 * jobs destroyed after the mutex is let go, because either may call back in and the mutex is not
 * recursive. Exclusive sessions compare connection generations, so a request from before a
 * reconnect is refused.
 */
#include "device/vnaasyncconfigurator.h"

#include "halyard/halyard.h"
#include "runtime/clientfilelogger.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaObject>
#include <QMetaType>
#include <QThread>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

// Monotonic time for poll deadlines; setting the system clock does not move it.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Default for wallClockMs. Unlike steadyNowNs it follows changes of the system clock.
qint64 systemWallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// halyard's diagnostic lines (the kit's standards as a calibration starts, a refused measurement)
// are for the log file, not the program's standard output.
void logClientLibraryLine(const char *line, void *)
{
    qCInfo(lcDiagnostics).noquote() << "[Calibration]" << QString::fromUtf8(line);
}

} // namespace

// Prepares the thread but does not run it; start() does that.
VnaAsyncConfigurator::VnaAsyncConfigurator(bool headless, QObject *parent)
    : VnaRecords(parent), headless(headless), wallClockMs(systemWallClockMs)
{
    registerMetaTypes();
    vna_set_diagnostic_handler(&logClientLibraryLine, nullptr);

    workerThread = new QThread(this);
    workerThread->setObjectName(QStringLiteral("VnaDeviceWorker"));
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread.
    workerContext = std::make_unique<QObject>();
    workerContext->moveToThread(workerThread);

    connect(workerThread, &QThread::finished, this, &VnaAsyncConfigurator::shutdownFinished);
    // The loop runs inside the worker thread's event loop, so quit() ends the thread once the
    // loop has returned.
    connect(workerThread, &QThread::started, this, [this] {
        // The started signal is handled on the configurator's own thread, which then posts
        // workerLoop to the worker. That thread must therefore process events before the loop can
        // begin.
        QMetaObject::invokeMethod(
            workerContext.get(), [this] { workerLoop(); }, Qt::QueuedConnection);
    });

    // With a user interface the object starts out wanting a running default frequency sweep. Both
    // revisions become 1 while the applied ones are still 0, which marks the request as not yet
    // applied. A headless object keeps Mode::None and revision 0.
    if (!headless) {
        std::scoped_lock lock(stateMutex);
        requestedMode = Mode::FreqSweep;
        requestedFreqProfile = FreqSweepProfile();
        requestedPowerProfile = PowerSweepProfile();
        runRequested = true;
        requestedProfileSet = true;
        requestedProfileRevision = 1;
        controlRevision = 1;
    }
}

// The order matters: the worker must have ended before its jobs and context are destroyed, and the
// beside threads are joined before the queue is emptied, so a job that one of them still queues is
// discarded too.
VnaAsyncConfigurator::~VnaAsyncConfigurator()
{
    stop();
    workerThread->wait();
    std::vector<BesideTask> beside;
    {
        std::scoped_lock lock(besideMutex);
        // Moved out so that the joins below do not hold besideMutex while a task finishes.
        beside.swap(besideTasks);
    }
    for (BesideTask &task : beside)
        task.thread.join();
    // Unrun jobs break their futures here, before the state their captures may point at goes.
    discardQueuedJobs();
    // Deleting an object that lives in another thread is allowed here only because that thread has
    // ended.
    workerContext.reset();
}

void VnaAsyncConfigurator::start()
{
    if (!workerThread->isRunning())
        workerThread->start(QThread::InheritPriority);
}

// Asks the worker to end and returns without waiting. The flag is set under stateMutex so that a
// loop about to sleep on the condition cannot miss it.
void VnaAsyncConfigurator::stop()
{
    {
        std::scoped_lock lock(stateMutex);
        stopRequested.exchange(true);
        // Called with stateMutex held, which fits the lock order: the time-domain mutex is taken
        // after it.
        cancelTdrRequests();
        pollingEnabled = false;
    }
    wakeWorker();
    workerThread->quit();
}

// The task must not let an exception out, since one leaving a std::thread ends the program.
void VnaAsyncConfigurator::runBesideWorker(std::function<void()> task)
{
    std::scoped_lock lock(besideMutex);
    // Threads of earlier connections that have ended are joined here, not kept to the end.
    for (auto it = besideTasks.begin(); it != besideTasks.end();) {
        // The flag is the thread's last act, so this join returns almost at once and does not
        // stall the caller on a running task.
        if (it->done->load()) {
            it->thread.join();
            it = besideTasks.erase(it);
        } else {
            ++it;
        }
    }
    // Shared by the thread and its list entry, because growing or erasing from the vector moves
    // entries while the thread still needs the flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    besideTasks.push_back({std::thread([task = std::move(task), done] {
                               task();
                               done->store(true);
                           }),
                           done});
}

void VnaAsyncConfigurator::shutdown()
{
    if (workerThread->isRunning()) {
        // Cleared before the stop: once the loop sees the stop it clears the flag silently on its
        // way out, and the disconnection would go unreported.
        const bool wasConnected = connected.exchange(false);
        stop();
        if (wasConnected)
            emit connectionStateChanged(false);
        // In this case shutdownFinished comes later, from the thread's own finished signal.
        return;
    }
    // The caller always hears shutdownFinished after shutdown() has returned.
    QMetaObject::invokeMethod(
        this, [this] { emit shutdownFinished(); }, Qt::QueuedConnection);
}

// Host and port change under one lock, so a reader cannot pair a new host with an old port. An
// open connection is not touched.
void VnaAsyncConfigurator::setServerEndpoint(const QString &host, quint16 port)
{
    std::scoped_lock lock(stateMutex);
    serverHost = host;
    serverPort = port;
}

std::pair<QString, quint16> VnaAsyncConfigurator::serverEndpoint() const
{
    std::scoped_lock lock(stateMutex);
    return {serverHost, serverPort};
}

void VnaAsyncConfigurator::setWorkerTimings(const WorkerTimings &value)
{
    std::scoped_lock lock(stateMutex);
    timings = value;
}

VnaAsyncConfigurator::WorkerTimings VnaAsyncConfigurator::workerTimings() const
{
    std::scoped_lock lock(stateMutex);
    return timings;
}

void VnaAsyncConfigurator::setWallClock(std::function<qint64()> clock)
{
    std::scoped_lock lock(stateMutex);
    // An empty function is replaced here, so wallClockMs can be called without a check.
    wallClockMs = clock ? std::move(clock) : std::function<qint64()>(systemWallClockMs);
}

void VnaAsyncConfigurator::setDeviceOpenLogFolder(const QString &folder)
{
    std::scoped_lock lock(stateMutex);
    deviceOpenLogFolder = folder;
}

vna_device_info VnaAsyncConfigurator::currentDeviceInfo() const
{
    std::scoped_lock lock(stateMutex);
    return deviceInfo;
}

vna_device_limits VnaAsyncConfigurator::currentDeviceLimits() const
{
    std::scoped_lock lock(stateMutex);
    return deviceLimits;
}

// The first value says whether the limit is known; the second has no meaning while it is false.
std::pair<bool, double> VnaAsyncConfigurator::maxDwellTimeLimit() const
{
    std::scoped_lock lock(stateMutex);
    return {maxDwellKnown, maxDwellSeconds};
}

// Generation 0 skips the connection check. An interval of 0 becomes 10 ms.
void VnaAsyncConfigurator::startPolling(int intervalMs, quint64 generation)
{
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        // A request of an older connection.
        if (generation != 0 && (!connected.load() || connectionGeneration.load() != generation))
            return;
        // Stored before the hold check, so pollingState() reports the new interval even when a
        // hold keeps polling off.
        pollingIntervalMs = intervalMs == 0 ? 10 : intervalMs;
        if (pollingSuspendedByHold)
            return; // the holder starts polling again after its release
        if (!pollingEnabled) {
            recoveryResetRequested.store(true);
            // Only a change from off to on sets a deadline; with polling already on, the pending
            // one stays and the new interval counts afterwards. The cast comes before the product
            // because 3000 ms is 3000000000 ns, too much for a 32-bit int.
            nextPollDeadlineNs = steadyNowNs() + qint64(pollingIntervalMs) * 1000000;
        }
        pollingEnabled = true;
    }
    wakeWorker();
}

// The interval is kept, so a caller can read it back and resume with it.
void VnaAsyncConfigurator::stopPolling()
{
    recoveryResetRequested.store(true);
    {
        std::scoped_lock lock(stateMutex);
        pollingEnabled = false;
    }
    wakeWorker();
}

std::pair<bool, int> VnaAsyncConfigurator::pollingState() const
{
    std::scoped_lock lock(stateMutex);
    return {pollingEnabled, pollingIntervalMs};
}

void VnaAsyncConfigurator::startAcquisition()
{
    {
        std::scoped_lock lock(stateMutex);
        // During an exclusive session the request counts only while the session's own connection
        // is still up; after a reconnect it is dropped without a signal.
        if (exclusiveSessionActive.load() &&
            (!connected.load() || connectionGeneration.load() != exclusiveSessionGeneration))
            return;
        // Only a change from stopped to running restarts the averaging. A second start leaves the
        // average alone but still raises controlRevision and asks for an apply.
        if (!runRequested)
            ++averageResetRequest;
        runRequested = true;
        ++controlRevision;
        requestApplyProfile();
    }
    wakeWorker();
}

void VnaAsyncConfigurator::stopAcquisition()
{
    {
        std::scoped_lock lock(stateMutex);
        if (exclusiveSessionActive.load() &&
            (!connected.load() || connectionGeneration.load() != exclusiveSessionGeneration))
            return;
        runRequested = false;
        ++controlRevision;
        requestApplyProfile();
    }
    wakeWorker();
}

// Holds nest. With two holders, the first call takes the count from 0 to 1 and suspends polling,
// the second only makes it 2, and the hold ends when the second release brings it back to 0.
void VnaAsyncConfigurator::holdAcquisition()
{
    bool first = false;
    {
        std::scoped_lock lock(stateMutex);
        first = acquisitionHoldCount++ == 0;
        if (first) {
            acquisitionHeld.store(true);
            recoveryResetRequested.store(true);
            pollingSuspendedByHold = true;
            pollingEnabled = false;
        }
    }
    if (first)
        wakeWorker();
}

void VnaAsyncConfigurator::releaseAcquisition()
{
    {
        std::scoped_lock lock(stateMutex);
        // An extra release is ignored; otherwise the unsigned count would wrap to a huge value and
        // the hold could not be ended.
        if (acquisitionHoldCount == 0)
            return;
        if (--acquisitionHoldCount > 0)
            return;
        pollingSuspendedByHold = false;
        acquisitionHeld.store(false);
    }
    wakeWorker();
    // Polling stays off: the holder restarts it with the interval it saved.
    if (calibrationRefreshDeferred.exchange(false))
        refreshCalibrationState();
}

// Checks and claim share one lock, so two callers cannot both get the session. An acquisition hold
// also refuses it, so a procedure opens its session first and holds afterwards. On false,
// outGeneration is left unwritten.
bool VnaAsyncConfigurator::beginExclusiveSession(quint64 *outGeneration)
{
    {
        std::scoped_lock lock(stateMutex);
        if (!connected.load() || electronicCalibrationActive.load() || manualCalibrationActive.load() ||
            factoryCalibrationActive.load() || portExtensionBlocksEditing.load() ||
            exclusiveSessionActive.load() || acquisitionHeld.load() || portExtensionBusy.load())
            return false;
        exclusiveSessionGeneration = connectionGeneration.load();
        exclusiveSessionActive.store(true);
        if (outGeneration)
            *outGeneration = exclusiveSessionGeneration;
    }
    emit parameterEditingBlockedChanged(true);
    return true;
}

// Ends the session in any case. The result tells only whether the connection is still the one the
// session was opened in, not whether a session was active.
bool VnaAsyncConfigurator::endExclusiveSession(bool resetOrigin)
{
    bool matched = false;
    bool wasActive = false;
    {
        std::scoped_lock lock(stateMutex);
        matched = connected.load() && connectionGeneration.load() == exclusiveSessionGeneration;
        // After a reconnect the origins are left as they are, since they may belong to the new
        // connection.
        if (resetOrigin && matched) {
            if (requestedOrigin == 3)
                requestedOrigin = 0;
            if (appliedOrigin == 3)
                appliedOrigin = 0;
        }
        wasActive = exclusiveSessionActive.exchange(false);
    }
    // A repeated call emits nothing. The value sent is the combined state, so editing stays
    // blocked if another busy flag is still set.
    if (wasActive)
        emit parameterEditingBlockedChanged(isCalibrationBusy());
    return matched;
}

// Acts only when the caller's generation, the session's and the current one are all equal.
bool VnaAsyncConfigurator::setExclusiveSweepControl(bool single, bool run, quint64 generation)
{
    quint64 announce = 0;
    {
        std::scoped_lock lock(stateMutex);
        const quint64 current = connectionGeneration.load();
        if (!exclusiveSessionActive.load() || !connected.load() || generation != current ||
            generation != exclusiveSessionGeneration)
            return false;
        // Averaging restarts on every call except one that goes from single to single, so repeated
        // single sweeps add to the same average.
        if (!(single && singleSweepMode))
            ++averageResetRequest;
        singleSweepMode = single;
        runRequested = run;
        // The counter starts at 0 and is raised first, so the first trigger is 1 and 0 can stand
        // for no trigger. Two calls with single and run set announce 1 and then 2.
        if (single && run)
            announce = ++singleSweepTrigger;
        ++controlRevision;
        requestApplyProfile();
    }
    wakeWorker();
    if (announce != 0)
        emit singleSweepTriggered(announce);
    return true;
}

// Refuses state saved under another generation. The snapshot is copied under the lock and sent
// after it.
bool VnaAsyncConfigurator::restoreCalibrationReconnectState(const CalibrationReconnectState &state,
                                                            quint64 generation)
{
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        if (!connected.load() || generation != connectionGeneration.load())
            return false;
        calibrationReconnect = state;
        calState.hasIsolation = state.hasIsolation;
        calState.defaultCalibration = state.defaultCalibration;
        calState.isolationSource = state.isolationSource;
        copy = calState;
    }
    emit calibrationStateChanged(copy);
    return true;
}

// The flags are read one after another without a lock, so the answer is a momentary one.
bool VnaAsyncConfigurator::isCalibrationBusy() const
{
    return electronicCalibrationActive.load() || manualCalibrationActive.load() ||
           factoryCalibrationActive.load() || portExtensionBlocksEditing.load() ||
           exclusiveSessionActive.load();
}

// Unlike isCalibrationBusy this counts an acquisition hold, but not electronic calibration or port
// extension.
bool VnaAsyncConfigurator::isDeviceOperationActive() const
{
    return acquisitionHeld.load() || manualCalibrationActive.load() || factoryCalibrationActive.load() ||
           exclusiveSessionActive.load();
}

void VnaAsyncConfigurator::setManualCalibrationActive(bool on)
{
    // Emits only on a real change, and sends the combined state: clearing this flag during an
    // exclusive session still sends true.
    if (manualCalibrationActive.exchange(on) != on)
        emit parameterEditingBlockedChanged(isCalibrationBusy());
}

void VnaAsyncConfigurator::setElectronicCalibrationActive(bool on)
{
    if (electronicCalibrationActive.exchange(on) != on)
        emit parameterEditingBlockedChanged(isCalibrationBusy());
}

void VnaAsyncConfigurator::setFactoryCalibrationActive(bool on)
{
    if (factoryCalibrationActive.exchange(on) != on)
        emit parameterEditingBlockedChanged(isCalibrationBusy());
}

void VnaAsyncConfigurator::discardQueuedJobs()
{
    ScpiTaskQueue discarded;
    {
        std::scoped_lock lock(stateMutex);
        discarded = taskQueue.takeAll();
        // Jobs put back from a batch may still carry their in-flight mark. Left behind, it would
        // make enqueueTask refuse that name from then on.
        for (const ScpiTaskQueue::TaskPtr &job : discarded.jobs)
            finishJobLocked(job->name());
    }
    // Destroyed unlocked: a broken future may wake a thread that calls straight back in.
}

// The produced and overwritten counters are not reset, so they run on across a clear.
void VnaAsyncConfigurator::clearStreamingFrames()
{
    std::scoped_lock lock(frameMutex);
    latestFrame.reset();
    latestCompleteFrame.reset();
    frameAvailable = false;
}

void VnaAsyncConfigurator::registerMetaTypes()
{
    // The names must match the spelling in the signal declarations, because queued connections can
    // look argument types up by name.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<AppliedConfig>("VnaAsyncConfigurator::AppliedConfig");
        qRegisterMetaType<DeviceState>("VnaAsyncConfigurator::DeviceState");
        // The element type first, so a QVariant holding the vector iterates as a sequence.
        qRegisterMetaType<TraceData>("VnaAsyncConfigurator::TraceData");
        qRegisterMetaType<QVector<TraceData>>("QVector<VnaAsyncConfigurator::TraceData>");
        qRegisterMetaType<CalibrationState>("VnaAsyncConfigurator::CalibrationState");
        qRegisterMetaType<ReferenceConfig>("VnaAsyncConfigurator::ReferenceConfig");
        qRegisterMetaType<ScpiTransactionSource>("ScpiTransactionSource");
        qRegisterMetaType<ScpiTransactionResult>("ScpiTransactionResult");
        qRegisterMetaType<TdrCapabilities>("TdrCapabilities");
        qRegisterMetaType<TdrConfiguration>("TdrConfiguration");
        qRegisterMetaType<TdrResult>("TdrResult");
        // Not sent by the configurator itself, but carried by queued signals elsewhere.
        qRegisterMetaType<StreamingFrame>("VnaAsyncConfigurator::StreamingFrame");
        qRegisterMetaType<FirmwareUpdateStage>("VnaAsyncConfigurator::FirmwareUpdateStage");
    });
}

// Caller holds stateMutex. Taking and marking happen under the same lock, so enqueueTask finds a
// named job either waiting or in flight, with no gap between.
ScpiTaskQueue VnaAsyncConfigurator::takeJobBatchLocked()
{
    ScpiTaskQueue batch = taskQueue.takeAll();
    for (const ScpiTaskQueue::TaskPtr &job : batch.jobs) {
        if (const char *name = job->name())
            inFlightJobNames.insert(name);
    }
    return batch;
}

ScpiTaskQueue VnaAsyncConfigurator::takeJobBatch()
{
    std::scoped_lock lock(stateMutex);
    return takeJobBatchLocked();
}

void VnaAsyncConfigurator::finishJobLocked(const char *name)
{
    if (name)
        inFlightJobNames.erase(name);
}

void VnaAsyncConfigurator::jobEnded(const char *name)
{
    // The name is tested first, so the end of another job leaves the flag set. The exchange folds
    // several requests into one new refresh. The job's mark must already be gone, or a job of the
    // same name would be refused.
    if (name && std::strcmp(name, RefreshCalibrationStateJobName) == 0 &&
        calibrationRefreshAgain.exchange(false))
        refreshCalibrationState();
}

bool VnaAsyncConfigurator::runNextJob(ScpiTaskQueue &batch, vna_device *device)
{
    ScpiTaskQueue::TaskPtr job = batch.takeFront();
    if (!job)
        return false;
    // This pointer is used after the job is destroyed, so job names must outlive their jobs, as
    // string literals do.
    const char *name = job->name();
    // Runs without the lock, so a job may queue others. An exception thrown in a FunctionTask goes
    // into its future, and the mark is still cleared below.
    job->run(device);
    {
        std::scoped_lock lock(stateMutex);
        finishJobLocked(name);
    }
    // The job dies outside the lock: its captures may call back into this object.
    job.reset();
    jobEnded(name);
    return true;
}

// Clears marks only; the jobs stay in the batch, and their owner decides what becomes of them.
void VnaAsyncConfigurator::releaseJobBatch(const ScpiTaskQueue &batch)
{
    std::scoped_lock lock(stateMutex);
    for (const ScpiTaskQueue::TaskPtr &job : batch.jobs)
        finishJobLocked(job->name());
}

void VnaAsyncConfigurator::putBackJobs(ScpiTaskQueue &&rest)
{
    {
        std::scoped_lock lock(stateMutex);
        // The in-flight marks are not touched here, so a caller that wants those names free again
        // releases the batch first.
        taskQueue.putBackFront(std::move(rest));
    }
    wakeWorker();
}
