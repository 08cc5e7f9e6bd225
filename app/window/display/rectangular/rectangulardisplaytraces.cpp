/*
 * Ties the rectangular display to a trace model and keeps its graphs, Smith curves, limit rows and
 * marker visuals in step with it. setTraceManager hands the display's axis and smoothing settings
 * to the manager, subscribes to its signals and routes the traces it already holds. After that the
 * signal handlers work by trace id on shared maps of graphs, value axes, limits and cached curves.
 * A format change rebuilds the graph through recreateTraceGraph, while a removal has to take the
 * id out of these maps, or state of the old trace would linger.
 */
#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectangulardisplayinternal.h"

#include <presentation/smith/smithchartplot.h>

using RectangularDisplayInternal::sampleCount;

// ---------------------------------------------------------------------------------------------
// Trace model

void RectangularDisplay::setTraceManager(TraceManager *manager)
{
    // Setting the same manager again must not get past this point, or the settings would be pushed
    // and the traces routed a second time.
    if (manager == m_traceManager)
        return;
    // Most slots are lambdas, which can't be disconnected by name, so the stored connection
    // handles are the way to silence the previous manager.
    for (const QMetaObject::Connection &c : qAsConst(m_traceConnections))
        disconnect(c);
    m_traceConnections.clear();
    m_traceManager = manager;
    m_displayCurveCache.clear();
    if (!manager)
        return;
    // The settings go in before the connections are made, so signals the manager may emit while
    // taking them don't reach this display's handlers.
    manager->setLogFrequencyAxis(m_xAxisMode == Frequency && m_logFrequencyAxis);
    manager->setSmoothingEnabled(m_smoothingEnabled);
    manager->setDoubleSmoothing(m_doubleSmoothing);
    manager->setSmoothingAperture(m_smoothingAperture);
    manager->setSmoothCurveInterpolation(m_smoothCurveInterpolation);
    auto &c = m_traceConnections;
    c << connect(manager, &TraceManager::traceRefLevelChanged, this,
                 [this](int id, double) { onTraceValueAxisChanged(id); });
    c << connect(manager, &TraceManager::traceScaleChanged, this,
                 [this](int id, double) { onTraceValueAxisChanged(id); });
    c << connect(manager, &TraceManager::traceDivisionsChanged, this,
                 [this](int id, int) { onTraceValueAxisChanged(id); });
    c << connect(manager, &TraceManager::traceRefPosChanged, this,
                 [this](int id, double) { onTraceValueAxisChanged(id); });
    c << connect(manager, &TraceManager::traceDisplayFormatChanged, this,
                 [this](int id, TraceManager::TraceDataFormat, TraceManager::TraceDataFormat) {
                     onTraceDisplayFormatChanged(id);
                 });
    c << connect(manager, &TraceManager::traceRenderStateChanged, this,
                 &RectangularDisplay::onTraceRenderStateChanged);
    c << connect(manager, &TraceManager::selectedTraceChanged, this, [this](int) { applyActiveTrace(); });
    c << connect(manager, &TraceManager::traceRemoved, this, &RectangularDisplay::onTraceRemoved);
    c << connect(manager, &TraceManager::axisDomainChanged, this, &RectangularDisplay::onAxisDomainChanged);
    c << connect(manager, &TraceManager::traceTdrStateChanged, this,
                 &RectangularDisplay::onTraceTdrStateChanged);
    c << connect(manager, &TraceManager::traceDataChanged, this, &RectangularDisplay::onTraceDataChanged);
    c << connect(manager, &TraceManager::dataMemoryMathPresentationChanged, this,
                 &RectangularDisplay::onDataMemoryPresentationChanged);
    // Traces that were in the manager before the connections existed are routed by hand, and the
    // active trace is applied once their routes are in place.
    for (int id : manager->traceIds())
        syncTraceRoute(id);
    applyActiveTrace();
}

// ---------------------------------------------------------------------------------------------
// Trace events

void RectangularDisplay::onTraceRenderStateChanged(int traceId)
{
    syncTraceRoute(traceId);
    applyActiveTrace();
    if (m_traceManager && m_traceManager->isTraceRenderVisible(traceId))
        emit markerVisualRefreshRequested();
    else
        m_progressiveTraceSet.remove(traceId);
    requestReplot();
}

void RectangularDisplay::onTraceTdrStateChanged(int)
{
    if (m_xAxisMode == Tdr)
        restoreAutomaticTdrRange();
    requestReplot();
}

// Brings the plotted data in line with the trace's new samples. A hidden trace only loses its
// progressive state, a rectangular one goes through updateGraphData, and a Smith trace is written
// straight to its curve. A trace with no samples falls through to the end, where its graph and
// curve are emptied but kept.
void RectangularDisplay::onTraceDataChanged(int traceId)
{
    if (m_xAxisMode == Tdr)
        restoreAutomaticTdrRange();
    if (!m_traceManager || !m_traceManager->findTrace(traceId))
        return;
    m_progressiveTraceSet.remove(traceId);
    const bool smith = TraceManager::isSmithFormat(m_traceManager->traceFormat(traceId));
    if (!m_traceManager->isTraceRenderVisible(traceId)) {
        dropProgressive(traceId);
        return;
    }
    const TraceSamples *data = m_traceManager->traceData(traceId);
    if (data && sampleCount(data) > 0) {
        if (!smith) {
            if (isProgressiveRectTrace(traceId))
                captureRectSnapshot(traceId);
            updateGraphData(traceId);
        } else if (m_smithChart) {
            if (isProgressiveSmithTrace(traceId))
                captureSmithSnapshot(traceId);
            // A Smith trace may get data before it has a curve, so its route is synced before the
            // samples are set.
            if (!m_smithChart->getCurve(traceId))
                syncTraceRoute(traceId);
            m_smithChart->setCurveData(traceId, data->x, data->re, data->im);
            requestReplot();
        }
        return;
    }
    if (QCPGraph *graph = m_graphByTrace.value(traceId, nullptr))
        graph->data()->clear();
    // Runs after the graph is emptied, so the limit test doesn't judge the old points.
    updateLimitTest(traceId);
    if (m_smithChart && m_smithChart->getCurve(traceId))
        m_smithChart->setCurveData(traceId, {}, {}, {});
    dropProgressive(traceId);
    requestReplot();
}

// Replaces the trace's graph with a fresh one. Marker visuals hold plain pointers to the graph,
// which removeGraph deletes, so they are nulled before syncTraceRoute runs and pointed at the new
// graph afterwards. They stay null if routing leaves the trace without a graph.
void RectangularDisplay::recreateTraceGraph(int traceId)
{
    if (QCPGraph *graph = m_graphByTrace.take(traceId))
        removeGraph(graph);
    m_displayCurveCache.remove(traceId);
    for (MarkerVisual &v : m_markerVisuals)
        if (v.traceId == traceId)
            v.graph = nullptr;
    syncTraceRoute(traceId);
    for (MarkerVisual &v : m_markerVisuals)
        if (v.traceId == traceId)
            v.graph = m_graphByTrace.value(traceId, nullptr);
}

void RectangularDisplay::onTraceDisplayFormatChanged(int traceId)
{
    if (!m_traceManager || !m_traceManager->findTrace(traceId))
        return;
    dropProgressive(traceId);
    recreateTraceGraph(traceId);
    applyActiveTrace();
    // A trace with no entry counts as using the default limits and gets the defaults for its new
    // format. Rows set for the trace are kept, but normalized to the response unit of that format.
    if (m_defaultLimitRowsByTrace.value(traceId, true)) {
        applyDefaultLimitRows(traceId);
    } else {
        const int unit = limitResponseUnitForFormat(m_traceManager->traceFormat(traceId));
        applyLimitRows(traceId, normalizeLimitTableRows(m_limitRowsByTrace.value(traceId), unit), false);
    }
    requestReplot();
}

void RectangularDisplay::onTraceRemoved(int traceId)
{
    // Gestures end first, because one in progress may still hold the id of the trace being
    // removed.
    resetTouchGestures();
    dropProgressive(traceId);
    m_displayCurveCache.remove(traceId);
    m_staleTraces.remove(traceId);
    m_limitEvaluatedTraces.remove(traceId);
    for (QCPItemLimitLine *item : m_limitLineItemsByTrace.take(traceId))
        removeItem(item);
    m_limitSegmentsByTrace.remove(traceId);
    m_limitRowsByTrace.remove(traceId);
    m_defaultLimitRowsByTrace.remove(traceId);
    // Limits are also stored per axis mode, so the trace must leave each stored set and not just
    // the current one.
    for (LimitStorage &storage : m_limitRowsByAxisMode) {
        storage.rows.remove(traceId);
        storage.defaults.remove(traceId);
    }
    m_limitTestEnabledByTrace.remove(traceId);
    m_limitPassByTrace.remove(traceId);
    if (QCPGraph *v = m_violationGraphByTrace.take(traceId))
        removeGraph(v);
    emit limitConfigurationChanged();
    if (m_smithChart && m_smithChart->getCurve(traceId))
        m_smithChart->removeCurve(traceId);
    // Walks backwards so that removing an entry doesn't shift those still to be visited. The
    // visuals go before the graph they point to is deleted.
    for (int i = m_markerVisuals.size() - 1; i >= 0; --i)
        if (m_markerVisuals.at(i).traceId == traceId)
            m_markerVisuals.remove(i);
    if (QCPGraph *graph = m_graphByTrace.take(traceId))
        removeGraph(graph);
    if (QCPAxis *axis = m_valueAxisByTrace.take(traceId)) {
        if (axisRect())
            axisRect()->removeAxis(axis);
    }
    m_graphStyleByTrace.remove(traceId);
    applyActiveTrace();
    requestReplot();
}

// Empties the graph but keeps the object, so the marker visuals' pointers to it stay valid.
void RectangularDisplay::onDataMemoryPresentationChanged(int traceId)
{
    dropProgressive(traceId);
    m_displayCurveCache.remove(traceId);
    if (QCPGraph *graph = m_graphByTrace.value(traceId, nullptr))
        graph->data()->clear();
    updateLimitTest(traceId);
    emit markerVisualRefreshRequested();
    requestReplot();
}
