#ifndef LUMETRA_TRACES_FORMATVALUE_H
#define LUMETRA_TRACES_FORMATVALUE_H

#include "traces/samplemath.h"
#include "traces/traceformatinfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

// One complex sample in a point-wise display format. The whole-trace conversion and the
// decimation that converts only the points it keeps both use these, so they cannot differ.
namespace FormatValue {

inline double dbOf(double magnitude)
{
    return SampleMath::flooredDb(magnitude);
}

// Formats that read the supplied |S|^2 where it is usable instead of the samples' own magnitude.
inline bool readsMagnitudeSquared(int format)
{
    const TraceFormats::Decimation d = TraceFormats::decimationOf(format);
    return d == TraceFormats::Decimation::Magnitude || d == TraceFormats::Decimation::MagnitudeDb;
}

inline bool readsMagnitude(int format)
{
    const TraceFormats::Decimation d = TraceFormats::decimationOf(format);
    return d != TraceFormats::Decimation::Angle && d != TraceFormats::Decimation::Direct;
}

// The magnitude of a sample; m2 is its |S|^2 when the format reads one, NaN otherwise.
inline double magnitudeOf(double re, double im, double m2)
{
    if (std::isfinite(m2) && m2 >= 0.0)
        return std::sqrt(m2);
    return std::hypot(re, im);
}

// The display value of a sample of magnitude mag (ignored by the formats that do not read it).
// Every format names its formula here, with no default: a format added to the table does not
// build until it has one (the core builds with -Werror=switch).
inline double valueOf(TraceManager::TraceDataFormat format, bool reflection, double re, double im, double mag)
{
    switch (format) {
    case TraceManager::FormatMagnitudeDb:
    case TraceManager::FormatSmithImpedanceRj:
    case TraceManager::FormatSmithAdmittanceGjB:
    case TraceManager::FormatSmithLinPhase:
    case TraceManager::FormatSmithLogPhase:
    case TraceManager::FormatSmithRealImg:
    case TraceManager::FormatPolarChart:
    case TraceManager::FormatTdrImpulseDb:
    case TraceManager::FormatTdrImpulseLinear:
    case TraceManager::FormatTdrStep:
    case TraceManager::FormatTdrImpedance:
        return dbOf(mag);
    case TraceManager::FormatMagnitudeLinear:
        return mag;
    case TraceManager::FormatPhaseDeg:
        return std::atan2(im, re) * SampleMath::DegreesPerRadian;
    case TraceManager::FormatPhaseRad:
        return std::atan2(im, re);
    case TraceManager::FormatReal:
        return re;
    case TraceManager::FormatImaginary:
        return im;
    case TraceManager::FormatSWR:
        return reflection ? SampleMath::swrOf(mag) : dbOf(mag);
    case TraceManager::FormatReturnLoss:
        return reflection ? -dbOf(mag) : dbOf(mag);
    case TraceManager::FormatUnwrappedPhase:
    case TraceManager::FormatGroupDelay:
        break; // values of the whole trace, computed before any single point is read
    }
    return std::numeric_limits<double>::quiet_NaN();
}

} // namespace FormatValue

#endif
