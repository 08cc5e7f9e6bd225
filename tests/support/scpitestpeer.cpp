/*
 * Answers a client's lines from one background thread, which accepts a connection, serves it to
 * its end and then waits for the next. serve() cuts the byte stream into lines, answerLine() turns
 * a line into reply bytes, and answerCommand() picks the source of each answer. Meanwhile the
 * test's own thread may set replies, push bytes or read the logs, so that shared state is guarded
 * by m_mutex.
 */
#include "scpitestpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ScpiTestPeer::ScpiTestPeer(Personality personality, Handler handler)
    : m_personality(personality), m_handler(std::move(handler))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the system picks a free one and getsockname() reads
    // it back. If one of the calls fails, m_port stays 0.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(m_listener, 4) == 0 &&
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
    // Started last, because run() uses the listening socket at once.
    m_thread = std::thread([this] { run(); });
}

ScpiTestPeer::~ScpiTestPeer()
{
    // An idle thread sees the flag within about 20 ms. The socket is closed only after the join,
    // since the thread polls it until then.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

void ScpiTestPeer::setReplies(const QByteArray &query, const QByteArrayList &replies)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_replies[query] = replies;
}

void ScpiTestPeer::setEsr(const QByteArray &command, unsigned bits)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_esrFor[command] = bits;
}

void ScpiTestPeer::setLineScript(const QList<QByteArray> &replies, bool closeAtEnd)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_scripted = true;
    m_script = replies;
    m_closeAtScriptEnd = closeAtEnd;
}

QByteArrayList ScpiTestPeer::lines() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
}

QByteArrayList ScpiTestPeer::commands() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_commands;
}

QByteArrayList ScpiTestPeer::commandsStartingWith(const QByteArray &prefix) const
{
    QByteArrayList matching;
    // commands() returns a copy taken under the lock. Holding m_mutex here as well would deadlock,
    // as std::mutex is not recursive.
    for (const QByteArray &command : commands()) {
        if (command.startsWith(prefix))
            matching << command;
    }
    return matching;
}

void ScpiTestPeer::clearLog()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.clear();
    m_commands.clear();
}

ScpiTestPeer::Answer ScpiTestPeer::handshake(const QByteArray &command)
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
        if (command.contains("MAXPoints"))
            return line("10001");
        // Built by line(), this ERROR counts as handled and raises no event bits, unlike the one
        // at the end of answerCommand().
        if (command.contains("MAXDWELL"))
            return line("ERROR");
        if (command.contains("POW"))
            return line(command.contains("MIN") ? "-30" : "10");
        // A limit that matches none of the names above ends here and differs only by whether it
        // contains MIN.
        return line(command.contains("MIN") ? "100000" : "6000000000");
    }
    return {};
}

QByteArrayList ScpiTestPeer::splitCommands(const QByteArray &line)
{
    QByteArrayList list;
    QByteArray current;
    // Holds the quote character that is open, or 0 outside quotes, so an apostrophe within double
    // quotes does not end them.
    char quote = 0;
    bool escape = false;
    const auto take = [&list, &current] {
        // Blank pieces are dropped: "A;;B;" yields A and B.
        const QByteArray command = current.trimmed();
        if (!command.isEmpty())
            list << command;
        current.clear();
    };
    for (const char c : line) {
        // The character after a backslash is copied without being looked at, in or out of quotes,
        // so \" does not close a string and \; does not split.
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
            take();
            continue;
        }
        current += c;
    }
    take();
    return list;
}

// Polls in short steps only so the destructor's stop flag is seen; nothing waits on time.
bool ScpiTestPeer::waitReadable(int fd)
{
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        // A hang-up or socket error also counts as readable; the recv() that follows then reports
        // it. A failed poll just tries again.
        if (::poll(&p, 1, 20) > 0)
            return true;
    }
    return false;
}

ScpiTestPeer::Answer ScpiTestPeer::answerCommand(const QByteArray &command, bool &drop)
{
    // The handler runs unlocked: it may well ask the peer what it has seen so far.
    Answer answer = m_handler ? m_handler(command) : Answer();
    const bool query = command.contains('?');
    if (!answer.handled) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A set command is always settled here, with no bits unless setEsr() named it, so it never
        // reaches the handshake or the ERROR reply.
        if (!query) {
            answer = {true, QByteArray(), quint8(m_esrFor.value(command, 0))};
        } else {
            auto it = m_replies.find(command);
            if (it != m_replies.end() && !it->isEmpty()) {
                // Replies are used up except the last: {"1", "2"} answers 1, 2, 2 and so on. A
                // "<drop>" with others behind it therefore happens once.
                const QByteArray reply = it->size() > 1 ? it->takeFirst() : it->first();
                if (reply == "<drop>") {
                    drop = true;
                    return {};
                }
                answer = line(reply);
            }
        }
    }
    if (!answer.handled && m_personality == Personality::PlainInstrument)
        answer = handshake(command);
    // The last resort for a query. The 4 is the query-error bit, so a plain instrument's next
    // "*ESR?" reads 4 if nothing else was raised.
    if (!answer.handled && query)
        answer = {true, "ERROR\n", quint8(m_personality == Personality::PlainInstrument ? 4 : 0)};
    return answer;
}

// The reply bytes for one line; false when the connection is to be closed after them (a line
// script at its end) or instead of them (a dropped reply, then `out` is empty).
bool ScpiTestPeer::answerLine(const QByteArray &text, QByteArray &out)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines << text;
        // A script bypasses splitting, the command log and the event bits, so only lines() grows
        // while it is set.
        if (m_scripted) {
            if (!m_script.isEmpty())
                out = m_script.takeFirst();
            // The line that takes the last reply already returns false: with two replies, the
            // second is sent and then the connection closes.
            return !(m_script.isEmpty() && m_closeAtScriptEnd);
        }
    }
    for (const QByteArray &command : splitCommands(text)) {
        // Handled in order with the rest of the line, so "A;*ESR?" reports what A has just raised.
        // Reading clears the bits.
        if (command == "*ESR?") {
            std::lock_guard<std::mutex> guard(m_mutex);
            out += QByteArray::number(m_esr) + '\n';
            m_esr = 0;
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_commands << command;
        }
        bool drop = false;
        const Answer answer = answerCommand(command, drop);
        if (drop) {
            // Answers already gathered from earlier commands of this line are thrown away too.
            out.clear();
            return false;
        }
        out += answer.reply;
        std::lock_guard<std::mutex> guard(m_mutex);
        // Bits add up across commands until they are read: 4 and then 32 read as 36.
        m_esr |= answer.esrBits;
    }
    return true;
}

bool ScpiTestPeer::hasClient() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_client >= 0;
}

bool ScpiTestPeer::push(const QByteArray &bytes)
{
    // Held while sending, so run() cannot reset m_client and close the socket midway. After a
    // false return, part of the bytes may have gone out.
    std::lock_guard<std::mutex> guard(m_mutex);
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t w = m_client < 0 ? -1
                                       : ::send(m_client, bytes.constData() + sent,
                                                size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        sent += w;
    }
    return true;
}

void ScpiTestPeer::serve(int client)
{
    QByteArray pending;
    char buffer[65536];
    while (waitReadable(client)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, int(n));
        int lf;
        // One recv() may bring half a line or several; the rest stays in pending until its LF
        // arrives. A CR before the LF stays in the logged line, and splitCommands() trims it.
        while ((lf = pending.indexOf('\n')) >= 0) {
            const QByteArray text = pending.left(lf);
            pending.remove(0, lf + 1);
            QByteArray out;
            const bool keep = answerLine(text, out);
            for (qsizetype sent = 0; sent < out.size();) {
                // MSG_NOSIGNAL turns a client that has gone into an error return; without it
                // SIGPIPE could end the whole test program.
                const ssize_t w =
                    ::send(client, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
                if (w <= 0)
                    return;
                sent += w;
            }
            // Checked after sending, so a script's last reply still reaches the client.
            if (!keep)
                return;
        }
    }
}

void ScpiTestPeer::run()
{
    while (waitReadable(m_listener)) {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_client = client;
        }
        serve(client);
        {
            // Reset before the close, so push() cannot write to a descriptor number the system has
            // given to something else.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_client = -1;
        }
        ::close(client);
    }
}
