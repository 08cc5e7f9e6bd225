/*
 * Changes one key of an INI file by editing its lines, so comments, order and unrelated entries
 * survive. setIniFileValue reads the whole file, finds the group's lines, replaces or inserts one
 * line and writes everything back through a save file. The file is not written until the arguments
 * are checked and any existing content is read in full.
 */
#include "runtime/inieditor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

namespace {

// Only white space may stand around the brackets, so "[Plot] ; note" is not a header. Spaces
// inside them are captured and trimmed later by isIniGroupHeader.
const QRegularExpression &groupHeaderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*\\[([^\\]]+)\\]\\s*$"));
    return pattern;
}

const QRegularExpression &leadingSpacePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*"));
    return pattern;
}

bool isCommentLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

bool containsLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Returns lines.size() when no header follows, so the result can serve as an exclusive end either
// way.
int nextHeaderIndex(const QStringList &lines, int from)
{
    for (int i = from; i < lines.size(); ++i) {
        if (isIniGroupHeader(lines.at(i)))
            return i;
    }
    return lines.size();
}

bool readLines(const QString &filePath, QStringList *lines)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line))
        lines->append(line);
    return stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

// Writes into a save file next to the target and renames it over the target only when every
// byte made it to disk, so a crash or a full disk never leaves a truncated settings file.
bool writeLines(const QString &filePath, const QStringList &lines)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream.setGenerateByteOrderMark(false);
    for (const QString &line : lines)
        stream << line << '\n';
    // Empties the stream's buffer into the file before the status check and the commit, which
    // would otherwise miss the last text.
    stream.flush();
    if (stream.status() != QTextStream::Ok) {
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
        // Sixteen significant digits: 0.1 is written as 0.1, where seventeen would give
        // 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 16);
    default:
        return value.toString();
    }
}

bool setIniFileValue(const QString &filePath, const QString &group, const QString &key, const QVariant &value)
{
    const QString trimmedKey = key.trimmed();
    if (filePath.isEmpty() || trimmedKey.isEmpty())
        return false;
    const QString valueText = iniValueText(value);
    // Text is written without escaping, so a line break would split the entry and could start a
    // new key or group.
    if (containsLineBreak(group) || containsLineBreak(trimmedKey) || containsLineBreak(valueText))
        return false;

    const QFileInfo info(filePath);
    if (info.exists() && !info.isFile())
        return false;
    if (!QDir().mkpath(info.absolutePath()))
        return false;

    QStringList lines;
    // A missing file counts as empty, but an existing one that cannot be read stops here instead
    // of being replaced by a single key.
    if (info.exists() && !readLines(filePath, &lines))
        return false;

    const QString trimmedGroup = group.trimmed();
    const QString name = trimmedGroup.isEmpty() ? defaultIniGroup() : trimmedGroup;
    const int firstHeader = nextHeaderIndex(lines, 0);

    int headerIndex = -1;
    for (int i = firstHeader; i < lines.size(); ++i) {
        QString headerName;
        if (isIniGroupHeader(lines.at(i), &headerName)
            && headerName.compare(name, Qt::CaseInsensitive) == 0) {
            headerIndex = i;
            break;
        }
    }

    // The group's lines run from start up to, but not including, end. For "a=1", "[Plot]", "b=2",
    // group Plot gives 2 to 3 and an empty group 0 to 1.
    int start = 0;
    int end = 0;
    if (headerIndex >= 0) {
        start = headerIndex + 1;
        end = nextHeaderIndex(lines, start);
    } else if (!trimmedGroup.isEmpty()) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(QLatin1Char('[') + name + QLatin1Char(']'));
        start = end = lines.size();
    } else {
        // Lines before the first header belong to the General group.
        start = 0;
        end = firstHeader;
    }

    // Escaping keeps characters such as the dot in a key literal.
    const QRegularExpression keyPattern(
        QStringLiteral("^\\s*(%1)\\s*=.*$").arg(QRegularExpression::escape(trimmedKey)),
        QRegularExpression::CaseInsensitiveOption);
    const QString newLineText = trimmedKey + QLatin1Char('=') + valueText;
    for (int i = start; i < end; ++i) {
        const QString &line = lines.at(i);
        if (isCommentLine(line) || !keyPattern.match(line).hasMatch())
            continue;
        // Replaces everything after the indentation, including any text behind the value, and the
        // key takes the caller's spelling. Only the first match in the group changes.
        lines[i] = leadingSpacePattern().match(line).captured(0) + newLineText;
        return writeLines(filePath, lines);
    }

    // The key goes in directly before the next header, after any blank lines that close the group,
    // or at the end of the file.
    lines.insert(qBound(0, end, lines.size()), newLineText);
    return writeLines(filePath, lines);
}
