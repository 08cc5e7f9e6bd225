/*
 * Watches application-wide input through an event filter and lowers the brightness setting once a
 * single-shot timer runs out. Mouse or touch input restores the saved brightness and restarts the
 * timer. m_dimmed ties the two halves together: it marks m_savedBrightness as holding the value to
 * put back.
 */
#include "mainwindow/autobrightness.h"

#include "mainwindow/hardwarecontroller.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QtDebug>
#include <algorithm>

namespace Utils {

AutoBrightness::AutoBrightness(QObject *parent) : QObject(parent), m_idleTimer(new QTimer(this))
{
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &AutoBrightness::onTimeout);
}

AutoBrightness::~AutoBrightness()
{
    // Dimming happens only while enabled, and disabling restores the brightness, so a disabled
    // object has nothing to undo. The application object may already be gone at shutdown.
    if (m_enabled) {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(this);
        m_idleTimer->stop();
        restoreBrightness();
    }
}

void AutoBrightness::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    QCoreApplication *app = QCoreApplication::instance();
    if (on) {
        if (app)
            app->installEventFilter(this);
        restoreBrightness();
        m_idleTimer->start(m_timeoutMs);
    } else {
        if (app)
            app->removeEventFilter(this);
        m_idleTimer->stop();
        restoreBrightness();
    }
}

void AutoBrightness::setTimeout(int ms)
{
    if (ms <= 0) {
        qWarning().noquote() << "Invalid timeout value:" << ms;
        return;
    }
    m_timeoutMs = ms;
    // Restarts only a running countdown. Once the display is dimmed the timer has expired, and the
    // new time applies from the next input.
    if (m_enabled && m_idleTimer->isActive())
        m_idleTimer->start(m_timeoutMs);
}

bool AutoBrightness::eventFilter(QObject *watched, QEvent *event)
{
    // Events are only observed: each path hands on the base class result, so input still reaches
    // its target.
    if (!m_enabled)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::TouchBegin:
        m_touchActive = true;
        break;
    case QEvent::TouchEnd:
        m_touchActive = false;
        break;
    case QEvent::TouchUpdate:
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // The touch screen's synthesized mouse events were already counted as touch.
        if (m_touchActive)
            return QObject::eventFilter(watched, event);
        break;
    default:
        return QObject::eventFilter(watched, event);
    }
    restoreBrightness();
    m_idleTimer->start(m_timeoutMs);
    return QObject::eventFilter(watched, event);
}

void AutoBrightness::onTimeout()
{
    // A second run while dimmed would save the dim level as the brightness to restore.
    if (!m_enabled || m_dimmed)
        return;
    HardwareController *hw = HardwareController::instance();
    // The lower bound keeps a setting of 0 from being restored as 0; it comes back as 1/255.
    m_savedBrightness = std::min(std::max(hw->brightnessSetting(), 1.0 / 255.0), 1.0);
    hw->setBrightnessSetting(m_dimLevel);
    m_dimmed = true;
}

void AutoBrightness::restoreBrightness()
{
    if (!m_dimmed)
        return;
    HardwareController::instance()->setBrightnessSetting(m_savedBrightness);
    m_dimmed = false;
}

} // namespace Utils
