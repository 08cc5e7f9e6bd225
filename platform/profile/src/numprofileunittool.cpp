/*
 * Converts between numbers in base units and texts such as "1.5GHz", with one unit table per kind.
 * For output, pickUnit() chooses the unit; for input, str2Double() completes the unit with
 * unitStrAutoComple() and scales by unitFactor(). The tool keeps no values between calls, so one
 * shared instance serves its callers. A factor of 0 stands for an unknown unit, so no table entry
 * may use it.
 */
#include "profile/numprofileunittool.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace Profile {

namespace {

struct Unit
{
    const char *text;
    double factor;
};

struct Kind
{
    QVector<Unit> units; // keypad order, largest first
    // When false, pickUnit() ignores the magnitude and looks for the unit with factor 1.
    bool prefixed;
    // Needed where case tells units apart, as with mOhm and MOhm. Frequency has no such pair, so
    // "ghz" is accepted.
    bool caseSensitive;
};

// Builds the table on each call and returns it by value, so a pointer to a Unit is good only while
// some Kind still holds the array. Keep each list in falling order, because pickUnit() takes the
// first factor that fits.
Kind kindOf(NumProfileUnitType type)
{
    switch (type) {
    case UnitFrequency:
        return {{{"THz", 1e12}, {"GHz", 1e9}, {"MHz", 1e6}, {"kHz", 1e3}, {"Hz", 1.0}}, true, false};
    case UnitTime:
        return {
            {{"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}, {"ps", 1e-12}, {"fs", 1e-15}}, true, true};
    case UnitDistance:
        return {{{"km", 1e3}, {"m", 1.0}, {"mm", 1e-3}, {"um", 1e-6}, {"nm", 1e-9}}, true, true};
    case UnitOhm:
        return {{{"MOhm", 1e6}, {"kOhm", 1e3}, {"Ohm", 1.0}, {"mOhm", 1e-3}}, true, true};
    case UnitFarad:
        return {{{"mF", 1e-3}, {"uF", 1e-6}, {"nF", 1e-9}, {"pF", 1e-12}, {"fF", 1e-15}}, true, true};
    case UnitHenry:
        return {{{"H", 1.0}, {"mH", 1e-3}, {"uH", 1e-6}, {"nH", 1e-9}, {"pH", 1e-12}}, true, true};
    case UnitVolt:
        return {{{"kV", 1e3}, {"V", 1.0}, {"mV", 1e-3}, {"uV", 1e-6}}, true, true};
    case UnitAmpere:
        return {{{"A", 1.0}, {"mA", 1e-3}, {"uA", 1e-6}, {"nA", 1e-9}}, true, true};
    case UnitWatt:
        return {{{"kW", 1e3}, {"W", 1.0}, {"mW", 1e-3}, {"uW", 1e-6}}, true, true};
    case UnitPower:
        return {{{"dBm", 1.0}}, false, false};
    case UnitDb:
        return {{{"dB", 1.0}}, false, false};
    case UnitPercent:
        return {{{"%", 1.0}}, false, false};
    case UnitDegree:
        return {{{"°", 1.0}}, false, false};
    case UnitNone:
        break;
    }
    return {{}, false, false};
}

// The unit whose factor keeps the number of a prefixed kind between 1 and 1000.
const Unit *pickUnit(const Kind &kind, double value)
{
    if (kind.units.isEmpty())
        return nullptr;
    const double magnitude = std::fabs(value);
    // Zero has no magnitude to choose by, so it is treated like a kind without prefixes.
    if (!kind.prefixed || magnitude == 0.0) {
        for (const Unit &u : kind.units) {
            if (u.factor == 1.0)
                return &u;
        }
        return &kind.units.first();
    }
    for (const Unit &u : kind.units) {
        // The tolerance lets a value that rounding left just under a factor still take that unit:
        // 999999999.9999 Hz gives GHz, not 1000 MHz.
        if (magnitude >= u.factor * (1.0 - 1e-12))
            return &u;
    }
    // Below the smallest unit the number falls under 1: 1e-16 s becomes 0.1 fs.
    return &kind.units.last();
}

QString trimmedZeros(QString number)
{
    // Without a point the zeros carry value, so "100" stays, while "1.500" becomes "1.5" and
    // "2.000" becomes "2".
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number;
}

} // namespace

NumProfileUnitTool *NumProfileUnitTool::instance()
{
    static NumProfileUnitTool tool;
    return &tool;
}

void NumProfileUnitTool::double2Str(double value, NumProfileUnitType type, int decimals, bool trimZeros,
                                    QString &number, QString &unit) const
{
    if (!std::isfinite(value)) {
        number = QStringLiteral("--");
        unit.clear();
        return;
    }
    const Kind kind = kindOf(type);
    const Unit *u = pickUnit(kind, value);
    const double scaled = u ? value / u->factor : value;
    // Negative decimals count as 0, and more than 15 count as 15.
    number = QString::number(scaled, 'f', qBound(0, decimals, 15));
    if (trimZeros)
        number = trimmedZeros(number);
    // Must follow the rounding: -0.001 with two decimals has become "-0.00", which has no digit
    // from 1 to 9, so the sign goes.
    if (number.startsWith(QLatin1Char('-')) && number.count(QRegularExpression(QStringLiteral("[1-9]"))) == 0)
        number.remove(0, 1); // no "-0.00"
    unit = u ? QString::fromUtf8(u->text) : QString();
}

QString NumProfileUnitTool::double2Str(double value, NumProfileUnitType type, int decimals,
                                       bool trimZeros) const
{
    QString number;
    QString unit;
    double2Str(value, type, decimals, trimZeros, number, unit);
    return number + unit;
}

double NumProfileUnitTool::unitFactor(const QString &unit, NumProfileUnitType type) const
{
    const Kind kind = kindOf(type);
    const Qt::CaseSensitivity cs = kind.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (const Unit &u : kind.units) {
        if (unit.compare(QString::fromUtf8(u.text), cs) == 0)
            return u.factor;
    }
    return 0.0;
}

QString NumProfileUnitTool::unitStrAutoComple(const QString &unit, NumProfileUnitType type) const
{
    const QString text = unit.trimmed();
    const Kind kind = kindOf(type);
    if (kind.units.isEmpty())
        return text;
    if (text.isEmpty()) {
        // The temporary Kind shares its unit array with kind, so base stays valid after this
        // statement. A deep copy here would leave it dangling.
        const Unit *base = pickUnit(Kind{kind.units, false, kind.caseSensitive}, 1.0);
        return base ? QString::fromUtf8(base->text) : QString();
    }
    // An exact match comes before prefixes, so "m" stays metre for UnitDistance instead of growing
    // to "mm". The table's spelling is returned: "ghz" gives "GHz".
    if (unitFactor(text, type) != 0.0) {
        for (const Unit &u : kind.units) {
            const QString name = QString::fromUtf8(u.text);
            if (text.compare(name, kind.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
                return name;
        }
    }
    // A prefix alone ("G", "m") completes to the unit it starts.
    for (const Unit &u : kind.units) {
        const QString name = QString::fromUtf8(u.text);
        if (name.size() > 1 &&
            name.startsWith(text, kind.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) &&
            text.size() < name.size())
            return name;
    }
    return text;
}

bool NumProfileUnitTool::validateUnitStr(const QString &unit, NumProfileUnitType type) const
{
    const QString text = unit.trimmed();
    // A kind without units accepts only blank text. For the others the unit must be complete: "G"
    // fails here although str2Double() reads it as GHz.
    if (kindOf(type).units.isEmpty())
        return text.isEmpty();
    return unitFactor(text, type) != 0.0;
}

double NumProfileUnitTool::str2Double(const QString &text, NumProfileUnitType type, bool *ok) const
{
    // Group 1 is the number, with a digit on at least one side of the point; group 2 is what
    // follows, without outer spaces. "1.5 G" gives "1.5" and "G", which completes to GHz and
    // results in 1.5e9.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)\\s*(.*?)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    // Set up front, so each early return below leaves it false.
    if (ok)
        *ok = false;
    if (!match.hasMatch())
        return std::numeric_limits<double>::quiet_NaN();
    bool numberOk = false;
    const double number = match.captured(1).toDouble(&numberOk);
    if (!numberOk || !std::isfinite(number))
        return std::numeric_limits<double>::quiet_NaN();
    const QString unit = unitStrAutoComple(match.captured(2), type);
    double factor = 1.0;
    // A kind without units keeps factor 1 and refuses text left after the number.
    if (!kindOf(type).units.isEmpty()) {
        factor = unitFactor(unit, type);
        if (factor == 0.0)
            return std::numeric_limits<double>::quiet_NaN();
    } else if (!unit.isEmpty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (ok)
        *ok = true;
    return number * factor;
}

QStringList NumProfileUnitTool::getNumKeyboardUnitStrs(NumProfileUnitType type) const
{
    QStringList texts;
    // Keeps the table order, largest unit first. The loop binds to a member of the temporary Kind,
    // which therefore lives until the loop ends.
    for (const Unit &u : kindOf(type).units)
        texts << QString::fromUtf8(u.text);
    return texts;
}

} // namespace Profile
