#include "commands/measurementtext.h"

#include <QLocale>
#include <QString>
#include <cmath>

namespace MeasurementText {

bool parseNumber(const QByteArray &text, double *value)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    bool ok = false;
    const double parsed = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool parseCount(const QByteArray &text, quint32 *value)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 10)
        return false;
    quint64 parsed = 0;
    for (char c : trimmed) {
        if (c < '0' || c > '9')
            return false;
        parsed = parsed * 10 + quint64(c - '0');
    }
    if (parsed > 0xFFFFFFFFull)
        return false;
    *value = quint32(parsed);
    return true;
}

bool parseSwitch(const QByteArray &text, bool *value)
{
    const QByteArray upper = text.trimmed().toUpper();
    if (upper == "TRUE" || upper == "ON" || upper == "1") {
        *value = true;
        return true;
    }
    if (upper == "FALSE" || upper == "OFF" || upper == "0") {
        *value = false;
        return true;
    }
    return false;
}

QByteArray booleanText(bool value)
{
    return value ? QByteArrayLiteral("TRUE") : QByteArrayLiteral("FALSE");
}

QByteArray formatNumber(double value)
{
    if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e15)
        return QByteArray::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

QByteArray formatFloat(float value)
{
    return QByteArray::number(double(value), 'g', 9);
}

} // namespace MeasurementText
