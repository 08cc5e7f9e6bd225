#ifndef LUMETRA_RUNTIME_INIEDITOR_H
#define LUMETRA_RUNTIME_INIEDITOR_H

#include <QString>
#include <QStringList>
#include <QVariant>

// Sets one key of an INI file by editing its lines, so comments, blank lines and the order of
// keys and groups stay as they were. The file is replaced atomically: a failed write leaves the
// old file in place. Group, key or value texts holding a line break are refused, since the
// raw line would otherwise add keys or groups of its own.
bool setIniFileValue(const QString &filePath, const QString &group, const QString &key,
                     const QVariant &value);

// True when line is a group header ("[name]"); stores the trimmed name when groupName is given.
bool isIniGroupHeader(const QString &line, QString *groupName = nullptr);

QString defaultIniGroup();

// The text an INI value is written as: "true"/"false", doubles with up to 16 significant
// digits, empty for an invalid or null value, otherwise the variant's text.
QString iniValueText(const QVariant &value);

#endif
