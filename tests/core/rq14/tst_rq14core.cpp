/*
 * Checks the inspection's calculation and record code without a device: limit tables, metric
 * calculations, stage plans, run-state steps, calibration-grid parsing, JSON, CSV and HTML. The
 * helpers at the top make ideal traces, captures and calibration documents whose results can be
 * worked out by hand; a test then changes one thing and checks the exact verdict or error text.
 * Limits and plans are written out here a second time, so a changed production table shows up as a
 * failure. Tests share no mutable state and can run in any order. Slots ending in _data supply the
 * rows for the slot of the same name.
 */
#include "calibrationtestdata.h"
#include "rq14/factorycalreference.h"
#include "rq14/inspectionlimits.h"
#include "rq14/inspectionmetrics.h"
#include "rq14/inspectionplan.h"
#include "rq14/inspectionrecords.h"
#include "rq14/inspectionreportdocuments.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

using Rq14Inspection::InspectionStageId;

// Lets the metric travel through QTest data columns. It has to stand at global scope and before
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(InspectionMetric)

namespace {

// The FactoryCal grid: 1001 points from 100 kHz to 6 GHz.
QVector<double> factoryGrid()
{
    // Both ends are included: point 1000 is 100000 + 5999900 × 1000 = 6 GHz exactly. The spacing
    // is coarse at the bottom: point 0 is the only one up to 1 MHz, and point 1, at 6.0999 MHz, is
    // the only one between 1 and 10 MHz. Tests that place a value by index rely on this.
    QVector<double> grid;
    for (int i = 0; i < 1001; ++i)
        grid.append(100000.0 + 5999900.0 * i);
    return grid;
}

InspectionTrace constantTrace(Complex value, const QVector<double> &grid = factoryGrid())
{
    // Every point gets the same value, so all bands see one level and a test can move a single
    // point away from it. The default grid is built anew on each call.
    InspectionTrace trace;
    trace.frequencies = grid;
    trace.values = QVector<Complex>(grid.size(), value);
    return trace;
}

QByteArray gridDocument(const QVector<QVector<double>> &grids)
{
    // Writes only the nesting the grid parser reads: measurements, then data, then points, then
    // frequency. Each grid becomes one measurement, so passing two grids tests how measurements
    // are compared with each other.
    QJsonArray measurements;
    for (const QVector<double> &grid : grids) {
        QJsonArray points;
        for (const double f : grid)
            points.append(QJsonObject{{"frequency", f}});
        measurements.append(QJsonObject{{"data", QJsonObject{{"points", points}}}});
    }
    return QJsonDocument(QJsonObject{{"measurements", measurements}}).toJson();
}

InspectionCapture captureWith(Complex value)
{
    InspectionCapture capture;
    capture.captureId = "run-1";
    capture.frequenciesHz = factoryGrid();
    // All four S-parameter traces start equal; tests overwrite those they need, indexed by the
    // SParam constants.
    for (auto &trace : capture.traces)
        trace = QVector<Complex>(capture.frequenciesHz.size(), value);
    // Three different ids show which one a metric takes: stageDispatch() expects the last, 13.
    capture.physicalSweepIds = {11, 12, 13};
    return capture;
}

InspectionMetricResult passingMetric()
{
    // A magnitude of 0.001 is -60 dB, which is below every directivity limit (the lowest is -55),
    // so all four bands pass. Tests use it as a good starting point and then change bands or
    // points.
    return directDbMetric(InspectionMetric::EffectiveDirectivity, SParamS11, constantTrace(Complex(0.001, 0)),
                          7);
}

// The built-in limits, band by band, as the inspection plan states them (edges in Hz).
struct PlanBand
{
    double startHz;
    double stopHz;
    double limitDb;
};

QVector<PlanBand> planBands(InspectionMetric metric)
{
    // Five of the six metrics share these band edges and differ only in limits. Isolation is
    // listed in full because it has an extra edge at 3 GHz and so five bands.
    const auto four = [](double low, double mid, double wide, double high) {
        return QVector<PlanBand>{{1e5, 1e6, low}, {1e6, 1e7, mid}, {1e7, 4.5e9, wide}, {4.5e9, 6e9, high}};
    };
    switch (metric) {
    case InspectionMetric::EffectiveDirectivity:
        return four(-50, -55, -55, -49);
    case InspectionMetric::EffectiveIsolation:
        return {{1e5, 1e6, -82}, {1e6, 1e7, -95}, {1e7, 3e9, -102}, {3e9, 4.5e9, -100}, {4.5e9, 6e9, -97}};
    case InspectionMetric::ReflectionTracking:
        return four(0.05, 0.03, 0.03, 0.03);
    case InspectionMetric::EffectiveSourceMatch:
        return four(-42, -46, -46, -42);
    case InspectionMetric::EffectiveLoadMatch:
        return four(-40, -46, -48, -44);
    case InspectionMetric::TransmissionTracking:
        return four(0.05, 0.03, 0.02, 0.02);
    }
    // Reached only for a value outside the enumeration, which then has no bands.
    return {};
}

bool absoluteRule(InspectionMetric metric)
{
    // The two tracking metrics are judged by the size of the deviation from 0 dB in either
    // direction. The others have a maximum that the level must stay below.
    return metric == InspectionMetric::ReflectionTracking || metric == InspectionMetric::TransmissionTracking;
}

// A grid with a point on every band edge and one just above it, so each edge's owner is judged.
QVector<double> edgeGrid()
{
    return {1e5, 5e5, 1e6, 1e6 + 1, 5e6, 1e7, 1e7 + 1, 1e9, 3e9, 3e9 + 1, 4e9, 4.5e9, 4.5e9 + 1, 5e9, 6e9};
}

bool inPlanBand(double f, const PlanBand &band, bool first)
{
    // An edge belongs to the band that ends there, and only the first band also owns its start. So
    // 1 MHz counts for band 0 and not for band 1, and no point is counted twice.
    return (first ? f >= band.startHz : f > band.startHz) && f <= band.stopHz;
}

// Judges a capture whose points in one band read `bandDb` and everywhere else a level that
// passes with room to spare, through the calculation the inspection uses for the metric.
InspectionMetricResult judgeWithBandAt(InspectionMetric metric, int band, double bandDb)
{
    // Bands and levels come from this file's own tables, never from the production limits, so the
    // points that get the special level are chosen independently of the code being tested.
    const QVector<PlanBand> bands = planBands(metric);
    const QVector<double> grid = edgeGrid();
    // For tracking, 0 dB is a perfect match. For the rest, -140 dB lies far below the lowest
    // limit, -102 dB, so bands other than the chosen one cannot fail.
    const double comfortable = absoluteRule(metric) ? 0.0 : -140.0;
    QVector<double> levels;
    for (const double f : grid)
        levels << (inPlanBand(f, bands.at(band), band == 0) ? bandDb : comfortable);
    // Traces hold amplitudes, hence the division by 20. The isolation case works on powers and
    // divides by 10.
    const auto magnitude = [](double db) { return std::pow(10.0, db / 20.0); };
    InspectionTrace trace;
    trace.frequencies = grid;
    switch (metric) {
    case InspectionMetric::EffectiveIsolation: {
        AveragedPowerTrace averaged;
        averaged.frequencies = grid;
        for (const double db : levels)
            averaged.powers << std::pow(10.0, db / 10.0);
        // Five is the sweep count the calculation insists on; any other count tried in
        // dynamicRange() comes back as an error instead of a verdict.
        return dynamicRangeMetric(SParamS21, averaged, 5);
    }
    case InspectionMetric::EffectiveSourceMatch: {
        // 20·log10|Γopen + Γshort| − 6 dB with equal reflections of half the wanted sum.
        for (const double db : levels)
            trace.values << Complex(magnitude(db + 6.0) / 2.0, 0.0);
        return sourceMatchMetric(SParamS22, trace, trace, 1);
    }
    case InspectionMetric::ReflectionTracking:
    case InspectionMetric::TransmissionTracking:
        // The values are purely imaginary, so a calculation that used the real part instead of the
        // magnitude would fail here.
        for (const double db : levels)
            trace.values << Complex(0.0, magnitude(db));
        return trackingDeviationMetric(metric, SParamS21, trace, 1);
    // Directivity and load match both take the plain dB value of one trace.
    default:
        for (const double db : levels)
            trace.values << Complex(magnitude(db), 0.0);
        return directDbMetric(metric, SParamS11, trace, 1);
    }
}
} // namespace

class TestRq14Core : public QObject
{
    Q_OBJECT

private slots:
    void limitBandLookup_data()
    {
        QTest::addColumn<InspectionMetric>("metric");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<int>("band");
        const InspectionMetric d = InspectionMetric::EffectiveDirectivity;
        QTest::newRow("1 MHz edge is lower band") << d << 1000000.0 << 0;
        // One thousandth of a hertz above the edge is already the next band, so the lookup allows
        // no tolerance at an edge.
        QTest::newRow("just above 1 MHz") << d << 1000000.001 << 1;
        QTest::newRow("first band includes start") << d << 100000.0 << 0;
        QTest::newRow("below start") << d << 99999.9 << -1;
        QTest::newRow("above 6 GHz") << d << 6000000000.1 << -1;
        QTest::newRow("6 GHz") << d << 6000000000.0 << 3;
        // NaN fails every comparison, so it must end in no band instead of falling through to the
        // first or last.
        QTest::newRow("NaN") << d << std::nan("") << -1;
        // The same frequency means different things per metric: 3 GHz is an edge for isolation and
        // belongs to the band below it, while for directivity it lies in the middle of band 2.
        QTest::newRow("3 GHz isolation") << InspectionMetric::EffectiveIsolation << 3e9 << 2;
        QTest::newRow("above 3 GHz isolation") << InspectionMetric::EffectiveIsolation << 3.1e9 << 3;
        QTest::newRow("3 GHz directivity") << d << 3e9 << 2;
        QTest::newRow("4.5 GHz load match") << InspectionMetric::EffectiveLoadMatch << 4.5e9 << 2;
    }
    void limitBandLookup()
    {
        QFETCH(InspectionMetric, metric);
        QFETCH(double, frequency);
        QFETCH(int, band);
        // The lookup returns the band's index, or -1 for a frequency outside the table.
        QCOMPARE(findLimitBand(frequency, inspectionLimitBands(metric)), band);
    }

    void limitTables()
    {
        // The built-in tables must themselves obey the rules that tableValidation() checks on
        // altered copies.
        for (const InspectionMetric metric : allInspectionMetrics())
            QVERIFY(validateLimitBands(inspectionLimitBands(metric)));
        QCOMPARE(inspectionLimitBands(InspectionMetric::EffectiveIsolation).size(), 5);
        QCOMPARE(inspectionLimitBands(InspectionMetric::EffectiveIsolation).at(2).limitDb, -102.0);
        QCOMPARE(inspectionLimitBands(InspectionMetric::EffectiveLoadMatch).at(2).limitDb, -48.0);
        QCOMPARE(inspectionLimitBands(InspectionMetric::TransmissionTracking).at(3).limitDb, 0.02);
        QCOMPARE(inspectionLimitBands(InspectionMetric::ReflectionTracking).at(0).rule,
                 InspectionLimitRule::AbsoluteInclusive);
        // An unknown metric gets the four-band directivity table.
        const auto &unknown = inspectionLimitBands(static_cast<InspectionMetric>(9));
        QCOMPARE(unknown.size(), 4);
        QCOMPARE(unknown.at(3).limitDb, -49.0);
    }

    // Every band of every metric, a level just inside its limit and one just outside: only the
    // band itself decides, and a limit moved in either direction changes a verdict here.
    void bandEdgeVerdicts_data()
    {
        // The row carries the metric and the band's index instead of a limit; the test then builds
        // its trace from the same plan table these levels come from.
        QTest::addColumn<InspectionMetric>("metric");
        QTest::addColumn<int>("band");
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("passes");
        for (const InspectionMetric metric : allInspectionMetrics()) {
            const QVector<PlanBand> bands = planBands(metric);
            // Tracking limits are hundredths of a dB: a step of a thousandth stays well inside.
            const double step = absoluteRule(metric) ? 0.001 : 0.01;
            for (int b = 0; b < bands.size(); ++b) {
                const QByteArray name =
                    inspectionMetricName(metric).toLatin1() + " band " + QByteArray::number(b);
                const double limit = bands.at(b).limitDb;
                // For a -55 dB maximum the two levels are -55.01 and -54.99. The limit itself is
                // left to bandRules(), since going through powers and logarithms may not give it
                // back exactly.
                const double inside = limit - step;
                const double outside = limit + step;
                QTest::newRow(name + " inside") << metric << b << inside << true;
                QTest::newRow(name + " outside") << metric << b << outside << false;
                // A deviation below zero has to be judged by its size as well: with a limit of
                // 0.05, -0.049 passes and -0.051 fails. Without these rows a check of the upper
                // side alone would go unnoticed.
                if (absoluteRule(metric)) {
                    QTest::newRow(name + " inside, low") << metric << b << -inside << true;
                    QTest::newRow(name + " outside, low") << metric << b << -outside << false;
                }
            }
        }
    }
    void bandEdgeVerdicts()
    {
        QFETCH(InspectionMetric, metric);
        QFETCH(int, band);
        QFETCH(double, level);
        QFETCH(bool, passes);
        const InspectionMetricResult result = judgeWithBandAt(metric, band, level);
        // Compared before the outcome, so that a refused calculation shows its message and not
        // merely a wrong verdict.
        QCOMPARE(result.error, QString());
        QCOMPARE(result.outcome, passes ? TestOutcome::Pass : TestOutcome::Fail);
        const QVector<PlanBand> plan = planBands(metric);
        QCOMPARE(result.bands.size(), plan.size());
        // The result must repeat the plan's edges and limits, and a failure may appear only in the
        // chosen band; the others keep passing even though the metric as a whole fails.
        for (int b = 0; b < plan.size(); ++b) {
            QCOMPARE(result.bands.at(b).startHz, plan.at(b).startHz);
            QCOMPARE(result.bands.at(b).stopHz, plan.at(b).stopHz);
            QCOMPARE(result.bands.at(b).limitDb, plan.at(b).limitDb);
            QCOMPARE(result.bands.at(b).outcome,
                     b == band && !passes ? TestOutcome::Fail : TestOutcome::Pass);
        }
        // Counts the grid points the band should own. Directivity band 0 holds 100 kHz, 500 kHz
        // and 1 MHz, so three. As they all read the same level, either none of them exceeds the
        // limit or all do.
        int inBand = 0;
        for (const double f : edgeGrid())
            inBand += inPlanBand(f, plan.at(band), band == 0) ? 1 : 0;
        QCOMPARE(result.bands.at(band).evaluatedPoints, inBand);
        QCOMPARE(result.bands.at(band).exceededPoints, passes ? 0 : inBand);
    }

    void bandRules()
    {
        const InspectionLimitBand strict{1e7, 4.5e9, -55.0, InspectionLimitRule::MaximumStrict};
        const InspectionLimitBand absolute{1e7, 4.5e9, 0.03, InspectionLimitRule::AbsoluteInclusive};
        // The two rules treat equality differently: a level on a strict maximum fails, while a
        // deviation exactly on an inclusive limit passes on both sides.
        QVERIFY(!bandPasses(-55.0, strict));
        QVERIFY(bandPasses(-55.0001, strict));
        QVERIFY(bandPasses(0.03, absolute));
        QVERIFY(bandPasses(-0.03, absolute));
        QVERIFY(!bandPasses(0.0301, absolute));
        // Neither a NaN level nor a NaN limit may pass. Code that asks whether the limit is
        // exceeded, and passes otherwise, would get this wrong, since comparisons with NaN are
        // false.
        QVERIFY(!bandPasses(std::nan(""), absolute));
        QVERIFY(!bandPasses(-60.0, {1e7, 4.5e9, std::nan(""), InspectionLimitRule::MaximumStrict}));
        // A level of minus infinity is no measurement, not the best one.
        QVERIFY(!bandPasses(-std::numeric_limits<double>::infinity(), strict));
        // A band of a rule the table does not know passes nothing.
        QVERIFY(!bandPasses(-60.0, {1e7, 4.5e9, -55.0, static_cast<InspectionLimitRule>(2)}));
    }

    void tableValidation()
    {
        // Each copy below starts from a valid table and breaks one rule, so a refusal can be
        // traced to that rule.
        QVector<InspectionLimitBand> table = inspectionLimitBands(InspectionMetric::EffectiveDirectivity);
        QVector<InspectionLimitBand> gap = table;
        // Band 0 still ends at 1 MHz, so one hertz now belongs to no band. A gap of 0.0001 Hz,
        // tried at the end, is still accepted.
        gap[1].startHz += 1.0;
        QVERIFY(!validateLimitBands(gap));
        QVector<InspectionLimitBand> zeroStrict = table;
        // Zero is refused as a strict maximum but allowed as an absolute limit, where it means
        // that no deviation at all is accepted.
        zeroStrict[0].limitDb = 0.0;
        QVERIFY(!validateLimitBands(zeroStrict));
        QVector<InspectionLimitBand> zeroAbsolute =
            inspectionLimitBands(InspectionMetric::ReflectionTracking);
        zeroAbsolute[0].limitDb = 0.0;
        QVERIFY(validateLimitBands(zeroAbsolute));
        QVector<InspectionLimitBand> shortEnd = table;
        // The table now stops at 4.5 GHz and no longer covers the whole range.
        shortEnd.removeLast();
        QVERIFY(!validateLimitBands(shortEnd));
        QVERIFY(!validateLimitBands({}));
        // An endless last band does not end at 6 GHz.
        QVector<InspectionLimitBand> endless = table;
        endless.last().stopHz = std::numeric_limits<double>::infinity();
        QVERIFY(!validateLimitBands(endless));
        QVector<InspectionLimitBand> reversed = table;
        // The start of band 0 is now above its stop, although the set of edges is unchanged.
        std::swap(reversed[0].startHz, reversed[0].stopHz);
        QVERIFY(!validateLimitBands(reversed));
        QVector<InspectionLimitBand> negativeAbsolute =
            inspectionLimitBands(InspectionMetric::ReflectionTracking);
        // The size of a deviation is never below zero, so no level could pass a negative absolute
        // limit.
        negativeAbsolute[2].limitDb = -0.03;
        QVERIFY(!validateLimitBands(negativeAbsolute));
        // A band of no width between two others.
        QVector<InspectionLimitBand> empty = table;
        // The neighbours still meet at 1 MHz, so a check for gaps alone would accept this table.
        // Only a check of each band's own width refuses it.
        empty.insert(1, {1e6, 1e6, -55.0, InspectionLimitRule::MaximumStrict});
        QVERIFY(!validateLimitBands(empty));
        // Edges that differ only by rounding still meet.
        QVector<InspectionLimitBand> rounded = table;
        rounded[3].startHz += 1e-4;
        QVERIFY(validateLimitBands(rounded));
    }

    void metricValues()
    {
        // Γopen = Γshort = 1: 20·log10(2) − 6 dB at every point.
        const InspectionMetricResult source =
            sourceMatchMetric(SParamS11, constantTrace(Complex(1, 0)), constantTrace(Complex(1, 0)), 3);
        // The level works out at 6.0206 - 6 = 0.0206 dB, far above the source-match limits of -42
        // and -46.
        QCOMPARE(source.outcome, TestOutcome::Fail);
        QCOMPARE(source.points.size(), 1001);
        QVERIFY(std::abs(source.points.at(500).calculatedDb - 0.0206) < 1e-4);
        // The second trace is kept next to the first in every point, so that records can show both
        // inputs of the sum.
        QVERIFY(source.points.at(0).hasSecondary);

        // The value i has magnitude 1, so its deviation is exactly 0 dB whatever its phase.
        const InspectionMetricResult unity = trackingDeviationMetric(
            InspectionMetric::ReflectionTracking, SParamS11, constantTrace(Complex(0, 1)), 1);
        QCOMPARE(unity.outcome, TestOutcome::Pass);
        QCOMPARE(unity.points.at(10).calculatedDb, 0.0);

        // A magnitude of 0.9 gives 20·log10(0.9) = -0.9151 dB. The point keeps the sign, while the
        // band's worst value below loses it.
        const InspectionMetricResult low = trackingDeviationMetric(
            InspectionMetric::ReflectionTracking, SParamS22, constantTrace(Complex(0.9, 0)), 1);
        QCOMPARE(low.outcome, TestOutcome::Fail);
        QVERIFY(std::abs(low.points.at(0).calculatedDb + 0.9151) < 1e-3);
        // Absolute bands keep the worst magnitude as a positive number.
        QVERIFY(std::abs(low.bands.at(2).worstValueDb - 0.9151) < 1e-3);
        // Every point reads the same level, so all points of the band exceed the limit.
        QCOMPARE(low.bands.at(2).exceededPoints, low.bands.at(2).evaluatedPoints);

        // Maximum bands keep the largest dB value.
        InspectionTrace rising = constantTrace(Complex(0.0001, 0));
        rising.values[700] = Complex(0.01, 0); // -40 dB inside 10 MHz–4.5 GHz
        const InspectionMetricResult directivity =
            directDbMetric(InspectionMetric::EffectiveDirectivity, SParamS11, rising, 5);
        QCOMPARE(directivity.outcome, TestOutcome::Fail);
        QCOMPARE(directivity.bands.at(2).worstValueDb, -40.0);
        QCOMPARE(directivity.bands.at(2).worstFrequencyHz, factoryGrid().at(700));
        QCOMPARE(directivity.bands.at(2).exceededPoints, 1);
        QCOMPARE(directivity.bands.at(0).outcome, TestOutcome::Pass);
        QCOMPARE(directivity.physicalSweepId, quint64(5));
        // The first point of a band may be its worst.
        InspectionTrace falling = constantTrace(Complex(0.0001, 0));
        // 0.003 is about -50.46 dB, and on this grid it is the only point of band 0. A search for
        // the worst value that began at the band's second point would never see it.
        falling.values[0] = Complex(0.003, 0);
        const InspectionMetricResult first =
            directDbMetric(InspectionMetric::EffectiveDirectivity, SParamS11, falling, 5);
        QVERIFY(std::abs(first.bands.at(0).worstValueDb - 20 * std::log10(0.003)) < 1e-9);
        QCOMPARE(first.bands.at(0).worstFrequencyHz, 100000.0);
    }

    void metricErrors_data()
    {
        QTest::addColumn<QString>("error");
        // Selects the case in metricErrors(). The numbers only link the two functions; they need
        // not be in order, but each must have its case there.
        QTest::addColumn<int>("which");
        QTest::newRow("duplicate last frequency")
            << "S-parameter frequency grid contains non-finite, duplicate, or unordered points" << 0;
        QTest::newRow("zero value") << "S-parameter magnitude is zero or invalid; cannot calculate dB" << 1;
        QTest::newRow("open and short cancel")
            << "S-parameter magnitude is zero or invalid; cannot calculate dB" << 2;
        QTest::newRow("short shifted 0.6 Hz")
            << "Source-match Open and Short frequency grids do not match" << 3;
        QTest::newRow("band without points")
            << "S-parameter frequency grid does not cover all inspection bands" << 4;
        QTest::newRow("outside range") << "An S-parameter point is outside the inspection limit range" << 5;
        QTest::newRow("count mismatch") << "S-parameter frequency and data-point counts do not match" << 6;
        QTest::newRow("non-finite value") << "S-parameters contain a non-finite complex value" << 7;
        QTest::newRow("first frequency NaN")
            << "S-parameter frequency grid contains non-finite, duplicate, or unordered points" << 12;
        QTest::newRow("direct with tracking") << "Metric is incompatible with direct dB calculation" << 8;
        QTest::newRow("tracking with load match")
            << "Metric is incompatible with tracking-deviation calculation" << 9;
        QTest::newRow("source match S21") << "Effective source match supports only S11 or S22" << 10;
        QTest::newRow("open and short lengths")
            << "Source-match Open and Short data-point counts do not match" << 11;
        QTest::newRow("first value not finite") << "S-parameters contain a non-finite complex value" << 13;
        QTest::newRow("second frequency repeats the first")
            << "S-parameter frequency grid contains non-finite, duplicate, or unordered points" << 14;
    }
    void metricErrors()
    {
        QFETCH(QString, error);
        QFETCH(int, which);
        const InspectionMetric d = InspectionMetric::EffectiveDirectivity;
        // A trace that passes on its own (-60 dB everywhere), so the one change made in each case
        // is the only reason for the error.
        InspectionTrace trace = constantTrace(Complex(0.001, 0));
        InspectionMetricResult result;
        switch (which) {
        case 0:
            // The duplicate is the very last pair, which an order check that stops one step early
            // would miss.
            trace.frequencies[1000] = trace.frequencies[999];
            result = directDbMetric(d, SParamS11, trace, 1);
            break;
        case 1:
            // Zero has no logarithm; it would become minus infinity dB and look like an excellent
            // level.
            trace.values[3] = Complex(0, 0);
            result = directDbMetric(d, SParamS11, trace, 1);
            break;
        case 2: {
            // Only point 42 cancels: 1 + (-1) = 0. Elsewhere the sum is 0.9 - 1 = -0.1, which has
            // a valid level, so neither input is zero and the error comes from the sum.
            InspectionTrace shortTrace = constantTrace(Complex(-1, 0));
            InspectionTrace open = constantTrace(Complex(0.9, 0));
            open.values[42] = Complex(1, 0);
            result = sourceMatchMetric(SParamS22, open, shortTrace, 1);
            break;
        }
        case 3: {
            InspectionTrace open = constantTrace(Complex(1, 0));
            // Just over the permitted difference: a shift of 0.5 Hz is accepted in
            // sourceMatchHalfHertz().
            open.frequencies[200] += 0.6;
            result = sourceMatchMetric(SParamS11, open, constantTrace(Complex(0.5, 0)), 1);
            break;
        }
        case 4: {
            // Every point passes, yet the 1–10 MHz band holds none of them.
            QVector<double> grid{100000.0, 500000.0, 20e6, 5e9};
            result = directDbMetric(d, SParamS11, constantTrace(Complex(1e-4, 0), grid), 1);
            break;
        }
        case 5:
            // The grid stays in order, since only its first point moves down, below the 100 kHz at
            // which the limits begin.
            trace.frequencies[0] = 99000.0;
            result = directDbMetric(d, SParamS11, trace, 1);
            break;
        case 6:
            trace.values.removeLast();
            result = directDbMetric(d, SParamS11, trace, 1);
            break;
        case 7:
            trace.values[9] = Complex(std::numeric_limits<double>::infinity(), 0);
            result = directDbMetric(d, SParamS11, trace, 1);
            break;
        case 8:
            // The trace itself is valid; the metric is refused because its limits are deviations
            // around 0 dB, which a direct level cannot be judged by.
            result = directDbMetric(InspectionMetric::ReflectionTracking, SParamS11, trace, 1);
            break;
        case 9:
            result = trackingDeviationMetric(InspectionMetric::EffectiveLoadMatch, SParamS11, trace, 1);
            break;
        case 10:
            result = sourceMatchMetric(SParamS21, trace, trace, 1);
            break;
        case 12:
            // The first point has no predecessor, so a loop that only compares neighbours needs a
            // separate finite check for it, or one that covers both sides of each pair.
            trace.frequencies[0] = std::nan("");
            result = directDbMetric(d, SParamS11, trace, 1);
            break;
        case 13:
            trace.values[0] = Complex(std::nan(""), 0);
            result = directDbMetric(d, SParamS11, trace, 1);
            break;
        case 14:
            // The order check has to start with the second point; one that starts at the third
            // would miss this pair.
            trace.frequencies[1] = trace.frequencies[0];
            result = directDbMetric(d, SParamS11, trace, 1);
            break;
        case 11: {
            InspectionTrace shorter = trace;
            // Frequencies and values are shortened together, so each trace is consistent in itself
            // and only the lengths of Open and Short differ, 1001 against 1000.
            shorter.frequencies.removeLast();
            shorter.values.removeLast();
            result = sourceMatchMetric(SParamS11, trace, shorter, 1);
            break;
        }
        }
        // An error leaves no partial points or bands behind, so nothing from a refused calculation
        // can be taken for a measurement.
        QCOMPARE(result.outcome, TestOutcome::Error);
        QCOMPARE(result.error, error);
        QVERIFY(result.points.isEmpty());
        QVERIFY(result.bands.isEmpty());
    }

    void sourceMatchHalfHertz()
    {
        // The two ends stay in place: moving the last point up by half a hertz would put it beyond
        // 6 GHz and cause a different error.
        InspectionTrace open = constantTrace(Complex(1, 0));
        for (int i = 1; i < 1000; ++i)
            open.frequencies[i] += 0.5;
        const InspectionMetricResult result =
            sourceMatchMetric(SParamS11, open, constantTrace(Complex(-0.99, 0)), 1);
        // Only the absence of an error is checked. The sum is 0.01, or -46 dB after the 6 dB are
        // taken off, which is right on a source-match limit, so rounding could decide the verdict.
        QVERIFY2(result.outcome != TestOutcome::Error, qPrintable(result.error));
    }

    void dynamicRange()
    {
        AveragedPowerTrace averaged;
        averaged.frequencies = factoryGrid();
        // Powers use 10·log10: 1e-12 is -120 dB, below every isolation limit. Point 400 lies near
        // 2.4 GHz, where its -90 dB is above the -102 dB limit.
        averaged.powers = QVector<double>(1001, 1e-12);
        averaged.powers[400] = 1e-9;
        // Four sweeps are refused even though every averaged value is usable; the count has to be
        // five.
        QCOMPARE(dynamicRangeMetric(SParamS21, averaged, 4).error,
                 QString("Dynamic-range client averaging did not complete five valid sweeps"));
        QCOMPARE(dynamicRangeMetric(SParamS11, averaged, 5).error,
                 QString("Dynamic-range client averaging supports only S21 or S12"));
        // Averaged power comes from five sweeps, not one: its errors name no sweep either.
        QCOMPARE(dynamicRangeMetric(SParamS21, averaged, 4).physicalSweepId, quint64(0));
        QCOMPARE(dynamicRangeMetric(SParamS11, averaged, 5).physicalSweepId, quint64(0));
        const InspectionMetricResult result = dynamicRangeMetric(SParamS12, averaged, 5);
        QCOMPARE(result.outcome, TestOutcome::Fail); // -90 dB above the -102 dB band
        QVERIFY(std::abs(result.points.at(400).calculatedDb + 90.0) < 1e-9);
        QVERIFY(std::abs(result.points.at(0).calculatedDb + 120.0) < 1e-9);
        QCOMPARE(result.clientAverageCount, 5);
        QCOMPARE(result.averageMethod, QString("client_linear_power"));
        QCOMPARE(result.physicalSweepId, quint64(0));
        QVERIFY(result.points.at(400).usesAveragedPower);
        QVERIFY(result.points.at(0).usesAveragedPower);
        QCOMPARE(result.points.at(0).averagedPower, 1e-12);
        QCOMPARE(result.points.at(400).averagedPower, 1e-9);
        // Averaging powers discards the phase, so there is no complex value to store and the field
        // stays at its default.
        QCOMPARE(result.points.at(400).primary, Complex());

        AveragedPowerTrace zero = averaged;
        // A power of zero has no dB value, just like a zero magnitude in the other metrics.
        zero.powers[5] = 0.0;
        QCOMPARE(dynamicRangeMetric(SParamS21, zero, 5).error,
                 QString("Averaged power contains zero or a non-finite value"));
        QCOMPARE(dynamicRangeMetric(SParamS21, zero, 5).physicalSweepId, quint64(0));
        AveragedPowerTrace unordered = averaged;
        unordered.frequencies[6] = unordered.frequencies[5];
        QCOMPARE(
            dynamicRangeMetric(SParamS21, unordered, 5).error,
            QString("Averaged-power frequency grid contains non-finite, duplicate, or unordered points"));
        QCOMPARE(dynamicRangeMetric(SParamS21, unordered, 5).physicalSweepId, quint64(0));
        // Both lists have length zero and so agree, yet an empty trace is still refused with the
        // count message.
        AveragedPowerTrace empty;
        QCOMPARE(dynamicRangeMetric(SParamS21, empty, 5).error,
                 QString("Averaged-power frequency and data-point counts do not match"));
    }

    void plans()
    {
        const auto &single = inspectionStagePlan(InspectionMode::SingleMechanicalKit);
        const auto &dual = inspectionStagePlan(InspectionMode::DualMechanicalKit);
        QCOMPARE(single.size(), 9);
        QCOMPARE(dual.size(), 4);
        // A mode outside the enumeration gets an empty plan; startRunState() turns that into an
        // error in runStates().
        QVERIFY(inspectionStagePlan(static_cast<InspectionMode>(2)).isEmpty());
        // Source match needs an Open and a Short from the same port. A retest at the Short
        // therefore goes back to the Open before it, so that the pair is measured together again.
        QCOMPARE(single.at(5).retestFrom, 4);
        QCOMPARE(single.at(7).retestFrom, 6);
        // A bit per port: 1 is port 1, 2 is port 2 and 3, as in most entries, means both.
        QCOMPARE(single.at(5).changedPorts, quint8(1));
        QCOMPARE(single.at(7).changedPorts, quint8(2));
        QCOMPARE(single.at(0).acquisition, InspectionAcquisition::DynamicRangeAverage);
        QCOMPARE(dual.at(0).acquisition, InspectionAcquisition::SegmentedThenDynamicRange);
        QCOMPARE(single.at(1).port1Fixture, InspectionFixture::Unterminated);
        QCOMPARE(single.at(0).port2Fixture, InspectionFixture::OrdinaryLoad);
        QCOMPARE(connectionKindOf(single.at(8)), InspectionConnectionKind::ThroughCable);
        QCOMPARE(connectionKindOf(dual.at(2)), InspectionConnectionKind::OpenPair);
        // One matching fixture is enough: this stage has a Short on port 1 and nothing on port 2,
        // and still counts as the Short connection. The same holds for the Load in the line that
        // follows.
        QCOMPARE(connectionKindOf(single.at(2)), InspectionConnectionKind::ShortPair);
        QCOMPARE(connectionKindOf(single.at(1)), InspectionConnectionKind::LoadPair);
        // Stage ids are numbered across both plans, 0 to 8 for the single kit and 9 to 12 for the
        // dual kit. Reordering a plan or the enumeration breaks this link between index and id.
        for (int i = 0; i < single.size(); ++i)
            QCOMPARE(int(single.at(i).stageId), i);
        for (int i = 0; i < dual.size(); ++i)
            QCOMPARE(int(dual.at(i).stageId), 9 + i);
    }

    void planEntries_data()
    {
        using A = InspectionCalculationAction;
        using F = InspectionFixture;
        using Q = InspectionAcquisition;
        using R = InspectionCaptureRole;
        // The enumerations travel as plain integers, so none of these columns needs a metatype
        // declaration of its own.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("port1");
        QTest::addColumn<int>("port2");
        QTest::addColumn<int>("changedPorts");
        QTest::addColumn<int>("acquisition");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVector<int>>("actions");
        QTest::addColumn<int>("retestFrom");
        const int s = int(InspectionMode::SingleMechanicalKit);
        const int d = int(InspectionMode::DualMechanicalKit);
        // Takes the typed values, so that swapped arguments do not compile, and converts them just
        // before they are stored in the row.
        auto row = [](const char *name, int mode, int index, F p1, F p2, int changed, Q q, R r,
                      QVector<A> actions, int retest) {
            QVector<int> codes;
            for (A a : actions)
                codes << int(a);
            QTest::newRow(name) << mode << index << int(p1) << int(p2) << changed << int(q) << int(r) << codes
                                << retest;
        };
        row("single 1", s, 0, F::CalibrationLoad, F::OrdinaryLoad, 3, Q::DynamicRangeAverage, R::Measurement,
            {A::DynamicRange, A::DirectivityS11}, 0);
        row("single 2", s, 1, F::Unterminated, F::CalibrationLoad, 3, Q::Segmented, R::Measurement,
            {A::DirectivityS22}, 1);
        row("single 3", s, 2, F::CalibrationShort, F::Unterminated, 3, Q::Segmented, R::Measurement,
            {A::ReflectionTrackingS11}, 2);
        row("single 4", s, 3, F::Unterminated, F::CalibrationShort, 3, Q::Segmented, R::Measurement,
            {A::ReflectionTrackingS22}, 3);
        // The Open stages have no action: nothing can be judged until the Short that follows
        // supplies the second half of the pair.
        row("single 5", s, 4, F::CalibrationOpen, F::Unterminated, 3, Q::Segmented, R::SourceOpenP1, {}, 4);
        row("single 6", s, 5, F::CalibrationShort, F::Unterminated, 1, Q::Segmented, R::SourceShortP1,
            {A::SourceMatchS11}, 4);
        row("single 7", s, 6, F::Unterminated, F::CalibrationOpen, 3, Q::Segmented, R::SourceOpenP2, {}, 6);
        row("single 8", s, 7, F::Unterminated, F::CalibrationShort, 2, Q::Segmented, R::SourceShortP2,
            {A::SourceMatchS22}, 6);
        row("single 9", s, 8, F::Through, F::Through, 3, Q::Segmented, R::Measurement,
            {A::LoadMatch, A::TransmissionTracking}, 8);
        // With a Load on both ports, one connection serves both directivities and the dynamic
        // range. This is why the dual plan needs four stages where the single one needs nine.
        row("dual 1", d, 0, F::CalibrationLoad, F::CalibrationLoad, 3, Q::SegmentedThenDynamicRange,
            R::Measurement, {A::DirectivityS11, A::DirectivityS22, A::DynamicRange}, 0);
        row("dual 2", d, 1, F::CalibrationShort, F::CalibrationShort, 3, Q::Segmented, R::Measurement,
            {A::ReflectionTrackingS11, A::ReflectionTrackingS22}, 1);
        row("dual 3", d, 2, F::CalibrationOpen, F::CalibrationOpen, 3, Q::Segmented, R::Measurement,
            {A::SourceMatchS11, A::SourceMatchS22}, 2);
        row("dual 4", d, 3, F::Through, F::Through, 3, Q::Segmented, R::Measurement,
            {A::LoadMatch, A::TransmissionTracking}, 3);
    }
    // Each stage: what the operator connects, which ports change, how it is measured and judged,
    // and where a retest goes back to.
    void planEntries()
    {
        QFETCH(int, mode);
        QFETCH(int, index);
        // at() asserts on an index outside the plan, so a plan that got shorter stops the test
        // here.
        const InspectionStagePlanEntry &entry = inspectionStagePlan(InspectionMode(mode)).at(index);
        QFETCH(int, port1);
        QFETCH(int, port2);
        QFETCH(int, changedPorts);
        QFETCH(int, acquisition);
        QFETCH(int, role);
        QCOMPARE(int(entry.port1Fixture), port1);
        QCOMPARE(int(entry.port2Fixture), port2);
        QCOMPARE(int(entry.changedPorts), changedPorts);
        QCOMPARE(int(entry.acquisition), acquisition);
        QCOMPARE(int(entry.captureRole), role);
        QVector<int> actions;
        for (InspectionCalculationAction a : entry.actions)
            actions << int(a);
        // QTEST compares with the data column of the given name, so these strings must match those
        // in planEntries_data().
        QTEST(actions, "actions");
        QTEST(entry.retestFrom, "retestFrom");
    }

    void vocabulary()
    {
        QCOMPARE(inspectionStageDisplayName(InspectionStageId::SingleSourceMatchP1Short),
                 QString("Effective Source Match P1B"));
        // Values outside an enumeration must not crash a lookup. Display names become empty, but
        // two of the names used in records differ: an unknown outcome is written as ERROR, and an
        // unknown limit rule as the absolute one.
        QCOMPARE(inspectionStageDisplayName(static_cast<InspectionStageId>(13)), QString());
        QCOMPARE(inspectionMetricDisplayName(InspectionMetric::EffectiveIsolation),
                 QString("Dynamic Range (Effective Isolation)"));
        QCOMPARE(inspectionOutcomeDisplayName(TestOutcome::NotRun), QString("Not tested"));
        QCOMPARE(inspectionOutcomeDisplayName(static_cast<TestOutcome>(7)), QString());
        QCOMPARE(connectionKindDisplayName(InspectionConnectionKind::ThroughCable),
                 QString("Phase-stable cable / Through"));
        QCOMPARE(inspectionFixtureDisplayName(InspectionFixture::CalibrationShort), QString("Short"));
        QCOMPARE(sParameterName(2), QString("S12"));
        // The slot equals the S-parameter's index from 0 to 3. Anything else, such as 4 or -1,
        // falls back to slot 0, so the result can always index an array of four.
        QCOMPARE(averagedPowerSlot(3), 3);
        QCOMPARE(averagedPowerSlot(9), 0);
        QCOMPARE(averagedPowerSlot(4), 0);
        QCOMPARE(averagedPowerSlot(-1), 0);
        // Each metric names the two parameters it covers; the second is S12 for the transmission
        // metrics and S22 for load match.
        QCOMPARE(metricParameterPair(InspectionMetric::TransmissionTracking)[1], int(SParamS12));
        QCOMPARE(metricParameterPair(InspectionMetric::EffectiveLoadMatch)[1], int(SParamS22));
        QCOMPARE(testOutcomeName(static_cast<TestOutcome>(7)), QString("ERROR"));
        QCOMPARE(inspectionFixtureName(static_cast<InspectionFixture>(7)), QString());
        QCOMPARE(inspectionStageName(InspectionStageId::DualThrough), QString("dual_through"));
        QCOMPARE(inspectionLimitRuleName(static_cast<InspectionLimitRule>(4)), QString("absolute_inclusive"));
    }

    void runStates()
    {
        // An unknown mode closes the run at once with an error, so callers need no separate check
        // of the plan.
        const InspectionRunState none = startRunState(static_cast<InspectionMode>(2));
        QCOMPARE(none.phase, InspectionRunPhase::Closed);
        QCOMPARE(none.outcome, TestOutcome::Error);
        QCOMPARE(none.error, QString("Inspection stage plan is invalid"));

        // Dual run: fail the last stage.
        InspectionRunState run = startRunState(InspectionMode::DualMechanicalKit);
        QCOMPARE(run.phase, InspectionRunPhase::AwaitingStage);
        QCOMPARE(run.stageIndex, 0);
        QCOMPARE(completeStage(run, TestOutcome::Pass).stageIndex, 0); // not running yet
        // Each round must begin a stage before completing it. After three rounds the index is 3,
        // the last stage of the dual plan, and three stages are complete.
        for (int i = 0; i < 3; ++i)
            run = completeStage(beginStage(run), TestOutcome::Pass);
        QCOMPARE(run.stageIndex, 3);
        QCOMPARE(run.completedStages, 3);
        const InspectionRunState lastFailed = completeStage(beginStage(run), TestOutcome::Fail);
        QCOMPARE(lastFailed.phase, InspectionRunPhase::Finished);
        QCOMPARE(lastFailed.outcome, TestOutcome::Fail);
        // An Error does not complete a stage: the run stays where it is, and ending it takes a
        // separate call such as failRun().
        QCOMPARE(completeStage(beginStage(run), TestOutcome::Error).phase, InspectionRunPhase::RunningStage);

        // An earlier accepted failure makes a passing last stage FAIL.
        InspectionRunState failing = beginStage(startRunState(InspectionMode::DualMechanicalKit));
        // A limit violation is first marked and then accepted. Accepting moves on to the next
        // stage but sets anyFailure, which later passes cannot clear.
        failing = acceptStageLimitFailure(markStageLimitExceeded(failing));
        QCOMPARE(failing.phase, InspectionRunPhase::AwaitingStage);
        QVERIFY(failing.anyFailure);
        for (int i = 0; i < 3; ++i)
            failing = completeStage(beginStage(failing), TestOutcome::Pass);
        QCOMPARE(failing.outcome, TestOutcome::Fail);
        // The second argument says whether the device's state was confirmed as restored, and the
        // third carries a restore error. With a confirmed restore and no message the verdict
        // stands.
        QCOMPARE(closeRun(failing, true, QString()).outcome, TestOutcome::Fail);
        const InspectionRunState unconfirmed = closeRun(failing, false, QString());
        QCOMPARE(unconfirmed.phase, InspectionRunPhase::Closed);
        // A result is not kept as a normal verdict when the device may have been left changed: an
        // unconfirmed restore replaces even FAIL with ERROR.
        QCOMPARE(unconfirmed.outcome, TestOutcome::Error);
        QCOMPARE(unconfirmed.restoreError,
                 QString("Unable to confirm that the device state was restored before the test"));
        // A message counts as a failed restore even though the flag says it was confirmed.
        QCOMPARE(closeRun(failing, true, "sweep lost").restoreError, QString("sweep lost"));
        QCOMPARE(closeRun(failing, true, "sweep lost").outcome, TestOutcome::Error);

        // Cancel leaves finished and closed states alone.
        QCOMPARE(cancelRun(lastFailed).outcome, TestOutcome::Fail);
        QCOMPARE(cancelRun(unconfirmed).phase, InspectionRunPhase::Closed);
        QCOMPARE(cancelRun(run).outcome, TestOutcome::Cancelled);
        // The message is trimmed first, so blanks alone count as no message and get the general
        // text.
        QCOMPARE(failRun(run, "  ").error, QString("Unknown inspection error"));
        QCOMPARE(failRun(run, " lost ").error, QString("lost"));
        QCOMPARE(failRun(unconfirmed, "x").phase, InspectionRunPhase::Closed);

        // Continuing stays inside the running stage, where accepting would have moved to the next
        // one; both remember the failure.
        const InspectionRunState continued = continueStageAfterLimit(markStageLimitExceeded(beginStage(run)));
        QCOMPARE(continued.phase, InspectionRunPhase::RunningStage);
        QVERIFY(continued.anyFailure);
    }

    void retests()
    {
        InspectionRunState run = startRunState(InspectionMode::SingleMechanicalKit);
        for (int i = 0; i < 5; ++i)
            run = completeStage(beginStage(run), TestOutcome::Pass);
        // Index 5 is the port 1 Short, whose plan entry sends a retest back to the Open at index
        // 4.
        QCOMPARE(run.stageIndex, 5);
        const InspectionRunState back = retestStageGroup(markStageLimitExceeded(beginStage(run)));
        // The earlier stage needs another fixture, so the run waits for the operator again. The
        // completed count drops from 5 to 4, because the Open has to be measured afresh.
        QCOMPARE(back.phase, InspectionRunPhase::AwaitingStage);
        QCOMPARE(back.stageIndex, 4);
        QCOMPARE(back.completedStages, 4);

        InspectionRunState second = startRunState(InspectionMode::SingleMechanicalKit);
        for (int i = 0; i < 2; ++i)
            second = completeStage(beginStage(second), TestOutcome::Pass);
        // Stage 2 goes back only to itself. The fixtures are still in place, so the run stays in
        // the running phase and no completed stage is lost.
        const InspectionRunState same = retestStageGroup(markStageLimitExceeded(beginStage(second)));
        QCOMPARE(same.phase, InspectionRunPhase::RunningStage);
        QCOMPARE(same.stageIndex, 2);
        QCOMPARE(same.completedStages, 2);

        // The dual Load stage retests itself: the first stage of the plan is a valid place to go back to.
        const InspectionRunState load = retestStageGroup(
            markStageLimitExceeded(beginStage(startRunState(InspectionMode::DualMechanicalKit))));
        QCOMPARE(load.phase, InspectionRunPhase::RunningStage);
        QCOMPARE(load.stageIndex, 0);
        QVERIFY(load.error.isEmpty());

        // An index outside the plan turns every stage step into the plan error.
        InspectionRunState broken = beginStage(startRunState(InspectionMode::DualMechanicalKit));
        // One past the end of the four-stage plan, the first index that must be refused; 9 is well
        // beyond it.
        broken.stageIndex = 4;
        QVERIFY(currentPlanEntry(broken) == nullptr);
        broken.stageIndex = 9;
        QCOMPARE(completeStage(broken, TestOutcome::Pass).error, QString("Inspection stage plan is invalid"));
        QVERIFY(currentPlanEntry(broken) == nullptr);
    }

    void stageDispatch()
    {
        const auto &dual = inspectionStagePlan(InspectionMode::DualMechanicalKit);
        // LoadMatch computes S22 although S11 fails, and lists both failures.
        InspectionCapture through = captureWith(Complex(0.001, 0));
        // One zero per reflection trace is enough to make each load match fail. The zeros sit at
        // different points, so the two errors are independent.
        through.traces[SParamS11][17] = Complex(0, 0);
        through.traces[SParamS22][18] = Complex(0, 0);
        // Works on a copy of the plan entry, so the shared plan stays as it is for the checks
        // below.
        InspectionStagePlanEntry loadOnly = dual.at(3);
        loadOnly.actions = {InspectionCalculationAction::LoadMatch,
                            InspectionCalculationAction::TransmissionTracking};
        const InspectionStageResult failed = calculateStageMetrics(loadOnly, through, nullptr);
        QCOMPARE(failed.outcome, TestOutcome::Error);
        // The two results are the failed load matches. Both parameters of one action are
        // calculated, but the action after it is not started.
        QCOMPARE(failed.metrics.size(), 2); // transmission tracking never ran
        const QStringList lines = failed.error.split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QString("Phase-stable cable / Through (S11) calculation failed: "
                                      "S-parameter magnitude is zero or invalid; cannot calculate dB"));
        QVERIFY(lines.at(1).contains("(S22)"));

        // The through stage: load match from S11/S22, tracking from S21/S12.
        InspectionCapture good = captureWith(Complex(0.001, 0));
        // Both transmission traces have magnitude 1, once real and once with a turned phase, so
        // tracking is 0 dB. The reflections stay at -60 dB, below every load-match limit.
        good.traces[SParamS21] = QVector<Complex>(1001, Complex(1, 0));
        good.traces[SParamS12] = QVector<Complex>(1001, Complex(0, -1));
        const InspectionStageResult passed = calculateStageMetrics(dual.at(3), good, nullptr);
        QCOMPARE(passed.outcome, TestOutcome::Pass);
        QCOMPARE(passed.metrics.size(), 4);
        QCOMPARE(passed.metrics.at(2).metric, InspectionMetric::TransmissionTracking);
        QCOMPARE(passed.metrics.at(3).parameter, int(SParamS12));
        // The capture holds three sweep ids, and the metric records the last.
        QCOMPARE(passed.metrics.at(0).physicalSweepId, quint64(13));
        QCOMPARE(passed.metrics.at(0).inputCaptureIds, QStringList{"run-1"});

        // Dual Open pairs with the Short; the ids name Open then Short.
        InspectionCapture open = captureWith(Complex(1, 0));
        open.captureId = "run-3";
        // Open and Short nearly cancel: 1 - 0.995 = 0.005, or about -52 dB after the 6 dB are
        // taken off.
        InspectionCapture shortCapture = captureWith(Complex(-0.995, 0));
        shortCapture.captureId = "run-2";
        const InspectionStageResult sourceMatch = calculateStageMetrics(dual.at(2), open, &shortCapture);
        QCOMPARE(sourceMatch.metrics.size(), 2);
        QCOMPARE(sourceMatch.metrics.at(0).inputCaptureIds, (QStringList{"run-3", "run-2"}));
        // The stage measures an Open, so the missing partner named in the message is the Short. In
        // the single-kit Short stage below it is the other way round.
        const InspectionStageResult unpaired = calculateStageMetrics(dual.at(2), open, nullptr);
        QCOMPARE(unpaired.outcome, TestOutcome::Error);
        QCOMPARE(unpaired.error,
                 QString("Dual-port Open (S11) calculation failed: Paired Short capture is missing"));

        // Single P1 Short takes the Open as the pair.
        const auto &single = inspectionStagePlan(InspectionMode::SingleMechanicalKit);
        QCOMPARE(
            calculateStageMetrics(single.at(5), shortCapture, nullptr).error,
            QString("Effective Source Match P1B (S11) calculation failed: Paired Open capture is missing"));
        // Here the current capture is the Short and the Open is handed in as its pair, yet the ids
        // are still listed with the Open first. The order follows the fixture, not the argument.
        QCOMPARE(calculateStageMetrics(single.at(5), shortCapture, &open).metrics.at(0).inputCaptureIds,
                 (QStringList{"run-3", "run-2"}));
        // This stage has its Short on port 1 and nothing on port 2. The S22 calculation looks at
        // the fixture on its own port, so it is refused even though a pair was supplied.
        InspectionStagePlanEntry wrongFixture = single.at(2);
        wrongFixture.actions = {InspectionCalculationAction::SourceMatchS22};
        QCOMPARE(calculateStageMetrics(wrongFixture, good, &open).error,
                 QString("Reflection Tracking P1 (S22) calculation failed: Current fixture Unterminated is "
                         "neither Open nor Short"));
        // Open stages compute nothing.
        QCOMPARE(calculateStageMetrics(single.at(4), open, nullptr).outcome, TestOutcome::NotRun);

        InspectionStagePlanEntry unknown = dual.at(1);
        unknown.actions = {static_cast<InspectionCalculationAction>(42)};
        QCOMPARE(calculateStageMetrics(unknown, good, nullptr).error,
                 QString("Dual-port Short contains an unknown calculation action"));

        // The averaged metric through the dispatch, from the capture's count.
        InspectionCapture averaged = captureWith(Complex(1e-6, 0));
        // The averages are separate from the traces: only S21 and S12 have them, and 1e-12 is -120
        // dB, which passes every isolation band.
        averaged.clientAverageCount = 5;
        averaged.averagedPower[SParamS21] = QVector<double>(1001, 1e-12);
        averaged.averagedPower[SParamS12] = QVector<double>(1001, 1e-12);
        InspectionStagePlanEntry rangeOnly = dual.at(0);
        rangeOnly.actions = {InspectionCalculationAction::DynamicRange};
        const InspectionStageResult range = calculateStageMetrics(rangeOnly, averaged, nullptr);
        QCOMPARE(range.outcome, TestOutcome::Pass);
        QCOMPARE(range.metrics.size(), 2);
        QCOMPARE(range.metrics.at(1).parameter, int(SParamS12));
        averaged.clientAverageCount = 4;
        QCOMPARE(calculateStageMetrics(rangeOnly, averaged, nullptr).outcome, TestOutcome::Error);
        // One side of the dynamic range fails: the stage stops there, its directivity never runs.
        averaged.clientAverageCount = 5;
        averaged.averagedPower[SParamS12][5] = 0.0;
        // The first single-kit stage lists the dynamic range and then the S11 directivity. Two
        // results mean that both directions were calculated and nothing after them.
        const InspectionStageResult halfRange = calculateStageMetrics(single.at(0), averaged, nullptr);
        QCOMPARE(halfRange.outcome, TestOutcome::Error);
        QCOMPARE(halfRange.metrics.size(), 2);
    }

    void nearlyIdentical()
    {
        const InspectionTrace a = constantTrace(Complex(0.3, 0.4));
        QVERIFY(tracesNearlyIdentical(a, a, 1e-9));
        // A tolerance of zero or less is refused outright, so even a trace compared with itself
        // does not count as identical.
        QVERIFY(!tracesNearlyIdentical(a, a, 0.0));
        QVERIFY(!tracesNearlyIdentical(a, a, -1.0));
        // The difference is measured relative to the size of the values. Two zeros would give 0/0,
        // so they need a rule of their own and count as equal.
        const InspectionTrace zero = constantTrace(Complex(0, 0));
        QVERIFY(tracesNearlyIdentical(zero, zero, 1e-12));
        // The values have magnitude 0.5, so an offset of 0.004 is a relative difference of 0.008
        // and one of 0.006 is 0.012. They lie on either side of the 0.01 tolerance.
        QVERIFY(tracesNearlyIdentical(a, constantTrace(Complex(0.3, 0.404)), 0.01));  // d = 0.008
        QVERIFY(!tracesNearlyIdentical(a, constantTrace(Complex(0.3, 0.406)), 0.01)); // d = 0.012
        InspectionTrace shifted = a;
        // The values still agree, but points more than half a hertz apart are not the same
        // measurement, however wide the value tolerance.
        shifted.frequencies[3] += 0.6;
        QVERIFY(!tracesNearlyIdentical(a, shifted, 1.0));
        InspectionTrace shorter = a;
        shorter.values.removeLast();
        QVERIFY(!tracesNearlyIdentical(a, shorter, 1.0));
        QVERIFY(!tracesNearlyIdentical(InspectionTrace(), InspectionTrace(), 1.0));
        // Puts the bad frequency first on the left and then on the right, so a check of only one
        // argument is noticed.
        for (int side = 0; side < 2; ++side) {
            InspectionTrace broken = a;
            broken.frequencies[4] = std::nan("");
            QVERIFY(!(side ? tracesNearlyIdentical(a, broken, 1.0) : tracesNearlyIdentical(broken, a, 1.0)));
        }
    }

    void metricJson()
    {
        InspectionMetricResult single = passingMetric();
        // Ids are written as strings, because a JSON number read as a double is exact only up to
        // 2^53. The largest id would otherwise come back changed.
        single.physicalSweepId = std::numeric_limits<quint64>::max();
        const QJsonObject one = metricResultToJson(single);
        QCOMPARE(one.value("physicalSweepId").toString(), QString("18446744073709551615"));
        QVERIFY(!one.contains("clientAverageCount"));
        QVERIFY(!one.contains("averageMethod"));
        QCOMPARE(one.value("pointCount").toInt(), 1001);
        QCOMPARE(one.value("bands").toArray().size(), 4);
        QCOMPARE(one.value("metric").toString(), QString("effective_directivity"));
        QCOMPARE(one.value("metricDisplay").toString(), QString("Effective Directivity"));
        QCOMPARE(one.value("bands").toArray().at(0).toObject().value("rule").toString(),
                 QString("maximum_strict"));

        InspectionMetricResult averaged = single;
        averaged.clientAverageCount = 5;
        averaged.averageMethod = "client_linear_power";
        const QJsonObject five = metricResultToJson(averaged);
        // An average has no single sweep behind it, so the id becomes null even though one is set
        // here, and the count and method appear instead.
        QVERIFY(five.value("physicalSweepId").isNull());
        QCOMPARE(five.value("clientAverageCount").toInt(), 5);
        QCOMPARE(five.value("averageMethod").toString(), QString("client_linear_power"));

        InspectionMetricResult empty;
        // Points and bands are written independently: a metric without points still lists its four
        // bands.
        empty.bands = passingMetric().bands;
        QCOMPARE(metricResultToJson(empty).value("pointCount").toInt(), 0);
        QCOMPARE(metricResultToJson(empty).value("bands").toArray().size(), 4);

        InspectionBandResult band;
        band.worstValueDb = std::nan("");
        // JSON has no NaN, so a value that was not measured is written as null. Zero would look
        // like a real level.
        QVERIFY(bandResultToJson(band).value("worstValueDb").isNull());

        InspectionSegment segment;
        segment.physicalSweepId = 42;
        segment.startedAt = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
        const QJsonObject segmentJson = segmentsToJson({segment}).at(0).toObject();
        QCOMPARE(segmentJson.value("startedAt").toString(), QString("2025-03-04T05:06:07.089Z"));
        // An unset time becomes an empty string, not null and not an invalid date.
        QCOMPARE(segmentJson.value("completedAt").toString(), QString(""));
        QCOMPARE(segmentJson.value("physicalSweepId").toString(), QString("42"));
        // A local time is written in UTC.
        const QDateTime local = segment.startedAt.toOffsetFromUtc(3600);
        QCOMPARE(inspectionTimestamp(local), QString("2025-03-04T05:06:07.089Z"));
    }

    void templateFill_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("filled");
        const QStringList ab{"a", "b"};
        // Twelve values, a to l, so that two-digit placeholders have something to name.
        QStringList twelve;
        for (char c = 'a'; c <= 'l'; ++c)
            twelve << QString(QChar(c));
        QTest::newRow("two values") << "%1 and %2" << ab << "a and b";
        QTest::newRow("alone") << "%1" << ab << "a";
        QTest::newRow("percent at the end") << "%1%" << ab << "a%";
        QTest::newRow("digits without a percent") << "x1 %2" << ab << "x1 b";
        // Two digits are taken together when they name a value: twelve is l. With only two values,
        // as in the next row, the placeholder is %1 and the 2 stays as ordinary text.
        QTest::newRow("two digits that name a value") << "%12" << twelve << "l";
        QTest::newRow("two digits past the values") << "%12" << ab << "a2";
        // A leading zero is accepted and still means the first value, whereas a lone zero names
        // nothing and is left as it stands.
        QTest::newRow("leading zero") << "%01" << ab << "a";
        QTest::newRow("no value zero") << "%0" << ab << "%0";
        QTest::newRow("a value is never filled again") << "%1%2" << QStringList{"%2", "b"} << "%2b";
    }
    // One pass over the report's templates: what each placeholder becomes.
    void templateFill()
    {
        QFETCH(QString, templ);
        QFETCH(QStringList, values);
        QTEST(fillTemplateOnce(templ, values), "filled");
    }

    void captureJson()
    {
        InspectionCapture capture;
        // The defaults are part of the format: an index or retry group of -1 says that the capture
        // was never placed in a plan.
        const QJsonObject fresh = captureToJson(capture);
        QCOMPARE(fresh.value("stageId").toString(), QString("dual_load"));
        QCOMPARE(fresh.value("stageIndex").toInt(), -1);
        QCOMPARE(fresh.value("retryGroup").toInt(), -1);
        QCOMPARE(fresh.value("captureRole").toString(), QString("measurement"));
        // Counts the keys, so that a key added to or dropped from the record is noticed here.
        QCOMPARE(fresh.size(), 9);
        // The snapshots keep all four traces of a capture, and the average of any averaged one.
        InspectionResult snapshots;
        snapshots.captures = {capture, capture};
        // A count of 1 is already enough to bring the average section into the snapshot. The
        // capture before it, with the default count, must not have one.
        snapshots.captures[1].clientAverageCount = 1;
        const QJsonArray kept =
            QJsonDocument::fromJson(Rq14InspectionReportWriter::buildSnapshotsJson(snapshots))
                .object()
                .value("captures")
                .toArray();
        // QJsonObject::keys() returns sorted names, so this order says nothing about how the
        // traces are stored.
        QCOMPARE(kept.at(0).toObject().value("traces").toObject().keys(),
                 (QStringList{"S11", "S12", "S21", "S22"}));
        QVERIFY(!kept.at(0).toObject().contains("dynamicRangeAverage"));
        QVERIFY(kept.at(1).toObject().contains("dynamicRangeAverage"));
        capture.port1Fixture = static_cast<InspectionFixture>(7);
        QCOMPARE(captureToJson(capture).value("port1Fixture").toString(), QString());
        QCOMPARE(completedStagesToJson({InspectionStageId::DualShort, InspectionStageId::SingleThrough}),
                 (QJsonArray{"dual_short", "single_through"}));
    }

    void metricAppend()
    {
        const auto &dual = inspectionStagePlan(InspectionMode::DualMechanicalKit);
        InspectionCapture capture = captureWith(Complex(0.001, 0));
        InspectionStageResult stage;
        // The context refers to the stage result instead of copying it, which is why the checks
        // below can look at the local variable after each call.
        InspectionCalculationContext context{dual.at(0), capture, nullptr, stage, 13};
        InspectionMetricResult bad =
            metricError(InspectionMetric::EffectiveDirectivity, SParamS22, 13, "broken");
        // A failed metric returns false, which tells the caller to stop, but it is still added
        // with its capture ids, so the record shows what was attempted.
        QVERIFY(!appendMetricResult(context, bad, SParamS22, {"a", "b"}));
        QCOMPARE(stage.metrics.size(), 1);
        QCOMPARE(stage.metrics.at(0).inputCaptureIds, (QStringList{"a", "b"}));
        QCOMPARE(stage.outcome, TestOutcome::Error);
        QCOMPARE(stage.error, QString("Dual-port Load (S22) calculation failed: broken"));
        QVERIFY(appendMetricResult(context, passingMetric(), SParamS11, {"c"}));
        QCOMPARE(stage.metrics.size(), 2);
    }

    void factoryCalGrid_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("error");
        const QVector<double> grid = factoryGrid();
        QVector<double> shortGrid = grid;
        shortGrid.removeLast();
        QVector<double> startHigh = grid;
        // The ends are compared with a tolerance below 0.6 Hz; factoryCalGridAccepted() shows that
        // 0.4 Hz is still within it.
        startHigh[0] = 100000.6;
        QVector<double> stopHigh = grid;
        stopHigh[1000] = 6000000000.6;
        QVector<double> duplicate = grid;
        duplicate[6] = duplicate[5];
        QVector<double> apart = grid;
        // This grid is valid on its own. Only the comparison with the measurement before it, 0.6
        // Hz away at point 300, refuses it.
        apart[300] += 0.6;

        QTest::newRow("not json") << QByteArray("{") << "FactoryCal file is not valid JSON";
        QTest::newRow("array root") << QByteArray("[]") << "FactoryCal file is not valid JSON";
        QTest::newRow("no measurements")
            << QByteArray("{\"measurements\":[]}") << "FactoryCal file has no measurement data";
        QTest::newRow("measurements not array")
            << QByteArray("{\"measurements\":5}") << "FactoryCal file has no measurement data";
        // A measurement without data or points is passed over, not treated as an error. The
        // failure comes only when none is left to supply a grid.
        QTest::newRow("every measurement skipped")
            << QByteArray("{\"measurements\":[{},{\"data\":{}},{\"data\":{\"points\":[]}}]}")
            << "FactoryCal file has no usable frequency grid";
        QTest::newRow("1000 points") << gridDocument({shortGrid})
                                     << "FactoryCal measurements must contain 1001 points";
        QTest::newRow("start 100000.6")
            << gridDocument({startHigh}) << "FactoryCal frequency range is not 100 kHz to 6 GHz";
        QTest::newRow("stop 6 GHz + 0.6")
            << gridDocument({stopHigh}) << "FactoryCal frequency range is not 100 kHz to 6 GHz";
        QTest::newRow("duplicate") << gridDocument({duplicate})
                                   << "FactoryCal frequency grid is duplicated or unordered";
        QTest::newRow("grids apart") << gridDocument({grid, apart})
                                     << "FactoryCal measurement frequency grids do not match";

        QJsonArray stringPoints;
        // A frequency given as text is not converted, even though this one would read as the
        // correct start.
        stringPoints.append(QJsonObject{{"frequency", "100000"}});
        for (int i = 1; i < 1001; ++i)
            stringPoints.append(QJsonObject{{"frequency", grid.at(i)}});
        QTest::newRow("string frequency")
            << QJsonDocument(
                   QJsonObject{{"measurements",
                                QJsonArray{QJsonObject{{"data", QJsonObject{{"points", stringPoints}}}}}}})
                   .toJson()
            << "FactoryCal frequency grid contains an invalid value";
        // The count test comes before any point is looked at.
        QJsonArray malformed = stringPoints;
        // Now 1000 points, the first of them still a string, so both errors apply and the one
        // about the count must win.
        malformed.removeLast();
        QTest::newRow("count before points")
            << QJsonDocument(
                   QJsonObject{{"measurements",
                                QJsonArray{QJsonObject{{"data", QJsonObject{{"points", malformed}}}}}}})
                   .toJson()
            << "FactoryCal measurements must contain 1001 points";
    }
    void factoryCalGrid()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, error);
        // Starts with a leftover value, so the test can see that a failed parse empties the output
        // and leaves no old grid behind.
        QVector<double> grid{1.0};
        QString text;
        QVERIFY(!parseFactoryCalFrequencyGrid(document, &grid, &text));
        QCOMPARE(text, error);
        QVERIFY(grid.isEmpty());
    }

    void factoryCalGridAccepted()
    {
        const QVector<double> grid = factoryGrid();
        QVector<double> near = grid;
        // Both ends are 0.4 Hz off and so is point 300 of the second grid, all within the
        // tolerance at once.
        near[0] = 100000.4;
        near[1000] = 6000000000.4;
        QVector<double> slightly = grid;
        slightly[300] += 0.4;
        QVector<double> parsed;
        // A successful parse must clear an earlier message, as the caller may reuse the same
        // string.
        QString error = "stale";
        QVERIFY(parseFactoryCalFrequencyGrid(gridDocument({near, slightly}), &parsed, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(parsed, near); // the first measurement with points is the reference
        // The grid is the purpose of the call, so a missing output pointer is an error even when
        // the document is valid.
        QVERIFY(!parseFactoryCalFrequencyGrid(gridDocument({grid}), nullptr, &error));
        QCOMPARE(error, QString("Frequency-grid output is null"));
    }

    void factoryCalMarker()
    {
        QTemporaryDir dir;
        // The detour in the path below runs through this folder. It has to exist, because some
        // systems resolve each part of a path before going up again.
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        const QVector<double> grid = factoryGrid();
        const QJsonObject document = CalTest::factoryDocument("SN42", grid);
        const QString path = dir.filePath("default_calbrate_SN42.cal");
        const QByteArray compact = QJsonDocument(document).toJson(QJsonDocument::Compact);
        QVERIFY(CalTest::writeFile(path, compact));
        // Both arguments need tidying: the path has to lose its detour and the serial its blanks
        // before they are compared or stored.
        const FactoryCalSourceMarker marker = buildFactoryCalSourceMarker(
            dir.path() + "/./sub/../default_calbrate_SN42.cal", "RQ-14", " SN42 ");
        QVERIFY2(marker.ok, qPrintable(marker.error));
        QCOMPARE(marker.path, path);
        QCOMPARE(marker.bytes, compact);
        QCOMPARE(marker.frequencyGrid, grid);
        QCOMPARE(marker.sha256,
                 QString::fromLatin1(QCryptographicHash::hash(compact, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(marker.sha256.size(), 64);

        // The hash covers the raw bytes: other whitespace gives another hash.
        QVERIFY(CalTest::writeFile(path, QJsonDocument(document).toJson(QJsonDocument::Indented)));
        const FactoryCalSourceMarker indented = buildFactoryCalSourceMarker(path, "RQ-14", "SN42");
        QVERIFY(indented.ok);
        QVERIFY(indented.sha256 != marker.sha256);

        const FactoryCalSourceMarker other = buildFactoryCalSourceMarker(path, "RQ-14", "SN43");
        // The file is the valid one from above, so only the serial differs. A refused marker must
        // carry no hash or grid that could be taken as accepted.
        QVERIFY(!other.ok);
        QCOMPARE(other.error, QString("Factory calibration device UID does not match."));
        QVERIFY(other.sha256.isEmpty());
        QVERIFY(other.frequencyGrid.isEmpty());

        // A valid calibration on another grid is refused by the inspection's own rules.
        const QString coarse = dir.filePath("default_calbrate_SN44.cal");
        QVERIFY(CalTest::writeFile(
            coarse, CalTest::toBytes(CalTest::factoryDocument("SN44", CalTest::linearGrid(1e5, 1e6, 11)))));
        // The document is well formed and its serial matches, but its 11 points do not meet the
        // fixed 1001-point grid. The bytes already read must be dropped as well.
        const FactoryCalSourceMarker wrongGrid = buildFactoryCalSourceMarker(coarse, "RQ-14", "SN44");
        QVERIFY(!wrongGrid.ok);
        QCOMPARE(wrongGrid.error, QString("FactoryCal measurements must contain 1001 points"));
        QVERIFY(wrongGrid.bytes.isEmpty());
    }

    void reportJson()
    {
        InspectionResult result;
        result.runId = "0b8a0f9e-1111-4222-8333-444455556666";
        result.deviceUid = "SN42";
        result.outcome = TestOutcome::Pass;
        // The second argument sets only the reportComplete flag; the caller decides whether the
        // report is final.
        const QJsonObject report = Rq14InspectionReportWriter::buildReportJson(result, false);
        QCOMPARE(report.value("schema").toString(), QString("rq14_full_inspection"));
        QCOMPARE(report.value("version").toInt(), 3);
        QCOMPARE(report.value("inspectionMode").toString(), QString("dual_mechanical_kit"));
        QCOMPARE(report.value("inspectionModeDisplay").toString(), QString("Dual Mechanical Kits"));
        QCOMPARE(report.value("finishedAt").toString(), QString(""));
        // The run's outcome was set to Pass above, so this key is filled from a separate value
        // that is still at its default.
        QCOMPARE(report.value("inspectionOutcome").toString(), QString("NOT_RUN"));
        QCOMPARE(report.value("curves").toArray().size(), 0);
        QCOMPARE(report.value("reportComplete").toBool(), false);
        // The count of sweeps belongs to the method and is stated even when the result holds no
        // averaged capture.
        QCOMPARE(report.value("dynamicRangeAverage").toObject().value("count").toInt(), 5);
        // Folder paths stay out of the document.
        QVERIFY(!report.contains("reportRoot"));
        QVERIFY(!report.contains("runDirectory"));
        QCOMPARE(Rq14InspectionReportWriter::buildReportJson(result, true).value("reportComplete").toBool(),
                 true);

        InspectionCapture plain = captureWith(Complex(0.5, -0.25));
        // The connection is kept as a number and written as its display name.
        plain.connection = 3;
        InspectionCapture averaged = plain;
        averaged.clientAverageCount = 5;
        averaged.averageMethod = "client_linear_power";
        // Two values are enough here: the writer copies what the list holds and does not require
        // the length of the capture's grid.
        averaged.averagedPower[SParamS21] = {1e-10, 2e-10};
        InspectionAverageInput input;
        input.captureId = "run-2";
        input.level = 1;
        input.physicalSweepIds = {9};
        averaged.averageInputs = {input};
        result.captures = {plain, averaged};
        const QByteArray snapshotsBytes = Rq14InspectionReportWriter::buildSnapshotsJson(result);
        QVERIFY(snapshotsBytes.contains("\n    \"captures\"")); // four-space indent
        const QJsonObject snapshots = QJsonDocument::fromJson(snapshotsBytes).object();
        QCOMPARE(snapshots.value("schema").toString(), QString("rq14_full_inspection_snapshots"));
        const QJsonObject first = snapshots.value("captures").toArray().at(0).toObject();
        QVERIFY(!first.contains("dynamicRangeAverage"));
        QCOMPARE(first.value("connection").toString(), QString("Phase-stable cable / Through"));
        // Reading S12 at an inner point checks that the trace is found by name and that the
        // imaginary part keeps its sign.
        QCOMPARE(
            first.value("traces").toObject().value("S12").toArray().at(3).toObject().value("imag").toDouble(),
            -0.25);
        QCOMPARE(first.value("physicalSweepIds").toArray().at(2).toString(), QString("13"));
        const QJsonObject average =
            snapshots.value("captures").toArray().at(1).toObject().value("dynamicRangeAverage").toObject();
        QCOMPARE(average.value("count").toInt(), 5);
        QCOMPARE(average.value("inputs").toArray().at(0).toObject().value("captureId").toString(),
                 QString("run-2"));
        QCOMPARE(average.value("averagedPower").toObject().value("S21").toArray().size(), 2);

        const QJsonObject checkpoint = buildCheckpointJson(result);
        QCOMPARE(checkpoint.value("schema").toString(), QString("rq14_full_inspection_checkpoint"));
        QCOMPARE(checkpoint.value("checkpoint").toBool(), true);
        // A checkpoint records an unfinished run for inspection only: it carries the snapshots but
        // says that the run cannot be continued from it.
        QCOMPARE(checkpoint.value("resumable").toBool(), false);
        QCOMPARE(checkpoint.value("reportComplete").toBool(), false);
        QCOMPARE(checkpoint.value("runId").toString(), result.runId);
        QCOMPARE(checkpoint.value("snapshots").toObject().value("captures").toArray().size(), 2);
    }

    void pointsCsv()
    {
        InspectionResult result;
        // An empty result still gives the header row with its line end, so tools find the columns
        // even when there is nothing to list.
        QCOMPARE(
            buildPointsCsv(result),
            QByteArray(
                "metric,parameter,physical_sweep_id,frequency_hz,primary_real,primary_imag,secondary_real,"
                "secondary_imag,averaged_power,client_average_count,average_method,calculated_db,band_index,"
                "limit_db,rule,passed,outcome,input_capture_ids\n"));
        InspectionMetricResult direct = passingMetric();
        direct.points.resize(1);
        // No band owns this point, so there is no limit to look up; the row then shows -1, a limit
        // of 0 and the default rule.
        direct.points[0].bandIndex = -1;
        direct.points[0].primary = Complex(0.1, -0.2);
        direct.inputCaptureIds = QStringList{"run-1", "run-2"};
        // The quote inside the text has to be doubled, or the field would end early and shift
        // every column after it.
        direct.averageMethod = "a\"b";
        InspectionMetricResult averaged;
        averaged.metric = InspectionMetric::EffectiveIsolation;
        averaged.parameter = SParamS21;
        averaged.outcome = TestOutcome::Fail;
        averaged.clientAverageCount = 5;
        averaged.averageMethod = "client_linear_power";
        averaged.bands = {InspectionBandResult()};
        averaged.bands[0].limitDb = -102;
        InspectionMetricPoint point;
        point.frequencyHz = 1e8;
        point.usesAveragedPower = true;
        point.averagedPower = 1e-9;
        point.calculatedDb = -90;
        point.bandIndex = 0;
        // Set on purpose although the point uses averaged power: the row must leave the primary
        // columns empty, as these numbers have no meaning there.
        point.primary = Complex(5, 5);
        averaged.points = {point};
        result.curves = {direct, averaged};
        const QList<QByteArray> lines = buildPointsCsv(result).split('\n');
        // The header, two rows and the empty piece after the last line end.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(3), QByteArray());
        QCOMPARE(lines.at(1),
                 QByteArray("\"effective_directivity\",\"S11\",7,100000,0.10000000000000001,"
                            "-0.20000000000000001,,,,1,\"a\"\"b\",-60,-1,0,\"maximum_strict\",true,"
                            "\"PASS\",\"run-1|run-2\""));
        QCOMPARE(lines.at(2),
                 QByteArray("\"effective_isolation\",\"S21\",,100000000,,,,,1.0000000000000001e-09,5,"
                            "\"client_linear_power\",-90,0,-102,\"maximum_strict\",false,\"FAIL\",\"\""));
        QCOMPARE(csvQuote(""), QString("\"\""));
    }

    void reportRowColours_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("row");
        // The plain row start also stands for NotRun and Cancelled: neither is a failed
        // measurement, so neither is coloured.
        QTest::newRow("pass") << int(TestOutcome::Pass) << "<tr><td>";
        QTest::newRow("fail") << int(TestOutcome::Fail) << "<tr bgcolor=\"#ffd0d0\"><td>";
        QTest::newRow("error") << int(TestOutcome::Error) << "<tr bgcolor=\"#ffe2c0\"><td>";
        QTest::newRow("not run") << int(TestOutcome::NotRun) << "<tr><td>";
        QTest::newRow("cancelled") << int(TestOutcome::Cancelled) << "<tr><td>";
    }
    // Only a failing or broken band stands out on the printed page, each in its own colour.
    void reportRowColours()
    {
        QFETCH(int, outcome);
        QFETCH(QString, row);
        InspectionResult result;
        InspectionMetricResult metric = passingMetric();
        // With a single band the page can hold at most one coloured row, so the count below is
        // exactly 0 or 1.
        metric.bands.resize(1);
        metric.bands[0].outcome = TestOutcome(outcome);
        result.curves = {metric};
        const QString html = Rq14InspectionReportWriter::buildReportHtml(result);
        QCOMPARE(html.count("<tr bgcolor="), row.startsWith("<tr bgcolor=") ? 1 : 0);
        QVERIFY2(html.contains(row), qPrintable(html));
    }

    void reportLimitsKeepEveryDigit_data()
    {
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("text");
        // The shortest text that reads back to the same number is expected: 0.35 stays as it is,
        // while the last row needs all sixteen digits.
        QTest::newRow("five digits") << -23.456 << "-23.456";
        QTest::newRow("0.35") << 0.35 << "0.35";
        QTest::newRow("1e-9") << 1e-9 << "1e-09";
        QTest::newRow("sixteen digits") << 0.1234567890123456 << "0.1234567890123456";
    }

    // A band's limit on the printed page reads back as the value the band judged by, however many
    // digits that takes, and no more, under either rule.
    void reportLimitsKeepEveryDigit()
    {
        QFETCH(double, limit);
        QFETCH(QString, text);
        InspectionResult result;
        InspectionMetricResult metric = passingMetric();
        metric.bands.resize(2);
        metric.bands[0].rule = InspectionLimitRule::MaximumStrict;
        metric.bands[0].limitDb = limit;
        metric.bands[1].rule = InspectionLimitRule::AbsoluteInclusive;
        metric.bands[1].limitDb = limit;
        // limitBandText() returns plain text. On the page the same limit has its sign escaped and
        // its blank made non-breaking, which is why the search strings further down differ from
        // these.
        QCOMPARE(limitBandText(metric.bands[0]), "< " + text);
        // The two bytes are the UTF-8 form of the plus-minus sign, spelled out so that the
        // encoding of this source file does not matter.
        QCOMPARE(limitBandText(metric.bands[1]), QString::fromUtf8("\xc2\xb1") + text);
        result.curves = {metric};
        const QString html = Rq14InspectionReportWriter::buildReportHtml(result);
        QVERIFY2(html.contains("<td class=\"n\">&lt;&nbsp;" + text + "</td>"), qPrintable(html));
        QVERIFY2(html.contains(QString::fromUtf8("<td class=\"n\">\xc2\xb1") + text + "</td>"),
                 qPrintable(html));
    }

    void reportHtml()
    {
        InspectionResult result;
        result.outcome = TestOutcome::Fail;
        // A placeholder inside a value is written as it stands, and markup is escaped.
        result.deviceModel = "RQ-14 %5 <b>";
        result.deviceUid = "SN\"42&";
        result.factoryCalibrationSha256 = "%1";
        InspectionMetricResult metric = passingMetric();
        metric.bands.resize(2);
        metric.bands[1].rule = InspectionLimitRule::AbsoluteInclusive;
        metric.bands[1].limitDb = 0.03;
        metric.bands[1].outcome = TestOutcome::Fail;
        // A curve without bands adds no row, so the row count further down stays at the header and
        // two bands.
        InspectionMetricResult noBands;
        result.curves = {metric, noBands};
        const QString html = Rq14InspectionReportWriter::buildReportHtml(result);
        QVERIFY(html.startsWith("<html><head><meta charset=\"utf-8\"><style>body{font-family:sans-serif;"));
        QVERIFY(html.contains("<h1>RQ-14 Inspection Report</h1><p class=\"result\">FAIL</p>"));
        QVERIFY(html.contains("Device: RQ-14 %5 &lt;b&gt;<br>Serial: SN&quot;42&amp;<br>"));
        // The value %1 must survive as text. If filled again it would turn into the first value of
        // the template.
        QVERIFY(html.contains("<br>SHA-256: %1</p>"));
        // Times that were never set leave their places empty.
        QVERIFY(html.contains("<p>Start: <br>End: </p>"));
        QCOMPARE(html.count("<tr>") + html.count("<tr bgcolor="), 3); // header and two band rows
        // Numbers as a person reads them: frequencies with their unit, limits in their shortest decimals.
        QVERIFY(html.contains(
            "<td class=\"n\">100&nbsp;kHz - 1&nbsp;MHz</td><td class=\"n\">&lt;&nbsp;-50</td>"));
        QVERIFY(html.contains(QString::fromUtf8("<td class=\"n\">\xc2\xb1") + "0.03</td>"));
        // The 17-digit form belongs to the CSV and must not reach the page.
        QVERIFY(!html.contains("0.029999999999999999"));
        // The failing band stands out, the passing one does not.
        QCOMPARE(html.count("<tr bgcolor=\"#ffd0d0\">"), 1);
        QVERIFY(html.contains("<td class=\"n\"><b>FAIL</b></td></tr></table>"));
        QVERIFY(html.endsWith("</tr></table></body></html>"));

        QDomLikeCheck(html);
    }

    // An ERROR page says why: the run's error, restore error and warnings, and the stages it
    // measured with their attempts and warnings.
    void reportHtmlShowsWhyAndStages()
    {
        InspectionResult result;
        result.outcome = TestOutcome::Error;
        result.error = "Inspection stage plan <invalid>";
        result.restoreError = "Original sweep configuration restore/readback mismatch";
        result.warnings = QStringList{"w1 & more", "w2"};
        InspectionCapture first;
        first.stageId = InspectionStageId::DualLoad;
        // Stored from zero but printed from one, so this stage appears as 1/4.
        first.stageIndex = 0;
        first.stageCount = 4;
        first.attempt = 2;
        first.warnings = QStringList{"PLL unlocked", "Input overload"};
        // Its attempt is left unset and the page shows 1, so the default stands for a first try.
        InspectionCapture second;
        second.stageId = InspectionStageId::DualShort;
        second.stageIndex = 1;
        second.stageCount = 4;
        result.captures = {first, second};
        const QString html = Rq14InspectionReportWriter::buildReportHtml(result);
        QVERIFY(html.contains("<p class=\"result\">Error</p>"));
        QVERIFY(html.contains("<p><b>Test Error:</b> Inspection stage plan &lt;invalid&gt;</p>"));
        QVERIFY(html.contains(
            "<p><b>Restore Error:</b> Original sweep configuration restore/readback mismatch</p>"));
        QVERIFY(html.contains("<p><b>Warnings:</b> w1 &amp; more<br>w2</p>"));
        // The fourth cell is the completion time, empty because neither capture has one.
        QVERIFY(html.contains("<tr><td>1/4</td><td>" +
                              inspectionStageDisplayName(InspectionStageId::DualLoad) +
                              "</td><td>2</td><td></td><td>PLL unlocked<br>Input overload</td></tr>"));
        QVERIFY(html.contains("<tr><td>2/4</td><td>" +
                              inspectionStageDisplayName(InspectionStageId::DualShort) +
                              "</td><td>1</td><td></td><td></td></tr>"));
        QVERIFY(html.endsWith("</table></body></html>"));
        QDomLikeCheck(html);
        // Only a failing band is printed bold.
        InspectionMetricResult metric;
        metric.bands.resize(2);
        metric.bands[0].outcome = TestOutcome::Pass;
        metric.bands[1].outcome = TestOutcome::Fail;
        result.curves = {metric};
        const QString banded = Rq14InspectionReportWriter::buildReportHtml(result);
        QVERIFY(banded.contains("<b>FAIL</b>"));
        QVERIFY(!banded.contains("<b>PASS</b>"));

        // A clean run prints none of them.
        InspectionResult clean;
        // Each section appears only when it has content, so a default result must not even show
        // the headings.
        const QString plain = Rq14InspectionReportWriter::buildReportHtml(clean);
        QVERIFY(!plain.contains("Test Error"));
        QVERIFY(!plain.contains("Restore Error"));
        QVERIFY(!plain.contains("Warnings"));
        QVERIFY(!plain.contains("Stages"));
    }

    // The CSV keeps its exact numbers for tools, whatever the page shows.
    void csvKeepsExactNumbers()
    {
        InspectionResult result;
        InspectionMetricResult metric = passingMetric();
        metric.bands.resize(1);
        metric.bands[0].limitDb = 0.03;
        InspectionMetricPoint point;
        // The nearest double is one step above 2010066500, about 0.0000002 Hz. Fewer than 17
        // digits would merge the two.
        point.frequencyHz = 2010066500.0000002;
        point.calculatedDb = 0.1;
        point.bandIndex = 0;
        metric.points = {point};
        result.curves = {metric};
        const QByteArray csv = buildPointsCsv(result);
        QVERIFY(csv.contains(",2010066500.0000002,"));
        // Level and limit are both written in full here, while reportHtml() requires the page to
        // show the same limit as 0.03.
        QVERIFY(csv.contains(",0.10000000000000001,0,0.029999999999999999,"));
    }

    void oneShotFill()
    {
        // The third placeholder names the tenth value, j, and is not the first value followed by a
        // zero. The second value looks like a placeholder itself and is copied unchanged.
        QCOMPARE(fillTemplateOnce("%1-%2-%10", {"a", "%2", "c", "d", "e", "f", "g", "h", "i", "j"}),
                 QString("a-%2-j"));
        QCOMPARE(fillTemplateOnce("%12 %3", {"x", "y"}), QString("x2 %3"));
        // A percent sign without a digit after it is ordinary text, even at the very end, where
        // there is no next character to look at.
        QCOMPARE(fillTemplateOnce("100%", {"x"}), QString("100%"));
    }

private:
    // The HTML is a balanced document: every opened element of the table is closed.
    static void QDomLikeCheck(const QString &html)
    {
        // Compares only the number of opening and closing tags; their order and nesting are not
        // examined.
        for (const char *tag : {"table", "tr", "td", "th", "p", "h1", "body", "html", "head", "style"}) {
            // The blank or bracket after the name keeps similar names apart, so that a search for
            // th does not count thead. Attributes are allowed for by the blank.
            const int opened = html.count(QRegularExpression(QString("<%1[ >]").arg(tag)));
            const int closed = html.count(QString("</%1>").arg(tag));
            // On a mismatch QCOMPARE returns only from this helper. The running test is marked as
            // failed, but the caller goes on with its next line.
            QCOMPARE(opened, closed);
        }
    }
};

QTEST_GUILESS_MAIN(TestRq14Core)
#include "tst_rq14core.moc"
