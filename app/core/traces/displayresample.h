#ifndef LUMETRA_TRACES_DISPLAYRESAMPLE_H
#define LUMETRA_TRACES_DISPLAYRESAMPLE_H

#include <QPair>
#include <QVector>

struct CurveGeometry;

struct DisplayResampleParams
{
    double visibleMin = 0.0;
    double visibleMax = 0.0;
    int pixelWidth = 1;
    bool interpolationAllowed = false;
    int xMode = 0; // 1 logarithmic x axis
};

using ResampledCurve = QPair<QVector<double>, QVector<double>>;

// Fits a trace to the plot width: min/max per pixel column for dense traces, the smooth curve
// for sparse ones, the visible points as they are in between. A NaN y marks a break.
ResampledCurve resampleTraceForDisplay(const QVector<double> &x, const QVector<double> &y,
                                       const CurveGeometry &geometry, const DisplayResampleParams &p);
ResampledCurve copyVisibleRange(const QVector<double> &x, const QVector<double> &y, double low, double high);
ResampledCurve decimateMinMax(const QVector<double> &x, const QVector<double> &y,
                              const DisplayResampleParams &p);
ResampledCurve interpolateThroughGeometry(const QVector<double> &x, const QVector<double> &y,
                                          const CurveGeometry &geometry, const DisplayResampleParams &p);

#endif
