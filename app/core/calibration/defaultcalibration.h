#ifndef LUMETRA_CALIBRATION_DEFAULTCALIBRATION_H
#define LUMETRA_CALIBRATION_DEFAULTCALIBRATION_H

#include "calibration/calibrationdocument.h"

#include <QByteArray>
#include <QString>

// Every instrument's factory calibration (two-port SOLT with Isolation) is kept in the
// installation's "../configuration/defaultCalibrate" folder as "default_calbrate_<UID>.cal".

struct FactoryCalibrationFileCheck
{
    bool ok = false;
    QByteArray data;          // the file's bytes, only when ok
    CalibrationOrigin origin; // {true, Factory} when ok
    QString error;            // empty when ok
};

// Bytes a name of a folder entry may have.
inline constexpr int deviceFileNameLimit = 255;

// A device serial as one file or folder name, one-to-one: letters, digits, '_', '.' and '-' stand
// for themselves (a plain serial keeps the name it always had), every other byte of its UTF-8
// form is written %XX. A name that would not leave reservedBytes (the ASCII the caller puts
// around it) within deviceFileNameLimit is cut short and ends in '~' and the SHA-256 of the
// serial instead. "", "." and ".." come out as they are; callers refuse them.
QString deviceFileName(const QString &serial, int reservedBytes = 0);

QString defaultCalibrationDir();
QString defaultCalibrationFilePath(const QString &deviceUid);
bool isDefaultCalibrationPath(const QString &path);
// A default path, or a file whose "lumetra" metadata says so.
bool calibrationFileIsDefault(const QString &path);

// Whether the file is a complete, plausible factory calibration of the instrument deviceUid.
FactoryCalibrationFileCheck validateFactoryCalibrationFile(const QString &path, const QString &deviceUid);
// The device worker's form; the model takes no part in the check.
FactoryCalibrationFileCheck validateFactoryCalibrationFile(const QString &path, const QString &model,
                                                           const QString &serial);

#endif
