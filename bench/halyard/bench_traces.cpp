// How much dearer than copying the bytes it is to decode a trace: a 10001-point frame with all
// four S-parameters through decodeTraceFrame, and the same sweep of one S-parameter as text.
// Each figure is printed as a ratio to a plain copy of the same bytes measured in this run; the
// frame also beside its floor, one copy plus one zlib CRC-32 of the same bytes.
#include "trace_frame.h"
#include "trace_text.h"
#include "traceframebuilder.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr std::uint32_t Points = 10001;

const std::string &frameBytes()
{
    // Built on the first call and kept. The benchmarks fetch it before their timed loop, so
    // building it never counts.
    static const std::string bytes = [] {
        TraceFrameBuilder b;
        b.pointCount = Points;
        // 15 is binary 1111, one bit for each of the four S-parameters.
        b.traceMask = 15;
        b.start = 10e6;
        b.stop = 6e9;
        // Dividing by Points - 1 puts both ends on the grid: i = 0 gives 10e6, i = 5000 gives
        // 3.005e9 and i = 10000 gives 6e9.
        for (std::uint32_t i = 0; i < Points; ++i)
            b.x.push_back(b.start + (b.stop - b.start) * double(i) / double(Points - 1));
        return b.build();
    }();
    return bytes;
}

const std::string &traceText()
{
    static const std::string text = [] {
        std::string out;
        // Large enough for every tuple: a %.9g number takes at most 16 characters, so three of
        // them with two brackets and three commas need 53. The length snprintf returns is
        // therefore what it really wrote, and append() stays inside the array.
        char tuple[128];
        for (std::uint32_t i = 0; i < Points; ++i) {
            const double f = 10e6 + (6e9 - 10e6) * double(i) / double(Points - 1);
            // The comma goes before each tuple except the first, so none trails at the end. The
            // text starts with "[10000000,0,-0.25]".
            const int n =
                std::snprintf(tuple, sizeof tuple, "%s[%.9g,%.9g,%.9g]", i ? "," : "", f,
                              0.5 * std::sin(double(i) * 0.01), -0.25 * std::cos(double(i) * 0.013));
            out.append(tuple, std::size_t(n));
        }
        return out;
    }();
    return text;
}

void copyBytes(benchmark::State &state, const std::string &bytes)
{
    // Allocated once outside the loop, so that only the copying is timed.
    std::vector<char> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        // Nothing reads the target, so without this and the clobber below the compiler could drop
        // the memcpy and leave an empty loop as the baseline.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_FrameCopy(benchmark::State &state)
{
    copyBytes(state, frameBytes());
}

// What a decoder cannot avoid: touching every byte once and checking the CRC over all of them.
void BM_FrameCopyCrc(benchmark::State &state)
{
    const std::string &bytes = frameBytes();
    std::vector<char> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        // crc32 with a null buffer returns the start value. Taking it anew in each iteration makes
        // every pass compute the same checksum.
        uLong crc = crc32(0L, Z_NULL, 0);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size()));
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_FrameDecode(benchmark::State &state)
{
    const std::string &bytes = frameBytes();
    halyard::DecodedTraceFrame frame;
    std::string error;
    for (auto _ : state) {
        const bool ok = halyard::decodeTraceFrame(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                                  bytes.size(), frame, error);
        // After SkipWithError the loop has to be left by hand. The run is then marked as failed,
        // RatioReporter does not record it, and the ratios that need it are not printed.
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(frame.x.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_TextCopy(benchmark::State &state)
{
    copyBytes(state, traceText());
}

void BM_TextParse(benchmark::State &state)
{
    const std::string &text = traceText();
    halyard::TextTraceBuffers buffers;
    std::string error;
    for (auto _ : state) {
        // The buffers are reused from pass to pass, and emptying them is part of the measured
        // time.
        buffers.clear();
        // A parse that reports success but yields another number of points counts as a failure
        // too, as its time would belong to a different amount of work.
        if (!halyard::parseTextTrace(text.data(), text.size(), halyard::TextTraceKind::Frequency, buffers,
                                     error) ||
            buffers.count != Points) {
            state.SkipWithError("text trace did not parse");
            break;
        }
        benchmark::DoNotOptimize(buffers.real.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// The function names registered here are the keys that main() passes to printRatio(). Renaming one
// without the other makes its ratio line vanish silently.
BENCHMARK(BM_FrameCopy);
BENCHMARK(BM_FrameCopyCrc);
BENCHMARK(BM_FrameDecode);
BENCHMARK(BM_TextCopy);
BENCHMARK(BM_TextParse);

// Prints as usual and keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Aggregates such as mean or median and failed runs are left out. When a benchmark is
        // repeated under one name, the last repetition replaces the earlier ones.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        // The base class does the console output, so without this call the usual table would be
        // missing.
        ConsoleReporter::ReportRuns(runs);
    }
    // Benchmark name to real time per iteration, in nanoseconds, the library's default unit, since
    // no benchmark here sets another.
    std::map<std::string, double> times;
};

void printRatio(const RatioReporter &reporter, const char *what, const char *name, const char *baseline,
                const char *baselineText = "the plain copy")
{
    const auto measured = reporter.times.find(name);
    const auto base = reporter.times.find(baseline);
    // A benchmark that was filtered out on the command line or failed has no entry; its ratio is
    // then skipped, and a zero baseline is never divided by.
    if (measured == reporter.times.end() || base == reporter.times.end() || base->second <= 0.0)
        return;
    // The factor 1e-3 turns nanoseconds into microseconds: 50000 against 10000 prints as 5.00 x
    // (50.0 us against 10.0 us).
    std::printf("%-48s %8.2f x %s (%.1f us against %.1f us)\n", what, measured->second / base->second,
                baselineText, measured->second * 1e-3, base->second * 1e-3);
}

} // namespace

int main(int argc, char **argv)
{
    // Initialize takes the flags it knows out of argv, so whatever remains is an unknown argument
    // and stops the program before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    // Fills reporter.times as the runs finish, so the ratios can only be printed after it returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printRatio(reporter, "decodeTraceFrame, 10001 points, S11 S21 S12 S22", "BM_FrameDecode", "BM_FrameCopy");
    printRatio(reporter, "decodeTraceFrame, 10001 points, S11 S21 S12 S22", "BM_FrameDecode",
               "BM_FrameCopyCrc", "memcpy + zlib crc32");
    printRatio(reporter, "text trace parsing, 10001 points", "BM_TextParse", "BM_TextCopy");
    benchmark::Shutdown();
    return 0;
}
