/*
 * Keeps markers on sensible points when the sweep changes. applySweepConfig() drives it: the new
 * configuration is boiled down to a SweepChange, every marker is moved by it, restored markers get
 * their types back, and the queued indices are announced by signals. m_pendingIndices is rebuilt
 * for each sweep, while m_awaitingRestore lives across sweeps until onIndicesPlaced() reports the
 * markers as placed.
 */
#include "markers/markerconfigadapter.h"

#include "markers/markercore.h"
#include "markers/markerformat.h"

#include <QLoggingCategory>
#include <cmath>
#include <utility>

MarkerConfigAdapter::MarkerConfigAdapter(MarkerCore *core, QObject *parent) : QObject(parent), m_core(core) {}

QVector<double> MarkerConfigAdapter::linearGrid(double start, double stop, int points)
{
    QVector<double> grid;
    if (points <= 0)
        return grid;
    // A single point must return early, since the step below divides by points - 1. For 0 to 10
    // with 5 points the step is 2.5.
    if (points == 1)
        return {start};
    grid.resize(points);
    const double step = (stop - start) / (points - 1);
    for (int i = 0; i < points; ++i)
        grid[i] = i * step + start;
    return grid;
}

QVector<double> MarkerConfigAdapter::logGrid(double start, double stop, int points)
{
    if (points <= 1)
        return linearGrid(start, stop, points);
    // A logarithm needs positive ends, so other ranges fall back to even spacing. From 10 to 1000
    // with 3 points the result is 10, 100, 1000, up to rounding.
    if (start <= 0.0 || stop <= 0.0)
        return linearGrid(start, stop, points);
    QVector<double> grid(points);
    const double a = std::log10(start);
    const double step = (std::log10(stop) - a) / (points - 1);
    for (int i = 0; i < points; ++i)
        grid[i] = std::pow(10.0, a + i * step);
    return grid;
}

int MarkerConfigAdapter::nearestGridIndex(const QVector<double> &grid, double key)
{
    const int size = grid.size();
    if (size < 1)
        return -1;
    // Finds the first point that is not before the key, so the grid must be sorted, in either
    // direction. On {0, 10, 20} key 14 stops at index 2; the check after the loop then picks index
    // 1, being 4 away and not 6. Keys beyond the ends give the end points.
    int lo = 0, hi = size - 1;
    const bool ascending = grid[size - 1] >= grid[0];
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (ascending ? key > grid[mid] : grid[mid] > key)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The neighbour below wins unless `lo` is strictly nearer; without one, lo stands.
    if (lo > 0 && !(std::fabs(grid[lo] - key) < std::fabs(grid[lo - 1] - key)))
        lo = lo - 1;
    return lo;
}

void MarkerConfigAdapter::onIndicesPlaced(const QHash<int, double> &indexMap)
{
    for (auto it = indexMap.cbegin(); it != indexMap.cend(); ++it) {
        const MarkerTypes::Key k = splitMarkerKey(it.key());
        auto awaiting = m_awaitingRestore.find(k.curveId);
        if (awaiting == m_awaitingRestore.end())
            continue;
        // Once its index is placed, a marker no longer needs queueing again by
        // moveMarkerToSweep(). Curves with nothing left are removed.
        awaiting->remove(it.key());
        if (awaiting->isEmpty())
            m_awaitingRestore.erase(awaiting);
    }
}

// The next applied sweep uses up these positions, whatever its grid is. A later call to either
// restore method replaces them.
void MarkerConfigAdapter::restorePositionsWithNextSweep(const VnaRecords::AppliedConfig &capturedOn,
                                                        const QHash<int, Position> &positions)
{
    m_positionsSweep = capturedOn;
    m_positionsForNextSweep = positions;
    m_positionsAwaitOwnSweep = false;
}

// Here the positions stay stored through other sweeps until one with the same grid as capturedOn
// arrives.
void MarkerConfigAdapter::restorePositionsWhenSweepReturns(const VnaRecords::AppliedConfig &capturedOn,
                                                           const QHash<int, Position> &positions)
{
    m_positionsSweep = capturedOn;
    m_positionsForNextSweep = positions;
    m_positionsAwaitOwnSweep = true;
}

namespace {

// The grid a sweep's points stand on: mode, ends, count and spacing.
bool sameSweepGrid(const VnaRecords::AppliedConfig &a, const VnaRecords::AppliedConfig &b)
{
    using Cfg = VnaRecords;
    if (a.mode != b.mode)
        return false;
    if (a.mode == Cfg::Mode::FreqSweep && a.profile.canConvert<Cfg::FreqSweepProfile>() &&
        b.profile.canConvert<Cfg::FreqSweepProfile>()) {
        const auto p = a.profile.value<Cfg::FreqSweepProfile>();
        const auto q = b.profile.value<Cfg::FreqSweepProfile>();
        // The ends are compared exactly, so the smallest difference makes it another grid.
        return p.startFreq == q.startFreq && p.stopFreq == q.stopFreq && p.points == q.points &&
               p.sweepType == q.sweepType;
    }
    if (a.mode == Cfg::Mode::PowerSweep && a.profile.canConvert<Cfg::PowerSweepProfile>() &&
        b.profile.canConvert<Cfg::PowerSweepProfile>()) {
        const auto p = a.profile.value<Cfg::PowerSweepProfile>();
        const auto q = b.profile.value<Cfg::PowerSweepProfile>();
        return p.startPower == q.startPower && p.stopPower == q.stopPower && p.points == q.points;
    }
    // Other modes, and profiles that cannot be converted, never count as the same grid.
    return false;
}

} // namespace

// What a new sweep offers the markers: its stimulus grid, or only a point count where it has
// none (zero span, an unknown mode).
struct MarkerConfigAdapter::SweepChange
{
    QHash<int, Position> positions;
    // True when the new grid equals the captured one, so saved indices can be used as they are.
    bool ownSweep = false;
    // Lets a saved stimulus value be looked up on a different frequency grid.
    bool bothFrequency = false;
    // Set when the mode or the zero span state changed, so a marker's old stimulus is not looked
    // up on the new grid.
    bool kindChanged = false;
    QVector<double> grid;
    bool hasGrid = false;
    bool zeroSpan = false;
    // Number of points, used to clamp indices and as the count announced to listeners.
    int count = 0;
};

void MarkerConfigAdapter::applySweepConfig(const VnaRecords::AppliedConfig &cfg)
{
    // This must come first: it clears m_pendingIndices, which the marker moves and
    // restoreMarkerTypes() fill and announcePendingIndices() sends out.
    const SweepChange change = beginSweepChange(cfg);
    m_sweepResolution = change.hasGrid ? MarkerFormat::stimulusResolution(change.grid) : std::nan("");
    for (const MarkerTypes::Key &k : m_core->listAllKeys(false))
        moveMarkerToSweep(k, change);
    restoreMarkerTypes();
    announcePendingIndices(change);
}

MarkerConfigAdapter::SweepChange MarkerConfigAdapter::beginSweepChange(const VnaRecords::AppliedConfig &cfg)
{
    using Cfg = VnaRecords;
    SweepChange change;
    // Positions waiting for their own sweep are left alone by any other. Otherwise they are taken
    // out here, so they apply only once.
    if (!m_positionsAwaitOwnSweep || sameSweepGrid(cfg, m_positionsSweep)) {
        change.positions = std::exchange(m_positionsForNextSweep, {});
        m_positionsAwaitOwnSweep = false;
    }
    // m_positionsSweep keeps its value after the positions are used, so the test for empty
    // positions stops an old capture from matching.
    change.ownSweep = !change.positions.isEmpty() && sameSweepGrid(cfg, m_positionsSweep);
    change.bothFrequency = !change.positions.isEmpty() && cfg.mode == Cfg::Mode::FreqSweep &&
                           m_positionsSweep.mode == Cfg::Mode::FreqSweep;
    m_pendingIndices.clear();
    m_expectedPoints = 0;
    readSweepGrid(cfg, &change);
    // Must be worked out before the last mode and zero span are overwritten below. Mode None means
    // no earlier sweep, so the first mode is not a change in itself.
    change.kindChanged =
        (m_lastMode != Cfg::Mode::None && m_lastMode != cfg.mode) || m_lastZeroSpan != change.zeroSpan;
    m_lastMode = cfg.mode;
    m_lastZeroSpan = change.zeroSpan;
    return change;
}

void MarkerConfigAdapter::readSweepGrid(const VnaRecords::AppliedConfig &cfg, SweepChange *change)
{
    using Cfg = VnaRecords;
    if (cfg.mode == Cfg::Mode::FreqSweep) {
        Cfg::FreqSweepProfile p;
        if (cfg.profile.canConvert<Cfg::FreqSweepProfile>()) {
            p = cfg.profile.value<Cfg::FreqSweepProfile>();
        } else {
            p.startFreq = 10000000.0;
            p.stopFreq = 6000000000.0;
            p.points = 401;
            p.sweepType = Cfg::SweepType::Linear;
        }
        // With equal ends every point has the same stimulus and a nearest search could not tell
        // them apart, so only the count is kept.
        if (p.startFreq == p.stopFreq) {
            change->zeroSpan = true;
            change->count = int(p.points);
        } else {
            change->grid = p.sweepType == Cfg::SweepType::Logarithmic
                               ? logGrid(p.startFreq, p.stopFreq, int(p.points))
                               : linearGrid(p.startFreq, p.stopFreq, int(p.points));
            change->hasGrid = true;
            change->count = change->grid.size();
        }
    } else if (cfg.mode == Cfg::Mode::PowerSweep) {
        Cfg::PowerSweepProfile p;
        if (cfg.profile.canConvert<Cfg::PowerSweepProfile>()) {
            p = cfg.profile.value<Cfg::PowerSweepProfile>();
        } else {
            p.startPower = -30.0;
            p.stopPower = 0.0;
            p.points = 401;
        }
        change->grid = linearGrid(p.startPower, p.stopPower, int(p.points));
        change->hasGrid = true;
        change->count = change->grid.size();
    }
}

// A marker goes back to its own point on the sweep it was captured on, is clamped into a sweep
// of another kind, and otherwise moves to the point nearest to the stimulus it stood on.
void MarkerConfigAdapter::moveMarkerToSweep(const MarkerTypes::Key &k, const SweepChange &change)
{
    Marker *m = m_core->get(k.curveId, k.localId);
    const int key = markerKey(k.curveId, k.localId);
    const auto awaiting = m_awaitingRestore.constFind(k.curveId);
    // The restored index has not been placed yet and beginSweepChange() cleared the queue, so it
    // is queued again. The marker itself is not moved, because its current index is not its real
    // position.
    if (awaiting != m_awaitingRestore.constEnd() && awaiting->contains(key)) {
        if (m->active)
            m_pendingIndices[k.curveId].insert(key, awaiting->value(key));
        return;
    }
    const double old = m->dataIndex;
    const int count = change.count;
    const auto position = change.positions.constFind(key);
    // A saved index is used only if it lies in the sweep, from 0 to below count.
    if (position != change.positions.constEnd() && change.ownSweep && position->dataIndex >= 0.0 &&
        position->dataIndex < count) {
        m->dataIndex = position->dataIndex;
        m->keyValue = position->keyValue;
    } else if (change.kindChanged || change.zeroSpan || !change.hasGrid || change.grid.isEmpty()) {
        // Only the index is clamped and keyValue stays as it was: with 201 points index 350
        // becomes 200, and an unplaced -1 becomes 0.
        if (count <= 0)
            m->dataIndex = -1.0;
        else if (m->dataIndex < 0.0)
            m->dataIndex = 0.0;
        else if (m->dataIndex >= count)
            m->dataIndex = count - 1;
    } else {
        // The saved stimulus must replace the current one before the search, since the lookup
        // below starts from keyValue.
        if (position != change.positions.constEnd() && change.bothFrequency &&
            std::isfinite(position->keyValue))
            m->keyValue = position->keyValue;
        const int idx = nearestGridIndex(change.grid, m->keyValue);
        if (idx < 0) {
            m->dataIndex = -1.0;
        } else {
            m->dataIndex = idx;
            // The stimulus snaps to the grid point, so the next sweep change searches from this
            // value and not from the earlier one.
            m->keyValue = change.grid[idx];
        }
    }
    // Only active markers whose index really changed are queued; the others are updated in
    // silence.
    if (m->dataIndex >= 0.0 && std::fabs(m->dataIndex - old) > 1e-9 && m->active)
        m_pendingIndices[k.curveId].insert(key, m->dataIndex);
}

// Restored markers get their types back, references before the deltas that lean on them; their
// indices wait for the first data of the sweep.
void MarkerConfigAdapter::restoreMarkerTypes()
{
    if (m_restoredMarkers.isEmpty())
        return;
    m_restoring = true;
    for (const MarkerTypeEnums::Type pass : {MarkerTypeEnums::Reference, MarkerTypeEnums::Delta}) {
        for (const Marker &r : qAsConst(m_restoredMarkers)) {
            // Each pass takes one type, and markers that are gone from the core are skipped.
            if (r.type != pass || !m_core->get(r.curveId, r.localId))
                continue;
            const bool ok = pass == MarkerTypeEnums::Reference ? m_core->makeReference(r.curveId, r.localId)
                                                               : m_core->makeDelta(r.curveId, r.localId, 1);
            if (!ok) {
                qWarning().noquote() << "Unable to restore marker type" << r.curveId << r.localId
                                     << int(r.type);
                continue;
            }
            m_core->setActive(r.curveId, r.localId, r.active);
            Marker *m = m_core->get(r.curveId, r.localId);
            if (!m)
                continue;
            m->displayOptions = r.displayOptions;
            // -1 marks the marker as not placed. The saved index goes into two maps: the pending
            // one serves this sweep, the awaiting one queues it again if another sweep comes
            // before it is placed.
            m->dataIndex = -1.0;
            if (r.active) {
                m_pendingIndices[r.curveId].insert(markerKey(r.curveId, r.localId), r.dataIndex);
                m_awaitingRestore[r.curveId].insert(markerKey(r.curveId, r.localId), r.dataIndex);
            }
        }
    }
    // Cleared even when a type could not be restored, so a failed marker is not tried again on the
    // next sweep.
    m_restoredMarkers.clear();
    m_restoring = false;
}

void MarkerConfigAdapter::announcePendingIndices(const SweepChange &change)
{
    // A count of 0 tells listeners that no index is waiting for data.
    m_expectedPoints = m_pendingIndices.isEmpty() ? 0 : change.count;
    for (auto it = m_pendingIndices.cbegin(); it != m_pendingIndices.cend(); ++it)
        emit deferredIndicesReady(it.key(), it.value());
    emit expectedPointsUpdated(m_expectedPoints);
    // The end stimuli are sent only when the indices came from a lookup on a real grid of the same
    // kind. Otherwise both are NaN.
    const bool keyed = !m_pendingIndices.isEmpty() && change.hasGrid && !change.grid.isEmpty() &&
                       !change.kindChanged && !change.zeroSpan;
    emit expectedKeysUpdated(keyed ? change.grid.first() : std::nan(""),
                             keyed ? change.grid.last() : std::nan(""));
    if (m_pendingIndices.isEmpty())
        emit allDeferredIndicesFlushed();
}
