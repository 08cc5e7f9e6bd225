/*
 * Draws a sweep while it is still arriving, on top of the last complete one. Incoming records are
 * turned into one pending partial frame per trace; a sweep position update then draws them, at
 * once or later if the last draw was too recent. Samples pass through per-trace curve buffers,
 * which merge the live sweep with the complete one and compose the curve to show. A second path
 * captures snapshots of the trace manager's data and flushes them into the same buffers. Records
 * must be applied before the position is set if that update is to show them.
 */
#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectangulardisplayinternal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <presentation/smith/smithchartplot.h>

using RectangularDisplayInternal::sampleCount;
using RectangularDisplayInternal::validTraceArrays;

// ---------------------------------------------------------------------------------------------
// Frames and progressive drawing

void RectangularDisplay::applyPresentationSnapshot(const QVector<TraceFrame> &records)
{
    // Nothing is drawn here: frames are only stored for drawPartialFrames(), so a burst of records
    // costs no replots.
    if (m_xAxisMode == Tdr || !m_traceManager || !m_progressiveRendering || records.isEmpty())
        return;
    QHash<int, const TraceFrame *> bySParam;
    // If two records carry the same S-parameter, the later one replaces the earlier. The pointers
    // refer into records and are used only within this call.
    for (const TraceFrame &r : records)
        bySParam.insert(r.sParam, &r);
    for (int id : m_traceManager->traceIds()) {
        const TraceManager::TraceInfo *info = m_traceManager->findTrace(id);
        if (!info || info->isMemory || !m_traceManager->isTraceRenderVisible(id))
            continue;
        const TraceFrame *r = bySParam.value(int(info->sParam), nullptr);
        // A trace with math enabled takes only authoritative records; others are passed over and
        // its curve stays as it was.
        if (!r || (info->mathEnabled && !r->authoritative))
            continue;
        // The arrays may differ in length, so only the part they all share is used: lengths 201,
        // 201 and 180 give 180 points.
        const int n = std::min({r->x.size(), r->re.size(), r->im.size()});
        if (n < 1)
            continue;
        const bool valid = validTraceArrays(r->x, r->re, r->im);
        if (!TraceManager::isSmithFormat(info->format)) {
            TraceSamples samples;
            samples.x = r->x.mid(0, n);
            samples.re = r->re.mid(0, n);
            samples.im = r->im.mid(0, n);
            // Squared magnitudes are optional and are passed on only if they cover all n points,
            // so that they never run short of the other arrays.
            if (r->magnitudeSquared.size() >= n)
                samples.magnitudeSquared = r->magnitudeSquared.mid(0, n);
            QVector<double> values;
            if (!m_traceManager->dataMemoryMathValues(id, samples, values))
                continue;
            // Math traces keep their stale mark here; clearStaleTraces() can remove it.
            if (!info->mathEnabled)
                m_staleTraces.remove(id);
            // The insert below overwrites a frame that may not have been drawn yet. Folding it
            // into the buffer first keeps its samples; without this they would be lost whenever
            // records come faster than draws.
            foldPendingPartialFrame(id);
            m_partialFrames.insert(id, PartialFrame{samples.x, values, valid, info->mathEnabled});
        } else {
            // Smith traces with math enabled are left out of live drawing altogether, even for
            // authoritative records.
            if (info->mathEnabled)
                continue;
            foldPendingPartialFrame(id);
            m_partialSmithFrames.insert(
                id, PartialSmithFrame{r->x.mid(0, n), r->re.mid(0, n), r->im.mid(0, n), valid});
        }
    }
}

// Counts at most one complete snapshot per call, and only for the active trace while it is a
// visible live trace. Other traces in the same batch do not add to the count.
void RectangularDisplay::countCompleteSnapshot(const QVector<TraceFrame> &records)
{
    if (m_xAxisMode == Tdr || !m_traceManager || m_activeTraceId < 1)
        return;
    const TraceManager::TraceInfo *info = m_traceManager->findTrace(m_activeTraceId);
    if (!info || info->isMemory || !m_traceManager->isTraceRenderVisible(m_activeTraceId))
        return;
    for (const TraceFrame &r : records) {
        if (r.sParam == int(info->sParam) && r.completeSnapshot) {
            ++m_completeSnapshotCount;
            return;
        }
    }
}

// Unlike applyPresentationSnapshot(), this does not ask for progressive rendering or for a visible
// trace, so hidden traces lose their stale mark too once usable data has come in for them.
void RectangularDisplay::clearStaleTraces(const QVector<TraceFrame> &records)
{
    if (m_xAxisMode == Tdr || !m_traceManager || m_staleTraces.isEmpty())
        return;
    for (int id : m_traceManager->liveTraceIds()) {
        const TraceManager::TraceInfo *info = m_traceManager->findTrace(id);
        if (!info)
            continue;
        for (const TraceFrame &r : records) {
            if (r.sParam != int(info->sParam) || r.x.isEmpty() || r.re.isEmpty() || r.im.isEmpty())
                continue;
            // A later record in the batch may still be authoritative, so the search goes on
            // instead of giving up on the trace.
            if (info->mathEnabled && !r.authoritative)
                continue;
            m_staleTraces.remove(id);
            break;
        }
    }
}

// Switching either way starts from nothing: buffers, snapshots and pending frames of the previous
// mode are all dropped. The timer is stopped first so that a deferred draw does not run on emptied
// state.
void RectangularDisplay::setProgressiveRenderingEnabled(bool on)
{
    if (on == m_progressiveRendering)
        return;
    m_progressiveRendering = on;
    if (m_progressiveDrawTimer)
        m_progressiveDrawTimer->stop();
    m_progressiveRectCurves.clear();
    m_progressiveColumns.clear();
    m_progressiveSmithReal.clear();
    m_progressiveSmithImag.clear();
    m_rectSnapshots.clear();
    m_smithSnapshots.clear();
    m_partialFrames.clear();
    m_partialSmithFrames.clear();
    m_progressiveTraceSet.clear();
    // Must follow the clearing above, which would otherwise wipe the freshly primed buffers.
    if (on)
        primeProgressiveBuffers();
}

// Seeds the complete sweep of each buffer with the data the trace manager already holds, so the
// first live sweep has an earlier curve to be drawn over.
void RectangularDisplay::primeProgressiveBuffers()
{
    if (!m_traceManager)
        return;
    for (int id : m_traceManager->traceIds()) {
        const TraceManager::TraceInfo *info = m_traceManager->findTrace(id);
        if (!info || info->isMemory || !m_traceManager->isTraceRenderVisible(id))
            continue;
        const TraceSamples *data = m_traceManager->traceData(id);
        const int n = sampleCount(data);
        if (n < 1)
            continue;
        if (TraceManager::isSmithFormat(info->format)) {
            if (validTraceArrays(data->x, data->re, data->im)) {
                // Real and imaginary parts live in separate buffers but share the same keys and
                // grid identity. They have to be filled together, since drawing needs both to
                // compose.
                m_progressiveSmithReal[id].complete.assign(data->x, data->re, m_gridIdentity);
                m_progressiveSmithImag[id].complete.assign(data->x, data->im, m_gridIdentity);
            }
            continue;
        }
        QVector<double> values;
        if (m_traceManager->displayValues(id, values) && values.size() >= n)
            m_progressiveRectCurves[id].complete.assign(data->x.mid(0, n), values.mid(0, n), m_gridIdentity);
    }
}

void RectangularDisplay::setSweepProgressVisible(bool visible)
{
    // Asked again with every frame: only a change is something to draw.
    if (visible == m_sweepIndicatorVisible)
        return;
    m_sweepIndicatorVisible = visible;
    updateSweepPositionIndicator();
    requestReplot();
}

void RectangularDisplay::setSweepProgress(double position, bool flag, int)
{
    if (m_xAxisMode == Tdr)
        return;
    // The flag starts tracking over: the tracker forgets its direction and last index, and -1
    // means that no sweep tag is set.
    if (flag) {
        m_sweepTracker = DisplayMath::SweepTracker();
        m_progressiveSweepTag = -1;
        m_lastProgressiveSweepTag = -1;
    }
    // Stored even when drawing is put off, so the deferred draw shows the newest position and not
    // the one that started the wait.
    m_sweepIndicatorPosition = position;
    // The clock is invalid until the first progressive draw, which therefore happens without
    // delay.
    if (m_progressiveRendering && m_sinceProgressiveDraw.isValid()) {
        const qint64 wait = progressiveDrawIntervalMs() - m_sinceProgressiveDraw.elapsed();
        if (wait > 0) {
            // A running timer is left alone. Restarting it on every update would keep pushing the
            // draw back while updates stream in. With an interval of 250 ms and 100 ms gone, it is
            // started for the remaining 150 ms.
            if (!m_progressiveDrawTimer->isActive())
                m_progressiveDrawTimer->start(int(wait));
            return;
        }
    }
    drawProgressiveUpdate();
}

// Spaces draws in proportion to their cost: 50 times the summed draw, replot and paint time, held
// between 250 and 400 ms. A cost of 6 ms gives 300, 3 ms gives 150 and is raised to 250, 10 ms
// gives 500 and is cut to 400. Below 1 ms there is no wait.
int RectangularDisplay::progressiveDrawIntervalMs() const
{
    // An override of 0 counts as set and turns the waiting off; a negative value means no
    // override.
    if (m_progressiveDrawIntervalOverride >= 0)
        return m_progressiveDrawIntervalOverride;
    const double cost = m_progressiveDrawMs + averageReplotMs() + m_lastPaintMs;
    return cost < 1.0 ? 0 : int(std::min(400.0, std::max(250.0, std::ceil(50.0 * cost))));
}

// Without progressive rendering this only moves the position indicator and asks for a replot.
void RectangularDisplay::drawProgressiveUpdate()
{
    // This draw takes in everything pending, so a deferred one would only repeat it.
    if (m_progressiveDrawTimer)
        m_progressiveDrawTimer->stop();
    if (m_progressiveRendering) {
        QElapsedTimer cost;
        cost.start();
        drawPartialFrames();
        m_progressiveDrawMs = cost.nsecsElapsed() / 1e6;
        // Restarted after drawing, so the interval runs from the end of one draw and the drawing
        // time itself does not eat into it.
        m_sinceProgressiveDraw.start();
        ++m_progressiveDraws;
    }
    updateSweepPositionIndicator();
    requestReplot();
}

// An update that was not drawn still moves the curve buffers on, as drawing it would have.
void RectangularDisplay::foldPendingPartialFrame(int traceId)
{
    // Leaves the frame in its map, so the caller must replace or clear it afterwards; otherwise
    // the next draw feeds the same samples to the buffer again. The visibility and curve checks
    // match those in drawPartialFrames(), so a frame that would not have been drawn does not move
    // the buffer either.
    const QCPGraph *graph = m_graphByTrace.value(traceId, nullptr);
    const auto rect = m_partialFrames.constFind(traceId);
    if (rect != m_partialFrames.constEnd() && !rect->keys.isEmpty() && graph && graph->visible())
        m_progressiveRectCurves[traceId].followLiveSweep(rect->keys, rect->values, m_gridIdentity);
    const auto smith = m_partialSmithFrames.constFind(traceId);
    if (smith != m_partialSmithFrames.constEnd() && m_smithChart && m_smithChart->getCurve(traceId)) {
        m_progressiveSmithReal[traceId].followLiveSweep(smith->keys, smith->real, m_gridIdentity);
        m_progressiveSmithImag[traceId].followLiveSweep(smith->keys, smith->imag, m_gridIdentity);
    }
}

void RectangularDisplay::drawPartialFrames()
{
    // The sweep in progress is drawn over the last complete one: wherever a point of the new
    // sweep has not arrived yet, right of the sweep position above all, the last sweep stays.
    for (auto it = m_partialFrames.constBegin(); it != m_partialFrames.constEnd(); ++it) {
        QCPGraph *graph = m_graphByTrace.value(it.key(), nullptr);
        if (!graph || !graph->visible() || it->keys.isEmpty())
            continue;
        ProgressiveCurveBuffer &buffer = m_progressiveRectCurves[it.key()];
        buffer.followLiveSweep(it->keys, it->values, m_gridIdentity);
        QVector<double> keys;
        QVector<double> values;
        // The largest int as limit asks for the whole curve whatever the sweep position is, unlike
        // renderProgressiveCurves(), which passes the sweep tag.
        if (!buffer.composeCurve(std::numeric_limits<int>::max(), &keys, &values))
            continue;
        const auto curve = buildDisplayCurve(it.key(), keys, values, false, &m_progressiveColumns[it.key()]);
        setGraphData(graph, curve.first, curve.second);
        // Limit test and markers are derived from the curve on show, so they are brought up to
        // date after the new data is set.
        updateLimitTest(it.key());
        repositionGraphMarkers(graph);
        emit renderedTraceGeometryChanged(it.key());
        // Listeners get the composed samples, not the display curve built from them, and the last
        // index marks all of them as belonging to this update.
        emit presentationTraceRendered(it.key(), keys, values, int(keys.size()) - 1, m_gridIdentity);
    }
    // Frames of hidden or missing graphs are dropped here as well; they are not kept for when the
    // graph comes back.
    m_partialFrames.clear();
    if (m_smithChart) {
        for (auto it = m_partialSmithFrames.constBegin(); it != m_partialSmithFrames.constEnd(); ++it) {
            if (!m_smithChart->getCurve(it.key()))
                continue;
            ProgressiveCurveBuffer &re = m_progressiveSmithReal[it.key()];
            ProgressiveCurveBuffer &im = m_progressiveSmithImag[it.key()];
            re.followLiveSweep(it->keys, it->real, m_gridIdentity);
            im.followLiveSweep(it->keys, it->imag, m_gridIdentity);
            QVector<double> x, real, x2, imag;
            if (!re.composeCurve(std::numeric_limits<int>::max(), &x, &real) ||
                !im.composeCurve(std::numeric_limits<int>::max(), &x2, &imag))
                continue;
            // The two buffers are composed separately, so the result is cut to the shortest array
            // to keep each key paired with both parts.
            const int n = std::min({x.size(), real.size(), imag.size()});
            m_smithChart->setCurveData(it.key(), x.mid(0, n), real.mid(0, n), imag.mid(0, n));
        }
    }
    m_partialSmithFrames.clear();
}

// Progress is judged against the tracker kept between calls, which setSweepProgress() and
// completeProgressiveSweep() reset.
DisplayMath::SweepProgress RectangularDisplay::trackSweepProgress(int index, int pointCount)
{
    return DisplayMath::trackSweepProgress(index, pointCount, m_sweepTracker);
}

// Shares its conditions with isProgressiveSmithTrace() except for the format, so at most one of
// the two holds for a trace. Memory traces never qualify, as no sweep feeds them.
bool RectangularDisplay::isProgressiveRectTrace(int traceId) const
{
    if (!m_progressiveRendering || (m_xAxisMode != Frequency && m_xAxisMode != Power) || !m_traceManager)
        return false;
    const TraceManager::TraceInfo *info = m_traceManager->findTrace(traceId);
    return info && m_traceManager->isTraceRenderVisible(traceId) && !info->isMemory &&
           !TraceManager::isSmithFormat(info->format);
}

bool RectangularDisplay::isProgressiveSmithTrace(int traceId) const
{
    if (!m_progressiveRendering || (m_xAxisMode != Frequency && m_xAxisMode != Power) || !m_traceManager)
        return false;
    const TraceManager::TraceInfo *info = m_traceManager->findTrace(traceId);
    return info && m_traceManager->isTraceRenderVisible(traceId) && !info->isMemory &&
           TraceManager::isSmithFormat(info->format);
}

// True if the first n samples are finite and their end points reach both ends of the sweep. Gaps
// between the end points are not looked for.
bool RectangularDisplay::coversSweep(const TraceSamples &data, int n) const
{
    if (n < 1 || data.x.size() < n || data.re.size() < n || data.im.size() < n)
        return false;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(data.x.at(i)) || !std::isfinite(data.re.at(i)) || !std::isfinite(data.im.at(i)))
            return false;
    // Ordering the two ends lets a sweep that runs downwards count as well.
    const double first = std::min(data.x.first(), data.x.at(n - 1));
    const double last = std::max(data.x.first(), data.x.at(n - 1));
    // Power sweeps are measured against the set levels, because the axis counts points in this
    // mode. A point count of 0 or less means the number is unknown and is not compared.
    if (m_xAxisMode == Power) {
        const double lo = std::min(m_powerStart, m_powerStop);
        const double hi = std::max(m_powerStart, m_powerStop);
        // Allows for rounding relative to the larger level, but never less than 1e-9: for -20 to 0
        // the tolerance is 2e-8.
        const double tol = std::max({1.0, std::abs(lo), std::abs(hi)}) * 1e-9;
        return (m_powerPoints <= 0 || m_powerPoints == n) && first <= lo + tol && last >= hi - tol;
    }
    const double lower = xAxis->range().lower;
    const double upper = xAxis->range().upper;
    // Relative to the axis span, with a floor for narrow spans: a span of 8e9 allows 8, a span of
    // 100 allows 1e-6.
    const double tol = std::max(1e-6, (upper - lower) * 1e-9);
    return first <= lower + tol && last >= upper - tol;
}

// Keeps a copy of the trace as displayed until flushSnapshotsToCurves() takes it; a second capture
// before that replaces the first. A snapshot that falls short of the range is stored too, only
// with coversRange false.
void RectangularDisplay::captureRectSnapshot(int traceId)
{
    if (!m_traceManager || !m_traceManager->isTraceRenderVisible(traceId))
        return;
    const TraceSamples *data = m_traceManager->traceData(traceId);
    const int n = sampleCount(data);
    if (n < 1)
        return;
    QVector<double> values;
    if (!m_traceManager->displayValues(traceId, values) || values.size() < n)
        return;
    RectSnapshot snap;
    snap.x = data->x.mid(0, n);
    snap.y = values.mid(0, n);
    // Tests the raw real and imaginary parts, not the display values. Arrays shorter than n count
    // as not finite, which also keeps the loop from reading past their end.
    bool finite = data->re.size() >= n && data->im.size() >= n;
    for (int i = 0; finite && i < n; ++i)
        finite = std::isfinite(data->re.at(i)) && std::isfinite(data->im.at(i));
    const double lower = xAxis->range().lower;
    const double upper = xAxis->range().upper;
    const double tol = std::max(1e-6, (upper - lower) * 1e-9);
    if (m_xAxisMode == Power) {
        const double lo = std::min(m_powerStart, m_powerStop);
        const double hi = std::max(m_powerStart, m_powerStop);
        const double ptol = std::max({1.0, std::abs(lo), std::abs(hi)}) * 1e-9;
        const double first = std::min(snap.x.first(), snap.x.last());
        const double last = std::max(snap.x.first(), snap.x.last());
        snap.coversRange =
            finite && (m_powerPoints <= 0 || m_powerPoints == n) && first <= lo + ptol && last >= hi - ptol;
    } else {
        // The first key is held against the lower end, so keys must ascend here to count as
        // covering the range.
        snap.coversRange = finite && snap.x.first() <= lower + tol && snap.x.last() >= upper - tol;
    }
    m_rectSnapshots.insert(traceId, snap);
}

// Smith counterpart of captureRectSnapshot(): it keeps the raw real and imaginary parts, since the
// chart plots these directly and needs no display values.
void RectangularDisplay::captureSmithSnapshot(int traceId)
{
    if (!m_traceManager || !m_traceManager->isTraceRenderVisible(traceId))
        return;
    const TraceSamples *data = m_traceManager->traceData(traceId);
    const int n = sampleCount(data);
    if (n < 1)
        return;
    SmithSnapshot snap;
    snap.x = data->x.mid(0, n);
    snap.re = data->re.mid(0, n);
    snap.im = data->im.mid(0, n);
    const double lower = xAxis->range().lower;
    const double upper = xAxis->range().upper;
    const double tol = std::max(1e-6, (upper - lower) * 1e-9);
    bool finite = true;
    for (int i = 0; finite && i < n; ++i)
        finite = std::isfinite(snap.x.at(i)) && std::isfinite(snap.re.at(i)) && std::isfinite(snap.im.at(i));
    snap.coversRange = finite && snap.x.first() <= lower + tol && snap.x.last() >= upper - tol;
    m_smithSnapshots.insert(traceId, snap);
}

// The buffers are committed with the old tag before the new one replaces it; swapping the order
// would commit them under the index of the sweep that is just starting.
void RectangularDisplay::setProgressiveSweepTag(int index)
{
    for (ProgressiveCurveBuffer &b : m_progressiveRectCurves)
        b.commitSweep(m_lastProgressiveSweepTag);
    for (ProgressiveCurveBuffer &b : m_progressiveSmithReal)
        b.commitSweep(m_lastProgressiveSweepTag);
    for (ProgressiveCurveBuffer &b : m_progressiveSmithImag)
        b.commitSweep(m_lastProgressiveSweepTag);
    m_progressiveSweepTag = index;
    m_lastProgressiveSweepTag = index;
}

// A complete sweep is accepted as such; otherwise the samples count as live, and coversRange tells
// the buffer whether they span the whole range. Buffers that do not exist yet are created on the
// way.
void RectangularDisplay::flushSnapshotsToCurves(bool completeSweep)
{
    for (auto it = m_rectSnapshots.constBegin(); it != m_rectSnapshots.constEnd(); ++it) {
        ProgressiveCurveBuffer &buffer = m_progressiveRectCurves[it.key()];
        if (completeSweep)
            buffer.acceptCompleteSweep(it->x, it->y, m_gridIdentity);
        else
            buffer.updateLiveSweep(it->x, it->y, it->coversRange, m_gridIdentity);
    }
    // Cleared once used, so that the next flush does not apply the same samples again.
    m_rectSnapshots.clear();
    for (auto it = m_smithSnapshots.constBegin(); it != m_smithSnapshots.constEnd(); ++it) {
        ProgressiveCurveBuffer &re = m_progressiveSmithReal[it.key()];
        ProgressiveCurveBuffer &im = m_progressiveSmithImag[it.key()];
        if (completeSweep) {
            re.acceptCompleteSweep(it->x, it->re, m_gridIdentity);
            im.acceptCompleteSweep(it->x, it->im, m_gridIdentity);
        } else {
            re.updateLiveSweep(it->x, it->re, it->coversRange, m_gridIdentity);
            im.updateLiveSweep(it->x, it->im, it->coversRange, m_gridIdentity);
        }
    }
    m_smithSnapshots.clear();
}

// Ends a sweep in order: pending frames are folded in, captured snapshots follow on top, and then
// every curve is rendered through its last point.
void RectangularDisplay::completeProgressiveSweep()
{
    // The complete sweep is newer than any update still waiting to be drawn.
    if (m_progressiveDrawTimer && m_progressiveDrawTimer->isActive()) {
        m_progressiveDrawTimer->stop();
        for (int id : m_partialFrames.keys() + m_partialSmithFrames.keys())
            foldPendingPartialFrame(id);
        m_partialFrames.clear();
        m_partialSmithFrames.clear();
    }
    if (!m_rectSnapshots.isEmpty() || !m_smithSnapshots.isEmpty())
        flushSnapshotsToCurves(false);
    // Finds the highest sample index in any buffer, for example 200 for 201 samples. The imaginary
    // buffers are not asked, as they are filled alongside the real ones. With no samples at all m
    // stays -1 and nothing is rendered.
    int m = -1;
    for (const ProgressiveCurveBuffer &b : qAsConst(m_progressiveRectCurves))
        m = std::max(m, b.currentSamples().x.size() - 1);
    for (const ProgressiveCurveBuffer &b : qAsConst(m_progressiveSmithReal))
        m = std::max(m, b.currentSamples().x.size() - 1);
    if (m < 0)
        return;
    m_progressiveSweepTag = m;
    m_lastProgressiveSweepTag = m;
    // Clears direction and last index so that the next sweep is not judged as a continuation of
    // this one.
    m_sweepTracker.direction = 0;
    m_sweepTracker.lastIndex = -1;
    renderProgressiveCurves();
}

// Drops only the captured snapshots. Curve buffers, pending partial frames and the sweep tag are
// left as they are.
void RectangularDisplay::resetProgressiveCurves()
{
    m_rectSnapshots.clear();
    m_smithSnapshots.clear();
}

// Redraws from the buffers alone, up to the current sweep tag, and does not look at pending
// partial frames.
void RectangularDisplay::renderProgressiveCurves()
{
    if (!m_progressiveRendering)
        return;
    const int through = m_progressiveSweepTag;
    for (auto it = m_progressiveRectCurves.constBegin(); it != m_progressiveRectCurves.constEnd(); ++it) {
        QCPGraph *graph = m_graphByTrace.value(it.key(), nullptr);
        QVector<double> x, y;
        if (!graph || !it->composeCurve(through, &x, &y))
            continue;
        const auto curve = buildDisplayCurve(it.key(), x, y, false, &m_progressiveColumns[it.key()]);
        setGraphData(graph, curve.first, curve.second);
        updateLimitTest(it.key());
        repositionGraphMarkers(graph);
        // Points past the sweep position still belong to the last complete sweep.
        emit presentationTraceRendered(
            it.key(), x, y, through < 0 ? std::numeric_limits<int>::max() : through, m_gridIdentity);
    }
    if (m_smithChart) {
        for (auto it = m_progressiveSmithReal.constBegin(); it != m_progressiveSmithReal.constEnd(); ++it) {
            QVector<double> x, re, x2, im;
            // value() hands back a default buffer if the imaginary part has no entry, so the
            // lookup adds nothing to the map while drawing.
            if (!it->composeCurve(through, &x, &re) ||
                !m_progressiveSmithImag.value(it.key()).composeCurve(through, &x2, &im))
                continue;
            m_smithChart->setCurveData(it.key(), x, re, im);
        }
    }
    updateSweepPositionIndicator();
    requestReplot();
}

// Tells whether every visible trace has something to see on the plot. One trace without a drawable
// point makes it false, while having no traces, or only hidden ones, makes it true. During a
// layout update, or while replots are held back, the answer is false.
bool RectangularDisplay::hasRenderedVisibleTraces() const
{
    if (!m_traceManager || !m_replotAllowed || layoutUpdateDepth() > 0)
        return false;
    const QVector<int> ids = m_traceManager->traceIds();
    if (ids.isEmpty())
        return true;
    // A line needs two finite points in a row, while a scatter symbol needs just one. The values
    // NaN, 3, NaN, 4 therefore show nothing as a line but two symbols as scatter.
    auto drawable = [](const QCPAbstractPlottable *p, bool lineDrawn, int count, auto pointAt) {
        if (!p || !p->realVisibility() || count == 0)
            return false;
        bool prevFinite = false;
        for (int i = 0; i < count; ++i) {
            const QPointF pt = pointAt(i);
            const bool finite = std::isfinite(pt.x()) && std::isfinite(pt.y());
            if (finite && (!lineDrawn || prevFinite))
                return true;
            prevFinite = finite;
        }
        return false;
    };
    for (int id : ids) {
        if (!m_traceManager->isTraceRenderVisible(id))
            continue;
        if (TraceManager::isSmithFormat(m_traceManager->traceFormat(id))) {
            QCPCurve *curve = m_smithChart ? m_smithChart->getCurve(id) : nullptr;
            if (!curve)
                return false;
            const bool scatter = curve->scatterStyle().shape() != QCPScatterStyle::ssNone;
            // Symbols take precedence: with both symbols and a line, a single finite point is
            // enough.
            const bool line = !scatter && curve->lineStyle() != QCPCurve::lsNone;
            if (!scatter && !line)
                return false;
            if (!drawable(curve, line, curve->data()->size(), [curve](int i) {
                    const QCPCurveData &d = *(curve->data()->constBegin() + i);
                    return QPointF(d.key, d.value);
                }))
                return false;
        } else {
            QCPGraph *graph = m_graphByTrace.value(id, nullptr);
            if (!graph)
                return false;
            // Impulses are grouped with scatter because each point draws its own stroke and needs
            // no neighbour.
            const bool scatter = graph->scatterStyle().shape() != QCPScatterStyle::ssNone ||
                                 graph->lineStyle() == QCPGraph::lsImpulse;
            const bool line = !scatter && graph->lineStyle() != QCPGraph::lsNone;
            if (!scatter && !line)
                return false;
            if (!drawable(graph, line, graph->data()->size(), [graph](int i) {
                    const QCPGraphData &d = *(graph->data()->constBegin() + i);
                    return QPointF(d.key, d.value);
                }))
                return false;
        }
    }
    return true;
}
