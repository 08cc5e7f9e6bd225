/*
 * Runs the device steps of a test procedure against a simulated bench: save the state, switch
 * de-embedding off, wait for frames, restore. Before each device test, init() starts the server,
 * connects a worker and applies a known user sweep; cleanup() takes both down again. Tests that
 * use TestDeviceSteps first open an exclusive session and bind the steps to the generation it
 * returns. Frame waits are judged against a reference header, normally from a boundary frame taken
 * beforehand. The session is closed at the end by restore() or endExclusiveSession().
 */
#include "device/testdevicesteps.h"
#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"
#include "simulatedbench.h"
#include "workertasks.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

using Cfg = VnaAsyncConfigurator;
constexpr int WaitMs = 60000;

// The lambda keeps only the bare pointer, so the text must stay valid until the worker has run it;
// the callers pass string literals.
void send(Cfg &cfg, const char *command)
{
    onWorker(cfg, [command](vna_device *device) { return vna_send_scpi_command(device, command, nullptr); });
}

Cfg::FreqSweepProfile userSweep()
{
    Cfg::FreqSweepProfile p;
    p.startFreq = 1e9;
    p.stopFreq = 2e9;
    p.points = 201;
    p.ifbw = 10e3;
    p.powerLevel = -5.0;
    return p;
}

// Differs from userSweep() in start, stop and point count, the three values applied() looks at, so
// one sweep cannot pass for the other.
Cfg::FreqSweepProfile pcbaSweep()
{
    Cfg::FreqSweepProfile p;
    p.startFreq = 100000.0;
    p.stopFreq = 6e9;
    p.points = 1001;
    p.ifbw = 10000.0;
    p.powerLevel = 0.0;
    p.average = 1;
    p.sParams = 15;
    return p;
}

// True once the configurator reports this sweep as applied. Start, stop and points must be exactly
// equal; bandwidth, power and averaging are not looked at.
bool applied(Cfg &cfg, const Cfg::FreqSweepProfile &p)
{
    const Cfg::AppliedConfig a = cfg.appliedConfig();
    // The mode goes first: value() on a profile of another type would yield a default-constructed
    // sweep instead of failing.
    if (a.mode != Cfg::Mode::FreqSweep)
        return false;
    const auto q = a.profile.value<Cfg::FreqSweepProfile>();
    return q.startFreq == p.startFreq && q.stopFreq == p.stopFreq && q.points == p.points;
}

// Averages the magnitudes, not the complex values, so differing phases cannot cancel out. An empty
// trace gives 0 instead of a division by zero.
double meanMagnitude(const QVector<std::complex<double>> &values)
{
    double sum = 0.0;
    for (const auto &v : values)
        sum += std::abs(v);
    return values.isEmpty() ? 0.0 : sum / values.size();
}

} // namespace

class TestDeviceStepsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sweepConfigurationsMatch_data();
    void sweepConfigurationsMatch();
    void captureReadsRunState_data();
    void captureReadsRunState();
    void testLeavesDeviceAsFound();
    void frameSlotsFollowFrameFormat();
    void rejectedFramesKeepTheWaitGoing();
    void cancelEndsTheWait();
    void lostBindingWritesNothing();

private:
    // Inside this class the name hides QObject::connect, which would have to be written with its
    // qualifier.
    bool connect();

    QTemporaryDir m_logDir;
    SimulatedBench m_bench;
};

void TestDeviceStepsTest::initTestCase()
{
    QVERIFY(m_logDir.isValid());
    Cfg::registerMetaTypes();
}

void TestDeviceStepsTest::init()
{
    // The comparison rows work on plain structs and need neither server nor worker. The test is
    // picked by its name prefix, so a renamed or new test falls under the device setup unless it
    // starts the same way.
    if (QByteArray(QTest::currentTestFunction()).startsWith("sweepConfigurations"))
        return;
    QVERIFY(connect());
}

// Also runs after the comparison rows, where nothing was started. The worker is stopped before the
// server it talks to goes away.
void TestDeviceStepsTest::cleanup()
{
    m_bench.stopWorker();
    m_bench.server.reset();
}

bool TestDeviceStepsTest::connect()
{
    if (!m_bench.startServer())
        return false;
    m_bench.server->control("SET noise.scale 0.1");
    if (!m_bench.connectWorker(false, m_logDir.path(), WaitMs))
        return false;
    // Gives each device test the same starting sweep, sent with origin 0;
    // testLeavesDeviceAsFound() checks both after the restore.
    m_bench.cfg->setFrequencySweep(userSweep(), 0, Cfg::FrequencyEdit::Stop);
    // The sweep is not taken as applied when the call returns, so this polls until the
    // configurator reports it.
    return QTest::qWaitFor([this] { return applied(*m_bench.cfg, userSweep()); }, WaitMs);
}

void TestDeviceStepsTest::sweepConfigurationsMatch_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("match");
    QTest::newRow("same") << 0 << true;
    QTest::newRow("start within 1e-6 relative") << 1 << true;
    QTest::newRow("start 7 kHz off at 6 GHz") << 2 << false;
    QTest::newRow("points differ") << 3 << false;
    QTest::newRow("mask differs") << 4 << false;
    QTest::newRow("both mode None") << 5 << false;
    QTest::newRow("power sweep against frequency sweep") << 6 << false;
}

void TestDeviceStepsTest::sweepConfigurationsMatch()
{
    QFETCH(int, change);
    Cfg::AppliedConfig a;
    a.mode = Cfg::Mode::FreqSweep;
    a.profile = QVariant::fromValue(pcbaSweep());
    Cfg::AppliedConfig b = a;
    Cfg::FreqSweepProfile p = pcbaSweep();
    switch (change) {
    // The stop frequency moves by 5 kHz in 6 GHz, about 8.3e-7 relative and inside the 1e-6
    // tolerance. Case 2 moves it by 7 kHz, about 1.17e-6, which is outside.
    case 1:
        p.stopFreq = 6e9 + 5000.0;
        break;
    case 2:
        p.stopFreq = 6e9 + 7000.0;
        break;
    case 3:
        p.points = 1000;
        break;
    case 4:
        p.sParams = 7;
        break;
    // Two identical default configurations must still not match: equality alone is not enough
    // without a sweep mode.
    case 5:
        a = Cfg::AppliedConfig();
        break;
    case 6:
        b.mode = Cfg::Mode::PowerSweep;
        b.profile = QVariant::fromValue(Cfg::PowerSweepProfile());
        break;
    default:
        break;
    }
    // QVariant stores a copy, so the edited sweep has to be put back into b; a keeps the unedited
    // one.
    if (change >= 1 && change <= 4)
        b.profile = QVariant::fromValue(p);
    if (change == 5)
        b = a;
    QTEST(testSweepConfigurationsMatch(a, b), "match");
    // A purely relative tolerance would fail here, since 1e-7 differs from 0 by its whole size;
    // values near zero need an absolute margin.
    QVERIFY(Production::nearlyEqual(0.0, 1e-7));
    QVERIFY(!Production::nearlyEqual(6e9, 6e9 + 7000.0));
}

void TestDeviceStepsTest::captureReadsRunState_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("running");
    // An empty reply means no override: the simulated server answers for itself.
    QTest::newRow("server's own") << QByteArray() << true << true;
    QTest::newRow("lower case with blanks") << QByteArray("  true  ") << true << true;
    QTest::newRow("zero") << QByteArray("0") << true << false;
    QTest::newRow("ON is not a state") << QByteArray("ON") << false << false;
}

void TestDeviceStepsTest::captureReadsRunState()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(bool, running);
    m_bench.cfg->startAcquisition();
    // Wait for the real state before the override below, because afterwards this query would
    // return the canned text.
    QTRY_COMPARE_WITH_TIMEOUT(query(*m_bench.cfg, ":VNA:ACQuisition:RUN?"), QStringLiteral("TRUE"), WaitMs);
    if (!reply.isEmpty())
        QCOMPARE(m_bench.server->control("SET acquisition.run.reply " + reply), QByteArray("OK"));
    // Captured by value in the lambda, so the worker has its own copy of the configurator pointer
    // and the generation.
    const TestSessionBinding binding{m_bench.cfg.get(), m_bench.cfg->currentConnectionGeneration()};
    const Capture capture = onWorker(*m_bench.cfg, [binding](vna_device *device) {
        return TestDeviceJobs::captureDeviceState(device, binding, true);
    });
    QCOMPARE(capture.ok, ok);
    // An unreadable run state fails the whole capture, so the other fields are not examined.
    if (!ok) {
        QCOMPARE(capture.error, QStringLiteral("The pre-test Run/Stop state readback is invalid"));
        return;
    }
    // In the "zero" row the acquisition was started, yet false is expected: the value comes from
    // the reply, not from what was requested earlier.
    QCOMPARE(capture.running, running);
    QVERIFY(!capture.single);
    QVERIFY(capture.portExtension.valid);
    QVERIFY(capture.calibrationStatusRead);
    QCOMPARE(capture.calibrationType, 8u);
}

// The whole family as a procedure runs it: the device ends as it was, de-embedding included.
void TestDeviceStepsTest::testLeavesDeviceAsFound()
{
    m_bench.cfg->startAcquisition();
    send(*m_bench.cfg, ":VNA:DEEMBedding:ACTive 1");
    QCOMPARE(query(*m_bench.cfg, ":VNA:DEEMBedding:ACTive?"), QStringLiteral("TRUE"));
    // The acquisition must really be running before the state is saved, or the restore would have
    // no running state to bring back.
    QTRY_COMPARE_WITH_TIMEOUT(query(*m_bench.cfg, ":VNA:ACQuisition:RUN?"), QStringLiteral("TRUE"), WaitMs);

    quint64 generation = 0;
    QVERIFY(m_bench.cfg->beginExclusiveSession(&generation));
    // The steps receive only a pointer to this flag. It is declared before them and so outlives
    // them.
    std::atomic_bool cancel{false};
    TestDeviceSteps steps({m_bench.cfg.get(), generation}, &cancel, TestDeviceSteps::Settings());
    PreTestState state;
    QString error;
    // Saving comes before any change: after disableDeEmbedding() the device reports FALSE, and the
    // value to put back could no longer be read.
    QVERIFY2(steps.saveState(&state, &error), qPrintable(error));
    QVERIFY(state.capture.running);
    QVERIFY(state.capture.portExtension.enabled);
    // Set by the caller, ahead of the first change, and handed to restore() with the saved state.
    state.changed = true;
    QVERIFY2(steps.disableDeEmbedding(&error), qPrintable(error));
    QCOMPARE(query(*m_bench.cfg, ":VNA:DEEMBedding:ACTive?"), QStringLiteral("FALSE"));

    // Origin 3 marks this sweep apart from the user's origin 0, so the check after the restore
    // shows that the origin went back too.
    m_bench.cfg->setFrequencySweep(pcbaSweep(), 3, Cfg::FrequencyEdit::Stop);
    QVERIFY2(steps.waitForConfigurationBarrier(&error), qPrintable(error));
    // No polling here, unlike connect(): once the barrier has passed, the new sweep must already
    // be applied.
    QVERIFY(applied(*m_bench.cfg, pcbaSweep()));
    TestFrameHeader boundary;
    QVERIFY2(steps.takeBoundaryFrame(&boundary, &error), qPrintable(error));
    QStringList warnings;
    FrameQueryResult frame;
    // The filter sees each candidate frame. Returning false with a reason refuses it and the wait
    // goes on; warnings are kept only from a frame it accepts.
    const bool got = steps.waitForSingleSweepFrame(
        boundary, nullptr,
        [&warnings](const FrameQueryResult &candidate, QString *why) {
            const FrameHeaderFindings found = checkPcbaFrameHeader(pcbaFrameView(candidate.header));
            if (!found.mismatches.isEmpty()) {
                *why = found.mismatches.first();
                return false;
            }
            warnings << found.warnings;
            return true;
        },
        &frame, &error);
    QVERIFY2(got, qPrintable(error));
    // The accepted frame must be newer than the boundary in all three counters, so a frame left
    // over from before the Single sweep cannot pass.
    QVERIFY(frame.header.sequence > boundary.sequence);
    QVERIFY(frame.header.physicalSweep > boundary.physicalSweep);
    QVERIFY(frame.header.controlGeneration > boundary.controlGeneration);
    // 1001 points and mask 15 (8+4+2+1, all four traces) are what pcbaSweep() asked for.
    QCOMPARE(frame.frequencies.size(), 1001);
    QCOMPARE(frame.header.traceMask, 15u);
    QVERIFY(warnings.isEmpty());

    QString restoreError;
    steps.restore(state, &restoreError);
    QVERIFY2(restoreError.isEmpty(), qPrintable(restoreError));
    // restore() has ended the exclusive session itself, so this test makes no
    // endExclusiveSession() call.
    QVERIFY(!m_bench.cfg->isExclusiveSessionActive());
    QCOMPARE(query(*m_bench.cfg, ":VNA:DEEMBedding:ACTive?"), QStringLiteral("TRUE"));
    QVERIFY(applied(*m_bench.cfg, userSweep()));
    QCOMPARE(m_bench.cfg->appliedConfig().origin, 0u);
    QCOMPARE(query(*m_bench.cfg, ":VNA:ACQuisition:RUN?"), QStringLiteral("TRUE"));
    QCOMPARE(query(*m_bench.cfg, ":VNA:ACQuisition:SINGLE?"), QStringLiteral("FALSE"));
}

// Slot 1 is S21 (mask bit 4), slot 3 S22 (mask bit 2): a through shows in slots 1 and 2 only.
void TestDeviceStepsTest::frameSlotsFollowFrameFormat()
{
    QCOMPARE(m_bench.server->control("SET dut THROUGH"), QByteArray("OK"));
    quint64 generation = 0;
    QVERIFY(m_bench.cfg->beginExclusiveSession(&generation));
    std::atomic_bool cancel{false};
    TestDeviceSteps steps({m_bench.cfg.get(), generation}, &cancel, TestDeviceSteps::Settings());
    // Paired with releaseAcquisition() at the end of the test.
    m_bench.cfg->holdAcquisition();
    TestFrameHeader boundary;
    QString error;
    QVERIFY2(steps.takeBoundaryFrame(&boundary, &error), qPrintable(error));
    FrameQueryResult frame;
    QVERIFY2(steps.waitForSingleSweepFrame(boundary, nullptr, {}, &frame, &error), qPrintable(error));
    QCOMPARE(frame.header.traceMask, 15u);
    QCOMPARE(frameMaskBit(1), 4u);
    QCOMPARE(frameMaskBit(3), 2u);
    const double s11 = meanMagnitude(frame.sParameters[0]);
    const double s21 = meanMagnitude(frame.sParameters[1]);
    const double s12 = meanMagnitude(frame.sParameters[2]);
    const double s22 = meanMagnitude(frame.sParameters[3]);
    // The traces are compared with each other, not with fixed levels: noise keeps the reflections
    // above zero, so a threefold margin separates them from the transmissions. A swapped slot
    // order would put a reflection where a transmission is expected.
    QVERIFY2(s21 > 3 * s11 && s12 > 3 * s22,
             qPrintable(QStringLiteral("%1 %2 %3 %4").arg(s11).arg(s21).arg(s12).arg(s22)));
    m_bench.cfg->releaseAcquisition();
    m_bench.cfg->endExclusiveSession(true);
}

void TestDeviceStepsTest::rejectedFramesKeepTheWaitGoing()
{
    quint64 generation = 0;
    QVERIFY(m_bench.cfg->beginExclusiveSession(&generation));
    std::atomic_bool cancel{false};
    TestDeviceSteps::Settings settings;
    // Both waits below are meant to run out, so the limit is kept short; together they take about
    // three seconds.
    settings.singleSweepTimeoutMs = 1500;
    TestDeviceSteps steps({m_bench.cfg.get(), generation}, &cancel, settings);
    m_bench.cfg->holdAcquisition();
    TestFrameHeader boundary;
    QString error;
    QVERIFY2(steps.takeBoundaryFrame(&boundary, &error), qPrintable(error));
    int seen = 0;
    FrameQueryResult frame;
    QVERIFY(!steps.waitForSingleSweepFrame(
        boundary, nullptr,
        [&seen](const FrameQueryResult &, QString *why) {
            ++seen;
            *why = QStringLiteral("Running=true");
            return false;
        },
        &frame, &error));
    // Without this the test could pass on a timeout in which no frame ever reached the filter.
    QVERIFY(seen > 0);
    // The filter's last reason is appended to the timeout text.
    QCOMPARE(error,
             QStringLiteral("Timed out waiting for a complete frame from this Single sweep: Running=true"));

    // A second reference from another configuration never matches.
    TestFrameHeader other = boundary;
    // Shifted far enough that no frame of the current configuration reaches it during the wait.
    other.configGeneration += 1000;
    // The empty filter refuses nothing, so the second reference alone keeps frames out, and the
    // error ends with the general waiting text instead of a filter's reason.
    QVERIFY(!steps.waitForSingleSweepFrame(boundary, &other, {}, &frame, &error));
    QVERIFY2(error.endsWith(QLatin1String("Still waiting for a new frame from this Single sweep")),
             qPrintable(error));
    m_bench.cfg->releaseAcquisition();
    m_bench.cfg->endExclusiveSession(true);
}

void TestDeviceStepsTest::cancelEndsTheWait()
{
    quint64 generation = 0;
    QVERIFY(m_bench.cfg->beginExclusiveSession(&generation));
    // Already set before the wait starts, so no boundary frame or hold is needed and a default
    // header will do.
    std::atomic_bool cancel{true};
    TestDeviceSteps::Settings settings;
    settings.context = "Z38TestController";
    settings.cancelledText = "Z38 Test was cancelled";
    TestDeviceSteps steps({m_bench.cfg.get(), generation}, &cancel, settings);
    FrameQueryResult frame;
    QString error;
    QVERIFY(!steps.waitForSingleSweepFrame(TestFrameHeader(), nullptr, {}, &frame, &error));
    // The caller's own cancel text comes back unchanged, with no timeout wording around it.
    QCOMPARE(error, QStringLiteral("Z38 Test was cancelled"));
    m_bench.cfg->endExclusiveSession(true);
}

void TestDeviceStepsTest::lostBindingWritesNothing()
{
    send(*m_bench.cfg, ":VNA:DEEMBedding:ACTive 1");
    quint64 generation = 0;
    QVERIFY(m_bench.cfg->beginExclusiveSession(&generation));
    std::atomic_bool cancel{false};
    // One generation too high, as if the connection had changed after the binding was made; the
    // real session stays open under the old number.
    TestDeviceSteps stale({m_bench.cfg.get(), generation + 1}, &cancel, TestDeviceSteps::Settings());
    PreTestState state;
    QString error;
    QVERIFY(!stale.saveState(&state, &error));
    QCOMPARE(error, QStringLiteral("VNA is disconnected or its connection generation changed"));

    // Saved under a binding that no longer holds: nothing goes back, the session still ends.
    state.stateSaved = true;
    // saveState() was refused, so the flags are set by hand to give restore() something it would
    // otherwise write back.
    state.changed = true;
    state.acquisitionHeld = true;
    // Makes the acquisitionHeld flag true of the configurator as well, so that restore() has a
    // real hold to release.
    m_bench.cfg->holdAcquisition();
    QVERIFY(!stale.disableDeEmbedding(&error));
    // Still on from the command at the start: the refused step did not reach the device.
    QCOMPARE(query(*m_bench.cfg, ":VNA:DEEMBedding:ACTive?"), QStringLiteral("TRUE"));
    QString restoreError;
    stale.restore(state, &restoreError);
    QCOMPARE(restoreError,
             QStringLiteral("The VNA connection changed; the old state was not written to avoid "
                            "contaminating the new session"));
    QVERIFY(!m_bench.cfg->isExclusiveSessionActive());
    QCOMPARE(query(*m_bench.cfg, ":VNA:DEEMBedding:ACTive?"), QStringLiteral("TRUE"));
    // The hold was released: a new session may begin.
    QVERIFY(m_bench.cfg->beginExclusiveSession(&generation));
    m_bench.cfg->endExclusiveSession(true);
}

QTEST_GUILESS_MAIN(TestDeviceStepsTest)
#include "tst_testdevicesteps.moc"
