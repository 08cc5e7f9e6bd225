// The four markers a search result shows: taken from the trace's free markers, placed, and kept
// out of the marker coupling.
#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"

#include <QWidget>
#include <algorithm>

// Entries stand in role order with every marker off. Passed to placeResultMarkers, this takes no
// new markers, switches off the held ones and frees their ids.
MarkerSearchController::ResultMarkerPlacement MarkerSearchController::inactivePlacement()
{
    return {{{0, false, 0.0}, {1, false, 0.0}, {2, false, 0.0}, {3, false, 0.0}}};
}

std::array<int, 4> MarkerSearchController::resultMarkerIds(int traceId) const
{
    auto it = m_states.constFind(traceId);
    return it == m_states.constEnd() ? std::array<int, 4>{{0, 0, 0, 0}} : it->resultIds;
}

// Gives the role 0 to 3 of a marker, or -1. The test for ids below 1 matters because 0 marks an
// empty slot: without it, localId 0 would match the first role that holds nothing.
int MarkerSearchController::resultRole(int traceId, int localId) const
{
    auto it = m_states.constFind(traceId);
    if (it == m_states.constEnd() || localId < 1)
        return -1;
    for (int k = 0; k < 4; ++k)
        if (it->resultIds[size_t(k)] == localId)
            return k;
    return -1;
}

// Four markers for a result: the ones the search holds already, the rest from the trace's free
// (inactive) markers, lowest id first. Marker 1 stays the trace's Ref and is never taken.
bool MarkerSearchController::takeResultMarkers(int traceId, TraceSearchState &s)
{
    MarkerManager *mm = m_markerManager;
    // With a result in force, an active marker in a slot is the search's own and is kept. With
    // none, an active marker is in use by someone else, so its slot is emptied and refilled below.
    // Ids that no longer exist or appear twice are dropped as well.
    const bool holding = s.lastKind != SearchKind::None;
    QVector<int> taken;
    for (int &id : s.resultIds) {
        const ::Marker *m = id > 1 ? mm->get(traceId, id) : nullptr;
        if (!m || (!holding && m->active) || taken.contains(id))
            id = 0;
        else
            taken.push_back(id);
    }
    for (int &id : s.resultIds) {
        if (id != 0)
            continue;
        // Fills an empty slot from ids 2 to 10. With four empty slots and the user's markers 2 and
        // 4 on, the roles get 3, 5, 6 and 7. An id that does not exist yet is created first and
        // used only if the manager hands out that very number.
        for (int l = 2; l <= 10 && id == 0; ++l) {
            if (taken.contains(l))
                continue;
            if (!mm->get(traceId, l)) {
                const int added = mm->addRef(traceId, -1.0);
                if (added < 0)
                    break;
                if (added != l)
                    continue;
            }
            if (!mm->isActive(traceId, l)) {
                id = l;
                taken.push_back(l);
            }
        }
        // All four or nothing: with seven of the nine ids in use, two slots fill, the third finds
        // none and every slot is emptied.
        if (id == 0) {
            s.resultIds = {{0, 0, 0, 0}};
            return false;
        }
    }
    return true;
}

// Works in separate passes: all held markers off and made references, then the active ones
// positioned, then each switched to its wanted state. Both early returns come before the coupler
// is suppressed, so neither leaves it that way.
bool MarkerSearchController::placeResultMarkers(int traceId, const ResultMarkerPlacement &placement)
{
    MarkerManager *mm = m_markerManager;
    if (!mm || traceId < 1)
        return false;
    TraceSearchState &s = state(traceId);
    s.restored = false;
    const bool anyActive =
        std::any_of(placement.begin(), placement.end(), [](const ResultMarker &e) { return e.active; });
    if (anyActive && !takeResultMarkers(traceId, s))
        return false;
    const std::array<int, 4> ids = s.resultIds;
    // Gives 0 for a role without a live marker, which lets the passes below skip it.
    auto held = [&](const ResultMarker &e) {
        const int id = ids[size_t(e.role)];
        return id > 1 && mm->get(traceId, id) ? id : 0;
    };
    // The earlier suppression is put back at the end rather than simply lifted, so a caller that
    // had already suppressed the coupler keeps it so.
    const bool wasSuppressed = m_coupler ? m_coupler->isSuppressed() : false;
    if (m_coupler)
        m_coupler->setSuppressed(true);
    m_placing = true;

    bool ok = true;
    for (const ResultMarker &e : placement) {
        if (const int id = held(e)) {
            mm->setActive(traceId, id, false);
            if (!mm->makeReference(traceId, id))
                ok = false;
        }
    }
    if (ok) {
        for (const ResultMarker &e : placement) {
            if (e.active && !mm->setMarkerPosByKeyInterpolated(traceId, held(e), e.position)) {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        for (const ResultMarker &e : placement)
            if (const int id = held(e))
                if (!mm->setActive(traceId, id, e.active))
                    ok = false;
    }
    if (ok) {
        if (placement[0].active)
            mm->selectMarker(traceId, held(placement[0]));
    } else {
        // A failure in any pass switches all held markers off again, so no half-placed result
        // stays on the plot.
        for (const ResultMarker &e : placement)
            if (const int id = held(e))
                mm->setActive(traceId, id, false);
    }
    m_placing = false;
    if (m_coupler)
        m_coupler->setSuppressed(wasSuppressed);
    // Markers switched off are free again: the next search takes what is free then.
    if (!ok || !anyActive)
        state(traceId).resultIds = {{0, 0, 0, 0}};
    return ok;
}

void MarkerSearchController::setResultMarkersExcluded(int traceId, bool excluded)
{
    if (!m_coupler || traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    // Old exclusions are lifted from their own list, not from resultIds: placeResultMarkers may
    // have emptied or changed those ids since, and the earlier markers would then stay out of
    // coupling.
    for (int l : qAsConst(s.excludedIds))
        m_coupler->setExcluded(traceId, l, false);
    s.excludedIds.clear();
    if (!excluded)
        return;
    for (int l : s.resultIds)
        if (l > 1) {
            m_coupler->setExcluded(traceId, l, true);
            s.excludedIds.push_back(l);
        }
}
