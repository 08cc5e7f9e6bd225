/*
 * Turns a finished Z38TestResult into its documents: the JSON report with the embedded reference,
 * a CSV with one row per measured point, and the HTML inspection page. It also checks run and
 * device identifiers and builds the report folder path and the PDF name. The builders only read
 * the result and return text or JSON; nothing is written to disk here. All three walk the items by
 * index, so thresholds, item results and reference curves must be in the order of z38TestItems().
 */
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

// The time is converted to UTC first, because the trailing Z is plain text in the format and
// converts nothing: 14:30 at UTC+2 is written as 12:30 with a Z. An invalid time becomes an empty
// string.
QString isoUtc(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

// Written without padding, so 15 becomes "0xf".
QString hexText(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

QJsonObject complexJson(const std::complex<double> &value)
{
    return QJsonObject{{QStringLiteral("real"), value.real()}, {QStringLiteral("imag"), value.imag()}};
}

// The flags appear twice, as the raw word and as one boolean per bit, so a reader need not know
// the bit layout. Session, generation, sweep and sequence counters are written as text, because a
// JSON number read as a double is exact only up to 2 to the power of 53.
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

// The flag values are literals that mirror the tests in checkZ38FrameHeader, so a flag check added
// there needs an entry here as well. Unlocked is listed as false, although a set bit only produces
// a warning there. The keys match those of frameHeaderJson, so actual and expected can be compared
// field by field.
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

// Returns JSON null when no frame was recorded, which sets that case apart from a recorded frame
// without mismatches, whose summary is an empty string.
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

using ReportFormat::csvQuote;
using ReportFormat::escaped;
using ReportFormat::fillTemplateOnce;

// The text is escaped after translation, so a character such as & or < in a translated label does
// not become markup.
QString label(const char *text)
{
    return escaped(QCoreApplication::translate("Z38TestReport", text));
}

// One table row; an item never measured shows a dash, as the results dialog does, not a zero that
// reads as a perfect result.
QString z38ReportRow(const Z38TestItem &item, double tolerance, const Z38TestItemResult &r)
{
    const QString none = QStringLiteral("\u2014");
    // Measured means that at least one point was stored. An item that stopped with an error at its
    // fifth point still shows the figures of the first four; one that stopped at its first point
    // shows dashes.
    const bool measured = !r.points.isEmpty();
    const TestOutcome outcome = TestOutcome(r.outcome);
    // The first placeholder supplies the opening of the row, which is why the template holds only
    // the closing tag. The standard's name serves as the translation source, so renaming it in
    // z38StandardName also loses its translation here. The temporary UTF-8 buffer lives until the
    // end of the full expression, long enough for the translate call.
    return fillTemplateOnce(
        QStringLiteral("%1<td>%2</td><td>%3</td><td class=\"n\">%4</td><td class=\"n\">%5</td>"
                       "<td class=\"n\">%6</td><td class=\"n\">%7</td><td class=\"n\">%8</td></tr>"),
        {ReportFormat::rowStart(outcome),
         escaped(QCoreApplication::translate("Z38TestReport",
                                             z38StandardName(item.standard).toUtf8().constData())),
         escaped(item.sParameter), ReportFormat::decimal(tolerance),
         measured ? ReportFormat::decibels(r.maxDeviationDb, 4) : none,
         measured ? ReportFormat::unbroken(ReportFormat::frequency(r.worstFrequencyHz)) : none,
         measured ? QString::number(r.exceededPoints) : none,
         ReportFormat::verdict(escaped(z38OutcomeShownName(r.outcome)), outcome)});
}

} // namespace

// Seventeen significant digits are enough to read back the same double, at the price of forms such
// as 0.10000000000000001 for 0.1. NaN and infinity give an empty string, which is an empty CSV
// field.
QString z38Number(double value)
{
    if (!std::isfinite(value))
        return QString();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return QString::fromLatin1(buffer);
}

// Describes the reference as it was loaded: hashes, mapping and source document are copied from
// the record, not computed here. The data stages and the interpolation method are fixed texts, so
// a change in how the curves are produced must be carried over by hand. The raw sourceBytes are
// not included.
QJsonObject referenceDocumentJson(const Mirel5FactoryReference &r)
{
    QJsonArray frequencies;
    for (double f : r.frequenciesHz)
        frequencies.append(f);
    QJsonArray curves;
    // Each curve gets its standard and parameter from the item table by index alone. A curve in
    // the wrong slot would be written under the wrong name without an error. An empty curve gives
    // an empty array.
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

// Takes everything from the result except the fixed sweep settings and the texts that identify the
// format. The measured points are only counted here; their values are in the CSV.
QJsonObject buildZ38ReportJson(const Z38TestResult &result)
{
    // Bandwidth, power, average count and settle delay are literals, not values read from the
    // result. If the test's settings change, these must change with them, as must the bandwidth
    // and power in buildZ38ReportHtml.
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
    // The coefficient range is written only when it is a real interval above zero. With the
    // default of 0 for both ends the two keys are absent, so a reader must treat them as optional.
    if (result.ecalCoefficientStartHz > 0 && result.ecalCoefficientStopHz > result.ecalCoefficientStartHz) {
        scan.insert(QStringLiteral("ecalCoefficientStartHz"), result.ecalCoefficientStartHz);
        scan.insert(QStringLiteral("ecalCoefficientStopHz"), result.ecalCoefficientStopHz);
    }
    QJsonArray thresholds;
    QJsonArray curves;
    for (int i = 0; i < Z38ItemCount; ++i) {
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        const Z38TestItemResult &r = result.items[size_t(i)];
        // Stores the tolerance used beside the item's default, so a changed limit can be seen
        // without knowing the defaults. Thresholds and curves are parallel arrays, one object per
        // item in the same order.
        thresholds.append(
            QJsonObject{{QStringLiteral("standard"), z38StandardName(item.standard)},
                        {QStringLiteral("parameter"), item.sParameter},
                        {QStringLiteral("toleranceDb"), numberOrNull(result.thresholds[size_t(i)])},
                        {QStringLiteral("defaultToleranceDb"), item.defaultToleranceDb}});
        // The outcome is written in two forms: a fixed name for programs, and a display text that
        // can depend on the interface language and should not be parsed. The sweep id is text for
        // the same reason as the counters in frameHeaderJson. An item that was not run still gets
        // an entry, with a point count of 0.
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
    // Without source bytes the reference file name is left empty, so the report does not point to
    // a file that has no content to hold.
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

// Writes the header and then one row per stored point, 4010 rows when all ten items have their 401
// points. An item without points adds no row, so the CSV alone does not show that it was skipped.
QByteArray buildZ38PointsCsv(const Z38TestResult &result)
{
    QString text =
        QStringLiteral("standard,parameter,outcome,physical_sweep_id,frequency_hz,measured_real,"
                       "measured_imag,reference_real,reference_imag,measured_db,reference_db,"
                       "deviation_db,tolerance_db,passed,measured_data_stage,reference_data_stage\n");
    for (int i = 0; i < Z38ItemCount; ++i) {
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        const Z38TestItemResult &r = result.items[size_t(i)];
        // The first four columns are the same for each point of an item, so they are put together
        // once and reused. The outcome here is that of the whole item, while the passed column
        // further on is that of the single point: a failed item can have many rows marked true.
        const QString head = csvQuote(z38StandardName(item.standard)) + QLatin1Char(',') +
                             csvQuote(item.sParameter) + QLatin1Char(',') +
                             csvQuote(z38OutcomeName(r.outcome)) + QLatin1Char(',') +
                             QString::number(r.physicalSweepId);
        const QString tolerance = z38Number(result.thresholds[size_t(i)]);
        for (const Z38TestPoint &p : r.points) {
            // The order must match the eight columns from frequency_hz to deviation_db in the
            // header line; nothing else ties the numbers to their names.
            const double numbers[8] = {p.frequencyHz,   p.measuredReal, p.measuredImag, p.referenceReal,
                                       p.referenceImag, p.measuredDb,   p.referenceDb,  p.deviationDb};
            QString line = head;
            bool finite = true;
            for (double n : numbers) {
                finite = finite && std::isfinite(n);
                line += QLatin1Char(',') + z38Number(n);
            }
            // One non-finite number drops the whole row, so an empty number field cannot appear
            // among these eight. The tolerance is not part of this test and would be left empty if
            // it were not finite.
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

// Builds the page in the order head, run times, item table, notes and page end. Texts from the
// result, such as the serial numbers, are escaped before they enter the markup, and label() does
// the same for the captions. The bandwidth of 1000 Hz and the power of 0 dBm are literals that
// have to agree with the scan block of buildZ38ReportJson.
QString buildZ38ReportHtml(const Z38TestResult &result)
{
    // The page head, field by field in reading order; the sweep settings are the test's own.
    const QString head =
        ReportFormat::PageTemplate(ReportFormat::pageStart(ReportFormat::StyleSpacing::Spaced))
            .add(QStringLiteral("<h1>"), label("Z38 Test Inspection Report"))
            .add(QStringLiteral("</h1><p class=\"result\">"), escaped(z38OutcomeShownName(result.outcome)))
            .add(QStringLiteral("</p><p>"), label("Device Serial"))
            .add(QStringLiteral(": "), escaped(result.deviceUid))
            .add(QStringLiteral("<br>"), label("Mirel5 Serial"))
            .add(QStringLiteral(": "), escaped(result.ecalSerialNumber))
            .add(QStringLiteral("<br>"), label("Software Version"))
            .add(QStringLiteral(": "), escaped(result.softwareVersion))
            .add(QStringLiteral("</p><p>"), label("Test Frequency"))
            .add(QStringLiteral(": "), ReportFormat::frequency(result.startHz))
            .add(QStringLiteral(" - "), ReportFormat::frequency(result.stopHz))
            .add(QStringLiteral("<br>"), label("Point Count"))
            .add(QStringLiteral(": "), QString::number(Z38PointCount))
            .add(QStringLiteral("<br>"), label("IFBW"))
            .add(QStringLiteral(": "), ReportFormat::frequency(1000.0))
            .add(QStringLiteral("<br>"), label("Power"))
            .add(QStringLiteral(": "), QStringLiteral("0"))
            .filled(QStringLiteral(" dBm</p>"));
    // Each of the ten items gets a row, measured or not, so the table has the same length for an
    // aborted run.
    QString rows;
    for (int i = 0; i < Z38ItemCount; ++i)
        rows +=
            z38ReportRow(z38TestItems()[size_t(i)], result.thresholds[size_t(i)], result.items[size_t(i)]);
    // The whole table with its tags is one translation source. Changing any heading or tag here
    // means that existing translations no longer match and the English text is used; a translation
    // must also keep the %1, or the rows have no place to go.
    const QString table = fillTemplateOnce(
        QCoreApplication::translate(
            "Z38TestReport",
            "<table><tr><th>Standard</th><th>S-parameter</th><th>Tolerance (dB)</th><th>Maximum Deviation "
            "(dB)</th><th>Worst Frequency</th><th>Exceeded Points</th><th>Result</th></tr>%1</table>"),
        {rows});
    // The notes receive the run error, the restore error and the warnings. The report error is not
    // passed on and is found only in the JSON report.
    return head + ReportFormat::runTimes("Z38TestReport", result.startedAt, result.finishedAt) + table +
           ReportFormat::runNotes("Z38TestReport", result.error, result.restoreError, result.warnings) +
           ReportFormat::pageEnd();
}

// Accepts 1 to 128 ASCII letters, digits, underscores and hyphens, starting with a letter or
// digit. "run-1" passes, "-run" and "a/b" do not. The \A and \z anchors cover the whole string,
// whereas $ would also match before a final line break.
bool isValidRunId(const QString &runId)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_-]{0,127}\\z"));
    return pattern.match(runId).hasMatch();
}

// Looser than the run id rule: an underscore or hyphen may come first, and there is no upper limit
// on the length. Spaces, dots and path separators are refused, as is an empty string.
bool isValidDeviceUid(const QString &deviceUid)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]+\\z"));
    return !deviceUid.isEmpty() && pattern.match(deviceUid).hasMatch();
}

// Only computes the path and does not create the folder. Surrounding blanks are removed, so "
// /data/reports/ " gives "/data/reports/Z38Test". A blank base gives an empty string rather than a
// folder in the current directory, so the caller has to test for that. A relative base is resolved
// against the current directory.
QString z38ReportRoot(const QString &reportBase)
{
    const QString base = reportBase.trimmed();
    if (base.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(base).absoluteFilePath(QStringLiteral("Z38Test")));
}

// Uses the start of the run, so names made at different moments for the same run agree. A run
// without a valid start takes the time of the call instead. UTC keeps the stamps in order when the
// local clock changes, and the resolution is one second.
QString z38RunTimestamp(const Z38TestResult &result)
{
    const QDateTime time =
        result.startedAt.isValid() ? result.startedAt.toUTC() : QDateTime::currentDateTimeUtc();
    return time.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

// A passed run of device A12 gives "A12_", the time stamp and "_PASS_report.pdf"; one that was not
// completed has NOT_RUN in that place. The three values are filled in by a single arg call, so a
// percent sign with a digit inside the first value is not taken for a later placeholder.
QString z38ReportPdfName(const Z38TestResult &result)
{
    return QStringLiteral("%1_%2_%3_report.pdf")
        .arg(result.deviceUid, z38RunTimestamp(result), z38OutcomeName(result.outcome).toUpper());
}
