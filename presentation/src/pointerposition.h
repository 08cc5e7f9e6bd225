#ifndef LUMETRA_PRESENTATION_POINTERPOSITION_H
#define LUMETRA_PRESENTATION_POINTERPOSITION_H

#include <QEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QTouchEvent>

namespace PresentationDetail {

// Screen position of a mouse event or of the first point of a touch event; false for any other
// event and for a touch event without points.
inline bool pointerGlobalPos(QEvent *event, QPoint &out)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        out = static_cast<QMouseEvent *>(event)->globalPos();
        return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        const auto &points = static_cast<QTouchEvent *>(event)->touchPoints();
        if (points.isEmpty())
            return false;
        out = points.first().screenPos().toPoint();
        return true;
    }
    default:
        return false;
    }
}

} // namespace PresentationDetail

#endif
