/*
 * Drives ExternalProcessManager and device discovery against the real Tessorad program, a shell
 * script that plays a misbehaving server, and in-process TCP peers with fixed replies. The program
 * path override and the environment are shared by the whole process, so init() resets them before
 * each test. initTestCase() sets up an instance context for the simulated instrument, and with it
 * the manager launches in device mode. The legacy tests release that context to reach the launch
 * by host and port, so they have to stay last; Qt Test runs slots in the order they are declared.
 * Crashes are made with SIGKILL, and results are read from signal spies.
 */
#include "runtime/devicediscovery.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "scpitestpeer.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// The default list of the simulated server holds this serial (see discoveryRun), and the fake
// ready files must repeat it to pass the identity check.
const QString simSerial = QStringLiteral("SIM0001");
const QString simDriver = QStringLiteral("Corvane Z38");
// A wait ends as soon as its signal or condition arrives, so this long limit is used up only when
// something has failed.
constexpr int generousMs = 30000;

// A stand-in server: writes FAKE_READY as its ready file (through a rename, as a real one must),
// exits at once, ignores terminate, or just sits there, as FAKE_MODE says.
const char fakeServerScript[] = R"(#!/bin/sh
ready=""
if [ -n "$FAKE_ARGS_FILE" ]; then
  { printf '%s\n' "$@"; printf 'admin=%s\n' "$TESSORAD_ENABLE_SCPI_ADMIN"; } > "$FAKE_ARGS_FILE"
fi
while [ $# -gt 0 ]; do
  if [ "$1" = "--ready-file" ]; then ready="$2"; fi
  shift
done
case "$FAKE_MODE" in
  exit) exit 3 ;;
  write) printf '%s' "$FAKE_READY" > "$ready.part" && mv "$ready.part" "$ready" ;;
  stubborn) trap '' TERM; while :; do sleep 1; done ;;
esac
exec sleep 120
)";

// The port goes in unquoted, so a caller can send it as a number of odd form: "-5" gives
// "port":-5. The serial and driver are not escaped and must hold no quotes or backslashes.
QByteArray readyJson(const QByteArray &port, const QString &serial, const QString &driver)
{
    return "{\"ready\":true,\"port\":" + port + ",\"serial\":\"" + serial.toUtf8() + "\",\"driver\":\"" +
           driver.toUtf8() + "\"}";
}
} // namespace

// The private slots are run by Qt Test. A slot ending in _data fills the table for the slot of the
// same name, which then runs once per row, with init() called before each row.
class TestServerManager : public QObject
{
    Q_OBJECT

private:
    // Root of the instance context's files, kept apart from m_tools, which holds the script and
    // the argument lists it writes down. Both folders are deleted with this object.
    QTemporaryDir m_root;
    QTemporaryDir m_tools;
    QString m_fakeServer;

    // A child takes its environment when it starts, so this changes the servers launched
    // afterwards and not one already running; the recovery tests use that to swap in a failing
    // replacement. The mode "sleep" matches no case in the script and falls through to its final
    // sleep of 120 seconds.
    void useFakeServer(const QByteArray &mode, const QByteArray &ready = QByteArray())
    {
        qputenv("FAKE_MODE", mode);
        qputenv("FAKE_READY", ready);
        setServerProgramPathOverride(m_fakeServer);
    }

    // Short waits so failures show within a test's time; the real server still has ample time.
    static void shorten(ExternalProcessManager &manager)
    {
        manager.stopGraceMs = 200;
        manager.stopEscalationMs = 200;
        manager.watchdogIntervalMs = 50;
        manager.recoveryRetryBaseMs = 100;
        // plannedStopEndsTheRetries counts on this limit: with at most 400 ms between tries, its
        // wait of 1000 ms would show at least two of them.
        manager.recoveryRetryMaxMs = 400;
    }

    // A manager with short waits for the simulated instrument, and spies on its ready report and
    // on the restarts its watchdog begins and ends.
    struct WatchedManager
    {
        // The member initialisers below run before this body, so the spies are already connected
        // when the identity is set.
        WatchedManager()
        {
            shorten(manager);
            manager.setDeviceIdentity(simSerial, simDriver);
        }
        // Declared ahead of the spies, because members are initialised in declaration order and
        // each spy connects to this object.
        ExternalProcessManager manager;
        QSignalSpy finished{&manager, &ExternalProcessManager::serverReadyFinished};
        QSignalSpy recoveryStarted{&manager, &ExternalProcessManager::serverRecoveryStarted};
        QSignalSpy recovered{&manager, &ExternalProcessManager::serverRecoveryFinished};
    };

private slots:
    // When a check fails here, Qt Test skips the test functions, so a missing server program is
    // reported once, with its path, and not as a long run of timeouts.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(m_tools.isValid());
        QVERIFY2(QFileInfo(TestPaths::tessoradExecutable()).isExecutable(),
                 qPrintable(TestPaths::tessoradExecutable()));
        m_fakeServer = m_tools.filePath(QStringLiteral("fake-server"));
        QFile script(m_fakeServer);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(fakeServerScript);
        // Closing writes out the buffered text; the script must be complete on disk before a
        // launch.
        script.close();
        // A newly created file has no execute permission, and without it the script could not be
        // started as a program.
        QVERIFY(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Set ahead of initialize(), so that the instance is set up under the temporary root and
        // not under the default one.
        InstanceContext::setRootDirectoryOverride(m_root.path());
        QString error;
        QVERIFY2(InstanceContext::initialize(simSerial, simDriver, &error), qPrintable(error));
    }

    // Undoes what an earlier test or row left behind, even one that stopped at a failed check.
    // FAKE_ARGS_FILE is left to the tests that set it.
    void init()
    {
        setServerProgramPathOverride(TestPaths::tessoradExecutable());
        qunsetenv("FAKE_MODE");
        qunsetenv("FAKE_READY");
        qunsetenv("TESSORAD_SIM_DEVICES");
    }

    // The context is released while the temporary root is still in force; the override goes last.
    void cleanupTestCase()
    {
        setServerProgramPathOverride(QString());
        InstanceContext::releaseAll();
        InstanceContext::setRootDirectoryOverride(QString());
    }

    // With the override cleared, the program is looked for next to the folder of the running
    // program: for a test binary in /x/tests, cleanPath() turns /x/tests/../server into /x/server.
    void defaultProgramPathLiesBesideTheProgramFolder()
    {
        setServerProgramPathOverride(QString());
        // A failed QCOMPARE returns from the function at once, so the override is put back by a
        // guard and not by a last statement.
        const auto restore =
            qScopeGuard([] { setServerProgramPathOverride(TestPaths::tessoradExecutable()); });
        const QString serverDir =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../server"));
        QCOMPARE(serverWorkingDirectory(), serverDir);
        QCOMPARE(QFileInfo(serverProgramPath()).absolutePath(), serverDir);
        // Just the start of the name is compared, which leaves room for a file extension.
        QVERIFY(QFileInfo(serverProgramPath()).fileName().startsWith(QLatin1String("Tessorad")));
        QCOMPARE(discoveryArguments(), QStringList{QStringLiteral("--list-devices-json")});
    }

    // Both lists are compared whole and in order, so an added or moved option has to be changed
    // here too. A device launch starts with the same options as the plain one, and port 0 is
    // passed on as "0" and not left out.
    void launchArgumentLists()
    {
        QCOMPARE(ExternalProcessManager::launchArguments(19542, true),
                 (QStringList{"--lumetra-launch", "--no-gui", "--port", "19542"}));
        QCOMPARE(ExternalProcessManager::deviceLaunchArguments(
                     "SN", "drv", 0, "s.ini", "/rt", "/rt/temp/r.json", "lumetra-owner-x", "/fc", true),
                 (QStringList{"--lumetra-launch", "--no-gui", "--port", "0", "--device", "SN",
                              "--device-driver", "drv", "--settings-file", "s.ini", "--instance-dir", "/rt",
                              "--ready-file", "/rt/temp/r.json", "--owner-socket", "lumetra-owner-x",
                              "--factory-calibration-dir", "/fc"}));
    }

    // Half an identity leaves the manager out of device mode and sets an error; a full pair given
    // afterwards is accepted and clears that error. Blanks around the values do not get in the
    // way.
    void deviceIdentityMustComeInPairs()
    {
        ExternalProcessManager manager;
        manager.setDeviceIdentity(QStringLiteral(" SN-1 "), QString());
        QVERIFY(!manager.isDeviceMode());
        QCOMPARE(manager.lastError(), QStringLiteral("Device serial and driver must be supplied together."));
        manager.setDeviceIdentity(QStringLiteral(" SN-1 "), QStringLiteral(" drv "));
        QVERIFY(manager.isDeviceMode());
        QVERIFY(manager.lastError().isEmpty());
    }

    // Calls prepareLaunch() without starting a process, to see which names it picks and which
    // files it removes. The ready file and the owner socket of one launch share an id. A second
    // call must pick new names and delete the former ready file, so that an old report cannot be
    // taken for the new server's.
    void eachLaunchHasItsOwnChannelAndClearsLeftovers()
    {
        ExternalProcessManager manager;
        manager.setDeviceIdentity(simSerial, simDriver);
        QDir fc(InstanceContext::factoryCalibrationDirectory());
        QVERIFY(fc.mkpath(QStringLiteral(".")));
        // Exchange files an earlier server may have left in the factory calibration folder.
        // keep.json fits none of these names and must survive, which shows that the folder is not
        // simply emptied.
        const QStringList stale{"device-info.json", "request-1.json", "working-a.json", "result-b.json"};
        for (const QString &name : stale + QStringList{"keep.json"}) {
            // Opening for writing is enough to create the file; it is closed at the end of the
            // loop body.
            QFile file(fc.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        QVERIFY2(manager.prepareLaunch(0), qPrintable(manager.lastError()));
        const QString firstReady = manager.readyFilePath();
        const QString firstSocket = manager.ownerSocketName();
        // Lower-case hexadecimal groups without braces. The pattern is not anchored, so it finds
        // the id in the middle of the file name, and the comparisons below build the full names
        // from it again.
        const QRegularExpression uuid(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
        const QString id = uuid.match(QFileInfo(firstReady).fileName()).captured();
        QVERIFY(!id.isEmpty());
        QCOMPARE(firstReady, QDir(InstanceContext::instanceRuntimeDirectory())
                                 .filePath(QStringLiteral("temp/server-ready-%1.json").arg(id)));
        QCOMPARE(firstSocket, QStringLiteral("lumetra-owner-%1").arg(id));
        for (const QString &name : stale)
            QVERIFY2(!fc.exists(name), qPrintable(name));
        QVERIFY(fc.exists(QStringLiteral("keep.json")));

        // Stands for a server that has already reported, so that the second prepareLaunch() has a
        // file to delete.
        QFile ready(firstReady);
        QVERIFY(ready.open(QIODevice::WriteOnly));
        ready.close();
        QVERIFY(manager.prepareLaunch(0));
        QVERIFY(manager.readyFilePath() != firstReady);
        QVERIFY(manager.ownerSocketName() != firstSocket);
        QVERIFY(!QFile::exists(firstReady));
    }

    // beginConnect() returns true even though the program does not exist: that only means the
    // attempt was accepted. The failure follows as serverReadyFinished(false, message).
    void missingProgramIsReported()
    {
        setServerProgramPathOverride(m_tools.filePath(QStringLiteral("no-such-server")));
        ExternalProcessManager manager;
        QSignalSpy finished(&manager, &ExternalProcessManager::serverReadyFinished);
        manager.setDeviceIdentity(simSerial, simDriver);
        QVERIFY(manager.beginConnect());
        // wait() sees only emissions made while it runs, so the manager must report from the event
        // loop; a signal sent from inside beginConnect() would let this wait time out.
        QVERIFY(finished.wait(generousMs));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(),
                 QStringLiteral("Server program was not found: %1").arg(serverProgramPath()));
        QVERIFY(!manager.isOperationInProgress());
    }

    // A row gives the script's mode, the text of its ready file and the message to expect.
    // prefixOnly marks messages that end in a detail this table does not fix.
    void failedStartsEndWithTheirReason_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("ready");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("prefixOnly");
        // A report that matches the selected device. The truncated and oversized rows are made
        // from it, so it is the cut or the added length that makes them fail.
        const QByteArray ok = readyJson("4000", simSerial, simDriver);
        QTest::newRow("exits") << QByteArray("exit") << QByteArray()
                               << "Server exited before reporting readiness." << false;
        QTest::newRow("not ready, no reason") << QByteArray("write") << QByteArray("{\"ready\":false}")
                                              << "Server failed to open the selected device." << false;
        QTest::newRow("not ready, reason")
            << QByteArray("write") << QByteArray("{\"ready\":false,\"error\":\"Device busy\"}")
            << "Device busy" << false;
        // An empty reason is handed on unchanged; the default text of the row "not ready, no
        // reason" is for reports without an error key.
        QTest::newRow("not ready, empty reason")
            << QByteArray("write") << QByteArray("{\"ready\":false,\"error\":\"\"}") << "" << false;
        // The text "true" is not the JSON value true. This report also lacks a serial and a
        // driver, yet the open failure is what gets reported, so the ready flag is judged before
        // the identity.
        QTest::newRow("ready as text")
            << QByteArray("write") << QByteArray("{\"ready\":\"true\",\"port\":4000}")
            << "Server failed to open the selected device." << false;
        const QString mismatch = QStringLiteral("Server ready identity does not match the selected device.");
        // 0 and 65536 lie just outside 1 to 65535, the ports a client can connect to. A bad port
        // is reported with the same message as a wrong serial or driver.
        QTest::newRow("port 0") << QByteArray("write") << readyJson("0", simSerial, simDriver) << mismatch
                                << false;
        QTest::newRow("port 65536") << QByteArray("write") << readyJson("65536", simSerial, simDriver)
                                    << mismatch << false;
        QTest::newRow("port negative")
            << QByteArray("write") << readyJson("-5", simSerial, simDriver) << mismatch << false;
        // JSON numbers may have a fraction, so 4000.5 has to be refused and not cut down to 4000.
        QTest::newRow("port fraction")
            << QByteArray("write") << readyJson("4000.5", simSerial, simDriver) << mismatch << false;
        // sim0001 against SIM0001: the serial is compared with regard to case.
        QTest::newRow("serial case") << QByteArray("write")
                                     << readyJson("4000", simSerial.toLower(), simDriver) << mismatch
                                     << false;
        QTest::newRow("other driver")
            << QByteArray("write") << readyJson("4000", simSerial, "tcp") << mismatch << false;
        const QString invalid = QStringLiteral("Server ready file is invalid: ");
        // The script moves its finished file into place, so an empty ready file is a final,
        // invalid report and not one still being written.
        QTest::newRow("empty file") << QByteArray("write") << QByteArray() << invalid << true;
        QTest::newRow("truncated") << QByteArray("write") << ok.left(ok.size() / 2) << invalid << true;
        QTest::newRow("array") << QByteArray("write") << QByteArray("[]") << invalid << true;
        // Blanks after the closing brace are valid JSON, so this report would parse; it is refused
        // for its size.
        QTest::newRow("oversized") << QByteArray("write") << (ok + QByteArray(70000, ' ')) << invalid << true;
        // The script writes a correct report but opens no connection to the owner socket.
        // beginConnect() needs both, so the attempt ends by timeout.
        QTest::newRow("valid, never connects")
            << QByteArray("write") << ok << "Timed out waiting for the selected device Server." << false;
    }

    // In each of these cases the reason is reported once, and by then the child is gone, the
    // operation is over and the ready file's name is cleared. serverStopped stays silent, as no
    // stop was asked for.
    void failedStartsEndWithTheirReason()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, ready);
        QFETCH(QString, message);
        QFETCH(bool, prefixOnly);
        useFakeServer(mode, ready);
        ExternalProcessManager manager;
        shorten(manager);
        // Only the row that waits for the channel in vain needs to give up early.
        if (message.startsWith(QLatin1String("Timed out")))
            manager.readyTimeoutMs = 1500;
        manager.setDeviceIdentity(simSerial, simDriver);
        QSignalSpy finished(&manager, &ExternalProcessManager::serverReadyFinished);
        QSignalSpy stopped(&manager, &ExternalProcessManager::serverStopped);
        QVERIFY(manager.beginConnect());
        QVERIFY(finished.wait(generousMs));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        const QString actual = finished.at(0).at(1).toString();
        // The detail after the prefix is left open but has to be there: a message equal to the
        // bare prefix fails the size check.
        if (prefixOnly)
            QVERIFY2(actual.startsWith(message) && actual.size() > message.size(), qPrintable(actual));
        else
            QCOMPARE(actual, message);
        QVERIFY(!manager.isManagedServerRunning());
        QVERIFY(!manager.isOperationInProgress());
        QVERIFY(manager.readyFilePath().isEmpty());
        QCOMPARE(stopped.count(), 0);
    }

    // The kind of start that times out under beginConnect() succeeds here, because startServer()
    // is content with the ready file and does not wait for the owner socket. The reported port
    // 4711 takes the place of the 19542 passed in.
    void blockingStartNeedsNoOwnershipConnection()
    {
        useFakeServer("write", readyJson("4711", simSerial, simDriver));
        ExternalProcessManager manager;
        shorten(manager);
        // startServer() blocks and runs this callback while it waits. How often depends on timing,
        // so the test asks for one call or more.
        int ticks = 0;
        QVERIFY2(manager.startServer(QStringLiteral("127.0.0.1"), 19542, 500, [&ticks] { ++ticks; }),
                 qPrintable(manager.lastError()));
        QCOMPARE(manager.serverPort(), quint16(4711));
        QVERIFY(ticks > 0);
        QVERIFY(manager.isManagedServerRunning());
        manager.stopServer();
        QVERIFY(!manager.isManagedServerRunning());
    }

    // The sleeping child dies from the first terminate signal. The stubborn one ignores it, so the
    // manager has to go on to a kill, which a process cannot ignore.
    void cancelWhileWaitingForReadiness_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("obeys terminate") << QByteArray("sleep");
        QTest::newRow("ignores terminate") << QByteArray("stubborn");
    }

    // Both signals are written to one list because their order matters: the cancelled attempt is
    // reported first, and serverStopped comes after it.
    void cancelWhileWaitingForReadiness()
    {
        QFETCH(QByteArray, mode);
        useFakeServer(mode);
        ExternalProcessManager manager;
        shorten(manager);
        manager.setDeviceIdentity(simSerial, simDriver);
        QStringList order;
        connect(&manager, &ExternalProcessManager::serverReadyFinished, this,
                [&order](bool ok, const QString &message) {
                    // arg() turns the bool into a number, so false gives the "ready 0" in the
                    // expected text.
                    order << QStringLiteral("ready %1 %2").arg(ok).arg(message);
                });
        connect(&manager, &ExternalProcessManager::serverStopped, this,
                [&order] { order << QStringLiteral("stopped"); });
        QVERIFY(manager.beginConnect());
        // A second request is refused while the first is under way and must not disturb it; the
        // cancel below still ends the first one.
        QVERIFY(!manager.beginConnect());
        QCOMPARE(manager.lastError(), QStringLiteral("Stop the current Server operation before connecting."));
        // Cancelling before this state could come too early for a running child, and then the two
        // rows would not differ.
        QTRY_COMPARE_WITH_TIMEOUT(manager.operationState(), ExternalProcessManager::WaitingReady, generousMs);
        manager.cancelConnect();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, generousMs);
        QCOMPARE(order, (QStringList{"ready 0 Server connection was cancelled.", "stopped"}));
        QVERIFY(!manager.isManagedServerRunning());
    }

    // Unlike the script, the real server connects to the owner socket, so a queued start can
    // succeed. Success comes with an empty message, and the ready file stays in place while the
    // server runs.
    void deviceLaunchBecomesReadyAndEndsWithItsChannel()
    {
        ExternalProcessManager manager;
        shorten(manager);
        manager.setDeviceIdentity(simSerial, simDriver);
        QSignalSpy finished(&manager, &ExternalProcessManager::serverReadyFinished);
        QVERIFY(manager.beginConnect());
        QVERIFY(finished.wait(generousMs));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY(finished.at(0).at(1).toString().isEmpty());
        const quint16 port = manager.serverPort();
        QVERIFY(port != 0);
        QVERIFY(QFile::exists(manager.readyFilePath()));
        QVERIFY(manager.probeServer(QStringLiteral("127.0.0.1"), port, 5000));

        // The server lives only as long as our end of the ownership channel.
        manager.clearOwnerChannel();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isManagedServerRunning(), generousMs);
    }

    // Once readiness has been reported, cancelConnect() is a plain stop: serverStopped arrives,
    // and no second serverReadyFinished takes the first result back.
    void cancelAfterReadinessOnlyStops()
    {
        ExternalProcessManager manager;
        shorten(manager);
        manager.setDeviceIdentity(simSerial, simDriver);
        QSignalSpy finished(&manager, &ExternalProcessManager::serverReadyFinished);
        QSignalSpy stopped(&manager, &ExternalProcessManager::serverStopped);
        QVERIFY(manager.beginConnect());
        QVERIFY(finished.wait(generousMs));
        // Copied before the cancel, because the manager may clear the name while it stops, and the
        // test still has to check that the file itself is gone.
        const QString readyFile = manager.readyFilePath();
        manager.cancelConnect();
        QVERIFY(stopped.wait(generousMs));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!manager.isManagedServerRunning());
        QVERIFY(!QFile::exists(readyFile));
    }

    // No identity is set here, yet the manager ends up in device mode: it takes the serial and
    // driver from the instance context.
    void blockingDeviceStartAgainstServer()
    {
        ExternalProcessManager manager;
        shorten(manager);
        QVERIFY2(manager.startServer(QStringLiteral("127.0.0.1"), 19542, 500),
                 qPrintable(manager.lastError()));
        QVERIFY(manager.isDeviceMode());
        QVERIFY(manager.serverPort() != 0);
        QVERIFY(manager.probeServer(QStringLiteral("127.0.0.1"), manager.serverPort(), 5000));
        // A second launch while ours runs changes nothing.
        const QString readyFile = manager.readyFilePath();
        QVERIFY(!manager.startServer(QStringLiteral("127.0.0.1"), 19542, 500));
        QCOMPARE(manager.lastError(), QStringLiteral("Managed Server process is already running."));
        QVERIFY(manager.isManagedServerRunning());
        // Preparing a launch picks a new name and deletes the old ready file, so these checks show
        // that the second start was turned down before that step.
        QCOMPARE(manager.readyFilePath(), readyFile);
        QVERIFY(QFile::exists(readyFile));
        manager.stopServer();
        QVERIFY(!manager.isManagedServerRunning());
    }

    // A replacement must come back on the same port, with a new process behind it, so that the
    // endpoint already in use stays valid.
    void watchdogRestartKeepsThePort()
    {
        WatchedManager f;
        QVERIFY(f.manager.beginConnect());
        QVERIFY(f.finished.wait(generousMs));
        QVERIFY(f.finished.at(0).at(0).toBool());
        const quint16 port = f.manager.serverPort();
        // The recovery tests give the manager the endpoint in use before they kill the server; the
        // replacement is then expected on this port.
        f.manager.setServerEndpoint(QStringLiteral("127.0.0.1"), port);

        const qint64 oldPid = f.manager.serverPid();
        // kill() with pid 0 would signal the test's own process group, so the pid is checked
        // first.
        QVERIFY(oldPid > 0);
        QCOMPARE(::kill(pid_t(oldPid), SIGKILL), 0);
        QVERIFY(f.recovered.wait(generousMs));
        QCOMPARE(f.recoveryStarted.count(), 1);
        QCOMPARE(f.recovered.at(0).at(0).toBool(), true);
        QCOMPARE(f.recovered.at(0).at(1).toString(), QStringLiteral("SCPI server restarted successfully."));
        QCOMPARE(f.manager.serverPort(), port);
        // A new pid shows that a second process was started and that the answer below does not
        // come from the old one.
        QVERIFY(f.manager.serverPid() != oldPid);
        QVERIFY(f.manager.probeServer(QStringLiteral("127.0.0.1"), port, 5000));

        // Planned stops switch the watchdog off first: a dead server then stays dead.
        f.manager.stopHealthMonitoring();
        QCOMPARE(::kill(pid_t(f.manager.serverPid()), SIGKILL), 0);
        // The exit is noticed through the event loop, which this macro keeps running while it
        // polls.
        QTRY_VERIFY_WITH_TIMEOUT(!f.manager.isManagedServerRunning(), generousMs);
        // Ten watchdog intervals of 50 ms fit into this wait, so a watchdog still at work would
        // have begun a restart by now.
        QVERIFY(!f.recovered.wait(500));
        QCOMPARE(f.recoveryStarted.count(), 1);
    }

    // A failed restart is reported through serverRecoveryFinished, with the reason taken from the
    // replacement's ready file. serverReadyFinished keeps its single emission from the first
    // start, so a listener waiting for the connection gets no second result.
    void failedRecoveryIsReported()
    {
        WatchedManager f;
        QVERIFY(f.manager.beginConnect());
        QVERIFY(f.finished.wait(generousMs));
        f.manager.setServerEndpoint(QStringLiteral("127.0.0.1"), f.manager.serverPort());
        // The replacement cannot open the instrument.
        useFakeServer("write", "{\"ready\":false,\"error\":\"Device vanished\"}");
        // The real server has been running until now; the script takes over with the launch that
        // follows this kill.
        QCOMPARE(::kill(pid_t(f.manager.serverPid()), SIGKILL), 0);
        QVERIFY(f.recovered.wait(generousMs));
        QCOMPARE(f.recovered.at(0).at(0).toBool(), false);
        QCOMPARE(f.recovered.at(0).at(1).toString(), QStringLiteral("Device vanished"));
        QCOMPARE(f.finished.count(), 1);
        QVERIFY(!f.manager.isManagedServerRunning());
    }

    // isRecoveryPending() is false at the start, turns true after the crash, stays true between
    // failed tries and is cleared by the first restart that succeeds.
    void failedRecoveryIsRetriedUntilTheServerIsBack()
    {
        WatchedManager f;
        QVERIFY(f.manager.beginConnect());
        QVERIFY(f.finished.wait(generousMs));
        const quint16 port = f.manager.serverPort();
        f.manager.setServerEndpoint(QStringLiteral("127.0.0.1"), port);
        QVERIFY(!f.manager.isRecoveryPending());

        // Replacements that die at once, as a server crashing again right after its restart.
        useFakeServer("exit");
        QCOMPARE(::kill(pid_t(f.manager.serverPid()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.manager.isRecoveryPending(), generousMs);
        // Two results mean that a failed try was followed by another one without help. There may
        // be more by the time the count is read, as the back-off starts at 100 ms.
        QTRY_VERIFY_WITH_TIMEOUT(f.recovered.count() >= 2, generousMs);
        QCOMPARE(f.recovered.at(0).at(0).toBool(), false);
        QCOMPARE(f.recovered.at(0).at(1).toString(),
                 QStringLiteral("Server exited before reporting readiness."));
        QVERIFY(f.manager.isRecoveryPending());

        // Once a server can start again, the next try brings it back on its port.
        setServerProgramPathOverride(TestPaths::tessoradExecutable());
        // The last result is read and not the first: earlier failures stay in the list, and a try
        // begun with the script may still add one after the switch.
        QTRY_VERIFY_WITH_TIMEOUT(!f.recovered.isEmpty() && f.recovered.last().at(0).toBool(), generousMs);
        // At least two failed tries and the successful one.
        QVERIFY(f.recoveryStarted.count() >= 3);
        QCOMPARE(f.manager.serverPort(), port);
        QVERIFY(f.manager.probeServer(QStringLiteral("127.0.0.1"), port, 5000));
        QVERIFY(!f.manager.isRecoveryPending());
        QCOMPARE(f.finished.count(), 1);
    }

    // Stopping the monitoring right after a failed try catches the manager with the next try
    // already due. That try has to be dropped too, not just the regular checks.
    void plannedStopEndsTheRetries()
    {
        WatchedManager f;
        QVERIFY(f.manager.beginConnect());
        QVERIFY(f.finished.wait(generousMs));
        f.manager.setServerEndpoint(QStringLiteral("127.0.0.1"), f.manager.serverPort());
        useFakeServer("exit");
        QCOMPARE(::kill(pid_t(f.manager.serverPid()), SIGKILL), 0);
        QVERIFY(f.recovered.wait(generousMs));
        f.manager.stopHealthMonitoring();
        // Counted after the stop, so tries begun before it are included and the later comparison
        // shows new ones alone.
        const int tries = f.recoveryStarted.count();
        QVERIFY(!f.manager.isRecoveryPending());
        QTest::qWait(1000); // several back-offs of this manager: no try may follow
        QCOMPARE(f.recoveryStarted.count(), tries);
        QVERIFY(!f.manager.isManagedServerRunning());
    }

    // Replies to the identity query, and whether they count as a live server. A busy notice does;
    // otherwise the maker and, for one maker, the model decide.
    void probeAcceptsOnlyLiveServers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("busy crlf") << QByteArray("SERVER_BUSY\r\n") << true;
        // A line break ends the word SERVER_BUSY, whatever follows it. In the next two rows X and
        // 1 continue the word, and it no longer matches.
        QTest::newRow("busy twice") << QByteArray("SERVER_BUSY\nSERVER_BUSY\n") << true;
        QTest::newRow("busy then letter") << QByteArray("SERVER_BUSYX\n") << false;
        QTest::newRow("busy then digit") << QByteArray("SERVER_BUSY1\n") << false;
        QTest::newRow("tessorad") << QByteArray("Tessorad,RQ-14,SIM0001,1.0\n") << true;
        // Nothing has to follow the comma, but the comma itself is needed, as the next row shows.
        QTest::newRow("tessorad prefix only") << QByteArray("Tessorad,\n") << true;
        QTest::newRow("tessorad without comma") << QByteArray("Tessorad RQ-14\n") << false;
        // Blanks before the reply are skipped. For this maker the model counts as well: RQ-14 and
        // TL-22 pass, XX-1 does not.
        QTest::newRow("rq-14") << QByteArray("  Corvane,RQ-14,1234\n") << true;
        QTest::newRow("tl-22") << QByteArray("Corvane,TL-22,99\n") << true;
        QTest::newRow("other corvane") << QByteArray("Corvane,XX-1,1\n") << false;
        QTest::newRow("other maker") << QByteArray("Acme,VNA,1\n") << false;
    }

    // Probing needs no launched server, so a bare manager will do. The peer's record shows that
    // the probe sends *IDN? once and nothing more, whether the reply is accepted or not.
    void probeAcceptsOnlyLiveServers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        ScpiTestPeer peer;
        peer.setLineScript({reply}, false);
        ExternalProcessManager manager;
        QCOMPARE(manager.probeServer(QStringLiteral("127.0.0.1"), peer.port(), 5000), accepted);
        QCOMPARE(peer.lines(), QByteArrayList{"*IDN?"});
    }

    // The peer has no reply to send, so the probe has to give up by its own limit of 300 ms.
    void probeOfSilentPeerFails()
    {
        ScpiTestPeer peer;
        peer.setLineScript({}, false);
        ExternalProcessManager manager;
        QVERIFY(!manager.probeServer(QStringLiteral("127.0.0.1"), peer.port(), 300));
    }

    // A window is hidden only if both process and title match. Case and the blanks around the
    // title are ignored, and "measurement" and "measurements" are both taken.
    void calibrationProgressWindows_data()
    {
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("singular") << "Tessorad.exe"
                                  << "Taking calibration measurement..." << true;
        QTest::newRow("plural, case, blanks") << "TESSORAD.EXE"
                                              << "  taking CALIBRATION measurements...  " << true;
        QTest::newRow("other process") << "Other.exe"
                                       << "Taking calibration measurement..." << false;
        QTest::newRow("other title") << "Tessorad.exe"
                                     << "Calibration" << false;
    }

    void calibrationProgressWindows()
    {
        QFETCH(QString, process);
        QFETCH(QString, title);
        QFETCH(bool, hidden);
        QCOMPARE(ExternalProcessManager::isCalibrationProgressWindow(process, title), hidden);
    }

    // --- discovery ---

    void discoveryOutput_data()
    {
        // An empty detail stands for success, so the table has no column for the ok flag.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QStringList>("serials");
        const QString invalid = QStringLiteral("The Server returned an invalid device list.");
        QTest::newRow("not json") << QByteArray("garbage") << 0 << invalid << QStringList();
        QTest::newRow("array") << QByteArray("[]") << 0 << invalid << QStringList();
        QTest::newRow("devices object") << QByteArray("{\"devices\":{}}") << 0 << invalid << QStringList();
        QTest::newRow("devices missing") << QByteArray("{}") << 0 << invalid << QStringList();
        // The list is well formed, but the exit code still makes the run a failure; the general
        // text is used because the output gives no reason.
        QTest::newRow("exit 1 no error")
            << QByteArray("{\"devices\":[]}") << 1 << "Server discovery failed." << QStringList();
        // A reason in the output makes the run fail even with exit code 0.
        QTest::newRow("error text") << QByteArray("{\"error\":\"USB gone\",\"devices\":[]}") << 0
                                    << "USB gone" << QStringList();
        QTest::newRow("empty error is fine")
            << QByteArray("{\"error\":\"\",\"devices\":[{\"serial\":\"A\",\"driver\":\"d\"}]}") << 0
            << QString() << QStringList{"A"};
        // Bad entries are dropped one at a time and do not spoil the list: the blank serial, the
        // missing driver and the bare number go, while " C " is trimmed and kept as "C".
        QTest::newRow("blank and missing fields skipped")
            << QByteArray("{\"devices\":[{\"serial\":\"  \",\"driver\":\"d\"},{\"serial\":\"B\"},1,"
                          "{\"serial\":\" C \",\"driver\":\" d \"}]}")
            << 0 << QString() << QStringList{"C"};
    }

    void discoveryOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(QString, detail);
        QFETCH(QStringList, serials);
        const DeviceDiscoveryResult result = parseDiscoveryOutput(output, exitCode);
        QCOMPARE(result.ok, detail.isEmpty());
        QCOMPARE(result.detail, detail);
        // These failures share one title and differ in the detail; a timeout has a title of its
        // own, see discoveryTimesOut.
        if (!result.ok)
            QCOMPARE(result.title, QStringLiteral("Unable to discover devices"));
        QStringList actual;
        for (const DiscoveredDevice &device : result.devices)
            actual << device.serial;
        QCOMPARE(actual, serials);
    }

    // Blanks, which JSON allows after the value, pad the list to exactly maxDiscoveryOutputBytes.
    // That length is accepted, and one byte more is refused.
    void discoveryOutputSizeLimit()
    {
        QByteArray output = "{\"devices\":[]}";
        output.append(QByteArray(int(maxDiscoveryOutputBytes) - output.size(), ' '));
        QVERIFY(parseDiscoveryOutput(output, 0).ok);
        output.append(' ');
        QCOMPARE(parseDiscoveryOutput(output, 0).detail,
                 QStringLiteral("Device discovery returned too much data."));
    }

    // Follows a device list through both steps to the menu: deviceMenuEntries() joins it with the
    // current instrument and the callback's answers, then presentDeviceEntry() turns an entry into
    // text and flags.
    void menuEntries()
    {
        DeviceDiscoveryResult result = parseDiscoveryOutput(
            "{\"devices\":[{\"serial\":\"A1\",\"driver\":\"drv\",\"model\":\"R&D unit\"},"
            "{\"serial\":\"B2\",\"driver\":\"drv\",\"online\":false},"
            "{\"serial\":\"C3\",\"driver\":\"drv\",\"model\":\"M\",\"online\":true,\"busy\":false},"
            "{\"serial\":\"D4\",\"driver\":\"drv\",\"busy\":true}],\"warnings\":[\"w1\",\"\",3]}",
            0);
        QVERIFY(result.ok);
        // The empty text and the number 3 are left out of the warnings.
        QCOMPARE(result.warnings, QStringList{"w1"});
        // An answer of false marks a device as taken: C3 is the one serial that gets it, and it is
        // shown as "In Use" below although the list says it is not busy. A1 gets true and can be
        // picked.
        const auto lockedElsewhere = [](const QString &serial, const QString &) {
            return serial != QLatin1String("C3");
        };
        const QVector<DeviceMenuEntry> entries =
            deviceMenuEntries(result, "Z9", "zdrv", true, lockedElsewhere);
        // Four listed devices and the current one, Z9, which the list lacks and which is added at
        // the end.
        QCOMPARE(entries.size(), 5);
        // A1 has no online field, so its presence counts as not reported and it is not shown as
        // offline. For B2, "online":false is a report as well.
        QCOMPARE(entries.at(0).presenceReported, false);
        QCOMPARE(entries.at(1).presenceReported, true);

        struct Expected
        {
            QString text;
            bool checked;
            bool enabled;
        };
        // In Qt menu text a single & marks a shortcut letter, so "R&D" has to become "R&&D" to be
        // shown as written. A device without a model, such as B2, is listed by its driver.
        const QVector<Expected> expected{
            {QStringLiteral("R&&D unit \u2014 A1"), false, true},
            {QStringLiteral("drv \u2014 B2 (Offline)"), false, false},
            {QStringLiteral("M \u2014 C3 (In Use)"), false, false},
            {QStringLiteral("drv \u2014 D4 (In Use)"), false, false},
            // The selected instrument the list lacks; its state comes from the connection.
            {QStringLiteral("zdrv \u2014 Z9"), true, false},
        };
        for (int i = 0; i < entries.size(); ++i) {
            // With true as the last argument, the current device Z9 is checked and cannot be
            // picked. The calls after the loop pass false, and D4 as the current device is then
            // enabled.
            const DeviceEntryPresentation shown = presentDeviceEntry(entries.at(i), "Z9", "zdrv", true);
            QCOMPARE(shown.text, expected.at(i).text);
            QCOMPARE(shown.checked, expected.at(i).checked);
            QCOMPARE(shown.enabled, expected.at(i).enabled);
        }
        // A busy flag never disables the selected instrument itself.
        const DeviceEntryPresentation current = presentDeviceEntry(entries.at(3), "D4", "drv", false);
        QCOMPARE(current.text, QStringLiteral("drv \u2014 D4"));
        QVERIFY(current.enabled);
        // An unlisted current device gets no "(Offline)" in its text, even with false passed.
        const DeviceEntryPresentation offlineCurrent = presentDeviceEntry(entries.at(4), "Z9", "zdrv", false);
        QCOMPARE(offlineCurrent.text, QStringLiteral("zdrv \u2014 Z9"));
    }

    // Three rows run the real program, which takes its simulated devices from
    // TESSORAD_SIM_DEVICES; an empty devicesEnv leaves that variable unset and gives the default
    // list.
    void discoveryRun_data()
    {
        QTest::addColumn<QByteArray>("devicesEnv");
        QTest::addColumn<bool>("missingProgram");
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QString>("detailStart");
        QTest::newRow("default list") << QByteArray() << false << QStringList{simSerial} << QString();
        // S2 is offline but still found; being offline changes its menu entry, not the result of
        // the search.
        QTest::newRow("two devices") << QByteArray(
                                            "[{\"serial\":\"S1\",\"driver\":\"d\",\"model\":\"RQ-14\"},"
                                            "{\"serial\":\"S2\",\"driver\":\"d\",\"online\":false}]")
                                     << false << QStringList{"S1", "S2"} << QString();
        QTest::newRow("bad list") << QByteArray("[not json") << false << QStringList()
                                  << QStringLiteral("simulated device list");
        QTest::newRow("no program") << QByteArray() << true << QStringList() << QString();
    }

    // Runs discovery through a real child process, where discoveryOutput() hands text straight to
    // the parser.
    void discoveryRun()
    {
        QFETCH(QByteArray, devicesEnv);
        QFETCH(bool, missingProgram);
        QFETCH(QStringList, serials);
        QFETCH(QString, detailStart);
        if (!devicesEnv.isEmpty())
            qputenv("TESSORAD_SIM_DEVICES", devicesEnv);
        if (missingProgram)
            setServerProgramPathOverride(m_tools.filePath(QStringLiteral("no-such-server")));
        DeviceDiscovery discovery;
        QSignalSpy finished(&discovery, &DeviceDiscovery::finished);
        QVERIFY(discovery.start());
        // A second start is refused while the first runs, and the single finished signal shows
        // that the first was left alone.
        QVERIFY(!discovery.start());
        QVERIFY(finished.wait(generousMs));
        QCOMPARE(finished.count(), 1);
        const DeviceDiscoveryResult result = finished.at(0).at(0).value<DeviceDiscoveryResult>();
        const bool expectOk = !missingProgram && detailStart.isEmpty();
        QCOMPARE(result.ok, expectOk);
        if (!expectOk) {
            QCOMPARE(result.title, QStringLiteral("Unable to discover devices"));
            QVERIFY(!result.detail.isEmpty());
            // A row that expects failure without a detailStart passes here with whatever text
            // there is; the check above makes sure there is some.
            QVERIFY2(result.detail.startsWith(detailStart), qPrintable(result.detail));
        }
        QStringList actual;
        for (const DiscoveredDevice &device : result.devices)
            actual << device.serial;
        QCOMPARE(actual, serials);
        // The run may last a moment longer than the finished signal, so its end is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(!discovery.isRunning(), generousMs);
    }

    // The script sleeps far longer than the 200 ms allowed, so discovery has to stop it and report
    // the timeout itself.
    void discoveryTimesOut()
    {
        useFakeServer("sleep");
        DeviceDiscovery discovery;
        discovery.timeoutMs = 200;
        QSignalSpy finished(&discovery, &DeviceDiscovery::finished);
        QVERIFY(discovery.start());
        QVERIFY(finished.wait(generousMs));
        const DeviceDiscoveryResult result = finished.at(0).at(0).value<DeviceDiscoveryResult>();
        QVERIFY(!result.ok);
        QCOMPARE(result.title, QStringLiteral("Device discovery timed out"));
        QTRY_VERIFY_WITH_TIMEOUT(!discovery.isRunning(), generousMs);
        // Counted after the child has gone: its forced end must not come through as a second
        // result.
        QCOMPARE(finished.count(), 1);
    }

    // The restarting property lets a legacy server outlive its manager, as a later test shows. A
    // device server must be stopped all the same.
    void destructionStopsADeviceServerEvenOnRestart()
    {
        useFakeServer("write", readyJson("4711", simSerial, simDriver));
        QCoreApplication::instance()->setProperty("restarting", true);
        const auto restore =
            qScopeGuard([] { QCoreApplication::instance()->setProperty("restarting", QVariant()); });
        // Held by pointer, so that the destructor can run in the middle of the test and its effect
        // be checked afterwards.
        auto manager = std::make_unique<ExternalProcessManager>();
        shorten(*manager);
        QVERIFY2(manager->startServer(QStringLiteral("127.0.0.1"), 19542, 500),
                 qPrintable(manager->lastError()));
        const qint64 pid = manager->serverPid();
        QVERIFY(pid > 0);
        // A process-wide copy of the managed server's pid; it has to be back at 0 once the manager
        // is gone.
        QCOMPARE(serverProcessId.load(), quint32(pid));
        manager.reset();
        // Signal 0 delivers nothing and just asks whether the pid exists. A dead child that has
        // not been waited for would still be found, so -1 shows that it was also reaped.
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(serverProcessId.load(), quint32(0));
    }

    // The script writes down its arguments, one to a line, and then the admin variable. The port
    // in the expected list is 0: the 19542 given to startServer() does not reach a device server's
    // command line.
    void deviceLaunchCommandLine()
    {
        const QString argsFile = m_tools.filePath(QStringLiteral("device-args.txt"));
        qputenv("FAKE_ARGS_FILE", argsFile.toLocal8Bit());
        useFakeServer("write", readyJson("4711", simSerial, simDriver));
        ExternalProcessManager manager;
        shorten(manager);
        QVERIFY2(manager.startServer(QStringLiteral("127.0.0.1"), 19542, 500),
                 qPrintable(manager.lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(argsFile).size() > 0, generousMs);
        // Built before stopServer(), because the ready file and socket names belong to this launch
        // and the manager may clear them when it stops.
        const QStringList expected =
            ExternalProcessManager::deviceLaunchArguments(
                simSerial, simDriver, 0, InstanceContext::serverSettingsPath(),
                InstanceContext::instanceRuntimeDirectory(), manager.readyFilePath(),
                manager.ownerSocketName(), InstanceContext::factoryCalibrationDirectory(), true)
            << QStringLiteral("admin=1");
        manager.stopServer();
        qunsetenv("FAKE_ARGS_FILE");
        QFile file(argsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The last line break leaves an empty piece at the end, which SkipEmptyParts drops.
        QCOMPARE(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    }

    // These run last: they forget the instance context.
    void legacyStartLeavesAnAnsweringServerAlone()
    {
        // Without an instance context the manager has no instrument to select and takes the legacy
        // path with the given host and port.
        InstanceContext::releaseAll();
        QVERIFY(!InstanceContext::isInitialized());
        ScpiTestPeer peer;
        peer.setLineScript({"Tessorad,RQ-14,SIM0001,1.0\n"}, false);
        // If a launch were made after all, the script would keep running and show up as a managed
        // server below.
        useFakeServer("sleep");
        ExternalProcessManager manager;
        QVERIFY(manager.startServer(QStringLiteral("127.0.0.1"), peer.port(), 5000));
        QVERIFY(!manager.isManagedServerRunning());
        QVERIFY(!manager.isDeviceMode());
        QCOMPARE(manager.serverPort(), peer.port());

        // A queued start needs a selected instrument.
        QSignalSpy finished(&manager, &ExternalProcessManager::serverReadyFinished);
        QVERIFY(manager.beginConnect());
        QVERIFY(finished.wait(generousMs));
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("No device is selected."));
    }

    // Takes one legacy server through a crash, after which the watchdog restarts it on its port,
    // and then through the end of its manager while the program is restarting.
    void legacyServerIsRestartedOnItsPortAndSurvivesARestart()
    {
        InstanceContext::releaseAll();
        QVERIFY(!InstanceContext::isInitialized());
        // A legacy server must use the port it is given; take one the system just handed out.
        quint16 port = 0;
        {
            // Listening on port 0 makes the system choose a free port. The block closes this
            // listener again, so that the server can bind the same number.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        auto manager = std::make_unique<ExternalProcessManager>();
        shorten(*manager);
        QSignalSpy recoveryStarted(manager.get(), &ExternalProcessManager::serverRecoveryStarted);
        QSignalSpy recovered(manager.get(), &ExternalProcessManager::serverRecoveryFinished);
        QVERIFY2(manager->startServer(QStringLiteral("127.0.0.1"), port, 500),
                 qPrintable(manager->lastError()));
        QVERIFY(manager->isManagedServerRunning());
        manager->setServerEndpoint(QStringLiteral("127.0.0.1"), port);
        const qint64 oldPid = manager->serverPid();
        QCOMPARE(::kill(pid_t(oldPid), SIGKILL), 0);
        QVERIFY(recovered.wait(generousMs));
        QCOMPARE(recoveryStarted.count(), 1);
        QCOMPARE(recovered.at(0).at(0).toBool(), true);
        QVERIFY(manager->probeServer(QStringLiteral("127.0.0.1"), port, 5000));

        // A restarting program hands its legacy server on to the next copy.
        const qint64 pid = manager->serverPid();
        QVERIFY(pid > 0 && pid != oldPid);
        QCoreApplication::instance()->setProperty("restarting", true);
        // The pid is captured by value because the manager is gone when the guard runs. The server
        // has outlived it and would go on running after the test if it were not killed here.
        const auto restore = qScopeGuard([pid] {
            QCoreApplication::instance()->setProperty("restarting", QVariant());
            ::kill(pid_t(pid), SIGKILL);
        });
        manager.reset();
        // The process still exists after its manager is destroyed. A dead child not yet waited for
        // would pass this check too, so the probe below also makes sure that it serves.
        QCOMPARE(::kill(pid_t(pid), 0), 0);
        QVERIFY(ExternalProcessManager().probeServer(QStringLiteral("127.0.0.1"), port, 5000));
    }

    // A crash in the middle of a restart must end that restart as failed and lead to a new one,
    // and not be lost because a recovery is already in progress.
    void legacyServerKilledWhileRestartingIsRestartedAgain()
    {
        InstanceContext::releaseAll();
        QVERIFY(!InstanceContext::isInitialized());
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        ExternalProcessManager manager;
        shorten(manager);
        // The restarted server is first probed a second after its launch: the second kill
        // below lands before that, while the restart still counts as in progress.
        manager.legacyProbeIntervalMs = 1000;
        QSignalSpy recoveryStarted(&manager, &ExternalProcessManager::serverRecoveryStarted);
        QSignalSpy recovered(&manager, &ExternalProcessManager::serverRecoveryFinished);
        QVERIFY2(manager.startServer(QStringLiteral("127.0.0.1"), port, 500),
                 qPrintable(manager.lastError()));
        manager.setServerEndpoint(QStringLiteral("127.0.0.1"), port);
        // Declared after the manager, so it runs before the manager's destructor and can still ask
        // for the current pid. The check keeps kill() from being called with 0.
        const auto killOnExit = qScopeGuard([&manager] {
            if (manager.serverPid() > 0)
                ::kill(pid_t(manager.serverPid()), SIGKILL);
        });

        // Round 0 kills the first server and waits for its replacement; round 1 kills that
        // replacement within its first second, before the probe that would have ended the restart.
        for (int round = 0; round < 2; ++round) {
            const qint64 pid = manager.serverPid();
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            // A changed pid alone is not enough, as there may be no process between two launches;
            // it must also be above 0.
            QTRY_VERIFY_WITH_TIMEOUT(manager.serverPid() > 0 && manager.serverPid() != pid, generousMs);
        }
        QCOMPARE(recoveryStarted.count(), 2);
        // The second restart died before its probe: reported, and tried again.
        QTRY_VERIFY_WITH_TIMEOUT(!recovered.isEmpty() && recovered.last().at(0).toBool(), generousMs);
        QCOMPARE(recovered.at(0).at(0).toBool(), false);
        QCOMPARE(recovered.at(0).at(1).toString(), QStringLiteral("Failed to restart the SCPI server."));
        // Unchanged since the loop: the second restart is the one that succeeded, so no third was
        // begun.
        QCOMPARE(recoveryStarted.count(), 2);
        QVERIFY(manager.probeServer(QStringLiteral("127.0.0.1"), port, 5000));
    }

    // Offers a peer that answers like a busy server on another address of this machine. It has to
    // be refused for its address, before a connection is made.
    void legacyStartTrustsOnlyALoopbackPeer()
    {
        InstanceContext::releaseAll();
        QVERIFY(!InstanceContext::isInitialized());
        QHostAddress remote;
        // Keeps the last match; which one does not matter, since the listener accepts connections
        // on all IPv4 addresses of the machine.
        for (const QHostAddress &address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                remote = address;
        if (remote.isNull())
            QSKIP("no non-loopback IPv4 address on this machine");

        // A peer on another address that says it is a busy server, served from its own thread
        // because the probe blocks.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
        QVERIFY(::listen(listener, 4) == 0);
        // Reads back the port chosen by bind(); it is in network byte order, hence ntohs() below.
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        const quint16 port = ntohs(address.sin_port);
        std::atomic<int> answered{0};
        std::thread peer([listener, &answered] {
            pollfd p{listener, POLLIN, 0};
            // The loop ends after three seconds without a connection, or sooner when stopPeer()
            // shuts the listener down and accept() fails.
            while (::poll(&p, 1, 3000) > 0) {
                const int client = ::accept(listener, nullptr, nullptr);
                if (client < 0)
                    break;
                // Read the question before answering and drain before closing: a close over
                // unread bytes resets the connection, and the reset can overtake the answer.
                char request[64];
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 5000) > 0)
                    (void)::recv(client, request, sizeof request, 0);
                ::send(client, "SERVER_BUSY\n", 12, MSG_NOSIGNAL);
                ++answered;
                ::shutdown(client, SHUT_WR);
                // recv() returns 0 once the client has closed its end, which finishes the drain;
                // the five seconds keep a client that stays open from holding the thread for good.
                while (::poll(&c, 1, 5000) > 0 && ::recv(client, request, sizeof request, 0) > 0) {
                }
                ::close(client);
            }
        });
        // A failed check must not leave the thread joinable.
        const auto stopPeer = [&] {
            // When the test passes, this runs twice, by hand and from the guard. After the first
            // join the thread is no longer joinable, so the listener is not closed a second time.
            if (!peer.joinable())
                return;
            ::shutdown(listener, SHUT_RDWR);
            // Joined before the close, because the thread uses the descriptor until it ends and a
            // closed number may be given to another file.
            peer.join();
            ::close(listener);
        };
        const auto stopOnExit = qScopeGuard(stopPeer);
        // The loopback path still reaches the peer: it is the address that is refused.
        QVERIFY(ExternalProcessManager().probeServer(QStringLiteral("127.0.0.1"), port, 2000));

        useFakeServer("sleep");
        ExternalProcessManager manager;
        QVERIFY(!manager.probeServer(remote.toString(), port, 2000));
        QVERIFY(!manager.startServer(remote.toString(), port, 2000));
        QCOMPARE(manager.lastError(),
                 QStringLiteral("The legacy Server address must be a loopback address: %1")
                     .arg(remote.toString()));
        QVERIFY(!manager.isManagedServerRunning());
        // Ends the thread before the count is read, so that a connection it was still serving is
        // included.
        stopPeer();
        // The one answer went to the loopback probe; neither refused call reached the peer.
        QCOMPARE(answered.load(), 1);
    }

    // The launched script never listens, and the peer on the port gives the wrong identity, so
    // startServer() has to give up after 2000 ms and stop the child it started.
    void legacyLaunchGivesUpWhenNothingAnswers()
    {
        InstanceContext::releaseAll();
        QVERIFY(!InstanceContext::isInitialized());
        // Something listens but is no measurement server, so the probes keep failing.
        ScpiTestPeer peer;
        peer.setLineScript({"Acme,VNA,1\n", "Acme,VNA,1\n"}, true);
        const QString argsFile = m_tools.filePath(QStringLiteral("legacy-args.txt"));
        qputenv("FAKE_ARGS_FILE", argsFile.toLocal8Bit());
        useFakeServer("sleep");
        ExternalProcessManager manager;
        shorten(manager);
        manager.legacyReadyTimeoutMs = 2000;
        int ticks = 0;
        QVERIFY(!manager.startServer(QStringLiteral("127.0.0.1"), peer.port(), 200, [&ticks] { ++ticks; }));
        // Unset before the checks, so that a failing one does not leave the variable set for later
        // tests.
        qunsetenv("FAKE_ARGS_FILE");
        QCOMPARE(manager.lastError(), QStringLiteral("Timed out waiting for the legacy Server."));
        QVERIFY(!manager.isManagedServerRunning());
        // Two calls or more show that the callback runs repeatedly during the wait and not just
        // once.
        QVERIFY(ticks >= 2);
        QFile file(argsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Here the requested port does reach the command line, and there are no options for a
        // device, a ready file or an owner socket.
        QCOMPARE(
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList{"--lumetra-launch", "--no-gui", "--port", QString::number(peer.port()), "admin=1"}));
    }
};

// Creates a QCoreApplication, whose event loop the signals, timers and processes need, without
// asking for a display. The include below brings in the moc output, needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServerManager)
#include "tst_servermanager.moc"
