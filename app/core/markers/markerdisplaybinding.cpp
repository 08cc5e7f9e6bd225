/*
 * Connects markers to the traces they sit on: it tops a trace up with unplaced markers, builds the
 * short label for a marker and finds the peak a marker can jump to next. The functions keep no
 * state of their own and return 0, -1 or an empty string when a model pointer is null or the trace
 * id is out of range. The peak search runs on the values as displayed, so its result depends on
 * the trace's current format.
 */
#include "markers/markerdisplaybinding.h"

#include "markers/markermanager.h"
#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

#include <QCoreApplication>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utils/peakdetect.h>

int addAvailableMarkers(MarkerManager *markers, const TraceManager *traces, int traceId, int count)
{
    if (!markers || !traces || traceId < 0 || count < 1)
        return 0;
    const QList<int> used = markers->listByCurve(traceId);
    const QSet<int> usedIds(used.begin(), used.end());
    int added = 0;
    // The loop id only counts free slots, as the list of used ids was read before anything was
    // added. The id a new marker really gets is the one addRef returns.
    for (int id = 1; id <= 10 && added < count; ++id) {
        if (usedIds.contains(id))
            continue;
        const int local = markers->addRef(traceId, -1.0);
        // A refused add is not counted, so the result can be lower than count even when free ids
        // remain.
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
        return markerCaption(QStringLiteral("Ref"));
    return QStringLiteral("M%1%2").arg(localId - 1).arg(m->type == MarkerTypeEnums::Delta ? 'D' : 'R');
}

QString markerCaption(const QString &name)
{
    return name == QLatin1String("Ref") ? QCoreApplication::translate("MarkerLegend", "Ref") : name;
}

int findAdjacentPeak(const TraceManager *model, int traceId, double fromIndex, bool toRight, double rangeA,
                     double rangeB, bool rangeIsIndex, double thresholdOverride, double excursionOverride,
                     int minDistance)
{
    if (!model || traceId < 1)
        return -1;
    const int format = model->traceFormat(traceId);
    const TraceManager::PeakDetectionParams rule =
        TraceManager::peakDetectionParams(TraceManager::TraceDataFormat(format));
    if (!rule.enabled)
        return -1;
    QVector<double> values;
    const TraceSamples *data = model->traceData(traceId);
    if (!data || !model->displayValues(traceId, values) || values.isEmpty() || data->x.isEmpty())
        return -1;
    // Both arrays are read with the same index, so only the length they share is searched. It is
    // at least 1 here, which keeps the clamps below valid.
    const int n = std::min(data->x.size(), values.size());
    const double lo = std::min(rangeA, rangeB);
    const double hi = std::max(rangeA, rangeB);
    int first = -1;
    int last = -1;
    if (rangeIsIndex) {
        if (lo > n - 1 || hi < 0)
            return -1;
        // Fractional bounds are rounded inwards: 2.3 to 7.8 searches points 3 to 7. A range
        // between two points, such as 2.3 to 2.8, gives first 3 and last 2 and is rejected further
        // down. An infinite bound leaves its side open.
        first = std::isfinite(lo) ? std::clamp(int(std::ceil(lo)), 0, n - 1) : 0;
        last = std::isfinite(hi) ? std::clamp(int(std::floor(hi)), 0, n - 1) : n - 1;
    } else {
        // Every point is tested, so the stimulus may run up or down. The searched span reaches
        // from the first to the last matching point.
        for (int i = 0; i < n; ++i) {
            const double x = data->x[i];
            if (!std::isfinite(x) || x < lo || x > hi)
                continue;
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0 || last < 0 || first > last)
        return -1;

    Utils::PeakDetectOptions options;
    const TraceFormats::Info *row = TraceFormats::find(format);
    if (!row || row->markerPeak == TraceFormats::PeakThresholds::None)
        return -1;
    if (row->markerPeak == TraceFormats::PeakThresholds::Relative) {
        options.relativeThreshold = true;
        options.relativeExcursion = true;
    }
    options.plateauTolerance = 0.03;
    const double threshold = std::isnan(thresholdOverride) ? rule.threshold : thresholdOverride;
    const double excursion = std::isnan(excursionOverride) ? rule.minimumProminence : excursionOverride;
    const QVector<Utils::DetectedPeak> peaks =
        Utils::detectPeaks(values.mid(first, last - first + 1), threshold, excursion,
                           minDistance < 0 ? 3 : minDistance, options);
    if (peaks.isEmpty())
        return -1;

    // Interpolates the stimulus at a fractional index: at 2.25, between 10 and 14, it gives 11.
    // The bounds check must come first, as both neighbours are read directly.
    auto keyAt = [&](double index) {
        if (!std::isfinite(index) || index < 0 || index > n - 1)
            return std::numeric_limits<double>::quiet_NaN();
        const int a = int(std::floor(index));
        const int b = int(std::ceil(index));
        return data->x[a] + (data->x[b] - data->x[a]) * (index - a);
    };
    const double reference = rangeIsIndex ? fromIndex : keyAt(fromIndex);
    if (!std::isfinite(reference))
        return -1;
    int best = -1;
    double bestPosition = 0.0;
    for (const Utils::DetectedPeak &p : peaks) {
        // Only the slice starting at first was searched, so the offset is added back to get an
        // index into the whole trace.
        const int index = first + p.index;
        const double position = rangeIsIndex ? double(index) : data->x[index];
        if (!std::isfinite(position))
            continue;
        // The strict comparison leaves out a peak at the reference itself, so repeated calls move
        // on. With a stimulus range, right means a larger stimulus and not a larger index.
        if (toRight ? position > reference && (best < 0 || position < bestPosition)
                    : position < reference && (best < 0 || position > bestPosition)) {
            best = index;
            bestPosition = position;
        }
    }
    return best;
}
