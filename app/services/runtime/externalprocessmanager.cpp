#include "runtime/externalprocessmanager.h"

#include "runtime/instancecontext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QtDebug>
#include <chrono>

std::atomic<quint32> serverProcessId{0};

namespace {
bool isLoopbackServerHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A ready file is a few hundred bytes; anything far bigger is not one of ours.
constexpr qint64 maxReadyFileBytes = 65536;
// An identity reply is one short line.
constexpr qint64 maxProbeReplyBytes = 4096;

// QProcess kills its child when it is destroyed; a server handed on to the next copy of the
// program must be let go of first.
class ServerProcess : public QProcess
{
public:
    using QProcess::QProcess;
    void release() { setProcessState(QProcess::NotRunning); }
};

QMutex overrideMutex;
QString programPathOverride;

QString serverFolder()
{
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../server")));
}
} // namespace

QString serverProgramPath()
{
    {
        QMutexLocker locker(&overrideMutex);
        if (!programPathOverride.isEmpty())
            return programPathOverride;
    }
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("Tessorad.exe");
#else
    const QString name = QStringLiteral("Tessorad");
#endif
    return QDir::cleanPath(QDir(serverFolder()).absoluteFilePath(name));
}

QString serverWorkingDirectory()
{
    {
        // A replaced server runs in its own folder, as the installed one does.
        QMutexLocker locker(&overrideMutex);
        if (!programPathOverride.isEmpty())
            return QFileInfo(programPathOverride).absolutePath();
    }
    return serverFolder();
}

QStringList discoveryArguments()
{
    return {QStringLiteral("--list-devices-json")};
}

void setServerProgramPathOverride(const QString &path)
{
    QMutexLocker locker(&overrideMutex);
    programPathOverride = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

ExternalProcessManager::ExternalProcessManager(QObject *parent)
    : QObject(parent), m_process(new ServerProcess(this)), m_pollTimer(new QTimer(this)),
      m_stopTimer(new QTimer(this)), m_watchdogTimer(new QTimer(this)), m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &ExternalProcessManager::retryRecovery);
    m_pollTimer->setInterval(pollIntervalMs);
    m_stopTimer->setSingleShot(true);
    m_watchdogTimer->setInterval(watchdogIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &ExternalProcessManager::pollReadiness);
    connect(m_stopTimer, &QTimer::timeout, this, &ExternalProcessManager::escalateStop);
    connect(m_watchdogTimer, &QTimer::timeout, this, &ExternalProcessManager::checkHealth);
    connect(m_process, &QProcess::started, this, &ExternalProcessManager::onServerStarted);
    connect(m_process, &QProcess::errorOccurred, this, &ExternalProcessManager::onProcessError);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ExternalProcessManager::onProcessFinished);
    // Hiding the server's progress windows needs a window-event hook this platform lacks.
}

ExternalProcessManager::~ExternalProcessManager()
{
    ++m_operationGeneration;
    m_pollTimer->stop();
    m_stopTimer->stop();
    m_retryTimer->stop();
    m_state = Idle;
    m_reportPending = m_recovery = m_stopRequested = false;
    m_operationMessage.clear();
    m_restartInProgress = false;
    m_process->disconnect(this);
    // A restart hands a legacy server on to the next copy; a device server belongs to us alone.
    if (m_deviceMode || !QCoreApplication::instance() ||
        !QCoreApplication::instance()->property("restarting").toBool()) {
        stopServer();
    } else if (m_process->state() != QProcess::NotRunning) {
        static_cast<ServerProcess *>(m_process)->release();
    }
    delete m_ownerConnection;
    m_ownerConnection = nullptr;
    delete m_ownerServer;
    m_ownerServer = nullptr;
}

qint64 ExternalProcessManager::now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static qint64 msToNs(qint64 ms)
{
    return ms * 1000000LL;
}

void ExternalProcessManager::setDeviceIdentity(const QString &serial, const QString &driver)
{
    if (m_state != Idle || m_process->state() != QProcess::NotRunning) {
        reportError(QStringLiteral("Cannot change device identity while Server is running."));
        return;
    }
    m_deviceSerial = serial.trimmed();
    m_deviceDriver = driver.trimmed();
    m_deviceMode = !m_deviceSerial.isEmpty() && !m_deviceDriver.isEmpty();
    if (m_deviceSerial.isEmpty() != m_deviceDriver.isEmpty())
        reportError(QStringLiteral("Device serial and driver must be supplied together."));
    else
        m_lastError.clear();
}

bool ExternalProcessManager::beginConnect()
{
    if (m_state == Idle && m_process->state() == QProcess::NotRunning) {
        beginStart(0, false);
        return true;
    }
    reportError(QStringLiteral("Stop the current Server operation before connecting."));
    return false;
}

quint16 ExternalProcessManager::serverPort() const
{
    return m_port;
}

void ExternalProcessManager::setServerEndpoint(const QString &host, quint16 port)
{
    if (m_state != Idle)
        return;
    m_host = host;
    m_port = port;
    m_failedChecks = 0;
    m_restartInProgress = false;
    m_monitoringSuspended = false;
    if (m_serverProcessStarted && !m_watchdogTimer->isActive()) {
        m_watchdogTimer->setInterval(watchdogIntervalMs);
        m_watchdogTimer->start();
    }
}

void ExternalProcessManager::stopHealthMonitoring()
{
    m_monitoringSuspended = true;
    m_watchdogTimer->stop();
    m_retryTimer->stop();
    m_failedChecks = 0;
}

bool ExternalProcessManager::isOperationInProgress() const
{
    return m_state != Idle;
}

bool ExternalProcessManager::isManagedServerRunning() const
{
    return m_serverProcessStarted && m_process->state() != QProcess::NotRunning;
}

bool ExternalProcessManager::isRecoveryPending() const
{
    if (m_retryTimer->isActive() || m_restartInProgress || (m_recovery && m_state != Idle))
        return true;
    // Died, and the watchdog has not counted enough failed checks yet.
    return m_serverProcessStarted && !m_monitoringSuspended && m_watchdogTimer->isActive() &&
           m_process->state() == QProcess::NotRunning;
}

QString ExternalProcessManager::lastError() const
{
    return m_lastError;
}

qint64 ExternalProcessManager::serverPid() const
{
    return m_process->processId();
}

QStringList ExternalProcessManager::launchArguments(quint16 port, bool noGui)
{
    QStringList arguments{QStringLiteral("--lumetra-launch")};
    if (noGui)
        arguments << QStringLiteral("--no-gui");
    arguments << QStringLiteral("--port") << QString::number(port);
    return arguments;
}

QStringList ExternalProcessManager::deviceLaunchArguments(const QString &serial, const QString &driver,
                                                          quint16 port, const QString &settingsFile,
                                                          const QString &instanceDir,
                                                          const QString &readyFile,
                                                          const QString &ownerSocket,
                                                          const QString &factoryCalibrationDir, bool noGui)
{
    return launchArguments(port, noGui)
           << QStringLiteral("--device") << serial << QStringLiteral("--device-driver") << driver
           << QStringLiteral("--settings-file") << settingsFile << QStringLiteral("--instance-dir")
           << instanceDir << QStringLiteral("--ready-file") << readyFile << QStringLiteral("--owner-socket")
           << ownerSocket << QStringLiteral("--factory-calibration-dir") << factoryCalibrationDir;
}

bool ExternalProcessManager::isCalibrationProgressWindow(const QString &processName, const QString &title)
{
    if (processName.compare(QLatin1String("Tessorad.exe"), Qt::CaseInsensitive) != 0)
        return false;
    const QString trimmed = title.trimmed();
    return trimmed.compare(QLatin1String("Taking calibration measurement..."), Qt::CaseInsensitive) == 0 ||
           trimmed.compare(QLatin1String("Taking calibration measurements..."), Qt::CaseInsensitive) == 0;
}

void ExternalProcessManager::reportError(const QString &message)
{
    m_lastError = message;
    if (!message.isEmpty())
        qWarning().noquote() << "[ProcessManager]" << message;
}

// --- launch contract ---------------------------------------------------------------------------

bool ExternalProcessManager::prepareLaunch(quint16 port)
{
    m_lastError.clear();
    m_monitoringSuspended = false;
    if (m_process->state() != QProcess::NotRunning) {
        reportError(QStringLiteral("Managed Server process is already running."));
        return false;
    }
    const QString program = serverProgramPath();
    if (!QFileInfo::exists(program) && QStandardPaths::findExecutable(program, QStringList()).isEmpty()) {
        reportError(QStringLiteral("Server program was not found: %1").arg(program));
        return false;
    }

    QStringList arguments;
    if (m_deviceMode) {
        clearOwnerChannel();
        const QString runtimeDir = InstanceContext::instanceRuntimeDirectory();
        const QString fcDir = InstanceContext::factoryCalibrationDirectory();
        const QString readyDir =
            runtimeDir.isEmpty() ? QString() : QDir(runtimeDir).filePath(QStringLiteral("temp"));
        if (runtimeDir.isEmpty() || fcDir.isEmpty() || !QDir().mkpath(readyDir) || !QDir().mkpath(fcDir)) {
            reportError(QStringLiteral("Cannot create the instance runtime directory."));
            return false;
        }
        // Leftovers of an earlier server would pass for answers of the new one.
        QDir fc(fcDir);
        QFile::remove(fc.filePath(QStringLiteral("device-info.json")));
        const QFileInfoList stale =
            fc.entryInfoList({QStringLiteral("request-*.json"), QStringLiteral("working-*.json"),
                              QStringLiteral("result-*.json")},
                             QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &info : stale) {
            if (info.isFile() && !info.isSymLink())
                QFile::remove(info.absoluteFilePath());
        }

        const QString identity = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_readyFilePath = QDir(readyDir).filePath(QStringLiteral("server-ready-%1.json").arg(identity));
        m_ownerSocketName = QStringLiteral("lumetra-owner-%1").arg(identity);

        delete m_ownerServer;
        m_ownerServer = new QLocalServer(this);
        m_ownerServer->setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_ownerServer->listen(m_ownerSocketName)) {
            reportError(QStringLiteral("Cannot create Server ownership channel: %1")
                            .arg(m_ownerServer->errorString()));
            clearOwnerChannel();
            return false;
        }
        connect(m_ownerServer, &QLocalServer::newConnection, this,
                &ExternalProcessManager::onOwnerConnection);
        arguments =
            deviceLaunchArguments(m_deviceSerial, m_deviceDriver, port, InstanceContext::serverSettingsPath(),
                                  runtimeDir, m_readyFilePath, m_ownerSocketName, fcDir, true);
    } else {
        arguments = launchArguments(port, true);
    }

    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setWorkingDirectory(serverWorkingDirectory());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TESSORAD_ENABLE_SCPI_ADMIN"), QStringLiteral("1"));
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    return true;
}

bool ExternalProcessManager::readReadyFile(bool *found, quint16 *port, QString *error)
{
    *found = false;
    if (port)
        *port = 0;
    if (error)
        error->clear();
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (m_readyFilePath.isEmpty() || !QFileInfo::exists(m_readyFilePath))
        return false;
    QFile file(m_readyFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *found = true;
    if (file.size() > maxReadyFileBytes)
        return fail(QStringLiteral("Server ready file is invalid: %1").arg(QStringLiteral("file too large")));
    const QByteArray content = file.read(maxReadyFileBytes + 1);
    if (content.size() > maxReadyFileBytes)
        return fail(QStringLiteral("Server ready file is invalid: %1").arg(QStringLiteral("file too large")));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError
                                   ? parseError.errorString()
                                   : QStringLiteral("not a JSON object");
        return fail(QStringLiteral("Server ready file is invalid: %1").arg(reason));
    }
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("ready")) != QJsonValue(true)) {
        const QJsonValue reason = root.value(QStringLiteral("error"));
        return fail(reason.isString() ? reason.toString()
                                      : QStringLiteral("Server failed to open the selected device."));
    }
    // toInt() would wrap or truncate huge and fractional values; compare as a double first.
    const QJsonValue portValue = root.value(QStringLiteral("port"));
    const double portNumber = portValue.isDouble() ? portValue.toDouble() : 0.0;
    const bool portValid =
        portNumber >= 1.0 && portNumber <= 65535.0 && portNumber == double(qint64(portNumber));
    if (portValid && root.value(QStringLiteral("serial")).toString() == m_deviceSerial &&
        root.value(QStringLiteral("driver")).toString() == m_deviceDriver) {
        if (port)
            *port = quint16(portNumber);
        return true;
    }
    return fail(QStringLiteral("Server ready identity does not match the selected device."));
}

void ExternalProcessManager::clearOwnerChannel()
{
    if (m_ownerConnection) {
        m_ownerConnection->disconnect(this);
        m_ownerConnection->abort();
        delete m_ownerConnection;
        m_ownerConnection = nullptr;
    }
    if (m_ownerServer) {
        m_ownerServer->close();
        delete m_ownerServer;
        m_ownerServer = nullptr;
    }
    if (!m_readyFilePath.isEmpty())
        QFile::remove(m_readyFilePath);
    m_readyFilePath.clear();
    m_ownerSocketName.clear();
}

bool ExternalProcessManager::probeServer(const QString &host, quint16 port, int timeoutMs)
{
    // The probe's answer is unauthenticated TCP: only a peer on this machine may count as our
    // server, never one elsewhere that merely says "SERVER_BUSY".
    if (!isLoopbackServerHost(host))
        return false;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    bool ok = false;
    if (socket.waitForConnected(timeoutMs)) {
        socket.write("*IDN?\n", 6);
        // A busy server answers at once and closes: its line can be here before the write is
        // confirmed, and then no further data would ever come to wait for.
        const bool sent = socket.waitForBytesWritten(timeoutMs);
        if (socket.bytesAvailable() > 0 || (sent && socket.waitForReadyRead(timeoutMs))) {
            // A busy server may repeat its busy line before we read; the first line decides.
            const QByteArray bytes = socket.read(maxProbeReplyBytes).trimmed();
            const int lineEnd = bytes.indexOf('\n');
            const QString reply = QString::fromUtf8(lineEnd < 0 ? bytes : bytes.left(lineEnd)).trimmed();
            ok = reply == QLatin1String("SERVER_BUSY") || reply.startsWith(QLatin1String("Tessorad,")) ||
                 reply.startsWith(QLatin1String("Corvane,RQ-14,")) ||
                 reply.startsWith(QLatin1String("Corvane,TL-22,"));
        }
    }
    socket.abort();
    return ok;
}

// --- asynchronous start ------------------------------------------------------------------------

void ExternalProcessManager::beginStart(quint16 port, bool recovery)
{
    m_watchdogTimer->stop();
    m_retryTimer->stop();
    m_failedChecks = 0;
    m_state = Starting;
    m_reportPending = true;
    m_recovery = recovery;
    m_stopRequested = false;
    m_operationMessage.clear();
    m_lastError.clear();
    const quint64 generation = ++m_operationGeneration;
    m_requestedPort = port;
    QTimer::singleShot(0, this, [this, generation] { runPendingStart(generation); });
}

void ExternalProcessManager::runPendingStart(quint64 generation)
{
    if (generation != m_operationGeneration || m_state != Starting)
        return;
    if (!InstanceContext::isInitialized() || !InstanceContext::hasDeviceSelection()) {
        failOperation(QStringLiteral("No device is selected."));
        return;
    }
    if (!m_deviceMode || m_deviceSerial != InstanceContext::deviceSerial() ||
        m_deviceDriver != InstanceContext::deviceDriver()) {
        failOperation(QStringLiteral("Process manager device identity does not match the instance context."));
        return;
    }
    m_port = m_requestedPort;
    if (!prepareLaunch(m_requestedPort)) {
        failOperation(m_lastError);
        return;
    }
    m_deadline = now() + msToNs(startTimeoutMs);
    m_pollTimer->setInterval(pollIntervalMs);
    m_pollTimer->start();
    m_process->start(QIODevice::ReadWrite);
}

void ExternalProcessManager::failOperation(const QString &text)
{
    m_operationMessage = text;
    reportError(text);
    beginStop();
}

void ExternalProcessManager::onServerStarted()
{
    m_serverProcessStarted = true;
    serverProcessId = quint32(m_process->processId());
    qInfo().noquote() << "[Startup] Started owned Tessorad"
                      << "PID=" << m_process->processId() << "device=" << ('"' + m_deviceSerial + '"');
    if (m_state == Starting) {
        m_state = WaitingReady;
        m_deadline = now() + msToNs(readyTimeoutMs);
        pollReadiness();
    }
}

void ExternalProcessManager::takePendingOwnerConnection()
{
    if (!m_ownerConnection && m_ownerServer && m_ownerServer->hasPendingConnections())
        m_ownerConnection = m_ownerServer->nextPendingConnection();
}

void ExternalProcessManager::pollReadiness()
{
    if (m_state != Starting && m_state != WaitingReady)
        return;
    if (now() >= m_deadline) {
        failOperation(m_state == Starting
                          ? QStringLiteral("Timed out starting the Server process.")
                          : QStringLiteral("Timed out waiting for the selected device Server."));
        return;
    }
    if (m_state == Starting)
        return;
    if (m_process->state() != QProcess::Running) {
        failOperation(QStringLiteral("Server exited before reporting readiness."));
        return;
    }
    takePendingOwnerConnection();

    bool found = false;
    quint16 filePort = 0;
    QString error;
    if (readReadyFile(&found, &filePort, &error)) {
        if (!m_ownerConnection || m_ownerConnection->state() != QLocalSocket::ConnectedState)
            return;
        if (m_recovery && filePort != m_requestedPort) {
            failOperation(tr("The SCPI server could not recover its original port."));
            return;
        }
        const bool recovery = m_recovery;
        m_port = filePort;
        m_pollTimer->stop();
        m_state = Idle;
        m_reportPending = m_recovery = false;
        m_restartInProgress = m_monitoringSuspended = false;
        if (recovery) {
            m_recoveryFailures = 0;
            m_watchdogTimer->setInterval(watchdogIntervalMs);
            m_watchdogTimer->start();
            emit serverRecoveryFinished(true, tr("SCPI server restarted successfully."));
        } else {
            emit serverReadyFinished(true, QString());
        }
        return;
    }
    if (found) {
        m_operationMessage = m_lastError = error;
        if (!error.isEmpty())
            qWarning().noquote() << "[ProcessManager]" << error;
        beginStop();
    }
}

void ExternalProcessManager::onOwnerConnection()
{
    takePendingOwnerConnection();
    if (m_state == WaitingReady)
        pollReadiness();
}

void ExternalProcessManager::onProcessError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || (m_state != Starting && m_state != WaitingReady))
        return;
    failOperation(QStringLiteral("Failed to start Server: %1").arg(m_process->errorString()));
}

void ExternalProcessManager::onProcessFinished()
{
    // A watched server that ended on its own: the checks that confirm it need not wait long.
    if (m_state == Idle && m_serverProcessStarted && !m_monitoringSuspended && !m_restartInProgress &&
        m_watchdogTimer->isActive() && deadServerCheckMs < m_watchdogTimer->interval())
        m_watchdogTimer->setInterval(deadServerCheckMs);
    if (m_state == Starting || m_state == WaitingReady) {
        failOperation(QStringLiteral("Server exited before reporting readiness."));
    } else if (m_state == Stopping) {
        const quint64 generation = m_operationGeneration;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_operationGeneration && m_state == Stopping)
                finishStop();
        });
    }
}

// --- asynchronous stop -------------------------------------------------------------------------

void ExternalProcessManager::closeOwnership()
{
    // The server takes the closed channel as its cue to end, before any signal reaches it.
    if (m_ownerConnection) {
        m_ownerConnection->disconnectFromServer();
        m_ownerConnection->abort();
    }
    if (m_ownerServer)
        m_ownerServer->close();
}

void ExternalProcessManager::beginStop()
{
    ++m_operationGeneration;
    m_state = Stopping;
    m_pollTimer->stop();
    m_watchdogTimer->stop();
    m_restartInProgress = false;
    m_monitoringSuspended = true;
    m_failedChecks = 0;
    closeOwnership();
    m_stopAttempts = 0;
    m_stopTimer->start(m_process->state() != QProcess::NotRunning ? stopGraceMs : 0);
}

void ExternalProcessManager::escalateStop()
{
    if (m_state != Stopping)
        return;
    if (m_process->state() == QProcess::NotRunning) {
        finishStop();
        return;
    }
    if (m_stopAttempts == 0)
        m_process->terminate();
    else
        m_process->kill();
    ++m_stopAttempts;
    m_stopTimer->start(stopEscalationMs);
}

void ExternalProcessManager::finishStop()
{
    if (m_state != Stopping || m_process->state() != QProcess::NotRunning)
        return;
    m_stopTimer->stop();
    clearOwnerChannel();
    m_serverProcessStarted = false;
    serverProcessId = 0;
    const bool reportPending = m_reportPending;
    const bool recovery = m_recovery;
    const bool stopRequested = m_stopRequested;
    const QString message = m_operationMessage;
    m_state = Idle;
    m_reportPending = m_recovery = m_stopRequested = false;
    m_operationMessage.clear();

    // A restart that failed on its own is tried again; a cancelled one is a planned stop.
    if (reportPending && recovery && !stopRequested)
        scheduleRecoveryRetry();
    QPointer<ExternalProcessManager> alive(this);
    if (reportPending) {
        if (recovery)
            emit serverRecoveryFinished(false, message);
        else
            emit serverReadyFinished(false, message);
    }
    if (alive && stopRequested)
        emit serverStopped();
}

void ExternalProcessManager::cancelConnect()
{
    m_stopRequested = true;
    if (m_state == Stopping)
        return;
    if (m_reportPending)
        m_operationMessage = QStringLiteral("Server connection was cancelled.");
    beginStop();
}

// --- blocking start and stop -------------------------------------------------------------------

bool ExternalProcessManager::startServer(const QString &host, quint16 port, int probeTimeoutMs,
                                         const std::function<void()> &progressTick)
{
    const auto tick = [&progressTick] {
        if (progressTick)
            progressTick();
    };
    if (m_state != Idle) {
        reportError(QStringLiteral("A Server operation is already in progress."));
        return false;
    }
    tick();
    if (!InstanceContext::isInitialized()) {
        m_deviceMode = false;
        m_port = port;
        if (!isLoopbackServerHost(host)) {
            reportError(QStringLiteral("The legacy Server address must be a loopback address: %1").arg(host));
            return false;
        }
        if (probeServer(host, port, probeTimeoutMs))
            return true;
        if (!launchServerProcess(port))
            return false;
        for (int elapsed = 0; elapsed < legacyReadyTimeoutMs; elapsed += legacyProbeIntervalMs) {
            tick();
            if (probeServer(host, port, legacyProbeIntervalMs))
                return true;
            QThread::msleep(ulong(legacyProbeIntervalMs));
        }
        reportError(QStringLiteral("Timed out waiting for the legacy Server."));
        stopServer();
        return false;
    }
    if (InstanceContext::hasDeviceSelection()) {
        if (m_deviceSerial.isEmpty() && m_deviceDriver.isEmpty())
            setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
        if (!m_deviceMode || m_deviceSerial != InstanceContext::deviceSerial() ||
            m_deviceDriver != InstanceContext::deviceDriver()) {
            reportError(
                QStringLiteral("Process manager device identity does not match the instance context."));
            return false;
        }
        m_port = 0;
        if (!launchServerProcess(0))
            return false;
        if (waitForReady(readyTimeoutMs, progressTick))
            return true;
        stopServer();
        return false;
    }
    reportError(QStringLiteral("No device is selected."));
    return false;
}

bool ExternalProcessManager::launchServerProcess(quint16 port)
{
    if (m_state != Idle) {
        reportError(QStringLiteral("A Server operation is already in progress."));
        return false;
    }
    if (!prepareLaunch(port))
        return false;
    m_process->start(QIODevice::ReadWrite);
    if (!m_process->waitForStarted(startTimeoutMs)) {
        reportError(QStringLiteral("Failed to start Server: %1").arg(m_process->errorString()));
        clearOwnerChannel();
        return false;
    }
    return true;
}

bool ExternalProcessManager::waitForReady(int timeoutMs, const std::function<void()> &progressTick)
{
    const auto tick = [&progressTick] {
        if (progressTick)
            progressTick();
    };
    const qint64 start = now();
    while (timeoutMs >= 1) {
        tick();
        if (!m_ownerConnection) {
            takePendingOwnerConnection();
            if (!m_ownerConnection && m_ownerServer) {
                m_ownerServer->waitForNewConnection(pollIntervalMs);
                takePendingOwnerConnection();
            }
        }
        bool found = false;
        quint16 filePort = 0;
        QString error;
        if (readReadyFile(&found, &filePort, &error)) {
            const quint16 oldPort = m_port;
            m_port = filePort;
            if (oldPort != 0 && oldPort != filePort)
                emit serverPortChanged(filePort);
            return true;
        }
        if (found) {
            m_lastError = error;
            if (!error.isEmpty())
                qWarning().noquote() << "[ProcessManager]" << error;
            return false;
        }
        if (m_process->state() != QProcess::Running) {
            reportError(QStringLiteral("Server exited before reporting readiness."));
            return false;
        }
        tick();
        QThread::msleep(ulong(pollIntervalMs));
        if (now() - start >= msToNs(timeoutMs))
            break;
    }
    reportError(QStringLiteral("Timed out waiting for the selected device Server."));
    return false;
}

void ExternalProcessManager::stopServer()
{
    ++m_operationGeneration;
    m_pollTimer->stop();
    m_stopTimer->stop();
    m_state = Idle;
    m_reportPending = m_recovery = m_stopRequested = false;
    m_operationMessage.clear();
    m_restartInProgress = false;
    m_monitoringSuspended = true;
    m_watchdogTimer->stop();
    m_retryTimer->stop();
    closeOwnership();
    if (m_process->state() != QProcess::NotRunning) {
        if (!m_process->waitForFinished(stopGraceMs)) {
            m_process->terminate();
            if (!m_process->waitForFinished(stopEscalationMs)) {
                m_process->kill();
                m_process->waitForFinished(stopEscalationMs);
            }
        }
    }
    m_serverProcessStarted = false;
    serverProcessId = 0;
    clearOwnerChannel();
}

// --- watchdog ----------------------------------------------------------------------------------

void ExternalProcessManager::checkHealth()
{
    if (m_monitoringSuspended || !m_serverProcessStarted || m_state != Idle)
        return;
    const bool running = m_process->state() == QProcess::Running;
    if (m_restartInProgress) {
        if (running && probeServer(m_host, m_recoveryPort, legacyProbeIntervalMs)) {
            m_restartInProgress = false;
            m_recoveryFailures = 0;
            // Back to the normal pace once the restarted server answers.
            m_watchdogTimer->setInterval(watchdogIntervalMs);
            emit serverRecoveryFinished(true, tr("SCPI server restarted successfully."));
            return;
        }
        if (running && now() < m_restartDeadline)
            return;
        m_restartInProgress = false;
        const QString text = tr("Failed to restart the SCPI server.");
        reportError(text);
        stopServer();
        // A server that dies again while it restarts is restarted again, later.
        scheduleRecoveryRetry();
        emit serverRecoveryFinished(false, text);
        return;
    }
    if (running) {
        m_failedChecks = 0;
        return;
    }
    if (++m_failedChecks < 3)
        return;
    m_failedChecks = 0;
    m_recoveryPort = m_port;
    startRecovery();
}

void ExternalProcessManager::startRecovery()
{
    m_restartInProgress = true;
    if (m_deviceMode) {
        beginStart(m_recoveryPort, true);
        emit serverRecoveryStarted();
        return;
    }
    emit serverRecoveryStarted();
    stopServer();
    m_restartInProgress = true;
    m_monitoringSuspended = false;
    if (!launchServerProcess(m_recoveryPort)) {
        m_restartInProgress = false;
        scheduleRecoveryRetry();
        emit serverRecoveryFinished(false, tr("Failed to start the SCPI server process."));
        return;
    }
    // stopServer cleared these; the started notification set the process flag again. The
    // restarted server is probed at the legacy start's pace, so it is back in use soon.
    m_watchdogTimer->setInterval(legacyProbeIntervalMs);
    if (!m_watchdogTimer->isActive())
        m_watchdogTimer->start();
    m_restartDeadline = now() + msToNs(restartTimeoutMs);
}

void ExternalProcessManager::scheduleRecoveryRetry()
{
    const int shift = qMin(m_recoveryFailures, 16);
    ++m_recoveryFailures;
    const qint64 delay = qMin<qint64>(qint64(recoveryRetryBaseMs) << shift, recoveryRetryMaxMs);
    qWarning().noquote() << "[ProcessManager] Server restart failed" << m_recoveryFailures
                         << "time(s) in a row; next try in" << delay << "ms";
    m_retryTimer->start(int(delay));
}

void ExternalProcessManager::retryRecovery()
{
    // A start or stop of somebody else's came first: it owns the server now.
    if (m_state != Idle || m_process->state() != QProcess::NotRunning)
        return;
    startRecovery();
}
