/*
 * Applies a software update from a separate process: it checks the command line and the package,
 * signals readiness, waits for the main program to exit, then replaces the installed files and
 * starts the new program. runMaintenance() calls the steps in a fixed order over one shared
 * MaintenanceRun, and a step returns Continue or the exit code that ends the run. Until the main
 * program has exited, a failed step only reports and leaves the installed files untouched. After
 * that, a failure in backup, install or health check also starts the program again.
 */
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

// Free functions have no class to supply a translation context, so the texts are looked up under
// the fixed context "Updrell".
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
    // The marker goes while the lock is still held. In the reverse order another run could take
    // the lock in between and lose its own marker to this removal.
    if (!m_markerPath.isEmpty())
        QFile::remove(m_markerPath);
    if (m_lock)
        m_lock->unlock();
}

bool MaintenanceLock::acquire(const QString &lockPath, const QString &markerPath)
{
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Zero switches off expiry by age, so a long update does not lose its lock just for being old.
    // QLockFile can still take over a lock whose owning process has died.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    // Both members are set only once the lock is won. A refused run keeps an empty marker path, so
    // its destructor leaves the other run's marker in place.
    m_lock = std::move(lock);
    m_markerPath = markerPath;
    return true;
}

int failStage(const QString &resultFile, const QString &stage, const QString &message)
{
    // The log line still reports the failure when the result file cannot be written, for instance
    // because its path was missing from the command line.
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
    // The range check comes before kill(), where 0 and negative ids address process groups and a
    // value too large for pid_t would change in the cast. Such ids count as not running, so a wait
    // on them ends at once.
    if (processId <= 0 || processId > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 only probes; EPERM still means the process exists.
    if (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)
        return false;
    // A zombie still answers the probe: it has ended and only waits for its parent to reap it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    // Without a readable stat entry the answer of the probe stands. If the process ended between
    // the two checks, a polling caller learns it on its next round.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.read(4096);
    // "pid (name) state ...": the name may hold anything, so the state follows the last ')'.
    const int close = line.lastIndexOf(')');
    // In "12 (a) b) S 1" the last ')' is at index 8, so the state 'S' is at index 10. A line too
    // short to hold a state counts as alive.
    if (close < 0 || close + 2 >= line.size())
        return true;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

void terminateProcess(qint64 processId, int waitMs, int pollIntervalMs)
{
    // This guard also keeps 0 and negative ids from the kill below, where they would hit whole
    // process groups.
    if (!isProcessAlive(processId))
        return;
    ::kill(static_cast<pid_t>(processId), SIGKILL);
    QElapsedTimer timer;
    timer.start();
    // The process may take a moment to disappear after the signal. With the default interval of
    // 100 ms each round sleeps 50 ms, and an interval of 0 becomes 1 ms. Running out of waitMs is
    // not reported to the caller.
    while (isProcessAlive(processId) && timer.elapsed() < waitMs)
        QThread::msleep(static_cast<unsigned long>(qMax(1, qMin(pollIntervalMs, 50))));
}

namespace {

// What the steps of one maintenance run share: the command line's values, the package's files, the
// restart of the main program and the backup of what the install replaces.
struct MaintenanceRun
{
    QString resultFile;
    // This and the next two texts stay as typed until checkArguments() turns them into components,
    // healthTimeoutMs and parentPid.
    QString componentList;
    QString healthTimeoutText;
    QString parentPidText;
    QSet<QString> components;
    int healthTimeoutMs = 0;
    qint64 parentPid = 0;
    QString packageDir;
    QString installDir;
    QString readyFile;
    QString healthFile;
    // Marker, lock and token come together or not at all; takeInstanceHandoff() rejects a partial
    // set.
    QString markerPath;
    QString lockPath;
    QString admissionToken;
    QString device;
    QString driver;
    // The manifest check, backup, install and rollback all work from this list. Its order must not
    // change once the journal is written, because the journal counts its progress as an index into
    // it.
    QStringList files;
    // Empty until the main program has exited, so failRestarting() must not be called before
    // runMaintenance() fills it.
    RestartCommand restart;
    QString backupDir;
    // The copy in memory. installPackageFiles() updates the journal on disk without it, so
    // complete() has to bring it up to date.
    InstallJournal journal;
    BackupResult backup;
};

// What a step returns when the flow goes on; any other value is the exit code.
constexpr int Continue = -1;

int parseArguments(const QStringList &arguments, MaintenanceRun &run)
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
    // The default makes this option optional: without it the health check gets 30000 ms.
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
        // No result file path has been read yet, so this error goes to stderr only.
        QTextStream(stderr) << QStringLiteral("Updrell: ") << parser.errorText() << Qt::endl;
        return 2;
    }
    if (parser.isSet(helpOption)) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    // Values are only copied here. Numbers and the component list are parsed in checkArguments(),
    // whose failures can already go to the result file stored by this line.
    run.resultFile = parser.value(resultFileOption);
    run.componentList = parser.value(componentsOption);
    run.healthTimeoutText = parser.value(healthTimeoutOption);
    run.parentPidText = parser.value(parentPidOption);
    run.packageDir = parser.value(packageDirOption);
    run.installDir = parser.value(installDirOption);
    run.readyFile = parser.value(readyFileOption);
    run.healthFile = parser.value(healthFileOption);
    run.markerPath = parser.value(markerOption);
    run.lockPath = parser.value(lockOption);
    run.admissionToken = parser.value(tokenOption);
    run.device = parser.value(deviceOption);
    run.driver = parser.value(driverOption);
    return Continue;
}

// Components, then the required values and numbers.
int checkArguments(MaintenanceRun &run)
{
    // Empty entries are skipped and repeats merge in the set: "GUI, server,,gui" gives gui and
    // server. An entry of blanks is not skipped; it trims to nothing and fails as unknown.
    const QStringList parts = run.componentList.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString name = part.trimmed().toLower();
        if (name != QLatin1String("gui") && name != QLatin1String("server") &&
            name != QLatin1String("firmware"))
            return failStage(run.resultFile, QStringLiteral("arguments"),
                             tr("Unknown update component: %1").arg(part));
        run.components.insert(name);
    }
    bool timeoutOk = false;
    bool pidOk = false;
    // Text that is not a decimal number, including the empty text of an absent option, clears the
    // flag tested below. The timeout must lie between 100 and 300000 ms, so 99 and 300001 are
    // refused.
    run.healthTimeoutMs = run.healthTimeoutText.toInt(&timeoutOk, 10);
    run.parentPid = run.parentPidText.toLongLong(&pidOk, 10);
    if (run.packageDir.isEmpty() || run.installDir.isEmpty() || run.readyFile.isEmpty() ||
        run.resultFile.isEmpty() || run.healthFile.isEmpty() || run.components.isEmpty() || !timeoutOk ||
        !pidOk || run.healthTimeoutMs < 100 || run.healthTimeoutMs > 300000)
        return failStage(run.resultFile, QStringLiteral("arguments"),
                         tr("Required maintenance arguments are missing."));
    return Continue;
}

// The package is checked against its manifest here, while the main program still runs, so a
// bad package never makes it quit.
int validatePackage(MaintenanceRun &run)
{
    if (!QFileInfo(run.packageDir).isDir() || !QFileInfo(run.installDir).isDir())
        return failStage(run.resultFile, QStringLiteral("validation"),
                         tr("Package or installation directory is invalid."));
    // The installation needs this file in any case, the package only when gui is selected. A
    // package for the server alone passes without it.
    const QString rootMarker = QStringLiteral(".vna-install-root");
    if (!QFileInfo(QDir(run.installDir).filePath(rootMarker)).isFile() ||
        (run.components.contains(QStringLiteral("gui")) &&
         !QFileInfo(QDir(run.packageDir).filePath(rootMarker)).isFile()))
        return failStage(run.resultFile, QStringLiteral("validation"),
                         tr("Installation root marker is missing."));
    // The error text separates a listing that failed from a package that simply holds nothing for
    // the selected components; each gets its own message.
    QString listError;
    run.files = collectPackageFiles(run.packageDir, run.components, &listError);
    if (!listError.isEmpty())
        return failStage(run.resultFile, QStringLiteral("validation"), listError);
    if (run.files.isEmpty())
        return failStage(run.resultFile, QStringLiteral("validation"),
                         tr("The package contains no installable files."));
    QString manifestError;
    if (!verifyPackageManifest(run.packageDir, run.files, &manifestError))
        return failStage(run.resultFile, QStringLiteral("validation"), manifestError);
    return Continue;
}

// The instance's marker and lock, side by side, with the admission token the marker holds.
int takeInstanceHandoff(const MaintenanceRun &run, MaintenanceLock &maintenanceLock)
{
    // A run without a marker is allowed and takes no lock, but then a lock path or a token on its
    // own is an error.
    if (run.markerPath.isEmpty()) {
        if (!run.lockPath.isEmpty() || !run.admissionToken.isEmpty())
            return failStage(run.resultFile, QStringLiteral("instance_handoff"),
                             tr("Invalid instance update handoff."));
        return Continue;
    }
    // Both file names are fixed and both files must share one folder. cleanPath() lets spellings
    // such as "/a/./b" and "/a/b" compare equal.
    const QFileInfo marker(run.markerPath);
    const QFileInfo lock(run.lockPath);
    if (run.lockPath.isEmpty() || run.admissionToken.isEmpty() ||
        marker.fileName() != QLatin1String("update-in-progress") ||
        lock.fileName() != QLatin1String("maintenance.lock") ||
        QDir::cleanPath(marker.absolutePath()) != QDir::cleanPath(lock.absolutePath()))
        return failStage(run.resultFile, QStringLiteral("instance_handoff"),
                         tr("Invalid instance update handoff."));
    // A file that cannot be opened, is over the size limit or is not valid JSON leaves the token
    // empty, and the test below treats an empty token as a mismatch.
    QFile markerFile(run.markerPath);
    QString markerToken;
    if (markerFile.open(QIODevice::ReadOnly) && markerFile.size() <= kMaxMarkerBytes)
        markerToken = QJsonDocument::fromJson(markerFile.read(kMaxMarkerBytes))
                          .object()
                          .value(QStringLiteral("admissionToken"))
                          .toString();
    if (markerToken.isEmpty() || markerToken != run.admissionToken)
        return failStage(run.resultFile, QStringLiteral("instance_handoff"),
                         tr("Instance update admission does not match."));
    // The lock comes after the token check because a successful acquire() makes the destructor
    // delete the marker, which must not happen to the marker of another update.
    if (!maintenanceLock.acquire(run.lockPath, run.markerPath))
        return failStage(run.resultFile, QStringLiteral("instance_handoff"),
                         tr("Another maintenance process owns the update."));
    return Continue;
}

// A health file left from an earlier run would pass the health check of a broken update, so it
// goes before the main program is told to quit.
int announceReady(const MaintenanceRun &run)
{
    if (QFileInfo::exists(run.healthFile) && !QFile::remove(run.healthFile))
        return failStage(run.resultFile, QStringLiteral("ready"),
                         tr("Unable to remove stale health file %1").arg(run.healthFile));
    // The ready file is the last thing written in this step, once the health file is gone and the
    // lock, if one was given, is held.
    QJsonObject ready;
    ready.insert(QStringLiteral("ready"), true);
    ready.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
    ready.insert(QStringLiteral("time"), utcNow());
    QString error;
    if (!writeJsonFileAtomically(run.readyFile, ready, &error))
        return failStage(run.resultFile, QStringLiteral("ready"), error);
    return Continue;
}

// By default 600 polls of 100 ms give the 60 seconds named in the message. The process is probed
// once more after the loop, so an exit during the last sleep still counts. A timeout uses
// failStage() because the main program is still running and needs no restart.
int waitForExit(const MaintenanceRun &run, const MaintenanceTiming &timing)
{
    for (int i = 0; i < timing.exitWaitPolls && isProcessAlive(run.parentPid); ++i)
        QThread::msleep(static_cast<unsigned long>(timing.pollIntervalMs));
    if (isProcessAlive(run.parentPid))
        return failStage(run.resultFile, QStringLiteral("wait_for_exit"),
                         tr("Main application did not exit within 60 seconds."));
    return Continue;
}

// The main program as the installation starts it after an update, told where to report its health.
RestartCommand restartCommandOf(const MaintenanceRun &run)
{
    RestartCommand restart;
    // The path is made absolute so that starting the program does not depend on this process's
    // working directory.
    restart.program = QDir(run.installDir).absoluteFilePath(QStringLiteral("bin/Lumetra"));
    restart.workingDirectory = QFileInfo(restart.program).absolutePath();
    restart.arguments << QStringLiteral("--UpdateCompleted") << QStringLiteral("--update-health-file")
                      << run.healthFile << QStringLiteral("--update-result-file") << run.resultFile;
    if (!run.markerPath.isEmpty())
        restart.arguments << QStringLiteral("--update-marker") << run.markerPath
                          << QStringLiteral("--update-admission-token") << run.admissionToken;
    // Testing the device alone is enough, since runMaintenance() has already refused a device
    // without a driver and the reverse.
    if (!run.device.isEmpty())
        restart.arguments << QStringLiteral("--device") << run.device << QStringLiteral("--device-driver")
                          << run.driver;
    restart.arguments << QStringLiteral("--restore-last-state");
    return restart;
}

// Once the main program is gone, every failure starts it again.
int failRestarting(const MaintenanceRun &run, const QString &stage, const QString &message)
{
    // Neither the process id nor the outcome of the start is used: the caller's failure is what
    // gets reported, and the exit code is 1 either way.
    qint64 ignored = 0;
    run.restart.start(&ignored);
    return failStage(run.resultFile, stage, message);
}

// A run killed midway left a journal: its rollback is finished before anything is backed up, so
// the backup is of a whole installation. Then the backup, under a journal, and the install.
int backupAndInstall(MaintenanceRun &run)
{
    QString recoveryError;
    if (!recoverInterruptedInstall(run.installDir, &recoveryError))
        return failRestarting(
            run, QStringLiteral("backup"),
            tr("Unable to finish the rollback of an interrupted update: %1").arg(recoveryError));
    // The backup sits beside the result file, outside the list of installed files, and the fresh
    // UUID keeps it apart from a folder left by an earlier run.
    run.backupDir =
        QDir(QFileInfo(run.resultFile).absolutePath())
            .filePath(QStringLiteral("backup-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    run.journal.phase = InstallJournal::Phase::Backup;
    // The path is absolute because a later run, perhaps with another working directory, may have
    // to find the backup through the journal.
    run.journal.backupDir = QFileInfo(run.backupDir).absoluteFilePath();
    run.journal.files = run.files;
    // The journal is written before the first file is copied. A run killed during the backup is
    // then recognised as one that had not started installing.
    QString journalError;
    if (!writeInstallJournal(run.installDir, run.journal, &journalError))
        return failRestarting(run, QStringLiteral("backup"),
                              tr("Unable to write the update journal: %1").arg(journalError));
    run.backup = backupInstalledFiles(run.installDir, run.backupDir, run.files);
    if (!run.backup.ok) {
        // Nothing has been replaced yet, so the journal is dropped without a rollback. The error
        // reported is that of the backup.
        removeInstallJournal(run.installDir, &journalError);
        return failRestarting(run, QStringLiteral("backup"), run.backup.errorText);
    }
    // A failure here needs no rollBack() call: installPackageFiles() has already attempted the
    // rollback and put its error into the text.
    QString installError;
    if (!installPackageFiles(run.packageDir, run.installDir, run.journal.backupDir, run.files,
                             run.backup.backedUp, &installError))
        return failRestarting(run, QStringLiteral("install"), installError);
    return Continue;
}

// Returns the error text for the caller's message, empty if all went well. The journal is removed
// only after a successful rollback; otherwise it stays, so that recoverInterruptedInstall() can
// try again in the next run.
QString rollBack(const MaintenanceRun &run)
{
    QString rollbackError;
    if (rollbackInstalledFiles(run.installDir, run.journal.backupDir, run.files, run.backup.backedUp,
                               &rollbackError))
        removeInstallJournal(run.installDir, &rollbackError);
    return rollbackError;
}

// The updated program started; it has its time to write the health file, else it goes and the
// installation is rolled back.
int restartAndCheckHealth(const MaintenanceRun &run, const MaintenanceTiming &timing)
{
    qint64 childPid = 0;
    // No process exists to be ended in this case, so the rollback can begin at once.
    if (!run.restart.start(&childPid)) {
        const QString rollbackError = rollBack(run);
        return failRestarting(run, QStringLiteral("restart"),
                              tr("Unable to start the updated application. %1").arg(rollbackError));
    }
    // The timeout becomes a count of polls: 30000 ms gives 300, and 250 ms gives 2. With the
    // default interval of 100 ms that matches the requested time; a shorter interval shortens the
    // whole wait.
    const int healthPolls = qMax(1, run.healthTimeoutMs / 100);
    for (int i = 0; i < healthPolls && !QFileInfo::exists(run.healthFile); ++i)
        QThread::msleep(static_cast<unsigned long>(timing.pollIntervalMs));
    if (!QFileInfo::exists(run.healthFile)) {
        // The new program is ended before the rollback so that it does not run on while its files
        // are being replaced. The start in failRestarting() comes after the rollback, so it picks
        // up the restored files.
        terminateProcess(childPid, timing.terminateWaitMs, timing.pollIntervalMs);
        const QString rollbackError = rollBack(run);
        return failRestarting(run, QStringLiteral("health_check"),
                              tr("Updated application health check timed out. %1").arg(rollbackError));
    }
    return Continue;
}

// The backup goes only once the outcome is on disk. The journal says so first, so a run killed now
// is not rolled back by the next one.
int complete(MaintenanceRun &run)
{
    run.journal.phase = InstallJournal::Phase::Completed;
    // The journal now describes a finished install: with 12 files, replaced becomes 12.
    run.journal.backedUp = run.backup.backedUp;
    run.journal.replaced = run.files.size();
    QString journalError;
    if (!writeInstallJournal(run.installDir, run.journal, &journalError))
        qWarning().noquote() << QStringLiteral("[Updrell] journal write failed: %1").arg(journalError);
    QJsonObject result;
    result.insert(QStringLiteral("success"), true);
    result.insert(QStringLiteral("stage"), QStringLiteral("completed"));
    result.insert(QStringLiteral("message"), tr("Software update completed."));
    result.insert(QStringLiteral("time"), utcNow());
    QString resultError;
    // Without a result on disk the exit code is 1 although the new files stay installed. Journal
    // and backup are kept, and a journal marked Completed lets the next run drop them instead of
    // rolling back.
    if (!writeJsonFileAtomically(run.resultFile, result, &resultError)) {
        qWarning().noquote() << QStringLiteral("[Updrell] result write failed: %1").arg(resultError);
        return 1;
    }
    // The journal goes before the backup it names. A run killed between the two leaves only an
    // unused folder, not a journal that points to missing files.
    removeInstallJournal(run.installDir, &journalError);
    QDir(run.backupDir).removeRecursively();
    return 0;
}

} // namespace

int runMaintenance(const QStringList &arguments, const MaintenanceTiming &timing)
{
    MaintenanceRun run;
    // Continue is -1, so the 0 of a help request ends the run just as an error code does.
    if (const int code = parseArguments(arguments, run); code != Continue)
        return code;
    if (const int code = checkArguments(run); code != Continue)
        return code;
    if (const int code = validatePackage(run); code != Continue)
        return code;
    // Declared here so that it outlives the remaining steps: whichever return is taken below, the
    // destructor runs after the step has reported and, where needed, restarted the program.
    MaintenanceLock maintenanceLock;
    if (const int code = takeInstanceHandoff(run, maintenanceLock); code != Continue)
        return code;
    // Device selection travels as a pair.
    if (run.device.isEmpty() != run.driver.isEmpty())
        return failStage(run.resultFile, QStringLiteral("arguments"),
                         tr("Device and driver must be supplied together."));
    // Once the ready file is written the main program may quit, so a new check of arguments or
    // package belongs above this line.
    if (const int code = announceReady(run); code != Continue)
        return code;
    if (const int code = waitForExit(run, timing); code != Continue)
        return code;

    // From here on the main program is gone: every failure starts it again from an installation
    // that is whole, restored or untouched.
    run.restart = restartCommandOf(run);
    if (const int code = backupAndInstall(run); code != Continue)
        return code;
    if (const int code = restartAndCheckHealth(run, timing); code != Continue)
        return code;
    return complete(run);
}

int maintenanceMain(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Updrell"));
    // arguments() needs the application object created above, and its list begins with the program
    // name, as the parser expects.
    return runMaintenance(QCoreApplication::arguments());
}

} // namespace Updrell
