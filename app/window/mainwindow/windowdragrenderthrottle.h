#ifndef LUMETRA_MAINWINDOW_WINDOWDRAGRENDERTHROTTLE_H
#define LUMETRA_MAINWINDOW_WINDOWDRAGRENDERTHROTTLE_H

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>

class QTimer;

// Tells when a top-level window is being moved, so the plots can replot at a low rate while
// it is dragged: on with the first move event, off 250 ms after the last one.
class WindowDragRenderThrottle : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    static constexpr int SettleMs = 250;

    WindowDragRenderThrottle(std::function<void(bool)> onThrottleChanged, QObject *parent = nullptr);
    ~WindowDragRenderThrottle() override;

    bool isThrottled() const { return m_throttled; }

    bool eventFilter(QObject *watched, QEvent *event) override;
    // The system's move/size loop messages exist only on Windows; elsewhere nothing arrives here.
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

private:
    void updateThrottle();

    std::function<void(bool)> m_onThrottleChanged;
    QTimer *m_settleTimer;
    bool m_inSizeMoveLoop = false;
    bool m_recentlyMoved = false;
    bool m_throttled = false;
};

#endif
