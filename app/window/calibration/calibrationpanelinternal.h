#ifndef LUMETRA_CALIBRATION_CALIBRATIONPANELINTERNAL_H
#define LUMETRA_CALIBRATION_CALIBRATIONPANELINTERNAL_H

// What the calibration panel's source files share; nothing outside the panel includes it.

#include "calibration/calibrationpanel.h"
#include "device/sessionjobwait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <future>
#include <optional>
#include <utility>

namespace CalibrationPanelInternal {

inline QString lastErrorText(vna_device *device)
{
    const char *text = device ? vna_get_last_error(device) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

// A job waited for on the GUI thread; the wait ends with the connection it began on, since a
// queued job would otherwise hold the window until an instrument is back.
template <typename R>
bool waitFor(const VnaAsyncConfigurator *cfg, std::pair<std::future<R>, bool> &queued, R *out)
{
    std::optional<R> done = waitSessionJob(cfg, cfg->currentConnectionGeneration(), std::move(queued));
    if (!done)
        return false;
    *out = std::move(*done);
    return true;
}

// Runs `body` on the GUI thread, but only while the panel still exists. The worker never touches
// the panel: it posts to the application object, and the guard is read on the GUI thread.
inline void postToPanel(const QPointer<CalibrationPanel> &panel, std::function<void(CalibrationPanel *)> body)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [panel, body = std::move(body)] {
            if (panel)
                body(panel.data());
        },
        Qt::QueuedConnection);
}

} // namespace CalibrationPanelInternal

#endif
