#ifndef LUMETRA_TESTS_CONTRAST_H
#define LUMETRA_TESTS_CONTRAST_H

// How well a text reads against its ground, as a reader sees it on screen.

#include <QColor>

class QImage;

namespace Contrast {

// The relative luminance of an sRGB colour, 0 (black) to 1 (white).
double relativeLuminance(const QColor &color);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double ratio(const QColor &a, const QColor &b);

struct Reading
{
    QColor ground; // the colour most of the picture has
    QColor ink;    // of the colours that cover a few pixels, the one that stands out most
    double ratio = 1.0;
};

// Reads a picture of one text: its ground and its ink. Colours that cover fewer than
// minimumPixels pixels (antialiased edges, a stray pixel) are not taken as ink.
Reading read(const QImage &picture, int minimumPixels = 3);

} // namespace Contrast

#endif
