// The body of the inspection thread: save the instrument's state, walk the stage plan with the
// operator, judge each stage, keep a checkpoint after it, restore the state and write the report.
#include "rq14/rq14inspectioncaptures.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14inspectionreportwriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <chrono>
#include <exception>
#include <thread>

using Rq14Inspection::InspectionStageId;
using Cfg = VnaAsyncConfigurator;

namespace {

// The helper classes here are not QObjects and have no tr() of their own. Using the controller's
// context lets their texts share its translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14InspectionController", text);
}

// Keeps the order of first appearance and drops repeats, since several captures can report the
// same warning.
void mergeWarnings(QStringList &into, const QStringList &from)
{
    for (const QString &warning : from)
        if (!into.contains(warning))
            into.append(warning);
}

// What the run must put back at the end. captured becomes true only when the worker's snapshot
// succeeded, and restoreState() writes nothing to the instrument without it.
struct SavedState
{
    Cfg::AppliedConfig requested;
    bool pollingEnabled = false;
    int pollingIntervalMs = 250;
    Cfg::CalibrationState calibration;
    Cfg::CalibrationReconnectState reconnect;
    Capture capture;
    bool captured = false;
};

// The capture means something only while present is true. Assigning a default Reference clears
// both together.
struct Reference
{
    InspectionCapture capture;
    bool present = false;
};

// The connection the operator makes for a stage.
QString stageInstructions(const InspectionStagePlanEntry &entry)
{
    // The stages listed here have fixed wording that also says what to remove; the others get one
    // sentence per port, built from the plan's fixtures.
    switch (entry.stageId) {
    case InspectionStageId::SingleThrough:
    case InspectionStageId::DualThrough:
        return tr("Remove both standards, connect the same phase-stable cable or Through path used "
                  "by FactoryCal, tighten the connections, and confirm.");
    case InspectionStageId::DualLoad:
        return tr("Connect a Load to Port 1 and Port 2, tighten both connections, and confirm.");
    case InspectionStageId::DualShort:
        return tr(
            "Remove the Load, connect a Short to Port 1 and Port 2, tighten both connections, and confirm.");
    case InspectionStageId::DualOpen:
        return tr(
            "Remove the Short, connect an Open to Port 1 and Port 2, tighten both connections, and confirm.");
    default:
        return composeConnectionInstructions(portConnectionInstruction(1, entry.port1Fixture),
                                             portConnectionInstruction(2, entry.port2Fixture));
    }
}

// Returns a text only when no verdict could be reached. Pass and Fail both give an empty string,
// since exceeding a limit is a question for the operator and not a calculation failure. An Error
// without a text of its own yields the fallback.
QString calculationFailed(const InspectionStageResult &judged, const QString &fallback)
{
    return judged.outcome == TestOutcome::Error || judged.outcome == TestOutcome::NotRun
               ? (judged.error.isEmpty() ? fallback : judged.error)
               : QString();
}

// The stage in hand: its plan entry and what the operator is shown.
struct StageStep
{
    // A copy, so the stage keeps its plan entry while the run state is replaced during capture and
    // judgement.
    InspectionStagePlanEntry entry;
    int index = 0;
    int step = 0;
    int total = 0;
    QString title;
    InspectionConnectionKind kind{};
    QString instructions;
};

// What the steps of one run share. Stage steps return false where the stage walk ends.
class InspectionRun
{
public:
    InspectionRun(Rq14InspectionController &controller, InspectionMode mode, FactoryCalSourceMarker marker,
                  quint64 generation);

    void saveState();
    void holdAndDisableDeEmbedding();
    void walkStages();
    void fail(const QString &text) { setRunError(text); }
    void settleOutcome();
    void restoreState();
    void releaseAcquisition();
    void closeAndReport();
    bool restored() const { return restoreErrors.isEmpty(); }

private:
    bool cancelled() const { return c.isCancelRequested(); }
    void setRunError(const QString &text)
    {
        // The first error is kept, because later ones are often consequences of it. A non-empty
        // runError also ends the stage walk.
        if (runError.isEmpty())
            runError = text;
    }
    // A capture that failed: the run ends cancelled when the operator cancelled it, else with the error.
    void captureFailed(const QString &error)
    {
        if (cancelled())
            state = cancelRun(state);
        else
            setRunError(error);
    }

    bool runStage();
    StageStep stageOf(const InspectionStagePlanEntry &entry) const;
    bool askConnection(const StageStep &s);
    bool enterStage(const StageStep &s);
    void captureSweeps(const StageStep &s);
    bool judgeDynamicRangeStage(const StageStep &s);
    bool judgeDualLoadStage(const StageStep &s);
    bool measureDynamicRange(const StageStep &s, InspectionStageResult &range, InspectionCapture &lastSweep,
                             bool &ignored);
    bool judgeSegmentedStage(const StageStep &s);
    bool pairedCapture(const StageStep &s, const InspectionCapture **pair);
    StageLimitDecision limitHandshake(const InspectionStagePlanEntry &entry,
                                      const InspectionStageResult &judged, const QString &title, int attempt,
                                      int step);
    void completeWith(const InspectionStagePlanEntry &entry, const QVector<InspectionMetricResult> &metrics);

    void restoreSweep();
    void awaitSweepReadback();
    void restoreSingleRun();
    void checkFactoryCal();

    Rq14InspectionController &c;
    Cfg *cfg;
    // Copied at construction, so setTimings() during a run has no effect on it.
    const Rq14InspectionController::Timings timings;
    const InspectionMode mode;
    const FactoryCalSourceMarker marker;
    const quint64 generation;
    // The thread's own record of the run. Other threads see its changes only after setResult() has
    // published a copy.
    InspectionResult working;
    const QVector<InspectionStagePlanEntry> &plan;
    InspectionRunState state;
    QString runError;
    // Collects one line for each failed restore step, unlike runError, which keeps the first.
    // Empty means the instrument is back as it was found.
    QString restoreErrors;
    SavedState saved;
    // Set once acquisition is on hold; both restoring and releasing depend on it.
    bool held = false;
    InspectionCaptureContext context;

    // One attempt number per plan index, starting at 1. It is passed on with each capture, and
    // pairedCapture() compares the numbers of an Open and a Short.
    QVector<int> attempts;
    // The capture being judged. completeWith() stores whatever it holds at that time, so a stage
    // that measures twice leaves its last capture here.
    InspectionCapture stageCapture;
    // The last connection measured, against which the next stage's sweeps are compared.
    Reference previous;
    Reference p1Open;
    Reference p2Open;
    Reference dualShort;
};

// Takes its working record from the controller's published result, so start() has to publish
// before the thread runs. Members are initialised in declaration order, which is why plan must be
// declared before attempts, whose size it sets.
InspectionRun::InspectionRun(Rq14InspectionController &controller, InspectionMode runMode,
                             FactoryCalSourceMarker runMarker, quint64 runGeneration)
    : c(controller), cfg(controller.configurator()), timings(controller.timings()), mode(runMode),
      marker(std::move(runMarker)), generation(runGeneration), working(controller.result()),
      plan(inspectionStagePlan(runMode)), state(startRunState(runMode)), attempts(plan.size(), 1)
{
    context.configurator = cfg;
    context.generation = generation;
    context.cancel = c.cancelFlag();
    // Points at this object's own marker, so the run has to stay where it is while the context is
    // in use.
    context.marker = &marker;
    context.runId = working.runId;
    context.pollMs = timings.pollMs;
    context.settingsTimeoutMs = timings.settingsTimeoutMs;
    context.frameTimeoutMs = timings.frameTimeoutMs;
    Rq14InspectionController *owner = &c;
    context.progress = [owner](int percent, const QString &message) {
        owner->reportProgress(percent, message);
    };
}

// Reads the configurator's cached settings first and then has the worker take the device snapshot.
// On failure runError is set and captured stays false, so no device change follows and nothing is
// written back later.
void InspectionRun::saveState()
{
    if (!context.isBound()) {
        setRunError(tr("The VNA connection changed"));
        return;
    }
    saved.requested = cfg->requestedConfig();
    const std::pair<bool, int> polling = cfg->pollingState();
    saved.pollingEnabled = polling.first;
    saved.pollingIntervalMs = polling.second;
    saved.calibration = cfg->calibrationState();
    saved.reconnect = cfg->calibrationReconnectState();
    bool rejected = false;
    const Capture capture = captureInspectionDeviceState(context, &rejected);
    if (rejected)
        setRunError(tr("VNA worker queue rejected the state snapshot"));
    else if (!capture.ok)
        setRunError(capture.error);
    else {
        saved.capture = capture;
        saved.captured = true;
    }
}

void InspectionRun::holdAndDisableDeEmbedding()
{
    if (!runError.isEmpty())
        return;
    cfg->holdAcquisition();
    // Set before the de-embedding job, which may fail: the hold is already in force then and must
    // still be undone at the end.
    held = true;
    bool rejected = false;
    const std::pair<bool, QString> disabled = disableInspectionDeEmbedding(context, &rejected);
    if (rejected)
        setRunError(tr("VNA worker queue rejected the de-embedding disable operation"));
    else if (!disabled.first)
        setRunError(disabled.second);
}

// Handles one stage per pass. After a retest the step returns true with the state set back, so the
// next pass picks up the stage that is due; an error, a cancel or a finished phase ends the loop.
void InspectionRun::walkStages()
{
    while (runError.isEmpty() && state.phase != InspectionRunPhase::Finished &&
           state.phase != InspectionRunPhase::Closed) {
        if (!runStage())
            break;
    }
}

bool InspectionRun::runStage()
{
    if (cancelled()) {
        state = cancelRun(state);
        return false;
    }
    const InspectionStagePlanEntry *current = currentPlanEntry(state);
    if (!current || state.stageIndex >= plan.size()) {
        setRunError(tr("Inspection stage plan is invalid"));
        return false;
    }
    const StageStep s = stageOf(*current);
    // Entering an Open stage discards the Open kept from an earlier pass, so the following Short
    // cannot be paired with an outdated one.
    if (s.entry.stageId == InspectionStageId::SingleSourceMatchP1Open)
        p1Open = Reference();
    if (s.entry.stageId == InspectionStageId::SingleSourceMatchP2Open)
        p2Open = Reference();
    if (!enterStage(s))
        return false;
    // The averaged stage collects its own sweeps when it is judged. The Load stage needs both
    // kinds: the segmented sweeps taken here and an average taken later.
    if (s.entry.acquisition != InspectionAcquisition::DynamicRangeAverage)
        captureSweeps(s);
    // captureSweeps() returns nothing, so its failure or cancel is read from runError and the
    // phase.
    if (!runError.isEmpty() || state.phase == InspectionRunPhase::Finished)
        return false;
    if (s.entry.stageId == InspectionStageId::SingleDynamicRangeAndDirectivityP1)
        return judgeDynamicRangeStage(s);
    if (s.entry.stageId == InspectionStageId::DualLoad)
        return judgeDualLoadStage(s);
    return judgeSegmentedStage(s);
}

StageStep InspectionRun::stageOf(const InspectionStagePlanEntry &entry) const
{
    StageStep s;
    s.entry = entry;
    s.index = state.stageIndex;
    s.step = s.index + 1;
    s.total = plan.size();
    s.title = inspectionStageDisplayName(entry.stageId);
    s.kind = connectionKindOf(entry);
    s.instructions = stageInstructions(entry);
    return s;
}

// False can only mean that the run was cancelled, as the wait has no time limit.
bool InspectionRun::askConnection(const StageStep &s)
{
    c.armConnectionStep();
    c.requestConnectionStep(s.step, s.total, s.entry.stageId, s.title, s.instructions, mode, s.kind);
    return c.waitForConnectionStep();
}

bool InspectionRun::enterStage(const StageStep &s)
{
    // A state already in RunningStage goes on without asking again; a phase other than these two
    // is treated as an error.
    if (state.phase == InspectionRunPhase::AwaitingStage) {
        if (!askConnection(s)) {
            state = cancelRun(state);
            return false;
        }
        state = beginStage(state);
    }
    if (state.phase != InspectionRunPhase::RunningStage) {
        setRunError(tr("Inspection stage state is invalid"));
        return false;
    }
    return true;
}

// Three segmented sweeps; when they look like the previous connection's, the operator confirms once more.
void InspectionRun::captureSweeps(const StageStep &s)
{
    // Allows one extra confirmation per stage entry. If S11 looks unchanged, the operator is asked
    // once and the sweeps are repeated; the second set is accepted even if it still looks the
    // same, because two fixtures can really measure alike.
    bool reconfirmed = false;
    while (runError.isEmpty()) {
        // Stages share the range from 5 to just below 89, leaving the end for restoring, which
        // reports 92. Stage index 2 of 4 gives 5 + 168 / 4 = 47.
        c.reportProgress(5 + (s.index * 84) / s.total, tr("Collecting three sweeps for %1").arg(s.title));
        QString error;
        if (!captureSegmentedSweeps(context, s.entry, s.index, s.total, attempts[s.index], &stageCapture,
                                    nullptr, &error)) {
            captureFailed(error);
            return;
        }
        // The first stage has no previous connection, so it is accepted without a comparison.
        const QStringList suspects = previous.present && !reconfirmed
                                         ? connectionChangeSuspects(s.entry, previous.capture, stageCapture)
                                         : QStringList();
        if (suspects.isEmpty())
            return;
        const QString message = tr("%1 data for the previous and current connection states is nearly "
                                   "identical; check the standards and confirm again.")
                                    .arg(s.title);
        if (!working.warnings.contains(message))
            working.warnings.append(message);
        c.setResult(working);
        c.armConnectionStep();
        c.requestConnectionStep(s.step, s.total, s.entry.stageId, s.title, s.instructions, mode, s.kind);
        emit c.connectionChangeWarning(message);
        if (!c.waitForConnectionStep()) {
            state = cancelRun(state);
            return;
        }
        reconfirmed = true;
    }
}

bool InspectionRun::judgeDynamicRangeStage(const StageStep &s)
{
    if (s.entry.acquisition != InspectionAcquisition::DynamicRangeAverage) {
        setRunError(tr("Single-kit stage 1 acquisition plan is invalid"));
        return false;
    }
    // This stage takes no segmented sweeps, so what an earlier stage left in the member is cleared
    // before the average is collected.
    stageCapture = InspectionCapture();
    InspectionCapture lastSweep;
    QVector<AveragedPowerTrace> traces;
    QString error;
    if (!collectDynamicRangeAverage(context, s.entry, s.index, s.total, attempts[s.index], &stageCapture,
                                    &lastSweep, &traces, &error)) {
        captureFailed(error);
        return false;
    }
    const QStringList ids = inputCaptureIds(stageCapture);
    // inputCaptureIds() returns no ids when one is empty or repeated, so a single bad id among the
    // five gives a size of 0 and ends the run.
    if (ids.size() != 5) {
        setRunError(
            QStringLiteral("Single-kit stage 1 five-average input capture traceability is incomplete"));
        return false;
    }
    InspectionStageResult stageResult = calculateStageMetrics(s.entry, stageCapture, nullptr);
    // Only the isolation metric is tied to the five averaged captures; the other metrics keep the
    // ids that the calculation gave them.
    for (InspectionMetricResult &metric : stageResult.metrics)
        if (metric.metric == InspectionMetric::EffectiveIsolation)
            metric.inputCaptureIds = ids;
    const QString failure = calculationFailed(stageResult, tr("Single-kit stage 1 data calculation failed"));
    if (!failure.isEmpty()) {
        setRunError(failure);
        return false;
    }
    if (stageResult.outcome == TestOutcome::Fail) {
        const StageLimitDecision decision =
            limitHandshake(s.entry, stageResult, s.title, attempts[s.index], s.step);
        if (decision == StageLimitDecision::None)
            return false;
        // Returning true with the state set back makes walkStages() run the stage again, under the
        // next attempt number. Nothing from the failed attempt is added to the curves or captures.
        if (decision == StageLimitDecision::Retest) {
            state = retestStageGroup(state);
            ++attempts[s.index];
            return true;
        }
        state = acceptStageLimitFailure(state);
    } else {
        state = completeStage(state, TestOutcome::Pass);
    }
    completeWith(s.entry, stageResult.metrics);
    return true;
}

// Directivity from the segmented sweeps, then the averaged dynamic range; each judged on its own.
bool InspectionRun::judgeDualLoadStage(const StageStep &s)
{
    if (s.entry.acquisition != InspectionAcquisition::SegmentedThenDynamicRange) {
        setRunError(tr("Dual-port Load stage acquisition plan is invalid"));
        return false;
    }
    // Two copies of the entry split the stage: this one limits the calculation to directivity, and
    // measureDynamicRange() uses another for the range. Directivity has to be calculated first,
    // because the averaging replaces stageCapture.
    InspectionStagePlanEntry directivityEntry = s.entry;
    directivityEntry.actions = {InspectionCalculationAction::DirectivityS11,
                                InspectionCalculationAction::DirectivityS22};
    const InspectionStageResult directivity = calculateStageMetrics(directivityEntry, stageCapture, nullptr);
    const QString failure =
        calculationFailed(directivity, tr("Effective directivity data calculation failed"));
    if (!failure.isEmpty()) {
        setRunError(failure);
        return false;
    }
    bool ignored = false;
    if (directivity.outcome == TestOutcome::Fail) {
        const StageLimitDecision decision = limitHandshake(
            s.entry, directivity, inspectionMetricDisplayName(InspectionMetric::EffectiveDirectivity),
            attempts[s.index], s.step);
        if (decision == StageLimitDecision::None)
            return false;
        // A directivity retest repeats the whole stage. A dynamic-range retest repeats only the
        // averaging and keeps the directivity already judged.
        if (decision == StageLimitDecision::Retest) {
            state = retestStageGroup(state);
            ++attempts[s.index];
            return true;
        }
        // The stage is not complete yet, so the state goes back to running instead of accepting
        // the failure as final. The flag carries the ignored limit to the verdict below.
        state = continueStageAfterLimit(state);
        ignored = true;
    }
    InspectionStageResult range;
    InspectionCapture lastSweep;
    const bool rangeDone = measureDynamicRange(s, range, lastSweep, ignored);
    if (!rangeDone || !runError.isEmpty() || state.phase == InspectionRunPhase::Finished)
        return false;
    QVector<InspectionMetricResult> metrics = directivity.metrics;
    metrics += range.metrics;
    // One ignored limit is enough for Fail: if directivity passes and the range limit is ignored,
    // measureDynamicRange() has set the flag and the stage is recorded as failed.
    state = completeStage(state, ignored ? TestOutcome::Fail : TestOutcome::Pass);
    // Completes with the averaged capture and also makes it the previous one. The assignment of
    // the last sweep must therefore come after this call, or it would be overwritten.
    completeWith(s.entry, metrics);
    // The last averaged sweep is what the next stage's connection is compared with.
    previous.capture = lastSweep;
    previous.present = true;
    return true;
}

// Returns whether the dynamic range was judged (passed or its limit ignored).
bool InspectionRun::measureDynamicRange(const StageStep &s, InspectionStageResult &range,
                                        InspectionCapture &lastSweep, bool &ignored)
{
    // Counts the averaging attempts separately from the stage's own number: in a stage on its
    // second attempt, the first average is still attempt 1.
    int rangeAttempt = 1;
    while (runError.isEmpty() && state.phase != InspectionRunPhase::Finished) {
        QVector<AveragedPowerTrace> traces;
        QString error;
        if (!collectDynamicRangeAverage(context, s.entry, s.index, s.total, rangeAttempt, &stageCapture,
                                        &lastSweep, &traces, &error)) {
            captureFailed(error);
            return false;
        }
        const QStringList ids = inputCaptureIds(stageCapture);
        if (ids.size() != 5) {
            setRunError(
                QStringLiteral("Dynamic-range five-average input capture traceability is incomplete"));
            return false;
        }
        InspectionStagePlanEntry rangeEntry = s.entry;
        rangeEntry.actions = {InspectionCalculationAction::DynamicRange};
        // Replaced on each pass, so after a retest only the metrics of the last average reach the
        // result.
        range = calculateStageMetrics(rangeEntry, stageCapture, nullptr);
        for (InspectionMetricResult &metric : range.metrics)
            metric.inputCaptureIds = ids;
        const QString rangeFailure = calculationFailed(range, tr("Dynamic-range data calculation failed"));
        if (!rangeFailure.isEmpty()) {
            setRunError(rangeFailure);
            return false;
        }
        if (range.outcome == TestOutcome::Pass)
            return true;
        const StageLimitDecision decision =
            limitHandshake(s.entry, range, inspectionMetricDisplayName(InspectionMetric::EffectiveIsolation),
                           rangeAttempt, s.step);
        if (decision == StageLimitDecision::None)
            return false;
        if (decision == StageLimitDecision::Retest) {
            state = retestStageGroup(state);
            ++rangeAttempt;
            continue;
        }
        state = continueStageAfterLimit(state);
        ignored = true;
        return true;
    }
    // Reached when the loop condition ends the measurement through an error or a finished phase,
    // so no verdict exists.
    return false;
}

bool InspectionRun::judgeSegmentedStage(const StageStep &s)
{
    const InspectionStagePlanEntry &entry = s.entry;
    if (entry.acquisition != InspectionAcquisition::Segmented) {
        setRunError(tr("Acquisition type %1 is not connected").arg(s.title));
        return false;
    }
    // An Open has no limits to judge. It is kept for the Short that follows and completed as Pass
    // without metrics; the source match is calculated when that Short arrives.
    if (entry.stageId == InspectionStageId::SingleSourceMatchP1Open ||
        entry.stageId == InspectionStageId::SingleSourceMatchP2Open) {
        Reference &open = entry.stageId == InspectionStageId::SingleSourceMatchP1Open ? p1Open : p2Open;
        open.capture = stageCapture;
        open.present = true;
        state = completeStage(state, TestOutcome::Pass);
        completeWith(entry, {});
        return true;
    }
    const InspectionCapture *pair = nullptr;
    if (!pairedCapture(s, &pair))
        return false;
    const InspectionStageResult stageResult = calculateStageMetrics(entry, stageCapture, pair);
    const QString failure = calculationFailed(stageResult, tr("%1 data calculation failed").arg(s.title));
    if (!failure.isEmpty()) {
        setRunError(failure);
        return false;
    }
    if (stageResult.outcome == TestOutcome::Fail) {
        const StageLimitDecision decision =
            limitHandshake(entry, stageResult, s.title, attempts[s.index], s.step);
        if (decision == StageLimitDecision::None)
            return false;
        if (decision == StageLimitDecision::Retest) {
            const int r = entry.retestFrom;
            // A retest that goes back to an earlier stage gives both stages the same new number,
            // so the repeated Open and Short match again in pairedCapture(). With retestFrom 2,
            // index 3 and attempts 2 and 1, both become 3.
            if (r >= 0 && r < s.index) {
                const int next = std::max(attempts[r], attempts[s.index]) + 1;
                attempts[r] = next;
                attempts[s.index] = next;
                // The operator now has to go back to the earlier fixture, so its new sweeps are
                // compared with the connection just measured. A retest in place leaves previous
                // alone, since the same fixture stays connected.
                previous.capture = stageCapture;
                previous.present = true;
            } else {
                // Taken when retestFrom is negative or not before this stage: only this stage is
                // repeated.
                ++attempts[s.index];
            }
            state = retestStageGroup(state);
            return true;
        }
        state = acceptStageLimitFailure(state);
    } else {
        state = completeStage(state, TestOutcome::Pass);
    }
    completeWith(entry, stageResult.metrics);
    return true;
}

// The capture a stage is judged against: the Dual Short for the Dual Open, the Open of the same retry group
// for a source-match Short; none for the others.
bool InspectionRun::pairedCapture(const StageStep &s, const InspectionCapture **pair)
{
    const InspectionStageId id = s.entry.stageId;
    if (id == InspectionStageId::DualOpen) {
        // The Short is kept when its own stage completes, so it is absent only if that stage did
        // not complete earlier in this run.
        if (!dualShort.present) {
            setRunError(tr("Dual-port Open stage is missing its paired Short snapshot"));
            return false;
        }
        *pair = &dualShort.capture;
    } else if (id == InspectionStageId::SingleSourceMatchP1Short ||
               id == InspectionStageId::SingleSourceMatchP2Short) {
        const bool p1 = id == InspectionStageId::SingleSourceMatchP1Short;
        const Reference &open = p1 ? p1Open : p2Open;
        // Both halves must come from the same retry group. An Open of attempt 1 is refused for a
        // Short of attempt 2, because the operator has reconnected the standards in between.
        if (!open.present || open.capture.attempt != stageCapture.attempt) {
            setRunError(p1 ? QStringLiteral("P1 source-match Short stage is missing the Open snapshot from "
                                            "the current retry group")
                           : QStringLiteral("P2 source-match Short stage is missing the Open snapshot from "
                                            "the current retry group"));
            return false;
        }
        *pair = &open.capture;
    }
    return true;
}

// The limit hand-shake; returns the decision (None when the run is cancelled).
StageLimitDecision InspectionRun::limitHandshake(const InspectionStagePlanEntry &entry,
                                                 const InspectionStageResult &judged, const QString &title,
                                                 int attempt, int step)
{
    const QString message = stageLimitMessage(entry.stageId, judged.metrics);
    // The attempt number makes each entry distinct, so repeated failures of one stage all stay in
    // the record.
    working.warnings.append(tr("%1 (attempt %2)").arg(message).arg(attempt));
    c.setResult(working);
    // The state is marked before the question goes out, so the caller's retest, accept or continue
    // step starts from the limit-exceeded state.
    state = markStageLimitExceeded(state);
    // Arming comes before the signal; an answer given while nothing is pending would be dropped.
    c.armStageLimitDecision();
    emit c.stageLimitExceeded(step, plan.size(), title, message);
    const StageLimitDecision decision = c.waitForStageLimitDecision();
    // A cancel can arrive just after an answer, so it is tested again and takes precedence.
    if (cancelled() || decision == StageLimitDecision::None) {
        state = cancelRun(state);
        return StageLimitDecision::None;
    }
    return decision;
}

// Completion after completeStage or acceptStageLimitFailure.
void InspectionRun::completeWith(const InspectionStagePlanEntry &entry,
                                 const QVector<InspectionMetricResult> &metrics)
{
    // Call this only after the state has moved on, because the outcome copied below is that of the
    // new state. Metrics and capture are added here alone, so attempts that were retested leave
    // only their warnings.
    working.curves += metrics;
    working.captures.append(stageCapture);
    mergeWarnings(working.warnings, stageCapture.warnings);
    // The dual-port Short is kept for the Open stage that is judged with it. The single-port Opens
    // are dropped once their Short has completed, as they have no further use.
    if (entry.stageId == InspectionStageId::DualShort) {
        dualShort.capture = stageCapture;
        dualShort.present = true;
    } else if (entry.stageId == InspectionStageId::SingleSourceMatchP1Short) {
        p1Open = Reference();
    } else if (entry.stageId == InspectionStageId::SingleSourceMatchP2Short) {
        p2Open = Reference();
    }
    previous.capture = stageCapture;
    previous.present = true;
    working.outcome = state.outcome;
    addCompletedStage(working, plan, entry.stageId);
    // Writing comes before publishing, so a failed checkpoint already shows in the published
    // result. It also sets runError, which ends the walk even though the stage step returns true.
    c.writeCheckpoint(working, runError);
    c.setResult(working);
    qInfo().noquote() << "[RQ14] stage completed" << inspectionStageName(entry.stageId);
}

// An error outranks a cancel, and a cancel that arrives after the last stage has finished no
// longer changes the verdict.
void InspectionRun::settleOutcome()
{
    if (runError.isEmpty()) {
        if (cancelled() && state.phase != InspectionRunPhase::Finished)
            state = cancelRun(state);
    } else {
        state = failRun(state, runError);
    }
}

void InspectionRun::restoreState()
{
    c.reportProgress(92, tr("Restoring device state from before the inspection"));
    // Without a snapshot there is nothing to write back, and without the hold the run has not
    // changed the instrument.
    if (!saved.captured || !held)
        return;
    if (!context.isBound()) {
        appendMessageLine(
            restoreErrors,
            tr("The VNA connection changed; the old state was not written to the new connection"));
        return;
    }
    // Each step adds its own error and the next one still runs, so one failure does not prevent
    // the rest of the restore. An exception ends the remaining steps but is recorded, and the hold
    // is still released afterwards.
    try {
        cfg->stopAcquisition();
        restoreSweep();
        bool rejected = false;
        const QString deembedding = restoreInspectionDeEmbedding(context, saved.capture, &rejected);
        appendMessageLine(restoreErrors,
                          rejected ? tr("VNA worker queue rejected state restoration") : deembedding);
        awaitSweepReadback();
        restoreSingleRun();
        checkFactoryCal();
    } catch (...) {
        appendMessageLine(restoreErrors, tr("An exception occurred while restoring device state"));
    }
}

void InspectionRun::restoreSweep()
{
    // The stored profile is checked against the mode before it is read, since reading a variant of
    // another type would silently yield a default profile and write that to the instrument.
    if (saved.requested.mode == Cfg::Mode::FreqSweep &&
        saved.requested.profile.canConvert<Cfg::FreqSweepProfile>()) {
        const Cfg::FreqSweepProfile profile = saved.requested.profile.value<Cfg::FreqSweepProfile>();
        cfg->setFrequencySweep(profile, 3, Cfg::FrequencyEdit::Stop);
        QString error;
        // The true argument ignores the cancel flag: a cancelled run has to restore the sweep just
        // like a completed one.
        if (!waitForSweepSettings(context, profile, true, &error))
            appendMessageLine(restoreErrors, error);
    } else if (saved.requested.mode == Cfg::Mode::PowerSweep &&
               saved.requested.profile.canConvert<Cfg::PowerSweepProfile>()) {
        cfg->setPowerSweep(saved.requested.profile.value<Cfg::PowerSweepProfile>(), 3);
    } else {
        appendMessageLine(restoreErrors, tr("The pre-test sweep configuration is invalid"));
    }
}

// Covers both sweep kinds, including the power sweep, which restoreSweep() requests without
// waiting. With the default timings the loop sleeps about 300 times at most, 15000 ms in steps of
// 50 ms.
void InspectionRun::awaitSweepReadback()
{
    const auto readbackLimit = std::chrono::milliseconds(timings.readbackTimeoutMs);
    const auto readbackStart = std::chrono::steady_clock::now();
    while (!sweepConfigurationsMatch(cfg->appliedConfig(), saved.requested) && context.isBound() &&
           std::chrono::steady_clock::now() - readbackStart < readbackLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.pollMs));
    // Compared once more, because the loop also ends on a timeout or a lost connection.
    if (!sweepConfigurationsMatch(cfg->appliedConfig(), saved.requested))
        appendMessageLine(restoreErrors, tr("Original sweep configuration restore/readback mismatch"));
}

void InspectionRun::restoreSingleRun()
{
    // Acceptance only means that the request was taken; the loop below polls until the instrument
    // itself shows the saved Single/Run state or the limit passes.
    if (!cfg->setExclusiveSweepControl(saved.capture.single, saved.capture.running, generation)) {
        appendMessageLine(restoreErrors, tr("Original Single/Run state restore request was rejected"));
        return;
    }
    const auto readbackLimit = std::chrono::milliseconds(timings.readbackTimeoutMs);
    bool restored = false;
    const auto runStart = std::chrono::steady_clock::now();
    while (context.isBound() && std::chrono::steady_clock::now() - runStart < readbackLimit) {
        if (verifyInspectionRunStateRestored(context, saved.capture)) {
            restored = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.pollMs));
    }
    if (!restored)
        appendMessageLine(restoreErrors, tr("Original Single/Run state restore/readback mismatch"));
}

void InspectionRun::checkFactoryCal()
{
    const Cfg::CalibrationState calibration = cfg->calibrationState();
    const Cfg::CalibrationReconnectState reconnect = cfg->calibrationReconnectState();
    // Only compares and reports; nothing is written. The type must be set as well as equal, so two
    // states without a calibration do not count as unchanged, and the generation ties the
    // calibration to the run's own connection.
    const bool unchanged = calibration.connectionGeneration == generation &&
                           isCalibrationTypeSet(calibration.type) &&
                           calibration.type == saved.calibration.type && calibration.defaultCalibration &&
                           calibration.isolationSource == 1 && reconnect.enabled &&
                           reconnect.deviceSerial == saved.reconnect.deviceSerial &&
                           reconnect.calibrationFile == saved.reconnect.calibrationFile;
    if (!unchanged)
        appendMessageLine(restoreErrors, tr("FactoryCal state is inconsistent after inspection"));
}

void InspectionRun::releaseAcquisition()
{
    // The hold is released and polling restarted while the session is still owned; the session
    // ends last.
    if (held) {
        cfg->releaseAcquisition();
        // Bound to the run's connection: polling never starts on a connection it did not save.
        if (saved.pollingEnabled && context.isBound())
            cfg->startPolling(saved.pollingIntervalMs, generation);
    }
    // Called even when nothing was held, because start() opened the session. Its refusal is
    // recorded only if the restore looked complete until then, so an earlier and more specific
    // error is not followed by this general one.
    if (!cfg->endExclusiveSession(restoreErrors.isEmpty()) && held && restoreErrors.isEmpty())
        appendMessageLine(restoreErrors, tr("The VNA connection changed at restore completion"));
}

void InspectionRun::closeAndReport()
{
    state = closeRun(state, restoreErrors.isEmpty(), restoreErrors);
    // Set before saving, so that the report contains the end time.
    working.finishedAt = QDateTime::currentDateTimeUtc();
    // The verdict is stored twice. A failed save changes only outcome to Error, and
    // retryReportSave() later recovers the verdict from inspectionOutcome.
    working.inspectionOutcome = state.outcome;
    working.outcome = state.outcome;
    working.error = state.error;
    working.restoreError = state.restoreError;
    // A failed checkpoint may have left its text here; from now on the field describes the final
    // report alone.
    working.reportError.clear();
    QString reportError;
    if (!Rq14InspectionReportWriter::saveReport(&working, &reportError)) {
        working.outcome = TestOutcome::Error;
        working.reportError =
            reportError.isEmpty() ? tr("Unable to save the RQ14 Test report to USB storage") : reportError;
    }
    qInfo().noquote() << "[RQ14] inspection ended" << testOutcomeName(working.outcome) << working.error
                      << working.restoreError << working.reportError;
    c.setResult(working);
}

} // namespace

void Rq14InspectionController::runInspection(Rq14InspectionController *controller, InspectionMode mode,
                                             FactoryCalSourceMarker marker, quint64 generation)
{
    Rq14InspectionController &c = *controller;
    InspectionRun run(c, mode, std::move(marker), generation);

    emit c.progressChanged(1, tr("Saving device state before the inspection"));
    try {
        run.saveState();
        run.holdAndDisableDeEmbedding();
        run.walkStages();
    } catch (const std::exception &exception) {
        // The exception's text goes to the log, while the operator gets a general message.
        qWarning().noquote() << "[RQ14] inspection command failed:" << exception.what();
        run.fail(tr("Inspection command failed"));
    } catch (...) {
        run.fail(tr("Inspection command failed"));
    }

    // These steps run after a normal end, a cancel or an exception alike. The verdict is settled
    // before the restore, and the report comes last so that it can include restore errors.
    run.settleOutcome();
    run.restoreState();
    run.releaseAcquisition();
    run.closeAndReport();
    // Cleared after the final result is published and before the signals, so a slot that reacts to
    // them finds the controller idle and the result complete.
    c.running.store(false);
    emit c.runningChanged(false);
    emit c.progressChanged(100, tr("RQ-14 Inspection ended"));
    // Read at the very end, because releaseAcquisition() can still add a restore error.
    emit c.finished(run.restored());
}
