#ifndef LUMETRA_MARKERS_ADJACENTPEAK_H
#define LUMETRA_MARKERS_ADJACENTPEAK_H

#include <QVector>

class TraceManager;

// Indices of the peaks of values: local maxima at least threshold high that stand at least
// excursion above the lowest point between them and the next higher point (or the end) on
// both sides, kept at least minDistance points apart (the higher wins).
QVector<int> detectWindowPeaks(const QVector<double> &values, double threshold, double excursion, int minDistance);

// The data index of the next peak of a trace to the right (or left) of fromIndex, searched in
// the key range [rangeA, rangeB] (an index range when rangeIsIndex). NaN overrides take the
// format's own peak rule. -1 when there is none or the format has no peak rule.
int findAdjacentPeak(const TraceManager *model, int traceId, double fromIndex, bool toRight, double rangeA,
                     double rangeB, bool rangeIsIndex, double thresholdOverride, double excursionOverride,
                     int minDistance);

#endif
