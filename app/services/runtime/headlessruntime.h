#ifndef LUMETRA_RUNTIME_HEADLESSRUNTIME_H
#define LUMETRA_RUNTIME_HEADLESSRUNTIME_H

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QString>

class ExternalProcessManager;
class QLocalServer;
class QLocalSocket;
class QTimer;
class RfuThermalController;
class ScpiForwardingController;
class ScpiForwardingServer;
class VnaAsyncConfigurator;

// "vna-gui-headless-control-" + the first 20 hex digits of SHA-256 over home folder, "|" and
// user name (USERNAME, else USER): the same for the runtime and the stop client.
QString headlessControlServerName();

// The program without a window: measurement server, device worker, thermal control and the
// per-user control socket through which "--stop-no-gui" ends it in order.
class HeadlessRuntime : public QObject
{
    Q_OBJECT
public:
    struct StartResult
    {
        bool ok = false;
        int exitCode = 0;
        QString message;
    };

    // A control request longer than this without a line end is refused and its connection
    // dropped, so a peer cannot make the runtime buffer without bound.
    static constexpr int MaximumControlLineBytes = 4096;

    explicit HeadlessRuntime(QCoreApplication *application, QObject *parent = nullptr);
    ~HeadlessRuntime() override;

    StartResult start();
    bool listenControlEndpoint(QString *error);

    bool isStarted() const { return m_started; }
    bool isShuttingDown() const { return m_shuttingDown; }
    bool isFinished() const { return m_finished; }
    ExternalProcessManager *serverManager() const { return m_serverManager; }
    VnaAsyncConfigurator *configurator() const { return m_configurator; }
    RfuThermalController *thermalController() const { return m_thermalController; }
    ScpiForwardingServer *forwardingServer() const { return m_forwardingServer; }
    ScpiForwardingController *forwardingController() const { return m_forwardingController; }

    int shutdownTimeoutMs = 5000;

public slots:
    void shutdown();

private slots:
    void acceptControlConnections();
    void finishShutdown();

private:
    void readControlRequest(QLocalSocket *socket);
    void completeReply(QLocalSocket *socket);
    void closeControlServer();
    void onDeviceConnectionChanged(bool connected);

    QCoreApplication *m_application = nullptr;
    ExternalProcessManager *m_serverManager = nullptr;
    VnaAsyncConfigurator *m_configurator = nullptr;
    RfuThermalController *m_thermalController = nullptr;
    ScpiForwardingServer *m_forwardingServer = nullptr;
    ScpiForwardingController *m_forwardingController = nullptr;
    QLocalServer *m_controlServer = nullptr;
    bool m_started = false;
    bool m_shuttingDown = false;
    bool m_finished = false;
};

// The headless start-up after the mode decision: client log, single-instance guard, runtime.
int runNoGui(QCoreApplication &application);
// "--stop-no-gui": 0 when the runtime acknowledged the shutdown, else 4.
int runStopNoGuiClient(QCoreApplication &application);

#endif
