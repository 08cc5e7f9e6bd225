/*
 * Drives the touch gesture controller with synthetic touch and mouse events against a fake plot,
 * and checks taps, marker drags, reference drags and pinches. The fake is both the widget that
 * receives the events and the host the controller calls back, so event passes touches to the
 * controller, and its answers arrive as changed members or trace values. Mouse events go to the
 * fake's own marker drag first when they press on a marker, otherwise to the controller. One drag
 * key is shared by both paths. Reference drags count only after a hold time, which waitPastHold
 * lets pass.
 */
#include "display/rectangulartouchgesturecontroller.h"
#include "traces/tracemanager.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWidget>
#include <QtTest>

namespace {

// A plot as the controller sees it: markers at fixed points, one axis rectangle of 400 px, and
// the display's own marker drag (a move drags whatever draggedMarkerKey names).
class FakePlot : public QWidget, public RectangularTouchHost
{
public:
    FakePlot()
    {
        // Without this attribute Qt does not deliver touch events to the widget.
        setAttribute(Qt::WA_AcceptTouchEvents);
        resize(600, 400);
        controller = new RectangularTouchGestureController(this, this);
        TraceDescription d;
        d.enabled = true;
        // Ten divisions on 400 px make 40 px per division, and at 10 dB each one pixel is 0.25 dB.
        // The expected values in the tests follow from this.
        d.scale = 10.0;
        d.divisions = 10;
        trace = traces.addTrace(d);
        traces.selectTrace(trace);
    }

    // The interface asks for a changeable manager from a const method, hence the cast. The
    // controller changes the trace through it.
    TraceManager *traceManager() const override { return const_cast<TraceManager *>(&traces); }
    bool smithViewActive() const override { return smith; }
    int activeTraceId() const override { return traces.activeTraceId(); }
    // A key is trace * 100 + marker, so 103 is marker 3 of trace 1, and -1 means no drag. Marker
    // ids must stay below 100 for the split to work.
    int draggedMarkerKey() const override { return dragged; }
    void setDraggedMarkerKey(int key) override { dragged = key; }
    bool isLocalZoomEnabled() const override { return false; }
    bool isLocalZoomed() const override { return false; }
    bool touchInteractionActive() const override { return true; }
    double axisRectHeight() const override { return 400.0; }
    bool forwardBeginLocalZoomTouchPan(const QPointF &) override { return false; }
    void forwardLocalZoomTouchPan(const QPointF &) override {}
    bool forwardBeginLocalZoomTouchPinch(const QPointF &, const QPointF &) override { return false; }
    void forwardLocalZoomTouchPinch(const QPointF &, const QPointF &) override {}
    bool beginSmithTouchPan(const QPointF &) override { return smith; }
    void updateSmithTouchPan(const QPointF &) override { ++smithPans; }
    bool beginSmithTouchPinch(const QPointF &, const QPointF &) override { return smith; }
    void updateSmithTouchPinch(const QPointF &, const QPointF &) override {}
    // Hits within 10 px and leaves t and m untouched on a miss. The hash has no fixed order, so
    // markers in a test must lie more than 20 px apart for a clear answer.
    bool hitTestMarker(const QPointF &pos, int &t, int &m) const override
    {
        for (auto it = markerPos.constBegin(); it != markerPos.constEnd(); ++it) {
            if (QLineF(pos, it.value()).length() <= 10.0) {
                t = it.key() / 100;
                m = it.key() % 100;
                return true;
            }
        }
        return false;
    }
    bool hitTestReferenceIndicator(const QPointF &pos) const override { return pos.x() < 20; }
    void requestMarkerSelection(int t, int m) override { selected = t * 100 + m; }
    void notifyMarkerDragStarted(int, int) override {}
    // Acts only on moves and releases. The key is not set here but through setDraggedMarkerKey,
    // and a release clears it.
    void forwardMarkerDragMouse(int type, const QPointF &pos) override
    {
        if (type == QEvent::MouseMove)
            moveDragged(pos);
        else if (type == QEvent::MouseButtonRelease)
            dragged = -1;
    }
    void sendSynthesizedMouseEvent(int, const QPointF &) override {}
    void cancelSelectionRect() override {}
    void synthesizeTapClick(const QPointF &) override { ++clicks; }
    void synthesizeDoubleTap(const QPointF &) override { ++doubleTaps; }

    void moveDragged(const QPointF &pos)
    {
        // The contains check matters, because operator[] would insert a marker for an unknown key.
        if (dragged >= 0 && markerPos.contains(dragged))
            markerPos[dragged] = pos;
    }

    TraceManager traces;
    int trace = -1;
    RectangularTouchGestureController *controller;
    QHash<int, QPointF> markerPos;
    bool smith = false;
    int dragged = -1;
    int selected = -1;
    int clicks = 0;
    int doubleTaps = 0;
    int smithPans = 0;

protected:
    bool event(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::TouchBegin:
            controller->touchBegin(static_cast<QTouchEvent *>(e));
            break;
        case QEvent::TouchUpdate:
            controller->touchUpdate(static_cast<QTouchEvent *>(e));
            break;
        case QEvent::TouchEnd:
            controller->touchEnd(static_cast<QTouchEvent *>(e));
            break;
        // A cancelled touch has no TouchEnd, so the controller is reset instead.
        case QEvent::TouchCancel:
            controller->reset();
            break;
        default:
            return QWidget::event(e);
        }
        // Accepting TouchBegin is what makes Qt send the later updates and the end to this widget.
        e->accept();
        return true;
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        int t, m;
        // A press on a marker starts the display's own drag and returns, so the controller never
        // sees that press.
        if (hitTestMarker(e->localPos(), t, m)) {
            dragged = t * 100 + m;
            return;
        }
        controller->mousePress(e);
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        // The controller is asked first. Only a move it does not take can drag a marker, so one
        // move never does both.
        if (controller->mouseMove(e))
            return;
        moveDragged(e->localPos());
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (controller->mouseRelease(e))
            return;
        dragged = -1;
    }
};

// Waits on real time while events keep being processed, with 5 ms to spare. QTRY_VERIFY gives up
// after five seconds by default, so HoldMs must stay below that. On failure it returns from this
// helper only, and the calling test runs on.
void waitPastHold()
{
    QElapsedTimer t;
    t.start();
    QTRY_VERIFY(t.elapsed() > RectangularTouchGestureController::HoldMs + 5);
}

} // namespace

// Each test shows a new FakePlot and waits until it is exposed before sending events. The touch
// device is created once and shared.
class TestTouchGestures : public QObject
{
    Q_OBJECT

    QTouchDevice *device = nullptr;

    // Each touch sequence is sent when its temporary object dies at the end of the statement, so
    // the two lines deliver a separate begin and end.
    void tap(FakePlot &plot, QPoint p)
    {
        QTest::touchEvent(&plot, device).press(0, p, &plot);
        QTest::touchEvent(&plot, device).release(0, p, &plot);
    }

private slots:
    void initTestCase() { device = QTest::createTouchDevice(); }

    void tapsAndDoubleTaps()
    {
        FakePlot plot;
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        tap(plot, {100, 100});
        // About 11 px from the first tap, near enough for a pair. Both taps still count as clicks,
        // so the double tap comes in addition to them.
        tap(plot, {110, 105});
        QCOMPARE(plot.clicks, 2);
        QCOMPARE(plot.doubleTaps, 1);
        tap(plot, {110, 105}); // a third tap starts a new pair
        QCOMPARE(plot.doubleTaps, 1);
        tap(plot, {135, 105}); // 25 px away: no double tap
        QCOMPARE(plot.doubleTaps, 1);
        QCOMPARE(plot.clicks, 4);
        // A finger that moves 8 px is no tap.
        QTest::touchEvent(&plot, device).press(0, {200, 200}, &plot);
        QTest::touchEvent(&plot, device).move(0, {208, 200}, &plot);
        QTest::touchEvent(&plot, device).release(0, {208, 200}, &plot);
        QCOMPARE(plot.clicks, 4);
    }

    void resetDuringMarkerDragReleasesTheMarker()
    {
        FakePlot plot;
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.markerPos.insert(103, QPointF(100, 100));
        plot.markerPos.insert(105, QPointF(400, 100));
        QTest::touchEvent(&plot, device).press(0, {100, 100}, &plot);
        QCOMPARE(plot.controller->state(), RectangularTouchGestureController::MarkerDrag);
        QCOMPARE(plot.dragged, 103);
        QTest::touchEvent(&plot, device).move(0, {120, 100}, &plot);
        QCOMPARE(plot.markerPos.value(103), QPointF(120, 100));
        // The finger is still down here: no release is ever sent for this touch, so reset alone
        // must clear the key.
        plot.controller->reset();
        QCOMPARE(plot.dragged, -1);
        // A mouse drag elsewhere, then a touch drag of the other marker: marker 3 stays.
        QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(300, 300));
        // Built by hand so that the left button counts as held during the move. Had the key still
        // been 103, this move could carry marker 3 to (320, 300).
        QMouseEvent move(QEvent::MouseMove, QPointF(320, 300), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &move);
        QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(320, 300));
        QTest::touchEvent(&plot, device).press(0, {400, 100}, &plot);
        QTest::touchEvent(&plot, device).move(0, {450, 100}, &plot);
        QTest::touchEvent(&plot, device).release(0, {450, 100}, &plot);
        QCOMPARE(plot.markerPos.value(103), QPointF(120, 100));
        QCOMPARE(plot.markerPos.value(105), QPointF(450, 100));
        QCOMPARE(plot.dragged, -1);
    }

    void verticalDragMovesReferenceLevel()
    {
        FakePlot plot;
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QTest::touchEvent(&plot, device).press(0, {300, 100}, &plot);
        // The hold must pass between press and first move for the drag to count.
        waitPastHold();
        QTest::touchEvent(&plot, device).move(0, {300, 120}, &plot); // leaves the tap slop, begins
        QCOMPARE(plot.controller->state(), RectangularTouchGestureController::ReferenceLevelDrag);
        QTest::touchEvent(&plot, device).move(0, {300, 140}, &plot); // one division of 10 dB down
        // The distance counts from the press at 100, not from 120 where the drag began: 40 px are
        // one division, so the level goes from 0 to 10. Counted from 120 it would be 5.
        QCOMPARE(plot.traces.refLevel(plot.trace), 10.0);
        QTest::touchEvent(&plot, device).release(0, {300, 140}, &plot);
        QCOMPARE(plot.clicks, 0);

        // Begun on the reference indicator: the reference position, kept inside 0..divisions.
        QTest::touchEvent(&plot, device).press(0, {10, 100}, &plot);
        waitPastHold();
        QTest::touchEvent(&plot, device).move(0, {10, 60}, &plot);
        QCOMPARE(plot.controller->state(), RectangularTouchGestureController::ReferencePositionDrag);
        QTest::touchEvent(&plot, device).move(0, {10, 0}, &plot);
        // 100 px up at 40 px per division are 2.5 divisions. The next move is 4100 px up, or 102.5
        // divisions, and is held at 10.
        QCOMPARE(plot.traces.refPosDiv(plot.trace), 2.5);
        QTest::touchEvent(&plot, device).move(0, {10, -4000}, &plot);
        QCOMPARE(plot.traces.refPosDiv(plot.trace), 10.0);
        QTest::touchEvent(&plot, device).release(0, {10, -4000}, &plot);

        // Mostly horizontal: nothing, and no tap either.
        QTest::touchEvent(&plot, device).press(0, {300, 200}, &plot);
        waitPastHold();
        QTest::touchEvent(&plot, device).move(0, {340, 205}, &plot);
        // The direction is settled by the first move, 40 px across and 5 px down. Going 95 px
        // further down afterwards must not start a drag.
        QTest::touchEvent(&plot, device).move(0, {340, 300}, &plot);
        QCOMPARE(plot.controller->state(), RectangularTouchGestureController::Idle);
        QTest::touchEvent(&plot, device).release(0, {340, 300}, &plot);
        QCOMPARE(plot.traces.refLevel(plot.trace), 10.0);
        QCOMPARE(plot.clicks, 0);
    }

    void verticalPinchChangesScale()
    {
        FakePlot plot;
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QTest::touchEvent(&plot, device).press(0, {300, 150}, &plot).press(1, {300, 250}, &plot);
        QCOMPARE(plot.controller->state(), RectangularTouchGestureController::PinchPending);
        QTest::touchEvent(&plot, device).move(0, {300, 140}, &plot).move(1, {300, 260}, &plot);
        QCOMPARE(plot.controller->state(), RectangularTouchGestureController::ScalePinch);
        QTest::touchEvent(&plot, device).move(0, {300, 80}, &plot).move(1, {300, 320}, &plot);
        // The reference is the distance when the pinch began, 120 px, not the 100 px at the press:
        // 10 * 120 / 240 = 5. From 100 px it would be about 4.17.
        QCOMPARE(plot.traces.scale(plot.trace), 5.0); // fingers twice as far apart: half the scale
        QTest::touchEvent(&plot, device).release(0, {300, 80}, &plot).release(1, {300, 320}, &plot);

        // Mostly horizontal: never a scale change.
        QTest::touchEvent(&plot, device).press(0, {200, 200}, &plot).press(1, {300, 200}, &plot);
        QTest::touchEvent(&plot, device).move(0, {150, 201}, &plot).move(1, {350, 202}, &plot);
        QTest::touchEvent(&plot, device).move(0, {100, 202}, &plot).move(1, {400, 204}, &plot);
        // The fingers go from 100 to 300 px apart, but only 2 px of that is vertical, so the
        // gesture stays undecided until the release.
        QCOMPARE(plot.controller->state(), RectangularTouchGestureController::PinchPending);
        QTest::touchEvent(&plot, device).release(0, {100, 202}, &plot).release(1, {400, 204}, &plot);
        QCOMPARE(plot.traces.scale(plot.trace), 5.0);
    }

    void mouseDragNeedsTheHold()
    {
        FakePlot plot;
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(300, 100));
        // Sent right after the press, so it falls inside the hold time although 40 px would be far
        // enough for a drag.
        QMouseEvent early(QEvent::MouseMove, QPointF(300, 140), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &early);
        QCOMPARE(plot.traces.refLevel(plot.trace), 0.0);
        waitPastHold();
        QMouseEvent late(QEvent::MouseMove, QPointF(300, 140), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &late);
        // The same position now counts, again measured from the press: 40 px down give 10.
        QCOMPARE(plot.traces.refLevel(plot.trace), 10.0);
        QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(300, 140));
        QCOMPARE(plot.controller->state(), RectangularTouchGestureController::Idle);
        // In the Smith view the mouse never drags the reference.
        plot.smith = true;
        QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(300, 100));
        // The hold passes here as well, so only the Smith view can be the reason that nothing
        // moves. A drag would have raised the level to 20.
        waitPastHold();
        QApplication::sendEvent(&plot, &late);
        QCOMPARE(plot.traces.refLevel(plot.trace), 10.0);
        QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(300, 140));
    }
};

QTEST_MAIN(TestTouchGestures)
#include "tst_touchgestures.moc"
