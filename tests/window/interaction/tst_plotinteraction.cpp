/*
 * Checks the plot interaction arithmetic and the wheel button that feeds it, from plain numbers up
 * to painted pixels. The arithmetic half calls free functions directly: stimulus to point index,
 * wheel steps to trace scale, scale snapping, Smith view ranges and legend texts. The widget half
 * sends hand-made mouse and wheel events to a shown WheelButton, then reads its signals,
 * direction, glow and grabbed image. Slots ending in _data fill a table, and Qt Test runs the slot
 * of the same name once per row, so column names and types must match the QFETCH lines. Each slot
 * builds its own objects, so the slots can run in any order.
 */
#include "display/plotinteraction.h"
#include "display/wheelbutton.h"
#include "testpaths.h"
#include "traces/tracemanager.h"

#include <QDir>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QtTest>

using namespace PlotInteraction;

class TestPlotInteraction : public QObject
{
    Q_OBJECT

private slots:
    void powerSweepIndex_data()
    {
        QTest::addColumn<QVector<double>>("stimulus");
        QTest::addColumn<double>("key");
        QTest::addColumn<double>("index");
        const QVector<double> up{-10, -5, 0, 5, 10};
        const QVector<double> down{10, 5, 0, -5, -10};
        QTest::newRow("on a point") << up << -5.0 << 1.0;
        // The index is fractional between points: -4 lies one fifth of the way from -5 (index 1)
        // to 0 (index 2), which gives 1.2.
        QTest::newRow("between") << up << -4.0 << 1.2;
        // A key outside the sweep is held at the nearest end, index 0 or 4 here, and is not
        // extrapolated.
        QTest::newRow("below") << up << -20.0 << 0.0;
        QTest::newRow("above") << up << 20.0 << 4.0;
        QTest::newRow("last") << up << 10.0 << 4.0;
        // A sweep from high to low power keeps its order: index 0 is +10 dBm.
        QTest::newRow("descending between") << down << -4.0 << 2.8;
        QTest::newRow("descending on a point") << down << 5.0 << 1.0;
        QTest::newRow("descending first") << down << 10.0 << 0.0;
        QTest::newRow("descending beyond start") << down << 20.0 << 0.0;
        QTest::newRow("descending beyond end") << down << -20.0 << 4.0;
        // A single point leaves no interval to interpolate in, so the index is 0 even though the
        // key 7 differs from the stimulus 3.
        QTest::newRow("one point") << QVector<double>{3.0} << 7.0 << 0.0;
    }

    void powerSweepIndex()
    {
        QFETCH(QVector<double>, stimulus);
        QFETCH(double, key);
        QFETCH(double, index);
        QVERIFY(qAbs(pointIndexForStimulus(stimulus, key) - index) < 1e-12);
    }

    void powerSweepIndexRefusesNothing()
    {
        // No stimulus or a NaN key yields NaN as the "no index" answer. It has to be tested with
        // isnan, since NaN compares unequal even to itself.
        QVERIFY(std::isnan(pointIndexForStimulus({}, 1.0)));
        QVERIFY(std::isnan(pointIndexForStimulus({1, 2}, qQNaN())));
    }

    void wheelScale_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("steps");
        QTest::addColumn<double>("expected");
        const int db = TraceManager::FormatMagnitudeDb;
        const int lin = TraceManager::FormatMagnitudeLinear;
        // Positive steps shrink the scale and negative ones enlarge it. For decibels the step
        // depends on the size: 1 above 1 dB, 0.1 from 1 dB down, 0.01 from 0.1 dB down. A value on
        // a boundary takes the finer step going forward, so 1 becomes 0.9 and 0.1 becomes 0.09.
        QTest::newRow("10 dB forward") << db << 10.0 << 1.0 << 9.0;
        QTest::newRow("10 dB back") << db << 10.0 << -1.0 << 11.0;
        QTest::newRow("1 dB forward") << db << 1.0 << 1.0 << 0.9;
        QTest::newRow("0.1 dB forward") << db << 0.1 << 1.0 << 0.09;
        // 0.01 dB is the floor, so a forward step leaves it where it is.
        QTest::newRow("0.01 dB forward") << db << 0.01 << 1.0 << 0.01;
        // Steps apply one after another: 10, 9, 8, 7.
        QTest::newRow("three notches") << db << 10.0 << 3.0 << 7.0;
        // Linear magnitude is held between 1 and 100, so a step past either end changes nothing.
        QTest::newRow("linear at 1") << lin << 1.0 << 1.0 << 1.0;
        QTest::newRow("linear at 100 back") << lin << 100.0 << -1.0 << 100.0;
        // This format scales by ratio instead of by a fixed amount: one step forward divides by
        // 1.2.
        QTest::newRow("tdr step") << int(TraceManager::FormatTdrStep) << 0.2 << 1.0 << 0.2 / 1.2;
        // A NaN scale counts as 1, so the result matches the "1 dB forward" row.
        QTest::newRow("nan scale") << db << qQNaN() << 1.0 << 0.9;
    }

    void wheelScale()
    {
        QFETCH(int, format);
        QFETCH(double, current);
        QFETCH(double, steps);
        QFETCH(double, expected);
        QVERIFY2(qAbs(wheelTraceScale(format, current, steps) - expected) < 1e-9,
                 qPrintable(QString::number(wheelTraceScale(format, current, steps))));
    }

    void wheelStepsAreCapped()
    {
        // 500 notches back from 0.01 dB: at most 256 steps of the finest sizes.
        const double v = wheelTraceScale(TraceManager::FormatMagnitudeDb, 0.01, -500.0);
        // 9 steps of 0.01 to 0.1, 9 of 0.1 to 1, then whole dB: 256 - 18 = 238 → capped at 100.
        QCOMPARE(v, 100.0);
        // 18 steps reach 1 dB and the other 182 would give 183 dB, so the ceiling of 100 applies.
        const double w = wheelTraceScale(TraceManager::FormatMagnitudeDb, 0.01, -200.0);
        QCOMPARE(w, 100.0);
        const double u = wheelTraceScale(TraceManager::FormatMagnitudeDb, 0.01, -100.0);
        // This count stays below the ceiling and so shows the step sizes themselves: 18 steps to 1
        // dB, then 82 whole dB, making 83.
        QVERIFY(qAbs(u - 83.0) < 1e-9);
        // Exactly 256 steps are taken of a larger count.
        const double big = wheelTraceScale(TraceManager::FormatMagnitudeDb, 0.01, -1e9);
        QCOMPARE(big, 100.0);
        // One notch of zoom is a factor of 10/9, the same ratio as a scale going from 10 to 9.
        QVERIFY(qAbs(wheelZoomFactor(1.0) - 10.0 / 9.0) < 1e-15);
    }

    void snapScale_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("decibel");
        QTest::addColumn<double>("expected");
        // Decibel values snap to hundredths and linear ones to whole numbers, each held within its
        // limits: 0.004 would round to 0 but is raised to 0.01, and 250 is cut to 100.
        QTest::newRow("tiny dB") << 0.004 << true << 0.01;
        QTest::newRow("large linear") << 250.0 << false << 100.0;
        QTest::newRow("half away from zero") << 2.5 << false << 3.0;
        QTest::newRow("dB round") << 3.456 << true << 3.46;
        // Infinity falls back to 1 and is not clamped to the ceiling.
        QTest::newRow("not finite") << qInf() << true << 1.0;
    }

    void snapScale()
    {
        QFETCH(double, value);
        QFETCH(bool, decibel);
        QFETCH(double, expected);
        QCOMPARE(snapTraceScale(value, decibel), expected);
    }

    void smithRanges()
    {
        // At zoom 1 the shorter side spans 1.05 each way and the longer side grows with the aspect
        // ratio: 400 by 200 gives 2.1 by 1.05. The whole extent is in view, so the requested
        // centre of 0.5, 0.5 is pulled back to 0, 0.
        const SmithRanges r = smithViewRanges({0.5, 0.5}, 1.0, 400, 200);
        QVERIFY(qAbs(r.xLower + 2.1) < 1e-12 && qAbs(r.xUpper - 2.1) < 1e-12);
        QVERIFY(qAbs(r.yLower + 1.05) < 1e-12 && qAbs(r.yUpper - 1.05) < 1e-12);
        // Zoom is limited to 20, so asking for 40 gives a half width of 2.1 / 20 = 0.105.
        const SmithRanges z = smithViewRanges({0, 0}, 40.0, 400, 200);
        QVERIFY(qAbs(z.xUpper - 2.1 / 20) < 1e-12);
        // The centre cannot leave the chart: clamped to the half extent minus the view's half.
        const SmithRanges c = smithViewRanges({5, -5}, 2.0, 200, 400);
        // In a 200 by 400 view the half extents are 1.05 by 2.1, and zoom 2 halves the view to
        // 0.525 by 1.05. The centre can therefore move 0.525 sideways and 1.05 vertically, and
        // keeps the sign of the request.
        QVERIFY(qAbs((c.xLower + c.xUpper) / 2 - 0.525) < 1e-12);
        QVERIFY(qAbs((c.yLower + c.yUpper) / 2 + 1.05) < 1e-12);
    }

    void legendTexts()
    {
        // The first argument selects the unit and number format; a value with no text of its own,
        // such as 7, gives an empty string.
        QCOMPARE(markerLegendStimulusText(1, -10.0, false), QStringLiteral("-10.00dBm"));
        QCOMPARE(markerLegendStimulusText(3, 1.5, false), QStringLiteral("1.5 m"));
        QCOMPARE(markerLegendStimulusText(7, 1.5, false), QString());
        QString a, b, c;
        // The readout is split into number, unit and remainder. Only the complex Smith format
        // fills the third part here, and the "--" placeholder stays whole in the first part with
        // no unit. The same three strings serve every call, so each call has to overwrite what the
        // last one left.
        splitReadoutValue(TraceManager::FormatMagnitudeDb, QStringLiteral("-3.010 dB"), a, b, c);
        QCOMPARE(a, QStringLiteral("-3.010"));
        QCOMPARE(b, QStringLiteral("dB"));
        QVERIFY(c.isEmpty());
        splitReadoutValue(TraceManager::FormatSmithImpedanceRj, QStringLiteral("50.0 Ω +j 12.5 Ω"), a, b, c);
        QCOMPARE(c, QStringLiteral("+j 12.5 Ω"));
        splitReadoutValue(TraceManager::FormatMagnitudeDb, QStringLiteral("--"), a, b, c);
        QCOMPARE(a, QStringLiteral("--"));
        QVERIFY(b.isEmpty());
    }

    void wheelButtonLightsItsDirection_data()
    {
        QTest::addColumn<int>("dy");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("direction");
        // Screen y grows downwards, so a negative dy is an upward drag and gives direction 1. One
        // pixel is enough to set it.
        QTest::newRow("up") << -5 << QSize(123, 315) << 1;
        QTest::newRow("up a pixel") << -1 << QSize(123, 315) << 1;
        QTest::newRow("down") << 3 << QSize(123, 315) << -1;
        QTest::newRow("down a pixel") << 1 << QSize(123, 315) << -1;
        QTest::newRow("up, twice the size") << -4 << QSize(246, 630) << 1;
        QTest::newRow("down, twice the size") << 4 << QSize(246, 630) << -1;
        QTest::newRow("up, stretched tall") << -4 << QSize(123, 630) << 1;
    }

    // At the height of its glow the knob lights the three bars and the arrow on the side it turns
    // to, and only those, at any size.
    void wheelButtonLightsItsDirection()
    {
        QFETCH(int, dy);
        QFETCH(QSize, size);
        QFETCH(int, direction);
        WheelButton button;
        button.resize(size);
        button.show();
        const QPoint from(size.width() / 2, size.height() / 2);
        QTest::mousePress(&button, Qt::LeftButton, {}, from);
        // A move event names no button as its cause, but the held left button must be in its
        // button state for this to be a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&button, &move);
        QCOMPARE(button.direction(), direction);
        // Held at its peak rather than caught in flight.
        auto *animation = button.findChild<QVariantAnimation *>();
        QVERIFY(animation);
        // Pausing stops the clock, and setting the time still updates the value, so the grab sees
        // a fixed glow however slow the machine is.
        animation->pause();
        animation->setCurrentTime(272);
        QVERIFY2(button.glow() > 2.9, qPrintable(QString::number(button.glow())));
        const QImage image = button.grab().toImage();
        QTest::mouseRelease(&button, Qt::LeftButton, {}, from + QPoint(0, dy));
        // The drawing keeps its proportions and takes the smaller of the two ratios: 123 by 630
        // gives min(1, 2) = 1. It is centred across the width but measured from the top edge, so y
        // is scaled without an offset.
        const double s = std::min(size.width() / 123.0, size.height() / 315.0);
        const double cx = size.width() / 2.0;
        const QColor ink = button.palette().color(QPalette::ButtonText);
        // A point counts as lit when its three channel differences from the text colour add up to
        // less than 30, which leaves room for a glow just short of full.
        const auto lit = [&](double y) {
            const QColor c = image.pixelColor(int(cx), int(y * s));
            return qAbs(c.red() - ink.red()) + qAbs(c.green() - ink.green()) + qAbs(c.blue() - ink.blue()) <
                   30;
        };
        // Arrow centroids and bar middles in the knob's own 123 x 315 units.
        const bool up = direction > 0;
        QCOMPARE(lit(48), up);
        QCOMPARE(lit(261), !up);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(lit(59.5 + 8 * i) == up, qPrintable(QStringLiteral("upper bar %1").arg(i)));
            QVERIFY2(lit(232.5 + 8 * i) == !up, qPrintable(QStringLiteral("lower bar %1").arg(i)));
        }
        // Three bars a side and no more: beyond them the middle reads as the ground beside it.
        for (double y : {33.5, 81.5, 225.5, 254.5})
            QVERIFY2(image.pixelColor(int(cx), int(y * s)) == image.pixelColor(int(cx + 40 * s), int(y * s)),
                     qPrintable(QString::number(y)));
    }

    void wheelButtonDrag()
    {
        WheelButton button;
        button.resize(123, 315);
        button.show();
        QSignalSpy spy(&button, &WheelButton::deltaChanged);
        QTest::mouseMove(&button, QPoint(60, 150));
        QCOMPARE(spy.count(), 0); // no press: nothing
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(60, 150));
        QMouseEvent up(QEvent::MouseMove, QPointF(60, 145), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &up);
        QCOMPARE(spy.last().at(0).toInt(), 5);
        QCOMPARE(button.direction(), 1);
        // The delta runs from the previous move, not from the press, and ignores sideways travel.
        // Going from (60, 145) to (80, 145) gives 0, and on to y 148 gives -3, where measuring
        // from the press at 150 would give 2.
        QMouseEvent side(QEvent::MouseMove, QPointF(80, 145), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &side);
        QCOMPARE(spy.last().at(0).toInt(), 0);
        QMouseEvent down(QEvent::MouseMove, QPointF(80, 148), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &down);
        QCOMPARE(spy.last().at(0).toInt(), -3);
        QCOMPARE(button.direction(), -1);
        QVERIFY(button.isAnimating());
        // The lower bars light while the animation runs.
        QTRY_VERIFY(button.glow() > 2.0);
        const QImage lit = button.grab().toImage();
        // The picture is kept for viewing only; the checks below read the image in memory.
        lit.save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                 QStringLiteral("/wheelbutton-down.png"));
        const QColor lowerBar = lit.pixelColor(61, 232);
        const QColor upperBar = lit.pixelColor(61, 59);
        // Lit shapes are drawn in the full text colour, dim ones faded towards the button.
        QVERIFY2(qGray(lowerBar.rgb()) + 20 < qGray(upperBar.rgb()), "lower bars lit, upper dim");
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(80, 148));

        // A wheel notch is a step of its own, not a drag.
        QSignalSpy steps(&button, &WheelButton::stepRequested);
        // An angle delta of 120 is one standard wheel notch.
        QWheelEvent wheel(QPointF(60, 150), QPointF(button.mapToGlobal(QPoint(60, 150))), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        const int before = spy.count();
        QApplication::sendEvent(&button, &wheel);
        // An ignored wheel event would be passed on to a parent widget, so the button has to
        // accept it.
        QVERIFY(wheel.isAccepted());
        QCOMPARE(spy.count(), before);
        QCOMPARE(steps.count(), 1);
        QCOMPARE(steps.at(0).at(0).toInt(), 1);
        // Every notch is a step; a fine-grained wheel steps once per notch's worth of angle.
        for (int angle : {120, 60, 60, -120}) {
            QWheelEvent turn(QPointF(60, 150), QPointF(button.mapToGlobal(QPoint(60, 150))), QPoint(),
                             QPoint(0, angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&button, &turn);
        }
        // One step from the notch above plus three from the loop: 120 gives a step, the two 60s
        // add up to one, and -120 gives a step back.
        QCOMPARE(steps.count(), 4);
        QCOMPARE(steps.at(1).at(0).toInt(), 1);
        QCOMPARE(steps.at(2).at(0).toInt(), 1);
        QCOMPARE(steps.at(3).at(0).toInt(), -1);
    }
};

QTEST_MAIN(TestPlotInteraction)
#include "tst_plotinteraction.moc"
