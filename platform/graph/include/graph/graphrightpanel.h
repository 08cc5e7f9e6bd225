#ifndef LUMETRA_GRAPH_GRAPHRIGHTPANEL_H
#define LUMETRA_GRAPH_GRAPHRIGHTPANEL_H

#include "graph/graph_export.h"

#include <QPointer>
#include <QWidget>

class QToolButton;

namespace Graph {

class AbstractGraph;

// Tool strip beside the plot area for the selected graph: full screen, local zoom, touch
// gestures, the graph's settings pages and a peak search.
class GRAPH_EXPORT GraphRightPanel : public QWidget
{
    Q_OBJECT
public:
    explicit GraphRightPanel(QWidget *parent = nullptr);
    ~GraphRightPanel() override;

    AbstractGraph *graph() const { return m_graph; }
    bool isZoomed() const;
    bool isLocalZoomEnabled() const;
    bool isTouchGesturesEnabled() const;

    QToolButton *zoomButton() const { return m_zoom; }
    QToolButton *localZoomButton() const { return m_localZoom; }
    QToolButton *touchButton() const { return m_touch; }
    QToolButton *settingsButton() const { return m_settings; }
    QToolButton *peakButton() const { return m_peak; }

public slots:
    void setGraph(Graph::AbstractGraph *graph);
    void setZoomed(bool zoomed);
    void setLocalZoomEnabled(bool enabled);
    void setTouchGesturesEnabled(bool enabled);

signals:
    void zoomRequested();
    void localZoomRequested(bool enabled);
    void touchGesturesEnabledChanged(bool enabled);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showGraphPage();
    void fitCaptions();

    QPointer<AbstractGraph> m_graph;
    QToolButton *m_zoom;
    QToolButton *m_localZoom;
    QToolButton *m_touch;
    QToolButton *m_settings;
    QToolButton *m_peak;
};

} // namespace Graph

#endif
