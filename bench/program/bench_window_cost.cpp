// What the installed program's window costs beside a plain Qt + QCustomPlot client of the same
// server (plainplotclient: one frame a sweep, one conversion to dB, four queued replots), in
// alternated runs, min/median/max over the runs:
//   - CPU per completed sweep at 10001 points, where the window draws each sweep as it arrives,
//     also beside the plain client drawing every frame of a quarter second as it arrives (the
//     window's frame pace at that size);
//   - CPU per completed sweep and cores at 401 points live;
//   - the window held (sweeps stopped): its GUI thread's wake-ups per second and CPU, from
//     /proc/<pid>/task/<pid>/schedstat (run time and timeslices).
// With --baseline TREE a second installation tree is measured in the same runs.
//
//   bench_window_cost [--runs N] [--seconds S] [--warmup S] [--baseline TREE]
#include "installedprogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int WaitMs = 60000;
// These labels do double duty: main prints them in the figures and compares variant.first with
// them to choose which program to start.
const QString kPlain = QStringLiteral("plain client");
const QString kPlainProgressive = QStringLiteral("plain drawn");
constexpr int PlainProgressiveStepMs = 250;

// Run time (ns) and timeslices of one thread, or of every thread of the process when tid is 0.
struct Sched
{
    // Both are running totals since the thread began, so a figure comes from the difference of two
    // readings. The kernel's nanoseconds are already scaled to seconds here.
    double seconds = 0.0;
    double slices = 0.0;
};

// Reads schedstat of the listed threads and adds them up. The file holds run time, time spent
// waiting on a run queue and the number of timeslices, so fields 0 and 2 are taken and field 1 is
// passed over.
Sched schedOf(qint64 pid, qint64 tid = 0)
{
    Sched s;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids =
        tid ? QStringList{QString::number(tid)} : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : ids) {
        QFile file(tasks.filePath(task + QStringLiteral("/schedstat")));
        // A thread can end between the directory listing and this open; its file is then gone and
        // it adds nothing.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> f = file.readAll().trimmed().split(' ');
        // value() gives an empty array for a field that is not there, which converts to 0, so a
        // short or empty file does no harm to the sum.
        s.seconds += f.value(0).toDouble() * 1e-9;
        s.slices += f.value(2).toDouble();
    }
    return s;
}

// Reads the server's running count of finished sweeps; main takes the difference of two calls.
// -1.0 marks an answer that did not parse to a filled JSON object.
double completedSweeps(quint16 controlPort)
{
    const QJsonObject state =
        QJsonDocument::fromJson(InstalledProgram::query(controlPort, "SWEEP STATE?")).object();
    return state.isEmpty() ? -1.0 : state.value(QStringLiteral("completeSweep")).toString().toDouble();
}

// The added *OPC? gives lines that have no reply of their own something to answer with: "1" says
// the commands before it were worked through.
bool forward(quint16 forwardingPort, const QByteArray &lines)
{
    return InstalledProgram::query(forwardingPort, lines + "\n*OPC?", 30000).trimmed() == "1";
}

struct Lumetra : InstalledProgram::Program
{
    bool start(const QString &program, const QProcessEnvironment &environment)
    {
        // The Program:: is needed: this class's two-argument start hides the base's, so an
        // unqualified call with five arguments would not compile.
        return Program::start(program, QStringList(), environment, "[TraceTransport] mode=", WaitMs);
    }
};

// The installed server alone and the plain client on it.
struct Plain
{
    QProcess server;
    QProcess client;
    QTemporaryDir dir;
    // Stays 0 until the server's listening line has been read.
    quint16 controlPort = 0;
    // What both processes wrote during start(), kept so that main can print its tail when start()
    // returns false.
    QByteArray output;

    // The server comes up first because its port is an argument of the client. Returns true once
    // the client has written READY; on false, whatever was started is left to stop() or the
    // destructor.
    bool start(const QString &tree, int points, int stepMs = 0)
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(environment);
        client.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QString::number(port), QString::number(points)};
        // Without a step the argument is left out altogether, and the client runs with two
        // arguments.
        if (stepMs > 0)
            arguments << QString::number(stepMs);
        client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/plainplotclient"), arguments);
        // The timer is not restarted, so server and client share one WaitMs: if the server took 10
        // s, the client has 50 s left.
        while (!output.contains("READY") && timer.elapsed() < WaitMs &&
               client.state() != QProcess::NotRunning) {
            client.waitForReadyRead(100);
            output += client.readAll();
            // Read and dropped: from here on only the client's text is added to output.
            server.readAll();
        }
        return output.contains("READY");
    }

    void stop()
    {
        // The client goes first, so that it does not lose its server while still running.
        for (QProcess *process : {&client, &server}) {
            // Makes stop() harmless on processes that never started or have ended already; main
            // calls it on an unused Plain, and the destructor calls it once more.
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

    // Runs before the members are destroyed, so the processes are stopped before QTemporaryDir
    // removes the directory the server works in.
    ~Plain() { stop(); }
};

// Sets the number of points and reads it back in the same exchange, so true means the new value is
// in force and not merely that the line was sent.
bool setPoints(quint16 forwardingPort, int points)
{
    return InstalledProgram::query(forwardingPort,
                                   ":VNA:ACQuisition:POINTS " + QByteArray::number(points) +
                                       "\n:VNA:ACQuisition:POINTS?",
                                   10000) == QByteArray::number(points);
}

// Takes its own copy, so the caller's order is kept. With an even count it gives the upper of the
// two middle values: 1, 2, 3, 4 has index 4 / 2 = 2 and gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void printSpread(const QString &what, std::vector<double> values, const char *unit)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("  %-44s min %8.3f  median %8.3f  max %8.3f %s\n", qPrintable(what), values.front(),
                median(values), values.back(), unit);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    int seconds = 15;
    int warmup = 8;
    QString baselineTree;
    const QStringList args = app.arguments();
    // The bound leaves room for a value after each option, so an option standing last without one
    // is ignored and its default stays.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--seconds"))
            seconds = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--warmup"))
            warmup = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--baseline"))
            baselineTree = args.at(++i);
    }
    QList<QPair<QString, QString>> variants{
        {QStringLiteral("this tree"), QStringLiteral(LUMETRA_INSTALL_TREE)},
        {kPlain, QStringLiteral(LUMETRA_INSTALL_TREE)},
        {kPlainProgressive, QStringLiteral(LUMETRA_INSTALL_TREE)}};
    if (!baselineTree.isEmpty())
        variants.append({QStringLiteral("baseline"), QDir(baselineTree).absolutePath()});
    // One home for all window starts of this bench, so the settings edited below hold for the
    // measured ones too.
    QTemporaryDir home;
    const QProcessEnvironment environment = InstalledProgram::environmentIn(home.path());
    {
        // An unmeasured first start, stopped before its settings file is edited, so that no
        // running program has the file in use meanwhile.
        Lumetra first;
        if (!first.start(QStringLiteral(LUMETRA_INSTALL_TREE "/bin/Lumetra"), environment)) {
            std::fprintf(stderr, "the program did not come up:\n%s\n",
                         first.readOutput().right(4000).constData());
            return 1;
        }
        first.stop();
    }
    const QString settings = InstalledProgram::settingsFileIn(home.path());
    InstalledProgram::enableForwarding(settings);
    // A port of this run alone: another bench's window on the default port would get our lines.
    const quint16 forwardingPort = [&settings] {
        // Listening on port 0 lets the system pick a free port. The probe is closed again so that
        // the window can take that port. A return of 0 means failure.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return quint16(0);
        const quint16 port = probe.serverPort();
        probe.close();
        QFile file(settings);
        if (!file.open(QIODevice::ReadOnly))
            return quint16(0);
        QString text = QString::fromUtf8(file.readAll());
        // QFile refuses to open a file that is already open, so it is closed before being reopened
        // for writing.
        file.close();
        // [^\[]* cannot cross the next section's opening bracket, which keeps the match to a
        // ListenPort inside [ScpiForwarding].
        static const QRegularExpression listenPort(
            QStringLiteral("(\\[ScpiForwarding\\][^\\[]*ListenPort=)\\d+"));
        // For port 41234 the replacement reads \141234. With a single group in the pattern Qt
        // takes this as group 1 followed by 41234; with fourteen or more groups it would mean
        // group 14.
        text.replace(listenPort, QStringLiteral("\\1") + QString::number(port));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return quint16(0);
        file.write(text.toUtf8());
        return port;
    }();
    if (!forwardingPort) {
        std::fprintf(stderr, "no forwarding port in the device profile's settings\n");
        return 1;
    }
    std::printf("Window cost, offscreen, four plots, %d s per figure after %d s, %d alternated runs\n",
                seconds, warmup, runs);
    std::map<QString, std::vector<double>> figures; // "variant | figure" -> one value per run
    auto note = [&figures](const QString &variant, const QString &figure, double value) {
        figures[variant + QStringLiteral(" | ") + figure].push_back(value);
        std::printf("%-12s %-40s %10.3f\n", qPrintable(variant), qPrintable(figure), value);
        std::fflush(stdout);
    };
    for (int run = 1; run <= runs; ++run) {
        QList<QPair<QString, QString>> order = variants;
        // Even runs go through the variants backwards, so a slow drift of the machine does not
        // fall on the same variant each time.
        if (run % 2 == 0)
            std::reverse(order.begin(), order.end());
        for (int points : {10001, 401}) {
            for (const auto &variant : qAsConst(order)) {
                const bool isPlainProgressive = variant.first == kPlainProgressive;
                if (isPlainProgressive && points != 10001)
                    continue;
                Lumetra lumetra;
                Plain plain;
                qint64 pid = 0;
                quint16 controlPort = 0;
                const bool isPlain = variant.first == kPlain || isPlainProgressive;
                if (isPlain) {
                    if (!plain.start(variant.second, points,
                                     isPlainProgressive ? PlainProgressiveStepMs : 0)) {
                        std::fprintf(stderr, "plain client failed:\n%s\n",
                                     plain.output.right(2000).constData());
                        continue;
                    }
                    // The client's process alone is measured; the server's CPU stays out of the
                    // figure.
                    pid = plain.client.processId();
                    controlPort = plain.controlPort;
                } else {
                    if (!lumetra.start(variant.second + QStringLiteral("/bin/Lumetra"), environment) ||
                        !setPoints(forwardingPort, points)) {
                        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(variant.first),
                                     lumetra.readOutput().right(2000).constData());
                        continue;
                    }
                    pid = lumetra.pid();
                    controlPort = lumetra.controlPort;
                }
                InstalledProgram::runEventsFor(warmup * 1000);
                // The sweep count is read just outside the two CPU readings, before the first and
                // after the second.
                const double sweepsBefore = completedSweeps(controlPort);
                const Sched before = schedOf(pid);
                QElapsedTimer wall;
                wall.start();
                InstalledProgram::runEventsFor(seconds * 1000);
                const Sched after = schedOf(pid);
                // The time that really passed is the divisor, since the wait may overrun the
                // seconds asked for.
                const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
                const double sweeps = completedSweeps(controlPort) - sweepsBefore;
                const double cpu = after.seconds - before.seconds;
                const QString at = QStringLiteral("%1 points live").arg(points);
                // Example: 1.5 s of CPU over 300 sweeps is 1.5 * 1000 / 300 = 5 ms per sweep.
                // Without a completed sweep no figure is noted, which also avoids dividing by
                // zero.
                if (sweeps > 0)
                    note(variant.first, at + QStringLiteral(", CPU ms per sweep"), cpu * 1e3 / sweeps);
                // CPU seconds per second of wall time: 3 s of CPU in 15 s is 0.2 cores.
                if (points == 401)
                    note(variant.first, at + QStringLiteral(", cores"), cpu / elapsed);
                // Comes after the live figures because it stops the sweeps, and the process is not
                // used again afterwards.
                if (!isPlain && points == 401) {
                    if (!forward(forwardingPort, ":VNA:ACQuisition:STOP")) {
                        std::fprintf(stderr, "the stop was not taken\n");
                    } else {
                        // Lets work still under way at the stop run out before the held reading
                        // begins.
                        InstalledProgram::runEventsFor(3000);
                        // On Linux the main thread's id equals the process id, and Qt runs its GUI
                        // on the main thread, so this picks that thread alone.
                        const Sched heldBefore = schedOf(pid, pid);
                        wall.restart();
                        InstalledProgram::runEventsFor(seconds * 1000);
                        const Sched heldAfter = schedOf(pid, pid);
                        const double heldElapsed = double(wall.nsecsElapsed()) * 1e-9;
                        // Each timeslice counts as one wake-up: 450 more slices in 15 s make 30
                        // per second.
                        note(variant.first, QStringLiteral("held, GUI thread wake-ups per s"),
                             (heldAfter.slices - heldBefore.slices) / heldElapsed);
                        note(variant.first, QStringLiteral("held, GUI thread CPU ms per s"),
                             (heldAfter.seconds - heldBefore.seconds) * 1e3 / heldElapsed);
                    }
                }
                // Both are ended before the next variant starts, as the windows share one
                // forwarding port and a leftover process would take CPU from the next measurement.
                lumetra.stop();
                plain.stop();
            }
        }
    }
    std::printf("\nSummary over %d runs:\n", runs);
    // The map is ordered by key, so a variant's figures stand together and the order of the runs
    // does not show. The unit is empty because the figure names carry theirs.
    for (const auto &entry : figures)
        printSpread(entry.first, entry.second, "");
    return 0;
}
