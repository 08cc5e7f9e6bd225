/*
 * Turns one InspectionResult into report JSON, snapshot JSON, checkpoint JSON, an HTML page and a
 * CSV of points. The builders keep no state and return their document, so they can be called in
 * any order. The snapshots add the measured traces, and the checkpoint is a report object with
 * other markers and the snapshots nested inside. CSV numbers keep full precision, while the page
 * formats its values with the ReportFormat helpers and escapes names and free text before they
 * meet markup.
 */
#include "rq14/inspectionreportdocuments.h"

#include "files/reportfile.h"
#include "production/reportformat.h"
#include "rq14/inspectionplan.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace {

// The context must match the one in the translation files and the one handed to runTimes and
// runNotes, or the text stays in the source language.
QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14InspectionReportWriter", text);
}

// %.17g, empty when not finite.
QString number17(double value)
{
    // 17 significant digits are enough to read back the same double: 0.1 becomes
    // 0.10000000000000001. QString::number ignores the locale, so the decimal sign is a point and
    // cannot split a CSV field.
    return std::isfinite(value) ? QString::number(value, 'g', 17) : QString();
}

QJsonArray numbersToJson(const QVector<double> &values)
{
    QJsonArray array;
    // One entry per input value keeps index i of the array in step with index i of the vector,
    // also for values that are not finite.
    for (const double value : values)
        array.append(numberOrNull(value));
    return array;
}

QJsonArray complexesToJson(const QVector<Complex> &values)
{
    QJsonArray array;
    for (const Complex &value : values)
        array.append(complexToJson(value));
    return array;
}

// Ids go out as strings because many JSON readers hold numbers as doubles, which are exact up to
// 2^53: 9007199254740993 would come back as 9007199254740992.
QJsonArray sweepIdsToJson(const QVector<quint64> &ids)
{
    QJsonArray array;
    for (const quint64 id : ids)
        array.append(QString::number(id));
    return array;
}

// Starts from the identity object, so fields added to captureToJson show up here too. insert()
// replaces an existing key, so a new key there must not clash with one below.
QJsonObject captureSnapshotToJson(const InspectionCapture &capture)
{
    QJsonObject object = captureToJson(capture);
    object.insert(QStringLiteral("connection"),
                  connectionKindDisplayName(static_cast<InspectionConnectionKind>(capture.connection)));
    object.insert(QStringLiteral("confirmedAt"), inspectionTimestamp(capture.confirmedAt));
    object.insert(QStringLiteral("completedAt"), inspectionTimestamp(capture.completedAt));
    object.insert(QStringLiteral("physicalSweepIds"), sweepIdsToJson(capture.physicalSweepIds));
    object.insert(QStringLiteral("segments"), segmentsToJson(capture.segments));
    object.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(capture.warnings));
    object.insert(QStringLiteral("frequenciesHz"), numbersToJson(capture.frequenciesHz));
    QJsonObject traces;
    for (int s = 0; s < 4; ++s)
        traces.insert(sParameterName(s), complexesToJson(capture.traces[s]));
    object.insert(QStringLiteral("traces"), traces);
    if (capture.clientAverageCount > 0) {
        QJsonObject average;
        average.insert(QStringLiteral("count"), capture.clientAverageCount);
        average.insert(QStringLiteral("method"), capture.averageMethod);
        average.insert(QStringLiteral("inputs"), inputCapturesToJson(capture.averageInputs));
        // Just the two transmission directions are written; power stored under S11 or S22 does not
        // reach the file.
        average.insert(QStringLiteral("averagedPower"),
                       QJsonObject{{QStringLiteral("S21"), numbersToJson(capture.averagedPower[SParamS21])},
                                   {QStringLiteral("S12"), numbersToJson(capture.averagedPower[SParamS12])}});
        object.insert(QStringLiteral("dynamicRangeAverage"), average);
    }
    return object;
}

using ReportFormat::escaped;

// The name is escaped before verdict() gets it; escaping the finished cell would turn any markup
// added there into visible text.
QString outcomeCell(TestOutcome outcome)
{
    return ReportFormat::verdict(escaped(inspectionOutcomeDisplayName(outcome)), outcome);
}

QString bandRowsHtml(const InspectionResult &result)
{
    QString rows;
    // The row has no opening tag of its own: %1 takes it from rowStart(), which is given the
    // band's outcome. The nine values below must stay in the order of %1 to %9.
    const QString rowTemplate = QStringLiteral(
        "%1<td>%2</td><td>%3</td><td class=\"n\">%4 - %5</td><td class=\"n\">%6</td><td class=\"n\">%7</td>"
        "<td class=\"n\">%8</td><td class=\"n\">%9</td></tr>");
    for (const InspectionMetricResult &metric : result.curves) {
        for (const InspectionBandResult &band : metric.bands) {
            rows += fillTemplateOnce(rowTemplate,
                                     {ReportFormat::rowStart(band.outcome),
                                      escaped(inspectionMetricDisplayName(metric.metric)),
                                      escaped(sParameterJsonName(metric.parameter)),
                                      ReportFormat::unbroken(ReportFormat::frequency(band.startHz)),
                                      ReportFormat::unbroken(ReportFormat::frequency(band.stopHz)),
                                      ReportFormat::unbroken(escaped(limitBandText(band))),
                                      ReportFormat::decibels(band.worstValueDb),
                                      ReportFormat::unbroken(ReportFormat::frequency(band.worstFrequencyHz)),
                                      outcomeCell(band.outcome)});
        }
    }
    return rows;
}

// Every measured stage with its attempt and the warnings its capture raised.
QString stageRowsHtml(const InspectionResult &result)
{
    // No captures means no section at all, rather than a heading over an empty table.
    if (result.captures.isEmpty())
        return QString();
    QString rows;
    const QString rowTemplate =
        QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>");
    for (const InspectionCapture &capture : result.captures) {
        QStringList warnings;
        // Each warning is escaped before the join, because escaping afterwards would also hit the
        // line-break tags between them.
        for (const QString &warning : capture.warnings)
            warnings << escaped(warning);
        // Shown from 1: index 2 of 4 gives "3/4". A negative index or a zero count leaves the cell
        // empty; otherwise index -1 of 4 would print "0/4".
        const QString step = capture.stageIndex >= 0 && capture.stageCount > 0
                                 ? QStringLiteral("%1/%2").arg(capture.stageIndex + 1).arg(capture.stageCount)
                                 : QString();
        rows += fillTemplateOnce(rowTemplate, {step, escaped(inspectionStageDisplayName(capture.stageId)),
                                               QString::number(capture.attempt),
                                               ReportFormat::localTimestamp(capture.completedAt),
                                               warnings.join(QStringLiteral("<br>"))});
    }
    return fillTemplateOnce(tr("<p><b>Stages</b></p><table><tr><th>Step</th><th>Stage</th><th>Attempt</th>"
                               "<th>Completed</th><th>Warnings</th></tr>%1</table>"),
                            {rows});
}

} // namespace

// Returns plain text, and the strict form contains a less-than sign, so a caller that builds HTML
// has to escape it as bandRowsHtml does.
QString limitBandText(const InspectionLimitBand &band)
{
    const QString limit = ReportFormat::decimal(band.limitDb);
    return band.rule == InspectionLimitRule::MaximumStrict ? QStringLiteral("< ") + limit
                                                           : QString::fromUtf8("\xc2\xb1") + limit;
}

namespace Rq14InspectionReportWriter {

// reportComplete comes from the caller because the result does not hold it; a checkpoint passes
// false. Top-level keys are written even when their value is empty. The order of the inserts has
// no effect, as QJsonObject keeps its keys sorted.
QJsonObject buildReportJson(const InspectionResult &result, bool reportComplete)
{
    QJsonObject object;
    object.insert(QStringLiteral("schema"), QStringLiteral("rq14_full_inspection"));
    // The same number stands in the snapshots and the checkpoint, each set on its own, so a change
    // of format has to look at all three.
    object.insert(QStringLiteral("version"), 3);
    object.insert(QStringLiteral("runId"), result.runId);
    object.insert(QStringLiteral("inspectionMode"), inspectionModeName(result.mode));
    object.insert(QStringLiteral("inspectionModeDisplay"), inspectionModeDisplayName(result.mode));
    object.insert(QStringLiteral("deviceModel"), result.deviceModel);
    object.insert(QStringLiteral("deviceUid"), result.deviceUid);
    object.insert(QStringLiteral("softwareVersion"), result.softwareVersion);
    object.insert(QStringLiteral("firmwareVersion"), result.firmwareVersion);
    object.insert(QStringLiteral("hardwareVersion"), result.hardwareVersion);
    object.insert(QStringLiteral("factoryCalibrationFile"), result.factoryCalibrationFile);
    object.insert(QStringLiteral("factoryCalibrationSha256"), result.factoryCalibrationSha256);
    object.insert(QStringLiteral("startedAt"), inspectionTimestamp(result.startedAt));
    object.insert(QStringLiteral("finishedAt"), inspectionTimestamp(result.finishedAt));
    object.insert(QStringLiteral("inspectionOutcome"), testOutcomeName(result.inspectionOutcome));
    object.insert(QStringLiteral("outcome"), testOutcomeName(result.outcome));
    object.insert(QStringLiteral("completedStages"), completedStagesToJson(result.completedStages));
    object.insert(QStringLiteral("stageCount"), result.stageCount);
    object.insert(QStringLiteral("inspectionComplete"), result.inspectionComplete);
    object.insert(QStringLiteral("reportComplete"), reportComplete);
    object.insert(QStringLiteral("error"), result.error);
    object.insert(QStringLiteral("restoreError"), result.restoreError);
    object.insert(QStringLiteral("reportError"), result.reportError);
    object.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(result.warnings));
    // These values are constants, not taken from the captures; the count and method of a given
    // averaged capture are in its snapshot.
    object.insert(QStringLiteral("dynamicRangeAverage"),
                  QJsonObject{{QStringLiteral("count"), 5},
                              {QStringLiteral("method"), QStringLiteral("client_linear_power")}});
    object.insert(QStringLiteral("captures"), capturesToJson(result.captures));
    QJsonArray curves;
    for (const InspectionMetricResult &metric : result.curves)
        curves.append(metricResultToJson(metric));
    object.insert(QStringLiteral("curves"), curves);
    return object;
}

// Repeats the device, mode and stage keys so the snapshots can be read without the report. The
// return value is already serialised text.
QByteArray buildSnapshotsJson(const InspectionResult &result)
{
    QJsonObject object;
    object.insert(QStringLiteral("schema"), QStringLiteral("rq14_full_inspection_snapshots"));
    object.insert(QStringLiteral("version"), 3);
    object.insert(QStringLiteral("deviceUid"), result.deviceUid);
    object.insert(QStringLiteral("inspectionMode"), inspectionModeName(result.mode));
    object.insert(QStringLiteral("completedStages"), completedStagesToJson(result.completedStages));
    object.insert(QStringLiteral("stageCount"), result.stageCount);
    object.insert(QStringLiteral("inspectionComplete"), result.inspectionComplete);
    QJsonArray captures;
    for (const InspectionCapture &capture : result.captures)
        captures.append(captureSnapshotToJson(capture));
    object.insert(QStringLiteral("captures"), captures);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Joins the page from top to bottom: head, times, band table, notes, stages, end. reportError is
// not shown here; it goes into the report JSON.
QString buildReportHtml(const InspectionResult &result)
{
    // The page head: the outcome as it stands, every other label and value escaped.
    const QString html =
        ReportFormat::PageTemplate(ReportFormat::pageStart(ReportFormat::StyleSpacing::Compact))
            .add(QStringLiteral("<h1>"), escaped(tr("RQ-14 Inspection Report")))
            .add(QStringLiteral("</h1><p class=\"result\">"),
                 escaped(inspectionOutcomeDisplayName(result.outcome)))
            .add(QStringLiteral("</p><p>"), escaped(tr("Mode")))
            .add(QStringLiteral(": "), escaped(inspectionModeDisplayName(result.mode)))
            .add(QStringLiteral("<br>"), escaped(tr("Device")))
            .add(QStringLiteral(": "), escaped(result.deviceModel))
            .add(QStringLiteral("<br>"), escaped(tr("Serial")))
            .add(QStringLiteral(": "), escaped(result.deviceUid))
            .add(QStringLiteral("<br>"), escaped(tr("Software")))
            .add(QStringLiteral(": "), escaped(result.softwareVersion))
            .add(QStringLiteral("<br>"), escaped(tr("Firmware")))
            .add(QStringLiteral(": "), escaped(result.firmwareVersion))
            .add(QStringLiteral("<br>"), escaped(tr("Hardware")))
            .add(QStringLiteral(": "), escaped(result.hardwareVersion))
            .add(QStringLiteral("</p><p>"), escaped(tr("FactoryCal")))
            .add(QStringLiteral(": "), escaped(result.factoryCalibrationFile))
            .add(QStringLiteral("<br>SHA-256: "), escaped(result.factoryCalibrationSha256))
            .filled(QStringLiteral("</p>"));
    return html + ReportFormat::runTimes("Rq14InspectionReportWriter", result.startedAt, result.finishedAt) +
           fillTemplateOnce(tr("<table><tr><th>Metric</th><th>S-parameter</th><th>Frequency</th>"
                               "<th>Limit (dB)</th><th>Worst Value (dB)</th><th>Worst Frequency</th>"
                               "<th>Result</th></tr>%1</table>"),
                            {bandRowsHtml(result)}) +
           ReportFormat::runNotes("Rq14InspectionReportWriter", result.error, result.restoreError,
                                  result.warnings) +
           stageRowsHtml(result) + ReportFormat::pageEnd();
}

} // namespace Rq14InspectionReportWriter

QJsonObject buildCheckpointJson(const InspectionResult &result)
{
    QJsonObject object = Rq14InspectionReportWriter::buildReportJson(result, false);
    // insert() replaces the value of an existing key, so this must come after buildReportJson,
    // whose own schema it overwrites.
    object.insert(QStringLiteral("schema"), QStringLiteral("rq14_full_inspection_checkpoint"));
    object.insert(QStringLiteral("version"), 3);
    object.insert(QStringLiteral("checkpoint"), true);
    object.insert(QStringLiteral("resumable"), false);
    // Parsing the bytes back nests the snapshots as a real object; inserted as text they would end
    // up as one long quoted string.
    object.insert(QStringLiteral("snapshots"),
                  QJsonDocument::fromJson(Rq14InspectionReportWriter::buildSnapshotsJson(result)).object());
    return object;
}

// Writes one row per point, so a curve without points adds no row. Values of the curve repeat on
// each of its rows, which lets a row be read alone.
QByteArray buildPointsCsv(const InspectionResult &result)
{
    // The 18 names here must match the 18 fields built per point, in the same order; a missing
    // optional value therefore leaves an empty field instead of being skipped.
    QString csv = QStringLiteral("metric,parameter,physical_sweep_id,frequency_hz,primary_real,primary_imag,"
                                 "secondary_real,secondary_imag,"
                                 "averaged_power,client_average_count,average_method,calculated_db,band_"
                                 "index,limit_db,rule,passed,outcome,"
                                 "input_capture_ids\n");
    for (const InspectionMetricResult &metric : result.curves) {
        const QString metricName = csvQuote(inspectionMetricName(metric.metric));
        const QString parameter = csvQuote(sParameterJsonName(metric.parameter));
        // One id can stand for a curve from a single sweep. With a count of 5 no single id fits,
        // so the field stays empty and input_capture_ids names the sources.
        const QString sweepId =
            metric.clientAverageCount <= 1 ? QString::number(metric.physicalSweepId) : QString();
        const QString averageMethod = csvQuote(metric.averageMethod);
        const QString outcome = csvQuote(testOutcomeName(metric.outcome));
        const QString inputs = csvQuote(metric.inputCaptureIds.join(QLatin1Char('|')));
        for (const InspectionMetricPoint &point : metric.points) {
            // Tested before any use of bands.at(), which requires an index in range. Index -1 and
            // index 2 of a curve with two bands both count as no band.
            const bool hasBand = point.bandIndex >= 0 && point.bandIndex < metric.bands.size();
            QStringList fields;
            fields << metricName << parameter << sweepId << number17(point.frequencyHz);
            // For an averaged point both primary fields stay empty and averaged_power is filled
            // below; for other points it is the reverse.
            if (point.usesAveragedPower)
                fields << QString() << QString();
            else
                fields << number17(point.primary.real()) << number17(point.primary.imag());
            if (point.hasSecondary)
                fields << number17(point.secondary.real()) << number17(point.secondary.imag());
            else
                fields << QString() << QString();
            fields << (point.usesAveragedPower ? number17(point.averagedPower) : QString());
            // Without a band the row shows limit 0 and maximum_strict as fillers, while band_index
            // is written as stored, so a reader has to check band_index first. passed belongs to
            // the point, outcome to the whole curve.
            fields << QString::number(metric.clientAverageCount) << averageMethod
                   << number17(point.calculatedDb) << QString::number(point.bandIndex)
                   << (hasBand ? number17(metric.bands.at(point.bandIndex).limitDb) : QStringLiteral("0"))
                   << csvQuote(hasBand ? inspectionLimitRuleName(metric.bands.at(point.bandIndex).rule)
                                       : QStringLiteral("maximum_strict"))
                   << (point.passed ? QStringLiteral("true") : QStringLiteral("false")) << outcome << inputs;
            csv += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
        }
    }
    return csv.toUtf8();
}
