#ifndef LUMETRA_DEVICE_DISPLAYFRAMECHANNEL_H
#define LUMETRA_DEVICE_DISPLAYFRAMECHANNEL_H

#include <QByteArray>
#include <QString>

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

    DisplayFrameChannel() = default;
    ~DisplayFrameChannel();
    DisplayFrameChannel(const DisplayFrameChannel &) = delete;
    DisplayFrameChannel &operator=(const DisplayFrameChannel &) = delete;

    // Connects and presents the token, waiting at most timeoutMs for each step; false with the
    // reason in error (the channel is then closed).
    bool open(const QString &host, quint16 port, const QByteArray &token, int timeoutMs, QString *error);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Takes what has arrived without waiting. Frame: the newest complete frame in `frame` (older
    // ones that arrived with it are skipped). Broken: the peer closed or sent something that is
    // not a block (reason in error); the channel is then closed.
    Read readLatest(QByteArray *frame, QString *error);

private:
    bool fail(const QString &reason, QString *error);
    // Splits the buffer into blocks; false on a malformed block header.
    bool takeBlocks(QByteArray *frame, bool *found, QString *error);

    int m_fd = -1;
    QByteArray m_buffer;
};

#endif
