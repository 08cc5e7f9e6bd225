// The measurement road end to end: the simulated server sweeps four S-parameters, the device
// worker fetches VTF1 frames, checks and publishes them, and this thread takes them as the GUI
// does. Per point count: frames taken per second, complete sweeps taken per second and the CPU
// time of this process per taken frame, printed beside the server's own sweep and frame rates
// measured over the same interval.
#include "device/vnaasyncconfigurator.h"
#include "tessoradfixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <ctime>
#include <memory>

namespace {

// The largest four-parameter frame that still fits the client's 1 MiB SCPI reply limit:
// 136 header bytes plus 8 bytes of X and 4 x 8 bytes of data per point.
constexpr quint32 ReplyLimitBytes = 1048576;
constexpr quint32 LargestFramePoints = (ReplyLimitBytes - 136) / 40;
constexpr int MeasureMs = 3000;
constexpr int WaitMs = 30000;

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct ServerCounters
{
    double sweeps = 0;
    double frames = 0;
};

ServerCounters serverCounters(TessoradFixture &server)
{
    const QJsonObject state = QJsonDocument::fromJson(server.control("SWEEP STATE?")).object();
    return {state.value(QStringLiteral("physicalSweep")).toString().toDouble(),
            state.value(QStringLiteral("sequence")).toString().toDouble()};
}

// Runs the event loop until the condition holds or the time is up.
template <typename F> bool spinUntil(F condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void streamToTake(benchmark::State &state)
{
    const quint32 points = quint32(state.range(0));
    qputenv("TESSORAD_SIM_MAXPOINTS", QByteArray::number(LargestFramePoints));
    TessoradFixture server;
    if (!server.start()) {
        state.SkipWithError(qPrintable(server.errorString()));
        return;
    }
    // Sweeps fast enough that the road, not the simulated hardware timing, sets the pace.
    server.control("SET sweep.timescale 0.02");

    VnaAsyncConfigurator cfg(true);
    cfg.setServerEndpoint(server.host(), server.port());
    cfg.setDeviceOpenLogFolder(server.workPath());
    quint64 taken = 0;
    quint64 complete = 0;
    QObject receiver;
    QObject::connect(&cfg, &VnaAsyncConfigurator::streamingFrameAvailable, &receiver, [&] {
        VnaAsyncConfigurator::StreamingFrame frame;
        while (cfg.takeStreamingFrame(&frame)) {
            if (frame.traces.isEmpty())
                continue;
            ++taken;
            complete += frame.tracesComplete ? 1 : 0;
        }
    });
    cfg.start();
    if (!spinUntil([&] { return cfg.isConnected(); }, WaitMs)) {
        state.SkipWithError("no connection");
        return;
    }
    // Frames even where a fast sweep would otherwise travel as text.
    cfg.setAuthoritativeMathRequired(true);
    VnaAsyncConfigurator::FreqSweepProfile profile;
    profile.startFreq = 10e6;
    profile.stopFreq = 6e9;
    profile.points = points;
    profile.ifbw = 1e6;
    cfg.setFrequencySweep(profile, 1, VnaAsyncConfigurator::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.startPolling(1);
    if (!spinUntil([&] { return complete >= 2; }, WaitMs)) {
        state.SkipWithError("no complete frames");
        return;
    }

    for (auto _ : state) {
        const quint64 takenBefore = taken;
        const quint64 completeBefore = complete;
        const ServerCounters serverBefore = serverCounters(server);
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        spinUntil([] { return false; }, MeasureMs);
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        const double cpu = processCpuSeconds() - cpuBefore;
        const ServerCounters serverAfter = serverCounters(server);
        const double frames = double(taken - takenBefore);
        state.counters["taken_fps"] = frames / seconds;
        state.counters["complete_fps"] = double(complete - completeBefore) / seconds;
        state.counters["cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / frames : 0.0;
        state.counters["server_sweeps_ps"] = (serverAfter.sweeps - serverBefore.sweeps) / seconds;
        state.counters["server_frames_ps"] = (serverAfter.frames - serverBefore.frames) / seconds;
    }
    cfg.stop();
    spinUntil([&] { return !cfg.isConnected(); }, WaitMs);
}

} // namespace

BENCHMARK(streamToTake)
    ->Arg(401)
    ->Arg(10001)
    ->Arg(LargestFramePoints)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
