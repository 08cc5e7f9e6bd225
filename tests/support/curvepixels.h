#ifndef LUMETRA_TESTS_CURVEPIXELS_H
#define LUMETRA_TESTS_CURVEPIXELS_H

// Where a plot's curve shows in a picture of it.

#include <QColor>
#include <QRect>

class QImage;

namespace CurvePixels {

// Whether a pixel belongs to a curve of colour drawn on ground: at least a third of the way from
// the ground to the colour and not off towards another hue (a thin antialiased line is seldom
// drawn at its full colour).
bool onCurve(const QColor &pixel, const QColor &ground, const QColor &colour);

// How many columns x in [from, to) of the picture hold the curve somewhere between area's top
// and bottom.
int columns(const QImage &image, const QRect &area, const QColor &ground, const QColor &colour, int from,
            int to);

} // namespace CurvePixels

#endif
