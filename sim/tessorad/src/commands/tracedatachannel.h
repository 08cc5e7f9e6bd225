#ifndef TESSORAD_COMMANDS_TRACEDATACHANNEL_H
#define TESSORAD_COMMANDS_TRACEDATACHANNEL_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

class Instrument;
class QTcpServer;
class QTcpSocket;
class SweepEngine;

// The display subscription's data channel: a loopback port where a subscriber presents its
// token on one line, gets "OK" back, then at once the last complete sweep's frame (when there is
// one) and from then on every complete sweep's frame, each as a definite-length block. A wrong
// token is told so and closed. A token opens one connection: presented, it is used up.
class TraceDataChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxTokenLineLength = 128;
    // A subscriber that does not read is dropped rather than buffered without end.
    static constexpr qint64 MaxPendingBytes = 8 * 1024 * 1024;
    // Tokens handed out and not yet presented; a client that subscribes again and again
    // without connecting loses its oldest ones rather than growing the table without end.
    static constexpr int MaxUnusedTokens = 16;

    struct Subscription
    {
        quint64 id = 0;
        quint16 port = 0;
        QByteArray token; // hexadecimal
    };

    explicit TraceDataChannel(Instrument &instrument, QObject *parent = nullptr);

    // Opens the port on first use; false when it cannot listen.
    bool subscribe(Subscription *subscription, QString *error = nullptr);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void onSweepCompleted();
    // One use of the data-channel fault when it is this word.
    bool takeFault(const QByteArray &word);
    // The last complete frame as a block, optionally with a wrong CRC; empty without one.
    QByteArray completeBlock(bool spoilCrc);
    // A frame for one subscriber; one given half a block falls silent after it.
    void send(QTcpSocket *socket, const QByteArray &block);

    Instrument &m_instrument;
    SweepEngine &m_engine;
    QTcpServer *m_server;
    quint64 m_nextId = 1;
    QHash<QByteArray, quint64> m_tokens;
    QList<QByteArray> m_tokenOrder; // oldest first
    QHash<QTcpSocket *, quint64> m_subscribers;
    // Connections the faults keep open without a word: unanswered, or stalled after "OK".
    QSet<QTcpSocket *> m_mute;
    QSet<QTcpSocket *> m_halfBlock; // get half of their next block, then fall silent
};

#endif
