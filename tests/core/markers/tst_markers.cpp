/*
 * Checks the marker code with Qt Test: local ids and Delta rules, readout texts, sweep changes,
 * sample interpolation, peak fits and the JSON state record. The manager tests mostly follow one
 * path: add Ref markers, activate some, then push a sweep through applySweepConfig, data through
 * onTraceDataChanged or a drawn curve through onPresentationTraceRendered, and read the result
 * back from get, readout or a signal spy. FakeProvider stands in for the trace store, and the last
 * test uses a real TraceManager instead. A test builds its own managers, so nothing carries over
 * between slots. Order matters inside a test: a marker must be active before it has a readout or
 * serves as an anchor, and a spy counts from the moment it is created.
 */
#include "device/vnarecords.h"
#include "markers/markerconfigadapter.h"
#include "markers/markerdatasync.h"
#include "markers/markerformat.h"
#include "markers/markermanager.h"
#include "markers/markerpositionkeeper.h"
#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

namespace {

// Trace data for the markers: per trace its samples and one display value per point.
// Trace 1 with its ten Ref markers, the first one active.
void addRefsWithFirstActive(MarkerManager &manager)
{
    // Local ids are handed out from 1 upwards, so ten calls on an empty trace create ids 1 to 10,
    // which is also the limit for one trace.
    for (int i = 0; i < 10; ++i)
        manager.addRef(1);
    // New markers start inactive. Ids 2 to 10 stay so, and keptPositionsOfEveryMarker relies on
    // that for its switched-off marker.
    manager.setActive(1, 1, true);
}

// In-memory trace source. Samples and display values are stored apart, so a trace can have complex
// data and yet no drawn value to read. The manager is given a plain pointer, so the tests declare
// the provider before the manager and it is destroyed after it.
class FakeProvider : public ITraceDataProvider
{
public:
    QHash<int, TraceSamples> data;
    // One value per point in the trace's display format, given by the test and not computed from
    // the samples. An empty vector makes valueAt fail for that trace.
    QHash<int, QVector<double>> display;
    // Answers isReflection for any trace. Setting it to false makes an SWR readout come out in dB,
    // see namesAndReadouts.
    bool reflection = true;

    // Replaces both the samples and the display values of the trace. Leaving out values stores an
    // empty vector, so display values from an earlier call do not survive next to new samples.
    void setTrace(int id, const QVector<double> &x, const QVector<double> &re, const QVector<double> &im,
                  const QVector<double> &values = {})
    {
        data[id] = TraceSamples{x, re, im, {}};
        display[id] = values;
    }
    // The pointer leads into the hash itself and not to a copy, so fetch it again after a
    // setTrace. An unknown id gives nullptr, which pendingIndicesWaitForCompleteSweep uses as a
    // trace without data.
    const TraceSamples *traceData(int id) const override
    {
        auto it = data.constFind(id);
        return it == data.constEnd() ? nullptr : &it.value();
    }
    // Reads the display values on the straight line between the two points around index. With
    // values -10, -20, -30, -40 and index 1.5, lo is 1, hi is 2, t is 0.5 and the result is -25.
    bool valueAt(int id, double index, double *value) const override
    {
        const QVector<double> v = display.value(id);
        // The negated comparison also turns away NaN, for which index >= 0.0 is false. An index
        // equal to the last point passes, anything beyond it does not.
        if (v.isEmpty() || !(index >= 0.0) || index > v.size() - 1)
            return false;
        // On a whole index lo and hi are the same and t is 0, so the last point is read without
        // touching an element past the end.
        const int lo = int(std::floor(index)), hi = int(std::ceil(index));
        const double t = index - lo;
        *value = (1.0 - t) * v[lo] + t * v[hi];
        return true;
    }
    // No fit is made here: the fractional position is ignored and the value at the peak's own
    // point is returned.
    bool interpolatedPeak(int id, int index, double, double *value) const override
    {
        return valueAt(id, index, value);
    }
    bool isReflection(int) const override { return reflection; }
    bool onStimulusAxis(int) const override { return !timeDomain; }
    // True puts every trace of this provider on the distance axis, where the x values are not the
    // sweep's frequencies.
    bool timeDomain = false;
};

// Computes each value from its index instead of adding step repeatedly, so rounding errors do not
// pile up along a long grid. ramp(5, 1e9, 1e9) gives 1, 2, 3, 4 and 5 GHz, and n = 0 gives an
// empty vector.
QVector<double> ramp(int n, double start, double step)
{
    QVector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = start + i * step;
    return v;
}

// Wraps a linear frequency sweep the way applySweepConfig takes it. The mode and the type stored
// in the QVariant must agree, since a QVariant holding another profile type would not convert back
// to FreqSweepProfile.
VnaRecords::AppliedConfig freqConfig(double start, double stop, quint32 points)
{
    VnaRecords::FreqSweepProfile p;
    p.startFreq = start;
    p.stopFreq = stop;
    p.points = points;
    VnaRecords::AppliedConfig cfg;
    cfg.mode = VnaRecords::Mode::FreqSweep;
    cfg.profile = QVariant::fromValue(p);
    return cfg;
}

// Default options except for the degree sign, so angles read "deg" and expected texts stay plain
// ASCII. The other defaults show in the expected texts: three decimals and a 50 Ohm reference
// impedance.
MarkerFormat::DisplayOptions ascii()
{
    MarkerFormat::DisplayOptions o;
    o.degreeSign = false;
    return o;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and its
// partner then runs once per row. A failing QVERIFY or QCOMPARE returns from the slot at once, so
// later steps of the same test are not reached.
class TestMarkers : public QObject
{
    Q_OBJECT
private slots:
    // Every frequency of one readout table at one resolution: the decade at or below the finest
    // point spacing, with the prefix of its own size.
    void frequencyTextAtTableResolution_data()
    {
        // A row streams its values in the order of these columns, and Qt Test checks the types at
        // run time. A value for a double column therefore has to be written as a double: 1 instead
        // of 1.0 would be rejected.
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("resolution");
        QTest::addColumn<bool>("delta");
        QTest::addColumn<QString>("text");
        // 2.5 MHz lies in the 1 MHz decade, which is the third decimal in GHz: 2.41075 becomes
        // 2.411.
        QTest::newRow("GHz, 2.5 MHz points") << 2.41075e9 << 2.5e6 << false << QStringLiteral("2.411GHz");
        QTest::newRow("round value keeps its digits")
            << 2.5e9 << 2.5e6 << false << QStringLiteral("2.500GHz");
        // The last digit is still 1 MHz, which leaves no decimals once the value itself reads in
        // MHz.
        QTest::newRow("MHz in the same table") << 500e6 << 2.5e6 << false << QStringLiteral("500MHz");
        // 5 kHz lies in the 1 kHz decade, the sixth decimal in GHz, so a trailing zero is written
        // out.
        QTest::newRow("fine grid") << 2.41075e9 << 5e3 << false << QStringLiteral("2.410750GHz");
        QTest::newRow("spacing on a decade") << 1.5e9 << 1e6 << false << QStringLiteral("1.500GHz");
        QTest::newRow("delta") << -100e6 << 2.5e6 << true << QStringLiteral("\u0394-100MHz");
        // At a 1 MHz digit -0.2 MHz rounds to zero. The sign must go with it, and the prefix comes
        // from the resolution, since 0 has no size to choose one by.
        QTest::newRow("delta rounding to nothing") << -0.2e6 << 2.5e6 << true << QStringLiteral("\u03940MHz");
        QTest::newRow("zero delta has no sign") << -1e-3 << 1e3 << true << QStringLiteral("\u03940kHz");
        // Without a spacing there is no fixed last digit: the value is written with the digits it
        // needs and no trailing zeros. A spacing of zero counts as unknown too.
        QTest::newRow("unknown spacing") << 2.41075e9 << qQNaN() << false << QStringLiteral("2.41075GHz");
        QTest::newRow("not a number") << qQNaN() << 1e6 << false << QStringLiteral("--");
        QTest::newRow("zero spacing") << 2.41075e9 << 0.0 << false << QStringLiteral("2.41075GHz");
        // The decade of a 1-2-5 spacing, on it and a hair either side; a spacing computed from
        // a grid lands a few ulps below its nominal value and must keep the nominal decade.
        QTest::newRow("1 MHz spacing") << 1.5e9 << 1e6 << false << QStringLiteral("1.500GHz");
        // Taking the floor of log10 alone would give 5 here instead of 6 and add a fourth decimal,
        // so the decade needs a small tolerance.
        QTest::newRow("1 MHz spacing, ulps below")
            << 1.5e9 << 1e6 * (1 - 1e-12) << false << QStringLiteral("1.500GHz");
        // A tenth of a percent below 1 MHz is a real difference and not rounding noise. The decade
        // drops to 100 kHz and the text gains a decimal.
        QTest::newRow("below 1 MHz spacing") << 1.5e9 << 0.999e6 << false << QStringLiteral("1.5000GHz");
        QTest::newRow("above 1 MHz spacing") << 1.5e9 << 1.001e6 << false << QStringLiteral("1.500GHz");
        QTest::newRow("2 MHz spacing") << 1.5e9 << 2e6 << false << QStringLiteral("1.500GHz");
        QTest::newRow("5 MHz spacing") << 1.5e9 << 5e6 << false << QStringLiteral("1.500GHz");
        QTest::newRow("below 10 MHz spacing") << 1.5e9 << 9.999e6 << false << QStringLiteral("1.500GHz");
        // The decade steps up exactly at 10 MHz: two decimals here, against three for 9.999 MHz in
        // the row before.
        QTest::newRow("10 MHz spacing") << 1.5e9 << 10e6 << false << QStringLiteral("1.50GHz");
        QTest::newRow("1 kHz spacing") << 2.41075e9 << 1e3 << false << QStringLiteral("2.410750GHz");
        QTest::newRow("1 Hz spacing") << 12345.0 << 1.0 << false << QStringLiteral("12.345kHz");
        // 0.5 Hz lies in the 0.1 Hz decade, which is the fourth decimal in kHz.
        QTest::newRow("below 1 Hz spacing") << 12345.0 << 0.5 << false << QStringLiteral("12.3450kHz");
        // The prefix changes exactly at 1 k, 1 M, 1 G and 1 T, not a step later or earlier.
        QTest::newRow("1 kHz") << 1e3 << 1.0 << false << QStringLiteral("1.000kHz");
        // One step below the limit the value keeps the smaller prefix, and a 1 Hz digit leaves no
        // decimals.
        QTest::newRow("below 1 kHz") << 999.0 << 1.0 << false << QStringLiteral("999Hz");
        QTest::newRow("1 MHz") << 1e6 << 1e3 << false << QStringLiteral("1.000MHz");
        QTest::newRow("below 1 MHz") << 999e3 << 1e3 << false << QStringLiteral("999kHz");
        QTest::newRow("1 GHz") << 1e9 << 1e6 << false << QStringLiteral("1.000GHz");
        QTest::newRow("below 1 GHz") << 999e6 << 1e6 << false << QStringLiteral("999MHz");
        QTest::newRow("above 1 GHz") << 1.001e9 << 1e6 << false << QStringLiteral("1.001GHz");
        QTest::newRow("1 THz") << 1e12 << 1e9 << false << QStringLiteral("1.000THz");
        // The prefix follows the magnitude, so a negative difference changes over at the same
        // limit as a positive value.
        QTest::newRow("-1 GHz delta") << -1e9 << 1e6 << true << QStringLiteral("\u0394-1.000GHz");
        // A spacing coarser than the value: the value reads in the spacing's prefix.
        QTest::newRow("value below the spacing") << 700.0 << 1e3 << false << QStringLiteral("1kHz");
        // Ten significant digits are needed to keep the last hertz. A shorter general number
        // format would read 1GHz.
        QTest::newRow("unknown spacing, 1 Hz digit")
            << 1000000001.0 << qQNaN() << false << QStringLiteral("1.000000001GHz");
        QTest::newRow("unknown spacing, round") << 3e9 << qQNaN() << false << QStringLiteral("3GHz");
        QTest::newRow("unknown spacing, odd zeros")
            << 2.4107e9 << qQNaN() << false << QStringLiteral("2.4107GHz");
        // Neither the value nor the spacing offers a prefix, so the bare unit remains.
        QTest::newRow("zero delta, unknown spacing") << 0.0 << qQNaN() << true << QStringLiteral("\u03940Hz");
    }

    void frequencyTextAtTableResolution()
    {
        QFETCH(double, hz);
        QFETCH(double, resolution);
        QFETCH(bool, delta);
        QFETCH(QString, text);
        QCOMPARE(MarkerFormat::frequencyText(hz, resolution, delta), text);
    }

    // Two adjacent points of a sweep never read the same, whatever the grid.
    void adjacentPointsReadApart_data()
    {
        QTest::addColumn<QVector<double>>("grid");
        // The step is 5990 MHz / 400 = 14.975 MHz, a number that returns in the sweep tests
        // further down.
        QTest::newRow("401 points, 10 MHz to 6 GHz") << MarkerConfigAdapter::linearGrid(10e6, 6e9, 401);
        QTest::newRow("1001 points over 1 MHz") << MarkerConfigAdapter::linearGrid(1e9, 1.001e9, 1001);
        QTest::newRow("logarithmic 201 points, 1 kHz to 1 GHz")
            << MarkerConfigAdapter::logGrid(1e3, 1e9, 201);
        // The spacing is 1.4 GHz and the last digit 1 GHz, so the points read 1, 2 and 4 GHz:
        // coarse, but apart.
        QTest::newRow("3 points") << QVector<double>{1e9, 2.4e9, 3.8e9};
    }

    void adjacentPointsReadApart()
    {
        QFETCH(QVector<double>, grid);
        // The spacing is the finest one of the whole grid. Its decade is not larger than any gap,
        // so two neighbours lie at least one unit of the last digit apart. On the logarithmic grid
        // the gaps at the low end decide for all points.
        const double resolution = MarkerFormat::stimulusResolution(grid);
        // The comparison also fails for NaN, which would otherwise let the loop run with the
        // unknown-spacing format.
        QVERIFY(resolution > 0.0);
        for (int i = 1; i < grid.size(); ++i)
            QVERIFY2(MarkerFormat::frequencyText(grid[i], resolution) !=
                         MarkerFormat::frequencyText(grid[i - 1], resolution),
                     qPrintable(MarkerFormat::frequencyText(grid[i], resolution)));
        // The finest spacing may be the first one.
        QCOMPARE(MarkerFormat::stimulusResolution({1e9, 1.001e9, 2e9}), 1e6);
        // A single point has no gap. The answer is NaN and not 0, and frequencyText takes that as
        // an unknown spacing.
        QVERIFY(std::isnan(MarkerFormat::stimulusResolution({1e9})));
        // A repeated point gives a gap of 0 and a NaN point no usable gap. Neither may count as
        // the finest spacing, so nothing is left.
        QVERIFY(std::isnan(MarkerFormat::stimulusResolution({1e9, 1e9, qQNaN()})));
    }

    void localIdsAndLimits()
    {
        MarkerCore core;
        for (int i = 1; i <= 10; ++i)
            QCOMPARE(core.addRef(1, 0.0), i);
        // The eleventh marker on a curve is refused with -1, the same answer as for a bad curve
        // id.
        QCOMPARE(core.addRef(1, 0.0), -1);
        QVERIFY(core.removeMarker(1, 4));
        // A freed id is given out again: with 4 as the one gap, the next marker becomes 4 and not
        // 11.
        QCOMPARE(core.addRef(1, 0.0), 4);
        QCOMPARE(core.addRef(-1, 0.0), -1);
        QCOMPARE(core.addDelta(-1, 1, 0.0), -1);

        // Curve 2 has no markers yet and 0 is below the first local id. The call must not create
        // an entry, which the count of three keys below confirms.
        core.setActive(2, 0, true);
        core.addRef(2, 0.0);
        core.addRef(2, 0.0);
        core.addRef(2, 0.0);
        core.addRef(2, 0.0);
        core.addRef(2, 0.0);
        core.setActive(2, 5, true);
        core.setActive(1, 3, true);
        core.setActive(1, 1, true);
        // With true the list holds active markers alone. It is sorted by curve and then by local
        // id, whatever the order of activation, here 2/5, 1/3, 1/1.
        const QList<MarkerTypes::Key> keys = core.listAllKeys(true);
        QCOMPARE(keys.size(), 3);
        // The extra parentheses around each Key are needed: the preprocessor does not treat braces
        // as grouping, so the comma inside would split the macro argument.
        QVERIFY(keys[0] == (MarkerTypes::Key{1, 1}) && keys[1] == (MarkerTypes::Key{1, 3}) &&
                keys[2] == (MarkerTypes::Key{2, 5}));
    }

    void deltaRulesAndPolicies()
    {
        MarkerCore core;
        for (int i = 0; i < 4; ++i)
            core.addRef(1, i);
        QSignalSpy added(&core, &MarkerCore::markerAdded);
        QCOMPARE(core.addDelta(1, 1, 0.0), -1); // marker 1 inactive
        // A refused Delta must leave no trace, so the signal is counted as well as the return
        // value.
        QCOMPARE(added.count(), 0);
        core.setActive(1, 1, true);
        core.setActive(1, 2, true);
        // Marker 2 is active by now and is still refused as an anchor, while marker 1 is accepted
        // a few lines on.
        QCOMPARE(core.addDelta(1, 2, 0.0), -1);
        // Both settings are changed on the reference before the Delta is made, because the new
        // Delta takes them over at creation.
        core.get(1, 1)->displayOptions.decimals = 5;
        core.get(1, 1)->traceDisplayFormat = TraceManager::FormatPhaseDeg;
        const int d = core.addDelta(1, 1, 2.0);
        QCOMPARE(d, 5);
        QCOMPARE(core.get(1, d)->displayOptions.decimals, 5);
        QCOMPARE(core.get(1, d)->traceDisplayFormat, int(TraceManager::FormatPhaseDeg));
        // A marker cannot be its own reference.
        QVERIFY(!core.makeDelta(1, 1, 1));
        QVERIFY(!core.makeDelta(1, 3, 2));
        QSignalSpy anchor(&core, &MarkerCore::markerAnchorChanged);
        // Marker d already hangs on marker 1. Asking again succeeds, yet nothing changes and no
        // anchor signal may go out.
        QVERIFY(core.makeDelta(1, d, 1));
        QCOMPARE(anchor.count(), 0);

        // With policy 0 a reference that still has Delta markers cannot be switched off. The call
        // fails and the marker keeps its state.
        core.setReferenceConversionPolicy(0);
        QVERIFY(!core.setActive(1, 1, false));
        QVERIFY(core.get(1, 1)->active);

        // With policy 1 the reference may go, and its Delta markers turn back into references.
        core.setReferenceConversionPolicy(1);
        QVERIFY(core.makeDelta(1, 2, 1));
        // The spy starts after makeDelta, so it counts the conversions caused by the removal
        // alone: marker 2 and marker d, two signals.
        QSignalSpy types(&core, &MarkerCore::markerTypeChanged);
        QSignalSpy removed(&core, &MarkerCore::markerRemoved);
        QVERIFY(core.removeMarker(1, 1));
        QCOMPARE(types.count(), 2);
        QCOMPARE(core.get(1, 2)->type, MarkerTypeEnums::Reference);
        // A converted marker must also drop its anchor, or it would still point at the removed
        // marker 1.
        QCOMPARE(core.get(1, 2)->anchorLocalId, -1);
        QCOMPARE(removed.count(), 1);

        QSignalSpy reset(&core, &MarkerCore::markerStatesReset);
        // Curve 7 has no markers, so a reset has nothing to report. Curve 1 reports once.
        core.resetCurve(7, true);
        QCOMPARE(reset.count(), 0);
        core.resetCurve(1, false);
        QCOMPARE(reset.count(), 1);
    }

    void managerRules()
    {
        FakeProvider provider;
        provider.setTrace(1, ramp(11, 1e9, 1e8), ramp(11, 0.1, 0.01), QVector<double>(11, 0.0),
                          ramp(11, -10, 1));
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        manager.setReferenceConversionPolicy(0);
        for (int i = 0; i < 10; ++i)
            manager.addRef(1);
        // Under policy 0 the manager refuses to remove marker 1 even though no Delta depends on it
        // at this point.
        QVERIFY(!manager.removeMarker(1, 1));
        QCOMPARE(manager.addDelta(1, 1), -1); // marker 1 inactive: no valid readout
        QVERIFY(manager.setActive(1, 1, true));
        QVERIFY(manager.setActive(1, 3, true));
        QVERIFY(manager.makeDelta(1, 3, 1));
        QVERIFY(!manager.setActive(1, 1, false));
        QSignalSpy active(&manager, &MarkerManager::markerActiveChanged);
        QSignalSpy types(&manager, &MarkerManager::markerTypeChanged);
        // Switching a Delta off also ends its tie to the reference: one activity signal and one
        // type signal, after which marker 3 is a plain reference.
        QVERIFY(manager.setActive(1, 3, false));
        QCOMPARE(active.count(), 1);
        QCOMPARE(types.count(), 1);
        QCOMPARE(manager.get(1, 3)->type, MarkerManager::Reference);

        // An inactive marker cannot be selected. Marker 3 was switched off just above.
        QVERIFY(!manager.selectMarker(1, 3));
        QVERIFY(manager.selectMarker(1, 1));
        QSignalSpy selection(&manager, &MarkerManager::selectedMarkerChanged);
        // The selected marker sits on trace 1, so making that trace active keeps the selection.
        // Moving to trace 2 clears it, announced with -1 as the first argument.
        manager.onActiveTraceChanged(1);
        QCOMPARE(selection.count(), 0);
        manager.onActiveTraceChanged(2);
        QCOMPARE(selection.count(), 1);
        QCOMPARE(selection.at(0).at(0).toInt(), -1);

        QSignalSpy discrete(&manager, &MarkerManager::discreteModeChanged);
        // The mode is already off in a new manager, and setting the same value again must not
        // emit.
        manager.setDiscreteMode(false);
        QCOMPARE(discrete.count(), 0);
    }

    void namesAndReadouts()
    {
        FakeProvider provider;
        // The samples have a phase of 0 while the display values are 350 and 10, so the texts
        // below show that a scalar readout takes the display value and not the samples.
        provider.setTrace(1, ramp(5, 1e9, 1e9), {0.5, 0.5, 0.5, 0.5, 0.5}, {0, 0, 0, 0, 0},
                          {350, 350, 350, 10, 10});
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            manager.addRef(1);
        // Marker 1 reads "Ref". The others show their local id minus one, with R for a reference
        // and D for a Delta: 10 is M9R, and 4 becomes M3D once it is a Delta.
        QCOMPARE(manager.markerName(1, 1), QStringLiteral("Ref"));
        QCOMPARE(manager.markerName(1, 10), QStringLiteral("M9R"));
        QCOMPARE(manager.readableText(1, 2), QStringLiteral("Marker inactive"));

        manager.setActive(1, 1, true);
        manager.setActive(1, 4, true);
        manager.setTraceDisplayFormat(1, 1, TraceManager::FormatPhaseDeg);
        manager.setTraceDisplayFormat(1, 4, TraceManager::FormatPhaseDeg);
        manager.setDisplayOptions(1, 4, ascii());
        // Index 3 is 4 GHz with 10 deg, index 0 is 1 GHz with 350 deg. The difference of 340 deg
        // wraps to -20, and the key difference is 1 - 4 = -3 GHz.
        manager.setMarkerPosByDataIndex(1, 1, 3.0);
        manager.setMarkerPosByDataIndex(1, 4, 0.0);
        QVERIFY(manager.makeDelta(1, 4, 1));
        QCOMPARE(manager.markerName(1, 4), QStringLiteral("M3D"));
        // 350 deg against a reference of 10 deg reads -20, not 340.
        const MarkerManager::Readout r = manager.readout(1, 4);
        QVERIFY2(r.valid, qPrintable(r.message));
        QCOMPARE(r.valueText, QStringLiteral("-20.000deg"));
        QCOMPARE(r.key, 1e9);
        QCOMPARE(r.deltaKey, -3e9);

        // A transmission trace shown as SWR reads out in dB.
        provider.reflection = false;
        manager.setTraceDisplayFormat(1, 1, TraceManager::FormatSWR);
        // SWR is defined by a reflection coefficient, so for a transmission trace the readout
        // falls back to dB although the chosen format stays SWR.
        QVERIFY(manager.readableText(1, 1).endsWith(QStringLiteral("dB")));
    }

    void scalarDeltaFormatting()
    {
        QCOMPARE(MarkerFormat::formatDisplayValue(ascii(), TraceManager::FormatPhaseDeg, 340.0, true),
                 QStringLiteral("-20.000deg"));
        // A difference of two ratios is not a ratio, so the ":1" is left off for a delta. The flag
        // is the last argument.
        QCOMPARE(MarkerFormat::formatDisplayValue(ascii(), TraceManager::FormatSWR, 0.25, true),
                 QStringLiteral("0.250"));
        QCOMPARE(MarkerFormat::formatDisplayValue(ascii(), TraceManager::FormatSWR, 1.5, false),
                 QStringLiteral("1.500:1"));
    }

    // The unit every format's scalar readout carries, the formats without one read bare.
    void scalarFormatUnits_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("magnitude dB") << int(TraceManager::FormatMagnitudeDb) << "1.500dB";
        QTest::newRow("linear") << int(TraceManager::FormatMagnitudeLinear) << "1.500";
        QTest::newRow("phase") << int(TraceManager::FormatPhaseDeg) << "1.500deg";
        QTest::newRow("phase rad") << int(TraceManager::FormatPhaseRad) << "1.500rad";
        // Unwrapped phase is marked by a prefix as well, because in degrees alone it would look
        // like the wrapped phase.
        QTest::newRow("unwrapped") << int(TraceManager::FormatUnwrappedPhase) << "unwrap=1.500deg";
        QTest::newRow("real") << int(TraceManager::FormatReal) << "1.500";
        QTest::newRow("imaginary") << int(TraceManager::FormatImaginary) << "1.500";
        QTest::newRow("SWR") << int(TraceManager::FormatSWR) << "1.500:1";
        QTest::newRow("return loss") << int(TraceManager::FormatReturnLoss) << "1.500dB";
        QTest::newRow("Smith log") << int(TraceManager::FormatSmithLogPhase) << "1.500";
        QTest::newRow("polar") << int(TraceManager::FormatPolarChart) << "1.500";
        QTest::newRow("impulse dB") << int(TraceManager::FormatTdrImpulseDb) << "1.500dB";
        QTest::newRow("impulse") << int(TraceManager::FormatTdrImpulseLinear) << "1.500";
        QTest::newRow("step") << int(TraceManager::FormatTdrStep) << "1.500";
        QTest::newRow("impedance") << int(TraceManager::FormatTdrImpedance) << "1.500 Ohm";
        QTest::newRow("group delay") << int(TraceManager::FormatGroupDelay) << "1.500ns";
        // An id that names no format must still give a number, written bare.
        QTest::newRow("no format") << TraceFormats::Count << "1.500";
    }

    void scalarFormatUnits()
    {
        QFETCH(int, format);
        // QTEST compares with the column named in its second argument, so "text" needs no QFETCH
        // of its own.
        QTEST(MarkerFormat::formatDisplayValue(ascii(), format, 1.5, false), "text");
    }

    void complexFormats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("re");
        QTest::addColumn<double>("im");
        QTest::addColumn<double>("key");
        QTest::addColumn<QString>("text");
        using T = TraceManager;
        QTest::newRow("dB") << int(T::FormatMagnitudeDb) << 0.5 << 0.0 << 1e9 << "-6.021dB";
        QTest::newRow("dB of zero") << int(T::FormatMagnitudeDb) << 0.0 << 0.0 << 1e9 << "-InfdB";
        QTest::newRow("SWR") << int(T::FormatSWR) << 0.5 << 0.0 << 1e9 << "3.000:1";
        // Total reflection would divide by zero in (1 + m) / (1 - m). The magnitude is held at
        // 0.999999, and 1.999999 / 0.000001 gives the 1999999 shown.
        QTest::newRow("SWR limited") << int(T::FormatSWR) << 1.0 << 0.0 << 1e9 << "1999999.000:1";
        // z = (1 + g) / (1 - g) = (1.2 + j0.3) / (0.8 - j0.3) = 1.1918 + j0.8219, times 50 Ohm.
        // The positive reactance becomes an inductance: 41.096 / (2 pi 1 GHz) = 6.541 nH.
        QTest::newRow("R+jX inductive")
            << int(T::FormatSmithImpedanceRj) << 0.2 << 0.3 << 1e9 << "59.589Ohm +j41.096Ohm Ls=6.541nH";
        // A negative reactance is shown as a capacitance: 1 / (2 pi 1 GHz x 19.608 Ohm) = 8.117
        // pF.
        QTest::newRow("R+jX capacitive")
            << int(T::FormatSmithImpedanceRj) << -0.2 << -0.3 << 1e9 << "28.431Ohm -j19.608Ohm Cs=8.117pF";
        // At g = 1 the denominator 1 - g is zero, so the text names infinity instead of printing a
        // division result.
        QTest::newRow("R+jX open") << int(T::FormatSmithImpedanceRj) << 1.0 << 0.0 << 1e9 << "Z=\u00B1Inf";
        // With no reactance there is no inductance or capacitance to give, so that part of the
        // text is left off.
        QTest::newRow("R+jX matched")
            << int(T::FormatSmithImpedanceRj) << 0.0 << 0.0 << 1e9 << "50.000Ohm +j0.000Ohm";
        // The admittance is the reciprocal of the impedance in the inductive row, so the sign of
        // the imaginary part turns round.
        QTest::newRow("G+jB") << int(T::FormatSmithAdmittanceGjB) << 0.2 << 0.3 << 1e9 << "0.011S -j0.008S";
        QTest::newRow("log phase") << int(T::FormatSmithLogPhase) << 0.2 << 0.3 << 1e9
                                   << "-8.861dB 56.310deg";
        // Return loss is the negative of the magnitude in dB, hence plus infinity where the dB
        // format gives minus infinity.
        QTest::newRow("return loss of zero") << int(T::FormatReturnLoss) << 0.0 << 0.0 << 1e9 << "+InfdB";
    }

    void complexFormats()
    {
        QFETCH(int, format);
        QFETCH(double, re);
        QFETCH(double, im);
        QFETCH(double, key);
        QFETCH(QString, text);
        QCOMPARE(MarkerFormat::formatComplexValue(ascii(), format, re, im, key), text);
    }

    // A zero magnitude in dB: the plotted value floors at -400 dB and a marker reading the plot says
    // so; a complex readout and a delta say the exact dB, "-Inf" for a zero.
    void zeroMagnitudeInDb_data()
    {
        QTest::addColumn<double>("magnitude");
        QTest::addColumn<double>("plotted");
        QTest::addColumn<QString>("scalarText");
        QTest::addColumn<QString>("complexText");
        QTest::addColumn<QString>("deltaText"); // against a reference of magnitude 0.5
        QTest::newRow("zero") << 0.0 << -400.0 << "-400.000dB"
                              << "-InfdB 0.000deg"
                              << "-InfdB";
        // 20 log10(1e-25) is -500 dB, which the plot cuts at -400. The delta uses the exact value:
        // -500 + 6.021 = -493.979.
        QTest::newRow("below the floor") << 1e-25 << -400.0 << "-400.000dB"
                                         << "-500.000dB 0.000deg"
                                         << "-493.979dB";
        // 1e-20 is -400 dB by itself, so the plotted and the exact value meet here and only the
        // delta differs.
        QTest::newRow("at the floor") << 1e-20 << -400.0 << "-400.000dB"
                                      << "-400.000dB 0.000deg"
                                      << "-393.979dB";
        QTest::newRow("normal") << 0.5 << -6.020599913279624 << "-6.021dB"
                                << "-6.021dB 0.000deg"
                                << "0.000dB";
    }

    void zeroMagnitudeInDb()
    {
        QFETCH(double, magnitude);
        QFETCH(double, plotted);
        TraceSamples samples;
        samples.x = {1e9};
        samples.re = {magnitude};
        samples.im = {0.0};
        QVector<double> values;
        // The plotted value comes from the conversion the traces use, so the floor tested here is
        // TraceManager's own and not one of the formatter.
        QVERIFY(TraceManager::convertSamplesToFormat(&samples, TraceManager::SParam::S21,
                                                     TraceManager::FormatMagnitudeDb, true, values));
        QCOMPARE(values.size(), 1);
        QCOMPARE(values.first(), plotted);
        QTEST(
            MarkerFormat::formatDisplayValue(ascii(), TraceManager::FormatMagnitudeDb, values.first(), false),
            "scalarText");
        QTEST(
            MarkerFormat::formatComplexValue(ascii(), TraceManager::FormatSmithLogPhase, magnitude, 0.0, 1e9),
            "complexText");
        QTEST(MarkerFormat::formatComplexDelta(ascii(), TraceManager::FormatMagnitudeDb, magnitude, 0.0, 0.5,
                                               0.0),
              "deltaText");
    }

    void supportingFormatters()
    {
        // Zero has no size to choose a prefix by and comes out with the f prefix.
        QCOMPARE(MarkerFormat::formatEngineering(ascii(), 0.0, QStringLiteral("H")),
                 QStringLiteral("0.000fH"));
        // A NaN in either operand gives a message, not a number text.
        QCOMPARE(
            MarkerFormat::formatComplexDelta(ascii(), TraceManager::FormatMagnitudeDb, std::nan(""), 0, 1, 0),
            QStringLiteral("Invalid delta marker"));
        // The reference has magnitude 0 here, so the ratio grows without limit and the sign is
        // plus.
        QCOMPARE(MarkerFormat::formatComplexDelta(ascii(), TraceManager::FormatMagnitudeDb, 0.5, 0, 0, 0),
                 QStringLiteral("+InfdB"));
        // Negative zero compares equal to 0.0, so the sign in the text has to come from the sign
        // bit.
        QCOMPARE(MarkerFormat::formatImaginaryPart(ascii(), -0.0), QStringLiteral("-j0.000"));
        MarkerFormat::DisplayOptions symbols;
        QCOMPARE(MarkerFormat::formatComplexValue(symbols, TraceManager::FormatPhaseDeg, 0.0, 1.0, 0.0),
                 QStringLiteral("90.000\u00B0"));
        // Angles wrap into the range above -180 up to and including 180. That is why -180 becomes
        // +180, while 540 loses one turn.
        QCOMPARE(MarkerFormat::wrapDegrees(540.0), 180.0);
        QCOMPARE(MarkerFormat::wrapDegrees(-180.0), 180.0);
    }

    void pendingIndicesWaitForCompleteSweep()
    {
        FakeProvider provider;
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            manager.addRef(1);
        manager.setActive(1, 1, true);
        // The fields are written directly, without the setters, because the provider has no data
        // yet. The sweep change goes by the key, 3 GHz, and not by the old index 10.
        manager.get(1, 1)->keyValue = 3e9;
        manager.get(1, 1)->dataIndex = 10.0;

        manager.applySweepConfig(freqConfig(10e6, 6e9, 401));
        // The manager now waits for data of 401 points. A value of 0 means that nothing is
        // awaited.
        QCOMPARE(manager.dataSync()->expectedPoints(), 401);
        const double expected = manager.get(1, 1)->dataIndex;
        // (3000 - 10) / 14.975 is about 199.7, so the marker belongs near point 200.
        QVERIFY(expected > 190 && expected < 210);

        QSignalSpy indices(&manager, &MarkerManager::markerIndicesChanged);
        QSignalSpy readouts(&manager, &MarkerManager::markerReadoutsChanged);
        manager.get(1, 1)->dataIndex = 5.0; // a partial sweep must not touch it
        // 200 points on the right grid are still not the announced 401. The data must be passed
        // over without any signal.
        provider.setTrace(1, ramp(200, 10e6, 14.975e6), QVector<double>(200, 0.1), QVector<double>(200, 0.0));
        manager.onTraceDataChanged(1);
        QCOMPARE(indices.count(), 0);
        QCOMPARE(readouts.count(), 0);
        QCOMPARE(manager.get(1, 1)->dataIndex, 5.0);

        provider.setTrace(1, MarkerConfigAdapter::linearGrid(10e6, 6e9, 401), QVector<double>(401, 0.1),
                          QVector<double>(401, 0.0));
        manager.onTraceDataChanged(1);
        QCOMPARE(indices.count(), 1);
        // Once the full sweep is there the kept index replaces the 5.0 written above, is announced
        // once, and the wait ends.
        QCOMPARE(manager.get(1, 1)->dataIndex, expected);
        QCOMPARE(manager.dataSync()->expectedPoints(), 0);
        QVERIFY(readouts.count() >= 1);
    }

    // Samples and keys between two points are read on the straight line between them; the spacing
    // around an index is the smallest gap to its neighbours.
    void sampleAndKeyBetweenPoints_data()
    {
        QTest::addColumn<double>("index");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("key");
        QTest::addColumn<double>("re");
        QTest::addColumn<double>("spacing");
        QTest::newRow("first point") << 0.0 << true << 0.0 << 0.0 << 1.0;
        QTest::newRow("a quarter into the first gap") << 0.25 << true << 0.25 << 0.5 << 1.0;
        QTest::newRow("second point") << 1.0 << true << 1.0 << 2.0 << 1.0;
        // Although the index stands in the gap of width 2, the spacing is 1: the gap below point 1
        // counts as well.
        QTest::newRow("half into the second gap") << 1.5 << true << 2.0 << 3.0 << 1.0;
        QTest::newRow("third point") << 2.0 << true << 3.0 << 4.0 << 2.0;
        // The last point has one neighbour, so its spacing is the gap of 4 before it.
        QTest::newRow("last point") << 3.0 << true << 7.0 << 8.0 << 4.0;
        // The zeros in the rejected rows are fillers. The test returns before it compares them.
        QTest::newRow("beyond the last") << 3.5 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("before the first") << -0.1 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("not a number") << qQNaN() << false << 0.0 << 0.0 << 0.0;
    }

    void sampleAndKeyBetweenPoints()
    {
        QFETCH(double, index);
        QFETCH(bool, ok);
        QFETCH(double, key);
        QFETCH(double, re);
        QFETCH(double, spacing);
        // The gaps 1, 2 and 4 all differ, so a wrong neighbour shows in the spacing. The imaginary
        // part is the negated real part, which lets one column check both.
        const TraceSamples data{{0.0, 1.0, 3.0, 7.0}, {0.0, 2.0, 4.0, 8.0}, {0.0, -2.0, -4.0, -8.0}, {}};
        double k = -1.0, r = -1.0, i = -1.0, s = -1.0;
        QCOMPARE(MarkerDataSync::sampleAtIndex(&data, index, k, r, i), ok);
        QCOMPARE(MarkerDataSync::keyAtIndex(data.x, index, k, s), ok);
        if (!ok)
            return;
        MarkerDataSync::sampleAtIndex(&data, index, k, r, i);
        QCOMPARE(k, key);
        QCOMPARE(r, re);
        QCOMPARE(i, -re);
        MarkerDataSync::keyAtIndex(data.x, index, k, s);
        QCOMPARE(k, key);
        QCOMPARE(s, spacing);
    }

    // A marker reads the curve as drawn: between two drawn points on the line between them, on a
    // fitted peak on the parabola through the peak and its neighbours.
    void markerReadsTheDrawnCurve()
    {
        FakeProvider provider;
        const QVector<double> keys = ramp(11, 1e9, 1e6);
        QVector<double> drawn(11);
        // Odd points are raised by 0.25, so the curve is jagged and a smooth fit would not give
        // the straight-line values checked below.
        for (int i = 0; i < 11; ++i)
            drawn[i] = -(i - 5.2) * (i - 5.2) + (i % 2) * 0.25;
        provider.setTrace(1, keys, QVector<double>(11, 0.5), QVector<double>(11, 0.0), drawn);
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            manager.addRef(1);
        manager.setActive(1, 2, true);
        manager.setActive(1, 3, true);
        manager.setActive(1, 4, true);
        QVERIFY(manager.setMarkerPosByDataIndex(1, 2, 2.25));
        QVERIFY(manager.setMarkerPosByDataIndex(1, 4, 9.5));
        QCOMPARE(manager.get(1, 2)->dataIndex, 2.25);
        // The last point is a place of its own, not clamped short of it.
        QVERIFY(manager.setMarkerPosByDataIndex(1, 3, 10.0));
        QCOMPARE(manager.get(1, 3)->dataIndex, 10.0);
        manager.onPresentationTraceRendered(1, keys, drawn);
        const Marker *between = manager.get(1, 2);
        QVERIFY(between->renderedValid);
        // Index 2.25 is a quarter of the way from point 2 to point 3, hence the weights 0.75 and
        // 0.25.
        QCOMPARE(between->renderedKey, 0.75 * keys[2] + 0.25 * keys[3]);
        QCOMPARE(between->renderedValue, 0.75 * drawn[2] + 0.25 * drawn[3]);
        const Marker *lastGap = manager.get(1, 4);
        QCOMPARE(lastGap->renderedKey, 0.5 * keys[9] + 0.5 * keys[10]);
        QCOMPARE(lastGap->renderedValue, 0.5 * drawn[9] + 0.5 * drawn[10]);

        // A peak between points 5 and 6, fitted through points 4, 5 and 6.
        QVector<double> parabola(11);
        for (int i = 0; i < 11; ++i)
            parabola[i] = 3.0 - (i - 5.2) * (i - 5.2);
        manager.setDiscreteMode(true);
        PeakInterpolationPolicy::Result peak;
        peak.valid = true;
        peak.interpolated = true;
        // pointIndex is the highest measured point, position the fractional place of the fitted
        // top. The fit uses the point before and the point after pointIndex.
        peak.pointIndex = 5;
        peak.position = 5.2;
        QVERIFY(manager.setMarkerToPeak(1, 2, peak));
        // Position 4.2 still lies between the neighbours 4 and 6, although on the other side of
        // point 5. The parabola there is 3 - 1 = 2.
        peak.position = 4.2;
        QVERIFY(manager.setMarkerToPeak(1, 3, peak));
        manager.onPresentationTraceRendered(1, keys, parabola);
        const Marker *top = manager.get(1, 2);
        QVERIFY(top->renderedValid);
        // The top lies at 5.2, between two points, so reading the nearest point would give 2.96
        // and miss the tolerance.
        QVERIFY2(std::fabs(top->renderedValue - 3.0) < 1e-4, qPrintable(QString::number(top->renderedValue)));
        QVERIFY(std::fabs(top->renderedKey - (keys[5] + 0.2e6)) < 1.0);
        const Marker *side = manager.get(1, 3);
        QVERIFY2(std::fabs(side->renderedValue - 2.0) < 1e-4,
                 qPrintable(QString::number(side->renderedValue)));
        // Outside the fitted neighbours there is no fit.
        peak.position = 3.9;
        // The fit around point 5 covers 4 to 6. At 3.9 and 6.1 the parabola would be extrapolated,
        // so both are refused.
        QVERIFY(!manager.setMarkerToPeak(1, 3, peak));
        peak.position = 6.1;
        QVERIFY(!manager.setMarkerToPeak(1, 3, peak));
        peak.pointIndex = 9;
        peak.position = 9.2;
        // Point 9 is the last one with a neighbour on each side. Point 10, tried next, has none
        // after it.
        QVERIFY(manager.setMarkerToPeak(1, 3, peak));
        peak.pointIndex = 10;
        peak.position = 9.8;
        QVERIFY(!manager.setMarkerToPeak(1, 3, peak));
        // New data on the same grid keep a fit, down to a peak on the second point.
        peak.pointIndex = 1;
        peak.position = 1.2;
        QVERIFY(manager.setMarkerToPeak(1, 3, peak));
        QVERIFY(manager.get(1, 3)->hasPeakFit());
        manager.onTraceDataChanged(1);
        QVERIFY(manager.get(1, 3)->hasPeakFit());
        QVERIFY(manager.get(1, 2)->hasPeakFit());

        // A marker placed on the drawn curve by stimulus reads the curve's value there.
        manager.setRenderedValueAt([](int, double key, double &value) {
            // A straight line through the key that matches none of the data, so the final
            // comparison shows that this function was asked. A key of 1.0075 GHz gives 7.5.
            value = key / 1e6 - 1000.0;
            return true;
        });
        peak.pointIndex = 7;
        peak.position = 7.5;
        peak.interpolated = false;
        peak.onRenderedCurve = true;
        QVERIFY(manager.setMarkerToPeak(1, 4, peak));
        manager.onPresentationTraceRendered(1, keys, parabola);
        const Marker *onCurve = manager.get(1, 4);
        QVERIFY(onCurve->renderedValid);
        QCOMPARE(onCurve->renderedKey, onCurve->keyValue);
        QCOMPARE(onCurve->renderedValue, onCurve->keyValue / 1e6 - 1000.0);
    }

    // A fit waits for a sweep in progress to pass the fitted neighbours; on one grid it takes keys
    // a little off the fitted ones, a new grid drops it.
    void peakFitFollowsTheGrid()
    {
        FakeProvider provider;
        const QVector<double> keys = ramp(11, 1e9, 1e6);
        QVector<double> parabola(11);
        for (int i = 0; i < 11; ++i)
            parabola[i] = 3.0 - (i - 5.2) * (i - 5.2);
        provider.setTrace(1, keys, QVector<double>(11, 0.5), QVector<double>(11, 0.0), parabola);
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            manager.addRef(1);
        manager.setActive(1, 2, true);
        manager.setDiscreteMode(true);
        // The fourth argument is the last point the sweep has reached, the fifth tells grids
        // apart. This flat curve at -9 is what the marker could read before the new peak arrives.
        manager.onPresentationTraceRendered(1, keys, QVector<double>(11, -9.0), 10, 7);
        PeakInterpolationPolicy::Result peak;
        peak.valid = true;
        peak.interpolated = true;
        peak.pointIndex = 5;
        peak.position = 5.2;
        QVERIFY(manager.setMarkerToPeak(1, 2, peak));
        const Marker *m = manager.get(1, 2);
        // The sweep stands at point 5, but the fit around it also needs point 6. Until then the
        // marker may read nothing or another value, but not the fitted top.
        manager.onPresentationTraceRendered(1, keys, parabola, 5, 7);
        QVERIFY(!m->renderedValid || std::fabs(m->renderedValue - 3.0) > 1e-3);
        // With point 6 delivered all three fitted points belong to the same sweep, and the top of
        // 3 is read.
        manager.onPresentationTraceRendered(1, keys, parabola, 6, 7);
        QVERIFY(m->renderedValid);
        QVERIFY(std::fabs(m->renderedValue - 3.0) < 1e-4);
        // The inner keys move by 0.1 MHz, a tenth of the step, while both ends and the grid number
        // stay. That must not cost the marker its fit.
        QVector<double> shifted = keys;
        for (double &k : shifted)
            k += 0.1e6;
        shifted.first() = keys.first();
        shifted.last() = keys.last();
        manager.onPresentationTraceRendered(1, shifted, parabola, 10, 7);
        QVERIFY(m->hasPeakFit());
        // A grid number of 0 does not count as a new grid.
        manager.onPresentationTraceRendered(1, keys, parabola, 10, 0);
        QVERIFY(m->hasPeakFit());
        // The keys are the same as at the start. The changed number alone, 8 after 7, marks a new
        // grid and ends the fit.
        manager.onPresentationTraceRendered(1, keys, parabola, 10, 8);
        QVERIFY(!m->hasPeakFit());
    }

    // A marker moved onto a point the sweep has not delivered reads nothing rather than the value
    // it kept from another point.
    void keptSampleOnlyAtItsOwnPoint()
    {
        FakeProvider provider;
        QVector<double> re(11, 0.5);
        // NaN in a sample stands for a point the sweep has not delivered.
        re[7] = qQNaN();
        provider.setTrace(1, ramp(11, 1e9, 1e6), re, QVector<double>(11, 0.0));
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            manager.addRef(1);
        manager.setActive(1, 2, true);
        // This format is read from the complex samples. The trace was set without display values,
        // so a scalar format would have nothing to read.
        manager.setTraceDisplayFormat(1, 2, TraceManager::FormatSmithImpedanceRj);
        QVERIFY(manager.setMarkerPosByDataIndex(1, 2, 3.0));
        QVERIFY(manager.readout(1, 2).valid);
        // Written past the setter, so the marker still holds the sample it took at point 3 when it
        // is read at point 7.
        manager.get(1, 2)->dataIndex = 7.0;
        const MarkerManager::Readout r = manager.readout(1, 2);
        QVERIFY(!r.valid);
        QCOMPARE(r.message, QStringLiteral("Marker data unavailable"));
    }

    // A time-domain marker between two points reads the distance between them.
    void timeDomainMarkerBetweenPoints()
    {
        FakeProvider provider;
        provider.setTrace(1, {0.0, 1.0, 3.0, 7.0}, QVector<double>(4, 0.5), QVector<double>(4, 0.0),
                          {-10.0, -20.0, -30.0, -40.0});
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            manager.addRef(1);
        manager.setActive(1, 1, true);
        manager.setActive(1, 2, true);
        manager.setTraceDisplayFormat(1, 1, TraceManager::FormatTdrImpulseDb);
        manager.setTraceDisplayFormat(1, 2, TraceManager::FormatTdrImpulseDb);
        QVERIFY(manager.setMarkerPosByDataIndex(1, 1, 1.0));
        // The keys are uneven: 1.5 lies halfway between 1 and 3, so the key is 2, and 1 away from
        // the reference at index 1.
        QVERIFY(manager.setMarkerPosByDataIndex(1, 2, 1.5));
        MarkerManager::Readout r = manager.readout(1, 2);
        QVERIFY2(r.valid, qPrintable(r.message));
        QCOMPARE(r.key, 2.0);
        QVERIFY(manager.makeDelta(1, 2, 1));
        r = manager.readout(1, 2);
        QVERIFY2(r.valid, qPrintable(r.message));
        QCOMPARE(r.deltaKey, 1.0);
    }

    // A marker the new sweep puts on its first point is announced there like any other move.
    void sweepChangeToTheFirstPointIsAnnounced()
    {
        MarkerManager manager;
        addRefsWithFirstActive(manager);
        // This first sweep gives the marker a grid to come from. The spy is created after it and
        // sees the second sweep alone.
        manager.applySweepConfig(freqConfig(1e9, 2e9, 101));
        Marker *m = manager.get(1, 1);
        m->keyValue = 1.5e9;
        m->dataIndex = 50;
        QSignalSpy ready(manager.configAdapter(), &MarkerConfigAdapter::deferredIndicesReady);
        // 1.5 GHz lies below the new start of 2 GHz, so the marker goes to index 0.
        manager.applySweepConfig(freqConfig(2e9, 3e9, 101));
        QCOMPARE(m->dataIndex, 0.0);
        QCOMPARE(ready.count(), 1);
        const QHash<int, double> placed = ready.at(0).at(1).value<QHash<int, double>>();
        // The default of -1 keeps a marker missing from the hash apart from one placed on point 0.
        QCOMPARE(placed.value(markerKey(1, 1), -1.0), 0.0);
    }

    void nearestGridPoint_data()
    {
        QTest::addColumn<double>("key");
        QTest::addColumn<int>("index");
        QTest::newRow("below the first point") << 0.5 << 0;
        QTest::newRow("first point") << 1.0 << 0;
        // A key halfway between two points takes the lower one here, while setMarkerPosByKey takes
        // the higher one, see placementByKey.
        QTest::newRow("tie goes low") << 2.5 << 1;
        QTest::newRow("nearer upper") << 2.6 << 2;
        QTest::newRow("above the last") << 9.0 << 3;
    }

    void nearestGridPoint()
    {
        QFETCH(double, key);
        QFETCH(int, index);
        QCOMPARE(MarkerConfigAdapter::nearestGridIndex({1.0, 2.0, 3.0, 4.0}, key), index);
    }

    void sweepChangeMovesOrClamps()
    {
        MarkerManager manager;
        addRefsWithFirstActive(manager);
        manager.applySweepConfig(freqConfig(10e6, 6e9, 401));
        Marker *m = manager.get(1, 1);
        m->keyValue = 1.5e9;
        m->dataIndex = 100;
        // Half the points double the step to 29.95 MHz. 1.5 GHz then falls at 49.75, so the marker
        // goes to point 50 at 1.5075 GHz, within half a step.
        manager.applySweepConfig(freqConfig(10e6, 6e9, 201));
        const QVector<double> grid = MarkerConfigAdapter::linearGrid(10e6, 6e9, 201);
        // The key follows the marker onto the grid, so index and key agree again after a sweep
        // change.
        QCOMPARE(m->keyValue, grid[int(m->dataIndex)]);
        QVERIFY(std::fabs(m->keyValue - 1.5e9) <= (grid[1] - grid[0]) / 2);

        // A marker below the first grid point lands on the first point.
        m->keyValue = 1e6;
        manager.applySweepConfig(freqConfig(10e6, 6e9, 101));
        QCOMPARE(m->dataIndex, 0.0);

        // Frequency to power sweep: indices are clamped, not matched.
        m->dataIndex = 350;
        VnaRecords::AppliedConfig power;
        power.mode = VnaRecords::Mode::PowerSweep;
        VnaRecords::PowerSweepProfile pp;
        pp.points = 201;
        power.profile = QVariant::fromValue(pp);
        QSignalSpy expected(manager.configAdapter(), &MarkerConfigAdapter::expectedPointsUpdated);
        manager.applySweepConfig(power);
        // 350 is beyond the 201 points of the power sweep and is held at its last index, 200. A
        // frequency cannot be looked up among power levels.
        QCOMPARE(m->dataIndex, 200.0);
        QCOMPARE(expected.at(0).at(0).toInt(), 201);
    }

    // A borrowed sweep (a segment ending at 1.2 GHz) clamps a marker at 4 GHz to its end; the
    // kept positions bring it back: to its own point on the sweep it was taken on, to the
    // nearest point on another frequency sweep, and to nothing on a power sweep.
    void keptPositionsReturnWithTheSweep_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("index"); // -1: the nearest point to 4 GHz
        // 4 GHz lies near index 266 of this sweep and not at 200.5. Getting 200.5 back shows that
        // the kept index is restored and not worked out from the key.
        QTest::newRow("the user's sweep") << 10e6 << 6e9 << 401 << 200.5;
        QTest::newRow("another frequency sweep") << 100e3 << 6e9 << 1001 << -1.0;
    }

    void keptPositionsReturnWithTheSweep()
    {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(int, points);
        QFETCH(double, index);
        MarkerManager manager;
        addRefsWithFirstActive(manager);
        manager.setActive(1, 2, true);
        const VnaRecords::AppliedConfig user = freqConfig(10e6, 6e9, 401);
        manager.applySweepConfig(user);
        Marker *far = manager.get(1, 1);
        far->dataIndex = 200.5; // between two points, as an interpolated marker stands
        far->keyValue = 4e9;
        Marker *near = manager.get(1, 2);
        near->dataIndex = 33.0;
        near->keyValue = 10e6 + 33 * 14.975e6;

        MarkerPositionKeeper keeper;
        QVERIFY(keeper.isEmpty());
        // The positions are kept together with the sweep they belong to. A null entry in the list
        // of managers is passed over.
        keeper.capture({&manager, nullptr}, user);
        QVERIFY(!keeper.isEmpty());
        manager.applySweepConfig(freqConfig(100e3, 1.20008e9, 201));
        // 4 GHz is beyond the borrowed sweep, so the marker moves to its last point and loses its
        // own key. From here on the keeper alone knows the old place.
        QVERIFY(std::fabs(far->keyValue - 1.20008e9) < 1.0);

        // Arms the return for the very next sweep, whatever its grid. It has to be called before
        // applySweepConfig.
        keeper.restoreWithNextSweep();
        QSignalSpy expected(manager.configAdapter(), &MarkerConfigAdapter::expectedPointsUpdated);
        manager.applySweepConfig(freqConfig(start, stop, quint32(points)));
        if (index >= 0.0) {
            QCOMPARE(far->dataIndex, index);
            QCOMPARE(far->keyValue, 4e9);
            QCOMPARE(near->dataIndex, 33.0);
        } else {
            const QVector<double> grid = MarkerConfigAdapter::linearGrid(start, stop, points);
            QCOMPARE(far->dataIndex, double(MarkerConfigAdapter::nearestGridIndex(grid, 4e9)));
            // On another grid the nearest point is taken, at most half a step from 4 GHz. With
            // 1001 points the step is about 6 MHz.
            QVERIFY(std::fabs(far->keyValue - 4e9) <= (grid[1] - grid[0]) / 2);
        }
        QCOMPARE(expected.last().at(0).toInt(), points); // the moved markers wait for that sweep's data

        // Taken once: the sweep after that moves markers as any sweep does.
        manager.applySweepConfig(freqConfig(100e3, 1.20008e9, 201));
        manager.applySweepConfig(freqConfig(start, stop, quint32(points)));
        // The keeper is used up, so the marker is matched from where the borrowed sweep left it,
        // 1.20008 GHz, and no longer from 4 GHz.
        QVERIFY(std::fabs(far->keyValue - 1.20008e9) <= (stop - start) / (points - 1) / 2);
    }

    // A test's own sweeps (another grid, then another again) pass the kept positions by; the
    // user's sweep coming back puts every marker on its own point, once.
    void keptPositionsWaitForTheirOwnSweep()
    {
        MarkerManager manager;
        addRefsWithFirstActive(manager);
        const VnaRecords::AppliedConfig user = freqConfig(2.6e9, 2.7e9, 1001);
        manager.applySweepConfig(user);
        Marker *m = manager.get(1, 1);
        // The step is 0.1 MHz, so point 731 is 2.6 GHz + 73.1 MHz = 2.6731 GHz.
        m->dataIndex = 731.0;
        m->keyValue = 2.6731e9;
        MarkerPositionKeeper keeper;
        keeper.capture({&manager}, user);
        // Unlike restoreWithNextSweep this waits until the captured sweep itself comes back, and
        // other sweeps in between do not use it up.
        keeper.restoreWhenSweepReturns();
        manager.applySweepConfig(freqConfig(100e3, 6e9, 1001));
        const double onTestGrid = m->keyValue;
        // The test grid has steps of about 6 MHz. The nearest point is 446 at about 2.676 GHz,
        // some 3 MHz away, so the marker has really moved.
        QVERIFY(std::fabs(onTestGrid - 2.6731e9) > 1e6);
        manager.applySweepConfig(freqConfig(100e3, 6e9, 401));
        manager.applySweepConfig(user);
        QCOMPARE(m->dataIndex, 731.0);
        QCOMPARE(m->keyValue, 2.6731e9);
        // Taken once: a later trip moves the marker as any sweep does.
        manager.applySweepConfig(freqConfig(100e3, 6e9, 1001));
        manager.applySweepConfig(user);
        // Without the keeper the marker returns from 2.676 GHz and lands near point 761.
        QVERIFY(m->dataIndex != 731.0);
    }

    // Every marker is kept, on either end of the user's sweep and switched off as well (it stands
    // where it was when switched on again): a borrowed band inside the user's clamps it to that
    // band, and the user's sweep puts it back on its point.
    void keptPositionsOfEveryMarker_data()
    {
        QTest::addColumn<int>("marker");
        QTest::addColumn<double>("index");
        QTest::newRow("first point") << 1 << 0.0;
        QTest::newRow("last point") << 1 << 400.0;
        QTest::newRow("switched off") << 2 << 350.0;
    }

    void keptPositionsOfEveryMarker()
    {
        QFETCH(int, marker);
        QFETCH(double, index);
        MarkerManager manager;
        addRefsWithFirstActive(manager);
        const VnaRecords::AppliedConfig user = freqConfig(10e6, 6e9, 401);
        manager.applySweepConfig(user);
        Marker *m = manager.get(1, marker);
        // addRefsWithFirstActive switches on marker 1 alone, so marker 2 is the switched-off case.
        QCOMPARE(m->active, marker == 1);
        m->dataIndex = index;
        m->keyValue = 10e6 + index * 14.975e6;
        const double key = m->keyValue;
        MarkerPositionKeeper keeper;
        keeper.capture({&manager}, user);
        manager.applySweepConfig(freqConfig(1e9, 2e9, 201));
        // Both ends and the inactive marker are outside 1 to 2 GHz, so every row is moved by the
        // borrowed band before the return is checked.
        QVERIFY(m->keyValue >= 1e9 && m->keyValue <= 2e9);
        keeper.restoreWithNextSweep();
        manager.applySweepConfig(user);
        QCOMPARE(m->dataIndex, index);
        QCOMPARE(m->keyValue, key);
    }

    void keptPositionsLeaveAPowerSweepAlone()
    {
        MarkerManager manager;
        addRefsWithFirstActive(manager);
        const VnaRecords::AppliedConfig user = freqConfig(10e6, 6e9, 401);
        manager.applySweepConfig(user);
        Marker *m = manager.get(1, 1);
        m->dataIndex = 300.0;
        m->keyValue = 10e6 + 300 * 14.975e6;
        MarkerPositionKeeper keeper;
        keeper.capture({&manager}, user);
        keeper.restoreWithNextSweep();
        VnaRecords::AppliedConfig power;
        power.mode = VnaRecords::Mode::PowerSweep;
        VnaRecords::PowerSweepProfile pp;
        pp.points = 101;
        power.profile = QVariant::fromValue(pp);
        // The return is armed, but kept frequencies have no meaning on a power sweep, so index 300
        // is held at the last of 101 points.
        manager.applySweepConfig(power);
        QCOMPARE(m->dataIndex, 100.0); // clamped as without kept positions
    }

    void stateRecord_data()
    {
        QTest::addColumn<bool>("discrete");
        QTest::addColumn<double>("saved");
        QTest::addColumn<double>("restored");
        QTest::newRow("discrete rounds half up") << true << 12.5 << 13.0;
        QTest::newRow("discrete rounds down") << true << 12.4 << 12.0;
        // -1 stands for a marker without a position and must come through the rounding unchanged.
        QTest::newRow("unset stays") << true << -1.0 << -1.0;
        QTest::newRow("interpolated keeps") << false << 12.5 << 12.5;
    }

    void stateRecord()
    {
        QFETCH(bool, discrete);
        QFETCH(double, saved);
        QFETCH(double, restored);
        MarkerManager manager;
        manager.setDiscreteMode(discrete);
        const QJsonObject record =
            QJsonDocument::fromJson(
                QStringLiteral(R"({"markers": {"1": [{"localId": 2, "active": true, "index": %1}]}})")
                    .arg(saved)
                    .toUtf8())
                .object();
        QVERIFY(manager.deserializeMarkers(record));
        // Without a sweep the restored markers are held by the adapter. They need no matching
        // markers in the manager yet, which is empty here.
        QCOMPARE(manager.configAdapter()->restoredMarkers().size(), 1);
        QCOMPARE(manager.configAdapter()->restoredMarkers().at(0).dataIndex, restored);
    }

    void stateRecordParsing()
    {
        // Trace 7 is accepted with a leading zero and a lower-case type. The keys "0", "abc" and
        // "-3" name no trace. On trace 2 a Delta on itself, id 11, a text id and a bare number are
        // dropped, while a type that is not text falls back to Reference. That leaves 2/4, 7/1 and
        // 7/2.
        const QJsonObject record = QJsonDocument::fromJson(R"({"markers": {
            "07": [{"localId": 1, "type": "Reference", "active": true, "index": 1},
                   {"localId": 2, "type": "delta", "anchor": 1, "active": true, "index": 300.5, "decimals": 4}],
            "0": [{"localId": 3}], "abc": [{"localId": 3}], "-3": [{"localId": 3}],
            "2": [{"localId": 1, "type": "Delta", "anchor": 1}, {"localId": 11}, {"localId": "x"}, 5,
                  {"localId": 4, "type": 7, "active": false}]}})")
                                       .object();
        QList<Marker> parsed;
        // The expected warning has to be registered before the call that logs it. Qt Test fails
        // the test if the message does not appear.
        QTest::ignoreMessage(QtWarningMsg, "Ignoring invalid Delta marker binding 2 1 1");
        QVERIFY(MarkerManager::parseMarkers(record, parsed));
        QCOMPARE(parsed.size(), 3);
        // The parser's own order is not part of the check, so the list is sorted by key before it
        // is indexed.
        std::sort(parsed.begin(), parsed.end(),
                  [](const Marker &a, const Marker &b) { return a.key() < b.key(); });
        QCOMPARE(parsed[0].curveId, 2);
        QCOMPARE(parsed[0].type, MarkerTypeEnums::Reference);
        QVERIFY(!parsed[0].active);
        QCOMPARE(parsed[2].curveId, 7);
        QCOMPARE(parsed[2].type, MarkerTypeEnums::Delta);
        QCOMPARE(parsed[2].displayOptions.decimals, 4);
        // A field missing from the record takes its default, here 50 Ohm.
        QCOMPARE(parsed[2].displayOptions.z0, 50.0);

        // "markers" must be an object keyed by trace. An array is refused as a whole.
        QVERIFY(!MarkerManager::parseMarkers(QJsonObject{{"markers", QJsonArray()}}, parsed));
    }

    void stateRecordRoundTrip()
    {
        FakeProvider provider;
        provider.setTrace(1, ramp(401, 1e9, 1e6), QVector<double>(401, 0.3), QVector<double>(401, 0.1),
                          QVector<double>(401, -3.0));
        provider.setTrace(5, ramp(401, 1e9, 1e6), QVector<double>(401, 0.3), QVector<double>(401, 0.1));
        MarkerManager source;
        source.setTraceDataProvider(&provider);
        for (int t : {1, 5})
            for (int i = 0; i < 10; ++i)
                source.addRef(t);
        source.setActive(1, 1, true);
        source.setMarkerPosByDataIndex(1, 1, 120);
        source.setActive(1, 2, true);
        source.setMarkerPosByDataIndex(1, 2, 300.5);
        QVERIFY(source.makeDelta(1, 2, 1));
        MarkerFormat::DisplayOptions opts;
        opts.decimals = 4;
        opts.z0 = 75.0;
        source.setDisplayOptions(1, 2, opts);
        source.setActive(5, 1, true);

        const QJsonObject record = source.serializeMarkers(true);
        QCOMPARE(record.value("markerSchemaVersion").toInt(), 2);
        QVERIFY(record.value("couplerEnabled").toBool());
        const QJsonObject byTrace = record.value("markers").toObject();
        QCOMPARE(byTrace.keys(), QStringList{"1"}); // trace 5 is not among traces 1..4
        const QJsonArray list = byTrace.value("1").toArray();
        // Two of the ten markers of trace 1 are active, and the inactive ones are not written.
        QCOMPARE(list.size(), 2);
        // Options at their default are left out. Marker 1 has no changed options, marker 2 has
        // both decimals and z0 set.
        QVERIFY(!list.at(0).toObject().contains("decimals"));
        QVERIFY(!list.at(0).toObject().contains("z0"));
        QCOMPARE(list.at(1).toObject().value("anchor").toInt(), 1);

        MarkerManager target;
        target.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            target.addRef(1);
        QVERIFY(target.deserializeMarkers(record));
        // Saved again while the restore waits for the sweep, and then for its data: the record
        // must not lose the markers or their positions.
        QCOMPARE(target.serializeMarkers(true), record);
        // The sweep matches the provider's trace: 401 points from 1 GHz in steps of 1 MHz. The
        // restored markers still wait, now for data of that sweep.
        target.applySweepConfig(freqConfig(1e9, 1.4e9, 401));
        QCOMPARE(target.serializeMarkers(true), record);
        // The data of the announced sweep complete the restore, so the markers are compared after
        // this call.
        target.onTraceDataChanged(1);
        for (int id : {1, 2}) {
            const Marker *a = source.get(1, id);
            const Marker *b = target.get(1, id);
            QCOMPARE(b->type, a->type);
            QCOMPARE(b->anchorLocalId, a->anchorLocalId);
            QCOMPARE(b->active, a->active);
            QCOMPARE(b->dataIndex, a->dataIndex);
            QCOMPARE(b->displayOptions.decimals, a->displayOptions.decimals);
            QCOMPARE(b->displayOptions.z0, a->displayOptions.z0);
        }
        // This record comes from the placed markers and no longer from the waiting ones, and must
        // still be the same.
        QCOMPARE(target.serializeMarkers(true), record);
    }

    // A marker restored on a trace shown on the distance axis: its data never start at the
    // sweep's first frequency, and the marker goes to its index all the same. On the stimulus
    // axis, data of another sweep still leave it waiting for the sweep's own.
    void restoredMarkerOnTimeDomainTrace_data()
    {
        QTest::addColumn<bool>("timeDomain");
        QTest::addColumn<double>("placed");
        QTest::newRow("distance axis") << true << 100.0;
        // -1 is the index of a marker not placed yet. The data start at 0 while the sweep starts
        // at 1 GHz, so on the stimulus axis they belong to another sweep although the number of
        // points fits.
        QTest::newRow("stimulus axis, data of another sweep") << false << -1.0;
    }
    void restoredMarkerOnTimeDomainTrace()
    {
        QFETCH(bool, timeDomain);
        QFETCH(double, placed);
        FakeProvider provider;
        provider.timeDomain = timeDomain;
        provider.setTrace(1, ramp(401, 0.0, 0.01), QVector<double>(401, 0.3), QVector<double>(401, 0.1),
                          QVector<double>(401, -3.0));
        MarkerManager source;
        source.setTraceDataProvider(&provider);
        addRefsWithFirstActive(source);
        QVERIFY(source.setMarkerPosByDataIndex(1, 1, 100));
        const QJsonObject record = source.serializeMarkers(false);

        MarkerManager target;
        target.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            target.addRef(1);
        QVERIFY(target.deserializeMarkers(record));
        target.applySweepConfig(freqConfig(1e9, 1.4e9, 401));
        target.onTraceDataChanged(1);
        // The marker is switched on in both rows. Waiting for data holds back its position and not
        // its active state.
        QVERIFY(target.isActive(1, 1));
        QCOMPARE(target.get(1, 1)->dataIndex, placed);
    }

    // Saved while a restore waits, the record is the restored one marker for marker, even where
    // another trace already shows an active marker of the same number.
    void stateSavedDuringRestoreKeepsEachTrace()
    {
        FakeProvider provider;
        for (int t : {1, 2})
            provider.setTrace(t, ramp(401, 1e9, 1e6), QVector<double>(401, 0.3), QVector<double>(401, 0.1),
                              QVector<double>(401, -3.0));
        // Brings both managers to the same start, with marker 1 of trace 2 already active at 40.
        // The target thus has a live marker with the same number as the one waiting on trace 1.
        const auto prepare = [&provider](MarkerManager &m) {
            m.setTraceDataProvider(&provider);
            for (int t : {1, 2})
                for (int i = 0; i < 10; ++i)
                    m.addRef(t);
            m.setActive(2, 1, true);
            m.setMarkerPosByDataIndex(2, 1, 40);
        };
        MarkerManager source;
        prepare(source);
        source.setActive(1, 1, true);
        source.setMarkerPosByDataIndex(1, 1, 120);
        source.setActive(1, 3, true);
        source.setMarkerPosByDataIndex(1, 3, 200);
        source.setActive(2, 3, true);
        source.setMarkerPosByDataIndex(2, 3, 0);
        const QJsonObject record = source.serializeMarkers(false);
        QCOMPARE(record.value("markers").toObject().value("1").toArray().size(), 2);
        const QJsonArray second = record.value("markers").toObject().value("2").toArray();
        QCOMPARE(second.size(), 2);
        // The first point is a place like any other.
        QCOMPARE(second.at(1).toObject().value("localId").toInt(), 3);
        // The default of -1 keeps a missing index apart from a stored 0.
        QCOMPARE(second.at(1).toObject().value("index").toDouble(-1), 0.0);

        MarkerManager target;
        prepare(target);
        QVERIFY(target.deserializeMarkers(record));
        // Marker 1 of trace 2 must not hide the waiting marker 1 of trace 1, so trace and local id
        // together tell markers apart.
        QCOMPARE(target.serializeMarkers(false), record);
        target.applySweepConfig(freqConfig(1e9, 1.4e9, 401));
        QCOMPARE(target.serializeMarkers(false), record);
    }

    void placementByKey_data()
    {
        QTest::addColumn<QVector<double>>("keys");
        QTest::addColumn<double>("target");
        QTest::addColumn<bool>("interpolate");
        QTest::addColumn<double>("index");
        // 2.5 is equally far from points 1 and 2, and the higher index wins.
        QTest::newRow("tie keeps the higher point") << QVector<double>{1, 2, 3} << 2.5 << false << 2.0;
        QTest::newRow("nearest lower") << QVector<double>{1, 2, 3} << 2.4 << false << 1.0;
        QTest::newRow("descending keys") << QVector<double>{3, 2, 1} << 2.4 << false << 1.0;
        // A key outside the trace is held at the nearer end and not extrapolated.
        QTest::newRow("interpolated below first") << QVector<double>{1, 2, 3} << 0.2 << true << 0.0;
        QTest::newRow("interpolated above last") << QVector<double>{1, 2, 3} << 7.0 << true << 2.0;
        QTest::newRow("interpolated between") << QVector<double>{1, 2, 3} << 2.25 << true << 1.25;
        // A power sweep from high to low: a drag, a coupling copy or a double click lands where
        // the key is, not on the first point.
        QTest::newRow("interpolated descending between") << QVector<double>{3, 2, 1} << 2.25 << true << 0.75;
        // In descending keys 5 lies before the first point, so the end is chosen by the direction
        // of the keys and not by the larger index.
        QTest::newRow("interpolated descending above first")
            << QVector<double>{3, 2, 1} << 5.0 << true << 0.0;
        QTest::newRow("interpolated descending below last") << QVector<double>{3, 2, 1} << 0.5 << true << 2.0;
    }

    void placementByKey()
    {
        QFETCH(QVector<double>, keys);
        QFETCH(double, target);
        QFETCH(bool, interpolate);
        QFETCH(double, index);
        FakeProvider provider;
        provider.setTrace(1, keys, QVector<double>(keys.size(), 0.1), QVector<double>(keys.size(), 0.0));
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        manager.addRef(1);
        manager.setActive(1, 1, true);
        // The comma operator switches discrete mode on first and then yields the result of the
        // placement, so both ways fit into one condition. Placing by interpolated key runs with
        // the mode off.
        QVERIFY(interpolate ? manager.setMarkerPosByKeyInterpolated(1, 1, target)
                            : (manager.setDiscreteMode(true), manager.setMarkerPosByKey(1, 1, target)));
        QCOMPARE(manager.get(1, 1)->dataIndex, index);
    }

    void dataSyncSignals()
    {
        FakeProvider provider;
        provider.setTrace(1, ramp(401, 1e9, 1e6), QVector<double>(401, 0.1), QVector<double>(401, 0.0),
                          QVector<double>(401, -20.0));
        MarkerManager manager;
        manager.setTraceDataProvider(&provider);
        for (int i = 0; i < 10; ++i)
            manager.addRef(1);
        manager.setActive(1, 1, true);
        manager.setActive(1, 3, true);
        manager.setMarkerPosByDataIndex(1, 1, 10);
        manager.setMarkerPosByDataIndex(1, 3, 300);
        QVERIFY(manager.makeDelta(1, 3, 1));

        QSignalSpy indices(&manager, &MarkerManager::markerIndicesChanged);
        QSignalSpy visual(&manager, &MarkerManager::markerVisualSyncRequested);
        QSignalSpy readouts(&manager, &MarkerManager::markerReadoutsChanged);
        // The marker is already at index 10. No index change is announced, but the view is still
        // asked to bring the marker back in line.
        QVERIFY(manager.setMarkerPosByDataIndex(1, 1, 10));
        QCOMPARE(indices.count(), 0);
        QCOMPARE(visual.count(), 1);
        // A change of marker 1 also names its Delta markers.
        const auto keys = readouts.last().at(0).value<QVector<MarkerTypes::Key>>();
        QCOMPARE(keys.size(), 2);
        // The moved marker comes first in the list, its dependent Delta after it.
        QCOMPARE(keys.at(1).localId, 3);

        // A trace that shrinks leaves a marker beyond its end where it is, unreported.
        readouts.clear();
        provider.setTrace(1, ramp(101, 1e9, 4e6), QVector<double>(101, 0.1), QVector<double>(101, 0.0));
        manager.onTraceDataChanged(1);
        QCOMPARE(manager.get(1, 3)->dataIndex, 300.0);
        QCOMPARE(readouts.count(), 1);
        // Marker 3 at 300 is beyond the 101 points that are left, so the list names marker 1
        // alone.
        QCOMPARE(readouts.last().at(0).value<QVector<MarkerTypes::Key>>().size(), 1);

        // A peak fit needs neighbours on both sides.
        manager.setDiscreteMode(true);
        PeakInterpolationPolicy::Result peak;
        peak.valid = true;
        peak.interpolated = true;
        // Point 0 has no point before it, so the three points of a fit are not there.
        peak.pointIndex = 0;
        peak.position = 0.2;
        QVERIFY(!manager.setMarkerToPeak(1, 1, peak));
    }

    void tableModelFollowsActiveMarkers()
    {
        MarkerManager manager;
        for (int t : {2, 1})
            for (int i = 0; i < 3; ++i)
                manager.addRef(t);
        // The model follows the manager's signals, since the test never asks it to refresh. It is
        // declared after the manager and so destroyed before it.
        MarkerTableModel model(&manager);
        QCOMPARE(model.rowCount(), 0);
        manager.setActive(2, 2, true);
        manager.setActive(1, 3, true);
        manager.setActive(1, 1, true);
        QCOMPARE(model.rowCount(), 3);
        // Rows are ordered by trace and then by local id, although trace 2 was filled and
        // activated first.
        QVERIFY(model.rows().at(0) == (MarkerTypes::Key{1, 1}) &&
                model.rows().at(2) == (MarkerTypes::Key{2, 2}));
        manager.setActive(1, 3, false);
        QCOMPARE(model.rowCount(), 2);
        // A marker added inactive is not a row.
        manager.addRef(1);
        QCOMPARE(model.rowCount(), 2);
        manager.clear();
        QCOMPARE(model.rowCount(), 0);
    }

    void withTraceManager()
    {
        TraceManager traces;
        TraceDescription description;
        description.sParam = VnaRecords::SParam::S11;
        description.enabled = true;
        const int id = traces.addTrace(description);
        QVERIFY(id > 0);
        TraceFrame frame;
        // The frame is filled in with an S-parameter and no trace id, so it takes the parameter
        // from the trace it is meant for.
        frame.sParam = int(traces.traceSParam(id));
        frame.x = ramp(101, 1e9, 1e7);
        frame.re = QVector<double>(101, 0.5);
        frame.im = QVector<double>(101, 0.0);
        frame.authoritative = true;
        frame.completeSnapshot = true;
        QVERIFY(traces.applyTraceDataBatch({frame}));
        QVERIFY(traces.traceData(id));

        MarkerManager manager;
        manager.setTraceDataProvider(&traces);
        // With the real store, changed data reach the manager through this connection. The other
        // tests call onTraceDataChanged by hand.
        connect(&traces, &TraceManager::traceDataChanged, &manager, &MarkerManager::onTraceDataChanged);
        for (int i = 0; i < 10; ++i)
            manager.addRef(id);
        manager.setActive(id, 1, true);
        manager.placeMarkerAtCenter(id, 1);
        // The middle of 101 points is index 50, and its key is 1 GHz + 50 x 10 MHz = 1.5 GHz.
        QCOMPARE(manager.get(id, 1)->dataIndex, 50.0);
        const MarkerManager::Readout r = manager.readout(id, 1);
        QVERIFY2(r.valid, qPrintable(r.message));
        QCOMPARE(r.key, 1.5e9);
        // No format was set on the marker, so it reads in dB: 20 log10(0.5) = -6.021.
        QCOMPARE(r.valueText, QStringLiteral("-6.021dB"));
        QVERIFY(!manager.tdrTimeAxis());
    }
};

// Starts a QCoreApplication, so the tests run without a display. The moc include after it is
// needed because a Q_OBJECT class is defined in this .cpp and its generated code has to see that
// definition.
QTEST_GUILESS_MAIN(TestMarkers)
#include "tst_markers.moc"
