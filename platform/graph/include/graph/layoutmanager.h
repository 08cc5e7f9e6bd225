#ifndef LUMETRA_GRAPH_LAYOUTMANAGER_H
#define LUMETRA_GRAPH_LAYOUTMANAGER_H

#include "graph/graph_export.h"
#include "graph/layouttype.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QVector>
#include <QWidget>

namespace Graph {

class AbstractGraph;

// Places up to four graphs in the areas of a layout type; one area is selected and can be
// shown full screen. Every rearrangement runs inside the graphs' layout-update hooks.
class GRAPH_EXPORT LayoutManager : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MaxAreas = 4;

    explicit LayoutManager(QWidget *parent = nullptr);
    ~LayoutManager() override;

    // The area rectangles of a layout inside bounds, spacing pixels apart: 1 whole; 2 one over
    // the other; 3 one on top, two below; 4 a 2 x 2 grid.
    static QVector<QRect> areaRects(LayoutType type, const QRect &bounds, int spacing);

    // Adds a graph to the pool (reparented, hidden until placed).
    void addWidget(AbstractGraph *graph);
    // Puts a graph into an area; a graph already in another area leaves it. Null empties it.
    void setWidget(int area, AbstractGraph *graph);
    AbstractGraph *widget(int area) const;
    QList<AbstractGraph *> allWidget() const;

    void setLayoutType(int type);
    LayoutType layoutType() const { return m_type; }
    int areaCount() const { return int(m_type); }

    // The areas of the current layout that hold a graph.
    QList<int> activedAreas() const;
    // The graphs placed in the areas of the current layout.
    QList<AbstractGraph *> activeGraphs() const;
    // The graphs on screen now: the selected one alone in full screen.
    QList<AbstractGraph *> visibleGraphs() const;

    int selectedAreaIndex() const { return m_selected; }
    void setSelectedAreaIndex(int area);

    bool isFullScreen() const { return m_fullScreen; }
    void switchFullScreen();

    int spacing() const { return m_spacing; }
    void setSpacing(int spacing);

signals:
    void visibleGraphsChanged();
    void selectedGraphChanged(Graph::AbstractGraph *graph);
    void fullScreenChanged(bool fullScreen);
    void layoutTypeChanged(int type);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();

    QList<QPointer<AbstractGraph>> m_pool;
    QPointer<AbstractGraph> m_areas[MaxAreas];
    LayoutType m_type = Layout4;
    int m_selected = 0;
    bool m_fullScreen = false;
    int m_spacing = 2;
    QList<AbstractGraph *> m_lastVisible;
    bool m_relayouting = false;
};

} // namespace Graph

#endif
