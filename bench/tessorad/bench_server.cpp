// The running simulated server under a client that asks for VTF1 frames back to back, as the
// device worker does when it keeps up: the server process's CPU time per sweep (every partial and
// complete frame it built and sent for that sweep included), its sweeps per second beside what
// its own sweep timing allows, and frames handed out per second.
// Then the server sweeping with nobody connected, beside the same server stopped (its floor):
// what a sweep nobody reads costs.
#include "tessoradfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

constexpr int MeasureMs = 4000;

// User plus system CPU seconds of a process, from /proc.
double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray text = file.readAll();
    // Fields after the command name in parentheses, which may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0.0;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

QJsonObject serverState(TessoradFixture &server)
{
    return QJsonDocument::fromJson(server.control("SWEEP STATE?")).object();
}

// Reads one "#<d><len>payload\n" block or a plain line; false on time-out.
bool readFrameReply(RawScpiClient &client)
{
    const QByteArray head = client.readBytes(2, 5000);
    if (head.size() < 2)
        return false;
    if (head.at(0) != '#') {
        client.readLine(5000);
        return true;
    }
    const int digits = head.at(1) - '0';
    const int length = client.readBytes(digits, 5000).toInt();
    return client.readBytes(length + 1, 5000).size() == length + 1;
}

void serveFrames(benchmark::State &state)
{
    const int points = int(state.range(0));
    const double timeScale = double(state.range(1)) / 100.0;
    TessoradFixture server;
    if (!server.start()) {
        state.SkipWithError(qPrintable(server.errorString()));
        return;
    }
    server.control("SET sweep.timescale " + QByteArray::number(timeScale));
    RawScpiClient client;
    if (!client.connectTo(server.host(), server.port()) || client.query("*RST;*OPC?") != "1" ||
        client.query(":VNA:ACQuisition:POINTS " + QByteArray::number(points) +
                     ";:VNA:ACQuisition:IFBW 1000000;:VNA:FREQuency:STOP 6000000000;*ESR?") != "0" ||
        client.query(":VNA:ACQuisition:RUN;*ESR?") != "0") {
        state.SkipWithError("the server refused the sweep");
        return;
    }
    const qint64 pid = server.process().processId();
    for (auto _ : state) {
        const QJsonObject before = serverState(server);
        const double cpuBefore = processCpuSeconds(pid);
        QElapsedTimer wall;
        wall.start();
        quint64 frames = 0;
        while (wall.elapsed() < MeasureMs) {
            if (!client.sendLine(":VNA:TRACe:FRAME?") || !readFrameReply(client)) {
                state.SkipWithError("no frame");
                return;
            }
            ++frames;
        }
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        const double cpu = processCpuSeconds(pid) - cpuBefore;
        const QJsonObject after = serverState(server);
        const double sweeps = after.value("physicalSweep").toString().toDouble() -
                              before.value("physicalSweep").toString().toDouble();
        state.counters["server_cpu_ms_per_sweep"] = sweeps > 0 ? 1e3 * cpu / sweeps : 0.0;
        state.counters["server_cpu_share"] = cpu / seconds;
        state.counters["sweeps_ps"] = sweeps / seconds;
        state.counters["sweeps_ps_by_timing"] = 1.0 / after.value("sweepTime").toDouble();
        state.counters["frames_ps"] = double(frames) / seconds;
    }
}

// A client sets the sweep up, starts it (or not) and leaves; the server's CPU share is then
// measured with nobody connected.
void sweepWithoutClient(benchmark::State &state)
{
    const int points = int(state.range(0));
    const int ifbw = int(state.range(1));
    const bool running = state.range(2) != 0;
    TessoradFixture server;
    if (!server.start()) {
        state.SkipWithError(qPrintable(server.errorString()));
        return;
    }
    {
        RawScpiClient client;
        if (!client.connectTo(server.host(), server.port()) || client.query("*RST;*OPC?") != "1" ||
            client.query(":VNA:ACQuisition:POINTS " + QByteArray::number(points) + ";:VNA:ACQuisition:IFBW " +
                         QByteArray::number(ifbw) + ";*ESR?") != "0" ||
            (running && client.query(":VNA:ACQuisition:RUN;*ESR?") != "0")) {
            state.SkipWithError("the server refused the sweep");
            return;
        }
        client.close();
    }
    const qint64 pid = server.process().processId();
    // Settle: the disconnect handled, the first sweeps under way.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto _ : state) {
        const QJsonObject before = serverState(server);
        const double cpuBefore = processCpuSeconds(pid);
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < MeasureMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        const double cpu = processCpuSeconds(pid) - cpuBefore;
        const QJsonObject after = serverState(server);
        const double sweeps = after.value("physicalSweep").toString().toDouble() -
                              before.value("physicalSweep").toString().toDouble();
        state.counters["server_cores"] = cpu / seconds;
        state.counters["sweeps_ps"] = sweeps / seconds;
    }
}

} // namespace

// Time scale in hundredths: 100 is the hardware's own timing, 2 sweeps fifty times faster.
BENCHMARK(serveFrames)
    ->ArgNames({"points", "timescale_pct"})
    ->Args({10001, 100})
    ->Args({10001, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Points, IF bandwidth, running (0: the stopped server, the floor of the rows beside it).
BENCHMARK(sweepWithoutClient)
    ->ArgNames({"points", "ifbw", "running"})
    ->Args({401, 10000, 0})
    ->Args({401, 10000, 1})
    ->Args({401, 1000000, 1})
    ->Args({10001, 1000000, 1})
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
