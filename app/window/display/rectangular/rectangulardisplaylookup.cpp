/*
 * Answers, for one trace, whether the plot holds a value at a stimulus, graph key or sample index,
 * and what that value is; it also finds the highest point in view for a marker and places the
 * marker legend. A stimulus is first turned into a graph key, then checked against the graph's key
 * range, and only then interpolated between neighbouring points. The range check has to come
 * before the interpolation, which holds the end values outside the data. Presence checks for Smith
 * traces go to the Smith chart instead of the graph.
 */
#include "display/rectangular/rectangulardisplay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <presentation/smith/smithchartplot.h>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A missing manager counts as "not Smith", so callers fall through to the graph path.
bool isSmithTrace(const TraceManager *tm, int traceId)
{
    return tm && TraceManager::isSmithFormat(tm->traceFormat(traceId));
}

// The shortest of the three arrays limits the count, so an index below it is valid in each: sizes
// 201, 201 and 200 give 200.
int usableCount(const TraceSamples &d)
{
    return std::min({d.x.size(), d.re.size(), d.im.size()});
}

} // namespace

// Outside Power mode the key passes through unchanged, even a non-finite one. NaN stands for "no
// key", which hasGraphValueAtKey turns down for graph traces.
double RectangularDisplay::graphKeyForStimulus(const TraceSamples &data, double key) const
{
    // keyForStimulus follows the sweep's own direction, so a power sweep made from high to low
    // maps as well as one from low to high.
    if (m_xAxisMode != Power)
        return key;
    if (data.x.isEmpty() || !std::isfinite(key))
        return kNaN;
    return keyForStimulus(data, key);
}

// The binary search relies on the container being sorted by key. Keys before the first or after
// the last point yield the end value, so a caller that cares about range must ask
// hasGraphValueAtKey first. On false, value may already hold a non-finite number.
bool RectangularDisplay::graphDataValueAt(QCPGraph *graph, double graphKey, double &value) const
{
    if (!graph || !graph->data() || graph->data()->isEmpty() || !std::isfinite(graphKey))
        return false;
    const QSharedPointer<QCPGraphDataContainer> data = graph->data();
    auto q = std::lower_bound(data->constBegin(), data->constEnd(), graphKey,
                              [](const QCPGraphData &d, double k) { return d.key < k; });
    if (q == data->constEnd()) {
        value = (data->constEnd() - 1)->value;
        return std::isfinite(value);
    }
    // An exact hit needs no neighbour, so a gap beside it does no harm; at the first point there
    // is no predecessor to step back to.
    if (q == data->constBegin() || q->key == graphKey) {
        value = q->value;
        return std::isfinite(value);
    }
    const auto p = q - 1;
    // A non-finite end marks a gap in the curve, and nothing is interpolated across it.
    if (!std::isfinite(p->key) || !std::isfinite(p->value) || !std::isfinite(q->key) ||
        !std::isfinite(q->value))
        return false;
    double k = graphKey;
    double pk = p->key;
    double qk = q->key;
    // On a logarithmic axis the straight line between two points is straight in log(key). Between
    // keys 10 and 1000, key 100 gives t = 0.5, where linear keys would give about 0.09.
    if (graph->keyAxis() && graph->keyAxis()->scaleType() == QCPAxis::stLogarithmic) {
        if (!(k > 0 && pk > 0 && qk > 0))
            return false;
        k = std::log(k);
        pk = std::log(pk);
        qk = std::log(qk);
    }
    const double dk = qk - pk;
    // Written as a negation so that NaN fails too; it also keeps the division below away from
    // zero.
    if (!(dk > 2.220446049250313e-16))
        return false;
    const double t = std::clamp((k - pk) / dk, 0.0, 1.0);
    value = p->value + (q->value - p->value) * t;
    return std::isfinite(value);
}

bool RectangularDisplay::hasGraphValueAtKey(int traceId, double graphKey) const
{
    if (isSmithTrace(m_traceManager, traceId))
        return m_smithChart && m_smithChart->hasSourceDataAtParameter(traceId, graphKey);
    QCPGraph *graph = graphForTrace(traceId);
    if (!graph || graph->data()->isEmpty() || !std::isfinite(graphKey))
        return false;
    // Without these bounds graphDataValueAt would report an end value for keys where the graph has
    // no data.
    const double first = graph->data()->constBegin()->key;
    const double last = (graph->data()->constEnd() - 1)->key;
    if (!std::isfinite(first) || !std::isfinite(last) || graphKey < first || graphKey > last)
        return false;
    double v = 0.0;
    return graphDataValueAt(graph, graphKey, v) && std::isfinite(v);
}

bool RectangularDisplay::hasDisplayDataAtKey(int traceId, double key) const
{
    if (isSmithTrace(m_traceManager, traceId))
        return hasGraphValueAtKey(traceId, key);
    const TraceSamples *data = m_traceManager ? m_traceManager->traceData(traceId) : nullptr;
    if (!data || !std::isfinite(key))
        return false;
    const int n = usableCount(*data);
    if (n <= 0)
        return false;
    // Compared in stimulus units before conversion, because in Power mode graph keys are sample
    // indices.
    const double lo = std::min(data->x[0], data->x[n - 1]);
    const double hi = std::max(data->x[0], data->x[n - 1]);
    if (key < lo || key > hi)
        return false;
    return hasGraphValueAtKey(traceId, graphKeyForStimulus(*data, key));
}

// The index may be fractional and the last sample is included: with 201 samples 200 passes and
// 200.5 does not.
bool RectangularDisplay::hasDisplayDataAtIndex(int traceId, double dataIndex) const
{
    if (isSmithTrace(m_traceManager, traceId))
        return m_smithChart && m_smithChart->hasSourceDataAtIndex(traceId, dataIndex);
    const TraceSamples *data = m_traceManager ? m_traceManager->traceData(traceId) : nullptr;
    if (!data || !std::isfinite(dataIndex) || dataIndex < 0)
        return false;
    const int n = usableCount(*data);
    if (n <= 0 || dataIndex > n - 1)
        return false;
    const double key = stimulusAtIndex(*data, dataIndex);
    return hasGraphValueAtKey(traceId, graphKeyForStimulus(*data, key));
}

// Unlike hasDisplayDataAtKey, this also needs the graph to be visible. When a check before the
// final lookup fails, value is left untouched.
bool RectangularDisplay::displayValueAtKey(int traceId, double key, double &value) const
{
    const TraceSamples *data = m_traceManager ? m_traceManager->traceData(traceId) : nullptr;
    QCPGraph *graph = graphForTrace(traceId);
    if (!data || !graph || !graph->visible() || !std::isfinite(key))
        return false;
    const int n = usableCount(*data);
    if (n <= 0)
        return false;
    // Either sweep direction: the stimulus range is that of the two ends.
    const double lo = std::min(data->x[0], data->x[n - 1]);
    const double hi = std::max(data->x[0], data->x[n - 1]);
    if (key < lo || key > hi)
        return false;
    const double g = graphKeyForStimulus(*data, key);
    if (!hasGraphValueAtKey(traceId, g))
        return false;
    return graphDataValueAt(graph, g, value);
}

// Gathers the points in view plus the interpolated values at both view edges, and lets
// findPeakIndex pick the highest. The result stays not found when any precondition fails.
TraceManager::PeakSearchResult RectangularDisplay::markerPlacementPosition(int traceId) const
{
    TraceManager::PeakSearchResult result;
    const TraceSamples *data = m_traceManager ? m_traceManager->traceData(traceId) : nullptr;
    QCPGraph *graph = graphForTrace(traceId);
    if (!data || !graph || !graph->visible() || graph->data()->isEmpty() || !graph->keyAxis())
        return result;
    if (!TraceManager::peakDetectionParams(m_traceManager->traceFormat(traceId)).enabled)
        return result;
    const int n = usableCount(*data);
    if (n <= 0)
        return result;

    const QCPRange range = graph->keyAxis()->range();
    QVector<double> keys;
    QVector<double> values;
    auto append = [&](double graphKey, double value) {
        // Here the graph key is a sample index, and the axis may reach past the samples, so keys
        // outside 0 to n - 1 are dropped before the stimulus lookup.
        if (m_xAxisMode == Power) {
            if (graphKey < 0 || graphKey > n - 1)
                return;
            keys.push_back(stimulusAtIndex(*data, graphKey));
        } else {
            keys.push_back(graphKey);
        }
        values.push_back(value);
    };
    // A curve still rising as it leaves the view peaks at the edge, not at the last sample inside
    // it. The presence check keeps a held end value from being added where the axis extends beyond
    // the data.
    double v = 0.0;
    if (hasGraphValueAtKey(traceId, range.lower) && graphDataValueAt(graph, range.lower, v))
        append(range.lower, v);
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        if (it->key >= range.lower && it->key <= range.upper)
            append(it->key, it->value);
    if (hasGraphValueAtKey(traceId, range.upper) && graphDataValueAt(graph, range.upper, v))
        append(range.upper, v);

    // findPeakIndex finds nothing unless the grid is finite and strictly ascending.
    QVector<double> grid = data->x.mid(0, n);
    // A sweep from high to low is searched on the reversed grid and its index turned back.
    const bool descending = n > 1 && grid.last() < grid.first();
    if (descending)
        std::reverse(grid.begin(), grid.end());
    const PeakIndex peak = findPeakIndex(grid, keys, values);
    if (!peak.found)
        return result;
    result.found = true;
    // With n = 201, a peak at 50.25 on the reversed grid is 200 - 50.25 = 149.75 in the trace,
    // which rounds to index 150.
    result.fractionalIndex = descending ? (n - 1) - peak.fractionalIndex : peak.fractionalIndex;
    result.index = int(std::floor(result.fractionalIndex + 0.5));
    result.x = peak.x;
    result.y = peak.y;
    return result;
}

// The pointer is borrowed: m_markerVisuals shares ownership, so it must not be deleted or kept
// after the entry is removed.
Plot::Marker *RectangularDisplay::markerItem(int traceId, int markerId) const
{
    const int i = findMarkerVisual(traceId, markerId);
    return i < 0 ? nullptr : m_markerVisuals.at(i).marker.get();
}

// True means the legend has a place, not that it moved.
bool RectangularDisplay::placeMarkerLegend(bool force)
{
    // The legend asks to be placed before it shows itself, so the display's own visibility
    // decides here, not the legend's.
    QWidget *legend = m_markerLegend;
    if (!legend || !isVisible() || !axisRect() || layoutUpdateDepth() > 0)
        return false;
    // Clear of the limit-result box too, which in turn keeps clear of the legend.
    const QRect target =
        m_smithMode ? placeSmithOverlayBox(legend->size(), m_legendPlacementIndex, m_legendPendingIndex,
                                           m_legendPendingCount, m_lastLimitBlockRect, 12, 16, 3,
                                           m_legendHoldUntilMs, 1200, force)
                    : placeOverlayBox(legend->size(), 0, m_legendPlacementIndex, m_legendPendingIndex,
                                      m_legendPendingCount, m_lastLimitBlockRect, 10, 12, 16, 3,
                                      m_legendHoldUntilMs, 1200, force);
    if (target.isEmpty())
        return false;
    // The marker labels keep clear of the box: once it moves, they are laid out again.
    const bool moved = legend->geometry() != target;
    // The comparison above must precede this call; afterwards the geometry would already match and
    // no replot would be requested.
    legend->setGeometry(target);
    legend->raise();
    if (moved)
        requestReplot();
    return true;
}
