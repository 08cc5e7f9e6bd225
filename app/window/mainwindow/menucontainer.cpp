#include "mainwindow/menucontainer.h"

#include "calibration/calibrationpanel.h"
#include "files/dataexportmanager.h"
#include "mainwindow/freqpanel.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/plotcontextsearchplots.h"
#include "mainwindow/referencesystempanel.h"
#include "mainwindow/searchpanel.h"
#include "mainwindow/sweepsetuppanel.h"
#include "mainwindow/systempanel.h"
#include "presentation/widgets/buttons.h"
#include "rq14/rq14inspectionpanel.h"
#include "runtime/startupstate.h"

#include <QDir>

MenuContainer::MenuContainer(MainWindow *mainWindow)
    : Controls::RightPanel(mainWindow), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("MenuContainer"));
    buildMenu();
    for (LabelButton *button : findChildren<LabelButton *>()) {
        button->setTextAlignment(Qt::AlignCenter);
        button->setLabelAlignment(Qt::AlignCenter);
    }
}

MenuContainer::~MenuContainer()
{
    delete m_searchPanel;
}

CalibrationPanel *MenuContainer::calibrationPanel() const
{
    return m_calibrationPanel;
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

bool MenuContainer::requestElectronicCalibration(CalibrationPanel::QuickElectronicCalibration request)
{
    return m_calibrationPanel && m_calibrationPanel->requestElectronicCalibration(request);
}

void MenuContainer::buildMenu()
{
    QList<QWidget *> pages;
    QStringList titles;

    pages << new FreqPanel(nullptr);
    titles << tr("Frequency");
    pages << new PowerPanel(nullptr);
    titles << tr("Power");
    pages << new SweepSetupPanel(nullptr);
    titles << tr("F_Sweep");

    MainWindow *window = m_mainWindow;
    m_calibrationPanel = new CalibrationPanel(window->configurator(), nullptr);
    connect(m_calibrationPanel, &CalibrationPanel::calibrationApplied, window,
            &MainWindow::markCalibrationSuccessful);
    connect(m_calibrationPanel, &CalibrationPanel::liveTraceResetForCalibrationRequested, window,
            &MainWindow::resetLiveTracesForCalibration);
    connect(m_calibrationPanel, &CalibrationPanel::calibrationValidityDetermined, window,
            &MainWindow::markCalibrationValidity);
    connect(m_calibrationPanel, &CalibrationPanel::storedCalibrationAvailabilityChanged, window,
            &MainWindow::setStoredCalibrationAvailable);
    connect(m_calibrationPanel, &CalibrationPanel::electronicCalibrationQuickStateChanged, this,
            &MenuContainer::electronicCalibrationQuickStateChanged);
    connect(m_calibrationPanel, &CalibrationPanel::electronicCalibrationQuickProgressChanged, this,
            &MenuContainer::electronicCalibrationQuickProgressChanged);
    pages << m_calibrationPanel;
    titles << tr("Calibration");

    auto *searchPlots = new PlotContextSearchPlots(window->plotContextManager());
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
    if (MainWindowSession *session = window->session()) {
        DataExportManager *exporter = session->dataExport();
        connect(dataPage, &SystemPanel::dataShowToggled, exporter, &DataExportManager::setDataShowEnabled);
        connect(exporter, &DataExportManager::importedDataAvailable, dataPage,
                &SystemPanel::setDataShowAvailable);
        connect(exporter, &DataExportManager::dataShowChanged, dataPage, &SystemPanel::setDataShowEnabled);
        connect(exporter, &DataExportManager::touchstoneS2PAvailabilityChanged, dataPage,
                &SystemPanel::setTouchstoneS2PAvailable);
        dataPage->setTouchstoneS2PAvailable(exporter->isTouchstoneS2PAvailable());
    }
    pages << dataPage;
    titles << tr("Data");

    m_rq14Panel = new Rq14InspectionPanel(window->configurator(), nullptr);
    const QString session = sessionDirectoryPath();
    m_rq14Panel->setReportBase(session.isEmpty() ? QString() : QDir(session).absoluteFilePath(QStringLiteral("reports")));
    connect(m_rq14Panel, &Rq14InspectionPanel::inspectionFinished, this, &MenuContainer::z38TestFinished);
    pages << m_rq14Panel;
    titles << tr("RQ14 Test");
    // The factory calibration and production-test pages join here once they exist.

    addWidgets(pages, titles);
}

bool MenuContainer::isProductionTestRunning() const
{
    return m_productionTestRunning || (m_rq14Panel && m_rq14Panel->isInspectionRunning());
}

void MenuContainer::setProductionTestRunning(bool running)
{
    m_productionTestRunning = running;
}

void MenuContainer::cancelProductionTests()
{
    if (m_productionTestRunning)
        emit productionTestCancelRequested();
    if (m_rq14Panel && m_rq14Panel->isInspectionRunning())
        m_rq14Panel->requestCancel();
}

void MenuContainer::stopProductionTests()
{
    if (m_rq14Panel)
        m_rq14Panel->stopInspection();
}
