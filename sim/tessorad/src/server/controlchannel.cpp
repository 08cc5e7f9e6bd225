/*
 * Takes text commands over TCP that change how the simulator behaves while it runs. onReadyRead()
 * cuts the bytes into lines and passes them to execute(), whose result goes back with a line feed;
 * blank lines get no reply. execute() writes fault settings straight into the SCPI server's
 * Faults, keeps knobs in the instrument and tries other words on the instrument's registered
 * control commands. The built-in commands answer OK, or ERROR with a reason, except STATE?, which
 * answers with JSON.
 */
#include "server/controlchannel.h"

#include "instrument/instrument.h"
#include "scpi/scpisession.h"
#include "server/scpiserver.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
QByteArray errorReply(const QByteArray &text)
{
    return "ERROR " + text;
}

// Leaves value alone when the word is unknown, so a mistyped switch does not change the setting.
bool parseSwitch(const QByteArray &text, bool *value)
{
    const QByteArray upper = text.trimmed().toUpper();
    if (upper == "ON" || upper == "1" || upper == "TRUE") {
        *value = true;
        return true;
    }
    if (upper == "OFF" || upper == "0" || upper == "FALSE") {
        *value = false;
        return true;
    }
    return false;
}

// Accepts 0 to 3600000, which is one hour. The target is written after the checks, which matters
// because DELAY passes the live setting: "-5" gives an error and the old delay stays.
bool parseMilliseconds(const QByteArray &text, int *value)
{
    bool ok = false;
    const int parsed = text.trimmed().toInt(&ok);
    if (!ok || parsed < 0 || parsed > 3600000)
        return false;
    *value = parsed;
    return true;
}

// Returns -1 for a character that is no hex digit; decodeEscapes() tests for that before it
// calculates.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

ControlChannel::ControlChannel(Instrument &instrument, ScpiServer &scpi, QObject *parent)
    : QObject(parent), m_instrument(instrument), m_scpi(scpi), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ControlChannel::onNewConnection);
}

bool ControlChannel::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    // Read back from the socket, since a requested port 0 is replaced by one the system picks.
    m_port = m_server->serverPort();
    return true;
}

void ControlChannel::onNewConnection()
{
    // One newConnection signal may stand for several waiting clients, so the queue is emptied
    // here.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // deleteLater() frees the socket from the event loop, so an onReadyRead() still working on
        // it can return first.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ControlChannel::onReadyRead(QTcpSocket *socket)
{
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine(MaxLineLength + 2);
        // The limit above leaves two bytes for CR and LF. canReadLine() has seen a line feed, so a
        // result without one was cut at the limit. The connection is closed, as the remainder
        // would otherwise be read as a new command.
        if (!line.endsWith('\n')) {
            socket->write("ERROR line too long\n");
            socket->disconnectFromHost();
            return;
        }
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        socket->write(execute(line) + '\n');
    }
    // Catches a long line whose end has not come yet, which would otherwise go on filling the
    // buffer.
    if (socket->bytesAvailable() > MaxLineLength) {
        socket->write("ERROR line too long\n");
        socket->disconnectFromHost();
    }
}

// Lets a one-line command carry bytes such as line feeds. Whatever is no complete escape stays as
// written: a\x41 becomes aA, while \x4 and \q come out unchanged. There is no error result for
// callers to check.
QByteArray ControlChannel::decodeEscapes(const QByteArray &text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\' || i + 1 >= text.size()) {
            out.append(c);
            continue;
        }
        const char next = text.at(++i);
        switch (next) {
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        case '\\':
            out.append('\\');
            break;
        case 'x':
            // Both digits must lie inside the text. For \x41, i stands on the x and 4 * 16 + 1
            // gives 65, the letter A; i then moves to the last digit and the loop's own step
            // passes it.
            if (i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 && hexValue(text.at(i + 2)) >= 0) {
                out.append(char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
                i += 2;
                break;
            }
            out.append("\\x");
            break;
        default:
            out.append('\\');
            out.append(next);
        }
    }
    return out;
}

QByteArray ControlChannel::execute(const QByteArray &line)
{
    // Blanks at the end of the line are cut here for GARBAGE too; written as \x20 a final blank
    // gets through.
    const QByteArray trimmedLine = line.trimmed();
    const int space = trimmedLine.indexOf(' ');
    const QByteArray word = (space < 0 ? trimmedLine : trimmedLine.left(space)).toUpper();
    // GARBAGE keeps its bytes as written, blanks included.
    const QByteArray rest = space < 0 ? QByteArray() : trimmedLine.mid(space + 1);
    const QByteArray argument = rest.trimmed();
    // A reference to the server's live settings, so the assignments below need no further call to
    // store them.
    ScpiServer::Faults &faults = m_scpi.faults();

    if (word == "SILENCE" || word == "BUSY" || word == "SPLIT") {
        bool on = false;
        if (!parseSwitch(argument, &on))
            return errorReply(word + " needs ON or OFF");
        (word == "SILENCE" ? faults.silence : word == "BUSY" ? faults.busy : faults.split) = on;
    } else if (word == "DELAY") {
        if (!parseMilliseconds(argument, &faults.delayMs))
            return errorReply("DELAY needs milliseconds");
    } else if (word == "DROP") {
        m_scpi.dropClient();
    } else if (word == "GARBAGE") {
        if (rest.isEmpty())
            return errorReply("GARBAGE needs bytes");
        faults.garbage = decodeEscapes(rest);
    } else if (word == "REFUSE") {
        int ms = 0;
        // Zero is a valid delay but not a valid time to refuse.
        if (!parseMilliseconds(argument, &ms) || ms == 0)
            return errorReply("REFUSE needs milliseconds");
        m_scpi.refuseFor(ms);
    } else if (word == "RESET") {
        // Puts the fault settings back to their defaults; the knobs stay as they are.
        faults = ScpiServer::Faults();
    } else if (word == "STATE?") {
        // Returns directly and so skips the log line at the end, as GET and the registered
        // commands do.
        return stateJson();
    } else if (word == "SET") {
        const int cut = argument.indexOf(' ');
        const QByteArray key = cut < 0 ? argument : argument.left(cut);
        if (key.isEmpty())
            return errorReply("SET needs a key");
        // The value is trimmed first and decoded afterwards, so escaped blanks survive: "SET a.b
        // x\x20" stores "x " under a.b. A key without a value stores an empty one.
        m_instrument.setKnob(key, cut < 0 ? QByteArray() : decodeEscapes(argument.mid(cut + 1).trimmed()));
    } else if (word == "GET") {
        if (argument.isEmpty())
            return errorReply("GET needs a key");
        const QByteArray value = m_instrument.knob(argument);
        return value.isEmpty() ? QByteArrayLiteral("OK") : "OK " + value;
    } else if (word == "UNSET") {
        if (argument.isEmpty())
            return errorReply("UNSET needs a key");
        m_instrument.clearKnob(argument);
    } else if (const ControlRegistry::Handler *handler = m_instrument.controlCommands().find(word)) {
        // Registered words are looked up last, so a built-in word wins over a registered one of
        // the same name. The handler's result is sent as the whole reply.
        return (*handler)(argument);
    } else {
        return errorReply("unknown command " + word);
    }
    qInfo().noquote() << "[Control]" << trimmedLine.left(200);
    return QByteArrayLiteral("OK");
}

QByteArray ControlChannel::stateJson() const
{
    const ScpiServer::Faults &faults = m_scpi.faults();
    QJsonObject knobs;
    const QMap<QByteArray, QByteArray> all = m_instrument.knobs();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        knobs.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
    // JSON numbers are doubles here, hence the casts of the counters, while the seed goes out as a
    // string and keeps its digits whatever its size. Without a session, commands and esr read 0.
    QJsonObject state{
        {QStringLiteral("port"), int(m_scpi.port())},
        {QStringLiteral("controlPort"), int(m_port)},
        {QStringLiteral("listening"), m_scpi.isListening()},
        {QStringLiteral("refusing"), m_scpi.isRefusing()},
        {QStringLiteral("client"), m_scpi.hasClient()},
        {QStringLiteral("clients"), double(m_scpi.clientCount())},
        {QStringLiteral("busyRefusals"), double(m_scpi.refusedCount())},
        {QStringLiteral("pendingReplyBytes"), double(m_scpi.pendingReplyBytes())},
        {QStringLiteral("requestsHeld"), m_scpi.isHoldingRequests()},
        {QStringLiteral("commands"), double(m_scpi.session() ? m_scpi.session()->commandCount() : 0)},
        {QStringLiteral("esr"), int(m_scpi.session() ? m_scpi.session()->esr() : 0)},
        {QStringLiteral("silence"), faults.silence},
        {QStringLiteral("delayMs"), faults.delayMs},
        {QStringLiteral("busy"), faults.busy},
        {QStringLiteral("split"), faults.split},
        {QStringLiteral("garbagePending"), !faults.garbage.isEmpty()},
        {QStringLiteral("connectedSerial"), m_instrument.connectedSerial()},
        {QStringLiteral("seed"), QString::number(m_instrument.seed())},
        {QStringLiteral("knobs"), knobs},
    };
    // The compact form has no line breaks, which keeps the answer to the single line a client
    // reads.
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}
