/*
 * Draws curves over a Smith chart grid on a QCustomPlot, with zooming, decimation of long curves,
 * and markers that can be selected and dragged. Source arrays enter through setCurveData, are
 * thinned for the current viewport in refreshDisplayCurve and then handed to the plot, while hit
 * tests and marker positions use the full arrays. The stored view state is the authority: axis
 * ranges are derived from it, and range changes from elsewhere are overwritten. Marker presses and
 * moves are reported as signals and leave the marker as it is until selectMarker or setMarkerIndex
 * is called.
 */
#include "presentation/smith/smithchartplot.h"

#include "presentation/theme/thememanager.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>
#include <utility>
#include <vector>

// The warning threshold keeps the debug timing off by default; enabling debug for this category
// also switches on the timer around the decimation.
Q_LOGGING_CATEGORY(lcSmithRenderPerformance, "vna.smith.render.performance", QtWarningMsg)

namespace {

constexpr double MaxZoom = 20.0;
// Layer names double as ownership tags: clearSmithChartGrid deletes what it finds on the grid and
// boundary layers, and dataCurves tells traces from grid arcs by layer. "markers" must match the
// name that Plot::Marker uses for its items.
const char *const LayerGrid = "smithGrid";
const char *const LayerTracers = "tracers";
const char *const LayerTracersActive = "tracers_active";
const char *const LayerBoundary = "smithBoundary";
const char *const LayerMarkers = "markers";

// A trace line painted twice: in place on Dark, shifted by a quarter device pixel on Light, so thin
// lines keep their coverage on a bright background.
class CoverageBoostCurve : public QCPCurve
{
public:
    CoverageBoostCurve(QCPAxis *key, QCPAxis *value) : QCPCurve(key, value) {}
    ~CoverageBoostCurve() override = default;

protected:
    void drawCurveLine(QCPPainter *painter, const QVector<QPointF> &lines) const override
    {
        double offset = 0.0;
        Controls::ThemeManager *theme = Controls::ThemeManager::instance();
        // The shift is a quarter of a device pixel given in logical pixels: at a device pixel
        // ratio of 2 it is 0.125. A painter without a device gives no ratio, so the offset stays 0
        // and the second pass falls on the first.
        if (theme && theme->currentTheme() == Controls::ThemeManager::Light && painter->device())
            offset = 0.25 / std::max(1.0, painter->device()->devicePixelRatioF());
        QCPCurve::drawCurveLine(painter, lines);
        if (offset > 0.0) {
            painter->save();
            painter->translate(offset, offset);
            QCPCurve::drawCurveLine(painter, lines);
            painter->restore();
        } else {
            QCPCurve::drawCurveLine(painter, lines);
        }
    }
};

// Projects the point onto the segment and clamps the foot to its ends. For the point (3, 4) and
// the segment from (0, 0) to (2, 0), t is 1.5, clamped to 1, and the result is 1 + 16 = 17. A
// segment of zero length is treated as a point, which avoids dividing by zero.
double squaredSegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    if (len2 <= 0.0)
        return (px - ax) * (px - ax) + (py - ay) * (py - ay);
    double t = ((px - ax) * dx + (py - ay) * dy) / len2;
    t = std::min(std::max(t, 0.0), 1.0);
    const double cx = ax + t * dx, cy = ay + t * dy;
    return (px - cx) * (px - cx) + (py - cy) * (py - cy);
}

// The spans are tested as well as the bounds, because two finite bounds can differ by more than a
// double holds. Comparisons with NaN are false, so a NaN anywhere makes the viewport unusable.
bool viewportUsable(const SmithRender::Viewport &vp)
{
    const double sx = vp.xUpper - vp.xLower, sy = vp.yUpper - vp.yLower;
    return std::isfinite(vp.xLower) && std::isfinite(vp.xUpper) && std::isfinite(vp.yLower) &&
           std::isfinite(vp.yUpper) && std::isfinite(sx) && sx > 0 && std::isfinite(sy) && sy > 0 &&
           vp.widthPx >= 1 && vp.heightPx >= 1 && std::isfinite(vp.devicePixelRatio) &&
           vp.devicePixelRatio >= 1 && std::isfinite(vp.toleranceDevicePx) && vp.toleranceDevicePx >= 0;
}

QVector<int> allIndices(int n)
{
    QVector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

} // namespace

// ---- view arithmetic ----------------------------------------------------------------------------

namespace SmithChart {

// Half the axis ranges at zoom 1, chosen so that the unit circle fits with 5 percent to spare and
// stays round. A rectangle of 800 by 400 gives 2.1 and 1.05, which is 0.00525 units per pixel in
// both directions. Sizes below 1 count as 1, so a rectangle not laid out yet cannot cause a
// division by zero.
void baseHalfRanges(double w, double h, double &halfX, double &halfY)
{
    w = std::max(1.0, w);
    h = std::max(1.0, h);
    if (w >= h) {
        halfX = 1.05 * w / h;
        halfY = 1.05;
    } else {
        halfX = 1.05;
        halfY = 1.05 * h / w;
    }
}

// Forces a view into its legal range: zoom from 1 to maxZoom, and a centre that keeps the window
// inside the zoom 1 area. With halfX 1.05 and zoom 2 the window is 0.525 to each side, so the
// centre may go to 0.525 and the window's edge just reaches 1.05. A non-finite zoom falls back to
// 1.
ViewState normalizeView(ViewState s, double halfX, double halfY, double maxZoom)
{
    if (!std::isfinite(s.zoom))
        s.zoom = 1.0;
    const double upper = maxZoom > 1.0 ? maxZoom : 1.0;
    s.zoom = std::min(std::max(s.zoom, 1.0), upper);
    // At zoom 1 there is nothing to pan, so the centre returns to the origin. The small margin
    // absorbs rounding left over from computing zoom out of ranges, and isMagnified uses the same
    // limit.
    if (s.zoom <= 1.000000001)
        return ViewState{0.0, 0.0, 1.0};
    if (!std::isfinite(s.centerX))
        s.centerX = 0.0;
    if (!std::isfinite(s.centerY))
        s.centerY = 0.0;
    const double limitX = std::max(0.0, halfX - halfX / s.zoom);
    const double limitY = std::max(0.0, halfY - halfY / s.zoom);
    s.centerX = std::min(std::max(s.centerX, -limitX), limitX);
    s.centerY = std::min(std::max(s.centerY, -limitY), limitY);
    return s;
}

// Converts axis ranges back to a view. When the two ranges ask for different zooms the smaller one
// wins, so the requested area stays in sight: in a square rectangle, spans of 1.05 and 0.7 ask for
// 2 and 3, and 2 is used. Reversed ranges work because the spans are taken as absolute values.
// Empty or non-finite spans give the default view.
ViewState stateFromRanges(double xLower, double xUpper, double yLower, double yUpper, double w, double h)
{
    double halfX = 1.0, halfY = 1.0;
    baseHalfRanges(w, h, halfX, halfY);
    const double spanX = xUpper - xLower, spanY = yUpper - yLower;
    if (!std::isfinite(spanX) || !std::isfinite(spanY) || spanX == 0.0 || spanY == 0.0)
        return ViewState{};
    ViewState s;
    s.centerX = (xLower + xUpper) / 2.0;
    s.centerY = (yLower + yUpper) / 2.0;
    s.zoom = std::min(2.0 * halfY / std::fabs(spanY), 2.0 * halfX / std::fabs(spanX));
    return normalizeView(s, halfX, halfY, MaxZoom);
}

} // namespace SmithChart

// ---- decimation and hit arithmetic --------------------------------------------------------------

namespace SmithRender {

// Picks the source indices worth drawing, in ascending order. Points are mapped to device pixels,
// the data is cut into runs of finite samples, and each run is thinned by repeatedly splitting it
// at the point farthest from the chord, as in Douglas-Peucker, until nothing lies further away
// than the tolerance. The result holds indices and not points, so the caller can add more of them
// before drawing.
QVector<int> decimateForDisplay(const QVector<double> &re, const QVector<double> &im, const Viewport &vp)
{
    const int n = std::min(re.size(), im.size());
    if (n < 1)
        return {};
    if (!viewportUsable(vp))
        return allIndices(n);
    const double devW = vp.widthPx * vp.devicePixelRatio;
    const double devH = vp.heightPx * vp.devicePixelRatio;
    // Short curves are drawn whole, as thinning would gain little. With 800 logical pixels at a
    // ratio of 2, up to 3200 points pass through unchanged; in narrow plots the limit does not
    // fall below 256.
    if (n <= std::max(2.0 * devW, 256.0))
        return allIndices(n);

    // Scratch in plain arrays: the source vectors are only read (they are shared with the
    // caller's, and any write would copy them), and the scan below is where the time goes.
    // Kept per thread: fresh buffers of this size cost page faults on every update.
    thread_local std::vector<double> sxStore, syStore;
    thread_local std::vector<char> validStore, keepStore;
    sxStore.resize(static_cast<size_t>(n));
    syStore.resize(static_cast<size_t>(n));
    validStore.resize(static_cast<size_t>(n));
    double *sx = sxStore.data();
    double *sy = syStore.data();
    char *valid = validStore.data();
    const double *res = re.constData();
    const double *ims = im.constData();
    const double spanX = vp.xUpper - vp.xLower, spanY = vp.yUpper - vp.yLower;
    for (int i = 0; i < n; ++i) {
        valid[i] = std::isfinite(res[i]) && std::isfinite(ims[i]);
        if (!valid[i])
            continue;
        // Screen y grows downwards, hence the upper bound minus the value. Extreme data can
        // overflow in this mapping, and then the undecimated list is returned, because distances
        // could no longer be compared.
        sx[i] = (res[i] - vp.xLower) / spanX * devW;
        sy[i] = (vp.yUpper - ims[i]) / spanY * devH;
        if (!std::isfinite(sx[i]) || !std::isfinite(sy[i]))
            return allIndices(n);
    }

    const double tol2 = vp.toleranceDevicePx * vp.toleranceDevicePx;
    // The buffers survive from call to call, so the flags have to be reset here. The coordinate
    // buffers need no reset, since entries of invalid samples are never read.
    keepStore.assign(static_cast<size_t>(n), 0);
    char *keep = keepStore.data();
    // An explicit stack takes the place of recursion, so a curve that splits very unevenly cannot
    // exhaust the call stack. It is empty again after each run and can be shared by them.
    std::vector<std::pair<int, int>> stack;
    stack.reserve(64);
    const auto simplifyRun = [&](int a, int b) {
        // Both ends of a run are kept, so each finite stretch starts and ends where the source
        // does. A run of a single sample has the same start and end and is kept too.
        keep[a] = keep[b] = 1;
        if (b - a < 2)
            return;
        stack.emplace_back(a, b);
        while (!stack.empty()) {
            const std::pair<int, int> seg = stack.back();
            stack.pop_back();
            const int s = seg.first, e = seg.second;
            if (e - s < 2)
                continue;
            // The segment's terms are hoisted out of the scan, which is where the time goes.
            const double ax = sx[s], ay = sy[s];
            const double dx = sx[e] - ax, dy = sy[e] - ay;
            const double len2 = dx * dx + dy * dy;
            // A loop that ends where it starts has a chord of length zero. With inv at 0, t stays
            // 0 and the distance is measured to the start point, so the loop is still split at its
            // farthest point and does not vanish.
            const double inv = len2 > 0.0 ? 1.0 / len2 : 0.0;
            double best = -1.0;
            int k = -1;
            for (int i = s + 1; i < e; ++i) {
                const double px = sx[i] - ax, py = sy[i] - ay;
                double t = (px * dx + py * dy) * inv;
                t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
                const double ex = px - t * dx, ey = py - t * dy;
                const double d = ex * ex + ey * ey;
                if (d > best) {
                    best = d;
                    k = i;
                }
            }
            // Points up to the tolerance are dropped. For (0, 0), (1, 0.1), (2, 0) and a tolerance
            // of 0.25, the middle point has a squared distance of 0.01 against 0.0625 and goes.
            // Otherwise the farthest point is kept and both halves are examined, sharing it as an
            // end.
            if (best > tol2) {
                keep[k] = 1;
                stack.emplace_back(s, k);
                stack.emplace_back(k, e);
            }
        }
    };
    int runStart = -1;
    for (int i = 0; i < n; ++i) {
        if (valid[i]) {
            if (runStart < 0)
                runStart = i;
        } else {
            // A non-finite sample closes the current run and is itself kept, so the curve's gap
            // survives and no line joins the two sides.
            if (runStart >= 0)
                simplifyRun(runStart, i - 1);
            runStart = -1;
            keep[i] = 1;
        }
    }
    // The last run has no invalid sample after it to close it.
    if (runStart >= 0)
        simplifyRun(runStart, n - 1);
    // The size is counted first, so the raw writes below fill the vector exactly.
    QVector<int> out(int(std::count(keep, keep + n, char(1))));
    int *o = out.data();
    for (int i = 0; i < n; ++i) {
        if (keep[i])
            *o++ = i;
    }
    return out;
}

// Merges the thinned indices with those that must not be lost. The mandatory list may be unsorted,
// hold duplicates or run out of range; the decimated list has to be ascending already. With n =
// 10, {0, 4, 9} and {12, 5, 4} give {0, 4, 5, 9}.
QVector<int> mergeDisplayIndices(const QVector<int> &decimated, QVector<int> mandatory, int n)
{
    QVector<int> out;
    if (n < 1)
        return out;
    mandatory.erase(
        std::remove_if(mandatory.begin(), mandatory.end(), [n](int i) { return i < 0 || i >= n; }),
        mandatory.end());
    std::sort(mandatory.begin(), mandatory.end());
    mandatory.erase(std::unique(mandatory.begin(), mandatory.end()), mandatory.end());
    out.reserve(decimated.size() + mandatory.size());
    int a = 0, b = 0;
    // An index present in both lists arrives twice in a row, so comparing with the last element is
    // enough to drop the repeat.
    const auto push = [&out](int v) {
        if (out.isEmpty() || out.last() != v)
            out.append(v);
    };
    while (a < decimated.size() || b < mandatory.size()) {
        if (a < decimated.size() && (decimated[a] < 0 || decimated[a] >= n)) {
            ++a;
            continue;
        }
        if (b >= mandatory.size() || (a < decimated.size() && decimated[a] <= mandatory[b]))
            push(decimated[a++]);
        else
            push(mandatory[b++]);
    }
    return out;
}

// Finds the sample nearest to a position given in logical pixels from the top left of the axis
// rectangle. Distances are also taken to the line between neighbours, so a click on a long segment
// counts as close even when both its samples are far away; the nearer end is then returned. The
// reported distance is squared, in logical pixels: 400 device units at a ratio of 2 come out as
// 100, which is 10 pixels. Without a usable sample the result is -1 and the distance infinite.
int nearestSourceIndex(const QVector<double> &re, const QVector<double> &im, const Viewport &vp, double px,
                       double py, double *distance)
{
    if (distance)
        *distance = std::numeric_limits<double>::infinity();
    const int n = std::min(re.size(), im.size());
    if (n < 1)
        return -1;
    const double ratio = vp.devicePixelRatio;
    if (!std::isfinite(vp.xLower) || !std::isfinite(vp.xUpper) || !std::isfinite(vp.yLower) ||
        !std::isfinite(vp.yUpper) || vp.xUpper <= vp.xLower || vp.yUpper <= vp.yLower || vp.widthPx < 1 ||
        vp.heightPx < 1 || !std::isfinite(ratio) || ratio < 1 || !std::isfinite(px) || !std::isfinite(py) ||
        !std::isfinite(px * ratio) || !std::isfinite(py * ratio))
        return -1;
    const double qx = px * ratio, qy = py * ratio;
    const double devW = vp.widthPx * ratio, devH = vp.heightPx * ratio;
    const double spanX = vp.xUpper - vp.xLower, spanY = vp.yUpper - vp.yLower;
    double best = std::numeric_limits<double>::infinity();
    int index = -1;
    bool havePrev = false;
    double prevX = 0, prevY = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(re[i]) || !std::isfinite(im[i])) {
            // After a gap there is no segment to the previous sample, so a click into the gap
            // cannot hit a line that is not drawn.
            havePrev = false;
            continue;
        }
        const double x = (re[i] - vp.xLower) / spanX * devW;
        const double y = (vp.yUpper - im[i]) / spanY * devH;
        if (!std::isfinite(x) || !std::isfinite(y)) {
            havePrev = false;
            continue;
        }
        const double d = (x - qx) * (x - qx) + (y - qy) * (y - qy);
        if (d < best) {
            best = d;
            index = i;
        }
        if (havePrev) {
            const double s = squaredSegmentDistance(qx, qy, prevX, prevY, x, y);
            if (s < best) {
                best = s;
                const double dPrev = (prevX - qx) * (prevX - qx) + (prevY - qy) * (prevY - qy);
                index = dPrev <= d ? i - 1 : i;
            }
        }
        havePrev = true;
        prevX = x;
        prevY = y;
    }
    if (index >= 0 && distance)
        *distance = best / (ratio * ratio);
    return index;
}

// Reads the curve at a fractional index. 2.25 gives sample 2 plus a quarter of the way to sample
// 3, and both have to be finite. The valid range is 0 to m - 1. On failure pr and pi are left
// untouched.
bool interpolateSourcePoint(const QVector<double> &re, const QVector<double> &im, double x, double &pr,
                            double &pi)
{
    const int m = std::min(re.size(), im.size());
    if (m < 1 || !std::isfinite(x) || x < 0 || x > m - 1)
        return false;
    const int i = int(std::floor(x));
    if (!std::isfinite(re[i]) || !std::isfinite(im[i]))
        return false;
    // A whole index needs its own sample and no neighbour. That makes the last sample reachable
    // and lets a sample beside a gap still be used.
    if (x == i) {
        pr = re[i];
        pi = im[i];
        return true;
    }
    if (i + 1 >= m || !std::isfinite(re[i + 1]) || !std::isfinite(im[i + 1]))
        return false;
    const double f = x - i;
    const double r = re[i] + (re[i + 1] - re[i]) * f;
    const double j = im[i] + (im[i + 1] - im[i]) * f;
    if (!std::isfinite(r) || !std::isfinite(j))
        return false;
    pr = r;
    pi = j;
    return true;
}

} // namespace SmithRender

// ---- the chart ----------------------------------------------------------------------------------

struct SmithChartPlot::Private
{
    // When set, this replaces the plot's own queued replot, so requests can be gathered by the
    // owner.
    std::function<void()> queuedReplotHandler;
    QPointer<QCustomPlot> plot;
    // The same object untyped: events reach the filter while the plot is being destroyed, when
    // casting it back to QCustomPlot would be wrong.
    const QObject *plotObject = nullptr;
    QPointer<QCPAxis> xAxis;
    QPointer<QCPAxis> yAxis;
    SmithChart::Preset preset = SmithChart::PresetStandard;
    // The view that axis ranges are computed from, and not the other way round; see
    // applyViewState.
    SmithChart::ViewState view;
    GridMode gridMode = GridImpedance;
    bool showImpedanceGrid = true;
    bool showAdmittanceGrid = false;
    // Pointers handed out by findOwnedCurve and ownedCurve lead into this vector and become
    // invalid when a curve is added or removed. The same holds for references into the marker
    // vector below.
    std::vector<OwnedCurve> curves;
    int activeTraceId = -1;
    std::vector<OwnedMarker> markers;
    // Marker ids combine trace and marker index as read by parseMarkerId. Values below 1 mean that
    // no marker is being dragged or selected.
    int dragMarkerId = -1;
    int selectedMarkerId = -1;
    bool onlyHandleActiveTrace = true;
    double markerHitTolerancePx = 18.0;
    // Set while a deferred refresh after a resize is waiting, so a burst of resize events
    // schedules one refresh and not many.
    bool viewRefreshPending = false;
    // Holds just the range connections of the current axes, so setAxes can cut them without
    // touching the mouse and layout connections.
    QVector<QMetaObject::Connection> axisConnections;
};

// Passing no axes selects the plot's default ones. A null plot leaves an inert object whose
// methods return early. The grid flags have to be set before initializePlot, because building the
// grid reads them, and the event filter comes last, when the object is ready to answer events.
SmithChartPlot::SmithChartPlot(QCustomPlot *plot, QCPAxis *xAxis, QCPAxis *yAxis, SmithChart::Preset preset,
                               QObject *parent)
    : QObject(parent), d(new Private)
{
    d->preset = preset;
    d->plot = plot;
    d->plotObject = plot;
    if (!plot)
        return;
    d->xAxis = xAxis ? xAxis : plot->xAxis;
    d->yAxis = yAxis ? yAxis : plot->yAxis;
    syncGridFlags();
    initializePlot();
    applyFixedView();
    plot->installEventFilter(this);
}

SmithChartPlot::SmithChartPlot(QCustomPlot *plot, SmithChart::Preset preset, QObject *parent)
    : SmithChartPlot(plot, nullptr, nullptr, preset, parent)
{
}

SmithChartPlot::~SmithChartPlot()
{
    // The owner deletes the chart before its plot; when the plot went first (a parent tree torn
    // down in the wrong order) its curves and items are already gone and must not be touched.
    if (d->plot)
        clearAllCurves();
    // Cleared after the curves, since clearAllCurves still asks for a replot. The handler
    // therefore has to be callable until this point.
    d->queuedReplotHandler = nullptr;
}

// Sets up layers, connections and a hidden grid. From the bottom, newly created layers stack as
// grid, traces, active trace, boundary, and then the base layer. The active trace is thus drawn
// over the others, and the boundary circle over the traces.
void SmithChartPlot::initializePlot()
{
    QCustomPlot *plot = d->plot;
    QCPLayer *base = plot->layer(QStringLiteral("rect_traces"));
    if (!base)
        base = plot->layer(QStringLiteral("main"));
    // An existing layer is reused where it stands, which lets several charts share one plot's
    // layers.
    const auto ensure = [plot](const char *name, QCPLayer *relative, QCustomPlot::LayerInsertMode mode) {
        QCPLayer *layer = plot->layer(QString::fromLatin1(name));
        if (!layer) {
            plot->addLayer(QString::fromLatin1(name), relative, mode);
            layer = plot->layer(QString::fromLatin1(name));
        }
        return layer;
    };
    QCPLayer *grid = ensure(LayerGrid, base, QCustomPlot::limBelow);
    QCPLayer *tracers = ensure(LayerTracers, grid, QCustomPlot::limAbove);
    QCPLayer *active = ensure(LayerTracersActive, tracers, QCustomPlot::limAbove);
    ensure(LayerBoundary, active, QCustomPlot::limAbove);
    // Markers go above whatever the plot already has. This runs after the other layers have been
    // inserted, so the top layer found here is the real one.
    QCPLayer *top = plot->layer(plot->layerCount() - 1);
    QCPLayer *markers = plot->layer(QString::fromLatin1(LayerMarkers));
    if (!markers)
        plot->addLayer(QString::fromLatin1(LayerMarkers), top, QCustomPlot::limAbove);
    else if (markers != top)
        plot->moveLayer(markers, top, QCustomPlot::limAbove);

    // The first view is applied before the range signals are connected.
    if (d->xAxis && d->yAxis && d->xAxis->axisRect())
        applyViewState();
    d->axisConnections.append(connect(d->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
                                      &SmithChartPlot::onOutsideRangeChanged));
    d->axisConnections.append(connect(d->yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
                                      &SmithChartPlot::onOutsideRangeChanged));
    connect(plot, &QCustomPlot::afterLayout, this, &SmithChartPlot::ensureAspectRatio);
    connect(plot, &QCustomPlot::mousePress, this, &SmithChartPlot::onPlotMousePress);
    connect(plot, &QCustomPlot::mouseMove, this, &SmithChartPlot::onPlotMouseMove);
    connect(plot, &QCustomPlot::mouseRelease, this, &SmithChartPlot::onPlotMouseRelease);
    // The plot's itemAt uses this tolerance in the mouse press handler, so it has to agree with
    // the marker tolerance.
    plot->setSelectionTolerance(int(std::lround(d->markerHitTolerancePx)));
    addSmithChartGrid();
    // The grid stays hidden until there is a curve to show; addCurve switches it on.
    setGridVisible(false);
}

QCustomPlot *SmithChartPlot::getPlot() const
{
    return d->plot;
}
QCPAxis *SmithChartPlot::xAxis() const
{
    return d->xAxis;
}
QCPAxis *SmithChartPlot::yAxis() const
{
    return d->yAxis;
}
SmithChart::ViewState SmithChartPlot::viewState() const
{
    return d->view;
}
bool SmithChartPlot::isMagnified() const
{
    return d->view.zoom > 1.000000001;
}

// Describes what is on screen at this moment. refreshDisplayCurve compares the result with the
// viewport of its last run, so a change of range, size or pixel ratio is what triggers a new
// decimation.
SmithRender::Viewport SmithChartPlot::currentRenderViewport() const
{
    SmithRender::Viewport vp;
    if (!d->plot || !d->xAxis || !d->yAxis || !d->xAxis->axisRect())
        return vp;
    vp.xLower = d->xAxis->range().lower;
    vp.xUpper = d->xAxis->range().upper;
    vp.yLower = d->yAxis->range().lower;
    vp.yUpper = d->yAxis->range().upper;
    const QRect rect = d->xAxis->axisRect()->rect();
    vp.widthPx = rect.width();
    vp.heightPx = rect.height();
    vp.devicePixelRatio = d->plot->devicePixelRatioF();
    return vp;
}

// Turns the stored view into axis ranges, then thins the curves again if the viewport changed. In
// a square rectangle, zoom 2 and centre 0.3 give 0.3 plus and minus 0.525, so -0.225 to 0.825. The
// view is then read back from those ranges, so that both agree. No replot is requested here.
void SmithChartPlot::applyViewState()
{
    if (!d->xAxis || !d->yAxis || !d->xAxis->axisRect())
        return;
    const QRect rect = d->xAxis->axisRect()->rect();
    double halfX = 1, halfY = 1;
    SmithChart::baseHalfRanges(rect.width(), rect.height(), halfX, halfY);
    const SmithChart::ViewState s = SmithChart::normalizeView(d->view, halfX, halfY, MaxZoom);
    const QCPRange x(s.centerX - halfX / s.zoom, s.centerX + halfX / s.zoom);
    const QCPRange y(s.centerY - halfY / s.zoom, s.centerY + halfY / s.zoom);
    d->view = SmithChart::stateFromRanges(x.lower, x.upper, y.lower, y.upper, rect.width(), rect.height());
    // setRange emits rangeChanged, which leads back here through onOutsideRangeChanged. Blocking
    // the signals prevents that recursion, and also means that other listeners on the axes do not
    // hear of this change. The earlier blocking state is restored and not simply switched off.
    const bool blockedX = d->xAxis->blockSignals(true);
    const bool blockedY = d->yAxis->blockSignals(true);
    d->xAxis->setRange(x);
    d->yAxis->setRange(y);
    d->xAxis->blockSignals(blockedX);
    d->yAxis->blockSignals(blockedY);
    refreshAllDisplayCurves(false);
}

void SmithChartPlot::resetView()
{
    d->view = SmithChart::ViewState{};
    applyFixedView();
}

// Zooms by a factor while the plot coordinate under the anchor stays in its place on screen. With
// the centre at 0, the anchor at 0.5 and zoom going from 1 to 2, the new centre is 0.25: the
// anchor is then 0.25 of 0.525 from the middle, the same share as 0.5 of 1.05 before. Near the
// border the centre is clamped afterwards and the anchor may shift.
void SmithChartPlot::zoomAt(const QPointF &anchor, double factor)
{
    if (!d->xAxis || !d->yAxis || !d->xAxis->axisRect())
        return;
    const QRect rect = d->xAxis->axisRect()->rect();
    double halfX = 1, halfY = 1;
    SmithChart::baseHalfRanges(rect.width(), rect.height(), halfX, halfY);
    SmithChart::ViewState s = SmithChart::normalizeView(d->view, halfX, halfY, MaxZoom);
    if (std::isfinite(anchor.x()) && std::isfinite(anchor.y()) && std::isfinite(factor) && factor > 0) {
        const double newZoom = std::min(std::max(s.zoom * factor, 1.0), MaxZoom);
        // The ratio uses the clamped zoom and not the requested factor. At the maximum the ratio
        // is 1, so zooming in further does not let the centre drift towards the anchor.
        const double ratio = newZoom / s.zoom;
        SmithChart::ViewState next;
        next.zoom = newZoom;
        next.centerX = anchor.x() - (anchor.x() - s.centerX) / ratio;
        next.centerY = anchor.y() - (anchor.y() - s.centerY) / ratio;
        s = SmithChart::normalizeView(next, halfX, halfY, MaxZoom);
    }
    d->view = s;
    applyFixedView();
}

void SmithChartPlot::setViewFromRequestedRanges(const QCPRange &x, const QCPRange &y)
{
    if (!d->xAxis || !d->yAxis || !d->xAxis->axisRect())
        return;
    const QRect rect = d->xAxis->axisRect()->rect();
    // The request is a wish: its aspect ratio and limits are corrected, so the axes may end up
    // with other ranges than those passed in. The caller has to request the replot.
    d->view = SmithChart::stateFromRanges(x.lower, x.upper, y.lower, y.upper, rect.width(), rect.height());
    applyViewState();
}

void SmithChartPlot::setQueuedReplotHandler(const std::function<void()> &handler)
{
    d->queuedReplotHandler = handler;
}

// Runs after the plot's layout, when the axis rectangle has its final size. That happens inside a
// replot, so a replot must not be requested here, or each one would bring on the next.
void SmithChartPlot::ensureAspectRatio()
{
    if (d->xAxis && d->yAxis && d->xAxis->axisRect())
        applyViewState();
}

void SmithChartPlot::applyFixedView()
{
    if (!d->plot)
        return;
    if (d->xAxis && d->yAxis && d->xAxis->axisRect())
        applyViewState();
    requestQueuedReplot();
}

void SmithChartPlot::requestQueuedReplot()
{
    if (d->queuedReplotHandler)
        d->queuedReplotHandler();
    else if (d->plot)
        d->plot->replot(QCustomPlot::rpQueuedReplot);
}

// Restores the stored view over a range that someone else set. To move the view, use zoomAt,
// resetView or setViewFromRequestedRanges; setting an axis range directly has no lasting effect.
void SmithChartPlot::onOutsideRangeChanged()
{
    applyViewState();
}

// Moves the chart to other axes. The old range connections are cut first, since those axes no
// longer belong to the chart. The curves are moved over, but the grid is deleted and built again,
// because its items were made for the old axes. The stored view is kept and applied to the new
// axes.
void SmithChartPlot::setAxes(QCPAxis *x, QCPAxis *y)
{
    if (!d->plot)
        return;
    x = x ? x : d->plot->xAxis;
    y = y ? y : d->plot->yAxis;
    if (x == d->xAxis && y == d->yAxis)
        return;
    for (const QMetaObject::Connection &c : qAsConst(d->axisConnections))
        disconnect(c);
    d->axisConnections.clear();
    d->xAxis = x;
    d->yAxis = y;
    for (OwnedCurve &c : d->curves) {
        if (c.curve) {
            c.curve->setKeyAxis(x);
            c.curve->setValueAxis(y);
        }
    }
    clearSmithChartGrid();
    for (QCPAxis *axis : {x, y}) {
        axis->setVisible(false);
        axis->setTicks(false);
        axis->setTickLabels(false);
        axis->grid()->setVisible(false);
    }
    d->axisConnections.append(connect(x, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
                                      &SmithChartPlot::onOutsideRangeChanged));
    d->axisConnections.append(connect(y, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
                                      &SmithChartPlot::onOutsideRangeChanged));
    addSmithChartGrid();
    setGridVisible(anyCurveVisible());
    applyFixedView();
    requestQueuedReplot();
}

bool SmithChartPlot::eventFilter(QObject *watched, QEvent *event)
{
    // The watched object is compared by address through the untyped pointer and never cast, for
    // the reason given at that field.
    if (watched != d->plotObject || (event->type() != QEvent::Resize && event->type() != QEvent::KeyPress))
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Resize) {
        requestQueuedReplot();
        if (!d->viewRefreshPending) {
            d->viewRefreshPending = true;
            QPointer<SmithChartPlot> self(this);
            // The filter sees the resize before the plot has handled it, so the axis rectangle
            // still has its old size. A zero timer waits for the event loop to return. The plot as
            // context cancels the call if the plot is destroyed, and the guarded pointer covers
            // the chart going first.
            QTimer::singleShot(0, d->plot.data(), [self] {
                if (!self || !self->d->plot)
                    return;
                self->d->viewRefreshPending = false;
                self->applyFixedView();
            });
        }
        // The event is passed on, as the plot needs it to resize itself.
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && d->selectedMarkerId > 0) {
            int trace = 0, index = 0;
            parseMarkerId(d->selectedMarkerId, trace, index);
            // The marker is not deleted here; the receiver decides and calls removeMarkerVisual.
            // The key is consumed either way. Without a selected marker it goes on to the plot.
            emit markerDeleteRequested(trace, index);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- curves -------------------------------------------------------------------------------------

QPen SmithChartPlot::effectiveCurvePen(const QPen &pen) const
{
    QPen p(pen);
    // The colour and line style of the given pen are kept, but the width is not: lines are drawn
    // one pixel wide at each zoom and scale. basePen still remembers the pen as it was passed in.
    p.setWidth(1);
    p.setCosmetic(true);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

int SmithChartPlot::findCurveIndexByTraceId(int traceId) const
{
    for (size_t i = 0; i < d->curves.size(); ++i) {
        if (d->curves[i].traceId == traceId)
            return int(i);
    }
    return -1;
}

SmithChartPlot::OwnedCurve *SmithChartPlot::findOwnedCurve(const QCPCurve *curve)
{
    for (OwnedCurve &c : d->curves) {
        if (c.curve == curve)
            return &c;
    }
    return nullptr;
}

const SmithChartPlot::OwnedCurve *SmithChartPlot::findOwnedCurve(const QCPCurve *curve) const
{
    for (const OwnedCurve &c : d->curves) {
        if (c.curve == curve)
            return &c;
    }
    return nullptr;
}

const SmithChartPlot::OwnedCurve *SmithChartPlot::ownedCurve(int traceId) const
{
    const int i = findCurveIndexByTraceId(traceId);
    return i < 0 ? nullptr : &d->curves[size_t(i)];
}

bool SmithChartPlot::addCurve(int traceId)
{
    return addCurve(traceId, QPen(QColor(0, 114, 189), 1.0, Qt::SolidLine));
}

// Trace ids start at 1 and have to be unique, since lower values mean "no trace" elsewhere. The
// curve is created empty on the normal trace layer and gets its points from setCurveData. The plot
// owns the curve; the record here only refers to it.
bool SmithChartPlot::addCurve(int traceId, const QPen &pen)
{
    if (!d->plot || traceId < 1 || findCurveIndexByTraceId(traceId) >= 0)
        return false;
    auto *curve = new CoverageBoostCurve(d->xAxis, d->yAxis);
    curve->setLayer(QString::fromLatin1(LayerTracers));
    curve->setName(QString::number(traceId));
    curve->setPen(effectiveCurvePen(pen));
    curve->setAntialiased(true);
    curve->setSelectable(QCP::stNone);
    // QCustomPlot can add new plottables to the legend by itself, so the entry is taken out again.
    curve->removeFromLegend();
    OwnedCurve record;
    record.traceId = traceId;
    record.curve = curve;
    record.basePen = pen;
    d->curves.push_back(std::move(record));
    setGridVisible(true);
    requestQueuedReplot();
    return true;
}

// Replaces the data of a trace. Unequal arrays are cut to the shorter of re and im, and an empty
// one clears the curve. If params is too short it is ignored as a whole: 2 values for 3 points
// give 0, 1, 2 and not a mixture. Markers keep their source index and move to the new value at
// that index.
bool SmithChartPlot::setCurveData(int traceId, const QVector<double> &params, const QVector<double> &re,
                                  const QVector<double> &im)
{
    const int i = findCurveIndexByTraceId(traceId);
    if (i < 0 || !d->plot)
        return false;
    OwnedCurve &r = d->curves[size_t(i)];
    if (!r.curve)
        return false;
    const int n = std::min(re.size(), im.size());
    r.params.clear();
    r.re.clear();
    r.im.clear();
    if (n >= 1) {
        r.re = re.mid(0, n);
        r.im = im.mid(0, n);
        if (params.size() >= n) {
            r.params = params.mid(0, n);
        } else {
            r.params.resize(n);
            for (int k = 0; k < n; ++k)
                r.params[k] = k;
        }
    }
    // The new revision makes the cached decimation stale, and the forced refresh rebuilds it at
    // once. Markers are repositioned afterwards.
    ++r.dataRevision;
    r.cacheValid = false;
    refreshDisplayCurve(r, true);
    updateMarkersForCurve(r.curve);
    requestQueuedReplot();
    if (lcSmithRenderPerformance().isDebugEnabled()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Logs at most once in two seconds per trace, so fast live updates do not flood the
        // output.
        if (r.lastTimingLogMs == 0 || now - r.lastTimingLogMs >= 2000) {
            r.lastTimingLogMs = now;
            qCDebug(lcSmithRenderPerformance).noquote()
                << "trace" << traceId << "points" << n << "drawn" << r.displayedPointCount << "decimation ns"
                << r.lastDecimationNs;
        }
    }
    return true;
}

// Brings the drawn points in line with data, view and markers, and returns whether they were
// rewritten. There are two levels of work: thinning depends on the data and viewport, while
// merging the marker points depends also on the marker revision. Moving a marker therefore reuses
// the stored thinned indices and repeats just the cheap merge.
bool SmithChartPlot::refreshDisplayCurve(OwnedCurve &r, bool force)
{
    if (!r.curve)
        return false;
    const int n = std::min({r.params.size(), r.re.size(), r.im.size()});
    if (n == 0) {
        r.curve->data()->clear();
        r.displayIndices.clear();
        // The revisions are recorded for empty data too, so the cache describes what is shown and
        // a later call is measured against it.
        r.renderedDataRevision = r.dataRevision;
        r.renderedViewport = currentRenderViewport();
        r.cacheValid = true;
        r.renderedMarkerRevision = r.markerRevision;
        r.lastDecimationNs = -1;
        r.displayedPointCount = 0;
        return true;
    }
    const SmithRender::Viewport vp = currentRenderViewport();
    r.lastDecimationNs = -1;
    const bool reuse =
        !force && r.cacheValid && r.renderedDataRevision == r.dataRevision && vp == r.renderedViewport;
    if (reuse) {
        if (r.renderedMarkerRevision == r.markerRevision && r.curve->data()) {
            r.displayedPointCount = r.curve->data()->size();
            return false;
        }
    } else {
        if (lcSmithRenderPerformance().isDebugEnabled()) {
            QElapsedTimer timer;
            timer.start();
            r.displayIndices = SmithRender::decimateForDisplay(r.re, r.im, vp);
            r.lastDecimationNs = timer.nsecsElapsed();
        } else {
            r.displayIndices = SmithRender::decimateForDisplay(r.re, r.im, vp);
        }
        r.renderedDataRevision = r.dataRevision;
        r.renderedViewport = vp;
        r.cacheValid = true;
    }
    // Thinning may drop the samples a marker stands on. Adding them back puts the marker's tip on
    // the drawn line and not beside it.
    const QVector<int> indices =
        SmithRender::mergeDisplayIndices(r.displayIndices, mandatorySourceIndices(r), n);
    // Read through const pointers: the arrays are shared with the caller's, and indexing them
    // as writable would copy all three on every update.
    const double *params = r.params.constData();
    const double *res = r.re.constData();
    const double *ims = r.im.constData();
    QVector<QCPCurveData> points(indices.size());
    QCPCurveData *point = points.data();
    for (int i : indices)
        *point++ = QCPCurveData(params[i], res[i], ims[i]);
    // Passing true skips QCustomPlot's sorting, so the line runs through the samples in source
    // order even when params does not ascend.
    r.curve->data()->set(points, true);
    r.displayedPointCount = points.size();
    r.renderedMarkerRevision = r.markerRevision;
    return true;
}

void SmithChartPlot::refreshAllDisplayCurves(bool force)
{
    for (OwnedCurve &r : d->curves)
        refreshDisplayCurve(r, force);
}

bool SmithChartPlot::anyCurveVisible() const
{
    return std::any_of(d->curves.begin(), d->curves.end(),
                       [](const OwnedCurve &c) { return c.curve && c.curve->visible(); });
}

bool SmithChartPlot::setCurvePen(int traceId, const QPen &pen)
{
    const int i = findCurveIndexByTraceId(traceId);
    if (i < 0 || !d->curves[size_t(i)].curve)
        return false;
    OwnedCurve &r = d->curves[size_t(i)];
    r.basePen = pen;
    r.curve->setPen(effectiveCurvePen(pen));
    r.curve->setAntialiased(true);
    requestQueuedReplot();
    return true;
}

bool SmithChartPlot::setCurveVisible(int traceId, bool visible)
{
    const int i = findCurveIndexByTraceId(traceId);
    if (i < 0 || !d->curves[size_t(i)].curve)
        return false;
    d->curves[size_t(i)].curve->setVisible(visible);
    // The grid is shown exactly while some curve is visible, so hiding the last one hides it too.
    setGridVisible(anyCurveVisible());
    requestQueuedReplot();
    return true;
}

// Removes a trace together with its markers. The markers go first, because each holds a pointer to
// the curve that removePlottable deletes.
bool SmithChartPlot::removeCurve(int traceId)
{
    const int i = findCurveIndexByTraceId(traceId);
    if (i < 0 || !d->plot)
        return false;
    QCPCurve *curve = d->curves[size_t(i)].curve;
    if (curve) {
        // Counting down keeps the remaining indices right while elements are erased.
        for (size_t k = d->markers.size(); k-- > 0;) {
            if (d->markers[k].curve != curve)
                continue;
            const int id = makeMarkerId(d->markers[k].traceId, d->markers[k].markerIndex);
            if (d->dragMarkerId == id)
                d->dragMarkerId = -1;
            const bool wasSelected = d->selectedMarkerId == id;
            d->markers.erase(d->markers.begin() + long(k));
            if (wasSelected) {
                // The selection is reset before the signal, so a receiver that asks for the
                // selected marker already finds none.
                d->selectedMarkerId = -1;
                emit markerSelectionCleared();
            }
        }
        d->plot->removePlottable(curve);
    }
    if (d->activeTraceId == traceId)
        d->activeTraceId = -1;
    // Looked up again because receivers of the signal above may have added or removed curves,
    // which would make the first index wrong.
    const int again = findCurveIndexByTraceId(traceId);
    if (again >= 0)
        d->curves.erase(d->curves.begin() + again);
    setGridVisible(anyCurveVisible());
    requestQueuedReplot();
    return true;
}

void SmithChartPlot::clearAllCurves()
{
    if (!d->plot)
        return;
    // Markers refer to the curves, so they are cleared while the curves still exist.
    clearAllMarkers();
    for (OwnedCurve &c : d->curves) {
        if (c.curve)
            d->plot->removePlottable(c.curve);
    }
    d->curves.clear();
    d->activeTraceId = -1;
    setGridVisible(false);
    requestQueuedReplot();
}

QCPCurve *SmithChartPlot::getCurve(int traceId) const
{
    const OwnedCurve *c = ownedCurve(traceId);
    return c ? c->curve : nullptr;
}

QVector<int> SmithChartPlot::traceIds() const
{
    QVector<int> ids;
    for (const OwnedCurve &c : d->curves)
        ids.append(c.traceId);
    return ids;
}

// Hands out pointers to the stored arrays without copying them. They are good until a curve is
// added or removed, and their contents change with the next setCurveData. For an unknown trace the
// three pointers are null.
bool SmithChartPlot::sourceCurveData(int traceId, const QVector<double> *&params, const QVector<double> *&re,
                                     const QVector<double> *&im) const
{
    params = re = im = nullptr;
    const OwnedCurve *c = ownedCurve(traceId);
    if (!c)
        return false;
    params = &c->params;
    re = &c->re;
    im = &c->im;
    return true;
}

bool SmithChartPlot::hasSourceDataAtIndex(int traceId, double index) const
{
    const OwnedCurve *c = ownedCurve(traceId);
    if (!c || !std::isfinite(index) || index < 0)
        return false;
    const int n = std::min({c->params.size(), c->re.size(), c->im.size()});
    if (n < 1 || index > n - 1)
        return false;
    // Both neighbours need a finite parameter: 2.5 looks at entries 2 and 3. For a whole index the
    // two are the same entry, and the range check above keeps the upper one inside the array.
    if (!std::isfinite(c->params[int(std::floor(index))]) || !std::isfinite(c->params[int(std::ceil(index))]))
        return false;
    double r = 0, i = 0;
    return SmithRender::interpolateSourcePoint(c->re, c->im, index, r, i);
}

// Tells whether the trace has a usable point at a parameter value. Exact matches are tried first,
// then the segments between neighbours. The index is interpolated, so 15 between 10 and 20 lies
// half way. Rising and falling parameters both work, and a parameter passed several times succeeds
// if one of the places has finite data.
bool SmithChartPlot::hasSourceDataAtParameter(int traceId, double parameter) const
{
    const OwnedCurve *c = ownedCurve(traceId);
    if (!c || !std::isfinite(parameter))
        return false;
    const int n = std::min({c->params.size(), c->re.size(), c->im.size()});
    for (int i = 0; i < n; ++i) {
        if (c->params[i] == parameter && hasSourceDataAtIndex(traceId, i))
            return true;
    }
    for (int i = 0; i + 1 < n; ++i) {
        const double a = c->params[i], b = c->params[i + 1];
        // Equal neighbours would divide by zero, and their value has already been tried as an
        // exact match.
        if (!std::isfinite(a) || !std::isfinite(b) || a == b)
            continue;
        if (parameter >= std::min(a, b) && parameter <= std::max(a, b) &&
            hasSourceDataAtIndex(traceId, i + (parameter - a) / (b - a)))
            return true;
    }
    return false;
}

// The layer decides the drawing order and membership in dataCurves, so a trace may only sit on one
// of the two trace layers.
void SmithChartPlot::moveCurveToLayer(OwnedCurve &r, const char *layer)
{
    if (!r.curve)
        return;
    r.curve->setLayer(QString::fromLatin1(layer));
    r.curve->setPen(effectiveCurvePen(r.basePen));
    r.curve->setAntialiased(true);
}

// Ids below 1 mean no active trace. An unknown id is refused before anything changes, so the
// former trace stays active. Otherwise the old curve returns to the normal layer before the new
// one is raised, which also works when both are the same trace.
bool SmithChartPlot::setActiveTrace(int traceId)
{
    if (traceId >= 1 && findCurveIndexByTraceId(traceId) < 0) {
        qWarning() << "SmithChartPlot::setActiveTrace: traceId" << traceId << "not found";
        return false;
    }
    const int old = findCurveIndexByTraceId(d->activeTraceId);
    if (d->activeTraceId >= 1 && old >= 0)
        moveCurveToLayer(d->curves[size_t(old)], LayerTracers);
    d->activeTraceId = traceId >= 1 ? traceId : -1;
    if (traceId >= 1)
        moveCurveToLayer(d->curves[size_t(findCurveIndexByTraceId(traceId))], LayerTracersActive);
    requestQueuedReplot();
    return true;
}

void SmithChartPlot::clearActiveTrace()
{
    if (d->activeTraceId < 1)
        return;
    const int i = findCurveIndexByTraceId(d->activeTraceId);
    if (i >= 0)
        moveCurveToLayer(d->curves[size_t(i)], LayerTracers);
    d->activeTraceId = -1;
    requestQueuedReplot();
}

int SmithChartPlot::activeTrace() const
{
    return d->activeTraceId;
}
bool SmithChartPlot::hasActiveTrace() const
{
    return d->activeTraceId > 0;
}

QVector<QCPCurve *> SmithChartPlot::dataCurves() const
{
    QVector<QCPCurve *> out;
    if (!d->plot)
        return out;
    for (int i = 0; i < d->plot->plottableCount(); ++i) {
        auto *curve = qobject_cast<QCPCurve *>(d->plot->plottable(i));
        if (!curve || !curve->visible() || curve->keyAxis() != d->xAxis || curve->valueAxis() != d->yAxis)
            continue;
        // Grid arcs are curves on the same axes, so the layer name is what keeps them out of hit
        // tests.
        const QString layer = curve->layer() ? curve->layer()->name() : QString();
        if (layer == QLatin1String(LayerTracers) || layer == QLatin1String(LayerTracersActive))
            out.append(curve);
    }
    return out;
}

// ---- markers ------------------------------------------------------------------------------------

void SmithChartPlot::parseMarkerId(int id, int &traceId, int &markerIndex)
{
    // The last two decimal digits are the marker index and the rest is the trace: 305 is marker 5
    // of trace 3. An index of 100 or more could not be read back, as it would run into the trace
    // number.
    traceId = id / 100;
    markerIndex = id - traceId * 100;
}

int SmithChartPlot::findMarkerIndexByID(int traceId, int markerIndex) const
{
    for (size_t i = 0; i < d->markers.size(); ++i) {
        if (d->markers[i].traceId == traceId && d->markers[i].markerIndex == markerIndex)
            return int(i);
    }
    return -1;
}

// The new revision makes the next refresh merge the marker points again, while the unforced call
// lets the thinning be reused. Call it after the marker list has changed, because the merge reads
// that list.
void SmithChartPlot::touchCurveMarkers(QCPCurve *curve)
{
    if (OwnedCurve *r = findOwnedCurve(curve)) {
        ++r->markerRevision;
        refreshDisplayCurve(*r, false);
    }
}

bool SmithChartPlot::addMarkerVisual(int traceId, int markerIndex, double sourceIndex, Plot::MarkerType type)
{
    const OwnedCurve *c = ownedCurve(traceId);
    if (!c || !c->curve)
        return false;
    return createMarkerVisualAt(traceId, markerIndex, c->curve, sourceIndex, type);
}

// Creates a marker on a curve. An index outside the data gives a hidden, unselectable marker with
// source index -1, which can be placed later. An index inside it that has no finite point fails,
// and the local marker then removes its plot items as it is destroyed. With 5 points, 4 is the
// last usable index, 4.5 fails in the interpolation and 5 creates a hidden marker.
bool SmithChartPlot::createMarkerVisualAt(int traceId, int markerIndex, QCPCurve *curve, double sourceIndex,
                                          Plot::MarkerType type)
{
    if (!d->plot || !curve)
        return false;
    const OwnedCurve *record = findOwnedCurve(curve);
    const bool valid =
        record && sourceIndex >= 0 && sourceIndex < std::min(record->re.size(), record->im.size());
    // A pair of trace and marker index may exist once; a second request is refused before any plot
    // item is made.
    if (findMarkerIndexByID(traceId, markerIndex) >= 0)
        return false;
    OwnedMarker m;
    m.marker = std::make_unique<Plot::Marker>(d->plot, makeMarkerId(traceId, markerIndex), type);
    m.curve = curve;
    m.traceId = traceId;
    m.markerIndex = markerIndex;
    m.sourceIndex = valid ? sourceIndex : -1.0;
    if (!valid) {
        m.marker->setVisible(false);
        m.marker->getTracer()->setSelectable(false);
        m.marker->getLabel()->setSelectable(false);
    } else if (!positionMarkerAtSourceIndex(m, sourceIndex)) {
        return false;
    }
    QPen pen = curve->pen();
    pen.setWidthF(1.5);
    m.marker->setColors(pen, QBrush());
    m.marker->getLabel()->setText(QString::number(markerIndex));
    // The marker has to be in the list before touchCurveMarkers, which collects the indices to
    // keep from it.
    d->markers.push_back(std::move(m));
    touchCurveMarkers(curve);
    requestQueuedReplot();
    return true;
}

// Moves the marker's tip but does not store the index; the caller records it in the marker if it
// wants to keep it.
bool SmithChartPlot::positionMarkerAtSourceIndex(OwnedMarker &m, double sourceIndex)
{
    if (!m.marker || !m.curve)
        return false;
    const OwnedCurve *r = findOwnedCurve(m.curve);
    if (!r)
        return false;
    double re = 0, im = 0;
    if (!SmithRender::interpolateSourcePoint(r->re, r->im, sourceIndex, re, im))
        return false;
    return m.marker->setPositionCoordinates(m.curve, re, im);
}

void SmithChartPlot::updateMarkersForCurve(QCPCurve *curve)
{
    const OwnedCurve *r = findOwnedCurve(curve);
    if (!r)
        return;
    const int n = std::min(r->re.size(), r->im.size());
    if (n < 1)
        return;
    for (OwnedMarker &m : d->markers) {
        // A marker past the end of shorter data is not moved and keeps its index, so it is placed
        // again once the data is long enough.
        if (m.curve == curve && m.marker && m.sourceIndex >= 0 && m.sourceIndex < n)
            positionMarkerAtSourceIndex(m, m.sourceIndex);
    }
    requestQueuedReplot();
}

// Moves a marker to a source index, whole or fractional. If the index has no finite point, the
// marker stays where it was. Visibility is not changed, so a marker created hidden also needs
// setMarkerVisible.
bool SmithChartPlot::setMarkerIndex(int traceId, int markerIndex, double sourceIndex)
{
    const int i = findMarkerIndexByID(traceId, markerIndex);
    if (i < 0)
        return false;
    OwnedMarker &m = d->markers[size_t(i)];
    const OwnedCurve *r = findOwnedCurve(m.curve);
    const int n = r ? std::min(r->re.size(), r->im.size()) : 0;
    // Written as a negated comparison so that NaN is rejected along with negative values.
    if (!(sourceIndex >= 0) || sourceIndex >= n || !positionMarkerAtSourceIndex(m, sourceIndex))
        return false;
    const bool changed = m.sourceIndex != sourceIndex;
    m.sourceIndex = sourceIndex;
    if (OwnedCurve *rc = findOwnedCurve(m.curve)) {
        // Setting the same index again leaves the revision alone, and the refresh that follows can
        // return early.
        if (changed)
            ++rc->markerRevision;
        refreshDisplayCurve(*rc, false);
    }
    requestQueuedReplot();
    return true;
}

bool SmithChartPlot::setMarkerVisible(int traceId, int markerIndex, bool visible)
{
    const int i = findMarkerIndexByID(traceId, markerIndex);
    if (i < 0 || !d->markers[size_t(i)].marker)
        return false;
    Plot::Marker *marker = d->markers[size_t(i)].marker.get();
    marker->setVisible(visible);
    // Selectability follows visibility, so a hidden marker does not take part in hit tests that
    // ask for selectable items.
    marker->getTracer()->setSelectable(visible);
    marker->getLabel()->setSelectable(visible);
    requestQueuedReplot();
    return true;
}

bool SmithChartPlot::setMarkerLabelText(int traceId, int markerIndex, const QString &text)
{
    Plot::Marker *m = getMarker(traceId, markerIndex);
    if (!m || !m->getLabel())
        return false;
    m->getLabel()->setText(text);
    return true;
}

Plot::Marker *SmithChartPlot::getMarker(int traceId, int markerIndex)
{
    const int i = findMarkerIndexByID(traceId, markerIndex);
    return i < 0 ? nullptr : d->markers[size_t(i)].marker.get();
}

const Plot::Marker *SmithChartPlot::getMarker(int traceId, int markerIndex) const
{
    const int i = findMarkerIndexByID(traceId, markerIndex);
    return i < 0 ? nullptr : d->markers[size_t(i)].marker.get();
}

QVector<const Plot::Marker *> SmithChartPlot::markers(int traceId) const
{
    QVector<const Plot::Marker *> out;
    for (const OwnedMarker &m : d->markers) {
        if (m.traceId == traceId)
            out.append(m.marker.get());
    }
    return out;
}

bool SmithChartPlot::hasVisibleMarkers() const
{
    return std::any_of(d->markers.begin(), d->markers.end(), [](const OwnedMarker &m) {
        return m.marker && m.marker->getTracer() && m.marker->getLabel() &&
               m.marker->getTracer()->visible() && m.marker->getLabel()->visible();
    });
}

// Deletes a marker and ends a drag or selection that refers to it. The curve pointer is copied
// first, because the element it comes from is gone after the erase, and the curve is refreshed
// afterwards so that it no longer keeps points for this marker.
bool SmithChartPlot::removeMarkerVisual(int traceId, int markerIndex)
{
    const int i = findMarkerIndexByID(traceId, markerIndex);
    if (i < 0)
        return false;
    QCPCurve *curve = d->markers[size_t(i)].curve;
    d->markers.erase(d->markers.begin() + i);
    touchCurveMarkers(curve);
    const int id = makeMarkerId(traceId, markerIndex);
    if (d->dragMarkerId == id)
        d->dragMarkerId = -1;
    if (d->selectedMarkerId == id) {
        d->selectedMarkerId = -1;
        emit markerSelectionCleared();
    }
    requestQueuedReplot();
    return true;
}

// Drag and selection are reset without emitting markerSelectionCleared. Each curve is then
// refreshed to drop the points that were kept for its markers.
void SmithChartPlot::clearAllMarkers()
{
    if (!d->plot)
        return;
    d->dragMarkerId = -1;
    d->selectedMarkerId = -1;
    d->markers.clear();
    for (OwnedCurve &c : d->curves) {
        ++c.markerRevision;
        refreshDisplayCurve(c, false);
    }
    requestQueuedReplot();
}

// Lists the samples that thinning must not lose. A marker at 12.4 needs 12 and 13, so that the
// drawn segment is the one it was interpolated on. A whole index appears twice, which
// mergeDisplayIndices sorts out.
QVector<int> SmithChartPlot::mandatorySourceIndices(const OwnedCurve &record) const
{
    QVector<int> out;
    for (const OwnedMarker &m : d->markers) {
        if (m.curve != record.curve || !std::isfinite(m.sourceIndex) || m.sourceIndex < 0)
            continue;
        out.append(int(std::floor(m.sourceIndex)));
        out.append(int(std::ceil(m.sourceIndex)));
    }
    return out;
}

// Applies the look for a selected or an unselected marker. It starts from the curve's pen each
// time and not from the marker's current one, so repeated calls do not make the colour lighter and
// lighter.
void SmithChartPlot::updateMarkerVisualSelection(int traceId, int markerIndex, bool selected)
{
    const int i = findMarkerIndexByID(traceId, markerIndex);
    if (i < 0)
        return;
    OwnedMarker &m = d->markers[size_t(i)];
    if (!m.marker || !m.curve)
        return;
    QPen pen = m.curve->pen();
    QBrush brush;
    if (selected) {
        pen.setWidthF(2.5);
        pen.setColor(pen.color().lighter(130));
        brush = QBrush(pen.color());
    } else {
        pen.setWidthF(1.5);
    }
    m.marker->setColors(pen, brush);
    QFont font = m.marker->getLabel()->font();
    font.setWeight(50);
    m.marker->getLabel()->setFont(font);
    requestQueuedReplot();
}

// Selects a marker on a visible curve. The signal is emitted when the selection really changes,
// but the look is applied again in either case, so the call can also refresh the colours of an
// already selected marker.
bool SmithChartPlot::selectMarker(int traceId, int markerIndex)
{
    const int i = findMarkerIndexByID(traceId, markerIndex);
    if (i < 0)
        return false;
    const OwnedCurve *c = ownedCurve(traceId);
    if (!c || !c->curve || !c->curve->visible())
        return false;
    const int id = makeMarkerId(traceId, markerIndex);
    if (id != d->selectedMarkerId) {
        if (d->selectedMarkerId > 0) {
            int t = 0, k = 0;
            parseMarkerId(d->selectedMarkerId, t, k);
            updateMarkerVisualSelection(t, k, false);
        }
        // Stored before the signal, so a receiver that calls selectMarker again for the same
        // marker does not start another round.
        d->selectedMarkerId = id;
        emit markerSelected(traceId, markerIndex);
    }
    updateMarkerVisualSelection(traceId, markerIndex, true);
    return true;
}

void SmithChartPlot::clearMarkerSelection()
{
    if (d->selectedMarkerId < 1)
        return;
    int t = 0, k = 0;
    parseMarkerId(d->selectedMarkerId, t, k);
    updateMarkerVisualSelection(t, k, false);
    d->selectedMarkerId = -1;
    emit markerSelectionCleared();
    requestQueuedReplot();
}

bool SmithChartPlot::getSelectedMarker(int &traceId, int &markerIndex) const
{
    if (d->selectedMarkerId < 1)
        return false;
    parseMarkerId(d->selectedMarkerId, traceId, markerIndex);
    return true;
}

bool SmithChartPlot::isDraggingMarker() const
{
    return d->dragMarkerId > 0;
}

// Finds the marker under a left click and starts a drag. An item that the plot itself reports as
// hit wins at once; otherwise the closest marker part within the tolerance is taken. Markers on
// hidden curves and hidden parts are passed over. Nothing is selected here, only requested by
// signal.
void SmithChartPlot::onPlotMousePress(QMouseEvent *event)
{
    if (!d->plot || event->button() != Qt::LeftButton)
        return;
    QCPAbstractItem *item = d->plot->itemAt(event->localPos(), true);
    const OwnedMarker *chosen = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const OwnedMarker &m : d->markers) {
        if (!m.marker || !m.curve || !m.curve->visible())
            continue;
        QCPAbstractItem *tracer = m.marker->getTracer();
        QCPAbstractItem *label = m.marker->getLabel();
        const bool tracerTakesPart = tracer && tracer->visible();
        const bool labelTakesPart = label && label->visible();
        if (item && ((tracerTakesPart && item == tracer) || (labelTakesPart && item == label))) {
            chosen = &m;
            break;
        }
        for (QCPAbstractItem *part : {tracerTakesPart ? tracer : nullptr, labelTakesPart ? label : nullptr}) {
            if (!part)
                continue;
            const double dist = part->selectTest(event->localPos(), false);
            if (dist >= 0 && dist <= d->markerHitTolerancePx && dist < best) {
                best = dist;
                chosen = &m;
            }
        }
    }
    if (!chosen)
        return;
    const int id = makeMarkerId(chosen->traceId, chosen->markerIndex);
    if (chosen->traceId < 1 || chosen->markerIndex < 1 || id < 1)
        return;
    // The ids are copied because a receiver may add or remove markers, after which chosen would
    // point to freed memory.
    const int traceId = chosen->traceId, markerIndex = chosen->markerIndex;
    emit markerSelectionRequested(traceId, markerIndex);
    d->dragMarkerId = id;
    emit markerDragStarted(traceId, markerIndex);
}

// Reports the whole source index nearest to the pointer while a drag is running. The marker itself
// does not move; it does so when the receiver calls setMarkerIndex. With onlyHandleActiveTrace
// set, markers of other traces send no positions.
void SmithChartPlot::onPlotMouseMove(QMouseEvent *event)
{
    if (d->dragMarkerId < 1)
        return;
    int traceId = 0, markerIndex = 0;
    parseMarkerId(d->dragMarkerId, traceId, markerIndex);
    if (d->onlyHandleActiveTrace && traceId != d->activeTraceId)
        return;
    const int i = findMarkerIndexByID(traceId, markerIndex);
    if (i < 0)
        return;
    const OwnedMarker &m = d->markers[size_t(i)];
    const OwnedCurve *r = findOwnedCurve(m.curve);
    if (!m.marker || !m.curve || !m.curve->visible() || !r || r->re.isEmpty())
        return;
    const int idx = nearestCurveDataIndex(m.curve, event->pos(), nullptr);
    if (idx >= 0)
        emit markerPositionChanged(traceId, markerIndex, double(idx));
}

void SmithChartPlot::onPlotMouseRelease(QMouseEvent *event)
{
    Q_UNUSED(event)
    if (d->dragMarkerId < 1)
        return;
    int traceId = 0, markerIndex = 0;
    parseMarkerId(d->dragMarkerId, traceId, markerIndex);
    // Reset before the signal, so isDraggingMarker is already false for the receiver.
    d->dragMarkerId = -1;
    // Every started drag ends with one finish, also on a trace that was not handled.
    const int i = findMarkerIndexByID(traceId, markerIndex);
    if (i >= 0)
        emit markerDragFinished(traceId, markerIndex, d->markers[size_t(i)].sourceIndex);
}

// Runs a synthetic left press through the mouse handler, so a drag started by a call uses the same
// hit test and sends the same signals as one started by the mouse. The position is in the plot
// widget's pixels. The result tells whether a marker was caught.
bool SmithChartPlot::beginMarkerDragAt(const QPoint &pos)
{
    if (!d->plot)
        return false;
    QMouseEvent press(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    onPlotMousePress(&press);
    return isDraggingMarker();
}

void SmithChartPlot::updateMarkerDragAt(const QPoint &pos)
{
    if (!d->plot || !isDraggingMarker())
        return;
    QMouseEvent move(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    onPlotMouseMove(&move);
}

void SmithChartPlot::endMarkerDragAt(const QPoint &pos)
{
    if (!d->plot || !isDraggingMarker())
        return;
    QMouseEvent release(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    onPlotMouseRelease(&release);
}

// Searches the full source data, so the result may be a sample that thinning left out of the
// drawing. The viewport comes from the curve's own axes. The distance is squared, as in
// nearestSourceIndex.
int SmithChartPlot::nearestCurveDataIndex(QCPCurve *curve, const QPoint &pos, double *distance) const
{
    if (distance)
        *distance = std::numeric_limits<double>::infinity();
    const OwnedCurve *r = curve ? findOwnedCurve(curve) : nullptr;
    if (!r || !curve->keyAxis() || !curve->valueAxis() || !curve->keyAxis()->axisRect())
        return -1;
    SmithRender::Viewport vp;
    vp.xLower = curve->keyAxis()->range().lower;
    vp.xUpper = curve->keyAxis()->range().upper;
    vp.yLower = curve->valueAxis()->range().lower;
    vp.yUpper = curve->valueAxis()->range().upper;
    const QRect rect = curve->keyAxis()->axisRect()->rect();
    vp.widthPx = rect.width();
    vp.heightPx = rect.height();
    vp.devicePixelRatio = d->plot ? d->plot->devicePixelRatioF() : 1.0;
    // The position is in widget pixels, while the search counts from the corner of the axis
    // rectangle.
    return SmithRender::nearestSourceIndex(r->re, r->im, vp, pos.x() - rect.left(), pos.y() - rect.top(),
                                           distance);
}

bool SmithChartPlot::nearestCurveAndIndex(const QPoint &pos, QCPCurve *&curve, int &index,
                                          double &distance) const
{
    curve = nullptr;
    index = -1;
    distance = std::numeric_limits<double>::max();
    for (QCPCurve *c : dataCurves()) {
        double dist = 0;
        const int i = nearestCurveDataIndex(c, pos, &dist);
        // On equal distances the curve that comes first in the plot wins.
        if (i >= 0 && dist < distance) {
            curve = c;
            index = i;
            distance = dist;
        }
    }
    return curve && index >= 0;
}

// Reports a double click on a curve and returns whether it was used. The active trace is tried
// first and wins when it is within reach, even if another curve is closer. With
// onlyHandleActiveTrace set, the other curves are not considered and the signal carries the
// parameter value; otherwise it carries the trace id and sample index.
bool SmithChartPlot::handleDoubleClick(const QPoint &pos, Qt::KeyboardModifiers modifiers)
{
    // Compared with squared distances, so the reach is 15 logical pixels.
    constexpr double Tolerance2 = 225.0;
    if (d->onlyHandleActiveTrace && d->activeTraceId < 1)
        return false;
    QCPCurve *curve = nullptr;
    int idx = -1;
    double dist = std::numeric_limits<double>::infinity();
    bool found = false;
    const OwnedCurve *active = ownedCurve(d->activeTraceId);
    if (d->activeTraceId >= 1 && active && active->curve && active->curve->visible()) {
        idx = nearestCurveDataIndex(active->curve, pos, &dist);
        if (idx >= 0 && dist <= Tolerance2) {
            if (d->onlyHandleActiveTrace) {
                if (idx >= active->params.size())
                    return false;
                emit activeTraceDoubleClicked(d->activeTraceId, active->params[idx], modifiers);
                return true;
            }
            curve = active->curve;
            found = true;
        }
    }
    if (!found) {
        if (d->onlyHandleActiveTrace)
            return false;
        if (!nearestCurveAndIndex(pos, curve, idx, dist))
            return false;
    }
    const OwnedCurve *r = findOwnedCurve(curve);
    if (idx < 0 || dist > Tolerance2 || !r || r->traceId < 0)
        return false;
    emit pointDoubleClicked(r->traceId, idx, modifiers);
    return true;
}

void SmithChartPlot::setMarkerHitTolerancePx(double px)
{
    // The negated test turns NaN as well as negative values into 0. The plot takes a whole number,
    // so 17.5 is kept here as it is and passed on as 18.
    if (!(px >= 0))
        px = 0;
    d->markerHitTolerancePx = px;
    if (d->plot)
        d->plot->setSelectionTolerance(int(std::lround(px)));
}

double SmithChartPlot::markerHitTolerancePx() const
{
    return d->markerHitTolerancePx;
}
void SmithChartPlot::setOnlyHandleActiveTrace(bool only)
{
    d->onlyHandleActiveTrace = only;
}
bool SmithChartPlot::onlyHandleActiveTrace() const
{
    return d->onlyHandleActiveTrace;
}

// ---- grid ---------------------------------------------------------------------------------------

void SmithChartPlot::presetValues(SmithChart::Preset preset, QVector<double> &resistance,
                                  QVector<double> &reactance)
{
    // The reactance lists must not contain 0, because the arc radius is 1 / x. A resistance of 0
    // is allowed; it is the unit circle itself, which addSmithChartGrid draws as the boundary.
    switch (preset) {
    case SmithChart::PresetCoarse:
        resistance = {0, 0.5, 1, 2};
        reactance = {-2, -1, -0.5, 0.5, 1, 2};
        break;
    case SmithChart::PresetStandard:
        resistance = {0, 0.2, 0.5, 1, 2, 5};
        reactance = {-5, -2, -1, -0.5, -0.2, 0.2, 0.5, 1, 2, 5};
        break;
    case SmithChart::PresetFine:
        resistance = {0, 0.1, 0.2, 0.5, 1, 2, 5, 10};
        reactance = {-10, -5, -2, -1, -0.5, -0.2, -0.1, 0.1, 0.2, 0.5, 1, 2, 5, 10};
        break;
    default:
        resistance.clear();
        reactance.clear();
        break;
    }
}

namespace {
// Samples a circle and appends the parts inside the unit circle as separate lines, ending one
// wherever the circle leaves. A part that crosses the start angle comes out as two lines. A
// negative radius, as negative reactances give, describes the same circle starting from the
// opposite side.
void appendClippedArc(double cx, double cy, double r, int segments, QVector<QVector<double>> &xs,
                      QVector<QVector<double>> &ys)
{
    QVector<double> px, py;
    const auto flush = [&] {
        if (!px.isEmpty()) {
            xs.append(px);
            ys.append(py);
            px.clear();
            py.clear();
        }
    };
    for (int i = 0; i <= segments; ++i) {
        const double theta = 2.0 * M_PI * i / segments;
        const double x = cx + r * std::cos(theta), y = cy + r * std::sin(theta);
        // The small excess lets points on the unit circle pass in spite of rounding, so circles
        // that touch it from inside stay in one piece.
        if (x * x + y * y > 1.000001) {
            flush();
            continue;
        }
        px.append(x);
        py.append(y);
    }
    flush();
}
} // namespace

// Computes the grid lines and label positions in the plane where the chart is the unit circle. A
// resistance of 1 is the circle around (0.5, 0) with radius 0.5, labelled at x = 0. A reactance of
// 2 is the circle around (1, 0.5) with radius 0.5, labelled where it meets the unit circle, at
// (0.6, 0.8). The admittance lines are the same figures mirrored to the left side, with labels
// turned by half a circle.
void SmithChartPlot::generateSmithChartGridExtended(
    QVector<QVector<double>> &impX, QVector<QVector<double>> &impY, QVector<QVector<double>> &admX,
    QVector<QVector<double>> &admY, QVector<double> &boundaryX, QVector<double> &boundaryY,
    QVector<double> &axisX, QVector<double> &axisY, QVector<double> &impLabelX, QVector<double> &impLabelY,
    QVector<QString> &impLabelText, QVector<double> &admLabelX, QVector<double> &admLabelY,
    QVector<QString> &admLabelText, const QVector<double> &resistanceValues,
    const QVector<double> &reactanceValues, int segments)
{
    impX.clear();
    impY.clear();
    admX.clear();
    admY.clear();
    boundaryX.clear();
    boundaryY.clear();
    axisX.clear();
    axisY.clear();
    impLabelX.clear();
    impLabelY.clear();
    impLabelText.clear();
    admLabelX.clear();
    admLabelY.clear();
    admLabelText.clear();
    const int n = std::max(1, segments);
    // The resistance circles have to be appended before the reactance arcs. They touch the unit
    // circle but never leave it, so each gives exactly one line, and addSmithChartGrid relies on
    // this to skip them by count.
    for (double r : resistanceValues) {
        appendClippedArc(r / (r + 1), 0, 1 / (r + 1), n, impX, impY);
        impLabelX.append((r - 1) / (r + 1));
        // The labels of the horizontal axis lie just below it. addSmithChartGrid recognises them
        // by this value when it aligns the text, so the two have to change together.
        impLabelY.append(-0.03);
        impLabelText.append(QString::number(r, 'g', 6));
    }
    for (double x : reactanceValues) {
        appendClippedArc(1, 1 / x, 1 / x, n, impX, impY);
        appendClippedArc(1, -1 / x, 1 / x, n, impX, impY);
        impLabelX.append((x * x - 1) / (x * x + 1));
        impLabelY.append(2 * x / (x * x + 1));
        impLabelText.append(QString::number(x, 'g', 6));
    }
    for (double g : resistanceValues) {
        appendClippedArc(-g / (g + 1), 0, 1 / (g + 1), n, admX, admY);
        admLabelX.append((1 - g) / (1 + g));
        admLabelY.append(-0.03);
        admLabelText.append(QString::number(g, 'g', 6));
    }
    for (double b : reactanceValues) {
        appendClippedArc(-1, 1 / b, 1 / b, n, admX, admY);
        appendClippedArc(-1, -1 / b, 1 / b, n, admX, admY);
        admLabelX.append(-(b * b - 1) / (b * b + 1));
        admLabelY.append(-2 * b / (b * b + 1));
        admLabelText.append(QString::number(b, 'g', 6));
    }
    boundaryX.reserve(n + 1);
    boundaryY.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        boundaryX.append(std::cos(2.0 * M_PI * i / n));
        boundaryY.append(std::sin(2.0 * M_PI * i / n));
    }
    axisX = {-1, 1};
    axisY = {0, 0};
}

void SmithChartPlot::syncGridFlags()
{
    switch (d->gridMode) {
    case GridImpedance:
        d->showImpedanceGrid = true;
        d->showAdmittanceGrid = false;
        break;
    case GridAdmittance:
        d->showImpedanceGrid = false;
        d->showAdmittanceGrid = true;
        break;
    case GridBoth:
        d->showImpedanceGrid = true;
        d->showAdmittanceGrid = true;
        break;
    default:
        break;
    }
}

SmithChartPlot::GridMode SmithChartPlot::gridMode() const
{
    return d->gridMode;
}

void SmithChartPlot::setGridMode(GridMode mode)
{
    if (mode == d->gridMode || !d->plot)
        return;
    d->gridMode = mode;
    // The flags decide what addSmithChartGrid builds, so they are updated before the grid is made
    // again.
    syncGridFlags();
    clearSmithChartGrid();
    addSmithChartGrid();
    applyFixedView();
    // New grid objects start out visible, so visibility is applied after they have been added.
    setGridVisible(anyCurveVisible());
}

void SmithChartPlot::rebuildSmithChartGrid()
{
    if (!d->plot)
        return;
    clearSmithChartGrid();
    addSmithChartGrid();
    applyFixedView();
}

// Builds the grid as plot items and curves. It only adds, so an existing grid has to be cleared
// first or it would be drawn twice. The plot owns the objects and no pointers are kept;
// clearSmithChartGrid finds them again by their layer.
void SmithChartPlot::addSmithChartGrid()
{
    QCustomPlot *plot = d->plot;
    if (!plot || !d->xAxis || !d->yAxis)
        return;
    QVector<double> resistance, reactance;
    presetValues(d->preset, resistance, reactance);
    QVector<QVector<double>> impX, impY, admX, admY;
    QVector<double> bx, by, ax, ay, ilx, ily, alx, aly;
    QVector<QString> ilt, alt;
    generateSmithChartGridExtended(impX, impY, admX, admY, bx, by, ax, ay, ilx, ily, ilt, alx, aly, alt,
                                   resistance, reactance, 720);
    QPen gridPen(QColor(120, 120, 120, 255), 1.0, Qt::DashLine);
    const QPen admittancePen(gridPen);
    QPen boundaryPen(gridPen);
    boundaryPen.setStyle(Qt::SolidLine);
    const QString gridLayer = QString::fromLatin1(LayerGrid);
    const QString boundaryLayer =
        plot->layer(QString::fromLatin1(LayerBoundary)) ? QString::fromLatin1(LayerBoundary) : gridLayer;
    QCPAxisRect *rect = d->xAxis->axisRect();

    // Draws a full circle from two opposite corners in plot coordinates, so it scales with the
    // axes and stays smooth at high zoom, unlike a line of sampled points.
    const auto ellipse = [&](double x1, double y1, double x2, double y2, const QPen &pen,
                             const QString &layer) {
        auto *e = new QCPItemEllipse(plot);
        e->setLayer(layer);
        for (QCPItemPosition *p : {e->topLeft, e->bottomRight}) {
            p->setType(QCPItemPosition::ptPlotCoords);
            p->setAxes(d->xAxis, d->yAxis);
        }
        e->topLeft->setCoords(x1, y1);
        e->bottomRight->setCoords(x2, y2);
        e->setPen(pen);
        e->setBrush(Qt::NoBrush);
        e->setSelectable(false);
        e->setClipToAxisRect(true);
        e->setClipAxisRect(rect);
    };
    const auto curve = [&](const QVector<double> &xs, const QVector<double> &ys, const QPen &pen) {
        auto *c = new QCPCurve(d->xAxis, d->yAxis);
        c->setLayer(gridLayer);
        c->setName(QString());
        c->removeFromLegend();
        c->setSelectable(QCP::stNone);
        c->setPen(pen);
        const int m = std::min(xs.size(), ys.size());
        QVector<QCPCurveData> data;
        data.reserve(m);
        for (int i = 0; i < m; ++i)
            data.append(QCPCurveData(i, xs[i], ys[i]));
        c->data()->set(data, true);
    };
    const auto label = [&](double x, double y, const QString &text) {
        auto *t = new QCPItemText(plot);
        t->setLayer(gridLayer);
        t->position->setType(QCPItemPosition::ptPlotCoords);
        t->position->setAxes(d->xAxis, d->yAxis);
        t->position->setCoords(x, y);
        t->setText(text);
        t->setFont(QFont(plot->font().family(), 8));
        t->setColor(QColor(120, 120, 120));
        t->setPadding(QMargins(1, 1, 1, 1));
        t->setPen(Qt::NoPen);
        t->setBrush(Qt::NoBrush);
        t->setSelectable(false);
        t->setClipToAxisRect(true);
        t->setClipAxisRect(rect);
        Qt::Alignment align;
        // Labels placed at -0.03 by the generator belong to the horizontal axis and hang centred
        // below it.
        if (std::fabs(y + 0.03) < 0.001) {
            align = Qt::AlignHCenter | Qt::AlignTop;
        } else {
            align = Qt::AlignCenter;
            if (x > 0.1)
                align |= Qt::AlignLeft;
            else if (x < -0.1)
                align |= Qt::AlignRight;
            if (y > 0.1)
                align |= Qt::AlignBottom;
            else if (y < -0.1)
                align |= Qt::AlignTop;
        }
        t->setPositionAlignment(align);
    };

    // The first k lines of impX and admX are the resistance and conductance circles, which are
    // drawn as ellipses here. The loops therefore start at k and take just the arcs.
    const int k = resistance.size();
    if (d->showImpedanceGrid) {
        for (double r : resistance) {
            // For r = 1 the corners are (0, 0.5) and (1, -0.5). A value of 0 would repeat the
            // boundary circle drawn below.
            if (std::fabs(r) > 1e-12)
                ellipse(r / (r + 1) - 1 / (r + 1), 1 / (r + 1), r / (r + 1) + 1 / (r + 1), -1 / (r + 1),
                        gridPen, gridLayer);
        }
        for (int i = k; i < impX.size(); ++i)
            curve(impX[i], impY[i], gridPen);
    }
    if (d->showAdmittanceGrid) {
        for (double g : resistance) {
            if (std::fabs(g) > 1e-12)
                ellipse(-g / (g + 1) - 1 / (g + 1), 1 / (g + 1), -g / (g + 1) + 1 / (g + 1), -1 / (g + 1),
                        admittancePen, gridLayer);
        }
        for (int i = k; i < admX.size(); ++i)
            curve(admX[i], admY[i], admittancePen);
    }
    ellipse(-1, 1, 1, -1, boundaryPen, boundaryLayer);
    curve({-1, 1}, {0, 0}, gridPen);
    if (d->showImpedanceGrid) {
        for (int i = 0; i < ilx.size(); ++i)
            label(ilx[i], ily[i], ilt[i]);
    }
    if (d->showAdmittanceGrid) {
        for (int i = 0; i < alx.size(); ++i)
            label(alx[i], aly[i], alt[i]);
    }
    for (QCPAxis *axis : {d->xAxis.data(), d->yAxis.data()}) {
        axis->setTicks(false);
        axis->setTickLabels(false);
        axis->grid()->setVisible(false);
    }
    requestQueuedReplot();
}

// Deletes what lies on the grid and boundary layers, whoever put it there, so nothing else should
// be placed on them. Both loops run backwards, because each removal shifts the later indices.
void SmithChartPlot::clearSmithChartGrid()
{
    QCustomPlot *plot = d->plot;
    if (!plot)
        return;
    QCPLayer *grid = plot->layer(QString::fromLatin1(LayerGrid));
    QCPLayer *boundary = plot->layer(QString::fromLatin1(LayerBoundary));
    if (!grid && !boundary)
        return;
    for (int i = plot->plottableCount() - 1; i >= 0; --i) {
        QCPAbstractPlottable *p = plot->plottable(i);
        if (p->layer() == grid || p->layer() == boundary)
            plot->removePlottable(p);
    }
    for (int i = plot->itemCount() - 1; i >= 0; --i) {
        QCPAbstractItem *item = plot->item(i);
        if (item->layer() == grid || item->layer() == boundary)
            plot->removeItem(item);
    }
}

// Sets the flag on each object and not on the layer, so it affects what exists at the time of the
// call. Objects added later are visible until it is called again.
void SmithChartPlot::setGridVisible(bool visible)
{
    QCustomPlot *plot = d->plot;
    if (!plot)
        return;
    QCPLayer *grid = plot->layer(QString::fromLatin1(LayerGrid));
    QCPLayer *boundary = plot->layer(QString::fromLatin1(LayerBoundary));
    for (QCPLayer *layer : {grid, boundary}) {
        if (!layer)
            continue;
        for (QCPLayerable *child : layer->children())
            child->setVisible(visible);
    }
}
