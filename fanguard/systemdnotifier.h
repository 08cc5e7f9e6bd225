#pragma once

#include <QByteArray>

// Speaks the service manager's notification datagrams ("READY=1", "WATCHDOG=1") directly, so
// the guard needs no systemd library. The channel is the AF_UNIX datagram socket named by
// NOTIFY_SOCKET; a leading '@' names an abstract socket.
class SystemdNotifier
{
public:
    // Longest socket name that fits a sockaddr_un on every platform we run on.
    static constexpr int MaximumSocketNameBytes = 107;

    // Resolves the channel from the environment; false when there is none.
    bool load();
    bool isAvailable() const { return !m_socketName.isEmpty(); }
    // 1 when the datagram was sent, a negative errno otherwise (0 when not available).
    int notify(const QByteArray &state) const;

private:
    QByteArray m_socketName;
};
