// The searches on a trace's samples: its window, interpolation, extremes, level crossings and the
// bandwidths found from them.
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"
#include "markers/markersearchinternal.h"
#include "traces/tracemanager.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

using MarkerSearchInternal::isFiniteValue;

namespace {

// The tolerance is absolute up to magnitude 1 and relative above it: 1e-12 for values around 0.5,
// but 1e-3 for values around 1e9. Values that are not finite compare unequal, even to themselves.
bool equalWithin(double a, double b)
{
    return isFiniteValue(a) && isFiniteValue(b) &&
           std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

// First index with x[k] >= s over the first n values.
int lowerBound(const QVector<double> &x, int n, double s)
{
    // Binary search, so x must ascend over the first n values. The result is n when all of them
    // lie below s; callers must check that before indexing.
    return int(std::lower_bound(x.constBegin(), x.constBegin() + n, s) - x.constBegin());
}

// Candidate crossing of a segment; `preferFirst` picks (x0, y0) when both ends lie on the level.
bool segmentCandidate(double x0, double y0, double x1, double y1, double target, bool preferFirst,
                      double &out)
{
    // The ends are tested before interpolating, so a sample on the level yields its own x without
    // rounding.
    const bool on0 = equalWithin(y0, target);
    const bool on1 = equalWithin(y1, target);
    if (on0 && on1) {
        // The whole segment lies on the level. The leftward walk passes false and gets x1, the
        // rightward walk passes true and gets x0: in both cases the end nearer the reference.
        out = preferFirst ? x0 : x1;
        return true;
    }
    if (on0) {
        out = x0;
        return true;
    }
    if (on1) {
        out = x1;
        return true;
    }
    const double d0 = y0 - target;
    const double d1 = y1 - target;
    // Both ends on one side means no crossing. The equality test also keeps the division below
    // away from a vanishing difference.
    if ((d0 < 0 && d1 < 0) || (d0 > 0 && d1 > 0) || equalWithin(y0, y1))
        return false;
    // With y0 = -2, y1 = -4 and target -3, t is 0.5 and the crossing lies midway between x0 and
    // x1.
    const double t = (target - y0) / (y1 - y0);
    if (t < 0.0 || t > 1.0)
        return false;
    out = x0 + (x1 - x0) * t;
    return isFiniteValue(out);
}

} // namespace
MarkerSearchController::TraceWindow MarkerSearchController::buildTraceWindow(int traceId) const
{
    TraceWindow w;
    w.traceId = traceId;
    if (!m_traceManager || !m_display || traceId < 1)
        return w;
    // The type is asked for on each call; the callback set by the constructor answers 0, which
    // lets the search go on.
    if (m_sweepType() != 0) {
        w.status = SearchUnsupportedAxis;
        return w;
    }
    if (!m_traceManager->findTrace(traceId))
        return w;
    if (m_traceManager->traceFormat(traceId) != TraceManager::FormatMagnitudeDb) {
        w.status = SearchUnsupportedFormat;
        return w;
    }
    const TraceSamples *data = m_traceManager->traceData(traceId);
    QVector<double> values;
    if (!data || !m_traceManager->displayValues(traceId, values))
        return w;
    // Samples and display values may differ in length. The shorter one counts, so x and y stay
    // paired and equally long, as computeXDbBandwidth demands.
    const int n = std::min(data->x.size(), values.size());
    if (n < 3) {
        w.status = SearchTooFewPoints;
        return w;
    }
    w.x = data->x.mid(0, n);
    w.y = values.mid(0, n);
    // The revision travels with the window into the result, which thereby names the data it was
    // computed from.
    w.dataRevision = m_traceManager->traceDataRevision(traceId);
    w.status = SearchOk;
    return w;
}

// Linear interpolation without extrapolation: outside the range of x the point stays not found.
// The second value of the returned point is a fractional sample position. With x = {10, 20}, y =
// {0, -4} and s = 15, k is 1 and t is 0.5, giving position 0.5 and y = -2.
MarkerSearchController::Point MarkerSearchController::interpolateAt(const QVector<double> &x,
                                                                    const QVector<double> &y, double s)
{
    Point p;
    const int n = std::min(x.size(), y.size());
    if (n < 2 || !isFiniteValue(s) || s < x[0] || s > x[n - 1])
        return p;
    const int k = lowerBound(x, n, s);
    // A hit on a sample needs just that sample to be finite; a gap beside it does no harm.
    if (k < n && equalWithin(x[k], s)) {
        if (!isFiniteValue(y[k]))
            return p;
        return Point{true, double(k), x[k], y[k]};
    }
    if (k == 0 || k == n)
        return p;
    // The step in x must be positive as well, since it is the divisor below.
    if (!isFiniteValue(x[k - 1]) || !isFiniteValue(y[k - 1]) || !isFiniteValue(x[k]) ||
        !isFiniteValue(y[k]) || !(x[k] - x[k - 1] > 0))
        return p;
    const double t = (s - x[k - 1]) / (x[k] - x[k - 1]);
    return Point{true, (k - 1) + t, s, y[k - 1] + (y[k] - y[k - 1]) * t};
}

// Finds the highest or lowest finite sample and, if it belongs to a flat top or bottom, moves to
// the middle of that plateau.
MarkerSearchController::Point MarkerSearchController::findExtremum(const QVector<double> &x,
                                                                   const QVector<double> &y, bool maximum)
{
    Point p;
    const int n = std::min(x.size(), y.size());
    int best = -1;
    for (int i = 0; i < n; ++i) {
        if (!isFiniteValue(x[i]) || !isFiniteValue(y[i]))
            continue;
        // The strict comparison keeps the first of several equal extremes, so of two separate
        // equal peaks the left one wins.
        if (best < 0 || (maximum ? y[i] > y[best] : y[i] < y[best]))
            best = i;
    }
    if (best < 0)
        return p;
    const double v = y[best];
    int lo = best;
    // Neighbours are compared with the extreme itself and not with each other, so a gentle slope
    // cannot widen the plateau step by step.
    while (lo > 0 && isFiniteValue(x[lo - 1]) && isFiniteValue(y[lo - 1]) && equalWithin(y[lo - 1], v))
        --lo;
    int hi = best;
    while (hi + 1 < n && isFiniteValue(x[hi + 1]) && isFiniteValue(y[hi + 1]) && equalWithin(y[hi + 1], v))
        ++hi;
    // A plateau over samples 4 to 7 has its centre at 5.5, so x is taken midway between x[5] and
    // x[6]. Over samples 4 to 6 the centre is 5 and x[5] is used as it is.
    const double c = (lo + hi) / 2.0;
    double xs = x[best];
    if (lo != hi) {
        const int f = int(std::floor(c));
        const int ce = int(std::ceil(c));
        xs = x[f] + (x[ce] - x[f]) * (c - f);
    }
    return Point{true, c, xs, v};
}

// Walks outwards from the reference, segment by segment, and stops at the nearest crossing on each
// side. Segment i joins samples i and i + 1.
MarkerSearchController::Crossings MarkerSearchController::findLevelCrossings(const QVector<double> &x,
                                                                             const QVector<double> &y,
                                                                             double reference, double target)
{
    Crossings c;
    const int n = std::min(x.size(), y.size());
    if (n < 2 || !isFiniteValue(reference) || !isFiniteValue(target))
        return c;
    const int k = lowerBound(x, n, reference);
    int leftStart;
    int rightStart;
    // A reference on a sample separates two segments; otherwise both walks begin in the segment
    // around it. With x = {0, 1, 2, 3}, reference 1 starts left at segment 0 and right at segment
    // 1, while reference 1.5 starts both at segment 1.
    if (k < n && equalWithin(x[k], reference)) {
        leftStart = k - 1;
        rightStart = k;
    } else {
        leftStart = rightStart = std::clamp(k - 1, 0, n - 2);
    }
    leftStart = std::min(leftStart, n - 2);
    rightStart = std::clamp(rightStart, 0, n - 1);

    auto segmentFinite = [&](int i) {
        return isFiniteValue(x[i]) && isFiniteValue(y[i]) && isFiniteValue(x[i + 1]) &&
               isFiniteValue(y[i + 1]);
    };
    for (int i = leftStart; i >= 0; --i) {
        // A gap in the data ends the walk, because the curve may have crossed the level unseen
        // inside it.
        if (!segmentFinite(i))
            break;
        double cand;
        // The segment around the reference may cross the level on the other side of it, hence the
        // position test. Crossings at the reference itself are skipped.
        if (segmentCandidate(x[i], y[i], x[i + 1], y[i + 1], target, false, cand) && cand < reference &&
            !equalWithin(cand, reference)) {
            c.leftFound = true;
            c.leftX = cand;
            break;
        }
    }
    for (int i = rightStart; i <= n - 2; ++i) {
        if (!segmentFinite(i))
            break;
        double cand;
        if (segmentCandidate(x[i], y[i], x[i + 1], y[i + 1], target, true, cand) && cand > reference &&
            !equalWithin(cand, reference)) {
            c.rightFound = true;
            c.rightX = cand;
            break;
        }
    }
    return c;
}

// Looks for the points where the trace has changed by `level` from the reference value. With a
// peak of -1 dB and level -3 the target is -4 dB.
XDbSearchResult MarkerSearchController::computeXDbBandwidth(const TraceWindow &window, double level,
                                                            Reference reference, Direction direction,
                                                            double referenceStimulus)
{
    XDbSearchResult r;
    r.traceId = window.traceId;
    r.dataRevision = window.dataRevision;
    r.direction = direction;
    r.levelDb = level;
    const QVector<double> &x = window.x;
    const QVector<double> &y = window.y;
    if (x.size() < 3 || y.size() < 3 || x.size() != y.size()) {
        r.status = SearchTooFewPoints;
        return r;
    }
    for (int i = 0; i < x.size(); ++i) {
        // The binary search and the interpolation both rely on strictly ascending x, so a repeated
        // stimulus is rejected too.
        if (!isFiniteValue(x[i]) || (i > 0 && !(x[i] > x[i - 1]))) {
            r.status = SearchInvalidStimulus;
            return r;
        }
    }
    // A level of 0 would put the target on the reference value itself.
    if (!isFiniteValue(level) || level == 0.0) {
        r.status = SearchInvalidLevel;
        return r;
    }
    Point ref;
    if (reference == Peak) {
        // The sign of the level picks the extreme: a negative level measures down from the
        // maximum, a positive one up from the minimum, as for a notch.
        ref = findExtremum(x, y, level < 0);
    } else {
        if (!isFiniteValue(referenceStimulus)) {
            r.status = SearchMarkerUnavailable;
            return r;
        }
        // A reference outside the sweep is moved to the nearest edge, since interpolateAt refuses
        // such positions.
        ref = interpolateAt(x, y, std::clamp(referenceStimulus, x.first(), x.last()));
    }
    if (!ref.found) {
        r.status = SearchNoReferencePoint;
        return r;
    }
    // Filled in before the crossings are known, so that callers can still mark the reference when
    // a crossing is missing.
    r.referenceX = ref.x;
    r.referenceValue = ref.y;
    r.targetValue = ref.y + level;
    const Crossings c = findLevelCrossings(x, y, r.referenceX, r.targetValue);
    if ((direction == Left || direction == Both) && c.leftFound)
        r.leftX = c.leftX;
    if ((direction == Right || direction == Both) && c.rightFound)
        r.rightX = c.rightX;
    switch (direction) {
    case Left:
        r.status = isFiniteValue(r.leftX) ? SearchOk : SearchNoLeftCrossing;
        break;
    case Right:
        r.status = isFiniteValue(r.rightX) ? SearchOk : SearchNoRightCrossing;
        break;
    case Both:
        // The status names the missing side, while the crossing that was found stays in the
        // result.
        if (isFiniteValue(r.leftX) && isFiniteValue(r.rightX))
            r.status = SearchOk;
        else if (isFiniteValue(r.leftX))
            r.status = SearchNoRightCrossing;
        else if (isFiniteValue(r.rightX))
            r.status = SearchNoLeftCrossing;
        else
            r.status = SearchNoCrossing;
        break;
    }
    return r;
}

BandwidthSearchResult MarkerSearchController::computeBandwidthSearch(const TraceWindow &window, double level,
                                                                     Reference reference,
                                                                     double referenceStimulus)
{
    BandwidthSearchResult r;
    r.traceId = window.traceId;
    r.dataRevision = window.dataRevision;
    // Needs both edges. On failure the reference and a single edge found are still copied into the
    // result.
    const XDbSearchResult x = computeXDbBandwidth(window, level, reference, Both, referenceStimulus);
    r.referenceX = x.referenceX;
    r.referenceValue = x.referenceValue;
    r.targetValue = x.targetValue;
    r.leftX = x.leftX;
    r.rightX = x.rightX;
    r.status = x.status;
    if (r.status != SearchOk)
        return r;
    // Edges at 990 and 1010 give centre 1000, bandwidth 20 and, below, q = 50.
    r.centerX = (r.rightX + r.leftX) * 0.5;
    r.bandwidth = r.rightX - r.leftX;
    // Set in advance so that each early return below reports it; SearchOk replaces it once all
    // checks have passed.
    r.status = SearchInvalidBandwidth;
    if (!(r.bandwidth > 0) || !isFiniteValue(r.bandwidth) || !isFiniteValue(r.centerX))
        return r;
    r.q = r.centerX / r.bandwidth;
    if (!isFiniteValue(r.q))
        return r;
    const Point centre = interpolateAt(window.x, window.y, r.centerX);
    if (!centre.found || !isFiniteValue(centre.y))
        return r;
    r.centerValue = centre.y;
    r.status = SearchOk;
    return r;
}

// Picks the reference stimulus in three steps: the selected marker if it is active and on this
// trace, then marker 2 whether active or not, then the middle of the stimulus span.
bool MarkerSearchController::referenceMarkerX(int traceId, const TraceWindow &window, double &x) const
{
    const int n = window.x.size();
    if (!m_markerManager || n == 0)
        return false;
    auto stimulusOf = [&](int localId, bool needActive, double &out) {
        const ::Marker *m = m_markerManager->get(traceId, localId);
        if (!m || (needActive && !m->active))
            return false;
        const double d = m->dataIndex;
        if (!isFiniteValue(d) || d < 0 || d > n - 1)
            return false;
        // dataIndex may lie between samples: 2.25 gives a quarter of the way from x[2] to x[3].
        const int lo = std::clamp(int(std::floor(d)), 0, n - 1);
        const int hi = std::clamp(int(std::ceil(d)), 0, n - 1);
        const double frac = lo == hi ? 0.0 : d - lo;
        out = window.x[lo] + (window.x[hi] - window.x[lo]) * frac;
        return isFiniteValue(out);
    };
    int c = -1;
    int l = -1;
    if (m_markerManager->selectedMarker(c, l) && c == traceId && stimulusOf(l, true, x))
        return true;
    if (stimulusOf(2, false, x))
        return true;
    x = window.x[0] + (window.x[n - 1] - window.x[0]) * 0.5;
    return isFiniteValue(x);
}
