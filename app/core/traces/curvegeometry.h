#ifndef LUMETRA_TRACES_CURVEGEOMETRY_H
#define LUMETRA_TRACES_CURVEGEOMETRY_H

#include <QVector>

// One run of usable points: x strictly increasing (transformed stimulus), dy/dx per point.
struct CurveSegment
{
    QVector<double> x;
    QVector<double> y;
    QVector<double> tangents;
};

// The continuous curve through a trace's points: runs of finite samples, optionally over a
// logarithmic stimulus, interpolated linearly or with shape-preserving cubic Hermite segments.
struct CurveGeometry
{
    int xMode = 0;         // 0 linear, 1 logarithmic (x stored as ln x)
    int interpolation = 1; // 0 linear, 1 cubic Hermite
    QVector<CurveSegment> segments;

    bool build(const QVector<double> &x, const QVector<double> &y, int xMode, int interpolation);
    bool valueAt(double x, double *y) const;
    double firstX() const;
    double lastX() const;
};

// Monotone (Fritsch-Carlson) tangents with shape-preserving end slopes.
QVector<double> pchipTangents(const QVector<double> &x, const QVector<double> &y);

#endif
