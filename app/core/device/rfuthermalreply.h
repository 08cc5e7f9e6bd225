#ifndef LUMETRA_DEVICE_RFUTHERMALREPLY_H
#define LUMETRA_DEVICE_RFUTHERMALREPLY_H

#include <QByteArray>
#include <QtGlobal>

namespace RfuThermal {

// One raw RF-unit thermal telemetry query; both times are 0 when no query was made.
struct TelemetryReply
{
    static constexpr int MaxReplyBytes = 8192;

    QByteArray reply; // raw reply text; empty when nothing usable came back
    qint64 elapsedMs = 0;
    qint64 completedAtMs = 0; // steady clock
};

} // namespace RfuThermal

#endif
