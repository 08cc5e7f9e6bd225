// One outside client's round trips, from a process of its own (scpiclient) as a user's program
// runs, on every road in turn:
//   direct     straight to a simulated server
//   relay      through a plain one-thread relay (scpirelay), the floor
//   forwarded  through this process's forwarding server (listener, controller, device worker,
//              client library): the code alone, a microbenchmark
//   headless   through the installed bin/Lumetra --no-gui
//   window     through the installed bin/Lumetra with its window (offscreen platform, four live
//              plots), its forwarding listener on
// Each road has a simulated server of its own in the same state (a server takes one client; the
// installed programs start theirs). Small queries (*IDN?) and text trace reads of 10001 points,
// with every sweep stopped after a full one, then with every sweep running. Per run: the medians
// of each road, the ratios the goals hold (headless / relay, window / headless) and the CPU per
// request of this process and of the installed programs (stopped sweeps only; live they spend on
// their own sweeps) beside the relay's. This process's client log is on, as in headless mode, so
// each forwarded request writes its two traffic lines; "--no-client-log" leaves it off.
// "--no-installed" leaves out the installed programs; "--tree DIR" takes them from another
// installation tree (say, a copy of an earlier commit's). Runs alternate the queries; min/median/max
// close.
//
//   bench_scpiforward [--runs N] [--idn-iterations N] [--trace-iterations N] [--no-client-log]
//                     [--no-installed] [--tree DIR]
#include "device/vnaasyncconfigurator.h"
#include "forwardinggateway.h"
#include "installedprogram.h"
#include "runtime/clientfilelogger.h"
#include "runtime/instancecontext.h"
#include "tessoradfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int WaitMs = 30000;
constexpr quint32 TracePoints = 10001;
const QByteArray TraceQuery = ":VNA:TRAC:DATA? S21";

// An installed program and the port its forwarding listener holds.
struct Installed
{
    QString name;
    QTemporaryDir home;
    InstalledProgram::Program program;
    quint16 port = 0;
};

struct Bench
{
    QString tree = QStringLiteral(LUMETRA_INSTALL_TREE);
    std::vector<std::unique_ptr<Installed>> installed;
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

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Until the instrument answers through the program's listener.
bool answersThrough(quint16 port)
{
    QElapsedTimer waiting;
    waiting.start();
    while (waiting.elapsed() < 2 * WaitMs) {
        if (InstalledProgram::query(port, "*IDN?", 2000).contains(','))
            return true;
        InstalledProgram::runEventsFor(100);
    }
    return false;
}

// The installed program, headless on a port of its own, or its window with its listener on.
bool startInstalled(Bench &b, const QString &name, bool headless)
{
    const QString program = b.tree + QStringLiteral("/bin/Lumetra");
    auto installed = std::make_unique<Installed>();
    installed->name = name;
    const QProcessEnvironment environment = InstalledProgram::environmentIn(installed->home.path());
    const QByteArray drawn = "[TraceTransport] mode=";
    if (headless) {
        installed->port = freePort();
        if (!installed->program.start(program,
                                      {"--no-gui", "--listen-port", QString::number(installed->port)},
                                      environment, QByteArray(), 2 * WaitMs)) {
            b.error = name + QStringLiteral(" did not come up: ") +
                      QString::fromUtf8(installed->program.readOutput().right(2000));
            return false;
        }
    } else {
        // A first start lays out the device profile; its settings then get the listener.
        {
            InstalledProgram::Program first;
            const bool up = first.start(program, {}, environment, drawn, 2 * WaitMs);
            first.stop();
            if (!up) {
                b.error = name + QStringLiteral(" did not come up: ") +
                          QString::fromUtf8(first.readOutput().right(2000));
                return false;
            }
        }
        installed->port =
            InstalledProgram::enableForwarding(InstalledProgram::settingsFileIn(installed->home.path()));
        if (!installed->port || !installed->program.start(program, {}, environment, drawn, 2 * WaitMs)) {
            b.error = name + QStringLiteral(" did not come up with its listener: ") +
                      QString::fromUtf8(installed->program.readOutput().right(2000));
            return false;
        }
    }
    if (!answersThrough(installed->port)) {
        b.error = name + QStringLiteral(" does not answer on its forwarding port");
        return false;
    }
    b.installed.push_back(std::move(installed));
    return true;
}

// The 10001-point sweep through the installed program's own listener, as a script sets it.
bool sweepInstalled(Bench &b, Installed &installed)
{
    RawScpiClient client;
    if (!client.connectTo(QStringLiteral("127.0.0.1"), installed.port)) {
        b.error = installed.name + QStringLiteral(": no connection");
        return false;
    }
    client.sendLine(":VNA:FREQ:STAR 1e9;:VNA:FREQ:STOP 2e9;:VNA:ACQ:POIN " + QByteArray::number(TracePoints) +
                    ";:VNA:ACQ:IFBW 100000");
    client.sendLine(":VNA:ACQ:RUN");
    if (client.query(":VNA:ACQ:POIN?", WaitMs) != QByteArray::number(TracePoints)) {
        b.error = installed.name + QStringLiteral(": the sweep was not taken");
        return false;
    }
    QByteArray trace;
    QElapsedTimer sweeping;
    sweeping.start();
    do
        trace = client.query(TraceQuery, WaitMs);
    while (trace.count('[') != int(TracePoints) && sweeping.elapsed() < 2 * WaitMs);
    if (trace.count('[') != int(TracePoints)) {
        b.error = installed.name + QStringLiteral(": no full trace: ") + QString::fromLatin1(trace.left(80)) +
                  QStringLiteral("\n") + QString::fromUtf8(installed.program.readOutput().right(3000));
        return false;
    }
    return true;
}

// Every road's sweep stopped, or every one running.
bool setRunning(Bench &b, bool running)
{
    const QByteArray line = running ? ":VNA:ACQ:RUN" : ":VNA:ACQ:STOP";
    if (running)
        b.worker->startAcquisition();
    else
        b.worker->stopAcquisition();
    RawScpiClient forwarded;
    bool ok = forwarded.connectTo(QStringLiteral("127.0.0.1"), b.gateway->port()) &&
              forwarded.query("*OPC?", WaitMs) == "1";
    for (const quint16 port : {b.directServer->port(), b.relayServer->port()}) {
        RawScpiClient client;
        ok = ok && client.connectTo(QStringLiteral("127.0.0.1"), port) && client.sendLine(line) &&
             client.query("*OPC?", WaitMs) == "1";
    }
    for (const auto &installed : b.installed) {
        RawScpiClient client;
        ok = ok && client.connectTo(QStringLiteral("127.0.0.1"), installed->port) && client.sendLine(line) &&
             client.query("*OPC?", WaitMs) == "1";
    }
    if (!ok)
        b.error = running ? QStringLiteral("starting the sweeps failed")
                          : QStringLiteral("stopping the sweeps failed");
    return ok;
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
        client->sendLine(":VNA:FREQ:STAR 1e9;:VNA:FREQ:STOP 2e9;:VNA:ACQ:POIN " +
                         QByteArray::number(TracePoints) + ";:VNA:ACQ:IFBW 100000;:VNA:ACQ:RUN");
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
                          .arg(client == &b.forwarded ? "forwarded"
                               : client == &b.direct  ? "direct"
                                                      : "relayed");
            return false;
        }
    }
    // Each server takes one client: these go before the next ones connect.
    b.forwarded.close();
    b.direct.close();
    b.relayed.close();
    for (const auto &installed : b.installed) {
        if (!sweepInstalled(b, *installed))
            return false;
    }
    if (!setRunning(b, false))
        return false;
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
    double programCpuUs = 0.0;                // per forwarded request
    double relayCpuUs = 0.0;                  // per relayed request
    std::map<QString, double> installedCpuUs; // per request, all of the program's threads
};

// One client process, `iterations` round trips on each road in turn (plus its three warm-up
// trips per road).
bool runClient(Bench &b, const QByteArray &line, int iterations, Run *run)
{
    const double programBefore = processCpuUs();
    const double relayBefore = relayCpuUs(b);
    std::vector<double> installedBefore;
    QStringList arguments{QString::fromLatin1(line), QString::number(iterations),
                          QStringLiteral("direct=%1").arg(b.directServer->port()),
                          QStringLiteral("relay=%1").arg(b.relayPort),
                          QStringLiteral("forwarded=%1").arg(b.gateway->port())};
    for (const auto &installed : b.installed) {
        arguments << QStringLiteral("%1=%2").arg(installed->name).arg(installed->port);
        installedBefore.push_back(InstalledProgram::processCpuSeconds(installed->program.pid()));
    }
    QProcess client;
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/scpiclient"), arguments);
    if (!client.waitForStarted(WaitMs) || !client.waitForFinished(10 * WaitMs)) {
        b.error = QStringLiteral("the client did not finish");
        return false;
    }
    const double programAfter = processCpuUs();
    const double relayAfter = relayCpuUs(b);
    const double requests = double(iterations + 3);
    for (size_t i = 0; i < b.installed.size(); ++i) {
        const double after = InstalledProgram::processCpuSeconds(b.installed[i]->program.pid());
        run->installedCpuUs[b.installed[i]->name] = (after - installedBefore[i]) * 1e6 / requests;
    }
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
    if (run->roads.size() != 3 + b.installed.size()) {
        b.error = QStringLiteral("the client printed no results");
        return false;
    }
    run->programCpuUs = (programAfter - programBefore) / requests;
    run->relayCpuUs = (relayAfter - relayBefore) / requests;
    return true;
}

void printSpread(const char *what, std::vector<double> v, const char *goal = "")
{
    std::sort(v.begin(), v.end());
    std::printf("  %-44s min %8.2f  median %8.2f  max %8.2f  %s\n", what, v.front(), v[v.size() / 2],
                v.back(), goal);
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
    const QString logState = log.isActive() ? ClientFileLogger::currentLogFilePath()
                             : clientLog    ? logError
                                            : QStringLiteral("off");
    std::printf("client log: %s\n", qPrintable(logState));
    Bench b;
    const int treeAt = args.indexOf(QStringLiteral("--tree"));
    if (treeAt > 0 && treeAt + 1 < args.size())
        b.tree = QDir(args.at(treeAt + 1)).absolutePath();
    const bool ready = setUp(b) && prepareTraces(b);
    // Each installed program starts its own server on the configured port: one is up at a time.
    const QStringList variants = args.contains(QStringLiteral("--no-installed"))
                                     ? QStringList{QString()}
                                     : QStringList{QStringLiteral("headless"), QStringLiteral("window")};
    struct Query
    {
        QString name;
        QByteArray line;
        int iterations;
        bool live;
        std::map<QString, std::vector<Run>> runs; // by installed program
    };
    std::vector<Query> queries;
    for (const bool live : {false, true}) {
        const QString state = live ? QStringLiteral(", live") : QStringLiteral(", stopped");
        queries.push_back({QStringLiteral("*IDN?") + state, "*IDN?", idnIterations, live, {}});
        queries.push_back(
            {QStringLiteral("10001-point trace") + state, TraceQuery, traceIterations, live, {}});
    }
    for (int r = 0; ready && r < runs && b.error.isEmpty(); ++r) {
        QStringList order = variants;
        if (r % 2)
            std::reverse(order.begin(), order.end());
        for (const QString &variant : qAsConst(order)) {
            if (!variant.isEmpty() && (!startInstalled(b, variant, variant == QLatin1String("headless")) ||
                                       !sweepInstalled(b, *b.installed.back())))
                break;
            for (const bool live : {false, true}) {
                if (!setRunning(b, live))
                    break;
                for (Query &q : queries) {
                    if (q.live != live)
                        continue;
                    Run run;
                    if (!runClient(b, q.line, q.iterations, &run))
                        break;
                    std::printf("run %d %-28s", r + 1, qPrintable(q.name));
                    for (const auto &road : run.roads)
                        std::printf(" %s %.1f us", qPrintable(road.first), road.second.median);
                    std::printf("  cpu/request: this process %.1f us, relay %.1f us", run.programCpuUs,
                                run.relayCpuUs);
                    for (const auto &cpu : run.installedCpuUs)
                        std::printf(", %s %.1f us", qPrintable(cpu.first), cpu.second);
                    std::printf("\n");
                    std::fflush(stdout);
                    q.runs[variant].push_back(run);
                }
                if (!b.error.isEmpty())
                    break;
            }
            for (const auto &installed : b.installed)
                installed->program.stop();
            b.installed.clear();
            if (!b.error.isEmpty())
                break;
        }
    }
    if (b.error.isEmpty()) {
        for (const Query &q : queries) {
            std::map<QString, std::vector<double>> spreads;
            for (const auto &variant : q.runs) {
                for (const Run &run : variant.second) {
                    const auto median = [&](const QString &road) { return run.roads.at(road).median; };
                    const QString in = variant.first.isEmpty()
                                           ? QString()
                                           : QStringLiteral(" (beside %1)").arg(variant.first);
                    spreads[QStringLiteral("forwarded / relay, in-process") + in].push_back(
                        median("forwarded") / median("relay"));
                    spreads[QStringLiteral("relay us") + in].push_back(median("relay"));
                    spreads[QStringLiteral("this process cpu us / request") + in].push_back(run.programCpuUs);
                    spreads[QStringLiteral("relay cpu us / request") + in].push_back(run.relayCpuUs);
                    if (variant.first.isEmpty())
                        continue;
                    spreads[variant.first + QStringLiteral(" us")].push_back(median(variant.first));
                    spreads[variant.first + QStringLiteral(" / relay")].push_back(median(variant.first) /
                                                                                  median("relay"));
                    spreads[variant.first + QStringLiteral(" cpu us / request")].push_back(
                        run.installedCpuUs.at(variant.first));
                }
            }
            // The window beside the headless program of the same run (each against its own relay).
            const auto headless = q.runs.find(QStringLiteral("headless"));
            const auto window = q.runs.find(QStringLiteral("window"));
            if (headless != q.runs.end() && window != q.runs.end()) {
                for (size_t i = 0; i < std::min(headless->second.size(), window->second.size()); ++i) {
                    const Run &h = headless->second[i];
                    const Run &w = window->second[i];
                    spreads[QStringLiteral("window / headless")].push_back(w.roads.at("window").median /
                                                                           h.roads.at("headless").median);
                }
            }
            std::printf("%s, medians of each run:\n", qPrintable(q.name));
            for (const auto &spread : spreads) {
                const bool idn = q.line == "*IDN?";
                const char *goal = spread.first == QLatin1String("window / headless")         ? "goal <= 1.5"
                                   : idn && spread.first == QLatin1String("headless / relay") ? "goal <= 1.5"
                                                                                              : "";
                printSpread(qPrintable(spread.first), spread.second, goal);
            }
        }
    }
    b.relay.closeWriteChannel();
    b.relay.waitForFinished(WaitMs);
    for (const auto &installed : b.installed)
        installed->program.stop();
    b.installed.clear();
    b.gateway.reset();
    if (b.worker)
        b.worker->shutdown();
    b.worker.reset();
    if (!b.error.isEmpty())
        std::fprintf(stderr, "bench_scpiforward: %s\n", qPrintable(b.error));
    return b.error.isEmpty() ? 0 : 1;
}
