/*
 * Recognises a drawn curve by colour and counts the columns it reaches, treating each pixel as a
 * point in RGB space.
 */
#include "curvepixels.h"

#include <QImage>

namespace CurvePixels {

bool onCurve(const QColor &pixel, const QColor &ground, const QColor &colour)
{
    const double dr = colour.red() - ground.red(), dg = colour.green() - ground.green(),
                 db = colour.blue() - ground.blue();
    const double length2 = dr * dr + dg * dg + db * db;
    // Equal ground and colour give no direction to project on, and would divide by zero.
    if (length2 <= 0.0)
        return false;
    const double pr = pixel.red() - ground.red(), pg = pixel.green() - ground.green(),
                 pb = pixel.blue() - ground.blue();
    // t is the fraction of the way from ground to colour. On black with colour (200, 0, 0), pixel
    // (100, 60, 0) has t 0.5 but lies 60 off the line, over the limit of 50.
    const double t = (pr * dr + pg * dg + pb * db) / length2;
    const double er = pr - t * dr, eg = pg - t * dg, eb = pb - t * db;
    return t > 0.33 && er * er + eg * eg + eb * eb < 50.0 * 50.0;
}

int columns(const QImage &image, const QRect &area, const QColor &ground, const QColor &colour, int from,
            int to)
{
    int found = 0;
    for (int x = from; x < to; ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (onCurve(image.pixelColor(x, y), ground, colour)) {
                ++found;
                // One hit is enough, so a steep curve counts once per column.
                break;
            }
    return found;
}

} // namespace CurvePixels
