/*
 * Defines the stages of an inspection run, moves the run through them and calculates each stage's
 * metrics. The plan tables fix order, fixtures, capture role and calculations per mode. Run-state
 * functions take a state and return a new one; a call that does not fit the current phase returns
 * the state unchanged, while a stage index outside the plan ends the run with an error.
 * Calculation is separate: calculateStageMetrics works through a plan entry's actions on a
 * capture, and its outcome is what a caller weighs when choosing the next transition.
 */
#include "rq14/inspectionplan.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

using Rq14Inspection::InspectionStageId;

namespace {

// Looks the text up on every call, so names and messages follow the translators installed at that
// moment. The context string is the one the other inspection sources use and has to stay the same
// for their translations to be found.
QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14Inspection", text);
}

QString planInvalidText()
{
    return tr("Inspection stage plan is invalid");
}

bool hasEntry(const InspectionRunState &state)
{
    return currentPlanEntry(state) != nullptr;
}

} // namespace

// The switch has no default, which lets a compiler with switch warnings point out a stage added
// without a name. A value outside the enumeration gives an empty string, as in the other
// display-name functions.
QString inspectionStageDisplayName(InspectionStageId stage)
{
    switch (stage) {
    case InspectionStageId::SingleDynamicRangeAndDirectivityP1:
        return tr("Dynamic Range and Directivity P1");
    case InspectionStageId::SingleDirectivityP2:
        return tr("Effective Directivity P2");
    case InspectionStageId::SingleReflectionTrackingP1:
        return tr("Reflection Tracking P1");
    case InspectionStageId::SingleReflectionTrackingP2:
        return tr("Reflection Tracking P2");
    case InspectionStageId::SingleSourceMatchP1Open:
        return tr("Effective Source Match P1A");
    case InspectionStageId::SingleSourceMatchP1Short:
        return tr("Effective Source Match P1B");
    case InspectionStageId::SingleSourceMatchP2Open:
        return tr("Effective Source Match P2A");
    case InspectionStageId::SingleSourceMatchP2Short:
        return tr("Effective Source Match P2B");
    case InspectionStageId::SingleThrough:
        return tr("Through Combined Test");
    case InspectionStageId::DualLoad:
        return tr("Dual-port Load");
    case InspectionStageId::DualShort:
        return tr("Dual-port Short");
    case InspectionStageId::DualOpen:
        return tr("Dual-port Open");
    case InspectionStageId::DualThrough:
        return tr("Phase-stable cable / Through");
    }
    return QString();
}

QString inspectionModeDisplayName(InspectionMode mode)
{
    switch (mode) {
    case InspectionMode::SingleMechanicalKit:
        return tr("Single Mechanical Kit");
    case InspectionMode::DualMechanicalKit:
        return tr("Dual Mechanical Kits");
    }
    return QString();
}

QString inspectionFixtureDisplayName(InspectionFixture fixture)
{
    switch (fixture) {
    case InspectionFixture::CalibrationLoad:
        return tr("Calibration Load");
    case InspectionFixture::OrdinaryLoad:
        return tr("Ordinary Load");
    case InspectionFixture::CalibrationShort:
        return tr("Short");
    case InspectionFixture::CalibrationOpen:
        return tr("Open");
    case InspectionFixture::Unterminated:
        return tr("Unterminated");
    case InspectionFixture::Through:
        return tr("Through");
    }
    return QString();
}

QString connectionKindDisplayName(InspectionConnectionKind kind)
{
    switch (kind) {
    case InspectionConnectionKind::ThroughCable:
        return tr("Phase-stable cable / Through");
    case InspectionConnectionKind::OpenPair:
        return tr("Dual-port Open");
    case InspectionConnectionKind::ShortPair:
        return tr("Dual-port Short");
    case InspectionConnectionKind::LoadPair:
        return tr("Dual-port Load");
    }
    return QString();
}

QString inspectionMetricDisplayName(InspectionMetric metric)
{
    switch (metric) {
    case InspectionMetric::EffectiveDirectivity:
        return tr("Effective Directivity");
    case InspectionMetric::EffectiveIsolation:
        return tr("Dynamic Range (Effective Isolation)");
    case InspectionMetric::ReflectionTracking:
        return tr("Reflection Tracking");
    case InspectionMetric::EffectiveSourceMatch:
        return tr("Effective Source Match");
    case InspectionMetric::EffectiveLoadMatch:
        return tr("Effective Load Match");
    case InspectionMetric::TransmissionTracking:
        return tr("Transmission Tracking");
    }
    return QString();
}

QString inspectionOutcomeDisplayName(TestOutcome outcome)
{
    switch (outcome) {
    case TestOutcome::NotRun:
        return tr("Not tested");
    case TestOutcome::Pass:
        return tr("PASS");
    case TestOutcome::Fail:
        return tr("FAIL");
    case TestOutcome::Error:
        return tr("Error");
    case TestOutcome::Cancelled:
        return tr("Cancelled");
    }
    return QString();
}

// Parameter names are fixed notation and stay untranslated. An unknown number gives an empty
// string, which would show up as empty brackets in a failure message.
QString sParameterName(int parameter)
{
    switch (parameter) {
    case SParamS11:
        return QStringLiteral("S11");
    case SParamS21:
        return QStringLiteral("S21");
    case SParamS12:
        return QStringLiteral("S12");
    case SParamS22:
        return QStringLiteral("S22");
    default:
        return QString();
    }
}

const QVector<InspectionMetric> &allInspectionMetrics()
{
    static const QVector<InspectionMetric> metrics{
        InspectionMetric::EffectiveDirectivity, InspectionMetric::EffectiveIsolation,
        InspectionMetric::ReflectionTracking,   InspectionMetric::EffectiveSourceMatch,
        InspectionMetric::EffectiveLoadMatch,   InspectionMetric::TransmissionTracking};
    return metrics;
}

// Isolation and transmission tracking are measured through the device and use the two transmission
// parameters. The other metrics are measured by reflection, one parameter per port.
std::array<int, 2> metricParameterPair(InspectionMetric metric)
{
    if (metric == InspectionMetric::EffectiveIsolation || metric == InspectionMetric::TransmissionTracking)
        return {SParamS21, SParamS12};
    return {SParamS11, SParamS22};
}

// Keeps the index within the four slots; anything outside 0 to 3 falls back to slot 0 instead of
// reading past the array.
int averagedPowerSlot(int parameter)
{
    return parameter >= 0 && parameter <= 3 ? parameter : 0;
}

// The order of the tests decides mixed pairs. Through wins over Open, Open over Short, and
// whatever is left counts as a load. A Short on one port with the other unterminated is therefore
// a ShortPair, and a calibration load with an ordinary load is a LoadPair.
InspectionConnectionKind connectionKindOf(InspectionFixture port1, InspectionFixture port2)
{
    auto either = [&](InspectionFixture fixture) { return port1 == fixture || port2 == fixture; };
    if (either(InspectionFixture::Through))
        return InspectionConnectionKind::ThroughCable;
    if (either(InspectionFixture::CalibrationOpen))
        return InspectionConnectionKind::OpenPair;
    if (either(InspectionFixture::CalibrationShort))
        return InspectionConnectionKind::ShortPair;
    return InspectionConnectionKind::LoadPair;
}

InspectionConnectionKind connectionKindOf(const InspectionStagePlanEntry &entry)
{
    return connectionKindOf(entry.port1Fixture, entry.port2Fixture);
}

// The last number of each entry is retestFrom, an index into the same table, so inserting or
// moving a stage means renumbering it. It must not exceed the entry's own position, or
// retestStageGroup fails the run. The tables are static, so references and entry pointers taken
// from them stay valid.
const QVector<InspectionStagePlanEntry> &inspectionStagePlan(InspectionMode mode)
{
    using A = InspectionCalculationAction;
    using F = InspectionFixture;
    using Q = InspectionAcquisition;
    using R = InspectionCaptureRole;
    // Source match needs two captures on one port. The Open stage only records and has no actions;
    // the Short stage after it calculates. Both carry the Open's index as retestFrom, 4 for port 1
    // and 6 for port 2, so a retest repeats the pair and does not mix an old Open with a new
    // Short.
    static const QVector<InspectionStagePlanEntry> single{
        {InspectionStageId::SingleDynamicRangeAndDirectivityP1,
         F::CalibrationLoad,
         F::OrdinaryLoad,
         3,
         Q::DynamicRangeAverage,
         R::Measurement,
         {A::DynamicRange, A::DirectivityS11},
         0},
        {InspectionStageId::SingleDirectivityP2,
         F::Unterminated,
         F::CalibrationLoad,
         3,
         Q::Segmented,
         R::Measurement,
         {A::DirectivityS22},
         1},
        {InspectionStageId::SingleReflectionTrackingP1,
         F::CalibrationShort,
         F::Unterminated,
         3,
         Q::Segmented,
         R::Measurement,
         {A::ReflectionTrackingS11},
         2},
        {InspectionStageId::SingleReflectionTrackingP2,
         F::Unterminated,
         F::CalibrationShort,
         3,
         Q::Segmented,
         R::Measurement,
         {A::ReflectionTrackingS22},
         3},
        {InspectionStageId::SingleSourceMatchP1Open,
         F::CalibrationOpen,
         F::Unterminated,
         3,
         Q::Segmented,
         R::SourceOpenP1,
         {},
         4},
        {InspectionStageId::SingleSourceMatchP1Short,
         F::CalibrationShort,
         F::Unterminated,
         1,
         Q::Segmented,
         R::SourceShortP1,
         {A::SourceMatchS11},
         4},
        {InspectionStageId::SingleSourceMatchP2Open,
         F::Unterminated,
         F::CalibrationOpen,
         3,
         Q::Segmented,
         R::SourceOpenP2,
         {},
         6},
        {InspectionStageId::SingleSourceMatchP2Short,
         F::Unterminated,
         F::CalibrationShort,
         2,
         Q::Segmented,
         R::SourceShortP2,
         {A::SourceMatchS22},
         6},
        {InspectionStageId::SingleThrough,
         F::Through,
         F::Through,
         3,
         Q::Segmented,
         R::Measurement,
         {A::LoadMatch, A::TransmissionTracking},
         8},
    };
    // Here both ports hold the same kind of fixture, so one stage serves S11 and S22. The Short
    // comes first and is judged for reflection tracking; the Open stage then calculates the source
    // match and needs the Short as its pair. Its retestFrom is its own index, so a retest repeats
    // only the Open.
    static const QVector<InspectionStagePlanEntry> dual{
        {InspectionStageId::DualLoad,
         F::CalibrationLoad,
         F::CalibrationLoad,
         3,
         Q::SegmentedThenDynamicRange,
         R::Measurement,
         {A::DirectivityS11, A::DirectivityS22, A::DynamicRange},
         0},
        {InspectionStageId::DualShort,
         F::CalibrationShort,
         F::CalibrationShort,
         3,
         Q::Segmented,
         R::Measurement,
         {A::ReflectionTrackingS11, A::ReflectionTrackingS22},
         1},
        {InspectionStageId::DualOpen,
         F::CalibrationOpen,
         F::CalibrationOpen,
         3,
         Q::Segmented,
         R::Measurement,
         {A::SourceMatchS11, A::SourceMatchS22},
         2},
        {InspectionStageId::DualThrough,
         F::Through,
         F::Through,
         3,
         Q::Segmented,
         R::Measurement,
         {A::LoadMatch, A::TransmissionTracking},
         3},
    };
    // An unknown mode gets an empty plan, which startRunState turns into a closed run with an
    // error.
    static const QVector<InspectionStagePlanEntry> none;
    switch (mode) {
    case InspectionMode::SingleMechanicalKit:
        return single;
    case InspectionMode::DualMechanicalKit:
        return dual;
    }
    return none;
}

// Returns null when the index lies outside the mode's plan. The pointer leads into the static
// table, so it outlives the state it was looked up for.
const InspectionStagePlanEntry *currentPlanEntry(const InspectionRunState &state)
{
    const QVector<InspectionStagePlanEntry> &plan = inspectionStagePlan(state.mode);
    if (state.stageIndex < 0 || state.stageIndex >= plan.size())
        return nullptr;
    return &plan.at(state.stageIndex);
}

InspectionRunState startRunState(InspectionMode mode)
{
    InspectionRunState state;
    state.mode = mode;
    // Goes straight to Closed: no stage has run, so there is nothing for closeRun to settle.
    if (inspectionStagePlan(mode).isEmpty()) {
        state.phase = InspectionRunPhase::Closed;
        state.outcome = TestOutcome::Error;
        state.error = planInvalidText();
        return state;
    }
    state.phase = InspectionRunPhase::AwaitingStage;
    state.stageIndex = 0;
    return state;
}

InspectionRunState beginStage(const InspectionRunState &state)
{
    if (state.phase != InspectionRunPhase::AwaitingStage)
        return state;
    if (!hasEntry(state))
        return failRun(state, planInvalidText());
    InspectionRunState next = state;
    next.phase = InspectionRunPhase::RunningStage;
    return next;
}

// Accepts only Pass and Fail. NotRun, which calculateStageMetrics gives for a stage without
// actions, would leave the state unchanged, so the caller has to choose a verdict for such a stage
// or the run does not advance.
InspectionRunState completeStage(const InspectionRunState &state, TestOutcome outcome)
{
    if (state.phase != InspectionRunPhase::RunningStage ||
        (outcome != TestOutcome::Pass && outcome != TestOutcome::Fail))
        return state;
    if (!hasEntry(state))
        return failRun(state, planInvalidText());
    InspectionRunState next = state;
    ++next.completedStages;
    // A failure sticks: later stages that pass cannot clear it, and it decides the outcome when
    // the last stage is done.
    next.anyFailure = next.anyFailure || outcome == TestOutcome::Fail;
    // In the dual plan with four stages, completing index 2 moves on to 3 and waits. Completing
    // index 3 finds 4 < 4 false and finishes the run.
    if (next.stageIndex + 1 < inspectionStagePlan(next.mode).size()) {
        ++next.stageIndex;
        next.phase = InspectionRunPhase::AwaitingStage;
    } else {
        next.phase = InspectionRunPhase::Finished;
        next.outcome = next.anyFailure ? TestOutcome::Fail : TestOutcome::Pass;
    }
    return next;
}

// Pauses a running stage until one of three answers arrives: continue, accept the failure or
// retest. The index and the completed count stay as they are, since the stage is not over yet.
InspectionRunState markStageLimitExceeded(const InspectionRunState &state)
{
    if (state.phase != InspectionRunPhase::RunningStage)
        return state;
    if (!hasEntry(state))
        return failRun(state, planInvalidText());
    InspectionRunState next = state;
    next.phase = InspectionRunPhase::AwaitingLimitDecision;
    return next;
}

// Resumes the same stage but records the failure at once. Even if the stage is later completed
// with Pass, the run as a whole ends as Fail.
InspectionRunState continueStageAfterLimit(const InspectionRunState &state)
{
    if (state.phase != InspectionRunPhase::AwaitingLimitDecision)
        return state;
    if (!hasEntry(state))
        return failRun(state, planInvalidText());
    InspectionRunState next = state;
    next.phase = InspectionRunPhase::RunningStage;
    next.anyFailure = true;
    return next;
}

InspectionRunState acceptStageLimitFailure(const InspectionRunState &state)
{
    if (state.phase != InspectionRunPhase::AwaitingLimitDecision)
        return state;
    if (!hasEntry(state))
        return failRun(state, planInvalidText());
    // completeStage ignores any phase but RunningStage, so the decision phase is replaced in a
    // copy first. The failure flag, the move to the next stage and the final outcome are then
    // handled in one place.
    InspectionRunState running = state;
    running.phase = InspectionRunPhase::RunningStage;
    return completeStage(running, TestOutcome::Fail);
}

// Goes back to the first stage of the current entry's group. With the Short at index 5 and
// retestFrom 4, the run returns to index 4 with four stages counted as complete.
InspectionRunState retestStageGroup(const InspectionRunState &state)
{
    if (state.phase != InspectionRunPhase::AwaitingLimitDecision)
        return state;
    const InspectionStagePlanEntry *entry = currentPlanEntry(state);
    if (!entry)
        return failRun(state, planInvalidText());
    const int r = entry->retestFrom;
    const int size = inspectionStagePlan(state.mode).size();
    // A target ahead of the current stage would skip measurements, so it is treated as a broken
    // plan.
    if (r < 0 || r >= size || r > state.stageIndex)
        return failRun(state, planInvalidText());
    InspectionRunState next = state;
    // Going back to an earlier stage means other fixtures, so the run waits for beginStage again.
    // Repeating the same stage continues directly in RunningStage.
    next.phase = r < state.stageIndex ? InspectionRunPhase::AwaitingStage : InspectionRunPhase::RunningStage;
    next.stageIndex = r;
    next.completedStages = r;
    return next;
}

// Only an active run can be cancelled. Once finished, its Pass, Fail or Error stays, and a second
// cancel has no effect.
InspectionRunState cancelRun(const InspectionRunState &state)
{
    if (state.phase != InspectionRunPhase::AwaitingStage && state.phase != InspectionRunPhase::RunningStage &&
        state.phase != InspectionRunPhase::AwaitingLimitDecision)
        return state;
    InspectionRunState next = state;
    next.phase = InspectionRunPhase::Finished;
    next.outcome = TestOutcome::Cancelled;
    return next;
}

// Unlike cancelRun this also acts on a finished run and replaces its outcome, so an error found
// late still counts. Idle and closed runs are left alone. A blank text is replaced, so an error
// always carries a message.
InspectionRunState failRun(const InspectionRunState &state, const QString &text)
{
    if (state.phase == InspectionRunPhase::Idle || state.phase == InspectionRunPhase::Closed)
        return state;
    InspectionRunState next = state;
    next.phase = InspectionRunPhase::Finished;
    next.outcome = TestOutcome::Error;
    const QString trimmed = text.trimmed();
    next.error = trimmed.isEmpty() ? tr("Unknown inspection error") : trimmed;
    return next;
}

// The last step of a finished run, reporting whether the device state was restored. A restored
// device with a blank text keeps the outcome. Not being restored, or any real text, turns even a
// Pass into Error, because the device may have been left in a changed state.
InspectionRunState closeRun(const InspectionRunState &state, bool restored, const QString &text)
{
    if (state.phase != InspectionRunPhase::Finished)
        return state;
    InspectionRunState next = state;
    next.phase = InspectionRunPhase::Closed;
    next.restoreError = text;
    if (!restored || !text.trimmed().isEmpty()) {
        next.outcome = TestOutcome::Error;
        // Reached with a blank text only when restored is false, so that this case does not end
        // without an explanation.
        if (next.restoreError.trimmed().isEmpty())
            next.restoreError = tr("Unable to confirm that the device state was restored before the test");
    }
    return next;
}

InspectionTrace captureTrace(const InspectionCapture &capture, int parameter)
{
    InspectionTrace trace;
    trace.frequencies = capture.frequenciesHz;
    // A parameter outside 0 to 3 falls back to trace 0, the same rule as averagedPowerSlot.
    trace.values = capture.traces[parameter >= 0 && parameter <= 3 ? parameter : 0];
    return trace;
}

AveragedPowerTrace averagedPowerTrace(const InspectionCapture &capture, int parameter)
{
    AveragedPowerTrace trace;
    trace.frequencies = capture.frequenciesHz;
    trace.powers = capture.averagedPower[averagedPowerSlot(parameter)];
    return trace;
}

// Adds a line to the stage error instead of replacing it, so when two parameters of one action
// fail, both reasons remain readable.
void recordCalculationFailure(InspectionCalculationContext &context, int parameter, const QString &text)
{
    context.result.outcome = TestOutcome::Error;
    if (!context.result.error.isEmpty())
        context.result.error += QLatin1Char('\n');
    // The three values are filled in by a single arg call. Chained calls could mistake a percent
    // sequence inside an inserted text for a placeholder.
    context.result.error +=
        tr("%1 (%2) calculation failed: %3")
            .arg(inspectionStageDisplayName(context.entry.stageId), sParameterName(parameter), text);
}

// Stores the metric even when it is an error, so the stage result shows which calculation failed.
// The return value only tells the caller whether to go on.
bool appendMetricResult(InspectionCalculationContext &context, InspectionMetricResult metric, int parameter,
                        const QStringList &inputCaptureIds)
{
    metric.inputCaptureIds = inputCaptureIds;
    const bool failed = metric.outcome == TestOutcome::Error;
    // Copied before the move below, after which the metric's own text can no longer be relied on.
    const QString error = metric.error;
    context.result.metrics.append(std::move(metric));
    if (failed) {
        recordCalculationFailure(context, parameter, error);
        return false;
    }
    return true;
}

bool appendDirectDbMetric(InspectionCalculationContext &context, InspectionMetric metric, int parameter)
{
    return appendMetricResult(
        context,
        directDbMetric(metric, parameter, captureTrace(context.capture, parameter), context.physicalSweepId),
        parameter, {context.capture.captureId});
}

bool appendTrackingDeviationMetric(InspectionCalculationContext &context, InspectionMetric metric,
                                   int parameter)
{
    return appendMetricResult(context,
                              trackingDeviationMetric(metric, parameter,
                                                      captureTrace(context.capture, parameter),
                                                      context.physicalSweepId),
                              parameter, {context.capture.captureId});
}

// Takes the averaged power, not the complex trace, and passes on the capture's average count,
// which dynamicRangeMetric requires to be five.
bool appendAveragedPowerMetric(InspectionCalculationContext &context, int parameter)
{
    return appendMetricResult(context,
                              dynamicRangeMetric(parameter, averagedPowerTrace(context.capture, parameter),
                                                 context.capture.clientAverageCount),
                              parameter, {context.capture.captureId});
}

// The fixture on the measured port tells which role the current capture plays; the pair fills the
// other. That lets the single plan calculate from its Short stage and the dual plan from its Open
// stage. Without a pair, or with another fixture, the failure is recorded and no metric is added.
bool appendSourceMatchMetric(InspectionCalculationContext &context, int parameter)
{
    const InspectionFixture fixture =
        parameter == SParamS11 ? context.entry.port1Fixture : context.entry.port2Fixture;
    const InspectionCapture *open = nullptr;
    const InspectionCapture *shortCapture = nullptr;
    if (fixture == InspectionFixture::CalibrationShort) {
        shortCapture = &context.capture;
        open = context.pair;
        if (!open) {
            recordCalculationFailure(context, parameter, tr("Paired Open capture is missing"));
            return false;
        }
    } else if (fixture == InspectionFixture::CalibrationOpen) {
        open = &context.capture;
        shortCapture = context.pair;
        if (!shortCapture) {
            recordCalculationFailure(context, parameter, tr("Paired Short capture is missing"));
            return false;
        }
    } else {
        recordCalculationFailure(
            context, parameter,
            tr("Current fixture %1 is neither Open nor Short").arg(inspectionFixtureDisplayName(fixture)));
        return false;
    }
    // The ids are listed Open first, then Short, whichever was captured last. The sweep id is that
    // of the current capture, not of the pair.
    return appendMetricResult(context,
                              sourceMatchMetric(parameter, captureTrace(*open, parameter),
                                                captureTrace(*shortCapture, parameter),
                                                context.physicalSweepId),
                              parameter, {open->captureId, shortCapture->captureId});
}

// Runs the entry's actions in order and stops after the first that fails, keeping the metrics
// gathered so far. The pair may be null as long as no source-match action needs it.
InspectionStageResult calculateStageMetrics(const InspectionStagePlanEntry &entry,
                                            const InspectionCapture &capture, const InspectionCapture *pair)
{
    InspectionStageResult result;
    // The helpers add metrics and errors through the context, and the code below reads them back
    // from result, so the context has to refer to this very object. The sweep id is the capture's
    // last one, or 0 if it has none.
    InspectionCalculationContext context{
        entry, capture, pair, result,
        capture.physicalSweepIds.isEmpty() ? 0 : capture.physicalSweepIds.constLast()};
    for (const InspectionCalculationAction action : entry.actions) {
        bool ok = true;
        switch (action) {
        case InspectionCalculationAction::DirectivityS11:
            ok = appendDirectDbMetric(context, InspectionMetric::EffectiveDirectivity, SParamS11);
            break;
        case InspectionCalculationAction::DirectivityS22:
            ok = appendDirectDbMetric(context, InspectionMetric::EffectiveDirectivity, SParamS22);
            break;
        case InspectionCalculationAction::DynamicRange: {
            // Both parameters are calculated before the results are combined. Putting the calls
            // directly around && would skip S12 after a failed S21 and lose its metric and
            // message.
            const bool a = appendAveragedPowerMetric(context, SParamS21);
            const bool b = appendAveragedPowerMetric(context, SParamS12);
            ok = a && b;
            break;
        }
        case InspectionCalculationAction::ReflectionTrackingS11:
            ok = appendTrackingDeviationMetric(context, InspectionMetric::ReflectionTracking, SParamS11);
            break;
        case InspectionCalculationAction::ReflectionTrackingS22:
            ok = appendTrackingDeviationMetric(context, InspectionMetric::ReflectionTracking, SParamS22);
            break;
        case InspectionCalculationAction::SourceMatchS11:
            ok = appendSourceMatchMetric(context, SParamS11);
            break;
        case InspectionCalculationAction::SourceMatchS22:
            ok = appendSourceMatchMetric(context, SParamS22);
            break;
        case InspectionCalculationAction::LoadMatch: {
            const bool a = appendDirectDbMetric(context, InspectionMetric::EffectiveLoadMatch, SParamS11);
            const bool b = appendDirectDbMetric(context, InspectionMetric::EffectiveLoadMatch, SParamS22);
            ok = a && b;
            break;
        }
        case InspectionCalculationAction::TransmissionTracking: {
            const bool a =
                appendTrackingDeviationMetric(context, InspectionMetric::TransmissionTracking, SParamS21);
            const bool b =
                appendTrackingDeviationMetric(context, InspectionMetric::TransmissionTracking, SParamS12);
            ok = a && b;
            break;
        }
        default:
            result.outcome = TestOutcome::Error;
            // Replaces the error text, which is still empty here because an earlier failure would
            // already have returned.
            result.error = tr("%1 contains an unknown calculation action")
                               .arg(inspectionStageDisplayName(entry.stageId));
            return result;
        }
        if (!ok) {
            result.outcome = TestOutcome::Error;
            return result;
        }
    }
    // The normal end for the single plan's Open stages, which have no actions.
    if (result.metrics.isEmpty()) {
        result.outcome = TestOutcome::NotRun;
        return result;
    }
    bool anyFail = false;
    bool anyOther = false;
    for (const InspectionMetricResult &metric : qAsConst(result.metrics)) {
        if (metric.outcome == TestOutcome::Error || metric.outcome == TestOutcome::Cancelled) {
            result.outcome = metric.outcome;
            return result;
        }
        if (metric.outcome == TestOutcome::Fail)
            anyFail = true;
        else if (metric.outcome != TestOutcome::Pass)
            anyOther = true;
    }
    // A metric without a verdict outweighs a failure: one Fail and one NotRun give NotRun. Fail
    // needs every metric to be judged, and Pass needs all of them to pass.
    result.outcome = anyOther ? TestOutcome::NotRun : (anyFail ? TestOutcome::Fail : TestOutcome::Pass);
    return result;
}

// Compares two traces by the size of their difference relative to the first one, so swapping the
// arguments can change the result. Traces of different length, grids more than 0.5 Hz apart and
// non-finite values count as different.
bool tracesNearlyIdentical(const InspectionTrace &a, const InspectionTrace &b, double tolerance)
{
    if (!std::isfinite(tolerance) || tolerance < 0.0)
        return false;
    if (a.frequencies.isEmpty() || a.frequencies.size() != b.frequencies.size() ||
        a.values.size() != a.frequencies.size() || b.values.size() != b.frequencies.size())
        return false;
    double difference = 0.0;
    double reference = 0.0;
    for (int i = 0; i < a.frequencies.size(); ++i) {
        const double fa = a.frequencies.at(i);
        const double fb = b.frequencies.at(i);
        const Complex va = a.values.at(i);
        const Complex vb = b.values.at(i);
        if (!std::isfinite(fa) || !std::isfinite(fb) || !std::isfinite(va.real()) ||
            !std::isfinite(va.imag()) || !std::isfinite(vb.real()) || !std::isfinite(vb.imag()) ||
            std::abs(fa - fb) > 0.5)
            return false;
        difference += std::norm(va - vb);
        reference += std::norm(va);
    }
    // Root of the summed squared differences over the summed squares of a. With a = 1 and b = 1.01
    // at each point the result is 0.01, which is near enough for a tolerance of 0.02. The floor of
    // 1e-30 avoids dividing by zero when a is all zeros.
    const double d = std::sqrt(difference / std::max(1e-30, reference));
    // The comparison is strict, so with a tolerance of 0 even two equal traces are not reported as
    // nearly identical.
    return std::isfinite(d) && tolerance > d;
}
