/*
 * Declares a passive QWidget strip that turns device, sweep and calibration values pushed in by
 * its owner into labels and notices. Updates arrive through the public setters as
 * VnaAsyncConfigurator's own state types, while the private fields keep the connection, fault and
 * calibration flags between calls. The static formatters need no instance, so other code can
 * produce the same text without a widget. MainWindow creates the strip in setupForm() and hands it
 * to MainWindowSession in createSession().
 */
#ifndef LUMETRA_MAINWINDOW_DEVICEINFOWIDGET_H
#define LUMETRA_MAINWINDOW_DEVICEINFOWIDGET_H

#include "device/vnaasyncconfigurator.h"

#include <QWidget>

// These types appear here through pointers alone, so forward declarations are enough.
// VnaAsyncConfigurator needs its full header, because nested types cannot be forward declared and
// m_calibratedConfig is held by value.
class QBoxLayout;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace Controls {
class Battery;
}

// The status strip beside the plots: fault and connection notices, the sweep summary, the
// calibration label, model, serial tail, program version and RF-unit temperature. It only shows
// what the window feeds it.
class DeviceInfoWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int unlockDelayMs = 500;

    explicit DeviceInfoWidget(QWidget *parent = nullptr);
    ~DeviceInfoWidget() override;

    void setConnected(bool connected);
    void applyDeviceState(const VnaAsyncConfigurator::DeviceState &state);
    void setSweepSummary(double powerDbm, unsigned points, double ifBandwidthHz);
    void setSweepTime(double seconds);
    void setDeviceInfo(const vna_device_info &info);
    void applyCalibrationState(const VnaAsyncConfigurator::CalibrationState &state,
                               const VnaAsyncConfigurator::AppliedConfig &current);
    void onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &cfg);
    void markCalibrationSuccessful(const VnaAsyncConfigurator::AppliedConfig &cfg);
    void markCalibrationValidity(bool valid, const VnaAsyncConfigurator::AppliedConfig &cfg);
    void setStoredCalibrationAvailable(bool available);

    static QString formatFrequency(double hz);
    static QString formatDuration(double seconds);
    static QString formatPower(double dbm);
    // The serial as the strip shows it, and what the calibration label's text means.
    static QString serialText(const QString &serial);
    static QString calibrationToolTip(const QString &status);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildNoticeArea();
    void buildSweepSummary();
    void buildIdentityLabels();
    void buildTemperatureRow();
    void buildBatteryRow();
    void buildNotices();
    void setInitialVisibility();
    QLabel *createNoticeLabel(const char *key);
    void updateSweepSummaryVisibility();
    void updateTemperatureLayout();
    void updateTemperatureText();
    void updateCalibrationStatus(bool valid);
    void showCalibrationOff();
    void onUnlockTimeout();

    // The widget pointers start null, so a method that can run before the build functions must
    // test the ones it uses.
    QVBoxLayout *m_layout = nullptr;
    QBoxLayout *m_temperatureLayout = nullptr;
    QWidget *m_noticeWidget = nullptr;
    QWidget *m_sweepSummaryWidget = nullptr;
    QLabel *m_powerSummary = nullptr;
    QLabel *m_pointsSummary = nullptr;
    QLabel *m_ifbwSummary = nullptr;
    QLabel *m_sweepTimeSummary = nullptr;
    QLabel *m_calibrationStatus = nullptr;
    QLabel *m_model = nullptr;
    QLabel *m_uid = nullptr;
    QLabel *m_guiVersion = nullptr;
    QLabel *m_connectionStatus = nullptr;
    QLabel *m_temperatureLabel = nullptr;
    QLabel *m_temperature = nullptr;
    QLabel *m_remainLabel = nullptr;
    Controls::Battery *m_battery = nullptr;
    QLabel *m_batteryLabel = nullptr;
    QLabel *m_unlockNotice = nullptr;
    QLabel *m_adcOverloadNotice = nullptr;
    QLabel *m_unlevelNotice = nullptr;
    QLabel *m_disconnectedNotice = nullptr;
    QTimer *m_unlockTimer = nullptr;

    // Shows a dash until a temperature text replaces it.
    QString m_rfuTemperatureText = QStringLiteral("-");
    bool m_connected = false;
    bool m_unlockPending = false;
    bool m_faultActive = false;
    bool m_calibrationPresent = false;
    bool m_storedCalibrationAvailable = false;
    bool m_calibratedSweepKnown = false;
    bool m_calibrationValid = false;
    bool m_isolationPresent = false;
    bool m_defaultCalibration = false;
    quint8 m_isolationSource = 0;
    VnaAsyncConfigurator::CalibrationType m_calibrationType = VnaAsyncConfigurator::CalibrationType::Last;
    // The widget's own object, not a reference to the configurator's. It has no null state, so its
    // content alone cannot tell a default-built config from one that was really stored.
    VnaAsyncConfigurator::AppliedConfig m_calibratedConfig;
    int m_summaryMinimumHeight = 0;
};

#endif
