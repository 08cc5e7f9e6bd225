#ifndef LUMETRA_TRACES_TRACESAMPLES_H
#define LUMETRA_TRACES_TRACESAMPLES_H

#include <QVector>

// The complex samples of one trace; implicitly shared, so handing them out copies references.
struct TraceSamples
{
    QVector<double> x; // stimulus per point (Hz for frequency sweeps)
    QVector<double> re;
    QVector<double> im;
    QVector<double> magnitudeSquared; // optional |S|^2 per point; empty when not supplied
};

// One S-parameter of a delivered sweep, as the frame presentation hands it to the trace model.
struct TraceFrame
{
    int sParam = 0;
    QVector<double> x;
    QVector<double> re;
    QVector<double> im;
    QVector<double> magnitudeSquared;
    bool authoritative = false;
    bool completeSnapshot = false;
    bool atomicProgressive = false;
};

// Read-only access to trace data for displays and markers.
class ITraceDataProvider
{
public:
    virtual ~ITraceDataProvider() = default;
    virtual const TraceSamples *traceData(int traceId) const = 0;
    virtual bool valueAt(int traceId, double fractionalIndex, double *value) const = 0;
    virtual bool interpolatedPeak(int traceId, int index, double x, double *value) const = 0;
    virtual bool isReflection(int traceId) const = 0;
    // The trace's points stand on the sweep's stimulus (not on a time-domain axis).
    virtual bool onStimulusAxis(int traceId) const
    {
        Q_UNUSED(traceId)
        return true;
    }
};

#endif
