// Touchstone export and import of a large two-port sweep, and display resampling of a dense
// trace onto a plot width; each reports its time per point.
#include "traces/curvegeometry.h"
#include "traces/displayresample.h"
#include "traces/touchstone.h"
#include "traces/tracemanager.h"
#include "twoportsweep.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

constexpr int kTouchstonePoints = 100001;

// Seconds per point (printed with an SI prefix: "u" is microseconds, "n" nanoseconds).
void perPoint(benchmark::State &state, int points)
{
    state.SetItemsProcessed(state.iterations() * points);
    state.counters["time_per_point"] = benchmark::Counter(
        points, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TouchstoneExport(benchmark::State &state)
{
    QTemporaryDir dir;
    TraceManager manager;
    fillTwoPort(manager, kTouchstonePoints);
    const QString path = dir.filePath("bench.s2p");
    for (auto _ : state) {
        if (!manager.exportTouchstone(path, TouchstoneHeaderInfo()))
            state.SkipWithError("export failed");
    }
    perPoint(state, kTouchstonePoints);
}

void BM_TouchstoneImport(benchmark::State &state)
{
    QTemporaryDir dir;
    TraceManager source;
    fillTwoPort(source, kTouchstonePoints);
    const QString path = dir.filePath("bench.s2p");
    if (!source.exportTouchstone(path, TouchstoneHeaderInfo())) {
        state.SkipWithError("export failed");
        return;
    }
    // A plain read of the same file in the same run, as the floor the import is set against.
    double plainSeconds = 1e9;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(bytes.data());
        plainSeconds = std::min(plainSeconds, timer.nsecsElapsed() * 1e-9);
    }
    TraceManager target;
    QElapsedTimer wall;
    wall.start();
    for (auto _ : state) {
        if (target.importTouchstone(path, false).size() != 4)
            state.SkipWithError("import failed");
    }
    const double importSeconds =
        wall.nsecsElapsed() * 1e-9 / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    perPoint(state, kTouchstonePoints);
    state.counters["plain_read_ms"] = plainSeconds * 1e3;
    state.counters["import_ms"] = importSeconds * 1e3;
    state.counters["import_per_plain_read"] = importSeconds / plainSeconds;
}

// The same file read into memory and nothing else: the floor the import is measured against.
void BM_TouchstoneFileRead(benchmark::State &state)
{
    QTemporaryDir dir;
    TraceManager source;
    fillTwoPort(source, kTouchstonePoints);
    const QString path = dir.filePath("bench.s2p");
    if (!source.exportTouchstone(path, TouchstoneHeaderInfo())) {
        state.SkipWithError("export failed");
        return;
    }
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("open failed");
        QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(bytes.data());
    }
    perPoint(state, kTouchstonePoints);
}

// The reader alone, on the file's bytes in memory.
void BM_TouchstoneParse(benchmark::State &state)
{
    QTemporaryDir dir;
    TraceManager source;
    fillTwoPort(source, kTouchstonePoints);
    const QString path = dir.filePath("bench.s2p");
    if (!source.exportTouchstone(path, TouchstoneHeaderInfo())) {
        state.SkipWithError("export failed");
        return;
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    for (auto _ : state) {
        TouchstoneTwoPort data;
        if (!parseTouchstone(bytes, &data, nullptr))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(data.frequency.data());
    }
    perPoint(state, kTouchstonePoints);
}

void BM_ResampleForDisplay(benchmark::State &state)
{
    const int points = 10001;
    QVector<double> x(points);
    QVector<double> y(points);
    for (int i = 0; i < points; ++i) {
        x[i] = 1e6 + i * 6e5;
        y[i] = -20 + 10 * std::sin(i * 0.01) + (i % 97 == 0 ? 15 : 0);
    }
    DisplayResampleParams p;
    p.visibleMin = x.first();
    p.visibleMax = x.last();
    p.pixelWidth = 800;
    const CurveGeometry geometry;
    for (auto _ : state) {
        ResampledCurve out = resampleTraceForDisplay(x, y, geometry, p);
        benchmark::DoNotOptimize(out);
    }
    perPoint(state, points);
}

} // namespace

BENCHMARK(BM_TouchstoneExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TouchstoneImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TouchstoneFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TouchstoneParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleForDisplay)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--write-touchstone=<path>": write the benchmark's file and stop, so another reader
    // (scikit-rf, for the comparison) can be timed on the very same bytes.
    const QString writeOption = QStringLiteral("--write-touchstone=");
    for (const QString &argument : app.arguments()) {
        if (!argument.startsWith(writeOption))
            continue;
        TraceManager source;
        fillTwoPort(source, kTouchstonePoints);
        return source.exportTouchstone(argument.mid(writeOption.size()), TouchstoneHeaderInfo()) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
