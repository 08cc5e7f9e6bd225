#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The file side of Updrell: which package files are installed, how the files they replace are
// backed up and copied in, how a failed update is rolled back, and how hand-over files are
// written. Relative paths use forward slashes. Every function reports through its return value
// and one error text; none throws.
namespace Updrell {

// Upper bound for the package manifest; a staged manifest is a few kilobytes.
constexpr qint64 kMaxManifestBytes = 4 * 1024 * 1024;

// "server", "firmware", "gui", or empty for package metadata that is never installed.
QString componentOfPackagePath(const QString &relativePath);

// A relative path that cannot leave the folder it is joined to: not empty, not absolute, no
// backslashes or drive letters, no empty, "." or ".." segments.
bool isSafeRelativePath(const QString &relativePath);

// Installable files of the package for the selected components, sorted. Files whose path is
// unsafe or whose symbolic link points outside the package make the whole list fail.
QStringList collectPackageFiles(const QString &packageDir, const QSet<QString> &components,
                                QString *errorText = nullptr);

// Checks every listed file against the package's "manifest/files.sha256".
bool verifyPackageManifest(const QString &packageDir, const QStringList &files, QString *errorText);

bool copyReplacingFile(const QString &sourcePath, const QString &targetPath, QString *errorText);

struct BackupResult
{
    bool ok = false;
    QSet<QString> backedUp;
    QString errorText;
};

BackupResult backupInstalledFiles(const QString &installDir, const QString &backupDir,
                                  const QStringList &files);

// On failure the installation has been rolled back; the text carries the rollback's error too.
bool installPackageFiles(const QString &packageDir, const QString &installDir, const QString &backupDir,
                         const QStringList &files, const QSet<QString> &backedUp, QString *errorText);

bool rollbackInstalledFiles(const QString &installDir, const QString &backupDir, const QStringList &files,
                            const QSet<QString> &backedUp, QString *errorText);

bool writeJsonFileAtomically(const QString &path, const QJsonObject &object, QString *errorText);

} // namespace Updrell
