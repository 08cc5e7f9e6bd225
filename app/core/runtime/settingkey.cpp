/*
 * Fixes INI format and UTF-8 before any key is used.
 */
#include "runtime/settingkey.h"

SettingsFile::SettingsFile(const QString &filePath) : QSettings(filePath, QSettings::IniFormat)
{
    setIniCodec("UTF-8");
}
