#ifndef LUMETRA_TRACES_RESAMPLEPOINTS_H
#define LUMETRA_TRACES_RESAMPLEPOINTS_H

#include "traces/displayresample.h"

#include <cmath>
#include <limits>
#include <utility>

// The two decimations' shared point rules: where a stimulus stands on the plot's axis, and how a
// point joins a curve.
namespace ResamplePoints {

// A stimulus on the plot's axis: its logarithm on a logarithmic axis; NaN where it has no place.
inline double onAxis(double v, int xMode)
{
    if (!std::isfinite(v))
        return std::numeric_limits<double>::quiet_NaN();
    if (xMode == 1)
        return v > 0.0 ? std::log(v) : std::numeric_limits<double>::quiet_NaN();
    return v;
}

// Appends a point; an equal x replaces the last y so the plot never sees a vertical duplicate.
inline void appendPoint(ResampledCurve &out, double x, double y)
{
    if (!out.first.isEmpty() && out.first.last() == x) {
        out.second.last() = y;
        return;
    }
    out.first.append(x);
    out.second.append(y);
}

// The visible points and one neighbour on each side: [first, end) of the first n points of a
// stimulus in order. A NaN fails "x < low" as well, so it ends the search like a point in range.
inline std::pair<int, int> visibleSpan(const QVector<double> &x, int n, double low, double high)
{
    int i0 = 0;
    while (i0 < n && x.at(i0) < low)
        ++i0;
    const int start = i0 > 0 ? i0 - 1 : 0;
    int j = start;
    while (j < n && x.at(j) <= high)
        ++j;
    return {start, j + 1 < n ? j + 1 : n};
}

} // namespace ResamplePoints

#endif
