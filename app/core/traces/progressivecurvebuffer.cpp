/*
 * Keeps a finished sweep and a running one for a curve and merges them point by point for drawing.
 * Frames enter live through followLiveSweep or updateLiveSweep; commitSweep and takeCompleteSweep
 * move the outcome into complete and empty live. composeCurve reads both without changing them and
 * mixes them only when sameGrid says their x values agree. For equal non-zero tags and equal
 * lengths sameGrid leaves the decision to strictGridMatch, which remembers its last answer per
 * thread.
 */
#include "traces/progressivecurvebuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CurveSamples::CurveSamples(const QVector<double> &xs, const QVector<double> &ys, quint64 t)
{
    assign(xs, ys, t);
}

// The longer vector is cut to the shorter, so x and y stay equally long. If either is empty the
// tag goes back to 0 as well.
void CurveSamples::assign(const QVector<double> &xs, const QVector<double> &ys, quint64 t)
{
    const int n = std::min(xs.size(), ys.size());
    if (n == 0) {
        clear();
        return;
    }
    x = xs.size() == n ? xs : xs.mid(0, n);
    y = ys.size() == n ? ys : ys.mid(0, n);
    tag = t;
}

void CurveSamples::clear()
{
    x.clear();
    y.clear();
    tag = 0;
}

// Relative tolerance with an absolute floor: near 1e9 a difference of 1 still passes, below
// magnitude 1 the limit is 1e-9. An infinity against a finite number would pass too, so callers
// test for finite values first.
bool gridValuesClose(double u, double v)
{
    return std::abs(u - v) <= 1e-9 * std::max({1.0, std::abs(u), std::abs(v)});
}

bool sameGrid(const CurveSamples &a, const CurveSamples &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const int la = a.length();
    const int lb = b.length();
    if (a.tag != 0 && a.tag == b.tag && la == lb)
        return strictGridMatch(a, b);
    // Grids of different length match when the shorter is the start of the longer, but one shared
    // point is too little to tell.
    const int m = std::min(la, lb);
    if (la != lb && m < 2)
        return false;
    for (int i = 0; i < m; ++i) {
        const double u = a.x.at(i);
        const double v = b.x.at(i);
        if (!std::isfinite(u) || !std::isfinite(v) || !gridValuesClose(u, v))
            return false;
    }
    return true;
}

namespace {

// Shared data is recognised by its pointer. Otherwise bits are compared, so a NaN equals itself
// and a grid holding one is still found again.
bool sameValues(const QVector<double> &u, const QVector<double> &v, int n)
{
    return u.size() >= n && v.size() >= n &&
           (u.constData() == v.constData() ||
            std::memcmp(u.constData(), v.constData(), sizeof(double) * n) == 0);
}

} // namespace

bool strictGridMatch(const CurveSamples &a, const CurveSamples &b)
{
    const int n = a.length();
    if (n != b.length() || n < 2)
        return false;
    // Every update of a sweep in progress asks again about the same two grids: the last pair
    // checked is kept (the copies hold their data unchanged) and compared bit for bit.
    thread_local struct
    {
        QVector<double> a, b;
        int n = 0;
        bool match = false;
    } last;
    if (last.n == n && sameValues(a.x, last.a, n) && sameValues(b.x, last.b, n))
        return last.match;
    last.a = a.x;
    last.b = b.x;
    last.n = n;
    // Stored as false before the tests, so each early return below leaves the right answer for the
    // next call.
    last.match = false;
    for (const CurveSamples *s : {&a, &b}) {
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(s->x.at(i)) || (i > 0 && !(s->x.at(i) > s->x.at(i - 1))))
                return false;
        }
    }
    if (!gridValuesClose(a.x.first(), b.x.first()) || !gridValuesClose(a.x.at(n - 1), b.x.at(n - 1)))
        return false;
    for (int i = 1; i < n - 1; ++i) {
        const double spacing = std::min({a.x.at(i) - a.x.at(i - 1), a.x.at(i + 1) - a.x.at(i),
                                         b.x.at(i) - b.x.at(i - 1), b.x.at(i + 1) - b.x.at(i)});
        // Inner points may drift by 0.45 of the smallest neighbouring gap: with a spacing of 10 a
        // shift of 4.5 passes and 5 does not. Staying under half a gap keeps a point from matching
        // its neighbour's place.
        const double tolerance =
            std::max(0.45 * spacing, 1e-9 * std::max({1.0, std::abs(a.x.at(i)), std::abs(b.x.at(i))}));
        if (std::abs(a.x.at(i) - b.x.at(i)) > tolerance)
            return false;
    }
    last.match = true;
    return true;
}

void ProgressiveCurveBuffer::updateLiveSweep(const QVector<double> &x, const QVector<double> &y,
                                             bool isPartial, quint64 tag)
{
    live.assign(x, y, tag);
    // A finished sweep on another grid cannot fill the gaps of this one, so it is dropped.
    if (!complete.isEmpty() && !live.isEmpty() && !sameGrid(complete, live))
        complete.clear();
    partial = isPartial && !live.isEmpty();
}

// Picks a base (live, else complete, else the new sweep) and writes the new finite points over it,
// so a NaN keeps the base value: y 1, 2, 3 with 4, NaN, 6 gives 4, 2, 6. The result stays in live;
// complete is not changed.
void ProgressiveCurveBuffer::acceptCompleteSweep(const QVector<double> &x, const QVector<double> &y,
                                                 quint64 tag)
{
    const CurveSamples s(x, y, tag);
    if (s.isEmpty())
        return;
    const auto taggedMatch = [&s](const CurveSamples &c) {
        return c.tag != 0 && c.tag == s.tag && c.length() == s.length();
    };
    if (!live.isEmpty() && (taggedMatch(live) || sameGrid(live, s))) {
        // keep live as the base
    } else if (!complete.isEmpty() && (taggedMatch(complete) || sameGrid(complete, s))) {
        live = complete;
    } else {
        live = s;
    }
    // sameGrid also accepts a base of another length, which cannot be overwritten index by index;
    // the new sweep is then taken whole.
    if (live.length() != s.length() || ((live.tag == 0 || live.tag != s.tag) && !sameGrid(live, s))) {
        live = s;
    } else {
        const int n = s.length();
        live.x = s.x;
        live.y.resize(n);
        for (int i = 0; i < n; ++i) {
            if (std::isfinite(s.x.at(i)) && std::isfinite(s.y.at(i)))
                live.y[i] = s.y.at(i);
        }
    }
    partial = false;
}

void ProgressiveCurveBuffer::seedCompleteSweep(const QVector<double> &x, const QVector<double> &y,
                                               quint64 tag)
{
    if (complete.isEmpty())
        complete.assign(x, y, tag);
}

namespace {

bool lostReceivedPoint(const CurveSamples &previous, const QVector<double> &y)
{
    const int n = std::min(previous.length(), y.size());
    for (int i = 0; i < n; ++i)
        if (std::isfinite(previous.y.at(i)) && !std::isfinite(y.at(i)))
            return true;
    // A shorter frame has lost points too, even if the ones it still has are finite.
    return previous.length() > y.size();
}

} // namespace

void ProgressiveCurveBuffer::followLiveSweep(const QVector<double> &x, const QVector<double> &y, quint64 tag)
{
    // The commit must come before live is overwritten. With live 1, 2, NaN over complete 7, 8, 9,
    // a frame 5, NaN, NaN lacks the second point, so complete becomes 1, 2, 9 and live starts
    // again with 5.
    if (!live.isEmpty() && lostReceivedPoint(live, y))
        commitSweep(live.length() - 1);
    updateLiveSweep(x, y, true, tag);
}

void ProgressiveCurveBuffer::takeCompleteSweep(const QVector<double> &x, const QVector<double> &y,
                                               quint64 tag)
{
    const CurveSamples s(x, y, tag);
    if (s.isEmpty())
        return;
    complete = s;
    live.clear();
    partial = false;
}

bool ProgressiveCurveBuffer::composeCurve(int lastIndex, QVector<double> *x, QVector<double> *y) const
{
    const int completeN = (live.isEmpty() || sameGrid(complete, live)) ? complete.length() : 0;
    const int liveN = live.length();
    // Live points up to lastIndex; past the end of both sweeps nothing is drawn.
    const int liveUsed = lastIndex < 0 ? 0 : (lastIndex >= liveN ? liveN : lastIndex + 1);
    // With five points in both sweeps and lastIndex 2, points 0 to 2 may come from live and 3 to 4
    // come from complete.
    const int n = std::max(completeN, liveUsed);
    QVector<double> outX(n);
    QVector<double> outY(n);
    double *ox = outX.data();
    double *oy = outY.data();
    const double *cx = complete.x.constData();
    const double *cy = complete.y.constData();
    const double *lx = live.x.constData();
    const double *ly = live.y.constData();
    for (int i = 0; i < n; ++i) {
        // A point the live sweep has not received yet shows the complete sweep's.
        if (i < liveUsed && ((std::isfinite(lx[i]) && std::isfinite(ly[i])) || i >= completeN)) {
            ox[i] = lx[i];
            oy[i] = ly[i];
        } else {
            ox[i] = cx[i];
            oy[i] = cy[i];
        }
    }
    const bool any = n > 0;
    if (x)
        *x = outX;
    if (y)
        *y = outY;
    return any;
}

void ProgressiveCurveBuffer::commitSweep(int lastIndex)
{
    QVector<double> x;
    QVector<double> y;
    composeCurve(lastIndex, &x, &y);
    const quint64 tag = !live.isEmpty() ? live.tag : complete.tag;
    const CurveSamples result(x, y, tag);
    // The result is empty when no live point was asked for and complete is empty or on another
    // grid. The whole live sweep is then kept if it was partial or nothing else is stored.
    if (!result.isEmpty())
        complete = result;
    else if (!live.isEmpty() && (partial || complete.isEmpty()))
        complete = live;
    live.clear();
    partial = false;
}

bool ProgressiveCurveBuffer::hasLivePoint(int index) const
{
    return index >= 0 && !live.isEmpty() && index < live.length();
}

// During a partial sweep the index argument is ignored in favour of the last live point, still
// bounded by limit. Without live points limit is not applied, and the answer is -1 if complete is
// empty too.
int ProgressiveCurveBuffer::clampedLiveIndex(int index, int limit) const
{
    if (!live.isEmpty()) {
        const int l = live.length();
        return std::min({partial ? l - 1 : index, limit, l - 1});
    }
    return complete.length() - 1;
}
