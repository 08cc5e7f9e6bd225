#ifndef LUMETRA_FILES_EXPORTMETADATA_H
#define LUMETRA_FILES_EXPORTMETADATA_H

#include "files/dataexport.h"

struct vna_device_info;
class VnaAsyncConfigurator;

// The export's header fields from the client library's device record.
TouchstoneExportMetadata buildTouchstoneExportMetadata(const vna_device_info *deviceInfo,
                                                       const VnaRecords::AppliedConfig &config,
                                                       const VnaRecords::CalibrationState &calibration,
                                                       const VnaRecords::CalibrationReconnectState &reconnect,
                                                       const QDateTime &time = QDateTime());
// All empty apart from the export time without a device worker.
TouchstoneExportMetadata buildTouchstoneExportMetadata(const VnaAsyncConfigurator *configurator);

#endif
