#ifndef LUMETRA_DEVICE_DISPLAYFRAMECHANNEL_H
#define LUMETRA_DEVICE_DISPLAYFRAMECHANNEL_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <vector>

// The client side of the server's display data channel: a TCP connection on which the
// subscriber presents its token on one line, gets "OK" back and from then on receives each
// complete sweep's VTF1 frame as a definite-length block. It carries frames too large for an
// SCPI reply.
//
// A plain non-blocking socket: the worker thread that owns it runs no event loop, and the
// channel lives and dies with the instrument session on that thread.
class DisplayFrameChannel
{
public:
    // Largest frame a block may announce (the format's own limit); anything longer breaks the
    // channel before a byte of it is buffered.
    static constexpr qint64 MaxFrameBytes = 4194304;
    static constexpr int MaxReplyLineBytes = 128;

    enum class Read { Nothing, Frame, Broken };
    enum class Handshake { Pending, Open, Failed };

    DisplayFrameChannel() = default;
    ~DisplayFrameChannel();
    DisplayFrameChannel(const DisplayFrameChannel &) = delete;
    DisplayFrameChannel &operator=(const DisplayFrameChannel &) = delete;

    // Starts connecting; the token goes out and its answer is awaited by advance(), so that
    // the worker's other jobs run meanwhile. timeoutMs bounds the whole handshake. false with
    // the reason in error when the connection cannot even be started.
    bool begin(const QString &host, quint16 port, const QByteArray &token, int timeoutMs, QString *error);
    // Moves the handshake on without waiting; Open from the answer "OK" on. Failed: refused,
    // broken or out of time (reason in error); the channel is then closed.
    Handshake advance(QString *error);
    void close();
    bool isOpen() const { return m_fd >= 0 && m_stage == Stage::Open; }
    bool isConnecting() const { return m_fd >= 0 && m_stage != Stage::Open; }

    // Takes what has arrived without waiting. Frame: the newest complete frame in `frame` (older
    // ones that arrived with it are skipped). Broken: the peer closed or sent something that is
    // not a block (reason in error); the channel is then closed.
    Read readLatest(QByteArray *frame, QString *error);

private:
    enum class Stage { Connecting, SendingToken, AwaitingAnswer, Open };

    bool fail(const QString &reason, QString *error);
    Handshake failHandshake(const QString &reason, QString *error);
    bool connectNext(QString *reason);
    Handshake finishConnect(QString *error);
    Handshake sendToken(QString *error);
    Handshake readAnswer(QString *error);
    // Splits the buffer into blocks; false on a malformed block header.
    bool takeBlocks(QByteArray *frame, bool *found, QString *error);

    int m_fd = -1;
    std::vector<QByteArray> m_addresses; // socket addresses still to try, the next one last
    Stage m_stage = Stage::Connecting;
    quint16 m_port = 0;
    int m_timeoutMs = 0;
    qint64 m_deadlineMs = 0; // of the handshake, on m_clock
    QElapsedTimer m_clock;
    QByteArray m_pending; // token line still to send
    QByteArray m_buffer;
};

#endif
