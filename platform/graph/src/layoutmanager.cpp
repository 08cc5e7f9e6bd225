/*
 * Arranges a pool of graphs in up to MaxAreas areas of one widget. addWidget puts a graph in the
 * pool and setWidget gives it an area; layout type, selected area, full screen and spacing decide
 * what is shown where. Changes to any of these go through relayout, which derives geometry,
 * visibility and check marks from that state. The manager also filters the graphs' events, so a
 * mouse press selects the area.
 */
#include "graph/layoutmanager.h"

#include "graph/abstractgraph.h"

#include <QEvent>
#include <QResizeEvent>

namespace Graph {

LayoutManager::LayoutManager(QWidget *parent) : QWidget(parent)
{
    qRegisterMetaType<Graph::AbstractGraph *>("Graph::AbstractGraph*");
}

LayoutManager::~LayoutManager()
{
    // The graphs go while this is still a layout manager: their models' last signals reach
    // observers that ask this manager which graph is selected.
    const QList<QPointer<AbstractGraph>> pool = m_pool;
    // Walks a copy of the pool and deletes only graphs that are still children; one that has been
    // given another parent is left to it.
    for (const QPointer<AbstractGraph> &graph : pool) {
        if (graph && graph->parent() == this)
            delete graph.data();
    }
}

// Returns the rectangles in area order. The right and bottom parts take the odd pixel, so the
// parts and the gap fill the bounds exactly: width 100 with spacing 3 gives 48 + 3 + 49.
QVector<QRect> LayoutManager::areaRects(LayoutType type, const QRect &bounds, int spacing)
{
    QVector<QRect> rects;
    const int s = qMax(0, spacing);
    const int x = bounds.x();
    const int y = bounds.y();
    const int w = bounds.width();
    const int h = bounds.height();
    const int leftW = (w - s) / 2;
    const int rightW = w - s - leftW;
    const int topH = (h - s) / 2;
    const int bottomH = h - s - topH;
    switch (type) {
    case Layout1:
        rects << bounds;
        break;
    case Layout2:
        rects << QRect(x, y, w, topH) << QRect(x, y + topH + s, w, bottomH);
        break;
    case Layout3:
        rects << QRect(x, y, w, topH) << QRect(x, y + topH + s, leftW, bottomH)
              << QRect(x + leftW + s, y + topH + s, rightW, bottomH);
        break;
    case Layout4:
        rects << QRect(x, y, leftW, topH) << QRect(x + leftW + s, y, rightW, topH)
              << QRect(x, y + topH + s, leftW, bottomH)
              << QRect(x + leftW + s, y + topH + s, rightW, bottomH);
        break;
    }
    return rects;
}

void LayoutManager::addWidget(AbstractGraph *graph)
{
    if (!graph)
        return;
    for (const QPointer<AbstractGraph> &g : m_pool) {
        if (g == graph)
            return;
    }
    m_pool.append(graph);
    graph->setParent(this);
    graph->installEventFilter(this);
    // A pooled graph stays hidden until it has an area in the current layout.
    graph->hide();
    relayout();
}

// Puts a graph in an area, adding it to the pool if needed; null empties the area. An area beyond
// the current layout is accepted, but its graph shows only once the layout grows.
void LayoutManager::setWidget(int area, AbstractGraph *graph)
{
    if (area < 0 || area >= MaxAreas)
        return;
    if (graph)
        addWidget(graph);
    // A graph holds one area at most: moving it from area 0 to area 2 leaves area 0 empty.
    for (auto &slot : m_areas) {
        if (graph && slot == graph)
            slot = nullptr;
    }
    m_areas[area] = graph;
    relayout();
    if (area == m_selected)
        emit selectedGraphChanged(graph);
}

AbstractGraph *LayoutManager::widget(int area) const
{
    if (area < 0 || area >= MaxAreas)
        return nullptr;
    return m_areas[area].data();
}

QList<AbstractGraph *> LayoutManager::allWidget() const
{
    QList<AbstractGraph *> graphs;
    for (const QPointer<AbstractGraph> &g : m_pool) {
        if (g)
            graphs.append(g.data());
    }
    return graphs;
}

void LayoutManager::setLayoutType(int type)
{
    // Out of range values are clamped, so 0 becomes 1.
    const LayoutType t = static_cast<LayoutType>(qBound(1, type, MaxAreas));
    if (t == m_type)
        return;
    m_type = t;
    // A smaller layout may no longer contain the selected area; selection then falls back to the
    // first.
    if (m_selected >= areaCount())
        m_selected = 0;
    relayout();
    emit layoutTypeChanged(int(t));
}

QList<int> LayoutManager::activedAreas() const
{
    QList<int> areas;
    for (int i = 0; i < areaCount(); ++i) {
        if (m_areas[i])
            areas.append(i);
    }
    return areas;
}

QList<AbstractGraph *> LayoutManager::activeGraphs() const
{
    QList<AbstractGraph *> graphs;
    for (int i : activedAreas())
        graphs.append(m_areas[i].data());
    return graphs;
}

QList<AbstractGraph *> LayoutManager::visibleGraphs() const
{
    // Full screen shows only the selected area's graph, or nothing when that area is empty.
    if (m_fullScreen) {
        if (AbstractGraph *g = widget(m_selected))
            return {g};
        return {};
    }
    return activeGraphs();
}

void LayoutManager::setSelectedAreaIndex(int area)
{
    if (area < 0 || area >= areaCount() || area == m_selected)
        return;
    m_selected = area;
    // Moves the check mark and, in full screen, swaps the graph shown.
    relayout();
    emit selectedGraphChanged(widget(area));
}

void LayoutManager::switchFullScreen()
{
    m_fullScreen = !m_fullScreen;
    relayout();
    emit fullScreenChanged(m_fullScreen);
}

void LayoutManager::setSpacing(int spacing)
{
    m_spacing = qMax(0, spacing);
    relayout();
}

// Works in three passes: every pooled graph is told that an update starts, then all are placed,
// then all are told it is complete. The flag turns away calls that come back in while graphs are
// being moved or shown.
void LayoutManager::relayout()
{
    if (m_relayouting)
        return;
    m_relayouting = true;
    const QList<AbstractGraph *> graphs = allWidget();
    const QList<AbstractGraph *> shown = visibleGraphs();
    for (AbstractGraph *g : graphs) {
        g->m_inManagerLayout = true;
        g->startLayoutUpdate();
    }
    QVector<QRect> rects = m_fullScreen ? QVector<QRect>{rect()} : areaRects(m_type, rect(), m_spacing);
    for (AbstractGraph *g : graphs) {
        // Stays -1 for a graph without an area in the current layout; such a graph is not in the
        // shown list, so the index is not used for its geometry.
        int area = -1;
        for (int i = 0; i < areaCount(); ++i) {
            if (m_areas[i] == g)
                area = i;
        }
        const bool visible = shown.contains(g);
        if (visible) {
            g->setGeometry(m_fullScreen ? rects.first() : rects.value(area));
            g->setChecked(area == m_selected);
        }
        g->setVisible(visible);
    }
    for (AbstractGraph *g : graphs) {
        g->completeLayoutUpdate(shown.contains(g));
        g->m_inManagerLayout = false;
    }
    // Cleared before the signal, because a handler may change the layout type and need a full
    // relayout. The new list is stored first too, so that nested run compares against it.
    m_relayouting = false;
    if (shown != m_lastVisible) {
        m_lastVisible = shown;
        emit visibleGraphsChanged();
    }
}

void LayoutManager::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void LayoutManager::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    relayout();
}

bool LayoutManager::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (int i = 0; i < areaCount(); ++i) {
            if (m_areas[i] && m_areas[i] == watched) {
                // The press is only observed here and still goes on to the base filter.
                setSelectedAreaIndex(i);
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Graph
