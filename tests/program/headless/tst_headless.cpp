#include "headlesstree.h"
#include "runtime/programentry.h"
#include "runtime/singleinstanceguard.h"
#include "tessoradfixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kStartMs = 60000;
const QString DeviceMessage =
    QStringLiteral("Device selection is available in GUI mode through System > Connect.");

// Starts the headless program and waits until it serves its control socket.
// The forwarding port is a number in the settings, found free a moment before the program binds
// it: on a busy machine another program's connection can take it meanwhile. Such a start is made
// again on other ports; any other failure is the test's to report.
bool startHeadless(HeadlessTree &tree, LumetraProcess &process, const QStringList &extra = {},
                   quint16 serverPort = 0, const QString &thermalSection = QString())
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!tree.writeSettings(serverPort ? serverPort : HeadlessTree::freePort(), thermalSection))
            return false;
        const int before = process.output().size();
        process.start(QStringList{QStringLiteral("--no-gui")} + extra);
        if (process.waitForOutput(QStringLiteral("[SCPI_FORWARD] headless_started"), kStartMs))
            return true;
        if (!process.output().mid(before).contains(QStringLiteral("[SCPI_FORWARD] listen_failed")) ||
            !process.waitForFinished(30000))
            return false;
    }
    return false;
}

QByteArray exchange(const QString &socketPath, const QByteArray &request, bool *disconnected = nullptr)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray reply;
    QDeadlineTimer deadline(10000);
    while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        reply += socket.readAll();
    }
    reply += socket.readAll();
    if (disconnected)
        *disconnected = socket.state() != QLocalSocket::ConnectedState;
    return reply;
}

// The service manager's side of the guard's readiness and watchdog datagrams, drained on a
// thread of its own: a full queue would block the guard's sender whatever the test waits on.
class NotifyChannel
{
public:
    explicit NotifyChannel(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        timeval timeout{0, 100000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        m_thread = std::thread([this] {
            char buffer[512];
            while (!m_stop.load()) {
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received += QByteArray(buffer, int(n)) + '\n';
                }
            }
        });
        m_valid = true;
    }
    ~NotifyChannel()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        QFile::remove(m_path);
    }
    bool isValid() const { return m_valid; }
    QByteArray received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_valid = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QByteArray m_received;
};

int torvikRpm(const QString &statePath)
{
    QFile file(statePath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("rpm="))
            return line.mid(4).trimmed().toInt();
    return -1;
}

// The RPM of the guard's last "RPM confirmed" line, or -1.
int lastConfirmedRpm(const QString &guardOutput)
{
    const QString marker = QStringLiteral("RPM confirmed; requested=");
    const int at = guardOutput.lastIndexOf(marker);
    if (at < 0)
        return -1;
    const int from = at + marker.size();
    return guardOutput.mid(from, guardOutput.indexOf(QLatin1Char(' '), from) - from).toInt();
}

// The ids of every measurement server the program started so far, in order.
QList<qint64> serverPids(LumetraProcess &process)
{
    // Nothing reads the program's output while the test blocks on a socket: take what is there.
    while (process.process().waitForReadyRead(20)) {
    }
    QList<qint64> pids;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("Started owned Tessorad PID= (\\d+)"))
            .globalMatch(process.output());
    while (it.hasNext())
        pids << it.next().captured(1).toLongLong();
    return pids;
}

bool waitForServerCount(LumetraProcess &process, int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (serverPids(process).size() < count) {
        if (deadline.hasExpired() || process.process().state() == QProcess::NotRunning)
            return false;
        process.process().waitForReadyRead(50);
    }
    return true;
}

// A client of the forwarding port that counts the replies still owed to it. The session answers
// every request in order, late ones too: a reply that comes after its query gave up belongs to
// that query, and read as the next one's it would let a server killed since pass for recovered.
class OrderedClient
{
public:
    bool isConnected() const { return m_client.isConnected(); }
    bool connectTo(quint16 port, int timeoutMs = 5000)
    {
        m_owed = 0;
        return m_client.connectTo(QStringLiteral("127.0.0.1"), port, timeoutMs);
    }
    void send(const QByteArray &line)
    {
        if (m_client.sendLine(line))
            ++m_owed;
    }
    // The reply to the latest request once all earlier ones are in; empty when not in time.
    QByteArray latestReply(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray line;
        while (m_owed > 0) {
            bool ok = false;
            line = m_client.readLine(int(qMax<qint64>(1, deadline.remainingTime())), &ok);
            if (!ok)
                return QByteArray();
            --m_owed;
        }
        return line;
    }
    QByteArray query(const QByteArray &line, int timeoutMs)
    {
        send(line);
        return latestReply(timeoutMs);
    }

private:
    RawScpiClient m_client;
    int m_owed = 0;
};

// Milliseconds from since until the forwarding port answers *IDN? with the instrument's own
// reply, -1 when not within budgetMs.
qint64 timeToAnswer(OrderedClient &client, quint16 port, const QElapsedTimer &since, int budgetMs)
{
    while (since.elapsed() < budgetMs) {
        if (!client.isConnected())
            client.connectTo(port, 1000);
        if (client.isConnected() && client.query("*IDN?", 1000).contains(','))
            return since.elapsed();
        QThread::msleep(50);
    }
    return -1;
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT
private slots:
    void launchMode_data();
    void launchMode();
    void knownArgumentsOnly();
    void helpAndUsage_data();
    void helpAndUsage();
    void deviceOptionsRefused_data();
    void deviceOptionsRefused();
    void stopClientWithoutRuntime();
    void controlSocketShutdownInOrder();
    void endedBySignalLeavesNoServer_data();
    void endedBySignalLeavesNoServer();
    void outputNobodyReadsEndsNothing();
    void scriptDrivesAveragingAndRunControl();
    void forwardingStartFailures_data();
    void forwardingStartFailures();
    void forwardingListenFailureEndsWithFive();
    void secondInstanceAndStopClient();
    void unreachableServerDoesNotStopTheStart();
    void singleInstanceGuard();
    void thermalControlEndToEnd();
    void serverCrashesAreRecovered();
};

void TestHeadless::launchMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("headless");
    QTest::addColumn<bool>("stop");
    QTest::newRow("gui") << QStringList{"prog", "--client-log"} << false << false;
    QTest::newRow("headless") << QStringList{"prog", "--no-gui"} << true << false;
    QTest::newRow("stop wins over no-gui")
        << QStringList{"prog", "--no-gui", "--stop-no-gui"} << true << true;
    QTest::newRow("exact match only") << QStringList{"prog", "--No-Gui", "--no-gui=1"} << false << false;
}

void TestHeadless::launchMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, headless);
    QFETCH(bool, stop);
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    for (QByteArray &b : storage)
        argv.push_back(b.data());
    const LaunchMode mode = preParseLaunchMode(int(argv.size()), argv.data());
    QCOMPARE(mode.headless, headless);
    QCOMPARE(mode.stopHeadless, stop);
}

void TestHeadless::knownArgumentsOnly()
{
    QStringList ignored;
    const QStringList kept = knownProgramArguments(
        {"prog", "--bogus", "--device", "--no-gui", "-platform", "--update-marker", "m", "stray"}, &ignored);
    // A value option takes the next argument whatever it looks like.
    QCOMPARE(kept, (QStringList{"prog", "--device", "--no-gui", "--update-marker", "m"}));
    QCOMPARE(ignored, (QStringList{"--bogus", "-platform", "stray"}));
}

void TestHeadless::helpAndUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--stop-no-gui";
    QTest::newRow("help lists device options") << QStringList{"--help"} << 0 << "--device <serial>";
    QTest::newRow("missing value") << QStringList{"--stop-no-gui", "--update-marker"} << 2
                                   << "Missing value after '--update-marker'";
}

void TestHeadless::helpAndUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QCOMPARE(lumetra.run(arguments), exitCode);
    QVERIFY2(lumetra.output().contains(output), qPrintable(lumetra.output()));
}

void TestHeadless::deviceOptionsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("device") << QStringList{"--no-gui", "--device", "X"};
    QTest::newRow("device driver") << QStringList{"--device-driver", "Corvane Z38", "--no-gui"};
    QTest::newRow("device as last argument") << QStringList{"--no-gui", "--device"};
}

void TestHeadless::deviceOptionsRefused()
{
    QFETCH(QStringList, arguments);
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QCOMPARE(lumetra.run(arguments), 2);
    QVERIFY2(lumetra.output().contains(DeviceMessage), qPrintable(lumetra.output()));
    // Refused before any registration: no instance folders appear.
    QVERIFY(!QFileInfo::exists(tree.root() + QStringLiteral("/home/.local/share/Lumetra")));
}

void TestHeadless::stopClientWithoutRuntime()
{
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QCOMPARE(lumetra.run({"--stop-no-gui"}), 4);
    QCOMPARE(lumetra.output(), QString());
}

void TestHeadless::controlSocketShutdownInOrder()
{
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QVERIFY2(startHeadless(tree, lumetra), qPrintable(lumetra.output()));
    QVERIFY2(lumetra.waitForOutput(QStringLiteral("[Connect] headless device connection up")),
             qPrintable(lumetra.output()));
    const QString socket = tree.controlSocketPath();

    // Outside clients reach the instrument through the forwarding listener on loopback.
    {
        RawScpiClient client;
        QVERIFY(client.connectTo(QStringLiteral("127.0.0.1"), tree.forwardingPort()));
        QTRY_VERIFY_WITH_TIMEOUT(client.query("*IDN?").contains(','), 20000);
        QCOMPARE(client.query(":VNA:CAL:PROG?"), QByteArray("IDLE,-1,0"));
    }

    // A megabyte without a line end is refused and the connection dropped...
    bool dropped = false;
    QCOMPARE(exchange(socket, QByteArray(1 << 20, 'S'), &dropped), QByteArray());
    QVERIFY(dropped);
    QVERIFY(lumetra.waitForOutput(QStringLiteral("control request exceeds 4096 bytes")));
    // ...and the runtime keeps serving: only the exact line shuts down.
    QCOMPARE(exchange(socket, "SHUTDOWN\r\n"), QByteArray("ERROR\n"));
    QCOMPARE(exchange(socket, "shutdown\n"), QByteArray("ERROR\n"));
    QCOMPARE(lumetra.process().state(), QProcess::Running);

    // A request in pieces is answered once its line end is there.
    {
        QLocalSocket client;
        client.connectToServer(socket);
        QVERIFY(client.waitForConnected(5000));
        client.write("SHUT");
        QVERIFY(client.waitForBytesWritten(5000));
        QVERIFY(!client.waitForReadyRead(300));
        client.write("DOWN\n");
        QByteArray reply;
        QDeadlineTimer deadline(10000);
        while (!reply.contains('\n') && !deadline.hasExpired()) {
            client.waitForReadyRead(100);
            reply += client.readAll();
        }
        QCOMPARE(reply, QByteArray("ACK\n"));
    }
    QVERIFY(lumetra.waitForFinished(30000));
    QCOMPARE(lumetra.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(lumetra.exitCode(), 0);

    // Thermal control first, then the worker, then the measurement server: the server itself
    // says whether its client had gone when it was told to stop.
    const QString out = lumetra.output();
    QVERIFY2(out.contains(QStringLiteral("[Launch] stop signal received; no SCPI client left; exiting")),
             qPrintable(out.right(600)));
    const QStringList order{"step=thermal_control_stopped", "step=worker_stopping", "step=worker_stopped",
                            "step=server_stopped", "[SCPI_FORWARD] headless_stopped"};
    int at = -1;
    for (const QString &step : order) {
        const int next = out.indexOf(step);
        QVERIFY2(next > at, qPrintable(step + QStringLiteral(" out of order:\n") + out));
        at = next;
    }
    QVERIFY(out.contains(QStringLiteral("headless_started listen=127.0.0.1:%1").arg(tree.forwardingPort())));
    QVERIFY(!out.contains(QStringLiteral("headless_shutdown_timeout")));
    // The socket name is free again.
    QVERIFY(!QFileInfo::exists(socket));
}

// A service manager ends the program with SIGTERM: the same orderly stop as the control request,
// server last. Killed outright, the program leaves a server that ends itself.
void TestHeadless::endedBySignalLeavesNoServer_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void TestHeadless::endedBySignalLeavesNoServer()
{
    QFETCH(int, signalNumber);
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    const quint16 upstream = HeadlessTree::freePort();
    QVERIFY(tree.writeSettings(upstream));
    // The output goes to a file, as under a service manager: a server left behind must not end
    // by writing into a pipe nobody reads any more.
    const QString logPath = QDir(tree.root()).filePath(QStringLiteral("lumetra.log"));
    const auto log = [&logPath] {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    LumetraProcess lumetra(tree);
    lumetra.process().setStandardOutputFile(logPath);
    lumetra.start({QStringLiteral("--no-gui")});
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("[Connect] headless device connection up")),
                              qPrintable(log()), kStartMs);
    RawScpiClient probe;
    QVERIFY(probe.connectTo(QStringLiteral("127.0.0.1"), upstream));
    probe.close();

    QCOMPARE(::kill(pid_t(lumetra.process().processId()), signalNumber), 0);
    QVERIFY(lumetra.waitForFinished(30000));
    const QString out = log();
    if (signalNumber == SIGTERM) {
        QCOMPARE(lumetra.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(lumetra.exitCode(), 0);
        const QStringList order{"headless_shutdown requested by signal 15", "step=worker_stopped",
                                "step=server_stopped", "[SCPI_FORWARD] headless_stopped"};
        int at = -1;
        for (const QString &step : order) {
            const int next = out.indexOf(step);
            QVERIFY2(next > at, qPrintable(step + QStringLiteral(" out of order:\n") + out));
            at = next;
        }
    }
    // Nothing answers on the instrument's port any more.
    QTRY_VERIFY_WITH_TIMEOUT(!probe.connectTo(QStringLiteral("127.0.0.1"), upstream, 1000), 20000);
    if (signalNumber == SIGKILL)
        QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("[Launch] launching program is gone;")),
                                  qPrintable(log().right(600)), 20000);
}

// Started from a terminal or a script that has gone since, both the program and the server it
// launched (which shares its output) log into a pipe nobody reads: that must end neither.
void TestHeadless::outputNobodyReadsEndsNothing()
{
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    QVERIFY(tree.writeSettings(HeadlessTree::freePort()));
    LumetraProcess lumetra(tree);
    lumetra.sendOutputToClosedPipe();
    lumetra.start({QStringLiteral("--no-gui")});
    OrderedClient client;
    QElapsedTimer since;
    since.start();
    QVERIFY(timeToAnswer(client, tree.forwardingPort(), since, kStartMs) >= 0);
    // Each forwarded exchange is logged, and the server logs each connection.
    // A new connection can meet the last one not yet let go (SERVER_BUSY, then closed): it tries again.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer roundSince;
        roundSince.start();
        client.connectTo(tree.forwardingPort());
        QVERIFY(timeToAnswer(client, tree.forwardingPort(), roundSince, 20000) >= 0);
    }
    // Still there to stop in order: a program ended by SIGPIPE would show a crash here.
    QCOMPARE(::kill(pid_t(lumetra.process().processId()), SIGTERM), 0);
    QVERIFY(lumetra.waitForFinished(30000));
    QCOMPARE(lumetra.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(lumetra.exitCode(), 0);
}

// Without a window the worker learns its sweep from the instrument, so a script's averaging,
// run control and CW conversion work as they do beside the window.
void TestHeadless::scriptDrivesAveragingAndRunControl()
{
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QVERIFY2(startHeadless(tree, lumetra), qPrintable(lumetra.output()));
    QVERIFY2(lumetra.waitForOutput(QStringLiteral("[Connect] headless device connection up")),
             qPrintable(lumetra.output()));
    RawScpiClient client;
    QVERIFY(client.connectTo(QStringLiteral("127.0.0.1"), tree.forwardingPort()));
    QTRY_VERIFY_WITH_TIMEOUT(client.query("*IDN?").contains(','), 20000);

    // Before any sweep command: the instrument's own sweep is taken.
    QVERIFY(client.sendLine(":VNA:ACQ:AVG 4"));
    QCOMPARE(client.query(":VNA:ACQ:AVG?"), QByteArray("4"));
    QCOMPARE(client.query(":VNA:SWE?"), QByteArray("FREQUENCY"));

    // After forwarded sweep commands the read-back sweep is the requested one.
    QVERIFY(client.sendLine(":VNA:FREQ:START 1e9"));
    QVERIFY(client.sendLine(":VNA:FREQ:STOP 2e9"));
    QCOMPARE(client.query(":VNA:FREQ:STOP?").toDouble(), 2e9);
    QVERIFY(client.sendLine(":VNA:ACQ:AVG 3"));
    QCOMPARE(client.query(":VNA:ACQ:AVG?"), QByteArray("3"));
    QVERIFY(client.sendLine(":VNA:ACQ:STOP"));
    QCOMPARE(client.query(":VNA:ACQ:RUN?"), QByteArray("FALSE"));
    QVERIFY(client.sendLine(":VNA:ACQ:RUN"));
    QCOMPARE(client.query(":VNA:ACQ:RUN?"), QByteArray("TRUE"));
    QVERIFY(client.sendLine(":VNA:ACQ:SINGLE ON"));
    QCOMPARE(client.query(":VNA:ACQ:SINGLE?"), QByteArray("TRUE"));
    QVERIFY(client.sendLine(":VNA:ACQ:SINGLE OFF"));
    QVERIFY(client.sendLine(":VNA:SWE CW"));
    QCOMPARE(client.query(":VNA:SWE?"), QByteArray("CW"));
    QCOMPARE(client.query(":VNA:FREQ:START?").toDouble(), 1.5e9);
    QVERIFY2(!lumetra.output().contains(QStringLiteral("GATEWAY_EXECUTION_ERROR")),
             qPrintable(lumetra.output()));

    QCOMPARE(exchange(tree.controlSocketPath(), "SHUTDOWN\n"), QByteArray("ACK\n"));
    QVERIFY(lumetra.waitForFinished(30000));
}

void TestHeadless::secondInstanceAndStopClient()
{
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess first(tree);
    QVERIFY2(startHeadless(tree, first), qPrintable(first.output()));

    LumetraProcess second(tree);
    QCOMPARE(second.run({"--no-gui"}), 3);
    // Past the guard, the control socket still answers.
    LumetraProcess third(tree);
    QCOMPARE(third.run({"--no-gui", "--no-single-instance"}), 3);
    QVERIFY2(third.output().contains(QStringLiteral("NoGUI control endpoint is already in use.")),
             qPrintable(third.output()));

    LumetraProcess stop(tree);
    QCOMPARE(stop.run({"--stop-no-gui", "--no-gui"}), 0);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);

    LumetraProcess again(tree);
    QCOMPARE(again.run({"--stop-no-gui"}), 4);
}

void TestHeadless::forwardingStartFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("listen port is the upstream port")
        << QStringList{"--listen-port", "UPSTREAM"}
        << QStringLiteral("SCPI listen port must differ from upstream port.");
    QTest::newRow("any address without allow remote")
        << QStringList{"--listen-address", "0.0.0.0"}
        << QStringLiteral("Non-loopback listening requires Allow Remote.");
    QTest::newRow("host name instead of an address")
        << QStringList{"--listen-address", "localhost"} << QStringLiteral("SCPI listen address is invalid.");
    QTest::newRow("timeout below the range")
        << QStringList{"--scpi-timeout-ms", "99"}
        << QStringLiteral("SCPI transaction timeout must be between 100 and 300000 milliseconds.");
    // The program's own option parser refuses this one first, with the same exit code.
    QTest::newRow("valued option without value")
        << QStringList{"--listen-port"} << QStringLiteral("Missing value after '--listen-port'.");
}

void TestHeadless::forwardingStartFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    const quint16 upstream = HeadlessTree::freePort();
    QVERIFY(tree.writeSettings(upstream));
    arguments.replaceInStrings(QStringLiteral("UPSTREAM"), QString::number(upstream));
    LumetraProcess lumetra(tree);
    QCOMPARE(lumetra.run(QStringList{QStringLiteral("--no-gui")} + arguments), 2);
    const QString out = lumetra.output();
    QVERIFY2(out.contains(QStringLiteral("[SCPI_FORWARD] ") + message) ||
                 out.contains(QStringLiteral("Lumetra: ") + message),
             qPrintable(out));
    // Refused before the control socket opened.
    QVERIFY(!QFileInfo::exists(tree.controlSocketPath()));
}

void TestHeadless::forwardingListenFailureEndsWithFive()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    QVERIFY(tree.writeSettings(HeadlessTree::freePort()));
    LumetraProcess lumetra(tree);
    QCOMPARE(lumetra.run({"--no-gui", "--listen-port", QString::number(squatter.serverPort())}), 5);
    const QString out = lumetra.output();
    QVERIFY2(out.contains(QStringLiteral("[SCPI_FORWARD] listen_failed address= 127.0.0.1")),
             qPrintable(out));
    QVERIFY2(out.contains(
                 QStringLiteral("SCPI forwarding listen failed: 127.0.0.1:%1").arg(squatter.serverPort())),
             qPrintable(out));
    QVERIFY(!QFileInfo::exists(tree.controlSocketPath()));
}

void TestHeadless::unreachableServerDoesNotStopTheStart()
{
    // Something holds the configured port but never answers as a measurement server, so the
    // server launched there cannot listen and the probes keep failing.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    QVERIFY(tree.writeSettings(squatter.serverPort()));
    LumetraProcess lumetra(tree);
    lumetra.start({"--no-gui"});
    QVERIFY2(lumetra.waitForOutput(QStringLiteral("upstream_ready=false"), kStartMs),
             qPrintable(lumetra.output()));
    QVERIFY(lumetra.output().contains(QStringLiteral("Timed out waiting for the legacy Server.")));
    LumetraProcess stop(tree);
    QCOMPARE(stop.run({"--stop-no-gui"}), 0);
    QVERIFY(lumetra.waitForFinished(30000));
    QCOMPARE(lumetra.exitCode(), 0);
}

void TestHeadless::singleInstanceGuard()
{
    QTemporaryDir home;
    // The lock lives in the user's data folder: under HOME only while XDG_DATA_HOME names none.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_DATA_HOME");
    const auto restore = qScopeGuard([&savedHome, &savedData] {
        qputenv("HOME", savedHome);
        if (savedData.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedData);
    });
    const QString key = QStringLiteral("lumetra-test-guard-%1").arg(QCoreApplication::applicationPid());
    {
        SingleInstanceGuard holder(key);
        QVERIFY(!holder.isAnotherInstanceRunning(100));
        QVERIFY(!holder.isAnotherInstanceRunning(100)); // asking again keeps the lock
        QVERIFY(QFileInfo::exists(holder.lockPath()));
        QVERIFY(holder.lockPath().startsWith(home.path()));
        SingleInstanceGuard other(key);
        QVERIFY(other.isAnotherInstanceRunning(100));

        // Whatever a client sends reaches the holder unchanged.
        QSignalSpy received(&holder, &SingleInstanceGuard::messageReceived);
        QLocalSocket client;
        client.connectToServer(key);
        QVERIFY(client.waitForConnected(5000));
        client.write("raise\x01");
        QVERIFY(client.waitForBytesWritten(5000));
        QVERIFY(received.wait(5000));
        QCOMPARE(received.constFirst().constFirst().toByteArray(), QByteArray("raise\x01"));
    }
    {
        // Released with its holder: the next one takes it, and its lock file is gone.
        SingleInstanceGuard next(key);
        QVERIFY(!next.isAnotherInstanceRunning(100));
    }
}

void TestHeadless::thermalControlEndToEnd()
{
    TessoradFixture::Options options;
    options.legacyLaunch = true;
    TessoradFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.control("SET thermal.temperature 40"), QByteArray("OK"));
    QString serial;
    {
        RawScpiClient client;
        QVERIFY(client.connectTo(server.host(), server.port()));
        const QJsonObject sample = QJsonDocument::fromJson(client.query(":DEVice:INFo:RFUThermal?")).object();
        serial = sample.value(QStringLiteral("serial")).toString();
        QVERIFY(!serial.isEmpty());
    }

    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    QTemporaryDir guardDir(QDir::tempPath() + QStringLiteral("/lg-XXXXXX"));
    const QString socketPath = guardDir.filePath(QStringLiteral("fan.sock"));
    const QString profilePath = guardDir.filePath(QStringLiteral("profile.ini"));
    const QString torvikState = guardDir.filePath(QStringLiteral("torvik-state"));
    {
        QFile profile(profilePath);
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write(QStringLiteral("[RfuDeviceProfile]\nValidated=true\nSampleFreshnessVerified=true\n"
                                     "ExclusiveControlConfirmed=true\nDeviceSerial=%1\nBackendProgram=%2\n"
                                     "RpmReadPattern=fan rpm: ([0-9]+)\nMinimumRpm=1000\nMaximumRpm=5000\n"
                                     "SpinUpRpm=2000\nRpmStep=100\nRpmTolerance=50\nSpinUpMs=1000\n"
                                     "SettlingMs=8000\nMaximumOffMs=20000\nCommandTimeoutMs=2000\n"
                                     "MaximumSampleAgeMs=8000\nLeaseMs=6000\nMaximumFeedbackAgeMs=6000\n"
                                     "StableHoldMs=3000\nMinimumTargetC=30\nMaximumTargetC=50\n"
                                     "SensorMinimumC=-20\nMaximumTemperatureC=80\nRecoveryTemperatureC=60\n"
                                     "LeadC=5\nLeadSeconds=10\nFilterSeconds=10\nKp=0.05\nKi=0.01\n"
                                     "SlewPerSecond=0.1\nStableBandC=0.5\nStableSlopeCPerSecond=0.05\n")
                          .arg(serial, QStringLiteral(TORVIK_PATH))
                          .toUtf8());
    }
    NotifyChannel notify(guardDir.filePath(QStringLiteral("notify")));
    QVERIFY(notify.isValid());

    QByteArray guardOutput; // outlives the process, whose last output may arrive as it goes
    TestChildProcess guard;
    QProcessEnvironment guardEnvironment = QProcessEnvironment::systemEnvironment();
    guardEnvironment.insert(QStringLiteral("NOTIFY_SOCKET"), guardDir.filePath(QStringLiteral("notify")));
    guardEnvironment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("10000000"));
    guardEnvironment.insert(QStringLiteral("LUMETRA_RFU_WRITER_LOCK"),
                            guardDir.filePath(QStringLiteral("writer.lock")));
    guardEnvironment.insert(QStringLiteral("TORVIK_STATE"), torvikState);
    guard.setProcessEnvironment(guardEnvironment);
    guard.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&guard, &QProcess::readyRead, [&] { guardOutput += guard.readAll(); });
    guard.start(QStringLiteral(VENTRIK_PATH), {"--profile", profilePath, "--socket", socketPath});
    QTRY_VERIFY_WITH_TIMEOUT(notify.received().contains("READY=1"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(torvikRpm(torvikState), 5000, 30000);

    const QString thermal = QStringLiteral("[RfuThermalControl]\nEnabled=true\nTargetTemperatureC=45.0\n"
                                           "GuardSocket=%1\nDeviceProfile=%2\n")
                                .arg(socketPath, profilePath);
    // 40 degrees against a target of 45: the controller leases the fan and slows it down from
    // the safe speed; Torvik reports each speed back through the guard.
    {
        LumetraProcess lumetra(tree);
        QVERIFY2(startHeadless(tree, lumetra, {}, server.port(), thermal), qPrintable(lumetra.output()));
        QVERIFY2(lumetra.waitForOutput(QStringLiteral("[RFU_THERMAL] Regulate:"), 90000),
                 qPrintable(lumetra.output()));
        QTRY_VERIFY_WITH_TIMEOUT(lastConfirmedRpm(QString::fromUtf8(guardOutput)) > 0 &&
                                     lastConfirmedRpm(QString::fromUtf8(guardOutput)) < 5000,
                                 60000);
        QVERIFY(torvikRpm(torvikState) < 5000);

        // A controller that dies without a word: the guard falls back to its safe speed.
        lumetra.process().kill();
        QVERIFY(lumetra.process().waitForFinished(10000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(guardOutput.contains("safety requested: Client disconnected"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(torvikRpm(torvikState), 5000, 30000);

    // A new controller takes the fan over again; then the RF unit overheats.
    LumetraProcess lumetra(tree);
    const int regulating = guardOutput.size();
    QVERIFY2(startHeadless(tree, lumetra, {}, server.port(), thermal), qPrintable(lumetra.output()));
    QVERIFY2(lumetra.waitForOutput(QStringLiteral("[RFU_THERMAL] Regulate:"), 90000),
             qPrintable(lumetra.output()));
    QTRY_VERIFY_WITH_TIMEOUT(torvikRpm(torvikState) < 5000, 60000);
    // The guard confirms the new controller's speed; its line may reach us after Torvik's file.
    QTRY_VERIFY_WITH_TIMEOUT(lastConfirmedRpm(QString::fromUtf8(guardOutput.mid(regulating))) > 0 &&
                                 lastConfirmedRpm(QString::fromUtf8(guardOutput.mid(regulating))) < 5000,
                             30000);
    QCOMPARE(server.control("SET thermal.temperature 85"), QByteArray("OK"));
    QVERIFY2(lumetra.waitForOutput(QStringLiteral("[RFU_THERMAL] Failsafe:"), 60000),
             qPrintable(lumetra.output()));
    QTRY_COMPARE_WITH_TIMEOUT(torvikRpm(torvikState), 5000, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(lastConfirmedRpm(QString::fromUtf8(guardOutput)), 5000, 30000);

    LumetraProcess stop(tree);
    QCOMPARE(stop.run({"--stop-no-gui"}), 0);
    QVERIFY(lumetra.waitForFinished(30000));
    QCOMPARE(lumetra.exitCode(), 0);
    QCOMPARE(torvikRpm(torvikState), 5000);
    guard.terminate();
    QVERIFY(guard.waitForFinished(30000));
    if (qEnvironmentVariableIsSet("LUMETRA_TEST_DUMP"))
        qInfo().noquote() << lumetra.output() << QString::fromUtf8(guardOutput);
}

void TestHeadless::serverCrashesAreRecovered()
{
    // From a kill to the instrument's answer on the forwarding port.
    constexpr int RecoveryBudgetMs = 10000;
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QVERIFY2(startHeadless(tree, lumetra), qPrintable(lumetra.output()));
    QVERIFY2(lumetra.waitForOutput(QStringLiteral("[Connect] headless device connection up")),
             qPrintable(lumetra.output()));
    OrderedClient client;
    QVERIFY(client.connectTo(tree.forwardingPort()));
    QElapsedTimer started;
    started.start();
    QVERIFY(timeToAnswer(client, tree.forwardingPort(), started, 30000) >= 0);
    QCOMPARE(serverPids(lumetra).size(), 1);
    QRandomGenerator random(QRandomGenerator::global()->generate());
    const auto killLatest = [&lumetra] {
        const QList<qint64> pids = serverPids(lumetra);
        return !pids.isEmpty() && ::kill(pid_t(pids.last()), SIGKILL) == 0;
    };

    // Twice within a second of a restart: the second kill meets a restart still in progress.
    QVERIFY(killLatest());
    QVERIFY2(waitForServerCount(lumetra, 2, 30000), qPrintable(lumetra.output()));
    QThread::msleep(random.bounded(1000));
    QVERIFY(killLatest());
    QElapsedTimer sinceKill;
    sinceKill.start();
    qint64 slowest = timeToAnswer(client, tree.forwardingPort(), sinceKill, RecoveryBudgetMs);
    QVERIFY2(slowest >= 0, qPrintable(lumetra.output()));

    // Twenty kills at random moments, every other one while a forwarded query is on its way.
    for (int round = 0; round < 20; ++round) {
        QThread::msleep(random.bounded(2000));
        if (round % 2 == 1 && client.isConnected()) {
            client.send(":VNA:ACQ:POINTS?");
            QThread::msleep(random.bounded(20));
        }
        QVERIFY(killLatest());
        sinceKill.start();
        if (round % 2 == 1)
            client.latestReply(2000); // the answer or the refusal of the query in flight
        const qint64 answered = timeToAnswer(client, tree.forwardingPort(), sinceKill, RecoveryBudgetMs);
        QVERIFY2(answered >= 0, qPrintable(QStringLiteral("kill %1 not recovered in time\n").arg(round + 1) +
                                           lumetra.output()));
        slowest = qMax(slowest, answered);
    }
    qInfo("slowest recovery: %lld ms", slowest);
    QCOMPARE(lumetra.process().state(), QProcess::Running);

    LumetraProcess stop(tree);
    QCOMPARE(stop.run({"--stop-no-gui"}), 0);
    QVERIFY(lumetra.waitForFinished(30000));
    QCOMPARE(lumetra.exitCode(), 0);
    // The last server went with the program.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(serverPids(lumetra).last()), 0) != 0, 10000);
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
