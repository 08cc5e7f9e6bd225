// One outside client's round trips: through the forwarding server (listener, controller, device
// worker, client library, then the measurement server) and straight to a second simulated server
// of the same kind, alternately. Small queries (*IDN?) and text trace reads of 10001 points;
// the ratios forwarded / direct are printed. The client log is on, as in headless mode or with
// "--client-log", so each forwarded request writes its two traffic lines; "--no-client-log"
// leaves it off.
#include "forwardinggateway.h"
#include "device/vnaasyncconfigurator.h"
#include "runtime/clientfilelogger.h"
#include "runtime/instancecontext.h"
#include "tessoradfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr int WaitMs = 30000;
constexpr quint32 TracePoints = 10001;
const QByteArray TraceQuery = ":VNA:TRAC:DATA? S21";

struct Bench
{
    std::unique_ptr<TessoradFixture> forwardedServer;
    std::unique_ptr<TessoradFixture> directServer;
    std::unique_ptr<VnaAsyncConfigurator> worker;
    std::unique_ptr<ForwardingGateway> gateway;
    RawScpiClient forwarded;
    RawScpiClient direct;
    QTemporaryDir logDir;
    bool tracesReady = false;
    QString error;
};

Bench *bench = nullptr;

bool setUp(Bench &b)
{
    qputenv("TESSORAD_SIM_MAXPOINTS", QByteArray::number(TracePoints));
    b.forwardedServer = std::make_unique<TessoradFixture>();
    b.directServer = std::make_unique<TessoradFixture>();
    if (!b.forwardedServer->start() || !b.directServer->start()) {
        b.error = QStringLiteral("simulated server: ") + b.forwardedServer->errorString() +
                  b.directServer->errorString();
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
        !b.direct.connectTo(b.directServer->host(), b.directServer->port())) {
        b.error = QStringLiteral("a client did not connect");
        return false;
    }
    // The same 10001-point sweep on both servers, one sweep taken so a trace is there.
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
    b.direct.sendLine(":VNA:FREQ:STAR 1e9;:VNA:FREQ:STOP 2e9;:VNA:ACQ:POIN " +
                      QByteArray::number(TracePoints) + ";:VNA:ACQ:IFBW 100000;:VNA:ACQ:RUN");
    if (b.direct.query("*OPC?", WaitMs) != "1") {
        b.error = QStringLiteral("direct sweep set-up failed");
        return false;
    }
    // Run the sweeps and wait until a full trace is there.
    for (RawScpiClient *client : {&b.forwarded, &b.direct}) {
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
                          .arg(client == &b.forwarded ? "forwarded" : "direct");
            return false;
        }
    }
    b.worker->stopAcquisition();
    b.direct.sendLine(":VNA:ACQ:STOP");
    if (b.direct.query("*OPC?", WaitMs) != "1" || b.forwarded.query("*OPC?", WaitMs) != "1") {
        b.error = QStringLiteral("stopping the sweeps failed");
        return false;
    }
    b.tracesReady = true;
    return true;
}

// One forwarded and one direct round trip per iteration, so both roads see the same load on a
// shared machine. Counters: mean and median microseconds of each road and their ratios.
void roundTrips(benchmark::State &state, const QByteArray &line)
{
    if (!bench || !bench->error.isEmpty()) {
        state.SkipWithError(bench ? qPrintable(bench->error) : "no set-up");
        return;
    }
    if (line == TraceQuery && !prepareTraces(*bench)) {
        state.SkipWithError(qPrintable(bench->error));
        return;
    }
    std::vector<double> forwarded;
    std::vector<double> direct;
    forwarded.reserve(size_t(state.max_iterations));
    direct.reserve(size_t(state.max_iterations));
    const auto once = [&](RawScpiClient &client, std::vector<double> &times) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray reply = client.query(line, WaitMs);
        times.push_back(double(timer.nsecsElapsed()) * 1e-3);
        if (reply.isEmpty() || reply.startsWith("GATEWAY_") || reply.startsWith("SERVER_")) {
            state.SkipWithError(reply.isEmpty() ? "no reply" : reply.constData());
            return false;
        }
        benchmark::DoNotOptimize(reply.constData());
        return true;
    };
    for (auto _ : state) {
        if (!once(bench->forwarded, forwarded) || !once(bench->direct, direct))
            return;
    }
    const auto mean = [](const std::vector<double> &v) {
        return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    };
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["fwd_us"] = mean(forwarded);
    state.counters["direct_us"] = mean(direct);
    state.counters["ratio"] = mean(forwarded) / mean(direct);
    state.counters["fwd_med_us"] = median(forwarded);
    state.counters["direct_med_us"] = median(direct);
    state.counters["ratio_med"] = median(forwarded) / median(direct);
    std::printf(
        "%s: forwarded %.1f us (median %.1f), direct %.1f us (median %.1f), ratio %.2f (medians %.2f)\n",
        line.constData(), mean(forwarded), median(forwarded), mean(direct), median(direct),
        mean(forwarded) / mean(direct), median(forwarded) / median(direct));
}

void idnRoundTrips(benchmark::State &state)
{
    roundTrips(state, "*IDN?");
}
void traceRoundTrips(benchmark::State &state)
{
    roundTrips(state, TraceQuery);
}

} // namespace

BENCHMARK(idnRoundTrips)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(traceRoundTrips)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool clientLog = !QCoreApplication::arguments().contains(QStringLiteral("--no-client-log"));
    QTemporaryDir instanceRoot;
    InstanceContext::setRootDirectoryOverride(instanceRoot.path());
    InstanceContext::initialize(QString(), QString());
    QString logError;
    ClientLogSession log(clientLog, &logError);
    const QString logState =
        log.isActive() ? ClientFileLogger::currentLogFilePath() : clientLog ? logError : QStringLiteral("off");
    std::printf("client log: %s\n", qPrintable(logState));
    Bench b;
    bench = &b;
    if (!setUp(b))
        std::fprintf(stderr, "bench_scpiforward: set-up failed: %s\n", qPrintable(b.error));
    benchmark::RunSpecifiedBenchmarks();
    b.forwarded.close();
    b.direct.close();
    b.gateway.reset();
    if (b.worker)
        b.worker->shutdown();
    b.worker.reset();
    benchmark::Shutdown();
    bench = nullptr;
    return b.error.isEmpty() ? 0 : 1;
}
