/*
 * Checks the judging and reporting code for two kinds of test run, PCBA and Z38, with hand-built
 * frame headers, synthetic S-parameter traces and result structures instead of hardware. Small
 * helpers build a header, a flat trace and a frequency grid; the tests pass them to the judging
 * functions and compare outcomes, messages and counts. A slot whose name ends in _data fills a
 * table, and Qt Test runs the matching slot once for each row. The later tests put results through
 * the JSON, CSV and HTML builders and the number and template formatting below them. Many expected
 * strings are compared in full, so a change of wording in the production code has to be made here
 * too.
 */
#include "production/pcbajudging.h"
#include "production/reportformat.h"
#include "production/testdevicerecords.h"
#include "production/z38evaluation.h"
#include "production/z38reportdocuments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <cmath>
#include <limits>

namespace {

// Header that meets every PCBA rule. Each row of pcbaFrameHeader starts from a fresh copy and
// spoils one thing, so an unexpected finding points at that change. Fields not set here, such as
// sweepType, keep their defaults.
TestFrameHeader goodPcbaHeader()
{
    TestFrameHeader h;
    h.flags = TestFrameHeader::Complete | TestFrameHeader::Terminal | TestFrameHeader::Atomic;
    h.deviceSession = 1;
    h.pointCount = 1001;
    h.traceMask = 15;
    h.averageTarget = 1;
    h.averageLevel = 1;
    h.startHz = 100000.0;
    h.stopHz = 6e9;
    h.ifbwHz = 10000.0;
    return h;
}

// Flat trace of n points at one level, turned into an amplitude by 10^(dB/20): -40 dB gives 0.01.
// The phase of 0.3 rad makes both the real and the imaginary part nonzero, so code that looked at
// one part alone would get a wrong level.
QVector<std::complex<double>> constantDb(double dB, int n)
{
    return QVector<std::complex<double>>(n, std::polar(std::pow(10.0, dB / 20.0), 0.3));
}

// The test class has a slot of the same name, which hides this function inside its members. They
// must call it as ::z38Grid().
QVector<double> z38Grid()
{
    return z38FrequencyGrid(100000.0, 6000000000.0);
}

} // namespace

// The private slots are the test cases, and Qt Test runs them in the order declared. A _data slot
// must keep the exact name of its test plus the suffix, or the test finds no rows to fetch. The
// slots share no fields, so none depends on another having run.
class ProductionTest : public QObject
{
    Q_OBJECT

private slots:
    void pcbaFrameHeader_data();
    void pcbaFrameHeader();
    void pcbaJudging_data();
    void pcbaJudging();
    void pcbaWorstPoint();
    void pcbaOverall();
    void pcbaTexts();
    void z38Items();
    void z38Judging_data();
    void z38Judging();
    void z38Overall();
    void z38FrameHeader_data();
    void z38FrameHeader();
    void z38FrameAcceptance();
    void z38Grid();
    void z38TolerancesValidated();
    void reportIdentifiers_data();
    void reportIdentifiers();
    void reportDocuments();
    void reportHtmlEscapes();
    void readableNumbers_data();
    void readableNumbers();
    void reportHtmlReadable();
    void reportRowsMarkWhatFailed_data();
    void reportRowsMarkWhatFailed();
    void reportLimitsKeepEveryDigit_data();
    void reportLimitsKeepEveryDigit();
    void reportTextsStayText_data();
    void reportTextsStayText();
    void reportHeadFollowsItsOrder();
    void placeholdersFilledOnce_data();
    void placeholdersFilledOnce();
};

// The change column is a case number in the switch of pcbaFrameHeader. The two lists keep apart
// what refuses a frame and what is only noted beside the result.
void ProductionTest::pcbaFrameHeader_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QStringList>("mismatches");
    QTest::addColumn<QStringList>("warnings");
    const QString pll =
        QStringLiteral("PLL was not locked during the measurement; the result is for reference only");
    QTest::newRow("good") << 0 << QStringList() << QStringList();
    // A flag that must be absent is reported by its value; flags that must be present are reported
    // as missing, in the order Atomic, Complete, Terminal.
    QTest::newRow("running") << 1 << QStringList{"Running=true"} << QStringList();
    QTest::newRow("PLL only warns") << 2 << QStringList() << QStringList{pll};
    QTest::newRow("mask 7") << 3 << QStringList{"S-parameter mask=0x7, expected 0xf"} << QStringList();
    QTest::newRow("no flags") << 4 << QStringList{"Missing Atomic", "Missing Complete", "Missing Terminal"}
                              << QStringList();
    // Together with the 0.5 Hz row below, this pins the frequency tolerance: half a hertz is
    // accepted and 0.6 Hz is not.
    QTest::newRow("stop 0.6 Hz off") << 5
                                     << QStringList{"Stop frequency=6000000000.6 Hz, expected 6000000000"}
                                     << QStringList();
    QTest::newRow("start 0.5 Hz off is fine") << 6 << QStringList() << QStringList();
    QTest::newRow("average not reached")
        << 7 << QStringList{"Average level=0 has not reached target 1"} << QStringList();
    // Comparisons with NaN are false, so a test of the form "difference greater than tolerance"
    // would let this value through. The row makes sure it is reported.
    QTest::newRow("IFBW NaN") << 8 << QStringList{"IFBW=nan Hz, expected 10000"} << QStringList();
    // Two faults in one header must both be listed, sweep type first. The check therefore cannot
    // stop at the first mismatch.
    QTest::newRow("point count and sweep type")
        << 9 << QStringList{"Sweep type=1, expected 0", "Point count=1000, expected 1001"} << QStringList();
    // 0x1f holds all four wanted bits and one more. It must still be refused, so the mask is
    // compared for equality and not just for the bits it needs.
    QTest::newRow("mask 0x1f") << 10 << QStringList{"S-parameter mask=0x1f, expected 0xf"} << QStringList();
}

void ProductionTest::pcbaFrameHeader()
{
    QFETCH(int, change);
    TestFrameHeader h = goodPcbaHeader();
    switch (change) {
    case 1:
        h.flags |= TestFrameHeader::Running;
        break;
    case 2:
        h.flags |= TestFrameHeader::Unlocked;
        break;
    case 3:
        h.traceMask = 7;
        break;
    case 4:
        h.flags = 0;
        break;
    case 5:
        h.stopHz = 6e9 + 0.6;
        break;
    case 6:
        h.startHz = 100000.5;
        break;
    case 7:
        h.averageLevel = 0;
        break;
    case 8:
        h.ifbwHz = std::numeric_limits<double>::quiet_NaN();
        break;
    case 9:
        h.sweepType = 1;
        h.pointCount = 1000;
        break;
    case 10:
        h.traceMask = 0x1f;
        break;
    // Change 0 lands here and leaves the header good.
    default:
        break;
    }
    // The header goes through pcbaFrameView first, so the rows cover that conversion as well as
    // the check itself.
    const FrameHeaderFindings found = checkPcbaFrameHeader(pcbaFrameView(h));
    QTEST(found.mismatches, "mismatches");
    QTEST(found.warnings, "warnings");
}

// item is an index into pcbaTestItems(), whose order is S11, S22, S21, S12. Outcome 1 is a pass
// and 2 a fail. The exceeded column is quint32, hence the u suffix on its values, because the type
// streamed into a row must match its column.
void ProductionTest::pcbaJudging_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<double>("dB");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<quint32>("exceeded");
    // The reflection window includes its ends: exactly -10 dB and +10 dB pass, while -10.01 dB
    // fails at all 1001 points.
    QTest::newRow("S11 at -10 dB passes") << 0 << -10.0 << 1 << 0u;
    QTest::newRow("S22 at +10 dB passes") << 1 << 10.0 << 1 << 0u;
    QTest::newRow("S11 at -10.01 dB fails") << 0 << -10.01 << 2 << 1001u;
    // The transmission limit is strict, unlike the window: a level of -40 dB already fails, and
    // -40.01 dB is the first value tried that passes.
    QTest::newRow("S21 at -40 dB fails") << 2 << -40.0 << 2 << 1001u;
    QTest::newRow("S12 at -40.01 dB passes") << 3 << -40.01 << 1 << 0u;
}

void ProductionTest::pcbaJudging()
{
    QFETCH(int, item);
    QFETCH(double, dB);
    const PcbaItemResult r =
        judgePcbaItem(pcbaTestItems()[size_t(item)], pcbaFrequencyGrid(), constantDb(dB, PcbaPointCount));
    // The cast is needed because QTEST compares with a column of type int, and outcome is an
    // enumeration.
    QTEST(int(r.outcome), "outcome");
    QTEST(r.exceededPoints, "exceeded");
    QCOMPARE(r.points.size(), PcbaPointCount);
    // The level has been through a power and a logarithm, so it comes back with rounding error. A
    // flat trace has its minimum and maximum at the same level.
    QVERIFY(std::abs(r.minDb - dB) < 1e-9 && std::abs(r.maxDb - dB) < 1e-9);
}

// Covers how the worst point is chosen for both kinds of limit, and which input turns an item into
// an error (outcome 3) instead of a fail.
void ProductionTest::pcbaWorstPoint()
{
    QVector<std::complex<double>> values = constantDb(-60.0, PcbaPointCount);
    // For a "below" item the worst point is the highest one. At -45 dB this point still passes the
    // -40 dB limit but stands 15 dB above the rest, so its frequency is the one reported.
    values[10] = std::polar(std::pow(10.0, -45.0 / 20.0), 0.0);
    values[20] = 0.0; // -inf: passes a below row, fails a window row
    const PcbaItemResult s21 = judgePcbaItem(pcbaTestItems()[2], pcbaFrequencyGrid(), values);
    QCOMPARE(int(s21.outcome), 1);
    QCOMPARE(s21.worstFrequencyHz, pcbaFrequencyGrid().at(10));
    // The zero sample gives minus infinity in dB, which is kept as the minimum and does not count
    // as an error for this item.
    QVERIFY(std::isinf(s21.minDb));
    QVector<std::complex<double>> reflections = constantDb(0.0, PcbaPointCount);
    // Both points lie inside the window of -10 to 10 dB. The size of the deviation decides, not
    // its sign: 9 dB below beats 8 dB above, so point 6 is the worst.
    reflections[5] = std::polar(std::pow(10.0, 8.0 / 20.0), 0.0);
    reflections[6] = std::polar(std::pow(10.0, -9.0 / 20.0), 0.0);
    const PcbaItemResult s11 = judgePcbaItem(pcbaTestItems()[0], pcbaFrequencyGrid(), reflections);
    QCOMPARE(s11.worstFrequencyHz, pcbaFrequencyGrid().at(6)); // farthest from 0 dB
    reflections[7] = 0.0;
    // The same zero sample that passed for S21 fails here, since minus infinity lies below the
    // lower end of the window.
    QCOMPARE(int(judgePcbaItem(pcbaTestItems()[0], pcbaFrequencyGrid(), reflections).outcome), 2);

    QVector<double> grid = pcbaFrequencyGrid();
    // One point in the middle moved by 0.6 Hz is enough to refuse the whole grid, so checking only
    // the first and last frequency would not do.
    grid[500] += 0.6;
    PcbaItemResult off = judgePcbaItem(pcbaTestItems()[0], grid, constantDb(0.0, PcbaPointCount));
    QCOMPARE(int(off.outcome), 3);
    QCOMPARE(off.message, QStringLiteral("Frequency grid does not match the PCBA Test settings"));
    // A refused grid leaves no judged points behind, so no curve can be shown for data that was
    // not measured at the right frequencies.
    QVERIFY(off.points.isEmpty());
    // This brings the shift down to about 0.5 Hz, which is accepted again, the same margin as for
    // the header frequencies.
    grid[500] -= 0.1;
    QCOMPARE(int(judgePcbaItem(pcbaTestItems()[0], grid, constantDb(0.0, PcbaPointCount)).outcome), 1);
    const PcbaItemResult shortFrame =
        judgePcbaItem(pcbaTestItems()[0], grid.mid(0, 1000), constantDb(0.0, 1000));
    QCOMPARE(shortFrame.message, QStringLiteral("Acquisition data is incomplete; 1001 points are required"));
    // Either array short is incomplete, not only both.
    QCOMPARE(int(judgePcbaItem(pcbaTestItems()[0], pcbaFrequencyGrid(), constantDb(0.0, 1000)).outcome), 3);
    // A flat trace: every point is as bad as the first, which is the one reported.
    for (int item = 0; item < 4; ++item)
        QCOMPARE(judgePcbaItem(pcbaTestItems()[size_t(item)], pcbaFrequencyGrid(),
                               constantDb(-70.0, PcbaPointCount))
                     .worstFrequencyHz,
                 100000.0);
    // Each item judges its own trace of the frame (S11, S21, S12, S22 in that order).
    const QStringList frameOrder{QStringLiteral("S11"), QStringLiteral("S21"), QStringLiteral("S12"),
                                 QStringLiteral("S22")};
    // Items are listed in one order and stored in the frame in another: item 1 is S22 but reads
    // trace 3, and item 2 is S21 but reads trace 1. Indexing the frame by item number would swap
    // traces without any error.
    for (const PcbaTestItem &item : pcbaTestItems())
        QCOMPARE(frameOrder.at(item.sParameterIndex), item.name);
    values = constantDb(0.0, PcbaPointCount);
    // One NaN part in a single point makes the item an error with a message. Without an explicit
    // check the NaN would compare false with both limits and could slip past them.
    values[3] = {std::nan(""), 0.0};
    QCOMPARE(judgePcbaItem(pcbaTestItems()[0], pcbaFrequencyGrid(), values).message,
             QStringLiteral("Complex S-parameter value is not finite"));
}

// Sets the ranking of outcomes over the four items. The fail set on item 1 stays in place for the
// rest of the test, so the later steps show what outranks it.
void ProductionTest::pcbaOverall()
{
    std::array<PcbaItemResult, 4> items;
    for (auto &i : items)
        i.outcome = TestOutcome::Pass;
    QCOMPARE(overallPcbaOutcome(items), TestOutcome::Pass);
    items[1].outcome = TestOutcome::Fail;
    QCOMPARE(overallPcbaOutcome(items), TestOutcome::Fail);
    items[3].outcome = TestOutcome::Error;
    QCOMPARE(overallPcbaOutcome(items), TestOutcome::Error);
    // One item that was not run makes the whole test not run, even though item 1 has failed. An
    // incomplete test must not carry a final verdict.
    items[3].outcome = TestOutcome::NotRun;
    QCOMPARE(overallPcbaOutcome(items), TestOutcome::NotRun);
}

void ProductionTest::pcbaTexts()
{
    QCOMPARE(pcbaLimitText(pcbaTestItems()[0]), QStringLiteral("-10 dB ~ 10 dB"));
    QCOMPARE(pcbaLimitText(pcbaTestItems()[2]), QStringLiteral("< -40 dB"));
    // 1234567 Hz is 1.234567 MHz, which six significant digits shorten to 1.23457.
    QCOMPARE(formatPcbaFrequency(1234567.0), QStringLiteral("1.23457 MHz"));
    QCOMPARE(formatPcbaFrequency(100000.0), QStringLiteral("100 kHz"));
    QCOMPARE(formatPcbaFrequency(6e9), QStringLiteral("6 GHz"));
    // Six significant digits in every unit.
    QCOMPARE(formatPcbaFrequency(1234567890.0), QStringLiteral("1.23457 GHz"));
    QCOMPARE(formatPcbaFrequency(123456.7), QStringLiteral("123.457 kHz"));
    // Below 1 kHz the text is a whole number of hertz, so 999.4 loses its fraction.
    QCOMPARE(formatPcbaFrequency(999.4), QStringLiteral("999 Hz"));
    // Zero shows as a dash, so a frequency that was never set does not read as a measured one.
    QCOMPARE(formatPcbaFrequency(0.0), QStringLiteral("—"));
    QCOMPARE(pcbaOutcomeDisplayName(4), QStringLiteral("Cancelled"));
    // A number outside the known outcomes gives an empty text. The number 4 just above is still a
    // known one.
    QCOMPARE(pcbaOutcomeDisplayName(9), QString());
    QCOMPARE(pcbaFrequencyGrid().first(), 100000.0);
    QCOMPARE(pcbaFrequencyGrid().last(), 6e9);
}

// The ten keys name stored settings and are tied to positions: index 4 is Open_S11, for example.
// Changing the order would attach saved tolerances to other items.
void ProductionTest::z38Items()
{
    QStringList keys;
    for (int i = 0; i < Z38ItemCount; ++i)
        keys << z38ToleranceKey(i);
    QCOMPARE(keys,
             (QStringList{"Z38Test/Through_S11", "Z38Test/Through_S22", "Z38Test/Through_S21",
                          "Z38Test/Through_S12", "Z38Test/Open_S11", "Z38Test/Open_S22", "Z38Test/Short_S11",
                          "Z38Test/Short_S22", "Z38Test/Load_S11", "Z38Test/Load_S22"}));
    const Z38ToleranceSet defaults = defaultZ38Tolerances();
    // Same order as the keys: the through transmissions at indexes 2 and 3 have the tightest
    // default, 0.1 dB, and the through and load reflections the widest, 1 dB.
    QCOMPARE(defaults, (Z38ToleranceSet{1.0, 1.0, 0.1, 0.1, 0.2, 0.2, 0.2, 0.2, 1.0, 1.0}));
    QVERIFY(usesDefaultZ38Tolerances(defaults));
    Z38ToleranceSet custom = defaults;
    custom[4] = 0.25;
    QVERIFY(!usesDefaultZ38Tolerances(custom));
    // NaN equals nothing, itself included, so a set holding one must not count as the defaults.
    custom[4] = std::nan("");
    QVERIFY(!usesDefaultZ38Tolerances(custom));
}

// Deviation is measured minus reference in dB. It may have either sign, but the tolerance applies
// to its size: -0.3 dB fails against 0.2.
void ProductionTest::z38Judging_data()
{
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<double>("deviation");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("error");
    QTest::newRow("deviation equal to tolerance passes") << 0.25 << 0.25 << 1 << QString();
    QTest::newRow("beyond tolerance fails") << 0.2 << -0.3 << 2 << QString();
    // A tolerance of zero is legal and demands an exact match. It works in this row because the
    // factor is exactly 1, so measured and reference are identical.
    QTest::newRow("zero tolerance passes zero deviation") << 0.0 << 0.0 << 1 << QString();
    // A negative tolerance is an error (3) and not a fail, although no deviation could ever meet
    // it.
    QTest::newRow("negative tolerance") << -0.1 << 0.0 << 3 << "Tolerance must be finite and non-negative";
}

void ProductionTest::z38Judging()
{
    QFETCH(double, tolerance);
    QFETCH(double, deviation);
    const QVector<double> grid = ::z38Grid();
    const QVector<std::complex<double>> reference = constantDb(-3.0, Z38PointCount);
    // Exact dB values: measured = reference * 10^(deviation/20) at every point.
    QVector<std::complex<double>> measured = reference;
    // A deviation in dB is a ratio of amplitudes: 0.25 dB gives a factor of about 1.0292. The
    // phase stays as it was.
    const double factor = std::pow(10.0, deviation / 20.0);
    for (auto &v : measured)
        v *= factor;
    // The grid is passed twice, once for the measured trace and once for the reference. The last
    // argument is a sweep number that must come back unchanged in the result.
    const Z38TestItemResult r = evaluateZ38TestItem(grid, measured, reference, grid, tolerance, 77);
    QCOMPARE(r.physicalSweepId, quint64(77));
    QFETCH(int, outcome);
    // Only the 0.25 dB row takes this branch. It checks the size of the deviation and leaves
    // before the outcome is compared.
    if (outcome == 1 && deviation != 0.0) {
        // The rounding of dB may put the deviation a hair either side of the tolerance.
        QVERIFY(std::abs(r.maxDeviationDb - std::abs(deviation)) < 1e-9);
        return;
    }
    QCOMPARE(r.outcome, outcome);
    QTEST(r.error, "error");
    // Both traces are flat, so a deviation beyond the tolerance is found at every point.
    if (outcome == 2)
        QCOMPARE(r.exceededPoints, Z38PointCount);
}

// Ranks the outcomes of the ten items, then checks their two sets of names and the samples that
// have no usable dB value.
void ProductionTest::z38Overall()
{
    std::array<Z38TestItemResult, Z38ItemCount> items;
    for (auto &i : items)
        i.outcome = 1;
    QCOMPARE(overallZ38Outcome(items), 1);
    items[2].outcome = 2;
    QCOMPARE(overallZ38Outcome(items), 2);
    items[5].outcome = 3;
    QCOMPARE(overallZ38Outcome(items), 3);
    // A cancelled item makes the whole run "not completed" (0), although item 2 still holds a
    // fail.
    items[5].outcome = 4;
    QCOMPARE(overallZ38Outcome(items), 0);
    // What the page and the report call each outcome.
    const QStringList shown{z38OutcomeDisplayName(0), z38OutcomeDisplayName(1), z38OutcomeDisplayName(2),
                            z38OutcomeDisplayName(3), z38OutcomeDisplayName(4), z38OutcomeDisplayName(5)};
    QCOMPARE(shown, (QStringList{"Not completed", "PASS", "FAIL", "Error", "Cancelled", QString()}));
    // These are the names in the JSON and CSV. An unknown number such as 5 falls back to not_run
    // here, while the display name above is empty.
    const QStringList named{z38OutcomeName(0), z38OutcomeName(1), z38OutcomeName(2),
                            z38OutcomeName(3), z38OutcomeName(4), z38OutcomeName(5)};
    QCOMPARE(named, (QStringList{"not_run", "pass", "fail", "error", "cancelled", "not_run"}));
    // A zero magnitude stops the item at that point; what was judged stays.
    const QVector<double> grid = ::z38Grid();
    QVector<std::complex<double>> measured = constantDb(-3.0, Z38PointCount);
    // Index 7 is the eighth point, so points 0 to 6 are judged before it and the result keeps
    // exactly seven.
    measured[7] = 0.0;
    const Z38TestItemResult r =
        evaluateZ38TestItem(grid, measured, constantDb(-3.0, Z38PointCount), grid, 1.0, 1);
    QCOMPARE(r.outcome, 3);
    QCOMPARE(r.points.size(), 7);
    QCOMPARE(r.error,
             QStringLiteral("S-parameter magnitude is zero or invalid; cannot calculate dB deviation"));
    // A magnitude too large to hold in a double is as unusable as a zero one.
    measured[7] = std::complex<double>(1.5e308, 1.5e308);
    QCOMPARE(evaluateZ38TestItem(grid, measured, constantDb(-3.0, Z38PointCount), grid, 1.0, 1).outcome, 3);
    // Puts a good sample back, so that in the next call only the reference can cause the error.
    measured[7] = measured[6];
    QVector<std::complex<double>> reference = constantDb(-3.0, Z38PointCount);
    reference[9] = std::complex<double>(1.5e308, -1.5e308);
    QCOMPARE(evaluateZ38TestItem(grid, measured, reference, grid, 1.0, 1).outcome, 3);
}

// The change column selects a case in z38FrameHeader. The rules are close to those of the PCBA
// header, but with 401 points and an IFBW of 1000 Hz.
void ProductionTest::z38FrameHeader_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QStringList>("mismatches");
    QTest::addColumn<QStringList>("warnings");
    const QString pll =
        QStringLiteral("PLL was not locked during the measurement; the result is for reference only");
    QTest::newRow("good") << 0 << QStringList() << QStringList();
    QTest::newRow("running") << 1 << QStringList{"Running=true"} << QStringList();
    QTest::newRow("PLL only warns") << 2 << QStringList() << QStringList{pll};
    QTest::newRow("mask 0x1f") << 3 << QStringList{"S-parameter mask=0x1f, expected 0xf"} << QStringList();
    QTest::newRow("no flags") << 4 << QStringList{"Missing Atomic", "Missing Complete", "Missing Terminal"}
                              << QStringList();
    // Overload and an unstable level refuse the frame, unlike an unlocked PLL, which only adds a
    // warning.
    QTest::newRow("overload and unleveled")
        << 5 << QStringList{"Input overload", "Output level is not stable"} << QStringList();
    QTest::newRow("stop 0.6 Hz off") << 6
                                     << QStringList{"Stop frequency=6000000000.6 Hz, expected 6000000000"}
                                     << QStringList();
    QTest::newRow("start 0.5 Hz off is fine") << 7 << QStringList() << QStringList();
    QTest::newRow("average not reached")
        << 8 << QStringList{"Average level=0 has not reached target 1"} << QStringList();
    // The case for this row raises the reached level to 2 as well. Otherwise the header would also
    // be reported as not having reached its target, and the row would test two rules at once.
    QTest::newRow("average target 2") << 9 << QStringList{"Average target=2, expected 1"} << QStringList();
    QTest::newRow("IFBW NaN") << 10 << QStringList{"IFBW=nan Hz, expected 1000"} << QStringList();
    QTest::newRow("point count and sweep type")
        << 11 << QStringList{"Sweep type=1, expected 0", "Point count=400, expected 401"} << QStringList();
    QTest::newRow("start 1 Hz off") << 12 << QStringList{"Start frequency=100001 Hz, expected 100000"}
                                    << QStringList();
}

// Every rule a Z38 frame header must meet, one at a time, with the text the report keeps.
void ProductionTest::z38FrameHeader()
{
    QFETCH(int, change);
    TestFrameHeader h;
    // The header is built up here field by field. dataStage must be 1, or each row would show an
    // extra mismatch; z38FrameAcceptance tests that rule.
    h.flags = TestFrameHeader::Complete | TestFrameHeader::Terminal | TestFrameHeader::Atomic;
    h.dataStage = 1;
    h.pointCount = 401;
    h.traceMask = 15;
    h.averageTarget = 1;
    h.averageLevel = 1;
    h.startHz = 100000.0;
    h.stopHz = 6e9;
    h.ifbwHz = 1000.0;
    switch (change) {
    case 1:
        h.flags |= TestFrameHeader::Running;
        break;
    case 2:
        h.flags |= TestFrameHeader::Unlocked;
        break;
    case 3:
        h.traceMask = 0x1f;
        break;
    case 4:
        h.flags = 0;
        break;
    case 5:
        h.flags |= TestFrameHeader::Overload | TestFrameHeader::Unleveled;
        break;
    case 6:
        h.stopHz = 6e9 + 0.6;
        break;
    case 7:
        h.startHz = 100000.5;
        break;
    case 8:
        h.averageLevel = 0;
        break;
    case 9:
        h.averageTarget = 2;
        h.averageLevel = 2;
        break;
    case 10:
        h.ifbwHz = std::numeric_limits<double>::quiet_NaN();
        break;
    case 11:
        h.sweepType = 1;
        h.pointCount = 400;
        break;
    case 12:
        h.startHz = 100001.0;
        break;
    default:
        break;
    }
    // Only the mask is set; the other expectations are left at their defaults.
    RejectedFrameRecord::Expected expected;
    expected.traceMask = 15;
    const RejectedFrameRecord record = checkZ38FrameHeader(h, expected);
    // present is set for a good header too. It says that a header was recorded, not that it was
    // refused.
    QVERIFY(record.present);
    QTEST(record.mismatches, "mismatches");
    QTEST(record.warnings, "warnings");
}

// Checks a whole frame: header, grid and all four traces. One frame is spoiled and repaired in
// turn, and each repair must come before the next fault, or the earlier fault could be the one
// reported.
void ProductionTest::z38FrameAcceptance()
{
    FrameQueryResult frame;
    frame.ok = true;
    // A reference into the frame, so the fields set below belong to the frame that is validated.
    TestFrameHeader &h = frame.header;
    h.flags = TestFrameHeader::Complete | TestFrameHeader::Terminal | TestFrameHeader::Atomic |
              TestFrameHeader::Unlocked;
    h.dataStage = 1;
    h.pointCount = 401;
    h.traceMask = 15;
    h.averageTarget = 1;
    h.averageLevel = 1;
    h.startHz = 100000.0;
    h.stopHz = 6e9;
    h.ifbwHz = 1000.0;
    frame.frequencies = ::z38Grid();
    for (auto &s : frame.sParameters)
        s = constantDb(-1.0, Z38PointCount);
    RejectedFrameRecord record;
    QString error;
    QVERIFY(validateZ38Frame(100000.0, 6e9, 15, frame, &record, &error));
    // The unlocked flag set above gives one warning, and the frame is still accepted.
    QCOMPARE(record.warnings.size(), 1);
    // The traces lie in the order S11, S21, S12, S22, so index 2 is S12. Messages count points
    // from 1, which makes index 9 "point 10". Only the imaginary part is bad here, and for S11
    // below only the real part.
    frame.sParameters[2][9] = {0.0, std::nan("")};
    QVERIFY(!validateZ38Frame(100000.0, 6e9, 15, frame, &record, &error));
    QCOMPARE(error, QStringLiteral("VTF1 frame mismatch: S12 point 10 contains missing or non-finite data"));
    // A caller that does not want the text still learns the frame was refused.
    QVERIFY(!validateZ38Frame(100000.0, 6e9, 15, frame, &record, nullptr));
    frame.sParameters[2] = constantDb(-1.0, Z38PointCount);
    frame.sParameters[0][3] = {std::nan(""), 0.0};
    QVERIFY(!validateZ38Frame(100000.0, 6e9, 15, frame, &record, &error));
    QCOMPARE(error, QStringLiteral("VTF1 frame mismatch: S11 point 4 contains missing or non-finite data"));
    frame.sParameters[0] = constantDb(-1.0, Z38PointCount);
    // A trace that is one value short is refused as a whole, and the message names point 1, not
    // the point that is missing.
    frame.sParameters[3].removeLast();
    QVERIFY(!validateZ38Frame(100000.0, 6e9, 15, frame, &record, &error));
    QCOMPARE(error, QStringLiteral("VTF1 frame mismatch: S22 point 1 contains missing or non-finite data"));
    frame.sParameters[3] = constantDb(-1.0, Z38PointCount);
    // Index 120 is point 121, expected at 100000 + 120 * 14999750 = 1800070000 Hz. The shift of
    // 0.6 Hz is just past what is tolerated.
    frame.frequencies[120] += 0.6;
    QVERIFY(!validateZ38Frame(100000.0, 6e9, 15, frame, &record, &error));
    QCOMPARE(error,
             QStringLiteral(
                 "VTF1 frame mismatch: Frequency grid point 121=1800070000.6 Hz, expected 1800070000 Hz"));
    frame.frequencies = ::z38Grid();
    // Success must leave the error text alone. A caller therefore has to go by the return value
    // and not by whether the text is empty.
    error = QStringLiteral("kept");
    QVERIFY(validateZ38Frame(100000.0, 6e9, 15, frame, &record, &error));
    QCOMPARE(error, QStringLiteral("kept"));
    // Two header faults at once: both have to be in the record, data stage first.
    frame.header.dataStage = 0;
    frame.header.traceMask = 7;
    QVERIFY(!validateZ38Frame(100000.0, 6e9, 15, frame, &record, &error));
    QCOMPARE(record.mismatches,
             (QStringList{"Data stage=0, expected 1", "S-parameter mask=0x7, expected 0xf"}));
    // An empty record still gives a readable sentence instead of a bare prefix.
    QCOMPARE(frameMismatchSummary(RejectedFrameRecord()),
             QStringLiteral("VTF1 frame mismatch: no rejected-frame metadata is available"));
}

void ProductionTest::z38Grid()
{
    const QVector<double> grid = ::z38Grid();
    QCOMPARE(grid.size(), 401);
    // 401 points make 400 steps: (6e9 - 1e5) / 400 = 14999750 Hz.
    QCOMPARE(grid.at(1) - grid.at(0), 14999750.0);
    QCOMPARE(grid.last(), 6e9);
    // A stop below the start, or a start that is not a number, gives an empty grid. Callers must
    // expect that before they use its first or last point.
    QVERIFY(z38FrequencyGrid(6e9, 1e5).isEmpty());
    QVERIFY(z38FrequencyGrid(std::nan(""), 1e5).isEmpty());
}

void ProductionTest::z38TolerancesValidated()
{
    Z38ToleranceSet set = defaultZ38Tolerances();
    // Index 6 is Short S11, and the message must name that item so the operator knows which value
    // to correct.
    set[6] = std::nan("");
    QString error;
    QVERIFY(!validateZ38Tolerances(set, &error));
    QCOMPARE(error, QStringLiteral("Short/S11 tolerance must be finite and non-negative"));
    // The error pointer may be left out.
    QVERIFY(validateZ38Tolerances(defaultZ38Tolerances()));
    set = defaultZ38Tolerances();
    set[9] = 0.0; // no deviation allowed is a tolerance too
    QVERIFY(validateZ38Tolerances(set));
    set[9] = -0.001;
    QVERIFY(!validateZ38Tolerances(set));
}

// The two identifiers follow different rules: a run id has a limit of 128 characters and may not
// begin with an underscore, while a device UID accepts both of those rows. Full stops, blanks,
// slashes, line feeds and empty text are refused for both.
void ProductionTest::reportIdentifiers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("runId");
    QTest::addColumn<bool>("deviceUid");
    QTest::newRow("uuid") << "4f1c2a9e-1b2c-4d5e-8f90-123456789abc" << true << true;
    QTest::newRow("128 characters") << QString(128, QLatin1Char('a')) << true << true;
    QTest::newRow("129 characters") << QString(129, QLatin1Char('a')) << false << true;
    QTest::newRow("leading underscore") << "_run" << false << true;
    QTest::newRow("full stop") << "SIM.0001" << false << false;
    QTest::newRow("blank") << "SIM 0001" << false << false;
    QTest::newRow("parent folder") << ".." << false << false;
    QTest::newRow("slash") << "a/b" << false << false;
    QTest::newRow("empty") << "" << false << false;
    // "$" would also match before a final line feed.
    QTest::newRow("trailing line feed") << "SIM0001\n" << false << false;
    QTest::newRow("inner line feed") << "SIM\n0001" << false << false;
}

void ProductionTest::reportIdentifiers()
{
    QFETCH(QString, text);
    QTEST(isValidRunId(text), "runId");
    QTEST(isValidDeviceUid(text), "deviceUid");
}

// Feeds one sparse result to the JSON, file name and CSV builders, to show what they write for
// values that are missing, unknown or not finite.
void ProductionTest::reportDocuments()
{
    Z38TestResult result;
    result.runId = QStringLiteral("run1");
    result.deviceUid = QStringLiteral("SIM0001");
    // A number that is no known outcome, which must come out as not_run in the report and in the
    // file name.
    result.outcome = 7;
    result.items[0].outcome = 2;
    result.items[0].maxDeviationDb = std::nan("");
    Z38TestPoint point;
    point.frequencyHz = 100000.0;
    point.measuredReal = 0.5;
    point.measuredDb = 1e-5;
    result.items[0].points << point;
    // The second point differs from the first in its infinite level alone. The JSON count includes
    // it; the CSV leaves its line out.
    point.measuredDb = -std::numeric_limits<double>::infinity();
    result.items[0].points << point;
    const QJsonObject report = buildZ38ReportJson(result);
    QCOMPARE(report.value("schema").toString(), QStringLiteral("z38_test_report"));
    QCOMPARE(report.value("version").toInt(), 6);
    QCOMPARE(report.value("outcome").toString(), QStringLiteral("not_run"));
    QVERIFY(report.value("lastRejectedFrame").isNull());
    QCOMPARE(report.value("mirel5FactoryReferenceFile").toString(), QString());
    const QJsonObject first = report.value("curves").toArray().at(0).toObject();
    // JSON has no NaN or infinity, so such a number is written as null.
    QVERIFY(first.value("maxDeviationDb").isNull());
    QCOMPARE(first.value("pointCount").toInt(), 2);
    // The key is left out entirely, so a reader can tell "not known" from a value of zero.
    QVERIFY(!report.value("scan").toObject().contains("ecalCoefficientStartHz"));
    QCOMPARE(report.value("scan").toObject().value("ecalSettleDelayMs").toInt(), 250);
    // A rejected frame keeps what was expected of it beside what came.
    result.lastRejectedFrame.present = true;
    result.lastRejectedFrame.mismatches = QStringList{QStringLiteral("Running=true")};
    const QJsonObject rejected = buildZ38ReportJson(result).value("lastRejectedFrame").toObject();
    QCOMPARE(rejected.value("summary").toString(), QStringLiteral("VTF1 frame mismatch: Running=true"));
    const QJsonObject expected = rejected.value("expected").toObject();
    // The default given to toBool is the wrong answer on purpose: a flag missing from the document
    // fails the check instead of passing by chance. The loop below does the same with true.
    for (const char *flag : {"atomic", "complete", "terminal"})
        QVERIFY2(expected.value(flag).toBool(false), flag);
    for (const char *flag : {"running", "unlocked", "overload", "unleveled"})
        QVERIFY2(!expected.value(flag).toBool(true), flag);
    // Puts the result back to having no rejected frame before the remaining checks.
    result.lastRejectedFrame = RejectedFrameRecord();
    QCOMPARE(z38ReportPdfName(result).right(19), QStringLiteral("_NOT_RUN_report.pdf"));

    const QList<QByteArray> lines = buildZ38PointsCsv(result).split('\n');
    QCOMPARE(lines.size(), 3); // header, one finite point, and the empty rest after the last LF
    // 1e-5 has no exact binary form, and 17 significant digits show it as 1.0000000000000001e-05.
    // Values such as 0.5 are exact and stay short. The third field is the outcome name of the
    // item, not of the run.
    QCOMPARE(lines.at(1),
             QByteArray("\"Through\",\"S11\",\"fail\",0,100000,0.5,0,0,0,1.0000000000000001e-05,0,0,1,"
                        "false,calibrated,mirel5_factory_standard_coefficients"));
    QCOMPARE(z38Number(0.1), QStringLiteral("0.10000000000000001"));
    // At 17 significant digits a number from 1e17 upward switches to the exponent form.
    QCOMPARE(z38Number(1e17), QStringLiteral("1e+17"));

    // A reference that holds no data still yields all 15 keys and ten curves, so the shape of the
    // document does not depend on its content.
    const QJsonObject reference = referenceDocumentJson(Mirel5FactoryReference());
    QCOMPARE(reference.size(), 15);
    QCOMPARE(reference.value("curves").toArray().size(), 10);
    QCOMPARE(reference.value("readAt").toString(), QString());
}

void ProductionTest::reportHtmlEscapes()
{
    Z38TestResult result;
    result.ecalSerialNumber = QStringLiteral("M5&<1>");
    // The percent sign checks that a warning survives the filling of the page's placeholders.
    // Several warnings share one paragraph, separated by line breaks.
    result.warnings = QStringList{"w1 100%", "w2"};
    const QString html = buildZ38ReportHtml(result);
    QVERIFY(html.contains(QStringLiteral("M5&amp;&lt;1&gt;")));
    QVERIFY(html.contains(QStringLiteral("<p><b>Warnings:</b> w1 100%<br>w2</p>")));
    // Without warnings the paragraph is dropped and the page ends straight after the table.
    result.warnings.clear();
    QVERIFY(buildZ38ReportHtml(result).endsWith(QStringLiteral("</table></body></html>")));
}

void ProductionTest::readableNumbers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("tolerance 0.1") << "decimal" << 0.1 << "0.1";
    QTest::newRow("limit 0.03") << "decimal" << 0.03 << "0.03";
    QTest::newRow("limit -82") << "decimal" << -82.0 << "-82";
    QTest::newRow("decimal not finite") << "decimal" << nan << "";
    QTest::newRow("level") << "dB" << -45.12345 << "-45.123";
    QTest::newRow("level rounds up") << "dB" << -45.1236 << "-45.124";
    // Rounding to three places would give "-0.000"; the sign has to go.
    QTest::newRow("tiny negative reads zero") << "dB" << -0.0001 << "0.000";
    QTest::newRow("level not finite") << "dB" << nan << "";
    // The tail of the stored value lies far below one hertz and must not show, while the 500 Hz
    // must.
    QTest::newRow("grid point a step off") << "Hz" << 2010066500.0000002 << "2.0100665 GHz";
    QTest::newRow("6 GHz") << "Hz" << 6e9 << "6 GHz";
    QTest::newRow("1 GHz edge") << "Hz" << 1e9 << "1 GHz";
    // One hertz short of 1 GHz stays in MHz with all its digits and is not rounded up to the next
    // unit.
    QTest::newRow("below 1 GHz") << "Hz" << 999999999.0 << "999.999999 MHz";
    QTest::newRow("1.5 MHz") << "Hz" << 1.5e6 << "1.5 MHz";
    QTest::newRow("100 kHz") << "Hz" << 100000.0 << "100 kHz";
    QTest::newRow("1 kHz edge") << "Hz" << 1000.0 << "1 kHz";
    // Rounding to whole hertz comes before the choice of unit. The other way round this would read
    // "1000 Hz".
    QTest::newRow("999.6 Hz rounds to 1 kHz") << "Hz" << 999.6 << "1 kHz";
    QTest::newRow("50 Hz") << "Hz" << 50.0 << "50 Hz";
    QTest::newRow("frequency not finite") << "Hz" << nan << "";
}

void ProductionTest::readableNumbers()
{
    QFETCH(QString, kind);
    QFETCH(double, value);
    QFETCH(QString, text);
    const QString actual = kind == "decimal" ? ReportFormat::decimal(value)
                           : kind == "dB"    ? ReportFormat::decibels(value)
                                             : ReportFormat::frequency(value);
    QCOMPARE(actual, text);
}

// The page prints what a person reads: no %.17g tails, units on frequencies, one line per cell, a
// dash for an item never measured, and failing rows that stand out. The CSV keeps the exact form.
void ProductionTest::reportHtmlReadable()
{
    Z38TestResult result;
    result.startHz = 100000.0;
    result.stopHz = 6e9;
    result.thresholds[0] = 0.1;
    // References into the result, so the values set below are the ones the page prints.
    Z38TestItemResult &failing = result.items[0];
    failing.outcome = 2;
    failing.maxDeviationDb = 0.123456;
    failing.worstFrequencyHz = 2010066500.0000002;
    failing.exceededPoints = 3;
    Z38TestPoint point;
    point.frequencyHz = 2010066500.0000002;
    // An item counts as measured once it has a point. Without this line its row would show dashes
    // instead of its numbers.
    failing.points = {point};
    Z38TestItemResult &passing = result.items[1];
    passing.outcome = 1;
    passing.maxDeviationDb = 0.01;
    passing.worstFrequencyHz = 1e8;
    passing.points = {point};
    // Items 2..9 were never measured; their zeros must not read as a perfect result.
    const QString html = buildZ38ReportHtml(result);
    QVERIFY(html.contains(": 100 kHz - 6 GHz<br>"));
    QVERIFY(html.contains(": 1 kHz<br>"));
    // The 17-digit forms belong in the CSV and must not reach the page, neither for the tolerance
    // nor for the frequency.
    QVERIFY(!html.contains("0.10000000000000001"));
    QVERIFY(!html.contains("2010066500"));
    const QString dash = QString::fromUtf8("\xe2\x80\x94");
    const QString n = QStringLiteral("<td class=\"n\">");
    // Deviations show four decimals, so 0.123456 becomes 0.1235. The unbreakable space keeps a
    // frequency and its unit on one line.
    QVERIFY(html.contains("<tr bgcolor=\"#ffd0d0\"><td>Through</td><td>S11</td>" + n + "0.1</td>" + n +
                          "0.1235</td>" + n + "2.0100665&nbsp;GHz</td>" + n + "3</td>" + n +
                          "<b>FAIL</b></td></tr>"));
    QVERIFY(html.contains("<tr><td>Through</td><td>S22</td>" + n + "1</td>" + n + "0.0100</td>" + n +
                          "100&nbsp;MHz</td>" + n + "0</td>" + n + "PASS</td></tr>"));
    // Deviation, worst frequency and point count are dashes for the eight unmeasured items. Their
    // tolerance is known and is still printed.
    QCOMPARE(html.count(n + dash + "</td>" + n + dash + "</td>" + n + dash + "</td>"), Z38ItemCount - 2);
    // Only the failing row is coloured; passing and unmeasured rows are not.
    QCOMPARE(html.count("bgcolor"), 1);
    // The heading block, each label with its value; a percent sign in a value is kept as it is.
    result.deviceUid = QStringLiteral("SIM0001");
    // A serial that looks like a placeholder. If the page were filled in several passes, a later
    // pass would replace it.
    result.ecalSerialNumber = QStringLiteral("M5%1");
    result.softwareVersion = QStringLiteral("1.2");
    const QString heading = buildZ38ReportHtml(result);
    // The heading says "Not completed" although item 0 failed: it prints the outcome stored in the
    // result and does not work one out from the items.
    QVERIFY2(heading.contains("<h1>Z38 Test Inspection Report</h1><p class=\"result\">Not completed</p>"
                              "<p>Device Serial: SIM0001<br>Mirel5 Serial: M5%1<br>Software Version: 1.2</p>"
                              "<p>Test Frequency: 100 kHz - 6 GHz<br>Point Count: 401<br>IFBW: 1 kHz<br>"
                              "Power: 0 dBm</p>"),
             qPrintable(heading.left(900)));
    QVERIFY(buildZ38PointsCsv(result).contains(",2010066500.0000002,"));
}

void ProductionTest::reportRowsMarkWhatFailed_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("row");
    QTest::newRow("pass") << 1 << "<tr><td>Through</td><td>S11</td>";
    QTest::newRow("fail") << 2 << "<tr bgcolor=\"#ffd0d0\"><td>Through</td><td>S11</td>";
    QTest::newRow("error") << 3 << "<tr bgcolor=\"#ffe2c0\"><td>Through</td><td>S11</td>";
}

// On the printed page a failing or broken item stands out, with its verdict in bold; a passing
// one does not.
void ProductionTest::reportRowsMarkWhatFailed()
{
    QFETCH(int, outcome);
    QFETCH(QString, row);
    Z38TestResult result;
    result.items[0].outcome = outcome;
    // One default point is enough to make the item count as measured.
    result.items[0].points = {Z38TestPoint()};
    const QString html = buildZ38ReportHtml(result);
    QVERIFY2(html.contains(row),
             qPrintable(html.mid(html.indexOf("<td>Through</td><td>S11</td>") - 40, 300)));
    const QString verdict = z38OutcomeShownName(outcome);
    // Bold must appear for fail and error and be absent for pass, so both directions are checked.
    QCOMPARE(html.contains("<b>" + verdict + "</b>"), outcome != 1);
}

// The rows need from one to sixteen digits. A fixed precision would either cut the last one or add
// a tail to 0.35.
void ProductionTest::reportLimitsKeepEveryDigit_data()
{
    QTest::addColumn<double>("limit");
    QTest::addColumn<QString>("text");
    QTest::newRow("five digits") << -23.456 << "-23.456";
    QTest::newRow("0.35") << 0.35 << "0.35";
    QTest::newRow("1e-9") << 1e-9 << "1e-09";
    QTest::newRow("sixteen digits") << 0.1234567890123456 << "0.1234567890123456";
}

// A tolerance on the printed page reads back as the value the run judged by, however many digits
// that takes, and no more.
void ProductionTest::reportLimitsKeepEveryDigit()
{
    QFETCH(double, limit);
    QFETCH(QString, text);
    QCOMPARE(ReportFormat::decimal(limit), text);
    Z38TestResult result;
    // The item itself is never measured, so its row has no colour and its tolerance cell can be
    // matched straight after the plain row start.
    result.thresholds[0] = limit;
    const QString html = buildZ38ReportHtml(result);
    QVERIFY2(html.contains("<tr><td>Through</td><td>S11</td><td class=\"n\">" + text + "</td>"),
             qPrintable(html.mid(html.indexOf("<td>Through</td><td>S11</td>"), 200)));
}

// CSV fields are quoted even when plain or empty, and a quote inside is doubled. Line breaks pass
// through unchanged in both forms.
void ProductionTest::reportTextsStayText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("html");
    QTest::newRow("plain") << "SIM0001"
                           << "\"SIM0001\""
                           << "SIM0001";
    QTest::newRow("empty") << ""
                           << "\"\""
                           << "";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\""
                           << "a,b";
    QTest::newRow("quotes") << "say \"hi\""
                            << "\"say \"\"hi\"\"\""
                            << "say &quot;hi&quot;";
    QTest::newRow("line break") << "two\nlines"
                                << "\"two\nlines\""
                                << "two\nlines";
    // The ampersand of an existing entity is escaped again, so the page shows the five characters
    // as typed instead of a single ampersand.
    QTest::newRow("markup") << "<b>&amp;"
                            << "\"<b>&amp;\""
                            << "&lt;b&gt;&amp;amp;";
}

// A text from the instrument or the operator stays one field of the tables, whatever it holds,
// and shows on the printed page as typed, never as markup.
void ProductionTest::reportTextsStayText()
{
    QFETCH(QString, text);
    QTEST(ReportFormat::csvQuote(text), "csv");
    QTEST(ReportFormat::escaped(text), "html");
}

// A page head numbers its placeholders in the order its fields are added, past nine as well, and
// a value is written as it stands, placeholders inside it included.
void ProductionTest::reportHeadFollowsItsOrder()
{
    // The percent sign in the style is followed by a semicolon and not a digit, so it is no
    // placeholder and must stay in both outputs.
    ReportFormat::PageTemplate head(QStringLiteral("<p style=\"width:100%;\">"));
    QString placeholders;
    QString values;
    // Eleven fields take the numbers past nine, where %1 followed by a digit could be confused
    // with %10 or %11.
    for (int i = 1; i <= 11; ++i) {
        head.add(QStringLiteral("|"), QStringLiteral("v%1").arg(i));
        placeholders += QStringLiteral("|%") + QString::number(i);
        values += QStringLiteral("|v") + QString::number(i);
    }
    // The twelfth value contains %1 and its own number. A second look at text already filled in
    // would turn it into v1 and repeat itself.
    head.add(QStringLiteral("|"), QStringLiteral("%1 %12"));
    QCOMPARE(head.text(QStringLiteral("</p>")),
             QStringLiteral("<p style=\"width:100%;\">") + placeholders + QStringLiteral("|%12</p>"));
    QCOMPARE(head.filled(QStringLiteral("</p>")),
             QStringLiteral("<p style=\"width:100%;\">") + values + QStringLiteral("|%1 %12</p>"));
}

void ProductionTest::placeholdersFilledOnce_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("filled");
    // A 12 without a percent sign is plain text.
    QTest::newRow("digits after text stay") << "S21 at 12 GHz: %1"
                                            << "S21 at 12 GHz: a";
    QTest::newRow("percent at the end") << "100%"
                                        << "100%";
    QTest::newRow("placeholder at the end") << "x%2"
                                            << "xb";
    QTest::newRow("no such value") << "%0 %5"
                                   << "%0 %5";
    // With four values there is no twelfth, so this reads as %1 followed by the character 2.
    QTest::newRow("two digits past the values") << "%12"
                                                << "a2";
    QTest::newRow("leading zero") << "%01"
                                  << "a";
    QTest::newRow("a digit before, a letter after") << "1 %1x %10"
                                                    << "1 ax j";
    QTest::newRow("two digits naming a value") << "%10|%11"
                                               << "j|k";
    // There is no escape by doubling: the first percent sign is copied and the second starts a
    // placeholder.
    QTest::newRow("doubled percent") << "%%1"
                                     << "%a";
    QTest::newRow("one placeholder twice") << "%3%3"
                                           << "cc";
}

// Each placeholder names one value, two digits only when that many values exist; what is not a
// placeholder is copied as it stands.
void ProductionTest::placeholdersFilledOnce()
{
    QFETCH(QString, templ);
    const QStringList values{"a", "b", "c", "d"};
    QStringList eleven = values;
    for (const char *v : {"e", "f", "g", "h", "i", "j", "k"})
        eleven << QString::fromLatin1(v);
    // A template that contains %10 gets eleven values, the others four. A new row that needs more
    // than four values must contain %10, or it will be filled from the short list.
    const QStringList &use = templ.contains(QLatin1String("%10")) ? eleven : values;
    QTEST(ReportFormat::fillTemplateOnce(templ, use), "filled");
}

// Supplies main with a core application only, so the tests need no display. The moc file included
// after it is required because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ProductionTest)
#include "tst_production.moc"
