/*
 * Works out which settings file applies and brings it up to date at startup. Path lookups prefer a
 * path published as a property on the application object and otherwise use the installation's
 * file, so publishing has to come before the lookups. Initialization picks a source (the target
 * itself, an older file or the defaults), reads its bytes, collects the default keys it lacks,
 * edits those into a temporary copy and finally saves the result over the target. Each step
 * reports failure through a detail text, and the target is written only in the last step.
 */
#include "runtime/settingsfiles.h"

#include "files/atomicfile.h"
#include "runtime/inieditor.h"
#include "runtime/instancecontext.h"
#include "runtime/servicesettings.h"
#include "runtime/settingkey.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryFile>
#include <QVariant>

namespace {

using KeyValues = QMap<QString, QVariant>; // ordered by key, plain code-unit order

QString legacySettingsFile(const QString &appDir)
{
    return QDir::cleanPath(QDir(appDir).filePath(QStringLiteral("settings.ini")));
}

QString propertyPath(const char *name)
{
    // Without an application object, or with the property unset or empty, the result is empty,
    // which callers take as "nothing published".
    if (const QCoreApplication *app = QCoreApplication::instance()) {
        const QString path = app->property(name).toString();
        if (!path.isEmpty())
            return QDir::cleanPath(path);
    }
    return QString();
}

// Always returns false, so a caller can report and leave in one statement; error may be null.
bool fail(QString *error, const QString &target, const QString &detail)
{
    if (error)
        *error = QStringLiteral("Cannot initialize settings file %1: %2")
                     .arg(QDir::toNativeSeparators(target), detail);
    return false;
}

// Makes line endings irrelevant when two files are compared.
QByteArray withLf(QByteArray bytes)
{
    return bytes.replace("\r\n", "\n");
}

// Checks defaults and source and collects the default keys the source lacks.
bool collectMissingDefaults(const QString &defaultsPath, const QString &sourcePath, KeyValues *added,
                            QString *detail)
{
    const SettingsFile defaults(defaultsPath);
    const QStringList defaultKeys = defaults.allKeys();
    // A default file without keys counts as a failure; otherwise it would look as if nothing were
    // missing.
    if (defaultKeys.isEmpty() || defaults.status() != QSettings::NoError) {
        *detail = QStringLiteral("Default settings are missing or invalid: %1").arg(defaultsPath);
        return false;
    }
    const SettingsFile source(sourcePath);
    // Checked before the lookups below, because keys of a file that failed to parse would seem
    // absent and be replaced by defaults.
    if (source.status() != QSettings::NoError) {
        *detail = QStringLiteral("Existing settings are unreadable or invalid: %1").arg(sourcePath);
        return false;
    }
    // Only absent keys are taken. A source with Theme=Light and no Language gains Language and
    // keeps Light.
    for (const QString &key : defaultKeys) {
        if (!source.contains(key))
            added->insert(key, defaults.value(key));
    }
    return true;
}

// Writes bytes into a temporary edit file next to target, sets each key there with the line
// editor and reads the result back, so the target itself is only ever replaced whole.
bool editThroughTemporaryFile(const QString &target, const KeyValues &keys, const QString &refusal,
                              QByteArray *bytes, QString *detail)
{
    // Created in the target's own folder, so that folder must exist by now. The object removes the
    // file when it goes out of scope, on the early returns too.
    QTemporaryFile temporary(QFileInfo(target).absolutePath() + QStringLiteral("/.settings-XXXXXX.ini"));
    if (!temporary.open()) {
        *detail = temporary.errorString();
        return false;
    }
    // The flush brings buffered write errors to light here, before other code opens the file by
    // name.
    if (temporary.write(*bytes) != bytes->size() || !temporary.flush()) {
        *detail = temporary.errorString();
        return false;
    }
    const QString temporaryPath = temporary.fileName();
    temporary.close();
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        // Splits at the last slash: "Device/port" becomes group "Device" and name "port", while
        // "Language" has no slash and gets an empty group.
        const int slash = it.key().lastIndexOf(QLatin1Char('/'));
        const QString group = slash < 0 ? QString() : it.key().left(slash);
        const QString name = slash < 0 ? it.key() : it.key().mid(slash + 1);
        if (!setIniFileValue(temporaryPath, group, name, it.value())) {
            *detail = refusal.arg(it.key());
            return false;
        }
    }
    QFile edited(temporaryPath);
    if (!edited.open(QIODevice::ReadOnly)) {
        *detail = edited.errorString();
        return false;
    }
    *bytes = edited.readAll();
    // The caller's bytes have already been replaced at this point, so they are usable only when
    // the function returns true.
    if (edited.error() != QFileDevice::NoError) {
        *detail = edited.errorString();
        return false;
    }
    return true;
}

bool saveBytes(const QString &target, const QByteArray &bytes, QString *detail)
{
    const FileWrite write = saveWholeFile(target, bytes);
    if (!write.ok())
        *detail = write.reason;
    return write.ok();
}

// Completes an existing profile file with missing defaults, or builds a new one from the defaults
// plus the language and theme the installation already uses.
bool initializeIsolatedProfile(const QString &appDir, const QString &defaultsPath, QString *error)
{
    const QString target = resolveSettingsFilePath(appDir);
    const bool exists = QFileInfo(target).isFile();
    const QString source = exists ? target : defaultsPath;
    QByteArray bytes;
    QString detail;
    if (!readFileBytes(source, &bytes, &detail))
        return fail(error, target, detail);

    KeyValues added;
    if (!collectMissingDefaults(defaultsPath, source, &added, &detail))
        return fail(error, target, detail);

    if (!exists) {
        // The first file that exists is the only one consulted, even if it holds neither key; the
        // older location counts only when the installation's file is absent.
        for (const QString &candidate : {installationSettingsFile(appDir), legacySettingsFile(appDir)}) {
            if (!QFileInfo(candidate).isFile())
                continue;
            const SettingsFile installation(candidate);
            // For a new profile the source is the defaults file, so nothing has been collected yet
            // and these entries override the default values when edited in.
            for (const SettingKey<QString> *carried : {&ServiceSettings::Language, &ServiceSettings::Theme}) {
                if (hasSetting(installation, *carried))
                    added.insert(carried->key, installation.value(carried->key));
            }
            break;
        }
    }
    // A complete profile is left unwritten; a new one is saved even with nothing to add.
    if (exists && added.isEmpty())
        return true;

    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return fail(error, target, QStringLiteral("Cannot create configuration directory"));
    if (!editThroughTemporaryFile(target, added, QStringLiteral("Cannot seed setting: %1"), &bytes,
                                  &detail) ||
        !saveBytes(target, bytes, &detail))
        return fail(error, target, detail);

    qInfo().noquote() << "[Settings] initialized isolated profile" << target
                      << "seeded_keys=" << added.size();
    return true;
}

} // namespace

QString defaultSettingsResourcePath()
{
    return QStringLiteral(":/settings/default-settings.ini");
}

// With appDir "/opt/app/bin" this gives "/opt/app/configuration/settings.ini".
QString installationSettingsFile(const QString &appDir)
{
    return QDir::cleanPath(QDir(appDir).absoluteFilePath(QStringLiteral("../configuration/settings.ini")));
}

// appDir matters only when no path has been published.
QString resolveSettingsFilePath(const QString &appDir)
{
    const QString published = propertyPath("vnaSettingsPath");
    return published.isEmpty() ? installationSettingsFile(appDir) : published;
}

QString applicationSettingsFilePath()
{
    return resolveSettingsFilePath(QCoreApplication::applicationDirPath());
}

QString uiSettingsFilePath()
{
    const QString published = propertyPath("vnaUiSettingsPath");
    return published.isEmpty() ? installationSettingsFile(QCoreApplication::applicationDirPath()) : published;
}

QString settingsFilePath(SettingsFileKind file)
{
    switch (file) {
    case SettingsFileKind::Profile:
        return applicationSettingsFilePath();
    case SettingsFileKind::Interface:
        return uiSettingsFilePath();
    case SettingsFileKind::Installation:
        return installationSettingsFile(QCoreApplication::applicationDirPath());
    }
    // Reached only for a value that matches none of the cases.
    return applicationSettingsFilePath();
}

bool readFileBytes(const QString &path, QByteArray *bytes, QString *detail)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *detail = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    // readAll() cannot signal failure itself, so the error state tells a failed read from an empty
    // file, which succeeds with empty bytes.
    if (file.error() != QFileDevice::NoError) {
        *detail = file.errorString();
        return false;
    }
    return true;
}

bool initializeSettingsFile(const QString &appDir, const QString &defaultsPath, QString *error)
{
    if (error)
        error->clear();
    // Isolated profiles take their own route and never adopt an older file whole.
    if (InstanceContext::isInitialized())
        return initializeIsolatedProfile(appDir, defaultsPath, error);

    const QString target = resolveSettingsFilePath(appDir);
    const bool exists = QFileInfo(target).isFile();
    const QString legacy = legacySettingsFile(appDir);
    const bool legacyExists = QFileInfo(legacy).isFile();

    bool migrated = false;
    QString source = defaultsPath;
    if (exists) {
        source = target;
    } else if (legacyExists) {
        source = legacy;
        migrated = true;
    }

    QByteArray bytes;
    QString detail;
    if (!readFileBytes(source, &bytes, &detail))
        return fail(error, target, detail);

    if (exists && legacyExists) {
        // A target that is still the untouched defaults gives way to the older installation's file.
        QByteArray defaults;
        if (!readFileBytes(defaultsPath, &defaults, &detail))
            return fail(error, target, detail);
        // Any difference beyond line endings keeps the target. The older file stays on disk, so
        // this comparison is repeated on later starts.
        if (withLf(bytes) == withLf(defaults)) {
            source = legacy;
            migrated = true;
            if (!readFileBytes(source, &bytes, &detail))
                return fail(error, target, detail);
        }
    }

    KeyValues added;
    // Compares against the chosen source, not the target, since the source's bytes are what gets
    // written.
    if (!collectMissingDefaults(defaultsPath, source, &added, &detail))
        return fail(error, target, detail);
    // A migration must be saved even if no key is missing, because the target does not yet hold
    // the migrated content.
    if (exists && !migrated && added.isEmpty())
        return true;

    // Must precede the edit, whose temporary file lives in this folder.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return fail(error, target, QStringLiteral("Cannot create configuration directory"));
    // With nothing to add, the source's bytes are saved unchanged.
    if (!added.isEmpty() && !editThroughTemporaryFile(
                                target, added, QStringLiteral("Cannot add default key: %1"), &bytes, &detail))
        return fail(error, target, detail);
    if (!saveBytes(target, bytes, &detail))
        return fail(error, target, detail);

    qInfo().noquote() << "[Settings] initialized" << target
                      << "migrated_from=" << (migrated ? legacy : QString())
                      << "added_defaults=" << added.size();
    return true;
}
