#include "scpiforward/scpidirectreply.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

ScpiDirectReply::~ScpiDirectReply()
{
    closeDescriptorLocked();
}

void ScpiDirectReply::closeDescriptorLocked()
{
#ifdef Q_OS_UNIX
    if (m_descriptor >= 0)
        ::close(m_descriptor);
#endif
    m_descriptor = -1;
    m_armed = false;
}

void ScpiDirectReply::attach(quint64 sessionId, qintptr descriptor)
{
    std::scoped_lock lock(m_mutex);
    closeDescriptorLocked();
    m_sessionId = sessionId;
#ifdef Q_OS_UNIX
    // A duplicate of our own: its number cannot pass to another socket while the worker may
    // still send on it, whenever the listener's socket closes its one.
    if (descriptor >= 0)
        m_descriptor = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(descriptor)
#endif
}

void ScpiDirectReply::detach(quint64 sessionId)
{
    std::scoped_lock lock(m_mutex);
    if (sessionId == m_sessionId)
        closeDescriptorLocked();
}

void ScpiDirectReply::arm(quint64 sessionId, quint64 requestId)
{
    std::scoped_lock lock(m_mutex);
    if (sessionId != m_sessionId || m_descriptor < 0)
        return;
    m_requestId = requestId;
    m_sent = 0;
    m_replySize = 0;
    m_armed = true;
    m_answered = false;
}

void ScpiDirectReply::send(quint64 sessionId, quint64 requestId, const QByteArray &reply)
{
    std::scoped_lock lock(m_mutex);
    if (!m_armed || m_answered || sessionId != m_sessionId || requestId != m_requestId || reply.isEmpty())
        return;
    m_answered = true;
    m_replySize = reply.size();
#ifdef Q_OS_UNIX
    ssize_t n = -1;
    do
        n = ::send(m_descriptor, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    m_sent = n > 0 ? qint64(n) : 0;
#endif
}

bool ScpiDirectReply::answeredWhole(quint64 sessionId, quint64 requestId)
{
    std::scoped_lock lock(m_mutex);
    return m_armed && m_answered && sessionId == m_sessionId && requestId == m_requestId && m_sent > 0 &&
           m_sent == m_replySize;
}

qint64 ScpiDirectReply::take(quint64 sessionId, quint64 requestId, qint64 *replySize)
{
    std::scoped_lock lock(m_mutex);
    if (replySize)
        *replySize = 0;
    if (!m_armed || sessionId != m_sessionId)
        return 0;
    m_armed = false;
    if (requestId != m_requestId || m_sent == 0)
        return 0;
    if (replySize)
        *replySize = m_replySize;
    return m_sent;
}
