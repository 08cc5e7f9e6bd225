#include "presentation/input/numberhelpers.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace Utils {

namespace {
constexpr double kZeroThreshold = 1e-15;
// Mantissas closer than this to a decade boundary count as on it: scaling by powers of ten
// leaves a rounding error in the last bits (1e-11 scales to 9.999999999999998).
constexpr double kMantissaTolerance = 1e-9;

double powerOfTen(int exponent)
{
    return std::pow(10.0, exponent);
}
} // namespace

QString toString(double value, int decimals)
{
    QString text = QString::number(value, 'f', qMax(decimals, 0));
    if (decimals < 1)
        return text;
    static const QRegularExpression trailingZeros(QStringLiteral("0+$"));
    static const QRegularExpression trailingPoint(QStringLiteral("\\.$"));
    text.remove(trailingZeros);
    text.remove(trailingPoint);
    return text;
}

QPair<double, int> getScientificNotation(double value)
{
    if (!std::isfinite(value))
        return qMakePair(value, 0);
    if (value == 0.0 || std::fabs(value) < kZeroThreshold)
        return qMakePair(0.0, 0);
    int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // Dividing by an exact power of ten rounds once; repeated multiplication rounds every step.
    double mantissa = exponent >= 0 ? value / powerOfTen(exponent) : value * powerOfTen(-exponent);
    double magnitude = std::fabs(mantissa);
    if (magnitude >= 10.0 - 10.0 * kMantissaTolerance) {
        mantissa /= 10.0;
        ++exponent;
    } else if (magnitude < 1.0 - kMantissaTolerance) {
        mantissa *= 10.0;
        --exponent;
    }
    magnitude = std::fabs(mantissa);
    // Snap values that sit on a decade boundary to exactly 1.
    if (std::fabs(magnitude - 1.0) < kMantissaTolerance)
        mantissa = std::copysign(1.0, mantissa);
    return qMakePair(mantissa, exponent);
}

bool isStep125Value(double value)
{
    if (!std::isfinite(value))
        return false;
    if (std::fabs(value) < kZeroThreshold)
        return true;
    const double magnitude = std::fabs(getScientificNotation(value).first);
    for (double grid : {1.0, 2.0, 5.0}) {
        if (std::fabs(magnitude - grid) < kMantissaTolerance)
            return true;
    }
    return false;
}

} // namespace Utils
