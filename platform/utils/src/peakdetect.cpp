#include "utils/peakdetect.h"

#include <algorithm>
#include <cmath>

namespace Utils {

QVector<DetectedPeak> detectPeaks(const QVector<double> &y, double threshold, double excursion,
                                  int minDistance, const PeakDetectOptions &options)
{
    QVector<DetectedPeak> found;
    const int n = y.size();
    if (n == 0)
        return found;
    double largest = -HUGE_VAL;
    for (double v : y)
        if (std::isfinite(v))
            largest = std::max(largest, v);
    const double limit =
        options.relativeThreshold && std::isfinite(threshold) ? threshold * largest : threshold;
    const double tolerance = std::max(0.0, options.plateauTolerance) * std::max(0.0, std::abs(excursion));

    int i = 0;
    while (i < n) {
        if (!std::isfinite(y[i])) {
            ++i;
            continue;
        }
        int end = i;
        while (end + 1 < n && std::isfinite(y[end + 1]) && std::abs(y[end + 1] - y[i]) <= tolerance)
            ++end;
        const double v = y[i];
        const bool leftLower = i == 0 || !std::isfinite(y[i - 1]) || y[i - 1] < v;
        const bool rightLower = end == n - 1 || !std::isfinite(y[end + 1]) || y[end + 1] < v;
        if (leftLower && rightLower && (!std::isfinite(limit) || v >= limit)) {
            double leftMin = v;
            for (int k = i - 1; k >= 0 && std::isfinite(y[k]) && y[k] <= v; --k)
                leftMin = std::min(leftMin, y[k]);
            double rightMin = v;
            for (int k = end + 1; k < n && std::isfinite(y[k]) && y[k] <= v; ++k)
                rightMin = std::min(rightMin, y[k]);
            const double needed = options.relativeExcursion ? excursion * std::abs(v) : excursion;
            if (!std::isfinite(needed) || v - std::max(leftMin, rightMin) >= needed)
                found.push_back({(i + end) / 2, v});
        }
        i = end + 1;
    }
    if (minDistance > 0 && found.size() > 1) {
        QVector<DetectedPeak> byValue = found;
        std::stable_sort(byValue.begin(), byValue.end(),
                         [](const DetectedPeak &a, const DetectedPeak &b) { return a.value > b.value; });
        QVector<DetectedPeak> kept;
        for (const DetectedPeak &p : byValue) {
            const bool close = std::any_of(kept.begin(), kept.end(), [&](const DetectedPeak &k) {
                return std::abs(k.index - p.index) < minDistance;
            });
            if (!close)
                kept.push_back(p);
        }
        std::sort(kept.begin(), kept.end(),
                  [](const DetectedPeak &a, const DetectedPeak &b) { return a.index < b.index; });
        found = kept;
    }
    return found;
}

} // namespace Utils
