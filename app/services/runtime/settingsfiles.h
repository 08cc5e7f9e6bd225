#ifndef LUMETRA_RUNTIME_SETTINGSFILES_H
#define LUMETRA_RUNTIME_SETTINGSFILES_H

#include <QByteArray>
#include <QString>

enum class SettingsFileKind;

// The embedded defaults that seed every settings file.
QString defaultSettingsResourcePath();

// Creates or completes the settings file in use from the defaults at defaultsPath, migrating
// an older installation's file once. With an initialized instance context the device profile's
// own file is seeded instead. The target is either complete afterwards or left as it was.
bool initializeSettingsFile(const QString &appDir, const QString &defaultsPath, QString *error = nullptr);

// The installation's settings file, "configuration/settings.ini" beside the program's folder.
QString installationSettingsFile(const QString &appDir);
// The settings file in use: the instance context's one when published, else the installation's.
QString resolveSettingsFilePath(const QString &appDir);
QString applicationSettingsFilePath();
// The installation-wide interface settings; without an instance context the settings file.
QString uiSettingsFilePath();

// The file of that kind in use now (see SettingsFileKind).
QString settingsFilePath(SettingsFileKind file);

// Reads a whole file; on failure detail holds the reason.
bool readFileBytes(const QString &path, QByteArray *bytes, QString *detail);

#endif
