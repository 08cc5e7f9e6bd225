/*
 * Declares a Smith chart controller that works on an existing plot, together with the view and
 * decimation helpers it builds on. Source data enters through setCurveData() and stays complete in
 * a record per trace, while the plot curve shows a reduced selection of it that depends on the
 * viewport. Markers refer to source indices and not to drawn points, so they keep their place when
 * a zoom changes the selection. A trace therefore has to be added before data or markers can refer
 * to it. Pointer input arrives through the event filter and leaves as signals.
 */
#ifndef LUMETRA_PRESENTATION_SMITHCHARTPLOT_H
#define LUMETRA_PRESENTATION_SMITHCHARTPLOT_H

#include "presentation/presentation_export.h"
#include "presentation/smith/plotmarker.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPen>
#include <QVector>
#include <functional>
#include <memory>

class QCustomPlot;
class QCPAxis;
class QCPCurve;
class QCPRange;
class QMouseEvent;

PRESENTATION_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSmithRenderPerformance)

    namespace SmithChart
{
    // Grid density: the value lists of the resistance and reactance circles.
    enum Preset : int { PresetCoarse = 0, PresetStandard = 1, PresetFine = 2 };

    // The view as a centre in plot coordinates and a magnification over the base half ranges. The
    // defaults show the whole unit disk centred.
    struct ViewState
    {
        double centerX = 0.0;
        double centerY = 0.0;
        double zoom = 1.0;
    };

    // The base half ranges of the view for an axis rectangle of w x h pixels: the unit disk fits the
    // shorter side with a 5 % margin and one plot unit is as long on both axes.
    PRESENTATION_EXPORT void baseHalfRanges(double w, double h, double &halfX, double &halfY);
    // Takes the state by value and returns the adjusted copy, so the caller has to store the
    // result. The half ranges are those from baseHalfRanges() for the current axis rectangle.
    PRESENTATION_EXPORT ViewState normalizeView(ViewState state, double halfX, double halfY,
                                                double maxZoom = 20.0);
    // Works in the other direction, from axis bounds and pixel size to a centre and a zoom, for
    // ranges that were set from outside.
    PRESENTATION_EXPORT ViewState stateFromRanges(double xLower, double xUpper, double yLower, double yUpper,
                                                  double w, double h);
} // namespace SmithChart

namespace SmithRender {
// Bundles everything the choice of drawn points depends on, so comparing two of these tells
// whether an earlier choice still fits.
struct Viewport
{
    double xLower = -1.0;
    double xUpper = 1.0;
    double yLower = -1.0;
    double yUpper = 1.0;
    int widthPx = 0;
    int heightPx = 0;
    // Scales the width to device pixels: 600 wide at ratio 2 gives 1200, so up to 2400 points are
    // drawn without decimation. At 100 wide and ratio 1 the result would be 200, and the floor of
    // 256 applies.
    double devicePixelRatio = 1.0;
    double toleranceDevicePx = 0.5;

    bool operator==(const Viewport &o) const
    {
        // Doubles are compared exactly, so even the smallest pan or zoom counts as a new viewport.
        // A NaN bound never equals itself and makes the comparison fail each time.
        return xLower == o.xLower && xUpper == o.xUpper && yLower == o.yLower && yUpper == o.yUpper &&
               widthPx == o.widthPx && heightPx == o.heightPx && devicePixelRatio == o.devicePixelRatio &&
               toleranceDevicePx == o.toleranceDevicePx;
    }
};

// The source indices worth drawing at this viewport: everything up to max(2 x device width, 256)
// points, else the points more than half a device pixel off the simplified polyline, with invalid
// points kept as gaps.
PRESENTATION_EXPORT QVector<int> decimateForDisplay(const QVector<double> &re, const QVector<double> &im,
                                                    const Viewport &vp);
// The second list is taken by value, so the caller's copy stays unchanged. It carries points that
// have to be drawn even if decimation dropped them.
PRESENTATION_EXPORT QVector<int> mergeDisplayIndices(const QVector<int> &decimated, QVector<int> mandatory,
                                                     int n);
PRESENTATION_EXPORT int nearestSourceIndex(const QVector<double> &re, const QVector<double> &im,
                                           const Viewport &vp, double px, double py, double *distance);
// The point comes back through the two references, so read them only after a true result.
PRESENTATION_EXPORT bool interpolateSourcePoint(const QVector<double> &re, const QVector<double> &im,
                                                double x, double &pointRe, double &pointIm);
} // namespace SmithRender

// Turns a QCustomPlot its caller owns into a Smith chart: grid, one curve per trace with display
// decimation, marker visuals and pointer gestures, on a square zoomable view of the unit disk.
class PRESENTATION_EXPORT SmithChartPlot : public QObject
{
    Q_OBJECT
public:
    // These are plain choices and not bit flags: combining 0 and 1 gives 1, not GridBoth, so
    // compare for equality.
    enum GridMode : int { GridImpedance = 0, GridAdmittance = 1, GridBoth = 2 };

    // Keeps the full source arrays beside the reduced index list, so each zoom can select again
    // from all points instead of from an already thinned set.
    struct OwnedCurve
    {
        int traceId = 0;
        // Not owned by this record: QCustomPlot owns its plottables, so the curve has to be
        // removed through the plot and not deleted twice.
        QCPCurve *curve = nullptr;
        QPen basePen;
        // This array and the next two run in parallel, so one source index addresses the same
        // point in all three.
        QVector<double> params;
        QVector<double> re;
        QVector<double> im;
        quint64 dataRevision = 0;
        SmithRender::Viewport renderedViewport;
        // Positions in the source arrays, in drawing order. With 0, 4, 9 the second drawn point is
        // source point 4, so an index into the curve's own data must not be used as a source
        // index.
        QVector<int> displayIndices;
        quint64 renderedDataRevision = 0;
        bool cacheValid = false;
        quint64 markerRevision = 0;
        quint64 renderedMarkerRevision = 0;
        qint64 lastDecimationNs = -1;
        qint64 displayedPointCount = 0;
        qint64 lastTimingLogMs = 0;
    };

    // The unique_ptr makes this record move-only, so it cannot be kept in a container that copies
    // its elements.
    struct OwnedMarker
    {
        // Destroying it also takes the triangle and label off the plot.
        std::unique_ptr<Plot::Marker> marker;
        QCPCurve *curve = nullptr;
        int traceId = 0;
        int markerIndex = 0;
        // Fractional so that a marker can sit between points: 3.5 is halfway between source points
        // 3 and 4. The negative default is no valid position.
        double sourceIndex = -1.0;
    };

    SmithChartPlot(QCustomPlot *plot, QCPAxis *xAxis, QCPAxis *yAxis, SmithChart::Preset preset,
                   QObject *parent = nullptr);
    SmithChartPlot(QCustomPlot *plot, SmithChart::Preset preset, QObject *parent = nullptr);
    ~SmithChartPlot() override;

    // View and redraw
    SmithChart::ViewState viewState() const;
    bool isMagnified() const;
    void resetView();
    void zoomAt(const QPointF &anchor, double factor);
    void setViewFromRequestedRanges(const QCPRange &x, const QCPRange &y);
    // The handler is stored as a callable, so whatever it captures must live as long as it can
    // still be called.
    void setQueuedReplotHandler(const std::function<void()> &handler);
    void setAxes(QCPAxis *x, QCPAxis *y);
    QCustomPlot *getPlot() const;
    QCPAxis *xAxis() const;
    QCPAxis *yAxis() const;
    SmithRender::Viewport currentRenderViewport() const;

    // Curves
    bool setCurvePen(int traceId, const QPen &pen);
    bool setCurveVisible(int traceId, bool visible);
    bool removeCurve(int traceId);
    void clearAllCurves();
    QCPCurve *getCurve(int traceId) const;
    QVector<int> traceIds() const;
    // Points at the chart's own record; do not keep it past a call that adds or removes curves.
    const OwnedCurve *ownedCurve(int traceId) const;
    // Hands out pointers to the stored arrays through the references instead of copying them, so
    // use them before the data is next replaced.
    bool sourceCurveData(int traceId, const QVector<double> *&params, const QVector<double> *&re,
                         const QVector<double> *&im) const;
    bool hasSourceDataAtIndex(int traceId, double index) const;
    bool hasSourceDataAtParameter(int traceId, double parameter) const;
    bool setActiveTrace(int traceId);
    void clearActiveTrace();
    int activeTrace() const;
    bool hasActiveTrace() const;

    // Markers
    static int makeMarkerId(int traceId, int markerIndex) { return traceId * 100 + markerIndex; }
    // Reverses makeMarkerId(): 305 is trace 3, marker 5. This works for marker indices 0 to 99
    // only, as trace 1 with marker 100 and trace 2 with marker 0 both give 200.
    static void parseMarkerId(int id, int &traceId, int &markerIndex);
    bool addMarkerVisual(int traceId, int markerIndex, double sourceIndex,
                         Plot::MarkerType type = Plot::MarkerPointingDown);
    bool removeMarkerVisual(int traceId, int markerIndex);
    void clearAllMarkers();
    bool setMarkerIndex(int traceId, int markerIndex, double sourceIndex);
    bool setMarkerVisible(int traceId, int markerIndex, bool visible);
    bool setMarkerLabelText(int traceId, int markerIndex, const QString &text);
    Plot::Marker *getMarker(int traceId, int markerIndex);
    const Plot::Marker *getMarker(int traceId, int markerIndex) const;
    QVector<const Plot::Marker *> markers(int traceId) const;
    bool hasVisibleMarkers() const;
    bool selectMarker(int traceId, int markerIndex);
    void clearMarkerSelection();
    bool getSelectedMarker(int &traceId, int &markerIndex) const;
    bool isDraggingMarker() const;
    // Starts the begin, update, end sequence of a drag; the result tells whether a marker was
    // picked up at that position.
    bool beginMarkerDragAt(const QPoint &pos);
    void updateMarkerDragAt(const QPoint &pos);
    void endMarkerDragAt(const QPoint &pos);
    bool handleDoubleClick(const QPoint &pos, Qt::KeyboardModifiers modifiers);
    void setMarkerHitTolerancePx(double px);
    double markerHitTolerancePx() const;
    void setOnlyHandleActiveTrace(bool only);
    bool onlyHandleActiveTrace() const;

    // Grid
    void setGridMode(GridMode mode);
    GridMode gridMode() const;
    // Each arc gets its own inner vector, so separate arcs are not joined by a line. By Smith
    // chart geometry a resistance r is a circle of radius 1/(r+1) around (r/(r+1), 0), so r = 1
    // has radius 0.5 around (0.5, 0). The admittance grid is the same figure mirrored through the
    // origin.
    static void generateSmithChartGridExtended(
        QVector<QVector<double>> &impedanceArcsX, QVector<QVector<double>> &impedanceArcsY,
        QVector<QVector<double>> &admittanceArcsX, QVector<QVector<double>> &admittanceArcsY,
        QVector<double> &boundaryX, QVector<double> &boundaryY, QVector<double> &axisX,
        QVector<double> &axisY, QVector<double> &impedanceLabelX, QVector<double> &impedanceLabelY,
        QVector<QString> &impedanceLabelText, QVector<double> &admittanceLabelX,
        QVector<double> &admittanceLabelY, QVector<QString> &admittanceLabelText,
        const QVector<double> &resistanceValues, const QVector<double> &reactanceValues, int segments);
    static void presetValues(SmithChart::Preset preset, QVector<double> &resistance,
                             QVector<double> &reactance);

public slots:
    bool addCurve(int traceId, const QPen &pen);
    bool addCurve(int traceId);
    bool setCurveData(int traceId, const QVector<double> &params, const QVector<double> &re,
                      const QVector<double> &im);

signals:
    // Carries a parameter value, while the next signal carries a source index; the two are not
    // interchangeable.
    void activeTraceDoubleClicked(int traceId, double parameter, Qt::KeyboardModifiers modifiers);
    void pointDoubleClicked(int traceId, int index, Qt::KeyboardModifiers modifiers);
    void markerDeleteRequested(int traceId, int markerIndex);
    void markerPositionChanged(int traceId, int markerIndex, double index);
    void markerSelected(int traceId, int markerIndex);
    void markerSelectionCleared();
    void markerDragStarted(int traceId, int markerIndex);
    void markerDragFinished(int traceId, int markerIndex, double index);
    void markerSelectionRequested(int traceId, int markerIndex);

public:
    // A true result would stop the event before the watched object handles it.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Private;

    void initializePlot();
    void applyViewState();
    void applyFixedView();
    void ensureAspectRatio();
    void requestQueuedReplot();
    void onOutsideRangeChanged();
    bool refreshDisplayCurve(OwnedCurve &record, bool force);
    void refreshAllDisplayCurves(bool force);
    bool anyCurveVisible() const;
    int findCurveIndexByTraceId(int traceId) const;
    OwnedCurve *findOwnedCurve(const QCPCurve *curve);
    const OwnedCurve *findOwnedCurve(const QCPCurve *curve) const;
    QVector<QCPCurve *> dataCurves() const;
    QPen effectiveCurvePen(const QPen &pen) const;
    // QCustomPlot looks layers up by name, so the layer has to exist on the plot before a curve
    // can move there.
    void moveCurveToLayer(OwnedCurve &record, const char *layer);

    bool createMarkerVisualAt(int traceId, int markerIndex, QCPCurve *curve, double sourceIndex,
                              Plot::MarkerType type);
    int findMarkerIndexByID(int traceId, int markerIndex) const;
    bool positionMarkerAtSourceIndex(OwnedMarker &marker, double sourceIndex);
    void updateMarkersForCurve(QCPCurve *curve);
    void updateMarkerVisualSelection(int traceId, int markerIndex, bool selected);
    // Supplies the points that decimation must not drop, so that markers stay on the drawn line.
    QVector<int> mandatorySourceIndices(const OwnedCurve &record) const;
    int nearestCurveDataIndex(QCPCurve *curve, const QPoint &pos, double *distance) const;
    bool nearestCurveAndIndex(const QPoint &pos, QCPCurve *&curve, int &index, double &distance) const;
    void touchCurveMarkers(QCPCurve *curve);
    void onPlotMousePress(QMouseEvent *event);
    void onPlotMouseMove(QMouseEvent *event);
    void onPlotMouseRelease(QMouseEvent *event);

    void addSmithChartGrid();
    void clearSmithChartGrid();
    void setGridVisible(bool visible);
    void rebuildSmithChartGrid();
    void syncGridFlags();

    std::unique_ptr<Private> d;
};

#endif
