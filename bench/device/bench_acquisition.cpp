// The measurement road end to end: the simulated server sweeps four S-parameters, the device
// worker fetches VTF1 frames, checks and publishes them, and this thread takes them as the GUI
// does. Per point count: frames taken per second, complete sweeps taken per second, the CPU time
// of each thread per frame (the worker's per frame it fetched, this thread's per frame it took),
// printed beside the server's own sweep and frame rates measured over the same interval. The
// decode of one frame of the same stream, fetched afterwards from the same server, is timed in
// the same run, so the worker's cost reads as a multiple of it; beside it, the floor of any
// client of the frame export: a plain socket's exchange of one frame, the decode of those fresh
// bytes and their widening to double.
#include "device/vnaasyncconfigurator.h"
#include "halyarddevice.h"
#include "scpi.h"
#include "tessoradfixture.h"
#include "trace_frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The largest four-parameter frame that still fits the client's 1 MiB SCPI reply limit:
// 136 header bytes plus 8 bytes of X and 4 x 8 bytes of data per point.
constexpr quint32 ReplyLimitBytes = 1048576;
constexpr quint32 LargestFramePoints = (ReplyLimitBytes - 136) / 40;
constexpr int MeasureMs = 3000;
constexpr int WaitMs = 30000;

constexpr char WorkerThreadName[] = "VnaDeviceWorker";

struct ThreadCpu
{
    QString name;
    double seconds = 0.0;
};

// CPU time of every thread of this process by thread id, from the scheduler's own accounting
// (nanoseconds, unlike the tick-based counters).
QMap<qint64, ThreadCpu> threadCpu()
{
    QMap<qint64, ThreadCpu> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        ThreadCpu cpu;
        cpu.name = QString::fromUtf8(comm.readAll()).trimmed();
        cpu.seconds = schedstat.readAll().split(' ').value(0).toDouble() * 1e-9;
        threads.insert(tid.toLongLong(), cpu);
    }
    return threads;
}

struct CpuSplit
{
    double worker = 0.0;
    double taker = 0.0; // this thread: the take loop, its event loop and the control queries
    double others = 0.0;
};

CpuSplit cpuSince(const QMap<qint64, ThreadCpu> &before, const QMap<qint64, ThreadCpu> &after)
{
    CpuSplit split;
    const qint64 self = qint64(::getpid());
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const double spent = it->seconds - before.value(it.key()).seconds;
        if (it.key() == self)
            split.taker += spent;
        else if (it->name == QLatin1String(WorkerThreadName))
            split.worker += spent;
        else
            split.others += spent;
    }
    return split;
}

// The figures printed after the table, one line per point count.
struct Summary
{
    quint32 points = 0;
    double workerUsPerFrame = 0.0;
    double decodeUs = 0.0;
    double queryCpuUs = 0.0; // one vna_query_trace_frame on this thread: transport and decode
    // The least any client of the frame export does per frame (see floorMicroseconds).
    double socketFloorUs = 0.0;
    double pacedSocketFloorUs = 0.0;
    double freshDecodeUs = 0.0;
    double widenUs = 0.0;
};
std::vector<Summary> &summaries()
{
    static std::vector<Summary> list;
    return list;
}

// Lets the event loop run (and this thread sleep between events) for the given time.
void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Fetches one frame of the server's current sweep on a session of our own and times its decode:
// the median of repeated decodes of the same bytes.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double decodeMicroseconds(TessoradFixture &server, quint32 points, double *queryCpuUs)
{
    vna_device *raw = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
    // The worker's session may still be on its way out: the server takes one client at a time.
    QElapsedTimer opening;
    opening.start();
    vna_error_t opened = VNA_ERROR;
    while ((opened = vna_open(&raw, &limits, &info, "127.0.0.1", server.port())) != VNA_OK &&
           opening.elapsed() < WaitMs) {
        if (raw)
            vna_close(raw);
        raw = nullptr;
        runEventsFor(100);
    }
    if (opened != VNA_OK) {
        std::fprintf(stderr, "decode: cannot open a session (%d)\n", int(opened));
        return 0.0;
    }
    HalyardDevice device(raw);
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Through the library's own transaction (the raw exchange stops at 1 MiB).
        std::string bytes;
        if (!halyard::scpiTransaction(device.get(), ":VNA:TRACe:FRAME?", bytes, 5000, false, false)) {
            std::fprintf(stderr, "decode: %s\n", vna_get_last_error(device.get()));
            return 0.0;
        }
        halyard::DecodedTraceFrame frame;
        std::string error;
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
        if (!halyard::decodeTraceFrame(data, bytes.size(), frame, error) || frame.point_count != points ||
            !(frame.flags & 1u)) {
            if (attempt == 199)
                std::fprintf(stderr, "decode: no complete frame (%s, %zu bytes)\n", error.c_str(),
                             bytes.size());
            runEventsFor(10);
            continue; // a partial sweep or no frame yet
        }
        std::vector<double> times;
        for (int i = 0; i < 201; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            halyard::decodeTraceFrame(data, bytes.size(), frame, error);
            benchmark::DoNotOptimize(frame.x.data());
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        std::nth_element(times.begin(), times.begin() + 100, times.end());
        // The whole fetch of such a frame through the library, as the worker calls it.
        std::vector<double> queries;
        for (int i = 0; i < 21; ++i) {
            vna_trace_frame fetched{};
            const double t0 = threadCpuSeconds();
            const bool ok = vna_query_trace_frame(device.get(), &fetched) == VNA_OK;
            const double spent = threadCpuSeconds() - t0;
            if (ok && fetched.point_count == points)
                queries.push_back(spent * 1e6);
            vna_release_trace_frame(&fetched);
        }
        if (!queries.empty()) {
            std::nth_element(queries.begin(), queries.begin() + std::ptrdiff_t(queries.size() / 2),
                             queries.end());
            *queryCpuUs = queries[queries.size() / 2];
        }
        return times[100];
    }
    return 0.0;
}

// What any client pays before it looks at a frame: the request and its whole reply through a
// plain blocking socket into a reused buffer (the rest of the reply in one MSG_WAITALL read, so
// the fewest wake-ups), as this thread's CPU time, with no library on the way in. It is timed
// back to back, and paced as the worker fetches: a display refresh and more between requests,
// so that the threads at both ends fall asleep and must be woken, as they are in the stream.
// Then, on the paced frames, what the library and the worker cannot skip: the decode of the
// freshly received bytes, and widening the decoded arrays to double into reused storage.
// Medians of 21 frames each.
void floorMicroseconds(TessoradFixture &server, quint32 points, Summary &summary)
{
    const std::size_t frameBytes = 136 + std::size_t(points) * 40;
    int fd = -1;
    QElapsedTimer opening;
    opening.start();
    while (opening.elapsed() < WaitMs) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
        ::close(fd);
        fd = -1;
        runEventsFor(100);
    }
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<char> buffer(frameBytes + 64);
    auto receive = [&](char *to, std::size_t count) {
        std::size_t have = 0;
        while (have < count) {
            const ssize_t n = ::recv(fd, to + have, count - have, MSG_WAITALL);
            if (n <= 0)
                return false;
            have += std::size_t(n);
        }
        return true;
    };
    static const char request[] = ":VNA:TRACe:FRAME?\n";
    std::vector<std::vector<double>> widened(8, std::vector<double>(points));
    std::vector<double> socketTimes, pacedTimes, decodeTimes, widenTimes;
    for (int attempt = 0; attempt < 400 && pacedTimes.size() < 21; ++attempt) {
        const bool paced = socketTimes.size() >= 21;
        if (paced)
            ::usleep(20000);
        const double t0 = threadCpuSeconds();
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != ssize_t(sizeof request - 1) ||
            !receive(buffer.data(), 2) || buffer[0] != '#' || buffer[1] < '1' || buffer[1] > '9')
            break;
        const std::size_t digits = std::size_t(buffer[1] - '0');
        if (!receive(buffer.data() + 2, digits))
            break;
        const std::size_t length = std::stoul(std::string(buffer.data() + 2, digits));
        if (length + 1 > buffer.size() || !receive(buffer.data(), length + 1))
            break;
        const double t1 = threadCpuSeconds();
        halyard::DecodedTraceFrame frame;
        std::string error;
        if (length != frameBytes ||
            !halyard::decodeTraceFrame(reinterpret_cast<const std::uint8_t *>(buffer.data()), length, frame,
                                       error)) {
            runEventsFor(10); // not a whole frame of this sweep yet
            continue;
        }
        const double t2 = threadCpuSeconds();
        for (std::size_t slot = 0; slot < 4; ++slot) {
            for (std::size_t part = 0; part < 2 && !frame.real[slot].empty(); ++part) {
                const float *from = part == 0 ? frame.real[slot].data() : frame.imag[slot].data();
                double *to = widened[2 * slot + part].data();
                for (quint32 i = 0; i < points; ++i)
                    to[i] = double(from[i]);
            }
        }
        benchmark::DoNotOptimize(widened[7].data());
        const double t3 = threadCpuSeconds();
        if (!paced) {
            socketTimes.push_back((t1 - t0) * 1e6);
            continue;
        }
        pacedTimes.push_back((t1 - t0) * 1e6);
        decodeTimes.push_back((t2 - t1) * 1e6);
        widenTimes.push_back((t3 - t2) * 1e6);
    }
    ::close(fd);
    auto median = [](std::vector<double> &v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    summary.socketFloorUs = median(socketTimes);
    summary.pacedSocketFloorUs = median(pacedTimes);
    summary.freshDecodeUs = median(decodeTimes);
    summary.widenUs = median(widenTimes);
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

    Summary summary;
    summary.points = points;
    for (auto _ : state) {
        const quint64 takenBefore = taken;
        const quint64 completeBefore = complete;
        const quint64 producedBefore = cfg.streamingFrameSequence().first;
        const ServerCounters serverBefore = serverCounters(server);
        const QMap<qint64, ThreadCpu> cpuBefore = threadCpu();
        QElapsedTimer wall;
        wall.start();
        runEventsFor(MeasureMs);
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        const CpuSplit cpu = cpuSince(cpuBefore, threadCpu());
        const ServerCounters serverAfter = serverCounters(server);
        const double frames = double(taken - takenBefore);
        const double produced = double(cfg.streamingFrameSequence().first - producedBefore);
        state.counters["taken_fps"] = frames / seconds;
        state.counters["complete_fps"] = double(complete - completeBefore) / seconds;
        state.counters["worker_fps"] = produced / seconds;
        summary.workerUsPerFrame = produced > 0 ? cpu.worker * 1e6 / produced : 0.0;
        state.counters["worker_cpu_us_per_frame"] = summary.workerUsPerFrame;
        state.counters["taker_cpu_us_per_frame"] = frames > 0 ? cpu.taker * 1e6 / frames : 0.0;
        state.counters["other_threads_cpu_us_per_frame"] = produced > 0 ? cpu.others * 1e6 / produced : 0.0;
        state.counters["server_sweeps_ps"] = (serverAfter.sweeps - serverBefore.sweeps) / seconds;
        state.counters["server_frames_ps"] = (serverAfter.frames - serverBefore.frames) / seconds;
    }
    cfg.stop();
    spinUntil([&] { return !cfg.isConnected(); }, WaitMs);
    summary.decodeUs = decodeMicroseconds(server, points, &summary.queryCpuUs);
    floorMicroseconds(server, points, summary);
    state.counters["floor_socket_us"] = summary.socketFloorUs;
    state.counters["floor_paced_socket_us"] = summary.pacedSocketFloorUs;
    state.counters["floor_fresh_decode_us"] = summary.freshDecodeUs;
    state.counters["floor_widen_us"] = summary.widenUs;
    state.counters["query_cpu_us"] = summary.queryCpuUs;
    state.counters["decode_us"] = summary.decodeUs;
    summaries().push_back(summary);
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
    std::printf("\n");
    for (const Summary &s : summaries()) {
        if (s.decodeUs > 0.0) {
            std::printf(
                "%6u points: worker CPU %8.1f us per frame, decode of the same frame %7.1f us: %5.2f x"
                " (vna_query_trace_frame alone %.1f us CPU)\n",
                s.points, s.workerUsPerFrame, s.decodeUs, s.workerUsPerFrame / s.decodeUs, s.queryCpuUs);
            const double floor = s.pacedSocketFloorUs + s.freshDecodeUs + s.widenUs;
            if (s.pacedSocketFloorUs > 0.0)
                std::printf(
                    "%6u points: floor %8.1f us per frame: %5.2f x the decode (plain socket paced %.1f us:"
                    " %.2f x, back to back %.1f us: %.2f x; decode of the fresh bytes %.1f us; widening to"
                    " double %.1f us)\n",
                    s.points, floor, floor / s.decodeUs, s.pacedSocketFloorUs,
                    s.pacedSocketFloorUs / s.decodeUs, s.socketFloorUs, s.socketFloorUs / s.decodeUs,
                    s.freshDecodeUs, s.widenUs);
        } else {
            std::printf("%6u points: worker CPU %8.1f us per frame, no frame to decode\n", s.points,
                        s.workerUsPerFrame);
        }
    }
    benchmark::Shutdown();
    return 0;
}
