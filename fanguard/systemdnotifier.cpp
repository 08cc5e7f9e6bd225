/*
 * Sends each state text as one datagram to the socket that load() found in the environment. Until
 * load() succeeds, notify() does nothing and returns 0; each later call opens and closes its own
 * socket.
 */
#include "systemdnotifier.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool SystemdNotifier::load()
{
    const QByteArray name = qgetenv("NOTIFY_SOCKET");
    m_socketName.clear();
    if (name.isEmpty() || name.size() > MaximumSocketNameBytes || (name.at(0) != '/' && name.at(0) != '@'))
        return false;
    m_socketName = name;
    return true;
}

int SystemdNotifier::notify(const QByteArray &state) const
{
    if (m_socketName.isEmpty())
        return 0;
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (size_t(m_socketName.size()) >= sizeof address.sun_path)
        return -ENAMETOOLONG;
    std::memcpy(address.sun_path, m_socketName.constData(), size_t(m_socketName.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    // Counts only the name's bytes: "@ab" gives the offset plus 3. Trailing zeros would become
    // part of an abstract name and address a different socket.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(m_socketName.size()));

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    const ssize_t sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), length);
    // Reads errno before close(), which may overwrite it.
    const int result = sent == ssize_t(state.size()) ? 1 : (sent < 0 ? -errno : -EIO);
    ::close(fd);
    return result;
}
