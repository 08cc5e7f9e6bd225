/*
 * Runs software updates over throwaway installation and package folders and checks the files,
 * result records and restarted programs they leave behind. The first tests call the single file
 * operations directly. The later ones mostly go through runMaintenance inside the test process,
 * and two start the installed Updrell program. UpdateBench supplies the folders and command line,
 * small shell scripts act as the main program, and snapshots taken before and after show whether
 * an installation ended wholly old or wholly new.
 */
#include "testpaths.h"
#include "updrellfiles.h"
#include "updrellflow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Updrell;

namespace {

// Creates missing parent folders and replaces existing content. A short write counts as failure as
// well as a file that cannot be opened.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing or unreadable file reads as empty, the same as an empty one, so tests that depend on a
// file's presence check that separately.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing, empty or malformed JSON yields an empty object, whose values convert to "", 0 or false.
// Code that polls a file can therefore call this before the file exists.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Every file below a folder with its content, to prove a tree is exactly as it was.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // Keyed by the path relative to root, so trees in different folders can be compared and the
    // order of iteration does not matter. Permissions and empty folders are not recorded.
    QMap<QString, QByteArray> tree;
    // Hidden files are included, so the root marker and any leftover temporary copy whose name
    // starts with a dot count as differences.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return tree;
}

// A stand-in main program: records its arguments beside the health file and, when healthy,
// writes the health file it was given.
QByteArray fakeLumetra(const QByteArray &version, bool healthy)
{
    // The loop remembers the previous argument to find the value after --update-health-file. The
    // arguments go one per line to started-old or started-new in the folder of the health file,
    // which tells the tests which program ran. Writing to a .tmp name and renaming it means a test
    // never sees a half-written record.
    QByteArray script = "#!/bin/sh\n"
                        "health=''\nprev=''\n"
                        "for a in \"$@\"; do\n"
                        "  [ \"$prev\" = '--update-health-file' ] && health=\"$a\"\n"
                        "  prev=\"$a\"\n"
                        "done\n"
                        "out=\"$(dirname \"$health\")/started-VERSION\"\n"
                        "printf '%s\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    // Health is reported after the argument record is in place. A run that has seen the health
    // file can therefore be followed at once by reading started-new, with no further wait.
    if (healthy)
        script += "printf '{\"healthy\":true}' > \"$health.tmp\" && mv \"$health.tmp\" \"$health\"\n";
    return script.replace("VERSION", version);
}

// Adds execute permission for everybody to what the file already has; without it the script could
// not be started as a program.
bool writeScript(const QString &path, const QByteArray &script)
{
    return writeFile(path, script) && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner |
                                                                      QFile::ExeGroup | QFile::ExeOther);
}

// Writes one line per package file: the SHA-256 digest in hex, two spaces, the path and CR LF. It
// has to run after the last intended change to the package, since a file altered or added later no
// longer agrees with it. With the prefix "./" a line ends in "./lib/added.txt".
void writeManifest(const QString &packageDir, const QByteArray &pathPrefix = QByteArray())
{
    QByteArray manifest;
    QDirIterator it(packageDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(packageDir).relativeFilePath(path);
        // The manifest cannot contain its own digest, and a rewrite finds the earlier manifest in
        // the folder.
        if (relative == QLatin1String("manifest/files.sha256"))
            continue;
        manifest += QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex() + "  " +
                    pathPrefix + relative.toUtf8() + "\r\n";
    }
    writeFile(QDir(packageDir).filePath("manifest/files.sha256"), manifest);
}

// Enough files that a run spends a while in each of its phases.
constexpr int ManyFiles = 100;

// An old installation, a complete package with a valid manifest and an instance folder for the
// hand-over files, all below one temporary folder that goes with the bench. The contents differ
// between installation and package, so a test can tell from any replaced file which side it came
// from.
struct UpdateBench
{
    QTemporaryDir temp;
    QString install;
    QString package;
    QString instance;

    UpdateBench()
    {
        install = temp.filePath("install");
        package = temp.filePath("package");
        instance = temp.filePath("instance");
        QDir().mkpath(instance);
        // An installation without this root marker is refused at validation, and so is a package
        // that is to install the gui component.
        writeFile(install + "/.vna-install-root", "");
        writeScript(install + "/bin/Lumetra", fakeLumetra("old", true));
        writeFile(install + "/lib/shared.txt", "old shared");
        // Differs from the package's settings.ini, so an update that overwrote local settings
        // would show.
        writeFile(install + "/configuration/settings.ini", "[Local]\nkept=1\n");
        writeFile(install + "/server/Tessorad", "old server");

        writeFile(package + "/.vna-install-root", "");
        writeFile(package + "/version.json", "{\"version\":\"2.0\"}");
        writeFile(package + "/releasenote.txt", "notes");
        writeScript(package + "/bin/Lumetra", fakeLumetra("new", true));
        writeFile(package + "/lib/shared.txt", "new shared");
        writeFile(package + "/lib/added.txt", "added");
        writeFile(package + "/configuration/settings.ini", "[Package]\n");
        writeFile(package + "/server/Tessorad", "new server");
        // Comes last, when every other package file has its final content.
        writeManifest(package);
    }

    // The marker and the lock share the instance folder; a hand-over that names them in different
    // folders is refused.
    QString marker() const { return instance + "/update-in-progress"; }
    QString lock() const { return instance + "/maintenance.lock"; }
    QString ready() const { return instance + "/ready.json"; }
    QString result() const { return instance + "/result.json"; }
    QString health() const { return instance + "/health.json"; }

    // The token has to equal the one given with --update-admission-token, including its case.
    void writeMarker(const QByteArray &token) const
    {
        writeFile(marker(), "{\"instance\":\"a\",\"created\":\"now\",\"admissionToken\":\"" + token + "\"}");
    }

    // A full command line including the program name, so tests that start the real program remove
    // the first entry. Parent pid 0 never counts as alive, so there is no wait for an exit. Tests
    // override a value by appending the option again, as the last occurrence is the one that takes
    // effect.
    QStringList arguments(const QString &healthTimeoutMs = QStringLiteral("300000")) const
    {
        return {
            "Updrell", "--package-dir",       package,         "--install-dir", install,     "--parent-pid",
            "0",       "--ready-file",        ready(),         "--result-file", result(),    "--health-file",
            health(),  "--health-timeout-ms", healthTimeoutMs, "--components",  "gui,server"};
    }

    // Lists the backup folders left in the instance folder: none after success or a completed
    // recovery, one after a rolled back update.
    QStringList backups() const
    {
        return QDir(instance).entryList({"backup-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// Shortens the pause between polls to 10 ms and leaves the other timing values at their defaults.
MaintenanceTiming fastTiming()
{
    MaintenanceTiming timing;
    timing.pollIntervalMs = 10;
    return timing;
}

} // namespace

// The slots down to installRefusesTargetsOutsideInstallation test single file operations; those
// after it test whole runs and their recovery.
class TestUpdrell : public QObject
{
    Q_OBJECT

private slots:
    void componentOfPath_data();
    void componentOfPath();
    void safeRelativePath_data();
    void safeRelativePath();
    void collectPackageFilesSelectsInstallableFiles();
    void collectPackageFilesRefusesLinkOutOfPackage();
    void manifestVerification_data();
    void manifestVerification();
    void copyReplacingFileFailures();
    void rollbackRemovesAddedAndRestoresReplaced();
    void jsonWriteFailureReportsError();
    void installRefusesTargetsOutsideInstallation();

    void updateInstallsRestartsAndCompletes();
    void failingCopyIsRolledBack();
    void failingBackupRestartsMainProgram();
    void manifestPathsWithDotSlashInstall();
    void interruptedRunIsFinished_data();
    void interruptedRunIsFinished();
    void killedInstallIsFinishedByNextRun_data();
    void killedInstallIsFinishedByNextRun();
    void missingHealthReportRollsBackAndRestartsOldProgram();
    void unstartableProgramRollsBackAndRestartsOldProgram();
    void refusedBeforeTouchingInstallation_data();
    void refusedBeforeTouchingInstallation();
    void secondMaintenanceProcessIsRefused();
    void parentThatNeverExitsEndsTheWait();
    void zombieParentCountsAsExited();
    void unknownOptionIsRejected();
    void programReportsThroughExitCodeAndResultFile();
};

// The first folder decides, without regard to case. The version file and the release notes at the
// top and the manifest folder belong to no component, shown by an empty string, and everything
// else falls to gui.
void TestUpdrell::componentOfPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("component");
    QTest::newRow("server") << "server/Tessorad"
                            << "server";
    QTest::newRow("server any case") << "SeRvEr/lib/x.so"
                                     << "server";
    QTest::newRow("firmware") << "Firmware/vna.bin"
                              << "firmware";
    QTest::newRow("version") << "VERSION.json"
                             << "";
    QTest::newRow("release notes") << "releasenote.txt"
                                   << "";
    QTest::newRow("manifest") << "manifest/files.sha256"
                              << "";
    QTest::newRow("program") << "bin/Lumetra"
                             << "gui";
    // Without a slash this is a file at the top called server, not something inside the server
    // folder.
    QTest::newRow("folder name alone is gui") << "server"
                                              << "gui";
    // Only a version.json at the top is package metadata; deeper down it is an ordinary program
    // file.
    QTest::newRow("nested version is gui") << "bin/version.json"
                                           << "gui";
}

void TestUpdrell::componentOfPath()
{
    QFETCH(QString, path);
    QFETCH(QString, component);
    QCOMPARE(componentOfPackagePath(path), component);
}

// The accepted rows are plain relative names; a leading dot is part of a hidden file's name and
// differs from a segment that is only a dot.
void TestUpdrell::safeRelativePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "bin/Lumetra" << true;
    QTest::newRow("hidden file") << ".vna-install-root" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    // Climbs two levels after going down one, so the path would end outside the folder it is
    // joined to.
    QTest::newRow("parent segment") << "bin/../../etc/passwd" << false;
    QTest::newRow("leading parent") << "../x" << false;
    QTest::newRow("dot segment") << "bin/./x" << false;
    QTest::newRow("double slash") << "bin//x" << false;
    // Backslashes are refused here, whereas the manifest check turns them into slashes before it
    // judges a path.
    QTest::newRow("backslash") << "bin\\..\\x" << false;
    QTest::newRow("drive letter") << "C:/x" << false;
}

void TestUpdrell::safeRelativePath()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QCOMPARE(isSafeRelativePath(path), safe);
}

// Selection goes by component and leaves out package metadata and every settings.ini, in any
// folder and any case.
void TestUpdrell::collectPackageFilesSelectsInstallableFiles()
{
    QTemporaryDir temp;
    const QString package = temp.path();
    writeFile(package + "/version.json", "{}");
    writeFile(package + "/releasenote.txt", "n");
    writeFile(package + "/manifest/files.sha256", "");
    // Metadata alone gives an empty list even with all components requested, which a run later
    // reports as a package without installable files.
    QVERIFY(collectPackageFiles(package, {"gui", "server", "firmware"}).isEmpty());

    writeFile(package + "/Bin/Settings.ini", "x");
    writeFile(package + "/configuration/SETTINGS.INI", "x");
    writeFile(package + "/bin/.hidden", "x");
    writeFile(package + "/bin/Lumetra", "x");
    writeFile(package + "/Server/Tessorad", "x");
    writeFile(package + "/firmware/vna.bin", "x");
    // The list is sorted by character code: the capital S of Server precedes bin, and the dot of
    // .hidden precedes the L of Lumetra. The order matters because files are installed in the
    // order of this list.
    QCOMPARE(collectPackageFiles(package, {"gui", "server"}),
             QStringList({"Server/Tessorad", "bin/.hidden", "bin/Lumetra"}));
    QCOMPARE(collectPackageFiles(package, {"firmware"}), QStringList({"firmware/vna.bin"}));
}

// One link that leads out of the package makes the whole collection fail with an empty list; the
// link is not merely skipped.
void TestUpdrell::collectPackageFilesRefusesLinkOutOfPackage()
{
    QTemporaryDir temp;
    const QString package = temp.filePath("package");
    writeFile(temp.filePath("secret"), "outside");
    writeFile(package + "/bin/Lumetra", "x");
    QVERIFY(QFile::link(temp.filePath("secret"), package + "/bin/leak"));
    QString error;
    QVERIFY(collectPackageFiles(package, {"gui"}, &error).isEmpty());
    QCOMPARE(error, QStringLiteral("The package contains an unsafe path: bin/leak"));

    // A link to a file inside the package is installed like the file.
    QFile::remove(package + "/bin/leak");
    QVERIFY(QFile::link(package + "/bin/Lumetra", package + "/bin/alias"));
    // The same error variable still holds the earlier message, so the check after this call shows
    // that success clears it.
    QCOMPARE(collectPackageFiles(package, {"gui"}, &error), QStringList({"bin/Lumetra", "bin/alias"}));
    QVERIFY(error.isEmpty());
}

// An empty error column means that the manifest must be accepted. Each row is checked against one
// package file, bin/Lumetra, with the content "payload".
void TestUpdrell::manifestVerification_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("error");
    const QByteArray digest = QCryptographicHash::hash("payload", QCryptographicHash::Sha256).toHex();
    // Digests are compared without regard to case, and blank lines before or after an entry are
    // skipped.
    QTest::newRow("matching, CR LF and blank lines")
        << QByteArray("\r\n" + digest.toUpper() + "  bin/Lumetra\r\n\r\n") << "";
    // Sixty-four hex digits are a well-formed SHA-256 digest, so the entry passes the format check
    // and fails only when compared with the file.
    QTest::newRow("wrong digest") << QByteArray(QByteArray(64, 'a') + "  bin/Lumetra\n")
                                  << "Package file does not match files.sha256: bin/Lumetra";
    QTest::newRow("not listed") << QByteArray(digest + "  bin/Other\n")
                                << "The bin/Lumetra is not covered by files.sha256.";
    // One space where the format needs two.
    QTest::newRow("separator misplaced")
        << QByteArray(digest + " bin/Lumetra\n") << "files.sha256 contains an invalid entry.";
    QTest::newRow("unsafe path") << QByteArray(digest + "  ../bin/Lumetra\n")
                                 << "files.sha256 contains an unsafe path.";
    QTest::newRow("leading ./") << QByteArray(digest + "  ./bin/Lumetra\n") << "";
    // The path reads ././bin\\/Lumetra. Both leading ./ are dropped, the backslashes become
    // slashes and the run of slashes collapses, which leaves bin/Lumetra.
    QTest::newRow("repeated ./, backslashes, doubled slash")
        << QByteArray(digest + "  ././bin\\\\/Lumetra\n") << "";
    // Only a leading ./ is dropped; a dot segment further in is still refused.
    QTest::newRow("dot segment inside")
        << QByteArray(digest + "  bin/./Lumetra\n") << "files.sha256 contains an unsafe path.";
    QTest::newRow("drive letter") << QByteArray(digest + "  C:/bin/Lumetra\n")
                                  << "files.sha256 contains an unsafe path.";
    QTest::newRow("absolute") << QByteArray(digest + "  /bin/Lumetra\n")
                              << "files.sha256 contains an unsafe path.";
}

void TestUpdrell::manifestVerification()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, error);
    QTemporaryDir temp;
    writeFile(temp.filePath("bin/Lumetra"), "payload");
    writeFile(temp.filePath("manifest/files.sha256"), manifest);
    QString actual;
    // The return value and the message are checked together, so success must also leave the
    // message empty.
    QCOMPARE(verifyPackageManifest(temp.path(), {"bin/Lumetra"}, &actual), error.isEmpty());
    QCOMPARE(actual, error);
}

void TestUpdrell::copyReplacingFileFailures()
{
    QTemporaryDir temp;
    const QString source = temp.filePath("source");
    writeFile(source, "new");
    QString error;

    const QString target = temp.filePath("deep/er/target");
    QVERIFY(copyReplacingFile(source, target, &error));
    // The first copy had to create the folders deep/er; this second one has to replace a file that
    // already exists.
    writeFile(source, "newer");
    QVERIFY(copyReplacingFile(source, target, &error));
    QCOMPARE(readFile(target), QByteArray("newer"));
    // No temporary copies are left beside the target.
    QCOMPARE(QDir(temp.filePath("deep/er")).entryList(QDir::Files | QDir::Hidden), QStringList({"target"}));

    // A folder that is not empty stands where the file should go. It cannot be replaced by a file,
    // and the error names the target.
    const QString folderTarget = temp.filePath("folder");
    QDir().mkpath(folderTarget + "/inside");
    QVERIFY(!copyReplacingFile(source, folderTarget, &error));
    QCOMPARE(error, QStringLiteral("Unable to replace %1").arg(folderTarget));

    // The target's parent is a plain file, so the folder cannot be created and the copy fails
    // before any data is written.
    writeFile(temp.filePath("plainfile"), "x");
    const QString underFile = temp.filePath("plainfile/target");
    QVERIFY(!copyReplacingFile(source, underFile, &error));
    QCOMPARE(error, QStringLiteral("Unable to create directory for %1").arg(underFile));

    // A source that cannot be read must leave the existing target as it was, with the content
    // "newer" from the earlier copy.
    const QString missing = temp.filePath("missing");
    QVERIFY(!copyReplacingFile(missing, target, &error));
    QCOMPARE(error, QStringLiteral("Unable to copy %1 to %2").arg(missing, target));
    QCOMPARE(readFile(target), QByteArray("newer"));
}

void TestUpdrell::rollbackRemovesAddedAndRestoresReplaced()
{
    QTemporaryDir temp;
    const QString install = temp.filePath("install");
    const QString backup = temp.filePath("backup");
    writeFile(install + "/bin/old", "installed by update");
    writeFile(install + "/bin/added", "added by update");
    writeFile(backup + "/bin/old", "before update");
    QString error;
    // The third argument lists the files the update was to install, the fourth those that have a
    // backup. bin/old is in both and is restored, bin/added has no backup and is removed, and
    // bin/never does not exist, which is no error.
    QVERIFY(
        rollbackInstalledFiles(install, backup, {"bin/added", "bin/old", "bin/never"}, {"bin/old"}, &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(readFile(install + "/bin/old"), QByteArray("before update"));
    QVERIFY(!QFileInfo::exists(install + "/bin/added"));

    // A missing backup copy stops the rollback with the copy's text.
    QVERIFY(!rollbackInstalledFiles(install, backup, {"bin/gone"}, {"bin/gone"}, &error));
    QCOMPARE(error,
             QStringLiteral("Unable to copy %1 to %2").arg(backup + "/bin/gone", install + "/bin/gone"));
}

void TestUpdrell::jsonWriteFailureReportsError()
{
    QTemporaryDir temp;
    writeFile(temp.filePath("file"), "x");
    QString error;
    // The parent of this path is a plain file, so the JSON file cannot be created there.
    QVERIFY(!writeJsonFileAtomically(temp.filePath("file/ready.json"), {{"ready", true}}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(writeJsonFileAtomically(temp.filePath("ready.json"), {{"ready", true}}, &error));
    QCOMPARE(readJson(temp.filePath("ready.json")).value("ready").toBool(), true);
}

// The installation's lib is a link to a folder elsewhere, so the harmless-looking path lib/x would
// be written outside. Backup and install each have to notice this on their own.
void TestUpdrell::installRefusesTargetsOutsideInstallation()
{
    QTemporaryDir temp;
    const QString install = temp.filePath("install");
    const QString package = temp.filePath("package");
    const QString outside = temp.filePath("outside");
    QDir().mkpath(install);
    QDir().mkpath(outside);
    QVERIFY(QFile::link(outside, install + "/lib"));
    writeFile(package + "/bin/a", "a");
    writeFile(package + "/lib/x", "x");
    const QStringList files{"bin/a", "lib/x"};

    // The backup already stops at lib/x, so a whole run would not get as far as replacing files.
    const BackupResult backup = backupInstalledFiles(install, temp.filePath("backup"), files);
    QVERIFY(!backup.ok);
    QCOMPARE(backup.errorText,
             QStringLiteral("Unable to back up lib/x: Refusing to write outside the installation: %1")
                 .arg(install + "/lib/x"));

    QString error;
    // Called directly, although the backup failed, to reach the installer's own check. The list of
    // backed up files is empty, so bin/a counts as newly added and the rollback removes it instead
    // of restoring it.
    QVERIFY(!installPackageFiles(package, install, temp.filePath("backup"), files, {}, &error));
    QCOMPARE(error, QStringLiteral("Refusing to write outside the installation: %1").arg(install + "/lib/x"));
    QVERIFY(QDir(outside).isEmpty());
    // The file installed before the refusal is taken out again.
    QVERIFY(!QFileInfo::exists(install + "/bin/a"));
}

void TestUpdrell::updateInstallsRestartsAndCompletes()
{
    UpdateBench bench;
    bench.writeMarker("Token-1");
    // The options appended here repeat --components with capitals, spaces and an empty entry; "
    // GUI,, server " must be read as gui and server.
    QStringList args = bench.arguments();
    args << "--update-marker" << bench.marker() << "--update-maintenance-lock" << bench.lock()
         << "--update-admission-token"
         << "Token-1"
         << "--device"
         << "SN42"
         << "--device-driver"
         << "tcp"
         << "--components"
         << " GUI,, server ";

    QCOMPARE(runMaintenance(args, fastTiming()), 0);

    const QJsonObject ready = readJson(bench.ready());
    QCOMPARE(ready.value("ready").toBool(), true);
    // runMaintenance works inside the test process, so the pid it announces is the test's own.
    QCOMPARE(ready.value("pid").toVariant().toLongLong(), QCoreApplication::applicationPid());
    QVERIFY(QDateTime::fromString(ready.value("time").toString(), Qt::ISODate).isValid());
    // The trailing Z marks the time as UTC.
    QVERIFY(ready.value("time").toString().endsWith('Z'));

    const QJsonObject result = readJson(bench.result());
    QCOMPARE(result.value("success").toBool(), true);
    QCOMPARE(result.value("stage").toString(), QStringLiteral("completed"));
    QCOMPARE(result.value("message").toString(), QStringLiteral("Software update completed."));

    QCOMPARE(readFile(bench.install + "/lib/shared.txt"), QByteArray("new shared"));
    QCOMPARE(readFile(bench.install + "/lib/added.txt"), QByteArray("added"));
    QCOMPARE(readFile(bench.install + "/server/Tessorad"), QByteArray("new server"));
    // The package brings its own settings.ini, yet the local one stays untouched.
    QCOMPARE(readFile(bench.install + "/configuration/settings.ini"), QByteArray("[Local]\nkept=1\n"));
    QVERIFY(!QFileInfo::exists(bench.install + "/version.json"));
    QVERIFY(!QFileInfo::exists(bench.install + "/manifest"));
    QVERIFY(bench.backups().isEmpty());
    QVERIFY(!QFileInfo::exists(bench.marker()));
    // The lock must have been released by now, as tryLock(0) does not wait for it.
    QLockFile lock(bench.lock());
    QVERIFY(lock.tryLock(0));

    // The updated program was the one started, with the hand-over options in order.
    QCOMPARE(QString::fromUtf8(readFile(bench.instance + "/started-new")).split('\n', Qt::SkipEmptyParts),
             QStringList({"--UpdateCompleted", "--update-health-file", bench.health(), "--update-result-file",
                          bench.result(), "--update-marker", bench.marker(), "--update-admission-token",
                          "Token-1", "--device", "SN42", "--device-driver", "tcp", "--restore-last-state"}));
}

void TestUpdrell::failingCopyIsRolledBack()
{
    UpdateBench bench;
    // A plain file where the package needs a folder makes the install fail midway, after
    // bin/ and lib/ have been replaced.
    writeFile(bench.install + "/zz", "a file in the way");
    // Files are installed in sorted order, so zz/late.txt comes after everything in bin, lib and
    // server. The manifest is written anew because a file it does not cover would be refused at
    // validation, before the install begins.
    writeFile(bench.package + "/zz/late.txt", "late");
    writeManifest(bench.package);
    const auto before = snapshot(bench.install);

    // Exit code 1 stands for a run that failed and says why in the result file.
    QCOMPARE(runMaintenance(bench.arguments(), fastTiming()), 1);

    const QJsonObject result = readJson(bench.result());
    QCOMPARE(result.value("success").toBool(), false);
    QCOMPARE(result.value("stage").toString(), QStringLiteral("install"));
    QCOMPARE(result.value("message").toString(),
             QStringLiteral("Unable to create directory for %1").arg(bench.install + "/zz/late.txt"));
    QCOMPARE(snapshot(bench.install), before);
    // After a failed install the backup folder is kept, even though the files have been restored
    // from it.
    QCOMPARE(bench.backups().size(), 1);
    // The main program has quit for the update; the restored one is started again.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bench.instance + "/started-old"), 30000);
    // The failure came before the restart stage, so the updated program was never started.
    QVERIFY(!QFileInfo::exists(bench.instance + "/started-new"));
}

void TestUpdrell::failingBackupRestartsMainProgram()
{
    UpdateBench bench;
    // An installed link that leads nowhere cannot be copied to the backup.
    QFile::remove(bench.install + "/lib/shared.txt");
    // Replaces the installed file by a dangling link, so the failure comes in the backup, when no
    // installed file has been changed yet.
    QVERIFY(QFile::link(bench.install + "/lib/missing", bench.install + "/lib/shared.txt"));
    const auto before = snapshot(bench.install);

    QCOMPARE(runMaintenance(bench.arguments(), fastTiming()), 1);

    const QJsonObject result = readJson(bench.result());
    QCOMPARE(result.value("stage").toString(), QStringLiteral("backup"));
    QVERIFY2(result.value("message").toString().startsWith("Unable to back up lib/shared.txt: "),
             qPrintable(result.value("message").toString()));
    QCOMPARE(snapshot(bench.install), before);
    // No journal may remain, or the next run would take this one for an interrupted install and
    // try to recover it.
    QVERIFY(!QFileInfo::exists(journalPath(bench.install)));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bench.instance + "/started-old"), 30000);
}

void TestUpdrell::manifestPathsWithDotSlashInstall()
{
    UpdateBench bench;
    // Every path in the manifest now starts with "./", while the collected package paths do not;
    // the two have to be matched all the same.
    writeManifest(bench.package, "./");
    QCOMPARE(runMaintenance(bench.arguments(), fastTiming()), 0);
    QCOMPARE(readJson(bench.result()).value("stage").toString(), QStringLiteral("completed"));
    QCOMPARE(readFile(bench.install + "/lib/added.txt"), QByteArray("added"));
}

// replaced is the count the journal records, with -1 for all files. Only the Completed phase keeps
// the new files; in the Backup and Install phases the old state has to come back, even if the last
// file was already copied.
void TestUpdrell::interruptedRunIsFinished_data()
{
    QTest::addColumn<int>("phase"); // InstallJournal::Phase
    QTest::addColumn<int>("replaced");
    QTest::addColumn<bool>("endsNew");
    QTest::newRow("killed during the backup") << int(InstallJournal::Phase::Backup) << 0 << false;
    QTest::newRow("killed while replacing the second file")
        << int(InstallJournal::Phase::Install) << 2 << false;
    QTest::newRow("killed after the last file") << int(InstallJournal::Phase::Install) << -1 << false;
    QTest::newRow("killed while completing") << int(InstallJournal::Phase::Completed) << -1 << true;
}

// What a run leaves when it is killed in each phase, finished by the next run's recovery.
void TestUpdrell::interruptedRunIsFinished()
{
    QFETCH(int, phase);
    QFETCH(int, replaced);
    QFETCH(bool, endsNew);
    UpdateBench bench;
    const QStringList files = collectPackageFiles(bench.package, {"gui", "server"});
    // The state to return to, taken before the backup and the copies below.
    const auto before = snapshot(bench.install);
    const QString backupDir = bench.instance + "/backup-interrupted";
    const BackupResult backup = backupInstalledFiles(bench.install, backupDir, files);
    QVERIFY(backup.ok);
    // Assembled by hand to match what a killed run would have recorded: where the backup is, which
    // files the update covers, which of them were backed up and how many were replaced.
    InstallJournal journal;
    journal.phase = InstallJournal::Phase(phase);
    journal.backupDir = backupDir;
    journal.files = files;
    journal.backedUp = backup.backedUp;
    journal.replaced = replaced < 0 ? files.size() : replaced;
    // In the backup phase nothing has been copied yet. Otherwise the first replaced files of the
    // list carry their new content.
    const int copied = journal.phase == InstallJournal::Phase::Backup ? 0 : journal.replaced;
    for (int i = 0; i < copied; ++i)
        QVERIFY(
            copyReplacingFile(bench.package + "/" + files.at(i), bench.install + "/" + files.at(i), nullptr));
    // The leftover sits beside its target under a hidden name; for bin/Lumetra it would be
    // bin/.Lumetra.updrell-new. Recovery has to remove it too, since the snapshot includes hidden
    // files.
    if (replaced > 0) // the file in progress was half-way: its new content not yet renamed in place
        writeFile(bench.install + "/" + QFileInfo(files.at(replaced - 1)).path() + "/." +
                      QFileInfo(files.at(replaced - 1)).fileName() + ".updrell-new",
                  "half");
    // Taken before the journal is written, so the journal's own files cannot enter the comparison.
    // The row that ends with the new files has no half-written copy, so this is the clean updated
    // state.
    const auto updated = snapshot(bench.install);
    QString error;
    QVERIFY(writeInstallJournal(bench.install, journal, &error));
    // Killed while it wrote the journal once more: the save file's temporary copy is left.
    writeFile(journalPath(bench.install) + ".a1B2c3", "{\"phase\":");

    bool recovered = false;
    // The return value says whether the installation is in order, and recovered says whether there
    // was anything to finish. The second call below therefore returns true with recovered false.
    QVERIFY2(recoverInterruptedInstall(bench.install, &error, &recovered), qPrintable(error));
    QVERIFY(recovered);
    // A completed install is only tidied up: journal and backup go, the new files stay.
    if (endsNew)
        QCOMPARE(snapshot(bench.install), updated);
    else
        QCOMPARE(snapshot(bench.install), before);
    QVERIFY(!QFileInfo::exists(journalPath(bench.install)));
    QVERIFY(bench.backups().isEmpty());
    // Nothing is left to do a second time.
    QVERIFY(recoverInterruptedInstall(bench.install, &error, &recovered));
    QVERIFY(!recovered);
}

// The kill points cover the first file, the middle of the install and the wait for health, plus
// four random ones that differ between runs.
void TestUpdrell::killedInstallIsFinishedByNextRun_data()
{
    QTest::addColumn<int>("replaced"); // kill once the journal shows this many files; -1: at random
    QTest::newRow("first file") << 1;
    QTest::newRow("half-way") << ManyFiles / 2;
    // The bench's package has five installable files of its own: the root marker, bin/Lumetra, two
    // in lib and server/Tessorad. With the hundred added ones that makes 105, so the kill comes
    // when all of them are replaced.
    QTest::newRow("waiting for health") << ManyFiles + 5;
    for (int i = 0; i < 4; ++i)
        QTest::newRow(qPrintable(QStringLiteral("random %1").arg(i))) << -1;
}

// Updrell killed at any point of its run, then run again, leaves the installation wholly old or
// wholly new, and the second run installs the update over a whole installation.
void TestUpdrell::killedInstallIsFinishedByNextRun()
{
    QFETCH(int, replaced);
    const QString program = TestPaths::installTree() + "/bin/Updrell";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));

    UpdateBench bench;
    // Each file differs between old and new and from its neighbours, so a tree with some of each
    // cannot equal either snapshot. The padding gives every copy some real data to write.
    for (int i = 0; i < ManyFiles; ++i) {
        const QByteArray name = QByteArray::number(i);
        writeFile(bench.install + "/lib/many/" + name, "old " + name + QByteArray(4096, 'o'));
        writeFile(bench.package + "/lib/many/" + name, "new " + name + QByteArray(4096, 'n'));
    }
    // The new program never reports health, so the killed run cannot end before the kill: after
    // the install it waits (up to the bench's 300 s) for a health file that does not come.
    writeScript(bench.package + "/bin/Lumetra", fakeLumetra("new", false));
    // Written after the many files and the changed program are in place, so the manifest covers
    // all of them.
    writeManifest(bench.package);
    bench.writeMarker("Token-1");
    const auto before = snapshot(bench.install);
    // Starts from the old tree because files that are not installed, such as settings.ini, must
    // stay as they are after the update.
    QMap<QString, QByteArray> updated = before;
    for (const QString &relative : collectPackageFiles(bench.package, {"gui", "server"}))
        updated.insert(relative, readFile(bench.package + "/" + relative));
    QStringList args = bench.arguments();
    // QProcess supplies the program name itself, so the one at the head of the list is dropped.
    args.removeFirst();
    args << "--update-marker" << bench.marker() << "--update-maintenance-lock" << bench.lock()
         << "--update-admission-token"
         << "Token-1";

    // Random rows: a random file of the install, then up to 30 ms more.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    // The upper bound is exclusive, so the random point lies between 1 and 105, the last
    // installable file.
    const int killAt = replaced >= 0 ? replaced : int(random.bounded(1, ManyFiles + 6));
    const qint64 extraUs = replaced >= 0 ? 0 : qint64(random.bounded(30000));
    const QString journal = journalPath(bench.install);
    QProcess run;
    run.start(program, args);
    QVERIFY(run.waitForStarted(30000));
    QElapsedTimer clock;
    clock.start();
    // Before the journal exists readJson gives an empty object, so the phase does not match and
    // polling goes on. The count is compared with "less than", because several files may be
    // replaced between two polls.
    const auto reached = [&] {
        const QJsonObject state = readJson(journal);
        if (state.value("phase").toString() != QLatin1String("install") ||
            state.value("replaced").toInt() < killAt)
            return false;
        // Past the last file: wait until the new program was started and the health wait began.
        return killAt <= ManyFiles || QFileInfo::exists(bench.instance + "/started-new");
    };
    // Polls as fast as it can: the point is to catch the run inside the install.
    while (run.state() == QProcess::Running && !reached() && clock.elapsed() < 60000)
        QThread::usleep(100);
    // Tells whether the run was still alive when polling stopped. It is stored now and checked
    // after the log line, so the seed is printed even when the check fails.
    const bool hit = run.state() == QProcess::Running;
    QElapsedTimer extra;
    extra.start();
    // Random rows go on for up to 30000 microseconds, which moves the kill from the moment of a
    // journal update to somewhere between two of them.
    while (run.state() == QProcess::Running && extra.nsecsElapsed() / 1000 < extraUs)
        QThread::usleep(100);
    const bool killed = run.state() == QProcess::Running;
    // Read just before the kill, for the log only; the run may still advance a little between the
    // two lines.
    const QJsonObject atKill = readJson(journal);
    // On Unix this sends SIGKILL, so the run has no chance to clean up or to restore anything.
    run.kill();
    QVERIFY(run.waitForFinished(30000));
    qInfo().noquote() << QStringLiteral("seed %1, kill at %2, killed %3 in %4 after %5 of %6 files")
                             .arg(seed)
                             .arg(killAt)
                             .arg(killed)
                             .arg(atKill.value("phase").toString())
                             .arg(atKill.value("replaced").toInt())
                             .arg(atKill.value("files").toArray().size());
    QVERIFY2(hit, "the run ended before the kill point");

    // The next run first finishes what the killed one left.
    QString error;
    bool recovered = false;
    // Recovery is called on its own here, although a run does it too, so the tree can be inspected
    // before a new update changes it.
    QVERIFY2(recoverInterruptedInstall(bench.install, &error, &recovered), qPrintable(error));
    const auto after = snapshot(bench.install);
    // The killed run never saw its update healthy: the installation is the old one, whole.
    QVERIFY2(after == before,
             after == updated ? "the unconfirmed update was kept" : "the installation is mixed");
    QVERIFY(!QFileInfo::exists(journal));
    QVERIFY(bench.backups().isEmpty());

    // The interrupted run's lock and marker do not stand in the way of the next one.
    QVERIFY(QFileInfo::exists(bench.marker()));
    // The next run installs a package whose program is healthy.
    writeScript(bench.package + "/bin/Lumetra", fakeLumetra("new", true));
    writeManifest(bench.package);
    // The program was exchanged for a healthy one, so the expected tree needs its new content too.
    updated.insert("bin/Lumetra", readFile(bench.package + "/bin/Lumetra"));
    // The program name removed for QProcess is put back, since runMaintenance expects the full
    // argument list. The marker and token of the killed run are used again.
    QCOMPARE(runMaintenance(QStringList{"Updrell"} + args, fastTiming()), 0);
    QCOMPARE(snapshot(bench.install), updated);
    QVERIFY(bench.backups().isEmpty());
    QVERIFY(!QFileInfo::exists(bench.marker()));
}

void TestUpdrell::missingHealthReportRollsBackAndRestartsOldProgram()
{
    UpdateBench bench;
    // The script starts and records its arguments but never writes the health file.
    writeScript(bench.package + "/bin/Lumetra", fakeLumetra("new", false));
    writeManifest(bench.package);
    // A health file left from an earlier update must not vouch for this one.
    writeFile(bench.health(), "{\"healthy\":true}");
    const auto before = snapshot(bench.install);

    // 100 ms is the shortest limit that is accepted, which keeps the test quick.
    QCOMPARE(runMaintenance(bench.arguments("100"), fastTiming()), 1);

    const QJsonObject result = readJson(bench.result());
    QCOMPARE(result.value("success").toBool(), false);
    QCOMPARE(result.value("stage").toString(), QStringLiteral("health_check"));
    QCOMPARE(result.value("message").toString(),
             QStringLiteral("Updated application health check timed out. "));
    // The backup stays after a rollback that follows the restart, as it does after a failed copy.
    QCOMPARE(bench.backups().size(), 1);

    // The restored program is started again and writes its own records; all else is as before.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bench.instance + "/started-old"), 30000);
    QCOMPARE(snapshot(bench.install), before);
}

void TestUpdrell::unstartableProgramRollsBackAndRestartsOldProgram()
{
    UpdateBench bench;
    const QString program = bench.package + "/bin/Lumetra";
    // Takes away the execute permission. The manifest covers content only, so the package still
    // passes validation and the failure shows when the installed program is to be started.
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
    const auto before = snapshot(bench.install);

    QCOMPARE(runMaintenance(bench.arguments(), fastTiming()), 1);

    const QJsonObject result = readJson(bench.result());
    // The stage tells a program that could not be started from one that started but did not report
    // health.
    QCOMPARE(result.value("stage").toString(), QStringLiteral("restart"));
    QCOMPARE(result.value("message").toString(), QStringLiteral("Unable to start the updated application. "));
    QCOMPARE(snapshot(bench.install), before);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bench.instance + "/started-old"), 30000);
}

// Each row appends options to a valid command line or spoils one thing in the bench, named by
// setup. The stage shows how far the run got: arguments, instance_handoff or validation.
void TestUpdrell::refusedBeforeTouchingInstallation_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("message");

    const QString missing = QStringLiteral("Required maintenance arguments are missing.");
    const QString handoff = QStringLiteral("Invalid instance update handoff.");
    QTest::newRow("unknown component") << QStringList{"--components", "gui,Web"} << ""
                                       << "arguments"
                                       << "Unknown update component: Web";
    QTest::newRow("only empty components") << QStringList{"--components", ",,"} << ""
                                           << "arguments" << missing;
    // This row and the next lie just outside the accepted range of 100 to 300000 ms, whose two
    // ends other tests use.
    QTest::newRow("timeout too short") << QStringList{"--health-timeout-ms", "99"} << ""
                                       << "arguments" << missing;
    QTest::newRow("timeout too long") << QStringList{"--health-timeout-ms", "300001"} << ""
                                      << "arguments" << missing;
    // The whole value must be a number; leading digits are not enough.
    QTest::newRow("pid not a number") << QStringList{"--parent-pid", "12ab"} << ""
                                      << "arguments" << missing;
    QTest::newRow("empty package dir") << QStringList{"--package-dir", ""} << ""
                                       << "arguments" << missing;
    QTest::newRow("package dir missing") << QStringList{"--package-dir", "/nonexistent/package"} << ""
                                         << "validation"
                                         << "Package or installation directory is invalid.";
    QTest::newRow("install root marker missing") << QStringList{} << "drop-install-marker"
                                                 << "validation"
                                                 << "Installation root marker is missing.";
    QTest::newRow("package root marker missing for gui") << QStringList{} << "drop-package-marker"
                                                         << "validation"
                                                         << "Installation root marker is missing.";
    QTest::newRow("marker and lock in different folders")
        << QStringList{"--update-marker",          "MARKER", "--update-maintenance-lock", "OTHERLOCK",
                       "--update-admission-token", "Token-1"}
        << "marker"
        << "instance_handoff" << handoff;
    QTest::newRow("marker without token")
        << QStringList{"--update-marker", "MARKER", "--update-maintenance-lock", "LOCK"} << "marker"
        << "instance_handoff" << handoff;
    QTest::newRow("lock without marker") << QStringList{"--update-maintenance-lock", "LOCK"} << ""
                                         << "instance_handoff" << handoff;
    // Everything about the hand-over is right except one capital letter in the token.
    QTest::newRow("token differs in case")
        << QStringList{"--update-marker",          "MARKER", "--update-maintenance-lock", "LOCK",
                       "--update-admission-token", "token-1"}
        << "marker"
        << "instance_handoff"
        << "Instance update admission does not match.";
    // The hand-over itself is valid here and has been taken when the missing driver is noticed, so
    // in this row the marker is expected to be gone afterwards.
    QTest::newRow("device without driver") << QStringList{"--update-marker",
                                                          "MARKER",
                                                          "--update-maintenance-lock",
                                                          "LOCK",
                                                          "--update-admission-token",
                                                          "Token-1",
                                                          "--device",
                                                          "SN42"}
                                           << "marker"
                                           << "arguments"
                                           << "Device and driver must be supplied together.";
    // The file is changed after the manifest was written, so its digest no longer fits.
    QTest::newRow("package file altered after staging")
        << QStringList{} << "tamper"
        << "validation"
        << "Package file does not match files.sha256: lib/shared.txt";
    // firmware is a known component, but the bench's package holds no files for it.
    QTest::newRow("nothing to install") << QStringList{"--components", "firmware"} << ""
                                        << "validation"
                                        << "The package contains no installable files.";
}

void TestUpdrell::refusedBeforeTouchingInstallation()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, setup);
    QFETCH(QString, stage);
    QFETCH(QString, message);

    UpdateBench bench;
    if (setup == "drop-install-marker")
        QFile::remove(bench.install + "/.vna-install-root");
    if (setup == "drop-package-marker")
        QFile::remove(bench.package + "/.vna-install-root");
    if (setup == "marker")
        bench.writeMarker("Token-1");
    if (setup == "tamper")
        writeFile(bench.package + "/lib/shared.txt", "tampered");
    // The folder has to exist, so the only thing wrong with the other lock path is that it is not
    // beside the marker.
    QDir().mkpath(bench.temp.filePath("other"));
    // The table is built before any bench exists, so its rows hold words that are swapped for real
    // paths here. The patterns are anchored because LOCK is also the end of OTHERLOCK.
    extra.replaceInStrings(QRegularExpression("^MARKER$"), bench.marker());
    extra.replaceInStrings(QRegularExpression("^LOCK$"), bench.lock());
    extra.replaceInStrings(QRegularExpression("^OTHERLOCK$"), bench.temp.filePath("other/maintenance.lock"));
    const auto before = snapshot(bench.install);

    QCOMPARE(runMaintenance(bench.arguments() + extra, fastTiming()), 1);

    const QJsonObject result = readJson(bench.result());
    QCOMPARE(result.value("success").toBool(), false);
    QCOMPARE(result.value("stage").toString(), stage);
    QCOMPARE(result.value("message").toString(), message);
    QCOMPARE(snapshot(bench.install), before);
    QVERIFY(bench.backups().isEmpty());
    // Refusals, the package's own checks included, come before the handshake: the main program
    // is never told to quit for them.
    QVERIFY(!QFileInfo::exists(bench.ready()));
    // A taken handoff always gives the marker back; a refused one leaves it alone.
    if (setup == "marker")
        QCOMPARE(QFileInfo::exists(bench.marker()), stage != QLatin1String("arguments"));
}

void TestUpdrell::secondMaintenanceProcessIsRefused()
{
    UpdateBench bench;
    bench.writeMarker("Token-1");
    // Holding the lock from another QLockFile object is enough, even though it lives in the same
    // process as the run.
    QLockFile owner(bench.lock());
    QVERIFY(owner.tryLock(0));
    const QStringList args = bench.arguments() + QStringList{"--update-marker",           bench.marker(),
                                                             "--update-maintenance-lock", bench.lock(),
                                                             "--update-admission-token",  "Token-1"};

    QCOMPARE(runMaintenance(args, fastTiming()), 1);

    const QJsonObject result = readJson(bench.result());
    QCOMPARE(result.value("stage").toString(), QStringLiteral("instance_handoff"));
    QCOMPARE(result.value("message").toString(),
             QStringLiteral("Another maintenance process owns the update."));
    // The marker belongs to the process that holds the lock, so a refused run must not remove it,
    // nor announce itself as ready.
    QVERIFY(QFileInfo::exists(bench.marker()));
    QVERIFY(!QFileInfo::exists(bench.ready()));
}

void TestUpdrell::parentThatNeverExitsEndsTheWait()
{
    UpdateBench bench;
    QStringList args = bench.arguments();
    // The test names itself as the parent, which cannot exit while the run is waiting for it.
    args << "--parent-pid" << QString::number(QCoreApplication::applicationPid());
    MaintenanceTiming timing = fastTiming();
    // Three polls of 10 ms end the wait after about 30 ms. The message still speaks of 60 seconds,
    // because its text does not follow the timing values.
    timing.exitWaitPolls = 3;
    const auto before = snapshot(bench.install);

    QCOMPARE(runMaintenance(args, timing), 1);

    // The ready file is written before the wait starts, as it tells the main program that it may
    // quit.
    QVERIFY(QFileInfo::exists(bench.ready()));
    const QJsonObject result = readJson(bench.result());
    QCOMPARE(result.value("stage").toString(), QStringLiteral("wait_for_exit"));
    QCOMPARE(result.value("message").toString(),
             QStringLiteral("Main application did not exit within 60 seconds."));
    QCOMPARE(snapshot(bench.install), before);
    QVERIFY(isProcessAlive(QCoreApplication::applicationPid()));
    // For kill(), 0 and negative numbers address process groups instead of one process, so they
    // must not be taken for a living parent.
    QVERIFY(!isProcessAlive(0));
    QVERIFY(!isProcessAlive(-5));
}

// A program that was killed but not yet reaped by its own parent has ended: the update goes on.
void TestUpdrell::zombieParentCountsAsExited()
{
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // _exit ends the child at once, without running the exit handlers or destructors it inherited
    // from the test process.
    if (child == 0)
        ::_exit(0);
    // A failed check returns early, and the guard then still collects the child. At the end of a
    // passing test the child has already been collected, and the guard's call simply finds none.
    auto reap = qScopeGuard([child] { ::waitpid(child, nullptr, 0); });
    // Reads the state letter from /proc, which follows the program name in parentheses. In "123
    // (tst) Z 1" the last closing parenthesis is at index 8 and the state at 10. The last one is
    // searched for because a name may contain parentheses itself. '?' stands for a line that could
    // not be read.
    const auto state = [child] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const int close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    };
    // The child needs a moment to end; from then on it stays a zombie until this process waits for
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(state(), 'Z', 30000);
    QCOMPARE(::kill(child, 0), 0); // the probe alone still finds it
    QVERIFY(!isProcessAlive(child));

    UpdateBench bench;
    QStringList args = bench.arguments();
    args << "--parent-pid" << QString::number(child);
    MaintenanceTiming timing = fastTiming();
    // Three polls are too few for any real wait, so a zombie that counted as alive would end the
    // run in wait_for_exit instead of completing it.
    timing.exitWaitPolls = 3;
    QCOMPARE(runMaintenance(args, timing), 0);
    QCOMPARE(readJson(bench.result()).value("stage").toString(), QStringLiteral("completed"));

    // Reaped, it is gone for the probe too.
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    QVERIFY(!isProcessAlive(child));
}

// Exit code 2 is kept for a command line that cannot be parsed, here an unknown option and an
// option without its value. Neither a ready nor a result file is written then, so the exit code is
// the only report.
void TestUpdrell::unknownOptionIsRejected()
{
    UpdateBench bench;
    QCOMPARE(runMaintenance(bench.arguments() << "--bogus", fastTiming()), 2);
    QCOMPARE(runMaintenance(bench.arguments() << "--device", fastTiming()), 2);
    QVERIFY(!QFileInfo::exists(bench.ready()));
    QVERIFY(!QFileInfo::exists(bench.result()));
}

// Starts the installed program to check what runMaintenance alone cannot show: the help text and
// the exit code as another process sees them.
void TestUpdrell::programReportsThroughExitCodeAndResultFile()
{
    const QString program = TestPaths::installTree() + "/bin/Updrell";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));

    QProcess help;
    help.start(program, {"--help"});
    QVERIFY(help.waitForFinished(60000));
    QCOMPARE(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    QVERIFY(text.contains("Lumetra external update maintenance process"));
    QVERIFY(text.contains("--health-timeout-ms <milliseconds>"));

    UpdateBench bench;
    QStringList args = bench.arguments();
    args.removeFirst();
    QProcess run;
    // firmware is accepted, so the message has to name web alone, spelled as it was given.
    run.start(program, args << "--components"
                            << "firmware,web");
    QVERIFY(run.waitForFinished(60000));
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 1);
    const QJsonObject result = readJson(bench.result());
    QCOMPARE(result.value("stage").toString(), QStringLiteral("arguments"));
    QCOMPARE(result.value("message").toString(), QStringLiteral("Unknown update component: web"));
}

QTEST_GUILESS_MAIN(TestUpdrell)
#include "tst_updrell.moc"
