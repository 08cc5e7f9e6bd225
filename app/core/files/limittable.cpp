/*
 * Converts limit table cells between text and numbers, checks rows, and turns usable rows into the
 * segments of a limit line. Stimulus text is scaled to hertz, dBm or seconds according to the
 * kind, whereas a response keeps its number and its suffix merely names a unit. The parsers feed
 * validateLimitRow, and buildLimitSegments relies on that check before it reads the cells. The
 * formatters produce text that the parsers can read again. Apart from constant patterns and names
 * there is no shared state, so the kind must be passed consistently with the text.
 */
#include "files/limittable.h"

#include "traces/traceformatinfo.h"
#include "utils/numberformat.h"

#include <QRegularExpression>
#include <cmath>

// The format table names limit units by these numbers.
static_assert(int(TraceFormats::Unit::None) == LimitUnitNone && int(TraceFormats::Unit::Db) == LimitUnitDb &&
              int(TraceFormats::Unit::Degree) == LimitUnitDegree &&
              int(TraceFormats::Unit::Rad) == LimitUnitRad && int(TraceFormats::Unit::Ohm) == LimitUnitOhm &&
              int(TraceFormats::Unit::Siemens) == LimitUnitSiemens &&
              int(TraceFormats::Unit::Ns) == LimitUnitNs);
// Stimulus kinds and trace sweep types are used interchangeably as integers. The count is checked
// too, because a fourth type would otherwise slip into the fallback branches below without a
// compile error.
static_assert(int(LimitStimulusFrequency) == TraceManager::Frequency &&
              int(LimitStimulusPower) == TraceManager::Power &&
              int(LimitStimulusTime) == TraceManager::Time && TraceManager::TypeCount == 3);

namespace {

// Spelled with the Greek letter mu, U+03BC. The parser also takes the micro sign U+00B5 but
// reports this spelling, so formatted text has one form.
const QString kMicro = QStringLiteral("\u03bcs");

// Group 1 is the number and group 2 is whatever follows without spaces. The suffix is left open
// here because the valid units depend on the kind, so "5 parsecs" matches and is then turned down
// by parseLimitStimulusUnit.
const QRegularExpression &stimulusPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^([+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)\\s*(\\S*)$"));
    return re;
}

// Unlike the stimulus pattern, this one lists the accepted suffixes itself, since response units
// do not depend on the kind. The suffix is optional, so a bare number matches with an empty group
// 2.
const QRegularExpression &responsePattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?)\\s*"
                       "(dB|deg|\\x{00B0}|rad|Ohm|\\x{03A9}|ns|S)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The position is the column number used throughout, and the CSV reader compares its header with
// these names. The CSV writer spells out its header separately, so a renamed column has to be
// changed in both places.
const QStringList &columnNames()
{
    static const QStringList names{QStringLiteral("Type"), QStringLiteral("Begin Stimulus"),
                                   QStringLiteral("End Stimulus"), QStringLiteral("Begin Response"),
                                   QStringLiteral("End Response")};
    return names;
}

// Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 prints as 0.3. Large or tiny
// values may come out with an exponent, which the stimulus pattern accepts.
QString g15(double x)
{
    return QString::number(x, 'g', 15);
}

} // namespace

QString limitTableColumnName(int column)
{
    // validateLimitRow reports column -1 when the row length is wrong, and messages built from
    // that number arrive here.
    if (column < 0 || column >= columnNames().size())
        return QStringLiteral("Unknown");
    return columnNames().at(column);
}

QString limitStimulusKindName(int kind)
{
    if (kind == LimitStimulusPower)
        return QStringLiteral("power");
    if (kind == LimitStimulusTime)
        return QStringLiteral("time");
    return QStringLiteral("frequency");
}

// Parsed stimulus values are held in this unit, whatever prefix the text had. Unknown kinds read
// as hertz.
QString limitStimulusBaseUnit(int kind)
{
    if (kind == LimitStimulusPower)
        return QStringLiteral("dBm");
    if (kind == LimitStimulusTime)
        return QStringLiteral("s");
    return QStringLiteral("Hz");
}

QString limitResponseUnitText(int unit)
{
    switch (unit) {
    case LimitUnitDb:
        return QStringLiteral("dB");
    case LimitUnitDegree:
        return QStringLiteral("\u00b0");
    case LimitUnitRad:
        return QStringLiteral("rad");
    case LimitUnitOhm:
        return QStringLiteral("\u03a9");
    case LimitUnitSiemens:
        return QStringLiteral("S");
    case LimitUnitNs:
        return QStringLiteral("ns");
    default:
        return QString();
    }
}

// Used where an empty unit would leave a gap in a message.
QString limitResponseUnitLabel(int unit)
{
    const QString text = limitResponseUnitText(unit);
    return text.isEmpty() ? QStringLiteral("unitless") : text;
}

// The format table supplies the unit and the step. The range stays at the struct's defaults, and
// an unknown format returns those defaults unchanged, with no unit.
LimitResponseSpec limitResponseSpecForFormat(int format)
{
    LimitResponseSpec response;
    if (const TraceFormats::Info *row = TraceFormats::find(format)) {
        response.unit = int(row->limitUnit);
        response.step = row->limitStep;
    }
    return response;
}

int limitResponseUnitForFormat(int format)
{
    return limitResponseSpecForFormat(format).unit;
}

// An empty unit means the base unit of the kind. Case is ignored, so "mhz" and "MHZ" are both
// megahertz. On failure neither output is touched, and either pointer may be null.
bool parseLimitStimulusUnit(const QString &unit, int kind, double *scale, QString *canonical)
{
    const QString u = unit.trimmed().toLower();
    double s = 0.0;
    QString c;
    if (kind == LimitStimulusFrequency) {
        if (u.isEmpty() || u == QLatin1String("hz")) {
            s = 1.0;
            c = QStringLiteral("Hz");
        } else if (u == QLatin1String("khz")) {
            s = 1e3;
            c = QStringLiteral("kHz");
        } else if (u == QLatin1String("mhz")) {
            s = 1e6;
            c = QStringLiteral("MHz");
        } else if (u == QLatin1String("ghz")) {
            s = 1e9;
            c = QStringLiteral("GHz");
        } else
            return false;
    } else if (kind == LimitStimulusPower) {
        if (u.isEmpty() || u == QLatin1String("dbm")) {
            s = 1.0;
            c = QStringLiteral("dBm");
        } else
            return false;
    } else {
        // Unknown kinds parse as time.
        if (u.isEmpty() || u == QLatin1String("s")) {
            s = 1.0;
            c = QStringLiteral("s");
        } else if (u == QLatin1String("ms")) {
            s = 1e-3;
            c = QStringLiteral("ms");
        } else if (u == QLatin1String("us") || u == QStringLiteral("\u03bcs") ||
                   u == QStringLiteral("\u00b5s")) {
            s = 1e-6;
            c = kMicro;
        } else if (u == QLatin1String("ns")) {
            s = 1e-9;
            c = QStringLiteral("ns");
        } else
            return false;
    }
    if (scale)
        *scale = s;
    if (canonical)
        *canonical = c;
    return true;
}

// The suffix gives a factor to the base unit: "2.4 GHz" is 2.4 times 1e9, or 2400000000. On
// failure the target keeps its old value.
bool parseLimitStimulusValue(const QString &text, int kind, double *value)
{
    const QRegularExpressionMatch m = stimulusPattern().match(text.trimmed());
    if (!m.hasMatch())
        return false;
    double scale = 1.0;
    if (!parseLimitStimulusUnit(m.captured(2), kind, &scale))
        return false;
    bool ok = false;
    const double number = m.captured(1).toDouble(&ok);
    if (!ok)
        return false;
    const double v = number * scale;
    // Checked after scaling, because a finite number can still overflow: "1e308 GHz" parses as a
    // number but its product is infinite.
    if (!std::isfinite(v))
        return false;
    // Frequency and time cannot be negative, while a power such as "-10 dBm" is an ordinary value.
    if (kind != LimitStimulusPower && v < 0.0)
        return false;
    if (value)
        *value = v;
    return true;
}

// The suffix is reported but does not scale the number, so "5 ns" yields 5 and not 5e-9. A caller
// that cares about units has to compare the reported one itself, and hasUnit separates a bare
// number from one with a suffix.
bool parseLimitResponseValue(const QString &text, double *value, int *unit, bool *hasUnit)
{
    const QRegularExpressionMatch m = responsePattern().match(text);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    const QString suffix = m.captured(2);
    int u = LimitUnitNone;
    if (!suffix.isEmpty()) {
        // The two arrays run in parallel, and the loop bound of 6 must change with them.
        static const char *const names[] = {"dB", "deg", "rad", "Ohm", "S", "ns"};
        static const int units[] = {LimitUnitDb,  LimitUnitDegree,  LimitUnitRad,
                                    LimitUnitOhm, LimitUnitSiemens, LimitUnitNs};
        if (suffix == QStringLiteral("\u00b0"))
            u = LimitUnitDegree;
        else if (suffix == QStringLiteral("\u03a9"))
            u = LimitUnitOhm;
        else
            for (int i = 0; i < 6; ++i)
                if (suffix.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
                    u = units[i];
                    break;
                }
    }
    if (value)
        *value = v;
    if (unit)
        *unit = u;
    if (hasUnit)
        *hasUnit = !suffix.isEmpty();
    return true;
}

// A blank cell fails just like a malformed one, so callers that allow blanks must test for them
// first. Column 0 holds the type word and has no numeric value.
bool parseLimitCell(int column, const QString &text, double *value, int kind)
{
    if (!value || text.trimmed().isEmpty())
        return false;
    if (column == 1 || column == 2)
        return parseLimitStimulusValue(text, kind, value);
    if (column == 3 || column == 4)
        return parseLimitResponseValue(text, value);
    return false;
}

// Keeps the unit found in the current text, so that an edit does not change the unit the user
// chose. With "100 MHz" as the current text, 2.5e9 becomes "2500MHz", and without it the value
// becomes "2.5GHz".
QString formatLimitStimulusValue(double value, int kind, const QString &currentText)
{
    double scale = 1.0;
    QString unit;
    const QRegularExpressionMatch m = stimulusPattern().match(currentText.trimmed());
    // A bare number is valid input but names no unit to keep, so it falls through to automatic
    // scaling.
    bool kept = m.hasMatch() && !m.captured(2).isEmpty() &&
                parseLimitStimulusUnit(m.captured(2), kind, &scale, &unit);
    if (!kept) {
        const double a = std::fabs(value);
        if (kind == LimitStimulusPower) {
            unit = QStringLiteral("dBm");
            scale = 1.0;
        } else if (kind == LimitStimulusTime) {
            // The tests for a value above zero send zero to plain seconds instead of nanoseconds.
            // For example, 5e-7 is below 1e-6 and prints as 500 ns.
            if (a > 0.0 && a < 1e-6) {
                unit = QStringLiteral("ns");
                scale = 1e-9;
            } else if (a > 0.0 && a < 1e-3) {
                unit = kMicro;
                scale = 1e-6;
            } else if (a > 0.0 && a < 1.0) {
                unit = QStringLiteral("ms");
                scale = 1e-3;
            } else {
                unit = QStringLiteral("s");
                scale = 1.0;
            }
        } else if (kind != LimitStimulusFrequency) {
            // An unknown kind keeps the base unit of a frequency table.
            unit = QStringLiteral("Hz");
            scale = 1.0;
        } else {
            if (a >= 1e9) {
                unit = QStringLiteral("GHz");
                scale = 1e9;
            } else if (a >= 1e6) {
                unit = QStringLiteral("MHz");
                scale = 1e6;
            } else if (a >= 1e3) {
                unit = QStringLiteral("kHz");
                scale = 1e3;
            } else {
                unit = QStringLiteral("Hz");
                scale = 1.0;
            }
        }
    }
    return g15(value / scale) + unit;
}

QString formatLimitResponseValue(double value, int unit)
{
    // Tiny remainders and negative zero are set to zero, so that they do not print with a minus
    // sign.
    const double v = std::fabs(value) <= 1e-12 ? 0.0 : value;
    return Utils::trimTrailingZeros(QString::number(v, 'f', 6)) + limitResponseUnitText(unit);
}

// Returns the first problem found, so the order of the checks decides which message appears. Blank
// cells make a row incomplete and not invalid, and the cells that are filled are still checked.
// OFF rows go through the same checks as the others.
LimitRowCheck validateLimitRow(const LimitTableRow &row, const LimitResponseSpec &response, int kind)
{
    auto invalid = [](int column, const QString &message) {
        LimitRowCheck check;
        check.status = LimitRowInvalid;
        check.column = column;
        check.message = message;
        return check;
    };
    if (row.size() != 5)
        return invalid(-1, QStringLiteral("row must contain exactly five columns"));
    // A row has to fit on one CSV line, because the CSV reader splits lines before it looks at
    // quotes.
    for (int c = 0; c < 5; ++c)
        if (row.at(c).contains(QLatin1Char('\r')) || row.at(c).contains(QLatin1Char('\n')))
            return invalid(c, QStringLiteral("%1 cannot contain a line break").arg(limitTableColumnName(c)));
    const QString type = row.at(0).trimmed().toUpper();
    if (type != QLatin1String("MIN") && type != QLatin1String("MAX") && type != QLatin1String("OFF"))
        return invalid(0, QStringLiteral("Type must be MIN, MAX, or OFF"));
    // Indexed by column number, so slot 0 stays unused.
    double values[5] = {};
    bool present[5] = {};
    bool anyAbsent = false;
    for (int c = 1; c < 5; ++c) {
        if (row.at(c).trimmed().isEmpty()) {
            anyAbsent = true;
            continue;
        }
        if (!parseLimitCell(c, row.at(c), &values[c], kind))
            return invalid(c, QStringLiteral("invalid value in %1").arg(limitTableColumnName(c)));
        present[c] = true;
    }
    // Compares scaled values, so "2 GHz" to "900 MHz" is refused because 2e9 exceeds 9e8. Equal
    // ends are allowed, and a blank end skips the test.
    if (present[1] && present[2] && values[1] > values[2])
        return invalid(2, QStringLiteral("Begin Stimulus cannot exceed End Stimulus"));
    // Both bounds are inclusive and apply to the bare number, whatever unit was typed.
    for (int c = 3; c < 5; ++c)
        if (present[c] && (values[c] < response.minimum || values[c] > response.maximum))
            return invalid(c,
                           QStringLiteral("%1 must be between %2 and %3")
                               .arg(limitTableColumnName(c), g15(response.minimum), g15(response.maximum)));
    LimitRowCheck check;
    check.status = anyAbsent ? LimitRowIncomplete : LimitRowComplete;
    return check;
}

// Gives an empty table one editable row. It is filled in completely yet marked OFF, so
// buildLimitSegments takes nothing from it.
QList<LimitTableRow> defaultLimitTableRows(int responseUnit, int kind)
{
    const QString stimulus = formatLimitStimulusValue(0.0, kind);
    const QString response = formatLimitResponseValue(0.0, responseUnit);
    return {LimitTableRow{QStringLiteral("OFF"), stimulus, stimulus, response, response}};
}

QList<LimitTableRow> normalizeLimitTableRows(const QList<LimitTableRow> &rows, int responseUnit)
{
    QList<LimitTableRow> out = rows;
    for (LimitTableRow &row : out) {
        // Short rows are padded so that columns 3 and 4 can be read below.
        while (row.size() < 5)
            row.append(QString());
        for (int c = 3; c < 5; ++c) {
            double v = 0.0;
            // The number is kept and the unit is replaced without conversion: a cell of "10 dB"
            // becomes 10 degrees when the response unit is degrees. Blank or unreadable cells stay
            // as typed.
            if (!row.at(c).trimmed().isEmpty() && parseLimitResponseValue(row.at(c), &v))
                row[c] = formatLimitResponseValue(v, responseUnit);
        }
    }
    return out;
}

// Rows that are off, incomplete or invalid are left out without a report, so the result can be
// shorter than the table. Callers that want to show the reason have to run validateLimitRow
// themselves.
QList<LimitSegment> buildLimitSegments(const QList<LimitTableRow> &rows, const LimitResponseSpec &response,
                                       int kind)
{
    QList<LimitSegment> segments;
    for (const LimitTableRow &row : rows) {
        // An empty row has no first cell to read. It gets an empty type here and is dropped by the
        // validation below.
        const QString type = row.isEmpty() ? QString() : row.first().trimmed().toUpper();
        if (type == QLatin1String("OFF"))
            continue;
        if (validateLimitRow(row, response, kind).status != LimitRowComplete)
            continue;
        double v[5] = {};
        bool ok = true;
        for (int c = 1; c < 5 && ok; ++c)
            ok = parseLimitCell(c, row.at(c), &v[c], kind);
        if (!ok || v[1] > v[2])
            continue;
        LimitSegment segment;
        segment.beginStimulus = v[1];
        segment.endStimulus = v[2];
        segment.beginResponse = v[3];
        segment.endResponse = v[4];
        // Validation has left just MIN and MAX at this point, so false means a lower limit.
        segment.isMax = type == QLatin1String("MAX");
        segments.append(segment);
    }
    return segments;
}
