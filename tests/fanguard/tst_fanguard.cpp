// The fan guard: its device profile, the socket protocol, the safety service and the fan
// backend driving the Torvik stand-in.
#include "rfudeviceprofile.h"
#include "rfufanguardservice.h"
#include "torvikfanbackend.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Longer than the base profile's 10000 ms lease and 12000 ms settling time, so a test can wait for
// either deadline to run out.
constexpr int kWaitMs = 20000; // upper bound only; every wait ends on its condition
const QString kSerial = QStringLiteral("RFU-0001");

using Fields = QList<QPair<QString, QString>>;

// The one valid profile the tests start from. It is an ordered list of key and value pairs, so
// writeProfile writes the keys in this order and profileLoading_data can walk it to make one
// "missing" row for each required key.
Fields baseFields()
{
    // Many expected numbers below follow from these values: 6000 is the speed the guard falls back
    // to, 100 the speed step, 150 the read-back tolerance, and 2500 + 1000 (command timeout plus
    // spin-up) the shortest settling time accepted. Change a value here and the boundary rows in
    // the data functions must move with it.
    return {
        {"Validated", "true"},
        {"SampleFreshnessVerified", "true"},
        {"ExclusiveControlConfirmed", "true"},
        {"DeviceSerial", kSerial},
        {"BackendProgram", QStringLiteral(TORVIK_PATH)},
        {"RpmReadPattern", "\"fan rpm: ([0-9]+)\""},
        {"MinimumRpm", "1000"},
        {"MaximumRpm", "6000"},
        {"SpinUpRpm", "2000"},
        {"RpmStep", "100"},
        {"RpmTolerance", "150"},
        {"SpinUpMs", "1000"},
        // Deadlines are generous so a loaded machine never trips them by accident.
        {"SettlingMs", "12000"},
        {"MaximumOffMs", "30000"},
        {"CommandTimeoutMs", "2500"},
        {"MaximumSampleAgeMs", "20000"},
        {"LeaseMs", "10000"},
        {"MaximumFeedbackAgeMs", "10000"},
        {"StableHoldMs", "5000"},
        {"MinimumTargetC", "30"},
        {"MaximumTargetC", "45"},
        {"SensorMinimumC", "-20"},
        {"MaximumTemperatureC", "70"},
        {"RecoveryTemperatureC", "55"},
        {"LeadC", "2"},
        {"LeadSeconds", "2"},
        {"FilterSeconds", "5"},
        {"Kp", "100"},
        {"Ki", "1"},
        {"SlewPerSecond", "200"},
        {"StableBandC", "1"},
        {"StableSlopeCPerSecond", "0.05"},
    };
}

// A null value removes the key.
QString writeProfile(const QTemporaryDir &dir, const QMap<QString, QString> &changes = {})
{
    // The name is fixed, so a second call with the same directory replaces the first profile.
    const QString path = dir.filePath(QStringLiteral("profile.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("[RfuDeviceProfile]\n");
    // Only keys listed in baseFields are written; a change under an unknown key has no effect.
    for (const auto &field : baseFields()) {
        // contains() is asked first because a null override must be told apart from a key with no
        // override, for which value() would also return a null string.
        const QString value = changes.contains(field.first) ? changes.value(field.first) : field.second;
        // Tests for null, not for empty: an empty but non-null value still writes the line "Key=".
        if (!value.isNull())
            file.write((field.first + QLatin1Char('=') + value + QLatin1Char('\n')).toUtf8());
    }
    // The file is closed, and its buffer written out, when it goes out of scope here, before the
    // caller can open the path.
    return path;
}

// Writes and loads a profile for tests that need a usable one. A rejected profile only gives a
// warning and comes back as the loader left it, so the calling test fails at its own next check;
// the warning tells why.
RfuDeviceProfile loadedProfile(const QTemporaryDir &dir, const QMap<QString, QString> &changes = {})
{
    RfuDeviceProfile profile;
    QString error;
    if (!loadDeviceProfile(writeProfile(dir, changes), &profile, &error))
        qWarning() << "profile rejected:" << error;
    return profile;
}

// The Torvik stand-in's state file: the fan speed and the fault knobs.
void writeTorvikState(const QString &path, const QMap<QString, QString> &values)
{
    QSaveFile file(path);
    // A failing QVERIFY in a helper marks the test as failed but returns only from the helper; the
    // caller carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The whole file is replaced, so a knob or speed that is not in values is gone afterwards. A
    // caller that wants to keep the current rpm must pass it again.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        file.write((it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8());
    QVERIFY(file.commit());
}

// Reads the state file afresh on each call, so it can be polled. A missing file and a missing key
// both give a null string; if a key occurs twice, the first line wins.
QString readTorvikValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The '=' is part of the prefix, so looking up "read" does not match a line such as
    // "read-count=1".
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    return QString();
}

// Runs the event loop until the predicate holds or the upper bound passes.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = kWaitMs)
{
    // The condition is tested before the deadline, so one that already holds returns true without
    // running the event loop, and one that comes true during the last turn still counts.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // The service, the client socket and the backend all live in this thread, so a plain sleep
        // would stall them. A nested loop of about 10 ms lets their events run between two tests
        // of the condition.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A thermal-control client speaking the line protocol.
class GuardClient
{
public:
    // Returns false if the connected state is not seen within the wait. A server that accepts and
    // closes at once can slip between two polls, which is why secondClientIsClosed does not use
    // this method.
    bool connectTo(const QString &path)
    {
        socket.connectToServer(path);
        return waitUntil([this] { return socket.state() == QLocalSocket::ConnectedState; });
    }
    // Sends bytes exactly as given, without adding a newline, so tests can send broken or
    // unterminated frames.
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // Pushes the data out now instead of leaving it in the socket's buffer until the event
        // loop runs.
        socket.flush();
    }
    // One message is one line: compact JSON has no line breaks of its own, so the added newline is
    // the frame's end.
    void send(const QJsonObject &message)
    {
        send(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    }
    // The next status (in arrival order) that satisfies the predicate.
    bool waitStatus(const std::function<bool(const QJsonObject &)> &predicate, QJsonObject *out = nullptr)
    {
        // Tracked apart from waitUntil's result, because the wait also ends when the connection
        // closes, which must count as not found.
        bool found = false;
        waitUntil([&] {
            drain();
            while (!pending.isEmpty()) {
                // Statuses are consumed as they are tested, including those that do not match. A
                // later call sees only what follows the match, so waits must be written in the
                // order in which the statuses are expected.
                const QJsonObject status = pending.takeFirst();
                last = status;
                if (predicate(status)) {
                    found = true;
                    return true;
                }
            }
            // Gives up early once the server has closed and nothing is left to read; no further
            // status can come, so waiting for the full limit would only slow down a failure.
            return socket.state() == QLocalSocket::UnconnectedState && socket.bytesAvailable() == 0;
        });
        // On failure the caller's object keeps its earlier contents, so the result must be checked
        // before it is used.
        if (found && out)
            *out = last;
        return found;
    }
    // Does not read the socket, so statuses that came before the close can still be fetched
    // afterwards.
    bool waitClosed()
    {
        return waitUntil([this] { return socket.state() == QLocalSocket::UnconnectedState; });
    }

    // Open to the tests, which check its state and, for a refused client, connect and read it
    // directly.
    QLocalSocket socket;
    // The status tested most recently, whether or not it matched.
    QJsonObject last;

private:
    // Splits the byte stream into lines. One read may hold several statuses or only part of one;
    // the part after the last newline stays in buffer until the rest arrives.
    void drain()
    {
        buffer += socket.readAll();
        int end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            // A line that is not a JSON object becomes an empty object, which isReady and hasLease
            // both answer with false.
            pending.append(QJsonDocument::fromJson(buffer.left(end)).object());
            buffer.remove(0, end + 1);
        }
    }
    QByteArray buffer;
    QList<QJsonObject> pending;
};

// A missing or non-boolean field counts as not ready.
bool isReady(const QJsonObject &s)
{
    return s.value("ready").toBool();
}
// A status without a lease field and one with an empty lease are treated alike.
bool hasLease(const QJsonObject &s)
{
    return !s.value("lease").toString().isEmpty();
}

// A datagram socket standing in for the service manager's notification channel.
class NotifySink
{
public:
    // Binds the socket first and then points the environment at it, so a service started
    // afterwards finds a receiver. The tests therefore create the sink before the service. A
    // failed bind does not throw; bound() reports it.
    explicit NotifySink(const QByteArray &name) : m_name(name)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // A leading '@' is the written form of a Linux abstract socket name, whose real first byte
        // is zero. Such a name leaves no file behind.
        if (address.sun_path[0] == '@')
            address.sun_path[0] = '\0';
        // The length covers the name's own bytes and no more. In an abstract name each counted
        // byte is part of the name, so passing the size of the whole structure would bind a
        // different, zero-padded name.
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
        qputenv("NOTIFY_SOCKET", name);
        // The value is in microseconds, so this asks for a sign of life within 5 seconds.
        qputenv("WATCHDOG_USEC", "5000000");
    }
    ~NotifySink()
    {
        // The variables belong to the whole process; clearing them keeps later tests from looking
        // supervised.
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    // Waits (while serving the event loop) for a datagram with exactly this text.
    bool waitFor(const QByteArray &text)
    {
        // Datagrams with other text are read and dropped. Waiting for READY=1 and then for
        // WATCHDOG=1 therefore needs the second one to arrive after the first.
        return waitUntil([&] {
            pollfd p{m_fd, POLLIN, 0};
            // A zero timeout makes poll return at once, so the loop empties the queue without
            // blocking and then hands control back to the event loop.
            while (::poll(&p, 1, 0) > 0) {
                // A longer datagram would be cut to 256 bytes; the texts awaited here are far
                // shorter.
                char datagram[256];
                const ssize_t n = ::recv(m_fd, datagram, sizeof datagram, 0);
                if (n > 0 && QByteArray(datagram, int(n)) == text)
                    return true;
            }
            return false;
        });
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    bool m_bound = false;
};

// The variable parts of a control message. The defaults form a control the guard accepts as the
// first one after a lease: 35 degrees lies inside the sensor range of -20 to 70, and 3000 rpm is a
// multiple of the step between 1000 and 6000. A rejection row can thus change just the field it is
// about.
struct Control
{
    // Counts control messages, while sampleSequence counts temperature samples. They are separate
    // so that a new control can carry an old sample.
    int sequence = 1;
    int sampleSequence = 1;
    double temperatureC = 35.0;
    double rpm = 3000;
    QString state = QStringLiteral("Regulating");
    QString sampleSession = QStringLiteral("telemetry-1");
    double ageMs = 0;
    QJsonValue sampleSequenceValue; // overrides sampleSequence when set
};

// Builds a control frame for the session and lease in the given status, so that status must come
// from the current lease. The target is always 40 degrees, on which the stop rows rely: 40 minus
// the 2 degree lead gives a limit of 38.
QJsonObject controlMessage(const QJsonObject &status, const Control &c)
{
    // Sequences travel as decimal text, which stays exact where a JSON number held as a double
    // would lose digits beyond 2^53. The override can replace the text with something that is no
    // valid sequence.
    QJsonObject sample{{"valid", true},
                       {"serial", kSerial},
                       {"session", c.sampleSession},
                       {"temperatureC", c.temperatureC},
                       {"ageMs", c.ageMs},
                       {"sequence", c.sampleSequenceValue.isNull()
                                        ? QJsonValue(QString::number(c.sampleSequence))
                                        : c.sampleSequenceValue}};
    return QJsonObject{{"version", 1},
                       {"type", "control"},
                       {"session", status.value("session")},
                       {"lease", status.value("lease")},
                       {"sequence", QString::number(c.sequence)},
                       {"progress", QString::number(c.sequence)},
                       {"sample", sample},
                       {"targetC", 40.0},
                       {"rpm", c.rpm},
                       {"state", c.state}};
}

// Asks for a lease. It carries neither session nor lease; the client takes both from the status
// that answers it.
QJsonObject hello()
{
    return {{"version", 1}, {"type", "hello"}, {"serial", kSerial}};
}

} // namespace

// Lets Control and QList<Control> be used as test data columns. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Control)

class TestFanGuard : public QObject
{
    Q_OBJECT
private slots:
    void profileLoading_data();
    void profileLoading();
    void profileOptionalDefaults();
    void targetTemperature_data();
    void targetTemperature();

    void backendSimulationReportsNextTurn();
    void backendOutcomes_data();
    void backendOutcomes();
    void backendAppliesLatestRequestBeforeReadBack();

    void startFailures_data();
    void startFailures();
    void secondWriterIsLockedOut();

    void protocolRejections_data();
    void protocolRejections();
    void acceptedControlsSteerTheFan();
    void releaseKeepsConnectionAndAllowsNewLease();
    void secondClientIsClosed();
    void disconnectWithLeaseFallsBackUnlatched();
    void stopAndSpinUp();

    void readinessAndWatchdogDatagrams_data();
    void readinessAndWatchdogDatagrams();
    void realBackendConfirmsRequestedSpeed();
    void backendFailureFallsBackToSafeSpeed();
    void helloBeforeSafeSpeedConfirmedGetsNoLease();

    void leaseExpiresWithoutControl();
    void safeOnceOutcome_data();
    void safeOnceOutcome();

    void programExitCodes_data();
    void programExitCodes();
};

// ---- device profile -------------------------------------------------------------------

void TestFanGuard::profileLoading_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // null: key removed
    QTest::addColumn<QString>("error"); // empty: loads

    // An empty key makes profileLoading apply no change, so this row loads the base profile as it
    // is.
    QTest::newRow("complete profile") << QString() << QString() << QString();
    // These four may be left out because the loader fills in defaults, which
    // profileOptionalDefaults checks. They get no "missing" row.
    const QStringList optional{"CommandTimeoutMs", "MaximumSampleAgeMs", "LeaseMs", "MaximumFeedbackAgeMs"};
    for (const auto &field : baseFields()) {
        if (optional.contains(field.first))
            continue;
        // The null value makes writeProfile leave the line out; an empty one would write "Key="
        // and test something else.
        QTest::addRow("missing %s", qPrintable(field.first))
            << field.first << QString() << QStringLiteral("Missing configuration field: %1").arg(field.first);
    }
    QTest::newRow("bool upper case") << "Validated"
                                     << "TRUE"
                                     << "Expected true or false: Validated";
    // 1e3 equals the valid minimum of 1000, so only its notation can be the cause of the refusal.
    QTest::newRow("integer in exponent form") << "MinimumRpm"
                                              << "1e3"
                                              << "Expected a bounded integer: MinimumRpm";
    // 4294967296 is 2^32. Cut to 32 bits it would become 0, so the row shows that the value is
    // refused rather than wrapped.
    QTest::newRow("integer beyond 32 bits") << "StableHoldMs"
                                            << "4294967296"
                                            << "Expected a bounded integer: StableHoldMs";
    // An accepted row: the expected error is empty, so ".5" has to load.
    QTest::newRow("decimal without leading digit") << "Kp"
                                                   << ".5" << QString();
    QTest::newRow("decimal nan") << "Kp"
                                 << "nan"
                                 << "Expected a finite decimal number: Kp";
    // 1e999 is beyond the largest double, about 1.8e308, and must not turn into infinity.
    QTest::newRow("decimal overflow") << "Kp"
                                      << "1e999"
                                      << "Expected a finite decimal number: Kp";
    // The comma is not quoted, so the value reads as a list of two items and has to be refused
    // rather than joined back into one text.
    QTest::newRow("list value") << "DeviceSerial"
                                << "RFU, 0001"
                                << "Expected a scalar text value: DeviceSerial";
    // The quotes keep the three blanks, so the key is present but holds no text. The expected
    // message differs from the one for a missing key.
    QTest::newRow("blank text") << "BackendProgram"
                                << "\"   \""
                                << "Empty configuration field: BackendProgram";
    // One false flag of the three is enough to refuse the device, although the value itself is a
    // well-formed boolean.
    QTest::newRow("unconfirmed device")
        << "ExclusiveControlConfirmed"
        << "false"
        << "Device validation, sample freshness and exclusive control must all be confirmed";
    // The quotes keep the leading blank, so the row shows that a padded serial is refused and not
    // trimmed.
    QTest::newRow("serial with padding")
        << "DeviceSerial"
        << "\" RFU-0001\""
        << "Device identity and backend fields must be explicitly configured";
    // This pattern has its one capture, but '*' also accepts zero digits, so it matches empty
    // text. The next row breaks the other half of the rule.
    QTest::newRow("pattern matching empty text")
        << "RpmReadPattern"
        << "([0-9]*)"
        << "RpmReadPattern must have one capture and must not match empty input";
    QTest::newRow("pattern with two captures")
        << "RpmReadPattern"
        << "\"(fan) ([0-9]+)\""
        << "RpmReadPattern must have one capture and must not match empty input";
    // Finite and well formed, unlike 1e999 above, so it passes the number parser and fails the
    // later range check.
    QTest::newRow("decimal beyond envelope")
        << "Kp"
        << "2000000"
        << "Device numeric fields must be finite and within the arithmetic envelope";
    // A maximum target of 54 leaves 1 degree below the recovery temperature of 55, less than the 2
    // degree lead; the base profile's 45 leaves 10.
    QTest::newRow("no recovery margin") << "MaximumTargetC"
                                        << "54"
                                        << "Invalid temperature range, recovery margin or lead margin";
    // 1000 divided by 300 leaves 100, so the minimum speed is not on a step, although the maximum
    // is: 6000 is 20 x 300.
    QTest::newRow("step does not divide minimum") << "RpmStep"
                                                  << "300"
                                                  << "Invalid RPM bounds, step, tolerance or spin-up speed";
    QTest::newRow("zero timeout") << "StableHoldMs"
                                  << "0"
                                  << "Thermal timeouts must be positive and at most one day";
    // 70000 ms is above the one minute allowed for a lease but far below the one day allowed for
    // timeouts in general, so it is the tighter limit that refuses it.
    QTest::newRow("lease beyond a minute")
        << "LeaseMs"
        << "70000"
        << "Safety freshness/lease deadlines exceed one minute or fan settling exceeds ten minutes";
    // 2500 ms command timeout plus 1000 ms spin-up is 3500 ms. Equality is accepted, and the next
    // row shows that 3499 is not.
    QTest::newRow("settling exactly command plus spin-up") << "SettlingMs"
                                                           << "3500" << QString();
    QTest::newRow("settling one short") << "SettlingMs"
                                        << "3499"
                                        << "Unsafe timeout ordering or invalid control coefficients";
}

void TestFanGuard::profileLoading()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QMap<QString, QString> changes;
    // A "missing" row inserts a null value under its key, and that null must reach writeProfile
    // unchanged to remove the line.
    if (!key.isEmpty())
        changes.insert(key, value);
    RfuDeviceProfile profile;
    // A marker from an earlier use of the object. A failed load has to clear it, and a successful
    // one has to overwrite it.
    profile.DeviceSerial = QStringLiteral("stale");
    QString message;
    const bool loaded = loadDeviceProfile(writeProfile(dir, changes), &profile, &message);
    // Compared before the result so that a mismatch prints the loader's own text. On success the
    // message must be empty.
    QCOMPARE(message, error);
    QCOMPARE(loaded, error.isEmpty());
    if (loaded) {
        QCOMPARE(profile.DeviceSerial, kSerial);
        QCOMPARE(profile.MaximumRpm, 6000);
    } else {
        // Nothing half-applied: the out profile is back at its defaults.
        QVERIFY(profile.DeviceSerial.isEmpty());
        QCOMPARE(profile.MaximumRpm, 0);
        // Kp defaults to NaN, which is not equal to itself, so it needs qIsNaN instead of a
        // comparison.
        QVERIFY(qIsNaN(profile.Kp));
    }
}

void TestFanGuard::profileOptionalDefaults()
{
    QTemporaryDir dir;
    // A default-constructed QString is null, which tells writeProfile to drop the key.
    const QString null;
    RfuDeviceProfile profile;
    QString error;
    QVERIFY2(loadDeviceProfile(writeProfile(dir, {{"CommandTimeoutMs", null},
                                                  {"MaximumSampleAgeMs", null},
                                                  {"LeaseMs", null},
                                                  {"MaximumFeedbackAgeMs", null}}),
                               &profile, &error),
             qPrintable(error));
    // None of these four equals its value in the base profile (2500, 20000, 10000 and 10000), so a
    // key that was still written by mistake would show up here.
    QCOMPARE(profile.CommandTimeoutMs, 1000);
    QCOMPARE(profile.MaximumSampleAgeMs, 6000);
    QCOMPARE(profile.LeaseMs, 3000);
    QCOMPARE(profile.MaximumFeedbackAgeMs, 3000);

    QVERIFY(!loadDeviceProfile(dir.filePath("absent.ini"), &profile, &error));
    QCOMPARE(error, QStringLiteral("Cannot read thermal configuration: %1").arg(dir.filePath("absent.ini")));
    // The path is empty as well, yet the expected message is about the output pointer, so that
    // check has to come before any attempt to read the file.
    QVERIFY(!loadDeviceProfile(QString(), nullptr, &error));
    QCOMPARE(error, QStringLiteral("Null device profile output"));
}

void TestFanGuard::targetTemperature_data()
{
    QTest::addColumn<double>("target");
    QTest::addColumn<bool>("accepted");
    // Both ends of the profile's 30 to 45 degree range are accepted; the rows at 29.99 and 45.01
    // lie just outside.
    QTest::newRow("minimum") << 30.0 << true;
    QTest::newRow("maximum") << 45.0 << true;
    QTest::newRow("below") << 29.99 << false;
    QTest::newRow("above") << 45.01 << false;
    // NaN makes every ordered comparison false, so a check written only as "below minimum or above
    // maximum" would let it through.
    QTest::newRow("nan") << qQNaN() << false;
}

void TestFanGuard::targetTemperature()
{
    QFETCH(double, target);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    // A local type with just the one member the check reads, so the test does not need the
    // application's full configuration class.
    struct ThermalConfiguration
    {
        double TargetTemperatureC;
    } configuration{target};
    QString error;
    QCOMPARE(validateTargetTemperature(configuration, loadedProfile(dir), &error), accepted);
    if (!accepted)
        QCOMPARE(error, QStringLiteral("TargetTemperatureC is outside the validated device range"));
    // With a profile that was never loaded even a target of 30 or 45 must be refused.
    QVERIFY(!validateTargetTemperature(configuration, RfuDeviceProfile(), &error));
}

// ---- fan backend ----------------------------------------------------------------------

void TestFanGuard::backendSimulationReportsNextTurn()
{
    QTemporaryDir dir;
    RfuDeviceProfile profile = loadedProfile(dir);
    // No such file exists, so a simulated backend that tried to start a program would end in a
    // failure instead of a reading.
    profile.BackendProgram = dir.filePath("never-run");
    TorvikFanBackend backend(profile, true);
    QSignalSpy readings(&backend, &TorvikFanBackend::reading);
    QSignalSpy failures(&backend, &TorvikFanBackend::failed);
    backend.requestRpm(1500);
    // requestRpm must return before the reading is emitted, so that a caller can finish updating
    // its own state before its handler runs.
    QCOMPARE(readings.count(), 0);
    QVERIFY(readings.wait(kWaitMs));
    // The signal carries the measured speed first and the requested speed second. Simulation
    // reports them as equal.
    QCOMPARE(readings.at(0), (QVariantList{1500, 1500}));
    QCOMPARE(failures.count(), 0);
}

void TestFanGuard::backendOutcomes_data()
{
    QTest::addColumn<QVariantMap>("knobs");
    QTest::addColumn<QString>("program"); // empty: the stand-in
    QTest::addColumn<int>("expectedRpm"); // -1: a failure is expected
    QTest::addColumn<QString>("reason");

    QTest::newRow("indented read-back") << QVariantMap{{"read-indent", 3}} << QString() << 6000 << QString();
    // The request is 6000 and the tolerance 150, so 6150 is the highest reading still accepted;
    // the next row reads 6151.
    QTest::newRow("maximum plus tolerance")
        << QVariantMap{{"read-offset", 150}} << QString() << 6150 << QString();
    QTest::newRow("one above tolerance")
        << QVariantMap{{"read-offset", 151}} << QString() << -1 << "Fan RPM response is invalid";
    QTest::newRow("unmatched read-back")
        << QVariantMap{{"read-text", "fan stalled"}} << QString() << -1 << "Fan RPM response is invalid";
    QTest::newRow("set rejected") << QVariantMap{{"fail", "set"}} << QString() << -1
                                  << "Fan command exited unsuccessfully";
    QTest::newRow("read rejected") << QVariantMap{{"fail", "read"}} << QString() << -1
                                   << "Fan command exited unsuccessfully";
    QTest::newRow("flooding output") << QVariantMap{{"output-bytes", 9000}} << QString() << -1
                                     << "Fan output exceeds limit";
    // The command would hang for two minutes. backendOutcomes shortens the command timeout for
    // this row so that the timeout ends it.
    QTest::newRow("hung command") << QVariantMap{{"hang-ms", 120000}} << QString() << -1
                                  << "Fan command timed out; output unconfirmed";
    // The expected reason is only the beginning of the message, which is why backendOutcomes
    // compares with startsWith.
    QTest::newRow("missing program") << QVariantMap() << "no-such-torvik" << -1
                                     << "Fan command failed to start: ";
}

void TestFanGuard::backendOutcomes()
{
    QFETCH(QVariantMap, knobs);
    QFETCH(QString, program);
    QFETCH(int, expectedRpm);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString state = dir.filePath("torvik-state");
    QMap<QString, QString> values;
    for (auto it = knobs.cbegin(); it != knobs.cend(); ++it)
        values.insert(it.key(), it.value().toString());
    writeTorvikState(state, values);
    qputenv("TORVIK_STATE", state.toUtf8());

    RfuDeviceProfile profile = loadedProfile(dir);
    if (!program.isEmpty())
        profile.BackendProgram = dir.filePath(program);
    // Only the hanging row gets the short timeout; the others keep 2500 ms so that a slow machine
    // does not turn them into timeouts. The field is set after loading, so the loader's checks do
    // not see it.
    if (knobs.contains("hang-ms"))
        profile.CommandTimeoutMs = 300;
    TorvikFanBackend backend(profile, false);
    QSignalSpy readings(&backend, &TorvikFanBackend::reading);
    QSignalSpy failures(&backend, &TorvikFanBackend::failed);
    // Requests the profile's maximum, so the read-offset rows land right at the upper edge of what
    // a reading may be.
    backend.requestRpm(6000);
    // Waits for either signal, so a wrong outcome shows up in the comparisons below at once and
    // not as a timeout.
    QVERIFY(waitUntil([&] { return readings.count() + failures.count() > 0; }));
    if (expectedRpm >= 0) {
        QCOMPARE(failures.count(), 0);
        QCOMPARE(readings.at(0), (QVariantList{expectedRpm, 6000}));
    } else {
        QCOMPARE(readings.count(), 0);
        QVERIFY2(failures.at(0).at(0).toString().startsWith(reason),
                 qPrintable(failures.at(0).at(0).toString()));
        // Failed is sticky until the safe speed is forced again: once the failed command has
        // gone, a refresh starts nothing.
        QVERIFY(waitUntil([&] { return !backend.isRunning(); }));
        backend.refresh();
        QVERIFY(!backend.isRunning());
    }
    QVERIFY(waitUntil([&] { return !backend.isRunning(); }));
    // Counted again at the end: neither the end of the failed command nor the refresh may add a
    // second failure, and a good run may not fail late.
    QCOMPARE(failures.count(), expectedRpm >= 0 ? 0 : 1);
    qunsetenv("TORVIK_STATE");
}

void TestFanGuard::backendAppliesLatestRequestBeforeReadBack()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("torvik-state");
    writeTorvikState(state, {});
    qputenv("TORVIK_STATE", state.toUtf8());
    TorvikFanBackend backend(loadedProfile(dir), false);
    QSignalSpy readings(&backend, &TorvikFanBackend::reading);
    QSignalSpy failures(&backend, &TorvikFanBackend::failed);
    backend.requestRpm(3000);
    // The set command is started inside requestRpm itself, so the next request surely meets a
    // running command.
    QVERIFY(backend.isRunning());
    backend.requestRpm(4000); // arrives while the first set runs
    QVERIFY(readings.wait(kWaitMs));
    // The first reading already belongs to 4000; the superseded 3000 is never reported.
    QCOMPARE(readings.at(0), (QVariantList{4000, 4000}));
    QCOMPARE(readTorvikValue(state, "rpm"), QStringLiteral("4000"));
    // One read command for two requests: after the first set the backend goes straight on to the
    // second set and reads back only then.
    QCOMPARE(readTorvikValue(state, "read-count"), QStringLiteral("1"));
    QCOMPARE(failures.count(), 0);
    qunsetenv("TORVIK_STATE");
}

// ---- service start --------------------------------------------------------------------

void TestFanGuard::startFailures_data()
{
    QTest::addColumn<QString>("commandTimeoutMs");
    QTest::addColumn<QString>("settlingMs");
    QTest::addColumn<QString>("error");
    // One millisecond of settling time decides between the two rows, so the budget itself is still
    // allowed. With the recovery window counted as in safeOnceOutcome_data, the accepted row needs
    // 5 x 4000 + 5000 = 25000 ms. Its 5000 ms is also the shortest settling the loader accepts
    // here: 4000 + 1000 spin-up.
    QTest::newRow("budget exceeded") << "4000"
                                     << "5001"
                                     << "Recovery deadlines exceed the service stop-time budget";
    QTest::newRow("budget exactly met") << "4000"
                                        << "5000" << QString();
}

void TestFanGuard::startFailures()
{
    QFETCH(QString, commandTimeoutMs);
    QFETCH(QString, settlingMs);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const RfuDeviceProfile profile =
        loadedProfile(dir, {{"CommandTimeoutMs", commandTimeoutMs}, {"SettlingMs", settlingMs}});
    // Makes sure the loader accepted the profile, so that a refusal below comes from the service's
    // own budget check.
    QCOMPARE(profile.SettlingMs, settlingMs.toInt());
    RfuFanGuardService service(profile, true);
    QString message;
    // The "run" directory does not exist yet, so the accepted row also needs start to create it.
    QCOMPARE(service.start(dir.filePath("run/fan.sock"), false, &message), error.isEmpty());
    QCOMPARE(message, error);
}

void TestFanGuard::secondWriterIsLockedOut()
{
    QTemporaryDir dir;
    const RfuDeviceProfile profile = loadedProfile(dir);
    // Has to stay alive to the end of the test, because it holds the lock the second service runs
    // into.
    RfuFanGuardService first(profile, true);
    QString error;
    QVERIFY2(first.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    RfuFanGuardService second(profile, true);
    QVERIFY(!second.start(dir.filePath("fan.sock"), false, &error));
    // The exact message matters: the second start must be stopped by the lock and not by the
    // socket path being in use.
    QCOMPARE(error, QStringLiteral("Another fan writer owns the guard lock"));
}

// ---- protocol -------------------------------------------------------------------------

void TestFanGuard::protocolRejections_data()
{
    // Each row describes one conversation: take a lease or not, send controls that must be
    // accepted, then send one frame that must end in a latched fault with the given reason.
    QTest::addColumn<bool>("withLease");
    QTest::addColumn<QList<Control>>("accepted"); // controls that must pass first
    QTest::addColumn<QByteArray>("frame");        // sent raw when not empty
    QTest::addColumn<Control>("control");         // else this control
    QTest::addColumn<QString>("reason");

    const QList<Control> none;
    const Control first;
    // A proper successor to first: both sequences move on by one. Rows built from it differ from
    // an acceptable second control only in the field they change afterwards.
    Control second = first;
    second.sequence = 2;
    second.sampleSequence = 2;
    const QString bounds = QStringLiteral("Control request violates safety bounds");

    // The newline is a separate ordinary literal because a raw string would keep the backslash and
    // the n as two characters.
    QTest::newRow("version as string") << false << none
                                       << QByteArray(R"({"version":"1","type":"hello","serial":"RFU-0001"})"
                                                     "\n")
                                       << first << "Unsupported protocol";
    QTest::newRow("version missing") << false << none
                                     << QByteArray(R"({"type":"hello","serial":"RFU-0001"})"
                                                   "\n")
                                     << first << "Unsupported protocol";
    // Valid JSON, but not an object, so it is refused in the same way as text that is not JSON.
    QTest::newRow("array frame") << false << none << QByteArray("[1,2]\n") << first << "Malformed IPC frame";
    QTest::newRow("not json") << false << none << QByteArray("hello\n") << first << "Malformed IPC frame";
    QTest::newRow("long line") << false << none << QByteArray(9000, ' ') + '\n'
                               << first << "IPC frame too large";
    // No newline ever comes, so the limit has to apply to the bytes collected so far; waiting for
    // the end of the line would let the buffer grow without bound.
    QTest::newRow("long unterminated")
        << false << none << QByteArray(9000, ' ') << first << "IPC frame too large";
    QTest::newRow("control without lease")
        << false << none << QByteArray() << first << "Invalid or expired control lease";
    // The same control is accepted once and then refused, because its sequence number has not
    // moved on.
    QTest::newRow("repeated sequence") << true << QList<Control>{first} << QByteArray() << first << bounds;
    // Zero and negative numbers are refused, and "12a" must not be read as 12.
    for (const char *bad : {"0", "-1", "12a"}) {
        Control c = first;
        c.sampleSequenceValue = QString::fromLatin1(bad);
        QTest::addRow("sample sequence %s", bad) << true << none << QByteArray() << c << bounds;
    }
    // Inside the speed range but not a whole number, so it must be refused and not rounded.
    Control fractional = first;
    fractional.rpm = 1234.5;
    QTest::newRow("fractional rpm") << true << none << QByteArray() << fractional << bounds;
    // Exactly the profile's MaximumTemperatureC: a sample has to be below the limit, not at it.
    Control tooHot = first;
    tooHot.temperatureC = 70;
    QTest::newRow("sample at maximum temperature") << true << none << QByteArray() << tooHot << bounds;
    // The sequences are fresh, so the changed sample session is the only thing wrong.
    Control otherSession = second;
    otherSession.sampleSession = QStringLiteral("telemetry-2");
    QTest::newRow("telemetry session changed") << true << QList<Control>{first} << QByteArray()
                                               << otherSession << "Device session or sample identity changed";
    // A new control may carry an old sample, but then its contents must be the same. Here sample 1
    // was 35 degrees and comes back as 36.
    Control sameSampleOtherTemperature = second;
    sameSampleOtherTemperature.sampleSequence = 1;
    sameSampleOtherTemperature.temperatureC = 36;
    QTest::newRow("same sample, other temperature")
        << true << QList<Control>{first} << QByteArray() << sameSampleOtherTemperature
        << "Device session or sample identity changed";
    // The age equals MaximumSampleAgeMs, so a sample counts as expired on reaching the limit and
    // not only after it.
    Control stale = first;
    stale.ageMs = 20000;
    QTest::newRow("sample already expired")
        << true << none << QByteArray() << stale << "Temperature sample expired";
    Control stopWhileRegulating = first;
    stopWhileRegulating.rpm = 0;
    QTest::newRow("stop outside warm-up")
        << true << none << QByteArray() << stopWhileRegulating << "Unsafe stop or spin-up request";
    // State and temperature would both allow a stop, since 37 is below 38; what is missing is an
    // earlier accepted sample. stopAndSpinUp sends the same stop as its second control, and there
    // it is accepted.
    Control earlyStop = first;
    earlyStop.state = QStringLiteral("WarmupOff");
    earlyStop.rpm = 0;
    earlyStop.temperatureC = 37.0;
    QTest::newRow("stop on the first sample")
        << true << none << QByteArray() << earlyStop << "Unsafe stop or spin-up request";
    Control warmStop = earlyStop;
    warmStop.sequence = 2;
    warmStop.sampleSequence = 2;
    warmStop.temperatureC = 38.0; // not below target 40 minus lead 2
    // Supplies the earlier sample, at the same 38 degrees, so the refusal of warmStop comes from
    // the temperature alone.
    Control warmFirst = first;
    warmFirst.temperatureC = 38.0;
    QTest::newRow("stop too close to target")
        << true << QList<Control>{warmFirst} << QByteArray() << warmStop << "Unsafe stop or spin-up request";
    // Between the minimum and the maximum, but 3050 is not a multiple of the 100 rpm step.
    Control offStep = first;
    offStep.rpm = 3050;
    QTest::newRow("speed off step") << true << none << QByteArray() << offStep
                                    << "Unsafe stop or spin-up request";
}

void TestFanGuard::protocolRejections()
{
    QFETCH(bool, withLease);
    QFETCH(QList<Control>, accepted);
    QFETCH(QByteArray, frame);
    QFETCH(Control, control);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    RfuFanGuardService service(loadedProfile(dir), true);
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient client;
    QVERIFY(client.connectTo(dir.filePath("fan.sock")));
    QJsonObject status;
    // The guard hands out a lease only after it has confirmed the safe speed, so the hello has to
    // wait for a ready status.
    QVERIFY(client.waitStatus(isReady, &status));
    if (withLease) {
        client.send(hello());
        // Overwrites status with the one that holds the lease; the messages built below copy
        // session and lease from it.
        QVERIFY(client.waitStatus(hasLease, &status));
    }
    // Each control must be acknowledged by its sequence number before the next one goes out, so
    // the fault that follows can only come from the row's own frame.
    for (const Control &c : accepted) {
        client.send(controlMessage(status, c));
        QVERIFY(client.waitStatus([&](const QJsonObject &s) {
            return s.value("commandSequence").toString() == QString::number(c.sequence);
        }));
    }
    client.send(frame.isEmpty()
                    ? QJsonDocument(controlMessage(status, control)).toJson(QJsonDocument::Compact) + '\n'
                    : frame);
    // The fault status has to arrive before the connection closes, so the client learns the
    // reason.
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("fault").toBool(); }, &status));
    QCOMPARE(status.value("reason").toString(), reason);
    QCOMPARE(status.value("lease").toString(), QString());
    QCOMPARE(status.value("ready").toBool(), false);
    // A fault asks for the safe speed, the profile's maximum of 6000.
    QCOMPARE(status.value("requestedRpm").toInt(), 6000);
    QVERIFY(client.waitClosed());
    QCOMPARE(service.faultReason(), reason);

    // Latched: a new client sees the fault and gets no lease.
    GuardClient next;
    QVERIFY(next.connectTo(dir.filePath("fan.sock")));
    // Takes one status before sending the hello, so the check below looks at a later one.
    QVERIFY(next.waitStatus([](const QJsonObject &) { return true; }, &status));
    next.send(hello());
    QVERIFY(next.waitStatus([](const QJsonObject &) { return true; }, &status));
    QCOMPARE(status.value("reason").toString(), reason);
    QVERIFY(!hasLease(status));
}

void TestFanGuard::acceptedControlsSteerTheFan()
{
    QTemporaryDir dir;
    RfuFanGuardService service(loadedProfile(dir), true);
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient client;
    QVERIFY(client.connectTo(dir.filePath("fan.sock")));
    QJsonObject status;
    QVERIFY(client.waitStatus(isReady, &status));
    QCOMPARE(status.value("session").toString(), service.sessionId());
    QCOMPARE(status.value("serial").toString(), kSerial);
    QCOMPARE(status.value("simulation").toBool(), true);

    // A hello for another device gets no lease, but it is not a fault either: the same connection
    // succeeds with the right serial just below.
    QJsonObject wrongSerial = hello();
    wrongSerial.insert("serial", "RFU-0002");
    client.send(wrongSerial);
    QVERIFY(client.waitStatus([](const QJsonObject &) { return true; }, &status));
    QVERIFY(!hasLease(status));

    client.send(hello());
    QVERIFY(client.waitStatus(hasLease, &status));
    // Zero means that no control has been accepted under this lease, so the first control may use
    // sequence 1.
    QCOMPARE(status.value("commandSequence").toString(), QStringLiteral("0"));

    // Two frames in one write are both handled, in order.
    Control a;
    a.rpm = 6000; // the maximum is a multiple of the step
    Control b;
    b.sequence = 2;
    b.sampleSequence = 2;
    b.rpm = 3000;
    client.send(QJsonDocument(controlMessage(status, a)).toJson(QJsonDocument::Compact) + '\n' +
                QJsonDocument(controlMessage(status, b)).toJson(QJsonDocument::Compact) + '\n');
    // Acceptance and the confirmed speed may arrive in different statuses, so the wait asks for
    // both in one.
    QVERIFY(client.waitStatus(
        [](const QJsonObject &s) {
            return s.value("commandSequence").toString() == "2" && s.value("rpm").toInt() == 3000;
        },
        &status));
    QCOMPARE(status.value("requestedRpm").toInt(), 3000);
    QCOMPARE(status.value("rpmValid").toBool(), true);
    QVERIFY(!status.value("fault").toBool());
    QCOMPARE(service.requestedRpm(), 3000);
}

void TestFanGuard::releaseKeepsConnectionAndAllowsNewLease()
{
    QTemporaryDir dir;
    RfuFanGuardService service(loadedProfile(dir), true);
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient client;
    QVERIFY(client.connectTo(dir.filePath("fan.sock")));
    QJsonObject status;
    QVERIFY(client.waitStatus(isReady));
    client.send(hello());
    QVERIFY(client.waitStatus(hasLease, &status));
    client.send(controlMessage(status, Control()));
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("rpm").toInt() == 3000; }));

    // Gives the lease back on purpose. Session and lease must be those of the current lease, as in
    // a control.
    client.send(QJsonObject{{"version", 1},
                            {"type", "release"},
                            {"session", status.value("session")},
                            {"lease", status.value("lease")}});
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("requestedRpm").toInt() == 6000; },
                              &status));
    QVERIFY(!hasLease(status));
    // A release brings back the safe speed without a fault or a reason; otherwise the latch would
    // prevent the second lease below.
    QVERIFY(!status.value("fault").toBool());
    QCOMPARE(status.value("reason").toString(), QString());
    // Back at the confirmed safe speed, the same connection may take a new lease.
    QVERIFY(client.waitStatus(isReady));
    QCOMPARE(client.socket.state(), QLocalSocket::ConnectedState);
    client.send(hello());
    QVERIFY(client.waitStatus(hasLease));
}

void TestFanGuard::secondClientIsClosed()
{
    QTemporaryDir dir;
    RfuFanGuardService service(loadedProfile(dir), true);
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient first;
    QVERIFY(first.connectTo(dir.filePath("fan.sock")));
    QVERIFY(first.waitStatus(isReady));
    GuardClient second;
    // Connects directly instead of through connectTo, because the guard may close the connection
    // before a poll sees it as connected.
    second.socket.connectToServer(dir.filePath("fan.sock"));
    QVERIFY(second.waitClosed());
    // The refused client receives no bytes at all, not even a status with a reason.
    QVERIFY(second.socket.readAll().isEmpty());
    // The intruder must not disturb the first client, which can still get its lease.
    first.send(hello());
    QVERIFY(first.waitStatus(hasLease));
    QCOMPARE(first.socket.state(), QLocalSocket::ConnectedState);
}

void TestFanGuard::disconnectWithLeaseFallsBackUnlatched()
{
    QTemporaryDir dir;
    RfuFanGuardService service(loadedProfile(dir), true);
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    {
        // Lives only in this block. Leaving it destroys the socket while the lease is held and no
        // release was sent, as when a client crashes.
        GuardClient client;
        QVERIFY(client.connectTo(dir.filePath("fan.sock")));
        QJsonObject status;
        QVERIFY(client.waitStatus(isReady));
        client.send(hello());
        QVERIFY(client.waitStatus(hasLease, &status));
        client.send(controlMessage(status, Control()));
        QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("rpm").toInt() == 3000; }));
    }
    // No client is left to receive a status, so the service is asked directly.
    QVERIFY(waitUntil([&] { return service.lease().isEmpty(); }));
    QCOMPARE(service.requestedRpm(), 6000);
    // A lost client is not latched as a fault, so the next client can take a lease once the safe
    // speed is confirmed.
    QCOMPARE(service.faultReason(), QString());
    GuardClient next;
    QVERIFY(next.connectTo(dir.filePath("fan.sock")));
    QVERIFY(next.waitStatus(isReady));
    next.send(hello());
    QVERIFY(next.waitStatus(hasLease));
}

void TestFanGuard::stopAndSpinUp()
{
    QTemporaryDir dir;
    RfuFanGuardService service(loadedProfile(dir), true);
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient client;
    QVERIFY(client.connectTo(dir.filePath("fan.sock")));
    QJsonObject status;
    QVERIFY(client.waitStatus(isReady));
    client.send(hello());
    QVERIFY(client.waitStatus(hasLease, &status));

    Control stop;
    stop.state = QStringLiteral("WarmupOff");
    stop.rpm = 0;
    stop.temperatureC = 37.0; // below target 40 minus lead 2
    // Supplies the first accepted sample at full speed. Without it the stop would be refused, as
    // in the "stop on the first sample" row.
    Control full;
    full.temperatureC = 37.0;
    full.rpm = 6000;
    client.send(controlMessage(status, full));
    QVERIFY(
        client.waitStatus([](const QJsonObject &s) { return s.value("commandSequence").toString() == "1"; }));
    stop.sequence = 2;
    stop.sampleSequence = 2;
    client.send(controlMessage(status, stop)); // second fresh sample: the stop is allowed
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("rpm").toInt() == 0; }, &status));
    QCOMPARE(status.value("requestedRpm").toInt(), 0);

    // 1500 rpm is above the minimum of 1000 and on a step, so it would be fine for a running fan.
    // From standstill the first speed has to reach SpinUpRpm, which is 2000.
    Control restart;
    restart.sequence = 3;
    restart.sampleSequence = 3;
    restart.rpm = 1500; // below the spin-up speed after a stop
    client.send(controlMessage(status, restart));
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("fault").toBool(); }, &status));
    QCOMPARE(status.value("reason").toString(), QStringLiteral("Unsafe stop or spin-up request"));
    QCOMPARE(status.value("requestedRpm").toInt(), 6000);
}

// ---- supervision and the real backend -------------------------------------------------

void TestFanGuard::readinessAndWatchdogDatagrams_data()
{
    QTest::addColumn<bool>("abstractName");
    QTest::newRow("socket path") << false;
    QTest::newRow("abstract name") << true;
}

void TestFanGuard::readinessAndWatchdogDatagrams()
{
    QFETCH(bool, abstractName);
    QTemporaryDir dir;
    // Abstract names are not confined to the temporary directory, so the process id keeps test
    // runs going on at the same time apart.
    const QByteArray name = abstractName ? QByteArray("@lumetra-ventrik-test-") +
                                               QByteArray::number(QCoreApplication::applicationPid())
                                         : dir.filePath("notify").toUtf8();
    NotifySink sink(name);
    QVERIFY(sink.bound());
    RfuFanGuardService service(loadedProfile(dir), true);
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    // Asked for in this order because the wait for READY=1 throws away any watchdog datagram it
    // meets.
    QVERIFY(sink.waitFor("READY=1"));
    QVERIFY(sink.waitFor("WATCHDOG=1"));
}

void TestFanGuard::realBackendConfirmsRequestedSpeed()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("torvik-state");
    writeTorvikState(state, {});
    qputenv("TORVIK_STATE", state.toUtf8());
    // Needed even though the datagrams are checked only at the end: with the real backend the
    // guard refuses to serve unless the environment shows a supervising service manager.
    NotifySink sink(dir.filePath("notify").toUtf8());
    QVERIFY(sink.bound());

    RfuFanGuardService service(loadedProfile(dir), false);
    // Has to be set before start, which takes the lock. The "writer" directory does not exist yet,
    // so start has to create it.
    service.setWriterLockPath(dir.filePath("writer/fan-writer.lock"));
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient client;
    QVERIFY(client.connectTo(dir.filePath("fan.sock")));
    QJsonObject status;
    QVERIFY(client.waitStatus(isReady, &status));
    QCOMPARE(status.value("rpm").toInt(), 6000);
    QCOMPARE(status.value("simulation").toBool(), false);
    QCOMPARE(readTorvikValue(state, "rpm"), QStringLiteral("6000"));

    client.send(hello());
    QVERIFY(client.waitStatus(hasLease, &status));
    client.send(controlMessage(status, Control()));
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("rpm").toInt() == 3000; }, &status));
    QCOMPARE(status.value("requestedRpm").toInt(), 3000);
    QCOMPARE(readTorvikValue(state, "rpm"), QStringLiteral("3000"));
    // The datagram may have come long ago; the socket keeps it queued until it is read here.
    QVERIFY(sink.waitFor("READY=1"));
    qunsetenv("TORVIK_STATE");
}

void TestFanGuard::backendFailureFallsBackToSafeSpeed()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("torvik-state");
    writeTorvikState(state, {});
    qputenv("TORVIK_STATE", state.toUtf8());
    NotifySink sink(dir.filePath("notify").toUtf8());

    RfuFanGuardService service(loadedProfile(dir), false);
    service.setWriterLockPath(dir.filePath("fan-writer.lock"));
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient client;
    QVERIFY(client.connectTo(dir.filePath("fan.sock")));
    QJsonObject status;
    // The guard must be ready and the lease taken before the fault knob is written, or the failure
    // would hit the start-up command instead.
    QVERIFY(client.waitStatus(isReady, &status));
    client.send(hello());
    QVERIFY(client.waitStatus(hasLease, &status));

    // The controller rejects the next speed once; the guard must still reach the safe speed.
    writeTorvikState(state, {{"rpm", "6000"}, {"fail-set-count", "1"}});
    // Asks for 3000 rpm, which triggers the one set command that the knob makes fail.
    client.send(controlMessage(status, Control()));
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("fault").toBool(); }, &status));
    QCOMPARE(status.value("reason").toString(), QStringLiteral("Fan command exited unsuccessfully"));
    QCOMPARE(status.value("requestedRpm").toInt(), 6000);
    QVERIFY(!hasLease(status));
    // The recorded speed was 6000 already and proves nothing by itself. The counter going from 1
    // to 0 shows that the rejected command really ran.
    QVERIFY(waitUntil([&] {
        return readTorvikValue(state, "rpm") == "6000" && readTorvikValue(state, "fail-set-count") == "0";
    }));
    // A reading of 6000 must follow the fault, so the fall-back is confirmed by the fan and not
    // just requested.
    QVERIFY(client.waitStatus(
        [](const QJsonObject &s) { return s.value("rpmValid").toBool() && s.value("rpm").toInt() == 6000; },
        &status));
    // Latched: confirmed safe speed, but never ready again in this run.
    QVERIFY(!status.value("ready").toBool());
    QCOMPARE(status.value("reason").toString(), QStringLiteral("Fan command exited unsuccessfully"));
    qunsetenv("TORVIK_STATE");
}

void TestFanGuard::helloBeforeSafeSpeedConfirmedGetsNoLease()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("torvik-state");
    writeTorvikState(state, {{"read-offset", "-1000"}}); // the fan lags far behind
    qputenv("TORVIK_STATE", state.toUtf8());
    NotifySink sink(dir.filePath("notify").toUtf8());
    RfuFanGuardService service(loadedProfile(dir), false);
    service.setWriterLockPath(dir.filePath("fan-writer.lock"));
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient client;
    QVERIFY(client.connectTo(dir.filePath("fan.sock")));
    QJsonObject status;
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("rpmValid").toBool(); }, &status));
    // The set to 6000 succeeds, but the fan reads back 6000 - 1000 = 5000. That is a valid
    // reading, yet far outside the tolerance of 150, so the guard must not report ready.
    QCOMPARE(status.value("rpm").toInt(), 5000);
    QVERIFY(!isReady(status));
    client.send(hello());
    QVERIFY(client.waitStatus([](const QJsonObject &) { return true; }, &status));
    QVERIFY(!hasLease(status));
    // Asks the service as well, in case the status just read was sent before the hello was
    // handled.
    QVERIFY(service.lease().isEmpty());
    qunsetenv("TORVIK_STATE");
}

void TestFanGuard::leaseExpiresWithoutControl()
{
    QTemporaryDir dir;
    // Shortened from 10000 ms so that the expiry comes quickly, while staying above the 2500 ms
    // command timeout.
    RfuFanGuardService service(loadedProfile(dir, {{"LeaseMs", "2600"}, {"MaximumFeedbackAgeMs", "2600"}}),
                               true);
    QString error;
    QVERIFY2(service.start(dir.filePath("fan.sock"), false, &error), qPrintable(error));
    GuardClient client;
    QVERIFY(client.connectTo(dir.filePath("fan.sock")));
    QJsonObject status;
    QVERIFY(client.waitStatus(isReady));
    client.send(hello());
    // No control follows the hello, so nothing renews the lease and it has to run out by itself.
    QVERIFY(client.waitStatus(hasLease, &status));
    QVERIFY(client.waitStatus([](const QJsonObject &s) { return s.value("fault").toBool(); }, &status));
    // Unlike a release or a disconnect, an expired lease is latched as a fault.
    QCOMPARE(status.value("reason").toString(), QStringLiteral("Control or telemetry deadline expired"));
    QVERIFY(!hasLease(status));
    QCOMPARE(status.value("requestedRpm").toInt(), 6000);
}

void TestFanGuard::safeOnceOutcome_data()
{
    QTest::addColumn<int>("readOffset");
    QTest::addColumn<QString>("commandTimeoutMs");
    QTest::addColumn<QString>("settlingMs");
    QTest::addColumn<int>("exitCode");
    // The exit code is 0 when the read-back confirms the safe speed and 2 when the recovery window
    // ends without that.
    QTest::newRow("fan follows") << 0 << "2500"
                                 << "12000" << 0;
    // Short deadlines keep the recovery window (5 x 500 + 1000 ms) brief.
    QTest::newRow("fan never reaches the safe speed") << -1000 << "500"
                                                      << "1000" << 2;
}

void TestFanGuard::safeOnceOutcome()
{
    QFETCH(int, readOffset);
    QFETCH(QString, commandTimeoutMs);
    QFETCH(QString, settlingMs);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString state = dir.filePath("torvik-state");
    writeTorvikState(state, {{"read-offset", QString::number(readOffset)}});
    qputenv("TORVIK_STATE", state.toUtf8());
    // The spin-up time is cut to 500 ms because the short row has only 1000 ms to settle: 500
    // command + 500 spin-up just fits, while the base profile's 1000 ms would make the loader
    // refuse it.
    RfuFanGuardService service(
        loadedProfile(
            dir, {{"CommandTimeoutMs", commandTimeoutMs}, {"SpinUpMs", "500"}, {"SettlingMs", settlingMs}}),
        false);
    service.setWriterLockPath(dir.filePath("fan-writer.lock"));
    // Attached before start so that an early signal cannot be missed.
    QSignalSpy finished(&service, &RfuFanGuardService::safeOnceFinished);
    QString error;
    // The true asks for the mode that sets the safe speed once and then finishes. It needs no
    // NotifySink, because nothing is served and no supervision is required.
    QVERIFY2(service.start(dir.filePath("fan.sock"), true, &error), qPrintable(error));
    QVERIFY(!QFile::exists(dir.filePath("fan.sock"))); // nothing is served in this mode
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.at(0).at(0).toInt(), exitCode);
    // Holds in both rows: even when the read-back never confirms it, the safe speed has been sent
    // to the fan.
    QCOMPARE(readTorvikValue(state, "rpm"), QStringLiteral("6000"));
    qunsetenv("TORVIK_STATE");
}

void TestFanGuard::programExitCodes_data()
{
    QTest::addColumn<QStringList>("arguments"); // %P profile, %S socket
    QTest::addColumn<bool>("validProfile");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("safe once confirms")
        << QStringList{"--simulate", "--safe-once", "--profile", "%P", "--socket", "%S"} << true << 0
        << QString();
    // On Linux the real backend runs Torvik; outside a supervised service it refuses to serve.
    QTest::newRow("real backend safe once confirms through torvik")
        << QStringList{"--safe-once", "--profile", "%P", "--socket", "%S"} << true << 0 << QString();
    // The arguments match the row before except for --safe-once, so the refusal is about serving
    // without supervision and not about the backend.
    QTest::newRow("real backend without supervision")
        << QStringList{"--profile", "%P", "--socket", "%S"} << true << 2
        << "Real guard requires a supervised systemd watchdog service";
    QTest::newRow("invalid profile") << QStringList{"--simulate", "--profile", "%P", "--socket", "%S"}
                                     << false << 2 << "Expected true or false: Validated";
    // Only the option's name is looked for, so the wording of the parser's message may change.
    QTest::newRow("unknown option") << QStringList{"--simulate", "--bogus"} << true << 2 << "bogus";
}

void TestFanGuard::programExitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, validProfile);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // "yes" is not an accepted boolean, so the program must stop on the profile before it starts
    // anything.
    const QString profile = validProfile ? writeProfile(dir) : writeProfile(dir, {{"Validated", "yes"}});
    // The temporary paths are not known when the table is built, so the rows carry placeholders
    // that are filled in here.
    for (QString &argument : arguments)
        argument.replace("%P", profile).replace("%S", dir.filePath("fan.sock"));
    QProcess ventrik;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // If the tests themselves run under a service manager, these variables would be inherited and
    // the program would take itself for supervised.
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    environment.remove(QStringLiteral("WATCHDOG_USEC"));
    // Keeps the lock inside the temporary directory, so the test does not compete with another
    // guard on the same machine.
    environment.insert(QStringLiteral("LUMETRA_RFU_WRITER_LOCK"), dir.filePath("fan-writer.lock"));
    environment.insert(QStringLiteral("TORVIK_STATE"), dir.filePath("torvik-state"));
    ventrik.setProcessEnvironment(environment);
    ventrik.start(QStringLiteral(VENTRIK_PATH), arguments);
    // Blocks without running this thread's event loop, which is fine because the guard under test
    // is a separate process. A program that keeps serving instead of exiting fails here.
    QVERIFY(ventrik.waitForFinished(kWaitMs));
    // Checked first because the exit code means something only after a normal exit; a crash must
    // not pass for a refusal.
    QCOMPARE(ventrik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ventrik.exitCode(), exitCode);
    if (!message.isEmpty())
        QVERIFY2(ventrik.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
}

// Provides an event loop without a graphical application, so the tests also run on a machine with
// no display.
QTEST_GUILESS_MAIN(TestFanGuard)
#include "tst_fanguard.moc"
