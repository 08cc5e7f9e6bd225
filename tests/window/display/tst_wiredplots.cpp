#include "display/contexts/plotcontextmanager.h"
#include "display/interaction/interactiverectangulardisplay.h"
#include "display/legends/markerlegend.h"
#include "display/legends/rectangularlegend.h"
#include "displaytestsupport.h"
#include "markers/marker.h"
#include "markers/markermanager.h"
#include "testpaths.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <graph/tabletgraphsettingsmanager.h>
#include <presentation/smith/plotmarker.h>
#include <profile/timedrefresher.h>

// A plot built by the context manager, not a display assembled by hand: it must take the
// mouse, move markers and show its legends.
class WiredPlotsTest : public QObject
{
    Q_OBJECT

    struct Plots
    {
        QWidget parent;
        PlotContextManager manager;
        RectPlotContext *a = nullptr;
        Plots()
        {
            parent.resize(1100, 700);
            manager.createContexts(nullptr, &parent, nullptr);
            a = manager.context(0);
            for (int i = 1; i < PlotContextManager::PlotCount; ++i)
                manager.context(i)->display->hide();
            a->display->setGeometry(0, 0, 1100, 700);
        }
        bool showWithData()
        {
            parent.show();
            if (!QTest::qWaitForWindowExposed(&parent))
                return false;
            manager.setFrequencySweepAxis(1e9, 2e9, false);
            manager.applyTraceFrames(DisplayTest::bandPassFrames(401, 1e9, 2e9, 1.5e9), true);
            // The deep notch of S11 would leave the centre marker below the plot.
            manager.autoscaleAllPlots();
            a->display->replot(QCustomPlot::rpImmediateRefresh);
            return !a->display->graphForTrace(1)->data()->isEmpty();
        }
        void wheel(const QPoint &at, int delta)
        {
            QWheelEvent ev(QPointF(at), QPointF(a->display->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(a->display, &ev);
        }
    };

private slots:
    void partsAreWired()
    {
        Plots p;
        QVERIFY(qobject_cast<InteractiveRectangularDisplay *>(p.a->display));
        QVERIFY(p.a->markerCoupler);
        QVERIFY(qobject_cast<RectangularLegend *>(p.a->display->getRightWidget()));
        QVERIFY(p.a->display->findChild<MarkerLegend *>());
        Graph::TabletGraphSettingsManager *settings = p.a->display->tabletGraphSettingsManager();
        // The pages are made when first asked for.
        QVERIFY(settings && settings->hasPages());
        QCOMPARE(settings->pages().size(), 3);
        QVERIFY(settings->isInitialized());
        // Every trace starts with its ten free markers.
        for (int id = 1; id <= 4; ++id)
            QCOMPARE(p.a->markerManager->listByCurve(id).size(), 10);
    }

    void wheelScalesTheActiveTrace()
    {
        Plots p;
        QVERIFY(p.showWithData());
        TraceManager *traces = p.a->traceManager;
        const int id = traces->activeTraceId();
        const double before = traces->scale(id);
        p.wheel(p.a->display->axisRect()->rect().center(), 120);
        QVERIFY(traces->scale(id) < before);
    }

    void markerDragAndLegends()
    {
        Plots p;
        QVERIFY(p.showWithData());
        MarkerManager *markers = p.a->markerManager;
        const int id = p.a->traceManager->activeTraceId();
        QVERIFY(markers->setActive(id, 2, true));
        QVERIFY(markers->get(id, 2)->dataIndex >= 0);
        p.a->display->replot(QCustomPlot::rpImmediateRefresh);
        const int visual = p.a->display->findMarkerVisual(id, 2);
        QVERIFY(visual >= 0);
        auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(
            p.a->display->markerVisuals().at(visual).marker->getTracer());
        QVERIFY(tracer && tracer->visible());

        // The marker legend shows itself on the refresh cycle once a marker is active.
        auto *legend = p.a->display->findChild<MarkerLegend *>();
        QTRY_VERIFY_WITH_TIMEOUT((Profile::TimedRefresher::refreshAll(), legend->isVisible()), 5000);
        QVERIFY(legend->geometry().intersects(p.a->display->rect()));
        QVERIFY(p.a->display->getRightWidget()->isVisible());

        // The legends may have moved the plot area: draw again before aiming at the marker.
        p.a->display->replot(QCustomPlot::rpImmediateRefresh);
        QPointF tip, left, right;
        tracer->computeTriangleVertices(tip, left, right);
        const double startIndex = markers->get(id, 2)->dataIndex;
        const QPoint grip = (tip + QPointF(0, -3)).toPoint();
        QSignalSpy moved(p.a->display, &RectangularDisplay::markerKeyPositionChanged);
        QTest::mousePress(p.a->display, Qt::LeftButton, {}, grip);
        QCOMPARE(static_cast<InteractiveRectangularDisplay *>(p.a->display.data())->draggedMarkerKey(),
                 id * 100 + 2);
        for (int dx = 20; dx <= 120; dx += 20) {
            QMouseEvent move(QEvent::MouseMove, grip + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(p.a->display, &move);
        }
        QTest::mouseRelease(p.a->display, Qt::LeftButton, {}, grip + QPoint(120, 0));
        QVERIFY(!moved.isEmpty());
        QVERIFY(markers->get(id, 2)->dataIndex > startIndex + 5);
        p.a->display->replot(QCustomPlot::rpImmediateRefresh);
        Profile::TimedRefresher::refreshAll();
        p.parent.grab().save(TestPaths::grabFolder(QStringLiteral("wire-plots")) +
                             QStringLiteral("/plot-marker-legends.png"));
    }

    void hugeInteractionTolerancesAreBounded()
    {
        Plots p;
        p.a->display->setMarkerHitTolerancePx(1e12);
        QCOMPARE(p.a->display->selectionTolerance(), 10000);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !DisplayTest::prepareSettings(dir.path()))
        return 2;
    WiredPlotsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wiredplots.moc"
