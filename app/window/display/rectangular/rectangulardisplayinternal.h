/*
 * Helpers that check and measure a trace's x, real and imaginary arrays before they are used
 * together.
 */
#ifndef LUMETRA_DISPLAY_RECTANGULARDISPLAYINTERNAL_H
#define LUMETRA_DISPLAY_RECTANGULARDISPLAYINTERNAL_H

// What the rectangular display's trace files share; nothing outside the display includes it.

#include "display/rectangular/rectangulardisplay.h"

#include <algorithm>
#include <cmath>

namespace RectangularDisplayInternal {

// Guards index-by-index use: empty arrays, unequal lengths or a single NaN or infinity give false.
inline bool validTraceArrays(const QVector<double> &x, const QVector<double> &re, const QVector<double> &im)
{
    if (x.isEmpty() || x.size() != re.size() || x.size() != im.size())
        return false;
    for (int i = 0; i < x.size(); ++i)
        if (!std::isfinite(x.at(i)) || !std::isfinite(re.at(i)) || !std::isfinite(im.at(i)))
            return false;
    return true;
}

// The shortest array decides: sizes 201, 201 and 200 give 200.
inline int sampleCount(const TraceSamples *data)
{
    if (!data)
        return 0;
    return std::min({data->x.size(), data->re.size(), data->im.size()});
}

} // namespace RectangularDisplayInternal

#endif
