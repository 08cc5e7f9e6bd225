#include "scpiforward/scpiforwardingserver.h"

#include "scpiforward/scpidirectreply.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

QByteArray scpiForwardingErrorLine(int code)
{
    switch (code) {
    case ScpiForwardingNoError:
        return QByteArray();
    case ScpiForwardingServerBusy:
        return QByteArrayLiteral("SERVER_BUSY\n");
    case ScpiForwardingServerNotReady:
        return QByteArrayLiteral("SERVER_NOT_READY\n");
    case ScpiForwardingProtocolError:
        return QByteArrayLiteral("GATEWAY_PROTOCOL_ERROR\n");
    case ScpiForwardingUnsupportedRequest:
        return QByteArrayLiteral("GATEWAY_UNSUPPORTED_REQUEST\n");
    case ScpiForwardingInvalidParameter:
        return QByteArrayLiteral("GATEWAY_INVALID_PARAMETER\n");
    case ScpiForwardingUnsupportedCommand:
        return QByteArrayLiteral("GATEWAY_UNSUPPORTED_COMMAND\n");
    case ScpiForwardingMixedRoute:
        return QByteArrayLiteral("GATEWAY_MIXED_ROUTE_UNSUPPORTED\n");
    case ScpiForwardingBusy:
        return QByteArrayLiteral("GATEWAY_BUSY\n");
    case ScpiForwardingExecutionError:
        return QByteArrayLiteral("GATEWAY_EXECUTION_ERROR\n");
    case ScpiForwardingTimeout:
        return QByteArrayLiteral("GATEWAY_TIMEOUT\n");
    case ScpiForwardingOverflow:
        return QByteArrayLiteral("GATEWAY_OVERFLOW\n");
    default:
        return QByteArrayLiteral("SERVER_NOT_READY\n");
    }
}

// ---- server ----

ScpiForwardingServer::ScpiForwardingServer(QObject *parent)
    : QObject(parent), m_primary(new QTcpServer(this)), m_companion(new QTcpServer(this)),
      m_directReply(std::make_shared<ScpiDirectReply>())
{
    qRegisterMetaType<ScpiForwardingState>("ScpiForwardingState");
    connect(m_primary, &QTcpServer::newConnection, this, &ScpiForwardingServer::acceptPendingConnections);
    connect(m_companion, &QTcpServer::newConnection, this, &ScpiForwardingServer::acceptPendingConnections);
}

ScpiForwardingServer::~ScpiForwardingServer()
{
    m_primary->close();
    m_companion->close();
}

quint16 ScpiForwardingServer::listeningPort() const
{
    QMutexLocker lock(&m_readers);
    return m_listeningPort;
}

QHostAddress ScpiForwardingServer::listeningAddress() const
{
    QMutexLocker lock(&m_readers);
    return m_listeningAddress;
}

bool ScpiForwardingServer::hasLoopbackCompanion() const
{
    QMutexLocker lock(&m_readers);
    return m_companionListening;
}

QString ScpiForwardingServer::activePeer() const
{
    QMutexLocker lock(&m_readers);
    return m_activePeer;
}

ScpiForwardingConfig ScpiForwardingServer::config() const
{
    QMutexLocker lock(&m_readers);
    return m_config;
}

void ScpiForwardingServer::setActivePeer(const QString &peer)
{
    {
        QMutexLocker lock(&m_readers);
        m_activePeer = peer;
    }
    emit activePeerChanged(peer);
}

void ScpiForwardingServer::publishListening()
{
    QMutexLocker lock(&m_readers);
    m_listeningPort = m_primary->isListening() ? m_primary->serverPort() : quint16(0);
    m_listeningAddress = m_primary->isListening() ? m_primary->serverAddress() : QHostAddress();
    m_companionListening = m_companion->isListening();
}

void ScpiForwardingServer::setState(ScpiForwardingState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void ScpiForwardingServer::closeActiveSession()
{
    if (m_session) {
        m_session->close();
    } else if (!m_activePeer.isEmpty()) {
        setActivePeer(QString());
    }
}

namespace {

// A LAN address is listened on beside loopback, so local clients reach the same port.
bool needsLoopbackCompanion(const QHostAddress &address)
{
    return address != QHostAddress(QHostAddress::LocalHost) &&
           address != QHostAddress(QHostAddress::AnyIPv4) && address != QHostAddress(QHostAddress::Any);
}

} // namespace

quint16 ScpiForwardingServer::nextFreePort(const QHostAddress &address, quint16 busyPort, quint16 avoidPort,
                                           int tries)
{
    for (int port = int(busyPort) + 1; port <= 65535 && port <= int(busyPort) + tries; ++port) {
        if (port == avoidPort)
            continue;
        QTcpServer primary;
        if (!primary.listen(address, quint16(port)))
            continue;
        QTcpServer companion;
        if (needsLoopbackCompanion(address) &&
            !companion.listen(QHostAddress(QHostAddress::LocalHost), quint16(port)))
            continue;
        return quint16(port);
    }
    return 0;
}

bool ScpiForwardingServer::start(const ScpiForwardingConfig &config)
{
    const bool ok = listen(config);
    publishListening();
    return ok;
}

bool ScpiForwardingServer::listen(const ScpiForwardingConfig &config)
{
    m_primary->close();
    m_companion->close();
    closeActiveSession();
    setState(ScpiForwardingState::Stopped);
    {
        QMutexLocker lock(&m_readers);
        m_config = config;
    }
    m_failedPort = 0;
    m_portInUse = false;

    const QHostAddress &address = config.ListenAddress;
    const bool needsCompanion = needsLoopbackCompanion(address);
    // Port 0 asks for any free port. Picked for one address alone it may be taken on loopback,
    // so with a companion the pick is made on every address and tried again if it is lost.
    const bool anyPort = config.ListenPort == 0 && needsCompanion;
    const int attempts = anyPort ? 16 : 1;
    for (int attempt = 1;; ++attempt) {
        quint16 wanted = config.ListenPort;
        if (anyPort) {
            QTcpServer pick;
            if (pick.listen(QHostAddress(QHostAddress::AnyIPv4), 0))
                wanted = pick.serverPort();
        }
        if (!m_primary->listen(address, wanted)) {
            if (anyPort && wanted != 0 && attempt < attempts)
                continue;
            qWarning().noquote() << "[SCPI_FORWARD] listen_failed address=" << address.toString()
                                 << "port=" << wanted << "error=" << m_primary->errorString();
            m_failedPort = wanted;
            m_portInUse = m_primary->serverError() == QAbstractSocket::AddressInUseError;
            setState(ScpiForwardingState::Error);
            return false;
        }
        if (!needsCompanion)
            break;
        const quint16 port = m_primary->serverPort();
        if (m_companion->listen(QHostAddress(QHostAddress::LocalHost), port))
            break;
        m_primary->close();
        if (attempt >= attempts) {
            qWarning().noquote() << "[SCPI_FORWARD] loopback_listen_failed address="
                                 << "127.0.0.1"
                                 << "port=" << port << "error=" << m_companion->errorString();
            m_failedPort = port;
            m_portInUse = m_companion->serverError() == QAbstractSocket::AddressInUseError;
            setState(ScpiForwardingState::Error);
            return false;
        }
    }
    setState(ScpiForwardingState::Listening);
    if (!m_upstreamReady)
        setState(ScpiForwardingState::NotReady);
    return true;
}

void ScpiForwardingServer::stop()
{
    m_primary->close();
    m_companion->close();
    publishListening();
    closeActiveSession();
    setState(ScpiForwardingState::Stopped);
}

void ScpiForwardingServer::setUpstreamReady(bool ready)
{
    m_upstreamReady = ready;
    if (!m_primary->isListening())
        return;
    if (!ready)
        setState(ScpiForwardingState::NotReady);
    else
        setState(m_session ? ScpiForwardingState::ClientConnected : ScpiForwardingState::Listening);
}

void ScpiForwardingServer::acceptPendingConnections()
{
    acceptFrom(m_primary);
    acceptFrom(m_companion);
}

void ScpiForwardingServer::acceptFrom(QTcpServer *listener)
{
    while (listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        if (!socket)
            continue;
        if (!isScpiForwardingPeerAllowed(m_config, socket->peerAddress())) {
            qWarning().noquote() << "[SCPI_FORWARD] client_refused peer=" << socket->peerAddress().toString()
                                 << "peer_port=" << socket->peerPort() << "reason=remote_not_allowed";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A client that closed and came straight back finds its old session still held when its
        // close has not been read yet: a session whose peer is gone and is owed nothing goes first.
        if (m_session && m_session->peerGone())
            m_session->peerDisconnected();
        if (m_session) {
            rejectBusy(socket);
            continue;
        }
        const quint64 id = m_nextSessionId++;
        auto *session = new ScpiForwardingSession(id, socket, m_config, this, m_directReply);
        m_session = session;
        connect(session, &ScpiForwardingSession::requestReady, this, &ScpiForwardingServer::requestReady);
        connect(session, &ScpiForwardingSession::inputArriving, this, &ScpiForwardingServer::inputArriving);
        connect(session, &ScpiForwardingSession::inputHandled, this, &ScpiForwardingServer::inputHandled);
        connect(session, &ScpiForwardingSession::canRelease, this, &ScpiForwardingServer::releaseSession);
        // The peer is there before the state says a client is connected.
        {
            QMutexLocker lock(&m_readers);
            m_activePeer =
                QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        }
        setState(m_upstreamReady ? ScpiForwardingState::ClientConnected : ScpiForwardingState::NotReady);
        emit activePeerChanged(m_activePeer);
        qInfo().noquote() << "[SCPI_FORWARD] client_connected session=" << id
                          << "peer=" << socket->peerAddress().toString()
                          << "peer_port=" << socket->peerPort();
    }
}

void ScpiForwardingServer::rejectBusy(QTcpSocket *socket)
{
    socket->setParent(this);
    const QByteArray line = scpiForwardingErrorLine(ScpiForwardingServerBusy);
    if (socket->write(line) != line.size()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(BusyAbortMs, socket, [socket] {
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
        socket->deleteLater();
    });
    if (socket->bytesToWrite() == 0)
        socket->disconnectFromHost();
}

void ScpiForwardingServer::releaseSession(qulonglong sessionId)
{
    if (!m_session || m_session->id() != sessionId)
        return;
    m_session->deleteLater();
    m_session = nullptr;
    setActivePeer(QString());
    if (m_primary->isListening())
        setState(m_upstreamReady ? ScpiForwardingState::Listening : ScpiForwardingState::NotReady);
    else
        setState(ScpiForwardingState::Stopped);
}

bool ScpiForwardingServer::deliverResponse(qulonglong sessionId, qulonglong requestId,
                                           const QByteArray &response, bool closeAfter)
{
    if (m_session && m_session->id() == sessionId)
        return m_session->writeResponse(requestId, response, closeAfter);
    qInfo().noquote() << "[SCPI_FORWARD] stale_session_result session=" << sessionId
                      << "request=" << requestId;
    return false;
}

void ScpiForwardingServer::armDirectReply(qulonglong sessionId, qulonglong requestId)
{
    if (m_session && m_session->id() == sessionId)
        m_session->armDirectReply(requestId);
}

// ---- session ----

ScpiForwardingSession::ScpiForwardingSession(qulonglong id, QTcpSocket *socket,
                                             const ScpiForwardingConfig &config, ScpiForwardingServer *parent,
                                             std::shared_ptr<ScpiDirectReply> directReply)
    : QObject(parent), m_id(id), m_socket(socket), m_directReply(std::move(directReply)),
      m_assembler(config.MaxRequestBytes, config.MaxBufferedBytes), m_bufferLimit(config.MaxBufferedBytes)
{
    socket->setParent(this);
    // A reply goes out in one write; its last segment must not wait for the client's ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &ScpiForwardingSession::readAvailableInput);
    connect(socket, &QTcpSocket::bytesWritten, this, &ScpiForwardingSession::responseBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &ScpiForwardingSession::peerDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            peerDisconnected();
    });
    m_directReply->attach(id, socket->socketDescriptor());
#ifdef Q_OS_UNIX
    m_descriptor = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_descriptor >= 0) {
        m_writable = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
        m_writable->setEnabled(false);
        connect(m_writable, &QSocketNotifier::activated, this, &ScpiForwardingSession::sendPendingOut);
    }
#endif
    // Bytes that came with the connection are there before any readyRead.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ScpiForwardingSession::readAvailableInput, Qt::QueuedConnection);
}

ScpiForwardingSession::~ScpiForwardingSession()
{
    m_directReply->detach(m_id);
    closeDuplicate();
}

void ScpiForwardingSession::closeDuplicate()
{
    if (m_writable) {
        // This may run inside the notifier's own signal.
        m_writable->setEnabled(false);
        m_writable->deleteLater();
        m_writable = nullptr;
    }
    m_pendingOut.clear();
#ifdef Q_OS_UNIX
    if (m_descriptor >= 0)
        ::close(m_descriptor);
#endif
    m_descriptor = -1;
}

void ScpiForwardingSession::disconnectSocket()
{
    m_directReply->detach(m_id);
#ifdef Q_OS_UNIX
    // The end of the stream goes out now, whichever descriptor is closed last.
    if (m_descriptor >= 0)
        ::shutdown(m_descriptor, SHUT_WR);
#endif
    closeDuplicate();
    m_socket->disconnectFromHost();
    if (m_readEnded && m_open) {
        // The socket closed itself when the client ended its side: nothing more will report it.
        m_open = false;
        if (!m_inFlight)
            emit canRelease(m_id);
    }
}

void ScpiForwardingSession::abortSocket()
{
    m_directReply->detach(m_id);
    closeDuplicate();
    m_socket->abort();
    if (m_readEnded && m_open) {
        m_open = false;
        if (!m_inFlight)
            emit canRelease(m_id);
    }
}

bool ScpiForwardingSession::writeOut(const char *data, qint64 size)
{
    if (size <= 0)
        return true;
#ifdef Q_OS_UNIX
    if (m_descriptor >= 0) {
        qint64 sent = 0;
        if (m_pendingOut.isEmpty()) {
            ssize_t n = -1;
            do
                n = ::send(m_descriptor, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            sent = n > 0 ? n : 0;
        }
        if (sent < size) {
            m_pendingOut.append(data + sent, int(size - sent));
            m_writable->setEnabled(true);
        }
        return true;
    }
#endif
    return m_socket->write(data, size) == size;
}

void ScpiForwardingSession::sendPendingOut()
{
#ifdef Q_OS_UNIX
    if (m_descriptor < 0 || m_pendingOut.isEmpty()) {
        if (m_writable)
            m_writable->setEnabled(false);
        return;
    }
    ssize_t n = -1;
    do
        n = ::send(m_descriptor, m_pendingOut.constData(), size_t(m_pendingOut.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // The client can no longer read: what it was owed has nowhere to go.
        qWarning().noquote() << "[SCPI_FORWARD] response_write_failed session=" << m_id
                             << "pending_bytes=" << m_pendingOut.size();
        m_pendingOut.clear();
        m_writable->setEnabled(false);
        abortSocket();
        return;
    }
    if (n > 0)
        m_pendingOut.remove(0, int(n));
    if (!m_pendingOut.isEmpty())
        return;
    m_writable->setEnabled(false);
    responseBytesWritten(n);
#endif
}

bool ScpiForwardingSession::owesClient() const
{
    // A reply the worker sent whole is no longer owed, though its result has not come back yet.
    const bool replyOwed = m_inFlight && !m_directReply->answeredWhole(m_id, m_inFlightId);
    return replyOwed || !m_queue.isEmpty() || !m_pendingOut.isEmpty();
}

bool ScpiForwardingSession::clientCanRead() const
{
#ifdef Q_OS_UNIX
    if (m_descriptor < 0)
        return false;
    // An end of the client's stream alone leaves it reading; a reset or an error does not.
    pollfd watched{m_descriptor, short(POLLOUT), 0};
    int n = -1;
    do
        n = ::poll(&watched, 1, 0);
    while (n < 0 && errno == EINTR);
    return n >= 0 && !(watched.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}

// A half-closed client is answered what it asked; then the session ends.
void ScpiForwardingSession::finishIfAnswered()
{
    if (m_readEnded && m_open && !m_closing && !owesClient() && !m_awaitingFlush)
        disconnectSocket();
}

void ScpiForwardingSession::armDirectReply(qulonglong requestId)
{
    // Only while nothing of the session's own waits to go out, so the reply cannot pass it.
    if (m_inFlight && requestId == m_inFlightId && m_open && !m_failed && !m_readEnded &&
        m_pendingOut.isEmpty() && m_socket->bytesToWrite() == 0 &&
        m_socket->state() == QAbstractSocket::ConnectedState)
        m_directReply->arm(m_id, requestId);
}

void ScpiForwardingSession::dropInput()
{
    m_queue.clear();
    m_buffered = 0;
    m_assembler.reset();
}

void ScpiForwardingSession::schedulePump()
{
    // With nothing queued the pump would find nothing to hand out; lines that come later are
    // handed out by readAvailableInput itself. Skipping it saves a pass of the event loop (and
    // its wake-up) per round trip.
    if (m_queue.isEmpty()) {
        finishIfAnswered();
        return;
    }
    QMetaObject::invokeMethod(this, &ScpiForwardingSession::pumpNextRequest, Qt::QueuedConnection);
}

void ScpiForwardingSession::readAvailableInput()
{
    if (!m_open)
        return;
    if (m_closing) {
        m_socket->readAll();
        return;
    }
    const bool announce =
        !m_inFlight && !m_awaitingFlush && m_queue.isEmpty() && m_socket->bytesAvailable() > 0;
    if (announce)
        emit inputArriving();
    consumeInput();
    if (announce)
        emit inputHandled();
}

void ScpiForwardingSession::consumeInput()
{
    const QByteArray chunk = m_socket->readAll();
    if (chunk.isEmpty())
        return;
    if (qint64(chunk.size()) > m_bufferLimit - m_buffered) {
        failAndClose(ScpiForwardingOverflow);
        return;
    }
    m_buffered += chunk.size();
    const ScpiAssemblyResult result = m_assembler.feed(chunk);
    switch (result.status) {
    case ScpiAssemblyStatus::SizeLimitExceeded:
        failAndClose(ScpiForwardingOverflow);
        return;
    case ScpiAssemblyStatus::ProtocolError:
        failAndClose(ScpiForwardingProtocolError);
        return;
    case ScpiAssemblyStatus::LinesReady:
        for (const QByteArray &line : result.lines)
            m_queue.append(line);
        pumpNextRequest();
        return;
    case ScpiAssemblyStatus::NeedMoreData:
        return;
    }
}

void ScpiForwardingSession::failAndClose(int code)
{
    dropInput();
    m_failed = true;
    // The worker answers nothing more; a reply it began and could not finish would run into the
    // error line.
    qint64 replySize = 0;
    const qint64 sent = m_inFlight ? m_directReply->take(m_id, m_inFlightId, &replySize) : 0;
    m_directReply->detach(m_id);
    if (!m_open)
        return;
    if (sent > 0 && sent < replySize) {
        qWarning().noquote() << "[SCPI_FORWARD] session_failed session=" << m_id
                             << "reply=" << scpiForwardingErrorLine(code).trimmed();
        m_socket->abort();
        return;
    }
    qWarning().noquote() << "[SCPI_FORWARD] session_failed session=" << m_id
                         << "reply=" << scpiForwardingErrorLine(code).trimmed();
    const QByteArray line = scpiForwardingErrorLine(code);
    if (!writeOut(line.constData(), line.size())) {
        abortSocket();
        return;
    }
    m_closeAfterFlush = true;
    m_awaitingFlush = !m_pendingOut.isEmpty() || m_socket->bytesToWrite() > 0;
    if (!m_awaitingFlush)
        disconnectSocket();
}

void ScpiForwardingSession::pumpNextRequest()
{
    if (m_closing || !m_open || m_inFlight || m_awaitingFlush)
        return;
    if (m_queue.isEmpty()) {
        finishIfAnswered();
        return;
    }
    const QByteArray line = m_queue.takeFirst();
    m_buffered = qMax<qint64>(0, m_buffered - line.size());
    m_inFlightId = m_nextRequestId++;
    m_inFlight = true;
    emit requestReady(m_id, m_inFlightId, line);
}

bool ScpiForwardingSession::writeResponse(qulonglong requestId, const QByteArray &response, bool closeAfter)
{
    if (!m_inFlight || requestId != m_inFlightId)
        return false;
    // From here the worker sends nothing for this request; what it did send is not sent again.
    const qint64 sentByWorker = m_directReply->take(m_id, requestId);
    m_inFlight = false;
    m_inFlightId = 0;
    if (!m_open) {
        qInfo().noquote() << "[SCPI_FORWARD] stale_session_result session=" << m_id
                          << "request=" << requestId;
        emit canRelease(m_id);
        return true;
    }
    if (m_failed) {
        // The error line already ended this conversation; a reply after it would be read as the
        // answer to something else.
        if ((m_socket->state() == QAbstractSocket::ConnectedState || m_readEnded) && m_pendingOut.isEmpty() &&
            m_socket->bytesToWrite() == 0)
            disconnectSocket();
        return true;
    }
    const bool closeNow = closeAfter || m_closing;
    if (!response.isEmpty()) {
        const qint64 accepted = writeReply(response, sentByWorker);
        if (accepted < response.size()) {
            qWarning().noquote() << "[SCPI_FORWARD] response_write_failed session=" << m_id
                                 << "request=" << requestId << "accepted=" << accepted
                                 << "response_bytes=" << response.size();
            abortSocket();
            return true;
        }
        // Hand the reply to the kernel now rather than on the next pass of the event loop: one
        // wake-up less per round trip.
        m_socket->flush();
        m_closeAfterFlush = closeNow;
        m_awaitingFlush = !m_pendingOut.isEmpty() || m_socket->bytesToWrite() > 0;
        if (m_awaitingFlush)
            return true;
        if (m_closeAfterFlush) {
            disconnectSocket();
            return true;
        }
    } else if (closeNow) {
        disconnectSocket();
        return true;
    }
    schedulePump();
    return true;
}

// While nothing waits to go out, a reply goes to the kernel straight from the bytes the worker
// read it into; only what the kernel does not take at once is kept, and sent on as the client
// reads. What the worker sent itself is not sent again. The count is what went out or was taken
// in all, -1 on an error.
qint64 ScpiForwardingSession::writeReply(const QByteArray &reply, qint64 alreadySent)
{
    qint64 sent = qBound<qint64>(0, alreadySent, reply.size());
    if (sent == reply.size())
        return sent;
    if (!writeOut(reply.constData() + sent, reply.size() - sent))
        return -1;
    return reply.size();
}

void ScpiForwardingSession::responseBytesWritten(qint64)
{
    if (!m_awaitingFlush || !m_pendingOut.isEmpty() || m_socket->bytesToWrite() > 0)
        return;
    m_awaitingFlush = false;
    if (m_closeAfterFlush)
        disconnectSocket();
    else
        schedulePump();
}

void ScpiForwardingSession::close()
{
    m_closing = true;
    dropInput();
    m_socket->readAll();
    if (m_inFlight)
        return;
    if (m_awaitingFlush)
        m_closeAfterFlush = true;
    else if (m_open)
        disconnectSocket();
}

bool ScpiForwardingSession::peerGone() const
{
    if (!m_open)
        return true;
#ifdef Q_OS_UNIX
    if (!clientCanRead())
        return true;
    if (m_readEnded)
        return !owesClient();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return true;
    // The end of the stream waiting in the kernel, not yet seen by the socket: gone only when the
    // client is owed nothing, since the session would end at once.
    char byte = 0;
    ssize_t n = -1;
    do
        n = ::recv(m_descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return true;
    return n == 0 && !owesClient();
#else
    return m_socket->state() == QAbstractSocket::UnconnectedState;
#endif
}

void ScpiForwardingSession::peerDisconnected()
{
    if (!m_open)
        return;
    if (m_readEnded && owesClient() && clientCanRead())
        return; // still reading what it asked
    if (!m_readEnded && m_socket->error() == QAbstractSocket::RemoteHostClosedError && !m_closing &&
        !m_failed && clientCanRead() && owesClient()) {
        // The client ended its sending side only (as `nc -N` does); it still reads what it asked.
        m_readEnded = true;
        m_assembler.reset(); // a line without its end is never run
        qInfo().noquote() << "[SCPI_FORWARD] client_half_closed session=" << m_id;
        if (!m_inFlight && !m_awaitingFlush)
            QMetaObject::invokeMethod(this, &ScpiForwardingSession::pumpNextRequest, Qt::QueuedConnection);
        return;
    }
    m_open = false;
    // A client that had its whole reply from the worker and went may come back at once: the
    // session does not wait for the result it has nothing more to do with.
    const bool answered = m_inFlight && m_directReply->answeredWhole(m_id, m_inFlightId);
    m_directReply->detach(m_id);
    closeDuplicate();
    dropInput();
    if (!m_inFlight || answered)
        emit canRelease(m_id);
}
