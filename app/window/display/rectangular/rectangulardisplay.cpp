/*
 * Shows traces on a key axis or on a Smith chart inside one QCustomPlot widget and decides when
 * that plot is redrawn. A queued replot request passes the allowed flag, the batch depth and the
 * throttle in that order; one that is stopped is remembered as deferred or pending, while other
 * priorities skip batch and throttle. Trace refreshes are gathered over 33 ms. Replots feed the
 * rate counters and the legend placement, and paintEvent draws the reference triangle, frame and
 * performance lines over the finished plot. Overlay boxes find their place by scoring candidate
 * spots against traces and markers in pixels, so the scores hold only for the current axis ranges.
 */
#include "display/rectangular/rectangulardisplay.h"

#include "display/labels/labelpictures.h"
#include "runtime/clientfilelogger.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <presentation/smith/smithchartplot.h>
#include <presentation/theme/thememanager.h>
#include <presentation/widgets/rectangularbottomwidget.h>
#include <utils/numberformat.h>

namespace {

// A width of 0 makes a cosmetic pen in Qt, one pixel wide at every scale; the grid pens rely on
// that.
QPen solidPen(const QColor &color, double width)
{
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Puts a layer directly above another one, creating it when missing.
void placeLayerAbove(QCustomPlot *plot, const QString &name, const QString &below)
{
    // Without the anchor layer nothing is created or moved, so callers must place layers from the
    // bottom up.
    QCPLayer *anchor = plot->layer(below);
    if (!anchor)
        return;
    QCPLayer *layer = plot->layer(name);
    if (!layer) {
        plot->addLayer(name, anchor, QCustomPlot::limAbove);
        return;
    }
    // The index test leaves a layer alone that already sits right above its anchor, so repeated
    // calls change nothing.
    if (layer->index() != anchor->index() + 1)
        plot->moveLayer(layer, anchor, QCustomPlot::limAbove);
}

} // namespace

QPen RectangularDisplay::TraceGraphStyle::defaultPen()
{
    return QPen(QBrush(Qt::yellow), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// ---------------------------------------------------------------------------------------------
// CoverageBoostGraph

CoverageBoostGraph::CoverageBoostGraph(QCPAxis *keyAxis, QCPAxis *valueAxis, bool extraPass)
    : QCPGraph(keyAxis, valueAxis), m_extraPass(extraPass)
{
}

// Paints the same line two or three times to strengthen its antialiased edges: with an opaque pen
// a pixel half covered by the line reaches 75 % after two passes and 87.5 % after three, while
// fully covered pixels stay as they are.
void CoverageBoostGraph::drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    const int passes = m_extraPass ? 3 : 2;
    const bool light = Controls::ThemeManager::instance()->isLightTheme();
    // The floor of 1 covers a graph without a parent plot and keeps the division below from
    // enlarging the shift.
    const double dpr = parentPlot() ? std::max(1.0, parentPlot()->bufferDevicePixelRatio()) : 1.0;
    for (int pass = 0; pass < passes; ++pass) {
        // On a light theme the second pass moves by a quarter of a device pixel, which widens the
        // line slightly. At a pixel ratio of 2 the shift is 0.125 logical pixels, again 0.25 on
        // the device. Save and restore confine it to this pass.
        if (pass == 1 && light) {
            painter->save();
            painter->translate(0.25 / dpr, 0.25 / dpr);
            QCPGraph::drawLinePlot(painter, lines);
            painter->restore();
        } else {
            QCPGraph::drawLinePlot(painter, lines);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Construction

RectangularDisplay::RectangularDisplay(QWidget *parent) : Graph::AbstractGraph(parent)
{
    // The order matters: the Smith axes copy their pens and colours from xAxis, so the axes are
    // set up first, and the reference line and sweep indicator are put on a trace layer that
    // setupLayers creates.
    setupAxes();
    setupLayers();
    setupInteraction();
    setupSmithChart();
    setupReferenceItems();
    setupRateTimer();
    setupSweepIndicator();
    setupReplotTimer();
    setAttribute(Qt::WA_AcceptTouchEvents);
    updateStimulusTicks();
}

void RectangularDisplay::setupAxes()
{
    // With this hint off, a replot that follows the refresh hint queues the widget's repaint
    // instead of painting at once.
    setPlottingHint(QCP::phImmediateRefresh, false);
    // The graph base keeps the plot layout's margins for its hosted widgets, so the plot's own
    // frame (60, 30, 10, 23 around the axis rect, which adds 10 on the right) lives on the axis rect.
    if (QCPAxisRect *rect = axisRect()) {
        // Fixed margins keep the plotting area in place whatever the tick labels need; with
        // automatic ones it would move as the label widths change.
        rect->setAutoMargins(QCP::msNone);
        rect->setMargins(QMargins(60, 30, 20, 23));
    }

    auto *theme = Controls::ThemeManager::instance();
    const QColor background = theme->backgroundColor();
    const QColor border = theme->borderColor();
    const QColor grid = theme->gridColor();
    const QColor text = theme->textColor();
    setBackground(QBrush(background));
    if (axisRect())
        axisRect()->setBackground(QBrush(background));
    const QPen tickPen = solidPen(grid, 1.0);
    const QPen gridPen = solidPen(grid, 0.0);
    const QPen borderPen = solidPen(border, 1.0);

    xAxis->setTickPen(tickPen);
    xAxis->setTickLength(0, -1);
    xAxis->setSubTickPen(Qt::NoPen);
    xAxis->setSubTickLength(0, 0);
    xAxis->grid()->setPen(gridPen);
    xAxis->grid()->setSubGridPen(gridPen);
    xAxis->grid()->setZeroLinePen(gridPen);
    xAxis->grid()->setSubGridVisible(false);
    xAxis->setBasePen(borderPen);
    // The top and right axes serve only as the other two sides of the frame: a base line without
    // ticks, labels or grid.
    for (QCPAxis *frame : {xAxis2, yAxis2}) {
        frame->setVisible(true);
        frame->setBasePen(borderPen);
        frame->setTicks(false);
        frame->setTickLabels(false);
        frame->grid()->setVisible(false);
    }
    QFont font = xAxis->tickLabelFont();
    font.setFamily(QStringLiteral("HarmonyOS Sans SC"));
    font.setPointSize(10);
    xAxis->setTickLabelFont(font);
    xAxis->setLabelFont(font);
    xAxis->setTickLabelColor(text);
    xAxis->setLabelColor(text);
    xAxis->setLabelPadding(5);
    xAxis->setTickLabels(false);
    xAxis->ticker()->setTickCount(10);

    legend->setBrush(Qt::transparent);
    legend->setTextColor(text);
    legend->setVisible(false);
    // The plot's own legend is never shown (the traces have labels of their own); a graph kept
    // out of it spares every replot's layout the font metrics of one more entry.
    setAutoAddPlottableToLegend(false);
    // The left axis is hidden with its ticks and grid; it remains the fallback of
    // localZoomValueAxis when the active trace has no axis of its own.
    yAxis->setVisible(false);
    yAxis->setTicks(false);
    yAxis->setTickLabels(false);
    yAxis->grid()->setVisible(false);

    // Registration lets a range be carried by queued connections, which look the type up by name
    // at run time.
    qRegisterMetaType<QCPRange>("QCPRange");
    // QCPAxis has two rangeChanged signals, one with the new range and one with the old range as
    // well, so the overload must be named.
    connect(xAxis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this,
            &RectangularDisplay::onXRangeChanged);
}

// The trace layers above the main one, limit violations above the active trace and the markers
// above everything.
void RectangularDisplay::setupLayers()
{
    // Each call anchors on the layer placed by the call before it, which gives main, rect_traces,
    // rect_traces_active, limit_violations from bottom to top.
    placeLayerAbove(this, QStringLiteral("rect_traces"), QStringLiteral("main"));
    placeLayerAbove(this, QStringLiteral("rect_traces_active"), QStringLiteral("rect_traces"));
    placeLayerAbove(this, QStringLiteral("limit_violations"), QStringLiteral("rect_traces_active"));
    // The markers layer goes above whatever is topmost at this moment, so it has to come after the
    // trace and limit layers.
    if (QCPLayer *markers = layer(QStringLiteral("markers"))) {
        if (markers != layer(layerCount() - 1))
            moveLayer(markers, layer(layerCount() - 1), QCustomPlot::limAbove);
    } else {
        addLayer(QStringLiteral("markers"), layer(layerCount() - 1), QCustomPlot::limAbove);
    }
    // New plottables and items land on the current layer unless told otherwise; this keeps them
    // off the special layers.
    setCurrentLayer(QStringLiteral("main"));
    // One paint buffer for every layer: QCustomPlot's buffered overlay layer (and the marker
    // layer above it) cost each replot two more buffers to clear and each paint two more to
    // blend, for a selection rectangle shown only while it is dragged. The overlay gets its own
    // buffer for the drag, so that moving the rectangle redraws nothing else.
    if (QCPLayer *overlay = layer(QStringLiteral("overlay"))) {
        overlay->setMode(QCPLayer::lmLogical);
        // The lambda is copied into the three connections below and holds only the layer pointer.
        // The layer is also their context object, so the connections end with it and the pointer
        // is not used after its deletion.
        const auto buffered = [overlay](bool on) {
            overlay->setMode(on ? QCPLayer::lmBuffered : QCPLayer::lmLogical);
        };
        connect(selectionRect(), &QCPSelectionRect::started, overlay, [buffered]() { buffered(true); });
        // A drag ends either accepted or cancelled; both must give the buffer back, or the overlay
        // would stay buffered after the drag.
        connect(selectionRect(), &QCPSelectionRect::accepted, overlay, [buffered]() { buffered(false); });
        connect(selectionRect(), &QCPSelectionRect::canceled, overlay, [buffered]() { buffered(false); });
    }
}

void RectangularDisplay::setupInteraction()
{
    setSelectionTolerance(qRound(m_markerHitTolerancePx));
    // QCustomPlot's own dragging, zooming and selecting are switched off here and below, so its
    // built-in gestures don't change the ranges behind this class.
    setInteractions(QCP::Interactions());
    setSelectionRectMode(QCP::srmNone);
    if (axisRect()) {
        axisRect()->setRangeDrag(Qt::Orientations());
        axisRect()->setRangeZoom(Qt::Orientations());
    }

    // The plot reports mouse, layout and replot events through its own signals; afterReplot drives
    // the rate counting and the legend placement.
    connect(this, &QCustomPlot::mousePress, this, &RectangularDisplay::onPlotMousePress);
    connect(this, &QCustomPlot::mouseMove, this, &RectangularDisplay::onPlotMouseMove);
    connect(this, &QCustomPlot::mouseRelease, this, &RectangularDisplay::onPlotMouseRelease);
    connect(this, &QCustomPlot::afterLayout, this, &RectangularDisplay::onAfterLayout);
    connect(this, &QCustomPlot::afterReplot, this, &RectangularDisplay::onAfterReplot);
}

void RectangularDisplay::setupSmithChart()
{
    // The chart gets a second pair of axes in the same axis rect, so both views share one plotting
    // area and one set of margins while their ranges stay independent.
    if (QCPAxisRect *rect = axisRect()) {
        m_smithKeyAxis = rect->addAxis(QCPAxis::atBottom);
        m_smithValueAxis = rect->addAxis(QCPAxis::atLeft);
        for (QCPAxis *axis : {m_smithKeyAxis, m_smithValueAxis}) {
            // The colours are copied once from xAxis, so they are those it has at this point.
            axis->setBasePen(xAxis->basePen());
            axis->setTickPen(xAxis->tickPen());
            axis->setSubTickPen(xAxis->subTickPen());
            axis->setLabelColor(xAxis->labelColor());
            axis->setTickLabelColor(xAxis->tickLabelColor());
            axis->grid()->setPen(xAxis->grid()->pen());
            axis->grid()->setSubGridPen(xAxis->grid()->subGridPen());
            hideValueAxis(axis);
        }
        m_smithChart =
            new SmithChartPlot(this, m_smithKeyAxis, m_smithValueAxis, SmithChart::PresetStandard, this);
        // The chart's queued replots are routed through requestReplot, which makes them obey the
        // same deferral, batching and throttling as the rectangular traces.
        m_smithChart->setQueuedReplotHandler([this]() { requestReplot(); });
        m_smithChart->setOnlyHandleActiveTrace(m_onlyHandleActiveTrace);
        connect(m_smithChart, &SmithChartPlot::activeTraceDoubleClicked, this,
                &RectangularDisplay::activeTraceDoubleClicked);
        connect(m_smithChart, &SmithChartPlot::markerDragStarted, this,
                &RectangularDisplay::markerDragStarted);
    }
}

void RectangularDisplay::setupReferenceItems()
{
    // The plot owns the item from construction on; the member is only a pointer for later changes.
    m_refLine = new QCPItemLine(this);
    m_refLine->setLayer(QStringLiteral("rect_traces_active"));
    m_refLine->setPen(
        QPen(QBrush(QColor(255, 255, 0, 180)), 1.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    m_refLine->setClipToAxisRect(true);
    m_refLine->setSelectable(false);
    m_refLine->setVisible(false);

    m_refValueLabel = new QLabel(this);
    m_refValueLabel->setObjectName(QStringLiteral("refValueLabel"));
    m_refValueLabel->setAlignment(Qt::AlignCenter);
    m_refValueLabel->setFont(QFont(QStringLiteral("Arial"), 9));
    m_refValueLabel->setCursor(Qt::PointingHandCursor);
    // Clicks on the label arrive in eventFilter, which toggles the reference line on release.
    m_refValueLabel->installEventFilter(this);
    m_refValueLabel->hide();

    m_sweepTimeLabel = new QLabel(this);
    m_sweepTimeLabel->setObjectName(QStringLiteral("sweepTimeLabel"));
    m_sweepTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_sweepTimeLabel->setText(tr("SWT: --"));
    setTopWidget(m_sweepTimeLabel);
    m_sweepTimeLabel->hide();
    showLabelsFromPictures(m_refValueLabel);
    showLabelsFromPictures(m_sweepTimeLabel);
}

// One LabelPictures object, made on first use and owned by the display, serves all the widgets
// handed in here.
void RectangularDisplay::showLabelsFromPictures(QWidget *widget)
{
    if (!m_labelPictures)
        m_labelPictures = new LabelPictures(this);
    m_labelPictures->watchLabelsOf(widget);
}

// Gives 0 as long as no widget has been handed to showLabelsFromPictures.
int RectangularDisplay::labelPictureRenders() const
{
    return m_labelPictures ? m_labelPictures->renders() : 0;
}

void RectangularDisplay::setupRateTimer()
{
    // Two clocks with different uses: m_rateClock is restarted at each rate tick to measure its
    // true length, while m_clock supplies the running time that placementNow compares with hold
    // times.
    m_rateClock.start();
    m_clock.start();

    m_rateTimer = new QTimer(this);
    m_rateTimer->setInterval(1000);
    // A coarse timer may fire some percent early or late; rateTick divides by the measured time,
    // so the rates don't suffer.
    m_rateTimer->setTimerType(Qt::CoarseTimer);
    connect(m_rateTimer, &QTimer::timeout, this, &RectangularDisplay::rateTick);
    m_rateTimer->start();
}

void RectangularDisplay::setupSweepIndicator()
{
    m_sweepIndicator = new QCPItemText(this);
    m_sweepIndicator->setLayer(QStringLiteral("rect_traces_active"));
    // The item's position is the middle of the text's lower edge, so the triangle stands on the
    // point it marks.
    m_sweepIndicator->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    m_sweepIndicator->setText(QString(QChar(0x25B2)));
    m_sweepIndicator->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
    m_sweepIndicator->setColor(QColor(0, 170, 255));
    // Without clipping, the part that reaches over the edge of the plotting area is still drawn.
    m_sweepIndicator->setClipToAxisRect(false);
    m_sweepIndicator->setSelectable(false);
    m_sweepIndicator->setVisible(false);
}

void RectangularDisplay::setupReplotTimer()
{
    m_progressiveDrawTimer = new QTimer(this);
    m_progressiveDrawTimer->setSingleShot(true);
    // Progressive rendering may have been switched off during the wait, so the flag is checked
    // when the timer fires and not only when it starts.
    connect(m_progressiveDrawTimer, &QTimer::timeout, this, [this]() {
        if (m_progressiveRendering)
            drawProgressiveUpdate();
    });

    m_replotTimer = new QTimer(this);
    m_replotTimer->setSingleShot(true);
    // The waits are a few tens of milliseconds at most in ordinary use, where a coarse timer's
    // tolerance would show as uneven frames.
    m_replotTimer->setTimerType(Qt::PreciseTimer);
    // Replots may have been forbidden while the timer ran. The request is then kept as deferred,
    // and endLayoutUpdate makes up for it when the display is shown.
    connect(m_replotTimer, &QTimer::timeout, this, [this]() {
        if (m_replotAllowed)
            replot(rpQueuedReplot);
        else
            m_replotDeferred = true;
    });
}

RectangularDisplay::~RectangularDisplay()
{
    if (m_smithChart) {
        // The handler goes first, so that nothing the clearing below sets off can reach
        // requestReplot in a display that is being destroyed.
        m_smithChart->setQueuedReplotHandler(std::function<void()>());
        m_smithChart->clearAllMarkers();
        m_smithChart->clearAllCurves();
        // Deleted by hand while the axes it draws on still exist; the base class destructors that
        // free them run only after this body.
        delete m_smithChart;
        m_smithChart = nullptr;
    }
    m_markerVisuals.clear(); // marker items go before the plot
    if (m_traceManager) {
        // Qt would cut these connections only in the QObject destructor, when the members of this
        // class are already gone, so a signal arriving in between could reach dead state.
        for (const QMetaObject::Connection &c : qAsConst(m_traceConnections))
            disconnect(c);
    }
}

// ---------------------------------------------------------------------------------------------
// Replot scheduling

void RectangularDisplay::requestReplot(QCustomPlot::RefreshPriority priority)
{
    // A forbidden replot is not lost: the flag makes the next endLayoutUpdate(true) refresh the
    // traces and replot in full.
    if (!m_replotAllowed) {
        m_replotDeferred = true;
        return;
    }
    // A caller that names another priority wants the result now, so it passes by both an open
    // batch and the throttle.
    if (priority != rpQueuedReplot) {
        replot(priority);
        return;
    }
    // Outside a batch the throttle decides; inside one, any number of requests collapse into the
    // single pending flag that endReplotBatch reads.
    if (m_replotBatchDepth <= 0) {
        throttleReplot();
        return;
    }
    m_replotPendingInBatch = true;
}

double RectangularDisplay::averageReplotMs() const
{
    // Zero is a valid override, so only a negative value means that the measured average is used.
    if (m_replotCostOverride >= 0.0)
        return m_replotCostOverride;
    return const_cast<RectangularDisplay *>(this)->replotTime(true);
}

qint64 RectangularDisplay::elapsedSinceReplotMs() const
{
    // The lowest qint64 stands for no override, because -1 is a meaningful value here: it tells
    // throttleDecision that no replot has happened yet.
    if (m_sinceLastReplotOverride != std::numeric_limits<qint64>::min())
        return m_sinceLastReplotOverride;
    return m_sinceLastReplot.isValid() ? m_sinceLastReplot.elapsed() : -1;
}

void RectangularDisplay::throttleReplot()
{
    if (!m_replotAllowed) {
        m_replotDeferred = true;
        return;
    }
    // An empty viewport gives the interval nothing to work with, so the request goes straight to
    // the plot and a running wait is dropped.
    const QRect vp = viewport();
    if (!m_replotTimer || vp.isEmpty()) {
        if (m_replotTimer)
            m_replotTimer->stop();
        replot(rpQueuedReplot);
        return;
    }
    // The interval depends on the size in pixels, the pixel ratio, the average replot cost and the
    // throttle flag, all read afresh for each request.
    DisplayMath::ThrottleInput in;
    in.viewportWidth = vp.width();
    in.viewportHeight = vp.height();
    in.devicePixelRatio = bufferDevicePixelRatio();
    in.averageReplotMs = averageReplotMs();
    in.renderThrottled = m_renderThrottled;
    const int interval = DisplayMath::replotIntervalMs(in);
    const DisplayMath::ThrottleDecision d = DisplayMath::throttleDecision(interval, elapsedSinceReplotMs());
    // The timer is stopped before the replot, otherwise an earlier wait would cause a second one
    // shortly afterwards.
    if (d.replotNow) {
        m_replotTimer->stop();
        replot(rpQueuedReplot);
        return;
    }
    // A running wait is not restarted. If it were, requests arriving every 10 ms during a 30 ms
    // wait would keep pushing the replot back and the plot would stand still.
    if (!m_replotTimer->isActive())
        m_replotTimer->start(d.delayMs);
}

bool RectangularDisplay::isReplotTimerActive() const
{
    return m_replotTimer && m_replotTimer->isActive();
}

int RectangularDisplay::replotTimerInterval() const
{
    return m_replotTimer ? m_replotTimer->interval() : 0;
}

void RectangularDisplay::setRenderThrottled(bool on)
{
    if (on == m_renderThrottled)
        return;
    m_renderThrottled = on;
    // A wait begun under the throttled interval is given up and the request decided anew under the
    // normal one. Switching the throttle on leaves a running wait as it is.
    if (!on && m_replotTimer && m_replotTimer->isActive()) {
        m_replotTimer->stop();
        requestReplot();
    }
}

void RectangularDisplay::beginReplotBatch(bool)
{
    // Batches nest by counting, so each begin needs its own end.
    ++m_replotBatchDepth;
}

void RectangularDisplay::endReplotBatch(bool replotIfPending)
{
    // An end without a begin is ignored, which keeps the depth from going negative and swallowing
    // a later batch.
    if (m_replotBatchDepth <= 0)
        return;
    --m_replotBatchDepth;
    // Only the outermost end acts. Two begins, five requests and two ends give one replot. With
    // replotIfPending false the remembered request is dropped, so that caller must redraw by
    // itself if needed.
    if (m_replotBatchDepth == 0 && m_replotPendingInBatch) {
        m_replotPendingInBatch = false;
        if (replotIfPending)
            replotNow();
    }
}

void RectangularDisplay::replotNow()
{
    // Follows the same gates as requestReplot, except that without the render throttle it skips
    // the minimum interval. A waiting timer is stopped, as this replot already covers its request.
    if (!m_replotAllowed) {
        m_replotDeferred = true;
        return;
    }
    if (m_replotBatchDepth >= 1) {
        m_replotPendingInBatch = true;
        return;
    }
    if (m_renderThrottled) {
        throttleReplot();
        return;
    }
    if (m_replotTimer && m_replotTimer->isActive())
        m_replotTimer->stop();
    replot(rpQueuedReplot);
}

void RectangularDisplay::scheduleDeferredTraceRefresh()
{
    // Further calls within the 33 ms join the refresh already scheduled. Calls made while the
    // graphs are being refreshed are ignored, or each refresh would schedule the next.
    if (m_refreshingTraceGraphs || m_deferredRefreshScheduled)
        return;
    // The number taken here is compared when the timer fires; endLayoutUpdate raises it to void a
    // refresh that is still waiting.
    const quint64 generation = ++m_deferredRefreshGeneration;
    m_deferredRefreshScheduled = true;
    QTimer::singleShot(33, this, [this, generation]() {
        // An outdated callback must leave the scheduled flag alone, since by now it may belong to
        // a newer schedule.
        if (generation != m_deferredRefreshGeneration)
            return;
        m_deferredRefreshScheduled = false;
        if (!m_replotAllowed) {
            m_replotDeferred = true;
            return;
        }
        refreshTraceGraphs();
        requestReplot();
    });
}

void RectangularDisplay::refreshTraceGraphs()
{
    if (!m_traceManager)
        return;
    // The old values are restored at the end instead of false, so a refresh running inside another
    // one doesn't lift the outer one's protection.
    const bool oldRefreshing = m_refreshingTraceGraphs;
    const bool oldSuppress = m_suppressReplotRequests;
    m_refreshingTraceGraphs = true;
    m_suppressReplotRequests = true;
    for (int id : m_traceManager->traceIds()) {
        // Smith traces have their own chart and hidden ones need no data, so both are passed over.
        if (!m_traceManager->findTrace(id) || TraceManager::isSmithFormat(m_traceManager->traceFormat(id)) ||
            !m_traceManager->isTraceRenderVisible(id))
            continue;
        // A progressive trace that already has a curve is left out; rebuilding its graph from the
        // stored data would replace the sweep that is being composed.
        if (isProgressiveRectTrace(id) && m_progressiveRectCurves.contains(id))
            continue;
        updateGraphData(id);
    }
    m_refreshingTraceGraphs = oldRefreshing;
    m_suppressReplotRequests = oldSuppress;
}

void RectangularDisplay::scheduleRangeRefresh()
{
    // updateGraphData may change axis ranges. The suppress flag set by refreshTraceGraphs keeps
    // such a change from queuing another refresh, which would otherwise go round endlessly.
    if (m_suppressReplotRequests || m_rangeRefreshQueued)
        return;
    const quint64 serial = ++m_rangeRefreshSerial;
    m_rangeRefreshQueued = true;
    QTimer::singleShot(33, this, [this, serial]() {
        if (serial != m_rangeRefreshSerial)
            return;
        // Cleared before the refresh, so that a range change coming after it can queue the next
        // one.
        m_rangeRefreshQueued = false;
        if (!m_replotAllowed) {
            m_replotDeferred = true;
            return;
        }
        refreshTraceGraphs();
        requestReplot();
    });
}

// ---------------------------------------------------------------------------------------------
// Graph-base hooks

void RectangularDisplay::setTouchGesturesEnabled(bool enabled)
{
    // An unchanged value doesn't reach the base class, so whatever it does on a switch isn't
    // repeated.
    if (enabled == touchGesturesEnabled())
        return;
    Graph::AbstractGraph::setTouchGesturesEnabled(enabled);
}

void RectangularDisplay::beginLayoutUpdate()
{
    // A layout update counts as a batch. A wait that is already running is turned into a pending
    // request, so the timer can't replot a half-finished layout.
    ++m_replotBatchDepth;
    if (m_replotTimer && m_replotTimer->isActive()) {
        m_replotTimer->stop();
        m_replotPendingInBatch = true;
    }
}

void RectangularDisplay::endLayoutUpdate(bool shown)
{
    // A trace refresh scheduled during the update, for example by resizeEvent, is void from here
    // on: its callback finds another generation and returns.
    ++m_deferredRefreshGeneration;
    m_deferredRefreshScheduled = false;
    // Closes this update's batch without replotting and drops the pending request only at depth 0,
    // so an outer batch keeps its own.
    auto closeBatch = [this]() {
        if (m_replotBatchDepth > 0 && --m_replotBatchDepth == 0)
            m_replotPendingInBatch = false;
    };
    bool fullRefresh = false;
    // A display that missed a replot while forbidden can't rely on its old picture, so it skips
    // the snapshot and redraws fully.
    if (shown && m_replotDeferred) {
        m_replotAllowed = true;
        fullRefresh = true;
    } else {
        // Hiding with a request still pending turns it into a deferred one; closeBatch would lose
        // it otherwise.
        if (!shown && m_replotPendingInBatch)
            m_replotDeferred = true;
        m_replotAllowed = shown;
        // The snapshot call comes first in the condition, so it runs for a hidden display too.
        // When it reports success, or the display is hidden, the batch is closed and no replot
        // follows.
        if (finishLayoutUpdateWithSnapshot(shown) || !shown) {
            closeBatch();
            return;
        }
        fullRefresh = true;
    }
    // The batch stays open while the traces and markers are refreshed, so the queued requests they
    // raise are absorbed. It is closed and the deferred flag cleared before the one replot, which
    // runs at once and leaves only the widget's repaint queued.
    if (fullRefresh) {
        setViewport(rect());
        refreshTraceGraphs();
        emit markerVisualRefreshRequested();
        closeBatch();
        m_replotDeferred = false;
        replot(rpQueuedRefresh);
    }
}

QCPAxis *RectangularDisplay::localZoomKeyAxis() const
{
    // Without a Smith key axis the zoom falls back to xAxis even in Smith mode.
    return m_smithMode && m_smithKeyAxis ? m_smithKeyAxis : xAxis;
}

QCPAxis *RectangularDisplay::localZoomValueAxis() const
{
    // Tried in order: the Smith axis, the active trace's own axis, then the hidden yAxis, so a
    // caller gets an axis even with no active trace.
    if (m_smithMode && m_smithValueAxis)
        return m_smithValueAxis;
    if (QCPAxis *axis = valueAxisForTrace(m_activeTraceId))
        return axis;
    return yAxis;
}

void RectangularDisplay::applyLocalZoomRanges(const QCPRange &keyRange, const QCPRange &valueRange)
{
    // The Smith chart takes both ranges as a request and works out its view itself; the axes are
    // not set here.
    if (m_smithMode && m_smithChart) {
        m_smithChart->setViewFromRequestedRanges(keyRange, valueRange);
        return;
    }
    Graph::AbstractGraph::applyLocalZoomRanges(keyRange, valueRange);
    if (!m_traceManager)
        return;
    const TraceManager::TraceInfo *info = m_traceManager->findTrace(m_activeTraceId);
    if (!info || TraceManager::isSmithFormat(info->format))
        return;
    // The partner is found from either side: a memory trace leads to its source, any other trace
    // to its paired memory trace.
    const int partner =
        info->isMemory ? info->sourceTraceId : m_traceManager->pairedMemoryTraceId(m_activeTraceId);
    const TraceManager::TraceInfo *other = m_traceManager->findTrace(partner);
    QCPAxis *own = valueAxisForTrace(m_activeTraceId);
    QCPAxis *axis = valueAxisForTrace(partner);
    // A trace and its memory stay comparable only on equal scales, so the partner's axis gets the
    // same value range if it is a separate axis and both show the same sParam.
    if (other && other->sParam == info->sParam && axis && axis != own)
        axis->setRange(valueRange);
}

bool RectangularDisplay::isLocalZoomAvailable() const
{
    return !m_smithMode;
}

bool RectangularDisplay::isLocalZoomAllowedAt(const QPoint &pos) const
{
    // Only selectable items are looked up, so the reference line and the sweep indicator don't get
    // in the way of a zoom.
    QCPAbstractItem *item = const_cast<RectangularDisplay *>(this)->itemAt(pos, true);
    if (!item)
        return true;
    // A press on a marker's glyph or label belongs to the marker; any other item lets the zoom
    // begin.
    for (const MarkerVisual &v : m_markerVisuals) {
        if (v.marker && (item == v.marker->getTracer() || item == v.marker->getLabel()))
            return false;
    }
    return true;
}

bool RectangularDisplay::effectiveZoomedState(bool zoomed) const
{
    // In Smith mode the requested state counts only if the chart really is magnified, so a view
    // back at full size is not reported as zoomed.
    if (!m_smithMode)
        return zoomed;
    return zoomed && m_smithChart && m_smithChart->isMagnified();
}

bool RectangularDisplay::localZoomOverviewData(QCPAbstractPlottable *plottable, QVector<double> &keys,
                                               QVector<double> &values) const
{
    // The overview shows the traces themselves at full resolution: not the pixel-thinned graph
    // data, and not the overlays (limit violations) that share the plot.
    keys.clear();
    values.clear();
    if (!m_traceManager || !plottable)
        return false;
    // The graph is looked up backwards in the trace map. A plottable that is no trace graph gives
    // -1 and is refused by the test for ids below 1.
    const int traceId = m_graphByTrace.key(qobject_cast<QCPGraph *>(plottable), -1);
    if (traceId < 1 || !m_traceManager->isTraceRenderVisible(traceId))
        return false;
    const auto progressive = m_progressiveRectCurves.constFind(traceId);
    // A sweep in progress takes precedence over the stored data, so the overview shows the same
    // curve as the plot.
    if (progressive != m_progressiveRectCurves.constEnd() && progressive->hasData()) {
        if (!progressive->composeCurve(m_progressiveSweepTag, &keys, &values))
            return false;
        // Keys are replaced by their positions: three points get 0, 1 and 2, whatever power values
        // they carry.
        if (m_xAxisMode == Power) // the power axis counts points
            for (int i = 0; i < keys.size(); ++i)
                keys[i] = i;
        return true;
    }
    const TraceSamples *data = m_traceManager->traceData(traceId);
    QVector<double> display;
    if (!data || !m_traceManager->displayValues(traceId, display))
        return false;
    // Samples and display values can differ in number; 201 keys with 200 values give 200 pairs.
    // Fewer than two points make no line and count as no data, with both outputs left empty.
    const int n = std::min(data->x.size(), display.size());
    if (n < 2)
        return false;
    keys.reserve(n);
    for (int i = 0; i < n; ++i)
        keys.append(m_xAxisMode == Power ? double(i) : data->x.at(i));
    // Cut to the same length as the keys, since the two vectors are read in pairs.
    values = display.mid(0, n);
    return true;
}

bool RectangularDisplay::beginSmithTouchPan(const QPointF &point)
{
    // Panning makes sense only in a magnified chart and from inside the plotting area. A refusal
    // leaves the stored start values untouched.
    if (!m_smithMode || !m_smithChart || !m_smithChart->isMagnified() || !axisRect())
        return false;
    const QPoint p = point.toPoint();
    if (!axisRect()->rect().contains(p))
        return false;
    m_smithPanStartPos = p;
    // Centre and zoom are kept together with the finger's position, so a move can be measured from
    // the start of the gesture and rounding errors don't add up.
    const SmithChart::ViewState view = m_smithChart->viewState();
    m_smithPanStartCenter = QPointF(view.centerX, view.centerY);
    m_smithPanStartZoom = view.zoom;
    return true;
}

bool RectangularDisplay::beginSmithTouchPinch(const QPointF &first, const QPointF &second)
{
    if (!m_smithMode || !m_smithChart || !m_smithKeyAxis || !m_smithValueAxis || !axisRect())
        return false;
    // The midpoint between the fingers must lie inside the plotting area; the fingers themselves
    // may be outside it.
    const QRect area = axisRect()->rect();
    const QPointF mid = (first + second) / 2.0;
    if (area.width() < 1 || area.height() < 1 || !area.contains(mid.toPoint()))
        return false;
    // At least 1 pixel, so that a ratio to this distance can't divide by zero when both touches
    // fall on one point.
    m_smithPinchStartDistance = std::max(1.0, QLineF(first, second).length());
    // The midpoint is stored in chart coordinates, next to the ranges it was computed with; a
    // pinch can then hold this point under the fingers.
    m_smithPinchAnchorX = m_smithKeyAxis->pixelToCoord(mid.x());
    m_smithPinchAnchorY = m_smithValueAxis->pixelToCoord(mid.y());
    m_smithPinchStartKeyRange = m_smithKeyAxis->range();
    m_smithPinchStartValueRange = m_smithValueAxis->range();
    return true;
}

void RectangularDisplay::cancelSelectionRect()
{
    // Cancelling emits the signal that ends the overlay layer's own buffer; the replot then takes
    // the rectangle off the picture.
    if (selectionRect() && selectionRect()->isActive()) {
        selectionRect()->cancel();
        requestReplot();
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

void RectangularDisplay::setSmoothingEnabled(bool on)
{
    // The manager gets the setting before the graphs are refreshed, because the refresh takes its
    // values from there. The same order holds for the setters below.
    if (on == m_smoothingEnabled)
        return;
    m_smoothingEnabled = on;
    if (m_traceManager)
        m_traceManager->setSmoothingEnabled(on);
    refreshTraceGraphs();
    requestReplot();
}

void RectangularDisplay::setDoubleSmoothing(bool on)
{
    if (on == m_doubleSmoothing)
        return;
    m_doubleSmoothing = on;
    if (m_traceManager)
        m_traceManager->setDoubleSmoothing(on);
    refreshTraceGraphs();
    requestReplot();
}

void RectangularDisplay::setSmoothCurveInterpolation(bool on)
{
    if (on == m_smoothCurveInterpolation)
        return;
    m_smoothCurveInterpolation = on;
    // Cached curves were computed under the old setting and would be shown again by the refresh
    // below if they were kept.
    m_displayCurveCache.clear();
    if (m_traceManager)
        m_traceManager->setSmoothCurveInterpolation(on);
    refreshTraceGraphs();
    requestReplot();
}

void RectangularDisplay::setSmoothingAperture(double percent)
{
    // Values are limited to 0 to 25: 30 becomes 25 and -1 becomes 0. Not-a-number and both
    // infinities give 0, so positive infinity turns smoothing down, not up.
    const double value = qBound(0.0, std::isfinite(percent) ? percent : 0.0, 25.0);
    if (value == m_smoothingAperture)
        return;
    m_smoothingAperture = value;
    if (m_traceManager)
        m_traceManager->setSmoothingAperture(value);
    refreshTraceGraphs();
    requestReplot();
}

// Pixel tolerances: not a number and negatives give 0; anything beyond a screen's size gives
// kMaxTolerancePx, so the rounded value always fits an int.
static constexpr double kMaxTolerancePx = 10000.0;
// Not-a-number is tested first because std::max and std::min would pass it through in this
// argument order. Positive infinity ends at the upper limit.
static double nonNegative(double v)
{
    if (std::isnan(v))
        return 0.0;
    return std::min(std::max(v, 0.0), kMaxTolerancePx);
}

void RectangularDisplay::setActiveTraceDoubleClickYTolerancePx(double px)
{
    m_activeTraceDoubleClickYTolerancePx = nonNegative(px);
}

void RectangularDisplay::setDoubleClickPeakHalfWidthPx(double px)
{
    m_doubleClickPeakHalfWidthPx = nonNegative(px);
}

void RectangularDisplay::setMarkerHitTolerancePx(double px)
{
    // The exact value is kept in the member, while the plot and the Smith chart get the same whole
    // number of pixels.
    m_markerHitTolerancePx = nonNegative(px);
    // Half up, so 12.5 px becomes 13.
    const int rounded = int(std::floor(m_markerHitTolerancePx + 0.5));
    setSelectionTolerance(rounded);
    if (m_smithChart)
        m_smithChart->setMarkerHitTolerancePx(rounded);
}

void RectangularDisplay::setSweepTimeLabelVisible(bool visible)
{
    m_sweepTimeLabelVisible = visible;
    if (m_sweepTimeLabel)
        m_sweepTimeLabel->setVisible(visible);
    if (auto *bottom = qobject_cast<RectangularBottomWidget *>(getBottomWidget()))
        bottom->setSweepSpeedVisible(false);
}

void RectangularDisplay::setMarkerLegendWidget(QWidget *legend)
{
    if (legend == m_markerLegend)
        return;
    m_markerLegend = legend;
    // A new legend starts from the first spot without pending moves or a hold, so the history of
    // the previous one can't delay it.
    m_legendPlacementIndex = 0;
    m_legendPendingIndex = -1;
    m_legendPendingCount = 0;
    m_legendHoldUntilMs = 0;
    if (legend) {
        // Qt hides a widget when it gets a new parent. The placement below therefore runs only for
        // a legend that already was a visible child of this display; others are placed when they
        // are about to be shown.
        legend->setParent(this);
        if (legend->isVisible()) {
            // Prefers spot 0, the top-left corner, with 10 px kept free at the right. A move needs
            // a spot better by 16 in 12 calls in a row and then holds for 1200 ms; outlines are
            // grown by 3 px.
            const QRect r = placeOverlayBox(legend->size(), 0, m_legendPlacementIndex, m_legendPendingIndex,
                                            m_legendPendingCount, QRect(), 10, 12, 16, 3, m_legendHoldUntilMs,
                                            1200, false);
            if (!r.isNull())
                legend->setGeometry(r);
        }
    }
}

bool RectangularDisplay::updateMarkerLegendPlacement()
{
    // The legend is placed before it shows itself: the display's visibility decides.
    return placeMarkerLegend(true);
}

void RectangularDisplay::setPerformanceOverlayVisible(bool visible)
{
    m_perfOverlayVisible = visible;
    // The overlay is painted in paintEvent on top of the plot, so a repaint is enough and no
    // replot is needed.
    update();
}

// ---------------------------------------------------------------------------------------------
// Events

bool RectangularDisplay::eventFilter(QObject *watched, QEvent *event)
{
    // The left press is consumed so that it doesn't travel on to the plot below the label; the
    // toggle comes with the release. Other buttons and events go to the base class.
    if (watched == m_refValueLabel) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            return true;
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            setReferenceLineEnabled(!m_refLineEnabled);
            return true;
        }
    }
    return Graph::AbstractGraph::eventFilter(watched, event);
}

void RectangularDisplay::resizeEvent(QResizeEvent *event)
{
    Graph::AbstractGraph::resizeEvent(event);
    // The viewport must match the new size before anything below works with axis positions.
    setViewport(rect());
    // During a layout update the work is only noted, as further size changes may follow;
    // endLayoutUpdate voids the scheduled refresh and settles what is drawn.
    if (layoutUpdateDepth() > 0) {
        scheduleDeferredTraceRefresh();
        m_replotPendingInBatch = true;
        return;
    }
    onAfterLayout();
    if (m_markerLegend && m_markerLegend->isVisible())
        placeMarkerLegend(false);
    // The graphs hold data thinned to the old pixel width, so they are rebuilt a little later; the
    // replot requested below shows the present data in the meantime.
    scheduleDeferredTraceRefresh();
    emit markerVisualRefreshRequested();
    requestReplot();
}

void RectangularDisplay::onPlotMousePress(QMouseEvent *) {}
void RectangularDisplay::onPlotMouseMove(QMouseEvent *) {}
void RectangularDisplay::onPlotMouseRelease(QMouseEvent *) {}

void RectangularDisplay::onAfterReplot()
{
    // The legend is placed after the replot because its spots are scored with the ranges and data
    // just drawn.
    ++m_finishedReplots;
    healthTick();
    // Through the one placement, so the Smith view keeps its corner across replots.
    if (m_markerLegend && m_markerLegend->isVisible())
        placeMarkerLegend(false);
}

void RectangularDisplay::healthTick()
{
    ++m_replotsSinceHealthLog;
    ++m_replotCountForRate;
    // This is the time elapsedSinceReplotMs reports, so every finished replot, whatever asked for
    // it, starts a new throttle interval.
    m_sinceLastReplot.restart();
    // The replot just finished has already shown what the waiting request was for.
    if (m_replotTimer && m_replotTimer->isActive())
        m_replotTimer->stop();
    if (!m_healthClock.isValid())
        m_healthClock.start();
    // The rate is taken over the true time since the last entry: 150 replots in 10 s are logged as
    // 15.0. Counter and clock are reset together, or the next rate would be wrong.
    if (m_healthClock.elapsed() >= m_healthLogIntervalMs) {
        const double seconds = m_healthClock.elapsed() / 1000.0;
        const double fps = seconds > 0.0 ? double(m_replotsSinceHealthLog) / seconds : 0.0;
        m_healthClock.restart();
        m_replotsSinceHealthLog = 0;
        qCInfo(lcDiagnostics).noquote()
            << QStringLiteral("Plot health: replotLast=%1ms replotAverage=%2ms actualFps=%3 "
                              "viewport=%4x%5 dpr=%6")
                   .arg(replotTime(false), 0, 'f', 1)
                   .arg(replotTime(true), 0, 'f', 1)
                   .arg(fps, 0, 'f', 1)
                   .arg(viewport().width())
                   .arg(viewport().height())
                   .arg(bufferDevicePixelRatio(), 0, 'f', 2);
    }
}

void RectangularDisplay::rateTick()
{
    // Rates use the measured length of the tick: 30 replots in 1050 ms give 28.6 per second. If no
    // time has passed, the previous rates stay while the counters still start again at zero.
    const qint64 elapsed = m_rateClock.restart();
    if (elapsed > 0) {
        m_uiFps = double(m_replotCountForRate) * 1000.0 / double(elapsed);
        m_completeSnapshotRate = double(m_completeSnapshotCount) * 1000.0 / double(elapsed);
        m_uiFpsValid = true;
        m_completeSnapshotRateValid = true;
    }
    m_replotCountForRate = 0;
    m_completeSnapshotCount = 0;
    // Only the performance overlay shows the rates: a hidden one gives nothing to redraw.
    if (m_perfOverlayVisible)
        update();
}

// ---------------------------------------------------------------------------------------------
// Paint overlays

void RectangularDisplay::paintEvent(QPaintEvent *event)
{
    // The measured cost covers the base class's painting and the overlays; a paint during a layout
    // update leaves the last value unchanged.
    QElapsedTimer cost;
    cost.start();
    Graph::AbstractGraph::paintEvent(event);
    QPainter painter(this);
    // While the layout is changing, the axis positions may not fit the picture shown, so the
    // overlays that depend on them are left out and only the frame is drawn.
    if (layoutUpdateDepth() > 0) {
        paintSelectionFrame(painter);
        return;
    }
    paintReferenceIndicator(painter);
    paintSelectionFrame(painter);
    paintLimitBlock(painter);
    paintPerformanceOverlay(painter);
    m_lastPaintMs = cost.nsecsElapsed() / 1e6;
}

void RectangularDisplay::paintSelectionFrame(QPainter &painter)
{
    // The layout's selected graph carries the frame; the stand-in keeps one flag for both.
    if (!isChecked())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(QColor(QStringLiteral("#8A8A8A")), 2);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 2 px pen reaches 1 px to each side of its path. Moving the rectangle in by 1 px keeps the
    // whole stroke inside the widget: at a width of 400 the sides cover 0 to 2 and 398 to 400.
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
    painter.restore();
}

void RectangularDisplay::paintReferenceIndicator(QPainter &painter)
{
    QCPAxis *axis = valueAxisForTrace(m_activeTraceId);
    if (!m_referenceLineVisible || !axisRect() || !axis)
        return;
    const QRect area = axisRect()->rect();
    double y = axis->coordToPixel(m_referenceValue);
    // One pixel of slack lets a level on the very edge survive rounding. With the area's top at
    // 30, a y of 29.4 passes and is drawn at 30, while 28 draws nothing.
    if (!std::isfinite(y) || y < area.top() - 1 || y > area.bottom() + 1)
        return;
    y = qBound(double(area.top()), y, double(area.bottom()));
    const double x = area.left();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_referenceColor);
    // The triangle stands on the left edge of the plotting area and points 9 px into it, with its
    // tip at the reference level.
    const QPointF tri[3] = {QPointF(x, y - 5), QPointF(x + 9, y), QPointF(x, y + 5)};
    painter.drawPolygon(tri, 3);
    painter.restore();
}

bool RectangularDisplay::hitTestReferenceIndicator(const QPointF &position) const
{
    // Uses the same visibility rules and the same clamping as paintReferenceIndicator, so a
    // triangle that isn't drawn can't be hit; the two must be changed together.
    QCPAxis *axis = valueAxisForTrace(m_activeTraceId);
    if (!m_referenceLineVisible || !axisRect() || m_activeTraceId < 1 || !axis)
        return false;
    const QRect area = axisRect()->rect();
    double y = axis->coordToPixel(m_referenceValue);
    if (!std::isfinite(y) || y < area.top() - 1 || y > area.bottom() + 1)
        return false;
    y = qBound(double(area.top()), y, double(area.bottom()));
    // The target is larger than the triangle: 12 px to the left of the edge to 21 px inside it,
    // and 17 px above and below the level.
    return QRectF(area.left() - 12, y - 17, 33, 34).contains(position);
}

QStringList RectangularDisplay::performanceOverlayLines() const
{
    // A rate that has not been measured yet is shown as two dashes instead of a misleading 0.0.
    auto line = [](const QString &name, bool valid, double value) {
        return valid ? QStringLiteral("%1: %2").arg(name).arg(value, 0, 'f', 1)
                     : QStringLiteral("%1: --").arg(name);
    };
    return {line(QStringLiteral("UI FPS"), m_uiFpsValid, m_uiFps),
            line(QStringLiteral("ACQ/s"), m_acquisitionRateValid, m_acquisitionRate),
            line(QStringLiteral("completeSnapshot/s"), m_completeSnapshotRateValid, m_completeSnapshotRate)};
}

void RectangularDisplay::paintPerformanceOverlay(QPainter &painter)
{
    if (!m_perfOverlayVisible || !axisRect() || axisRect()->rect().isEmpty())
        return;
    auto *theme = Controls::ThemeManager::instance();
    const QRect area = axisRect()->rect();
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(75);
    painter.setFont(font);
    const QFontMetrics fm(font);
    const QStringList lines = performanceOverlayLines();
    int w = 0;
    for (const QString &l : lines)
        w = std::max(w, fm.horizontalAdvance(l));
    const int h = fm.height();
    // Sized for the widest line plus 10 px and for exactly the three lines of
    // performanceOverlayLines; a fourth would need more height. With the area's right at 500 and a
    // text width of 120 the box covers 364 to 493. In a narrow plot it starts at the left edge
    // instead.
    const QRect box(std::max(area.left(), area.right() - 16 - w), area.top() + 5, w + 10, 3 * h + 10);
    QColor bg = theme->backgroundColor();
    bg.setAlpha(180);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bg);
    painter.drawRoundedRect(box, 3, 3);
    painter.setPen(theme->textColor());
    for (int k = 0; k < lines.size(); ++k)
        painter.drawText(QRect(box.left(), box.top() + 1 + k * (h + 2), box.width(), h + 2), Qt::AlignCenter,
                         lines.at(k));
    painter.restore();
}

// ---------------------------------------------------------------------------------------------
// Overlay placement

namespace {

// A trace's points in pixels, thinned so a long sweep costs no more than a short one.
template <typename Container>
QVector<QPointF> thinnedPixelPath(const Container &data, const QCPAxis *keyAxis, const QCPAxis *valueAxis)
{
    const int count = data.size();
    QVector<QPointF> path;
    for (int i = 0; i < count; ++i) {
        // Of 6000 points every tenth is taken, and the last one as well, so the path reaches the
        // end of the trace.
        if (!DisplayMath::overlaySamplesPoint(i, count))
            continue;
        const auto &d = *(data.constBegin() + i);
        // Non-finite values are kept in the path, where they mark a gap; leaving them out would
        // join the pieces on both sides.
        path.append(QPointF(keyAxis->coordToPixel(d.key), valueAxis->coordToPixel(d.value)));
    }
    return path;
}

// The outline of a marker's triangle in pixels; empty while the marker is hidden or off the plot.
QRect glyphOutline(const Plot::Marker *marker)
{
    // A marker whose tracer is of another class counts as having no outline, as does a null
    // marker.
    auto *tracer = marker ? qobject_cast<Plot::QCPItemTracerMarker *>(marker->getTracer()) : nullptr;
    if (!tracer || !marker->isVisible() || !tracer->anchorInsideAxisRect())
        return QRect();
    QPointF tip, left, right;
    tracer->computeTriangleVertices(tip, left, right);
    // The bounds are rounded outwards to whole pixels and grown by 2, so that a box doesn't touch
    // the edge of the glyph.
    return QPolygonF({tip, left, right}).boundingRect().toAlignedRect().adjusted(-2, -2, 2, 2);
}

} // namespace

qint64 RectangularDisplay::placementNow() const
{
    // A replacement clock, if set, supplies the time. Hold times are stored on this scale, so
    // changing the clock while a hold lasts would shorten or stretch it.
    if (m_placementClock)
        return m_placementClock();
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

bool RectangularDisplay::passbandIsDip(int traceId) const
{
    // A reflection passes where it dips, unless shown as return loss, which turns the dip over.
    const TraceManager::TraceInfo *info = m_traceManager ? m_traceManager->findTrace(traceId) : nullptr;
    // An unknown trace counts as having a peak, not a dip.
    return info && m_traceManager->isReflection(traceId) && info->format != TraceManager::FormatReturnLoss;
}

DisplayMath::OverlayScene RectangularDisplay::overlayScene(const QRect &avoid) const
{
    // Gathers in pixels everything a box should not hide. Where the axis rect or the chart is
    // missing, the scene is returned with what has been collected so far.
    DisplayMath::OverlayScene scene;
    scene.avoid = avoid;
    if (!axisRect())
        return scene;
    scene.labels = markerLabelHomes();
    // The passband: the trace's top (or the bottom of its dip) and the quarter of the plot's
    // height below (above) it, skirts included.
    const double depth = axisRect()->rect().height() / 4.0;
    if (m_smithMode) {
        if (!m_smithChart)
            return scene;
        for (int traceId : m_smithChart->traceIds()) {
            const QCPCurve *curve = m_smithChart->getCurve(traceId);
            if (!curve || !curve->visible())
                continue;
            // Markers are added before the test for data, so a visible curve without points still
            // protects its glyphs.
            for (const Plot::Marker *marker : m_smithChart->markers(traceId))
                scene.glyphs.append(glyphOutline(marker));
            if (curve->data()->isEmpty() || !curve->keyAxis() || !curve->valueAxis())
                continue;
            // Smith curves get only a path. Their extreme point stays not-a-number and their
            // passband empty, since height on the chart says nothing about a pass or a dip.
            DisplayMath::OverlayTrace t;
            t.path = thinnedPixelPath(*curve->data(), curve->keyAxis(), curve->valueAxis());
            scene.traces.append(t);
        }
        return scene;
    }
    for (const MarkerVisual &v : qAsConst(m_markerVisuals))
        if (v.graph && v.graph->visible())
            scene.glyphs.append(glyphOutline(v.marker.get()));
    for (auto it = m_graphByTrace.constBegin(); it != m_graphByTrace.constEnd(); ++it) {
        const QCPGraph *graph = it.value();
        if (!graph || !graph->visible() || graph->data()->isEmpty() || !graph->keyAxis() ||
            !graph->valueAxis())
            continue;
        const bool dip = passbandIsDip(it.key());
        DisplayMath::OverlayTrace t;
        t.path = thinnedPixelPath(*graph->data(), graph->keyAxis(), graph->valueAxis());
        // The extreme of every point, so thinning never misses a narrow peak.
        QVector<QPointF> all;
        all.reserve(graph->data()->size());
        for (auto d = graph->data()->constBegin(); d != graph->data()->constEnd(); ++d)
            all.append(
                QPointF(graph->keyAxis()->coordToPixel(d->key), graph->valueAxis()->coordToPixel(d->value)));
        // Pixel heights grow downwards, so a peak is the smallest y and a dip the largest.
        t.extreme = DisplayMath::overlayExtreme(all, dip);
        // With a plot 400 px high the depth is 100 px: a peak at y = 80 takes in points from 80 to
        // 180, a dip at y = 350 those from 250 to 350. Points come from the thinned path, their
        // reference height from the full data.
        t.passband = DisplayMath::overlayPassband(t.path, t.extreme, dip, depth);
        scene.traces.append(t);
    }
    return scene;
}

QRect RectangularDisplay::placeOverlayBox(const QSize &size, int preferred, int &current, int &pending,
                                          int &pendingCount, const QRect &avoid, int rightMargin,
                                          int requiredFrames, int switchMargin, int inflation,
                                          qint64 &holdUntilMs, int holdMs, bool forced)
{
    // A null rectangle means that there is no place; callers must test for it. The placement state
    // is left untouched then, so a passing lack of space doesn't lose the box's spot.
    if (!axisRect())
        return QRect();
    // The top-right corner and the middle of the top and bottom edges come after the five first
    // places, so a box that keeps to those keeps its index.
    const QVector<QRect> candidates = DisplayMath::overlaySpots(axisRect()->rect(), size, rightMargin);
    if (candidates.isEmpty())
        return QRect();
    // The spots are scored against the present scene on each call, and settleOverlaySpot turns the
    // scores into a steady choice by means of the state the caller keeps for this box.
    const QVector<double> score = DisplayMath::scoreOverlaySpots(candidates, overlayScene(avoid), inflation);
    return candidates[DisplayMath::settleOverlaySpot(score, preferred, current, pending, pendingCount,
                                                     requiredFrames, switchMargin, holdUntilMs, holdMs,
                                                     forced, placementNow())];
}

QRect RectangularDisplay::placeSmithOverlayBox(const QSize &size, int &current, int &pending,
                                               int &pendingCount, const QRect &avoid, int requiredFrames,
                                               int switchMargin, int inflation, qint64 &holdUntilMs,
                                               int holdMs, bool forced)
{
    if (!axisRect())
        return QRect();
    // Takes the first six of the spots with 6 px kept clear at the right; the places along the top
    // and bottom edges are not used for the chart.
    const QVector<QRect> spots = DisplayMath::overlaySpots(axisRect()->rect(), size, 6);
    if (spots.isEmpty())
        return QRect();
    // On a tie the top corners come first, then the bottom ones, then the side strips. Every
    // change of view places the box afresh, so these indexes need not match the rectangular ones.
    const QVector<QRect> candidates{spots[0], spots[5], spots[1], spots[2], spots[3], spots[4]};
    // Indexes 4 and 5 are the middles of the left and right sides in the reordered list, and the
    // penalties below depend on that order.
    QVector<double> score(candidates.size(), 0.0);
    // The middle of a side is a place only where the plotting area is wider than the chart, which
    // spans 1.05 units either side of its centre: a strip lies beside it.
    if (!m_smithKeyAxis || m_smithKeyAxis->coordToPixel(-1.05) <= candidates[4].left())
        score[4] += 1e9;
    // QRect::right() is the last pixel inside the box, so the edge lies 1 further: a box from 400
    // with a width of 100 has right() 499 and ends at 500. The penalty of 1e9 outweighs nine
    // covered glyphs at 1e8 each, yet stays below the 1e12 for another box.
    if (!m_smithKeyAxis || m_smithKeyAxis->coordToPixel(1.05) >= candidates[5].right() + 1)
        score[5] += 1e9;
    const QVector<double> scene = DisplayMath::scoreOverlaySpots(candidates, overlayScene(avoid), inflation);
    // The scene's weights are added to the penalties, so a side strip that is allowed still
    // competes by what it would hide.
    for (int c = 0; c < score.size(); ++c)
        score[c] += scene.value(c);
    // Index 0, the top-left corner, is the preferred place; current and pending are indexes into
    // this reordered list and must not be used with placeOverlayBox.
    return candidates[DisplayMath::settleOverlaySpot(score, 0, current, pending, pendingCount, requiredFrames,
                                                     switchMargin, holdUntilMs, holdMs, forced,
                                                     placementNow())];
}
