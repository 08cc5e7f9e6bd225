#include "production/z38reportdocuments.h"

#include "files/reportfile.h"
#include "production/reportformat.h"
#include "production/z38evaluation.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>

namespace {

QString isoUtc(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

QString hexText(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

QJsonObject complexJson(const std::complex<double> &value)
{
    return QJsonObject{{QStringLiteral("real"), value.real()}, {QStringLiteral("imag"), value.imag()}};
}

QJsonObject frameHeaderJson(const TestFrameHeader &h)
{
    return QJsonObject{
        {QStringLiteral("flags"), hexText(h.flags)},
        {QStringLiteral("traceMask"), hexText(h.traceMask)},
        {QStringLiteral("atomic"), h.has(TestFrameHeader::Atomic)},
        {QStringLiteral("complete"), h.has(TestFrameHeader::Complete)},
        {QStringLiteral("terminal"), h.has(TestFrameHeader::Terminal)},
        {QStringLiteral("running"), h.has(TestFrameHeader::Running)},
        {QStringLiteral("unlocked"), h.has(TestFrameHeader::Unlocked)},
        {QStringLiteral("overload"), h.has(TestFrameHeader::Overload)},
        {QStringLiteral("unleveled"), h.has(TestFrameHeader::Unleveled)},
        {QStringLiteral("dataStage"), int(h.dataStage)},
        {QStringLiteral("sweepType"), int(h.sweepType)},
        {QStringLiteral("pointCount"), qint64(h.pointCount)},
        {QStringLiteral("averageTarget"), qint64(h.averageTarget)},
        {QStringLiteral("averageLevel"), qint64(h.averageLevel)},
        {QStringLiteral("deviceSession"), QString::number(h.deviceSession)},
        {QStringLiteral("configGeneration"), QString::number(h.configGeneration)},
        {QStringLiteral("processingGeneration"), QString::number(h.processingGeneration)},
        {QStringLiteral("controlGeneration"), QString::number(h.controlGeneration)},
        {QStringLiteral("physicalSweep"), QString::number(h.physicalSweep)},
        {QStringLiteral("sequence"), QString::number(h.sequence)},
        {QStringLiteral("startHz"), numberOrNull(h.startHz)},
        {QStringLiteral("stopHz"), numberOrNull(h.stopHz)},
        {QStringLiteral("ifBandwidthHz"), numberOrNull(h.ifbwHz)},
    };
}

QJsonObject expectedFrameJson(const RejectedFrameRecord::Expected &e)
{
    return QJsonObject{
        {QStringLiteral("atomic"), true},
        {QStringLiteral("complete"), true},
        {QStringLiteral("terminal"), true},
        {QStringLiteral("running"), false},
        {QStringLiteral("unlocked"), false},
        {QStringLiteral("overload"), false},
        {QStringLiteral("unleveled"), false},
        {QStringLiteral("dataStage"), e.dataStage},
        {QStringLiteral("sweepType"), e.sweepType},
        {QStringLiteral("pointCount"), e.pointCount},
        {QStringLiteral("averageTarget"), e.averageTarget},
        {QStringLiteral("traceMask"), hexText(e.traceMask)},
        {QStringLiteral("startHz"), numberOrNull(e.startHz)},
        {QStringLiteral("stopHz"), numberOrNull(e.stopHz)},
        {QStringLiteral("ifBandwidthHz"), numberOrNull(e.ifBandwidthHz)},
    };
}

QJsonValue rejectedFrameJson(const RejectedFrameRecord &record)
{
    if (!record.present)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{
        {QStringLiteral("summary"), record.mismatches.isEmpty() ? QString() : frameMismatchSummary(record)},
        {QStringLiteral("mismatches"), QJsonArray::fromStringList(record.mismatches)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(record.warnings)},
        {QStringLiteral("actual"), frameHeaderJson(record.actual)},
        {QStringLiteral("expected"), expectedFrameJson(record.expected)},
    };
}

QString csvQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString label(const char *text)
{
    return escaped(QCoreApplication::translate("Z38TestReport", text));
}

// A failing or broken item stands out from the passing ones on the printed page.
QString rowAttributes(int outcome)
{
    if (outcome == 2)
        return QStringLiteral(" bgcolor=\"#ffd0d0\"");
    if (outcome == 3)
        return QStringLiteral(" bgcolor=\"#ffe2c0\"");
    return QString();
}

// One table row; an item never measured shows a dash, as the results dialog does, not a zero that
// reads as a perfect result.
QString z38ReportRow(const Z38TestItem &item, double tolerance, const Z38TestItemResult &r)
{
    const QString none = QStringLiteral("\u2014");
    const bool measured = !r.points.isEmpty();
    QString outcome = escaped(z38OutcomeShownName(r.outcome));
    if (r.outcome == 2 || r.outcome == 3)
        outcome = QStringLiteral("<b>%1</b>").arg(outcome);
    return QStringLiteral("<tr%1><td>%2</td><td>%3</td><td class=\"n\">%4</td><td class=\"n\">%5</td>"
                          "<td class=\"n\">%6</td><td class=\"n\">%7</td><td class=\"n\">%8</td></tr>")
        .arg(rowAttributes(r.outcome),
             escaped(QCoreApplication::translate("Z38TestReport",
                                                 z38StandardName(item.standard).toUtf8().constData())),
             escaped(item.sParameter), ReportFormat::decimal(tolerance),
             measured ? ReportFormat::decibels(r.maxDeviationDb, 4) : none,
             measured ? ReportFormat::unbroken(ReportFormat::frequency(r.worstFrequencyHz)) : none,
             measured ? QString::number(r.exceededPoints) : none, outcome);
}

} // namespace

QString z38Number(double value)
{
    if (!std::isfinite(value))
        return QString();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return QString::fromLatin1(buffer);
}

QJsonObject referenceDocumentJson(const Mirel5FactoryReference &r)
{
    QJsonArray frequencies;
    for (double f : r.frequenciesHz)
        frequencies.append(f);
    QJsonArray curves;
    for (int i = 0; i < Z38ItemCount; ++i) {
        QJsonArray values;
        for (const auto &v : r.curves[size_t(i)])
            values.append(complexJson(v));
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        curves.append(QJsonObject{{QStringLiteral("standard"), z38StandardName(item.standard)},
                                  {QStringLiteral("parameter"), item.sParameter},
                                  {QStringLiteral("values"), values}});
    }
    return QJsonObject{
        {QStringLiteral("schemaVersion"), QStringLiteral("Z38Test.Reference.v3")},
        {QStringLiteral("source"), r.source},
        {QStringLiteral("sourceIdentifier"), r.sourceIdentifier},
        {QStringLiteral("ecalSerialNumber"), r.ecalSerialNumber},
        {QStringLiteral("coefficientSet"), r.coefficientSet},
        {QStringLiteral("readAt"), isoUtc(r.readAt)},
        {QStringLiteral("sourceSha256"), r.sourceSha256},
        {QStringLiteral("sourceDocument"), r.sourceDocument},
        {QStringLiteral("referenceDataStage"), QStringLiteral("mirel5_factory_standard_coefficients")},
        {QStringLiteral("measuredDataStage"), QStringLiteral("calibrated")},
        {QStringLiteral("interpolation"),
         QJsonObject{{QStringLiteral("algorithm"), QStringLiteral("linear-complex-real-imag-v1")},
                     {QStringLiteral("extrapolation"), QStringLiteral("rejected")}}},
        {QStringLiteral("mapping"), r.mapping},
        {QStringLiteral("frequenciesHz"), frequencies},
        {QStringLiteral("curves"), curves},
        {QStringLiteral("sha256"), r.sha256},
    };
}

QJsonObject buildZ38ReportJson(const Z38TestResult &result)
{
    QJsonObject scan{
        {QStringLiteral("requestedStartHz"), result.requestedStartHz},
        {QStringLiteral("requestedStopHz"), result.requestedStopHz},
        {QStringLiteral("startHz"), result.startHz},
        {QStringLiteral("stopHz"), result.stopHz},
        {QStringLiteral("pointCount"), Z38PointCount},
        {QStringLiteral("ifBandwidthHz"), 1000},
        {QStringLiteral("powerDbm"), 0},
        {QStringLiteral("sweepType"), QStringLiteral("linear")},
        {QStringLiteral("averageCount"), 1},
        {QStringLiteral("dataStage"), QStringLiteral("calibrated")},
        {QStringLiteral("ecalSettleDelayMs"), 250},
        {QStringLiteral("frequencySelection"), QStringLiteral("intersection_of_z38_request_mirel5_factory")},
    };
    if (result.ecalCoefficientStartHz > 0 && result.ecalCoefficientStopHz > result.ecalCoefficientStartHz) {
        scan.insert(QStringLiteral("ecalCoefficientStartHz"), result.ecalCoefficientStartHz);
        scan.insert(QStringLiteral("ecalCoefficientStopHz"), result.ecalCoefficientStopHz);
    }
    QJsonArray thresholds;
    QJsonArray curves;
    for (int i = 0; i < Z38ItemCount; ++i) {
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        const Z38TestItemResult &r = result.items[size_t(i)];
        thresholds.append(
            QJsonObject{{QStringLiteral("standard"), z38StandardName(item.standard)},
                        {QStringLiteral("parameter"), item.sParameter},
                        {QStringLiteral("toleranceDb"), numberOrNull(result.thresholds[size_t(i)])},
                        {QStringLiteral("defaultToleranceDb"), item.defaultToleranceDb}});
        curves.append(QJsonObject{{QStringLiteral("standard"), z38StandardName(item.standard)},
                                  {QStringLiteral("parameter"), item.sParameter},
                                  {QStringLiteral("outcome"), z38OutcomeName(r.outcome)},
                                  {QStringLiteral("outcomeDisplay"), z38OutcomeDisplayName(r.outcome)},
                                  {QStringLiteral("error"), r.error},
                                  {QStringLiteral("physicalSweepId"), QString::number(r.physicalSweepId)},
                                  {QStringLiteral("maxDeviationDb"), numberOrNull(r.maxDeviationDb)},
                                  {QStringLiteral("worstFrequencyHz"), numberOrNull(r.worstFrequencyHz)},
                                  {QStringLiteral("exceededPoints"), r.exceededPoints},
                                  {QStringLiteral("pointCount"), r.points.size()}});
    }
    const bool source = !result.reference.sourceBytes.isEmpty();
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("z38_test_report")},
        {QStringLiteral("version"), 6},
        {QStringLiteral("runId"), result.runId},
        {QStringLiteral("deviceUid"), result.deviceUid},
        {QStringLiteral("softwareVersion"), result.softwareVersion},
        {QStringLiteral("startedAt"), isoUtc(result.startedAt)},
        {QStringLiteral("finishedAt"), isoUtc(result.finishedAt)},
        {QStringLiteral("scan"), scan},
        {QStringLiteral("thresholds"), thresholds},
        {QStringLiteral("usesDefaultThresholds"), usesDefaultZ38Tolerances(result.thresholds)},
        {QStringLiteral("calibrationFile"), result.calibrationFile},
        {QStringLiteral("ecalSerialNumber"), result.ecalSerialNumber},
        {QStringLiteral("comparisonMode"), QStringLiteral("calibrated_live_vs_mirel5_factory_coefficients")},
        {QStringLiteral("measuredDataStage"), QStringLiteral("calibrated")},
        {QStringLiteral("referenceDataStage"), QStringLiteral("mirel5_factory_standard_coefficients")},
        {QStringLiteral("mirel5FactoryReferenceFile"),
         source ? QStringLiteral("mirel5_factory_reference.json") : QString()},
        {QStringLiteral("error"), result.error},
        {QStringLiteral("restoreError"), result.restoreError},
        {QStringLiteral("reportError"), result.reportError},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(result.warnings)},
        {QStringLiteral("lastRejectedFrame"), rejectedFrameJson(result.lastRejectedFrame)},
        {QStringLiteral("outcome"), z38OutcomeName(result.outcome)},
        {QStringLiteral("outcomeDisplay"), z38OutcomeDisplayName(result.outcome)},
        {QStringLiteral("curves"), curves},
        {QStringLiteral("reference"), referenceDocumentJson(result.reference)},
    };
}

QByteArray buildZ38PointsCsv(const Z38TestResult &result)
{
    QString text =
        QStringLiteral("standard,parameter,outcome,physical_sweep_id,frequency_hz,measured_real,"
                       "measured_imag,reference_real,reference_imag,measured_db,reference_db,"
                       "deviation_db,tolerance_db,passed,measured_data_stage,reference_data_stage\n");
    for (int i = 0; i < Z38ItemCount; ++i) {
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        const Z38TestItemResult &r = result.items[size_t(i)];
        const QString head = csvQuoted(z38StandardName(item.standard)) + QLatin1Char(',') +
                             csvQuoted(item.sParameter) + QLatin1Char(',') +
                             csvQuoted(z38OutcomeName(r.outcome)) + QLatin1Char(',') +
                             QString::number(r.physicalSweepId);
        const QString tolerance = z38Number(result.thresholds[size_t(i)]);
        for (const Z38TestPoint &p : r.points) {
            const double numbers[8] = {p.frequencyHz,   p.measuredReal, p.measuredImag, p.referenceReal,
                                       p.referenceImag, p.measuredDb,   p.referenceDb,  p.deviationDb};
            QString line = head;
            bool finite = true;
            for (double n : numbers) {
                finite = finite && std::isfinite(n);
                line += QLatin1Char(',') + z38Number(n);
            }
            if (!finite)
                continue;
            line += QLatin1Char(',') + tolerance + QLatin1Char(',') +
                    (p.passed ? QLatin1String("true") : QLatin1String("false")) +
                    QLatin1String(",calibrated,mirel5_factory_standard_coefficients\n");
            text += line;
        }
    }
    return text.toUtf8();
}

QString buildZ38ReportHtml(const Z38TestResult &result)
{
    static const QString head =
        QStringLiteral("<html><head><meta charset=\"utf-8\"><style>"
                       "body { font-family: sans-serif; font-size: 10pt; }"
                       "h1 { font-size: 18pt; }"
                       "table { border-collapse: collapse; width: 100%; }"
                       "th, td { border: 1px solid #666; padding: 4px; }"
                       ".result { font-size: 22pt; font-weight: bold; }"
                       ".n { white-space: nowrap; }"
                       "</style></head><body>"
                       "<h1>%1</h1><p class=\"result\">%2</p>"
                       "<p>%3: %4<br>%5: %6<br>%7: %8</p>"
                       "<p>%9: %10 - %11<br>%12: %13<br>%14: %15<br>%16: %17 dBm</p>");
    const QStringList values{label("Z38 Test Inspection Report"),
                             escaped(z38OutcomeShownName(result.outcome)),
                             label("Device Serial"),
                             escaped(result.deviceUid),
                             label("Mirel5 Serial"),
                             escaped(result.ecalSerialNumber),
                             label("Software Version"),
                             escaped(result.softwareVersion),
                             label("Test Frequency"),
                             ReportFormat::frequency(result.startHz),
                             ReportFormat::frequency(result.stopHz),
                             label("Point Count"),
                             QStringLiteral("401"),
                             label("IFBW"),
                             ReportFormat::frequency(1000.0),
                             label("Power"),
                             QStringLiteral("0")};
    // One pass, so a percent sign inside a value is never substituted again.
    QString html;
    for (int i = 0; i < head.size(); ++i) {
        if (head.at(i) == QLatin1Char('%') && i + 1 < head.size() && head.at(i + 1).isDigit()) {
            int j = i + 1;
            int n = 0;
            while (j < head.size() && head.at(j).isDigit() &&
                   n * 10 + head.at(j).digitValue() <= values.size())
                n = n * 10 + head.at(j++).digitValue();
            if (n >= 1) {
                html += values.at(n - 1);
                i = j - 1;
                continue;
            }
        }
        html += head.at(i);
    }
    auto local = [](const QDateTime &t) {
        return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) : QString();
    };
    html += QCoreApplication::translate("Z38TestReport", "<p>Start: %1<br>End: %2</p>")
                .arg(local(result.startedAt), local(result.finishedAt));
    QString rows;
    for (int i = 0; i < Z38ItemCount; ++i)
        rows +=
            z38ReportRow(z38TestItems()[size_t(i)], result.thresholds[size_t(i)], result.items[size_t(i)]);
    html +=
        QCoreApplication::translate(
            "Z38TestReport",
            "<table><tr><th>Standard</th><th>S-parameter</th><th>Tolerance (dB)</th><th>Maximum Deviation "
            "(dB)</th><th>Worst Frequency</th><th>Exceeded Points</th><th>Result</th></tr>%1</table>")
            .arg(rows);
    if (!result.error.isEmpty())
        html += QCoreApplication::translate("Z38TestReport", "<p><b>Test Error:</b> %1</p>")
                    .arg(escaped(result.error));
    if (!result.restoreError.isEmpty())
        html += QCoreApplication::translate("Z38TestReport", "<p><b>Restore Error:</b> %1</p>")
                    .arg(escaped(result.restoreError));
    if (!result.warnings.isEmpty()) {
        QStringList warnings;
        for (const QString &w : result.warnings)
            warnings << escaped(w);
        html += QCoreApplication::translate("Z38TestReport", "<p><b>Warnings:</b> %1</p>")
                    .arg(warnings.join(QStringLiteral("<br>")));
    }
    html += QStringLiteral("</body></html>");
    return html;
}

bool isValidRunId(const QString &runId)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_-]{0,127}\\z"));
    return pattern.match(runId).hasMatch();
}

bool isValidDeviceUid(const QString &deviceUid)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]+\\z"));
    return !deviceUid.isEmpty() && pattern.match(deviceUid).hasMatch();
}

QString z38ReportRoot(const QString &reportBase)
{
    const QString base = reportBase.trimmed();
    if (base.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(base).absoluteFilePath(QStringLiteral("Z38Test")));
}

QString z38RunTimestamp(const Z38TestResult &result)
{
    const QDateTime time =
        result.startedAt.isValid() ? result.startedAt.toUTC() : QDateTime::currentDateTimeUtc();
    return time.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString z38ReportPdfName(const Z38TestResult &result)
{
    return QStringLiteral("%1_%2_%3_report.pdf")
        .arg(result.deviceUid, z38RunTimestamp(result), z38OutcomeName(result.outcome).toUpper());
}
