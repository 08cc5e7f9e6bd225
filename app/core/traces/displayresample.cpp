/*
 * Turns a trace into the points to draw on a plot of a given pixel width: sparse traces are
 * interpolated, moderate ones copied, and dense ones reduced to the lowest and highest point of
 * each pixel column. resampleTraceForDisplay makes that choice and shares finished decimations
 * through a cache per thread. ColumnDecimation keeps its columns between calls instead: update
 * finds what differs from the previous arrays, rescans the columns concerned and composes the
 * curve again. Both ways use columnAt, takePoint and curveThrough, so they must keep picking the
 * same points. A NaN value in the result marks a break in the line.
 */
#include "traces/displayresample.h"

#include "traces/curvegeometry.h"
#include "traces/resamplepoints.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using ResamplePoints::appendPoint;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DecimationEntry
{
    QVector<double> x;
    QVector<double> y;
    DisplayResampleParams params;
    ResampledCurve curve;
};

constexpr int kDecimationCacheEntries = 32;

std::vector<DecimationEntry> &decimationCache()
{
    // One cache per thread, so no lock is needed; the entry used last stands at the front.
    thread_local std::vector<DecimationEntry> cache;
    return cache;
}

bool sameArray(const QVector<double> &a, const QVector<double> &b)
{
    // Compares addresses, not values. That is enough because a cache entry shares ownership of its
    // arrays, so an address cannot be reused for other data while the entry exists. Equal values
    // in separate arrays merely miss.
    return a.constData() == b.constData() && a.size() == b.size();
}

// Only what the decimation reads; NaN bounds never match, which only costs a recomputation.
bool sameParams(const DisplayResampleParams &a, const DisplayResampleParams &b)
{
    return a.visibleMin == b.visibleMin && a.visibleMax == b.visibleMax && a.pixelWidth == b.pixelWidth &&
           a.xMode == b.xMode;
}

ResampledCurve decimateUncached(const QVector<double> &x, const QVector<double> &y,
                                const DisplayResampleParams &p, double low, double high);
ResampledCurve decimateShared(const QVector<double> &x, const QVector<double> &y,
                              const DisplayResampleParams &p);

// The chosen points in order, with a break wherever an unusable point lies between two of them.
// Both lists ascend.
ResampledCurve curveThrough(const double *xs, const double *ys, const std::vector<int> &candidates,
                            const std::vector<int> &unusable)
{
    ResampledCurve out;
    out.first.reserve(int(candidates.size()) * 3 / 2 + 2);
    out.second.reserve(int(candidates.size()) * 3 / 2 + 2);
    size_t nextUnusable = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const int index = candidates[c];
        if (c > 0) {
            const int previous = candidates[c - 1];
            // Both lists are walked once. With candidates 4 and 9 and unusable points 2, 6 and 7,
            // point 2 is passed over and 6 causes one break; 7 adds no second one, as it is passed
            // over at the next pair.
            while (nextUnusable < unusable.size() && unusable[nextUnusable] <= previous)
                ++nextUnusable;
            if (nextUnusable < unusable.size() && unusable[nextUnusable] < index)
                appendPoint(out, (xs[previous] + xs[index]) / 2.0, kNaN);
        }
        appendPoint(out, xs[index], ys[index]);
    }
    return out;
}

// A pixel column's lowest and highest point; no point yet while minIndex is negative.
struct Bin
{
    int minIndex = -1;
    int maxIndex = -1;
    double minY = 0.0;
    double maxY = 0.0;
};

// The column of a position in pixel columns from the left edge: truncated toward zero and held
// inside the plot.
int columnAt(double position, int width)
{
    // The limits are tested as doubles, before the conversion, because converting a double that
    // int cannot hold is undefined. For width 100, position 41.9 gives column 41, and 100.0, the
    // right edge itself, gives 99.
    return position < 1.0 ? 0 : (position >= double(width) ? width - 1 : int(position));
}

// Point i with value yv enters a column (a Bin, or a kept column, which has the same fields): the
// first one it gets is both its lowest and highest.
template <typename Column> void takePoint(Column &c, int i, double yv)
{
    // Strict comparisons keep the earliest of equal values. Points must therefore arrive in index
    // order wherever two callers are to agree on the chosen index.
    if (c.minIndex < 0) {
        c.minIndex = c.maxIndex = i;
        c.minY = c.maxY = yv;
    } else if (yv < c.minY) {
        c.minIndex = i;
        c.minY = yv;
    } else if (yv > c.maxY) {
        c.maxIndex = i;
        c.maxY = yv;
    }
}

} // namespace

ResampledCurve resampleTraceForDisplay(const QVector<double> &x, const QVector<double> &y,
                                       const CurveGeometry &geometry, const DisplayResampleParams &p)
{
    const int n = std::min(x.size(), y.size());
    if (n < 1 || p.pixelWidth < 1 || !(p.visibleMax > p.visibleMin))
        return {};
    // Plots of the same width and range showing the same trace values (the conversion is shared,
    // so are its arrays) draw the same curve: the first one's decimation serves the others. Only
    // decimations are kept, and whether one applies depends on x and the range alone.
    std::vector<DecimationEntry> &cache = decimationCache();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (sameArray(it->x, x) && sameArray(it->y, y) && sameParams(it->params, p)) {
            // Moves the hit to the front and keeps the order of the others, so the entry dropped
            // from the back is the one unused for longest.
            std::rotate(cache.begin(), it, it + 1);
            return cache.front().curve;
        }
    }
    int visible = 0;
    for (int i = 0; i < n; ++i) {
        const double v = x.at(i);
        if (std::isfinite(v) && v >= p.visibleMin && v <= p.visibleMax)
            ++visible;
    }
    // Visible points per pixel. On a plot 1000 pixels wide, fewer than 800 points are interpolated
    // if that is allowed and the geometry has runs, up to 2000 are copied, and more are decimated.
    const double ratio = double(visible) / double(p.pixelWidth);
    if (ratio < 0.8 && p.interpolationAllowed && !geometry.segments.isEmpty())
        return interpolateThroughGeometry(x, y, geometry, p);
    if (ratio <= 2.0)
        return copyVisibleRange(x, y, p.visibleMin, p.visibleMax);
    return decimateShared(x, y, p);
}

ResampledCurve copyVisibleRange(const QVector<double> &x, const QVector<double> &y, double low, double high)
{
    const int n = std::min(x.size(), y.size());
    // A half-open index range. Unusable values inside it are copied as they are, so gaps in the
    // trace survive.
    const auto [start, end] = ResamplePoints::visibleSpan(x, n, low, high);
    ResampledCurve out;
    if (end > start) {
        out.first = x.mid(start, end - start);
        out.second = y.mid(start, end - start);
    }
    return out;
}

ResampledCurve decimateMinMax(const QVector<double> &x, const QVector<double> &y,
                              const DisplayResampleParams &p)
{
    const double low = ResamplePoints::onAxis(p.visibleMin, p.xMode);
    const double high = ResamplePoints::onAxis(p.visibleMax, p.xMode);
    // Without two finite, distinct ends on the axis there is no span to divide into columns, so
    // the points go out unreduced.
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low))
        return copyVisibleRange(x, y, p.visibleMin, p.visibleMax);
    return decimateUncached(x, y, p, low, high);
}

namespace {

// An entry holds references to its arrays, so while it lives they cannot change or be freed.
ResampledCurve decimateShared(const QVector<double> &x, const QVector<double> &y,
                              const DisplayResampleParams &p)
{
    const ResampledCurve curve = decimateMinMax(x, y, p);
    std::vector<DecimationEntry> &cache = decimationCache();
    // A detached array has the entry as its only owner, so no caller can present that address
    // again and the entry could never be hit. Dropping it frees the memory.
    cache.erase(std::remove_if(cache.begin(), cache.end(),
                               [](const DecimationEntry &e) { return e.x.isDetached() || e.y.isDetached(); }),
                cache.end());
    if (cache.size() >= size_t(kDecimationCacheEntries))
        cache.pop_back();
    cache.insert(cache.begin(), DecimationEntry{x, y, p, curve});
    return curve;
}

ResampledCurve decimateUncached(const QVector<double> &x, const QVector<double> &y,
                                const DisplayResampleParams &p, double low, double high)
{
    const int n = std::min(x.size(), y.size());
    // With width 0 there are no columns, and only the first and last usable visible points remain.
    const int width = std::max(p.pixelWidth, 0);
    const double *xs = x.constData();
    const double *ys = y.constData();
    const bool logarithmic = p.xMode == 1;
    const double visibleMin = p.visibleMin;
    const double visibleMax = p.visibleMax;
    const double span = high - low;
    const double columns = double(width);
    // This runs over every point of every drawn trace on each frame: indices only, plain arrays,
    // and the unusable points listed as they pass instead of a prefix count over all of them.
    std::vector<Bin> bins(static_cast<size_t>(width));
    std::vector<int> unusable;
    int first = -1;
    int last = -1;
    for (int i = 0; i < n; ++i) {
        const double xv = xs[i];
        const double yv = ys[i];
        if (!std::isfinite(xv) || !std::isfinite(yv)) {
            // Listed even outside the visible range; curveThrough ignores those that do not lie
            // between two chosen points.
            unusable.push_back(i);
            continue;
        }
        if (xv < visibleMin || xv > visibleMax)
            continue;
        // The ends are kept whether or not they are extremes, so the line reaches as far as the
        // visible data does.
        if (first < 0)
            first = i;
        last = i;
        if (width < 1)
            continue;
        double t = xv;
        if (logarithmic) {
            if (!(xv > 0.0))
                continue;
            t = std::log(xv);
        }
        // With low 0, span 10 and width 100, t = 4.19 lies at position 41.9, so the point belongs
        // to column 41.
        const int b = columnAt((t - low) / span * columns, width);
        takePoint(bins[size_t(b)], i, yv);
    }

    std::vector<int> candidates;
    // Two points per column and the two ends: at most 2002 for a width of 1000.
    candidates.reserve(2 * size_t(width) + 2);
    if (first >= 0)
        candidates.push_back(first);
    for (const Bin &bin : bins) {
        if (bin.minIndex < 0)
            continue;
        candidates.push_back(std::min(bin.minIndex, bin.maxIndex));
        candidates.push_back(std::max(bin.minIndex, bin.maxIndex));
    }
    if (last >= 0)
        candidates.push_back(last);
    // x need not ascend here, so column order may differ from index order, and curveThrough needs
    // ascending indices. Duplicates are common: a column with one point lists it twice, and the
    // ends may also be extremes.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    return curveThrough(xs, ys, candidates, unusable);
}

} // namespace

ResampledCurve interpolateThroughGeometry(const QVector<double> &x, const QVector<double> &y,
                                          const CurveGeometry &geometry, const DisplayResampleParams &p)
{
    const double gFirst = geometry.firstX();
    const double gLast = geometry.lastX();
    // Limits the work to where curve and plot overlap. A NaN end means that the geometry has no
    // runs; valueAt then finds nothing and the result stays empty.
    const double a = std::isnan(gFirst) ? p.visibleMin : std::max(gFirst, p.visibleMin);
    const double b = std::isnan(gLast) ? p.visibleMax : std::min(gLast, p.visibleMax);
    const double at = ResamplePoints::onAxis(a, p.xMode);
    const double bt = ResamplePoints::onAxis(b, p.xMode);
    if (!std::isfinite(at) || !std::isfinite(bt) || !(bt > at))
        return copyVisibleRange(x, y, p.visibleMin, p.visibleMax);

    const int width = std::max(p.pixelWidth, 1);
    const int n = std::min(x.size(), y.size());
    QVector<double> positions;
    positions.reserve(width + n);
    for (int k = 0; k < width; ++k) {
        // Evenly spaced on the axis, both ends included: width 5 from 0 to 8 gives 0, 2, 4, 6, 8.
        // In logarithmic mode the steps are even in ln x, and so even in pixels.
        const double t = width == 1 ? at : at + (bt - at) * double(k) / double(width - 1);
        positions.append(p.xMode == 1 ? std::exp(t) : t);
    }
    // The trace's own positions join the pixel grid, so a peak between two pixels is met exactly.
    // A sample with finite x but unusable y is added too: valueAt normally fails there, which
    // reveals a gap narrower than one pixel step.
    for (int i = 0; i < n; ++i) {
        const double v = x.at(i);
        if (std::isfinite(v) && v >= a && v <= b)
            positions.append(v);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    ResampledCurve out;
    out.first.reserve(positions.size());
    out.second.reserve(positions.size());
    // Starts true so that missing values before the first valued point do not count as a gap.
    bool previousHadValue = true;
    double lastValued = kNaN;
    for (const double s : positions) {
        double value = 0.0;
        if (geometry.valueAt(s, &value)) {
            // However many positions in a row have no value, they leave one break, halfway between
            // the valued neighbours.
            if (!previousHadValue && !out.first.isEmpty())
                appendPoint(out, (s + lastValued) / 2.0, kNaN);
            appendPoint(out, s, value);
            lastValued = s;
            previousHadValue = true;
        } else {
            previousHadValue = false;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// ColumnDecimation

namespace {

// Bit patterns let a NaN equal itself; with == an unusable point would look changed in each
// update. In return 0.0 and -0.0 count as different, which costs only a rescan.
std::uint64_t bitsOf(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

bool sameKeys(const QVector<double> &a, const QVector<double> &b)
{
    // A shared array is recognised by its address without reading it; otherwise the comparison is
    // bitwise, as in bitsOf.
    return a.size() == b.size() &&
           (a.constData() == b.constData() ||
            std::memcmp(a.constData(), b.constData(), sizeof(double) * size_t(a.size())) == 0);
}

} // namespace

void ColumnDecimation::clear()
{
    *this = ColumnDecimation();
}

// Lays out the columns for a new set of keys. False means that the keys are not finite and
// ascending. True does not promise columns: m_decimates tells whether there are any, and m_valid
// stays false for an empty trace or plot, so the next update tries again.
bool ColumnDecimation::rebuild(const QVector<double> &x, const DisplayResampleParams &p)
{
    m_x = x;
    m_params = p;
    // With m_y empty, update finds nothing to compare with and treats the whole trace as changed.
    m_y.clear();
    m_columns.clear();
    m_columnOf.clear();
    m_unusable.clear();
    m_decimates = false;
    m_valid = false;
    const int n = x.size();
    if (n < 1 || p.pixelWidth < 1 || !(p.visibleMax > p.visibleMin))
        return true;
    const double *xs = x.constData();
    int visible = 0;
    for (int i = 0; i < n; ++i) {
        // Equal neighbours are allowed. Ascending keys are what lets a column be stored as one
        // index range; moveKeys, redoColumn and compose all rely on it.
        if (!std::isfinite(xs[i]) || (i > 0 && xs[i] < xs[i - 1]))
            return false;
        if (xs[i] >= p.visibleMin && xs[i] <= p.visibleMax)
            ++visible;
    }
    m_valid = true;
    const double low = ResamplePoints::onAxis(p.visibleMin, p.xMode);
    const double high = ResamplePoints::onAxis(p.visibleMax, p.xMode);
    // The same limit as in resampleTraceForDisplay, so both agree on which traces are dense
    // enough. The keys stay valid here even though no columns are made.
    if (!(double(visible) / double(p.pixelWidth) > 2.0) || !std::isfinite(low) || !std::isfinite(high) ||
        !(high > low))
        return true;
    m_decimates = true;
    m_low = low;
    m_span = high - low;
    m_columns.assign(size_t(p.pixelWidth), Column());
    m_columnOf.assign(size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        const int b = columnFor(xs[i]);
        if (b < 0)
            continue;
        m_columnOf[size_t(i)] = b;
        Column &c = m_columns[size_t(b)];
        // begin equal to end marks an empty column. One that receives points 10 to 14 ends up with
        // begin 10 and end 15.
        if (c.begin == c.end)
            c.begin = i;
        c.end = i + 1;
    }
    return true;
}

// The same column as decimateMinMax gives; -1 outside the visible range.
int ColumnDecimation::columnFor(double xv) const
{
    if (xv < m_params.visibleMin || xv > m_params.visibleMax)
        return -1;
    const int width = m_params.pixelWidth;
    const double columns = double(width);
    const double t = m_params.xMode == 1 ? std::log(xv) : xv;
    return columnAt((t - m_low) / m_span * columns, width);
}

// Points [from, to] have new keys: their columns again, and the bounds of the columns they leave
// or join. False when the keys are no longer finite and ascending or a point enters or leaves
// the visible range (which may change whether to decimate at all).
bool ColumnDecimation::moveKeys(const QVector<double> &x, int from, int to, int *firstColumn, int *lastColumn)
{
    const int n = x.size();
    const double *xs = x.constData();
    // Everything is checked on the new array before m_columnOf is touched.
    for (int i = from; i <= to; ++i)
        if (!std::isfinite(xs[i]))
            return false;
    // Goes one past the last moved point, because its unchanged right neighbour must still not be
    // smaller.
    for (int i = std::max(from, 1); i <= std::min(to + 1, n - 1); ++i)
        if (xs[i] < xs[i - 1])
            return false;
    int c0 = std::numeric_limits<int>::max();
    int c1 = -1;
    for (int i = from; i <= to; ++i) {
        const int was = m_columnOf[size_t(i)];
        const int now = columnFor(xs[i]);
        // Earlier points may already have new columns when this fails; the caller then has to
        // rebuild, which overwrites them all.
        if ((was < 0) != (now < 0))
            return false;
        if (now < 0)
            continue;
        // The old column counts as well as the new one: the column a point left may have lost its
        // extreme and must be rescanned.
        c0 = std::min({c0, was, now});
        c1 = std::max({c1, was, now});
        m_columnOf[size_t(i)] = now;
    }
    if (c1 < 0)
        return true;
    *firstColumn = c0;
    *lastColumn = c1;
    // Widens the range to every point of the columns c0 to c1, since their bounds are built anew
    // from nothing. If the last of points 20 to 29 moves from column 5 to 6, lo goes back to 20
    // and hi runs to the end of column 6. Going down, the -1 of invisible points stops the walk by
    // itself; going up it needs its own test, as -1 is below c1.
    int lo = from;
    while (lo > 0 && m_columnOf[size_t(lo - 1)] >= c0)
        --lo;
    int hi = to;
    while (hi + 1 < n && m_columnOf[size_t(hi + 1)] >= 0 && m_columnOf[size_t(hi + 1)] <= c1)
        ++hi;
    // Emptied first, so a column that lost all its points stays empty.
    for (int c = c0; c <= c1; ++c)
        m_columns[size_t(c)].begin = m_columns[size_t(c)].end = 0;
    for (int i = lo; i <= hi; ++i) {
        // The moved points may begin or end outside the visible range: no column holds them.
        if (m_columnOf[size_t(i)] < 0)
            continue;
        Column &c = m_columns[size_t(m_columnOf[size_t(i)])];
        if (c.begin == c.end)
            c.begin = i;
        c.end = i + 1;
    }
    return true;
}

void ColumnDecimation::redoColumn(Column &c) const
{
    // A column without a usable value keeps first at -1, by which compose skips it.
    c.first = c.last = c.minIndex = c.maxIndex = -1;
    const double *ys = m_y.constData();
    for (int i = c.begin; i < c.end; ++i) {
        const double yv = ys[i];
        if (!std::isfinite(yv))
            continue;
        if (c.first < 0)
            c.first = i;
        c.last = i;
        // Index order, as in decimateUncached, so ties are settled the same way.
        takePoint(c, i, yv);
    }
}

void ColumnDecimation::redoUnusable(int from, int to)
{
    // Swaps the entries within [from, to] and keeps the list ascending: with 3, 8, 12 and new
    // unusable points 6 and 7 in the range 5 to 9, it becomes 3, 6, 7, 12. Testing the values is
    // enough, since the keys are known to be finite.
    const auto begin = std::lower_bound(m_unusable.begin(), m_unusable.end(), from);
    const auto end = std::upper_bound(begin, m_unusable.end(), to);
    std::vector<int> found;
    const double *ys = m_y.constData();
    for (int i = from; i <= to; ++i)
        if (!std::isfinite(ys[i]))
            found.push_back(i);
    const auto at = m_unusable.erase(begin, end);
    m_unusable.insert(at, found.begin(), found.end());
}

ResampledCurve ColumnDecimation::compose() const
{
    // The candidates of decimateMinMax: the first usable point, each column's lowest and highest,
    // the last usable point. Columns are in key order, so they come sorted and only neighbours
    // can repeat.
    std::vector<int> candidates;
    candidates.reserve(2 * m_columns.size() + 2);
    const auto add = [&candidates](int index) {
        if (candidates.empty() || candidates.back() != index)
            candidates.push_back(index);
    };
    int last = -1;
    for (const Column &c : m_columns) {
        if (c.first < 0)
            continue;
        // last is still negative only at the first column that holds a usable point, so this adds
        // the first usable visible point of the trace.
        if (last < 0)
            add(c.first);
        add(std::min(c.minIndex, c.maxIndex));
        add(std::max(c.minIndex, c.maxIndex));
        last = c.last;
    }
    if (last >= 0)
        add(last);
    return curveThrough(m_x.constData(), m_y.constData(), candidates, m_unusable);
}

// Returns true with the decimated curve in *out. False leaves *out untouched and means that this
// class has no curve to offer: the sizes differ, the keys do not ascend, or the trace is not dense
// enough to decimate.
bool ColumnDecimation::update(const QVector<double> &x, const QVector<double> &y,
                              const DisplayResampleParams &p, ResampledCurve *out)
{
    // Counts the columns rescanned by this call; it stays 0 when nothing changed.
    m_redone = 0;
    const int n = x.size();
    const auto restart = [&]() {
        if (rebuild(x, p))
            return true;
        // A failed rebuild has already taken over the new keys, so its partial state is dropped.
        clear();
        return false;
    };
    if (y.size() != n) {
        clear();
        return false;
    }
    // Without columns there is nothing moveKeys could adjust, so changed keys need a fresh
    // decision on whether to decimate. With columns, changed keys are handled further down.
    if (!m_valid || !sameParams(p, m_params) || m_x.size() != n || (!m_decimates && !sameKeys(x, m_x))) {
        if (!restart())
            return false;
    }
    if (!m_decimates)
        return false;
    int from = 0;
    int to = n - 1;
    int c0 = -1;
    int c1 = -1;
    if (m_y.size() == n) {
        // Only what differs from the last update, keys (a new sweep's grid may differ from the
        // last one's by rounding) or values.
        const double *xs = x.constData();
        const double *ys = y.constData();
        const double *xo = m_x.constData();
        const double *yo = m_y.constData();
        const auto same = [&](int i) {
            return bitsOf(xs[i]) == bitsOf(xo[i]) && bitsOf(ys[i]) == bitsOf(yo[i]);
        };
        // Narrows the work to one span from the first to the last difference. Changes at points 10
        // and 900 alone still make it 10 to 900.
        while (from < n && same(from))
            ++from;
        if (from == n) {
            // The bits are equal, but taking over the new arrays releases the previous ones.
            m_x = x;
            m_y = y;
            *out = m_curve;
            return true;
        }
        while (to > from && same(to))
            --to;
        // When only values changed, the columns still fit and moveKeys is not needed; c0 and c1
        // then stay -1.
        if (std::memcmp(xs + from, xo + from, sizeof(double) * size_t(to - from + 1)) != 0 &&
            !moveKeys(x, from, to, &c0, &c1)) {
            if (!restart())
                return false;
            if (!m_decimates)
                return false;
            // The rebuild laid out the columns without reading any values, so all points have to
            // be scanned.
            from = 0;
            to = n - 1;
            c0 = c1 = -1;
        }
    }
    // Must come before the calls below: redoUnusable, redoColumn and compose read the values from
    // m_y.
    m_x = x;
    m_y = y;
    redoUnusable(from, to);
    // Skips invisible points at both ends of the span. Columns ascend with the index, so the first
    // and last visible points bound all columns whose values may have changed.
    int first = from;
    while (first <= to && m_columnOf[size_t(first)] < 0)
        ++first;
    int lastPoint = to;
    while (lastPoint >= first && m_columnOf[size_t(lastPoint)] < 0)
        --lastPoint;
    if (first <= lastPoint) {
        // Joins these columns with those from moveKeys, which may include columns that points have
        // left. A c0 of -1 means none yet and must not take part in the minimum.
        c0 = c0 < 0 ? m_columnOf[size_t(first)] : std::min(c0, m_columnOf[size_t(first)]);
        c1 = std::max(c1, m_columnOf[size_t(lastPoint)]);
    }
    // If the change lies wholly outside the visible range, c0 is still -1 and no column is
    // rescanned. A change that touches columns 40 to 42 rescans three, however wide the plot is.
    for (int c = c0; c >= 0 && c <= c1; ++c) {
        redoColumn(m_columns[size_t(c)]);
        ++m_redone;
    }
    // Composing walks all columns, but the trace's points are not read again beyond the chosen
    // ones. The stored curve answers the next update that brings no change.
    m_curve = compose();
    *out = m_curve;
    return true;
}
