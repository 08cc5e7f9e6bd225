/*
 * Adds markers to a trace in bulk and builds their short labels.
 */
#include "markers/markerdisplaybinding.h"

#include "markers/markermanager.h"
#include "traces/tracemanager.h"

#include <QSet>

int addAvailableMarkers(MarkerManager *markers, const TraceManager *traces, int traceId, int count)
{
    if (!markers || !traces || traceId < 0 || count < 1)
        return 0;
    const QList<int> used = markers->listByCurve(traceId);
    const QSet<int> usedIds(used.begin(), used.end());
    int added = 0;
    // The loop's id only counts free places among 1 to 10; the id used afterwards is the one
    // addRef returns. With 1 and 2 taken and count 3, passes 3, 4 and 5 add the markers. A failed
    // addRef uses up its pass, so the loop stays bounded.
    for (int id = 1; id <= 10 && added < count; ++id) {
        if (usedIds.contains(id))
            continue;
        const int local = markers->addRef(traceId, -1.0);
        if (local <= 0)
            continue;
        markers->setTraceDisplayFormat(traceId, local, traces->traceFormat(traceId));
        ++added;
    }
    return added;
}

QString markerLabelText(const MarkerManager *markers, int traceId, int localId)
{
    if (!markers || traceId < 1 || localId < 1)
        return QString();
    const Marker *m = markers->get(traceId, localId);
    if (!m)
        return QString();
    if (localId == 1)
        return QStringLiteral("Ref");
    // Local id 3 gives M2D for a delta marker and M2R for other types.
    return QStringLiteral("M%1%2").arg(localId - 1).arg(m->type == MarkerTypeEnums::Delta ? 'D' : 'R');
}
