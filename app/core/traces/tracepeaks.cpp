// Peak search and value lookup on the values a trace shows.
#include "traces/curvegeometry.h"
#include "traces/localquadratic.h"
#include "traces/samplemath.h"
#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Finds the highest or lowest displayed value of a trace and reads the shown curve between
// samples. The whole-trace searches and the three-point interpolation first ask the format table,
// through peakDetectionParams, whether the format takes part; an unknown format does not. The
// window search skips that table and turns away Smith and polar formats itself. Positions travel
// as fractional indices, where 4.5 lies halfway between samples 4 and 5: searchPeak and
// findLocalPeak report them, and valueAt turns one back into a displayed value.
TraceManager::PeakDetectionParams TraceManager::peakDetectionParams(TraceDataFormat format)
{
    const TraceFormats::Info *row = TraceFormats::find(format);
    return row ? row->peak : PeakDetectionParams{false, 0.0, 0.0};
}

// Takes the largest finite sample first and then, with refine set, tries to move it to the vertex
// of a parabola through its neighbours. Each failed condition on the way returns the plain sample
// peak, with found set and refined not set.
TraceManager::PeakSearchResult TraceManager::searchPeak(int id, bool refine) const
{
    PeakSearchResult result;
    const TraceInfo *t = findTrace(id);
    const TraceSamples *samples = traceData(id);
    QVector<double> values;
    if (!t || !samples || !peakDetectionParams(t->format).enabled || !displayValues(id, values))
        return result;
    const QVector<double> &x = samples->x;
    const int n = std::min(values.size(), x.size());
    int peak = -1;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x.at(i)) || !std::isfinite(values.at(i)))
            continue;
        // The strict comparison keeps the first of several equal maxima.
        if (peak < 0 || values.at(i) > values.at(peak))
            peak = i;
    }
    if (peak < 0)
        return result;
    result.found = true;
    result.index = peak;
    result.fractionalIndex = peak;
    result.x = x.at(peak);
    result.y = values.at(peak);
    if (!refine || peak < 1 || peak >= n - 1)
        return result;
    const double yi = values.at(peak);
    // A plateau such as 3, 5, 5 stays unrefined, since the peak must stand above both neighbours.
    if (!(yi > values.at(peak - 1) && yi > values.at(peak + 1)))
        return result;
    const double xs[3] = {x.at(peak - 1), x.at(peak), x.at(peak + 1)};
    const double ys[3] = {values.at(peak - 1), yi, values.at(peak + 1)};
    LocalQuadratic q;
    if (!fitLocalQuadratic(q, xs, ys) || !(q.a < 0.0))
        return result;
    // The fit is in u = (x - xs[1]) / scale, so its vertex lies at u = -b / (2a). With a = -1, b =
    // 0.5 and c = 10, u is 0.25 and the value below becomes 10.0625.
    const double vertex = xs[1] - q.scale * q.b / (2.0 * q.a);
    if (!std::isfinite(vertex) || vertex < xs[0] || vertex > xs[2])
        return result;
    const double u = (vertex - xs[1]) / q.scale;
    const double vertexValue = (q.a * u + q.b) * u + q.c;
    // Refinement may raise the peak but not lower it below the measured sample.
    if (!std::isfinite(vertexValue) || vertexValue < yi)
        return result;
    result.refined = true;
    result.x = vertex;
    result.y = vertexValue;
    // Each side is divided by its own spacing, as samples need not be evenly spaced. For peak 5
    // and xs of 10, 20 and 40, a vertex at 25 gives 5.25 and one at 18 gives 4.8.
    result.fractionalIndex = vertex >= xs[1] ? peak + (vertex - xs[1]) / (xs[2] - xs[1])
                                             : peak + (vertex - xs[1]) / (xs[1] - xs[0]);
    return result;
}

int TraceManager::peakIndex(int id, bool findMinimum) const
{
    const TraceInfo *t = findTrace(id);
    QVector<double> values;
    if (!t || !peakDetectionParams(t->format).enabled || !displayValues(id, values) || values.isEmpty())
        return -1;
    constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
    if (!findMinimum) {
        int best = 0;
        double bestValue = kMinusInf;
        for (int i = 0; i < values.size(); ++i) {
            // NaN fails this comparison and is passed over; if no value exceeds minus infinity,
            // index 0 is returned, whereas the minimum search answers -1.
            if (values.at(i) > bestValue) {
                bestValue = values.at(i);
                best = i;
            }
        }
        return best;
    }
    // A zero sample reads -400 dB; it is a floor, not a minimum worth marking.
    const double floor = t->format == FormatMagnitudeDb ? SampleMath::FloorDb : kMinusInf;
    int best = -1;
    for (int i = 0; i < values.size(); ++i) {
        const double v = values.at(i);
        if (std::isfinite(v) && v > floor && (best < 0 || v < values.at(best)))
            best = i;
    }
    return best;
}

TraceManager::LocalPeakResult TraceManager::findLocalPeak(int id, double x, double xMin, double xMax) const
{
    LocalPeakResult result;
    if (!std::isfinite(x) || !std::isfinite(xMin) || !std::isfinite(xMax))
        return result;
    const TraceInfo *t = findTrace(id);
    const TraceSamples *samples = traceData(id);
    if (!t || !samples || isSmithFormat(t->format) || t->format == FormatPolarChart)
        return result;
    QVector<double> values;
    if (t->tdrEnabled) {
        if (!tdrDisplayValues(*t, values))
            return result;
    } else if (!convertSamplesToFormat(samples, t->sParam, t->format, t->sweepType == Frequency, values)) {
        return result;
    }
    const int n = std::min(values.size(), samples->x.size());
    if (n < 1)
        return result;
    // The window limits may come in either order.
    const double lo = std::min(xMin, xMax);
    const double hi = std::max(xMin, xMax);
    int best = -1;
    for (int i = 0; i < n; ++i) {
        const double xi = samples->x.at(i);
        const double v = values.at(i);
        if (std::isfinite(xi) && std::isfinite(v) && xi >= lo && xi <= hi &&
            (best < 0 || v > values.at(best)))
            best = i;
    }
    bool fallback = false;
    // With no usable sample inside the window, the finite sample nearest to x is taken and flagged
    // through nearestFallback.
    if (best < 0) {
        double bestDistance = std::numeric_limits<double>::infinity();
        for (int i = 0; i < n; ++i) {
            const double xi = samples->x.at(i);
            if (!std::isfinite(xi) || !std::isfinite(values.at(i)))
                continue;
            // On a logarithmic axis nearness is a ratio. From x = 100, the point 500 (ln 5 = 1.61)
            // is nearer than 10 (ln 10 = 2.30), although linearly 10 is nearer. Logarithms need
            // both positions above zero.
            const double distance = (m_logFrequencyAxis && xi > 0.0 && x > 0.0)
                                        ? std::abs(std::log(xi) - std::log(x))
                                        : std::abs(xi - x);
            if (best < 0 || distance < bestDistance - 1e-12) {
                best = i;
                bestDistance = distance;
            }
        }
        fallback = true;
    }
    if (best < 0)
        return result;
    result.found = true;
    result.fractionalIndex = best;
    result.x = samples->x.at(best);
    result.y = values.at(best);
    result.nearestFallback = fallback;
    return result;
}

bool TraceManager::valueAt(int traceId, double fractionalIndex, double *value) const
{
    if (!std::isfinite(fractionalIndex) || fractionalIndex < 0.0)
        return false;
    const TraceInfo *t = findTrace(traceId);
    const TraceSamples *samples = traceData(traceId);
    if (!t || !samples)
        return false;
    const int n = std::min({samples->x.size(), samples->re.size(), samples->im.size()});
    if (n < 1 || fractionalIndex > double(n - 1))
        return false;
    const int i0 = std::clamp(int(std::floor(fractionalIndex)), 0, n - 1);
    const int i1 = std::clamp(int(std::ceil(fractionalIndex)), 0, n - 1);
    double stimulus = samples->x.at(i0);
    if (i1 != i0) {
        const double f = fractionalIndex - i0;
        // Index 2.25 gives 0.75 of x[2] plus 0.25 of x[3]; the curve is then evaluated at that
        // stimulus, so the result follows the drawn line.
        stimulus = samples->x.at(i0) * (1.0 - f) + samples->x.at(i1) * f;
    }
    QVector<double> values;
    if (!displayValues(traceId, values))
        return false;
    const bool hermite = m_smoothCurveInterpolation && isNonPhaseFormat(t->format);
    CurveGeometry geometry;
    if (!geometry.build(samples->x, values, m_logFrequencyAxis ? 1 : 0, hermite ? 1 : 0))
        return false;
    double y = 0.0;
    if (!geometry.valueAt(stimulus, &y))
        return false;
    // The output pointer may be null when the caller just wants to know whether a value exists.
    if (value)
        *value = y;
    return true;
}

bool TraceManager::interpolatedPeak(int traceId, int index, double x, double *value) const
{
    const TraceInfo *t = findTrace(traceId);
    const TraceSamples *samples = traceData(traceId);
    // The index needs a neighbour on both sides, in the samples here and in the displayed values
    // below.
    if (!t || !samples || index < 1 || index >= samples->x.size() - 1 ||
        !peakDetectionParams(t->format).enabled)
        return false;
    QVector<double> values;
    if (!displayValues(traceId, values) || index >= values.size() - 1)
        return false;
    const double xs[3] = {samples->x.at(index - 1), samples->x.at(index), samples->x.at(index + 1)};
    const double ys[3] = {values.at(index - 1), values.at(index), values.at(index + 1)};
    return interpolateQuadratic3(xs, ys, x, value);
}
