/*
 * Keeps the markers of a plot in step between the marker manager, the rectangular display and the
 * optional Smith chart. The manager holds position, selection and activity; user input from either
 * view goes to it, and its signals then move, show or highlight the visuals.
 * refreshTraceMarkerVisuals is the central step that decides which view shows a marker, and most
 * trace and marker events end there. wirePlotMarkers connects everything in a fixed order, after
 * which connectPlotActions and createMarkerSearchController can build on the finished context.
 */
#include "display/contexts/plotmarkerwiring.h"

#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "markers/markercoupler.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"

#include <QPointer>
#include <algorithm>
#include <functional>
#include <graph/tabletgraphsettingsmanager.h>
#include <presentation/smith/smithchartplot.h>

namespace {

// Delta markers point up and all others down. A null marker counts as one of the others, so
// callers may pass the result of a failed lookup.
Plot::MarkerType visualKind(const Marker *m)
{
    return m && m->type == MarkerTypeEnums::Delta ? Plot::MarkerPointingUp : Plot::MarkerPointingDown;
}

// Moves a marker in both views, whichever of them is showing it, so that a later change of view
// finds it in place. A negative d means the marker has no position yet and leaves the visuals
// where they are.
void moveVisual(RectPlotContext *c, int t, int l, double d)
{
    if (d < 0 || !c->display)
        return;
    c->display->setMarkerKey(t, l, d);
    if (SmithChartPlot *smith = c->display->smithChart())
        smith->setMarkerIndex(t, l, d);
}

// The admittance grid needs an active trace that is visible and in a Smith admittance format.
// Anything else, including no active trace, falls back to the impedance grid, so this has to run
// again whenever selection, visibility or format changes.
void updateSmithGridMode(RectPlotContext *c)
{
    if (!c->display || !c->traceManager || !c->display->smithChart())
        return;
    const int t = c->traceManager->activeTraceId();
    SmithChartPlot::GridMode mode = SmithChartPlot::GridImpedance;
    if (t > 0 && c->traceManager->isTraceRenderVisible(t) &&
        TraceManager::isSmithFormat(c->traceManager->traceFormat(t)) &&
        TraceManager::isSmithAdmittanceFormat(c->traceManager->traceFormat(t)))
        mode = SmithChartPlot::GridAdmittance;
    c->display->smithChart()->setGridMode(mode);
}

// Adds the visuals a marker lacks, in each view that has a curve for its trace. Existing visuals
// are left untouched, which makes repeated calls harmless. Both views may hold a visual for one
// marker, but the trace format decides which of the two is visible.
void createVisuals(RectPlotContext *c, int t, int l, double d)
{
    MarkerManager *mm = c->markerManager;
    RectangularDisplay *display = c->display;
    if (!mm || !display || !c->traceManager)
        return;
    mm->setTraceDisplayFormat(t, l, c->traceManager->traceFormat(t));
    const Marker *m = mm->get(t, l);
    const Plot::MarkerType kind = visualKind(m);
    const QString label = markerLabelText(mm, t, l);
    const bool visible = c->traceManager->isTraceRenderVisible(t) && m && m->active;
    const bool smithFormat = TraceManager::isSmithFormat(c->traceManager->traceFormat(t));
    if (display->graphForTrace(t) && display->findMarkerVisual(t, l) < 0 &&
        display->addMarkerVisual(t, l, d, kind)) {
        // Visibility and label are set here just for a visual that was added now;
        // refreshTraceMarkerVisuals brings existing ones up to date.
        display->setMarkerVisible(t, l, visible && !smithFormat);
        display->setMarkerLabelText(t, l, label);
    }
    SmithChartPlot *smith = display->smithChart();
    if (smith && smith->getCurve(t) && !smith->getMarker(t, l) && smith->addMarkerVisual(t, l, d, kind)) {
        smith->setMarkerVisible(t, l, visible && smithFormat);
        smith->setMarkerLabelText(t, l, label);
    }
}

// Uses the first inactive marker of the trace among local ids 1 to 10 and lets the callback
// position it. With 1 and 2 active and 3 inactive, marker 3 is taken. If the callback refuses, the
// next inactive one is tried; if none is left, nothing is placed.
void placeNewMarker(RectPlotContext *c, int t, const std::function<bool(int)> &place)
{
    MarkerManager *mm = c->markerManager;
    if (!mm || !c->traceManager)
        return;
    for (int l = 1; l <= 10; ++l) {
        const Marker *m = mm->get(t, l);
        if (!m || m->active)
            continue;
        mm->setTraceDisplayFormat(t, l, c->traceManager->traceFormat(t));
        mm->makeReference(t, l);
        // The marker is activated before it is positioned, so a refused position has to be undone
        // by the deactivation at the end of the loop body.
        mm->setActive(t, l, true);
        if (place(l)) {
            // The visuals come before the selection, because the slot for selectedMarkerChanged
            // asks the views to highlight the marker and clears their highlight when they cannot.
            refreshTraceMarkerVisuals(c, t);
            mm->selectMarker(t, l);
            return;
        }
        mm->setActive(t, l, false);
    }
}

} // namespace

// Forwards to the overload that takes the two managers; a null context adds nothing and returns 0.
int addAvailableMarkers(RectPlotContext *context, int traceId, int count)
{
    if (!context)
        return 0;
    return addAvailableMarkers(context->markerManager, context->traceManager, traceId, count);
}

// Brings all marker visuals of one trace in line with the manager: creates missing ones, updates
// labels and positions, and shows each marker in the view its format belongs to. It can be called
// after any change, since it works from the current state and not from what changed.
void refreshTraceMarkerVisuals(RectPlotContext *c, int t)
{
    if (!c || !c->display || !c->traceManager || !c->markerManager)
        return;
    RectangularDisplay *display = c->display;
    MarkerManager *mm = c->markerManager;
    SmithChartPlot *smith = display->smithChart();
    const bool visible = c->traceManager->isTraceRenderVisible(t);
    const bool smithFormat = TraceManager::isSmithFormat(c->traceManager->traceFormat(t));
    QList<int> ids = mm->listByCurve(t);
    // Sorted so that missing visuals are created in ascending order of local id, whatever order
    // the manager lists them in.
    std::sort(ids.begin(), ids.end());
    for (int l : ids) {
        const Marker *m = mm->get(t, l);
        // A marker is shown if it is active, the display has data at its index, its readout is
        // valid and its trace is visible. One failed condition hides it in both views, but its
        // visual is kept and can return with the next refresh.
        const bool shown = m && m->active && display->hasDisplayDataAtIndex(t, m->dataIndex) &&
                           mm->readout(t, l).valid && visible;
        if (!shown) {
            display->setMarkerVisible(t, l, false);
            if (smith)
                smith->setMarkerVisible(t, l, false);
            continue;
        }
        const QString label = markerLabelText(mm, t, l);
        bool exists = false;
        if (smithFormat) {
            if (smith && smith->getCurve(t)) {
                if (!smith->getMarker(t, l))
                    smith->addMarkerVisual(t, l, m->dataIndex, visualKind(m));
                // Looked up again after the attempt to add it, so a visual that could not be
                // created is treated as missing.
                exists = smith->getMarker(t, l) != nullptr;
                if (exists)
                    smith->setMarkerLabelText(t, l, label);
            }
        } else if (display->graphForTrace(t)) {
            if (display->findMarkerVisual(t, l) < 0)
                display->addMarkerVisual(t, l, m->dataIndex, visualKind(m));
            exists = display->findMarkerVisual(t, l) >= 0;
            if (exists)
                display->setMarkerLabelText(t, l, label);
        }
        if (exists) {
            // Moved before it is made visible, so that it does not appear at its former position
            // first.
            moveVisual(c, t, l, m->dataIndex);
            display->setMarkerVisible(t, l, !smithFormat);
            if (smith)
                smith->setMarkerVisible(t, l, smithFormat);
        } else {
            // The view for this format has no visual, for example because its curve does not exist
            // yet. Hiding both keeps a marker from staying behind in the view of the previous
            // format.
            display->setMarkerVisible(t, l, false);
            if (smith)
                smith->setMarkerVisible(t, l, false);
        }
    }
    int st = -1;
    int sl = -1;
    // A hidden trace gives up the selection if it holds it. A single marker that is hidden on a
    // visible trace stays selected.
    if (!visible && mm->selectedMarker(st, sl) && st == t)
        mm->clearSelectedMarker();
}

namespace {

// The display asks the markers for fitted values and which traces need per-point values; the
// markers read drawn values back from the display. Guarded: either may go first.
void attachMarkerData(RectPlotContext *c)
{
    RectangularDisplay *display = c->display;
    MarkerManager *mm = c->markerManager;
    // The manager reads the trace data from the same trace manager that the display draws, so both
    // refer to the same indices.
    mm->setTraceDataProvider(c->traceManager);
    QPointer<MarkerManager> guardedMarkers(mm);
    display->setMarkerValueResolver([guardedMarkers](int t, int l, double *value) {
        return guardedMarkers && value && guardedMarkers->fittedMarkerDisplayValue(t, l, *value);
    });
    // The values of every point of a drawn trace are worked out only for the markers on it.
    display->setRenderedValuesWanted([guardedMarkers](int t) {
        if (!guardedMarkers)
            return false;
        for (int l : guardedMarkers->listByCurve(t)) {
            const Marker *m = guardedMarkers->get(t, l);
            if (m && m->active)
                return true;
        }
        return false;
    });
    QPointer<RectangularDisplay> guardedDisplay(display);
    mm->setRenderedValueAt([guardedDisplay](int t, double key, double &value) {
        return guardedDisplay && guardedDisplay->displayValueAtKey(t, key, value);
    });
}

// Connects the manager's own slots. This runs before wireTraceVisuals, so on a format change or a
// removed trace the manager has already reacted when the slots that update visuals and grid run.
void forwardTraceEventsToMarkers(RectPlotContext *c)
{
    TraceManager *traces = c->traceManager;
    RectangularDisplay *display = c->display;
    MarkerManager *mm = c->markerManager;
    QObject::connect(traces, &TraceManager::traceDisplayFormatChanged, mm,
                     &MarkerManager::onTraceDisplayFormatChanged);
    QObject::connect(traces, &TraceManager::traceRemoved, mm, &MarkerManager::clearCurve);
    QObject::connect(traces, &TraceManager::selectedTraceChanged, mm, &MarkerManager::onActiveTraceChanged);
    // A marker picked in either view becomes the manager's selection first; the highlight in both
    // views then follows from selectedMarkerChanged.
    QObject::connect(display, &RectangularDisplay::markerSelectionRequested, mm,
                     &MarkerManager::selectMarker);
    if (SmithChartPlot *smith = display->smithChart())
        QObject::connect(smith, &SmithChartPlot::markerSelectionRequested, mm, &MarkerManager::selectMarker);
    QObject::connect(display, &RectangularDisplay::renderedTraceGeometryChanged, mm,
                     &MarkerManager::onRenderedTraceGeometryChanged);
}

// A trace in a new format gets visuals for its markers in the view that format is drawn in.
void onTraceFormatChanged(RectPlotContext *c, int t)
{
    if (!c->display || !c->markerManager)
        return;
    updateSmithGridMode(c);
    MarkerManager *markers = c->markerManager;
    // Goes over all markers of the trace, but createVisuals adds just what the view of the new
    // format still lacks.
    for (int l : markers->listByCurve(t))
        createVisuals(c, t, l, markers->get(t, l)->dataIndex);
    int st = -1;
    int sl = -1;
    if (markers->selectedMarker(st, sl) && st == t) {
        // The manager's selection stays as it is. The display is asked to highlight it again, and
        // a refusal clears whatever highlight was left there.
        if (!c->display->selectMarker(st, sl))
            c->display->clearMarkerSelection();
    }
    // Last, because it hides the visuals in the view the trace has left and shows those in the new
    // one, including the ones just created.
    refreshTraceMarkerVisuals(c, t);
}

// The slots hold the bare context pointer and read its members when they run. The context must
// therefore keep its address and outlive these connections, which end with the receiver or the
// emitting object.
void wireTraceVisuals(RectPlotContext *c, QObject *receiver)
{
    TraceManager *traces = c->traceManager;
    auto refresh = [c](int t) { refreshTraceMarkerVisuals(c, t); };
    QObject::connect(traces, &TraceManager::traceAdded, receiver, [c](int t) {
        if (c->display && c->traceManager) {
            RectangularDisplay::TraceGraphStyle style;
            // Trace ids start at 1, so trace 1 takes palette index 0, and with 8 colours trace 9
            // takes index 0 again. This runs over the whole palette; the slot connectPlotMarkers
            // adds later on the same signal sets the final colour.
            if (!c->palette.isEmpty())
                style.pen.setColor(c->palette.at((t - 1) % c->palette.size()));
            c->display->setTraceGraphStyle(t, style);
        }
        // Ten is also the highest local id that placeNewMarker tries when it looks for an inactive
        // marker.
        addAvailableMarkers(c, t, 10);
        updateSmithGridMode(c);
    });
    QObject::connect(traces, &TraceManager::traceRemoved, receiver, [c](int) { updateSmithGridMode(c); });
    QObject::connect(traces, &TraceManager::traceRenderStateChanged, receiver, [c, refresh](int t) {
        refresh(t);
        // The grid depends on the active trace being visible, so a trace that is shown or hidden
        // can change it.
        updateSmithGridMode(c);
    });
    QObject::connect(traces, &TraceManager::selectedTraceChanged, receiver,
                     [c](int) { updateSmithGridMode(c); });
    QObject::connect(traces, &TraceManager::traceDataChanged, receiver, [c, refresh](int t) {
        // The manager takes in the new data before the refresh, which reads the marker's index and
        // readout from it. In the other order the visuals would show the state of the previous
        // data.
        if (c->markerManager)
            c->markerManager->onTraceDataChanged(t);
        refresh(t);
    });
    QObject::connect(
        c->display, &RectangularDisplay::presentationTraceRendered, receiver,
        [c, refresh](int t, const QVector<double> &k, const QVector<double> &v, int through, quint64 grid) {
            // Same order as for new data: the manager gets the rendered points first, then the
            // visuals are refreshed from it.
            if (c->markerManager)
                c->markerManager->onPresentationTraceRendered(t, k, v, through, grid);
            refresh(t);
        });
    QObject::connect(traces, &TraceManager::traceDisplayFormatChanged, receiver,
                     [c](int t, TraceManager::TraceDataFormat, TraceManager::TraceDataFormat) {
                         onTraceFormatChanged(c, t);
                     });
}

void wireMarkerSelectionAndMoves(RectPlotContext *c, QObject *receiver)
{
    MarkerManager *mm = c->markerManager;
    QObject::connect(mm, &MarkerManager::selectedMarkerChanged, receiver, [c](int t, int l) {
        // Ids below 1 stand for no marker. They leave the active trace alone, while the calls
        // below still clear the highlight in both views if nothing can be selected.
        if (t >= 1 && l >= 1 && c->traceManager)
            c->traceManager->selectTrace(t);
        if (!c->display->selectMarker(t, l))
            c->display->clearMarkerSelection();
        if (SmithChartPlot *s = c->display->smithChart()) {
            if (!s->selectMarker(t, l))
                s->clearMarkerSelection();
        }
    });
    QObject::connect(mm, &MarkerManager::markerIndicesChanged, receiver, [c](const QHash<int, double> &map) {
        // The map key packs trace and marker as trace * 100 + local id: 203 is marker 3 of trace
        // 2. This works as long as local ids stay below 100.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            moveVisual(c, it.key() / 100, it.key() % 100, it.value());
    });
    QObject::connect(mm, &MarkerManager::markerVisualSyncRequested, receiver,
                     [c](const QHash<int, double> &map) {
                         // Unlike the slot for markerIndicesChanged, this one skips the markers of
                         // hidden traces.
                         for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                             if (c->traceManager->isTraceRenderVisible(it.key() / 100))
                                 moveVisual(c, it.key() / 100, it.key() % 100, it.value());
                     });
    QObject::connect(c->display, &RectangularDisplay::markerVisualRefreshRequested, receiver, [c] {
        // The stored indices of the manager are applied to the visuals again; nothing flows back
        // from the display here.
        for (const MarkerTypes::Key &k : c->markerManager->listAllKeys(true))
            moveVisual(c, k.curveId, k.localId, c->markerManager->get(k.curveId, k.localId)->dataIndex);
    });
}

// Double clicks place a new marker; drags move one by index (rectangular or Smith) or by stimulus.
void wireMarkerPlacement(RectPlotContext *c, QObject *receiver)
{
    RectangularDisplay *display = c->display;
    QObject::connect(display, &RectangularDisplay::activeTraceDoubleClicked, receiver,
                     [c](int t, double key, Qt::KeyboardModifiers) {
                         // Checked before placeNewMarker, so a double click where the trace has no
                         // data does not activate a marker.
                         if (!c->display->hasDisplayDataAtKey(t, key))
                             return;
                         placeNewMarker(c, t, [c, t, key](int l) {
                             return c->markerManager->setMarkerPosByKey(t, l, key);
                         });
                     });
    QObject::connect(display, &RectangularDisplay::activeTraceLocalPeakDoubleClicked, receiver,
                     [c](int t, double centre, double lo, double hi, Qt::KeyboardModifiers) {
                         // The two limits may arrive in either order, as on a reversed axis: 5 and
                         // 3 are searched as 3 to 5.
                         const TraceManager::LocalPeakResult peak =
                             c->traceManager->findLocalPeak(t, centre, std::min(lo, hi), std::max(lo, hi));
                         if (!peak.found || !c->display->hasDisplayDataAtIndex(t, peak.fractionalIndex))
                             return;
                         // The peak may lie between two samples, so its index is kept as a
                         // fraction and handed to the manager unrounded.
                         const double p = peak.fractionalIndex;
                         placeNewMarker(c, t, [c, t, p](int l) {
                             return c->markerManager->setMarkerPosByDataIndex(t, l, p);
                         });
                     });
    auto byIndex = [c](int t, int l, double d) {
        c->markerManager->setMarkerPosByDataIndex(t, l, d);
        // Reads the index back instead of using the dragged one, as the manager decides where the
        // marker ends up. Both views then follow the stored position, including the one that was
        // not dragged.
        if (const Marker *m = c->markerManager->get(t, l))
            moveVisual(c, t, l, m->dataIndex);
    };
    QObject::connect(display, &RectangularDisplay::markerPositionChanged, receiver, byIndex);
    if (SmithChartPlot *smith = display->smithChart())
        QObject::connect(smith, &SmithChartPlot::markerPositionChanged, receiver, byIndex);
    // Here the drag arrives as a stimulus value. The manager turns it into a data index, and that
    // index moves the visuals.
    QObject::connect(display, &RectangularDisplay::markerKeyPositionChanged, receiver,
                     [c](int t, int l, double key) {
                         c->markerManager->setMarkerPosByKey(t, l, key);
                         if (const Marker *m = c->markerManager->get(t, l))
                             moveVisual(c, t, l, m->dataIndex);
                     });
}

// The kind of an existing visual is fixed at creation: a marker of a new type gets new visuals,
// keeping the highlight the manager's selection asks for.
void recreateMarkerVisuals(RectPlotContext *c, int t, int l)
{
    const Marker *m = c->markerManager->get(t, l);
    const QString label = markerLabelText(c->markerManager, t, l);
    // A marker the manager no longer knows gets -1, the same sign for no position that moveVisual
    // ignores.
    const double d = m ? m->dataIndex : -1.0;
    // A visual is replaced only where one existed. If the view needs one that is missing, the
    // refresh below creates it.
    if (c->display->findMarkerVisual(t, l) >= 0) {
        c->display->removeMarkerVisual(t, l);
        c->display->addMarkerVisual(t, l, d, visualKind(m));
        c->display->setMarkerLabelText(t, l, label);
    }
    if (SmithChartPlot *s = c->display->smithChart()) {
        if (s->getMarker(t, l)) {
            s->removeMarkerVisual(t, l);
            s->addMarkerVisual(t, l, d, visualKind(m));
            s->setMarkerLabelText(t, l, label);
        }
    }
    // The new visuals get their visibility from this refresh. The highlight is applied after it,
    // since the removed visual took its own along.
    refreshTraceMarkerVisuals(c, t);
    int selectedTrace = -1, selectedLocal = -1;
    if (c->markerManager->selectedMarker(selectedTrace, selectedLocal) && selectedTrace == t &&
        selectedLocal == l) {
        c->display->selectMarker(t, l);
        if (SmithChartPlot *s = c->display->smithChart())
            s->selectMarker(t, l);
    }
}

void wireMarkerLifecycle(RectPlotContext *c, QObject *receiver)
{
    MarkerManager *mm = c->markerManager;
    QObject::connect(mm, &MarkerManager::markerAdded, receiver,
                     [c](int t, int l, double d, MarkerTypeEnums::Type, int) { createVisuals(c, t, l, d); });
    QObject::connect(
        mm, &MarkerManager::markerTypeChanged, receiver,
        [c](int t, int l, MarkerTypeEnums::Type, MarkerTypeEnums::Type) { recreateMarkerVisuals(c, t, l); });
    // Removed from both views, because a marker whose trace changed format can have a visual in
    // each.
    QObject::connect(mm, &MarkerManager::markerRemoved, receiver, [c](int t, int l) {
        c->display->removeMarkerVisual(t, l);
        if (SmithChartPlot *s = c->display->smithChart())
            s->removeMarkerVisual(t, l);
    });
    QObject::connect(mm, &MarkerManager::cleared, receiver, [c] {
        c->display->clearMarkerVisuals();
        if (SmithChartPlot *s = c->display->smithChart())
            s->clearAllMarkers();
    });
    QObject::connect(mm, &MarkerManager::markerActiveChanged, receiver, [c](int t, int l, bool active) {
        const Marker *m = c->markerManager->get(t, l);
        // A marker activated for the first time may have no position. It is put at the centre
        // before the refresh, which shows a marker only if there is data at its index.
        if (active && m && m->dataIndex < 0)
            c->markerManager->placeMarkerAtCenter(t, l);
        refreshTraceMarkerVisuals(c, t);
    });
}

// The coupler last, so the visuals have moved before the copies to other plots are made.
void attachMarkerCoupler(RectPlotContext *c, QObject *receiver)
{
    MarkerManager *mm = c->markerManager;
    // The receiver owns the coupler and deletes it. The pointer stored in the context is what
    // createMarkerSearchController later picks up.
    auto *coupler = new MarkerCoupler(receiver);
    coupler->setContext(c->traceManager, mm);
    c->markerCoupler = coupler;
    QObject::connect(mm, &MarkerManager::markerIndicesChanged, coupler,
                     &MarkerCoupler::onMarkerIndicesChanged);
    QObject::connect(mm, &MarkerManager::markerActiveChanged, coupler, &MarkerCoupler::onMarkerActiveChanged);
}

} // namespace

// The order of the steps is the order the slots of one signal run in: keep it.
void wirePlotMarkers(RectPlotContext *context, QObject *receiver)
{
    // Call this once per context: the connections are not unique, so a second call would run each
    // slot twice and create another coupler. Without a marker manager just the trace styles and
    // the grid are wired, and the steps that use the manager unchecked are skipped.
    if (!context || !context->display || !context->traceManager)
        return;
    const bool markers = context->markerManager != nullptr;
    if (markers) {
        attachMarkerData(context);
        forwardTraceEventsToMarkers(context);
    }
    wireTraceVisuals(context, receiver);
    if (!markers)
        return;
    wireMarkerSelectionAndMoves(context, receiver);
    wireMarkerPlacement(context, receiver);
    wireMarkerLifecycle(context, receiver);
    attachMarkerCoupler(context, receiver);
}

// Connects requests made on the plot to the static actions of PlotContextManager. The first two
// slots look at the live context through its pointer, so the context must outlive the connections.
void connectPlotActions(PlotContextManager *manager, RectPlotContext *context, QObject *receiver,
                        bool memoryPlot)
{
    if (!manager || !context || !context->display)
        return;
    RectPlotContext *c = context;
    RectangularDisplay *display = c->display;
    QObject::connect(display, &RectangularDisplay::createMarkerRequested, receiver,
                     [c](double key) { PlotContextManager::placeMarkerAtStimulus(*c, key); });
    QObject::connect(display, &RectangularDisplay::markerTraceChangeRequested, receiver,
                     [c](int target) { PlotContextManager::moveSelectedMarkerToTrace(*c, target); });
    if (Graph::TabletGraphSettingsManager *settings = display->tabletGraphSettingsManager()) {
        // The peak search works on a copy taken now; members stored in the context afterwards are
        // not seen by it.
        const RectPlotContext copy = *c;
        QObject::connect(settings, &Graph::TabletGraphSettingsManager::peakSearchSig, receiver,
                         [copy] { PlotContextManager::markActiveTracePeak(copy); });
    }
    // The memory plot is left out, so a change of its discrete mode does not set the mode the
    // manager keeps for the plots.
    if (!memoryPlot && c->markerManager)
        QObject::connect(c->markerManager, &MarkerManager::discreteModeChanged, manager,
                         &PlotContextManager::setMarkerDiscreteMode);
}

// Call it after wirePlotMarkers, which stores the coupler in the context; before that the cast
// yields null and the controller gets no coupler. A null context still returns a controller, one
// without any models, so callers need no null check.
MarkerSearchController *createMarkerSearchController(RectPlotContext *context, QObject *parent)
{
    if (!context)
        return new MarkerSearchController(nullptr, nullptr, nullptr, nullptr, parent);
    auto *controller =
        new MarkerSearchController(context->display, context->traceManager, context->markerManager,
                                   qobject_cast<MarkerCoupler *>(context->markerCoupler), parent);
    context->markerSearch = controller;
    QPointer<RectangularDisplay> display(context->display);
    // The controller asks for the axis mode when it needs it and does not keep a value that a
    // sweep change would outdate. Once the display is gone the reader returns 0.
    controller->setSweepTypeReader([display] { return display ? int(display->xAxisMode()) : 0; });
    return controller;
}
