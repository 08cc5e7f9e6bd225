#ifndef TESSORAD_SERVER_SCPISERVER_H
#define TESSORAD_SERVER_SCPISERVER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QQueue>

class CommandRegistry;
class QTcpServer;
class QTcpSocket;
class QTimer;
class ScpiSession;

// The SCPI socket: one client at a time, a second one gets "SERVER_BUSY" and is closed. The
// fault knobs of the control channel act here on the bytes of the current client.
class ScpiServer : public QObject
{
    Q_OBJECT
public:
    struct Faults
    {
        bool silence = false; // read and execute, never answer
        int delayMs = 0;      // hold every reply back this long
        bool busy = false;    // turn every new client away
        bool split = false;   // every reply in two segments
        QByteArray garbage;   // sent once before the next reply
    };

    // Pause between the two halves of a split reply.
    int splitPauseMs = 20;
    // How long a client turned away busy may still send its first command.
    int busyLingerMs = 1000;
    // How long a restart waits for its old port before giving up.
    int listenRetryMs = 3000;
    // A client that does not read its replies: above this many unsent bytes its requests wait
    // (unread, so TCP holds the sender back) until half of it has gone out.
    qint64 maxPendingReplyBytes = 4 * 1024 * 1024;
    // What the socket may buffer of a client's requests before it stops reading them.
    qint64 requestBufferBytes = 256 * 1024;

    explicit ScpiServer(const CommandRegistry &registry, QObject *parent = nullptr);
    ~ScpiServer() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    bool isListening() const;

    Faults &faults() { return m_faults; }
    const Faults &faults() const { return m_faults; }

    bool hasClient() const;
    // True while a client is connected and has not closed its side, even when its close waits
    // unprocessed in the socket: what an owner stopping us early would cut off.
    bool hasOpenClient() const;
    quint64 clientCount() const { return m_clientCount; } // clients accepted so far
    quint64 refusedCount() const { return m_busyCount; }  // clients turned away busy
    ScpiSession *session() const;
    // Reply bytes the current client has not taken yet (queued here and in the socket).
    qint64 pendingReplyBytes() const;
    bool isHoldingRequests() const { return m_holding; }

    void dropClient();
    // Stops listening for that long, then listens again on the same port.
    void refuseFor(int milliseconds);
    bool isRefusing() const { return m_refusing; }

signals:
    void clientConnected();
    void clientDisconnected();

private:
    void onNewConnection();
    void onClientReadyRead();
    void onClientGone();
    void queueReply(const QByteArray &bytes);
    void drainOutput();
    void relisten();
    void onClientBytesWritten();
    void updateHold();
    // True when the current client's connection has already ended (its close or reset waits
    // unprocessed in the socket); a newcomer then replaces it instead of being turned away.
    bool clientHasGone() const;

    const CommandRegistry &m_registry;
    QTcpServer *m_server;
    QHostAddress m_address;
    quint16 m_port = 0;
    QPointer<QTcpSocket> m_client;
    QPointer<ScpiSession> m_session;
    Faults m_faults;
    quint64 m_clientCount = 0;
    quint64 m_busyCount = 0;
    bool m_refusing = false;
    QTimer *m_refuseTimer;
    QElapsedTimer m_relistenClock;

    struct Chunk
    {
        QByteArray bytes;
        qint64 dueMs;
    };
    QQueue<Chunk> m_output;
    qint64 m_outputBytes = 0;
    bool m_holding = false;
    QTimer *m_outputTimer;
    QElapsedTimer m_clock;
};

#endif
