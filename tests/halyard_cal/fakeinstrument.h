/*
 * Runs a scripted TCP server on its own thread, so that a test can point a client at port() and
 * afterwards look at what arrived. The constructor opens the socket and starts the thread; run()
 * accepts a client and hands it to serve(), which cuts the byte stream into lines and commands. A
 * command other than "*ESR?" goes to the test's handler, then to handshake(), and a query that
 * neither handles gets ERROR. The handler runs on the server thread, so state it shares with the
 * test needs its own synchronisation; m_mutex guards just the command log.
 */
#ifndef LUMETRA_TESTS_HALYARD_CAL_FAKEINSTRUMENT_H
#define LUMETRA_TESTS_HALYARD_CAL_FAKEINSTRUMENT_H

#include <QByteArray>
#include <QByteArrayList>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A loopback instrument whose answers a test scripts command by command, for wire details and
// replies a faithful server never gives. It serves one client at a time, splits each line into
// its commands, keeps an event status register for "*ESR?", and records every command it got.
// The open handshake is answered by default; the test's handler sees every command first.
class FakeInstrument
{
public:
    struct Answer
    {
        // While false, the command falls through to handshake(), and the reply and esrBits set
        // beside it are dropped.
        bool handled = false;
        QByteArray reply;   // sent as is; a query's line needs its own LF
        quint8 esrBits = 0; // raised before the next "*ESR?"
    };
    using Handler = std::function<Answer(const QByteArray &command)>;

    explicit FakeInstrument(Handler handler = {}) : m_handler(std::move(handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port lets the kernel pick a free one, which getsockname() then reads back. If
        // one of the calls below fails, port() stays 0.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 4) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // Started last, because run() uses the listener at once.
        m_thread = std::thread([this] { run(); });
    }
    ~FakeInstrument()
    {
        // Must come before join(): run() ends only once it sees the flag. The listener is closed
        // after the join, so the thread never polls a closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    FakeInstrument(const FakeInstrument &) = delete;
    FakeInstrument &operator=(const FakeInstrument &) = delete;

    quint16 port() const { return m_port; }

    QByteArrayList commands() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_commands;
    }
    void clearCommands()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_commands.clear();
    }
    // The commands whose header starts with `prefix` (case-sensitive).
    QByteArrayList commandsStartingWith(const QByteArray &prefix) const
    {
        QByteArrayList matching;
        // Works on the copy commands() returns. Holding m_mutex here would deadlock, as commands()
        // locks it too and it is not recursive.
        for (const QByteArray &command : commands()) {
            if (command.startsWith(prefix))
                matching << command;
        }
        return matching;
    }

    static Answer line(const QByteArray &text) { return {true, text + '\n', 0}; }
    // Handled, but nothing is sent: right for a set command, while a query answered this way
    // leaves its client waiting.
    static Answer accept() { return {true, QByteArray(), 0}; }

    // The open handshake of a plain instrument without frames.
    static Answer handshake(const QByteArray &command)
    {
        if (command == "*IDN?")
            return line("Tessorad,RQ-14,FAKE0001,2.3.1");
        if (command == "*LST?")
            return line("*IDN,DEVice:CONNect,DEVice:UPDATE");
        if (command == ":DEVice:CONNect?")
            return line("FAKE0001");
        if (command == ":DEVice:INFo:FWREVision?")
            return line("2.3.1");
        if (command == ":DEVice:INFo:HWREVision?")
            return line("CRV0.2");
        if (command.startsWith(":DEVice:INFo:LIMits:")) {
            // The order matters: a MAXPoints query contains neither POW nor MIN, so without this
            // early test it would end at 6000000000.
            if (command.contains("MAXPoints"))
                return line("10001");
            if (command.contains("MAXDWELL"))
                return line("ERROR");
            if (command.contains("POW"))
                return line(command.contains("MIN") ? "-30" : "10");
            return line(command.contains("MIN") ? "100000" : "6000000000");
        }
        return {};
    }

private:
    bool waitReadable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            // The 20 ms step bounds how long a stop request goes unnoticed. A hang-up also counts
            // as readable; recv() then reports it and serve() returns.
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    static QByteArrayList splitCommands(const QByteArray &line)
    {
        QByteArrayList list;
        QByteArray current;
        // Holds the quote character that opened the string, so the other kind inside it is plain
        // text. With A "x;y";B the first semicolon is kept and the second splits, giving A "x;y"
        // and B.
        char quote = 0;
        bool escape = false;
        for (const char c : line) {
            if (escape) {
                escape = false;
            } else if (c == '\\') {
                escape = true;
            } else if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == ';') {
                list << current.trimmed();
                current.clear();
                continue;
            }
            current += c;
        }
        // A semicolon at the end of the line adds no empty command, but two in a row do yield one
        // between them.
        if (!current.trimmed().isEmpty())
            list << current.trimmed();
        return list;
    }

    void serve(int client)
    {
        // Keeps an unfinished line until a later recv() brings its LF; one recv() may also bring
        // several lines.
        QByteArray pending;
        char buffer[65536];
        quint8 esr = 0;
        while (waitReadable(client)) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            pending.append(buffer, int(n));
            int lf;
            while ((lf = pending.indexOf('\n')) >= 0) {
                const QByteArray text = pending.left(lf);
                pending.remove(0, lf + 1);
                QByteArray out;
                for (const QByteArray &command : splitCommands(text)) {
                    {
                        // The lock ends before the handler is called, so a handler may itself call
                        // commands().
                        std::lock_guard<std::mutex> guard(m_mutex);
                        m_commands << command;
                    }
                    if (command == "*ESR?") {
                        out += QByteArray::number(esr) + '\n';
                        esr = 0;
                        continue;
                    }
                    Answer answer = m_handler ? m_handler(command) : Answer();
                    if (!answer.handled)
                        answer = handshake(command);
                    // An unknown set command is passed over silently. An unknown query raises 4,
                    // so "FOO?;*ESR?" is answered with "ERROR" and then "4", both in one send.
                    if (!answer.handled && command.contains('?'))
                        answer = {true, "ERROR\n", 4};
                    out += answer.reply;
                    esr |= answer.esrBits;
                }
                if (!out.isEmpty())
                    ::send(client, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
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

    Handler m_handler;
    int m_listener = -1;
    quint16 m_port = 0;
    // Atomic because the destructor writes it while the server thread reads it.
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArrayList m_commands;
    std::thread m_thread;
};

#endif
