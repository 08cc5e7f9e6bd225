/*
 * Turns format numbers into captions, units into symbols, and stored keys back into formats. The
 * two key lookups share one scan of Table and differ just in the field they compare.
 */
#include "traces/traceformatinfo.h"

#include <QCoreApplication>

namespace TraceFormats {

namespace {

template <typename Key> bool matchKey(const QString &text, Key key, Format *format)
{
    for (const Info &row : Table) {
        const char *candidate = key(row);
        // Rows no scene uses hold a null scene key, so the null test must come before the text
        // comparison. Without a match *format keeps its old value.
        if (candidate && text == QLatin1String(candidate)) {
            *format = row.format;
            return true;
        }
    }
    return false;
}

} // namespace

QString caption(int format)
{
    const Info *row = find(format);
    if (!row)
        return QStringLiteral("Unknown");
    // The context must equal the one in Table's QT_TRANSLATE_NOOP marks, or the caption stays
    // untranslated.
    return QCoreApplication::translate("TraceTableModel", row->caption);
}

QString unitText(Unit unit)
{
    switch (unit) {
    case Unit::Db:
        return QStringLiteral("dB");
    case Unit::Degree:
        return QStringLiteral("\u00b0");
    case Unit::Rad:
        return QStringLiteral("rad");
    case Unit::Ohm:
        return QStringLiteral("Ohm");
    case Unit::Siemens:
        return QStringLiteral("S");
    case Unit::Ns:
        return QStringLiteral("ns");
    case Unit::None:
        break;
    }
    return QString();
}

bool fromKey(const QString &key, Format *format)
{
    return matchKey(
        key, [](const Info &row) { return row.key; }, format);
}

bool fromSceneKey(const QString &key, Format *format)
{
    return matchKey(
        key, [](const Info &row) { return row.sceneKey; }, format);
}

} // namespace TraceFormats
