/*
 * Connects the search panel to the plots of the window. Plot lookups go through contextAt, which
 * turns a bad index or a vanished manager into null, and each accessor then falls back to null, 0
 * or false. The controller factory builds a marker search controller from a plot's context and
 * wraps it in a PlotSearchController. That wrapper translates the panel's plain integers into the
 * search enums and forwards the controller's signals without their result data.
 */
#include "sidepages/plotcontextsearchplots.h"

#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"

namespace {

// Valid plots run from 0 to PlotCount - 1. The context returned may still have no display, so
// callers that use the display test it too.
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
    // 0 stands in when there is no display, so a caller cannot tell that case from a real mode
    // numbered 0.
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
    // False either when the plot has no display or when the display itself turns the range down.
    return context && context->display && context->display->setTdrDisplayRange(lower, upper);
}

SearchPanel::ControllerFactory PlotContextSearchPlots::controllerFactory() const
{
    // The lambda captures this guarded copy and not `this`, so the factory stays usable after the
    // object that made it is gone and returns null once the manager is.
    QPointer<PlotContextManager> manager = m_manager;
    return [manager](int plot, TraceManager *traces, MarkerManager *markers, Graph::AbstractGraph *,
                     QObject *parent) -> SearchController * {
        // The display is taken from the context, so the graph argument is left unnamed; the trace
        // and marker managers come from the caller.
        RectPlotContext *context = contextAt(manager, plot);
        if (!context)
            return nullptr;
        // Created without a parent, because the wrapper's constructor adopts it below. A coupler
        // of another type casts to null.
        auto *search =
            new MarkerSearchController(context->display, traces, markers,
                                       qobject_cast<MarkerCoupler *>(context->markerCoupler), nullptr);
        // The context gets the inner controller, not the wrapper, so both the plot and the panel
        // work on the same search state.
        context->markerSearch = search;
        QPointer<RectangularDisplay> display = context->display;
        // The reader is kept and called later, when the display may have been destroyed; it then
        // reports 0.
        search->setSweepTypeReader([display] { return display ? int(display->xAxisMode()) : 0; });
        return new PlotSearchController(search, parent);
    };
}

PlotSearchController::PlotSearchController(MarkerSearchController *controller, QObject *parent)
    : SearchController(parent), m_controller(controller)
{
    // Ownership passes here: the controller is destroyed with this wrapper. It must not be null,
    // as neither this constructor nor the methods check it.
    m_controller->setParent(this);
    connect(m_controller, &MarkerSearchController::stateChanged, this, &SearchController::stateChanged);
    // The panel's signal has no place for the bandwidth result, so only the trace and the
    // availability flag go on.
    connect(m_controller, &MarkerSearchController::resultChanged, this,
            [this](int traceId, const BandwidthSearchResult &, bool available) {
                emit resultChanged(traceId, available);
            });
    connect(m_controller, &MarkerSearchController::xDbResultChanged, this,
            [this](int traceId, const XDbSearchResult &, bool available) {
                emit xDbResultChanged(traceId, available);
            });
}

void PlotSearchController::setContextIndex(int traceId)
{
    m_controller->setCurrentTrace(traceId);
}

SearchController::Settings PlotSearchController::searchSettings(int traceId) const
{
    // Only level and reference are copied; `direction` keeps the default of Settings, since this
    // kind of search has none.
    const BandwidthSearchSettings s = m_controller->searchSettings(traceId);
    Settings out;
    out.levelDb = s.levelDb;
    out.reference = int(s.reference);
    return out;
}

SearchController::Settings PlotSearchController::xDbSettings(int traceId) const
{
    const XDbSearchSettings s = m_controller->xDbSettings(traceId);
    Settings out;
    out.levelDb = s.levelDb;
    out.reference = int(s.reference);
    out.direction = int(s.direction);
    return out;
}

bool PlotSearchController::hasResult(int traceId) const
{
    return m_controller->hasResult(traceId);
}

bool PlotSearchController::hasXDbResult(int traceId) const
{
    return m_controller->hasXDbResult(traceId);
}

void PlotSearchController::setReference(int traceId, int reference)
{
    // 0 selects Peak and any other number selects Marker, so an unexpected value is not rejected.
    m_controller->setReference(traceId, reference == 0 ? SearchPanelEnums::Peak : SearchPanelEnums::Marker);
}

void PlotSearchController::setLevel(int traceId, double levelDb)
{
    m_controller->setLevel(traceId, levelDb);
}

void PlotSearchController::setXDbReference(int traceId, int reference)
{
    m_controller->setXDbReference(traceId,
                                  reference == 0 ? SearchPanelEnums::Peak : SearchPanelEnums::Marker);
}

void PlotSearchController::setXDbLevel(int traceId, double levelDb)
{
    m_controller->setXDbLevel(traceId, levelDb);
}

void PlotSearchController::setXDbDirection(int traceId, int direction)
{
    // 0 is Left and 1 is Right; everything else, such as 2 or -1, means Both.
    const SearchPanelEnums::Direction d = direction == 0   ? SearchPanelEnums::Left
                                          : direction == 1 ? SearchPanelEnums::Right
                                                           : SearchPanelEnums::Both;
    m_controller->setXDbDirection(traceId, d);
}

void PlotSearchController::search(int traceId)
{
    m_controller->search(traceId);
}

void PlotSearchController::searchXDb(int traceId)
{
    m_controller->searchXDb(traceId);
}

void PlotSearchController::clearResult(int traceId)
{
    m_controller->clearResult(traceId);
}

void PlotSearchController::clearXDbResult(int traceId)
{
    m_controller->clearXDbResult(traceId);
}
