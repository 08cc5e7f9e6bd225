/*
 * Turns numbers in base units into display text. createAdapter() picks a class by key;
 * setRealValue() stores the number and calls the virtual convertFromBaseValue(), whose overrides
 * scale it or append a suffix and leave the digits to formatNumber(). The text is built inside
 * setRealValue(), so a later change of decimals or trailing-zero handling shows only after the
 * next call.
 */
#include "propertysystem/unitadapterfactory.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace Adapters {

namespace {

struct Scale
{
    double factor;
    const char *unit;
};

// Picks the largest prefix that keeps the number at or above 1.
Scale pickScale(double value, const Scale *scales, int count)
{
    // Needs the scales in descending order and a count of at least 1. 2500000 fails 1e9 and
    // matches 1e6, which gives 2.5 MHz; 0.5 matches no frequency scale and takes the last one, Hz.
    const double magnitude = std::fabs(value);
    for (int i = 0; i < count; ++i) {
        if (magnitude >= scales[i].factor)
            return scales[i];
    }
    return scales[count - 1];
}

class FrequencyAdapter final : public UnitAdapter
{
public:
    using UnitAdapter::UnitAdapter;

protected:
    QString convertFromBaseValue(double value) const override
    {
        static const Scale scales[] = {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}, {1.0, "Hz"}};
        // Infinity would match the first scale and read as GHz, so non-finite values keep the base
        // unit.
        if (!std::isfinite(value))
            return formatNumber(value) + QStringLiteral(" Hz");
        const Scale s = value == 0.0 ? Scale{1.0, "Hz"} : pickScale(value, scales, 4);
        return formatNumber(value / s.factor) + QLatin1Char(' ') + QLatin1String(s.unit);
    }
};

class TimeAdapter final : public UnitAdapter
{
public:
    using UnitAdapter::UnitAdapter;

protected:
    QString convertFromBaseValue(double value) const override
    {
        static const Scale scales[] = {{1.0, "s"}, {1e-3, "ms"}, {1e-6, "\xC2\xB5s"}, {1e-9, "ns"}};
        // Without this case zero would match no scale and show as "0 ns".
        if (!std::isfinite(value) || value == 0.0)
            return formatNumber(value) + QStringLiteral(" s");
        const Scale s = pickScale(value, scales, 4);
        return formatNumber(value / s.factor) + QLatin1Char(' ') + QString::fromUtf8(s.unit);
    }
};

class SuffixAdapter final : public UnitAdapter
{
public:
    SuffixAdapter(const QString &suffix, QObject *parent) : UnitAdapter(parent), m_suffix(suffix) {}

protected:
    QString convertFromBaseValue(double value) const override { return formatNumber(value) + m_suffix; }

private:
    QString m_suffix;
};

} // namespace

UnitAdapter::UnitAdapter(QObject *parent) : QObject(parent) {}

void UnitAdapter::setRealValue(double value)
{
    m_realValue = value;
    m_inputText = convertFromBaseValue(value);
}

QString UnitAdapter::formatNumber(double value) const
{
    const int decimals = std::max(0, m_decimals);
    QString text = QString::number(value, 'f', decimals);
    // Zeros may go only when the text has a point: with 0 decimals, "100" would shrink to "1".
    // With 3 decimals "1.500" becomes "1.5", and "2.000" becomes "2." and then "2", so zeros must
    // go before the point.
    if (decimals >= 1 && !m_preserveTrailingZeros && std::isfinite(value)) {
        static const QRegularExpression trailingZeros(QStringLiteral("0+$"));
        static const QRegularExpression trailingPoint(QStringLiteral("\\.$"));
        text.remove(trailingZeros);
        text.remove(trailingPoint);
    }
    return text;
}

QString UnitAdapter::convertFromBaseValue(double value) const
{
    return formatNumber(value);
}

std::unique_ptr<UnitAdapter> UnitAdapterFactory::createAdapter(const QString &unitKey, QObject *parent)
{
    if (unitKey == QLatin1String("Frequency"))
        return std::make_unique<FrequencyAdapter>(parent);
    if (unitKey == QLatin1String("Time"))
        return std::make_unique<TimeAdapter>(parent);
    if (unitKey == QLatin1String("Power"))
        return std::make_unique<SuffixAdapter>(QStringLiteral(" dBm"), parent);
    if (unitKey == QLatin1String("Decibel"))
        return std::make_unique<SuffixAdapter>(QStringLiteral(" dB"), parent);
    return std::make_unique<UnitAdapter>(parent);
}

} // namespace Adapters
