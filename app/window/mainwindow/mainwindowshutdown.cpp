// How the main window closes: the exit question, the shutdown of the worker and the server.
#include "controls/messagedialog.h"
#include "dialogs/messagedialogs.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/sessionstatecontroller.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/rfuthermalcontroller.h"
#include "runtime/settingsfiles.h"
#include "runtime/windowsettings.h"
#include "scpiforward/scpiforwardingthread.h"
#include "update/firmwareupdatedialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

// Health monitoring is ended before the server is stopped, so it is no longer watching when the
// server goes away. Without a process manager there is nothing to do.
void MainWindow::stopServerProcess()
{
    if (!m_processManager)
        return;
    m_processManager->stopHealthMonitoring();
    m_processManager->stopServer();
}

// One exit passes through here several times: a gate ignores the event, and a later step calls
// close() again. Typically the first pass opens the question, the second, after Exit, sets
// m_closing and starts the save, and the last comes from onShutdownFinished and reaches the base
// class.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // Until the worker has stopped, further close requests are swallowed, so the window outlives
    // the shutdown it started.
    if (m_closing) {
        if (m_configuratorStopped)
            QMainWindow::closeEvent(event);
        else
            event->ignore();
        return;
    }
    // Quitting while firmware is written or Updrell is taking over would leave either half done.
    if (m_firmwareUpdateDialog && m_firmwareUpdateDialog->isBusy()) {
        event->ignore();
        // The confirmation is withdrawn, so a close after the update asks again.
        m_exitConfirmed = false;
        showNotification(
            tr("The update is running and cannot be cancelled. Keep this window open until it finishes."));
        return;
    }
    if (!m_exitConfirmed && !qApp->property("restarting").toBool()) {
        event->ignore();
        showExitDialog();
        return;
    }
    if (m_menuContainer && m_menuContainer->isProductionTestRunning()) {
        // The exit resumes when the test page reports the end of the test.
        event->ignore();
        // m_exitConfirmed stays set here, so the resumed exit does not repeat the question.
        m_exitAfterTestStop = true;
        m_menuContainer->cancelProductionTests();
        return;
    }
    m_closing = true;
    // From here the exit is certain; a copy started meanwhile waits for our instrument.
    InstanceContext::announceStopping();
    if (m_menuContainer)
        m_menuContainer->endFactoryCalibrationSession();
    // The state is copied before the reset because the choice below needs it. The reset itself
    // keeps onShutdownFinished from reading state 2 and continuing the switch instead of closing.
    const int switchState = m_switchState;
    setSwitchState(0);
    m_switchTargetSerial.clear();
    m_switchTargetDriver.clear();
    if (switchState >= 2) {
        // Past its saving phase the instrument is half switched: nothing is worth saving.
        event->ignore();
        // The switch's own shutdown may already have set this flag; cleared, it makes the window
        // wait for the shutdown started next.
        m_configuratorStopped = false;
        beginShutdown();
        return;
    }
    {
        SettingsFile settings(applicationSettingsFilePath());
        storeSetting(settings, WindowSettings::MainWindowSize, size());
    }
    event->ignore();
    setEnabled(false);
    m_session->state()->saveThenShutdown(m_configurator->isConnected());
}

// Skips only the question: a running update or production test still holds the close back.
void MainWindow::closeWithoutConfirmation()
{
    m_exitConfirmed = true;
    if (m_exitDialog)
        m_exitDialog->close();
    close();
}

void MainWindow::showExitDialog()
{
    if (m_exitDialog) {
        m_exitDialog->show();
        m_exitDialog->raise();
        m_exitDialog->activateWindow();
        return;
    }
    auto *dialog = new Controls::MessageDialog(this);
    m_exitDialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setButtonTexts(tr("Cancel"), tr("Exit"));
    connect(dialog, &Controls::MessageDialog::okBtnClick, this, [this]() {
        m_exitConfirmed = true;
        // The zero timer lets the click handler return before the window starts to close.
        QTimer::singleShot(0, this, &QWidget::close);
    });
    dialog->showMessage(tr("Are you sure you want to exit?"), Controls::MessageDialog::MsgQuestion);
    dialog->show();
}

// Serves both the exit and the device switch. Raising state 1 to 2 marks the stop as the switch's,
// which onShutdownFinished reads to choose between going on and closing.
void MainWindow::beginShutdown()
{
    if (m_switchState == 1)
        setSwitchState(2);
    if (m_processManager)
        m_processManager->stopHealthMonitoring();
    if (m_thermalController)
        m_thermalController->stop();
    if (m_forwardingThread)
        m_forwardingThread->stop();
    if (m_configurator) {
        m_configurator->shutdown();
        return;
    }
    onShutdownFinished();
}

void MainWindow::onShutdownFinished()
{
    // Set before close() below, since closeEvent ignores the event while this is false.
    m_configuratorStopped = true;
    if (m_switchState == 2) {
        setSwitchState(3);
        if (m_processManager)
            m_processManager->cancelConnect(); // continues on serverStopped
        else
            continueDeviceSwitch();
        return;
    }
    if (m_closing)
        close();
}
