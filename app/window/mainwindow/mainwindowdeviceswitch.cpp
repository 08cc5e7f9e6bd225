// The main window's move from one instrument to another: save, stop, switch the profile, reconnect.
#include "device/vnaasyncconfigurator.h"
#include "dialogs/messagedialogs.h"
#include "files/projectarchivemanager.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowinternal.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/quicksettingshost.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "runtime/deviceconnectmenu.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/rfuthermalcontroller.h"
#include "runtime/settingsfiles.h"
#include "scpiforward/scpiforwardingdialog.h"
#include "scpiforward/scpiforwardingserver.h"
#include "scpiforward/scpiforwardingthread.h"
#include "update/firmwareupdatedialog.h"

#include <QCoreApplication>

using MainWindowInternal::LocalHost;

// The state decides what the server's signals mean: 0 is idle, 1 means the old instrument's save
// and shutdown have been requested, 3 waits for its server to stop, 4 waits for the new connect
// result, and 5 waits for a failed connect to wind down. Repeating the current state emits
// nothing, and the member is written before the signal, so a slot already reads the new value.
void MainWindow::setSwitchState(int state)
{
    if (m_switchState == state)
        return;
    m_switchState = state;
    emit switchStateChanged(state);
}

// One event has two meanings, told apart by the state. In 3 the old server is gone and the profile
// can be changed; in 5 a cancelled connect has ended and the stored error can be reported. A stop
// in another state does not belong to a switch and is ignored here.
void MainWindow::onServerStopped()
{
    if (m_closing)
        return;
    if (m_switchState == 3)
        continueDeviceSwitch();
    else if (m_switchState == 5)
        finishDeviceSwitch(false, m_switchError);
}

// Takes the outcome of the connect begun in continueDeviceSwitch(). Outside state 4 a result is
// dropped, so a late one cannot finish a switch twice.
void MainWindow::onServerReadyFinished(bool success, const QString &error)
{
    if (m_closing || m_switchState != 4)
        return;
    // Success without a port counts as failure, because finishDeviceSwitch() hands that port to
    // the configurator and the forwarding.
    if (success && m_processManager->serverPort() != 0) {
        // The error can be non-empty on success: the target was refused, the old profile was
        // restored and its server is the one now ready.
        finishDeviceSwitch(true, m_switchError);
        return;
    }
    m_switchError = error.isEmpty() ? m_processManager->lastError() : error;
    // Set before cancelConnect(), so that a stop reported from within that call already finds
    // state 5 and ends the switch.
    setSwitchState(5);
    m_processManager->cancelConnect();
}

void MainWindow::onAutomaticDeviceSelected(const QString &serial, const QString &driver)
{
    if (m_configurator->isConnected())
        return;
    // A managed server for this instrument is already up or on its way: let it connect. One
    // that crashed is the watchdog's to restart; a switch would only stop the listener.
    if (serial == InstanceContext::deviceSerial() && driver == InstanceContext::deviceDriver() &&
        (m_processManager->isManagedServerRunning() || m_processManager->isOperationInProgress() ||
         m_processManager->isRecoveryPending()))
        return;
    connectToDevice(serial, driver);
}

// Starts a switch, and only from idle. The refusals come before any member changes, so a refused
// request leaves the current instrument as it was. Choosing the current instrument does nothing
// while it is connected; while it is disconnected the full sequence runs and serves as a
// reconnect.
void MainWindow::connectToDevice(const QString &serial, const QString &driver)
{
    if (m_closing || m_switchState != 0)
        return;
    if (m_configurator->isCalibrationBusy() || m_session->coordinator()->isPresetInProgress() ||
        (m_firmwareUpdateDialog &&
         (m_firmwareUpdateDialog->isBusy() || m_firmwareUpdateDialog->isVisible()))) {
        showNotification(tr("Finish the current operation before changing devices."));
        return;
    }
    if (serial == InstanceContext::deviceSerial() && driver == InstanceContext::deviceDriver() &&
        m_configurator->isConnected())
        return;
    // Asked while the old instrument is still up; otherwise a profile in use would show only in
    // continueDeviceSwitch(), after the old server has stopped.
    if (!InstanceContext::isDeviceProfileAvailable(serial, driver)) {
        showNotification(tr("The selected device profile is already in use."));
        return;
    }
    m_switchTargetSerial = serial;
    m_switchTargetDriver = driver;
    m_switchError.clear();
    setSwitchState(1);
    m_configuratorStopped = false;
    m_deviceConnectMenu->hide();
    // Without a selected instrument there is no profile to save into, so the save is skipped.
    if (InstanceContext::hasDeviceSelection())
        m_session->state()->saveThenShutdown(m_configurator->isConnected());
    else
        m_session->state()->shutdownWithoutSave();
}

// Backs out while the save is still outstanding, which is state 1 only. The return value tells the
// caller whether a switch was really undone. The shutdown request is withdrawn too, or a later
// ordinary save would still carry it.
bool MainWindow::cancelDeviceSwitch()
{
    if (m_closing || m_switchState != 1)
        return false;
    setSwitchState(0);
    m_session->state()->setShutdownAfterSave(false);
    m_session->state()->clearPendingFlags();
    m_switchTargetSerial.clear();
    m_switchTargetDriver.clear();
    showNotification(tr("Unable to save the current device state. Device switching was cancelled."));
    return true;
}

// Runs once the old server has stopped and falls back in steps: the target profile, then the old
// one, then none. If the target fails and the old profile returns, the connect below goes to the
// old instrument and the first error travels along in m_switchError, to be shown at the end.
void MainWindow::continueDeviceSwitch()
{
    // Copied before the switch, since InstanceContext answers for the new profile afterwards.
    const QString oldSerial = InstanceContext::deviceSerial();
    const QString oldDriver = InstanceContext::deviceDriver();
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString defaults = QStringLiteral(":/settings/default-settings.ini");
    QString error;
    // The settings file is initialized only after the profile has changed, because it belongs to
    // the profile in effect; a failure of either step takes the fallback.
    if (!InstanceContext::switchDevice(m_switchTargetSerial, m_switchTargetDriver, &error) ||
        !initializeSettingsFile(appDir, defaults, &error)) {
        m_switchError = error;
        QString backError;
        if (!InstanceContext::switchDevice(oldSerial, oldDriver, &backError) ||
            !initializeSettingsFile(appDir, defaults, &backError)) {
            InstanceContext::switchDevice(QString(), QString(), &backError);
            initializeSettingsFile(appDir, defaults, &backError);
        }
    }
    // Compares the profile now in effect, not the requested one, so it is true for a reconnect and
    // also after a fallback to the old instrument.
    const bool sameDevice =
        InstanceContext::deviceSerial() == oldSerial && InstanceContext::deviceDriver() == oldDriver;
    if (!m_configurator->resetDeviceSession(sameDevice)) {
        finishDeviceSwitch(false, tr("Finish the current operation before changing devices."));
        return;
    }
    // Pending archive state and the scene restore point describe the old instrument and must not
    // reach another one. After an undone move they still fit and are kept.
    if (!sameDevice) {
        m_session->archive()->clearPendingState();
        if (m_quickSettings)
            m_quickSettings->scenes()->forgetRestorePoint();
    }
    m_session->state()->clearStateSource();
    m_session->state()->clearPendingFlags();
    m_deviceConnectMenu->setCurrentDevice(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    m_processManager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    updateWindowTitle();
    if (!InstanceContext::hasDeviceSelection()) {
        finishDeviceSwitch(false, m_switchError);
        return;
    }
    // Must precede beginConnect(), because onServerReadyFinished() discards results that arrive in
    // another state.
    setSwitchState(4);
    if (!m_processManager->beginConnect()) { // continues on serverReadyFinished
        // A connect that cannot even begin takes the same way out as one that fails later: state
        // 5, cancel, then the report from onServerStopped().
        m_switchError = m_processManager->lastError();
        setSwitchState(5);
        m_processManager->cancelConnect();
    }
}

// Common end of a switch, good or bad. On success the new port is given to everything that talks
// to the server before the configurator starts, so its first connection already goes to the new
// endpoint.
void MainWindow::finishDeviceSwitch(bool success, const QString &switchMessage)
{
    const QString message = switchMessage; // often m_switchError itself, cleared below
    m_switchTargetSerial.clear();
    m_switchTargetDriver.clear();
    m_switchError.clear();
    m_deviceUnavailable = !success;
    if (success) {
        const quint16 port = m_processManager->serverPort();
        m_configurator->setServerEndpoint(LocalHost, port);
        m_upstreamPort = port;
        if (m_forwardingDialog)
            m_forwardingDialog->setUpstreamEndpoint(QHostAddress(LocalHost), port);
        m_configuratorStopped = false;
        m_processManager->setServerEndpoint(LocalHost, port);
        if (m_thermalController)
            m_thermalController->start();
        m_configurator->start();
        // The switch's shutdown closed the listener; the configuration says whether it listens.
        if (m_forwardingServer && m_forwardingConfig.Enabled && m_forwardingServer->listeningPort() == 0) {
            const ScpiForwardingConfig::ValidationResult check =
                ScpiForwardingConfig::validate(m_forwardingConfig, QHostAddress(LocalHost), port);
            if (!check.ok)
                showNotification(check.message);
            else if (!m_forwardingThread->start(m_forwardingConfig))
                reportForwardingStartFailure();
        }
    }
    // Back to idle before the signal, so a slot on deviceSwitchFinished can request the next
    // switch at once.
    setSwitchState(0);
    if (!message.isEmpty())
        // On success it is the error of a move that was undone: the old instrument is back.
        showNotification(success ? message : tr("Unable to connect to the selected device: %1").arg(message));
    emit deviceSwitchFinished(success, message);
}

// Looks for instruments only while nothing is connected, switching or in progress. The flag passed
// on is true only when no managed server runs and no recovery is pending.
void MainWindow::refreshDeviceMenu()
{
    if (m_closing || m_switchState != 0 || m_configurator->isConnected())
        return;
    // A discovery could pick an instrument while an update is being prepared or runs.
    if (m_firmwareUpdateDialog && (m_firmwareUpdateDialog->isBusy() || m_firmwareUpdateDialog->isVisible()))
        return;
    if (m_processManager->isOperationInProgress())
        return;
    m_deviceConnectMenu->refreshDevices(!m_processManager->isManagedServerRunning() &&
                                        !m_processManager->isRecoveryPending());
}
