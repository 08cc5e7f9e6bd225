// The apply_profile job: what it has to do, the sweep configured and read back, and the range a
// running sweep must cover before it is shown.
#include "device/acquisition.h"
#include "device/sweeprequestsinternal.h"
#include "device/vnaasyncconfigurator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using SweepRequestsInternal::parseRunReply;
using SweepRequestsInternal::SweepType;

namespace {

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr qint64 NsPerMs = 1000000;

// Exact comparison on purpose of the decision it feeds: the smallest difference, or a NaN, makes
// the profiles unequal and leads to a full apply instead of a skipped one.
bool freqProfileEqual(const VnaAsyncConfigurator::FreqSweepProfile &a,
                      const VnaAsyncConfigurator::FreqSweepProfile &b)
{
    return a.startFreq == b.startFreq && a.stopFreq == b.stopFreq && a.points == b.points &&
           a.sweepType == b.sweepType && a.powerLevel == b.powerLevel && a.ifbw == b.ifbw &&
           a.dwellTime == b.dwellTime && a.average == b.average && a.sParams == b.sParams;
}

bool powerProfileEqual(const VnaAsyncConfigurator::PowerSweepProfile &a,
                       const VnaAsyncConfigurator::PowerSweepProfile &b)
{
    return a.startPower == b.startPower && a.stopPower == b.stopPower && a.points == b.points &&
           a.cwFreq == b.cwFreq && a.ifbw == b.ifbw && a.dwellTime == b.dwellTime && a.average == b.average &&
           a.sParams == b.sParams;
}

} // namespace

// ---- The apply_profile job ------------------------------------------------------------------------

void VnaAsyncConfigurator::scheduleApplyRetryLocked(bool controlsOnly)
{
    // A demand for a full apply survives a later controls-only retry. Overwriting it would let the
    // retry skip a configuration that never reached the device. The caller holds stateMutex.
    fullApplyRequired = fullApplyRequired || !controlsOnly;
    // The first retry passes 0 and later ones 1, 2 and so on, until a completed job sets the count
    // back to zero.
    const quint32 n = applyRetryCount++;
    deferredApplyPending = true;
    deferredApplyDelayMs = applyRetryDelayMs(n, acqTimings.applyRetryBaseMs);
    // A delay of 500 ms, for example, adds 500000000 ns to the steady clock, so wall-clock changes
    // do not move the due time.
    deferredApplyDueNs = steadyNowNs() + deferredApplyDelayMs * NsPerMs;
}

// For callers that do not hold stateMutex. It is a plain std::mutex, so calling this with the lock
// held would deadlock.
void VnaAsyncConfigurator::scheduleApplyRetry(bool controlsOnly)
{
    {
        std::scoped_lock lock(stateMutex);
        scheduleApplyRetryLocked(controlsOnly);
    }
    wakeWorker();
}

// Runs one job on the device: take a snapshot of the request, stop the sweep, configure and read
// back if needed, follow the average, then set the controls and commit them. stateMutex is taken
// only for short copies and not across the device calls, so the request can change meanwhile. The
// revision checks along the way catch that.
void VnaAsyncConfigurator::applyConfig()
{
    ApplyJob job;
    if (!readApplyRequest(job))
        return;
    if (!deviceHandle) {
        scheduleApplyRetry(job.controlsOnly);
        return;
    }
    if (job.mode == Mode::None)
        return;
    if (!prepareApply(job))
        return;
    if (!job.controlsOnly && !configureAndReadBack(job))
        return;
    // When a newer profile arrived during the configuration, the average is left to the job that
    // applies it.
    if (!job.revisionMoved)
        followClientAverage(job);

    // Single-sweep mode and run state.
    if (!deviceHandle)
        return;
    {
        // Read again because the controls may have changed while the sweep was configured. From
        // here on job.ctrl is the revision that applyControlsUnchanged and the commit compare
        // against.
        std::scoped_lock lock(stateMutex);
        job.run = runRequested;
        job.single = singleSweepMode;
        job.ctrl = controlRevision;
        job.trigger = singleSweepTrigger;
    }
    job.singleQuery = vna_get_singlesweep(deviceHandle, &job.deviceSingle);
    bool triggerPath = false;
    if (job.singleQuery != VNA_OK) {
        emit errorOccurred(int(job.singleQuery), lastErrorText(deviceHandle));
    } else {
        job.ok = true;
        std::scoped_lock lock(stateMutex);
        // The trigger path needs a trigger number that has not been started yet. Otherwise
        // applyRunState only brings the mode and run state into line.
        triggerPath = job.single && job.run && job.trigger != startedSingleSweepTrigger;
    }
    if (triggerPath)
        triggerSingleSweep(job);
    else
        applyRunState(job);
    if (job.triggered && job.run && job.ok && applyControlsUnchanged(job)) {
        // The cycle asks RUN? at once instead of trusting the state before the trigger.
        runStateKnown = false;
        nextRunQueryNs = 0;
    }
    if (!commitAppliedControls(job))
        return;

    if (!job.revisionMoved) {
        std::scoped_lock lock(stateMutex);
        // The retry state is cleared only if no newer control request came in after the commit,
        // since its pending work would be lost with it.
        if (controlRevision == job.ctrl) {
            fullApplyRequired = false;
            deferredApplyPending = false;
            applyRetryCount = 0;
        }
    }
}

// Decides what this job has to do; false when there is nothing.
bool VnaAsyncConfigurator::readApplyRequest(ApplyJob &job)
{
    std::scoped_lock lock(stateMutex);
    if (requestedOrigin == 3 && connectionGeneration.load() != exclusiveSessionGeneration) {
        // A test session's request from an older connection: never sent.
        fullApplyRequired = false;
        deferredApplyPending = false;
        return false;
    }
    job.mode = requestedMode;
    job.freq = requestedFreqProfile;
    job.power = requestedPowerProfile;
    job.origin = requestedOrigin;
    job.revision = requestedProfileRevision;
    job.control = controlRevision;
    job.runWanted = runRequested;
    job.epoch = averageResetRequest;
    // What was applied before is copied now, because configureAndReadBack overwrites it and
    // armRangeCoverage still has to compare the old grid with the new one.
    job.previousMode = appliedMode;
    job.previousFreq = appliedFreqProfile;
    job.previousPower = appliedPowerProfile;
    job.lowpassCheck = lowpassTdrEnabled && job.origin == 0 && job.mode == Mode::FreqSweep;
    bool profileEqual = false;
    quint32 requestedAverage = 0;
    if (job.mode == Mode::FreqSweep) {
        profileEqual = appliedMode == job.mode && freqProfileEqual(job.freq, appliedFreqProfile);
        requestedAverage = job.freq.average;
    } else if (job.mode == Mode::PowerSweep) {
        profileEqual = appliedMode == job.mode && powerProfileEqual(job.power, appliedPowerProfile);
        requestedAverage = job.power.average;
    }
    // Leaving the sweep configuration untouched needs single-sweep mode, a non-zero average, and a
    // profile and revision equal to the applied ones. In continuous mode each job configures in
    // full. A mode of None leaves profileEqual false.
    job.controlsOnly = singleSweepMode && requestedAverage != 0 && appliedConfigValid && profileEqual &&
                       !fullApplyRequired && job.revision == appliedProfileRevision;
    if (job.controlsOnly && controlRevision == appliedControlRevision)
        return false; // nothing to do
    // The demand is consumed here. If a full job fails later, scheduleApplyRetryLocked raises it
    // again.
    fullApplyRequired = false;
    job.limits = deviceLimits;
    return true;
}

void VnaAsyncConfigurator::disarmRangeCoverage()
{
    // Only the flags are cleared. The old limits stay in place until armRangeCoverage overwrites
    // them.
    rangeCoverage.armed = false;
    rangeCoverage.positionSeen = false;
}

// A failed configure or read-back: retried later. Always false, for the caller to return.
bool VnaAsyncConfigurator::failApply(const ApplyJob &job, int code)
{
    // Passing on controlsOnly keeps the kind of job, so a failed full apply is retried as a full
    // one.
    scheduleApplyRetry(job.controlsOnly);
    disarmRangeCoverage();
    emit errorOccurred(code, QStringLiteral("Apply config failed (code=%1)").arg(code));
    return false;
}

// Clamps the power range, stops a running sweep and forgets the frames of the old configuration.
bool VnaAsyncConfigurator::prepareApply(ApplyJob &job)
{
    const vna_device_limits &limits = job.limits;
    if (job.mode == Mode::PowerSweep) {
        const PowerRange range = resolvePowerRange(job.power.startPower, job.power.stopPower,
                                                   limits.min_power_dbm, limits.max_power_dbm);
        if (!range.ok) {
            // Retrying cannot help: the request waits until it changes.
            emit errorOccurred(1, tr("Invalid API power limits: %1..%2 dBm")
                                      .arg(QString::number(limits.min_power_dbm, 'g'),
                                           QString::number(limits.max_power_dbm, 'g')));
            return false;
        }
        // Only the job's copy is clamped. The stored request follows in configureAndReadBack, once
        // the server has confirmed the values.
        job.power.startPower = range.start;
        job.power.stopPower = range.stop;
    }
    const FreqSweepProfile &freq = job.freq;
    // An average of 0 counts as 1, so the client average has a target of at least one sweep.
    job.clientCount = std::max<quint32>(job.mode == Mode::FreqSweep ? freq.average : job.power.average, 1);
    const bool authoritative = authoritativeMathRequired.load();
    // A frequency sweep uses trace frames only with a span of at least 1 Hz, so equal start and
    // stop frequencies rule them out. Fast high-IFBW sweeps are excluded too, unless authoritative
    // math is required. A power sweep needs just the support flag.
    job.framesPath = job.mode == Mode::FreqSweep
                         ? traceFramesSupported && std::abs(freq.stopFreq - freq.startFreq) >= 1.0 &&
                               (authoritative || !isFastHighIfbwSweep(freq.ifbw, freq.points, freq.dwellTime))
                         : traceFramesSupported;

    const char *reply = nullptr;
    const vna_error_t runQuery = vna_send_scpi_command(deviceHandle, ":VNA:ACQuisition:RUN?", &reply);
    // A call that succeeds but returns an unreadable reply is also a failure, reported with code
    // 1. Going on without a known run state could reconfigure a sweep in progress.
    if (runQuery != VNA_OK || !parseRunReply(reply, &job.wasRunning)) {
        scheduleApplyRetry(job.controlsOnly);
        emit errorOccurred(runQuery != VNA_OK ? int(runQuery) : 1, lastErrorText(deviceHandle));
        return false;
    }
    // wasRunning keeps its value after the stop, so applyRunState can still report the change when
    // no run is wanted.
    if (job.wasRunning && vna_stop(deviceHandle) != VNA_OK) {
        scheduleApplyRetry(job.controlsOnly);
        emit errorOccurred(1, lastErrorText(deviceHandle));
        return false;
    }
    // Cleared after the stop, so the sweep just halted does not refill the slots with frames of
    // the old setup.
    clearStreamingFrames();
    disarmRangeCoverage();
    // A controls-only job keeps the same configuration, so the frame identities noted for it still
    // hold.
    if (!job.controlsOnly) {
        lastServerIdentity = {};
        lastDeviceSession = 0;
        lastFrameSequence = 0;
        lastCompleteSweepId = 0;
        averageSemanticKey = {};
    }
    resetFrameTransport();
    std::scoped_lock lock(stateMutex);
    wasExpectedActive = false;
    finalFetchPending = false;
    return true;
}

bool VnaAsyncConfigurator::configureFreqSweep(ApplyJob &job)
{
    const FreqSweepProfile &freq = job.freq;
    // The server average is fixed at 1 because the averaging is done by the client. The requested
    // count travels in job.clientCount instead.
    vna_error_t result = vna_configure_freqscan(deviceHandle, freq.startFreq, freq.stopFreq, freq.points,
                                                int32_t(freq.sweepType), freq.powerLevel, freq.ifbw,
                                                freq.dwellTime, 1, freq.sParams);
    if (result != VNA_OK)
        return failApply(job, int(result));
    uint32_t readType = 0;
    double readLevel = 0.0;
    double readIfbw = 0.0;
    double readDwell = 0.0;
    uint32_t readAverages = 0;
    uint8_t readMask = 0;
    result = vna_query_freqscan(deviceHandle, &job.readStart, &job.readStop, &job.readPoints, &readType,
                                &readLevel, &readIfbw, &readDwell, &readAverages, &readMask);
    if (result != VNA_OK)
        return failApply(job, int(result));
    // A server that averaged as well would have its sweeps averaged a second time by the client,
    // so any other value fails the job.
    if (readAverages != 1) {
        emit errorOccurred(
            1, tr("Server Average must be 1 for client averaging (read back %1).").arg(readAverages));
        return failApply(job, 1);
    }
    const double readStart = job.readStart;
    const double readStop = job.readStop;
    const uint32_t readPoints = job.readPoints;
    // Type 1 is logarithmic, and every other value read back is taken as linear.
    const SweepType readSweepType = readType == 1 ? SweepType::Logarithmic : SweepType::Linear;
    // Each point must be a multiple of the start frequency, which holds when stop equals points
    // times start. With a 10 MHz start and 201 points, stop is 2010 MHz and the step is 2000 / 200
    // = 10 MHz. The comparison is exact, so even a rounded start is refused.
    if (job.lowpassCheck &&
        (readSweepType != SweepType::Linear || readPoints != freq.points || readStart != freq.startFreq ||
         readStop != freq.stopFreq || readStop != double(readPoints) * readStart)) {
        emit errorOccurred(
            1, tr("Server did not apply the requested Lowpass TDR harmonic grid (requested %1..%2 Hz/%3 "
                  "points, read back %4..%5 Hz/%6 points).")
                   .arg(QString::number(freq.startFreq, 'f', 0), QString::number(freq.stopFreq, 'f', 0),
                        QString::number(freq.points), QString::number(readStart, 'f', 0),
                        QString::number(readStop, 'f', 0), QString::number(readPoints)));
        return failApply(job, 1);
    }
    FreqSweepProfile &appliedFreq = job.appliedFreq;
    appliedFreq.startFreq = readStart;
    appliedFreq.stopFreq = readStop;
    appliedFreq.points = readPoints;
    appliedFreq.sweepType = readSweepType;
    appliedFreq.powerLevel = readLevel;
    appliedFreq.ifbw = readIfbw;
    appliedFreq.dwellTime = readDwell;
    // Taken from the job, since the read-back average is the server's fixed 1 and would hide the
    // client's count.
    appliedFreq.average = job.clientCount;
    appliedFreq.sParams = readMask;
    return true;
}

bool VnaAsyncConfigurator::configurePowerSweep(ApplyJob &job)
{
    const PowerSweepProfile &power = job.power;
    vna_error_t result =
        vna_configure_powerscan(deviceHandle, power.cwFreq, power.startPower, power.stopPower, power.points,
                                power.ifbw, power.dwellTime, 1, power.sParams);
    if (result != VNA_OK)
        return failApply(job, int(result));
    double readCw = 0.0;
    double readIfbw = 0.0;
    double readDwell = 0.0;
    uint32_t readAverages = 0;
    uint8_t readMask = 0;
    // The power limits are read straight into the job, where armRangeCoverage later uses them as
    // the range to cover.
    result = vna_query_powerscan(deviceHandle, &readCw, &job.readStart, &job.readStop, &job.readPoints,
                                 &readIfbw, &readDwell, &readAverages, &readMask);
    if (result != VNA_OK)
        return failApply(job, int(result));
    if (readAverages != 1) {
        emit errorOccurred(
            1, tr("Server Average must be 1 for client averaging (read back %1).").arg(readAverages));
        return failApply(job, 1);
    }
    PowerSweepProfile &appliedPower = job.appliedPower;
    appliedPower.cwFreq = readCw;
    appliedPower.startPower = job.readStart;
    appliedPower.stopPower = job.readStop;
    appliedPower.points = job.readPoints;
    appliedPower.ifbw = readIfbw;
    appliedPower.dwellTime = readDwell;
    appliedPower.average = job.clientCount;
    appliedPower.sParams = readMask;
    return true;
}

// Configures the sweep, reads it back and takes what the server applied; false on a failure.
bool VnaAsyncConfigurator::configureAndReadBack(ApplyJob &job)
{
    // Both profiles start from the request, because buildConfigLocked receives both while only the
    // one for the active mode is read back.
    job.appliedFreq = job.freq;
    job.appliedPower = job.power;
    if (!(job.mode == Mode::FreqSweep ? configureFreqSweep(job) : configurePowerSweep(job)))
        return false;

    const Mode mode = job.mode;
    AppliedConfig config;
    {
        std::scoped_lock lock(stateMutex);
        // Recorded even if the request has moved on, because the device now holds this
        // configuration.
        appliedMode = mode;
        if (mode == Mode::FreqSweep)
            appliedFreqProfile = job.appliedFreq;
        else
            appliedPowerProfile = job.appliedPower;
        appliedOrigin = job.origin;
        appliedConfigValid = true;
        appliedProfileRevision = job.revision;
        // Storing the read-back values in the request also keeps the exact comparison in
        // readApplyRequest working. If 1000000.4 Hz was asked and 1000000 Hz applied, the request
        // becomes 1000000 Hz and the next job finds the profiles equal.
        if (requestedProfileRevision == job.revision) {
            // The request shows what the server really took (a rounded start, say).
            requestedMode = mode;
            if (mode == Mode::FreqSweep)
                requestedFreqProfile = job.appliedFreq;
            else
                requestedPowerProfile = job.appliedPower;
            requestedProfileSet = true;
        } else {
            // The newer request must not be overwritten with older values, so another apply is
            // requested and this configuration is not announced.
            job.revisionMoved = true;
            requestApplyProfile();
        }
        config =
            buildConfigLocked(mode, job.appliedFreq, job.appliedPower, job.revision, job.control, job.origin);
    }
    if (job.revisionMoved)
        return true;
    // Uses the run wish from the start of the job. The coverage is armed before the signal, so a
    // slot reacting to the new configuration finds it in place.
    if (job.runWanted)
        armRangeCoverage(job);
    emit appliedConfigChanged(config);
    return true;
}

// A running sweep on a new grid is shown only once it covers the new range.
void VnaAsyncConfigurator::armRangeCoverage(const ApplyJob &job)
{
    const double readStart = job.readStart;
    const double readStop = job.readStop;
    const uint32_t readPoints = job.readPoints;
    // The previous grid is compared with the values read back, not with the request, so a request
    // that rounds to the same grid counts as unchanged.
    bool gridUnchanged = job.previousMode == job.mode;
    if (gridUnchanged && job.mode == Mode::FreqSweep)
        gridUnchanged = job.previousFreq.startFreq == readStart && job.previousFreq.stopFreq == readStop &&
                        job.previousFreq.points == readPoints &&
                        job.previousFreq.sweepType == job.appliedFreq.sweepType;
    else if (gridUnchanged)
        gridUnchanged = job.previousPower.startPower == readStart &&
                        job.previousPower.stopPower == readStop && job.previousPower.points == readPoints;
    // prepareApply has already disarmed the check, so returning here leaves the sweep on display
    // without waiting for coverage.
    if (gridUnchanged)
        return;
    rangeCoverage.revision = job.revision;
    rangeCoverage.start = readStart;
    rangeCoverage.stop = readStop;
    rangeCoverage.points = readPoints;
    // These limits carry no meaning until positionSeen is set, so the zeros are not taken for a
    // covered position.
    rangeCoverage.minPosition = 0.0;
    rangeCoverage.maxPosition = 0.0;
    rangeCoverage.positionSeen = false;
    rangeCoverage.allowPartial = true;
    // A single point, an empty span or a reversed range cannot be covered from start to stop, so
    // the check stays off for them. Otherwise such a sweep would wait for coverage that never
    // comes.
    rangeCoverage.armed =
        std::isfinite(readStart) && std::isfinite(readStop) && readStop > readStart && readPoints > 1;
}
