/*
 * Tests the worker of VnaAsyncConfigurator, from small decision functions up to a running thread
 * talking to a simulated SCPI server. The first tests need no server and check reply parsing,
 * failure counting, polling holds and resets. The later ones start a TessoradFixture, point a
 * configurator with short timings at it, and cause faults through the fixture's control channel.
 * Recorder collects the signals on the test thread, so its lists grow only while the event loop
 * runs, which the QTRY macros see to. Jobs report through futures, which need no event loop, and
 * WorkerHold keeps the worker busy while a test fills the queue.
 */
#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"
#include "logcapture.h"
#include "tessoradfixture.h"
#include "workerhold.h"
#include "workertimings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

// An upper limit only: the QTRY macros return as soon as their condition holds, so the full time
// passes only when a test fails.
constexpr int WaitMs = 20000;

// Reaches the worker's protected side without a running worker.
class Probe : public VnaAsyncConfigurator
{
public:
    explicit Probe(bool headless = true) : VnaAsyncConfigurator(headless) {}

    // requestApplyProfile() is called with stateMutex held, as it works on the shared request and
    // queue.
    ScpiTaskQueue::EnqueueResult queueApply()
    {
        std::scoped_lock lock(stateMutex);
        return requestApplyProfile();
    }
    // Has the effect on the name that taking such a job out of the queue would have, with no batch
    // and no worker.
    void markInFlight(const char *name)
    {
        std::scoped_lock lock(stateMutex);
        inFlightJobNames.insert(name);
    }
    QStringList queuedNames()
    {
        std::scoped_lock lock(stateMutex);
        QStringList names;
        for (const auto &job : taskQueue.jobs)
            names << QString::fromLatin1(job->name() ? job->name() : "-");
        return names;
    }
};

// Records the configurator's signals on the test thread (queued from the worker).
struct Recorder : QObject
{
    // Passing this as the context makes the lambdas run in the recorder's thread, so the lists
    // need no lock although the signals are emitted by the worker. It also ends the connections
    // when the recorder is destroyed.
    explicit Recorder(VnaAsyncConfigurator *cfg)
    {
        connect(cfg, &VnaAsyncConfigurator::connectionStateChanged, this, [this](bool on) { states << on; });
        connect(cfg, &VnaAsyncConfigurator::errorOccurred, this, [this](int code, const QString &message) {
            codes << code;
            errors << message;
        });
        connect(cfg, &VnaAsyncConfigurator::shutdownFinished, this, [this] { ++shutdowns; });
        connect(cfg, &VnaAsyncConfigurator::deviceInfoUpdated, this, [this] { ++deviceInfoUpdates; });
        connect(cfg, &VnaAsyncConfigurator::singleSweepTriggered, this,
                [this](qulonglong trigger) { triggers << trigger; });
    }
    int connects() const { return states.count(true); }
    int disconnects() const { return states.count(false); }

    QList<bool> states;
    QList<int> codes;
    QStringList errors;
    QList<qulonglong> triggers;
    int shutdowns = 0;
    int deviceInfoUpdates = 0;
};

// Waits up to 20 seconds, because a running worker may still have to drop the job. An invalid
// future, as a refused job returns, counts as not broken. get() uses the future up, so ask once.
template <typename R> bool isBroken(std::future<R> &future)
{
    if (!future.valid() || future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return false;
    try {
        future.get();
    } catch (const std::future_error &error) {
        return error.code() == std::future_errc::broken_promise;
    }
    return false;
}

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. A result of 0 means that listening failed.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

class WorkerLoopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void preferenceReply_data();
    void preferenceReply();
    void connectionLostText_data();
    void connectionLostText();
    void failureCounting_data();
    void failureCounting();

    void defaultRequestPerMode();
    void pollingAndHolds();
    void shutdownBeforeStart();
    void resetCalibrationStateIsNotDefault();
    void applyProfileIsReplacedNeverRefused();
    void resetDeviceSessionNeedsStoppedWorker();

    void refusedConnectionsBackOff();
    void busyServerRetried();
    void preferencePolicyEnforced_data();
    void preferencePolicyEnforced();
    void lostSessionRecovered_data();
    void lostSessionRecovered();
    void frameQueryNoticesLostSession_data();
    void frameQueryNoticesLostSession();
    void wakeFromSleepReconnects();
    void jobsAfterInvalidatedSession();
    void namedJobsOnRunningWorker();
    void stopAndDestroyBreakWaitingJobs();
    void announcedJobsRunAtOnce();

private:
    std::unique_ptr<TessoradFixture> startServer();
    std::unique_ptr<VnaAsyncConfigurator> makeConfigurator(quint16 port, bool headless = true);

    // Shared by all tests of this class and deleted with it; each configurator from
    // makeConfigurator() writes its device open log here.
    QTemporaryDir m_logDir;
};

void WorkerLoopTest::initTestCase()
{
    QVERIFY(m_logDir.isValid());
    // Has to be in place before a test counts messages with countLog().
    installLogCapture(LogEcho::Everything);
}

void WorkerLoopTest::init()
{
    // Runs before each test function and each data row, so countLog() sees only the messages of
    // the current one.
    clearLog();
}

std::unique_ptr<TessoradFixture> WorkerLoopTest::startServer()
{
    auto server = std::make_unique<TessoradFixture>();
    // Returns null on failure, so each test checks the pointer before using it.
    if (!server->start()) {
        qWarning() << "server did not start:" << server->errorString();
        return nullptr;
    }
    return server;
}

// Returns the configurator not yet started, so a test can still replace the timings or the clock
// before the worker reads them.
std::unique_ptr<VnaAsyncConfigurator> WorkerLoopTest::makeConfigurator(quint16 port, bool headless)
{
    auto cfg = std::make_unique<VnaAsyncConfigurator>(headless);
    cfg->setServerEndpoint(QStringLiteral("127.0.0.1"), port);
    cfg->setWorkerTimings(fastWorkerTimings());
    cfg->setDeviceOpenLogFolder(m_logDir.path());
    return cfg;
}

// The accepted replies share one form: once case, blanks at the ends and empty lines are ignored,
// exactly two lines remain, "false" and then "true". "\nfalse\n\ntrue\n" comes down to those two,
// while a third line or the swapped order is refused.
void WorkerLoopTest::preferenceReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exact") << "false\ntrue" << true;
    QTest::newRow("capitals and blanks") << "FALSE\nTrue  \n" << true;
    QTest::newRow("empty lines dropped") << "\nfalse\n\ntrue\n" << true;
    QTest::newRow("third line") << "false\ntrue\nfalse" << false;
    QTest::newRow("false twice") << "false\nfalse" << false;
    QTest::newRow("swapped") << "true\nfalse" << false;
    QTest::newRow("one line") << "false" << false;
    QTest::newRow("empty") << "" << false;
}

void WorkerLoopTest::preferenceReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, accepted);
    QCOMPARE(isPreferenceVerificationReply(reply), accepted);
}

// The phrases are found anywhere in the text and in any case. A timeout is an ordinary failure,
// which has to be counted, and not proof of a lost connection.
void WorkerLoopTest::connectionLostText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("lost");
    QTest::newRow("visa") << "read failed: Lost VISA connection" << true;
    QTest::newRow("connection lost") << "CONNECTION LOST" << true;
    QTest::newRow("invalid session") << "Invalid session" << true;
    QTest::newRow("invalidated") << "the session invalidated" << true;
    QTest::newRow("object reference") << "Session or object reference is invalid." << true;
    QTest::newRow("inv object") << "vi_error_inv_object" << true;
    QTest::newRow("conn lost lower") << "status vi_error_conn_lost" << true;
    QTest::newRow("timeout") << "read timeout" << false;
    QTest::newRow("empty") << "" << false;
}

void WorkerLoopTest::connectionLostText()
{
    QFETCH(QString, text);
    QFETCH(bool, lost);
    QCOMPARE(isConnectionLostError(text), lost);
}

void WorkerLoopTest::failureCounting_data()
{
    // Each character one failure: 'f' an ordinary one, 'L' one that means a lost connection.
    QTest::addColumn<QString>("failures");
    QTest::addColumn<QString>("verdicts"); // C continue, W warn, R reconnect
    // Counts 1 and 2 go on, 3 warns, 4 goes on because the warning was already given, and 5 asks
    // for a reconnect.
    QTest::newRow("five ordinary") << "fffff"
                                   << "CCWCR";
    QTest::newRow("lost at once") << "L"
                                  << "R";
    // A lost connection does not wait for the limit: the third failure would only have warned, but
    // asks for the reconnect at once.
    QTest::newRow("lost after two") << "ffL"
                                    << "CCR";
    // The sixth failure finds the count already at five; it stays there and the verdict is again a
    // reconnect.
    QTest::newRow("stays at five") << "ffffff"
                                   << "CCWCRR";
}

void WorkerLoopTest::failureCounting()
{
    QFETCH(QString, failures);
    QFETCH(QString, verdicts);
    // Count and warned flag belong to the caller and are changed by each call, so they must live
    // across the whole run of failures.
    int count = 0;
    bool warned = false;
    QString seen;
    for (const QChar c : failures) {
        switch (recordScpiFailure(count, warned, c == QLatin1Char('L'))) {
        case ScpiFailureVerdict::Continue:
            seen += QLatin1Char('C');
            break;
        case ScpiFailureVerdict::Warn:
            seen += QLatin1Char('W');
            break;
        case ScpiFailureVerdict::Reconnect:
            seen += QLatin1Char('R');
            break;
        }
        QVERIFY(count >= 0 && count <= 5);
    }
    QCOMPARE(seen, verdicts);
}

void WorkerLoopTest::defaultRequestPerMode()
{
    // The flag decides what is asked for at the start. With false, a sweep from 10 MHz to 6 GHz is
    // requested as revision 1 and acquisition is on; with true, no mode is requested, the revision
    // is 0 and acquisition is off.
    const VnaAsyncConfigurator gui(false);
    const VnaAsyncConfigurator::AppliedConfig asked = gui.requestedConfig();
    QCOMPARE(asked.mode, VnaAsyncConfigurator::Mode::FreqSweep);
    QCOMPARE(asked.profileRevision, quint64(1));
    QCOMPARE(asked.controlRevision, quint64(1));
    const auto profile = asked.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
    QCOMPARE(profile.startFreq, 10e6);
    QCOMPARE(profile.stopFreq, 6e9);
    QVERIFY(gui.isAcquisitionRunning());
    QVERIFY(!gui.isSingleSweep());

    const VnaAsyncConfigurator headless(true);
    QCOMPARE(headless.requestedConfig().mode, VnaAsyncConfigurator::Mode::None);
    QCOMPARE(headless.requestedConfig().profileRevision, quint64(0));
    QVERIFY(!headless.isAcquisitionRunning());
    QCOMPARE(headless.appliedConfig().mode, VnaAsyncConfigurator::Mode::None);
}

void WorkerLoopTest::pollingAndHolds()
{
    Probe cfg;
    // An interval of 0 is raised to 10 ms. Generation 0 is the current one as long as there was no
    // connection, so the request counts.
    cfg.startPolling(0, 0);
    QCOMPARE(cfg.pollingState(), std::make_pair(true, 10));

    // A request of a connection that is not there does nothing.
    cfg.startPolling(250, 7);
    QCOMPARE(cfg.pollingState(), std::make_pair(true, 10));

    // Holds are counted, so two of them need two releases; the first one already stops polling.
    cfg.holdAcquisition();
    cfg.holdAcquisition();
    QCOMPARE(cfg.pollingState().first, false);
    cfg.startPolling(300, 0);
    QCOMPARE(cfg.pollingState(), std::make_pair(false, 300)); // recorded, not started
    cfg.refreshCalibrationState();                            // deferred until the last release
    // One hold is left after this, so the device operation is still active and the calibration
    // refresh still waits.
    cfg.releaseAcquisition();
    QVERIFY(cfg.isDeviceOperationActive());
    cfg.releaseAcquisition();
    QVERIFY(!cfg.isDeviceOperationActive());
    QCOMPARE(cfg.pollingState(), std::make_pair(false, 300)); // the holder restarts polling
    cfg.releaseAcquisition();                                 // unmatched: nothing
    QVERIFY(!cfg.isDeviceOperationActive());

    // The refresh asked for during the hold was queued once, on the last release.
    QCOMPARE(cfg.queuedNames(), QStringList{QStringLiteral("refresh_calibration_state")});

    // Exclusive sessions need a connection and report a stale generation.
    QSignalSpy blocked(&cfg, &VnaAsyncConfigurator::parameterEditingBlockedChanged);
    // A value that no connection here could have, to show that a refused session leaves the output
    // untouched.
    quint64 generation = 99;
    QVERIFY(!cfg.beginExclusiveSession(&generation));
    QCOMPARE(generation, quint64(99));
    QVERIFY(!cfg.setExclusiveSweepControl(true, true, 0));
    QVERIFY(!cfg.restoreCalibrationReconnectState({}, 0));
    // The refused calls must not announce a change of the editing block.
    QCOMPARE(blocked.count(), 0);

    cfg.setManualCalibrationActive(true);
    // Setting the same value again emits nothing, so the three calls give two signals: true, then
    // false.
    cfg.setManualCalibrationActive(true);
    QVERIFY(cfg.isCalibrationBusy());
    cfg.setManualCalibrationActive(false);
    QCOMPARE(blocked.count(), 2);
    QCOMPARE(blocked.at(0).at(0).toBool(), true);
    QCOMPARE(blocked.at(1).at(0).toBool(), false);
}

void WorkerLoopTest::shutdownBeforeStart()
{
    VnaAsyncConfigurator cfg(true);
    Recorder recorder(&cfg);
    cfg.shutdown();
    QCOMPARE(recorder.shutdowns, 0); // queued: after shutdown() has returned
    QTRY_COMPARE_WITH_TIMEOUT(recorder.shutdowns, 1, WaitMs);
    // One more turn of the event loop, so that a second shutdownFinished would be seen.
    QCoreApplication::processEvents();
    QCOMPARE(recorder.shutdowns, 1);
    // There was no connection, so not even a disconnection is reported.
    QVERIFY(recorder.states.isEmpty());
}

void WorkerLoopTest::resetCalibrationStateIsNotDefault()
{
    VnaAsyncConfigurator cfg(true);
    // The blanks around the path are there to be trimmed; the state below shows the bare path.
    cfg.setActiveCalibrationFile(QStringLiteral("  /cal/active.cal "));
    VnaAsyncConfigurator::CalibrationKitInfo kit;
    kit.name = QStringLiteral("Kit");
    kit.serialNumber = QStringLiteral("K1");
    cfg.setCalibrationKitInfo(kit);

    QSignalSpy changed(&cfg, &VnaAsyncConfigurator::calibrationStateChanged);
    // Clears type and progress, but keeps the active file and the kit. The single signal covers
    // the whole reset.
    cfg.resetCalibrationState();
    QCOMPARE(changed.count(), 1);
    const VnaAsyncConfigurator::CalibrationState state = cfg.calibrationState();
    QCOMPARE(state.type, VnaAsyncConfigurator::CalibrationType::Last);
    QCOMPARE(state.progressState, -1);
    // No calibration is no default calibration.
    QVERIFY(!state.defaultCalibration);
    QVERIFY(!cfg.calibrationReconnectState().defaultCalibration);
    QCOMPARE(state.activeCalibrationFile, QStringLiteral("/cal/active.cal"));
    // The label is made from the kit's name and serial number, joined by " / ".
    QCOMPARE(state.calibrationKitLabel, QStringLiteral("Kit / K1"));
}

void WorkerLoopTest::applyProfileIsReplacedNeverRefused()
{
    Probe cfg;
    const ScpiTaskQueue::EnqueueResult first = cfg.queueApply();
    cfg.markInFlight(VnaAsyncConfigurator::ApplyProfileJobName); // as while one runs
    const ScpiTaskQueue::EnqueueResult second = cfg.queueApply();
    QVERIFY(first.accepted);
    QVERIFY(second.accepted);
    // A larger number shows that the second request is a new job and not the first one handed
    // back.
    QVERIFY(second.sequence > first.sequence);
    QCOMPARE(cfg.queuedNames(), QStringList{QStringLiteral("apply_profile")});

    // Run and stop controls queue the same job; the queue never holds two.
    cfg.startAcquisition();
    // The name is still marked as in flight, so both controls also have to get past a running
    // apply job.
    cfg.stopAcquisition();
    QCOMPARE(cfg.queuedNames(), QStringList{QStringLiteral("apply_profile")});
}

void WorkerLoopTest::resetDeviceSessionNeedsStoppedWorker()
{
    auto cfg = makeConfigurator(closedPort());
    Recorder recorder(cfg.get());
    cfg->start();
    // The first failed connection shows that the worker is in its loop, which is when a reset has
    // to be refused.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.errors.isEmpty(), WaitMs);
    const quint64 before = cfg->currentConnectionGeneration();
    QVERIFY(!cfg->resetDeviceSession(false));
    QCOMPARE(countLog(QStringLiteral("[Connect] Device session reset requires a stopped worker")), 1);
    QCOMPARE(cfg->currentConnectionGeneration(), before);

    cfg->stop();
    // The thread must have ended before the reset is tried again, and only this signal tells so.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.shutdowns, 1, WaitMs);
    auto [waiting, accepted] = cfg->enqueueTask([](vna_device *) { return 1; });
    QVERIFY(accepted);
    // Gives the reset something to undo: 200 ms must fall back to 500 ms and polling must be off.
    cfg->startPolling(200, 0);
    QVERIFY(cfg->resetDeviceSession(false));
    QCOMPARE(cfg->currentConnectionGeneration(), before + 1);
    // The calibration state carries the new generation too, so work begun for the old session can
    // be told from new work.
    QCOMPARE(cfg->calibrationState().connectionGeneration, before + 1);
    QCOMPARE(cfg->pollingState(), std::make_pair(false, 500));
    QCOMPARE(cfg->serverEndpoint().second, quint16(0));
    // The job was accepted after the stop, but the reset drops it unrun.
    QVERIFY(isBroken(waiting));
}

void WorkerLoopTest::refusedConnectionsBackOff()
{
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    auto cfg = makeConfigurator(port);
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.errors.size() >= 8, WaitMs);

    // The wait doubles from 5 ms and is cut at 100: after 80 would come 160, so 100 is used from
    // the sixth retry on.
    const int delays[] = {5, 10, 20, 40, 80, 100, 100, 100};
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(recorder.codes.at(i), 1001);
        QCOMPARE(recorder.errors.at(i),
                 QStringLiteral("SCPI server connection failed (127.0.0.1:%1), retry %2 in %3 ms.")
                     .arg(port)
                     .arg(i + 1)
                     .arg(delays[i]));
    }

    // A stop during the back-off ends the loop without a connection report.
    cfg->stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.shutdowns, 1, WaitMs);
    // Failed attempts go out as errors only. A connection state is reported once there was a
    // connection, so the stop adds no false here.
    QVERIFY(recorder.states.isEmpty());
    QVERIFY(!cfg->isConnected());
}

void WorkerLoopTest::busyServerRetried()
{
    auto server = startServer();
    QVERIFY(server);
    // Set before the configurator starts, so that its very first attempt meets the busy server.
    QCOMPARE(server->control("BUSY ON"), QByteArray("OK"));
    auto cfg = makeConfigurator(server->port());
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.errors.size() >= 2, WaitMs);
    // A busy server has its own text but shares the code and the growing delays with a refused
    // connection.
    QCOMPARE(recorder.errors.at(0),
             QStringLiteral("Local SCPI server is busy with another client; retry 1 in 5 ms."));
    QCOMPARE(recorder.errors.at(1),
             QStringLiteral("Local SCPI server is busy with another client; retry 2 in 10 ms."));
    QCOMPARE(recorder.codes.at(0), 1001);

    QCOMPARE(server->control("BUSY OFF"), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);
    // The busy attempts did not count: the generation goes up only when a session opens.
    QCOMPARE(cfg->currentConnectionGeneration(), quint64(1));
    QVERIFY(recorder.deviceInfoUpdates >= 1);
    QCOMPARE(QByteArray(cfg->currentDeviceInfo().serial), QByteArray("SIM0001"));

    // The log lies in the folder given in makeConfigurator() and must name the serial number the
    // instrument reported.
    QFile openLog(m_logDir.filePath(QStringLiteral("device_open.txt")));
    QVERIFY(openLog.open(QIODevice::ReadOnly));
    QVERIFY(openLog.readAll().contains("Device ID=SIM0001"));
}

void WorkerLoopTest::preferencePolicyEnforced_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("reason");
    // The fault makes both preferences read back as TRUE. The reply is then two lines of true,
    // which isPreferenceVerificationReply() refuses because the first has to be false.
    QTest::newRow("wrong preference read-back")
        << QByteArray("SET preferences.readback TRUE")
        << QStringLiteral("unexpected preference verification response: TRUE\nTRUE");
    // The preferences pass here, and the session fails one step later, when the delay reads back
    // as 11 us instead of 10.
    QTest::newRow("wrong PLL read-back")
        << QByteArray("SET pll.readback 11")
        << QStringLiteral("PLL settling delay verification failed: expected 10 us, got 11 us");
}

void WorkerLoopTest::preferencePolicyEnforced()
{
    QFETCH(QByteArray, fault);
    QFETCH(QString, reason);
    auto server = startServer();
    QVERIFY(server);
    // The fault has the form "SET key value", and the key, the word at index 1, is used again
    // below to take the fault back.
    QCOMPARE(server->control(fault), QByteArray("OK"));
    auto cfg = makeConfigurator(server->port());
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.errors.size() >= 2, WaitMs);
    const QString expected = QStringLiteral(
        "Unable to enforce required Tessorad preferences (127.0.0.1:%1): %2. Retry %3 in %4 ms.");
    // Each arg() fills the lowest marker still open, so the order must be port, reason, retry
    // number, delay.
    QCOMPARE(recorder.errors.at(0), expected.arg(server->port()).arg(reason).arg(1).arg(5));
    QCOMPARE(recorder.errors.at(1), expected.arg(server->port()).arg(reason).arg(2).arg(10));
    QVERIFY(countLog(QStringLiteral("Required Tessorad preference policy failed:")) >= 2);
    QVERIFY(recorder.states.isEmpty()); // never used without its preferences

    // Once the server behaves, the session opens with both preferences and the delay in place.
    QCOMPARE(server->control("UNSET " + fault.split(' ').at(1)), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);
    QCOMPARE(server->control("GET preference.Acquisition.alwaysExciteBothPorts"), QByteArray("OK false"));
    QCOMPARE(server->control("GET preference.CorvaneZ38Driver.adjustPowerLevel"), QByteArray("OK true"));
    QCOMPARE(server->control("GET pll.settlingdelay"), QByteArray("OK 10"));
}

void WorkerLoopTest::lostSessionRecovered_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("unstableWarning");
    // A dropped socket is known as lost at its first failure. An unplugged instrument gives
    // ordinary failures, which are counted, so the warning at the third one appears before the
    // reconnect.
    QTest::newRow("socket dropped") << QByteArray("DROP") << false;
    QTest::newRow("instrument unplugged") << QByteArray("UNPLUG") << true;
}

void WorkerLoopTest::lostSessionRecovered()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, unstableWarning);
    auto server = startServer();
    QVERIFY(server);
    auto cfg = makeConfigurator(server->port());
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);
    const quint64 first = cfg->currentConnectionGeneration();
    QCOMPARE(server->control("GET pll.set.count"), QByteArray("OK 1"));

    quint64 exclusive = 0;
    // Writes the generation the session belongs to, and later calls have to hand it back. A call
    // with another generation is refused.
    QVERIFY(cfg->beginExclusiveSession(&exclusive));
    QCOMPARE(exclusive, first);
    QVERIFY(cfg->setExclusiveSweepControl(true, true, exclusive));
    // Not a repeat without effect: each call with these arguments starts one more single sweep,
    // hence the triggers 1 and 2.
    QVERIFY(cfg->setExclusiveSweepControl(true, true, exclusive));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.triggers, (QList<qulonglong>{1, 2}), WaitMs);

    QCOMPARE(server->control(fault), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 2, WaitMs);
    // Exactly one loss and one recovery, with no second report while the worker was retrying.
    QCOMPARE(recorder.states, (QList<bool>{true, false, true}));
    QCOMPARE(cfg->currentConnectionGeneration(), first + 1);
    // The single sweep the loss interrupted starts again, once.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.triggers, (QList<qulonglong>{1, 2, 3}), WaitMs);
    QVERIFY(!recorder.codes.isEmpty());
    QVERIFY(recorder.codes.last() == 1001 || recorder.codes.last() == 1002);
    // The warning belongs to the counted failures alone; a connection known to be lost goes
    // straight to the reconnect.
    QCOMPARE(countLog(QStringLiteral("SCPI communication is unstable (3 consecutive failures).")),
             unstableWarning ? 1 : 0);
    // Preferences and delay again on the new connection.
    QCOMPARE(server->control("GET pll.set.count"), QByteArray("OK 2"));
    // One query for each setting of the delay, since the value is read back to verify it.
    QCOMPARE(server->control("GET pll.query.count"), QByteArray("OK 2"));
    QCOMPARE(server->control("GET preferences.applied"), QByteArray("OK 2"));

    // Requests of the old connection do nothing.
    cfg->startPolling(123, first);
    QCOMPARE(cfg->pollingState().first, false);
    // The exclusive session is still open but belongs to the old connection, so its generation no
    // longer controls sweeps.
    QVERIFY(!cfg->setExclusiveSweepControl(true, true, first));
    QVERIFY(!cfg->restoreCalibrationReconnectState({}, first));
    QVERIFY(!cfg->endExclusiveSession(true)); // ends it all the same
    QVERIFY(!cfg->isCalibrationBusy());
    // The same request counts once it names the new generation.
    cfg->startPolling(123, first + 1);
    QCOMPARE(cfg->pollingState(), std::make_pair(true, 123));
}

void WorkerLoopTest::frameQueryNoticesLostSession_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<double>("ifbw");
    // 500 Hz is slow enough to come as VTF1 frames; 1 MHz over 101 points comes as text traces.
    QTest::newRow("socket dropped, frames") << QByteArray("DROP") << 500.0;
    QTest::newRow("instrument asleep, frames") << QByteArray("SLEEP 200") << 500.0;
    QTest::newRow("socket dropped, text traces") << QByteArray("DROP") << 1e6;
    QTest::newRow("instrument asleep, text traces") << QByteArray("SLEEP 200") << 1e6;
}

// Between health checks and run-state queries the trace fetch may be the only call the worker
// makes; a lost session it reports must be recovered like any other, on either transport.
void WorkerLoopTest::frameQueryNoticesLostSession()
{
    QFETCH(QByteArray, fault);
    QFETCH(double, ifbw);
    auto server = startServer();
    QVERIFY(server);
    auto cfg = makeConfigurator(server->port());
    VnaAsyncConfigurator::WorkerTimings waits = fastWorkerTimings();
    // One hour, far beyond the 20 seconds a test waits, so no health check can find the loss
    // first.
    waits.healthCheckIntervalMs = 3600000;
    // Keeps the wake-up check out as well; otherwise a long gap between two rounds could cause the
    // reconnect that the trace fetch has to ask for.
    waits.wakeDelayReconnectMs = 3600000;
    cfg->setWorkerTimings(waits);
    AcquisitionTimings slow;
    // These intervals are also an hour, so run state, status, telemetry and metrics queries cannot
    // be the ones that notice.
    slow.runQueryIntervalMs = 3600000;
    slow.statusQueryIntervalMs = 3600000;
    slow.telemetryQueryIntervalMs = 3600000;
    slow.sweepMetricsIntervalMs = 3600000;
    // A stalled sweep must not lead to a restart either, so both stall limits are moved out of
    // reach.
    slow.stallTimeoutMinMs = 3600000;
    slow.stallTimeoutMaxMs = 3600000;
    cfg->setAcquisitionTimings(slow);
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);
    VnaAsyncConfigurator::FreqSweepProfile profile;
    profile.startFreq = 10e6;
    profile.stopFreq = 1e9;
    profile.points = 101;
    profile.ifbw = ifbw;
    cfg->setFrequencySweep(profile, 1, VnaAsyncConfigurator::FrequencyEdit::Stop);
    // A headless configurator begins with acquisition off, and frames are fetched only when
    // polling runs too, so both have to be started.
    cfg->startAcquisition();
    cfg->startPolling(10);
    // Three frames show that the chosen transport is really in use before the fault comes.
    QTRY_VERIFY_WITH_TIMEOUT(cfg->streamingFrameSequence().first >= 3, WaitMs);
    const quint64 first = cfg->currentConnectionGeneration();

    QCOMPARE(server->control(fault), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 2, WaitMs);
    QCOMPARE(recorder.states, (QList<bool>{true, false, true}));
    QCOMPARE(cfg->currentConnectionGeneration(), first + 1);
    QVERIFY(recorder.codes.last() == 1001 || recorder.codes.last() == 1002);
    // Frames flow again on the new session.
    const quint64 before = cfg->streamingFrameSequence().first;
    // Compared with a count taken after the reconnect, so frames of the old session cannot satisfy
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(cfg->streamingFrameSequence().first > before, WaitMs);
    cfg->stop();
}

void WorkerLoopTest::wakeFromSleepReconnects()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = makeConfigurator(server->port());
    cfg->setWorkerTimings(fastWorkerTimings(1000));
    // Once armed, the next two readings each jump five seconds ahead: whichever wait they fall
    // into seems to have lasted five seconds longer than planned, as after a sleep.
    auto armed = std::make_shared<std::atomic_bool>(false);
    // Flag and counter are shared pointers because the clock function is called from the worker
    // and keeps its own hold on them.
    auto jumps = std::make_shared<std::atomic<int>>(0);
    // Unarmed, the clock shows the real time. The first armed reading adds 5000 ms, the second
    // 10000, and later ones stay at 10000, so the time never falls back and no third jump follows.
    cfg->setWallClock([armed, jumps] {
        int n = jumps->load();
        if (armed->load() && n < 2)
            n = ++*jumps;
        return QDateTime::currentMSecsSinceEpoch() + 5000 * qint64(n);
    });
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);

    // Armed only with the session open, so the jump falls into a wait of the working loop and not
    // into a connection attempt.
    armed->store(true);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 2, WaitMs);
    QCOMPARE(cfg->currentConnectionGeneration(), quint64(2));
    QVERIFY(countLog(QStringLiteral("SCPI session reconnect requested after worker wake delay:")) >= 1);
}

void WorkerLoopTest::jobsAfterInvalidatedSession()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = makeConfigurator(server->port());
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);
    const quint64 first = cfg->currentConnectionGeneration();

    // Hold the worker so that the next three jobs are taken as one batch.
    WorkerHold hold(*cfg);
    QVERIFY(hold.accepted);
    // The worker is now inside the hold job, so what is queued next stays together until the
    // release.
    QCOMPARE(hold.waitStarted(), std::future_status::ready);

    // Guards the order list, which the jobs extend on the worker thread and the test reads on its
    // own.
    QMutex orderMutex;
    QStringList order;
    std::atomic<quint64> generationOfJ3{0};
    std::atomic<quint64> generationOfJ4{0};
    std::atomic_bool sameNameRefused{false};
    std::atomic_bool j3SessionOpen{false};
    auto note = [&](const QString &what) {
        QMutexLocker lock(&orderMutex);
        order << what;
    };
    std::future<void> j4;
    VnaAsyncConfigurator *raw = cfg.get();

    // The jobs capture locals by reference, so the test has to wait for them before those locals
    // go out of scope.
    auto [j1, a1] = cfg->enqueueTask([&](vna_device *) { note(QStringLiteral("J1")); });
    auto [j2, a2] = cfg->enqueueTask([&](vna_device *device) {
        note(QStringLiteral("J2"));
        // Queued from inside a running job while J3 is still in the worker's batch. After the
        // reconnect J3 is put back in front of it, which gives the order J1, J2, J3, J4.
        j4 = raw->enqueueTask([&](vna_device *) {
                    note(QStringLiteral("J4"));
                    generationOfJ4 = raw->currentConnectionGeneration();
                })
                 .first;
        // J3 holds the name although it has not started, because it was taken in the same batch.
        sameNameRefused = !raw->enqueueTask([](vna_device *) {}, "preset").second;
        // Closes the session under the worker. J2 itself still finishes, but J3 must not run on
        // the closed session and has to wait for the new one.
        vna_close(device);
    });
    auto [j3, a3] = cfg->enqueueTask(
        [&](vna_device *device) {
            note(QStringLiteral("J3"));
            generationOfJ3 = raw->currentConnectionGeneration();
            j3SessionOpen = vna_is_session_open(device);
        },
        "preset");
    QVERIFY(a1 && a2 && a3);
    hold.release();

    // Waiting with a limit first turns a job that never runs into a failed test; get() alone would
    // block for ever.
    QCOMPARE(j3.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    j3.get();
    QVERIFY(j3SessionOpen.load());
    QVERIFY(j4.valid()); // written by J2, which finished before J3 ran
    QCOMPARE(j4.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    {
        QMutexLocker lock(&orderMutex);
        QCOMPARE(order, (QStringList{"J1", "J2", "J3", "J4"}));
    }
    QVERIFY(sameNameRefused.load());
    // Both jobs see the next generation, so the reconnect came before J3 and happened once.
    QCOMPARE(generationOfJ3.load(), first + 1);
    QCOMPARE(generationOfJ4.load(), first + 1);
    // The message names J2, the job that closed the session; having no name, it is logged as
    // untagged.
    QCOMPARE(countLog(QStringLiteral("SCPI task invalidated the session; reconnecting. task=untagged")), 1);
    // The signals need the event loop, which waiting on futures does not turn, so the list may
    // still be behind at this point.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, (QList<bool>{true, false, true}), WaitMs);
}

void WorkerLoopTest::namedJobsOnRunningWorker()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = makeConfigurator(server->port());
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);

    WorkerHold hold(*cfg);
    QVERIFY(hold.accepted);
    QCOMPARE(hold.waitStarted(), std::future_status::ready);

    // A waiting "preset" is replaced by the next one; its future breaks.
    std::promise<void> presetStarted;
    // Two promises hold the job in place: one tells the test that it is running, the other keeps
    // it there until the refusal has been checked.
    std::promise<void> releasePreset;
    std::shared_future<void> presetReleased = releasePreset.get_future().share();
    auto [firstPreset, ok1] = cfg->enqueueTask([](vna_device *) { return 1; }, "preset");
    auto [secondPreset, ok2] = cfg->enqueueTask(
        [&presetStarted, presetReleased](vna_device *) {
            presetStarted.set_value();
            presetReleased.wait();
            return 2;
        },
        "preset");
    QVERIFY(ok1 && ok2);
    // The worker is still held, so the promise was broken by the second submission and not by the
    // worker.
    QVERIFY(isBroken(firstPreset));

    // Refused while one of that name is in the worker's hands.
    hold.release();
    QCOMPARE(presetStarted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [refused, refusedAccepted] = cfg->enqueueTask([](vna_device *) { return 0; }, "preset");
    QVERIFY(!refusedAccepted);
    QVERIFY(!refused.valid());

    releasePreset.set_value();
    QCOMPARE(secondPreset.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    QCOMPARE(secondPreset.get(), 2);

    // Once it has finished the name is free again. Its future is ready a moment before the
    // worker lets go of the name, so a refusal in between is no fault.
    std::future<int> again;
    // At most 2000 tries with 10 ms between them, about 20 seconds. A refused try leaves the
    // future invalid, and that keeps the loop going.
    for (int tries = 0; tries < WaitMs / 10 && !again.valid(); ++tries) {
        auto attempt = cfg->enqueueTask([](vna_device *) { return 3; }, "preset");
        if (attempt.second)
            again = std::move(attempt.first);
        else
            QTest::qWait(10);
    }
    QVERIFY(again.valid());
    QCOMPARE(again.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    QCOMPARE(again.get(), 3);

    // A shutdown reports the disconnection once, then the end of the thread.
    cfg->shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.shutdowns, 1, WaitMs);
    // The shutdown adds a single false to the one connection of this test.
    QCOMPARE(recorder.states, (QList<bool>{true, false}));
}

void WorkerLoopTest::stopAndDestroyBreakWaitingJobs()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = makeConfigurator(server->port());
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);

    WorkerHold hold(*cfg);
    QVERIFY(hold.accepted);
    QCOMPARE(hold.waitStarted(), std::future_status::ready);
    auto [queued, queuedOk] = cfg->enqueueTask([](vna_device *) { return QStringLiteral("ran"); });
    QVERIFY(queuedOk);

    // Asked for before the hold is released, so the worker finds the stop request when it comes
    // back and does not go on to the queued job.
    cfg->stop();
    hold.release();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.shutdowns, 1, WaitMs);
    // The job was accepted, but the ending worker dropped it, so whoever waits on it gets an error
    // and does not hang.
    QVERIFY(isBroken(queued));
    QVERIFY(!cfg->isConnected());

    // Jobs queued after the stop die with the configurator, their futures broken.
    auto [late, lateOk] = cfg->enqueueTask([](vna_device *) { return std::make_unique<int>(1); });
    // Still accepted with no worker left to run it. The move-only result type shows that results
    // need not be copyable.
    QVERIFY(lateOk);
    cfg.reset();
    QVERIFY(isBroken(late));
}

// An outside client's bytes are announced before its job comes: the loop, woken by the
// announcement, takes the job the moment it is queued, every time. Nothing else is due for
// minutes and the look would last as long, so only the job can end it.
void WorkerLoopTest::announcedJobsRunAtOnce()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = makeConfigurator(server->port());
    VnaAsyncConfigurator::WorkerTimings waits = fastWorkerTimings();
    // Ten minutes, as is the reference check, so no periodic work can wake the loop during the
    // test.
    waits.healthCheckIntervalMs = 600000;
    waits.referenceCheckIntervalMs = 600000;
    // Given in microseconds: 600 seconds, also ten minutes. A look that missed the job would
    // outlast the 20 seconds allowed below.
    waits.announcedRequestLookUs = 600LL * 1000 * 1000;
    cfg->setWorkerTimings(waits);
    Recorder recorder(cfg.get());
    cfg->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.connects() >= 1, WaitMs);
    for (int round = 0; round < 5; ++round) {
        // Every announcement is paired with an end in the same round, so the next round starts
        // with none open.
        cfg->announceExternalRequest();
        // Rounds 1 and 3 queue the job when the loop is already looking; rounds 0, 2 and 4 queue
        // it at once, while the loop may still be waking up.
        if (round % 2)
            QTest::qWait(5); // the loop is looking by now
        auto [done, accepted] = cfg->enqueueTask([round](vna_device *) { return round; });
        QVERIFY(accepted);
        QCOMPARE(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        QCOMPARE(done.get(), round);
        cfg->endExternalRequestAnnouncement();
    }
    cfg->shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.shutdowns, 1, WaitMs);
}

// A core application is enough, since signals and timers need an event loop but no display.
QTEST_GUILESS_MAIN(WorkerLoopTest)
#include "tst_workerloop.moc"
