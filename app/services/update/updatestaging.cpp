/*
 * Turns a package held in memory into files in a temporary folder, and builds the path and command
 * line for the program that installs them. A run goes stage(), then the getters feed
 * maintenanceExecutablePath() and maintenanceCommand(), then either handOver() leaves the folder
 * on disk or discard() deletes it. The object tracks its current folder, the root inside it and
 * earlier folders still awaiting removal. removeFinished() works without an object: it recognises
 * a finished folder purely by its layout and name, so those must stay in step with
 * folderTemplate() and controlFolder().
 */
#include "update/updatestaging.h"

#include "update/updatepackageloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// The context is a fixed string, so these texts are looked up in the catalogue under that name;
// changing it here would lose their translations. Messages filed under the loader's context call
// translate() directly instead.
QString tr(const char *text)
{
    return QCoreApplication::translate("FirmwareUpdateDialog", text);
}

// Serves both as the key under which the manifest is found in package.files and as the one entry
// exempt from the digest check.
const QString ManifestPath = QStringLiteral("manifest/files.sha256");

// Returns false so that a failing caller can report and leave in one statement; a null error
// pointer just drops the text.
bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// True when the cleaned path stays below root.
bool staysInside(const QString &root, const QString &path)
{
    // The added slash makes the prefix end at a folder boundary: with root /tmp/a, the path
    // /tmp/ab/x is refused, and so is /tmp/a/../b, which cleans to /tmp/b. The test works on text
    // and does not resolve links.
    const QString cleanRoot = QDir::cleanPath(root) + QLatin1Char('/');
    return QDir::cleanPath(path).startsWith(cleanRoot);
}

// fileError must not be null, unlike the optional error pointers elsewhere here.
bool writeFile(const QString &path, const QByteArray &bytes, bool executable, QString *fileError)
{
    QFile file(path);
    // A fresh private folder holds nothing to follow, but never write through a link.
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *fileError = file.errorString();
        return false;
    }
    const qint64 written = file.write(bytes);
    // A full disk can give a short count and an error gives -1; both differ from the size and
    // count as failure.
    if (written != bytes.size()) {
        *fileError = file.errorString();
        return false;
    }
    // Closing flushes the buffered bytes before the mode is changed; the execute bits are added to
    // whatever permissions the file already has.
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                            QFileDevice::ExeOther);
    return true;
}

} // namespace

UpdateStaging::UpdateStaging() = default;

// Defined here, where QTemporaryDir is a complete type, because the header only forward-declares
// it and unique_ptr needs the full type to delete it. Destruction leaves staged folders on disk,
// since auto-removal is switched off in stage().
UpdateStaging::~UpdateStaging() = default;

QString UpdateStaging::folderTemplate()
{
    return QDir::tempPath() + QStringLiteral("/Lumetra-update-XXXXXX");
}

bool UpdateStaging::removeFinished(const QString &resultFile, bool succeeded, const QString &installationRoot)
{
    // The path comes from our command line: only the exact layout a hand-over makes is removed.
    const QFileInfo result(resultFile);
    const QDir control = result.absoluteDir();
    // For /tmp/Lumetra-update-a1B2c3/control/result.json, control is the inner folder and cdUp()
    // moves staging to /tmp/Lumetra-update-a1B2c3.
    QDir staging = control;
    if (result.fileName() != QLatin1String("result.json") || control.dirName() != QLatin1String("control") ||
        !staging.cdUp())
        return false;
    // Must match what folderTemplate() yields once the six X are replaced. \A and \z pin the whole
    // name; a $ would also accept a trailing newline.
    static const QRegularExpression name(QStringLiteral("\\ALumetra-update-[A-Za-z0-9]{6}\\z"));
    // Canonical paths are compared so that a temporary folder reached through a link still
    // matches. They are empty when the path does not exist, which ends in a refusal below.
    const QString canonical = QFileInfo(staging.absolutePath()).canonicalFilePath();
    const QString temporary = QFileInfo(QDir::tempPath()).canonicalFilePath();
    if (!name.match(staging.dirName()).hasMatch() || canonical.isEmpty() || temporary.isEmpty() ||
        QFileInfo(canonical).absolutePath() != temporary || QFileInfo(staging.absolutePath()).isSymLink())
        return false;
    if (!succeeded &&
        QFileInfo::exists(QDir(installationRoot).filePath(QStringLiteral(".updrell-journal.json"))))
        return false;
    return QDir(canonical).removeRecursively();
}

QString UpdateStaging::stagingFolder() const
{
    return m_folder ? m_folder->path() : QString();
}

QString UpdateStaging::controlFolder() const
{
    return m_folder ? QDir(m_folder->path()).filePath(QStringLiteral("control")) : QString();
}

bool UpdateStaging::stage(const UpdatePackageInfo &package, bool builtInFirmware, QString *error)
{
    // Auto-removal is off, so once the QTemporaryDir is gone this list is the sole record of the
    // old folder for discard().
    if (m_folder)
        m_leftovers.append(m_folder->path());
    m_folder.reset();
    m_root.clear();
    auto folder = std::make_unique<QTemporaryDir>(folderTemplate());
    if (!folder->isValid())
        return setError(error, tr("Unable to create the update staging directory."));
    // From here on the folder outlives its QTemporaryDir. A stage() that fails later also leaves
    // it in m_folder, so discard() clears any files already written.
    folder->setAutoRemove(false);
    m_folder = std::move(folder);

    if (builtInFirmware) {
        m_root = m_folder->path();
        if (UpdatePackageLoader::isUnsafePackagePath(package.firmwareFile))
            return setError(error, tr("Unable to create firmware staging directory."));
        const QString target = QDir(m_root).filePath(package.firmwareFile);
        if (!staysInside(m_root, target) || !QDir().mkpath(QFileInfo(target).absolutePath()))
            return setError(error, tr("Unable to create firmware staging directory."));
        QString fileError;
        if (!writeFile(target, package.firmwarePayload, false, &fileError))
            return setError(error, tr("Unable to stage the built-in firmware: %1").arg(fileError));
        return true;
    }

    // The root must be a single folder name: a separator would place it deeper in the folder, no
    // longer directly beside control.
    if (package.rootDirectory.isEmpty() || UpdatePackageLoader::isUnsafePackagePath(package.rootDirectory) ||
        package.rootDirectory.contains(QLatin1Char('/')) || package.rootDirectory.contains(QLatin1Char('\\')))
        return setError(error, tr("Unable to create package staging directory."));
    m_root = QDir(m_folder->path()).filePath(package.rootDirectory);

    // The loader checked these bytes; they are checked again here because whatever is written now
    // will be run. A file the manifest does not vouch for never reaches the disk.
    QMap<QString, QByteArray> digests;
    QString manifestError;
    if (!package.files.isEmpty() &&
        !UpdatePackageLoader::parseManifest(package.files.value(ManifestPath), &digests, &manifestError))
        return setError(error, manifestError);
    for (auto it = package.files.cbegin(); it != package.files.cend(); ++it) {
        const QString &relative = it.key();
        if (UpdatePackageLoader::isUnsafePackagePath(relative))
            return setError(error,
                            QCoreApplication::translate("UpdatePackageLoader",
                                                        "The update package contains an unsafe path: %1")
                                .arg(relative));
        // The manifest cannot list its own digest, so it is written without one; any other file
        // needs an entry that matches.
        if (relative != ManifestPath) {
            const auto digest = digests.constFind(relative);
            if (digest == digests.constEnd())
                return setError(error, tr("Package file %1 is not covered by files.sha256.").arg(relative));
            if (UpdatePackageLoader::sha256Hex(it.value()) != digest.value())
                return setError(
                    error, QCoreApplication::translate("UpdatePackageLoader", "Package checksum mismatch: %1")
                               .arg(relative));
        }
        const QString target = QDir(m_root).filePath(relative);
        if (!staysInside(m_root, target) || !QDir().mkpath(QFileInfo(target).absolutePath()))
            return setError(error, tr("Unable to create package staging directory."));
        QString fileError;
        if (!writeFile(target, it.value(), package.executableFiles.contains(relative), &fileError))
            return setError(error, tr("Unable to stage package file %1: %2").arg(relative, fileError));
    }
    return true;
}

// Calling it again does nothing, as both the folder and the list are empty by then.
void UpdateStaging::discard()
{
    if (m_folder)
        m_leftovers.append(m_folder->path());
    m_folder.reset();
    m_root.clear();
    for (const QString &path : qAsConst(m_leftovers))
        QDir(path).removeRecursively();
    m_leftovers.clear();
}

// Dropping the QTemporaryDir without noting its path is what spares the folder. stagingFolder()
// and controlFolder() return empty strings afterwards, so read them first; stagingRoot() keeps its
// value.
void UpdateStaging::handOver()
{
    m_folder.reset();
}

QString maintenanceExecutablePath(const QString &stagingRoot, const QString &installationRoot,
                                  const QStringList &components)
{
    const QString packaged = QDir(stagingRoot).filePath(QStringLiteral("bin/Updrell"));
    // Both conditions count: a package without the gui component, or one that lacks the file,
    // falls back to the installed program.
    if (components.contains(QStringLiteral("gui")) && QFileInfo::exists(packaged))
        return packaged;
    return QDir(installationRoot).filePath(QStringLiteral("bin/Updrell"));
}

MaintenanceCommand maintenanceCommand(const MaintenanceHandOverInput &input)
{
    MaintenanceCommand command;
    command.program = input.maintenanceExecutable;
    command.workingDirectory = QFileInfo(input.maintenanceExecutable).absolutePath();
    const QDir control(input.controlFolder);
    // Each value is a list entry of its own. The name result.json under the control folder is the
    // one removeFinished() insists on, so the two must change together.
    command.arguments << QStringLiteral("--package-dir") << input.stagingRoot
                      << QStringLiteral("--install-dir") << QDir::cleanPath(input.installationRoot)
                      << QStringLiteral("--parent-pid") << QString::number(input.processId)
                      << QStringLiteral("--ready-file") << control.filePath(QStringLiteral("ready.json"))
                      << QStringLiteral("--result-file") << control.filePath(QStringLiteral("result.json"))
                      << QStringLiteral("--health-file") << control.filePath(QStringLiteral("health.json"))
                      << QStringLiteral("--components") << input.components.join(QLatin1Char(','))
                      << QStringLiteral("--update-marker") << input.updateMarker
                      << QStringLiteral("--update-maintenance-lock") << input.maintenanceLock
                      << QStringLiteral("--update-admission-token") << input.admissionToken;
    if (input.hasDevice)
        command.arguments << QStringLiteral("--device") << input.deviceSerial
                          << QStringLiteral("--device-driver") << input.deviceDriver;
    return command;
}
