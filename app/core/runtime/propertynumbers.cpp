/*
 * Stateless rules for classifying, printing and converting doubles, with NaN, infinity and range
 * limits settled before a scaling loop or cast could mishandle them.
 */
#include "runtime/propertynumbers.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace PropertyNumbers {

bool isStep125Value(double value)
{
    double v = std::fabs(value);
    if (v < 1e-15)
        return true;
    if (!std::isfinite(v))
        return false;
    // Bounded loops: a finite double has at most a few hundred decades.
    for (int i = 0; i < 400 && v >= 10.0; ++i)
        v /= 10.0;
    for (int i = 0; i < 400 && v < 1.0; ++i)
        v *= 10.0;
    // The tolerance absorbs rounding from the scaling: 5000 is divided down to 5, 0.002 multiplied
    // up to 2.
    return std::fabs(v - 1.0) <= 1e-9 || std::fabs(v - 2.0) <= 1e-9 || std::fabs(v - 5.0) <= 1e-9;
}

QString toFixedText(double value, int decimals)
{
    QString text = QString::number(value, 'f', std::max(0, decimals));
    // Without decimals the trailing zeros belong to the number: 100 must not become 1.
    if (decimals < 1 || !std::isfinite(value))
        return text;
    static const QRegularExpression trailingZeros(QStringLiteral("0+$"));
    static const QRegularExpression trailingPoint(QStringLiteral("\\.$"));
    text.remove(trailingZeros);
    text.remove(trailingPoint);
    return text;
}

quint32 toCount(double value)
{
    // Negated so that NaN, which fails every ordered comparison, also gives 0.
    if (!(value > 0.0))
        return 0;
    if (value >= double(std::numeric_limits<quint32>::max()))
        return std::numeric_limits<quint32>::max();
    return quint32(value);
}

} // namespace PropertyNumbers
