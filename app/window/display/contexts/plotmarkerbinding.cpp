/*
 * Binds a plot's trace model and markers to its display and colours its traces from the plot's
 * palette. The trace manager is set on the display before the markers are wired, and the palette
 * slot is connected last. Traces that exist already and those added later go through the same
 * colouring helper.
 */
#include "display/contexts/plotcontextmanager.h"
#include "display/contexts/plotmarkerwiring.h"
#include "display/rectangular/rectangulardisplay.h"
#include "markers/markermanager.h"

namespace {

// Live traces take the plot's trace colours by id, memory traces the memory colours of their
// source trace.
QColor paletteColorFor(const RectPlotContext &context, const TraceManager &traces, int id)
{
    const int traceColors = context.traceColorCount;
    const int memoryColors = context.palette.size() - traceColors;
    const TraceManager::TraceInfo *info = traces.findTrace(id);
    if (!info)
        return QColor(Qt::yellow);
    if (info->isMemory && memoryColors > 0) {
        const int source = info->sourceTraceId > 0 ? info->sourceTraceId : id;
        // With 8 palette colours of which 4 are trace colours, a memory trace of source 2 takes
        // index 4 + (2 - 1) % 4 = 5, while a live trace 5 wraps round to index 0.
        return context.palette.at(traceColors + (source - 1) % memoryColors);
    }
    if (traceColors > 0)
        return context.palette.at((id - 1) % traceColors);
    return QColor(Qt::yellow);
}

void applyPaletteStyle(const RectPlotContext &context, int id)
{
    if (!context.display || !context.traceManager || id < 1)
        return;
    RectangularDisplay::TraceGraphStyle style = context.display->traceGraphStyle(id);
    style.pen.setColor(paletteColorFor(context, *context.traceManager, id));
    context.display->setTraceGraphStyle(id, style);
}

} // namespace

void connectPlotMarkers(RectPlotContext *context, QWidget *host)
{
    if (!context || !context->display || !context->traceManager)
        return;
    RectangularDisplay *display = context->display;
    TraceManager *traces = context->traceManager;
    display->setTraceManager(traces);
    wirePlotMarkers(context, host);
    // After the marker wiring, so memory traces end with their source trace's memory colour.
    const RectPlotContext copy = *context;
    // The slot works on the context as it was at this moment, so a palette changed later in the
    // original does not reach it.
    QObject::connect(traces, &TraceManager::traceAdded, display,
                     [copy](int id) { applyPaletteStyle(copy, id); });
    for (int id : traces->traceIds())
        applyPaletteStyle(copy, id);
}
