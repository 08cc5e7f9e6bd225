/*
 * Joins marker storage, selection, data sync and configuration, and sends their signals out
 * through one object. Several edits pass a check first, such as marker 1 being the one accepted
 * anchor of a Delta, and then go to m_core, whose signals come back to update the selection, the
 * readouts and outside listeners. The saved-state code writes active markers to JSON and reads
 * them back into the config adapter, which passes indices on to m_dataSync by signal. The table
 * model follows the manager's signals with a sorted list of active keys and looks the marker
 * values up on each request.
 */
#include "markers/markermanager.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

// ---- MarkerSelection --------------------------------------------------------------------------

MarkerSelection::MarkerSelection(MarkerCore *core, QObject *parent) : QObject(parent), m_core(core) {}

// Refuses a marker that is missing or switched off and then leaves the earlier selection in place.
// Selecting the current marker again returns true without a signal, so true means "is selected
// now", not "has changed".
bool MarkerSelection::select(int curveId, int localId)
{
    const Marker *m = m_core->get(curveId, localId);
    if (!m || !m->active)
        return false;
    if (m_hasSelection && m_curveId == curveId && m_localId == localId)
        return true;
    m_curveId = curveId;
    m_localId = localId;
    m_hasSelection = true;
    // Sent after the three fields are set, so a slot that calls selected() already reads the new
    // marker.
    emit selectionChanged(curveId, localId);
    return true;
}

// Silent when nothing is selected, so several paths may call it for one event and listeners still
// get a single -1, -1.
void MarkerSelection::clear()
{
    if (!m_hasSelection)
        return;
    m_curveId = -1;
    m_localId = -1;
    m_hasSelection = false;
    emit selectionChanged(-1, -1);
}

// Leaves both arguments untouched when it returns false, so a caller must not read them without
// checking the result.
bool MarkerSelection::selected(int &curveId, int &localId) const
{
    if (!m_hasSelection)
        return false;
    curveId = m_curveId;
    localId = m_localId;
    return true;
}

// The selection survives only a change to its own trace. With marker 3 of trace 2 selected, trace
// 2 keeps it, while trace 1 or an id below 1 clears it.
void MarkerSelection::onActiveTraceChanged(int newActiveTraceId)
{
    if (!m_hasSelection)
        return;
    if (newActiveTraceId >= 1 && newActiveTraceId == m_curveId)
        return;
    clear();
}

void MarkerSelection::onMarkerActiveChanged(int curveId, int localId, bool active)
{
    if (!active && m_hasSelection && curveId == m_curveId && localId == m_localId)
        clear();
}

// Compares stored ids and does not look the marker up, so it also works once the marker has left
// the core.
void MarkerSelection::onMarkerRemoved(int curveId, int localId)
{
    if (m_hasSelection && curveId == m_curveId && localId == m_localId)
        clear();
}

// ---- MarkerManager ----------------------------------------------------------------------------

MarkerManager::MarkerManager(QObject *parent)
    : QObject(parent), m_core(this), m_selection(&m_core, this), m_dataSync(&m_core, this),
      m_configAdapter(&m_core, this)
{
    // The lambda reads m_traceDataProvider each time it is called, so a provider set or replaced
    // later is picked up without telling m_dataSync.
    m_dataSync.setProviderSource([this] { return m_traceDataProvider; });

    // Direct connections run in the order they are made. The forwards come first, so a listener of
    // markerRemoved that asks for the selection can still get the removed marker;
    // selectedMarkerChanged(-1, -1) follows right after.
    connect(&m_core, &MarkerCore::markerAdded, this, &MarkerManager::markerAdded);
    connect(&m_core, &MarkerCore::markerRemoved, this, &MarkerManager::markerRemoved);
    connect(&m_core, &MarkerCore::markerAnchorChanged, this, &MarkerManager::markerAnchorChanged);
    connect(&m_core, &MarkerCore::markerTypeChanged, this, &MarkerManager::markerTypeChanged);
    connect(&m_core, &MarkerCore::markerActiveChanged, this, &MarkerManager::markerActiveChanged);
    connect(&m_core, &MarkerCore::markerStatesReset, this, &MarkerManager::markerStatesReset);
    connect(&m_core, &MarkerCore::markersCleared, this, &MarkerManager::markersCleared);
    connect(&m_core, &MarkerCore::allCleared, this, &MarkerManager::cleared);
    connect(&m_core, &MarkerCore::markerActiveChanged, &m_selection, &MarkerSelection::onMarkerActiveChanged);
    connect(&m_core, &MarkerCore::markerRemoved, &m_selection, &MarkerSelection::onMarkerRemoved);
    connect(&m_selection, &MarkerSelection::selectionChanged, this, &MarkerManager::selectedMarkerChanged);
    connect(&m_dataSync, &MarkerDataSync::indicesChanged, this, &MarkerManager::markerIndicesChanged);
    connect(&m_dataSync, &MarkerDataSync::visualIndicesRefreshRequested, this,
            &MarkerManager::markerVisualSyncRequested);
    connect(&m_dataSync, &MarkerDataSync::readoutsChanged, this, &MarkerManager::markerReadoutsChanged);
    // A Delta is read against marker 1, so a change to one marker can alter the texts of others on
    // its trace. This connection and the next three therefore refresh the whole trace, not just
    // the marker named by the signal.
    connect(&m_core, &MarkerCore::markerActiveChanged, this,
            [this](int c, int, bool) { refreshTraceReadouts(c); });
    connect(&m_core, &MarkerCore::markerTypeChanged, this,
            [this](int c, int, MarkerTypeEnums::Type, MarkerTypeEnums::Type) { refreshTraceReadouts(c); });
    connect(&m_core, &MarkerCore::markerAnchorChanged, this,
            [this](int c, int, int) { refreshTraceReadouts(c); });
    connect(&m_core, &MarkerCore::markerStatesReset, this, [this](int c) { refreshTraceReadouts(c); });
    // Restored indices go from the adapter to m_dataSync by signal, one way; the answer comes back
    // through indicesChanged, connected last.
    connect(&m_configAdapter, &MarkerConfigAdapter::deferredIndicesReady, &m_dataSync,
            &MarkerDataSync::onDeferredIndicesReady);
    connect(&m_configAdapter, &MarkerConfigAdapter::allDeferredIndicesFlushed, &m_dataSync,
            &MarkerDataSync::onAllDeferredIndicesFlushed);
    connect(&m_configAdapter, &MarkerConfigAdapter::expectedPointsUpdated, this,
            [this](int points) { m_dataSync.setExpectedPoints(points); });
    connect(&m_configAdapter, &MarkerConfigAdapter::expectedKeysUpdated, this,
            [this](double first, double last) { m_dataSync.setExpectedKeys(first, last); });
    // Tells the adapter which indices were placed. The forward to markerIndicesChanged was
    // connected earlier, so outside listeners hear of them before the adapter does.
    connect(&m_dataSync, &MarkerDataSync::indicesChanged, &m_configAdapter,
            &MarkerConfigAdapter::onIndicesPlaced);
}

// Sends one signal for the whole trace instead of one per marker. Keys are not filtered by active
// state, and a trace without markers sends nothing.
void MarkerManager::refreshTraceReadouts(int curveId)
{
    QVector<MarkerTypes::Key> keys;
    for (int id : m_core.listByCurve(curveId))
        keys.append({curveId, id});
    if (!keys.isEmpty())
        emit markerReadoutsChanged(keys);
}

// Needed after a whole trace is reset: the selection itself listens just to single markers being
// switched off or removed.
void MarkerManager::clearSelectionOnTrace(int curveId)
{
    int c = -1, l = -1;
    if (m_selection.selected(c, l) && c == curveId)
        m_selection.clear();
}

void MarkerManager::setDiscreteMode(bool discrete)
{
    // The mode is stored as its opposite, the interpolation flag, so equality with !discrete means
    // there is nothing to change and no signal is due.
    if (m_dataSync.interpolationEnabled() == !discrete)
        return;
    m_dataSync.setInterpolationEnabled(!discrete);
    emit discreteModeChanged(discrete);
}

// Returns -1 when the reference is not marker 1 or has no valid readout, since there would be
// nothing to take a difference from.
int MarkerManager::addDelta(int curveId, int refLocalId, double dataIndex)
{
    if (refLocalId != 1)
        return -1;
    if (!readout(curveId, 1).valid)
        return -1;
    return m_core.addDelta(curveId, refLocalId, dataIndex);
}

// Marker 1 is refused because it is the anchor itself. A marker that is already a Delta is not
// refused.
bool MarkerManager::canMakeDelta(int curveId, int localId) const
{
    if (localId == 1)
        return false;
    const Marker *m = m_core.get(curveId, localId);
    const Marker *ref = m_core.get(curveId, 1);
    if (!m || !m->active || !ref || !ref->active || ref->type != MarkerTypeEnums::Reference)
        return false;
    // Being active is not enough: both ends of the difference need a valid readout.
    return readout(curveId, 1).valid && readout(curveId, localId).valid;
}

// Another anchor is refused, not replaced by marker 1: makeDelta(1, 3, 2) returns false and
// changes nothing.
bool MarkerManager::makeDelta(int curveId, int localId, int anchorLocalId)
{
    if (anchorLocalId != 1 || !canMakeDelta(curveId, localId))
        return false;
    return m_core.makeDelta(curveId, localId, 1);
}

bool MarkerManager::isActive(int curveId, int localId) const
{
    const Marker *m = m_core.get(curveId, localId);
    return m && m->active;
}

// True means the marker is in the wanted state, even if it was before the call; false means it
// does not exist or the core refused the change.
bool MarkerManager::setActive(int curveId, int localId, bool active)
{
    const Marker *m = m_core.get(curveId, localId);
    if (!m)
        return false;
    if (m->active == active)
        return true;
    // Done while the marker is still off, so slots that run on markerActiveChanged find it already
    // brought up to date.
    if (active)
        m_dataSync.refreshMarker(curveId, localId);
    if (!m_core.setActive(curveId, localId, active))
        return false;
    // A deactivated marker other than 1 never stays a Delta.
    if (!active && localId != 1)
        m_core.makeReference(curveId, localId);
    return true;
}

void MarkerManager::setAllActiveByTrace(int curveId, bool active)
{
    if (!active) {
        m_core.resetCurve(curveId, false);
        clearSelectionOnTrace(curveId);
        return;
    }
    // Markers that are already on are skipped, so they are neither refreshed nor reported again.
    for (int id : m_core.listByCurve(curveId)) {
        const Marker *m = m_core.get(curveId, id);
        if (m && !m->active) {
            m_dataSync.refreshMarker(curveId, id);
            m_core.setActive(curveId, id, true);
        }
    }
}

void MarkerManager::deActiveAllMarkers()
{
    // Must be taken before deactivateAll(), because afterwards no marker would be listed as
    // active.
    const QVector<MarkerTypes::Key> wereActive = m_core.listAllKeys(true).toVector();
    // The flag covers just the deactivation, so slots hearing of single markers can tell a bulk
    // change through isClearingAll(). It is down again when allMarkersDeactivated reports the
    // whole list.
    m_clearingAll = true;
    m_core.deactivateAll();
    m_clearingAll = false;
    m_selection.clear();
    if (!wereActive.isEmpty())
        emit allMarkersDeactivated(wereActive);
}

void MarkerManager::resetMarkersByTrace(int curveId, bool resetData)
{
    m_core.resetCurve(curveId, resetData);
    clearSelectionOnTrace(curveId);
}

void MarkerManager::resetAllMarkers(const QVector<int> &traceIds)
{
    for (int id : traceIds)
        m_core.resetCurve(id, true);
}

// Marker 1 cannot be removed here, since Deltas are anchored to it; it can still be switched off.
bool MarkerManager::removeMarker(int curveId, int localId)
{
    if (localId == 1)
        return false;
    return m_core.removeMarker(curveId, localId);
}

void MarkerManager::clear()
{
    m_core.clearAll();
    m_selection.clear();
}

bool MarkerManager::tdrTimeAxis() const
{
    // A cast of a null pointer gives null, so a manager without a provider and one whose provider
    // is not a TraceManager both answer false.
    const auto *model = dynamic_cast<const TraceManager *>(m_traceDataProvider);
    return model && model->tdrTimeAxis();
}

// ---- the marker record of the saved state -----------------------------------------------------

QJsonObject MarkerManager::serializeMarkers(bool couplerEnabled, const QVector<int> &traceIds) const
{
    QJsonObject record;
    record.insert(QStringLiteral("couplerEnabled"), couplerEnabled);
    record.insert(QStringLiteral("markerSchemaVersion"), 2);
    QJsonObject byTrace;
    // A state saved while a restore still waits for its sweep keeps the restored markers: those
    // not applied yet as they were read, those waiting for data at their restored index.
    QList<Marker> markers;
    for (const MarkerTypes::Key &k : m_core.listAllKeys(true)) {
        // Works on a copy, because the pending index is meant for the record and must not move the
        // live marker. The key was listed just now, so the lookup is not checked for null.
        Marker m = *m_core.get(k.curveId, k.localId);
        if (m.dataIndex < 0.0)
            m.dataIndex = m_dataSync.pendingIndex(k.curveId, k.localId);
        markers.append(m);
    }
    // A live marker wins over a restored one with the same ids; restored markers that are off are
    // left out.
    for (const Marker &r : m_configAdapter.restoredMarkers()) {
        const bool listed = std::any_of(markers.cbegin(), markers.cend(), [&r](const Marker &m) {
            return m.curveId == r.curveId && m.localId == r.localId;
        });
        if (r.active && !listed)
            markers.append(r);
    }
    for (const Marker &marker : qAsConst(markers)) {
        if (!traceIds.contains(marker.curveId))
            continue;
        const Marker *m = &marker;
        const MarkerTypes::Key k{marker.curveId, marker.localId};
        QJsonObject o;
        o.insert(QStringLiteral("localId"), m->localId);
        const bool delta = m->type == MarkerTypeEnums::Delta;
        o.insert(QStringLiteral("type"), delta ? QStringLiteral("Delta") : QStringLiteral("Reference"));
        if (delta) {
            // parseMarkers would refuse such a Delta, so it is not written at all.
            if (m->localId == 1 || m->anchorLocalId != 1)
                continue;
            o.insert(QStringLiteral("anchor"), 1);
        }
        o.insert(QStringLiteral("active"), true);
        o.insert(QStringLiteral("index"), m->dataIndex);
        // Defaults are left out of the record: z0 of 75 is written, 50 is not. parseMarkers fills
        // in the same 3 and 50, so a default changed in one place must be changed in both.
        if (m->displayOptions.decimals != 3)
            o.insert(QStringLiteral("decimals"), m->displayOptions.decimals);
        if (std::fabs(m->displayOptions.z0 - 50.0) > 1e-6)
            o.insert(QStringLiteral("z0"), m->displayOptions.z0);
        const QString traceKey = QString::number(k.curveId);
        // value() returns a copy, so the array has to be put back after the append. JSON keys are
        // text: the markers of trace 2 stand under "2".
        QJsonArray list = byTrace.value(traceKey).toArray();
        list.append(o);
        byTrace.insert(traceKey, list);
    }
    record.insert(QStringLiteral("markers"), byTrace);
    return record;
}

// Returns false only when "markers" is missing or not an object. A bad entry is skipped and the
// rest is still read. Results are appended, so out keeps what it held before.
bool MarkerManager::parseMarkers(const QJsonObject &json, QList<Marker> &out)
{
    const QJsonValue markers = json.value(QStringLiteral("markers"));
    if (!markers.isObject())
        return false;
    const QJsonObject byTrace = markers.toObject();
    for (auto it = byTrace.constBegin(); it != byTrace.constEnd(); ++it) {
        bool ok = false;
        // "2" gives trace 2, while "0" and "a" are skipped together with their markers.
        const int traceId = it.key().toInt(&ok, 10);
        if (!ok || traceId < 1)
            continue;
        const QJsonArray list = it.value().toArray();
        for (const QJsonValue &v : list) {
            if (!v.isObject())
                continue;
            const QJsonObject o = v.toObject();
            const QJsonValue idValue = o.value(QStringLiteral("localId"));
            // toInt(-1) also yields -1 for a fraction, so 2.5 fails the range check below just as
            // text does.
            const int localId = idValue.isDouble() ? idValue.toInt(-1) : -1;
            if (localId < 1 || localId > 10)
                continue;
            const QJsonValue typeValue = o.value(QStringLiteral("type"));
            // A type that is missing or unknown reads as Reference; the case of the letters does
            // not matter.
            const bool delta = typeValue.isString() &&
                               typeValue.toString().compare(QLatin1String("Delta"), Qt::CaseInsensitive) == 0;
            int anchor = -1;
            if (delta) {
                const QJsonValue a = o.value(QStringLiteral("anchor"));
                anchor = a.isDouble() ? a.toInt(-1) : -1;
                if (localId == 1 || anchor != 1) {
                    qWarning().noquote()
                        << "Ignoring invalid Delta marker binding" << traceId << localId << anchor;
                    continue;
                }
            }
            Marker m;
            m.curveId = traceId;
            m.localId = localId;
            m.type = delta ? MarkerTypeEnums::Delta : MarkerTypeEnums::Reference;
            m.anchorLocalId = anchor;
            // Without "active" the marker stays off, and without "index" it gets -1, which
            // serializeMarkers treats as not placed yet.
            m.active = o.value(QStringLiteral("active")).toBool(false);
            m.dataIndex = o.value(QStringLiteral("index")).toDouble(-1.0);
            const QJsonValue decimals = o.value(QStringLiteral("decimals"));
            m.displayOptions.decimals = decimals.isDouble() ? decimals.toInt(3) : 3;
            m.displayOptions.z0 = o.value(QStringLiteral("z0")).toDouble(50.0);
            m.displayOptions.degreeSign = true;
            out.append(m);
        }
    }
    return true;
}

bool MarkerManager::deserializeMarkers(const QJsonObject &json)
{
    QList<Marker> restored;
    if (!parseMarkers(json, restored))
        return false;
    // Discrete mode keeps markers on whole points, so 10.6 becomes 11. Negative and non-finite
    // indices stay as they are. The mode in force now decides, so it has to be set before the
    // state is restored.
    if (discreteMode()) {
        for (Marker &m : restored) {
            if (std::isfinite(m.dataIndex) && m.dataIndex >= 0.0)
                m.dataIndex = std::round(m.dataIndex);
        }
    }
    // m_core is not touched here; the markers wait in the adapter, and serializeMarkers reads them
    // from there in the meantime.
    m_configAdapter.setRestoredMarkers(restored);
    return true;
}

// ---- MarkerTableModel -------------------------------------------------------------------------

MarkerTableModel::MarkerTableModel(MarkerManager *manager, QObject *parent)
    : QAbstractTableModel(parent), m_manager(manager)
{
    // Without a manager the model is valid but stays empty.
    if (manager) {
        connect(manager, &MarkerManager::markerAdded, this, &MarkerTableModel::onMarkerAdded_);
        connect(manager, &MarkerManager::markerRemoved, this, &MarkerTableModel::onMarkerRemoved_);
        connect(manager, &MarkerManager::markerActiveChanged, this,
                &MarkerTableModel::onMarkerActiveChanged_);
        connect(manager, &MarkerManager::markerAnchorChanged, this,
                &MarkerTableModel::onMarkerAnchorChanged_);
        connect(manager, &MarkerManager::markersCleared, this, &MarkerTableModel::onMarkersCleared_);
        connect(manager, &MarkerManager::cleared, this, &MarkerTableModel::onCleared_);
    }
    // Picks up the markers that were active before the signals were connected.
    refresh();
}

int MarkerTableModel::rowCount(const QModelIndex &parent) const
{
    // A table cell has no children, so a valid parent gets 0 here and in columnCount.
    return parent.isValid() ? 0 : m_rows.size();
}

int MarkerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

QVariant MarkerTableModel::data(const QModelIndex &index, int role) const
{
    if (!m_manager || !index.isValid() || index.row() >= m_rows.size())
        return {};
    // A row holds just a key. The marker is looked up on each call, so values are current, and a
    // marker that has gone gives an empty value.
    const MarkerTypes::Key k = m_rows.at(index.row());
    const Marker *m = m_manager->get(k.curveId, k.localId);
    if (!m)
        return {};
    // These roles ignore the column, so a delegate can read a whole marker from one cell.
    switch (role) {
    case RoleCurveId:
        return m->curveId;
    case RoleLocalId:
        return m->localId;
    case RoleType:
        return int(m->type);
    case RoleKeyValue:
        return m->keyValue;
    case RoleReadableTextRaw:
        return m_manager->readableText(k.curveId, k.localId);
    case RoleActive:
        return m->active;
    default:
        break;
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColId:
        return m_manager->markerName(k.curveId, k.localId);
    case ColKey:
        return m->keyValue;
    case ColType:
        return m->type == MarkerTypeEnums::Delta ? QStringLiteral("Delta") : QStringLiteral("Reference");
    case ColText:
        return m_manager->readableText(k.curveId, k.localId);
    case ColActive:
        return m->active;
    default:
        return {};
    }
}

QVariant MarkerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColId:
        return tr("Marker");
    case ColKey:
        return tr("Stimulus");
    case ColType:
        return tr("Type");
    case ColText:
        return tr("Value");
    case ColActive:
        return tr("Active");
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkerTableModel::roleNames() const
{
    // Starting from the base names keeps the built-in roles usable beside the added ones.
    QHash<int, QByteArray> names = QAbstractTableModel::roleNames();
    names.insert(RoleCurveId, "curveId");
    names.insert(RoleLocalId, "localId");
    names.insert(RoleType, "type");
    names.insert(RoleKeyValue, "keyValue");
    names.insert(RoleReadableTextRaw, "readableText");
    names.insert(RoleActive, "active");
    return names;
}

// Takes the order of listAllKeys() as it comes; insertSorted relies on that order being ascending.
void MarkerTableModel::refresh()
{
    beginResetModel();
    m_rows.clear();
    if (m_manager) {
        for (const MarkerTypes::Key &k : m_manager->listAllKeys(true))
            m_rows.append(k);
    }
    endResetModel();
}

int MarkerTableModel::rowOf(const MarkerTypes::Key &key) const
{
    return m_rows.indexOf(key);
}

// The binary search needs m_rows sorted. A key that sorts between rows 0 and 1 goes in as row 1.
// Callers check first that the key has no row yet, or it would appear twice.
void MarkerTableModel::insertSorted(const MarkerTypes::Key &key)
{
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), key);
    const int row = int(it - m_rows.begin());
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(row, key);
    endInsertRows();
}

// An inactive marker gets no row until it is switched on, and the rowOf check prevents a second
// row for one key.
void MarkerTableModel::onMarkerAdded_(int curveId, int localId, double, MarkerTypeEnums::Type, int)
{
    if (m_manager && m_manager->isActive(curveId, localId) && rowOf({curveId, localId}) < 0)
        insertSorted({curveId, localId});
}

void MarkerTableModel::onMarkerRemoved_(int curveId, int localId)
{
    const int row = rowOf({curveId, localId});
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void MarkerTableModel::onMarkerActiveChanged_(int curveId, int localId, bool active)
{
    const int row = rowOf({curveId, localId});
    if (!active) {
        onMarkerRemoved_(curveId, localId);
    } else if (row >= 0) {
        // The marker already has a row, so its cells are reported as changed instead of adding
        // another.
        emit dataChanged(index(row, 0), index(row, ColText));
    } else {
        insertSorted({curveId, localId});
    }
}

void MarkerTableModel::onMarkerAnchorChanged_(int curveId, int localId, int)
{
    const int row = rowOf({curveId, localId});
    if (row >= 0)
        emit dataChanged(index(row, ColText), index(row, ColText));
}

void MarkerTableModel::onMarkersCleared_(int)
{
    // The curve id is not used: reading all active keys again also drops the rows of the cleared
    // curve.
    refresh();
}

// Empties the rows without asking the manager what is left.
void MarkerTableModel::onCleared_()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// New data changes the value text but not which keys are listed, so single cells are reported. A
// model reset would cost attached views their selection.
void MarkerTableModel::onCurveDataUpdated(int traceId)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).curveId == traceId)
            emit dataChanged(index(row, ColText), index(row, ColText));
    }
}
