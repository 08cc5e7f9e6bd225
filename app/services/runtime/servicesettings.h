#ifndef LUMETRA_RUNTIME_SERVICESETTINGS_H
#define LUMETRA_RUNTIME_SERVICESETTINGS_H

#include "runtime/settingkey.h"

// The settings the services read, each declared once; the window reads some of them too. A
// default that differs from the embedded default-settings.ini says why: the embedded file seeds
// a new file, the declaration is what a key absent from a file reads as.
namespace ServiceSettings {

// The installation's interface language; a profile's file keeps one only as the value the first
// start migrates. Absent everywhere it reads as English, while a new file is seeded with this
// release's zh_CN.
inline const SettingKey<QString> Language{QStringLiteral("Language"), QStringLiteral("English"),
                                          SettingsFileKind::Interface};
// Seeded into a new device profile from the installation's file, then the profile's own.
inline const SettingKey<QString> Theme{QStringLiteral("Theme"), QStringLiteral("Dark"),
                                       SettingsFileKind::Profile};

// The measurement server the program starts and talks to.
inline const SettingKey<QString> DeviceAddress{QStringLiteral("Device/addr"), QStringLiteral("127.0.0.1"),
                                               SettingsFileKind::Profile};
inline const SettingKey<uint> DevicePort{QStringLiteral("Device/port"), 19542, SettingsFileKind::Profile};

// The fan guard serves the whole installation, so its settings stay in the installation's file.
// Read inside their group: the profile checks name the bare key in their messages. The guard's
// socket and profile default to the controller's own paths.
inline const SettingKey<bool> RfuThermalEnabled{QStringLiteral("RfuThermalControl/Enabled"), false,
                                                SettingsFileKind::Installation};
inline const SettingKey<double> RfuThermalTargetC{QStringLiteral("RfuThermalControl/TargetTemperatureC"),
                                                  45.0, SettingsFileKind::Installation};
inline const SettingKey<QString> RfuThermalGuardSocket{QStringLiteral("RfuThermalControl/GuardSocket"),
                                                       QString(), SettingsFileKind::Installation};
inline const SettingKey<QString> RfuThermalDeviceProfile{QStringLiteral("RfuThermalControl/DeviceProfile"),
                                                         QString(), SettingsFileKind::Installation};

} // namespace ServiceSettings

#endif
