/*
 * Declares the selection, the manager and the table model for the markers of one plot. Calls enter
 * through MarkerManager, which forwards most of them inline to its core, data sync, config adapter
 * or selection, and adds checks of its own where a rule spans several of these. Changes come back
 * as signals, which the manager sends on, so listeners need to connect only to it. The table model
 * is one such listener and keeps keys, not marker values.
 */
#ifndef LUMETRA_MARKERS_MARKERMANAGER_H
#define LUMETRA_MARKERS_MARKERMANAGER_H

#include "markers/marker.h"
#include "markers/markerconfigadapter.h"
#include "markers/markercore.h"
#include "markers/markerdatasync.h"
#include "traces/tracemanager.h"

#include <QAbstractTableModel>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVector>

class ITraceDataProvider;

// The selected marker of one plot (at most one).
class MarkerSelection : public QObject
{
    Q_OBJECT
public:
    // The core is borrowed, not owned, and has to outlive the selection.
    MarkerSelection(MarkerCore *core, QObject *parent = nullptr);

    bool select(int curveId, int localId);
    void clear();
    bool selected(int &curveId, int &localId) const;

public slots:
    void onActiveTraceChanged(int newActiveTraceId);
    void onMarkerActiveChanged(int curveId, int localId, bool active);
    void onMarkerRemoved(int curveId, int localId);

signals:
    void selectionChanged(int curveId, int localId);

private:
    // Used just by select(), to check that the marker exists and is active.
    MarkerCore *m_core = nullptr;
    // Ids are kept instead of a Marker pointer, so the selection holds nothing that could dangle
    // when a marker is removed. Both are -1 while m_hasSelection is false.
    int m_curveId = -1;
    int m_localId = -1;
    bool m_hasSelection = false;
};

// The one object through which the rest of the program works with the markers of one plot.
class MarkerManager : public QObject, public MarkerTypeEnums
{
    Q_OBJECT
public:
    using Readout = MarkerDataSync::Readout;

    // A parent is optional. The parts are members with the manager as their QObject parent, and
    // they are destroyed with it.
    explicit MarkerManager(QObject *parent = nullptr);

    bool selectedMarker(int &curveId, int &localId) const { return m_selection.selected(curveId, localId); }
    void setDiscreteMode(bool discrete);
    // The opposite of the interpolation flag in m_dataSync, which is the one place where the mode
    // is kept.
    bool discreteMode() const { return !m_dataSync.interpolationEnabled(); }
    void setReferenceConversionPolicy(int policy) { m_core.setReferenceConversionPolicy(policy); }
    void placeMarkerAtCenter(int curveId, int localId) { m_dataSync.placeMarkerAtCenter(curveId, localId); }
    void applySweepConfig(const VnaRecords::AppliedConfig &cfg) { m_configAdapter.applySweepConfig(cfg); }
    double sweepResolution() const { return m_configAdapter.sweepResolution(); }
    // Markers are being put back where a saved state or the previous sweep had them.
    bool isRestoring() const
    {
        return m_configAdapter.restoringMarkers() || m_dataSync.applyingDeferredIndices();
    }
    // True while "clear all" switches this plot's markers off one by one.
    bool isClearingAll() const { return m_clearingAll; }
    // Installed by the display binding: the drawn curve of a trace evaluated at a key.
    void setRenderedValueAt(MarkerDataSync::RenderedValueAt fn)
    {
        m_dataSync.setRenderedValueAt(std::move(fn));
    }
    const ITraceDataProvider *traceDataProvider() const { return m_traceDataProvider; }

    // These three return pointers to members: valid as long as the manager lives and not to be
    // deleted. Edits made through core() skip the manager's own checks, such as the one for a
    // valid reference readout, but its signals are still forwarded.
    MarkerCore *core() { return &m_core; }
    MarkerDataSync *dataSync() { return &m_dataSync; }
    MarkerConfigAdapter *configAdapter() { return &m_configAdapter; }

    // The marker record of the saved project state. parseMarkers is the reading step on its own.
    static bool parseMarkers(const QJsonObject &json, QList<Marker> &out);

public slots:
    void onTraceDataChanged(int traceId) { m_dataSync.onTraceDataChanged(traceId); }
    void onRenderedTraceGeometryChanged(int traceId) { m_dataSync.onRenderedTraceGeometryChanged(traceId); }
    void onPresentationTraceRendered(int traceId, const QVector<double> &key, const QVector<double> &value,
                                     int updatedThroughIndex, qulonglong gridIdentity)
    {
        m_dataSync.onPresentationTraceRendered(traceId, key, value, updatedThroughIndex, gridIdentity);
    }
    void onPresentationTraceRendered(int traceId, const QVector<double> &key, const QVector<double> &value,
                                     int updatedThroughIndex)
    {
        m_dataSync.onPresentationTraceRendered(traceId, key, value, updatedThroughIndex, 0);
    }
    void onPresentationTraceRendered(int traceId, const QVector<double> &key, const QVector<double> &value)
    {
        // The largest int as the last updated index, so no point of the curve lies beyond it.
        m_dataSync.onPresentationTraceRendered(traceId, key, value, 2147483647, 0);
    }
    void onTraceDisplayFormatChanged(int traceId, TraceManager::TraceDataFormat prevFormat,
                                     TraceManager::TraceDataFormat newFormat)
    {
        m_dataSync.onTraceDisplayFormatChanged(traceId, prevFormat, newFormat);
    }
    // Just stores the pointer. m_dataSync reads it through the manager when needed, and no signal
    // is sent, so a caller that wants new readouts has to trigger them.
    void setTraceDataProvider(const ITraceDataProvider *provider) { m_traceDataProvider = provider; }
    void onActiveTraceChanged(int newActiveTraceId) { m_selection.onActiveTraceChanged(newActiveTraceId); }

    int addRef(int curveId, double dataIndex) { return m_core.addRef(curveId, dataIndex); }
    int addRef(int curveId) { return addRef(curveId, 0.0); }
    int addDelta(int curveId, int refLocalId, double dataIndex);
    // Index 0.0 is the first point. The call still goes through the checks of the full addDelta
    // and can return -1.
    int addDelta(int curveId, int refLocalId) { return addDelta(curveId, refLocalId, 0.0); }

    bool setMarkerPosByKey(int c, int l, double key) { return m_dataSync.setMarkerPosByKey(c, l, key); }
    bool setMarkerPosByKeyInterpolated(int c, int l, double key)
    {
        return m_dataSync.setMarkerPosByKeyInterpolated(c, l, key);
    }
    bool setMarkerPosByDataIndex(int c, int l, double index)
    {
        return m_dataSync.setMarkerPosByDataIndex(c, l, index);
    }
    bool setMarkerToPeak(int c, int l, const PeakInterpolationPolicy::Result &peak)
    {
        return m_dataSync.setMarkerToPeak(c, l, peak);
    }
    bool setMarkerDisplayPosition(int c, int l, double pos)
    {
        return m_dataSync.setMarkerDisplayPosition(c, l, pos);
    }
    bool fittedMarkerDisplayValue(int c, int l, double &value) const
    {
        return m_dataSync.fittedMarkerDisplayValue(c, l, value);
    }
    void setDisplayOptions(int c, int l, const MarkerFormat::DisplayOptions &opts)
    {
        m_dataSync.setDisplayOptions(c, l, opts);
    }
    bool setTraceDisplayFormat(int c, int l, TraceManager::TraceDataFormat fmt)
    {
        return m_dataSync.setTraceDisplayFormat(c, l, fmt);
    }

    // Writing through this pointer sends none of the manager's signals, so the table, the readouts
    // and the selection would not notice. Use the setters for changes that others must see.
    Marker *get(int curveId, int localId) { return m_core.get(curveId, localId); }
    const Marker *get(int curveId, int localId) const { return m_core.get(curveId, localId); }
    QList<int> listByCurve(int curveId) const { return m_core.listByCurve(curveId); }
    QList<MarkerTypes::Key> listAllKeys(bool onlyActive) const { return m_core.listAllKeys(onlyActive); }
    // Includes markers that are switched off; pass true to the other overload for active ones.
    QList<MarkerTypes::Key> listAllKeys() const { return m_core.listAllKeys(false); }
    uint countByCurve(int curveId) const { return m_core.countByCurve(curveId); }
    uint countActiveByCurve(int curveId) const { return m_core.countActiveByCurve(curveId); }
    bool isActive(int curveId, int localId) const;
    QString readableText(int curveId, int localId) const { return m_dataSync.readableText(curveId, localId); }
    Readout readout(int curveId, int localId) const { return m_dataSync.readout(curveId, localId); }
    // Builds the whole readout to get the name, so code that also needs other parts should call
    // readout() once.
    QString markerName(int curveId, int localId) const { return readout(curveId, localId).name; }
    bool tdrTimeAxis() const;

    bool setActive(int curveId, int localId, bool active);
    void setAllActiveByTrace(int curveId, bool active);
    void deActiveAllMarkers();
    void resetMarkersByTrace(int curveId, bool resetData);
    // Passes false for resetData, like setAllActiveByTrace does when it switches a trace off.
    void resetMarkersByTrace(int curveId) { resetMarkersByTrace(curveId, false); }
    void resetAllMarkers(const QVector<int> &traceIds);
    bool removeMarker(int curveId, int localId);
    // Goes straight to the core; unlike makeDelta it needs no valid readout, since a Reference is
    // not read against another marker.
    bool makeReference(int curveId, int localId) { return m_core.makeReference(curveId, localId); }
    bool makeDelta(int curveId, int localId, int anchorLocalId);
    bool canMakeDelta(int curveId, int localId) const;
    void clear();
    void clearCurve(int curveId) { m_core.clearCurve(curveId); }
    bool selectMarker(int curveId, int localId) { return m_selection.select(curveId, localId); }
    void clearSelectedMarker() { m_selection.clear(); }

    QJsonObject serializeMarkers(bool couplerEnabled, const QVector<int> &traceIds) const;
    QJsonObject serializeMarkers(bool couplerEnabled) const
    {
        // Saves traces 1 to 4. Markers on other traces are left out, so a caller with other trace
        // ids must use the full version.
        return serializeMarkers(couplerEnabled, {1, 2, 3, 4});
    }
    bool deserializeMarkers(const QJsonObject &json);

signals:
    // The argument is true when markers have just been set to discrete mode, that is, with
    // interpolation off. Setting the same mode again sends nothing.
    void discreteModeChanged(bool enabled);
    void markerAdded(int curveId, int localId, double dataIndex, MarkerTypeEnums::Type type,
                     int anchorLocalId);
    void markerRemoved(int curveId, int localId);
    void markerAnchorChanged(int curveId, int localId, int newAnchorLocalId);
    void markerActiveChanged(int curveId, int localId, bool active);
    void markersCleared(int curveId);
    void cleared();
    void markerIndicesChanged(const QHash<int, double> &indexMap);
    void markerVisualSyncRequested(const QHash<int, double> &indexMap);
    // Carries -1, -1 when the selection has been cleared.
    void selectedMarkerChanged(int curveId, int localId);
    void markerTypeChanged(int curveId, int localId, MarkerTypeEnums::Type oldType,
                           MarkerTypeEnums::Type newType);
    // Comes from m_dataSync and also from refreshTraceReadouts, which lists all markers of a
    // trace. One user action may therefore send it more than once.
    void markerReadoutsChanged(const QVector<MarkerTypes::Key> &markers);
    void markerStatesReset(int curveId);
    // After deActiveAllMarkers: the markers that were on before it.
    void allMarkersDeactivated(const QVector<MarkerTypes::Key> &markers);

private:
    void refreshTraceReadouts(int curveId);
    void clearSelectionOnTrace(int curveId);

    // Must stay the first of the four parts: the others are built with its address, and members
    // are destroyed in reverse order, so the core outlives them.
    MarkerCore m_core;
    MarkerSelection m_selection;
    MarkerDataSync m_dataSync;
    MarkerConfigAdapter m_configAdapter;
    // Not owned. Whoever sets it must replace it or set it to null before the provider is
    // destroyed.
    const ITraceDataProvider *m_traceDataProvider = nullptr;
    bool m_clearingAll = false;
};

// An item model over the active markers of one manager, in ascending key order.
class MarkerTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // ColCount is what columnCount() returns, so a new column goes before it and needs a case in
    // data() and headerData().
    enum Column { ColId = 0, ColKey = 1, ColType = 2, ColText = 3, ColActive = 4, ColCount = 5 };
    // Numbered from above Qt::UserRole to keep clear of Qt's own roles. A new role needs a case in
    // data() and a name in roleNames().
    enum Roles {
        RoleCurveId = Qt::UserRole + 1,
        RoleLocalId,
        RoleType,
        RoleKeyValue,
        RoleReadableTextRaw,
        RoleActive
    };

    explicit MarkerTableModel(MarkerManager *manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A reference to the live list. Switching markers on or off while looping over it changes the
    // list, so take a copy first.
    const QVector<MarkerTypes::Key> &rows() const { return m_rows; }
    void refresh();

public slots:
    // The constructor does not connect this slot; the code that creates the model has to call it
    // when the data of a trace changes.
    void onCurveDataUpdated(int traceId);

private slots:
    void onMarkerAdded_(int curveId, int localId, double dataIndex, MarkerTypeEnums::Type type,
                        int anchorLocalId);
    // Also called when a marker is switched off, since a row stands for an active marker. A key
    // without a row is ignored.
    void onMarkerRemoved_(int curveId, int localId);
    void onMarkerActiveChanged_(int curveId, int localId, bool active);
    void onMarkerAnchorChanged_(int curveId, int localId, int newAnchorLocalId);
    void onMarkersCleared_(int curveId);
    void onCleared_();

private:
    void insertSorted(const MarkerTypes::Key &key);
    // Searches from the start and returns -1 when the key has no row.
    int rowOf(const MarkerTypes::Key &key) const;

    // Turns null when the manager is destroyed, after which data() gives empty values instead of
    // following a dead pointer.
    QPointer<MarkerManager> m_manager;
    // Sorted ascending with one entry per key. Changes must stay between the matching begin and
    // end calls of the model, or attached views lose track of the rows.
    QVector<MarkerTypes::Key> m_rows;
};

#endif
