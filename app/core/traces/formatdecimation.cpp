#include "traces/formatdecimation.h"

#include "traces/formatvalue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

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
        const double mag =
            readsMagnitude ? FormatValue::magnitudeOf(re[i], im[i], m2 ? m2[i] : kNaN) : 0.0;
        return FormatValue::valueOf(format, reflection, re[i], im[i], mag);
    }

    // Whether the point's value is finite, as the decimation asks of every point.
    bool usable(int i) const
    {
        const double r = re[i];
        const double m = im[i];
        switch (kind) {
        case KeyKind::Direct:
            return std::isfinite(format == FormatValue::Real ? r : m);
        case KeyKind::Angle:
            return !std::isnan(r) && !std::isnan(m);
        case KeyKind::Magnitude:
            break;
        }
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
    bool key(int i, double *k) const
    {
        const double r = re[i];
        const double m = im[i];
        if (kind == KeyKind::Direct) {
            *k = format == FormatValue::Real ? r : m;
            return true;
        }
        if (kind == KeyKind::Angle)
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
    switch (format) {
    case FormatValue::PhaseDeg:
    case FormatValue::PhaseRad:
        reader->kind = KeyKind::Angle;
        return true;
    case FormatValue::Real:
    case FormatValue::Imaginary:
        reader->kind = KeyKind::Direct;
        return true;
    case FormatValue::Swr:
        if (reflection) {
            // (1 + g) / (1 - g) is 1 below g ~ 1e-16 and constant from g = 0.999999 up.
            reader->keyLow = 1e-30;
            reader->keyHigh = 0.999997;
            return true;
        }
        reader->keyLow = 1e-40; // the dB floor of 1e-20 in magnitude
        return true;
    case FormatValue::MagnitudeDb:
    case FormatValue::ReturnLoss:
        reader->keyLow = 1e-40;
        return true;
    case FormatValue::MagnitudeLinear:
        return true;
    default:
        return false;
    }
}

double transformed(double v, int xMode)
{
    if (!std::isfinite(v))
        return kNaN;
    if (xMode == 1)
        return v > 0.0 ? std::log(v) : kNaN;
    return v;
}

void appendPoint(ResampledCurve &out, double x, double y)
{
    if (!out.first.isEmpty() && out.first.last() == x) {
        out.second.last() = y;
        return;
    }
    out.first.append(x);
    out.second.append(y);
}

// The visible points and one neighbour on each side, converted.
ResampledCurve copyVisible(const QVector<double> &x, const SampleReader &reader, int n, double low, double high)
{
    int i0 = 0;
    while (i0 < n && x.at(i0) < low)
        ++i0;
    const int start = std::max(i0 - 1, 0);
    int j = start;
    while (j < n && x.at(j) <= high)
        ++j;
    const int end = std::min(j + 1, n);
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
};

struct Scratch
{
    std::vector<int> column;
    std::vector<double> key;
    std::vector<Column> columns;
    std::vector<int> unusable;
};

Scratch &scratch()
{
    thread_local Scratch s;
    return s;
}

// decimateMinMax of the converted values, point for point: the same columns, the same first
// and last points, the same breaks, each column's first lowest and first highest value.
bool decimate(const QVector<double> &x, const SampleReader &reader, int n, const DisplayResampleParams &p,
              double low, double high, ResampledCurve *result)
{
    const int width = std::max(p.pixelWidth, 0);
    const double *xs = x.constData();
    const bool logarithmic = p.xMode == 1;
    const double span = high - low;
    const double columns = double(width);
    Scratch &s = scratch();
    s.column.assign(size_t(n), -1);
    s.key.resize(size_t(n));
    s.columns.assign(size_t(width), Column());
    s.unusable.clear();
    int first = -1;
    int last = -1;
    for (int i = 0; i < n; ++i) {
        const double xv = xs[i];
        if (!std::isfinite(xv) || !reader.usable(i)) {
            s.unusable.push_back(i);
            continue;
        }
        if (xv < p.visibleMin || xv > p.visibleMax)
            continue;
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
        const double position = (t - low) / span * columns;
        const int b = position < 1.0 ? 0 : (position >= columns ? width - 1 : int(position));
        double k;
        if (!reader.key(i, &k))
            return false;
        s.column[size_t(i)] = b;
        s.key[size_t(i)] = k;
        Column &c = s.columns[size_t(b)];
        if (!c.hasKey) {
            c.keyMin = c.keyMax = k;
            c.hasKey = true;
        } else if (k < c.keyMin) {
            c.keyMin = k;
        } else if (k > c.keyMax) {
            c.keyMax = k;
        }
    }
    for (int i = 0; i < n; ++i) {
        const int b = s.column[size_t(i)];
        if (b < 0)
            continue;
        Column &c = s.columns[size_t(b)];
        const double k = s.key[size_t(i)];
        if (k > c.keyMin + reader.tolerance(c.keyMin) && k < c.keyMax - reader.tolerance(c.keyMax))
            continue;
        const double y = reader.value(i);
        if (c.minIndex < 0) {
            c.minIndex = c.maxIndex = i;
            c.minY = c.maxY = y;
        } else if (y < c.minY) {
            c.minIndex = i;
            c.minY = y;
        } else if (y > c.maxY) {
            c.maxIndex = i;
            c.maxY = y;
        }
    }

    std::vector<std::pair<int, double>> candidates;
    candidates.reserve(2 * size_t(width) + 2);
    if (first >= 0)
        candidates.emplace_back(first, reader.value(first));
    for (const Column &c : s.columns) {
        if (c.minIndex < 0)
            continue;
        if (c.minIndex <= c.maxIndex) {
            candidates.emplace_back(c.minIndex, c.minY);
            candidates.emplace_back(c.maxIndex, c.maxY);
        } else {
            candidates.emplace_back(c.maxIndex, c.maxY);
            candidates.emplace_back(c.minIndex, c.minY);
        }
    }
    if (last >= 0)
        candidates.emplace_back(last, reader.value(last));
    std::sort(candidates.begin(), candidates.end(),
              [](const std::pair<int, double> &a, const std::pair<int, double> &b) { return a.first < b.first; });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const std::pair<int, double> &a, const std::pair<int, double> &b) {
                                     return a.first == b.first;
                                 }),
                     candidates.end());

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

bool resampleUncached(const QVector<double> &keys, const SampleReader &reader, int n, const DisplayResampleParams &p,
                      ResampledCurve *out)
{
    int visible = 0;
    for (int i = 0; i < n; ++i) {
        const double v = keys.at(i);
        if (std::isfinite(v) && v >= p.visibleMin && v <= p.visibleMax)
            ++visible;
    }
    const double ratio = double(visible) / double(p.pixelWidth);
    const double low = transformed(p.visibleMin, p.xMode);
    const double high = transformed(p.visibleMax, p.xMode);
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
            sameArray(it->keys, keys) && sameArray(it->samples.x, samples.x) && sameArray(it->samples.re, samples.re) &&
            sameArray(it->samples.im, samples.im) && sameArray(it->samples.magnitudeSquared, samples.magnitudeSquared)) {
            std::rotate(entries.begin(), it, it + 1);
            *out = entries.front().curve;
            return true;
        }
    }
    ResampledCurve curve;
    if (!resampleUncached(keys, reader, n, p, &curve))
        return false;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Entry &e) { return e.samples.re.isDetached() || e.keys.isDetached(); }),
                  entries.end());
    if (entries.size() >= size_t(kEntries))
        entries.pop_back();
    entries.insert(entries.begin(), Entry{keys, samples, format, reflection, p, curve});
    *out = curve;
    return true;
}
