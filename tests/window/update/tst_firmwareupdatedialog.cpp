/*
 * Drives the update dialog from package choice to flashed device or started maintenance program,
 * against a simulated instrument, generated zip packages and a small local HTTP server.
 * initTestCase() builds a private installation tree and one connected configurator, which the
 * tests share, so a firmware version flashed by one test is still on the device in the next. A
 * typical test makes a dialog, feeds it a package by scripted file choice or download, polls for
 * the verdict, clicks Update and compares the log, the message records and the folders on disk.
 * The temporary folder is redirected first, because leftover staging and download folders are
 * found by counting them there. Tests that reach the hand-over must consume the application's quit
 * before they wait for anything else.
 */
#include "controls/messagedialog.h"
#include "controls/openfiledlg.h"
#include "device/vnaasyncconfigurator.h"
#include "presentation/theme/thememanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "update/firmwareupdatedialog.h"
#include "update/onlinepackagedownloader.h"
#include "updatepackagebuilder.h"
#include "utils/stylehelper.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <memory>

using namespace TestPackages;

namespace {

// Milliseconds. Besides the polling waits, it also bounds how long the held download worker spins
// in closingEndsTheDownloadBeforeItsFolderGoes().
constexpr int WaitMs = 60000;
using Cfg = VnaAsyncConfigurator;
// Initialised before main() runs, so the helper behind it cannot count on an application object.
// The folder itself is created later, in initTestCase().
const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("update"));

// Serves fixed bodies by path over HTTP/1.1 on 127.0.0.1, with or without a length.
class PackageServer : public QObject
{
public:
    PackageServer()
    {
        // One signal may stand for several waiting connections, so the loop takes them until
        // nextPendingConnection() returns null.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                // Accepted sockets are children of the server and would otherwise pile up until it
                // is destroyed.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, so test programs running side by side do not
        // collide; url() asks for the port chosen.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &path) const
    {
        // The path needs its leading slash, because the same text is the key in bodies: a request
        // line GET /Lumetra.zip HTTP/1.1 split at the blanks gives /Lumetra.zip as its second
        // part.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // Filled by the test before the download starts. A path that is not in it is answered with
    // 404.
    QHash<QByteArray, QByteArray> bodies;
    // Without a length the client cannot know the total, and the end of the body is marked by the
    // closing connection alone.
    bool withLength = true;
    bool hold = false; // send the head only, keep the body back

private:
    void serve(QTcpSocket *socket)
    {
        const QByteArray request = socket->readAll();
        // value(1) gives an empty array instead of failing when the request has no second word;
        // such a request then ends as a 404.
        const QByteArray path = request.split(' ').value(1);
        if (!bodies.contains(path)) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const QByteArray body = bodies.value(path);
        QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        if (withLength)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        socket->write(head + "\r\n");
        // The socket stays open with the head sent, so the client sees a transfer that has begun
        // but brings no data until one side closes it.
        if (hold)
            return;
        socket->write(body);
        // Closes only after the pending bytes have been written, so a large body is not cut short.
        socket->disconnectFromHost();
    }
    QTcpServer m_server;
};

// The name must equal the objectName set in the dialog and T must fit the widget's class;
// otherwise findChild() returns null.
template <typename T> T *child(QWidget &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

// Goes by the visible caption and so works in English only. capture(), which runs in other
// languages, picks the radio buttons by index instead.
QRadioButton *radio(QWidget &dialog, const QString &text)
{
    for (QRadioButton *button : dialog.findChildren<QRadioButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

QString validation(QWidget &dialog)
{
    return child<QLabel>(dialog, "firmwareValidation")->text();
}

QString statusLog(QWidget &dialog)
{
    return child<QPlainTextEdit>(dialog, "firmwareStatusLog")->toPlainText();
}

bool updateEnabled(QWidget &dialog)
{
    return child<QPushButton>(dialog, "firmwareUpdateButton")->isEnabled();
}

QLabel *stageLabel(QWidget &dialog)
{
    // The label is reached through the progress bar's parent, and being first among the labels
    // there is what identifies it. The last label of the same parent shows the amount transferred.
    return child<QProgressBar>(dialog, "firmwareProgress")->parentWidget()->findChildren<QLabel *>().first();
}

QStringList stagingFolders()
{
    // Returns bare names, which callers join with the temporary path again. Counting them is
    // meaningful only because initTestCase() gave this process a temporary folder of its own.
    return QDir(QDir::tempPath()).entryList({QStringLiteral("Lumetra-update-*")}, QDir::Dirs);
}

QStringList downloadFolders()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("Lumetra-download-*")}, QDir::Dirs);
}

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    // Creates missing parent folders and replaces an existing file. A failure ends the whole
    // program through qFatal(), since a QVERIFY would return from this helper alone and let the
    // test go on without its file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// A package whose only component is a firmware image carrying the given version.
Entries firmwarePackage(const QByteArray &version, const QByteArray &magic = "KWB5", int size = 4096)
{
    // The version goes into the metadata, the release note and the image alike, so the package
    // agrees with itself. For 2.5.7 the top folder is Lumetra-fw-2.5.7 and the log is expected to
    // show "Firmware 2.5.7".
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("version.json"),
                 versionJson("\"Components\": {\"Firmware\": {\"Version\": \"" + version +
                             "\", \"File\": \"firmware/fw.bin\"}}"));
    files.insert(QStringLiteral("releasenote.txt"), "Firmware " + version + "\n");
    files.insert(QStringLiteral("firmware/fw.bin"), firmwareImage(magic, version, size));
    return packageEntries(files, QStringLiteral("Lumetra-fw-") + QString::fromLatin1(version));
}

// A fragment without enclosing braces: softwarePackage() puts it, alone or joined to the next one
// by a comma, inside the Components object.
const QByteArray GuiComponent =
    "\"GUI\": {\"Version\": \"9.9.9\", \"File\": \"bin/Lumetra\", \"MaintenanceFile\": \"bin/Updrell\"}";
const QByteArray ServerComponent =
    "\"Server\": {\"Version\": \"Tessorad 9.9\", \"File\": \"server/Tessorad\"}";

// The complete package, with a packaged Updrell that is the given script; without firmware it
// declares the given software components.
Entries softwarePackage(const QByteArray &updrell, bool withFirmware,
                        const QByteArray &components = GuiComponent + ", " + ServerComponent)
{
    QMap<QString, QByteArray> files = completePackageFiles();
    files[QStringLiteral("bin/Updrell")] = updrell;
    // The image and its declaration go together: the file is removed and version.json is rewritten
    // to list only the given components. With firmware the complete metadata stays and the
    // components argument is not used.
    if (!withFirmware) {
        files.remove(QStringLiteral("firmware/fw.bin"));
        files[QStringLiteral("version.json")] = versionJson("\"Components\": {" + components + "}");
    }
    // Built last, from the file map with the replacements already in it. A file changed after this
    // step would no longer match its recorded checksum, which is how the tampered row is made.
    return packageEntries(files);
}

// Stands in for Updrell: records its arguments and writes the ready file, as the real one does
// once it has taken over.
const QByteArray ReadyUpdrell =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$here/../../arguments.txt\"\n"
    "while [ $# -gt 1 ]; do [ \"$1\" = --ready-file ] && echo '{\"ready\": true}' > \"$2\"; shift; done\n";
// Starts and ends without ever saying it is ready.
const QByteArray SilentUpdrell = "#!/bin/sh\nexit 0\n";

// The hand-over ends with the program quitting 100 ms after Updrell is ready. Running the event
// loop proves the quit came; it also clears Qt's quit flag, which would otherwise end every later
// wait of the test at once.
bool quitFollows()
{
    QTimer guard; // gone with this call, so it cannot end a later wait
    guard.setSingleShot(true);
    // Exit code 1 marks the timeout. A normal quit makes exec() return 0, so the result tells the
    // two apart.
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    return QCoreApplication::exec() == 0;
}

} // namespace

// QtTest runs the slots in the order they are declared, with init() and cleanup() around each test
// and each data row. The order matters where state is shared, as with the device's firmware
// version and the stored settings.
class FirmwareUpdateDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startsOnTheOfflineSource();
    void pickedPackageIsShownWithItsComponents();
    void badPackagesAreRefusedAndChangeNothing_data();
    void badPackagesAreRefusedAndChangeNothing();
    void firmwareIsFlashedWithProgressAndReadBack();
    void firmwareWithoutDeviceAsksForOne();
    void builtInFirmwareNeedsTheDevice();
    void softwareNeedsAnInstallation_data();
    void softwareNeedsAnInstallation();
    void handOverStartsUpdrellAndKeepsTheGuard();
    void firmwareThenSoftwareGoesStraightToTheHandOver();
    void silentMaintenanceTimesOutAndCleansUp();
    void downloadShowsProgressAndValidates();
    void downloadWithoutLengthShowsBusyBar();
    void closingEndsTheDownloadBeforeItsFolderGoes();
    void firmwareForOtherHardwareSaysWhy();
    void failedDownloadSaysWhy();
    void unusableUrlSettingIsRefused();
    void notificationPreferenceIsStored();
    void checkedMarksStandOut_data();
    void checkedMarksStandOut();
    void indicatorBordersStandOut_data();
    void indicatorBordersStandOut();
    void grabsInEveryState();

private:
    // Null stands for the shared connected configurator. Tests of the dialog without a device pass
    // one they have not started.
    std::unique_ptr<FirmwareUpdateDialog> makeDialog(Cfg *cfg = nullptr);
    QString writePackage(const Entries &entries, const QString &name);
    void pick(FirmwareUpdateDialog &dialog, const QString &path);
    void setSetting(const QString &key, const QVariant &value);
    void capture(const QString &language, const QString &theme);
    void grab(QWidget &dialog, const QString &name);

    // Holds every package, the private tree and the redirected temporary folder, and removes them
    // at the end. As the first member it is destroyed after the others.
    QTemporaryDir m_work;
    QString m_tree;
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<Cfg> m_cfg;
    // The revision found at connection. It describes the device only until something is flashed,
    // so it is used by the first test alone; later ones read the device again.
    QString m_firmwareBefore;
};

void FirmwareUpdateDialogTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    // Staging and download folders land in our own temporary folder, so the test can count them.
    const QString temp = m_work.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temp));
    // Must come before any temporary folder is made. The comparison below proves that Qt follows
    // the variable; if it did not, the folder counts would include those of other programs.
    qputenv("TMPDIR", QFile::encodeName(temp));
    QCOMPARE(QDir::tempPath(), temp);
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_work.filePath(QStringLiteral("instances")), &error), qPrintable(error));

    // An installation of our own: marker, installed Updrell, server metadata and built-in firmware.
    m_tree = m_work.filePath(QStringLiteral("tree"));
    // An empty file is enough here: what counts is that it exists. softwareNeedsAnInstallation()
    // takes it away to provoke the refusal and then puts it back.
    writeFile(m_tree + QStringLiteral("/.vna-install-root"), QByteArray());
    // The installed Updrell never reports ready. So when the hand-over test sees a ready file, it
    // was the packaged script that ran and not this one.
    writeFile(m_tree + QStringLiteral("/bin/Updrell"), SilentUpdrell, true);
    writeFile(m_tree + QStringLiteral("/server/version.json"),
              "{\"SchemaVersion\": 1, \"Server\": \"Tessorad 1.2\"}");
    // The shipped firmware is copied, so the real installation tree is only read. The image's name
    // is taken from the metadata, so a renamed image does not break the setup.
    const QString shipped = TestPaths::installTree() + QStringLiteral("/firmware/");
    QFile metadata(shipped + QStringLiteral("version.json"));
    QVERIFY(metadata.open(QIODevice::ReadOnly));
    const QByteArray metadataBytes = metadata.readAll();
    writeFile(m_tree + QStringLiteral("/firmware/version.json"), metadataBytes);
    const QString image =
        QJsonDocument::fromJson(metadataBytes).object().value(QStringLiteral("FirmwareFile")).toString();
    QFile imageFile(shipped + image);
    QVERIFY(imageFile.open(QIODevice::ReadOnly));
    writeFile(m_tree + QStringLiteral("/firmware/") + image, imageFile.readAll());

    m_server = std::make_unique<TessoradFixture>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // Each control answer is compared with OK, so a setting the simulator rejects fails here and
    // not as a puzzling timeout in a later test.
    QCOMPARE(m_server->control("SET firmware.update.stepms 20"), QByteArray("OK"));
    QCOMPARE(m_server->control("SET firmware.restart.ms 300"), QByteArray("OK"));
    m_cfg = std::make_unique<Cfg>(true);
    m_cfg->setServerEndpoint(m_server->host(), m_server->port());
    // The short retry times are in place before start(), so that the first connection attempts
    // already use them.
    Cfg::WorkerTimings timings;
    timings.connectRetryInitialMs = 5;
    timings.connectRetryMaxMs = 100;
    m_cfg->setWorkerTimings(timings);
    Cfg::DeviceJobTimings jobs;
    jobs.firmwareInfoRetryMs = 20;
    jobs.firmwareReconnectRetryMs = 500;
    m_cfg->setDeviceJobTimings(jobs);
    m_cfg->setDeviceOpenLogFolder(m_work.path());
    m_cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_cfg->isConnected(), WaitMs);
    m_firmwareBefore = QString::fromLatin1(m_cfg->currentDeviceInfo().firmware_revision);
    QDir().mkpath(GrabFolder);
}

void FirmwareUpdateDialogTest::cleanupTestCase()
{
    // The configurator goes first: it is the client and should not see its server vanish and begin
    // to reconnect.
    m_cfg.reset();
    m_server.reset();
}

void FirmwareUpdateDialogTest::init()
{
    // Drops what an earlier test left behind, so the record counts in the next test start from
    // zero.
    Controls::MessageDialog::takeRecords();
    // Every message the dialog shows is acknowledged at once; the records tell what it said.
    Controls::MessageDialog::setScriptedAnswers(QVector<int>(20, QDialog::Accepted).toList());
}

void FirmwareUpdateDialogTest::cleanup()
{
    // A successful hand-over keeps the guard and the staged package on purpose, and a failed check
    // can leave them too. Both are cleared here, or the next test would find the guard taken and
    // count one folder too many.
    InstanceContext::releaseSoftwareUpdateGuard();
    for (const QString &folder : stagingFolders())
        QDir(QDir(QDir::tempPath()).filePath(folder)).removeRecursively();
}

std::unique_ptr<FirmwareUpdateDialog> FirmwareUpdateDialogTest::makeDialog(Cfg *cfg)
{
    // The last argument is the bin folder of the private tree. The dialog works out the
    // installation from it: the hand-over test expects its parent as the install folder.
    return std::make_unique<FirmwareUpdateDialog>(cfg ? cfg : m_cfg.get(), nullptr, nullptr,
                                                  m_tree + QStringLiteral("/bin"));
}

QString FirmwareUpdateDialogTest::writePackage(const Entries &entries, const QString &name)
{
    const QString path = m_work.filePath(name);
    if (!writeZip(path, entries))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Queues the path for the file dialog, clicks Browse and waits until the path is both taken and
// displayed. Two packages picked in one test need different names, or the old text would satisfy
// the wait. Returning says nothing about the validation, so tests that need the verdict poll for
// it afterwards.
void FirmwareUpdateDialogTest::pick(FirmwareUpdateDialog &dialog, const QString &path)
{
    Controls::OpenFileDlg::setScriptedPaths({path});
    child<QPushButton>(dialog, "firmwareBrowseButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(Controls::OpenFileDlg::scriptedPathsLeft() == 0 &&
                                 child<QLineEdit>(dialog, "firmwareFilePath")->text() ==
                                     QDir::toNativeSeparators(path),
                             WaitMs);
}

void FirmwareUpdateDialogTest::setSetting(const QString &key, const QVariant &value)
{
    // The object lives only for this call, and its destructor writes the change out, so a dialog
    // that reads the same file afterwards finds it.
    QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
    // An invalid QVariant means remove the key; the tests use that to return to the state without
    // a configured URL.
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
}

void FirmwareUpdateDialogTest::grab(QWidget &dialog, const QString &name)
{
    dialog.grab().save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void FirmwareUpdateDialogTest::startsOnTheOfflineSource()
{
    auto dialog = makeDialog();
    QCOMPARE(dialog->objectName(), QStringLiteral("FirmwareUpdateDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Update"));
    QCOMPARE(dialog->size(), QSize(800, 520));
    QVERIFY(!dialog->isModal());
    QVERIFY(radio(*dialog, QStringLiteral("Import Offline Package"))->isChecked());
    QCOMPARE(statusLog(*dialog), QStringLiteral("Select a local Lumetra update package."));
    QVERIFY(!updateEnabled(*dialog));
    // isHidden() is used because nothing is visible before show(): it is true only for widgets
    // hidden explicitly, while isVisible() would be false for all of them.
    QVERIFY(child<QPushButton>(*dialog, "firmwareDownloadButton")->isHidden());
    QVERIFY(child<QPushButton>(*dialog, "firmwareCloseButton")->isHidden());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Current versions: the program's, the installed server's, the instrument's.
    QVERIFY(dialog->findChildren<QLabel *>().size() > 8);
    const QStringList texts = [&] {
        QStringList all;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            all << label->text();
        return all;
    }();
    // This text comes from the server metadata written in initTestCase(), so finding it shows that
    // the dialog reads the installation it was given.
    QVERIFY(texts.contains(QStringLiteral("Tessorad 1.2")));
    QVERIFY(texts.contains(m_firmwareBefore));
}

void FirmwareUpdateDialogTest::pickedPackageIsShownWithItsComponents()
{
    auto dialog = makeDialog();
    pick(*dialog, writePackage(packageEntries(completePackageFiles()), QStringLiteral("complete.zip")));
    QTRY_COMPARE(
        validation(*dialog),
        QStringLiteral(
            "Update package is valid. Components: Lumetra GUI, Server, Firmware. Firmware magic: KWB5"));
    QCOMPARE(child<QLabel>(*dialog, "firmwareValidation")->property("validationKind").toString(),
             QStringLiteral("valid"));
    QCOMPARE(statusLog(*dialog), QStringLiteral("Faster sweeps.\n"));
    QVERIFY(updateEnabled(*dialog));
    // Checking a package must leave nothing unpacked behind. The staging folder that lasts appears
    // only once Update is clicked.
    QVERIFY(stagingFolders().isEmpty());
}

void FirmwareUpdateDialogTest::badPackagesAreRefusedAndChangeNothing_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("message");
    // Each row starts from a package that would pass and spoils one thing, so the expected message
    // can only come from that one thing.
    Entries twoFolders = packageEntries(completePackageFiles());
    twoFolders.append(Entry{QStringLiteral("Second/x"), "x"});
    QTest::newRow("two top-level folders")
        << twoFolders << "The update package must contain exactly one top-level directory.";
    QTest::newRow("firmware of 255 bytes")
        << firmwarePackage("2.4.0", "KWB5", 255) << "The firmware payload size is invalid.";
    // The content is changed after packageEntries() has built the list, so the checksum inside the
    // package still belongs to the old content.
    Entries tampered = packageEntries(completePackageFiles());
    for (Entry &entry : tampered)
        if (entry.name.endsWith(QLatin1String("/bin/Lumetra")))
            entry.data = "#!/bin/sh\nrm -rf \"$HOME\"\n";
    QTest::newRow("tampered file") << tampered << "Package checksum mismatch: bin/Lumetra";
    Entries link = packageEntries(completePackageFiles());
    // The last field makes the entry a link, and its data is then the link's target.
    link.append(Entry{QStringLiteral("Lumetra-9.9.9/bin/libevil.so"), "/etc/passwd", true});
    QTest::newRow("link") << link << "The update package contains a link: Lumetra-9.9.9/bin/libevil.so";
    Entries parent = packageEntries(completePackageFiles());
    // An entry whose path climbs out of the folder the package is unpacked into. It must be
    // refused by name, before anything is written.
    parent.append(Entry{QStringLiteral("../x"), "x"});
    QTest::newRow("../x") << parent << "The update package contains an unsafe path: ../x";
}

void FirmwareUpdateDialogTest::badPackagesAreRefusedAndChangeNothing()
{
    QFETCH(Entries, entries);
    QFETCH(QString, message);
    auto dialog = makeDialog();
    // A good package first: a bad one that follows must take its place, not add to it.
    pick(*dialog, writePackage(packageEntries(completePackageFiles()), QStringLiteral("good.zip")));
    QTRY_VERIFY(updateEnabled(*dialog));
    pick(*dialog, writePackage(entries, QStringLiteral("bad.zip")));
    // Polled, because the good package's verdict may still be on display right after pick()
    // returns.
    QTRY_COMPARE(validation(*dialog), message);
    QCOMPARE(statusLog(*dialog), message);
    QCOMPARE(child<QLabel>(*dialog, "firmwareValidation")->property("validationKind").toString(),
             QStringLiteral("invalid"));
    QVERIFY(!updateEnabled(*dialog));
    // The earlier good package must be forgotten as well, or Update could install something other
    // than what the dialog shows.
    QVERIFY(!dialog->activePackage().valid);
    QVERIFY(stagingFolders().isEmpty());
    QVERIFY(!QFileInfo::exists(InstanceContext::updateMarkerPath()) ||
            InstanceContext::updateMarkerPath().isEmpty());
}

void FirmwareUpdateDialogTest::firmwareIsFlashedWithProgressAndReadBack()
{
    auto dialog = makeDialog();
    dialog->show();
    const QString before = QString::fromLatin1(m_cfg->currentDeviceInfo().firmware_revision);
    pick(*dialog, writePackage(firmwarePackage("2.5.7"), QStringLiteral("fw.zip")));
    QTRY_VERIFY(updateEnabled(*dialog));

    QSignalSpy progress(m_cfg.get(), &Cfg::firmwareUpdateProgress);
    QSignalSpy finished(m_cfg.get(), &Cfg::firmwareUpdateFinished);
    QStringList stages;
    QProgressBar *bar = child<QProgressBar>(*dialog, "firmwareProgress");
    // Notes the stage at each move of the bar, because polling could miss a short stage. A stage
    // is recorded only if the bar's value changes while its text is displayed.
    connect(bar, &QProgressBar::valueChanged, dialog.get(), [&] { stages << stageLabel(*dialog)->text(); });
    child<QPushButton>(*dialog, "firmwareUpdateButton")->click();
    // These checks follow the click without a wait: the dialog has to be busy, staged and locked
    // before control returns, so that a second click finds no gap.
    QVERIFY(dialog->isBusy());
    QCOMPARE(stagingFolders().size(), 1);
    QVERIFY(!updateEnabled(*dialog));
    QVERIFY(!radio(*dialog, QStringLiteral("Online Download"))->isEnabled());

    // Closing while busy is refused with a word to the user.
    QVERIFY(!dialog->close());
    QVERIFY(dialog->isVisible());

    QVERIFY(finished.wait(WaitMs));
    // The arguments of the signal are success, old version and new version, in this order.
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(finished.first().at(1).toString(), before);
    QCOMPARE(finished.first().at(2).toString(), QStringLiteral("2.5.7"));
    // The signal reaches the spy while the dialog may still have its own closing steps to do,
    // hence the poll.
    QTRY_VERIFY(!dialog->isBusy());
    QCOMPARE(QString::fromLatin1(m_cfg->currentDeviceInfo().firmware_revision), QStringLiteral("2.5.7"));
    QVERIFY(stages.contains(QStringLiteral("Writing firmware...")));
    QVERIFY(stages.contains(QStringLiteral("Restarting device...")));
    QVERIFY(stages.contains(QStringLiteral("Verifying...")));
    QCOMPARE(stageLabel(*dialog)->text(), QStringLiteral("Completed"));
    // The finished bar stays on display at 100 instead of being hidden with the end of the run.
    QCOMPARE(bar->value(), 100);
    QVERIFY(!bar->parentWidget()->isHidden());
    QVERIFY(statusLog(*dialog).contains(
        QStringLiteral("[Update] Device reconnected. Firmware update completed: %1 -> 2.5.7").arg(before)));
    // The log keeps the whole run: the end of the run does not put the release notes back over it.
    QVERIFY2(statusLog(*dialog).contains(QStringLiteral("[Update] Preparing update...")),
             qPrintable(statusLog(*dialog)));

    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    // One record from the refused close and one from the completion, in the order they were shown.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).text,
             QStringLiteral(
                 "The update is running and cannot be cancelled. Keep this window open until it finishes."));
    QCOMPARE(records.at(1).title, QStringLiteral("Update"));
    QCOMPARE(records.at(1).text,
             QStringLiteral("Firmware update completed successfully.\nCurrent version: 2.5.7"));
    QTRY_VERIFY(dialog->findChildren<QLabel *>().count() > 0);
    // Searches all labels for the new version, since the one with the instrument's version has no
    // name to ask for. It must have been refreshed without reopening the dialog.
    bool shown = false;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        shown = shown || label->text() == QStringLiteral("2.5.7");
    QVERIFY(shown);

    // The staged image stays while the window is open, and goes with it.
    QCOMPARE(stagingFolders().size(), 1);
    // With the run over, the same close() that was refused above is accepted and clears the
    // staging folder.
    QVERIFY(dialog->close());
    QVERIFY(stagingFolders().isEmpty());
}

void FirmwareUpdateDialogTest::firmwareWithoutDeviceAsksForOne()
{
    // Never started, so it has no device. Declared before the dialog that uses it and therefore
    // destroyed after it.
    Cfg offline(true);
    auto dialog = makeDialog(&offline);
    pick(*dialog, writePackage(firmwarePackage("2.4.0"), QStringLiteral("fw-offline.zip")));
    // Without a device there is no hardware to compare the image with, so the button is enabled
    // and the refusal comes only with the click.
    QTRY_VERIFY(updateEnabled(*dialog));
    child<QPushButton>(*dialog, "firmwareUpdateButton")->click();
    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().text, QStringLiteral("Please connect a device before updating firmware."));
    QCOMPARE(records.first().type, int(Controls::MessageDialog::MsgWarning));
    QVERIFY(!dialog->isBusy());
    // The device is asked for before anything is unpacked, so a refusal has nothing to tidy up.
    QVERIFY(stagingFolders().isEmpty());
}

void FirmwareUpdateDialogTest::builtInFirmwareNeedsTheDevice()
{
    Cfg offline(true);
    auto disconnected = makeDialog(&offline);
    radio(*disconnected, QStringLiteral("Use Built-in Firmware"))->click();
    QCOMPARE(validation(*disconnected),
             QStringLiteral("Connect a device to validate and use the built-in firmware."));
    QVERIFY(!updateEnabled(*disconnected));
    // The row with the file path belongs to the offline source and is hidden as a whole, so its
    // parent is the widget to ask.
    QVERIFY(child<QLineEdit>(*disconnected, "firmwareFilePath")->parentWidget()->isHidden());

    auto dialog = makeDialog();
    radio(*dialog, QStringLiteral("Use Built-in Firmware"))->click();
    QTRY_VERIFY(updateEnabled(*dialog));
    // Version and hardware name here are those of the shipped image and the simulated instrument;
    // a new shipped firmware changes both expected texts and the version checked after flashing.
    QCOMPARE(dialog->activePackage().firmwareVersion, QStringLiteral("2.4.0"));
    QCOMPARE(statusLog(*dialog), QStringLiteral("Built-in firmware 2.4.0 for hardware CRV0.2."));
    QSignalSpy finished(m_cfg.get(), &Cfg::firmwareUpdateFinished);
    child<QPushButton>(*dialog, "firmwareUpdateButton")->click();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.first().at(2).toString(), QStringLiteral("2.4.0"));
    // The image went from the staging folder itself.
    QCOMPARE(dialog->stagingRoot(), dialog->stagingFolder());
}

void FirmwareUpdateDialogTest::softwareNeedsAnInstallation_data()
{
    QTest::addColumn<QByteArray>("components");
    // The conversion makes the joined text a plain QByteArray, which is the type the column was
    // declared with.
    QTest::newRow("GUI and Server") << QByteArray(GuiComponent + ", " + ServerComponent);
    QTest::newRow("GUI alone") << GuiComponent;
    QTest::newRow("Server alone") << ServerComponent;
}

void FirmwareUpdateDialogTest::softwareNeedsAnInstallation()
{
    QFETCH(QByteArray, components);
    const QString marker = m_tree + QStringLiteral("/.vna-install-root");
    QVERIFY(QFile::remove(marker));
    // Puts the marker back on every way out, including a failed check that returns early. The
    // hand-over tests that follow need it.
    auto restore = qScopeGuard([&] { writeFile(marker, QByteArray()); });
    auto dialog = makeDialog();
    // The packaged script would report ready, so the missing marker is the one thing that can stop
    // this run.
    pick(*dialog, writePackage(softwarePackage(ReadyUpdrell, false, components), QStringLiteral("dev.zip")));
    QTRY_VERIFY(updateEnabled(*dialog));
    child<QPushButton>(*dialog, "firmwareUpdateButton")->click();
    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().text,
             QStringLiteral("GUI/Server update is disabled in a development build. Run Lumetra "
                            "from a packaged installation."));
    QVERIFY(!dialog->isBusy());
    // The refusal must come before the guard is taken and before the package is unpacked; either
    // one left behind would show here.
    QVERIFY(!QFileInfo::exists(InstanceContext::updateMarkerPath()));
    QVERIFY(stagingFolders().isEmpty());
}

void FirmwareUpdateDialogTest::handOverStartsUpdrellAndKeepsTheGuard()
{
    auto dialog = makeDialog();
    pick(*dialog, writePackage(softwarePackage(ReadyUpdrell, false), QStringLiteral("software.zip")));
    QTRY_VERIFY(updateEnabled(*dialog));
    child<QPushButton>(*dialog, "firmwareUpdateButton")->click();
    QVERIFY(dialog->isBusy());
    // The update guard is taken: its marker names the token Updrell receives.
    QVERIFY(QFileInfo::exists(InstanceContext::updateMarkerPath()));
    // Read while the guard is held, to be compared below with the token that the script recorded.
    const QString token = InstanceContext::updateAdmissionToken();
    QVERIFY(!token.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(statusLog(*dialog).contains(QStringLiteral(
                                 "[Update] Maintenance is ready. Closing Lumetra to install software...")),
                             WaitMs);
    QCOMPARE(statusLog(*dialog).count(QStringLiteral("[Update] Preparing update...")), 1);
    // Called before anything else waits: the quit is already on its way, and it would end the next
    // event loop started for another purpose.
    QVERIFY(quitFollows());
    QCOMPARE(stagingFolders().size(), 1);
    const QString staged = QDir(QDir::tempPath()).filePath(stagingFolders().first());
    // The script runs from Lumetra-9.9.9/bin inside the staging folder and writes two levels up,
    // which is the staging folder itself. The file therefore also proves that the staged copy was
    // started.
    QFile arguments(QDir(staged).filePath(QStringLiteral("arguments.txt")));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    const QStringList args =
        QString::fromUtf8(arguments.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString root = QDir(staged).filePath(QStringLiteral("Lumetra-9.9.9"));
    const QString control = QDir(staged).filePath(QStringLiteral("control"));
    // Compares the whole command line, order included, so an added or moved option must be changed
    // here as well. The extra parentheses keep the commas of the list from splitting the macro's
    // arguments.
    QCOMPARE(args, (QStringList{QStringLiteral("--package-dir"),
                                root,
                                QStringLiteral("--install-dir"),
                                QDir::cleanPath(m_tree),
                                QStringLiteral("--parent-pid"),
                                QString::number(QCoreApplication::applicationPid()),
                                QStringLiteral("--ready-file"),
                                control + QStringLiteral("/ready.json"),
                                QStringLiteral("--result-file"),
                                control + QStringLiteral("/result.json"),
                                QStringLiteral("--health-file"),
                                control + QStringLiteral("/health.json"),
                                QStringLiteral("--components"),
                                QStringLiteral("gui,server"),
                                QStringLiteral("--update-marker"),
                                InstanceContext::updateMarkerPath(),
                                QStringLiteral("--update-maintenance-lock"),
                                InstanceContext::maintenanceLockPath(),
                                QStringLiteral("--update-admission-token"),
                                token}));
    // The hand-over keeps both for Updrell: the guard and the staged package.
    QVERIFY(QFileInfo::exists(InstanceContext::updateMarkerPath()));
    // Destroying the dialog normally removes its staging folder. After a hand-over it must not,
    // because Updrell still has to install from it.
    dialog.reset();
    QCOMPARE(stagingFolders().size(), 1);
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/bin/Lumetra")));
    // The executable permission has to survive the unpacking, or the installed program could not
    // be started.
    QVERIFY(QFileInfo(root + QStringLiteral("/bin/Lumetra")).isExecutable());
}

void FirmwareUpdateDialogTest::firmwareThenSoftwareGoesStraightToTheHandOver()
{
    auto dialog = makeDialog();
    pick(*dialog, writePackage(softwarePackage(ReadyUpdrell, true), QStringLiteral("all.zip")));
    QTRY_VERIFY(updateEnabled(*dialog));
    QSignalSpy finished(m_cfg.get(), &Cfg::firmwareUpdateFinished);
    child<QPushButton>(*dialog, "firmwareUpdateButton")->click();
    QVERIFY(finished.wait(WaitMs));
    QVERIFY(finished.first().at(0).toBool());
    // A finished firmware stage must not free the dialog while the software stage is still to
    // come; otherwise the user could close it between the two.
    QVERIFY(dialog->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(
        statusLog(*dialog).contains(QStringLiteral("Continuing GUI/Server maintenance...")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(statusLog(*dialog).contains(QStringLiteral("[Update] Maintenance is ready.")),
                             WaitMs);
    // One run, one preparation, though the firmware stage and the hand-over each confirm it.
    QCOMPARE(statusLog(*dialog).count(QStringLiteral("[Update] Preparing update...")), 1);
    QVERIFY(quitFollows());
    // No "completed" box between the two stages.
    QVERIFY(Controls::MessageDialog::takeRecords().isEmpty());
    // Still busy after the quit, so no new run can be started while the program is closing.
    QVERIFY(dialog->isBusy());
}

void FirmwareUpdateDialogTest::silentMaintenanceTimesOutAndCleansUp()
{
    auto dialog = makeDialog();
    pick(*dialog, writePackage(softwarePackage(SilentUpdrell, false), QStringLiteral("silent.zip")));
    QTRY_VERIFY(updateEnabled(*dialog));
    child<QPushButton>(*dialog, "firmwareUpdateButton")->click();
    // Guard and staging folder are both there at first; only then do the checks after the timeout
    // show that they were given back.
    QVERIFY(QFileInfo::exists(InstanceContext::updateMarkerPath()));
    QCOMPARE(stagingFolders().size(), 1);
    // A hundred ticks of 100 ms.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy(), WaitMs);
    // The script ends with exit code 0, but that does not count as ready: only the ready file
    // does. The wait of about 10 seconds fits well within WaitMs.
    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().text, QStringLiteral("Maintenance ready handshake timed out."));
    // The opposite of a successful hand-over: nobody took the guard and the package over, so the
    // dialog itself has to give up both.
    QVERIFY(!QFileInfo::exists(InstanceContext::updateMarkerPath()));
    QVERIFY(stagingFolders().isEmpty());
    QVERIFY(updateEnabled(*dialog)); // the same package may be tried again
}

void FirmwareUpdateDialogTest::downloadShowsProgressAndValidates()
{
    PackageServer server;
    QByteArray zip;
    {
        const QString path =
            writePackage(firmwarePackage("2.4.1", "KWB5", 256 * 1024), QStringLiteral("served.zip"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        zip = file.readAll();
    }
    server.bodies.insert("/Lumetra.zip", zip);
    setSetting(QStringLiteral("Update/Url"), server.url(QStringLiteral("/Lumetra.zip")));
    // Removes the setting however the test ends. Declared before the dialog, it runs after the
    // dialog is gone.
    auto clearUrl = qScopeGuard([this] { setSetting(QStringLiteral("Update/Url"), QVariant()); });
    auto dialog = makeDialog();
    radio(*dialog, QStringLiteral("Online Download"))->click();
    QCOMPARE(statusLog(*dialog), QStringLiteral("Click Download to retrieve the online update package."));
    QPushButton *download = child<QPushButton>(*dialog, "firmwareDownloadButton");
    QVERIFY(download->isVisible() || !dialog->isVisible());
    // Connected before the click, so that the first report cannot be missed.
    QSignalSpy progress(dialog->downloader(), &OnlinePackageDownloader::progressChanged);
    download->click();
    QCOMPARE(download->text(), QStringLiteral("Downloading..."));
    QVERIFY(!download->isEnabled());
    QVERIFY(!updateEnabled(*dialog));
    QCOMPARE(stageLabel(*dialog)->text(), QStringLiteral("Downloading update package..."));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->activePackage().valid, WaitMs);
    QVERIFY(progress.count() >= 2);
    // The last report must have received equal to total, and both equal to the size of the served
    // file, so the bar ends full and the file is complete.
    QCOMPARE(progress.last(), (QVariantList{qint64(zip.size()), qint64(zip.size())}));
    QCOMPARE(download->text(), QStringLiteral("Download"));
    QVERIFY(updateEnabled(*dialog));
    QCOMPARE(downloadFolders().size(), 1);
    // Remembered because the second download goes to a folder with another name; that this path no
    // longer exists shows that the first folder was removed and not reused.
    const QString first = dialog->onlinePackagePath();
    QVERIFY(QFileInfo::exists(first));

    // A second download replaces the first folder and its file.
    download->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->activePackage().valid, WaitMs);
    QVERIFY(!QFileInfo::exists(first));
    QCOMPARE(downloadFolders().size(), 1);
    // The download folder belongs to the dialog and ends with it.
    dialog.reset();
    QVERIFY(downloadFolders().isEmpty());
}

void FirmwareUpdateDialogTest::downloadWithoutLengthShowsBusyBar()
{
    PackageServer server;
    // No length and no body: the total is unknown and not one byte arrives, which keeps the bar in
    // the state to be checked for as long as the test needs.
    server.withLength = false;
    server.hold = true;
    server.bodies.insert("/Lumetra.zip", QByteArray(1000, 'z'));
    setSetting(QStringLiteral("Update/Url"), server.url(QStringLiteral("/Lumetra.zip")));
    auto clearUrl = qScopeGuard([this] { setSetting(QStringLiteral("Update/Url"), QVariant()); });
    auto dialog = makeDialog();
    dialog->show();
    radio(*dialog, QStringLiteral("Online Download"))->click();
    QSignalSpy progress(dialog->downloader(), &OnlinePackageDownloader::progressChanged);
    child<QPushButton>(*dialog, "firmwareDownloadButton")->click();
    // A report must come even though no data has arrived, because it is what switches the bar to
    // its busy look.
    QVERIFY(progress.wait(WaitMs));
    QProgressBar *bar = child<QProgressBar>(*dialog, "firmwareProgress");
    // A QProgressBar whose minimum and maximum are both 0 shows a moving busy indicator instead of
    // a percentage.
    QCOMPARE(bar->maximum(), 0); // a busy indicator
    QCOMPARE(bar->parentWidget()->findChildren<QLabel *>().last()->text(), QStringLiteral("0 B"));
    grab(*dialog, QStringLiteral("download-unknown-length-en-dark"));
    // Closing cancels the transfer and takes the folder with it.
    dialog.reset();
    QVERIFY(downloadFolders().isEmpty());
}

// The worker is held just before it opens its file in the download folder while the dialog
// closes: the folder may go only once the worker has ended, or what the worker writes keeps the
// folder in the user's temporary folder for good.
void FirmwareUpdateDialogTest::closingEndsTheDownloadBeforeItsFolderGoes()
{
    PackageServer server;
    server.hold = true;
    server.bodies.insert("/Lumetra.zip", QByteArray(1000, 'z'));
    setSetting(QStringLiteral("Update/Url"), server.url(QStringLiteral("/Lumetra.zip")));
    auto clearUrl = qScopeGuard([this] { setSetting(QStringLiteral("Update/Url"), QVariant()); });
    auto dialog = makeDialog();
    radio(*dialog, QStringLiteral("Online Download"))->click();
    std::atomic_bool held{false};
    // -1 means the hook has not finished, 0 that the folder was still there when the hook's wait
    // ended, 1 that the folder had gone while the worker was still at work.
    std::atomic_int folderWentFirst{-1};
    // Runs in the download worker, which is why the two variables it shares with the test are
    // atomic. The hook refers to locals of this test, so the worker has to be finished before the
    // test returns.
    dialog->downloader()->setTargetOpenHook([&](const std::function<bool()> &downloaderGone) {
        held = true;
        QDeadlineTimer deadline(WaitMs);
        // Spins until the downloader is being taken down or the folder disappears, whichever comes
        // first. The deadline keeps a dialog that does neither from hanging the test.
        while (!downloaderGone() && !downloadFolders().isEmpty() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        folderWentFirst = downloadFolders().isEmpty() ? 1 : 0;
    });
    child<QPushButton>(*dialog, "firmwareDownloadButton")->click();
    // Once held is set the worker is inside the hook, so closing the dialog now meets it at
    // exactly the point of interest.
    QTRY_VERIFY_WITH_TIMEOUT(held, WaitMs);
    QCOMPARE(downloadFolders().size(), 1);
    dialog.reset();
    // Read without a wait: the dialog's destruction has to wait for the worker, so the hook must
    // have stored its result by now. A -1 here would mean that it did not wait.
    QCOMPARE(folderWentFirst.load(), 0);
    QVERIFY(downloadFolders().isEmpty());
}

// A good package with firmware for other hardware says why Update stays disabled, where the
// user reads: above the release notes, and on the button.
void FirmwareUpdateDialogTest::firmwareForOtherHardwareSaysWhy()
{
    auto dialog = makeDialog();
    pick(*dialog, writePackage(firmwarePackage("2.4.9", "KTD5"), QStringLiteral("other-hardware.zip")));
    const QString reason = QStringLiteral("Firmware magic KTD5 does not match connected hardware CRV0.2.");
    // The reason comes first, then an empty line, then the release notes, so the notes are kept
    // and not replaced.
    QTRY_COMPARE(statusLog(*dialog), reason + QStringLiteral("\n\nFirmware 2.4.9\n"));
    // The package itself is sound, so the validation line still says valid. Only the match with
    // the connected device fails, and that is reported separately.
    QCOMPARE(validation(*dialog),
             QStringLiteral("Update package is valid. Components: Firmware. Firmware magic: KTD5"));
    QVERIFY(!updateEnabled(*dialog));
    QCOMPARE(child<QPushButton>(*dialog, "firmwareUpdateButton")->toolTip(), reason);
    // A click that reaches the dialog all the same (a stale button) is refused with the reason.
    Controls::MessageDialog::takeRecords();
    // The signal is emitted directly because click() does nothing on a disabled button. This
    // reaches the dialog's own check behind the button.
    emit child<QPushButton>(*dialog, "firmwareUpdateButton")->clicked();
    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().text, reason);
    QVERIFY(!dialog->isBusy());
    QVERIFY(stagingFolders().isEmpty());

    // A package that fits shows its notes alone again.
    pick(*dialog, writePackage(firmwarePackage("2.4.8"), QStringLiteral("fits.zip")));
    QTRY_COMPARE(statusLog(*dialog), QStringLiteral("Firmware 2.4.8\n"));
    QVERIFY(updateEnabled(*dialog));
    // The tooltip must go together with the reason, or an enabled button would still explain why
    // it is disabled.
    QVERIFY(child<QPushButton>(*dialog, "firmwareUpdateButton")->toolTip().isEmpty());
}

void FirmwareUpdateDialogTest::failedDownloadSaysWhy()
{
    // No bodies are set, so the server answers each request with 404.
    PackageServer server;
    setSetting(QStringLiteral("Update/Url"), server.url(QStringLiteral("/none.zip")));
    auto clearUrl = qScopeGuard([this] { setSetting(QStringLiteral("Update/Url"), QVariant()); });
    auto dialog = makeDialog();
    radio(*dialog, QStringLiteral("Online Download"))->click();
    QSignalSpy finished(dialog->downloader(), &OnlinePackageDownloader::finished);
    child<QPushButton>(*dialog, "firmwareDownloadButton")->click();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(validation(*dialog), QStringLiteral("Online update download failed: HTTP 404"));
    QCOMPARE(stageLabel(*dialog)->text(), QStringLiteral("Download failed"));
    QVERIFY(!updateEnabled(*dialog));
    QVERIFY(dialog->onlinePackagePath().isEmpty());
    // After a failure the folder itself remains until the dialog is closed, but no partial file
    // may be left in it that could be taken for a package.
    const QStringList folders = downloadFolders();
    QCOMPARE(folders.size(), 1);
    QVERIFY(QDir(QDir(QDir::tempPath()).filePath(folders.first())).entryList(QDir::Files).isEmpty());
}

void FirmwareUpdateDialogTest::unusableUrlSettingIsRefused()
{
    setSetting(QStringLiteral("Update/Url"), QStringLiteral("ftp://updates.example.com/Lumetra.zip"));
    auto clearUrl = qScopeGuard([this] { setSetting(QStringLiteral("Update/Url"), QVariant()); });
    auto dialog = makeDialog();
    radio(*dialog, QStringLiteral("Online Download"))->click();
    child<QPushButton>(*dialog, "firmwareDownloadButton")->click();
    // Checked straight after the click, without a wait: a setting of this kind is refused before a
    // transfer starts, so no download folder is made either.
    QCOMPARE(validation(*dialog), QStringLiteral("The CORVANE online update URL configuration is invalid."));
    QCOMPARE(stageLabel(*dialog)->text(), QStringLiteral("Download failed"));
    QVERIFY(downloadFolders().isEmpty());

    // Plain http to another computer never leaves this one.
    setSetting(QStringLiteral("Update/Url"), QStringLiteral("http://updates.example.com/Lumetra.zip"));
    child<QPushButton>(*dialog, "firmwareDownloadButton")->click();
    QCOMPARE(validation(*dialog),
             QStringLiteral("Online update download failed: Update downloads need an https URL: "
                            "http://updates.example.com/Lumetra.zip"));
    // The other tests download over plain http from the loopback address and succeed, so the
    // refusal depends on the host as well as on the scheme.
    QVERIFY(!dialog->downloader()->isRunning());
}

void FirmwareUpdateDialogTest::notificationPreferenceIsStored()
{
    auto dialog = makeDialog();
    QCheckBox *box = dialog->findChild<QCheckBox *>();
    QVERIFY(box->isChecked());
    box->setChecked(false);
    // Read from the settings file through a separate object, to see what was stored and not merely
    // what the check box shows.
    QCOMPARE(QSettings(applicationSettingsFilePath(), QSettings::IniFormat)
                 .value(QStringLiteral("Update/Notification"))
                 .toBool(),
             false);
    // The preference must be applied when a new dialog is built; the first one is still open and
    // would not show that.
    auto again = makeDialog();
    QVERIFY(!again->findChild<QCheckBox *>()->isChecked());
    // Switches the preference on again, because the settings outlive this test and
    // checkedMarksStandOut() expects a checked box.
    again->findChild<QCheckBox *>()->setChecked(true);
}

namespace {

// The indicator square of a radio button or check box as it is painted.
QImage indicatorOf(QAbstractButton *button, QStyle::SubElement element)
{
    // initFrom() copies size and state from the button, from which the style works out where its
    // indicator lies. The picture is brought to RGB32 so that the grey levels are compared without
    // transparency.
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect rect = button->style()->subElementRect(element, &option, button);
    return button->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(rect);
}

int differingPixels(const QImage &a, const QImage &b)
{
    // Counts a pixel only if its grey level differs by more than 60 of 255, so slight shading is
    // ignored: 200 against 130 counts, 200 against 150 does not. Images of different size are
    // compared over their common part.
    int count = 0;
    for (int y = 0; y < qMin(a.height(), b.height()); ++y)
        for (int x = 0; x < qMin(a.width(), b.width()); ++x)
            if (qAbs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 60)
                ++count;
    return count;
}

// Brightest less darkest grey level: a mark must stand out from the box it is drawn in.
int contrast(const QImage &image)
{
    int low = 255;
    int high = 0;
    // Leaves out the outermost pixel on each side, so that the box's own border is not taken for
    // the mark. A tick of grey 230 on a ground of 40 gives 190.
    for (int y = 1; y < image.height() - 1; ++y)
        for (int x = 1; x < image.width() - 1; ++x) {
            low = qMin(low, qGray(image.pixel(x, y)));
            high = qMax(high, qGray(image.pixel(x, y)));
        }
    return high - low;
}

} // namespace

void FirmwareUpdateDialogTest::checkedMarksStandOut_data()
{
    QTest::addColumn<int>("theme");
    QTest::newRow("light") << int(Controls::ThemeManager::Light);
    QTest::newRow("dark") << int(Controls::ThemeManager::Dark);
}

// The chosen source's dot and the notification's tick must be plain to see in either theme.
void FirmwareUpdateDialogTest::checkedMarksStandOut()
{
    QFETCH(int, theme);
    // Named so that it stays in place until the test ends, and created before the dialog so that
    // the dialog is built with this theme.
    const RowLook look(QStringLiteral("English"), theme);
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The tests rely on the order in which the dialog creates them: 0 is the online source, 1 the
    // built-in firmware, 2 the offline package, which is chosen at the start.
    const QList<QRadioButton *> radios = dialog->findChildren<QRadioButton *>();
    QCOMPARE(radios.size(), 3);
    QVERIFY(radios.at(2)->isChecked() && !radios.at(1)->isChecked());
    const QImage dot = indicatorOf(radios.at(2), QStyle::SE_RadioButtonIndicator);
    const QImage empty = indicatorOf(radios.at(1), QStyle::SE_RadioButtonIndicator);
    // Equal sizes are required because differingPixels() would otherwise quietly compare only the
    // overlap.
    QVERIFY(!dot.isNull() && dot.size() == empty.size());
    // Nine pixels is the area of a dot of 3 by 3, the least that counts as visible here. A failure
    // prints the number found.
    QVERIFY2(differingPixels(dot, empty) >= 9, qPrintable(QString::number(differingPixels(dot, empty))));

    QCheckBox *box = dialog->findChild<QCheckBox *>();
    QVERIFY(box->isChecked());
    const QImage tick = indicatorOf(box, QStyle::SE_CheckBoxIndicator);
    // There is no second, unchecked box to compare with, so the tick is measured against the
    // ground inside its own box.
    QVERIFY2(contrast(tick) >= 150, qPrintable(QString::number(contrast(tick))));
}

void FirmwareUpdateDialogTest::indicatorBordersStandOut_data()
{
    QTest::addColumn<bool>("checked");
    QTest::newRow("unchecked") << false;
    QTest::newRow("checked") << true;
}

// In the dark theme the square of a check box and the ring of a radio button stand 3 : 1 from the
// dialog's ground, enabled or not; a disabled one is still told apart from an enabled one.
void FirmwareUpdateDialogTest::indicatorBordersStandOut()
{
    QFETCH(bool, checked);
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QCheckBox *box = dialog->findChild<QCheckBox *>();
    const QList<QRadioButton *> radios = dialog->findChildren<QRadioButton *>();
    QCOMPARE(radios.size(), 3);
    // Radio 2 is the chosen source; radio 0 another one.
    QAbstractButton *radio = radios.at(checked ? 2 : 0);
    box->setChecked(checked);
    // The cast gives both list elements the same pointer type, without which the type of the list
    // could not be deduced.
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(box), radio}) {
        QCOMPARE(button->isChecked(), checked);
        const QStyle::SubElement element =
            button == box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator;
        // Index 0 holds the enabled border, index 1 the disabled one, for the comparison after the
        // inner loop.
        QColor borders[2];
        for (bool enabled : {true, false}) {
            button->setEnabled(enabled);
            QStyleOptionButton option;
            option.initFrom(button);
            // The rectangle is moved into the dialog's coordinates, because the picture shows the
            // whole dialog: the ground beside the button is needed as well.
            const QRect rect = button->style()
                                   ->subElementRect(element, &option, button)
                                   .translated(button->mapTo(dialog.get(), QPoint()));
            const QImage picture = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Three pixels to the left of the indicator at the same height. That spot has to be
            // bare dialog ground, so a layout that puts something there would spoil the
            // measurement.
            const QColor ground = picture.pixelColor(rect.left() - 3, rect.center().y());
            // The left edge at mid height; a ring's edge is antialiased, so its stronger pixel.
            QColor border = picture.pixelColor(rect.left(), rect.center().y());
            const QColor inner = picture.pixelColor(rect.left() + 1, rect.center().y());
            // Takes whichever of the two pixels stands out more: with 2.1 on the edge and 3.4 just
            // inside, 3.4 is what counts.
            if (Controls::contrastRatio(inner, ground) > Controls::contrastRatio(border, ground))
                border = inner;
            const double ratio = Controls::contrastRatio(border, ground);
            QVERIFY2(ratio >= 3.0,
                     qPrintable(QStringLiteral("%1 %2: border %3 on %4, %5 : 1")
                                    .arg(QLatin1String(button->metaObject()->className()),
                                         enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                                         border.name(), ground.name())
                                    .arg(ratio, 0, 'f', 2)));
            borders[enabled ? 0 : 1] = border;
        }
        // Both borders already pass against the ground; this asks in addition that they differ
        // from each other, so that a disabled control does not look like an enabled one.
        QVERIFY2(Controls::contrastRatio(borders[0], borders[1]) >= 1.2,
                 qPrintable(borders[0].name() + QLatin1Char(' ') + borders[1].name()));
        // The inner loop ends with the button disabled, so it is switched on again before the next
        // one is measured.
        button->setEnabled(true);
    }
}

// Takes one dialog through its states and saves a picture of each, named by step, language and
// theme. It checks only that the states are reached, not what the pictures show. Captions are
// translated here, so controls are found by object name or index.
void FirmwareUpdateDialogTest::capture(const QString &language, const QString &theme)
{
    const QString suffix = QLatin1Char('-') + language + QLatin1Char('-') + theme;
    Controls::MessageDialog::setScriptedAnswers(QVector<int>(20, QDialog::Accepted).toList());
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    grab(*dialog, QStringLiteral("1-start") + suffix);
    pick(*dialog, writePackage(firmwarePackage("2.4.5", "KWB5", 255), QStringLiteral("bad-grab.zip")));
    grab(*dialog, QStringLiteral("2-invalid") + suffix);
    pick(*dialog, writePackage(packageEntries(completePackageFiles()), QStringLiteral("good-grab.zip")));
    grab(*dialog, QStringLiteral("3-valid") + suffix);
    pick(*dialog, writePackage(firmwarePackage("2.4.9", "KTD5"), QStringLiteral("other-hardware-grab.zip")));
    grab(*dialog, QStringLiteral("3b-other-hardware") + suffix);
    pick(*dialog, writePackage(firmwarePackage("2.4.6"), QStringLiteral("fw-grab.zip")));
    QSignalSpy finished(m_cfg.get(), &Cfg::firmwareUpdateFinished);
    QSignalSpy progress(m_cfg.get(), &Cfg::firmwareUpdateProgress);
    QTRY_VERIFY2(updateEnabled(*dialog), qPrintable(validation(*dialog)));
    child<QPushButton>(*dialog, "firmwareUpdateButton")->click();
    // Waits for the first progress report, so that the picture is taken while the write is under
    // way and not before it has begun.
    QVERIFY2(progress.wait(WaitMs), qPrintable(statusLog(*dialog)));
    grab(*dialog, QStringLiteral("4-writing") + suffix);
    QVERIFY(finished.wait(WaitMs));
    QTRY_VERIFY(!dialog->isBusy());
    grab(*dialog, QStringLiteral("5-completed") + suffix);
    dialog->findChildren<QRadioButton *>().at(1)->click(); // built-in, whatever its caption

    grab(*dialog, QStringLiteral("6-builtin") + suffix);
    // No server is expected at this address, so the download fails without a PackageServer and the
    // failure can be photographed.
    setSetting(QStringLiteral("Update/Url"), QStringLiteral("http://127.0.0.1:1/none.zip"));
    dialog->findChildren<QRadioButton *>().at(0)->click();
    QSignalSpy downloaded(dialog->downloader(), &OnlinePackageDownloader::finished);
    child<QPushButton>(*dialog, "firmwareDownloadButton")->click();
    QVERIFY(downloaded.wait(WaitMs));
    grab(*dialog, QStringLiteral("7-download-failed") + suffix);
    setSetting(QStringLiteral("Update/Url"), QVariant());
    Controls::MessageDialog::takeRecords();
}

void FirmwareUpdateDialogTest::grabsInEveryState()
{
    LookWalk walk;
    QVERIFY(walk.loadLanguages());
    for (const Look &look : walk.looks()) {
        walk.apply(look);
        capture(look.languageTag, look.themeTag);
        // A failed check inside capture() returns from that function only, so the loop has to ask
        // for itself whether to go on with the next look.
        if (QTest::currentTestFailed())
            return;
    }
    // The Chinese table reached the dialog.
    Utils::StyleHelper::setCurrentLanguage(chineseLanguage());
    // A new dialog, built after the language was set, so that its title comes from the table
    // loaded now.
    auto dialog = makeDialog();
    QCOMPARE(dialog->windowTitle(), QString::fromUtf8("更新"));
}

// Written out instead of using QTEST_MAIN, because the installed configuration has to be chosen
// after the application exists and before the first dialog is built.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The theme's style sheets come from the installation tree.
    TestPaths::useInstalledConfiguration();
    // Entries is the type of a test data column, so Qt's type system has to know it.
    qRegisterMetaType<Entries>();
    // Created after the application and so destroyed before it, which lets the members go while
    // the application still exists.
    FirmwareUpdateDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_firmwareupdatedialog.moc"
