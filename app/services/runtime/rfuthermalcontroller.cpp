/*
 * Drives the RF unit's fan from a timer: each tick collects telemetry, ages it, steps
 * RfuThermalControlCore and sends the chosen speed to a guard over a local socket as newline-ended
 * JSON. Telemetry arrives through a future polled by the tick, guard status through socket
 * signals, and both are kept as last values with their receive times. Speeds are sent only under a
 * lease: the guard reports ready, a hello goes out, and a later status carries the lease. Losing
 * telemetry, the device or the guard gives up the lease, while a guard fault also latches and ends
 * control.
 */
#include "runtime/rfuthermalcontroller.h"

#include "device/vnaasyncconfigurator.h"
#include "runtime/servicesettings.h"
#include "runtime/settingsfiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace {

// One hour in milliseconds. Capping the age fields keeps the casts from double exact and the later
// additions far from qint64 overflow.
constexpr qint64 MaximumAgeFieldMs = 3600000;
constexpr int MaximumTextLength = 256;
const QString DefaultSocketPath = QStringLiteral("/run/lumetra-rfu/fan.sock");
const QString DefaultProfilePath = QStringLiteral("/etc/lumetra/rfu-device-profile.ini");

// JSON numbers arrive as doubles, so a fraction has to be refused explicitly: 1200.5 floors to
// 1200 and fails, 1200.0 passes. Both bounds are inclusive.
bool isWholeNumberIn(const QJsonValue &value, double lo, double hi)
{
    if (!value.isDouble())
        return false;
    const double v = value.toDouble();
    return std::isfinite(v) && std::floor(v) == v && v >= lo && v <= hi;
}

// A minimum of 0 admits an empty string, as for a lease not yet granted, but a missing or
// non-string value still fails.
bool isBoundedText(const QJsonValue &value, int minimum)
{
    return value.isString() && value.toString().size() >= minimum &&
           value.toString().size() <= MaximumTextLength;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// controlTick subtracts a reply's completedAtMs from this value, so that stamp must come from the
// same steady clock.
qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QString RfuThermalController::defaultConfigurationPath()
{
    return settingsFilePath(ServiceSettings::RfuThermalEnabled.file);
}

RfuThermalController::RfuThermalController(VnaAsyncConfigurator *configurator, QObject *parent)
    : QObject(parent), m_configurator(configurator), m_guardSocket(new QLocalSocket(this)),
      m_controlTimer(new QTimer(this)), m_configPath(defaultConfigurationPath()),
      m_socketPath(DefaultSocketPath), m_profilePath(DefaultProfilePath)
{
    // Limits only what the socket buffers itself; onGuardData puts its own limit on
    // m_receiveBuffer.
    m_guardSocket->setReadBufferSize(ReadBufferBytes);
    m_monotonic.start();
    connect(m_controlTimer, &QTimer::timeout, this, &RfuThermalController::controlTick);
    connect(m_guardSocket, &QLocalSocket::readyRead, this, &RfuThermalController::onGuardData);
    connect(m_guardSocket, &QLocalSocket::disconnected, this, &RfuThermalController::onGuardDisconnected);
    // Without a configurator the object still works, but every running tick stops at the
    // connection check and requests no telemetry.
    if (m_configurator)
        connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
                &RfuThermalController::onConnectionStateChanged);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &RfuThermalController::stop);
}

RfuThermalController::~RfuThermalController()
{
    // Must come before the core is destroyed: disconnecting the socket can run
    // onGuardDisconnected, which uses m_core. Repeating an earlier stop() does no harm, since a
    // released lease is already empty.
    stop();
    // The job still runs on the worker; its result is simply never collected.
    m_pendingTelemetry.reset();
    m_core.reset();
}

RfuThermalState RfuThermalController::coreState() const
{
    return m_core ? m_core->state() : RfuThermalState::Disabled;
}

// The four values are read into locals and copied to the members together at the end. A failed
// read therefore leaves the fallback enabled flag and target, and the socket and profile paths as
// they were.
bool RfuThermalController::readThermalConfig(QString *error)
{
    m_config.enabled = ServiceSettings::RfuThermalEnabled.fallback;
    m_config.targetC = ServiceSettings::RfuThermalTargetC.fallback;
    if (!checkProfileFileReadable(m_configPath, error))
        return false;
    SettingsFile settings(m_configPath);
    settings.setFallbacksEnabled(false);
    if (!checkProfileSettingsStatus(settings, error))
        return false;
    using namespace ServiceSettings;
    settings.beginGroup(RfuThermalEnabled.group());
    bool enabled = RfuThermalEnabled.fallback;
    double targetC = RfuThermalTargetC.fallback;
    if (!readProfileBool(settings, RfuThermalEnabled.name(), &enabled, error) ||
        !readProfileDecimal(settings, RfuThermalTargetC.name(), &targetC, error))
        return false;
    // Where the guard listens and which profile it guards: settings, so an installation (or a
    // test running without privileges) can move them; the defaults are the service's own.
    QString socketPath = DefaultSocketPath;
    QString profilePath = DefaultProfilePath;
    if (!readProfileText(settings, RfuThermalGuardSocket.name(), &socketPath, false, error) ||
        !readProfileText(settings, RfuThermalDeviceProfile.name(), &profilePath, false, error))
        return false;
    m_config.enabled = enabled;
    m_config.targetC = targetC;
    m_socketPath = socketPath;
    m_profilePath = profilePath;
    return true;
}

// Each refusal leaves m_running false and reports Disabled with its reason, so a later call can
// try again with corrected settings.
void RfuThermalController::start()
{
    if (m_running)
        return;
    QString error;
    if (!readThermalConfig(&error)) {
        reportStatus(QStringLiteral("Disabled"), error);
        return;
    }
    if (!m_config.enabled) {
        reportStatus(QStringLiteral("Disabled"), QStringLiteral("Disabled in configuration"));
        return;
    }
#ifndef Q_OS_LINUX
    // Only Linux has a real fan backend (Ventrik driving the fan-control program).
    reportStatus(QStringLiteral("Disabled"),
                 QStringLiteral("Real fan backend is unsupported on this platform"));
    return;
#endif
    RfuDeviceProfile profile;
    // The target can be judged only against a loaded profile, so the short-circuit order matters.
    if (!loadDeviceProfile(m_profilePath, &profile, &error) ||
        !validateTargetTemperature(m_config.targetC, profile, &error)) {
        reportStatus(QStringLiteral("Disabled"), error);
        return;
    }
    m_config.profile = profile;
    RfuThermalCoreConfig coreConfig;
    coreConfig.enabled = true;
    coreConfig.targetC = m_config.targetC;
    coreConfig.profile = profile;
    // A validated profile states a confirmed safe speed, so safety states may hold it.
    coreConfig.safeOutputEnabled = true;
    coreConfig.configValid = true;
    m_core = std::make_unique<RfuThermalControlCore>(coreConfig);
    m_running = true;
    // Makes the first tick request telemetry at once instead of waiting a full telemetry interval.
    m_nextTelemetryAt = now();
    m_controlTimer->start(tickIntervalMs);
    qInfo().noquote() << "[RFU_THERMAL] control started socket=" + m_socketPath
                      << "targetC=" + QString::number(m_config.targetC);
}

// The release message has to be written and flushed while the socket is still connected, so the
// disconnect comes last. The core is kept, and coreState() goes on answering from it.
void RfuThermalController::stop()
{
    m_running = false;
    m_controlTimer->stop();
    releaseLease();
    if (m_guardSocket->state() != QLocalSocket::UnconnectedState) {
        m_guardSocket->flush();
        m_guardSocket->disconnectFromServer();
    }
}

// Ticks call this over and over, so a text equal to the last one is dropped; a steady state is
// logged and emitted once. A, B, A gives three reports.
void RfuThermalController::reportStatus(const QString &state, const QString &reason)
{
    const QString text = state + QLatin1Char(':') + reason;
    if (text == m_lastStatusText)
        return;
    m_lastStatusText = text;
    qInfo().noquote() << "[RFU_THERMAL]" << text;
    emit statusReported(text);
}

void RfuThermalController::releaseLease()
{
    if (m_lease.isEmpty())
        return;
    // Remembered so that a status still naming this lease is not taken as a new grant. It is
    // stored before sending because sendGuardMessage can abort the socket, and the disconnect
    // handler then clears m_lease.
    m_lastReleasedLease = m_lease;
    sendGuardMessage(QJsonObject{{QStringLiteral("version"), 1},
                                 {QStringLiteral("type"), QStringLiteral("release")},
                                 {QStringLiteral("session"), m_guardSession},
                                 {QStringLiteral("lease"), m_lease}});
    m_lease.clear();
}

// Messages are dropped silently when the socket is not connected; callers get no result and must
// not assume delivery.
void RfuThermalController::sendGuardMessage(const QJsonObject &message)
{
    if (m_guardSocket->state() != QLocalSocket::ConnectedState)
        return;
    // A backlog above one maximum line means the guard is not keeping up. Dropping the connection
    // avoids queuing outdated commands, and a later tick reconnects.
    if (m_guardSocket->bytesToWrite() > MaximumLineBytes) {
        m_guardSocket->abort();
        return;
    }
    // The newline ends the message. Compact JSON contains no raw newline, since those inside
    // strings are escaped.
    m_guardSocket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

void RfuThermalController::onConnectionStateChanged(bool connected)
{
    // Marks a request still in flight as belonging to the old connection, so controlTick discards
    // its reply.
    ++m_telemetryEpoch;
    m_sample = RfuThermalSample();
    releaseLease();
    if (m_core)
        m_core->resetCore();
    if (!connected && m_running)
        reportStatus(QStringLiteral("Guard"), QStringLiteral("RFU disconnected; control released"));
}

// Clearing the session lets the next connection bring a different one; a change counts as a fault
// only within one connection. The default status is not ready, so no hello is sent until the guard
// has reported again.
void RfuThermalController::onGuardDisconnected()
{
    m_guardSession.clear();
    m_lease.clear();
    m_guardStatus = RfuGuardStatus();
    m_receiveBuffer.clear();
    if (m_core)
        m_core->resetCore();
}

// Accepts a status only if every check holds. Types are tested explicitly because a missing field
// would otherwise convert to a default. The speed may exceed the maximum by the tolerance: with
// 6000 and 150, 6150 passes and 6151 fails. An age of -1 passes and is never advanced.
bool RfuThermalController::acceptGuardStatus(const QJsonObject &m, const RfuDeviceProfile &profile)
{
    const QJsonValue simulation = m.value(QLatin1String("simulation"));
    return m.value(QLatin1String("version")).isDouble() &&
           m.value(QLatin1String("version")).toDouble() == 1.0 &&
           m.value(QLatin1String("type")).toString() == QLatin1String("status") &&
           m.value(QLatin1String("type")).isString() && m.value(QLatin1String("serial")).isString() &&
           m.value(QLatin1String("serial")).toString() == profile.DeviceSerial && simulation.isBool() &&
           !simulation.toBool() && isBoundedText(m.value(QLatin1String("session")), 1) &&
           isBoundedText(m.value(QLatin1String("lease")), 0) && m.value(QLatin1String("ready")).isBool() &&
           m.value(QLatin1String("rpmValid")).isBool() && m.value(QLatin1String("fault")).isBool() &&
           isWholeNumberIn(m.value(QLatin1String("rpm")), 0,
                           double(profile.MaximumRpm) + profile.RpmTolerance) &&
           isWholeNumberIn(m.value(QLatin1String("ageMs")), -1, double(MaximumAgeFieldMs));
}

void RfuThermalController::onGuardData()
{
    // A read may end in mid-line, so the unfinished tail stays in the buffer until its newline
    // arrives.
    m_receiveBuffer.append(m_guardSocket->readAll());
    for (;;) {
        const int end = m_receiveBuffer.indexOf('\n');
        if (end < 0)
            break;
        if (end > MaximumLineBytes) {
            m_guardSocket->abort();
            return;
        }
        const QByteArray line = m_receiveBuffer.left(end);
        m_receiveBuffer.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const QJsonObject message = document.object();
        if (!document.isObject() || !acceptGuardStatus(message, m_config.profile)) {
            // Latched: no method here clears it, so from the next tick on the controller only
            // releases and no longer steps the core.
            m_guardFaulted = true;
            m_guardSocket->abort();
            reportStatus(QStringLiteral("Failsafe"), QStringLiteral("Invalid or simulated guard response"));
            return;
        }
        const QString session = message.value(QLatin1String("session")).toString();
        if (!m_guardSession.isEmpty() && m_guardSession != session) {
            m_guardFaulted = true;
            releaseLease();
            m_guardSocket->abort();
            reportStatus(QStringLiteral("Failsafe"),
                         QStringLiteral("Guard session changed; restart required"));
            return;
        }
        m_guardSession = session;
        const QString lease = message.value(QLatin1String("lease")).toString();
        // A status sent before the guard handled a release can still name the old lease. If A was
        // just released, A is read as no lease and B is adopted.
        m_lease = lease == m_lastReleasedLease ? QString() : lease;
        m_guardStatus.ready = message.value(QLatin1String("ready")).toBool();
        m_guardStatus.rpmValid = message.value(QLatin1String("rpmValid")).toBool();
        // The casts here cannot overflow, because acceptGuardStatus has already checked range and
        // wholeness.
        m_guardStatus.actualRpm = qint32(message.value(QLatin1String("rpm")).toDouble());
        m_guardStatus.feedbackAgeMs = qint64(message.value(QLatin1String("ageMs")).toDouble());
        m_guardStatus.fault = message.value(QLatin1String("fault")).toBool(true);
        m_guardStatus.reason = message.value(QLatin1String("reason")).toString();
        m_statusReceivedAt = now();
        if (m_guardStatus.fault) {
            m_guardFaulted = true;
            reportStatus(QStringLiteral("Failsafe"), m_guardStatus.reason);
        }
    }
    // Only an unfinished line is left here, so this stops a peer that never sends a newline from
    // growing the buffer without limit.
    if (m_receiveBuffer.size() > MaximumLineBytes)
        m_guardSocket->abort();
}

// Writes to the sample only after all checks pass, so a false return leaves it untouched. A
// well-formed reply with valid set to false still returns true; the caller tests that flag.
bool RfuThermalController::parseSample(const QByteArray &reply, RfuThermalSample *sample)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (reply.isEmpty() || !document.isObject())
        return false;
    const QJsonObject o = document.object();
    const QJsonValue version = o.value(QLatin1String("version"));
    if (!version.isDouble() || version.toDouble() != 1.0)
        return false;
    const QJsonValue valid = o.value(QLatin1String("valid"));
    const QJsonValue serial = o.value(QLatin1String("serial"));
    const QJsonValue session = o.value(QLatin1String("session"));
    const QJsonValue temperature = o.value(QLatin1String("temperatureC"));
    const QJsonValue sequence = o.value(QLatin1String("sequence"));
    if (!valid.isBool() || !isBoundedText(serial, 1) || !isBoundedText(session, 1) ||
        !temperature.isDouble() || !std::isfinite(temperature.toDouble()) ||
        !isWholeNumberIn(o.value(QLatin1String("ageMs")), 0, double(MaximumAgeFieldMs)) ||
        !sequence.isString())
        return false;
    // The counter travels as text because a JSON number read as a double is exact only up to 2^53.
    // The digit loop refuses forms such as "+5" or " 5" that toULongLong would accept.
    const QString digits = sequence.toString();
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    const quint64 number = digits.toULongLong(&ok, 10);
    // Overflow clears ok, as 18446744073709551616 does. Zero is refused because it is the sequence
    // of an empty sample.
    if (!ok || number == 0)
        return false;
    sample->valid = valid.toBool();
    sample->serial = serial.toString();
    sample->session = session.toString();
    sample->sequence = number;
    sample->temperatureC = temperature.toDouble();
    sample->ageMs = qint64(o.value(QLatin1String("ageMs")).toDouble());
    return true;
}

QJsonObject RfuThermalController::encodeSample(const RfuThermalSample &sample)
{
    return QJsonObject{{QStringLiteral("valid"), sample.valid},
                       {QStringLiteral("serial"), sample.serial},
                       {QStringLiteral("session"), sample.session},
                       {QStringLiteral("sequence"), QString::number(sample.sequence)},
                       {QStringLiteral("temperatureC"), sample.temperatureC},
                       {QStringLiteral("ageMs"), double(sample.ageMs)}};
}

void RfuThermalController::controlTick()
{
    if (!m_running || !m_core)
        return;
    const qint64 t = now();
    const RfuDeviceProfile &profile = m_config.profile;

    // A zero wait only polls, so get() cannot block the event loop. This runs before the
    // connection check, so a finished request is collected even while disconnected.
    if (m_pendingTelemetry &&
        m_pendingTelemetry->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const RfuThermal::TelemetryReply reply = m_pendingTelemetry->get();
        m_pendingTelemetry.reset();
        RfuThermalSample parsed;
        if (m_requestEpoch == m_telemetryEpoch && parseSample(reply.reply, &parsed) && parsed.valid) {
            // The age adds the time the request took and the time the reply lay waiting: 40
            // reported, 25 elapsed and 10 waiting give 75 ms.
            parsed.ageMs += reply.elapsedMs + std::max<qint64>(0, steadyNowMs() - reply.completedAtMs);
            m_sample = parsed;
            m_sampleReceivedAt = t;
        } else {
            // A failed, invalid or outdated reply also erases the previous good sample, so this
            // tick already counts as having no telemetry.
            m_sample = RfuThermalSample();
        }
    }

    if (!m_configurator || !m_configurator->isConnected() || m_guardFaulted ||
        !isLoopbackHost(m_configurator->serverEndpoint().first)) {
        releaseLease();
        return;
    }

    // One request is outstanding at a time, so a slow reply delays the next request instead of
    // piling up more.
    if (!m_pendingTelemetry && t >= m_nextTelemetryAt) {
        m_requestEpoch = m_telemetryEpoch;
        m_pendingTelemetry = m_configurator->requestRfuThermalSnapshot();
        m_nextTelemetryAt = t + TelemetryIntervalMs;
    }

    // Ageing is done on copies; adding to the stored values would count earlier ticks again. A
    // sample received at 75 ms old is 175 ms old 100 ms later.
    RfuThermalSample sample = m_sample;
    if (sample.ageMs >= 0)
        sample.ageMs += t - m_sampleReceivedAt;
    RfuGuardStatus guard = m_guardStatus;
    if (guard.feedbackAgeMs >= 0)
        guard.feedbackAgeMs += t - m_statusReceivedAt;

    if (!sample.valid || sample.ageMs < 0 || sample.ageMs > profile.MaximumSampleAgeMs ||
        sample.serial != profile.DeviceSerial) {
        releaseLease();
        // The core is stepped so that its state follows the loss, but its decision is ignored
        // because the lease is already gone.
        m_core->step(sample, guard, t);
        reportStatus(QStringLiteral("Guard"),
                     QStringLiteral("RFU telemetry unavailable, stale, or identity mismatch"));
        return;
    }

    // The connection is opened only once telemetry is good, and it ends the tick. While it is
    // being made, later ticks stop at the empty lease below.
    if (m_guardSocket->state() == QLocalSocket::UnconnectedState) {
        m_guardSocket->connectToServer(m_socketPath, QIODevice::ReadWrite);
        return;
    }

    if (m_lease.isEmpty()) {
        // The hello is repeated each tick until a status brings a lease, and the core is not
        // stepped meanwhile.
        if (m_guardStatus.ready)
            sendGuardMessage(QJsonObject{{QStringLiteral("version"), 1},
                                         {QStringLiteral("type"), QStringLiteral("hello")},
                                         {QStringLiteral("serial"), sample.serial}});
        return;
    }

    const RfuThermalDecision decision = m_core->step(sample, guard, t);
    const QString stateName = rfuThermalStateName(decision.state);
    // The core runs every tick but samples arrive less often, so each new sequence or session is
    // logged once.
    if (sample.sequence != m_lastLoggedSequence || sample.session != m_lastLoggedSession) {
        m_lastLoggedSequence = sample.sequence;
        m_lastLoggedSession = sample.session;
        qInfo().noquote() << "[RFU_THERMAL_SAMPLE] monotonicMs=" + QString::number(t)
                          << "serial=" + sample.serial << "session=" + sample.session
                          << "sequence=" + QString::number(sample.sequence)
                          << "ageMs=" + QString::number(sample.ageMs)
                          << "rawC=" + QString::number(sample.temperatureC)
                          << "filteredC=" + QString::number(decision.filteredC)
                          << "targetC=" + QString::number(m_config.targetC) << "state=" + stateName
                          << "requestedRpm=" + QString::number(decision.requestedRpm)
                          << "rpmValid=" + QString(guard.rpmValid ? "true" : "false")
                          << "actualRpm=" + QString::number(guard.actualRpm)
                          << "feedbackAgeMs=" + QString::number(guard.feedbackAgeMs)
                          << "reason=" + decision.reason;
    }
    reportStatus(stateName, decision.stable ? decision.reason + QStringLiteral("; stable") : decision.reason);

    if (!decision.release && decision.requestedRpm >= 0) {
        // Grows with every control message and is not restarted for a new lease or session.
        ++m_controlSequence;
        const QString counter = QString::number(m_controlSequence);
        sendGuardMessage(QJsonObject{{QStringLiteral("version"), 1},
                                     {QStringLiteral("type"), QStringLiteral("control")},
                                     {QStringLiteral("session"), m_guardSession},
                                     {QStringLiteral("lease"), m_lease},
                                     {QStringLiteral("sequence"), counter},
                                     {QStringLiteral("progress"), counter},
                                     {QStringLiteral("sample"), encodeSample(sample)},
                                     {QStringLiteral("rpm"), decision.requestedRpm},
                                     {QStringLiteral("targetC"), m_config.targetC},
                                     {QStringLiteral("state"), stateName}});
    } else {
        // A decision without a speed, such as the default -1, gives the lease back instead of
        // leaving the last command in force.
        releaseLease();
    }
}
