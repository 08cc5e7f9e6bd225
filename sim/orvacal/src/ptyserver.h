#ifndef ORVACAL_PTYSERVER_H
#define ORVACAL_PTYSERVER_H

#include "unitprotocol.h"

#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// The unit on the master side of a pseudo-terminal. The slave side is kept open in raw mode, so
// the line settings hold before the driver opens it and the master never reads a hang-up.
class PtyServer : public QObject
{
    Q_OBJECT
public:
    PtyServer(UnitProtocol *protocol, const QString &commandLog, QObject *parent = nullptr);
    ~PtyServer() override;

    bool start(QString *error);
    QString slaveName() const { return m_slaveName; }

private:
    void onReadable();
    void onEndlessTick();
    QByteArray endlessBatch();
    qint64 writeSome(const QByteArray &bytes);
    void flushLines();
    void sendLines(const QByteArray &bytes);
    void sendRaw(const QByteArray &bytes);

    UnitProtocol *m_protocol;
    QString m_commandLog;
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_writable = nullptr;
    QTimer *m_endless = nullptr;
    int m_endlessCount = 0;
    QByteArray m_input;
    QByteArray m_lines; // whole lines the terminal has not taken yet
};

#endif
