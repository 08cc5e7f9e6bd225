#ifndef LUMETRA_RUNTIME_SERVICESETTINGS_H
#define LUMETRA_RUNTIME_SERVICESETTINGS_H

#include "runtime/settingkey.h"

// The settings the services read, each declared once; the window reads some of them too.
namespace ServiceSettings {

// Interface language and theme: the installation's, carried into a new device profile.
inline const SettingKey<QString> Language{QStringLiteral("Language"), QStringLiteral("English")};
inline const SettingKey<QString> Theme{QStringLiteral("Theme"), QStringLiteral("Dark")};

// The measurement server the program starts and talks to.
inline const SettingKey<QString> DeviceAddress{QStringLiteral("Device/addr"), QStringLiteral("127.0.0.1")};
inline const SettingKey<uint> DevicePort{QStringLiteral("Device/port"), 19542};

// Read inside their group: the profile checks name the bare key in their messages. The guard's
// socket and profile default to the controller's own paths.
inline const SettingKey<bool> RfuThermalEnabled{QStringLiteral("RfuThermalControl/Enabled"), false};
inline const SettingKey<double> RfuThermalTargetC{QStringLiteral("RfuThermalControl/TargetTemperatureC"),
                                                  45.0};
inline const SettingKey<QString> RfuThermalGuardSocket{QStringLiteral("RfuThermalControl/GuardSocket"),
                                                       QString()};
inline const SettingKey<QString> RfuThermalDeviceProfile{QStringLiteral("RfuThermalControl/DeviceProfile"),
                                                         QString()};

} // namespace ServiceSettings

#endif
