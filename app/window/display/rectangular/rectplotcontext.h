#ifndef LUMETRA_DISPLAY_RECTPLOTCONTEXT_H
#define LUMETRA_DISPLAY_RECTPLOTCONTEXT_H

#include <QColor>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class MarkerManager;
class RectangularDisplay;
class TraceManager;

// One plot: its display, trace model, marker model, marker coupler and colours. The display owns
// the models; guarded pointers keep pages that ask for them while the window is taken down from
// reaching models already gone.
struct RectPlotContext
{
    QPointer<RectangularDisplay> display;
    QPointer<TraceManager> traceManager;
    QPointer<MarkerManager> markerManager;
    QObject *markerCoupler = nullptr;
    QPointer<QObject> markerSearch; // the plot's MarkerSearchController, once the search panel made it
    QVector<QColor> palette;        // trace colours, then memory-trace colours
    int traceColorCount = 0;        // how many of palette are trace colours
};

// What a plot's pages may ask of all plots at once; the plot manager answers it.
class PlotScaleActions
{
public:
    virtual ~PlotScaleActions() = default;
    virtual void autoscaleAllPlots() = 0;
    virtual void resetAllPlotScales() = 0;
};

// The trace formats a plot offers, by their format key, with their display names in the
// interface language of the moment.
QMap<int, QString> plotTraceFormatNames();

#endif
