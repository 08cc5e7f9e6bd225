/*
 * Checks that a plot's display, trace model and marker model act together once wirePlotMarkers has
 * joined them. Tests build one or two WiredPlot benches, add traces through the trace model and,
 * where positions matter, feed a synthetic sweep before activating markers. Results are read back
 * from the marker model or from the display's marker visuals. Coupling between plots is switched
 * by a static setting, so it is shared by the tests and set again before each one.
 */
#include "display/contexts/plotcontextmanager.h"
#include "display/contexts/plotmarkerwiring.h"
#include "display/rectangular/rectangulardisplay.h"
#include "markers/markercoupler.h"
#include "markers/markermanager.h"

#include <presentation/smith/plotmarker.h>

#include <QtTest>
#include <cmath>
#include <memory>

using SParam = VnaAsyncConfigurator::SParam;

// A plot wired as the plot manager wires it: display, trace model, marker model and coupler.
struct WiredPlot
{
    // Handed to the wiring as its owner. Declared first, it is destroyed after the models and the
    // display.
    QObject owner;
    std::unique_ptr<TraceManager> traces{new TraceManager};
    std::unique_ptr<MarkerManager> markers{new MarkerManager};
    std::unique_ptr<RectangularDisplay> display{new RectangularDisplay};
    RectPlotContext context;

    WiredPlot()
    {
        context.display = display.get();
        context.traceManager = traces.get();
        context.markerManager = markers.get();
        context.palette = {Qt::yellow, Qt::cyan, Qt::magenta, Qt::green};
        display->setTraceManager(traces.get());
        // The axis spans the same 1 to 2 GHz that feed() fills.
        display->setFrequencySweepAxis(1e9, 2e9, false);
        display->resize(800, 450);
        wirePlotMarkers(&context, &owner);
    }
    // Takes the display down while the context and both models it was given still exist; by member
    // order alone the context would go first.
    ~WiredPlot() { display.reset(); }

    int addTrace(SParam s)
    {
        TraceDescription d;
        d.sParam = s;
        d.enabled = true;
        return traces->addTrace(d);
    }
    // Delivers a complete sweep of 101 points, 10 MHz apart: index 0 lies at 1 GHz, index 50 at
    // 1.5 GHz and index 100 at 2 GHz. The value is constant, as only positions matter here.
    void feed(SParam s)
    {
        TraceFrame f;
        f.sParam = int(s);
        for (int i = 0; i < 101; ++i) {
            f.x << 1e9 + 1e7 * i;
            f.re << 0.1;
            f.im << 0.0;
        }
        f.authoritative = f.completeSnapshot = true;
        display->clearStaleTraces({f});
        traces->applyTraceDataBatch({f});
    }
};

class TestMarkerWiring : public QObject
{
    Q_OBJECT

private slots:
    void init() { MarkerCoupler::setCouplingEnabled(true); }

    void newTracesGetTenInactiveMarkers()
    {
        WiredPlot p;
        const int a = p.addTrace(SParam::S11);
        const int b = p.addTrace(SParam::S21);
        for (int t : {a, b}) {
            QCOMPARE(p.markers->listByCurve(t).size(), 10);
            QCOMPARE(p.markers->countActiveByCurve(t), 0u);
        }
        QVERIFY(qobject_cast<MarkerCoupler *>(p.context.markerCoupler));
        // Trace 6 of a four-colour palette takes the second colour.
        for (int i = 0; i < 4; ++i)
            p.addTrace(SParam::S22);
        // The two traces above and these four make six; (6 - 1) % 4 = 1, the palette's second
        // entry.
        QCOMPARE(p.display->traceGraphStyle(6).pen.color(), QColor(Qt::cyan));
    }

    // The sweep has indices 0 to 100, so a marker activated without a position is expected at 50.
    void activatedMarkerShowsAtTheMiddle()
    {
        WiredPlot p;
        const int t = p.addTrace(SParam::S11);
        p.traces->selectTrace(t);
        p.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.display.get()));
        p.feed(SParam::S11);
        QVERIFY(p.markers->setActive(t, 4, true));
        QCOMPARE(p.markers->get(t, 4)->dataIndex, 50.0);
        const int v = p.display->findMarkerVisual(t, 4);
        QVERIFY(v >= 0);
        const RectangularDisplay::MarkerVisual &visual = p.display->markerVisuals().at(v);
        QCOMPARE(visual.dataIndex, 50.0);
        QVERIFY(visual.marker->getTracer()->visible());
        QCOMPARE(visual.marker->getLabel()->text(), QStringLiteral("M3R"));
        // Hidden trace: hidden marker.
        p.traces->setTraceEnabled(t, false);
        QVERIFY(!p.display->markerVisuals().at(p.display->findMarkerVisual(t, 4)).marker->getTracer()->visible());
    }

    // The test never connects the two plots itself. Moving a marker in the first to 1.3 GHz must
    // move the same marker of the second, to index (1.3e9 - 1e9) / 1e7 = 30.
    void couplingAcrossWiredPlots()
    {
        WiredPlot a;
        WiredPlot b;
        const int ta = a.addTrace(SParam::S11);
        const int tb = b.addTrace(SParam::S11);
        a.feed(SParam::S11);
        b.feed(SParam::S11);
        a.markers->setActive(ta, 3, true);
        b.markers->setActive(tb, 3, true);
        QVERIFY(a.markers->setMarkerPosByKey(ta, 3, 1.3e9));
        QCOMPARE(b.markers->get(tb, 3)->keyValue, 1.3e9);
        QCOMPARE(b.markers->get(tb, 3)->dataIndex, 30.0);
    }
};

QTEST_MAIN(TestMarkerWiring)
#include "tst_markerwiring.moc"
