#include "device/displayframechannel.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ReadChunkBytes = 256 * 1024;
// One call reads at most this much, so that a peer sending without pause cannot hold the
// worker's cycle; the rest waits for the next call.
constexpr qint64 MaxBytesPerRead = 4 * DisplayFrameChannel::MaxFrameBytes;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

int remainingMs(const QElapsedTimer &timer, int timeoutMs)
{
    return int(std::max<qint64>(0, qint64(timeoutMs) - timer.elapsed()));
}

// Waits for `events` on the socket; false on time-out or error.
bool waitFor(int fd, short events, const QElapsedTimer &timer, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, remainingMs(timer, timeoutMs));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// A non-blocking connection to one of the host's addresses; -1 with the reason otherwise.
int connectTo(const QString &host, quint16 port, const QElapsedTimer &timer, int timeoutMs, QString *reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int resolved = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
    if (resolved != 0) {
        *reason = QString::fromLocal8Bit(::gai_strerror(resolved));
        return -1;
    }
    *reason = QStringLiteral("no address");
    int fd = -1;
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            *reason = systemError(errno);
            continue;
        }
        int code = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (code == EINPROGRESS) {
            code = ETIMEDOUT;
            if (waitFor(fd, POLLOUT, timer, timeoutMs)) {
                socklen_t length = sizeof code;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
                    code = errno;
            }
        }
        if (code != 0) {
            *reason = systemError(code);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

DisplayFrameChannel::~DisplayFrameChannel()
{
    close();
}

void DisplayFrameChannel::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

bool DisplayFrameChannel::fail(const QString &reason, QString *error)
{
    close();
    if (error)
        *error = reason;
    return false;
}

bool DisplayFrameChannel::open(const QString &host, quint16 port, const QByteArray &token, int timeoutMs,
                               QString *error)
{
    close();
    QElapsedTimer timer;
    timer.start();
    QString reason;
    m_fd = connectTo(host, port, timer, timeoutMs, &reason);
    if (m_fd < 0)
        return fail(QStringLiteral("connection to port %1 failed: %2").arg(port).arg(reason), error);

    const QByteArray line = token + '\n';
    qsizetype sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(m_fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                   waitFor(m_fd, POLLOUT, timer, timeoutMs)) {
            continue;
        } else {
            return fail(QStringLiteral("token could not be sent: %1")
                            .arg(n < 0 ? systemError(errno) : QStringLiteral("time-out")),
                        error);
        }
    }

    // The answer line; whatever follows it already belongs to the frames.
    for (;;) {
        const int end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const QByteArray answer = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            if (answer == "OK")
                return true;
            return fail(
                QStringLiteral("token refused: %1").arg(QString::fromLatin1(answer.left(MaxReplyLineBytes))),
                error);
        }
        if (m_buffer.size() > MaxReplyLineBytes)
            return fail(QStringLiteral("token answer too long"), error);
        if (!waitFor(m_fd, POLLIN, timer, timeoutMs))
            return fail(QStringLiteral("no answer to the token within %1 ms").arg(timeoutMs), error);
        char chunk[MaxReplyLineBytes];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n == 0)
            return fail(QStringLiteral("closed before answering the token"), error);
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(QStringLiteral("token answer could not be read: %1").arg(systemError(errno)), error);
        if (n > 0)
            m_buffer.append(chunk, int(n));
    }
}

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
        if (length > MaxFrameBytes)
            return fail(
                QStringLiteral("announced a block of %1 bytes, more than a frame may hold").arg(length),
                error);
        const qint64 payloadAt = 2 + digits;
        if (available < payloadAt + length + 1)
            break;
        qint64 end = payloadAt + length;
        if (p[end] == '\r') {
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
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("not open");
        return Read::Broken;
    }
    bool found = false;
    // Blocks that came together with the token's answer are already here.
    if (!takeBlocks(frame, &found, error))
        return Read::Broken;
    qint64 read = 0;
    while (read < MaxBytesPerRead) {
        const int old = m_buffer.size();
        m_buffer.resize(old + ReadChunkBytes);
        const ssize_t n = ::recv(m_fd, m_buffer.data() + old, ReadChunkBytes, MSG_DONTWAIT);
        const int code = errno;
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
