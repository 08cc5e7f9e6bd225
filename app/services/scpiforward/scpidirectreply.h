#ifndef LUMETRA_SCPIFORWARD_SCPIDIRECTREPLY_H
#define LUMETRA_SCPIFORWARD_SCPIDIRECTREPLY_H

#include <QByteArray>
#include <QtGlobal>
#include <mutex>

// A successful device reply goes to the client from the device worker's thread, as soon as the
// worker has it, instead of waiting for the listener's thread to wake up and write it. The
// listener's QTcpSocket stays the listener's: the worker only sends on a duplicate of its
// descriptor, under the lock, and only for the one request the listener has armed. The listener
// takes the arm back before it writes anything of its own or closes the socket, and learns how
// much of the reply already went out.
class ScpiDirectReply
{
public:
    ScpiDirectReply() = default;
    ~ScpiDirectReply();
    ScpiDirectReply(const ScpiDirectReply &) = delete;
    ScpiDirectReply &operator=(const ScpiDirectReply &) = delete;

    // The session's socket; replaces whatever an earlier session left.
    void attach(quint64 sessionId, qintptr descriptor);
    // Before the session's socket closes: nothing more goes out on it from here.
    void detach(quint64 sessionId);
    // The request just queued on the worker may be answered from there.
    void arm(quint64 sessionId, quint64 requestId);
    // Worker thread: sends the reply when that request is armed and not yet answered; what the
    // kernel does not take at once is left to the listener.
    void send(quint64 sessionId, quint64 requestId, const QByteArray &reply);
    // Listener thread: disarms the request and returns how many bytes of its reply went out
    // (of replySize in all, 0 when the worker sent nothing).
    qint64 take(quint64 sessionId, quint64 requestId, qint64 *replySize = nullptr);
    // The worker has sent the whole reply of that request.
    bool answeredWhole(quint64 sessionId, quint64 requestId);

private:
    void closeDescriptorLocked();

    std::mutex m_mutex;
    int m_descriptor = -1;
    quint64 m_sessionId = 0;
    quint64 m_requestId = 0;
    qint64 m_sent = 0;
    qint64 m_replySize = 0;
    bool m_armed = false;
    bool m_answered = false;
};

#endif
