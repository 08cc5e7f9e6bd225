// The acquisition: sweep timing, single and continuous sweeps, frames and text traces, and the
// SCPI commands in front of them, all on a clock the test moves.
#include "bigendianfields.h"
#include "commands/allcommands.h"
#include "commands/tracedatachannel.h"
#include "instrument/instrument.h"
#include "model/deviceundertest.h"
#include "model/errormodel.h"
#include "model/measurementprocessing.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"
#include "scpi/scpisession.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <cmath>
#include <memory>

namespace {
// Nanoseconds in a millisecond; the test clock counts nanoseconds.
constexpr qint64 Ms = 1000000;

using BigEndianFields::f32;
using BigEndianFields::f64;
using BigEndianFields::u32;
using BigEndianFields::u64;

// The header fields of one frame next to its bytes, from which points and traces are read on
// demand. A default view has no points and stands for "no frame". The accessors do not check their
// index, so callers keep i below points.
struct FrameView
{
    quint32 flags = 0;
    quint64 configGeneration = 0, processingGeneration = 0, controlGeneration = 0, physicalSweep = 0,
            sequence = 0;
    quint32 points = 0;
    quint32 averageTarget = 0;
    quint32 averageLevel = 0;
    quint8 dataStage = 0;
    quint8 sweepType = 0;
    double position = 0.0;
    QByteArray bytes;

    double x(int i) const { return f64(bytes, 136 + 8 * i); }
    // Slot 0 S11, 1 S21, 2 S12, 3 S22 of a frame with all four traces.
    float real(int slot, int i) const
    {
        // The x values come first, then each slot's real block and imaginary block. With 401
        // points, slot 1, point 10 is at 136 + 3208 + 3208 + 40 = 6592.
        return f32(bytes, 136 + 8 * int(points) + (2 * slot) * 4 * int(points) + 4 * i);
    }
    float imag(int slot, int i) const
    {
        // One block of 4 * points bytes after the real part of the same point.
        return f32(bytes, 136 + 8 * int(points) + (2 * slot + 1) * 4 * int(points) + 4 * i);
    }
};

// Needs at least the 136 header bytes. It decodes without checking the CRC or lengths; the tests
// that care about those do it themselves.
FrameView view(const QByteArray &bytes)
{
    FrameView v;
    v.bytes = bytes;
    v.flags = u32(bytes, 8);
    v.dataStage = quint8(bytes.at(12));
    v.sweepType = quint8(bytes.at(13));
    v.configGeneration = u64(bytes, 40);
    v.processingGeneration = u64(bytes, 48);
    v.controlGeneration = u64(bytes, 56);
    v.physicalSweep = u64(bytes, 64);
    v.sequence = u64(bytes, 72);
    v.points = u32(bytes, 80);
    v.averageTarget = u32(bytes, 88);
    v.averageLevel = u32(bytes, 92);
    v.position = f64(bytes, 120);
    return v;
}

// The full two-port correction with the analyser's own error terms: what a perfect calibration
// would do.
class PerfectCorrection : public MeasurementProcessing
{
public:
    // The engine copies this stage into its frames, where the tests find it in byte 12.
    quint8 dataStage() const override { return 1; }
    SMatrix process(double frequencyHz, const SMatrix &raw) const override
    {
        return SystematicErrorModel::correct(m_model.terms(frequencyHz), raw);
    }

private:
    // Default built. The correction is exact only as long as these terms equal the ones the
    // engine's analyser applies.
    SystematicErrorModel m_model;
};
// A plain through line; `shared` flips its loss in place, the way a switched unit changes state
// between readings without a new network being set.
class TestLine : public TwoPortNetwork
{
public:
    // The loss is shared with the test, which can change it while an engine already holds the
    // network.
    TestLine(bool switched, std::shared_ptr<double> loss) : m_switched(switched), m_loss(std::move(loss)) {}
    SMatrix sParameters(double frequencyHz, double) const override
    {
        // The loss is read at each call, so a reading calculated late would see a later value. The
        // exponent is a delay of 100 ps.
        const Complex t = *m_loss * std::exp(Complex(0.0, -2.0 * 3.14159265358979 * frequencyHz * 1e-10));
        return SMatrix{Complex(0.05, 0.0), t, t, Complex(0.05, 0.0)};
    }
    // Tells the engine that the network may change without notice, so its readings cannot be put
    // off until someone asks.
    bool isSwitched() const override { return m_switched; }

private:
    bool m_switched;
    std::shared_ptr<double> m_loss;
};
} // namespace

class SimSweepTest : public QObject
{
    Q_OBJECT

private slots:
    // Builds a new instrument, registry and session for each test and each data row, so no setting
    // carries over.
    void init();
    void cleanup();

    void sweepTimeFollowsPointsIfbwAndDwell_data();
    void sweepTimeFollowsPointsIfbwAndDwell();
    void singleSweepGrowsPartialFramesThenOneCompleteFrame();
    void continuousSweepKeepsGoingAndCanStopByItself();
    void stalledSweepKeepsRunningWithoutMoving();
    void generationsMoveOnlyWithTheirCause();
    void averagingClimbsToItsTarget();
    void correctionRecoversTheDeviceUnderTest();

    void settingsReadBackExactly_data();
    void settingsReadBackExactly();
    void refusesValuesOutsideTheLimits_data();
    void refusesValuesOutsideTheLimits();
    void textTracesCarryTheFrameValues();
    void frameRepliesAndFaults_data();
    void frameRepliesAndFaults();
    void referenceFallsBackWhenLost();
    void subscriptionNamesItsChannel();
    void subscriptionTokensAreBounded();
    void zeroSpanSweepRunsOverTime();
    void sweepEndsAreHeardUnasked_data();
    void sweepEndsAreHeardUnasked();
    void averagedReadingsAreTheMeanOfTheSweeps_data();
    void averagedReadingsAreTheMeanOfTheSweeps();
    void readingsNobodyFetchedEqualReadingsOnTime_data();
    void readingsNobodyFetchedEqualReadingsOnTime();

private:
    // Sends one line of SCPI and returns what the session replied to it.
    QByteArray ask(const QByteArray &line);
    // Sets the absolute time in nanoseconds. Nothing is measured by this alone; the engine catches
    // up at the next query or advance.
    void moveTo(qint64 ns) { m_now = ns; }
    SweepEngine &engine() { return m_instrument->sweepEngine(); }
    FrameView frame();

    // The order matters: the session uses the registry, whose commands use the instrument. Members
    // are destroyed in reverse, so no user outlives what it refers to.
    std::unique_ptr<Instrument> m_instrument;
    std::unique_ptr<CommandRegistry> m_registry;
    std::unique_ptr<ScpiSession> m_session;
    QByteArray m_output;
    qint64 m_now = 0;
};

void SimSweepTest::init()
{
    // The same test object runs all tests, so the clock has to go back to zero before the new
    // engine reads it.
    m_now = 0;
    m_instrument = std::make_unique<Instrument>();
    // Reads m_now through this at each call, so moveTo takes effect without telling the engine.
    m_instrument->sweepEngine().setClock([this] { return m_now; });
    m_registry = std::make_unique<CommandRegistry>();
    registerAllCommands(*m_registry, *m_instrument);
    m_session = std::make_unique<ScpiSession>(*m_registry);
    m_output.clear();
    // Appends, because one line with several queries can produce more than one reply.
    connect(m_session.get(), &ScpiSession::replyReady, this,
            [this](const QByteArray &bytes) { m_output += bytes; });
}

void SimSweepTest::cleanup()
{
    // The reverse of init: first the session, then the registry it uses, then the instrument
    // behind the commands.
    m_session.reset();
    m_registry.reset();
    m_instrument.reset();
}

// The session lives in this thread, so its signal has filled m_output by the time feed returns.
QByteArray SimSweepTest::ask(const QByteArray &line)
{
    m_output.clear();
    m_session->feed(line + '\n');
    QByteArray reply = m_output;
    // Cuts just the final line end. Replies to several queries in one line stay separated by a
    // line feed, as in "0\n0".
    if (reply.endsWith('\n'))
        reply.chop(1);
    return reply;
}

// Returns an empty view with no points if the engine has no frame, so a test that expects data
// fails on the point count.
FrameView SimSweepTest::frame()
{
    QByteArray bytes;
    if (engine().latestFrame(&bytes) != SweepEngine::FrameStatus::Frame)
        return FrameView();
    return view(bytes);
}

void SimSweepTest::sweepTimeFollowsPointsIfbwAndDwell_data()
{
    QTest::addColumn<quint32>("points");
    QTest::addColumn<double>("ifbw");
    QTest::addColumn<double>("dwell");
    QTest::addColumn<double>("minimumS");
    QTest::addColumn<double>("maximumS");
    // 401 readings of 1 ms take 0.40 s; the limits ask for a little more, as each point also needs
    // some fixed time.
    QTest::newRow("401 points at 1 kHz: half a second") << 401u << 1e3 << 0.0 << 0.45 << 0.55;
    QTest::newRow("401 points at 10 kHz: much faster") << 401u << 1e4 << 0.0 << 0.03 << 0.1;
    QTest::newRow("1001 points at 100 Hz") << 1001u << 100.0 << 0.0 << 11.0 << 13.0;
    // 401 dwells of 1 ms add 0.401 s to the 0.03 to 0.1 s of the row with the same bandwidth.
    QTest::newRow("dwell adds per point") << 401u << 1e4 << 0.001 << 0.43 << 0.5;
    // The bandwidth alone would need about 10 ms, so at least 40 us of fixed time per point must
    // be included.
    QTest::newRow("10001 points at 1 MHz") << 10001u << 1e6 << 0.0 << 0.4 << 0.8;
}

void SimSweepTest::sweepTimeFollowsPointsIfbwAndDwell()
{
    QFETCH(quint32, points);
    QFETCH(double, ifbw);
    QFETCH(double, dwell);
    QFETCH(double, minimumS);
    QFETCH(double, maximumS);
    SweepSettings s;
    s.points = points;
    s.ifBandwidthHz = ifbw;
    s.dwellS = dwell;
    // Set directly at the engine, so this test does not depend on the commands that change
    // settings.
    engine().applySettings(s);
    const double reported = ask(":VNA:ACQuisition:SWEep:TIME?").toDouble();
    QVERIFY2(reported >= minimumS && reported <= maximumS, qPrintable(QString::number(reported)));

    // The engine really takes that long: one point short of the end it is still running.
    ask(":VNA:ACQuisition:SINGLE TRUE");
    // The clock is still at zero, so the sweep starts there and the times below are absolute.
    ask(":VNA:ACQuisition:RUN");
    const SweepTiming t = engine().timing();
    // One nanosecond before the last point is due. A single sweep ends with its last point,
    // without waiting for the retrace.
    moveTo(t.pointNs() * qint64(points) - 1);
    QCOMPARE(ask(":VNA:ACQuisition:RUN?"), QByteArray("TRUE"));
    moveTo(t.pointNs() * qint64(points));
    QCOMPARE(ask(":VNA:ACQuisition:RUN?"), QByteArray("FALSE"));
}

void SimSweepTest::singleSweepGrowsPartialFramesThenOneCompleteFrame()
{
    // Before the first sweep the reply is plain text, not an empty block.
    QCOMPARE(ask(":VNA:TRACe:FRAME?"), QByteArray("NO_DATA"));
    // 2 GHz over 400 intervals gives steps of exactly 5 MHz, on which the x values below are
    // based.
    ask(":VNA:FREQuency:START 1000000000;:VNA:FREQuency:STOP 3000000000;:VNA:ACQuisition:POINTS 401;"
        ":VNA:ACQuisition:IFBW 1000;:VNA:ACQuisition:SINGLE TRUE");
    ask(":VNA:ACQuisition:RUN");
    const qint64 pointNs = engine().timing().pointNs();

    QVector<FrameView> partials;
    double lastPosition = 0.0;
    for (qint64 point : {1, 2, 100, 250, 400}) {
        // Half a point later than needed, so exactly this many points are finished whatever the
        // rounding.
        moveTo(pointNs * point + pointNs / 2);
        // The query itself makes the engine catch up with the clock.
        const double position = ask(":VNA:ACQuisition:FREQuency?").toDouble();
        QVERIFY(position > lastPosition);
        lastPosition = position;
        const FrameView f = frame();
        if (point < 2) {
            QCOMPARE(f.points, 0u); // nothing yet: no frame of one point
            continue;
        }
        QCOMPARE(f.points, quint32(point));
        // Neither Complete nor Terminal is set: the frame is consistent in itself, but the sweep
        // goes on.
        QCOMPARE(f.flags, quint32(TraceFrame::Atomic | TraceFrame::Running));
        partials.append(f);
    }
    // Each longer prefix is a new frame with a higher sequence, while the physical sweep stays the
    // same. A client can tell growth from a new sweep this way.
    for (int i = 1; i < partials.size(); ++i) {
        QVERIFY(partials[i].sequence > partials[i - 1].sequence);
        QCOMPARE(partials[i].physicalSweep, partials[0].physicalSweep);
    }
    // A prefix from the start of the grid.
    QCOMPARE(partials.last().x(0), 1e9);
    // Index 399 is the last of 400 points: 1 GHz + 399 * 5 MHz = 2.995 GHz.
    QCOMPARE(partials.last().x(399), 1e9 + 399 * 5e6);

    moveTo(pointNs * 401);
    QCOMPARE(ask(":VNA:ACQuisition:RUN?"), QByteArray("FALSE"));
    const FrameView complete = frame();
    // Running has gone, Complete and Terminal have come: nothing more will follow from this sweep.
    QCOMPARE(complete.flags, quint32(TraceFrame::Complete | TraceFrame::Terminal | TraceFrame::Atomic));
    QCOMPARE(complete.points, 401u);
    QCOMPARE(complete.physicalSweep, partials[0].physicalSweep);
    QVERIFY(complete.sequence > partials.last().sequence);
    for (int i = 0; i < 401; ++i)
        QVERIFY(std::fabs(complete.x(i) - (1e9 + i * 5e6)) <= 0.5);
    // The prefix measured earlier is part of the complete sweep.
    QCOMPARE(complete.real(1, 10), partials[1].real(1, 10));
    // Asking again hands out the same frame: a duplicate for the client.
    QCOMPARE(frame().sequence, complete.sequence);

    // S21 shows the pass band: far stronger at 2.4 GHz than at 1 GHz.
    const int pass = int((2.4e9 - 1e9) / 5e6);
    // Real and imaginary parts are squared and added to a power, hence 10 and not 20 in front of
    // the logarithm. The 2.4 GHz point is index 280.
    const double passDb =
        10 * std::log10(std::pow(complete.real(1, pass), 2) + std::pow(complete.imag(1, pass), 2));
    const double stopDb =
        10 * std::log10(std::pow(complete.real(1, 0), 2) + std::pow(complete.imag(1, 0), 2));
    // The limits are loose because the data are raw, with the analyser's errors still in them.
    QVERIFY2(passDb > -6.0 && stopDb < -40.0, qPrintable(QStringLiteral("%1 %2").arg(passDb).arg(stopDb)));

    // The next single sweep is a new physical sweep under a new control generation.
    ask(":VNA:ACQuisition:RUN");
    // Counted from the present time, since the second RUN started at m_now and not at zero.
    moveTo(m_now + pointNs * 401);
    const FrameView next = frame();
    QVERIFY(next.physicalSweep > complete.physicalSweep);
    QVERIFY(next.controlGeneration > complete.controlGeneration);
    QVERIFY(next.sequence > complete.sequence);
    // Running again changes no setting, so the configuration generation stays.
    QCOMPARE(next.configGeneration, complete.configGeneration);
}

void SimSweepTest::continuousSweepKeepsGoingAndCanStopByItself()
{
    // SINGLE is not set, so RUN repeats sweeps until something stops it.
    ask(":VNA:ACQuisition:POINTS 101;:VNA:ACQuisition:IFBW 10000");
    ask(":VNA:ACQuisition:RUN");
    const qint64 sweepNs = qint64(engine().timing().sweepS() * 1e9);
    // Three sweeps are finished and the fourth is halfway.
    moveTo(sweepNs * 3 + sweepNs / 2);
    QCOMPARE(ask(":VNA:ACQuisition:RUN?"), QByteArray("TRUE"));
    const FrameView complete = frame();
    // The last complete sweep is handed out, not the half-finished one. Running is set as well,
    // because the acquisition goes on.
    QCOMPARE(complete.flags,
             quint32(TraceFrame::Complete | TraceFrame::Terminal | TraceFrame::Atomic | TraceFrame::Running));
    // The engine's number is that of the sweep under way, one above the last complete one.
    QCOMPARE(complete.physicalSweep, engine().physicalSweep() - 1);

    // The sweep already running counts as the first of the two: sweeps 4 and 5 finish, then the
    // engine stops. Two more sweep times reach 5.5, past that end.
    m_instrument->setKnob("sweep.stopafter", "2");
    moveTo(m_now + sweepNs * 2);
    QCOMPARE(ask(":VNA:ACQuisition:RUN?"), QByteArray("FALSE"));
    const FrameView last = frame();
    QCOMPARE(last.flags, quint32(TraceFrame::Complete | TraceFrame::Terminal | TraceFrame::Atomic));
    // Sweep 3 was the last one seen, so sweep 5 must be the final one.
    QCOMPARE(last.physicalSweep, complete.physicalSweep + 2);
}

void SimSweepTest::stalledSweepKeepsRunningWithoutMoving()
{
    ask(":VNA:ACQuisition:POINTS 401;:VNA:ACQuisition:IFBW 1000");
    ask(":VNA:ACQuisition:RUN");
    const qint64 pointNs = engine().timing().pointNs();
    moveTo(pointNs * 50);
    // Freezes the sweep after 50 points without ending the acquisition.
    m_instrument->setKnob("sweep.stall", "ONCE");
    const QByteArray stuck = ask(":VNA:ACQuisition:FREQuency?");
    // Ten seconds are many times the half second this sweep needs, so an unstalled one would have
    // got well past this point.
    moveTo(m_now + 10000 * Ms);
    QCOMPARE(ask(":VNA:ACQuisition:RUN?"), QByteArray("TRUE"));
    QCOMPARE(ask(":VNA:ACQuisition:FREQuency?"), stuck);
    // The points measured before the stall stay available.
    QCOMPARE(frame().points, 50u);
    // The recovery RUN gets it going again.
    ask(":VNA:ACQuisition:SINGLE FALSE;:VNA:ACQuisition:RUN");
    moveTo(m_now + pointNs * 20);
    // The new sweep is about 20 points in, so its frequency differs from the one at which the old
    // sweep stuck.
    QVERIFY(ask(":VNA:ACQuisition:FREQuency?") != stuck);
}

// Clients compare these counters to see what changed, so a count without a cause is as wrong as a
// missing one.
void SimSweepTest::generationsMoveOnlyWithTheirCause()
{
    SweepEngine &e = engine();
    const quint64 config = e.configGeneration();
    const quint64 control = e.controlGeneration();
    const quint64 processing = e.processingGeneration();
    ask(":VNA:FREQuency:START 10000000"); // the default already
    QCOMPARE(e.configGeneration(), config);
    // Two real changes, the start frequency and the paused trace, make two steps.
    ask(":VNA:FREQuency:START 20000000;:VNA:TRACe:PAUSE S12");
    QCOMPARE(e.configGeneration(), config + 2);
    QCOMPARE(e.controlGeneration(), control);
    // Each of the three commands is one step of control; none of them touches configuration or
    // processing.
    ask(":VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:RUN;:VNA:ACQuisition:STOP");
    QCOMPARE(e.controlGeneration(), control + 3);
    QCOMPARE(e.configGeneration(), config + 2);
    QCOMPARE(e.processingGeneration(), processing);
    e.setProcessing(std::make_shared<PerfectCorrection>());
    QCOMPARE(e.processingGeneration(), processing + 1);
    QCOMPARE(e.dataStage(), quint8(1));
    // A new configuration drops the old data.
    ask(":VNA:ACQuisition:RUN");
    // One full sweep time, so there is certainly data to lose.
    moveTo(qint64(e.timing().sweepS() * 1e9));
    QVERIFY(frame().points > 0);
    ask(":VNA:ACQuisition:POINTS 201");
    // Old readings do not belong to the new grid and must not be sent under the new configuration.
    QCOMPARE(ask(":VNA:TRACe:FRAME?"), QByteArray("NO_DATA"));
}

void SimSweepTest::averagingClimbsToItsTarget()
{
    ask(":VNA:ACQuisition:POINTS 51;:VNA:ACQuisition:AVG 3;:VNA:ACQuisition:IFBW 100000");
    ask(":VNA:ACQuisition:RUN");
    const qint64 sweepNs = qint64(engine().timing().sweepS() * 1e9);
    QList<quint32> levels;
    for (int sweep = 1; sweep <= 5; ++sweep) {
        // One nanosecond after the last point of this sweep and before the next one starts: the
        // sweep time includes the retrace, which is taken off again.
        moveTo(sweepNs * sweep - engine().timing().retraceNs() + 1);
        const FrameView f = frame();
        QCOMPARE(f.averageTarget, 3u);
        levels.append(f.averageLevel);
    }
    // The level counts the sweeps in the average and stays at 3 once the target is reached.
    QCOMPARE(levels, (QList<quint32>{1, 2, 3, 3, 3}));
}

void SimSweepTest::correctionRecoversTheDeviceUnderTest()
{
    // Without noise what remains are the systematic errors, which the correction takes out
    // completely.
    m_instrument->setKnob("noise.scale", "0");
    engine().setProcessing(std::make_shared<PerfectCorrection>());
    // Level -20 dBm must match the level used for the true values below, since the device
    // compresses with drive.
    ask(":VNA:FREQuency:START 2000000000;:VNA:FREQuency:STOP 2800000000;:VNA:ACQuisition:POINTS 81;"
        ":VNA:STIMulus:LVL -20;:VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:RUN");
    moveTo(qint64(engine().timing().sweepS() * 1e9));
    const FrameView f = frame();
    QCOMPARE(f.dataStage, quint8(1));
    QCOMPARE(f.points, 81u);
    const BandPassFilterDut dut;
    for (int i = 0; i < 81; ++i) {
        const SMatrix truth = dut.sParameters(f.x(i), -20.0);
        // Listed in the order of the frame's slots, with S22 last.
        const Complex values[4] = {truth.s11, truth.s21, truth.s12, truth.s22};
        for (int slot = 0; slot < 4; ++slot) {
            // Frames carry 32-bit floats, so the tolerance allows for their rounding, not for a
            // correction error.
            QVERIFY(std::fabs(f.real(slot, i) - values[slot].real()) < 1e-6);
            QVERIFY(std::fabs(f.imag(slot, i) - values[slot].imag()) < 1e-6);
        }
    }
}

// Each row sends a command, asks for the setting and expects the reply as exact text. Numbers come
// back in their shortest form: -10.000 as -10 and 0.000250 as 0.00025.
void SimSweepTest::settingsReadBackExactly_data()
{
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("start") << QByteArray(":VNA:FREQuency:START 10000000")
                           << QByteArray(":VNA:FREQuency:START?") << QByteArray("10000000");
    QTest::newRow("stop, short form") << QByteArray(":VNA:FREQ:STOP 6000000000")
                                      << QByteArray(":VNA:FREQ:STOP?") << QByteArray("6000000000");
    QTest::newRow("points") << QByteArray(":VNA:ACQuisition:POINTS 1001") << QByteArray(":VNA:ACQ:POIN?")
                            << QByteArray("1001");
    QTest::newRow("log spacing") << QByteArray(":VNA:SWEEPTYPE LOG") << QByteArray(":VNA:SWEEPTYPE?")
                                 << QByteArray("LOG");
    QTest::newRow("level") << QByteArray(":VNA:STIMulus:LVL -10.000") << QByteArray(":VNA:STIMulus:LVL?")
                           << QByteArray("-10");
    QTest::newRow("fractional level")
        << QByteArray(":VNA:STIM:LVL -12.345") << QByteArray(":VNA:STIM:LVL?") << QByteArray("-12.345");
    QTest::newRow("ifbw") << QByteArray(":VNA:ACQuisition:IFBW 100") << QByteArray(":VNA:ACQuisition:IFBW?")
                          << QByteArray("100");
    QTest::newRow("dwell") << QByteArray(":VNA:ACQuisition:DWELLtime 0.000250")
                           << QByteArray(":VNA:ACQuisition:DWELLTIME?") << QByteArray("0.00025");
    QTest::newRow("zero dwell") << QByteArray(":VNA:ACQuisition:DWELLtime 0.000000")
                                << QByteArray(":VNA:ACQuisition:DWELLtime?") << QByteArray("0");
    QTest::newRow("averages") << QByteArray(":VNA:ACQuisition:AVG 1") << QByteArray(":VNA:ACQuisition:AVG?")
                              << QByteArray("1");
    QTest::newRow("most averages") << QByteArray(":VNA:ACQuisition:AVG 10000")
                                   << QByteArray(":VNA:ACQuisition:AVG?") << QByteArray("10000");
    // The preset span of 5.99 GHz still fits about 3 GHz: it runs from 5 MHz to 5.995 GHz.
    QTest::newRow("centre") << QByteArray(":VNA:FREQuency:CENTer 3000000000")
                            << QByteArray(":VNA:FREQuency:CENTer?") << QByteArray("3000000000");
    // From the preset 10 MHz to 6 GHz: the span moves both ends about the centre, 3.005 GHz.
    QTest::newRow("wide span about the centre")
        << QByteArray(":VNA:FREQuency:SPAN 5000000000") << QByteArray(":VNA:FREQuency:STOP?")
        << QByteArray("5505000000");
    QTest::newRow("power mode") << QByteArray(":VNA:SWEEP POWER") << QByteArray(":VNA:SWEEP?")
                                << QByteArray("POWER");
    QTest::newRow("power start") << QByteArray(":VNA:POWer:START -30.000") << QByteArray(":VNA:POW:STAR?")
                                 << QByteArray("-30");
    QTest::newRow("cw frequency") << QByteArray(":VNA:STIMulus:FREQuency 100000000")
                                  << QByteArray(":VNA:STIMulus:FREQuency?") << QByteArray("100000000");
    QTest::newRow("paused trace") << QByteArray(":VNA:TRACe:PAUSE S21")
                                  << QByteArray(":VNA:TRACe:PAUSED? S21") << QByteArray("TRUE");
    QTest::newRow("resumed trace") << QByteArray(":VNA:TRACe:RESUME S22")
                                   << QByteArray(":VNA:TRACe:PAUSED? S22") << QByteArray("FALSE");
    QTest::newRow("single") << QByteArray(":VNA:ACQuisition:SINGLE TRUE")
                            << QByteArray(":VNA:ACQuisition:SINGLE?") << QByteArray("TRUE");
}

void SimSweepTest::settingsReadBackExactly()
{
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, reply);
    // Reading the event register also clears it, so the next reading shows errors of the set
    // command alone.
    QCOMPARE(ask("*ESR?"), QByteArray("0"));
    // A set command sends no reply, so the line returns just the register.
    QCOMPARE(ask(set + ";*ESR?"), QByteArray("0"));
    QCOMPARE(ask(query), reply);
}

// Each row gives a value to refuse and the query that must still return the old setting.
void SimSweepTest::refusesValuesOutsideTheLimits_data()
{
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("start below range")
        << QByteArray(":VNA:FREQuency:START 1000") << QByteArray(":VNA:FREQuency:START?");
    QTest::newRow("stop above range")
        << QByteArray(":VNA:FREQuency:STOP 7e9") << QByteArray(":VNA:FREQuency:STOP?");
    QTest::newRow("no number") << QByteArray(":VNA:FREQuency:STOP ten") << QByteArray(":VNA:FREQuency:STOP?");
    QTest::newRow("zero points") << QByteArray(":VNA:ACQuisition:POINTS 0")
                                 << QByteArray(":VNA:ACQuisition:POINTS?");
    QTest::newRow("fractional points")
        << QByteArray(":VNA:ACQuisition:POINTS 401.5") << QByteArray(":VNA:ACQuisition:POINTS?");
    // One more than 10001, the largest count the timing test uses.
    QTest::newRow("too many points") << QByteArray(":VNA:ACQuisition:POINTS 10002")
                                     << QByteArray(":VNA:ACQuisition:POINTS?");
    QTest::newRow("ifbw too small") << QByteArray(":VNA:ACQuisition:IFBW 1")
                                    << QByteArray(":VNA:ACQuisition:IFBW?");
    QTest::newRow("negative dwell") << QByteArray(":VNA:ACQuisition:DWELLtime -0.1")
                                    << QByteArray(":VNA:ACQuisition:DWELLtime?");
    QTest::newRow("level too high") << QByteArray(":VNA:STIMulus:LVL 20") << QByteArray(":VNA:STIMulus:LVL?");
    QTest::newRow("not a number") << QByteArray(":VNA:STIMulus:LVL nan") << QByteArray(":VNA:STIMulus:LVL?");
    QTest::newRow("zero averages") << QByteArray(":VNA:ACQuisition:AVG 0")
                                   << QByteArray(":VNA:ACQuisition:AVG?");
    QTest::newRow("unknown mode") << QByteArray(":VNA:SWEEP TIME") << QByteArray(":VNA:SWEEP?");
    QTest::newRow("unknown spacing") << QByteArray(":VNA:SWEEPTYPE CIRCULAR")
                                     << QByteArray(":VNA:SWEEPTYPE?");
    // The preset span is 5.99 GHz: about 1 GHz its lower end would fall below the range.
    QTest::newRow("centre not a number")
        << QByteArray(":VNA:FREQuency:CENTer middle") << QByteArray(":VNA:FREQuency:CENTer?");
    // Half the span is 2.995 GHz, so the lower end would be at -1.995 GHz.
    QTest::newRow("centre taking one end out of range")
        << QByteArray(":VNA:FREQuency:CENTer 1000000000") << QByteArray(":VNA:FREQuency:CENTer?");
    // S33 has no state to ask for, so the row checks that a known trace is left alone.
    QTest::newRow("unknown trace") << QByteArray(":VNA:TRACe:PAUSE S33")
                                   << QByteArray(":VNA:TRACe:PAUSED? S11");
    QTest::newRow("bad single") << QByteArray(":VNA:ACQuisition:SINGLE MAYBE")
                                << QByteArray(":VNA:ACQuisition:SINGLE?");
}

void SimSweepTest::refusesValuesOutsideTheLimits()
{
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, query);
    // Compared with the reply afterwards, so the rows need not know the preset values.
    const QByteArray before = ask(query);
    const quint64 generation = engine().configGeneration();
    // Clears earlier events, so the value read next belongs to the refused command.
    ask("*ESR?");
    // 16 is the execution error bit of the standard event register. No other bit may be set.
    QCOMPARE(ask(set + ";*ESR?"), QByteArray("16"));
    QCOMPARE(ask(query), before);
    // A refused value must not count as a change, because a new configuration would throw away the
    // measured data.
    QCOMPARE(engine().configGeneration(), generation);
}

void SimSweepTest::textTracesCarryTheFrameValues()
{
    // The log grid puts point 200 of 0 to 400 at the geometric mean of the ends, about 24.5 MHz;
    // the last check relies on it.
    ask(":VNA:FREQuency:START 100000;:VNA:FREQuency:STOP 6000000000;:VNA:ACQuisition:POINTS 401;"
        ":VNA:SWEEPTYPE LOG;:VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:RUN");
    moveTo(qint64(engine().timing().sweepS() * 1e9));
    // Fetched once the sweep has ended, so the text queries that follow describe the same
    // readings.
    const FrameView f = frame();
    QCOMPARE(f.points, 401u);
    const char *names[4] = {"S11", "S21", "S12", "S22"};
    for (int slot = 0; slot < 4; ++slot) {
        const QByteArray text = ask(QByteArray(":VNA:TRACe:DATA? ") + names[slot]);
        QVERIFY(!text.contains('\n') && !text.contains('\r'));
        // The reply looks like [x,re,im],[x,re,im]. Without its first and last bracket, splitting
        // at ] gives one piece per point.
        const QList<QByteArray> tuples = text.mid(1, text.size() - 2).split(']');
        QCOMPARE(tuples.size(), 401);
        for (int i = 0; i < 401; ++i) {
            QByteArray tuple = tuples.at(i);
            // From the second piece on, the comma and the opening bracket between two tuples are
            // still in front.
            if (tuple.startsWith(','))
                tuple.remove(0, 1);
            if (tuple.startsWith('['))
                tuple.remove(0, 1);
            const QList<QByteArray> parts = tuple.split(',');
            QCOMPARE(parts.size(), 3);
            // The x value must survive the text without any loss as a double.
            QCOMPARE(parts[0].toDouble(), f.x(i));
            // Nine significant digits are enough to bring a 32-bit float back exactly, so an exact
            // comparison is right here.
            QCOMPARE(float(parts[1].toDouble()), f.real(slot, i));
            QCOMPARE(float(parts[2].toDouble()), f.imag(slot, i));
            // The very text the instrument always wrote.
            QCOMPARE(parts[1], QByteArray::number(double(f.real(slot, i)), 'g', 9));
            QCOMPARE(parts[2], QByteArray::number(double(f.imag(slot, i)), 'g', 9));
        }
    }
    // A log grid: the X values match the client's formula.
    QVERIFY(std::fabs(f.x(200) - std::exp(std::log(1e5) + (std::log(6e9) - std::log(1e5)) * 0.5)) < 1e-3);
}

void SimSweepTest::frameRepliesAndFaults_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QByteArray>("expected"); // the reply, or what is wrong with the block
    // An empty fault means that no knob is set.
    QTest::newRow("clean") << QByteArray() << QByteArray("valid");
    QTest::newRow("wrong CRC") << QByteArray("CRC") << QByteArray("crc");
    QTest::newRow("bad flags") << QByteArray("FLAGS") << QByteArray("flags");
    QTest::newRow("truncated frame") << QByteArray("TRUNCATE") << QByteArray("length");
    QTest::newRow("no data") << QByteArray("NODATA") << QByteArray("NO_DATA");
    QTest::newRow("too large") << QByteArray("TOOLARGE") << QByteArray("PAYLOAD_TOO_LARGE");
}

void SimSweepTest::frameRepliesAndFaults()
{
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, expected);
    ask(":VNA:ACQuisition:POINTS 11;:VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:RUN");
    moveTo(qint64(engine().timing().sweepS() * 1e9));
    if (!fault.isEmpty()) {
        m_instrument->setKnob("frame.fault", fault);
        // The fault applies to one reply, which the second query below relies on.
        m_instrument->setKnob("frame.fault.count", "1");
    }
    const QByteArray reply = ask(":VNA:TRACe:FRAME?");
    // A reply without # is a word such as NO_DATA and is compared as it is.
    if (!reply.startsWith('#')) {
        QCOMPARE(reply, expected);
    } else {
        // The block starts with #, the number of length digits and the length. Eleven points make
        // 136 + 11 * 40 = 576 bytes, so a whole frame starts with #3576.
        const int digits = reply.at(1) - '0';
        const int length = reply.mid(2, digits).toInt();
        const QByteArray frame = reply.mid(2 + digits);
        // Holds for the truncated frame too: the block is intact, and the loss shows in the
        // payload length inside the frame.
        QCOMPARE(frame.size(), length);
        const bool crcOk = u32(frame, 132) == TraceFrame::crc(frame);
        const quint32 flags = u32(frame, 8);
        // Atomic must be set, and Terminal is allowed only together with bit 0, Complete.
        const bool flagsOk =
            (flags & TraceFrame::Atomic) && !((flags & TraceFrame::Terminal) && !(flags & 1));
        const bool lengthOk = u32(frame, 128) == quint32(frame.size() - 136);
        // The order matters. A truncated frame also fails its CRC, so the length is judged first.
        // The flags come last, so the frame with bad flags must carry a correct CRC to be reported
        // as such.
        QCOMPARE(crcOk && flagsOk && lengthOk ? QByteArray("valid")
                 : !lengthOk                  ? QByteArray("length")
                 : !crcOk                     ? QByteArray("crc")
                                              : QByteArray("flags"),
                 expected);
    }
    // The fault was used up: the next reply is clean again.
    QVERIFY(ask(":VNA:TRACe:FRAME?").startsWith('#'));
    // A used-up fault clears its own knob.
    QVERIFY(m_instrument->knob("frame.fault").isEmpty());

    // 200 bytes are less than the 576 of this frame, so the reply is refused by size without a
    // fault.
    m_instrument->setKnob("frame.replylimit", "200");
    QCOMPARE(ask(":VNA:TRACe:FRAME?"), QByteArray("PAYLOAD_TOO_LARGE"));
}

void SimSweepTest::referenceFallsBackWhenLost()
{
    // Each *ESR? follows one command, so a refusal could be traced to it; the two replies arrive
    // on separate lines.
    QCOMPARE(ask(":DEVice:REFerence:IN AUTO;*ESR?;:DEVice:REFerence:OUT 10;*ESR?"), QByteArray("0\n0"));
    // AUTO is a choice, not a state: the query names the source actually in use, here the external
    // one.
    QCOMPARE(ask(":DEVice:REFerence:IN?;:DEVice:REFerence:OUT?"), QByteArray("EXT\n10"));
    // Without the external signal AUTO falls back to the internal source.
    m_instrument->setKnob("reference.lost", "TRUE");
    QCOMPARE(ask(":DEVice:REFerence:IN?"), QByteArray("INT"));
    m_instrument->setKnob("reference.lost", "FALSE");
    // New reference settings show up only after two more readings with the old values; the third
    // returns the new ones.
    m_instrument->setKnob("reference.settlereads", "2");
    ask(":DEVice:REFerence:IN INT;:DEVice:REFerence:OUT 100");
    QCOMPARE(ask(":DEVice:REFerence:IN?;:DEVice:REFerence:OUT?"), QByteArray("EXT\n10"));
    QCOMPARE(ask(":DEVice:REFerence:IN?;:DEVice:REFerence:OUT?"), QByteArray("EXT\n10"));
    QCOMPARE(ask(":DEVice:REFerence:IN?;:DEVice:REFerence:OUT?"), QByteArray("INT\n100"));
    // An output frequency that is not offered is an execution error.
    QCOMPARE(ask(":DEVice:REFerence:OUT 25;*ESR?"), QByteArray("16"));
}

void SimSweepTest::subscriptionNamesItsChannel()
{
    // The reply has three fields: a number above zero, the port of the data channel and the token
    // that opens it.
    const QList<QByteArray> fields = ask(":VNA:TRACe:SUBScribe? DISPLAY").split(',');
    QCOMPARE(fields.size(), 3);
    QVERIFY(fields[0].toULongLong() > 0);
    const uint port = fields[1].toUInt();
    QVERIFY(port >= 1 && port <= 65535);
    QVERIFY(fields[2].size() >= 1 && fields[2].size() <= 64);
    // fromHex skips characters that are not hex digits, so the token comes back unchanged only if
    // it consists of whole hex bytes.
    QVERIFY(QByteArray::fromHex(fields[2]).toHex() == fields[2].toLower());
    QCOMPARE(ask(":VNA:TRACe:SUBScribe? EVERYTHING"), QByteArray("ERROR"));

    // The token opens the channel, which then carries each complete sweep's frame.
    QTcpSocket wrong;
    wrong.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(wrong.waitForConnected(10000));
    wrong.write("00ff\n");
    // The server lives in this thread too, so the wait has to keep the event loop turning; a
    // blocking read would never get an answer.
    QTRY_VERIFY_WITH_TIMEOUT(wrong.canReadLine(), 10000);
    QCOMPARE(wrong.readLine(), QByteArray("ERROR invalid token\n"));

    QTcpSocket subscriber;
    subscriber.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(subscriber.waitForConnected(10000));
    // The token is sent as one line, and the channel answers with one line before any data.
    subscriber.write(fields[2] + '\n');
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.canReadLine(), 10000);
    QCOMPARE(subscriber.readLine(), QByteArray("OK\n"));
    ask(":VNA:ACQuisition:POINTS 5;:VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:RUN");
    moveTo(qint64(engine().timing().sweepS() * 1e9));
    // Moving the clock does not wake the engine, and nobody sends a query here. This call makes it
    // notice the end and push the frame.
    engine().advance();
    // Five points with 8 bytes of x and four traces of 8 bytes: 136 + 200 = 336, so the block
    // starts with #3336.
    const int frameSize = 136 + 5 * 5 * 8;
    const QByteArray header = "#3" + QByteArray::number(frameSize);
    // The extra byte is the line end after the block.
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.bytesAvailable() >= header.size() + frameSize + 1, 10000);
    QCOMPARE(subscriber.read(header.size()), header);
    const FrameView pushed = view(subscriber.read(frameSize));
    QCOMPARE(pushed.flags, quint32(TraceFrame::Complete | TraceFrame::Terminal | TraceFrame::Atomic));
    // The client polling frames gets the same one.
    QCOMPARE(frame().sequence, pushed.sequence);
}

// A client that subscribes again and again without connecting does not grow the server's
// table without end: beyond the unused tokens it keeps, the oldest is forgotten. A token opens
// one connection.
void SimSweepTest::subscriptionTokensAreBounded()
{
    auto subscribe = [this] { return ask(":VNA:TRACe:SUBScribe? DISPLAY").split(','); };
    // Opens a new connection, offers the token and returns the channel's answer, or a short text
    // telling which step failed.
    auto answer = [](quint16 port, const QByteArray &token) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return QByteArray("no connection");
        socket.write(token + '\n');
        // Waits with the event loop running, since the server answers from the same thread.
        if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000))
            return QByteArray("no answer");
        return socket.readLine().trimmed();
    };
    const QList<QByteArray> first = subscribe();
    QList<QByteArray> last;
    // Enough unused tokens to push the first one out of the server's table.
    for (int i = 0; i < 1000; ++i)
        last = subscribe();
    const quint16 port = quint16(last[1].toUInt());
    // The number goes up by one for each subscription, even when old tokens are dropped.
    QCOMPARE(last[0].toULongLong(), first[0].toULongLong() + 1000);
    QCOMPARE(answer(port, first[2]), QByteArray("ERROR invalid token"));
    QCOMPARE(answer(port, last[2]), QByteArray("OK"));
    // The token worked a moment ago and is now spent, so a second connection is turned away.
    QCOMPARE(answer(port, last[2]), QByteArray("ERROR invalid token"));
    // The newest unused ones still open their connection.
    QList<QByteArray> kept;
    // Fills the table exactly. The first of these tokens is then the oldest one kept, and one
    // place fewer would already lose it.
    for (int i = 0; i < TraceDataChannel::MaxUnusedTokens; ++i)
        kept << subscribe()[2];
    QCOMPARE(answer(port, kept.first()), QByteArray("OK"));
}

void SimSweepTest::zeroSpanSweepRunsOverTime()
{
    // Equal start and stop frequencies are accepted; the x axis then carries time instead of
    // frequency.
    ask(":VNA:FREQuency:START 2400000000;:VNA:FREQuency:STOP 2400000000;:VNA:ACQuisition:POINTS 101;"
        ":VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:RUN");
    const qint64 pointNs = engine().timing().pointNs();
    moveTo(pointNs * 10);
    const double early = ask(":VNA:ACQuisition:TIME?").toDouble();
    moveTo(pointNs * 60);
    const double later = ask(":VNA:ACQuisition:TIME?").toDouble();
    // Time moves on within the sweep while the frequency stays where it is.
    QVERIFY(later > early && early > 0.0);
    QCOMPARE(ask(":VNA:ACQuisition:FREQuency?"), QByteArray("2400000000"));
    moveTo(pointNs * 101);
    const FrameView f = frame();
    // Type 2 marks the time axis, although no command chose it: it follows from the zero span.
    QCOMPARE(f.sweepType, quint8(2));
    QCOMPARE(f.points, 101u);
    QCOMPARE(f.x(0), 0.0);
    for (int i = 1; i < 101; ++i)
        QVERIFY(f.x(i) > f.x(i - 1));
    // After the end the position is that of the last point, in the unit of the x axis.
    QCOMPARE(f.position, f.x(100));
}

// Each row gives the sweep's size, whether it is single, and how many ends to wait for.
void SimSweepTest::sweepEndsAreHeardUnasked_data()
{
    QTest::addColumn<quint32>("points");
    QTest::addColumn<double>("ifBandwidthHz");
    QTest::addColumn<bool>("single");
    QTest::addColumn<int>("sweeps");
    QTest::newRow("short sweeps, continuous") << 101u << 100e3 << false << 4;
    // Longer than the timer's longest sleep.
    QTest::newRow("long sweep, single") << 401u << 1e3 << true << 1;
}

// On its own clock, with nobody asking: each end is still heard of (the data channel, the log and
// deferred *OPC? replies wait for it), and never before the hardware timing allows.
void SimSweepTest::sweepEndsAreHeardUnasked()
{
    QFETCH(quint32, points);
    QFETCH(double, ifBandwidthHz);
    QFETCH(bool, single);
    QFETCH(int, sweeps);
    // An engine of its own, without setClock: it runs in real time and has to wake itself by its
    // timer.
    SweepEngine engine(5);
    SweepSettings settings;
    settings.points = points;
    settings.ifBandwidthHz = ifBandwidthHz;
    engine.applySettings(settings);
    engine.setSingle(single);
    // Both spies are in place before run, or the signal for the start would be missed.
    QSignalSpy completed(&engine, &SweepEngine::sweepCompleted);
    QSignalSpy acquisition(&engine, &SweepEngine::acquisitionChanged);
    QElapsedTimer clock;
    // Started before the engine, so the time measured cannot be shorter than the engine's own.
    clock.start();
    engine.run();
    QTRY_VERIFY_WITH_TIMEOUT(completed.count() >= sweeps, 20000);
    // The earliest moment allowed: all sweeps but the last with their retrace, then just the
    // points of the last one.
    QVERIFY(double(clock.nsecsElapsed()) >=
            (sweeps - 1) * engine.timing().sweepS() * 1e9 + points * engine.timing().pointNs());
    if (single) {
        // One change at the start and one at the end; the second must report that the acquisition
        // has stopped.
        QTRY_COMPARE_WITH_TIMEOUT(acquisition.count(), 2, 5000);
        QCOMPARE(acquisition.last().at(0).toBool(), false);
    }
}

void SimSweepTest::readingsNobodyFetchedEqualReadingsOnTime_data()
{
    // Names what is changed in the middle of the third sweep; an empty text changes nothing.
    QTest::addColumn<QString>("change");
    QTest::addColumn<quint32>("averages");
    QTest::newRow("nothing changes") << QString() << 1u;
    QTest::newRow("noise off halfway") << QStringLiteral("noise") << 1u;
    QTest::newRow("another network halfway") << QStringLiteral("network") << 1u;
    QTest::newRow("a switched network changes halfway") << QStringLiteral("switch") << 1u;
    QTest::newRow("averaging, network halfway") << QStringLiteral("network") << 3u;
    // With a target of 2 the third sweep already runs past it, so the running average is tested
    // across the change as well.
    QTest::newRow("two sweeps averaged, network halfway") << QStringLiteral("network") << 2u;
}

// Averaging is cumulative up to its target, then running, on every S-parameter. The noise of a
// sweep is drawn by its number, so an engine without averaging, on the same seed and clock,
// measures the very readings the average is made of.
void SimSweepTest::averagedReadingsAreTheMeanOfTheSweeps_data()
{
    QTest::addColumn<int>("target");
    QTest::newRow("two sweeps") << 2;
    QTest::newRow("three sweeps") << 3;
}

void SimSweepTest::averagedReadingsAreTheMeanOfTheSweeps()
{
    QFETCH(int, target);
    qint64 now = 0;
    // The same seed for both engines, so that sweep number n has the same noise in each.
    SweepEngine averaged(Instrument::DefaultSeed);
    SweepEngine single(Instrument::DefaultSeed);
    SweepSettings settings;
    settings.points = 21;
    settings.ifBandwidthHz = 1e5;
    for (SweepEngine *engine : {&averaged, &single}) {
        engine->setClock([&now] { return now; });
        // One settings object serves both engines, so the count is set again on each pass.
        settings.averages = engine == &averaged ? quint32(target) : 1;
        engine->applySettings(settings);
        engine->run();
    }
    const qint64 sweepNs = qint64(averaged.timing().sweepS() * 1e9);
    QVector<SMatrix> expected(21);
    for (int sweep = 1; sweep <= 5; ++sweep) {
        now = sweepNs * sweep + sweepNs / 4; // past the end of this sweep, before the next ends
        averaged.advance();
        single.advance();
        const SweepEngine::Sweep *got = averaged.lastCompleteSweep();
        const SweepEngine::Sweep *draw = single.lastCompleteSweep();
        QVERIFY(got && draw);
        QCOMPARE(got->id, quint64(sweep));
        QCOMPARE(draw->id, quint64(sweep));
        // The divisor grows up to the target and then stays. With a target of 2, readings of 4, 6
        // and 9 give 4, then 5, then 5 + (9 - 5) / 2 = 7.
        const double weight = std::min(sweep, target);
        for (int i = 0; i < 21; ++i) {
            const SMatrix &x = draw->raw.at(i);
            SMatrix &e = expected[i];
            // The first sweep replaces the default value; later ones move the mean towards the new
            // reading by 1 / weight.
            e.s11 = sweep == 1 ? x.s11 : e.s11 + (x.s11 - e.s11) / weight;
            e.s21 = sweep == 1 ? x.s21 : e.s21 + (x.s21 - e.s21) / weight;
            e.s12 = sweep == 1 ? x.s12 : e.s12 + (x.s12 - e.s12) / weight;
            e.s22 = sweep == 1 ? x.s22 : e.s22 + (x.s22 - e.s22) / weight;
            const SMatrix &g = got->raw.at(i);
            const Complex pairs[4][2] = {{g.s11, e.s11}, {g.s21, e.s21}, {g.s12, e.s12}, {g.s22, e.s22}};
            // A tiny tolerance instead of equality, since the engine may add up the mean in
            // another order.
            for (const auto &pair : pairs)
                QVERIFY2(std::abs(pair[0] - pair[1]) <= 1e-12 * std::max(1.0, std::abs(pair[1])),
                         qPrintable(QStringLiteral("sweep %1 point %2").arg(sweep).arg(i)));
        }
    }
}

// Two engines with one seed and one clock: one is looked at all along, the other only at the end.
// Whatever changed in between, the readings measured before the change must be the same.
void SimSweepTest::readingsNobodyFetchedEqualReadingsOnTime()
{
    QFETCH(QString, change);
    QFETCH(quint32, averages);
    qint64 now = 0;
    SweepEngine watched(Instrument::DefaultSeed);
    SweepEngine idle(Instrument::DefaultSeed);
    SweepSettings settings;
    settings.points = 101;
    settings.ifBandwidthHz = 1e5;
    settings.averages = averages;
    // Each engine gets its own loss value, and both are changed at the same moment below.
    auto watchedLoss = std::make_shared<double>(0.9);
    auto idleLoss = std::make_shared<double>(0.9);
    const bool switched = change == QLatin1String("switch");
    watched.setDeviceUnderTest(std::make_shared<TestLine>(switched, watchedLoss));
    idle.setDeviceUnderTest(std::make_shared<TestLine>(switched, idleLoss));
    // Both engines start at time zero on the same clock, so their sweeps coincide.
    for (SweepEngine *engine : {&watched, &idle}) {
        engine->setClock([&now] { return now; });
        engine->applySettings(settings);
        engine->run();
    }
    const qint64 sweepNs = qint64(watched.timing().sweepS() * 1e9);
    // Five half sweeps end at 2.5 sweeps, in the middle of the third.
    for (int half = 1; half <= 5; ++half) {
        now = sweepNs * half / 2;
        QByteArray bytes;
        // Frame and text are fetched, which forces the watched engine to have its readings ready.
        // The idle one is only told that time has passed.
        QCOMPARE(watched.latestFrame(&bytes), SweepEngine::FrameStatus::Frame);
        QVERIFY(watched.textTrace(SParameters::S21).size() > 0);
        idle.advance();
    }
    // The clock stands still here, so each change falls between the same two readings in both
    // engines.
    for (SweepEngine *engine : {&watched, &idle}) {
        if (change == QLatin1String("noise"))
            engine->setNoiseScale(0.0);
        else if (change == QLatin1String("network"))
            engine->setDeviceUnderTest(std::make_shared<TestLine>(false, std::make_shared<double>(0.5)));
    }
    // Changed in place, without a call to either engine: readings that were due but not yet taken
    // would now get the wrong loss.
    if (switched) {
        *watchedLoss = 0.5;
        *idleLoss = 0.5;
    }
    // At 3.5 sweeps the third is complete, half measured before the change and half after, and the
    // fourth is under way.
    now = sweepNs * 7 / 2;
    watched.advance();
    idle.advance();

    const SweepEngine::Sweep *watchedComplete = watched.lastCompleteSweep();
    const SweepEngine::Sweep *idleComplete = idle.lastCompleteSweep();
    QVERIFY(watchedComplete && idleComplete);
    QCOMPARE(idleComplete->id, watchedComplete->id);
    QCOMPARE(idleComplete->raw.size(), 101);
    // Exact equality: the same seed, time and network must give the same bits, however late they
    // were calculated.
    for (int i = 0; i < 101; ++i)
        QVERIFY2(idleComplete->raw.at(i).s21 == watchedComplete->raw.at(i).s21,
                 qPrintable(QString::number(i)));
    const SweepEngine::Sweep *watchedCurrent = watched.currentSweep();
    const SweepEngine::Sweep *idleCurrent = idle.currentSweep();
    QVERIFY(watchedCurrent && idleCurrent);
    QCOMPARE(idleCurrent->raw.size(), watchedCurrent->raw.size());
    // About half of the 101 points are expected; the check keeps the loop below from passing on an
    // empty sweep.
    QVERIFY(idleCurrent->raw.size() > 10);
    for (int i = 0; i < idleCurrent->raw.size(); ++i)
        QVERIFY2(idleCurrent->raw.at(i).s11 == watchedCurrent->raw.at(i).s11, qPrintable(QString::number(i)));
}

// Without a GUI but with an application object, which the timers and sockets of these tests need
// for their event loop.
QTEST_GUILESS_MAIN(SimSweepTest)
#include "tst_simsweep.moc"
