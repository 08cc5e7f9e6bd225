/*
 * Checks how markers on several plots follow one another, using TestPlot objects that each bring
 * traces, markers and a coupler. A move, activation or clearing goes through one plot's markers,
 * and the tests then look at the other plots to see what was copied and what stayed. The coupling
 * switch is static and shared by all plots, while suppression belongs to one plot's coupler and
 * exclusion to one marker of one trace. Two further subjects are the search for the next peak and
 * the restoring of saved markers, which coupling must not disturb.
 */
#include "device/vnarecords.h"
#include "plotfixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>
#include <complex>

using SParam = VnaRecords::SParam;

class TestMarkerCoupling : public QObject
{
    Q_OBJECT

    static QVector<double> flat(int n) { return QVector<double>(n, -3.0); }

private slots:
    // Coupling is on when the program starts.
    void initTestCase() { QVERIFY(MarkerCoupler::couplingEnabled()); }
    // Runs before every test and data row. The switch is static, so a test that turned coupling
    // off would otherwise change the ones after it. The start-up value is checked in initTestCase,
    // which runs before the first call here.
    void init() { MarkerCoupler::setCouplingEnabled(true); }

    void newTraceHasTenInactiveMarkers()
    {
        TestPlot plot(false);
        const int id = plot.addTrace(SParam::S11, linspace(101, 1e9, 2e9), flat(101));
        QCOMPARE(plot.markers.listByCurve(id).size(), 10);
        QCOMPARE(plot.markers.countActiveByCurve(id), 0u);
        // A trace that already has some markers gets only the missing ones.
        TestPlot other(false);
        TraceDescription d;
        d.enabled = true;
        const int t = other.traces.addTrace(d);
        // Five markers are added and two of them, 3 and 4, are removed again. That leaves 3, so
        // reaching 10 takes 7 new ones, which is the count expected from addAvailableMarkers.
        for (int i = 0; i < 5; ++i)
            other.markers.addRef(t, -1.0);
        other.markers.removeMarker(t, 3);
        other.markers.removeMarker(t, 4);
        QCOMPARE(addAvailableMarkers(&other.markers, &other.traces, t, 10), 7);
        QCOMPARE(other.markers.listByCurve(t).size(), 10);
        // Without a marker manager nothing can be added and the count is 0.
        QCOMPARE(addAvailableMarkers(nullptr, &other.traces, t, 10), 0);
    }

    void adjacentPeaks()
    {
        TestPlot plot(false);
        // Each peak is a parabola with its top at -10 dB over a floor of -40. Three points from
        // the centre it is at -28, and four points away -42 falls below the floor, so the peaks at
        // 20, 60 and 90 do not touch.
        QVector<double> db(101, -40.0);
        for (int centre : {20, 60, 90})
            for (int i = 0; i < 101; ++i)
                db[i] = std::max(db[i], -10.0 - 2.0 * (i - centre) * (i - centre));
        const QVector<double> x = linspace(101, 1e9, 2e9);
        const int t = plot.addTrace(SParam::S21, x, db);
        // The range here is 0 to 100 in point positions, which is what the true after it selects.
        // It covers the whole trace, so only the start and the direction vary.
        auto find = [&](double from, bool right) {
            return findAdjacentPeak(&plot.traces, t, from, right, 0, 100, true, -100.0, 3.0, -1);
        };
        QCOMPARE(find(50, true), 60);
        QCOMPARE(find(50, false), 20);
        // The last peak lies at 90, so to the right of 95 there is none, and the result is -1
        // rather than a wrap to the first peak.
        QCOMPARE(find(95, true), -1);
        // A key range: positions compared as stimulus values.
        QCOMPARE(findAdjacentPeak(&plot.traces, t, 50, true, 1e9, 1.7e9, false, -100.0, 3.0, -1), 60);
        // Points are 10 MHz apart, so the peak at 60 lies at 1.6 GHz. It is inside the previous
        // range up to 1.7 GHz and outside this one.
        QCOMPARE(findAdjacentPeak(&plot.traces, t, 50, true, 1e9, 1.5e9, false, -100.0, 3.0, -1), -1);
        // The data stays the same and only the format changes, so the -1 that follows comes from
        // the format.
        plot.traces.setTraceDisplayFormat(t, TraceManager::FormatPhaseDeg);
        QCOMPARE(find(50, true), -1);
    }

    // The next-peak search per display format: thresholds in the format's own values for dB and
    // return loss, as fractions of the largest value for linear magnitude and SWR, none elsewhere.
    void adjacentPeakThresholdsPerFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("peak");
        using TM = TraceManager;
        // Each threshold finds another peak (or none) when read the other way.
        QTest::newRow("dB, absolute") << int(TM::FormatMagnitudeDb) << -10.0 << 0 << 2;
        // The largest value is 0.90, so the threshold is 0.52 * 0.90 = 0.468 and the peak of 0.50
        // at position 2 passes. Taken as an absolute value, 0.52 would skip it and find 6.
        QTest::newRow("linear, relative") << int(TM::FormatMagnitudeLinear) << 0.52 << 0 << 2;
        // A magnitude of 0.50 gives an SWR of 3 and 0.90 gives 19. Half of 19 is 9.5, so position
        // 2 is passed over for 6; an absolute 0.5 would stop at 2.
        QTest::newRow("SWR, relative") << int(TM::FormatSWR) << 0.5 << 0 << 6;
        // Return loss is highest where the magnitude is lowest: 0.15 at position 4 gives about
        // 16.5 dB, above the 15. As a fraction of the largest value, 15 could not be reached.
        QTest::newRow("return loss, absolute") << int(TM::FormatReturnLoss) << 15.0 << 2 << 4;
        // The threshold is so low that it excludes no peak, so the -1 can come only from the
        // format.
        for (int f : {2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 19})
            QTest::addRow("%d searches nothing", f) << f << -1e9 << 0 << -1;
    }

    void adjacentPeakThresholdsPerFormat()
    {
        QFETCH(int, format);
        QFETCH(double, threshold);
        QFETCH(int, from);
        TestPlot plot(false);
        TraceDescription d;
        d.sParam = SParam::S11;
        d.enabled = true;
        d.format = TraceManager::TraceDataFormat(format);
        const int t = plot.traces.addTrace(d);
        QCOMPARE(int(plot.traces.traceFormat(t)), format);
        // |S11| peaks at 2 and 6 and dips at 4; the phase turns, so every format has peaks to find.
        const QVector<double> magnitude = {0.20, 0.30, 0.50, 0.25, 0.15, 0.35, 0.90, 0.40, 0.22};
        TraceFrame frame;
        frame.sParam = int(SParam::S11);
        frame.x = linspace(magnitude.size(), 1e9, 1.8e9);
        for (int i = 0; i < magnitude.size(); ++i) {
            // The phase advances by 0.7 rad per point, so real part, imaginary part and phase vary
            // as well. Formats built on them would have peaks to report if they were searched.
            const std::complex<double> v = std::polar(magnitude.at(i), 0.7 * i);
            frame.re.append(v.real());
            frame.im.append(v.imag());
        }
        frame.authoritative = true;
        frame.completeSnapshot = true;
        QVERIFY(plot.traces.applyTraceDataBatch({frame}));
        // Positions 0 to 8 take in all nine points, so the range never decides the outcome;
        // format, threshold and start do.
        QTEST(findAdjacentPeak(&plot.traces, t, from, true, 0, 8, true, threshold, 0.01, -1), "peak");
    }

    void activationPlacesAtMiddleWithLabel()
    {
        TestPlot plot(false);
        const int id = plot.addTrace(SParam::S21, linspace(101, 1e9, 2e9), flat(101));
        QVERIFY(plot.markers.setActive(id, 4, true));
        // A marker that was not placed before starts at the middle of the trace: 101 points have
        // indexes 0 to 100, hence 50.
        QCOMPARE(plot.markers.get(id, 4)->dataIndex, 50.0);
        // The label number is one less than the marker id, as id 1 is "Ref". So id 4 reads M3,
        // with R for a reference; the delta made of id 3 below reads M2D.
        QCOMPARE(markerLabelText(&plot.markers, id, 4), QStringLiteral("M3R"));
        QCOMPARE(markerLabelText(&plot.markers, id, 1), QStringLiteral("Ref"));
        plot.markers.setActive(id, 1, true);
        plot.markers.setActive(id, 3, true);
        QVERIFY(plot.markers.makeDelta(id, 3, 1));
        QCOMPARE(markerLabelText(&plot.markers, id, 3), QStringLiteral("M2D"));
        // A trace has markers 1 to 10, so id 11 has no label.
        QCOMPARE(markerLabelText(&plot.markers, id, 11), QString());
        // Trace and marker share one integer, with the marker in the last two digits: 3 * 100 + 7
        // = 307. splitMarkerKey must undo exactly this.
        QCOMPARE(markerKey(3, 7), 307);
        QCOMPARE(splitMarkerKey(307).curveId, 3);
        QCOMPARE(splitMarkerKey(307).localId, 7);
    }

    void moveCopiesToVisibleTracesOfAllPlots()
    {
        TestPlot a;
        TestPlot b;
        const QVector<double> x = linspace(101, 1e9, 2e9);
        const int a1 = a.addTrace(SParam::S11, x, flat(101));
        const int a2 = a.addTrace(SParam::S21, x, flat(101));
        const int a3 = a.addTrace(SParam::S12, x, flat(101));
        const int b1 = b.addTrace(SParam::S11, x, flat(101));
        const int b2 = b.addTrace(SParam::S22, x, flat(101));
        // Marker 3 is switched on everywhere first, because a move reaches only active markers;
        // the next lines then take two traces out of reach.
        for (TestPlot *p : {&a, &b})
            for (int t : p->traces.traceIds())
                p->markers.setActive(t, 3, true);
        b.markers.setActive(b2, 3, false);   // inactive: stays put
        a.traces.setTraceEnabled(a3, false); // hidden: stays put
        // Remembered before the move, so that the check after it compares with the marker's real
        // place and not with an assumed one.
        const double hiddenKey = a.markers.get(a3, 3)->keyValue;

        // One move on a1 has to reach both a2 on the same plot and b1 on the other.
        QVERIFY(a.markers.setMarkerPosByKey(a1, 3, 1.2e9));
        QCOMPARE(a.markers.get(a2, 3)->keyValue, 1.2e9);
        QCOMPARE(b.markers.get(b1, 3)->keyValue, 1.2e9);
        QCOMPARE(a.markers.get(a3, 3)->keyValue, hiddenKey);
        QVERIFY(!b.markers.isActive(b2, 3));
        QVERIFY(b.markers.get(b2, 3)->keyValue != 1.2e9);

        // Off: nothing is copied.
        MarkerCoupler::setCouplingEnabled(false);
        // The switch is off, so b1 keeps the 1.2 GHz from the earlier coupled move while a1 goes
        // on to 1.5 GHz.
        QVERIFY(a.markers.setMarkerPosByKey(a1, 3, 1.5e9));
        QCOMPARE(b.markers.get(b1, 3)->keyValue, 1.2e9);
    }

    void excludedAndSuppressedMarkersStayOut()
    {
        TestPlot a;
        TestPlot b;
        const QVector<double> x = linspace(101, 1e9, 2e9);
        const int a1 = a.addTrace(SParam::S11, x, flat(101));
        const int a2 = a.addTrace(SParam::S21, x, flat(101));
        const int b1 = b.addTrace(SParam::S11, x, flat(101));
        for (TestPlot *p : {&a, &b})
            for (int t : p->traces.traceIds()) {
                p->markers.setActive(t, 3, true);
                p->markers.setActive(t, 6, true);
            }
        // Exclusion is set per trace and marker: ids 2 to 5 on a1 are held out, while marker 6 on
        // a1 and all markers on a2 stay coupled. The checks below rely on both.
        for (int l = 2; l <= 5; ++l)
            a.coupler->setExcluded(a1, l, true);
        const double before = a.markers.get(a1, 3)->keyValue;

        a.markers.setMarkerPosByKey(a1, 3, 1.3e9); // excluded source: copies nothing
        QVERIFY(b.markers.get(b1, 3)->keyValue != 1.3e9);
        b.markers.setMarkerPosByKey(b1, 3, 1.7e9); // excluded target: left in place
        QCOMPARE(a.markers.get(a1, 3)->keyValue, 1.3e9);
        // The same move from b1 reaches a2 but not a1, so one excluded marker does not hold back
        // the other traces of its plot.
        QCOMPARE(a.markers.get(a2, 3)->keyValue, 1.7e9);
        Q_UNUSED(before);
        a.markers.setMarkerPosByKey(a1, 6, 1.1e9); // marker 6 still couples
        QCOMPARE(b.markers.get(b1, 6)->keyValue, 1.1e9);

        // Suppression works in one direction: moves made on this plot are no longer sent out, but
        // moves from others are still taken in, as the 1.4 GHz check shows.
        a.coupler->setSuppressed(true);
        a.markers.setMarkerPosByKey(a2, 6, 1.9e9);
        QCOMPARE(b.markers.get(b1, 6)->keyValue, 1.1e9);
        b.markers.setMarkerPosByKey(b1, 6, 1.4e9); // copies into a suppressed plot still arrive
        QCOMPARE(a.markers.get(a2, 6)->keyValue, 1.4e9);
        for (int l = 2; l <= 5; ++l)
            a.coupler->setExcluded(a1, l, false);
        QVERIFY(!a.coupler->isExcluded(a1, 3));
    }

    void activationCopiesReferenceToActiveTraceOfOtherPlots()
    {
        TestPlot a;
        TestPlot b;
        const QVector<double> x = linspace(101, 1e9, 2e9);
        const int a1 = a.addTrace(SParam::S11, x, flat(101));
        const int b1 = b.addTrace(SParam::S11, x, flat(101));
        // Activation goes to the selected trace of the other plot, unlike a move, which goes to
        // the visible traces with that marker active. So b1 has to be selected first.
        b.traces.selectTrace(b1);
        a.markers.setActive(a1, 1, true);
        // The marker is placed while it is still off. The activation that follows must therefore
        // carry the position over as well as the active state.
        a.markers.setMarkerPosByKey(a1, 2, 1.25e9);
        QVERIFY(a.markers.setActive(a1, 2, true));
        QVERIFY(b.markers.isActive(b1, 2));
        QCOMPARE(b.markers.get(b1, 2)->keyValue, 1.25e9);
        QVERIFY(a.markers.setActive(a1, 2, false));
        QVERIFY(!b.markers.isActive(b1, 2));
    }

    // Switching a Reference on copies it only where coupling reaches: not with coupling off, not
    // from a plot placing search results (suppressed) or from a marker held out of coupling, and
    // not to a held-out marker or a hidden trace of the other plot.
    void activationStaysWhereCouplingDoesNotReach_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<bool>("copied");
        QTest::newRow("coupled") << "none" << true;
        QTest::newRow("coupling off") << "off" << false;
        QTest::newRow("source plot suppressed") << "suppressed" << false;
        QTest::newRow("source marker held out") << "sourceExcluded" << false;
        QTest::newRow("target marker held out") << "targetExcluded" << false;
        QTest::newRow("target trace hidden") << "targetHidden" << false;
    }

    void activationStaysWhereCouplingDoesNotReach()
    {
        QFETCH(QString, condition);
        QFETCH(bool, copied);
        TestPlot a;
        TestPlot b;
        const QVector<double> x = linspace(101, 1e9, 2e9);
        const int a1 = a.addTrace(SParam::S11, x, flat(101));
        const int b1 = b.addTrace(SParam::S21, x, flat(101));
        b.traces.selectTrace(b1);
        // Placed before the condition is applied and while the marker is inactive, so each row
        // starts alike and only the activation is under test.
        a.markers.setMarkerPosByKey(a1, 2, 1.25e9);
        // Each row breaks the coupling in one place; "none" matches no branch and is the control
        // row that must copy.
        if (condition == QLatin1String("off"))
            MarkerCoupler::setCouplingEnabled(false);
        else if (condition == QLatin1String("suppressed"))
            a.coupler->setSuppressed(true);
        else if (condition == QLatin1String("sourceExcluded"))
            a.coupler->setExcluded(a1, 2, true);
        else if (condition == QLatin1String("targetExcluded"))
            b.coupler->setExcluded(b1, 2, true);
        else if (condition == QLatin1String("targetHidden"))
            b.traces.setTraceEnabled(b1, false);
        // The source marker itself must switch on in every row; the condition decides only about
        // the copy.
        QVERIFY(a.markers.setActive(a1, 2, true));
        QCOMPARE(b.markers.isActive(b1, 2), copied);
        if (copied)
            QCOMPARE(b.markers.get(b1, 2)->keyValue, 1.25e9);
        a.coupler->setSuppressed(false);
    }

    // A loaded state puts every marker where it was saved: the restore of one plot is no move a
    // coupled plot copies, nor does its switching-on activate markers the other plot saved off.
    void restoredMarkersKeepTheirSavedPlaceWhenCoupled()
    {
        TestPlot a;
        TestPlot b;
        // With 1001 points from 1 to 3 GHz the step is 2 MHz. Index 300 is then 1.6 GHz and index
        // 711 is 2.422 GHz, so a copied position is easy to tell from a saved one.
        const int points = 1001;
        VnaRecords::FreqSweepProfile profile;
        profile.startFreq = 1e9;
        profile.stopFreq = 3e9;
        profile.points = points;
        VnaRecords::AppliedConfig config;
        config.mode = VnaRecords::Mode::FreqSweep;
        config.profile = QVariant::fromValue(profile);
        const QVector<double> x = linspace(points, 1e9, 3e9);
        const int a1 = a.addTrace(SParam::S11, x, flat(points));
        const int b1 = b.addTrace(SParam::S21, x, flat(points));
        const int b2 = b.addTrace(SParam::S11, x, flat(points));
        for (TestPlot *p : {&a, &b}) {
            p->markers.setReferenceConversionPolicy(0);
            p->markers.applySweepConfig(config);
        }
        b.traces.selectTrace(b1);
        // What the user had before opening the state: marker 2 everywhere at 2.65 GHz.
        a.markers.setActive(a1, 2, true);
        a.markers.setMarkerPosByKey(a1, 2, 2.65e9);
        QCOMPARE(b.markers.get(b1, 2)->keyValue, 2.65e9);

        // Builds a saved state with the given pairs of marker id and point index, all of them
        // active references filed under curve "1". The checks below expect them on the first trace
        // of each plot.
        auto record = [](QVector<QPair<int, double>> markers) {
            QJsonArray list;
            for (const auto &m : markers)
                list.append(QJsonObject{
                    {"localId", m.first}, {"type", "Reference"}, {"active", true}, {"index", m.second}});
            return QJsonObject{
                {"couplerEnabled", true}, {"markerSchemaVersion", 2}, {"markers", QJsonObject{{"1", list}}}};
        };
        // Both plots are cleared before either is loaded, so the markers left at 2.65 GHz cannot
        // mix with the restored ones.
        for (TestPlot *p : {&a, &b})
            p->markers.resetAllMarkers(p->traces.liveTraceIds());
        // The two records disagree on purpose of the test: marker 2 has index 300 here and 711 in
        // the other plot, and marker 3 is saved only here. Copying between them would show in
        // either.
        QVERIFY(a.markers.deserializeMarkers(record({{1, 100}, {2, 300}, {3, 500}})));
        QVERIFY(b.markers.deserializeMarkers(record({{1, 200}, {2, 711}})));
        a.markers.applySweepConfig(config);
        b.markers.applySweepConfig(config);
        // The data arrives after the markers and the sweep settings, and in another order than the
        // plots were loaded. None of these steps may shift a restored marker.
        b.setData(SParam::S21, x, flat(points));
        b.setData(SParam::S11, x, flat(points));
        a.setData(SParam::S11, x, flat(points));

        QCOMPARE(a.markers.get(a1, 1)->dataIndex, 100.0);
        QCOMPARE(a.markers.get(a1, 2)->dataIndex, 300.0);
        QCOMPARE(a.markers.get(a1, 3)->dataIndex, 500.0);
        QCOMPARE(b.markers.get(b1, 1)->dataIndex, 200.0);
        QCOMPARE(b.markers.get(b1, 2)->dataIndex, 711.0);
        // The key must be the frequency of the sample at that index, so index and key agree after
        // the restore.
        QCOMPARE(b.markers.get(b1, 2)->keyValue, x[711]);
        QVERIFY(!b.markers.isActive(b1, 3));
        // Restoring puts nothing on the second trace, although it belongs to a coupled plot and is
        // visible.
        QCOMPARE(b.markers.countActiveByCurve(b2), 0u);
        // Afterwards coupling works as before.
        a.markers.setMarkerPosByKey(a1, 2, 1.5e9);
        QCOMPARE(b.markers.get(b1, 2)->keyValue, 1.5e9);
    }

    // "Clear all markers" on one plot switches off, on every coupled plot, what coupling switches:
    // the markers of the same ids on the active trace, Delta markers and their Ref included.
    void clearAllFollowsCoupling_data()
    {
        QTest::addColumn<bool>("deltaOnOther");
        QTest::addColumn<bool>("deltaOnSource");
        QTest::addColumn<bool>("coupled");
        QTest::newRow("references") << false << false << true;
        QTest::newRow("delta on the other plot") << true << false << true;
        QTest::newRow("delta on the clearing plot") << false << true << true;
        QTest::newRow("coupling off") << true << true << false;
    }

    void clearAllFollowsCoupling()
    {
        QFETCH(bool, deltaOnOther);
        QFETCH(bool, deltaOnSource);
        QFETCH(bool, coupled);
        TestPlot a;
        TestPlot b;
        TestPlot c;
        const QVector<double> x = linspace(101, 1e9, 2e9);
        const int a1 = a.addTrace(SParam::S11, x, flat(101));
        const int b1 = b.addTrace(SParam::S21, x, flat(101));
        const int c1 = c.addTrace(SParam::S22, x, flat(101));
        // Activation is copied to the selected trace, so each plot gets one selected before the
        // first marker is switched on.
        for (TestPlot *p : {&a, &b, &c}) {
            p->markers.setReferenceConversionPolicy(0);
            p->traces.selectTrace(p->traces.traceIds().first());
        }
        // Markers are switched on only on the first plot; the counts of 3 on the two others are
        // the work of coupling.
        for (int l : {1, 2, 3})
            QVERIFY(a.markers.setActive(a1, l, true));
        QCOMPARE(b.markers.countActiveByCurve(b1), 3u);
        QCOMPARE(c.markers.countActiveByCurve(c1), 3u);
        if (deltaOnOther)
            QVERIFY(b.markers.makeDelta(b1, 2, 1));
        if (deltaOnSource)
            QVERIFY(a.markers.makeDelta(a1, 3, 1));
        // Set only now, because the setup above needs coupling on. The last row thus starts from
        // the same 3 markers on each plot and differs just in the clearing.
        MarkerCoupler::setCouplingEnabled(coupled);

        a.markers.deActiveAllMarkers();
        QCOMPARE(a.markers.countActiveByCurve(a1), 0u);
        // With coupling off the other plots keep all 3. With it on none is left, even where marker
        // 2 is a delta tied to marker 1.
        QCOMPARE(b.markers.countActiveByCurve(b1), coupled ? 0u : 3u);
        QCOMPARE(c.markers.countActiveByCurve(c1), coupled ? 0u : 3u);

        // And the other way: clearing the other plot clears this one.
        for (int l : {1, 2})
            QVERIFY(b.markers.setActive(b1, l, true));
        // Coupled, the two activations on b come over to a. Uncoupled, a stays at 0 from its own
        // clearing.
        QCOMPARE(a.markers.countActiveByCurve(a1), coupled ? 2u : 0u);
        b.markers.deActiveAllMarkers();
        QCOMPARE(a.markers.countActiveByCurve(a1), 0u);
        // Uncoupled, c still has the 3 markers from the setup, since neither clearing reached it.
        QCOMPARE(c.markers.countActiveByCurve(c1), coupled ? 0u : 3u);
    }

    // The Ref going off on the other plot takes that plot's Delta markers with it, whatever
    // their ids: a Ref with Deltas on it would refuse to go. A search result held out of
    // coupling there stays.
    void clearAllTakesTheOtherPlotsDeltasWithTheRef_data()
    {
        QTest::addColumn<bool>("searchOnOther");
        QTest::newRow("deltas only") << false;
        QTest::newRow("beside a search result") << true;
    }

    void clearAllTakesTheOtherPlotsDeltasWithTheRef()
    {
        QFETCH(bool, searchOnOther);
        TestPlot a;
        TestPlot b;
        const QVector<double> x = linspace(101, 1e9, 2e9);
        const int a1 = a.addTrace(SParam::S11, x, flat(101));
        const int b1 = b.addTrace(SParam::S21, x, flat(101));
        for (TestPlot *p : {&a, &b}) {
            p->markers.setReferenceConversionPolicy(0);
            p->traces.selectTrace(p->traces.traceIds().first());
        }
        QVERIFY(a.markers.setActive(a1, 1, true));
        QVERIFY(b.markers.isActive(b1, 1));
        // Coupling is off while the second plot gets markers of its own, so the first plot has
        // only marker 1 active. What the clearing removes beyond that must follow from the Ref.
        MarkerCoupler::setCouplingEnabled(false);
        QVERIFY(b.markers.setActive(b1, 5, true));
        // Marker 5 is measured from marker 1, and id 5 is not active on the first plot. It can go
        // only because its Ref goes.
        QVERIFY(b.markers.makeDelta(b1, 5, 1));
        QVERIFY(b.markers.setActive(b1, 6, true)); // a Reference of its own stays
        if (searchOnOther) {
            QVERIFY(b.markers.setActive(b1, 2, true));
            b.coupler->setExcluded(b1, 2, true);
        }
        MarkerCoupler::setCouplingEnabled(true);
        a.markers.deActiveAllMarkers();
        QVERIFY(!b.markers.isActive(b1, 1));
        QVERIFY(!b.markers.isActive(b1, 5));
        // Marker 6 is neither active on the clearing plot nor dependent on the Ref, so it must
        // survive.
        QVERIFY(b.markers.isActive(b1, 6));
        // In the first row marker 2 was not switched on at all; in the second it was and is
        // excluded. One comparison with searchOnOther covers both.
        QCOMPARE(b.markers.isActive(b1, 2), searchOnOther);
    }

    void switchEmitsOncePerCouplerAndPropagatesSelection()
    {
        TestPlot a;
        TestPlot b;
        const QVector<double> x = linspace(101, 1e9, 2e9);
        const int a1 = a.addTrace(SParam::S11, x, flat(101));
        const int b1 = b.addTrace(SParam::S11, x, flat(101));
        a.markers.setActive(a1, 5, true);
        b.markers.setActive(b1, 5, true);
        QSignalSpy spyA(a.coupler.get(), &MarkerCoupler::enabledChanged);
        QSignalSpy spyB(b.coupler.get(), &MarkerCoupler::enabledChanged);
        // The call is made on one coupler but changes the switch they share, so both spies must
        // see it.
        a.coupler->setEnabled(false);
        a.markers.setMarkerPosByKey(a1, 5, 1.8e9);
        // Selecting the marker while coupling is off matters for the next step: switching on again
        // is expected to bring the other plot to the selected marker's place.
        a.markers.selectMarker(a1, 5);
        QVERIFY(b.markers.get(b1, 5)->keyValue != 1.8e9);
        a.coupler->setEnabled(true);
        QCOMPARE(b.markers.get(b1, 5)->keyValue, 1.8e9);
        a.coupler->setEnabled(true); // no change: nothing emitted
        // Off and on make two changes, and the repeated call adds none. Each coupler reports each
        // change once, whichever of them was used to switch.
        QCOMPARE(spyA.count(), 2);
        QCOMPARE(spyB.count(), 2);
    }
};

// Gives the test its own main function with a QCoreApplication, so code used here must not depend
// on a GUI application.
QTEST_GUILESS_MAIN(TestMarkerCoupling)
#include "tst_markercoupling.moc"
