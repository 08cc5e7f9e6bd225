/*
 * Keeps limit tables per trace, draws them as lines and judges the trace against them. Rows given
 * by a caller or derived from the axis ranges pass through applyLimitRows, which normalizes and
 * stores them, builds segments and hands these to drawLimitLines. That stores the segments, places
 * the line items and ends in updateLimitTest, which compares the graph's data with the segments,
 * records a verdict and fills or hides the red violation graph. limitResult and the painted
 * PASS/FAIL block only read the recorded verdict. Rows of axis modes other than the current one
 * are merely stored.
 */
#include "display/rectangular/rectangulardisplay.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// As a value in graph data, NaN makes QCustomPlot break the line; violationPolyline uses it to
// separate stretches.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Clamps to the kinds 0 to 2, so mode 3 gives 2.
int limitKindForMode(int mode)
{
    // The time-domain axis has no limit table kind of its own; its lines stay hidden.
    return qBound(0, mode, 2);
}

// A limit segment with its stimulus ends already turned into plot keys. x1 may lie right of x2, so
// range checks go through lo and hi, while y1 belongs to x1 and y2 to x2.
struct MappedSegment
{
    double x1, x2, y1, y2;
    bool isMax;
    double lo() const { return std::min(x1, x2); }
    double hi() const { return std::max(x1, x2); }
    // Tolerance for rounding in the keys, relative to their size but at least 1e-12: a segment
    // ending at 1e9 accepts keys up to 0.001 beyond its ends.
    double slack() const { return std::max({std::abs(lo()), std::abs(hi()), 1.0}) * 1e-12; }
    bool covers(double k) const { return k >= lo() - slack() && k <= hi() + slack(); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// QCPItemLimitLine

QCPItemLimitLine::QCPItemLimitLine(QCustomPlot *plot) : QCPItemLine(plot) {}

QCPItemLimitLine::~QCPItemLimitLine() = default;

// Draws the line and then an open V near its left end that tells the two limit types apart: on a
// level line the tip points down for a maximum and up for a minimum, as screen y grows downwards.
void QCPItemLimitLine::draw(QCPPainter *painter)
{
    QCPItemLine::draw(painter);
    if (!painter)
        return;
    const QCPVector2D startVec(start->pixelPosition());
    const QCPVector2D endVec(end->pixelPosition());
    if ((startVec - endVec).lengthSquared() <= 1e-12)
        return;
    const int w = int(std::ceil(mainPen().widthF()));
    // Widened by the pen width, so that a line running along the border is not clipped away. The
    // marker is placed on the visible part and stays in view when the line starts off screen.
    const QRect clip = clipRect().adjusted(-w, -w, w, w);
    const QLineF line = getRectClippedLine(startVec, endVec, clip);
    if (line.isNull())
        return;
    QPointF a = line.p1();
    QPointF b = line.p2();
    // Ordering the ends by x keeps the marker on the left, and on the proper side of the line,
    // even if the segment runs from right to left.
    if (b.x() < a.x())
        std::swap(a, b);
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    // A visible part under 16 pixels has no room for the marker.
    if (length < 16.0)
        return;
    const QPointF u((b.x() - a.x()) / length, (b.y() - a.y()) / length);
    const double s = isMax ? 1.0 : -1.0;
    // The centre lies 13 pixels in, or halfway on a short line: with 100 visible pixels the V
    // spans pixels 2 to 24, with 16 its centre is at 8.
    const QPointF m = a + u * std::min(13.0, length / 2.0);
    const QPointF normal(-u.y(), u.x());
    const QPointF points[3] = {m - 11.0 * u, m + 11.0 * s * normal, m + 11.0 * u};
    painter->save();
    painter->setAntialiasing(true);
    QPen pen = mainPen();
    // Solid, because the dash pattern of the limit line would break up so small a shape.
    pen.setStyle(Qt::SolidLine);
    pen.setWidthF(std::max(mainPen().widthF() + 0.5, 2.5));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPolyline(points, 3);
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
// Limit tables

QList<LimitTableRow> RectangularDisplay::defaultLimitRows(int traceId) const
{
    // Builds two level rows of type OFF over the whole stimulus range, one near the top and one
    // near the bottom of the value axis, as a starting point for editing. Without usable axes or
    // ranges the fixed default rows are returned instead.
    const int format = m_traceManager ? int(m_traceManager->traceFormat(traceId)) : 0;
    const LimitResponseSpec entrySpec = limitResponseSpecForFormat(format);
    const int kind = limitKindForMode(m_xAxisMode);
    QCPAxis *valueAxis = valueAxisForTrace(traceId);
    if (!valueAxis)
        valueAxis = yAxis;
    const QList<LimitTableRow> off = defaultLimitTableRows(entrySpec.unit, kind);
    if (!xAxis || !valueAxis)
        return off;
    double sLo, sHi;
    // A power sweep takes its span from the sweep settings, sorted because it may run downwards;
    // the other modes use the visible x range.
    if (m_xAxisMode == Power) {
        sLo = std::min(m_powerStart, m_powerStop);
        sHi = std::max(m_powerStart, m_powerStop);
    } else {
        sLo = xAxis->range().lower;
        sHi = xAxis->range().upper;
    }
    if (!std::isfinite(sLo) || !std::isfinite(sHi))
        return off;
    const double lo = std::min(valueAxis->range().lower, valueAxis->range().upper);
    const double hi = std::max(valueAxis->range().lower, valueAxis->range().upper);
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return off;
    // The rows sit a fifth of the range inside the edges: an axis from -50 to 50 gives 30 and -30.
    // The clamp then keeps them within what the format's response allows.
    const double margin = (hi - lo) * 0.2;
    auto clamp = [&entrySpec](double v) {
        return std::max(std::min(v, entrySpec.maximum), entrySpec.minimum);
    };
    const double upper = clamp(hi - margin);
    const double lower = clamp(lo + margin);
    const QString begin = formatLimitStimulusValue(sLo, kind);
    const QString end = formatLimitStimulusValue(sHi, kind);
    const QString upperText = formatLimitResponseValue(upper, entrySpec.unit);
    const QString lowerText = formatLimitResponseValue(lower, entrySpec.unit);
    return {LimitTableRow{QStringLiteral("OFF"), begin, end, upperText, upperText},
            LimitTableRow{QStringLiteral("OFF"), begin, end, lowerText, lowerText}};
}

// A trace without stored rows reads as having the defaults, computed afresh at each call and not
// stored.
QList<LimitTableRow> RectangularDisplay::limitRows(int traceId) const
{
    const QList<LimitTableRow> rows = m_limitRowsByTrace.value(traceId);
    return rows.isEmpty() ? defaultLimitRows(traceId) : rows;
}

// The rows are marked as not default, so later range changes do not overwrite them.
void RectangularDisplay::setLimitRows(int traceId, const QList<LimitTableRow> &rows)
{
    applyLimitRows(traceId, rows, false);
}

// For another mode the result is empty if nothing or only default rows were stored, as defaults
// depend on the axis ranges of the mode on display. Stored rows are normalized to the unit of the
// trace's present format.
QList<LimitTableRow> RectangularDisplay::limitRowsForMode(int traceId, int mode) const
{
    if (mode == m_xAxisMode)
        return limitRows(traceId);
    const LimitStorage storage = m_limitRowsByAxisMode.value(mode);
    if (!storage.rows.contains(traceId) || storage.defaults.value(traceId, false))
        return {};
    const int format = m_traceManager ? int(m_traceManager->traceFormat(traceId)) : 0;
    return normalizeLimitTableRows(storage.rows.value(traceId), limitResponseUnitForFormat(format));
}

// Rows for another mode are kept as given, without drawing or testing. An empty list marks the
// trace as using defaults there.
void RectangularDisplay::setLimitRowsForMode(int traceId, const QList<LimitTableRow> &rows, int mode)
{
    if (mode == m_xAxisMode) {
        applyLimitRows(traceId, rows, rows.isEmpty());
        return;
    }
    LimitStorage &storage = m_limitRowsByAxisMode[mode];
    storage.rows.insert(traceId, rows);
    storage.defaults.insert(traceId, rows.isEmpty());
    emit limitConfigurationChanged();
}

// Every change to the current mode's rows ends here. The rows and the default flag are stored
// before anything is drawn, and the signals come last, so that a receiver reading back finds the
// new rows, lines and verdict. Empty input is replaced by the default rows.
void RectangularDisplay::applyLimitRows(int traceId, const QList<LimitTableRow> &rows, bool isDefault)
{
    if (traceId < 1)
        return;
    const int format = m_traceManager ? int(m_traceManager->traceFormat(traceId)) : 0;
    const LimitResponseSpec entrySpec = limitResponseSpecForFormat(format);
    const QList<LimitTableRow> source = rows.isEmpty() ? defaultLimitRows(traceId) : rows;
    const QList<LimitTableRow> normalized = normalizeLimitTableRows(source, entrySpec.unit);
    m_limitRowsByTrace.insert(traceId, normalized);
    m_defaultLimitRowsByTrace.insert(traceId, isDefault);
    const QList<LimitSegment> segments =
        buildLimitSegments(normalized, entrySpec, limitKindForMode(m_xAxisMode));
    drawLimitLines(traceId, segments.toVector());
    emit limitTableRowsChanged(traceId);
    emit limitConfigurationChanged();
}

void RectangularDisplay::applyDefaultLimitRows(int traceId)
{
    if (traceId < 1)
        return;
    applyLimitRows(traceId, defaultLimitRows(traceId), true);
}

// Unlike applyDefaultLimitRows, this does nothing in Tdr mode. The value axis calls it on range
// changes.
void RectangularDisplay::refreshDefaultLimitRows(int traceId)
{
    if (m_xAxisMode == Tdr)
        return;
    applyLimitRows(traceId, defaultLimitRows(traceId), true);
}

void RectangularDisplay::clearStoredLimitRows(int traceId)
{
    // Removes the trace's rows from all stored modes; the current mode's rows are then overwritten
    // with defaults.
    for (LimitStorage &storage : m_limitRowsByAxisMode) {
        storage.rows.remove(traceId);
        storage.defaults.remove(traceId);
    }
    refreshDefaultLimitRows(traceId);
}

bool RectangularDisplay::isLimitTestEnabled(int traceId) const
{
    if (!m_traceManager || !m_traceManager->findTrace(traceId))
        return false;
    return m_limitTestEnabledByTrace.value(traceId, false);
}

// The test cannot be switched on in Tdr mode, but it can be switched off there. The stored
// segments are drawn again because the lines' visibility and the verdict both depend on this flag.
void RectangularDisplay::setLimitTestEnabled(int traceId, bool on)
{
    if (on && m_xAxisMode == Tdr)
        return;
    const bool old = m_limitTestEnabledByTrace.value(traceId, false);
    m_limitTestEnabledByTrace.insert(traceId, on);
    drawLimitLines(traceId, m_limitSegmentsByTrace.value(traceId));
    requestReplot();
    // Setting the same state again redraws but does not report a change.
    if (old != on)
        emit limitConfigurationChanged();
}

// Computes defaults again from the present ranges and feeds explicit rows through applyLimitRows
// again, so that segments and plot keys match the current axis and format.
void RectangularDisplay::refreshLimitLines()
{
    if (m_xAxisMode == Tdr || !m_traceManager)
        return;
    for (int id : m_traceManager->liveTraceIds()) {
        if (!m_limitRowsByTrace.contains(id) || m_defaultLimitRowsByTrace.value(id, false))
            applyDefaultLimitRows(id);
        else
            applyLimitRows(id, m_limitRowsByTrace.value(id), false);
    }
}

void RectangularDisplay::resetLimitTables(const QVector<int> &traceIds)
{
    m_limitRowsByAxisMode.clear();
    m_staleTraces.clear();
    const QSet<int> keep(traceIds.cbegin(), traceIds.cend());
    // keys() returns a copy of the ids, so removing entries inside the loop does not disturb it.
    for (int id : m_limitRowsByTrace.keys())
        if (!keep.contains(id)) {
            m_limitRowsByTrace.remove(id);
            m_defaultLimitRowsByTrace.remove(id);
        }
    // The listed traces start over with default rows and the test off.
    for (int id : traceIds) {
        applyDefaultLimitRows(id);
        setLimitTestEnabled(id, false);
    }
}

// Stores the segments first, since the limit test at the end reads them from the map. The line
// items form a pool per trace that grows but does not shrink: going from 5 segments to 3 hides the
// last two for later use.
void RectangularDisplay::drawLimitLines(int traceId, const QVector<LimitSegment> &segments)
{
    m_limitSegmentsByTrace.insert(traceId, segments);
    QVector<QCPItemLimitLine *> &items = m_limitLineItemsByTrace[traceId];
    while (items.size() < segments.size()) {
        auto *item = new QCPItemLimitLine(this);
        item->setLayer(QStringLiteral("rect_traces_active"));
        item->setClipToAxisRect(true);
        item->setSelectable(false);
        items.append(item);
    }
    const bool smith = m_traceManager && TraceManager::isSmithFormat(m_traceManager->traceFormat(traceId));
    // Without a value axis, as for Smith formats, the loop hides all items.
    QCPAxis *valueAxis = smith ? nullptr : valueAxisForTrace(traceId);
    const QColor color = traceColor(traceId);
    const bool shown = m_limitTestEnabledByTrace.value(traceId, false) && m_xAxisMode != Tdr;
    for (int i = 0; i < items.size(); ++i) {
        QCPItemLimitLine *item = items.at(i);
        if (!valueAxis || i >= segments.size()) {
            item->setVisible(false);
            continue;
        }
        const LimitSegment &s = segments.at(i);
        const double x1 = stimulusToKey(s.beginStimulus);
        const double x2 = stimulusToKey(s.endStimulus);
        // A stimulus that has no finite plot key cannot be placed, so its line is hidden; the
        // limit test leaves out the same segments.
        if (!std::isfinite(x1) || !std::isfinite(x2)) {
            item->setVisible(false);
            continue;
        }
        item->isMax = s.isMax;
        item->setPen(QPen(QBrush(color), 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        // Type and axes are set before the coordinates, because QCustomPlot recalculates the
        // coordinates to hold the pixel position when a position's type changes.
        for (QCPItemPosition *p : {item->start, item->end}) {
            p->setType(QCPItemPosition::ptPlotCoords);
            p->setAxes(xAxis, valueAxis);
        }
        item->start->setCoords(x1, s.beginResponse);
        item->end->setCoords(x2, s.endResponse);
        item->setVisible(shown);
    }
    updateLimitTest(traceId);
    requestReplot();
}

// False means that there is no verdict, and passed is then left untouched. It may be null if only
// the existence of a verdict matters.
bool RectangularDisplay::limitResult(int traceId, bool *passed) const
{
    if (!m_limitEvaluatedTraces.contains(traceId))
        return false;
    if (passed)
        *passed = m_limitPassByTrace.value(traceId, false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Limit test

namespace {

// One trace against its limit segments, in plot keys.
struct LimitCheck
{
    QCPGraph *graph = nullptr;
    // Shares the graph's own container, so the check reads the points without copying them.
    QSharedPointer<QCPGraphDataContainer> data;
    QVector<MappedSegment> mapped;
    bool logKeys = false;
    std::function<bool(double, double *)> valueAt; // the graph's value at a key, between samples too

    double limitAt(const MappedSegment &s, double k) const
    {
        // Straight between the segment's ends as the axis shows it: from -10 to -20, halfway along
        // gives -15. With logKeys set, the fraction is asked for on the log scale.
        return s.y1 + (s.y2 - s.y1) * DisplayMath::keyFraction(logKeys, k, s.x1, s.x2);
    }
    // Positive where the value breaks the segment's limit.
    double marginOf(const MappedSegment &s, double k, double v) const
    {
        const double limit = limitAt(s, k);
        // The tolerance makes a value on the limit pass despite rounding: for a maximum of -10 it
        // is 1e-8, so -10 gives a margin of -1e-8, while -9 gives almost 1 and fails.
        const double tol = std::max(std::abs(limit), 1.0) * 1e-9;
        return s.isMax ? (v - limit) - tol : (limit - v) - tol;
    }
    double interpolateKey(double a, double b, double t) const
    {
        // Halfway between 10 and 1000 is 100 on a log axis but 505 on a linear one. Keys that are
        // not positive have no logarithm and use the linear form.
        if (logKeys && a > 0.0 && b > 0.0)
            return std::exp(std::log(a) + (std::log(b) - std::log(a)) * t);
        return a + (b - a) * t;
    }
};

// Pass unless a sample, or the trace at a segment's ends, breaks a limit; segments without a
// sample under them do not count.
bool judgeLimitSegments(const LimitCheck &check, bool *anyEvaluated)
{
    bool pass = true;
    for (const MappedSegment &s : check.mapped) {
        bool evaluated = false;
        bool ok = true;
        double v;
        if (check.valueAt(s.x1, &v)) {
            evaluated = true;
            ok = check.marginOf(s, s.x1, v) <= 0.0;
        }
        // A segment with both ends on one key is checked there once.
        if (!DisplayMath::sameKey(s.x1, s.x2) && check.valueAt(s.x2, &v)) {
            evaluated = true;
            if (check.marginOf(s, s.x2, v) > 0.0)
                ok = false;
        }
        // The slack lets a sample on the segment's end count even if its key was rounded
        // differently.
        const double lo = s.lo() - s.slack();
        const double hi = s.hi() + s.slack();
        for (auto it = check.data->constBegin(); it != check.data->constEnd(); ++it) {
            if (it->key < lo)
                continue;
            // The container is sorted by key, so nothing further on can lie under this segment.
            if (it->key > hi)
                break;
            if (!std::isfinite(it->value))
                continue;
            evaluated = true;
            if (check.marginOf(s, it->key, it->value) > 0.0)
                ok = false;
        }
        // One broken segment fails the whole trace. If none is evaluated, the result stays true
        // and anyEvaluated unset, so the caller has to look at both.
        if (evaluated) {
            *anyEvaluated = true;
            pass = pass && ok;
        }
    }
    return pass;
}

// Sorted by key, one point per key (the last one wins).
void collapseByKey(QVector<QPointF> &pts)
{
    // The sort has to be stable: points on one key keep the order in which they were appended,
    // which decides the one that survives below.
    std::stable_sort(pts.begin(), pts.end(),
                     [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    QVector<QPointF> out;
    for (const QPointF &p : qAsConst(pts)) {
        if (!out.isEmpty() && DisplayMath::sameKey(out.last().x(), p.x()))
            out.last() = p;
        else
            out.append(p);
    }
    pts = out;
}

// The samples, the trace at the segments' ends and the points where it crosses a limit.
QVector<QPointF> violationCandidates(const LimitCheck &check)
{
    // Samples go in first and segment ends after them, so on a shared key collapseByKey keeps the
    // value read at the segment's end.
    QVector<QPointF> q;
    for (auto it = check.data->constBegin(); it != check.data->constEnd(); ++it)
        if (std::isfinite(it->key) && std::isfinite(it->value))
            q.append(QPointF(it->key, it->value));
    for (const MappedSegment &s : check.mapped) {
        double v;
        if (check.valueAt(s.x1, &v) && std::isfinite(v))
            q.append(QPointF(s.x1, v));
        if (check.valueAt(s.x2, &v) && std::isfinite(v))
            q.append(QPointF(s.x2, v));
    }
    collapseByKey(q);
    // Crossings are added to a copy, as the loop walks neighbouring pairs and must not meet points
    // inserted along the way.
    QVector<QPointF> r = q;
    for (int i = 0; i + 1 < q.size(); ++i) {
        const QPointF a = q.at(i);
        const QPointF b = q.at(i + 1);
        if (std::abs(b.x() - a.x()) <= 1e-12)
            continue;
        // The middle as seen on the axis, geometric on a log scale. It is NaN for keys that are
        // not positive, which no segment covers, so such a pair is skipped.
        const double m =
            check.logKeys
                ? ((a.x() > 0 && b.x() > 0) ? std::exp((std::log(a.x()) + std::log(b.x())) / 2) : NaN)
                : (a.x() + b.x()) / 2.0;
        for (const MappedSegment &s : check.mapped) {
            if (!s.covers(m) || !s.covers(a.x()) || !s.covers(b.x()))
                continue;
            const double ma = check.marginOf(s, a.x(), a.y());
            const double mb = check.marginOf(s, b.x(), b.y());
            // Margins of the same sign mean that the trace stays on one side of this limit between
            // the two points.
            if (!std::isfinite(ma) || !std::isfinite(mb) || ((ma < 0) == (mb < 0)))
                continue;
            const double d = ma - mb;
            if (std::abs(d) <= 1e-12)
                continue;
            // The margin is taken as linear between the points: -1 at a and 3 at b give t = -1 /
            // -4 = 0.25. The ends themselves are candidates already, hence the strict bounds
            // below.
            const double t = ma / d;
            if (t > 0.0 && t < 1.0)
                r.append(QPointF(check.interpolateKey(a.x(), b.x(), t), a.y() + (b.y() - a.y()) * t));
        }
    }
    collapseByKey(r);
    return r;
}

// The violating stretches as one polyline, broken by NaN values, starting and ending on the limit.
void violationPolyline(const LimitCheck &check, const QVector<QPointF> &candidates, QVector<double> &xs,
                       QVector<double> &ys)
{
    // The previous candidate: its point, margin, whether a segment covers it and whether it
    // violates.
    QPointF p;
    double pm = 0.0;
    bool pc = false;
    bool pv = false;
    for (const QPointF &c : candidates) {
        // Starts at minus infinity so that the largest margin wins; with several segments over one
        // key the worst one decides.
        double margin = -std::numeric_limits<double>::infinity();
        bool covered = false;
        for (const MappedSegment &s : check.mapped) {
            if (!s.covers(c.x()))
                continue;
            covered = true;
            margin = std::max(margin, check.marginOf(s, c.x(), c.y()));
        }
        const bool violating = covered && margin > 0.0;
        if (violating) {
            // Entering a violation from a covered, passing point adds the spot where the margin
            // reaches zero. On a linear axis, margins -1, 3, -1 at keys 0, 1, 2 give points at
            // 0.25, 1 and 1.75, then a break at 2.
            if (!pv && pc && pm <= 0.0) {
                const double d = margin - pm;
                if (std::abs(d) > 1e-12) {
                    const double t = -pm / d;
                    xs.append(check.interpolateKey(p.x(), c.x(), t));
                    ys.append(p.y() + (c.y() - p.y()) * t);
                }
            }
            xs.append(c.x());
            ys.append(c.y());
        } else if (pv) {
            // Leaving inserts the return to the limit in the same way. If no segment covers the
            // new point, there is no limit to return to and the stretch ends at the last violating
            // point.
            if (covered && margin <= 0.0) {
                const double d = pm - margin;
                if (std::abs(d) > 1e-12) {
                    const double t = pm / d;
                    xs.append(check.interpolateKey(p.x(), c.x(), t));
                    ys.append(p.y() + (c.y() - p.y()) * t);
                }
            }
            // The break has to have a key of its own, so that the next stretch is not joined to
            // this one.
            xs.append(c.x());
            ys.append(NaN);
        }
        p = c;
        pm = margin;
        pc = covered;
        pv = violating;
    }
}

void showViolations(QCPGraph *violation, const LimitCheck &check)
{
    QVector<double> xs, ys;
    violationPolyline(check, violationCandidates(check), xs, ys);
    QPen pen(QBrush(QColor(255, 0, 0, 255)), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setCosmetic(true);
    violation->setPen(pen);
    violation->setAntialiased(true);
    violation->setAdaptiveSampling(false);
    // The trace's own line style, so that the red stretch is drawn in the same shape as the trace.
    violation->setLineStyle(check.graph->lineStyle());
    violation->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone, 6));
    // The true tells QCustomPlot that the keys are already sorted, which holds because the
    // candidates are and inserted points fall between neighbours.
    violation->setData(xs, ys, true);
    violation->setVisible(!xs.isEmpty() && check.graph->visible());
}

// The graph a trace's violations are drawn in, on their own layer, never selectable.
QCPGraph *newViolationGraph(QCPAxis *keyAxis, QCPAxis *valueAxis, int graphs)
{
    auto *g = new CoverageBoostGraph(keyAxis, valueAxis, true);
    g->setName(QStringLiteral("Graph %1").arg(graphs));
    g->setAdaptiveSampling(false);
    g->setLayer(QStringLiteral("limit_violations"));
    g->setSelectable(QCP::stNone);
    return g;
}

// The emptied graph is kept for the next failure. Null is accepted for traces that have not failed
// yet.
void hideViolations(QCPGraph *violation)
{
    if (violation) {
        violation->data()->clear();
        violation->setVisible(false);
    }
}

} // namespace

void RectangularDisplay::updateLimitTest(int traceId)
{
    if (m_xAxisMode == Tdr)
        return;
    // The old verdict goes first, so that each early return below leaves the trace without one and
    // the block shows dashes.
    m_limitEvaluatedTraces.remove(traceId);
    const QColor color = traceColor(traceId);
    for (QCPItemLimitLine *item : m_limitLineItemsByTrace.value(traceId))
        if (item)
            item->setPen(
                QPen(QBrush(color, Qt::SolidPattern), 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    QCPGraph *violation = m_violationGraphByTrace.value(traceId, nullptr);
    // Smith formats, traces with the test off and traces marked stale are not judged, and their
    // red stretches are removed.
    if ((m_traceManager && TraceManager::isSmithFormat(m_traceManager->traceFormat(traceId))) ||
        !m_limitTestEnabledByTrace.value(traceId, false) || m_staleTraces.contains(traceId)) {
        hideViolations(violation);
        update();
        return;
    }
    LimitCheck check;
    check.logKeys = m_xAxisMode == Frequency && m_logFrequencyAxis;
    for (const LimitSegment &s : m_limitSegmentsByTrace.value(traceId)) {
        const double x1 = stimulusToKey(s.beginStimulus);
        const double x2 = stimulusToKey(s.endStimulus);
        // Segments without finite keys are dropped, so the check itself works on finite keys only.
        if (std::isfinite(x1) && std::isfinite(x2))
            check.mapped.append(MappedSegment{x1, x2, s.beginResponse, s.endResponse, s.isMax});
    }
    check.graph = m_graphByTrace.value(traceId, nullptr);
    if (!check.graph || check.graph->data()->isEmpty() || check.mapped.isEmpty()) {
        hideViolations(violation);
        update();
        return;
    }
    check.data = check.graph->data();
    // The function is stored in check and also refers to it, so it is valid only while this local
    // object lives and must not be copied out.
    check.valueAt = [this, &check](double key, double *value) {
        return graphValueAtKey(check.graph, key, value);
    };

    bool anyEvaluated = false;
    const bool pass = judgeLimitSegments(check, &anyEvaluated);
    // This is also reached when no segment had data under it; the violations are hidden, but no
    // verdict is recorded below.
    if (pass) {
        hideViolations(violation);
    } else {
        QCPAxis *valueAxis = valueAxisForTrace(traceId);
        // The violation graph is created at the first failure and reused afterwards.
        if (!violation && valueAxis) {
            violation = newViolationGraph(xAxis, valueAxis, graphCount());
            m_violationGraphByTrace.insert(traceId, violation);
        }
        if (violation)
            showViolations(violation, check);
    }
    if (anyEvaluated) {
        m_limitPassByTrace.insert(traceId, pass);
        m_limitEvaluatedTraces.insert(traceId);
    }
    update();
}

// ---------------------------------------------------------------------------------------------
// PASS/FAIL block

QVector<RectangularDisplay::LimitBlockLine> RectangularDisplay::limitBlockLines() const
{
    // One line for each live trace with the test on, in the manager's order. Dashes stand for a
    // trace without a verdict, for example one with no data yet.
    QVector<LimitBlockLine> lines;
    if (!m_traceManager)
        return lines;
    for (int id : m_traceManager->liveTraceIds()) {
        if (!m_limitTestEnabledByTrace.value(id, false))
            continue;
        // Numbered by trace id, as the trace legend names the traces.
        LimitBlockLine line;
        if (!m_limitEvaluatedTraces.contains(id)) {
            line.text = QStringLiteral("T%1 %2").arg(id).arg(QStringLiteral("--"));
            line.color = QColor(180, 180, 180);
        } else if (m_limitPassByTrace.value(id, false)) {
            line.text = QStringLiteral("T%1 %2").arg(id).arg(tr("PASS"));
            line.color = QColor(0, 210, 105);
        } else {
            line.text = QStringLiteral("T%1 %2").arg(id).arg(tr("FAIL"));
            line.color = QColor(255, 59, 48);
        }
        lines.append(line);
    }
    return lines;
}

void RectangularDisplay::paintLimitBlock(QPainter &painter)
{
    // Reset first, so that the rectangle stays empty whenever nothing is painted.
    m_lastLimitBlockRect = QRect();
    const QVector<LimitBlockLine> lines = limitBlockLines();
    if (lines.isEmpty() || !axisRect())
        return;
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(30);
    font.setWeight(75);
    painter.setFont(font);
    const QFontMetrics fm(font);
    const int lineHeight = fm.height() + 2;
    int width = 0;
    // The widest text sets the box width, and each line gets the font height plus 2 pixels.
    for (const LimitBlockLine &l : lines)
        width = std::max(width, fm.horizontalAdvance(l.text));
    // A visible marker legend is passed as the area to avoid.
    const QRect avoid = m_markerLegend && m_markerLegend->isVisible() ? m_markerLegend->geometry() : QRect();
    const QRect box = placeOverlayBox(QSize(width, lineHeight * lines.size()), 2, m_limitBoxPlacementIndex,
                                      m_limitBoxPendingIndex, m_limitBoxPendingCount, avoid, 10, 10, 12, 3,
                                      m_limitBoxHoldUntilMs, 1000, false);
    // An empty box means that no place was found, and the block is then left out of this paint.
    if (!box.isEmpty()) {
        m_lastLimitBlockRect = box;
        for (int k = 0; k < lines.size(); ++k) {
            painter.setPen(lines.at(k).color);
            painter.drawText(QRect(box.left(), box.top() + k * lineHeight, box.width(), lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, lines.at(k).text);
        }
    }
    painter.restore();
}
