#include "display/rectangular/rectangulardisplay.h"
#include "presentation/theme/thememanager.h"
#include "traces/curvegeometry.h"
#include "traces/displayresample.h"
#include "traces/formatdecimation.h"

#include <QLabel>
#include <algorithm>
#include <cmath>
#include <limits>
#include <presentation/smith/smithchartplot.h>

namespace {

bool validTraceArrays(const QVector<double> &x, const QVector<double> &re, const QVector<double> &im)
{
    if (x.isEmpty() || x.size() != re.size() || x.size() != im.size())
        return false;
    for (int i = 0; i < x.size(); ++i)
        if (!std::isfinite(x.at(i)) || !std::isfinite(re.at(i)) || !std::isfinite(im.at(i)))
            return false;
    return true;
}

int sampleCount(const TraceSamples *data)
{
    if (!data)
        return 0;
    return std::min({data->x.size(), data->re.size(), data->im.size()});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Trace model

void RectangularDisplay::setTraceManager(TraceManager *manager)
{
    if (manager == m_traceManager)
        return;
    for (const QMetaObject::Connection &c : qAsConst(m_traceConnections))
        disconnect(c);
    m_traceConnections.clear();
    m_traceManager = manager;
    m_displayCurveCache.clear();
    if (!manager)
        return;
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
    for (int id : manager->traceIds())
        syncTraceRoute(id);
    applyActiveTrace();
}

// ---------------------------------------------------------------------------------------------
// Graphs and value axes

QCPAxis *RectangularDisplay::ensureValueAxis(int traceId)
{
    if (QCPAxis *axis = m_valueAxisByTrace.value(traceId, nullptr))
        return axis;
    if (!axisRect())
        return nullptr;
    QCPAxis *axis = axisRect()->addAxis(QCPAxis::atLeft);
    axis->setBasePen(xAxis->basePen());
    axis->setTickPen(xAxis->tickPen());
    axis->setSubTickPen(xAxis->subTickPen());
    axis->grid()->setPen(xAxis->grid()->pen());
    axis->grid()->setSubGridPen(xAxis->grid()->subGridPen());
    axis->setLabelFont(xAxis->labelFont());
    QFont tickFont = xAxis->tickLabelFont();
    tickFont.setPointSizeF(tickFont.pointSizeF() + 1.0);
    axis->setTickLabelFont(tickFont);
    const QColor color = traceTextColor(m_graphStyleByTrace.value(traceId).pen.color());
    axis->setLabelColor(color);
    axis->setTickLabelColor(color);
    axis->grid()->setZeroLinePen(Qt::NoPen);
    axis->setSubTicks(false);
    m_valueAxisByTrace.insert(traceId, axis);
    connect(axis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this,
            [this, traceId, axis](const QCPRange &range) {
                applyValueAxisTicks(axis, traceId, range);
                if (m_defaultLimitRowsByTrace.value(traceId, false) && !m_suppressRangeReactions)
                    refreshDefaultLimitRows(traceId);
            });
    hideValueAxis(axis);
    return axis;
}

void RectangularDisplay::hideValueAxis(QCPAxis *axis)
{
    if (!axis)
        return;
    axis->setVisible(false);
    axis->setTicks(false);
    axis->setTickLabels(false);
    axis->grid()->setVisible(false);
    axis->setLabel(QString());
}

QCPGraph *RectangularDisplay::ensureGraph(int traceId)
{
    if (QCPGraph *graph = m_graphByTrace.value(traceId, nullptr))
        return graph;
    QCPAxis *valueAxis = ensureValueAxis(traceId);
    if (!valueAxis)
        return nullptr;
    auto *graph = new CoverageBoostGraph(xAxis, valueAxis, false);
    graph->setName(QStringLiteral("Graph %1").arg(graphCount()));
    graph->setAdaptiveSampling(false);
    graph->setLayer(QStringLiteral("rect_traces"));
    graph->setSelectable(QCP::stNone);
    m_graphByTrace.insert(traceId, graph);
    if (m_graphStyleByTrace.contains(traceId))
        applyTraceGraphPens(traceId);
    return graph;
}

void RectangularDisplay::applyTraceGraphPens(int traceId)
{
    const TraceGraphStyle style = m_graphStyleByTrace.value(traceId);
    if (QCPGraph *graph = m_graphByTrace.value(traceId, nullptr)) {
        QPen pen = style.pen;
        pen.setWidthF(1.0);
        pen.setCosmetic(true);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        graph->setPen(pen);
        graph->setAntialiased(true);
        graph->setAdaptiveSampling(false);
        graph->setLineStyle(style.lineStyle);
        graph->setScatterStyle(style.scatterStyle);
    }
    if (QCPGraph *violation = m_violationGraphByTrace.value(traceId, nullptr)) {
        QPen pen(QBrush(QColor(255, 0, 0, 255)), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setCosmetic(true);
        violation->setPen(pen);
        violation->setAntialiased(true);
    }
}

QColor RectangularDisplay::traceTextColor(const QColor &traceColor)
{
    return Controls::ThemeManager::instance()->legibleHue(traceColor);
}

QColor RectangularDisplay::traceColor(int traceId) const
{
    return m_graphStyleByTrace.contains(traceId) ? m_graphStyleByTrace.value(traceId).pen.color()
                                                 : QColor(Qt::yellow);
}

void RectangularDisplay::setTraceGraphStyle(int traceId, const TraceGraphStyle &style)
{
    if (!m_traceManager || !m_traceManager->findTrace(traceId))
        return;
    m_graphStyleByTrace.insert(traceId, style);
    if (QCPAxis *axis = m_valueAxisByTrace.value(traceId, nullptr)) {
        axis->setLabelColor(traceTextColor(style.pen.color()));
        axis->setTickLabelColor(traceTextColor(style.pen.color()));
    }
    if (m_smithChart && m_smithChart->getCurve(traceId))
        m_smithChart->setCurvePen(traceId, style.pen);
    syncTraceRoute(traceId);
    applyActiveTrace();
    requestReplot();
}

void RectangularDisplay::clearAndHideGraph(QCPGraph *graph)
{
    if (!graph)
        return;
    graph->data()->clear();
    graph->setVisible(false);
}

void RectangularDisplay::dropProgressive(int traceId)
{
    m_progressiveRectCurves.remove(traceId);
    m_rectSnapshots.remove(traceId);
    m_progressiveSmithReal.remove(traceId);
    m_progressiveSmithImag.remove(traceId);
    m_smithSnapshots.remove(traceId);
    m_partialFrames.remove(traceId);
    m_partialSmithFrames.remove(traceId);
    m_progressiveTraceSet.remove(traceId);
}

void RectangularDisplay::syncTraceRoute(int traceId)
{
    if (!m_traceManager || !m_traceManager->findTrace(traceId))
        return;
    const TraceManager::TraceRenderState state = m_traceManager->traceRenderState(traceId);
    QCPGraph *graph = m_graphByTrace.value(traceId, nullptr);
    QCPAxis *axis = m_valueAxisByTrace.value(traceId, nullptr);
    if (state.route == TraceManager::Smith) {
        if (QCPGraph *v = m_violationGraphByTrace.value(traceId, nullptr))
            v->setVisible(false);
        if (!state.renderVisible) {
            dropProgressive(traceId);
            if (m_smithChart && m_smithChart->getCurve(traceId))
                m_smithChart->setCurveVisible(traceId, false);
            if (graph)
                graph->setVisible(false);
            hideValueAxis(axis);
            return;
        }
        if (!m_smithChart)
            return;
        if (!m_smithChart->getCurve(traceId))
            m_smithChart->addCurve(traceId, m_graphStyleByTrace.value(traceId).pen);
        if (const TraceSamples *data = m_traceManager->traceData(traceId)) {
            if (isProgressiveSmithTrace(traceId) && validTraceArrays(data->x, data->re, data->im)) {
                m_progressiveSmithReal[traceId].complete.assign(data->x, data->re, m_gridIdentity);
                m_progressiveSmithImag[traceId].complete.assign(data->x, data->im, m_gridIdentity);
            }
            m_smithChart->setCurveData(traceId, data->x, data->re, data->im);
        } else {
            m_smithChart->setCurveData(traceId, {}, {}, {});
        }
        m_smithChart->setCurveVisible(traceId, true);
        if (graph)
            graph->setVisible(false);
        hideValueAxis(axis);
        return;
    }
    if (!state.renderVisible) {
        dropProgressive(traceId);
        if (graph)
            graph->setVisible(false);
        hideValueAxis(axis);
        if (m_smithChart && m_smithChart->getCurve(traceId))
            m_smithChart->setCurveVisible(traceId, false);
        return;
    }
    graph = ensureGraph(traceId);
    if (!graph)
        return;
    applyTraceGraphPens(traceId);
    applyTraceValueAxisRange(m_valueAxisByTrace.value(traceId), traceId);
    updateGraphData(traceId);
    graph->setVisible(true);
    if (QCPGraph *v = m_violationGraphByTrace.value(traceId, nullptr))
        v->setVisible(m_limitTestEnabledByTrace.value(traceId, false) && !v->data()->isEmpty());
    if (m_smithChart && m_smithChart->getCurve(traceId))
        m_smithChart->setCurveVisible(traceId, false);
}

void RectangularDisplay::applyTraceValueAxisRange(QCPAxis *axis, int traceId)
{
    if (!axis || !m_traceManager)
        return;
    const TraceManager::TraceInfo *info = m_traceManager->findTrace(traceId);
    if (!info)
        return;
    const double r = info->refLevel;
    const double s = info->scale;
    const int n = info->divisions;
    const double p = qBound(0.0, info->refPosDiv, double(std::max(n, 0)));
    if (!std::isfinite(s) || s <= 0.0)
        return;
    const double lower = r - p * s;
    const double upper = r + (n - p) * s;
    if (!std::isfinite(lower) || !std::isfinite(upper))
        return;
    axis->setRange(lower, upper);
    applyValueAxisTicks(axis, traceId, axis->range());
}

void RectangularDisplay::applyValueAxisTicks(QCPAxis *axis, int traceId, const QCPRange &range)
{
    if (!axis || !m_traceManager)
        return;
    const TraceManager::TraceInfo *info = m_traceManager->findTrace(traceId);
    if (!info)
        return;
    const int n = info->divisions;
    if (n < 1 || !std::isfinite(range.lower) || !std::isfinite(range.upper) ||
        range.upper - range.lower <= 0.0)
        return;
    const double step = (range.upper - range.lower) / n;
    if (!std::isfinite(step) || step <= 0.0)
        return;
    const int decimals = DisplayMath::valueAxisDecimals(step);
    QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
    for (int i = 0; i <= n; ++i) {
        const double tick = i == n ? range.upper : range.lower + i * step;
        ticker->addTick(tick, DisplayMath::formatAxisNumber(tick, decimals));
    }
    axis->setTicker(ticker);
}

void RectangularDisplay::onTraceValueAxisChanged(int traceId)
{
    QCPAxis *axis = m_valueAxisByTrace.value(traceId, nullptr);
    if (!axis)
        return;
    applyTraceValueAxisRange(axis, traceId);
    axis->setLabel(QString());
    if (traceId == m_activeTraceId)
        updateReferenceLabel();
    requestReplot();
}

void RectangularDisplay::styleMainAxes(bool rectangular)
{
    xAxis->setVisible(true);
    xAxis->setTicks(rectangular);
    xAxis->grid()->setVisible(rectangular);
    if (!rectangular)
        yAxis->setBasePen(xAxis->basePen());
    yAxis->setVisible(!rectangular);
    yAxis->setTicks(false);
    yAxis->setTickLabels(false);
    yAxis->grid()->setVisible(false);
}

void RectangularDisplay::hideTraceValueAxes()
{
    styleMainAxes(true);
    if (m_sweepIndicatorVisible)
        updateSweepPositionIndicator();
    for (QCPAxis *axis : qAsConst(m_valueAxisByTrace))
        hideValueAxis(axis);
    if (m_refLine)
        m_refLine->setVisible(false);
    if (m_refValueLabel)
        m_refValueLabel->hide();
    m_referenceLineVisible = false;
    update();
    requestReplot();
}

void RectangularDisplay::applyActiveTrace()
{
    if (!m_traceManager)
        return;
    const bool wasSmith = m_smithMode;
    if (m_smithChart)
        m_smithChart->clearActiveTrace();
    if (m_activeTraceId > 0)
        applyTraceGraphPens(m_activeTraceId);
    for (QCPAxis *axis : qAsConst(m_valueAxisByTrace))
        hideValueAxis(axis);
    for (QCPGraph *graph : qAsConst(m_graphByTrace))
        graph->setLayer(QStringLiteral("rect_traces"));
    const int active = m_traceManager->activeTraceId();
    const TraceManager::TraceRenderState state = m_traceManager->traceRenderState(active);
    if (active < 1 || !m_traceManager->findTrace(active) || !state.renderVisible) {
        m_activeTraceId = -1;
        m_smithMode = false;
        hideTraceValueAxes();
        notifyLocalZoomTargetChanged();
        return;
    }
    m_activeTraceId = active;
    if (state.route == TraceManager::Rectangular) {
        m_smithMode = false;
        QCPGraph *graph = ensureGraph(active);
        if (graph)
            graph->setLayer(QStringLiteral("rect_traces_active"));
        applyTraceGraphPens(active);
        QCPAxis *axis = m_valueAxisByTrace.value(active, nullptr);
        applyTraceValueAxisRange(axis, active);
        if (axis) {
            axis->setVisible(true);
            axis->setTicks(true);
            axis->setTickLabels(true);
            axis->grid()->setVisible(true);
            axis->setLabel(QString());
        }
        styleMainAxes(true);
        if (m_sweepIndicatorVisible)
            updateSweepPositionIndicator();
        updateReferenceLabel();
        if (wasSmith && m_markerLegend && m_markerLegend->isVisible())
            placeMarkerLegend(true);
        notifyLocalZoomTargetChanged();
        requestReplot();
        return;
    }
    if (!wasSmith && m_smithChart)
        m_smithChart->resetView();
    m_smithMode = true;
    m_limitEvaluatedTraces.remove(active);
    if (QCPGraph *v = m_violationGraphByTrace.value(active, nullptr))
        v->setVisible(false);
    if (m_smithChart)
        m_smithChart->setActiveTrace(active);
    styleMainAxes(false);
    if (m_sweepIndicator)
        m_sweepIndicator->setVisible(false);
    if (m_refLine)
        m_refLine->setVisible(false);
    if (m_refValueLabel)
        m_refValueLabel->hide();
    m_referenceLineVisible = false;
    update();
    resetTouchGestures();
    if (m_markerLegend && m_markerLegend->isVisible())
        placeMarkerLegend(true);
    notifyLocalZoomTargetChanged();
    requestReplot();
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
            if (!m_smithChart->getCurve(traceId))
                syncTraceRoute(traceId);
            m_smithChart->setCurveData(traceId, data->x, data->re, data->im);
            requestReplot();
        }
        return;
    }
    if (QCPGraph *graph = m_graphByTrace.value(traceId, nullptr))
        graph->data()->clear();
    updateLimitTest(traceId);
    if (m_smithChart && m_smithChart->getCurve(traceId))
        m_smithChart->setCurveData(traceId, {}, {}, {});
    dropProgressive(traceId);
    requestReplot();
}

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

// ---------------------------------------------------------------------------------------------
// Graph data

void RectangularDisplay::updateGraphData(int traceId)
{
    if (!m_traceManager)
        return;
    const TraceManager::TraceInfo *info = m_traceManager->findTrace(traceId);
    if (!info || TraceManager::isSmithFormat(info->format))
        return;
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
        m_progressiveRectCurves.remove(traceId);
        m_partialFrames.remove(traceId);
        if (!m_refreshingTraceGraphs && !m_suppressReplotRequests)
            requestReplot();
        return;
    }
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
    const bool oldSuppress = m_suppressRangeReactions;
    m_suppressRangeReactions = true;
    if (m_xAxisMode == Power) {
        setKeyRange(0, (m_powerPoints >= 1 ? m_powerPoints : n) - 1);
    } else if (m_xAxisMode == Cw) {
        const double last = data.x.at(n - 1);
        if (m_cwFixedCount) {
            if (m_cwPointInterval > 0.0 && m_cwPointCount > 0)
                setKeyRange(0, (m_cwPointCount - 1) * m_cwPointInterval);
            else if (m_cwPointInterval > 0.0)
                setKeyRange(0, last);
            else
                setKeyRange(0, (m_cwPointCount >= 1 ? m_cwPointCount : n) - 1);
        } else if (m_cwTimeWindow > 0.0) {
            const double lo = std::max(last - m_cwTimeWindow, 0.0);
            xAxis->setRange(lo, lo + m_cwTimeWindow);
        } else {
            setKeyRange(0, last);
        }
    }
    m_suppressRangeReactions = oldSuppress;
    QVector<double> x = data.x.mid(0, n);
    QPair<QVector<double>, QVector<double>> fromSamples;
    if (!isProgressiveRectTrace(traceId) && buildDisplayCurveFromSamples(traceId, x, data, &fromSamples)) {
        setGraphData(graph, fromSamples.first, fromSamples.second);
        updateLimitTest(traceId);
        repositionGraphMarkers(graph);
        emit renderedTraceGeometryChanged(traceId);
        QVector<double> values;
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
            composed = buffer.composeCurve(std::numeric_limits<int>::max(), &x, &values);
        }
    }
    const auto curve = buildDisplayCurve(traceId, x, values, !composed);
    setGraphData(graph, curve.first, curve.second);
    updateLimitTest(traceId);
    repositionGraphMarkers(graph);
    emit renderedTraceGeometryChanged(traceId);
    emit presentationTraceRendered(traceId, x, values, std::numeric_limits<int>::max(), m_gridIdentity);
    if (!m_suppressReplotRequests && !m_refreshingTraceGraphs)
        requestReplot();
}

QPair<QVector<double>, QVector<double>> RectangularDisplay::buildDisplayCurve(int traceId,
                                                                              const QVector<double> &keysIn,
                                                                              const QVector<double> &values,
                                                                              bool useCache)
{
    const int n = std::min(keysIn.size(), values.size());
    if (n < 1 || !axisRect())
        return {};
    const bool logKeys = m_xAxisMode == Frequency && m_logFrequencyAxis;
    const double lower = xAxis->range().lower;
    const double upper = xAxis->range().upper;
    const int pixelWidth = std::max(1, axisRect()->width());
    QVector<double> keys = keysIn.mid(0, n);
    if (m_xAxisMode == Power)
        for (int i = 0; i < n; ++i)
            keys[i] = i;
    const QVector<double> y = values.mid(0, n);
    const int format = m_traceManager ? int(m_traceManager->traceFormat(traceId)) : 0;
    const bool hermite = m_smoothCurveInterpolation && TraceManager::isNonPhaseFormat(format);
    const quint64 revision = m_traceManager ? m_traceManager->traceDataRevision(traceId) : 0;
    if (!(upper > lower))
        return {keys, y};
    const CachedDisplayCurve key = displayCurveKey(revision, format, logKeys, pixelWidth, lower, upper);
    QPair<QVector<double>, QVector<double>> cached;
    if (useCache && findCachedDisplayCurve(traceId, key, &cached))
        return cached;
    CurveGeometry geometry;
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
    const ResampledCurve result = resampleTraceForDisplay(keys, y, geometry, params);
    if (result.first.isEmpty())
        return {keys, y};
    if (useCache)
        storeDisplayCurve(traceId, key, result);
    return {result.first, result.second};
}

bool RectangularDisplay::buildDisplayCurveFromSamples(int traceId, const QVector<double> &x, const TraceSamples &data,
                                                      QPair<QVector<double>, QVector<double>> *curve)
{
    const TraceManager::TraceInfo *info = m_traceManager ? m_traceManager->findTrace(traceId) : nullptr;
    if (!info || info->tdrEnabled || m_traceManager->smoothingEnabled() || m_traceManager->doubleSmoothing() ||
        !axisRect())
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
    const CachedDisplayCurve key = displayCurveKey(m_traceManager->traceDataRevision(traceId), format, logKeys,
                                                   pixelWidth, lower, upper);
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
    if (c.dataRevision != key.dataRevision || c.format != key.format || c.xAxisMode != key.xAxisMode ||
        c.logKeys != key.logKeys || c.smoothingEnabled != key.smoothingEnabled ||
        c.doubleSmoothing != key.doubleSmoothing || c.smoothingAperture != key.smoothingAperture ||
        c.smoothCurveInterpolation != key.smoothCurveInterpolation || c.pixelWidth != key.pixelWidth ||
        c.visibleLower != key.visibleLower || c.visibleUpper != key.visibleUpper)
        return false;
    *curve = {c.x, c.y};
    return true;
}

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
    bool sorted = true;
    for (int i = 0; i < keys.size(); ++i) {
        if (!std::isfinite(keys.at(i)) || (i + 1 < keys.size() && keys.at(i) > keys.at(i + 1))) {
            sorted = false;
            break;
        }
    }
    QSharedPointer<QCPGraphDataContainer> container = graph->data();
    if (sorted && container->size() == n) {
        auto it = container->begin();
        for (int i = 0; i < n; ++i, ++it) {
            it->key = keys.at(i);
            it->value = values.at(i);
        }
        return;
    }
    graph->setData(keys.mid(0, n), values.mid(0, n), sorted);
}

bool RectangularDisplay::graphValueAtKey(QCPGraph *graph, double key, double *out) const
{
    if (!graph || !std::isfinite(key))
        return false;
    const bool logKeys = m_xAxisMode == Frequency && m_logFrequencyAxis;
    QSharedPointer<QCPGraphDataContainer> data = graph->data();
    auto prev = data->constEnd();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
        if (DisplayMath::sameKey(it->key, key)) {
            if (!std::isfinite(it->value))
                return false;
            if (out)
                *out = it->value;
            return true;
        }
        if (it->key > key) {
            if (prev == data->constEnd() || std::abs(it->key - prev->key) <= 1e-12)
                return false;
            const double t = DisplayMath::keyFraction(logKeys, key, prev->key, it->key);
            const double v = prev->value + t * (it->value - prev->value);
            if (!std::isfinite(v))
                return false;
            if (out)
                *out = v;
            return true;
        }
        prev = it;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Frames and progressive drawing

void RectangularDisplay::applyPresentationSnapshot(const QVector<TraceFrame> &records)
{
    if (m_xAxisMode == Tdr || !m_traceManager || !m_progressiveRendering || records.isEmpty())
        return;
    QHash<int, const TraceFrame *> bySParam;
    for (const TraceFrame &r : records)
        bySParam.insert(r.sParam, &r);
    for (int id : m_traceManager->traceIds()) {
        const TraceManager::TraceInfo *info = m_traceManager->findTrace(id);
        if (!info || info->isMemory || !m_traceManager->isTraceRenderVisible(id))
            continue;
        const TraceFrame *r = bySParam.value(int(info->sParam), nullptr);
        if (!r || (info->mathEnabled && !r->authoritative))
            continue;
        const int n = std::min({r->x.size(), r->re.size(), r->im.size()});
        if (n < 1)
            continue;
        const bool valid = validTraceArrays(r->x, r->re, r->im);
        if (!TraceManager::isSmithFormat(info->format)) {
            TraceSamples samples;
            samples.x = r->x.mid(0, n);
            samples.re = r->re.mid(0, n);
            samples.im = r->im.mid(0, n);
            if (r->magnitudeSquared.size() >= n)
                samples.magnitudeSquared = r->magnitudeSquared.mid(0, n);
            QVector<double> values;
            if (!m_traceManager->dataMemoryMathValues(id, samples, values))
                continue;
            if (!info->mathEnabled)
                m_staleTraces.remove(id);
            m_partialFrames.insert(id, PartialFrame{samples.x, values, valid, info->mathEnabled});
        } else {
            if (info->mathEnabled)
                continue;
            m_partialSmithFrames.insert(
                id, PartialSmithFrame{r->x.mid(0, n), r->re.mid(0, n), r->im.mid(0, n), valid});
        }
    }
}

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
            if (info->mathEnabled && !r.authoritative)
                continue;
            m_staleTraces.remove(id);
            break;
        }
    }
}

void RectangularDisplay::setProgressiveRenderingEnabled(bool on)
{
    if (on == m_progressiveRendering)
        return;
    m_progressiveRendering = on;
    m_progressiveRectCurves.clear();
    m_progressiveSmithReal.clear();
    m_progressiveSmithImag.clear();
    m_rectSnapshots.clear();
    m_smithSnapshots.clear();
    m_partialFrames.clear();
    m_partialSmithFrames.clear();
    m_progressiveTraceSet.clear();
    if (on)
        primeProgressiveBuffers();
}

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
    m_sweepIndicatorVisible = visible;
    updateSweepPositionIndicator();
    requestReplot();
}

void RectangularDisplay::setSweepProgress(double position, bool flag, int)
{
    if (m_xAxisMode == Tdr)
        return;
    if (flag) {
        m_sweepTracker = DisplayMath::SweepTracker();
        m_progressiveSweepTag = -1;
        m_lastProgressiveSweepTag = -1;
    }
    m_sweepIndicatorPosition = position;
    if (m_progressiveRendering)
        drawPartialFrames();
    updateSweepPositionIndicator();
    requestReplot();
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
        if (!buffer.composeCurve(std::numeric_limits<int>::max(), &keys, &values))
            continue;
        const auto curve = buildDisplayCurve(it.key(), keys, values, false);
        setGraphData(graph, curve.first, curve.second);
        updateLimitTest(it.key());
        repositionGraphMarkers(graph);
        emit renderedTraceGeometryChanged(it.key());
        emit presentationTraceRendered(it.key(), keys, values, int(keys.size()) - 1, m_gridIdentity);
    }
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
            const int n = std::min({x.size(), real.size(), imag.size()});
            m_smithChart->setCurveData(it.key(), x.mid(0, n), real.mid(0, n), imag.mid(0, n));
        }
    }
    m_partialSmithFrames.clear();
}

DisplayMath::SweepProgress RectangularDisplay::trackSweepProgress(int index, int pointCount)
{
    return DisplayMath::trackSweepProgress(index, pointCount, m_sweepTracker);
}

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

bool RectangularDisplay::coversSweep(const TraceSamples &data, int n) const
{
    if (n < 1 || data.x.size() < n || data.re.size() < n || data.im.size() < n)
        return false;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(data.x.at(i)) || !std::isfinite(data.re.at(i)) || !std::isfinite(data.im.at(i)))
            return false;
    const double first = std::min(data.x.first(), data.x.at(n - 1));
    const double last = std::max(data.x.first(), data.x.at(n - 1));
    if (m_xAxisMode == Power) {
        const double lo = std::min(m_powerStart, m_powerStop);
        const double hi = std::max(m_powerStart, m_powerStop);
        const double tol = std::max({1.0, std::abs(lo), std::abs(hi)}) * 1e-9;
        return (m_powerPoints <= 0 || m_powerPoints == n) && first <= lo + tol && last >= hi - tol;
    }
    const double lower = xAxis->range().lower;
    const double upper = xAxis->range().upper;
    const double tol = std::max(1e-6, (upper - lower) * 1e-9);
    return first <= lower + tol && last >= upper - tol;
}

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
        snap.coversRange = finite && snap.x.first() <= lower + tol && snap.x.last() >= upper - tol;
    }
    m_rectSnapshots.insert(traceId, snap);
}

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

void RectangularDisplay::flushSnapshotsToCurves(bool completeSweep)
{
    for (auto it = m_rectSnapshots.constBegin(); it != m_rectSnapshots.constEnd(); ++it) {
        ProgressiveCurveBuffer &buffer = m_progressiveRectCurves[it.key()];
        if (completeSweep)
            buffer.acceptCompleteSweep(it->x, it->y, m_gridIdentity);
        else
            buffer.updateLiveSweep(it->x, it->y, it->coversRange, m_gridIdentity);
    }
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

void RectangularDisplay::completeProgressiveSweep()
{
    if (!m_rectSnapshots.isEmpty() || !m_smithSnapshots.isEmpty())
        flushSnapshotsToCurves(false);
    int m = -1;
    for (const ProgressiveCurveBuffer &b : qAsConst(m_progressiveRectCurves))
        m = std::max(m, b.currentSamples().x.size() - 1);
    for (const ProgressiveCurveBuffer &b : qAsConst(m_progressiveSmithReal))
        m = std::max(m, b.currentSamples().x.size() - 1);
    if (m < 0)
        return;
    m_progressiveSweepTag = m;
    m_lastProgressiveSweepTag = m;
    m_sweepTracker.direction = 0;
    m_sweepTracker.lastIndex = -1;
    renderProgressiveCurves();
}

void RectangularDisplay::resetProgressiveCurves()
{
    m_rectSnapshots.clear();
    m_smithSnapshots.clear();
}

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
        const auto curve = buildDisplayCurve(it.key(), x, y, false);
        setGraphData(graph, curve.first, curve.second);
        updateLimitTest(it.key());
        repositionGraphMarkers(graph);
        // Points past the sweep position still belong to the last complete sweep.
        emit presentationTraceRendered(it.key(), x, y, through < 0 ? std::numeric_limits<int>::max() : through,
                                       m_gridIdentity);
    }
    if (m_smithChart) {
        for (auto it = m_progressiveSmithReal.constBegin(); it != m_progressiveSmithReal.constEnd(); ++it) {
            QVector<double> x, re, x2, im;
            if (!it->composeCurve(through, &x, &re) ||
                !m_progressiveSmithImag.value(it.key()).composeCurve(through, &x2, &im))
                continue;
            m_smithChart->setCurveData(it.key(), x, re, im);
        }
    }
    updateSweepPositionIndicator();
    requestReplot();
}

bool RectangularDisplay::hasRenderedVisibleTraces() const
{
    if (!m_traceManager || !m_replotAllowed || layoutUpdateDepth() > 0)
        return false;
    const QVector<int> ids = m_traceManager->traceIds();
    if (ids.isEmpty())
        return true;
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
