/*
 * Turns touch events, and left-button drags held long enough, into taps, marker drags, reference
 * level or position drags, scale pinches, and pans or pinches of the Smith and local zoom views.
 * Touches run through a state machine: touchBegin picks a first state, touchUpdate moves it on as
 * fingers travel, join or lift, and touchEnd sends any tap and returns to Idle. Mouse drags share
 * the state, start position and trace id with touch, so a starting touch or gesture clears a
 * pending mouse drag. Results go to the trace manager or, for view changes, to the display.
 */
#include "display/rectangulartouchgesturecontroller.h"

#include "display/plotinteraction.h"
#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

#include <QLineF>
#include <QMouseEvent>
#include <QTouchEvent>
#include <cmath>

namespace {

// Straying this far from the start rules out a tap for the rest of the touch, even if the finger
// comes back.
constexpr double TapSlopPx = 8.0;
// Least distance from the start before a held touch or mouse drag takes a direction.
constexpr double DragStartPx = 5.0;

// Leaves out fingers lifted in this very event, which Qt still lists as released points. Without
// this, a pinch losing one finger would still look like two for one more update.
QList<QTouchEvent::TouchPoint> activePoints(const QTouchEvent *e)
{
    QList<QTouchEvent::TouchPoint> out;
    for (const QTouchEvent::TouchPoint &p : e->touchPoints())
        if (p.state() != Qt::TouchPointReleased)
            out.push_back(p);
    return out;
}

double distance(const QPointF &a, const QPointF &b)
{
    return QLineF(a, b).length();
}

// Picks out the time-domain formats whose scale a pinch sets as a free value in a wide range,
// without snapping.
bool isTdrLinearFormat(int format)
{
    return TraceFormats::isTimeDomain(format) && !TraceFormats::isDecibel(format);
}

} // namespace

// The display is used throughout without a null check, so it must be valid for as long as events
// are passed in.
RectangularTouchGestureController::RectangularTouchGestureController(RectangularTouchHost *display,
                                                                     QObject *parent)
    : QObject(parent), m_display(display)
{
}

RectangularTouchGestureController::~RectangularTouchGestureController() = default;

// Stopping the timer and clearing the flag is enough to end a mouse drag, as mouseMove returns at
// once when neither is set. The trace id may stay behind.
void RectangularTouchGestureController::clearMouseDrag()
{
    m_mouseTimer.invalidate();
    m_mouseDragActive = false;
}

// A gesture that starts ends any tap and any mouse drag in progress.
void RectangularTouchGestureController::enterGesture(GestureState state)
{
    m_state = state;
    m_tapCandidate = false;
    clearMouseDrag();
}

// Compares without regard to order, since the two fingers may be listed either way round. Ids 7
// and 3 are stored as low 3 and high 7, and match again as 3 and 7.
bool RectangularTouchGestureController::samePair(int id0, int id1) const
{
    return m_pairValid && std::min(id0, id1) == m_pairLowId && std::max(id0, id1) == m_pairHighId;
}

void RectangularTouchGestureController::recordPair(int id0, int id1)
{
    m_pairLowId = std::min(id0, id1);
    m_pairHighId = std::max(id0, id1);
    m_pairValid = true;
}

// Falls back to 1 when the axis rect has no height, because the drags divide by this value.
double RectangularTouchGestureController::plotHeight() const
{
    const double h = m_display->axisRectHeight();
    return h > 0 ? h : 1.0;
}

// Chooses the first state by priority: two fingers, then a marker under the finger, then a pending
// touch that may become a tap or a drag. The tap flag is set only for the last, so lifting a
// finger off a marker sends no click.
void RectangularTouchGestureController::touchBegin(QTouchEvent *event)
{
    const QList<QTouchEvent::TouchPoint> points = event->touchPoints();
    if (points.isEmpty())
        return;
    clearMouseDrag();
    m_mouseDragTraceId = -1;
    m_tapCandidate = false;
    if (points.size() >= 2) {
        beginTwoFingerGesture(points[0].pos(), points[1].pos(), points[0].id(), points[1].id());
        return;
    }
    const QPointF p = points[0].pos();
    int t = -1;
    int m = -1;
    if (m_display->hitTestMarker(p, t, m) && t >= 1 && m >= 1) {
        m_state = MarkerDrag;
        m_traceId = t;
        clearMouseDrag();
        // The key packs trace and marker into one number, so marker 3 on trace 2 gives 203. Keys
        // stay distinct while marker numbers are below 100.
        m_display->setDraggedMarkerKey(t * 100 + m);
        m_display->requestMarkerSelection(t, m);
        m_display->notifyMarkerDragStarted(t, m);
        return;
    }
    m_startPos = p;
    // Remembered now because the choice between moving the reference position and the reference
    // level falls later, when the finger may have left the indicator.
    m_referenceIndicatorPressed = m_display->hitTestReferenceIndicator(p);
    m_moved = false;
    m_state = TouchPending;
    m_pressTimer.start();
    m_tapCandidate = true;
}

// Works in two stages. View gestures and the emulated mouse count only fingers still down and are
// finished in the first switch; the other states fall through to the second, which uses the full
// point list.
void RectangularTouchGestureController::touchUpdate(QTouchEvent *event)
{
    const QList<QTouchEvent::TouchPoint> points = event->touchPoints();
    if (points.isEmpty())
        return;

    switch (m_state) {
    case MouseEmulation:
    case SmithPan:
    case SmithPinch:
    case LocalZoomPan:
    case LocalZoomPinch: {
        const QList<QTouchEvent::TouchPoint> a = activePoints(event);
        if (a.isEmpty())
            return;
        if (a.size() >= 2) {
            const QPointF a0 = a[0].pos();
            const QPointF a1 = a[1].pos();
            const int i0 = a[0].id();
            const int i1 = a[1].id();
            switch (m_state) {
            // A second finger ends the emulated mouse drag. The selection rectangle is cancelled
            // before the release is sent, so the button doesn't come up with a selection still in
            // progress.
            case MouseEmulation:
                m_display->cancelSelectionRect();
                m_display->sendSynthesizedMouseEvent(QEvent::MouseButtonRelease, m_emulatedMousePos);
                beginTwoFingerGesture(a0, a1, i0, i1);
                break;
            case SmithPan:
            case LocalZoomPan:
                beginTwoFingerGesture(a0, a1, i0, i1);
                break;
            case SmithPinch:
                // Finger ids show whether this is still the same pair. If one finger was swapped
                // for another, the pinch begins anew, as the distance to the new finger would
                // otherwise make the view jump.
                if (samePair(i0, i1))
                    m_display->updateSmithTouchPinch(a0, a1);
                else
                    beginSmithPinch(a0, a1, i0, i1);
                break;
            case LocalZoomPinch:
                if (samePair(i0, i1))
                    m_display->forwardLocalZoomTouchPinch(a0, a1);
                else
                    beginLocalZoomPinch(a0, a1, i0, i1);
                break;
            default:
                break;
            }
            return;
        }
        const QPointF a0 = a[0].pos();
        switch (m_state) {
        case MouseEmulation:
            m_emulatedMousePos = a0;
            m_display->sendSynthesizedMouseEvent(QEvent::MouseMove, m_emulatedMousePos);
            break;
        case SmithPan:
            m_display->updateSmithTouchPan(a0);
            break;
        // One finger of the pinch has lifted, so the gesture goes on as a pan from where the other
        // finger is now.
        case SmithPinch:
            if (!beginSmithPan(a0))
                m_state = Idle;
            break;
        case LocalZoomPan:
            m_display->forwardLocalZoomTouchPan(a0);
            break;
        case LocalZoomPinch:
            beginLocalZoomPan(a0);
            break;
        default:
            break;
        }
        return;
    }
    default:
        break;
    }

    const bool two = points.size() >= 2;
    // Another pair of fingers makes the stored spans meaningless, so even a running scale pinch
    // goes back to being classified.
    if ((m_state == PinchPending || m_state == ScalePinch) && two &&
        !samePair(points[0].id(), points[1].id())) {
        beginPinchClassification(points[0].pos(), points[1].pos(), points[0].id(), points[1].id());
        return;
    }
    switch (m_state) {
    case ScalePinch:
        if (two)
            updateScalePinch(points[0].pos(), points[1].pos());
        break;
    case MarkerDrag:
        m_display->forwardMarkerDragMouse(QEvent::MouseMove, points[0].pos());
        break;
    case PinchPending:
        if (two)
            classifyPinch(points[0].pos(), points[1].pos());
        break;
    case TouchPending:
        singleTouchStep(event);
        break;
    case Idle:
    case ReferenceLevelDrag:
    case ReferencePositionDrag:
        // A second finger takes over from a reference drag. The values the drag has already set on
        // the trace stay as they are.
        if (two) {
            m_state = Idle;
            beginTwoFingerGesture(points[0].pos(), points[1].pos(), points[0].id(), points[1].id());
        } else if (m_state == ReferenceLevelDrag) {
            updateReferenceLevelDrag(points[0].pos().y());
        } else if (m_state == ReferencePositionDrag) {
            updateReferencePositionDrag(points[0].pos().y());
        }
        break;
    default:
        break;
    }
}

// Decides what a pending single touch becomes. A second finger starts a pinch, and a zoomed
// rectangular view pans as soon as the touch is no tap. On an unzoomed Smith view with local zoom
// enabled, the touch acts as a mouse drag. Anything else must be held for HoldMs before it pans
// the Smith view or drags the reference.
void RectangularTouchGestureController::singleTouchStep(QTouchEvent *event)
{
    const QList<QTouchEvent::TouchPoint> points = event->touchPoints();
    const int count = points.size();
    const QPointF p0 = points[0].pos();
    if (m_tapCandidate && count == 1 && distance(p0, m_startPos) >= TapSlopPx)
        m_tapCandidate = false;
    if (count >= 2) {
        m_tapCandidate = false;
        m_state = Idle;
        beginTwoFingerGesture(p0, points[1].pos(), points[0].id(), points[1].id());
        return;
    }
    const bool smith = m_display->smithViewActive();
    if (!smith && m_display->isLocalZoomEnabled() && m_display->isLocalZoomed() && !m_tapCandidate &&
        count == 1) {
        // The pan begins at the touch's start and is then moved to the current point, so the
        // distance covered while it might still have been a tap isn't lost.
        if (beginLocalZoomPan(m_startPos))
            m_display->forwardLocalZoomTouchPan(p0);
        else
            m_state = Idle;
        return;
    }
    if (smith && m_display->isLocalZoomEnabled() && !m_display->isLocalZoomed() && !m_tapCandidate &&
        count == 1) {
        m_state = MouseEmulation;
        m_emulatedMousePos = p0;
        // The press is sent at the start position and the move at the current one, so the emulated
        // drag covers the whole path of the finger.
        m_display->sendSynthesizedMouseEvent(QEvent::MouseButtonPress, m_startPos);
        m_display->sendSynthesizedMouseEvent(QEvent::MouseMove, m_emulatedMousePos);
        clearMouseDrag();
        return;
    }
    if ((m_pressTimer.isValid() && m_pressTimer.elapsed() < HoldMs) || m_tapCandidate || count != 1)
        return;
    // The tap is already ruled out here, so this catches a finger that came back: after 9 px out
    // and back to 3 px, the touch stays pending until it is 5 px away again.
    if (distance(p0, m_startPos) < DragStartPx)
        return;
    m_moved = true;
    if (smith) {
        if (beginSmithPan(m_startPos))
            m_display->updateSmithTouchPan(p0);
        else
            m_state = Idle;
    } else {
        const double dx = p0.x() - m_startPos.x();
        const double dy = p0.y() - m_startPos.y();
        // A mostly horizontal move goes to Idle and does nothing more until a second finger lands
        // or the touch ends. Equal distances count as vertical.
        if (std::abs(dy) < std::abs(dx)) {
            m_state = Idle;
        } else {
            m_traceId = m_display->activeTraceId();
            if (m_referenceIndicatorPressed) {
                m_state = ReferencePositionDrag;
                beginReferencePositionDrag(m_traceId, m_startPos.y());
            } else {
                m_state = ReferenceLevelDrag;
                beginReferenceLevelDrag(m_traceId, m_startPos.y());
            }
        }
    }
    clearMouseDrag();
}

// Closes the gesture by state, then clears what belongs to a single touch. A tap has no time
// limit: a long press that never strayed still clicks. The recorded finger pair may stay, since
// each state that compares pairs is entered together with recordPair.
void RectangularTouchGestureController::touchEnd(QTouchEvent *)
{
    if (m_state == MouseEmulation) {
        m_display->sendSynthesizedMouseEvent(QEvent::MouseButtonRelease, m_emulatedMousePos);
    } else if (m_state == MarkerDrag) {
        m_display->forwardMarkerDragMouse(QEvent::MouseButtonRelease, QPointF(0, 0));
    } else if ((m_state == Idle || m_state == TouchPending) && m_tapCandidate) {
        m_display->synthesizeTapClick(m_startPos);
        // The second tap of a double tap sends its own click first and then the double tap.
        // Clearing the flag makes a third quick tap start a new sequence instead of a second
        // double tap.
        if (m_hasLastTap && m_lastTapTimer.isValid() && m_lastTapTimer.elapsed() < DoubleTapMs &&
            distance(m_startPos, m_lastTapPos) < DoubleTapDistancePx) {
            m_hasLastTap = false;
            m_display->synthesizeDoubleTap(m_startPos);
        } else {
            m_lastTapTimer.start();
            m_hasLastTap = true;
            m_lastTapPos = m_startPos;
        }
    }
    m_state = Idle;
    m_traceId = -1;
    m_moved = false;
    m_tapCandidate = false;
    m_referenceIndicatorPressed = false;
    m_pressTimer.invalidate();
    m_horizontalTravel = 0.0;
    m_verticalTravel = 0.0;
}

// Abandons whatever is in progress, touch or mouse, without sending a tap. Unlike touchEnd it also
// forgets the finger pair and the mouse drag. An emulated mouse button is still released, or the
// display would be left with it pressed.
void RectangularTouchGestureController::reset()
{
    if (m_state == MouseEmulation) {
        m_display->cancelSelectionRect();
        m_display->sendSynthesizedMouseEvent(QEvent::MouseButtonRelease, m_emulatedMousePos);
    }
    // A touch marker drag that is cut short must not leave the display holding the marker: the
    // next drag anywhere would move it.
    if (m_state == MarkerDrag)
        m_display->setDraggedMarkerKey(-1);
    m_state = Idle;
    m_traceId = -1;
    m_moved = false;
    m_tapCandidate = false;
    m_referenceIndicatorPressed = false;
    m_mouseDragActive = false;
    m_mouseTimer.invalidate();
    m_pressTimer.invalidate();
    m_mouseDragTraceId = -1;
    m_pairLowId = -1;
    m_pairHighId = -1;
    m_pairValid = false;
    m_lastSpanX = m_lastSpanY = 0.0;
    m_horizontalTravel = m_verticalTravel = 0.0;
}

// Routes two fingers by view: the Smith view pinches directly, a zoomed rectangular view pinches
// its local zoom, and otherwise the movement is first classified. If the display refuses a pinch,
// the state becomes Idle.
void RectangularTouchGestureController::beginTwoFingerGesture(const QPointF &q0, const QPointF &q1, int id0,
                                                              int id1)
{
    if (m_display->smithViewActive()) {
        if (!beginSmithPinch(q0, q1, id0, id1))
            m_state = Idle;
    } else if (m_display->isLocalZoomEnabled() && m_display->isLocalZoomed()) {
        if (!beginLocalZoomPinch(q0, q1, id0, id1))
            m_state = Idle;
    } else {
        beginPinchClassification(q0, q1, id0, id1);
    }
}

// Like the other begin methods for view gestures, this asks the display first and changes state
// only if it agrees, so a refusal leaves the current state for the caller to settle.
bool RectangularTouchGestureController::beginLocalZoomPan(const QPointF &q)
{
    if (!m_display->forwardBeginLocalZoomTouchPan(q))
        return false;
    enterGesture(LocalZoomPan);
    return true;
}

bool RectangularTouchGestureController::beginLocalZoomPinch(const QPointF &q0, const QPointF &q1, int id0,
                                                            int id1)
{
    if (!m_display->forwardBeginLocalZoomTouchPinch(q0, q1))
        return false;
    enterGesture(LocalZoomPinch);
    recordPair(id0, id1);
    return true;
}

bool RectangularTouchGestureController::beginSmithPan(const QPointF &q)
{
    if (!m_display->beginSmithTouchPan(q))
        return false;
    enterGesture(SmithPan);
    return true;
}

bool RectangularTouchGestureController::beginSmithPinch(const QPointF &q0, const QPointF &q1, int id0,
                                                        int id1)
{
    if (!m_display->beginSmithTouchPinch(q0, q1))
        return false;
    enterGesture(SmithPinch);
    recordPair(id0, id1);
    return true;
}

void RectangularTouchGestureController::beginPinchClassification(const QPointF &q0, const QPointF &q1,
                                                                 int id0, int id1)
{
    enterGesture(PinchPending);
    m_lastSpanX = std::abs(q0.x() - q1.x());
    m_lastSpanY = std::abs(q0.y() - q1.y());
    m_horizontalTravel = m_verticalTravel = 0.0;
    recordPair(id0, id1);
}

// Adds up how much the horizontal and vertical spans change, whichever way they change, and
// decides once the sum reaches 8 px. Going from 100 by 100 to 102 by 109 adds 2 and 9, and as 9
// exceeds 1.3 times 2, a scale pinch starts at span 109. With 5 and 6 the limit is 6.5, so the
// sums return to zero and the pinch stays pending for another try.
void RectangularTouchGestureController::classifyPinch(const QPointF &p0, const QPointF &p1)
{
    const double spanX = std::abs(p0.x() - p1.x());
    const double spanY = std::abs(p0.y() - p1.y());
    m_horizontalTravel += std::abs(spanX - m_lastSpanX);
    m_verticalTravel += std::abs(spanY - m_lastSpanY);
    m_lastSpanX = spanX;
    m_lastSpanY = spanY;
    if (m_horizontalTravel + m_verticalTravel < 8.0)
        return;
    if (m_verticalTravel > 1.3 * m_horizontalTravel)
        beginScaleDrag(spanY);
    m_horizontalTravel = m_verticalTravel = 0.0;
}

// Stores the span and scale the pinch is measured from. Without an active trace, or with one in a
// Smith format, the state stays PinchPending. The span is at least 1 px, so fingers side by side
// can't give a start of zero.
void RectangularTouchGestureController::beginScaleDrag(double span)
{
    TraceManager *tm = m_display->traceManager();
    const int id = m_display->activeTraceId();
    const TraceManager::TraceInfo *info = tm ? tm->findTrace(id) : nullptr;
    if (!info || TraceManager::isSmithFormat(info->format))
        return;
    m_state = ScalePinch;
    m_traceId = id;
    m_scaleStartDistance = std::max(1.0, span);
    m_scaleStart = info->scale;
}

// Scales inversely to the vertical span, always from the start values, so rounding doesn't build
// up between updates. A scale of 10 at span 100 becomes 5 when the fingers are 200 px apart.
void RectangularTouchGestureController::updateScalePinch(const QPointF &p0, const QPointF &p1)
{
    const double d = std::max(1.0, std::abs(p0.y() - p1.y()));
    TraceManager *tm = m_display->traceManager();
    const TraceManager::TraceInfo *info = (m_traceId >= 1 && tm) ? tm->findTrace(m_traceId) : nullptr;
    if (!info)
        return;
    double v;
    if (isTdrLinearFormat(info->format)) {
        v = m_scaleStart * m_scaleStartDistance / d;
        v = std::isfinite(v) ? std::clamp(v, 1e-9, 1e12) : 1.0;
    } else {
        v = (std::isfinite(m_scaleStartDistance) && m_scaleStartDistance > 0 && std::isfinite(d) && d > 0)
                ? m_scaleStartDistance * m_scaleStart / d
                : m_scaleStart;
        // Snapping changes only the value being set; the next update again starts from the
        // unsnapped start scale.
        v = PlotInteraction::snapTraceScale(v, TraceManager::isDecibelFormat(info->format));
    }
    if (std::abs(v - info->scale) > 0.0001)
        tm->setScale(m_traceId, v);
}

// Takes the start values once, so that a later change of plot height or scale doesn't alter a drag
// in progress. At least one division is assumed.
void RectangularTouchGestureController::beginReferenceLevelDrag(int traceId, double y)
{
    TraceManager *tm = m_display->traceManager();
    const TraceManager::TraceInfo *info = tm ? tm->findTrace(traceId) : nullptr;
    if (!info || TraceManager::isSmithFormat(info->format))
        return;
    m_levelStart = info->refLevel;
    m_levelStartY = y;
    m_levelScale = info->scale;
    m_levelLast = info->refLevel;
    m_levelDivisions = std::max(1, info->divisions);
    m_levelPlotHeight = plotHeight();
}

// Turns vertical travel into divisions and then into trace units, added to the starting level.
// With 10 divisions on 400 px and a scale of 10, moving down 40 px is one division and raises the
// level by 10, because y grows downwards.
void RectangularTouchGestureController::updateReferenceLevelDrag(double y)
{
    TraceManager *tm = m_display->traceManager();
    const TraceManager::TraceInfo *info = (m_traceId >= 1 && tm) ? tm->findTrace(m_traceId) : nullptr;
    if (!info)
        return;
    const double dy = y - m_levelStartY;
    const double steps = (std::isfinite(dy) && std::isfinite(m_levelPlotHeight) && m_levelPlotHeight > 0)
                             ? m_levelDivisions * dy / m_levelPlotHeight
                             : 0.0;
    const double raw = steps * m_levelScale + m_levelStart;
    if (!std::isfinite(raw))
        return;
    double applied = raw;
    // Decibel levels catch on whole numbers as the drag passes them. Going from 2.4 to 3.2 applies
    // 3, and from 3.2 down to 2.7 also applies 3. A move that crosses no whole number, such as 2.4
    // to 2.8, is applied as it is.
    if (TraceManager::isDecibelFormat(info->format) && std::isfinite(m_levelLast) && raw != m_levelLast) {
        if (raw > m_levelLast) {
            if (std::floor(raw) > m_levelLast)
                applied = std::floor(raw);
        } else if (std::ceil(raw) < m_levelLast) {
            applied = std::ceil(raw);
        }
    }
    // Keeps the raw level and not the caught one, so the next crossing is judged by where the
    // pointer really was.
    m_levelLast = raw;
    tm->setRefLevel(m_traceId, applied);
}

void RectangularTouchGestureController::beginReferencePositionDrag(int traceId, double y)
{
    TraceManager *tm = m_display->traceManager();
    const TraceManager::TraceInfo *info = tm ? tm->findTrace(traceId) : nullptr;
    if (!info || TraceManager::isSmithFormat(info->format))
        return;
    m_positionStart = info->refPosDiv;
    m_positionStartY = y;
    m_positionDivisions = std::max(1, info->divisions);
    m_positionPlotHeight = plotHeight();
}

// Moves the reference line with the pointer. Travel down lowers the position: with 10 divisions on
// 400 px and a start of 5, moving up 80 px gives minus 2 steps and position 7. The result is held
// between 0 and the number of divisions.
void RectangularTouchGestureController::updateReferencePositionDrag(double y)
{
    TraceManager *tm = m_display->traceManager();
    const TraceManager::TraceInfo *info = (m_traceId >= 1 && tm) ? tm->findTrace(m_traceId) : nullptr;
    if (!info)
        return;
    double steps = m_positionDivisions * (y - m_positionStartY) / m_positionPlotHeight;
    if (!std::isfinite(steps) || !(m_positionPlotHeight > 0))
        steps = 0.0;
    const double s = info->scale;
    // For decibel formats the shift is rounded to whole units of the trace value. At a scale of
    // 10, 0.234 divisions is 2.34 units, which rounds to 2 and gives 0.2 divisions.
    if (TraceManager::isDecibelFormat(info->format) && s > 0)
        steps = std::round(s * steps) / s;
    const double p = std::clamp(m_positionStart - steps, 0.0, double(m_positionDivisions));
    if (std::abs(p - info->refPosDiv) > 0.001)
        tm->setRefPosDiv(m_traceId, p);
}

// Only arms a possible drag by starting the hold timer, and returns false in every case so that
// the press still gets its normal handling. The manager and the display must agree on the active
// trace.
bool RectangularTouchGestureController::mousePress(QMouseEvent *event)
{
    if (!event || event->button() != Qt::LeftButton || !m_display->touchInteractionActive() ||
        m_display->smithViewActive())
        return false;
    TraceManager *tm = m_display->traceManager();
    if (!tm || tm->activeTraceId() < 1 || tm->activeTraceId() != m_display->activeTraceId())
        return false;
    // A timer or drag still running means the last one never saw its release, so its state is
    // dropped first.
    if (m_mouseTimer.isValid() || m_mouseDragActive)
        reset();
    m_mouseTimer.start();
    m_mousePressPos = event->localPos();
    m_mouseDragTraceId = tm->activeTraceId();
    m_referenceIndicatorPressed = m_display->hitTestReferenceIndicator(event->localPos());
    m_mouseDragActive = false;
    return false;
}

// Returns true once the hold has turned into a drag, even while the pointer is too close to the
// start to change anything. Releasing the button or changing the active trace in between resets
// the gesture.
bool RectangularTouchGestureController::mouseMove(QMouseEvent *event)
{
    if (!event || (!m_mouseTimer.isValid() && !m_mouseDragActive))
        return false;
    TraceManager *tm = m_display->traceManager();
    const int tmActive = tm ? tm->activeTraceId() : -1;
    if (!(event->buttons() & Qt::LeftButton) || m_mouseDragTraceId < 1 || m_mouseDragTraceId != tmActive ||
        m_mouseDragTraceId != m_display->activeTraceId()) {
        reset();
        return false;
    }
    // The hold is checked only when the mouse moves, and a marker already being dragged keeps it
    // from starting. Distances count from the press position, not from where the hold ran out.
    if (!m_mouseDragActive && m_mouseTimer.isValid() && m_display->draggedMarkerKey() < 0 &&
        m_display->touchInteractionActive() && m_mouseTimer.elapsed() >= HoldMs) {
        m_mouseDragActive = true;
        m_moved = false;
        m_startPos = m_mousePressPos;
    }
    if (!m_mouseDragActive)
        return false;
    updateTraceDrag(event->localPos());
    return true;
}

// Settles the direction once, at the first move of 5 px or more. A move of 6 across and 2 down
// leaves the state Idle with m_moved set, so later moves are ignored until the release.
void RectangularTouchGestureController::updateTraceDrag(const QPointF &p)
{
    if (m_state == Idle) {
        if (m_moved || distance(p, m_startPos) < DragStartPx)
            return;
        m_moved = true;
        const double dx = p.x() - m_startPos.x();
        const double dy = p.y() - m_startPos.y();
        if (std::abs(dy) < std::abs(dx))
            return;
        m_traceId = m_mouseDragTraceId;
        if (m_referenceIndicatorPressed) {
            m_state = ReferencePositionDrag;
            beginReferencePositionDrag(m_traceId, m_startPos.y());
        } else {
            m_state = ReferenceLevelDrag;
            beginReferenceLevelDrag(m_traceId, m_startPos.y());
        }
    }
    if (m_state == ReferenceLevelDrag)
        updateReferenceLevelDrag(p.y());
    else if (m_state == ReferencePositionDrag)
        updateReferencePositionDrag(p.y());
}

// Consumes the release only if a drag was active, matching the moves that mouseMove took. After a
// short click the armed state is dropped and the release is passed on.
bool RectangularTouchGestureController::mouseRelease(QMouseEvent *event)
{
    if (!event || event->button() != Qt::LeftButton)
        return false;
    if (m_mouseDragActive) {
        TraceManager *tm = m_display->traceManager();
        const int tmActive = tm ? tm->activeTraceId() : -1;
        if (m_mouseDragTraceId >= 1 && m_mouseDragTraceId == tmActive &&
            m_mouseDragTraceId == m_display->activeTraceId()) {
            m_state = Idle;
            m_traceId = -1;
            m_moved = false;
            m_mouseDragActive = false;
            m_mouseTimer.invalidate();
            m_mouseDragTraceId = -1;
            m_referenceIndicatorPressed = false;
            m_display->setDraggedMarkerKey(-1);
        } else {
            reset();
        }
        return true;
    }
    m_mouseTimer.invalidate();
    m_mouseDragTraceId = -1;
    m_referenceIndicatorPressed = false;
    return false;
}
