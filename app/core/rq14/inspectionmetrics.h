#ifndef LUMETRA_RQ14_INSPECTIONMETRICS_H
#define LUMETRA_RQ14_INSPECTIONMETRICS_H

#include "rq14/inspectionrecords.h"

#include <QString>
#include <QVector>

// One S-parameter trace, linear complex values on a frequency grid.
struct InspectionTrace
{
    QVector<double> frequencies;
    QVector<Complex> values;
};

// A client-averaged trace: the mean of |S|² per point.
struct AveragedPowerTrace
{
    QVector<double> frequencies;
    QVector<double> powers;
};

// Judges a trace (with the Short as secondary for the source match) against the metric's bands.
InspectionMetricResult evaluateMetric(InspectionMetric metric, int parameter, const InspectionTrace &primary,
                                      const InspectionTrace *secondary, quint64 physicalSweepId);
InspectionMetricResult directDbMetric(InspectionMetric metric, int parameter, const InspectionTrace &trace,
                                      quint64 physicalSweepId);
InspectionMetricResult trackingDeviationMetric(InspectionMetric metric, int parameter,
                                               const InspectionTrace &trace, quint64 physicalSweepId);
InspectionMetricResult sourceMatchMetric(int parameter, const InspectionTrace &open,
                                         const InspectionTrace &shortTrace, quint64 physicalSweepId);
InspectionMetricResult dynamicRangeMetric(int parameter, const AveragedPowerTrace &averaged,
                                          int clientAverageCount);
bool checkTraceGrid(const InspectionTrace &trace, QString *error = nullptr);
InspectionMetricResult metricError(InspectionMetric metric, int parameter, quint64 physicalSweepId,
                                   const QString &text);

#endif
