#ifndef LUMETRA_MAINWINDOW_MENUCONTAINER_H
#define LUMETRA_MAINWINDOW_MENUCONTAINER_H

#include "calibration/calibrationpanel.h"
#include "controls/rightpanel.h"

#include <QPointer>
#include <memory>

class MainWindow;
class Rq14InspectionPanel;
class SearchPanel;
class SearchPlots;

// The right-hand side menu: creates every side page once, in a fixed order, and wires it to the
// main window. Pages of subsystems that are not built yet are absent, not stood in for.
class MenuContainer : public Controls::RightPanel
{
    Q_OBJECT
public:
    explicit MenuContainer(MainWindow *mainWindow);
    ~MenuContainer() override;

    CalibrationPanel *calibrationPanel() const;
    void onCalibrationCleared();
    void prepareForPreset();
    // The quick page's view of the calibration page's quick electronic calibrations.
    void refreshCalibrationState();
    bool requestElectronicCalibration(CalibrationPanel::QuickElectronicCalibration request);

    // The production-test pages report their run here; they answer a cancel request with
    // z38TestFinished once the test has stopped.
    bool isProductionTestRunning() const;
    void setProductionTestRunning(bool running);
    void cancelProductionTests();
    void stopProductionTests();

signals:
    void z38TestFinished(bool environmentRestored);
    void electronicCalibrationQuickStateChanged(bool calibrationAvailable, bool isolationAvailable,
                                                bool twoPortActive, bool isolationActive, bool onePortActive,
                                                const QString &twoPortStatus, const QString &isolationStatus,
                                                const QString &onePortStatus);
    void electronicCalibrationQuickProgressChanged(CalibrationPanel::QuickElectronicCalibration target, bool visible,
                                                   int percent);
    void productionTestCancelRequested();

private:
    void buildMenu();

    MainWindow *m_mainWindow;
    QPointer<CalibrationPanel> m_calibrationPanel;
    QPointer<Rq14InspectionPanel> m_rq14Panel;
    // The Analysis page is deleted first (destructor): it keeps a plain pointer to this.
    QPointer<SearchPanel> m_searchPanel;
    std::unique_ptr<SearchPlots> m_searchPlots;
    bool m_productionTestRunning = false;
};

#endif
