// A loopback SCPI peer with canned answers per query, for byte-exact looks at what the library
// sends and for replies no faithful server gives. Each line is split at ';'; "*ESR?" answers the
// bits raised since the last one; a set command raises the bits configured for it; any other
// query gets its configured replies in turn (the last one sticks), else ERROR. The reply "<drop>"
// closes the connection instead.
#ifndef LUMETRA_TESTS_SCPIPEER_H
#define LUMETRA_TESTS_SCPIPEER_H

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class ScpiPeer
{
public:
    ScpiPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 4) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ScpiPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    ScpiPeer(const ScpiPeer &) = delete;
    ScpiPeer &operator=(const ScpiPeer &) = delete;

    quint16 port() const { return m_port; }

    void setReply(const QByteArray &query, const QByteArray &reply) { setReplies(query, {reply}); }
    void setReplies(const QByteArray &query, const QByteArrayList &replies)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_replies[query] = replies;
    }
    void setEsr(const QByteArray &command, unsigned bits)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_esrFor[command] = bits;
    }
    // Whole lines as received, without LF.
    QByteArrayList lines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    // The commands of every line except "*ESR?".
    QByteArrayList commands() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_commands;
    }
    int asked(const QByteArray &command) const { return int(commands().count(command)); }
    void clearLog()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
        m_commands.clear();
    }

private:
    // Short poll steps only so the destructor's stop flag is seen; nothing waits on time.
    bool waitReadable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    // The reply bytes for one line; false when the connection is to be dropped.
    bool answer(const QByteArray &line, QByteArray &out)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines << line;
        for (QByteArray command : line.split(';')) {
            command = command.trimmed();
            if (command.isEmpty())
                continue;
            if (command == "*ESR?") {
                out += QByteArray::number(m_esr) + '\n';
                m_esr = 0;
                continue;
            }
            m_commands << command;
            if (!command.contains('?')) {
                m_esr |= m_esrFor.value(command, 0);
                continue;
            }
            auto it = m_replies.find(command);
            if (it == m_replies.end() || it->isEmpty()) {
                out += "ERROR\n";
                continue;
            }
            const QByteArray reply = it->size() > 1 ? it->takeFirst() : it->first();
            if (reply == "<drop>")
                return false;
            out += reply + '\n';
        }
        return true;
    }

    void serve(int client)
    {
        QByteArray pending;
        char buffer[65536];
        while (waitReadable(client)) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            pending.append(buffer, int(n));
            int lf;
            while ((lf = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(lf);
                pending.remove(0, lf + 1);
                QByteArray out;
                const bool keep = answer(line, out);
                for (qsizetype sent = 0; sent < out.size();) {
                    const ssize_t w = ::send(client, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
                    if (w <= 0)
                        return;
                    sent += w;
                }
                if (!keep)
                    return;
            }
        }
    }

    void run()
    {
        while (waitReadable(m_listener)) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            serve(client);
            ::close(client);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QHash<QByteArray, QByteArrayList> m_replies;
    QHash<QByteArray, unsigned> m_esrFor;
    unsigned m_esr = 0;
    QByteArrayList m_lines;
    QByteArrayList m_commands;
    std::thread m_thread;
};

#endif
