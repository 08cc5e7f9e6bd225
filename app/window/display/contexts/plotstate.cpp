/*
 * Saves and restores what a session keeps per plot: traces, markers, marker search results and
 * limit-test switches go into one JSON array, the limit tables into separate CSV files keyed by
 * archive path. Both halves walk m_contexts by index, so a plot is recognised by its position and
 * its name serves only for warnings. The limit-test switches come from the JSON, while restoring
 * the tables can only turn them off, so restorePlotStates has to run before restoreLimitTables. A
 * part that fails to load is logged and reported in the result, and the rest is still restored.
 */
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "files/limittable.h"
#include "files/limittablecsv.h"
#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kLimitKinds = 3;
// Applied when writing and when reading, so a table that could be saved is not refused later for
// its row count. The byte limit is checked on reading only.
constexpr int kLimitTableRowsPerFile = 100;
constexpr int kLimitTableBytesPerFile = 1048576;

// Plot 1 and trace 3 give "limit_tables/plot_1/", then the kind's name, then "/trace_3.csv".
// Saving and restoring must build the same string, and a changed pattern orphans the tables in
// existing archives.
QString limitEntryName(int plot, int kind, int traceId)
{
    return QStringLiteral("limit_tables/plot_%1/%2/trace_%3.csv")
        .arg(plot)
        .arg(limitStimulusKindName(kind))
        .arg(traceId);
}

// Archives written before the tables were kept per stimulus kind: one frequency table per trace.
QString legacyLimitEntryName(int plot, int traceId)
{
    return QStringLiteral("limit_tables/plot_%1/trace_%2.csv").arg(plot).arg(traceId);
}

// Null when the context has no coupler or holds an object of another type; callers test for it.
MarkerCoupler *couplerOf(const RectPlotContext &context)
{
    return qobject_cast<MarkerCoupler *>(context.markerCoupler);
}

} // namespace

QJsonArray PlotContextManager::serializePlotStates() const
{
    QJsonArray plots;
    // An entry is appended for each plot even when its managers are missing, because the restore
    // matches entries by index and a gap would shift the later plots.
    for (int i = 0; i < PlotCount; ++i) {
        const RectPlotContext &c = m_contexts[size_t(i)];
        QJsonObject obj;
        obj.insert(QStringLiteral("name"), descriptor(i).title);
        if (c.traceManager)
            obj.insert(QStringLiteral("traces"), c.traceManager->serializeTraces());
        if (c.markerManager) {
            const bool coupling = couplerOf(c) ? MarkerCoupler::couplingEnabled() : false;
            const QVector<int> ids = c.traceManager ? c.traceManager->traceIds() : QVector<int>();
            obj.insert(QStringLiteral("markers"), c.markerManager->serializeMarkers(coupling, ids));
        }
        if (auto *search = qobject_cast<MarkerSearchController *>(c.markerSearch)) {
            const QJsonObject results = search->saveState();
            // Empty results are left out; the restore then passes an empty object to the search
            // controller.
            if (!results.value(QStringLiteral("results")).toArray().isEmpty())
                obj.insert(QStringLiteral("markerSearch"), results);
        }
        if (c.display && c.traceManager) {
            QJsonObject limits;
            // JSON keys are strings, so trace 2 is stored under "2" and looked up the same way on
            // restore.
            for (int id : c.traceManager->liveTraceIds())
                limits.insert(QString::number(id), c.display->isLimitTestEnabled(id));
            obj.insert(QStringLiteral("limitTestEnabled"), limits);
        }
        plots.append(obj);
    }
    return plots;
}

// Returns false if any plot had traces or markers that could not be read, but still works through
// the remaining plots. The order within a plot matters: old zoom, memory traces and markers are
// cleared first, then traces are loaded, then markers, and finally the search results that refer
// to those markers.
bool PlotContextManager::restorePlotStates(const QJsonArray &plots)
{
    // An empty array changes nothing and counts as success, unlike a short one, whose missing
    // plots are reset to defaults.
    if (plots.isEmpty())
        return true;
    bool ok = true;
    bool couplingRestored = false;
    for (int i = 0; i < PlotCount; ++i) {
        RectPlotContext &c = m_contexts[size_t(i)];
        // A plot the state does not describe goes back to its defaults; keeping what it showed
        // would mix the previous session into the loaded one.
        if (i >= plots.size() || !plots.at(i).isObject()) {
            resetPlotToDefaults(i);
            if (c.display && c.traceManager)
                for (int id : c.traceManager->liveTraceIds())
                    c.display->setLimitTestEnabled(id, false);
            continue;
        }
        const QJsonObject obj = plots.at(i).toObject();
        const QString name = obj.value(QStringLiteral("name")).toString();
        if (c.display)
            c.display->setLocalZoomEnabled(false);
        if (c.traceManager)
            c.traceManager->clearMemoryTraces();
        if (c.markerManager && c.traceManager)
            c.markerManager->resetAllMarkers(c.traceManager->liveTraceIds());

        const QJsonValue traces = obj.value(QStringLiteral("traces"));
        if (traces.isObject() && c.traceManager && !c.traceManager->deserializeTraces(traces.toObject())) {
            qWarning() << "Failed to deserialize traces for" << name;
            ok = false;
        }
        const QJsonValue markers = obj.value(QStringLiteral("markers"));
        if (markers.isObject() && c.markerManager) {
            const QJsonObject m = markers.toObject();
            // One switch for all plots: the first plot that carries markers decides it.
            if (couplerOf(c) && !couplingRestored) {
                MarkerCoupler::setCouplingEnabled(m.value(QStringLiteral("couplerEnabled")).toBool(false));
                couplingRestored = true;
            }
            if (!c.markerManager->deserializeMarkers(m)) {
                qWarning() << "Failed to deserialize markers for" << name;
                ok = false;
            }
        }
        // The search results over the restored markers (the reset above withdrew the old ones).
        if (auto *search = qobject_cast<MarkerSearchController *>(c.markerSearch))
            search->restoreState(obj.value(QStringLiteral("markerSearch")).toObject());
        if (c.display && c.traceManager) {
            const QJsonObject lt = obj.value(QStringLiteral("limitTestEnabled")).toObject();
            // A live trace without a stored switch gets false, so a test left on by the previous
            // session does not survive the load.
            for (int id : c.traceManager->liveTraceIds())
                c.display->setLimitTestEnabled(id, lt.value(QString::number(id)).toBool(false));
        }
    }
    // Queued once after the loop, when the plots have their restored state, and also when some
    // part failed.
    queueAuthoritativeRefresh();
    return ok;
}

// All or nothing: the map is cleared at the start and again if a table cannot be written, so the
// caller never receives a partial set. `error` is optional and names the entry that failed.
bool PlotContextManager::saveLimitTables(QHash<QString, QByteArray> *files, QString *error) const
{
    if (!files) {
        if (error)
            *error = QStringLiteral("LimitTable output file map is null");
        return false;
    }
    files->clear();
    for (int i = 0; i < PlotCount; ++i) {
        const RectPlotContext &c = m_contexts[size_t(i)];
        if (!c.display || !c.traceManager)
            continue;
        for (int id : c.traceManager->liveTraceIds()) {
            for (int kind = 0; kind < kLimitKinds; ++kind) {
                const QList<LimitTableRow> rows = c.display->limitTableRows(id, kind);
                // Empty tables get no file; on restore, a missing file means that the kind has no
                // rows.
                if (rows.isEmpty())
                    continue;
                const QString name = limitEntryName(i, kind, id);
                QByteArray bytes;
                QString message;
                if (!writeLimitTableCsv(rows, &bytes, &message, kLimitTableRowsPerFile, kind)) {
                    if (error)
                        *error = QStringLiteral("%1: %2").arg(name, message);
                    files->clear();
                    return false;
                }
                files->insert(name, bytes);
            }
        }
    }
    return true;
}

// Replaces the stored limit rows of the live traces with those found in `files`. A trace's test is
// switched off when none of its tables loads, and also when a single one is rejected, even if its
// other kinds load.
bool PlotContextManager::restoreLimitTables(const QHash<QString, QByteArray> &files)
{
    bool ok = true;
    for (int i = 0; i < PlotCount; ++i) {
        RectPlotContext &c = m_contexts[size_t(i)];
        if (!c.display || !c.traceManager)
            continue;
        TraceManager *traces = c.traceManager;
        for (int id : traces->liveTraceIds()) {
            const TraceManager::TraceInfo *info = traces->findTrace(id);
            // A trace showing its time domain is checked against the format it had before.
            const int format = (info && traces->isTdrEnabled(id)) ? info->ordinaryDisplay.format
                                                                  : int(traces->traceFormat(id));
            const int unit = limitResponseUnitForFormat(format);
            // Cleared before the lookup, so rows from the previous session cannot remain for a
            // kind that has no file.
            c.display->clearStoredLimitRows(id);
            bool loaded = false;
            for (int kind = 0; kind < kLimitKinds; ++kind) {
                QString name = limitEntryName(i, kind, id);
                // The older single table held frequency limits, so it stands in for kind 0 only,
                // and only when the per-kind file is absent.
                if (kind == 0 && !files.contains(name))
                    name = legacyLimitEntryName(i, id);
                auto it = files.constFind(name);
                if (it == files.constEnd())
                    continue;
                LimitTableCsvOptions options;
                options.stimulusKind = kind;
                options.maxRows = kLimitTableRowsPerFile;
                options.maxBytes = kLimitTableBytesPerFile;
                options.checkResponseUnits = true;
                // A table in another unit than the trace's format is refused instead of being
                // applied to values it does not describe.
                options.unitMismatchIsError = true;
                options.responseUnit = unit;
                QList<LimitTableRow> rows;
                QString message;
                if (parseLimitTableCsv(it.value(), &rows, &message, options)) {
                    c.display->setLimitTableRows(id, rows, kind);
                    loaded = true;
                } else {
                    qWarning() << "Failed to load LimitTable" << name << message;
                    c.display->setLimitTestEnabled(id, false);
                    ok = false;
                }
            }
            if (!loaded)
                c.display->setLimitTestEnabled(id, false);
        }
    }
    return ok;
}
