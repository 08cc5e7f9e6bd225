/*
 * Turns a device record and the sweep and calibration state into the header fields of a Touchstone
 * export. The configurator overload gathers its current values and calls the device record
 * overload, which converts the fixed-size text fields to strings in an ExportDeviceIdentity. The
 * overload taking that identity then builds the result.
 */
#include "files/exportmetadata.h"

#include "device/vnaasyncconfigurator.h"

#include <halyard/halyard.h>

namespace {

// qstrnlen stops at size, so a field filled to its last byte with no terminator is not read past
// its end. An 8-byte field holding "AB " and then zeros gives "AB".
QString fixedText(const char *text, int size)
{
    return QString::fromUtf8(text, int(qstrnlen(text, uint(size)))).trimmed();
}

} // namespace

TouchstoneExportMetadata buildTouchstoneExportMetadata(const vna_device_info *deviceInfo,
                                                       const VnaRecords::AppliedConfig &config,
                                                       const VnaRecords::CalibrationState &calibration,
                                                       const VnaRecords::CalibrationReconnectState &reconnect,
                                                       const QDateTime &time)
{
    // The cast selects the identity overload; a bare nullptr would fit both pointer types and be
    // ambiguous.
    if (!deviceInfo)
        return buildTouchstoneExportMetadata(static_cast<const ExportDeviceIdentity *>(nullptr), config,
                                             calibration, reconnect, time);
    ExportDeviceIdentity device;
    device.manufacturer = fixedText(deviceInfo->manufacturer, sizeof deviceInfo->manufacturer);
    device.model = fixedText(deviceInfo->model, sizeof deviceInfo->model);
    device.serialNumber = fixedText(deviceInfo->serial, sizeof deviceInfo->serial);
    device.firmwareVersion = fixedText(deviceInfo->firmware_revision, sizeof deviceInfo->firmware_revision);
    return buildTouchstoneExportMetadata(&device, config, calibration, reconnect, time);
}

TouchstoneExportMetadata buildTouchstoneExportMetadata(const VnaAsyncConfigurator *configurator)
{
    if (!configurator) {
        TouchstoneExportMetadata meta;
        meta.exportTime = QDateTime::currentDateTime().toString(Qt::ISODate);
        return meta;
    }
    // A local copy is enough, because the strings built from it own their text.
    const vna_device_info info = configurator->currentDeviceInfo();
    return buildTouchstoneExportMetadata(&info, configurator->appliedConfig(),
                                         configurator->calibrationState(),
                                         configurator->calibrationReconnectState());
}
