#include "presentation/theme/thememanager.h"
#include "runtime/instancecontext.h"
#include "testchildprocess.h"
#include "testpaths.h"
#include "virtualdisplay.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLockFile>
#include <QPixmap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("mainwindow"));
constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 900;

// The X server the program and this test share.
VirtualDisplay *virtualDisplay = nullptr;

bool near(QRgb a, const QColor &b, int tolerance)
{
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance &&
           qAbs(qBlue(a) - b.blue()) <= tolerance;
}

// Width of the plot layout: up to the tool column, whose buttons are the first light pixels
// right of the middle on the row of its first button (its width follows the captions' language).
int layoutWidth = 1045;

void detectLayoutWidth(const QImage &picture)
{
    const int y = 65;
    for (int x = ScreenWidth / 2; x < picture.width(); ++x) {
        const QRgb p = picture.pixel(x, y);
        if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) {
            layoutWidth = x - 4;
            return;
        }
    }
}

// The insides of the four plots (2 x 2 below the title bar, left of the tool column), short of
// the axis labels and legends, which carry the trace colours as well.
QVector<QRect> plotInsides()
{
    const QRect layout(0, 50, layoutWidth, 800);
    QVector<QRect> insides;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) {
            const QRect cell(layout.x() + column * layout.width() / 2, layout.y() + row * layout.height() / 2,
                             layout.width() / 2, layout.height() / 2);
            // The right third of a plot is its trace legend, whose rows carry the trace colours.
            insides << cell.adjusted(80, 25, -(cell.width() / 3 + 30), -60);
        }
    return insides;
}

int traceColourPixels(const QImage &picture, const QVector<QColor> &palette)
{
    int count = 0;
    for (const QRect &area : plotInsides())
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x)
                for (const QColor &colour : palette)
                    if (near(line[x], colour, 24)) {
                        ++count;
                        break;
                    }
        }
    return count;
}

// Trace pixels in the top band (the passband's height) of the transmission plot (top right),
// for the middle of the span and for its two edges.
struct TopBand
{
    int middle = 0;
    int edges = 0;
};

TopBand transmissionTopBand(const QImage &picture, const QVector<QColor> &palette)
{
    const QRect inside = plotInsides().at(1);
    TopBand band;
    for (int y = inside.top(); y < inside.top() + inside.height() * 15 / 100; ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            bool trace = false;
            for (const QColor &colour : palette)
                trace = trace || near(picture.pixel(x, y), colour, 24);
            if (!trace)
                continue;
            const double at = double(x - inside.left()) / inside.width();
            if (at > 0.25 && at < 0.55)
                ++band.middle;
            else if (at < 0.1 || at > 0.9)
                ++band.edges;
        }
    return band;
}

QImage screenPicture()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// One start of the installed window in a private home, drawn off screen; its output (the
// server's too) is collected as it comes.
struct WindowRun
{
    TestChildProcess process;
    QByteArray output;

    void start(const QString &home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("TMPDIR"), home);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(TestPaths::installTree() + QStringLiteral("/bin/Lumetra"),
                      {QStringLiteral("--device"), QStringLiteral("SIM0001"),
                       QStringLiteral("--device-driver"), QStringLiteral("Corvane Z38")});
    }

    bool waitFor(const QByteArray &fragment, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!output.contains(fragment)) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
                output += process.readAll();
                return output.contains(fragment);
            }
            process.waitForReadyRead(100);
            output += process.readAll();
        }
        return true;
    }

    ~WindowRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

QByteArray forwardedIdentity(QTcpSocket &client)
{
    client.write("*IDN?\n");
    QDeadlineTimer deadline(30000);
    while (!client.canReadLine() && !deadline.hasExpired())
        client.waitForReadyRead(200);
    return client.readLine().trimmed();
}

class GuiProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void liveTracesInTheWindow();
    void stoppedBySignalAndStartedAgainAtOnce();
    void stoppedBySignalWhileStarting();
    void refusedStartEndsOnSignal();
};

void GuiProgramTest::liveTracesInTheWindow()
{
    if (!virtualDisplay || virtualDisplay->display.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no virtual X display: %1")
                             .arg(virtualDisplay ? virtualDisplay->error : QString())));
    QDir().mkpath(GrabFolder);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString tree = TestPaths::installTree();
    TestChildProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("DISPLAY"), virtualDisplay->display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TMPDIR"), home.path());
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(tree + QStringLiteral("/bin/Lumetra"), QStringList());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    auto cleanup = qScopeGuard([&program]() {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
            program.waitForFinished(5000);
        }
    });

    // The server's own line names its control port.
    QByteArray output;
    quint16 controlPort = 0;
    const QRegularExpression listening(
        QStringLiteral("Tessorad listening on 127\\.0\\.0\\.1:\\d+ control (\\d+)"));
    QElapsedTimer clock;
    clock.start();
    while (controlPort == 0 && clock.elapsed() < 60000 && program.state() == QProcess::Running) {
        program.waitForReadyRead(200);
        output += program.readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch())
            controlPort = quint16(match.captured(1).toUInt());
    }
    QVERIFY2(controlPort != 0, output.constData());

    QCoreApplication::instance()->setProperty("vnaApplicationDirPath", tree + QStringLiteral("/bin"));
    const QVector<QColor> palette = Controls::ThemeManager::instance()->getTracePalette();
    QVERIFY(!palette.isEmpty());

    // Live data: the filter's passband shows in the transmission plot (the middle of the span
    // reaches the top band, its edges do not), with trace colours in all plots. The splash's own
    // curve lies below that band, so only the real trace can satisfy it.
    QImage before;
    const auto bandPassShown = [&]() {
        program.readAll();
        before = screenPicture();
        detectLayoutWidth(before);
        const TopBand passband = transmissionTopBand(before, palette);
        return passband.middle > 20 && passband.edges == 0 && traceColourPixels(before, palette) > 400;
    };
    QTRY_VERIFY_WITH_TIMEOUT(bandPassShown(), 90000);
    before.save(GrabFolder + QStringLiteral("/program-bandpass.png"));

    QTcpSocket control;
    control.connectToHost(QStringLiteral("127.0.0.1"), controlPort);
    QVERIFY(control.waitForConnected(5000));
    control.write("SET dut THROUGH\n");
    QVERIFY(control.waitForReadyRead(5000));
    QVERIFY(control.readLine().startsWith("OK"));

    // A through passes everything: the wait is for the transmission trace running along the top
    // edge to edge (its thin line leaves some ten pixels of exact colour in the two edge strips),
    // not for any change of the screen.
    QImage after;
    const bool throughShown = QTest::qWaitFor(
        [&]() {
            program.readAll();
            after = screenPicture();
            return transmissionTopBand(after, palette).edges > 10;
        },
        90000);
    after.save(GrabFolder + QStringLiteral("/program-through.png"));
    QVERIFY2(throughShown, qPrintable(QStringLiteral("top band edges %1, layout width %2")
                                          .arg(transmissionTopBand(after, palette).edges)
                                          .arg(layoutWidth)));
    QVERIFY(traceColourPixels(after, palette) > 400);
}

// A forwarding port for the window: free now, and outside both the kernel's range of outgoing
// ports (a connection of anything else on the machine could take it before the window listens)
// and the range the port registry hands out (a copy in another test's home would pick the same).
static quint16 freeForwardingPort()
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const quint16 port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

// A desktop session or a service manager ends the window with SIGTERM: it stops as a confirmed
// exit does, the worker before the server, and a copy started again at once, while the first is
// still stopping, waits for its instrument and keeps the server it starts while it forwards.
void GuiProgramTest::stoppedBySignalAndStartedAgainAtOnce()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const quint16 forwardingPort = freeForwardingPort();
    QVERIFY(forwardingPort != 0);
    const QString profile = home.filePath(
        QStringLiteral(".local/share/Lumetra/multi-instance/devices/") +
        InstanceContext::profileKeyFor(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38")));
    QVERIFY(QDir().mkpath(profile));
    {
        QSettings settings(profile + QStringLiteral("/settings.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ScpiForwarding/Enabled"), true);
        settings.setValue(QStringLiteral("ScpiForwarding/ListenPort"), forwardingPort);
    }

    auto window = std::make_unique<WindowRun>();
    window->start(home.path());
    for (int run = 1; run <= 2; ++run) {
        QVERIFY2(window->waitFor("SCPI server connected:", 90000), window->output.constData());
        QVERIFY2(!window->output.contains("[SCPI_FORWARD] listen_failed"), window->output.constData());
        // The listener is up before the worker connects; the connection waits only for the kernel.
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), forwardingPort);
        QVERIFY2(client.waitForConnected(30000), qPrintable(client.errorString()));
        QVERIFY2(forwardedIdentity(client).contains("SIM0001"), window->output.constData());
        // The lost server showed a moment after the first forwarded answer, once the start-up
        // reads were done; the session asks again after them.
        QVERIFY2(window->waitFor("[FactoryCal] recovery disposition", 60000), window->output.constData());
        QVERIFY2(forwardedIdentity(client).contains("SIM0001"), window->output.constData());

        const pid_t pid = pid_t(window->process.processId());
        QCOMPARE(::kill(pid, SIGTERM), 0);
        // Started again at once: the new copy finds the instrument still held by the stopping one,
        // which is held in the middle of its stop until the new copy is seen waiting for it.
        std::unique_ptr<WindowRun> next;
        if (run == 1) {
            QVERIFY2(window->waitFor("[ClientLog] stop requested by signal 15", 60000),
                     window->output.constData());
            QCOMPARE(::kill(pid, SIGSTOP), 0);
            next = std::make_unique<WindowRun>();
            next->start(home.path());
            const bool waits =
                next->waitFor("[Startup] The device profile is held by a copy that is stopping", 90000);
            QCOMPARE(::kill(pid, SIGCONT), 0);
            QVERIFY2(waits, next->output.constData());
        }
        QVERIFY2(window->process.waitForFinished(60000), window->output.constData());
        window->output += window->process.readAll();
        const QString out = QString::fromUtf8(window->output);
        QCOMPARE(window->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window->process.exitCode(), 0);
        const int stopAsked = out.indexOf(QStringLiteral("[ClientLog] stop requested by signal 15"));
        const int serverEnded = out.indexOf(
            QStringLiteral("[Launch] owner closed the ownership channel; no SCPI client left; exiting"));
        QVERIFY2(stopAsked >= 0 && serverEnded > stopAsked, qPrintable(out.right(3000)));
        QVERIFY2(out.count(QStringLiteral("Started owned Tessorad")) == 1, qPrintable(out.right(3000)));
        QVERIFY2(!out.contains(QStringLiteral("connection lost")),
                 qPrintable(QStringLiteral("run %1\n").arg(run) + out));
        if (next)
            window = std::move(next);
    }
}

// A start refused because another copy holds the instrument tells so and then still ends on a
// stop signal; it does not sit in its message box.
void GuiProgramTest::refusedStartEndsOnSignal()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString profile = home.filePath(
        QStringLiteral(".local/share/Lumetra/multi-instance/devices/") +
        InstanceContext::profileKeyFor(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38")));
    QVERIFY(QDir().mkpath(profile));
    // This process stands for the running copy that holds the instrument.
    QLockFile holder(profile + QStringLiteral("/profile.lock"));
    QVERIFY(holder.tryLock(0));
    WindowRun window;
    window.start(home.path());
    QVERIFY2(window.waitFor("[Startup] Start refused: The selected device profile is already in use.", 90000),
             window.output.constData());
    QCOMPARE(::kill(pid_t(window.process.processId()), SIGTERM), 0);
    QVERIFY2(window.process.waitForFinished(30000), window.output.constData());
    QCOMPARE(window.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.process.exitCode(), 2);
}

// A stop asked while the server starts, before there is a window to close, is not lost.
void GuiProgramTest::stoppedBySignalWhileStarting()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    WindowRun window;
    window.start(home.path());
    QVERIFY2(window.waitFor("[Startup] Started owned Tessorad", 90000), window.output.constData());
    QCOMPARE(::kill(pid_t(window.process.processId()), SIGTERM), 0);
    QVERIFY2(window.process.waitForFinished(60000), window.output.constData());
    window.output += window.process.readAll();
    QCOMPARE(window.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.process.exitCode(), 0);
    QVERIFY2(window.output.contains("[Launch] owner closed the ownership channel"),
             window.output.constData());
}

int main(int argc, char *argv[])
{
    VirtualDisplay display;
    virtualDisplay = &display;
    if (display.start(ScreenWidth, ScreenHeight)) {
        qputenv("DISPLAY", display.display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QGuiApplication app(argc, argv);
    GuiProgramTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_guiprogram.moc"
