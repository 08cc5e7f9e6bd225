#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/contexts/plotmarkerwiring.h"
#include "display/legends/markerlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "lookwalk.h"
#include "markers/markermanager.h"
#include "testpaths.h"

#include <QtTest>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <presentation/smith/plotmarker.h>
#include <presentation/smith/smithchartplot.h>

using SParam = VnaAsyncConfigurator::SParam;

// The names beside the marker glyphs must stay readable: never over the readout box, never
// outside the plotting area over the axis numbers, never over one another.
class TestMarkerLabels : public QObject
{
    Q_OBJECT

    static constexpr int kPoints = 201;

    struct Bench
    {
        QObject owner;
        std::unique_ptr<TraceManager> traces{new TraceManager};
        std::unique_ptr<MarkerManager> markers{new MarkerManager};
        std::unique_ptr<RectangularDisplay> display{new RectangularDisplay};
        RectPlotContext context;
        MarkerLegend *legend = nullptr;
        int id = -1;

        Bench()
        {
            context.display = display.get();
            context.traceManager = traces.get();
            context.markerManager = markers.get();
            context.palette = {QColor(255, 200, 0), QColor(0, 200, 255)};
            context.traceColorCount = 2;
            display->setTraceManager(traces.get());
            display->setFrequencySweepAxis(10e6, 6e9, false);
            display->resize(760, 560);
            wirePlotMarkers(&context, &owner);
            legend = new MarkerLegend(&context, display.get());
            display->setMarkerLegendWidget(legend);
            TraceDescription d;
            d.sParam = SParam::S11;
            d.enabled = true;
            id = traces->addTrace(d);
            traces->selectTrace(id);
            // A reflection that circles the chart: high at both ends of the sweep, low between.
            feed([](double u) {
                const double r = 0.92 - 0.6 * std::sin(M_PI * u) * std::sin(M_PI * u);
                return std::polar(r, M_PI * (0.75 - 1.7 * u));
            });
            traces->autoscaleTrace(id);
        }
        ~Bench() { display.reset(); }

        // A sweep whose reflection at the sweep fraction u (0 to 1) is gamma(u).
        void feed(const std::function<std::complex<double>(double)> &gamma)
        {
            TraceFrame f;
            f.sParam = int(SParam::S11);
            for (int i = 0; i < kPoints; ++i) {
                const double u = double(i) / (kPoints - 1);
                const std::complex<double> g = gamma(u);
                f.x << 10e6 + (6e9 - 10e6) * u;
                f.re << g.real();
                f.im << g.imag();
            }
            f.authoritative = f.completeSnapshot = true;
            display->clearStaleTraces({f});
            traces->applyTraceDataBatch({f});
        }

        // The Smith curve as drawn, in pixels, with three more points on each piece of line.
        QVector<QPointF> curvePixels() const
        {
            QVector<QPointF> out;
            const QCPCurve *curve = display->smithChart()->getCurve(id);
            QPointF prev;
            for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
                const QPointF p(curve->keyAxis()->coordToPixel(it->key),
                                curve->valueAxis()->coordToPixel(it->value));
                if (it != curve->data()->constBegin())
                    for (int k = 1; k < 4; ++k)
                        out << prev + (p - prev) * (k / 4.0);
                out << p;
                prev = p;
            }
            return out;
        }

        void draw()
        {
            legend->markDirty();
            legend->refresh();
            // The readout box is placed after a replot; a box that moved asks for the next one.
            display->replot(QCustomPlot::rpImmediateRefresh);
            QCoreApplication::processEvents();
        }

        // Markers 1, 2, ... on the given points.
        bool place(const QVector<int> &at)
        {
            for (int l = 1; l <= at.size(); ++l)
                if (!markers->setActive(id, l, true) || !markers->setMarkerPosByDataIndex(id, l, at[l - 1]))
                    return false;
            return true;
        }

        const Plot::Marker *markerOf(int l) const
        {
            return display->markerVisuals().at(display->findMarkerVisual(id, l)).marker.get();
        }

        // Every label drawn on the plot, the rectangular one's or the Smith chart's.
        QVector<QCPItemText *> shownLabels() const
        {
            QVector<const Plot::Marker *> all;
            if (display->smithViewActive())
                all = display->smithChart()->markers(id);
            else
                for (const auto &v : display->markerVisuals())
                    all << v.marker.get();
            QVector<QCPItemText *> out;
            for (const Plot::Marker *m : all) {
                auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(m->getTracer());
                if (m->isVisible() && tracer && tracer->anchorInsideAxisRect() &&
                    !m->getLabel()->text().isEmpty())
                    out << m->getLabel();
            }
            return out;
        }
    };

    static QRectF rectOf(QCPItemText *label)
    {
        return QRectF(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition()).normalized();
    }

    // Where a label sits when nothing is in its way: centred 20 px above a downward glyph.
    static QRectF untouchedRect(QCPItemText *label)
    {
        const QPointF a = label->position->parentAnchor()->pixelPosition();
        const QRectF r = rectOf(label);
        return QRectF(a.x() - r.width() / 2.0, a.y() - 20.0 - r.height(), r.width(), r.height());
    }

private slots:
    // The plots as installed: their style sheets and theme colours.
    void initTestCase() { TestPaths::useInstalledConfiguration(); }

    void labelsKeepClear_data()
    {
        QTest::addColumn<bool>("smith");
        QTest::addColumn<QVector<int>>("at");
        QTest::addColumn<bool>("underBox");
        for (bool smith : {false, true}) {
            const char *view = smith ? "smith" : "rect";
            QTest::newRow(qPrintable(QStringLiteral("%1 first point").arg(view)))
                << smith << QVector<int>{0} << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 last point").arg(view)))
                << smith << QVector<int>{kPoints - 1} << false;
            // Six readouts make a box that cannot keep clear of a trace circling the chart.
            if (smith)
                QTest::newRow("smith under the box")
                    << smith << QVector<int>{-1, 2, 4, kPoints / 2, kPoints - 3, kPoints - 1} << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 several").arg(view)))
                << smith << QVector<int>{0, 2, 4, kPoints / 2, kPoints - 3, kPoints - 1} << false;
        }
    }

    void labelsKeepClear()
    {
        QFETCH(bool, smith);
        QFETCH(QVector<int>, at);
        QFETCH(bool, underBox);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        if (smith)
            QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
        QCOMPARE(b.display->smithViewActive(), smith);
        for (int l = 1; l <= at.size(); ++l) {
            QVERIFY(b.markers->setActive(b.id, l, true));
            QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, l, at[l - 1] < 0 ? 0 : at[l - 1]));
        }
        // A delta marker points up, its label below the glyph.
        const bool delta = at.size() > 3;
        if (delta)
            QVERIFY(b.markers->makeDelta(b.id, 4, 1));
        b.draw();
        QVERIFY(b.legend->isVisible());
        if (delta && !smith) {
            const Plot::Marker *m = b.markerOf(4);
            QVERIFY(rectOf(m->getLabel()).top() > m->getTracer()->position->pixelPosition().y() + 10);
        }
        if (underBox) {
            // Walk the marker along the trace to a point whose label would land on the box.
            bool found = false;
            for (int i = 0; i < kPoints && !found; ++i) {
                QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 1, i));
                b.draw();
                const QVector<QCPItemText *> shown = b.shownLabels();
                QCPItemText *label = b.display->smithChart()->getMarker(b.id, 1)->getLabel();
                found = shown.contains(label) && untouchedRect(label).intersects(b.legend->geometry());
            }
            QVERIFY2(found, "no point of the trace puts its label under the readout box");
        }
        const QRectF area = b.display->axisRect()->rect();
        const QRectF box = b.legend->geometry();
        const QVector<QCPItemText *> shown = b.shownLabels();
        QCOMPARE(shown.size(), at.size());
        for (int i = 0; i < shown.size(); ++i) {
            const QRectF r = rectOf(shown[i]);
            const QString what = QStringLiteral("%1 at (%2, %3) %4x%5")
                                     .arg(shown[i]->text())
                                     .arg(r.left())
                                     .arg(r.top())
                                     .arg(r.width())
                                     .arg(r.height());
            QVERIFY2(area.contains(r), qPrintable(what + QStringLiteral(" leaves the plotting area")));
            QVERIFY2(!r.intersects(box), qPrintable(what + QStringLiteral(" covers the readout box")));
            for (int j = 0; j < i; ++j)
                QVERIFY2(!r.intersects(rectOf(shown[j])),
                         qPrintable(what + QStringLiteral(" covers another")));
        }
        // Nothing moved, so nothing moves on the next frame.
        QVector<QRectF> before;
        for (QCPItemText *label : shown)
            before << rectOf(label);
        b.draw();
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(rectOf(shown[i]), before[i]);
    }

    // A label stays at its own spot unless something is in the way, whatever else is on the plot;
    // one that must move takes the nearest clear spot. Delta markers point up, their labels below.
    void labelsMoveOnlyWhenNeeded_data()
    {
        QTest::addColumn<QVector<int>>("at");
        QTest::addColumn<QVector<int>>("deltas");
        QTest::addColumn<int>("hidden");
        QTest::addColumn<QVector<int>>("still");
        QTest::addColumn<QVector<int>>("stacked");
        QTest::newRow("delta alone") << QVector<int>{0, 30, kPoints - 1, kPoints / 2} << QVector<int>{4} << 0
                                     << QVector<int>{2, 4} << QVector<int>{};
        // The fifth label sits just above the delta glyph, clear of the delta's label below it.
        QTest::newRow("beside a delta") << QVector<int>{0, 30, kPoints - 1, 60, 61} << QVector<int>{4} << 0
                                        << QVector<int>{4, 5} << QVector<int>{};
        // A switched-off marker keeps its visual and its name; the sixth label may take its room.
        QTest::newRow("beside a hidden one") << QVector<int>{0, 30, kPoints - 1, kPoints / 2, 61, 62}
                                             << QVector<int>{4} << 5 << QVector<int>{4, 6} << QVector<int>{};
        // The second label, pushed inside at the left edge onto the first, goes right above it.
        QTest::newRow("stacked at the edge") << QVector<int>{0, 2, kPoints - 1, kPoints / 2}
                                             << QVector<int>{4} << 0 << QVector<int>{4} << QVector<int>{2, 1};
        // Neighbours where the trace rises: the left label keeps its spot though the right one
        // sits higher, so a little noise in the values never makes them trade places.
        QTest::newRow("neighbours on the rise")
            << QVector<int>{30, 170, 171} << QVector<int>{} << 0 << QVector<int>{1, 2} << QVector<int>{};
        // Two delta labels there: the second goes right below the first.
        QTest::newRow("stacked below at the edge")
            << QVector<int>{30, 60, kPoints - 1, 0, 2} << QVector<int>{4, 5} << 0 << QVector<int>{2}
            << QVector<int>{4, 5};
    }

    void labelsMoveOnlyWhenNeeded()
    {
        QFETCH(QVector<int>, at);
        QFETCH(QVector<int>, deltas);
        QFETCH(int, hidden);
        QFETCH(QVector<int>, still);
        QFETCH(QVector<int>, stacked);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.place(at));
        for (int l : deltas)
            QVERIFY(b.markers->makeDelta(b.id, l, 1));
        if (hidden > 0)
            QVERIFY(b.markers->setActive(b.id, hidden, false));
        b.draw();
        QCOMPARE(b.shownLabels().size(), at.size() - (hidden > 0 ? 1 : 0));
        if (hidden > 0)
            QVERIFY(!b.markerOf(hidden)->isVisible() && !b.markerOf(hidden)->getLabel()->text().isEmpty());
        for (int l : still) {
            const Plot::Marker *m = b.markerOf(l);
            const QPointF a = m->getTracer()->position->pixelPosition();
            const QRectF r = rectOf(m->getLabel());
            const double top = deltas.contains(l) ? a.y() + 20.0 : a.y() - 20.0 - r.height();
            QCOMPARE(r, QRectF(a.x() - r.width() / 2.0, top, r.width(), r.height()));
        }
        if (!stacked.isEmpty()) {
            const QRectF upper = rectOf(b.markerOf(stacked[0])->getLabel());
            const QRectF lower = rectOf(b.markerOf(stacked[1])->getLabel());
            QCOMPARE(upper.left(), lower.left());
            QCOMPARE(lower.top() - upper.bottom(), 1.0);
        }
    }

    // On a zoomed plot a marker whose point scrolled out of view shows no label, and the room its
    // label would take stays free: the labels of the markers still in view keep their own spots.
    void labelsIgnoreMarkersScrolledOff_data()
    {
        QTest::addColumn<QVector<int>>("at");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QVector<int>>("still");
        // The first marker sits just left of the view; its label, slid into view, would cover the
        // second's spot just inside the edge.
        QTest::newRow("just off the left edge") << QVector<int>{40, 41} << 40.2 << 60.2 << QVector<int>{2};
        QTest::newRow("off the left, others in view")
            << QVector<int>{40, 41, 50, 39} << 40.2 << 60.2 << QVector<int>{2, 3};
    }

    void labelsIgnoreMarkersScrolledOff()
    {
        QFETCH(QVector<int>, at);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QVector<int>, still);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.place(at));
        const auto hz = [](double index) { return 10e6 + (6e9 - 10e6) * index / (kPoints - 1); };
        b.display->applyLocalZoomRanges(QCPRange(hz(from), hz(to)), b.display->localZoomValueAxis()->range());
        b.draw();
        QCOMPARE(b.shownLabels().size(), still.size());
        for (int l : still) {
            const Plot::Marker *m = b.markerOf(l);
            QCOMPARE(rectOf(m->getLabel()), untouchedRect(m->getLabel()));
        }
    }

    void farLabelsHaveALeader_data()
    {
        QTest::addColumn<bool>("smith");
        QTest::addColumn<QVector<int>>("at");
        // Five markers a point apart: their labels cannot all stand by their glyphs.
        QTest::newRow("rect crowd") << false << QVector<int>{100, 101, 102, 103, 104};
        QTest::newRow("smith crowd") << true << QVector<int>{100, 101, 102, 103, 104};
        QTest::newRow("rect apart") << false << QVector<int>{20, 100, 180};
    }

    // A label stands beside its glyph (no farther from the triangle's tip than its own spot, 20 px,
    // and a few more), or a leader line runs from the triangle to the label's nearest edge.
    void farLabelsHaveALeader()
    {
        QFETCH(bool, smith);
        QFETCH(QVector<int>, at);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        if (smith)
            QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
        QVERIFY(b.place(at));
        b.draw();
        b.draw();
        const QVector<QCPItemText *> shown = b.shownLabels();
        QCOMPARE(shown.size(), at.size());
        QVector<QLineF> leaders = b.display->markerLabelLeaders();
        int far = 0;
        for (QCPItemText *label : shown) {
            const QRectF r = rectOf(label);
            const QPointF tip = label->position->parentAnchor()->pixelPosition();
            const double dx = std::max({r.left() - tip.x(), 0.0, tip.x() - r.right()});
            const double dy = std::max({r.top() - tip.y(), 0.0, tip.y() - r.bottom()});
            if (std::hypot(dx, dy) <= 26.0)
                continue;
            ++far;
            bool joined = false;
            for (const QLineF &leader : leaders)
                joined = joined || (QLineF(leader.p1(), tip).length() < 20.0 &&
                                    r.adjusted(-0.5, -0.5, 0.5, 0.5).contains(leader.p2()));
            QVERIFY2(joined, qPrintable(QStringLiteral("%1 stands %2 px from its glyph with no leader")
                                            .arg(label->text())
                                            .arg(std::hypot(dx, dy))));
        }
        // One leader per label that stands away, none for the others.
        QCOMPARE(leaders.size(), far);
        if (at.size() == 5)
            QVERIFY(far > 0);
        b.display->grab().save(
            TestPaths::grabFolder(QStringLiteral("labels62")) +
            QStringLiteral("/%1.png").arg(
                QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }

    void labelsSlideInsideAtTheEdges_data()
    {
        QTest::addColumn<int>("at");
        QTest::newRow("first point") << 0;
        QTest::newRow("last point") << kPoints - 1;
    }

    // A label poking out past the plot's left or right edge slides just inside it, at its own
    // height, rather than going anywhere else.
    void labelsSlideInsideAtTheEdges()
    {
        QFETCH(int, at);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.place({at}));
        b.draw();
        QCPItemText *label = b.markerOf(1)->getLabel();
        const QRectF home = untouchedRect(label);
        const QRectF area = b.display->axisRect()->rect();
        QVERIFY(!area.contains(home));
        const double slide = at == 0 ? area.left() - home.left() : area.right() - home.right();
        QCOMPARE(rectOf(label), home.translated(slide, 0.0));
    }

    void labelPassesTheBoxTheShortWay_data()
    {
        QTest::addColumn<double>("along");
        QTest::addColumn<bool>("sideways");
        // Near the box's left end sliding left is the shortest way; under its middle, beside its
        // glyph is (over the box's top it stood 200 px from its glyph).
        QTest::newRow("left end") << 0.03 << true;
        QTest::newRow("middle") << 0.5 << false;
    }

    // A label under the readout box takes the shortest way clear of it: slid past the nearer end,
    // joined to its glyph by a leader line, or to the right of its triangle, just below the box.
    void labelPassesTheBoxTheShortWay()
    {
        QFETCH(double, along);
        QFETCH(bool, sideways);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.place({kPoints / 2}));
        b.draw();
        const QRectF area = b.display->axisRect()->rect();
        const QSizeF size = b.legend->size();
        // A trace that fills the left part of the plot and its bottom-right corner, and runs
        // flat 30 px below where the box then goes, at the right end of the middle.
        const double boxBottom = area.center().y() - std::floor(size.height() / 2.0) + size.height();
        const double flat = boxBottom + 30.0;
        QCPGraph *graph = b.display->graph(0);
        TraceFrame f;
        f.sParam = int(SParam::S11);
        for (int i = 0; i < kPoints; ++i) {
            const double x = area.left() + area.width() * double(i) / (kPoints - 1);
            double y = flat;
            if (x < area.left() + 0.4 * area.width())
                y = i % 2 ? area.top() + 4.0 : area.bottom() - 4.0;
            else if (x > area.right() - 30.0)
                y = i % 2 ? flat : area.bottom() - 4.0;
            const double magnitude = std::pow(10.0, graph->valueAxis()->pixelToCoord(y) / 20.0);
            f.x << graph->keyAxis()->pixelToCoord(x);
            f.re << magnitude;
            f.im << 0.0;
        }
        f.authoritative = f.completeSnapshot = true;
        b.display->clearStaleTraces({f});
        b.traces->applyTraceDataBatch({f});
        QVERIFY(b.display->updateMarkerLegendPlacement());
        b.draw();
        const QRectF box = b.legend->geometry();
        QVERIFY2(box.center().x() > area.center().x() && std::abs(box.bottom() - boxBottom) < 3.0,
                 qPrintable(QStringLiteral("the box went to %1,%2").arg(box.left()).arg(box.top())));
        // The point nearest the spot along the box's width.
        const double target = box.left() + along * box.width();
        int at = 0;
        for (int i = 0; i < kPoints; ++i)
            if (std::abs(graph->keyAxis()->coordToPixel(f.x[i]) - target) <
                std::abs(graph->keyAxis()->coordToPixel(f.x[at]) - target))
                at = i;
        QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 1, at));
        b.draw();
        QCOMPARE(b.legend->geometry(), box.toRect());
        QCPItemText *label = b.markerOf(1)->getLabel();
        const QRectF home = untouchedRect(label);
        QVERIFY(home.intersects(box));
        const QPointF tip = b.markerOf(1)->getTracer()->position->pixelPosition();
        const QVector<QLineF> leaders = b.display->markerLabelLeaders();
        if (sideways) {
            QCOMPARE(rectOf(label), home.translated(box.left() - 1.0 - home.right(), 0.0));
            // Still beside its glyph: no leader line.
            const QRectF r = rectOf(label);
            QVERIFY(std::hypot(std::max(0.0, tip.x() - r.right()), tip.y() - r.bottom()) < 26.0);
            QVERIFY(leaders.isEmpty());
        } else {
            const QRectF r = rectOf(label);
            QVERIFY2(!r.intersects(box) && r.left() > tip.x() && r.left() < tip.x() + 12.0 &&
                         r.top() < tip.y() && r.bottom() > tip.y() - 20.0,
                     qPrintable(QStringLiteral("label at %1,%2 for a tip at %3,%4")
                                    .arg(r.left())
                                    .arg(r.top())
                                    .arg(tip.x())
                                    .arg(tip.y())));
            QVERIFY(leaders.isEmpty());
        }
    }

    // On a wide Smith chart a label under the right end of the readout box slides
    // just clear of it, the nearest spot, rather than jumping below its glyph.
    void labelSlidesPastTheBox()
    {
        Bench b;
        b.display->resize(1000, 560);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
        QVERIFY(b.markers->setActive(b.id, 1, true));
        QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 1, 150));
        b.draw();
        // The box keeps its place for a while when the marker then moves under it.
        QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 1, 30));
        b.draw();
        const QVector<QCPItemText *> shown = b.shownLabels();
        QCOMPARE(shown.size(), 1);
        const QRectF home = untouchedRect(shown.first());
        const QRectF box = b.legend->geometry();
        QVERIFY(home.intersects(box));
        QCOMPARE(rectOf(shown.first()), home.translated(box.right() + 1.0 - home.left(), 0.0));
    }

    static std::function<std::complex<double>(double)> arc(double fromDeg, double toDeg, double r)
    {
        return [=](double u) { return std::polar(r, (fromDeg + (toDeg - fromDeg) * u) * M_PI / 180.0); };
    }

    // Arcs (from, to in degrees, radius) one after the other, with a gap in the sweep between two.
    static std::function<std::complex<double>(double)> arcs(const QVector<double> &triples)
    {
        return [=](double u) {
            const int n = triples.size() / 3;
            const int k = std::min(n - 1, int(u * n));
            const double v = u * n - k;
            if (k < n - 1 && v > 0.97)
                return std::complex<double>(qQNaN(), qQNaN());
            return arc(triples[3 * k], triples[3 * k + 1], triples[3 * k + 2])(v);
        };
    }

    // On the Smith chart the readout box takes the spot 6 px inside the plotting area over the
    // fewest trace points: a corner, the top-left one on a tie, or the middle of a side where a
    // strip lies beside the chart. The labels then stay by their glyphs.
    void smithBoxKeepsOffTheTrace_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<QVector<double>>("arcDeg");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("spot");
        const QVector<double> topLeft{100, 170, 0.9};
        const QVector<double> corners{30, 60, 0.9, 120, 150, 0.9, 210, 240, 0.9, 300, 330, 0.9};
        // The box of six two-line rows reaches the end of the arc from the bottom-left corner.
        QTest::newRow("trace in the top-left") << 760 << 6 << topLeft << false << "bottom-right";
        QTest::newRow("trace in the top-right")
            << 760 << 6 << QVector<double>{80, 10, 0.9} << false << "bottom-left";
        QTest::newRow("trace down the left")
            << 760 << 6 << QVector<double>{120, 240, 0.9} << false << "right";
        QTest::newRow("trace in every corner") << 1000 << 2 << corners << false << "left";
        // No strip beside a chart as wide as the plotting area: a corner, however covered.
        QTest::newRow("every corner, no strip") << 500 << 2 << corners << false << "corner";
        QTest::newRow("trace hidden") << 760 << 6 << topLeft << true << "top-left";
        QTest::newRow("nothing drawn") << 760 << 6 << QVector<double>{} << false << "top-left";
    }

    void smithBoxKeepsOffTheTrace()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(QVector<double>, arcDeg);
        QFETCH(bool, hidden);
        QFETCH(QString, spot);
        Bench b;
        b.display->resize(width, 560);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
        if (!arcDeg.isEmpty())
            b.feed(arcs(arcDeg));
        QVector<int> points;
        for (int l = 1; l <= count; ++l)
            points << 10 + (l - 1) * 36;
        QVERIFY(b.place(points));
        if (arcDeg.isEmpty())
            QVERIFY(b.display->smithChart()->setCurveData(b.id, {}, {}, {}));
        if (hidden)
            QVERIFY(b.display->smithChart()->setCurveVisible(b.id, false));
        b.draw();
        QVERIFY(b.legend->isVisible());
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("smith49g")) +
                               QStringLiteral("/spot-%1.png")
                                   .arg(QString::fromLatin1(QTest::currentDataTag())
                                            .replace(QLatin1Char(' '), QLatin1Char('-'))));
        const QRect box = b.legend->geometry();
        const QRect area = b.display->axisRect()->rect();
        const int left = area.left() + 6, right = area.right() - 5 - box.width();
        const int top = area.top() + 6, bottom = area.bottom() - 5 - box.height();
        const int middle = area.center().y() - box.height() / 2;
        const QMap<QString, QPoint> spots{{"top-left", {left, top}},       {"top-right", {right, top}},
                                          {"bottom-left", {left, bottom}}, {"bottom-right", {right, bottom}},
                                          {"left", {left, middle}},        {"right", {right, middle}}};
        const QString at = spots.key(box.topLeft(), QStringLiteral("nowhere"));
        if (spot == QLatin1String("corner"))
            QVERIFY2(at.contains(QLatin1Char('-')), qPrintable(at));
        else
            QCOMPARE(at, spot);
        if (hidden || arcDeg.isEmpty())
            return;
        for (const QPointF &p : b.curvePixels())
            QVERIFY2(
                spot == QLatin1String("corner") || !std::isfinite(p.x()) || !QRectF(box).contains(p),
                qPrintable(QStringLiteral("the box covers the trace at (%1, %2)").arg(p.x()).arg(p.y())));
        const QVector<QCPItemText *> shown = b.shownLabels();
        QCOMPARE(shown.size(), count);
        for (QCPItemText *label : shown) {
            const QRectF r = rectOf(label);
            QVERIFY(!r.intersects(box));
            const QPointF glyph = label->position->parentAnchor()->pixelPosition();
            QVERIFY2(QLineF(r.center(), glyph).length() < 60.0,
                     qPrintable(QStringLiteral("%1 is %2 px from its glyph")
                                    .arg(label->text())
                                    .arg(QLineF(r.center(), glyph).length())));
        }
    }

    // The box does not jump about: a little more of the trace under it does not move it, and
    // once moved it keeps its corner for the hold time, whatever the trace does meanwhile.
    void smithBoxHoldsItsCorner()
    {
        Bench b;
        qint64 now = 0;
        b.display->setPlacementClock([&now] { return now; });
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
        const auto topLeftArc = arc(100, 170, 0.9);
        b.feed(topLeftArc);
        QVERIFY(b.place({0, 40, 80, 120, 160, 200}));
        b.draw();
        const QRect area = b.display->axisRect()->rect();
        const QRect away = b.legend->geometry();
        const QRect home(area.topLeft() + QPoint(6, 6), away.size());
        QVERIFY(away != home);
        auto frames = [&b](int n) {
            for (int k = 0; k < n; ++k)
                b.draw();
        };
        // One point of the trace now reaches into the box: it stays, long after the hold.
        const QPointF inside = QRectF(away).center();
        const QPointF centre(b.display->smithChart()->xAxis()->coordToPixel(0.0),
                             b.display->smithChart()->yAxis()->coordToPixel(0.0));
        const double unit = b.display->smithChart()->xAxis()->coordToPixel(1.0) - centre.x();
        const std::complex<double> spike((inside.x() - centre.x()) / unit, (centre.y() - inside.y()) / unit);
        b.feed([&](double u) { return std::abs(u - 0.5) < 1e-9 ? spike : topLeftArc(u); });
        now = 10000;
        frames(20);
        QCOMPARE(b.legend->geometry(), away);

        // The trace leaves the top-left for the box's corner: it moves back there, not at once.
        b.feed(arc(200, 260, 0.9));
        frames(1);
        QCOMPARE(b.legend->geometry(), away);
        frames(20);
        QCOMPARE(b.legend->geometry(), home);
        // And back at once: the box keeps its corner for the hold time, then follows.
        b.feed(topLeftArc);
        now += 1100;
        frames(20);
        QCOMPARE(b.legend->geometry(), home);
        now += 200;
        frames(20);
        QCOMPARE(b.legend->geometry(), away);
    }

    // The cases above as a user sees them, Dark and Light, English and Chinese.
    void grabs()
    {
        LookWalk walk;
        QVERIFY(walk.loadLanguages());
        const QVector<int> at{0, 2, 60, kPoints / 2, kPoints - 3, kPoints - 1};
        for (const Look &look : walk.looks()) {
            walk.apply(look);
            for (bool smith : {false, true}) {
                Bench b;
                b.display->show();
                QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
                if (smith)
                    QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
                QVERIFY(b.place(at));
                b.draw();
                b.display->grab().save(
                    TestPaths::grabFolder(QStringLiteral("label49e")) +
                    QStringLiteral("/labels-%1-%2.png")
                        .arg(smith ? QStringLiteral("smith") : QStringLiteral("rect"), look.name()));
            }
            // The Smith readout box beside a trace around the chart and beside one in the top-left.
            for (bool topLeft : {false, true}) {
                Bench b;
                b.display->show();
                QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
                QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
                if (topLeft)
                    b.feed(arc(100, 170, 0.9));
                QVERIFY(b.place(topLeft ? QVector<int>{0, 40, 80, 120, 160, 200} : at));
                b.draw();
                b.display->grab().save(
                    TestPaths::grabFolder(QStringLiteral("smith49g")) +
                    QStringLiteral("/smith-%1-%2.png")
                        .arg(topLeft ? QStringLiteral("top-left") : QStringLiteral("around"), look.name()));
            }
        }
    }
};

QTEST_MAIN(TestMarkerLabels)
#include "tst_markerlabels.moc"
