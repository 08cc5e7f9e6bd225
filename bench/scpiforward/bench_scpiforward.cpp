// One outside client's round trips, from a process of its own (scpiclient) as a user's program
// runs: through the forwarding server (listener, controller, device worker, client library, then
// the measurement server), through a plain one-thread relay (scpirelay, the floor) and straight
// to simulated servers of the same kind in the same state (one each: a server takes one client),
// in turn. Small queries
// (*IDN?) and text trace reads of 10001 points. Per run: the medians of each road, the ratios
// forwarded / relay (the goal) and forwarded / direct, and the CPU per request of this process
// (listener, controller, worker: what the program spends) beside the relay's. The client log is
// on, as in headless mode or with "--client-log", so each forwarded request writes its two traffic
// lines; "--no-client-log" leaves it off. Runs alternate the two queries; min/median/max close.
//
//   bench_scpiforward [--runs N] [--idn-iterations N] [--trace-iterations N] [--no-client-log]
#include "forwardinggateway.h"
#include "device/vnaasyncconfigurator.h"
#include "runtime/clientfilelogger.h"
#include "runtime/instancecontext.h"
#include "tessoradfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int WaitMs = 30000;
constexpr quint32 TracePoints = 10001;
const QByteArray TraceQuery = ":VNA:TRAC:DATA? S21";

struct Bench
{
    std::unique_ptr<TessoradFixture> forwardedServer;
    std::unique_ptr<TessoradFixture> directServer;
    std::unique_ptr<TessoradFixture> relayServer; // one client each: the relay's own, in the same state
    std::unique_ptr<VnaAsyncConfigurator> worker;
    std::unique_ptr<ForwardingGateway> gateway;
    RawScpiClient forwarded;
    RawScpiClient direct;
    RawScpiClient relayed; // straight to the relay's server, for the set-up only
    QProcess relay;
    quint16 relayPort = 0;
    QTemporaryDir logDir;
    bool tracesReady = false;
    QString error;
};

bool setUp(Bench &b)
{
    qputenv("TESSORAD_SIM_MAXPOINTS", QByteArray::number(TracePoints));
    b.forwardedServer = std::make_unique<TessoradFixture>();
    b.directServer = std::make_unique<TessoradFixture>();
    b.relayServer = std::make_unique<TessoradFixture>();
    if (!b.forwardedServer->start() || !b.directServer->start() || !b.relayServer->start()) {
        b.error = QStringLiteral("simulated server: ") + b.forwardedServer->errorString() +
                  b.directServer->errorString() + b.relayServer->errorString();
        return false;
    }
    VnaAsyncConfigurator::registerMetaTypes();
    b.worker = std::make_unique<VnaAsyncConfigurator>(true);
    b.worker->setServerEndpoint(b.forwardedServer->host(), b.forwardedServer->port());
    b.worker->setDeviceOpenLogFolder(b.logDir.path());
    VnaAsyncConfigurator::WorkerTimings timings;
    timings.connectRetryInitialMs = 5;
    timings.connectRetryMaxMs = 100;
    b.worker->setWorkerTimings(timings);
    b.worker->start();
    QElapsedTimer timer;
    timer.start();
    while (!b.worker->isConnected() && timer.elapsed() < WaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!b.worker->isConnected()) {
        b.error = QStringLiteral("the device worker did not connect");
        return false;
    }
    ScpiForwardingConfig config;
    config.Enabled = true;
    config.ListenPort = 0;
    b.gateway = std::make_unique<ForwardingGateway>();
    if (!b.gateway->start(config, b.worker.get())) {
        b.error = QStringLiteral("the forwarding listener did not start");
        return false;
    }
    if (!b.forwarded.connectTo(QStringLiteral("127.0.0.1"), b.gateway->port()) ||
        !b.direct.connectTo(b.directServer->host(), b.directServer->port()) ||
        !b.relayed.connectTo(b.relayServer->host(), b.relayServer->port())) {
        b.error = QStringLiteral("a client did not connect");
        return false;
    }
    b.relay.start(QCoreApplication::applicationDirPath() + QStringLiteral("/scpirelay"),
                  {b.relayServer->host(), QString::number(b.relayServer->port())});
    if (!b.relay.waitForStarted(WaitMs) || !b.relay.waitForReadyRead(WaitMs)) {
        b.error = QStringLiteral("the relay did not start");
        return false;
    }
    const QByteArray portLine = b.relay.readLine().trimmed();
    b.relayPort = quint16(portLine.mid(5).toUInt());
    if (!portLine.startsWith("PORT ") || b.relayPort == 0) {
        b.error = QStringLiteral("the relay said: ") + QString::fromLatin1(portLine);
        return false;
    }
    return true;
}

// The same 10001-point sweep on both servers, one full sweep taken, then stopped, so the trace
// reads compare the two roads and not the sweeping. Runs before the first trace read.
bool prepareTraces(Bench &b)
{
    if (b.tracesReady)
        return true;
    // The same 10001-point sweep running on both servers: the program's own sweep on the
    // forwarded one (as the window would set it), the raw commands on the direct one.
    QSignalSpy applied(b.worker.get(), &VnaAsyncConfigurator::appliedConfigChanged);
    VnaAsyncConfigurator::FreqSweepProfile profile;
    profile.startFreq = 1e9;
    profile.stopFreq = 2e9;
    profile.points = TracePoints;
    profile.ifbw = 100000;
    b.worker->setFrequencySweep(profile, 1, VnaAsyncConfigurator::FrequencyEdit::Stop);
    b.worker->startAcquisition();
    if (!applied.wait(WaitMs)) {
        b.error = QStringLiteral("the worker did not apply the sweep");
        return false;
    }
    for (RawScpiClient *client : {&b.direct, &b.relayed}) {
        client->sendLine(":VNA:FREQ:STAR 1e9;:VNA:FREQ:STOP 2e9;:VNA:ACQ:POIN " + QByteArray::number(TracePoints) +
                         ";:VNA:ACQ:IFBW 100000;:VNA:ACQ:RUN");
        if (client->query("*OPC?", WaitMs) != "1") {
            b.error = QStringLiteral("direct sweep set-up failed");
            return false;
        }
    }
    // Run the sweeps and wait until a full trace is there.
    for (RawScpiClient *client : {&b.forwarded, &b.direct, &b.relayed}) {
        QByteArray trace;
        QElapsedTimer sweeping;
        sweeping.start();
        do
            trace = client->query(TraceQuery, WaitMs);
        while (trace.count('[') != int(TracePoints) && sweeping.elapsed() < WaitMs);
        if (trace.count('[') != int(TracePoints)) {
            b.error = QStringLiteral("%4 trace of %1 points, %2 bytes: %3")
                          .arg(trace.count('['))
                          .arg(trace.size())
                          .arg(QString::fromLatin1(trace.left(80)))
                          .arg(client == &b.forwarded ? "forwarded" : client == &b.direct ? "direct" : "relayed");
            return false;
        }
    }
    b.worker->stopAcquisition();
    b.direct.sendLine(":VNA:ACQ:STOP");
    b.relayed.sendLine(":VNA:ACQ:STOP");
    if (b.direct.query("*OPC?", WaitMs) != "1" || b.relayed.query("*OPC?", WaitMs) != "1" ||
        b.forwarded.query("*OPC?", WaitMs) != "1") {
        b.error = QStringLiteral("stopping the sweeps failed");
        return false;
    }
    b.tracesReady = true;
    return true;
}

double processCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec) +
           double(usage.ru_stime.tv_usec);
}

double relayCpuUs(Bench &b)
{
    b.relay.write("\n");
    if (!b.relay.waitForReadyRead(WaitMs))
        return -1.0;
    const QByteArray line = b.relay.readLine().trimmed();
    return line.startsWith("CPU_US ") ? line.mid(7).toDouble() : -1.0;
}

struct Road
{
    double median = 0.0;
    double mean = 0.0;
};

struct Run
{
    std::map<QString, Road> roads;
    double programCpuUs = 0.0; // per forwarded request
    double relayCpuUs = 0.0;   // per relayed request
};

// One client process, `iterations` round trips on each road in turn (plus its three warm-up
// trips per road).
bool runClient(Bench &b, const QByteArray &line, int iterations, Run *run)
{
    const double programBefore = processCpuUs();
    const double relayBefore = relayCpuUs(b);
    QProcess client;
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/scpiclient"),
                 {QString::fromLatin1(line), QString::number(iterations),
                  QStringLiteral("direct=%1").arg(b.directServer->port()),
                  QStringLiteral("relay=%1").arg(b.relayPort),
                  QStringLiteral("forwarded=%1").arg(b.gateway->port())});
    if (!client.waitForStarted(WaitMs) || !client.waitForFinished(10 * WaitMs)) {
        b.error = QStringLiteral("the client did not finish");
        return false;
    }
    const double programAfter = processCpuUs();
    const double relayAfter = relayCpuUs(b);
    const QList<QByteArray> lines = client.readAllStandardOutput().split('\n');
    for (const QByteArray &l : lines) {
        const QList<QByteArray> f = l.split(' ');
        if (f.value(0) == "ERROR") {
            b.error = QString::fromLatin1(l);
            return false;
        }
        if (f.value(0) != "RESULT" || f.size() < 8)
            continue;
        run->roads[QString::fromLatin1(f.at(1))] = Road{f.at(4).toDouble(), f.at(5).toDouble()};
    }
    if (run->roads.size() != 3) {
        b.error = QStringLiteral("the client printed no results");
        return false;
    }
    const double requests = double(iterations + 3);
    run->programCpuUs = (programAfter - programBefore) / requests;
    run->relayCpuUs = (relayAfter - relayBefore) / requests;
    return true;
}

void printSpread(const char *what, std::vector<double> v, const char *goal = "")
{
    std::sort(v.begin(), v.end());
    std::printf("  %-28s min %8.2f  median %8.2f  max %8.2f  %s\n", what, v.front(), v[v.size() / 2], v.back(),
                goal);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const auto option = [&](const char *name, int fallback) {
        const int i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
    };
    const int runs = qMax(1, option("--runs", 5));
    const int idnIterations = qMax(10, option("--idn-iterations", 2000));
    const int traceIterations = qMax(5, option("--trace-iterations", 100));
    const bool clientLog = !args.contains(QStringLiteral("--no-client-log"));
    QTemporaryDir instanceRoot;
    InstanceContext::setRootDirectoryOverride(instanceRoot.path());
    InstanceContext::initialize(QString(), QString());
    QString logError;
    ClientLogSession log(clientLog, &logError);
    const QString logState =
        log.isActive() ? ClientFileLogger::currentLogFilePath() : clientLog ? logError : QStringLiteral("off");
    std::printf("client log: %s\n", qPrintable(logState));
    Bench b;
    const bool ready = setUp(b) && prepareTraces(b);
    // The client has the sockets from here on.
    b.forwarded.close();
    b.direct.close();
    b.relayed.close();
    struct Query
    {
        const char *name;
        QByteArray line;
        int iterations;
        double goal;
        std::vector<Run> runs;
    };
    std::vector<Query> queries{{"*IDN?", "*IDN?", idnIterations, 1.3, {}},
                               {"10001-point trace", TraceQuery, traceIterations, 1.2, {}}};
    for (int r = 0; ready && r < runs && b.error.isEmpty(); ++r) {
        for (Query &q : queries) {
            Run run;
            if (!runClient(b, q.line, q.iterations, &run))
                break;
            const double fwd = run.roads["forwarded"].median;
            const double relay = run.roads["relay"].median;
            const double direct = run.roads["direct"].median;
            std::printf("run %d %-18s direct %9.1f us  relay %9.1f us  forwarded %9.1f us  fwd/relay %.2f "
                        "(goal <= %.1f)  fwd/direct %.2f  relay/direct %.2f  cpu/request: program %.1f us, relay "
                        "%.1f us\n",
                        r + 1, q.name, direct, relay, fwd, fwd / relay, q.goal, fwd / direct, relay / direct,
                        run.programCpuUs, run.relayCpuUs);
            std::fflush(stdout);
            q.runs.push_back(run);
        }
    }
    if (b.error.isEmpty()) {
        for (const Query &q : queries) {
            std::vector<double> ratio, ratioDirect, relayDirect, programCpu, relayCpu, fwd, direct;
            for (const Run &run : q.runs) {
                const double f = run.roads.at("forwarded").median;
                const double r = run.roads.at("relay").median;
                const double d = run.roads.at("direct").median;
                ratio.push_back(f / r);
                ratioDirect.push_back(f / d);
                relayDirect.push_back(r / d);
                programCpu.push_back(run.programCpuUs);
                relayCpu.push_back(run.relayCpuUs);
                fwd.push_back(f);
                direct.push_back(d);
            }
            std::printf("%s over %zu runs (medians of each run):\n", q.name, q.runs.size());
            const QByteArray goal = QByteArray("goal <= ") + QByteArray::number(q.goal, 'f', 1);
            printSpread("forwarded / relay", ratio, goal.constData());
            printSpread("forwarded / direct", ratioDirect);
            printSpread("relay / direct", relayDirect);
            printSpread("forwarded us", fwd);
            printSpread("direct us", direct);
            printSpread("program cpu us / request", programCpu);
            printSpread("relay cpu us / request", relayCpu);
        }
    }
    b.relay.closeWriteChannel();
    b.relay.waitForFinished(WaitMs);
    b.gateway.reset();
    if (b.worker)
        b.worker->shutdown();
    b.worker.reset();
    if (!b.error.isEmpty())
        std::fprintf(stderr, "bench_scpiforward: %s\n", qPrintable(b.error));
    return b.error.isEmpty() ? 0 : 1;
}
