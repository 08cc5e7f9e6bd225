/*
 * Checks headless launching on two levels: the argument parsers and the instance guard are called
 * in this process, while the other tests run the program through LumetraProcess, each with its own
 * HeadlessTree, and judge it by exit code, output and control socket. A test that needs a running
 * program calls startHeadless() first and talks to the socket only after it succeeds. The exit
 * codes expected throughout are 0 for success, 2 for refused arguments, 3 when an instance is
 * already running and 4 when there is none to stop.
 */
#include <QtTest>

#include "headlesstree.h"

#include "runtime/programentry.h"
#include "runtime/singleinstanceguard.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

constexpr int kStartMs = 60000;
// Looked up word for word in the program's output, so a change to the text there has to be
// repeated here.
const QString DeviceMessage = QStringLiteral("Device selection is available in GUI mode through System > Connect.");

// Starts the headless program and waits until it serves its control socket.
bool startHeadless(HeadlessTree &tree, LumetraProcess &process, const QStringList &extra = {})
{
    // The settings have to be in place before the process starts, as they carry the port chosen
    // for this run.
    if (!tree.writeSettings(HeadlessTree::freePort()))
        return false;
    process.start(QStringList{QStringLiteral("--no-gui")} + extra);
    return process.waitForOutput(QStringLiteral("[SCPI_FORWARD] headless_started"), kStartMs);
}

// Sends one request and collects the reply until the peer disconnects or ten seconds pass;
// `disconnected` tells the caller which of the two ended it. A failed connection returns a marker
// text, because an empty reply is a valid result that one test expects.
QByteArray exchange(const QString &socketPath, const QByteArray &request, bool *disconnected = nullptr)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray reply;
    QDeadlineTimer deadline(10000);
    while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        // Short waits let the loop recheck the connection and the deadline; they also drive the
        // socket, as no event loop runs here.
        socket.waitForReadyRead(100);
        reply += socket.readAll();
    }
    // Picks up bytes that were still buffered when the connection closed.
    reply += socket.readAll();
    if (disconnected)
        *disconnected = socket.state() != QLocalSocket::ConnectedState;
    return reply;
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first, to
// supply the rows for the test of the same name.
class TestHeadless : public QObject
{
    Q_OBJECT
private slots:
    void launchMode_data();
    void launchMode();
    void knownArgumentsOnly();
    void helpAndUsage_data();
    void helpAndUsage();
    void deviceOptionsRefused_data();
    void deviceOptionsRefused();
    void stopClientWithoutRuntime();
    void controlSocketShutdownInOrder();
    void secondInstanceAndStopClient();
    void singleInstanceGuard();
};

void TestHeadless::launchMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("headless");
    QTest::addColumn<bool>("stop");
    QTest::newRow("gui") << QStringList{"prog", "--client-log"} << false << false;
    QTest::newRow("headless") << QStringList{"prog", "--no-gui"} << true << false;
    // Both flags are expected to be true: the parser reports the two options independently.
    QTest::newRow("stop wins over no-gui") << QStringList{"prog", "--no-gui", "--stop-no-gui"} << true << true;
    QTest::newRow("exact match only") << QStringList{"prog", "--No-Gui", "--no-gui=1"} << false << false;
}

void TestHeadless::launchMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, headless);
    QFETCH(bool, stop);
    // Owns the bytes that argv points into, so it must outlive the call. It is filled completely
    // before the first pointer is taken, so no element moves afterwards.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    for (QByteArray &b : storage)
        argv.push_back(b.data());
    const LaunchMode mode = preParseLaunchMode(int(argv.size()), argv.data());
    QCOMPARE(mode.headless, headless);
    QCOMPARE(mode.stopHeadless, stop);
}

void TestHeadless::knownArgumentsOnly()
{
    // Here "--device" consumes "--no-gui" as its value and "--update-marker" consumes "m", while
    // "stray" follows no option that takes a value and is ignored.
    QStringList ignored;
    const QStringList kept = knownProgramArguments(
        {"prog", "--bogus", "--device", "--no-gui", "-platform", "--update-marker", "m", "stray"}, &ignored);
    // A value option takes the next argument whatever it looks like.
    QCOMPARE(kept, (QStringList{"prog", "--device", "--no-gui", "--update-marker", "m"}));
    QCOMPARE(ignored, (QStringList{"--bogus", "-platform", "stray"}));
}

void TestHeadless::helpAndUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--stop-no-gui";
    QTest::newRow("help lists device options") << QStringList{"--help"} << 0 << "--device <serial>";
    // A stop request with no runtime would exit with 4, so 2 shows that the arguments are checked
    // before the request is made.
    QTest::newRow("missing value") << QStringList{"--stop-no-gui", "--update-marker"} << 2
                                   << "Missing value after '--update-marker'";
}

void TestHeadless::helpAndUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QCOMPARE(lumetra.run(arguments), exitCode);
    QVERIFY2(lumetra.output().contains(output), qPrintable(lumetra.output()));
}

void TestHeadless::deviceOptionsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("device") << QStringList{"--no-gui", "--device", "X"};
    QTest::newRow("device driver") << QStringList{"--device-driver", "Corvane Z38", "--no-gui"};
    // Even without its value the option must give the device message, as it does in the other
    // rows.
    QTest::newRow("device as last argument") << QStringList{"--no-gui", "--device"};
}

void TestHeadless::deviceOptionsRefused()
{
    QFETCH(QStringList, arguments);
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QCOMPARE(lumetra.run(arguments), 2);
    QVERIFY2(lumetra.output().contains(DeviceMessage), qPrintable(lumetra.output()));
    // Refused before any registration: no instance folders appear.
    QVERIFY(!QFileInfo::exists(tree.root() + QStringLiteral("/home/.local/share/Lumetra")));
}

void TestHeadless::stopClientWithoutRuntime()
{
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    // Finding nothing to stop is told by the exit code alone; the client prints nothing.
    QCOMPARE(lumetra.run({"--stop-no-gui"}), 4);
    QCOMPARE(lumetra.output(), QString());
}

void TestHeadless::controlSocketShutdownInOrder()
{
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess lumetra(tree);
    QVERIFY2(startHeadless(tree, lumetra), qPrintable(lumetra.output()));
    // Waits for the device connection, so that the shutdown below starts from a fully running
    // program.
    QVERIFY2(lumetra.waitForOutput(QStringLiteral("[Connect] headless device connection up")),
             qPrintable(lumetra.output()));
    const QString socket = tree.controlSocketPath();

    // A megabyte without a line end is refused and the connection dropped...
    bool dropped = false;
    // 1 << 20 is 1048576 bytes, far above the limit of 4096. `dropped` proves that the peer closed
    // the connection, since an empty reply could also come from the deadline running out.
    QCOMPARE(exchange(socket, QByteArray(1 << 20, 'S'), &dropped), QByteArray());
    QVERIFY(dropped);
    QVERIFY(lumetra.waitForOutput(QStringLiteral("control request exceeds 4096 bytes")));
    // ...and the runtime keeps serving: only the exact line shuts down.
    QCOMPARE(exchange(socket, "SHUTDOWN\r\n"), QByteArray("ERROR\n"));
    // Case matters, just as the CR before the LF did above.
    QCOMPARE(exchange(socket, "shutdown\n"), QByteArray("ERROR\n"));
    QCOMPARE(lumetra.process().state(), QProcess::Running);

    // A request in pieces is answered once its line end is there.
    {
        QLocalSocket client;
        client.connectToServer(socket);
        QVERIFY(client.waitForConnected(5000));
        client.write("SHUT");
        QVERIFY(client.waitForBytesWritten(5000));
        // The silence shows that "SHUT" is held back as an unfinished line and not answered with
        // ERROR.
        QVERIFY(!client.waitForReadyRead(300));
        client.write("DOWN\n");
        QByteArray reply;
        QDeadlineTimer deadline(10000);
        // The reply may come in pieces too, so reading goes on until its LF and does not depend on
        // a disconnect.
        while (!reply.contains('\n') && !deadline.hasExpired()) {
            client.waitForReadyRead(100);
            reply += client.readAll();
        }
        QCOMPARE(reply, QByteArray("ACK\n"));
    }
    QVERIFY(lumetra.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(lumetra.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(lumetra.exitCode(), 0);

    // Thermal control first, then the worker, then the measurement server.
    const QString out = lumetra.output();
    const QStringList order{"step=thermal_control_stopped", "step=worker_stopping", "step=worker_stopped",
                            "step=server_stopped", "[SCPI_FORWARD] headless_stopped"};
    // Starting at -1 makes a missing step fail as well: indexOf() then returns -1, which is never
    // greater than `at`.
    int at = -1;
    for (const QString &step : order) {
        const int next = out.indexOf(step);
        QVERIFY2(next > at, qPrintable(step + QStringLiteral(" out of order:\n") + out));
        at = next;
    }
    QVERIFY(out.contains(QStringLiteral("forwarding is not available")));
    QVERIFY(!out.contains(QStringLiteral("headless_shutdown_timeout")));
    // The socket name is free again.
    QVERIFY(!QFileInfo::exists(socket));
}

void TestHeadless::secondInstanceAndStopClient()
{
    HeadlessTree tree;
    QVERIFY2(tree.isValid(), qPrintable(tree.error()));
    LumetraProcess first(tree);
    QVERIFY2(startHeadless(tree, first), qPrintable(first.output()));

    LumetraProcess second(tree);
    // It shares the tree with `first`, so it meets the instance that is already running.
    QCOMPARE(second.run({"--no-gui"}), 3);
    // Past the guard, the control socket still answers.
    LumetraProcess third(tree);
    // Both refusals exit with 3, so only the message shows that this one came from the control
    // socket and not from the guard.
    QCOMPARE(third.run({"--no-gui", "--no-single-instance"}), 3);
    QVERIFY2(third.output().contains(QStringLiteral("NoGUI control endpoint is already in use.")),
             qPrintable(third.output()));

    LumetraProcess stop(tree);
    // With both options given the stop request wins; a launch would have been refused with 3.
    QCOMPARE(stop.run({"--stop-no-gui", "--no-gui"}), 0);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);

    LumetraProcess again(tree);
    // The 4 confirms that no endpoint is left behind to answer a stop request.
    QCOMPARE(again.run({"--stop-no-gui"}), 4);
}

void TestHeadless::singleInstanceGuard()
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    // Set before the first guard exists, so that its lock file lands in the temporary folder and
    // not in the user's home.
    qputenv("HOME", home.path().toLocal8Bit());
    // The key is also the name of the local socket, so the process id keeps parallel test runs
    // apart.
    const QString key = QStringLiteral("lumetra-test-guard-%1").arg(QCoreApplication::applicationPid());
    {
        SingleInstanceGuard holder(key);
        QVERIFY(!holder.isAnotherInstanceRunning(100));
        QVERIFY(!holder.isAnotherInstanceRunning(100)); // asking again keeps the lock
        QVERIFY(QFileInfo::exists(holder.lockPath()));
        QVERIFY(holder.lockPath().startsWith(home.path()));
        // Both guards live in one process, so the lock has to belong to the guard object and not
        // to the process.
        SingleInstanceGuard other(key);
        QVERIFY(other.isAnotherInstanceRunning(100));

        // Whatever a client sends reaches the holder unchanged.
        QSignalSpy received(&holder, &SingleInstanceGuard::messageReceived);
        QLocalSocket client;
        client.connectToServer(key);
        QVERIFY(client.waitForConnected(5000));
        client.write("raise\x01");
        QVERIFY(client.waitForBytesWritten(5000));
        QVERIFY(received.wait(5000));
        QCOMPARE(received.constFirst().constFirst().toByteArray(), QByteArray("raise\x01"));
    }
    {
        // Released with its holder: the next one takes it, and its lock file is gone.
        SingleInstanceGuard next(key);
        QVERIFY(!next.isAnotherInstanceRunning(100));
    }
    qputenv("HOME", savedHome);
}

// Creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
