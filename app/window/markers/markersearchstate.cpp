// The marker searches' settings and results as they are saved with a session and read back.
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"
#include "markers/markersearchinternal.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>
#include <cmath>
#include <limits>

using MarkerSearchInternal::isFiniteValue;
using MarkerSearchInternal::NaN;

namespace {

// These names are the JSON keys and pair by position with the pointers in bandwidthField. A new
// field needs the same place in both, and the loops in saveState and restoreState count to 9 on
// their own. A renamed key makes older saved values read back as NaN.
const char *const kBandwidthFields[] = {"referenceX", "referenceValue", "targetValue", "leftX",      "rightX",
                                        "centerX",    "bandwidth",      "q",           "centerValue"};
const char *const kXDbFields[] = {"levelDb",     "referenceX", "referenceValue",
                                  "targetValue", "leftX",      "rightX"};

// The pointer leads into the caller's result, so one index serves for reading and writing. There
// is no range check: i must be 0 to 8.
double *bandwidthField(BandwidthSearchResult &r, int i)
{
    double *fields[] = {&r.referenceX, &r.referenceValue, &r.targetValue, &r.leftX,      &r.rightX,
                        &r.centerX,    &r.bandwidth,      &r.q,           &r.centerValue};
    return fields[i];
}

// Same pairing with kXDbFields, for i from 0 to 5.
double *xDbField(XDbSearchResult &r, int i)
{
    double *fields[] = {&r.levelDb, &r.referenceX, &r.referenceValue, &r.targetValue, &r.leftX, &r.rightX};
    return fields[i];
}

// NaN has no JSON form: it is left out and read back as NaN.
void putNumber(QJsonObject &o, const char *key, double v)
{
    // Infinities are left out too and so also come back as NaN.
    if (std::isfinite(v))
        o.insert(QLatin1String(key), v);
}

double takeNumber(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing key and a value of another type, such as a number written as a string, both give
    // NaN rather than 0, which would pass for a real reading.
    return v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

// Writes one entry for each trace whose latest search has an available result that is still shown.
// Settings of the other traces are not saved, and neither are those of the search kind that is not
// in force.
QJsonObject MarkerSearchController::saveState() const
{
    QJsonArray traces;
    for (auto it = m_states.constBegin(); it != m_states.constEnd(); ++it) {
        const TraceSearchState &s = it.value();
        // Both conditions are needed: lastKind tells which search ran last, the shown flag whether
        // its result is still up. At most one of the two can be true, so kind can be chosen from
        // bandwidth alone.
        const bool bandwidth = s.lastKind == SearchKind::Bandwidth && s.bandwidthShown;
        const bool xDb = s.lastKind == SearchKind::XDb && s.xDbShown;
        if (!s.resultAvailable || (!bandwidth && !xDb))
            continue;
        QJsonObject t;
        t.insert(QStringLiteral("trace"), it.key());
        t.insert(QStringLiteral("kind"), bandwidth ? QStringLiteral("Bandwidth") : QStringLiteral("XDb"));
        QJsonArray ids;
        // Empty slots are written as 0, since the position in the array is the role and
        // restoreState accepts only arrays of four.
        for (int id : s.resultIds)
            ids.append(id);
        t.insert(QStringLiteral("markers"), ids);
        QJsonObject result;
        if (bandwidth) {
            t.insert(QStringLiteral("levelDb"), s.levelDb);
            t.insert(QStringLiteral("reference"), int(s.reference));
            // A copy, because bandwidthField takes a non-const reference and s is const here.
            BandwidthSearchResult r = s.result;
            for (int i = 0; i < 9; ++i)
                putNumber(result, kBandwidthFields[i], *bandwidthField(r, i));
        } else {
            t.insert(QStringLiteral("levelDb"), s.xDbLevelDb);
            t.insert(QStringLiteral("reference"), int(s.xDbReference));
            t.insert(QStringLiteral("direction"), int(s.xDbDirection));
            // Only the x-dB entry carries its status; a bandwidth result is read back as SearchOk.
            result.insert(QStringLiteral("status"), s.xDbResult.status);
            XDbSearchResult r = s.xDbResult;
            for (int i = 0; i < 6; ++i)
                putNumber(result, kXDbFields[i], *xDbField(r, i));
        }
        t.insert(QStringLiteral("result"), result);
        traces.append(t);
    }
    return QJsonObject{{QStringLiteral("results"), traces}};
}

// Takes each entry on its own, so a malformed one does not stop those after it. It positions and
// switches no marker, only records which ids hold the result and excludes them from coupling.
// Traces absent from the saved data keep their state.
void MarkerSearchController::restoreState(const QJsonObject &saved)
{
    for (const QJsonValue &value : saved.value(QStringLiteral("results")).toArray()) {
        const QJsonObject t = value.toObject();
        const int trace = t.value(QStringLiteral("trace")).toInt(-1);
        const QString kind = t.value(QStringLiteral("kind")).toString();
        const QJsonArray idList = t.value(QStringLiteral("markers")).toArray();
        const QJsonObject result = t.value(QStringLiteral("result")).toObject();
        const bool bandwidth = kind == QLatin1String("Bandwidth");
        // A missing or non-numeric trace has become -1 by now and fails here, as does an unknown
        // kind.
        if (trace < 1 || (!bandwidth && kind != QLatin1String("XDb")) || idList.size() != 4)
            continue;
        std::array<int, 4> ids{{0, 0, 0, 0}};
        bool idsOk = true;
        for (int k = 0; k < 4; ++k) {
            const int id = idList.at(k).toInt(0);
            // Marker 1 is the trace's Ref; a result marker is 2..10 (or none) and held once.
            if (id != 0 && (id < 2 || id > 10 || std::find(ids.begin(), ids.end(), id) != ids.end()))
                idsOk = false;
            // Stored even if the check failed, as the entry is dropped after the loop. Storing as
            // it goes is what lets the check see duplicates: for 3, 4, 3, 5 the third id finds the
            // first.
            ids[size_t(k)] = id;
        }
        // Left, right and centre may be 0, but a result without a reference marker is refused.
        if (!idsOk || ids[0] == 0)
            continue;
        const double level = t.value(QStringLiteral("levelDb")).toDouble(-3.0);
        // A missing or unknown value falls back to Peak.
        const Reference reference =
            t.value(QStringLiteral("reference")).toInt() == int(Marker) ? Marker : Peak;
        TraceSearchState &s = state(trace);
        s.resultIds = ids;
        s.restored = true;
        s.resultAvailable = true;
        if (bandwidth) {
            BandwidthSearchResult r;
            r.status = SearchOk;
            r.traceId = trace;
            for (int i = 0; i < 9; ++i)
                *bandwidthField(r, i) = takeNumber(result, kBandwidthFields[i]);
            if (!isFiniteValue(r.bandwidth) || !isFiniteValue(r.centerX))
                continue;
            s.levelDb = level;
            s.reference = reference;
            s.result = r;
            s.bandwidthShown = true;
            s.xDbShown = false;
            s.lastKind = SearchKind::Bandwidth;
        } else {
            XDbSearchResult r;
            r.traceId = trace;
            r.status = result.value(QStringLiteral("status")).toInt(SearchOk);
            const int direction = t.value(QStringLiteral("direction")).toInt(int(Both));
            // Checked before the cast to Direction further down, so a number outside the enum
            // becomes Both.
            r.direction = direction == int(Left) || direction == int(Right) ? direction : int(Both);
            for (int i = 0; i < 6; ++i)
                *xDbField(r, i) = takeNumber(result, kXDbFields[i]);
            if (!isFiniteValue(r.referenceX) || !isFiniteValue(r.referenceValue))
                continue;
            s.xDbLevelDb = level;
            s.xDbReference = reference;
            s.xDbDirection = Direction(r.direction);
            s.xDbResult = r;
            // The two shown flags and lastKind are set together so that just one kind of result is
            // in force, which is what saveState relies on.
            s.xDbShown = true;
            s.bandwidthShown = false;
            s.lastKind = SearchKind::XDb;
        }
        // Has to follow the assignment of resultIds, since the exclusion is built from them. The
        // signals come last, when the trace's state is complete.
        setResultMarkersExcluded(trace, true);
        emit stateChanged(trace);
        if (bandwidth)
            emit resultChanged(trace, s.result, true);
        else
            emit xDbResultChanged(trace, s.xDbResult, true);
    }
    // Once after the loop, not per trace, and also when no entry was accepted.
    refreshOverlay();
}
