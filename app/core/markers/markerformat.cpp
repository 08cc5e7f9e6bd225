/*
 * Turns marker values into the text shown to the user, with one path for values already in display
 * form and another for complex samples and their differences. The complex path derives magnitude
 * and phase from the real and imaginary parts and, for the Smith impedance and admittance formats,
 * converts the reflection to an impedance first. Results that are not finite mostly become fixed
 * texts such as "-Inf". The functions keep no state: decimals, symbols and reference impedance
 * come in with the display options, and frequencies follow the resolution passed in.
 */
#include "markers/markerformat.h"

#include "traces/samplemath.h"
#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"
#include "utils/numberformat.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace MarkerFormat {

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double TwoPi = 6.283185307179586;

QString fixed(const DisplayOptions &o, double v)
{
    return QString::number(v, 'f', o.decimals);
}
QString degUnit(const DisplayOptions &o)
{
    return o.degreeSign ? QStringLiteral("\u00B0") : QStringLiteral("deg");
}
// The degreeSign option governs more than degrees: it also picks the micro and ohm symbols over
// their plain letter forms.
QString microPrefix(const DisplayOptions &o)
{
    return o.degreeSign ? QStringLiteral("\u00B5") : QStringLiteral("u");
}
QString ohmUnit(const DisplayOptions &o)
{
    return o.degreeSign ? QStringLiteral("\u03A9") : QStringLiteral("Ohm");
}

using SampleMath::exactDb;
using SampleMath::swrOf;

// The exact dB, not the plot's floored one: a zero magnitude reads "-Inf".
QString dbText(const DisplayOptions &o, double mag)
{
    const double db = exactDb(mag);
    return std::isfinite(db) ? fixed(o, db) : QStringLiteral("-Inf");
}

// Both finite: the difference; one side infinite: the sign that side gives; neither: "NaN".
QString differenceText(const DisplayOptions &o, double a, double b, const char *onlyA, const char *onlyB)
{
    const bool fa = std::isfinite(a), fb = std::isfinite(b);
    if (fa && fb)
        return fixed(o, a - b);
    if (fa)
        return QString::fromLatin1(onlyA);
    if (fb)
        return QString::fromLatin1(onlyB);
    return QStringLiteral("NaN");
}

} // namespace

bool isTdrFormat(int f)
{
    return TraceFormats::isTimeDomain(f);
}

bool isScalarFormat(int f)
{
    // A format without a table row counts as not scalar, so formatDisplayValue writes it as a bare
    // number.
    const TraceFormats::Info *row = TraceFormats::find(f);
    return row && (row->family == TraceFormats::Family::Rectangular ||
                   row->family == TraceFormats::Family::TimeDomain);
}

QString formatDisplayValue(const DisplayOptions &o, int format, double value, bool isDelta)
{
    // Subtracting two wrapped phases can leave the wrapped range: 170 minus -170 is 340, which
    // reads as -20 degrees. Wrapping has to come before the number is turned into text.
    if (isDelta) {
        if (format == TraceManager::FormatPhaseDeg)
            value = wrapDegrees(value);
        else if (format == TraceManager::FormatPhaseRad)
            value = wrapRadians(value);
    }
    const QString n = fixed(o, value);
    // Unwrapped phase is left out of the wrapping above, so a difference of 540 degrees stays 540.
    if (format == TraceManager::FormatUnwrappedPhase)
        return QStringLiteral("unwrap=") + n + degUnit(o);
    // The difference of two ratios is not a ratio itself, so a delta drops the ":1".
    if (format == TraceManager::FormatSWR)
        return isDelta ? n : n + QStringLiteral(":1");
    // A value that is not shown on a rectangular or time axis has no unit here.
    if (!isScalarFormat(format))
        return n;
    switch (TraceFormats::unitOf(format)) {
    case TraceFormats::Unit::Degree:
        return n + degUnit(o);
    case TraceFormats::Unit::Ohm:
        return n + QStringLiteral(" Ohm");
    case TraceFormats::Unit::None:
        return n;
    default:
        return n + TraceFormats::unitText(TraceFormats::unitOf(format));
    }
}

// Takes the sample as a complex reflection. The key matters only to the Smith impedance format,
// where it serves as the frequency for the equivalent inductance or capacitance.
QString formatComplexValue(const DisplayOptions &o, int format, double re, double im, double key)
{
    const double mag = std::hypot(re, im);
    const double phase = std::atan2(im, re);
    const double phaseDeg = phase * SampleMath::DegreesPerRadian;
    switch (format) {
    case TraceManager::FormatMagnitudeDb:
        return dbText(o, mag) + QStringLiteral("dB");
    case TraceManager::FormatMagnitudeLinear:
        return fixed(o, mag);
    case TraceManager::FormatPhaseDeg:
        return fixed(o, phaseDeg) + degUnit(o);
    case TraceManager::FormatPhaseRad:
        return fixed(o, phase) + QStringLiteral("rad");
    case TraceManager::FormatReal:
        return fixed(o, re);
    case TraceManager::FormatImaginary:
        return fixed(o, im);
    case TraceManager::FormatSWR: {
        const double swr = swrOf(mag);
        if (!std::isfinite(swr))
            return QStringLiteral("\u00B1Inf");
        return fixed(o, swr) + QStringLiteral(":1");
    }
    case TraceManager::FormatReturnLoss: {
        const double rl = returnLossDb(mag);
        return (std::isfinite(rl) ? fixed(o, rl) : QStringLiteral("+Inf")) + QStringLiteral("dB");
    }
    case TraceManager::FormatSmithImpedanceRj: {
        const Impedance z = reflectionToImpedance(re, im, o.z0);
        // The valid flag is worked out before z0 is applied, so the scaled parts are tested for
        // being finite as well.
        if (!z.valid || !std::isfinite(z.r) || !std::isfinite(z.x))
            return QStringLiteral("Z=\u00B1Inf");
        return fixed(o, z.r) + ohmUnit(o) + QLatin1Char(' ') + formatImaginaryPart(o, z.x) + ohmUnit(o) +
               equivalentComponentText(o, key, z.x);
    }
    case TraceManager::FormatSmithAdmittanceGjB: {
        const Impedance z = reflectionToImpedance(re, im, o.z0);
        if (!z.valid || !std::isfinite(z.r) || !std::isfinite(z.x))
            return QStringLiteral("Y=\u00B1Inf");
        // An impedance of zero, as a reflection of -1 gives, has no finite admittance. Without
        // this test complexDivide would return NaN parts for it.
        if (std::hypot(z.r, z.x) < 1e-20)
            return QStringLiteral("Y=\u221E");
        // Admittance is the reciprocal: 30+j40 ohms gives 0.012-j0.016 siemens.
        const std::complex<double> y = complexDivide(1.0, {z.r, z.x});
        return fixed(o, y.real()) + QStringLiteral("S ") + formatImaginaryPart(o, y.imag()) +
               QLatin1Char('S');
    }
    case TraceManager::FormatSmithLinPhase:
    case TraceManager::FormatPolarChart:
        return fixed(o, mag) + QLatin1Char(' ') + fixed(o, phaseDeg) + degUnit(o);
    case TraceManager::FormatSmithLogPhase:
        return dbText(o, mag) + QStringLiteral("dB ") + fixed(o, phaseDeg) + degUnit(o);
    case TraceManager::FormatSmithRealImg:
        return fixed(o, re) + QLatin1Char(' ') + formatImaginaryPart(o, im);
    // Formats without a case, unwrapped phase among them, give an empty string.
    default:
        return QString();
    }
}

// Works from both complex samples and not from two finished display values, so each quantity is
// derived per sample and then subtracted.
QString formatComplexDelta(const DisplayOptions &o, int format, double re, double im, double reRef,
                           double imRef)
{
    if (!std::isfinite(re) || !std::isfinite(im) || !std::isfinite(reRef) || !std::isfinite(imRef))
        return QStringLiteral("Invalid delta marker");
    const double mag = std::hypot(re, im), magRef = std::hypot(reRef, imRef);
    const double phase = std::atan2(im, re), phaseRef = std::atan2(imRef, reRef);
    // Wrapped after subtracting, so the phase difference takes the short way round: 170 against
    // -170 degrees gives -20.
    const double dDeg =
        wrapDegrees(phase * SampleMath::DegreesPerRadian - phaseRef * SampleMath::DegreesPerRadian);
    // Zero magnitude lies at minus infinity in dB. If only the reference is zero the difference is
    // "+Inf", if only the marker is zero it is "-Inf", and if both are it is "NaN".
    const auto dbDelta = [&] { return differenceText(o, exactDb(mag), exactDb(magRef), "+Inf", "-Inf"); };
    switch (format) {
    case TraceManager::FormatMagnitudeDb:
        return dbDelta() + QStringLiteral("dB");
    case TraceManager::FormatMagnitudeLinear:
        return fixed(o, mag - magRef);
    case TraceManager::FormatPhaseDeg:
        return fixed(o, dDeg) + degUnit(o);
    case TraceManager::FormatPhaseRad:
        return fixed(o, wrapRadians(phase - phaseRef)) + QStringLiteral("rad");
    case TraceManager::FormatReal:
        return fixed(o, re - reRef);
    case TraceManager::FormatImaginary:
        return fixed(o, im - imRef);
    case TraceManager::FormatSWR:
        return fixed(o, swrOf(mag) - swrOf(magRef));
    case TraceManager::FormatReturnLoss: {
        const double a = returnLossDb(mag), b = returnLossDb(magRef);
        if (std::isfinite(a) && std::isfinite(b))
            return fixed(o, a - b) + QStringLiteral("dB");
        // Return loss is the negated dB value, so the one-sided signs are swapped: a reference of
        // zero magnitude has infinite return loss and makes the difference "-Inf".
        return differenceText(o, a, b, "-Inf", "+Inf");
    }
    case TraceManager::FormatSmithImpedanceRj: {
        const Impedance z = reflectionToImpedance(re, im, o.z0);
        const Impedance zr = reflectionToImpedance(reRef, imRef, o.z0);
        if (!z.valid || !zr.valid)
            return QStringLiteral("Z=Inf");
        return fixed(o, z.r - zr.r) + QLatin1Char(' ') + formatImaginaryPart(o, z.x - zr.x);
    }
    case TraceManager::FormatSmithAdmittanceGjB: {
        const Impedance z = reflectionToImpedance(re, im, o.z0);
        const Impedance zr = reflectionToImpedance(reRef, imRef, o.z0);
        if (!z.valid || !zr.valid || std::hypot(z.r, z.x) < 1e-20 || std::hypot(zr.r, zr.x) < 1e-20)
            return QStringLiteral("Y=Inf");
        // Each impedance is inverted before subtracting, because the reciprocal of an impedance
        // difference is not the difference of the admittances.
        const std::complex<double> y = complexDivide(1.0, {z.r, z.x});
        const std::complex<double> yr = complexDivide(1.0, {zr.r, zr.x});
        return fixed(o, y.real() - yr.real()) + QLatin1Char(' ') +
               formatImaginaryPart(o, y.imag() - yr.imag());
    }
    case TraceManager::FormatSmithLinPhase:
    case TraceManager::FormatPolarChart:
        // Magnitudes and angles are subtracted separately; this is not the length of the vector
        // between the samples. 0.5 at 90 degrees against 0.5 at 0 degrees reads as 0 and 90.
        return fixed(o, mag - magRef) + QLatin1Char(' ') + fixed(o, dDeg) + degUnit(o);
    case TraceManager::FormatSmithLogPhase:
        return dbDelta() + QStringLiteral("dB ") + fixed(o, dDeg) + degUnit(o);
    case TraceManager::FormatSmithRealImg:
        return fixed(o, re - reRef) + QLatin1Char(' ') + formatImaginaryPart(o, im - imRef);
    default:
        return QString();
    }
}

QString formatImaginaryPart(const DisplayOptions &o, double v)
{
    // The sign goes ahead of the j and the number follows without one, so -2.5 reads "-j2.50" with
    // two decimals. signbit also sees the sign of a negative zero, which a comparison with 0 would
    // miss.
    return (std::signbit(v) ? QStringLiteral("-j") : QStringLiteral("+j")) + fixed(o, std::fabs(v));
}

QString formatEngineering(const DisplayOptions &o, double value, const QString &unit)
{
    struct Prefix
    {
        double scale;
        int id;
    };
    // Must stay sorted from large to small, as the search takes the first scale that fits. The id
    // stands in for the text because the micro prefix depends on the options.
    static const Prefix table[] = {{1e9, 0},  {1e6, 1},  {1e3, 2},   {1.0, 3},  {1e-3, 4},
                                   {1e-6, 5}, {1e-9, 6}, {1e-12, 7}, {1e-15, 8}};
    // Zero and values below the smallest scale match no entry and keep this last one.
    const Prefix *chosen = &table[8];
    for (const Prefix &p : table) {
        // The slack absorbs rounding errors: a value a hair under 1e-9 still reads as 1.00n and
        // not as 1000.00p.
        if (p.scale * 0.999999999 <= std::fabs(value)) {
            chosen = &p;
            break;
        }
    }
    QString prefix;
    switch (chosen->id) {
    case 0:
        prefix = QStringLiteral("G");
        break;
    case 1:
        prefix = QStringLiteral("M");
        break;
    case 2:
        prefix = QStringLiteral("k");
        break;
    case 3:
        break;
    case 4:
        prefix = QStringLiteral("m");
        break;
    case 5:
        prefix = microPrefix(o);
        break;
    case 6:
        prefix = QStringLiteral("n");
        break;
    case 7:
        prefix = QStringLiteral("p");
        break;
    default:
        prefix = QStringLiteral("f");
        break;
    }
    return fixed(o, value / chosen->scale) + prefix + unit;
}

// Expresses a reactance as the series part that has it at this frequency. At 1 GHz, +50 ohms gives
// about 7.96 nH and -50 ohms about 3.18 pF. The text starts with a space so that it can be
// appended directly, and is empty where no such part exists, as at zero frequency or zero
// reactance.
QString equivalentComponentText(const DisplayOptions &o, double frequency, double x)
{
    if (!std::isfinite(frequency) || !(frequency > 0.0) || !std::isfinite(x) || x == 0.0)
        return QString();
    const double omega = TwoPi * frequency;
    if (x > 0.0) {
        const double ls = x / omega;
        if (std::isfinite(ls) && ls > 0.0)
            return QStringLiteral(" Ls=") + formatEngineering(o, ls, QStringLiteral("H"));
    } else {
        const double cs = -1.0 / (omega * x);
        if (std::isfinite(cs) && cs > 0.0)
            return QStringLiteral(" Cs=") + formatEngineering(o, cs, QStringLiteral("F"));
    }
    return QString();
}

// Computes z0 * (1 + g) / (1 - g) for the reflection g, split into real and imaginary parts. With
// z0 = 50 and g = j0.5, d is 1.25 and the quotients are 0.6 and 0.8, giving 30+j40 ohms. Callers
// must check valid before using the parts.
Impedance reflectionToImpedance(double re, double im, double z0)
{
    const double d = (1.0 - re) * (1.0 - re) + im * im;
    // A reflection of exactly 1 is an open circuit and makes d zero. The negated comparison also
    // catches a NaN input.
    if (!(d > 0.0))
        return {};
    const double qr = ((1.0 - re) * (1.0 + re) - im * im) / d;
    const double qx = 2.0 * im / d;
    return {z0 * qr, z0 * qx, std::isfinite(qr) && std::isfinite(qx)};
}

double returnLossDb(double m)
{
    return -exactDb(m);
}

// Brings an angle into the range above -180 up to and including 180, so -180 becomes 180 and 540
// becomes 180.
double wrapDegrees(double v)
{
    // Infinity has to leave here, as subtracting 360 never changes it and the loop would not end.
    if (!std::isfinite(v))
        return v;
    while (v > 180.0)
        v -= 360.0;
    while (v <= -180.0)
        v += 360.0;
    return v;
}

// Same rule in radians: -Pi becomes Pi, and values that are not finite pass through unchanged.
double wrapRadians(double v)
{
    if (!std::isfinite(v))
        return v;
    while (v > Pi)
        v -= TwoPi;
    while (v <= -Pi)
        v += TwoPi;
    return v;
}

// Divides a real number by a complex one, scaling by the larger part of the denominator so that no
// squares are formed that could overflow. For 1 / (30+j40), r is 0.75 and dn is 62.5, which gives
// 0.012-j0.016. Input that is not finite and a zero denominator give NaN in both parts.
std::complex<double> complexDivide(double a, std::complex<double> den)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double c = den.real(), d = den.imag();
    if (!std::isfinite(a) || !std::isfinite(c) || !std::isfinite(d))
        return {nan, nan};
    if (d == 0.0) {
        if (c == 0.0)
            return {nan, nan};
        // Returning a plain positive zero matters for the text: the general formula would give
        // -0.0 for 1 / 50, which formatImaginaryPart writes as "-j".
        return {a / c, 0.0};
    }
    if (std::fabs(c) > std::fabs(d)) {
        const double r = d / c;
        const double dn = c + d * r;
        if (dn == 0.0 || !std::isfinite(dn))
            return {nan, nan};
        return {a / dn, -a * r / dn};
    }
    const double r = c / d;
    const double dn = c * r + d;
    if (dn == 0.0 || !std::isfinite(dn))
        return {nan, nan};
    return {a * r / dn, -a / dn};
}

// Finds the smallest non-zero step between neighbouring points, whichever way the sweep runs.
// Repeated points are skipped, so 1, 1, 3, 4 gives 1. With no usable step the result is NaN, which
// frequencyText treats as no known resolution.
double stimulusResolution(const QVector<double> &stimulus)
{
    double finest = std::numeric_limits<double>::infinity();
    for (int i = 1; i < stimulus.size(); ++i) {
        const double d = std::fabs(stimulus[i] - stimulus[i - 1]);
        if (std::isfinite(d) && d > 0.0)
            finest = std::min(finest, d);
    }
    return std::isfinite(finest) ? finest : std::numeric_limits<double>::quiet_NaN();
}

QString frequencyText(double hz, double resolutionHz, bool delta)
{
    if (!std::isfinite(hz))
        return QStringLiteral("--");
    static const struct
    {
        double factor;
        const char *text;
    } prefixes[] = {{1.0, ""}, {1e3, "k"}, {1e6, "M"}, {1e9, "G"}, {1e12, "T"}};
    const bool resolved = std::isfinite(resolutionHz) && resolutionHz > 0.0;
    // Rounds the resolution down to a power of ten, so 250 kHz becomes 100 kHz. The small offset
    // keeps an exact power of ten from dropping a decade when its logarithm comes out slightly
    // low.
    const double step = resolved ? std::pow(10.0, std::floor(std::log10(resolutionHz) + 1e-9)) : 0.0;
    // A value below the resolution reads as zero in the resolution's own prefix.
    const double size = std::max(std::fabs(hz), step);
    int chosen = 0;
    // Ends on the largest prefix that does not exceed the size; the tolerance lets a value a
    // rounding error under 1e9 still read in GHz.
    for (int i = 0; i < 5; ++i)
        if (size >= prefixes[i].factor * (1.0 - 1e-12))
            chosen = i;
    const double factor = prefixes[chosen].factor;
    QString number;
    if (resolved) {
        // Shows digits down to the step and no further: in GHz with a 100 kHz step that is 4
        // decimals, as in 1.2345GHz. A step coarser than the prefix would give a negative count,
        // which is clamped to 0.
        const int decimals = std::clamp(int(std::lround(std::log10(factor / step))), 0, 12);
        number = QString::number(hz / factor, 'f', decimals);
    } else {
        number = Utils::trimTrailingZeros(QString::number(hz / factor, 'f', 9));
    }
    // A difference that rounds to nothing reads as zero, without a sign.
    if (number.startsWith(QLatin1Char('-')) && number.count(QRegularExpression(QStringLiteral("[1-9]"))) == 0)
        number.remove(0, 1);
    const QString text = number + QLatin1String(prefixes[chosen].text) + QStringLiteral("Hz");
    // The delta sign goes in front of the whole text, so a negative difference keeps its minus
    // after it.
    return delta ? QString(QChar(0x0394)) + text : text;
}

} // namespace MarkerFormat
