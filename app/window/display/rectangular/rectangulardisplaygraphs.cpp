/*
 * Gives a trace its own graph and value axis over the shared x axis, created on first use and kept
 * in maps keyed by trace id. syncTraceRoute reads a trace's render state and shows the trace
 * either as a graph here or as a curve in the Smith chart. applyActiveTrace hides all value axes
 * and shows the active trace's again, so it has to run after a route sync that may have hidden
 * that axis. Axis ranges come from the trace manager's reference level, scale and divisions, and
 * the ticks are then computed from the range.
 */
#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectangulardisplayinternal.h"
#include "presentation/theme/thememanager.h"

#include <QLabel>
#include <algorithm>
#include <cmath>
#include <presentation/smith/smithchartplot.h>

using RectangularDisplayInternal::validTraceArrays;

// ---------------------------------------------------------------------------------------------
// Graphs and value axes

QCPAxis *RectangularDisplay::ensureValueAxis(int traceId)
{
    // Built once per trace and found by id afterwards. Null means that the plot has no axis rect.
    if (QCPAxis *axis = m_valueAxisByTrace.value(traceId, nullptr))
        return axis;
    if (!axisRect())
        return nullptr;
    QCPAxis *axis = axisRect()->addAxis(QCPAxis::atLeft);
    // The look is copied from the x axis at creation only; a later restyle of the x axis does not
    // reach an axis that already exists.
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
    // The ticks are fixed texts at computed positions, so a range change has to rebuild them.
    // Default limit rows are derived from the value range and follow it too, unless
    // m_suppressRangeReactions is set; explicitly set rows stay.
    connect(axis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this,
            [this, traceId, axis](const QCPRange &range) {
                applyValueAxisTicks(axis, traceId, range);
                if (m_defaultLimitRowsByTrace.value(traceId, false) && !m_suppressRangeReactions)
                    refreshDefaultLimitRows(traceId);
            });
    hideValueAxis(axis);
    return axis;
}

// Null is accepted, so callers can pass a map lookup unchecked. The hidden axis keeps its range,
// which its graph still needs for scaling.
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
    // The graph is constructed on its value axis, so that has to exist first. The call also fills
    // m_valueAxisByTrace, which callers read right after ensureGraph.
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

// Takes colour, pattern, line style and scatter style from the stored style but replaces width,
// cap and join. The violation graph gets its fixed red pen whatever the style says. Missing graphs
// are skipped.
void RectangularDisplay::applyTraceGraphPens(int traceId)
{
    const TraceGraphStyle style = m_graphStyleByTrace.value(traceId);
    if (QCPGraph *graph = m_graphByTrace.value(traceId, nullptr)) {
        QPen pen = style.pen;
        pen.setWidthF(1.0);
        // A cosmetic pen stays one pixel wide whatever the painter's transform.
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

// The style is stored before the route sync, because a graph or Smith curve created there reads
// its pen from the map. An unknown trace is ignored and leaves no style behind.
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

// The graph object stays in its map and can be filled again.
void RectangularDisplay::clearAndHideGraph(QCPGraph *graph)
{
    if (!graph)
        return;
    graph->data()->clear();
    graph->setVisible(false);
}

// The nine containers are cleared together, so that no part of the trace's progressive state
// outlives the rest, such as real values without the imaginary ones.
void RectangularDisplay::dropProgressive(int traceId)
{
    m_progressiveRectCurves.remove(traceId);
    m_progressiveColumns.remove(traceId);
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
    // On the Smith route the rectangular graph and value axis are hidden but not deleted, so
    // switching back needs no rebuild.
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
            // A progressive trace also takes this data as its complete curves, real and imaginary
            // apart over the same x values. Empty or unequal arrays or a non-finite value skip
            // this step, while the chart still gets the data.
            if (isProgressiveSmithTrace(traceId) && validTraceArrays(data->x, data->re, data->im)) {
                m_progressiveSmithReal[traceId].complete.assign(data->x, data->re, m_gridIdentity);
                m_progressiveSmithImag[traceId].complete.assign(data->x, data->im, m_gridIdentity);
            }
            m_smithChart->setCurveData(traceId, data->x, data->re, data->im);
        } else {
            // Without data the curve is emptied, so that old points do not show when it is made
            // visible below.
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
    // Rectangular and visible from here on. The graph comes first because it brings its axis
    // along; pens, range and data follow, and then it is shown.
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

// Turns level r, scale s, n divisions and position p, counted in divisions from the bottom, into a
// range. With r = 0, s = 10, n = 10 and p = 5 it runs from -50 to 50, with p = 10 from -100 to 0.
// Unusable settings leave the axis as it was.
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
    // Keeps the reference level inside the range: position 12 of 10 divisions counts as 10. The
    // max keeps qBound's upper limit from falling below zero.
    const double p = qBound(0.0, info->refPosDiv, double(std::max(n, 0)));
    if (!std::isfinite(s) || s <= 0.0)
        return;
    const double lower = r - p * s;
    const double upper = r + (n - p) * s;
    if (!std::isfinite(lower) || !std::isfinite(upper))
        return;
    axis->setRange(lower, upper);
    // setRange emits nothing if the range stays the same, yet the ticks may differ: with r = 0 and
    // p = 0, 10 divisions of 5 and 5 divisions of 10 both give 0 to 50.
    applyValueAxisTicks(axis, traceId, axis->range());
}

// Puts a labelled tick on each division line, both ends included: -50 to 50 in 10 divisions gives
// a step of 10 and 11 ticks. Working from the passed range keeps the labels right when the range
// no longer matches the trace's scale.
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
        // The last tick takes the range's end itself, as rounding in i * step could put it just
        // past the axis.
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

// In rectangular mode the y axis is hidden, since values are read from the traces' own axes.
// Otherwise x and y stay as bare lines without ticks or grid.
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
    // Read before m_smithMode is overwritten, as later steps depend on whether the mode changes.
    const bool wasSmith = m_smithMode;
    if (m_smithChart)
        m_smithChart->clearActiveTrace();
    // m_activeTraceId still names the previously active trace here.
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
        // Creates the value axis too if needed, so the lookup below finds it.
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
    // The view is reset on entering Smith mode only. A style change of an active Smith trace also
    // comes through here and has to keep the current view.
    if (!wasSmith && m_smithChart)
        m_smithChart->resetView();
    m_smithMode = true;
    // Limits are not judged in Smith mode, so the former verdict is withdrawn and limitResult
    // reports none.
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
