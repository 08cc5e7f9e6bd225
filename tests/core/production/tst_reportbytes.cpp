/*
 * Renders two kinds of test report, each from one fully filled result, and compares every page and
 * points table byte for byte with a stored file. The two result builders feed reports_data(),
 * which renders all documents up front and puts each in a row of file name and bytes; reports()
 * then runs once per row. Default-constructed results go through both page writers too, so empty
 * texts, times and lists are covered. Every input is a fixed value, so a difference comes from the
 * writers or the formatting below them. REPORT_BYTES_DIR must be a string literal supplied by the
 * build.
 */
#include "production/z38reportdocuments.h"
#include "rq14/inspectionreportdocuments.h"

#include <QFile>
#include <QtTest>
#include <limits>

// The tables and pages of both production reports, whole, against the files kept beside this test:
// tools read the tables and people compare printed pages across runs, so a change to any byte is a
// change someone sees. A mismatch leaves the actual bytes as <name>.actual in the working folder.
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Local time, so the page reads the same clock on every machine.
QDateTime localTime(int hour, int minute, int second, int millisecond)
{
    return QDateTime(QDate(2025, 3, 4), QTime(hour, minute, second, millisecond), Qt::LocalTime);
}

Z38TestPoint z38Point(double frequencyHz, double deviationDb, bool passed)
{
    // Only frequency, deviation and verdict vary between points. The deviation is taken as given
    // and does not follow from the fixed levels: -6.0206 minus -6.1 would be 0.0794, so a writer
    // that worked it out again would print something else.
    Z38TestPoint p;
    p.frequencyHz = frequencyHz;
    p.measuredReal = 0.5;
    p.measuredImag = -0.1;
    p.referenceReal = 0.49;
    p.referenceImag = 1e-9;
    p.measuredDb = -6.0205999132796242;
    p.referenceDb = -6.1;
    p.deviationDb = deviationDb;
    p.passed = passed;
    return p;
}

// Every part of the page and table in use: each outcome of an item, unmeasured and non-finite
// items, markup and percent signs in texts, the notes at the end.
Z38TestResult z38Result()
{
    Z38TestResult r;
    r.runId = QStringLiteral("run-7");
    r.deviceUid = QStringLiteral("SIM%2<0001>");
    r.softwareVersion = QStringLiteral("1.4.2 \"beta\"");
    r.ecalSerialNumber = QStringLiteral("M5&7 %10");
    r.startedAt = localTime(13, 6, 7, 89);
    r.finishedAt = localTime(13, 9, 59, 900);
    r.startHz = 300000.0;
    // The nearest double lies about one millionth of a hertz below 6 GHz, so rounded text and
    // full-precision text differ for this value.
    r.stopHz = 5999999999.9999995;
    r.thresholds[3] = 0.1234567890123456;
    r.thresholds[9] = nan;
    r.outcome = 2;
    r.items[0].outcome = 1;
    // The largest 64-bit unsigned number. Passing it through a double or a signed integer on the
    // way to the text would change its digits.
    r.items[0].physicalSweepId = 18446744073709551615ull;
    r.items[0].maxDeviationDb = 0.0123;
    r.items[0].worstFrequencyHz = 2010066500.0000002;
    r.items[0].points = {z38Point(300000.0, 0.0123, true), z38Point(2010066500.0000002, -0.0001, true)};
    r.items[1].outcome = 2;
    r.items[1].physicalSweepId = 42;
    r.items[1].maxDeviationDb = -1.23456;
    // Just under 1 kHz: rounded to whole hertz it reads 1000, so picking the unit before or after
    // rounding gives different text.
    r.items[1].worstFrequencyHz = 999.6;
    // Deliberately different from the three points listed below, which shows whether the stored
    // count is printed or the rows are counted.
    r.items[1].exceededPoints = 12;
    r.items[1].points = {z38Point(1e9, -1.23456, false), z38Point(nan, 0.0, false),
                         z38Point(2e9, inf, false)};
    r.items[2].outcome = 3;
    r.items[2].error = QStringLiteral("stalled");
    r.items[2].maxDeviationDb = nan;
    r.items[2].worstFrequencyHz = nan;
    r.items[2].points = {z38Point(1.5e6, 0.5, false)};
    r.items[3].outcome = 4;
    // Too small for a few decimals: at four places it rounds to zero, and the text then depends on
    // how the sign of a rounded zero is treated.
    r.items[3].maxDeviationDb = -0.00001;
    r.items[3].worstFrequencyHz = 50.0;
    r.items[3].points = {z38Point(50.0, -0.00001, true)};
    r.items[3].points[0].measuredImag = -0.0; // the table writes the sign, as %.17g does
    r.error = QStringLiteral("Frame <rejected> & 100% lost");
    r.restoreError = QStringLiteral("Restore \"failed\"");
    r.warnings = QStringList{QStringLiteral("w1 %1"), QStringLiteral("w2 <b>")};
    return r;
}

InspectionBandResult band(double startHz, double stopHz, double limitDb, InspectionLimitRule rule,
                          TestOutcome outcome, double worstDb, double worstHz)
{
    InspectionBandResult b;
    b.startHz = startHz;
    b.stopHz = stopHz;
    b.limitDb = limitDb;
    b.rule = rule;
    b.outcome = outcome;
    b.worstValueDb = worstDb;
    b.worstFrequencyHz = worstHz;
    return b;
}

InspectionMetricPoint inspectionPoint(double frequencyHz, double db, int bandIndex, bool passed)
{
    InspectionMetricPoint p;
    p.frequencyHz = frequencyHz;
    p.primary = Complex(0.1, -0.2);
    p.calculatedDb = db;
    p.bandIndex = bandIndex;
    p.passed = passed;
    return p;
}

// Both rules, every band outcome, averaged power, a second trace, a point outside every band,
// stages with warnings, markup and percent signs in texts, the notes at the end.
InspectionResult inspectionResult()
{
    InspectionResult r;
    r.runId = QStringLiteral("0b8a0f9e-1111-4222-8333-444455556666");
    r.mode = InspectionMode::SingleMechanicalKit;
    r.deviceModel = QStringLiteral("RQ-14 %5 <b>");
    r.deviceUid = QStringLiteral("SN\"42&");
    r.softwareVersion = QStringLiteral("2.0");
    r.firmwareVersion = QStringLiteral("fw %1");
    r.hardwareVersion = QStringLiteral("C");
    r.factoryCalibrationFile = QStringLiteral("/cal/factory & co.json");
    // A value that looks like a placeholder. If the page were filled in several passes, a later
    // pass would replace it with another text.
    r.factoryCalibrationSha256 = QStringLiteral("%1");
    // The finish time stays unset here, so the page also has to print a missing time.
    r.startedAt = localTime(8, 0, 0, 1);
    r.outcome = TestOutcome::Fail;

    InspectionMetricResult direct;
    direct.metric = InspectionMetric::EffectiveDirectivity;
    direct.parameter = SParamS11;
    direct.outcome = TestOutcome::Fail;
    direct.physicalSweepId = 7;
    direct.averageMethod = QStringLiteral("a\"b");
    direct.inputCaptureIds = QStringList{QStringLiteral("run-1"), QStringLiteral("run-2")};
    direct.bands = {
        band(1e5, 1e6, -50, InspectionLimitRule::MaximumStrict, TestOutcome::Pass, -61.23456, 5e5),
        band(1e6, 4.5e9, -55, InspectionLimitRule::MaximumStrict, TestOutcome::Fail, -54.9,
             2010066500.0000002),
        band(4.5e9, 6e9, -49, InspectionLimitRule::MaximumStrict, TestOutcome::Error, nan, nan)};
    // The third argument is an index into the bands above, and -1 marks a point that belongs to
    // none. A writer has to test for it before looking up a limit.
    direct.points = {inspectionPoint(1e5, -61.23456, 0, true),
                     inspectionPoint(2010066500.0000002, -54.9, 1, false),
                     inspectionPoint(6e9, nan, -1, false)};
    // The flag and the second value belong together: this is the only point of the three whose
    // secondary columns have something to show.
    direct.points[1].hasSecondary = true;
    direct.points[1].secondary = Complex(1e-300, -0.0);

    InspectionMetricResult tracking;
    tracking.metric = InspectionMetric::TransmissionTracking;
    tracking.parameter = SParamS21;
    tracking.outcome = TestOutcome::Pass;
    tracking.bands = {
        band(1e5, 6e9, 0.03, InspectionLimitRule::AbsoluteInclusive, TestOutcome::Pass, -0.0004, 1e9),
        band(1e7, 3e9, 0.1, InspectionLimitRule::AbsoluteInclusive, TestOutcome::NotRun, 0, 0)};
    tracking.points = {inspectionPoint(1e9, -0.0004, 0, true)};

    InspectionMetricResult isolation;
    isolation.metric = InspectionMetric::EffectiveIsolation;
    isolation.parameter = SParamS12;
    isolation.outcome = TestOutcome::Cancelled;
    isolation.clientAverageCount = 5;
    isolation.averageMethod = QStringLiteral("client_linear_power");
    isolation.bands = {
        band(1e5, 1e6, -82, InspectionLimitRule::MaximumStrict, TestOutcome::Cancelled, -90, 1e5)};
    InspectionMetricPoint averaged = inspectionPoint(1e5, -90, 0, true);
    averaged.usesAveragedPower = true;
    // Agrees with the level given to the point: 10·log10(1e-9) is -90 dB.
    averaged.averagedPower = 1e-9;
    isolation.points = {averaged};
    r.curves = {direct, tracking, isolation};

    InspectionCapture first;
    first.stageId = Rq14Inspection::InspectionStageId::DualLoad;
    first.stageIndex = 0;
    first.stageCount = 4;
    first.attempt = 2;
    first.completedAt = localTime(8, 1, 2, 300);
    first.warnings = QStringList{QStringLiteral("PLL <unlocked>"), QStringLiteral("Input overload")};
    // Apart from its stage this capture keeps its defaults, so the stage list must cope with an
    // unset index, count and time.
    InspectionCapture second;
    second.stageId = Rq14Inspection::InspectionStageId::DualShort;
    r.captures = {first, second};
    r.error = QStringLiteral("Inspection stage plan <invalid> 100%");
    r.restoreError = QStringLiteral("Original sweep configuration restore/readback mismatch");
    r.warnings = QStringList{QStringLiteral("w1 & more"), QStringLiteral("w2")};
    return r;
}

} // namespace

class ReportBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
};

void ReportBytesTest::reports_data()
{
    // Values streamed into a row must follow the order and the types of these columns; reports()
    // fetches them back by name.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("actual");
    const Z38TestResult z38 = z38Result();
    const InspectionResult inspection = inspectionResult();
    QTest::newRow("Z38 page") << "z38_report.html" << buildZ38ReportHtml(z38).toUtf8();
    QTest::newRow("Z38 page of a bare result")
        << "z38_report_bare.html" << buildZ38ReportHtml(Z38TestResult()).toUtf8();
    QTest::newRow("Z38 points") << "z38_points.csv" << buildZ38PointsCsv(z38);
    QTest::newRow("inspection page") << "rq14_report.html"
                                     << Rq14InspectionReportWriter::buildReportHtml(inspection).toUtf8();
    QTest::newRow("inspection page of a bare result")
        << "rq14_report_bare.html"
        << Rq14InspectionReportWriter::buildReportHtml(InspectionResult()).toUtf8();
    QTest::newRow("inspection points") << "rq14_points.csv" << buildPointsCsv(inspection);
}

void ReportBytesTest::reports()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, actual);
    QFile expectedFile(QStringLiteral(REPORT_BYTES_DIR "/") + file);
    const bool opened = expectedFile.open(QIODevice::ReadOnly);
    // With the file missing this reads nothing, so the comparison below differs and the actual
    // bytes are still written out. That is how a newly added row yields its first file.
    const QByteArray expected = expectedFile.readAll();
    if (actual != expected) {
        QFile out(file + QStringLiteral(".actual"));
        if (out.open(QIODevice::WriteOnly))
            out.write(actual);
    }
    // Checked only after the actual bytes are saved, because a failing QVERIFY2 returns from the
    // function at once. It also reports a missing file by its path instead of as a plain
    // difference in bytes.
    QVERIFY2(opened, qPrintable(expectedFile.fileName()));
    QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(ReportBytesTest)
#include "tst_reportbytes.moc"
