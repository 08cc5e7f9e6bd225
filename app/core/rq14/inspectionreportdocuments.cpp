#include "rq14/inspectionreportdocuments.h"

#include "files/reportfile.h"
#include "production/reportformat.h"
#include "rq14/inspectionplan.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14InspectionReportWriter", text);
}

// %.17g, empty when not finite.
QString number17(double value)
{
    return std::isfinite(value) ? QString::number(value, 'g', 17) : QString();
}

QString localTimestamp(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QJsonArray numbersToJson(const QVector<double> &values)
{
    QJsonArray array;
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

QJsonArray sweepIdsToJson(const QVector<quint64> &ids)
{
    QJsonArray array;
    for (const quint64 id : ids)
        array.append(QString::number(id));
    return array;
}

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
        average.insert(QStringLiteral("averagedPower"),
                       QJsonObject{{QStringLiteral("S21"), numbersToJson(capture.averagedPower[SParamS21])},
                                   {QStringLiteral("S12"), numbersToJson(capture.averagedPower[SParamS12])}});
        object.insert(QStringLiteral("dynamicRangeAverage"), average);
    }
    return object;
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// A failing or broken row stands out from the passing ones on the printed page.
QString rowStart(TestOutcome outcome)
{
    if (outcome == TestOutcome::Fail)
        return QStringLiteral("<tr bgcolor=\"#ffd0d0\">");
    if (outcome == TestOutcome::Error)
        return QStringLiteral("<tr bgcolor=\"#ffe2c0\">");
    return QStringLiteral("<tr>");
}

QString outcomeCell(TestOutcome outcome)
{
    const QString text = escaped(inspectionOutcomeDisplayName(outcome));
    return outcome == TestOutcome::Fail || outcome == TestOutcome::Error
               ? QStringLiteral("<b>%1</b>").arg(text)
               : text;
}

QString bandRowsHtml(const InspectionResult &result)
{
    QString rows;
    const QString rowTemplate = QStringLiteral(
        "%1<td>%2</td><td>%3</td><td class=\"n\">%4 - %5</td><td class=\"n\">%6</td><td class=\"n\">%7</td>"
        "<td class=\"n\">%8</td><td class=\"n\">%9</td></tr>");
    for (const InspectionMetricResult &metric : result.curves) {
        for (const InspectionBandResult &band : metric.bands) {
            rows += fillTemplateOnce(
                rowTemplate, {rowStart(band.outcome), escaped(inspectionMetricDisplayName(metric.metric)),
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

// Why a run ended as it did: without these an ERROR page shows nothing but an empty table.
QString runNotesHtml(const InspectionResult &result)
{
    QString html;
    if (!result.error.isEmpty())
        html += fillTemplateOnce(tr("<p><b>Test Error:</b> %1</p>"), {escaped(result.error)});
    if (!result.restoreError.isEmpty())
        html += fillTemplateOnce(tr("<p><b>Restore Error:</b> %1</p>"), {escaped(result.restoreError)});
    if (!result.warnings.isEmpty()) {
        QStringList warnings;
        for (const QString &warning : result.warnings)
            warnings << escaped(warning);
        html += fillTemplateOnce(tr("<p><b>Warnings:</b> %1</p>"), {warnings.join(QStringLiteral("<br>"))});
    }
    return html;
}

// Every measured stage with its attempt and the warnings its capture raised.
QString stageRowsHtml(const InspectionResult &result)
{
    if (result.captures.isEmpty())
        return QString();
    QString rows;
    const QString rowTemplate =
        QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>");
    for (const InspectionCapture &capture : result.captures) {
        QStringList warnings;
        for (const QString &warning : capture.warnings)
            warnings << escaped(warning);
        const QString step = capture.stageIndex >= 0 && capture.stageCount > 0
                                 ? QStringLiteral("%1/%2").arg(capture.stageIndex + 1).arg(capture.stageCount)
                                 : QString();
        rows += fillTemplateOnce(rowTemplate,
                                 {step, escaped(inspectionStageDisplayName(capture.stageId)),
                                  QString::number(capture.attempt), localTimestamp(capture.completedAt),
                                  warnings.join(QStringLiteral("<br>"))});
    }
    return fillTemplateOnce(tr("<p><b>Stages</b></p><table><tr><th>Step</th><th>Stage</th><th>Attempt</th>"
                               "<th>Completed</th><th>Warnings</th></tr>%1</table>"),
                            {rows});
}

} // namespace

QString fillTemplateOnce(const QString &templ, const QStringList &values)
{
    QString out;
    out.reserve(templ.size() + 64);
    const int n = values.size();
    for (int i = 0; i < templ.size(); ++i) {
        const QChar c = templ.at(i);
        if (c != QLatin1Char('%') || i + 1 >= templ.size() || !templ.at(i + 1).isDigit()) {
            out.append(c);
            continue;
        }
        // The longest placeholder number (up to two digits) that names a value.
        int index = templ.at(i + 1).digitValue();
        int length = 1;
        if (i + 2 < templ.size() && templ.at(i + 2).isDigit()) {
            const int twoDigits = index * 10 + templ.at(i + 2).digitValue();
            if (twoDigits >= 1 && twoDigits <= n) {
                index = twoDigits;
                length = 2;
            }
        }
        if (index >= 1 && index <= n) {
            out.append(values.at(index - 1));
            i += length;
        } else {
            out.append(c);
        }
    }
    return out;
}

QString csvQuote(const QString &text)
{
    QString inner = text;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString limitBandText(const InspectionLimitBand &band)
{
    const QString limit = ReportFormat::decimal(band.limitDb);
    return band.rule == InspectionLimitRule::MaximumStrict ? QStringLiteral("< ") + limit
                                                           : QString::fromUtf8("\xc2\xb1") + limit;
}

namespace Rq14InspectionReportWriter {

QJsonObject buildReportJson(const InspectionResult &result, bool reportComplete)
{
    QJsonObject object;
    object.insert(QStringLiteral("schema"), QStringLiteral("rq14_full_inspection"));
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

QString buildReportHtml(const InspectionResult &result)
{
    const QString head = QStringLiteral(
        "<html><head><meta charset=\"utf-8\"><style>body{font-family:sans-serif;font-size:10pt;}"
        "h1{font-size:18pt;}table{border-collapse:collapse;width:100%;}th,td{border:1px solid "
        "#666;padding:4px;}"
        ".result{font-size:22pt;font-weight:bold;}.n{white-space:nowrap;}</style></head><body><h1>%1</h1><p "
        "class=\"result\">%2</p>"
        "<p>%3: %4<br>%5: %6<br>%7: %8<br>%9: %10<br>%11: %12<br>%13: %14</p><p>%15: %16<br>SHA-256: "
        "%17</p>");
    // One pass over the template, so a "%5" inside a value is written as it stands.
    QString html = fillTemplateOnce(
        head, {escaped(tr("RQ-14 Inspection Report")), escaped(inspectionOutcomeDisplayName(result.outcome)),
               escaped(tr("Mode")), escaped(inspectionModeDisplayName(result.mode)), escaped(tr("Device")),
               escaped(result.deviceModel), escaped(tr("Serial")), escaped(result.deviceUid),
               escaped(tr("Software")), escaped(result.softwareVersion), escaped(tr("Firmware")),
               escaped(result.firmwareVersion), escaped(tr("Hardware")), escaped(result.hardwareVersion),
               escaped(tr("FactoryCal")), escaped(result.factoryCalibrationFile),
               escaped(result.factoryCalibrationSha256)});
    html += fillTemplateOnce(tr("<p>Start: %1<br>End: %2</p>"),
                             {localTimestamp(result.startedAt), localTimestamp(result.finishedAt)});
    html += fillTemplateOnce(tr("<table><tr><th>Metric</th><th>S-parameter</th><th>Frequency</th>"
                                "<th>Limit (dB)</th><th>Worst Value (dB)</th><th>Worst Frequency</th>"
                                "<th>Result</th></tr>%1</table>"),
                             {bandRowsHtml(result)});
    html += runNotesHtml(result);
    html += stageRowsHtml(result);
    html += QStringLiteral("</body></html>");
    return html;
}

} // namespace Rq14InspectionReportWriter

QJsonObject buildCheckpointJson(const InspectionResult &result)
{
    QJsonObject object = Rq14InspectionReportWriter::buildReportJson(result, false);
    object.insert(QStringLiteral("schema"), QStringLiteral("rq14_full_inspection_checkpoint"));
    object.insert(QStringLiteral("version"), 3);
    object.insert(QStringLiteral("checkpoint"), true);
    object.insert(QStringLiteral("resumable"), false);
    object.insert(QStringLiteral("snapshots"),
                  QJsonDocument::fromJson(Rq14InspectionReportWriter::buildSnapshotsJson(result)).object());
    return object;
}

QByteArray buildPointsCsv(const InspectionResult &result)
{
    QString csv = QStringLiteral("metric,parameter,physical_sweep_id,frequency_hz,primary_real,primary_imag,"
                                 "secondary_real,secondary_imag,"
                                 "averaged_power,client_average_count,average_method,calculated_db,band_"
                                 "index,limit_db,rule,passed,outcome,"
                                 "input_capture_ids\n");
    for (const InspectionMetricResult &metric : result.curves) {
        const QString metricName = csvQuote(inspectionMetricName(metric.metric));
        const QString parameter = csvQuote(sParameterJsonName(metric.parameter));
        const QString sweepId =
            metric.clientAverageCount <= 1 ? QString::number(metric.physicalSweepId) : QString();
        const QString averageMethod = csvQuote(metric.averageMethod);
        const QString outcome = csvQuote(testOutcomeName(metric.outcome));
        const QString inputs = csvQuote(metric.inputCaptureIds.join(QLatin1Char('|')));
        for (const InspectionMetricPoint &point : metric.points) {
            const bool hasBand = point.bandIndex >= 0 && point.bandIndex < metric.bands.size();
            QStringList fields;
            fields << metricName << parameter << sweepId << number17(point.frequencyHz);
            if (point.usesAveragedPower)
                fields << QString() << QString();
            else
                fields << number17(point.primary.real()) << number17(point.primary.imag());
            if (point.hasSecondary)
                fields << number17(point.secondary.real()) << number17(point.secondary.imag());
            else
                fields << QString() << QString();
            fields << (point.usesAveragedPower ? number17(point.averagedPower) : QString());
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
