/*
 * Builds the plots and the separate memory plot, then passes axes, sweeps and settings on to them.
 * createContexts() makes a display with its trace and marker managers for each plot, wires them up
 * and leaves the settings pages to be built on demand. Trace frames reach the plots' trace
 * managers and displays between the start and end of a replot batch. Changes of traces, layout or
 * page queue a recomputation of two published values, the required S-parameter mask and the need
 * for authoritative frames, which are emitted only when they differ from the last ones.
 */
#include "display/contexts/plotcontextmanager.h"

#include "display/contexts/plotmarkerwiring.h"
#include "display/interaction/interactiverectangulardisplay.h"
#include "display/legends/markerlegend.h"
#include "display/legends/rectangularlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "display/settings/plotsettingspages.h"
#include "display/settings/rectangulargraphsettingswidget.h"
#include "display/settings/rectangularprofile.h"
#include "markers/markermanager.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/settingsfiles.h"
#include "runtime/vnapropertymanager.h"
#include "runtime/windowsettings.h"
#include "traces/tdrcontroller.h"
#include "traces/tracelabels.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTimer>
#include <cmath>
#include <graph/layoutmanager.h>
#include <graph/layoutmanagerprofile.h>
#include <graph/tabletgraphsettingsmanager.h>
#include <presentation/theme/thememanager.h>
#include <presentation/widgets/rectangularbottomwidget.h>
#include <profilevalues/numprofile.h>
#include <profilevalues/profile.h>
#include <qcustomplot.h>

namespace {

// The id is part of the lookup of saved trace settings, so changing it detaches a plot from what
// was stored for it. The number is the S-parameter that the first trace starts with.
const PlotDescriptor kPlots[PlotContextManager::PlotCount] = {
    {QStringLiteral("PlotA"), QStringLiteral("PlotA"), 1},
    {QStringLiteral("PlotB"), QStringLiteral("PlotB"), 4},
    {QStringLiteral("PlotC"), QStringLiteral("PlotC"), 8},
    {QStringLiteral("PlotD"), QStringLiteral("PlotD"), 2},
};

} // namespace

const PlotDescriptor &PlotContextManager::descriptor(int index)
{
    // Out-of-range indexes are clamped, so -1 gives the first plot and 99 the last. context()
    // returns null for the same indexes.
    return kPlots[qBound(0, index, PlotCount - 1)];
}

QMap<int, QString> PlotContextManager::traceFormatNames()
{
    return plotTraceFormatNames();
}

PlotContextManager::PlotContextManager(QObject *parent) : QObject(parent)
{
    // Registered under this name so that the mask signal can also cross a queued connection, where
    // Qt has to look up the argument type by name.
    qRegisterMetaType<uint8_t>("uint8_t");
    // The profiles hold no value of their own: they write through the setters and read the
    // members. A change made on a settings page and one made in code therefore end up in the same
    // place.
    m_smoothEnableProfile = new Profile::Profile<bool>([this](const bool &v) { setSmoothingEnabled(v); },
                                                       [this] { return m_smoothingEnabled; });
    m_smoothEnableProfile->setParent(this);
    m_smoothEnableProfile->setVisible(false);
    m_weightedSmoothProfile = new Profile::Profile<bool>([this](const bool &v) { setDoubleSmoothing(v); },
                                                         [this] { return m_doubleSmoothing; });
    m_weightedSmoothProfile->setParent(this);
    m_weightedSmoothProfile->setVisible(false);
    m_pchipSmoothProfile =
        new Profile::Profile<bool>([this](const bool &v) { setSmoothCurveInterpolation(v); },
                                   [this] { return m_smoothCurveInterpolation; });
    m_pchipSmoothProfile->setParent(this);
    m_smoothingApertureProfile = new Profile::NumProfile<double>(
        [this](const double &v) { setSmoothingAperture(v); }, [this] { return m_smoothingAperture; });
    m_smoothingApertureProfile->setParent(this);
    m_smoothingApertureProfile->setUnitType(Profile::NumProfileUnitType(16));
    m_smoothingApertureProfile->setDecimals(1);
    m_smoothingApertureProfile->setMinimum(0.0);
    // The same limits as in setSmoothingAperture(), which clamps again because it can also be
    // called directly.
    m_smoothingApertureProfile->setMaximum(25.0);
    m_smoothingApertureProfile->setStepPolicy(Profile::NumProfile<double>::StepFixed, 0.1);
    m_smoothingApertureProfile->setVisible(false);
}

PlotContextManager::~PlotContextManager() = default;

// Skips contexts without a display. Without withMemory the memory plot is left out, which is what
// the calls for live sweep data and progress want.
template <typename F> void PlotContextManager::forDisplays(bool withMemory, F f)
{
    for (RectPlotContext &c : m_contexts)
        if (c.display)
            f(c.display);
    if (withMemory && m_memoryContext.display)
        f(m_memoryContext.display);
}

void PlotContextManager::createContexts(VnaAsyncConfigurator *configurator, QWidget *parent, QWidget *host)
{
    if (!host)
        host = parent;
    m_tdrController = new TdrController(configurator, this);
    for (int i = 0; i < PlotCount; ++i) {
        createContext(m_contexts[i], i, kPlots[i], configurator, parent, host, false);
        // The index is captured by value, as the loop variable is gone by the time the function is
        // called. Visibility is read at each call and not fixed here.
        m_tdrController->attachTraceManager(m_contexts[i].traceManager, [this, i]() {
            return m_plotPageActive && m_contexts[i].display && m_contexts[i].display->isVisible();
        });
    }
    // Index 0 only selects the palette rotation here, so the memory plot gets the same colours as
    // the first plot. Its pages go to m_memoryPages because of the last argument.
    createContext(m_memoryContext, 0,
                  PlotDescriptor{QStringLiteral("Plot memory"), QStringLiteral("PlotMemory"), 1},
                  configurator, parent, host, true);
    // Nothing has been emitted yet, so these two send the first values even if they are zero and
    // false. Receivers connected before control returns to the event loop still get them.
    queueMaskRefresh();
    queueAuthoritativeRefresh();
}

void PlotContextManager::createContext(RectPlotContext &context, int index, const PlotDescriptor &descriptor,
                                       VnaAsyncConfigurator *configurator, QWidget *parent, QWidget *host,
                                       bool memory)
{
    context.display = new InteractiveRectangularDisplay(parent);
    RectangularDisplay *display = context.display;
    display->setTouchGesturesEnabled(m_touchGesturesEnabled);
    display->setSmoothCurveInterpolation(m_smoothCurveInterpolation);
    display->setSmoothingAperture(m_smoothingAperture);
    display->setDisplayName(
        QCoreApplication::translate("PlotContextManager", descriptor.title.toUtf8().constData()));
    // The plot's models live as long as the display that draws them; the markers, which refer
    // to the traces, are made first so that they also go first.
    context.markerManager = new MarkerManager(display);
    context.traceManager = new TraceManager(display);
    TraceManager *traces = context.traceManager;
    // The memory plot is not connected, because both published values are computed from m_contexts
    // alone.
    if (!memory) {
        connect(display, &RectangularDisplay::limitConfigurationChanged, this,
                &PlotContextManager::limitConfigurationChanged);
        // The mask counts live traces only, so a change to a memory trace cannot alter it.
        auto maskUnlessMemory = [this, traces](int id) {
            if (!traces->isMemoryTrace(id))
                queueMaskRefresh();
        };
        connect(traces, &TraceManager::traceEnabledChanged, this,
                [maskUnlessMemory](int id, bool) { maskUnlessMemory(id); });
        connect(traces, &TraceManager::traceDisplayVisibilityChanged, this,
                [maskUnlessMemory](int id, bool) { maskUnlessMemory(id); });
        connect(traces, &TraceManager::traceSParamChanged, this,
                [maskUnlessMemory](int id, VnaAsyncConfigurator::SParam) { maskUnlessMemory(id); });
        connect(traces, &TraceManager::traceAdded, this, maskUnlessMemory);
        connect(traces, &TraceManager::progressiveMemoryCaptureStateChanged, this,
                [this](int, bool) { queueMaskRefresh(); });
        // The trace still exists when this signal arrives. The refreshes run later from the event
        // loop, when the removal has been carried out and the trace is no longer counted.
        connect(traces, &TraceManager::traceAboutToBeRemoved, this, [this, traces](int id) {
            if (!traces->isMemoryTrace(id)) {
                queueMaskRefresh();
                queueAuthoritativeRefresh();
            }
        });
        connect(traces, &TraceManager::dataMemoryMathStateChanged, this,
                [this](int, bool) { queueAuthoritativeRefresh(); });
    }
    context.markerManager->setReferenceConversionPolicy(0);
    context.markerManager->setDiscreteMode(m_markerDiscreteMode);

    QVector<QColor> traceColors = Controls::ThemeManager::instance()->getTracePalette();
    QVector<QColor> memoryColors = Controls::ThemeManager::instance()->getMemoryTracePalette();
    traceColors = DisplayMath::rotatedPalette(traceColors, index);
    memoryColors = DisplayMath::rotatedPalette(memoryColors, index);
    context.palette = traceColors + memoryColors;
    // Live and memory colours share one list, and this count marks the boundary: with 4 live
    // colours, the memory colours start at entry 4.
    context.traceColorCount = traceColors.size();

    // From here on the address of the context is kept by others, among them the marker legend and
    // the page builder, so a context must not be moved or copied elsewhere while its display
    // exists.
    connectPlotMarkers(&context, host);
    connectPlotActions(this, &context, host, memory);

    {
        using namespace WindowSettings;
        const SettingsFile settings(applicationSettingsFilePath());
        // The display's own value is passed as the fallback, so a missing setting leaves the
        // tolerance as it was.
        display->setActiveTraceDoubleClickYTolerancePx(readSetting(
            settings, ActiveTraceDoubleClickYTolerancePx, display->activeTraceDoubleClickYTolerancePx()));
        display->setDoubleClickPeakHalfWidthPx(
            readSetting(settings, DoubleClickPeakHalfWidthPx, display->doubleClickPeakHalfWidthPx()));
        display->setMarkerHitTolerancePx(
            readSetting(settings, MarkerHitTolerancePx, display->markerHitTolerancePx()));
    }

    applyTraceDescriptions(traces, buildTraceDescriptions(descriptor.id, descriptor.defaultSParam));
    // The descriptions enable the first trace, so the live traces have to be switched off again
    // for the memory plot to start without them.
    if (memory) {
        for (int id : traces->liveTraceIds())
            traces->setTraceEnabled(id, false);
    }
    // Matches the four descriptions that buildTraceDescriptions() returns, one trace each.
    for (int id = 1; id <= 4; ++id)
        addAvailableMarkers(&context, id, 10);
    if (configurator) {
        connect(display, &RectangularDisplay::requestDeviceFrequencyCenterSpan, configurator,
                [configurator](double centre, double span) {
                    configurator->setFrequencyCenterSpan(centre, span);
                });
        MarkerManager *markers = context.markerManager;
        // The marker manager is the receiver, so the connection ends with it and the captured
        // pointer is not used after its deletion.
        connect(configurator, &VnaAsyncConfigurator::appliedConfigChanged, markers,
                [markers](const VnaAsyncConfigurator::AppliedConfig &config) {
                    markers->applySweepConfig(config);
                });
    }
    MarkerManager *markers = context.markerManager;
    // The marker manager is a child of the display that sends this signal, so the captured pointer
    // lasts as long as the signal can be sent by a live display.
    connect(display, &RectangularDisplay::clearAllMarkersRequested, host,
            [markers]() { markers->deActiveAllMarkers(); });

    deferSettingsPages(context, memory ? m_memoryPages : m_pages[size_t(index)], parent);

    auto *bottom = new RectangularBottomWidget();
    display->setBottomWidget(bottom);
    display->showLabelsFromPictures(bottom);
    display->setSweepTimeLabelVisible(false);

    display->setRightWidget(new RectangularLegend(context.palette, display));
    display->setMarkerLegend(new MarkerLegend(&context, display));
    if (memory)
        display->hide();
}

void PlotContextManager::deferSettingsPages(RectPlotContext &context, PlotSettingsPages &pages,
                                            QWidget *parent)
{
    Graph::TabletGraphSettingsManager *settings = context.display->tabletGraphSettingsManager();
    // Without a settings manager there is nothing that could ask for the pages later, so they are
    // built at once.
    if (!settings) {
        pages = createPlotSettingsPages(this, &context, parent);
        bindGraphPage(pages.graphPage);
        return;
    }
    // The pages read the plot's state when they are made; what changed before is theirs then.
    // The settings manager goes with the display, the contexts and page records with this.
    QPointer<PlotContextManager> self(this);
    QPointer<QWidget> host(parent);
    RectPlotContext *plot = &context;
    PlotSettingsPages *record = &pages;
    settings->setPageBuilder([self, host, plot, record] {
        // The display belongs to the parent widget and may outlive this manager. plot and record
        // point into the manager, so this test has to come before they are used.
        if (!self)
            return;
        *record = createPlotSettingsPages(self, plot, host);
        self->bindGraphPage(record->graphPage);
        if (record->profile)
            record->profile->refresh();
    });
}

void PlotContextManager::bindGraphPage(RectangularGraphSettingsWidget *page) const
{
    if (!page)
        return;
    page->bindSmoothing(m_smoothEnableProfile);
    page->bindWeightedSmoothing(m_weightedSmoothProfile);
    page->bindPchipSmoothing(m_pchipSmoothProfile);
    page->bindSmoothingAperture(m_smoothingApertureProfile);
    // If the layout profile is not known yet, setLayoutProfile() hands it to the pages that
    // already exist.
    if (m_layoutProfile)
        page->setLayoutProfile(m_layoutProfile);
}

// Only makes the connections and sends no current value. A receiver connected after the first
// emission hears nothing until a value changes or refreshRequiredSParamMask() is called.
void PlotContextManager::connectFramePresentation(DeviceConnectionHandler *handler,
                                                  VnaPropertyManager *properties)
{
    if (handler)
        connect(this, &PlotContextManager::authoritativeTraceFramesRequiredChanged, handler,
                &DeviceConnectionHandler::handleAuthoritativeFramesRequiredChanged);
    if (properties)
        connect(this, &PlotContextManager::requiredSParamMaskChanged, properties,
                [properties](uint8_t mask) { properties->setSParamMask(mask); });
}

PlotSettingsPages PlotContextManager::settingsPages(int index) const
{
    // The cast turns a negative index into a very large number, so one comparison catches both
    // ends. Every index outside the plots stands for the memory plot.
    const bool memory = unsigned(index) >= unsigned(PlotCount);
    const RectPlotContext &context = memory ? m_memoryContext : m_contexts[size_t(index)];
    if (context.display)
        if (Graph::TabletGraphSettingsManager *settings = context.display->tabletGraphSettingsManager())
            settings->pages(); // builds them when they are still to be made
    return memory ? m_memoryPages : m_pages[size_t(index)];
}

RectPlotContext *PlotContextManager::context(int index)
{
    if (unsigned(index) >= unsigned(PlotCount))
        return nullptr;
    return &m_contexts[size_t(index)];
}

RectPlotContext *PlotContextManager::contextForDisplay(RectangularDisplay *display)
{
    for (RectPlotContext &c : m_contexts)
        if (c.display == display)
            return &c;
    if (m_memoryContext.display == display)
        return &m_memoryContext;
    return nullptr;
}

void PlotContextManager::forEachContext(const std::function<void(RectPlotContext &)> &action)
{
    for (RectPlotContext &c : m_contexts)
        action(c);
}

int PlotContextManager::visibleContextCount() const
{
    int n = 0;
    for (const RectPlotContext &c : m_contexts)
        n += c.display && c.display->isVisible() ? 1 : 0;
    n += m_memoryContext.display && m_memoryContext.display->isVisible() ? 1 : 0;
    return n;
}

void PlotContextManager::setLayoutManager(Graph::LayoutManager *manager)
{
    // The same manager again would only repeat the connection, and each change would then be
    // handled twice.
    if (manager == m_layoutManager)
        return;
    if (m_layoutManager)
        disconnect(m_layoutManager, &Graph::LayoutManager::visibleGraphsChanged, this,
                   &PlotContextManager::onVisibleGraphsChanged);
    m_layoutManager = manager;
    // The list is taken from the new manager right away, so the next change is compared with its
    // graphs and not with those of the previous manager.
    m_activeGraphs.clear();
    if (manager) {
        m_activeGraphs = manager->activeGraphs();
        connect(manager, &Graph::LayoutManager::visibleGraphsChanged, this,
                &PlotContextManager::onVisibleGraphsChanged);
    }
    queueMaskRefresh();
}

void PlotContextManager::setLayoutProfile(Graph::LayoutManagerProifle *profile)
{
    // Pages still to be made take it when they are made.
    m_layoutProfile = profile;
    auto bind = [profile](RectangularDisplay *display) {
        Graph::TabletGraphSettingsManager *settings = display->tabletGraphSettingsManager();
        // Asking for pages() would build them, so displays whose pages are not made yet are left
        // alone here.
        if (!settings || !settings->isInitialized())
            return;
        const QList<QWidget *> pages = settings->pages();
        if (auto *graphPage = qobject_cast<RectangularGraphSettingsWidget *>(pages.value(0)))
            graphPage->setLayoutProfile(profile);
    };
    forDisplays(true, bind);
}

void PlotContextManager::onVisibleGraphsChanged()
{
    const QList<Graph::AbstractGraph *> now =
        m_layoutManager ? m_layoutManager->activeGraphs() : QList<Graph::AbstractGraph *>();
    // A progressive capture ends when its plot goes from shown to not shown. The comparison needs
    // the previous list, so m_activeGraphs may be replaced only after this loop.
    for (RectPlotContext &c : m_contexts) {
        if (c.display && c.traceManager && m_activeGraphs.contains(c.display) && !now.contains(c.display))
            c.traceManager->stopProgressiveMemoryCaptures();
    }
    if (now != m_activeGraphs)
        m_activeGraphs = now;
    queueMaskRefresh();
}

void PlotContextManager::setTouchGesturesEnabled(bool on)
{
    // Stored as well as passed on, because createContext() reads it for displays made later.
    // setRenderThrottled() and setPerformanceOverlayVisible() reach only the displays that exist
    // at the time.
    m_touchGesturesEnabled = on;
    forDisplays(true, [on](RectangularDisplay *d) { d->setTouchGesturesEnabled(on); });
}

void PlotContextManager::setRenderThrottled(bool on)
{
    forDisplays(true, [on](RectangularDisplay *d) { d->setRenderThrottled(on); });
}

void PlotContextManager::setPerformanceOverlayVisible(bool on)
{
    forDisplays(true, [on](RectangularDisplay *d) { d->setPerformanceOverlayVisible(on); });
}

void PlotContextManager::setPlotPageActive(bool active)
{
    if (active == m_plotPageActive)
        return;
    m_plotPageActive = active;
    // With the page inactive no plot counts as active, so the mask drops to 0 until the page
    // returns.
    queueMaskRefresh();
}

void PlotContextManager::autoscaleAllPlots()
{
    for (RectPlotContext &c : m_contexts) {
        if (!c.traceManager)
            continue;
        // Traces that are not drawn keep their scale, and Smith formats are left out here as in
        // resetAllPlotScales().
        for (int id : c.traceManager->traceIds())
            if (c.traceManager->findTrace(id) && c.traceManager->isTraceRenderVisible(id) &&
                !TraceManager::isSmithFormat(c.traceManager->traceFormat(id)))
                c.traceManager->autoscaleTrace(id);
    }
}

void PlotContextManager::resetAllPlotScales()
{
    for (RectPlotContext &c : m_contexts) {
        if (!c.traceManager)
            continue;
        for (int id : c.traceManager->traceIds()) {
            const int format = c.traceManager->traceFormat(id);
            if (TraceManager::isSmithFormat(format))
                continue;
            // Starting values of 0 and 10 per division, which stand for any that the call below
            // leaves unset.
            double ref = 0.0, scale = 10.0;
            TraceManager::defaultScaleForFormat(format, ref, scale);
            c.traceManager->setRefLevel(id, ref);
            c.traceManager->setScale(id, scale);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Published values

uint8_t PlotContextManager::computeRequiredSParamMask() const
{
    const QList<Graph::AbstractGraph *> active =
        m_layoutManager ? m_layoutManager->activeGraphs() : QList<Graph::AbstractGraph *>();
    uint8_t mask = 0;
    for (const RectPlotContext &c : m_contexts) {
        if (!c.traceManager)
            continue;
        // Without a layout manager there is no list to check against, so the active page alone
        // decides.
        const bool plotActive =
            m_plotPageActive && (!m_layoutManager || (c.display && active.contains(c.display)));
        if (!plotActive)
            continue;
        for (int id : c.traceManager->liveTraceIds()) {
            if (!c.traceManager->isTraceEnabled(id))
                continue;
            const bool shownOrTdr =
                c.traceManager->isTraceRenderVisible(id) || c.traceManager->isTdrEnabled(id);
            // A running capture still needs its data while the trace is hidden, so it keeps the
            // S-parameter in the mask. Example: shown traces with values 1 and 4 give 1 | 4 = 5,
            // and a hidden one with value 8, without TDR or capture, adds nothing.
            const bool capture = c.traceManager->isProgressiveMemoryCaptureActive(id);
            if (shownOrTdr || capture)
                mask |= uint8_t(c.traceManager->traceSParam(id));
        }
    }
    return mask;
}

// Computes and emits at once, even if the mask is unchanged. Storing the value keeps a refresh
// that is still queued silent unless the mask changes in between.
void PlotContextManager::refreshRequiredSParamMask()
{
    m_lastMask = computeRequiredSParamMask();
    m_maskEmitted = true;
    emit requiredSParamMaskChanged(m_lastMask);
}

// Visibility plays no part: one live trace with data and memory math is enough, also on a plot
// that is not shown.
bool PlotContextManager::isAuthoritativeMathRequired() const
{
    for (const RectPlotContext &c : m_contexts) {
        if (!c.traceManager)
            continue;
        for (int id : c.traceManager->liveTraceIds())
            if (c.traceManager->isDataMemoryMathEnabled(id))
                return true;
    }
    return false;
}

void PlotContextManager::queueMaskRefresh()
{
    if (m_maskRefreshQueued)
        return;
    m_maskRefreshQueued = true;
    // The zero timer runs once the current handlers have returned, so a series of trace changes
    // costs one computation and sends no intermediate masks. With this as the context object, the
    // call is dropped if the manager is destroyed first.
    QTimer::singleShot(0, this, [this]() {
        // Cleared before the signal goes out, so that a receiver which changes a trace can queue
        // the next refresh.
        m_maskRefreshQueued = false;
        const uint8_t mask = computeRequiredSParamMask();
        // The flag is needed for the first run, when the computed mask could happen to equal the
        // initial m_lastMask and would not be sent.
        if (m_maskEmitted && mask == m_lastMask)
            return;
        m_lastMask = mask;
        m_maskEmitted = true;
        emit requiredSParamMaskChanged(mask);
    });
}

void PlotContextManager::queueAuthoritativeRefresh()
{
    if (m_authoritativeRefreshQueued)
        return;
    // Has its own flag and last value, so the two refreshes can be queued and sent independently
    // of each other.
    m_authoritativeRefreshQueued = true;
    QTimer::singleShot(0, this, [this]() {
        m_authoritativeRefreshQueued = false;
        const bool value = isAuthoritativeMathRequired();
        if (m_authoritativeEmitted && value == m_lastAuthoritative)
            return;
        m_lastAuthoritative = value;
        m_authoritativeEmitted = true;
        emit authoritativeTraceFramesRequiredChanged(value);
    });
}

// ---------------------------------------------------------------------------------------------
// Frames

void PlotContextManager::applyPresentationSnapshot(const QVector<TraceFrame> &snapshot, bool stopCaptures)
{
    if (snapshot.isEmpty())
        return;
    // Captures end before the snapshot is applied, so that its data does not go into a capture
    // still in progress.
    if (stopCaptures)
        for (RectPlotContext &c : m_contexts)
            if (c.traceManager)
                c.traceManager->stopProgressiveMemoryCaptures();
    // Opens a batch on every plot display, to be closed by the matching call at the end. An early
    // return added in between would leave the displays with an open batch.
    forDisplays(false, [](RectangularDisplay *d) { d->beginReplotBatch(true); });
    for (RectPlotContext &c : m_contexts) {
        if (c.traceManager)
            c.traceManager->applySweepSnapshot(snapshot);
        if (c.display)
            c.display->applyPresentationSnapshot(snapshot);
    }
    forDisplays(false, [](RectangularDisplay *d) { d->endReplotBatch(true); });
}

void PlotContextManager::applyTraceFrames(const QVector<TraceFrame> &frames, bool complete)
{
    if (frames.isEmpty())
        return;
    forDisplays(false, [complete](RectangularDisplay *d) { d->beginReplotBatch(complete); });
    for (RectPlotContext &c : m_contexts) {
        if (c.display) {
            // Runs before the new data goes in, so that clearing cannot affect what this batch
            // brings.
            c.display->clearStaleTraces(frames);
            c.display->countCompleteSnapshot(frames);
        }
        if (c.traceManager)
            c.traceManager->applyTraceDataBatch(frames);
    }
    forDisplays(false, [](RectangularDisplay *d) { d->endReplotBatch(true); });
}

void PlotContextManager::handleTdrResult(const VnaAsyncConfigurator::StreamingFrame &frame)
{
    // There is no controller before createContexts(), and results arriving that early are dropped.
    if (m_tdrController)
        m_tdrController->handleStreamFrame(frame);
}

double PlotContextManager::totalReplotTime() const
{
    double total = 0.0;
    auto add = [&total](RectangularDisplay *d) {
        // Hidden displays are left out, so the sum covers only the plots on screen, including the
        // memory plot if it is shown.
        if (d && d->isVisible())
            total += d->replotTime(true);
    };
    for (const RectPlotContext &c : m_contexts)
        add(c.display);
    add(m_memoryContext.display);
    return total;
}

void PlotContextManager::resetTracesForNewSweep()
{
    // TDR results belong to the sweep that is ending, so they are invalidated together with the
    // live data and show this text meanwhile.
    if (m_tdrController)
        m_tdrController->invalidateAll(tr("Waiting for a complete sweep"), false);
    for (RectPlotContext &c : m_contexts)
        if (c.traceManager)
            c.traceManager->clearLiveData();
    if (m_memoryContext.traceManager)
        m_memoryContext.traceManager->clearLiveData();
}

// Differs from resetTracesForNewSweep() in calling clearAllData() instead of clearLiveData(); the
// memory plot is included in both.
void PlotContextManager::clearTracesForNewSweep()
{
    if (m_tdrController)
        m_tdrController->invalidateAll(tr("Waiting for a complete sweep"), false);
    for (RectPlotContext &c : m_contexts)
        if (c.traceManager)
            c.traceManager->clearAllData();
    if (m_memoryContext.traceManager)
        m_memoryContext.traceManager->clearAllData();
}

void PlotContextManager::resetTraceData()
{
    for (RectPlotContext &c : m_contexts)
        if (c.traceManager)
            c.traceManager->stopProgressiveMemoryCaptures();
}

void PlotContextManager::setSweepProgress(double position, bool flag, bool value)
{
    // Progress belongs to the running sweep, so the memory plot does not receive it. The axis
    // setters below do include it, which keeps its axis in step with the plots.
    forDisplays(false, [=](RectangularDisplay *d) { d->setSweepProgress(position, flag, int(value)); });
}

void PlotContextManager::setSweepMetrics(double speed, double time)
{
    forDisplays(false, [=](RectangularDisplay *d) { d->setSweepMetrics(speed, time); });
}

void PlotContextManager::setFrequencySweepAxis(double start, double stop, bool log)
{
    forDisplays(true, [=](RectangularDisplay *d) { d->setFrequencySweepAxis(start, stop, log); });
}

void PlotContextManager::setPowerSweepAxis(double start, double stop, quint32 points)
{
    forDisplays(true, [=](RectangularDisplay *d) { d->setPowerSweepAxis(start, stop, int(points)); });
}

void PlotContextManager::setCwAxis()
{
    forDisplays(true, [](RectangularDisplay *d) { d->setCwAxis(); });
}

void PlotContextManager::setCwTimeOffset(double seconds)
{
    forDisplays(true, [=](RectangularDisplay *d) { d->setCwTimeOffset(seconds); });
}

void PlotContextManager::setCwPointInterval(double seconds)
{
    forDisplays(true, [=](RectangularDisplay *d) { d->setCwPointInterval(seconds); });
}

void PlotContextManager::setCwPointCount(int points)
{
    forDisplays(true, [=](RectangularDisplay *d) { d->setCwPointCount(points); });
}

void PlotContextManager::setProgressiveRenderingEnabled(bool enabled)
{
    forDisplays(false, [=](RectangularDisplay *d) { d->setProgressiveRenderingEnabled(enabled); });
}

void PlotContextManager::setSweepProgressVisible(bool visible)
{
    forDisplays(false, [=](RectangularDisplay *d) { d->setSweepProgressVisible(visible); });
}

void PlotContextManager::completeProgressiveSweep()
{
    forDisplays(false, [](RectangularDisplay *d) { d->completeProgressiveSweep(); });
}

void PlotContextManager::resetProgressiveCurves()
{
    forDisplays(false, [](RectangularDisplay *d) { d->resetProgressiveCurves(); });
}

void PlotContextManager::applySweepType(TraceManager::SweepType sweepType, bool changed, int origin)
{
    for (RectPlotContext &c : m_contexts)
        if (c.traceManager)
            c.traceManager->applySweepType(sweepType, changed, origin);
    if (m_memoryContext.traceManager)
        m_memoryContext.traceManager->applySweepType(sweepType, changed, origin);
}

// ---------------------------------------------------------------------------------------------
// Free functions

void applyAxisFrameMode(QCPAxis *keyAxis, QCPAxis *valueAxis, bool rectangular)
{
    if (keyAxis) {
        // The key axis line stays visible in both modes, while its ticks and grid appear only in
        // rectangular mode. In the other mode the value axis joins it as a bare line.
        keyAxis->setVisible(true);
        keyAxis->setTicks(rectangular);
        keyAxis->grid()->setVisible(rectangular);
    }
    if (valueAxis) {
        // Copies the key axis pen so that the two lines look alike; this needs both axes.
        if (!rectangular && keyAxis)
            valueAxis->setBasePen(keyAxis->basePen());
        valueAxis->setVisible(!rectangular);
        valueAxis->setTicks(false);
        valueAxis->setTickLabels(false);
        valueAxis->grid()->setVisible(false);
    }
}

QVector<TraceDescription> buildTraceDescriptions(const QString &group, int defaultSParam)
{
    using SParam = VnaAsyncConfigurator::SParam;
    const SettingsFile settings(applicationSettingsFilePath());
    // The default comes first and the others keep their fixed order. With S21 as the default the
    // traces start as S21, S11, S12, S22.
    QVector<SParam> order{SParam(defaultSParam)};
    for (SParam s : {SParam::S11, SParam::S21, SParam::S12, SParam::S22})
        if (s != SParam(defaultSParam))
            order.append(s);
    const QMetaEnum formats = QMetaEnum::fromType<TraceManager::TraceDataFormat>();
    const QMetaEnum sParams = QMetaEnum::fromType<VnaAsyncConfigurator::SParam>();
    QVector<TraceDescription> out;
    for (int n = 1; n <= 4; ++n) {
        TraceDescription d;
        d.sParam = order.at(n - 1);
        d.format = TraceManager::FormatMagnitudeDb;
        d.refLevel = 0.0;
        d.scale = 10.0;
        d.divisions = 10;
        bool ok = false;
        const QString formatText = readSetting(settings, WindowSettings::plotTraceFormat(group, n));
        // The settings hold the enumerator's name. An empty or unknown name leaves ok false, and
        // the default assigned above stays.
        const int format =
            formatText.isEmpty() ? -1 : formats.keyToValue(formatText.toLatin1().constData(), &ok);
        if (ok && format >= 0)
            d.format = TraceManager::TraceDataFormat(format);
        // Reset because an empty text skips the lookup, and a success from the format would
        // otherwise count for the S-parameter too.
        ok = false;
        const QString sParamText = readSetting(settings, WindowSettings::plotTraceSParam(group, n));
        const int sParam =
            sParamText.isEmpty() ? -1 : sParams.keyToValue(sParamText.toLatin1().constData(), &ok);
        // Unlike a format, where 0 is accepted, an S-parameter has to be greater than 0, since it
        // serves as bits in the mask.
        if (ok && sParam > 0)
            d.sParam = SParam(sParam);
        // Comes after both settings have been applied, because the scale is chosen by the final
        // S-parameter and format.
        TraceManager::defaultDisplayScale(d.sParam, d.format, d.refLevel, d.scale, d.divisions, d.refPosDiv);
        out.append(d);
    }
    return out;
}

void applyTraceDescriptions(TraceManager *manager, const QVector<TraceDescription> &descriptions)
{
    if (!manager)
        return;
    QVector<int> ids = manager->liveTraceIds();
    // Sorted so that description k goes to the trace with the k-th lowest id, whatever order the
    // manager returns.
    std::sort(ids.begin(), ids.end());
    // The number of ids is also the index of the next description without a trace: with 2 traces
    // and 4 descriptions, entries 2 and 3 are added.
    while (ids.size() < descriptions.size()) {
        const int id = manager->addTrace(descriptions.at(ids.size()));
        // Stops when no trace could be added; the list would not grow and the loop would not end.
        if (id <= 0)
            break;
        ids.append(id);
        std::sort(ids.begin(), ids.end());
    }
    // Covers both mismatches: descriptions without a trace are dropped, and surplus live traces
    // keep their settings.
    const int count = std::min(descriptions.size(), ids.size());
    for (int k = 0; k < count; ++k) {
        const TraceDescription &d = descriptions.at(k);
        const int id = ids.at(k);
        manager->setTraceSParam(id, d.sParam);
        // The format is set before level, scale and reference position, so the values from the
        // description have the last word if a new format brings its own scale.
        manager->setTraceDisplayFormat(id, d.format);
        manager->setDivisions(id, d.divisions);
        manager->setRefLevel(id, d.refLevel);
        manager->setScale(id, d.scale);
        manager->setRefPosDiv(id, d.refPosDiv);
        // Only the trace with the lowest id starts enabled, and it is the one selected below.
        manager->setTraceEnabled(id, k == 0);
    }
    if (count > 0)
        manager->selectTrace(ids.first());
}
