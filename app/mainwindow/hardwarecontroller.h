#ifndef LUMETRA_MAINWINDOW_HARDWARECONTROLLER_H
#define LUMETRA_MAINWINDOW_HARDWARECONTROLLER_H

#include <QObject>

// The process-wide access to the panel's display brightness and haptics. This system has no
// backend for either: both capabilities answer false and a set brightness is only remembered
// (so that dimming and restoring stay observable).
class HardwareController : public QObject
{
    Q_OBJECT
public:
    static HardwareController *instance();

    bool supportsHapticFeedback() const { return m_hapticSupported; }
    bool supportsBrightnessControl() const { return m_brightnessSupported; }
    double brightnessSetting() const { return m_brightness; }
    void setBrightnessSetting(double level);
    bool hapticFeedbackEnabled() const { return m_haptic; }
    void setHapticFeedbackEnabled(bool on) { m_haptic = on; }

    // Tests only: pretend a backend with these capabilities.
    void setCapabilitiesForTesting(bool haptic, bool brightness);

signals:
    void brightnessSettingChanged(double level);

private:
    HardwareController() = default;

    bool m_hapticSupported = false;
    bool m_brightnessSupported = false;
    bool m_haptic = false;
    double m_brightness = 0.0;
};

#endif
