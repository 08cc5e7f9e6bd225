#ifndef LUMETRA_TRACES_DISPLAYRESAMPLE_H
#define LUMETRA_TRACES_DISPLAYRESAMPLE_H

#include <QPair>
#include <QVector>
#include <vector>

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
// The min/max decimation of a curve that changes a part at a time (a sweep in progress): the
// pixel columns are kept, and an update redoes only the columns whose points changed since the
// last one. The result is the one resampleTraceForDisplay gives whenever that decimates.
class ColumnDecimation
{
public:
    // False when resampleTraceForDisplay would not decimate these points, or when their keys are
    // not finite and ascending (their columns would not be contiguous): decimate as usual then.
    bool update(const QVector<double> &x, const QVector<double> &y, const DisplayResampleParams &p,
                ResampledCurve *out);
    void clear();
    // Columns redone by the last update (all of them after a change of keys or range).
    int columnsRedone() const { return m_redone; }

private:
    struct Column
    {
        int begin = 0; // the points [begin, end) fall into this column, none when begin == end
        int end = 0;
        int first = -1; // first and last usable point; none while first is negative
        int last = -1;
        int minIndex = -1;
        int maxIndex = -1;
        double minY = 0.0;
        double maxY = 0.0;
    };
    bool rebuild(const QVector<double> &x, const DisplayResampleParams &p);
    int columnFor(double xv) const;
    bool moveKeys(const QVector<double> &x, int from, int to, int *firstColumn, int *lastColumn);
    void redoColumn(Column &c) const;
    void redoUnusable(int from, int to);
    ResampledCurve compose() const;

    QVector<double> m_x;
    QVector<double> m_y;
    DisplayResampleParams m_params;
    bool m_decimates = false;
    bool m_valid = false;
    double m_low = 0.0; // the visible range on the axis
    double m_span = 1.0;
    std::vector<Column> m_columns;
    std::vector<int> m_columnOf; // per point, -1 outside the visible range
    std::vector<int> m_unusable; // points without a finite y, ascending
    ResampledCurve m_curve;
    int m_redone = 0;
};

ResampledCurve interpolateThroughGeometry(const QVector<double> &x, const QVector<double> &y,
                                          const CurveGeometry &geometry, const DisplayResampleParams &p);

#endif
