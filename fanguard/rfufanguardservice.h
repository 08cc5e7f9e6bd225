/*
 * Declares a QObject that sits between one local-socket client and a TorvikFanBackend, with a
 * timer tick as a third source of events. Requests arrive as JSON objects through handleRequest,
 * handleHello and handleControl, while measured speeds and backend faults arrive through
 * onFanReading and onFanFailed. These handlers belong to one object and share its deadlines and
 * flags, so a changed member can affect socket, fan and timer handling alike.
 */
#pragma once

#include "rfudeviceprofile.h"
#include "systemdnotifier.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QJsonObject;
class QLocalServer;
class QLocalSocket;
class QLockFile;
class QTimer;
class TorvikFanBackend;

// Owns the RF unit's fan: serves one thermal-control client and falls back to the safe speed
// whenever control, telemetry, feedback or confirmation is missing or late.
class RfuFanGuardService : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaximumFrameBytes = 8192;
    // One byte above MaximumFrameBytes, so 8193 buffered bytes are already more than one permitted
    // frame.
    static constexpr int ReadBufferBytes = 8193;
    static constexpr qint64 MaximumPendingWriteBytes = 8192;
    static constexpr int TickMs = 250;
    static constexpr int RefreshMs = 1000;
    static constexpr int StopTimeBudgetMs = 25000;

    RfuFanGuardService(const RfuDeviceProfile &profile, bool simulation, QObject *parent = nullptr);
    // Defined out of line because QLockFile is only forward-declared here and the unique_ptr needs
    // the complete type to delete it.
    ~RfuFanGuardService() override;

    bool start(const QString &socketPath, bool safeOnce, QString *error = nullptr);

    // The shared writer lock of the real backend; tests point it into a temporary folder.
    void setWriterLockPath(const QString &path) { m_writerLockPath = path; }
    QString writerLockPath() const { return m_writerLockPath; }

    QString sessionId() const { return m_sessionId; }
    QString lease() const { return m_lease; }
    QString faultReason() const { return m_faultReason; }
    int requestedRpm() const { return m_requestedRpm; }
    bool isReady() const;
    TorvikFanBackend *backend() const { return m_backend; }

signals:
    // Safe-once mode only: 0 when the safe speed was confirmed, 2 when the deadline passed.
    void safeOnceFinished(int exitCode);

private:
    qint64 now() const;
    void requestSafety(const QString &reason, bool latch);
    void rejectRequest(const QString &reason);
    void requestRpm(int rpm);
    void sendStatus();
    void notify(const QByteArray &state);

    void onNewConnection();
    void onReadyRead();
    void onClientDisconnected();
    void onTick();
    // Mirrors TorvikFanBackend::reading: rpm is the measured speed and confirmedSetpoint the
    // commanded one, so the two may differ.
    void onFanReading(int rpm, int confirmedSetpoint);
    void onFanFailed(const QString &reason);
    void handleRequest(const QJsonObject &request);
    void handleHello(const QJsonObject &request);
    void handleControl(const QJsonObject &request);
    bool readingFresh(qint64 at) const;

    RfuDeviceProfile m_profile;
    TorvikFanBackend *m_backend = nullptr;
    QLocalServer *m_server = nullptr;
    // QPointer becomes null by itself once the socket is destroyed, so test it before use.
    QPointer<QLocalSocket> m_client;
    std::unique_ptr<QLockFile> m_lock;
    SystemdNotifier m_notifier;
    bool m_notifierLoaded = false;
    QTimer *m_tick = nullptr;
    QTimer *m_safeOnceDeadline = nullptr;
    QByteArray m_receiveBuffer;
    QElapsedTimer m_clock;

    QString m_socketPath;
    QString m_writerLockPath = QStringLiteral("/run/lumetra-rfu/fan-writer.lock");
    QString m_sessionId;
    QString m_lease;
    QString m_telemetrySession;
    QString m_faultReason;

    quint64 m_commandSequence = 0;
    quint64 m_progress = 0;
    quint64 m_sampleSequence = 0;
    double m_sampleTemperatureC = 0.0;
    int m_freshSamples = 0;
    int m_backendFailures = 0;

    // Starts at -1 rather than 0, because 0 is a possible elapsed time.
    qint64 m_leaseDeadline = -1;
    qint64 m_sampleExpiry = -1;
    qint64 m_lastReading = -1;
    qint64 m_lastRequest = -1;
    qint64 m_unconfirmedSince = -1;
    qint64 m_spinUpHoldDeadline = -1;
    qint64 m_fanOffSince = -1;
    qint64 m_nextRefresh = 0;

    int m_lastMeasuredRpm = 0;
    // Negative means no speed yet, as in the backend, since 0 would be a speed.
    int m_requestedRpm = -1;

    bool m_simulation = false;
    bool m_safeOnce = false;
    bool m_safeConfirmed = false;
    // Starts true while m_safeConfirmed starts false, so a new object begins with the safe speed
    // unconfirmed.
    bool m_safeUnconfirmed = true;
    bool m_controlActive = false;
    bool m_stopUsed = false;
    bool m_spinUpPending = false;
    bool m_retryUsed = false;
    bool m_retryExhausted = false;
};
