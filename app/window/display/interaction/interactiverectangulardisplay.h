/*
 * Puts the touch host interface in front of an existing plot: most host calls go straight to the
 * base display, its local zoom or the marker drag functions declared here, so touch works on the
 * same state as the mouse. The dragged marker key is the state both sides share, since the host
 * interface can read and set it and local zoom is refused while it holds a marker. Selection and
 * drag starts leave as signals, so the listeners decide what follows from them.
 */
#ifndef LUMETRA_DISPLAY_INTERACTIVERECTANGULARDISPLAY_H
#define LUMETRA_DISPLAY_INTERACTIVERECTANGULARDISPLAY_H

#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangulartouchgesturecontroller.h"

// The rectangular plot with its pointer input: marker press, drag and release, the Smith chart
// pan, wheel zoom and scale, double clicks on the active curve, and touch through the gesture
// controller it owns.
class InteractiveRectangularDisplay : public RectangularDisplay, public RectangularTouchHost
{
    Q_OBJECT
public:
    explicit InteractiveRectangularDisplay(QWidget *parent = nullptr);
    ~InteractiveRectangularDisplay() override;

    // The pointer is lent, not handed over, and it is null until a controller has been assigned.
    RectangularTouchGestureController *touchController() const { return m_touchController; }
    bool touchGesturesActive() const;
    bool isSmithMarkerDragActive() const { return m_smithMarkerDragActive; }

    // RectangularTouchHost
    TraceManager *traceManager() const override { return RectangularDisplay::traceManager(); }
    // The class name in front of the call is needed: a plain smithViewActive() would find this
    // override again and recurse without end. The same holds for the other forwards that keep the
    // name of the function they call.
    bool smithViewActive() const override { return RectangularDisplay::smithViewActive(); }
    int activeTraceId() const override { return RectangularDisplay::activeTraceId(); }
    int draggedMarkerKey() const override { return m_draggedMarkerKey; }
    // The key is stored unchecked. Any negative value ends the drag as far as local zoom is
    // concerned, so a caller that sets a key must also set it back.
    void setDraggedMarkerKey(int key) override { m_draggedMarkerKey = key; }
    bool isLocalZoomEnabled() const override { return Graph::AbstractGraph::isLocalZoomEnabled(); }
    bool isLocalZoomed() const override { return Graph::AbstractGraph::isLocalZoomed(); }
    bool touchInteractionActive() const override { return touchGesturesActive(); }
    double axisRectHeight() const override;
    // The forward names differ from the local zoom functions they reach, so these calls need no
    // class name. The begin calls hand the result back unchanged.
    bool forwardBeginLocalZoomTouchPan(const QPointF &pos) override { return beginLocalZoomTouchPan(pos); }
    void forwardLocalZoomTouchPan(const QPointF &pos) override { updateLocalZoomTouchPan(pos); }
    bool forwardBeginLocalZoomTouchPinch(const QPointF &a, const QPointF &b) override
    {
        return beginLocalZoomTouchPinch(a, b);
    }
    void forwardLocalZoomTouchPinch(const QPointF &a, const QPointF &b) override
    {
        updateLocalZoomTouchPinch(a, b);
    }
    bool beginSmithTouchPan(const QPointF &pos) override
    {
        return RectangularDisplay::beginSmithTouchPan(pos);
    }
    void updateSmithTouchPan(const QPointF &pos) override;
    bool beginSmithTouchPinch(const QPointF &a, const QPointF &b) override
    {
        return RectangularDisplay::beginSmithTouchPinch(a, b);
    }
    void updateSmithTouchPinch(const QPointF &a, const QPointF &b) override;
    // This overload takes references and hides the base's pointer version for callers holding this
    // type. Code that passes addresses has to call through RectangularDisplay.
    bool hitTestMarker(const QPointF &pos, int &traceId, int &markerId) const override;
    bool hitTestReferenceIndicator(const QPointF &pos) const override
    {
        return RectangularDisplay::hitTestReferenceIndicator(pos);
    }
    // Nothing is selected here; without a connected receiver the request has no effect.
    void requestMarkerSelection(int traceId, int markerId) override
    {
        emit markerSelectionRequested(traceId, markerId);
    }
    void notifyMarkerDragStarted(int traceId, int markerId) override
    {
        emit markerDragStarted(traceId, markerId);
    }
    void forwardMarkerDragMouse(int type, const QPointF &pos) override
    {
        forwardTouchToMarkerDrag(type, pos);
    }
    void sendSynthesizedMouseEvent(int type, const QPointF &pos) override;
    void cancelSelectionRect() override { RectangularDisplay::cancelSelectionRect(); }
    void synthesizeTapClick(const QPointF &pos) override;
    void synthesizeDoubleTap(const QPointF &pos) override;

    void forwardTouchToMarkerDrag(int type, const QPointF &pos);
    void updateSmithMarkerDrag(const QPointF &pos);
    void endSmithMarkerDrag(const QPointF &pos);

    void setTouchGesturesEnabled(bool enabled) override;
    // No zoom rectangle starts while a marker is being dragged.
    bool isLocalZoomAvailable() const override
    {
        // Both conditions must hold. Key 0 counts as a marker and blocks the zoom, while -1 leaves
        // the answer to the base class.
        return RectangularDisplay::isLocalZoomAvailable() && m_draggedMarkerKey < 0;
    }

    // The local-zoom overview of the Smith view.
    QSize localZoomOverviewSize() const override;
    bool paintLocalZoomOverview(QPainter *painter, const QRectF &target, const QCPRange &x,
                                const QCPRange &y) override;

    bool activeTracePeakDoubleClickHit(QMouseEvent *event);
    bool pointDoubleClickHit(QMouseEvent *event);
    bool handleTraceDoubleClick(QMouseEvent *event);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void onPlotMousePress(QMouseEvent *event) override;
    void onPlotMouseMove(QMouseEvent *event) override;
    void onPlotMouseRelease(QMouseEvent *event) override;
    void resetTouchGestures() override;

private:
    void restoreSelectionRectMode();
    void finishSmithMarkerDrag();
    void stopSmithPan();
    void sendMouse(QWidget *target, QEvent::Type type, const QPointF &local, Qt::MouseButton button,
                   Qt::MouseButtons buttons);

    RectangularTouchGestureController *m_touchController = nullptr;
    // -1 means no marker is being dragged; 0 and above are valid keys.
    int m_draggedMarkerKey = -1;
    QPointF m_markerPressPos;
    bool m_markerDragMoved = false;
    bool m_smithPanArmed = false;
    bool m_smithPanActive = false;
    QPointF m_smithPanPressPos;
    QPointF m_smithPanCentre;
    double m_smithPanZoom = 1.0;
    bool m_smithMarkerDragActive = false;
    QPointF m_lastMarkerHitPos;
};

#endif
