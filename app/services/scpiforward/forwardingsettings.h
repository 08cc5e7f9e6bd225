#ifndef LUMETRA_SCPIFORWARD_FORWARDINGSETTINGS_H
#define LUMETRA_SCPIFORWARD_FORWARDINGSETTINGS_H

#include "runtime/settingkey.h"

// The forwarding listener's settings, each declared once; each instrument has its own port.
namespace ForwardingSettings {

inline const SettingKey<bool> Enabled{QStringLiteral("ScpiForwarding/Enabled"), false,
                                      SettingsFileKind::Profile};
inline const SettingKey<QString> ListenAddress{QStringLiteral("ScpiForwarding/ListenAddress"),
                                               QStringLiteral("127.0.0.1"), SettingsFileKind::Profile};
inline const SettingKey<uint> ListenPort{QStringLiteral("ScpiForwarding/ListenPort"), 5025,
                                         SettingsFileKind::Profile};
inline const SettingKey<bool> AllowRemote{QStringLiteral("ScpiForwarding/AllowRemote"), false,
                                          SettingsFileKind::Profile};
inline const SettingKey<int> TransactionTimeoutMs{QStringLiteral("ScpiForwarding/TransactionTimeoutMs"),
                                                  30000, SettingsFileKind::Profile};
inline const SettingKey<int> MaxRequestBytes{QStringLiteral("ScpiForwarding/MaxRequestBytes"), 65536,
                                             SettingsFileKind::Profile};
inline const SettingKey<int> MaxBufferedBytes{QStringLiteral("ScpiForwarding/MaxBufferedBytes"), 1048576,
                                              SettingsFileKind::Profile};
inline const SettingKey<bool> LogPayload{QStringLiteral("ScpiForwarding/LogPayload"), false,
                                         SettingsFileKind::Profile};

} // namespace ForwardingSettings

#endif
