#ifndef LUMETRA_UTILS_WIDGETGEOMETRY_H
#define LUMETRA_UTILS_WIDGETGEOMETRY_H

#include "utils/utils_export.h"

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace Utils {

// The top-left corner nearest to topLeft at which a rectangle of the size lies inside bounds,
// margin pixels from every edge. When it does not fit, its left and top edges stay inside.
UTILS_EXPORT QPoint boundedTopLeft(const QPoint &topLeft, const QSize &size, const QRect &bounds, int margin);

// The host's rectangle in the coordinates that widget->move() uses: the parent's for a child,
// global ones for a window.
UTILS_EXPORT QRect hostRectFor(const QWidget *widget, const QWidget *host);

// Moves the widget so that it stands centred over the host.
UTILS_EXPORT void centerWidgetInHost(QWidget *widget, QWidget *host);

// Moves the widget so that it lies inside the host's visible rectangle.
UTILS_EXPORT void clampWidgetToHost(QWidget *widget, QWidget *host);

} // namespace Utils

#endif
