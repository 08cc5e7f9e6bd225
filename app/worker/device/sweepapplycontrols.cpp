// The controls the apply_profile job sets after the sweep: the client average, a single-sweep
// trigger and the run state, then what the window is told.
#include "device/acquisition.h"
#include "device/sweeprequestsinternal.h"
#include "device/vnaasyncconfigurator.h"

#include <QDebug>
#include <algorithm>

using SweepRequestsInternal::parseRunReply;

// The client average follows the applied configuration.
void VnaAsyncConfigurator::followClientAverage(const ApplyJob &job)
{
    const quint64 revision = job.revision;
    const quint32 clientCount = job.clientCount;
    // A full apply restarts the average when the revision or the target changed. Going from 16 to
    // 8 sweeps, say, configures a new target. A controls-only job keeps the configuration and can
    // reach only the plain reset below.
    if (!job.controlsOnly && (averageIdentityKey != revision || clientAverage.target() != clientCount)) {
        if (clientAverage.level() != 0)
            qWarning().noquote() << QStringLiteral(
                                        "[AverageReset] reason=profile_or_average_change previousCount=%1 "
                                        "oldGeneration=%2 newGeneration=%3 oldTarget=%4 newTarget=%5")
                                        .arg(clientAverage.level())
                                        .arg(averageIdentityKey)
                                        .arg(revision)
                                        .arg(clientAverage.target())
                                        .arg(clientCount);
        clientAverage.configure(clientCount, revision);
        sweepOrdinal = 0;
        averageIdentityKey = revision;
        // The pending reset request is covered by this restart. Without noting it here, the next
        // job would reset the same average a second time.
        handledAverageResetRequest = job.epoch;
        heldTraces.clear();
        heldRevision = revision;
        heldPositionValid = false;
    } else if (handledAverageResetRequest != job.epoch) {
        if (clientAverage.level() != 0)
            qWarning().noquote() << QStringLiteral("[AverageReset] reason=user_or_control_reset "
                                                   "previousCount=%1 oldRequest=%2 newRequest=%3")
                                        .arg(clientAverage.level())
                                        .arg(handledAverageResetRequest)
                                        .arg(job.epoch);
        clientAverage.reset();
        sweepOrdinal = 0;
        handledAverageResetRequest = job.epoch;
        heldTraces.clear();
        heldPositionValid = false;
    }
}

bool VnaAsyncConfigurator::applyControlsUnchanged(const ApplyJob &job)
{
    // The lock is held only for the comparison, so a newer request can still arrive right after a
    // true result. commitAppliedControls therefore compares again before it records anything.
    std::scoped_lock lock(stateMutex);
    return controlRevision == job.ctrl;
}

// A new single-sweep trigger: stop, note the held frame, single mode, start. Each command only
// while no newer control request made it obsolete.
void VnaAsyncConfigurator::triggerSingleSweep(ApplyJob &job)
{
    // Any failed command reports its error and clears ok, which makes commitAppliedControls
    // schedule a retry. The run state counts as unknown, because the sequence broke off midway.
    auto step = [&](vna_error_t result) {
        if (result == VNA_OK)
            return true;
        emit errorOccurred(int(result), lastErrorText(deviceHandle));
        job.ok = false;
        job.runKnown = false;
        return false;
    };
    // When a newer request stops the sequence, ok stays as it was. The commit notices the changed
    // revision and requests another apply.
    if (!applyControlsUnchanged(job) || !step(vna_stop(deviceHandle)))
        return;
    if (job.controlsOnly && job.framesPath) {
        if (!applyControlsUnchanged(job))
            return;
        vna_trace_frame held{};
        if (vna_query_trace_frame(deviceHandle, &held) == VNA_OK) {
            // The sweep number is read after the stop and before the start, so it belongs to a
            // sweep older than the trigger. It is copied out before the frame is released.
            job.baselineSweep = held.physical_sweep;
            vna_release_trace_frame(&held);
        } else if (lastErrorText(deviceHandle) !=
                   QLatin1String("no complete VTF1 trace frame is available")) {
            // Only the exact "no complete frame" text passes as a normal empty state, in which
            // case the baseline keeps its earlier value. Any other query error goes through the
            // common failure path.
            step(VNA_ERROR);
            return;
        }
    }
    if (!applyControlsUnchanged(job) || !step(vna_set_singlesweep(deviceHandle, true)))
        return;
    if (!applyControlsUnchanged(job) || !step(vna_start(deviceHandle)))
        return;
    job.singleChanged = !job.deviceSingle;
    // Set only after stop, mode and start have all succeeded, so a half-done sequence is not
    // recorded as a started trigger.
    job.triggered = true;
    job.runKnown = true;
    job.running = true;
    job.runChanged = true;
}

// Single-sweep mode as asked, then RUN? and a start or stop where the run state differs.
void VnaAsyncConfigurator::applyRunState(ApplyJob &job)
{
    // deviceSingle means something only when its query succeeded, so a failed query leaves the
    // mode alone.
    if (job.singleQuery == VNA_OK && job.deviceSingle != job.single && applyControlsUnchanged(job)) {
        const vna_error_t result = vna_set_singlesweep(deviceHandle, job.single);
        if (result == VNA_OK) {
            job.singleChanged = true;
        } else {
            emit errorOccurred(int(result), lastErrorText(deviceHandle));
            job.ok = false;
        }
    }
    const char *runReply = nullptr;
    // Asked afresh because prepareApply may have stopped the sweep since its own query.
    const vna_error_t again = vna_send_scpi_command(deviceHandle, ":VNA:ACQuisition:RUN?", &runReply);
    if (again != VNA_OK || !parseRunReply(runReply, &job.running)) {
        job.ok = false;
        disarmRangeCoverage();
        emit errorOccurred(1, lastErrorText(deviceHandle));
        return;
    }
    job.runKnown = true;
    if (job.running != job.run && applyControlsUnchanged(job)) {
        const vna_error_t result = job.run ? vna_start(deviceHandle) : vna_stop(deviceHandle);
        if (result == VNA_OK) {
            job.running = job.run;
            job.runChanged = true;
            // Lets commitAppliedControls arm the trigger for a single sweep that began here
            // instead of in triggerSingleSweep.
            job.singleStarted = job.single && job.run;
        } else {
            disarmRangeCoverage();
            emit errorOccurred(int(result), lastErrorText(deviceHandle));
            job.ok = false;
        }
    } else {
        job.runChanged = job.wasRunning && !job.run; // the stop before configuring was a real change
    }
}

// Takes the controls as applied and tells the window; false when a newer request or a failure
// leaves them to a later job.
bool VnaAsyncConfigurator::commitAppliedControls(const ApplyJob &job)
{
    const bool run = job.run;
    const bool single = job.single;
    // A controls-only job that started nothing leaves the trigger state as it is. A full apply
    // arms it whenever a single sweep should run, because the sweep was configured anew.
    const bool armTrigger = single && run && (job.triggered || job.singleStarted || !job.controlsOnly);
    AppliedConfig controlsConfig;
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        if (controlRevision != job.ctrl) {
            // The commands belong to an outdated request, so nothing is recorded as applied. The
            // fresh apply request covers the newer controls, and a failure adds a delayed retry.
            requestApplyProfile();
            if (!job.ok)
                scheduleApplyRetryLocked(job.controlsOnly);
            lock.unlock();
            wakeWorker();
            return false;
        }
        if (!job.ok) {
            scheduleApplyRetryLocked(job.controlsOnly);
            lock.unlock();
            wakeWorker();
            return false;
        }
        // readApplyRequest compares this with controlRevision to skip a controls-only job that has
        // nothing left to do.
        appliedControlRevision = job.ctrl;
        // Once recorded, the same trigger number no longer sends applyConfig down the trigger
        // path, so one request starts one sweep.
        if (job.triggered)
            startedSingleSweepTrigger = job.trigger;
        if (job.runKnown && job.running && run && single)
            wasExpectedActive = true;
        // A full apply already announced its configuration in configureAndReadBack, so only a
        // controls-only job builds one here.
        if (job.controlsOnly)
            controlsConfig =
                buildConfigLocked(job.mode, job.freq, job.power, job.revision, job.ctrl, job.origin);
        // These four fields change under one lock, so a reader holding stateMutex sees the new
        // trigger together with its baseline.
        if (armTrigger) {
            triggerGeneration = job.trigger;
            triggerBaselineSweepId = job.baselineSweep;
            triggerArmed = true;
            triggerDone = false;
        }
    }
    if (armTrigger) {
        heldTraces.clear();
        heldPositionValid = false;
    }
    // The signals go out with stateMutex released, so a directly connected slot can call back into
    // methods that lock it.
    if (job.controlsOnly)
        emit appliedConfigChanged(controlsConfig);
    if (job.singleChanged)
        emit singleSweepChanged(single);
    if (job.runChanged)
        emit acquisitionStateChanged(run);
    return true;
}
