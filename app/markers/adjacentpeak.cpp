/*
 * Finds peaks in a stretch of trace values and picks the one nearest to a start position on one
 * side. findAdjacentPeak cuts the searched range out of the displayed values, hands that window to
 * detectWindowPeaks and turns the window indices back into data indices. Since only the window is
 * seen, values outside the range affect neither a peak's prominence nor the spacing rule.
 */
#include "markers/adjacentpeak.h"

#include "traces/tracemanager.h"

#include <algorithm>
#include <cmath>
#include <limits>

QVector<int> detectWindowPeaks(const QVector<double> &values, double threshold, double excursion, int minDistance)
{
    const int n = values.size();
    QVector<int> candidates;
    for (int i = 0; i < n; ++i) {
        const double v = values.at(i);
        if (!std::isfinite(v) || v < threshold)
            continue;
        // An equal neighbour is allowed on the left but not on the right, so a flat top gives one
        // peak, at its last point: 0, 5, 5, 0 yields index 2.
        const bool leftLower = i == 0 || !(values.at(i - 1) > v);
        const bool rightLower = i == n - 1 || values.at(i + 1) < v;
        if (!leftLower || !rightLower || (i == 0 && i == n - 1))
            continue;
        // The walk ends at the first higher value. In 0, 5, 3, 4, 0 with excursion 2, the 4 has a
        // left minimum of 3 and fails with 4 - 3 = 1, while the 5 passes. The first and last
        // points have no neighbours on one side, so that difference is 0 and only an excursion of
        // 0 or less lets them through.
        double leftMin = v;
        for (int j = i - 1; j >= 0 && !(values.at(j) > v); --j)
            if (std::isfinite(values.at(j)))
                leftMin = std::min(leftMin, values.at(j));
        double rightMin = v;
        for (int j = i + 1; j < n && !(values.at(j) > v); ++j)
            if (std::isfinite(values.at(j)))
                rightMin = std::min(rightMin, values.at(j));
        if (v - leftMin >= excursion && v - rightMin >= excursion)
            candidates.append(i);
    }
    if (minDistance <= 1 || candidates.size() < 2)
        return candidates;
    // Highest first, so a lower peak can only lose to one already kept. With minDistance 3, peaks
    // at 10 and 12 clash and the higher stays; 10 and 13 both stay.
    QVector<int> byHeight = candidates;
    std::sort(byHeight.begin(), byHeight.end(), [&values](int a, int b) { return values.at(a) > values.at(b); });
    QVector<int> kept;
    for (int c : byHeight) {
        const bool near = std::any_of(kept.cbegin(), kept.cend(), [c, minDistance](int k) { return std::abs(k - c) < minDistance; });
        if (!near)
            kept.append(c);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

int findAdjacentPeak(const TraceManager *model, int t, double fromIndex, bool toRight, double rangeA, double rangeB,
                     bool rangeIsIndex, double thresholdOverride, double excursionOverride, int minDistance)
{
    if (!model || t < 1)
        return -1;
    const TraceManager::TraceDataFormat format = model->traceFormat(t);
    const TraceManager::PeakDetectionParams rule = TraceManager::peakDetectionParams(format);
    if (!rule.enabled)
        return -1;
    if (format != TraceManager::FormatMagnitudeDb && format != TraceManager::FormatReturnLoss &&
        format != TraceManager::FormatMagnitudeLinear && format != TraceManager::FormatSWR)
        return -1;
    QVector<double> values;
    const TraceSamples *data = model->traceData(t);
    if (!model->displayValues(t, values) || !data || values.isEmpty() || data->x.isEmpty())
        return -1;
    const int n = std::min(int(data->x.size()), int(values.size()));
    const double lo = std::min(rangeA, rangeB);
    const double hi = std::max(rangeA, rangeB);
    int first = -1;
    int last = -1;
    if (rangeIsIndex) {
        if (lo > n - 1 || hi < 0)
            return -1;
        // Rounds inwards: 2.3 to 5.7 becomes 3 to 5, while 2.3 to 2.7 becomes 3 to 2, which the
        // check below turns into -1.
        first = std::isfinite(lo) ? std::clamp(int(std::ceil(lo)), 0, n - 1) : 0;
        last = std::isfinite(hi) ? std::clamp(int(std::floor(hi)), 0, n - 1) : n - 1;
    } else {
        for (int i = 0; i < n; ++i) {
            const double x = data->x.at(i);
            if (std::isfinite(x) && x >= lo && x <= hi) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
    }
    if (first < 0 || first > last)
        return -1;
    const QVector<double> window = values.mid(first, last - first + 1);
    const double threshold = std::isnan(thresholdOverride) ? rule.threshold : thresholdOverride;
    const double excursion = std::isnan(excursionOverride) ? rule.minimumProminence : excursionOverride;
    const QVector<int> peaks = detectWindowPeaks(window, threshold, excursion, minDistance < 0 ? 3 : minDistance);
    if (peaks.isEmpty())
        return -1;

    // Interpolates the key linearly: index 2.25 lies a quarter of the way from x[2] to x[3]. The
    // index must lie within 0 to n - 1, which is checked before the call.
    auto keyAt = [data](double index) {
        const int a = int(std::floor(index));
        const int b = int(std::ceil(index));
        const double f = index - a;
        return data->x.at(a) + (data->x.at(b) - data->x.at(a)) * f;
    };
    double reference = fromIndex;
    if (!rangeIsIndex) {
        if (!std::isfinite(fromIndex) || fromIndex < 0 || fromIndex > n - 1)
            return -1;
        reference = keyAt(fromIndex);
    }
    int best = -1;
    double bestPos = 0.0;
    for (int p : peaks) {
        const int index = first + p;
        const double pos = rangeIsIndex ? double(index) : data->x.at(index);
        if (!std::isfinite(pos))
            continue;
        // The strict comparison skips a peak exactly at the reference, so a repeated search moves
        // on. In key mode right means a larger x, whatever the index order.
        if (toRight ? pos > reference && (best < 0 || pos < bestPos) : pos < reference && (best < 0 || pos > bestPos)) {
            best = index;
            bestPos = pos;
        }
    }
    return best;
}
