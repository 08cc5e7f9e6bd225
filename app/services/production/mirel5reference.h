#ifndef LUMETRA_PRODUCTION_MIREL5REFERENCE_H
#define LUMETRA_PRODUCTION_MIREL5REFERENCE_H

#include "calibration/electroniccalibrationunit.h"
#include "production/z38records.h"

#include <QString>
#include <QVector>

// Turns the unit's FACTORY coefficients into the ten reference curves of the Z38 test on the
// run's 401-point grid, with the source document (the exact coefficients used) and its digest.
bool loadMirel5FactoryReference(const ElectronicCalibrationCoefficients &unit, int unitPortForVna1,
                                int unitPortForVna2, const QVector<double> &frequenciesHz,
                                Mirel5FactoryReference *reference, QString *error = nullptr);

#endif
