#ifndef TESSORAD_SERVER_CONTROLCHANNEL_H
#define TESSORAD_SERVER_CONTROLCHANNEL_H

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class Instrument;
class QTcpServer;
class QTcpSocket;
class ScpiServer;

// Second loopback port through which tests steer faults without a restart. One command per line,
// one reply line each: "OK", "ERROR <text>" or the asked value. Built in: SILENCE ON|OFF,
// DELAY <ms>, DROP, BUSY ON|OFF, GARBAGE <text>, SPLIT ON|OFF, REFUSE <ms>, STATE?, SET <key>
// <value>, GET <key>, UNSET <key>; model code adds more through Instrument::controlCommands().
class ControlChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxLineLength = 65536;

    ControlChannel(Instrument &instrument, ScpiServer &scpi, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    quint16 port() const { return m_port; }

    // One command line in, its reply line out (without LF).
    QByteArray execute(const QByteArray &line);

    // Control texts may carry bytes as \n, \r, \t, \\ and \xHH.
    static QByteArray decodeEscapes(const QByteArray &text);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    QByteArray stateJson() const;

    Instrument &m_instrument;
    ScpiServer &m_scpi;
    QTcpServer *m_server;
    quint16 m_port = 0;
};

#endif
