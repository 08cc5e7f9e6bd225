#ifndef LUMETRA_RUNTIME_EXTERNALPROCESSMANAGER_H
#define LUMETRA_RUNTIME_EXTERNALPROCESSMANAGER_H

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QTimer;

// Where the measurement server lives: "../server" beside the program folder.
QString serverProgramPath();
QString serverWorkingDirectory();
QStringList discoveryArguments();
// Replaces the server program (tests, portable set-ups); an empty text restores the default.
void setServerProgramPathOverride(const QString &path);

// Process id of the running managed server, 0 when there is none.
extern std::atomic<quint32> serverProcessId;

// Owns the measurement server process: launches it for the selected instrument, waits for its
// readiness, restarts it when it dies and stops it in order.
class ExternalProcessManager : public QObject
{
    Q_OBJECT
public:
    enum ServerOperationState : quint32 { Idle = 0, Starting = 1, WaitingReady = 2, Stopping = 3 };

    explicit ExternalProcessManager(QObject *parent = nullptr);
    ~ExternalProcessManager() override;

    virtual bool beginConnect();
    virtual void cancelConnect();
    virtual quint16 serverPort() const;

    void setDeviceIdentity(const QString &serial, const QString &driver);
    bool startServer(const QString &host, quint16 port, int probeTimeoutMs,
                     const std::function<void()> &progressTick = {});
    void setServerEndpoint(const QString &host, quint16 port);
    void stopHealthMonitoring();
    void stopServer();
    bool isOperationInProgress() const;
    bool isManagedServerRunning() const;
    // The watchdog owns a server that died: it is about to restart it, restarting it, or
    // waiting out the back-off before the next try. Nobody else should start one meanwhile.
    bool isRecoveryPending() const;
    QString lastError() const;
    ServerOperationState operationState() const { return m_state; }
    bool isDeviceMode() const { return m_deviceMode; }
    QString readyFilePath() const { return m_readyFilePath; }
    QString ownerSocketName() const { return m_ownerSocketName; }
    qint64 serverPid() const;

    static QStringList launchArguments(quint16 port, bool noGui);
    static QStringList deviceLaunchArguments(const QString &serial, const QString &driver, quint16 port,
                                             const QString &settingsFile, const QString &instanceDir,
                                             const QString &readyFile, const QString &ownerSocket,
                                             const QString &factoryCalibrationDir, bool noGui);
    static bool isCalibrationProgressWindow(const QString &processName, const QString &title);
    bool probeServer(const QString &host, quint16 port, int timeoutMs);

    bool prepareLaunch(quint16 port);
    bool readReadyFile(bool *found, quint16 *port = nullptr, QString *error = nullptr);
    void clearOwnerChannel();

    // Waits of the start, readiness, stop and watchdog sequences; members so tests can shorten them.
    int startTimeoutMs = 3000;
    int readyTimeoutMs = 10000;
    int pollIntervalMs = 50;
    int stopGraceMs = 1000;
    int stopEscalationMs = 3000;
    int watchdogIntervalMs = 2000;
    int legacyProbeIntervalMs = 200;
    int legacyReadyTimeoutMs = 10000;
    int restartTimeoutMs = 10000;
    // A failed restart is tried again after this, doubled with every further failure up to
    // the maximum; a restart that succeeds starts the count again.
    int recoveryRetryBaseMs = 1000;
    int recoveryRetryMaxMs = 8000;
    // Once the process is seen to end, the watchdog counts its failed checks at this pace.
    int deadServerCheckMs = 500;

signals:
    void serverRecoveryStarted();
    void serverRecoveryFinished(bool ok, const QString &message);
    void serverPortChanged(quint16 port);
    void serverReadyFinished(bool ok, const QString &message);
    void serverStopped();

private:
    void beginStart(quint16 port, bool recovery);
    void runPendingStart(quint64 generation);
    void failOperation(const QString &text);
    void onServerStarted();
    void pollReadiness();
    void onOwnerConnection();
    void onProcessError(QProcess::ProcessError error);
    void onProcessFinished();
    void beginStop();
    void escalateStop();
    void finishStop();
    void checkHealth();
    void startRecovery();
    void scheduleRecoveryRetry();
    void retryRecovery();
    bool launchServerProcess(quint16 port);
    bool waitForReady(int timeoutMs, const std::function<void()> &progressTick);
    void reportError(const QString &message);
    void takePendingOwnerConnection();
    void closeOwnership();
    qint64 now() const;

    QProcess *m_process = nullptr;
    ServerOperationState m_state = Idle;
    QTimer *m_pollTimer = nullptr;
    QTimer *m_stopTimer = nullptr;
    qint64 m_deadline = 0;
    quint64 m_operationGeneration = 0;
    quint16 m_requestedPort = 0;
    quint32 m_stopAttempts = 0;
    bool m_reportPending = false;
    bool m_recovery = false;
    bool m_stopRequested = false;
    QString m_operationMessage;
    QLocalServer *m_ownerServer = nullptr;
    QLocalSocket *m_ownerConnection = nullptr;
    bool m_serverProcessStarted = false;
    bool m_deviceMode = false;
    QString m_deviceSerial;
    QString m_deviceDriver;
    QString m_readyFilePath;
    QString m_ownerSocketName;
    QString m_lastError;
    QTimer *m_watchdogTimer = nullptr;
    QString m_host;
    qint32 m_failedChecks = 0;
    bool m_restartInProgress = false;
    bool m_monitoringSuspended = false;
    quint16 m_port = 19542;
    quint16 m_recoveryPort = 0;
    qint64 m_restartDeadline = 0;
    QTimer *m_retryTimer = nullptr;
    int m_recoveryFailures = 0;
};

#endif
