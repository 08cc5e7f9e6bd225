// The installed program as a user runs it: bin/Lumetra of the build's installation tree, on the
// offscreen platform, starting its own simulated server, four live plots (its default layout).
// Per point count, in alternated runs: the steady CPU of Lumetra and of Tessorad (from
// /proc/<pid>/stat over the measuring interval, in cores), the instrument's completed sweeps per
// second and the trace fetches per completed sweep (from the server's own request counters). Each
// figure is printed beside the goal it is held to; min/median/max over the runs close the output.
// With --baseline, a second installation tree (say, one whose server/Tessorad is that of an
// earlier commit) is measured in the same runs, alternated with this one run by run.
//
//   bench_installed_program [--runs N] [--seconds S] [--warmup S] [--points a,b,...] [--baseline TREE]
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
#include <vector>

#include <unistd.h>

namespace {

constexpr int WaitMs = 60000;

struct Goal
{
    double lumetraCores;
    double tessoradCores; // < 0: none
    double fetchesPerSweep; // < 0: none
};

Goal goalFor(int points)
{
    if (points <= 401)
        return {0.25, 0.05, 1.5};
    return {0.3, -1.0, -1.0};
}

double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1.0;
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1.0;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The Tessorad the program started: its child of that name.
qint64 childNamed(qint64 parent, const QByteArray &name)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const int open = text.indexOf('(');
        const int close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == name && fields.size() > 1 && fields.at(1).toLongLong() == parent)
            return pid;
    }
    return 0;
}

void runEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

// One line out, one line back.
QByteArray lineQuery(quint16 port, const QByteArray &line, int timeoutMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeoutMs))
        return QByteArray();
    socket.write(line + '\n');
    socket.waitForBytesWritten(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    while (!socket.canReadLine() && timer.elapsed() < timeoutMs)
        socket.waitForReadyRead(100);
    QByteArray reply = socket.readLine();
    return reply.trimmed();
}

struct Lumetra
{
    QProcess process;
    QByteArray output;
    quint16 controlPort = 0;
    qint64 serverPid = 0;

    bool start(const QString &program, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { output += process.readAll(); });
        process.start(program, QStringList());
        if (!process.waitForStarted(WaitMs))
            return false;
        static const QRegularExpression listening(QStringLiteral("Tessorad listening on [^:]+:\\d+ control (\\d+)"));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < WaitMs && process.state() == QProcess::Running) {
            runEventsFor(100);
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch() && !controlPort)
                controlPort = quint16(match.captured(1).toUInt());
            if (controlPort && !serverPid)
                serverPid = childNamed(process.processId(), "Tessorad");
            if (controlPort && serverPid && output.contains("[TraceTransport] mode="))
                return true;
        }
        return false;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        // The server goes with its owner; one left behind would skew the next run.
        if (serverPid && ::kill(pid_t(serverPid), 0) == 0) {
            QElapsedTimer timer;
            timer.start();
            while (::kill(pid_t(serverPid), 0) == 0 && timer.elapsed() < 10000)
                QThread::msleep(50);
            if (::kill(pid_t(serverPid), 0) == 0)
                ::kill(pid_t(serverPid), SIGKILL);
        }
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
    const QJsonObject state = QJsonDocument::fromJson(lineQuery(controlPort, "SWEEP STATE?")).object();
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
};

QString settingsFileIn(const QString &home)
{
    const QString devices = home + QStringLiteral("/.local/share/Lumetra/multi-instance/devices");
    for (const QString &device : QDir(devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = devices + QLatin1Char('/') + device + QStringLiteral("/settings.ini");
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

// The forwarding listener on (the program's own port registry keeps its port), so that the sweep
// can be set the way an outside script sets it.
quint16 enableForwarding(const QString &settingsPath)
{
    QFile file(settingsPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QByteArray text = file.readAll();
    file.close();
    if (!text.contains("Enabled=true\n"))
        text.replace("[ScpiForwarding]\n", "[ScpiForwarding]\nEnabled=true\n");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(text);
    file.close();
    static const QRegularExpression port(QStringLiteral("\\[ScpiForwarding\\][^\\[]*ListenPort=(\\d+)"));
    return quint16(port.match(QString::fromUtf8(text)).captured(1).toUInt());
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
    QList<QPair<QString, QString>> variants{{QStringLiteral("this tree"), program}};
    if (!baselineTree.isEmpty())
        variants.append({QStringLiteral("baseline"), QDir(baselineTree).absoluteFilePath(QStringLiteral("bin/Lumetra"))});
    for (const auto &variant : qAsConst(variants)) {
        if (!QFile::exists(variant.second)) {
            std::fprintf(stderr, "no installed program at %s\n", qPrintable(variant.second));
            return 1;
        }
    }
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QDir().mkpath(home.path() + QStringLiteral("/run"));

    // A first start lays out the device profile; its settings then get the forwarding listener.
    {
        Lumetra first;
        if (!first.start(program, environment)) {
            std::fprintf(stderr, "the program did not come up:\n%s\n", first.output.right(4000).constData());
            first.stop();
            return 1;
        }
        first.stop();
    }
    const quint16 forwardingPort = enableForwarding(settingsFileIn(home.path()));
    if (!forwardingPort) {
        std::fprintf(stderr, "no forwarding port in the device profile's settings\n");
        return 1;
    }

    std::printf("Installed program, offscreen, four live plots, %d s per run after %d s, %d alternated runs\n",
                seconds, warmup, runs);
    std::printf("%-10s %6s %4s %14s %14s %10s %16s\n", "tree", "points", "run", "Lumetra cores", "Tessorad cores",
                "sweeps/s", "fetches/sweep");
    std::map<QPair<QString, int>, std::vector<Sample>> samples;
    for (int run = 1; run <= runs; ++run) {
        QList<QPair<QString, QString>> order = variants;
        if (run % 2 == 0)
            std::reverse(order.begin(), order.end());
        for (int points : qAsConst(pointCounts)) {
            for (const auto &variant : qAsConst(order)) {
                Lumetra lumetra;
                if (!lumetra.start(variant.second, environment) || !setPoints(forwardingPort, points)) {
                    std::fprintf(stderr, "run %d at %d points failed:\n%s\n", run, points,
                                 lumetra.output.right(3000).constData());
                    lumetra.stop();
                    continue;
                }
                runEventsFor(warmup * 1000);
                const qint64 pid = lumetra.process.processId();
                const double lumetraBefore = processCpuSeconds(pid);
                const double serverBefore = processCpuSeconds(lumetra.serverPid);
                const ServerState stateBefore = serverState(lumetra.controlPort);
                QElapsedTimer wall;
                wall.start();
                runEventsFor(seconds * 1000);
                const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
                const ServerState stateAfter = serverState(lumetra.controlPort);
                Sample sample;
                sample.lumetra = (processCpuSeconds(pid) - lumetraBefore) / elapsed;
                sample.tessorad = (processCpuSeconds(lumetra.serverPid) - serverBefore) / elapsed;
                const double sweeps = stateAfter.sweeps - stateBefore.sweeps;
                sample.sweepsPerSecond = sweeps / elapsed;
                sample.fetchesPerSweep = sweeps > 0 ? (stateAfter.fetches - stateBefore.fetches) / sweeps : 0.0;
                lumetra.stop();
                if (!stateBefore.ok || !stateAfter.ok) {
                    std::fprintf(stderr, "run %d at %d points: no server state\n", run, points);
                    continue;
                }
                samples[{variant.first, points}].push_back(sample);
                std::printf("%-10s %6d %4d %14.3f %14.3f %10.2f %16.2f\n", qPrintable(variant.first), points, run,
                            sample.lumetra, sample.tessorad, sample.sweepsPerSecond, sample.fetchesPerSweep);
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nBefore this work (same bench set-up, issue figures): 401 points Lumetra 1.1 cores, Tessorad 0.7,"
                " ~21 fetches per sweep; 10001 points Lumetra 1.5 cores, ~870 fetches per sweep.\n");
    for (const auto &entry : samples) {
        const Goal goal = goalFor(entry.first.second);
        std::vector<double> lumetra, tessorad, rate, fetches;
        for (const Sample &s : entry.second) {
            lumetra.push_back(s.lumetra);
            tessorad.push_back(s.tessorad);
            rate.push_back(s.sweepsPerSecond);
            fetches.push_back(s.fetchesPerSweep);
        }
        std::printf("%s, %d points, %zu runs:\n", qPrintable(entry.first.first), entry.first.second,
                    entry.second.size());
        printSpread("Lumetra", lumetra, goal.lumetraCores, "cores");
        printSpread("Tessorad", tessorad, goal.tessoradCores, "cores");
        printSpread("completed sweeps", rate, -1.0, "per s");
        printSpread("fetches per sweep", fetches, goal.fetchesPerSweep, "");
    }
    return 0;
}
