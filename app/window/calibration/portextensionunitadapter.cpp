/*
 * Converts between keypad text and values in a base unit, using a list of unit names with their
 * factors. Typed text is split into number and unit by one pattern, the unit is looked up without
 * regard to case, and the number is multiplied by its factor; the way back divides by it. Failed
 * input gives NaN, and an unknown output unit gives an empty string.
 */
#include "calibration/portextensionunitadapter.h"

#include "utils/numberformat.h"

#include <QRegularExpression>
#include <cmath>

namespace {

const QRegularExpression &numberWithUnit()
{
    // Compiled once, on first use. It accepts "5", "5.", ".5" and "1e-3 ns", but no decimal comma.
    // In "2e" the exponent lacks digits, so "e" is taken as a unit and fails later in the lookup.
    static const QRegularExpression pattern(
        QStringLiteral("^([+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)\\s*([a-zA-Z]*)$"));
    return pattern;
}

QString trimmedFixed(double value, int decimals)
{
    return Utils::trimTrailingZeros(QString::number(value, 'f', decimals));
}

} // namespace

PortExtensionUnitAdapter::PortExtensionUnitAdapter(QList<Unit> units, QString defaultUnit, int decimals,
                                                   QObject *parent)
    : Controls::BaseUnitAdapter(parent), m_units(std::move(units)), m_defaultUnit(std::move(defaultUnit)),
      m_decimals(decimals)
{
}

PortExtensionUnitAdapter::~PortExtensionUnitAdapter() = default;

// The unit is matched exactly here, unlike in convertToBase(). With the distance units, 0.25 m in
// "cm" is 0.25 / 0.01, which gives "25cm".
QString PortExtensionUnitAdapter::convertFromBaseValue(double value, QString unit)
{
    const QString wanted = unit.isEmpty() ? m_defaultUnit : unit;
    for (const Unit &u : qAsConst(m_units)) {
        if (u.first == wanted)
            return trimmedFixed(value / u.second, m_decimals) + u.first;
    }
    return QString();
}

double PortExtensionUnitAdapter::convertToBase(const QString &text)
{
    const QRegularExpressionMatch match = numberWithUnit().match(text.trimmed());
    if (!match.hasMatch())
        return std::nan("");
    bool ok = false;
    const double number = match.captured(1).toDouble(&ok);
    // The pattern does not limit the size of the number, so a text such as "1e999" matches and is
    // stopped only here.
    if (!ok)
        return std::nan("");
    const QString unit = match.captured(2).isEmpty() ? m_defaultUnit : match.captured(2);
    for (const Unit &u : qAsConst(m_units)) {
        // The product can overflow although the number did not: "1e308 GHz" would be 1e317, which
        // a double cannot hold, and so ends as NaN. "2.5 NS" gives 2.5e-9.
        if (u.first.compare(unit, Qt::CaseInsensitive) == 0 && std::isfinite(number * u.second))
            return number * u.second;
    }
    return std::nan("");
}

QStringList PortExtensionUnitAdapter::availableUnits()
{
    QStringList units;
    for (const Unit &u : qAsConst(m_units))
        units << u.first;
    return units;
}

PortExtensionUnitAdapter *PortExtensionUnitAdapter::create(const QString &name, QObject *parent)
{
    if (name == QLatin1String("PortExtensionTime"))
        return new PortExtensionUnitAdapter({{"ps", 1e-12}, {"ns", 1e-9}, {"us", 1e-6}, {"ms", 1e-3}}, "ns",
                                            3, parent);
    if (name == QLatin1String("PortExtensionDistance"))
        return new PortExtensionUnitAdapter({{"mm", 0.001}, {"cm", 0.01}, {"m", 1.0}}, "mm", 12, parent);
    if (name == QLatin1String("PortExtensionLoss"))
        return new PortExtensionUnitAdapter({{"dB", 1.0}}, "dB", 12, parent);
    if (name == QLatin1String("Frequency"))
        return new PortExtensionUnitAdapter({{"Hz", 1.0}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}}, "Hz", 9,
                                            parent);
    return nullptr;
}
