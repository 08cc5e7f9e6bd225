/*
 * Runs the measurement program without a window, from start-up to an ordered stop. start() checks
 * command line and settings, claims the control endpoint, then brings up the server process,
 * thermal control, SCPI forwarding and the device worker. A stop arrives as a SHUTDOWN line on the
 * local control socket or as a termination signal; both lead to shutdown(), which stops the worker
 * and leaves the rest to finishShutdown(), called on the worker's signal or on a timeout. The
 * flags m_shuttingDown and m_finished let each stage run once. runStopNoGuiClient() is the other
 * end of the socket.
 */
#include "runtime/headlessruntime.h"

#include "device/vnaasyncconfigurator.h"
#include "runtime/clientfilelogger.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/rfuthermalcontroller.h"
#include "runtime/servicesettings.h"
#include "runtime/settingsfiles.h"
#include "runtime/singleinstanceguard.h"
#include "runtime/terminationsignals.h"
#include "scpiforward/scpiforwardingcontroller.h"
#include "scpiforward/scpiforwardingserver.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <memory>

namespace {

const char *const ControlBufferProperty = "controlBuffer";
const char *const ShutdownRequestedProperty = "shutdownRequested";
constexpr int StopClientWaitMs = 1500;

} // namespace

QString headlessControlServerName()
{
    QString user = qEnvironmentVariable("USERNAME");
    // USER counts only when USERNAME is not set at all; a USERNAME that is set but empty still
    // wins.
    if (!qEnvironmentVariableIsSet("USERNAME"))
        user = qEnvironmentVariable("USER");
    const QByteArray material = (QDir::homePath() + QLatin1Char('|') + user).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("vna-gui-headless-control-%1").arg(QString::fromLatin1(digest.left(20)));
}

HeadlessRuntime::HeadlessRuntime(QCoreApplication *application, QObject *parent)
    : QObject(parent), m_application(application)
{
}

HeadlessRuntime::~HeadlessRuntime()
{
    closeControlServer();
}

HeadlessRuntime::StartResult HeadlessRuntime::start()
{
    // A repeated call after a successful start reports success again and builds nothing twice.
    if (m_started)
        return {true, 0, QString()};

    QCommandLineParser parser;
    if (!ScpiForwardingConfig::parseCommandLine(parser, QCoreApplication::arguments()))
        return {false, 2, parser.errorText()};

    const QString appDir = QCoreApplication::applicationDirPath();
    QString error;
    if (!initializeSettingsFile(appDir, defaultSettingsResourcePath(), &error))
        return {false, 2, error};

    const SettingsFile settings(resolveSettingsFilePath(appDir));
    const QString address = readSetting(settings, ServiceSettings::DeviceAddress);
    bool portOk = false;
    const uint configuredPort = settingVariant(settings, ServiceSettings::DevicePort).toUInt(&portOk);
    // A value that is no number, or one such as 70000, falls back to the default port instead of
    // being cut to 16 bits.
    const quint16 port = portOk && configuredPort <= 65535 ? quint16(configuredPort)
                                                           : quint16(ServiceSettings::DevicePort.fallback);

    const ScpiForwardingConfig forwarding = ScpiForwardingConfig::load(settings, parser);
    // Validation comes before the control endpoint and the server process, so the returns with
    // exit code 2 have nothing to take down.
    const ScpiForwardingConfig::ValidationResult check =
        ScpiForwardingConfig::validate(forwarding, QHostAddress(address), port);
    if (!check.ok)
        return {false, 2, check.message};

    // Claimed before the server process starts: a second runtime of the same user ends here with
    // code 3 and does not touch the first one's server.
    if (!listenControlEndpoint(&error))
        return {false, 3, error};

    m_serverManager = new ExternalProcessManager(this);
    // A server that is not ready is no start failure. The runtime goes on, and
    // serverRecoveryFinished starts the configurator again later.
    const bool upstreamReady = m_serverManager->startServer(address, port, 500);
    if (!upstreamReady)
        qWarning().noquote() << "[SCPI_FORWARD] upstream not ready:" << m_serverManager->lastError();
    // Read back after startServer(), so that manager and configurator are both given the port the
    // manager reports rather than the configured one.
    const quint16 serverPort = m_serverManager->serverPort();
    m_serverManager->setServerEndpoint(address, serverPort);

    m_configurator = new VnaAsyncConfigurator(true, this);
    m_configurator->setServerEndpoint(address, serverPort);

    m_thermalController = new RfuThermalController(m_configurator, this);
    m_thermalController->start();

    // A recovery that ends during shutdown must not start the worker again, hence the
    // m_shuttingDown test.
    connect(m_serverManager, &ExternalProcessManager::serverRecoveryFinished, this,
            [this](bool ok, const QString &) {
                if (ok && m_configurator && !m_shuttingDown)
                    m_configurator->start();
            });
    connect(m_configurator, &VnaAsyncConfigurator::shutdownFinished, this, &HeadlessRuntime::finishShutdown);
    connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
            &HeadlessRuntime::onDeviceConnectionChanged);

    m_forwardingServer = new ScpiForwardingServer(this);
    m_forwardingController =
        new ScpiForwardingController(m_forwardingServer, m_configurator, forwarding, this, nullptr);
    // On failure m_started stays false and the worker has not been started. The objects built so
    // far are children of this one and go with it.
    if (!m_forwardingServer->start(forwarding)) {
        closeControlServer();
        return {false, 5,
                tr("SCPI forwarding listen failed: %1:%2")
                    .arg(forwarding.ListenAddress.toString())
                    .arg(forwarding.ListenPort)};
    }

    m_configurator->start();
    m_started = true;
    qInfo().noquote()
        << "[SCPI_FORWARD] headless_started"
        << QStringLiteral("listen=%1:%2").arg(forwarding.ListenAddress.toString()).arg(forwarding.ListenPort)
        << QStringLiteral("upstream_ready=%1").arg(upstreamReady ? "true" : "false");
    return {true, 0, QString()};
}

void HeadlessRuntime::onDeviceConnectionChanged(bool connected)
{
    // The worker connects by itself in headless mode; the connection handler (device limits,
    // calibration recovery, polling) will take over here once it exists.
    qInfo().noquote() << "[Connect] headless device connection" << (connected ? "up" : "down");
}

bool HeadlessRuntime::listenControlEndpoint(QString *error)
{
    const QString name = headlessControlServerName();
    {
        // A name that accepts a connection within 100 ms belongs to a living runtime. The inner
        // scope destroys the probe before the name is taken over.
        QLocalSocket probe;
        probe.connectToServer(name, QIODevice::ReadWrite);
        if (probe.waitForConnected(100)) {
            probe.disconnectFromServer();
            if (error)
                *error = tr("NoGUI control endpoint is already in use.");
            return false;
        }
    }
    // On Unix a crashed process leaves its socket file behind and listen() would then fail.
    // Removal is right only after the probe found nobody listening.
    QLocalServer::removeServer(name);
    m_controlServer = new QLocalServer(this);
    // Limits the socket to the same user; it has to be set before listen() to take effect.
    m_controlServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_controlServer->listen(name)) {
        if (error)
            *error = m_controlServer->errorString();
        delete m_controlServer;
        m_controlServer = nullptr;
        return false;
    }
    connect(m_controlServer, &QLocalServer::newConnection, this, &HeadlessRuntime::acceptControlConnections);
    return true;
}

void HeadlessRuntime::acceptControlConnections()
{
    if (!m_controlServer)
        return;
    while (QLocalSocket *socket = m_controlServer->nextPendingConnection()) {
        socket->setParent(m_controlServer);
        // Reads stay small: a request longer than the cap is refused anyway.
        socket->setReadBufferSize(MaximumControlLineBytes + 1);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readControlRequest(socket); });
    }
}

void HeadlessRuntime::readControlRequest(QLocalSocket *socket)
{
    // isValid() asks whether the property was set, not whether it is true, so a connection
    // answered with ERROR counts as answered too.
    if (socket->property(ShutdownRequestedProperty).isValid())
        return; // answered already: one request per connection
    // A request may arrive in pieces: "SHUT" is kept in the property and completed by a later
    // "DOWN\n".
    QByteArray buffer = socket->property(ControlBufferProperty).toByteArray();
    buffer.append(socket->readAll());
    const int end = buffer.indexOf('\n');
    if (end < 0) {
        // 4096 bytes without a line end still wait for more; 4097 drop the connection.
        if (buffer.size() > MaximumControlLineBytes) {
            qWarning().noquote() << "[SCPI_FORWARD] control request exceeds" << MaximumControlLineBytes
                                 << "bytes without a line end; connection dropped";
            socket->setProperty(ControlBufferProperty, QByteArray());
            socket->abort();
            return;
        }
        socket->setProperty(ControlBufferProperty, buffer);
        return;
    }
    // The first line must match exactly: "SHUTDOWN\r\n" gets ERROR. Bytes behind the line end are
    // ignored.
    const bool shutdownRequested = buffer.left(end + 1) == "SHUTDOWN\n";
    socket->setProperty(ControlBufferProperty, QByteArray());
    socket->setProperty(ShutdownRequestedProperty, shutdownRequested);
    // Connected before the write so that no notification is missed. The direct call below covers a
    // reply that is already written out by then.
    connect(socket, &QLocalSocket::bytesWritten, this, [this, socket] { completeReply(socket); });
    socket->write(shutdownRequested ? "ACK\n" : "ERROR\n");
    completeReply(socket);
}

void HeadlessRuntime::completeReply(QLocalSocket *socket)
{
    // Bytes left after the flush make this return; bytesWritten then calls it again until the
    // reply is out.
    if (socket->bytesToWrite() > 0) {
        socket->flush();
        if (socket->bytesToWrite() > 0)
            return;
    }
    const bool shutdownRequested = socket->property(ShutdownRequestedProperty).toBool();
    disconnect(socket, &QLocalSocket::bytesWritten, this, nullptr);
    socket->disconnectFromServer();
    // Queued, so the shutdown starts from the event loop and not inside this socket's own signal
    // handling. The reply has left the socket's buffer by now.
    if (shutdownRequested)
        QTimer::singleShot(0, this, &HeadlessRuntime::shutdown);
}

void HeadlessRuntime::closeControlServer()
{
    if (!m_controlServer)
        return;
    // close() clears the server name, so it is read first.
    const QString name = m_controlServer->serverName();
    m_controlServer->close();
    QLocalServer::removeServer(name);
}

void HeadlessRuntime::shutdown()
{
    if (m_shuttingDown)
        return;
    // Set before anything is stopped: the recovery handler tests it, and finishShutdown() does
    // nothing without it.
    m_shuttingDown = true;
    // Thermal control and forwarding both work through the configurator, so they stop before it
    // does.
    if (m_thermalController) {
        m_thermalController->stop();
        qInfo().noquote() << "[SCPI_FORWARD] headless_shutdown step=thermal_control_stopped";
    }
    if (m_forwardingServer)
        m_forwardingServer->stop();
    closeControlServer();
    // Only the monitoring ends here. The server process keeps running until finishShutdown(),
    // while the worker is still closing down.
    if (m_serverManager)
        m_serverManager->stopHealthMonitoring();
    // Armed before the worker is asked to stop, so a worker that never reports back delays the
    // exit by shutdownTimeoutMs at most, 5000 ms by default.
    QTimer::singleShot(shutdownTimeoutMs, this, [this] {
        if (m_finished)
            return;
        qWarning().noquote() << "[SCPI_FORWARD] headless_shutdown_timeout";
        finishShutdown();
    });
    if (m_configurator) {
        qInfo().noquote() << "[SCPI_FORWARD] headless_shutdown step=worker_stopping";
        m_configurator->shutdown();
    } else {
        finishShutdown();
    }
}

void HeadlessRuntime::finishShutdown()
{
    // The worker's signal, the timeout and the direct call can all arrive here; the first one
    // wins. A shutdownFinished without a requested shutdown is ignored.
    if (m_finished || !m_shuttingDown)
        return;
    m_finished = true;
    qInfo().noquote() << "[SCPI_FORWARD] headless_shutdown step=worker_stopped";
    if (m_serverManager) {
        m_serverManager->stopHealthMonitoring();
        m_serverManager->stopServer();
        qInfo().noquote() << "[SCPI_FORWARD] headless_shutdown step=server_stopped";
    }
    qInfo().noquote() << "[SCPI_FORWARD] headless_stopped";
    // Ends exec() in runNoGui() with code 0, also when the timeout led here.
    if (m_application)
        m_application->exit(0);
}

int runNoGui(QCoreApplication &application)
{
    const QStringList arguments = application.arguments();
    QString error;
    ClientLogSession clientLog(true, &error);
    // A client log that cannot be opened costs only a warning; the runtime starts anyway.
    if (!clientLog.isActive())
        qWarning().noquote() << "[ClientLog] initialization failed:" << error;
    if (arguments.contains(QStringLiteral("--no-client-log")))
        qWarning().noquote() << "[ClientLog] --no-client-log is ignored in NoGUI mode.";

    SingleInstanceGuard guard(QStringLiteral("vna-gui-single-instance"));
    // With "--no-single-instance" this check is skipped, but a second runtime of the same user
    // still fails on the control endpoint.
    if (!arguments.contains(QStringLiteral("--no-single-instance")) && guard.isAnotherInstanceRunning(100)) {
        qCritical().noquote() << "[Startup] Another NoGUI instance is already running.";
        return 3;
    }

    auto runtime = std::make_unique<HeadlessRuntime>(&application);
    // A service manager stops the program with SIGTERM: that is the same orderly stop as a
    // "--stop-no-gui" request (worker first, measurement server last), never an exit that
    // leaves the server running on its own.
    TerminationSignalWatcher termination;
    QObject::connect(&termination, &TerminationSignalWatcher::terminationRequested, runtime.get(),
                     [stopping = runtime.get()](int number) {
                         qInfo().noquote()
                             << "[SCPI_FORWARD] headless_shutdown requested by signal" << number;
                         stopping->shutdown();
                     });
    const HeadlessRuntime::StartResult result = runtime->start();
    int code = result.exitCode;
    if (result.ok)
        code = application.exec();
    else
        qCritical().noquote() << "[SCPI_FORWARD]" << result.message;
    // Destroyed here explicitly, while the signal watcher, the instance guard and the client log
    // still exist.
    runtime.reset();
    return code;
}

int runStopNoGuiClient(QCoreApplication &)
{
    QLocalSocket socket;
    // The name is derived from home folder and user name, so the client has to run with the same
    // ones as the runtime.
    socket.connectToServer(headlessControlServerName(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(StopClientWaitMs))
        return 4;
    const QByteArray request("SHUTDOWN\n");
    if (socket.write(request) != request.size())
        return 4;
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(StopClientWaitMs))
            return 4;
    QByteArray reply;
    // Four bytes suffice, the length of "ACK\n". Anything else, a timeout included, yields 4.
    while (reply.size() < 4 && !reply.contains('\n')) {
        // waitForReadyRead() waits for new data, so bytes already received are checked first.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(StopClientWaitMs))
            break;
        reply.append(socket.readAll());
    }
    // An ACK says that the shutdown was accepted, not that the runtime has already ended.
    return reply == "ACK\n" ? 0 : 4;
}
