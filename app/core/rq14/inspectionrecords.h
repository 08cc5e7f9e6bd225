/*
 * Holds the data of one inspection run as plain value structs, from a single sweep segment up to
 * the whole result. Captures carry the measured traces and the sweeps behind them; metric results
 * carry the judged curves with their bands and points. An InspectionResult owns both, but a curve
 * names its captures by id string and a point names its band by index, so renaming an id or
 * reordering bands breaks the link silently. The functions at the end turn these records into
 * JSON.
 */
#ifndef LUMETRA_RQ14_INSPECTIONRECORDS_H
#define LUMETRA_RQ14_INSPECTIONRECORDS_H

#include "production/testdevicerecords.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>
#include <array>
#include <complex>

namespace Rq14Inspection {
// An id is not a step number: single-kit stages take 0 to 8 and dual-kit stages 9 to 12, and a
// capture keeps its position in the run apart in stageIndex.
enum class InspectionStageId : quint8 {
    SingleDynamicRangeAndDirectivityP1 = 0,
    SingleDirectivityP2 = 1,
    SingleReflectionTrackingP1 = 2,
    SingleReflectionTrackingP2 = 3,
    SingleSourceMatchP1Open = 4,
    SingleSourceMatchP1Short = 5,
    SingleSourceMatchP2Open = 6,
    SingleSourceMatchP2Short = 7,
    SingleThrough = 8,
    DualLoad = 9,
    DualShort = 10,
    DualOpen = 11,
    DualThrough = 12,
};
} // namespace Rq14Inspection

enum class InspectionMode : quint8 { SingleMechanicalKit = 0, DualMechanicalKit = 1 };

// What a port is connected to during a stage.
enum class InspectionFixture : quint8 {
    CalibrationLoad = 0,
    OrdinaryLoad = 1,
    CalibrationShort = 2,
    CalibrationOpen = 3,
    Unterminated = 4,
    Through = 5,
};

enum class InspectionMetric : quint8 {
    EffectiveDirectivity = 0,
    EffectiveIsolation = 1,
    ReflectionTracking = 2,
    EffectiveSourceMatch = 3,
    EffectiveLoadMatch = 4,
    TransmissionTracking = 5,
};

// maximum_strict: the value must stay below the limit; absolute_inclusive: its magnitude must
// not exceed it.
enum class InspectionLimitRule : quint8 { MaximumStrict = 0, AbsoluteInclusive = 1 };

enum class InspectionCaptureRole : quint8 {
    Measurement = 0,
    SourceOpenP1 = 1,
    SourceShortP1 = 2,
    SourceOpenP2 = 3,
    SourceShortP2 = 4,
};

// The numbers matter: a capture keeps the kind as a bare quint8, and the snapshot writer casts it
// back to this enum.
enum class InspectionConnectionKind : quint8 { LoadPair = 0, ShortPair = 1, OpenPair = 2, ThroughCable = 3 };

// S-parameter indices of the inspection: the order of a capture's traces.
enum InspectionSParameter : int { SParamS11 = 0, SParamS21 = 1, SParamS12 = 2, SParamS22 = 3 };

using Complex = std::complex<double>;

struct InspectionSegment
{
    double startHz = 0.0;
    double stopHz = 0.0;
    int points = 0;
    QDateTime startedAt;
    QDateTime completedAt;
    quint64 physicalSweepId = 0;
};

// One capture that went into an average, with its own sweeps and segments, so the averaged capture
// can be traced to its parts.
struct InspectionAverageInput
{
    QString captureId;
    int level = 0;
    int attempt = 0;
    QDateTime startedAt;
    QDateTime completedAt;
    QVector<quint64> physicalSweepIds;
    QVector<InspectionSegment> segments;
};

struct InspectionCapture
{
    QString captureId;
    Rq14Inspection::InspectionStageId stageId = Rq14Inspection::InspectionStageId::DualLoad;
    // Counts from 0, with -1 for not set; index 2 of 4 stages is printed as "3/4" in the report.
    int stageIndex = -1;
    int stageCount = 0;
    InspectionFixture port1Fixture = InspectionFixture::CalibrationLoad;
    InspectionFixture port2Fixture = InspectionFixture::CalibrationLoad;
    InspectionCaptureRole captureRole = InspectionCaptureRole::Measurement;
    int attempt = 1;
    int retryGroup = -1;
    // An InspectionConnectionKind value; the default 0 therefore reads as LoadPair.
    quint8 connection = 0;
    QDateTime confirmedAt;
    QDateTime completedAt;
    QVector<double> frequenciesHz;
    std::array<QVector<Complex>, 4> traces;       // S11, S21, S12, S22
    std::array<QVector<double>, 4> averagedPower; // linear power, per S-parameter index
    // Above 0 the snapshot writer adds the average block; at 0 it leaves out averagedPower, method
    // and inputs.
    int clientAverageCount = 0;
    QString averageMethod;
    QVector<InspectionAverageInput> averageInputs;
    QVector<quint64> physicalSweepIds;
    QVector<InspectionSegment> segments;
    QStringList warnings;
};

// With a limit of -40, MaximumStrict rejects exactly -40; with a limit of 0.5, AbsoluteInclusive
// accepts both -0.5 and 0.5.
struct InspectionLimitBand
{
    double startHz = 0.0;
    double stopHz = 0.0;
    double limitDb = 0.0;
    InspectionLimitRule rule = InspectionLimitRule::MaximumStrict;
};

// Inherits the limits so that it can be passed where a band is expected, as to limitBandText. A
// fresh record has a worst value of 0 dB, which looks like a reading; NotRun and zero
// evaluatedPoints show that it is not.
struct InspectionBandResult : InspectionLimitBand
{
    TestOutcome outcome = TestOutcome::NotRun;
    double worstValueDb = 0.0;
    double worstFrequencyHz = 0.0;
    int evaluatedPoints = 0;
    int exceededPoints = 0;
};

struct InspectionMetricPoint
{
    double frequencyHz = 0.0;
    Complex primary;
    Complex secondary;
    // Guards secondary: the CSV leaves both of its columns empty when this is false.
    bool hasSecondary = false;
    double averagedPower = 0.0;
    // When set, the CSV writes averagedPower and leaves primary empty.
    bool usesAveragedPower = false;
    double calculatedDb = 0.0;
    // Index into the bands of the InspectionMetricResult that holds this point; -1 means no band.
    int bandIndex = -1;
    bool passed = false;
};

struct InspectionMetricResult
{
    InspectionMetric metric = InspectionMetric::EffectiveDirectivity;
    int parameter = SParamS11;
    TestOutcome outcome = TestOutcome::NotRun;
    QString error;
    QVector<InspectionBandResult> bands;
    QVector<InspectionMetricPoint> points;
    // Written to the CSV while clientAverageCount is 1 or less; for an averaged curve the id is
    // left empty there.
    quint64 physicalSweepId = 0;
    int clientAverageCount = 1;
    QString averageMethod;
    QStringList inputCaptureIds;
};

struct InspectionResult
{
    QString runId;
    InspectionMode mode = InspectionMode::DualMechanicalKit;
    QString deviceModel;
    QString deviceUid;
    QString softwareVersion;
    QString firmwareVersion;
    QString hardwareVersion;
    QString factoryCalibrationFile;
    QString factoryCalibrationSha256;
    QDateTime startedAt;
    QDateTime finishedAt;
    TestOutcome inspectionOutcome = TestOutcome::NotRun;
    TestOutcome outcome = TestOutcome::NotRun;
    QVector<Rq14Inspection::InspectionStageId> completedStages;
    int stageCount = 0;
    // About the inspection itself; whether the report is complete is a separate argument of
    // buildReportJson.
    bool inspectionComplete = false;
    QVector<InspectionMetricResult> curves;
    QVector<InspectionCapture> captures;
    // Three separate errors, so a failed restore or report need not overwrite what went wrong in
    // the run.
    QString error;
    QString restoreError;
    QString reportError;
    QString reportRoot;   // never written to a file
    QString runDirectory; // never written to a file
    QStringList warnings;
};

// JSON names; a value outside its table gives "" (outcomes give "ERROR", rules
// "absolute_inclusive" for anything but 0).
QString inspectionStageName(Rq14Inspection::InspectionStageId stage);
QString inspectionFixtureName(InspectionFixture fixture);
QString inspectionMetricName(InspectionMetric metric);
QString testOutcomeName(TestOutcome outcome);
QString inspectionCaptureRoleName(InspectionCaptureRole role);
QString inspectionModeName(InspectionMode mode);
QString inspectionLimitRuleName(InspectionLimitRule rule);
QString sParameterJsonName(int parameter);

// UTC ISO 8601 with milliseconds and "Z"; "" when unset.
QString inspectionTimestamp(const QDateTime &time);

QJsonArray segmentsToJson(const QVector<InspectionSegment> &segments);
QJsonArray inputCapturesToJson(const QVector<InspectionAverageInput> &inputs);
QJsonObject captureToJson(const InspectionCapture &capture); // the identity object
QJsonArray capturesToJson(const QVector<InspectionCapture> &captures);
QJsonObject complexToJson(const Complex &value);
QJsonObject bandResultToJson(const InspectionBandResult &band);
QJsonObject metricResultToJson(const InspectionMetricResult &metric);
QJsonArray completedStagesToJson(const QVector<Rq14Inspection::InspectionStageId> &stages);

#endif
