#ifndef LUMETRA_CALIBRATION_CALKITDEVICE_H
#define LUMETRA_CALIBRATION_CALKITDEVICE_H

#include "calibration/calibrationkit.h"

struct vna_device;

// The operations through the client library on an open session (device worker thread only).
CalKitDeviceIo halyardCalKitIo(vna_device *device);

// Sends the query; on success *reply is the UTF-8 reply, trimmed. A missing reply is a failure.
bool queryScpiReply(vna_device *device, const QByteArray &query, QString *reply, QString *error = nullptr);

bool loadCalKit(vna_device *device, const QString &path, VnaRecords::CalibrationKitInfo *info,
                QString *error = nullptr);

// Puts a previously active kit back through a rollback file in the session folder.
bool restorePreviousCalKit(vna_device *device, const VnaRecords::CalibrationKitInfo &previous,
                           QString *error = nullptr);

#endif
