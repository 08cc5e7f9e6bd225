/*
 * Turns captures, metric results and completed stages into Qt JSON values, and enum values into
 * the fixed texts used in them. The builders nest: a metric result holds its bands, and an
 * average's input holds its sweep ids and segments. Sweep ids are written as decimal text, times
 * as UTC text, and floating-point values pass through numberOrNull because JSON has no NaN or
 * infinity. The functions only read their arguments and return new values, so they can be called
 * in any order.
 */
#include "rq14/inspectionrecords.h"

#include "files/reportfile.h"
#include "rq14/inspectionplan.h"

#include <cmath>

using Rq14Inspection::InspectionStageId;

namespace {

// Order and duplicates are kept, and an empty list gives an empty array. As a double,
// 9007199254740993 would come back as 9007199254740992; as text it keeps its last digit.
QJsonArray sweepIdsToJson(const QVector<quint64> &ids)
{
    // Decimal texts: readers holding numbers as doubles would lose digits.
    QJsonArray array;
    for (const quint64 id : ids)
        array.append(QString::number(id));
    return array;
}

} // namespace

QString inspectionStageName(InspectionStageId stage)
{
    // The enumerator's numeric value is the index, so the names must stay in the order of the
    // enum. A stage inserted in the middle needs its name at the same position, or the later
    // stages take their neighbours' names.
    static const char *const names[] = {"single_dynamic_range_and_directivity_p1",
                                        "single_directivity_p2",
                                        "single_reflection_tracking_p1",
                                        "single_reflection_tracking_p2",
                                        "single_source_match_p1_open",
                                        "single_source_match_p1_short",
                                        "single_source_match_p2_open",
                                        "single_source_match_p2_short",
                                        "single_through",
                                        "dual_load",
                                        "dual_short",
                                        "dual_open",
                                        "dual_through"};
    const int value = int(stage);
    // The bound comes from the array itself and grows with it. With these 13 names, value 12 gives
    // "dual_through" and 13 gives an empty string.
    return value < int(sizeof(names) / sizeof(names[0])) ? QString::fromLatin1(names[value]) : QString();
}

QString inspectionFixtureName(InspectionFixture fixture)
{
    static const char *const names[] = {"calibration_load", "ordinary_load", "calibration_short",
                                        "calibration_open", "unterminated",  "through"};
    const int value = int(fixture);
    // Unlike the stage table, the bound is a literal and must change together with the names. A
    // seventh name would stay unreachable until the 6 is raised, and raising it alone would read
    // past the table.
    return value < 6 ? QString::fromLatin1(names[value]) : QString();
}

QString inspectionMetricName(InspectionMetric metric)
{
    static const char *const names[] = {"effective_directivity", "effective_isolation",
                                        "reflection_tracking",   "effective_source_match",
                                        "effective_load_match",  "transmission_tracking"};
    const int value = int(metric);
    // The literal 6 has to match the table length here as well.
    return value < 6 ? QString::fromLatin1(names[value]) : QString();
}

QString testOutcomeName(TestOutcome outcome)
{
    // There is no default label, so compilers that check enum switches can point out a new
    // enumerator. Error leaves the switch and shares the final return with values outside the
    // enum, so an unknown outcome is written as "ERROR" and not as empty text.
    switch (outcome) {
    case TestOutcome::NotRun:
        return QStringLiteral("NOT_RUN");
    case TestOutcome::Pass:
        return QStringLiteral("PASS");
    case TestOutcome::Fail:
        return QStringLiteral("FAIL");
    case TestOutcome::Cancelled:
        return QStringLiteral("CANCELLED");
    case TestOutcome::Error:
        break;
    }
    return QStringLiteral("ERROR");
}

QString inspectionCaptureRoleName(InspectionCaptureRole role)
{
    static const char *const names[] = {"measurement", "source_open_p1", "source_short_p1", "source_open_p2",
                                        "source_short_p2"};
    const int value = int(role);
    // The bound of 5 belongs to this table, which is one name shorter than the fixture table.
    return value < 5 ? QString::fromLatin1(names[value]) : QString();
}

QString inspectionModeName(InspectionMode mode)
{
    // A value matching neither case falls through to the empty string, unlike testOutcomeName,
    // which reports an error text.
    switch (mode) {
    case InspectionMode::SingleMechanicalKit:
        return QStringLiteral("single_mechanical_kit");
    case InspectionMode::DualMechanicalKit:
        return QStringLiteral("dual_mechanical_kit");
    }
    return QString();
}

QString inspectionLimitRuleName(InspectionLimitRule rule)
{
    // Every value other than MaximumStrict is written as "absolute_inclusive", so a further rule
    // needs its own branch here to be told apart.
    return rule == InspectionLimitRule::MaximumStrict ? QStringLiteral("maximum_strict")
                                                      : QStringLiteral("absolute_inclusive");
}

QString sParameterJsonName(int parameter)
{
    return sParameterName(parameter);
}

QString inspectionTimestamp(const QDateTime &time)
{
    // An unset time becomes an empty string. The builders still insert the key, so readers must
    // accept empty text there.
    if (!time.isValid())
        return QString();
    // The conversion has to come before formatting, because the Z is simply appended and claims
    // UTC. For example, 14:05:07.250 at UTC+02:00 ends in T12:05:07.250Z. Fixed-width fields down
    // to the millisecond also let the texts sort by time.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QJsonArray segmentsToJson(const QVector<InspectionSegment> &segments)
{
    QJsonArray array;
    for (const InspectionSegment &segment : segments) {
        QJsonObject object;
        object.insert(QStringLiteral("startHz"), numberOrNull(segment.startHz));
        object.insert(QStringLiteral("stopHz"), numberOrNull(segment.stopHz));
        object.insert(QStringLiteral("points"), segment.points);
        object.insert(QStringLiteral("startedAt"), inspectionTimestamp(segment.startedAt));
        object.insert(QStringLiteral("completedAt"), inspectionTimestamp(segment.completedAt));
        // Text for the same reason as in sweepIdsToJson, so that an id compares equal wherever it
        // appears.
        object.insert(QStringLiteral("physicalSweepId"), QString::number(segment.physicalSweepId));
        array.append(object);
    }
    return array;
}

// Writes one object per averaged input, in the order given, so each contributing capture keeps its
// own attempt, times and sweeps.
QJsonArray inputCapturesToJson(const QVector<InspectionAverageInput> &inputs)
{
    QJsonArray array;
    for (const InspectionAverageInput &input : inputs) {
        QJsonObject object;
        object.insert(QStringLiteral("captureId"), input.captureId);
        object.insert(QStringLiteral("level"), input.level);
        object.insert(QStringLiteral("attempt"), input.attempt);
        object.insert(QStringLiteral("startedAt"), inspectionTimestamp(input.startedAt));
        object.insert(QStringLiteral("completedAt"), inspectionTimestamp(input.completedAt));
        // The flat id list and the ids inside the segments come from separate fields, and both are
        // written as they stand.
        object.insert(QStringLiteral("physicalSweepIds"), sweepIdsToJson(input.physicalSweepIds));
        object.insert(QStringLiteral("segments"), segmentsToJson(input.segments));
        array.append(object);
    }
    return array;
}

// Holds only the identity and setup of a capture. Trace data, segments and times are not included.
QJsonObject captureToJson(const InspectionCapture &capture)
{
    QJsonObject object;
    object.insert(QStringLiteral("captureId"), capture.captureId);
    object.insert(QStringLiteral("stageId"), inspectionStageName(capture.stageId));
    // Written as stored, with no shift to a count from one.
    object.insert(QStringLiteral("stageIndex"), capture.stageIndex);
    object.insert(QStringLiteral("stageCount"), capture.stageCount);
    object.insert(QStringLiteral("port1Fixture"), inspectionFixtureName(capture.port1Fixture));
    object.insert(QStringLiteral("port2Fixture"), inspectionFixtureName(capture.port2Fixture));
    object.insert(QStringLiteral("captureRole"), inspectionCaptureRoleName(capture.captureRole));
    object.insert(QStringLiteral("attempt"), capture.attempt);
    object.insert(QStringLiteral("retryGroup"), capture.retryGroup);
    return object;
}

QJsonArray capturesToJson(const QVector<InspectionCapture> &captures)
{
    QJsonArray array;
    for (const InspectionCapture &capture : captures)
        array.append(captureToJson(capture));
    return array;
}

// JSON has no complex type, so the value becomes an object with two numbers. Each part passes
// through numberOrNull on its own, so one unusable part does not discard the other.
QJsonObject complexToJson(const Complex &value)
{
    return QJsonObject{{QStringLiteral("real"), numberOrNull(value.real())},
                       {QStringLiteral("imag"), numberOrNull(value.imag())}};
}

// Copies a judgement already made: the outcome, worst value and point counts are not recomputed or
// compared with the limit here.
QJsonObject bandResultToJson(const InspectionBandResult &band)
{
    QJsonObject object;
    object.insert(QStringLiteral("startHz"), numberOrNull(band.startHz));
    object.insert(QStringLiteral("stopHz"), numberOrNull(band.stopHz));
    object.insert(QStringLiteral("limitDb"), numberOrNull(band.limitDb));
    object.insert(QStringLiteral("rule"), inspectionLimitRuleName(band.rule));
    object.insert(QStringLiteral("worstValueDb"), numberOrNull(band.worstValueDb));
    object.insert(QStringLiteral("worstFrequencyHz"), numberOrNull(band.worstFrequencyHz));
    object.insert(QStringLiteral("evaluatedPoints"), band.evaluatedPoints);
    object.insert(QStringLiteral("exceededPoints"), band.exceededPoints);
    object.insert(QStringLiteral("outcome"), testOutcomeName(band.outcome));
    return object;
}

QJsonObject metricResultToJson(const InspectionMetricResult &metric)
{
    QJsonArray bands;
    for (const InspectionBandResult &band : metric.bands)
        bands.append(bandResultToJson(band));
    QJsonObject object;
    // The fixed name is the one to match on; metricDisplay below is wording meant for people.
    object.insert(QStringLiteral("metric"), inspectionMetricName(metric.metric));
    object.insert(QStringLiteral("metricDisplay"), inspectionMetricDisplayName(metric.metric));
    object.insert(QStringLiteral("parameter"), sParameterJsonName(metric.parameter));
    object.insert(QStringLiteral("outcome"), testOutcomeName(metric.outcome));
    object.insert(QStringLiteral("error"), metric.error);
    object.insert(QStringLiteral("bands"), bands);
    // Only the number of points is written, not their values.
    object.insert(QStringLiteral("pointCount"), metric.points.size());
    object.insert(QStringLiteral("inputCaptureIds"), QJsonArray::fromStringList(metric.inputCaptureIds));
    // The keys depend on this count. With 4, physicalSweepId is null and clientAverageCount and
    // averageMethod are present; with 1 or less, physicalSweepId is text and the other two keys
    // are missing. Readers should therefore test for the keys before using them.
    if (metric.clientAverageCount > 1) {
        // An average has no single physical sweep.
        object.insert(QStringLiteral("physicalSweepId"), QJsonValue(QJsonValue::Null));
        object.insert(QStringLiteral("clientAverageCount"), metric.clientAverageCount);
        object.insert(QStringLiteral("averageMethod"), metric.averageMethod);
    } else {
        object.insert(QStringLiteral("physicalSweepId"), QString::number(metric.physicalSweepId));
    }
    return object;
}

// Keeps the order and any repeats. A stage outside the name table adds an empty string, so the
// array stays as long as the list.
QJsonArray completedStagesToJson(const QVector<InspectionStageId> &stages)
{
    QJsonArray array;
    for (const InspectionStageId stage : stages)
        array.append(inspectionStageName(stage));
    return array;
}
