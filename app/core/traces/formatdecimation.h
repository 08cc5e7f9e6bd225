#ifndef LUMETRA_TRACES_FORMATDECIMATION_H
#define LUMETRA_TRACES_FORMATDECIMATION_H

#include "traces/displayresample.h"
#include "traces/tracesamples.h"

// The curve resampleTraceForDisplay draws from a trace's values in a point-wise format
// (magnitude in dB or linear, SWR, return loss, phase, real, imaginary), made from the complex
// samples while converting only the points the curve keeps. A dense trace's min/max decimation
// picks each column's extremes on a key that orders the points as their values do (|S|^2 for
// the magnitude formats, a pseudo-angle for the phase); every point whose key lies within
// rounding of a column's extreme is converted, so ties and plateaus resolve exactly as on the
// converted values. Plots of the same width showing the same samples in the same format share
// one result.
//
// keys are the x values the curve is drawn at (the stimulus, or point numbers); reflection
// tells the S-parameter kind (SWR and return loss differ for transmissions). False when the
// curve needs every value (an unsupported format, interpolation, nothing to decimate): the
// caller converts the whole trace then.
bool resampleSamplesForDisplay(const QVector<double> &keys, const TraceSamples &samples, int format,
                               bool reflection, const DisplayResampleParams &p, ResampledCurve *out);

// Whether resampleSamplesForDisplay handles the format at all.
bool formatDecimatesFromSamples(int format);

#endif
