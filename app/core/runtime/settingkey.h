#ifndef LUMETRA_RUNTIME_SETTINGKEY_H
#define LUMETRA_RUNTIME_SETTINGKEY_H

#include "runtime/inieditor.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <utility>

// Which of the program's settings files holds a setting (the paths: runtime/settingsfiles.h).
// While no instance context is set up all three are the installation's configuration/settings.ini.
enum class SettingsFileKind {
    Profile,      // the device profile's settings.ini: what belongs to one instrument and its bench
    Interface,    // the installation's ui-settings.ini: interface choices shared by every instrument
    Installation, // the installation's configuration/settings.ini, whichever profile is in use
};

// One setting of an INI settings file: its key as QSettings names it ("Group/Name", or a bare
// name for the top level that the file holds under [General]), what it reads as when absent and
// the file it lives in. Every declaration names its file: there is no default for it.
template <typename T> struct SettingKey
{
    using Type = T;

    SettingKey(QString key, T fallback, SettingsFileKind file)
        : key(std::move(key)), fallback(std::move(fallback)), file(file)
    {
    }

    QString key;
    T fallback;
    SettingsFileKind file;

    QString group() const
    {
        const int slash = key.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : key.left(slash);
    }
    QString name() const { return key.mid(key.lastIndexOf(QLatin1Char('/')) + 1); }
};

// A settings file opened the one way the program reads and rewrites them: INI text in UTF-8,
// the form the line editor writes.
class SettingsFile : public QSettings
{
public:
    explicit SettingsFile(const QString &filePath);
};

template <typename T> QVariant settingVariant(const QSettings &settings, const SettingKey<T> &key)
{
    return settings.value(key.key, QVariant::fromValue(key.fallback));
}

template <typename T> T readSetting(const QSettings &settings, const SettingKey<T> &key)
{
    return settingVariant(settings, key).template value<T>();
}

// For a setting whose default is its user's current value.
template <typename T>
T readSetting(const QSettings &settings, const SettingKey<T> &key,
              const typename SettingKey<T>::Type &fallback)
{
    return settings.value(key.key, QVariant::fromValue(fallback)).template value<T>();
}

template <typename T> bool hasSetting(const QSettings &settings, const SettingKey<T> &key)
{
    return settings.contains(key.key);
}

// Rewrites the whole file as QSettings writes it (comments go, groups come sorted).
template <typename T>
void storeSetting(QSettings &settings, const SettingKey<T> &key, const typename SettingKey<T>::Type &value)
{
    settings.setValue(key.key, QVariant::fromValue(value));
}

// Sets just this key's line of the file; see setIniFileValue.
template <typename T>
bool writeSettingLine(const QString &filePath, const SettingKey<T> &key,
                      const typename SettingKey<T>::Type &value)
{
    return setIniFileValue(filePath, key.group(), key.name(), QVariant::fromValue(value));
}

#endif
