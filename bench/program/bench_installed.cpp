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
// after a forwarded single sweep has ended (as the server tells: the program's RUN? stays TRUE);
// its CPU and the server's over the same interval, beside the goals a held window is held to; and
// the server's sweep numbers that Single used, beside the same Single sent straight to the plain
// client's server.
// With --baseline, a second installation tree (say, one whose server/Tessorad is that of an
// earlier commit) is measured in the same runs, alternated with this one run by run.
// With --early-change, the sweep change instead: sent through the forwarding port as soon as the
// program takes it (before its first sweep has completed), and, as the baseline, 11 s after start;
// over the first seconds after each, the trace fetches per second (and the busiest second) and
// the cores of Lumetra and Tessorad.
//
//   bench_installed_program [--runs N] [--seconds S] [--warmup S] [--points a,b,...] [--baseline TREE]
//                           [--early-change]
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

// The installed program, up once it fetched its first trace (or, without the marker, once its
// server listens).
struct Lumetra : InstalledProgram::Program
{
    bool start(const QString &program, const QProcessEnvironment &environment,
               const QByteArray &marker = "[TraceTransport] mode=")
    {
        return Program::start(program, QStringList(), environment, marker, WaitMs);
    }
};

struct ServerState
{
    double sweeps = 0.0; // the last complete sweep's number: every sweep started counts
    double fetches = 0.0;
    bool running = false;
    bool ok = false;
};

ServerState serverState(quint16 controlPort)
{
    const QJsonObject state =
        QJsonDocument::fromJson(InstalledProgram::query(controlPort, "SWEEP STATE?")).object();
    ServerState s;
    s.ok = !state.isEmpty();
    s.sweeps = state.value(QStringLiteral("completeSweep")).toString().toDouble();
    s.running = state.value(QStringLiteral("running")).toBool();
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
    quint16 port = 0;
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

// The same straight to a server's SCPI port.
bool sendStraight(quint16 scpiPort, const QByteArray &lines)
{
    return InstalledProgram::query(scpiPort, lines + "\n*OPC?", 30000).trimmed() == "1";
}

// Waits until the server has stopped sweeping and, after a Single, has completed a sweep since
// `before`. The program's RUN? is no help: it stays TRUE after a Single, whose acquisition stays
// armed. Returns the server's state then.
ServerState waitForServerHeld(quint16 controlPort, const ServerState &before, bool single)
{
    QElapsedTimer timer;
    timer.start();
    ServerState now = serverState(controlPort);
    while ((!now.ok || now.running || (single && now.sweeps <= before.sweeps)) && timer.elapsed() < WaitMs) {
        runEventsFor(100);
        now = serverState(controlPort);
    }
    return now;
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

// What the fetches and the cores were over the first seconds after a sweep change.
struct ChangeSample
{
    double changedAtS = 0.0; // seconds from the program's start to the change being taken
    double fetchesPerSecond = 0.0;
    double busiestSecond = 0.0; // fetches in the busiest whole second
    double lumetra = 0.0;
    double tessorad = 0.0;
};

// Sends the points change through the forwarding port, again until the program takes it (it
// refuses it until connected to its server), and measures from its reply on, second by second,
// for `seconds`.
bool measureAfterChange(const Lumetra &lumetra, quint16 forwardingPort, int points, int seconds,
                        const QElapsedTimer &sinceStart, ChangeSample *sample)
{
    QElapsedTimer trying;
    trying.start();
    bool taken = setPoints(forwardingPort, points);
    while (!taken && trying.elapsed() < WaitMs) {
        runEventsFor(20);
        taken = setPoints(forwardingPort, points);
    }
    if (!taken)
        return false;
    sample->changedAtS = double(sinceStart.elapsed()) / 1000.0;
    const double cpuBefore = processCpuSeconds(lumetra.pid());
    const double serverCpuBefore = processCpuSeconds(lumetra.serverPid);
    const ServerState first = serverState(lumetra.controlPort);
    ServerState last = first;
    QElapsedTimer wall;
    wall.start();
    qint64 lastMs = 0;
    for (int second = 1; second <= seconds; ++second) {
        runEventsFor(int(std::max<qint64>(0, second * 1000 - wall.elapsed())));
        const ServerState now = serverState(lumetra.controlPort);
        const qint64 ms = wall.elapsed();
        if (now.ok && last.ok && ms > lastMs)
            sample->busiestSecond =
                std::max(sample->busiestSecond, (now.fetches - last.fetches) * 1000.0 / double(ms - lastMs));
        last = now;
        lastMs = ms;
    }
    const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
    if (!first.ok || !last.ok)
        return false;
    sample->fetchesPerSecond = (last.fetches - first.fetches) / elapsed;
    sample->lumetra = (processCpuSeconds(lumetra.pid()) - cpuBefore) / elapsed;
    sample->tessorad = (processCpuSeconds(lumetra.serverPid) - serverCpuBefore) / elapsed;
    return true;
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

// The burst after an early sweep change: the change as soon as the program takes it, before its
// first sweep has completed, beside the same change 11 s after start; alternated runs.
void runEarlyChange(const QList<QPair<QString, QString>> &variants, const QProcessEnvironment &environment,
                    quint16 forwardingPort, const QList<int> &pointCounts, int runs, int seconds)
{
    constexpr int LateChangeMs = 11000;
    std::printf(
        "Installed program, offscreen, a forwarded points change as soon as it is taken and %d s after "
        "start; %d s measured from the change, %d alternated runs\n",
        LateChangeMs / 1000, seconds, runs);
    std::printf("%-12s %6s %-6s %4s %10s %12s %14s %14s %14s\n", "tree", "points", "change", "run", "at (s)",
                "fetches/s", "busiest s", "Lumetra cores", "Tessorad cores");
    std::map<std::tuple<QString, int, QString>, std::vector<ChangeSample>> samples;
    for (int run = 1; run <= runs; ++run) {
        QList<QPair<QString, QString>> order = variants;
        if (run % 2 == 0)
            std::reverse(order.begin(), order.end());
        for (int points : pointCounts) {
            for (const auto &variant : qAsConst(order)) {
                for (const bool early : {true, false}) {
                    const QString when = early ? QStringLiteral("early") : QStringLiteral("late");
                    Lumetra lumetra;
                    QElapsedTimer sinceStart;
                    sinceStart.start();
                    // Early: as soon as its server listens, before the first sweep is through.
                    if (!lumetra.start(variant.second, environment,
                                       early ? QByteArray() : QByteArray("[TraceTransport] mode="))) {
                        std::fprintf(stderr, "run %d: %s did not come up:\n%s\n", run,
                                     qPrintable(variant.first), lumetra.readOutput().right(3000).constData());
                        lumetra.stop();
                        continue;
                    }
                    if (!early)
                        runEventsFor(int(std::max<qint64>(0, LateChangeMs - sinceStart.elapsed())));
                    ChangeSample sample;
                    const bool ok =
                        measureAfterChange(lumetra, forwardingPort, points, seconds, sinceStart, &sample);
                    lumetra.stop();
                    if (!ok) {
                        std::fprintf(stderr, "run %d at %d points: the %s change was not measured\n", run,
                                     points, qPrintable(when));
                        continue;
                    }
                    samples[{variant.first, points, when}].push_back(sample);
                    std::printf("%-12s %6d %-6s %4d %10.2f %12.1f %14.1f %14.3f %14.3f\n",
                                qPrintable(variant.first), points, qPrintable(when), run, sample.changedAtS,
                                sample.fetchesPerSecond, sample.busiestSecond, sample.lumetra,
                                sample.tessorad);
                    std::fflush(stdout);
                }
            }
        }
    }
    std::printf("\n");
    for (const auto &entry : samples) {
        std::vector<double> rate, busiest, lumetra, tessorad;
        for (const ChangeSample &s : entry.second) {
            rate.push_back(s.fetchesPerSecond);
            busiest.push_back(s.busiestSecond);
            lumetra.push_back(s.lumetra);
            tessorad.push_back(s.tessorad);
        }
        std::printf("%s, %d points, %s change, %zu runs:\n", qPrintable(std::get<0>(entry.first)),
                    std::get<1>(entry.first), qPrintable(std::get<2>(entry.first)), entry.second.size());
        printSpread("fetches", rate, -1.0, "per s");
        printSpread("busiest second", busiest, -1.0, "fetches");
        printSpread("Lumetra", lumetra, -1.0, "cores");
        printSpread("Tessorad", tessorad, -1.0, "cores");
    }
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
    bool secondsGiven = false;
    bool pointsGiven = false;
    const QStringList args = app.arguments();
    const bool earlyChange = args.contains(QStringLiteral("--early-change"));
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--seconds")) {
            seconds = args.at(++i).toInt();
            secondsGiven = true;
        } else if (args.at(i) == QLatin1String("--warmup"))
            warmup = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--baseline"))
            baselineTree = args.at(++i);
        else if (args.at(i) == QLatin1String("--points")) {
            pointsGiven = true;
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
    if (earlyChange) {
        if (!pointsGiven)
            pointCounts = {10001, 100001};
        if (!secondsGiven)
            seconds = 6;
        // The plain client makes no change: the late change is this mode's baseline.
        variants.removeAll({kPlainClient, QStringLiteral(LUMETRA_INSTALL_TREE)});
    }
    QTemporaryDir home;
    QProcessEnvironment environment = InstalledProgram::environmentIn(home.path());
    if (earlyChange)
        environment.insert(QStringLiteral("TESSORAD_SIM_MAXPOINTS"),
                           QString::number(*std::max_element(pointCounts.begin(), pointCounts.end())));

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

    if (earlyChange) {
        runEarlyChange(variants, environment, forwardingPort, pointCounts, runs, seconds);
        return 0;
    }
    std::printf(
        "Installed program, offscreen, four live plots, %d s per run after %d s, %d alternated runs\n",
        seconds, warmup, runs);
    std::printf("%-12s %6s %4s %14s %14s %10s %16s %16s\n", "tree", "points", "run", "client cores",
                "Tessorad cores", "sweeps/s", "fetches/sweep", "client ms/sweep");
    std::map<QPair<QString, int>, std::vector<Sample>> samples;
    // Held window: (variant, points, how it was held) → Lumetra and Tessorad cores.
    std::map<std::tuple<QString, int, QString>, std::vector<std::pair<double, double>>> held;
    // (variant, points) → the server's sweep numbers one Single used, a sweep it abandoned included
    // (the plain client's: sent straight to the server).
    std::map<QPair<QString, int>, std::vector<double>> singleSweeps;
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
                        const ServerState held0 = serverState(controlPort);
                        if (!forward(forwardingPort, hold.second)) {
                            std::fprintf(stderr, "run %d at %d points: %s was not taken\n", run, points,
                                         hold.second.constData());
                            continue;
                        }
                        const bool single = hold.second.contains("SINGLE");
                        const ServerState ended = waitForServerHeld(controlPort, held0, single);
                        if (single)
                            singleSweeps[{variant.first, points}].push_back(ended.sweeps - held0.sweeps);
                        runEventsFor(3000); // a moment for the last frame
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
                if (variant.first == kPlainClient) {
                    // The same Single straight to the server, for the sweeps it takes there; the
                    // server serves one SCPI client at a time, so the plain client goes first.
                    plain.client.terminate();
                    plain.client.waitForFinished(10000);
                    const ServerState held0 = serverState(controlPort);
                    if (sendStraight(plain.port, ":VNA:ACQuisition:STOP") &&
                        sendStraight(plain.port, ":VNA:ACQuisition:SINGLE TRUE\n:VNA:ACQuisition:RUN")) {
                        const ServerState ended = waitForServerHeld(controlPort, held0, true);
                        singleSweeps[{variant.first, points}].push_back(ended.sweeps - held0.sweeps);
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
    for (const auto &entry : singleSweeps) {
        std::printf(
            "%s, %d points, one Single (%s), %zu runs:\n", qPrintable(entry.first.first), entry.first.second,
            entry.first.first == kPlainClient ? "straight to the server" : "forwarded", entry.second.size());
        printSpread("server sweep numbers", entry.second, -1.0, "used");
    }
    return 0;
}
