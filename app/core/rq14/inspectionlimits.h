#ifndef LUMETRA_RQ14_INSPECTIONLIMITS_H
#define LUMETRA_RQ14_INSPECTIONLIMITS_H

#include "rq14/inspectionrecords.h"

#include <QVector>

// The built-in band table of a metric (an unknown metric gets the directivity table); built once
// and shared read-only.
const QVector<InspectionLimitBand> &inspectionLimitBands(InspectionMetric metric);
// Index of the band holding the frequency, -1 when none does. A shared edge belongs to the
// lower band; the first band includes its start.
int findLimitBand(double frequencyHz, const QVector<InspectionLimitBand> &table);
bool bandPasses(double value, const InspectionLimitBand &band);
bool validateLimitBands(const QVector<InspectionLimitBand> &table);
bool frequenciesNearlyEqual(double a, double b);

#endif
