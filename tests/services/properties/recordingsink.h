/*
 * Implements the frame sink interface without drawing anything: hand-overs of frames, CW values
 * and the names of several reset and axis calls go into public lists that a test reads afterwards.
 * Both kinds of frame hand-over append to one list, so their relative order is kept. There is no
 * locking, so calls and reads belong on one thread.
 */
#ifndef LUMETRA_TESTS_RECORDINGSINK_H
#define LUMETRA_TESTS_RECORDINGSINK_H

#include "device/vnaasyncconfigurator.h"
#include "runtime/framepresentationsink.h"

#include <QStringList>

// Stands in for the plots: records what the connection handler hands over.
class RecordingSink : public IFramePresentationSink
{
public:
    // The progressive field tells the two sources apart: true comes from
    // applyPresentationSnapshot(), false from applyTraceFrames(). It also decides how the flag
    // field is to be read.
    struct Batch
    {
        bool progressive = false;
        bool flag = false; // resetFirst or complete
        QVector<TraceFrame> frames;
    };
    QList<Batch> batches;
    QStringList calls;
    // Returned unchanged by isAuthoritativeMathRequired(), so a test can switch the answer at any
    // moment.
    bool authoritativeRequired = false;
    QList<double> cwIntervals;
    QList<int> cwPointCounts;

    void resetTraceData() override { calls << QStringLiteral("resetTraceData"); }
    void resetTracesForNewSweep() override { calls << QStringLiteral("resetTracesForNewSweep"); }
    void applyPresentationSnapshot(const QVector<TraceFrame> &frames, bool resetFirst) override
    {
        batches.append({true, resetFirst, frames});
    }
    void applyTraceFrames(const QVector<TraceFrame> &frames, bool complete) override
    {
        batches.append({false, complete, frames});
    }
    void setSweepProgress(double, bool, bool) override {}
    void handleTdrResult(const VnaAsyncConfigurator::StreamingFrame &) override {}
    void setSweepMetrics(double, double) override {}
    void setFrequencySweepAxis(double, double, bool) override
    {
        calls << QStringLiteral("setFrequencySweepAxis");
    }
    void setPowerSweepAxis(double, double, quint32) override { calls << QStringLiteral("setPowerSweepAxis"); }
    void setCwAxis() override { calls << QStringLiteral("setCwAxis"); }
    void setCwTimeOffset(double) override {}
    void setCwPointInterval(double seconds) override { cwIntervals << seconds; }
    void setCwPointCount(int points) override { cwPointCounts << points; }
    void setProgressiveRenderingEnabled(bool) override {}
    void setSweepProgressVisible(bool) override {}
    void completeProgressiveSweep() override { calls << QStringLiteral("completeProgressiveSweep"); }
    void resetProgressiveCurves() override { calls << QStringLiteral("resetProgressiveCurves"); }
    void applySweepType(TraceManager::SweepType, bool, int) override {}
    bool isAuthoritativeMathRequired() const override { return authoritativeRequired; }
    double totalReplotTime() const override { return 0.0; }
    int visibleContextCount() const override { return 4; }

    // Counts one kind of hand-over. With two snapshots and one applyTraceFrames() call recorded,
    // true gives 2 and false gives 1.
    int countBatches(bool progressive) const
    {
        int n = 0;
        for (const Batch &b : batches)
            n += b.progressive == progressive ? 1 : 0;
        return n;
    }
};

#endif
