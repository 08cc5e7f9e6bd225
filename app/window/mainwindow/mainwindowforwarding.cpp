// The main window's SCPI forwarding: its listener, its configuration and its dialog.
#include "device/vnaasyncconfigurator.h"
#include "dialogs/messagedialogs.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowinternal.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/sessionuicoordinator.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "scpiforward/forwardingsettings.h"
#include "scpiforward/scpiforwardingcontroller.h"
#include "scpiforward/scpiforwardingdialog.h"
#include "scpiforward/scpiforwardingserver.h"
#include "scpiforward/scpiforwardingthread.h"

#include <QCoreApplication>
#include <QTimer>

using MainWindowInternal::LocalHost;

// Builds the forwarding from the settings file and the command line. The upstream port is stored
// first because later validation and the search for a free port rely on it. Without a selected
// instrument there is no forwarding port of its own, so 0 is passed.
void MainWindow::setupForwarding(quint16 upstreamPort)
{
    m_upstreamPort = upstreamPort;
    const bool selected = InstanceContext::hasDeviceSelection();
    const SettingsFile settings(applicationSettingsFilePath());
    const GuiForwardingConfigResult assembled = assembleGuiForwardingConfig(
        settings, QCoreApplication::arguments(), selected, selected ? InstanceContext::forwardingPort() : 0,
        QHostAddress(LocalHost), upstreamPort);
    const ScpiForwardingConfig config = assembled.config;
    // Through the line editor, so the rest of the settings file stays as it is.
    if (assembled.writeListenPort)
        writeSettingLine(applicationSettingsFilePath(), ForwardingSettings::ListenPort, config.ListenPort);
    if (!assembled.warning.isEmpty()) {
        const QString text = assembled.warning;
        // Deferred to the event loop, so the notice does not appear in the middle of setup. The
        // text is captured by value because the local is gone by then, and the window as context
        // drops the call if it is destroyed first.
        QTimer::singleShot(0, this, [text] { showNotification(text); });
    }
    m_forwardingConfig = config;
    m_forwardingThread =
        new ScpiForwardingThread(m_configurator, m_forwardingConfig, m_session->coordinator(), this);
    // Server and controller are obtained from the thread object, so these pointers are valid only
    // after it has been created.
    m_forwardingServer = m_forwardingThread->server();
    m_forwardingController = m_forwardingThread->controller();
    if (m_forwardingConfig.Enabled && !m_forwardingThread->start(m_forwardingConfig))
        QTimer::singleShot(0, this, [this] { reportForwardingStartFailure(); });
}

// A port conflict gets a suggestion and turns Enabled off in the window's copy; another failure
// only gets a notice and leaves the configuration alone.
void MainWindow::reportForwardingStartFailure()
{
    if (!m_forwardingServer->failedBecausePortInUse()) {
        showNotification(tr("SCPI forwarding listener failed to start."));
        return;
    }
    const quint16 busy = m_forwardingServer->failedPort();
    // The busy port and the upstream port are passed so the search can take both into account. A
    // result of 0 means none was found: with 5000 busy and 5001 returned the text offers 5001,
    // with 0 it asks the user to choose.
    const quint16 free =
        ScpiForwardingServer::nextFreePort(m_forwardingServer->config().ListenAddress, busy, m_upstreamPort);
    const QString text =
        free != 0
            ? tr("SCPI listen port %1 is in use by another program. Port %2 is free: it is entered in the "
                 "SCPI "
                 "dialog; switch Enable on to use it.")
                  .arg(busy)
                  .arg(free)
            : tr("SCPI listen port %1 is in use by another program. Choose another port in the SCPI dialog.")
                  .arg(busy);
    // The listener is down; the window no longer counts on it (a device switch would try again).
    m_forwardingConfig.Enabled = false;
    if (m_forwardingDialog)
        m_forwardingDialog->offerListenPort(free, text);
    showNotification(text);
}

void MainWindow::applyForwardingConfiguration(const ScpiForwardingConfig &config)
{
    const ScpiForwardingConfig::ValidationResult result =
        ScpiForwardingConfig::validate(config, QHostAddress(LocalHost), m_upstreamPort);
    // Only an enabled configuration has to be valid, so forwarding can be switched off even with a
    // port that would be refused. A refusal returns before anything is stored or written.
    if (config.Enabled && !result.ok) {
        showNotification(result.message);
        return;
    }
    m_forwardingConfig = config;
    m_forwardingThread->setConfiguration(config);
    // Written before the start is tried, so the file keeps the user's choice even if the listener
    // fails; reportForwardingStartFailure() changes only the copy in memory.
    writeSettingLine(applicationSettingsFilePath(), ForwardingSettings::Enabled, config.Enabled);
    writeSettingLine(applicationSettingsFilePath(), ForwardingSettings::ListenPort, config.ListenPort);
    if (config.Enabled) {
        if (!m_forwardingThread->start(config))
            reportForwardingStartFailure();
    } else {
        m_forwardingThread->stop();
    }
}

void MainWindow::onScpiForwardingTriggered()
{
    if (!InstanceContext::hasDeviceSelection()) {
        showNotification(tr("Select a device in System > Connect first."));
        return;
    }
    if (!m_forwardingDialog)
        return;
    // A dialog that is already open is not shown again, only brought to the front and given the
    // focus.
    if (m_forwardingDialog->isHidden())
        m_forwardingDialog->show();
    m_forwardingDialog->raise();
    m_forwardingDialog->activateWindow();
}
