// The installed program as a user runs it: bin/Lumetra of the build's installation tree, on the
// offscreen platform, starting its own simulated server, four live plots (its default layout).
// Per point count, in alternated runs: the steady CPU of Lumetra and of Tessorad (from
// /proc/<pid>/stat over the measuring interval, in cores), the instrument's completed sweeps per
// second, the trace fetches per completed sweep (from the server's own request counters) and the
// program's CPU per completed sweep. Each figure is printed beside the goal it is held to;
// min/median/max over the runs close the output. Every run also measures the floor of the fetch
// rate: a plain client (plainsweepclient) against a server of its own, fetching one frame per
// completed sweep, with the same counters and its CPU per sweep.
// Then, for the program, the same window held: sweeps stopped by a forwarded ":VNA:ACQ:STOP", and
// after a forwarded single sweep has ended; its CPU and the server's over the same interval,
// beside the goals a held window is held to.
// With --baseline, a second installation tree (say, one whose server/Tessorad is that of an
// earlier commit) is measured in the same runs, alternated with this one run by run.
//
//   bench_installed_program [--runs N] [--seconds S] [--warmup S] [--points a,b,...] [--baseline TREE]
#include "installedprogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WaitMs = 60000;

struct Goal
{
    double lumetraCores;
    double tessoradCores;   // < 0: none
    double fetchesPerSweep; // < 0: none
};

Goal goalFor(int points)
{
    if (points <= 401)
        return {0.25, 0.05, 1.5};
    return {0.3, -1.0, -1.0};
}

using InstalledProgram::processCpuSeconds;
using InstalledProgram::runEventsFor;

// The installed program, up once it fetched its first trace.
struct Lumetra : InstalledProgram::Program
{
    bool start(const QString &program, const QProcessEnvironment &environment)
    {
        return Program::start(program, QStringList(), environment, "[TraceTransport] mode=", WaitMs);
    }
};

struct ServerState
{
    double sweeps = 0.0;
    double fetches = 0.0;
    bool ok = false;
};

ServerState serverState(quint16 controlPort)
{
    const QJsonObject state =
        QJsonDocument::fromJson(InstalledProgram::query(controlPort, "SWEEP STATE?")).object();
    ServerState s;
    s.ok = !state.isEmpty();
    s.sweeps = state.value(QStringLiteral("completeSweep")).toString().toDouble();
    // A text fetch asks for each of the four S-parameters.
    s.fetches = state.value(QStringLiteral("frameRequests")).toString().toDouble() +
                state.value(QStringLiteral("textTraceRequests")).toString().toDouble() / 4.0;
    return s;
}

struct Sample
{
    double lumetra = 0.0;
    double tessorad = 0.0;
    double sweepsPerSecond = 0.0;
    double fetchesPerSweep = 0.0;
    double cpuMsPerSweep = 0.0;
};

const QString kPlainClient = QStringLiteral("plain client");

// CPU seconds of a process to the nanosecond, from its threads' scheduler statistics: the plain
// client spends less per sweep than the clock ticks of /proc/<pid>/stat resolve. Only threads
// that are alive count, so it serves the single-threaded client, not the program.
double threadsCpuSeconds(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double seconds = 0.0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (file.open(QIODevice::ReadOnly))
            seconds += file.readAll().split(' ').value(0).toDouble() * 1e-9;
    }
    return seconds;
}

// The floor: the installed server alone, started as the program starts it, and the plain client.
struct PlainClient
{
    QProcess server;
    QProcess client;
    QTemporaryDir dir;
    quint16 controlPort = 0;
    QByteArray output;

    bool start(const QString &tree, int points)
    {
        static const QRegularExpression listening(
            QStringLiteral("Tessorad listening on [^:]+:(\\d+) control (\\d+)"));
        server.setWorkingDirectory(dir.path());
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(tree + QStringLiteral("/server/Tessorad"),
                     {QStringLiteral("--lumetra-launch"), QStringLiteral("--no-gui"),
                      QStringLiteral("--port"), QStringLiteral("0")});
        QElapsedTimer timer;
        timer.start();
        quint16 port = 0;
        while (!port && timer.elapsed() < WaitMs && server.state() != QProcess::NotRunning) {
            server.waitForReadyRead(100);
            output += server.readAll();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                port = quint16(match.captured(1).toUInt());
                controlPort = quint16(match.captured(2).toUInt());
            }
        }
        if (!port)
            return false;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/plainsweepclient"),
                     {QString::number(port), QString::number(points)});
        while (!output.contains("READY") && timer.elapsed() < WaitMs &&
               client.state() != QProcess::NotRunning) {
            client.waitForReadyRead(100);
            output += client.readAll();
            server.readAll(); // its log must not fill the pipe
        }
        return output.contains("READY");
    }

    void stop()
    {
        for (QProcess *process : {&client, &server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->closeWriteChannel();
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    ~PlainClient() { stop(); }
};

// Goals of a window whose sweeps are held: nothing it shows changes.
constexpr double HeldLumetraCores = 0.03;
constexpr double HeldTessoradCores = 0.01;

// Sends the lines through the forwarding listener and waits for the *OPC? that follows them.
bool forward(quint16 forwardingPort, const QByteArray &lines)
{
    return InstalledProgram::query(forwardingPort, lines + "\n*OPC?", 30000).trimmed() == "1";
}

bool setPoints(quint16 forwardingPort, int points)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), forwardingPort);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(":VNA:ACQuisition:POINTS " + QByteArray::number(points) + "\n:VNA:ACQuisition:POINTS?\n");
    socket.waitForBytesWritten(5000);
    QElapsedTimer timer;
    timer.start();
    while (!socket.canReadLine() && timer.elapsed() < 10000)
        socket.waitForReadyRead(100);
    return socket.readLine().trimmed() == QByteArray::number(points);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void printSpread(const char *what, std::vector<double> values, double goal, const char *unit)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-26s min %7.3f  median %7.3f  max %7.3f %s", what, values.front(), median(values),
                values.back(), unit);
    if (goal >= 0.0)
        std::printf("   goal <= %.3f: %s", goal, median(values) <= goal ? "met" : "NOT met");
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    int seconds = 20;
    int warmup = 8;
    QList<int> pointCounts{401, 10001};
    QString baselineTree;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--seconds"))
            seconds = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--warmup"))
            warmup = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--baseline"))
            baselineTree = args.at(++i);
        else if (args.at(i) == QLatin1String("--points")) {
            pointCounts.clear();
            for (const QString &p : args.at(++i).split(QLatin1Char(',')))
                pointCounts << p.toInt();
        }
    }
    const QString program = QStringLiteral(LUMETRA_INSTALL_TREE "/bin/Lumetra");
    // (label, program) in the order of each run; a baseline goes first in odd runs, last in even.
    QList<QPair<QString, QString>> variants{{QStringLiteral("this tree"), program},
                                            {kPlainClient, QStringLiteral(LUMETRA_INSTALL_TREE)}};
    if (!baselineTree.isEmpty())
        variants.append(
            {QStringLiteral("baseline"), QDir(baselineTree).absoluteFilePath(QStringLiteral("bin/Lumetra"))});
    for (const auto &variant : qAsConst(variants)) {
        if (variant.first != kPlainClient && !QFile::exists(variant.second)) {
            std::fprintf(stderr, "no installed program at %s\n", qPrintable(variant.second));
            return 1;
        }
    }
    QTemporaryDir home;
    const QProcessEnvironment environment = InstalledProgram::environmentIn(home.path());

    // A first start lays out the device profile; its settings then get the forwarding listener.
    {
        Lumetra first;
        if (!first.start(program, environment)) {
            std::fprintf(stderr, "the program did not come up:\n%s\n",
                         first.readOutput().right(4000).constData());
            first.stop();
            return 1;
        }
        first.stop();
    }
    const quint16 forwardingPort =
        InstalledProgram::enableForwarding(InstalledProgram::settingsFileIn(home.path()));
    if (!forwardingPort) {
        std::fprintf(stderr, "no forwarding port in the device profile's settings\n");
        return 1;
    }

    std::printf(
        "Installed program, offscreen, four live plots, %d s per run after %d s, %d alternated runs\n",
        seconds, warmup, runs);
    std::printf("%-12s %6s %4s %14s %14s %10s %16s %16s\n", "tree", "points", "run", "client cores",
                "Tessorad cores", "sweeps/s", "fetches/sweep", "client ms/sweep");
    std::map<QPair<QString, int>, std::vector<Sample>> samples;
    // Held window: (variant, points, how it was held) → Lumetra and Tessorad cores.
    std::map<std::tuple<QString, int, QString>, std::vector<std::pair<double, double>>> held;
    for (int run = 1; run <= runs; ++run) {
        QList<QPair<QString, QString>> order = variants;
        if (run % 2 == 0)
            std::reverse(order.begin(), order.end());
        for (int points : qAsConst(pointCounts)) {
            for (const auto &variant : qAsConst(order)) {
                Lumetra lumetra;
                PlainClient plain;
                qint64 pid = 0;
                qint64 serverPid = 0;
                quint16 controlPort = 0;
                if (variant.first == kPlainClient) {
                    if (!plain.start(variant.second, points)) {
                        std::fprintf(stderr, "run %d at %d points: the plain client failed:\n%s\n", run,
                                     points, plain.output.right(3000).constData());
                        continue;
                    }
                    pid = plain.client.processId();
                    serverPid = plain.server.processId();
                    controlPort = plain.controlPort;
                } else {
                    if (!lumetra.start(variant.second, environment) || !setPoints(forwardingPort, points)) {
                        std::fprintf(stderr, "run %d at %d points failed:\n%s\n", run, points,
                                     lumetra.readOutput().right(3000).constData());
                        lumetra.stop();
                        continue;
                    }
                    pid = lumetra.pid();
                    serverPid = lumetra.serverPid;
                    controlPort = lumetra.controlPort;
                }
                runEventsFor(warmup * 1000);
                const auto cpuOf = [&variant](qint64 process) {
                    return variant.first == kPlainClient ? threadsCpuSeconds(process)
                                                         : processCpuSeconds(process);
                };
                // CPU seconds of the client and of the server over `seconds`, and the wall time.
                const auto measure = [&](double *cpu, double *serverCpu) {
                    const double before = cpuOf(pid);
                    const double serverBefore = processCpuSeconds(serverPid);
                    QElapsedTimer wall;
                    wall.start();
                    runEventsFor(seconds * 1000);
                    const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
                    *cpu = cpuOf(pid) - before;
                    *serverCpu = processCpuSeconds(serverPid) - serverBefore;
                    return elapsed;
                };
                const ServerState stateBefore = serverState(controlPort);
                double cpu = 0.0;
                double serverCpu = 0.0;
                const double elapsed = measure(&cpu, &serverCpu);
                const ServerState stateAfter = serverState(controlPort);
                Sample sample;
                sample.lumetra = cpu / elapsed;
                sample.tessorad = serverCpu / elapsed;
                const double sweeps = stateAfter.sweeps - stateBefore.sweeps;
                sample.sweepsPerSecond = sweeps / elapsed;
                sample.fetchesPerSweep =
                    sweeps > 0 ? (stateAfter.fetches - stateBefore.fetches) / sweeps : 0.0;
                sample.cpuMsPerSweep = sweeps > 0 ? cpu * 1e3 / sweeps : 0.0;
                if (variant.first != kPlainClient) {
                    const QList<QPair<QString, QByteArray>> holds{
                        {QStringLiteral("stopped"), ":VNA:ACQuisition:STOP"},
                        {QStringLiteral("after Single"),
                         ":VNA:ACQuisition:SINGLE TRUE\n:VNA:ACQuisition:RUN"}};
                    for (const auto &hold : holds) {
                        if (!forward(forwardingPort, hold.second)) {
                            std::fprintf(stderr, "run %d at %d points: %s was not taken\n", run, points,
                                         hold.second.constData());
                            continue;
                        }
                        // Until the single sweep has ended, then a moment for the last frame.
                        QElapsedTimer ending;
                        ending.start();
                        while (InstalledProgram::query(forwardingPort, ":VNA:ACQuisition:RUN?") != "FALSE" &&
                               ending.elapsed() < WaitMs)
                            runEventsFor(200);
                        runEventsFor(3000);
                        double heldCpu = 0.0;
                        double heldServerCpu = 0.0;
                        const double heldElapsed = measure(&heldCpu, &heldServerCpu);
                        const double cores = heldCpu / heldElapsed;
                        const double serverCores = heldServerCpu / heldElapsed;
                        held[{variant.first, points, hold.first}].push_back({cores, serverCores});
                        std::printf("%-12s %6d %4d %14.3f %14.3f  held, %s\n", qPrintable(variant.first),
                                    points, run, cores, serverCores, qPrintable(hold.first));
                    }
                }
                lumetra.stop();
                plain.stop();
                if (!stateBefore.ok || !stateAfter.ok) {
                    std::fprintf(stderr, "run %d at %d points: no server state\n", run, points);
                    continue;
                }
                samples[{variant.first, points}].push_back(sample);
                std::printf("%-12s %6d %4d %14.3f %14.3f %10.2f %16.2f %16.2f\n", qPrintable(variant.first),
                            points, run, sample.lumetra, sample.tessorad, sample.sweepsPerSecond,
                            sample.fetchesPerSweep, sample.cpuMsPerSweep);
                std::fflush(stdout);
            }
        }
    }
    std::printf(
        "\nBefore this work (same bench set-up, issue figures): 401 points Lumetra 1.1 cores, Tessorad 0.7,"
        " ~21 fetches per sweep; 10001 points Lumetra 1.5 cores, ~870 fetches per sweep.\n");
    for (const auto &entry : samples) {
        const bool plain = entry.first.first == kPlainClient;
        const Goal goal = plain ? Goal{-1.0, -1.0, -1.0} : goalFor(entry.first.second);
        std::vector<double> lumetra, tessorad, rate, fetches, cpuPerSweep;
        for (const Sample &s : entry.second) {
            lumetra.push_back(s.lumetra);
            tessorad.push_back(s.tessorad);
            rate.push_back(s.sweepsPerSecond);
            fetches.push_back(s.fetchesPerSweep);
            cpuPerSweep.push_back(s.cpuMsPerSweep);
        }
        std::printf("%s, %d points, %zu runs:\n", qPrintable(entry.first.first), entry.first.second,
                    entry.second.size());
        printSpread(plain ? "plain client" : "Lumetra", lumetra, goal.lumetraCores, "cores");
        printSpread("Tessorad", tessorad, goal.tessoradCores, "cores");
        printSpread("completed sweeps", rate, -1.0, "per s");
        printSpread("fetches per sweep", fetches, goal.fetchesPerSweep, "");
        printSpread("CPU per sweep", cpuPerSweep, -1.0, "ms");
    }
    for (const auto &entry : held) {
        std::vector<double> lumetra, tessorad;
        for (const auto &s : entry.second) {
            lumetra.push_back(s.first);
            tessorad.push_back(s.second);
        }
        std::printf("%s, %d points, held (%s), %zu runs:\n", qPrintable(std::get<0>(entry.first)),
                    std::get<1>(entry.first), qPrintable(std::get<2>(entry.first)), entry.second.size());
        printSpread("Lumetra", lumetra, HeldLumetraCores, "cores");
        printSpread("Tessorad", tessorad, HeldTessoradCores, "cores");
    }
    return 0;
}
