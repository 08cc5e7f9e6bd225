/*
 * Turns wheel steps, stimulus values, view settings and marker readouts into the numbers and texts
 * a plot needs. The functions hold no state and depend on their arguments alone, so they can be
 * called in any order. Wheel scaling in whole or 0.01 steps starts from the snapped scale, and the
 * longer stimulus text overload falls back on the shorter one for cases it does not format itself.
 */
#include "display/plotinteraction.h"

#include "markers/markerformat.h"
#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <utils/numberformat.h>

namespace PlotInteraction {

// A binary search finds the first point past the key, and the index is interpolated back from
// there, so the array must be sorted one way or the other. For {-10, 0, 10} and key 5 the search
// gives i = 2 and t = 0.5, hence 1.5.
double pointIndexForStimulus(const QVector<double> &s, double key)
{
    const int n = s.size();
    if (n == 0 || !std::isfinite(key))
        return std::numeric_limits<double>::quiet_NaN();
    if (n == 1)
        return 0.0;
    // A descending sweep is searched from its far end so that the index still counts points in
    // sweep order.
    const bool descending = s.last() < s.first();
    int i;
    if (!descending) {
        i = int(std::upper_bound(s.constBegin(), s.constEnd(), key) - s.constBegin());
    } else {
        i = int(
            std::upper_bound(s.constBegin(), s.constEnd(), key, [](double k, double v) { return k > v; }) -
            s.constBegin());
    }
    if (i == 0)
        return 0.0;
    if (i >= n)
        return double(n - 1);
    const double span = s[i] - s[i - 1];
    // Neighbours with the same stimulus would divide by zero, so the index stays on the earlier
    // one.
    double t = std::abs(span) > 1e-15 ? (key - s[i - 1]) / span : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (i - 1) + t;
}

double snapTraceScale(double value, bool decibel)
{
    if (!std::isfinite(value))
        return 1.0;
    double v = decibel ? std::round(value * 100.0) / 100.0 : std::round(value);
    // Multiplying a huge finite value by 100 can overflow, hence the second test; such a value
    // gives 1, not 100.
    if (!std::isfinite(v))
        return 1.0;
    const double lower = decibel ? 0.01 : 1.0;
    if (v > 100.0)
        return 100.0;
    if (v < lower)
        return lower;
    return v;
}

double wheelZoomFactor(double steps)
{
    return std::pow(1.1111111111111112, steps);
}

double wheelTraceScale(int format, double current, double steps)
{
    if (TraceFormats::isTimeDomain(format) && !TraceFormats::isDecibel(format)) {
        // Linear time domain scales are not snapped: each notch multiplies or divides by 1.2, and
        // fractional steps count.
        const double v = current * std::pow(1.2, -steps);
        return std::isfinite(v) ? std::clamp(v, 1e-9, 1e12) : 1.0;
    }
    const bool db = TraceManager::isDecibelFormat(format);
    double v = snapTraceScale(current, db);
    if (!std::isfinite(steps))
        return v;
    const double rounded = std::round(steps);
    // Clamped before the cast, because converting an out-of-range double to int is undefined.
    const int n = std::isfinite(rounded) ? int(std::clamp(rounded, -1e6, 1e6)) : 0;
    const int count = std::min(std::abs(n), 256);
    const double d = n < 0 ? -1.0 : 1.0;
    for (int k = 0; k < count; ++k) {
        double step = 1.0;
        // At exactly 0.1 and 1.0 the direction picks the step, so the way up mirrors the way down:
        // 1.0 goes finer to 0.9 but coarser to 2.0.
        if (db && (v < 0.1 || (v == 0.1 && d > 0)))
            step = 0.01;
        else if (v < 1.0 || (v == 1.0 && d > 0))
            step = 0.1;
        const double w = v - d * step;
        if (!std::isfinite(w)) {
            v = 1.0;
            continue;
        }
        // Rounding after each step stops binary error from piling up, which the exact comparisons
        // with 0.1 and 1.0 above rely on.
        const double r = db ? std::round(w * 100.0) / 100.0 : std::round(w);
        if (!std::isfinite(r)) {
            v = 1.0;
            continue;
        }
        v = std::min(100.0, std::max(r, db ? 0.01 : 1.0));
    }
    return v;
}

// The shorter side spans r either way and the longer one proportionally more. With 800 x 400, r =
// 1.05 and zoom 2, hx goes from 2.1 to 1.05, so a centre x of 2 is clamped to 1.05 and the view
// runs from 0 to 2.1, never past the unzoomed edge.
SmithRanges smithViewRanges(const QPointF &centre, double zoom, double width, double height, double r,
                            double maximumZoom)
{
    const double w = std::max(width, 1.0);
    const double h = std::max(height, 1.0);
    double hx = r;
    double hy = r;
    if (w >= h)
        hx = r * w / h;
    else
        hy = r * h / w;
    double z = std::isfinite(zoom) ? zoom : 1.0;
    z = std::clamp(z, 1.0, maximumZoom);
    double cx = 0.0;
    double cy = 0.0;
    if (z > 1.000000001) {
        cx = std::isfinite(centre.x()) ? centre.x() : 0.0;
        cy = std::isfinite(centre.y()) ? centre.y() : 0.0;
        const double mx = std::max(hx - hx / z, 0.0);
        const double my = std::max(hy - hy / z, 0.0);
        cx = std::clamp(cx, -mx, mx);
        cy = std::clamp(cy, -my, my);
    }
    hx /= z;
    hy /= z;
    return {cx - hx, cx + hx, cy - hy, cy + hy};
}

QString markerLegendStimulusText(int xAxisMode, double x, bool tdrTimeAxis)
{
    switch (xAxisMode) {
    case 0:
        return Utils::normalizeFrequency(x, true, false);
    case 1:
        return QString::number(x, 'f', 2) + QStringLiteral("dBm");
    case 2:
        return Utils::normalizeTimeSpan(x, 2, true);
    case 3:
        return tdrTimeAxis ? Utils::normalizeTimeSpan(x, 2, true)
                           : QString::number(x, 'g', 6) + QStringLiteral(" m");
    default:
        return QString();
    }
}

QString markerLegendStimulusText(int xAxisMode, double x, bool tdrTimeAxis, double resolution, bool delta)
{
    if (xAxisMode == 0)
        return MarkerFormat::frequencyText(x, resolution, delta);
    if (!delta)
        return markerLegendStimulusText(xAxisMode, x, tdrTimeAxis);
    // A power difference is in dB, not dBm.
    const QString text = xAxisMode == 1 ? QString::number(x, 'f', 2) + QStringLiteral("dB")
                                        : markerLegendStimulusText(xAxisMode, x, tdrTimeAxis);
    return QString(QChar(0x0394)) + text;
}

void splitReadoutValue(int format, const QString &text, QString &value1, QString &value2, QString &value3)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    value1.clear();
    value2.clear();
    value3.clear();
    // The third column takes everything after the second part, so a value and its unit stay
    // together. Text that fits neither split goes whole into value1.
    if (format == TraceManager::FormatSmithImpedanceRj && parts.size() > 2) {
        value1 = parts.at(0);
        value2 = parts.at(1);
        value3 = parts.mid(2).join(QLatin1Char(' '));
    } else if (parts.size() == 2) {
        value1 = parts.at(0);
        value2 = parts.at(1);
    } else {
        value1 = text;
    }
}

} // namespace PlotInteraction
