#include "qwk/widgetwindowagent.h"

#include <QWidget>

namespace QWK {

WidgetWindowAgent::WidgetWindowAgent(QObject *parent) : QObject(parent) {}

WidgetWindowAgent::~WidgetWindowAgent() = default;

bool WidgetWindowAgent::setup(QWidget *window)
{
    if (!window || m_window)
        return false;
    m_window = window;
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    return true;
}

QWidget *WidgetWindowAgent::window() const
{
    return m_window.data();
}

void WidgetWindowAgent::setTitleBar(QWidget *titleBar)
{
    m_titleBar = titleBar;
}

QWidget *WidgetWindowAgent::titleBar() const
{
    return m_titleBar.data();
}

void WidgetWindowAgent::setHitTestVisible(QWidget *widget, bool visible)
{
    if (!widget)
        return;
    m_hitTestVisible.removeAll(nullptr);
    const bool listed = isHitTestVisible(widget);
    if (visible && !listed)
        m_hitTestVisible.append(widget);
    else if (!visible && listed)
        m_hitTestVisible.removeAll(widget);
}

bool WidgetWindowAgent::isHitTestVisible(const QWidget *widget) const
{
    for (const QPointer<QWidget> &w : m_hitTestVisible) {
        if (w && w.data() == widget)
            return true;
    }
    return false;
}

} // namespace QWK
