// The forwarding listener, session and controller with a real TCP client, against the
// simulated measurement server.
#include "device/vnaasyncconfigurator.h"
#include "forwardinggateway.h"
#include "scpiforward/clientownedcommands.h"
#include "scpiforward/scpidirectreply.h"
#include "scpiforward/scpiforwardingthread.h"
#include "tessoradfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkInterface>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int WaitMs = 20000;
const QString Loopback = QStringLiteral("127.0.0.1");

ScpiForwardingConfig loopbackConfig()
{
    ScpiForwardingConfig config;
    config.Enabled = true;
    config.ListenPort = 0; // the test takes whatever port is free
    return config;
}

VnaAsyncConfigurator::WorkerTimings quietTimings()
{
    // No health or reference checks while a test counts the commands the server ran.
    VnaAsyncConfigurator::WorkerTimings timings;
    timings.connectRetryInitialMs = 5;
    timings.connectRetryMaxMs = 100;
    timings.healthCheckIntervalMs = 600000;
    timings.referenceCheckIntervalMs = 600000;
    timings.wakeDelayReconnectMs = 600000;
    return timings;
}

QJsonObject serverState(TessoradFixture &server)
{
    return QJsonDocument::fromJson(server.control("STATE?")).object();
}

double commandCount(TessoradFixture &server)
{
    return serverState(server).value(QStringLiteral("commands")).toDouble(-1);
}

// Digest over every file of the server's factory-calibration storage, names included.
QByteArray storageDigest(const QString &folder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString &path : files) {
        QFile file(path);
        hash.addData(path.toUtf8());
        if (file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
    }
    return hash.result().toHex();
}

// Connects until the listener admits the client (a previous session may still be releasing) and
// the probe line gets the expected reply.
bool connectAdmitted(RawScpiClient &client, quint16 port, const QByteArray &probe, const QByteArray &expected)
{
    QElapsedTimer waiting;
    waiting.start();
    while (waiting.elapsed() < WaitMs) {
        if (client.connectTo(Loopback, port) && client.query(probe, 3000) == expected)
            return true;
    }
    return false;
}

class RecordingCoordinator : public ScpiClientUiCoordinator
{
public:
    bool beginClientPreset() override { return presetAllowed; }
    void finishClientPreset(bool success) override { finished.append(success); }
    void cancelClientPreset() override {}
    bool exportProjectArchive(const QString &path) override
    {
        saved << path;
        return archiveResult;
    }
    bool openProjectArchive(const QString &path) override
    {
        opened << path;
        return archiveResult;
    }
    bool presetAllowed = true;
    bool archiveResult = true;
    QList<bool> finished; // each preset's end, as told
    QStringList saved;
    QStringList opened;
};

// A coordinator of the window's kind: a QObject of its own thread, which notes each call and
// whether it came on that thread.
class ThreadNotingCoordinator : public QObject, public ScpiClientUiCoordinator
{
public:
    bool beginClientPreset() override { return note(QStringLiteral("begin")), presetAllowed; }
    void finishClientPreset(bool success) override { note(QStringLiteral("finish %1").arg(success)); }
    void cancelClientPreset() override { note(QStringLiteral("cancel")); }
    bool exportProjectArchive(const QString &) override { return note(QStringLiteral("save")), false; }
    bool openProjectArchive(const QString &) override { return note(QStringLiteral("open")), true; }
    void note(const QString &call)
    {
        calls << (QThread::currentThread() == thread() ? call : call + QStringLiteral(" on another thread"));
    }
    std::atomic<bool> presetAllowed{false};
    QStringList calls;
};

// The traffic lines of the forwarding controller, as the message handler gets them.
QMutex trafficMutex;
QStringList trafficLines;
QtMessageHandler trafficPrevious = nullptr;

void captureTraffic(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("[ScpiForward] "))) {
        QMutexLocker locker(&trafficMutex);
        trafficLines
            << QStringLiteral("%1 %2 %3").arg(int(type)).arg(QString::fromUtf8(context.category), text);
    }
    if (trafficPrevious)
        trafficPrevious(type, context, text);
}

QStringList takeTrafficLines()
{
    QMutexLocker locker(&trafficMutex);
    QStringList lines;
    lines.swap(trafficLines);
    return lines;
}

// A plain client socket with a small receive window, so the kernel holds back most of a long
// reply until it is read.
int connectSmallWindow(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listener with one client of a small receive window (see connectSmallWindow), whose first
// line has been handed out once open() returns true.
class SmallWindowClient
{
public:
    ~SmallWindowClient() { close(); }
    bool open(const QByteArray &lines)
    {
        if (!server.start(loopbackConfig()))
            return false;
        fd = connectSmallWindow(server.listeningPort());
        if (fd < 0 || !send(lines))
            return false;
        if (!QTest::qWaitFor([this] { return !requests.isEmpty(); }, WaitMs) || requests.count() != 1)
            return false;
        session = requests.at(0).at(0).toULongLong();
        request = requests.at(0).at(1).toULongLong();
        return true;
    }
    bool send(const QByteArray &bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), 0) == ssize_t(bytes.size());
    }
    // Sends and returns once the session has read what came: a line it would hand out at once
    // has been handed out by then.
    bool sendAndWaitRead(const QByteArray &bytes)
    {
        const QList<QTcpSocket *> sockets = server.findChildren<QTcpSocket *>();
        if (sockets.size() != 1)
            return false;
        // Connected after the session's own slot, so it fires once that slot has run.
        QSignalSpy read(sockets.first(), &QTcpSocket::readyRead);
        return send(bytes) && read.wait(WaitMs);
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    ScpiForwardingServer server;
    QSignalSpy requests{&server, &ScpiForwardingServer::requestReady};
    int fd = -1;
    qulonglong session = 0;
    qulonglong request = 0;
};

// A long reply of bytes not all alike, ending in a line feed.
QByteArray patternedReply(int size)
{
    QByteArray reply(size, Qt::Uninitialized);
    for (int i = 0; i < reply.size(); ++i)
        reply[i] = char('a' + i % 23);
    reply[reply.size() - 1] = '\n';
    return reply;
}

// Reads until `size` bytes are there or the peer closes, running this thread's events (the
// listener's) meanwhile; `onEvents` runs on every pass. *closed tells whether the peer closed.
QByteArray receiveAll(int fd, int size, const std::function<void()> &onEvents, bool *closed = nullptr)
{
    QByteArray received;
    char buffer[65536];
    QElapsedTimer reading;
    reading.start();
    if (closed)
        *closed = false;
    while (received.size() < size && reading.elapsed() < 4 * WaitMs) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received.append(buffer, int(n));
            continue;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (closed)
                *closed = true;
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (onEvents)
            onEvents();
    }
    return received;
}

} // namespace

class TestForwardingServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Listener and session, no worker behind them.
    void notReadyWithoutWorker();
    void secondClientIsBusy();
    void sizeLimits();
    void framingErrorsClose_data();
    void framingErrorsClose();
    void loopbackOnlyByDefault();
    void portHeldByAnotherProgram();
    void nextFreePortSkipsTakenAndAvoided();
    void setupArchivesThroughCoordinator();
    void slowClientGetsWholeReplyBeforeNextLine_data();
    void slowClientGetsWholeReplyBeforeNextLine();
    void directReplyGoesOnlyWhereArmed_data();
    void directReplyGoesOnlyWhereArmed();
    void workerReplyHandedOver_data();
    void workerReplyHandedOver();
    void framingErrorAfterWorkerReply_data();
    void framingErrorAfterWorkerReply();
    void replyLeavesWhileListenerThreadIsBusy();
    void clientBackAtOnceAfterWorkerReply_data();
    void clientBackAtOnceAfterWorkerReply();
    void reconnectAtOnceAfterClosing_data();
    void reconnectAtOnceAfterClosing();
    void halfClosedClientGetsEveryReply_data();
    void halfClosedClientGetsEveryReply();
    void nextLineWaitsForTheReply_data();
    void nextLineWaitsForTheReply();
    void stopLetsTheOwedReplyFinish_data();
    void stopLetsTheOwedReplyFinish();

    // With the worker connected to the simulated server.
    void splitLineAndOrder();
    void clientOwnedAndValidatedReplies_data();
    void clientOwnedAndValidatedReplies();
    void administrationRefused_data();
    void administrationRefused();
    void smuggledLines_data();
    void smuggledLines();
    void busyWorkerRefuses();
    void deviceSetupPathsRefused_data();
    void deviceSetupPathsRefused();
    void deviceSetupBareNameInTheSetupsFolder();
    void deviceSetupSaveRefusesALink();
    void lostWorkerMakesEverythingNotReady();
    void timeoutAndPeerGoneInFlight();
    void trafficLinesInTheLog();
    void coordinatorAskedOnItsOwnThread();

private:
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<VnaAsyncConfigurator> m_worker;
    std::unique_ptr<ForwardingGateway> m_gateway;
    QTemporaryDir m_logDir;
};

void TestForwardingServer::initTestCase()
{
    VnaAsyncConfigurator::registerMetaTypes();
    QVERIFY(m_logDir.isValid());
    m_server = std::make_unique<TessoradFixture>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // Headless: no read-back after a forwarded setting, so the server runs only what we forward.
    m_worker = std::make_unique<VnaAsyncConfigurator>(true);
    m_worker->setServerEndpoint(m_server->host(), m_server->port());
    m_worker->setWorkerTimings(quietTimings());
    m_worker->setDeviceOpenLogFolder(m_logDir.path());
    m_worker->start();
    QVERIFY(QTest::qWaitFor([this] { return m_worker->isConnected(); }, WaitMs));
    // A frequency sweep, as the connection handler leaves it, so that client averaging applies.
    QSignalSpy applied(m_worker.get(), &VnaAsyncConfigurator::appliedConfigChanged);
    VnaAsyncConfigurator::FreqSweepProfile sweep;
    sweep.startFreq = 1e9;
    sweep.stopFreq = 2e9;
    sweep.points = 201;
    sweep.ifbw = 1e4;
    m_worker->setFrequencySweep(sweep, 1, VnaAsyncConfigurator::FrequencyEdit::Stop);
    // The worker thread may emit before a wait() would begin; wait() only counts later signals.
    QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty(), WaitMs);
    m_gateway = std::make_unique<ForwardingGateway>();
    QVERIFY(m_gateway->start(loopbackConfig(), m_worker.get()));
    QTRY_COMPARE_WITH_TIMEOUT(int(m_gateway->state()), int(ScpiForwardingState::Listening), WaitMs);
}

void TestForwardingServer::cleanupTestCase()
{
    m_gateway.reset();
    if (m_worker)
        m_worker->shutdown();
    m_worker.reset();
    m_server.reset();
}

void TestForwardingServer::notReadyWithoutWorker()
{
    ForwardingGateway gateway;
    QVERIFY(gateway.start(loopbackConfig(), nullptr));
    QCOMPARE(int(gateway.state()), int(ScpiForwardingState::NotReady));
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, gateway.port()));
    for (const QByteArray line : {"*IDN?", ":VNA:CAL:PROG?", ":VNA:ACQ:AVG 8;AVG?", "*RST"})
        QCOMPARE(client.query(line), QByteArray("SERVER_NOT_READY"));
    QCOMPARE(gateway.statistics().failed, quint64(4));
    QVERIFY(client.isConnected());
}

void TestForwardingServer::secondClientIsBusy()
{
    ForwardingGateway gateway;
    QVERIFY(gateway.start(loopbackConfig(), nullptr));
    RawScpiClient first;
    QVERIFY(first.connectTo(Loopback, gateway.port()));
    QCOMPARE(first.query("*IDN?"), QByteArray("SERVER_NOT_READY")); // admitted

    RawScpiClient second;
    QVERIFY(second.connectTo(Loopback, gateway.port()));
    QCOMPARE(second.readBytes(12, WaitMs), QByteArray("SERVER_BUSY\n"));
    QElapsedTimer sinceReply;
    sinceReply.start();
    QVERIFY(second.waitForDisconnected(WaitMs));
    // Closed by the server at once, at the latest by the abort; the bound leaves room for a loaded machine.
    QVERIFY2(sinceReply.elapsed() < 5000, qPrintable(QString::number(sinceReply.elapsed())));
    QCOMPARE(second.readBytes(1, 100), QByteArray());

    // The first client goes on; once it has gone a new one is admitted.
    QCOMPARE(first.query("*OPC?"), QByteArray("SERVER_NOT_READY"));
    first.close();
    RawScpiClient third;
    QVERIFY(connectAdmitted(third, gateway.port(), "*IDN?", "SERVER_NOT_READY"));
}

void TestForwardingServer::sizeLimits()
{
    ScpiForwardingConfig config = loopbackConfig();
    config.MaxRequestBytes = 64;
    config.MaxBufferedBytes = 256;
    ForwardingGateway gateway;
    QVERIFY(gateway.start(config, nullptr));

    // Exactly the limit, its LF included, passes.
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, gateway.port()));
    QCOMPARE(client.query("*IDN? " + QByteArray(64 - 7, 'a')), QByteArray("SERVER_NOT_READY"));
    // One byte more overflows and closes, even before its LF.
    QVERIFY(client.send("*IDN? " + QByteArray(64 - 5, 'a')));
    QCOMPARE(client.readLine(WaitMs), QByteArray("GATEWAY_OVERFLOW"));
    QVERIFY(client.waitForDisconnected(WaitMs));

    // Short lines that together exceed the buffer in one chunk overflow too.
    RawScpiClient burst;
    QVERIFY(connectAdmitted(burst, gateway.port(), "*CLS", "SERVER_NOT_READY"));
    QByteArray many;
    while (many.size() <= 256)
        many += "*OPC?\n";
    QVERIFY(burst.send(many));
    bool ok = false;
    QByteArray line;
    do
        line = burst.readLine(WaitMs, &ok);
    while (ok && line == "SERVER_NOT_READY");
    QCOMPARE(line, QByteArray("GATEWAY_OVERFLOW"));
    QVERIFY(burst.waitForDisconnected(WaitMs));

    // What was handed out no longer counts: lines one after another pass however many there are,
    // and so does a chunk of the whole buffer after them.
    RawScpiClient steady;
    const QByteArray full = "*IDN? " + QByteArray(64 - 7, 'a');
    QVERIFY(connectAdmitted(steady, gateway.port(), full, "SERVER_NOT_READY"));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(steady.query(full), QByteArray("SERVER_NOT_READY"));
    QVERIFY(steady.send((full + '\n').repeated(4)));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(steady.readLine(WaitMs), QByteArray("SERVER_NOT_READY"));
    QVERIFY(steady.isConnected());
}

void TestForwardingServer::framingErrorsClose_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("binary block") << QByteArray(":VNA:CAL:DATA #14abcd\n")
                                  << QByteArray("GATEWAY_PROTOCOL_ERROR");
    QTest::newRow("escaped block marker")
        << QByteArray("*IDN? \\#3\n") << QByteArray("GATEWAY_PROTOCOL_ERROR");
    QTest::newRow("open quote at line end")
        << QByteArray("*IDN 'abc\n") << QByteArray("GATEWAY_PROTOCOL_ERROR");
    QTest::newRow("escaped line end inside quotes")
        << QByteArray("*IDN 'x\\\n:DEV:FACT:WRIT:ABOR\n'\n") << QByteArray("GATEWAY_PROTOCOL_ERROR");
    QTest::newRow("empty line") << QByteArray("\n") << QByteArray("GATEWAY_PROTOCOL_ERROR");
}

void TestForwardingServer::framingErrorsClose()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, reply);
    ForwardingGateway gateway;
    QVERIFY(gateway.start(loopbackConfig(), nullptr));
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, gateway.port()));
    QVERIFY(client.send(bytes));
    QCOMPARE(client.readLine(WaitMs), reply);
    QVERIFY(client.waitForDisconnected(WaitMs));
    QCOMPARE(gateway.statistics().failed, bytes == "\n" ? quint64(1) : quint64(0));
}

// A port another program holds is told apart from other failures, with the port it was.
void TestForwardingServer::portHeldByAnotherProgram()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress(QHostAddress::LocalHost), 0));
    ScpiForwardingServer server;
    ScpiForwardingConfig config = loopbackConfig();
    config.ListenPort = other.serverPort();
    QVERIFY(!server.start(config));
    QCOMPARE(int(server.state()), int(ScpiForwardingState::Error));
    QVERIFY(server.failedBecausePortInUse());
    QCOMPARE(server.failedPort(), other.serverPort());
    other.close();
    QVERIFY(server.start(config));
    QVERIFY(!server.failedBecausePortInUse());
    QCOMPARE(server.failedPort(), quint16(0));
    server.stop();
}

// The port offered instead is free, above the taken one, never the measurement server's.
void TestForwardingServer::nextFreePortSkipsTakenAndAvoided()
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    QTcpServer busy;
    QVERIFY(busy.listen(loopback, 0));
    const quint16 taken = busy.serverPort();
    const quint16 offered = ScpiForwardingServer::nextFreePort(loopback, taken, 0);
    QVERIFY(offered > taken);
    QVERIFY(offered <= taken + 100);
    {
        QTcpServer check;
        QVERIFY2(check.listen(loopback, offered), "the offered port is free");
    }
    // Holding the offered port too moves the offer on; the avoided port is never offered.
    QTcpServer second;
    QVERIFY(second.listen(loopback, offered));
    const quint16 next = ScpiForwardingServer::nextFreePort(loopback, taken, 0);
    QVERIFY(next > taken && next != offered);
    const quint16 avoiding = ScpiForwardingServer::nextFreePort(loopback, taken, next);
    QVERIFY(avoiding > taken && avoiding != next && avoiding != offered);
    // The search starts right above the taken port: with one try it offers that port or none.
    second.close();
    QCOMPARE(ScpiForwardingServer::nextFreePort(loopback, quint16(offered - 1), 0, 1), offered);
    QVERIFY(second.listen(loopback, offered));
    // Nothing above the last port, and nothing when no port may be tried.
    QCOMPARE(ScpiForwardingServer::nextFreePort(loopback, 65535, 0), quint16(0));
    QCOMPARE(ScpiForwardingServer::nextFreePort(loopback, taken, 0, 0), quint16(0));
    QCOMPARE(ScpiForwardingServer::nextFreePort(loopback, quint16(offered - 1), 0, 1), quint16(0));
}

void TestForwardingServer::loopbackOnlyByDefault()
{
    // The defaults listen on loopback only.
    const ScpiForwardingConfig defaults;
    QCOMPARE(defaults.ListenAddress, QHostAddress(QHostAddress::LocalHost));
    QVERIFY(!defaults.AllowRemote);
    ForwardingGateway gateway;
    ScpiForwardingConfig config = loopbackConfig();
    QVERIFY(gateway.start(config, nullptr));
    QHostAddress address;
    gateway.run([&] { address = gateway.server()->listeningAddress(); });
    QCOMPARE(address, QHostAddress(QHostAddress::LocalHost));

    // Even a listener on every address turns away peers from other hosts unless remote access
    // was asked for.
    QHostAddress lan;
    for (const QHostAddress &candidate : QNetworkInterface::allAddresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol && !candidate.isLoopback()) {
            lan = candidate;
            break;
        }
    }
    if (lan.isNull())
        QSKIP("this host has no non-loopback IPv4 address to connect from");
    // A specific LAN address gets a loopback companion on the same port; when that port is taken
    // on loopback, nothing listens.
    {
        ForwardingGateway specific;
        ScpiForwardingConfig onLan = loopbackConfig();
        onLan.ListenAddress = lan;
        onLan.AllowRemote = true;
        QVERIFY(specific.start(onLan, nullptr));
        bool companion = false;
        specific.run([&] { companion = specific.server()->hasLoopbackCompanion(); });
        QVERIFY(companion);
        RawScpiClient local;
        QVERIFY(local.connectTo(Loopback, specific.port()));
        QCOMPARE(local.query("*IDN?", WaitMs), QByteArray("SERVER_NOT_READY"));

        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        onLan.ListenPort = squatter.serverPort();
        ForwardingGateway refused;
        QVERIFY(!refused.start(onLan, nullptr));
        QCOMPARE(int(refused.state()), int(ScpiForwardingState::Error));
        QCOMPARE(refused.port(), quint16(0));
    }
    for (const bool allowRemote : {false, true}) {
        ForwardingGateway open;
        ScpiForwardingConfig any = loopbackConfig();
        any.ListenAddress = QHostAddress(QHostAddress::AnyIPv4);
        any.AllowRemote = allowRemote;
        QVERIFY(open.start(any, nullptr));
        RawScpiClient client;
        QVERIFY(client.connectTo(lan.toString(), open.port()));
        bool ok = false;
        const QByteArray line = client.query("*IDN?", allowRemote ? WaitMs : 2000);
        Q_UNUSED(ok)
        if (allowRemote) {
            QCOMPARE(line, QByteArray("SERVER_NOT_READY"));
        } else {
            QCOMPARE(line, QByteArray());
            QVERIFY(client.waitForDisconnected(WaitMs));
            QCOMPARE(open.statistics().failed, quint64(0));
        }
    }
}

void TestForwardingServer::setupArchivesThroughCoordinator()
{
    RecordingCoordinator coordinator;
    ForwardingGateway gateway;
    QVERIFY(gateway.start(loopbackConfig(), nullptr, &coordinator));
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, gateway.port()));
    QCOMPARE(client.query("CLIENT:SETUP:LOAD? 'bench.vnaz'"), QByteArray("TRUE"));
    QCOMPARE(gateway.statistics().succeeded, quint64(1));
    QCOMPARE(gateway.statistics().failed, quint64(0));
    QCOMPARE(coordinator.opened.size(), 1);
    QVERIFY(coordinator.opened.first().endsWith(QLatin1String("bench.vnaz")));
    coordinator.archiveResult = false;
    QCOMPARE(client.query("CLIENT:SETUP:SAVE 'bench.vnaz'"), QByteArray("GATEWAY_EXECUTION_ERROR"));
    QCOMPARE(client.query("CLIENT:SETUP:SAVE 'bench.vnaz';CLIENT:INFO?"),
             QByteArray("GATEWAY_MIXED_ROUTE_UNSUPPORTED"));
    // Without a coordinator (the headless program) a setup command is not supported.
    ForwardingGateway headless;
    QVERIFY(headless.start(loopbackConfig(), nullptr));
    RawScpiClient other;
    QVERIFY(other.connectTo(Loopback, headless.port()));
    QCOMPARE(other.query("CLIENT:SETUP:SAVE 'bench.vnaz'"), QByteArray("GATEWAY_UNSUPPORTED_COMMAND"));
}

// A reply larger than the kernel takes while the client does not read goes out partly from the
// socket's own buffer; it arrives whole, and the next reply only behind it. A line that comes
// while the reply is still going out waits for it as one queued with the request does.
void TestForwardingServer::slowClientGetsWholeReplyBeforeNextLine_data()
{
    QTest::addColumn<bool>("nextLineDuringFlush");
    QTest::newRow("both lines at once") << false;
    QTest::newRow("next line while the reply goes out") << true;
}

void TestForwardingServer::slowClientGetsWholeReplyBeforeNextLine()
{
    QFETCH(bool, nextLineDuringFlush);
    SmallWindowClient client;
    QVERIFY(client.open(nextLineDuringFlush ? QByteArray("*IDN?\n") : QByteArray("*IDN?\n*OPC?\n")));
    QCOMPARE(client.requests.at(0).at(2).toByteArray(), QByteArray("*IDN?\n"));

    // Larger than the most the kernel buffers for a socket.
    const QByteArray reply = patternedReply(12 * 1024 * 1024);
    QVERIFY(client.server.deliverResponse(client.session, client.request, reply, false));
    if (nextLineDuringFlush) {
        QVERIFY(client.sendAndWaitRead("*OPC?\n"));
        QCOMPARE(client.requests.count(), 1);
    }

    const QByteArray expected = reply + "1\n";
    bool answered = false;
    const QByteArray received = receiveAll(client.fd, expected.size(), [&] {
        if (answered || client.requests.count() != 2)
            return;
        QCOMPARE(client.requests.at(1).at(2).toByteArray(), QByteArray("*OPC?\n"));
        QVERIFY(client.server.deliverResponse(client.session, client.requests.at(1).at(1).toULongLong(),
                                              "1\n", false));
        answered = true;
    });
    client.close();
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

// The worker's send goes out once, only for the request armed on the session attached, and never
// after the session let go of its socket.
void TestForwardingServer::directReplyGoesOnlyWhereArmed_data()
{
    QTest::addColumn<QString>("steps"); // a: attach session 1, r: arm 1/7, s: send 1/7, ...
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<qint64>("taken");
    QTest::addColumn<bool>("whole");

    QTest::newRow("armed and sent") << "a r s" << QByteArray("reply\n") << qint64(6) << true;
    QTest::newRow("sent twice") << "a r s s" << QByteArray("reply\n") << qint64(6) << true;
    QTest::newRow("not armed") << "a s" << QByteArray() << qint64(0) << false;
    QTest::newRow("another session armed") << "a R s" << QByteArray() << qint64(0) << false;
    QTest::newRow("sent for another session") << "a r S" << QByteArray() << qint64(0) << false;
    QTest::newRow("sent for another request") << "a r q" << QByteArray() << qint64(0) << false;
    QTest::newRow("armed after the session let go") << "a d r s" << QByteArray() << qint64(0) << false;
    QTest::newRow("the session let go before the send") << "a r d s" << QByteArray() << qint64(0) << false;
    QTest::newRow("taken before the send") << "a r t s" << QByteArray() << qint64(0) << false;
    QTest::newRow("armed again for the next request")
        << "a r s t r" << QByteArray("reply\n") << qint64(0) << false;
    QTest::newRow("an empty reply") << "a r e" << QByteArray() << qint64(0) << false;
}

void TestForwardingServer::directReplyGoesOnlyWhereArmed()
{
    QFETCH(QString, steps);
    QFETCH(QByteArray, received);
    QFETCH(qint64, taken);
    QFETCH(bool, whole);
    int pair[2] = {-1, -1};
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    {
        ScpiDirectReply direct;
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            const char c = step.at(0).toLatin1();
            if (c == 'a')
                direct.attach(1, pair[0]);
            else if (c == 'd')
                direct.detach(1);
            else if (c == 'r')
                direct.arm(1, 7);
            else if (c == 'R')
                direct.arm(2, 7);
            else if (c == 's')
                direct.send(1, 7, "reply\n");
            else if (c == 'S')
                direct.send(2, 7, "reply\n");
            else if (c == 'q')
                direct.send(1, 8, "reply\n");
            else if (c == 'e')
                direct.send(1, 7, QByteArray());
            else if (c == 't')
                QCOMPARE(direct.take(1, 7), qint64(6) * qint64(steps.startsWith(QLatin1String("a r s t"))));
        }
        QCOMPARE(direct.answeredWhole(1, 7), whole);
        qint64 size = -1;
        QCOMPARE(direct.take(1, 7, &size), taken);
        QCOMPARE(size, taken);
        QVERIFY(!direct.answeredWhole(1, 7)); // taken back
    }
    ::close(pair[0]); // the duplicate went with the object: this closes the connection
    QByteArray got;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        got.append(buffer, int(n));
    ::close(pair[1]);
    QCOMPARE(n, ssize_t(0));
    QCOMPARE(got, received);
}

// A reply the worker sent itself, whole or in part, reaches the client once, complete, and before
// the next reply, whichever of the two threads comes first.
void TestForwardingServer::workerReplyHandedOver_data()
{
    QTest::addColumn<int>("replyBytes");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("workerFirst");
    QTest::addColumn<bool>("armedRequestMatches");

    QTest::newRow("worker sends all") << 40 << true << true << true;
    QTest::newRow("worker sends part, listener the rest") << 12 * 1024 * 1024 << true << true << true;
    QTest::newRow("listener first, worker sends nothing") << 40 << true << false << true;
    QTest::newRow("not armed") << 40 << false << true << true;
    QTest::newRow("an empty answer, its line end alone") << 1 << false << true << true;
    QTest::newRow("another request armed") << 40 << true << true << false;
}

void TestForwardingServer::workerReplyHandedOver()
{
    QFETCH(int, replyBytes);
    QFETCH(bool, armed);
    QFETCH(bool, workerFirst);
    QFETCH(bool, armedRequestMatches);

    SmallWindowClient client;
    QVERIFY(client.open("*IDN?\n*OPC?\n"));

    const QByteArray reply = patternedReply(replyBytes);
    if (armed)
        client.server.armDirectReply(client.session,
                                     armedRequestMatches ? client.request : client.request + 1);
    const std::shared_ptr<ScpiDirectReply> direct = client.server.directReply();
    if (workerFirst)
        direct->send(client.session, client.request, reply);
    QVERIFY(client.server.deliverResponse(client.session, client.request, reply, false));
    if (!workerFirst)
        direct->send(client.session, client.request, reply); // too late: the listener has written it

    bool answered = false;
    const QByteArray expected = reply + "1\n";
    QByteArray received = receiveAll(client.fd, expected.size(), [&] {
        if (answered || client.requests.count() != 2)
            return;
        QCOMPARE(client.requests.at(1).at(2).toByteArray(), QByteArray("*OPC?\n"));
        // The second request is answered by the worker as well; nothing of the first is left.
        client.server.armDirectReply(client.session, client.requests.at(1).at(1).toULongLong());
        direct->send(client.session, client.requests.at(1).at(1).toULongLong(), "1\n");
        QVERIFY(client.server.deliverResponse(client.session, client.requests.at(1).at(1).toULongLong(),
                                              "1\n", false));
        answered = true;
    });
    // Nothing is sent twice.
    QElapsedTimer after;
    after.start();
    char extra[64];
    while (after.elapsed() < 300) {
        const ssize_t n = ::recv(client.fd, extra, sizeof extra, MSG_DONTWAIT);
        if (n > 0)
            received.append(extra, int(n));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    client.close();
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

// A framing error while the worker's reply is out: after a whole reply the error line follows it;
// after a part of one the connection ends, with no error line inside the reply.
void TestForwardingServer::framingErrorAfterWorkerReply_data()
{
    QTest::addColumn<int>("replyBytes");
    QTest::addColumn<bool>("errorLine");

    QTest::newRow("whole reply") << 40 << true;
    QTest::newRow("part of a reply") << 12 * 1024 * 1024 << false;
}

void TestForwardingServer::framingErrorAfterWorkerReply()
{
    QFETCH(int, replyBytes);
    QFETCH(bool, errorLine);

    SmallWindowClient client;
    QVERIFY(client.open("*IDN?\n"));
    const QByteArray reply(replyBytes - 1, 'r');
    client.server.armDirectReply(client.session, client.request);
    client.server.directReply()->send(client.session, client.request, reply + '\n');

    QVERIFY(client.send("#\n"));
    bool closed = false;
    const QByteArray received = receiveAll(client.fd, std::numeric_limits<int>::max(), {}, &closed);
    client.close();
    QVERIFY(closed);
    if (errorLine) {
        QCOMPARE(received, reply + "\nGATEWAY_PROTOCOL_ERROR\n");
    } else {
        QVERIFY(received.size() < reply.size());
        QVERIFY(!received.contains("GATEWAY"));
    }
}

// The client has its reply from the worker while the listener's thread is still busy: it waits
// neither for that thread to wake up nor for it to finish what it does.
void TestForwardingServer::replyLeavesWhileListenerThreadIsBusy()
{
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    const QByteArray identity = client.query("*IDN?", WaitMs);
    QVERIFY2(identity.count(',') == 3, identity.constData());
    const quint64 queuedBefore = m_gateway->statistics().lastSequence;

    // The listener's thread is held right after it queued the next request on the worker.
    QSemaphore release;
    std::atomic<bool> holding{false};
    const QMetaObject::Connection hold = connect(
        m_gateway->controller(), &ScpiForwardingController::statisticsChanged, m_gateway->controller(),
        [&](const ScpiForwardingStatistics &statistics) {
            if (statistics.lastSequence == queuedBefore + 1 && !holding.exchange(true))
                release.acquire();
        },
        Qt::DirectConnection);
    QVERIFY(client.sendLine("*IDN?"));
    bool ok = false;
    const QByteArray held = client.readLine(5000, &ok);
    disconnect(hold);
    release.release();
    QVERIFY(ok);
    QCOMPARE(held, identity);

    // Once the thread runs again it writes nothing twice, and the next request goes as before.
    QCOMPARE(client.query("*OPC?", WaitMs), QByteArray("1"));
    QCOMPARE(client.readBytes(1, 300), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway->statistics().lastSequence, queuedBefore + 2, WaitMs);
}

// A client that had its whole reply from the worker, left and connects again is admitted before
// the result reaches the listener; one that left with a reply still to come waits for it.
void TestForwardingServer::clientBackAtOnceAfterWorkerReply_data()
{
    QTest::addColumn<bool>("wholeReplySent");
    QTest::newRow("whole reply sent") << true;
    QTest::newRow("reply still to come") << false;
}

void TestForwardingServer::clientBackAtOnceAfterWorkerReply()
{
    QFETCH(bool, wholeReplySent);
    ScpiForwardingServer server;
    QVERIFY(server.start(loopbackConfig()));
    server.setUpstreamReady(true);
    QSignalSpy requests(&server, &ScpiForwardingServer::requestReady);
    QSignalSpy states(&server, &ScpiForwardingServer::stateChanged);
    RawScpiClient leaving;
    QVERIFY(leaving.connectTo(Loopback, server.listeningPort()));
    QVERIFY(leaving.sendLine("*IDN?"));
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, WaitMs);
    const qulonglong session = requests.at(0).at(0).toULongLong();
    const qulonglong request = requests.at(0).at(1).toULongLong();
    server.armDirectReply(session, request);
    if (wholeReplySent) {
        server.directReply()->send(session, request, "Corvane,TL-22,1,1\n");
        QCOMPARE(leaving.readLine(WaitMs), QByteArray("Corvane,TL-22,1,1"));
    }
    leaving.close();
    QTRY_COMPARE_WITH_TIMEOUT(server.activePeer().isEmpty(), wholeReplySent, WaitMs);
    if (!wholeReplySent) {
        QCOMPARE(int(server.state()), int(ScpiForwardingState::ClientConnected));
        QVERIFY(server.deliverResponse(session, request, "late\n", false));
        QTRY_VERIFY_WITH_TIMEOUT(server.activePeer().isEmpty(), WaitMs);
    }
    QCOMPARE(int(server.state()), int(ScpiForwardingState::Listening));

    RawScpiClient back;
    QVERIFY(back.connectTo(Loopback, server.listeningPort()));
    QVERIFY(back.sendLine("*OPC?"));
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 2, WaitMs);
    QVERIFY(requests.at(1).at(0).toULongLong() != session);
    // The result of the first client's request, when it comes, goes nowhere.
    QCOMPARE(server.deliverResponse(session, request, "Corvane,TL-22,1,1\n", false), false);
    QVERIFY(server.deliverResponse(requests.at(1).at(0).toULongLong(), requests.at(1).at(1).toULongLong(),
                                   "1\n", false));
    QCOMPARE(back.readLine(WaitMs), QByteArray("1"));
}

// A client that closes and connects again at once, before the listener has seen the close, is
// admitted when nothing was owed to it; one still owed a reply is busy until the reply came.
void TestForwardingServer::reconnectAtOnceAfterClosing_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("answered by the listener") << QByteArray("listener") << true;
    QTest::newRow("answered by the worker") << QByteArray("worker") << true;
    QTest::newRow("reply still owed") << QByteArray() << false;
}

void TestForwardingServer::reconnectAtOnceAfterClosing()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, admitted);
    ScpiForwardingServer server;
    QVERIFY(server.start(loopbackConfig()));
    server.setUpstreamReady(true);
    QSignalSpy requests(&server, &ScpiForwardingServer::requestReady);
    RawScpiClient leaving;
    QVERIFY(leaving.connectTo(Loopback, server.listeningPort()));
    QVERIFY(leaving.sendLine("*IDN?"));
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, WaitMs);
    const qulonglong session = requests.at(0).at(0).toULongLong();
    const qulonglong request = requests.at(0).at(1).toULongLong();
    if (answer == "listener") {
        QVERIFY(server.deliverResponse(session, request, "Corvane,TL-22,1,1\n", false));
    } else if (answer == "worker") {
        server.armDirectReply(session, request);
        server.directReply()->send(session, request, "Corvane,TL-22,1,1\n");
    }
    if (!answer.isEmpty())
        QCOMPARE(leaving.readLine(WaitMs), QByteArray("Corvane,TL-22,1,1"));

    // No pass of the event loop between the close and the new connection: the listener meets
    // both at once.
    leaving.close();
    RawScpiClient back;
    QVERIFY(back.connectTo(Loopback, server.listeningPort()));
    QVERIFY(back.sendLine("*OPC?"));
    if (!admitted) {
        QTRY_COMPARE_WITH_TIMEOUT(back.socket().bytesAvailable(), qint64(12), WaitMs);
        QCOMPARE(back.socket().readAll(), QByteArray("SERVER_BUSY\n"));
        QCOMPARE(requests.count(), 1);
        QVERIFY(server.deliverResponse(session, request, "late\n", false));
        QTRY_COMPARE_WITH_TIMEOUT(int(server.state()), int(ScpiForwardingState::Listening), WaitMs);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 2, WaitMs);
    const qulonglong newcomer = requests.at(1).at(0).toULongLong();
    QVERIFY(newcomer != session);
    QCOMPARE(int(server.state()), int(ScpiForwardingState::ClientConnected));
    QCOMPARE(server.deliverResponse(session, request, "late\n", false), false);
    QVERIFY(server.deliverResponse(newcomer, requests.at(1).at(1).toULongLong(), "1\n", false));
    QCOMPARE(back.readLine(WaitMs), QByteArray("1"));
}

// A client that sends its queries and then ends its sending side (as `nc -N` does) is answered
// every one of them, then the session ends; until then it is not gone, and a newcomer is busy. A
// client that resets instead can no longer read: what it asked is dropped.
void TestForwardingServer::halfClosedClientGetsEveryReply_data()
{
    QTest::addColumn<bool>("resets");
    QTest::newRow("half closed") << false;
    QTest::newRow("reset after the half close") << true;
}

void TestForwardingServer::halfClosedClientGetsEveryReply()
{
    QFETCH(bool, resets);
    ScpiForwardingServer server;
    QVERIFY(server.start(loopbackConfig()));
    server.setUpstreamReady(true);
    QSignalSpy requests(&server, &ScpiForwardingServer::requestReady);
    int fd = connectSmallWindow(server.listeningPort());
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([&fd] {
        if (fd >= 0)
            ::close(fd);
    });
    const QByteArray asked("*IDN?\n*OPC?\n*ESR?\n");
    QCOMPARE(::send(fd, asked.constData(), size_t(asked.size()), 0), ssize_t(asked.size()));
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, WaitMs);
    const qulonglong session = requests.at(0).at(0).toULongLong();
    // The listener's socket has met the end of the client's stream.
    const QList<QTcpSocket *> sockets = server.findChildren<QTcpSocket *>();
    QCOMPARE(sockets.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(int(sockets.first()->state()), int(QAbstractSocket::UnconnectedState), WaitMs);

    if (resets) {
        const linger abortive{1, 0};
        QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        QCOMPARE(::close(fd), 0);
        fd = -1;
    } else {
        RawScpiClient early;
        QVERIFY(early.connectTo(Loopback, server.listeningPort()));
        QTRY_COMPARE_WITH_TIMEOUT(early.socket().bytesAvailable(), qint64(12), WaitMs);
        QCOMPARE(early.socket().readAll(), QByteArray("SERVER_BUSY\n"));
    }

    const QList<QByteArray> replies{"Corvane,TL-22,1,1\n", "1\n", "0\n"};
    for (int i = 0; i < replies.size(); ++i) {
        if (resets && i > 0)
            break;
        QTRY_COMPARE_WITH_TIMEOUT(requests.count(), i + 1, WaitMs);
        QCOMPARE(requests.at(i).at(0).toULongLong(), session);
        QCOMPARE(requests.at(i).at(2).toByteArray(), asked.split('\n').at(i) + '\n');
        QVERIFY(server.deliverResponse(session, requests.at(i).at(1).toULongLong(), replies.at(i), false));
    }
    if (!resets) {
        bool closed = false;
        QCOMPARE(receiveAll(fd, 1 << 16, {}, &closed), replies.join());
        QVERIFY(closed);
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(server.state()), int(ScpiForwardingState::Listening), WaitMs);
    QCOMPARE(requests.count(), resets ? 1 : 3);

    RawScpiClient next;
    QVERIFY(next.connectTo(Loopback, server.listeningPort()));
    QVERIFY(next.sendLine("*OPC?"));
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), resets ? 2 : 4, WaitMs);
    QVERIFY(requests.last().at(0).toULongLong() != session);
}

// A line that arrives while a request is out is held until that reply is written, and the worker
// may answer only the request in flight, never a queued one nor one already answered.
void TestForwardingServer::nextLineWaitsForTheReply_data()
{
    QTest::addColumn<int>(
        "armed"); // request armed and sent by the worker: 0 none, 1 the answered one, 2 the queued one
    QTest::newRow("plain") << 0;
    QTest::newRow("worker answers the request already answered") << 1;
    QTest::newRow("worker answers the queued request") << 2;
}

void TestForwardingServer::nextLineWaitsForTheReply()
{
    QFETCH(int, armed);
    SmallWindowClient client;
    QVERIFY(client.open("*IDN?\n"));
    // The listener has read the second line; it must not hand it out.
    QVERIFY(client.sendAndWaitRead("*OPC?\n"));
    QCOMPARE(client.requests.count(), 1);

    QVERIFY(client.server.deliverResponse(client.session, client.request, "1\n", false));
    if (armed == 2) {
        client.server.armDirectReply(client.session, client.request + 1);
        client.server.directReply()->send(client.session, client.request + 1, "early\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(client.requests.count(), 2, WaitMs);
    QCOMPARE(client.requests.at(1).at(1).toULongLong(), client.request + 1);
    if (armed == 1) {
        client.server.armDirectReply(client.session, client.request);
        client.server.directReply()->send(client.session, client.request, "again\n");
    }
    QVERIFY(client.server.deliverResponse(client.session, client.request + 1, "2\n", false));
    const QByteArray received = receiveAll(client.fd, 4, {});
    QCOMPARE(received, QByteArray("1\n2\n"));
    // An empty queue hands nothing out.
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 300 && client.requests.count() == 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.close();
    QCOMPARE(client.requests.count(), 2);
}

// Stopping while a reply is owed or still going out: the client gets the whole reply, then the
// connection ends; nothing queued is handed out.
void TestForwardingServer::stopLetsTheOwedReplyFinish_data()
{
    QTest::addColumn<int>("replyBytes");
    QTest::addColumn<bool>("deliveredBeforeStop");
    QTest::newRow("reply owed") << 40 << false;
    QTest::newRow("reply still going out") << 12 * 1024 * 1024 << true;
}

void TestForwardingServer::stopLetsTheOwedReplyFinish()
{
    QFETCH(int, replyBytes);
    QFETCH(bool, deliveredBeforeStop);
    SmallWindowClient client;
    QVERIFY(client.open("*IDN?\n*OPC?\n"));
    QByteArray reply(replyBytes - 1, 'r');
    reply.append('\n');
    if (deliveredBeforeStop)
        QVERIFY(client.server.deliverResponse(client.session, client.request, reply, false));
    client.server.stop();
    if (!deliveredBeforeStop)
        QVERIFY(client.server.deliverResponse(client.session, client.request, reply, false));
    bool closed = false;
    const QByteArray received = receiveAll(client.fd, std::numeric_limits<int>::max(), {}, &closed);
    client.close();
    QVERIFY(closed);
    QCOMPARE(received.size(), reply.size());
    QVERIFY(received == reply);
    QCOMPARE(client.requests.count(), 1);
}

void TestForwardingServer::splitLineAndOrder()
{
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    // Half a line is held until its LF arrives.
    QVERIFY(client.send("*ID"));
    QCOMPARE(client.readBytes(1, 300), QByteArray());
    QVERIFY(client.send("N?\n"));
    const QByteArray identity = client.readLine(WaitMs);
    QVERIFY2(identity.count(',') == 3, identity.constData());

    // Three lines in one segment come back in order, one reply each.
    QVERIFY(client.send("*IDN?\r\n:VNA:CAL:PROG?\n*OPC?\n"));
    QCOMPARE(client.readLines(3, WaitMs), (QList<QByteArray>{identity, "IDLE,-1,0", "1"}));
}

void TestForwardingServer::clientOwnedAndValidatedReplies_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("calibration progress") << QByteArray(":VNA:CAL:PROG?") << QByteArray("IDLE,-1,0");
    QTest::newRow("average set and read") << QByteArray(":VNA:ACQ:AVG 8;AVG?") << QByteArray("8");
    QTest::newRow("average out of range")
        << QByteArray(":VNA:ACQ:AVG 100") << QByteArray("GATEWAY_INVALID_PARAMETER");
    QTest::newRow("client and device commands")
        << QByteArray("*CLS;:VNA:SWE?") << QByteArray("GATEWAY_MIXED_ROUTE_UNSUPPORTED");
    QTest::newRow("firmware update") << QByteArray("DEV:UPD 'x'")
                                     << QByteArray("GATEWAY_UNSUPPORTED_COMMAND");
    QTest::newRow("start above stop")
        << QByteArray(":VNA:FREQ:STAR 2e9;STOP 1e9") << QByteArray("GATEWAY_INVALID_PARAMETER");
    QTest::newRow("plain query forwarded") << QByteArray(":VNA:ACQ:POIN?") << QByteArray("POINTS");
    QTest::newRow("rst with an argument") << QByteArray("*RST 1") << QByteArray("GATEWAY_INVALID_PARAMETER");
}

void TestForwardingServer::clientOwnedAndValidatedReplies()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    const QByteArray got = client.query(line, WaitMs);
    if (reply == "POINTS") {
        bool number = false;
        QVERIFY2(got.toUInt(&number) > 0 && number, got.constData());
    } else {
        QCOMPARE(got, reply);
    }
    QVERIFY(client.isConnected());
}

void TestForwardingServer::administrationRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("disconnect") << QByteArray(":DEVice:DISConnect");
    QTest::newRow("disconnect short") << QByteArray("dev:disc");
    QTest::newRow("connect another") << QByteArray(":DEV:CONN SIM0002");
    QTest::newRow("connect") << QByteArray(":DEVice:CONNect");
    QTest::newRow("apply preferences") << QByteArray(":DEVice:APPLYPREFerences");
    QTest::newRow("apply preferences query") << QByteArray(":DEV:APPLYPREF?");
    QTest::newRow("set preferences") << QByteArray(":DEV:PREF Acquisition.alwaysExciteBothPorts true");
    QTest::newRow("firmware update") << QByteArray(":DEVice:UPDATE 'fw.bin'");
    QTest::newRow("factory storage begin") << QByteArray(":DEV:FACT:WRIT:BEG 1,104,104,0A1B2C3D,SN1");
    QTest::newRow("factory storage abort") << QByteArray(":DEVice:FACToryCALibration:WRITE:ABORt");
    QTest::newRow("behind a query") << QByteArray("*IDN?;:DEV:DISC");
    QTest::newRow("relative header") << QByteArray(":DEV:INFO:FWREV?;:DEV:CONN?;DISC");
}

void TestForwardingServer::administrationRefused()
{
    QFETCH(QByteArray, line);
    const QJsonObject before = serverState(*m_server);
    const QByteArray storage = storageDigest(m_server->factoryCalibrationDir());
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    QCOMPARE(client.query(line, WaitMs), QByteArray("GATEWAY_UNSUPPORTED_COMMAND"));
    QVERIFY(client.isConnected());
    const QJsonObject after = serverState(*m_server);
    QCOMPARE(after.value("commands").toDouble(), before.value("commands").toDouble());
    QCOMPARE(after.value("connectedSerial").toString(), before.value("connectedSerial").toString());
    QCOMPARE(storageDigest(m_server->factoryCalibrationDir()), storage);
    QVERIFY(m_worker->isConnected());
}

void TestForwardingServer::smuggledLines_data()
{
    // Each line either is refused, or the server runs exactly the commands our checks saw.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply"); // empty: forwarded; else the refusal
    QTest::addColumn<int>("commands");
    QTest::newRow("backslash outside quotes hides a quote")
        << QByteArray("*IDN \\';:DEV:FACT:WRIT:ABOR;'") << QByteArray("GATEWAY_PROTOCOL_ERROR") << 0;
    QTest::newRow("backslash outside quotes, storage write behind")
        << QByteArray("*CLS \\';:DEV:FACT:WRIT:ABOR") << QByteArray("GATEWAY_UNSUPPORTED_COMMAND") << 0;
    QTest::newRow("backslash outside quotes, disconnect behind")
        << QByteArray("*OPC? \\';:DEV:DISC") << QByteArray("GATEWAY_UNSUPPORTED_COMMAND") << 0;
    QTest::newRow("escaped separator stays one command")
        << QByteArray("*OPC? \\;:DEV:DISC") << QByteArray() << 1;
    QTest::newRow("backslash inside quotes keeps the quote open")
        << QByteArray(":VNA:ACQ:POIN? 'a\\';:DEV:DISC;'") << QByteArray() << 1;
    QTest::newRow("question mark in an argument is no query")
        << QByteArray(":DEV:DISC x?") << QByteArray("GATEWAY_UNSUPPORTED_COMMAND") << 0;
    QTest::newRow("question mark in an argument, calibration reset")
        << QByteArray(":VNA:CAL:RESET ?") << QByteArray("GATEWAY_UNSUPPORTED_COMMAND") << 0;
    QTest::newRow("question mark in an argument bypasses no check")
        << QByteArray(":VNA:FREQ:STAR 5?") << QByteArray("GATEWAY_INVALID_PARAMETER") << 0;
    QTest::newRow("vertical tab ends the header")
        << QByteArray(":VNA:FREQ:STAR\v5") << QByteArray("GATEWAY_INVALID_PARAMETER") << 0;
    QTest::newRow("doubled quotes") << QByteArray("*OPC? 'it''s;:DEV:DISC'") << QByteArray() << 1;
    QTest::newRow("two plain queries") << QByteArray("*OPC?;*OPC?") << QByteArray() << 2;
    // Behind ":*" a relative header may run from the root or under the path before it.
    QTest::newRow("colon before a common command, storage write behind")
        << QByteArray("c:;:*;DEV:FACT:WRITE:ABOR") << QByteArray("GATEWAY_PROTOCOL_ERROR") << 0;
    QTest::newRow("colon before a common command, disconnect behind")
        << QByteArray("c:;:*?;DEV:DISC") << QByteArray("GATEWAY_PROTOCOL_ERROR") << 0;
    QTest::newRow("colon before a common command, refused points behind")
        << QByteArray(":VNA:FREQ:STAR 1e9;:*CLS;ACQ:POIN 1") << QByteArray("GATEWAY_PROTOCOL_ERROR") << 0;
}

void TestForwardingServer::smuggledLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    QFETCH(int, commands);
    const QByteArray storage = storageDigest(m_server->factoryCalibrationDir());
    const QString serial = serverState(*m_server).value("connectedSerial").toString();
    const double before = commandCount(*m_server);
    QVERIFY(before >= 0);

    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    QVERIFY(client.sendLine(line));
    const QByteArray first = client.readLine(WaitMs);
    if (!reply.isEmpty()) {
        QCOMPARE(first, reply);
    } else {
        QVERIFY2(!first.isEmpty() && !first.startsWith("GATEWAY_") && !first.startsWith("SERVER_"),
                 first.constData());
        if (line == "*OPC?;*OPC?")
            QCOMPARE(client.readLine(WaitMs), QByteArray("1"));
    }
    // The session is settled once the server answers a plain query on the same line of work.
    if (reply != "GATEWAY_PROTOCOL_ERROR") {
        QCOMPARE(client.query("*OPC?", WaitMs), QByteArray("1"));
        QCOMPARE(commandCount(*m_server), before + commands + 1);
    } else {
        QVERIFY(client.waitForDisconnected(WaitMs));
        QCOMPARE(commandCount(*m_server), before);
    }
    QCOMPARE(serverState(*m_server).value("connectedSerial").toString(), serial);
    QCOMPARE(storageDigest(m_server->factoryCalibrationDir()), storage);
}

void TestForwardingServer::busyWorkerRefuses()
{
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    // A calibration owns the instrument: even a query waits.
    m_worker->setManualCalibrationActive(true);
    QCOMPARE(client.query("*IDN?", WaitMs), QByteArray("GATEWAY_BUSY"));
    m_worker->setManualCalibrationActive(false);
    // An electronic calibration blocks settings only.
    m_worker->setElectronicCalibrationActive(true);
    QVERIFY(client.query("*IDN?", WaitMs).contains(','));
    QCOMPARE(client.query(":VNA:FREQ:STAR 1.5e9", WaitMs), QByteArray("GATEWAY_BUSY"));
    m_worker->setElectronicCalibrationActive(false);
    QCOMPARE(client.query("*OPC?", WaitMs), QByteArray("1"));
}

void TestForwardingServer::deviceSetupPathsRefused_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QString>("target"); // the file the server would have written, or empty
    const QString data = QDir::cleanPath(clientSetupDirectory());
    const QString mark = QStringLiteral("fwd-%1").arg(QCoreApplication::applicationPid());
    const QString absolute = QDir(m_logDir.path()).filePath(mark + QStringLiteral(".setup"));
    QTest::newRow("absolute") << QByteArray("\"") + absolute.toUtf8() + '"' << absolute;
    // Relative paths are the server's: they start in its working folder.
    const QString serverFolder = m_server->workPath();
    QTest::newRow("climbs out") << ("'../" + mark + ".setup'").toUtf8()
                                << QDir::cleanPath(serverFolder + QStringLiteral("/../") + mark +
                                                   QStringLiteral(".setup"));
    QTest::newRow("separator") << ("'./" + mark + ".setup'").toUtf8()
                               << serverFolder + QLatin1Char('/') + mark + QStringLiteral(".setup");
    QTest::newRow("NUL cuts a path") << QByteArray("'") + mark.toUtf8() + QByteArray(".setup\0/../x'", 13)
                                     << serverFolder + QLatin1Char('/') + mark + QStringLiteral(".setup");
    QTest::newRow("not a setup name")
        << ("'" + mark + ".vnaz'").toUtf8() << data + QLatin1Char('/') + mark + QStringLiteral(".vnaz");
}

void TestForwardingServer::deviceSetupPathsRefused()
{
    QFETCH(QByteArray, argument);
    QFETCH(QString, target);
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    const double before = commandCount(*m_server);
    QCOMPARE(client.query(":DEVice:SETUP:SAVE " + argument, WaitMs), QByteArray("GATEWAY_INVALID_PARAMETER"));
    QCOMPARE(client.query(":DEVice:SETUP:LOAD? " + argument, WaitMs),
             QByteArray("GATEWAY_INVALID_PARAMETER"));
    // Neither reached the server: nothing written, nothing loaded.
    QCOMPARE(client.query("*OPC?", WaitMs), QByteArray("1"));
    QCOMPARE(commandCount(*m_server), before + 1);
    QVERIFY2(!QFileInfo::exists(target), qPrintable(target));
}

void TestForwardingServer::deviceSetupBareNameInTheSetupsFolder()
{
    const QString name = QStringLiteral("fwd-%1.setup").arg(QCoreApplication::applicationPid());
    const QString path = QDir(clientSetupDirectory()).filePath(name);
    QFile::remove(path);
    const auto removeFile = qScopeGuard([path] { QFile::remove(path); });
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    QVERIFY(client.sendLine(":DEV:SETUP:SAVE '" + name.toUtf8() + "'"));
    QCOMPARE(client.query("*OPC?", WaitMs), QByteArray("1"));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value("format").toString(),
             QStringLiteral("TessoradSetup"));
    QCOMPARE(client.query(":DEVice:SETUP:LOAD? \"" + name.toUtf8() + '"', WaitMs), QByteArray("TRUE"));
    // A load restores a calibration: refused while one runs, as other calibration changes are.
    m_worker->setManualCalibrationActive(true);
    QCOMPARE(client.query(":DEVice:SETUP:LOAD? \"" + name.toUtf8() + '"', WaitMs),
             QByteArray("GATEWAY_BUSY"));
    m_worker->setManualCalibrationActive(false);
    QCOMPARE(client.query("*OPC?", WaitMs), QByteArray("1"));
}

void TestForwardingServer::deviceSetupSaveRefusesALink()
{
    // A link planted in the setups folder that points out of it.
    const QString name = QStringLiteral("fwd-link-%1.setup").arg(QCoreApplication::applicationPid());
    const QString link = QDir(clientSetupDirectory()).filePath(name);
    const QString outside = QDir(m_logDir.path()).filePath(name);
    QVERIFY(QDir().mkpath(clientSetupDirectory()));
    QFile::remove(link);
    QVERIFY(QFile::link(outside, link));
    const auto removeLink = qScopeGuard([link] { QFile::remove(link); });
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    const double before = commandCount(*m_server);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setup_path_rejected")));
    QCOMPARE(client.query(":DEV:SETUP:SAVE '" + name.toUtf8() + "'", WaitMs),
             QByteArray("GATEWAY_INVALID_PARAMETER"));
    QCOMPARE(client.query("*OPC?", WaitMs), QByteArray("1"));
    QCOMPARE(commandCount(*m_server), before + 1);
    QVERIFY2(!QFileInfo::exists(outside), qPrintable(outside));
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestForwardingServer::lostWorkerMakesEverythingNotReady()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    VnaAsyncConfigurator worker(true);
    worker.setServerEndpoint(server.host(), server.port());
    worker.setWorkerTimings(quietTimings());
    worker.setDeviceOpenLogFolder(m_logDir.path());
    worker.start();
    QVERIFY(QTest::qWaitFor([&] { return worker.isConnected(); }, WaitMs));
    ForwardingGateway gateway;
    QVERIFY(gateway.start(loopbackConfig(), &worker));
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, gateway.port()));
    QVERIFY(client.query("*IDN?", WaitMs).contains(','));

    worker.shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(int(gateway.state()), int(ScpiForwardingState::NotReady), WaitMs);
    for (const QByteArray line : {"*IDN?", ":VNA:CAL:PROG?", ":VNA:ACQ:AVG 8;AVG?", ":VNA:FREQ:STAR 1e9"})
        QCOMPARE(client.query(line, WaitMs), QByteArray("SERVER_NOT_READY"));
}

void TestForwardingServer::timeoutAndPeerGoneInFlight()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    VnaAsyncConfigurator worker(true);
    worker.setServerEndpoint(server.host(), server.port());
    VnaAsyncConfigurator::WorkerTimings timings = quietTimings();
    worker.setWorkerTimings(timings);
    worker.setDeviceOpenLogFolder(m_logDir.path());
    worker.start();
    QVERIFY(QTest::qWaitFor([&] { return worker.isConnected(); }, WaitMs));
    ScpiForwardingConfig config = loopbackConfig();
    config.TransactionTimeoutMs = 300;
    ForwardingGateway gateway;
    QVERIFY(gateway.start(config, &worker));

    // The client goes away while its request waits for the server: the late reply is dropped,
    // and the next client is admitted once it is in.
    QCOMPARE(server.control("DELAY 150"), QByteArray("OK"));
    {
        RawScpiClient leaving;
        QVERIFY(leaving.connectTo(Loopback, gateway.port()));
        QVERIFY(leaving.sendLine("*OPC?"));
        QTRY_COMPARE_WITH_TIMEOUT(gateway.statistics().lastSequence, quint64(1), WaitMs);
    }
    RawScpiClient next;
    QVERIFY(connectAdmitted(next, gateway.port(), "*OPC?", "1"));
    QCOMPARE(next.readBytes(1, 300), QByteArray()); // nothing of the old reply

    // A framing error while a request waits: the error line goes out at once, the late reply never.
    next.close();
    {
        RawScpiClient failing;
        QVERIFY(connectAdmitted(failing, gateway.port(), "*OPC?", "1"));
        QVERIFY(failing.sendLine("*IDN?"));
        QVERIFY(failing.send(QByteArray(70000, 'a')));
        QCOMPARE(failing.readLine(WaitMs), QByteArray("GATEWAY_OVERFLOW"));
        QVERIFY(failing.waitForDisconnected(WaitMs));
        QCOMPARE(failing.readBytes(1, 300), QByteArray());
    }
    QVERIFY(connectAdmitted(next, gateway.port(), "*OPC?", "1"));

    // A server slower than the transaction time-out: the client gets the time-out line, never a
    // part of the replies.
    QCOMPARE(server.control("DELAY 1500"), QByteArray("OK"));
    QCOMPARE(next.query("*OPC?;*IDN?", WaitMs), QByteArray("GATEWAY_TIMEOUT"));
    QCOMPARE(next.readBytes(1, 300), QByteArray());
    QCOMPARE(gateway.statistics().timedOut, quint64(1));
    QCOMPARE(server.control("DELAY 0"), QByteArray("OK"));
    worker.shutdown();
}

// Each forwarded request leaves its two info lines, word for word, unless info messages are off.
void TestForwardingServer::trafficLinesInTheLog()
{
    // The worker may hand the client its reply before the listener has the result and writes the
    // Send line: wait for the result to be counted, so that line falls where the test reads it.
    const auto resultHandled = [this](quint64 succeededBefore) {
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway->statistics().succeeded, succeededBefore + 1, WaitMs);
    };
    RawScpiClient client;
    QVERIFY(client.connectTo(Loopback, m_gateway->port()));
    const quint64 succeededFirst = m_gateway->statistics().succeeded;
    const QByteArray identity = client.query("*IDN?", WaitMs);
    QVERIFY2(identity.count(',') == 3, identity.constData());
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.socket().localPort());
    resultHandled(succeededFirst);

    takeTrafficLines();
    trafficPrevious = qInstallMessageHandler(captureTraffic);
    QCOMPARE(client.query("*IDN?", WaitMs), identity);
    QCOMPARE(client.query("*RST 1", WaitMs), QByteArray("GATEWAY_INVALID_PARAMETER"));
    m_gateway->run([] {}); // the Send line follows the reply on the listener's thread
    QStringList lines = takeTrafficLines();
    QCOMPARE(lines.size(), 4);
    const quint64 sequence = m_gateway->statistics().lastSequence;
    const QString info = QStringLiteral("%1 default [ScpiForward] ").arg(int(QtInfoMsg));
    QCOMPARE(lines.at(0), info + QStringLiteral("direction=Receive sequence=%1 source=external peer=%2 "
                                                "request_bytes=6 response_bytes=0 queue_ms=0 duration_ms=0 "
                                                "result=queued")
                                     .arg(sequence)
                                     .arg(peer));
    const QRegularExpression send(
        QRegularExpression::escape(info + QStringLiteral("direction=Send sequence=%1 source=external peer=%2 "
                                                         "request_bytes=6 response_bytes=%3 queue_ms=")
                                              .arg(sequence)
                                              .arg(peer)
                                              .arg(identity.size() + 1)) +
        QStringLiteral("\\d+ duration_ms=\\d+ result=success$"));
    QVERIFY2(send.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), info + QStringLiteral("direction=Receive sequence=0 source=external peer=%1 "
                                                "request_bytes=7 response_bytes=0 queue_ms=0 duration_ms=0 "
                                                "result=preset_rejected")
                                     .arg(peer));
    QCOMPARE(lines.at(3), info + QStringLiteral("direction=Send sequence=0 source=external peer=%1 "
                                                "request_bytes=7 response_bytes=26 queue_ms=0 duration_ms=0 "
                                                "result=preset_rejected")
                                     .arg(peer));

    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    const quint64 succeededBefore = m_gateway->statistics().succeeded;
    QCOMPARE(client.query("*IDN?", WaitMs), identity);
    resultHandled(succeededBefore);
    QLoggingCategory::setFilterRules(QString());
    lines = takeTrafficLines();
    qInstallMessageHandler(trafficPrevious);
    QCOMPARE(lines, QStringList());
}

// In the window the listener runs on a thread of its own: the window's coordinator is still asked
// on the window's thread, and its answers make the replies. Last: its preset resets the server.
void TestForwardingServer::coordinatorAskedOnItsOwnThread()
{
    ThreadNotingCoordinator coordinator;
    ScpiForwardingThread gateway(m_worker.get(), loopbackConfig(), &coordinator);
    QVERIFY(gateway.start(loopbackConfig()));
    QVERIFY(gateway.server()->thread() != QThread::currentThread());
    const quint16 port = gateway.server()->listeningPort();
    QVERIFY(port != 0);
    // "ALLOW": from here the coordinator lets a preset start.
    const QList<QByteArray> lines{"CLIENT:SETUP:LOAD? 'bench.vnaz'",
                                  "CLIENT:SETUP:SAVE 'bench.vnaz'",
                                  "*RST;*OPC?",
                                  "ALLOW",
                                  "*RST;*OPC?",
                                  "*IDN?"};
    QList<QByteArray> replies;
    std::atomic<bool> done{false};
    std::thread client([&] {
        RawScpiClient raw;
        if (raw.connectTo(Loopback, port)) {
            for (const QByteArray &line : lines) {
                if (line == "ALLOW")
                    coordinator.presetAllowed = true;
                else
                    replies << raw.query(line, WaitMs);
            }
        }
        done = true;
    });
    // This thread's events run meanwhile: the coordinator's calls arrive here.
    QElapsedTimer waiting;
    waiting.start();
    while (!done && waiting.elapsed() < 4 * WaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();
    QCOMPARE(replies,
             (QList<QByteArray>{"TRUE", "GATEWAY_EXECUTION_ERROR", "GATEWAY_BUSY", "1", replies.value(4)}));
    QVERIFY2(replies.at(4).contains(','), replies.at(4).constData());
    // The preset's end is told without waiting for it: it may still be on its way.
    QTRY_COMPARE_WITH_TIMEOUT(coordinator.calls, (QStringList{"open", "save", "begin", "begin", "finish 1"}),
                              WaitMs);

    // A coordinator that is no QObject is told on the listener's own thread, before the reply.
    RecordingCoordinator plain;
    ScpiForwardingThread other(m_worker.get(), loopbackConfig(), &plain);
    QVERIFY(other.start(loopbackConfig()));
    RawScpiClient raw;
    QVERIFY(raw.connectTo(Loopback, other.server()->listeningPort()));
    QCOMPARE(raw.query("*RST;*OPC?", WaitMs), QByteArray("1"));
    QCOMPARE(plain.finished, QList<bool>{true});
}

QTEST_GUILESS_MAIN(TestForwardingServer)
#include "tst_forwardingserver.moc"
