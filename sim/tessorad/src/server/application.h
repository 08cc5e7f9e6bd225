#ifndef TESSORAD_SERVER_APPLICATION_H
#define TESSORAD_SERVER_APPLICATION_H

#include "server/launch.h"

#include <QObject>
#include <QStringList>

class CommandRegistry;
class ControlChannel;
class Instrument;
class QLocalSocket;
class ScpiServer;

// Ties the layers together for one run of the program: model, commands, the SCPI and control
// sockets, the ready file and the ownership channel.
class Application : public QObject
{
    Q_OBJECT
public:
    explicit Application(QObject *parent = nullptr);
    ~Application() override;

    // Returns the exit code when the run is already over (discovery, bad arguments, failed start),
    // or -1 when the event loop has to run.
    int start(const QStringList &arguments);

private:
    int fail(const QString &message, int exitCode);
    void announceReady();
    void watchStopSignal();
    void watchLauncher();
    const char *clientAtStop() const;

    Launch::Options m_options;
    Instrument *m_instrument = nullptr;
    CommandRegistry *m_registry = nullptr;
    ScpiServer *m_scpi = nullptr;
    ControlChannel *m_control = nullptr;
    QLocalSocket *m_owner = nullptr;
    bool m_ownerSeen = false;
};

#endif
