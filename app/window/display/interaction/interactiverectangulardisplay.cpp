/*
 * Turns mouse, touch and wheel input on a rectangular plot into marker drags, Smith chart panning
 * and zooming, trace scaling and double-click signals. Touch events go to a gesture controller,
 * and this class also offers helpers that replay touches as mouse events or feed them straight
 * into the mouse handlers. A left press decides which kind of drag begins, and moves and the
 * release then follow the state it stored. Drags suspend the selection rectangle used by local
 * zoom, so each way out of a drag has to restore it. The last part draws the small overview shown
 * while the Smith view is zoomed.
 */
#include "display/interaction/interactiverectangulardisplay.h"

#include "display/plotinteraction.h"

#include <QApplication>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>
#include <presentation/smith/smithchartplot.h>
#include <presentation/theme/thememanager.h>

namespace {

// Compared with squared distances, so no root is needed: a point 6 px across and 8 px down gives
// 36 + 64 = 100 and still counts as a hit.
constexpr double kPointHitSquaredPx = 100.0; // 10 px
// Wheel events with no vertical movement, such as purely horizontal scrolling, fall below this and
// are ignored.
constexpr double kZeroSteps = 1e-12;

bool isTouchEvent(QEvent::Type t)
{
    return t == QEvent::TouchBegin || t == QEvent::TouchUpdate || t == QEvent::TouchEnd ||
           t == QEvent::TouchCancel;
}

} // namespace

InteractiveRectangularDisplay::InteractiveRectangularDisplay(QWidget *parent) : RectangularDisplay(parent)
{
    // Qt delivers touch events only to widgets with this attribute; without it the touch branch in
    // event() would not run.
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_touchController = new RectangularTouchGestureController(this, this);
    if (m_smithChart) {
        // A Smith marker drag must not draw a zoom rectangle; every way the drag ends gives the
        // rectangle back (release, touch end, cancel, reset).
        connect(m_smithChart, &SmithChartPlot::markerDragStarted, this, [this](int, int) {
            m_smithMarkerDragActive = true;
            if (Graph::AbstractGraph::isLocalZoomEnabled())
                setSelectionRectMode(QCP::srmNone);
        });
    }
}

InteractiveRectangularDisplay::~InteractiveRectangularDisplay() = default;

// A locally zoomed plot takes touch gestures even when they are switched off in general.
bool InteractiveRectangularDisplay::touchGesturesActive() const
{
    return touchGesturesEnabled() || (isLocalZoomEnabled() && isLocalZoomed());
}

double InteractiveRectangularDisplay::axisRectHeight() const
{
    // The cast is needed because axisRect() is not const; nothing is modified through it.
    QCPAxisRect *rect = const_cast<InteractiveRectangularDisplay *>(this)->axisRect();
    return rect ? rect->rect().height() : 0.0;
}

// Writes the ids only on a hit, so the caller's values survive a miss. A hit also records its
// position in m_lastMarkerHitPos, which is why the const method casts itself. onPlotMousePress
// calls the base version directly and leaves that position alone.
bool InteractiveRectangularDisplay::hitTestMarker(const QPointF &pos, int &traceId, int &markerId) const
{
    int t = -1;
    int m = -1;
    if (!RectangularDisplay::hitTestMarker(pos, &t, &m))
        return false;
    traceId = t;
    markerId = m;
    const_cast<InteractiveRectangularDisplay *>(this)->m_lastMarkerHitPos = pos;
    return true;
}

// Counterpart of the places that set srmNone for a drag. The rectangle comes back only while local
// zoom is enabled and the plot is not yet zoomed; with local zoom off the mode is left untouched.
void InteractiveRectangularDisplay::restoreSelectionRectMode()
{
    if (Graph::AbstractGraph::isLocalZoomEnabled())
        setSelectionRectMode(Graph::AbstractGraph::isLocalZoomed() ? QCP::srmNone : QCP::srmCustom);
}

// Called from several endings of the same drag; the flag makes repeated calls harmless.
void InteractiveRectangularDisplay::finishSmithMarkerDrag()
{
    if (!m_smithMarkerDragActive)
        return;
    m_smithMarkerDragActive = false;
    restoreSelectionRectMode();
}

// The cursor is reset only for an active pan, because an armed one has not changed it yet.
void InteractiveRectangularDisplay::stopSmithPan()
{
    if (m_smithPanActive)
        unsetCursor();
    m_smithPanArmed = false;
    m_smithPanActive = false;
}

void InteractiveRectangularDisplay::setTouchGesturesEnabled(bool enabled)
{
    if (enabled == touchGesturesEnabled())
        return;
    // The new setting is stored before the controller is reset, so anything the reset triggers
    // already sees gestures as disabled.
    RectangularDisplay::setTouchGesturesEnabled(enabled);
    if (!enabled && m_touchController) {
        m_touchController->reset();
        finishSmithMarkerDrag();
    }
}

void InteractiveRectangularDisplay::resetTouchGestures()
{
    if (!m_touchController)
        return; // still inside the base's construction
    m_touchController->reset();
    finishSmithMarkerDrag();
}

// --- touch routing

bool InteractiveRectangularDisplay::event(QEvent *e)
{
    if (!isTouchEvent(e->type()))
        return RectangularDisplay::event(e);
    if (!touchGesturesActive()) {
        // Gestures can become inactive in the middle of a touch, for example when the local zoom
        // ends. The unfinished gesture is dropped here, since its remaining events no longer reach
        // the controller.
        if (m_touchController->state() != RectangularTouchGestureController::Idle) {
            m_touchController->reset();
            finishSmithMarkerDrag();
        }
        // QWidget leaves the touch unaccepted, so Qt can turn it into ordinary mouse events.
        return QWidget::event(e);
    }
    auto *te = static_cast<QTouchEvent *>(e);
    switch (e->type()) {
    case QEvent::TouchBegin:
        m_touchController->touchBegin(te);
        break;
    case QEvent::TouchUpdate:
        m_touchController->touchUpdate(te);
        break;
    case QEvent::TouchEnd:
        m_touchController->touchEnd(te);
        finishSmithMarkerDrag();
        break;
    // Only TouchCancel arrives here, because isTouchEvent() lets no other type through. The
    // gesture is abandoned rather than completed.
    default:
        m_touchController->reset();
        finishSmithMarkerDrag();
        break;
    }
    // An unaccepted TouchBegin would end the delivery of its updates and make Qt synthesize mouse
    // events for the same finger.
    e->accept();
    return true;
}

// A left press on the reference label ends any gesture in progress, but the event is not consumed
// and still goes to the base class.
bool InteractiveRectangularDisplay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == referenceLabel() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        m_touchController->reset();
    return RectangularDisplay::eventFilter(watched, event);
}

// Delivers the event synchronously, so it can live on the stack. It is marked as synthesized by
// the application, which lets receivers tell it from real mouse input. `button` is the one that
// changed, `buttons` those held afterwards: a release therefore passes the left button and
// NoButton.
void InteractiveRectangularDisplay::sendMouse(QWidget *target, QEvent::Type type, const QPointF &local,
                                              Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF global = target->mapToGlobal(local.toPoint());
    QMouseEvent ev(type, local, local, global, button, buttons, Qt::NoModifier,
                   Qt::MouseEventSynthesizedByApplication);
    QCoreApplication::sendEvent(target, &ev);
}

void InteractiveRectangularDisplay::sendSynthesizedMouseEvent(int type, const QPointF &pos)
{
    switch (type) {
    case QEvent::MouseButtonPress:
        sendMouse(this, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
        break;
    case QEvent::MouseButtonRelease:
        sendMouse(this, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
        break;
    case QEvent::MouseMove:
        // No button changes during a move, but the left one must be reported as held, because
        // onPlotMouseMove ends a drag when it is not.
        sendMouse(this, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
        break;
    default:
        break;
    }
}

// Clicks whatever widget lies under the finger, which may be a child such as a label, with the
// position converted to that widget's coordinates. This plot is the fallback when no widget is
// found there.
void InteractiveRectangularDisplay::synthesizeTapClick(const QPointF &pos)
{
    const QPoint global = mapToGlobal(pos.toPoint());
    QWidget *target = QApplication::widgetAt(global);
    if (!target)
        target = this;
    const QPointF local = target->mapFromGlobal(global);
    sendMouse(target, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
}

void InteractiveRectangularDisplay::synthesizeDoubleTap(const QPointF &pos)
{
    const QPoint global = mapToGlobal(pos.toPoint());
    QWidget *target = QApplication::widgetAt(global);
    if (!target) {
        // With no widget at that point the handler is called directly instead of going through
        // event delivery.
        QMouseEvent ev(QEvent::MouseButtonDblClick, pos, pos, QPointF(global), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier, Qt::MouseEventSynthesizedByApplication);
        mouseDoubleClickEvent(&ev);
        return;
    }
    sendMouse(target, QEvent::MouseButtonDblClick, target->mapFromGlobal(global), Qt::LeftButton,
              Qt::LeftButton);
}

// Feeds touch moves and releases directly to this class's mouse handlers, without passing them
// through the plot's event delivery. A marker follows only if onPlotMousePress has set
// m_draggedMarkerKey before; other event types are ignored.
void InteractiveRectangularDisplay::forwardTouchToMarkerDrag(int type, const QPointF &pos)
{
    if (type == QEvent::MouseMove) {
        QMouseEvent ev(QEvent::MouseMove, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        onPlotMouseMove(&ev);
    } else if (type == QEvent::MouseButtonRelease) {
        // The position does not matter for the end of a marker drag, which reports the data index
        // of the marker's visual.
        QMouseEvent ev(QEvent::MouseButtonRelease, QPointF(0, 0), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        onPlotMouseRelease(&ev);
    }
}

void InteractiveRectangularDisplay::updateSmithMarkerDrag(const QPointF &pos)
{
    if (m_smithChart)
        m_smithChart->updateMarkerDragAt(pos.toPoint());
}

void InteractiveRectangularDisplay::endSmithMarkerDrag(const QPointF &pos)
{
    if (m_smithChart)
        m_smithChart->endMarkerDragAt(pos.toPoint());
    // Done without checking the flag, so the selection rectangle is restored even if the drag
    // start was never recorded here.
    m_smithMarkerDragActive = false;
    restoreSelectionRectMode();
}

// --- Smith view by touch

void InteractiveRectangularDisplay::updateSmithTouchPan(const QPointF &pos)
{
    if (!m_smithMode || !m_smithChart || !axisRect())
        return;
    const QRect r = axisRect()->rect();
    if (r.width() <= 0 || r.height() <= 0)
        return;
    // Measured from where the pan started and applied to the centre and zoom of that moment, so
    // rounding errors do not add up from move to move.
    const QPoint d = pos.toPoint() - m_smithPanStartPos;
    const PlotInteraction::SmithRanges v =
        PlotInteraction::smithViewRanges(m_smithPanStartCenter, m_smithPanStartZoom, r.width(), r.height());
    // The view shifts against the finger, so the chart follows it. With -1 to 1 shown across 400
    // px, moving 100 px right gives ex = 0.5 and a view of -1.5 to 0.5. Screen y grows downwards,
    // hence the opposite sign for ey.
    const double ex = (v.xUpper - v.xLower) * d.x() / r.width();
    const double ey = (v.yUpper - v.yLower) * d.y() / r.height();
    m_smithChart->setViewFromRequestedRanges(QCPRange(v.xLower - ex, v.xUpper - ex),
                                             QCPRange(v.yLower + ey, v.yUpper + ey));
    if (Graph::AbstractGraph::isLocalZoomEnabled()) {
        const bool magnified = m_smithChart->isMagnified();
        // While the zoomed state stays the same, only the overview needs updating; the state is
        // changed only when the view becomes magnified or stops being so.
        if (magnified == Graph::AbstractGraph::isLocalZoomed())
            updateLocalZoomOverview();
        else
            setLocalZoomedState(magnified, false);
    }
    requestReplot();
}

void InteractiveRectangularDisplay::updateSmithTouchPinch(const QPointF &a, const QPointF &b)
{
    if (!m_smithMode || !m_smithChart)
        return;
    // The finger distance is held at 1 px or more, so fingers that meet do not give a factor of
    // zero. A start distance of zero would give infinity, which the next check rejects.
    const double f = std::max(QLineF(a, b).length(), 1.0) / m_smithPinchStartDistance;
    if (!std::isfinite(f) || !(f > 0))
        return;
    const double cx = m_smithPinchAnchorX;
    const double cy = m_smithPinchAnchorY;
    const QCPRange x0 = m_smithPinchStartKeyRange;
    const QCPRange y0 = m_smithPinchStartValueRange;
    // Scales the starting ranges around the anchor, which keeps its place on screen. With an
    // anchor of 0.5, a range of -1 to 1 and fingers twice as far apart (f = 2), the new range is
    // -0.25 to 0.75.
    m_smithChart->setViewFromRequestedRanges(QCPRange(cx + (x0.lower - cx) / f, cx + (x0.upper - cx) / f),
                                             QCPRange(cy + (y0.lower - cy) / f, cy + (y0.upper - cy) / f));
    if (Graph::AbstractGraph::isLocalZoomEnabled()) {
        const bool magnified = m_smithChart->isMagnified();
        if (magnified == Graph::AbstractGraph::isLocalZoomed())
            updateLocalZoomOverview();
        else
            setLocalZoomedState(magnified, false);
    }
    requestReplot();
}

// --- mouse

void InteractiveRectangularDisplay::onPlotMousePress(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Drops a pan whose release never arrived, before a new press is judged.
    stopSmithPan();
    if (activeTraceId() < 1)
        return;
    int t = -1;
    int m = -1;
    if (RectangularDisplay::hitTestMarker(e->localPos(), &t, &m) && t >= 1 && m >= 1) {
        emit markerSelectionRequested(t, m);
        // Packs both ids into one number: trace 3, marker 7 becomes 307, and 307 / 100 and 307 %
        // 100 give them back. This works only for marker ids below 100; -1 means that no marker is
        // held.
        m_draggedMarkerKey = t * 100 + m;
        m_markerPressPos = e->localPos();
        m_markerDragMoved = false;
        if (Graph::AbstractGraph::isLocalZoomEnabled())
            setSelectionRectMode(QCP::srmNone);
        return;
    }
    // Enabled but not zoomed yet: this press begins the zoom rectangle, so it must not reach the
    // pan or the gesture controller.
    if (Graph::AbstractGraph::isLocalZoomEnabled() && !Graph::AbstractGraph::isLocalZoomed())
        return;
    if (m_smithMode && m_smithChart && m_smithChart->isMagnified() && axisRect() &&
        axisRect()->rect().contains(e->pos())) {
        // The pan is only armed here and begins once the pointer has moved far enough, so a plain
        // click does not shift the view. Centre and zoom are kept as the fixed base for the moves
        // that follow.
        m_smithPanArmed = true;
        m_smithPanActive = false;
        m_smithPanPressPos = e->localPos();
        const SmithChart::ViewState view = m_smithChart->viewState();
        m_smithPanCentre = QPointF(view.centerX, view.centerY);
        m_smithPanZoom = view.zoom;
        return;
    }
    m_touchController->mousePress(e);
}

void InteractiveRectangularDisplay::onPlotMouseMove(QMouseEvent *e)
{
    if (m_smithPanArmed || m_smithPanActive) {
        // Gives up the pan when the chart has begun dragging a marker, or when the left button is
        // no longer held because its release went elsewhere.
        if (!m_smithChart || m_smithChart->isDraggingMarker() || !(e->buttons() & Qt::LeftButton)) {
            stopSmithPan();
            return;
        }
        const QPointF d = e->localPos() - m_smithPanPressPos;
        if (!m_smithPanActive) {
            if (d.manhattanLength() < QApplication::startDragDistance())
                return;
            m_smithPanActive = true;
            setCursor(Qt::ClosedHandCursor);
        }
        const QRect r = axisRect() ? axisRect()->rect() : QRect();
        if (!r.isEmpty()) {
            const PlotInteraction::SmithRanges v =
                PlotInteraction::smithViewRanges(m_smithPanCentre, m_smithPanZoom, r.width(), r.height());
            // The offset counts from the press position and is applied to the view stored there,
            // not to the current one, so applying it again on each move does not accumulate.
            const double dx = -d.x() * (v.xUpper - v.xLower) / r.width();
            const double dy = d.y() * (v.yUpper - v.yLower) / r.height();
            m_smithChart->setViewFromRequestedRanges(QCPRange(v.xLower + dx, v.xUpper + dx),
                                                     QCPRange(v.yLower + dy, v.yUpper + dy));
            requestReplot();
        }
        return;
    }
    // With local zoom enabled the controller gets no mouse moves or releases; otherwise a return
    // of true means it has used the event.
    if (!Graph::AbstractGraph::isLocalZoomEnabled() && m_touchController->mouseMove(e))
        return;
    if (m_draggedMarkerKey < 0)
        return;
    // The release was missed, so the drag is dropped without markerDragFinished.
    if (!(e->buttons() & Qt::LeftButton)) {
        m_draggedMarkerKey = -1;
        m_markerDragMoved = false;
        restoreSelectionRectMode();
        return;
    }
    const int t = m_draggedMarkerKey / 100;
    const int m = m_draggedMarkerKey % 100;
    // Only markers of the active trace can be moved. The press asks for the selection, and moves
    // are ignored until that trace is active.
    if (t != activeTraceId())
        return;
    const int visual = findMarkerVisual(t, m);
    if (visual < 0)
        return;
    QCPGraph *graph = m_markerVisuals.at(visual).graph;
    if (!graph || graph->data()->isEmpty())
        return;
    if (!m_markerDragMoved) {
        // Small movements during a click do not count as a drag. markerDragStarted is sent once,
        // with the first move past the threshold and before the first new position.
        if ((e->localPos() - m_markerPressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        m_markerDragMoved = true;
        emit markerDragStarted(t, m);
    }
    double px = e->localPos().x();
    // On power and CW axes the pointer is held inside the plot area, so dragging past an edge
    // stays at that edge.
    if ((xAxisMode() == Power || xAxisMode() == Cw) && axisRect())
        px = qBound(double(axisRect()->left()), px, double(axisRect()->right()));
    double key = xAxis->pixelToCoord(px);
    if (xAxisMode() == Power) {
        // The power axis runs over point indices, so the position is rounded to the nearest point
        // and converted to its power. With -20 to 0 over 5 points, a position of 2.3 becomes index
        // 2 and gives -20 + 20 * 2 / 4 = -10. A single point yields the start power and avoids
        // dividing by zero.
        const int i = int(std::floor(key + 0.5));
        if (i >= 0 && i < m_powerPoints)
            key = m_powerStart +
                  (m_powerStop - m_powerStart) * (m_powerPoints > 1 ? double(i) / (m_powerPoints - 1) : 0.0);
    }
    emit markerKeyPositionChanged(t, m, key);
}

void InteractiveRectangularDisplay::onPlotMouseRelease(QMouseEvent *e)
{
    // Comes first because several branches below return early, and a Smith marker drag must end
    // with the release in each case.
    finishSmithMarkerDrag();
    if (e->button() == Qt::LeftButton && (m_smithPanArmed || m_smithPanActive)) {
        stopSmithPan();
        return;
    }
    if (!Graph::AbstractGraph::isLocalZoomEnabled() && m_touchController->mouseRelease(e))
        return;
    if (Graph::AbstractGraph::isLocalZoomEnabled() && m_draggedMarkerKey < 0) {
        restoreSelectionRectMode();
        return;
    }
    // A click without movement emits nothing, since no drag start was announced either. The index
    // comes from the marker's visual, so it names the data point where the marker ended up, not
    // the pointer position.
    if (m_draggedMarkerKey >= 1 && m_markerDragMoved) {
        const int t = m_draggedMarkerKey / 100;
        const int m = m_draggedMarkerKey % 100;
        const int visual = findMarkerVisual(t, m);
        if (t == activeTraceId() && visual >= 0)
            emit markerDragFinished(t, m, m_markerVisuals.at(visual).dataIndex);
    }
    // Also reached when no signal was sent, for example because the active trace changed during
    // the drag, so no stale marker stays attached to later moves.
    m_markerDragMoved = false;
    m_draggedMarkerKey = -1;
    restoreSelectionRectMode();
}

// --- double click

bool InteractiveRectangularDisplay::activeTracePeakDoubleClickHit(QMouseEvent *e)
{
    TraceManager *tm = RectangularDisplay::traceManager();
    const int id = activeTraceId();
    if (id < 1 || !tm || TraceManager::isSmithFormat(tm->traceFormat(id)))
        return false;
    QCPAxisRect *rect = axisRect();
    if (!rect || !rect->rect().contains(e->pos()))
        return false;
    QCPGraph *graph = graphForTrace(id);
    if (!graph || !graph->visible() || graph->data()->isEmpty() || !graph->valueAxis())
        return false;
    const double x = e->localPos().x();
    const double h = doubleClickPeakHalfWidthPx();
    const double c = xAxis->pixelToCoord(x);
    // Only a click near the curve asks for its local peak.
    double value = 0.0;
    if (!graphDataValueAt(graph, c, value))
        return false;
    const double curveY = graph->valueAxis()->coordToPixel(value);
    if (!std::isfinite(curveY) || std::abs(curveY - e->localPos().y()) > activeTraceDoubleClickYTolerancePx())
        return false;
    // The window has a fixed width in pixels, so it covers less stimulus the further the axis is
    // zoomed in. A click at x = 300 with a half width of 20 searches from 280 to 320.
    const double a = xAxis->pixelToCoord(x - h);
    const double b = xAxis->pixelToCoord(x + h);
    emit activeTraceLocalPeakDoubleClicked(id, keyForIndex(c), keyForIndex(a), keyForIndex(b),
                                           e->modifiers());
    return true;
}

// The active trace takes precedence: if it has a point within 10 px it wins, even when another
// trace is closer. Otherwise the nearest point among the other visible traces is used, under the
// same limit.
bool InteractiveRectangularDisplay::pointDoubleClickHit(QMouseEvent *e)
{
    QCPGraph *best = nullptr;
    int bestIndex = -1;
    double bestDistance = 0.0;
    const int active = activeTraceId();
    if (QCPGraph *g = graphForTrace(active)) {
        double d = 0.0;
        const int i = nearestDataIndex(g, e->pos(), &d);
        if (i >= 0 && d <= kPointHitSquaredPx) {
            best = g;
            bestIndex = i;
            bestDistance = d;
        }
    }
    if (!best) {
        for (auto it = m_graphByTrace.constBegin(); it != m_graphByTrace.constEnd(); ++it) {
            if (it.key() == active || !it.value() || !it.value()->visible())
                continue;
            double d = 0.0;
            const int i = nearestDataIndex(it.value(), e->pos(), &d);
            if (i >= 0 && (!best || d < bestDistance)) {
                best = it.value();
                bestIndex = i;
                bestDistance = d;
            }
        }
    }
    // The loop keeps the nearest candidate at any distance, so the limit has to be applied
    // afterwards.
    if (!best || bestDistance > kPointHitSquaredPx)
        return false;
    const int traceId = m_graphByTrace.key(best, -1);
    if (traceId < 1)
        return false;
    emit pointDoubleClicked(traceId, bestIndex, e->modifiers());
    return true;
}

bool InteractiveRectangularDisplay::handleTraceDoubleClick(QMouseEvent *e)
{
    return m_onlyHandleActiveTrace ? activeTracePeakDoubleClickHit(e) : pointDoubleClickHit(e);
}

// Offers the click to the traces first, then to the Smith chart, then, outside Smith mode, to the
// local zoom of the graph base class. If none takes it, the event is ignored and can travel to the
// parent widget.
void InteractiveRectangularDisplay::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (RectangularDisplay::traceManager() && handleTraceDoubleClick(e)) {
        e->accept();
        return;
    }
    const bool handled = m_smithChart && m_smithChart->handleDoubleClick(e->pos(), e->modifiers());
    if (!handled && Graph::AbstractGraph::isLocalZoomEnabled() && !m_smithMode) {
        Graph::AbstractGraph::mouseDoubleClickEvent(e);
        return;
    }
    if (handled)
        e->accept();
    else
        e->ignore();
}

// --- wheel

void InteractiveRectangularDisplay::wheelEvent(QWheelEvent *e)
{
    TraceManager *tm = RectangularDisplay::traceManager();
    QCPAxisRect *rect = axisRect();
    const QPoint pos = e->position().toPoint();
    if (!tm || !rect || !rect->rect().contains(pos)) {
        QCustomPlot::wheelEvent(e);
        return;
    }
    // Qt reports 120 units per wheel notch. Touchpads send smaller amounts, so 30 units become a
    // quarter step.
    const double s = e->angleDelta().y() / 120.0;
    if (Graph::AbstractGraph::isLocalZoomEnabled() && Graph::AbstractGraph::isLocalZoomed()) {
        if (std::abs(s) <= kZeroSteps) {
            e->ignore();
            return;
        }
        zoomLocalViewAt(e->position(), PlotInteraction::wheelZoomFactor(s));
        e->accept();
        return;
    }
    if (m_smithMode && m_smithChart && m_smithKeyAxis && m_smithValueAxis) {
        if (std::abs(s) <= kZeroSteps) {
            e->ignore();
            return;
        }
        // The chart zooms around a point in its own coordinates, so the pointer is converted
        // through the Smith axes and not the rectangular ones.
        const QPointF point(m_smithKeyAxis->pixelToCoord(e->position().x()),
                            m_smithValueAxis->pixelToCoord(e->position().y()));
        m_smithChart->zoomAt(point, PlotInteraction::wheelZoomFactor(s));
        if (Graph::AbstractGraph::isLocalZoomEnabled())
            setLocalZoomedState(m_smithChart->isMagnified(), true);
        else
            requestReplot();
        e->accept();
        return;
    }
    const int id = tm->activeTraceId();
    const TraceManager::TraceInfo *info = tm->findTrace(id);
    // The manager and the display must agree on the active trace, and it must be drawn; otherwise
    // the wheel would rescale a curve the user is not looking at.
    if (!info || id != activeTraceId() || !tm->isTraceRenderVisible(id) ||
        TraceManager::isSmithFormat(info->format)) {
        QCustomPlot::wheelEvent(e);
        return;
    }
    if (std::abs(s) <= kZeroSteps) {
        e->ignore();
        return;
    }
    const double c = info->scale;
    const double v = PlotInteraction::wheelTraceScale(info->format, c, s);
    // Skips changes smaller than about one part in 10^12, so a wheel step that leaves the scale as
    // it was does not trigger an update. At a scale of 10, the difference has to exceed 1e-11.
    if (std::abs(v - c) * 1e12 > std::min(std::abs(v), std::abs(c)))
        tm->setScale(id, v);
    e->accept();
}

// --- local-zoom overview of the Smith view

QSize InteractiveRectangularDisplay::localZoomOverviewSize() const
{
    if (!m_smithMode)
        return RectangularDisplay::localZoomOverviewSize();
    QCPAxisRect *rect = const_cast<InteractiveRectangularDisplay *>(this)->axisRect();
    const QRect r = rect ? rect->rect() : QRect();
    if (r.width() <= 0 || r.height() <= 0)
        return QSize(160, 160);
    // Fits the plot's shape into 248 by 148 px and adds 12 px in each direction. An 800 by 400
    // plot scales by min(0.37, 0.31) = 0.31 to 248 by 124, giving 260 by 136. Very narrow plots
    // keep at least one pixel before the margin.
    const double s = std::min(148.0 / r.height(), 248.0 / r.width());
    return QSize(std::max(int(std::floor(r.width() * s + 0.5)), 1) + 12,
                 std::max(int(std::floor(r.height() * s + 0.5)), 1) + 12);
}

bool InteractiveRectangularDisplay::paintLocalZoomOverview(QPainter *painter, const QRectF &target,
                                                           const QCPRange &x, const QCPRange &y)
{
    if (!m_smithMode || !m_smithChart)
        return RectangularDisplay::paintLocalZoomOverview(painter, target, x, y);
    // Tested before the painter is touched: an empty range would make the mapping below divide by
    // zero.
    if (!painter || !(x.size() > 0) || !(y.size() > 0))
        return false;
    // Maps chart coordinates to the overview: x.lower lands on the left edge and y.lower on the
    // bottom, because painter y runs downwards.
    auto map = [&](double u, double v) {
        return QPointF(target.left() + target.width() * (u - x.lower) / x.size(),
                       target.bottom() - target.height() * (v - y.lower) / y.size());
    };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(QColor(215, 220, 225), 1.5));
    painter->setBrush(Qt::NoBrush);
    // The unit circle is the rim of the chart. The vertical flip puts the first corner below the
    // second, so the rectangle needs normalizing.
    painter->drawEllipse(QRectF(map(-1, -1), map(1, 1)).normalized());
    const bool light = Controls::ThemeManager::instance()->currentTheme() == Controls::ThemeManager::Light;
    const double shift = 0.25 / std::max(devicePixelRatioF(), 1.0);
    for (int id : m_smithChart->traceIds()) {
        QCPCurve *curve = m_smithChart->getCurve(id);
        const QVector<double> *params = nullptr;
        const QVector<double> *re = nullptr;
        const QVector<double> *im = nullptr;
        if (!curve || !curve->visible() || !m_smithChart->sourceCurveData(id, params, re, im) || !re || !im)
            continue;
        // Uses only the points for which both parts exist, in case the two arrays differ in
        // length.
        const int n = std::min(re->size(), im->size());
        if (n <= 0)
            continue;
        QColor colour = curve->pen().color();
        colour.setAlpha(255);
        QPen pen(colour, 1.0);
        pen.setCosmetic(true);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        // Thins long sweeps to roughly one point per pixel of width. With 1605 points on 200 px
        // every eighth is drawn; the last index, 1604, is no multiple of 8 and is added separately
        // so that the curve reaches its end.
        const int step = std::max(1, n / std::max(1, int(std::lround(target.width()))));
        QPainterPath path;
        bool open = false;
        for (int i = 0; i < n; ++i) {
            if (i % step != 0 && i != n - 1)
                continue;
            const double u = re->at(i);
            const double v = im->at(i);
            if (!std::isfinite(u) || !std::isfinite(v)) {
                // A non-finite sample breaks the line; the next usable point starts a new segment
                // instead of being joined across the gap.
                open = false;
                continue;
            }
            const QPointF p = map(u, v);
            if (open)
                path.lineTo(p);
            else
                path.moveTo(p);
            open = true;
        }
        painter->drawPath(path);
        // On the light theme the curve is drawn again, a quarter of a device pixel away, which
        // makes the thin line look stronger. At a pixel ratio of 2 the shift is 0.125 logical
        // pixels.
        if (light)
            painter->drawPath(path.translated(shift, shift));
    }
    painter->restore();
    return true;
}
