#include "display/rectangular/rectangulardisplay.h"

#include <QFontMetricsF>
#include <presentation/smith/smithchartplot.h>
#include <algorithm>
#include <cmath>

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

// A marker label to place: its glyph's tip, its drawn size and where it sits when nothing is in
// its way.
struct LabelEntry
{
    QCPItemText *label;
    QPointF anchor;
    QSizeF size;
    bool pointingDown;
    QRectF home;
};

// Where one label goes: which side of its glyph, the horizontal slide and the distance from the tip.
struct LabelSpot
{
    bool above;
    double dx;
    double dy;
};

// The smallest move that keeps the label inside the axis rectangle (an empty one counts as no
// limit), clear of the readout box and of the labels already placed.
LabelSpot chooseLabelSpot(const LabelEntry &e, const QRectF &area, const QRectF &avoid,
                          const QVector<QRectF> &placed)
{
    auto boxAt = [&](bool above, double dx, double dy) {
        const double top = above ? e.anchor.y() - dy - e.size.height() : e.anchor.y() + dy;
        return QRectF(QPointF(e.anchor.x() + dx - e.size.width() / 2.0, top), e.size);
    };
    // Horizontal slide that keeps a box inside the axis rectangle (left-aligned when wider).
    auto inside = [&](const QRectF &b) {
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
    // Moves a box away from its glyph until it clears the placed labels and the readout box;
    // each move clears at least one of them, so that many moves always suffice.
    auto stacked = [&](bool above, double dx, double &dy) {
        QRectF box = boxAt(above, dx, dy);
        for (int guard = 0; guard <= placed.size() + 1; ++guard) {
            const QRectF *hit = !avoid.isEmpty() && avoid.intersects(box) ? &avoid : nullptr;
            for (const QRectF &p : qAsConst(placed))
                if (!hit && p.intersects(box))
                    hit = &p;
            if (!hit)
                break;
            dy += above ? box.bottom() - hit->top() + kGap : hit->bottom() - box.top() + kGap;
            box = boxAt(above, dx, dy);
        }
        return box;
    };
    auto clear = [&](const QRectF &b) {
        if (!fits(b) || (!avoid.isEmpty() && b.intersects(avoid)))
            return false;
        for (const QRectF &p : qAsConst(placed))
            if (p.intersects(b))
                return false;
        return true;
    };
    bool bestAbove = e.pointingDown;
    double bestDx = 0.0;
    double bestDy = kLabelDistance;
    double bestMove = -1.0;
    // Candidates in a fixed order; the first of the smallest moves wins.
    for (bool above : {e.pointingDown, !e.pointingDown}) {
        const QRectF plain = boxAt(above, 0.0, kLabelDistance);
        QVector<double> slides{area.isEmpty() ? 0.0 : inside(plain)};
        if (!avoid.isEmpty()) {
            slides.push_back(avoid.left() - kGap - plain.right());
            slides.push_back(avoid.right() + kGap - plain.left());
        }
        for (double dx : qAsConst(slides)) {
            double dy = kLabelDistance;
            const QRectF b = stacked(above, dx, dy);
            if (!clear(b))
                continue;
            const QPointF d = b.center() - e.home.center();
            const double move = std::hypot(d.x(), d.y());
            if (bestMove < 0.0 || move < bestMove) {
                bestMove = move;
                bestAbove = above;
                bestDx = dx;
                bestDy = dy;
            }
        }
    }
    if (bestMove < 0.0) {
        // Nowhere is clear (a crowded or tiny plot): keep the labels off one another at least.
        bestDx = area.isEmpty() ? 0.0 : inside(e.home);
        bestDy = kLabelDistance;
        stacked(bestAbove, bestDx, bestDy);
    }
    return {bestAbove, bestDx, bestDy};
}

QRectF labelBox(const LabelEntry &e, const LabelSpot &spot)
{
    const double top = spot.above ? e.anchor.y() - spot.dy - e.size.height() : e.anchor.y() + spot.dy;
    return QRectF(QPointF(e.anchor.x() + spot.dx - e.size.width() / 2.0, top), e.size);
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

void RectangularDisplay::layoutMarkerLabels()
{
    // Labels sit 20 px above a marker pointing down (below one pointing up). A label that would
    // leave the axis rectangle (over the axis numbers), cover the readout box or overprint an
    // earlier label ("M1Ref") takes the smallest move that clears: slid inside the rectangle or
    // beside the box, flipped to the other side of the glyph, and stacked away from the labels
    // already placed. Everything follows from the geometry alone, so nothing jumps between
    // frames while nothing moves.
    const QRectF area = axisRect() ? QRectF(axisRect()->rect()) : QRectF();
    const QRectF avoid = m_markerLegend && m_markerLegend->isVisible() && m_markerLegend->parentWidget() == this
                             ? QRectF(m_markerLegend->geometry())
                             : QRectF();
    QVector<Plot::Marker *> markers;
    for (const MarkerVisual &v : qAsConst(m_markerVisuals))
        if (v.marker)
            markers.push_back(v.marker.get());
    if (m_smithMode && m_smithChart)
        for (int traceId : m_smithChart->traceIds())
            for (const Plot::Marker *m : m_smithChart->markers(traceId))
                markers.push_back(const_cast<Plot::Marker *>(m));
    auto place = [](QCPItemText *label, bool above, double dx, double dy) {
        label->position->setCoords(dx, above ? -dy : dy);
        label->setPositionAlignment((above ? Qt::AlignBottom : Qt::AlignTop) | Qt::AlignHCenter);
    };
    QVector<LabelEntry> entries;
    for (Plot::Marker *marker : qAsConst(markers)) {
        auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(marker->getTracer());
        QCPItemText *label = marker->getLabel();
        if (!tracer || !label)
            continue;
        const bool pointingDown = tracer->isPointingDown();
        place(label, pointingDown, 0.0, kLabelDistance);
        if (!marker->isVisible() || !tracer->anchorInsideAxisRect() || label->text().isEmpty())
            continue;
        // The item's own extent, so the rectangles here are the ones it draws.
        const QSizeF size(label->bottomRight->pixelPosition().x() - label->topLeft->pixelPosition().x(),
                          label->bottomRight->pixelPosition().y() - label->topLeft->pixelPosition().y());
        const QPointF anchor = tracer->position->pixelPosition();
        const double top = pointingDown ? anchor.y() - kLabelDistance - size.height() : anchor.y() + kLabelDistance;
        entries.push_back({label, anchor, size, pointingDown,
                           QRectF(QPointF(anchor.x() - size.width() / 2.0, top), size)});
    }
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
    for (int i : qAsConst(order)) {
        const LabelEntry &e = entries[i];
        const LabelSpot spot = chooseLabelSpot(e, area, avoid, placed);
        place(e.label, spot.above, spot.dx, spot.dy);
        placed.push_back(labelBox(e, spot));
    }
}
