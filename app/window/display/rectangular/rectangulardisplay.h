#ifndef LUMETRA_DISPLAY_RECTANGULARDISPLAY_H
#define LUMETRA_DISPLAY_RECTANGULARDISPLAY_H

#include "display/rectangular/displaymath.h"
#include "files/limittable.h"
#include "traces/displayresample.h"
#include "traces/progressivecurvebuffer.h"
#include "traces/tracemanager.h"
#include "traces/tracesamples.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVector>
#include <functional>
#include <graph/abstractgraph.h>
#include <limits>
#include <memory>
#include <presentation/smith/plotmarker.h>

class QLabel;
class QMenu;
class QTimer;
class SmithChartPlot;

// One limit segment on the plot: a dashed line with a chevron toward the side where the trace
// has to pass.
class QCPItemLimitLine : public QCPItemLine
{
    Q_OBJECT
public:
    explicit QCPItemLimitLine(QCustomPlot *plot);
    ~QCPItemLimitLine() override;

    bool isMax = true;

protected:
    void draw(QCPPainter *painter) override;
};

// A graph that strokes its line more than once so thin curves hold their coverage on
// light backgrounds.
class CoverageBoostGraph : public QCPGraph
{
    Q_OBJECT
public:
    CoverageBoostGraph(QCPAxis *keyAxis, QCPAxis *valueAxis, bool extraPass);

protected:
    void drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const override;

private:
    bool m_extraPass;
};

// One rectangular plot of a plot context: the traces of one TraceManager as graphs on their
// own value axes, an embedded Smith chart for the Smith formats, limit lines and the limit
// test, marker items, the reference indicator and a throttled replot.
class RectangularDisplay : public Graph::AbstractGraph
{
    Q_OBJECT
public:
    enum XAxisMode { Frequency = 0, Power = 1, Cw = 2, Tdr = 3 };

    struct TraceGraphStyle
    {
        QPen pen = defaultPen();
        QCPGraph::LineStyle lineStyle = QCPGraph::lsLine;
        QCPScatterStyle scatterStyle = QCPScatterStyle(QCPScatterStyle::ssNone, 6);
        static QPen defaultPen();
    };

    struct MarkerVisual
    {
        int traceId = -1;
        int markerId = -1;
        QCPGraph *graph = nullptr;
        std::shared_ptr<Plot::Marker> marker;
        double dataIndex = -1.0;
    };

    struct PeakIndex
    {
        bool found = false;
        int index = -1;
        double fractionalIndex = -1.0;
        double x = 0.0;
        double y = 0.0;
    };

    struct CachedDisplayCurve
    {
        quint64 dataRevision = 0;
        int format = 0;
        int xAxisMode = 0;
        bool logKeys = false;
        bool smoothingEnabled = false;
        bool doubleSmoothing = false;
        double smoothingAperture = 0.0;
        bool smoothCurveInterpolation = false;
        int pixelWidth = 0;
        double visibleLower = 0.0;
        double visibleUpper = 0.0;
        QVector<double> x;
        QVector<double> y;
    };

    struct RectSnapshot
    {
        QVector<double> x;
        QVector<double> y;
        bool coversRange = false;
    };
    struct SmithSnapshot
    {
        QVector<double> x;
        QVector<double> re;
        QVector<double> im;
        bool coversRange = false;
    };
    struct PartialFrame
    {
        QVector<double> keys;
        QVector<double> values;
        bool valid = false;
        bool mathEnabled = false;
    };
    struct PartialSmithFrame
    {
        QVector<double> keys;
        QVector<double> real;
        QVector<double> imag;
        bool valid = false;
    };
    struct LimitStorage
    {
        QHash<int, QList<LimitTableRow>> rows;
        QHash<int, bool> defaults;
    };
    // One line of the PASS/FAIL block.
    struct LimitBlockLine
    {
        QString text;
        QColor color;
    };

    explicit RectangularDisplay(QWidget *parent = nullptr);
    ~RectangularDisplay() override;
    RectangularDisplay(const RectangularDisplay &) = delete;
    RectangularDisplay &operator=(const RectangularDisplay &) = delete;

    // --- trace model
    void setTraceManager(TraceManager *manager);
    TraceManager *traceManager() const { return m_traceManager; }
    SmithChartPlot *smithChart() const { return m_smithChart; }

    // --- replot scheduling
    void requestReplot(QCustomPlot::RefreshPriority priority = QCustomPlot::rpQueuedReplot);
    void throttleReplot();
    void throttledReplot() { throttleReplot(); }
    void setRenderThrottled(bool on);
    bool isRenderThrottled() const { return m_renderThrottled; }
    void beginReplotBatch(bool completeSnapshot = false);
    void endReplotBatch(bool replotIfPending);
    void replotNow();
    int replotBatchDepth() const { return m_replotBatchDepth; }
    bool replotAllowed() const { return m_replotAllowed; }
    bool isReplotDeferred() const { return m_replotDeferred; }
    bool isReplotTimerActive() const;
    int replotTimerInterval() const;
    void scheduleDeferredTraceRefresh();
    void refreshTraceGraphs();
    void refreshVisibleTraceGraphs() { refreshTraceGraphs(); }
    void scheduleRangeRefresh();
    // The throttle's clock and replot cost; tests feed their own.
    void setReplotCostOverride(double averageMs) { m_replotCostOverride = averageMs; }
    // How often the plot-health diagnostic is written; tests shorten it.
    void setHealthLogInterval(qint64 ms) { m_healthLogIntervalMs = ms; }
    void setSinceLastReplotOverride(qint64 ms) { m_sinceLastReplotOverride = ms; }
    quint64 finishedReplotCount() const { return m_finishedReplots; }
    // A range refresh, deferred trace refresh or delayed replot is still to come.
    bool hasPendingRefresh() const
    {
        return m_rangeRefreshQueued || m_deferredRefreshScheduled || isReplotTimerActive();
    }

    // --- graph-base hooks
    void setTouchGesturesEnabled(bool enabled) override;
    void beginLayoutUpdate() override;
    void endLayoutUpdate(bool shown) override;
    void finishLayoutUpdate(bool visible) { endLayoutUpdate(visible); }
    QCPAxis *localZoomKeyAxis() const override;
    QCPAxis *localZoomValueAxis() const override;
    void applyLocalZoomRanges(const QCPRange &keyRange, const QCPRange &valueRange) override;
    bool isLocalZoomAvailable() const override;
    bool isLocalZoomAllowedAt(const QPoint &pos) const override;
    QSize localZoomOverviewSize() const override;
    bool effectiveZoomedState(bool zoomed) const override;
    bool localZoomOverviewData(QCPAbstractPlottable *plottable, QVector<double> &keys,
                               QVector<double> &values) const override;
    bool beginTouchPan(const QPointF &point) { return beginLocalZoomTouchPan(point); }
    bool beginTouchPinch(const QPointF &a, const QPointF &b) { return beginLocalZoomTouchPinch(a, b); }
    bool forwardBeginLocalZoomTouchPan(const QPointF &point) { return beginLocalZoomTouchPan(point); }
    bool forwardBeginLocalZoomTouchPinch(const QPointF &a, const QPointF &b)
    {
        return beginLocalZoomTouchPinch(a, b);
    }
    bool beginSmithTouchPan(const QPointF &point);
    bool beginSmithTouchPinch(const QPointF &first, const QPointF &second);
    void cancelSelectionRect();

    // --- settings handed to the trace model
    void setSmoothingEnabled(bool on);
    void setDoubleSmoothing(bool on);
    void setSmoothCurveInterpolation(bool on);
    void setSmoothingAperture(double percent);
    void setActiveTraceDoubleClickYTolerancePx(double px);
    void setDoubleClickPeakHalfWidthPx(double px);
    void setMarkerHitTolerancePx(double px);
    double activeTraceDoubleClickYTolerancePx() const { return m_activeTraceDoubleClickYTolerancePx; }
    double doubleClickPeakHalfWidthPx() const { return m_doubleClickPeakHalfWidthPx; }
    double markerHitTolerancePx() const { return m_markerHitTolerancePx; }
    void setSweepTimeLabelVisible(bool visible);
    // Labels of a widget laid over the plot are shown from pictures of their text: they repaint
    // with every update of the plot.
    void showLabelsFromPictures(QWidget *widget);
    int labelPictureRenders() const;
    void setMarkerLegendWidget(QWidget *legend);
    void setMarkerLegend(QWidget *legend) { setMarkerLegendWidget(legend); }
    // Re-places the marker legend at once; false when there is none to place.
    bool updateMarkerLegendPlacement();
    QWidget *markerLegendWidget() const { return m_markerLegend; }
    void setPerformanceOverlayVisible(bool visible);
    void setSnpExportAvailable(bool available) { m_snpExportAvailable = available; }

    // --- stimulus axis
    XAxisMode xAxisMode() const { return XAxisMode(m_xAxisMode); }
    bool isLogXAxis() const { return m_logFrequencyAxis; }
    void setFrequencySweepAxis(double startHz, double stopHz, bool logarithmic);
    void setPowerSweepAxis(double startDbm, double stopDbm, int points);
    void setCwAxis();
    void setCwTimeOffset(double seconds);
    void setCwTimeWindow(double seconds) { setCwTimeOffset(seconds); }
    void setCwPointInterval(double seconds);
    void setCwPointCount(int count);
    QCPRange stimulusRange() const;
    bool setTdrDisplayRange(double lower, double upper);
    void setTdrDistanceAxis(bool timeAxis);
    void restoreAutomaticTdrRange();
    void applyTdrAxis();
    void switchXAxisMode(int mode);
    void setSweepMetrics(double speedHzPerSecond, double sweepTimeSeconds);
    QString sweepSpeedText() const { return m_sweepSpeedText; }
    QString sweepTimeText() const;
    double keyForIndex(double index) const;
    double stimulusToKey(double stimulus) const;
    double keyForStimulus(const TraceSamples &data, double stimulus) const;
    static double stimulusAtIndex(const TraceSamples &data, double index);

    // --- frames and progressive drawing
    void applyPresentationSnapshot(const QVector<TraceFrame> &records);
    void countCompleteSnapshot(const QVector<TraceFrame> &records);
    void clearStaleTraces(const QVector<TraceFrame> &records);
    void setProgressiveRenderingEnabled(bool on);
    bool progressiveRenderingEnabled() const { return m_progressiveRendering; }
    void setSweepProgressVisible(bool visible);
    void setSweepProgress(double position, bool flag, int value);
    void setProgressiveSweepTag(int index);
    void flushSnapshotsToCurves(bool completeSweep);
    void drawPartialFrames();
    // How long a sweep in progress waits between two drawings of this plot once a drawing costs
    // 1 ms or more (its curves, an average replot and the last paint): 50 times that cost, from
    // 250 to 400 ms, so the curve still grows several times a second; cheaper plots draw every
    // update.
    int progressiveDrawIntervalMs() const;
    // Negative: the measured interval; tests set one.
    void setProgressiveDrawIntervalOverride(int ms) { m_progressiveDrawIntervalOverride = ms; }
    quint64 progressiveDrawCount() const { return m_progressiveDraws; }
    void completeProgressiveSweep();
    void resetProgressiveCurves();
    void renderProgressiveCurves();
    bool isProgressiveRectTrace(int traceId) const;
    bool isProgressiveSmithTrace(int traceId) const;
    DisplayMath::SweepProgress trackSweepProgress(int index, int pointCount);
    const DisplayMath::SweepTracker &sweepTracker() const { return m_sweepTracker; }
    quint64 completeSnapshotCount() const { return m_completeSnapshotCount; }
    const QHash<int, PartialFrame> &partialFrames() const { return m_partialFrames; }
    bool hasRenderedVisibleTraces() const;
    quint64 gridIdentity() const { return m_gridIdentity; }

    // --- traces, graphs and axes
    QCPGraph *ensureGraph(int traceId);
    QCPGraph *ensureTraceGraph(int traceId) { return ensureGraph(traceId); }
    QCPAxis *ensureValueAxis(int traceId);
    QCPAxis *valueAxisForTrace(int traceId) const { return m_valueAxisByTrace.value(traceId, nullptr); }
    QCPGraph *graphForTrace(int traceId) const { return m_graphByTrace.value(traceId, nullptr); }
    QCPGraph *violationGraphForTrace(int traceId) const
    {
        return m_violationGraphByTrace.value(traceId, nullptr);
    }
    QCPGraph *activeGraph() const { return m_graphByTrace.value(m_activeTraceId, nullptr); }
    QCPGraph *activeTraceGraph() const { return activeGraph(); }
    int activeTraceId() const { return m_activeTraceId; }
    bool smithViewActive() const { return m_smithMode; }
    void setTraceGraphStyle(int traceId, const TraceGraphStyle &style);
    TraceGraphStyle traceGraphStyle(int traceId) const { return m_graphStyleByTrace.value(traceId); }
    QColor traceColor(int traceId) const;
    // A trace's colour as its texts use it (axis numbers, reference value, legend, marker readouts):
    // the same hue, made to read on the theme's ground.
    static QColor traceTextColor(const QColor &traceColor);
    void syncTraceRoute(int traceId);
    void applyActiveTrace();
    void setGraphData(QCPGraph *graph, const QVector<double> &keys, const QVector<double> &values);
    // With columns, a curve of the sweep in progress: the columns kept from its last drawing are
    // redone only where its points changed.
    QPair<QVector<double>, QVector<double>> buildDisplayCurve(int traceId, const QVector<double> &keys,
                                                              const QVector<double> &values, bool useCache,
                                                              ColumnDecimation *columns = nullptr);
    // The curve of a trace drawn straight from its samples, converting only the points it keeps;
    // false when the trace's values have to be converted whole (smoothing, TDR, interpolation,
    // formats that are not point-wise).
    bool buildDisplayCurveFromSamples(int traceId, const QVector<double> &x, const TraceSamples &data,
                                      QPair<QVector<double>, QVector<double>> *curve);
    CachedDisplayCurve displayCurveKey(quint64 revision, int format, bool logKeys, int pixelWidth,
                                       double lower, double upper) const;
    bool findCachedDisplayCurve(int traceId, const CachedDisplayCurve &key,
                                QPair<QVector<double>, QVector<double>> *curve) const;
    void storeDisplayCurve(int traceId, CachedDisplayCurve key,
                           const QPair<QVector<double>, QVector<double>> &curve);
    bool graphValueAtKey(QCPGraph *graph, double key, double *out) const;
    void updateValueAxisTicks(QCPAxis *axis, int traceId, const QCPRange &range)
    {
        applyValueAxisTicks(axis, traceId, range);
    }
    void applyValueAxisTicks(QCPAxis *axis, int traceId, const QCPRange &range);
    void applyTraceValueAxisRange(QCPAxis *axis, int traceId);
    void updateStimulusTicks();
    void refreshStimulusTicks() { updateStimulusTicks(); }
    void updateReferenceLabel();
    void updateReferenceIndicator() { updateReferenceLabel(); }
    void setReferenceLineEnabled(bool enabled);
    bool isReferenceLineEnabled() const { return m_refLineEnabled; }
    void setReferenceLineVisible(bool visible);
    bool hitTestReferenceIndicator(const QPointF &position) const;
    QLabel *referenceLabel() const { return m_refValueLabel; }
    QCPItemLine *referenceLine() const { return m_refLine; }
    void updateSweepPositionIndicator();
    QCPItemText *sweepPositionIndicator() const { return m_sweepIndicator; }

    // --- limit tables and the limit test
    QList<LimitTableRow> limitRows(int traceId) const;
    void setLimitRows(int traceId, const QList<LimitTableRow> &rows);
    QList<LimitTableRow> limitRowsForMode(int traceId, int mode) const;
    void setLimitRowsForMode(int traceId, const QList<LimitTableRow> &rows, int mode);
    QList<LimitTableRow> limitTableRows(int traceId, int mode) const
    {
        return limitRowsForMode(traceId, mode);
    }
    void setLimitTableRows(int traceId, const QList<LimitTableRow> &rows, int mode)
    {
        setLimitRowsForMode(traceId, rows, mode);
    }
    QList<LimitTableRow> defaultLimitRows(int traceId) const;
    void applyLimitRows(int traceId, const QList<LimitTableRow> &rows, bool isDefault);
    void applyDefaultLimitRows(int traceId);
    void refreshDefaultLimitRows(int traceId);
    void clearStoredLimitRows(int traceId);
    bool isLimitTestEnabled(int traceId) const;
    void setLimitTestEnabled(int traceId, bool on);
    void refreshLimitLines();
    void refreshLimitData() { refreshLimitLines(); }
    void resetLimitTables(const QVector<int> &traceIds);
    void drawLimitLines(int traceId, const QVector<LimitSegment> &segments);
    void updateLimitTest(int traceId);
    void evaluateLimitTest(int traceId) { updateLimitTest(traceId); }
    // The last limit result of a trace; false when it has none.
    bool limitResult(int traceId, bool *passed) const;
    QVector<QCPItemLimitLine *> limitLineItems(int traceId) const
    {
        return m_limitLineItemsByTrace.value(traceId);
    }
    QVector<LimitBlockLine> limitBlockLines() const;
    QRect limitBlockRect() const { return m_lastLimitBlockRect; }

    // --- marker visuals
    bool addMarkerVisual(int traceId, int markerId, double dataIndex,
                         Plot::MarkerType kind = Plot::MarkerPointingDown);
    bool removeMarkerVisual(int traceId, int markerId);
    bool setMarkerKey(int traceId, int markerId, double index);
    bool setMarkerLabelText(int traceId, int markerId, const QString &text);
    bool setMarkerVisible(int traceId, int markerId, bool visible);
    bool selectMarker(int traceId, int markerId);
    void clearMarkerSelection();
    void clearMarkerVisuals();
    int selectedMarkerKey() const { return m_selectedMarkerKey; }
    void setMarkerHighlight(int traceId, int markerId, bool on);
    bool hitTestMarker(const QPointF &position, int *traceId, int *markerId) const;
    // Moves marker labels that would overprint each other apart (run after every layout).
    void layoutMarkerLabels();
    // The leader lines joining labels that had to move away to their glyphs, in pixels.
    QVector<QLineF> markerLabelLeaders() const;
    int findMarkerVisual(int traceId, int markerId) const;
    const QVector<MarkerVisual> &markerVisuals() const { return m_markerVisuals; }
    void setMarkerValueResolver(std::function<bool(int, int, double *)> resolver)
    {
        m_markerValueResolver = std::move(resolver);
    }
    // Whether presentationTraceRendered has to carry every value of a trace (its markers read
    // them); unset, it always does.
    void setRenderedValuesWanted(std::function<bool(int)> wanted)
    {
        m_renderedValuesWanted = std::move(wanted);
    }
    bool placeMarkerItem(MarkerVisual &entry);
    bool placeMarkerAtIndex(MarkerVisual &entry) { return placeMarkerItem(entry); }
    void repositionGraphMarkers(QCPGraph *graph);
    void refreshMarkersOnGraph(QCPGraph *graph) { repositionGraphMarkers(graph); }
    static PeakIndex findPeakIndex(const QVector<double> &keys, const QVector<double> &xs,
                                   const QVector<double> &ys);
    int nearestDataIndex(QCPGraph *graph, const QPoint &position, double *squaredDistance = nullptr) const;

    // --- value lookups for the marker logic and the plot actions (rectangulardisplaylookup.cpp)
    double graphKeyForStimulus(const TraceSamples &data, double key) const;
    bool graphDataValueAt(QCPGraph *graph, double graphKey, double &value) const;
    bool hasGraphValueAtKey(int traceId, double graphKey) const;
    bool hasDisplayDataAtKey(int traceId, double key) const;
    bool hasDisplayDataAtIndex(int traceId, double dataIndex) const;
    bool displayValueAtKey(int traceId, double key, double &value) const;
    TraceManager::PeakSearchResult markerPlacementPosition(int traceId) const;
    Plot::Marker *markerItem(int traceId, int markerId) const;
    // Puts the marker legend inside the plot area; false when it cannot be placed now.
    bool placeMarkerLegend(bool force);

    // --- overlays
    QRect placeOverlayBox(const QSize &size, int preferred, int &current, int &pending, int &pendingCount,
                          const QRect &avoid, int rightMargin, int requiredFrames, int switchMargin,
                          int inflation, qint64 &holdUntilMs, int holdMs, bool forced);
    // The same on the Smith chart: the corners, and the middle of a strip beside the circle, the
    // spot over the fewest points of the Smith curves winning.
    QRect placeSmithOverlayBox(const QSize &size, int &current, int &pending, int &pendingCount,
                               const QRect &avoid, int requiredFrames, int switchMargin, int inflation,
                               qint64 &holdUntilMs, int holdMs, bool forced);
    // What a box placed inside the plot keeps clear of now: the marker glyphs, their labels where
    // they sit beside them, the drawn traces with their passbands.
    DisplayMath::OverlayScene overlayScene(const QRect &avoid) const;
    // Whether a trace passes where it dips (a reflection) rather than where it peaks.
    bool passbandIsDip(int traceId) const;
    // Where the label of each drawn marker of the rectangular view sits while the readout box is
    // not in its way, in pixels (none in the Smith view).
    QVector<QRect> markerLabelHomes() const;
    // Milliseconds for the placements' hold times; tests give a clock of their own.
    void setPlacementClock(std::function<qint64()> now) { m_placementClock = std::move(now); }
    double uiFps() const { return m_uiFps; }
    bool uiFpsValid() const { return m_uiFpsValid; }
    double acquisitionRate() const { return m_acquisitionRate; }
    bool acquisitionRateValid() const { return m_acquisitionRateValid; }
    double completeSnapshotRate() const { return m_completeSnapshotRate; }
    bool completeSnapshotRateValid() const { return m_completeSnapshotRateValid; }
    QStringList performanceOverlayLines() const;
    void rateTick();

    // The plot's context menu for a pointer position, built but not run; the caller owns it.
    QMenu *buildContextMenu(const QPoint &position);

public slots:
    void onTraceDataChanged(int traceId);
    void updateGraphData(int traceId);
    void onAfterLayout();

signals:
    void renderedTraceGeometryChanged(int traceId);
    void presentationTraceRendered(int traceId, const QVector<double> &keys, const QVector<double> &values,
                                   int updatedThroughIndex, quint64 gridIdentity);
    void createMarkerRequested(double key);
    void clearAllMarkersRequested();
    void markerTraceChangeRequested(int targetTraceId);
    void exportSnPRequested();
    void exportCsvRequested();
    void markerVisualRefreshRequested();
    void limitTableRowsChanged(int traceId);
    void limitConfigurationChanged();
    void pointDoubleClicked(int traceId, int index, Qt::KeyboardModifiers modifiers);
    void activeTraceDoubleClicked(int activeTraceId, double key, Qt::KeyboardModifiers modifiers);
    void activeTraceLocalPeakDoubleClicked(int activeTraceId, double centerKey, double keyMin, double keyMax,
                                           Qt::KeyboardModifiers modifiers);
    void markerSelectionRequested(int traceId, int localId);
    void markerSelected(int traceId, int localId);
    void markerSelectionCleared();
    void markerPositionChanged(int traceId, int localId, double dataIndex);
    void markerKeyPositionChanged(int traceId, int localId, double key);
    void markerDragStarted(int traceId, int localId);
    void markerDragFinished(int traceId, int localId, double dataIndex);
    void requestDeviceFrequencyCenterSpan(double centerHz, double spanHz);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    // Pointer handlers on the plot's mouse signals; marker picking and dragging build on them.
    virtual void onPlotMousePress(QMouseEvent *event);
    virtual void onPlotMouseMove(QMouseEvent *event);
    virtual void onPlotMouseRelease(QMouseEvent *event);
    // Ends whatever touch gesture runs: a change of axis, trace or view leaves it nothing to act
    // on. The interactive display has the gestures; the bare one has none.
    virtual void resetTouchGestures() {}

    // Trace model reactions.
    void onTraceDisplayFormatChanged(int traceId);
    void onTraceRemoved(int traceId);
    void onDataMemoryPresentationChanged(int traceId);
    void onTraceRenderStateChanged(int traceId);
    void onTraceTdrStateChanged(int traceId);
    void onTraceValueAxisChanged(int traceId);
    void onAxisDomainChanged(bool tdr);
    void onXRangeChanged(const QCPRange &range);
    void recreateTraceGraph(int traceId);
    void hideTraceValueAxes();
    void hideValueAxis(QCPAxis *axis);
    void styleMainAxes(bool rectangular);
    void applyTraceGraphPens(int traceId);
    void refreshTraceGraph(const TraceSamples &data, QCPGraph *graph, int traceId);
    void applySweepAxisFromKeys(const TraceManager::TraceInfo &info, const QVector<double> &keys);
    void resetAxisDependentState();
    void dropProgressive(int traceId);
    void clearSweepProgress();
    // Fills the progressive buffers from the traces' current data, tagged with the new grid.
    void primeProgressiveBuffers();
    void captureRectSnapshot(int traceId);
    // The trace's samples hold a whole sweep over the stimulus axis, every point measured.
    bool coversSweep(const TraceSamples &data, int n) const;
    void captureSmithSnapshot(int traceId);
    void clearAndHideGraph(QCPGraph *graph);
    void onAfterReplot();
    qint64 placementNow() const;
    QVector<Plot::Marker *> labelledMarkers() const;
    QVector<QRectF> labelObstacles(bool withBox) const;
    void healthTick();
    void paintReferenceIndicator(QPainter &painter);
    void paintSelectionFrame(QPainter &painter);
    void paintLimitBlock(QPainter &painter);
    void paintPerformanceOverlay(QPainter &painter);
    // QCustomPlot refuses an empty range: a single point gets half a unit either side.
    void setKeyRange(double lower, double upper);
    double averageReplotMs() const;
    qint64 elapsedSinceReplotMs() const;

    // --- members
    TraceManager *m_traceManager = nullptr;
    QList<QMetaObject::Connection> m_traceConnections;
    int m_activeTraceId = -1;
    QHash<int, QCPAxis *> m_valueAxisByTrace;
    QHash<int, QCPGraph *> m_graphByTrace;
    QHash<int, QCPGraph *> m_violationGraphByTrace;
    QHash<int, QVector<QCPItemLimitLine *>> m_limitLineItemsByTrace;
    QHash<int, QVector<LimitSegment>> m_limitSegmentsByTrace;
    QHash<int, QList<LimitTableRow>> m_limitRowsByTrace;
    QHash<int, bool> m_defaultLimitRowsByTrace;
    QHash<int, LimitStorage> m_limitRowsByAxisMode;
    QSet<int> m_staleTraces;
    bool m_suppressRangeReactions = false;
    QHash<int, bool> m_limitTestEnabledByTrace;
    QHash<int, bool> m_limitPassByTrace;
    QSet<int> m_limitEvaluatedTraces;
    QHash<int, TraceGraphStyle> m_graphStyleByTrace;
    QPointer<QWidget> m_markerLegend;
    int m_legendPlacementIndex = 0, m_legendPendingIndex = -1, m_legendPendingCount = 0;
    QElapsedTimer m_clock;
    std::function<qint64()> m_placementClock;
    qint64 m_legendHoldUntilMs = 0;
    int m_limitBoxPlacementIndex = 2, m_limitBoxPendingIndex = -1, m_limitBoxPendingCount = 0;
    qint64 m_limitBoxHoldUntilMs = 0;
    QRect m_lastLimitBlockRect;
    QCPAxis *m_smithKeyAxis = nullptr;
    QCPAxis *m_smithValueAxis = nullptr;
    SmithChartPlot *m_smithChart = nullptr;
    bool m_smithMode = false;
    QPoint m_smithPanStartPos;
    QPointF m_smithPanStartCenter;
    double m_smithPanStartZoom = 1.0;
    double m_smithPinchStartDistance = 1.0;
    double m_smithPinchAnchorX = 0.0, m_smithPinchAnchorY = 0.0;
    QCPRange m_smithPinchStartKeyRange{-1.05, 1.05};
    QCPRange m_smithPinchStartValueRange{-1.05, 1.05};
    int m_xAxisMode = Frequency;
    int m_requestedSweepKind = Frequency;
    double m_requestedStart = 10e6;
    double m_requestedStop = 6e9;
    bool m_requestedLogScale = false;
    int m_requestedPowerPoints = 401;
    QCPRange m_tdrRange{0.0, 0.0};
    bool m_tdrRangeSet = false;
    bool m_tdrRangeUserSet = false;
    bool m_logFrequencyAxis = false;
    double m_powerStart = 0.0, m_powerStop = 0.0;
    int m_powerPoints = 0;
    double m_cwPointInterval = 0.0;
    double m_cwTimeWindow = 0.0;
    int m_cwPointCount = 0;
    bool m_cwFixedCount = false;
    bool m_axisChangeInProgress = false;
    QVector<MarkerVisual> m_markerVisuals;
    QVector<QPointer<QCPItemLine>> m_labelLeaders;
    int m_selectedMarkerKey = -1;
    bool m_onlyHandleActiveTrace = true;
    std::function<bool(int, int, double *)> m_markerValueResolver;
    std::function<bool(int)> m_renderedValuesWanted;
    bool m_snpExportAvailable = true;
    QCPItemLine *m_refLine = nullptr;
    bool m_refLineEnabled = false;
    bool m_referenceLineVisible = false;
    double m_referenceValue = 0.0;
    QColor m_referenceColor;
    QLabel *m_refValueLabel = nullptr;
    class LabelPictures *m_labelPictures = nullptr;
    QLabel *m_sweepTimeLabel = nullptr;
    bool m_sweepTimeLabelVisible = false;
    QString m_sweepSpeedText;
    QString m_sweepTimeText;
    bool m_sweepMetricsShown = false;
    double m_sweepMetricsSpeed = 0.0; // what the shown metrics texts were made of
    double m_sweepMetricsTime = 0.0;
    quint64 m_sweepMetricsLanguage = 0;
    bool m_perfOverlayVisible = false;
    QTimer *m_rateTimer = nullptr;
    QElapsedTimer m_rateClock;
    quint64 m_replotCountForRate = 0;
    double m_uiFps = 0.0;
    bool m_uiFpsValid = false;
    double m_acquisitionRate = 0.0;
    bool m_acquisitionRateValid = false;
    quint64 m_completeSnapshotCount = 0;
    double m_completeSnapshotRate = 0.0;
    bool m_completeSnapshotRateValid = false;
    QCPItemText *m_sweepIndicator = nullptr;
    double m_sweepIndicatorPosition = 0.0;
    bool m_sweepIndicatorVisible = false;
    bool m_progressiveRendering = false;
    QHash<int, ProgressiveCurveBuffer> m_progressiveRectCurves;
    QHash<int, RectSnapshot> m_rectSnapshots;
    QSet<int> m_progressiveTraceSet;
    QHash<int, ProgressiveCurveBuffer> m_progressiveSmithReal;
    QHash<int, ProgressiveCurveBuffer> m_progressiveSmithImag;
    QHash<int, SmithSnapshot> m_smithSnapshots;
    QHash<int, PartialFrame> m_partialFrames;
    QHash<int, PartialSmithFrame> m_partialSmithFrames;
    int m_progressiveSweepTag = -1;
    int m_lastProgressiveSweepTag = -1;
    DisplayMath::SweepTracker m_sweepTracker;
    quint64 m_gridIdentity = 0;
    QHash<int, CachedDisplayCurve> m_displayCurveCache;
    QHash<int, ColumnDecimation> m_progressiveColumns;
    bool m_smoothingEnabled = false;
    bool m_doubleSmoothing = false;
    double m_smoothingAperture = 1.5;
    bool m_smoothCurveInterpolation = false;
    bool m_rangeRefreshQueued = false;
    quint64 m_rangeRefreshSerial = 0;
    bool m_suppressReplotRequests = false;
    int m_replotBatchDepth = 0;
    bool m_replotPendingInBatch = false;
    bool m_replotAllowed = true;
    bool m_replotDeferred = false;
    QTimer *m_replotTimer = nullptr;
    void foldPendingPartialFrame(int traceId);
    void drawProgressiveUpdate();
    // Updates of a sweep in progress that arrive sooner than the plot can afford to draw wait
    // here; each one still passes through the curve buffers, so no new sweep goes unnoticed.
    QTimer *m_progressiveDrawTimer = nullptr;
    QElapsedTimer m_sinceProgressiveDraw;
    double m_progressiveDrawMs = 0.0;
    double m_lastPaintMs = 0.0; // the plot's own paint, without its children
    int m_progressiveDrawIntervalOverride = -1;
    quint64 m_progressiveDraws = 0;
    QElapsedTimer m_sinceLastReplot;
    bool m_renderThrottled = false;
    bool m_deferredRefreshScheduled = false;
    quint64 m_deferredRefreshGeneration = 0;
    bool m_refreshingTraceGraphs = false;
    QElapsedTimer m_healthClock;
    qint64 m_healthLogIntervalMs = 60000;
    quint64 m_replotsSinceHealthLog = 0;
    quint64 m_finishedReplots = 0;
    double m_replotCostOverride = -1.0;
    qint64 m_sinceLastReplotOverride = std::numeric_limits<qint64>::min();
    double m_activeTraceDoubleClickYTolerancePx = 40.0;
    double m_doubleClickPeakHalfWidthPx = 20.0;
    double m_markerHitTolerancePx = 18.0;

private:
    // The constructor's steps.
    void setupAxes();
    void setupLayers();
    void setupInteraction();
    void setupSmithChart();
    void setupReferenceItems();
    void setupRateTimer();
    void setupSweepIndicator();
    void setupReplotTimer();
    void showLabelLeaders(const QVector<QPair<QLineF, QColor>> &leaders);
};

#endif
