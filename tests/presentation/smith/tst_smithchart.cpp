/*
 * Exercises SmithChartPlot and the SmithRender helpers, mostly against a real, shown QCustomPlot.
 * A typical test builds a plot of known pixel size, puts a chart on it, feeds in a few literal
 * points or a generated spiral, and reads the outcome from the chart, from the plot's axes and
 * items, or from rendered pixels. The chart is normally a local declared after its plot, so it is
 * destroyed first; one test covers the opposite order as well.
 */
#include "presentation/smith/smithchartplot.h"

#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <memory>
#include <qcustomplot.h>

namespace {

// A plot whose axis rectangle is the whole widget, so pixel arithmetic in the tests is exact.
std::unique_ptr<QCustomPlot> makePlot(int w, int h)
{
    auto plot = std::make_unique<QCustomPlot>();
    plot->axisRect()->setAutoMargins(QCP::msNone);
    plot->axisRect()->setMargins(QMargins(0, 0, 0, 0));
    plot->resize(w, h);
    plot->show();
    if (!QTest::qWaitForWindowExposed(plot.get()))
        qWarning("plot window not exposed");
    // This replot runs the layout, so the axis rectangle already has its w by h size when a chart
    // is built on it.
    plot->replot();
    return plot;
}

// A smooth reflection trace: a spiral inside the unit disk.
void spiral(int n, QVector<double> &params, QVector<double> &re, QVector<double> &im)
{
    params.resize(n);
    re.resize(n);
    im.resize(n);
    for (int i = 0; i < n; ++i) {
        // t runs from 0 to exactly 1, so n must be at least 2; n = 1 would give 0 / 0, a NaN.
        const double t = double(i) / (n - 1);
        // The radius falls from 0.9 to 0.3, which keeps every point inside the unit circle.
        const double r = 0.9 - 0.6 * t;
        // Parameters rise strictly, so the points are already in sorted order for a curve.
        params[i] = 1e9 + i * 1e5;
        re[i] = r * std::cos(12.0 * t);
        im[i] = r * std::sin(12.0 * t);
    }
}

// Counts the ellipses on the named layer, or its text items when ellipses is false. Items of other
// kinds on that layer are ignored.
int countItems(QCustomPlot *plot, const QString &layer, bool ellipses)
{
    int n = 0;
    for (int i = 0; i < plot->itemCount(); ++i) {
        QCPAbstractItem *item = plot->item(i);
        if (item->layer()->name() != layer)
            continue;
        if (ellipses ? qobject_cast<QCPItemEllipse *>(item) != nullptr
                     : qobject_cast<QCPItemText *>(item) != nullptr)
            ++n;
    }
    return n;
}

QImage render(QCustomPlot *plot)
{
    // The immediate refresh draws now instead of queueing, so the grab sees the current data. One
    // fixed pixel format lets two renders be compared pixel by pixel.
    plot->replot(QCustomPlot::rpImmediateRefresh);
    return plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestSmithChart : public QObject
{
    Q_OBJECT
private slots:
    void viewRules()
    {
        auto plot = makePlot(400, 400);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        // Zoom is held between 1 and 20: the request of 30 ends at 20, and the later one of 0.01
        // ends at 1 with the centre back at 0.
        chart.zoomAt(QPointF(0.2, 0.1), 30.0);
        QCOMPARE(chart.viewState().zoom, 20.0);
        QVERIFY(chart.isMagnified());
        chart.zoomAt(QPointF(0.2, 0.1), 0.01);
        QCOMPARE(chart.viewState().zoom, 1.0);
        QCOMPARE(chart.viewState().centerX, 0.0);

        chart.zoomAt(QPointF(1.0, 1.0), 2.0);
        QVERIFY(std::fabs(chart.viewState().centerX) <= 0.525 + 1e-12);
        QVERIFY(std::fabs(chart.viewState().centerY) <= 0.525 + 1e-12);
        // Zoomed towards a point far outside, the centre stops where the view still lies
        // inside the unzoomed region: at half the unzoomed half range for zoom 2.
        chart.resetView();
        const double halfX = plot->xAxis->range().size() / 2.0;
        const double halfY = plot->yAxis->range().size() / 2.0;
        chart.zoomAt(QPointF(3.0, -3.0), 2.0);
        QCOMPARE(chart.viewState().zoom, 2.0);
        QVERIFY2(std::fabs(chart.viewState().centerX - halfX / 2.0) < 1e-9,
                 qPrintable(QString::number(chart.viewState().centerX)));
        QVERIFY2(std::fabs(chart.viewState().centerY + halfY / 2.0) < 1e-9,
                 qPrintable(QString::number(chart.viewState().centerY)));
        // At zoom 2 the view is half as wide, so a centre at halfX / 2 plus a half width of halfX
        // / 2 puts the right edge exactly on halfX, the edge of the unzoomed region. The bottom
        // edge reaches -halfY in the same way.
        QVERIFY(std::fabs(plot->xAxis->range().upper - halfX) < 1e-9);
        QVERIFY(std::fabs(plot->yAxis->range().lower + halfY) < 1e-9);
        const SmithChart::ViewState before = chart.viewState();
        // Zero, negative and NaN zooms must all leave the view as it was; one check after the loop
        // covers the three.
        for (double bad : {0.0, -2.0, std::nan("")})
            chart.zoomAt(QPointF(0.1, 0.1), bad);
        QCOMPARE(chart.viewState().zoom, before.zoom);

        // Outside range changes do not stick; the axes stay square.
        plot->xAxis->setRange(-5, 5);
        // Only the x axis was set, yet both ranges match again. The plot is 400 by 400, so equal
        // ranges mean equal scales.
        QCOMPARE(plot->xAxis->range().size(), plot->yAxis->range().size());
        // An x range of width 0 gives no usable zoom, and the view ends at zoom 1.
        chart.setViewFromRequestedRanges(QCPRange(0, 0), QCPRange(-1, 1));
        QCOMPARE(chart.viewState().zoom, 1.0);

        // A chart can be built without a plot: zooming then changes nothing and adding a curve is
        // refused.
        SmithChartPlot inert(nullptr, SmithChart::PresetStandard);
        inert.zoomAt(QPointF(0, 0), 3);
        QCOMPARE(inert.viewState().zoom, 1.0);
        QVERIFY(!inert.addCurve(1));
    }

    void wideRectangleShowsMoreRealAxis()
    {
        auto plot = makePlot(800, 400);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        QVERIFY(plot->xAxis->range().size() > plot->yAxis->range().size());
        // Both axes keep the same units per pixel, so circles stay round; the 800 px width
        // therefore shows twice the range of the 400 px height.
        QCOMPARE(plot->xAxis->range().size() / 800.0, plot->yAxis->range().size() / 400.0);
    }

    void gridOfPresetOne()
    {
        auto plot = makePlot(400, 400);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        QCOMPARE(countItems(plot.get(), "smithGrid", true), 5);
        QCOMPARE(countItems(plot.get(), "smithBoundary", true), 1);
        int axisLabels = 0;
        bool zeroAtLeftEnd = false;
        for (int i = 0; i < plot->itemCount(); ++i) {
            auto *text = qobject_cast<QCPItemText *>(plot->item(i));
            if (!text || text->layer()->name() != "smithGrid")
                continue;
            const QPointF p = text->position->coords();
            // Labels of the real axis are recognised by their place, 0.03 below the axis, since
            // they share the layer with the other grid texts.
            if (std::fabs(p.y() + 0.03) < 1e-9) {
                ++axisLabels;
                QCOMPARE(int(text->positionAlignment()), int(Qt::AlignHCenter | Qt::AlignTop));
                // A normalised resistance r meets the real axis at (r - 1) / (r + 1), so the label
                // 0 belongs at x = -1.
                if (text->text() == "0" && std::fabs(p.x() + 1.0) < 1e-12)
                    zeroAtLeftEnd = true;
            }
            // Qt::AlignCenter also carries the vertical centre bit, so this value differs from the
            // one expected of the axis labels.
            if (text->text() == "-1")
                QCOMPARE(int(text->positionAlignment()), int(Qt::AlignCenter | Qt::AlignTop));
        }
        QCOMPARE(axisLabels, 6);
        QVERIFY(zeroAtLeftEnd);

        chart.setGridMode(SmithChartPlot::GridAdmittance);
        bool conductanceOne = false;
        for (int i = 0; i < plot->itemCount(); ++i) {
            auto *e = qobject_cast<QCPItemEllipse *>(plot->item(i));
            // The circle of conductance 1 has its centre at (-0.5, 0) and radius 0.5, so its box
            // runs from (-1, 0.5) to (0, -0.5). Chart y grows upwards, which is why the top left
            // corner has the larger y.
            if (e && e->topLeft->coords() == QPointF(-1, 0.5) && e->bottomRight->coords() == QPointF(0, -0.5))
                conductanceOne = true;
        }
        QVERIFY(conductanceOne);

        QVector<QVector<double>> a, b, c, dd;
        QVector<double> bx, by, ax, ay, l1, l2, l3, l4;
        QVector<QString> t1, t2;
        SmithChartPlot::generateSmithChartGridExtended(a, b, c, dd, bx, by, ax, ay, l1, l2, t1, l3, l4, t2,
                                                       {}, {}, 720);
        // 720 steps need 721 points, as both ends of the run are stored.
        QCOMPARE(bx.size(), 721);
        QCOMPARE(ax, (QVector<double>{-1, 1}));
    }

    void decimationRules()
    {
        SmithRender::Viewport vp;
        vp.widthPx = 300;
        vp.heightPx = 300;
        QVector<double> p, re, im;
        spiral(500, p, re, im);
        // The 500 point spiral comes back whole, while the 1000 point one below must lose points.
        QCOMPARE(SmithRender::decimateForDisplay(re, im, vp).size(), 500);
        spiral(1000, p, re, im);
        QVERIFY(SmithRender::decimateForDisplay(re, im, vp).size() < 1000);

        // A straight run collapses to its ends; a point 0.6 device px off survives, 0.4 does not.
        QVector<double> lre(1000), lim(1000, 0.0);
        for (int i = 0; i < 1000; ++i)
            lre[i] = -0.9 + 1.8 * i / 999.0;
        // The line's points differ from a straight run by rounding at most, so only indices 0 and
        // 999 remain.
        QCOMPARE(SmithRender::decimateForDisplay(lre, lim, vp).size(), 2);
        // Chart units per pixel when 2 units span the 300 px viewport. The bump of 0.6 px is then
        // 0.004 units and the one of 0.4 px about 0.0027, on either side of the limit for dropping
        // a point.
        const double perPixel = 2.0 / 300.0;
        lim[500] = 0.6 * perPixel;
        QVERIFY(SmithRender::decimateForDisplay(lre, lim, vp).contains(500));
        lim[500] = 0.4 * perPixel;
        QVERIFY(!SmithRender::decimateForDisplay(lre, lim, vp).contains(500));

        // A NaN point stays as a gap between two separately simplified runs.
        lim[500] = std::nan("");
        const QVector<int> gap = SmithRender::decimateForDisplay(lre, lim, vp);
        // Both runs are straight, so each keeps just its ends: 0 and 499, then 501 and 999, with
        // the NaN at 500 between them to break the line.
        QCOMPARE(gap, (QVector<int>{0, 499, 500, 501, 999}));

        // The result is sorted and free of duplicates: the second 4 is merged, and 10 and -1 are
        // dropped because ten points have indices 0 to 9.
        QCOMPARE(SmithRender::mergeDisplayIndices({0, 4, 9}, {10, 4, 5, -1}, 10), (QVector<int>{0, 4, 5, 9}));
    }

    void curvesAndActiveTrace()
    {
        auto plot = makePlot(400, 400);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        // Id 0 is not a valid curve, and an id already in use is refused.
        QVERIFY(!chart.addCurve(0));
        QVERIFY(chart.addCurve(1));
        QVERIFY(!chart.addCurve(1));
        // Uneven input is accepted. The real parts are cut to the 3 values that have an imaginary
        // part, and as 2 parameters cannot cover 3 points, the indices 0, 1, 2 take their place.
        QVERIFY(chart.setCurveData(1, {1, 2}, {0.1, 0.2, 0.3, 0.4, 0.5}, {0, 0, 0}));
        const QVector<double> *params = nullptr, *re = nullptr, *im = nullptr;
        QVERIFY(chart.sourceCurveData(1, params, re, im));
        QCOMPARE(*params, (QVector<double>{0, 1, 2}));
        QCOMPARE(re->size(), 3);
        // 1.5 is no stored parameter but lies between 1 and 2, which is enough.
        QVERIFY(chart.hasSourceDataAtParameter(1, 1.5));

        // Has to come before the call that warns. The test also fails if this exact message is
        // never printed.
        QTest::ignoreMessage(QtWarningMsg, "SmithChartPlot::setActiveTrace: traceId 7 not found");
        QVERIFY(!chart.setActiveTrace(7));
        QVERIFY(chart.setActiveTrace(1));
        QCOMPARE(chart.getCurve(1)->layer()->name(), QStringLiteral("tracers_active"));
        // 0 means no active trace, so it succeeds without a curve of that id and puts the curve
        // back on the ordinary layer.
        QVERIFY(chart.setActiveTrace(0));
        QCOMPARE(chart.getCurve(1)->layer()->name(), QStringLiteral("tracers"));
    }

    // A live sweep is handed over by reference: drawing it (decimation, then the curve's points)
    // must keep reading the caller's arrays, not copy every sweep of every trace.
    void drawingSharesTheSweep()
    {
        auto plot = makePlot(300, 300);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        QVERIFY(chart.addCurve(1));
        QVector<double> params, re, im;
        spiral(20001, params, re, im);
        QVERIFY(chart.setCurveData(1, params, re, im));
        const int drawn = chart.getCurve(1)->data()->size();
        // More than two points but fewer than the sweep shows that decimation really ran before
        // the arrays are compared.
        QVERIFY(drawn > 2 && drawn < 20001);
        const QVector<double> *storedParams = nullptr, *storedRe = nullptr, *storedIm = nullptr;
        QVERIFY(chart.sourceCurveData(1, storedParams, storedRe, storedIm));
        // QVector shares its buffer until someone writes to it, so equal addresses prove that
        // nothing was copied. constData is needed here, as a non-const data() call would itself
        // detach the buffer.
        QCOMPARE(storedParams->constData(), params.constData());
        QCOMPARE(storedRe->constData(), re.constData());
        QCOMPARE(storedIm->constData(), im.constData());
    }

    void markerHitsAndDrag()
    {
        QCOMPARE(SmithChartPlot::makeMarkerId(3, 7), 307);
        int t = 0, m = 0;
        SmithChartPlot::parseMarkerId(307, t, m);
        QCOMPARE(t, 3);
        QCOMPARE(m, 7);

        auto plot = makePlot(400, 400);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        QVector<double> p, re, im;
        spiral(401, p, re, im);
        chart.addCurve(1);
        chart.addCurve(2);
        chart.setCurveData(1, p, re, im);
        chart.setCurveData(2, p, re, im);
        chart.setActiveTrace(2);
        // The position is an index into the 401 source points, not a parameter value; the
        // parameters start at 1e9.
        QVERIFY(chart.addMarkerVisual(1, 1, 200.0));
        plot->replot(QCustomPlot::rpImmediateRefresh);

        QCPItemTracer *tracer = chart.getMarker(1, 1)->getTracer();
        const QPointF tip = tracer->position->pixelPosition();
        // selectTest returns the distance on a hit and -1 on a miss. Pixel y grows downwards, so
        // both points lie below the tip, and the reach ends between 8 and 9 px.
        QCOMPARE(tracer->selectTest(tip + QPointF(0, 8), false), 8.0);
        QCOMPARE(tracer->selectTest(tip + QPointF(0, 9), false), -1.0);

        // A drag of a marker on a trace that is not the active one: one start, one finish, no moves.
        QSignalSpy started(&chart, &SmithChartPlot::markerDragStarted);
        QSignalSpy moved(&chart, &SmithChartPlot::markerPositionChanged);
        QSignalSpy finished(&chart, &SmithChartPlot::markerDragFinished);
        // Trace 2 is active while the marker sits on trace 1. The press lands 5 px above the tip,
        // within reach of the marker.
        QTest::mousePress(plot.get(), Qt::LeftButton, Qt::NoModifier, (tip + QPointF(0, -5)).toPoint());
        QTest::mouseMove(plot.get(), (tip + QPointF(30, 30)).toPoint());
        QTest::mouseRelease(plot.get(), Qt::LeftButton, Qt::NoModifier, (tip + QPointF(30, 30)).toPoint());
        QCOMPARE(started.count(), 1);
        QCOMPARE(moved.count(), 0);
        QCOMPARE(finished.count(), 1);

        // On the active trace the drag reports whole source indices.
        chart.setActiveTrace(1);
        QVERIFY(chart.beginMarkerDragAt(tip.toPoint()));
        chart.updateMarkerDragAt(tip.toPoint());
        // The spy still stood at 0 after the first drag, so this signal belongs to the second one.
        // The pointer stays on the tip, so the reported index is still 200.
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.last().at(2).toDouble(), 200.0);
        chart.endMarkerDragAt(tip.toPoint());
        QVERIFY(!chart.isDraggingMarker());

        // A marker beyond the data is created hidden.
        QVERIFY(chart.addMarkerVisual(1, 2, 5000.0));
        QVERIFY(!chart.getMarker(1, 2)->isVisible());

        QSignalSpy cleared(&chart, &SmithChartPlot::markerSelectionCleared);
        QVERIFY(chart.selectMarker(1, 1));
        QVERIFY(chart.removeMarkerVisual(1, 1));
        // Removing the selected marker also ends the selection, and that is reported once.
        QCOMPARE(cleared.count(), 1);
        // A negative tolerance is held at 0. The plot's own tolerance is an int, so 18.5 reaches
        // it as 19, rounded up rather than cut.
        chart.setMarkerHitTolerancePx(-5);
        QCOMPARE(chart.markerHitTolerancePx(), 0.0);
        chart.setMarkerHitTolerancePx(18.5);
        QCOMPARE(plot->selectionTolerance(), 19);
    }

    void labelToleranceDecidesDrag_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("drags");
        QTest::newRow("18 px") << 18.0 << true;
        QTest::newRow("19 px") << 19.0 << false;
    }

    void labelToleranceDecidesDrag()
    {
        QFETCH(double, offset);
        QFETCH(bool, drags);
        auto plot = makePlot(400, 400);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        chart.addCurve(1);
        chart.setCurveData(1, {1, 2, 3}, {-0.5, 0.0, 0.5}, {0.0, 0.0, 0.0});
        // Index 1 is the middle point at (0, 0), so the marker stands at the centre of the chart,
        // well away from the widget's edges.
        QVERIFY(chart.addMarkerVisual(1, 1, 1.0));
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QCPItemText *label = chart.getMarker(1, 1)->getLabel();
        const QPointF top = label->top->pixelPosition();
        // The press is offset px straight above the label's top edge. Up to 18 px still starts a
        // drag, 19 px does not.
        QCOMPARE(chart.beginMarkerDragAt((top - QPointF(0, offset)).toPoint()), drags);
    }

    void decimatedDrawingLooksTheSame()
    {
        auto plot = makePlot(400, 400);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        QVector<double> p, re, im;
        spiral(10001, p, re, im);
        chart.addCurve(1, QPen(Qt::red));
        chart.setCurveData(1, p, re, im);
        const SmithChartPlot::OwnedCurve *c = chart.ownedCurve(1);
        // Makes sure the first image really comes from a thinned curve, under 2000 of 10001
        // points.
        QVERIFY(c->displayedPointCount < 2000);
        const QImage decimated = render(plot.get());

        // The same data drawn whole on a second plot.
        auto whole = makePlot(400, 400);
        SmithChartPlot reference(whole.get(), SmithChart::PresetStandard);
        reference.addCurve(1, QPen(Qt::red));
        reference.setCurveData(1, p, re, im);
        QVector<QCPCurveData> all;
        for (int i = 0; i < p.size(); ++i)
            all.append(QCPCurveData(p[i], re[i], im[i]));
        // Must follow setCurveData, which fills the curve with thinned points. The true flag says
        // the data is sorted, which holds because the spiral's parameters rise.
        reference.getCurve(1)->data()->set(all, true);
        const QImage full = render(whole.get());
        // Checked after the render: had the replot thinned the curve again, two decimated drawings
        // would be compared and the test would prove nothing.
        QCOMPARE(reference.getCurve(1)->data()->size(), 10001);

        if (!qEnvironmentVariableIsEmpty("SMITH_GRAB_DIR")) {
            decimated.save(qEnvironmentVariable("SMITH_GRAB_DIR") + "/decimated.png");
            full.save(qEnvironmentVariable("SMITH_GRAB_DIR") + "/full.png");
        }
        // Antialiasing of fewer, longer segments shades pixels a little differently: compare where
        // the curve is, each trace pixel of one image having a trace pixel within 1 px in the other.
        const auto mask = [](const QImage &img) {
            QVector<bool> m(img.width() * img.height());
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c(img.pixel(x, y));
                    // Measures how far red stands above the mean of green and blue. White and grey
                    // give 0, pure red gives 255, and a half blended (255, 128, 128) gives 127, so
                    // the background and grey lines drop out while softened trace edges stay.
                    m[y * img.width() + x] = c.red() - (c.green() + c.blue()) / 2 > 60;
                }
            return m;
        };
        const int w = full.width(), h = full.height();
        const QVector<bool> a = mask(decimated), b = mask(full);
        // Returns how many trace pixels of one mask have no partner within one pixel in the other,
        // diagonals included. count is reset and then receives the number of trace pixels looked
        // at.
        const auto unmatched = [w, h](const QVector<bool> &from, const QVector<bool> &to, int &count) {
            int missing = 0;
            count = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!from[y * w + x])
                        continue;
                    ++count;
                    bool near = false;
                    for (int dy = -1; dy <= 1 && !near; ++dy)
                        for (int dx = -1; dx <= 1 && !near; ++dx) {
                            const int xx = x + dx, yy = y + dy;
                            // The bounds are tested before the lookup, since neighbours of an edge
                            // pixel can lie outside the image.
                            near = xx >= 0 && yy >= 0 && xx < w && yy < h && to[yy * w + xx];
                        }
                    if (!near)
                        ++missing;
                }
            return missing;
        };
        int countA = 0, countB = 0;
        // Both directions are needed: the first finds pixels only the decimated drawing has, the
        // second finds parts of the full curve that it lost.
        const int missA = unmatched(a, b, countA), missB = unmatched(b, a, countB);
        // Without this, two empty masks would pass, as 0 missing of 0 is within the limit.
        QVERIFY(countB > 1000);
        // One percent may be unmatched, in integer division: 1250 trace pixels allow 12 misses.
        QVERIFY2(missA <= countA / 100 && missB <= countB / 100,
                 qPrintable(QStringLiteral("%1/%2 %3/%4").arg(missA).arg(countA).arg(missB).arg(countB)));
    }

    void destructionOrder()
    {
        // A chart going with its parent tree after the plot must not touch the freed curves.
        for (int i = 0; i < 100; ++i) {
            auto *window = new QWidget;
            auto *plot = new QCustomPlot(window);
            // The window is the parent of both plot and chart, so deleting it frees whichever of
            // them is still alive.
            auto *chart = new SmithChartPlot(plot, SmithChart::PresetStandard, window);
            QVector<double> p, re, im;
            spiral(101, p, re, im);
            chart->addCurve(1);
            chart->setCurveData(1, p, re, im);
            chart->addMarkerVisual(1, 1, 50.0);
            // Odd rounds delete the plot first and leave the chart, with its curve and marker, to
            // the window. Even rounds delete the chart first, so each order runs 50 times.
            if (i % 2) {
                delete plot; // the plot first
                delete window;
            } else {
                delete chart; // the owner's order: chart first
                delete window;
            }
        }
    }

    void deleteKeyWithSelection()
    {
        auto plot = makePlot(400, 400);
        SmithChartPlot chart(plot.get(), SmithChart::PresetStandard);
        chart.addCurve(1);
        chart.setCurveData(1, {1, 2, 3}, {-0.5, 0.0, 0.5}, {0.0, 0.0, 0.0});
        chart.addMarkerVisual(1, 3, 1.0);
        QSignalSpy deleted(&chart, &SmithChartPlot::markerDeleteRequested);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // The filter is called directly, without sending an event. With no marker selected it must
        // return false, so that the key goes on to the plot.
        QVERIFY(!chart.eventFilter(plot.get(), &key));
        chart.selectMarker(1, 3);
        // With marker 3 selected the same key is consumed and becomes a delete request.
        QVERIFY(chart.eventFilter(plot.get(), &key));
        QCOMPARE(deleted.count(), 1);
        // The signal's second argument is the marker number, 3, not its position 1.0.
        QCOMPARE(deleted.at(0).at(1).toInt(), 3);
    }
};

QTEST_MAIN(TestSmithChart)
#include "tst_smithchart.moc"
