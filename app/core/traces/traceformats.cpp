// Conversion of complex samples to display values, group delay, smoothing and autoscale.
#include "traces/formatvalue.h"
#include "traces/samplemath.h"
#include "traces/tracemanager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The smallest 1, 2 or 5 times a power of ten that is not below v (v finite and positive).
double stepAtLeast125(double v)
{
    // Floor picks the decade at or below v, so one of the four multiples reaches it: 4.9 has
    // decade 1 and gives 5, while 0.07 has decade 0.01 and gives 0.1.
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        const double s = m * decade;
        // The tolerance keeps a v that rounding left a hair above 2 on the step 2; an exact
        // comparison would jump to 5.
        if (s >= v * (1.0 - 1e-12))
            return s;
    }
    return 10.0 * decade;
}

// Autoscale fills at most this share of the divisions, so the trace keeps off the frame.
constexpr double kAutoscaleFill = 0.9;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Centred mean over w points, for an odd w. At the ends the window shrinks to the points that
// exist: with w = 3 the first result is the mean of two values. Non-finite values are left out of
// both sum and count. Fewer than three values, or a w below 3, come back unchanged.
QVector<double> movingAverage(const QVector<double> &values, int w)
{
    const int n = values.size();
    if (n < 3 || w < 3)
        return values;
    QVector<double> out(n);
    const int half = w / 2;
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        int count = 0;
        for (int j = std::max(i - half, 0); j <= std::min(i + half, n - 1); ++j) {
            if (std::isfinite(values.at(j))) {
                sum += values.at(j);
                ++count;
            }
        }
        out[i] = count > 0 ? sum / count : kNaN;
    }
    return out;
}

// Smooths each run of finite values by itself, so a gap stays a gap and no mean mixes values from
// both sides of it. A run of one or two points passes through unchanged.
QVector<double> smoothSegments(const QVector<double> &values, int window, bool twice)
{
    QVector<double> out = values;
    const int n = values.size();
    int i = 0;
    while (i < n) {
        if (!std::isfinite(values.at(i))) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && std::isfinite(values.at(j)))
            ++j;
        QVector<double> run = movingAverage(values.mid(i, j - i), window);
        if (twice)
            run = movingAverage(run, window);
        // A run keeps its length through movingAverage, so it fits exactly back into its place in
        // out.
        std::copy(run.cbegin(), run.cend(), out.begin() + i);
        i = j;
    }
    return out;
}

// Removes the jumps of a periodic value by adding whole periods. With a period of 360, the values
// 170, -170 differ by -340, so the offset becomes 360 and the result is 170, 190.
QVector<double> unwrapPeriodic(const QVector<double> &values, double period)
{
    QVector<double> out(values.size(), kNaN);
    double offset = 0.0;
    bool havePrevious = false;
    double previous = 0.0;
    for (int i = 0; i < values.size(); ++i) {
        const double v = values.at(i);
        if (!std::isfinite(v)) {
            // After a gap the number of turns passed is unknown, so unwrapping starts afresh with
            // offset 0.
            offset = 0.0;
            havePrevious = false;
            continue;
        }
        if (havePrevious) {
            const double diff = v - previous;
            if (diff > period / 2)
                offset -= period;
            else if (diff < -period / 2)
                offset += period;
        }
        out[i] = v + offset;
        // The raw value is kept, not the unwrapped one: the offset already holds the earlier
        // turns, and comparing with v + offset would count them again.
        previous = v;
        havePrevious = true;
    }
    return out;
}

// Brings values back to within half a period of zero, after smoothing on the unwrapped curve: with
// a period of 360, 190 becomes -170 and -190 becomes 170. Exactly half a period keeps its sign,
// and non-finite values stay as they are.
QVector<double> wrapPeriodic(const QVector<double> &values, double period)
{
    QVector<double> out = values;
    for (double &v : out) {
        if (!std::isfinite(v))
            continue;
        double r = std::fmod(v, period);
        if (r > period / 2)
            r -= period;
        else if (r < -period / 2)
            r += period;
        v = r;
    }
    return out;
}

} // namespace

// Phase in radians, unwrapped like unwrapPeriodic with a period of two pi. n is cut to the shorter
// of the two sample arrays, and a negative n gives an empty result. A point with a NaN sample
// stays NaN and restarts the unwrapping.
QVector<double> TraceManager::unwrappedPhase(const TraceSamples &samples, int n)
{
    n = std::max(0, std::min({n, samples.re.size(), samples.im.size()}));
    QVector<double> out(n, kNaN);
    double offset = 0.0;
    bool havePrevious = false;
    double previous = 0.0;
    for (int i = 0; i < n; ++i) {
        const double phi = std::atan2(samples.im.at(i), samples.re.at(i));
        if (!std::isfinite(phi)) {
            offset = 0.0;
            havePrevious = false;
            continue;
        }
        if (havePrevious) {
            if (phi - previous > M_PI)
                offset -= kTwoPi;
            else if (phi - previous < -M_PI)
                offset += kTwoPi;
        }
        out[i] = phi + offset;
        previous = phi;
        havePrevious = true;
    }
    return out;
}

// Group delay in nanoseconds, from the slope of a least-squares line through five neighbouring
// points of unwrapped phase over x in hertz. The result has one value per point, NaN where no
// delay can be had; fewer than five points give NaN throughout, yet still return true.
bool TraceManager::groupDelayValues(const TraceSamples &samples, int n, QVector<double> &values)
{
    n = std::max(0, std::min({n, samples.x.size(), samples.re.size(), samples.im.size()}));
    values = QVector<double>(n, kNaN);
    if (n < 5)
        return true;
    const QVector<double> phi = unwrappedPhase(samples, n);
    for (int i = 0; i < n; ++i) {
        // The window is centred on i and pushed inwards at the ends. With n = 10, points 0 to 2
        // all use samples 0 to 4, and points 7 to 9 use samples 5 to 9. The early return for n < 5
        // keeps the upper bound from falling below 0.
        const int s = std::clamp(i - 2, 0, n - 5);
        bool usable = true;
        double meanX = 0.0;
        double meanPhi = 0.0;
        for (int k = s; k < s + 5 && usable; ++k) {
            const double xv = samples.x.at(k);
            // One bad sample rules out the whole window. This also keeps a line from spanning a
            // gap, where unwrappedPhase has restarted its offset. The k > s test keeps k - 1
            // inside the window, and x must rise strictly.
            if (!std::isfinite(xv) || !std::isfinite(phi.at(k)) || (k > s && !(xv > samples.x.at(k - 1))))
                usable = false;
            meanX += xv;
            meanPhi += phi.at(k);
        }
        if (!usable)
            continue;
        meanX /= 5.0;
        meanPhi /= 5.0;
        double sxy = 0.0;
        double sxx = 0.0;
        for (int k = s; k < s + 5; ++k) {
            const double dx = samples.x.at(k) - meanX;
            sxy += dx * (phi.at(k) - meanPhi);
            sxx += dx * dx;
        }
        if (sxx > 0.0 && std::isfinite(sxx) && std::isfinite(sxy)) {
            // Delay is minus the phase slope over two pi. A fall of two pi across 1e9 Hz gives
            // 1e-9 s, which the factor 1e9 turns into 1 ns.
            const double value = -(sxy / sxx) / kTwoPi * 1e9;
            if (std::isfinite(value))
                values[i] = value;
        }
    }
    return true;
}

namespace {

// Every plot showing an S-parameter in a format asks for the same values of the same delivered
// sweep, and so do the markers, limits and peaks of each: the first conversion is kept for the
// rest. An entry holds references to the sample arrays it was made from; while it does, the
// arrays cannot be freed or written in place (a write detaches), so equal data pointers and sizes
// mean equal samples.
struct ConversionEntry
{
    TraceSamples samples;
    int sParam = 0;
    int format = 0;
    bool frequencySweep = false;
    // Failures are kept too, so a repeated request that cannot be met is answered from the cache.
    bool ok = false;
    QVector<double> values;
};

constexpr int kConversionCacheEntries = 24;

// Compares identity, not contents, so the cost does not grow with the sweep. Equal values stored
// in another array count as different.
bool sameArray(const QVector<double> &a, const QVector<double> &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

bool sameSamples(const TraceSamples &a, const TraceSamples &b)
{
    return sameArray(a.x, b.x) && sameArray(a.re, b.re) && sameArray(a.im, b.im) &&
           sameArray(a.magnitudeSquared, b.magnitudeSquared);
}

// One cache per thread, so no lock is needed; a conversion made on one thread is not found from
// another. The most recently used entry is at the front.
std::vector<ConversionEntry> &conversionCache()
{
    thread_local std::vector<ConversionEntry> cache;
    return cache;
}

// Formats whose value at a point depends on that point's sample alone.
bool pointwiseFormat(TraceManager::TraceDataFormat format)
{
    // These two depend on neighbouring points: one changed sample can shift the unwrapped phase of
    // all points after it. They must not go through convertFromEarlier, which replaces changed
    // points alone. A new format that reads its neighbours belongs here as well.
    return format != TraceManager::FormatGroupDelay && format != TraceManager::FormatUnwrappedPhase;
}

// Values of the points [from, to) of a pointwise format into out.
void convertPoints(const TraceSamples &samples, TraceManager::SParam sParam,
                   TraceManager::TraceDataFormat format, int from, int to, double *out)
{
    // The loop reads through raw pointers, so the caller must keep 0 <= from and to <= n. out is
    // indexed by the point's own number, not from zero at from, and must point to the start of the
    // full array.
    const int n = std::min({samples.x.size(), samples.re.size(), samples.im.size()});
    // The stored squares are used only when there is one for each point; otherwise magnitudeOf
    // gets NaN in their place.
    const bool useMagnitudeSquared =
        FormatValue::readsMagnitudeSquared(format) && samples.magnitudeSquared.size() == n;
    const bool readsMagnitude = FormatValue::readsMagnitude(format);
    const bool reflection = TraceManager::isReflectionSParam(sParam);
    const double *res = samples.re.constData();
    const double *ims = samples.im.constData();
    const double *m2s = samples.magnitudeSquared.constData();
    for (int i = from; i < to; ++i) {
        const double re = res[i];
        const double im = ims[i];
        const double mag =
            readsMagnitude ? FormatValue::magnitudeOf(re, im, useMagnitudeSquared ? m2s[i] : kNaN) : 0.0;
        out[i] = FormatValue::valueOf(format, reflection, re, im, mag);
    }
}

// Comparing bits makes a NaN equal to the same NaN, so points still unmeasured count as unchanged.
// 0.0 and -0.0 differ, which costs just a needless conversion.
bool sameBits(const double *a, const double *b, int n)
{
    return n <= 0 || std::memcmp(a, b, size_t(n) * sizeof(double)) == 0;
}

// A sweep in progress comes again and again with a few more points: when a kept conversion of
// the same grid exists, only the points whose samples differ from its samples are converted.
bool convertFromEarlier(const ConversionEntry &earlier, const TraceSamples &samples,
                        TraceManager::SParam sParam, TraceManager::TraceDataFormat format,
                        QVector<double> &values)
{
    const int n = std::min({samples.x.size(), samples.re.size(), samples.im.size()});
    const TraceSamples &e = earlier.samples;
    // Everything is checked before values is touched, so a false return leaves it as it was and
    // the caller can convert from scratch. x must match bit for bit: a changed grid makes the
    // earlier values useless.
    if (!earlier.ok || earlier.values.size() != n || e.x.size() != samples.x.size() ||
        e.re.size() != samples.re.size() || e.im.size() != samples.im.size() ||
        e.magnitudeSquared.size() != samples.magnitudeSquared.size() ||
        !sameBits(e.x.constData(), samples.x.constData(), n))
        return false;
    values = earlier.values;
    // data() detaches values from the earlier entry it shares storage with, so the writes below do
    // not alter the cached result.
    double *out = values.data();
    const double *re = samples.re.constData();
    const double *im = samples.im.constData();
    const double *m2 = samples.magnitudeSquared.constData();
    const bool withM2 = samples.magnitudeSquared.size() == n;
    const auto same = [&](int i) {
        return sameBits(re + i, e.re.constData() + i, 1) && sameBits(im + i, e.im.constData() + i, 1) &&
               (!withM2 || sameBits(m2 + i, e.magnitudeSquared.constData() + i, 1));
    };
    for (int i = 0; i < n;) {
        if (same(i)) {
            ++i;
            continue;
        }
        // Changed points are gathered into runs, so convertPoints does its set-up once per run. If
        // 200 of 201 points are unchanged, a single point is converted.
        int end = i + 1;
        while (end < n && !same(end))
            ++end;
        convertPoints(samples, sParam, format, i, end, out);
        i = end;
    }
    return true;
}

bool convertUncached(const TraceSamples *samples, TraceManager::SParam sParam,
                     TraceManager::TraceDataFormat format, bool frequencySweep, QVector<double> &values)
{
    values.clear();
    const int n = std::min({samples->x.size(), samples->re.size(), samples->im.size()});
    // Group delay is a slope over frequency, so it has no meaning for another kind of sweep and
    // fails with empty values.
    if (format == TraceManager::FormatGroupDelay) {
        if (!frequencySweep)
            return false;
        TraceManager::groupDelayValues(*samples, n, values);
        return !values.isEmpty();
    }
    if (format == TraceManager::FormatUnwrappedPhase) {
        values = TraceManager::unwrappedPhase(*samples, n);
        for (double &v : values)
            v *= SampleMath::DegreesPerRadian;
        return !values.isEmpty();
    }
    values.resize(n);
    convertPoints(*samples, sParam, format, 0, n, values.data());
    return true;
}

} // namespace

// Converts a sweep to display values in three attempts: an exact cache hit, an update of the last
// conversion of the same kind, then a full conversion. Null samples or an empty array give false
// with empty values, and neither is cached.
bool TraceManager::convertSamplesToFormat(const TraceSamples *samples, SParam sParam, TraceDataFormat format,
                                          bool frequencySweep, QVector<double> &values)
{
    values.clear();
    if (!samples)
        return false;
    if (std::min({samples->x.size(), samples->re.size(), samples->im.size()}) < 1)
        return false;
    std::vector<ConversionEntry> &cache = conversionCache();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->sParam == int(sParam) && it->format == int(format) && it->frequencySweep == frequencySweep &&
            sameSamples(it->samples, *samples)) {
            // Both results are taken before the rotate, after which the iterator points to a
            // different entry.
            values = it->values;
            const bool ok = it->ok;
            std::rotate(cache.begin(), it, it + 1); // most recent first
            return ok;
        }
    }
    // The last sweep of this kind is looked for before the purge: it is only the cache that
    // still holds it once its frame has gone.
    const auto earlier = std::find_if(cache.begin(), cache.end(), [&](const ConversionEntry &e) {
        return e.sParam == int(sParam) && e.format == int(format) && e.frequencySweep == frequencySweep;
    });
    const bool fromEarlier = pointwiseFormat(format) && earlier != cache.end() &&
                             convertFromEarlier(*earlier, *samples, sParam, format, values);
    // Entries whose arrays nobody else holds any more can never be asked for again.
    cache.erase(std::remove_if(cache.begin(), cache.end(),
                               [](const ConversionEntry &e) { return e.samples.re.isDetached(); }),
                cache.end());
    // The purge may already have made room. If not, the last entry is the one unused for longest,
    // since hits and insertions go to the front.
    if (cache.size() >= size_t(kConversionCacheEntries))
        cache.pop_back();
    ConversionEntry entry;
    // Copying shares the arrays instead of duplicating them, and this reference is what makes
    // sameArray's pointer comparison valid for as long as the entry lives.
    entry.samples = *samples;
    entry.sParam = int(sParam);
    entry.format = int(format);
    entry.frequencySweep = frequencySweep;
    entry.ok = fromEarlier || convertUncached(samples, sParam, format, frequencySweep, values);
    entry.values = values;
    cache.insert(cache.begin(), std::move(entry));
    return cache.front().ok;
}

// Smooths with a window given as a percentage of the points, limited to 25. Smith formats, fewer
// than three points and an aperture that is zero, negative or NaN return the values unchanged.
QVector<double> TraceManager::smoothForDisplay(TraceDataFormat format, const QVector<double> &values,
                                               double aperture, bool twice)
{
    const int n = values.size();
    if (n < 3 || isSmithFormat(format) || !(aperture > 0.0))
        return values;
    // The window is the odd number nearest to e, at least 3, with ties going up. For 201 points
    // and 5 percent, e is 10.05: w goes from 10 to 9, and as 11 lies closer than 9 it becomes 11.
    const double e = double(n) * std::clamp(aperture, 0.0, 25.0) / 100.0;
    int w = int(std::floor(e));
    if (w % 2 == 0)
        w -= 1;
    w = std::max(w, 3);
    if (std::abs(double(w + 2) - e) <= std::abs(e - double(w)))
        w += 2;
    const int largest = (n % 2 == 1) ? n : n - 1;
    if (largest < 3)
        return values;
    w = std::clamp(w, 3, largest);
    // Wrapped phase must be unwrapped first: the plain mean of 179 and -179 is 0, although both
    // lie next to 180.
    if (format == FormatPhaseDeg)
        return wrapPeriodic(smoothSegments(unwrapPeriodic(values, 360.0), w, twice), 360.0);
    if (format == FormatPhaseRad)
        return wrapPeriodic(smoothSegments(unwrapPeriodic(values, kTwoPi), w, twice), kTwoPi);
    return smoothSegments(values, w, twice);
}

bool TraceManager::displayValues(int id, QVector<double> &values) const
{
    values.clear();
    const TraceInfo *t = findTrace(id);
    // Time-domain traces have their own path and take neither the conversion cache nor the
    // smoothing below.
    if (t && t->tdrEnabled)
        return tdrDisplayValues(*t, values);
    if (!t)
        return false;
    const TraceSamples *samples = traceData(id);
    if (!samples)
        return false;
    if (!convertSamplesToFormat(samples, t->sParam, t->format, t->sweepType == Frequency, values))
        return false;
    // Double smoothing works even when plain smoothing is off. The cache holds the values before
    // smoothing, so a new aperture needs no new conversion.
    if (m_smoothingEnabled || m_doubleSmoothing)
        values = smoothForDisplay(t->format, values, m_smoothingAperture, m_doubleSmoothing);
    return true;
}

// Fits scale and reference level to the finite values of the trace that owns the display. A trace
// without values, a flat one or a range that overflows takes the format's default scale instead.
// For formats other than Smith the result tells whether level or scale changed.
bool TraceManager::autoscaleTrace(int id)
{
    const int owner = displayOwner(id);
    TraceInfo *t = trace(owner);
    if (!t)
        return false;
    if (isSmithFormat(t->format))
        return true;
    const int d = std::max(t->divisions, 1);
    QVector<double> values;
    const bool haveValues = displayValues(owner, values);
    if (t->format == FormatSWR) {
        // Writing through the loop detaches values, so the cached conversion keeps its own
        // numbers.
        for (double &v : values) {
            if (std::isfinite(v) && v < 1.0)
                v = 1.0;
        }
    }
    double newLevel = 0.0;
    double newScale = 0.0;
    bool fitted = false;
    if (haveValues && std::isfinite(t->refPosDiv)) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        int count = 0;
        for (const double v : values) {
            if (!std::isfinite(v))
                continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            ++count;
        }
        if (count > 0 && hi > lo) {
            const double span = hi - lo;
            double s = span / (double(d) * kAutoscaleFill);
            if (std::isfinite(s) && s > 0.0) {
                // The scale steps the user meets everywhere else: 1, 2, 5 per division.
                s = stepAtLeast125(s);
                const double centre = lo + span / 2.0;
                // The reference position counts divisions from the bottom, so the bottom edge is
                // level - p * s and the top is level + (d - p) * s. The level is chosen to put the
                // middle of the data in the middle of the plot.
                const double p = std::clamp(t->refPosDiv, 0.0, double(d));
                double level = (p - double(d) / 2.0) * s + centre;
                // A reference level on a whole division reads better, when the trace still fits.
                const double rounded = std::round(level / s) * s;
                // Example with d = 10, p = 10 and data from -40 to -5: 35 / 9 gives a step of 5
                // and a level of 2.5. Rounding makes it 5, the plot runs from -45 to 5, and the
                // data still fits.
                if (rounded + (double(d) - p) * s >= hi && rounded - p * s <= lo)
                    level = rounded;
                const double top = (double(d) - p) * s + level;
                const double bottom = level - p * s;
                if (std::isfinite(level) && std::isfinite(top) && std::isfinite(bottom) && top > bottom) {
                    newLevel = level;
                    newScale = s;
                    fitted = true;
                }
            }
        }
    }
    if (!fitted)
        defaultScaleForFormat(t->format, newLevel, newScale);
    const double oldLevel = t->refLevel;
    const double oldScale = t->scale;
    // Both fields are set and the paired memory trace is synchronised before either signal goes
    // out, so a slot called for the level already reads the new scale.
    t->refLevel = newLevel;
    t->scale = newScale;
    syncPairedMemoryDisplay(owner);
    const bool levelChanged = oldLevel != newLevel;
    const bool scaleChanged = oldScale != newScale;
    if (levelChanged)
        emit traceRefLevelChanged(owner, newLevel);
    if (scaleChanged)
        emit traceScaleChanged(owner, newScale);
    return levelChanged || scaleChanged;
}

void TraceManager::defaultDisplayScale(SParam sParam, TraceDataFormat format, double &refLevel, double &scale,
                                       int &divisions, double &refPosDiv)
{
    defaultScaleForFormat(format, refLevel, scale);
    divisions = 10;
    // Counted from the bottom, so the reference line lies on the top edge unless changed below.
    refPosDiv = divisions;
    if (format == FormatMagnitudeDb) {
        refLevel = 0.0;
        // With the reference at 0 dB, a reflection shows 5 to -45 dB, one division of headroom
        // above 0. Other parameters show 0 to -100 dB.
        if (isReflectionSParam(sParam)) {
            scale = 5.0;
            refPosDiv = std::max(divisions - 1, 0);
        } else {
            scale = 10.0;
            refPosDiv = divisions;
        }
    }
}
