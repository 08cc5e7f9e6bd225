/*
 * Runs one pass of the acquisition worker: it copies the settings, asks the instrument for its run
 * state and faults, lets a watchdog restart a continuous sweep that stopped or stalled, then
 * fetches, averages and publishes traces with a device state. CycleRun carries the values of one
 * pass between the steps, while the watchdog record, query schedules and fault hold live on
 * between passes. The order matters, because each step judges what earlier ones stored. Settings
 * shared with other threads are copied under stateMutex, which is released again before the
 * library calls made here.
 */
#include "device/acquisition.h"
#include "device/vnaasyncconfigurator.h"

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// The steady clock never jumps when the system time is changed, so deadlines and ages built from
// it stay comparable.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr qint64 NsPerMs = 1000000;

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

const char *traceTransportModeText(TraceTransportMode mode)
{
    switch (mode) {
    case TraceTransportMode::AtomicFrame:
        return "SCPI_ATOMIC_FRAME";
    case TraceTransportMode::DataPowerSweep:
        return "SCPI_DATA_POWER_SWEEP";
    case TraceTransportMode::DataHighIfbw:
        return "SCPI_DATA_HIGH_IFBW";
    case TraceTransportMode::DataCw:
        return "SCPI_DATA_CW";
    case TraceTransportMode::Legacy:
        return "legacy-non-atomic";
    case TraceTransportMode::None:
        break;
    }
    return "none";
}

// The identity is left alone. With initialised false, the next evaluation adopts the identity it
// observes, and noteCycleProgress ignores positions until then.
void ContinuousSweepRecovery::reset()
{
    state = Watching;
    attempts = 0;
    failureReported = false;
    initialised = false;
    progressSinceRun = false;
    progressSeen = false;
    lastPosition = 0.0;
    lastProgressNs = 0;
    stopSeenNs = 0;
    deadlineNs = 0;
}

// One point is taken to last 3 / IF bandwidth plus the dwell, in seconds; the factor 3000 allows
// three such points in milliseconds. With 10 Hz, no dwell and a base of 500 ms that is 900 + 500 =
// 1400 ms, which is then held between the two limits.
qint64 continuousStallTimeoutMs(double ifBandwidthHz, double dwellSeconds, qint64 baseMs, qint64 minMs,
                                qint64 maxMs)
{
    const double ifbw = std::isfinite(ifBandwidthHz) ? std::max(ifBandwidthHz, 1.0) : 1.0;
    const double dwell = std::isfinite(dwellSeconds) ? std::max(dwellSeconds, 0.0) : 0.0;
    const double raw = std::ceil((3.0 / ifbw + dwell) * 3000.0 + double(baseMs));
    // Written as a negation so that a value that does not compare below the maximum, infinity
    // included, returns here and never reaches the integer conversion.
    if (!(raw < double(maxMs)))
        return maxMs;
    return std::max(qint64(raw), minMs);
}

// Takes the longer of the few-points limit and the time of a whole sweep, because the position may
// only be seen to move once per sweep. At 10 Hz, no dwell, 100 points and a base of 500 ms the
// sweep needs 30000 + 500 ms, so a point limit of 1400 ms gives way to 30500 ms.
qint64 sweepStallTimeoutMs(qint64 pointLimitMs, double ifBandwidthHz, double dwellSeconds, quint32 points,
                           qint64 baseMs)
{
    // A day: far beyond any sweep the instrument accepts, and safe from overflow.
    constexpr double LongestMs = 86400000.0;
    const double ifbw = std::isfinite(ifBandwidthHz) ? std::max(ifBandwidthHz, 1.0) : 1.0;
    const double dwell = std::isfinite(dwellSeconds) ? std::max(dwellSeconds, 0.0) : 0.0;
    const double sweepMs =
        std::min(std::ceil((3.0 / ifbw + dwell) * double(points) * 1000.0) + double(baseMs), LongestMs);
    return std::max(pointLimitMs, qint64(sweepMs));
}

// Decides one step of the watchdog from the record and a fresh observation. A stop must last
// before a RUN is asked for; each RUN gets a confirmation window, then a back-off, and the third
// failure gives up. Success needs a position that moved after the RUN, not just a running state.
// The caller sends the RUN itself and reports the outcome through noteRecoveryRunSent.
RecoveryAction evaluateContinuousSweepRecovery(ContinuousSweepRecovery &record,
                                               const RecoveryObservation &observation)
{
    using S = ContinuousSweepRecovery;
    const bool engaged = observation.runIntent && !observation.singleSweep && !observation.acquisitionHeld &&
                         !observation.applyPending && observation.connected;
    // A new connection, profile or control revision starts a new watch, so attempts spent on an
    // earlier configuration do not count against this one. The same reset clears a given-up record
    // once the run intent is gone.
    if (!engaged || !record.initialised || record.identity != observation.identity) {
        record.reset();
        record.identity = observation.identity;
        record.initialised = true;
        if (!engaged)
            return RecoveryAction::Continue;
    }
    const qint64 now = observation.nowNs;
    auto backoffNs = [&](quint32 attempts) {
        // Attempts 1, 2 and 3 map to entries 0, 1 and 2, and later ones stay at 2. Zero is handled
        // apart because subtracting one from it would wrap around.
        const quint32 index = std::min<quint32>(attempts == 0 ? 0 : attempts - 1, 2);
        return observation.backoffMs[index] * NsPerMs;
    };
    // The attempt is counted before the commands go out, so a RUN that cannot be sent uses one up
    // as well. The deadline set here is provisional and is replaced once the outcome is known.
    auto sendRun = [&] {
        ++record.attempts;
        record.state = S::RunSent;
        record.deadlineNs = now + observation.confirmWindowMs * NsPerMs;
        record.progressSinceRun = false;
        return RecoveryAction::SendRun;
    };
    // Until the deadline nothing changes. After it, attempts 1 and 2 lead to a back-off and
    // attempt 3 to giving up.
    auto windowOver = [&] {
        if (now < record.deadlineNs)
            return RecoveryAction::Skip;
        if (record.attempts < 3) {
            record.state = S::BackingOff;
            record.deadlineNs = now + backoffNs(record.attempts);
            return RecoveryAction::Skip;
        }
        record.state = S::GaveUp;
        record.failureReported = true;
        return RecoveryAction::GaveUp;
    };

    // An unreported give-up comes from a third RUN that could not be sent. It is returned as
    // GaveUp once, and as Skip after that.
    if (record.state == S::GaveUp) {
        if (record.failureReported)
            return RecoveryAction::Skip;
        record.failureReported = true;
        return RecoveryAction::GaveUp;
    }

    if (observation.running) {
        if (record.attempts == 0) {
            // A stall is judged only after a position has been seen, so a sweep that has not
            // delivered its first trace is not restarted. A stop that ended by itself before a RUN
            // was sent also returns to Watching here.
            if (!record.progressSeen || now - record.lastProgressNs < observation.stallTimeoutMs * NsPerMs) {
                record.state = S::Watching;
                return RecoveryAction::Continue;
            }
            return sendRun(); // running, but the position has not moved for the stall time-out
        }
        if (record.state == S::BackingOff) {
            // Running but still without progress: the next attempt once the back-off is over.
            if (now >= record.deadlineNs)
                return sendRun();
            return RecoveryAction::Skip;
        }
        // The first sight of the sweep running restarts the window, so the time the instrument
        // took to start is not taken from the time it has to show progress.
        if (record.state != S::Confirming) {
            record.state = S::Confirming;
            record.deadlineNs = now + observation.confirmWindowMs * NsPerMs;
        }
        // Success clears the attempts but keeps the record bound to the same identity, so the
        // watch carries on with its full number of attempts.
        if (record.progressSinceRun) {
            const std::array<quint64, 3> identity = record.identity;
            record.reset();
            record.identity = identity;
            record.initialised = true;
            return RecoveryAction::RecoverySucceeded;
        }
        // While the window is open the cycle must go on: progress is found only in fetched traces,
        // and a Skip would end the cycle before noteCycleProgress could see any.
        const RecoveryAction action = windowOver();
        return action == RecoveryAction::Skip && record.state == S::Confirming ? RecoveryAction::Continue
                                                                               : action;
    }

    switch (record.state) {
    // One stopped reply only notes the time. With a confirm time of 300 ms, the RUN is asked for
    // at the first evaluation 300 ms or more after this one, provided the sweep is still stopped.
    case S::Watching:
        record.state = S::StopSeen;
        record.stopSeenNs = now;
        return RecoveryAction::Skip;
    case S::StopSeen:
        if (now - record.stopSeenNs >= observation.stopConfirmMs * NsPerMs)
            return sendRun();
        return RecoveryAction::Skip;
    case S::RunSent:
    case S::Confirming:
        return windowOver();
    case S::BackingOff:
        if (now >= record.deadlineNs)
            return sendRun();
        return RecoveryAction::Skip;
    default:
        return RecoveryAction::Skip;
    }
}

// A sweep from 1 GHz to 3 GHz in 0.5 s gives 4e9 Hz per second. The caller must pass a time above
// zero, since it is the divisor.
double sweepSpeedHzPerSecond(bool frequencySpan, double start, double stop, double seconds)
{
    const bool span = frequencySpan && std::isfinite(start) && std::isfinite(stop) && stop > start;
    return span ? (stop - start) / seconds : 0.0;
}

// The window is counted from after the commands returned, not from the start of the cycle, so slow
// commands do not shorten it.
void noteRecoveryRunSent(ContinuousSweepRecovery &record, bool sent, qint64 nowNs,
                         const AcquisitionTimings &t)
{
    if (sent) {
        record.deadlineNs = nowNs + t.recoveryConfirmWindowMs * NsPerMs;
    } else if (record.attempts <= 2) {
        // A failed first attempt waits the first back-off entry and a failed second one the
        // second. The maximum keeps a count of zero from wrapping around in the index.
        record.state = ContinuousSweepRecovery::BackingOff;
        record.deadlineNs = nowNs + t.recoveryBackoffMs[std::max<quint32>(record.attempts, 1) - 1] * NsPerMs;
    } else {
        // The failure is left unreported on purpose: the next evaluation then returns GaveUp once,
        // and that is what stops the run and informs the user.
        record.state = ContinuousSweepRecovery::GaveUp;
        record.failureReported = false;
    }
}

qint64 nextFetchDelayNs(const FetchPaceInput &in)
{
    // One refresh of the display: data arriving faster would never be seen.
    constexpr qint64 RefreshNs = 1000000000 / 60;
    // Sweeps from this long on are drawn while they run (the same bound as the slow-sweep rule).
    constexpr double ProgressiveSweepS = 0.4;
    // A running sweep is drawn at this frame rate: a growing curve reads as motion from about
    // ten frames a second. Every fetch of a large sweep costs the worker and the window a
    // conversion of the whole frame, and a plot that costly is drawn only a few times a second
    // anyway: a frame is then fetched no more often than every FrameNsPerPoint a point.
    // Very slow sweeps are drawn in this many steps, their state reaching the window at least
    // every LongestStepNs.
    constexpr qint64 ProgressiveFrameNs = 100 * NsPerMs;
    // At this cost a frame reaches the 100 ms lower bound at 4000 points and the 250 ms upper
    // bound at 10000 points.
    constexpr qint64 FrameNsPerPoint = 25000;
    constexpr qint64 ProgressiveSteps = 32;
    constexpr qint64 LongestStepNs = 250 * NsPerMs;
    constexpr qint64 ShortestWaitNs = NsPerMs;

    // Without a usable sweep time there is nothing to pace by, and a delay of 0 lets the next
    // cycle fetch again.
    if (!std::isfinite(in.sweepSeconds) || in.sweepSeconds <= 0.0 || in.points == 0)
        return 0;
    // The cap of an hour keeps the later conversions to whole nanoseconds in range.
    const double sweepNs = std::min(in.sweepSeconds, 3600.0) * 1e9;
    const bool progressive = in.sweepSeconds >= ProgressiveSweepS;
    const qint64 frameNs = std::clamp(qint64(in.points) * FrameNsPerPoint, ProgressiveFrameNs, LongestStepNs);
    // With up to 4000 points, a 1 s sweep gives 31.25 ms a step, raised to 100 ms; a 5 s sweep
    // gives 156.25 ms; a 10 s sweep gives 312.5 ms, cut to 250 ms. A fast sweep waits for its own
    // length, but at least one display refresh.
    const qint64 step = progressive ? std::clamp(qint64(sweepNs) / ProgressiveSteps, frameNs, LongestStepNs)
                                    : std::max(qint64(sweepNs), RefreshNs);
    if (!in.fromFrame)
        return step; // text traces hold the sweep in progress over the last one: one sweep per fetch
    const double pointNs = sweepNs / double(in.points);
    // A little later than the estimate, so that a sweep is not asked for just before its end.
    const qint64 slack = std::max(qint64(2.0 * pointNs), ShortestWaitNs);
    // The sweep has not moved on yet: a fast one is looked at again soon for its end, a drawn
    // one at its next frame (polling for each chunk the instrument adds would show nothing more).
    if (!in.newData)
        return progressive ? step : std::min(step, slack);
    // A fast sweep of 50 ms with 500 points has a slack of 1 ms, so the next fetch comes 51 ms
    // later, just after the next sweep should have ended.
    if (in.complete)
        return progressive ? step : std::max(qint64(sweepNs) + slack, RefreshNs);
    // Limiting the measured points to the configured ones keeps the unsigned difference from
    // wrapping. With 950 of 1000 points of a 1 s sweep, 50 ms remain plus 2 ms of slack, so the
    // end is fetched after 52 ms instead of the 100 ms step.
    const quint32 measured = std::min(in.framePoints, in.points);
    const qint64 remaining = qint64(pointNs * double(in.points - measured)) + slack;
    return std::max(std::min(step, remaining), ShortestWaitNs);
}

// What the steps of one cycle share.
struct VnaAsyncConfigurator::CycleRun
{
    CycleContext cycle;
    bool held = false;
    // Read at the start for the watchdog. The later applyPending is read again with the profile
    // and serves the phase and the device state.
    bool applyPendingAtStart = false;
    // Stands in for the time-out calculation when no sweep mode has been requested or applied.
    double ifbw = 10000.0;
    double dwell = 0.0;
    quint32 points = 0;
    AcquisitionTimings t;
    qint64 stallTimeoutMs = 0;
    qint64 now = 0;
    // For a continuous sweep active follows the intent even while the instrument stands still.
    // expectedActive differs for a single sweep: it follows the instrument alone, so that its end
    // shows up as a falling edge.
    bool active = false;
    bool expectedActive = false;
    // Set when the status query found the connection lost. The watchdog, the fetch and the traces
    // are then left out of this cycle.
    bool faultCycle = false;
    bool statusFresh = false;
    DeviceState state;
    bool applyPending = false;
    // The fetch was left to a later cycle, so an empty trace list does not mean that the sweep has
    // no data.
    bool pacedSkip = false;
    bool unexpectedIdle = false;
    AcquisitionPhase phase = AcquisitionPhase::StoppedByIntent;
    quint32 averageTarget = 1;
    bool telemetryFresh = false;
};

void VnaAsyncConfigurator::runAcquisitionCycle()
{
    // Cleared first, so that a cycle that ends early leaves no wait from an earlier one behind.
    cycleIdleUntilNs = 0;
    if (!deviceHandle)
        return;

    CycleRun run;
    readCycleStart(run);
    if (!queryCycleRunState(run))
        return;
    run.active = deviceRunning || (run.cycle.runIntent && !run.cycle.singleSweep);
    run.expectedActive = run.cycle.singleSweep ? deviceRunning : run.active;
    queryCycleFaultStatus(run);
    // The exchange takes the request and clears it in one step, so a request arriving at the same
    // moment is kept for the next cycle. It comes before the watchdog so that the old record is
    // not judged once more.
    if (recoveryResetRequested.exchange(false))
        recovery.reset();
    if (!watchContinuousSweep(run))
        return;
    emit acquisitionStateChanged(run.active);
    if (!readCycleProfile(run))
        return;

    CycleContext &cycle = run.cycle;
    // A pending final fetch is made even though the sweep has stopped, because the last points may
    // have arrived after the previous fetch.
    if (!run.faultCycle && (deviceRunning || cycle.finalFetch || (cycle.runIntent && !cycle.singleSweep)))
        fetchCycleAtPace(run);
    else
        idleUntilNextQuery();
    judgeCycleTraces(run);
    averageCycleTraces(cycle);
    // An average of 0 is treated as 1, which keeps the target usable for the comparisons that
    // follow.
    run.averageTarget = std::max<quint32>(cycle.isFrequency() ? cycle.freq.average : cycle.power.average, 1);
    run.state.averageTarget = run.averageTarget;
    run.state.averageLevel = clientAverage.effectiveLevel();
    run.state.averageComplete = clientAverage.isComplete() ? 1 : 0;
    run.state.clientAveraging = 1;
    queryCycleTelemetry(run);
    fillCycleDeviceState(run);
    noteCycleProgress(run);
    updateSweepMetrics(run);

    StreamingFrame frame = buildCycleFrame(run);
    // The gate may drop the traces and change their flags, so the frame takes them over only
    // afterwards. The gate itself needs the sweepFinished flag already set in the frame.
    gateRangeCoverage(run, frame);
    frame.frameComplete = cycle.frameComplete;
    frame.tracesComplete = cycle.tracesComplete;
    frame.traces = std::move(cycle.traces);
    frame.deviceState = std::move(run.state);
    // A cycle that left the fetch to a later one has nothing new for the window: publishing
    // its empty frame would only cut short the sweep being drawn.
    const bool tracesPublished = !frame.traces.isEmpty();
    if (!run.pacedSkip && (tracesPublished || !(cycle.duplicate || cycle.gateRejected)))
        publishStreamingFrame(std::move(frame));

    // A single sweep that still lacks complete traces keeps its final fetch for the next cycle. In
    // the other cases one final fetch is enough and the request ends here.
    if (!run.expectedActive && cycle.finalFetch) {
        std::scoped_lock lock(stateMutex);
        finalFetchPending = cycle.singleSweep && cycle.runIntent && !cycle.tracesComplete;
    }
}

// A held or stopped instrument has nothing to fetch: until the run state, fault status or
// telemetry is due again a cycle would only repeat the last one (a job or a change of polling
// wakes the worker earlier).
void VnaAsyncConfigurator::idleUntilNextQuery()
{
    cycleIdleUntilNs = std::min({nextRunQueryNs, nextStatusQueryNs, nextTelemetryQueryNs});
}

// Start values, in one section.
void VnaAsyncConfigurator::readCycleStart(CycleRun &run)
{
    CycleContext &cycle = run.cycle;
    {
        // Reading all of this under one lock keeps the intent, revisions and trigger counts
        // consistent with each other, even if the user changes the settings during the cycle.
        std::scoped_lock lock(stateMutex);
        cycle.runIntent = runRequested;
        cycle.singleSweep = singleSweepMode;
        run.held = acquisitionHeld.load();
        run.applyPendingAtStart = isApplyPending();
        // An applied revision of 0 means that none has been recorded yet, so the requested one
        // identifies the cycle until then.
        cycle.profileRevision =
            appliedProfileRevision != 0 ? appliedProfileRevision : requestedProfileRevision;
        cycle.startControlRevision = controlRevision;
        cycle.averageResetRequest = averageResetRequest;
        cycle.requestedTrigger = singleSweepTrigger;
        cycle.startedTrigger = startedSingleSweepTrigger;
        // The applied settings win over the requested ones, since the time-outs must fit the sweep
        // the instrument is really making.
        const Mode effective = appliedMode != Mode::None ? appliedMode : requestedMode;
        const bool fromApplied = appliedMode == effective;
        if (effective == Mode::FreqSweep) {
            const FreqSweepProfile &p = fromApplied ? appliedFreqProfile : requestedFreqProfile;
            run.ifbw = p.ifbw;
            run.dwell = p.dwellTime;
            run.points = p.points;
        } else if (effective == Mode::PowerSweep) {
            const PowerSweepProfile &p = fromApplied ? appliedPowerProfile : requestedPowerProfile;
            run.ifbw = p.ifbw;
            run.dwell = p.dwellTime;
            run.points = p.points;
        }
        run.t = acqTimings;
    }
    const AcquisitionTimings &t = run.t;
    run.stallTimeoutMs =
        sweepStallTimeoutMs(continuousStallTimeoutMs(run.ifbw, run.dwell, t.stallTimeoutBaseMs,
                                                     t.stallTimeoutMinMs, t.stallTimeoutMaxMs),
                            run.ifbw, run.dwell, run.points, t.stallTimeoutBaseMs);
    run.now = steadyNowNs();
    cycle.nowNs = run.now;
}

// The run state, on its own schedule; false when it is still unknown after a failed query.
bool VnaAsyncConfigurator::queryCycleRunState(CycleRun &run)
{
    // An unknown run state is asked for in every cycle, whatever the schedule says. A known one is
    // reused until the next query is due.
    if (runStateKnown && run.now < nextRunQueryNs)
        return true;
    nextRunQueryNs = run.now + run.t.runQueryIntervalMs * NsPerMs;
    const char *reply = nullptr;
    const vna_error_t result = vna_send_scpi_command(deviceHandle, ":VNA:ACQuisition:RUN?", &reply);
    const QString text = reply ? QString::fromUtf8(reply).trimmed().toUpper() : QString();
    // Only the words TRUE and FALSE, in any letter case, are taken as an answer. Anything else
    // counts as a failure and leaves deviceRunning as it was.
    if (result == VNA_OK && reply && (text == QLatin1String("TRUE") || text == QLatin1String("FALSE"))) {
        deviceRunning = text == QLatin1String("TRUE");
        runStateKnown = true;
        scpiFailureCount = 0;
        scpiFailureWarned = false;
        return true;
    }
    const QString failure = result != VNA_OK || !reply ? lastErrorText(deviceHandle)
                                                       : tr("Unexpected RUN? response: %1").arg(text);
    switch (recordScpiFailure(scpiFailureCount, scpiFailureWarned, isConnectionLostError(failure))) {
    case ScpiFailureVerdict::Warn:
        qWarning().noquote() << tr("SCPI communication is unstable (%1 consecutive failures): %2")
                                    .arg(scpiFailureCount)
                                    .arg(failure);
        break;
    case ScpiFailureVerdict::Reconnect:
        reconnectRequested = true;
        break;
    case ScpiFailureVerdict::Continue:
        break;
    }
    // After a failure the last known state still serves the cycle. It is unknown before the first
    // good reply and after a recovery RUN, and the cycle then ends.
    return runStateKnown;
}

// Fault status on its own schedule; a lost connection holds the traces back.
void VnaAsyncConfigurator::queryCycleFaultStatus(CycleRun &run)
{
    if (run.now < nextStatusQueryNs)
        return;
    // The next time is set before the query, so a failing query waits for its interval too and is
    // not repeated in every cycle.
    nextStatusQueryNs = run.now + run.t.statusQueryIntervalMs * NsPerMs;
    vna_device_status status{};
    if (vna_query_device_fault_status(deviceHandle, &status) == VNA_OK) {
        deviceFaultStatus = status;
        statusValid = true;
        statusTimeNs = run.now;
        statusError.clear();
        statusFailureCount = 0;
        statusFailureWarned = false;
        // Each good query overwrites these three flags. They keep their last values across failed
        // queries, and statusAgeMs tells how old they are.
        stickyUnlocked = status.pll_unlocked != 0;
        stickyOverload = status.adc_overload != 0;
        stickyUnleveled = status.source_unleveled != 0;
        run.statusFresh = true;
        return;
    }
    statusError = lastErrorText(deviceHandle);
    const bool lost = isConnectionLostError(statusError);
    switch (recordScpiFailure(statusFailureCount, statusFailureWarned, lost)) {
    case ScpiFailureVerdict::Warn:
        qWarning().noquote()
            << tr("Device status communication is unstable (%1 consecutive failures).").arg(3);
        break;
    case ScpiFailureVerdict::Reconnect:
        reconnectRequested = true;
        qWarning().noquote() << "SCPI session reconnect requested after device-status failures:"
                             << statusError;
        break;
    case ScpiFailureVerdict::Continue:
        break;
    }
    // Other errors are only counted and reported. Just a lost connection makes the traces doubtful
    // enough to hold them back.
    if (!lost)
        return;
    run.faultCycle = true;
    // The average and the held traces are cleared once, when the hold begins. Further lost cycles
    // find the hold active and skip this part.
    if (!faultHoldActive) {
        if (clientAverage.level() != 0)
            qWarning().noquote() << QStringLiteral("[AverageReset] reason=acquisition_fault previousCount=%1")
                                        .arg(clientAverage.level());
        clientAverage.reset();
        sweepOrdinal = 0;
        heldTraces.clear();
        heldPositionValid = false;
        qWarning().noquote()
            << "Trace updates held during acquisition fault; waiting for a clean complete sweep.";
        faultHoldActive = true;
    }
    recovery.reset();
}

// Watchdog of the continuous sweep; false when the cycle ends here.
bool VnaAsyncConfigurator::watchContinuousSweep(CycleRun &run)
{
    if (run.faultCycle) {
        recovery.reset();
        return true;
    }
    const AcquisitionTimings &t = run.t;
    RecoveryObservation observation;
    observation.running = deviceRunning;
    observation.runIntent = run.cycle.runIntent;
    observation.singleSweep = run.cycle.singleSweep;
    observation.acquisitionHeld = run.held;
    observation.applyPending = run.applyPendingAtStart;
    observation.connected = connected.load() && deviceHandle;
    // noteCycleProgress builds the same three values in the same order and compares them with the
    // record. A change here must be made there too, or progress would never be noted.
    observation.identity = {connectionGeneration.load(), run.cycle.profileRevision,
                            run.cycle.startControlRevision};
    observation.stallTimeoutMs = run.stallTimeoutMs;
    observation.nowNs = run.now;
    observation.stopConfirmMs = t.recoveryStopConfirmMs;
    observation.confirmWindowMs = t.recoveryConfirmWindowMs;
    observation.backoffMs = t.recoveryBackoffMs;
    switch (evaluateContinuousSweepRecovery(recovery, observation)) {
    case RecoveryAction::SendRun:
        return sendRecoveryRun(run);
    case RecoveryAction::GaveUp:
        giveUpContinuousSweep();
        return false;
    case RecoveryAction::Skip:
        // The sweep is still reported as active while the watchdog waits, so a short stop does not
        // show as the end of the run.
        emit acquisitionStateChanged(true);
        return false;
    case RecoveryAction::RecoverySucceeded:
        resetAfterRecovery();
        return true;
    case RecoveryAction::Continue:
        break;
    }
    return true;
}

// The recovery RUN the watchdog asked for; always ends the cycle (false).
bool VnaAsyncConfigurator::sendRecoveryRun(CycleRun &run)
{
    const AcquisitionTimings &t = run.t;
    bool deviceSingle = true;
    // The conditions run in order and stop at the first failure: the sweep is started only after
    // continuous mode was set and read back. deviceSingle begins as true so that a value left
    // unwritten counts as a failure.
    const bool sent = vna_set_singlesweep(deviceHandle, false) == VNA_OK &&
                      vna_get_singlesweep(deviceHandle, &deviceSingle) == VNA_OK && !deviceSingle &&
                      vna_start(deviceHandle) == VNA_OK;
    if (recovery.state == ContinuousSweepRecovery::RunSent)
        noteRecoveryRunSent(recovery, sent, steadyNowNs(), t);
    // Makes the next cycle ask for the run state at once instead of trusting a reply from before
    // the RUN.
    runStateKnown = false;
    // A RUN moves the position back to the start by itself; progress is measured from
    // the first position seen after it.
    recovery.progressSeen = false;
    if (sent)
        qWarning().noquote() << "Continuous sweep stopped or stalled; recovery RUN sent.";
    else
        qWarning().noquote() << "Continuous sweep recovery RUN failed:" << lastErrorText(deviceHandle);
    emit acquisitionStateChanged(true);
    return false;
}

void VnaAsyncConfigurator::giveUpContinuousSweep()
{
    {
        // The lock ends before the worker is woken and the signals go out, since directly
        // connected slots run inside emit and would otherwise run with it held.
        std::scoped_lock lock(stateMutex);
        runRequested = false;
        // The raised revision marks this stop as a control change of its own, and
        // givenUpControlRevision remembers which one it was.
        givenUpControlRevision = ++controlRevision;
        // The stop goes to the instrument too, or a stalled sweep would keep reporting
        // itself running while the program says it stopped.
        requestApplyProfile();
    }
    wakeWorker();
    emit acquisitionStateChanged(false);
    emit errorOccurred(1, tr("Continuous sweep automatic recovery failed."));
    emit continuousSweepGivenUp();
}

void VnaAsyncConfigurator::resetAfterRecovery()
{
    qWarning().noquote() << "Continuous sweep automatic recovery succeeded.";
    // Averages, held traces and sweep times from before the interruption do not belong to the
    // restarted sweep, so all of them begin anew.
    clearStreamingFrames();
    clientAverage.reset();
    sweepOrdinal = 0;
    heldTraces.clear();
    heldPositionValid = false;
    metricsValid = false;
    std::scoped_lock lock(stateMutex);
    // The sweep counts as active from here on, so that a later stop is seen as an edge. A final
    // fetch left over from the interruption is dropped.
    wasExpectedActive = true;
    finalFetchPending = false;
}

// Final-fetch edge and the profile of this cycle; false when there is nothing to fetch.
bool VnaAsyncConfigurator::readCycleProfile(CycleRun &run)
{
    CycleContext &cycle = run.cycle;
    {
        std::scoped_lock lock(stateMutex);
        // Only the change from active to inactive asks for a final fetch. A sweep that was already
        // stopped in the last cycle does not ask again.
        if (wasExpectedActive && !run.expectedActive)
            finalFetchPending = true;
        cycle.finalFetch = finalFetchPending;
        wasExpectedActive = run.expectedActive;
        cycle.mode = appliedMode != Mode::None ? appliedMode : requestedMode;
        const bool fromApplied = appliedMode == cycle.mode;
        cycle.freq = fromApplied ? appliedFreqProfile : requestedFreqProfile;
        cycle.power = fromApplied ? appliedPowerProfile : requestedPowerProfile;
        cycle.profileRevision =
            appliedProfileRevision != 0 ? appliedProfileRevision : requestedProfileRevision;
    }
    if (cycle.mode == Mode::None)
        return false;
    // A span below 1 Hz is treated as CW: 1 GHz to 1 GHz + 0.5 Hz has no frequency axis worth
    // drawing or timing.
    cycle.cw = cycle.isFrequency() && std::abs(cycle.freq.stopFreq - cycle.freq.startFreq) < 1.0;
    cycle.mask = cycle.isFrequency() ? cycle.freq.sParams : cycle.power.sParams;
    // With no S-parameter selected there is nothing to fetch or publish, so the cycle ends.
    if ((cycle.mask & AllSParamsMask) == 0)
        return false;
    cycle.mask &= AllSParamsMask;

    // The revisions are read afresh for the device state, because a new request may have come in
    // since the cycle began.
    std::scoped_lock lock(stateMutex);
    run.state.requestedProfileRevision = requestedProfileRevision;
    run.state.appliedProfileRevision = appliedProfileRevision;
    run.state.requestedControlRevision = controlRevision;
    run.state.appliedControlRevision = appliedControlRevision;
    run.applyPending = isApplyPending();
    return true;
}

TraceTransportMode VnaAsyncConfigurator::chooseTraceTransport(const CycleRun &run)
{
    const CycleContext &cycle = run.cycle;
    const bool highIfbw = cycle.isFrequency() && !cycle.cw &&
                          isFastHighIfbwSweep(cycle.freq.ifbw, cycle.freq.points, cycle.freq.dwellTime);
    // A failed query leaves the capability unknown, and the next fetch asks again. A successful
    // one is kept, whether the answer was yes or no.
    if (!traceFrameCapabilityKnown) {
        bool supported = false;
        const vna_error_t result = vna_supports_trace_frame(deviceHandle, &supported);
        traceFrameCapabilityKnown = result == VNA_OK;
        traceFramesSupported = result == VNA_OK && supported;
        bool segmented = false;
        if (traceFramesSupported)
            vna_supports_segmented_power_progressive(deviceHandle, &segmented);
        segmentedPowerProgressive = traceFramesSupported && segmented;
        qInfo().noquote() << "[TraceTransport] segmentedPowerProgressive=" +
                                 flagText(segmentedPowerProgressive);
    }
    const bool authoritative = authoritativeMathRequired.load();
    TraceTransportMode mode = TraceTransportMode::Legacy;
    // Frames are preferred for sweeps with a span. A fast high-bandwidth frequency sweep uses its
    // data path instead, unless math needs an authoritative frame. CW never uses frames, and what
    // is left over, such as a power sweep without frame support, falls back to Legacy.
    if (traceFramesSupported && !cycle.cw && (authoritative || !highIfbw))
        mode = TraceTransportMode::AtomicFrame;
    else if (highIfbw)
        mode = TraceTransportMode::DataHighIfbw;
    else if (cycle.cw)
        mode = TraceTransportMode::DataCw;
    // The choice is logged only when it changes, since this runs on every fetching cycle.
    if (int(mode) != lastTransportMode || authoritative != lastAuthoritativeRequired) {
        qInfo().noquote() << QStringLiteral(
                                 "[TraceTransport] mode=%1 capabilityKnown=%2 authoritativeRequired=%3")
                                 .arg(QString::fromLatin1(traceTransportModeText(mode)),
                                      flagText(traceFrameCapabilityKnown), flagText(authoritative));
        if (authoritative && traceFrameCapabilityKnown && !traceFramesSupported)
            qWarning().noquote()
                << "[TraceTransport] Math requested an authoritative frame, but the Server does "
                   "not support trace frames; Math will retain its last trusted result.";
        lastTransportMode = int(mode);
        lastAuthoritativeRequired = authoritative;
    }
    return mode;
}

// The fetch, at the running sweep's own pace.
void VnaAsyncConfigurator::fetchCycleAtPace(CycleRun &run)
{
    CycleContext &cycle = run.cycle;
    const TraceTransportMode mode = chooseTraceTransport(run);
    cycle.transport = mode;
    // One complete sweep's time and its margin: the same bound as a sweep standing still.
    cycle.frameOverdueMs = deviceRunning ? run.stallTimeoutMs : 0;
    // A running sweep is fetched at its own pace; anything that changes what is fetched, or
    // needs every cycle's data (final fetch, fault hold, a recovery in progress), fetches at
    // once. A new range waiting to be covered is no such case: its sweep is drawn at the same
    // pace, and the fetch that follows its end still comes as soon as the pace allows.
    const std::array<quint64, 4> paceIdentity{connectionGeneration.load(), cycle.profileRevision,
                                              cycle.startControlRevision, quint64(mode)};
    // The sweep time depends on the connection and profile alone, so its key leaves out the
    // control revision and the transport.
    const std::array<quint64, 2> sweepKey{paceIdentity[0], cycle.profileRevision};
    // Evaluated twice: before the fetch against the identity of the last fetch, and after it with
    // the identity just stored. The fetch itself may have changed the run state, so the first
    // answer cannot be reused.
    auto paceEngaged = [&] {
        return deviceRunning && !cycle.finalFetch && !faultHoldActive &&
               recovery.state == ContinuousSweepRecovery::Watching && recovery.attempts == 0 &&
               paceIdentity == fetchPaceIdentity;
    };
    if (paceEngaged() && steadyNowNs() < nextTraceFetchNs) {
        run.pacedSkip = true;
    } else {
        fetchCycleTraces(cycle);
        FetchPaceInput pace;
        // A time measured for another connection or profile is passed as 0, which makes the pace
        // unknown and fetches in every cycle until the new time is measured.
        pace.sweepSeconds = pacedSweepKey == sweepKey ? pacedSweepSeconds : 0.0;
        pace.points = cycle.expectedPoints();
        // Frames on the data channel come by themselves: it is looked at as often as text
        // traces are fetched.
        pace.fromFrame = mode == TraceTransportMode::AtomicFrame && !frameChannelCarries(cycle);
        pace.newData = !cycle.traces.isEmpty();
        pace.complete = cycle.frameComplete;
        if (pace.newData) {
            const TraceData &first = cycle.traces.first();
            pace.framePoints = quint32((cycle.isFrequency() ? first.frequency : first.power).size());
        }
        // The clock is read again after the fetch, so that the transfer time is not taken out of
        // the delay.
        nextTraceFetchNs = steadyNowNs() + nextFetchDelayNs(pace);
        fetchPaceIdentity = paceIdentity;
    }
    if (paceEngaged()) {
        // Until the next fetch only the slow schedules can call for a cycle.
        qint64 until = std::min({nextTraceFetchNs, nextRunQueryNs, nextStatusQueryNs, nextTelemetryQueryNs});
        // The sweep time query has its own interval, and a long wait must not push it back.
        if (metricsValid)
            until = std::min(until, lastMetricsNs + run.t.sweepMetricsIntervalMs * NsPerMs);
        cycleIdleUntilNs = until;
    }
}

VnaAsyncConfigurator::AcquisitionPhase acquisitionPhaseOf(bool applyPending, bool runIntent, bool singleSweep,
                                                          bool deviceRunning)
{
    using Phase = VnaAsyncConfigurator::AcquisitionPhase;
    if (applyPending)
        return Phase::Applying;
    if (runIntent && !singleSweep && !deviceRunning)
        return Phase::UnexpectedIdle;
    if (deviceRunning)
        return Phase::Running;
    if (singleSweep && runIntent)
        return Phase::SingleComplete;
    return Phase::StoppedByIntent;
}

// The phase after the fetch, the completeness of the traces and the hold after a fault.
void VnaAsyncConfigurator::judgeCycleTraces(CycleRun &run)
{
    CycleContext &cycle = run.cycle;
    // A frame may have changed what is known about the run state.
    run.active = deviceRunning || (cycle.runIntent && !cycle.singleSweep);
    run.expectedActive = cycle.singleSweep ? deviceRunning : run.active;
    // Unlike the watchdog, this reports a stopped continuous sweep at once, without waiting for
    // the stop to be confirmed.
    run.unexpectedIdle = cycle.runIntent && !cycle.singleSweep && !deviceRunning;
    run.phase = acquisitionPhaseOf(run.applyPending, cycle.runIntent, cycle.singleSweep, deviceRunning);

    cycle.tracesComplete = cycleTracesComplete(cycle);
    cycle.progressive = cycleTracesProgressive(cycle);
    if (cycle.fromTraceFrame && cycle.tracesComplete)
        ++frameGate.completeBundles;
    logFrameGateStatistics();

    // Hold traces back after a fault until a clean complete sweep.
    if (run.faultCycle) {
        cycle.dropTraces();
    } else if (faultHoldActive) {
        // The complete sweep that ends the hold is itself let through. Partial ones are dropped,
        // as they may contain points from before the fault.
        if (!cycle.traces.isEmpty() && cycle.tracesComplete) {
            faultHoldActive = false;
            qInfo().noquote() << "Trace updates resumed after acquisition fault recovery.";
        } else {
            cycle.dropTraces();
        }
    }
}

// Telemetry on its own schedule; failures are only kept as text.
void VnaAsyncConfigurator::queryCycleTelemetry(CycleRun &run)
{
    if (run.now < nextTelemetryQueryNs)
        return;
    nextTelemetryQueryNs = run.now + run.t.telemetryQueryIntervalMs * NsPerMs;
    vna_device_status telemetry{};
    // On failure the earlier readings stay in place and remain valid; only the error text and the
    // growing age show that they are old.
    if (vna_query_device_telemetry(deviceHandle, &telemetry) == VNA_OK) {
        deviceTelemetry = telemetry;
        telemetryValid = true;
        telemetryTimeNs = run.now;
        telemetryError.clear();
        run.telemetryFresh = true;
    } else {
        telemetryError = lastErrorText(deviceHandle);
    }
}

void VnaAsyncConfigurator::fillCycleDeviceState(CycleRun &run)
{
    const CycleContext &cycle = run.cycle;
    const qint64 now = run.now;
    DeviceState &state = run.state;
    state.mode = cycle.mode;
    state.phase = run.phase;
    state.runIntent = cycle.runIntent ? 1 : 0;
    state.running = deviceRunning ? 1 : 0;
    state.unexpectedIdle = run.unexpectedIdle ? 1 : 0;
    state.profile = cycle.isFrequency() ? QVariant::fromValue(cycle.freq) : QVariant::fromValue(cycle.power);
    state.applyPending = run.applyPending ? 1 : 0;
    // Until a first good status query the three flags keep the defaults of DeviceState, so that no
    // reading is reported as a result.
    if (statusValid) {
        state.unlocked = stickyUnlocked ? 1 : 0;
        state.overload = stickyOverload ? 1 : 0;
        state.unleveled = stickyUnleveled ? 1 : 0;
    }
    state.statusValid = statusValid ? 1 : 0;
    state.statusFresh = run.statusFresh ? 1 : 0;
    // An age of -1 means that no status has been read yet, which keeps it apart from one read in
    // this cycle, whose age is 0.
    state.statusAgeMs = statusValid ? (now - statusTimeNs) / NsPerMs : -1;
    state.statusError = statusError;
    state.telemetryValid = telemetryValid ? 1 : 0;
    state.telemetryFresh = run.telemetryFresh ? 1 : 0;
    state.telemetryAgeMs = telemetryValid ? (now - telemetryTimeNs) / NsPerMs : -1;
    state.telemetryError = telemetryError;
    state.temperaturesValid = deviceTelemetry.temperatures_valid;
    state.temperature = {deviceTelemetry.temperature[0], deviceTelemetry.temperature[1],
                         deviceTelemetry.temperature[2]};
    state.supplyValid = deviceTelemetry.supply_valid;
    state.supply = {deviceTelemetry.supply[0], deviceTelemetry.supply[1]};
    state.sweepPosition = cycle.position;
}

// Progress for the watchdog: a moved position while running.
void VnaAsyncConfigurator::noteCycleProgress(const CycleRun &run)
{
    const CycleContext &cycle = run.cycle;
    const std::array<quint64, 3> identity{connectionGeneration.load(), cycle.profileRevision,
                                          cycle.startControlRevision};
    // Progress counts only for the configuration the watchdog is watching. An unchanged position
    // is ignored, so lastProgressNs grows old and a stall can be noticed.
    if (!cycle.traces.isEmpty() && deviceRunning && std::isfinite(cycle.position) && recovery.initialised &&
        recovery.identity == identity &&
        // A new complete frame is a new sweep even when its end position equals the last one.
        (!(recovery.progressSeen && cycle.position == recovery.lastPosition) ||
         (cycle.fromTraceFrame && cycle.frameComplete))) {
        // After a RUN the first position only sets the base. Seeing 1.0 GHz and then 1.2 GHz while
        // confirming sets progressSinceRun on the second, and the next evaluation reports success.
        const bool moved = recovery.progressSeen;
        recovery.progressSeen = true;
        recovery.lastPosition = cycle.position;
        recovery.lastProgressNs = run.now;
        if (recovery.state == ContinuousSweepRecovery::Confirming && moved)
            recovery.progressSinceRun = true;
    }
}

// Sweep speed and time, at most once a second per configuration.
void VnaAsyncConfigurator::updateSweepMetrics(const CycleRun &run)
{
    if (!run.active) {
        metricsValid = false;
        return;
    }
    const CycleContext &cycle = run.cycle;
    const quint64 generation = connectionGeneration.load();
    // A new connection or profile makes the old sweep time worthless, so it is measured again at
    // once without waiting for the interval.
    if (generation != metricsGeneration || cycle.profileRevision != metricsRevision) {
        metricsValid = false;
        metricsGeneration = generation;
        metricsRevision = cycle.profileRevision;
    }
    if (metricsValid && run.now - lastMetricsNs < run.t.sweepMetricsIntervalMs * NsPerMs)
        return;
    lastMetricsNs = run.now;
    metricsValid = true;
    double seconds = 0.0;
    const bool timed =
        vna_query_sweep_time(deviceHandle, &seconds) == VNA_OK && std::isfinite(seconds) && seconds > 0.0;
    // A failed or unusable reply is stored as 0, which nextFetchDelayNs reads as an unknown pace.
    // It is stored with its key, so that the time of an earlier configuration is not used in its
    // place.
    pacedSweepSeconds = timed ? seconds : 0.0;
    pacedSweepKey = {generation, cycle.profileRevision};
    if (timed) {
        emit sweepMetricsUpdated(sweepSpeedHzPerSecond(cycle.isFrequency() && !cycle.cw, cycle.freq.startFreq,
                                                       cycle.freq.stopFreq, seconds),
                                 seconds);
    } else {
        emit sweepMetricsUpdated(0.0, 0.0);
    }
}

// The frame's identity and flags; traces and device state go in after the coverage gate.
VnaAsyncConfigurator::StreamingFrame VnaAsyncConfigurator::buildCycleFrame(const CycleRun &run)
{
    const CycleContext &cycle = run.cycle;
    StreamingFrame frame;
    frame.connectionGeneration = connectionGeneration.load();
    frame.profileRevision = cycle.profileRevision;
    frame.numericPreparationNs = cycle.numericPreparationNs;
    // The end of a sweep is either told by the fetched data or follows from the final fetch after
    // the instrument stopped.
    frame.sweepFinished = cycle.terminal || (!run.expectedActive && cycle.finalFetch);
    frame.fromTraceFrame = cycle.fromTraceFrame;
    frame.segmentedPowerProgressive = segmentedPowerProgressive;
    frame.serverIdentity = cycle.serverIdentity;
    frame.deviceSession = cycle.deviceSession;
    frame.configGeneration = cycle.configGeneration;
    frame.processingGeneration = cycle.processingGeneration;
    frame.controlGeneration = cycle.controlGeneration;
    frame.physicalSweepId = cycle.physicalSweepId;
    frame.sequence = cycle.sequence;
    frame.singleSweep = cycle.singleSweep;
    frame.singleSweepTrigger = cycle.requestedTrigger;
    frame.startedSingleSweepTrigger = cycle.startedTrigger;
    const bool averaging = run.averageTarget > 1 || clientAverage.level() > 1;
    std::scoped_lock lock(stateMutex);
    // A single sweep with averaging stays pending until the armed trigger is done and belongs to
    // the requested generation. A trigger finished for an earlier request does not count.
    frame.singleSweepAveragePending =
        cycle.singleSweep && averaging &&
        !(triggerArmed && triggerDone && triggerGeneration == cycle.requestedTrigger);
    return frame;
}

bool rangeCoverageReached(const RangeCoverageGate &gate)
{
    const double width = gate.stop - gate.start;
    // For 0 to 1000 with 101 points, 1 % is 10 and two spacings are 20, so positions down to 20
    // and up to 980 are enough. With a single point the tolerance is the whole width, as there is
    // no spacing to use.
    const double tolerance =
        std::max(0.01 * width, gate.points > 1 ? 2.0 * width / double(gate.points - 1) : width);
    return gate.positionSeen && gate.minPosition <= gate.start + tolerance &&
           gate.maxPosition >= gate.stop - tolerance;
}

// Range coverage after a change of the grid: partial sweeps wait until the new range is covered.
void VnaAsyncConfigurator::gateRangeCoverage(CycleRun &run, const StreamingFrame &frame)
{
    if (!rangeCoverage.armed)
        return;
    CycleContext &cycle = run.cycle;
    const DeviceState &state = run.state;
    RangeCoverageGate &gate = rangeCoverage;
    // While the gate is armed, traces of another revision are dropped and leave the positions seen
    // so far unchanged.
    if (cycle.profileRevision != gate.revision) {
        cycle.dropTraces();
        return;
    }
    if (cycle.traces.isEmpty())
        return;
    // An average level between 1 and the target shows that at least one sweep has gone into the
    // average.
    const bool averagedComplete = state.clientAveraging && state.averageTarget != 0 &&
                                  state.averageLevel != 0 && state.averageLevel <= state.averageTarget;
    // Complete traces open the gate without any look at the positions, provided a frame, the end
    // of the sweep or the average confirms that they are a whole sweep.
    if (cycle.tracesComplete && (cycle.fromTraceFrame || frame.sweepFinished || averagedComplete)) {
        gate.armed = false;
        gate.positionSeen = false;
        return;
    }
    // The negated test also drops traces whose position is NaN, the value a cycle starts with.
    if (!(std::isfinite(cycle.position) && cycle.position >= gate.start && cycle.position <= gate.stop)) {
        cycle.dropTraces();
        return;
    }
    if (!gate.positionSeen) {
        // The first position sets both ends; later ones only widen them. The coverage therefore
        // adds up over several cycles and does not need one fetch that holds it all.
        gate.minPosition = gate.maxPosition = cycle.position;
        gate.positionSeen = true;
    } else {
        gate.minPosition = std::min(gate.minPosition, cycle.position);
        gate.maxPosition = std::max(gate.maxPosition, cycle.position);
    }
    if (rangeCoverageReached(gate)) {
        // Where partial sweeps are not allowed, reaching both ends is not enough: the gate stays
        // armed until complete traces come in.
        if (gate.allowPartial) {
            gate.armed = false;
            gate.positionSeen = false;
        } else {
            cycle.dropTraces();
        }
    } else if (!(gate.allowPartial && cycle.progressive)) {
        // A progressive sweep may be drawn before the range is covered, but the gate stays armed
        // and goes on collecting positions.
        cycle.dropTraces();
    }
}
