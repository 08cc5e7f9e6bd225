/*
 * Runs a whole update end to end by using one executable in two roles, chosen in main by an
 * environment variable. The test role copies an installation, builds a package from it with a
 * Python script and starts this same executable again as the old program. That process drives the
 * update dialog against a test server, flashes the firmware and quits, leaving its findings in a
 * JSON report. The test role then reads the report, follows the installer through JSON files in
 * the staging folder, and checks the restarted program and the installed tree. The two roles share
 * nothing but files, arguments, environment and exit codes.
 */
#include "controls/messagedialog.h"
#include "controls/openfiledlg.h"
#include "device/vnaasyncconfigurator.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "update/firmwareupdatedialog.h"
#include "update/packagearchive.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace {

// Longest wait for the old program to exit and again for the installer's result. It is longer than
// the 150 s guard in runOldProgram, which lets a stuck event loop end by itself with exit code 3
// and a written report.
constexpr int WaitMs = 180000;
const char RoleVariable[] = "LUMETRA_UPDATE_TEST_ROLE";

// Truncate replaces the whole file, so a later call must pass the complete object, not just the
// new keys. Returns false if the file cannot be opened or nothing is written.
bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QJsonDocument(object).toJson()) > 0;
}

// A missing, unreadable or half-written file gives an empty object, not an error. The polling
// below relies on this: it looks for a key and simply tries again while another process is still
// writing.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Signal 0 delivers nothing and just tests whether the process exists; EPERM means it exists but
// belongs to another user. The check for pid > 0 matters because kill treats 0 and negative
// numbers as process groups, and a pid missing from the JSON arrives here as 0.
bool processAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The program before the update, as far as the update needs it: its instance, a connected device
// worker and the update dialog, driven like a user would. Arguments: tree, package, report.
int runOldProgram(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2"));
    const QStringList args = QCoreApplication::arguments();
    const QString tree = args.value(1);
    const QString package = args.value(2);
    const QString reportPath = args.value(3);
    QJsonObject report;
    // Stores the reason in the report and yields exit code 1, so the parent can print why the old
    // program stopped early.
    const auto fail = [&](const QString &why) {
        report.insert(QStringLiteral("error"), why);
        writeJson(reportPath, report);
        return 1;
    };
    QString error;
    if (!InstanceContext::initialize(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error))
        return fail(error);
    if (!initializeSettingsFile(tree + QStringLiteral("/bin"), defaultSettingsResourcePath(), &error))
        return fail(error);
    // The restarted program starts its own server from this device's settings: a free port, not
    // the default one other programs on this machine may hold.
    {
        // Listening on port 0 makes the system pick a free port. The probe is closed before the
        // number is stored, as the restarted program has to bind it itself, and the QSettings
        // destructor writes the value to disk at the end of this block.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Device/port"), port);
    }

    TessoradFixture server;
    if (!server.start())
        return fail(server.errorString());
    server.control("SET firmware.update.stepms 20");
    server.control("SET firmware.restart.ms 300");
    VnaAsyncConfigurator configurator(true);
    // The endpoint and the retry times are set before start(), so the first connection attempt
    // already goes to the test server.
    configurator.setServerEndpoint(server.host(), server.port());
    VnaAsyncConfigurator::DeviceJobTimings jobs;
    jobs.firmwareInfoRetryMs = 20;
    jobs.firmwareReconnectRetryMs = 500;
    configurator.setDeviceJobTimings(jobs);
    configurator.start();
    // qWaitFor keeps the event loop running while it waits, so queued signals are still delivered.
    if (!QTest::qWaitFor([&] { return configurator.isConnected(); }, 60000))
        return fail(QStringLiteral("no connection"));

    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted});
    FirmwareUpdateDialog dialog(&configurator, nullptr, nullptr, tree + QStringLiteral("/bin"));
    dialog.show();
    QJsonObject progress;
    // Keyed by stage number, and insert replaces the old value, so each stage keeps its last
    // reported percentage. Reports of 40 and then 85 for stage 0 leave "0": 85.
    QObject::connect(&configurator, &VnaAsyncConfigurator::firmwareUpdateProgress, &dialog,
                     [&](int percent, VnaAsyncConfigurator::FirmwareUpdateStage stage) {
                         progress.insert(QString::number(int(stage)), percent);
                     });
    // With the dialog as context object, this runs in the dialog's thread even if the signal comes
    // from another one, so the report needs no lock. The revision is also read from the device
    // info at this moment, which lets the parent compare it with the version the signal announced.
    QObject::connect(
        &configurator, &VnaAsyncConfigurator::firmwareUpdateFinished, &dialog,
        [&](bool success, const QString &previous, const QString &current, const QString &message) {
            report.insert(QStringLiteral("firmwareSuccess"), success);
            report.insert(QStringLiteral("firmwarePrevious"), previous);
            report.insert(QStringLiteral("firmwareCurrent"), current);
            report.insert(QStringLiteral("firmwareMessage"), message);
            report.insert(QStringLiteral("firmwareRead"),
                          QString::fromLatin1(configurator.currentDeviceInfo().firmware_revision));
        });
    // The path has to be in place before the click, because click() runs the connected handler
    // before it returns.
    Controls::OpenFileDlg::setScriptedPaths({package});
    dialog.findChild<QPushButton *>(QStringLiteral("firmwareBrowseButton"))->click();
    QPushButton *update = dialog.findChild<QPushButton *>(QStringLiteral("firmwareUpdateButton"));
    // The button becoming enabled is the sign that the package was accepted. On a timeout the
    // label's text becomes the error, so the parent sees what the dialog had to say.
    if (!QTest::qWaitFor([&] { return update->isEnabled(); }, 60000))
        return fail(dialog.findChild<QLabel *>(QStringLiteral("firmwareValidation"))->text());
    report.insert(QStringLiteral("validation"),
                  dialog.findChild<QLabel *>(QStringLiteral("firmwareValidation"))->text());
    update->click();
    report.insert(QStringLiteral("stagingFolder"), dialog.stagingFolder());
    // Written once before the event loop starts, so the staging folder is on disk even if the
    // process ends without reaching the final write.
    writeJson(reportPath, report);

    // Quitting is the dialog's last word once Updrell is ready.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &app, [] { QCoreApplication::exit(3); });
    guard.start(150000);
    const int code = QCoreApplication::exec();
    // These keys exist only after the loop has ended, so the report is written again in full. The
    // loop's exit code is also the process exit code: 0 for a normal quit, 3 from the guard.
    report.insert(QStringLiteral("progress"), progress);
    report.insert(QStringLiteral("quitCode"), code);
    report.insert(QStringLiteral("records"), Controls::MessageDialog::takeRecords().size());
    writeJson(reportPath, report);
    return code;
}

} // namespace

// QtTest finds its test functions among the private slots. Since Q_OBJECT stands in a .cpp file,
// the generated .moc file has to be included at the end.
class UpdateHandOverTest : public QObject
{
    Q_OBJECT

private slots:
    void packageFlashesFirmwareAndRestartsTheUpdatedProgram();
};

void UpdateHandOverTest::packageFlashesFirmwareAndRestartsTheUpdatedProgram()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    // Holds everything the test creates, including the home and temp folders of the started
    // programs, and is deleted when the function returns.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString tree = work.filePath(QStringLiteral("tree"));
    const QString home = work.filePath(QStringLiteral("home"));
    const QString temp = work.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(temp));

    // An installation of our own, copied from the build's tree and marked as packaged.
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), TestPaths::installTree(), tree}),
             0);
    QFile marker(tree + QStringLiteral("/.vna-install-root"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();

    // This machine's own calibration and quick setup sit in the tree, as in a used installation:
    // no package may carry them, so the update leaves them as they are.
    const QByteArray calibration = "this instrument's own calibration\n";
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/configuration/defaultCalibrate")));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/configuration/quicksetup")));
    for (const QString &own :
         {QStringLiteral("/configuration/defaultCalibrate/SN42.cal"),
          QStringLiteral("/configuration/quicksetup/mine.json"), QStringLiteral("/server/settings.ini")}) {
        // All three files get the same bytes, which is enough for the comparison at the end; their
        // content need not be valid for their type.
        QFile file(tree + own);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(calibration);
    }

    // The package, built by the script from that tree, with one file the tree does not have.
    const QString stamp = work.filePath(QStringLiteral("stamp.txt"));
    {
        QFile file(stamp);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("installed by the update\n");
    }
    const QString package = work.filePath(QStringLiteral("Lumetra-1.0.3.zip"));
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    // The --add argument has the form target=source: the stamp file is stored under configuration/
    // in the package.
    script.start(python, {QStringLiteral(LUMETRA_SOURCE_DIR "/tools/make-update-package.py"),
                          QStringLiteral("--tree"), tree, QStringLiteral("--output"), package,
                          QStringLiteral("--version"), QStringLiteral("1.0.3"), QStringLiteral("--add"),
                          QStringLiteral("configuration/update-stamp.txt=") + stamp});
    QVERIFY(script.waitForFinished(120000));
    const QByteArray scriptOutput = script.readAll();
    QVERIFY2(script.exitCode() == 0, scriptOutput.constData());
    // The trailing newline in each expected text makes the path match to the end of its line, not
    // just as the start of a longer name.
    QVERIFY2(scriptOutput.contains("skipped (kept per device): configuration/defaultCalibrate/SN42.cal\n") &&
                 scriptOutput.contains("skipped (kept per device): configuration/quicksetup/mine.json\n") &&
                 scriptOutput.contains("skipped (kept per device): server/settings.ini\n"),
             scriptOutput.constData());
    // Opens the finished package itself, so the check does not depend on what the script printed.
    PackageArchive archive;
    QVERIFY(archive.open(package));
    for (const PackageArchive::Entry &entry : archive.entries())
        QVERIFY2(!entry.storedName.contains(QLatin1String("defaultCalibrate")) &&
                     !entry.storedName.contains(QLatin1String("quicksetup")) &&
                     !entry.storedName.endsWith(QLatin1String("settings.ini")),
                 qPrintable(entry.storedName));
    // Asked for by name, a calibration is refused.
    QProcess refused;
    refused.setProcessChannelMode(QProcess::MergedChannels);
    // This file comes from --add and not from the tree, so it tests that the rule also covers
    // explicit additions. The script must exit with 1, name the path and leave no package behind.
    refused.start(python, {QStringLiteral(LUMETRA_SOURCE_DIR "/tools/make-update-package.py"),
                           QStringLiteral("--tree"), tree, QStringLiteral("--output"),
                           work.filePath(QStringLiteral("refused.zip")), QStringLiteral("--version"),
                           QStringLiteral("1.0.3"), QStringLiteral("--add"),
                           QStringLiteral("configuration/defaultCalibrate/other.cal=") + stamp});
    QVERIFY(refused.waitForFinished(120000));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY2(refused.readAll().contains("refusing to carry configuration/defaultCalibrate/other.cal"),
             "no reason given");
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("refused.zip"))));

    // The old program runs until the dialog quits it for Updrell.
    const QString report = work.filePath(QStringLiteral("report.json"));
    const QString output = work.filePath(QStringLiteral("output.txt"));
    // A separate process is needed because the dialog quits its application, which would otherwise
    // end the test run too.
    QProcess old;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(RoleVariable), QStringLiteral("old-program"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("TMPDIR"), temp);
    // Offscreen unless the caller names a display to watch the update on.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")));
    // Qt prefers these variables over HOME, so leaving them set could lead the programs to the
    // real user's folders instead of the temporary home.
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    old.setProcessEnvironment(environment);
    // Updrell and the restarted program inherit this file as their output.
    old.setStandardOutputFile(output);
    old.setStandardErrorFile(output, QIODevice::Append);
    // The order of the arguments must match args.value(1) to args.value(3) in runOldProgram.
    old.start(QCoreApplication::applicationFilePath(), {tree, package, report});
    QVERIFY(old.waitForStarted(10000));
    QVERIFY(old.waitForFinished(WaitMs));
    const QJsonObject result = readJson(report);
    // Reads the file anew on each call, since the started programs keep adding to it while the
    // test waits.
    const auto outputText = [&] {
        QFile file(output);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    };
    // Exit code 1 comes with an "error" entry in the report, and 3 means the guard ended the event
    // loop; the message shows both the report and the output.
    QVERIFY2(old.exitCode() == 0, qPrintable(QJsonDocument(result).toJson() + outputText()));
    QCOMPARE(result.value(QStringLiteral("validation")).toString(),
             QStringLiteral(
                 "Update package is valid. Components: Lumetra GUI, Server, Firmware. Firmware magic: KWB5"));
    QCOMPARE(result.value(QStringLiteral("firmwareSuccess")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("firmwareCurrent")).toString(), QStringLiteral("1.0.3"));
    QCOMPARE(result.value(QStringLiteral("firmwareRead")).toString(), QStringLiteral("1.0.3"));
    // The last percentage seen for stage 0, as later values replace earlier ones; for stage 3 it
    // is enough that it was reported at all.
    QCOMPARE(result.value(QStringLiteral("progress")).toObject().value(QStringLiteral("0")).toInt(), 85);
    QVERIFY(result.value(QStringLiteral("progress")).toObject().contains(QStringLiteral("3")));
    QCOMPARE(result.value(QStringLiteral("records")).toInt(), 0); // no box between firmware and hand-over

    // Updrell installs, restarts the program from the new files and waits for its health report.
    const QString control =
        QDir(result.value(QStringLiteral("stagingFolder")).toString()).filePath(QStringLiteral("control"));
    QJsonObject updateResult;
    // The assignment inside the condition keeps the last object read. Waiting for the key rather
    // than for the value true means a reported failure ends the wait at once and is shown by the
    // next check.
    QTRY_VERIFY2_WITH_TIMEOUT((updateResult = readJson(control + QStringLiteral("/result.json")))
                                  .contains(QStringLiteral("success")),
                              qPrintable(outputText()), WaitMs);
    QVERIFY2(updateResult.value(QStringLiteral("success")).toBool(),
             qPrintable(QJsonDocument(updateResult).toJson() + outputText()));
    const QJsonObject health = readJson(control + QStringLiteral("/health.json"));
    QCOMPARE(health.value(QStringLiteral("healthy")).toBool(), true);
    // Still 1.0.2, although the package is labelled 1.0.3: the package was built from this same
    // tree, so it installs the same program again.
    QCOMPARE(health.value(QStringLiteral("version")).toString(), QStringLiteral("1.0.2"));
    const qint64 restarted = health.value(QStringLiteral("pid")).toVariant().toLongLong();
    QVERIFY(processAlive(restarted));
    // Runs on every later return, including a failed check, and before the temporary folder is
    // removed, because locals are destroyed in reverse order. Waiting for the process to end keeps
    // it from using the folder during removal.
    auto stop = qScopeGuard([restarted] {
        ::kill(pid_t(restarted), SIGTERM);
        (void)QTest::qWaitFor([restarted] { return !processAlive(restarted); }, 20000);
    });
    QVERIFY(QDateTime::fromString(health.value(QStringLiteral("time")).toString(), Qt::ISODate).isValid());
    // The running program is the installed file; one started from a replaced file shows as deleted.
    QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(restarted)),
             QFileInfo(tree + QStringLiteral("/bin/Lumetra")).canonicalFilePath());
    // The copied tree had no such file, so its presence shows that the package's content was
    // really installed.
    QFile installed(tree + QStringLiteral("/configuration/update-stamp.txt"));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    QCOMPARE(installed.readAll(), QByteArray("installed by the update\n"));
    // The restarted program shows the result once Updrell has written it.
    QTRY_VERIFY2_WITH_TIMEOUT(
        outputText().contains(QStringLiteral("[Update] Software update completed successfully.")),
        qPrintable(outputText()), 60000);
    // Once read, the result's staging folder (a copy of the whole package) is gone.
    QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(result.value(QStringLiteral("stagingFolder")).toString()),
                              qPrintable(outputText()), 60000);
    // TMPDIR pointed the programs at this private folder, so staging folders of other updates on
    // the machine cannot disturb the check.
    QVERIFY(QDir(temp).entryList({QStringLiteral("Lumetra-update-*")}, QDir::Dirs).isEmpty());
    for (const QString &own :
         {QStringLiteral("/configuration/defaultCalibrate/SN42.cal"),
          QStringLiteral("/configuration/quicksetup/mine.json"), QStringLiteral("/server/settings.ini")}) {
        QFile file(tree + own);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), calibration);
    }
}

int main(int argc, char *argv[])
{
    // Decided before any application object exists, as a process can have just one and the old
    // program needs a QApplication for its widgets. It also keeps the tree, package and report
    // paths away from qExec, which would take them for test function names.
    if (qEnvironmentVariable(RoleVariable) == QLatin1String("old-program"))
        return runOldProgram(argc, argv);
    QCoreApplication app(argc, argv);
    UpdateHandOverTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatehandover.moc"
