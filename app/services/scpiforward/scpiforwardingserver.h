#ifndef LUMETRA_SCPIFORWARD_SCPIFORWARDINGSERVER_H
#define LUMETRA_SCPIFORWARD_SCPIFORWARDINGSERVER_H

#include "scpiforward/scpiforwardingconfig.h"
#include "scpiforward/scpirequest.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

class QTcpServer;
class ScpiDirectReply;
class QSocketNotifier;
class QTcpSocket;

enum class ScpiForwardingState : int {
    Stopped = 0,
    Listening = 1,
    ClientConnected = 2,
    NotReady = 3,
    Error = 4,
};

// The one-line replies of the forwarding server; each is the word and one LF.
enum ScpiForwardingError : int {
    ScpiForwardingNoError = 0,
    ScpiForwardingServerBusy = 1,
    ScpiForwardingServerNotReady = 2,
    ScpiForwardingProtocolError = 3,
    ScpiForwardingUnsupportedRequest = 4,
    ScpiForwardingInvalidParameter = 5,
    ScpiForwardingUnsupportedCommand = 6,
    ScpiForwardingMixedRoute = 7,
    ScpiForwardingBusy = 8,
    ScpiForwardingExecutionError = 9,
    ScpiForwardingTimeout = 10,
    ScpiForwardingOverflow = 11,
};

QByteArray scpiForwardingErrorLine(int code);

class ScpiForwardingSession;

// The TCP front: one admitted client at a time, every other connection turned away busy.
class ScpiForwardingServer : public QObject
{
    Q_OBJECT
public:
    // A rejected client that has not gone after this long is aborted.
    static constexpr int BusyAbortMs = 250;

    explicit ScpiForwardingServer(QObject *parent = nullptr);
    ~ScpiForwardingServer() override;

    bool start(const ScpiForwardingConfig &config);
    void stop();
    bool deliverResponse(qulonglong sessionId, qulonglong requestId, const QByteArray &response,
                         bool closeAfter);
    // The request just handed to the device worker may be answered from the worker's thread
    // through directReply(), when the session has nothing else to write before it.
    void armDirectReply(qulonglong sessionId, qulonglong requestId);
    std::shared_ptr<ScpiDirectReply> directReply() const { return m_directReply; }

    // The readers from here to failedBecausePortInUse may be called from any thread; everything
    // else only from the server's own.
    ScpiForwardingState state() const { return m_state; }
    QString activePeer() const;
    bool isUpstreamReady() const { return m_upstreamReady; }
    ScpiForwardingConfig config() const;
    // The port the primary listener holds, 0 when not listening.
    quint16 listeningPort() const;
    QHostAddress listeningAddress() const;
    bool hasLoopbackCompanion() const;
    // Why the last start failed: the port it could not take, and whether another program holds it.
    quint16 failedPort() const { return m_failedPort; }
    bool failedBecausePortInUse() const { return m_portInUse; }

    // The first port above busyPort that this listener could take on address (and on loopback
    // beside a LAN address), never avoidPort; 0 when none of the next `tries` ports is free.
    static quint16 nextFreePort(const QHostAddress &address, quint16 busyPort, quint16 avoidPort,
                                int tries = 100);

public slots:
    void setUpstreamReady(bool ready);
    void acceptPendingConnections();
    void releaseSession(qulonglong sessionId);

signals:
    void requestReady(qulonglong sessionId, qulonglong requestId, const QByteArray &request);
    // The admitted client's bytes came while nothing of it is in flight: a request may follow at
    // once (and, after it, inputHandled, whatever came of the bytes).
    void inputArriving();
    void inputHandled();
    void stateChanged(ScpiForwardingState state);
    void activePeerChanged(const QString &peer);

private:
    bool listen(const ScpiForwardingConfig &config);
    void publishListening();
    void setActivePeer(const QString &peer);
    void setState(ScpiForwardingState state);
    void closeActiveSession();
    void rejectBusy(QTcpSocket *socket);
    void acceptFrom(QTcpServer *listener);

    QTcpServer *m_primary;
    QTcpServer *m_companion;
    std::shared_ptr<ScpiDirectReply> m_directReply;
    QPointer<ScpiForwardingSession> m_session;
    // Written on the server's thread only; m_readers guards what other threads read of them.
    mutable QMutex m_readers;
    ScpiForwardingConfig m_config;
    QString m_activePeer;
    quint16 m_listeningPort = 0;
    QHostAddress m_listeningAddress;
    bool m_companionListening = false;
    std::atomic<ScpiForwardingState> m_state{ScpiForwardingState::Stopped};
    quint64 m_nextSessionId = 1;
    std::atomic<bool> m_upstreamReady{false};
    std::atomic<quint16> m_failedPort{0};
    std::atomic<bool> m_portInUse{false};
};

// One admitted client: cuts its bytes into request lines and hands them out one at a time.
class ScpiForwardingSession : public QObject
{
    Q_OBJECT
public:
    ScpiForwardingSession(qulonglong id, QTcpSocket *socket, const ScpiForwardingConfig &config,
                          ScpiForwardingServer *parent, std::shared_ptr<ScpiDirectReply> directReply);
    ~ScpiForwardingSession() override;

    qulonglong id() const { return m_id; }
    bool writeResponse(qulonglong requestId, const QByteArray &response, bool closeAfter);
    void armDirectReply(qulonglong requestId);
    void close();
    // The client can no longer read from this session: it reset the connection, or it closed
    // its sending side and is owed nothing more (the session then closes anyway), whether or not
    // the socket has noticed yet.
    bool peerGone() const;

public slots:
    void readAvailableInput();
    void responseBytesWritten(qint64 bytes);
    void peerDisconnected();
    void pumpNextRequest();

signals:
    void requestReady(qulonglong sessionId, qulonglong requestId, const QByteArray &request);
    void inputArriving();
    void inputHandled();
    void canRelease(qulonglong sessionId);

private:
    void consumeInput();
    void failAndClose(int code);
    void dropInput();
    void schedulePump();
    qint64 writeReply(const QByteArray &reply, qint64 alreadySent);
    // Every end of the socket goes through these: the worker's duplicate goes first, or the
    // connection would stay open behind it.
    void disconnectSocket();
    void abortSocket();
    // Replies go out through the session's own duplicate of the connection, never through the
    // socket's buffer: the socket drops what it holds, and closes, when the client ends its
    // sending side, while a half-closed client still reads.
    bool writeOut(const char *data, qint64 size);
    void sendPendingOut();
    bool owesClient() const;
    bool clientCanRead() const;
    void finishIfAnswered();
    void closeDuplicate();

    qulonglong m_id;
    QTcpSocket *m_socket;
    std::shared_ptr<ScpiDirectReply> m_directReply;
    ScpiRequestLineAssembler m_assembler;
    QList<QByteArray> m_queue;
    qint64 m_buffered = 0;
    qint64 m_bufferLimit;
    quint64 m_nextRequestId = 1;
    quint64 m_inFlightId = 0;
    bool m_inFlight = false;
    bool m_awaitingFlush = false;
    bool m_closeAfterFlush = false;
    bool m_open = true;
    bool m_closing = false;
    bool m_failed = false;    // an error line was sent; the connection ends after it
    bool m_readEnded = false; // the client closed its sending side; what it asked is still answered
    int m_descriptor = -1;    // the session's duplicate of the connection
    QSocketNotifier *m_writable = nullptr;
    QByteArray m_pendingOut; // reply bytes the kernel has not taken yet
};

Q_DECLARE_METATYPE(ScpiForwardingState)

#endif
