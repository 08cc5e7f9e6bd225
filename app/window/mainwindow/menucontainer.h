#ifndef LUMETRA_MAINWINDOW_MENUCONTAINER_H
#define LUMETRA_MAINWINDOW_MENUCONTAINER_H

#include "calibration/calibrationpanel.h"
#include "controls/rightpanel.h"
#include "markers/markerpositionkeeper.h"

#include <QPointer>
#include <memory>

class FactoryCalibrationPanel;
class MainWindow;
class Rq14InspectionPanel;
class SearchPanel;
class SearchPlots;
class Z38PcbaTestPanel;
class Z38TestPanel;

// The side menu in the window's right panel: creates every side page once, in a fixed order
// (the window's own from sidepages/, the others from their subjects' folders), and wires it to the
// main window. Pages of subsystems that are not built yet are absent, not stood in for.
class MenuContainer : public Controls::RightPanel
{
    Q_OBJECT
public:
    explicit MenuContainer(MainWindow *mainWindow);
    ~MenuContainer() override;

    CalibrationPanel *calibrationPanel() const;
    FactoryCalibrationPanel *factoryCalibrationPanel() const;
    // The window closes: a factory calibration session gives the user's calibration back now,
    // while the device worker still runs.
    void endFactoryCalibrationSession();
    void onCalibrationCleared();
    void prepareForPreset();
    // The quick page's view of the calibration page's quick electronic calibrations.
    void refreshCalibrationState();
    bool requestElectronicCalibration(CalibrationPanel::QuickElectronicCalibration request);

    // The production-test pages: a cancel is answered with z38TestFinished once the test has
    // stopped and the instrument is restored; stopping waits for the test threads.
    bool isProductionTestRunning() const;
    void cancelProductionTests();
    void stopProductionTests();
    Z38TestPanel *z38TestPanel() const;
    Z38PcbaTestPanel *z38PcbaTestPanel() const;
    Rq14InspectionPanel *rq14InspectionPanel() const;

signals:
    void z38TestFinished(bool environmentRestored);
    void electronicCalibrationQuickStateChanged(bool calibrationAvailable, bool isolationAvailable,
                                                bool twoPortActive, bool isolationActive, bool onePortActive,
                                                const QString &twoPortStatus, const QString &isolationStatus,
                                                const QString &onePortStatus);
    void electronicCalibrationQuickProgressChanged(CalibrationPanel::QuickElectronicCalibration target,
                                                   bool visible, int percent);

private:
    void buildMenu();
    // A production test starts: the plots' markers are taken as they stand on the user's sweep.
    void keepMarkersForTest(bool running);

    MainWindow *m_mainWindow;
    QPointer<CalibrationPanel> m_calibrationPanel;
    QPointer<FactoryCalibrationPanel> m_factoryCalibrationPanel;
    // The Analysis page is deleted first (destructor): it keeps a plain pointer to this.
    QPointer<SearchPanel> m_searchPanel;
    std::unique_ptr<SearchPlots> m_searchPlots;
    QPointer<Z38TestPanel> m_z38TestPanel;
    QPointer<Z38PcbaTestPanel> m_z38PcbaTestPanel;
    QPointer<Rq14InspectionPanel> m_rq14Panel;
    // The plots' markers as they stood before a factory calibration session took the sweep.
    MarkerPositionKeeper m_factoryCalibrationMarkers;
    // The same for the production tests, given back when the user's sweep returns.
    MarkerPositionKeeper m_testMarkers;
};

#endif
