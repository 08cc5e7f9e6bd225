/*
 * Drives the main window as a user would, against simulated instruments, and checks the quick
 * settings page, the scene buttons, electronic calibration and the limit table editor. Most tests
 * begin with startWindow(), which brings up the simulated server, optionally a simulated
 * calibration unit, and a connected window. The tests then click real widgets and wait for the
 * configurator, the calibration panel or the labels to follow. Fixtures and window live in members
 * that cleanup() tears down after each test, so no test inherits another's device. Pictures of the
 * interesting states are saved along the way.
 */
#include "calibration/calibrationpanel.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/electroniccalibrationunit.h"
#include "controls/messagedialog.h"
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "display/settings/plotsettingspages.h"
#include "display/settings/quicksettingswidget.h"
#include "display/settings/rectangulartracesettingswidget.h"
#include "files/limittabledialog.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/titlebar.h"
#include "orvacalfixture.h"
#include "presentation/input/baseunitadapter.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/widgets/buttons.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "scenes/sceneapplication.h"
#include "scenes/scenepanel.h"
#include "scenes/scenepreset.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "traces/tracemanager.h"
#include "windowstartup.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

using Cfg = VnaAsyncConfigurator;

const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("quick-wire"));
// Upper bound, in milliseconds, for waits on the simulated instrument or a calibration run. These
// waits poll and end as soon as their condition holds, so the full minute is spent only on a
// failure.
constexpr int WaitMs = 60000;

// The pictures are a by-product: neither the folder's creation nor the save is checked, so a
// failed write does not fail a test.
void saveGrab(QWidget *widget, const QString &name)
{
    QDir().mkpath(GrabFolder);
    widget->grab().save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The text of a frameless dialog's title strip.
bool showsTitle(QWidget *dialog, const QString &title)
{
    // A label has to be visible as well as match, so a title left in a hidden label does not
    // count.
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (label->text() == title && label->isVisible())
            return true;
    return false;
}

// Unpacks the profile from its variant. With another sweep type stored there, value() yields a
// default-constructed profile instead of an error, which is why startWindow() first waits until
// the conversion is possible.
Cfg::FreqSweepProfile requestedFreq(Cfg *cfg)
{
    return cfg->requestedConfig().profile.value<Cfg::FreqSweepProfile>();
}

// Presses "Apply" in the scene confirmation as soon as it runs.
void acceptNextSceneDialog(bool *seen)
{
    // The timer must be armed before the click that opens the dialog: a modal dialog runs its own
    // event loop, and only something already scheduled can press its button from inside that loop.
    // The flag behind the pointer has to outlive the timer, which polls until the dialog has been
    // answered.
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen] {
        // Until the active modal widget is the scene dialog the tick does nothing, and the next
        // one looks again 20 ms later.
        auto *dialog = qobject_cast<ApplySceneDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            // The button is found by its English text, so this helper relies on the untranslated
            // interface.
            if (button->text() == QLatin1String("Apply")) {
                *seen = true;
                // The picture has to be taken before the click, which may close the dialog.
                saveGrab(dialog, QStringLiteral("apply-scene-dialog"));
                // deleteLater() takes effect only once control is back in an event loop, and the
                // click may run more code first. Stopping the timer at once rules out a second
                // tick, and so a second press, in between.
                timer->deleteLater();
                timer->stop();
                button->click();
                return;
            }
        }
    });
    timer->start();
}

} // namespace

// Qt Test runs the private slots in the order declared here. initTestCase() and cleanupTestCase()
// frame the whole run, init() and cleanup() frame each test and each data row, and a slot ending
// in _data supplies the rows for the test of the same name.
class QuickWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void quickButtonOpensPageAndEditsDevice();
    void sceneButtonsApplyAndRestore();
    void quickElectronicCalibrationRun_data();
    void quickElectronicCalibrationRun();
    void quickSoltFindsTheUnitNamedInTheSettings();
    void quickPageSaysNoUnitInEveryLook_data();
    void quickPageSaysNoUnitInEveryLook();
    void limitTableButtonOpensEditor();

private:
    // A false result means the window is not usable, so callers wrap the call in QVERIFY and leave
    // the test at once.
    bool startWindow(bool withUnit);

    // Members are destroyed in reverse order of declaration, so the window goes before the
    // simulated devices it talks to, and the temporary root goes last.
    QTemporaryDir m_root;
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<OrvaCalFixture> m_unit;
    std::unique_ptr<MainWindow> m_window;
};

void QuickWindowTest::initTestCase()
{
    // Test mode redirects the standard paths away from the user's own folders, so it has to be set
    // before anything looks up or writes settings.
    QStandardPaths::setTestModeEnabled(true);
    // QSignalSpy stores signal arguments as variants, so this enum has to be known to the
    // meta-type system before the progress signal is recorded.
    qRegisterMetaType<CalibrationPanel::QuickElectronicCalibration>();
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
}

void QuickWindowTest::cleanupTestCase()
{
    InstanceContext::releaseAll();
}

void QuickWindowTest::init()
{
    // Taking the records also empties them, so counts of message boxes in a test start from zero.
    Controls::MessageDialog::takeRecords();
}

void QuickWindowTest::cleanup()
{
    // A test that fails halfway returns early and can leave a keypad or message box open. Closing
    // them here keeps openKeypad() and later clicks from meeting an old one.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<Controls::TouchNumKeyboard *>(widget) ||
            qobject_cast<Controls::MessageDialog *>(widget))
            widget->close();
    // The window is destroyed first, while the simulated server and unit still exist, so its
    // shutdown does not run against devices that have already gone.
    m_window.reset();
    m_server.reset();
    m_unit.reset();
    // The port enumerator is global to the unit class, not part of the window, so a simulated port
    // would otherwise still be offered to the next test.
    ElectronicCalibrationUnit::setPortEnumerator(nullptr);
    // The unit port entry is removed while the device is still selected, since the settings path
    // is looked up through InstanceContext and the next call clears that selection. Left in place,
    // the entry would let a later "No unit" test find a port.
    if (InstanceContext::hasDeviceSelection())
        QSettings(InstanceContext::settingsFilePath(), QSettings::IniFormat)
            .remove(QLatin1String(ElectronicCalibrationUnit::UnitPortSettingKey));
    InstanceContext::switchDevice(QString(), QString());
    Controls::MessageDialog::takeRecords();
}

// The window on the simulated server, connected and sweeping frequencies; with the simulated
// calibration unit on a pseudo-terminal when asked.
bool QuickWindowTest::startWindow(bool withUnit)
{
    m_server = std::make_unique<TessoradFixture>();
    if (!m_server->start()) {
        qWarning() << m_server->errorString();
        return false;
    }
    // The unit has to run before the server is told about it, because its state file path is what
    // links the two. The port list is installed before the window is created, so the window's
    // first search already sees the unit.
    if (withUnit) {
        m_unit = std::make_unique<OrvaCalFixture>();
        if (!m_unit->start() ||
            m_server->control("SET ecal.state " + m_unit->stateFilePath().toLocal8Bit()) != "OK")
            return false;
        CalibrationUnitPortCandidate candidate;
        candidate.portName = m_unit->portName();
        candidate.description = QStringLiteral("OrvaCAL");
        // The candidate is captured by value because the enumerator outlives this function and is
        // called later by the calibration code.
        ElectronicCalibrationUnit::setPortEnumerator(
            [candidate] { return QList<CalibrationUnitPortCandidate>{candidate}; });
    }
    m_window = showWindowOn(*m_server, QStringLiteral("SIM0001"));
    if (!m_window)
        return false;
    Cfg *cfg = m_window->configurator();
    // Connection alone is not enough. The applied mode shows that the instrument is sweeping
    // frequencies, and the convertible requested profile makes requestedFreq() meaningful for the
    // tests that read and edit it.
    return QTest::qWaitFor(
        [cfg] {
            return cfg->isConnected() && cfg->appliedConfig().mode == Cfg::Mode::FreqSweep &&
                   cfg->requestedConfig().profile.canConvert<Cfg::FreqSweepProfile>();
        },
        WaitMs);
}

void QuickWindowTest::quickButtonOpensPageAndEditsDevice()
{
    QVERIFY(startWindow(false));
    auto *quick = m_window->titleBar()->findChild<QPushButton *>(QStringLiteral("btnQuick"));
    QVERIFY(quick);
    QVERIFY(quick->isVisible());
    QuickSettingsWidget *page = m_window->quickSettings();
    QVERIFY(page);
    QVERIFY(!page->isVisible());

    QTest::mouseClick(quick, Qt::LeftButton);
    QVERIFY(page->isVisible());
    QVERIFY(quick->isChecked());
    // Over the plots, inside the window, above the plot area.
    QVERIFY(m_window->rect().contains(page->geometry()));
    // At the plots' top right, 8 px in from both edges; there again once the window grows.
    auto *plots = m_window->findChild<QWidget *>(QStringLiteral("plotPageStack"));
    QVERIFY(plots);
    // Text for the failure message: it gives both rectangles in window coordinates, so a misplaced
    // panel can be understood from the log.
    const auto placement = [&] {
        const QRect area(plots->mapTo(m_window.get(), QPoint()), plots->size());
        return QStringLiteral("panel at %1,%2 %3x%4 over plots at %5,%6 %7x%8")
            .arg(page->x())
            .arg(page->y())
            .arg(page->width())
            .arg(page->height())
            .arg(area.x())
            .arg(area.y())
            .arg(area.width())
            .arg(area.height());
    };
    // Both corners come from QRect::topRight(), which is left + width - 1, so that offset cancels
    // out. With plots at 0,100 and 1000 wide the corner is 999,100 and the panel's must be
    // 991,108. The area is worked out anew on each call, so the same check holds after a resize.
    const auto placed = [&] {
        const QRect area(plots->mapTo(m_window.get(), QPoint()), plots->size());
        return page->geometry().topRight() == area.topRight() + QPoint(-8, 8);
    };
    QVERIFY2(placed(), qPrintable(placement()));
    // Opaque: beside its buttons its own ground, nothing of the plots under it.
    {
        // Converting to RGB32 gives every pixel full alpha, matching what QColor::rgb() returns,
        // so the two values can be compared directly.
        const QImage picture = m_window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb ground = page->palette().color(QPalette::Window).rgb();
        int other = 0;
        // The strip covers the four columns from x + 2 to x + 5, left of the buttons, and leaves
        // out 8 px at the top and bottom. Each differing pixel adds one, so a single pixel of plot
        // showing through fails the test.
        for (int y = page->y() + 8; y < page->y() + page->height() - 8; ++y)
            for (int x = page->x() + 2; x < page->x() + 6; ++x)
                other += picture.pixel(x, y) != ground;
        QCOMPARE(other, 0);
    }
    m_window->resize(m_window->width() + 60, m_window->height() + 20);
    // The layout may follow the resize only after further events, hence the retrying check.
    QTRY_VERIFY2(placed(), qPrintable(placement()));
    QTRY_VERIFY(page->button(QStringLiteral("startButton"))->isEnabled());
    saveGrab(m_window.get(), QStringLiteral("window-quick-page"));
    saveGrab(page, QStringLiteral("quick-page"));

    // Start through the page's keypad reaches the instrument.
    QSignalSpy applied(m_window->configurator(), &Cfg::appliedConfigChanged);
    LabelButton *start = page->button(QStringLiteral("startButton"));
    QTest::mouseClick(start, Qt::LeftButton);
    Controls::TouchNumKeyboard *keypad = openKeypad();
    QVERIFY(keypad);
    QCOMPARE(page->keypad(), keypad);
    QVERIFY(start->isChecked());
    // The key press goes to the keypad's receiver, the adapter, which has to be a unit adapter for
    // the typed text to be taken as a value.
    auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keypad->receiver());
    QVERIFY(adapter);
    auto *entry = keypad->findChild<QLineEdit *>();
    QVERIFY(entry);
    saveGrab(keypad, QStringLiteral("quick-keypad"));
    // The value is typed as a plain number and confirmed with Return: 1500000000 has to arrive as
    // 1.5e9.
    entry->setText(QStringLiteral("1500000000"));
    sendKey(adapter, Qt::Key_Return);
    // Searches all recorded configurations rather than the last, since others may be applied
    // before or after the one with the new start. qFuzzyCompare works relative to the values, so
    // at 1.5e9 it tolerates a deviation of roughly a millihertz.
    auto appliedStart = [&applied] {
        for (const QList<QVariant> &arguments : qAsConst(applied)) {
            const auto config = arguments.at(0).value<Cfg::AppliedConfig>();
            if (qFuzzyCompare(config.profile.value<Cfg::FreqSweepProfile>().startFreq, 1.5e9))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(appliedStart(), WaitMs);
    // The edit ends with the keypad gone, the button released and the new value in its label. The
    // label is waited for because it may follow later than the instrument.
    QTRY_VERIFY(!openKeypad());
    QVERIFY(!start->isChecked());
    QTRY_VERIFY(start->labelText().contains(QStringLiteral("1.5")));

    // A second press of "Quick" closes the page.
    QTest::mouseClick(quick, Qt::LeftButton);
    QVERIFY(!page->isVisible());
    QVERIFY(!quick->isChecked());
}

void QuickWindowTest::sceneButtonsApplyAndRestore()
{
    QVERIFY(startWindow(false));
    Cfg *cfg = m_window->configurator();
    m_window->onQuickTriggered();
    QuickSettingsWidget *page = m_window->quickSettings();
    QVERIFY(page->isVisible());
    ScenePanel *panel = page->scenePanel();
    // With no scene applied yet there is nothing to restore.
    QVERIFY(!panel->restoreButton()->isEnabled());

    // A sweep of our own before the scene, so that the scene's and the restored one differ.
    Cfg::FreqSweepProfile before = requestedFreq(cfg);
    before.startFreq = 1.5e9;
    before.stopFreq = 2.5e9;
    before.points = 201;
    cfg->setFrequencySweep(before, 0, Cfg::FrequencyEdit::Stop);
    QTRY_VERIFY_WITH_TIMEOUT(
        qFuzzyCompare(cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>().startFreq,
                      before.startFreq),
        WaitMs);
    // Read back after the sweep was applied, so the comparisons below use what the configurator
    // really holds, not the numbers typed here.
    before = requestedFreq(cfg);
    // The first scene whose frequency sweep differs from it, and that sweep.
    int index = -1;
    ScenePlan plan;
    const QList<ScenePreset> scenes = panel->presets();
    // The index test in the loop condition also protects the plan: if scene 2 fits, index becomes
    // 2 and the loop ends before scene 3 could overwrite it, so plan and index still belong
    // together afterwards. Scenes whose plan reports an error or uses another sweep mode are
    // passed over. One with the same sweep is too, as applying it would prove nothing.
    for (int i = 0; i < scenes.size() && index < 0; ++i) {
        plan = buildScenePlan(scenes.at(i), cfg->currentDeviceLimits());
        if (plan.error.isEmpty() && plan.mode == Cfg::Mode::FreqSweep &&
            (!qFuzzyCompare(before.startFreq, plan.freqProfile.startFreq) ||
             !qFuzzyCompare(before.stopFreq, plan.freqProfile.stopFreq) ||
             before.points != plan.freqProfile.points))
            index = i;
    }
    QVERIFY(index >= 0);
    // Takes the panel's direct child buttons, leaving out restore and anything nested deeper.
    // Their order is assumed to match the presets, which the count and the accessible name below
    // confirm.
    QList<QPushButton *> sceneButtons;
    for (QPushButton *button : panel->findChildren<QPushButton *>())
        if (button != panel->restoreButton() && button->parentWidget() == panel)
            sceneButtons << button;
    QCOMPARE(sceneButtons.size(), scenes.size());
    QPushButton *sceneButton = sceneButtons.at(index);
    // simplified() folds line breaks and repeated spaces in the scene's name into single spaces,
    // the form the accessible name uses.
    QCOMPARE(sceneButton->accessibleName(), scenes.at(index).name.simplified());

    // Counts the changes over the whole test: the first has to report true when the scene is
    // applied, the second false when it is restored. An extra signal in between would break the
    // counts.
    QSignalSpy availability(m_window.get(), &MainWindow::sceneRestoreAvailabilityChanged);
    bool confirmed = false;
    // Armed before the click because the confirmation is modal and has to be answered from within
    // its own loop.
    acceptNextSceneDialog(&confirmed);
    QTest::mouseClick(sceneButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(confirmed, WaitMs);
    QTRY_COMPARE(availability.count(), 1);
    QCOMPARE(availability.first().first().toBool(), true);
    QVERIFY(panel->restoreButton()->isEnabled());
    // Compares the requested sweep with the plan built from the preset, so the scene has to bring
    // start, stop and point count together.
    QTRY_VERIFY_WITH_TIMEOUT(qFuzzyCompare(requestedFreq(cfg).startFreq, plan.freqProfile.startFreq) &&
                                 qFuzzyCompare(requestedFreq(cfg).stopFreq, plan.freqProfile.stopFreq) &&
                                 requestedFreq(cfg).points == plan.freqProfile.points,
                             WaitMs);
    saveGrab(m_window.get(), QStringLiteral("window-scene-applied"));

    // Restore puts the sweep from before the scene back and forgets the restore point.
    QTest::mouseClick(panel->restoreButton(), Qt::LeftButton);
    QTRY_COMPARE(availability.count(), 2);
    QCOMPARE(availability.last().first().toBool(), false);
    QVERIFY(!panel->restoreButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(qFuzzyCompare(requestedFreq(cfg).startFreq, before.startFreq) &&
                                 qFuzzyCompare(requestedFreq(cfg).stopFreq, before.stopFreq) &&
                                 requestedFreq(cfg).points == before.points,
                             WaitMs);
}

void QuickWindowTest::quickElectronicCalibrationRun_data()
{
    // The column names and types must match the QFETCH lines of the test. The target is stored as
    // int because the test compares it with the enum value after a cast.
    QTest::addColumn<QByteArray>("vna2");
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("activated");
    QTest::newRow("two ports") << QByteArray("2") << int(CalibrationPanel::TwoPortSolt) << true;
    // Port 2 of the analyser left open: the automatic run turns out a one-port calibration.
    QTest::newRow("one port") << QByteArray("0") << int(CalibrationPanel::OnePortSolt) << true;
}

void QuickWindowTest::quickElectronicCalibrationRun()
{
    QFETCH(QByteArray, vna2);
    QFETCH(int, target);
    QFETCH(bool, activated);
    QVERIFY(startWindow(true));
    QCOMPARE(m_server->control("SET ecal.vna2 " + vna2), QByteArray("OK"));
    Cfg *cfg = m_window->configurator();
    CalibrationPanel *calibration = m_window->menuContainer()->calibrationPanel();
    QVERIFY(calibration);
    // The unit on the USB bus.
    QTemporaryDir usb;
    // Imitates the system's USB device tree: one folder for the device with an attribute file for
    // each ID, ending in a newline as such files do. Each file closes at the end of its loop pass,
    // so its content is on disk before the panel is pointed at the folder.
    QVERIFY(QDir(usb.path()).mkpath(QStringLiteral("1-4")));
    for (const auto &attribute : {qMakePair(QStringLiteral("idVendor"), QByteArray("1209\n")),
                                  qMakePair(QStringLiteral("idProduct"), QByteArray("4122\n"))}) {
        QFile file(usb.filePath(QStringLiteral("1-4/") + attribute.first));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(attribute.second);
    }
    calibration->setUsbDeviceRoot(usb.path());

    m_window->onQuickTriggered();
    QuickSettingsWidget *page = m_window->quickSettings();
    LabelButton *solt = page->button(QStringLiteral("ecalSoltButton"));
    LabelButton *iso = page->button(QStringLiteral("ecalIsoButton"));
    LabelButton *onePort = page->button(QStringLiteral("ecalOnePortButton"));
    // The unit's information is read when it appears; a start is refused until that is done.
    QTRY_VERIFY_WITH_TIMEOUT(
        solt->isEnabled() && onePort->isEnabled() && !calibration->electronicCalibration()->isBusy(), WaitMs);
    QCOMPARE(solt->labelText(), QStringLiteral("Ready"));
    // Isolation stays locked although the unit is ready, because it builds on a finished two-port
    // calibration.
    QVERIFY(!iso->isEnabled());
    const QList<LabelButton *> properties = page->propertyButtons();
    QCOMPARE(properties.size(), 7);
    for (LabelButton *b : properties)
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));

    // The spies have to exist before the click, since the first progress value is reported while
    // the click is still being handled.
    QSignalSpy progress(m_window->menuContainer(), &MenuContainer::electronicCalibrationQuickProgressChanged);
    QSignalSpy applied(calibration, &CalibrationPanel::calibrationApplied);
    QSignalSpy failed(calibration->electronicCalibration(), &ElectronicCalibrationController::failed);
    // The answer is queued beforehand because the question is asked during the click. Its record
    // is taken right after, and exactly one means that nothing else asked.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted}); // "Start" in the connection question
    QTest::mouseClick(solt, Qt::LeftButton);
    const QList<Controls::MessageDialog::Record> asked = Controls::MessageDialog::takeRecords();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("SOLT Electronic Calibration"));

    // While the run keeps the worker busy nothing on the page edits the sweep.
    QVERIFY(cfg->isCalibrationBusy());
    for (LabelButton *b : properties)
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(!page->scenePanel()->isEnabled());
    // A click on the locked start button must not open a keypad.
    QTest::mouseClick(page->button(QStringLiteral("startButton")), Qt::LeftButton);
    QVERIFY(!openKeypad());
    // The automatic run's percentage starts on the SOLT button...
    QCOMPARE(solt->labelText(), QStringLiteral("1%"));
    QVERIFY(solt->isChecked());
    saveGrab(page, QStringLiteral("quick-page-ecal-running-") + QString::fromLatin1(QTest::currentDataTag()));

    // Done either way: the page edits the sweep again.
    // The run may have ended while the checks above turned the event loop.
    if (activated)
        QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty(), WaitMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!cfg->isCalibrationBusy(), WaitMs);
    for (LabelButton *b : properties)
        QTRY_VERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(page->scenePanel()->isEnabled());
    // ...and the result shows on the button of the topology found; a refused one shows nothing.
    LabelButton *result = target == CalibrationPanel::TwoPortSolt ? solt : onePort;
    LabelButton *other = result == solt ? onePort : solt;
    QTRY_COMPARE_WITH_TIMEOUT(result->labelText(),
                              activated ? QStringLiteral("Active") : QStringLiteral("Ready"), WaitMs);
    QCOMPARE(result->isChecked(), activated);
    QCOMPARE(other->labelText(), QStringLiteral("Ready"));
    QVERIFY(!other->isChecked());
    // Arguments of the progress signal are the kind of calibration, whether it is running, and the
    // percentage. The last one received has to say that it stopped.
    QTRY_VERIFY(!progress.isEmpty() && !progress.last().at(1).toBool());
    // The progress moved to the found topology's button without going back.
    bool sawTarget = false;
    int last = 0;
    bool rising = true;
    // Entries that report the end are skipped, as their percentage is not progress. Equal values
    // in a row are allowed: 1, 40, 40, 90 counts as rising, while 60 followed by 40 does not. The
    // final check for more than 1 rules out a run that never got past its first value.
    for (const QList<QVariant> &args : qAsConst(progress)) {
        if (!args.at(1).toBool())
            continue;
        sawTarget |= int(args.at(0).value<CalibrationPanel::QuickElectronicCalibration>()) == target;
        rising &= args.at(2).toInt() >= last;
        last = args.at(2).toInt();
    }
    QVERIFY(sawTarget);
    QVERIFY(rising);
    QVERIFY(last > 1);
    // Only a finished two-port calibration offers the optional isolation.
    if (activated && target == CalibrationPanel::TwoPortSolt)
        QTRY_VERIFY_WITH_TIMEOUT(iso->isEnabled(), WaitMs);
    else
        QVERIFY(!iso->isEnabled());
    saveGrab(page, QStringLiteral("quick-page-ecal-active-") + QString::fromLatin1(QTest::currentDataTag()));

    // Percentages out of range show clamped; an ended progress brings the stored state back.
    emit calibration->electronicCalibrationQuickProgressChanged(CalibrationPanel::Isolation, true, 150);
    QCOMPARE(iso->labelText(), QStringLiteral("100%"));
    QVERIFY(iso->isChecked());
    saveGrab(page, QStringLiteral("quick-page-progress-150"));
    emit calibration->electronicCalibrationQuickProgressChanged(CalibrationPanel::Isolation, true, -5);
    QCOMPARE(iso->labelText(), QStringLiteral("0%"));
    emit calibration->electronicCalibrationQuickProgressChanged(CalibrationPanel::Isolation, false, 0);
    // After a one-port result the optional isolation does not apply.
    QCOMPARE(iso->labelText(), target == CalibrationPanel::OnePortSolt ? QStringLiteral("Not applicable")
                                                                       : QStringLiteral("(Optional)"));
    QVERIFY(!iso->isChecked());
}

// The unit on a serial device the system does not list as one (here the simulated unit's
// pseudo-terminal): until the settings name it the quick buttons say that no unit was found;
// named there, "ECAL SOLT" runs the automatic calibration to its end.
void QuickWindowTest::quickSoltFindsTheUnitNamedInTheSettings()
{
    // The window starts without a unit and no port list is installed. The unit started next
    // therefore runs, but can be found only through the settings entry.
    QVERIFY(startWindow(false));
    m_unit = std::make_unique<OrvaCalFixture>();
    QVERIFY2(m_unit->start(), qPrintable(m_unit->errorString()));
    QCOMPARE(m_server->control("SET ecal.state " + m_unit->stateFilePath().toLocal8Bit()), QByteArray("OK"));
    CalibrationPanel *calibration = m_window->menuContainer()->calibrationPanel();
    m_window->onQuickTriggered();
    QuickSettingsWidget *page = m_window->quickSettings();
    LabelButton *solt = page->button(QStringLiteral("ecalSoltButton"));
    LabelButton *onePort = page->button(QStringLiteral("ecalOnePortButton"));

    QTRY_COMPARE_WITH_TIMEOUT(solt->labelText(), QStringLiteral("No unit"), WaitMs);
    QCOMPARE(onePort->labelText(), QStringLiteral("No unit"));
    // The button stays enabled without a unit so that pressing it can explain what is missing.
    // That press shows a notification, asks nothing and starts no run.
    QVERIFY(solt->isEnabled());
    saveGrab(page, QStringLiteral("quick-page-no-unit"));
    QTest::mouseClick(solt, Qt::LeftButton);
    QCOMPARE(Controls::NotificationMessage::instance()->lastMessage(),
             QStringLiteral(
                 "No electronic calibration unit was found. Connect the OrvaCAL unit, or name its serial "
                 "device in the setting ElectronicCalibration/UnitPort."));
    QVERIFY(Controls::MessageDialog::takeRecords().isEmpty());
    QVERIFY(!m_window->configurator()->isCalibrationBusy());

    // The newly named unit is read at once; a read that never reached it fails here, naming the
    // rule, rather than in a run that cannot find it.
    ElectronicCalibrationController *ecal = calibration->electronicCalibration();
    // Created before the setting is written, because the read may start as soon as the new entry
    // is noticed.
    QSignalSpy unitRead(ecal, &ElectronicCalibrationController::kitInfoReady);
    QSignalSpy ecalFailed(ecal, &ElectronicCalibrationController::failed);
    // A failure is shown in a message box; answered, it cannot hold the test.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted});
    // The temporary QSettings writes its change to the file when it is destroyed at the end of
    // this statement, so the window can see the new port from then on.
    QSettings(InstanceContext::settingsFilePath(), QSettings::IniFormat)
        .setValue(QLatin1String(ElectronicCalibrationUnit::UnitPortSettingKey), m_unit->portName());
    // Either outcome ends the wait, so a failed read is reported at once instead of after the full
    // minute.
    QTRY_VERIFY_WITH_TIMEOUT(!unitRead.isEmpty() || !ecalFailed.isEmpty(), WaitMs);
    // The inner test is needed because the check can also fail with no failure signal, when the
    // unit received no command. Calling first() on the empty spy would then be invalid.
    QVERIFY2(ecalFailed.isEmpty() && !m_unit->receivedCommands().isEmpty(),
             qPrintable(QStringLiteral("the unit named in ElectronicCalibration/UnitPort was not read: ") +
                        (ecalFailed.isEmpty() ? QString() : ecalFailed.first().at(0).toString())));
    QTRY_VERIFY_WITH_TIMEOUT(
        solt->isEnabled() && solt->labelText() == QLatin1String("Ready") && !ecal->isBusy(), WaitMs);
    // Reading the unit must not open a message box. Taking the records also clears them, so the
    // single record expected after the click can only come from the connection question.
    QVERIFY(Controls::MessageDialog::takeRecords().isEmpty());
    QSignalSpy applied(calibration, &CalibrationPanel::calibrationApplied);
    // "Start" in the connection question, then the answers to a failure's message.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted, QDialog::Accepted});
    QTest::mouseClick(solt, Qt::LeftButton);
    const QList<Controls::MessageDialog::Record> asked = Controls::MessageDialog::takeRecords();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("SOLT Electronic Calibration"));
    QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty() || !ecalFailed.isEmpty(), WaitMs);
    QVERIFY2(ecalFailed.isEmpty(),
             qPrintable(ecalFailed.isEmpty() ? QString() : ecalFailed.first().at(0).toString()));
    // Drops the answers kept for a failure that did not occur, so they cannot answer a later
    // message box.
    Controls::MessageDialog::setScriptedAnswers({});
    QTRY_COMPARE_WITH_TIMEOUT(solt->labelText(), QStringLiteral("Active"), WaitMs);
    QVERIFY(m_unit->receivedCommands().size() > 0);
    saveGrab(page, QStringLiteral("quick-page-unit-from-settings"));
}

void QuickWindowTest::quickPageSaysNoUnitInEveryLook_data()
{
    addLanguageThemeRows();
}

void QuickWindowTest::quickPageSaysNoUnitInEveryLook()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    // The language and theme are set before the window is built, so its texts are created in them,
    // and the object is held for the whole test.
    const RowLook look(language, theme);
    QVERIFY(startWindow(false));
    m_window->onQuickTriggered();
    QuickSettingsWidget *page = m_window->quickSettings();
    // Looked up in the page's own translation context, so the expected text follows the language
    // of the row.
    const QString missing = QCoreApplication::translate("QuickSettingsWidget", "No unit");
    // Without this, a missing Chinese translation would go unnoticed: the lookup would return the
    // English text and the label would match it.
    QVERIFY(!look.chinese() || missing != QLatin1String("No unit"));
    QTRY_COMPARE_WITH_TIMEOUT(page->button(QStringLiteral("ecalSoltButton"))->labelText(), missing, WaitMs);
    saveGrab(page, QStringLiteral("quick-page-no-unit-") + look.suffix());
    saveGrab(m_window.get(), QStringLiteral("window-quick-no-unit-") + look.suffix());
}

// Needs no simulated server: the window is built directly, and the test works on the first plot's
// traces and a settings page created for it.
void QuickWindowTest::limitTableButtonOpensEditor()
{
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    m_window = std::make_unique<MainWindow>(manager, false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    PlotContextManager *plots = m_window->plotContextManager();
    RectPlotContext *context = plots->context(0);
    const PlotSettingsPages pages = createPlotSettingsPages(plots, context, m_window.get());
    RectangularTraceSettingsWidget *tracePage = pages.tracePage;
    QVERIFY(tracePage);
    TraceManager *traces = context->traceManager;
    const QVector<int> ids = traces->liveTraceIds();
    // Two traces are needed to show that editors are kept per trace.
    QVERIFY(ids.size() >= 2);

    // Each trace's own rows show in its own editor.
    const int second = ids.at(1);
    const LimitTableRow row{QStringLiteral("MAX"), QStringLiteral("1GHz"), QStringLiteral("2GHz"),
                            QStringLiteral("-3dB"), QStringLiteral("-3dB")};
    // The rows are given to the display before the editor exists, so the editor has to pick them
    // up when it opens.
    context->display->setLimitRows(second, {row});
    QVERIFY(traces->setTraceEnabled(second, true));
    traces->selectTrace(second);
    // The page is told to refresh after each change of the selected trace. Only then does it refer
    // to the new trace, and the button opens that trace's editor.
    tracePage->updateState();
    QCOMPARE(tracePage->currentTraceId(), second);
    QVERIFY(tracePage->limitTableButton()->isEnabled());
    tracePage->limitTableButton()->click();
    auto *editor = qobject_cast<LimitTableDialog *>(tracePage->limitTableEditor(second));
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QVERIFY(showsTitle(editor, QStringLiteral("Limit Table - T2")));
    QCOMPARE(editor->parentWidget(), tracePage->window());
    QVERIFY(tracePage->limitTableButton()->isChecked());
    const QList<LimitTableRow> shown = editor->collectRows();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().value(0), QStringLiteral("MAX"));
    // The table runs one column ahead of the row data: field 1 of the row, "1GHz", shows in table
    // column 2.
    QCOMPARE(editor->table()->item(0, 2)->text(), QStringLiteral("1GHz"));
    saveGrab(editor, QStringLiteral("limit-table-t2"));

    // The first trace gets an editor of its own; the second one is reused.
    traces->selectTrace(ids.at(0));
    tracePage->updateState();
    tracePage->limitTableButton()->click();
    auto *first = qobject_cast<LimitTableDialog *>(tracePage->limitTableEditor(ids.at(0)));
    QVERIFY(first && first != editor);
    QVERIFY(showsTitle(first, QStringLiteral("Limit Table - T1")));
    // The button mirrors whether the current trace's editor is showing, so hiding the editor has
    // to release it.
    first->hide();
    QVERIFY(!tracePage->limitTableButton()->isChecked());
    traces->selectTrace(second);
    tracePage->updateState();
    tracePage->limitTableButton()->click();
    // The same pointer as before shows that the editor was kept and not built anew for the second
    // trace.
    QCOMPARE(tracePage->limitTableEditor(second), static_cast<QWidget *>(editor));
}

// QTEST_MAIN supplies main() with an application object and runs the class. The moc output is
// included below because the Q_OBJECT class is declared in a source file instead of a header.
QTEST_MAIN(QuickWindowTest)
#include "tst_quickwindow.moc"
