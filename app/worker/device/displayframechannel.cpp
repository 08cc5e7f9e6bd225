/*
 * Opens a non-blocking TCP connection, sends a token line over it and, once the peer answers "OK",
 * cuts the incoming bytes into length-prefixed blocks. begin() resolves the host and starts the
 * first connection; repeated advance() calls then carry the stage from connecting through sending
 * and waiting to open. After that readLatest() drains the socket and hands out the newest whole
 * block. The answer and the blocks share one buffer, so bytes that arrive behind the answer are
 * kept. Failures after the connection has started go through close(), which resets descriptor,
 * stage and buffers together, so a new begin() starts from nothing.
 */
#include "device/displayframechannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ReadChunkBytes = 256 * 1024;
// One call reads at most this much, so that a peer sending without pause cannot hold the
// worker's cycle; the rest waits for the next call.
constexpr qint64 MaxBytesPerRead = 4 * DisplayFrameChannel::MaxFrameBytes;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The host's socket addresses, in the resolver's order; empty with the reason otherwise.
std::vector<QByteArray> addressesOf(const QString &host, quint16 port, QString *reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    std::vector<QByteArray> addresses;
    const int resolved = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
    if (resolved != 0) {
        *reason = QString::fromLocal8Bit(::gai_strerror(resolved));
        return addresses;
    }
    for (addrinfo *a = found; a; a = a->ai_next) {
        // connectNext() copies each entry into a sockaddr_storage, so a longer address is left out
        // here and that copy cannot overrun.
        if (a->ai_addrlen <= sizeof(sockaddr_storage))
            addresses.emplace_back(reinterpret_cast<const char *>(a->ai_addr), int(a->ai_addrlen));
    }
    ::freeaddrinfo(found);
    if (addresses.empty())
        *reason = QStringLiteral("no address");
    return addresses;
}

} // namespace

DisplayFrameChannel::~DisplayFrameChannel()
{
    close();
}

// May be called again on a closed channel: the descriptor is tested first and set to -1
// afterwards, so it is not closed twice. Unsent token bytes and half-received blocks are dropped
// too.
void DisplayFrameChannel::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_stage = Stage::Connecting;
    m_addresses.clear();
    m_pending.clear();
    m_buffer.clear();
}

// Returns false so that a caller can close, report and leave in one statement; error may be null.
bool DisplayFrameChannel::fail(const QString &reason, QString *error)
{
    close();
    if (error)
        *error = reason;
    return false;
}

DisplayFrameChannel::Handshake DisplayFrameChannel::failHandshake(const QString &reason, QString *error)
{
    fail(reason, error);
    return Handshake::Failed;
}

bool DisplayFrameChannel::begin(const QString &host, quint16 port, const QByteArray &token, int timeoutMs,
                                QString *error)
{
    close();
    m_port = port;
    m_timeoutMs = timeoutMs;
    // The clock starts before the name lookup, so time spent resolving counts against the
    // handshake's limit.
    m_clock.start();
    m_deadlineMs = timeoutMs;
    m_pending = token + '\n';
    QString reason;
    m_addresses = addressesOf(host, port, &reason);
    std::reverse(m_addresses.begin(), m_addresses.end()); // taken from the back
    // With no address at all connectNext() leaves reason untouched, and the resolver's text is
    // what gets reported.
    if (!connectNext(&reason))
        return fail(QStringLiteral("connection to port %1 failed: %2").arg(port).arg(reason), error);
    return true;
}

// A non-blocking connection to the next address not tried yet; false with the reason when
// none is left that the system would even start.
bool DisplayFrameChannel::connectNext(QString *reason)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    while (!m_addresses.empty()) {
        sockaddr_storage address{};
        const socklen_t length = socklen_t(m_addresses.back().size());
        std::memcpy(&address, m_addresses.back().constData(), length);
        m_addresses.pop_back();
        const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *reason = systemError(errno);
            continue;
        }
        // A connection that succeeds at once is treated like one in progress: the stage stays
        // Connecting and finishConnect() finds the socket writable on its first poll.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 ||
            errno == EINPROGRESS) {
            m_fd = fd;
            m_stage = Stage::Connecting;
            return true;
        }
        *reason = systemError(errno);
        ::close(fd);
    }
    return false;
}

// One call can pass through several stages, because each step that completes returns Pending with
// the stage moved on and the next test picks it up.
DisplayFrameChannel::Handshake DisplayFrameChannel::advance(QString *error)
{
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("not open");
        return Handshake::Failed;
    }
    if (m_stage == Stage::Open)
        return Handshake::Open;
    Handshake state = Handshake::Pending;
    if (m_stage == Stage::Connecting)
        state = finishConnect(error);
    if (state == Handshake::Pending && m_stage == Stage::SendingToken)
        state = sendToken(error);
    if (state == Handshake::Pending && m_stage == Stage::AwaitingAnswer)
        state = readAnswer(error);
    // The deadline is looked at after the steps, so an answer already waiting in the socket still
    // counts when the call comes late. All addresses share this one deadline.
    if (state != Handshake::Pending || m_clock.elapsed() < m_deadlineMs)
        return state;
    switch (m_stage) {
    case Stage::Connecting:
        return failHandshake(
            QStringLiteral("connection to port %1 failed: %2").arg(m_port).arg(systemError(ETIMEDOUT)),
            error);
    case Stage::SendingToken:
        return failHandshake(QStringLiteral("token could not be sent: time-out"), error);
    // Open returned at the top, so AwaitingAnswer is the stage that ends up here.
    default:
        return failHandshake(QStringLiteral("no answer to the token within %1 ms").arg(m_timeoutMs), error);
    }
}

DisplayFrameChannel::Handshake DisplayFrameChannel::finishConnect(QString *error)
{
    pollfd p{m_fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Neither connected nor refused yet; the zero time-out makes the poll return at once.
    if (ready == 0)
        return Handshake::Pending;
    int code = 0;
    socklen_t length = sizeof code;
    // Writable means the attempt has ended, not that it succeeded. SO_ERROR holds its outcome,
    // with 0 for a connection that stands.
    if (ready < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        code = errno;
    if (code == 0) {
        m_stage = Stage::SendingToken;
        return Handshake::Pending;
    }
    QString reason = systemError(code);
    // The failed socket is closed in there and the next address started. Nothing of the token has
    // been sent yet, so m_pending is still whole for it.
    if (connectNext(&reason))
        return Handshake::Pending;
    return failHandshake(QStringLiteral("connection to port %1 failed: %2").arg(m_port).arg(reason), error);
}

DisplayFrameChannel::Handshake DisplayFrameChannel::sendToken(QString *error)
{
    while (!m_pending.isEmpty()) {
        // MSG_NOSIGNAL turns a connection the peer has closed into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        const ssize_t n = ::send(m_fd, m_pending.constData(), size_t(m_pending.size()), MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take a part of the line; the rest stays for the next round or the
            // next advance().
            m_pending.remove(0, int(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Handshake::Pending;
        } else {
            return failHandshake(QStringLiteral("token could not be sent: %1")
                                     .arg(n < 0 ? systemError(errno) : QStringLiteral("time-out")),
                                 error);
        }
    }
    m_stage = Stage::AwaitingAnswer;
    return Handshake::Pending;
}

// The answer line; whatever follows it already belongs to the frames.
DisplayFrameChannel::Handshake DisplayFrameChannel::readAnswer(QString *error)
{
    for (;;) {
        const int end = m_buffer.indexOf('\n');
        if (end >= 0) {
            // Trimming lets an answer that ends in CR LF match as well.
            const QByteArray answer = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            if (answer == "OK") {
                m_stage = Stage::Open;
                return Handshake::Open;
            }
            return failHandshake(
                QStringLiteral("token refused: %1").arg(QString::fromLatin1(answer.left(MaxReplyLineBytes))),
                error);
        }
        // Checked after the search for a line end, so the buffer can briefly exceed the limit: 100
        // bytes without one plus a chunk of 128 make 228, and the next round refuses them.
        if (m_buffer.size() > MaxReplyLineBytes)
            return failHandshake(QStringLiteral("token answer too long"), error);
        char chunk[MaxReplyLineBytes];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return failHandshake(QStringLiteral("closed before answering the token"), error);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Handshake::Pending;
            return failHandshake(QStringLiteral("token answer could not be read: %1").arg(systemError(errno)),
                                 error);
        }
        m_buffer.append(chunk, int(n));
    }
}

// Walks over the whole blocks and removes them in one go at the end; an incomplete last one stays
// in the buffer. For "#15hello\n" digits is 1, length 5 and payloadAt 3, the line end sits at 8
// and at moves on by 9.
bool DisplayFrameChannel::takeBlocks(QByteArray *frame, bool *found, QString *error)
{
    qsizetype at = 0;
    for (;;) {
        const qsizetype available = m_buffer.size() - at;
        if (available < 2)
            break;
        const char *p = m_buffer.constData() + at;
        const int digits = p[1] - '0';
        if (p[0] != '#' || digits < 1 || digits > 9)
            return fail(QStringLiteral("sent bytes that are not a frame block"), error);
        if (available < 2 + digits)
            break;
        qint64 length = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = p[2 + i];
            if (c < '0' || c > '9')
                return fail(QStringLiteral("sent a block with a malformed length"), error);
            length = length * 10 + (c - '0');
        }
        // Refused from the header alone, so an oversized announcement is not waited for.
        if (length > MaxFrameBytes)
            return fail(
                QStringLiteral("announced a block of %1 bytes, more than a frame may hold").arg(length),
                error);
        const qint64 payloadAt = 2 + digits;
        if (available < payloadAt + length + 1)
            break;
        qint64 end = payloadAt + length;
        if (p[end] == '\r') {
            // A CR as the last byte received does not show yet whether LF follows, so the block
            // waits.
            if (available < end + 2)
                break;
            ++end;
        }
        if (p[end] != '\n')
            return fail(QStringLiteral("sent a block without its line end"), error);
        *frame = m_buffer.mid(int(at + payloadAt), int(length));
        *found = true;
        at += end + 1;
    }
    m_buffer.remove(0, int(at));
    return true;
}

DisplayFrameChannel::Read DisplayFrameChannel::readLatest(QByteArray *frame, QString *error)
{
    if (!isOpen()) {
        if (error)
            *error = QStringLiteral("not open");
        return Read::Broken;
    }
    bool found = false;
    // Blocks that came together with the token's answer are already here.
    if (!takeBlocks(frame, &found, error))
        return Read::Broken;
    qint64 read = 0;
    // The budget is 16 MiB, or 64 full chunks. Bytes of an unfinished block stay in m_buffer
    // between calls.
    while (read < MaxBytesPerRead) {
        const int old = m_buffer.size();
        m_buffer.resize(old + ReadChunkBytes);
        const ssize_t n = ::recv(m_fd, m_buffer.data() + old, ReadChunkBytes, MSG_DONTWAIT);
        // Saved before the resize, which may change errno.
        const int code = errno;
        // Cuts the unused tail off again; left in, it would be parsed as block data.
        m_buffer.resize(old + int(std::max<ssize_t>(n, 0)));
        if (n == 0) {
            fail(QStringLiteral("closed by the server"), error);
            return Read::Broken;
        }
        if (n < 0) {
            if (code == EINTR)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK)
                break;
            fail(QStringLiteral("read failed: %1").arg(systemError(code)), error);
            return Read::Broken;
        }
        read += n;
        if (!takeBlocks(frame, &found, error))
            return Read::Broken;
    }
    return found ? Read::Frame : Read::Nothing;
}
