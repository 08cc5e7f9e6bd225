/*
 * Creates the one controller on first use and announces brightness changes.
 */
#include "mainwindow/hardwarecontroller.h"

HardwareController *HardwareController::instance()
{
    static HardwareController *controller = new HardwareController;
    return controller;
}

void HardwareController::setBrightnessSetting(double level)
{
    // Setting the current level again, such as 0.0 at the start, emits nothing.
    if (level == m_brightness)
        return;
    m_brightness = level;
    emit brightnessSettingChanged(level);
}

void HardwareController::setCapabilitiesForTesting(bool haptic, bool brightness)
{
    m_hapticSupported = haptic;
    m_brightnessSupported = brightness;
}
