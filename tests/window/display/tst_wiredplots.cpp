/*
 * Tests plots made by PlotContextManager by sending them wheel and mouse events and by measuring
 * where their readouts end up. The interaction tests share the Plots fixture, which leaves one
 * plot visible, while the layout test builds its own window and keeps the whole grid in view. For
 * layout, PlotView turns the drawn traces and markers into pixel positions, Hidden ranks what a
 * box at some place would cover, and readoutsInTheWay compares the real box with the candidate
 * places. Pixel positions are valid only after a replot, so data, autoscale and replot come before
 * any measuring.
 */
#include "display/contexts/plotcontextmanager.h"
#include "display/interaction/interactiverectangulardisplay.h"
#include "display/legends/markerlegend.h"
#include "display/legends/rectangularlegend.h"
#include "displaytestsupport.h"
#include "lookwalk.h"
#include "markers/marker.h"
#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "readoutgeometry.h"
#include "testpaths.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <graph/tabletgraphsettingsmanager.h>
#include <presentation/smith/plotmarker.h>
#include <profile/timedrefresher.h>
#include <tuple>

namespace {

// What a readout box hides at one place: the trace's extreme point (its peak, or the bottom of a
// reflection's dip), the marker glyphs and the labels where they stand above their glyphs, and
// the points of the passband (within a quarter of the plot's height of the extreme).
struct Hidden
{
    int extreme = 0;
    int marks = 0;
    int passband = 0;
    // The order is lexicographic, so one hidden extreme outweighs any number of marks, and one
    // mark any number of passband points: {0, 3, 40} ranks below, and so better than, {1, 0, 0}.
    bool operator<(const Hidden &o) const
    {
        return std::tie(extreme, marks, passband) < std::tie(o.extreme, o.marks, o.passband);
    }
};

// A snapshot in widget pixels taken at construction. It does not follow later replots, so it has
// to be built after the last one.
struct PlotView
{
    QVector<QRectF> glyphs;
    QVector<QRectF> labelHomes;
    QVector<QPointF> extremes;
    QVector<QPointF> passband;

    explicit PlotView(RectangularDisplay *display)
    {
        // Markers without a drawn glyph are skipped, which keeps glyphs and labelHomes index for
        // index in step.
        for (const auto &v : display->markerVisuals()) {
            const QRectF g = glyphOf(v.marker.get());
            if (g.isEmpty())
                continue;
            glyphs << g;
            const QCPItemText *label = v.marker->getLabel();
            const QSizeF size = labelRect(label).size();
            // The home is worked out from the tracer's tip, not from where the label is now, since
            // a label may have been moved aside. With the tip at (100, 200) and a 40 by 16 label,
            // the home spans x 80 to 120 and y 164 to 180.
            const QPointF tip = v.marker->getTracer()->position->pixelPosition();
            labelHomes << QRectF(QPointF(tip.x() - size.width() / 2, tip.y() - 20 - size.height()), size);
        }
        const double depth = display->axisRect()->rect().height() / 4.0;
        for (int id : display->traceManager()->liveTraceIds()) {
            const QCPGraph *graph = display->graphForTrace(id);
            // Skipping empty graphs is also what makes points.first() below valid.
            if (!graph || !graph->visible() || graph->data()->isEmpty())
                continue;
            // Pixel y grows downwards, so the bottom of a dip is the largest y and a peak the
            // smallest.
            const bool dip = TraceManager::isReflectionSParam(display->traceManager()->findTrace(id)->sParam);
            QVector<QPointF> points;
            for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
                points << QPointF(graph->keyAxis()->coordToPixel(it->key),
                                  graph->valueAxis()->coordToPixel(it->value));
            QPointF best = points.first();
            for (const QPointF &p : points)
                if (dip ? p.y() > best.y() : p.y() < best.y())
                    best = p;
            extremes << best;
            // Closeness is measured in height only. With a plot 240 pixels high, each point within
            // 60 pixels above or below the extreme counts, wherever it lies along the axis, and so
            // does the extreme itself.
            for (const QPointF &p : points)
                if (std::abs(p.y() - best.y()) <= depth)
                    passband << p;
        }
    }

    // Counts over all traces and markers of the plot, so extreme can exceed 1 when several traces
    // are drawn.
    Hidden at(const QRect &place) const
    {
        Hidden h;
        // Points have no size, so the place is widened by 3 pixels per side to count a point just
        // beside the edge as hidden. Glyphs and labels have an area and are tested against the
        // place itself.
        const QRectF grown = QRectF(place).adjusted(-3, -3, 3, 3);
        for (const QPointF &e : extremes)
            h.extreme += grown.contains(e) ? 1 : 0;
        // A marker adds up to 2 here, one for its glyph and one for its label's home.
        for (const QRectF &g : glyphs + labelHomes)
            h.marks += g.intersects(place) ? 1 : 0;
        for (const QPointF &p : passband)
            h.passband += grown.contains(p) ? 1 : 0;
        return h;
    }
};

// What of one plot its readout box and marker labels hide; empty when the box hides no more than
// the place that hides least, and no label lies on another, on a glyph, on the box, on the plot's
// header or outside the plotting area.
QString readoutsInTheWay(RectangularDisplay *display)
{
    auto *legend = display->findChild<MarkerLegend *>();
    if (!legend || !legend->isVisible())
        return QStringLiteral("the readout box is hidden");
    const QRect box = legend->geometry();
    const PlotView view(display);
    QStringList faults;
    // Five is the number of markers the calling test activates, so a plot that coupling did not
    // reach is reported here instead of passing with little to hide.
    if (view.glyphs.size() != 5)
        faults << QStringLiteral("%1 glyphs drawn of 5").arg(view.glyphs.size());
    const QRect area = display->axisRect()->rect();
    // Starting from the box's own place means least can never rank worse than it. A fault
    // therefore needs a strictly better candidate, and a tie passes.
    Hidden least = view.at(box);
    for (const QRect &place : DisplayMath::overlaySpots(area, box.size(), 10))
        least = std::min(least, view.at(place));
    const Hidden here = view.at(box);
    if (least < here)
        faults << QStringLiteral(
                      "the box %1 hides extreme %2, %3 glyphs and labels, %4 passband points where a "
                      "place hides %5, %6, %7")
                      .arg(rectText(box))
                      .arg(here.extreme)
                      .arg(here.marks)
                      .arg(here.passband)
                      .arg(least.extreme)
                      .arg(least.marks)
                      .arg(least.passband);
    // With an area covering pixels 0 to 499 in one direction, the box has to stay within 6 to 493.
    if (!QRect(area.adjusted(6, 6, -6, -6)).contains(box))
        faults << QStringLiteral("the box %1 is not 6 px inside %2").arg(rectText(box), rectText(area));
    QVector<QPair<QString, QRectF>> labels;
    // The same filter and order as in PlotView, so labels[i] belongs to view.glyphs[i]. The check
    // that skips a label's own glyph relies on this.
    for (const auto &v : display->markerVisuals())
        if (!glyphOf(v.marker.get()).isEmpty())
            labels << qMakePair(v.marker->getLabel()->text(), labelRect(v.marker->getLabel()));
    // The header is found by its object name. When there is none, or it is hidden, its check is
    // skipped.
    auto *header = display->findChild<QLabel *>(QStringLiteral("refValueLabel"));
    for (int i = 0; i < labels.size(); ++i) {
        const QRectF r = labels[i].second;
        const QString name = labels[i].first;
        if (!QRectF(area).contains(r))
            faults << QStringLiteral("the label %1 %2 leaves the plotting area").arg(name, rectText(r));
        if (r.intersects(box))
            faults << QStringLiteral("the label %1 lies under the box").arg(name);
        if (header && header->isVisible() && r.intersects(header->geometry()))
            faults << QStringLiteral("the label %1 lies on the header \"%2\"").arg(name, header->text());
        // Starting at i + 1 reports each overlapping pair once and never compares a label with
        // itself.
        for (int j = i + 1; j < labels.size(); ++j)
            if (r.intersects(labels[j].second))
                faults << QStringLiteral("the label %1 lies on %2").arg(name, labels[j].first);
        for (int g = 0; g < view.glyphs.size(); ++g)
            if (g != i && r.intersects(view.glyphs[g]))
                faults
                    << QStringLiteral("the label %1 lies on a glyph %2").arg(name, rectText(view.glyphs[g]));
    }
    return faults.join(QStringLiteral("; "));
}

} // namespace

// A plot built by the context manager, not a display assembled by hand: it must take the
// mouse, move markers and show its legends.
class WiredPlotsTest : public QObject
{
    Q_OBJECT

    struct Plots
    {
        // Members are destroyed in reverse order, so the manager goes first, while the widget it
        // was given still exists.
        QWidget parent;
        PlotContextManager manager;
        RectPlotContext *a = nullptr;
        Plots()
        {
            parent.resize(1100, 700);
            manager.createContexts(nullptr, &parent, nullptr);
            a = manager.context(0);
            // Only plot 0 stays visible and gets the whole window, so no other plot overlaps the
            // area the mouse events aim at.
            for (int i = 1; i < PlotContextManager::PlotCount; ++i)
                manager.context(i)->display->hide();
            a->display->setGeometry(0, 0, 1100, 700);
        }
        // Returns false when the window is not exposed or trace 1 has no points, so callers must
        // check it before they use any pixel position.
        bool showWithData()
        {
            parent.show();
            if (!QTest::qWaitForWindowExposed(&parent))
                return false;
            manager.setFrequencySweepAxis(1e9, 2e9, false);
            manager.applyTraceFrames(DisplayTest::bandPassFrames(401, 1e9, 2e9, 1.5e9), true);
            // The deep notch of S11 would leave the centre marker below the plot.
            manager.autoscaleAllPlots();
            // An immediate replot brings pixel positions up to date before the caller reads them,
            // instead of leaving the drawing to a later pass of the event loop.
            a->display->replot(QCustomPlot::rpImmediateRefresh);
            return !a->display->graphForTrace(1)->data()->isEmpty();
        }
        void wheel(const QPoint &at, int delta)
        {
            // The angle delta counts eighths of a degree, so 120 is one notch of a common wheel.
            // The pixel delta stays empty, as with a plain mouse.
            QWheelEvent ev(QPointF(at), QPointF(a->display->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(a->display, &ev);
        }
    };

private slots:
    // Needs neither a shown window nor data, because it checks only what construction leaves
    // behind.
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
        // One notch away from the user must make the scale value smaller. Only the direction is
        // checked, not the size of the step.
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
        // The marker was activated after the last replot, so the plot is drawn again before its
        // visual and tracer are looked up.
        p.a->display->replot(QCustomPlot::rpImmediateRefresh);
        const int visual = p.a->display->findMarkerVisual(id, 2);
        QVERIFY(visual >= 0);
        auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(
            p.a->display->markerVisuals().at(visual).marker->getTracer());
        QVERIFY(tracer && tracer->visible());

        // The marker legend shows itself on the refresh cycle once a marker is active.
        auto *legend = p.a->display->findChild<MarkerLegend *>();
        // The comma expression runs a refresh on every poll and then reads the visibility, so the
        // wait drives the cycle itself for up to 5 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((Profile::TimedRefresher::refreshAll(), legend->isVisible()), 5000);
        QVERIFY(legend->geometry().intersects(p.a->display->rect()));
        QVERIFY(p.a->display->getRightWidget()->isVisible());

        // The legends may have moved the plot area: draw again before aiming at the marker.
        p.a->display->replot(QCustomPlot::rpImmediateRefresh);
        QPointF tip, left, right;
        tracer->computeTriangleVertices(tip, left, right);
        const double startIndex = markers->get(id, 2)->dataIndex;
        // Three pixels above the tip lies inside the triangle, where rounding to whole pixels
        // cannot push the press off the glyph as it could at the corner.
        const QPoint grip = (tip + QPointF(0, -3)).toPoint();
        QSignalSpy moved(p.a->display, &RectangularDisplay::markerKeyPositionChanged);
        QTest::mousePress(p.a->display, Qt::LeftButton, {}, grip);
        // The key packs trace and marker as trace * 100 + marker, so marker 2 of trace 1 gives
        // 102. It is read right after the press, before any movement.
        QCOMPARE(static_cast<InteractiveRectangularDisplay *>(p.a->display.data())->draggedMarkerKey(),
                 id * 100 + 2);
        for (int dx = 20; dx <= 120; dx += 20) {
            // A move is caused by no button, so the held left button goes in the separate button
            // state, which tells a drag from hovering.
            QMouseEvent move(QEvent::MouseMove, grip + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(p.a->display, &move);
        }
        QTest::mouseRelease(p.a->display, Qt::LeftButton, {}, grip + QPoint(120, 0));
        QVERIFY(!moved.isEmpty());
        // If 401 points span 1000 pixels, a drag of 120 pixels covers about 48 indexes. The limit
        // of 5 proves real movement without depending on the exact plot width.
        QVERIFY(markers->get(id, 2)->dataIndex > startIndex + 5);
        p.a->display->replot(QCustomPlot::rpImmediateRefresh);
        Profile::TimedRefresher::refreshAll();
        p.parent.grab().save(TestPaths::grabFolder(QStringLiteral("wire-plots")) +
                             QStringLiteral("/plot-marker-legends.png"));
    }

    // Qt Test pairs this with the test of the same name by its _data suffix. The rows must supply
    // the language and theme columns fetched there.
    void readoutsKeepClearOnEveryPlot_data() { addLookRows(); }

    // The four plots as the window lays them out at its smallest, a band-pass on each, five
    // coupled markers across the band: on every plot, in every look, the readout box the display
    // places hides no more of the passband (peak or dip), the glyphs and the labels than the place
    // that hides least, and no label lies on another, a glyph or the header.
    void readoutsKeepClearOnEveryPlot()
    {
        QFETCH(QString, language);
        QFETCH(int, theme);
        QVERIFY(loadInstalledLanguages());
        const RowLook look(language, theme);
        const bool coupled = MarkerCoupler::couplingEnabled();
        MarkerCoupler::setCouplingEnabled(true);
        // Coupling is a static setting that would leak into later rows and tests. The guard
        // restores it even when a QVERIFY returns early.
        const auto uncouple = qScopeGuard([coupled] { MarkerCoupler::setCouplingEnabled(coupled); });
        QWidget parent;
        PlotContextManager manager;
        parent.resize(1000, 640);
        manager.createContexts(nullptr, &parent, nullptr);
        qint64 now = 0;
        for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
            RectangularDisplay *d = manager.context(i)->display;
            // Column is i % 2 and row is i / 2, so plot 3 sits at (500, 320) and four plots fill
            // the 1000 by 640 parent exactly.
            d->setGeometry((i % 2) * 500, (i / 2) * 320, 500, 320);
            // The clock is a local captured by reference, so placement time advances only where
            // the test adds to it, whatever the speed of the machine.
            d->setPlacementClock([&now] { return now; });
        }
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        manager.setFrequencySweepAxis(1e9, 2e9, false);
        manager.applyTraceFrames(DisplayTest::bandPassFrames(401, 1e9, 2e9, 1.5e9), true);
        manager.autoscaleAllPlots();
        RectPlotContext *first = manager.context(1);
        const int id = first->traceManager->activeTraceId();
        for (int l = 1; l <= 5; ++l) {
            QVERIFY(first->markerManager->setActive(id, l, true));
            // Markers land at 1.3, 1.4, 1.5, 1.6 and 1.7 GHz, with the third on the band's centre.
            // They are set on plot 1 alone, and coupling has to carry them to the others.
            QVERIFY(first->markerManager->setMarkerPosByKey(id, l, 1.3e9 + 0.1e9 * (l - 1)));
        }
        QStringList faults;
        // Drawn and placed as a running sweep does: refreshes and replots, the hold times passing.
        for (int round = 0; round < 15; ++round) {
            // Time moves on before the refresh and replots, so each round sees a later clock than
            // the one before.
            now += 2000;
            Profile::TimedRefresher::refreshAll();
            for (int i = 0; i < PlotContextManager::PlotCount; ++i)
                manager.context(i)->display->replot(QCustomPlot::rpImmediateRefresh);
        }
        const QString folder = TestPaths::grabFolder(QStringLiteral("wire-plots"));
        parent.grab().save(folder + QStringLiteral("/four-plot-readouts-%1.png").arg(look.suffix()));
        for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
            RectangularDisplay *d = manager.context(i)->display;
            const QString fault = readoutsInTheWay(d);
            // Faults are gathered from all plots and checked once after the loop, so one run
            // reports each failing plot.
            if (!fault.isEmpty())
                faults << QStringLiteral("plot %1 (%2): %3")
                              .arg(i)
                              .arg(int(
                                  d->traceManager()->findTrace(d->traceManager()->activeTraceId())->sParam))
                              .arg(fault);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
    }

    void hugeInteractionTolerancesAreBounded()
    {
        Plots p;
        // 1e12 does not fit a 32-bit int, so the value has to be capped while it is still floating
        // point. The expected cap is 10000 pixels.
        p.a->display->setMarkerHitTolerancePx(1e12);
        QCOMPARE(p.a->display->selectionTolerance(), 10000);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Settings are prepared in a temporary folder before any test object or plot exists. The
    // folder is declared before the test, so it outlives it, and a failed setup exits with 2.
    if (!dir.isValid() || !DisplayTest::prepareSettings(dir.path()))
        return 2;
    WiredPlotsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wiredplots.moc"
