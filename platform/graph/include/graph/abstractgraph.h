#ifndef LUMETRA_GRAPH_ABSTRACTGRAPH_H
#define LUMETRA_GRAPH_ABSTRACTGRAPH_H

#include "graph/graph_export.h"

#include <QPointer>
#include <qcustomplot.h>

namespace Graph {

class LayoutManager;
class TabletGraphSettingsManager;

// Graph base: a QCustomPlot that hosts widgets above, below and right of the plot, offers a
// local zoom with an overview, and asks its subclass through the virtual hooks below. The
// layout manager brackets every rearrangement with beginLayoutUpdate / endLayoutUpdate; a
// graph that becomes visible outside a rearrangement gets the pair with shown = true.
class GRAPH_EXPORT AbstractGraph : public QCustomPlot
{
    Q_OBJECT
public:
    explicit AbstractGraph(QWidget *parent = nullptr);
    ~AbstractGraph() override;

    void setTopWidget(QWidget *widget);
    void setBottomWidget(QWidget *widget);
    void setRightWidget(QWidget *widget);
    QWidget *getTopWidget() const { return m_top; }
    QWidget *getBottomWidget() const { return m_bottom; }
    QWidget *getRightWidget() const { return m_right; }

    void setDisplayName(const QString &name);
    QString displayName() const { return m_displayName; }

    TabletGraphSettingsManager *tabletGraphSettingsManager() const { return m_settingsManager; }

    // Asks for a file name through the shared save dialog and writes a PNG there.
    void exportImage();
    bool exportImage(const QString &path);

    // The frame that marks the selected graph of a layout.
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }

    bool touchGesturesEnabled() const { return m_touchGesturesEnabled; }

    // Local zoom: while enabled, the selection rectangle zooms the local-zoom axes.
    void setLocalZoomEnabled(bool enabled);
    bool isLocalZoomEnabled() const { return m_localZoomEnabled; }
    bool isLocalZoomed() const { return m_localZoomed; }
    void setLocalZoomedState(bool zoomed, bool notify);
    void resetLocalZoom();
    // Takes the current ranges of the local-zoom axes as the full view.
    void refreshLocalZoomFullRange();
    // Zooms the local view around a pixel position; factor < 1 magnifies.
    void zoomLocalViewAt(const QPointF &pos, double factor);
    void setLocalZoomOverviewAllowed(bool allowed);
    bool isLocalZoomOverviewAllowed() const { return m_overviewAllowed; }
    void updateLocalZoomOverview();
    // The subclass's key or value axis changed: a zoom on the old axes ends.
    void notifyLocalZoomTargetChanged();
    QCPRange localZoomFullKeyRange() const { return m_fullKey; }
    QCPRange localZoomFullValueRange() const { return m_fullValue; }

    // Rearrangements of the layout manager that are under way.
    int layoutUpdateDepth() const { return m_layoutUpdateDepth; }

    // Virtual hooks, in this order after those of QCustomPlot.
    virtual void setTouchGesturesEnabled(bool enabled);
    virtual void beginLayoutUpdate();
    virtual void endLayoutUpdate(bool shown);
    virtual QCPAxis *localZoomKeyAxis() const;
    virtual QCPAxis *localZoomValueAxis() const;
    virtual void applyLocalZoomRanges(const QCPRange &keyRange, const QCPRange &valueRange);
    virtual bool isLocalZoomAvailable() const;
    virtual bool isLocalZoomAllowedAt(const QPoint &pos) const;
    virtual bool localZoomOverviewSupported() const;
    virtual QSize localZoomOverviewSize() const;
    virtual bool paintLocalZoomOverview(QPainter *painter, const QRectF &target, const QCPRange &keyRange,
                                        const QCPRange &valueRange);
    virtual bool effectiveZoomedState(bool zoomed) const;
    virtual bool localZoomOverviewData(QCPAbstractPlottable *plottable, QVector<double> &keys,
                                       QVector<double> &values) const;

signals:
    void displayNameChanged(const QString &name);
    void localZoomedChanged(bool zoomed);
    void checkedChanged(bool checked);
    void clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // Ends a rearrangement: true when the picture from before it still stands (shown, same
    // size, painted before), so that no replot is needed.
    bool finishLayoutUpdateWithSnapshot(bool shown);

    bool beginLocalZoomTouchPan(const QPointF &pos);
    void updateLocalZoomTouchPan(const QPointF &pos);
    bool beginLocalZoomTouchPinch(const QPointF &p1, const QPointF &p2);
    void updateLocalZoomTouchPinch(const QPointF &p1, const QPointF &p2);

private:
    friend class LayoutManager;
    void startLayoutUpdate();
    void completeLayoutUpdate(bool shown);
    void placeHostedWidgets();
    void setHosted(QPointer<QWidget> &slot, QWidget *widget);
    void updateSelectionMode();
    void onSelectionAccepted(const QRect &rect);
    void zoomTo(const QCPRange &key, const QCPRange &value);

    QPointer<QWidget> m_top;
    QPointer<QWidget> m_bottom;
    QPointer<QWidget> m_right;
    QString m_displayName;
    TabletGraphSettingsManager *m_settingsManager;
    bool m_checked = false;
    bool m_touchGesturesEnabled = true;
    bool m_localZoomEnabled = false;
    bool m_localZoomed = false;
    bool m_overviewAllowed = true;
    QCPRange m_fullKey;
    QCPRange m_fullValue;
    bool m_fullRangeValid = false;
    int m_layoutUpdateDepth = 0;
    QSize m_sizeAtLayoutStart;
    bool m_paintedSinceShown = false;
    bool m_inManagerLayout = false;
    QPointF m_panStart;
    QCPRange m_panKey;
    QCPRange m_panValue;
    QPointF m_pinchCenter;
    double m_pinchDistance = 0.0;
};

} // namespace Graph

#endif
