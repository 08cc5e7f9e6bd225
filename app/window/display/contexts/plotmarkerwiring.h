#ifndef LUMETRA_DISPLAY_PLOTMARKERWIRING_H
#define LUMETRA_DISPLAY_PLOTMARKERWIRING_H

class QObject;
class TraceManager;
struct RectPlotContext;

// Ties a plot's marker model to its display and Smith chart: trace events drive the markers,
// marker events drive the visuals in whichever view shows the trace, gestures on the views
// create, move and select markers, and the plot gets its marker coupler (created with
// `receiver` as parent and stored in the context). Call once per plot, after the display has
// its trace model.
void wirePlotMarkers(RectPlotContext *context, QObject *receiver);

// Fills a trace of the plot with inactive markers on free local ids, at most `count`.
int addAvailableMarkers(RectPlotContext *context, int traceId, int count);

// Refreshes what the views show of a trace's markers: each active marker with drawn data and
// a valid readout is visible in the view of the trace's format only.
void refreshTraceMarkerVisuals(RectPlotContext *context, int traceId);

class MarkerSearchController;
class PlotContextManager;

// The search controller of a plot, reading the plot's own sweep type.
MarkerSearchController *createMarkerSearchController(RectPlotContext *context, QObject *parent);

// Connects a plot's display and settings manager to the plot actions of the manager: a marker
// at a stimulus, the selected marker onto another trace, the active trace's peak, and the
// shared snapping mode (not for the memory plot, which keeps its own).
void connectPlotActions(PlotContextManager *manager, RectPlotContext *context, QObject *receiver,
                        bool memoryPlot);

#endif
