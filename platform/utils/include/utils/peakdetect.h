#ifndef LUMETRA_UTILS_PEAKDETECT_H
#define LUMETRA_UTILS_PEAKDETECT_H

#include "utils/utils_export.h"

#include <QVector>

namespace Utils {

struct PeakDetectOptions
{
    bool relativeThreshold = false; // threshold as a fraction of the window's largest value
    bool relativeExcursion = false; // excursion as a fraction of each peak's value
    double plateauTolerance = 0.03; // values this close (times the excursion) form one plateau
};

struct DetectedPeak
{
    int index = -1; // within the given values
    double value = 0.0;
};

// Local maxima at or above the threshold that rise at least `excursion` above the lowest value
// between them and the next higher value on each side; of two peaks closer than `minDistance`
// points the higher stays. A plateau's peak is its middle point. Ascending index order.
UTILS_EXPORT QVector<DetectedPeak> detectPeaks(const QVector<double> &values, double threshold,
                                               double excursion, int minDistance,
                                               const PeakDetectOptions &options);

} // namespace Utils

#endif
