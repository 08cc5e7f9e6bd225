/*
 * Runs the program's start-up code inside the test process and checks what it leaves behind:
 * files, dialogs, log lines and exit codes. main() builds the QApplication with the update options
 * as its arguments, so that runGuiApplication() finds them there, while QtTest keeps the real
 * command line. The health and result files lie in one temporary folder, shared through a pointer
 * that has to be set before either path is asked for. Where a test needs control over the
 * start-up, it installs a window factory or scripted dialog answers first and then makes the call.
 * The root directory override is set once and holds for the whole run.
 */
#include "controls/messagedialog.h"
#include "mainwindow/mainwindow.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/terminationsignals.h"
#include "startup/guistartup.h"
#include "testpaths.h"
#include "utils/stylehelper.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <utime.h>

namespace {
// The program arguments runGuiApplication reads: set before the application object exists.
QTemporaryDir *folder = nullptr;
// Dereferences the shared pointer, so main() has to set it before the first call; the same holds
// for resultPath().
QString healthPath()
{
    return folder->filePath(QStringLiteral("health.json"));
}
QString resultPath()
{
    return folder->filePath(QStringLiteral("result.json"));
}
} // namespace

// QtTest calls initTestCase() once at the start and cleanup() after each test function, for a
// data-driven one after each row. A slot ending in _data supplies the rows of the slot it is named
// after.
class GuiStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void windowIconEmbedded();
    void healthFileBeforeTheWindow();
    void resultWrittenAfterHealthIsShown();
    void updateResultShown_data();
    void updateResultShown();
    void relaunchArguments_data();
    void relaunchArguments();
    void startupSelection();
    void staleRuntimeFoldersRemoved();
    void startRefusalShown_data();
    void startRefusalShown();

private:
    // Takes the instance data of the run through the root override; deleted together with the test
    // object.
    QTemporaryDir m_root;
};

void GuiStartupTest::initTestCase()
{
    TestPaths::useInstalledConfiguration();
    QVERIFY(m_root.isValid());
    // Has to come before a test asks for an instance path: startRefusalShown() deletes settings
    // files and first checks that they lie below this root.
    InstanceContext::setRootDirectoryOverride(m_root.path());
    setServerProgramPathOverride(TestPaths::tessoradExecutable());
}

void GuiStartupTest::cleanup()
{
    // The empty function takes back a test's factory, whose lambda may refer to locals of that
    // test which no longer exist, as in healthFileBeforeTheWindow().
    setMainWindowFactory({});
    InstanceContext::releaseAll();
    // Removing an absent file merely returns false, so tests that wrote neither file pass here
    // too. A health file left over would make the timer in resultWrittenAfterHealthIsShown() act
    // before the new run has written its own.
    QFile::remove(healthPath());
    QFile::remove(resultPath());
    // Drops records that a test failing early did not collect, so that they don't add to the next
    // test's count.
    Controls::MessageDialog::takeRecords();
}

// Written once settings and language are settled, before the window exists: a window that is
// slow to draw its first sweep must not make Updrell roll a working update back.
// The window icon is a square picture of the program's own resources, not the wide logo.
void GuiStartupTest::windowIconEmbedded()
{
    // The ":/" prefix names a Qt resource, so the icon does not depend on a file on disk.
    QCOMPARE(applicationWindowIconPath(), QStringLiteral(":/image/resource/lumetra.png"));
    const QImage icon(applicationWindowIconPath());
    // An image that fails to load is 0 x 0 and would pass the square check below.
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.width(), icon.height());
}

void GuiStartupTest::healthFileBeforeTheWindow()
{
    // Filled inside the factory, the moment under test. If the health file is not there by then,
    // the object stays empty and the "healthy" comparison fails.
    QJsonObject atConstruction;
    setMainWindowFactory(
        [&atConstruction](std::unique_ptr<ExternalProcessManager> &, bool) -> std::unique_ptr<MainWindow> {
            QFile health(healthPath());
            if (health.open(QIODevice::ReadOnly))
                atConstruction = QJsonDocument::fromJson(health.readAll()).object();
            // Ends the run without a real window: the start-up has to catch this, log the critical
            // message announced below and return 1.
            throw std::runtime_error("window construction failed");
        });
    // Has to be announced before the run; QtTest also fails the test if the message never comes.
    QTest::ignoreMessage(QtCriticalMsg,
                         "[Startup] Main window construction failed: window construction failed");
    QCOMPARE(runGuiApplication(*qApp), 1);
    QCOMPARE(atConstruction.value(QStringLiteral("healthy")).toBool(), true);
    QCOMPARE(atConstruction.value(QStringLiteral("version")).toString(), QStringLiteral("1.0.2"));
    // The start-up runs in this process, so the pid in the file has to be the test's own.
    QCOMPARE(atConstruction.value(QStringLiteral("pid")).toVariant().toLongLong(),
             QCoreApplication::applicationPid());
    // Qt::ISODate reads a time ending in "Z" as UTC; one without a zone would come out as local
    // time and fail the check below.
    const QDateTime time =
        QDateTime::fromString(atConstruction.value(QStringLiteral("time")).toString(), Qt::ISODate);
    QVERIFY(time.isValid() && time.timeSpec() == Qt::UTC);
}

// Plays Updrell with a timer on the real window: it polls for the health file every 20 ms and
// writes the result 1500 ms after seeing it. A second timer ends the run with 0 once the dialog
// has been answered; exit code 7 means that this did not happen within 25 s.
void GuiStartupTest::resultWrittenAfterHealthIsShown()
{
    // Updrell writes the result only once it has seen the health file: the result may arrive long
    // after the window is shown.
    setMainWindowFactory([](std::unique_ptr<ExternalProcessManager> &manager, bool started) {
        auto made = std::make_unique<MainWindow>(manager, started);
        auto *updrell = new QTimer(made.get());
        updrell->setInterval(20);
        QObject::connect(updrell, &QTimer::timeout, made.get(), [updrell]() {
            if (!QFile::exists(healthPath()))
                return;
            // Stopped at the first sighting, otherwise each further tick would schedule another
            // write of the result.
            updrell->stop();
            QTimer::singleShot(1500, qApp, []() {
                QFile result(resultPath());
                if (result.open(QIODevice::WriteOnly))
                    result.write("{\"success\": true}");
            });
        });
        updrell->start();
        auto *shown = new QTimer(made.get());
        shown->setInterval(20);
        QObject::connect(shown, &QTimer::timeout, qApp, []() {
            // One answer is scripted before the run starts, so none left means that a dialog has
            // used it. Scripted any later, the count would be zero at the first tick and the run
            // would end too early.
            if (Controls::MessageDialog::scriptedAnswersLeft() == 0)
                QCoreApplication::exit(0);
        });
        shown->start();
        // Well short of the 30 s after which a missing result is given up on.
        QTimer::singleShot(25000, made.get(), []() { QCoreApplication::exit(7); });
        return made;
    });
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted});
    QCOMPARE(runGuiApplication(*qApp), 0);
    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().text, QStringLiteral("Software update completed successfully."));
}

// An empty "shown" stands for a row in which no dialog may appear, and empty "content" for a
// result file that is not created at all. "logged" is a regular expression, hence the escaped
// brackets and full stops.
void GuiStartupTest::updateResultShown_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("logged");
    QTest::newRow("success") << QByteArray("{\"success\": true}")
                             << QStringLiteral("Software update completed successfully.")
                             << QStringLiteral("\\[Update\\] Software update completed successfully\\.");
    QTest::newRow("failure")
        << QByteArray("{\"success\": false, \"stage\": \"install\", \"message\": \"Unable to replace x\"}")
        << QString()
        << QStringLiteral("\\[Update\\] Software update failed\\. Stage: install Unable to replace x");
    // A string in place of the boolean counts as a failure. With no stage or message in the file,
    // the log line has to end right after "failed.".
    QTest::newRow("success not a boolean") << QByteArray("{\"success\": \"yes\"}") << QString()
                                           << QStringLiteral("\\[Update\\] Software update failed\\.");
    QTest::newRow("not a JSON document")
        << QByteArray("success") << QString() << QStringLiteral("\\[Update\\] Software update failed\\.");
    QTest::newRow("unreadable")
        << QByteArray() << QString()
        << QStringLiteral("\\[Update\\] The software update result could not be read: .*result\\.json");
}

// Only a completed update is shown; a failed or unreadable result shows nothing and is logged.
void GuiStartupTest::updateResultShown()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("result.json"));
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted});
    // Anchored at both ends, so that extra text around the message does not match. The level is
    // checked too: information for a completed update, a warning for the rest.
    QTest::ignoreMessage(shown.isEmpty() ? QtWarningMsg : QtInfoMsg,
                         QRegularExpression(QLatin1Char('^') + logged + QLatin1Char('$')));
    showUpdateResult(nullptr, path);
    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), shown.isEmpty() ? 0 : 1);
    if (shown.isEmpty())
        return;
    QCOMPARE(records.first().type, 2);
    QCOMPARE(records.first().title, QStringLiteral("Update"));
    QCOMPARE(records.first().text, shown);
}

void GuiStartupTest::relaunchArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("expected");
    // The serial "B" replaces the "A" of the command line. The program name and the update options
    // go, "r.json" along with its option, the others keep their order, and the two restart options
    // are added at the end.
    QTest::newRow("device taken from the context")
        << QStringList({"prog", "--client-log", "--device", "A", "--device-driver", "d", "--UpdateCompleted",
                        "--update-result-file", "r.json"})
        << QStringLiteral("B")
        << QStringList(
               {"--client-log", "--device", "B", "--device-driver", "d", "--reboot", "--restore-last-state"});
    // Without a serial no device options appear, although the test still passes the driver "d". A
    // --reboot already present is not doubled.
    QTest::newRow("no device") << QStringList({"prog", "--reboot"}) << QString()
                               << QStringList({"--reboot", "--restore-last-state"});
}

void GuiStartupTest::relaunchArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, serial);
    QFETCH(QStringList, expected);
    // The leading "::" picks the free function; the plain name would find this test slot.
    QCOMPARE(::relaunchArguments(arguments, serial, QStringLiteral("d")), expected);
}

void GuiStartupTest::startupSelection()
{
    QString error;
    QVERIFY2(InstanceContext::initialize(QString(), QString(), &error), qPrintable(error));
    const QJsonArray devices = QJsonDocument::fromJson(R"([
        {"serial": "BUSY1", "driver": "Corvane Z38", "busy": true},
        {"serial": " FREE2 ", "driver": "Corvane Z38"},
        {"serial": "LATE3", "driver": "Corvane Z38", "online": true}])")
                                   .array();
    // BUSY1 comes first but is passed over as busy. FREE2 is taken with the blanks around its
    // serial trimmed, and LATE3 does not win over it by being marked online.
    QVERIFY(selectStartupDevice(devices));
    QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("FREE2"));
    const QJsonArray discovered = runStartupDiscovery([]() {});
    QVERIFY(!discovered.isEmpty());
    QCOMPARE(discovered.first().toObject().value(QStringLiteral("serial")).toString(),
             QStringLiteral("SIM0001"));
}

// Sets up six folders, of which two have to go: "ended", whose lock names a dead process, and
// "abandoned", which has no lock and is an hour old. The caller's own, the running and the newly
// made one stay, and so does "not-an-instance", whose name is no UUID.
void GuiStartupTest::staleRuntimeFoldersRemoved()
{
    QTemporaryDir root;
    QDir dir(root.path());
    // Locks lie apart from the runtime folders and are matched by id: <id>.lock in here belongs to
    // runtime/<id>.
    const QString installation = QStringLiteral("installations/0123456789abcdef0123456789abcdef/instances");
    QVERIFY(dir.mkpath(installation));
    // The nested log keeps each folder from being empty, so only a recursive removal can delete
    // it.
    auto runtimeFolder = [&dir](const QString &id) {
        const QString path = dir.filePath(QStringLiteral("runtime/") + id);
        dir.mkpath(QStringLiteral("runtime/") + id + QStringLiteral("/logs"));
        QFile log(path + QStringLiteral("/logs/Lumetra-client.log"));
        log.open(QIODevice::WriteOnly);
        log.write("old log\n");
        return path;
    };
    const QString own = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString ended = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString running = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString starting = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString abandoned = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString ownPath = runtimeFolder(own);
    const QString endedPath = runtimeFolder(ended);
    const QString runningPath = runtimeFolder(running);
    const QString startingPath = runtimeFolder(starting);
    const QString abandonedPath = runtimeFolder(abandoned);
    dir.mkpath(QStringLiteral("runtime/not-an-instance"));

    // A copy that died: its lock names a process that no longer exists.
    QFile endedLock(dir.filePath(installation + QLatin1Char('/') + ended + QStringLiteral(".lock")));
    QVERIFY(endedLock.open(QIODevice::WriteOnly));
    // QLockFile's own layout: pid, application and host name, one to a line. The host has to be
    // this machine, since a pid can be checked only locally; 999999999 is above the highest pid
    // Linux gives out (4194304).
    endedLock.write("999999999\nLumetra\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    endedLock.close();
    // A copy that runs: this process holds its lock.
    QLockFile runningLock(dir.filePath(installation + QLatin1Char('/') + running + QStringLiteral(".lock")));
    // Held until the function returns, and so throughout the removal and the checks after it.
    QVERIFY(runningLock.tryLock(0));
    // No lock at all: young folders may belong to a copy about to take its lock.
    const time_t hourAgo = time(nullptr) - 3600;
    const struct utimbuf old = {hourAgo, hourAgo};
    // Has to follow the filling of the folder, because creating "logs" in it set its modification
    // time to now.
    QCOMPARE(::utime(QFile::encodeName(abandonedPath).constData(), &old), 0);

    // Counts folders, not files: "ended" and "abandoned" make 2, although the lock file of "ended"
    // is removed as well.
    QCOMPARE(InstanceContext::removeStaleRuntimeFolders(root.path(), own), 2);
    QVERIFY(QFileInfo::exists(ownPath));
    QVERIFY(!QFileInfo::exists(endedPath));
    QVERIFY(!QFileInfo::exists(endedLock.fileName()));
    QVERIFY(QFileInfo::exists(runningPath));
    QVERIFY(QFileInfo::exists(startingPath));
    QVERIFY(!QFileInfo::exists(abandonedPath));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("runtime/not-an-instance"))));
}

// The box of a refused start speaks the interface's language, and a stop signal closes it.
void GuiStartupTest::startRefusalShown_data()
{
    QTest::addColumn<QString>("interfaceLanguage");
    QTest::addColumn<QString>("instrumentLanguage");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Given as UTF-8 bytes, so the expected text does not depend on the encoding in which the
    // compiler reads this source.
    const QString chineseTitle = QString::fromUtf8("\xe8\xbf\x9e\xe6\x8e\xa5");
    const QString chineseText = QString::fromUtf8(
        "\xe6\x89\x80\xe9\x80\x89\xe8\xae\xbe\xe5\xa4\x87\xe9\x85\x8d\xe7\xbd\xae\xe5\xb7\xb2"
        "\xe5\x9c\xa8\xe4\xbd\xbf\xe7\x94\xa8\xe4\xb8\xad\xe3\x80\x82");
    const QString englishText = QStringLiteral("The selected device profile is already in use.");
    // The first two rows set the two languages against each other, and the interface's wins. The
    // instrument's counts only when the interface has none, and with neither set the box is in
    // Chinese.
    QTest::newRow("Chinese interface")
        << QStringLiteral("zh_CN") << QStringLiteral("English") << chineseTitle << chineseText;
    QTest::newRow("English interface")
        << QStringLiteral("English") << QStringLiteral("zh_CN") << QStringLiteral("Connect") << englishText;
    QTest::newRow("instrument's language")
        << QString() << QStringLiteral("zh_CN") << chineseTitle << chineseText;
    QTest::newRow("shipped default") << QString() << QString() << chineseTitle << chineseText;
}

void GuiStartupTest::startRefusalShown()
{
    QFETCH(QString, interfaceLanguage);
    QFETCH(QString, instrumentLanguage);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const QString serial = QStringLiteral("SN-REFUSED");
    const QString driver = QStringLiteral("Corvane Z38");
    const QString uiSettings = InstanceContext::installationUiSettingsPath();
    const QString instrumentSettings = InstanceContext::deviceProfileSettingsPathFor(serial, driver);
    // Guards the two removals below: without the root override these paths could be a user's real
    // settings.
    QVERIFY(uiSettings.startsWith(m_root.path()) && instrumentSettings.startsWith(m_root.path()));
    // The rows share one root, so a file from the row before would supply a language that this row
    // leaves out.
    QFile::remove(uiSettings);
    QFile::remove(instrumentSettings);
    const auto writeLanguage = [](const QString &path, const QString &language) {
        // Leaves the file out altogether, so an empty column means a setting that was never made,
        // not one stored as empty.
        if (language.isEmpty())
            return;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Writes its file when it goes out of scope at the end of the lambda, so the language is
        // on disk before showStartRefusal() is called.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Language"), language);
    };
    writeLanguage(uiSettings, interfaceLanguage);
    writeLanguage(instrumentSettings, instrumentLanguage);
    // The language is state of the whole process; the guard sets it to English on an early return
    // from a failed check too.
    auto english = qScopeGuard([] { Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English")); });

    // Has to be active before SIGTERM is raised below, as the signal's default action would end
    // the test process itself.
    TerminationSignalWatcher watcher;
    QVERIFY(watcher.isActive());
    QString shownTitle;
    QString shownText;
    bool leftOpen = false;
    // Once the box is up: read it, then stop the program as a service manager would.
    QTimer look;
    // showStartRefusal() does not return while its box is open, so the test can reach the box only
    // from timers that fire in the meantime.
    look.setInterval(10);
    connect(&look, &QTimer::timeout, this, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before the signal is raised, so that a later tick with the box still open does
        // not raise it again.
        look.stop();
        shownTitle = box->windowTitle();
        shownText = box->text();
        ::raise(SIGTERM);
    });
    look.start();
    // Keeps a box that ignores the signal from blocking the run: after 60 s it is closed from
    // here, and leftOpen turns that into a failure.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [&]() {
        if (QWidget *box = QApplication::activeModalWidget()) {
            leftOpen = true;
            box->close();
        }
    });
    guard.start(60000);
    // The reason is passed in English in each row; the Chinese rows pass only if the box
    // translates it.
    showStartRefusal(QStringLiteral("The selected device profile is already in use."), serial, driver,
                     &watcher);
    QCOMPARE(shownTitle, title);
    QCOMPARE(shownText, text);
    QVERIFY2(!leftOpen, "the stop signal left the box open");
}

int main(int argc, char *argv[])
{
    QTemporaryDir updateFolder;
    // Set first, since healthPath() and resultPath() are called below. The folder is declared
    // before the application and so outlives it.
    folder = &updateFolder;
    // Has to precede the QApplication, which loads its platform plugin while it is being built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The start-up reads its options from the application's arguments; QtTest gets its own.
    QByteArray health = healthPath().toLocal8Bit();
    // The argument list below points into these byte arrays, so they have to live as long as the
    // application.
    QByteArray result = resultPath().toLocal8Bit();
    // Arrays rather than literals, because argv takes pointers to writable characters.
    char updateCompleted[] = "--UpdateCompleted";
    char healthOption[] = "--update-health-file";
    char resultOption[] = "--update-result-file";
    char *programArguments[] = {argv[0],      updateCompleted, healthOption, health.data(),
                                resultOption, result.data(),   nullptr};
    // Counts the entries without the closing null pointer. QApplication keeps a reference to this
    // variable, so it has to outlive the application.
    int programCount = 6;
    QApplication app(programCount, programArguments);
    GuiStartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_guistartup.moc"
