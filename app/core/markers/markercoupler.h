#ifndef LUMETRA_MARKERS_MARKERCOUPLER_H
#define LUMETRA_MARKERS_MARKERCOUPLER_H

#include "markers/marker.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVector>

class MarkerManager;
class TraceManager;

// Copies marker moves and switches of one plot to the other plots. The coupling switch is one
// for the whole program; every plot has its own coupler that listens to its own marker manager.
class MarkerCoupler : public QObject
{
    Q_OBJECT
public:
    explicit MarkerCoupler(QObject *parent = nullptr);
    ~MarkerCoupler() override;

    void setContext(TraceManager *traceManager, MarkerManager *markerManager);
    TraceManager *traceManager() const { return m_traceManager; }
    MarkerManager *markerManager() const { return m_markerManager; }

    // Markers that take no part in coupling, neither as source nor as target.
    void setExcluded(int traceId, int localId, bool excluded);
    bool isExcluded(int traceId, int localId) const;

    // While suppressed, changes on this plot are not copied out; copies from others still arrive.
    void setSuppressed(bool suppressed) { m_suppressed = suppressed; }
    bool isSuppressed() const { return m_suppressed; }
    bool isApplying() const { return m_applying; }

    // The program-wide switch; the coupler it is called on does not matter.
    static void setCouplingEnabled(bool enabled);
    static bool couplingEnabled();
    // The settings page's switch: turning it on propagates the selected marker at once.
    void setEnabled(bool enabled);

public slots:
    void onMarkerIndexChanged(int traceId, int localId);
    void onMarkerActiveChanged(int traceId, int localId, bool active);
    // The marker manager's index map (keys traceId * 100 + localId).
    void onMarkerIndicesChanged(const QHash<int, double> &indexMap);
    // "Clear all" on this plot: the same markers go off on the active trace of the other plots.
    void onAllMarkersDeactivated(const QVector<MarkerTypes::Key> &markers);

signals:
    void enabledChanged(bool enabled);

private:
    bool m_applying = false;
    bool m_suppressed = false;
    QHash<int, QSet<int>> m_excluded;
    quint64 m_listenerId = 0;
    QPointer<TraceManager> m_traceManager;
    QPointer<MarkerManager> m_markerManager;
};

#endif
