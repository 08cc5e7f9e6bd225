#include "traces/curvegeometry.h"
#include "traces/displayresample.h"
#include "traces/progressivecurvebuffer.h"
#include "tracetestsupport.h"

#include <QTest>
#include <cmath>

using namespace TraceTest;

namespace {

QVector<double> ramp(int n, double start = 0.0, double step = 1.0)
{
    return grid(start, step, n);
}

int countBreaks(const QVector<double> &y)
{
    int breaks = 0;
    for (const double v : y)
        breaks += std::isnan(v) ? 1 : 0;
    return breaks;
}

} // namespace

class CurvesTest : public QObject
{
    Q_OBJECT

private slots:
    void geometrySegments()
    {
        CurveGeometry g;
        QVERIFY(std::isnan(g.firstX()) && std::isnan(g.lastX()));
        QVERIFY(g.build({1, 2, 3}, {1, qQNaN(), 3}, 0, 1));
        QCOMPARE(g.segments.size(), 2);
        double y = 0;
        QVERIFY(!g.valueAt(2, &y));
        QVERIFY(g.valueAt(3, &y));
        QCOMPARE(y, 3.0);

        QVERIFY(g.build({1, 3, 2, 4}, {1, 1, 1, 1}, 0, 1));
        QCOMPARE(g.segments.size(), 2);
        QCOMPARE(g.segments.at(0).x, (QVector<double>{1, 3}));
        QVERIFY(g.valueAt(2.5, &y));

        QVERIFY(g.build({0, 10, 100}, {5, 6, 7}, 1, 0));
        QCOMPARE(g.segments.size(), 1);
        QCOMPARE(g.segments.first().x.first(), std::log(10.0));
        QVERIFY(std::abs(g.firstX() - 10.0) < 1e-12);
        QVERIFY(std::abs(g.lastX() - 100.0) < 1e-9);
        QVERIFY(g.valueAt(std::sqrt(1000.0), &y)); // halfway in ln x
        QVERIFY(std::abs(y - 6.5) < 1e-12);
        QVERIFY(!g.valueAt(0, &y));
    }

    void hermiteShape()
    {
        const QVector<double> tangents = pchipTangents({0, 1, 2}, {0, 1, 0});
        QCOMPARE(tangents, (QVector<double>{2, 0, -2}));
        CurveGeometry g;
        QVERIFY(g.build({0, 1, 2}, {0, 1, 0}, 0, 1));
        double y = 0;
        QVERIFY(g.valueAt(0.5, &y));
        QCOMPARE(y, 0.75);
        QVERIFY(g.valueAt(1.5, &y));
        QCOMPARE(y, 0.75);
        QCOMPARE(pchipTangents({0, 2}, {1, 5}), (QVector<double>{2, 2}));

        // Monotone data stays monotone between the points (no overshoot).
        const QVector<double> x{0, 1, 2, 3, 4, 5};
        const QVector<double> v{0, 0.1, 0.2, 5, 5.1, 10};
        QVERIFY(g.build(x, v, 0, 1));
        double previous = -1;
        for (int k = 0; k <= 500; ++k) {
            QVERIFY(g.valueAt(k / 100.0, &y));
            QVERIFY(y >= previous - 1e-12);
            previous = y;
        }
    }

    void progressiveComposition()
    {
        const QVector<double> x = ramp(201, 1e9, 1e6);
        ProgressiveCurveBuffer b;
        b.acceptCompleteSweep(x, QVector<double>(201, -10.0), 1);
        b.commitSweep(-1);
        QCOMPARE(b.complete.length(), 201);

        b.updateLiveSweep(x.mid(0, 5), QVector<double>{1, qQNaN(), 3, 4, 5}, true, 2);
        QVector<double> cx;
        QVector<double> cy;
        QVERIFY(b.composeCurve(4, &cx, &cy));
        QCOMPARE(cx.size(), 201);
        QCOMPARE(cy.at(0), 1.0);
        QCOMPARE(cy.at(1), -10.0); // NaN live point shows the last sweep
        QCOMPARE(cy.at(4), 5.0);
        QCOMPARE(cy.at(5), -10.0);
        QCOMPARE(b.clampedLiveIndex(100, 50), 4);

        // A grid shifted by 1 % of the spacing at point 3 is another grid: the old curve goes.
        QVector<double> shifted = x.mid(0, 5);
        shifted[3] += 1e4;
        b.updateLiveSweep(shifted, QVector<double>(5, 0.0), true, 3);
        QVERIFY(b.complete.isEmpty());
        QVERIFY(b.composeCurve(4, &cx, &cy));
        QCOMPARE(cx.size(), 5);
    }

    void tagsAllowSmallGridDrift()
    {
        QVector<double> a = ramp(5, 0, 10);
        QVector<double> b = a;
        b[2] += 3.0; // within 45 % of the narrowest neighbouring spacing (7)
        QVERIFY(sameGrid(CurveSamples(a, a, 7), CurveSamples(b, b, 7)));
        QVERIFY(!sameGrid(CurveSamples(a, a, 7), CurveSamples(b, b, 8)));
        b[2] += 0.3;
        QVERIFY(!sameGrid(CurveSamples(a, a, 7), CurveSamples(b, b, 7)));
        QVector<double> c = a;
        c[0] += 1e-6;
        QVERIFY(!strictGridMatch(CurveSamples(a, a, 7), CurveSamples(c, c, 7)));
    }

    void completeSweepKeepsPreviousValuesWhereNewOnesAreMissing()
    {
        const QVector<double> x = ramp(10);
        ProgressiveCurveBuffer b;
        b.updateLiveSweep(x, QVector<double>(10, 1.0), true, 0);
        QVector<double> y(10, 2.0);
        y[7] = qQNaN();
        b.acceptCompleteSweep(x, y, 0);
        QVERIFY(!b.partial);
        QCOMPARE(b.live.y.at(7), 1.0);
        QCOMPARE(b.live.y.at(6), 2.0);

        ProgressiveCurveBuffer fresh;
        fresh.updateLiveSweep(x, QVector<double>(10, 3.0), false, 0);
        fresh.commitSweep(-1);
        QCOMPARE(fresh.complete.y, QVector<double>(10, 3.0));
        QVERIFY(fresh.live.isEmpty());
    }

    void clampedLiveIndex_data()
    {
        QTest::addColumn<int>("livePoints");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<int>("expected");
        QTest::newRow("short, complete") << 30 << false << 29;
        QTest::newRow("short, partial") << 30 << true << 29;
        QTest::newRow("long, complete") << 80 << false << 50;
    }

    void clampedLiveIndex()
    {
        QFETCH(int, livePoints);
        QFETCH(bool, partial);
        ProgressiveCurveBuffer b;
        b.updateLiveSweep(ramp(livePoints), ramp(livePoints), partial, 0);
        QTEST(b.clampedLiveIndex(100, 50), "expected");
    }

    void decimationKeepsEveryColumnsExtremes()
    {
        const int n = 10001;
        const int width = 800;
        QVector<double> x = ramp(n);
        QVector<double> y(n);
        for (int i = 0; i < n; ++i)
            y[i] = std::sin(i * 0.05);
        y[5003] = 50.0; // single-point spike
        DisplayResampleParams p;
        p.visibleMin = 0;
        p.visibleMax = n - 1;
        p.pixelWidth = width;
        const ResampledCurve out = resampleTraceForDisplay(x, y, CurveGeometry(), p);
        QCOMPARE(countBreaks(out.second), 0);
        QVERIFY(out.first.size() <= 2 * width + 2);
        QVERIFY(out.first.size() > width);
        QVERIFY(out.second.contains(50.0));
        // Every pixel column keeps its minimum and maximum.
        QVector<double> lo(width, qInf());
        QVector<double> hi(width, -qInf());
        for (int i = 0; i < n; ++i) {
            const int b = qBound(0, int(x[i] / (n - 1) * width), width - 1);
            lo[b] = qMin(lo[b], y[i]);
            hi[b] = qMax(hi[b], y[i]);
        }
        for (int b = 0; b < width; ++b) {
            QVERIFY(out.second.contains(lo[b]));
            QVERIFY(out.second.contains(hi[b]));
        }
        for (int i = 1; i < out.first.size(); ++i)
            QVERIFY(out.first[i] > out.first[i - 1]);
    }

    void decimationBreaksAtGaps()
    {
        const int n = 10001;
        QVector<double> x = ramp(n);
        QVector<double> y(n, 1.0);
        for (int i = 4000; i < 4100; ++i)
            y[i] = qQNaN();
        DisplayResampleParams p;
        p.visibleMin = 0;
        p.visibleMax = n - 1;
        p.pixelWidth = 800;
        const ResampledCurve out = decimateMinMax(x, y, p);
        QCOMPARE(countBreaks(out.second), 1);
        int at = -1;
        for (int i = 0; i < out.second.size() && at < 0; ++i)
            at = std::isnan(out.second[i]) ? i : -1;
        QVERIFY(at > 0 && at < out.first.size() - 1);
        QCOMPARE(out.first[at], (out.first[at - 1] + out.first[at + 1]) / 2);
        QVERIFY(out.first[at - 1] < 4000 && out.first[at + 1] >= 4100);
    }

    // Ten points per pixel column: which of equal values a column keeps, which points in
    // between make a break, and what a point outside the range does.
    void decimationChoosesPoints_data()
    {
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("outside"); // index moved beyond the visible range, or -1
        QTest::addColumn<QVector<double>>("expectedX");
        QTest::addColumn<int>("breaks");
        const QVector<double> flat(40, 1.0);
        QTest::newRow("equal values keep the earliest")
            << flat << 4 << -1 << QVector<double>{0, 10, 20, 30, 39} << 0;
        QVector<double> rising(40);
        for (int i = 0; i < 40; ++i)
            rising[i] = i % 10;
        QTest::newRow("lowest and highest per column")
            << rising << 4 << -1 << QVector<double>{0, 9, 10, 19, 20, 29, 30, 39} << 0;
        QTest::newRow("one column") << rising << 1 << -1 << QVector<double>{0, 9, 39} << 0;
        QVector<double> middling = flat;
        middling[1] = 0.0;
        middling[2] = 2.0;
        QTest::newRow("the first point is kept")
            << middling << 4 << -1 << QVector<double>{0, 1, 2, 10, 20, 30, 39} << 0;
        QVector<double> gap = flat;
        gap[15] = qQNaN();
        QTest::newRow("a NaN between two kept points breaks")
            << gap << 4 << -1 << QVector<double>{0, 10, 15, 20, 30, 39} << 1;
        QVector<double> early = flat;
        early[5] = qQNaN();
        QTest::newRow("a NaN right after the first point breaks")
            << early << 4 << -1 << QVector<double>{0, 5, 10, 20, 30, 39} << 1;
        QTest::newRow("a point outside the range is no gap")
            << flat << 4 << 15 << QVector<double>{0, 10, 20, 30, 39} << 0;
    }

    void decimationChoosesPoints()
    {
        QFETCH(QVector<double>, y);
        QFETCH(int, width);
        QFETCH(int, outside);
        QVector<double> x = ramp(y.size());
        if (outside >= 0)
            x[outside] = 1000.0;
        DisplayResampleParams p;
        p.visibleMin = 0;
        p.visibleMax = 40;
        p.pixelWidth = width;
        const ResampledCurve out = resampleTraceForDisplay(x, y, CurveGeometry(), p);
        QTEST(out.first, "expectedX");
        QTEST(countBreaks(out.second), "breaks");
    }

    // Plots of the same width share a decimation; anything else about the request, or the data
    // changing in place, must give that request's own curve.
    void sharedDecimationFollowsItsInputs()
    {
        const int n = 10001;
        QVector<double> x = ramp(n);
        QVector<double> y(n, 0.0);
        DisplayResampleParams p;
        p.visibleMin = 0;
        p.visibleMax = n - 1;
        p.pixelWidth = 800;
        const ResampledCurve wide = resampleTraceForDisplay(x, y, CurveGeometry(), p);
        QCOMPARE(resampleTraceForDisplay(x, y, CurveGeometry(), p), wide);
        p.pixelWidth = 100;
        QVERIFY(resampleTraceForDisplay(x, y, CurveGeometry(), p).first.size() <= 2 * 100 + 2);
        p.visibleMin = 1;
        p.visibleMax = 5000;
        const ResampledCurve linear = resampleTraceForDisplay(x, y, CurveGeometry(), p);
        QVERIFY(linear.first.last() <= 5001 && linear.first.at(1) > 40);
        p.xMode = 1; // on a logarithmic axis the columns crowd the start
        QVERIFY(resampleTraceForDisplay(x, y, CurveGeometry(), p).first.at(1) < 3);
        p = DisplayResampleParams();
        p.visibleMin = 0;
        p.visibleMax = n - 1;
        p.pixelWidth = 800;
        y[7000] = 9.0; // written in place: the array is the same object, its content is not
        QVERIFY(resampleTraceForDisplay(x, y, CurveGeometry(), p).second.contains(9.0));
        x[7000] = qQNaN();
        QCOMPARE(countBreaks(resampleTraceForDisplay(x, y, CurveGeometry(), p).second), 1);
    }

    void resamplingPaths_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("interpolation");
        QTest::addColumn<int>("xMode");
        QTest::addColumn<double>("visibleMin");
        QTest::addColumn<double>("visibleMax");
        QTest::addColumn<int>("expectedSize");
        // Points are at 0 .. points - 1 (log rows shift them to 1 .. points).
        QTest::newRow("ratio 1 copies with one neighbour each side")
            << 1000 << false << 0 << 100.0 << 899.0 << 802;
        QTest::newRow("sparse, smooth") << 201 << true << 0 << 0.0 << 200.0 << 800 + 201 - 2;
        QTest::newRow("sparse, no smoothing") << 201 << false << 0 << 0.0 << 200.0 << 201;
        QTest::newRow("log axis from 0 copies") << 10001 << false << 1 << 0.0 << 10001.0 << 10001;
        QTest::newRow("nothing inside, neighbours") << 10 << false << 0 << 3.2 << 3.8 << 2;
        QTest::newRow("empty range") << 10 << false << 0 << 3.0 << 3.0 << 0;
    }

    void resamplingPaths()
    {
        QFETCH(int, points);
        QFETCH(bool, interpolation);
        QFETCH(int, xMode);
        QFETCH(double, visibleMin);
        QFETCH(double, visibleMax);
        QVector<double> x = ramp(points, xMode == 1 ? 1.0 : 0.0);
        QVector<double> y(points);
        for (int i = 0; i < points; ++i)
            y[i] = std::cos(i * 0.1);
        CurveGeometry g;
        QVERIFY(g.build(x, y, xMode, 1));
        DisplayResampleParams p;
        p.visibleMin = visibleMin;
        p.visibleMax = visibleMax;
        p.pixelWidth = 800;
        p.interpolationAllowed = interpolation;
        p.xMode = xMode;
        const ResampledCurve out = resampleTraceForDisplay(x, y, g, p);
        QTEST(out.first.size(), "expectedSize");
        QCOMPARE(out.second.size(), out.first.size());
    }
};

static TraceTest::Register registerCurves([](int argc, char **argv) {
    CurvesTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_curves.moc"
