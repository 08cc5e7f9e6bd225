// The free rules of sweep requests: the frequency and power ranges, the fast sweep test, the
// low-pass harmonic grid and the delay between apply retries.
#include "device/acquisition.h"
#include "device/sweeprequestsinternal.h"
#include "device/vnaasyncconfigurator.h"

#include <algorithm>
#include <cmath>

using SweepRequestsInternal::FrequencyEdit;

namespace {

// Halves away from zero, as the grid needs whole Hz.
double roundHalfAway(double value)
{
    return std::round(value);
}

} // namespace

// ---- Free rules ---------------------------------------------------------------------------------

bool isFrequencyRangeWithinLimits(double start, double stop, double minimum, double maximum)
{
    return std::isfinite(start) && std::isfinite(stop) && std::isfinite(minimum) && std::isfinite(maximum) &&
           maximum > minimum && start >= minimum && stop <= maximum && stop > start;
}

PowerRange resolvePowerRange(double start, double stop, double minimum, double maximum)
{
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !(maximum > minimum))
        return {};
    if (isFrequencyRangeWithinLimits(start, stop, minimum, maximum))
        return {start, stop, true};
    if (!std::isfinite(start) || !std::isfinite(stop))
        return {minimum, maximum, true};
    // Each end on its own, so a valid end the user chose survives; clamping keeps the order.
    const double from = std::clamp(start, minimum, maximum);
    const double to = std::clamp(stop, minimum, maximum);
    if (from == to && start != stop) {
        // Both ends beyond the same limit: the whole range, in the direction asked for.
        return start < stop ? PowerRange{minimum, maximum, true} : PowerRange{maximum, minimum, true};
    }
    return {from, to, true};
}

bool isFastHighIfbwSweep(double ifBandwidthHz, quint32 points, double dwellSeconds)
{
    if (!std::isfinite(ifBandwidthHz) || ifBandwidthHz < 1000.0)
        return false;
    if (points == 0 || !std::isfinite(dwellSeconds))
        return true;
    const double t = (3.0 / ifBandwidthHz + std::max(dwellSeconds, 0.0)) * double(points);
    return !std::isfinite(t) || t < 0.4;
}

LowpassGridResult computeLowpassHarmonicGrid(const LowpassGridRequest &request, FrequencyEdit edit,
                                             const LowpassGridLimits &limits)
{
    LowpassGridResult result;
    auto fail = [&](quint32 reason) {
        result = LowpassGridResult();
        result.reason = reason;
        return result;
    };
    if (!std::isfinite(limits.minFrequency) || !std::isfinite(limits.maxFrequency) ||
        limits.minFrequency < 0.0 || !(limits.minFrequency < limits.maxFrequency) || limits.maxPoints < 2)
        return fail(1);
    const quint32 n = request.points;
    if (n < 2 || n > std::min<quint32>(limits.maxPoints, 4095))
        return fail(2);
    if (!std::isfinite(request.start) || !std::isfinite(request.stop))
        return fail(3);

    const double count = double(n);
    double f = 0.0;
    double top = 0.0;
    switch (edit) {
    case FrequencyEdit::Stop:
    case FrequencyEdit::Points:
        f = request.stop / count;
        top = request.stop;
        break;
    case FrequencyEdit::Start:
        f = request.start;
        top = count * request.start;
        break;
    case FrequencyEdit::Center:
        f = 2.0 * ((request.start + request.stop) / 2.0) / (count + 1.0);
        top = count * f;
        break;
    case FrequencyEdit::Span:
        f = (request.stop - request.start) / (count - 1.0);
        top = count * f;
        break;
    }
    if (!std::isfinite(f) || !std::isfinite(top) || !(0.0 < f) || !(f < top))
        return fail(4);
    if (!(limits.minFrequency <= f) || !(top <= limits.maxFrequency))
        return fail(5);
    const double lo = std::max(std::ceil(limits.minFrequency), 1.0);
    const double hi = std::floor(limits.maxFrequency / count);
    if (lo > hi)
        return fail(6);
    const double whole = std::clamp(roundHalfAway(f), lo, hi);
    if (whole < limits.minFrequency || count * whole > limits.maxFrequency || whole >= count * whole)
        return fail(6);
    result.ok = true;
    result.start = whole;
    result.stop = count * whole;
    result.points = n;
    return result;
}

QString lowpassGridErrorText(quint32 reason)
{
    switch (reason) {
    case 1:
        return VnaAsyncConfigurator::tr("Device frequency limits are unavailable for Lowpass TDR.");
    case 2:
        return VnaAsyncConfigurator::tr(
            "Lowpass TDR requires between 2 and 4095 sweep points within the device limit.");
    case 3:
        return VnaAsyncConfigurator::tr("Lowpass TDR frequency values must be finite.");
    case 4:
        return VnaAsyncConfigurator::tr("Lowpass TDR requires a positive harmonic frequency range.");
    case 5:
        return VnaAsyncConfigurator::tr(
            "The requested Lowpass TDR harmonic grid exceeds the device frequency range.");
    case 6:
        return VnaAsyncConfigurator::tr(
            "The requested Lowpass TDR grid cannot be represented in integer Hz.");
    default:
        return VnaAsyncConfigurator::tr("Invalid Lowpass TDR frequency grid.");
    }
}

qint64 applyRetryDelayMs(quint32 failuresBefore, qint64 baseMs)
{
    return baseMs << std::min<quint32>(failuresBefore, 4);
}
