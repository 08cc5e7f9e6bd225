/*
 * Drives an InteractiveRectangularDisplay with mouse, wheel and touch events and checks the
 * signals, marker state and pixels that result. PlotBench joins a TraceManager to the display and
 * loads one flat S11 trace. A test shows the bench before it turns plot coordinates into pixels,
 * sends events at those pixels, then reads signal spies or the display's state. Marker drags are
 * followed through draggedMarkerKey(), which is the trace id times 100 plus the marker id, or -1
 * when nothing is dragged.
 */
#include "device/vnaasyncconfigurator.h"
#include "display/interaction/interactiverectangulardisplay.h"
#include "display/plotinteraction.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <memory>
#include <presentation/smith/plotmarker.h>
#include <presentation/smith/smithchartplot.h>

using SParam = VnaAsyncConfigurator::SParam;

namespace {

// Builds one S11 frame with evenly spaced stimulus values, both ends included. Five values from 0
// to 8 would land on 0, 2, 4, 6 and 8.
QVector<TraceFrame> s11Frame(const QVector<double> &db, double start, double stop)
{
    TraceFrame f;
    f.sParam = int(SParam::S11);
    f.completeSnapshot = true;
    f.authoritative = true;
    const int n = db.size();
    for (int i = 0; i < n; ++i) {
        // The divisor is held at 1 or more so that a single value lands on start instead of
        // dividing zero by zero.
        f.x << start + (stop - start) * i / std::max(n - 1, 1);
        // The dB value becomes a linear amplitude with no imaginary part, so the magnitude
        // converts back to the same dB figure: -20 dB gives 0.1.
        f.re << std::pow(10.0, db.at(i) / 20.0);
        f.im << 0.0;
    }
    return {f};
}

// Owns the manager and the display. The display works with a raw pointer to the manager, so the
// manager must outlive it.
struct PlotBench
{
    std::unique_ptr<TraceManager> traces{new TraceManager};
    std::unique_ptr<InteractiveRectangularDisplay> display{new InteractiveRectangularDisplay};
    int id = -1;

    PlotBench()
    {
        TraceDescription d;
        d.sParam = SParam::S11;
        d.enabled = true;
        d.scale = 10;
        d.divisions = 10;
        d.refPosDiv = 10;
        // The id returned here is used in all later calls, and the trace is selected because wheel
        // and double click act on the active trace.
        id = traces->addTrace(d);
        traces->selectTrace(id);
        display->setTraceManager(traces.get());
        display->resize(800, 500);
        display->setFrequencySweepAxis(1e9, 2e9, false);
        // 401 points over 1 GHz lie 2.5 MHz apart. The level is -50 dB throughout, so tests can
        // find the curve's pixel row from that one value.
        TraceFrame f = s11Frame(QVector<double>(401, -50.0), 1e9, 2e9).first();
        display->clearStaleTraces({f});
        traces->applyTraceDataBatch({f});
    }
    // Destroys the display while the manager still exists. Member order would do the same, but the
    // explicit reset keeps it true if the members are ever reordered.
    ~PlotBench() { display.reset(); }

    // Returns a bool because QVERIFY only leaves the function it stands in; the caller wraps this
    // in QVERIFY so that the test itself stops when the window does not appear.
    bool show()
    {
        display->show();
        if (!QTest::qWaitForWindowExposed(display.get()))
            return false;
        // An immediate replot settles the layout before returning, so axis rectangles and
        // coordinate conversions can be used straight away.
        display->replot(QCustomPlot::rpImmediateRefresh);
        return true;
    }

    // The tip of a marker's glyph in widget pixels.
    QPointF markerTip(int markerId)
    {
        // The index is used unchecked, so the marker must have been added with addMarkerVisual
        // first. Tests also replot after adding it, so that the glyph's position is current.
        const int i = display->findMarkerVisual(id, markerId);
        auto *tracer =
            qobject_cast<Plot::QCPItemTracerMarker *>(display->markerVisuals().at(i).marker->getTracer());
        QPointF tip, left, right;
        tracer->computeTriangleVertices(tip, left, right);
        return tip;
    }

    // Sends a move with the given buttons held. A move has no button of its own, hence NoButton,
    // and a drag is recognised by the held ones. Delivery is synchronous, so spies can be read on
    // the next line.
    void move(const QPointF &p, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        QMouseEvent ev(QEvent::MouseMove, p, Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(display.get(), &ev);
    }
};

} // namespace

// Qt Test runs the private slots one by one. Each test builds its own PlotBench, so the touch
// device is the one thing they share.
class TestInteractiveDisplay : public QObject
{
    Q_OBJECT
    QTouchDevice *device = nullptr;

private slots:
    void initTestCase()
    {
        // Runs before the first test, so the touch tests can rely on the device being there.
        device = QTest::createTouchDevice();
        // QSignalSpy can record a signal's argument only if its type is known to the meta-type
        // system.
        qRegisterMetaType<Qt::KeyboardModifiers>("Qt::KeyboardModifiers");
    }

    void pressWithinToleranceDragsTheMarker()
    {
        PlotBench p;
        QVERIFY(p.show());
        QVERIFY(p.display->addMarkerVisual(p.id, 2, 200));
        p.display->replot(QCustomPlot::rpImmediateRefresh);
        const QPointF tip = p.markerTip(2);
        QSignalSpy selected(p.display.get(), &RectangularDisplay::markerSelectionRequested);
        QSignalSpy moved(p.display.get(), &RectangularDisplay::markerKeyPositionChanged);
        QSignalSpy finished(p.display.get(), &RectangularDisplay::markerDragFinished);

        // Whole pixels at most 18 and at least 19 px below the glyph's tip.
        const QPoint near(qRound(tip.x()), int(std::floor(tip.y() + 17.5)));
        // Rounding goes away from the limit on both sides. With the tip at y = 200.4, near is
        // floor(217.9) = 217 and far is ceil(219.4) = 220, about 17 and 20 px off.
        const QPoint far(qRound(tip.x()), int(std::ceil(tip.y() + 19.0)));
        // Rounding x can add half a pixel sideways, so the true distance is checked: at worst the
        // root of 17.5² + 0.5², about 17.51.
        QVERIFY(QLineF(tip, near).length() <= 18.0 + 1e-9);
        // 19 px below the glyph: no marker, nothing dragged.
        QTest::mousePress(p.display.get(), Qt::LeftButton, {}, far);
        p.move(tip + QPointF(60, 19));
        QTest::mouseRelease(p.display.get(), Qt::LeftButton, {}, (tip + QPointF(60, 19)).toPoint());
        QCOMPARE(selected.count(), 0);
        QCOMPARE(moved.count(), 0);

        // 18 px: the marker is taken and follows the pointer.
        QTest::mousePress(p.display.get(), Qt::LeftButton, {}, near);
        // Selection is reported on the press itself, before any movement.
        QCOMPARE(selected.count(), 1);
        QCOMPARE(p.display->draggedMarkerKey(), p.id * 100 + 2);
        p.move(tip + QPointF(1, 18)); // below the start distance
        QCOMPARE(moved.count(), 0);
        p.move(tip + QPointF(80, 18));
        QCOMPARE(moved.count(), 1);
        const double key = moved.last().at(2).toDouble();
        // The key must match the pointer's x to within 1 Hz, while the samples are 2.5 MHz apart,
        // so the drag follows the pointer without snapping to samples.
        QVERIFY(std::abs(key - p.display->xAxis->pixelToCoord(tip.x() + 80)) < 1.0);
        QTest::mouseRelease(p.display.get(), Qt::LeftButton, {}, (tip + QPointF(80, 18)).toPoint());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(p.display->draggedMarkerKey(), -1);
    }

    void touchDragResetThenDragElsewhere()
    {
        PlotBench p;
        QVERIFY(p.show());
        QVERIFY(p.display->addMarkerVisual(p.id, 3, 100));
        QVERIFY(p.display->addMarkerVisual(p.id, 5, 300));
        p.display->replot(QCustomPlot::rpImmediateRefresh);
        const QPointF tip3 = p.markerTip(3) + QPointF(0, -3);
        const QPointF tip5 = p.markerTip(5) + QPointF(0, -3);
        QSignalSpy moved(p.display.get(), &RectangularDisplay::markerKeyPositionChanged);

        // The temporary touch sequence sends its event when it is destroyed at the end of the
        // statement, so each of these statements delivers one separate touch event.
        QTest::touchEvent(p.display.get(), device).press(0, tip3.toPoint(), p.display.get());
        QCOMPARE(p.display->draggedMarkerKey(), p.id * 100 + 3);
        QTest::touchEvent(p.display.get(), device)
            .move(0, (tip3 + QPointF(40, 0)).toPoint(), p.display.get());
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.last().at(1).toInt(), 3);
        // Resets the controller in mid-drag, with finger 0 still down and no release sent. The
        // dragged key must be cleared by the reset alone.
        p.display->touchController()->reset();
        QCOMPARE(p.display->draggedMarkerKey(), -1);

        // A mouse drag on empty plot area moves no marker.
        moved.clear();
        const QPoint empty(400, 100);
        QTest::mousePress(p.display.get(), Qt::LeftButton, {}, empty);
        p.move(empty + QPointF(50, 0));
        QTest::mouseRelease(p.display.get(), Qt::LeftButton, {}, empty + QPoint(50, 0));
        QCOMPARE(moved.count(), 0);

        // A touch drag of marker 5 moves marker 5 only.
        QTest::touchEvent(p.display.get(), device).press(1, tip5.toPoint(), p.display.get());
        QTest::touchEvent(p.display.get(), device)
            .move(1, (tip5 + QPointF(-40, 0)).toPoint(), p.display.get());
        QTest::touchEvent(p.display.get(), device)
            .release(1, (tip5 + QPointF(-40, 0)).toPoint(), p.display.get());
        // Without this check the loop would pass on an empty list.
        QVERIFY(moved.count() >= 1);
        for (const QList<QVariant> &args : moved)
            QCOMPARE(args.at(1).toInt(), 5);
        QCOMPARE(p.display->draggedMarkerKey(), -1);
    }

    void wheelChangesScaleInsideThePlot()
    {
        PlotBench p;
        QVERIFY(p.show());
        const QPoint inside = p.display->axisRect()->rect().center();
        // An angle delta of 120 is one wheel notch. Forward lowers the scale by 1, from 10 to 9.
        QWheelEvent forward(QPointF(inside), QPointF(p.display->mapToGlobal(inside)), QPoint(),
                            QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(p.display.get(), &forward);
        QCOMPARE(p.traces->scale(p.id), 9.0);
        // Two notches back in a single event must count as two steps: 9 becomes 11, not 10.
        QWheelEvent many(QPointF(inside), QPointF(p.display->mapToGlobal(inside)), QPoint(), QPoint(0, -240),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(p.display.get(), &many);
        QCOMPARE(p.traces->scale(p.id), 11.0);
        const QRect plotArea = p.display->axisRect()->rect();
        // Makes sure the point 3 px right of the plot area still lies in the widget, so that the
        // unchanged scale below is due to the margin.
        QVERIFY(plotArea.right() + 3 < p.display->width());
        const QPoint outside(plotArea.right() + 3, plotArea.center().y());
        QWheelEvent margin(QPointF(outside), QPointF(p.display->mapToGlobal(outside)), QPoint(),
                           QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(p.display.get(), &margin);
        QCOMPARE(p.traces->scale(p.id), 11.0);
    }

    // A double click asks for the local peak only near the curve.
    void doubleClickHonoursVerticalTolerance()
    {
        PlotBench p;
        QVERIFY(p.show());
        QCPGraph *graph = p.display->graphForTrace(p.id);
        QVERIFY(graph);
        // The centre of a QRect has whole coordinates, so the int(x) in the clicks does not shift
        // them away from the x used for the expected limits.
        const double x = p.display->axisRect()->rect().center().x();
        const double curveY = graph->valueAxis()->coordToPixel(-50.0);
        QSignalSpy peak(p.display.get(), &RectangularDisplay::activeTraceLocalPeakDoubleClicked);
        QTest::mouseDClick(p.display.get(), Qt::LeftButton, {}, QPoint(int(x), int(curveY) - 25));
        QCOMPARE(peak.count(), 1);
        // Arguments 2 and 3 of the signal are the ends of the search window, h pixels to either
        // side of the click, converted to frequency. A deviation below 1 kHz is accepted.
        const double h = p.display->doubleClickPeakHalfWidthPx();
        QVERIFY(std::abs(peak.last().at(2).toDouble() - p.display->xAxis->pixelToCoord(x - h)) < 1e3);
        QVERIFY(std::abs(peak.last().at(3).toDouble() - p.display->xAxis->pixelToCoord(x + h)) < 1e3);
        // The distance is taken from the display's own tolerance, so this click stays 20 px
        // outside it if the tolerance changes. The count must remain at 1.
        const double far = p.display->activeTraceDoubleClickYTolerancePx() + 20;
        QTest::mouseDClick(p.display.get(), Qt::LeftButton, {}, QPoint(int(x), int(curveY - far)));
        QCOMPARE(peak.count(), 1);
    }

    // A power sweep kept in the order the user asked for, high to low.
    void descendingPowerSweepLookups()
    {
        PlotBench p;
        // The bench starts as a frequency sweep, so sweep type, axis and samples are all replaced
        // here before the window is shown.
        p.traces->applySweepType(TraceManager::Power, true, 0);
        p.display->setPowerSweepAxis(10.0, -10.0, 5);
        TraceFrame f;
        f.sParam = int(SParam::S11);
        const QVector<double> db{-1, -2, -3, -4, -5};
        for (int i = 0; i < 5; ++i) {
            // The stimulus values run 10, 5, 0, -5, -10 and match the five-point axis set above.
            f.x << 10.0 - 5.0 * i;
            f.re << std::pow(10.0, db.at(i) / 20.0);
            f.im << 0.0;
        }
        f.authoritative = f.completeSnapshot = true;
        p.display->clearStaleTraces({f});
        p.traces->applyTraceDataBatch({f});
        QVERIFY(p.show());
        const TraceSamples *data = p.traces->traceData(p.id);
        QVERIFY(data);
        // Graph keys count samples in sweep order: -4 lies 14 below the start, and 14 / 5 = 2.8.
        QVERIFY(std::abs(p.display->graphKeyForStimulus(*data, -4.0) - 2.8) < 1e-9);
        QVERIFY(p.display->hasDisplayDataAtKey(p.id, -4.0));
        double value = 0.0;
        QVERIFY(p.display->displayValueAtKey(p.id, -4.0, value));
        // Position 2.8 lies between -3 dB and -4 dB, giving -3 - 0.8 = -3.8. The interpolation is
        // done in dB; mixing linear amplitudes would give about -3.79 and fail.
        QVERIFY2(std::abs(value + 3.8) < 1e-6, qPrintable(QString::number(value)));
        // 12 lies beyond the sweep's upper end, so there is no value and nothing is extrapolated.
        QVERIFY(!p.display->displayValueAtKey(p.id, 12.0, value));
        const TraceManager::PeakSearchResult peak = p.display->markerPlacementPosition(p.id);
        QVERIFY(peak.found);
        // The highest level, -1 dB, is the first sample. Index 0 with x = 10 shows that the data
        // was not sorted into ascending order.
        QCOMPARE(peak.index, 0);
        QCOMPARE(peak.x, 10.0);
    }

    void synthesizedMouseEvents()
    {
        PlotBench p;
        QVERIFY(p.show());
        struct Recorder : QObject
        {
            QVector<QMouseEvent> events;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress ||
                    e->type() == QEvent::MouseButtonRelease)
                    events.push_back(*static_cast<QMouseEvent *>(e));
                // Returning false lets the display handle the event as usual.
                return false;
            }
        } recorder;
        p.display->installEventFilter(&recorder);
        p.display->sendSynthesizedMouseEvent(QEvent::MouseMove, QPointF(100, 100));
        p.display->sendSynthesizedMouseEvent(QEvent::MouseButtonRelease, QPointF(100, 100));
        p.display->sendSynthesizedMouseEvent(QEvent::KeyPress, QPointF(100, 100)); // ignored
        // The KeyPress call must add no mouse event to the two before it.
        QCOMPARE(recorder.events.size(), 2);
        QCOMPARE(recorder.events.at(0).button(), Qt::NoButton);
        QCOMPARE(recorder.events.at(0).buttons(), Qt::MouseButtons(Qt::LeftButton));
        QCOMPARE(recorder.events.at(0).source(), Qt::MouseEventSynthesizedByApplication);
        // A release names the button that went up and no longer lists it as held, the reverse of
        // the move above.
        QCOMPARE(recorder.events.at(1).button(), Qt::LeftButton);
        QCOMPARE(recorder.events.at(1).buttons(), Qt::MouseButtons(Qt::NoButton));
        p.display->removeEventFilter(&recorder);
    }

    // Two taps on the curve: the second one is a double click asking for the local peak.
    void doubleTapOnTheCurve()
    {
        PlotBench p;
        QVERIFY(p.show());
        QCPGraph *graph = p.display->graphForTrace(p.id);
        const QPoint onCurve(p.display->axisRect()->rect().center().x(),
                             int(graph->valueAxis()->coordToPixel(-50.0)));
        QSignalSpy peak(p.display.get(), &RectangularDisplay::activeTraceLocalPeakDoubleClicked);
        QTest::touchEvent(p.display.get(), device).press(0, onCurve, p.display.get());
        QTest::touchEvent(p.display.get(), device).release(0, onCurve, p.display.get());
        // The second tap lands 3 px beside the first, as a real finger would, and must still pair
        // with it.
        QTest::touchEvent(p.display.get(), device).press(0, onCurve + QPoint(3, 0), p.display.get());
        QTest::touchEvent(p.display.get(), device).release(0, onCurve + QPoint(3, 0), p.display.get());
        QCOMPARE(peak.count(), 1);
    }

    void smithOverviewSize()
    {
        PlotBench p;
        QVERIFY(p.show());
        const QSize rectangular = p.display->localZoomOverviewSize();
        QVERIFY(p.traces->setTraceDisplayFormat(p.id, TraceManager::FormatSmithImpedanceRj));
        // Polls with the event loop running, so the change of view may complete after the call
        // returns.
        QTRY_VERIFY(p.display->smithViewActive());
        const QRect r = p.display->axisRect()->rect();
        // The drawing is fitted into 248 by 148 px with its proportions kept, plus 6 px on each
        // side. A 700 by 400 plot is limited by its width: 248 by 142, so 260 by 154 in all.
        const double s = std::min(148.0 / r.height(), 248.0 / r.width());
        const QSize expected(int(std::floor(r.width() * s + 0.5)) + 12,
                             int(std::floor(r.height() * s + 0.5)) + 12);
        QCOMPARE(p.display->localZoomOverviewSize(), expected);
        QImage image(expected, QImage::Format_ARGB32);
        // The black background makes any bright pixel proof that something was drawn there.
        image.fill(Qt::black);
        QPainter painter(&image);
        QVERIFY(p.display->paintLocalZoomOverview(&painter,
                                                  QRectF(QPointF(6, 6), QSizeF(expected - QSize(12, 12))),
                                                  QCPRange(-1.05, 1.05), QCPRange(-1.05, 1.05)));
        painter.end();
        // The unit circle passes through the middle of the left edge of the drawing.
        const QColor edge =
            image.pixelColor(6 + int((expected.width() - 12) * (0.05 / 2.1)), expected.height() / 2);
        // The range starts at -1.05 and the circle meets the axis at -1, which is 0.05 / 2.1 or
        // about 2.4 % of the width. For a drawing 248 px wide that is column 6 + 5 = 11.
        QVERIFY(edge.lightness() > 60);
        Q_UNUSED(rectangular)
    }

    // The zoom rectangle is drawn while it is dragged and leaves nothing behind once it ends.
    void zoomRectangleShowsOnlyWhileDragged()
    {
        PlotBench p;
        QVERIFY(p.show());
        p.display->setLocalZoomEnabled(true);
        QCOMPARE(p.display->selectionRectMode(), QCP::srmCustom);
        const QRect axis = p.display->axisRect()->rect();
        const QPoint from = axis.topLeft() + QPoint(40, 40);
        const QPoint to = from + QPoint(240, 160);
        // Pixels along the rectangle's top edge that differ from a plot without it.
        const QImage plain = p.display->grab().toImage();
        // Compares the row at from.y() with the plain image and leaves out 4 px at each end, so
        // 232 of the 240 columns are counted.
        const auto changedOnEdge = [&](const QImage &image) {
            int changed = 0;
            for (int x = from.x() + 4; x < to.x() - 4; ++x)
                changed += image.pixel(x, from.y()) != plain.pixel(x, from.y());
            return changed;
        };
        QTest::mousePress(p.display.get(), Qt::LeftButton, {}, from);
        // The product is formed before the division, so the steps are thirds of the way. An
        // integer step / 3 would stay 0 until the last step.
        for (int step = 1; step <= 3; ++step)
            p.move(from + (to - from) * step / 3);
        QVERIFY(p.display->selectionRect()->isActive());
        // At least a quarter of the edge, more than 60 pixels, has to differ, so the line need not
        // change every pixel.
        QVERIFY2(changedOnEdge(p.display->grab().toImage()) > (to.x() - from.x()) / 4, "no rectangle");
        // Drags back to a smaller rectangle, 180 px wide. The scan still covers the old width, so
        // the threshold drops to 30 pixels.
        p.move(to + QPoint(-60, -40));
        QVERIFY(changedOnEdge(p.display->grab().toImage()) > (to.x() - from.x()) / 8);
        p.display->selectionRect()->cancel();
        p.display->replot(QCustomPlot::rpImmediateRefresh);
        // Exactly zero is required: one leftover pixel of the rectangle's top edge fails the test.
        QCOMPARE(changedOnEdge(p.display->grab().toImage()), 0);
    }

    // A marker drag on the Smith chart suspends the zoom rectangle by setting the mode to srmNone.
    // Each way of ending the drag has to restore srmCustom, or zooming would stay disabled.
    void smithMarkerDragGivesZoomRectangleBack()
    {
        PlotBench p;
        QVERIFY(p.show());
        QVERIFY(p.display->smithChart());
        p.display->setLocalZoomEnabled(true);
        QCOMPARE(p.display->selectionRectMode(), QCP::srmCustom);
        // The chart's signal is emitted directly, so the drag state starts without a real marker
        // under the pointer.
        emit p.display->smithChart()->markerDragStarted(p.id, 1);
        QCOMPARE(p.display->selectionRectMode(), QCP::srmNone);
        QTest::mouseRelease(p.display.get(), Qt::LeftButton, {}, QPoint(300, 200));
        QCOMPARE(p.display->selectionRectMode(), QCP::srmCustom);

        // Ended by a touch cancel.
        emit p.display->smithChart()->markerDragStarted(p.id, 1);
        QTouchEvent cancel(QEvent::TouchCancel, device);
        QApplication::sendEvent(p.display.get(), &cancel);
        QCOMPARE(p.display->selectionRectMode(), QCP::srmCustom);

        // Ended by switching the gestures off.
        emit p.display->smithChart()->markerDragStarted(p.id, 1);
        p.display->setTouchGesturesEnabled(false);
        QCOMPARE(p.display->selectionRectMode(), QCP::srmCustom);
        QVERIFY(!p.display->isSmithMarkerDragActive());
    }

    // Qt Test calls this first and then runs the test of the same name once per row. QFETCH finds
    // the value by the column name and type given here.
    void gestureEndsWhenThePlotChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("time domain on") << QStringLiteral("tdr");
        QTest::newRow("trace removed") << QStringLiteral("removed");
        QTest::newRow("Smith view") << QStringLiteral("smith");
        QTest::newRow("gestures off") << QStringLiteral("off");
        // The control row: no branch runs and the drag must survive, which shows that the other
        // rows end it through their change and not by chance.
        QTest::newRow("nothing: the drag goes on") << QString();
    }

    // A finger dragging a marker lets go of it when the axis, the trace or the view under it
    // changes: the rest of the touch moves nothing.
    void gestureEndsWhenThePlotChanges()
    {
        QFETCH(QString, change);
        PlotBench p;
        QVERIFY(p.show());
        QVERIFY(p.display->addMarkerVisual(p.id, 3, 100));
        p.display->replot(QCustomPlot::rpImmediateRefresh);
        const QPointF tip = p.markerTip(3) + QPointF(0, -3);
        QVERIFY(p.display->isLocalZoomAvailable());
        QTest::touchEvent(p.display.get(), device).press(0, tip.toPoint(), p.display.get());
        // Confirms that the drag really started; otherwise the checks for an ended drag would pass
        // without testing anything.
        QCOMPARE(p.display->draggedMarkerKey(), p.id * 100 + 3);
        QCOMPARE(p.display->touchController()->state(), RectangularTouchGestureController::MarkerDrag);
        QVERIFY(!p.display->isLocalZoomAvailable()); // no zoom rectangle while a marker moves

        if (change == QLatin1String("tdr"))
            p.traces->setTimeDomainView(true);
        else if (change == QLatin1String("removed"))
            QVERIFY(p.traces->removeTrace(p.id));
        else if (change == QLatin1String("smith"))
            QVERIFY(p.traces->setTraceDisplayFormat(p.id, TraceManager::FormatSmithImpedanceRj));
        else if (change == QLatin1String("off"))
            p.display->setTouchGesturesEnabled(false);

        const bool ended = !change.isEmpty();
        // Compares two booleans, so one line covers both outcomes: Idle where a change was made,
        // not Idle in the control row.
        QCOMPARE(p.display->touchController()->state() == RectangularTouchGestureController::Idle, ended);
        QCOMPARE(p.display->draggedMarkerKey() == -1, ended);
        // Created after the change, so it counts only what the remaining touch causes.
        QSignalSpy moved(p.display.get(), &RectangularDisplay::markerKeyPositionChanged);
        QTest::touchEvent(p.display.get(), device).move(0, (tip + QPointF(40, 0)).toPoint(), p.display.get());
        QCOMPARE(moved.isEmpty(), ended);
        // The finger is lifted in every row, including those where the drag has already ended, and
        // the marker must be free afterwards.
        QTest::touchEvent(p.display.get(), device)
            .release(0, (tip + QPointF(40, 0)).toPoint(), p.display.get());
        QCOMPARE(p.display->draggedMarkerKey(), -1);
        // Zoom becomes available again once the drag is over, even with the trace removed. The
        // Smith view is the exception.
        QCOMPARE(p.display->isLocalZoomAvailable(), change != QLatin1String("smith"));
    }
};

// Provides main() with a QApplication, which the widgets need. The moc include must follow because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestInteractiveDisplay)
#include "tst_interactivedisplay.moc"
