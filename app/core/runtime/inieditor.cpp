#include "runtime/inieditor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QRegularExpression &groupHeaderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*\\[([^\\]]+)\\]\\s*$"));
    return pattern;
}

bool containsLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

bool isCommentLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

// A key or group name the settings reader gives back exactly as written: plain ASCII names,
// nodes joined by single '/', blanks only inside. Anything else ("[", "=", ";", "#", "%", "\",
// outer blanks, non-ASCII) it reads as a header, a comment, an escape or another name.
bool isPlainIniName(const QString &name)
{
    if (name.isEmpty() || name.front() == QLatin1Char(' ') || name.back() == QLatin1Char(' ') ||
        name.front() == QLatin1Char('/') || name.back() == QLatin1Char('/') ||
        name.contains(QLatin1String("//")))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           u == '_' || u == '-' || u == '.' || u == '/' || u == ' ';
        if (!plain)
            return false;
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name the settings reader makes of a key or section text: "\" stands for '/', "%XX" and
// "%UXXXX" for the character of that code.
QString unescapedIniName(const QByteArray &raw)
{
    QString name;
    for (int i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c == '\\') {
            name += QLatin1Char('/');
            continue;
        }
        if (c == '%') {
            const bool wide = i + 1 < raw.size() && raw.at(i + 1) == 'U';
            const int digits = wide ? 4 : 2;
            const int from = wide ? i + 2 : i + 1;
            int code = 0;
            bool ok = from + digits <= raw.size();
            for (int d = 0; ok && d < digits; ++d) {
                const int v = hexValue(raw.at(from + d));
                ok = v >= 0;
                code = code * 16 + v;
            }
            if (ok) {
                name += QChar(ushort(code));
                i = from + digits - 1;
                continue;
            }
        }
        name += QLatin1Char(c);
    }
    return name;
}

// One line of the file: its bytes without the line end, and the line end as found ("\n",
// "\r\n", or nothing for a last line without one). Untouched lines go back byte for byte.
struct IniLine
{
    QByteArray bytes;
    QByteArray end;
};

QString lineText(const IniLine &line, bool first)
{
    QByteArray bytes = line.bytes;
    if (first && bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3); // the reader skips a byte order mark
    return QString::fromUtf8(bytes);
}

bool isHeaderLine(const QVector<IniLine> &lines, int i, QByteArray *rawName = nullptr)
{
    QString name;
    if (!isIniGroupHeader(lineText(lines.at(i), i == 0), &name))
        return false;
    if (rawName)
        *rawName = name.toUtf8();
    return true;
}

int nextHeaderIndex(const QVector<IniLine> &lines, int from)
{
    for (int i = from; i < lines.size(); ++i) {
        if (isHeaderLine(lines, i))
            return i;
    }
    return lines.size();
}

// The key a line sets, as the reader sees it: the text before the first '=', trimmed and
// unescaped; empty for comments, headers and lines without '='.
QString lineKey(const QVector<IniLine> &lines, int i)
{
    const QString text = lineText(lines.at(i), i == 0);
    if (isCommentLine(text))
        return QString();
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0)
        return QString();
    return unescapedIniName(text.left(equals).trimmed().toUtf8());
}

bool readLines(const QString &filePath, QVector<IniLine> *lines)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    int from = 0;
    while (from < data.size()) {
        const int lf = data.indexOf('\n', from);
        IniLine line;
        if (lf < 0) {
            line.bytes = data.mid(from);
            from = data.size();
        } else {
            const bool crlf = lf > from && data.at(lf - 1) == '\r';
            line.bytes = data.mid(from, lf - from - (crlf ? 1 : 0));
            line.end = crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
            from = lf + 1;
        }
        lines->append(line);
    }
    return true;
}

// Writes into a save file next to the target and renames it over the target only when every
// byte made it to disk, so a crash or a full disk never leaves a truncated settings file.
bool writeLines(const QString &filePath, const QVector<IniLine> &lines)
{
    // Unbuffered: a short write (a full disk) then shows in write()'s count, where a buffered
    // one is lost in a flush that commit() does not report.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    QByteArray data;
    for (const IniLine &line : lines) {
        data += line.bytes;
        data += line.end.isEmpty() ? QByteArrayLiteral("\n") : line.end;
    }
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QString defaultIniGroup()
{
    return QStringLiteral("General");
}

bool isIniGroupHeader(const QString &line, QString *groupName)
{
    const QRegularExpressionMatch match = groupHeaderPattern().match(line);
    if (!match.hasMatch())
        return false;
    if (groupName)
        *groupName = match.captured(1).trimmed();
    return true;
}

QString iniValueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 16);
    default:
        return value.toString();
    }
}

bool setIniFileValue(const QString &filePath, const QString &group, const QString &key, const QVariant &value)
{
    if (filePath.isEmpty() || key.trimmed().isEmpty())
        return false;
    const QString valueText = iniValueText(value);
    const QString trimmedGroup = group.trimmed();
    if (containsLineBreak(valueText) || !isPlainIniName(key) ||
        (!trimmedGroup.isEmpty() && !isPlainIniName(trimmedGroup)))
        return false;

    const QFileInfo info(filePath);
    if (info.exists() && !info.isFile())
        return false;
    if (!QDir().mkpath(info.absolutePath()))
        return false;

    QVector<IniLine> lines;
    if (info.exists() && !readLines(filePath, &lines))
        return false;

    // The reader takes any spelling of "General" for the top level, every other section name
    // exactly; sections of one name add up, and of duplicate keys the last one counts.
    const QString name = trimmedGroup.isEmpty() ? defaultIniGroup() : trimmedGroup;
    const bool general = name.compare(defaultIniGroup(), Qt::CaseInsensitive) == 0;
    const int firstHeader = nextHeaderIndex(lines, 0);

    struct Range
    {
        int start;
        int end;
    };
    QVector<Range> sections;
    if (general && firstHeader > 0)
        sections.append({0, firstHeader});
    int insertAt = -1;
    for (int i = firstHeader; i < lines.size(); ++i) {
        QByteArray raw;
        if (!isHeaderLine(lines, i, &raw))
            continue;
        const QString section = unescapedIniName(raw);
        const bool same =
            general ? section.compare(defaultIniGroup(), Qt::CaseInsensitive) == 0 : section == name;
        if (!same)
            continue;
        const int end = nextHeaderIndex(lines, i + 1);
        sections.append({i + 1, end});
        if (insertAt < 0)
            insertAt = end;
    }

    const QByteArray newLine = key.toUtf8() + '=' + valueText.toUtf8();
    int last = -1;
    for (const Range &range : qAsConst(sections)) {
        for (int i = range.start; i < range.end; ++i) {
            if (lineKey(lines, i) == key)
                last = i;
        }
    }
    if (last >= 0) {
        IniLine &line = lines[last];
        // The indent stays, and so does a byte order mark in front of a first line.
        int indent = last == 0 && line.bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (indent < line.bytes.size() && (line.bytes.at(indent) == ' ' || line.bytes.at(indent) == '\t'))
            ++indent;
        line.bytes = line.bytes.left(indent) + newLine;
        return writeLines(filePath, lines);
    }

    if (insertAt < 0) {
        if (general) {
            // Lines before the first header belong to the General group; no header is added.
            insertAt = firstHeader;
        } else {
            if (!lines.isEmpty() && !lineText(lines.last(), lines.size() == 1).trimmed().isEmpty())
                lines.append(IniLine());
            lines.append({'[' + name.toUtf8() + ']', QByteArray()});
            insertAt = lines.size();
        }
    }
    lines.insert(qBound(0, insertAt, lines.size()), IniLine{newLine, QByteArray()});
    return writeLines(filePath, lines);
}
