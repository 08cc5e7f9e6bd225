#ifndef LUMETRA_RUNTIME_HARDWARECONTROLLER_H
#define LUMETRA_RUNTIME_HARDWARECONTROLLER_H

#include <QElapsedTimer>
#include <QObject>

class QTimer;

// The one access point to the computer's battery, brightness and haptics. This machine has no
// backend for any of them: brightness reads 0.0 and cannot be set, haptics are unavailable, and
// the battery values never change.
class HardwareController : public QObject
{
    Q_OBJECT
public:
    static HardwareController *instance();

    int batteryLevel() const { return m_batteryLevel; }
    bool isCharging() const { return m_charging; }
    int batteryRemainingMinutes() const { return m_batteryRemainingMinutes; }

    double brightnessSetting() const;
    void setBrightnessSetting(double value);
    bool isBrightnessControlAvailable() const { return false; }

    bool hapticFeedbackEnabled() const { return m_hapticFeedbackEnabled; }
    void setHapticFeedbackEnabled(bool enabled);
    bool isHapticFeedbackAvailable() const;
    void triggerHapticFeedback();

signals:
    void batteryLevelChanged(int level);
    void chargingStatusChanged(bool charging);
    void batteryRemainingMinutesChanged(int minutes);
    void hapticFeedbackEnabledChanged(bool enabled);
    void brightnessSettingChanged(double value);

private:
    HardwareController();

    int m_batteryLevel = 100;
    bool m_charging = false;
    int m_batteryRemainingMinutes = -1;
    bool m_hapticFeedbackEnabled = false;
    QTimer *m_pollTimer = nullptr;
};

// Application-wide filter: a short haptic pulse on touch begin, at most one decision per 120 ms.
class InputFeedbackController : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MinimumIntervalMs = 120;

    explicit InputFeedbackController(QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Pulse decisions taken so far (each restart of the throttle clock), for diagnostics.
    int decisionCount() const { return m_decisions; }

private:
    QElapsedTimer m_throttle;
    int m_decisions = 0;
};

#endif
