#include "display/rectangular/rectangulardisplay.h"

#include <QFontMetricsF>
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
    // Labels sit 20 px above a marker pointing down (below one pointing up); where two would
    // overprint ("M1Ref"), the later one moves on until it is clear.
    constexpr double kLabelDistance = 20.0;
    QVector<QCPItemText *> labels;
    QVector<QRectF> boxes;
    QVector<bool> up;
    for (const MarkerVisual &v : qAsConst(m_markerVisuals)) {
        if (!v.marker)
            continue;
        auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(v.marker->getTracer());
        QCPItemText *label = v.marker->getLabel();
        if (!tracer || !label)
            continue;
        const bool above = tracer->isPointingDown();
        const bool shown = v.marker->isVisible() && tracer->anchorInsideAxisRect() && !label->text().isEmpty();
        label->position->setCoords(0, above ? -kLabelDistance : kLabelDistance);
        if (!shown)
            continue;
        const QPointF anchor = tracer->position->pixelPosition();
        const QMargins pad = label->padding();
        const QSizeF text = QFontMetricsF(label->font()).size(0, label->text());
        const QSizeF size(text.width() + pad.left() + pad.right(), text.height() + pad.top() + pad.bottom());
        const double top = above ? anchor.y() - kLabelDistance - size.height() : anchor.y() + kLabelDistance;
        labels.push_back(label);
        boxes.push_back(QRectF(QPointF(anchor.x() - size.width() / 2.0, top), size));
        up.push_back(above);
    }
    const QVector<double> shifts = DisplayMath::stackLabelShifts(boxes, up);
    for (int i = 0; i < labels.size(); ++i)
        if (shifts[i] > 0.0)
            labels[i]->position->setCoords(0, up[i] ? -kLabelDistance - shifts[i] : kLabelDistance + shifts[i]);
}
