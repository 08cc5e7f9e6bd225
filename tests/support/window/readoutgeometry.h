#ifndef READOUTGEOMETRY_H
#define READOUTGEOMETRY_H

// Where a plot's readout pieces stand, in the display's pixels, for tests that judge what a
// readout box hides.

#include "markers/marker.h"

#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <presentation/smith/plotmarker.h>
#include <qcustomplot.h>

inline QString rectText(const QRectF &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

// A marker's triangle; empty when it is not drawn.
inline QRectF glyphOf(const Plot::Marker *marker)
{
    auto *tracer = marker ? qobject_cast<Plot::QCPItemTracerMarker *>(marker->getTracer()) : nullptr;
    if (!tracer || !marker->isVisible() || !tracer->anchorInsideAxisRect())
        return QRectF();
    QPointF tip, left, right;
    tracer->computeTriangleVertices(tip, left, right);
    return QPolygonF({tip, left, right}).boundingRect();
}

inline QRectF labelRect(const QCPItemText *label)
{
    return QRectF(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition()).normalized();
}

#endif
