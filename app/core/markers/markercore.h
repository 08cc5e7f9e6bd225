/*
 * Declares the marker store and the signals that report its changes. Its containers have to be
 * updated together: a marker in m_markers has its id in m_localIdsByCurve, and a Delta is listed
 * in m_dependents under its anchor. Local ids start at 1, and -1 stands for no id or no anchor.
 */
#ifndef LUMETRA_MARKERS_MARKERCORE_H
#define LUMETRA_MARKERS_MARKERCORE_H

#include "markers/marker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

// The markers of one plot: up to ten per trace, Delta markers tied to marker 1 of their trace.
// Knows nothing of trace data; every change is announced synchronously.
class MarkerCore : public QObject
{
    Q_OBJECT
public:
    using Type = MarkerTypeEnums::Type;

    explicit MarkerCore(QObject *parent = nullptr);

    // Returns the new local id, or -1 for a negative curve id or a curve that is full.
    int addRef(int curveId, double dataIndex);
    int addDelta(int curveId, int refLocalId, double dataIndex);
    bool makeDelta(int curveId, int localId, int anchorLocalId);
    bool makeReference(int curveId, int localId);
    bool setActive(int curveId, int localId, bool active);
    bool removeMarker(int curveId, int localId);
    void clearCurve(int curveId);
    void clearAll();
    void resetCurve(int curveId, bool resetData);
    void deactivateAll();

    Marker *get(int curveId, int localId);
    const Marker *get(int curveId, int localId) const;
    QList<int> listByCurve(int curveId) const;
    QList<int> listCurves() const;
    QList<MarkerTypes::Key> listAllKeys(bool onlyActive) const;
    uint countByCurve(int curveId) const;
    uint countActiveByCurve(int curveId) const;

    void setReferenceConversionPolicy(int policy) { m_referenceConversionPolicy = policy; }
    int referenceConversionPolicy() const { return m_referenceConversionPolicy; }

signals:
    void markerAdded(int curveId, int localId, double index, MarkerTypeEnums::Type type, int anchorLocalId);
    void markerRemoved(int curveId, int localId);
    void markerAnchorChanged(int curveId, int localId, int newAnchorLocalId);
    void markerTypeChanged(int curveId, int localId, MarkerTypeEnums::Type oldType,
                           MarkerTypeEnums::Type newType);
    void markerActiveChanged(int curveId, int localId, bool active);
    // Comes last in a reset, after the active, type and anchor signals of the single markers.
    void markerStatesReset(int curveId);
    // Follows one markerRemoved for each marker the curve had.
    void markersCleared(int curveId);
    void allCleared();

private:
    static constexpr int MaxMarkersPerCurve = 10;

    int allocateLocalId(int curveId) const;
    void appendDependent(const MarkerTypes::Key &anchor, const MarkerTypes::Key &dependent);
    void removeDependent(const MarkerTypes::Key &anchor, const MarkerTypes::Key &dependent);
    // Turns every Delta anchored to `anchor` into a Reference and drops the list.
    void detachDependents(const MarkerTypes::Key &anchor);
    bool isActiveReference(int curveId, int localId) const;

    // 0 refuses to switch off or convert a Reference that has Deltas; any other value turns those
    // Deltas into References. removeMarker and resetCurve do not look at it.
    int m_referenceConversionPolicy = 1;
    QHash<MarkerTypes::Key, Marker> m_markers;
    QHash<int, QSet<int>> m_localIdsByCurve;
    // Anchor to its Deltas, in the order they were attached. The key is absent when there are
    // none.
    QHash<MarkerTypes::Key, QList<MarkerTypes::Key>> m_dependents;
};

#endif
