#ifndef LUMETRA_CALIBRATION_ECALSETUPDOCUMENT_H
#define LUMETRA_CALIBRATION_ECALSETUPDOCUMENT_H

#include "calibration/electroniccalibrationunit.h"

#include <QJsonObject>
#include <QString>

// Whether an OrvaCAL unit is plugged in, by its USB ids or the device the settings name, without
// opening a serial port. The root is the kernel's USB device list; tests give a folder of their own.
bool isCalibrationUnitPresent(const QString &usbDeviceRoot = QString());

// The "ecal_setup.cal" documents: a kit with one standard per unit coefficient (its data as the
// standard's measured definition) and one empty measurement per standard. Empty on failure.
QJsonObject buildOnePortSetupDocument(const ElectronicCalibrationCoefficients &coefficients, int analyserPort,
                                      int unitPort, QString *error = nullptr);
QJsonObject buildTwoPortSetupDocument(const ElectronicCalibrationCoefficients &coefficients,
                                      int unitPortOnPort1, int unitPortOnPort2, QString *error = nullptr);
bool writeSetupDocument(const QString &path, const QJsonObject &document, QString *error = nullptr);

QJsonObject buildKitStandardParams(const QString &type, const QString &label, qint64 id,
                                   const ElectronicCalibrationCoefficient &coefficient);
QJsonObject buildCoefficientTouchstone(const ElectronicCalibrationCoefficient &coefficient);
QJsonObject buildSetupMeasurement(const QString &type, int analyserPort, qint64 id);

#endif
