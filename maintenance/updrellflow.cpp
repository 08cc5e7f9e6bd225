#include "updrellflow.h"

#include "updrellfiles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <QUuid>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>

namespace Updrell {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Updrell", text);
}

QString utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Upper bound for the update marker; the main program writes three short members.
constexpr qint64 kMaxMarkerBytes = 64 * 1024;

struct RestartCommand
{
    QString program;
    QStringList arguments;
    QString workingDirectory;

    bool start(qint64 *processId) const
    {
        return QProcess::startDetached(program, arguments, workingDirectory, processId);
    }
};

} // namespace

MaintenanceLock::~MaintenanceLock()
{
    if (!m_markerPath.isEmpty())
        QFile::remove(m_markerPath);
    if (m_lock)
        m_lock->unlock();
}

bool MaintenanceLock::acquire(const QString &lockPath, const QString &markerPath)
{
    auto lock = std::make_unique<QLockFile>(lockPath);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_lock = std::move(lock);
    m_markerPath = markerPath;
    return true;
}

int failStage(const QString &resultFile, const QString &stage, const QString &message)
{
    qWarning().noquote() << QStringLiteral("[Updrell] %1 failed: %2").arg(stage, message);
    QJsonObject result;
    result.insert(QStringLiteral("success"), false);
    result.insert(QStringLiteral("stage"), stage);
    result.insert(QStringLiteral("message"), message);
    result.insert(QStringLiteral("time"), utcNow());
    QString ignored;
    writeJsonFileAtomically(resultFile, result, &ignored);
    return 1;
}

bool isProcessAlive(qint64 processId)
{
    if (processId <= 0 || processId > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 only probes; EPERM still means the process exists.
    if (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)
        return false;
    // A zombie still answers the probe: it has ended and only waits for its parent to reap it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.read(4096);
    // "pid (name) state ...": the name may hold anything, so the state follows the last ')'.
    const int close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return true;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

void terminateProcess(qint64 processId, int waitMs, int pollIntervalMs)
{
    if (!isProcessAlive(processId))
        return;
    ::kill(static_cast<pid_t>(processId), SIGKILL);
    QElapsedTimer timer;
    timer.start();
    while (isProcessAlive(processId) && timer.elapsed() < waitMs)
        QThread::msleep(static_cast<unsigned long>(qMax(1, qMin(pollIntervalMs, 50))));
}

int runMaintenance(const QStringList &arguments, const MaintenanceTiming &timing)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lumetra external update maintenance process"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption packageDirOption(
        QStringLiteral("package-dir"), QStringLiteral("Validated package directory"), QStringLiteral("path"));
    const QCommandLineOption installDirOption(QStringLiteral("install-dir"),
                                              QStringLiteral("Current installation directory"),
                                              QStringLiteral("path"));
    const QCommandLineOption parentPidOption(
        QStringLiteral("parent-pid"), QStringLiteral("Main application process id"), QStringLiteral("pid"));
    const QCommandLineOption readyFileOption(QStringLiteral("ready-file"),
                                             QStringLiteral("Ready handshake file"), QStringLiteral("path"));
    const QCommandLineOption resultFileOption(QStringLiteral("result-file"),
                                              QStringLiteral("Update result file"), QStringLiteral("path"));
    const QCommandLineOption healthFileOption(
        QStringLiteral("health-file"), QStringLiteral("New application health file"), QStringLiteral("path"));
    const QCommandLineOption healthTimeoutOption(QStringLiteral("health-timeout-ms"),
                                                 QStringLiteral("Health check timeout"),
                                                 QStringLiteral("milliseconds"), QStringLiteral("30000"));
    const QCommandLineOption componentsOption(
        QStringLiteral("components"), QStringLiteral("Comma-separated components: gui,server,firmware"),
        QStringLiteral("list"));
    const QCommandLineOption markerOption(QStringLiteral("update-marker"),
                                          QStringLiteral("Instance update gate"), QStringLiteral("path"));
    const QCommandLineOption lockOption(QStringLiteral("update-maintenance-lock"),
                                        QStringLiteral("Instance maintenance lock"), QStringLiteral("path"));
    const QCommandLineOption tokenOption(QStringLiteral("update-admission-token"),
                                         QStringLiteral("Health child admission"), QStringLiteral("token"));
    const QCommandLineOption deviceOption(QStringLiteral("device"), QStringLiteral("Selected device serial"),
                                          QStringLiteral("serial"));
    const QCommandLineOption driverOption(QStringLiteral("device-driver"),
                                          QStringLiteral("Selected device driver"), QStringLiteral("driver"));
    for (const QCommandLineOption &option :
         {packageDirOption, installDirOption, parentPidOption, readyFileOption, resultFileOption,
          healthFileOption, healthTimeoutOption, componentsOption, markerOption, lockOption, tokenOption,
          deviceOption, driverOption})
        parser.addOption(option);

    // The parser's standard handling without ending the process from inside; a bad command line
    // ends with 2, as in every program of the installation.
    if (!parser.parse(arguments)) {
        QTextStream(stderr) << QStringLiteral("Updrell: ") << parser.errorText() << Qt::endl;
        return 2;
    }
    if (parser.isSet(helpOption)) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }

    const QString resultFile = parser.value(resultFileOption);

    // 1. Components.
    QSet<QString> components;
    const QStringList parts = parser.value(componentsOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString name = part.trimmed().toLower();
        if (name != QLatin1String("gui") && name != QLatin1String("server") &&
            name != QLatin1String("firmware"))
            return failStage(resultFile, QStringLiteral("arguments"),
                             tr("Unknown update component: %1").arg(part));
        components.insert(name);
    }

    // 2. Required values and numbers.
    bool timeoutOk = false;
    bool pidOk = false;
    const int healthTimeoutMs = parser.value(healthTimeoutOption).toInt(&timeoutOk, 10);
    const qint64 parentPid = parser.value(parentPidOption).toLongLong(&pidOk, 10);
    const QString packageDir = parser.value(packageDirOption);
    const QString installDir = parser.value(installDirOption);
    const QString readyFile = parser.value(readyFileOption);
    const QString healthFile = parser.value(healthFileOption);
    if (packageDir.isEmpty() || installDir.isEmpty() || readyFile.isEmpty() || resultFile.isEmpty() ||
        healthFile.isEmpty() || components.isEmpty() || !timeoutOk || !pidOk || healthTimeoutMs < 100 ||
        healthTimeoutMs > 300000)
        return failStage(resultFile, QStringLiteral("arguments"),
                         tr("Required maintenance arguments are missing."));

    // 3. Validation.
    if (!QFileInfo(packageDir).isDir() || !QFileInfo(installDir).isDir())
        return failStage(resultFile, QStringLiteral("validation"),
                         tr("Package or installation directory is invalid."));
    const QString rootMarker = QStringLiteral(".vna-install-root");
    if (!QFileInfo(QDir(installDir).filePath(rootMarker)).isFile() ||
        (components.contains(QStringLiteral("gui")) &&
         !QFileInfo(QDir(packageDir).filePath(rootMarker)).isFile()))
        return failStage(resultFile, QStringLiteral("validation"),
                         tr("Installation root marker is missing."));
    // The package is checked against its manifest here, while the main program still runs, so a
    // bad package never makes it quit.
    QString listError;
    const QStringList files = collectPackageFiles(packageDir, components, &listError);
    if (!listError.isEmpty())
        return failStage(resultFile, QStringLiteral("validation"), listError);
    if (files.isEmpty())
        return failStage(resultFile, QStringLiteral("validation"),
                         tr("The package contains no installable files."));
    QString manifestError;
    if (!verifyPackageManifest(packageDir, files, &manifestError))
        return failStage(resultFile, QStringLiteral("validation"), manifestError);

    // 4. Instance handoff.
    MaintenanceLock maintenanceLock;
    const QString markerPath = parser.value(markerOption);
    const QString lockPath = parser.value(lockOption);
    const QString admissionToken = parser.value(tokenOption);
    if (!markerPath.isEmpty()) {
        const QFileInfo marker(markerPath);
        const QFileInfo lock(lockPath);
        if (lockPath.isEmpty() || admissionToken.isEmpty() ||
            marker.fileName() != QLatin1String("update-in-progress") ||
            lock.fileName() != QLatin1String("maintenance.lock") ||
            QDir::cleanPath(marker.absolutePath()) != QDir::cleanPath(lock.absolutePath()))
            return failStage(resultFile, QStringLiteral("instance_handoff"),
                             tr("Invalid instance update handoff."));
        QFile markerFile(markerPath);
        QString markerToken;
        if (markerFile.open(QIODevice::ReadOnly) && markerFile.size() <= kMaxMarkerBytes)
            markerToken = QJsonDocument::fromJson(markerFile.read(kMaxMarkerBytes))
                              .object()
                              .value(QStringLiteral("admissionToken"))
                              .toString();
        if (markerToken.isEmpty() || markerToken != admissionToken)
            return failStage(resultFile, QStringLiteral("instance_handoff"),
                             tr("Instance update admission does not match."));
        if (!maintenanceLock.acquire(lockPath, markerPath))
            return failStage(resultFile, QStringLiteral("instance_handoff"),
                             tr("Another maintenance process owns the update."));
    } else if (!lockPath.isEmpty() || !admissionToken.isEmpty()) {
        return failStage(resultFile, QStringLiteral("instance_handoff"),
                         tr("Invalid instance update handoff."));
    }

    // 5. Device selection travels as a pair.
    const QString device = parser.value(deviceOption);
    const QString driver = parser.value(driverOption);
    if (device.isEmpty() != driver.isEmpty())
        return failStage(resultFile, QStringLiteral("arguments"),
                         tr("Device and driver must be supplied together."));

    // 6. Ready. A health file left from an earlier run would pass the health check of a
    // broken update, so it goes before the main program is told to quit.
    {
        if (QFileInfo::exists(healthFile) && !QFile::remove(healthFile))
            return failStage(resultFile, QStringLiteral("ready"),
                             tr("Unable to remove stale health file %1").arg(healthFile));
        QJsonObject ready;
        ready.insert(QStringLiteral("ready"), true);
        ready.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
        ready.insert(QStringLiteral("time"), utcNow());
        QString error;
        if (!writeJsonFileAtomically(readyFile, ready, &error))
            return failStage(resultFile, QStringLiteral("ready"), error);
    }

    // 7. Wait for the main program to exit.
    for (int i = 0; i < timing.exitWaitPolls && isProcessAlive(parentPid); ++i)
        QThread::msleep(static_cast<unsigned long>(timing.pollIntervalMs));
    if (isProcessAlive(parentPid))
        return failStage(resultFile, QStringLiteral("wait_for_exit"),
                         tr("Main application did not exit within 60 seconds."));

    // From here on the main program is gone: every failure starts it again from an installation
    // that is whole, restored or untouched.
    RestartCommand restart;
    restart.program = QDir(installDir).absoluteFilePath(QStringLiteral("bin/Lumetra"));
    restart.workingDirectory = QFileInfo(restart.program).absolutePath();
    restart.arguments << QStringLiteral("--UpdateCompleted") << QStringLiteral("--update-health-file")
                      << healthFile << QStringLiteral("--update-result-file") << resultFile;
    if (!markerPath.isEmpty())
        restart.arguments << QStringLiteral("--update-marker") << markerPath
                          << QStringLiteral("--update-admission-token") << admissionToken;
    if (!device.isEmpty())
        restart.arguments << QStringLiteral("--device") << device << QStringLiteral("--device-driver")
                          << driver;
    restart.arguments << QStringLiteral("--restore-last-state");
    const auto failRestarting = [&](const QString &stage, const QString &message) {
        qint64 ignored = 0;
        restart.start(&ignored);
        return failStage(resultFile, stage, message);
    };

    // 8. A run killed midway left a journal: its rollback is finished before anything is backed
    // up, so the backup below is of a whole installation.
    QString recoveryError;
    if (!recoverInterruptedInstall(installDir, &recoveryError))
        return failRestarting(QStringLiteral("backup"),
                              tr("Unable to finish the rollback of an interrupted update: %1").arg(recoveryError));

    // 9. Backup and install.
    const QString backupDir =
        QDir(QFileInfo(resultFile).absolutePath())
            .filePath(QStringLiteral("backup-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    InstallJournal journal;
    journal.phase = InstallJournal::Phase::Backup;
    journal.backupDir = QFileInfo(backupDir).absoluteFilePath();
    journal.files = files;
    QString journalError;
    if (!writeInstallJournal(installDir, journal, &journalError))
        return failRestarting(QStringLiteral("backup"),
                              tr("Unable to write the update journal: %1").arg(journalError));
    const BackupResult backup = backupInstalledFiles(installDir, backupDir, files);
    if (!backup.ok) {
        removeInstallJournal(installDir, &journalError);
        return failRestarting(QStringLiteral("backup"), backup.errorText);
    }
    QString installError;
    if (!installPackageFiles(packageDir, installDir, journal.backupDir, files, backup.backedUp, &installError))
        return failRestarting(QStringLiteral("install"), installError);
    const auto rollBack = [&] {
        QString rollbackError;
        if (rollbackInstalledFiles(installDir, journal.backupDir, files, backup.backedUp, &rollbackError))
            removeInstallJournal(installDir, &rollbackError);
        return rollbackError;
    };

    // 10. Restart.
    qint64 childPid = 0;
    if (!restart.start(&childPid)) {
        const QString rollbackError = rollBack();
        return failRestarting(QStringLiteral("restart"),
                              tr("Unable to start the updated application. %1").arg(rollbackError));
    }

    // 11. Health check.
    const int healthPolls = qMax(1, healthTimeoutMs / 100);
    for (int i = 0; i < healthPolls && !QFileInfo::exists(healthFile); ++i)
        QThread::msleep(static_cast<unsigned long>(timing.pollIntervalMs));
    if (!QFileInfo::exists(healthFile)) {
        terminateProcess(childPid, timing.terminateWaitMs, timing.pollIntervalMs);
        const QString rollbackError = rollBack();
        return failRestarting(QStringLiteral("health_check"),
                              tr("Updated application health check timed out. %1").arg(rollbackError));
    }

    // 12. Completed; the backup goes only once the outcome is on disk. The journal says so first,
    // so a run killed now is not rolled back by the next one.
    journal.phase = InstallJournal::Phase::Completed;
    journal.backedUp = backup.backedUp;
    journal.replaced = files.size();
    if (!writeInstallJournal(installDir, journal, &journalError))
        qWarning().noquote() << QStringLiteral("[Updrell] journal write failed: %1").arg(journalError);
    QJsonObject result;
    result.insert(QStringLiteral("success"), true);
    result.insert(QStringLiteral("stage"), QStringLiteral("completed"));
    result.insert(QStringLiteral("message"), tr("Software update completed."));
    result.insert(QStringLiteral("time"), utcNow());
    QString resultError;
    if (!writeJsonFileAtomically(resultFile, result, &resultError)) {
        qWarning().noquote() << QStringLiteral("[Updrell] result write failed: %1").arg(resultError);
        return 1;
    }
    removeInstallJournal(installDir, &journalError);
    QDir(backupDir).removeRecursively();
    return 0;
}

int maintenanceMain(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Updrell"));
    return runMaintenance(QCoreApplication::arguments());
}

} // namespace Updrell
