#ifndef LUMETRA_PRESENTATION_PLOTMARKER_H
#define LUMETRA_PRESENTATION_PLOTMARKER_H

#include "presentation/presentation_export.h"

#include <QPointer>
#include <qcustomplot.h>

namespace Plot {

// 1: the triangle points up with its label below; anything else points down, label above.
enum MarkerType : int { MarkerPointingDown = 0, MarkerPointingUp = 1 };
// 1: a 60 degree apex; anything else a narrow 30 degree apex.
enum TracerShape : int { TracerNarrow = 0, TracerWide = 1 };

// The triangle of a marker: a tracer that draws itself as a triangle pointing at its position
// and answers hit tests inside it (or near its tip).
class PRESENTATION_EXPORT QCPItemTracerMarker : public QCPItemTracer
{
    Q_OBJECT
public:
    explicit QCPItemTracerMarker(QCustomPlot *plot);
    ~QCPItemTracerMarker() override;

    void setShape(TracerShape shape) { m_shape = shape; }
    TracerShape shape() const { return m_shape; }
    void setPointingDown(bool down) { m_pointingDown = down; }
    bool isPointingDown() const { return m_pointingDown; }

    double selectTest(const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override;
    void computeTriangleVertices(QPointF &tip, QPointF &left, QPointF &right) const;
    bool anchorInsideAxisRect() const;

protected:
    void draw(QCPPainter *painter) override;

private:
    bool hitInsideTriangle(const QPointF &point) const;

    TracerShape m_shape = TracerWide;
    bool m_pointingDown = true;
};

// One marker on a plot: triangle and label, owned by the plot, removed with the marker.
class PRESENTATION_EXPORT Marker
{
public:
    Marker();
    Marker(QCustomPlot *plot, int id, MarkerType type);
    ~Marker();
    // Two markers never share items: copying would remove them twice.
    Marker(const Marker &) = delete;
    Marker &operator=(const Marker &) = delete;

    QCPItemTracer *getTracer() const { return m_tracer; }
    QCPItemText *getLabel() const { return m_label; }
    int getId() const { return m_id; }
    MarkerType getType() const { return m_type; }

    bool isVisible() const;
    void setVisible(bool visible);
    void setColors(const QPen &pen, const QBrush &brush);
    void setShape(TracerShape shape);
    void setType(MarkerType type);
    bool setPosition(QCPCurve *curve, double index);
    bool setPosition(QCPGraph *graph, double index);
    bool setPositionCoordinates(QCPCurve *curve, double x, double y);
    bool setPositionCoordinates(QCPGraph *graph, double x, double y);

private:
    bool placeOn(QCPAbstractPlottable *plottable, double x, double y);
    void updateLabelPlacement();
    void queueReplot();

    // Guarded: a plot torn down first has already freed the items.
    QPointer<QCustomPlot> m_plot;
    QCPItemText *m_label = nullptr;
    QCPItemTracerMarker *m_tracer = nullptr;
    int m_id = -1;
    MarkerType m_type = MarkerPointingDown;
};

} // namespace Plot

#endif
