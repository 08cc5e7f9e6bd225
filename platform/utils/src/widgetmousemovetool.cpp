#include "utils/widgetmousemovetool.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace Utils {

WidgetMouseMoveTool::WidgetMouseMoveTool(QWidget *widget) : QObject(widget), m_widget(widget)
{
    if (m_widget)
        m_widget->installEventFilter(this);
}

bool WidgetMouseMoveTool::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_widget)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton) {
            m_pressed = true;
            m_dragging = false;
            m_pressGlobal = me->globalPos();
            m_startPos = m_widget->pos();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (!m_pressed || !(me->buttons() & Qt::LeftButton))
            break;
        const QPoint delta = me->globalPos() - m_pressGlobal;
        if (!m_dragging && delta.manhattanLength() >= QApplication::startDragDistance())
            m_dragging = true;
        if (m_dragging && canMove) {
            m_widget->move(m_startPos + delta);
            emit moved(m_widget->pos());
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton || !m_pressed)
            break;
        m_pressed = false;
        const bool wasDrag = m_dragging;
        m_dragging = false;
        if (!wasDrag)
            emit clicked();
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Utils
