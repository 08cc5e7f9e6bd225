/*
 * Runs an external program, one process at a time, to set a fan speed and read it back. A new
 * target starts a set command; its clean exit confirms the speed and starts a read, whose result
 * goes out through reading(). Requests made meanwhile only change m_pending, which is picked up
 * afterwards. A failure latches m_failed and blocks further commands until forceSafe() is used.
 */
#include "torvikfanbackend.h"

#include <QRegularExpression>
#include <QTimer>

TorvikFanBackend::TorvikFanBackend(const RfuDeviceProfile &profile, bool simulation, QObject *parent)
    : QObject(parent), m_profile(profile), m_process(new QProcess(this)), m_commandTimer(new QTimer(this)),
      m_simulation(simulation)
{
    m_commandTimer->setSingleShot(true);
    m_process->setReadChannel(QProcess::StandardOutput);
    connect(m_commandTimer, &QTimer::timeout, this, &TorvikFanBackend::onTimeout);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &TorvikFanBackend::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &TorvikFanBackend::onProcessError);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &TorvikFanBackend::onStandardOutput);
    // Discards error output as it arrives, so it does not pile up in QProcess's buffer.
    connect(m_process, &QProcess::readyReadStandardError, this,
            [this] { m_process->readAllStandardError(); });
}

TorvikFanBackend::~TorvikFanBackend()
{
    // Never leave a fan command running behind us.
    if (m_process->state() != QProcess::NotRunning) {
        // Disconnected first, so that waitForFinished() cannot call slots of an object being
        // destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

bool TorvikFanBackend::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

void TorvikFanBackend::requestRpm(int rpm)
{
    m_pending = rpm;
    if (!m_failed && !isRunning())
        issueCommand(m_pending != m_confirmed);
}

void TorvikFanBackend::refresh()
{
    if (!m_failed && m_pending >= 0 && !isRunning())
        issueCommand(m_pending != m_confirmed);
}

void TorvikFanBackend::forceSafe()
{
    m_pending = m_profile.MaximumRpm;
    // Forgets the old confirmation, so confirmedRpm() gives -1 until a new set command succeeds.
    m_confirmed = -1;
    if (!isRunning()) {
        m_failed = false;
        issueCommand(true);
    } else {
        // The running command is left to end or time out; onFinished then drops its result and
        // sets the maximum speed.
        m_restartAfterFinish = true;
    }
}

bool TorvikFanBackend::isCommandOverdue() const
{
    // The command timer kills at CommandTimeoutMs, so this turns true only if the process outlives
    // that by the grace time: with a timeout of 3000 ms, after 4000 ms.
    return isRunning() && m_commandClock.isValid() &&
           m_commandClock.elapsed() > qint64(m_profile.CommandTimeoutMs) + OverdueGraceMs;
}

void TorvikFanBackend::issueCommand(bool set)
{
    if (m_pending < 0 || m_failed || isRunning())
        return;
    m_setPhase = set;
    // Snapshot of the target, because m_pending may change while the process runs.
    m_commanded = m_pending;
    if (m_simulation) {
        m_confirmed = m_pending;
        const int rpm = m_pending;
        // Deferred to the event loop, so listeners are not called from inside requestRpm().
        QTimer::singleShot(0, this, [this, rpm] { emit reading(rpm, rpm); });
        return;
    }
    m_aborted = false;
    m_commandClock.restart();
    const QStringList arguments =
        set ? QStringList{QStringLiteral("--set-fan-rpm"), QString::number(m_pending)}
            : QStringList{QStringLiteral("--fan-rpm")};
    m_process->start(m_profile.BackendProgram, arguments, QIODevice::ReadWrite);
    m_commandTimer->start(m_profile.CommandTimeoutMs);
}

void TorvikFanBackend::fail(const QString &reason)
{
    if (m_failed)
        return;
    // Set before emitting: a listener may call forceSafe() directly, and its cleared flag must not
    // be overwritten afterwards.
    m_failed = true;
    emit failed(reason);
}

void TorvikFanBackend::onTimeout()
{
    if (!isRunning())
        return;
    m_aborted = true;
    m_process->kill();
    fail(QStringLiteral("Fan command timed out; output unconfirmed"));
}

void TorvikFanBackend::onStandardOutput()
{
    if (m_aborted || m_process->bytesAvailable() <= MaximumOutputBytes)
        return;
    m_aborted = true;
    m_process->kill();
    fail(QStringLiteral("Fan output exceeds limit"));
}

void TorvikFanBackend::onProcessError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return; // crashes and kills arrive through finished
    m_commandTimer->stop();
    // A process that never started emits no finished signal, so the waiting restart ends here.
    // Clearing m_failed lets fail() report again instead of returning early.
    if (m_restartAfterFinish) {
        m_restartAfterFinish = false;
        m_failed = false;
    }
    fail(QStringLiteral("Fan command failed to start: ") + m_process->errorString());
}

void TorvikFanBackend::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_commandTimer->stop();
    if (m_restartAfterFinish) {
        m_restartAfterFinish = false;
        m_failed = false;
        m_process->readAll();
        issueCommand(true);
        return;
    }
    if (m_aborted || m_failed) {
        m_process->readAll();
        return;
    }
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        m_process->readAll();
        fail(QStringLiteral("Fan command exited unsuccessfully"));
        return;
    }
    const QByteArray output = m_process->readAll();
    if (output.size() > MaximumOutputBytes) {
        fail(QStringLiteral("Fan output exceeds limit"));
        return;
    }
    if (m_setPhase) {
        m_confirmed = m_commanded;
        // Reads back only if the target is unchanged. If 2000 was just set and 3000 is now
        // pending, another set command runs first.
        if (m_pending >= 0)
            issueCommand(m_pending != m_confirmed);
        return;
    }

    // Anchored, so extra text around the number is rejected; the profile's pattern must capture
    // the digits in group 1.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(m_profile.RpmReadPattern));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(output).trimmed());
    bool ok = false;
    const int rpm = match.hasMatch() ? match.captured(1).toInt(&ok, 10) : -1;
    // Widened to 64 bits so the sum cannot overflow. With a maximum of 6000 and a tolerance of
    // 200, 6200 passes and 6201 fails.
    if (!ok || rpm < 0 || qint64(rpm) > qint64(m_profile.MaximumRpm) + m_profile.RpmTolerance) {
        fail(QStringLiteral("Fan RPM response is invalid"));
        return;
    }
    emit reading(rpm, m_commanded);
    // The service may have asked for a new speed while we were reporting.
    if (!m_failed && m_pending >= 0 && m_pending != m_confirmed && !isRunning())
        issueCommand(true);
}
