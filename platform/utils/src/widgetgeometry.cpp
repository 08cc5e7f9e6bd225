#include "utils/widgetgeometry.h"

#include <QWidget>
#include <algorithm>

namespace Utils {

QPoint boundedTopLeft(const QPoint &topLeft, const QSize &size, const QRect &bounds, int margin)
{
    const int left = bounds.left() + margin;
    const int top = bounds.top() + margin;
    const int right = bounds.left() + bounds.width() - margin; // one past the last column
    const int bottom = bounds.top() + bounds.height() - margin;
    const int x = std::max(left, std::min(topLeft.x(), right - size.width()));
    const int y = std::max(top, std::min(topLeft.y(), bottom - size.height()));
    return {x, y};
}

QRect hostRectFor(const QWidget *widget, const QWidget *host)
{
    if (!widget || !host)
        return {};
    const QPoint hostGlobal = host->mapToGlobal(QPoint(0, 0));
    if (widget->isWindow() || !widget->parentWidget())
        return {hostGlobal, host->size()};
    if (widget->parentWidget() == host)
        return host->rect();
    return {widget->parentWidget()->mapFromGlobal(hostGlobal), host->size()};
}

void centerWidgetInHost(QWidget *widget, QWidget *host)
{
    if (!widget || !host)
        return;
    const QRect area = hostRectFor(widget, host);
    const QSize size = widget->size();
    widget->move(area.left() + (area.width() - size.width()) / 2,
                 area.top() + (area.height() - size.height()) / 2);
}

void clampWidgetToHost(QWidget *widget, QWidget *host)
{
    if (!widget || !host)
        return;
    QRect area = hostRectFor(widget, host);
    // Only the part of the host that is on screen counts once it is shown.
    const QRect visible = host->visibleRegion().boundingRect();
    if (host->isVisible() && !visible.isEmpty())
        area = QRect(area.topLeft() + visible.topLeft(), visible.size());
    const QPoint target = boundedTopLeft(widget->pos(), widget->size(), area, 0);
    if (target != widget->pos())
        widget->move(target);
}

} // namespace Utils
