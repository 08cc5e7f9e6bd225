/*
 * Adds averaging over several sweeps to the traces of an acquisition cycle, with clientAverage
 * holding the average. averageCycleTraces first takes over a changed target or a reset request,
 * then decides whether the traces form a whole new sweep to count or are only to be previewed, and
 * writes the result into averagedPower. Continuous sweeps are told apart by complete trace frames
 * or by the position jumping back; a single sweep counts once per trigger. heldTraces,
 * lastSweepPosition and sweepOrdinal carry state from one cycle to the next, so the order of
 * cycles matters.
 */
#include "device/acquisition.h"
#include "device/vnaasyncconfigurator.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

namespace {

// Exact comparison, trace order included. averagedPower is left out, because averaging writes it
// and it would make a repeated fetch of the same sweep look new.
bool sameSweep(const QVector<VnaAsyncConfigurator::TraceData> &a,
               const QVector<VnaAsyncConfigurator::TraceData> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const auto &x = a.at(i);
        const auto &y = b.at(i);
        if (x.sparam != y.sparam || x.frequency != y.frequency || x.power != y.power || x.real != y.real ||
            x.imag != y.imag)
            return false;
    }
    return true;
}

} // namespace

QVector<AverageInput> toAverageInputs(bool frequencySweep,
                                      const QVector<VnaAsyncConfigurator::TraceData> &traces)
{
    QVector<AverageInput> inputs;
    inputs.reserve(traces.size());
    for (const VnaAsyncConfigurator::TraceData &trace : traces) {
        AverageInput input;
        input.sParam = trace.sparam;
        input.x = frequencySweep ? trace.frequency : trace.power;
        input.real = trace.real;
        input.imag = trace.imag;
        inputs.push_back(std::move(input));
    }
    return inputs;
}

bool applyClientAverageResult(QVector<VnaAsyncConfigurator::TraceData> &traces,
                              const ClientAverageResult &result)
{
    // Frames are matched to traces by index, so a differing count refuses the whole result: 2
    // frames for 3 traces write nothing.
    if (!result.hasData || result.frames.size() != traces.size())
        return false;
    for (int i = 0; i < traces.size(); ++i) {
        if (traces[i].averagedPower != result.frames.at(i).power)
            traces[i].averagedPower = result.frames.at(i).power;
    }
    return true;
}

void VnaAsyncConfigurator::averageCycleTraces(CycleContext &cycle)
{
    const quint32 target =
        std::max<quint32>(cycle.isFrequency() ? cycle.freq.average : cycle.power.average, 1);
    const bool targetChanged = target != clientAverage.target();
    // Any difference counts as one reset, so a request number that moved from 3 to 5 between
    // cycles resets the average once.
    const bool requestChanged = cycle.averageResetRequest != handledAverageResetRequest;
    if (targetChanged || requestChanged) {
        const quint32 level = clientAverage.level();
        if (level > 0 && targetChanged)
            qInfo().noquote() << QStringLiteral("[AverageTransition] currentLevel=%1 target=%2->%3")
                                     .arg(level)
                                     .arg(clientAverage.target())
                                     .arg(target);
        if (level > 0 && requestChanged)
            qWarning().noquote() << QStringLiteral(
                                        "[AverageReset] reason=user_or_control_reset previousCount=%1 "
                                        "resetRequest=%2->%3")
                                        .arg(level)
                                        .arg(handledAverageResetRequest)
                                        .arg(cycle.averageResetRequest);
        if (targetChanged)
            clientAverage.configure(target, averageIdentityKey); // keeps the sweeps when only the count moved
        if (requestChanged) {
            clientAverage.reset();
            sweepOrdinal = 0;
        }
        handledAverageResetRequest = cycle.averageResetRequest;
        // This sweep was held before the change; if kept, it would be counted after the change at
        // the next wrap.
        heldTraces.clear();
        heldRevision = cycle.profileRevision;
        heldPositionValid = false;
    }

    const bool active = target > 1 || clientAverage.level() > 1;
    if (!active || cycle.traces.isEmpty())
        return;

    if (cycle.fromTraceFrame && cycle.tracesComplete && cycle.skippedSweeps)
        qWarning().noquote() << QStringLiteral(
                                    "Client Average skipped coalesced VTF1 sweeps; continuing with complete "
                                    "received frames; sweep=%1 sequence=%2")
                                    .arg(cycle.physicalSweepId)
                                    .arg(cycle.sequence);

    // Taken before averagedPower is written: preview changes cycle.traces, while heldTraces must
    // receive the traces as they arrived.
    const QVector<TraceData> source = cycle.traces;
    if (heldRevision != cycle.profileRevision) {
        heldTraces.clear();
        heldPositionValid = false;
        heldRevision = cycle.profileRevision;
    }
    const bool frequency = cycle.isFrequency();
    auto preview = [&] {
        applyClientAverageResult(
            cycle.traces, clientAverage.accumulate(toAverageInputs(frequency, source), false, sweepOrdinal));
    };

    if (!cycle.singleSweep) {
        // A position below the last one means a new sweep: 80 followed by 5 wraps, 80 followed by
        // 80 does not. A position that is not finite is no evidence of a wrap.
        const bool wrapped =
            heldPositionValid && std::isfinite(cycle.position) && cycle.position < lastSweepPosition;
        if (cycle.fromTraceFrame && cycle.tracesComplete) {
            // The server names its sweeps: each complete frame counts once.
            ++sweepOrdinal;
            const ClientAverageResult result =
                clientAverage.accumulate(toAverageInputs(frequency, source), true, sweepOrdinal);
            if (!applyClientAverageResult(cycle.traces, result))
                qWarning().noquote() << "Client Average rejected Server sweep" << cycle.physicalSweepId;
            heldTraces.clear();
            heldPositionValid = false;
        } else {
            if (wrapped && !heldTraces.isEmpty()) {
                // The sweep started again, so the held one was the complete previous sweep.
                ++sweepOrdinal;
                const ClientAverageResult result =
                    clientAverage.accumulate(toAverageInputs(frequency, heldTraces), true, sweepOrdinal);
                if (!result.hasData)
                    qWarning().noquote()
                        << "Client Average rejected inferred Continuous sweep ordinal" << sweepOrdinal;
                heldTraces.clear();
            }
            preview();
            // A complete polled sweep waits here until the position wraps. Fetching it again
            // changes nothing, and a different one without a wrap replaces it.
            if (!cycle.fromTraceFrame && cycle.tracesComplete && !sameSweep(source, heldTraces))
                heldTraces = source;
        }
    } else {
        // Held through the whole branch, so that code taking stateMutex cannot change the trigger
        // between the ownership test and the setting of triggerDone.
        std::scoped_lock lock(stateMutex);
        const bool stable = controlRevision == cycle.startControlRevision &&
                            appliedControlRevision == cycle.startControlRevision &&
                            requestedProfileRevision == cycle.profileRevision;
        // Trace frames must also be newer than the baseline: with a baseline of 7, sweep 7 is
        // dropped and sweep 8 can pass.
        const bool ours = triggerArmed && triggerGeneration == cycle.requestedTrigger &&
                          triggerGeneration == cycle.startedTrigger && stable && cycle.runIntent &&
                          (!cycle.fromTraceFrame || cycle.physicalSweepId > triggerBaselineSweepId);
        if (!ours) {
            // Nothing rather than data of another trigger.
            cycle.dropTraces();
        } else if (triggerDone) {
            // The sweep of this trigger is already counted, so later cycles show the stored
            // average without adding to it.
            applyClientAverageResult(cycle.traces, clientAverage.snapshot());
        } else if (!cycle.tracesComplete ||
                   (!cycle.fromTraceFrame && !(!deviceRunning && cycle.finalFetch))) {
            // Polled traces count only once the device has stopped and this is the final fetch,
            // even if they are already complete; until then they are previewed.
            preview();
        } else {
            ++sweepOrdinal;
            const ClientAverageResult result =
                clientAverage.accumulate(toAverageInputs(frequency, source), true, sweepOrdinal);
            if (!result.accepted || !applyClientAverageResult(cycle.traces, result)) {
                qWarning().noquote() << "Client Average rejected Single sweep trigger"
                                     << cycle.requestedTrigger;
                // triggerDone stays false here, so a later cycle of the same trigger can still
                // deliver its sweep.
                cycle.dropTraces();
            } else {
                triggerDone = true;
            }
        }
    }

    if (!cycle.traces.isEmpty() && std::isfinite(cycle.position)) {
        lastSweepPosition = cycle.position;
        heldPositionValid = true;
    }
}
