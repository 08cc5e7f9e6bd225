#ifndef LUMETRA_CALIBRATION_CALIBRATIONDOCUMENT_H
#define LUMETRA_CALIBRATION_CALIBRATIONDOCUMENT_H

#include "device/vnarecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// A ".cal" file is the measurement server's JSON calibration document. On top of the server's
// keys we keep our own metadata under "lumetra"; every key we do not own is carried through
// whenever a file is rewritten. All functions are stateless and safe on any thread.

// Where a document's Isolation data came from ("none", "factory", "user").
enum class IsolationSource : quint8 { None = 0, Factory = 1, User = 2 };

struct CalibrationOrigin
{
    bool defaultCalibration = false;
    IsolationSource isolationSource = IsolationSource::None;
};

// The parsed "lumetra"."calibrationSweep" record: mode FreqSweep or PowerSweep with the matching
// profile, revisions and origin 0. Nothing of an invalid record is of use.
struct CalibrationSweep
{
    VnaRecords::AppliedConfig config;
    bool valid = false;
};

// Which flow produced a calibration file; the first token of its name ("cal", "mc", "ec").
enum class CalibrationFileOrigin : int { Calibration = 0, ManualCalibration = 1, ElectronicCalibration = 2 };

// "<origin>_<ports>_<type>_<range>_<power>_<ifbw>_yyMMdd_HHmmss" without extension; an invalid
// timestamp means now.
QString buildCalibrationFileName(VnaRecords::CalibrationType type, CalibrationFileOrigin origin,
                                 const VnaRecords::AppliedConfig &config, const QDateTime &timestamp);

QString isolationSourceName(IsolationSource source);

// Never fails: bytes that are not a JSON object give {defaultHint, None}.
CalibrationOrigin readCalibrationOrigin(const QByteArray &document, bool defaultHint);
// Rewrites the file atomically with both metadata keys; the file is unchanged after a failure.
bool writeCalibrationOrigin(const QString &path, const CalibrationOrigin &origin, QString *error = nullptr);

bool calibrationObjectHasIsolation(const QJsonObject &root);
bool calibrationDataHasIsolation(const QByteArray &document);
bool calibrationFileHasIsolation(const QString &path);

// The "points" of the first measurement that has any; empty when none has.
QJsonArray firstMeasurementPoints(const QJsonObject &root);

// Empty for a mode other than FreqSweep/PowerSweep or a profile that does not match the mode.
QJsonObject buildCalibrationSweepObject(const VnaRecords::AppliedConfig &config);
bool writeCalibrationSweep(const QString &path, const VnaRecords::AppliedConfig &config,
                           QString *error = nullptr);
CalibrationSweep parseCalibrationSweepObject(const QJsonObject &root);
CalibrationSweep parseCalibrationSweep(const QByteArray &document);
CalibrationSweep readCalibrationSweep(const QString &path);

bool sameSweepConfiguration(const CalibrationSweep &recorded, const VnaRecords::AppliedConfig &current);
bool calibrationMatchesSweep(const QByteArray &document, const VnaRecords::AppliedConfig &current);
bool calibrationFileMatchesSweep(const QString &path, const VnaRecords::AppliedConfig &current);

// A JSON number that is finite, whole and within 0..4294967295.
bool readUnsignedJsonField(const QJsonObject &object, const QString &key, quint32 *value);

// "active_calibration.cal" in the session folder; empty without one.
QString activeCalibrationFilePath();

// Writes a whole document (for example a merged calibration) atomically.
bool writeCalibrationDocument(const QString &path, const QJsonObject &root, QString *error = nullptr);
// Replaces target with the bytes of source through a temporary file and a rename, so a failed
// copy keeps the previous target.
bool replaceCalibrationFile(const QString &sourcePath, const QString &targetPath, QString *error = nullptr);

#endif
