/*
 * Runs the main window against a simulated instrument and checks that it becomes usable again
 * after its server process is killed, the device is switched, its own thread is held or a sweep
 * stalls. Most tests start in openWindow, which selects the device, starts the server process,
 * shows the window and turns forwarding on at the port kept in m_forwardingPort; the tests then
 * query that port as an outside client would. The stalled sweep is tested on a fixture server
 * instead, because it has to be told to stall. Waits on the window's thread keep the event loop
 * running, except in the test that blocks it on purpose.
 */
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "lookwalk.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/titlebar.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "scpiforward/scpiforwardingdialog.h"
#include "scpiforward/scpiforwardingserver.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "windowstartup.h"
#include "windowtestsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <thread>

namespace {

// The device list in switchRestoresForwarding spells this name out again inside its JSON, so the
// two have to change together.
const QString Driver = QStringLiteral("Corvane Z38");
// What an outside client may wait for after a crash, from the kill to a real answer.
constexpr int RecoveryBudgetMs = 10000;

quint16 freePort()
{
    // Port 0 lets the system pick an unused port. The server object closes on return, which leaves
    // the number free for the window's own listener.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A client of the forwarding port that keeps the window's event loop running while it waits, as
// the coordinator and the worker's signals need it.
class ForwardingClient
{
public:
    explicit ForwardingClient(quint16 port) : m_port(port) {}

    // The first reply line to line, empty when none came in time or the port is closed.
    QByteArray query(const QByteArray &line, int timeoutMs)
    {
        // One deadline covers both connecting and waiting for the reply, so time spent on the
        // connection is taken off the time left for the answer.
        const QDeadlineTimer deadline(timeoutMs);
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            // Drops a socket still closing or half open from an earlier query, so that
            // connectToHost starts from the unconnected state.
            m_socket.abort();
            m_socket.connectToHost(QHostAddress::LocalHost, m_port);
            // A refused connection falls back to the unconnected state and ends this loop at once,
            // so a closed port gives an empty reply without using up the timeout.
            while (m_socket.state() != QAbstractSocket::ConnectedState &&
                   m_socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
                QTest::qWait(5);
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return QByteArray();
        }
        // Throws away input already received, such as a late reply to a query that timed out,
        // which would otherwise be read as the answer to this line.
        m_socket.readAll();
        m_socket.write(line + '\n');
        while (!m_socket.canReadLine() && m_socket.state() == QAbstractSocket::ConnectedState &&
               !deadline.hasExpired())
            QTest::qWait(5);
        // A full line that arrived just before the peer closed the connection is still returned; a
        // partial line counts as no reply.
        return m_socket.canReadLine() ? m_socket.readLine().trimmed() : QByteArray();
    }

    // Milliseconds until *IDN? is answered by the instrument, -1 when not within the budget.
    qint64 timeToAnswer(const QElapsedTimer &since, int budgetMs)
    {
        while (since.elapsed() < budgetMs) {
            // The identification reply has comma-separated fields, so a comma tells the
            // instrument's answer from the forwarding port's not-ready reply and from an empty
            // one.
            if (query("*IDN?", 1000).contains(','))
                return since.elapsed();
            QTest::qWait(50);
        }
        return -1;
    }

private:
    quint16 m_port;
    QTcpSocket m_socket;
};

const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("window-recovery"));

// The window with the floating notification drawn where it shows over it.
void saveGrabWithNotification(QWidget *window, const QString &name)
{
    // Grabbing a widget renders only itself and its children. The notification floats at a global
    // position of its own, so it is painted in afterwards at that place mapped into the window.
    QImage image = window->grab().toImage();
    Controls::NotificationMessage *note = Controls::NotificationMessage::instance();
    if (note->isVisible()) {
        QPainter painter(&image);
        painter.drawPixmap(window->mapFromGlobal(note->pos()), note->grab());
    }
    // QImage::save does not create missing folders.
    QDir().mkpath(GrabFolder);
    image.save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// SIGKILL cannot be caught, so the server ends without any cleanup, as in a crash. The check for a
// positive pid matters because kill() takes 0 and negative numbers as process groups, and 0 would
// hit the test itself.
bool killServer(ExternalProcessManager *manager)
{
    const qint64 pid = manager->serverPid();
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase first, cleanup after
// every test and cleanupTestCase last. A slot ending in _data fills the table for the test of the
// same name.
class WindowRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void forwardingListensAfterACrash();
    void crashesAtRandomKeepTheWindowLive();
    void switchRestoresForwarding();
    void forwardingServedWhileTheWindowIsBusy();
    void givenUpSweepIsSaidAndContinueRunsIt_data();
    void givenUpSweepIsSaidAndContinueRunsIt();

private:
    // A window on the simulated instrument whose forwarding listener is on.
    std::unique_ptr<MainWindow> openWindow(const QString &serial);
    QTemporaryDir m_root;
    // Stays 0 until openWindow picks a port; each call replaces it, so clients have to be made
    // after the window.
    quint16 m_forwardingPort = 0;
};

void WindowRecoveryTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
}

void WindowRecoveryTest::cleanupTestCase()
{
    InstanceContext::releaseAll();
}

// Also runs after a failed test. A failing QVERIFY leaves its test at once, so the device list set
// by switchRestoresForwarding has to be removed here and not at the end of that test.
void WindowRecoveryTest::cleanup()
{
    qunsetenv("TESSORAD_SIM_DEVICES");
    InstanceContext::switchDevice(QString(), QString());
}

// Returns null after logging the reason, and callers check for it. QVERIFY cannot be used here
// because it returns without a value.
std::unique_ptr<MainWindow> WindowRecoveryTest::openWindow(const QString &serial)
{
    QString error;
    // The device is selected first and the settings file prepared after it; a failed switch skips
    // the settings step, and error then holds the text of the step that failed.
    if (!InstanceContext::switchDevice(serial, Driver, &error) ||
        !initializeSettingsFile(QCoreApplication::applicationDirPath(), defaultSettingsResourcePath(),
                                &error)) {
        qWarning() << error;
        return nullptr;
    }
    auto manager = std::make_unique<ExternalProcessManager>();
    // The identity is given before the server is started, and is read back from the context that
    // switchDevice has just set.
    manager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    if (!manager->startServer(QStringLiteral("127.0.0.1"), 19542, 500)) {
        qWarning() << manager->lastError();
        return nullptr;
    }
    auto window = std::make_unique<MainWindow>(manager, true);
    window->show();
    // Starts from the window's present configuration, so only the two fields set below change.
    ScpiForwardingConfig config = window->forwardingConfig();
    config.Enabled = true;
    m_forwardingPort = freePort();
    config.ListenPort = m_forwardingPort;
    // Emitting the dialog's signal hands the configuration to the window as if it came from the
    // dialog, without opening it.
    emit window->forwardingDialog()->configurationChanged(config);
    return window;
}

void WindowRecoveryTest::forwardingListensAfterACrash()
{
    std::unique_ptr<MainWindow> window = openWindow(QStringLiteral("SIM0001"));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
    QCOMPARE(window->forwardingServer()->listeningPort(), m_forwardingPort);
    ForwardingClient client(m_forwardingPort);
    QVERIFY(client.query("*IDN?", 10000).contains(','));

    // Both spies have to exist before the kill, or a signal sent early in the recovery would be
    // missed.
    QSignalSpy switched(window.get(), &MainWindow::deviceSwitchFinished);
    QSignalSpy recovered(window->processManager(), &ExternalProcessManager::serverRecoveryFinished);
    QElapsedTimer sinceKill;
    QVERIFY(killServer(window->processManager()));
    sinceKill.start();
    // Through the whole outage the port stays open and answers (not ready, then the instrument),
    // and the window restarts the server instead of switching to the same instrument again.
    qint64 answered = -1;
    while (answered < 0 && sinceKill.elapsed() < RecoveryBudgetMs) {
        const QByteArray reply = client.query("*IDN?", 6000);
        QVERIFY2(!reply.isEmpty(), "the forwarding port stopped answering");
        // A comma alone does not end the loop: the manager must also have reported its recovery
        // finished. This also guarantees that recovered has an entry when its last one is read
        // below.
        if (reply.contains(',') && !recovered.isEmpty())
            answered = sinceKill.elapsed();
        // Checked on every turn, since a device switch that began and ended during the outage
        // would not show in a single check at the end.
        QCOMPARE(window->switchState(), 0);
        QTest::qWait(50);
    }
    QVERIFY2(answered >= 0, "no answer from the instrument in time");
    QVERIFY(recovered.last().at(0).toBool());
    QCOMPARE(window->forwardingServer()->listeningPort(), m_forwardingPort);
    // Longer than a device-menu refresh and a switch would take.
    QTest::qWait(4000);
    QVERIFY(switched.isEmpty());
    QVERIFY(client.query("*IDN?", 5000).contains(','));
}

void WindowRecoveryTest::crashesAtRandomKeepTheWindowLive()
{
    std::unique_ptr<MainWindow> window = openWindow(QStringLiteral("SIM0001"));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
    ExternalProcessManager *manager = window->processManager();
    ForwardingClient client(m_forwardingPort);
    QVERIFY(client.query("*IDN?", 10000).contains(','));
    QSignalSpy frames(window->configurator(), &VnaAsyncConfigurator::streamingFrameAvailable);
    // Seeded anew on each run, so the kills fall at different moments every time.
    QRandomGenerator random(QRandomGenerator::global()->generate());

    qint64 slowest = 0;
    // A failed check inside this lambda returns only from the lambda, so every caller has to test
    // currentTestFailed() before going on.
    const auto expectLive = [&](const QElapsedTimer &sinceKill, const char *what) {
        const qint64 answered = client.timeToAnswer(sinceKill, RecoveryBudgetMs);
        QVERIFY2(answered >= 0, what);
        slowest = qMax(slowest, answered);
        // Frames counted so far may date from before the kill; after clearing, three new ones are
        // needed to show that the sweep is running again.
        frames.clear();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 3, 15000);
    };

    // Twice within a second of a restart: the second kill meets a server still starting.
    {
        const qint64 first = manager->serverPid();
        QVERIFY(killServer(manager));
        // A positive pid is not enough, as the manager may still report the killed process; it has
        // to differ from the first one.
        QTRY_VERIFY_WITH_TIMEOUT(manager->serverPid() > 0 && manager->serverPid() != first, 30000);
        QTest::qWait(int(random.bounded(1000)));
        QVERIFY(killServer(manager));
        QElapsedTimer sinceKill;
        sinceKill.start();
        expectLive(sinceKill, "no answer after a kill right after a restart");
        if (QTest::currentTestFailed())
            return;
    }

    // Kills at random moments, some while a forwarded query is on its way.
    for (int round = 0; round < 20; ++round) {
        QTest::qWait(int(random.bounded(2000)));
        QElapsedTimer sinceKill;
        // Even rounds kill an idle connection, odd rounds kill with a query under way, which makes
        // ten of each.
        if (round % 2 == 0) {
            QVERIFY(killServer(manager));
            sinceKill.start();
        } else {
            QTcpSocket inFlight;
            inFlight.connectToHost(QHostAddress::LocalHost, m_forwardingPort);
            // A refused connection is accepted too, because this socket only has to put a query on
            // its way; its reply is never read.
            QTRY_VERIFY(inFlight.state() == QAbstractSocket::ConnectedState ||
                        inFlight.state() == QAbstractSocket::UnconnectedState);
            inFlight.write(":VNA:ACQ:POINTS?\n");
            // Waits 0 to 19 ms with the event loop running, which lets the socket send the query
            // before the kill.
            QTest::qWait(int(random.bounded(20)));
            QVERIFY(killServer(manager));
            sinceKill.start();
        }
        expectLive(sinceKill, qPrintable(QStringLiteral("no answer after kill %1").arg(round + 1)));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window->switchState(), 0);
    }
    QVERIFY(window->configurator()->isConnected());
    qInfo("slowest recovery: %lld ms", slowest);
}

void WindowRecoveryTest::switchRestoresForwarding()
{
    // Has to be set before openWindow, so that both instruments are known when the first one is
    // selected. cleanup() removes it.
    qputenv("TESSORAD_SIM_DEVICES",
            R"([{"serial": "SIM0001", "driver": "Corvane Z38", "model": "Z38 sim", "online": true},
                {"serial": "SIM0002", "driver": "Corvane Z38", "model": "Z38 sim", "online": true}])");
    std::unique_ptr<MainWindow> window = openWindow(QStringLiteral("SIM0001"));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
    QCOMPARE(window->forwardingServer()->listeningPort(), m_forwardingPort);

    QSignalSpy finished(window.get(), &MainWindow::deviceSwitchFinished);
    window->connectToDevice(QStringLiteral("SIM0002"), Driver);
    QVERIFY(finished.wait(60000));
    QVERIFY(finished.first().at(0).toBool());
    QCOMPARE(window->forwardingServer()->listeningPort(), m_forwardingPort);
    ForwardingClient client(m_forwardingPort);
    QElapsedTimer since;
    since.start();
    QVERIFY(client.timeToAnswer(since, 30000) >= 0);
    // The serial number shows that the port now leads to the second instrument; an answer alone
    // could have come from the first.
    QVERIFY(client.query("*IDN?", 5000).contains("SIM0002"));
}

// A window busy drawing (here: its thread held outright) still answers a client of its forwarding
// port: the listener does not share the window's thread.
void WindowRecoveryTest::forwardingServedWhileTheWindowIsBusy()
{
    std::unique_ptr<MainWindow> window = openWindow(QStringLiteral("SIM0001"));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
    QCOMPARE(window->forwardingServer()->listeningPort(), m_forwardingPort);
    const quint16 port = m_forwardingPort;
    // The flags order the two threads: the client sets warmed once its first phase is over, this
    // thread sets held when it stops running events, and the client sets done when its replies are
    // in.
    std::atomic<bool> warmed{false};
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    // Not locked: only the client thread writes to it, and this thread reads it after join().
    QList<QByteArray> replies;
    std::thread client([&] {
        RawScpiClient raw;
        QElapsedTimer since;
        since.start();
        // Until the instrument itself answers, with the window's thread free.
        while (since.elapsed() < 30000 &&
               !(raw.isConnected() || raw.connectTo(QStringLiteral("127.0.0.1"), port)))
            std::this_thread::yield();
        // Shares the 30 s limit with connecting. When the time runs out warmed is set all the
        // same, so the 40 s wait on the window's side outlasts this phase.
        while (since.elapsed() < 30000 && !raw.query("*IDN?", 2000).contains(','))
            std::this_thread::yield();
        warmed = true;
        while (!held)
            std::this_thread::yield();
        for (const QByteArray line : {"*IDN?", ":VNA:ACQ:POINTS?", "*OPC?"})
            replies << raw.query(line, 15000);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(warmed, 40000);
    // The window's thread runs no event from here until the client has its replies (or gives up).
    held = true;
    QElapsedTimer holding;
    holding.start();
    // Three queries of at most 15 s each take 45 s, so the client gives up before this 60 s limit
    // is reached.
    while (!done && holding.elapsed() < 60000)
        std::this_thread::yield();
    client.join();
    QVERIFY(done);
    QCOMPARE(replies.size(), 3);
    QVERIFY2(replies.at(0).contains(','), replies.at(0).constData());
    // toInt() gives 0 for an empty or non-numeric reply, so an error text fails here as well.
    QVERIFY2(replies.at(1).toInt() > 0, replies.at(1).constData());
    QCOMPARE(replies.at(2), QByteArray("1"));
}

void WindowRecoveryTest::givenUpSweepIsSaidAndContinueRunsIt_data()
{
    // Supplies the language and theme columns that the test fetches; the whole test, with a fresh
    // server and window, runs once per row.
    addLanguageThemeRows();
}

// A continuous sweep that three recovery RUNs did not bring back is stopped with a word on
// screen, in the interface's language, and Continue shows it stopped; pressed, it runs again.
void WindowRecoveryTest::givenUpSweepIsSaidAndContinueRunsIt()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    const RowLook look(language, theme);
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The instrument's waits at a tenth, ratios kept.
    std::unique_ptr<MainWindow> window = showWindowOn(server, QStringLiteral("SIM0001"), [](MainWindow *w) {
        // Starts from the timings in force, so those not set here keep their values.
        AcquisitionTimings timings = w->configurator()->acquisitionTimings();
        timings.recoveryStopConfirmMs = 75;
        timings.recoveryConfirmWindowMs = 200;
        timings.recoveryBackoffMs = {100, 200, 400};
        timings.stallTimeoutBaseMs = 400;
        timings.stallTimeoutMinMs = 600;
        timings.stallTimeoutMaxMs = 12000;
        w->configurator()->setAcquisitionTimings(timings);
    });
    QVERIFY(window);
    VnaAsyncConfigurator *cfg = window->configurator();
    auto *run = window->titleBar()->findChild<QPushButton *>(QStringLiteral("btnContinue"));
    QVERIFY(run);
    // Asks both the configurator and the button, so the sweep counts as running only when the
    // window shows it as well.
    auto sweeping = [&] {
        return cfg->isAcquisitionRunning() && run->property("continuousRunning").toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(cfg->isConnected() && sweeping(), 60000);
    // Sweeps seen moving, so that a stall is one.
    const quint64 frames = cfg->streamingFrameSequence().first;
    // Needs at least six frames beyond the count just taken.
    QTRY_VERIFY_WITH_TIMEOUT(cfg->streamingFrameSequence().first > frames + 5, 60000);

    Controls::NotificationMessage *note = Controls::NotificationMessage::instance();
    // The notification is a single shared instance, so its duration is kept here and put back
    // after the grab.
    const int duration = note->durationMs();
    note->setDurationMs(600000); // long enough to be grabbed
    QSignalSpy shown(note, &Controls::NotificationMessage::messageShown);
    QCOMPARE(server.control("SET sweep.stall ON"), QByteArray("OK"));
    const QString failed =
        QCoreApplication::translate("VnaAsyncConfigurator", "Continuous sweep automatic recovery failed.");
    // Guards the translation itself: the text must differ from the English source in a Chinese row
    // and equal it otherwise. Without this, a missing translation would go unnoticed, as the
    // message and the expected text would both be English.
    QCOMPARE(look.chinese(), failed != QLatin1String("Continuous sweep automatic recovery failed."));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().first().toString() == failed, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!cfg->isAcquisitionRunning() && !run->property("continuousRunning").toBool(),
                             60000);
    QVERIFY(note->isVisible());
    QCOMPARE(note->shownText(), Controls::NotificationMessage::displayText(failed));
    saveGrabWithNotification(window.get(), QStringLiteral("sweep-given-up-") + look.suffix());
    note->setDurationMs(duration);

    // The stall is lifted before the click, or the restarted sweep would get stuck again.
    QCOMPARE(server.control("UNSET sweep.stall"), QByteArray("OK"));
    QTest::mouseClick(run, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(sweeping(), 60000);
    const quint64 after = cfg->streamingFrameSequence().first;
    QTRY_VERIFY_WITH_TIMEOUT(cfg->streamingFrameSequence().first > after + 5, 60000);
    // The spy has been listening since before the stall, so one message in all means that neither
    // the recovery attempts nor the restart put up another.
    QCOMPARE(shown.count(), 1);
    window.reset();
}

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(WindowRecoveryTest)
#include "tst_windowrecovery.moc"
