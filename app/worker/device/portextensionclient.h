#ifndef LUMETRA_DEVICE_PORTEXTENSIONCLIENT_H
#define LUMETRA_DEVICE_PORTEXTENSIONCLIENT_H

#include "device/portextensionrecords.h"

#include <QString>
#include <QtGlobal>
#include <array>

struct vna_device;

// The server's port extension commands (":VNA:DEEMBedding:PORTEXTension:..."). Stateless; runs on
// the device worker thread, the only user of the handle. Every failure is a false result with a
// translated text; a bad reply never throws.

using PortExtensionPorts = std::array<PortExtensionPortSettings, 2>;

bool sendPortExtensionCommand(vna_device *device, const QString &command, QString *reply, QString *error);
bool queryPortExtensionConfiguration(vna_device *device, PortExtensionConfiguration &config, QString *error);
bool writePortExtensionConfiguration(vna_device *device, const PortExtensionPorts &ports, QString *error);
bool portExtensionReadbackMatches(const PortExtensionPorts &requested,
                                  const PortExtensionConfiguration &readBack);
bool checkPortExtensionSettings(const PortExtensionPorts &ports, QString *error);
bool startPortExtensionMeasurement(vna_device *device, quint32 port, bool open, QString *error);
bool queryPortExtensionMeasurementBusy(vna_device *device, bool *busy, QString *error);
bool queryPortExtensionMeasurementValid(vna_device *device, bool *valid, QString *error);
bool queryPortExtensionMeasurementError(vna_device *device, QString *text);
bool queryPortExtensionMeasurementResult(vna_device *device, PortExtensionMeasurementResult &result,
                                         QString *error);

bool parsePortExtensionFlag(const QString &text, bool *value);
bool parsePortExtensionState(const QString &text, bool *value, QString *error);
// The 16-field CONFig? reply: port count, overall state, then seven fields per port.
bool parsePortExtensionConfiguration(const QString &text, PortExtensionConfiguration &config, QString *error);
bool parsePortExtensionMeasurementResult(const QString &text, PortExtensionMeasurementResult &result,
                                         QString *error);
QString buildPortExtensionConfigCommand(const PortExtensionPorts &ports);

#endif
