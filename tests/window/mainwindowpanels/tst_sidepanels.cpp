/*
 * Exercises the reference panel, the brightness and preference dialogs, the automatic dimmer, the
 * drag throttle and the about dialog. The reference and about tests connect a worker to a live
 * test server and wait for its answers, while the others run locally against the
 * HardwareController singleton, plain widgets or files in a temporary folder. That singleton keeps
 * its brightness, request count and capabilities from one test to the next, so tests compare with
 * counts they have just read and reset the capabilities they changed.
 */
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "mainwindow/aboutdialog.h"
#include "mainwindow/autobrightness.h"
#include "mainwindow/hardwarecontroller.h"
#include "mainwindow/preferencedialog.h"
#include "mainwindow/windowdragrenderthrottle.h"
#include "panelstestsupport.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/draggableframelessdialog.h"
#include "profile/tabletcombobox.h"
#include "runtime/lumetraresources.h"
#include "sidepages/panelprofiles.h"
#include "sidepages/referencesystempanel.h"
#include "testpaths.h"
#include "utils/stylehelper.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates the missing folders and replaces any existing content. The file is closed when the
// function returns, so the code under test can read it at once. A failed open ends only this
// helper, not the test that called it.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Pairs the nth name label with the nth value label, which relies on the dialog creating both in
// the same order. An unknown name gives "<missing>", which cannot be mistaken for the "-" of an
// empty row.
QString aboutValue(const AboutDialog &dialog, const QString &name)
{
    const QList<QLabel *> names = dialog.findChildren<QLabel *>("aboutNameLabel");
    const QList<QLabel *> values = dialog.findChildren<QLabel *>("aboutValueLabel");
    for (int i = 0; i < names.size() && i < values.size(); ++i) {
        if (names.at(i)->text() == name)
            return values.at(i)->text();
    }
    return QStringLiteral("<missing>");
}

} // namespace

class SidePanelsTest : public QObject
{
    Q_OBJECT
private slots:
    void referenceSourceKeepsOutput();
    void referenceWithoutConnection();
    void brightnessDialogLevels();
    void preferenceBrightnessButton();
    void preferenceKeepsItsMargins_data();
    void preferenceKeepsItsMargins();
    void autoBrightnessDimsAndRestores();
    void autoBrightnessTimeout();
    void dragThrottle();
    void serverVersionFiles();
    void aboutShowsInstalledVersionAndDevice();
};

void SidePanelsTest::referenceSourceKeepsOutput()
{
    using Cfg = VnaAsyncConfigurator;
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir logs;
    auto cfg = PanelsTest::connectedWorker(server, logs.path());
    QVERIFY(cfg);
    QSignalSpy finished(cfg.get(), &Cfg::referenceOperationFinished);
    QSignalSpy configs(cfg.get(), &Cfg::referenceConfigChanged);
    // The first 0 is the internal input and the second switches the output off. The panel is built
    // only after this has finished, so it meets a device whose output is already off.
    cfg->setReferenceConfig(0, 0); // the user switched the output off
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, PanelsTest::WaitMs);
    QVERIFY(finished.at(0).at(0).toBool());

    ReferenceSystemPanel panel(cfg.get());
    // The panel starts disabled and opens up once it has a configuration from the worker. With the
    // output off it also hides the frequency box.
    QVERIFY(!panel.sourceProfile()->isEnable());
    QTRY_VERIFY_WITH_TIMEOUT(panel.sourceProfile()->isEnable(), PanelsTest::WaitMs);
    QCOMPARE(panel.config().outputFrequency, 0u);
    QVERIFY(panel.frequencyBox()->isHidden());

    // Choosing External keeps the output off and locks the box until the worker is done. The
    // probe is connected after the panel, so it sees the box as the panel's handler left it.
    QSignalSpy started(cfg.get(), &Cfg::referenceOperationStarted);
    QList<bool> enabledWhileBusy;
    // Slots run in the order they were connected, so the probe records the state after the panel's
    // own handler has run. Checking the box after the operation would come too late, as it is
    // enabled again by then.
    connect(cfg.get(), &Cfg::referenceOperationStarted, &panel,
            [&] { enabledWhileBusy << panel.sourceBox()->isEnabled(); });
    panel.onSourceSelected(1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, PanelsTest::WaitMs);
    QVERIFY2(finished.at(1).at(0).toBool(), qPrintable(finished.at(1).at(1).toString()));
    // The finished signal alone is not enough to go on; the panel must also have left its busy
    // state and be enabled again.
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isOperationBusy() && panel.sourceProfile()->isEnable(),
                             PanelsTest::WaitMs);
    QCOMPARE(enabledWhileBusy, QList<bool>{false});
    QVERIFY(panel.sourceBox()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(panel.selectedSource() == 1, PanelsTest::WaitMs);
    // The last configuration the worker reported, not the panel's own idea of it: the input is
    // external and the output frequency is still 0, so changing the source did not switch the
    // output on.
    const Cfg::ReferenceConfig read = configs.last().at(0).value<Cfg::ReferenceConfig>();
    QCOMPARE(read.inputMode, 1u);
    QCOMPARE(read.outputFrequency, 0u);
    QCOMPARE(panel.config().outputFrequency, 0u);
    QCOMPARE(panel.sourceBox()->comboBox()->currentText(), QStringLiteral("External"));
    PanelsTest::saveGrab(&panel, "reference-panel");

    // A frequency choice while the output is off only changes what is shown.
    panel.onOutputFrequencySelected(100);
    QCOMPARE(panel.selectedFrequency(), 100);
    // This spy was made after the first operation, so the 1 is the source change alone. The
    // frequency choice has started nothing.
    QCOMPARE(started.count(), 1);
    cfg->stop();
}

void SidePanelsTest::referenceWithoutConnection()
{
    ReferenceSystemPanel orphan(nullptr);
    QVERIFY(!orphan.sourceProfile()->isEnable());
    // Without a worker the choice cannot be carried out, so the panel stays on source 0.
    orphan.onSourceSelected(1);
    QCOMPARE(orphan.selectedSource(), 0);

    VnaAsyncConfigurator cfg(true);
    ReferenceSystemPanel panel(&cfg);
    VnaAsyncConfigurator::ReferenceConfig c;
    c.connected = true;
    c.valid = false;
    c.inputMode = 1;
    // The configuration is handed in directly, with no device behind it. Being connected is not
    // enough: the page stays disabled until the values are marked valid as well.
    panel.applyReferenceConfig(c);
    QVERIFY(!panel.sourceProfile()->isEnable());
    c.valid = true;
    c.outputFrequency = 100;
    panel.applyReferenceConfig(c);
    QVERIFY(panel.sourceProfile()->isEnable());
    QCOMPARE(panel.selectedFrequency(), 100);
    // Losing the connection shows Internal again and disables the page.
    panel.refreshReferenceState();
    QCOMPARE(panel.selectedSource(), 0);
    QVERIFY(!panel.sourceProfile()->isEnable());
    QCOMPARE(panel.selectedFrequency(), 100);
}

void SidePanelsTest::brightnessDialogLevels()
{
    initLumetraResources();
    HardwareController *hw = HardwareController::instance();
    BrightnessSettingDialog dialog;
    QSignalSpy changed(&dialog, &BrightnessSettingDialog::brightnessChanged);
    QTest::mouseClick(dialog.levelButton(2), Qt::LeftButton);
    // The slider counts to 255 and the controller takes a fraction, so level 2 at 76 is sent as
    // 76/255, about 0.3, and level 5 at 255 as full brightness.
    QCOMPARE(dialog.slider()->value(), 76);
    QCOMPARE(changed.last().at(0).toDouble(), 76.0 / 255.0);
    QCOMPARE(hw->lastRequestedBrightness(), 76.0 / 255.0);
    QTest::mouseClick(dialog.levelButton(5), Qt::LeftButton);
    QCOMPARE(dialog.slider()->value(), 255);

    // Showing reads the controller (0.0 without a display: the slider's lowest step) without
    // writing it back.
    hw->setBrightnessSetting(0.5);
    // The counts are read after the 0.5 was set, so that request is not blamed on the dialog. A
    // slider in the middle after showing would mean that the dialog used the last request instead
    // of the level it read.
    const int writes = changed.count();
    const int requests = hw->brightnessRequestCount();
    dialog.show();
    QCOMPARE(dialog.slider()->value(), dialog.slider()->minimum());
    QCOMPARE(changed.count(), writes);
    QCOMPARE(hw->brightnessRequestCount(), requests);
    QVERIFY(!dialog.findChild<QLabel *>("label")->pixmap(Qt::ReturnByValue).isNull());
    PanelsTest::saveGrab(&dialog, "brightness-dialog");
}

void SidePanelsTest::preferenceBrightnessButton()
{
    HardwareController *hw = HardwareController::instance();
    {
        // Without a backend only Screen Lock is offered.
        PreferenceDialog plain;
        plain.show();
        QVERIFY(plain.button("ScreenLock")->isVisible());
        QVERIFY(!plain.button("AutoBright")->isVisible());
        QVERIFY(!plain.button("showBrightnessDialog")->isVisible());
        QVERIFY(!plain.button("VibrationFeedback")->isVisible());
    }
    hw->setCapabilitiesForTesting(true, true);
    PreferenceDialog dialog;
    QSignalSpy requested(&dialog, &PreferenceDialog::brightnessSettingRequested);
    QSignalSpy screenLock(&dialog, &PreferenceDialog::screenLockEnableChanged);
    // The 0.3 is only a request. The controller still reads back 0.0, and the button must show
    // what is read.
    hw->setBrightnessSetting(0.3);
    dialog.show();
    LabelButton *brightness = dialog.button("showBrightnessDialog");
    QCOMPARE(brightness->labelText(), QStringLiteral("0%")); // what the controller reports
    QTest::mouseClick(brightness, Qt::LeftButton);
    QCOMPARE(requested.count(), 1);
    QVERIFY(brightness->isChecked());
    QTest::mouseClick(brightness, Qt::LeftButton); // open already: stays checked, no second request
    QCOMPARE(requested.count(), 1);
    QVERIFY(brightness->isChecked());
    // The one true flag is the screen lock's. The update also releases the brightness button,
    // after which a click asks for the dialog again.
    dialog.updateStates(false, false, true, false);
    QVERIFY(!brightness->isChecked());
    QCOMPARE(dialog.button("ScreenLock")->labelText(), QStringLiteral("On"));
    QTest::mouseClick(brightness, Qt::LeftButton);
    QCOMPARE(requested.count(), 2);
    QTest::mouseClick(dialog.button("ScreenLock"), Qt::LeftButton);
    QCOMPARE(screenLock.count(), 1);
    // The lock was on, so the click asks for off.
    QCOMPARE(screenLock.at(0).at(0).toBool(), false);
    // Values outside 0 to 1 are held at the ends, and 0.256 is rounded to 26%, where cutting off
    // the decimals would give 25%.
    for (const auto &row :
         {std::make_pair(1.7, "100%"), std::make_pair(-0.2, "0%"), std::make_pair(0.256, "26%")}) {
        dialog.showBrightnessPercent(row.first);
        QCOMPARE(brightness->labelText(), QLatin1String(row.second));
    }
    PanelsTest::saveGrab(&dialog, "preference-dialog");
    // The controller outlives this test, so the capabilities are taken back for the tests that
    // follow.
    hw->setCapabilitiesForTesting(false, false);
}

void SidePanelsTest::preferenceKeepsItsMargins_data()
{
    addLanguageThemeRows();
}

// The preference buttons keep the dialog's side margin below them and below its header too: flush
// with the bottom edge they looked cut off, and their tops lay under the header. With the
// installed style sheets, one button or all four.
void SidePanelsTest::preferenceKeepsItsMargins()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    TestPaths::useInstalledConfiguration();
    QVERIFY(loadInstalledLanguages());
    HardwareController *hw = HardwareController::instance();
    // A failed check returns from the test early, so the clean-up sits in a guard that runs on
    // that path too. Otherwise the style sheet and capabilities would leak into the next row.
    auto restore = qScopeGuard([hw] {
        hw->setCapabilitiesForTesting(false, false);
        qApp->setStyleSheet(QString());
        qApp->setProperty("vnaApplicationDirPath", QVariant());
    });
    // Goes before the guard runs: English on Dark while the installed style sheets still resolve.
    const RowLook look(language, theme);
    // Turns the ", " in the row's name into "-" for use in the file name of the grab.
    const QString tag =
        QString::fromLatin1(QTest::currentDataTag()).replace(QStringLiteral(", "), QStringLiteral("-"));
    for (const bool all : {false, true}) {
        // Set before the dialog is built: without capabilities one button shows, with both of them
        // four.
        hw->setCapabilitiesForTesting(all, all);
        PreferenceDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        PanelsTest::saveGrab(
            &dialog,
            QStringLiteral("preference-%1-%2").arg(all ? QStringLiteral("all") : QStringLiteral("one"), tag));
        QList<LabelButton *> shown;
        for (LabelButton *button : dialog.findChildren<LabelButton *>())
            if (button->isVisible())
                shown << button;
        QCOMPARE(shown.size(), all ? 4 : 1);
        // The left edge of the first visible button is the margin the other distances are measured
        // against. It must be above 0, or buttons flush with the edges would pass.
        const int side = shown.first()->x();
        QVERIFY(side > 0);
        // Above them the same margin below the header, which lies over the dialog's top edge.
        auto *header = dialog.findChild<Controls::DraggableDialogTitleBar *>();
        QVERIFY(header && header->isVisible());
        for (LabelButton *button : shown) {
            // QRect::bottom() is the last row inside the rectangle, hence the -1. In a dialog 200
            // high, a button whose last row is 189 leaves 10 rows below it. The header check
            // counts the same way: last row 39 and a button at 50 also leave 10.
            QCOMPARE(dialog.height() - 1 - button->geometry().bottom(), side);
            QCOMPARE(button->y() - 1 - header->geometry().bottom(), side);
        }
    }
}

void SidePanelsTest::autoBrightnessDimsAndRestores()
{
    // The controller reads 0.0, which the dimmer keeps as the lowest level 1/255 to restore.
    HardwareController *hw = HardwareController::instance();
    // This 0.6 is not what gets restored later. The dimmer goes by the level it reads, not by the
    // last one requested.
    hw->setBrightnessSetting(0.6);
    QWidget target;
    target.show();
    Utils::AutoBrightness dimmer;
    dimmer.setDimLevel(0.05);
    dimmer.setTimeout(50);
    dimmer.setEnabled(true);
    QTRY_VERIFY(dimmer.isDimmed());
    QCOMPARE(hw->lastRequestedBrightness(), 0.05);
    int requests = hw->brightnessRequestCount();

    // Double clicks and keys are no activity; a press is.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&target, &dbl);
    QTest::keyClick(&target, Qt::Key_A);
    QVERIFY(dimmer.isDimmed());
    QCOMPARE(hw->brightnessRequestCount(), requests);
    QTest::mousePress(&target, Qt::LeftButton);
    QVERIFY(!dimmer.isDimmed());
    // Exactly one request: the press restores the level once and does not repeat it.
    QCOMPARE(hw->brightnessRequestCount(), requests + 1);
    QCOMPARE(hw->lastRequestedBrightness(), 1.0 / 255.0);
    QTest::mouseRelease(&target, Qt::LeftButton);
    QTRY_VERIFY(dimmer.isDimmed());
    QCOMPARE(hw->lastRequestedBrightness(), 0.05);

    // Switching off restores.
    requests = hw->brightnessRequestCount();
    // Switching off while dimmed must not leave the screen dark, so the level comes back without
    // any user action.
    dimmer.setEnabled(false);
    QVERIFY(!dimmer.isDimmed());
    QCOMPARE(hw->brightnessRequestCount(), requests + 1);
    QCOMPARE(hw->lastRequestedBrightness(), 1.0 / 255.0);
}

void SidePanelsTest::autoBrightnessTimeout()
{
    Utils::AutoBrightness dimmer;
    dimmer.setTimeout(5000);
    // The expected warning has to be announced before the call that prints it, and the test fails
    // if it does not appear. Zero and negative times are refused, and the earlier 5000 stays.
    QTest::ignoreMessage(QtWarningMsg, "Invalid timeout value: 0");
    dimmer.setTimeout(0);
    QTest::ignoreMessage(QtWarningMsg, "Invalid timeout value: -3");
    dimmer.setTimeout(-3);
    QCOMPARE(dimmer.timeout(), 5000);
}

void SidePanelsTest::dragThrottle()
{
    QList<bool> calls;
    WindowDragRenderThrottle throttle([&](bool on) { calls << on; });
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget *child = new QWidget(&window);
    child->show();
    // Showing the windows may have sent moves of its own, so the list is emptied before counting
    // starts.
    calls.clear();

    QMoveEvent childMove(QPoint(5, 5), QPoint(0, 0));
    // Only the move of a top-level window is a drag; a child that moves inside it must not start
    // the throttle.
    QApplication::sendEvent(child, &childMove);
    QVERIFY(calls.isEmpty());

    QElapsedTimer clock;
    // Started before the move is sent, so the time measured cannot come out shorter than the
    // throttle's own wait.
    clock.start();
    QMoveEvent move(QPoint(10, 10), QPoint(0, 0));
    QApplication::sendEvent(&window, &move);
    // The throttle goes on within the event itself, with no wait. It goes off later by a timer,
    // once no further move has come for SettleMs.
    QCOMPARE(calls, QList<bool>{true});
    QVERIFY(throttle.isThrottled());
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 5000);
    QCOMPARE(calls.last(), false);
    QVERIFY(clock.elapsed() >= WindowDragRenderThrottle::SettleMs);

    // A hidden window's moves change nothing.
    window.hide();
    QApplication::sendEvent(&window, &move);
    QCOMPARE(calls.size(), 2);
}

void SidePanelsTest::serverVersionFiles()
{
    QTemporaryDir dir;
    // No version file at all gives an empty string and not an error.
    QCOMPARE(AboutDialog::readServerVersion(dir.path()), QString());
    // The text REQUIRED_VERSION does not count as a version, so the reader takes the one from the
    // other folder, with the blanks around "2.1.0" removed.
    writeFile(dir.filePath("server/version.json"), R"({"SchemaVersion": 1, "Server": "REQUIRED_VERSION"})");
    writeFile(dir.filePath("Tessorad-Release/Windows/version.json"),
              R"({"SchemaVersion": 1, "Server": "  2.1.0 "})");
    QCOMPARE(AboutDialog::readServerVersion(dir.path()), QStringLiteral("2.1.0"));
    // A file with schema version 2 is passed over although it names a server version, so 9.9 must
    // not appear.
    writeFile(dir.filePath("server/version.json"), R"({"SchemaVersion": 2, "Server": "9.9"})");
    QCOMPARE(AboutDialog::readServerVersion(dir.path()), QStringLiteral("2.1.0"));
    // Two kinds of bad content: text that is no JSON, and valid JSON that is an array where an
    // object is needed. With neither file usable the answer is empty again.
    writeFile(dir.filePath("server/version.json"), "not json");
    writeFile(dir.filePath("Tessorad-Release/Windows/version.json"), "[1]");
    QCOMPARE(AboutDialog::readServerVersion(dir.path()), QString());
}

void SidePanelsTest::aboutShowsInstalledVersionAndDevice()
{
    QFile installed(TestPaths::installTree() + "/server/version.json");
    QVERIFY(installed.open(QIODevice::ReadOnly));
    // The expected version comes from the installed file itself, so the test does not have to
    // change when the version does.
    const QString version =
        QJsonDocument::fromJson(installed.readAll()).object().value("Server").toString().trimmed();
    QVERIFY(!version.isEmpty());

    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir logs;
    VnaAsyncConfigurator::registerMetaTypes();
    VnaAsyncConfigurator cfg(false);
    cfg.setServerEndpoint(server.host(), server.port());
    cfg.setWorkerTimings(fastWorkerTimings());
    cfg.setDeviceOpenLogFolder(logs.path());

    // The dialog opens before the worker starts, so the device row must first read "-" while the
    // server version, which comes from a file, is already there.
    AboutDialog dialog(&cfg, nullptr, TestPaths::installTree());
    dialog.show();
    QCOMPARE(aboutValue(dialog, "Server"), version);
    QCOMPARE(aboutValue(dialog, "Device"), QStringLiteral("-"));
    // A known source revision is shown with 12 characters; without one the row has a single
    // character.
    QCOMPARE(aboutValue(dialog, "Revision").size(), AboutDialog::sourceRevision().isEmpty() ? 1 : 12);
    // Connecting while it is open fills the device rows.
    cfg.start();
    QTRY_VERIFY_WITH_TIMEOUT(aboutValue(dialog, "UID") == QLatin1String("SIM0001"), PanelsTest::WaitMs);
    QVERIFY(aboutValue(dialog, "Device") != QLatin1String("-"));
    PanelsTest::saveGrab(&dialog, "about-dialog");
    cfg.stop();
}

QTEST_MAIN(SidePanelsTest)
#include "tst_sidepanels.moc"
