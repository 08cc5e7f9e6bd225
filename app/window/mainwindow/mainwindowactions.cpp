// What the menus and pages ask of the main window: the dialogs it opens, the setup files, the
// sweep triggers, screenshots, exports and the quick settings.
#include "controls/filedialogs.h"
#include "dialogs/messagedialogs.h"
#include "display/contexts/plotcontextmanager.h"
#include "files/dataexportmanager.h"
#include "mainwindow/aboutdialog.h"
#include "mainwindow/autobrightness.h"
#include "mainwindow/hardwarecontroller.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/preferencedialog.h"
#include "mainwindow/quicksettingshost.h"
#include "mainwindow/screenshotnames.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "presentation/widgets/lockwidget.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "runtime/startupstate.h"
#include "runtime/userfolders.h"
#include "runtime/windowsettings.h"
#include "update/firmwareupdatedialog.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>

// Builds the dialog on the first call and returns the same object on every later one. The window
// is its Qt parent and so deletes it; a caller must not. The getter leaves a new dialog hidden,
// and showing it is left to the caller, as in onAboutTriggered.
AboutDialog *MainWindow::aboutDialog()
{
    // Its device rows are read from the worker when it is built, then follow it.
    if (!m_aboutDialog) {
        m_aboutDialog = new AboutDialog(m_configurator, this);
        m_aboutDialog->hide();
    }
    return m_aboutDialog;
}

// Same build-once pattern, but the connections are made here too, once, at the first call.
// m_lockWidget and m_autoBrightness must therefore exist by then: connect() with a null receiver
// makes no connection, and later calls return early without trying again.
PreferenceDialog *MainWindow::preferenceDialog()
{
    if (m_preferenceDialog)
        return m_preferenceDialog;
    m_preferenceDialog = new PreferenceDialog(this);
    m_preferenceDialog->hide();
    connect(m_preferenceDialog, &PreferenceDialog::screenLockEnableChanged, m_lockWidget,
            &LockWidget::setScreenLockEnable);
    connect(m_preferenceDialog, &PreferenceDialog::autoBrightnessEnableChanged, m_autoBrightness,
            &Utils::AutoBrightness::setEnabled);
    // The brightness dialog is nested one level deeper: it is built only when the preference
    // dialog first asks for it, so repeated requests reuse it and do not connect its signals
    // twice.
    connect(m_preferenceDialog, &PreferenceDialog::brightnessSettingRequested, this, [this]() {
        if (!m_brightnessDialog) {
            m_brightnessDialog = new BrightnessSettingDialog(this);
            // Each change goes to the hardware at once, so the user sees the level while adjusting
            // it. Nothing is written to the settings file here.
            connect(m_brightnessDialog, &BrightnessSettingDialog::brightnessChanged, this,
                    [](double level) { HardwareController::instance()->setBrightnessSetting(level); });
            // QDialog emits finished for accept and reject alike, so the level in force is stored
            // however the dialog was ended. The preference dialog is refreshed at the same moment
            // from the current values.
            connect(m_brightnessDialog, &QDialog::finished, this, [this]() {
                m_preferenceDialog->updateStates(m_autoBrightness->isEnabled(),
                                                 HardwareController::instance()->hapticFeedbackEnabled(),
                                                 m_lockWidget->getScreenLockEnable(), false);
                writeSettingLine(applicationSettingsFilePath(), WindowSettings::Brightness,
                                 HardwareController::instance()->brightnessSetting());
            });
        }
        m_brightnessDialog->show();
        m_brightnessDialog->raise();
    });
    // Unlike the brightness, this switch is applied and written to the settings file in one step,
    // on every change.
    connect(m_preferenceDialog, &PreferenceDialog::vibrationFeedbackEnableChanged, this, [](bool enabled) {
        HardwareController::instance()->setHapticFeedbackEnabled(enabled);
        writeSettingLine(applicationSettingsFilePath(), WindowSettings::HapticFeedback, enabled);
    });
    return m_preferenceDialog;
}

FirmwareUpdateDialog *MainWindow::firmwareUpdateDialog()
{
    // Built on first opening: it reads the device's version and the update source then.
    if (!m_firmwareUpdateDialog) {
        m_firmwareUpdateDialog = new FirmwareUpdateDialog(m_configurator, m_processManager, this);
        m_firmwareUpdateDialog->hide();
    }
    return m_firmwareUpdateDialog;
}

void MainWindow::preset()
{
    m_session->coordinator()->preset();
}

// Does nothing while the window is closing or a device switch is running (m_switchState is 0 only
// when none is). The proposed file name comes from the requested configuration and the current
// time.
void MainWindow::onSaveSetupTriggered()
{
    if (m_closing || m_switchState != 0)
        return;
    const QString folder = UserFolders::folder(UserFolders::Kind::Data);
    const QString name =
        defaultSetupFileName(m_configurator->requestedConfig(), QDateTime::currentDateTime());
    Controls::SaveFileDlg *dialog = Controls::SaveFileDlg::instance();
    dialog->show(
        tr("Save Setup"), name, QStringLiteral("vnaz"), folder,
        [this, dialog]() {
            // An empty path ends the save without any message.
            const QString path = dialog->getFilePath();
            if (path.isEmpty())
                return;
            // Both values go into one arg() call, which fills %1 and %2 together, so a file name
            // that itself contains "%2" is not altered. For /data/a.vnaz the text reads "Saved
            // a.vnaz in /data".
            if (!m_session->coordinator()->saveSetupFile(path))
                showNotification(tr("Save failed!"));
            else
                showNotification(tr("Saved %1 in %2")
                                     .arg(QFileInfo(path).fileName(),
                                          QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
        },
        true);
}

// Stricter than saving: a running calibration blocks it as well, because loading would change the
// setup under the measurement.
void MainWindow::onLoadSetupTriggered()
{
    if (m_closing || m_switchState != 0 || m_configurator->isCalibrationBusy())
        return;
    const QString folder = UserFolders::folder(UserFolders::Kind::Data);
    Controls::OpenFileDlg *dialog = Controls::OpenFileDlg::instance();
    dialog->show(
        0, folder, QStringLiteral("vnaz"),
        [this, dialog]() {
            // Asked a second time because a calibration may have begun between opening the dialog
            // and choosing the file.
            if (m_configurator->isCalibrationBusy())
                return;
            const QString path = dialog->selectedPath();
            // The empty path is tested first, so loadSetupFile never gets one and no failure is
            // reported for it. A successful load shows no message from here.
            if (!path.isEmpty() && !m_session->coordinator()->loadSetupFile(path))
                showNotification(tr("Load failed!"));
        },
        std::function<void()>(), true);
}

void MainWindow::onPreferenceTriggered()
{
    PreferenceDialog *dialog = preferenceDialog();
    if (dialog->isVisible())
        return;
    // The dialog is kept between openings, so its switches are set from the live values before
    // each show. If it is already visible, the return above leaves it untouched.
    dialog->updateStates(m_autoBrightness && m_autoBrightness->isEnabled(),
                         HardwareController::instance()->hapticFeedbackEnabled(),
                         m_lockWidget && m_lockWidget->getScreenLockEnable(), false);
    dialog->show();
}

void MainWindow::onAboutTriggered()
{
    AboutDialog *dialog = aboutDialog();
    if (dialog->isHidden())
        dialog->show();
    dialog->raise();
}

// The check comes before the getter, so a refused request does not build the dialog either. A
// dialog that is already open is brought to the front.
void MainWindow::onFirmwareUpdateTriggered()
{
    if (m_closing || m_switchState != 0)
        return;
    FirmwareUpdateDialog *dialog = firmwareUpdateDialog();
    if (dialog->isHidden())
        dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::onSingle()
{
    if (!m_configurator->isCalibrationBusy())
        m_configurator->setSingleSweep(true);
}

void MainWindow::onContinuous()
{
    if (!m_configurator->isCalibrationBusy())
        m_configurator->setSingleSweep(false);
}

// With askForPath the result is always empty, since the file is written later from the dialog's
// callback; success is then known only through screenshotSaved. Otherwise the path is returned
// only if the file was really written.
QString MainWindow::captureScreenshot(bool askForPath)
{
    const QString folder = UserFolders::folder(UserFolders::Kind::Images);
    const QString base =
        uniqueScreenshotBaseName(folder, 1, QStringLiteral("png"), QDateTime::currentDateTime());
    // Taken before the save dialog is shown, so the picture has the window as it was at the
    // request. The callback holds its own copy, which QPixmap shares cheaply.
    const QPixmap pixmap = grab(rect());
    if (askForPath) {
        Controls::SaveFileDlg *dialog = Controls::SaveFileDlg::instance();
        dialog->show(
            tr("Save Image"), base, QStringLiteral("png"), folder,
            [this, dialog, pixmap]() { saveScreenshot(pixmap, dialog->getFilePath()); }, false);
        return QString();
    }
    const QString path = QDir(folder).filePath(base + QStringLiteral(".png"));
    return saveScreenshot(pixmap, path) ? path : QString();
}

bool MainWindow::saveScreenshot(const QPixmap &pixmap, const QString &path)
{
    if (path.isEmpty())
        return false;
    // The format is fixed, so the data is PNG whatever extension the path has. Clipboard,
    // notification and signal follow only a successful write; after a failure the clipboard keeps
    // its old content.
    if (!pixmap.save(path, "PNG")) {
        showNotification(tr("Save failed!"));
        return false;
    }
    QGuiApplication::clipboard()->setPixmap(pixmap);
    qInfo().noquote() << "[Screenshot] saved" << path;
    // arg() applies to the second literal only. For /images/a.png the untranslated text passed on
    // is "Screenshot completed.;;;a.png".
    showNotification(tr("Screenshot completed.") + QStringLiteral(";;;%1").arg(QFileInfo(path).fileName()));
    emit screenshotSaved(path);
    return true;
}

void MainWindow::screenshot()
{
    captureScreenshot(false);
}

void MainWindow::onSaveImageTriggered()
{
    captureScreenshot(true);
}

void MainWindow::resetViewAfterPreset()
{
    if (m_menuContainer)
        m_menuContainer->onCalibrationCleared();
    resetPlotsAfterPreset(m_plotContextManager, m_layoutManager, m_graphToolWidget);
}

// Settles the saved state first, then any exit that waited for the test. Restored with an exit
// waiting: a save is scheduled and the window closes. Not restored with no exit waiting: pending
// changes are dropped and the program goes on.
void MainWindow::onProductionTestFinished(bool environmentRestored)
{
    SessionStateController *state = m_session->state();
    if (environmentRestored)
        state->scheduleStateSave(false, QString());
    else
        // The test left the instrument in a state that must not become the current state.
        state->discardPending();
    if (!m_exitAfterTestStop)
        return;
    m_exitAfterTestStop = false;
    if (!environmentRestored) {
        // Set first, so that the setup and firmware actions refuse from here on. This path does
        // not go through close().
        m_closing = true;
        InstanceContext::announceStopping();
        setEnabled(false);
        // What the shutdown itself still changes must not be saved either.
        state->shutdownDiscardingState();
        return;
    }
    // The zero timer runs close() from the event loop, after this slot and its caller have
    // returned.
    QTimer::singleShot(0, this, &QWidget::close);
}

// The flag is inverted for setVisible. Hiding the panel hides the menu inside it, and Qt brings
// back on showing only those children not hidden explicitly.
void MainWindow::hideRightPanel(bool hide)
{
    m_rightPanelWidget->setVisible(!hide);
}

void MainWindow::markCalibrationSuccessful(const QString &archiveBaseName)
{
    m_session->markCalibrationSuccessful(archiveBaseName);
}

void MainWindow::markCalibrationValidity(bool valid)
{
    m_session->markCalibrationValidity(valid);
}

void MainWindow::setStoredCalibrationAvailable(bool available)
{
    m_session->setStoredCalibrationAvailable(available);
}

// The call that drops the frames comes before the one that resets the curves. Each half is skipped
// on its own if its object does not exist.
void MainWindow::resetLiveTracesForCalibration()
{
    if (m_configurator)
        m_configurator->clearStreamingFrames();
    if (m_plotContextManager)
        m_plotContextManager->resetTracesForNewSweep();
}

void MainWindow::onExportCSVTraceTriggered()
{
    m_session->dataExport()->exportActiveTraceCSV();
}

void MainWindow::onExportTouchStoneTriggered()
{
    m_session->dataExport()->exportTouchstoneS2P();
}

void MainWindow::onExportSParamsCSVTriggered()
{
    m_session->dataExport()->exportAllSParamsCSV();
}

void MainWindow::onImportDataTriggered(const QString &fileType)
{
    m_session->dataExport()->importData(fileType);
}

// Returns null until the quick settings host exists, so callers must check. The slots below
// silently ignore requests in that state.
QuickSettingsWidget *MainWindow::quickSettings() const
{
    return m_quickSettings ? m_quickSettings->page() : nullptr;
}

SceneApplication *MainWindow::sceneApplication() const
{
    return m_quickSettings ? m_quickSettings->scenes() : nullptr;
}

void MainWindow::onQuickTriggered()
{
    if (m_quickSettings)
        m_quickSettings->toggle();
}

void MainWindow::applyScenePreset(const QString &sceneId)
{
    if (m_quickSettings)
        m_quickSettings->applyScenePreset(sceneId);
}

void MainWindow::restoreSceneConfiguration()
{
    if (m_quickSettings)
        m_quickSettings->restoreSceneConfiguration();
}
