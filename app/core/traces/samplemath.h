#ifndef LUMETRA_TRACES_SAMPLEMATH_H
#define LUMETRA_TRACES_SAMPLEMATH_H

#include <algorithm>
#include <cmath>
#include <limits>

// The arithmetic of one complex sample that plots, trace files and marker readouts share.
namespace SampleMath {

constexpr double DegreesPerRadian = 57.29577951308232;

// A zero magnitude has no dB value. Where a number must stand for it (a plotted point, a value
// written to a file) the magnitude is floored at 1e-20, so a zero sample is -400 dB, a value that
// autoscale and peak search can hold and that peak search knows as the floor. Where a text says
// the value (a marker's complex readout) it is the exact dB, minus infinity for a zero: "-Inf".
constexpr double MagnitudeFloor = 1e-20;
constexpr double FloorDb = -400.0;

inline double flooredDb(double magnitude)
{
    return 20.0 * std::log10(std::max(magnitude, MagnitudeFloor));
}

inline double exactDb(double magnitude)
{
    return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}

// The SWR of a reflection of this magnitude; a total reflection gives a large finite ratio.
inline double swrOf(double magnitude)
{
    const double gamma = std::clamp(magnitude, 0.0, 0.999999);
    return (1.0 + gamma) / std::max(1.0 - gamma, 1e-12);
}

} // namespace SampleMath

#endif
