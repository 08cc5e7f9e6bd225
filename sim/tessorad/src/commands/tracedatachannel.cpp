/*
 * Hands out one-time tokens for a loopback port and pushes sweep frames to the connections that
 * present them. subscribe() puts a token into m_tokens; onReadyRead() takes it out again and moves
 * its socket into m_subscribers. After that, onSweepCompleted() builds one block per sweep and
 * shares it among the subscribers through send(). Faults are asked for at the step they spoil, and
 * a socket they silence sits in m_mute, connected but sent nothing more.
 */
#include "commands/tracedatachannel.h"

#include "instrument/instrument.h"
#include "model/sweepengine.h"
#include "model/traceframe.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

TraceDataChannel::TraceDataChannel(Instrument &instrument, QObject *parent)
    : QObject(parent), m_instrument(instrument), m_engine(instrument.sweepEngine()),
      m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TraceDataChannel::onNewConnection);
    connect(&m_engine, &SweepEngine::sweepCompleted, this, &TraceDataChannel::onSweepCompleted);
}

bool TraceDataChannel::subscribe(Subscription *subscription, QString *error)
{
    // Port 0 lets the system pick a free port, so its number can only be read back after listen().
    if (!m_server->isListening() && !m_server->listen(QHostAddress::LocalHost, 0)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    subscription->id = m_nextId++;
    subscription->port = m_server->serverPort();
    subscription->token = QUuid::createUuid().toRfc4122().toHex();
    m_tokens.insert(subscription->token, subscription->id);
    // Keeps the order the hash lacks: with 16 tokens unused, the next call drops the oldest from
    // both containers.
    m_tokenOrder.append(subscription->token);
    while (m_tokenOrder.size() > MaxUnusedTokens)
        m_tokens.remove(m_tokenOrder.takeFirst());
    return true;
}

void TraceDataChannel::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_subscribers.remove(socket);
            m_mute.remove(socket);
            m_halfBlock.remove(socket);
            socket->deleteLater();
        });
    }
}

void TraceDataChannel::onReadyRead(QTcpSocket *socket)
{
    if (m_subscribers.contains(socket) || m_mute.contains(socket)) {
        socket->readAll(); // subscribers only listen
        return;
    }
    // The token may arrive in pieces, so wait for the newline, but hang up once more than 128
    // bytes are queued without one.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MaxTokenLineLength)
            socket->disconnectFromHost();
        return;
    }
    const QByteArray token = socket->readLine(MaxTokenLineLength + 1).trimmed().toLower();
    // take() gives 0 for an unknown token, which no real id equals because m_nextId starts at 1.
    // The token is spent here even when a fault then refuses it.
    const quint64 id = m_tokens.take(token);
    m_tokenOrder.removeOne(token);
    // The fault is asked for last, so a bad token does not use up a counted one.
    if (token.isEmpty() || id == 0 || takeFault("TOKEN")) {
        socket->write("ERROR invalid token\n");
        socket->disconnectFromHost();
        return;
    }
    if (takeFault("SILENT")) {
        m_mute.insert(socket);
        return;
    }
    socket->write("OK\n");
    if (takeFault("STALL")) {
        m_mute.insert(socket);
        return;
    }
    m_subscribers.insert(socket, id);
    if (takeFault("HALF"))
        m_halfBlock.insert(socket);
    // What the display shows now, so that a subscriber that comes between sweeps has it too.
    const QByteArray block = completeBlock(false);
    if (!block.isEmpty())
        send(socket, block);
}

void TraceDataChannel::send(QTcpSocket *socket, const QByteArray &block)
{
    if (!m_halfBlock.remove(socket)) {
        socket->write(block);
        return;
    }
    socket->write(block.left(block.size() / 2));
    m_subscribers.remove(socket);
    m_mute.insert(socket);
}

bool TraceDataChannel::takeFault(const QByteArray &word)
{
    const QByteArray key("datachannel.fault");
    // Looks before taking: callers ask for several words in turn, and a counted fault must not be
    // spent on a question about another word.
    return m_instrument.knob(key).trimmed().toUpper() == word && m_instrument.takeCountedKnob(key) == word;
}

QByteArray TraceDataChannel::completeBlock(bool spoilCrc)
{
    QByteArray frame;
    if (m_engine.completeFrame(&frame) != SweepEngine::FrameStatus::Frame)
        return frame;
    if (spoilCrc)
        TraceFrame::putU32(frame.data() + TraceFrame::CrcOffset,
                           TraceFrame::getU32(frame.constData() + TraceFrame::CrcOffset) ^ 0x5A5A5A5Au);
    const QByteArray length = QByteArray::number(frame.size());
    // A frame of 1234 bytes becomes "#41234", the frame and a newline; the 4 tells how many length
    // digits follow.
    return '#' + QByteArray::number(length.size()) + length + frame + '\n';
}

void TraceDataChannel::onSweepCompleted()
{
    // Leaves before asking for a fault, so a counted one waits for a sweep that has subscribers.
    if (m_subscribers.isEmpty())
        return;
    // A copy of the keys, because entries leave m_subscribers while the loops below run.
    const QList<QTcpSocket *> sockets = m_subscribers.keys();
    if (takeFault("DROP")) {
        for (QTcpSocket *socket : sockets) {
            m_subscribers.remove(socket);
            socket->abort();
        }
        return;
    }
    const QByteArray block = completeBlock(takeFault("CRC"));
    if (block.isEmpty())
        return;
    for (QTcpSocket *socket : sockets) {
        if (socket->bytesToWrite() > MaxPendingBytes) {
            m_subscribers.remove(socket);
            socket->abort();
            continue;
        }
        send(socket, block);
    }
}
