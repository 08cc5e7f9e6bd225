/*
 * Builds the side menu's pages and connects them to the main window, the data exporter and each
 * other's shared services. The constructor does all the wiring through buildMenu; afterwards the
 * container mostly passes calls on to the pages and their signals outwards. Two marker keepers
 * take the plots' markers before a factory calibration session or a production test replaces the
 * user's sweep, and put them back when it returns. The three test pages are run, cancelled and
 * stopped as one group, which the closing window relies on before it shuts the worker down.
 */
#include "mainwindow/menucontainer.h"

#include "calibration/calibrationpanel.h"
#include "display/contexts/plotcontextmanager.h"
#include "factorycal/factorycalibrationpanel.h"
#include "files/dataexportmanager.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "presentation/widgets/buttons.h"
#include "production/z38pcbatestcontroller.h"
#include "production/z38pcbatestpanel.h"
#include "production/z38testcontroller.h"
#include "production/z38testpanel.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14inspectionpanel.h"
#include "sidepages/freqpanel.h"
#include "sidepages/plotcontextsearchplots.h"
#include "sidepages/referencesystempanel.h"
#include "sidepages/searchpanel.h"
#include "sidepages/sweepsetuppanel.h"
#include "sidepages/systempanel.h"

MenuContainer::MenuContainer(MainWindow *mainWindow)
    : Controls::RightPanel(mainWindow), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("MenuContainer"));
    buildMenu();
    // This runs after buildMenu because findChildren sees the pages' buttons only once the pages
    // belong to this panel. Buttons a page creates later keep their own alignment.
    for (LabelButton *button : findChildren<LabelButton *>()) {
        button->setTextAlignment(Qt::AlignCenter);
        button->setLabelAlignment(Qt::AlignCenter);
    }
}

MenuContainer::~MenuContainer()
{
    // Members are destroyed before the QObject base deletes its children, so without this line
    // m_searchPlots would be gone while the page still pointed to it. Deleting an empty pointer
    // does nothing.
    delete m_searchPanel;
}

// The page pointers are QPointers: they read null before the page is built and again after it is
// destroyed, so callers check the result.
CalibrationPanel *MenuContainer::calibrationPanel() const
{
    return m_calibrationPanel;
}

FactoryCalibrationPanel *MenuContainer::factoryCalibrationPanel() const
{
    return m_factoryCalibrationPanel;
}

// closeEvent calls this ahead of the save and of beginShutdown, which stops the worker.
void MenuContainer::endFactoryCalibrationSession()
{
    if (m_factoryCalibrationPanel)
        m_factoryCalibrationPanel->endSession();
}

void MenuContainer::onCalibrationCleared()
{
    if (m_calibrationPanel)
        m_calibrationPanel->onCalibrationCleared();
}

void MenuContainer::prepareForPreset()
{
    if (m_calibrationPanel)
        m_calibrationPanel->prepareForPreset();
}

void MenuContainer::refreshCalibrationState()
{
    if (m_calibrationPanel)
        m_calibrationPanel->updateElectronicCalibrationQuickState();
}

// False when the page is gone; otherwise the page's own answer is returned.
bool MenuContainer::requestElectronicCalibration(CalibrationPanel::QuickElectronicCalibration request)
{
    return m_calibrationPanel && m_calibrationPanel->requestElectronicCalibration(request);
}

void MenuContainer::buildMenu()
{
    // Pages and titles are matched by position, so both lists must grow together: a page added
    // without its title would shift the titles of the pages after it. The order of appending is
    // the order handed to the panel.
    QList<QWidget *> pages;
    QStringList titles;

    pages << new FreqPanel(nullptr);
    titles << tr("Frequency");
    pages << new PowerPanel(nullptr);
    titles << tr("Power");
    pages << new SweepSetupPanel(nullptr);
    titles << tr("F_Sweep");

    MainWindow *window = m_mainWindow;
    // The page is given the pointer the window returns at this moment, so the window needs its
    // configurator before it makes the menu. The same holds for the plot and layout managers used
    // below.
    m_calibrationPanel = new CalibrationPanel(window->configurator(), nullptr);
    connect(m_calibrationPanel, &CalibrationPanel::calibrationApplied, window,
            &MainWindow::markCalibrationSuccessful);
    connect(m_calibrationPanel, &CalibrationPanel::liveTraceResetForCalibrationRequested, window,
            &MainWindow::resetLiveTracesForCalibration);
    connect(m_calibrationPanel, &CalibrationPanel::calibrationValidityDetermined, window,
            &MainWindow::markCalibrationValidity);
    connect(m_calibrationPanel, &CalibrationPanel::storedCalibrationAvailabilityChanged, window,
            &MainWindow::setStoredCalibrationAvailable);
    // Signal to signal: listeners of the quick states connect to the menu and need not know the
    // calibration page.
    connect(m_calibrationPanel, &CalibrationPanel::electronicCalibrationQuickStateChanged, this,
            &MenuContainer::electronicCalibrationQuickStateChanged);
    connect(m_calibrationPanel, &CalibrationPanel::electronicCalibrationQuickProgressChanged, this,
            &MenuContainer::electronicCalibrationQuickProgressChanged);
    pages << m_calibrationPanel;
    titles << tr("Calibration");

    auto *searchPlots = new PlotContextSearchPlots(window->plotContextManager());
    // The container owns this adapter and the search page borrows it, together with the controller
    // factory taken from it.
    m_searchPlots.reset(searchPlots);
    m_searchPanel =
        new SearchPanel(window->layoutManager(), searchPlots, nullptr, searchPlots->controllerFactory());
    pages << m_searchPanel;
    titles << tr("Analysis");

    pages << new ReferenceSystemPanel(window->configurator(), nullptr);
    titles << tr("F_System");

    auto *dataPage = new SystemPanel(nullptr);
    connect(dataPage, &SystemPanel::exportCSVTraceRequested, window, &MainWindow::onExportCSVTraceTriggered);
    connect(dataPage, &SystemPanel::exportCSVSParamsRequested, window,
            &MainWindow::onExportSParamsCSVTriggered);
    connect(dataPage, &SystemPanel::exportTouchStoneRequested, window,
            &MainWindow::onExportTouchStoneTriggered);
    connect(dataPage, &SystemPanel::importDataRequested, window, &MainWindow::onImportDataTriggered);
    // Without a session the page still sends its export and import requests to the window, but
    // nothing links it to an exporter.
    if (MainWindowSession *session = window->session()) {
        DataExportManager *exporter = session->dataExport();
        connect(dataPage, &SystemPanel::dataShowToggled, exporter, &DataExportManager::setDataShowEnabled);
        connect(exporter, &DataExportManager::importedDataAvailable, dataPage,
                &SystemPanel::setDataShowAvailable);
        connect(exporter, &DataExportManager::dataShowChanged, dataPage, &SystemPanel::setDataShowEnabled);
        connect(exporter, &DataExportManager::touchstoneS2PAvailabilityChanged, dataPage,
                &SystemPanel::setTouchstoneS2PAvailable);
        // The signal above tells of changes only, so the present state is handed over once;
        // otherwise the page would keep its initial state until the next change.
        dataPage->setTouchstoneS2PAvailable(exporter->isTouchstoneS2PAvailable());
    }
    pages << dataPage;
    titles << tr("Data");

    // The connection handler comes after the menu; the window connects its frames to this page.
    m_factoryCalibrationPanel = new FactoryCalibrationPanel(window->configurator(), nullptr);
    connect(m_factoryCalibrationPanel, &FactoryCalibrationPanel::calibrationApplied, window,
            &MainWindow::markCalibrationSuccessful);
    connect(m_factoryCalibrationPanel, &FactoryCalibrationPanel::liveTraceResetForCalibrationRequested,
            window, &MainWindow::resetLiveTracesForCalibration);
    // The markers are paired with the configuration applied at that moment, so both must be read
    // while the user's sweep is still the applied one. The matching restore is asked for by
    // sweepReturning below.
    connect(m_factoryCalibrationPanel, &FactoryCalibrationPanel::userSweepLeaving, this, [this, window] {
        QList<MarkerManager *> plots;
        if (PlotContextManager *contexts = window->plotContextManager())
            contexts->forEachContext([&plots](RectPlotContext &context) { plots << context.markerManager; });
        m_factoryCalibrationMarkers.capture(plots, window->configurator()->appliedConfig());
    });
    connect(m_factoryCalibrationPanel, &FactoryCalibrationPanel::sweepReturning, this,
            [this] { m_factoryCalibrationMarkers.restoreWithNextSweep(); });
    pages << m_factoryCalibrationPanel;
    titles << tr("FactoryCal");

    m_z38TestPanel = new Z38TestPanel(window->configurator(), nullptr);
    m_z38TestPanel->setReportBase(Z38TestPanel::defaultReportBase());
    // All three test pages report their end through this one signal, so a receiver learns whether
    // the environment was restored but not which page finished.
    connect(m_z38TestPanel, &Z38TestPanel::testFinished, this, &MenuContainer::z38TestFinished);
    connect(m_z38TestPanel->controller(), &ProductionTestController::runningChanged, this,
            &MenuContainer::keepMarkersForTest);
    pages << m_z38TestPanel;
    // The production-test titles are the names the test procedures are known by, in every language.
    titles << QStringLiteral("Z38 Test");

    m_z38PcbaTestPanel = new Z38PcbaTestPanel(window->configurator(), nullptr);
    connect(m_z38PcbaTestPanel, &Z38PcbaTestPanel::testFinished, this, &MenuContainer::z38TestFinished);
    connect(m_z38PcbaTestPanel->controller(), &ProductionTestController::runningChanged, this,
            &MenuContainer::keepMarkersForTest);
    pages << m_z38PcbaTestPanel;
    titles << QStringLiteral("Z38PCBA TEST");

    m_rq14Panel = new Rq14InspectionPanel(window->configurator(), nullptr);
    // RQ14 reports go under the same base as those of the Z38 page.
    m_rq14Panel->setReportBase(Z38TestPanel::defaultReportBase());
    connect(m_rq14Panel, &Rq14InspectionPanel::inspectionFinished, this, &MenuContainer::z38TestFinished);
    connect(m_rq14Panel->controller(), &Rq14InspectionController::runningChanged, this,
            &MenuContainer::keepMarkersForTest);
    pages << m_rq14Panel;
    titles << QStringLiteral("RQ14 Test");

    addWidgets(pages, titles);
}

// Connected to the controllers of all three test pages. The end of a test needs no work here,
// because the keeper is already waiting for the user's sweep from the start.
void MenuContainer::keepMarkersForTest(bool running)
{
    // The start is told on the GUI thread before the test applies a sweep of its own.
    if (!running)
        return;
    QList<MarkerManager *> plots;
    if (PlotContextManager *contexts = m_mainWindow->plotContextManager())
        contexts->forEachContext([&plots](RectPlotContext &context) { plots << context.markerManager; });
    m_testMarkers.capture(plots, m_mainWindow->configurator()->appliedConfig());
    // Armed straight after the capture: unlike the factory calibration page, the test pages have
    // no signal connected here that announces the returning sweep.
    m_testMarkers.restoreWhenSweepReturns();
}

// A missing page counts as idle. closeEvent asks this before it lets the exit go on.
bool MenuContainer::isProductionTestRunning() const
{
    return (m_z38TestPanel && m_z38TestPanel->isTestRunning()) ||
           (m_z38PcbaTestPanel && m_z38PcbaTestPanel->isTestRunning()) ||
           (m_rq14Panel && m_rq14Panel->isInspectionRunning());
}

// Only pages with a running test are asked, each on its own, so one page's test does not hide
// another's.
void MenuContainer::cancelProductionTests()
{
    if (m_z38TestPanel && m_z38TestPanel->isTestRunning())
        m_z38TestPanel->requestCancel();
    if (m_z38PcbaTestPanel && m_z38PcbaTestPanel->isTestRunning())
        m_z38PcbaTestPanel->requestCancel();
    if (m_rq14Panel && m_rq14Panel->isInspectionRunning())
        m_rq14Panel->requestCancel();
}

// Unlike the cancel, this calls every existing page without asking whether a test runs, so the
// pages' stop methods have to accept being called while idle.
void MenuContainer::stopProductionTests()
{
    if (m_z38TestPanel)
        m_z38TestPanel->stopTest();
    if (m_z38PcbaTestPanel)
        m_z38PcbaTestPanel->stopTest();
    if (m_rq14Panel)
        m_rq14Panel->stopInspection();
}

Z38TestPanel *MenuContainer::z38TestPanel() const
{
    return m_z38TestPanel;
}

Z38PcbaTestPanel *MenuContainer::z38PcbaTestPanel() const
{
    return m_z38PcbaTestPanel;
}

Rq14InspectionPanel *MenuContainer::rq14InspectionPanel() const
{
    return m_rq14Panel;
}
