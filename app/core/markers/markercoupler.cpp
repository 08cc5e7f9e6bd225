/*
 * Copies marker moves and on/off changes between the plots of the process, matching markers by
 * local id. Each coupler enters itself in a process-wide set, and a change in one plot is written
 * straight into the managers of the others. Moves reach the visible traces of every plot,
 * including the other traces of the source plot, while on/off changes reach only the active trace
 * of other plots. While a target is written to, its m_applying flag is set, so the signals this
 * causes are not copied onward. One shared switch turns all coupling on or off.
 */
#include "markers/markercoupler.h"

#include "markers/markermanager.h"
#include "traces/tracemanager.h"

#include <QVector>
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace {

// One per process; lives until exit so that couplers destroyed late still find it.
struct CouplingRegistry
{
    bool enabled = true;
    quint64 nextListenerId = 1;
    std::unordered_map<quint64, std::function<void(bool)>> listeners;

    bool setSwitch(bool on)
    {
        if (on == enabled)
            return false;
        // Set before the callbacks run, so that one asking couplingEnabled gets the new value.
        enabled = on;
        // A snapshot: a callback may add or remove listeners.
        std::vector<std::function<void(bool)>> snapshot;
        snapshot.reserve(listeners.size());
        for (const auto &entry : listeners)
            snapshot.push_back(entry.second);
        for (const auto &callback : snapshot)
            callback(on);
        return true;
    }
};

CouplingRegistry &registry()
{
    static CouplingRegistry *r = new CouplingRegistry;
    return *r;
}

std::unordered_set<MarkerCoupler *> &couplers()
{
    static auto *s = new std::unordered_set<MarkerCoupler *>;
    return *s;
}

// Copies of the set, so that a coupler destroyed while copies are applied does not invalidate
// the iteration.
QVector<MarkerCoupler *> couplerSnapshot()
{
    QVector<MarkerCoupler *> out;
    for (MarkerCoupler *c : couplers())
        out.push_back(c);
    return out;
}

// Looks up the address without dereferencing it, so it may be asked about a coupler that has
// already been destroyed.
bool isLive(MarkerCoupler *c)
{
    return couplers().count(c) != 0;
}

} // namespace

MarkerCoupler::MarkerCoupler(QObject *parent) : QObject(parent)
{
    couplers().insert(this);
    CouplingRegistry &r = registry();
    m_listenerId = r.nextListenerId++;
    r.listeners[m_listenerId] = [this](bool on) { emit enabledChanged(on); };
}

MarkerCoupler::~MarkerCoupler()
{
    // Listener ids start at 1, so 0 means that none was registered.
    if (m_listenerId != 0)
        registry().listeners.erase(m_listenerId);
    couplers().erase(this);
}

void MarkerCoupler::setContext(TraceManager *traceManager, MarkerManager *markerManager)
{
    // Without this, setting a manager again would leave its signal connected twice, and a replaced
    // one would go on calling this coupler.
    if (m_markerManager)
        disconnect(m_markerManager, nullptr, this, nullptr);
    m_traceManager = traceManager;
    m_markerManager = markerManager;
    if (markerManager)
        connect(markerManager, &MarkerManager::allMarkersDeactivated, this,
                &MarkerCoupler::onAllMarkersDeactivated);
}

void MarkerCoupler::setExcluded(int traceId, int localId, bool excluded)
{
    if (excluded) {
        m_excluded[traceId].insert(localId);
        return;
    }
    auto it = m_excluded.find(traceId);
    if (it == m_excluded.end())
        return;
    it->remove(localId);
    if (it->isEmpty())
        m_excluded.erase(it);
}

bool MarkerCoupler::isExcluded(int traceId, int localId) const
{
    auto it = m_excluded.constFind(traceId);
    return it != m_excluded.constEnd() && it->contains(localId);
}

// Flips the switch and informs the listeners; unlike setEnabled it does not align any markers.
void MarkerCoupler::setCouplingEnabled(bool enabled)
{
    registry().setSwitch(enabled);
}

bool MarkerCoupler::couplingEnabled()
{
    return registry().enabled;
}

// Markers are aligned only when this call really turned the switch from off to on. The selected
// marker is then treated as if it had just moved, so the others follow to its stimulus.
void MarkerCoupler::setEnabled(bool enabled)
{
    if (!registry().setSwitch(enabled) || !enabled || !m_markerManager)
        return;
    int trace = -1;
    int local = -1;
    if (!m_markerManager->selectedMarker(trace, local))
        return;
    const Marker *m = m_markerManager->get(trace, local);
    if (m && std::isfinite(m->keyValue))
        onMarkerIndexChanged(trace, local);
}

void MarkerCoupler::onMarkerIndicesChanged(const QHash<int, double> &indexMap)
{
    // The map key packs both ids as trace * 100 + local id: 302 is marker 2 of trace 3.
    for (auto it = indexMap.constBegin(); it != indexMap.constEnd(); ++it)
        onMarkerIndexChanged(it.key() / 100, it.key() % 100);
}

void MarkerCoupler::onMarkerIndexChanged(int traceId, int localId)
{
    if (!registry().enabled || m_applying || m_suppressed || isExcluded(traceId, localId) ||
        !m_traceManager || !m_markerManager || m_markerManager->isRestoring())
        return;
    const Marker *source = m_markerManager->get(traceId, localId);
    if (!source || !std::isfinite(source->keyValue))
        return;
    // Held by value, since the slots run by the writes below may change or remove the source
    // marker.
    const double key = source->keyValue;

    for (MarkerCoupler *target : couplerSnapshot()) {
        // Checked anew for each target: writing to an earlier one runs slots that may destroy a
        // coupler, change its context or turn the switch off.
        if (!isLive(target) || !registry().enabled || !target->m_traceManager || !target->m_markerManager ||
            target->m_applying)
            continue;
        if (target == this && isExcluded(traceId, localId))
            continue;
        target->m_applying = true;
        TraceManager *traces = target->m_traceManager;
        MarkerManager *markers = target->m_markerManager;
        for (int t : traces->traceIds()) {
            // The source plot is a target as well, so that its other traces follow; only the trace
            // that moved is passed over.
            if ((target == this && t == traceId) || target->isExcluded(t, localId))
                continue;
            if (!traces->isTraceRenderVisible(t) || !markers->isActive(t, localId))
                continue;
            markers->setMarkerPosByKey(t, localId, key);
            // A slot may have destroyed the target, and then neither its exclusions nor its
            // m_applying may be touched.
            if (!isLive(target))
                break;
        }
        if (isLive(target))
            target->m_applying = false;
    }
}

void MarkerCoupler::onMarkerActiveChanged(int traceId, int localId, bool active)
{
    // A restored marker is where its own plot saved it, coupled or not; "clear all" is copied
    // as a whole once it is done (onAllMarkersDeactivated).
    if (!registry().enabled || m_applying || m_suppressed || !m_markerManager ||
        isExcluded(traceId, localId) || m_markerManager->isRestoring() || m_markerManager->isClearingAll())
        return;
    const Marker *source = m_markerManager->get(traceId, localId);
    if (!source || source->type != MarkerTypeEnums::Reference)
        return;
    // Switching on needs a stimulus at which to place the copies; switching off works without one.
    if (active && !std::isfinite(source->keyValue))
        return;
    const double key = source->keyValue;

    for (MarkerCoupler *target : couplerSnapshot()) {
        if (target == this || !isLive(target) || !registry().enabled || !target->m_traceManager ||
            !target->m_markerManager || target->m_applying)
            continue;
        // Only the active trace of the other plot takes part, and there only if its marker of the
        // same id is a Reference too.
        const int t = target->m_traceManager->activeTraceId();
        if (t < 1 || !target->m_traceManager->isTraceRenderVisible(t) || target->isExcluded(t, localId))
            continue;
        MarkerManager *markers = target->m_markerManager;
        const Marker *m = markers->get(t, localId);
        if (!m || m->type != MarkerTypeEnums::Reference)
            continue;
        target->m_applying = true;
        if (active) {
            // Placed first and switched on second, so the marker does not come up at its old
            // point. If the placing returns false, it is not switched on.
            if (markers->setMarkerPosByKey(t, localId, key))
                markers->setActive(t, localId, true);
        } else {
            markers->setActive(t, localId, false);
        }
        if (isLive(target))
            target->m_applying = false;
    }
}

void MarkerCoupler::onAllMarkersDeactivated(const QVector<MarkerTypes::Key> &markers)
{
    if (!registry().enabled || m_applying || m_suppressed || !m_markerManager)
        return;
    // Ids are merged over the traces: marker 2 cleared on traces 1 and 3 is one entry, as a target
    // is handled on its active trace only.
    QSet<int> ids;
    for (const MarkerTypes::Key &k : markers)
        if (!isExcluded(k.curveId, k.localId))
            ids.insert(k.localId);
    if (ids.isEmpty())
        return;
    QList<int> order = ids.values();
    // Delta markers before their Ref: a Ref with Deltas on it refuses to go off.
    std::sort(order.begin(), order.end(), std::greater<int>());

    for (MarkerCoupler *target : couplerSnapshot()) {
        if (target == this || !isLive(target) || !registry().enabled || !target->m_traceManager ||
            !target->m_markerManager || target->m_applying)
            continue;
        const int t = target->m_traceManager->activeTraceId();
        if (t < 1 || !target->m_traceManager->isTraceRenderVisible(t))
            continue;
        MarkerManager *mm = target->m_markerManager;
        target->m_applying = true;
        // The target may have Deltas whose ids the source did not clear. With only id 1 cleared
        // and Deltas 2 and 4 here, both go off before the loop below reaches marker 1.
        if (ids.contains(1) && !target->isExcluded(t, 1)) {
            // The Ref goes, so its Deltas go with it, whatever their ids.
            for (int l : mm->listByCurve(t)) {
                const Marker *m = mm->get(t, l);
                if (m && m->active && m->type == MarkerTypeEnums::Delta && !target->isExcluded(t, l))
                    mm->setActive(t, l, false);
            }
        }
        for (int l : qAsConst(order)) {
            if (!isLive(target))
                break;
            if (!target->isExcluded(t, l))
                mm->setActive(t, l, false);
        }
        if (isLive(target))
            target->m_applying = false;
    }
}
