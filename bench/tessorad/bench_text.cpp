// What the text trace's numbers cost the simulated server: one ":VNA:TRACe:DATA?" reply's worth
// (401 points, real and imaginary) through the server's own writer beside QByteArray::number(v,
// 'g', 9), the text it must equal. "--exhaustive [threads]" instead compares the two on every
// float there is and prints the first difference, if any.
#include "commands/measurementtext.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Trace-like values: magnitudes from the noise floor up, either sign.
std::vector<float> traceValues()
{
    // The fixed seed gives both benchmarks the same values on every run, so their times can be
    // compared. 802 is 401 points times two parts.
    QRandomGenerator random(401);
    std::vector<float> values(802);
    for (float &v : values) {
        // The exponent is uniform from -6 to 0.5, so magnitudes spread evenly by decade from 1e-6
        // to about 3.16.
        v = float(std::pow(10.0, -6.0 + 6.5 * random.generateDouble()));
        if (random.generate() & 1)
            v = -v;
    }
    return values;
}

void qtNumber(benchmark::State &state)
{
    const std::vector<float> values = traceValues();
    for (auto _ : state) {
        QByteArray text;
        // Sixteen bytes hold the longest entry: sign, nine digits with their point, a
        // four-character exponent and the comma, as in "-1.23456789e-06,". The buffer therefore
        // need not grow inside the timed loop.
        text.reserve(int(values.size()) * 16);
        for (float v : values) {
            text.append(QByteArray::number(double(v), 'g', 9));
            text.append(',');
        }
        benchmark::DoNotOptimize(text.constData());
    }
    // Inverting the rate gives seconds per number, shown with an SI prefix: 80.2 us per iteration
    // over 802 numbers reads as 100n.
    state.counters["ns_per_number"] = benchmark::Counter(
        double(values.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Keeps the same loop as qtNumber apart from the formatting call, so the difference in time comes
// from that call.
void serverWriter(benchmark::State &state)
{
    const std::vector<float> values = traceValues();
    for (auto _ : state) {
        QByteArray text;
        text.reserve(int(values.size()) * 16);
        for (float v : values) {
            MeasurementText::appendFloat(text, v);
            text.append(',');
        }
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["ns_per_number"] = benchmark::Counter(
        double(values.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int exhaustive(int threads)
{
    std::atomic<quint64> differences{0};
    std::atomic<quint32> firstBits{0};
    std::vector<std::thread> workers;
    const quint64 total = quint64(1) << 32;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each worker strides through its own residue class: with 4 threads, worker 1 takes 1,
            // 5, 9 and so on. The counter is 64-bit because the end value, 2^32, does not fit in
            // 32 bits.
            for (quint64 bits = quint64(t); bits < total; bits += quint64(threads)) {
                float value;
                const quint32 word = quint32(bits);
                std::memcpy(&value, &word, sizeof value);
                if (MeasurementText::formatFloat(value) != QByteArray::number(double(value), 'g', 9)) {
                    // Just one worker sees the old count as 0, so firstBits is written once. It
                    // holds the first difference found in time, not necessarily the lowest bit
                    // pattern.
                    if (differences++ == 0)
                        firstBits = word;
                }
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    std::printf("every float (%llu): %llu differ from QByteArray::number(v, 'g', 9)\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(differences.load()));
    if (differences) {
        float value;
        const quint32 word = firstBits;
        std::memcpy(&value, &word, sizeof value);
        std::printf("  e.g. bits %08x: %s != %s\n", word, MeasurementText::formatFloat(value).constData(),
                    QByteArray::number(double(value), 'g', 9).constData());
    }
    return differences ? 1 : 0;
}

} // namespace

BENCHMARK(qtNumber);
BENCHMARK(serverWriter);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Handled before the benchmark library sees the arguments. A count that is not a number parses
    // as 0 and is raised to 1, since zero workers would compare nothing and still return 0.
    if (argc >= 2 && std::strcmp(argv[1], "--exhaustive") == 0)
        return exhaustive(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 4);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
