/*
 * Drives a real MainWindow, its menus, dialogs and keypad through Qt Test, plus a few helpers that
 * need no window. Most tests hand the window an ExternalProcessManager that has started nothing;
 * the connected ones select a device in InstanceContext, copy its identity to the manager, start
 * the server and then build the window, in that order. From there an edit travels from a registry
 * property through the window's configurator to the server and comes back as an applied
 * configuration. Properties, theme, hardware settings, notifications and the selected device live
 * in process-wide singletons that outlast each window, so tests put back much of what they change.
 */
#include "calibration/calibrationpanel.h"
#include "contrast.h"
#include "controls/filedialogs.h"
#include "controls/messagedialog.h"
#include "controls/notificationmessage.h"
#include "controls/rightpanel.h"
#include "device/vnaasyncconfigurator.h"
#include "dialogs/messagedialogs.h"
#include "files/dataexportmanager.h"
#include "mainwindow/aboutdialog.h"
#include "mainwindow/autobrightness.h"
#include "mainwindow/hardwarecontroller.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/preferencedialog.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/titlebar.h"
#include "presentation/input/baseunitadapter.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "presentation/widgets/lockwidget.h"
#include "propertybinding/propertybinding.h"
#include "propertysystem/propertymanager.h"
#include "propertysystem/propertymetadata.h"
#include "runtime/deviceconnectmenu.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "runtime/startupsplashscreen.h"
#include "scpiforward/scpiforwardingdialog.h"
#include "sidepages/freqpanel.h"
#include "sidepages/sweepsetuppanel.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "update/firmwareupdatedialog.h"
#include "utils/translator.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTouchDevice>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/types.h>

using PropertySystem::IProperty;
using PropertySystem::PropertyManager;

namespace {

// Initialized before main runs, while no QApplication exists yet; saveGrab creates the directory
// itself on demand.
const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("mainwindow"));

// Callers mostly dereference the result at once, so the name has to be registered by then. The
// tests here look properties up after constructing a MainWindow.
IProperty *registryProperty(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name));
}

// Signal 0 delivers nothing and just asks whether the process can be signalled. The pid > 0 guard
// matters because kill() treats 0 and negative numbers as process groups, so a pid of 0 would look
// alive. A child that has exited but has not been reaped still counts as alive, which is one
// reason callers poll for its end.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// The pictures are for people to look at: the outcome of mkpath and save is not checked, so a
// failed write does not fail a test. mkpath also succeeds on an existing folder, so it can run for
// every picture.
void saveGrab(QWidget *widget, const QString &name)
{
    QDir().mkpath(GrabFolder);
    widget->grab().save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, all in one process and on one
// fixture object. A slot ending in _data supplies the rows for the slot of the same name and is
// not a test itself.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these three by name: initTestCase once before the tests, cleanupTestCase once
    // after them, and cleanup after every test function, or after every row of a data-driven one.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void noDeviceWindow();
    void menuPagesReachable_data();
    void menuPagesReachable();
    void sweepChangesSaveState();
    void titleBarDialogsOpen();
    void dialogsBuiltWhenFirstOpened();
    void powerInputStep_data();
    void powerInputStep();
    void frequencyInputStep();
    void discreteIfbw_data();
    void discreteIfbw();
    void ifbwKeypadSteps();
    void sweepStepFollowsMode();
    void sweepModeKeepsItsCaptionWhileBusy();
    void frequencyEditReachesServer();
    void switchToAnotherDevice();
    void readyFileNeverComes();
    void closeStopsServer();
    void exitDialogAskedOnce();
    void deviceMenuDiscoversAndSelects();
    void deviceMenuRefreshPausesForUpdateDialog();
    void hardwareReportsUnsupported();
    void touchFeedbackThrottle();
    void splashPresentationWait();
    void messageDialogTexts();
    void titleBarRunState();
    void themeFromSettings_data();
    void themeFromSettings();
    void persistLanguageStoresChoice_data();
    void persistLanguageStoresChoice();

private:
    // Holds the files the tests work on. It is removed with the fixture object, thus after
    // cleanupTestCase has released the instance contexts.
    QTemporaryDir m_root;
};

// A failure here makes Qt Test skip the tests altogether. The directory is checked first because
// an invalid QTemporaryDir has an empty path, which would then be used as the root.
void MainWindowTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
}

// Has to happen while m_root still exists, since the directory goes away with the fixture.
void MainWindowTest::cleanupTestCase()
{
    InstanceContext::releaseAll();
}

// Also runs when a check has ended a test early, so a keypad or message box left open does not
// reach the next test. topLevelWidgets() returns a list of its own, so closing widgets while
// walking it does not disturb the loop.
void MainWindowTest::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<Controls::TouchNumKeyboard *>(widget) ||
            qobject_cast<Controls::MessageDialog *>(widget))
            widget->close();
    // The returned records are dropped on purpose: messageDialogTexts expects exactly two, so none
    // may be left over from earlier tests.
    Controls::MessageDialog::takeRecords();
}

// Checks the start without an instrument: title, menu, minimum size, and that the window counts as
// ready to present although no trace will arrive.
void MainWindowTest::noDeviceWindow()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    // The constructor takes the unique_ptr by reference and moves the manager out of it. Later
    // access has to go through window.processManager(), and a pid needed afterwards must be read
    // before this point.
    QVERIFY(!manager);
    QCOMPARE(window.windowTitle(), QStringLiteral("Lumetra"));
    QVERIFY(window.isDeviceUnavailable());
    QVERIFY(window.isStartupPresentationReady());
    // The position in this list is the page index used in other tests: 0 opens Frequency, 2 opens
    // F_Sweep, and menuPagesReachable uses 3 to 6. Inserting a title in front of these shifts
    // those numbers.
    QCOMPARE(
        window.menuContainer()->titles(),
        QStringList({QStringLiteral("Frequency"), QStringLiteral("Power"), QStringLiteral("F_Sweep"),
                     QStringLiteral("Calibration"), QStringLiteral("Analysis"), QStringLiteral("F_System"),
                     QStringLiteral("Data"), QStringLiteral("FactoryCal"), QStringLiteral("Z38 Test"),
                     QStringLiteral("Z38PCBA TEST"), QStringLiteral("RQ14 Test")}));
    QCOMPARE(window.minimumSize(), QSize(1280, 850));
    QVERIFY(window.width() >= 1280 && window.height() >= 850);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    saveGrab(&window, QStringLiteral("mainwindow-nodevice"));
    QVERIFY(window.menuContainer()->showPage(0));
    saveGrab(&window, QStringLiteral("mainwindow-frequency-page"));
    // isVisible() is false for every child of a window that is not shown, so this check means
    // something only because the window was exposed above.
    window.hideRightPanel(true);
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("rightPanelWidget"))->isVisible());
}

// Each row gives a position in the menu, the class of the page expected there and the name of its
// picture. The class name is compared with QMetaObject::className(), which includes a namespace,
// so moving a panel into one changes the expected text.
void MainWindowTest::menuPagesReachable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("grabName");
    QTest::newRow("calibration") << 3 << "CalibrationPanel"
                                 << "mainwindow-calibration-page";
    QTest::newRow("analysis") << 4 << "SearchPanel"
                              << "mainwindow-analysis-page";
    QTest::newRow("reference") << 5 << "ReferenceSystemPanel"
                               << "mainwindow-fsystem-page";
    QTest::newRow("data") << 6 << "SystemPanel"
                          << "mainwindow-data-page";
}

// Opens the page with a real click on its menu button rather than with showPage(), so the button's
// connection is covered too. Each row gets a window of its own.
void MainWindowTest::menuPagesReachable()
{
    QFETCH(int, index);
    QFETCH(QString, className);
    QFETCH(QString, grabName);
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MenuContainer *menu = window.menuContainer();
    QPushButton *button = menu->menuButton(index);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // Polled, so the page change may also complete through the event loop after the click.
    QTRY_COMPARE(menu->currentPage(), index);
    QWidget *page = menu->pages().at(index);
    QCOMPARE(QString::fromLatin1(page->metaObject()->className()), className);
    QTRY_VERIFY(page->isVisible());
    saveGrab(&window, grabName);
    // Only the calibration page has a typed accessor to compare; it must return the very widget in
    // the page list, not a second panel.
    if (index == 3)
        QCOMPARE(static_cast<QWidget *>(menu->calibrationPanel()), page);
    // The Data page starts with the exporter's Touchstone availability (no data yet: off).
    if (index == 6) {
        auto *touchstone = page->findChild<QPushButton *>(QStringLiteral("exportTouchStone"));
        QVERIFY(touchstone);
        QCOMPARE(touchstone->isEnabled(), window.session()->dataExport()->isTouchstoneS2PAvailable());
    }
    QVERIFY(menu->goBack());
}

// Follows an edit all the way to the saved session file: start-up save first, then three quick
// edits whose saves must go to the same path.
void MainWindowTest::sweepChangesSaveState()
{
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    // Runs on early returns from a failed check as well. Being declared before the window, it is
    // destroyed after it, so the device stays selected until the window and the manager it owns
    // are gone.
    auto restore = qScopeGuard([]() { InstanceContext::switchDevice(QString(), QString()); });
    auto manager = std::make_unique<ExternalProcessManager>();
    // The identity is read back from InstanceContext instead of being repeated, so the server is
    // started for exactly the device just selected.
    manager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    QVERIFY2(manager->startServer(QStringLiteral("127.0.0.1"), 19542, 500), qPrintable(manager->lastError()));
    // True goes with a server that is already running; the tests without a started server pass
    // false.
    MainWindow window(manager, true);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
    SessionStateController *state = window.session()->state();
    QSignalSpy saved(state, &SessionStateController::stateSaved);
    // The start-up restore arms the first save of the session.
    QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 30000);
    // stateSaved carries the path of the file and a success flag. The path is kept to show that
    // later saves go to the same file.
    const QString path = saved.first().at(0).toString();
    QVERIFY(saved.first().at(1).toBool());
    // Waits until no start-up save is outstanding before clearing the spy, so what it records from
    // here on comes from the edits below.
    QTRY_VERIFY_WITH_TIMEOUT(!state->pendingStateSave(), 30000);
    saved.clear();

    QSignalSpy applied(window.configurator(), &VnaAsyncConfigurator::appliedConfigChanged);
    IProperty *startFrequency = registryProperty("VNA_Start_Frequency");
    // Setting the value alone is not a finished edit; the emitted signal plays the part of the
    // user confirming it. The loop does not return to the event loop between the edits, so all
    // three are made before any queued work or timer runs.
    for (double start : {1.1e9, 1.2e9, 1.3e9}) {
        startFrequency->setValue(start);
        emit startFrequency->editingFinished();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 30000);
    // The last record is compared because several saves may have arrived by now.
    QCOMPARE(saved.last().at(0).toString(), path);
    QVERIFY(saved.last().at(1).toBool());
    // Many changes in quick succession are one save, not one per change.
    QVERIFY(saved.count() < applied.count() + 1);
    QVERIFY(QFileInfo::exists(path));
}

// Opens the title bar's dialogs through their menu actions and compares SCPI forwarding before and
// after a device is selected.
void MainWindowTest::titleBarDialogsOpen()
{
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenu *system = window.titleBar()->systemMenu();
    // Actions are looked up by object name, because their texts depend on the language. The
    // returned pointer is null for an unknown name, hence the check of the three names before they
    // are triggered.
    auto action = [system](const char *name) { return system->findChild<QAction *>(QLatin1String(name)); };
    QVERIFY(action("preferenceAction") && action("scpiAction") && action("aboutAction"));
    QVERIFY(window.titleBar()->fileMenu()->findChild<QAction *>(QStringLiteral("savePresetAction")));
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("btnReset"))->isVisibleTo(window.titleBar()));

    // Without a device forwarding has nothing to forward to.
    action("scpiAction")->trigger();
    QCOMPARE(Controls::NotificationMessage::instance()->lastMessage(),
             QStringLiteral("Select a device in System > Connect first."));
    QVERIFY(window.forwardingDialog()->isHidden());
    QVERIFY(!window.forwardingConfig().Enabled);

    // Save Preset and Open Preset go through the shared file dialogs to a setup file.
    QTemporaryDir setups;
    QVERIFY(setups.isValid());
    const QString setupPath = setups.filePath(QStringLiteral("bench.vnaz"));
    // The scripted path takes the place of the user's choice, so it must be set before the action
    // is triggered.
    Controls::SaveFileDlg::setScriptedPaths({setupPath});
    window.titleBar()->fileMenu()->findChild<QAction *>(QStringLiteral("savePresetAction"))->trigger();
    QTRY_VERIFY(QFileInfo::exists(setupPath));
    Controls::OpenFileDlg::setScriptedPaths({setupPath});
    // Opening the preset must not post a new message, so the text shown before is kept and
    // compared. This works whatever the save above has reported.
    const QString before = Controls::NotificationMessage::instance()->lastMessage();
    window.titleBar()->fileMenu()->findChild<QAction *>(QStringLiteral("openPresetAction"))->trigger();
    QCOMPARE(Controls::NotificationMessage::instance()->lastMessage(), before);

    action("aboutAction")->trigger();
    QTRY_VERIFY(window.aboutDialog()->isVisible());
    window.aboutDialog()->hide();
    action("preferenceAction")->trigger();
    QTRY_VERIFY(window.preferenceDialog()->isVisible());
    window.preferenceDialog()->hide();

    // No server is started here and the window stays the one built without a device: selecting a
    // device in InstanceContext is enough for the SCPI dialog to open.
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    // Declared after the window, so the selection is cleared while the window still exists, unlike
    // in the tests that start a server.
    auto restore = qScopeGuard([]() { InstanceContext::switchDevice(QString(), QString()); });
    action("scpiAction")->trigger();
    QTRY_VERIFY(window.forwardingDialog()->isVisible());
    // Loopback unless configured otherwise.
    QVERIFY(window.forwardingConfig().ListenAddress.isLoopback());
    saveGrab(window.forwardingDialog(), QStringLiteral("mainwindow-forwarding-dialog"));
    window.forwardingDialog()->hide();
}

// The dialogs the first screen does not show are not built at start; built on first opening, they
// show what changed meanwhile and keep their hook-ups, and a second opening finds the same one.
void MainWindowTest::dialogsBuiltWhenFirstOpened()
{
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Counted with findChildren rather than through window.aboutDialog() and its siblings, because
    // asking an accessor can itself bring the dialog into being: firmwareUpdateDialog() is used
    // that way in deviceMenuRefreshPausesForUpdateDialog.
    QVERIFY(window.findChildren<AboutDialog *>().isEmpty());
    QVERIFY(window.findChildren<PreferenceDialog *>().isEmpty());
    QVERIFY(window.findChildren<FirmwareUpdateDialog *>().isEmpty());
    QMenu *system = window.titleBar()->systemMenu();
    auto action = [system](const char *name) { return system->findChild<QAction *>(QLatin1String(name)); };

    // The setting is flipped before the dialog exists, so the dialog can only be right if it reads
    // the current state when it is built. With haptic false, for instance, the switch must come up
    // checked. The guard puts the shared setting back.
    const bool haptic = HardwareController::instance()->hapticFeedbackEnabled();
    auto restore =
        qScopeGuard([haptic] { HardwareController::instance()->setHapticFeedbackEnabled(haptic); });
    HardwareController::instance()->setHapticFeedbackEnabled(!haptic);
    action("preferenceAction")->trigger();
    QCOMPARE(window.findChildren<PreferenceDialog *>().size(), 1);
    PreferenceDialog *preference = window.findChild<PreferenceDialog *>();
    QTRY_VERIFY(preference->isVisible());
    QCOMPARE(preference->button(QStringLiteral("VibrationFeedback"))->isChecked(), !haptic);
    saveGrab(preference, QStringLiteral("late-preference"));
    // Its switches reach the window as from a dialog built at start.
    QVERIFY(!window.lockWidget()->getScreenLockEnable());
    // One click turns the screen lock on and the next turns it off, which covers both directions
    // and leaves the window unlocked for the rest of the test.
    QTest::mouseClick(preference->button(QStringLiteral("ScreenLock")), Qt::LeftButton);
    QTRY_VERIFY(window.lockWidget()->getScreenLockEnable());
    QTest::mouseClick(preference->button(QStringLiteral("ScreenLock")), Qt::LeftButton);
    QTRY_VERIFY(!window.lockWidget()->getScreenLockEnable());
    // Emitting the dialog's signal tests only its connection to the window, independent of the
    // switch's own state. The result is read at once, so the connection has to act synchronously.
    emit preference->autoBrightnessEnableChanged(true);
    QVERIFY(window.autoBrightness()->isEnabled());
    emit preference->autoBrightnessEnableChanged(false);
    preference->hide();
    // Opening a second time must show the existing dialog. A second instance would raise the count
    // to 2 and leave the first one, held in the preference pointer, hidden.
    action("preferenceAction")->trigger();
    QCOMPARE(window.findChildren<PreferenceDialog *>().size(), 1);
    QTRY_VERIFY(preference->isVisible());
    preference->hide();

    action("aboutAction")->trigger();
    QCOMPARE(window.findChildren<AboutDialog *>().size(), 1);
    QTRY_VERIFY(window.findChild<AboutDialog *>()->isVisible());
    saveGrab(window.findChild<AboutDialog *>(), QStringLiteral("late-about"));
    window.findChild<AboutDialog *>()->hide();
    action("aboutAction")->trigger();
    QCOMPARE(window.findChildren<AboutDialog *>().size(), 1);
    window.findChild<AboutDialog *>()->hide();

    action("updateAction")->trigger();
    QCOMPARE(window.findChildren<FirmwareUpdateDialog *>().size(), 1);
    QTRY_VERIFY(window.findChild<FirmwareUpdateDialog *>()->isVisible());
    saveGrab(window.findChild<FirmwareUpdateDialog *>(), QStringLiteral("late-update"));
    window.findChild<FirmwareUpdateDialog *>()->hide();
}

void MainWindowTest::powerInputStep_data()
{
    QTest::addColumn<double>("entered");
    QTest::addColumn<double>("step");
    QTest::newRow("2.4 rounds down") << 2.4 << 2.0;
    QTest::newRow("2.5 rounds away from zero") << 2.5 << 3.0;
    QTest::newRow("0.3 is raised to 1") << 0.3 << 1.0;
    QTest::newRow("whole number kept") << 5.0 << 5.0;
}

// A finished entry is corrected in the input property itself and then becomes the step of the
// three power properties.
void MainWindowTest::powerInputStep()
{
    QFETCH(double, entered);
    QFETCH(double, step);
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    IProperty *input = registryProperty("VNA_Power_Input_Step");
    QVERIFY(input);
    input->setValue(entered);
    emit input->editingFinished();
    QCOMPARE(input->value().toDouble(), step);
    // valueOr(-1) turns a missing step into a number that no row expects, so an unset step fails
    // the comparison instead of passing unnoticed.
    for (const char *name : {"VNA_Power_Level", "VNA_Start_Power", "VNA_Stop_Power"})
        QCOMPARE(::registryProperty(name)->metadata()->step().valueOr(-1), step);
}

// The entered step goes to start, stop and center frequency but not to the span, and a negative
// entry changes nothing.
void MainWindowTest::frequencyInputStep()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    IProperty *input = registryProperty("VNA_Freq_Input_Step");
    QVERIFY(input);
    // Read before the edit, because the test assumes no particular value for the span's step, only
    // that it stays the same.
    const double spanStep = registryProperty("VNA_Span_Frequency")->metadata()->step().valueOr(-1);
    input->setValue(5e6);
    emit input->editingFinished();
    for (const char *name : {"VNA_Start_Frequency", "VNA_Stop_Frequency", "VNA_Center_Frequency"})
        QCOMPARE(::registryProperty(name)->metadata()->step().valueOr(-1), 5e6);
    QCOMPARE(registryProperty("VNA_Span_Frequency")->metadata()->step().valueOr(-1), spanStep);
    // A rejected entry must leave the previous step in force: after -3 the start frequency still
    // steps by 5e6.
    input->setValue(-3.0);
    emit input->editingFinished();
    QCOMPARE(registryProperty("VNA_Start_Frequency")->metadata()->step().valueOr(-1), 5e6);
}

// Each row gives a bandwidth, a direction, the permitted range and the bandwidth expected next.
// Steps go along a fixed list of values, and a start between two entries moves to its neighbour on
// that side: from 1200, up gives 1500 and down gives 1000.
void MainWindowTest::discreteIfbw_data()
{
    QTest::addColumn<double>("current");
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("next");
    QTest::newRow("up from 1000") << 1000.0 << 1 << 15.0 << 75000.0 << 1500.0;
    QTest::newRow("down from 1000") << 1000.0 << -1 << 15.0 << 75000.0 << 750.0;
    QTest::newRow("up from 1200") << 1200.0 << 1 << 15.0 << 75000.0 << 1500.0;
    QTest::newRow("down from 1200") << 1200.0 << -1 << 15.0 << 75000.0 << 1000.0;
    QTest::newRow("up from 30000") << 30000.0 << 1 << 15.0 << 75000.0 << 40000.0;
    // 40000 and 75000 are neighbours in the list, so one step covers the whole distance.
    QTest::newRow("up from 40000") << 40000.0 << 1 << 15.0 << 75000.0 << 75000.0;
    // At either end of the range a further step stays put: 75000 up remains 75000, and in the next
    // row 15 down remains 15.
    QTest::newRow("up at the top") << 75000.0 << 1 << 15.0 << 75000.0 << 75000.0;
    QTest::newRow("down at the bottom") << 15.0 << -1 << 15.0 << 75000.0 << 15.0;
    // A start outside the range is brought to its nearest entry inside, whatever the direction: 10
    // becomes 15 both up and down, and 50000 with a maximum of 10000 becomes 10000 both ways.
    QTest::newRow("below range up") << 10.0 << 1 << 15.0 << 75000.0 << 15.0;
    QTest::newRow("below range down") << 10.0 << -1 << 15.0 << 75000.0 << 15.0;
    QTest::newRow("above range up") << 50000.0 << 1 << 15.0 << 10000.0 << 10000.0;
    QTest::newRow("above range down") << 50000.0 << -1 << 15.0 << 10000.0 << 10000.0;
    // The range 16 to 19 contains no list entry, so there is nothing to move to and the value is
    // returned unchanged. The same holds for direction 0 and for a minimum above the maximum in
    // the rows that follow.
    QTest::newRow("no entry in range") << 17.0 << 1 << 16.0 << 19.0 << 17.0;
    QTest::newRow("no direction") << 1000.0 << 0 << 15.0 << 75000.0 << 1000.0;
    QTest::newRow("limits crossed") << 1000.0 << 1 << 500.0 << 100.0 << 1000.0;
}

// nextDiscreteIfbw is a free function, so the rules can be checked without a window;
// ifbwKeypadSteps repeats two of these rows through the real keypad.
void MainWindowTest::discreteIfbw()
{
    QFETCH(double, current);
    QFETCH(int, direction);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, next);
    QCOMPARE(nextDiscreteIfbw(current, direction, minimum, maximum), next);
}

// Steps the bandwidth through the touch keypad, first along the discrete list, then by the
// ordinary step, and then checks which keys the keypad offers for different kinds of value.
void MainWindowTest::ifbwKeypadSteps()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    window.show();
    QVERIFY(window.menuContainer()->showPage(2));
    IProperty *ifbw = registryProperty("VNA_IF_Bandwidth");
    // No instrument is connected, so the test sets the range itself, the same 15 to 75000 used in
    // most rows of discreteIfbw_data.
    ifbw->metadata()->setMinValue(15);
    ifbw->metadata()->setMaxValue(75000);
    // A dynamic property on the bandwidth property selects discrete stepping; it is switched off
    // and on again below to compare the two ways.
    ifbw->setProperty("z38IfbwDiscreteStepsEnabled", true);
    auto *button = window.findChild<LabelButton *>(QStringLiteral("m_ifbwSpin"));
    QVERIFY(button);

    struct Step
    {
        double from;
        int key;
        double to;
    };
    // The same results as in the table: 30000 goes up to 40000, and 1200 goes down to 1000.
    for (const Step &step : {Step{30000, Qt::Key_Up, 40000}, Step{1200, Qt::Key_Down, 1000}}) {
        ifbw->setValue(step.from);
        // Created after the start value is set, so the count of 1 below belongs to the key press
        // alone.
        QSignalSpy finished(ifbw, &IProperty::editingFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        Controls::TouchNumKeyboard *keypad = openKeypad();
        QVERIFY(keypad);
        // The button is checked as long as its keypad is open. An arrow key applies the step and
        // also ends the entry, so the button is expected to become unchecked afterwards.
        QVERIFY(button->isChecked());
        // Keys go to the keypad's receiver, the adapter that turns input into a value, not to the
        // keypad widget.
        sendKey(keypad->receiver(), step.key);
        QCOMPARE(ifbw->value().toDouble(), step.to);
        QCOMPARE(finished.count(), 1);
        QTRY_VERIFY(!button->isChecked());
    }

    // Without discrete stepping the ordinary step applies.
    ifbw->setProperty("z38IfbwDiscreteStepsEnabled", false);
    // An ordinary step of 100 takes 1200 to 1300, a result the discrete list would not give:
    // there, up from 1200 leads to 1500.
    ifbw->metadata()->setStep(100);
    ifbw->setValue(1200.0);
    QTest::mouseClick(button, Qt::LeftButton);
    Controls::TouchNumKeyboard *keypad = openKeypad();
    QVERIFY(keypad);
    // A bandwidth takes a unit prefix and so a decimal point ("1.5k").
    QVERIFY(keypad->findChild<QPushButton *>(QStringLiteral("btnP"))->isEnabled());
    sendKey(keypad->receiver(), Qt::Key_Up);
    QCOMPARE(ifbw->value().toDouble(), 1300.0);
    QTRY_VERIFY(!button->isChecked());

    // A bandwidth that may be zero but never less offers no sign; the highest value itself is
    // taken, and text the keypad cannot read changes nothing.
    ifbw->metadata()->setMinValue(0);
    QTest::mouseClick(button, Qt::LeftButton);
    keypad = openKeypad();
    QVERIFY(keypad);
    QVERIFY(!keypad->findChild<QPushButton *>(QStringLiteral("btnC"))->isEnabled());
    auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keypad->receiver());
    QVERIFY(adapter);
    // NaN is what reaches the editor for text that is not a number. The bandwidth must stay at the
    // 1300 set by the previous step.
    emit adapter->editingFinished(qQNaN());
    QCOMPARE(ifbw->value().toDouble(), 1300.0);
    // The upper limit is inclusive: 75000 equals the maximum set above and is accepted.
    emit adapter->editingFinished(75000.0);
    QCOMPARE(ifbw->value().toDouble(), 75000.0);
    QTRY_VERIFY(!button->isChecked());
    // The property belongs to the registry and outlives this window, so the minimum goes back to
    // the 15 used before.
    ifbw->metadata()->setMinValue(15);

    // Points keep their ordinary stepping even while discrete IFBW stepping is on.
    ifbw->setProperty("z38IfbwDiscreteStepsEnabled", true);
    IProperty *points = registryProperty("VNA_Trace_Points");
    points->metadata()->setStep(1);
    points->setValue(401u);
    QTest::mouseClick(window.findChild<LabelButton *>(QStringLiteral("m_pointsSpin")), Qt::LeftButton);
    keypad = openKeypad();
    QVERIFY(keypad);
    saveGrab(keypad, QStringLiteral("keypad-points"));
    // A point count is a whole positive number: neither a decimal point nor a sign is offered.
    for (const char *key : {"btnP", "btnC"})
        QVERIFY2(!keypad->findChild<QPushButton *>(QLatin1String(key))->isEnabled(), key);
    QVERIFY(keypad->findChild<QPushButton *>(QStringLiteral("btn7"))->isEnabled());
    // And a key that does nothing looks it, in either theme: its caption reads far less than a
    // live key's.
    for (const Controls::ThemeManager::Theme theme :
         {Controls::ThemeManager::Dark, Controls::ThemeManager::Light}) {
        // The theme changes while the keypad is open, so the same buttons are measured in both
        // themes and must restyle themselves in place.
        Controls::ThemeManager::instance()->setTheme(theme);
        const Contrast::Reading live =
            Contrast::read(keypad->findChild<QPushButton *>(QStringLiteral("btn7"))->grab().toImage());
        for (const char *key : {"btnP", "btnC"}) {
            const Contrast::Reading dead =
                Contrast::read(keypad->findChild<QPushButton *>(QLatin1String(key))->grab().toImage());
            // The two limits leave a gap between them: a live key needs a contrast of at least 4.5
            // and a disabled one must stay below 3, on a different background. The message lists
            // every measured value, since the condition alone would not tell which part failed.
            QVERIFY2(live.ratio >= 4.5 && dead.ratio < 3.0 && dead.ground != live.ground,
                     qPrintable(QStringLiteral("theme %1 key %2: live %3:1 on %4, disabled %5:1 on %6")
                                    .arg(int(theme))
                                    .arg(QLatin1String(key))
                                    .arg(live.ratio)
                                    .arg(live.ground.name())
                                    .arg(dead.ratio)
                                    .arg(dead.ground.name())));
        }
        saveGrab(
            keypad,
            QStringLiteral("keypad-points-%1").arg(theme == Controls::ThemeManager::Dark ? "dark" : "light"));
    }
    // The theme manager is shared by all tests, so the dark theme is set again after the light
    // pass.
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    // Up from 401 with a step of 1 gives 402, although discrete stepping is still on for the
    // bandwidth.
    sendKey(keypad->receiver(), Qt::Key_Up);
    QCOMPARE(points->value().toDouble(), 402.0);
}

// A calibration (an opened preset loads its own) makes the sweep entries read-only and then
// editable again: Sweep Mode goes on naming its mode, never the number behind it.
void MainWindowTest::sweepModeKeepsItsCaptionWhileBusy()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    // The sweep panel is found without opening its page, so it exists as soon as the window is
    // constructed.
    auto *combo = window.findChild<SweepSetupPanel *>()->findChild<EnumTextButton *>(
        QStringLiteral("m_sweepModeCombo"));
    QVERIFY(combo);
    IProperty *mode = registryProperty("VNA_Sweep_Setting_Mode");
    // The index into this array is the mode number itself: 0 is Linear Freq and 3 is CW. The order
    // must follow the mode values.
    const char *captions[] = {"Linear Freq", "Log Freq", "Power", "CW"};
    // Going through 1, 2, 3 and then 0 makes each value differ from the one before and leaves the
    // shared mode property at 0.
    for (int value : {1, 2, 3, 0}) {
        mode->setValue(value);
        // Translated in the same way as the caption on the button, so the comparison does not
        // depend on which language is loaded.
        const QString caption = QCoreApplication::translate("VnaPropertyManager", captions[value]);
        QCOMPARE(combo->labelText(), caption);
        // Read-only must disable the button without touching its caption. The caption is compared
        // again after each switch, since either one could rewrite it.
        mode->setReadOnly(true);
        QCOMPARE(combo->labelText(), caption);
        QVERIFY(!combo->isEnabled());
        mode->setReadOnly(false);
        QCOMPARE(combo->labelText(), caption);
        QVERIFY(combo->isEnabled());
    }
}

// One step button serves several sweep modes: it is bound to the frequency step in mode 0 and to
// the power step in mode 2, and hidden in modes 1 and 3.
void MainWindowTest::sweepStepFollowsMode()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    auto *step = window.findChild<SweepSetupPanel *>()->findChild<LabelButton *>(QStringLiteral("m_step"));
    QVERIFY(step);
    IProperty *mode = registryProperty("VNA_Sweep_Setting_Mode");
    // Mode 0 appears twice so that the binding is checked both when coming from a hidden state at
    // mode 1 and again after mode 3. A null name means that no property may be bound.
    const struct
    {
        int mode;
        bool visible;
        const char *bound;
    } cases[] = {{1, false, nullptr},
                 {0, true, "VNA_Freq_Step"},
                 {2, true, "VNA_Power_Step"},
                 {3, false, nullptr},
                 {0, true, "VNA_Freq_Step"}};
    for (const auto &c : cases) {
        mode->setValue(c.mode);
        // The window is not shown in this test, so isVisible() would be false throughout;
        // isVisibleTo() tells whether the button itself is hidden within its parent.
        QCOMPARE(step->isVisibleTo(step->parentWidget()), c.visible);
        IProperty *bound = PropertySystem::PropertyBindingManager::boundProperty(step);
        // An unbound button yields an empty name on both sides of the comparison. Modes 1 and 3
        // therefore require that the binding is gone, not merely that the button is hidden.
        QCOMPARE(bound ? bound->name() : QString(), c.bound ? QString::fromLatin1(c.bound) : QString());
    }
}

// Types a start frequency into the keypad and waits until the server side reports it as applied,
// then checks that property and button show the applied value.
void MainWindowTest::frequencyEditReachesServer()
{
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    auto restore = qScopeGuard([]() { InstanceContext::switchDevice(QString(), QString()); });
    auto manager = std::make_unique<ExternalProcessManager>();
    manager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    QVERIFY2(manager->startServer(QStringLiteral("127.0.0.1"), 19542, 500), qPrintable(manager->lastError()));
    MainWindow window(manager, true);
    window.show();
    QSignalSpy connected(window.configurator(), &VnaAsyncConfigurator::connectionStateChanged);
    QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);

    // Created before the edit, so the configuration it causes cannot be missed.
    QSignalSpy applied(window.configurator(), &VnaAsyncConfigurator::appliedConfigChanged);
    QVERIFY(window.menuContainer()->showPage(0));
    auto *start = window.findChild<LabelButton *>(QStringLiteral("m_startFreqInput"));
    QTest::mouseClick(start, Qt::LeftButton);
    Controls::TouchNumKeyboard *keypad = openKeypad();
    QVERIFY(keypad);
    auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keypad->receiver());
    QVERIFY(adapter);
    auto *entry = keypad->findChild<QLineEdit *>();
    QVERIFY(entry);
    // The text is put into the field directly and Return then commits it. Without a unit prefix
    // the number is taken as it stands, so 1500000000 is 1.5e9.
    entry->setText(QStringLiteral("1500000000"));
    sendKey(adapter, Qt::Key_Return);

    // Searches every configuration received so far, because others may be applied before the
    // edited one. The profile is a variant inside the applied configuration; value<>() returns a
    // default-constructed profile if the variant holds another type.
    auto appliedStart = [&applied]() {
        for (const QList<QVariant> &arguments : qAsConst(applied)) {
            const auto config = arguments.at(0).value<VnaAsyncConfigurator::AppliedConfig>();
            const auto profile = config.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
            if (qFuzzyCompare(profile.startFreq, 1.5e9))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(appliedStart(), 30000);
    // The property, and with it the button, follows the applied state.
    QTRY_COMPARE(registryProperty("VNA_Start_Frequency")->value().toDouble(), 1.5e9);
    // The label is scaled for reading, so it is searched for 1.5 and not for the full number typed
    // in.
    QTRY_VERIFY(start->labelText().contains(QStringLiteral("1.5")));
    saveGrab(&window, QStringLiteral("mainwindow-connected"));
}

// Switches a running window from one simulated instrument to another and checks that the first
// server ends and a new one takes over.
void MainWindowTest::switchToAnotherDevice()
{
    // A child process receives the environment as it is at its start, so the list of two
    // instruments has to be set before the server is launched.
    qputenv("TESSORAD_SIM_DEVICES",
            R"([{"serial": "SIM0001", "driver": "Corvane Z38", "model": "Z38 sim", "online": true},
                                        {"serial": "SIM0002", "driver": "Corvane Z38", "model": "Z38 sim", "online": true}])");
    // Declared first so that it runs last: both instruments stay listed, and the selection stays
    // in place, until the window has been destroyed.
    auto unset = qScopeGuard([]() {
        qunsetenv("TESSORAD_SIM_DEVICES");
        InstanceContext::switchDevice(QString(), QString());
    });
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    auto manager = std::make_unique<ExternalProcessManager>();
    manager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    QVERIFY2(manager->startServer(QStringLiteral("127.0.0.1"), 19542, 500), qPrintable(manager->lastError()));
    // Taken before the window is built, because the constructor empties the manager pointer.
    const qint64 oldServer = manager->serverPid();
    MainWindow window(manager, true);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);

    QSignalSpy finished(&window, &MainWindow::deviceSwitchFinished);
    window.connectToDevice(QStringLiteral("SIM0002"), QStringLiteral("Corvane Z38"));
    // QSignalSpy::wait() counts only signals that arrive while it waits, so the switch must finish
    // through the event loop and not inside connectToDevice().
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("SIM0002"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Lumetra \u2014 SIM0002"));
    // Polled, because the old process may still need a moment to end and be reaped after the
    // switch has been reported.
    QTRY_VERIFY(!processAlive(oldServer));
    QVERIFY(window.processManager()->serverPid() != oldServer);
    QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
    // The switch state has to be back at 0 once the new connection stands.
    QCOMPARE(window.switchState(), 0);
}

// Runs a shell script in place of the server that stays alive but never reports ready. Start-up
// must give up in bounded time, get rid of the process and leave a message for the window to show.
void MainWindowTest::readyFileNeverComes()
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("silent-server"));
    {
        // The inner block closes the file before it is run: that writes out the buffered text, and
        // Linux refuses to execute a file that is still open for writing.
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Never writes its ready file and shrugs off a terminate request.
        file.write("#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n");
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setServerProgramPathOverride(script);
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0404"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    auto manager = std::make_unique<ExternalProcessManager>();
    // Shortens the wait for the ready file, so that the timeout is reached after 1.5 s.
    manager->readyTimeoutMs = 1500;
    manager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    qint64 pid = 0;
    // The callback needs the manager while startServer runs. A raw pointer is enough, as the
    // unique_ptr keeps ownership until the window is built further down.
    ExternalProcessManager *raw = manager.get();
    QElapsedTimer clock;
    clock.start();
    // The callback keeps the first nonzero pid it sees. The process is gone again by the time
    // startServer returns, so this is how the test learns which process to look for.
    const bool started = manager->startServer(QStringLiteral("127.0.0.1"), 19542, 500,
                                              [raw, &pid]() { pid = pid ? pid : raw->serverPid(); });
    const qint64 elapsed = clock.elapsed();
    // Put back before the first check, because a failing check leaves the function at once and
    // would carry the script over into later tests.
    setServerProgramPathOverride(TestPaths::tessoradExecutable());
    QVERIFY(!started);
    QCOMPARE(manager->lastError(), QStringLiteral("Timed out waiting for the selected device Server."));
    QVERIFY(!manager->isManagedServerRunning());
    // It ignores the terminate request, so it is killed after the grace period.
    QVERIFY(pid > 0);
    QTRY_VERIFY(!processAlive(pid));
    // The bound adds up to 10500 ms: the 1500 ms ready timeout plus allowances for ending a
    // process that ignores the request.
    QVERIFY2(elapsed < 1500 + 1000 + 3000 + 5000, qPrintable(QString::number(elapsed)));

    // Created before the window, so that a message posted during construction is recorded as well.
    QSignalSpy shown(Controls::NotificationMessage::instance(), &Controls::NotificationMessage::messageShown);
    {
        // The manager still holds its last error, and the window shows it after its own prefix.
        // The selected device also stays in the title although no server runs for it.
        MainWindow window(manager, false);
        QCOMPARE(window.windowTitle(), QStringLiteral("Lumetra \u2014 SIM0404"));
        QVERIFY(window.isStartupPresentationReady());
        QTRY_VERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().at(0).toString(),
                 QStringLiteral("Unable to connect to the selected device: Timed out waiting for the "
                                "selected device Server."));
    }
    QVERIFY2(InstanceContext::switchDevice(QString(), QString(), &error), qPrintable(error));
}

// Closes a connected window the way a user does and checks when its server ends: not while
// closing, but when the window is destroyed.
void MainWindowTest::closeStopsServer()
{
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    QVERIFY2(
        initializeSettingsFile(QCoreApplication::applicationDirPath(), defaultSettingsResourcePath(), &error),
        qPrintable(error));
    auto manager = std::make_unique<ExternalProcessManager>();
    manager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    QVERIFY2(manager->startServer(QStringLiteral("127.0.0.1"), 19542, 500), qPrintable(manager->lastError()));
    // Read before the window takes the manager over.
    const qint64 pid = manager->serverPid();
    QVERIFY(processAlive(pid));
    // Held by a unique_ptr so that the test can choose the moment of destruction and time it.
    auto window = std::make_unique<MainWindow>(manager, true);
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);

    // close() only raises the question; the window stays up until the OK button is clicked.
    window->close();
    auto *dialog = window->findChild<Controls::MessageDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->text(), QStringLiteral("Are you sure you want to exit?"));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 20000);
    // The window is hidden by now, yet its server must still run: the process belongs to the
    // manager, which is destroyed with the window object in the reset below.
    QVERIFY(processAlive(pid));
    QElapsedTimer clock;
    clock.start();
    window.reset();
    // Terminate, 1000 ms grace, then kill: well inside the escalation deadline.
    QVERIFY(clock.elapsed() < 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 5000);
    QVERIFY2(InstanceContext::switchDevice(QString(), QString(), &error), qPrintable(error));
}

// A second close request while the question is open must not add another one, and after Cancel a
// new request must ask again.
void MainWindowTest::exitDialogAskedOnce()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    window.show();
    window.close();
    window.close();
    QCOMPARE(window.findChildren<Controls::MessageDialog *>().size(), 1);
    Controls::MessageDialog *dialog = window.findChild<Controls::MessageDialog *>();
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QVERIFY(window.isVisible());
    // Polled because a cancelled dialog may be deleted later from the event loop and remain a
    // child until then.
    QTRY_COMPARE(window.findChildren<Controls::MessageDialog *>().size(), 0);
    window.close();
    QTRY_COMPARE(window.findChildren<Controls::MessageDialog *>().size(), 1);
    // The last question is left unanswered, so the window has to stay; the open dialog is its
    // child and is destroyed with it.
    QVERIFY(window.isVisible());
}

// Uses the menu on its own, without a main window, from the placeholder entry through discovery to
// the state while connected.
void MainWindowTest::deviceMenuDiscoversAndSelects()
{
    DeviceConnectMenu menu{QString(), QString()};
    QCOMPARE(menu.title(), QStringLiteral("Connect"));
    QCOMPARE(menu.actions().size(), 1);
    QCOMPARE(menu.actions().first()->text(), QStringLiteral("Discovering devices..."));
    QVERIFY(!menu.actions().first()->isEnabled());

    QSignalSpy automatic(&menu, &DeviceConnectMenu::automaticDeviceSelected);
    // Nothing is selected yet, so this discovery ends with the menu choosing the one instrument it
    // finds and announcing it by automaticDeviceSelected.
    menu.refreshDevices(false);
    QVERIFY(automatic.wait(30000));
    QCOMPARE(automatic.first().at(0).toString(), QStringLiteral("SIM0001"));
    QCOMPARE(automatic.first().at(1).toString(), QStringLiteral("Corvane Z38"));
    const QList<QAction *> entries = menu.deviceEntries();
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.first()->text().endsWith(QStringLiteral(" \u2014 SIM0001")));
    QVERIFY(entries.first()->isEnabled());

    QSignalSpy selected(&menu, &DeviceConnectMenu::deviceSelected);
    // Triggering an entry must emit deviceSelected, a different signal from the automatic choice
    // above.
    entries.first()->trigger();
    QCOMPARE(selected.count(), 1);
    menu.setCurrentDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"));
    menu.setConnected(true);
    // The entries were fetched before the device became current, so the menu has to update its
    // actions in place. The connected instrument is checked and disabled, so it cannot be chosen a
    // second time.
    QVERIFY(entries.first()->isChecked());
    QVERIFY(!entries.first()->isEnabled());
    // A connected instrument needs no background selection.
    menu.refreshDevices(false);
    QVERIFY(!menu.isDiscovering());
}

// An open update dialog holds the periodic discovery, which could otherwise pick an instrument.
void MainWindowTest::deviceMenuRefreshPausesForUpdateDialog()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    QVERIFY(!window.configurator()->isConnected());
    DeviceConnectMenu *menu = window.deviceConnectMenu();
    // The window starts a discovery of its own. Waiting for it to end makes isDiscovering() below
    // reflect the explicit refresh calls and nothing earlier.
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isDiscovering(), 30000);
    window.firmwareUpdateDialog()->show();
    window.refreshDeviceMenu();
    QVERIFY(!menu->isDiscovering());
    window.firmwareUpdateDialog()->hide();
    // The same call starts a discovery once the dialog is hidden, which shows that the dialog was
    // what held it back.
    window.refreshDeviceMenu();
    QVERIFY(menu->isDiscovering());
}

// Covers a machine without brightness or haptic support: requests are accepted and remembered, but
// no capability is claimed.
void MainWindowTest::hardwareReportsUnsupported()
{
    HardwareController *hardware = HardwareController::instance();
    QVERIFY(!hardware->supportsBrightnessControl());
    QVERIFY(!hardware->supportsHapticFeedback());
    QVERIFY(!hardware->isHapticFeedbackAvailable());
    // No display: a level set is not read back and nothing announces a change.
    QSignalSpy brightness(hardware, &HardwareController::brightnessSettingChanged);
    // The last request is kept apart from the actual level: after 0.7 and 0.2 the request reads
    // 0.2 while the setting reads 0.0.
    hardware->setBrightnessSetting(0.7);
    hardware->setBrightnessSetting(0.2);
    QCOMPARE(brightness.count(), 0);
    QCOMPARE(hardware->brightnessSetting(), 0.0);
    QCOMPARE(hardware->lastRequestedBrightness(), 0.2);
    QSignalSpy changed(hardware, &HardwareController::hapticFeedbackEnabledChanged);
    const bool initial = hardware->hapticFeedbackEnabled();
    // Setting the value it already has must not emit; only the real change after it does. The
    // initial value is then put back, as the controller is shared.
    hardware->setHapticFeedbackEnabled(initial);
    QCOMPARE(changed.count(), 0);
    hardware->setHapticFeedbackEnabled(!initial);
    QCOMPARE(changed.count(), 1);
    hardware->setHapticFeedbackEnabled(initial);
    QCOMPARE(hardware->batteryLevel(), 100);
    QCOMPARE(hardware->batteryRemainingMinutes(), -1);
}

// Feeds touch events to the filter and counts its decisions and the pulses given. The filter must
// return false for each event, so that the touch still reaches its widget.
void MainWindowTest::touchFeedbackThrottle()
{
    // The throttle reads a clock the test moves, so a stalled test thread changes nothing.
    qint64 now = 5000;
    InputFeedbackController filter(nullptr, [&now] { return now; });
    HardwareController::instance()->setHapticFeedbackEnabled(true);
    QTouchDevice device;
    QTouchEvent touch(QEvent::TouchBegin, &device);
    QEvent other(QEvent::MouseButtonPress);
    // Events other than the start of a touch pass through without being counted.
    QVERIFY(!filter.eventFilter(this, &other));
    QCOMPARE(filter.decisionCount(), 0);
    QVERIFY(!filter.eventFilter(this, &touch));
    // The first touch was counted at 5000. At 5119 the interval is not over and nothing is added;
    // at 5120 the next touch counts.
    now += InputFeedbackController::MinimumIntervalMs - 1;
    QVERIFY(!filter.eventFilter(this, &touch));
    // The second touch came within 120 ms of the first.
    QCOMPARE(filter.decisionCount(), 1);
    now += 1;
    QVERIFY(!filter.eventFilter(this, &touch));
    QCOMPARE(filter.decisionCount(), 2);
    // Touches inside the interval do not push the next decision out.
    now += 60;
    // This touch comes at 5180, 60 ms after the one counted at 5120, and is ignored. The next at
    // 5240 is a full 120 ms after it and counts as the third; had the ignored touch restarted the
    // interval, it would not.
    QVERIFY(!filter.eventFilter(this, &touch));
    now += 60;
    QVERIFY(!filter.eventFilter(this, &touch));
    QCOMPARE(filter.decisionCount(), 3);
    // Enabled but without a backend: the clock restarts, no pulse is given.
    QCOMPARE(HardwareController::instance()->hapticPulseCount(), 0);
    // Pretends that a haptic backend exists, so that an accepted touch now gives a pulse. Both
    // capabilities are switched off again at the end, because the controller is shared.
    HardwareController::instance()->setCapabilitiesForTesting(true, false);
    now += InputFeedbackController::MinimumIntervalMs;
    QVERIFY(!filter.eventFilter(this, &touch));
    QCOMPARE(HardwareController::instance()->hapticPulseCount(), 1);
    // One millisecond short of the interval, the touch is dropped and the pulse count stays at 1.
    now += InputFeedbackController::MinimumIntervalMs - 1;
    QVERIFY(!filter.eventFilter(this, &touch));
    QCOMPARE(HardwareController::instance()->hapticPulseCount(), 1);
    // A filter without a clock of its own takes the first touch at once.
    InputFeedbackController monotonic;
    QVERIFY(!monotonic.eventFilter(this, &touch));
    QCOMPARE(monotonic.decisionCount(), 1);
    HardwareController::instance()->setCapabilitiesForTesting(false, false);
    HardwareController::instance()->setHapticFeedbackEnabled(false);
}

// Covers where the splash is placed and the three ways its wait ends: the callback reports
// success, the target window disappears, or the time runs out.
void MainWindowTest::splashPresentationWait()
{
    // The splash keeps its size of 800 by 450 and is centred: (1280 - 800) / 2 is 240 and (800 -
    // 450) / 2 is 175.
    QCOMPARE(StartupSplashScreen::centeredGeometry(QRect(0, 0, 1280, 800)), QRect(240, 175, 800, 450));
    // On a smaller screen the offsets turn negative and the splash is not shrunk. Half of 401 -
    // 450 is -24.5, which must round down to -25; plain integer division in C++ would give -24.
    QCOMPARE(StartupSplashScreen::centeredGeometry(QRect(0, 0, 640, 401)), QRect(-80, -25, 800, 450));
    QVERIFY(StartupSplashScreen::centeredGeometry(QRect()).isEmpty());

    {
        StartupSplashScreen splash;
        splash.showCentered(QGuiApplication::primaryScreen());
        QVERIFY(splash.isVisible());
        // A click must not dismiss the splash.
        QTest::mouseClick(&splash, Qt::LeftButton);
        QVERIFY(splash.isVisible());
        saveGrab(&splash, QStringLiteral("splash"));
        QWidget target;
        target.show();
        int calls = 0;
        // The callback is asked immediately, and since it returns true the first time, no waiting
        // starts.
        splash.finishAfterPresentation(
            &target, [&calls]() { return ++calls > 0; }, 3000);
        QCOMPARE(calls, 1);
        QVERIFY(!splash.isWaitingForPresentation());
        QTRY_VERIFY(!splash.isVisible());
    }
    {
        StartupSplashScreen splash;
        splash.showCentered(nullptr);
        auto target = std::make_unique<QWidget>();
        int calls = 0;
        // This callback never reports success, so it is asked again and again until something else
        // ends the wait.
        splash.finishAfterPresentation(
            target.get(),
            [&calls]() {
                ++calls;
                return false;
            },
            10000);
        QVERIFY(splash.isWaitingForPresentation());
        QTRY_VERIFY(calls >= 2);
        // Destroying the target must end the wait. QTRY_VERIFY gives up after 5 s by default,
        // sooner than the 10 s timeout, so the splash cannot pass by merely timing out. The
        // unchanged count shows that the callback is not asked again.
        target.reset();
        const int before = calls;
        QTRY_VERIFY(!splash.isVisible());
        QCOMPARE(calls, before);
    }
    {
        StartupSplashScreen splash;
        splash.showCentered(nullptr);
        QWidget target;
        target.show();
        int calls = 0;
        // Has to be registered before the call that logs it. The test fails if the warning does
        // not appear, so this also checks that the timeout path was taken.
        QTest::ignoreMessage(QtWarningMsg,
                             "[Startup] Trace presentation wait timed out; showing the main window.");
        // A negative timeout counts as already expired: the callback is asked once and the wait is
        // over when the call returns.
        splash.finishAfterPresentation(
            &target,
            [&calls]() {
                ++calls;
                return false;
            },
            -5);
        QCOMPARE(calls, 1);
        QVERIFY(!splash.isWaitingForPresentation());
    }
    TestNoticeWidget notice;
    QCOMPARE(notice.noticeText(), QStringLiteral("Do\nNot\nDistribute\nor\nDisplay"));
}

// Checks which texts and buttons the message helpers pass on, using the recorded dialogs instead
// of real ones.
void MainWindowTest::messageDialogTexts()
{
    // The answers are used in order: Accepted for the error message, Rejected for the question.
    // Without them the dialogs would wait for a user.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Rejected});
    showErrorMessage(nullptr, QString(), QStringLiteral("Broken"));
    QCOMPARE(showMessageDialog(nullptr, QStringLiteral("Ask"), QStringLiteral("Sure?"), 3, false, QString(),
                               QStringLiteral("Never")),
             int(QDialog::Rejected));
    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), 2);
    // An error message is recorded as type 5, and an empty title stays empty instead of being
    // replaced by a default.
    QCOMPARE(records.at(0).type, 5);
    QCOMPARE(records.at(0).title, QString());
    QCOMPARE(records.at(0).confirmText, QStringLiteral("OK"));
    QVERIFY(!records.at(0).cancelVisible);
    QCOMPARE(records.at(1).cancelText, QString());
    QVERIFY(!records.at(1).cancelVisible);
}

// Checks that the title bar follows the running state, sizes its buttons by language and lists the
// system menu in order.
void MainWindowTest::titleBarRunState()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    window.show();
    TitleBar *bar = window.titleBar();
    auto *single = bar->findChild<QPushButton *>(QStringLiteral("btnSingle"));
    auto *resume = bar->findChild<QPushButton *>(QStringLiteral("btnContinue"));
    QVERIFY(!single->isChecked());
    QVERIFY(!resume->property("continuousRunning").toBool());
    // The button's property is read straight after the change, without running the event loop, so
    // the update has to be synchronous.
    registryProperty("VNA_Sweep_Running")->setValue(1u);
    QVERIFY(resume->property("continuousRunning").toBool());
    registryProperty("VNA_Sweep_Running")->setValue(0u);
    QVERIFY(!resume->property("continuousRunning").toBool());
    QCOMPARE(TitleBar::buttonPadding(QStringLiteral("English")), 11);
    QCOMPARE(TitleBar::buttonPadding(QStringLiteral("ru_RU")), 6);
    QCOMPARE(TitleBar::buttonPadding(QStringLiteral("中文(全)")), 17);
    // The width is the text plus the padding on both sides: a caption 40 pixels wide in English
    // would need 40 + 2 * 11 = 62. Polled, since the layout may settle after the window is shown.
    QTRY_COMPARE(single->width(),
                 single->fontMetrics().horizontalAdvance(single->text()) +
                     2 * TitleBar::buttonPadding(Utils::Translator::instance()->currentLanguage()));
    // Takes only the direct entries, not those of submenus. A separator would show up here as an
    // empty text, so the exact comparison also rules those out.
    QStringList topLevel;
    for (QAction *action : bar->systemMenu()->actions())
        topLevel << action->text();
    QCOMPARE(topLevel,
             QStringList({QStringLiteral("Connect"), QStringLiteral("Theme"), QStringLiteral("Preference"),
                          QStringLiteral("SCPI"), QStringLiteral("Update"), QStringLiteral("About")}));
    saveGrab(bar, QStringLiteral("titlebar"));
}

// Only the word Light selects the light theme. Case does not matter but blanks do, so " Light"
// falls back to dark, as do an empty value and Dark.
void MainWindowTest::themeFromSettings_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("light");
    QTest::newRow("Light") << QStringLiteral("Light") << true;
    QTest::newRow("any case") << QStringLiteral("lIGHT") << true;
    QTest::newRow("leading blank") << QStringLiteral(" Light") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("Dark") << QStringLiteral("Dark") << false;
}

void MainWindowTest::themeFromSettings()
{
    QFETCH(QString, stored);
    QFETCH(bool, light);
    {
        // The block destroys the QSettings object, which writes the value to the file before the
        // window is built and reads it.
        QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Theme"), stored);
    }
    // Removes the stored value and returns the shared theme manager to dark for the tests that
    // follow. It is declared before the window and so runs after the window is gone.
    auto restore = qScopeGuard([]() {
        QSettings(applicationSettingsFilePath(), QSettings::IniFormat).remove(QStringLiteral("Theme"));
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    });
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    // Compared before the window is shown, so the stored theme must already be applied by the
    // constructor.
    QCOMPARE(Controls::ThemeManager::instance()->isLightTheme(), light);
    if (light) {
        window.show();
        saveGrab(&window, QStringLiteral("mainwindow-light"));
    }
}

// The choice is the name shown to the user. The Chinese entry is stored as the code zh_CN, while
// the other rows are stored exactly as chosen.
void MainWindowTest::persistLanguageStoresChoice_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("stored");
    QTest::newRow("chinese") << QStringLiteral("中文(全)") << QStringLiteral("zh_CN");
    QTest::newRow("english") << QStringLiteral("English") << QStringLiteral("English");
    QTest::newRow("another language is not turned into English")
        << QStringLiteral("Deutsch") << QStringLiteral("Deutsch");
}

// persistLanguage is static, so no title bar or window is needed. The test reads back the file it
// writes.
void MainWindowTest::persistLanguageStoresChoice()
{
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    QVERIFY(TitleBar::persistLanguage(chosen));
    // Read as text: QSettings may keep a cached copy of a file rewritten within the same second.
    QFile file(uiSettingsFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Compares whole lines, so a longer value that merely begins with the expected one would not
    // pass.
    QVERIFY2(lines.contains(QStringLiteral("Language=") + stored), qPrintable(lines.join(QLatin1Char('|'))));
}

// Generates main(), which creates the QApplication the widgets need and runs the slots. The moc
// file is included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
