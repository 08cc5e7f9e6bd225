/*
 * Models an inspection run as data: a fixed list of stage entries per mode, a run state that step
 * functions carry from one value to the next, and the calculations that turn a stage's capture
 * into metric results. The run state holds only a mode and an index, so the current fixtures,
 * acquisition and actions are found by looking the index up in that mode's plan. Calculation
 * starts from a plan entry, its capture and an optional paired capture, and ends in a stage result
 * holding an outcome, metrics and error text. Display names for the enums are declared here too,
 * and some of them also reach the JSON records.
 */
#ifndef LUMETRA_RQ14_INSPECTIONPLAN_H
#define LUMETRA_RQ14_INSPECTIONPLAN_H

#include "rq14/inspectionmetrics.h"
#include "rq14/inspectionrecords.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

enum class InspectionCalculationAction : quint8 {
    DirectivityS11 = 0,
    DirectivityS22 = 1,
    DynamicRange = 2,
    ReflectionTrackingS11 = 3,
    ReflectionTrackingS22 = 4,
    SourceMatchS11 = 5,
    SourceMatchS22 = 6,
    LoadMatch = 7,
    TransmissionTracking = 8,
};

enum class InspectionAcquisition : quint8 {
    Segmented = 0,
    SegmentedThenDynamicRange = 1,
    DynamicRangeAverage = 2
};

struct InspectionStagePlanEntry
{
    Rq14Inspection::InspectionStageId stageId = Rq14Inspection::InspectionStageId::DualLoad;
    InspectionFixture port1Fixture = InspectionFixture::CalibrationLoad;
    InspectionFixture port2Fixture = InspectionFixture::CalibrationLoad;
    // A bit mask, so the default 3 (1 + 2) marks both ports as changed, while 2 marks port 2
    // alone.
    quint8 changedPorts = 3; // bit 0 port 1, bit 1 port 2
    InspectionAcquisition acquisition = InspectionAcquisition::Segmented;
    InspectionCaptureRole captureRole = InspectionCaptureRole::Measurement;
    QVector<InspectionCalculationAction> actions;
    int retestFrom = 0;
};

struct InspectionStageResult
{
    // Starts as NotRun, so a result that nothing has filled in cannot be read as a pass.
    TestOutcome outcome = TestOutcome::NotRun;
    QVector<InspectionMetricResult> metrics;
    QString error; // one calculation failure per line
};

enum class InspectionRunPhase : quint8 {
    Idle = 0,
    AwaitingStage = 1,
    RunningStage = 2,
    AwaitingLimitDecision = 3,
    Finished = 4,
    Closed = 5,
};

struct InspectionRunState
{
    // Tells whether a run exists. The mode below cannot, since a default state already names one.
    InspectionRunPhase phase = InspectionRunPhase::Idle;
    InspectionMode mode = InspectionMode::DualMechanicalKit;
    // -1 means no stage and 0 is the first entry, so do not index the plan with it directly;
    // currentPlanEntry gives null when there is no entry.
    int stageIndex = -1;
    int completedStages = 0;
    bool anyFailure = false;
    TestOutcome outcome = TestOutcome::NotRun;
    QString error;
    // Kept apart from error, so that one state can hold both a run failure and a restore failure.
    QString restoreError;
};

// Display names (context "Rq14Inspection"); a value outside its table gives "".
QString inspectionStageDisplayName(Rq14Inspection::InspectionStageId stage);
QString inspectionModeDisplayName(InspectionMode mode);
QString inspectionFixtureDisplayName(InspectionFixture fixture);
QString connectionKindDisplayName(InspectionConnectionKind kind);
QString inspectionMetricDisplayName(InspectionMetric metric);
QString inspectionOutcomeDisplayName(TestOutcome outcome);
// sParameterJsonName returns this same text, so a change of wording here also changes the
// parameter value in the JSON records.
QString sParameterName(int parameter);
const QVector<InspectionMetric> &allInspectionMetrics();
std::array<int, 2> metricParameterPair(InspectionMetric metric);
int averagedPowerSlot(int parameter);
InspectionConnectionKind connectionKindOf(InspectionFixture port1, InspectionFixture port2);
InspectionConnectionKind connectionKindOf(const InspectionStagePlanEntry &entry);

// The mode's plan, built once and shared read-only; empty for an unknown mode.
const QVector<InspectionStagePlanEntry> &inspectionStagePlan(InspectionMode mode);
// The entry at the run's stage index, or null.
const InspectionStagePlanEntry *currentPlanEntry(const InspectionRunState &state);

// Run-state steps: each returns the next state; a step outside its phases changes nothing.
InspectionRunState startRunState(InspectionMode mode);
// The argument is const, so a caller must store the returned state; calling a step and dropping
// its result leaves the run where it was.
InspectionRunState beginStage(const InspectionRunState &state);
InspectionRunState completeStage(const InspectionRunState &state, TestOutcome outcome);
InspectionRunState markStageLimitExceeded(const InspectionRunState &state);
InspectionRunState continueStageAfterLimit(const InspectionRunState &state);
InspectionRunState acceptStageLimitFailure(const InspectionRunState &state);
InspectionRunState retestStageGroup(const InspectionRunState &state);
InspectionRunState cancelRun(const InspectionRunState &state);
InspectionRunState failRun(const InspectionRunState &state, const QString &text);
InspectionRunState closeRun(const InspectionRunState &state, bool restored, const QString &text);

// One stage's calculations in progress: the entry, its capture (and paired capture) and the
// stage result that the metrics go to.
struct InspectionCalculationContext
{
    // Entry, capture and result are references, so all three must outlive the context, and a
    // context cannot be reassigned to another stage.
    const InspectionStagePlanEntry &entry;
    const InspectionCapture &capture;
    // Stands before result, so a brace initialiser has to give it, as nullptr if there is no pair,
    // in order to reach result.
    const InspectionCapture *pair = nullptr;
    InspectionStageResult &result;
    quint64 physicalSweepId = 0;
};

InspectionStageResult calculateStageMetrics(const InspectionStagePlanEntry &entry,
                                            const InspectionCapture &capture, const InspectionCapture *pair);
InspectionTrace captureTrace(const InspectionCapture &capture, int parameter);
AveragedPowerTrace averagedPowerTrace(const InspectionCapture &capture, int parameter);
bool appendMetricResult(InspectionCalculationContext &context, InspectionMetricResult metric, int parameter,
                        const QStringList &inputCaptureIds);
bool appendDirectDbMetric(InspectionCalculationContext &context, InspectionMetric metric, int parameter);
bool appendTrackingDeviationMetric(InspectionCalculationContext &context, InspectionMetric metric,
                                   int parameter);
bool appendSourceMatchMetric(InspectionCalculationContext &context, int parameter);
bool appendAveragedPowerMetric(InspectionCalculationContext &context, int parameter);
void recordCalculationFailure(InspectionCalculationContext &context, int parameter, const QString &text);

// Relative difference of B from A below the tolerance, on grids within 0.5 Hz of each other.
bool tracesNearlyIdentical(const InspectionTrace &a, const InspectionTrace &b, double tolerance);

#endif
