// What one sweep costs the simulated server: measuring every point of a 10001-point sweep
// through the analyser model (fixed response plus noise) and encoding its complete VTF1 frame,
// raw and with a full two-port correction active. The sweep is driven by a clock of our own, so
// only CPU time counts, and it is printed beside the sweep's own duration by the hardware timing:
// a server keeps up when the first stays well below the second.
#include "model/cal/calibrationcorrection.h"
#include "model/sweepengine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <ctime>

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A correction on a coarse grid of its own, interpolated onto the sweep, as a user calibration is.
std::shared_ptr<CalibrationCorrection> soltLike(const AnalyzerModel &analyzer, double startHz, double stopHz)
{
    QVector<double> grid;
    QVector<ErrorTerms> terms;
    for (int i = 0; i < 401; ++i) {
        const double f = startHz + (stopHz - startHz) * i / 400.0;
        grid.append(f);
        terms.append(analyzer.errorTerms(f));
    }
    return std::make_shared<CalibrationCorrection>(QStringLiteral("SOLT_12"), grid, terms);
}

void sweepAndFrame(benchmark::State &state)
{
    const quint32 points = quint32(state.range(0));
    const bool corrected = state.range(1) != 0;
    qint64 clockNs = 0;
    SweepEngine engine(1);
    engine.setClock([&clockNs] { return clockNs; });
    SweepSettings settings;
    settings.startHz = 1e6;
    settings.stopHz = 6e9;
    settings.points = points;
    settings.ifBandwidthHz = 100e3;
    engine.applySettings(settings);
    if (corrected)
        engine.setProcessing(soltLike(engine.analyzer(), settings.startHz, settings.stopHz));
    const qint64 sweepNs = qint64(engine.timing().sweepS() * 1e9) + 1;
    engine.run();

    QByteArray frame;
    double cpu = 0.0;
    quint64 frames = 0;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        clockNs += sweepNs;
        engine.advanceTo(clockNs);
        if (engine.latestFrame(&frame) != SweepEngine::FrameStatus::Frame || frame.size() < 136) {
            state.SkipWithError("no frame");
            return;
        }
        cpu += threadCpuSeconds() - before;
        ++frames;
        benchmark::DoNotOptimize(frame.constData());
    }
    state.counters["cpu_ms_per_frame"] = frames ? 1e3 * cpu / double(frames) : 0.0;
    state.counters["sweep_ms_by_timing"] = engine.timing().sweepS() * 1e3;
    state.counters["frame_bytes"] = double(frame.size());
}

} // namespace

BENCHMARK(sweepAndFrame)
    ->ArgNames({"points", "corrected"})
    ->Args({10001, 0})
    ->Args({10001, 1})
    ->Args({1001, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
