/*
 * Keeps three containers in step: the markers by curve and local id, the ids in use per curve, and
 * the Deltas hanging on each anchor. Calls check their arguments first, and a refused call returns
 * false or -1 without emitting anything. Signals are emitted from inside the calls, so directly
 * connected slots run before the call returns and may call back into this object. Marker 1 is the
 * one anchor that addDelta and makeDelta accept, and the conversion policy decides whether a
 * Reference that still carries Deltas may be switched off.
 */
#include "markers/markercore.h"

#include <algorithm>

MarkerCore::MarkerCore(QObject *parent) : QObject(parent)
{
    // Marker signals also travel queued and through signal spies.
    static const bool registered = [] {
        // Runs once per process, when the first MarkerCore is built, because it initialises a
        // static local. Queued connections can copy only argument types known to the meta-type
        // system.
        qRegisterMetaType<MarkerTypes::Key>();
        qRegisterMetaType<MarkerTypeEnums::Type>();
        qRegisterMetaType<QVector<MarkerTypes::Key>>();
        qRegisterMetaType<QHash<int, double>>();
        return true;
    }();
    Q_UNUSED(registered)
}

// Takes the lowest free id, so ids of removed markers are handed out again: with 1, 2 and 4 in use
// the result is 3. Returns -1 once the ids up to MaxMarkersPerCurve are taken.
int MarkerCore::allocateLocalId(int curveId) const
{
    const QSet<int> used = m_localIdsByCurve.value(curveId);
    for (int id = 1; id <= MaxMarkersPerCurve; ++id) {
        if (!used.contains(id))
            return id;
    }
    return -1;
}

bool MarkerCore::isActiveReference(int curveId, int localId) const
{
    const Marker *m = get(curveId, localId);
    return m && m->type == MarkerTypeEnums::Reference && m->active;
}

void MarkerCore::appendDependent(const MarkerTypes::Key &anchor, const MarkerTypes::Key &dependent)
{
    QList<MarkerTypes::Key> &list = m_dependents[anchor];
    if (!list.contains(dependent))
        list.append(dependent);
}

void MarkerCore::removeDependent(const MarkerTypes::Key &anchor, const MarkerTypes::Key &dependent)
{
    auto it = m_dependents.find(anchor);
    if (it == m_dependents.end())
        return;
    it->removeAll(dependent);
    // An emptied list must go, since makeDelta and setActive read the mere presence of the key as
    // "this marker has Deltas". A leftover would make policy 0 refuse a Reference that carries
    // none.
    if (it->isEmpty())
        m_dependents.erase(it);
}

void MarkerCore::detachDependents(const MarkerTypes::Key &anchor)
{
    // take removes the list before the first signal, so a slot that switches the anchor off meets
    // no dependents.
    const QList<MarkerTypes::Key> list = m_dependents.take(anchor);
    for (const MarkerTypes::Key &k : list) {
        Marker *m = get(k.curveId, k.localId);
        // A slot run for an earlier entry may have removed this marker.
        if (!m)
            continue;
        m->type = MarkerTypeEnums::Reference;
        m->anchorLocalId = -1;
        emit markerTypeChanged(k.curveId, k.localId, MarkerTypeEnums::Delta, MarkerTypeEnums::Reference);
        emit markerAnchorChanged(k.curveId, k.localId, -1);
    }
}

int MarkerCore::addRef(int curveId, double dataIndex)
{
    if (curveId < 0)
        return -1;
    const int localId = allocateLocalId(curveId);
    if (localId < 0)
        return -1;
    Marker m;
    m.curveId = curveId;
    m.localId = localId;
    m.type = MarkerTypeEnums::Reference;
    m.anchorLocalId = -1;
    m.dataIndex = dataIndex;
    m_markers.insert(m.key(), m);
    m_localIdsByCurve[curveId].insert(localId);
    emit markerAdded(curveId, localId, dataIndex, MarkerTypeEnums::Reference, -1);
    return localId;
}

// Fails unless marker 1 of the curve is an active Reference. As that id is then taken, the new
// Delta gets 2 or higher.
int MarkerCore::addDelta(int curveId, int refLocalId, double dataIndex)
{
    if (curveId < 0 || refLocalId != 1)
        return -1;
    if (!isActiveReference(curveId, 1))
        return -1;
    const int localId = allocateLocalId(curveId);
    if (localId < 0)
        return -1;
    const Marker *ref = get(curveId, 1);
    Marker m;
    m.curveId = curveId;
    m.localId = localId;
    m.type = MarkerTypeEnums::Delta;
    m.anchorLocalId = 1;
    m.dataIndex = dataIndex;
    // The Delta starts with the display settings of its Reference. They are read before the insert
    // below, which may reorganise the container that ref points into.
    m.displayOptions = ref->displayOptions;
    m.traceDisplayFormat = ref->traceDisplayFormat;
    m_markers.insert(m.key(), m);
    m_localIdsByCurve[curveId].insert(localId);
    appendDependent({curveId, 1}, m.key());
    emit markerAdded(curveId, localId, dataIndex, MarkerTypeEnums::Delta, 1);
    return localId;
}

// Marker 1 is refused because it is the anchor itself. A Delta already tied to marker 1 counts as
// success and emits nothing.
bool MarkerCore::makeDelta(int curveId, int localId, int anchorLocalId)
{
    if (localId == 1 || anchorLocalId != 1)
        return false;
    Marker *m = get(curveId, localId);
    if (!m || !isActiveReference(curveId, 1))
        return false;
    const MarkerTypes::Key key{curveId, localId};
    const MarkerTypes::Key anchor{curveId, 1};
    if (m->type == MarkerTypeEnums::Delta) {
        if (m->anchorLocalId == 1)
            return true;
        removeDependent({curveId, m->anchorLocalId}, key);
        m->anchorLocalId = 1;
        appendDependent(anchor, key);
        emit markerAnchorChanged(curveId, localId, 1);
        return true;
    }
    // Deltas do not stack: a marker that carries Deltas of its own is refused under policy 0,
    // otherwise those become References first.
    if (m_dependents.contains(key)) {
        if (m_referenceConversionPolicy == 0)
            return false;
        detachDependents(key);
        // Looked up anew because detachDependents emitted signals, and their slots may have
        // changed the container.
        m = get(curveId, localId);
    }
    const Type old = m->type;
    m->type = MarkerTypeEnums::Delta;
    m->anchorLocalId = 1;
    appendDependent(anchor, key);
    emit markerTypeChanged(curveId, localId, old, MarkerTypeEnums::Delta);
    emit markerAnchorChanged(curveId, localId, 1);
    return true;
}

// Position and active flag stay as they are. A marker that already is a Reference counts as
// success and emits nothing.
bool MarkerCore::makeReference(int curveId, int localId)
{
    Marker *m = get(curveId, localId);
    if (!m)
        return false;
    if (m->type == MarkerTypeEnums::Reference)
        return true;
    const Type old = m->type;
    removeDependent({curveId, m->anchorLocalId}, m->key());
    m->type = MarkerTypeEnums::Reference;
    m->anchorLocalId = -1;
    emit markerTypeChanged(curveId, localId, old, MarkerTypeEnums::Reference);
    emit markerAnchorChanged(curveId, localId, -1);
    return true;
}

bool MarkerCore::setActive(int curveId, int localId, bool active)
{
    Marker *m = get(curveId, localId);
    if (!m)
        return false;
    if (m->active == active)
        return true;
    const MarkerTypes::Key key{curveId, localId};
    // Policy 0 keeps a Reference with Deltas on. Any other policy switches it off and turns its
    // Deltas into References, whose own active flags are left alone. With Deltas 2 and 3 on marker
    // 1, slots hear marker 1 go off first, then the type and anchor changes of 2 and 3.
    if (!active && m->type == MarkerTypeEnums::Reference && m_dependents.contains(key)) {
        if (m_referenceConversionPolicy == 0)
            return false;
        m->active = false;
        emit markerActiveChanged(curveId, localId, false);
        detachDependents(key);
        return true;
    }
    m->active = active;
    emit markerActiveChanged(curveId, localId, active);
    return true;
}

bool MarkerCore::removeMarker(int curveId, int localId)
{
    Marker *m = get(curveId, localId);
    if (!m)
        return false;
    const MarkerTypes::Key key{curveId, localId};
    // Removal does not consult the conversion policy: the Deltas of a removed Reference become
    // References, and this is announced before markerRemoved.
    if (m->type == MarkerTypeEnums::Delta)
        removeDependent({curveId, m->anchorLocalId}, key);
    else
        detachDependents(key);
    auto ids = m_localIdsByCurve.find(curveId);
    if (ids != m_localIdsByCurve.end()) {
        ids->remove(localId);
        if (ids->isEmpty())
            m_localIdsByCurve.erase(ids);
    }
    m_markers.remove(key);
    emit markerRemoved(curveId, localId);
    return true;
}

// Drops the links of the whole curve before removing markers, so no Delta is turned into a
// Reference just ahead of its own removal. Unlike removeMarker, this emits no type or anchor
// changes.
void MarkerCore::clearCurve(int curveId)
{
    if (!m_localIdsByCurve.contains(curveId))
        return;
    const QList<int> ids = listByCurve(curveId);
    for (int id : ids) {
        const Marker *m = get(curveId, id);
        if (m->type == MarkerTypeEnums::Delta)
            removeDependent({curveId, m->anchorLocalId}, m->key());
        else
            m_dependents.remove(m->key());
    }
    for (int id : ids) {
        m_markers.remove({curveId, id});
        emit markerRemoved(curveId, id);
    }
    m_localIdsByCurve.remove(curveId);
    emit markersCleared(curveId);
}

// There is no markerRemoved per marker here; listeners have to take allCleared as the removal of
// everything.
void MarkerCore::clearAll()
{
    m_markers.clear();
    m_localIdsByCurve.clear();
    m_dependents.clear();
    emit allCleared();
}

// Keeps the markers and their ids but leaves them as inactive References without an anchor. With
// resetData their position, sample, displayed and rendered values and display options are wiped
// too.
void MarkerCore::resetCurve(int curveId, bool resetData)
{
    if (!m_localIdsByCurve.contains(curveId))
        return;
    const QList<int> ids = listByCurve(curveId);
    // The changes are collected here and announced after the last write, so a slot reading another
    // marker of the curve does not find it half reset. Only markers that really changed are
    // announced.
    QList<int> deactivated, converted, anchorsCleared;
    const Marker defaults;
    for (int id : ids) {
        Marker *m = get(curveId, id);
        if (m->active) {
            m->active = false;
            deactivated.append(id);
        }
        if (m->type != MarkerTypeEnums::Reference) {
            m->type = MarkerTypeEnums::Reference;
            converted.append(id);
        }
        if (m->anchorLocalId != -1) {
            m->anchorLocalId = -1;
            anchorsCleared.append(id);
        }
        if (resetData) {
            m->dataIndex = -1.0;
            m->keyValue = -1.0;
            m->sampleRe = 0.0;
            m->sampleIm = 0.0;
            m->sampleValid = defaults.sampleValid;
            m->samplePointCount = defaults.samplePointCount;
            m->sampleFirstKey = defaults.sampleFirstKey;
            m->sampleLastKey = defaults.sampleLastKey;
            m->displayValid = defaults.displayValid;
            m->displayKey = defaults.displayKey;
            m->displayValue = defaults.displayValue;
            m->renderedValid = defaults.renderedValid;
            m->renderedKey = defaults.renderedKey;
            m->renderedValue = defaults.renderedValue;
            m->renderedCount = defaults.renderedCount;
            m->renderedFirstKey = defaults.renderedFirstKey;
            m->renderedLastKey = defaults.renderedLastKey;
            m->displayOptions = MarkerFormat::DisplayOptions();
        }
    }
    // The lists of this curve can go whole, as the loop above left no Delta on it.
    for (auto it = m_dependents.begin(); it != m_dependents.end();) {
        if (it.key().curveId == curveId)
            it = m_dependents.erase(it);
        else
            ++it;
    }
    for (int id : deactivated)
        emit markerActiveChanged(curveId, id, false);
    for (int id : converted)
        emit markerTypeChanged(curveId, id, MarkerTypeEnums::Delta, MarkerTypeEnums::Reference);
    for (int id : anchorsCleared)
        emit markerAnchorChanged(curveId, id, -1);
    emit markerStatesReset(curveId);
}

// Positions and display options survive, because resetData is false.
void MarkerCore::deactivateAll()
{
    for (int curve : listCurves())
        resetCurve(curve, false);
}

// Null for an unknown marker. The pointer leads into m_markers and must not be used after that
// marker is removed. Writing through it emits no signal and does not update m_dependents, so type
// and anchor changes belong to makeDelta and makeReference.
Marker *MarkerCore::get(int curveId, int localId)
{
    auto it = m_markers.find({curveId, localId});
    return it == m_markers.end() ? nullptr : &it.value();
}

const Marker *MarkerCore::get(int curveId, int localId) const
{
    auto it = m_markers.constFind({curveId, localId});
    return it == m_markers.constEnd() ? nullptr : &it.value();
}

QList<int> MarkerCore::listByCurve(int curveId) const
{
    // QSet has no defined order; sorting gives callers ascending ids.
    QList<int> ids = m_localIdsByCurve.value(curveId).values();
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<int> MarkerCore::listCurves() const
{
    QList<int> curves = m_localIdsByCurve.keys();
    std::sort(curves.begin(), curves.end());
    return curves;
}

QList<MarkerTypes::Key> MarkerCore::listAllKeys(bool onlyActive) const
{
    QList<MarkerTypes::Key> keys;
    keys.reserve(m_markers.size());
    for (auto it = m_markers.cbegin(); it != m_markers.cend(); ++it) {
        if (!onlyActive || it->active)
            keys.append(it.key());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

uint MarkerCore::countByCurve(int curveId) const
{
    return uint(m_localIdsByCurve.value(curveId).size());
}

uint MarkerCore::countActiveByCurve(int curveId) const
{
    uint n = 0;
    for (int id : m_localIdsByCurve.value(curveId)) {
        const Marker *m = get(curveId, id);
        if (m && m->active)
            ++n;
    }
    return n;
}
