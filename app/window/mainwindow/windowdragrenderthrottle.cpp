/*
 * Reports the start and end of a window movement through one callback. An event filter on the
 * application sees the moves of visible top-level windows; each one restarts a single-shot timer,
 * whose timeout ends the movement. Both paths meet in updateThrottle, which passes on changes of
 * state and drops repeats.
 */
#include "mainwindow/windowdragrenderthrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

WindowDragRenderThrottle::WindowDragRenderThrottle(std::function<void(bool)> onThrottleChanged,
                                                   QObject *parent)
    : QObject(parent), m_onThrottleChanged(std::move(onThrottleChanged)), m_settleTimer(new QTimer(this))
{
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(SettleMs);
    connect(m_settleTimer, &QTimer::timeout, this, [this] {
        m_recentlyMoved = false;
        updateThrottle();
    });
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        app->installNativeEventFilter(this);
    }
}

WindowDragRenderThrottle::~WindowDragRenderThrottle()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

void WindowDragRenderThrottle::updateThrottle()
{
    const bool want = m_inSizeMoveLoop || m_recentlyMoved;
    if (want == m_throttled)
        return;
    m_throttled = want;
    if (m_onThrottleChanged)
        m_onThrottleChanged(want);
}

bool WindowDragRenderThrottle::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // Child widgets receive move events too, for example from their layout, and do not count
        // as a window drag.
        if (widget->isWindow() && widget->isVisible()) {
            m_recentlyMoved = true;
            // Starting a running timer begins its interval anew: moves at 0, 100 and 200 ms end
            // the throttling at 450 ms.
            m_settleTimer->start();
            updateThrottle();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool WindowDragRenderThrottle::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(eventType)
    Q_UNUSED(message)
    Q_UNUSED(result)
    return false;
}
