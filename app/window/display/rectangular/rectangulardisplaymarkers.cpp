#include "display/rectangular/rectangulardisplay.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <presentation/smith/smithchartplot.h>

namespace {

int sampleCount(const TraceSamples *data)
{
    if (!data)
        return 0;
    return std::min({data->x.size(), data->re.size(), data->im.size()});
}

// Distance from a marker glyph: the triangle's own pick radius ends at a few pixels, while the
// configured hit tolerance may reach further, so the glyph is measured by its outline.
double glyphDistance(QCPAbstractItem *item, const QPointF &position)
{
    auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(item);
    if (!tracer)
        return item->selectTest(position, false);
    if (!tracer->anchorInsideAxisRect())
        return -1.0;
    QPointF a, b, c;
    tracer->computeTriangleVertices(a, b, c);
    const auto cross = [](const QPointF &o, const QPointF &u, const QPointF &v) {
        return (u.x() - o.x()) * (v.y() - o.y()) - (u.y() - o.y()) * (v.x() - o.x());
    };
    const double d1 = cross(a, b, position), d2 = cross(b, c, position), d3 = cross(c, a, position);
    if (!((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0)))
        return 0.0;
    double best =
        DisplayMath::squaredDistanceToSegment(position.x(), position.y(), a.x(), a.y(), b.x(), b.y());
    best = std::min(
        best, DisplayMath::squaredDistanceToSegment(position.x(), position.y(), b.x(), b.y(), c.x(), c.y()));
    best = std::min(
        best, DisplayMath::squaredDistanceToSegment(position.x(), position.y(), c.x(), c.y(), a.x(), a.y()));
    return std::sqrt(best);
}

constexpr double kLabelDistance = 20.0;
constexpr double kGap = 1.0;
// A label beside its glyph clears the triangle's half width by this much.
constexpr double kBesideOffset = 9.0;
// The middle of a triangle lies this far from its tip, on the side it points from.
constexpr double kGlyphMiddle = 8.0;
// A label farther than this from its glyph's tip (nearest edge) gets a leader line.
constexpr double kLeaderDistance = kLabelDistance + 6.0;

// A marker label to place: its glyph's tip and outline, its drawn size and where it sits when
// nothing is in its way.
struct LabelEntry
{
    QCPItemText *label;
    QPointF anchor;
    QRectF glyph;
    QSizeF size;
    bool pointingDown;
    QRectF home;
};

// Where one label goes: its offset from the tip and the side of the box that offset holds.
struct LabelSpot
{
    QPointF offset;
    Qt::Alignment align;
};

QRectF labelBox(const LabelEntry &e, const LabelSpot &spot)
{
    const QPointF at = e.anchor + spot.offset;
    double left = at.x() - e.size.width() / 2.0;
    if (spot.align & Qt::AlignLeft)
        left = at.x();
    else if (spot.align & Qt::AlignRight)
        left = at.x() - e.size.width();
    double top = at.y() - e.size.height() / 2.0;
    if (spot.align & Qt::AlignTop)
        top = at.y();
    else if (spot.align & Qt::AlignBottom)
        top = at.y() - e.size.height();
    return QRectF(QPointF(left, top), e.size);
}

// Distance from a point to the nearest point of a rectangle (0 inside).
double distanceToBox(const QPointF &p, const QRectF &box)
{
    const double dx = std::max({box.left() - p.x(), 0.0, p.x() - box.right()});
    const double dy = std::max({box.top() - p.y(), 0.0, p.y() - box.bottom()});
    return std::hypot(dx, dy);
}

QPointF nearestPointOf(const QRectF &box, const QPointF &p)
{
    return QPointF(qBound(box.left(), p.x(), box.right()), qBound(box.top(), p.y(), box.bottom()));
}

// Where a label goes: the clear place nearest its own, inside the axis rectangle (an empty one
// counts as no limit), off every glyph and clear of the obstacles (the readout box, the plot's
// header) and of the labels already placed. Beside the glyph come the other side and the left and
// right of the triangle; further away, slid beside the box or stacked away from what is in the way.
LabelSpot chooseLabelSpot(const LabelEntry &e, const QRectF &area, const QVector<QRectF> &obstacles,
                          const QVector<QRectF> &placed)
{
    const auto vertical = [](bool above, double dx, double dy) {
        return LabelSpot{QPointF(dx, above ? -dy : dy),
                         (above ? Qt::AlignBottom : Qt::AlignTop) | Qt::AlignHCenter};
    };
    // Horizontal slide that keeps a box inside the axis rectangle (left-aligned when wider).
    auto inside = [&](const QRectF &b) {
        if (area.isEmpty())
            return 0.0;
        if (b.left() < area.left() || b.width() > area.width())
            return area.left() - b.left();
        if (b.right() > area.right())
            return area.right() - b.right();
        return 0.0;
    };
    auto fits = [&](const QRectF &b) {
        return area.isEmpty() || (b.top() >= area.top() && b.bottom() <= area.bottom() &&
                                  b.left() >= area.left() && b.right() <= area.right());
    };
    auto placedHit = [&](const QRectF &b) -> const QRectF * {
        for (const QRectF &p : qAsConst(placed))
            if (p.intersects(b))
                return &p;
        return nullptr;
    };
    auto hitBy = [&](const QRectF &b) -> const QRectF * {
        for (const QRectF &o : obstacles)
            if (!o.isEmpty() && o.intersects(b))
                return &o;
        return placedHit(b);
    };
    auto clear = [&](const QRectF &b) { return fits(b) && !hitBy(b) && !b.intersects(e.glyph); };
    // Moves a box away from its glyph until it clears the placed labels and the obstacles; each
    // move clears at least one of them, so that many moves always suffice.
    auto stacked = [&](bool above, double dx) {
        double dy = kLabelDistance;
        LabelSpot spot = vertical(above, dx, dy);
        for (int guard = 0; guard <= placed.size() + obstacles.size() + 1; ++guard) {
            const QRectF box = labelBox(e, spot);
            const QRectF *hit = hitBy(box);
            if (!hit)
                break;
            dy += above ? box.bottom() - hit->top() + kGap : hit->bottom() - box.top() + kGap;
            spot = vertical(above, dx, dy);
        }
        return spot;
    };
    QVector<LabelSpot> candidates;
    const QRectF box = obstacles.value(0);
    for (bool above : {e.pointingDown, !e.pointingDown}) {
        const QRectF plain = labelBox(e, vertical(above, 0.0, kLabelDistance));
        QVector<double> slides{inside(plain)};
        if (!box.isEmpty()) {
            slides.push_back(box.left() - kGap - plain.right());
            slides.push_back(box.right() + kGap - plain.left());
        }
        for (double dx : qAsConst(slides)) {
            candidates.push_back(vertical(above, dx, kLabelDistance));
            candidates.push_back(stacked(above, dx));
        }
    }
    const double middle = e.pointingDown ? -kGlyphMiddle : kGlyphMiddle;
    candidates.push_back({QPointF(kBesideOffset, middle), Qt::AlignLeft | Qt::AlignVCenter});
    candidates.push_back({QPointF(-kBesideOffset, middle), Qt::AlignRight | Qt::AlignVCenter});
    // In a fixed order; the first of the smallest moves wins.
    const LabelSpot *best = nullptr;
    double bestMove = 0.0;
    for (const LabelSpot &spot : qAsConst(candidates)) {
        const QRectF b = labelBox(e, spot);
        if (!clear(b))
            continue;
        const QPointF d = b.center() - e.home.center();
        const double move = std::hypot(d.x(), d.y());
        if (!best || move < bestMove) {
            best = &spot;
            bestMove = move;
        }
    }
    if (best)
        return *best;
    // Nowhere is clear (a crowded or tiny plot): inside the plot and off the other labels, over as
    // few glyphs and obstacles as can be.
    int fewest = 0;
    for (const LabelSpot &spot : qAsConst(candidates)) {
        const QRectF b = labelBox(e, spot);
        if (!fits(b) || placedHit(b))
            continue;
        int hits = b.intersects(e.glyph) ? 1 : 0;
        for (const QRectF &o : obstacles)
            hits += !o.isEmpty() && o.intersects(b) ? 1 : 0;
        const QPointF d = b.center() - e.home.center();
        const double move = std::hypot(d.x(), d.y());
        if (!best || hits < fewest || (hits == fewest && move < bestMove)) {
            best = &spot;
            fewest = hits;
            bestMove = move;
        }
    }
    if (best)
        return *best;
    return stacked(e.pointingDown, inside(e.home));
}

} // namespace

int RectangularDisplay::findMarkerVisual(int traceId, int markerId) const
{
    for (int i = 0; i < m_markerVisuals.size(); ++i)
        if (m_markerVisuals.at(i).traceId == traceId && m_markerVisuals.at(i).markerId == markerId)
            return i;
    return -1;
}

bool RectangularDisplay::addMarkerVisual(int traceId, int markerId, double dataIndex, Plot::MarkerType kind)
{
    QCPGraph *graph = m_graphByTrace.value(traceId, nullptr);
    if (!graph || findMarkerVisual(traceId, markerId) >= 0)
        return false;
    MarkerVisual entry;
    entry.traceId = traceId;
    entry.markerId = markerId;
    entry.graph = graph;
    entry.marker = std::make_shared<Plot::Marker>(this, traceId * 100 + markerId, kind);
    QPen pen = graph->pen();
    pen.setWidthF(1.5);
    entry.marker->setColors(pen, QBrush());
    if (QCPItemText *label = entry.marker->getLabel())
        label->setText(QString::number(markerId));
    const int n = m_traceManager ? sampleCount(m_traceManager->traceData(traceId)) : 0;
    if (dataIndex >= 0.0 && dataIndex < n) {
        entry.dataIndex = dataIndex;
        placeMarkerItem(entry);
    } else {
        entry.marker->setVisible(false);
        if (entry.marker->getTracer())
            entry.marker->getTracer()->setSelectable(false);
        if (entry.marker->getLabel())
            entry.marker->getLabel()->setSelectable(false);
        entry.dataIndex = -1.0;
    }
    m_markerVisuals.append(entry);
    requestReplot();
    return true;
}

bool RectangularDisplay::removeMarkerVisual(int traceId, int markerId)
{
    const int i = findMarkerVisual(traceId, markerId);
    if (i < 0)
        return false;
    if (m_selectedMarkerKey == traceId * 100 + markerId)
        m_selectedMarkerKey = -1;
    m_markerVisuals.remove(i);
    requestReplot();
    return true;
}

bool RectangularDisplay::placeMarkerItem(MarkerVisual &entry)
{
    if (!m_traceManager || !entry.graph || !entry.marker || entry.dataIndex < 0.0)
        return false;
    const TraceSamples *data = m_traceManager->traceData(entry.traceId);
    const int count = sampleCount(data);
    if (count == 0 || entry.dataIndex > count - 1)
        return false;
    const double x = stimulusAtIndex(*data, entry.dataIndex);
    const double key = keyForStimulus(*data, x);
    double value = 0.0;
    bool have = false;
    if (m_markerValueResolver)
        have = m_markerValueResolver(entry.traceId, entry.markerId, &value);
    if (!have)
        have = graphValueAtKey(entry.graph, key, &value);
    if (!have)
        have = m_traceManager->valueAt(entry.traceId, entry.dataIndex, &value);
    if (!have)
        return false;
    return entry.marker->setPositionCoordinates(entry.graph, key, value);
}

bool RectangularDisplay::setMarkerKey(int traceId, int markerId, double index)
{
    const int i = findMarkerVisual(traceId, markerId);
    if (i < 0)
        return false;
    const int count = m_traceManager ? sampleCount(m_traceManager->traceData(traceId)) : 0;
    if (!(index >= 0.0) || index > count - 1)
        return false;
    MarkerVisual &entry = m_markerVisuals[i];
    const double old = entry.dataIndex;
    entry.dataIndex = index;
    if (!placeMarkerItem(entry)) {
        entry.dataIndex = old;
        return false;
    }
    requestReplot();
    return true;
}

bool RectangularDisplay::setMarkerLabelText(int traceId, int markerId, const QString &text)
{
    const int i = findMarkerVisual(traceId, markerId);
    if (i < 0 || !m_markerVisuals.at(i).marker || !m_markerVisuals.at(i).marker->getLabel())
        return false;
    m_markerVisuals.at(i).marker->getLabel()->setText(text);
    requestReplot();
    return true;
}

bool RectangularDisplay::setMarkerVisible(int traceId, int markerId, bool visible)
{
    const int i = findMarkerVisual(traceId, markerId);
    if (i < 0 || !m_markerVisuals.at(i).marker)
        return false;
    Plot::Marker *marker = m_markerVisuals.at(i).marker.get();
    marker->setVisible(visible);
    if (marker->getTracer())
        marker->getTracer()->setSelectable(visible);
    if (marker->getLabel())
        marker->getLabel()->setSelectable(visible);
    requestReplot();
    return true;
}

void RectangularDisplay::setMarkerHighlight(int traceId, int markerId, bool on)
{
    const int i = findMarkerVisual(traceId, markerId);
    if (i < 0 || !m_markerVisuals.at(i).marker || !m_markerVisuals.at(i).graph)
        return;
    const MarkerVisual &v = m_markerVisuals.at(i);
    QPen pen = v.graph->pen();
    pen.setWidthF(on ? 2.5 : 1.5);
    v.marker->setColors(pen, on ? QBrush(pen.color()) : QBrush());
    if (QCPItemText *label = v.marker->getLabel()) {
        QFont font = label->font();
        font.setWeight(QFont::Normal);
        label->setFont(font);
    }
    requestReplot();
}

bool RectangularDisplay::selectMarker(int traceId, int markerId)
{
    const int i = findMarkerVisual(traceId, markerId);
    QCPGraph *graph = m_graphByTrace.value(traceId, nullptr);
    if (i < 0 || !graph || !graph->visible())
        return false;
    const int key = traceId * 100 + markerId;
    if (key != m_selectedMarkerKey) {
        const int old = m_selectedMarkerKey;
        if (old >= 1)
            setMarkerHighlight(old / 100, old % 100, false);
        m_selectedMarkerKey = key;
        emit markerSelected(traceId, markerId);
    }
    setMarkerHighlight(traceId, markerId, true);
    return true;
}

void RectangularDisplay::clearMarkerSelection()
{
    // Only a highlighted marker has anything to clear; listeners hear of real changes only.
    const int old = m_selectedMarkerKey;
    if (old < 1)
        return;
    setMarkerHighlight(old / 100, old % 100, false);
    m_selectedMarkerKey = -1;
    emit markerSelectionCleared();
    requestReplot();
}

void RectangularDisplay::clearMarkerVisuals()
{
    // Each marker item leaves the plot with its last owner.
    m_markerVisuals.clear();
    m_selectedMarkerKey = -1;
    requestReplot();
}

bool RectangularDisplay::hitTestMarker(const QPointF &position, int *traceId, int *markerId) const
{
    if (traceId)
        *traceId = -1;
    if (markerId)
        *markerId = -1;
    auto *self = const_cast<RectangularDisplay *>(this);
    QCPAbstractItem *under = self->itemAt(position.toPoint(), true);
    int winner = -1;
    double best = 0.0;
    for (int i = 0; i < m_markerVisuals.size(); ++i) {
        const MarkerVisual &v = m_markerVisuals.at(i);
        if (!v.marker || !v.graph || !v.graph->visible())
            continue;
        QCPAbstractItem *candidates[2] = {v.marker->getTracer(), v.marker->getLabel()};
        bool direct = false;
        for (QCPAbstractItem *c : candidates) {
            if (!c || !c->visible())
                continue;
            if (c == under) {
                direct = true;
                break;
            }
            const double d = glyphDistance(c, position);
            if (d >= 0.0 && d <= m_markerHitTolerancePx && (winner < 0 || d < best)) {
                winner = i;
                best = d;
            }
        }
        if (direct) {
            winner = i;
            break;
        }
    }
    if (winner < 0)
        return false;
    const MarkerVisual &v = m_markerVisuals.at(winner);
    if (v.traceId < 1 || v.markerId < 1)
        return false;
    if (traceId)
        *traceId = v.traceId;
    if (markerId)
        *markerId = v.markerId;
    return true;
}

void RectangularDisplay::repositionGraphMarkers(QCPGraph *graph)
{
    if (!graph || !m_traceManager)
        return;
    for (MarkerVisual &v : m_markerVisuals)
        if (v.graph == graph && v.marker && v.marker->isVisible())
            placeMarkerItem(v);
}

RectangularDisplay::PeakIndex RectangularDisplay::findPeakIndex(const QVector<double> &keys,
                                                                const QVector<double> &xs,
                                                                const QVector<double> &ys)
{
    PeakIndex result;
    if (keys.isEmpty())
        return result;
    for (int i = 0; i < keys.size(); ++i) {
        if (!std::isfinite(keys.at(i)) || (i > 0 && !(keys.at(i) > keys.at(i - 1))))
            return result;
    }
    int best = -1;
    const int n = std::min(xs.size(), ys.size());
    for (int i = 0; i < n; ++i) {
        const double x = xs.at(i);
        const double y = ys.at(i);
        if (!std::isfinite(x) || !std::isfinite(y) || x < keys.first() || x > keys.last())
            continue;
        if (best < 0 || y > ys.at(best) || (y == ys.at(best) && x < xs.at(best)))
            best = i;
    }
    if (best < 0)
        return result;
    const double x = xs.at(best);
    const int p = int(std::lower_bound(keys.cbegin(), keys.cend(), x) - keys.cbegin());
    result.fractionalIndex = p > 0 ? p - 1 + (x - keys.at(p - 1)) / (keys.at(p) - keys.at(p - 1)) : 0.0;
    result.index = int(std::floor(result.fractionalIndex + 0.5));
    result.x = x;
    result.y = ys.at(best);
    result.found = true;
    return result;
}

int RectangularDisplay::nearestDataIndex(QCPGraph *graph, const QPoint &position,
                                         double *squaredDistance) const
{
    if (!graph || graph->data()->isEmpty() || !graph->keyAxis() || !graph->valueAxis())
        return -1;
    QSharedPointer<QCPGraphDataContainer> data = graph->data();
    auto pixel = [graph](const QCPGraphData &d) {
        return QPointF(graph->keyAxis()->coordToPixel(d.key), graph->valueAxis()->coordToPixel(d.value));
    };
    double bestDistance = 0.0;
    double bestKey = data->constBegin()->key;
    if (data->size() == 1) {
        const QPointF p = pixel(*data->constBegin());
        bestDistance =
            (p.x() - position.x()) * (p.x() - position.x()) + (p.y() - position.y()) * (p.y() - position.y());
    } else {
        bool first = true;
        for (auto it = data->constBegin(); it + 1 != data->constEnd(); ++it) {
            const QPointF a = pixel(*it);
            const QPointF b = pixel(*(it + 1));
            const double d =
                DisplayMath::squaredDistanceToSegment(position.x(), position.y(), a.x(), a.y(), b.x(), b.y());
            if (first || d < bestDistance) {
                first = false;
                bestDistance = d;
                const double da = (a.x() - position.x()) * (a.x() - position.x()) +
                                  (a.y() - position.y()) * (a.y() - position.y());
                const double db = (b.x() - position.x()) * (b.x() - position.x()) +
                                  (b.y() - position.y()) * (b.y() - position.y());
                bestKey = db < da ? (it + 1)->key : it->key;
            }
        }
    }
    if (squaredDistance)
        *squaredDistance = bestDistance;
    const int traceId = m_graphByTrace.key(graph, -1);
    if (traceId < 1 || !m_traceManager)
        return -1;
    const TraceSamples *trace = m_traceManager->traceData(traceId);
    if (!trace || trace->x.isEmpty())
        return -1;
    const int count = trace->x.size();
    if (m_xAxisMode == Power)
        return qBound(0, int(std::floor(bestKey + 0.5)), count - 1);
    const int p = int(std::lower_bound(trace->x.cbegin(), trace->x.cend(), bestKey) - trace->x.cbegin());
    if (p == 0)
        return 0;
    if (p >= count)
        return count - 1;
    return (trace->x.at(p) - bestKey) < (bestKey - trace->x.at(p - 1)) ? p : p - 1;
}

namespace {

// One label laid out: where it goes and the rectangle it then takes.
struct PlannedLabel
{
    LabelEntry entry;
    LabelSpot spot;
    QRectF box;
};

// The labels of the drawn markers laid out one after another, each clear of the obstacles, every
// glyph and the labels before it where it can be.
QVector<PlannedLabel> planLabels(const QVector<Plot::Marker *> &markers, const QRectF &area,
                                 QVector<QRectF> obstacles)
{
    QVector<LabelEntry> entries;
    for (Plot::Marker *marker : markers) {
        auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(marker->getTracer());
        QCPItemText *label = marker->getLabel();
        if (!tracer || !label || !marker->isVisible() || !tracer->anchorInsideAxisRect() ||
            label->text().isEmpty())
            continue;
        const bool pointingDown = tracer->isPointingDown();
        const LabelSpot home{QPointF(0.0, pointingDown ? -kLabelDistance : kLabelDistance),
                             (pointingDown ? Qt::AlignBottom : Qt::AlignTop) | Qt::AlignHCenter};
        // The item's own extent, so the rectangles here are the ones it draws.
        const QSizeF size(label->bottomRight->pixelPosition().x() - label->topLeft->pixelPosition().x(),
                          label->bottomRight->pixelPosition().y() - label->topLeft->pixelPosition().y());
        QPointF tip, left, right;
        tracer->computeTriangleVertices(tip, left, right);
        LabelEntry e{label,
                     tracer->position->pixelPosition(),
                     QPolygonF({tip, left, right}).boundingRect(),
                     size,
                     pointingDown,
                     QRectF()};
        e.home = labelBox(e, home);
        entries.push_back(e);
    }
    for (const LabelEntry &e : qAsConst(entries))
        obstacles.push_back(e.glyph);
    // The order does not depend on hash or insertion order, so labels never trade places by chance.
    QVector<int> order(entries.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (entries[a].home.left() != entries[b].home.left())
            return entries[a].home.left() < entries[b].home.left();
        return entries[a].home.top() < entries[b].home.top();
    });
    QVector<QRectF> placed;
    QVector<PlannedLabel> plan;
    for (int i : qAsConst(order)) {
        const LabelEntry &e = entries[i];
        // Its own glyph is no obstacle to the label beside it (only to one over it).
        QVector<QRectF> others = obstacles;
        others.removeOne(e.glyph);
        const LabelSpot spot = chooseLabelSpot(e, area, others, placed);
        const QRectF box = labelBox(e, spot);
        placed.push_back(box);
        plan.push_back({e, spot, box});
    }
    return plan;
}

} // namespace

QVector<Plot::Marker *> RectangularDisplay::labelledMarkers() const
{
    QVector<Plot::Marker *> markers;
    for (const MarkerVisual &v : qAsConst(m_markerVisuals))
        if (v.marker)
            markers.push_back(v.marker.get());
    if (m_smithMode && m_smithChart)
        for (int traceId : m_smithChart->traceIds())
            for (const Plot::Marker *m : m_smithChart->markers(traceId))
                markers.push_back(const_cast<Plot::Marker *>(m));
    return markers;
}

// The plot's header and the readout box (when given) as obstacles of the labels, the box first.
QVector<QRectF> RectangularDisplay::labelObstacles(bool withBox) const
{
    QVector<QRectF> obstacles{withBox && m_markerLegend && m_markerLegend->isVisible() &&
                                      m_markerLegend->parentWidget() == this
                                  ? QRectF(m_markerLegend->geometry())
                                  : QRectF()};
    if (m_refValueLabel && m_refValueLabel->isVisible())
        obstacles.push_back(QRectF(m_refValueLabel->geometry()));
    return obstacles;
}

void RectangularDisplay::layoutMarkerLabels()
{
    // A label sits 20 px above a marker pointing down (below one pointing up). One that would
    // leave the axis rectangle (over the axis numbers), cover the readout box, the plot's header,
    // a glyph or an earlier label ("M1Ref") stays beside its glyph where it can: the other side,
    // left or right of the triangle. Only where nothing beside it is clear does it move further,
    // and then a leader line joins it to its glyph. Everything follows from the geometry alone, so
    // nothing jumps between frames while nothing moves.
    const QRectF area = axisRect() ? QRectF(axisRect()->rect()) : QRectF();
    const QVector<Plot::Marker *> markers = labelledMarkers();
    for (Plot::Marker *marker : markers) {
        auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(marker->getTracer());
        QCPItemText *label = marker->getLabel();
        if (!tracer || !label)
            continue;
        const bool pointingDown = tracer->isPointingDown();
        label->position->setCoords(QPointF(0.0, pointingDown ? -kLabelDistance : kLabelDistance));
        label->setPositionAlignment((pointingDown ? Qt::AlignBottom : Qt::AlignTop) | Qt::AlignHCenter);
    }
    QVector<QPair<QLineF, QColor>> leaders;
    for (const PlannedLabel &p : planLabels(markers, area, labelObstacles(true))) {
        p.entry.label->position->setCoords(p.spot.offset);
        p.entry.label->setPositionAlignment(p.spot.align);
        if (distanceToBox(p.entry.anchor, p.box) > kLeaderDistance) {
            // From the triangle's edge nearest the label to the label's edge nearest the triangle.
            const QPointF from = nearestPointOf(p.entry.glyph, p.box.center());
            leaders.push_back({QLineF(from, nearestPointOf(p.box, from)), p.entry.label->color()});
        }
    }
    showLabelLeaders(leaders);
}

// Where the labels go when the readout box is not in their way: a box placed there hides them.
// On the Smith chart the box keeps to its corners and the labels make room for it.
QVector<QRect> RectangularDisplay::markerLabelHomes() const
{
    if (m_smithMode)
        return {};
    QVector<Plot::Marker *> markers;
    for (const MarkerVisual &v : qAsConst(m_markerVisuals))
        if (v.marker && v.graph && v.graph->visible())
            markers.push_back(v.marker.get());
    const QRectF area = axisRect() ? QRectF(axisRect()->rect()) : QRectF();
    QVector<QRect> homes;
    for (const PlannedLabel &p : planLabels(markers, area, labelObstacles(false)))
        homes.push_back(p.box.toAlignedRect());
    return homes;
}

void RectangularDisplay::showLabelLeaders(const QVector<QPair<QLineF, QColor>> &leaders)
{
    m_labelLeaders.removeAll(nullptr);
    while (m_labelLeaders.size() < leaders.size()) {
        auto *line = new QCPItemLine(this);
        line->setClipToAxisRect(false);
        line->setSelectable(false);
        if (layer(QStringLiteral("markers")))
            line->setLayer(QStringLiteral("markers"));
        for (QCPItemPosition *end : {line->start, line->end})
            end->setType(QCPItemPosition::ptAbsolute);
        m_labelLeaders.push_back(line);
    }
    for (int i = 0; i < m_labelLeaders.size(); ++i) {
        QCPItemLine *line = m_labelLeaders.at(i);
        line->setVisible(i < leaders.size());
        if (i >= leaders.size())
            continue;
        line->start->setCoords(leaders.at(i).first.p1());
        line->end->setCoords(leaders.at(i).first.p2());
        QPen pen(leaders.at(i).second, 1.0);
        pen.setCosmetic(true);
        line->setPen(pen);
    }
}

QVector<QLineF> RectangularDisplay::markerLabelLeaders() const
{
    QVector<QLineF> out;
    for (const QPointer<QCPItemLine> &line : m_labelLeaders)
        if (line && line->visible())
            out.push_back(QLineF(line->start->coords(), line->end->coords()));
    return out;
}
