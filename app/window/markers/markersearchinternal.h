#ifndef LUMETRA_MARKERS_MARKERSEARCHINTERNAL_H
#define LUMETRA_MARKERS_MARKERSEARCHINTERNAL_H

// What the marker search controller's source files share; nothing outside the controller includes it.

#include "markers/markersearchcontroller.h"

#include <cmath>

namespace MarkerSearchInternal {

constexpr double NaN = BandwidthSearchResult::NaN;

inline bool isFiniteValue(double v)
{
    return std::isfinite(v);
}

} // namespace MarkerSearchInternal

#endif
