/*
 * Builds the main window and ties its widgets to the device worker, the session and the helper
 * processes. The constructor runs in fixed stages: the form, the process manager, the device
 * objects, the session, the remaining interface, and then the connections that need both session
 * and interface. Signals from the configurator and the session reach the window through Qt
 * connections, while the session asks for the window's closing and switching state through
 * callbacks. The members m_closing, m_switchState and m_deviceUnavailable gate reconnecting, the
 * quick settings and the start-up readiness test. The destructor takes the device side down by
 * hand, because the thermal controller and the configurator have no parent.
 */
#include "mainwindow/mainwindow.h"

#include "calibration/calibrationkit.h"
#include "calibration/calibrationpanel.h"
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "dialogs/messagedialogs.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "factorycal/connectionrecovery.h"
#include "factorycal/factorycalibrationpanel.h"
#include "files/dataexportmanager.h"
#include "files/projectarchivemanager.h"
#include "graph/abstractgraph.h"
#include "graph/graphrightpanel.h"
#include "graph/layoutmanager.h"
#include "graph/layoutmanagerprofile.h"
#include "mainwindow/autobrightness.h"
#include "mainwindow/deviceinfowidget.h"
#include "mainwindow/hardwarecontroller.h"
#include "mainwindow/mainwindowinternal.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/quicksettingshost.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "mainwindow/titlebar.h"
#include "mainwindow/windowdragrenderthrottle.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/lockwidget.h"
#include "profile/timedrefresher.h"
#include "profilevalues/enumprofile.h"
#include "qwk/widgetwindowagent.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/deviceconnectmenu.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/rfuthermalcontroller.h"
#include "runtime/servicesettings.h"
#include "runtime/settingsfiles.h"
#include "runtime/startupsplashscreen.h"
#include "runtime/userfolders.h"
#include "runtime/vnapropertymanager.h"
#include "runtime/windowsettings.h"
#include "scpiforward/scpiforwardingdialog.h"
#include "scpiforward/scpiforwardingthread.h"
#include "utils/guicontext.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// These serve both as the lower limit for a saved window size and as the size used when none is
// usable.
constexpr int MinimumWidth = 1280;
constexpr int MinimumHeight = 850;
} // namespace

using MainWindowInternal::LocalHost;

// Takes over the caller's process manager, if there is one. A server that did not start does not
// stop the window from being built: m_deviceUnavailable is set instead, so
// isStartupPresentationReady() does not wait for traces.
MainWindow::MainWindow(std::unique_ptr<ExternalProcessManager> &processManager, bool serverStarted,
                       QWidget *parent)
    : QMainWindow(parent), m_deviceUnavailable(!serverStarted)
{
    ensureDefaultCalKitFile();
    // The theme is set before setupForm(), so the widgets are created with the right one already
    // in force.
    applySavedTheme();
    setupForm();
    const quint16 serverPort = adoptProcessManager(processManager, serverStarted);
    createDeviceSide(serverPort);
    // Needs the configurator, plot manager and property manager from createDeviceSide(), and the
    // layout manager and status strip from setupForm(). It comes before initUi(), whose
    // quick-settings handler uses m_session.
    createSession(serverPort);
    initUi();
    connectWindowToSession();
    // Started only now, when the session and the interface are connected, so the first state
    // changes find their receivers in place. If the server was not ready, the later recovery
    // handler can start the configurator.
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
    // The comparison ignores case, so "light" and "LIGHT" both select the light theme. Every other
    // text, an empty one included, gives the dark theme.
    const QString theme = readSetting(SettingsFile(applicationSettingsFilePath()), ServiceSettings::Theme);
    Controls::ThemeManager::instance()->setTheme(
        theme.compare(QLatin1String("Light"), Qt::CaseInsensitive) == 0 ? Controls::ThemeManager::Light
                                                                        : Controls::ThemeManager::Dark);
}

// The notice, the process manager the start-up made (or a new one) and the server's port.
quint16 MainWindow::adoptProcessManager(std::unique_ptr<ExternalProcessManager> &processManager,
                                        bool serverStarted)
{
    // The notice is a direct child of the window and belongs to no layout, so resizeEvent() has to
    // place it.
    m_testNotice = new TestNoticeWidget(this);
    m_testNotice->hide();
    m_testNotice->raise();

    // release() leaves the caller's pointer empty, and setParent() below passes ownership to the
    // window. Without the release, the unique_ptr and the window would both delete the same
    // object.
    m_processManager = processManager.release();
    if (!m_processManager)
        m_processManager = new ExternalProcessManager();
    m_processManager->setParent(this);
    const quint16 serverPort = m_processManager->serverPort();
    m_processManager->setServerEndpoint(LocalHost, serverPort);

    // Without a selected device, a missing server is not reported, since the user has not asked
    // for a connection yet.
    if (InstanceContext::hasDeviceSelection() && !serverStarted) {
        qWarning().noquote()
            << "[Startup] Server not ready. UI will continue, but device connection may fail.";
        const QString text =
            tr("Unable to connect to the selected device: %1").arg(m_processManager->lastError());
        // The zero timeout holds the notification back until the event loop runs, when the
        // constructor has finished. The text is captured by value because the local string is gone
        // by then, and the window as context cancels the call if it is destroyed first.
        QTimer::singleShot(0, this, [text]() { showNotification(text); });
    }

    return serverPort;
}

// The worker, the device menu, its timer, the thermal control, the plots and the properties.
void MainWindow::createDeviceSide(quint16 serverPort)
{
    // Created without a parent, so the destructor decides when it ends in relation to the objects
    // that use it.
    m_configurator = new VnaAsyncConfigurator(false, nullptr);
    connect(m_processManager, &ExternalProcessManager::serverRecoveryFinished, this,
            [this](bool ok, const QString &) {
                // A recovered server leads to a new start only if the window is staying open,
                // m_switchState is 0 and no connection exists. This keeps a late recovery from
                // interfering with a shutdown or a device switch.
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

    // Refreshes the device menu every 3 seconds for as long as the event loop runs.
    m_deviceMenuTimer = new QTimer(this);
    m_deviceMenuTimer->setInterval(3000);
    connect(m_deviceMenuTimer, &QTimer::timeout, this, &MainWindow::refreshDeviceMenu);
    m_deviceMenuTimer->start();

    // The configurator has not been started at this point, so this first title comes from the
    // device selection. The connection made in createSession() renews it when the connection state
    // changes.
    updateWindowTitle();
    connect(m_configurator, &VnaAsyncConfigurator::shutdownFinished, this, &MainWindow::onShutdownFinished);
    m_configurator->setServerEndpoint(LocalHost, serverPort);

    // Also parentless. It works through the configurator and so has to be deleted before it, which
    // the destructor does.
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
    // These hooks let the session read and steer the window without knowing its class. They read
    // the members when called, so the session sees the current m_switchState and not a copy from
    // start-up.
    SessionStateController *state = m_session->state();
    state->switchState = [this] { return m_switchState; };
    state->cancelDeviceSwitch = [this] { return cancelDeviceSwitch(); };
    state->beginShutdown = [this] { beginShutdown(); };
    connect(m_session, &MainWindowSession::windowTitleChanged, this, &MainWindow::updateWindowTitle);
    connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
            &MainWindow::updateWindowTitle);

    // The session and the handler need each other: the handler takes the session's archive
    // manager, and the session is given the handler afterwards. That is why the handler is
    // attached in a second step and not passed to the session's constructor.
    m_deviceConnectionHandler = new DeviceConnectionHandler(
        m_configurator, m_plotContextManager, m_propertyManager, m_session->archive(), this, this);
    m_session->attachConnectionHandler(m_deviceConnectionHandler);
    SessionUiCoordinator *coordinator = m_session->coordinator();
    coordinator->closing = [this] { return m_closing; };
    coordinator->switchState = [this] { return m_switchState; };
    // The menu container does not exist until initUi(), so the hook looks the member up when it is
    // called and skips it while it is null.
    coordinator->prepareForPreset = [this] {
        if (m_menuContainer)
            m_menuContainer->prepareForPreset();
        switchTransformsOffForPreset(m_plotContextManager);
    };
    coordinator->resetViewAfterPreset = [this] { resetViewAfterPreset(); };
    // The same folder the forwarding controller resolves a client's setup names in.
    coordinator->setSetupsFolder(UserFolders::folder(UserFolders::Kind::Data));
    setupForwarding(serverPort);
    m_deviceConnectionHandler->setFactoryCalibrationRecovery(
        FactoryCalibrationStorage::connectionRecovery(),
        FactoryCalibrationStorage::connectionRecoveryBesideCheck());
    // A failed recovery also sets m_deviceUnavailable, so a start-up still waiting for the first
    // traces can finish.
    connect(m_deviceConnectionHandler, &DeviceConnectionHandler::recoveryFailed, this,
            [this](const QString &message) {
                m_deviceUnavailable = true;
                showNotification(message);
            });

    // The handler resets its progressive state the moment trace maths starts or stops needing
    // authoritative frames; the property manager follows the S-parameters the plots need.
    m_plotContextManager->connectFramePresentation(m_deviceConnectionHandler, m_propertyManager);
    // The configurator is the context object, so the connection ends with it, and a configurator
    // living in another thread would run the lambda there.
    connect(m_plotContextManager, &PlotContextManager::authoritativeTraceFramesRequiredChanged,
            m_configurator,
            [this](bool required) { m_configurator->setAuthoritativeMathRequired(required); });
    // The signal above reports later changes only, so the present value has to be handed over
    // once.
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
    // A start that kept the previous session: choosing Latest Settings now means the next start
    // is to find this session's state at exit, not the one the start kept.
    connect(m_titleBar, &TitleBar::latestSettingsChosen, this, [this] {
        SessionStateController *state = m_session->state();
        state->noteUserChange();
        state->scheduleStateSave(false, QString());
    });
    // Switching the data view changes three things together: the visible page, the plot manager's
    // idea of which page is active, and the graph the tool panel works on. Changing one alone
    // would leave the panel acting on a plot the user cannot see.
    DataExportManager *dataExport = m_session->dataExport();
    connect(dataExport, &DataExportManager::dataShowChanged, this, [this](bool enabled) {
        RectangularDisplay *memory = m_plotContextManager->memoryContext()->display;
        if (enabled && memory)
            m_plotPageStack->setCurrentWidget(memory);
        else
            m_plotPageStack->setCurrentWidget(m_layoutManager);
        m_plotContextManager->setPlotPageActive(!enabled);
        const int selected = m_layoutManager->selectedAreaIndex();
        // With the data view on and a memory display present, the panel gets that display.
        // Otherwise it gets the graph of the selected area, or null when the selected index is
        // negative, as with -1.
        m_graphToolWidget->setGraph(enabled && memory ? memory
                                    : selected >= 0   ? m_layoutManager->widget(selected)
                                                      : nullptr);
    });
    // Collects the displays of the numbered contexts plus the memory display, so the export
    // actions work the same way in both views. A context without a display adds a null entry,
    // which the loop below skips.
    QVector<RectangularDisplay *> displays;
    for (int i = 0; i < PlotContextManager::PlotCount; ++i)
        displays << m_plotContextManager->context(i)->display;
    displays << m_plotContextManager->memoryContext()->display;
    for (RectangularDisplay *display : qAsConst(displays)) {
        if (!display)
            continue;
        connect(display, &RectangularDisplay::exportSnPRequested, dataExport,
                &DataExportManager::exportTouchstoneS2P);
        connect(display, &RectangularDisplay::exportCsvRequested, dataExport,
                &DataExportManager::exportActiveTraceCSV);
        // The plot menu offers S2P only where the sweep can give one (not in a CW sweep).
        connect(dataExport, &DataExportManager::touchstoneS2PAvailabilityChanged, display,
                &RectangularDisplay::setSnpExportAvailable);
        // Gives the menu its starting state, because the connection above carries later changes
        // only.
        display->setSnpExportAvailable(dataExport->isTouchstoneS2PAvailable());
    }
    connect(m_graphToolWidget, &Graph::GraphRightPanel::localZoomRequested, this, [this](bool enabled) {
        for (Graph::AbstractGraph *graph : m_layoutManager->allWidget())
            graph->setLocalZoomEnabled(enabled);
    });
    // With full screen on and area 2 selected, graph 2 alone may show the zoom overview. Leaving
    // full screen sends false to every graph. The test compares a position in allWidget() with an
    // area index, so the two orders must agree.
    connect(m_layoutManager, &Graph::LayoutManager::fullScreenChanged, this, [this](bool full) {
        const int selected = m_layoutManager->selectedAreaIndex();
        const QList<Graph::AbstractGraph *> graphs = m_layoutManager->allWidget();
        for (int i = 0; i < graphs.size(); ++i)
            graphs.at(i)->setLocalZoomOverviewAllowed(full && i == selected);
    });
}

void MainWindow::applySavedHardwareSettings()
{
    const SettingsFile settings(applicationSettingsFilePath());
    double brightness = readSetting(settings, WindowSettings::Brightness);
    // Accepts values above 0 and up to 1: 0.5 and 1 are kept, while 0 and 1.2 give the fallback.
    // Writing the test as !(brightness > 0) also rejects NaN, which would pass a plain brightness
    // <= 0 check.
    if (!(brightness > 0) || brightness > 1)
        brightness = WindowSettings::Brightness.fallback;
    HardwareController::instance()->setBrightnessSetting(brightness);
    HardwareController::instance()->setHapticFeedbackEnabled(
        readSetting(settings, WindowSettings::HapticFeedback));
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

// Ends the users of the configurator first and the configurator last. Objects parented to the
// window are destroyed after this body, so their destructors run when the configurator is already
// gone and must not use it.
MainWindow::~MainWindow()
{
    if (m_menuContainer) {
        m_menuContainer->stopProductionTests();
        m_menuContainer->endFactoryCalibrationSession();
    }
    delete m_thermalController;
    m_thermalController = nullptr;
    // During a restart the server process is left alone.
    if (!qApp->property("restarting").toBool())
        stopServerProcess();
    // The listener's thread reads the configurator; it ends first.
    delete m_forwardingThread;
    m_forwardingThread = nullptr;
    m_forwardingServer = nullptr;
    m_forwardingController = nullptr;
    delete m_configurator;
    m_configurator = nullptr;
}

// Builds the fixed frame as one row: the plot column, a spacer, the tool column with the status
// strip, another spacer and the right panel. Only the plot column has a stretch factor, so it
// takes up the extra width. The title bar, plots and menus are filled in by initUi().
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
    // A placeholder row, which initUi() hides once the real title bar sits in the window's menu
    // area.
    m_titleBarPlace = new QWidget(m_centralWidget);
    m_titleBarPlace->setObjectName(QStringLiteral("titleBar"));
    // Ignored makes the layout disregard the title bar's preferred width, so a long title cannot
    // force the plot column wider.
    m_titleBarPlace->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleBarPlace->setMinimumHeight(20);
    auto *titleBarLayout = new QVBoxLayout(m_titleBarPlace);
    titleBarLayout->setObjectName(QStringLiteral("titleBarLayout"));
    titleBarLayout->setSpacing(0);
    titleBarLayout->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(m_titleBarPlace);
    m_plotPageStack = new QStackedWidget(m_centralWidget);
    m_plotPageStack->setObjectName(QStringLiteral("plotPageStack"));
    // Created without a parent; adding it to the stack below gives it one. It is the first page,
    // and initUi() adds the memory display as another.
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
    // Together with the minimum above, this fixes the strip at 82 pixels wide, while its height
    // may grow.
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

// Fills the frame in dependency order: the plot contexts come first, then the layout and the tool
// panel that show their displays, then the menu container, and last the quick settings, which take
// nearly all of these as arguments.
void MainWindow::initUi()
{
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    Utils::GUIContext::instance()->setMainWindow(this);
    QuickSettingsHost::installSettingsPageHooks();
    new QShortcut(QKeySequence(tr("Ctrl+T")), this, []() {});
    auto *overlay = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F), this);
    // Application scope lets the shortcut work while another window of the program, such as a
    // dialog, has the focus.
    overlay->setContext(Qt::ApplicationShortcut);
    connect(overlay, &QShortcut::activated, this, [this]() {
        m_performanceOverlayVisible = !m_performanceOverlayVisible;
        m_plotContextManager->setPerformanceOverlayVisible(m_performanceOverlayVisible);
    });

    // setMenuWidget() puts the bar above the central widget across the full width. The placeholder
    // in the plot column is hidden so that it does not leave an empty strip there.
    m_titleBar = new TitleBar(this);
    setMenuWidget(m_titleBar);
    m_titleBarPlace->hide();
    auto *agent = new QWK::WidgetWindowAgent(this);
    agent->setup(this);
    agent->setTitleBar(m_titleBar);
    // The window agent treats the title bar as a drag area. The buttons must be exempted one by
    // one, or pressing them would move the window and not click them.
    for (QWidget *button : m_titleBar->hitTestVisibleWidgets())
        agent->setHitTestVisible(button, true);
    m_graphToolWidget->setMinimumHeight(410);

    // Must come before the display lookups below, which read the contexts made here.
    m_plotContextManager->createContexts(m_configurator, this, this);
    // Live replots while the frameless window is dragged make the drag stutter.
    QPointer<PlotContextManager> throttledPlots = m_plotContextManager;
    new WindowDragRenderThrottle(
        [throttledPlots](bool dragging) {
            // The throttle and the plot manager are both children of the window, so the callback
            // may outlive the plots. The QPointer turns null when they are destroyed.
            if (throttledPlots)
                throttledPlots->setRenderThrottled(dragging);
        },
        this);
    // The memory display becomes a second page of the stack, and the layout manager stays in front
    // until the data view is switched on.
    if (RectangularDisplay *memory = m_plotContextManager->memoryContext()->display) {
        m_plotPageStack->addWidget(memory);
        m_plotPageStack->setCurrentWidget(m_layoutManager);
    }
    // Remembers the first display that exists, which need not be the one of context 0.
    RectangularDisplay *firstDisplay = nullptr;
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        RectangularDisplay *display = m_plotContextManager->context(i)->display;
        if (!display)
            continue;
        if (!firstDisplay)
            firstDisplay = display;
        m_layoutManager->addWidget(display);
        // The area index follows the context index even when a context has no display: if context
        // 1 is empty, the display of context 2 still goes to area 2.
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
    // The panel only asks for full screen and is told the result through fullScreenChanged, two
    // connections below. Its zoom state therefore follows the layout, also when something else
    // changes full screen.
    connect(m_graphToolWidget, &Graph::GraphRightPanel::zoomRequested, m_layoutManager,
            &Graph::LayoutManager::switchFullScreen);
    connect(m_graphToolWidget, &Graph::GraphRightPanel::touchGesturesEnabledChanged, m_plotContextManager,
            &PlotContextManager::setTouchGesturesEnabled);
    connect(m_layoutManager, &Graph::LayoutManager::fullScreenChanged, m_graphToolWidget,
            &Graph::GraphRightPanel::setZoomed);
    // Set directly, so the panel has a graph even if selecting area 0 below reports no change.
    m_graphToolWidget->setGraph(firstDisplay);
    if (firstDisplay)
        firstDisplay->setChecked(true);
    m_layoutManager->setSelectedAreaIndex(0);

    m_menuContainer = new MenuContainer(this);
    m_rightPanelLayout->addWidget(m_menuContainer);

    m_quickSettings = new QuickSettingsHost(m_configurator, m_menuContainer, m_plotContextManager,
                                            m_layoutManager, m_layoutProfile, this, m_plotPageStack);
    // Asked at the time of use, so the answer follows the window: the quick settings are blocked
    // while it closes or while m_switchState is not 0.
    m_quickSettings->setBlockedQuery([this] { return m_closing || m_switchState != 0; });
    connect(m_quickSettings->page(), &QuickSettingsWidget::popupVisibilityChanged, m_titleBar,
            &TitleBar::setQuickSettingsChecked);
    connect(m_quickSettings->scenes(), &SceneApplication::sceneRestoreAvailabilityChanged, this,
            &MainWindow::sceneRestoreAvailabilityChanged);
    // A scene change counts as the user's own, so it is noted before the save is scheduled, in the
    // same order as for the title bar's Latest Settings choice.
    connect(m_quickSettings->scenes(), &SceneApplication::stateSaveRequested, this, [this] {
        m_session->state()->noteUserChange();
        m_session->state()->scheduleStateSave(false, QString());
    });

    // Replaces the smaller minimum height set in setupForm().
    setMinimumSize(MinimumWidth, MinimumHeight);
    QSize size = readSetting(SettingsFile(applicationSettingsFilePath()), WindowSettings::MainWindowSize);
    // isValid() rejects negative sizes and isEmpty() also rejects a zero width or height.
    if (!size.isValid() || size.isEmpty())
        size = QSize(MinimumWidth, MinimumHeight);
    // Raises each dimension separately: a saved 1000 x 900 opens as 1280 x 900, and a saved 1600 x
    // 1000 is kept.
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

// Tells the start-up whether the window can be shown complete. Closing and an unavailable device
// both count as ready, since waiting for traces could then go on forever. The updatesEnabled()
// test comes before the device test, so a frozen layout holds the answer back even without a
// device.
bool MainWindow::isStartupPresentationReady() const
{
    if (m_closing)
        return true;
    if (!m_layoutManager->updatesEnabled())
        return false;
    if (m_deviceUnavailable)
        return true;
    // Looks at visible graphs only, because a hidden plot may have drawn nothing yet. Graphs of
    // other types are left out, and with no rectangular display in view both loops pass and the
    // answer is true.
    QList<RectangularDisplay *> displays;
    for (Graph::AbstractGraph *graph : m_layoutManager->visibleGraphs())
        if (auto *display = qobject_cast<RectangularDisplay *>(graph))
            displays << display;
    for (RectangularDisplay *display : qAsConst(displays))
        if (!display->hasRenderedVisibleTraces())
            return false;
    // Asks for one more refresh of each display, queued for the event loop and so not drawn within
    // this call. The flags are then read again, in case the request has withdrawn one of them.
    for (RectangularDisplay *display : qAsConst(displays))
        display->requestReplot(QCustomPlot::rpQueuedRefresh);
    for (RectangularDisplay *display : qAsConst(displays))
        if (!display->hasRenderedVisibleTraces())
            return false;
    return true;
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The notice is created after setupForm(), hence the null test. It is kept in the lower left
    // corner: in a window 850 high, a notice 40 high is moved to y = 810. It is raised again
    // because child widgets created later would otherwise cover it.
    if (m_testNotice) {
        m_testNotice->resize(m_testNotice->sizeHint());
        m_testNotice->move(0, height() - m_testNotice->height());
        m_testNotice->raise();
    }
}
