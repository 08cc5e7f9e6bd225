/*
 * Puts the chosen files of an unpacked package into an installation folder in such a way that a
 * failed or killed run can be undone. One relative file list ties the steps together: it is
 * collected and sorted, checked against the manifest's digests, backed up, then copied file by
 * file. The backup step also reports which files existed before, and rollback depends on that set
 * to decide between restoring and deleting. A journal in the installation folder records the list,
 * the set and the progress on disk. Recovery reads it back, so it has to run before a new update
 * writes its own journal over the old one.
 */
#include "updrellfiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <cstdio>

namespace Updrell {

namespace {

// These are free functions without a QObject, so they look up their texts under the shared
// "Updrell" context.
QString tr(const char *text)
{
    return QCoreApplication::translate("Updrell", text);
}

// Callers that don't want a message may pass null. Functions here also call it with an empty text
// on entry, so a message from an earlier call can't be taken for a new one.
void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

// QFileInfo::exists() follows links and is false for a dangling one, so the link test is needed to
// see that the name is taken.
bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// QDir::filePath returns an absolute second argument unchanged, so the result lies below the
// folder only if the path is relative and has no ".." segment.
QString joined(const QString &folder, const QString &relativePath)
{
    return QDir(folder).filePath(relativePath);
}

// Both paths must already be canonical, because this is a plain text comparison. The added slash
// keeps siblings apart: with root "/opt/app", "/opt/app/bin" is inside but "/opt/app2" is not. A
// root that already ends in a slash, such as "/", gets no second one.
bool isInside(const QString &canonicalRoot, const QString &canonicalPath)
{
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot.endsWith(QLatin1Char('/'))
                                                                          ? canonicalRoot
                                                                          : canonicalRoot + QLatin1Char('/'));
}

// Package paths are checked syntactically, but a folder inside the installation may itself be
// a symbolic link; the resolved parent of every target must stay below the installation.
bool targetStaysInside(const QString &root, const QString &relativePath, QString *errorText)
{
    const QString target = joined(root, relativePath);
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // Missing folders are created below the nearest existing one, so that one decides.
    QString probe = QFileInfo(target).absolutePath();
    QString canonicalProbe = QFileInfo(probe).canonicalFilePath();
    // canonicalFilePath() is empty for a path that doesn't exist, so the loop climbs until a
    // folder resolves. For "/opt/app/a/b/c.txt" with only "a" present, "/opt/app/a/b" gives
    // nothing and "/opt/app/a" decides. The size test ends the climb at "/".
    while (canonicalProbe.isEmpty() && probe.size() > 1) {
        probe = QFileInfo(probe).absolutePath();
        canonicalProbe = QFileInfo(probe).canonicalFilePath();
    }
    if (canonicalRoot.isEmpty() || canonicalProbe.isEmpty() || !isInside(canonicalRoot, canonicalProbe)) {
        setError(errorText, tr("Refusing to write outside the installation: %1").arg(target));
        return false;
    }
    return true;
}

// The name a new file is written under before it is renamed over its target. It is fixed per
// target so that a run killed between the two steps leaves a name the next run can clear away.
QString temporaryNameFor(const QString &targetPath)
{
    const QFileInfo target(targetPath);
    // For "bin/tool" this gives "bin/.tool.updrell-new". Staying in the target's own folder keeps
    // both names on one file system, which the rename needs.
    return QDir(target.absolutePath()).filePath(QStringLiteral(".%1.updrell-new").arg(target.fileName()));
}

// Package format rules for a manifest path: backslashes are separators, leading "./" is dropped,
// and a path that is absolute, has a drive letter or a "." or ".." segment is refused. Empty
// segments are ignored. Returns the path with single slashes, or empty when it is unsafe.
QString normalizedManifestPath(const QString &raw)
{
    QString path = raw;
    // Separators are unified first so that the prefix and segment tests below see backslash forms
    // too: ".\bin\tool" becomes "./bin/tool" and then "bin/tool".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    // This runs after "./" has been dropped, so ".//etc/x", which has become "/etc/x" by now, is
    // still refused as absolute.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(path) ||
        (path.size() >= 2 && path.at(0).isLetter() && path.at(0).unicode() < 128 &&
         path.at(1) == QLatin1Char(':')) ||
        path.contains(QChar(0)))
        return QString();
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QString();
    }
    // Rejoining collapses empty segments, so "bin//tool" becomes "bin/tool" and matches the
    // relative paths that collectPackageFiles returns.
    return segments.join(QLatin1Char('/'));
}

// Paths matched here never enter the file list, so the installed settings are not backed up,
// replaced or removed along with the package's files.
bool isNeverInstalled(const QString &relativePath)
{
    return relativePath.compare(QLatin1String("bin/settings.ini"), Qt::CaseInsensitive) == 0 ||
           relativePath.compare(QLatin1String("configuration/settings.ini"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Maps a package path to the component that decides whether it is installed. An empty result marks
// package metadata, which collectPackageFiles skips whatever was selected. Anything not recognised
// falls through to "gui", so a new top-level folder belongs to that component until a case is
// added here.
QString componentOfPackagePath(const QString &relativePath)
{
    const QString path = QDir::fromNativeSeparators(relativePath);
    if (path.startsWith(QLatin1String("server/"), Qt::CaseInsensitive))
        return QStringLiteral("server");
    if (path.startsWith(QLatin1String("firmware/"), Qt::CaseInsensitive))
        return QStringLiteral("firmware");
    if (path.compare(QLatin1String("version.json"), Qt::CaseInsensitive) == 0 ||
        path.compare(QLatin1String("releasenote.txt"), Qt::CaseInsensitive) == 0 ||
        path.startsWith(QLatin1String("manifest/"), Qt::CaseInsensitive))
        return QString();
    return QStringLiteral("gui");
}

// Stricter than normalizedManifestPath: nothing is repaired, so "bin//tool", "bin/" and "./bin"
// are all refused. It guards both the paths found in a package and those read back from a journal,
// which are later joined to the installation folder and written or deleted.
bool isSafeRelativePath(const QString &relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) ||
        relativePath.contains(QLatin1Char('\\')) || relativePath.contains(QLatin1Char(':')) ||
        relativePath.contains(QChar(0)))
        return false;
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// Walks the package and returns the sorted relative paths that belong to the given components. An
// empty list can mean either that nothing matched or that a path was refused; only the error text
// tells the two apart.
QStringList collectPackageFiles(const QString &packageDir, const QSet<QString> &components,
                                QString *errorText)
{
    setError(errorText, QString());
    const QDir root(packageDir);
    const QString canonicalRoot = QFileInfo(packageDir).canonicalFilePath();
    QStringList files;
    // Hidden is needed for dot files, and System for dangling links, which would otherwise be
    // passed over silently instead of being refused below.
    QDirIterator it(packageDir, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // The System filter also lets in special files such as pipes and sockets; they are dropped
        // here.
        if (!info.isFile() && !info.isSymLink())
            continue;
        const QString relative = QDir::fromNativeSeparators(root.relativeFilePath(info.filePath()));
        const QString component = componentOfPackagePath(relative);
        // The selection comes before the safety checks, so a bad path in a component that isn't
        // being installed doesn't stop the update.
        if (component.isEmpty() || !components.contains(component) || isNeverInstalled(relative))
            continue;
        if (!isSafeRelativePath(relative)) {
            setError(errorText, tr("The package contains an unsafe path: %1").arg(relative));
            return {};
        }
        // A link is installed as the file it points to, so it must point into the package.
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            // A dangling link has an empty canonical path and is refused, as is a link to a
            // folder, since each list entry is copied as one file.
            if (target.isEmpty() || !isInside(canonicalRoot, target) || !QFileInfo(target).isFile()) {
                setError(errorText, tr("The package contains an unsafe path: %1").arg(relative));
                return {};
            }
        }
        files.append(relative);
    }
    // Walk order depends on the file system; a stable order keeps backups and rollbacks
    // reproducible.
    files.sort();
    return files;
}

// Checks that each listed file has a manifest entry and that its content matches the digest.
// Manifest entries for files outside the list are parsed, and must be well formed, but are not
// compared with anything on disk.
bool verifyPackageManifest(const QString &packageDir, const QStringList &files, QString *errorText)
{
    setError(errorText, QString());
    QFile manifest(joined(packageDir, QStringLiteral("manifest/files.sha256")));
    if (!manifest.open(QIODevice::ReadOnly)) {
        setError(errorText, tr("The package has no readable files.sha256."));
        return false;
    }
    if (manifest.size() > kMaxManifestBytes) {
        setError(errorText, tr("files.sha256 is too large."));
        return false;
    }
    // Reading one byte past the limit shows whether the file holds more than the size reported
    // above, while keeping the memory used bounded.
    const QByteArray bytes = manifest.read(kMaxManifestBytes + 1);
    if (bytes.size() > kMaxManifestBytes) {
        setError(errorText, tr("files.sha256 is too large."));
        return false;
    }

    QHash<QString, QByteArray> digests;
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray &rawLine : lines) {
        // Trimming also removes the carriage return of a CRLF line, which would otherwise end up
        // in the path.
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        // An entry is 64 digest characters, two spaces and the path, so the first double space
        // must be at index 64 and the path starts at 66. The digest isn't tested for hex digits
        // here; one with other characters simply can't match a computed hash.
        if (line.indexOf("  ") != 64) {
            setError(errorText, tr("files.sha256 contains an invalid entry."));
            return false;
        }
        const QString path = normalizedManifestPath(QString::fromUtf8(line.mid(66)).trimmed());
        if (path.isEmpty()) {
            setError(errorText, tr("files.sha256 contains an unsafe path."));
            return false;
        }
        // Digests are lowered because toHex() yields lower case. If a path is listed twice, the
        // later line replaces the earlier one.
        digests.insert(path, line.left(64).toLower());
    }

    for (const QString &relative : files) {
        // The lookup is case-sensitive, so a manifest path that differs from the file's name only
        // in case counts as not covered.
        const auto found = digests.constFind(relative);
        if (found == digests.constEnd()) {
            setError(errorText, tr("The %1 is not covered by files.sha256.").arg(relative));
            return false;
        }
        QFile file(joined(packageDir, relative));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
            setError(errorText, tr("Unable to read package file %1").arg(relative));
            return false;
        }
        if (hash.result().toHex() != found.value()) {
            setError(errorText, tr("Package file does not match files.sha256: %1").arg(relative));
            return false;
        }
    }
    return true;
}

// Used for backup, install and rollback alike. On failure the target keeps its former content, and
// the temporary copy is removed where possible.
bool copyReplacingFile(const QString &sourcePath, const QString &targetPath, QString *errorText)
{
    setError(errorText, QString());
    const QFileInfo target(targetPath);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder)) {
        setError(errorText, tr("Unable to create directory for %1").arg(targetPath));
        return false;
    }
    // The new content goes in under a temporary name and is renamed over the target, so the
    // target is never left half-written or missing.
    const bool targetPresent = target.exists() || target.isSymLink();
    // A real folder is never replaced by a file. A link to a folder passes, because the rename
    // replaces the link itself and leaves the folder behind it alone.
    if (targetPresent && target.isDir() && !target.isSymLink()) {
        setError(errorText, tr("Unable to replace %1").arg(targetPath));
        return false;
    }
    const QString temporary = temporaryNameFor(targetPath);
    QFile::remove(temporary); // left by a run that was killed here
    // QFile::copy refuses to overwrite an existing file, so a stale temporary has to be gone by
    // now. It also carries over the source's permissions, which keeps executables executable.
    if (!QFile::copy(sourcePath, temporary)) {
        QFile::remove(temporary);
        setError(errorText, tr("Unable to copy %1 to %2").arg(sourcePath, targetPath));
        return false;
    }
    // std::rename is used because QFile::rename fails when the target exists, whereas the POSIX
    // call replaces it in one step.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(targetPath).constData()) !=
        0) {
        QFile::remove(temporary);
        setError(errorText, targetPresent ? tr("Unable to replace %1").arg(targetPath)
                                          : tr("Unable to copy %1 to %2").arg(sourcePath, targetPath));
        return false;
    }
    return true;
}

// Copies the installed version of each listed file to the same relative path below the backup
// folder. Files that aren't installed yet are left out of backedUp, and rollback later takes that
// absence to mean "delete it". The result is complete only when ok is set, after the whole list
// has been handled.
BackupResult backupInstalledFiles(const QString &installDir, const QString &backupDir,
                                  const QStringList &files)
{
    BackupResult result;
    for (const QString &relative : files) {
        const QString installed = joined(installDir, relative);
        QString copyError;
        if (!targetStaysInside(installDir, relative, &copyError)) {
            result.errorText = tr("Unable to back up %1: %2").arg(relative, copyError);
            return result;
        }
        if (!existsOrIsLink(installed))
            continue;
        // The name is recorded before its copy is made, so after a failure the set can name a file
        // that has no backup.
        result.backedUp.insert(relative);
        if (!copyReplacingFile(installed, joined(backupDir, relative), &copyError)) {
            result.errorText = tr("Unable to back up %1: %2").arg(relative, copyError);
            return result;
        }
    }
    result.ok = true;
    return result;
}

// Replaces the listed files in order and rolls back by itself on the first failure. The backup
// must be complete beforehand, because rollback relies on backupDir and backedUp. On success the
// journal stays in the Install phase; unless the caller then writes a later phase or removes it,
// the next recovery undoes the whole update.
bool installPackageFiles(const QString &packageDir, const QString &installDir, const QString &backupDir,
                         const QStringList &files, const QSet<QString> &backedUp, QString *errorText)
{
    setError(errorText, QString());
    InstallJournal journal;
    journal.phase = InstallJournal::Phase::Install;
    journal.backupDir = backupDir;
    journal.files = files;
    journal.backedUp = backedUp;
    for (int i = 0; i < files.size(); ++i) {
        const QString &relative = files.at(i);
        QString copyError;
        // The journal names a file before it is touched, so a kill at any point is covered.
        journal.replaced = i + 1;
        QString journalError;
        // The journal is rewritten for each file with the count including the one about to be
        // copied: before the third of five files, replaced is 3. Without a journal on disk the
        // file is not touched.
        const bool journalled = writeInstallJournal(installDir, journal, &journalError);
        if (!journalled)
            copyError = tr("Unable to write the update journal: %1").arg(journalError);
        if (!journalled || !targetStaysInside(installDir, relative, &copyError) ||
            !copyReplacingFile(joined(packageDir, relative), joined(installDir, relative), &copyError)) {
            QString rollbackError;
            // The journal is removed only after a full rollback. If the rollback stops early, the
            // journal remains and recoverInterruptedInstall can try again from the same backup.
            if (rollbackInstalledFiles(installDir, backupDir, files, backedUp, &rollbackError))
                removeInstallJournal(installDir, &rollbackError);
            QString message = copyError;
            if (!rollbackError.isEmpty())
                message += QStringLiteral(" Rollback: ") + rollbackError;
            setError(errorText, message);
            return false;
        }
    }
    return true;
}

// Returns each listed file to its state before the update, last one first, and stops at the first
// failure. Backups are copied rather than moved and files already gone are skipped, so it can be
// repeated after a partial run and may include files the install never reached.
bool rollbackInstalledFiles(const QString &installDir, const QString &backupDir, const QStringList &files,
                            const QSet<QString> &backedUp, QString *errorText)
{
    setError(errorText, QString());
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        const QString installed = joined(installDir, *it);
        // A target outside the installation was refused by the install and never written.
        if (!targetStaysInside(installDir, *it, nullptr))
            continue;
        // Not in the set means that the file didn't exist when the backup was made, so undoing the
        // install means removing it.
        if (!backedUp.contains(*it)) {
            const QFileInfo info(installed);
            // Only files are ours to remove; a folder in the way was never installed by us.
            if ((info.exists() && !info.isDir()) || info.isSymLink()) {
                if (!QFile::remove(installed)) {
                    setError(errorText, tr("Unable to remove newly installed file %1").arg(installed));
                    return false;
                }
            }
            continue;
        }
        QString copyError;
        if (!copyReplacingFile(joined(backupDir, *it), installed, &copyError)) {
            setError(errorText, copyError);
            return false;
        }
    }
    return true;
}

QString journalPath(const QString &installDir)
{
    return joined(installDir, QStringLiteral(".updrell-journal.json"));
}

namespace {

// These words are the on-disk format and must match the ones readInstallJournal accepts. The empty
// string after the switch, for a value outside the enum, would be refused when read back.
QString phaseName(InstallJournal::Phase phase)
{
    switch (phase) {
    case InstallJournal::Phase::Backup:
        return QStringLiteral("backup");
    case InstallJournal::Phase::Install:
        return QStringLiteral("install");
    case InstallJournal::Phase::Completed:
        return QStringLiteral("completed");
    }
    return QString();
}

// Expects a freshly constructed journal, since files and backedUp are added to what is there. When
// it returns false the journal may be partly filled and must not be used.
bool readInstallJournal(const QString &path, InstallJournal *journal, QString *errorText)
{
    const QString unreadable = tr("The journal of an interrupted update is unreadable: %1").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxManifestBytes * 4) {
        setError(errorText, unreadable);
        return false;
    }
    QJsonParseError parseError{};
    // A document that fails to parse, or whose top level is not an object, yields an empty object
    // here. The first case is caught by the parse error and the second by the missing phase.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    const QString phase = object.value(QStringLiteral("phase")).toString();
    if (parseError.error != QJsonParseError::NoError) {
        setError(errorText, unreadable);
        return false;
    }
    if (phase == QLatin1String("backup"))
        journal->phase = InstallJournal::Phase::Backup;
    else if (phase == QLatin1String("install"))
        journal->phase = InstallJournal::Phase::Install;
    else if (phase == QLatin1String("completed"))
        journal->phase = InstallJournal::Phase::Completed;
    else {
        setError(errorText, unreadable);
        return false;
    }
    journal->backupDir = object.value(QStringLiteral("backupDir")).toString();
    // A missing or non-integer count becomes -1, which the range test below refuses instead of
    // passing it off as "nothing replaced".
    journal->replaced = object.value(QStringLiteral("replaced")).toInt(-1);
    const QJsonArray files = object.value(QStringLiteral("files")).toArray();
    for (const QJsonValue &value : files)
        journal->files.append(value.toString());
    const QJsonArray backedUp = object.value(QStringLiteral("backedUp")).toArray();
    for (const QJsonValue &value : backedUp)
        journal->backedUp.insert(value.toString());
    // Only a backup folder this program names is ever removed on the journal's word.
    bool sane = QDir::isAbsolutePath(journal->backupDir) &&
                QFileInfo(journal->backupDir).fileName().startsWith(QLatin1String("backup-")) &&
                journal->replaced >= 0 && journal->replaced <= journal->files.size();
    // These paths will be overwritten or deleted by a rollback, so each gets the same test as a
    // package path. An entry that wasn't a string has become empty and fails it.
    for (const QString &relative : qAsConst(journal->files))
        sane = sane && isSafeRelativePath(relative);
    // A backed-up name outside the file list contradicts how the set is built, so the journal is
    // refused.
    for (const QString &relative : qAsConst(journal->backedUp))
        sane = sane && journal->files.contains(relative);
    if (!sane) {
        setError(errorText, unreadable);
        return false;
    }
    return true;
}

} // namespace

// Replaces any earlier journal as a whole. The order of files must be kept, because replaced
// counts from the start of that list.
bool writeInstallJournal(const QString &installDir, const InstallJournal &journal, QString *errorText)
{
    QJsonObject object;
    object.insert(QStringLiteral("phase"), phaseName(journal.phase));
    object.insert(QStringLiteral("backupDir"), journal.backupDir);
    object.insert(QStringLiteral("files"), QJsonArray::fromStringList(journal.files));
    // A QSet has no stable order; sorting makes equal journals produce equal text.
    QStringList backedUp = journal.backedUp.values();
    backedUp.sort();
    object.insert(QStringLiteral("backedUp"), QJsonArray::fromStringList(backedUp));
    object.insert(QStringLiteral("replaced"), journal.replaced);
    return writeJsonFileAtomically(journalPath(installDir), object, errorText);
}

bool removeInstallJournal(const QString &installDir, QString *errorText)
{
    const QString path = journalPath(installDir);
    // A journal that is already absent counts as success, so the call can be repeated.
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return true;
    setError(errorText, tr("Unable to remove the update journal %1").arg(path));
    return false;
}

// Finishes what a killed run left behind. With no journal it returns true and leaves recovered
// false. On false the journal is still there, so a later run can try again.
bool recoverInterruptedInstall(const QString &installDir, QString *errorText, bool *recovered)
{
    setError(errorText, QString());
    if (recovered)
        *recovered = false;
    const QString path = journalPath(installDir);
    // A run killed while it wrote its journal leaves the save file's temporary copy.
    const QFileInfo journalInfo(path);
    // The pattern needs another dot after the journal's full name, so it matches the temporary
    // copies but not the journal itself. Hidden is required because the names start with a dot.
    const QStringList leftovers = journalInfo.dir().entryList({journalInfo.fileName() + QStringLiteral(".*")},
                                                              QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &leftover : leftovers)
        QFile::remove(journalInfo.dir().filePath(leftover));
    if (!QFileInfo::exists(path))
        return true;
    InstallJournal journal;
    // With an unreadable journal it isn't known which files were replaced, so recovery stops
    // before changing any installed file.
    if (!readInstallJournal(path, &journal, errorText))
        return false;
    qWarning().noquote() << QStringLiteral(
                                "[Updrell] finishing an interrupted update (%1 of %2 files replaced)")
                                .arg(journal.replaced)
                                .arg(journal.files.size());
    // Only this phase needs undoing. A run in the Backup phase had only been making copies, and
    // for Completed the new files are kept; both just need the cleanup below.
    if (journal.phase == InstallJournal::Phase::Install) {
        // With replaced at 3 of 5, the first three files are handled. The third may or may not
        // have been exchanged before the kill, and the rollback gives the same result either way.
        const QStringList touched = journal.files.mid(0, journal.replaced);
        for (const QString &relative : touched) {
            if (targetStaysInside(installDir, relative, nullptr))
                QFile::remove(temporaryNameFor(joined(installDir, relative)));
        }
        if (!rollbackInstalledFiles(installDir, journal.backupDir, touched, journal.backedUp, errorText))
            return false;
    }
    // The journal goes first: without it a later run never looks for this backup again, while a
    // journal whose backup had gone could never be finished.
    if (!removeInstallJournal(installDir, errorText))
        return false;
    // The result is ignored on purpose of the order above: the installation is already settled, so
    // a folder that can't be deleted only takes up space.
    QDir(journal.backupDir).removeRecursively();
    if (recovered)
        *recovered = true;
    return true;
}

// QSaveFile writes to a temporary file beside the path and renames it on commit, so a reader finds
// either the old document or the complete new one.
bool writeJsonFileAtomically(const QString &path, const QJsonObject &object, QString *errorText)
{
    setError(errorText, QString());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(errorText, file.errorString());
        return false;
    }
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // The order matters: commit() is reached only after all bytes were written without error, so a
    // full disk can't replace a good file with a truncated one.
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError || !file.commit()) {
        setError(errorText, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace Updrell
