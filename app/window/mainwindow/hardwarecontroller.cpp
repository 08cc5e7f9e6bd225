/*
 * Stands in for the computer's hardware: requests are recorded and counted but drive nothing.
 * InputFeedbackController watches touch events and asks the shared HardwareController for a pulse,
 * at most once per interval. The touch itself is passed on in either case.
 */
#include "mainwindow/hardwarecontroller.h"

#include <QEvent>
#include <QTimer>

HardwareController *HardwareController::instance()
{
    // Function-local static: thread-safe first use, lives until exit.
    static HardwareController *controller = new HardwareController();
    return controller;
}

HardwareController::HardwareController() : m_pollTimer(new QTimer(this))
{
    m_pollTimer->setInterval(5000);
    // Nothing to poll without a battery backend.
    connect(m_pollTimer, &QTimer::timeout, this, []() {});
    m_pollTimer->start();
}

void HardwareController::setBrightnessSetting(double level)
{
    // No display backend: nothing is applied, nothing changes, so no change is announced.
    ++m_brightnessRequests;
    m_requestedBrightness = level;
}

void HardwareController::setHapticFeedbackEnabled(bool enabled)
{
    // An unchanged value returns early, so listeners hear real changes alone.
    if (m_hapticFeedbackEnabled == enabled)
        return;
    m_hapticFeedbackEnabled = enabled;
    emit hapticFeedbackEnabledChanged(enabled);
}

void HardwareController::triggerHapticFeedback()
{
    // No vibration backend.
    ++m_pulses;
}

void HardwareController::setCapabilitiesForTesting(bool haptic, bool brightness)
{
    m_hapticSupported = haptic;
    m_brightnessSupported = brightness;
}

InputFeedbackController::InputFeedbackController(QObject *parent, Clock clock)
    : QObject(parent), m_clock(std::move(clock))
{
    // Without an injected clock, the lambda reads m_monotonic through this, so it must not outlive
    // the object.
    if (!m_clock) {
        m_monotonic.start();
        m_clock = [this] { return m_monotonic.elapsed(); };
    }
}

bool InputFeedbackController::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != QEvent::TouchBegin)
        return false;
    const qint64 now = m_clock();
    // After a decision at 1000 ms, a touch at 1119 is ignored and one at 1120 counts. Ignored
    // touches leave the timestamp alone, so steady tapping cannot postpone the next pulse.
    // m_decided lets the first touch through.
    if (m_decided && now - m_lastDecisionMs < MinimumIntervalMs)
        return false;
    HardwareController *hardware = HardwareController::instance();
    if (hardware->isHapticFeedbackAvailable() && hardware->hapticFeedbackEnabled())
        hardware->triggerHapticFeedback();
    // Recorded even when haptics are off, so the throttle runs the same way in both cases.
    m_decided = true;
    m_lastDecisionMs = now;
    ++m_decisions;
    return false;
}
