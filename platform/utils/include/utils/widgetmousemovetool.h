#ifndef LUMETRA_UTILS_WIDGETMOUSEMOVETOOL_H
#define LUMETRA_UTILS_WIDGETMOUSEMOVETOOL_H

#include "utils/utils_export.h"

#include <QObject>
#include <QPoint>

class QWidget;

namespace Utils {

// Drags a widget with the left mouse button. A press and release that moves less than the
// application's drag distance is a click, never a move.
class UTILS_EXPORT WidgetMouseMoveTool : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of the widget it moves.
    explicit WidgetMouseMoveTool(QWidget *widget);

    QWidget *widget() const { return m_widget; }

    // While false a drag moves nothing; clicks are still reported.
    bool canMove = true;

signals:
    void clicked();
    void moved(const QPoint &topLeft);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_widget;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressGlobal;
    QPoint m_startPos;
};

} // namespace Utils

#endif
