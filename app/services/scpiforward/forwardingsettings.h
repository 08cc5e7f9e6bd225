#ifndef LUMETRA_SCPIFORWARD_FORWARDINGSETTINGS_H
#define LUMETRA_SCPIFORWARD_FORWARDINGSETTINGS_H

#include "runtime/settingkey.h"

// The forwarding listener's settings, each declared once.
namespace ForwardingSettings {

inline const SettingKey<bool> Enabled{QStringLiteral("ScpiForwarding/Enabled"), false};
inline const SettingKey<QString> ListenAddress{QStringLiteral("ScpiForwarding/ListenAddress"),
                                               QStringLiteral("127.0.0.1")};
inline const SettingKey<uint> ListenPort{QStringLiteral("ScpiForwarding/ListenPort"), 5025};
inline const SettingKey<bool> AllowRemote{QStringLiteral("ScpiForwarding/AllowRemote"), false};
inline const SettingKey<int> TransactionTimeoutMs{QStringLiteral("ScpiForwarding/TransactionTimeoutMs"),
                                                  30000};
inline const SettingKey<int> MaxRequestBytes{QStringLiteral("ScpiForwarding/MaxRequestBytes"), 65536};
inline const SettingKey<int> MaxBufferedBytes{QStringLiteral("ScpiForwarding/MaxBufferedBytes"), 1048576};
inline const SettingKey<bool> LogPayload{QStringLiteral("ScpiForwarding/LogPayload"), false};

} // namespace ForwardingSettings

#endif
