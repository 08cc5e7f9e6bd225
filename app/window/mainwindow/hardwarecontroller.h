#ifndef LUMETRA_MAINWINDOW_HARDWARECONTROLLER_H
#define LUMETRA_MAINWINDOW_HARDWARECONTROLLER_H

#include <QElapsedTimer>
#include <QObject>
#include <functional>

class QTimer;

// The one access point to the computer's battery, brightness and haptics. This machine has no
// backend for any of them: brightness control and haptics report unsupported, the brightness
// reads 0.0 whatever was set, and the battery never changes.
class HardwareController : public QObject
{
    Q_OBJECT
public:
    static HardwareController *instance();

    int batteryLevel() const { return m_batteryLevel; }
    bool isCharging() const { return m_charging; }
    int batteryRemainingMinutes() const { return m_batteryRemainingMinutes; }

    bool supportsBrightnessControl() const { return m_brightnessSupported; }
    // No display to read: always 0.0.
    double brightnessSetting() const { return 0.0; }
    // Has no effect; counted, with the last level asked for, for diagnostics.
    void setBrightnessSetting(double level);
    int brightnessRequestCount() const { return m_brightnessRequests; }
    double lastRequestedBrightness() const { return m_requestedBrightness; }

    bool supportsHapticFeedback() const { return m_hapticSupported; }
    bool isHapticFeedbackAvailable() const { return m_hapticSupported; }
    bool hapticFeedbackEnabled() const { return m_hapticFeedbackEnabled; }
    void setHapticFeedbackEnabled(bool enabled);
    // Gives one pulse; without a backend nothing happens. Counted for diagnostics.
    void triggerHapticFeedback();
    int hapticPulseCount() const { return m_pulses; }

    // Pretends a backend exists, so the dialogs that only show for it can be exercised.
    void setCapabilitiesForTesting(bool haptic, bool brightness);

signals:
    void batteryLevelChanged(int level);
    void chargingStatusChanged(bool charging);
    void batteryRemainingMinutesChanged(int minutes);
    void hapticFeedbackEnabledChanged(bool enabled);
    void brightnessSettingChanged(double level);

private:
    HardwareController();

    int m_batteryLevel = 100;
    bool m_charging = false;
    int m_batteryRemainingMinutes = -1;
    bool m_hapticFeedbackEnabled = false;
    bool m_hapticSupported = false;
    bool m_brightnessSupported = false;
    int m_brightnessRequests = 0;
    double m_requestedBrightness = 0.0;
    int m_pulses = 0;
    QTimer *m_pollTimer = nullptr;
};

// Application-wide filter: a short haptic pulse on touch begin, at most one decision per 120 ms.
class InputFeedbackController : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MinimumIntervalMs = 120;
    // Monotonic milliseconds; a test gives its own.
    using Clock = std::function<qint64()>;

    explicit InputFeedbackController(QObject *parent = nullptr, Clock clock = Clock());
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Pulse decisions taken so far (each restart of the throttle clock), for diagnostics.
    int decisionCount() const { return m_decisions; }

private:
    Clock m_clock;
    QElapsedTimer m_monotonic;
    bool m_decided = false;
    qint64 m_lastDecisionMs = 0;
    int m_decisions = 0;
};

#endif
