#ifndef LUMETRA_BENCH_TWOPORTSWEEP_H
#define LUMETRA_BENCH_TWOPORTSWEEP_H

#include "device/vnarecords.h"
#include "traces/tracemanager.h"

#include <QVector>
#include <cmath>
#include <complex>

// The benchmarks' two-port sweep: all four S-parameters from 1 MHz in 60 kHz steps, a 3 ns delay
// whose magnitude falls from 0.9 to 0.4 across the band: the frames in S-parameter order, and
// applied as one complete batch.
inline QVector<TraceFrame> twoPortFrames(int points)
{
    QVector<TraceFrame> frames;
    for (const auto sParam : VnaRecords::SParamOrder) {
        TraceFrame f;
        f.sParam = int(sParam);
        f.authoritative = true;
        f.completeSnapshot = true;
        f.x.resize(points);
        f.re.resize(points);
        f.im.resize(points);
        for (int i = 0; i < points; ++i) {
            const double frequency = 1e6 + i * 6e4;
            const std::complex<double> v = std::polar(0.9 - 0.5 * i / points, -2 * M_PI * 3e-9 * frequency);
            f.x[i] = frequency;
            f.re[i] = v.real();
            f.im[i] = v.imag();
        }
        frames.append(f);
    }
    return frames;
}

inline void fillTwoPort(TraceManager &manager, int points)
{
    manager.applyTraceDataBatch(twoPortFrames(points));
}

#endif
