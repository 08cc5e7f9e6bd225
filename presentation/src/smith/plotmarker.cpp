/*
 * Draws a triangular marker with a text label on a QCustomPlot and places it on a point of a curve
 * or graph. A Marker creates two plot items: a triangle whose tip sits at a data coordinate, and a
 * text anchored to that tip at a pixel offset, so moving the tip carries the label along. Both
 * live on the "markers" layer, which is raised to the top first. The plot owns the items and the
 * destructor asks it to remove them. Setting a position or the colours does not queue a replot;
 * that is left to the caller.
 */
#include "presentation/smith/plotmarker.h"

#include "presentation/theme/thememanager.h"

#include <cmath>

namespace Plot {

namespace {

// The label shows (and answers hit tests) only while its triangle's point is inside the axis
// rectangle, so a marker scrolled out of view leaves nothing behind.
class QCPItemMarkerText : public QCPItemText
{
public:
    QCPItemMarkerText(QCustomPlot *plot, QCPItemTracerMarker *tracer) : QCPItemText(plot), m_tracer(tracer) {}
    ~QCPItemMarkerText() override = default;

    double selectTest(const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override
    {
        // A negative result is QCustomPlot's answer for "not hit", so a hidden label cannot catch
        // clicks meant for something behind it.
        if (!m_tracer || !m_tracer->anchorInsideAxisRect())
            return -1;
        return QCPItemText::selectTest(pos, onlySelectable, details);
    }

protected:
    void draw(QCPPainter *painter) override
    {
        if (m_tracer && m_tracer->anchorInsideAxisRect())
            QCPItemText::draw(painter);
    }

private:
    QCPItemTracerMarker *m_tracer = nullptr;
};

// Creates the layer when it is missing and otherwise moves it, so plottables and layers added
// since the last marker cannot cover the markers. It has to run before an item is assigned to the
// layer by name.
void ensureMarkersLayerOnTop(QCustomPlot *plot)
{
    const QString name = QStringLiteral("markers");
    QCPLayer *top = plot->layer(plot->layerCount() - 1);
    QCPLayer *markers = plot->layer(name);
    if (!markers)
        plot->addLayer(name, top, QCustomPlot::limAbove);
    else if (markers != top)
        plot->moveLayer(markers, top, QCustomPlot::limAbove);
}

} // namespace

QCPItemTracerMarker::QCPItemTracerMarker(QCustomPlot *plot) : QCPItemTracer(plot)
{
    // The base class's own symbols are switched off because draw() paints the triangle itself.
    setStyle(QCPItemTracer::tsNone);
}

QCPItemTracerMarker::~QCPItemTracerMarker() = default;

bool QCPItemTracerMarker::anchorInsideAxisRect() const
{
    QCPAxisRect *rect = position->axisRect();
    if (!rect)
        return false;
    // Edges included: a marker on the last point sits exactly on the right edge.
    return QRectF(rect->rect()).contains(position->pixelPosition());
}

// The tip is the data point and the base lies size() pixels away from it. Pixel y grows downwards,
// so a marker pointing down has its base at the smaller y. With size 15 the base is 8.66 pixels to
// each side for TracerWide and 4.02 for other shapes. Sizes below 1 count as 1, which keeps the
// triangle from collapsing.
void QCPItemTracerMarker::computeTriangleVertices(QPointF &tip, QPointF &left, QPointF &right) const
{
    tip = position->pixelPosition();
    const double s = std::max(1.0, size());
    const double halfBase = m_shape == TracerWide ? s * 0.57735 : s * 0.2679;
    const double baseY = m_pointingDown ? tip.y() - s : tip.y() + s;
    left = QPointF(tip.x() - halfBase, baseY);
    right = QPointF(tip.x() + halfBase, baseY);
}

bool QCPItemTracerMarker::hitInsideTriangle(const QPointF &p) const
{
    QPointF a, b, c;
    computeTriangleVertices(a, b, c);
    // The sign of the cross product tells on which side of an edge the point lies. A point inside
    // has no two edges with opposite signs, whichever way round the corners run, so the test works
    // for both pointing directions; a point on an edge counts as inside.
    const auto cross = [](const QPointF &o, const QPointF &u, const QPointF &v) {
        return (u.x() - o.x()) * (v.y() - o.y()) - (u.y() - o.y()) * (v.x() - o.x());
    };
    const double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    const bool hasNeg = d1 < 0 || d2 < 0 || d3 < 0;
    const bool hasPos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(hasNeg && hasPos);
}

double QCPItemTracerMarker::selectTest(const QPointF &pos, bool onlySelectable, QVariant *details) const
{
    Q_UNUSED(details)
    if (!anchorInsideAxisRect())
        return -1;
    if (onlySelectable && !selectable())
        return -1;
    if (hitInsideTriangle(pos))
        return 0;
    // Outside the triangle a click still counts within 8 pixels of the tip, and the real distance
    // is returned so that the nearest item can win. An offset of (3, 4) gives 5, while (6, 6)
    // gives 72 squared, above 64, and misses.
    const QPointF d = pos - position->pixelPosition();
    const double squared = d.x() * d.x() + d.y() * d.y();
    return squared <= 64.0 ? std::sqrt(squared) : -1;
}

void QCPItemTracerMarker::draw(QCPPainter *painter)
{
    QCPAxisRect *rect = position->axisRect();
    if (!rect)
        return;
    QPointF tip, left, right;
    computeTriangleVertices(tip, left, right);
    if (!rect->rect().contains(tip.toPoint()))
        return;
    painter->setPen(pen());
    painter->setBrush(brush());
    const QPointF polygon[3] = {tip, left, right};
    painter->drawPolygon(polygon, 3, Qt::OddEvenFill);
}

Marker::Marker() = default;

Marker::Marker(QCustomPlot *plot, int id, MarkerType type) : m_plot(plot), m_id(id), m_type(type)
{
    if (!plot)
        return;
    ensureMarkersLayerOnTop(plot);
    m_tracer = new QCPItemTracerMarker(plot);
    m_tracer->setPen(QPen(QBrush(Qt::darkGreen), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    m_tracer->setBrush(Qt::NoBrush);
    m_tracer->setSize(15);
    m_tracer->position->setType(QCPItemPosition::ptPlotCoords);
    // Without clipping, the body of a triangle whose tip lies on the border of the axis rectangle
    // may reach beyond it instead of being cut off.
    m_tracer->setClipToAxisRect(false);
    m_tracer->setLayer(QStringLiteral("markers"));
    m_tracer->setSelectable(true);
    m_tracer->setPointingDown(type != MarkerPointingUp);
    queueReplot();

    auto *label = new QCPItemMarkerText(plot, m_tracer);
    m_label = label;
    // With a parent anchor, absolute coordinates are pixel offsets from the tip, so the label
    // follows the tracer without being moved itself.
    m_label->position->setParentAnchor(m_tracer->position);
    m_label->position->setType(QCPItemPosition::ptAbsolute);
    m_label->setClipToAxisRect(false);
    m_label->setBrush(Qt::NoBrush);
    m_label->setPen(Qt::NoPen);
    m_label->setPadding(QMargins(1, 1, 1, 1));
    m_label->setColor(Qt::darkGreen);
    QFont font(QStringLiteral("HarmonyOS Sans SC"), 11, 50, false);
    font.setStyleStrategy(QFont::PreferAntialias);
    m_label->setFont(font);
    m_label->setSelectable(true);
    m_label->setLayer(QStringLiteral("markers"));
    updateLabelPlacement();
}

Marker::~Marker()
{
    if (m_plot) {
        // The label goes first because its position is anchored to the tracer and it keeps a
        // pointer to it.
        if (m_label)
            m_plot->removeItem(m_label);
        if (m_tracer)
            m_plot->removeItem(m_tracer);
    }
    m_label = nullptr;
    m_tracer = nullptr;
}

void Marker::queueReplot()
{
    if (m_plot)
        m_plot->replot(QCustomPlot::rpQueuedReplot);
}

bool Marker::isVisible() const
{
    return m_tracer && m_label && m_tracer->visible() && m_label->visible();
}

void Marker::setVisible(bool visible)
{
    if (m_tracer)
        m_tracer->setVisible(visible);
    if (m_label)
        m_label->setVisible(visible);
    queueReplot();
}

void Marker::setColors(const QPen &pen, const QBrush &brush)
{
    if (m_tracer) {
        // No replot is queued here, so the caller has to ask for one.
        m_tracer->setPen(pen);
        m_tracer->setBrush(brush);
    }
    // The triangle keeps the trace's colour; its name takes the hue as the ground needs for text.
    if (m_label)
        m_label->setColor(Controls::ThemeManager::instance()->legibleHue(pen.color()));
}

void Marker::setShape(TracerShape shape)
{
    if (m_tracer)
        m_tracer->setShape(shape);
    queueReplot();
}

void Marker::setType(MarkerType type)
{
    m_type = type;
    if (m_tracer)
        m_tracer->setPointingDown(type != MarkerPointingUp);
    updateLabelPlacement();
    queueReplot();
}

void Marker::updateLabelPlacement()
{
    if (!m_tracer || !m_label)
        return;
    // The text sits on the side of the triangle's body. With the size of 15 set in the
    // constructor, an offset of 20 leaves a gap of 5 pixels between base and label.
    if (m_tracer->isPointingDown()) {
        m_label->position->setCoords(0, -20);
        m_label->setPositionAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    } else {
        m_label->position->setCoords(0, 20);
        m_label->setPositionAlignment(Qt::AlignTop | Qt::AlignHCenter);
    }
}

namespace {
// Finds the point at a fractional index by linear interpolation between neighbours. An index
// outside the data is clamped: with 5 points, 7 becomes 4. For 2.25 the result is 0.75 of point 2
// plus 0.25 of point 3. Fractions up to 1e-6 use the lower point as it is. Empty data returns
// false and leaves x and y alone.
template <typename Container>
bool pointAtIndex(const QSharedPointer<Container> &data, double index, double &x, double &y)
{
    const int n = data->size();
    if (n == 0)
        return false;
    index = std::min(std::max(index, 0.0), double(n - 1));
    const int i = int(std::floor(index));
    const double f = index - i;
    auto a = data->at(i);
    x = a->mainKey();
    y = a->mainValue();
    if (f > 1e-6 && i < n - 1) {
        auto b = data->at(i + 1);
        x = (1 - f) * x + f * b->mainKey();
        y = (1 - f) * y + f * b->mainValue();
    }
    return true;
}
} // namespace

bool Marker::setPosition(QCPCurve *curve, double index)
{
    if (!curve || !curve->data())
        return false;
    // The axes are set before the coordinates because plot coordinates are read against the
    // tracer's current axes.
    if (m_tracer)
        m_tracer->position->setAxes(curve->keyAxis(), curve->valueAxis());
    double x = 0, y = 0;
    if (!pointAtIndex(curve->data(), index, x, y))
        return false;
    if (m_tracer)
        m_tracer->position->setCoords(x, y);
    return true;
}

bool Marker::setPosition(QCPGraph *graph, double index)
{
    if (!graph || !graph->data())
        return false;
    if (m_tracer)
        m_tracer->position->setAxes(graph->keyAxis(), graph->valueAxis());
    double x = 0, y = 0;
    if (!pointAtIndex(graph->data(), index, x, y))
        return false;
    if (m_tracer)
        m_tracer->position->setCoords(x, y);
    return true;
}

// Non-finite coordinates are refused before anything is changed, so the marker keeps its last good
// place.
bool Marker::placeOn(QCPAbstractPlottable *plottable, double x, double y)
{
    if (!m_plot || !plottable || !m_tracer || !std::isfinite(x) || !std::isfinite(y))
        return false;
    m_tracer->position->setAxes(plottable->keyAxis(), plottable->valueAxis());
    m_tracer->position->setCoords(x, y);
    return true;
}

bool Marker::setPositionCoordinates(QCPCurve *curve, double x, double y)
{
    return placeOn(curve, x, y);
}
bool Marker::setPositionCoordinates(QCPGraph *graph, double x, double y)
{
    return placeOn(graph, x, y);
}

} // namespace Plot
