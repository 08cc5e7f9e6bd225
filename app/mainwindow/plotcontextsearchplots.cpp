/*
 * Answers each SearchPlots call by looking up the plot's context anew and forwarding to its
 * display or managers. Nothing is cached here, so a context replaced in the manager is picked up
 * on the next call. Without a context or display, a call returns null, 0 or false, or does
 * nothing.
 */
#include "mainwindow/plotcontextsearchplots.h"

#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"

namespace {

// Valid plots run from 0 to PlotCount - 1; the check comes before the manager is asked, so
// PlotCount itself gives null.
RectPlotContext *contextAt(PlotContextManager *manager, int plot)
{
    if (!manager || plot < 0 || plot >= PlotContextManager::PlotCount)
        return nullptr;
    return manager->context(plot);
}

} // namespace

PlotContextSearchPlots::PlotContextSearchPlots(PlotContextManager *manager) : m_manager(manager) {}

Graph::AbstractGraph *PlotContextSearchPlots::display(int plot) const
{
    RectPlotContext *context = contextAt(m_manager, plot);
    return context ? context->display : nullptr;
}

TraceManager *PlotContextSearchPlots::traceManager(int plot) const
{
    RectPlotContext *context = contextAt(m_manager, plot);
    return context ? context->traceManager : nullptr;
}

MarkerManager *PlotContextSearchPlots::markerManager(int plot) const
{
    RectPlotContext *context = contextAt(m_manager, plot);
    return context ? context->markerManager : nullptr;
}

int PlotContextSearchPlots::xAxisMode(int plot) const
{
    RectPlotContext *context = contextAt(m_manager, plot);
    // 0 is also the answer without a display, so callers cannot tell that case from a mode whose
    // value is 0.
    return context && context->display ? int(context->display->xAxisMode()) : 0;
}

void PlotContextSearchPlots::setTdrDistanceAxis(int plot, bool time)
{
    RectPlotContext *context = contextAt(m_manager, plot);
    if (context && context->display)
        context->display->setTdrDistanceAxis(time);
}

bool PlotContextSearchPlots::setTdrDisplayRange(int plot, double lower, double upper)
{
    RectPlotContext *context = contextAt(m_manager, plot);
    return context && context->display && context->display->setTdrDisplayRange(lower, upper);
}
