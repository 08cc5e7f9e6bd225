#include "traces/formatdecimation.h"

#include "traces/formatvalue.h"
#include "traces/resamplepoints.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using ResamplePoints::appendPoint;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keys closer than this to a column's extreme (relative for |S|^2, absolute for the pseudo-angle)
// may hold the extreme value after rounding; they are converted and compared as values. The
// conversions' own rounding is some 1e-15.
constexpr double kKeyTolerance = 1e-9;

enum class KeyKind { Magnitude, Angle, Direct };

// Reads one trace's samples the way the whole-trace conversion does.
struct SampleReader
{
    const double *re = nullptr;
    const double *im = nullptr;
    const double *m2 = nullptr; // null unless the format reads a supplied |S|^2
    int format = 0;
    bool reflection = false;
    bool readsMagnitude = false;
    KeyKind kind = KeyKind::Magnitude;
    // |S|^2 is held inside [keyLow, keyHigh]: what lies beyond maps onto a plateau of the
    // format, or loses its order to underflow, and is sorted out by its values instead.
    double keyLow = 1e-280;
    double keyHigh = 1e300;

    double value(int i) const
    {
        const double mag = readsMagnitude ? FormatValue::magnitudeOf(re[i], im[i], m2 ? m2[i] : kNaN) : 0.0;
        // Only a format that decimates from its samples gets a reader, so format is one.
        return FormatValue::valueOf(TraceManager::TraceDataFormat(format), reflection, re[i], im[i], mag);
    }

    // Whether the point's value is finite, as the decimation asks of every point. The loops over
    // every point call the forms of one key kind, so that nothing is decided per point twice.
    template <KeyKind K> bool usableAs(int i) const
    {
        const double r = re[i];
        const double m = im[i];
        if (K == KeyKind::Direct)
            return std::isfinite(format == TraceManager::FormatReal ? r : m);
        if (K == KeyKind::Angle)
            return !std::isnan(r) && !std::isnan(m);
        if (m2 && std::isfinite(m2[i]) && m2[i] >= 0.0)
            return true;
        if (std::abs(r) < 1e300 && std::abs(m) < 1e300)
            return true;
        // Infinite, NaN or overflowing components: the SWR holds an infinite magnitude at its
        // ceiling, the other formats do not; the value tells.
        return std::isfinite(value(i));
    }

    // A key that never orders two usable points against their values by more than the
    // tolerance. False where no such key is at hand (the caller converts the whole trace).
    template <KeyKind K> bool keyAs(int i, double *k) const
    {
        const double r = re[i];
        const double m = im[i];
        if (K == KeyKind::Direct) {
            *k = format == TraceManager::FormatReal ? r : m;
            return true;
        }
        if (K == KeyKind::Angle)
            return pseudoAngle(r, m, k);
        double s;
        if (m2 && std::isfinite(m2[i]) && m2[i] >= 0.0)
            s = m2[i];
        else
            s = r * r + m * m;
        // A usable point without a finite |S|^2 has an infinite magnitude.
        *k = std::isnan(s) ? keyHigh : std::clamp(s, keyLow, keyHigh);
        return true;
    }

    // Increases with atan2(m, r) over [-pi, pi], without the arc tangent: the quadrant's
    // m / (|r| + |m|) mapped onto -2 .. 2; the signs of zeros decide as they do for atan2.
    static bool pseudoAngle(double r, double m, double *k)
    {
        if (std::isnan(r) || std::isnan(m))
            return false;
        if (std::isinf(r) || std::isinf(m)) {
            // The direction atan2 gives an infinite component.
            const double ir = std::isinf(r) ? std::copysign(1.0, r) : 0.0;
            const double im = std::isinf(m) ? std::copysign(1.0, m) : std::copysign(0.0, m);
            r = std::isinf(m) && !std::isinf(r) ? 0.0 : ir;
            m = im;
        }
        // Powers of two keep the angle; they keep the sum away from overflow and underflow.
        if (std::abs(r) > 1e300 || std::abs(m) > 1e300) {
            r = std::ldexp(r, -600);
            m = std::ldexp(m, -600);
        } else if (std::abs(r) + std::abs(m) < 1e-290) {
            r = std::ldexp(r, 600);
            m = std::ldexp(m, 600);
        }
        const double ar = std::abs(r);
        const double am = std::abs(m);
        if (ar == 0.0 && am == 0.0) {
            *k = std::signbit(r) ? (std::signbit(m) ? -2.0 : 2.0) : (std::signbit(m) ? -0.0 : 0.0);
            return true;
        }
        const double q = m / (ar + am);
        if (r >= 0.0)
            *k = q;
        else
            *k = std::signbit(m) ? -2.0 - q : 2.0 - q;
        return true;
    }

    double tolerance(double k) const
    {
        switch (kind) {
        case KeyKind::Magnitude:
            return k * kKeyTolerance;
        case KeyKind::Angle:
            return kKeyTolerance;
        case KeyKind::Direct:
            break;
        }
        return 0.0; // the key is the value
    }
};

bool readerFor(const TraceSamples &s, int format, bool reflection, SampleReader *reader)
{
    const int n = std::min({s.x.size(), s.re.size(), s.im.size()});
    reader->re = s.re.constData();
    reader->im = s.im.constData();
    reader->format = format;
    reader->reflection = reflection;
    reader->readsMagnitude = FormatValue::readsMagnitude(format);
    if (FormatValue::readsMagnitudeSquared(format) && s.magnitudeSquared.size() == n)
        reader->m2 = s.magnitudeSquared.constData();
    switch (TraceFormats::decimationOf(format)) {
    case TraceFormats::Decimation::Angle:
        reader->kind = KeyKind::Angle;
        return true;
    case TraceFormats::Decimation::Direct:
        reader->kind = KeyKind::Direct;
        return true;
    case TraceFormats::Decimation::Swr:
        if (reflection) {
            // (1 + g) / (1 - g) is 1 below g ~ 1e-16 and constant from g = 0.999999 up.
            reader->keyLow = 1e-30;
            reader->keyHigh = 0.999997;
            return true;
        }
        reader->keyLow = 1e-40; // the dB floor of 1e-20 in magnitude
        return true;
    case TraceFormats::Decimation::MagnitudeDb:
        reader->keyLow = 1e-40;
        return true;
    case TraceFormats::Decimation::Magnitude:
        return true;
    case TraceFormats::Decimation::None:
        break;
    }
    return false;
}

// The visible points and one neighbour on each side, converted.
ResampledCurve copyVisible(const QVector<double> &x, const SampleReader &reader, int n, double low,
                           double high)
{
    const auto [start, end] = ResamplePoints::visibleSpan(x, n, low, high);
    ResampledCurve out;
    if (end > start) {
        out.first = x.mid(start, end - start);
        out.second.resize(end - start);
        for (int i = start; i < end; ++i)
            out.second[i - start] = reader.value(i);
    }
    return out;
}

// A pixel column: its lowest and highest key, then the exact extremes among the points near them.
struct Column
{
    double keyMin = 0.0;
    double keyMax = 0.0;
    int minIndex = -1;
    int maxIndex = -1;
    double minY = 0.0;
    double maxY = 0.0;
    bool hasKey = false;

    void addKey(double k)
    {
        if (!hasKey) {
            keyMin = keyMax = k;
            hasKey = true;
        } else if (k < keyMin) {
            keyMin = k;
        } else if (k > keyMax) {
            keyMax = k;
        }
    }

    // Whether a point of this key may hold one of the column's extreme values.
    bool nearExtreme(const SampleReader &reader, double k) const
    {
        return !(k > keyMin + reader.tolerance(keyMin) && k < keyMax - reader.tolerance(keyMax));
    }

    void addValue(int i, double y)
    {
        if (minIndex < 0) {
            minIndex = maxIndex = i;
            minY = maxY = y;
        } else if (y < minY) {
            minIndex = i;
            minY = y;
        } else if (y > maxY) {
            maxIndex = i;
            maxY = y;
        }
    }
};

using Candidate = std::pair<int, double>;

struct Scratch
{
    std::vector<int> column;
    std::vector<double> key;
    std::vector<Column> columns;
    std::vector<int> unusable;
    std::vector<int> memberIndex; // the column being walked in order
    std::vector<double> memberKey;
    std::vector<Candidate> candidates;
};

Scratch &scratch()
{
    thread_local Scratch s;
    return s;
}

// Where the points fall on the plot: the visible range, its columns, and what a point needs
// before it belongs to one.
struct Columns
{
    const double *xs = nullptr;
    int n = 0;
    int width = 0;
    bool logarithmic = false;
    double visibleMin = 0.0;
    double visibleMax = 0.0;
    double low = 0.0;
    double span = 1.0;
    double count = 0.0;

    // Whether the point is usable and visible; first and last follow those points, unusable
    // points are listed in order.
    template <KeyKind K>
    bool admit(int i, const SampleReader &reader, std::vector<int> &unusable, int *first, int *last) const
    {
        const double xv = xs[i];
        if (!std::isfinite(xv) || !reader.usableAs<K>(i)) {
            unusable.push_back(i);
            return false;
        }
        if (xv < visibleMin || xv > visibleMax)
            return false;
        if (*first < 0)
            *first = i;
        *last = i;
        return width >= 1;
    }

    // The column of a visible point, -1 when it has none.
    int column(double xv) const
    {
        double t = xv;
        if (logarithmic) {
            if (!(xv > 0.0))
                return -1;
            t = std::log(xv);
        }
        const double position = (t - low) / span * count;
        return position < 1.0 ? 0 : (position >= count ? width - 1 : int(position));
    }

    // On a linear axis the column never falls as x grows, so the lowest x of column c or a
    // later one bounds a column exactly: a point between two bounds needs no division. NaN
    // when the rounding does not settle within a few steps (the caller divides then).
    double lowestOf(int c) const
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        if (logarithmic)
            return kNaN;
        if (c <= 0)
            return -inf;
        if (c >= width)
            return inf;
        const auto reaches = [this, c](double x) { return (x - low) / span * count >= double(c); };
        double x = low + span * (double(c) / count);
        for (int step = 0; step < 64; ++step) {
            if (!reaches(x)) {
                x = std::nextafter(x, inf);
                continue;
            }
            const double below = std::nextafter(x, -inf);
            if (!reaches(below))
                return x;
            x = below;
        }
        return kNaN;
    }
};

void addColumnCandidates(const Column &c, std::vector<Candidate> &candidates)
{
    if (c.minIndex < 0)
        return;
    if (c.minIndex <= c.maxIndex) {
        candidates.emplace_back(c.minIndex, c.minY);
        candidates.emplace_back(c.maxIndex, c.maxY);
    } else {
        candidates.emplace_back(c.maxIndex, c.maxY);
        candidates.emplace_back(c.minIndex, c.minY);
    }
}

enum class Walk { Done, Declined, OutOfOrder };

// A sweep in stimulus order meets its columns one after the other: each column's extremes are
// settled while its points are still in cache. OutOfOrder as soon as a column comes back after
// a later one (the caller walks the points by columns then).
template <KeyKind K>
Walk walkInOrder(const Columns &plot, const SampleReader &reader, Scratch &s, int *first, int *last)
{
    // The members of the column being walked, packed: they stay in the first-level cache
    // however long the sweep is.
    if (s.memberIndex.size() < size_t(plot.n)) {
        s.memberIndex.resize(size_t(plot.n));
        s.memberKey.resize(size_t(plot.n));
    }
    int *memberIndex = s.memberIndex.data();
    double *memberKey = s.memberKey.data();
    int members = 0;
    Column column;
    int current = -1;
    auto finish = [&]() {
        for (int m = 0; m < members; ++m)
            if (column.nearExtreme(reader, memberKey[m]))
                column.addValue(memberIndex[m], reader.value(memberIndex[m]));
        addColumnCandidates(column, s.candidates);
        column = Column();
        members = 0;
    };
    // Column `current` holds exactly the x in [from, to) while both are numbers.
    double from = kNaN;
    double to = kNaN;
    const double *xs = plot.xs;
    for (int i = 0; i < plot.n; ++i) {
        if (!plot.admit<K>(i, reader, s.unusable, first, last))
            continue;
        const double xv = xs[i];
        int b = current;
        if (!(xv >= from && xv < to)) {
            b = plot.column(xv);
            if (b < 0)
                continue;
            if (b > current) {
                from = plot.lowestOf(b);
                to = plot.lowestOf(b + 1);
            }
        }
        double k;
        if (!reader.keyAs<K>(i, &k))
            return Walk::Declined;
        if (b != current) {
            if (b < current)
                return Walk::OutOfOrder;
            finish();
            current = b;
        }
        column.addKey(k);
        memberIndex[members] = i;
        memberKey[members] = k;
        ++members;
    }
    finish();
    return Walk::Done;
}

// Any order of points: every point's column and key are kept, the columns settled at the end.
template <KeyKind K>
Walk walkByColumns(const Columns &plot, const SampleReader &reader, Scratch &s, int *first, int *last)
{
    const int n = plot.n;
    s.column.assign(size_t(n), -1);
    s.key.resize(size_t(n));
    s.columns.assign(size_t(plot.width), Column());
    for (int i = 0; i < n; ++i) {
        if (!plot.admit<K>(i, reader, s.unusable, first, last))
            continue;
        const int b = plot.column(plot.xs[i]);
        if (b < 0)
            continue;
        double k;
        if (!reader.keyAs<K>(i, &k))
            return Walk::Declined;
        s.column[size_t(i)] = b;
        s.key[size_t(i)] = k;
        s.columns[size_t(b)].addKey(k);
    }
    for (int i = 0; i < n; ++i) {
        const int b = s.column[size_t(i)];
        if (b < 0)
            continue;
        Column &c = s.columns[size_t(b)];
        const double k = s.key[size_t(i)];
        if (c.nearExtreme(reader, k))
            c.addValue(i, reader.value(i));
    }
    for (const Column &c : s.columns)
        addColumnCandidates(c, s.candidates);
    return Walk::Done;
}

Walk walkAs(KeyKind kind, bool inOrder, const Columns &plot, const SampleReader &reader, Scratch &s,
            int *first, int *last)
{
    switch (kind) {
    case KeyKind::Angle:
        return inOrder ? walkInOrder<KeyKind::Angle>(plot, reader, s, first, last)
                       : walkByColumns<KeyKind::Angle>(plot, reader, s, first, last);
    case KeyKind::Direct:
        return inOrder ? walkInOrder<KeyKind::Direct>(plot, reader, s, first, last)
                       : walkByColumns<KeyKind::Direct>(plot, reader, s, first, last);
    case KeyKind::Magnitude:
        break;
    }
    return inOrder ? walkInOrder<KeyKind::Magnitude>(plot, reader, s, first, last)
                   : walkByColumns<KeyKind::Magnitude>(plot, reader, s, first, last);
}

// decimateMinMax of the converted values, point for point: the same columns, the same first
// and last points, the same breaks, each column's first lowest and first highest value.
bool decimate(const QVector<double> &x, const SampleReader &reader, int n, const DisplayResampleParams &p,
              double low, double high, ResampledCurve *result)
{
    Columns plot;
    plot.xs = x.constData();
    plot.n = n;
    plot.width = std::max(p.pixelWidth, 0);
    plot.logarithmic = p.xMode == 1;
    plot.visibleMin = p.visibleMin;
    plot.visibleMax = p.visibleMax;
    plot.low = low;
    plot.span = high - low;
    plot.count = double(plot.width);
    Scratch &s = scratch();
    int first = -1;
    int last = -1;
    auto restart = [&]() {
        s.unusable.clear();
        s.candidates.clear();
        s.candidates.reserve(2 * size_t(plot.width) + 2);
        first = last = -1;
    };
    restart();
    Walk walk = walkAs(reader.kind, true, plot, reader, s, &first, &last);
    if (walk == Walk::OutOfOrder) {
        restart();
        walk = walkAs(reader.kind, false, plot, reader, s, &first, &last);
    }
    if (walk != Walk::Done)
        return false;

    std::vector<Candidate> &candidates = s.candidates;
    if (first >= 0)
        candidates.emplace_back(first, reader.value(first));
    if (last >= 0)
        candidates.emplace_back(last, reader.value(last));
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.first < b.first; });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const Candidate &a, const Candidate &b) { return a.first == b.first; }),
                     candidates.end());

    const double *xs = plot.xs;
    ResampledCurve out;
    out.first.reserve(int(candidates.size()) * 3 / 2 + 2);
    out.second.reserve(int(candidates.size()) * 3 / 2 + 2);
    size_t nextUnusable = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const int index = candidates[c].first;
        if (c > 0) {
            const int previous = candidates[c - 1].first;
            while (nextUnusable < s.unusable.size() && s.unusable[nextUnusable] <= previous)
                ++nextUnusable;
            if (nextUnusable < s.unusable.size() && s.unusable[nextUnusable] < index)
                appendPoint(out, (xs[previous] + xs[index]) / 2.0, kNaN);
        }
        appendPoint(out, xs[index], candidates[c].second);
    }
    *result = out;
    return true;
}

bool resampleUncached(const QVector<double> &keys, const SampleReader &reader, int n,
                      const DisplayResampleParams &p, ResampledCurve *out)
{
    // Whether more than two points per column are visible: counting stops once they are.
    int visible = 0;
    const int enough = 2 * p.pixelWidth + 1;
    const double *xs = keys.constData();
    for (int i = 0; i < n && visible < enough; ++i) {
        const double v = xs[i];
        if (std::isfinite(v) && v >= p.visibleMin && v <= p.visibleMax)
            ++visible;
    }
    const double ratio = double(visible) / double(p.pixelWidth);
    const double low = ResamplePoints::onAxis(p.visibleMin, p.xMode);
    const double high = ResamplePoints::onAxis(p.visibleMax, p.xMode);
    if (ratio <= 2.0 || !std::isfinite(low) || !std::isfinite(high) || !(high > low))
        *out = copyVisible(keys, reader, n, p.visibleMin, p.visibleMax);
    else if (!decimate(keys, reader, n, p, low, high, out))
        return false;
    return !out->first.isEmpty();
}

// Every plot that shows these samples in this format at this width asks for the same curve.
// An entry holds references to the arrays it was made from: while it does, they cannot be
// freed or written in place, so equal data pointers and sizes mean equal samples.
struct Entry
{
    QVector<double> keys;
    TraceSamples samples;
    int format = 0;
    bool reflection = false;
    DisplayResampleParams params;
    ResampledCurve curve;
};

constexpr int kEntries = 32;

bool sameArray(const QVector<double> &a, const QVector<double> &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

bool sameParams(const DisplayResampleParams &a, const DisplayResampleParams &b)
{
    return a.visibleMin == b.visibleMin && a.visibleMax == b.visibleMax && a.pixelWidth == b.pixelWidth &&
           a.xMode == b.xMode && a.interpolationAllowed == b.interpolationAllowed;
}

std::vector<Entry> &cache()
{
    thread_local std::vector<Entry> entries;
    return entries;
}

} // namespace

bool formatDecimatesFromSamples(int format)
{
    SampleReader reader;
    return readerFor(TraceSamples(), format, false, &reader);
}

bool resampleSamplesForDisplay(const QVector<double> &keys, const TraceSamples &samples, int format,
                               bool reflection, const DisplayResampleParams &p, ResampledCurve *out)
{
    const int n = std::min({keys.size(), samples.x.size(), samples.re.size(), samples.im.size()});
    // An interpolated curve is built from every value.
    if (!out || n < 1 || p.pixelWidth < 1 || !(p.visibleMax > p.visibleMin) || p.interpolationAllowed)
        return false;
    SampleReader reader;
    if (!readerFor(samples, format, reflection, &reader))
        return false;
    std::vector<Entry> &entries = cache();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->format == format && it->reflection == reflection && sameParams(it->params, p) &&
            sameArray(it->keys, keys) && sameArray(it->samples.x, samples.x) &&
            sameArray(it->samples.re, samples.re) && sameArray(it->samples.im, samples.im) &&
            sameArray(it->samples.magnitudeSquared, samples.magnitudeSquared)) {
            std::rotate(entries.begin(), it, it + 1);
            *out = entries.front().curve;
            return true;
        }
    }
    ResampledCurve curve;
    if (!resampleUncached(keys, reader, n, p, &curve))
        return false;
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [](const Entry &e) { return e.samples.re.isDetached() || e.keys.isDetached(); }),
        entries.end());
    if (entries.size() >= size_t(kEntries))
        entries.pop_back();
    entries.insert(entries.begin(), Entry{keys, samples, format, reflection, p, curve});
    *out = curve;
    return true;
}
