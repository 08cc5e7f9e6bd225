/*
 * Runs the bandwidth and x-dB searches and keeps one state per trace with its settings, results
 * and the kind of the last valid search. A search takes a window of samples, computes, places up
 * to four result markers and stores the result; storing one kind withdraws the other. Signals from
 * the trace and marker managers withdraw results that no longer fit, but marker signals are
 * ignored while m_placing is set. The overlay shows the current trace only, so each change of
 * state or of trace has to update it.
 */
#include "markers/markersearchcontroller.h"

#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "markers/markersearchinternal.h"
#include "traces/tracemanager.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

using MarkerSearchInternal::isFiniteValue;
using MarkerSearchInternal::NaN;

// Takes the first direct child of the display that implements SearchResultView. The lookup happens
// once, so that child must exist before the controller is built; without one, the methods below do
// nothing.
BandwidthSearchOverlay::BandwidthSearchOverlay(QWidget *display, QObject *parent) : QObject(parent)
{
    if (!display)
        return;
    for (QObject *child : display->children()) {
        if (auto *view = dynamic_cast<SearchResultView *>(child)) {
            // Both pointers name the same object: the QObject side is tested before each call, the
            // interface side is called.
            m_legendObject = child;
            m_legend = view;
            break;
        }
    }
}

void BandwidthSearchOverlay::clear()
{
    if (m_legendObject)
        m_legend->clearSearchResults();
}

void BandwidthSearchOverlay::showBandwidthResult(const BandwidthSearchResult &result)
{
    if (m_legendObject)
        m_legend->setBandwidthSearchResult(result);
}

void BandwidthSearchOverlay::showXDbResult(const XDbSearchResult &result)
{
    if (m_legendObject)
        m_legend->setXDbSearchResult(result);
}

MarkerSearchController::MarkerSearchController(QWidget *display, TraceManager *traceManager,
                                               MarkerManager *markerManager, MarkerCoupler *coupler,
                                               QObject *parent)
    : QObject(parent), m_display(display), m_traceManager(traceManager), m_markerManager(markerManager),
      m_coupler(coupler), m_sweepType([] { return 0; })
{
    // Registration lets the result types travel through queued signal connections.
    qRegisterMetaType<BandwidthSearchResult>();
    qRegisterMetaType<XDbSearchResult>();
    m_overlay = new BandwidthSearchOverlay(display, this);
    if (traceManager) {
        // A change to the distance axis withdraws the results of all traces; changing back
        // restores nothing.
        connect(traceManager, &TraceManager::axisDomainChanged, this, [this](bool distance) {
            if (!distance)
                return;
            // The keys are copied first, because clearing writes to m_states and emits signals
            // whose receivers may call back into this object.
            const QList<qint32> ids = m_states.keys();
            for (qint32 id : ids) {
                clearResult(id);
                clearXDbResult(id);
            }
            // Covers a current trace that has no state and was therefore not reached by the loop.
            m_overlay->clear();
        });
        connect(traceManager, &TraceManager::selectedTraceChanged, this,
                &MarkerSearchController::setCurrentTrace);
        connect(traceManager, &TraceManager::traceRemoved, this, &MarkerSearchController::onTraceRemoved);
        connect(traceManager, &TraceManager::traceDisplayFormatChanged, this,
                [this](int id, TraceManager::TraceDataFormat, TraceManager::TraceDataFormat) {
                    // A new display format changes the values the search was made on, so an
                    // available result is withdrawn. Looking it up with constFind avoids creating
                    // a state for a trace that was never searched.
                    auto it = m_states.constFind(id);
                    if (it == m_states.constEnd() || !it->resultAvailable)
                        return;
                    if (it->lastKind == SearchKind::Bandwidth)
                        clearResult(id);
                    else if (it->lastKind == SearchKind::XDb)
                        clearXDbResult(id);
                });
        m_currentTraceId = traceManager->activeTraceId();
    }
    if (markerManager) {
        connect(markerManager, &MarkerManager::markerIndicesChanged, this,
                [this](const QHash<int, double> &map) {
                    // The map's keys hold trace and marker in one number: 305 is marker 5 of trace
                    // 3.
                    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                        onMarkerChanged(it.key() / 100, it.key() % 100);
                });
        connect(markerManager, &MarkerManager::markerActiveChanged, this,
                [this](int c, int l, bool) { onMarkerChanged(c, l); });
        connect(markerManager, &MarkerManager::markerRemoved, this,
                [this](int c, int l) { onMarkerChanged(c, l); });
        connect(
            markerManager, &MarkerManager::markerTypeChanged, this,
            [this](int c, int l, MarkerTypeEnums::Type, MarkerTypeEnums::Type) { onMarkerChanged(c, l); });
        // While m_placing is set, the marker signals belong to the controller's own placement and
        // must not wipe the state being built.
        connect(markerManager, &MarkerManager::markersCleared, this, [this](int c) {
            if (!m_placing)
                resetTrace(c);
        });
        connect(markerManager, &MarkerManager::markerStatesReset, this, [this](int c) {
            if (!m_placing)
                resetTrace(c);
        });
        connect(markerManager, &MarkerManager::cleared, this, [this] {
            if (m_placing)
                return;
            const QList<qint32> ids = m_states.keys();
            for (qint32 id : ids)
                resetTrace(id);
        });
    }
    refreshOverlay();
}

// Creates the state on first use and stamps the trace id on both results, so that default-built
// ones carry it too. The reference points into m_states and must not be used after the trace is
// removed.
MarkerSearchController::TraceSearchState &MarkerSearchController::state(int traceId)
{
    auto it = m_states.find(traceId);
    if (it == m_states.end())
        it = m_states.insert(traceId, TraceSearchState{});
    it->result.traceId = traceId;
    it->xDbResult.traceId = traceId;
    return *it;
}

// Changing a setting stores and announces it but starts no search, so an earlier result stays
// until the next one.
void MarkerSearchController::setLevel(int traceId, double level)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    // NaN differs from itself, so without the second test setting NaN twice would emit the signal
    // twice.
    if (s.levelDb == level || (std::isnan(s.levelDb) && std::isnan(level)))
        return;
    s.levelDb = level;
    emit stateChanged(traceId);
}

void MarkerSearchController::setReference(int traceId, Reference reference)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.reference == reference)
        return;
    s.reference = reference;
    emit stateChanged(traceId);
}

// The x-dB search has its own level and reference, so the two searches can be set up independently
// on one trace.
void MarkerSearchController::setXDbLevel(int traceId, double level)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.xDbLevelDb == level || (std::isnan(s.xDbLevelDb) && std::isnan(level)))
        return;
    s.xDbLevelDb = level;
    emit stateChanged(traceId);
}

void MarkerSearchController::setXDbReference(int traceId, Reference reference)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.xDbReference == reference)
        return;
    s.xDbReference = reference;
    emit stateChanged(traceId);
}

void MarkerSearchController::setXDbDirection(int traceId, Direction direction)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.xDbDirection == direction)
        return;
    s.xDbDirection = direction;
    emit stateChanged(traceId);
}

// Reads without creating a state: an unknown trace yields the default settings.
BandwidthSearchSettings MarkerSearchController::searchSettings(int traceId) const
{
    BandwidthSearchSettings out;
    auto it = m_states.constFind(traceId);
    if (traceId >= 1 && it != m_states.constEnd()) {
        out.levelDb = it->levelDb;
        out.reference = it->reference;
    }
    return out;
}

XDbSearchSettings MarkerSearchController::xDbSettings(int traceId) const
{
    XDbSearchSettings out;
    auto it = m_states.constFind(traceId);
    if (traceId >= 1 && it != m_states.constEnd()) {
        out.levelDb = it->xDbLevelDb;
        out.reference = it->xDbReference;
        out.direction = it->xDbDirection;
    }
    return out;
}

// resultAvailable is shared by both kinds of search, so lastKind must confirm that it refers to
// this one.
bool MarkerSearchController::hasResult(int traceId) const
{
    auto it = m_states.constFind(traceId);
    return traceId >= 1 && it != m_states.constEnd() && it->lastKind == SearchKind::Bandwidth &&
           it->resultAvailable;
}

bool MarkerSearchController::hasXDbResult(int traceId) const
{
    auto it = m_states.constFind(traceId);
    return traceId >= 1 && it != m_states.constEnd() && it->lastKind == SearchKind::XDb &&
           it->resultAvailable;
}

// Also returns failed results, whose status tells the reason; hasResult tells whether the result
// counts. An unknown trace yields a default-built result.
BandwidthSearchResult MarkerSearchController::result(int traceId) const
{
    return m_states.value(traceId).result;
}

XDbSearchResult MarkerSearchController::xDbResult(int traceId) const
{
    return m_states.value(traceId).xDbResult;
}

quint64 MarkerSearchController::currentRevision(int traceId) const
{
    return m_traceManager ? m_traceManager->traceDataRevision(traceId) : 0;
}

// Has three outcomes: a full result with four markers, a partial one with just the reference
// marker when a crossing is missing, or a failure with the markers switched off. Each of them is
// stored and signalled.
void MarkerSearchController::search(int traceId)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    const TraceWindow w = buildTraceWindow(traceId);
    BandwidthSearchResult r;
    r.traceId = traceId;
    bool failure = true;
    if (w.status != SearchOk) {
        r.status = w.status;
        r.dataRevision = currentRevision(traceId);
    } else {
        // Stays NaN for a peak reference, where the computation does not read it.
        double refX = NaN;
        if (s.reference == Marker && !referenceMarkerX(traceId, w, refX)) {
            r.status = SearchMarkerUnavailable;
            r.dataRevision = w.dataRevision;
        } else {
            r = computeBandwidthSearch(w, s.levelDb, s.reference, refX);
            if (r.status == SearchOk) {
                // Each entry gives role, active flag and stimulus. The roles are 0 reference, 1
                // left edge, 2 right edge and 3 centre; onMarkerChanged relies on role 3 being the
                // centre.
                const ResultMarkerPlacement p{
                    {{0, true, r.referenceX}, {1, true, r.leftX}, {2, true, r.rightX}, {3, true, r.centerX}}};
                // The numbers count as a result only if their markers could be placed; otherwise
                // the status changes below and the failure path runs.
                if (placeResultMarkers(traceId, p)) {
                    XDbSearchResult none;
                    // Looked up anew after the placement instead of relying on the reference taken
                    // at the start.
                    TraceSearchState &st = state(traceId);
                    // Receivers hear that the x-dB result is gone before they hear of the new
                    // bandwidth result.
                    if (st.xDbShown || st.lastKind == SearchKind::XDb) {
                        st.xDbShown = false;
                        st.xDbResult = none;
                        emit xDbResultChanged(traceId, none, false);
                    }
                    st.xDbResult = none;
                    st.xDbResult.traceId = traceId;
                    st.result = r;
                    st.bandwidthShown = true;
                    st.resultAvailable = true;
                    st.lastKind = SearchKind::Bandwidth;
                    setResultMarkersExcluded(traceId, true);
                    if (traceId == m_currentTraceId)
                        m_overlay->showBandwidthResult(r);
                    emit resultChanged(traceId, r, true);
                    return;
                }
                r.status = SearchMarkerUnavailable;
            } else if ((r.status == SearchNoLeftCrossing || r.status == SearchNoRightCrossing ||
                        r.status == SearchNoCrossing) &&
                       isFiniteValue(r.referenceX)) {
                const ResultMarkerPlacement p{
                    {{0, true, r.referenceX}, {1, false, 0.0}, {2, false, 0.0}, {3, false, 0.0}}};
                // The markers are placed before storeResult runs, as its argument. The result then
                // counts as available, yet the overlay stays empty because there is no bandwidth
                // to show.
                storeResult(traceId, r, placeResultMarkers(traceId, p));
                failure = false;
            }
        }
    }
    if (failure) {
        // Switches off markers left from an earlier search, then stores the failed result so that
        // receivers learn its status.
        placeResultMarkers(traceId, inactivePlacement());
        storeResult(traceId, r, false);
    }
}

// Unlike the bandwidth search, this one accepts a missing crossing: a known reference is enough
// for an available result, and r.status tells which side is missing.
void MarkerSearchController::searchXDb(int traceId)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    const TraceWindow w = buildTraceWindow(traceId);
    XDbSearchResult r;
    r.traceId = traceId;
    // Set before the window is checked, so that a failed result also shows what was asked for.
    r.direction = s.xDbDirection;
    r.levelDb = s.xDbLevelDb;
    if (w.status != SearchOk) {
        r.status = w.status;
        r.dataRevision = currentRevision(traceId);
    } else {
        double refX = NaN;
        if (s.xDbReference == Marker && !referenceMarkerX(traceId, w, refX)) {
            r.status = SearchMarkerUnavailable;
            r.dataRevision = w.dataRevision;
        } else {
            r = computeXDbBandwidth(w, s.xDbLevelDb, s.xDbReference, s.xDbDirection, refX);
            if (isFiniteValue(r.referenceX) && isFiniteValue(r.referenceValue)) {
                // An edge marker is active if its side was asked for and found. With direction
                // Left, role 2 stays off; role 3 is off in each case, as this search has no
                // centre.
                const ResultMarkerPlacement p{{{0, true, r.referenceX},
                                               {1, s.xDbDirection != Right && isFiniteValue(r.leftX),
                                                isFiniteValue(r.leftX) ? r.leftX : 0.0},
                                               {2, s.xDbDirection != Left && isFiniteValue(r.rightX),
                                                isFiniteValue(r.rightX) ? r.rightX : 0.0},
                                               {3, false, 0.0}}};
                if (placeResultMarkers(traceId, p)) {
                    storeXDbResult(traceId, r, true);
                    return;
                }
                r.status = SearchMarkerUnavailable;
            }
        }
    }
    placeResultMarkers(traceId, inactivePlacement());
    storeXDbResult(traceId, r, false);
}

// Stores partial, failed and cleared bandwidth results; search() stores a full one itself, because
// that one is also shown in the overlay.
void MarkerSearchController::storeResult(int traceId, const BandwidthSearchResult &result, bool available)
{
    TraceSearchState &s = state(traceId);
    if (s.xDbShown || s.lastKind == SearchKind::XDb) {
        s.xDbShown = false;
        s.xDbResult = XDbSearchResult{};
        emit xDbResultChanged(traceId, s.xDbResult, false);
        s.xDbResult.traceId = traceId;
    }
    s.result = result;
    s.bandwidthShown = false;
    s.resultAvailable = available;
    // An unavailable result leaves no valid kind behind, so later marker changes find nothing to
    // withdraw.
    s.lastKind = available ? SearchKind::Bandwidth : SearchKind::None;
    setResultMarkersExcluded(traceId, available);
    if (traceId == m_currentTraceId)
        m_overlay->clear();
    emit resultChanged(traceId, result, available);
}

// Counterpart of storeResult for the x-dB search, used for successful results as well, which is
// why it may fill the overlay.
void MarkerSearchController::storeXDbResult(int traceId, const XDbSearchResult &result, bool available)
{
    TraceSearchState &s = state(traceId);
    if (s.bandwidthShown || s.lastKind == SearchKind::Bandwidth) {
        s.bandwidthShown = false;
        s.result = BandwidthSearchResult{};
        emit resultChanged(traceId, s.result, false);
        s.result.traceId = traceId;
    }
    s.xDbResult = result;
    // The overlay needs a reference point, so an available result without one is kept but not
    // shown.
    s.xDbShown = available && isFiniteValue(result.referenceX) && isFiniteValue(result.referenceValue);
    s.resultAvailable = available;
    s.lastKind = available ? SearchKind::XDb : SearchKind::None;
    setResultMarkersExcluded(traceId, available);
    if (traceId == m_currentTraceId) {
        if (s.xDbShown)
            m_overlay->showXDbResult(result);
        else
            m_overlay->clear();
    }
    emit xDbResultChanged(traceId, result, available);
}

// The markers go first, then the stored result. An x-dB result of the trace is withdrawn as well,
// since storeResult drops the other kind.
void MarkerSearchController::clearResult(int traceId)
{
    if (traceId < 1)
        return;
    placeResultMarkers(traceId, inactivePlacement());
    storeResult(traceId, BandwidthSearchResult{}, false);
}

void MarkerSearchController::clearXDbResult(int traceId)
{
    if (traceId < 1)
        return;
    placeResultMarkers(traceId, inactivePlacement());
    storeXDbResult(traceId, XDbSearchResult{}, false);
}

void MarkerSearchController::setCurrentTrace(int traceId)
{
    m_currentTraceId = traceId;
    refreshOverlay();
}

// Rebuilds the overlay from stored state without searching again. A partial bandwidth result has
// bandwidthShown false and therefore leaves it empty.
void MarkerSearchController::refreshOverlay()
{
    auto it = m_states.constFind(m_currentTraceId);
    if (it != m_states.constEnd() && it->lastKind == SearchKind::Bandwidth && it->bandwidthShown)
        m_overlay->showBandwidthResult(it->result);
    else if (it != m_states.constEnd() && it->lastKind == SearchKind::XDb && it->xDbShown)
        m_overlay->showXDbResult(it->xDbResult);
    else
        m_overlay->clear();
}

// Called for each marker that was moved, switched, retyped or removed; decides whether the change
// invalidates the trace's result.
void MarkerSearchController::onMarkerChanged(int traceId, int localId)
{
    if (m_placing)
        return;
    auto restored = m_states.find(traceId);
    // While the marker manager restores its markers, their changes must not withdraw a result that
    // was restored along with them.
    if (restored != m_states.end() && restored->restored && m_markerManager && m_markerManager->isRestoring())
        return;
    // Only the result's own markers withdraw it; the user's markers are none of its business.
    const int role = resultRole(traceId, localId);
    if (role < 0)
        return;
    auto it = m_states.constFind(traceId);
    if (it == m_states.constEnd() || it->lastKind == SearchKind::None)
        return;
    // An x-dB result has no centre marker, so a change to role 3 does not concern it.
    if (it->lastKind == SearchKind::XDb && role == 3)
        return;
    releaseResult(traceId);
}

// Withdraws the numbers of a result after one of its markers was changed, but leaves the remaining
// markers in place.
void MarkerSearchController::releaseResult(int traceId)
{
    auto it = m_states.find(traceId);
    if (it == m_states.end() || it->lastKind == SearchKind::None)
        return;
    TraceSearchState &s = *it;
    const SearchKind kind = s.lastKind;
    bool anyActive = false;
    // Ids 0 and 1 do not count here; 0 is what an emptied resultIds holds.
    if (m_markerManager)
        for (int l : s.resultIds)
            anyActive = anyActive || (l > 1 && m_markerManager->isActive(traceId, l));
    s.resultAvailable = anyActive;
    setResultMarkersExcluded(traceId, s.resultAvailable);
    // As long as another result marker is active, the kind and the ids are kept, so a change to
    // that marker can lead here again.
    if (!anyActive) {
        s.lastKind = SearchKind::None;
        s.resultIds = {{0, 0, 0, 0}};
    }
    const bool current = traceId == m_currentTraceId;
    if (kind == SearchKind::Bandwidth) {
        s.bandwidthShown = false;
        s.result = BandwidthSearchResult{};
        s.result.traceId = traceId;
        if (current)
            m_overlay->clear();
        BandwidthSearchResult empty;
        // The flag may be true beside an empty result: the numbers are gone, but result markers
        // are still there.
        emit resultChanged(traceId, empty, s.resultAvailable);
    } else {
        s.xDbShown = false;
        s.xDbResult = XDbSearchResult{};
        s.xDbResult.traceId = traceId;
        if (current)
            m_overlay->clear();
        XDbSearchResult empty;
        emit xDbResultChanged(traceId, empty, s.resultAvailable);
    }
}

// Forgets both results and their markers but keeps the level, reference and direction settings of
// the trace.
void MarkerSearchController::resetTrace(int traceId)
{
    auto it = m_states.find(traceId);
    if (it == m_states.end())
        return;
    TraceSearchState &s = *it;
    // Read before the flags are cleared, so that the signal below goes out only if there was
    // something to withdraw.
    const bool anySet = s.bandwidthShown || s.xDbShown || s.resultAvailable;
    const SearchKind oldKind = s.lastKind;
    s.bandwidthShown = s.xDbShown = s.resultAvailable = false;
    s.lastKind = SearchKind::None;
    // Lifted while resultIds still name the markers concerned; they are zeroed afterwards.
    setResultMarkersExcluded(traceId, false);
    s.resultIds = {{0, 0, 0, 0}};
    s.restored = false;
    s.result = BandwidthSearchResult{};
    s.result.traceId = traceId;
    s.xDbResult = XDbSearchResult{};
    s.xDbResult.traceId = traceId;
    if (traceId == m_currentTraceId)
        m_overlay->clear();
    if (anySet) {
        if (oldKind == SearchKind::XDb)
            emit xDbResultChanged(traceId, XDbSearchResult{}, false);
        else
            emit resultChanged(traceId, BandwidthSearchResult{}, false);
    }
}

void MarkerSearchController::onTraceRemoved(int traceId)
{
    // Has to precede the removal, as long as the state with its marker ids still exists.
    setResultMarkersExcluded(traceId, false);
    // The settings go too, so a later trace with the same id starts from the defaults.
    m_states.remove(traceId);
    if (traceId == m_currentTraceId) {
        // Trace ids start at 1, so -1 matches none.
        m_currentTraceId = -1;
        m_overlay->clear();
    }
    // Emitted after the removal, so receivers that query the controller find defaults. Both result
    // signals go out whether or not a result existed.
    emit stateChanged(traceId);
    emit resultChanged(traceId, BandwidthSearchResult{}, false);
    emit xDbResultChanged(traceId, XDbSearchResult{}, false);
}
