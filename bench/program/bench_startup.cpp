// Start to first trace as a user sees it, under an X server: from the exec of the installed
// bin/Lumetra (its own simulated server, four plots, the default sweep) to the moment its splash
// screen is gone with every plot holding a drawn trace (the splash waits on the plots' own
// drawn-data check; when that wait times out the splash goes with plots that may be empty, and the
// run counts as one without a trace: it fails, and so does the bench), beside the same
// way for plainfirsttrace, a plain Qt + QCustomPlot program that starts the same server, connects,
// sweeps, fetches and draws four plots (the floor). Alternated runs; per run the times and, for
// Lumetra, when the bench first read some of its log lines; min/median/max close the output.
//
// With --baseline TREE a second installation tree (say, one of an earlier commit) is measured in
// the same runs, alternated with this one.
//
//   xvfb-run -a bench_startup [--runs N] [--baseline TREE]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WaitMs = 30000;
constexpr double GoalSeconds = 1.0;

// The top-level windows of one process, as the X server has them.
class WindowWatch
{
public:
    WindowWatch() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_pid = XInternAtom(m_display, "_NET_WM_PID", False);
        m_type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        m_splash = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_SPLASH", False);
    }
    ~WindowWatch()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }

    struct State
    {
        bool splash = false; // a viewable splash window of the process
        bool window = false; // a viewable other window of the process
    };

    State of(qint64 pid)
    {
        State state;
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return state;
        for (unsigned int i = 0; i < count; ++i) {
            if (cardinal(children[i], m_pid) != pid)
                continue;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            if (cardinal(children[i], m_type) == long(m_splash))
                state.splash = true;
            else
                state.window = true;
        }
        if (children)
            XFree(children);
        return state;
    }

private:
    long cardinal(Window window, Atom property)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        long value = -1;
        if (XGetWindowProperty(m_display, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success &&
            data && items > 0 && format == 32)
            value = *reinterpret_cast<long *>(data);
        if (data)
            XFree(data);
        return value;
    }

    Display *m_display;
    Atom m_pid = 0, m_type = 0, m_splash = 0;
};

struct Marker
{
    const char *label;
    const char *text;
};

// Log lines whose arrival the bench notes, in the order the start-up reaches them.
const Marker Markers[] = {
    {"server listening", "Tessorad listening on"},
    {"first trace fetch", "[TraceTransport] mode="},
    {"factory calibration done", "[FactoryCal] recovery disposition"},
};

// The splash gave up waiting for the plots' traces.
constexpr const char *PresentationTimedOut = "[Startup] Trace presentation wait timed out";

struct LumetraRun
{
    double drawn = -1.0; // < 0: no trace drawn
    bool timedOut = false;
    std::vector<double> markers = std::vector<double>(std::size(Markers), -1.0);
};

LumetraRun runLumetra(const QString &program, const QProcessEnvironment &environment, WindowWatch &watch)
{
    LumetraRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    process.start(program, QStringList());
    if (!process.waitForStarted(WaitMs))
        return run;
    const qint64 pid = process.processId();
    bool splashSeen = false;
    while (clock.elapsed() < WaitMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(2);
        output += process.readAll();
        for (size_t i = 0; i < std::size(Markers); ++i)
            if (run.markers[i] < 0 && output.contains(Markers[i].text))
                run.markers[i] = double(clock.nsecsElapsed()) * 1e-9;
        const WindowWatch::State state = watch.of(pid);
        splashSeen = splashSeen || state.splash;
        if (splashSeen && !state.splash && state.window) {
            const double gone = double(clock.nsecsElapsed()) * 1e-9;
            // The time-out line is written before the splash goes; read what is still on its way.
            while (process.waitForReadyRead(100))
                output += process.readAll();
            output += process.readAll();
            run.timedOut = output.contains(PresentationTimedOut);
            if (!run.timedOut)
                run.drawn = gone;
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (run.drawn < 0)
        std::fprintf(stderr, "Lumetra did not present its traces%s:\n%s\n",
                     run.timedOut ? " (its splash stopped waiting for them)" : "",
                     output.right(3000).constData());
    // Its server goes with it; give it the moment it needs so runs do not overlap.
    QThread::msleep(300);
    return run;
}

double runPlain(const QString &program, const QString &server, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {server});
    QByteArray output;
    double drawn = -1.0;
    while (clock.elapsed() < WaitMs && drawn < 0 && process.waitForReadyRead(WaitMs)) {
        output += process.readAllStandardOutput();
        if (output.contains("DRAWN "))
            drawn = double(clock.nsecsElapsed()) * 1e-9;
    }
    process.waitForFinished(10000);
    if (drawn < 0)
        std::fprintf(stderr, "plainfirsttrace did not draw: %s\n",
                     process.readAllStandardError().constData());
    QThread::msleep(300);
    return drawn;
}

void printSpread(const char *what, std::vector<double> v, double goal = -1.0)
{
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    std::printf("  %-26s min %6.3f  median %6.3f  max %6.3f s", what, v.front(), median, v.back());
    if (goal > 0)
        std::printf("   goal median <= %.2f s: %s", goal, median <= goal ? "met" : "NOT met");
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 7;
    QString baseline;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs"))
            runs = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--baseline"))
            baseline = QDir(args.at(++i)).absoluteFilePath(QStringLiteral("bin/Lumetra"));
    }
    WindowWatch watch;
    if (!watch.isOpen()) {
        std::fprintf(stderr, "bench_startup needs an X server (run it under xvfb-run -a)\n");
        return 1;
    }
    const QString tree = QStringLiteral(LUMETRA_INSTALL_TREE);
    const QString lumetra = tree + QStringLiteral("/bin/Lumetra");
    const QString server = tree + QStringLiteral("/server/Tessorad");
    const QString plain = QCoreApplication::applicationDirPath() + QStringLiteral("/plainfirsttrace");
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QDir().mkpath(home.path() + QStringLiteral("/run"));

    // The first start lays out the device profile and settings; neither road is timed cold.
    runLumetra(lumetra, environment, watch);
    runPlain(plain, server, environment);

    if (!baseline.isEmpty())
        runLumetra(baseline, environment, watch);
    std::vector<double> lumetraTimes, plainTimes, baselineTimes;
    int withoutTrace = 0; // runs of this tree that drew no trace
    std::vector<std::vector<double>> markerTimes(std::size(Markers));
    std::printf("%4s %10s %10s %10s   Lumetra log lines read at\n", "run", "Lumetra", "plain", "baseline");
    for (int run = 1; run <= runs; ++run) {
        LumetraRun l;
        double p = -1.0;
        if (run % 2) {
            l = runLumetra(lumetra, environment, watch);
            p = runPlain(plain, server, environment);
        } else {
            p = runPlain(plain, server, environment);
            l = runLumetra(lumetra, environment, watch);
        }
        double base = -1.0;
        if (!baseline.isEmpty()) {
            base = runLumetra(baseline, environment, watch).drawn;
            if (base > 0)
                baselineTimes.push_back(base);
        }
        if (l.drawn < 0)
            ++withoutTrace;
        std::printf("%4d %9.3fs %9.3fs %9.3fs ", run, l.drawn, p, base);
        for (size_t i = 0; i < std::size(Markers); ++i)
            std::printf(" %s %.3f;", Markers[i].label, l.markers[i]);
        std::printf("\n");
        std::fflush(stdout);
        if (l.drawn > 0)
            lumetraTimes.push_back(l.drawn);
        if (p > 0)
            plainTimes.push_back(p);
        for (size_t i = 0; i < std::size(Markers); ++i)
            if (l.markers[i] > 0)
                markerTimes[i].push_back(l.markers[i]);
    }
    std::printf("Exec to four traces drawn, %d alternated runs:\n", runs);
    printSpread("Lumetra", lumetraTimes, GoalSeconds);
    printSpread("plain Qt + QCustomPlot", plainTimes);
    printSpread("baseline tree", baselineTimes);
    for (size_t i = 0; i < std::size(Markers); ++i)
        printSpread(Markers[i].label, markerTimes[i]);
    if (withoutTrace > 0)
        std::printf("FAILED: %d of %d runs of Lumetra drew no trace\n", withoutTrace, runs);
    return withoutTrace > 0 || lumetraTimes.empty() || plainTimes.empty() ? 1 : 0;
}
