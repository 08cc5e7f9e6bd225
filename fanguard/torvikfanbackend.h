#pragma once

#include "rfudeviceprofile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>

class QTimer;

// Sets and reads the fan speed by running the fan-control program once per command.
class TorvikFanBackend : public QObject
{
    Q_OBJECT
public:
    // Output of a single command is capped; anything larger is treated as a fault.
    static constexpr qint64 MaximumOutputBytes = 8192;
    static constexpr int OverdueGraceMs = 1000;

    TorvikFanBackend(const RfuDeviceProfile &profile, bool simulation, QObject *parent = nullptr);
    ~TorvikFanBackend() override;

    void requestRpm(int rpm);
    void refresh();
    void forceSafe();
    bool isCommandOverdue() const;

    bool isRunning() const;
    int pendingRpm() const { return m_pending; }
    int confirmedRpm() const { return m_confirmed; }

signals:
    void reading(int rpm, int confirmedSetpoint);
    void failed(const QString &reason);

private:
    void issueCommand(bool set);
    void fail(const QString &reason);
    void onTimeout();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);
    void onStandardOutput();

    RfuDeviceProfile m_profile;
    QProcess *m_process = nullptr;
    QTimer *m_commandTimer = nullptr;
    QElapsedTimer m_commandClock;
    int m_pending = -1;
    int m_confirmed = -1;
    int m_commanded = -1;
    bool m_simulation = false;
    bool m_setPhase = false;
    bool m_failed = false;
    bool m_aborted = false;
    bool m_restartAfterFinish = false;
};
