#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/contexts/plotmarkerwiring.h"
#include "display/rectangular/rectangulardisplay.h"
#include "markers/markercoupler.h"
#include "markers/markermanager.h"

#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <memory>
#include <presentation/smith/plotmarker.h>
#include <presentation/smith/smithchartplot.h>

using SParam = VnaAsyncConfigurator::SParam;

// A plot wired as the plot manager wires it: display, trace model, marker model and coupler.
struct WiredPlot
{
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
        display->setFrequencySweepAxis(1e9, 2e9, false);
        display->resize(800, 450);
        wirePlotMarkers(&context, &owner);
    }
    ~WiredPlot() { display.reset(); }

    int addTrace(SParam s)
    {
        TraceDescription d;
        d.sParam = s;
        d.enabled = true;
        return traces->addTrace(d);
    }
    // The trace selected on the display, shown; false if the display never came up.
    bool showSelected(int trace)
    {
        traces->selectTrace(trace);
        display->show();
        return QTest::qWaitForWindowExposed(display.get());
    }
    // 101 points over 1 to 2 GHz at -20 dB, or at the given magnitudes.
    void feed(SParam s, const QVector<double> &magnitudes = {})
    {
        TraceFrame f;
        f.sParam = int(s);
        for (int i = 0; i < 101; ++i) {
            f.x << 1e9 + 1e7 * i;
            f.re << (magnitudes.isEmpty() ? 0.1 : magnitudes.at(i));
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
        QCOMPARE(p.display->traceGraphStyle(6).pen.color(), QColor(Qt::cyan));
    }

    void activatedMarkerShowsAtTheMiddle()
    {
        WiredPlot p;
        const int t = p.addTrace(SParam::S11);
        QVERIFY(p.showSelected(t));
        p.feed(SParam::S11);
        QVERIFY(p.markers->setActive(t, 4, true));
        QCOMPARE(p.markers->get(t, 4)->dataIndex, 50.0);
        const int v = p.display->findMarkerVisual(t, 4);
        QVERIFY(v >= 0);
        const RectangularDisplay::MarkerVisual &visual = p.display->markerVisuals().at(v);
        QCOMPARE(visual.dataIndex, 50.0);
        QVERIFY(visual.marker->getTracer()->visible());
        QCOMPARE(visual.marker->getLabel()->text(), QStringLiteral("M3R"));
        // The glyph sits on the drawn curve, at -20 dB.
        QCOMPARE(visual.marker->getTracer()->position->key(), 1.5e9);
        QVERIFY2(qAbs(visual.marker->getTracer()->position->value() + 20.0) < 1e-6,
                 qPrintable(QString::number(visual.marker->getTracer()->position->value())));
        // Moved to the first point, the glyph goes with it; turned off and on there, it stays.
        QVERIFY(p.markers->setMarkerPosByDataIndex(t, 4, 0));
        QCOMPARE(p.display->markerVisuals().at(v).dataIndex, 0.0);
        QCOMPARE(p.display->markerVisuals().at(v).marker->getTracer()->position->key(), 1e9);
        QVERIFY(p.markers->setActive(t, 4, false));
        QVERIFY(p.markers->setActive(t, 4, true));
        QCOMPARE(p.markers->get(t, 4)->dataIndex, 0.0);
        QVERIFY(p.markers->setMarkerPosByDataIndex(t, 4, 50));
        // Hidden trace: hidden marker.
        p.traces->setTraceEnabled(t, false);
        QVERIFY(
            !p.display->markerVisuals().at(p.display->findMarkerVisual(t, 4)).marker->getTracer()->visible());
        // Shown again, the Ref shows like any other marker.
        p.traces->setTraceEnabled(t, true);
        QVERIFY(p.markers->setActive(t, 1, true));
        for (int l : {1, 4}) {
            const int shown = p.display->findMarkerVisual(t, l);
            QVERIFY(shown >= 0);
            QVERIFY2(p.display->markerVisuals().at(shown).marker->getTracer()->visible(),
                     qPrintable(QString::number(l)));
        }
    }

    // A Delta/Reference change re-creates the marker's visual; the selection highlight goes
    // with it, as the manager still has the marker selected.
    void typeChangeKeepsTheHighlight()
    {
        WiredPlot p;
        const int t = p.addTrace(SParam::S11);
        QVERIFY(p.showSelected(t));
        p.feed(SParam::S11);
        QVERIFY(p.markers->setActive(t, 1, true));
        QVERIFY(p.markers->setActive(t, 3, true));
        QVERIFY(p.markers->selectMarker(t, 3));
        const auto width = [&p, t] {
            const int v = p.display->findMarkerVisual(t, 3);
            return v < 0 ? -1.0 : p.display->markerVisuals().at(v).marker->getTracer()->pen().widthF();
        };
        QCOMPARE(p.display->selectedMarkerKey(), t * 100 + 3);
        QCOMPARE(width(), 2.5);
        QVERIFY(p.markers->makeDelta(t, 3, 1));
        QCOMPARE(p.display->selectedMarkerKey(), t * 100 + 3);
        QCOMPARE(width(), 2.5);
        // The new visual has the Delta's glyph.
        QCOMPARE(int(p.display->markerVisuals().at(p.display->findMarkerVisual(t, 3)).marker->getType()),
                 int(Plot::MarkerPointingUp));
        QVERIFY(p.markers->makeReference(t, 3));
        QCOMPARE(p.display->selectedMarkerKey(), t * 100 + 3);
        QCOMPARE(width(), 2.5);
    }

    // A double click on the active trace turns on its first free marker there and selects it,
    // up to the tenth; a double click on a peak puts it on the peak.
    void doubleClickPlacesTheNextFreeMarker()
    {
        WiredPlot p;
        const int t = p.addTrace(SParam::S11);
        QVERIFY(p.showSelected(t));
        QVector<double> peak(101);
        for (int i = 0; i < 101; ++i)
            peak[i] = 0.1 + 0.5 * std::exp(-std::pow((i - 60) / 3.0, 2));
        p.feed(SParam::S11, peak);
        emit p.display->activeTraceDoubleClicked(t, 1.3e9, Qt::NoModifier);
        QVERIFY(p.markers->isActive(t, 1));
        QCOMPARE(p.markers->get(t, 1)->keyValue, 1.3e9);
        int c = -1, l = -1;
        QVERIFY(p.markers->selectedMarker(c, l));
        QCOMPARE(c, t);
        QCOMPARE(l, 1);

        emit p.display->activeTraceLocalPeakDoubleClicked(t, 1.58e9, 1.5e9, 1.7e9, Qt::NoModifier);
        QVERIFY(p.markers->isActive(t, 2));
        QVERIFY2(qAbs(p.markers->get(t, 2)->dataIndex - 60.0) < 0.5,
                 qPrintable(QString::number(p.markers->get(t, 2)->dataIndex)));

        for (int m = 3; m <= 9; ++m)
            QVERIFY(p.markers->setActive(t, m, true));
        emit p.display->activeTraceDoubleClicked(t, 1.9e9, Qt::NoModifier);
        QVERIFY(p.markers->isActive(t, 10));
        QCOMPARE(p.markers->get(t, 10)->keyValue, 1.9e9);
        QVERIFY(p.markers->selectedMarker(c, l));
        QCOMPARE(l, 10);
        // All ten on: nothing moves.
        QVector<double> keys;
        for (int m = 1; m <= 10; ++m)
            keys << p.markers->get(t, m)->keyValue;
        emit p.display->activeTraceDoubleClicked(t, 1.1e9, Qt::NoModifier);
        for (int m = 1; m <= 10; ++m)
            QCOMPARE(p.markers->get(t, m)->keyValue, keys.at(m - 1));
    }

    // Selecting a marker makes its trace the active one, the first trace too.
    void selectingAMarkerActivatesItsTrace()
    {
        WiredPlot p;
        const int t = p.addTrace(SParam::S11);
        const int u = p.addTrace(SParam::S21);
        QCOMPARE(t, 1);
        p.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.display.get()));
        p.feed(SParam::S11);
        p.feed(SParam::S21);
        QVERIFY(p.markers->setActive(t, 2, true));
        p.traces->selectTrace(u);
        QCOMPARE(p.traces->activeTraceId(), u);
        QVERIFY(p.markers->selectMarker(t, 2));
        QCOMPARE(p.traces->activeTraceId(), t);
        QCOMPARE(p.display->selectedMarkerKey(), t * 100 + 2);
    }

    // The Smith chart draws admittance circles for an active trace shown as admittance.
    void smithGridFollowsTheActiveTrace()
    {
        WiredPlot p;
        const int t = p.addTrace(SParam::S11);
        QCOMPARE(t, 1);
        p.traces->selectTrace(t);
        p.feed(SParam::S11);
        QVERIFY(p.display->smithChart());
        QVERIFY(p.traces->setTraceDisplayFormat(t, TraceManager::FormatSmithAdmittanceGjB));
        QCOMPARE(int(p.display->smithChart()->gridMode()), int(SmithChartPlot::GridAdmittance));
        QVERIFY(p.traces->setTraceDisplayFormat(t, TraceManager::FormatSmithImpedanceRj));
        QCOMPARE(int(p.display->smithChart()->gridMode()), int(SmithChartPlot::GridImpedance));
    }

    void clearingTheSelectionSpeaksOnlyOfAChange()
    {
        WiredPlot p;
        const int t = p.addTrace(SParam::S11);
        QVERIFY(p.showSelected(t));
        p.feed(SParam::S11);
        QSignalSpy cleared(p.display.get(), &RectangularDisplay::markerSelectionCleared);
        p.display->clearMarkerSelection();
        QCOMPARE(cleared.count(), 0);
        QVERIFY(p.markers->setActive(t, 2, true));
        QVERIFY(p.display->selectMarker(t, 2));
        p.display->clearMarkerSelection();
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(p.display->selectedMarkerKey(), -1);
        p.display->clearMarkerSelection();
        QCOMPARE(cleared.count(), 1);
        // Clearing the visuals takes every marker item off the plot.
        const int items = p.display->itemCount();
        QVERIFY(!p.display->markerVisuals().isEmpty());
        p.display->clearMarkerVisuals();
        QVERIFY(p.display->markerVisuals().isEmpty());
        QVERIFY(p.display->itemCount() < items);
    }

    // Every drawn trace is announced with its keys and values, so the marker readouts follow
    // the drawn curve.
    void drawnTracesReachTheMarkers()
    {
        WiredPlot p;
        const int t = p.addTrace(SParam::S11);
        QVERIFY(p.showSelected(t));
        QSignalSpy rendered(p.display.get(), &RectangularDisplay::presentationTraceRendered);
        QVERIFY(p.markers->setActive(t, 1, true));
        p.feed(SParam::S11);
        QTRY_VERIFY(!rendered.isEmpty());
        const QList<QVariant> last = rendered.last();
        QCOMPARE(last.at(0).toInt(), t);
        QCOMPARE(last.at(1).value<QVector<double>>().size(), 101);
        QCOMPARE(last.at(2).value<QVector<double>>().size(), 101);
        QCOMPARE(last.at(1).value<QVector<double>>().first(), 1e9);
        // The marker took the drawn curve's extent.
        const Marker *m = p.markers->get(t, 1);
        QCOMPARE(m->renderedCount, 101);
        QCOMPARE(m->renderedLastKey, 1e9 + 1e7 * 100);
    }

    void plotActions()
    {
        WiredPlot p;
        PlotContextManager manager;
        connectPlotActions(&manager, &p.context, &p.owner, false);
        const int t = p.addTrace(SParam::S11);
        const int u = p.addTrace(SParam::S21);
        p.traces->selectTrace(t);
        p.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.display.get()));
        p.feed(SParam::S11);
        p.feed(SParam::S21);

        emit p.display->createMarkerRequested(5e9); // outside the trace: nothing
        QCOMPARE(p.markers->countActiveByCurve(t), 0u);
        emit p.display->createMarkerRequested(1.5e9);
        QVERIFY(p.markers->isActive(t, 1));
        QCOMPARE(p.markers->get(t, 1)->keyValue, 1.5e9);
        int c = -1, l = -1;
        QVERIFY(p.markers->selectedMarker(c, l));
        QCOMPARE(l, 1);

        // Marker 1 is its trace's fixed reference: it does not move to another trace.
        emit p.display->markerTraceChangeRequested(u);
        QVERIFY(!p.markers->isActive(u, 1));
        emit p.display->createMarkerRequested(1.2e9);
        QVERIFY(p.markers->isActive(t, 2));
        emit p.display->markerTraceChangeRequested(u);
        QVERIFY(p.markers->isActive(u, 2));
        QVERIFY(!p.markers->isActive(t, 2));
        QCOMPARE(p.traces->activeTraceId(), u);

        // All ten active: a request does nothing more.
        p.traces->selectTrace(t);
        for (int m = 1; m <= 10; ++m)
            p.markers->setActive(t, m, true);
        const double before = p.markers->get(t, 10)->keyValue;
        emit p.display->createMarkerRequested(1.9e9);
        QCOMPARE(p.markers->get(t, 10)->keyValue, before);

        // The shared snapping mode follows a plot's marker page.
        p.markers->setDiscreteMode(true);
        QVERIFY(manager.markerDiscreteMode());
    }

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
