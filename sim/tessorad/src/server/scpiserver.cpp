/*
 * Serves SCPI to one TCP client at a time and applies the connection faults in m_faults on the
 * way. Request bytes go from the socket to the ScpiSession; its replies return through
 * queueReply(), wait in m_output until due, and are written by drainOutput(). Unsent bytes are
 * counted throughout, and updateHold() stops feeding requests while a client leaves too many
 * replies unread. onClientGone() is the one place that resets the state of a connection.
 */
#include "server/scpiserver.h"

#include "scpi/scpisession.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <poll.h>
#include <sys/socket.h>

ScpiServer::ScpiServer(const CommandRegistry &registry, QObject *parent)
    : QObject(parent), m_registry(registry), m_server(new QTcpServer(this)), m_refuseTimer(new QTimer(this)),
      m_outputTimer(new QTimer(this))
{
    m_clock.start();
    m_refuseTimer->setSingleShot(true);
    m_outputTimer->setSingleShot(true);
    connect(m_server, &QTcpServer::newConnection, this, &ScpiServer::onNewConnection);
    connect(m_refuseTimer, &QTimer::timeout, this, &ScpiServer::relisten);
    connect(m_outputTimer, &QTimer::timeout, this, &ScpiServer::drainOutput);
}

// Aborting here runs onClientGone() while the members it touches still exist.
ScpiServer::~ScpiServer()
{
    if (m_client)
        m_client->abort();
}

bool ScpiServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    m_address = address;
    // The port really bound, which differs from the argument when that was 0. relisten() needs it
    // to come back on the same number.
    m_port = m_server->serverPort();
    return true;
}

bool ScpiServer::hasClient() const
{
    return m_client != nullptr;
}

ScpiSession *ScpiServer::session() const
{
    return m_session.data();
}

bool ScpiServer::isListening() const
{
    return m_server->isListening();
}

// Counts a byte once on its way out: first in m_output, then in the socket's own buffer.
qint64 ScpiServer::pendingReplyBytes() const
{
    return m_outputBytes + (m_client ? m_client->bytesToWrite() : 0);
}

// Stricter than clientHasGone(): a peer that has merely finished sending already counts as closed,
// whatever is still to be answered. The zero timeout keeps poll() from blocking.
bool ScpiServer::hasOpenClient() const
{
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState || m_client->socketDescriptor() < 0)
        return false;
    pollfd probe{};
    probe.fd = int(m_client->socketDescriptor());
    probe.events = POLLRDHUP;
    if (::poll(&probe, 1, 0) < 0)
        return false;
    return !(probe.revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL));
}

bool ScpiServer::clientHasGone() const
{
    if (!m_client)
        return true;
    if (m_client->state() != QAbstractSocket::ConnectedState)
        return true;
    const qintptr descriptor = m_client->socketDescriptor();
    if (descriptor < 0)
        return true;
    pollfd probe{};
    probe.fd = int(descriptor);
    probe.events = POLLIN | POLLRDHUP;
    if (::poll(&probe, 1, 0) <= 0)
        return false;
    if (probe.revents & (POLLERR | POLLHUP | POLLNVAL))
        return true;
    // The peer has finished sending. Requests it sent before may still wait to be answered;
    // only a client with nothing left to read or be told is gone.
    if (probe.revents & POLLRDHUP) {
        char byte;
        // MSG_PEEK leaves the byte for the normal read. Both places are checked, since data may
        // sit in the kernel or already in Qt's buffer.
        const bool unread =
            ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0 || m_client->bytesAvailable() > 0;
        const bool working = m_session && (m_session->isWaitingForDeferred() || m_session->isHeld());
        return !unread && !working && pendingReplyBytes() == 0;
    }
    return false;
}

void ScpiServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // A client that closed and connects again at once arrives before its old connection's end
        // has been processed; that end is looked for before the newcomer is judged.
        if (m_client && !m_faults.busy && clientHasGone()) {
            qInfo().noquote() << "[Scpi] previous client has closed; releasing it";
            QTcpSocket *old = m_client;
            old->abort();
            // abort() usually gets here through the disconnected signal, but a socket that was
            // already closed emits none. A second call finds no client and returns.
            onClientGone();
        }
        if (m_client || m_faults.busy) {
            ++m_busyCount;
            socket->write("SERVER_BUSY\n");
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A client discards stale input before its first command, which may swallow the line
            // above; so its first command is answered busy as well before the line is closed.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->canReadLine())
                    return;
                socket->readAll();
                socket->write("SERVER_BUSY\n");
                socket->disconnectFromHost();
            });
            // Ends the connection of a client that never sends a line; the socket as context
            // cancels the timer if it is deleted earlier.
            QTimer::singleShot(busyLingerMs, socket, [socket] { socket->disconnectFromHost(); });
            continue;
        }
        ++m_clientCount;
        m_client = socket;
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Bounds what Qt reads ahead, so that TCP itself slows a sender whose requests are held.
        socket->setReadBufferSize(requestBufferBytes);
        m_output.clear();
        m_outputBytes = 0;
        m_holding = false;
        m_session = new ScpiSession(m_registry, socket);
        connect(m_session, &ScpiSession::replyReady, this, &ScpiServer::queueReply);
        connect(socket, &QTcpSocket::readyRead, this, &ScpiServer::onClientReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &ScpiServer::onClientGone);
        connect(socket, &QTcpSocket::bytesWritten, this, &ScpiServer::onClientBytesWritten);
        qInfo().noquote() << "[Scpi] client connected from" << socket->peerAddress().toString();
        emit clientConnected();
        // Bytes that arrived before the connect above may raise no further readyRead.
        if (socket->bytesAvailable() > 0)
            onClientReadyRead();
    }
}

void ScpiServer::onClientReadyRead()
{
    // Fed a line at a time, so a client that does not read stops being served within one reply
    // of the bound instead of after everything it sent in one burst.
    while (m_client && m_session && !m_holding && m_client->bytesAvailable() > 0) {
        // An incomplete line is passed on too; one longer than the read buffer would otherwise
        // never be taken out.
        const QByteArray bytes = m_client->canReadLine() ? m_client->readLine() : m_client->readAll();
        if (bytes.isEmpty())
            break;
        m_session->feed(bytes);
    }
}

// Holds above the bound and releases at half of it, so that it does not flip with each reply. With
// a bound of 1000 bytes, 1001 pending would hold and 500 would release.
void ScpiServer::updateHold()
{
    if (!m_client || !m_session)
        return;
    const qint64 pending = pendingReplyBytes();
    if (!m_holding && pending > maxPendingReplyBytes) {
        m_holding = true;
        m_session->setHeld(true);
        qInfo().noquote() << "[Scpi] client is not reading its replies;" << pending
                          << "bytes unsent, holding its requests";
    } else if (m_holding && pending <= maxPendingReplyBytes / 2) {
        m_holding = false;
        qInfo().noquote() << "[Scpi] client reads again; serving its requests";
        m_session->setHeld(false); // runs what waited, which may hold again
        // Requests left in the socket buffer raise no new signal, so reading is resumed by hand.
        if (!m_holding)
            onClientReadyRead();
    }
}

void ScpiServer::onClientBytesWritten()
{
    if (m_holding)
        updateHold();
}

void ScpiServer::onClientGone()
{
    QTcpSocket *socket = m_client;
    if (!socket)
        return;
    // The members are cleared before anything else, so a nested call returns at the check above.
    // deleteLater() is used because this may run inside a signal of that same socket.
    m_client.clear();
    m_session.clear();
    m_output.clear();
    m_outputBytes = 0;
    m_holding = false;
    m_outputTimer->stop();
    socket->disconnect(this);
    socket->deleteLater(); // the session goes with it; its deferred replies turn inert
    qInfo().noquote() << "[Scpi] client disconnected";
    emit clientDisconnected();
}

void ScpiServer::dropClient()
{
    if (m_client)
        m_client->abort(); // emits disconnected, which ends the session
}

void ScpiServer::queueReply(const QByteArray &bytes)
{
    if (!m_client || m_faults.silence)
        return;
    QByteArray payload = bytes;
    // Used up by one reply. A silenced reply returns earlier and leaves it for the next.
    if (!m_faults.garbage.isEmpty()) {
        payload.prepend(m_faults.garbage);
        m_faults.garbage.clear();
    }
    const qint64 now = m_clock.elapsed();
    qint64 due = now + qMax(0, m_faults.delayMs);
    // Keeps replies in order when the delay is lowered. One queued at 1000 with 500 ms is due at
    // 1500; another at 1200 with no delay waits until 1500 too, not 1200.
    if (!m_output.isEmpty())
        due = qMax(due, m_output.back().dueMs);
    m_outputBytes += payload.size();
    if (m_faults.split && payload.size() > 1) {
        // Five bytes go out as two and three. A later reply cannot slip between them, since it is
        // due no earlier than the second piece.
        const int half = payload.size() / 2;
        m_output.enqueue({payload.left(half), due});
        m_output.enqueue({payload.mid(half), due + qMax(1, splitPauseMs)});
    } else {
        m_output.enqueue({payload, due});
    }
    drainOutput();
    updateHold();
}

void ScpiServer::drainOutput()
{
    const qint64 now = m_clock.elapsed();
    while (m_client && !m_output.isEmpty() && m_output.head().dueMs <= now) {
        const QByteArray bytes = m_output.dequeue().bytes;
        // Subtracted before writing, so the bytes are not counted twice once the socket holds
        // them.
        m_outputBytes -= bytes.size();
        m_client->write(bytes);
        m_client->flush();
    }
    if (m_client && !m_output.isEmpty())
        m_outputTimer->start(int(qMax<qint64>(1, m_output.head().dueMs - now)));
}

// Only new connections are refused; the current client stays. A call during a refusal starts the
// time anew, and without an earlier successful listen() nothing happens.
void ScpiServer::refuseFor(int milliseconds)
{
    if (milliseconds <= 0 || m_port == 0)
        return;
    m_server->close();
    m_refusing = true;
    qInfo().noquote() << "[Scpi] refusing connections for" << milliseconds << "ms";
    m_relistenClock.invalidate();
    m_refuseTimer->start(milliseconds);
}

void ScpiServer::relisten()
{
    // Started at the first attempt, so the retry time excludes the refusal itself.
    if (!m_relistenClock.isValid())
        m_relistenClock.start();
    if (m_server->listen(m_address, m_port)) {
        m_refusing = false;
        qInfo().noquote() << "[Scpi] listening again on port" << m_port;
        return;
    }
    // The port may still be taken, so it is tried again every 50 ms until listenRetryMs has
    // passed.
    if (m_relistenClock.elapsed() < listenRetryMs) {
        m_refuseTimer->start(50);
        return;
    }
    m_refusing = false;
    qWarning().noquote() << "[Scpi] cannot listen again on port" << m_port << ":" << m_server->errorString();
}
