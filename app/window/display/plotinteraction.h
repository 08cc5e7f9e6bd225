#ifndef LUMETRA_DISPLAY_PLOTINTERACTION_H
#define LUMETRA_DISPLAY_PLOTINTERACTION_H

#include <QPointF>
#include <QString>
#include <QVector>

// The arithmetic behind the rectangular plot's mouse, wheel and touch handling, kept apart from
// the widget so that it can be checked on its own.
namespace PlotInteraction {

// A stimulus value in a power sweep as a fractional point index. The stimulus array runs in the
// order the sweep was made: ascending or descending both work. NaN for an empty array or a
// non-finite key; keys beyond either end give the index of that end.
double pointIndexForStimulus(const QVector<double> &stimulus, double key);

// Scale per division as the wheel and the scale pinch leave it: decibel formats to 0.01 in
// 0.01..100, others to whole numbers in 1..100; anything not finite gives 1.
double snapTraceScale(double value, bool decibel);

// The scale per division after `steps` wheel notches (positive: forward, finer) from `current`.
double wheelTraceScale(int format, double current, double steps);

// Zoom factor of a view for `steps` wheel notches; above 1 magnifies.
double wheelZoomFactor(double steps);

struct SmithRanges
{
    double xLower = 0.0;
    double xUpper = 0.0;
    double yLower = 0.0;
    double yUpper = 0.0;
};
// The Smith chart's data ranges that fill a w x h pixel rectangle at the given centre and zoom.
SmithRanges smithViewRanges(const QPointF &centre, double zoom, double width, double height,
                            double baseHalfExtent = 1.05, double maximumZoom = 20.0);

// The marker legend's stimulus column for the display's x axis mode (0 frequency, 1 power,
// 2 CW time, 3 time domain; the time domain shows time or distance).
QString markerLegendStimulusText(int xAxisMode, double x, bool tdrTimeAxis);
// The same for one table: frequencies at the table's resolution (finest point spacing in Hz, NaN
// when unknown); a Delta marker reads its stimulus difference to its Ref, after "Δ".
QString markerLegendStimulusText(int xAxisMode, double x, bool tdrTimeAxis, double resolution, bool delta);

// A marker readout's value text split into the legend's three columns.
void splitReadoutValue(int format, const QString &text, QString &value1, QString &value2, QString &value3);

} // namespace PlotInteraction

#endif
