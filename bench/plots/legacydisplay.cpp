// The display decimation as it was before it walked plain arrays: the baseline of the
// resampling benchmark, kept word for word.
#include "legacydisplay.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Thins a curve for display by sorting its finite visible points into one bin per pixel column and
// keeping each bin's lowest and highest point. The first and last visible points join these
// candidates, which are then put back into source order without duplicates. Where unusable samples
// lie between two neighbouring candidates, a NaN point goes between them. A window with no usable
// transformed span is handed to copyVisibleRange instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Mode 1 takes the natural logarithm, so zero and negative values become NaN and callers must test
// the result.
double transformed(double v, int xMode)
{
    if (!std::isfinite(v))
        return kNaN;
    if (xMode == 1)
        return v > 0.0 ? std::log(v) : kNaN;
    return v;
}

// Appends a point; an equal x replaces the last y so the plot never sees a vertical duplicate.
void appendPoint(ResampledCurve &out, double x, double y)
{
    if (!out.first.isEmpty() && out.first.last() == x) {
        out.second.last() = y;
        return;
    }
    out.first.append(x);
    out.second.append(y);
}

struct BinPoint
{
    // -1 means no point has been recorded yet.
    int index = -1;
    double x = 0.0;
    double y = 0.0;
};

struct Bin
{
    bool used = false;
    BinPoint min;
    BinPoint max;
};

} // namespace

ResampledCurve legacyDecimateMinMax(const QVector<double> &x, const QVector<double> &y,
                                    const DisplayResampleParams &p)
{
    const double low = transformed(p.visibleMin, p.xMode);
    const double high = transformed(p.visibleMax, p.xMode);
    // In mode 1 a visibleMin of zero or less ends up here, as its transform is NaN.
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low))
        return copyVisibleRange(x, y, p.visibleMin, p.visibleMax);

    const int n = std::min(x.size(), y.size());
    const int width = std::max(p.pixelWidth, 0);
    QVector<Bin> bins(width);
    BinPoint first;
    BinPoint last;
    const double span = high - low;
    for (int i = 0; i < n; ++i) {
        const double xv = x.at(i);
        const double yv = y.at(i);
        if (!std::isfinite(xv) || !std::isfinite(yv) || xv < p.visibleMin || xv > p.visibleMax)
            continue;
        const BinPoint point{i, xv, yv};
        if (first.index < 0)
            first = point;
        last = point;
        const double t = transformed(xv, p.xMode);
        // first and last are already recorded, so a zero width still yields the end points.
        if (!std::isfinite(t) || width < 1)
            continue;
        const double position = (t - low) / span * double(width);
        // The inner clamp keeps the value within int's range before the cast. The outer one puts
        // the right edge in the last bin: with span 10 and width 5, offset 4 gives bin 2, and
        // offset 10 gives 5, clamped to 4.
        const int b = std::clamp(int(std::trunc(std::clamp(position, -1.0, double(width)))), 0, width - 1);
        Bin &bin = bins[b];
        if (!bin.used) {
            bin.used = true;
            bin.min = point;
            bin.max = point;
        } else {
            // Strict comparisons keep the earliest point among equal values.
            if (yv < bin.min.y)
                bin.min = point;
            if (yv > bin.max.y)
                bin.max = point;
        }
    }

    QVector<BinPoint> candidates;
    candidates.reserve(2 * width + 2);
    if (first.index >= 0)
        candidates.append(first);
    for (const Bin &bin : bins) {
        if (!bin.used)
            continue;
        if (bin.min.index <= bin.max.index) {
            candidates.append(bin.min);
            candidates.append(bin.max);
        } else {
            candidates.append(bin.max);
            candidates.append(bin.min);
        }
    }
    if (last.index >= 0)
        candidates.append(last);
    // Sorting by index makes repeats adjacent, which std::unique needs; a bin holding one point
    // added it twice.
    std::sort(candidates.begin(), candidates.end(),
              [](const BinPoint &a, const BinPoint &b) { return a.index < b.index; });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const BinPoint &a, const BinPoint &b) { return a.index == b.index; }),
                     candidates.end());

    // Prefix count of unusable points, so each gap test between two candidates is O(1).
    QVector<int> unusable(n + 1, 0);
    for (int i = 0; i < n; ++i)
        unusable[i + 1] = unusable[i] + ((std::isfinite(x.at(i)) && std::isfinite(y.at(i))) ? 0 : 1);

    ResampledCurve out;
    out.first.reserve(candidates.size() * 3 / 2 + 2);
    out.second.reserve(candidates.size() * 3 / 2 + 2);
    for (int c = 0; c < candidates.size(); ++c) {
        const BinPoint &point = candidates.at(c);
        if (c > 0) {
            const BinPoint &previous = candidates.at(c - 1);
            // Counts only samples strictly between the two: y = {1, NaN, 3} gives prefix {0, 0, 1,
            // 1}, and candidates 0 and 2 give 1 - 0, a gap. Finite samples outside the window open
            // none.
            if (unusable[point.index] - unusable[previous.index + 1] > 0)
                appendPoint(out, (previous.x + point.x) / 2.0, kNaN);
        }
        appendPoint(out, point.x, point.y);
    }
    return out;
}
