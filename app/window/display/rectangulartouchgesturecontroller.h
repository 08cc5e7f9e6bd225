/*
 * Declares a gesture controller for touch and mouse input together with the abstract interface
 * through which it acts on a display. Events come in through the public touch and mouse methods,
 * one GestureState value records which gesture is under way, and the private begin, update and
 * classify steps share the start values kept in the members. The host interface supplies both the
 * queries the controller needs and the actions it can ask for, so this header does not depend on a
 * concrete display class and a test can pass in its own host.
 */
#ifndef LUMETRA_DISPLAY_RECTANGULARTOUCHGESTURECONTROLLER_H
#define LUMETRA_DISPLAY_RECTANGULARTOUCHGESTURECONTROLLER_H

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>

// Forward declarations are enough here because the header handles these types through pointers;
// code that looks inside them has to include their headers.
class QMouseEvent;
class QTouchEvent;
class TraceManager;

// What the touch gesture controller needs of the rectangular display. The display implements it
// (directly or through a small adapter); tests implement it on a plain widget.
class RectangularTouchHost
{
public:
    // The virtual destructor lets a host be deleted correctly through a pointer to this interface.
    virtual ~RectangularTouchHost() = default;

    virtual TraceManager *traceManager() const = 0;
    virtual bool smithViewActive() const = 0;
    virtual int activeTraceId() const = 0;
    virtual int draggedMarkerKey() const = 0;
    virtual void setDraggedMarkerKey(int key) = 0;
    virtual bool isLocalZoomEnabled() const = 0;
    virtual bool isLocalZoomed() const = 0;
    virtual bool touchInteractionActive() const = 0;
    // Height of the first axis rectangle in pixels, 0 without one.
    virtual double axisRectHeight() const = 0;

    virtual bool forwardBeginLocalZoomTouchPan(const QPointF &pos) = 0;
    virtual void forwardLocalZoomTouchPan(const QPointF &pos) = 0;
    virtual bool forwardBeginLocalZoomTouchPinch(const QPointF &p1, const QPointF &p2) = 0;
    virtual void forwardLocalZoomTouchPinch(const QPointF &p1, const QPointF &p2) = 0;
    virtual bool beginSmithTouchPan(const QPointF &pos) = 0;
    virtual void updateSmithTouchPan(const QPointF &pos) = 0;
    virtual bool beginSmithTouchPinch(const QPointF &p1, const QPointF &p2) = 0;
    virtual void updateSmithTouchPinch(const QPointF &p1, const QPointF &p2) = 0;

    virtual bool hitTestMarker(const QPointF &pos, int &traceId, int &markerId) const = 0;
    virtual bool hitTestReferenceIndicator(const QPointF &pos) const = 0;
    // Emit the display's markerSelectionRequested and markerDragStarted.
    virtual void requestMarkerSelection(int traceId, int markerId) = 0;
    virtual void notifyMarkerDragStarted(int traceId, int markerId) = 0;
    virtual void forwardMarkerDragMouse(int type, const QPointF &pos) = 0;
    virtual void sendSynthesizedMouseEvent(int type, const QPointF &pos) = 0;
    virtual void cancelSelectionRect() = 0;
    virtual void synthesizeTapClick(const QPointF &pos) = 0;
    virtual void synthesizeDoubleTap(const QPointF &pos) = 0;
};

// Turns the rectangular display's touch sequences into taps, marker drags, reference and scale
// drags, and pans and pinches of the Smith chart or the local zoom; adds the mouse reference drag.
class RectangularTouchGestureController : public QObject
{
    Q_OBJECT
public:
    // A new controller starts in Idle, which is not the zero enumerator: a value-initialised
    // GestureState would read as MouseEmulation, so state variables need an explicit start value.
    enum GestureState {
        MouseEmulation,
        SmithPan,
        SmithPinch,
        LocalZoomPan,
        LocalZoomPinch,
        Idle,
        TouchPending,
        PinchPending,
        MarkerDrag,
        ReferenceLevelDrag,
        ReferencePositionDrag,
        ScalePinch
    };
    // Registers the enumerators with Qt's meta-object system, so debug output and tests can show a
    // state by name instead of by number.
    Q_ENUM(GestureState)

    RectangularTouchGestureController(RectangularTouchHost *display, QObject *parent);
    ~RectangularTouchGestureController() override;

    void touchBegin(QTouchEvent *event);
    void touchUpdate(QTouchEvent *event);
    void touchEnd(QTouchEvent *event);
    void reset();

    bool mousePress(QMouseEvent *event);
    bool mouseMove(QMouseEvent *event);
    bool mouseRelease(QMouseEvent *event);

    GestureState state() const { return m_state; }
    int traceId() const { return m_traceId; }

    // The time limits are qint64 milliseconds, the type and unit QElapsedTimer::elapsed() returns,
    // so they compare without a conversion.
    static constexpr qint64 HoldMs = 80;
    static constexpr qint64 DoubleTapMs = 300;
    static constexpr double DoubleTapDistancePx = 20.0;

private:
    void clearMouseDrag();
    void enterGesture(GestureState state);
    bool samePair(int id0, int id1) const;
    void recordPair(int id0, int id1);
    void beginTwoFingerGesture(const QPointF &q0, const QPointF &q1, int id0, int id1);
    bool beginLocalZoomPan(const QPointF &q);
    bool beginLocalZoomPinch(const QPointF &q0, const QPointF &q1, int id0, int id1);
    bool beginSmithPan(const QPointF &q);
    bool beginSmithPinch(const QPointF &q0, const QPointF &q1, int id0, int id1);
    void beginPinchClassification(const QPointF &q0, const QPointF &q1, int id0, int id1);
    void beginScaleDrag(double span);
    void beginReferenceLevelDrag(int traceId, double y);
    void beginReferencePositionDrag(int traceId, double y);
    void updateReferenceLevelDrag(double y);
    void updateReferencePositionDrag(double y);
    void updateTraceDrag(const QPointF &p);
    void updateScalePinch(const QPointF &p0, const QPointF &p1);
    void classifyPinch(const QPointF &p0, const QPointF &p1);
    void singleTouchStep(QTouchEvent *event);
    double plotHeight() const;

    // The host is not a QObject, so QPointer cannot guard it and this pointer does not become null
    // by itself. The host has to outlive any event given to the controller.
    RectangularTouchHost *m_display;
    GestureState m_state = Idle;
    // -1 stands for no trace, here and in the mouse drag's own trace id below.
    int m_traceId = -1;
    bool m_moved = false;
    QPointF m_startPos;
    bool m_tapCandidate = false;
    QPointF m_emulatedMousePos;
    // A default-constructed QElapsedTimer is invalid, and its elapsed() means nothing until
    // start() has run. The same holds for the other timers in this class.
    QElapsedTimer m_pressTimer;
    QElapsedTimer m_lastTapTimer;
    QPointF m_lastTapPos;
    bool m_hasLastTap = false;
    double m_levelStart = 0.0;
    double m_levelStartY = 0.0;
    double m_levelScale = 1.0;
    double m_levelLast = 0.0;
    double m_levelPlotHeight = 0.0;
    int m_levelDivisions = 10;
    double m_positionStart = 0.0;
    double m_positionStartY = 0.0;
    double m_positionPlotHeight = 0.0;
    int m_positionDivisions = 10;
    bool m_referenceIndicatorPressed = false;
    double m_scaleStart = 0.0;
    double m_scaleStartDistance = 0.0;
    double m_lastSpanX = 0.0;
    double m_lastSpanY = 0.0;
    double m_horizontalTravel = 0.0;
    double m_verticalTravel = 0.0;
    // A new controller holds no touch pair: both ids start at -1 and the valid flag is false.
    int m_pairLowId = -1;
    int m_pairHighId = -1;
    bool m_pairValid = false;
    // The mouse side has its own timer, press position, trace id and active flag, separate from
    // the touch members above.
    QElapsedTimer m_mouseTimer;
    QPointF m_mousePressPos;
    int m_mouseDragTraceId = -1;
    bool m_mouseDragActive = false;
};

#endif
