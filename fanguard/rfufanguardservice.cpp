/*
 * Guards one fan on behalf of at most one local client and falls back to full speed when a rule is
 * broken. start() takes the writer lock, opens the socket and requests maximum RPM; a confirmed
 * reading at that speed makes the guard ready, and hello then grants a lease. Control frames pass
 * through handleRequest and handleControl to requestRpm, while backend readings and the tick check
 * that the fan follows. Breaches meet in requestSafety, which drops the lease. Times are
 * milliseconds on one monotonic clock, and -1 means not set.
 */
#include "rfufanguardservice.h"

#include "torvikfanbackend.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QUuid>
#include <cmath>
#include <limits>

namespace {

const QString kHello = QStringLiteral("hello");
const QString kControl = QStringLiteral("control");
const QString kRelease = QStringLiteral("release");

const QString kUnsupported = QStringLiteral("Unsupported protocol");
const QString kInvalidLease = QStringLiteral("Invalid or expired control lease");
const QString kViolatesBounds = QStringLiteral("Control request violates safety bounds");
const QString kIdentityChanged = QStringLiteral("Device session or sample identity changed");
const QString kSampleExpired = QStringLiteral("Temperature sample expired");
const QString kUnsafeStop = QStringLiteral("Unsafe stop or spin-up request");
const QString kFrameTooLarge = QStringLiteral("IPC frame too large");
const QString kMalformed = QStringLiteral("Malformed IPC frame");

constexpr int kMaximumSampleTextLength = 256;
constexpr double kMaximumSampleAgeField = 3600000.0;

// Unsigned 64-bit counters travel as non-empty strings of decimal digits.
bool parseCounter(const QJsonValue &value, quint64 *out)
{
    // A JSON number is read as a double, which is exact only up to 9007199254740992, so a larger
    // counter could lose digits.
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    const quint64 v = text.toULongLong(&ok, 10);
    if (!ok)
        return false;
    *out = v;
    return true;
}

bool isWholeNumber(double v)
{
    return std::isfinite(v) && std::floor(v) == v;
}

struct Sample
{
    bool valid = false;
    QString serial;
    QString session;
    double temperatureC = 0.0;
    qint64 ageMs = 0;
    quint64 sequence = 0;
};

// Checks shape and general limits only; the device limits belong to handleControl. Fields are
// filled along the way, so the sample must be ignored after false. Sequence 0 is refused, and
// valid=false still parses.
bool parseSample(const QJsonValue &value, Sample *sample)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    const QJsonValue valid = o.value(QLatin1String("valid"));
    const QJsonValue serial = o.value(QLatin1String("serial"));
    const QJsonValue session = o.value(QLatin1String("session"));
    const QJsonValue temperature = o.value(QLatin1String("temperatureC"));
    const QJsonValue age = o.value(QLatin1String("ageMs"));
    if (!valid.isBool() || !serial.isString() || !session.isString() || !temperature.isDouble() ||
        !age.isDouble())
        return false;
    sample->valid = valid.toBool();
    sample->serial = serial.toString();
    sample->session = session.toString();
    if (sample->serial.isEmpty() || sample->serial.size() > kMaximumSampleTextLength ||
        sample->session.isEmpty() || sample->session.size() > kMaximumSampleTextLength)
        return false;
    sample->temperatureC = temperature.toDouble();
    if (!std::isfinite(sample->temperatureC))
        return false;
    const double ageMs = age.toDouble();
    if (!isWholeNumber(ageMs) || ageMs < 0 || ageMs > kMaximumSampleAgeField)
        return false;
    sample->ageMs = qint64(ageMs);
    return parseCounter(o.value(QLatin1String("sequence")), &sample->sequence) && sample->sequence != 0;
}

} // namespace

RfuFanGuardService::RfuFanGuardService(const RfuDeviceProfile &profile, bool simulation, QObject *parent)
    : QObject(parent), m_profile(profile), m_backend(new TorvikFanBackend(profile, simulation, this)),
      m_server(new QLocalServer(this)), m_tick(new QTimer(this)), m_simulation(simulation)
{
    m_tick->setInterval(TickMs);
    connect(m_server, &QLocalServer::newConnection, this, &RfuFanGuardService::onNewConnection);
    connect(m_tick, &QTimer::timeout, this, &RfuFanGuardService::onTick);
    connect(m_backend, &TorvikFanBackend::reading, this, &RfuFanGuardService::onFanReading);
    connect(m_backend, &TorvikFanBackend::failed, this, &RfuFanGuardService::onFanFailed);
}

RfuFanGuardService::~RfuFanGuardService()
{
    m_tick->stop();
    if (m_client) {
        // abort() can emit disconnected at once; the signal is cut first so that no slot runs on
        // an object being destroyed.
        m_client->disconnect(this);
        m_client->abort();
    }
    m_server->close();
    if (m_lock)
        m_lock->unlock();
}

// Returns 0 until start() starts the clock, so stored times are never negative and -1 is free to
// mean unset.
qint64 RfuFanGuardService::now() const
{
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

// No method here clears m_faultReason, so a latched fault keeps the guard from becoming ready
// again.
bool RfuFanGuardService::isReady() const
{
    return m_safeConfirmed && !m_safeUnconfirmed && m_faultReason.isEmpty();
}

bool RfuFanGuardService::readingFresh(qint64 at) const
{
    return m_lastReading >= 0 && at - m_lastReading <= m_profile.MaximumFeedbackAgeMs;
}

bool RfuFanGuardService::start(const QString &socketPath, bool safeOnce, QString *error)
{
    auto failWith = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    m_socketPath = socketPath;
    m_safeOnce = safeOnce;

    // A command timeout of 1000 and settling of 8000 give 13000 ms, which also serves as the
    // --safe-once deadline. The 64-bit sum cannot overflow.
    const qint64 recoveryMs = 5 * qint64(m_profile.CommandTimeoutMs) + qint64(m_profile.SettlingMs);
    if (recoveryMs > StopTimeBudgetMs)
        return failWith(QStringLiteral("Recovery deadlines exceed the service stop-time budget"));

    if (socketPath.isEmpty() || !QDir().mkpath(QFileInfo(socketPath).absolutePath()))
        return failWith(QStringLiteral("Cannot create guard runtime directory"));

    // A simulation locks beside its own socket, so it does not compete with a real guard for the
    // shared lock.
    const QString lockPath = m_simulation ? socketPath + QStringLiteral(".lock") : m_writerLockPath;
    if (!QDir().mkpath(QFileInfo(lockPath).absolutePath()))
        return failWith(QStringLiteral("Cannot create shared fan writer lock directory"));
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Zero turns off expiry by age; otherwise a guard that runs for long could lose its lock to a
    // second one.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return failWith(QStringLiteral("Another fan writer owns the guard lock"));
    m_lock = std::move(lock);

    if (!safeOnce) {
        if (!m_simulation) {
            if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET") || qEnvironmentVariableIsEmpty("WATCHDOG_USEC"))
                return failWith(QStringLiteral("Real guard requires a supervised systemd watchdog service"));
            if (!m_notifier.load())
                return failWith(QStringLiteral("Cannot load systemd watchdog notification support"));
            m_notifierLoaded = true;
        } else {
            // A simulated guard still tells a supervising manager when it is up.
            m_notifierLoaded = m_notifier.load();
        }
        // A socket file left by a crash would make listen() fail. It is removed only after the
        // lock is held, so a second guard with the same lock stops before reaching this.
        QLocalServer::removeServer(socketPath);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server->listen(socketPath))
            return failWith(m_server->errorString());
    }

    m_sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Must precede requestRpm, which stamps its deadlines from this clock.
    m_clock.start();
    m_tick->start();
    requestRpm(m_profile.MaximumRpm);

    if (m_notifierLoaded && m_notifier.notify(QByteArrayLiteral("READY=1")) < 1)
        return failWith(QStringLiteral("Systemd readiness notification failed"));

    if (safeOnce) {
        m_safeOnceDeadline = new QTimer(this);
        m_safeOnceDeadline->setSingleShot(true);
        connect(m_safeOnceDeadline, &QTimer::timeout, this, [this] {
            qCritical("[RFU_GUARD] safety recovery could not confirm fan RPM");
            emit safeOnceFinished(2);
        });
        m_safeOnceDeadline->start(int(recoveryMs));
    }
    return true;
}

void RfuFanGuardService::requestRpm(int rpm)
{
    if (rpm == m_requestedRpm)
        return;
    if (m_requestedRpm == 0 && rpm > 0) {
        m_spinUpPending = true;
        m_spinUpHoldDeadline = -1;
    }
    m_requestedRpm = rpm;
    qInfo("[RFU_GUARD] RPM requested; unconfirmed=%d", rpm);
    const qint64 t = now();
    m_lastRequest = t;
    // The oldest open request keeps its time, so changing the speed again does not postpone the
    // deadline. With SettlingMs 5000, requests at 1000 and 4000 both fall due after 6000.
    if (m_unconfirmedSince < 0)
        m_unconfirmedSince = t;
    if (rpm == 0) {
        // Nothing here clears this flag: once the fan has left 0, another stop is refused.
        m_stopUsed = true;
        m_fanOffSince = t;
    } else {
        m_fanOffSince = -1;
    }
    m_backend->requestRpm(rpm);
}

void RfuFanGuardService::requestSafety(const QString &reason, bool latch)
{
    // A later fault does not replace the first reason. Without latch, the guard can become ready
    // again after full speed is confirmed.
    if (latch && m_faultReason.isEmpty())
        m_faultReason = reason;
    // Cleared before sendStatus(), which calls back here if it drops the client while a lease is
    // still set.
    m_lease.clear();
    m_leaseDeadline = -1;
    m_controlActive = false;
    m_safeUnconfirmed = true;
    m_stopUsed = true;
    // requestRpm would ignore an unchanged speed, so a refresh is asked for instead, and a
    // confirmation deadline already running is not extended.
    if (m_requestedRpm == m_profile.MaximumRpm) {
        m_backend->refresh();
    } else {
        requestRpm(m_profile.MaximumRpm);
        // Unlike a normal change, the switch to full speed gets a whole settling time of its own.
        m_unconfirmedSince = now();
    }
    qWarning().noquote() << "[RFU_GUARD] safety requested:" << reason;
    sendStatus();
}

void RfuFanGuardService::rejectRequest(const QString &reason)
{
    requestSafety(reason, true);
    QLocalSocket *socket = m_client;
    // With m_client cleared, onClientDisconnected only deletes the socket, and later bytes from it
    // are discarded.
    m_client = nullptr;
    m_receiveBuffer.clear();
    if (socket) {
        // The status is flushed before the connection goes down.
        socket->disconnectFromServer();
    }
}

void RfuFanGuardService::sendStatus()
{
    if (!m_client || m_client->state() != QLocalSocket::ConnectedState)
        return;
    if (m_client->bytesToWrite() > MaximumPendingWriteBytes) {
        // A client that does not read must not make us buffer without bound.
        QLocalSocket *socket = m_client;
        // abort() can emit disconnected at once, so m_client is cleared first to keep that slot
        // from running the safety path as well.
        m_client = nullptr;
        m_receiveBuffer.clear();
        socket->abort();
        if (!m_lease.isEmpty())
            requestSafety(QStringLiteral("Client disconnected"), false);
        return;
    }
    const qint64 t = now();
    QJsonObject status;
    status.insert(QStringLiteral("version"), 1);
    status.insert(QStringLiteral("type"), QStringLiteral("status"));
    status.insert(QStringLiteral("session"), m_sessionId);
    status.insert(QStringLiteral("lease"), m_lease);
    status.insert(QStringLiteral("serial"), m_profile.DeviceSerial);
    status.insert(QStringLiteral("commandSequence"), QString::number(m_commandSequence));
    status.insert(QStringLiteral("requestedRpm"), m_requestedRpm);
    status.insert(QStringLiteral("ready"), isReady());
    status.insert(QStringLiteral("rpmValid"), readingFresh(t));
    status.insert(QStringLiteral("rpm"), m_lastMeasuredRpm);
    status.insert(QStringLiteral("ageMs"), m_lastReading < 0 ? qint64(-1) : t - m_lastReading);
    status.insert(QStringLiteral("fault"), !m_faultReason.isEmpty());
    status.insert(QStringLiteral("reason"), m_faultReason);
    status.insert(QStringLiteral("simulation"), m_simulation);
    m_client->write(QJsonDocument(status).toJson(QJsonDocument::Compact) + '\n');
}

void RfuFanGuardService::notify(const QByteArray &state)
{
    if (m_notifierLoaded)
        m_notifier.notify(state);
}

void RfuFanGuardService::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_client) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_client = socket;
        m_receiveBuffer.clear();
        socket->setReadBufferSize(ReadBufferBytes);
        connect(socket, &QLocalSocket::readyRead, this, &RfuFanGuardService::onReadyRead);
        connect(socket, &QLocalSocket::disconnected, this, &RfuFanGuardService::onClientDisconnected);
        sendStatus();
    }
}

void RfuFanGuardService::onReadyRead()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket || socket != m_client) {
        if (socket)
            socket->readAll(); // a rejected client's late bytes are not ours to act on
        return;
    }
    m_receiveBuffer.append(socket->readAll());
    // handleRequest can drop the client, after which the remaining frames must not be processed.
    while (m_client == socket) {
        const int end = m_receiveBuffer.indexOf('\n');
        if (end < 0) {
            if (m_receiveBuffer.size() > MaximumFrameBytes)
                rejectRequest(kFrameTooLarge);
            return;
        }
        if (end > MaximumFrameBytes) {
            rejectRequest(kFrameTooLarge);
            return;
        }
        const QByteArray frame = m_receiveBuffer.left(end);
        // The frame is taken out before it is handled, because a handler may clear the buffer.
        m_receiveBuffer.remove(0, end + 1);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(frame, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            rejectRequest(kMalformed);
            return;
        }
        handleRequest(document.object());
    }
}

void RfuFanGuardService::onClientDisconnected()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (socket && socket == m_client) {
        m_client = nullptr;
        m_receiveBuffer.clear();
        if (!m_lease.isEmpty())
            requestSafety(QStringLiteral("Client disconnected"), false);
    }
    if (socket)
        socket->deleteLater();
}

void RfuFanGuardService::handleRequest(const QJsonObject &request)
{
    const QJsonValue version = request.value(QLatin1String("version"));
    if (!version.isDouble() || version.toDouble() != 1.0) {
        rejectRequest(kUnsupported);
        return;
    }
    const QJsonValue type = request.value(QLatin1String("type"));
    if (type.isString() && type.toString() == kHello) {
        handleHello(request);
        return;
    }
    const QJsonValue session = request.value(QLatin1String("session"));
    const QJsonValue lease = request.value(QLatin1String("lease"));
    // The empty check is needed because a frame carrying an empty lease would otherwise equal a
    // cleared m_lease.
    if (m_lease.isEmpty() || !session.isString() || session.toString() != m_sessionId || !lease.isString() ||
        lease.toString() != m_lease) {
        rejectRequest(kInvalidLease);
        return;
    }
    if (type.isString() && type.toString() == kRelease) {
        requestSafety(QStringLiteral("Control released"), false);
        return;
    }
    if (type.isString() && type.toString() == kControl) {
        handleControl(request);
        return;
    }
    rejectRequest(kViolatesBounds);
}

// A refused hello is no breach: the client only gets a status, whose lease is empty if none is
// held. A second hello during a lease returns the current lease without renewing it.
void RfuFanGuardService::handleHello(const QJsonObject &request)
{
    const QJsonValue serial = request.value(QLatin1String("serial"));
    if (m_lease.isEmpty() && isReady() && m_unconfirmedSince < 0 && m_faultReason.isEmpty() &&
        serial.isString() && serial.toString() == m_profile.DeviceSerial) {
        m_lease = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Command counters restart with each lease, so the first frame may carry 1. Telemetry
        // session and sample sequence carry over, and a stop needs two new samples under this
        // lease.
        m_commandSequence = 0;
        m_progress = 0;
        m_freshSamples = 0;
        m_controlActive = false;
        m_leaseDeadline = now() + m_profile.LeaseMs;
    }
    sendStatus();
}

// Checks the whole frame using local copies and stores them only at the end, so a rejected frame
// leaves no trace in the counters or sample fields. Acceptance renews the lease.
void RfuFanGuardService::handleControl(const QJsonObject &request)
{
    const qint64 t = now();

    quint64 sequence = 0;
    quint64 progress = 0;
    Sample sample;
    const QJsonValue targetValue = request.value(QLatin1String("targetC"));
    const QJsonValue rpmValue = request.value(QLatin1String("rpm"));
    const QJsonValue stateValue = request.value(QLatin1String("state"));
    const double targetC = targetValue.toDouble(std::numeric_limits<double>::quiet_NaN());
    const double rpmNumber = rpmValue.toDouble(std::numeric_limits<double>::quiet_NaN());
    // Order matters inside the chain: parseSample must succeed before the sample is examined. Both
    // counters must rise strictly, so a repeated frame is refused.
    const bool boundsOk =
        parseCounter(request.value(QLatin1String("sequence")), &sequence) &&
        parseCounter(request.value(QLatin1String("progress")), &progress) && sequence > m_commandSequence &&
        progress > m_progress && parseSample(request.value(QLatin1String("sample")), &sample) &&
        sample.valid && sample.serial == m_profile.DeviceSerial &&
        sample.ageMs <= m_profile.MaximumSampleAgeMs && sample.temperatureC >= m_profile.SensorMinimumC &&
        sample.temperatureC < m_profile.MaximumTemperatureC && readingFresh(t) && targetValue.isDouble() &&
        targetC >= m_profile.MinimumTargetC && targetC <= m_profile.MaximumTargetC && rpmValue.isDouble() &&
        isWholeNumber(rpmNumber) && rpmNumber >= 0 && rpmNumber <= m_profile.MaximumRpm &&
        stateValue.isString() && t < m_leaseDeadline;
    if (!boundsOk) {
        rejectRequest(kViolatesBounds);
        return;
    }
    const int rpm = int(rpmNumber);

    // The same sample may be sent again, but only with the same temperature. A lower sequence or a
    // different session is refused for as long as the guard runs, since the stored identity
    // outlives the lease.
    if ((!m_telemetrySession.isEmpty() && sample.session != m_telemetrySession) ||
        sample.sequence < m_sampleSequence ||
        (sample.sequence == m_sampleSequence && sample.temperatureC != m_sampleTemperatureC)) {
        rejectRequest(kIdentityChanged);
        return;
    }

    const bool newSample = sample.sequence > m_sampleSequence;
    qint64 expiry = m_sampleExpiry;
    int freshSamples = m_freshSamples;
    // Only a new sample moves the expiry. With a limit of 6000, age 1500 at t=10000 gives 14500;
    // resending it at 12000 keeps 14500, and at 14500 it is rejected.
    if (newSample) {
        expiry = t + (m_profile.MaximumSampleAgeMs - sample.ageMs);
        freshSamples = qMin(2, freshSamples + 1);
    }
    if (expiry <= t) {
        rejectRequest(kSampleExpired);
        return;
    }

    // Spin-up ends here, on a control frame, only after the hold time has passed with a fresh
    // reading still near the spin-up speed.
    if (m_spinUpPending && m_spinUpHoldDeadline >= 0 && t >= m_spinUpHoldDeadline && readingFresh(t) &&
        m_lastMeasuredRpm >= m_profile.SpinUpRpm - m_profile.RpmTolerance)
        m_spinUpPending = false;

    bool speedOk;
    // A stop needs two new samples, no earlier stop or safety request, and a cold enough sample:
    // target 40 with LeadC 5 requires less than 35. While 0 is already requested, m_stopUsed does
    // not block repeating it.
    if (rpm == 0) {
        speedOk = stateValue.toString() == QLatin1String("WarmupOff") && freshSamples >= 2 &&
                  (!m_stopUsed || m_requestedRpm == 0) && sample.temperatureC < targetC - m_profile.LeadC &&
                  !m_spinUpPending;
    } else {
        // For minimum 800, step 100 and spin-up 1500, 850 is off the grid, 1200 is refused from
        // standstill or during spin-up, and 1500 passes.
        speedOk = rpm >= m_profile.MinimumRpm && rpm % m_profile.RpmStep == 0 &&
                  (m_requestedRpm != 0 || rpm >= m_profile.SpinUpRpm) &&
                  (!m_spinUpPending || rpm >= m_profile.SpinUpRpm);
    }
    if (!speedOk) {
        rejectRequest(kUnsafeStop);
        return;
    }

    m_telemetrySession = sample.session;
    m_sampleSequence = sample.sequence;
    m_sampleTemperatureC = sample.temperatureC;
    m_sampleExpiry = expiry;
    m_freshSamples = freshSamples;
    m_commandSequence = sequence;
    m_progress = progress;
    m_controlActive = true;
    m_leaseDeadline = t + m_profile.LeaseMs;
    requestRpm(rpm);
    sendStatus();
}

void RfuFanGuardService::onTick()
{
    const qint64 t = now();
    // Sample expiry counts only after a control frame in this lease, because m_sampleExpiry may
    // date from an earlier one.
    if (!m_lease.isEmpty() && (t >= m_leaseDeadline || (m_controlActive && t >= m_sampleExpiry)))
        requestSafety(QStringLiteral("Control or telemetry deadline expired"), true);

    // Fires once per stop, because the switch to full speed resets m_fanOffSince to -1.
    if (m_fanOffSince >= 0 && t - m_fanOffSince >= m_profile.MaximumOffMs)
        requestSafety(QStringLiteral("Warmup stop deadline expired"), true);

    if (m_faultReason.isEmpty() && m_safeConfirmed && !readingFresh(t))
        requestSafety(QStringLiteral("Fan feedback expired"), true);

    // Escalates in steps. With SettlingMs 8000 and a partial speed left unconfirmed from 0, full
    // speed follows after 8000, forceSafe after 16000, and after 24000 the retries end. If the one
    // retry was already spent, the middle step is skipped.
    if (m_unconfirmedSince >= 0 && t - m_unconfirmedSince > m_profile.SettlingMs && !m_retryExhausted) {
        if (m_requestedRpm != m_profile.MaximumRpm) {
            requestSafety(QStringLiteral("Fan feedback did not confirm requested RPM"), true);
        } else if (m_retryUsed) {
            requestSafety(QStringLiteral("Safe fan RPM remains unconfirmed after retry"), true);
            m_retryExhausted = true;
            qCritical("[RFU_GUARD] safe output unconfirmed; feedback retry exhausted");
        } else {
            requestSafety(QStringLiteral("Safe fan RPM was not confirmed"), true);
            m_retryUsed = true;
            m_unconfirmedSince = t;
            m_backend->forceSafe();
        }
    }

    if (t >= m_nextRefresh && !m_retryExhausted) {
        m_nextRefresh = t + RefreshMs;
        m_backend->refresh();
    }

    // A late backend command withholds the watchdog signal, so systemd's timeout can act; a
    // latched fault alone does not.
    if (!m_backend->isCommandOverdue())
        notify(QByteArrayLiteral("WATCHDOG=1"));
}

void RfuFanGuardService::onFanReading(int rpm, int confirmedSetpoint)
{
    const qint64 t = now();
    m_lastMeasuredRpm = rpm;
    m_lastReading = t;
    // Both the setpoint and the speed must match: for 1500 with tolerance 75, readings from 1425
    // to 1575 count only if the confirmed setpoint is 1500.
    const bool confirms = confirmedSetpoint == m_requestedRpm &&
                          std::abs(qint64(rpm) - m_requestedRpm) <= m_profile.RpmTolerance;
    if (confirms) {
        // Catches a confirmation that arrives after the deadline but before a tick has noticed.
        // Once a fault is latched, a late confirmation is accepted, so the recovery to full speed
        // can still complete.
        if (m_faultReason.isEmpty() && m_unconfirmedSince >= 0 &&
            t - m_unconfirmedSince > m_profile.SettlingMs) {
            requestSafety(QStringLiteral("Fan confirmation arrived after its deadline"), true);
            return;
        }
        if (m_unconfirmedSince >= 0)
            qInfo("[RFU_GUARD] RPM confirmed; requested=%d actual=%d", m_requestedRpm, rpm);
        m_unconfirmedSince = -1;
        // Only full speed makes the guard ready; confirming a lower speed does not.
        if (m_requestedRpm == m_profile.MaximumRpm) {
            m_safeConfirmed = true;
            m_safeUnconfirmed = false;
        }
    } else if (m_unconfirmedSince < 0) {
        // A speed that was confirmed and then drifts away starts a new settling period.
        m_unconfirmedSince = t;
    }
    if (m_spinUpPending) {
        // The speed must hold without a dip: with SpinUpMs 4000, a good reading at 20000 sets
        // 24000, and a slow one at 22000 cancels it.
        if (confirmedSetpoint < m_profile.SpinUpRpm || rpm < m_profile.SpinUpRpm - m_profile.RpmTolerance)
            m_spinUpHoldDeadline = -1;
        else if (m_spinUpHoldDeadline < 0)
            m_spinUpHoldDeadline = t + m_profile.SpinUpMs;
    }
    if (m_safeOnce && confirms && m_requestedRpm == m_profile.MaximumRpm && m_safeConfirmed) {
        if (m_safeOnceDeadline)
            m_safeOnceDeadline->stop();
        emit safeOnceFinished(0);
    }
    sendStatus();
}

void RfuFanGuardService::onFanFailed(const QString &reason)
{
    // Makes readingFresh false at once, so the last speed no longer counts as feedback.
    m_lastReading = -1;
    requestSafety(reason, true);
    // Not reset anywhere here: the first failure earns one forceSafe, and the second ends the
    // retries.
    ++m_backendFailures;
    if (m_backendFailures == 1) {
        m_retryUsed = true;
        m_unconfirmedSince = now();
        // Deferred to the event loop so that the backend is not re-entered from within its own
        // signal.
        QTimer::singleShot(0, this, [this] { m_backend->forceSafe(); });
    } else {
        m_retryExhausted = true;
        qCritical("[RFU_GUARD] safe output unconfirmed; retry exhausted");
    }
}
