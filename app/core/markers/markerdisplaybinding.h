#ifndef LUMETRA_MARKERS_MARKERDISPLAYBINDING_H
#define LUMETRA_MARKERS_MARKERDISPLAYBINDING_H

#include <QString>

class MarkerManager;
class TraceManager;

// Adds inactive Reference markers with free local ids 1..10 to a trace, at most `count`; they
// are placed at the middle of the trace when first activated. Returns how many were added.
int addAvailableMarkers(MarkerManager *markers, const TraceManager *traces, int traceId, int count);

// The label a marker carries on the plots: "Ref" for marker 1, "M<n>R" or "M<n>D" for the others
// (n = local id - 1), empty for a marker that does not exist.
QString markerLabelText(const MarkerManager *markers, int traceId, int localId);
// A marker name as the user reads it: "Ref" in the interface language, the others as they are.
QString markerCaption(const QString &name);

// The data index of the nearest peak right (or left) of `fromIndex` inside the range [rangeA,
// rangeB] (point indices, or stimulus values when rangeIsIndex is false); -1 when there is none.
// NaN overrides take the format's own threshold and excursion; a negative minDistance means 3.
int findAdjacentPeak(const TraceManager *model, int traceId, double fromIndex, bool toRight, double rangeA,
                     double rangeB, bool rangeIsIndex, double thresholdOverride, double excursionOverride,
                     int minDistance);

#endif
