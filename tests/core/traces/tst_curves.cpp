/*
 * Checks how measured traces become drawable curves: splitting and interpolating them, laying a
 * running sweep over the last complete one, and thinning many points down to a few per pixel
 * column. Where a fast path exists, its result is compared point for point with the plain one, so
 * the incremental and sample-based decimations are held to what resampleTraceForDisplay gives for
 * the same input. Qt Test runs the private slots in order of declaration, and a slot with a
 * partner named with _data runs once per row of that table. The helpers before the class make the
 * input and compare curves; slots share no members, so their order does not matter. The object at
 * the end hands a runner for the class to the test support code.
 */
#include "traces/curvegeometry.h"
#include "traces/displayresample.h"
#include "traces/formatdecimation.h"
#include "traces/progressivecurvebuffer.h"
#include "tracetestsupport.h"

#include <QTest>
#include <algorithm>
#include <cmath>

using namespace TraceTest;

namespace {

// Takes the count first, while grid takes it last. With the defaults the values equal their
// indices, and the tests below lean on that when they speak of points and keys alike.
QVector<double> ramp(int n, double start = 0.0, double step = 1.0)
{
    return grid(start, step, n);
}

// Equal point for point, a NaN (a break) equal to a NaN.
bool sameCurve(const ResampledCurve &a, const ResampledCurve &b)
{
    // The keys go through QVector's own comparison, under which a NaN key is unequal even to
    // itself. Only values get the NaN rule here; the overload with a third argument applies it to
    // keys too.
    if (a.first != b.first || a.second.size() != b.second.size())
        return false;
    for (int i = 0; i < a.second.size(); ++i)
        if (!(a.second[i] == b.second[i]) && !(std::isnan(a.second[i]) && std::isnan(b.second[i])))
            return false;
    return true;
}

// The resampled curves mark a break with one NaN value, so this count is the number of places
// where the pen lifts.
int countBreaks(const QVector<double> &y)
{
    int breaks = 0;
    for (const double v : y)
        breaks += std::isnan(v) ? 1 : 0;
    return breaks;
}

// Equal curves, value for value; NaN equals NaN.
bool sameCurve(const ResampledCurve &a, const ResampledCurve &b, QString *why)
{
    // The sizes are settled first because the loop indexes b by the positions of a. On a mismatch
    // *why is written; on equality it is left alone.
    if (a.first.size() != b.first.size() || a.second.size() != b.second.size()) {
        *why = QStringLiteral("%1 points against %2").arg(a.first.size()).arg(b.first.size());
        return false;
    }
    // Stops at the first difference. Seventeen significant digits identify a double uniquely, so a
    // difference in the last bit shows in the message.
    for (int i = 0; i < a.first.size(); ++i) {
        auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
        if (!same(a.first.at(i), b.first.at(i)) || !same(a.second.at(i), b.second.at(i))) {
            *why = QStringLiteral("point %1: (%2, %3) against (%4, %5)")
                       .arg(i)
                       .arg(a.first.at(i), 0, 'g', 17)
                       .arg(a.second.at(i), 0, 'g', 17)
                       .arg(b.first.at(i), 0, 'g', 17)
                       .arg(b.second.at(i), 0, 'g', 17);
            return false;
        }
    }
    return true;
}

// A measured band-pass filter with noise and a turning phase, and the awkward points a
// decimation meets: holes, zero and vanishing magnitudes, signed zeros, equal magnitudes.
TraceSamples awkwardSweep(int n, const QString &kind)
{
    // The random sequence has a constant seed, so the same n and kind give the same samples in
    // each run. The base filter is made first and the kinds then overwrite parts of it; an unknown
    // kind such as "filter" leaves it as it is.
    TraceSamples s;
    s.x = ramp(n, 1e9, 3e9 / (n - 1));
    s.re.resize(n);
    s.im.resize(n);
    quint32 seed = 12345;
    auto noise = [&seed]() {
        // Unsigned arithmetic wraps at 2^32, which this generator relies on. The low eight bits
        // are the least random and are dropped; the other 24 give a value from -0.5 up to but not
        // including 0.5.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1u << 24) - 0.5;
    };
    for (int i = 0; i < n; ++i) {
        // Distance from the centre at 2.5e9 in units of 2e8. At d = 1 the magnitude is 1/sqrt(2),
        // about 3 dB down, and it falls with the square of d further out.
        const double d = (s.x[i] - 2.5e9) / 2e8;
        double mag = 1.0 / std::sqrt(1.0 + d * d * d * d) * (1.0 + 0.02 * noise());
        // The phase runs through about -50 rad over 100001 points, so wrapped phase jumps several
        // times. The noise adds up to 0.15 rad either way, so neighbours near a jump may land on
        // both sides of it.
        const double phase = -0.0005 * i + 0.3 * noise();
        if (kind == QLatin1String("flat"))
            mag = 0.5; // every point of a column ties
        if (kind == QLatin1String("floor") && i % 3 == 0)
            mag = 1e-25 * (1 + i % 7); // below the dB floor: the values tie at -400 dB
        if (kind == QLatin1String("full") && i % 2 == 0)
            mag = 0.9999995 + 1e-7 * noise(); // SWR holds 1999999 from 0.999999 up
        s.re[i] = mag * std::cos(phase);
        s.im[i] = mag * std::sin(phase);
    }
    // For n = 100001 the real part is missing from 3000 to 3099, wider than a pixel column of the
    // full sweep, while the infinity at 7000 and the NaN key at 20000 are single bad points. For n
    // = 1201 the first hole shrinks to index 36 alone.
    if (kind == QLatin1String("holes")) {
        for (int i = n * 3 / 100; i < n * 31 / 1000; ++i)
            s.re[i] = qQNaN();
        s.im[n * 7 / 100] = qInf();
        s.x[n / 5] = qQNaN();
    }
    if (kind == QLatin1String("zeros")) {
        // atan2 turns at the signs of zero: +0, -0 and pi, -pi.
        for (int i = 100; i < n; i += 97) {
            // The two divisors step at different rates, so four successive points go through the
            // four sign pairs: (-0, +0), (+0, -0), (-0, -0), (+0, +0) for i = 100, 197, 294, 391.
            s.re[i] = (i / 97) % 2 ? -0.0 : 0.0;
            s.im[i] = (i / 194) % 2 ? -0.0 : 0.0;
        }
        for (int i = 50; i < n; i += 89) {
            // On the negative real axis the sign of a zero imaginary part alone decides between a
            // phase of pi and of -pi, so a column can hold both extremes from nearly the same
            // sample.
            s.re[i] = -0.3;
            s.im[i] = (i / 89) % 2 ? -0.0 : 0.0;
        }
    }
    // Only the keys are turned round; the samples keep their places, so index 0 now carries the
    // highest frequency.
    if (kind == QLatin1String("descending"))
        std::reverse(s.x.begin(), s.x.end()); // swept from the top down
    // Index 5000 gets the key of index 1000, so a column receives a point long after the sweep has
    // left it, and the keys are no longer in order.
    if (kind == QLatin1String("revisits")) {
        // A few points go back to columns the sweep has passed.
        for (int i = 5000; i < n; i += 5000)
            s.x[i] = s.x[i - 4000];
        s.re[0] *= 3.0; // the first point is its column's highest
    }
    // Replaces the frequency keys altogether: with 5601 points the keys run from 0 to 700 and a
    // column is 1 wide, eight points each. Steps of 0.125 are exact in binary, so edge points do
    // not drift to one side by rounding.
    if (kind == QLatin1String("grid")) {
        // On [0, 700] over 700 columns every eighth point lies exactly on a column's edge.
        for (int i = 0; i < n; ++i)
            s.x[i] = i * 0.125;
        s.re[1] = s.im[1] = qQNaN(); // a break right after the first point
    }
    // The supplied squares are 2 % above re² + im², about 0.09 dB, so a path that ignores them
    // gives visibly other values. Every fifth one is NaN, to cover samples where the supplied
    // value is missing.
    if (kind == QLatin1String("supplied")) {
        s.magnitudeSquared.resize(n);
        for (int i = 0; i < n; ++i)
            s.magnitudeSquared[i] = i % 5 == 0 ? qQNaN() : 1.02 * (s.re[i] * s.re[i] + s.im[i] * s.im[i]);
    }
    return s;
}

} // namespace

// Q_OBJECT in a source file needs the moc output included at the end of the same file; without
// that include the class does not link. A new test only has to be a private slot, and its rows a
// slot of the same name with _data added.
class CurvesTest : public QObject
{
    Q_OBJECT

private slots:
    void geometrySegments()
    {
        // A geometry that was never built has no first or last key and reports NaN for both.
        CurveGeometry g;
        QVERIFY(std::isnan(g.firstX()) && std::isnan(g.lastX()));
        // The NaN in the middle splits the trace into two segments of one point each. No segment
        // covers key 2, so valueAt refuses it, while a single point still answers at its own key.
        QVERIFY(g.build({1, 2, 3}, {1, qQNaN(), 3}, 0, 1));
        QCOMPARE(g.segments.size(), 2);
        double y = 0;
        QVERIFY(!g.valueAt(2, &y));
        QVERIFY(g.valueAt(3, &y));
        QCOMPARE(y, 3.0);

        // A key that goes back ends the segment: 1, 3 and then 2, 4. The two overlap at 2.5, and
        // since all values are 1 the check holds whichever segment answers.
        QVERIFY(g.build({1, 3, 2, 4}, {1, 1, 1, 1}, 0, 1));
        QCOMPARE(g.segments.size(), 2);
        QCOMPARE(g.segments.at(0).x, (QVector<double>{1, 3}));
        QVERIFY(g.valueAt(2.5, &y));

        // In mode 1 the segments store ln x, and key 0, which has no logarithm, is left out
        // without failing the build. firstX and lastX convert back to plain keys, hence the
        // tolerances for the rounding of log and exp.
        QVERIFY(g.build({0, 10, 100}, {5, 6, 7}, 1, 0));
        QCOMPARE(g.segments.size(), 1);
        QCOMPARE(g.segments.first().x.first(), std::log(10.0));
        QVERIFY(std::abs(g.firstX() - 10.0) < 1e-12);
        QVERIFY(std::abs(g.lastX() - 100.0) < 1e-9);
        // The square root of 1000 is 10^1.5, the middle of 10 and 100 on a log axis. Two points
        // give a straight line in ln x, so the value is the mean of 6 and 7.
        QVERIFY(g.valueAt(std::sqrt(1000.0), &y)); // halfway in ln x
        QVERIFY(std::abs(y - 6.5) < 1e-12);
        QVERIFY(!g.valueAt(0, &y));
    }

    void hermiteShape()
    {
        // The secant slopes are 1 and -1. Their signs differ, so the middle tangent is 0 and the
        // peak stays at the data point. The three-point end rule gives (3 * 1 - 1 * (-1)) / 2 = 2
        // at the left and its mirror at the right.
        const QVector<double> tangents = pchipTangents({0, 1, 2}, {0, 1, 0});
        QCOMPARE(tangents, (QVector<double>{2, 0, -2}));
        CurveGeometry g;
        QVERIFY(g.build({0, 1, 2}, {0, 1, 0}, 0, 1));
        double y = 0;
        // Halfway through the first interval the Hermite weights are 0.5 for the values and 0.125
        // for the left tangent: 0.5 * 1 + 0.125 * 2 = 0.75. A straight line would give 0.5.
        QVERIFY(g.valueAt(0.5, &y));
        QCOMPARE(y, 0.75);
        QVERIFY(g.valueAt(1.5, &y));
        QCOMPARE(y, 0.75);
        // Two points have just one slope, (5 - 1) / 2 = 2, and both ends take it.
        QCOMPARE(pchipTangents({0, 2}, {1, 5}), (QVector<double>{2, 2}));

        // Monotone data stays monotone between the points (no overshoot).
        const QVector<double> x{0, 1, 2, 3, 4, 5};
        // Flat stretches next to steep ones, such as 0.2 to 5 to 5.1, are where an ordinary cubic
        // spline would swing past the data.
        const QVector<double> v{0, 0.1, 0.2, 5, 5.1, 10};
        QVERIFY(g.build(x, v, 0, 1));
        double previous = -1;
        // Samples the curve a hundred times per interval, both ends of the range included. The
        // 1e-12 lets rounding pass but no real dip.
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
        // An accepted sweep has to be committed before it counts as the complete one, the curve
        // that later live points are laid over.
        b.acceptCompleteSweep(x, QVector<double>(201, -10.0), 1);
        b.commitSweep(-1);
        QCOMPARE(b.complete.length(), 201);

        // Five live points on the same keys but with tag 2 instead of 1. The changed tag alone
        // does not drop the complete sweep, as the -10 values further down show.
        b.updateLiveSweep(x.mid(0, 5), QVector<double>{1, qQNaN(), 3, 4, 5}, true, 2);
        QVector<double> cx;
        QVector<double> cy;
        // The index is the last live point to use. Points 0 to 4 come from the live sweep and the
        // rest from the complete one, so the result keeps the full 201 points.
        QVERIFY(b.composeCurve(4, &cx, &cy));
        QCOMPARE(cx.size(), 201);
        QCOMPARE(cy.at(0), 1.0);
        QCOMPARE(cy.at(1), -10.0); // NaN live point shows the last sweep
        QCOMPARE(cy.at(4), 5.0);
        QCOMPARE(cy.at(5), -10.0);
        // The second argument is an upper limit for the index. The live part ends at index 4, well
        // below 50, so its last point wins.
        QCOMPARE(b.clampedLiveIndex(100, 50), 4);
        // Up to the first point only; up to just past the live part, which stops there.
        QVERIFY(b.composeCurve(0, &cx, &cy));
        // Point 2 has a live value of 3, but it lies past index 0, so the complete sweep shows
        // there.
        QCOMPARE(cy.at(0), 1.0);
        QCOMPARE(cy.at(2), -10.0);
        QVERIFY(b.composeCurve(5, &cx, &cy));
        QCOMPARE(cx.size(), 201);
        QCOMPARE(cy.at(4), 5.0);
        QCOMPARE(cy.at(5), -10.0);
        QCOMPARE(cx.at(5), x.at(5));
        QVERIFY(!ProgressiveCurveBuffer().composeCurve(10, &cx, &cy)); // nothing to draw

        // A grid shifted by 1 % of the spacing at point 3 is another grid: the old curve goes.
        QVector<double> shifted = x.mid(0, 5);
        // The spacing is 1e6, so 1e4 is the 1 %. Tags 1 and 3 differ, and the wide drift that
        // equal tags are granted does not apply.
        shifted[3] += 1e4;
        b.updateLiveSweep(shifted, QVector<double>(5, 0.0), true, 3);
        QVERIFY(b.complete.isEmpty());
        QVERIFY(b.composeCurve(4, &cx, &cy));
        // With the complete sweep gone, the curve is no longer than the five live points.
        QCOMPARE(cx.size(), 5);
    }

    // Frames of a sweep in progress hold what arrived so far (NaN elsewhere): one that lacks a
    // point the last frame had starts the next sweep, and the previous sweep's points go over
    // the last complete sweep before it.
    void sweepInProgressFollowsItsFrames_data()
    {
        // The first frame carries the value 1, the second 2, and the complete sweep -10, so each
        // expected digit tells which sweep a point came from. Going from 4 points to 1 gives 2 at
        // index 0, 1 at indices 1 to 3 and -10 beyond. An equal count lacks no point and stays in
        // the same sweep.
        QTest::addColumn<int>("firstReceived");
        QTest::addColumn<int>("secondReceived");
        QTest::addColumn<QVector<double>>("expected");
        QTest::newRow("the same sweep further on") << 2 << 3 << QVector<double>{2, 2, 2, -10, -10, -10};
        QTest::newRow("the next sweep begins") << 4 << 1 << QVector<double>{2, 1, 1, 1, -10, -10};
        QTest::newRow("the same frame again") << 3 << 3 << QVector<double>{2, 2, 2, -10, -10, -10};
        QTest::newRow("the next sweep after a whole one") << 6 << 1 << QVector<double>{2, 1, 1, 1, 1, 1};
    }

    void sweepInProgressFollowsItsFrames()
    {
        QFETCH(int, firstReceived);
        QFETCH(int, secondReceived);
        const QVector<double> x = ramp(6);
        ProgressiveCurveBuffer b;
        b.takeCompleteSweep(x, QVector<double>(6, -10.0), 1);
        auto frame = [](int received, double value) {
            // A frame has the full six points from the start; progress shows in how many are no
            // longer NaN, not in its length.
            QVector<double> y(6, qQNaN());
            for (int i = 0; i < received; ++i)
                y[i] = value;
            return y;
        };
        b.followLiveSweep(x, frame(firstReceived, 1.0), 1);
        b.followLiveSweep(x, frame(secondReceived, 2.0), 1);
        QVector<double> cx;
        QVector<double> cy;
        QVERIFY(b.composeCurve(5, &cx, &cy));
        QCOMPARE(cx, x);
        QTEST(cy, "expected");
        // A finished sweep replaces everything.
        b.takeCompleteSweep(x, QVector<double>(6, 7.0), 1);
        // A complete sweep taken this way leaves no live part, so the composed curve is the new
        // sweep alone.
        QVERIFY(b.live.isEmpty());
        QVERIFY(b.composeCurve(5, &cx, &cy));
        QCOMPARE(cy, QVector<double>(6, 7.0));
    }

    void tagsAllowSmallGridDrift()
    {
        QVector<double> a = ramp(5, 0, 10);
        QVector<double> b = a;
        // Point 2 moves from 20 to 23, which leaves 7 to its right neighbour; 45 % of 7 is 3.15,
        // so a drift of 3 passes. The same drift fails as soon as the tags differ.
        b[2] += 3.0; // within 45 % of the narrowest neighbouring spacing (7)
        QVERIFY(sameGrid(CurveSamples(a, a, 7), CurveSamples(b, b, 7)));
        QVERIFY(!sameGrid(CurveSamples(a, a, 7), CurveSamples(b, b, 8)));
        // At 23.3 the gap is 6.7 and the limit 3.015, less than the drift of 3.3. The limit
        // shrinks as the point moves, so it is crossed from both sides.
        b[2] += 0.3;
        QVERIFY(!sameGrid(CurveSamples(a, a, 7), CurveSamples(b, b, 7)));
        QVector<double> c = a;
        // Interior points may drift by nearly half a spacing, but the first key is held far
        // tighter: 1e-6 against a spacing of 10 is already a mismatch.
        c[0] += 1e-6;
        QVERIFY(!strictGridMatch(CurveSamples(a, a, 7), CurveSamples(c, c, 7)));
        // Asked again, about the same grids or other ones, in place or in new arrays: the answer
        // is for the grids asked about, not for the last ones.
        struct Ask
        {
            QVector<double> u, v;
            bool match;
        };
        QVector<double> d = a;
        d[2] += 3.0;
        QVector<double> e = a;
        e[3] = qQNaN();
        // The order matters: repeats ask the same question again, and the alternation of matching
        // and other grids would expose an answer carried over from the question before. The pairs
        // with e put a NaN key on either side, and {d, a} checks that the order of the two grids
        // makes no difference.
        const Ask asks[] = {{a, d, true}, {a, d, true},  {a, c, false}, {a, c, false},
                            {a, d, true}, {e, a, false}, {a, e, false}, {d, a, true}};
        for (const Ask &ask : asks) {
            QVector<double> u = ask.u;
            QVector<double> v = ask.v;
            QCOMPARE(strictGridMatch(CurveSamples(u, u, 7), CurveSamples(v, v, 7)), ask.match);
            // The second call sees the very arrays of the first, where a remembered answer may be
            // used; it must agree.
            QCOMPARE(strictGridMatch(CurveSamples(u, u, 7), CurveSamples(v, v, 7)), ask.match);
        }
        // A grid changed in place (its array detached from the one checked) is checked anew.
        QVector<double> u = a;
        QVector<double> v = d;
        QVERIFY(strictGridMatch(CurveSamples(u, u, 7), CurveSamples(v, v, 7)));
        v[2] += 0.3;
        QVERIFY(!strictGridMatch(CurveSamples(u, u, 7), CurveSamples(v, v, 7)));
        // Untagged frequency grids that differ by rounding are one grid; one point is no grid.
        const QVector<double> f = ramp(5, 1e9, 1e6);
        // A shift of 1e-3 on keys near 1e9 is one part in 10^12 and a billionth of the 1e6
        // spacing.
        QVector<double> g = f;
        for (double &v : g)
            v += 1e-3;
        QVERIFY(sameGrid(CurveSamples(f, f, 0), CurveSamples(g, g, 0)));
        // A lone point does not match a longer grid that starts on the same key, but two lone
        // points with one key match. Their values, 1 and 2, play no part.
        QVERIFY(!sameGrid(CurveSamples({1e9}, {1.0}, 0), CurveSamples(f, f, 0)));
        QVERIFY(sameGrid(CurveSamples({1e9}, {1.0}, 0), CurveSamples({1e9}, {2.0}, 0)));
    }

    void completeSweepKeepsPreviousValuesWhereNewOnesAreMissing()
    {
        const QVector<double> x = ramp(10);
        ProgressiveCurveBuffer b;
        // The live sweep already holds 1 at every point, so there is an older value to fall back
        // on where the finished sweep has a NaN.
        b.updateLiveSweep(x, QVector<double>(10, 1.0), true, 0);
        QVector<double> y(10, 2.0);
        y[7] = qQNaN();
        b.acceptCompleteSweep(x, y, 0);
        QVERIFY(!b.partial);
        // The gap at 7 keeps the older 1 instead of turning into a hole, while its neighbour takes
        // the new 2. The result is still in the live part, since nothing has been committed.
        QCOMPARE(b.live.y.at(7), 1.0);
        QCOMPARE(b.live.y.at(6), 2.0);

        ProgressiveCurveBuffer fresh;
        // A commit moves the live sweep to the complete one and empties the live part, also when
        // no complete sweep existed before.
        fresh.updateLiveSweep(x, QVector<double>(10, 3.0), false, 0);
        fresh.commitSweep(-1);
        QCOMPARE(fresh.complete.y, QVector<double>(10, 3.0));
        QVERIFY(fresh.live.isEmpty());
    }

    void clampedLiveIndex_data()
    {
        QTest::addColumn<int>("livePoints");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expected");
        // Three bounds meet here: the index asked for, the limit of 50 and the last live point.
        // With 80 points the limit decides (50); with 30 the last point does (29).
        QTest::newRow("short, complete") << 30 << false << 100 << 29;
        QTest::newRow("short, partial") << 30 << true << 100 << 29;
        QTest::newRow("long, complete") << 80 << false << 100 << 50;
        // A complete sweep keeps the index asked for; one in progress ends at its last point.
        QTest::newRow("complete, index inside") << 30 << false << 10 << 10;
        QTest::newRow("partial, index inside") << 30 << true << 10 << 29;
    }

    void clampedLiveIndex()
    {
        QFETCH(int, livePoints);
        QFETCH(bool, partial);
        QFETCH(int, index);
        ProgressiveCurveBuffer b;
        // An empty buffer has no live point, not even at index 0. The checks at the end cover the
        // first and last valid index and one step past either end.
        QVERIFY(!b.hasLivePoint(0));
        b.updateLiveSweep(ramp(livePoints), ramp(livePoints), partial, 0);
        QTEST(b.clampedLiveIndex(index, 50), "expected");
        QVERIFY(b.hasLivePoint(0));
        QVERIFY(b.hasLivePoint(livePoints - 1));
        QVERIFY(!b.hasLivePoint(livePoints));
        QVERIFY(!b.hasLivePoint(-1));
    }

    void decimationKeepsEveryColumnsExtremes()
    {
        // 10001 points on 800 columns are about 12.5 a column, and a column spans 0.625 rad of the
        // sine, so most columns have their extremes at the ends and some at a crest inside.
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
        // Two points a column plus the two ends of the trace, 1602 here. More than one per column
        // must remain, or the spread within columns would be lost.
        QVERIFY(out.first.size() <= 2 * width + 2);
        QVERIFY(out.first.size() > width);
        QVERIFY(out.second.contains(50.0));
        // Every pixel column keeps its minimum and maximum.
        QVector<double> lo(width, qInf());
        QVector<double> hi(width, -qInf());
        for (int i = 0; i < n; ++i) {
            // Works out the columns independently of the code under test. The last key gives
            // exactly 800 and is clamped into column 799 with the points before it.
            const int b = qBound(0, int(x[i] / (n - 1) * width), width - 1);
            lo[b] = qMin(lo[b], y[i]);
            hi[b] = qMax(hi[b], y[i]);
        }
        for (int b = 0; b < width; ++b) {
            QVERIFY(out.second.contains(lo[b]));
            QVERIFY(out.second.contains(hi[b]));
        }
        // Strictly rising keys show that a point which is both lowest and highest is written once,
        // and that the two extremes of a column come in sweep order, not lowest first.
        for (int i = 1; i < out.first.size(); ++i)
            QVERIFY(out.first[i] > out.first[i - 1]);
    }

    void decimationBreaksAtGaps()
    {
        const int n = 10001;
        QVector<double> x = ramp(n);
        QVector<double> y(n, 1.0);
        // The hole is 100 points, eight columns wide, and still has to come out as one break and
        // not one per empty column.
        for (int i = 4000; i < 4100; ++i)
            y[i] = qQNaN();
        DisplayResampleParams p;
        p.visibleMin = 0;
        p.visibleMax = n - 1;
        p.pixelWidth = 800;
        const ResampledCurve out = decimateMinMax(x, y, p);
        QCOMPARE(countBreaks(out.second), 1);
        // Finds the first NaN; the loop ends once at is set.
        int at = -1;
        for (int i = 0; i < out.second.size() && at < 0; ++i)
            at = std::isnan(out.second[i]) ? i : -1;
        QVERIFY(at > 0 && at < out.first.size() - 1);
        // The break gets a key of its own halfway between its neighbours, so keys stay in order.
        // The kept points on either side must lie outside the hole.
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
        // The columns start at 0, 10, 20 and 30, and each keeps its earliest point among equals.
        // Index 39 is there because the last point of the trace is kept whatever its value.
        QTest::newRow("equal values keep the earliest")
            << flat << 4 << -1 << QVector<double>{0, 10, 20, 30, 39} << 0;
        QVector<double> rising(40);
        for (int i = 0; i < 40; ++i)
            rising[i] = i % 10;
        QTest::newRow("lowest and highest per column")
            << rising << 4 << -1 << QVector<double>{0, 9, 10, 19, 20, 29, 30, 39} << 0;
        QTest::newRow("one column") << rising << 1 << -1 << QVector<double>{0, 9, 39} << 0;
        // In the first column point 1 is lowest and point 2 highest, so point 0 is neither and
        // stays only because it is the first of the trace.
        QVector<double> middling = flat;
        middling[1] = 0.0;
        middling[2] = 2.0;
        QTest::newRow("the first point is kept")
            << middling << 4 << -1 << QVector<double>{0, 1, 2, 10, 20, 30, 39} << 0;
        QVector<double> gap = flat;
        // Point 15 is not a kept point. The 15 in the expected keys is the break itself, halfway
        // between the kept 10 and 20; in the next row 5 is halfway between 0 and 10.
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
        // The range ends at 40 and not at the last key 39, so that four columns are exactly ten
        // keys wide.
        p.visibleMax = 40;
        p.pixelWidth = width;
        const ResampledCurve out = resampleTraceForDisplay(x, y, CurveGeometry(), p);
        QTEST(out.first, "expectedX");
        QTEST(countBreaks(out.second), "breaks");
    }

    // Plots of the same width share a decimation; anything else about the request, or the data
    // changing in place, must give that request's own curve.
    // A sweep drawn a part at a time: after every part the kept columns give the curve a whole
    // decimation of the same points gives, and only the columns of the new part are redone.
    void columnDecimationFollowsASweep_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("xMode");
        QTest::addColumn<double>("visibleMin"); // fraction of the key span
        QTest::addColumn<double>("visibleMax");
        QTest::addColumn<bool>("overLastSweep"); // else the points not received yet are NaN
        QTest::addColumn<int>("part");
        QTest::addColumn<double>("keyShift"); // the new sweep's keys off the last one's, Hz
        QTest::newRow("first sweep, parts of 997") << 10001 << 800 << 0 << 0.0 << 1.0 << false << 997 << 0.0;
        QTest::newRow("over the last sweep") << 10001 << 800 << 0 << 0.0 << 1.0 << true << 1500 << 0.0;
        QTest::newRow("zoomed, logarithmic") << 10001 << 640 << 1 << 0.2 << 0.7 << true << 333 << 0.0;
        QTest::newRow("a point at a time") << 3001 << 700 << 0 << 0.0 << 1.0 << false << 1 << 0.0;
        // The last three rows move the keys. A shift of 1e-7 Hz is still representable at 1e7, yet
        // far too small to change a column as a rule; 300 Hz is nearly a third of the spacing and
        // carries points across edges.
        QTest::newRow("keys rounded otherwise") << 10001 << 800 << 0 << 0.0 << 1.0 << true << 700 << 1e-7;
        QTest::newRow("keys across columns") << 10001 << 600 << 0 << 0.1 << 0.9 << true << 450 << 300.0;
        // With 10000 points the last index is 9999, a multiple of 3, so the last key moves down by
        // 300 Hz. With 10001 it would stay where it is, and the edge of the last column would go
        // untested.
        QTest::newRow("keys across the first and last columns")
            << 10000 << 600 << 0 << 0.0 << 1.0 << true << 450 << 300.0;
    }

    void columnDecimationFollowsASweep()
    {
        QFETCH(int, points);
        QFETCH(int, width);
        QFETCH(int, xMode);
        QFETCH(double, visibleMin);
        QFETCH(double, visibleMax);
        QFETCH(bool, overLastSweep);
        QFETCH(int, part);
        QFETCH(double, keyShift);
        const QVector<double> x = ramp(points, 1e6, 1e3);
        QVector<double> nextX = x;
        // The shifts cycle through -1, 0 and 1 times keyShift. The closest pair is a point moved
        // up followed by one moved down: 1000 - 600 = 400 Hz apart, so the keys stay in order. The
        // first key is not moved.
        for (int i = 1; i < points; ++i)
            nextX[i] += keyShift * (i % 3 - 1);
        QVector<double> last(points);
        QVector<double> next(points);
        for (int i = 0; i < points; ++i) {
            // The remainders scatter the values so that extremes fall anywhere in a column. The
            // product with 104729 fits an int up to i = 20505, which is worth checking before a
            // row with more points is added.
            last[i] = std::sin(i * 0.013) + ((i * 7919) % 101) * 0.01;
            next[i] = std::cos(i * 0.021) + ((i * 104729) % 97) * 0.02;
        }
        // The previous sweep had a value here, so redoing this column must bring in a break and
        // drop the old point.
        next[points / 3] = qQNaN(); // a point the new sweep lost
        DisplayResampleParams p;
        p.visibleMin = x.first() + visibleMin * (x.last() - x.first());
        p.visibleMax = x.first() + visibleMax * (x.last() - x.first());
        p.pixelWidth = width;
        p.xMode = xMode;
        const auto onAxis = [xMode](double v) { return xMode == 1 ? std::log(v) : v; };
        // The column a key falls in, on the axis in use. Keys outside the visible range are
        // clamped to the first or last column, so a part wholly outside still counts as one.
        const auto column = [&](double v) {
            const double t =
                (onAxis(v) - onAxis(p.visibleMin)) / (onAxis(p.visibleMax) - onAxis(p.visibleMin));
            return qBound(0, int(t * width), width - 1);
        };
        ColumnDecimation columns;
        QVector<double> y = overLastSweep ? last : QVector<double>(points, qQNaN());
        QVector<double> keys = x;
        ResampledCurve curve;
        // The first call has no earlier columns to build on and makes them all.
        QVERIFY(columns.update(x, y, p, &curve));
        QVERIFY(sameCurve(curve, resampleTraceForDisplay(x, y, CurveGeometry(), p)));
        int updates = 0;
        // Keys and values change together in one part; points not yet reached keep the old key, so
        // a composed curve holds both grids at once.
        for (int from = 0; from < points; from += part) {
            const int to = std::min(points, from + part);
            for (int i = from; i < to; ++i) {
                y[i] = next[i];
                keys[i] = nextX[i];
            }
            // Fresh arrays each time, as a composed curve's are.
            const QVector<double> drawn(y.constBegin(), y.constEnd());
            const QVector<double> drawnKeys(keys.constBegin(), keys.constEnd());
            QVERIFY(columns.update(drawnKeys, drawn, p, &curve));
            const ResampledCurve whole = resampleTraceForDisplay(drawnKeys, drawn, CurveGeometry(), p);
            if (!sameCurve(curve, whole))
                QFAIL(qPrintable(
                    QStringLiteral("points %1..%2 differ from a whole decimation").arg(from).arg(to)));
            // A moved key touches the column it left as well as the one it entered. Widening the
            // part by keyShift at both ends covers the two positions, and the 1 counts both end
            // columns.
            const int partColumns = column(keys.at(to - 1) + keyShift) - column(keys.at(from) - keyShift) + 1;
            QVERIFY2(columns.columnsRedone() <= partColumns,
                     qPrintable(QStringLiteral("%1 columns redone for %2")
                                    .arg(columns.columnsRedone())
                                    .arg(partColumns)));
            ++updates;
        }
        // Guards the rows: with a part as long as the sweep the loop would run once and prove
        // nothing about following it.
        QVERIFY(updates > 1);
        // Other keys or another range start the columns again.
        QVector<double> shifted = x;
        // Half a spacing on every key, with the same point count and range, so the keys alone tell
        // that the old columns no longer hold.
        for (double &v : shifted)
            v += 500.0;
        QVERIFY(columns.update(shifted, y, p, &curve));
        QVERIFY(sameCurve(curve, resampleTraceForDisplay(shifted, y, CurveGeometry(), p)));
        p.pixelWidth = width / 2;
        QVERIFY(columns.update(shifted, y, p, &curve));
        QVERIFY(sameCurve(curve, resampleTraceForDisplay(shifted, y, CurveGeometry(), p)));
        // So does another point count.
        const QVector<double> fewer = ramp(points * 2 / 3, 1e6, 1.5e3);
        const QVector<double> fewerY = last.mid(0, fewer.size());
        QVERIFY(columns.update(fewer, fewerY, p, &curve));
        QVERIFY(sameCurve(curve, resampleTraceForDisplay(fewer, fewerY, CurveGeometry(), p)));
    }

    // A point whose key moves across the edge of the first column, or a point beside the last one
    // moving in the last column, while a point at that edge holds its column's extreme: the columns
    // on both sides are redone with every point they hold.
    void columnDecimationKeepsTheEdgePoints_data()
    {
        QTest::addColumn<int>("moved");
        QTest::addColumn<double>("key");
        QTest::addColumn<int>("extreme");
        // A column is 999 / 10 = 99.9 wide, so key 99.5 lies in the first column and key 100 in
        // the second. Half a step never passes a neighbour, so the keys stay ordered.
        QTest::newRow("into the first column") << 100 << 99.5 << 100;
        QTest::newRow("back out of it") << 100 << 100.0 << 100;
        QTest::newRow("within the first column") << 50 << 50.5 << 50;
        QTest::newRow("beside the last point") << 998 << 998.5 << 999;
    }

    void columnDecimationKeepsTheEdgePoints()
    {
        QFETCH(int, moved);
        QFETCH(double, key);
        QFETCH(int, extreme);
        const int n = 1000;
        QVector<double> x(n);
        QVector<double> y(n);
        for (int i = 0; i < n; ++i) {
            x[i] = i;
            y[i] = std::sin(i * 0.1);
        }
        // The marked point is an extreme beyond the sine's range, so a column that forgets it or
        // keeps it twice differs at once. The last point gets the lowest value and the others the
        // highest.
        y[extreme] = extreme == n - 1 ? -100.0 : 100.0;
        // The comparison is exact because key is the literal from the row. This case begins with
        // the point already moved, so that the update takes it back out.
        if (key == 100.0)
            x[moved] = 99.5; // starts in the first column, leaves it
        DisplayResampleParams p;
        p.visibleMin = 0;
        p.visibleMax = n - 1;
        p.pixelWidth = 10;
        ColumnDecimation columns;
        ResampledCurve curve;
        QVERIFY(columns.update(x, y, p, &curve));
        QVERIFY(sameCurve(curve, resampleTraceForDisplay(x, y, CurveGeometry(), p)));
        QVector<double> moves = x;
        // One key changes between two updates, so the second one can build on the columns of the
        // first.
        moves[moved] = key;
        QVERIFY(columns.update(moves, y, p, &curve));
        QVERIFY(sameCurve(curve, resampleTraceForDisplay(moves, y, CurveGeometry(), p)));
    }

    void columnDecimationDeclines()
    {
        DisplayResampleParams p;
        p.visibleMin = 0;
        p.visibleMax = 999;
        p.pixelWidth = 800;
        ColumnDecimation columns;
        // A call that declines returns false, and the caller has to draw the points some other
        // way; at 1.25 points a column there is nothing to gain. At 100 pixels, ten a column, the
        // same data is accepted.
        ResampledCurve curve;
        // Too few points a column: drawn as they are, not decimated.
        QVERIFY(!columns.update(ramp(1000), QVector<double>(1000, 1.0), p, &curve));
        p.pixelWidth = 100;
        QVERIFY(columns.update(ramp(1000), QVector<double>(1000, 1.0), p, &curve));
        // Keys out of order have no contiguous columns.
        QVector<double> x = ramp(1000);
        std::swap(x[10], x[500]);
        QVERIFY(!columns.update(x, QVector<double>(1000, 1.0), p, &curve));
        x = ramp(1000);
        // A NaN key cannot be placed in order, even as the very first one.
        x[0] = qQNaN();
        QVERIFY(!columns.update(x, QVector<double>(1000, 1.0), p, &curve));
        // Also when an update's keys put a point past its neighbour.
        for (const QPair<int, double> &moved : {qMakePair(0, 1.5), qMakePair(10, 11.5), qMakePair(11, 9.5)}) {
            // A good update comes first in each round, so that the bad keys arrive as a change to
            // existing columns and not as a fresh start. The cases are the first point passing the
            // second, a point passing the next one, and a point falling behind the one before.
            QVERIFY(columns.update(ramp(1000), QVector<double>(1000, 1.0), p, &curve));
            x = ramp(1000);
            x[moved.first] = moved.second;
            QVERIFY2(!columns.update(x, QVector<double>(1000, 1.0), p, &curve),
                     qPrintable(QString::number(moved.first)));
        }
        p.xMode = 1; // a range reaching 0 on a logarithmic axis is not decimated either
        QVERIFY(!columns.update(ramp(1000), QVector<double>(1000, 1.0), p, &curve));
    }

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
        // The same request twice must give the same curve, whether or not it is computed again.
        QCOMPARE(resampleTraceForDisplay(x, y, CurveGeometry(), p), wide);
        p.pixelWidth = 100;
        QVERIFY(resampleTraceForDisplay(x, y, CurveGeometry(), p).first.size() <= 2 * 100 + 2);
        p.visibleMin = 1;
        // With equal values a column keeps its earliest point, so the second kept key shows the
        // column width: about 50 on the linear axis. The last key may be one neighbour beyond the
        // range, hence 5001.
        p.visibleMax = 5000;
        const ResampledCurve linear = resampleTraceForDisplay(x, y, CurveGeometry(), p);
        QVERIFY(linear.first.last() <= 5001 && linear.first.at(1) > 40);
        // The range spans ln 5000, about 8.5, so a column is about 0.085 wide at 100 pixels. Keys
        // 1 and 2 are 0.69 apart, some eight columns, so the points at the start are not thinned.
        p.xMode = 1; // on a logarithmic axis the columns crowd the start
        QVERIFY(resampleTraceForDisplay(x, y, CurveGeometry(), p).first.at(1) < 3);
        // Starts from default settings again, which also takes the axis back from logarithmic, so
        // the request equals the first one and only the data differs.
        p = DisplayResampleParams();
        p.visibleMin = 0;
        p.visibleMax = n - 1;
        p.pixelWidth = 800;
        y[7000] = 9.0; // written in place: the array is the same object, its content is not
        QVERIFY(resampleTraceForDisplay(x, y, CurveGeometry(), p).second.contains(9.0));
        // A key that is not a number removes its point and breaks the curve there, just as a NaN
        // value does.
        x[7000] = qQNaN();
        QCOMPARE(countBreaks(resampleTraceForDisplay(x, y, CurveGeometry(), p).second), 1);
    }

    // Converting only the points the decimation keeps draws exactly what converting every point
    // drew: the same columns, extremes, break points and values, for each point-wise format.
    void decimationFromSamplesMatchesConvertedValues_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("sParam");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("xMode");
        QTest::addColumn<double>("visibleMin");
        QTest::addColumn<double>("visibleMax");
        // SWR and return loss depend on whether the parameter is a reflection, so those two
        // formats are run with both S11 and S21.
        const int s11 = int(TraceManager::SParam::S11);
        const int s21 = int(TraceManager::SParam::S21);
        struct Format
        {
            const char *name;
            int format;
            int sParam;
        };
        const Format formats[] = {{"dB", TraceManager::FormatMagnitudeDb, s21},
                                  {"linear", TraceManager::FormatMagnitudeLinear, s21},
                                  {"phase", TraceManager::FormatPhaseDeg, s21},
                                  {"phase rad", TraceManager::FormatPhaseRad, s11},
                                  {"real", TraceManager::FormatReal, s21},
                                  {"imaginary", TraceManager::FormatImaginary, s11},
                                  {"SWR", TraceManager::FormatSWR, s11},
                                  {"SWR of a transmission", TraceManager::FormatSWR, s21},
                                  {"return loss", TraceManager::FormatReturnLoss, s11},
                                  {"return loss of a transmission", TraceManager::FormatReturnLoss, s21}};
        const char *kinds[] = {"filter", "holes",      "zeros",    "flat",    "floor",
                               "full",   "descending", "revisits", "supplied"};
        for (const Format &f : formats) {
            // 100001 points are about 143 a column at the 700 pixels used below.
            for (const char *kind : kinds)
                QTest::addRow("%s, %s", f.name, kind)
                    << f.format << f.sParam << QString::fromLatin1(kind) << 100001 << 0 << 1e9 << 4e9;
            // A thirtieth of the span is visible, about 3300 points or nearly five a column, with
            // many points outside on both sides.
            QTest::addRow("%s, zoomed", f.name)
                << f.format << f.sParam << QStringLiteral("filter") << 100001 << 0 << 2.2e9 << 2.3e9;
            QTest::addRow("%s, log axis", f.name)
                << f.format << f.sParam << QStringLiteral("holes") << 100001 << 1 << 1e9 << 4e9;
            QTest::addRow("%s, column edges", f.name)
                << f.format << f.sParam << QStringLiteral("grid") << 5601 << 0 << 0.0 << 700.0;
            // 1400 is exactly twice the pixel width, the border case, and the 1201 points of the
            // next row lie below it.
            QTest::addRow("%s, two points per column", f.name)
                << f.format << f.sParam << QStringLiteral("filter") << 1400 << 0 << 1e9 << 4e9;
            QTest::addRow("%s, sparse", f.name)
                << f.format << f.sParam << QStringLiteral("holes") << 1201 << 0 << 1e9 << 4e9;
        }
    }

    void decimationFromSamplesMatchesConvertedValues()
    {
        QFETCH(int, format);
        QFETCH(int, sParam);
        QFETCH(QString, kind);
        QFETCH(int, points);
        QFETCH(int, xMode);
        QFETCH(double, visibleMin);
        QFETCH(double, visibleMax);
        const TraceSamples samples = awkwardSweep(points, kind);
        QVector<double> values;
        // The reference curve: convert all samples first, then resample the values. Both sides use
        // the same keys and the same settings.
        QVERIFY(TraceManager::convertSamplesToFormat(&samples, TraceManager::SParam(sParam),
                                                     TraceManager::TraceDataFormat(format), true, values));
        DisplayResampleParams p;
        p.visibleMin = visibleMin;
        p.visibleMax = visibleMax;
        p.pixelWidth = 700;
        p.xMode = xMode;
        const ResampledCurve converted = resampleTraceForDisplay(samples.x, values, CurveGeometry(), p);
        ResampledCurve kept;
        QVERIFY(resampleSamplesForDisplay(samples.x, samples, format,
                                          TraceManager::isReflectionSParam(TraceManager::SParam(sParam)), p,
                                          &kept));
        QString why;
        // Compares bit for bit and not within a tolerance, so the sample path has to convert the
        // points it keeps with the same arithmetic and break ties the same way.
        QVERIFY2(sameCurve(kept, converted, &why), qPrintable(why));
        // At no more than two points a column the curve may be a plain copy, so the size is
        // checked only above that. Three a column leaves room for breaks beside the two extremes.
        if (points > 2 * p.pixelWidth)
            QVERIFY(kept.first.size() <= 3 * p.pixelWidth + 2);
    }

    // Formats whose values need the whole trace, and curves drawn through an interpolation, are
    // left to the whole-trace conversion.
    void decimationFromSamplesDeclines_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("interpolation");
        QTest::newRow("unwrapped phase") << int(TraceManager::FormatUnwrappedPhase) << false;
        QTest::newRow("group delay") << int(TraceManager::FormatGroupDelay) << false;
        QTest::newRow("Smith") << int(TraceManager::FormatSmithImpedanceRj) << false;
        QTest::newRow("polar") << int(TraceManager::FormatPolarChart) << false;
        QTest::newRow("TDR") << int(TraceManager::FormatTdrImpulseDb) << false;
        // Magnitude in dB is accepted without interpolation, so here the interpolation setting
        // alone has to cause the refusal.
        QTest::newRow("interpolated curve") << int(TraceManager::FormatMagnitudeDb) << true;
    }

    void decimationFromSamplesDeclines()
    {
        QFETCH(int, format);
        QFETCH(bool, interpolation);
        const TraceSamples samples = awkwardSweep(1001, QStringLiteral("filter"));
        DisplayResampleParams p;
        p.visibleMin = 1e9;
        p.visibleMax = 4e9;
        p.pixelWidth = 700;
        p.interpolationAllowed = interpolation;
        ResampledCurve out;
        QVERIFY(!resampleSamplesForDisplay(samples.x, samples, format, true, p, &out));
    }

    // Plots of the same width showing the same samples share one curve; a change in place or
    // another width gets its own.
    void decimationFromSamplesFollowsItsInputs()
    {
        TraceSamples samples = awkwardSweep(20001, QStringLiteral("filter"));
        DisplayResampleParams p;
        p.visibleMin = 1e9;
        p.visibleMax = 4e9;
        p.pixelWidth = 700;
        ResampledCurve first;
        ResampledCurve again;
        QVERIFY(
            resampleSamplesForDisplay(samples.x, samples, TraceManager::FormatMagnitudeDb, false, p, &first));
        QVERIFY(
            resampleSamplesForDisplay(samples.x, samples, TraceManager::FormatMagnitudeDb, false, p, &again));
        // Compares addresses, not contents: the second result has to share the array of the first,
        // which QVector's implicit sharing allows. A needless copy on the way would fail here.
        QCOMPARE(again.first.constData(), first.first.constData());
        QVERIFY(
            resampleSamplesForDisplay(samples.x, samples, TraceManager::FormatPhaseDeg, false, p, &again));
        // The same samples and width in another format must not be answered with the curve of the
        // first format.
        QVERIFY(again.second != first.second);
        samples.re[10000] = 40.0; // written in place
        QVERIFY(
            resampleSamplesForDisplay(samples.x, samples, TraceManager::FormatMagnitudeDb, false, p, &again));
        // 40 is about 32 dB, far above the filter, so the point is the highest of its column and
        // must be kept. contains() compares exactly, so this expression has to round as the
        // conversion does.
        QVERIFY(again.second.contains(20.0 * std::log10(std::hypot(40.0, samples.im.at(10000)))));
        p.pixelWidth = 300;
        QVERIFY(
            resampleSamplesForDisplay(samples.x, samples, TraceManager::FormatMagnitudeDb, false, p, &again));
        QVERIFY(again.first.size() <= 2 * 300 + 2);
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
        // The 800 evenly spaced positions and the 201 points share just the two ends, which count
        // once: 999.
        QTest::newRow("sparse, smooth") << 201 << true << 0 << 0.0 << 200.0 << 800 + 201 - 2;
        QTest::newRow("sparse, no smoothing") << 201 << false << 0 << 0.0 << 200.0 << 201;
        QTest::newRow("log axis from 0 copies") << 10001 << false << 1 << 0.0 << 10001.0 << 10001;
        // No key lies between 3.2 and 3.8, but points 3 and 4 are kept so that the line crossing
        // the view is still drawn. A range of zero width gives nothing at all.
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
        // Log rows start at 1 because key 0 has no logarithm and the geometry would leave it out,
        // and the points would no longer match their expected count.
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

// The constructor of this static object receives the runner at program start. The test object
// lives only while the runner is called, and the result of qExec, the number of failed tests, is
// passed back.
static TraceTest::Register registerCurves([](int argc, char **argv) {
    CurvesTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_curves.moc"
