/*
 * Checks how a DeviceConnectionHandler announces connections, follows applied configurations and
 * passes frames on to its sink. Some cases run the worker against a local test server and wait for
 * signals. Others never start it: they put a connection state, a configuration and made-up frames
 * in place through Probe, and call the handler directly. The results are read from RecordingSink,
 * from the handler's signals, state and statistics, and from the captured log. The last case
 * exercises the configuration transport, including its behaviour when the transport or the worker
 * goes away first.
 */
#include "device/vnaasyncconfigurator.h"
#include "logcapture.h"
#include "propertysystem/propertymanager.h"
#include "recordingsink.h"
#include "runtime/deviceconfigurationtransport.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/instancecontext.h"
#include "runtime/vnapropertymanager.h"
#include "tessoradfixture.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>

using Cfg = VnaAsyncConfigurator;
using Handler = DeviceConnectionHandler;

namespace {

// Upper bound in milliseconds for the waits below. They return as soon as their condition holds,
// so the large value costs time only when something fails.
constexpr int WaitMs = 60000;
// Nanoseconds in a millisecond; the test clock and publishedAtNs count in nanoseconds.
constexpr qint64 Ms = 1000000;

// The manager is shared by the whole process, so properties left over from one test would still be
// registered in the next. Deleting a null pointer does nothing, so a name without an object does
// no harm.
void clearRegistry()
{
    for (const QString &name : PropertySystem::PropertyManager::instance()->propertyNames())
        delete PropertySystem::PropertyManager::instance()->getProperty(name).data();
}

// Reaches the worker's protected state: the retained calibration, and frames placed straight
// into the hand-over slots with the times a test chooses.
class Probe : public VnaAsyncConfigurator
{
public:
    Probe() : VnaAsyncConfigurator(false) {}
    ~Probe() override
    {
        // The thread must have ended before the members it works on are destroyed, so stop() is
        // followed by a blocking wait(). Tests that never start the worker pass straight through.
        if (workerThread && workerThread->isRunning()) {
            stop();
            workerThread->wait();
        }
    }
    // Has to run before the worker is started, so that the calibration is already in place when
    // the connection comes up.
    void retain(const QString &serial, const QString &file)
    {
        std::scoped_lock lock(stateMutex);
        calibrationReconnect.enabled = true;
        calibrationReconnect.deviceSerial = serial;
        calibrationReconnect.calibrationFile = file;
    }
    void pretendConnected(quint64 generation)
    {
        // The generation is stored before the flag, so a reader that sees the connection as up
        // also finds its generation. No thread is started.
        connectionGeneration.store(generation);
        connected.store(true);
    }
    // Takes the worker's own publishing route, in contrast to inject().
    // idleUntilTheWorkerNotifies() depends on this, because it never drains the handler by hand.
    void publish(Cfg::StreamingFrame frame) { publishStreamingFrame(std::move(frame)); }
    // Nothing is notified here, so the caller has to call drainStreamingFrame() itself. A second
    // frame of the same kind injected before that replaces the first.
    void inject(Cfg::StreamingFrame frame)
    {
        std::scoped_lock lock(frameMutex);
        // Evaluated before the move below empties the frame. One of the three flags is enough to
        // choose the slot for complete frames: 401 of 401 points from sweepFrame() go there, 200
        // of 401 go to the other slot.
        const bool complete = frame.sweepFinished || frame.frameComplete || frame.tracesComplete;
        (complete ? latestCompleteFrame : latestFrame) = std::move(frame);
        frameAvailable = true;
    }
};

class TestHandler : public DeviceConnectionHandler
{
public:
    using DeviceConnectionHandler::DeviceConnectionHandler;
    // Delivers a recovery result that no recovery produced. The generation ties it to a
    // connection, so a test can also hand in one that does not belong to the current connection.
    void finishWith(bool ok, const QString &text, quint64 generation)
    {
        RecoveryOutcome outcome;
        outcome.ok = ok;
        outcome.errorText = text;
        outcome.generation = generation;
        finishRecovery(outcome);
    }
};

// The default revision 1 matches the one sweepFrame() writes into its frames. Applying several
// different profiles with this default therefore changes the sweep but not the revision.
Cfg::AppliedConfig frequencyConfig(const Cfg::FreqSweepProfile &profile, quint64 revision = 1)
{
    Cfg::AppliedConfig config;
    config.mode = Cfg::Mode::FreqSweep;
    config.profile = QVariant::fromValue(profile);
    config.profileRevision = revision;
    return config;
}

// One S11 trace over the first `count` points of the profile's linear grid.
Cfg::StreamingFrame sweepFrame(const Cfg::FreqSweepProfile &profile, int count, quint64 sequence, qint64 atNs)
{
    Cfg::StreamingFrame frame;
    // Generation 1 and revision 1 agree with the defaults of LiveHandler and frequencyConfig(). A
    // test about stale frames overwrites them afterwards.
    frame.connectionGeneration = 1;
    frame.profileRevision = 1;
    frame.frameSequence = sequence;
    frame.publishedAtNs = atNs;
    frame.fromTraceFrame = true;
    frame.deviceState.mode = Cfg::Mode::FreqSweep;
    frame.deviceState.profile = QVariant::fromValue(profile);
    frame.deviceState.running = 1;
    Cfg::TraceData trace;
    trace.sparam = 1;
    // A grid of N points has N - 1 intervals, 400 for 401 points, so the profile needs at least
    // two points. With equal start and stop the step is 0 and all entries are the start frequency.
    const double step = (profile.stopFreq - profile.startFreq) / double(profile.points - 1);
    for (int i = 0; i < count; ++i) {
        trace.frequency << profile.startFreq + step * i;
        // The sample is the same at each point; its squared magnitude is 0.25 + 0.0625 = 0.3125, a
        // value presentationFollowsTheSweep() uses again.
        trace.real << 0.5;
        trace.imag << -0.25;
    }
    trace.gridValid = 1;
    // Complete means that the whole grid is filled: 401 of 401 gives 1, 200 of 401 gives 0. The
    // frame flags below follow it, and through them the slot that inject() picks.
    trace.complete = count == int(profile.points) ? 1 : 0;
    frame.traces << trace;
    frame.frameComplete = frame.tracesComplete = trace.complete != 0;
    // last() needs a non-empty list, so count must be at least 1.
    frame.deviceState.sweepPosition = trace.frequency.last();
    return frame;
}

// A handler of a worker that says it is connected, told of the connection and of the default
// frequency sweep; with Clock::Test its steady clock reads `clock`, which the test moves.
struct LiveHandler
{
    enum class Clock { Steady, Test };

    explicit LiveHandler(quint64 generation = 1, Clock steadyClock = Clock::Steady)
    {
        // Comes before the announcement because the handler checks the worker's own state:
        // staleConnectionIgnored() shows that an announcement without it has no effect.
        cfg.pretendConnected(generation);
        // The lambda reads the member at each call, so a test moves time simply by assigning to
        // clock. It holds this, which ties the handler to this very object.
        if (steadyClock == Clock::Test)
            handler.setSteadyClock([this]() { return clock; });
        handler.handleConnectionStateChanged(true);
        handler.handleAppliedConfigChanged(frequencyConfig(profile));
    }
    // Hands the frame over as the worker's latest and has the handler take it.
    void present(const Cfg::StreamingFrame &frame)
    {
        cfg.inject(frame);
        handler.drainStreamingFrame();
    }

    // The handler keeps working with the addresses of the worker and the sink, so both are
    // declared before it: they are built first and destroyed last.
    Probe cfg;
    RecordingSink sink;
    Handler handler{&cfg, &sink, nullptr, nullptr, nullptr};
    // Starts at 1000 ms rather than 0; starvationRescue() adds its own times to the same base.
    qint64 clock = 1000 * Ms;
    const Cfg::FreqSweepProfile profile;
};

} // namespace

class ConnectionHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void staleConnectionIgnored();
    void connectionAnnouncedAfterRecovery();
    void factoryFailureIsOnlyANotice();
    void factoryRecoveryBesideTheSweep_data();
    void factoryRecoveryBesideTheSweep();
    void retainedCalibrationOfAnotherInstrument_data();
    void retainedCalibrationOfAnotherInstrument();
    void failureWithoutTextStillFails();

    void slowSweepHysteresis();
    void appliedConfigClearsOnce();
    void powerSweepApplied();
    void sweepSpacingSelectsMode_data();
    void sweepSpacingSelectsMode();
    void starvationRescue();
    void presentationFollowsTheSweep_data();
    void presentationFollowsTheSweep();
    void singleSweepCompletion_data();
    void singleSweepCompletion();
    void cwTimeAxis_data();
    void cwTimeAxis();
    void idleUntilTheWorkerNotifies();
    void staleFramesDropped();
    void largeSweepsPresentedInOrder();
    void calibrationCapabilities();

private:
    std::unique_ptr<TessoradFixture> startServer();
    void startConnected(Probe &cfg, TessoradFixture &server);

    // Holds the instance data of the whole run and removes it when the test object is destroyed.
    QTemporaryDir m_instanceRoot;
};

void ConnectionHandlerTest::initTestCase()
{
    // The order matters: test mode and the root override have to be in place before initialize(),
    // or the instance would be set up under the ordinary locations.
    QStandardPaths::setTestModeEnabled(true);
    installLogCapture(LogEcho::FailuresOnly);
    QVERIFY(m_instanceRoot.isValid());
    InstanceContext::setRootDirectoryOverride(m_instanceRoot.path());
    QString error;
    // The simulated device reports the same serial, as connectionAnnouncedAfterRecovery() checks.
    QVERIFY2(InstanceContext::initialize(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
}

void ConnectionHandlerTest::cleanupTestCase()
{
    // Instances are released while the override is still in force, and only then is the root put
    // back.
    InstanceContext::releaseAll();
    InstanceContext::setRootDirectoryOverride(QString());
}

void ConnectionHandlerTest::init()
{
    // Several tests compare exact counts of log lines, so lines from the test before must not be
    // counted.
    clearLog();
}

void ConnectionHandlerTest::cleanup()
{
    // Runs after the test function has returned, also after a failed check, so handlers and
    // property managers local to the test are already destroyed when the remaining properties are
    // deleted.
    clearRegistry();
}

std::unique_ptr<TessoradFixture> ConnectionHandlerTest::startServer()
{
    auto server = std::make_unique<TessoradFixture>();
    // QVERIFY contains a plain return and cannot be used in a function with a result, so a failed
    // start is reported as null and the caller verifies the pointer.
    if (!server->start()) {
        qWarning() << "server did not start:" << server->errorString();
        return nullptr;
    }
    return server;
}

void ConnectionHandlerTest::startConnected(Probe &cfg, TessoradFixture &server)
{
    // The endpoint is set before the start, so that the worker has it for its first attempt. The
    // call does not wait for the connection; callers create their signal spies beforehand so that
    // no early signal is missed.
    cfg.setServerEndpoint(server.host(), server.port());
    cfg.start();
}

// The announcement and the worker's own state disagree here, and the handler follows the worker:
// it neither reports a connection nor starts a recovery that could fail.
void ConnectionHandlerTest::staleConnectionIgnored()
{
    Probe cfg;
    RecordingSink sink;
    Handler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    QSignalSpy connected(&handler, &Handler::deviceConnected);
    QSignalSpy failed(&handler, &Handler::recoveryFailed);
    handler.handleConnectionStateChanged(true); // the worker is not connected
    QVERIFY(!handler.isConnected());
    // The second member of the result tells whether the job was accepted. The worker was never
    // started, so this is about the queue and not about running the job.
    QCOMPARE(cfg.enqueueTask([](vna_device *) {}).second, true); // the queue still takes jobs
    QCOMPARE(connected.count() + failed.count(), 0);
}

void ConnectionHandlerTest::connectionAnnouncedAfterRecovery()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    RecordingSink sink;
    VnaPropertyManager properties(&cfg);
    Handler handler(&cfg, &sink, &properties, nullptr, nullptr);
    QList<FactoryCalibrationRecoveryRequest> calls;
    bool sameDevice = false;
    // The recovery callback returns a default result, and the connection must still be announced.
    // It takes its request by reference, so what the test needs later is copied out inside the
    // call.
    handler.setFactoryCalibrationRecovery(
        [&calls, &sameDevice](const FactoryCalibrationRecoveryRequest &request) {
            calls << request; // worker thread; read only after the announcement
            sameDevice = request.sameDevice();
            return FactoryCalibrationRecoveryResult();
        });
    QSignalSpy connected(&handler, &Handler::deviceConnected);
    QSignalSpy failed(&handler, &Handler::recoveryFailed);
    startConnected(cfg, *server);
    QVERIFY(connected.wait(WaitMs));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().serial, QStringLiteral("SIM0001"));
    QVERIFY(sameDevice);
    QVERIFY(calls.first().mayInstall); // the default kit was loaded
    // The exact count also catches a recovery that runs twice for one connection.
    QVERIFY(countLog(QStringLiteral("[FactoryCal] recovery disposition 3")) == 1);
    // Polling starts shortly after the announcement, bound to this connection.
    QTRY_VERIFY_WITH_TIMEOUT(cfg.pollingState().first, WaitMs);
    // The device limits have reached the properties: the largest start frequency that can be
    // entered is the highest frequency the device reports.
    QCOMPARE(properties.startFrequencyProperty()->metadata()->maxValue().value(),
             cfg.currentDeviceLimits().max_frequency_hz);
}

// A recovery that reports a failure does not hold back the connection: deviceConnected still
// arrives, and the failure shows up as an errorOccurred text from the worker.
void ConnectionHandlerTest::factoryFailureIsOnlyANotice()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    RecordingSink sink;
    Handler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    handler.setFactoryCalibrationRecovery([](const FactoryCalibrationRecoveryRequest &) {
        FactoryCalibrationRecoveryResult result;
        result.status = 4;
        return result;
    });
    QSignalSpy connected(&handler, &Handler::deviceConnected);
    QSignalSpy errors(&cfg, &Cfg::errorOccurred);
    startConnected(cfg, *server);
    QVERIFY(connected.wait(WaitMs));
    bool noticed = false;
    // The text is the second signal argument. The whole list is searched because other errors may
    // have been reported before or after this one.
    for (const QList<QVariant> &e : qAsConst(errors))
        noticed |=
            e.at(1).toString() == QLatin1String("Unable to recover factory calibration from the device.");
    QVERIFY(noticed);
}

// The flag is the answer the second callback gives when the handler asks whether the recovery may
// run beside the sweep.
void ConnectionHandlerTest::factoryRecoveryBesideTheSweep_data()
{
    QTest::addColumn<bool>("beside");
    QTest::newRow("nothing it could activate: polling starts first") << true;
    QTest::newRow("it may activate: polling waits for it") << false;
}

// The factory calibration recovery waits on the server's job service for a second and more; when
// it cannot change what is measured the first traces do not wait for it, the connection is still
// announced only after it.
void ConnectionHandlerTest::factoryRecoveryBesideTheSweep()
{
    QFETCH(bool, beside);
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    RecordingSink sink;
    Handler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    // The flags are shared by pointer because the callback runs on another thread and may still be
    // running when a failed check leaves this function.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto pollingSeen = std::make_shared<std::atomic<bool>>(false);
    auto withSession = std::make_shared<std::atomic<bool>>(false);
    // The lambda below captures by value and a QObject cannot be copied, so it gets a pointer to
    // the worker.
    Probe *probe = &cfg;
    handler.setFactoryCalibrationRecovery(
        [=](const FactoryCalibrationRecoveryRequest &request) {
            entered->store(true);
            // A null device shows that the recovery was given no session of its own.
            withSession->store(request.device != nullptr);
            QElapsedTimer held;
            held.start();
            // The recovery is held until the test releases it. The time limit matters when a check
            // fails before the release: the Probe destructor waits for the worker, which would
            // otherwise never come back.
            while (!release->load() && held.elapsed() < WaitMs) {
                // Keeps a true once seen. Only this callback writes the flag, so separate load and
                // store calls lose nothing.
                pollingSeen->store(pollingSeen->load() || probe->pollingState().first);
                QThread::msleep(2);
            }
            // Once more after the release: the test may see polling and release between two looks.
            pollingSeen->store(pollingSeen->load() || probe->pollingState().first);
            return FactoryCalibrationRecoveryResult();
        },
        [beside](const FactoryCalibrationRecoveryRequest &request) {
            // Decides the order of events: true lets polling start while the recovery is still
            // held, false makes polling wait for its end.
            return beside && request.sameDevice();
        });
    QSignalSpy connected(&handler, &Handler::deviceConnected);
    startConnected(cfg, *server);
    QTRY_VERIFY_WITH_TIMEOUT(entered->load(), WaitMs);
    if (beside) {
        QTRY_VERIFY_WITH_TIMEOUT(cfg.pollingState().first, WaitMs);
        // Released only once the recovery itself saw the polling, or a quick release beats its look.
        QTRY_VERIFY_WITH_TIMEOUT(pollingSeen->load(), WaitMs);
        // Polling already runs here, yet the announcement is still outstanding because the
        // recovery has not returned.
        QCOMPARE(connected.count(), 0);
        QVERIFY(!withSession->load()); // beside the worker it has no session to use
    } else {
        // In this order the recovery runs before polling and does get the session.
        QVERIFY(withSession->load());
    }
    release->store(true);
    QVERIFY(connected.wait(WaitMs));
    // For the waiting case this proves the order: none of the looks during the hold, nor the one
    // after the release, found polling active.
    QCOMPARE(pollingSeen->load(), beside);
    // Whichever order was taken, polling is running in the end.
    QTRY_VERIFY_WITH_TIMEOUT(cfg.pollingState().first, WaitMs);
}

void ConnectionHandlerTest::retainedCalibrationOfAnotherInstrument_data()
{
    QTest::addColumn<QString>("retainedSerial");
    QTest::newRow("another serial") << QStringLiteral("SIM9999");
    QTest::newRow("unknown serial") << QString();
}

void ConnectionHandlerTest::retainedCalibrationOfAnotherInstrument()
{
    QFETCH(QString, retainedSerial);
    auto server = startServer();
    QVERIFY(server);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("retained.cal"));
    {
        // The inner scope closes the file, so its contents are written out before the worker is
        // started.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    Probe cfg;
    // Set before the start: the serial is compared with the connected device, which reports
    // SIM0001, so neither row can match.
    cfg.retain(retainedSerial, file);
    RecordingSink sink;
    Handler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    QSignalSpy connected(&handler, &Handler::deviceConnected);
    QSignalSpy failed(&handler, &Handler::recoveryFailed);
    QSignalSpy errors(&cfg, &Cfg::errorOccurred);
    startConnected(cfg, *server);
    QVERIFY(failed.wait(WaitMs));
    const QString text =
        QStringLiteral("The connected VNA is not the device used for the retained calibration.");
    // The same text must arrive twice, as the handler's recoveryFailed and as the worker's last
    // errorOccurred.
    QCOMPARE(failed.first().first().toString(), text);
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.last().at(1).toString(), text);
    QCOMPARE(connected.count(), 0);
    // After a refused recovery no polling starts, so nothing is measured with a calibration made
    // for another device.
    QVERIFY(!cfg.pollingState().first);
}

void ConnectionHandlerTest::failureWithoutTextStillFails()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    // The foreign serial makes the first recovery fail by itself; the results handed in below come
    // on top of that one.
    cfg.retain(QStringLiteral("SIM9999"), QString());
    RecordingSink sink;
    TestHandler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    QSignalSpy connected(&handler, &Handler::deviceConnected);
    QSignalSpy failed(&handler, &Handler::recoveryFailed);
    startConnected(cfg, *server);
    QVERIFY(failed.wait(WaitMs));
    // A failed step whose library error text is empty.
    handler.finishWith(false, QString(), cfg.currentConnectionGeneration());
    // One failure from the serial and one from the call above. The handler has to supply a text of
    // its own, as the one it was given is empty.
    QCOMPARE(failed.count(), 2);
    QVERIFY(!failed.last().first().toString().isEmpty());
    QCOMPARE(connected.count(), 0);
    // A completion of an older connection changes nothing.
    handler.finishWith(true, QString(), cfg.currentConnectionGeneration() + 1);
    QCOMPARE(connected.count(), 0);
}

void ConnectionHandlerTest::slowSweepHysteresis()
{
    Probe cfg;
    RecordingSink sink;
    Handler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    // 401 points at 1 kHz take about 1.2 s: slow enough; the span/IF bandwidth ratio decides.
    auto apply = [&](double spanHz) {
        Cfg::FreqSweepProfile p;
        p.ifbw = 1000.0;
        p.startFreq = 1e9;
        p.stopFreq = 1e9 + spanHz;
        handler.handleAppliedConfigChanged(frequencyConfig(p));
        return handler.isSlowSweepProgressive();
    };
    // With 1 kHz bandwidth the ratios are 17, 20, 17, 15 and 14.9. Ratio 17 is too small to switch
    // on but keeps an active mode on; 15 still holds it and 14.9 ends it. The gap stops the mode
    // from flipping when the span moves around one limit.
    QVERIFY(!apply(17e3));
    QVERIFY(apply(20e3));
    QVERIFY(apply(17e3));
    QVERIFY(apply(15e3));
    QVERIFY(!apply(14.9e3));
    QVERIFY(apply(20e3));
    QVERIFY(!apply(0.0)); // a CW sweep is never drawn as it arrives
    // Switched on once more, so that the fast sweep below has something to switch off.
    QVERIFY(apply(20e3));
    // The span is far more than 20 times the bandwidth here, so it is the short sweep time alone
    // that rules the mode out.
    Cfg::FreqSweepProfile fast; // 401 x 3/10 kHz = 0.12 s
    fast.startFreq = 1e9;
    fast.stopFreq = 2e9;
    handler.handleAppliedConfigChanged(frequencyConfig(fast));
    QVERIFY(!handler.isSlowSweepProgressive());
}

void ConnectionHandlerTest::appliedConfigClearsOnce()
{
    Probe cfg;
    RecordingSink sink;
    Handler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    QSignalSpy applied(&handler, &Handler::configurationApplied);
    // The revision stays 1 throughout this test, so the clearing below follows from changed
    // profile values and not from a new revision number.
    Cfg::FreqSweepProfile p;
    handler.handleAppliedConfigChanged(frequencyConfig(p));
    QCOMPARE(sink.calls.count(QStringLiteral("setFrequencySweepAxis")), 1);
    sink.calls.clear();
    p.ifbw = 1000.0;
    handler.handleAppliedConfigChanged(frequencyConfig(p));
    QCOMPARE(sink.calls.count(QStringLiteral("resetTraceData")), 1);
    sink.calls.clear();
    // Two values change in one step, and the traces are still cleared only once.
    p.ifbw = 100.0;
    p.startFreq = 20e6;
    handler.handleAppliedConfigChanged(frequencyConfig(p));
    QCOMPARE(sink.calls.count(QStringLiteral("resetTraceData")), 1);
    sink.calls.clear();
    p.startFreq = 30e6;
    handler.handleAppliedConfigChanged(frequencyConfig(p));
    QCOMPARE(sink.calls.count(QStringLiteral("resetTraceData")), 1);
    QCOMPARE(applied.count(), 4);

    // Origin 2 only drops the frames and waits for a complete sweep.
    sink.calls.clear();
    Cfg::AppliedConfig procedure = frequencyConfig(p);
    procedure.origin = 2;
    handler.handleAppliedConfigChanged(procedure);
    // The whole list is compared, so an additional axis or clear call would fail too. The count of
    // applied configurations stays at 4, which shows that this origin is not announced.
    QCOMPARE(sink.calls, QStringList{QStringLiteral("resetTracesForNewSweep")});
    QCOMPARE(applied.count(), 4);

    // The same sweep again keeps what is drawn.
    sink.calls.clear();
    // The profile equals the last one applied, although the configuration with origin 2 came in
    // between.
    handler.handleAppliedConfigChanged(frequencyConfig(p));
    QCOMPARE(sink.calls.count(QStringLiteral("resetTraceData")), 0);
    QCOMPARE(sink.calls.count(QStringLiteral("setFrequencySweepAxis")), 0);
}

// The power axis is set when the range changes, and progress is armed only while the sweep runs.
void ConnectionHandlerTest::powerSweepApplied()
{
    Probe cfg;
    cfg.pretendConnected(1);
    RecordingSink sink;
    Handler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    handler.handleConnectionStateChanged(true);
    Cfg::PowerSweepProfile p;
    Cfg::AppliedConfig config;
    config.mode = Cfg::Mode::PowerSweep;
    config.profile = QVariant::fromValue(p);
    config.profileRevision = 1;
    handler.handleAppliedConfigChanged(config);
    // The connection is up but no acquisition has been reported as running, so nothing is armed
    // yet.
    QCOMPARE(handler.presentationState(), Handler::ProgressivePresentationState::Idle);
    // The same range a second time must not set the axis again; the count below stays at 1.
    handler.handleAppliedConfigChanged(config);
    QCOMPARE(sink.calls.count(QStringLiteral("setPowerSweepAxis")), 1);
    // Stands in for the worker reporting a started acquisition. No event loop runs before the
    // state is checked, so the handler has to have noted it by then.
    emit cfg.acquisitionStateChanged(true);
    p.stopPower = p.startPower + 5.0;
    config.profile = QVariant::fromValue(p);
    handler.handleAppliedConfigChanged(config);
    QCOMPARE(sink.calls.count(QStringLiteral("setPowerSweepAxis")), 2);
    QCOMPARE(handler.presentationState(), Handler::ProgressivePresentationState::Armed);
}

void ConnectionHandlerTest::sweepSpacingSelectsMode_data()
{
    QTest::addColumn<QList<int>>("spacingsMs");
    QTest::addColumn<int>("mode");
    const int coalesced = int(Handler::StreamingPresentationMode::CoalescedLatest);
    const int driven = int(Handler::StreamingPresentationMode::CompleteSweepDriven);
    // A row of N spacings makes N + 1 complete sweeps. Three spacings of 13 ms switch to the
    // coalesced mode, two do not, and 16 ms is too long to switch at all.
    QTest::newRow("13 13 13") << QList<int>{13, 13, 13} << coalesced;
    QTest::newRow("13 13") << QList<int>{13, 13} << driven;
    QTest::newRow("16 16 16") << QList<int>{16, 16, 16} << driven;
    // Once coalesced, nine spacings of 16 ms do not switch back, although the same spacing would
    // not have switched the mode on.
    QTest::newRow("13 13 13 then 16")
        << QList<int>{13, 13, 13, 16, 16, 16, 16, 16, 16, 16, 16, 16} << coalesced;
    // Leaving takes spacings that are both longer and sustained: five of 25 ms, 125 ms together,
    // are not enough, while the six of the next row, 150 ms, are.
    QTest::newRow("13 13 13 then 25") << QList<int>{13, 13, 13, 25, 25, 25, 25, 25} << coalesced;
    QTest::newRow("13 13 13 then 25 long enough") << QList<int>{13, 13, 13, 25, 25, 25, 25, 25, 25} << driven;
}

void ConnectionHandlerTest::sweepSpacingSelectsMode()
{
    QFETCH(QList<int>, spacingsMs);
    QFETCH(int, mode);
    // The test clock makes the spacings exact; with the real one, the load of the machine would
    // decide between 13 and 16 ms.
    LiveHandler f(1, LiveHandler::Clock::Test);
    quint64 sequence = 1;
    auto present = [&]() {
        Cfg::StreamingFrame frame = sweepFrame(f.profile, int(f.profile.points), sequence, f.clock);
        // Sequence and sweep number rise together, so each frame counts as a new sweep and none is
        // dropped as a repeat.
        frame.physicalSweepId = sequence++;
        f.present(frame);
    };
    present();
    for (int spacing : spacingsMs) {
        f.clock += spacing * Ms;
        present();
    }
    QCOMPARE(int(f.handler.presentationMode()), mode);
    // The first sweep has no spacing before it, hence the 1. Even in the coalesced mode no
    // complete sweep is lost, as each was drained before the next came.
    QCOMPARE(f.handler.statistics().completeFrames, quint64(spacingsMs.size() + 1));
}

namespace {
struct TimerEventCounter : QObject
{
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Timer ? 1 : 0;
        // Returning false lets the event pass on, so the timers being counted still do their work.
        return false;
    }
};
} // namespace

// Between frames the handler waits for the worker's notification instead of asking the empty
// slots again and again; every frame published still reaches the plots.
void ConnectionHandlerTest::idleUntilTheWorkerNotifies()
{
    LiveHandler f;
    emit f.cfg.acquisitionStateChanged(true);
    TimerEventCounter timers;
    // Covers the timers that are children of the handler at this point, which is why the
    // acquisition is started first.
    for (QTimer *timer : f.handler.findChildren<QTimer *>())
        timer->installEventFilter(&timers);
    for (quint64 frame = 1; frame <= 3; ++frame) {
        // Nothing drains by hand here: the frame is consumed only if the notification wakes the
        // handler.
        f.cfg.publish(sweepFrame(f.profile, int(f.profile.points), 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(f.handler.statistics().consumed, frame, WaitMs);
        const int shots = timers.count;
        QTest::qWait(50); // long enough for thousands of shots of a polling drain timer
        // The event loop ran for the whole 50 ms, so an unchanged count means that no timer of the
        // handler fired without a new frame.
        QCOMPARE(timers.count, shots);
    }
    QCOMPARE(f.sink.countBatches(false), 3);
}

void ConnectionHandlerTest::starvationRescue()
{
    LiveHandler f(1, LiveHandler::Clock::Test); // its sweep is fast enough that partial frames are not drawn
    emit f.cfg.acquisitionStateChanged(true);
    QVERIFY(!f.handler.isSlowSweepProgressive());

    quint64 sequence = 1;
    auto partial = [&](qint64 atMs, int points) {
        // Times are given in milliseconds after the starting clock: 699 sets it to 1699 ms. Being
        // absolute, they do not add up from call to call.
        f.clock = 1000 * Ms + atMs * Ms;
        Cfg::StreamingFrame frame = sweepFrame(f.profile, points, sequence++, f.clock);
        // The partial frames belong to one sweep that keeps growing, 50, 100 and then 150 points.
        frame.physicalSweepId = 7;
        f.present(frame);
    };
    const QString activated = QStringLiteral(
        "[StarvationRescue] activated: no frame presented for 700 ms while usable frames keep arriving");
    // The first usable frame starts the wait. At 699 ms nothing has been drawn and the rescue is
    // still off; at exactly 700 ms it begins.
    partial(0, 50);
    partial(699, 100);
    QVERIFY(!f.handler.isStarvationRescueActive());
    QCOMPARE(countLog(activated), 0);
    QCOMPARE(f.sink.countBatches(true), 0);
    partial(700, 150);
    QVERIFY(f.handler.isStarvationRescueActive());
    QCOMPARE(countLog(activated), 1);
    // The frame that started the rescue is drawn at once, progressively.
    QCOMPARE(f.sink.countBatches(true), 1);
    QCOMPARE(f.handler.presentationState(), Handler::ProgressivePresentationState::Shown);
    QCOMPARE(f.sink.batches.last().frames.size(), 1);
    QVERIFY(f.sink.batches.last().frames.first().atomicProgressive);

    // Two complete sweeps less than 700 ms apart end it.
    auto complete = [&](qint64 atMs, quint64 sweepId) {
        f.clock = 1000 * Ms + atMs * Ms;
        Cfg::StreamingFrame frame = sweepFrame(f.profile, int(f.profile.points), sequence++, f.clock);
        frame.physicalSweepId = sweepId;
        f.present(frame);
    };
    // One complete sweep is not enough to end the rescue. The next comes 1500 - 900 = 600 ms
    // later, which is under the 700 ms limit, so that one does.
    complete(900, 7);
    QVERIFY(f.handler.isStarvationRescueActive());
    complete(1500, 8);
    QVERIFY(!f.handler.isStarvationRescueActive());
    QCOMPARE(countLog(QStringLiteral("[StarvationRescue] deactivated: complete frames flowing again")), 1);
}

// Steps: "pN" the first N points of sweep 7 as a frame, "c" sweep 7 complete while running, "s" sweep 7
// complete from a stopped acquisition, "tN" the first N points as text traces. Batches: "P" drawn
// progressively or "A" handed over whole, then the reset-first or complete flag, "s" for a complete
// snapshot and "m" where the averaged magnitudes stay with the samples (they fit only the unresampled grid).
void ConnectionHandlerTest::presentationFollowsTheSweep_data()
{
    QTest::addColumn<bool>("slow");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("batches");
    QTest::addColumn<int>("state");
    const int shown = int(Handler::ProgressivePresentationState::Shown);
    const int armed = int(Handler::ProgressivePresentationState::Armed);
    const int idle = int(Handler::ProgressivePresentationState::Idle);
    // The first part of a sweep resets the curves and a longer part of the same sweep extends
    // them, hence P1 and then P0.
    QTest::newRow("one sweep grows") << true << QStringList{"p100", "p200"} << QStringList{"P1", "P0"}
                                     << shown;
    // Fewer points than before, 50 after 300, mean that a new pass has begun, so the curves are
    // reset although the sweep number is the same.
    QTest::newRow("the next pass without a complete sweep")
        << true << QStringList{"p300", "p50"} << QStringList{"P1", "P1"} << shown;
    QTest::newRow("complete then the next pass")
        << true << QStringList{"p100", "c", "p100"} << QStringList{"P1", "A1sm", "P1"} << shown;
    // The progress is armed again rather than idle because the acquisition is still running.
    QTest::newRow("complete ends the progress")
        << true << QStringList{"p100", "c"} << QStringList{"P1", "A1sm"} << armed;
    // After a sweep from a stopped acquisition the next partial frame draws over the finished
    // curves, so it comes without a reset.
    QTest::newRow("stopped sweep keeps the curves")
        << true << QStringList{"s", "p100"} << QStringList{"A1sm", "P0"} << shown;
    QTest::newRow("text traces of a fast sweep")
        << false << QStringList{"t100"} << QStringList{"A0m"} << idle;
}

void ConnectionHandlerTest::presentationFollowsTheSweep()
{
    QFETCH(bool, slow);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, batches);
    QFETCH(int, state);
    Probe cfg;
    cfg.pretendConnected(1);
    RecordingSink sink;
    Handler handler(&cfg, &sink, nullptr, nullptr, nullptr);
    handler.handleConnectionStateChanged(true);
    Cfg::FreqSweepProfile profile; // fast: partial frames are not drawn
    if (slow) {
        // 401 points at 3/1000 s each take about 1.2 s and the span is a million times the
        // bandwidth, so both conditions of the slow mode are met.
        profile.ifbw = 1000.0; // 401 points take over a second
        profile.startFreq = 1e9;
        profile.stopFreq = 2e9;
    }
    handler.handleAppliedConfigChanged(frequencyConfig(profile));
    QCOMPARE(handler.isSlowSweepProgressive(), slow);
    emit cfg.acquisitionStateChanged(true);
    quint64 sequence = 1;
    for (const QString &step : qAsConst(steps)) {
        const QChar kind = step.at(0);
        // The digits after the letter are the point count, so "p100" gives 100; "c" and "s" take
        // the whole grid.
        const int points = kind == 'p' || kind == 't' ? step.mid(1).toInt() : int(profile.points);
        Cfg::StreamingFrame frame = sweepFrame(profile, points, sequence++, 0);
        // All steps carry the same sweep number, so a reset between two partial frames cannot come
        // from a changed number.
        frame.physicalSweepId = 7;
        frame.fromTraceFrame = kind != 't';
        frame.deviceState.running = kind == 's' ? 0 : 1;
        // 0.3125 is the squared magnitude of the constant sample, 0.5 * 0.5 + 0.25 * 0.25, so the
        // averaged values agree with the trace. There is one per point, as the two must have equal
        // length to belong together.
        frame.traces[0].averagedPower = QVector<double>(points, 0.3125);
        cfg.inject(frame);
        handler.drainStreamingFrame();
    }
    QStringList seen;
    for (const RecordingSink::Batch &batch : qAsConst(sink.batches)) {
        QVERIFY(!batch.frames.isEmpty());
        const TraceFrame &trace = batch.frames.first();
        // Turns a batch into the notation of the table: a whole hand-over with the complete flag,
        // a complete snapshot and kept magnitudes reads "A1sm". Parts that do not apply are left
        // out, as in "P0".
        seen << QStringLiteral("%1%2%3%4")
                    .arg(batch.progressive ? 'P' : 'A')
                    .arg(batch.flag ? 1 : 0)
                    .arg(trace.completeSnapshot ? QStringLiteral("s") : QString())
                    .arg(trace.magnitudeSquared.isEmpty() ? QString() : QStringLiteral("m"));
    }
    QCOMPARE(seen, batches);
    QCOMPARE(int(handler.presentationState()), state);
    // Each complete sweep takes over the curves drawn so far; anything else that is not drawn
    // progressively clears them.
    QCOMPARE(sink.calls.count(QStringLiteral("completeProgressiveSweep")),
             steps.count(QStringLiteral("c")) + steps.count(QStringLiteral("s")));
}

void ConnectionHandlerTest::singleSweepCompletion_data()
{
    QTest::addColumn<bool>("single");
    QTest::addColumn<bool>("averagePending");
    QTest::addColumn<int>("trigger");
    QTest::addColumn<int>("started");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("completed");
    // Only this row meets all conditions; each row after it breaks one. Without a trigger the two
    // numbers are equal, 0 and 0, and still do not count as a completion.
    QTest::newRow("the triggered sweep") << true << false << 3 << 3 << 401 << true;
    QTest::newRow("still averaging") << true << true << 3 << 3 << 401 << false;
    QTest::newRow("an earlier trigger's sweep") << true << false << 3 << 2 << 401 << false;
    QTest::newRow("no trigger") << true << false << 0 << 0 << 401 << false;
    QTest::newRow("continuous sweep") << false << false << 3 << 3 << 401 << false;
    QTest::newRow("part of the sweep") << true << false << 3 << 3 << 200 << false;
}

// The single-sweep button comes back once the sweep it started is on the plots.
void ConnectionHandlerTest::singleSweepCompletion()
{
    QFETCH(bool, single);
    QFETCH(bool, averagePending);
    QFETCH(int, trigger);
    QFETCH(int, started);
    QFETCH(int, points);
    QFETCH(bool, completed);
    LiveHandler f;
    QSignalSpy done(&f.handler, &Handler::singleSweepDisplayCompleted);
    Cfg::StreamingFrame frame = sweepFrame(f.profile, points, 1, 0);
    frame.physicalSweepId = 1;
    frame.singleSweep = single;
    frame.singleSweepAveragePending = averagePending;
    frame.singleSweepTrigger = quint64(trigger);
    frame.startedSingleSweepTrigger = quint64(started);
    f.present(frame);
    // The frame is taken in each row, so a missing signal is a decision of the handler and not the
    // result of a dropped frame.
    QCOMPARE(f.handler.statistics().consumed, 1u);
    QCOMPARE(done.count(), completed ? 1 : 0);
    // The signal names the trigger it answers, which lets a receiver tell it from an earlier one.
    if (completed)
        QCOMPARE(done.first().first().toULongLong(), quint64(trigger));
}

// A CW sweep of 101 points: its time axis takes the point interval from the first frame with two
// points or more, and the point count once a frame holds them all.
void ConnectionHandlerTest::cwTimeAxis_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("interval"); // 0: none announced
    QTest::addColumn<bool>("countAnnounced");
    QTest::newRow("one point") << 1 << 0.0 << false;
    QTest::newRow("two points") << 2 << 0.01 << false;
    QTest::newRow("three points") << 3 << 0.01 << false;
    QTest::newRow("all points") << 101 << 0.01 << true;
}

void ConnectionHandlerTest::cwTimeAxis()
{
    QFETCH(int, points);
    QFETCH(double, interval);
    QFETCH(bool, countAnnounced);
    Probe cfg;
    cfg.pretendConnected(1);
    RecordingSink sink;
    VnaPropertyManager properties(&cfg);
    Handler handler(&cfg, &sink, &properties, nullptr, nullptr);
    handler.handleConnectionStateChanged(true);
    Cfg::FreqSweepProfile cw;
    // Equal start and stop frequencies are what makes this a CW sweep.
    cw.startFreq = cw.stopFreq = 1e9;
    cw.points = 101;
    handler.handleAppliedConfigChanged(frequencyConfig(cw));
    QCOMPARE(properties.sweepSettingMode(), 3);
    Cfg::StreamingFrame frame = sweepFrame(cw, points, 1, 0);
    // Replaces the constant frequencies by times, in the frame itself through the reference. They
    // begin at 1.0 s, so the interval has to come from a difference, 1.01 - 1.0, and not from a
    // single value.
    QVector<double> &times = frame.traces[0].frequency;
    for (int i = 0; i < times.size(); ++i)
        times[i] = 1.0 + 0.01 * i; // seconds since the sweep began
    cfg.inject(frame);
    handler.drainStreamingFrame();
    QCOMPARE(handler.statistics().consumed, 1u);
    if (interval > 0.0) {
        QCOMPARE(sink.cwIntervals.size(), 1);
        // 1.01 - 1.0 is not exactly 0.01 in binary floating point, hence the tolerance.
        QVERIFY(std::fabs(sink.cwIntervals.first() - interval) < 1e-12);
    } else {
        QVERIFY(sink.cwIntervals.isEmpty());
    }
    // Comparing the lists also checks that the count is announced no more than once.
    QCOMPARE(sink.cwPointCounts, countAnnounced ? QList<int>{101} : QList<int>());
}

void ConnectionHandlerTest::staleFramesDropped()
{
    LiveHandler f(2);
    auto drain = [&](quint64 generation, quint64 revision, quint64 sequence) {
        Cfg::StreamingFrame frame = sweepFrame(f.profile, int(f.profile.points), sequence, 0);
        frame.connectionGeneration = generation;
        frame.profileRevision = revision;
        f.present(frame);
    };
    // Taken although the applied configuration has revision 1. From here on connection 2, revision
    // 5 and sequence 10 are what the later frames are measured against.
    drain(2, 5, 10);
    QCOMPARE(f.handler.statistics().consumed, 1u);
    drain(2, 5, 10); // the same sequence again
    QCOMPARE(f.handler.statistics().sequenceDrops, 1u);
    // The higher sequence 11 does not help a frame whose revision has gone back from 5 to 4.
    drain(2, 4, 11); // an older data generation
    QCOMPARE(f.handler.statistics().generationDrops, 1u);
    drain(1, 6, 50); // the previous connection, however new its sequence
    QCOMPARE(f.handler.statistics().generationDrops, 2u);
    // One sequence drop and two generation drops; the rejected frames are their sum.
    QCOMPARE(f.handler.statistics().rejectedFrames, 3u);
    QCOMPARE(f.handler.statistics().consumed, 1u);
    QCOMPARE(f.sink.countBatches(false), 1);
}

void ConnectionHandlerTest::largeSweepsPresentedInOrder()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    RecordingSink sink;
    VnaPropertyManager properties(&cfg);
    Handler handler(&cfg, &sink, &properties, nullptr, nullptr);
    QSignalSpy connected(&handler, &Handler::deviceConnected);
    struct Seen
    {
        quint64 sequence;
        quint64 sweepId;
        bool complete;
        int points;
    };
    QList<Seen> seen;
    connect(&handler, &Handler::streamingFrameConsumed, this, [&seen](const Cfg::StreamingFrame &frame) {
        seen << Seen{frame.frameSequence, frame.physicalSweepId, frame.tracesComplete,
                     frame.traces.isEmpty() ? 0 : frame.traces.first().real.size()};
    });
    startConnected(cfg, *server);
    QVERIFY(connected.wait(WaitMs));
    const vna_device_limits limits = cfg.currentDeviceLimits();
    // The test depends on this size: the profile and the count of complete sweeps below both use
    // 10001 points.
    QCOMPARE(limits.max_points, 10001u);
    Cfg::FreqSweepProfile profile;
    profile.points = 10001;
    profile.ifbw = limits.max_ifbw_hz;
    cfg.setFrequencySweep(profile, 0, Cfg::FrequencyEdit::Points);
    cfg.startAcquisition();
    // Counts sweeps that are both marked complete and hold all points, so a flag on a shorter
    // trace is not enough.
    auto completeCount = [&seen]() {
        int n = 0;
        for (const Seen &s : seen)
            n += s.complete && s.points == 10001 ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(completeCount() >= 4, WaitMs);
    cfg.stopAcquisition();

    quint64 lastSequence = 0;
    quint64 newestComplete = 0;
    for (const Seen &s : qAsConst(seen)) {
        // Strictly rising from 0: a repeated or overtaken frame fails here, while gaps are allowed
        // because a newer frame may replace one not yet taken.
        QVERIFY(s.sequence > lastSequence);
        lastSequence = s.sequence;
        // Frames without a sweep number, that is with 0, and partial frames are left out of the
        // comparison of sweep order.
        if (s.complete && s.sweepId != 0) {
            QVERIFY2(s.sweepId > newestComplete, "a complete sweep older than the newest came after it");
            newestComplete = s.sweepId;
        }
    }
    QVERIFY(sink.countBatches(false) >= 4);
}

void ConnectionHandlerTest::calibrationCapabilities()
{
    auto server = startServer();
    QVERIFY(server);
    // Both are held by pointer because the test destroys them at chosen moments: first the
    // transport while the worker lives, later the worker under another transport.
    auto cfg = std::make_unique<Probe>();
    auto transport = std::make_unique<VnaDeviceConfigurationTransport>(cfg.get());
    int calls = 0;
    DeviceCalibrationCapabilities answer;
    auto callback = [&calls, &answer](const DeviceCalibrationCapabilities &a) {
        ++calls;
        answer = a;
    };
    // False means that the query was not accepted, and the counter shows later that no call came
    // from it.
    QVERIFY(!transport->queryCalibrationCapabilities(callback)); // not connected yet
    QVERIFY(!transport->queryCalibrationCapabilities(nullptr));

    QSignalSpy connected(cfg.get(), &Cfg::connectionStateChanged);
    startConnected(*cfg, *server);
    QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty(), WaitMs); // emitted on the worker thread
    QVERIFY(transport->isConnected());
    // Accepted means queued: the answer arrives later through the event loop, which the wait below
    // keeps running.
    QVERIFY(transport->queryCalibrationCapabilities(callback));
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, WaitMs);
    // Nothing measured yet: the simulator answers an empty list, which the client library
    // reports as a query without reply; either way no OSL calibration is offered.
    QVERIFY(!answer.querySucceeded);
    QVERIFY(!answer.oslSupported);

    // A transport that is gone never calls back.
    QVERIFY(transport->queryCalibrationCapabilities(callback));
    // The query has been accepted and may be waiting, running or already answered. Whatever stage
    // it has reached, the callback must not be called any more.
    transport.reset();
    // Jobs run in order: once a later job is done, any delivery has been posted.
    auto flushed = cfg->enqueueTask([](vna_device *) {});
    QVERIFY(flushed.second);
    // Waits on the worker without running this thread's event loop. An answer posted in the
    // meantime is therefore still queued and is delivered by the next line, so the unchanged count
    // is not just a matter of timing.
    flushed.first.wait();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(calls, 1);

    VnaDeviceConfigurationTransport orphan(cfg.get());
    // The worker is gone while the transport still exists. The transport has to notice this and
    // refuse, not reach for the destroyed object.
    cfg.reset();
    QVERIFY(!orphan.isConnected());
    QVERIFY(!orphan.queryCalibrationCapabilities(callback));
}

// Runs with a core application and an event loop but no GUI, which is enough because RecordingSink
// takes the place of the plots.
QTEST_GUILESS_MAIN(ConnectionHandlerTest)
#include "tst_connectionhandler.moc"
