/*
 * Snapshots the marker positions of several plots together with the sweep they stand on, then
 * hands both to each plot's config adapter when a restore is asked for. The restore calls leave
 * the snapshot in place, and a new capture replaces it whole.
 */
#include "markers/markerpositionkeeper.h"

#include "markers/markermanager.h"

void MarkerPositionKeeper::capture(const QList<MarkerManager *> &plots,
                                   const VnaRecords::AppliedConfig &sweep)
{
    m_sweep = sweep;
    m_plots.clear();
    for (MarkerManager *markers : plots) {
        if (!markers)
            continue;
        Plot plot;
        plot.markers = markers;
        for (const MarkerTypes::Key &k : markers->listAllKeys(false)) {
            const Marker *m = markers->get(k.curveId, k.localId);
            // A marker with a negative data index is left out. Its plot is still kept, perhaps
            // with no positions, and the restore calls then skip it.
            if (m && m->dataIndex >= 0.0)
                plot.positions.insert(markerKey(k.curveId, k.localId), {m->dataIndex, m->keyValue});
        }
        m_plots.append(plot);
    }
}

void MarkerPositionKeeper::restoreWithNextSweep() const
{
    // The QPointer turns null once its manager is destroyed, so a plot closed since the capture is
    // passed over.
    for (const Plot &plot : m_plots)
        if (plot.markers && !plot.positions.isEmpty())
            plot.markers->configAdapter()->restorePositionsWithNextSweep(m_sweep, plot.positions);
}

void MarkerPositionKeeper::restoreWhenSweepReturns() const
{
    for (const Plot &plot : m_plots)
        if (plot.markers && !plot.positions.isEmpty())
            plot.markers->configAdapter()->restorePositionsWhenSweepReturns(m_sweep, plot.positions);
}
