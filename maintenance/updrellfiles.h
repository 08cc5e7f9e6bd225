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

// Checks every listed file against the package's "manifest/files.sha256". Manifest paths may use
// backslashes and leading "./", as the package format allows.
bool verifyPackageManifest(const QString &packageDir, const QStringList &files, QString *errorText);

// The record of a run that touches the installation, kept in the installation itself so that a
// run killed midway is finished by the next one: which backup it made and how far it got.
struct InstallJournal
{
    enum class Phase { Backup, Install, Completed };
    Phase phase = Phase::Backup;
    QString backupDir;
    QStringList files;
    QSet<QString> backedUp;
    int replaced = 0; // files[0, replaced) may hold new content (the last one possibly half-way)
};

QString journalPath(const QString &installDir);
bool writeInstallJournal(const QString &installDir, const InstallJournal &journal, QString *errorText);
bool removeInstallJournal(const QString &installDir, QString *errorText);

// Finishes what an interrupted run left: rolls back a half-done install (and drops its backup
// and journal), or just drops the leftovers of a run that had not started or had completed.
// True when the installation is whole again; `recovered` tells whether there was anything to do.
bool recoverInterruptedInstall(const QString &installDir, QString *errorText, bool *recovered = nullptr);

bool copyReplacingFile(const QString &sourcePath, const QString &targetPath, QString *errorText);

struct BackupResult
{
    bool ok = false;
    QSet<QString> backedUp;
    QString errorText;
};

BackupResult backupInstalledFiles(const QString &installDir, const QString &backupDir,
                                  const QStringList &files);

// Keeps the journal up to date before each file it replaces. On failure the installation has
// been rolled back (and the journal removed when that succeeded); the text carries the
// rollback's error too.
bool installPackageFiles(const QString &packageDir, const QString &installDir, const QString &backupDir,
                         const QStringList &files, const QSet<QString> &backedUp, QString *errorText);

bool rollbackInstalledFiles(const QString &installDir, const QString &backupDir, const QStringList &files,
                            const QSet<QString> &backedUp, QString *errorText);

bool writeJsonFileAtomically(const QString &path, const QJsonObject &object, QString *errorText);

} // namespace Updrell
