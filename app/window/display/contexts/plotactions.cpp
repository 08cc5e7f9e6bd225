/*
 * Carries out the plot actions that reach across displays, traces and markers. The smoothing
 * setters store a value, pass it to the plots and the memory plot, and then bring the marker
 * readouts up to date. The reset functions return traces, markers and limit tables to their
 * starting state, in that order, because the later steps use the trace ids left by the earlier
 * ones. The marker functions place, move or send to the peak a marker on one plot, and give up
 * quietly when a condition is not met.
 */
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "markers/markercoupler.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"

#include <cmath>

namespace {

// The marker readouts follow the smoothed values.
void refreshMarkerReadouts(RectPlotContext &c)
{
    // Both managers are needed: one lists the traces, the other recomputes the readouts that
    // belong to them.
    if (!c.traceManager || !c.markerManager)
        return;
    for (int id : c.traceManager->traceIds())
        c.markerManager->onTraceDataChanged(id);
}

} // namespace

void PlotContextManager::setSmoothingEnabled(bool on)
{
    // An unchanged value ends here, which saves passing it to the displays and recomputing the
    // readouts.
    if (on == m_smoothingEnabled)
        return;
    m_smoothingEnabled = on;
    for (RectPlotContext &c : m_contexts) {
        if (c.display)
            c.display->setSmoothingEnabled(on);
        // Comes after the display has taken the new setting, because the readouts are derived from
        // the smoothed curve.
        refreshMarkerReadouts(c);
    }
    if (m_memoryContext.display) {
        m_memoryContext.display->setSmoothingEnabled(on);
        refreshMarkerReadouts(m_memoryContext);
    }
}

void PlotContextManager::setDoubleSmoothing(bool on)
{
    if (on == m_doubleSmoothing)
        return;
    m_doubleSmoothing = on;
    for (RectPlotContext &c : m_contexts) {
        if (c.display)
            c.display->setDoubleSmoothing(on);
        refreshMarkerReadouts(c);
    }
    if (m_memoryContext.display) {
        m_memoryContext.display->setDoubleSmoothing(on);
        refreshMarkerReadouts(m_memoryContext);
    }
}

void PlotContextManager::setSmoothCurveInterpolation(bool on)
{
    if (on == m_smoothCurveInterpolation)
        return;
    m_smoothCurveInterpolation = on;
    for (RectPlotContext &c : m_contexts) {
        if (c.display)
            c.display->setSmoothCurveInterpolation(on);
        refreshMarkerReadouts(c);
    }
    if (m_memoryContext.display) {
        m_memoryContext.display->setSmoothCurveInterpolation(on);
        refreshMarkerReadouts(m_memoryContext);
    }
}

void PlotContextManager::setSmoothingAperture(double percent)
{
    double v = percent;
    if (v > 25.0)
        v = 25.0;
    else if (v < 0.0)
        v = 0.0;
    // Compares the limited value, not the one passed in: after 30 has been stored as 25, a call
    // with 40 also becomes 25 and changes nothing.
    if (v == m_smoothingAperture)
        return;
    m_smoothingAperture = v;
    for (RectPlotContext &c : m_contexts) {
        if (c.display)
            c.display->setSmoothingAperture(v);
        refreshMarkerReadouts(c);
    }
    if (m_memoryContext.display) {
        m_memoryContext.display->setSmoothingAperture(v);
        refreshMarkerReadouts(m_memoryContext);
    }
}

void PlotContextManager::setMarkerDiscreteMode(bool discrete)
{
    // A marker manager may report its change back to this method while the loop below is still
    // running. The flag ends such a nested call at once, so the outer call settles the mode.
    if (m_discreteModeSyncActive)
        return;
    m_markerDiscreteMode = discrete;
    m_discreteModeSyncActive = true;
    for (RectPlotContext &c : m_contexts)
        if (c.markerManager)
            c.markerManager->setDiscreteMode(discrete);
    m_discreteModeSyncActive = false;
}

void PlotContextManager::resetPlotToDefaults(int index)
{
    RectPlotContext *c = context(index);
    if (!c)
        return;
    const PlotDescriptor &d = descriptor(index);
    TraceManager *traces = c->traceManager;
    if (c->display)
        c->display->setLocalZoomEnabled(false);
    // Memory traces go before the live traces are reset, so the steps below deal with live traces
    // only.
    if (traces)
        traces->clearMemoryTraces();
    // Coupling is a static setting and not part of one plot, so resetting a single plot switches
    // it on in general.
    MarkerCoupler::setCouplingEnabled(true);
    if (traces) {
        traces->resetTracesToDefaults();
        // The descriptions are read from the settings again, so a saved format or S-parameter is
        // what the plot returns to.
        applyTraceDescriptions(traces, buildTraceDescriptions(d.id, d.defaultSParam));
    }
    if (traces && c->markerManager) {
        const QVector<int> ids = traces->liveTraceIds();
        // applyTraceDescriptions() may have added traces, and these need their markers before the
        // reset can cover them.
        for (int id : ids)
            addAvailableMarkers(c->markerManager, traces, id, 10);
        c->markerManager->resetAllMarkers(ids);
        c->markerManager->clearSelectedMarker();
    }
    if (traces && c->display)
        c->display->resetLimitTables(traces->liveTraceIds());
}

void PlotContextManager::reloadPlotSettings()
{
    // Comes first, so that the marker resets in the loop already run with discrete mode off.
    setMarkerDiscreteMode(false);
    for (int i = 0; i < PlotCount; ++i)
        resetPlotToDefaults(i);
    if (m_memoryContext.traceManager)
        m_memoryContext.traceManager->clearMemoryTraces();
}

void PlotContextManager::placeMarkerAtStimulus(RectPlotContext &context, double stimulus)
{
    TraceManager *traces = context.traceManager;
    MarkerManager *markers = context.markerManager;
    if (!traces || !markers || !context.display)
        return;
    const int trace = traces->activeTraceId();
    if (trace <= 0 || !context.display->hasDisplayDataAtKey(trace, stimulus))
        return;
    // Takes the first inactive marker in list order. If they are all in use, nothing is placed.
    int free = -1;
    for (int id : markers->listByCurve(trace)) {
        if (!markers->isActive(trace, id)) {
            free = id;
            break;
        }
    }
    if (free < 0)
        return;
    // Becomes a reference marker first, so that the stimulus is not set on a marker still tied to
    // another as a delta. It is activated only once the position was accepted.
    markers->makeReference(trace, free);
    if (markers->setMarkerPosByKey(trace, free, stimulus)) {
        markers->setActive(trace, free, true);
        markers->selectMarker(trace, free);
    }
}

void PlotContextManager::moveSelectedMarkerToTrace(RectPlotContext &context, int target)
{
    TraceManager *traces = context.traceManager;
    MarkerManager *markers = context.markerManager;
    if (!traces || !markers)
        return;
    int source = -1;
    int m = -1;
    if (!markers->selectedMarker(source, m) || source == target)
        return;
    const Marker *sourceMarker = markers->get(source, m);
    // Marker 1 is the fixed reference of its trace.
    if (!sourceMarker || m == 1 || !markers->get(target, m) || markers->isActive(target, m))
        return;
    // Type and key are copied before anything changes, so the later steps do not depend on the
    // pointer into the manager.
    const MarkerTypeEnums::Type type = sourceMarker->type;
    const double key = sourceMarker->keyValue;
    // A delta marker is measured against marker 1 of its trace. Without a valid readout there the
    // move could not be completed, so it is refused before the target is touched.
    if (type == MarkerTypeEnums::Delta && !markers->readout(target, 1).valid)
        return;
    markers->makeReference(target, m);
    if (!markers->setActive(target, m, true))
        return;
    if (!markers->setMarkerPosByKey(target, m, key)) {
        markers->setActive(target, m, false);
        return;
    }
    if (type == MarkerTypeEnums::Delta && !markers->makeDelta(target, m, 1)) {
        markers->setActive(target, m, false);
        return;
    }
    // The source goes off only after activation, position and delta on the target have succeeded.
    // The failure exits above switch the target off again and leave the source where it was.
    markers->setActive(source, m, false);
    traces->selectTrace(target);
    markers->selectMarker(target, m);
}

void PlotContextManager::markActiveTracePeak(RectPlotContext context)
{
    TraceManager *traces = context.traceManager;
    MarkerManager *markers = context.markerManager;
    if (!traces || !markers)
        return;
    const int trace = traces->activeTraceId();
    if (trace <= 0)
        return;
    PeakInterpolationPolicy::Result peak;
    // In continuous mode the trace manager searches the peak and says whether it refined the
    // position between points. In discrete mode the display supplies the position, so only that
    // branch needs a display.
    if (!markers->discreteMode()) {
        const TraceManager::PeakSearchResult r = traces->searchPeak(trace, false);
        if (!r.found)
            return;
        peak.valid = true;
        peak.pointIndex = r.index;
        peak.position = r.fractionalIndex;
        peak.interpolated = r.refined;
    } else {
        if (!context.display)
            return;
        const TraceManager::PeakSearchResult r = context.display->markerPlacementPosition(trace);
        if (!r.found)
            return;
        peak.valid = true;
        peak.pointIndex = r.index;
        peak.position = r.fractionalIndex;
        peak.interpolated = true;
    }
    int marker = -1;
    int c = -1;
    int l = -1;
    // The choice falls first on the selected marker, if it is on the active trace, then on the
    // first active one, and finally on marker 1, which is switched on for it. A marker selected on
    // trace 2 is passed over while trace 1 is active.
    if (markers->selectedMarker(c, l) && c == trace)
        marker = l;
    if (marker < 0) {
        for (int id : markers->listByCurve(trace)) {
            if (markers->isActive(trace, id)) {
                marker = id;
                break;
            }
        }
    }
    if (marker < 0) {
        markers->setActive(trace, 1, true);
        marker = 1;
    }
    markers->setMarkerToPeak(trace, marker, peak);
}
