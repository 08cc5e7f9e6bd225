#ifndef LUMETRA_TESTS_SLOWSWEEP_H
#define LUMETRA_TESTS_SLOWSWEEP_H

// A slow sweep in the main window, caught mid-way (for tests that link the application library).

#include "curvepixels.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "mainwindow/mainwindow.h"

#include <QImage>
#include <QString>
#include <QtTest>
#include <qcustomplot.h>

namespace SlowSweep {

// 201 points from 1 to 4 GHz at IFBW 100 Hz: a couple of seconds a sweep.
inline void start(MainWindow &window)
{
    VnaAsyncConfigurator::FreqSweepProfile profile;
    profile.startFreq = 1e9;
    profile.stopFreq = 4e9;
    profile.points = 201;
    profile.ifbw = 100;
    window.configurator()->setFrequencySweep(profile, 0, VnaAsyncConfigurator::FrequencyEdit::Points);
    window.configurator()->startAcquisition();
}

// Whether the plot's active trace holds a sweep of the slow settings.
inline bool swept(RectPlotContext *plot)
{
    const TraceSamples *data = plot->traceManager->traceData(plot->traceManager->activeTraceId());
    return data && data->x.size() == 201 && data->x.first() == 1e9;
}

// Waits until the plot's sweep cursor passes the middle of a sweep after a complete one was drawn.
inline bool reachMidway(RectPlotContext *plot)
{
    QCPItemText *cursor = plot->display->sweepPositionIndicator();
    const auto midway = [cursor]() {
        const double x = cursor->position->coords().x();
        return cursor->visible() && x > 2.0e9 && x < 3.0e9;
    };
    return QTest::qWaitFor([&midway] { return !midway(); }, 60000) && QTest::qWaitFor(midway, 60000);
}

// What is wrong in the window's picture with the plot mid-way: empty where all is well; else where
// its trace is missing, left of its cursor (the sweep in progress) or right of it (the last one).
inline QString gapAroundCursor(const QImage &image, QWidget *window, RectPlotContext *plot)
{
    RectangularDisplay *display = plot->display;
    const QCPItemText *cursor = display->sweepPositionIndicator();
    if (!cursor->visible())
        return QStringLiteral("no sweep cursor");
    const QPoint origin = display->mapTo(window, QPoint());
    const QRect area = display->axisRect()->rect().adjusted(1, 1, -1, -1).translated(origin);
    const int cursorX = origin.x() + int(display->xAxis->coordToPixel(cursor->position->coords().x()));
    const QColor ground = image.pixelColor(area.left() + 3, area.top() + 3);
    const QColor colour = plot->palette.first();
    const int left = CurvePixels::columns(image, area, ground, colour, area.left() + 2, cursorX - 15);
    const int right = CurvePixels::columns(image, area, ground, colour, cursorX + 15, area.right() - 2);
    if (left * 10 > (cursorX - 17 - area.left()) * 8 && right * 10 > (area.right() - 17 - cursorX) * 8)
        return QString();
    return QStringLiteral("cursor at x %1 of %2..%3: trace in %4 columns left, %5 right")
        .arg(cursorX)
        .arg(area.left())
        .arg(area.right())
        .arg(left)
        .arg(right);
}

} // namespace SlowSweep

#endif
