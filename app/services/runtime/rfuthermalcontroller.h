#ifndef LUMETRA_RUNTIME_RFUTHERMALCONTROLLER_H
#define LUMETRA_RUNTIME_RFUTHERMALCONTROLLER_H

#include "device/rfuthermalreply.h"
#include "rfudeviceprofile.h"
#include "runtime/rfuthermalcontrolcore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <future>
#include <memory>
#include <optional>

class QJsonObject;
class QLocalSocket;
class QTimer;
class VnaAsyncConfigurator;

struct RfuThermalConfig
{
    bool enabled = false;
    double targetC = 45.0;
    RfuDeviceProfile profile;
};

// The main program's side of the fan guard: fetches the RF unit's temperature through the
// device worker, holds a control lease from the guard over its local socket, runs the control
// law on every tick and gives the fan back whenever anything is doubtful.
class RfuThermalController : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaximumLineBytes = 8192;
    static constexpr int ReadBufferBytes = 8193;
    static constexpr int TelemetryIntervalMs = 2000;

    RfuThermalController(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);
    ~RfuThermalController() override;

    void start();
    void stop();

    // The installation's settings file; tests point it elsewhere before start().
    void setConfigurationPath(const QString &path) { m_configPath = path; }
    QString configurationPath() const { return m_configPath; }
    static QString defaultConfigurationPath();
    // Read from the configuration: the guard's socket and the validated device profile.
    QString socketPath() const { return m_socketPath; }
    QString profilePath() const { return m_profilePath; }

    bool isRunning() const { return m_running; }
    bool isGuardFaulted() const { return m_guardFaulted; }
    QString lease() const { return m_lease; }
    QString lastStatusText() const { return m_lastStatusText; }
    RfuThermalState coreState() const;

    // Ticks must stay well inside the core's gap limit (the smallest of the profile's sample
    // age, feedback age and lease).
    int tickIntervalMs = 500;

    static bool parseSample(const QByteArray &reply, RfuThermalSample *sample);
    static QJsonObject encodeSample(const RfuThermalSample &sample);
    // The guard's status line, accepted only from a real (not simulated) guard of this device.
    static bool acceptGuardStatus(const QJsonObject &message, const RfuDeviceProfile &profile);

signals:
    void statusReported(const QString &text);

private:
    bool readThermalConfig(QString *error);
    void reportStatus(const QString &state, const QString &reason);
    void releaseLease();
    void sendGuardMessage(const QJsonObject &message);
    void controlTick();
    void onGuardData();
    void onGuardDisconnected();
    void onConnectionStateChanged(bool connected);
    qint64 now() const { return m_monotonic.elapsed(); }

    VnaAsyncConfigurator *m_configurator = nullptr;
    RfuThermalConfig m_config;
    std::unique_ptr<RfuThermalControlCore> m_core;
    RfuThermalSample m_sample;
    RfuGuardStatus m_guardStatus;
    std::optional<std::future<RfuThermal::TelemetryReply>> m_pendingTelemetry;
    QLocalSocket *m_guardSocket = nullptr;
    QTimer *m_controlTimer = nullptr;
    QByteArray m_receiveBuffer;
    QString m_guardSession;
    QString m_lease;
    QString m_lastReleasedLease;
    QString m_lastStatusText;
    quint64 m_telemetryEpoch = 0;
    quint64 m_requestEpoch = 0;
    quint64 m_controlSequence = 0;
    quint64 m_lastLoggedSequence = 0;
    QString m_lastLoggedSession;
    qint64 m_sampleReceivedAt = 0;
    qint64 m_statusReceivedAt = 0;
    qint64 m_nextTelemetryAt = 0;
    bool m_running = false;
    bool m_guardFaulted = false;
    QElapsedTimer m_monotonic;
    QString m_configPath;
    QString m_socketPath;
    QString m_profilePath;
};

#endif
