#ifndef LUMETRA_MARKERS_MARKERPOSITIONKEEPER_H
#define LUMETRA_MARKERS_MARKERPOSITIONKEEPER_H

#include "device/vnarecords.h"
#include "markers/markerconfigadapter.h"

#include <QHash>
#include <QList>
#include <QPointer>

class MarkerManager;

// The markers of several plots as they stood on the user's sweep, kept while a procedure borrows
// the instrument's sweep (a factory calibration's preview and segments) and handed back when a
// sweep of the user's returns.
class MarkerPositionKeeper
{
public:
    // Takes the positions of every marker of these plots on `sweep`, the sweep they stand on now.
    void capture(const QList<MarkerManager *> &plots, const VnaRecords::AppliedConfig &sweep);
    // The next sweep each plot applies puts its markers back (MarkerConfigAdapter).
    void restoreWithNextSweep() const;
    // The first sweep on the captured grid puts them back; sweeps on other grids before it do not.
    void restoreWhenSweepReturns() const;
    bool isEmpty() const { return m_plots.isEmpty(); }

private:
    struct Plot
    {
        QPointer<MarkerManager> markers;
        QHash<int, MarkerConfigAdapter::Position> positions;
    };
    VnaRecords::AppliedConfig m_sweep;
    QList<Plot> m_plots;
};

#endif
