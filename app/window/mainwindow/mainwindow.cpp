#include "mainwindow/mainwindow.h"

#include "calibration/calibrationkit.h"
#include "calibration/calibrationpanel.h"
#include "factorycal/factorycalibrationpanel.h"
#include "controls/messagedialog.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "factorycal/connectionrecovery.h"
#include "graph/abstractgraph.h"
#include "graph/graphrightpanel.h"
#include "graph/layoutmanager.h"
#include "graph/layoutmanagerprofile.h"
#include "files/dataexportmanager.h"
#include "files/projectarchivemanager.h"
#include "mainwindow/aboutdialog.h"
#include "mainwindow/autobrightness.h"
#include "mainwindow/deviceinfowidget.h"
#include "mainwindow/preferencedialog.h"
#include "mainwindow/quicksettingshost.h"
#include "mainwindow/screenshotnames.h"
#include "mainwindow/sessionuicoordinator.h"
#include "mainwindow/windowdragrenderthrottle.h"
#include "runtime/inieditor.h"
#include "runtime/startupstate.h"
#include "runtime/userfolders.h"
#include "scpiforward/scpiforwardingcontroller.h"
#include "scpiforward/scpiforwardingdialog.h"
#include "scpiforward/scpiforwardingserver.h"
#include "update/firmwareupdatedialog.h"
#include "controls/filedialogs.h"
#include "controls/notificationmessage.h"
#include <QCommandLineParser>
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/sessionstatecontroller.h"
#include "dialogs/messagedialogs.h"
#include "mainwindow/titlebar.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/lockwidget.h"
#include "profile/timedrefresher.h"
#include "profilevalues/enumprofile.h"
#include "qwk/widgetwindowagent.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/deviceconnectmenu.h"
#include "runtime/externalprocessmanager.h"
#include "mainwindow/hardwarecontroller.h"
#include "runtime/instancecontext.h"
#include "runtime/rfuthermalcontroller.h"
#include "runtime/settingsfiles.h"
#include "runtime/startupsplashscreen.h"
#include "runtime/vnapropertymanager.h"
#include "utils/guicontext.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QPointer>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString LocalHost = QStringLiteral("127.0.0.1");
constexpr int MinimumWidth = 1280;
constexpr int MinimumHeight = 850;
} // namespace

MainWindow::MainWindow(std::unique_ptr<ExternalProcessManager> &processManager, bool serverStarted,
                       QWidget *parent)
    : QMainWindow(parent), m_deviceUnavailable(!serverStarted)
{
    ensureDefaultCalKitFile();
    applySavedTheme();
    setupForm();
    const quint16 serverPort = adoptProcessManager(processManager, serverStarted);
    createDeviceSide(serverPort);
    createSession(serverPort);
    initUi();
    connectWindowToSession();
    if (serverStarted)
        m_configurator->start();
    m_session->state()->restoreStartupState(QCoreApplication::arguments(),
                                            qApp->property("restoreDeviceSession").toBool(),
                                            applicationSettingsFilePath());
    applySavedHardwareSettings();
    createStartupExtras();
}

void MainWindow::applySavedTheme()
{
    QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
    QString theme = settings.value(QStringLiteral("Theme")).toString();
    if (theme.isEmpty())
        theme = settings.value(QStringLiteral("Theme"), QStringLiteral("Dark")).toString();
    Controls::ThemeManager::instance()->setTheme(
        theme.compare(QLatin1String("Light"), Qt::CaseInsensitive) == 0 ? Controls::ThemeManager::Light
                                                                        : Controls::ThemeManager::Dark);
}

// The notice, the process manager the start-up made (or a new one) and the server's port.
quint16 MainWindow::adoptProcessManager(std::unique_ptr<ExternalProcessManager> &processManager,
                                        bool serverStarted)
{
    m_testNotice = new TestNoticeWidget(this);
    m_testNotice->hide();
    m_testNotice->raise();

    m_processManager = processManager.release();
    if (!m_processManager)
        m_processManager = new ExternalProcessManager();
    m_processManager->setParent(this);
    const quint16 serverPort = m_processManager->serverPort();
    m_processManager->setServerEndpoint(LocalHost, serverPort);

    if (InstanceContext::hasDeviceSelection() && !serverStarted) {
        qWarning().noquote()
            << "[Startup] Server not ready. UI will continue, but device connection may fail.";
        const QString text =
            tr("Unable to connect to the selected device: %1").arg(m_processManager->lastError());
        QTimer::singleShot(0, this, [text]() { showNotification(text); });
    }

    return serverPort;
}

// The worker, the device menu, its timer, the thermal control, the plots and the properties.
void MainWindow::createDeviceSide(quint16 serverPort)
{
    m_configurator = new VnaAsyncConfigurator(false, nullptr);
    connect(m_processManager, &ExternalProcessManager::serverRecoveryFinished, this,
            [this](bool ok, const QString &) {
                if (ok && !m_closing && m_switchState == 0 && m_configurator &&
                    !m_configurator->isConnected())
                    m_configurator->start();
            });

    m_deviceConnectMenu =
        new DeviceConnectMenu(InstanceContext::deviceSerial(), InstanceContext::deviceDriver(), this);
    connect(m_deviceConnectMenu, &DeviceConnectMenu::deviceSelected, this, &MainWindow::connectToDevice);
    connect(m_deviceConnectMenu, &DeviceConnectMenu::automaticDeviceSelected, this,
            &MainWindow::onAutomaticDeviceSelected);
    connect(m_processManager, &ExternalProcessManager::serverStopped, this, &MainWindow::onServerStopped);
    connect(m_processManager, &ExternalProcessManager::serverReadyFinished, this,
            &MainWindow::onServerReadyFinished);
    connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, m_deviceConnectMenu,
            &DeviceConnectMenu::setDeviceConnected);

    m_deviceMenuTimer = new QTimer(this);
    m_deviceMenuTimer->setInterval(3000);
    connect(m_deviceMenuTimer, &QTimer::timeout, this, &MainWindow::refreshDeviceMenu);
    m_deviceMenuTimer->start();

    updateWindowTitle();
    connect(m_configurator, &VnaAsyncConfigurator::shutdownFinished, this, &MainWindow::onShutdownFinished);
    m_configurator->setServerEndpoint(LocalHost, serverPort);

    m_thermalController = new RfuThermalController(m_configurator, nullptr);
    if (InstanceContext::hasDeviceSelection())
        m_thermalController->start();

    m_plotContextManager = new PlotContextManager(this);
    m_propertyManager = new VnaPropertyManager(m_configurator, this);
}

// The session, the connection handler and the forwarding server, and how the plots feed them.
void MainWindow::createSession(quint16 serverPort)
{
    // The session owns the archive manager the connection handler restores projects with.
    m_session = new MainWindowSession(m_configurator, m_plotContextManager, m_layoutManager,
                                      m_propertyManager, m_deviceInfoWidget, this);
    SessionStateController *state = m_session->state();
    state->switchState = [this] { return m_switchState; };
    state->cancelDeviceSwitch = [this] { return cancelDeviceSwitch(); };
    state->beginShutdown = [this] { beginShutdown(); };
    connect(m_session, &MainWindowSession::windowTitleChanged, this, &MainWindow::updateWindowTitle);
    connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this, &MainWindow::updateWindowTitle);

    m_deviceConnectionHandler = new DeviceConnectionHandler(m_configurator, m_plotContextManager,
                                                            m_propertyManager, m_session->archive(), this,
                                                            this);
    m_session->attachConnectionHandler(m_deviceConnectionHandler);
    SessionUiCoordinator *coordinator = m_session->coordinator();
    coordinator->closing = [this] { return m_closing; };
    coordinator->switchState = [this] { return m_switchState; };
    coordinator->prepareForPreset = [this] {
        if (m_menuContainer)
            m_menuContainer->prepareForPreset();
    };
    coordinator->resetViewAfterPreset = [this] { resetViewAfterPreset(); };
    // The same folder the forwarding controller resolves a client's setup names in.
    coordinator->setSetupsFolder(UserFolders::folder(UserFolders::Kind::Data));
    setupForwarding(serverPort);
    m_deviceConnectionHandler->setFactoryCalibrationRecovery(FactoryCalibrationStorage::connectionRecovery(),
                                                            FactoryCalibrationStorage::connectionRecoveryBesideCheck());
    connect(m_deviceConnectionHandler, &DeviceConnectionHandler::recoveryFailed, this,
            [this](const QString &message) {
                m_deviceUnavailable = true;
                showNotification(message);
            });

    // The handler resets its progressive state the moment trace maths starts or stops needing
    // authoritative frames; the property manager follows the S-parameters the plots need.
    m_plotContextManager->connectFramePresentation(m_deviceConnectionHandler, m_propertyManager);
    connect(m_plotContextManager, &PlotContextManager::authoritativeTraceFramesRequiredChanged,
            m_configurator,
            [this](bool required) { m_configurator->setAuthoritativeMathRequired(required); });
    m_configurator->setAuthoritativeMathRequired(m_plotContextManager->isAuthoritativeMathRequired());
}

// What the built window shows of the session: FactoryCal frames, test results, the data view,
// the exports of each plot and the zoom of the layout.
void MainWindow::connectWindowToSession()
{
    // The FactoryCal page judges the frames the plots were given.
    if (m_menuContainer && m_menuContainer->factoryCalibrationPanel())
        connect(m_deviceConnectionHandler, &DeviceConnectionHandler::streamingFrameConsumed,
                m_menuContainer->factoryCalibrationPanel(), &FactoryCalibrationPanel::observeStreamingFrame);
    connect(m_menuContainer, &MenuContainer::z38TestFinished, this, &MainWindow::onProductionTestFinished);
    DataExportManager *dataExport = m_session->dataExport();
    connect(dataExport, &DataExportManager::dataShowChanged, this, [this](bool enabled) {
        RectangularDisplay *memory = m_plotContextManager->memoryContext()->display;
        if (enabled && memory)
            m_plotPageStack->setCurrentWidget(memory);
        else
            m_plotPageStack->setCurrentWidget(m_layoutManager);
        m_plotContextManager->setPlotPageActive(!enabled);
        const int selected = m_layoutManager->selectedAreaIndex();
        m_graphToolWidget->setGraph(enabled && memory ? memory
                                    : selected >= 0   ? m_layoutManager->widget(selected)
                                                      : nullptr);
    });
    QVector<RectangularDisplay *> displays;
    for (int i = 0; i < PlotContextManager::PlotCount; ++i)
        displays << m_plotContextManager->context(i)->display;
    displays << m_plotContextManager->memoryContext()->display;
    for (RectangularDisplay *display : qAsConst(displays)) {
        if (!display)
            continue;
        connect(display, &RectangularDisplay::exportSnPRequested, dataExport, &DataExportManager::exportTouchstoneS2P);
        connect(display, &RectangularDisplay::exportCsvRequested, dataExport,
                &DataExportManager::exportActiveTraceCSV);
        // The plot menu offers S2P only where the sweep can give one (not in a CW sweep).
        connect(dataExport, &DataExportManager::touchstoneS2PAvailabilityChanged, display,
                &RectangularDisplay::setSnpExportAvailable);
        display->setSnpExportAvailable(dataExport->isTouchstoneS2PAvailable());
    }
    connect(m_graphToolWidget, &Graph::GraphRightPanel::localZoomRequested, this, [this](bool enabled) {
        for (Graph::AbstractGraph *graph : m_layoutManager->allWidget())
            graph->setLocalZoomEnabled(enabled);
    });
    connect(m_layoutManager, &Graph::LayoutManager::fullScreenChanged, this, [this](bool full) {
        const int selected = m_layoutManager->selectedAreaIndex();
        const QList<Graph::AbstractGraph *> graphs = m_layoutManager->allWidget();
        for (int i = 0; i < graphs.size(); ++i)
            graphs.at(i)->setLocalZoomOverviewAllowed(full && i == selected);
    });
}

void MainWindow::applySavedHardwareSettings()
{
    QSettings brightnessSettings(applicationSettingsFilePath(), QSettings::IniFormat);
    double brightness = brightnessSettings.value(QStringLiteral("Brightness"), 0.3).toDouble();
    if (!(brightness > 0) || brightness > 1)
        brightness = 0.3;
    HardwareController::instance()->setBrightnessSetting(brightness);
    HardwareController::instance()->setHapticFeedbackEnabled(
        brightnessSettings.value(QStringLiteral("HapticFeedback"), false).toBool());
}

// The lock screen, the automatic brightness and the forwarding dialog.
void MainWindow::createStartupExtras()
{
    m_lockWidget = new LockWidget(this, m_layoutManager);
    m_autoBrightness = new Utils::AutoBrightness(this);
    m_forwardingDialog = new ScpiForwardingDialog(m_forwardingController, m_forwardingConfig,
                                                  QHostAddress(LocalHost), m_upstreamPort, this);
    m_forwardingDialog->hide();
    connect(m_forwardingDialog, &ScpiForwardingDialog::configurationChanged, this,
            &MainWindow::applyForwardingConfiguration);
}

AboutDialog *MainWindow::aboutDialog()
{
    // Its device rows are read from the worker when it is built, then follow it.
    if (!m_aboutDialog) {
        m_aboutDialog = new AboutDialog(m_configurator, this);
        m_aboutDialog->hide();
    }
    return m_aboutDialog;
}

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
    connect(m_preferenceDialog, &PreferenceDialog::brightnessSettingRequested, this, [this]() {
        if (!m_brightnessDialog) {
            m_brightnessDialog = new BrightnessSettingDialog(this);
            connect(m_brightnessDialog, &BrightnessSettingDialog::brightnessChanged, this,
                    [](double level) { HardwareController::instance()->setBrightnessSetting(level); });
            connect(m_brightnessDialog, &QDialog::finished, this, [this]() {
                m_preferenceDialog->updateStates(m_autoBrightness->isEnabled(),
                                                 HardwareController::instance()->hapticFeedbackEnabled(),
                                                 m_lockWidget->getScreenLockEnable(), false);
                setIniFileValue(applicationSettingsFilePath(), QString(), QStringLiteral("Brightness"),
                                HardwareController::instance()->brightnessSetting());
            });
        }
        m_brightnessDialog->show();
        m_brightnessDialog->raise();
    });
    connect(m_preferenceDialog, &PreferenceDialog::vibrationFeedbackEnableChanged, this, [](bool enabled) {
        HardwareController::instance()->setHapticFeedbackEnabled(enabled);
        setIniFileValue(applicationSettingsFilePath(), QString(), QStringLiteral("HapticFeedback"), enabled);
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

void MainWindow::setupForwarding(quint16 upstreamPort)
{
    m_upstreamPort = upstreamPort;
    const bool selected = InstanceContext::hasDeviceSelection();
    const QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
    const GuiForwardingConfigResult assembled = assembleGuiForwardingConfig(
        settings, QCoreApplication::arguments(), selected, selected ? InstanceContext::forwardingPort() : 0,
        QHostAddress(LocalHost), upstreamPort);
    const ScpiForwardingConfig config = assembled.config;
    // Through the line editor, so the rest of the settings file stays as it is.
    if (assembled.writeListenPort)
        setIniFileValue(applicationSettingsFilePath(), QStringLiteral("ScpiForwarding"), QStringLiteral("ListenPort"),
                        config.ListenPort);
    if (!assembled.warning.isEmpty()) {
        const QString text = assembled.warning;
        QTimer::singleShot(0, this, [text] { showNotification(text); });
    }
    m_forwardingConfig = config;
    m_forwardingServer = new ScpiForwardingServer(this);
    m_forwardingController = new ScpiForwardingController(m_forwardingServer, m_configurator, m_forwardingConfig,
                                                          this, m_session->coordinator());
    if (m_forwardingConfig.Enabled && !m_forwardingServer->start(m_forwardingConfig))
        QTimer::singleShot(0, this, [this] { reportForwardingStartFailure(); });
}

void MainWindow::reportForwardingStartFailure()
{
    if (!m_forwardingServer->failedBecausePortInUse()) {
        showNotification(tr("SCPI forwarding listener failed to start."));
        return;
    }
    const quint16 busy = m_forwardingServer->failedPort();
    const quint16 free =
        ScpiForwardingServer::nextFreePort(m_forwardingServer->config().ListenAddress, busy, m_upstreamPort);
    const QString text =
        free != 0 ? tr("SCPI listen port %1 is in use by another program. Port %2 is free: it is entered in the SCPI "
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
    if (config.Enabled && !result.ok) {
        showNotification(result.message);
        return;
    }
    m_forwardingConfig = config;
    m_forwardingController->setConfiguration(config);
    setIniFileValue(applicationSettingsFilePath(), QStringLiteral("ScpiForwarding"), QStringLiteral("Enabled"),
                    config.Enabled);
    setIniFileValue(applicationSettingsFilePath(), QStringLiteral("ScpiForwarding"),
                    QStringLiteral("ListenPort"), config.ListenPort);
    if (config.Enabled) {
        if (!m_forwardingServer->start(config))
            reportForwardingStartFailure();
    } else {
        m_forwardingServer->stop();
    }
}

void MainWindow::preset()
{
    m_session->coordinator()->preset();
}

void MainWindow::onSaveSetupTriggered()
{
    if (m_closing || m_switchState != 0)
        return;
    const QString folder = UserFolders::folder(UserFolders::Kind::Data);
    const QString name = defaultSetupFileName(m_configurator->requestedConfig(), QDateTime::currentDateTime());
    Controls::SaveFileDlg *dialog = Controls::SaveFileDlg::instance();
    dialog->show(tr("Save Setup"), name, QStringLiteral("vnaz"), folder, [this, dialog]() {
        const QString path = dialog->getFilePath();
        if (path.isEmpty())
            return;
        if (!m_session->coordinator()->saveSetupFile(path))
            showNotification(tr("Save failed!"));
        else
            showNotification(tr("Saved %1 in %2")
                                 .arg(QFileInfo(path).fileName(),
                                      QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    }, true);
}

void MainWindow::onLoadSetupTriggered()
{
    if (m_closing || m_switchState != 0 || m_configurator->isCalibrationBusy())
        return;
    const QString folder = UserFolders::folder(UserFolders::Kind::Data);
    Controls::OpenFileDlg *dialog = Controls::OpenFileDlg::instance();
    dialog->show(
        0, folder, QStringLiteral("vnaz"),
        [this, dialog]() {
            if (m_configurator->isCalibrationBusy())
                return;
            const QString path = dialog->selectedPath();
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

void MainWindow::onScpiForwardingTriggered()
{
    if (!InstanceContext::hasDeviceSelection()) {
        showNotification(tr("Select a device in System > Connect first."));
        return;
    }
    if (!m_forwardingDialog)
        return;
    if (m_forwardingDialog->isHidden())
        m_forwardingDialog->show();
    m_forwardingDialog->raise();
    m_forwardingDialog->activateWindow();
}

MainWindow::~MainWindow()
{
    if (m_menuContainer) {
        m_menuContainer->stopProductionTests();
        m_menuContainer->endFactoryCalibrationSession();
    }
    delete m_thermalController;
    m_thermalController = nullptr;
    if (!qApp->property("restarting").toBool())
        stopServerProcess();
    delete m_configurator;
    m_configurator = nullptr;
}

void MainWindow::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    resize(917, 601);
    setMinimumSize(1280, 800);
    m_centralWidget = new QWidget(this);
    m_centralWidget->setObjectName(QStringLiteral("centralwidget"));
    auto *mainRow = new QHBoxLayout(m_centralWidget);
    mainRow->setObjectName(QStringLiteral("horizontalLayout"));
    mainRow->setSpacing(0);
    mainRow->setContentsMargins(0, 0, 0, 0);

    auto *leftColumn = new QVBoxLayout();
    leftColumn->setObjectName(QStringLiteral("verticalLayout"));
    leftColumn->setSpacing(0);
    m_titleBarPlace = new QWidget(m_centralWidget);
    m_titleBarPlace->setObjectName(QStringLiteral("titleBar"));
    m_titleBarPlace->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleBarPlace->setMinimumHeight(20);
    auto *titleBarLayout = new QVBoxLayout(m_titleBarPlace);
    titleBarLayout->setObjectName(QStringLiteral("titleBarLayout"));
    titleBarLayout->setSpacing(0);
    titleBarLayout->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(m_titleBarPlace);
    m_plotPageStack = new QStackedWidget(m_centralWidget);
    m_plotPageStack->setObjectName(QStringLiteral("plotPageStack"));
    m_layoutManager = new Graph::LayoutManager();
    m_layoutManager->setObjectName(QStringLiteral("layoutManager"));
    auto *centerLayout = new QVBoxLayout(m_layoutManager);
    centerLayout->setObjectName(QStringLiteral("centerLayout"));
    centerLayout->setSpacing(0);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    m_plotPageStack->addWidget(m_layoutManager);
    m_plotPageStack->setCurrentIndex(0);
    leftColumn->addWidget(m_plotPageStack, 1);
    mainRow->addLayout(leftColumn, 1);

    auto *leftSpace = new QWidget(m_centralWidget);
    leftSpace->setObjectName(QStringLiteral("graphToolleftSpaceWidget"));
    mainRow->addWidget(leftSpace);
    auto *toolColumn = new QVBoxLayout();
    toolColumn->setObjectName(QStringLiteral("verticalLayout_3"));
    toolColumn->setSpacing(0);
    toolColumn->setSizeConstraint(QLayout::SetMinimumSize);
    m_graphToolWidget = new Graph::GraphRightPanel(m_centralWidget);
    m_graphToolWidget->setObjectName(QStringLiteral("graphToolWidget"));
    m_graphToolWidget->setMinimumSize(30, 30);
    toolColumn->addWidget(m_graphToolWidget);
    m_deviceInfoWidget = new DeviceInfoWidget(m_centralWidget);
    m_deviceInfoWidget->setObjectName(QStringLiteral("statusBart"));
    m_deviceInfoWidget->setMinimumSize(82, 200);
    m_deviceInfoWidget->setMaximumWidth(82);
    toolColumn->addWidget(m_deviceInfoWidget, 1);
    mainRow->addLayout(toolColumn);
    auto *rightSpace = new QWidget(m_centralWidget);
    rightSpace->setObjectName(QStringLiteral("graphToolRightSpaceWidget"));
    mainRow->addWidget(rightSpace);
    m_rightPanelWidget = new QWidget(m_centralWidget);
    m_rightPanelWidget->setObjectName(QStringLiteral("rightPanelWidget"));
    m_rightPanelWidget->setMinimumWidth(100);
    m_rightPanelLayout = new QVBoxLayout(m_rightPanelWidget);
    m_rightPanelLayout->setObjectName(QStringLiteral("rightPanelLayout"));
    m_rightPanelLayout->setSpacing(0);
    m_rightPanelLayout->setContentsMargins(0, 0, 0, 0);
    mainRow->addWidget(m_rightPanelWidget);
    setCentralWidget(m_centralWidget);
    setWindowTitle(tr("Lumetra"));
}

void MainWindow::initUi()
{
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    Utils::GUIContext::instance()->setMainWindow(this);
    QuickSettingsHost::installSettingsPageHooks();
    new QShortcut(QKeySequence(tr("Ctrl+T")), this, []() {});
    auto *overlay = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F), this);
    overlay->setContext(Qt::ApplicationShortcut);
    connect(overlay, &QShortcut::activated, this, [this]() {
        m_performanceOverlayVisible = !m_performanceOverlayVisible;
        m_plotContextManager->setPerformanceOverlayVisible(m_performanceOverlayVisible);
    });

    m_titleBar = new TitleBar(this);
    setMenuWidget(m_titleBar);
    m_titleBarPlace->hide();
    auto *agent = new QWK::WidgetWindowAgent(this);
    agent->setup(this);
    agent->setTitleBar(m_titleBar);
    for (QWidget *button : m_titleBar->hitTestVisibleWidgets())
        agent->setHitTestVisible(button, true);
    m_graphToolWidget->setMinimumHeight(410);

    m_plotContextManager->createContexts(m_configurator, this, this);
    // Live replots while the frameless window is dragged make the drag stutter.
    QPointer<PlotContextManager> throttledPlots = m_plotContextManager;
    new WindowDragRenderThrottle(
        [throttledPlots](bool dragging) {
            if (throttledPlots)
                throttledPlots->setRenderThrottled(dragging);
        },
        this);
    if (RectangularDisplay *memory = m_plotContextManager->memoryContext()->display) {
        m_plotPageStack->addWidget(memory);
        m_plotPageStack->setCurrentWidget(m_layoutManager);
    }
    RectangularDisplay *firstDisplay = nullptr;
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        RectangularDisplay *display = m_plotContextManager->context(i)->display;
        if (!display)
            continue;
        if (!firstDisplay)
            firstDisplay = display;
        m_layoutManager->addWidget(display);
        m_layoutManager->setWidget(i, display);
    }
    m_layoutProfile = new Graph::LayoutManagerProifle(m_layoutManager, this);
    m_layoutProfile->disableAutoType();
    m_layoutProfile->layoutTypeProfile()->setValue(Graph::LayoutType(4));
    m_plotContextManager->setLayoutManager(m_layoutManager);
    m_plotContextManager->setLayoutProfile(m_layoutProfile);
    Profile::TimedRefresher::startRefresh(this);

    connect(m_layoutManager, &Graph::LayoutManager::selectedGraphChanged, m_graphToolWidget,
            &Graph::GraphRightPanel::setGraph);
    connect(m_graphToolWidget, &Graph::GraphRightPanel::zoomRequested, m_layoutManager,
            &Graph::LayoutManager::switchFullScreen);
    connect(m_graphToolWidget, &Graph::GraphRightPanel::touchGesturesEnabledChanged, m_plotContextManager,
            &PlotContextManager::setTouchGesturesEnabled);
    connect(m_layoutManager, &Graph::LayoutManager::fullScreenChanged, m_graphToolWidget,
            &Graph::GraphRightPanel::setZoomed);
    m_graphToolWidget->setGraph(firstDisplay);
    if (firstDisplay)
        firstDisplay->setChecked(true);
    m_layoutManager->setSelectedAreaIndex(0);

    m_menuContainer = new MenuContainer(this);
    m_rightPanelLayout->addWidget(m_menuContainer);

    m_quickSettings = new QuickSettingsHost(m_configurator, m_menuContainer, m_plotContextManager, m_layoutManager,
                                            m_layoutProfile, this, m_plotPageStack);
    m_quickSettings->setBlockedQuery([this] { return m_closing || m_switchState != 0; });
    connect(m_quickSettings->page(), &QuickSettingsWidget::popupVisibilityChanged, m_titleBar,
            &TitleBar::setQuickSettingsChecked);
    connect(m_quickSettings->scenes(), &SceneApplication::sceneRestoreAvailabilityChanged, this,
            &MainWindow::sceneRestoreAvailabilityChanged);
    connect(m_quickSettings->scenes(), &SceneApplication::stateSaveRequested, this,
            [this] {
                m_session->state()->noteUserChange();
                m_session->state()->scheduleStateSave(false, QString());
            });

    setMinimumSize(MinimumWidth, MinimumHeight);
    QSize size = QSettings(applicationSettingsFilePath(), QSettings::IniFormat)
                     .value(QStringLiteral("MainWindow/Size"))
                     .toSize();
    if (!size.isValid() || size.isEmpty())
        size = QSize(MinimumWidth, MinimumHeight);
    resize(size.expandedTo(QSize(MinimumWidth, MinimumHeight)));
}

void MainWindow::updateWindowTitle()
{
    // The connected instrument names itself; before that the selection stands in for it.
    if (m_configurator && m_configurator->isConnected() && m_session) {
        setWindowTitle(m_session->windowTitle());
        return;
    }
    setWindowTitle(InstanceContext::hasDeviceSelection()
                       ? QStringLiteral("Lumetra \u2014 %1").arg(InstanceContext::deviceSerial())
                       : QStringLiteral("Lumetra"));
}

bool MainWindow::isStartupPresentationReady() const
{
    if (m_closing)
        return true;
    if (!m_layoutManager->updatesEnabled())
        return false;
    if (m_deviceUnavailable)
        return true;
    QList<RectangularDisplay *> displays;
    for (Graph::AbstractGraph *graph : m_layoutManager->visibleGraphs())
        if (auto *display = qobject_cast<RectangularDisplay *>(graph))
            displays << display;
    for (RectangularDisplay *display : qAsConst(displays))
        if (!display->hasRenderedVisibleTraces())
            return false;
    for (RectangularDisplay *display : qAsConst(displays))
        display->requestReplot(QCustomPlot::rpQueuedRefresh);
    for (RectangularDisplay *display : qAsConst(displays))
        if (!display->hasRenderedVisibleTraces())
            return false;
    return true;
}

void MainWindow::stopServerProcess()
{
    if (!m_processManager)
        return;
    m_processManager->stopHealthMonitoring();
    m_processManager->stopServer();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_testNotice) {
        m_testNotice->resize(m_testNotice->sizeHint());
        m_testNotice->move(0, height() - m_testNotice->height());
        m_testNotice->raise();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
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
        m_exitConfirmed = false;
        showNotification(tr("The update is running and cannot be cancelled. Keep this window open until it finishes."));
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
        m_exitAfterTestStop = true;
        m_menuContainer->cancelProductionTests();
        return;
    }
    m_closing = true;
    if (m_menuContainer)
        m_menuContainer->endFactoryCalibrationSession();
    const int switchState = m_switchState;
    setSwitchState(0);
    m_switchTargetSerial.clear();
    m_switchTargetDriver.clear();
    if (switchState >= 2) {
        // Past its saving phase the instrument is half switched: nothing is worth saving.
        event->ignore();
        m_configuratorStopped = false;
        beginShutdown();
        return;
    }
    QSettings(applicationSettingsFilePath(), QSettings::IniFormat)
        .setValue(QStringLiteral("MainWindow/Size"), size());
    event->ignore();
    setEnabled(false);
    m_session->state()->saveThenShutdown(m_configurator->isConnected());
}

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
        QTimer::singleShot(0, this, &QWidget::close);
    });
    dialog->showMessage(tr("Are you sure you want to exit?"), Controls::MessageDialog::MsgQuestion);
    dialog->show();
}

void MainWindow::beginShutdown()
{
    if (m_switchState == 1)
        setSwitchState(2);
    if (m_processManager)
        m_processManager->stopHealthMonitoring();
    if (m_thermalController)
        m_thermalController->stop();
    if (m_forwardingServer)
        m_forwardingServer->stop();
    if (m_configurator) {
        m_configurator->shutdown();
        return;
    }
    onShutdownFinished();
}

void MainWindow::onShutdownFinished()
{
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

void MainWindow::setSwitchState(int state)
{
    if (m_switchState == state)
        return;
    m_switchState = state;
    emit switchStateChanged(state);
}

void MainWindow::onServerStopped()
{
    if (m_closing)
        return;
    if (m_switchState == 3)
        continueDeviceSwitch();
    else if (m_switchState == 5)
        finishDeviceSwitch(false, m_switchError);
}

void MainWindow::onServerReadyFinished(bool success, const QString &error)
{
    if (m_closing || m_switchState != 4)
        return;
    if (success && m_processManager->serverPort() != 0) {
        finishDeviceSwitch(true, m_switchError);
        return;
    }
    m_switchError = error.isEmpty() ? m_processManager->lastError() : error;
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

void MainWindow::connectToDevice(const QString &serial, const QString &driver)
{
    if (m_closing || m_switchState != 0)
        return;
    if (m_configurator->isCalibrationBusy() || m_session->coordinator()->isPresetInProgress() ||
        (m_firmwareUpdateDialog && (m_firmwareUpdateDialog->isBusy() || m_firmwareUpdateDialog->isVisible()))) {
        showNotification(tr("Finish the current operation before changing devices."));
        return;
    }
    if (serial == InstanceContext::deviceSerial() && driver == InstanceContext::deviceDriver() &&
        m_configurator->isConnected())
        return;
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
    if (InstanceContext::hasDeviceSelection())
        m_session->state()->saveThenShutdown(m_configurator->isConnected());
    else
        m_session->state()->shutdownWithoutSave();
}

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

void MainWindow::continueDeviceSwitch()
{
    const QString oldSerial = InstanceContext::deviceSerial();
    const QString oldDriver = InstanceContext::deviceDriver();
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString defaults = QStringLiteral(":/settings/default-settings.ini");
    QString error;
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
    const bool sameDevice =
        InstanceContext::deviceSerial() == oldSerial && InstanceContext::deviceDriver() == oldDriver;
    if (!m_configurator->resetDeviceSession(sameDevice)) {
        finishDeviceSwitch(false, tr("Finish the current operation before changing devices."));
        return;
    }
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
    setSwitchState(4);
    if (!m_processManager->beginConnect()) { // continues on serverReadyFinished
        m_switchError = m_processManager->lastError();
        setSwitchState(5);
        m_processManager->cancelConnect();
    }
}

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
            else if (!m_forwardingServer->start(m_forwardingConfig))
                reportForwardingStartFailure();
        }
    }
    setSwitchState(0);
    if (!message.isEmpty())
        // On success it is the error of a move that was undone: the old instrument is back.
        showNotification(success ? message : tr("Unable to connect to the selected device: %1").arg(message));
    emit deviceSwitchFinished(success, message);
}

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

QString MainWindow::captureScreenshot(bool askForPath)
{
    const QString folder = UserFolders::folder(UserFolders::Kind::Images);
    const QString base =
        uniqueScreenshotBaseName(folder, 1, QStringLiteral("png"), QDateTime::currentDateTime());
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
    if (!pixmap.save(path, "PNG")) {
        showNotification(tr("Save failed!"));
        return false;
    }
    QGuiApplication::clipboard()->setPixmap(pixmap);
    qInfo().noquote() << "[Screenshot] saved" << path;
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
        m_closing = true;
        setEnabled(false);
        beginShutdown();
        return;
    }
    QTimer::singleShot(0, this, &QWidget::close);
}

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
