#ifndef LUMETRA_TESTS_HALYARD_SCRIPTEDPEER_H
#define LUMETRA_TESTS_HALYARD_SCRIPTEDPEER_H

#include <QByteArray>
#include <QList>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A loopback peer for byte-exact server behaviour no faithful server shows (too few lines, a
// connection lost in mid-reply). It accepts one client; for each line it receives it sends the
// next scripted reply; after the last one it closes (closeAtEnd) or waits for the client to go.
class ScriptedPeer
{
public:
    explicit ScriptedPeer(QList<QByteArray> replies, bool closeAtEnd = true)
        : m_replies(std::move(replies)), m_closeAtEnd(closeAtEnd)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 1) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    quint16 port() const { return m_port; }
    // Lines received so far; read after the client has closed.
    int linesReceived() const { return m_lines; }

private:
    // Polls in short steps only so the destructor's stop flag is seen; nothing waits on time.
    bool waitReadable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void run()
    {
        if (!waitReadable(m_listener))
            return;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        QByteArray pending;
        int next = 0;
        char buffer[4096];
        while (waitReadable(client)) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, int(n));
            int lf;
            while ((lf = pending.indexOf('\n')) >= 0) {
                pending.remove(0, lf + 1);
                ++m_lines;
                if (next < m_replies.size()) {
                    const QByteArray &reply = m_replies.at(next++);
                    ::send(client, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
                }
                if (next >= m_replies.size() && m_closeAtEnd) {
                    ::close(client);
                    return;
                }
            }
        }
        ::close(client);
    }

    QList<QByteArray> m_replies;
    bool m_closeAtEnd;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_lines{0};
    std::thread m_thread;
};

#endif
