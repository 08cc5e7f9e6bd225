#ifndef LUMETRA_RUNTIME_FRAMEPRESENTATIONSINK_H
#define LUMETRA_RUNTIME_FRAMEPRESENTATIONSINK_H

#include "device/vnaasyncconfigurator.h"
#include "traces/tracemanager.h"
#include "traces/tracesamples.h"

#include <QVector>

// Where the connection handler puts what the plots show: the four plot contexts with their
// displays and trace managers, and the memory context. The plot context manager implements it;
// tests record the calls.
class IFramePresentationSink
{
public:
    virtual ~IFramePresentationSink() = default;

    // Trace data of the four plots.
    virtual void resetTraceData() = 0;
    virtual void resetTracesForNewSweep() = 0;
    virtual void applyPresentationSnapshot(const QVector<TraceFrame> &frames, bool resetFirst) = 0;
    virtual void applyTraceFrames(const QVector<TraceFrame> &frames, bool complete) = 0;
    virtual void setSweepProgress(double position, bool resetFirst, bool flag) = 0;
    virtual void handleTdrResult(const VnaAsyncConfigurator::StreamingFrame &frame) = 0;

    // Axes and labels of the four displays.
    virtual void setSweepMetrics(double speedHzPerSecond, double sweepTimeSeconds) = 0;
    virtual void setFrequencySweepAxis(double startHz, double stopHz, bool logarithmic) = 0;
    virtual void setPowerSweepAxis(double startDbm, double stopDbm, quint32 points) = 0;
    virtual void setCwAxis() = 0;
    virtual void setCwTimeOffset(double seconds) = 0;
    virtual void setCwPointInterval(double seconds) = 0;
    virtual void setCwPointCount(int points) = 0;

    // Progressive drawing of every display of the four plots.
    virtual void setProgressiveRenderingEnabled(bool enabled) = 0;
    virtual void setSweepProgressVisible(bool visible) = 0;
    virtual void completeProgressiveSweep() = 0;
    virtual void resetProgressiveCurves() = 0;

    // The trace managers of the four plots, then of the memory context.
    virtual void applySweepType(TraceManager::SweepType sweepType, bool changed, int origin) = 0;

    virtual bool isAuthoritativeMathRequired() const = 0;
    virtual double totalReplotTime() const = 0; // ms of the visible displays' last replots
    virtual int visibleContextCount() const = 0;
};

// The project archive's items restored from an archive and waiting for an instrument.
class IPendingArchiveItems
{
public:
    virtual ~IPendingArchiveItems() = default;
    virtual void applyPendingMemoryTrace() = 0;
    virtual void applyPendingCalibration() = 0;
};

#endif
