#ifndef LUMETRA_BENCH_LEGACYDISPLAY_H
#define LUMETRA_BENCH_LEGACYDISPLAY_H

#include "traces/displayresample.h"

// The earlier min/max decimation, the baseline beside today's in the same run.
ResampledCurve legacyDecimateMinMax(const QVector<double> &x, const QVector<double> &y,
                                    const DisplayResampleParams &p);

#endif
