/*
 * Converts between typed text with a unit and a number in the base unit. create picks a unit table
 * by key; convertToBase splits the text with a regular expression and multiplies by the unit's
 * factor, and convertFromBaseValue picks a unit, divides by its factor and trims the result. Both
 * directions depend on the table: its order decides which unit is written, and the entry with
 * factor 1 is the base unit.
 */
#include "propertybinding/quantityunitadapter.h"

#include <QRegularExpression>
#include <cmath>

namespace PropertySystem {

namespace {

// The anchors make the whole text match or fail: "2.7G" splits into "2.7" and "G", and ".5" and
// "1e9" are plain numbers. In "1e" the letter has no digits after it, so it is read as a unit.
const QRegularExpression &numberWithUnit()
{
    // A number (exponent allowed), then optional letters (µ included) as the unit.
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)\\s*([A-Za-z\\x{00B5}\\x{03BC}]*)$"));
    return pattern;
}

QString trimmedFixed(double value, int decimals)
{
    QString text = QString::number(value, 'f', std::max(0, decimals));
    // Zeros are cut only after a decimal point, so "2.700" becomes "2.7" and "5.000" becomes "5",
    // but "100" stays whole.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace

QuantityUnitAdapter::QuantityUnitAdapter(QVector<Unit> units, QObject *parent)
    : Controls::BaseUnitAdapter(parent), m_units(std::move(units))
{
}

QuantityUnitAdapter::~QuantityUnitAdapter() = default;

// A new table must run from the largest factor to the smallest and contain a factor of exactly
// 1.0, which is the unit zero is written in.
Controls::BaseUnitAdapter *QuantityUnitAdapter::create(const QString &unitKey, QObject *parent)
{
    const QString micro = QString::fromUtf8("\xC2\xB5s");
    if (unitKey == QLatin1String("Frequency"))
        return new QuantityUnitAdapter({{QStringLiteral("GHz"), 1e9, QStringLiteral("G")},
                                        {QStringLiteral("MHz"), 1e6, QStringLiteral("M")},
                                        {QStringLiteral("kHz"), 1e3, QStringLiteral("k")},
                                        {QStringLiteral("Hz"), 1.0, QString()}},
                                       parent);
    if (unitKey == QLatin1String("Time"))
        return new QuantityUnitAdapter({{QStringLiteral("s"), 1.0, QString()},
                                        {QStringLiteral("ms"), 1e-3, QString()},
                                        {micro, 1e-6, QStringLiteral("us")},
                                        {QStringLiteral("ns"), 1e-9, QString()}},
                                       parent);
    if (unitKey == QLatin1String("Power"))
        return new QuantityUnitAdapter({{QStringLiteral("dBm"), 1.0, QString()}}, parent);
    if (unitKey == QLatin1String("Decibel"))
        return new QuantityUnitAdapter({{QStringLiteral("dB"), 1.0, QString()}}, parent);
    if (unitKey == QLatin1String("Distance"))
        return new QuantityUnitAdapter({{QStringLiteral("m"), 1.0, QString()},
                                        {QStringLiteral("cm"), 1e-2, QString()},
                                        {QStringLiteral("mm"), 1e-3, QString()}},
                                       parent);
    return new Controls::BaseUnitAdapter(parent);
}

QString QuantityUnitAdapter::convertFromBaseValue(double value, QString unit)
{
    if (m_units.isEmpty())
        return BaseUnitAdapter::convertFromBaseValue(value, unit);
    const Unit *chosen = nullptr;
    for (const Unit &u : qAsConst(m_units))
        if (!unit.isEmpty() && u.name.compare(unit, Qt::CaseInsensitive) == 0)
            chosen = &u;
    // Without a recognised unit name, the first unit not larger than the value wins: 2.5e6 fails
    // GHz and takes MHz. If none fits, the last one stays, so 5e-10 seconds becomes "0.5 ns".
    if (!chosen) {
        chosen = &m_units.last();
        for (const Unit &u : qAsConst(m_units)) {
            // Zero and values that are no number are written in the base unit.
            const bool fits =
                std::isfinite(value) && value != 0.0 ? std::fabs(value) >= u.factor : u.factor == 1.0;
            if (fits) {
                chosen = &u;
                break;
            }
        }
    }
    // Enough decimals that the scaled number keeps the resolution of the base unit's decimals.
    const int shift = int(std::lround(std::log10(chosen->factor)));
    // GHz has a shift of 9, so 3 decimals become 12 and 2400000001 Hz is written "2.400000001
    // GHz". Units below the base have a negative shift, which counts as 0, and 12 decimals is the
    // upper bound.
    return trimmedFixed(value / chosen->factor, std::min(decimals() + std::max(0, shift), 12)) +
           QLatin1Char(' ') + chosen->name;
}

double QuantityUnitAdapter::convertToBase(const QString &text)
{
    const QRegularExpressionMatch match = numberWithUnit().match(text.trimmed());
    if (!match.hasMatch())
        return std::nan("");
    bool ok = false;
    // The pattern admits numbers too large for a double, such as "1e999"; ok is then false.
    const double number = match.captured(1).toDouble(&ok);
    if (!ok)
        return std::nan("");
    QString unit = match.captured(2);
    // The Greek letter mu and the micro sign look alike but are different characters; the table
    // uses the micro sign.
    unit.replace(QChar(0x03BC), QChar(0x00B5));
    if (unit.isEmpty())
        return number; // the base unit
    // Exact names first, so "m" is metres and not a short form of something else.
    for (const Unit &u : qAsConst(m_units))
        if (u.name == unit)
            return number * u.factor;
    // This pass ignores case and accepts short forms: "1.5 ghz" gives 1.5e9, and "20 us" gives 20
    // microseconds.
    for (const Unit &u : qAsConst(m_units))
        if (u.name.compare(unit, Qt::CaseInsensitive) == 0 ||
            (!u.alias.isEmpty() && u.alias.compare(unit, Qt::CaseInsensitive) == 0))
            return number * u.factor;
    // A unit from another table, such as "5 ms" for a frequency, is unreadable rather than taken
    // as a bare number.
    return std::nan("");
}

QStringList QuantityUnitAdapter::availableUnits()
{
    QStringList names;
    for (const Unit &u : qAsConst(m_units))
        names << u.name;
    return names;
}

} // namespace PropertySystem
