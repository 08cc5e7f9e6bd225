// VISA stand-in over POSIX TCP sockets.
//
// Objects (resource managers and socket sessions) live in one registry keyed by their handle
// value; every call looks its handle up under the registry mutex and then works on the object
// under the object's own mutex, so different sessions run concurrently and a stale or
// made-up handle only ever yields VI_ERROR_INV_OBJECT.
#include "visa.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr ViUInt32 kDefaultTimeoutMs = 2000;
constexpr ViUInt32 kDefaultReadBufferSize = 4096;
// One recv never asks for more than this, so the receive buffer stays near the caller's count.
constexpr size_t kMaxRecvChunk = 64 * 1024;
constexpr size_t kMinRecvChunk = 4096;
// A flush drains what is already readable; a peer that streams without pause must not keep
// it busy forever.
constexpr size_t kMaxFlushDrain = 16 * 1024 * 1024;

class Deadline
{
public:
    explicit Deadline(ViUInt32 timeoutMs)
        : m_infinite(timeoutMs == VI_TMO_INFINITE),
          m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs))
    {
    }

    // Milliseconds left for poll(): -1 waits without end, 0 means the time is up.
    int pollMs() const
    {
        if (m_infinite)
            return -1;
        const auto left = m_end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return 0;
        // Round up so poll() never wakes before the deadline and spins.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }

private:
    bool m_infinite;
    std::chrono::steady_clock::time_point m_end;
};

enum class WaitResult { Ready, TimedOut, Failed };

WaitResult waitFd(int fd, short events, const Deadline &deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = deadline.pollMs();
        const int r = ::poll(&p, 1, ms);
        if (r > 0)
            return WaitResult::Ready;
        if (r == 0) {
            if (ms == 0 || deadline.pollMs() == 0)
                return WaitResult::TimedOut;
            continue;
        }
        if (errno != EINTR)
            return WaitResult::Failed;
    }
}

bool isConnectionLossErrno(int e)
{
    return e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ETIMEDOUT || e == ECONNABORTED ||
           e == EHOSTUNREACH || e == ENETUNREACH || e == ENETDOWN || e == ESHUTDOWN;
}

struct VisaObject
{
    virtual ~VisaObject() = default;
};

struct ResourceManager : VisaObject
{
};

struct SocketSession : VisaObject
{
    explicit SocketSession(ViSession owner, int socketFd) : rm(owner), fd(socketFd) {}
    ~SocketSession() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    const ViSession rm;
    std::mutex io;
    std::atomic<bool> closed{false};
    int fd; // guarded by io; closed only under io after `closed` is set
    ViUInt32 timeoutMs = kDefaultTimeoutMs;
    ViUInt8 termChar = '\n';
    bool termCharEnabled = false;
    bool noDelay = false;
    bool keepAlive = false;
    ViUInt32 readBufferSize = kDefaultReadBufferSize;
    std::vector<ViUInt8> rx; // received; bytes from rxHead on are not yet handed to a reader
    size_t rxHead = 0;
    bool peerGone = false; // end of stream or reset seen; rx may still hold bytes
};

class Registry
{
public:
    ViObject add(std::shared_ptr<VisaObject> object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Handles are never reused while live, and 0 is never handed out.
        do {
            ++m_next;
        } while (m_next == VI_NULL || m_objects.count(m_next) != 0);
        m_objects.emplace(m_next, std::move(object));
        return m_next;
    }

    std::shared_ptr<VisaObject> find(ViObject handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(handle);
        return it == m_objects.end() ? nullptr : it->second;
    }

    std::shared_ptr<SocketSession> findSession(ViObject handle)
    {
        return std::dynamic_pointer_cast<SocketSession>(find(handle));
    }

    // Takes the object out of the registry; with a resource manager also every session opened
    // through it. The caller finishes them off outside the registry lock.
    std::vector<std::shared_ptr<VisaObject>> take(ViObject handle)
    {
        std::vector<std::shared_ptr<VisaObject>> taken;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return taken;
        const bool isManager = dynamic_cast<ResourceManager *>(it->second.get()) != nullptr;
        taken.push_back(it->second);
        m_objects.erase(it);
        if (isManager) {
            for (auto s = m_objects.begin(); s != m_objects.end();) {
                const auto *session = dynamic_cast<SocketSession *>(s->second.get());
                if (session && session->rm == handle) {
                    taken.push_back(s->second);
                    s = m_objects.erase(s);
                } else {
                    ++s;
                }
            }
        }
        return taken;
    }

private:
    std::mutex m_mutex;
    ViObject m_next = 0;
    std::map<ViObject, std::shared_ptr<VisaObject>> m_objects;
};

// Deliberately leaked: a session closed from another static destructor must still find it.
Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

void closeSession(SocketSession &session)
{
    session.closed = true;
    // Wake a reader or writer blocked in poll() on another thread; the descriptor itself is
    // only released under the I/O lock, so it cannot be reused under that thread's feet.
    {
        // fd is stable here: only this function closes it, and only once per object.
        const int fd = session.fd;
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    std::lock_guard<std::mutex> lock(session.io);
    if (session.fd >= 0) {
        ::close(session.fd);
        session.fd = -1;
    }
    session.rx.clear();
    session.rxHead = 0;
}

// Resource strings: "TCPIP[board]::host::port::SOCKET", case-insensitive keywords.
bool parseSocketResource(const char *name, std::string &host, std::string &port)
{
    if (!name)
        return false;
    std::string text(name);
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.compare(0, 5, "TCPIP") != 0)
        return false;
    size_t pos = 5;
    while (pos < upper.size() && std::isdigit(static_cast<unsigned char>(upper[pos])))
        ++pos;
    if (upper.compare(pos, 2, "::") != 0)
        return false;
    pos += 2;
    static const std::string suffix = "::SOCKET";
    if (upper.size() < pos + suffix.size() ||
        upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = text.substr(pos, text.size() - suffix.size() - pos);
    // Split at the last "::" so an IPv6 literal such as "::1" survives as the host.
    const size_t split = middle.rfind("::");
    if (split == std::string::npos)
        return false;
    host = middle.substr(0, split);
    port = middle.substr(split + 2);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || port.empty() || port.size() > 5)
        return false;
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    const long value = std::strtol(port.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

// Connects within the open time-out; the descriptor stays non-blocking for all later I/O.
ViStatus connectSocket(const std::string &host, const std::string &port, ViUInt32 timeoutMs, int &fdOut)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list)
        return VI_ERROR_RSRC_NFOUND;

    const Deadline deadline(timeoutMs);
    ViStatus status = VI_ERROR_RSRC_NFOUND;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        const int fd =
            ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        int r;
        do {
            r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        } while (r < 0 && errno == EINTR);
        if (r < 0 && errno == EINPROGRESS) {
            const WaitResult w = waitFd(fd, POLLOUT, deadline);
            if (w == WaitResult::TimedOut) {
                ::close(fd);
                status = VI_ERROR_TMO;
                break;
            }
            int error = 0;
            socklen_t len = sizeof error;
            if (w == WaitResult::Ready && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
                error == 0)
                r = 0;
        }
        if (r == 0) {
            fdOut = fd;
            status = VI_SUCCESS;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return status;
}

size_t buffered(const SocketSession &s)
{
    return s.rx.size() - s.rxHead;
}

// Moves n bytes from the front of the receive buffer to the caller. The front only advances, so
// handing out a long reply in parts copies each byte once.
void take(SocketSession &s, ViBuf buffer, size_t n, ViUInt32 *returned)
{
    if (n > 0)
        std::memcpy(buffer, s.rx.data() + s.rxHead, n);
    s.rxHead += n;
    if (s.rxHead == s.rx.size()) {
        s.rx.clear();
        s.rxHead = 0;
    }
    if (returned)
        *returned = static_cast<ViUInt32>(n);
}

enum class Pull { Data, WouldBlock, Failed };

// One non-blocking recv into the receive buffer. End of stream and resets mark the peer gone.
Pull pull(SocketSession &s, size_t want)
{
    want = std::clamp(want, kMinRecvChunk, kMaxRecvChunk);
    if (s.rxHead > 0 && s.rxHead >= s.rx.size() / 2) {
        // Drop what was handed out before the buffer grows further.
        s.rx.erase(s.rx.begin(), s.rx.begin() + static_cast<std::ptrdiff_t>(s.rxHead));
        s.rxHead = 0;
    }
    const size_t old = s.rx.size();
    s.rx.resize(old + want);
    ssize_t n;
    do {
        n = ::recv(s.fd, s.rx.data() + old, want, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    s.rx.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0)
        return Pull::Data;
    if (n == 0 || isConnectionLossErrno(error)) {
        s.peerGone = true;
        return Pull::Data;
    }
    if (error == EAGAIN || error == EWOULDBLOCK)
        return Pull::WouldBlock;
    return Pull::Failed;
}

// Without a termination character nothing needs looking at, so the bytes go from the socket
// straight into the caller's buffer. A message ends at the count, or where the peer paused.
ViStatus readRawLocked(SocketSession &s, ViBuf buffer, ViUInt32 count, ViUInt32 *returned,
                       const Deadline &deadline)
{
    size_t got = 0;
    if (buffered(s) > 0) {
        ViUInt32 n = 0;
        take(s, buffer, std::min<size_t>(buffered(s), count), &n);
        got = n;
    }
    const auto finish = [&](ViStatus status) {
        if (returned)
            *returned = static_cast<ViUInt32>(got);
        return status;
    };
    while (got < count) {
        if (s.peerGone)
            return finish(got > 0 ? VI_SUCCESS : VI_ERROR_CONN_LOST);
        ssize_t n;
        do {
            n = ::recv(s.fd, buffer + got, count - got, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || isConnectionLossErrno(errno)) {
            s.peerGone = true;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return finish(VI_ERROR_IO);
        if (got > 0)
            return finish(VI_SUCCESS);
        const WaitResult w = waitFd(s.fd, POLLIN, deadline);
        if (w == WaitResult::TimedOut)
            return finish(VI_ERROR_TMO);
        if (w == WaitResult::Failed)
            return finish(VI_ERROR_IO);
    }
    return finish(VI_SUCCESS_MAX_CNT);
}

ViStatus readLocked(SocketSession &s, ViBuf buffer, ViUInt32 count, ViUInt32 *returned)
{
    const Deadline deadline(s.timeoutMs);
    if (!s.termCharEnabled)
        return readRawLocked(s, buffer, count, returned, deadline);
    for (;;) {
        const size_t have = buffered(s);
        const size_t limit = std::min<size_t>(have, count);
        if (limit > 0) {
            const void *hit = std::memchr(s.rx.data() + s.rxHead, s.termChar, limit);
            if (hit) {
                const size_t n = static_cast<const ViUInt8 *>(hit) - (s.rx.data() + s.rxHead) + 1;
                take(s, buffer, n, returned);
                return VI_SUCCESS_TERM_CHAR;
            }
        }
        if (have >= count) {
            take(s, buffer, count, returned);
            return VI_SUCCESS_MAX_CNT;
        }
        if (s.peerGone) {
            // What arrived before the peer left is still a valid message end.
            if (have > 0) {
                take(s, buffer, have, returned);
                return VI_SUCCESS;
            }
            return VI_ERROR_CONN_LOST;
        }
        const WaitResult w = waitFd(s.fd, POLLIN, deadline);
        if (w == WaitResult::TimedOut) {
            take(s, buffer, limit, returned);
            return VI_ERROR_TMO;
        }
        if (w == WaitResult::Failed || pull(s, count - have) == Pull::Failed) {
            take(s, buffer, limit, returned);
            return VI_ERROR_IO;
        }
    }
}

ViStatus writeLocked(SocketSession &s, ViConstBuf buffer, ViUInt32 count, ViUInt32 *written)
{
    const Deadline deadline(s.timeoutMs);
    size_t done = 0;
    ViStatus status = VI_SUCCESS;
    while (done < count) {
        const ssize_t n = ::send(s.fd, buffer + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const WaitResult w = waitFd(s.fd, POLLOUT, deadline);
            if (w == WaitResult::TimedOut) {
                status = VI_ERROR_TMO;
                break;
            }
            if (w == WaitResult::Failed) {
                status = VI_ERROR_IO;
                break;
            }
            continue; // POLLERR / POLLHUP show up as the next send's error
        }
        status = (n < 0 && isConnectionLossErrno(errno)) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        break;
    }
    if (written)
        *written = static_cast<ViUInt32>(done);
    return status;
}

void discardInput(SocketSession &s)
{
    s.rx.clear();
    s.rxHead = 0;
    // Dropped bytes go through a scratch buffer; most flushes find nothing to drop.
    ViUInt8 scratch[16384];
    size_t drained = 0;
    while (!s.peerGone && drained < kMaxFlushDrain) {
        ssize_t n;
        do {
            n = ::recv(s.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            drained += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || isConnectionLossErrno(errno))
            s.peerGone = true;
        break;
    }
}

bool setSocketFlag(int fd, int level, int option, bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

ViStatus setAttributeLocked(SocketSession &s, ViAttr attribute, ViAttrState value)
{
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
        if (value > 0xFFFFFFFFu)
            return VI_ERROR_NSUP_ATTR_STATE;
        s.timeoutMs = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (value > 0xFFu)
            return VI_ERROR_NSUP_ATTR_STATE;
        s.termChar = static_cast<ViUInt8>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        if (value != VI_TRUE && value != VI_FALSE)
            return VI_ERROR_NSUP_ATTR_STATE;
        s.termCharEnabled = value == VI_TRUE;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY:
    case VI_ATTR_TCPIP_KEEPALIVE: {
        if (value != VI_TRUE && value != VI_FALSE)
            return VI_ERROR_NSUP_ATTR_STATE;
        const bool on = value == VI_TRUE;
        const bool noDelay = attribute == VI_ATTR_TCPIP_NODELAY;
        if (!setSocketFlag(s.fd, noDelay ? IPPROTO_TCP : SOL_SOCKET, noDelay ? TCP_NODELAY : SO_KEEPALIVE,
                           on))
            return VI_ERROR_IO;
        (noDelay ? s.noDelay : s.keepAlive) = on;
        return VI_SUCCESS;
    }
    case VI_ATTR_RD_BUF_SIZE: {
        if (value == 0 || value > 0x7FFFFFFFu)
            return VI_ERROR_NSUP_ATTR_STATE;
        // The kernel's receive buffer is a hint; the kernel may round or cap it.
        const int size = static_cast<int>(value);
        ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        s.readBufferSize = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    }
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus getAttributeLocked(const SocketSession &s, ViAttr attribute, void *value)
{
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
        *static_cast<ViUInt32 *>(value) = s.timeoutMs;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        *static_cast<ViUInt8 *>(value) = s.termChar;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        *static_cast<ViBoolean *>(value) = s.termCharEnabled ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY:
        *static_cast<ViBoolean *>(value) = s.noDelay ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_KEEPALIVE:
        *static_cast<ViBoolean *>(value) = s.keepAlive ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_RD_BUF_SIZE:
        *static_cast<ViUInt32 *>(value) = s.readBufferSize;
        return VI_SUCCESS;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

// Runs op on an open session under its I/O lock; anything else is an invalid object.
template <typename Op> ViStatus withSession(ViObject handle, Op op)
{
    const auto session = registry().findSession(handle);
    if (!session)
        return VI_ERROR_INV_OBJECT;
    std::lock_guard<std::mutex> lock(session->io);
    if (session->closed || session->fd < 0)
        return VI_ERROR_INV_OBJECT;
    return op(*session);
}

const char *statusText(ViStatus status)
{
    switch (status) {
    case VI_SUCCESS:
        return "Operation completed successfully.";
    case VI_SUCCESS_TERM_CHAR:
        return "The specified termination character was read.";
    case VI_SUCCESS_MAX_CNT:
        return "The number of bytes read is equal to the input count.";
    case VI_ERROR_SYSTEM_ERROR:
        return "Unknown system error (miscellaneous error).";
    case VI_ERROR_INV_OBJECT:
        return "The given session or object reference is invalid.";
    case VI_ERROR_RSRC_NFOUND:
        return "Insufficient location information or the requested device or resource is not "
               "present in the system.";
    case VI_ERROR_INV_RSRC_NAME:
        return "Invalid resource reference specified. Parsing error.";
    case VI_ERROR_TMO:
        return "Timeout expired before operation completed.";
    case VI_ERROR_NSUP_ATTR:
        return "The specified attribute is not defined or supported by the referenced resource.";
    case VI_ERROR_NSUP_ATTR_STATE:
        return "The specified state of the attribute is not valid, or is not supported as "
               "defined by the resource.";
    case VI_ERROR_INV_MASK:
        return "Invalid buffer mask specified.";
    case VI_ERROR_IO:
        return "Could not perform operation because of I/O error.";
    case VI_ERROR_INV_PARAMETER:
        return "The value of some parameter is invalid.";
    case VI_ERROR_CONN_LOST:
        return "The connection for the given session has been lost.";
    case VI_ERROR_LIBRARY_NFOUND:
        return "A code library required by VISA could not be located or loaded.";
    default:
        return nullptr;
    }
}

std::atomic<ViInt32> g_loaderReferences{0};

} // namespace

extern "C" {

ViStatus viOpenDefaultRM(ViSession *rm)
{
    if (!rm)
        return VI_ERROR_INV_PARAMETER;
    // Every call gets a manager of its own, so closing one never touches another's sessions.
    *rm = registry().add(std::make_shared<ResourceManager>());
    return VI_SUCCESS;
}

ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout, ViSession *session)
{
    (void)mode; // sockets know no locking
    if (session)
        *session = VI_NULL;
    if (!dynamic_cast<ResourceManager *>(registry().find(rm).get()))
        return VI_ERROR_INV_OBJECT;
    if (!session)
        return VI_ERROR_INV_PARAMETER;
    std::string host, port;
    if (!parseSocketResource(name, host, port))
        return VI_ERROR_INV_RSRC_NAME;
    int fd = -1;
    const ViStatus status = connectSocket(host, port, openTimeout, fd);
    if (status < 0)
        return status;
    auto object = std::make_shared<SocketSession>(rm, fd);
    const ViObject handle = registry().add(object);
    // The manager may have been closed while we connected; its sessions go with it.
    if (!registry().find(rm)) {
        for (auto &taken : registry().take(handle))
            closeSession(static_cast<SocketSession &>(*taken));
        return VI_ERROR_INV_OBJECT;
    }
    *session = handle;
    return VI_SUCCESS;
}

ViStatus viClose(ViObject object)
{
    const auto taken = registry().take(object);
    if (taken.empty())
        return VI_ERROR_INV_OBJECT;
    for (const auto &o : taken) {
        if (auto *s = dynamic_cast<SocketSession *>(o.get()))
            closeSession(*s);
    }
    return VI_SUCCESS;
}

ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value)
{
    return withSession(object, [&](SocketSession &s) { return setAttributeLocked(s, attribute, value); });
}

ViStatus viGetAttribute(ViObject object, ViAttr attribute, void *value)
{
    return withSession(object, [&](SocketSession &s) {
        return value ? getAttributeLocked(s, attribute, value) : VI_ERROR_INV_PARAMETER;
    });
}

ViStatus viWrite(ViSession session, ViConstBuf buffer, ViUInt32 count, ViUInt32 *written)
{
    if (written)
        *written = 0;
    return withSession(session, [&](SocketSession &s) {
        if (!buffer && count > 0)
            return VI_ERROR_INV_PARAMETER;
        return writeLocked(s, buffer, count, written);
    });
}

ViStatus viRead(ViSession session, ViBuf buffer, ViUInt32 count, ViUInt32 *returned)
{
    if (returned)
        *returned = 0;
    return withSession(session, [&](SocketSession &s) {
        if (!buffer && count > 0)
            return VI_ERROR_INV_PARAMETER;
        return readLocked(s, buffer, count, returned);
    });
}

ViStatus viFlush(ViSession session, ViUInt16 mask)
{
    constexpr ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD;
    return withSession(session, [&](SocketSession &s) {
        if (mask == 0 || (mask & ~known) != 0)
            return VI_ERROR_INV_MASK;
        // Writes are never buffered here, so only the read side has anything to drop.
        if (mask & (VI_READ_BUF | VI_READ_BUF_DISCARD))
            discardInput(s);
        return VI_SUCCESS;
    });
}

ViStatus viStatusDesc(ViObject object, ViStatus status, ViChar description[256])
{
    if (!description)
        return VI_ERROR_INV_PARAMETER;
    // Describe the status even for a dead object: callers log it right after a failure.
    if (const char *text = statusText(status))
        std::snprintf(description, 256, "%s", text);
    else
        std::snprintf(description, 256, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
    return registry().find(object) ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

ViBoolean RsViSetDefaultLibrary(ViUInt16 library)
{
    (void)library; // one implementation only
    ++g_loaderReferences;
    return VI_TRUE;
}

void RsViUnloadVisaLibrary(void)
{
    // An unbalanced unload must not drive the count negative.
    ViInt32 current = g_loaderReferences.load();
    while (current > 0 && !g_loaderReferences.compare_exchange_weak(current, current - 1)) {
    }
}

ViInt32 RsViLoaderReferenceCount(void)
{
    return g_loaderReferences.load();
}

} // extern "C"
