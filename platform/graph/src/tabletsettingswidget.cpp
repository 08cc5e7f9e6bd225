/*
 * Holds one replaceable widget that fills it without margins.
 */
#include "graph/tabletsettingswidget.h"

#include <QVBoxLayout>

namespace Graph {

TabletSettingsWidget::TabletSettingsWidget(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

TabletSettingsWidget::~TabletSettingsWidget() = default;

void TabletSettingsWidget::setCenterWidget(QWidget *widget)
{
    if (m_center == widget)
        return;
    // The previous centre widget is deleted, not handed back; null just empties the holder.
    delete m_center.data();
    m_center = widget;
    if (widget)
        m_layout->addWidget(widget);
}

// A centre widget hidden explicitly would not reappear with its parent, so it is shown again here.
void TabletSettingsWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_center)
        m_center->show();
}

} // namespace Graph
