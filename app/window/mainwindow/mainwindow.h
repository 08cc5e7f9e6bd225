#ifndef LUMETRA_MAINWINDOW_MAINWINDOW_H
#define LUMETRA_MAINWINDOW_MAINWINDOW_H

#include "scpiforward/scpiforwardingconfig.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

class DeviceConnectionHandler;
class DeviceConnectMenu;
class DeviceInfoWidget;
class ExternalProcessManager;
class FirmwareUpdateDialog;
class IFramePresentationSink;
class LockWidget;
class AboutDialog;
class BrightnessSettingDialog;
class MainWindowSession;
class PreferenceDialog;
class QuickSettingsHost;
class QuickSettingsWidget;
class SceneApplication;
class ScpiForwardingController;
class ScpiForwardingDialog;
class ScpiForwardingServer;
class ScpiForwardingThread;
class MenuContainer;
class PlotContextManager;
class QPixmap;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class RfuThermalController;
class TestNoticeWidget;
class TitleBar;
class VnaAsyncConfigurator;
class VnaPropertyManager;

namespace Controls {
class MessageDialog;
}
namespace Utils {
class AutoBrightness;
}
namespace Graph {
class GraphRightPanel;
class LayoutManager;
class LayoutManagerProifle;
} // namespace Graph

// The one top-level window in GUI mode. It takes over the measurement server's process manager,
// creates and wires the device worker, the properties, the connection handler, the side menu
// and the title bar in a fixed order, and closes the program in order.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(std::unique_ptr<ExternalProcessManager> &processManager, bool serverStarted,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    bool isStartupPresentationReady() const;
    Graph::LayoutManager *layoutManager() const { return m_layoutManager; }
    void stopServerProcess();
    // An exit asked from outside (SIGTERM): nobody is there to confirm it, and it saves and stops
    // in the same order as a confirmed one.
    void closeWithoutConfirmation();

    VnaAsyncConfigurator *configurator() const { return m_configurator; }
    DeviceConnectionHandler *connectionHandler() const { return m_deviceConnectionHandler; }
    DeviceConnectMenu *deviceConnectMenu() const { return m_deviceConnectMenu; }
    ExternalProcessManager *processManager() const { return m_processManager; }
    VnaPropertyManager *propertyManager() const { return m_propertyManager; }
    MenuContainer *menuContainer() const { return m_menuContainer; }
    TitleBar *titleBar() const { return m_titleBar; }
    PlotContextManager *plotContextManager() const { return m_plotContextManager; }
    MainWindowSession *session() const { return m_session; }
    DeviceInfoWidget *deviceInfoWidget() const { return m_deviceInfoWidget; }
    // Dialogs the first screen does not show are built when first asked for (opened).
    AboutDialog *aboutDialog();
    PreferenceDialog *preferenceDialog();
    LockWidget *lockWidget() const { return m_lockWidget; }
    QuickSettingsWidget *quickSettings() const;
    SceneApplication *sceneApplication() const;
    BrightnessSettingDialog *brightnessDialog() const { return m_brightnessDialog; }
    Utils::AutoBrightness *autoBrightness() const { return m_autoBrightness; }
    ScpiForwardingDialog *forwardingDialog() const { return m_forwardingDialog; }
    FirmwareUpdateDialog *firmwareUpdateDialog();
    // Both live on the listener's own thread: connect to them, call only their thread-safe readers.
    ScpiForwardingServer *forwardingServer() const { return m_forwardingServer; }
    ScpiForwardingController *forwardingController() const { return m_forwardingController; }
    ScpiForwardingConfig forwardingConfig() const { return m_forwardingConfig; }
    bool isDeviceUnavailable() const { return m_deviceUnavailable; }
    int switchState() const { return m_switchState; }

    // A picture of the window under "../images/": saved at once (its path returned, empty on
    // failure) or, when askForPath, under the name the save dialog returns.
    QString captureScreenshot(bool askForPath = false);
    bool saveScreenshot(const QPixmap &pixmap, const QString &path);
    bool isExitAfterTestStop() const { return m_exitAfterTestStop; }

public slots:
    void connectToDevice(const QString &serial, const QString &driver);
    void preset();
    void onSaveSetupTriggered();
    void onLoadSetupTriggered();
    void onPreferenceTriggered();
    void onAboutTriggered();
    void onFirmwareUpdateTriggered();
    void onScpiForwardingTriggered();
    void onSingle();
    void onContinuous();
    void screenshot();
    void onSaveImageTriggered();
    // The title bar's "btnHide": hides or shows the right panel, the side menu with its side pages.
    void hideRightPanel(bool hide);
    void markCalibrationSuccessful(const QString &archiveBaseName);
    void markCalibrationValidity(bool valid);
    void setStoredCalibrationAvailable(bool available);
    void onExportCSVTraceTriggered();
    void onExportTouchStoneTriggered();
    void onExportSParamsCSVTriggered();
    void onImportDataTriggered(const QString &fileType);
    void onQuickTriggered();
    void applyScenePreset(const QString &sceneId);
    void restoreSceneConfiguration();

public:
    // The periodic device-menu refresh (every 3 s).
    void refreshDeviceMenu();
    // Drops the frames and curves of the running sweep before a calibration step measures.
    void resetLiveTracesForCalibration();

signals:
    void deviceSwitchFinished(bool success, const QString &message);
    void switchStateChanged(int state);
    void screenshotSaved(const QString &path);
    void sceneRestoreAvailabilityChanged(bool available);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The steps of the constructor, in order.
    void applySavedTheme();
    quint16 adoptProcessManager(std::unique_ptr<ExternalProcessManager> &processManager, bool serverStarted);
    void createDeviceSide(quint16 serverPort);
    void createSession(quint16 serverPort);
    void connectWindowToSession();
    void applySavedHardwareSettings();
    void createStartupExtras();
    void setupForm();
    void initUi();
    void showExitDialog();
    void beginShutdown();
    void onShutdownFinished();
    bool cancelDeviceSwitch();
    void setupForwarding(quint16 upstreamPort);
    void applyForwardingConfiguration(const ScpiForwardingConfig &config);
    void continueDeviceSwitch();
    void setSwitchState(int state);
    void onAutomaticDeviceSelected(const QString &serial, const QString &driver);
    void onServerStopped();
    void onServerReadyFinished(bool success, const QString &error);
    void resetViewAfterPreset();
    void onProductionTestFinished(bool environmentRestored);
    void finishDeviceSwitch(bool success, const QString &message);
    void updateWindowTitle();
    // A listener that did not start: which port is taken and which one is free, or the plain failure.
    void reportForwardingStartFailure();

    int m_switchState = 0;
    QString m_switchTargetSerial;
    QString m_switchTargetDriver;
    QString m_switchError;

    QWidget *m_centralWidget = nullptr;
    QWidget *m_titleBarPlace = nullptr;
    QStackedWidget *m_plotPageStack = nullptr;
    Graph::LayoutManager *m_layoutManager = nullptr;
    Graph::GraphRightPanel *m_graphToolWidget = nullptr;
    DeviceInfoWidget *m_deviceInfoWidget = nullptr;
    MainWindowSession *m_session = nullptr;
    AboutDialog *m_aboutDialog = nullptr;                  // made on first request
    PreferenceDialog *m_preferenceDialog = nullptr;        // made on first request
    BrightnessSettingDialog *m_brightnessDialog = nullptr; // made on first request
    Utils::AutoBrightness *m_autoBrightness = nullptr;
    ScpiForwardingThread *m_forwardingThread = nullptr;
    ScpiForwardingServer *m_forwardingServer = nullptr; // the two of m_forwardingThread
    ScpiForwardingController *m_forwardingController = nullptr;
    ScpiForwardingDialog *m_forwardingDialog = nullptr;
    FirmwareUpdateDialog *m_firmwareUpdateDialog = nullptr; // made on first request
    ScpiForwardingConfig m_forwardingConfig;
    quint16 m_upstreamPort = 0;
    QWidget *m_rightPanelWidget = nullptr; // the right panel: holds m_menuContainer, the side menu
    QVBoxLayout *m_rightPanelLayout = nullptr;

    MenuContainer *m_menuContainer = nullptr;
    Graph::LayoutManagerProifle *m_layoutProfile = nullptr;
    PlotContextManager *m_plotContextManager = nullptr;
    DeviceConnectionHandler *m_deviceConnectionHandler = nullptr;
    bool m_deviceUnavailable = false;
    DeviceConnectMenu *m_deviceConnectMenu = nullptr;
    VnaAsyncConfigurator *m_configurator = nullptr;
    RfuThermalController *m_thermalController = nullptr;
    VnaPropertyManager *m_propertyManager = nullptr;
    ExternalProcessManager *m_processManager = nullptr;
    TitleBar *m_titleBar = nullptr;
    TestNoticeWidget *m_testNotice = nullptr;
    QuickSettingsHost *m_quickSettings = nullptr;
    LockWidget *m_lockWidget = nullptr;

    bool m_closing = false;
    bool m_configuratorStopped = false;
    bool m_exitConfirmed = false;
    bool m_exitAfterTestStop = false;
    QPointer<Controls::MessageDialog> m_exitDialog;
    QTimer *m_deviceMenuTimer = nullptr;
    bool m_performanceOverlayVisible = false;
};

#endif
