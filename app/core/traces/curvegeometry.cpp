/*
 * Cuts a trace into runs of usable points and evaluates a continuous curve through each run. build
 * starts a new run after an unusable sample or where x does not grow, and gives each run its
 * tangents; valueAt looks up the run that contains x and evaluates between the two neighbouring
 * points. Runs store x on the transformed axis, so valueAt takes the logarithm before searching,
 * while firstX and lastX undo it. Between runs the curve has no value.
 */
#include "traces/curvegeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Zero has no sign here, so a flat interval never matches, not even another flat one.
bool sameSign(double a, double b)
{
    return (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0);
}

// Three-point slope at an end; h0 and d0 belong to the outermost interval. With h0 = h1 = 1 and d0
// = 1, d1 = 5 gives -1, which points the wrong way and becomes 0; d1 = -5 gives 4, which is cut to
// 3.
double endSlope(double h0, double h1, double d0, double d1)
{
    const double m = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
    if (!sameSign(m, d0))
        return 0.0;
    if (sameSign(d0, d1))
        return m;
    return std::abs(m) > 3.0 * std::abs(d0) ? 3.0 * d0 : m;
}

bool evaluateSegment(const CurveSegment &segment, int interpolation, double xt, double *y)
{
    const int n = std::min(segment.x.size(), segment.y.size());
    if (n == 0)
        return false;
    // A lone point has a value only at exactly its own position.
    if (n == 1) {
        if (xt != segment.x.at(0))
            return false;
        *y = segment.y.at(0);
        return std::isfinite(*y);
    }
    const auto upper = std::upper_bound(segment.x.constBegin(), segment.x.constBegin() + n, xt);
    // At the last point upper_bound returns the end; the clamp then picks the final interval, with
    // t = 1. For n = 4 that is k = 2 instead of 3.
    const int k = std::clamp(int(upper - segment.x.constBegin()) - 1, 0, n - 2);
    const double h = segment.x.at(k + 1) - segment.x.at(k);
    if (!(h > 0.0))
        return false;
    const double t = std::clamp((xt - segment.x.at(k)) / h, 0.0, 1.0);
    const double y0 = segment.y.at(k);
    const double y1 = segment.y.at(k + 1);
    double value;
    // Tangents are slopes per unit of transformed x, hence the factor h. If their count does not
    // fit the points, the segment is drawn as a straight line.
    if (interpolation != 0 && segment.tangents.size() == n) {
        const double t2 = t * t;
        const double t3 = t2 * t;
        value = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * segment.tangents.at(k) +
                (3 * t2 - 2 * t3) * y1 + (t3 - t2) * h * segment.tangents.at(k + 1);
    } else {
        value = (1.0 - t) * y0 + t * y1;
    }
    *y = value;
    return std::isfinite(value);
}

} // namespace

QVector<double> pchipTangents(const QVector<double> &x, const QVector<double> &y)
{
    const int n = std::min(x.size(), y.size());
    QVector<double> m(n, 0.0);
    if (n < 2)
        return m;
    QVector<double> h(n - 1);
    QVector<double> d(n - 1);
    for (int k = 0; k < n - 1; ++k) {
        h[k] = x.at(k + 1) - x.at(k);
        // Needs strictly increasing x; build ensures it by closing a run at a repeated x.
        d[k] = (y.at(k + 1) - y.at(k)) / h[k];
    }
    if (n == 2) {
        m[0] = m[1] = d[0];
        return m;
    }
    for (int k = 1; k < n - 1; ++k) {
        // At a peak, a dip or a flat interval the tangent stays 0, which keeps the cubic from
        // overshooting the samples.
        if (sameSign(d[k - 1], d[k])) {
            const double w1 = 2.0 * h[k] + h[k - 1];
            const double w2 = h[k] + 2.0 * h[k - 1];
            // Weighted harmonic mean, pulled towards the flatter side: with equal spacing, slopes
            // 1 and 3 give 1.5, not 2.
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
        }
    }
    m[0] = endSlope(h[0], h[1], d[0], d[1]);
    // The same rule mirrored: the last interval takes the outer place.
    m[n - 1] = endSlope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    return m;
}

bool CurveGeometry::build(const QVector<double> &xs, const QVector<double> &ys, int xModeIn, int interp)
{
    segments.clear();
    xMode = xModeIn;
    interpolation = interp;
    const int n = std::min(xs.size(), ys.size());
    CurveSegment pending;
    bool havePrevious = false;
    double previous = 0.0;

    const auto close = [&]() {
        if (pending.x.isEmpty())
            return;
        pending.tangents =
            interpolation == 1 ? pchipTangents(pending.x, pending.y) : QVector<double>(pending.x.size(), 0.0);
        segments.append(pending);
        pending = CurveSegment();
    };

    for (int i = 0; i < n; ++i) {
        const double xv = xs.at(i);
        const double yv = ys.at(i);
        double xt = xv;
        bool usable = std::isfinite(xv) && std::isfinite(yv);
        if (usable && xMode == 1) {
            usable = xv > 0.0;
            if (usable) {
                xt = std::log(xv);
                usable = std::isfinite(xt);
            }
        }
        if (!usable) {
            close();
            // The next usable point opens a fresh run, so it is not compared with the x before the
            // gap.
            havePrevious = false;
            continue;
        }
        // A repeated or falling x ends the run: x of 1, 2, 2, 3 becomes the runs 1, 2 and 2, 3, a
        // vertical step.
        if (havePrevious && !(xt > previous))
            close();
        pending.x.append(xt);
        pending.y.append(yv);
        previous = xt;
        havePrevious = true;
    }
    close();
    return !segments.isEmpty();
}

bool CurveGeometry::valueAt(double x, double *y) const
{
    if (!std::isfinite(x) || !y)
        return false;
    double xt = x;
    if (xMode == 1) {
        if (!(x > 0.0))
            return false;
        xt = std::log(x);
        if (!std::isfinite(xt))
            return false;
    }
    // Runs may touch or overlap in x; the earliest one that contains the position answers.
    for (const CurveSegment &segment : segments) {
        if (segment.x.isEmpty())
            continue;
        if (xt >= segment.x.first() && xt <= segment.x.last())
            return evaluateSegment(segment, interpolation, xt, y);
    }
    return false;
}

double CurveGeometry::firstX() const
{
    if (segments.isEmpty() || segments.first().x.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    // The start of the first run in sample order, which is not the smallest x if the samples run
    // backwards.
    const double v = segments.first().x.first();
    return xMode == 1 ? std::exp(v) : v;
}

double CurveGeometry::lastX() const
{
    if (segments.isEmpty() || segments.last().x.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    const double v = segments.last().x.last();
    return xMode == 1 ? std::exp(v) : v;
}
