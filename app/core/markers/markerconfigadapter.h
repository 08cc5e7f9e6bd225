#ifndef LUMETRA_MARKERS_MARKERCONFIGADAPTER_H
#define LUMETRA_MARKERS_MARKERCONFIGADAPTER_H

#include "device/vnarecords.h"
#include "markers/marker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QVector>
#include <limits>

class MarkerCore;

// Carries markers across sweep changes (nearest point of the new grid to the stimulus they stood
// on) and brings restored markers into the plot once a sweep is known. Indices that must meet the
// next data go to MarkerDataSync as pending maps.
class MarkerConfigAdapter : public QObject
{
    Q_OBJECT
public:
    MarkerConfigAdapter(MarkerCore *core, QObject *parent = nullptr);

    void applySweepConfig(const VnaRecords::AppliedConfig &cfg);
    void setRestoredMarkers(const QList<Marker> &markers) { m_restoredMarkers = markers; }

    // Where a marker stood (its index and stimulus) on the sweep it was captured on.
    struct Position
    {
        double dataIndex = -1.0;
        double keyValue = 0.0;
    };
    // The next sweep applied puts these markers (by marker key) back: on the sweep they were
    // captured on at their own points, on another frequency sweep at the points nearest to their
    // stimuli; any other sweep leaves them. Borrowed sweeps (a calibration's segments) move
    // markers to their ends; this gives them back when the owner's sweep returns.
    void restorePositionsWithNextSweep(const VnaRecords::AppliedConfig &capturedOn,
                                       const QHash<int, Position> &positions);
    // As above, but sweeps on another grid pass these positions by: they wait for the sweep they
    // were captured on (a test that applies sweeps of its own and gives the user's back at the end).
    void restorePositionsWhenSweepReturns(const VnaRecords::AppliedConfig &capturedOn,
                                          const QHash<int, Position> &positions);
    const QList<Marker> &restoredMarkers() const { return m_restoredMarkers; }
    // The finest stimulus step of the frequency grid last applied (NaN for none): what the
    // markers read at before that sweep's data come.
    double sweepResolution() const { return m_sweepResolution; }

    static QVector<double> linearGrid(double start, double stop, int points);
    static QVector<double> logGrid(double start, double stop, int points);
    // Index of the grid point nearest to `key`; a tie goes to the lower index. -1 on an empty grid.
    static int nearestGridIndex(const QVector<double> &grid, double key);

signals:
    void deferredIndicesReady(int traceId, const QHash<int, double> &indexMap);
    void allDeferredIndicesFlushed();
    void expectedPointsUpdated(int expectedPoints);
    // The first and last stimulus of the sweep pending indices belong to (NaN when unknown).
    void expectedKeysUpdated(double first, double last);

public:
    // The data sync placed these markers (marker keys to indices): they are restored.
    void onIndicesPlaced(const QHash<int, double> &indexMap);
    // True while restored markers get their type and activity back.
    bool restoringMarkers() const { return m_restoring; }

private:
    struct SweepChange;
    SweepChange beginSweepChange(const VnaRecords::AppliedConfig &cfg);
    static void readSweepGrid(const VnaRecords::AppliedConfig &cfg, SweepChange *change);
    void moveMarkerToSweep(const MarkerTypes::Key &k, const SweepChange &change);
    void restoreMarkerTypes();
    void announcePendingIndices(const SweepChange &change);

    MarkerCore *m_core = nullptr;
    VnaRecords::Mode m_lastMode = VnaRecords::Mode::None;
    bool m_lastZeroSpan = false;
    QHash<int, QHash<int, double>> m_pendingIndices;
    int m_expectedPoints = 0;
    double m_sweepResolution = std::numeric_limits<double>::quiet_NaN();
    QList<Marker> m_restoredMarkers;
    VnaRecords::AppliedConfig m_positionsSweep;
    QHash<int, Position> m_positionsForNextSweep;
    bool m_positionsAwaitOwnSweep = false;
    bool m_restoring = false;
    // Restored indices not yet placed on data, by marker key: a sweep change before the data
    // come keeps them instead of moving the marker by the stimulus it had before the restore.
    QHash<int, QHash<int, double>> m_awaitingRestore;
};

#endif
