/*
 * Turns the samples of a trace into the points its graph draws on the rectangular plot and reads
 * values back from those points. An update first settles the key axis range for the sweep mode,
 * then builds a curve for that range and the plot width, either straight from the samples or from
 * the trace's display values. The range must be settled first, because resampling and the curve
 * cache both depend on it. Both build routes share one cache entry per trace, matched on data
 * revision, view and format settings. After the points are written, the limit test, markers and
 * listeners are brought up to date before a replot is requested.
 */
#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectangulardisplayinternal.h"
#include "traces/curvegeometry.h"
#include "traces/displayresample.h"
#include "traces/formatdecimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

using RectangularDisplayInternal::sampleCount;

// ---------------------------------------------------------------------------------------------
// Graph data

void RectangularDisplay::updateGraphData(int traceId)
{
    if (!m_traceManager)
        return;
    const TraceManager::TraceInfo *info = m_traceManager->findTrace(traceId);
    if (!info || TraceManager::isSmithFormat(info->format))
        return;
    // A hidden trace gives up its progressive state but its graph points are not touched here, so
    // they stay stale until an update runs while the trace is visible.
    if (!m_traceManager->isTraceRenderVisible(traceId)) {
        dropProgressive(traceId);
        return;
    }
    QCPGraph *graph = m_graphByTrace.value(traceId, nullptr);
    if (!graph)
        return;
    const TraceSamples *data = m_traceManager->traceData(traceId);
    if (!data) {
        graph->data()->clear();
        updateLimitTest(traceId);
        // Progressive state goes together with the samples; a sweep left behind here could
        // otherwise be drawn beneath the next data that arrives for this trace.
        m_progressiveRectCurves.remove(traceId);
        m_progressiveColumns.remove(traceId);
        m_partialFrames.remove(traceId);
        // While either flag is set no replot is requested from here, so refreshing many traces in
        // a row does not ask for one per trace.
        if (!m_refreshingTraceGraphs && !m_suppressReplotRequests)
            requestReplot();
        return;
    }
    // A trace with TDR enabled always sets the axis from its own keys. A memory trace does so only
    // when no live trace has samples, so stored data cannot pull the axis away from a running
    // measurement.
    if (info->isMemory || info->tdrEnabled) {
        bool liveHasData = false;
        for (int id : m_traceManager->liveTraceIds()) {
            const TraceSamples *d = m_traceManager->traceData(id);
            if (d && !d->x.isEmpty())
                liveHasData = true;
        }
        if (info->tdrEnabled || (info->isMemory && !liveHasData))
            applySweepAxisFromKeys(*info, data->x);
    }
    refreshTraceGraph(*data, graph, traceId);
}

// Rebuilds one graph in a fixed order: axis range, curve, graph points, limit test, markers,
// signals, replot. It first tries the direct route from samples and falls back to display values
// when that route declines.
void RectangularDisplay::refreshTraceGraph(const TraceSamples &data, QCPGraph *graph, int traceId)
{
    const int n = sampleCount(&data);
    auto finishEmpty = [this, graph, traceId]() {
        graph->data()->clear();
        updateLimitTest(traceId);
        if (!m_suppressReplotRequests && !m_refreshingTraceGraphs)
            requestReplot();
    };
    if (n == 0) {
        finishEmpty();
        return;
    }
    if (!m_limitRowsByTrace.contains(traceId))
        refreshDefaultLimitRows(traceId);
    // The range changes below come from the data, not the user, so range reactions are held off.
    // The previous flag value is put back afterwards instead of false, which keeps an outer
    // suppression in force.
    const bool oldSuppress = m_suppressRangeReactions;
    m_suppressRangeReactions = true;
    if (m_xAxisMode == Power) {
        // Power sweeps are drawn against the point index, so 11 points give the range 0 to 10. The
        // number of samples stands in when no point count is set.
        setKeyRange(0, (m_powerPoints >= 1 ? m_powerPoints : n) - 1);
    } else if (m_xAxisMode == Cw) {
        const double last = data.x.at(n - 1);
        // With a fixed count the axis spans the whole planned run from the start: 201 points at an
        // interval of 0.01 give 0 to 2. Without a count it ends at the latest key, and without an
        // interval it falls back to point indices.
        if (m_cwFixedCount) {
            if (m_cwPointInterval > 0.0 && m_cwPointCount > 0)
                setKeyRange(0, (m_cwPointCount - 1) * m_cwPointInterval);
            else if (m_cwPointInterval > 0.0)
                setKeyRange(0, last);
            else
                setKeyRange(0, (m_cwPointCount >= 1 ? m_cwPointCount : n) - 1);
        } else if (m_cwTimeWindow > 0.0) {
            // The window stays anchored at zero until it is full, then scrolls. With a window of
            // 10, a last key of 4 shows 0 to 10 and a last key of 25 shows 15 to 25.
            const double lo = std::max(last - m_cwTimeWindow, 0.0);
            xAxis->setRange(lo, lo + m_cwTimeWindow);
        } else {
            setKeyRange(0, last);
        }
    }
    m_suppressRangeReactions = oldSuppress;
    QVector<double> x = data.x.mid(0, n);
    QPair<QVector<double>, QVector<double>> fromSamples;
    // Progressive traces skip this route because their partial sweeps are composed from display
    // values further down.
    if (!isProgressiveRectTrace(traceId) && buildDisplayCurveFromSamples(traceId, x, data, &fromSamples)) {
        setGraphData(graph, fromSamples.first, fromSamples.second);
        updateLimitTest(traceId);
        repositionGraphMarkers(graph);
        emit renderedTraceGeometryChanged(traceId);
        QVector<double> values;
        // Listeners get an empty value list when the predicate says the values are not wanted,
        // which saves computing them. An unset predicate counts as wanted.
        if (!m_renderedValuesWanted || m_renderedValuesWanted(traceId)) {
            m_traceManager->displayValues(traceId, values);
            values = values.mid(0, n);
        }
        emit presentationTraceRendered(traceId, x, values, std::numeric_limits<int>::max(), m_gridIdentity);
        if (!m_suppressReplotRequests && !m_refreshingTraceGraphs)
            requestReplot();
        return;
    }
    QVector<double> values;
    if (!m_traceManager->displayValues(traceId, values)) {
        finishEmpty();
        return;
    }
    values = values.mid(0, n);
    bool composed = false;
    if (isProgressiveRectTrace(traceId)) {
        // A whole sweep is the new background of the next one; anything less is a sweep in
        // progress and is drawn over the last complete sweep.
        ProgressiveCurveBuffer &buffer = m_progressiveRectCurves[traceId];
        if (coversSweep(data, n)) {
            buffer.takeCompleteSweep(x, values, m_gridIdentity);
        } else {
            buffer.followLiveSweep(x, values, m_gridIdentity);
            // On success x and values are replaced by the composed curve, so the graph and the
            // signal below both carry it instead of the bare partial sweep.
            composed = buffer.composeCurve(std::numeric_limits<int>::max(), &x, &values);
        }
    }
    // A composed curve also depends on the earlier sweep, which the cache key does not describe,
    // so it neither reads nor fills the cache.
    const auto curve = buildDisplayCurve(traceId, x, values, !composed);
    setGraphData(graph, curve.first, curve.second);
    updateLimitTest(traceId);
    repositionGraphMarkers(graph);
    emit renderedTraceGeometryChanged(traceId);
    emit presentationTraceRendered(traceId, x, values, std::numeric_limits<int>::max(), m_gridIdentity);
    if (!m_suppressReplotRequests && !m_refreshingTraceGraphs)
        requestReplot();
}

// Reduces or interpolates the points to suit the visible range and pixel width. When the range is
// unusable or resampling yields nothing, the plain points are returned uncached, so the trace is
// still drawn.
QPair<QVector<double>, QVector<double>>
RectangularDisplay::buildDisplayCurve(int traceId, const QVector<double> &keysIn,
                                      const QVector<double> &values, bool useCache, ColumnDecimation *columns)
{
    const int n = std::min(keysIn.size(), values.size());
    if (n < 1 || !axisRect())
        return {};
    const bool logKeys = m_xAxisMode == Frequency && m_logFrequencyAxis;
    const double lower = xAxis->range().lower;
    const double upper = xAxis->range().upper;
    const int pixelWidth = std::max(1, axisRect()->width());
    QVector<double> keys = keysIn.mid(0, n);
    // Keys become indices to match the index-based range used for power sweeps.
    if (m_xAxisMode == Power)
        for (int i = 0; i < n; ++i)
            keys[i] = i;
    const QVector<double> y = values.mid(0, n);
    const int format = m_traceManager ? int(m_traceManager->traceFormat(traceId)) : 0;
    const bool hermite = m_smoothCurveInterpolation && TraceManager::isNonPhaseFormat(format);
    // Without a manager the revision is 0, which turns caching off for this call.
    const quint64 revision = m_traceManager ? m_traceManager->traceDataRevision(traceId) : 0;
    // Written as a negation so that a NaN bound is caught as well as an empty or reversed range.
    if (!(upper > lower))
        return {keys, y};
    const CachedDisplayCurve key = displayCurveKey(revision, format, logKeys, pixelWidth, lower, upper);
    QPair<QVector<double>, QVector<double>> cached;
    if (useCache && findCachedDisplayCurve(traceId, key, &cached))
        return cached;
    CurveGeometry geometry;
    // Curve geometry is built only when visible finite points are sparse, below 0.8 per pixel. On
    // a plot 1000 pixels wide, 799 points build it and 800 do not; the resampler then receives an
    // empty geometry.
    if (hermite) {
        int count = 0;
        for (int i = 0; i < n; ++i)
            if (std::isfinite(keys.at(i)) && std::isfinite(y.at(i)) && keys.at(i) >= lower &&
                keys.at(i) <= upper)
                ++count;
        if (double(count) / pixelWidth < 0.8) {
            if (!geometry.build(keys, y, logKeys ? 1 : 0, 1))
                return {keys, y};
        }
    }
    DisplayResampleParams params;
    params.visibleMin = lower;
    params.visibleMax = upper;
    params.pixelWidth = pixelWidth;
    params.interpolationAllowed = hermite;
    params.xMode = logKeys ? 1 : 0;
    ResampledCurve kept;
    // A successful column update returns at once, so its result is not stored in the cache.
    if (columns && columns->update(keys, y, params, &kept))
        return {kept.first, kept.second};
    const ResampledCurve result = resampleTraceForDisplay(keys, y, geometry, params);
    if (result.first.isEmpty())
        return {keys, y};
    if (useCache)
        storeDisplayCurve(traceId, key, result);
    return {result.first, result.second};
}

// Returning false means no curve was produced and the caller must go through display values. That
// happens with TDR, smoothing, formats that cannot be decimated from samples, and smooth
// interpolation of non-phase formats.
bool RectangularDisplay::buildDisplayCurveFromSamples(int traceId, const QVector<double> &x,
                                                      const TraceSamples &data,
                                                      QPair<QVector<double>, QVector<double>> *curve)
{
    const TraceManager::TraceInfo *info = m_traceManager ? m_traceManager->findTrace(traceId) : nullptr;
    if (!info || info->tdrEnabled || m_traceManager->smoothingEnabled() ||
        m_traceManager->doubleSmoothing() || !axisRect())
        return false;
    const int format = int(m_traceManager->traceFormat(traceId));
    if (!formatDecimatesFromSamples(format) ||
        (m_smoothCurveInterpolation && TraceManager::isNonPhaseFormat(format)))
        return false;
    const int n = x.size();
    const bool logKeys = m_xAxisMode == Frequency && m_logFrequencyAxis;
    const double lower = xAxis->range().lower;
    const double upper = xAxis->range().upper;
    const int pixelWidth = std::max(1, axisRect()->width());
    if (n < 1 || !(upper > lower))
        return false;
    // The key is made the same way as in buildDisplayCurve, so a curve stored by either route can
    // be served by the other.
    const CachedDisplayCurve key = displayCurveKey(m_traceManager->traceDataRevision(traceId), format,
                                                   logKeys, pixelWidth, lower, upper);
    if (findCachedDisplayCurve(traceId, key, curve))
        return true;
    QVector<double> keys = x;
    if (m_xAxisMode == Power)
        for (int i = 0; i < n; ++i)
            keys[i] = i;
    DisplayResampleParams params;
    params.visibleMin = lower;
    params.visibleMax = upper;
    params.pixelWidth = pixelWidth;
    params.xMode = logKeys ? 1 : 0;
    ResampledCurve result;
    if (!resampleSamplesForDisplay(keys, data, format, TraceManager::isReflectionSParam(info->sParam), params,
                                   &result))
        return false;
    storeDisplayCurve(traceId, key, result);
    *curve = {result.first, result.second};
    return true;
}

// Any new setting that changes the shape of a curve must be added both here and to the comparison
// in findCachedDisplayCurve, or an outdated curve will be reused. The point lists stay empty until
// the curve is stored.
RectangularDisplay::CachedDisplayCurve RectangularDisplay::displayCurveKey(quint64 revision, int format,
                                                                           bool logKeys, int pixelWidth,
                                                                           double lower, double upper) const
{
    CachedDisplayCurve key;
    key.dataRevision = revision;
    key.format = format;
    key.xAxisMode = m_xAxisMode;
    key.logKeys = logKeys;
    key.smoothingEnabled = m_smoothingEnabled;
    key.doubleSmoothing = m_doubleSmoothing;
    key.smoothingAperture = m_smoothingAperture;
    key.smoothCurveInterpolation = m_smoothCurveInterpolation;
    key.pixelWidth = pixelWidth;
    key.visibleLower = lower;
    key.visibleUpper = upper;
    return key;
}

// A kept curve is reused only when every setting that shapes it is unchanged; revision 0 marks
// data without a revision, which are never kept.
bool RectangularDisplay::findCachedDisplayCurve(int traceId, const CachedDisplayCurve &key,
                                                QPair<QVector<double>, QVector<double>> *curve) const
{
    if (key.dataRevision == 0)
        return false;
    auto it = m_displayCurveCache.constFind(traceId);
    if (it == m_displayCurveCache.constEnd())
        return false;
    const CachedDisplayCurve &c = *it;
    // Bounds are compared exactly, so even a tiny pan or zoom rebuilds the curve.
    if (c.dataRevision != key.dataRevision || c.format != key.format || c.xAxisMode != key.xAxisMode ||
        c.logKeys != key.logKeys || c.smoothingEnabled != key.smoothingEnabled ||
        c.doubleSmoothing != key.doubleSmoothing || c.smoothingAperture != key.smoothingAperture ||
        c.smoothCurveInterpolation != key.smoothCurveInterpolation || c.pixelWidth != key.pixelWidth ||
        c.visibleLower != key.visibleLower || c.visibleUpper != key.visibleUpper)
        return false;
    *curve = {c.x, c.y};
    return true;
}

// The key is taken by value because the copy becomes the cache entry once its points are filled
// in. Inserting replaces the trace's previous entry, so going back to an earlier zoom builds the
// curve again.
void RectangularDisplay::storeDisplayCurve(int traceId, CachedDisplayCurve key,
                                           const QPair<QVector<double>, QVector<double>> &curve)
{
    if (key.dataRevision == 0)
        return;
    key.x = curve.first;
    key.y = curve.second;
    m_displayCurveCache.insert(traceId, key);
}

void RectangularDisplay::setGraphData(QCPGraph *graph, const QVector<double> &keys,
                                      const QVector<double> &values)
{
    if (!graph)
        return;
    const int n = std::min(keys.size(), values.size());
    if (n == 0) {
        graph->data()->clear();
        return;
    }
    // Equal neighbouring keys still count as sorted, but a single non-finite key does not, since
    // it has no place in an ordering.
    bool sorted = true;
    for (int i = 0; i < keys.size(); ++i) {
        if (!std::isfinite(keys.at(i)) || (i + 1 < keys.size() && keys.at(i) > keys.at(i + 1))) {
            sorted = false;
            break;
        }
    }
    QSharedPointer<QCPGraphDataContainer> container = graph->data();
    // With an unchanged point count the existing points are overwritten in place, avoiding a new
    // container fill. This is limited to sorted keys because the container relies on key order and
    // nothing sorts it after direct writes.
    if (sorted && container->size() == n) {
        auto it = container->begin();
        for (int i = 0; i < n; ++i, ++it) {
            it->key = keys.at(i);
            it->value = values.at(i);
        }
        return;
    }
    // Passing the sorted flag lets the plot library skip its own sort when the order is already
    // known to be right.
    graph->setData(keys.mid(0, n), values.mid(0, n), sorted);
}

// Reads the value from the drawn points, which may be decimated or interpolated, not from the
// trace samples. It scans forward in key order and returns false, leaving the output untouched,
// when there is no finite value at the key.
bool RectangularDisplay::graphValueAtKey(QCPGraph *graph, double key, double *out) const
{
    if (!graph || !std::isfinite(key))
        return false;
    const bool logKeys = m_xAxisMode == Frequency && m_logFrequencyAxis;
    QSharedPointer<QCPGraphDataContainer> data = graph->data();
    auto prev = data->constEnd();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
        // An exact hit on a point without a finite value is reported as a gap rather than bridged
        // from its neighbours.
        if (DisplayMath::sameKey(it->key, key)) {
            if (!std::isfinite(it->value))
                return false;
            if (out)
                *out = it->value;
            return true;
        }
        if (it->key > key) {
            // An end iterator in prev means the key lies before the first point. The minimum gap
            // keeps nearly coincident keys out of the fraction below.
            if (prev == data->constEnd() || std::abs(it->key - prev->key) <= 1e-12)
                return false;
            const double t = DisplayMath::keyFraction(logKeys, key, prev->key, it->key);
            // Linear between the two neighbours: values of -10 and -20 with a fraction of 0.25
            // give -12.5. A NaN on either side carries through and is rejected next.
            const double v = prev->value + t * (it->value - prev->value);
            if (!std::isfinite(v))
                return false;
            if (out)
                *out = v;
            return true;
        }
        prev = it;
    }
    // Reached for an empty graph or a key beyond the last point; values are not extrapolated.
    return false;
}
