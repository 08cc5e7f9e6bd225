/*
 * Picks and creates the folders for user files, preferring the installation and falling back to
 * the user's own locations. The choose functions decide from their arguments alone; base and
 * reportsFolder feed them the roots and a write check. Two process-wide overrides can replace the
 * installation root and that check. Nothing is cached, so each call asks again and the answer can
 * change with the permissions.
 */
#include "runtime/userfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace UserFolders {

namespace {

// A function-local static is built on first use, so initialisation order across source files does
// not matter; the reference lets the setter replace it.
QString &rootOverride()
{
    static QString root;
    return root;
}

std::function<bool(const QString &)> &writeCheckOverride()
{
    static std::function<bool(const QString &)> check;
    return check;
}

} // namespace

QString folderName(Kind kind)
{
    return kind == Kind::Images ? QStringLiteral("images") : QStringLiteral("data");
}

QString chooseBase(const QString &installRoot, const QString &userRoot,
                   const std::function<bool(const QString &)> &canWrite)
{
    // Calling an empty std::function would throw, so a missing check counts as not writable.
    if (!installRoot.isEmpty() && canWrite) {
        bool writable = true;
        // One refusal moves both kinds: if images cannot be written, data goes to userRoot as
        // well.
        for (Kind kind : {Kind::Data, Kind::Images})
            writable = writable && canWrite(QDir(installRoot).filePath(folderName(kind)));
        if (writable)
            return QDir::cleanPath(installRoot);
    }
    return QDir::cleanPath(userRoot);
}

bool canWriteFolder(const QString &folder)
{
    // The folder stays behind once made, so checking a base also creates its folders.
    if (!QDir().mkpath(folder))
        return false;
    // Permission bits say little for some users and file systems: try it.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-probe-XXXXXX")));
    // The probe file is deleted when the QTemporaryFile goes out of scope.
    return probe.open();
}

QString installationRoot()
{
    if (!rootOverride().isEmpty())
        return rootOverride();
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

QString userDataRoot()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (root.isEmpty())
        root = QDir::homePath() + QStringLiteral("/Lumetra");
    return QDir::cleanPath(root);
}

QString base()
{
    const auto &check = writeCheckOverride();
    return chooseBase(installationRoot(), userDataRoot(), check ? check : canWriteFolder);
}

QString folder(Kind kind)
{
    const QString path = QDir(base()).filePath(folderName(kind));
    // The result is not checked: the path is returned even when the folder could not be made.
    QDir().mkpath(path);
    return QDir::cleanPath(path);
}

QString chooseReportsFolder(const QString &installRoot, const QString &documentsRoot,
                            const std::function<bool(const QString &)> &canWrite)
{
    if (!installRoot.isEmpty() && canWrite) {
        const QString folder = QDir(installRoot).filePath(QStringLiteral("reports"));
        if (canWrite(folder))
            return QDir::cleanPath(folder);
    }
    return QDir::cleanPath(QDir(documentsRoot).filePath(QStringLiteral("Lumetra Reports")));
}

QString documentsRoot()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (root.isEmpty())
        root = QDir::homePath();
    return QDir::cleanPath(root);
}

QString reportsFolder()
{
    const auto &check = writeCheckOverride();
    const QString path =
        chooseReportsFolder(installationRoot(), documentsRoot(), check ? check : canWriteFolder);
    QDir().mkpath(path);
    return path;
}

void setInstallationRootOverride(const QString &root)
{
    // Neither override is locked, so set them before other threads ask for folders.
    rootOverride() = root;
}

void setWriteCheckOverride(const std::function<bool(const QString &)> &canWrite)
{
    writeCheckOverride() = canWrite;
}

} // namespace UserFolders
