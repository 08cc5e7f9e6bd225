/*
 * Checks the acquisition side of the device worker in two halves: rules called as plain functions,
 * with rows of inputs and expected results, and behaviour against a simulated server. The server
 * tests either attach a probe and run jobs and cycles by hand on the test thread, or start the
 * real worker and wait on signals. Frames go from a cycle through the publishing slots to a sink
 * that drains them when notified. The captured log is state shared by the whole run and is cleared
 * before each test, because several tests count its lines. By hand, a request has no effect until
 * the queued jobs are run, and cycles come after that.
 */
#include "device/acquisition.h"
#include "device/displayframechannel.h"
#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"
#include "logcapture.h"
#include "runtime/clientfilelogger.h"
#include "tessoradfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>

using Cfg = VnaAsyncConfigurator;

namespace {

// Upper bound for a wait, not a delay: the try-macros return as soon as their condition holds, so
// it is used up only when something fails to happen.
constexpr int WaitMs = 30000;
// Nanoseconds in a millisecond. The recovery rules keep time in nanoseconds while the tests think
// in milliseconds: 750 ms is 750 * Ms = 750000000.
constexpr qint64 Ms = 1000000;
// Stands for an unknown limit or a missing sample in the tables below. Ordering comparisons with
// it are false, so a rule has to decide on purpose what it does with one.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Reaches the worker's side. Without a started worker the test thread plays the worker: it
// owns the session, runs the queued jobs and the cycles itself, step by step.
class Probe : public VnaAsyncConfigurator
{
public:
    explicit Probe(bool headless = true) : VnaAsyncConfigurator(headless) {}
    // Covers both ways of use. A started worker is stopped and waited for first; a session opened
    // by attach() has no thread, and then only detach() has work to do.
    ~Probe() override
    {
        // The worker may still be inside a call on the session: end it before closing the handle.
        if (workerThread && workerThread->isRunning()) {
            // stop() asks, wait() makes sure. Without the wait the session below could be closed
            // while the worker thread is still using it.
            stop();
            workerThread->wait();
        }
        detach();
    }

    // Opens a session and fills in by hand the members that say a device is connected, without
    // starting a thread. Returns false, leaving the probe unconnected, when the open fails or
    // yields no handle, so callers check it before anything else.
    bool attach(const TessoradFixture &server)
    {
        vna_device_limits limits{};
        vna_device_info info{};
        vna_device *handle = nullptr;
        // Held in a named variable because constData() points into it; a temporary of another
        // statement would be gone by the time vna_open() reads the host.
        const QByteArray host = server.host().toUtf8();
        if (vna_open(&handle, &limits, &info, host.constData(), server.port()) != VNA_OK || !handle)
            return false;
        deviceHandle = handle;
        {
            // Limits and info are guarded by stateMutex, which setLimits() and the queries below
            // take as well. The scope lets go of it before the connection is announced.
            std::scoped_lock lock(stateMutex);
            deviceLimits = limits;
            deviceInfo = info;
        }
        // The generation is stored before the connected flag, so whoever sees the flag set finds
        // the generation already there.
        connectionGeneration.store(1);
        connected.store(true);
        return true;
    }
    // Can be called repeatedly and without a session: a null handle is not closed, and the handle
    // is cleared after closing so that the destructor's call does not close it again.
    void detach()
    {
        if (deviceHandle)
            vna_close(deviceHandle);
        deviceHandle = nullptr;
        connected.store(false);
    }
    // Gives the rules device limits to work with when there is no session, which lets the
    // frequency edit tests run without a server.
    void setLimits(const vna_device_limits &limits)
    {
        std::scoped_lock lock(stateMutex);
        deviceLimits = limits;
    }
    // What the worker loop does between cycles: run what is queued, re-queue a due retry.
    void runJobs()
    {
        {
            // The inner scope ends the lock before the batch is taken and its jobs run;
            // requestApplyProfile() is called while it is held.
            std::scoped_lock lock(stateMutex);
            // The retry's delay is not waited out here. A pending retry is queued at the next
            // runJobs(), so a test can walk through six failures at once and read the delay of
            // each from retryDelayMs().
            if (deferredApplyPending) {
                deferredApplyPending = false;
                requestApplyProfile();
            }
        }
        // The jobs are taken as one batch and run on this thread until runNextJob() returns false.
        // The loop body is empty because the call in the condition does the work.
        ScpiTaskQueue batch = takeJobBatch();
        while (runNextJob(batch, deviceHandle)) {
        }
    }
    // Takes the lock because a started worker may be changing the same state; isApplyPending() is
    // called with it held.
    bool applyPending()
    {
        std::scoped_lock lock(stateMutex);
        return isApplyPending();
    }
    // Gives -1 when no retry is waiting, which cannot be mistaken for a delay, since those are
    // positive.
    qint64 retryDelayMs()
    {
        std::scoped_lock lock(stateMutex);
        return deferredApplyPending ? deferredApplyDelayMs : -1;
    }
    // One cycle on the calling thread. Tests put it in front of their condition with a comma, as
    // in (cfg.cycle(), done()), so that each evaluation by a try-macro first moves the acquisition
    // on by one cycle.
    void cycle() { runAcquisitionCycle(); }
    // Sends a hand-made frame down the worker's publishing path, so slots, sequence numbers and
    // notifications can be tested with no session.
    void publish(Cfg::StreamingFrame frame) { publishStreamingFrame(std::move(frame)); }
    // Runs the fetch alone, with the frame transport chosen by hand, and returns the context
    // instead of publishing it. Tests can then look at traces, sequence and duplicate flag
    // directly, and the streaming slots stay untouched by the result.
    CycleContext frameFetch(const FreqSweepProfile &profile)
    {
        CycleContext cycle;
        cycle.mode = Mode::FreqSweep;
        cycle.freq = profile;
        cycle.mask = profile.sParams;
        cycle.transport = TraceTransportMode::AtomicFrame;
        fetchCycleTraces(cycle);
        return cycle;
    }
    // Returned by reference so that a test can set the counters as well as read them.
    FrameGateStatistics &gate() { return frameGate; }
    void logGate() { logFrameGateStatistics(); }
    void setFramesSupported(bool on)
    {
        traceFrameCapabilityKnown = true;
        traceFramesSupported = on;
    }
};

// Builds a frame that can be recognised later: 'c' makes it complete, any other letter partial,
// and the tag travels in profileRevision. frameOf('c', 2) is a complete frame that comes out again
// as revision 2.
Cfg::StreamingFrame frameOf(char kind, int tag)
{
    Cfg::StreamingFrame frame;
    frame.tracesComplete = kind == 'c';
    frame.profileRevision = quint64(tag);
    return frame;
}

// Fields not named here, such as the IF bandwidth and the S-parameters, keep the defaults of the
// profile type; tests that need other values set them on the result.
Cfg::FreqSweepProfile profile(double start, double stop, quint32 points, quint32 average = 1)
{
    Cfg::FreqSweepProfile p;
    p.startFreq = start;
    p.stopFreq = stop;
    p.points = points;
    p.average = average;
    return p;
}

// An instrument from 100 kHz to 6 GHz with 10001 points. Its point limit is above the 4095 points
// that the lowpass rule allows, so this limit does not get in the way of the 1000-point edits
// tested with it.
vna_device_limits lowpassLimits()
{
    vna_device_limits limits{};
    limits.min_frequency_hz = 100e3;
    limits.max_frequency_hz = 6e9;
    limits.max_points = 10001;
    limits.min_power_dbm = -30;
    limits.max_power_dbm = 0;
    return limits;
}

// Collects taken frames on the test thread as the GUI's connection handler would.
struct FrameSink : QObject
{
    // The sink is the context of the connection, so with a started worker the lambda runs in the
    // test thread's event loop and the frame list needs no lock. With cycles run by hand it is
    // called directly from within the cycle.
    explicit FrameSink(Cfg *cfg) : cfg(cfg)
    {
        connect(cfg, &Cfg::streamingFrameAvailable, this, [this] {
            ++notifications;
            Cfg::StreamingFrame frame;
            // One notification can stand for two waiting frames, a complete and a partial one, so
            // frames are taken until none is left. A frame left behind would also hold back the
            // next notification, as frameSlots() shows.
            while (this->cfg->takeStreamingFrame(&frame))
                frames << frame;
        });
    }
    // Average levels of the frames whose traces carry a complete, averaged sweep.
    QList<quint32> completeLevels() const
    {
        QList<quint32> levels;
        for (const Cfg::StreamingFrame &frame : frames) {
            // The order of the tests matters: first() may be called only on a non-empty list. A
            // frame without averaged power is left out, so the list holds averaging steps and not
            // merely arrivals.
            if (frame.tracesComplete && !frame.traces.isEmpty() &&
                !frame.traces.first().averagedPower.isEmpty())
                levels << frame.deviceState.averageLevel;
        }
        return levels;
    }
    // Not owned. The sink is declared after the probe in the tests, so it is destroyed first and
    // its connection goes with it.
    Cfg *cfg;
    int notifications = 0;
    QList<Cfg::StreamingFrame> frames;
};

// The newest complete sweep a run of cycles has published, and whether a cycle without traces
// still told where the sweep stood.
struct CompleteSweepWatch : QObject
{
    // Holds on to one frame where FrameSink collects them all, which matters for sweeps of 100001
    // points. As there, the lambda runs in this object's thread.
    explicit CompleteSweepWatch(Cfg *cfg) : cfg(cfg)
    {
        connect(cfg, &Cfg::streamingFrameAvailable, this, [this] {
            Cfg::StreamingFrame frame;
            while (this->cfg->takeStreamingFrame(&frame)) {
                // A frame without traces tells only the sweep position; one with traces is kept if
                // it is complete and came as a trace frame. A partial frame, or a complete one
                // read as text, changes nothing here.
                if (frame.traces.isEmpty()) {
                    // Once true it stays true: a later frame with an unknown position does not
                    // undo an earlier known one.
                    positionWithoutTraces =
                        positionWithoutTraces || std::isfinite(frame.deviceState.sweepPosition);
                    positionsWithoutTraces << frame.deviceState.sweepPosition;
                } else if (frame.tracesComplete && frame.fromTraceFrame)
                    complete = frame;
            }
        });
    }
    // Zero until a complete frame has arrived, which also keeps first() from being called on an
    // empty list. Waiting for a point count is therefore waiting for a sweep of that size.
    int completePoints() const
    {
        return complete.traces.isEmpty() ? 0 : complete.traces.first().frequency.size();
    }
    Cfg *cfg;
    Cfg::StreamingFrame complete;
    bool positionWithoutTraces = false;
    QVector<double> positionsWithoutTraces;
    // Every position told without traces is unknown or one the sweep from start to stop reaches.
    bool positionsWithin(double start, double stop) const
    {
        // An unknown position passes and so does an empty list, so a test that needs positions to
        // have come checks positionWithoutTraces as well.
        for (double p : positionsWithoutTraces)
            if (std::isfinite(p) && (p < start || p > stop))
                return false;
        return true;
    }
};

} // namespace

// A function ending in _data fills the table for the test of the same name, which Qt Test then
// runs once per row. Columns are fetched by name and type, so a row must list its values in the
// order and types of the addColumn() calls.
class AcquisitionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Rules without an instrument.
    void frequencyRangeWithinLimits_data();
    void frequencyRangeWithinLimits();
    void resolvePowerRangeKeepsValidEnd_data();
    void resolvePowerRangeKeepsValidEnd();
    void fastHighIfbwSweep_data();
    void fastHighIfbwSweep();
    void lowpassGrid_data();
    void lowpassGrid();
    void lowpassGridLimits_data();
    void lowpassGridLimits();
    void lowpassGridErrorTexts_data();
    void lowpassGridErrorTexts();
    void frequencyEditRules_data();
    void frequencyEditRules();
    void centerSpanFitsLimits_data();
    void centerSpanFitsLimits();
    void applyRetryDelays();
    void stallTimeout_data();
    void stallTimeout();
    void sweepStallTimeout_data();
    void sweepStallTimeout();
    void recoveryStopThreshold_data();
    void recoveryStopThreshold();
    void recoveryGivesUpOnce();
    void recoveryOfStalledRunningSweep();
    void recoveryRunOutcome_data();
    void recoveryRunOutcome();
    void frameSlots_data();
    void frameSlots();
    void clearWhileNotificationPending();
    void gridPlacement_data();
    void gridPlacement();
    void mergeKeepsNearestRun();
    void nearlyEqualTolerance_data();
    void nearlyEqualTolerance();
    void atomicPowerFrameGate();
    void frameGateLogOncePerInterval();
    void fetchPace_data();
    void fetchPace();
    void rangeCoverage_data();
    void rangeCoverage();
    void cyclePhase_data();
    void cyclePhase();
    void sweepSpeed_data();
    void sweepSpeed();
    void progressiveFromFrameHeader_data();
    void progressiveFromFrameHeader();

    // Against the simulated server.
    void startRoundedAndPublished();
    void serverAveragingFailsEveryRetry();
    void lowpassGridApplied();
    void duplicateFrameYieldsNoTraces();
    void framesOnAppliedGridShareAndReuseStorage();
    void powerSweepClampedAndFramed();
    void clientAverageLevels();
    void singleSweepAverageOnePerTrigger();
    void continuousSweepRecovery_data();
    void continuousSweepRecovery();
    void runningSweepFetchedAtItsPace_data();
    void runningSweepFetchedAtItsPace();
    void sweepTooLargeForScpiComesOnDataChannel_data();
    void sweepTooLargeForScpiComesOnDataChannel();
    void dataChannelFaultRecovers_data();
    void dataChannelFaultRecovers();
    void refusedDataChannelRetriesAfterPause();
    void unansweredTokenLeavesWorkerFree();
    void dataChannelBlocks_data();
    void dataChannelBlocks();

private:
    // Null when the server did not start; callers check the pointer first. They declare it before
    // the probe, so the probe closes its session while the server is still up.
    std::unique_ptr<TessoradFixture> startServer();
};

void AcquisitionTest::initTestCase()
{
    // Installed once for the whole run, ahead of any test, because countLog() sees only what
    // passes through this handler.
    installLogCapture(LogEcho::WarningsAndWorse);
    // Signal spies and connections between threads carry frames and configurations as meta types,
    // so these must be registered before the first signal is recorded or queued.
    Cfg::registerMetaTypes();
}

void AcquisitionTest::init()
{
    // Expected line counts such as 1 then refer to the current test alone and not to what an
    // earlier row logged.
    clearLog();
}

std::unique_ptr<TessoradFixture> AcquisitionTest::startServer()
{
    auto server = std::make_unique<TessoradFixture>();
    // Reports failure by returning null because QVERIFY returns without a value and so cannot be
    // used in a function that has to return one.
    if (!server->start()) {
        qWarning() << "server did not start:" << server->errorString();
        return nullptr;
    }
    return server;
}

// ---- Rules --------------------------------------------------------------------------------------

void AcquisitionTest::frequencyRangeWithinLimits_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<bool>("within");
    const double inf = std::numeric_limits<double>::infinity();
    // The limits themselves belong to the range, and stop must be strictly above start: a span of
    // 1 Hz is accepted, a span of zero is not.
    QTest::newRow("inside") << 2e6 << 5e9 << 1e6 << 6e9 << true;
    QTest::newRow("start at the minimum") << 1e6 << 5e9 << 1e6 << 6e9 << true;
    QTest::newRow("start 1 Hz below the minimum") << 1e6 - 1 << 5e9 << 1e6 << 6e9 << false;
    QTest::newRow("stop at the maximum") << 2e6 << 6e9 << 1e6 << 6e9 << true;
    QTest::newRow("stop 1 Hz above the maximum") << 2e6 << 6e9 + 1 << 1e6 << 6e9 << false;
    QTest::newRow("stop 1 Hz above the start") << 2e6 << 2e6 + 1 << 1e6 << 6e9 << true;
    QTest::newRow("no span") << 2e6 << 2e6 << 1e6 << 6e9 << false;
    QTest::newRow("reversed") << 5e9 << 2e6 << 1e6 << 6e9 << false;
    // In plain comparisons an infinite start at an infinite minimum would pass, since neither is
    // below the other. The four infinite rows hold the rule that all the values must be finite.
    QTest::newRow("start infinite") << -inf << 5e9 << -inf << 6e9 << false;
    QTest::newRow("stop infinite") << 2e6 << inf << 1e6 << inf << false;
    QTest::newRow("minimum infinite") << 2e6 << 5e9 << -inf << 6e9 << false;
    QTest::newRow("maximum infinite") << 2e6 << 5e9 << 1e6 << inf << false;
    // NaN is neither below the minimum nor above the stop, so a check written only in terms of
    // what is out of range would let it through.
    QTest::newRow("start unknown") << NaN << 5e9 << 1e6 << 6e9 << false;
}

void AcquisitionTest::frequencyRangeWithinLimits()
{
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(bool, within);
    QCOMPARE(isFrequencyRangeWithinLimits(start, stop, minimum, maximum), within);
}

void AcquisitionTest::resolvePowerRangeKeepsValidEnd_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("outStart");
    QTest::addColumn<double>("outStop");
    // Both ends are within -30 to 0 dBm and come back unchanged.
    QTest::newRow("inside") << -25.0 << -5.0 << -30.0 << 0.0 << true << -25.0 << -5.0;
    // Each end is clamped by itself: 10 becomes 0 and -20 stays. The valid end must not be moved
    // because the other one was out of range.
    QTest::newRow("stop above keeps the valid start")
        << -20.0 << 10.0 << -30.0 << 0.0 << true << -20.0 << 0.0;
    QTest::newRow("both beyond") << -50.0 << 10.0 << -30.0 << 0.0 << true << -30.0 << 0.0;
    // Direction survives clamping: -50 becomes -30 and the sweep still runs downwards from -5.
    QTest::newRow("descending kept") << -5.0 << -50.0 << -30.0 << 0.0 << true << -5.0 << -30.0;
    // Clamping would put both ends at 0 dBm and leave nothing to sweep. In that case the whole
    // device range is returned instead, from -30 to 0.
    QTest::newRow("both above the range") << 5.0 << 10.0 << -30.0 << 0.0 << true << -30.0 << 0.0;
    // Equal limits are what a device without known limits shows, so there is nothing to clamp to
    // and the call reports failure.
    QTest::newRow("limits unknown") << -20.0 << 0.0 << 0.0 << 0.0 << false << 0.0 << 0.0;
    QTest::newRow("limits not finite") << -20.0 << 0.0 << NaN << 0.0 << false << 0.0 << 0.0;
}

void AcquisitionTest::resolvePowerRangeKeepsValidEnd()
{
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(bool, ok);
    QFETCH(double, outStart);
    QFETCH(double, outStop);
    const PowerRange range = resolvePowerRange(start, stop, minimum, maximum);
    QCOMPARE(range.ok, ok);
    // Without ok the result carries no range; the zeros in those rows only fill their columns and
    // are not compared.
    if (ok) {
        QCOMPARE(range.start, outStart);
        QCOMPARE(range.stop, outStop);
    }
}

void AcquisitionTest::fastHighIfbwSweep_data()
{
    QTest::addColumn<double>("ifbw");
    QTest::addColumn<quint32>("points");
    QTest::addColumn<double>("dwell");
    QTest::addColumn<bool>("fast");
    const double inf = std::numeric_limits<double>::infinity();
    // 3 / 3072 Hz is exactly 1/1024 s, so this dwell makes one point take exactly 0.4 s.
    const double dwellAtLimit = 0.4 - 1.0 / 1024;
    // A point costs 3 / IF bandwidth plus the dwell time. At 1000 Hz that is 3 ms, so 133 points
    // take 0.399 s and stay under the limit of 0.4 s, while one more point makes 0.402 s.
    QTest::newRow("1000 Hz, 133 points: 0.399 s") << 1000.0 << 133u << 0.0 << true;
    QTest::newRow("1000 Hz, 134 points: 0.402 s") << 1000.0 << 134u << 0.0 << false;
    QTest::newRow("999 Hz is not high") << 999.0 << 10u << 0.0 << false;
    QTest::newRow("IF bandwidth unknown") << NaN << 10u << 0.0 << false;
    QTest::newRow("IF bandwidth infinite") << inf << 10u << 0.0 << false;
    // The limit itself is not fast. The next row uses the closest smaller double for the dwell
    // time, so the pair fixes the comparison as strictly less than.
    QTest::newRow("exactly 0.4 s") << 3072.0 << 1u << dwellAtLimit << false;
    QTest::newRow("just under 0.4 s") << 3072.0 << 1u << std::nextafter(dwellAtLimit, 0.0) << true;
    // 100 points of 0.3 ms each would take 0.03 s; with 4 ms of dwell per point it is 0.43 s, past
    // the limit.
    QTest::newRow("dwell counts") << 10000.0 << 100u << 0.004 << false;
    // Taken at its value the negative dwell would make the sweep time negative and hence fast.
    // Counted as zero, 200 points of 3 ms take 0.6 s.
    QTest::newRow("negative dwell counts as none") << 1000.0 << 200u << -1.0 << false;
    // No points take no time, whatever the dwell, so the sweep counts as fast.
    QTest::newRow("no points") << 1000.0 << 0u << 1.0 << true;
    // An unknown dwell is not the same as none: with a dwell of 0 these 134 points are not fast
    // (0.402 s), with NaN the rule answers fast.
    QTest::newRow("dwell unknown") << 1000.0 << 134u << NaN << true;
}

void AcquisitionTest::fastHighIfbwSweep()
{
    QFETCH(double, ifbw);
    QFETCH(quint32, points);
    QFETCH(double, dwell);
    QFETCH(bool, fast);
    QCOMPARE(isFastHighIfbwSweep(ifbw, points, dwell), fast);
}

void AcquisitionTest::lowpassGrid_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<quint32>("points");
    QTest::addColumn<int>("edit");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<quint32>("reason");
    QTest::addColumn<double>("outStart");
    QTest::addColumn<double>("outStop");
    // Edits are kept as plain numbers in the table, which allows the row with 7, a value that is
    // no known edit.
    const int stop = int(Cfg::FrequencyEdit::Stop);
    // A lowpass grid consists of the multiples of one fundamental: start is the fundamental and
    // stop is points times it. A stop edit keeps the stop, so 1e9 / 1000 gives 1 MHz and the
    // requested start of 10 MHz gives way.
    QTest::newRow("stop edit") << 10e6 << 1e9 << 1000u << stop << 100e3 << 0u << 1e6 << 1e9;
    // A start edit keeps the start as the fundamental. The stop follows from it, 1000 * 1.5 MHz =
    // 1.5 GHz, and the requested 6 GHz is dropped.
    QTest::newRow("start edit") << 1.5e6 << 6e9 << 1000u << int(Cfg::FrequencyEdit::Start) << 100e3 << 0u
                                << 1.5e6 << 1.5e9;
    // A span edit keeps the span. From the first to the eleventh multiple there are ten steps, so
    // 10 MHz / 10 gives 1 MHz and the grid ends at 11 MHz.
    QTest::newRow("span edit") << 10e6 << 20e6 << 11u << int(Cfg::FrequencyEdit::Span) << 100e3 << 0u << 1e6
                               << 11e6;
    QTest::newRow("4095 points") << 10e6 << 4095e6 << 4095u << stop << 100e3 << 0u << 1e6 << 4095e6;
    // One point past the lowpass limit of 4095 is refused although this device would take 10001
    // points. The frequencies alone would have given a good 1 MHz grid, as in the row before.
    QTest::newRow("4096 points") << 10e6 << 4096e6 << 4096u << stop << 100e3 << 2u << 0.0 << 0.0;
    // 1000.4 / 1000 is about 1 Hz, far below the 100 kHz the device can do. The request is refused
    // instead of being moved up to the minimum.
    QTest::newRow("fundamental below the minimum")
        << 1.0 << 1000.4 << 1000u << stop << 100e3 << 5u << 0.0 << 0.0;
    QTest::newRow("limits unknown") << 10e6 << 1e9 << 1000u << stop << NaN << 1u << 0.0 << 0.0;
    QTest::newRow("not finite") << 10e6 << NaN << 1000u << stop << 100e3 << 3u << 0.0 << 0.0;
    // 6e9 / 401 rounds up past the limit; the fundamental is pulled back to a whole Hz inside it.
    QTest::newRow("rounding stays inside")
        << 10e6 << 6e9 << 401u << stop << 100e3 << 0u << 14962593.0 << 401 * 14962593.0;
    // A centre edit keeps the centre. The centre of f to 3f is 2f, so a centre of 2 MHz gives a
    // fundamental of 1 MHz.
    QTest::newRow("centre edit") << 1e6 << 3e6 << 3u << int(Cfg::FrequencyEdit::Center) << 100e3 << 0u << 1e6
                                 << 3e6;
    // Changing the number of points keeps the stop, just as a stop edit does: 1e9 / 1000 = 1 MHz.
    QTest::newRow("points edit") << 10e6 << 1e9 << 1000u << int(Cfg::FrequencyEdit::Points) << 100e3 << 0u
                                 << 1e6 << 1e9;
    QTest::newRow("unknown edit") << 10e6 << 1e9 << 1000u << 7 << 100e3 << 4u << 0.0 << 0.0;
    // 1000 * 1e308 is infinity in a double. The inputs are finite, so the check for finite values
    // does not catch this; the range computed from them has to be tested too.
    QTest::newRow("top overflows") << 1e308 << 1e308 << 1000u << int(Cfg::FrequencyEdit::Start) << 100e3 << 4u
                                   << 0.0 << 0.0;
    QTest::newRow("zero stop") << 0.0 << 0.0 << 1000u << stop << 100e3 << 4u << 0.0 << 0.0;
    QTest::newRow("2 points") << 0.0 << 2e6 << 2u << stop << 100e3 << 0u << 1e6 << 2e6;
    QTest::newRow("1 point") << 0.0 << 2e6 << 1u << stop << 100e3 << 2u << 0.0 << 0.0;
    QTest::newRow("fundamental at the minimum") << 0.0 << 1e6 << 10u << stop << 100e3 << 0u << 1e5 << 1e6;
    QTest::newRow("top at the maximum") << 10e6 << 6e9 << 1000u << stop << 100e3 << 0u << 6e6 << 6e9;
    // Rounding would bring the fundamental to 6 MHz and the top to exactly 6 GHz, yet the request
    // is refused: what was asked for is compared with the limits before it is rounded.
    QTest::newRow("top 1 Hz above the maximum")
        << 10e6 << 6e9 + 1 << 1000u << stop << 100e3 << 5u << 0.0 << 0.0;
    // 5 / 2 = 2.5 Hz becomes 3, and with two points the grid ends at 6 Hz. The next row has 2.4
    // Hz, which becomes 2.
    QTest::newRow("half a Hz rounds up") << 0.0 << 5.0 << 2u << stop << 0.0 << 0u << 3.0 << 6.0;
    QTest::newRow("0.4 Hz rounds down") << 0.0 << 4.8 << 2u << stop << 0.0 << 0u << 2.0 << 4.0;
    // 0.8 / 2 = 0.4 Hz would round to 0, which is no grid at all, so 1 Hz is the smallest
    // fundamental.
    QTest::newRow("below 1 Hz raised to 1 Hz") << 0.0 << 0.8 << 2u << stop << 0.0 << 0u << 1.0 << 2.0;
    // 2.6 / 2 = 1.3 Hz is inside the limits but rounds to 1 Hz, below the minimum of 1.2. The
    // fundamental is raised to 2 Hz, the first whole value the device can do.
    QTest::newRow("raised to the whole Hz above the minimum")
        << 0.0 << 2.6 << 2u << stop << 1.2 << 0u << 2.0 << 4.0;
    // Limits that make no sense are treated like unknown ones: a negative minimum here, an empty
    // range in the next row.
    QTest::newRow("negative minimum") << 10e6 << 1e9 << 1000u << stop << -1.0 << 1u << 0.0 << 0.0;
    QTest::newRow("minimum at the maximum") << 10e6 << 1e9 << 1000u << stop << 6e9 << 1u << 0.0 << 0.0;
}

void AcquisitionTest::lowpassGrid()
{
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(quint32, points);
    QFETCH(int, edit);
    QFETCH(double, minimum);
    QFETCH(quint32, reason);
    QFETCH(double, outStart);
    QFETCH(double, outStop);
    const LowpassGridResult grid =
        computeLowpassHarmonicGrid({start, stop, points}, Cfg::FrequencyEdit(edit), {minimum, 6e9, 10001});
    // The success flag and the reason must agree: ok goes with reason 0, and a refusal always
    // carries a code that lowpassGridErrorText() can turn into words.
    QCOMPARE(grid.ok, reason == 0);
    QCOMPARE(grid.reason, reason);
    if (grid.ok) {
        QCOMPARE(grid.start, outStart);
        QCOMPARE(grid.stop, outStop);
        QCOMPARE(grid.points, points);
        // The start is the fundamental, so it must be a whole number of Hz; the multiples are
        // whole then as well.
        QCOMPARE(std::floor(grid.start), grid.start);
    }
}

void AcquisitionTest::lowpassGridLimits_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<quint32>("maxPoints");
    QTest::addColumn<double>("stop");
    QTest::addColumn<quint32>("points");
    QTest::addColumn<quint32>("reason");
    QTest::addColumn<double>("outStart");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("device takes 2 points") << 0.0 << 6e9 << 2u << 2e6 << 2u << 0u << 1e6;
    // A device that cannot take even two points cannot hold a lowpass grid, so the fault is put on
    // its limits (1) and not on the requested number of points (2).
    QTest::newRow("device takes 1 point") << 0.0 << 6e9 << 1u << 2e6 << 2u << 1u << 0.0;
    QTest::newRow("at the device's point limit") << 0.0 << 6e9 << 100u << 100e6 << 100u << 0u << 1e6;
    // The effective limit is the smaller of the device's own and 4095. Here the device allows 100,
    // so 101 points are refused with the same reason as 4096 points above.
    QTest::newRow("1 past the device's point limit") << 0.0 << 6e9 << 100u << 101e6 << 101u << 2u << 0.0;
    // Between 0.5 and 2 Hz the one possible fundamental for two points is 1 Hz: the top, 2 Hz,
    // just touches the maximum.
    QTest::newRow("one whole Hz inside") << 0.5 << 2.0 << 10u << 2.0 << 2u << 0u << 1.0;
    // The request, 0.75 Hz up to 1.5 Hz, lies within the limits, but the smallest whole
    // fundamental is 1 Hz and its top of 2 Hz is beyond 1.5. This is the case that reason 6 tells
    // apart from reason 5.
    QTest::newRow("no whole Hz inside") << 0.5 << 1.5 << 10u << 1.5 << 2u << 6u << 0.0;
    QTest::newRow("maximum unknown") << 0.0 << NaN << 10u << 2e6 << 2u << 1u << 0.0;
    QTest::newRow("maximum infinite") << 0.0 << inf << 10u << 2e6 << 2u << 1u << 0.0;
}

void AcquisitionTest::lowpassGridLimits()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(quint32, maxPoints);
    QFETCH(double, stop);
    QFETCH(quint32, points);
    QFETCH(quint32, reason);
    QFETCH(double, outStart);
    // The start is passed as 0 throughout, below some of the minimums, which shows that a stop
    // edit does not look at it.
    const LowpassGridResult grid = computeLowpassHarmonicGrid({0.0, stop, points}, Cfg::FrequencyEdit::Stop,
                                                              {minimum, maximum, maxPoints});
    QCOMPARE(grid.reason, reason);
    QCOMPARE(grid.ok, reason == 0);
    if (grid.ok) {
        QCOMPARE(grid.start, outStart);
        QCOMPARE(grid.stop, points * outStart);
        QCOMPARE(grid.points, points);
    }
}

void AcquisitionTest::lowpassGridErrorTexts_data()
{
    QTest::addColumn<quint32>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1u << QStringLiteral("Device frequency limits are unavailable for Lowpass TDR.");
    QTest::newRow("2")
        << 2u
        << QStringLiteral("Lowpass TDR requires between 2 and 4095 sweep points within the device limit.");
    QTest::newRow("3") << 3u << QStringLiteral("Lowpass TDR frequency values must be finite.");
    QTest::newRow("4") << 4u << QStringLiteral("Lowpass TDR requires a positive harmonic frequency range.");
    QTest::newRow("5") << 5u
                       << QStringLiteral(
                              "The requested Lowpass TDR harmonic grid exceeds the device frequency range.");
    QTest::newRow("6") << 6u
                       << QStringLiteral(
                              "The requested Lowpass TDR grid cannot be represented in integer Hz.");
    // A code without a text of its own gets the general sentence. That goes for 0, which means no
    // error, and for the first number past the known ones.
    QTest::newRow("0") << 0u << QStringLiteral("Invalid Lowpass TDR frequency grid.");
    QTest::newRow("7") << 7u << QStringLiteral("Invalid Lowpass TDR frequency grid.");
}

void AcquisitionTest::lowpassGridErrorTexts()
{
    QFETCH(quint32, reason);
    QFETCH(QString, text);
    QCOMPARE(lowpassGridErrorText(reason), text);
}

void AcquisitionTest::frequencyEditRules_data()
{
    QTest::addColumn<bool>("lowpass");
    QTest::addColumn<bool>("calibrating");
    QTest::addColumn<quint32>("origin");
    QTest::addColumn<int>("sweepType");
    QTest::addColumn<QString>("error");
    QTest::addColumn<double>("outStart");
    QTest::addColumn<double>("outStop");
    // The same edit, 10 MHz to 1 GHz with 1000 points, is used in all rows. In lowpass mode it is
    // put on the 1 MHz grid and starts at 1 MHz; the plain row keeps the 10 MHz.
    QTest::newRow("lowpass stop edit") << true << false << 0u << 0 << QString() << 1e6 << 1e9;
    QTest::newRow("plain edit") << false << false << 0u << 0 << QString() << 10e6 << 1e9;
    // During a calibration the origin of a request decides: origin 0 is refused here, origin 1 in
    // the next row goes through.
    QTest::newRow("during calibration")
        << false << true << 0u << 0 << QStringLiteral("Frequency editing is unavailable during calibration.")
        << 0.0 << 0.0;
    QTest::newRow("calibration's own sweep") << false << true << 1u << 0 << QString() << 10e6 << 1e9;
    QTest::newRow("lowpass needs linear")
        << true << false << 0u << 1 << QStringLiteral("Lowpass TDR requires a linear frequency sweep.") << 0.0
        << 0.0;
}

// Exercises the request side only: limits are set by hand, no session exists, and an accepted edit
// stays pending because nothing runs the job. A refusal must report one error and leave the
// earlier request as it was.
void AcquisitionTest::frequencyEditRules()
{
    QFETCH(bool, lowpass);
    QFETCH(bool, calibrating);
    QFETCH(quint32, origin);
    QFETCH(int, sweepType);
    QFETCH(QString, error);
    QFETCH(double, outStart);
    QFETCH(double, outStop);
    Probe cfg(false);
    cfg.setLimits(lowpassLimits());
    // Comes after setLimits() because the grid is computed from the limits. This probe, built with
    // false, accepts the switch at once, whereas the headless one in lowpassGridApplied() refuses
    // it until a frequency sweep was requested.
    if (lowpass)
        QVERIFY(cfg.setLowpassTdrEnabled(true));
    cfg.setManualCalibrationActive(calibrating);
    // The spies are created after the set-up, so their counts belong to the one edit below.
    QSignalSpy errors(&cfg, &Cfg::errorOccurred);
    QSignalSpy rejected(&cfg, &Cfg::frequencySweepRejected);
    QSignalSpy accepted(&cfg, &Cfg::frequencySweepChangeRequested);
    const quint64 before = cfg.requestedConfig().profileRevision;

    Cfg::FreqSweepProfile edit = profile(10e6, 1e9, 1000);
    edit.sweepType = Cfg::SweepType(sweepType);
    cfg.setFrequencySweep(edit, origin, Cfg::FrequencyEdit::Stop);

    const Cfg::AppliedConfig requested = cfg.requestedConfig();
    if (error.isEmpty()) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(accepted.count(), 1);
        // The signal names the revision of the request it announces, which is how a listener can
        // match it with what is applied later.
        QCOMPARE(accepted.first().first().toULongLong(), requested.profileRevision);
        const auto p = requested.profile.value<Cfg::FreqSweepProfile>();
        QCOMPARE(p.startFreq, outStart);
        QCOMPARE(p.stopFreq, outStop);
        QCOMPARE(p.points, 1000u);
        QVERIFY(cfg.applyPending());
    } else {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toInt(), 1);
        QCOMPARE(errors.first().at(1).toString(), error);
        QCOMPARE(rejected.count(), 1);
        // The GUI goes on showing that request, so a refused edit must not use up a revision or
        // touch the profile.
        QCOMPARE(requested.profileRevision, before); // the previous request survives
    }
}

void AcquisitionTest::centerSpanFitsLimits_data()
{
    QTest::addColumn<double>("center");
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("outStart");
    QTest::addColumn<double>("outStop");
    // The centre is kept and the span gives way. With limits of 10 MHz and 6 GHz, 1 GHz is 990 MHz
    // from the lower one, so half the span shrinks from 10 GHz to 990 MHz and the sweep covers 10
    // MHz to 1.99 GHz.
    QTest::newRow("span shrinks to the nearer limit") << 1e9 << 20e9 << 10e6 << 1.99e9;
    // The centre is first brought to the maximum, 6 GHz. From there no distance is left upwards,
    // so the span becomes zero and both ends coincide.
    QTest::newRow("center beyond the maximum") << 7e9 << 1e9 << 6e9 << 6e9;
    QTest::newRow("fits") << 1e9 << 100e6 << 950e6 << 1050e6;
}

void AcquisitionTest::centerSpanFitsLimits()
{
    QFETCH(double, center);
    QFETCH(double, span);
    QFETCH(double, outStart);
    QFETCH(double, outStop);
    Probe cfg(false);
    vna_device_limits limits = lowpassLimits();
    // Raises the minimum from 100 kHz to 10 MHz, the value from which the first row's result
    // follows.
    limits.min_frequency_hz = 10e6;
    cfg.setLimits(limits);
    cfg.setFrequencyCenterSpan(center, span);
    const auto p = cfg.requestedConfig().profile.value<Cfg::FreqSweepProfile>();
    QCOMPARE(p.startFreq, outStart);
    QCOMPARE(p.stopFreq, outStop);

    QSignalSpy errors(&cfg, &Cfg::errorOccurred);
    // A negative span is refused with an error, not taken as zero or as a reversed sweep.
    cfg.setFrequencyCenterSpan(center, -1.0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(1).toString(),
             QStringLiteral("Frequency center and span must be finite, with a non-negative span."));
}

void AcquisitionTest::applyRetryDelays()
{
    QList<qint64> delays;
    // The delay doubles from 100 ms with each failure and stops growing at 1600 ms: the fifth
    // attempt (n = 4) reaches it and the sixth stays there.
    for (quint32 n = 0; n < 6; ++n)
        delays << applyRetryDelayMs(n);
    QCOMPARE(delays, (QList<qint64>{100, 200, 400, 800, 1600, 1600}));
}

void AcquisitionTest::stallTimeout_data()
{
    QTest::addColumn<double>("ifbw");
    QTest::addColumn<double>("dwell");
    QTest::addColumn<qint64>("timeoutMs");
    // The results fit a sum of 2 s and three point times of 3 / IF bandwidth plus dwell. At 1 Hz
    // that is 2 + 3 * 3 = 11 s; at 10 Hz it would be 2.9 s, so the floor of 3 s applies.
    QTest::newRow("10 Hz raised to the floor") << 10.0 << 0.0 << qint64(3000);
    QTest::newRow("1 Hz") << 1.0 << 0.0 << qint64(11000);
    // With 0.25 Hz the expected limit is the one for 1 Hz, so narrower bandwidths, down to zero,
    // cannot make the timeout grow without end.
    QTest::newRow("below 1 Hz counts as 1 Hz") << 0.25 << 0.0 << qint64(11000);
    // Three points of 3 s plus 50 s of dwell would ask for more than 160 s; the ceiling keeps it
    // at two minutes.
    QTest::newRow("long dwell cut to the ceiling") << 1.0 << 50.0 << qint64(120000);
}

void AcquisitionTest::stallTimeout()
{
    QFETCH(double, ifbw);
    QFETCH(double, dwell);
    QFETCH(qint64, timeoutMs);
    QCOMPARE(continuousStallTimeoutMs(ifbw, dwell), timeoutMs);
}

void AcquisitionTest::sweepStallTimeout_data()
{
    QTest::addColumn<double>("ifbw");
    QTest::addColumn<double>("dwell");
    QTest::addColumn<int>("points");
    QTest::addColumn<qint64>("timeoutMs");
    // 401 points at 10 kHz take 120 ms: the point rule's 3 s stands.
    QTest::newRow("short sweep: the point rule") << 10000.0 << 0.0 << 401 << qint64(3000);
    // 100001 points at 10 kHz take 30 s: the limit outlasts the sweep.
    QTest::newRow("100001 points: the sweep itself") << 10000.0 << 0.0 << 100001 << qint64(32001);
    // 10001 points at 0.3 ms plus 10 ms of dwell take 103.0103 s. With the margin of 2 s that is
    // 105010.3 ms, rounded up to 105011.
    QTest::newRow("dwell counts per point") << 10000.0 << 0.01 << 10001 << qint64(105011);
    // Counted at 1 Hz, 401 points of 3 s take 1203 s, and the margin of 2 s makes 1205000 ms.
    QTest::newRow("below 1 Hz counts as 1 Hz") << 0.25 << 0.0 << 401 << qint64(1205000);
    // The whole-sweep time is useless without points, so the limit falls back to the one derived
    // from a single point.
    QTest::newRow("no points: the point rule") << 10000.0 << 0.0 << 0 << qint64(3000);
    // 100001 points of 1003 s would take more than three years. The cap of 24 hours is 86400000
    // ms.
    QTest::newRow("a day at most") << 1.0 << 1000.0 << 100001 << qint64(86400000);
}

void AcquisitionTest::sweepStallTimeout()
{
    QFETCH(double, ifbw);
    QFETCH(double, dwell);
    QFETCH(int, points);
    QFETCH(qint64, timeoutMs);
    // The rule for a single point is computed first and handed in; the answer is never below it.
    // For 401 points at 10 kHz the sweep rule gives about 2.1 s, so the 3 s of the point rule win.
    QCOMPARE(sweepStallTimeoutMs(continuousStallTimeoutMs(ifbw, dwell), ifbw, dwell, quint32(points)),
             timeoutMs);
}

namespace {

// A connected continuous sweep that the user wants running, with a stall limit of 3 s. Tests
// change single fields of it, so a different answer comes from that field, from the time or from
// the record carried along.
RecoveryObservation observe(bool running, qint64 nowMs)
{
    RecoveryObservation o;
    o.running = running;
    o.runIntent = true;
    o.connected = true;
    o.identity = {1, 2, 3};
    o.stallTimeoutMs = 3000;
    o.nowNs = nowMs * Ms;
    return o;
}

} // namespace

void AcquisitionTest::recoveryStopThreshold_data()
{
    // Time since the stop was first seen. The threshold belongs to the restart: at 749 ms the
    // sweep is still given a chance to go on by itself, at 750 ms RUN is sent.
    QTest::addColumn<qint64>("stoppedMs");
    QTest::addColumn<int>("action");
    QTest::newRow("700 ms") << qint64(700) << int(RecoveryAction::Skip);
    QTest::newRow("749 ms") << qint64(749) << int(RecoveryAction::Skip);
    QTest::newRow("750 ms") << qint64(750) << int(RecoveryAction::SendRun);
}

void AcquisitionTest::recoveryStopThreshold()
{
    QFETCH(qint64, stoppedMs);
    QFETCH(int, action);
    ContinuousSweepRecovery record;
    // Seeing the sweep run first engages the watch. The stop at 10000 ms then starts the
    // confirmation, so the time counts from the first stopped observation and not from the last
    // running one.
    QCOMPARE(evaluateContinuousSweepRecovery(record, observe(true, 0)), RecoveryAction::Continue);
    QCOMPARE(evaluateContinuousSweepRecovery(record, observe(false, 10000)), RecoveryAction::Skip);
    QCOMPARE(record.state, quint32(ContinuousSweepRecovery::StopSeen));
    QCOMPARE(int(evaluateContinuousSweepRecovery(record, observe(false, 10000 + stoppedMs))), action);
    // An attempt is counted when RUN is decided, not while the stop is still being confirmed.
    QCOMPARE(record.attempts, action == int(RecoveryAction::SendRun) ? 1u : 0u);

    // Not engaged: a single sweep, a hold or a pending apply never restarts anything.
    ContinuousSweepRecovery idle;
    RecoveryObservation single = observe(false, 0);
    // A single sweep is expected to stop, so the rule answers Continue even after a stop that is
    // long past the threshold.
    single.singleSweep = true;
    evaluateContinuousSweepRecovery(idle, single);
    single.nowNs = (10000 + stoppedMs) * Ms;
    QCOMPARE(evaluateContinuousSweepRecovery(idle, single), RecoveryAction::Continue);
}

void AcquisitionTest::recoveryGivesUpOnce()
{
    // A stopped sweep that no RUN brings back: three attempts at 2 s windows with 1 s and 2 s
    // back-offs between them, then one GaveUp.
    ContinuousSweepRecovery r;
    // Fixes the moment the stop was first seen at 0 ms. The loop then polls in steps of 50 ms,
    // which divides all the waits evenly, so the recorded times are exact.
    evaluateContinuousSweepRecovery(r, observe(false, 0));
    QList<int> sends;
    QList<int> gaveUp;
    for (qint64 t = 0; t <= 20000; t += 50) {
        const RecoveryAction action = evaluateContinuousSweepRecovery(r, observe(false, t));
        if (action == RecoveryAction::SendRun)
            sends << int(t);
        if (action == RecoveryAction::GaveUp)
            gaveUp << int(t);
    }
    // First RUN after 750 ms of confirmed stop. Its window ends at 2750 and the back-off at 3750,
    // the second RUN. The second window ends at 5750, and 2 s of back-off lead to 7750, the third.
    // Its window ends at 9750, where the rule gives up.
    QCOMPARE(sends, (QList<int>{750, 750 + 2000 + 1000, 750 + 2000 + 1000 + 2000 + 2000}));
    // The loop goes on for another ten seconds after that and must not get a second GaveUp, which
    // would show the user the same error again.
    QCOMPARE(gaveUp, (QList<int>{sends.last() + 2000}));
    QCOMPARE(r.attempts, 3u);

    // A new identity (another configuration) starts over.
    RecoveryObservation other = observe(false, 30000);
    // One part of the identity differs, which is enough. The record is not in GaveUp any more, but
    // the stop has to be confirmed afresh before a RUN, hence Skip first.
    other.identity = {1, 3, 3};
    QCOMPARE(evaluateContinuousSweepRecovery(r, other), RecoveryAction::Skip);
    QCOMPARE(r.state, quint32(ContinuousSweepRecovery::StopSeen));
}

void AcquisitionTest::recoveryOfStalledRunningSweep()
{
    ContinuousSweepRecovery r;
    evaluateContinuousSweepRecovery(r, observe(true, 0));
    // No progress ever seen: nothing to compare against.
    QCOMPARE(evaluateContinuousSweepRecovery(r, observe(true, 60000)), RecoveryAction::Continue);
    // Progress is noted in the record from outside the evaluation, so the test sets both fields
    // itself. The stall time counts from lastProgressNs.
    r.progressSeen = true;
    r.lastProgressNs = 60000 * Ms;
    // 62999 - 60000 = 2999 ms, one short of the limit of 3 s. At exactly 3000 ms the sweep counts
    // as stalled although it reports running.
    QCOMPARE(evaluateContinuousSweepRecovery(r, observe(true, 62999)), RecoveryAction::Continue);
    QCOMPARE(evaluateContinuousSweepRecovery(r, observe(true, 63000)), RecoveryAction::SendRun);
    // The RUN is confirmed by progress within the window.
    QCOMPARE(evaluateContinuousSweepRecovery(r, observe(true, 63100)), RecoveryAction::Continue);
    // The instrument reporting that it runs is not enough, because it did that during the stall
    // too. The record waits in Confirming until progressSinceRun is set.
    QCOMPARE(r.state, quint32(ContinuousSweepRecovery::Confirming));
    r.progressSinceRun = true;
    QCOMPARE(evaluateContinuousSweepRecovery(r, observe(true, 63200)), RecoveryAction::RecoverySucceeded);
    // A confirmed recovery clears the count, so the next stall has its full three attempts again.
    QCOMPARE(r.attempts, 0u);
    QCOMPARE(r.state, quint32(ContinuousSweepRecovery::Watching));

    // A sweep that keeps reporting running without ever moving again is given up after three
    // attempts, not confirmed for ever.
    r.progressSeen = true;
    r.lastProgressNs = 63200 * Ms;
    int sends = 0;
    int gaveUp = 0;
    // Starts at the last progress and lasts 26.8 s, enough for the 3 s until the stall is noticed
    // and the three attempts after it. Counting both outcomes over the whole stretch shows that it
    // neither gives up early nor goes on for ever.
    for (qint64 t = 63200; t <= 90000; t += 50) {
        const RecoveryAction action = evaluateContinuousSweepRecovery(r, observe(true, t));
        sends += action == RecoveryAction::SendRun ? 1 : 0;
        gaveUp += action == RecoveryAction::GaveUp ? 1 : 0;
    }
    QCOMPARE(sends, 3);
    QCOMPARE(gaveUp, 1);
}

// The watchdog's RUN at 5 s: a confirmation window of 200 ms, back-offs of 100, 200 and 400 ms.
void AcquisitionTest::recoveryRunOutcome_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<quint32>("attempts");
    QTest::addColumn<quint32>("state");
    QTest::addColumn<qint64>("deadlineMs");
    QTest::addColumn<bool>("failureReported");
    using R = ContinuousSweepRecovery;
    // 5000 ms + 200 ms window = 5200 ms. Having been sent, the third attempt gets the same window
    // as the first; it is judged only when that has run out.
    QTest::newRow("sent: the window starts") << true << 1u << quint32(R::RunSent) << qint64(5200) << true;
    QTest::newRow("sent on the third attempt") << true << 3u << quint32(R::RunSent) << qint64(5200) << true;
    // A RUN that could not be sent has nothing to confirm, so the back-off starts at once: 5000 +
    // 100 for the first attempt and 5000 + 200 for the second.
    QTest::newRow("first failed") << false << 1u << quint32(R::BackingOff) << qint64(5100) << true;
    QTest::newRow("second failed") << false << 2u << quint32(R::BackingOff) << qint64(5200) << true;
    // With the third attempt gone there is no more back-off. The deadline stays at the 1 ms set
    // below, and the report flag is cleared, so that giving up can still be reported.
    QTest::newRow("third failed: given up") << false << 3u << quint32(R::GaveUp) << qint64(1) << false;
}

void AcquisitionTest::recoveryRunOutcome()
{
    QFETCH(bool, sent);
    QFETCH(quint32, attempts);
    QFETCH(quint32, state);
    QFETCH(qint64, deadlineMs);
    QFETCH(bool, failureReported);
    AcquisitionTimings timings;
    timings.recoveryConfirmWindowMs = 200;
    timings.recoveryBackoffMs = {100, 200, 400};
    ContinuousSweepRecovery r;
    // The record starts in RunSent with a deadline of 1 ms and the flag set, values that differ
    // from what most rows expect. That shows which of them the call changed and which it left
    // alone.
    r.state = ContinuousSweepRecovery::RunSent;
    r.attempts = attempts;
    r.deadlineNs = 1 * Ms;
    r.failureReported = true;
    noteRecoveryRunSent(r, sent, 5000 * Ms, timings);
    QCOMPARE(r.state, state);
    QCOMPARE(r.deadlineNs, deadlineMs * Ms);
    QCOMPARE(r.attempts, attempts);
    QCOMPARE(r.failureReported, failureReported);
}

void AcquisitionTest::frameSlots_data()
{
    QTest::addColumn<QString>("published"); // p partial, c complete
    QTest::addColumn<QString>("taken");     // tags in take order
    QTest::addColumn<quint64>("overwritten");
    // Up to two frames wait to be taken, one complete and one partial. A newer partial replaces
    // the older one, so of three the last is taken and two count as overwritten.
    QTest::newRow("three partial") << "ppp"
                                   << "3" << quint64(2);
    // A complete sweep makes the partial picture before it pointless, so the waiting partial frame
    // goes, and is counted. The other way round, in the next row, both are kept and the complete
    // one comes first.
    QTest::newRow("complete discards partial") << "pc"
                                               << "2" << quint64(1);
    QTest::newRow("complete before newer partial") << "cp"
                                                   << "12" << quint64(0);
    QTest::newRow("two complete") << "cc"
                                  << "2" << quint64(1);
}

void AcquisitionTest::frameSlots()
{
    QFETCH(QString, published);
    QFETCH(QString, taken);
    QFETCH(quint64, overwritten);
    Probe cfg;
    QSignalSpy available(&cfg, &Cfg::streamingFrameAvailable);
    for (int i = 0; i < published.size(); ++i)
        cfg.publish(frameOf(published.at(i).toLatin1(), i + 1));
    // Several frames published before anyone takes one cause a single notification, so a slow
    // reader is not flooded with queued signals.
    QCOMPARE(available.count(), 1);

    QString order;
    Cfg::StreamingFrame frame;
    bool more = true;
    // The frame variable keeps the last frame taken when the final call finds nothing; the checks
    // after the loop rely on that.
    while (cfg.takeStreamingFrame(&frame, &more))
        order += QString::number(frame.profileRevision);
    QVERIFY(!more);
    QCOMPARE(order, taken);
    // First the number of frames published, then the number that were replaced before being taken.
    // For "ppp" that is 3 and 2.
    QCOMPARE(cfg.streamingFrameSequence(), std::make_pair(quint64(published.size()), overwritten));
    // Holds because tags are given from 1 upwards in publishing order, just like sequence numbers.
    // A replaced frame uses up its number, so a gap tells the reader that something was skipped.
    QCOMPARE(frame.frameSequence, frame.profileRevision); // numbered in publishing order

    // Emptied: the next frame notifies again.
    cfg.publish(frameOf('p', 9));
    QCOMPARE(available.count(), 2);
}

void AcquisitionTest::clearWhileNotificationPending()
{
    Probe cfg;
    QSignalSpy available(&cfg, &Cfg::streamingFrameAvailable);
    cfg.publish(frameOf('c', 1));
    // Empties the slots without a take, so the notification already sent leads to nothing. If it
    // were still considered outstanding, the next frame would be published in silence and a reader
    // waiting for the signal would never see it.
    cfg.clearStreamingFrames();
    Cfg::StreamingFrame frame;
    QVERIFY(!cfg.takeStreamingFrame(&frame));
    cfg.publish(frameOf('p', 2));
    QCOMPARE(available.count(), 2);
}

void AcquisitionTest::gridPlacement_data()
{
    QTest::addColumn<double>("offsetSteps"); // distance of the first sample from its grid point
    QTest::addColumn<bool>("logarithmic");
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<bool>("complete");
    QTest::newRow("exact") << 0.0 << false << 0.0 << true << true;
    // A sample may be up to 0.45 grid steps away from its point. At 0.46 it is dropped: the call
    // still succeeds, but the first point stays empty and the trace is no longer complete.
    QTest::newRow("0.45 steps") << 0.45 << false << 0.0 << true << true;
    QTest::newRow("0.46 steps") << 0.46 << false << 0.0 << true << false;
    // A logarithmic grid cannot start at 0 Hz, where the logarithm is not defined, so nothing can
    // be placed at all.
    QTest::newRow("log grid from 0 Hz") << 0.0 << true << 0.0 << false << false;
}

void AcquisitionTest::gridPlacement()
{
    QFETCH(double, offsetSteps);
    QFETCH(bool, logarithmic);
    QFETCH(double, start);
    QFETCH(bool, placed);
    QFETCH(bool, complete);
    // One grid step per Hz, so the offsets are exact.
    const int points = 513;
    // 513 points have 512 steps between them, so start 0 gives stop 512 and a step of exactly 1
    // Hz.
    const double stop = start + points - 1;
    QVector<double> x(points), re(points, 0.5), im(points, -0.5);
    for (int i = 0; i < points; ++i)
        x[i] = start + i;
    x[0] += offsetSteps;
    // Works in place: the three arrays are replaced by their version on the grid, so the sizes
    // checked next are those of the result.
    QCOMPARE(resampleTraceToGrid(start, stop, points, logarithmic, x, re, im), placed);
    if (placed) {
        QCOMPARE(x.size(), points);
        QCOMPARE(isValidTraceArrays(x, re, im), complete);
    }

    // Two samples on one grid point: the later one wins.
    QVector<double> sx{0.0, 0.2, 1.0}, sr{1.0, 2.0, 3.0}, si{0.0, 0.0, 0.0};
    QVERIFY(resampleTraceToGrid(0.0, 1.0, 2, false, sx, sr, si));
    QCOMPARE(sr, (QVector<double>{2.0, 3.0}));
}

void AcquisitionTest::mergeKeepsNearestRun()
{
    QVector<double> x(401), re(401, 1.0), im(401, 1.0);
    for (int i = 0; i < 401; ++i)
        x[i] = i;
    // A hole of missing samples splits the trace in two runs, as happens when the old and the new
    // part of a sweep stand side by side.
    for (int i = 100; i < 200; ++i)
        re[i] = NaN; // runs [0, 99] and [200, 400]
    // mergeTraceSamples() blanks the samples of the run it does not choose, so it works on copies
    // and the full trace is put back for the second case.
    QVector<double> r = re, m = im;
    QVERIFY(mergeTraceSamples(x, r, m, 130.0)); // 31 from the first run, 70 from the second
    QVERIFY(std::isfinite(r[50]) && std::isnan(r[300]));
    r = re;
    m = im;
    // 250 lies inside the second run, so its distance there is zero and the first run is blanked.
    QVERIFY(mergeTraceSamples(x, r, m, 250.0));
    QVERIFY(std::isnan(r[50]) && std::isfinite(r[300]));
    // Without a single valid sample there is no run to choose, and the call says so instead of
    // returning an empty trace as a success.
    QVector<double> none(401, NaN);
    QVERIFY(!mergeTraceSamples(x, none, m, 10.0));

    // A progressive prefix by index: 120 of 401 points, and refusal beyond the grid.
    QVector<double> px(120), pr(120, 0.1), pi(120, 0.2);
    // The 120 samples are the first 120 points of a grid from 1 to 401 MHz in steps of 1 MHz. They
    // are placed by index and the rest is filled with NaN, so index 119 is the last valid one.
    for (int i = 0; i < 120; ++i)
        px[i] = 1e6 + i * 1e6;
    QVERIFY(resampleTraceSamples(1e6, 401e6, 401, 0, px, pr, pi));
    QCOMPARE(pr.size(), 401);
    QVERIFY(std::isfinite(pr[119]) && std::isnan(pr[120]));
    // One sample more than the grid has points cannot be placed by index, so the arrays are
    // refused as a whole.
    QVector<double> bx(402, 1.0), br(402, 0.0), bi(402, 0.0);
    QVERIFY(!resampleTraceSamples(1e6, 401e6, 401, 0, bx, br, bi));
}

void AcquisitionTest::nearlyEqualTolerance_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<bool>("equal");
    // A relative tolerance shrinks to nothing next to zero, so small differences there are
    // accepted by an absolute floor. The next row is relative: 1500 in 1e9 is 1.5 parts in a
    // million and too much.
    QTest::newRow("floor") << 0.0 << 1e-7 << true;
    QTest::newRow("relative") << 1e9 << 1e9 + 1500 << false;
    QTest::newRow("nan") << NaN << NaN << false;
    // The == operator calls two infinities equal. Here they are not, so an unknown or overflowed
    // value never matches anything, itself included.
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity()
                              << std::numeric_limits<double>::infinity() << false;
}

void AcquisitionTest::nearlyEqualTolerance()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(bool, equal);
    QCOMPARE(nearlyEqual(a, b), equal);
}

void AcquisitionTest::atomicPowerFrameGate()
{
    Cfg::AtomicPowerFrameGate gate;
    // In this state partial frames are held back until a complete one has confirmed the grid,
    // since a partial frame could still belong to the sweep before the change.
    gate.resyncPending = true; // a new session or configuration
    QVector<double> x(11);
    for (int i = 0; i < 11; ++i)
        x[i] = -30.0 + 3.0 * i;
    // All calls share the one gate, which remembers the last accepted sweep, sequence and number
    // of points. The checks below are therefore one story and depend on their order.
    auto frame = [&](quint64 sweep, quint64 sequence, quint32 n, bool complete, const double *data) {
        AtomicPowerFrameView view;
        view.physicalSweepId = sweep;
        view.sequence = sequence;
        view.pointCount = n;
        view.complete = complete;
        view.x = data;
        return evaluateAtomicPowerFrame(gate, view, -30.0, 11);
    };
    // A copy whose first sample is 1 dB off the grid of -30 to 0 dBm in steps of 3.
    QVector<double> shifted = x;
    shifted[0] = -29.0;
    QCOMPARE(frame(1, 1, 5, false, shifted.constData()), AtomicPowerFrameDecision::Resync);
    QCOMPARE(frame(1, 2, 6, false, x.constData()), AtomicPowerFrameDecision::Resync); // still waiting
    // Complete and on the grid: the wait is over. From here on a partial frame of the next sweep
    // is accepted straight away.
    QCOMPARE(frame(1, 3, 11, true, x.constData()), AtomicPowerFrameDecision::Accept);
    QCOMPARE(frame(2, 4, 4, false, x.constData()), AtomicPowerFrameDecision::Accept);
    // The same sweep with the same sequence is the frame already handled.
    QCOMPARE(frame(2, 4, 4, false, x.constData()), AtomicPowerFrameDecision::Duplicate);
    // A newer sequence but 3 points after 4: within one sweep the number of points may not fall.
    QCOMPARE(frame(2, 5, 3, false, x.constData()), AtomicPowerFrameDecision::Regressed);
    // Sweep 1 after sweep 2 is out of date, and neither its newer sequence nor its completeness
    // helps.
    QCOMPARE(frame(1, 6, 11, true, x.constData()), AtomicPowerFrameDecision::Stale);
}

void AcquisitionTest::frameGateLogOncePerInterval()
{
    Probe cfg;
    cfg.logGate();
    QCOMPARE(countLog(QStringLiteral("[FrameGate]")), 0); // nothing seen, nothing logged
    cfg.gate().framesSeen = 3;
    cfg.gate().configMismatch = 1;
    // The first three values are start, stop and IF bandwidth of the frame, the other three those
    // expected. They come out in the line below in this order, as whole numbers and not in
    // exponent form.
    cfg.gate().lastConfigMismatch = {1e6, 2e9, 1e4, 1e7, 6e9, 1e4};
    cfg.logGate();
    QCOMPARE(countLog(QStringLiteral(
                 "[FrameGate] framesSeen=3 completeFlagFrames=0 completeBundles=0 duplicates=0 "
                 "envelopeRejected=0 validityFlagMissing=0 pointCountMismatch=0 "
                 "traceMaskMismatch=0 sweepTypeMismatch=0 configMismatch=1 gridSnapRescues=0 "
                 "lastConfigMismatch actual=[1000000,2000000000,ifbw=10000] "
                 "expected=[10000000,6000000000,ifbw=10000]")),
             1);
    // Writing the line sets the counters back, so the next line covers only what came after this
    // one.
    QCOMPARE(cfg.gate().framesSeen, 0u);
    // One frame has been seen again, so there would be something to log, but the interval since
    // the last line is not over and the count stays at 1.
    cfg.gate().framesSeen = 1;
    cfg.logGate();
    QCOMPARE(countLog(QStringLiteral("[FrameGate]")), 1);
}

// ---- Against the simulated server ------------------------------------------------------------------

// After a change of the grid from 1 to 2 GHz: both ends within two point spacings (20 MHz at 101
// points) or 1 % of the span (10 MHz), whichever is wider.
void AcquisitionTest::rangeCoverage_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("minPosition");
    QTest::addColumn<double>("maxPosition");
    QTest::addColumn<bool>("reached");
    QTest::newRow("both ends") << 101 << 1e9 << 2e9 << true;
    // The tolerance is inclusive: 1.02 GHz and 1.98 GHz are exactly 20 MHz from their ends. The
    // next two rows are 0.1 MHz further in, at one end each, because both ends must be reached.
    QTest::newRow("both at two spacings") << 101 << 1.02e9 << 1.98e9 << true;
    QTest::newRow("start short of it") << 101 << 1.0201e9 << 2e9 << false;
    QTest::newRow("stop short of it") << 101 << 1e9 << 1.9799e9 << false;
    QTest::newRow("the first half") << 101 << 1e9 << 1.5e9 << false;
    // At 1001 points two spacings are only 2 MHz, so the 1 % of the span, 10 MHz, decides. With
    // many points a position read now and then could otherwise miss the ends for many sweeps.
    QTest::newRow("both at 1 %") << 1001 << 1.01e9 << 1.99e9 << true;
    QTest::newRow("start short of 1 %") << 1001 << 1.0101e9 << 2e9 << false;
}

void AcquisitionTest::rangeCoverage()
{
    QFETCH(int, points);
    QFETCH(double, minPosition);
    QFETCH(double, maxPosition);
    QFETCH(bool, reached);
    RangeCoverageGate gate;
    gate.start = 1e9;
    gate.stop = 2e9;
    gate.points = quint32(points);
    // The gate is put in the state after a grid change with positions already seen, so the result
    // depends on the two extremes alone.
    gate.armed = true;
    gate.positionSeen = true;
    gate.minPosition = minPosition;
    gate.maxPosition = maxPosition;
    QCOMPARE(rangeCoverageReached(gate), reached);
}

void AcquisitionTest::cyclePhase_data()
{
    QTest::addColumn<bool>("applyPending");
    QTest::addColumn<bool>("runIntent");
    QTest::addColumn<bool>("singleSweep");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("phase");
    using P = Cfg::AcquisitionPhase;
    // The conditions have an order: a pending apply comes first whatever the sweep does, then a
    // running sweep, then the user's intent, and last whether it was a single sweep.
    QTest::newRow("applying while running") << true << true << false << true << int(P::Applying);
    QTest::newRow("applying while stopped") << true << false << false << false << int(P::Applying);
    // The same stopped state means different things: a continuous sweep should still run, so this
    // is unexpected, whereas a single sweep, three rows below, has simply finished.
    QTest::newRow("continuous stopped by the instrument")
        << false << true << false << false << int(P::UnexpectedIdle);
    QTest::newRow("continuous running") << false << true << false << true << int(P::Running);
    QTest::newRow("single running") << false << true << true << true << int(P::Running);
    QTest::newRow("single done") << false << true << true << false << int(P::SingleComplete);
    QTest::newRow("stopped") << false << false << false << false << int(P::StoppedByIntent);
    QTest::newRow("single stopped by the user") << false << false << true << false << int(P::StoppedByIntent);
    // What the instrument does outweighs the intent: as long as it reports running, the phase is
    // Running even though the user did not ask for it.
    QTest::newRow("running without intent") << false << false << false << true << int(P::Running);
}

void AcquisitionTest::cyclePhase()
{
    QFETCH(bool, applyPending);
    QFETCH(bool, runIntent);
    QFETCH(bool, singleSweep);
    QFETCH(bool, running);
    QFETCH(int, phase);
    QCOMPARE(int(acquisitionPhaseOf(applyPending, runIntent, singleSweep, running)), phase);
}

void AcquisitionTest::sweepSpeed_data()
{
    QTest::addColumn<bool>("frequencySpan");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<double>("speed");
    // The sweep time is fixed at 0.5 s in the call, so 1 GHz gives 2e9 Hz per second. The other
    // rows have no usable speed and answer 0.
    QTest::newRow("1 GHz in half a second") << true << 1e9 << 2e9 << 2e9;
    QTest::newRow("CW or power sweep") << false << 1e9 << 2e9 << 0.0;
    QTest::newRow("no span") << true << 1e9 << 1e9 << 0.0;
    QTest::newRow("reversed") << true << 2e9 << 1e9 << 0.0;
    QTest::newRow("start unknown") << true << NaN << 2e9 << 0.0;
    QTest::newRow("stop unknown") << true << 1e9 << NaN << 0.0;
}

void AcquisitionTest::sweepSpeed()
{
    QFETCH(bool, frequencySpan);
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(double, speed);
    QCOMPARE(sweepSpeedHzPerSecond(frequencySpan, start, stop, 0.5), speed);
}

void AcquisitionTest::fetchPace_data()
{
    QTest::addColumn<double>("sweepS");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("fromFrame");
    QTest::addColumn<bool>("newData");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("framePoints");
    QTest::addColumn<qint64>("delayUs");
    // One refresh of the display in microseconds. Fetching more often than this could not show
    // anything more.
    const qint64 refreshUs = 16666;
    QTest::newRow("sweep time unknown") << 0.0 << 401 << true << true << true << 401 << qint64(0);
    QTest::newRow("sweep time not finite") << NaN << 401 << true << true << true << 401 << qint64(0);
    // 69 ms over 401 points: 172 us a point, never less than 1 ms of slack.
    QTest::newRow("fast, complete: the next sweep")
        << 0.069 << 401 << true << true << true << 401 << qint64(70000);
    // 100 of 401 points are missing. At 172.07 us each they take 17207 us, and with 1 ms of slack
    // the fetch is due after 18207 us, when the sweep has just ended.
    QTest::newRow("fast, partial: its end") << 0.069 << 401 << true << true << false << 301 << qint64(18207);
    QTest::newRow("fast, nothing new: soon") << 0.069 << 401 << true << false << false << 0 << qint64(1000);
    // 5 ms of sweep and the slack are less than one refresh, so the refresh sets the pace and some
    // sweeps are skipped.
    QTest::newRow("faster than the display") << 0.005 << 401 << true << true << true << 401 << refreshUs;
    // Text traces get no slack: the delay is the sweep time itself.
    QTest::newRow("text, fast: one sweep") << 0.069 << 401 << false << true << true << 401 << qint64(69000);
    QTest::newRow("text, faster than the display")
        << 0.005 << 401 << false << true << true << 401 << refreshUs;
    // 1.7 s over 3001 points: drawn at ten frames a second, whatever the instrument adds between.
    QTest::newRow("slow, complete: one frame")
        << 1.7 << 3001 << true << true << true << 3001 << qint64(100000);
    QTest::newRow("slow, partial: one frame")
        << 1.7 << 3001 << true << true << false << 1200 << qint64(100000);
    QTest::newRow("slow, nothing new: one frame")
        << 1.7 << 3001 << true << false << false << 0 << qint64(100000);
    QTest::newRow("slow, text: one frame") << 1.7 << 3001 << false << true << false << 1200 << qint64(100000);
    // Larger sweeps: a frame every 25 us a point, at most every quarter second.
    QTest::newRow("slow, 6001 points") << 1.7 << 6001 << true << true << false << 2000 << qint64(150025);
    QTest::newRow("slow, 10001 points") << 1.7 << 10001 << true << true << false << 4000 << qint64(250000);
    QTest::newRow("slow, 10001 points, text")
        << 1.7 << 10001 << false << true << true << 10001 << qint64(250000);
    QTest::newRow("slow, 10001 points, nothing new")
        << 1.7 << 10001 << true << false << false << 0 << qint64(250000);
    // When the end comes before the next regular frame, the fetch waits for the end: 10 points of
    // 170 us and 1 ms of slack are about 2.7 ms, far less than 250 ms.
    QTest::newRow("slow, near its end") << 1.7 << 10001 << true << true << false << 9991 << qint64(2699);
    // A sweep of exactly 0.4 s already counts as slow, the same border as in
    // isFastHighIfbwSweep(). It is drawn every 100 ms instead of being awaited.
    QTest::newRow("0.4 s: one frame") << 0.4 << 401 << true << true << true << 401 << qint64(100000);
    // 8 s and longer: 32 steps, at most a quarter second apart.
    QTest::newRow("6.4 s: 32 steps") << 6.4 << 401 << true << true << false << 100 << qint64(200000);
    QTest::newRow("very slow: a quarter second")
        << 100.0 << 401 << true << true << false << 100 << qint64(250000);
    // 25 ms a point: the slack of two points outgrows the 1 ms floor.
    QTest::newRow("slow points, the last one left")
        << 10.0 << 401 << true << true << false << 400 << qint64(74813);
    // The one point takes the whole 69 ms, and the slack of two points adds twice that: 3 * 69000
    // = 207000 us.
    QTest::newRow("a single point") << 0.069 << 1 << true << true << true << 1 << qint64(207000);
}

void AcquisitionTest::fetchPace()
{
    QFETCH(double, sweepS);
    QFETCH(int, points);
    QFETCH(bool, fromFrame);
    QFETCH(bool, newData);
    QFETCH(bool, complete);
    QFETCH(int, framePoints);
    QFETCH(qint64, delayUs);
    FetchPaceInput in;
    in.sweepSeconds = sweepS;
    in.points = quint32(points);
    in.fromFrame = fromFrame;
    in.newData = newData;
    in.complete = complete;
    in.framePoints = quint32(framePoints);
    const qint64 delay = nextFetchDelayNs(in);
    // Compared in whole microseconds with one to spare, because the expected values are rounded
    // from fractions such as 2699.8.
    QVERIFY2(std::abs(delay / 1000 - delayUs) <= 1, qPrintable(QString::number(delay)));
}

void AcquisitionTest::progressiveFromFrameHeader_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("badIndex"); // -1: none
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("logarithmic");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("progressive");
    // Four samples at 1.0, 1.1, 1.2 and 1.3 MHz on a grid of eleven, with the position at the last
    // of them.
    QTest::newRow("prefix of 4") << 4 << -1 << QString() << false << 1.3e6 << true;
    QTest::newRow("logarithmic prefix") << 4 << -1 << QString() << true << 1.3e6 << true;
    // All eleven points are there but the trace is not marked complete, so it still counts as
    // progressive.
    QTest::newRow("whole grid, not complete") << 11 << -1 << QString() << false << 2e6 << true;
    QTest::newRow("longer than the grid") << 12 << -1 << QString() << false << 1.3e6 << false;
    QTest::newRow("position unknown") << 4 << -1 << QString() << false << NaN << false;
    QTest::newRow("NaN real in the second trace")
        << 4 << 2 << QStringLiteral("real") << false << 1.3e6 << false;
    QTest::newRow("infinite imaginary") << 4 << 0 << QStringLiteral("imag") << false << 1.3e6 << false;
    QTest::newRow("X not rising") << 4 << 2 << QStringLiteral("x") << false << 1.3e6 << false;
    // The fault is in the second trace only, so a check that looks at the X values of the first
    // trace alone would miss it.
    QTest::newRow("second trace's own X not rising")
        << 4 << 3 << QStringLiteral("x2") << false << 1.3e6 << false;
    QTest::newRow("trace marked complete")
        << 4 << -1 << QStringLiteral("complete") << false << 1.3e6 << false;
    QTest::newRow("logarithmic grid from 0 Hz")
        << 4 << -1 << QStringLiteral("zero") << true << 1.3e6 << false;
    QTest::newRow("a single point") << 1 << -1 << QString() << false << 1e6 << true;
    // The smallest grid with a span: one sample of two points.
    QTest::newRow("two-point grid") << 1 << -1 << QStringLiteral("two points") << false << 1e6 << true;
    QTest::newRow("start equals stop") << 4 << -1 << QStringLiteral("flat") << false << 1.3e6 << false;
    QTest::newRow("infinite stop") << 4 << -1 << QStringLiteral("infinite stop") << false << 1.3e6 << false;
    QTest::newRow("one trace missing") << 4 << -1 << QStringLiteral("missing") << false << 1.3e6 << false;
    QTest::newRow("power prefix") << 4 << -1 << QStringLiteral("power") << false << -25.0 << true;
    // The samples are moved by 1.5 dB, half a step of the 3 dB grid and beyond the 0.45 steps
    // allowed. Power samples are placed by value, so they have no point to go to.
    QTest::newRow("power samples between grid points")
        << 4 << -1 << QStringLiteral("power off grid") << false << -25.0 << false;
    // The smallest index at which this fault can sit, since it compares a sample with the one
    // before it.
    QTest::newRow("second X equals the first") << 4 << 1 << QStringLiteral("x") << false << 1.3e6 << false;
}

// The progressive check of frames, which decides without placing copies, against what placing
// and merging the copies answers.
void AcquisitionTest::progressiveFromFrameHeader()
{
    QFETCH(int, count);
    QFETCH(int, badIndex);
    QFETCH(QString, fault);
    QFETCH(bool, logarithmic);
    QFETCH(double, position);
    QFETCH(bool, progressive);
    // The fault text also selects the kind of cycle and the grid; texts that change a grid leave
    // the samples alone, and the other way round.
    const bool power = fault.startsWith(QLatin1String("power"));
    const double powerOffset = fault == QLatin1String("power off grid") ? 1.5 : 0.0;
    const int points = fault == QLatin1String("two points") ? 2 : 11;
    // From 0 Hz for the logarithmic fault, and from the stop frequency itself for the one without
    // a span; otherwise 1 MHz.
    const double start = fault == QLatin1String("zero") ? 0.0 : fault == QLatin1String("flat") ? 2e6 : 1e6;
    const double stop =
        fault == QLatin1String("infinite stop") ? std::numeric_limits<double>::infinity() : 2e6;
    // Built by hand with the fields a fetched frame would have set, so that faults a server would
    // hardly send can be tried.
    Cfg::CycleContext cycle;
    cycle.mode = power ? Cfg::Mode::PowerSweep : Cfg::Mode::FreqSweep;
    cycle.freq = profile(start, stop, quint32(points));
    cycle.freq.sweepType = logarithmic ? Cfg::SweepType::Logarithmic : Cfg::SweepType::Linear;
    cycle.freq.sParams = VNA_SPARAM_S11 | VNA_SPARAM_S21;
    cycle.power.startPower = -30.0;
    cycle.power.stopPower = 0.0;
    cycle.power.points = 11;
    cycle.power.sParams = cycle.freq.sParams;
    cycle.mask = quint8(cycle.freq.sParams);
    cycle.fromTraceFrame = true;
    cycle.position = position;
    QVector<double> x(count);
    // Frequencies rise by 0.1 MHz from 1 MHz and powers by 3 dB from -30 dBm, which are the steps
    // of the eleven-point grids, so without a fault the samples sit on their points.
    for (int i = 0; i < count; ++i)
        x[i] = power ? -30.0 + powerOffset + 3.0 * i : 1e6 + 1e5 * i;
    for (quint32 bit : {quint32(VNA_SPARAM_S11), quint32(VNA_SPARAM_S21)}) {
        if (bit == VNA_SPARAM_S21 && fault == QLatin1String("missing"))
            break;
        Cfg::TraceData trace;
        trace.sparam = bit;
        trace.gridValid = true;
        trace.complete = fault == QLatin1String("complete");
        (power ? trace.power : trace.frequency) = x;
        trace.real = QVector<double>(count, 0.5);
        trace.imag = QVector<double>(count, -0.25);
        const bool second = bit == VNA_SPARAM_S21;
        // The "imag" and "x" faults go in both traces, "real" and "x2" only in the second, to show
        // that the check does not stop after the first trace.
        if (badIndex >= 0 && (second || fault == QLatin1String("imag") || fault == QLatin1String("x"))) {
            if (fault == QLatin1String("real"))
                trace.real[badIndex] = NaN;
            else if (fault == QLatin1String("imag"))
                trace.imag[badIndex] = std::numeric_limits<double>::infinity();
            else if (fault == QLatin1String("x") || fault == QLatin1String("x2"))
                trace.frequency[badIndex] = trace.frequency[badIndex - 1];
        }
        cycle.traces << trace;
    }
    QCOMPARE(cycleTracesProgressive(cycle), progressive);
    // The reference is the long way: place a copy of each trace on the grid, merge it around the
    // position, and require that both steps succeed for both traces.
    bool reference = std::isfinite(position) && cycle.traces.size() == 2;
    for (const Cfg::TraceData &trace : qAsConst(cycle.traces)) {
        // Copies, because placing and merging change the arrays they are given.
        QVector<double> px = power ? trace.power : trace.frequency;
        QVector<double> pr = trace.real;
        QVector<double> pi = trace.imag;
        // Power samples are placed by their value and frequency samples by their index, so each
        // mode needs its own function here.
        const bool placed =
            power ? resampleTraceToGrid(-30.0, 0.0, 11, false, px, pr, pi)
                  : resampleTraceSamples(start, stop, points, int(cycle.freq.sweepType), px, pr, pi);
        reference = reference && !trace.complete && placed && mergeTraceSamples(px, pr, pi, position);
    }
    // Both answers are held against the same expected value. If one of the two ways is changed,
    // this shows where they no longer agree.
    QCOMPARE(reference, progressive);
}

void AcquisitionTest::startRoundedAndPublished()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    QSignalSpy applied(&cfg, &Cfg::appliedConfigChanged);
    // The server works in whole Hz, so 10000000.4 comes back as 10000000. The fraction is small
    // enough to round down and large enough to be told from an exact value.
    cfg.setFrequencySweep(profile(10000000.4, 1e9, 401), 1, Cfg::FrequencyEdit::Start);
    cfg.runJobs();

    QCOMPARE(applied.count(), 1);
    const auto published = applied.first().first().value<Cfg::AppliedConfig>();
    QCOMPARE(published.mode, Cfg::Mode::FreqSweep);
    QCOMPARE(published.profile.value<Cfg::FreqSweepProfile>().startFreq, 10000000.0);
    // The request adopts what the server applied.
    QCOMPARE(cfg.requestedConfig().profile.value<Cfg::FreqSweepProfile>().startFreq, 10000000.0);
    // After adopting the rounded start the request must count as fulfilled. If it still differed
    // from the applied configuration, the worker would apply it again without end.
    QCOMPARE(cfg.appliedConfig().profileRevision, cfg.requestedConfig().profileRevision);
    QVERIFY(!cfg.applyPending());
}

void AcquisitionTest::serverAveragingFailsEveryRetry()
{
    auto server = startServer();
    QVERIFY(server);
    // Makes the server read back an average of 4 whatever was set. The client does the averaging
    // itself and needs the server's to be 1, so each apply fails at this check.
    QCOMPARE(server->control("SET sweep.avg.readback 4"), QByteArray("OK"));
    {
        Probe cfg;
        QVERIFY(cfg.attach(*server));
        QSignalSpy errors(&cfg, &Cfg::errorOccurred);
        QSignalSpy applied(&cfg, &Cfg::appliedConfigChanged);
        // The average of 4 in the profile is the client's and is not what the failure is about.
        cfg.setFrequencySweep(profile(10e6, 1e9, 201, 4), 1, Cfg::FrequencyEdit::Stop);
        QList<qint64> delays;
        for (int i = 0; i < 6; ++i) {
            cfg.runJobs();
            delays << cfg.retryDelayMs();
            QVERIFY(cfg.applyPending()); // so no acquisition cycle runs before the retry
        }
        QCOMPARE(delays, (QList<qint64>{100, 200, 400, 800, 1600, 1600}));
        // Each of the six failures reports two errors, first the reason and then the general line
        // with its code.
        QCOMPARE(errors.count(), 12);
        QCOMPARE(errors.at(0).at(1).toString(),
                 QStringLiteral("Server Average must be 1 for client averaging (read back 4)."));
        QCOMPARE(errors.at(1).at(1).toString(), QStringLiteral("Apply config failed (code=1)"));
        QCOMPARE(applied.count(), 0);
        // A failed apply leaves nothing behind as applied, not even the parts that had gone
        // through before the check.
        QCOMPARE(cfg.appliedConfig().mode, Cfg::Mode::None);
    }

    // The real worker: between the first and the sixth failure no cycle publishes anything,
    // although polling runs and cycles published before.
    QCOMPARE(server->control("UNSET sweep.avg.readback"), QByteArray("OK"));
    Probe cfg;
    cfg.setServerEndpoint(server->host(), server->port());
    QTemporaryDir logs;
    cfg.setDeviceOpenLogFolder(logs.path());
    AcquisitionTimings timings;
    // The pauses start at 20 ms instead of 100, so six failures fit in well under a second and the
    // test does not have to sit through the real delays.
    timings.applyRetryBaseMs = 20;
    cfg.setAcquisitionTimings(timings);
    // Atomic because the handler below writes them on the worker's thread while the test thread
    // waits on them.
    std::atomic<int> failures{0};
    std::atomic<quint64> producedAtFirst{0};
    std::atomic<quint64> producedAtSixth{0};
    // A direct connection runs the handler on the emitting thread at the moment of the failure, so
    // the frame count it reads is the one of that moment. Queued to the test thread it would be
    // read later, when more frames might have been published.
    connect(
        &cfg, &Cfg::errorOccurred, &cfg,
        [&](int, const QString &message) {
            // The first of the two errors of each failure is skipped, so that failures are counted
            // and not messages.
            if (!message.startsWith(QLatin1String("Apply config failed")))
                return;
            const int n = ++failures;
            if (n == 1)
                producedAtFirst = cfg.streamingFrameSequence().first;
            if (n == 6)
                producedAtSixth = cfg.streamingFrameSequence().first;
        },
        Qt::DirectConnection);
    QSignalSpy connectedSpy(&cfg, &Cfg::connectionStateChanged);
    cfg.start();
    QTRY_VERIFY_WITH_TIMEOUT(!connectedSpy.isEmpty(), WaitMs);
    cfg.setFrequencySweep(profile(10e6, 1e9, 101), 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.startPolling(10);
    // Frames must be flowing before the fault is set, or the later comparison of two equal counts
    // would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(cfg.streamingFrameSequence().first >= 3, WaitMs);
    QCOMPARE(server->control("SET sweep.avg.readback 4"), QByteArray("OK"));
    cfg.setFrequencySweep(profile(10e6, 2e9, 101), 1, Cfg::FrequencyEdit::Stop);
    QTRY_VERIFY_WITH_TIMEOUT(failures.load() >= 6, WaitMs);
    QVERIFY(producedAtFirst.load() >= 3);
    // With an apply pending the worker runs no cycle, because a frame would still show the old
    // sweep under the new request. Five retries in between must leave the count as it was.
    QCOMPARE(producedAtSixth.load(), producedAtFirst.load());
    cfg.stop();
}

void AcquisitionTest::lowpassGridApplied()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    QSignalSpy errors(&cfg, &Cfg::errorOccurred);
    // Nothing to put on the grid yet.
    QVERIFY(!cfg.setLowpassTdrEnabled(true));
    // takeFirst() also removes the error from the spy, so the count of 0 checked further down
    // covers the valid steps.
    QCOMPARE(errors.takeFirst().at(1).toString(), QStringLiteral("Lowpass TDR requires a frequency sweep."));

    // A default profile is enough to make the mode a frequency sweep, which the lowpass switch
    // asks for.
    cfg.setFrequencySweep(Cfg::FreqSweepProfile(), 0, Cfg::FrequencyEdit::Stop);
    cfg.runJobs();
    QVERIFY(cfg.setLowpassTdrEnabled(true));
    // Requested from 10 MHz, applied from 1 MHz: 1 GHz over 1000 points gives the fundamental, and
    // the grid starts there.
    cfg.setFrequencySweep(profile(10e6, 1e9, 1000), 0, Cfg::FrequencyEdit::Stop);
    cfg.runJobs();
    QCOMPARE(errors.count(), 0);
    const auto applied = cfg.appliedConfig().profile.value<Cfg::FreqSweepProfile>();
    QCOMPARE(applied.startFreq, 1e6);
    QCOMPARE(applied.stopFreq, 1e9);
    QCOMPARE(applied.points, 1000u);

    // Switching it off keeps the grid and queues nothing.
    QVERIFY(cfg.setLowpassTdrEnabled(false));
    QVERIFY(!cfg.applyPending());
}

// Complete frames on the applied grid skip the placement on the grid: what it would have done
// must be nothing, and the arrays of one frame and of later frames are shared or reused.
void AcquisitionTest::framesOnAppliedGridShareAndReuseStorage()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    cfg.setFrequencySweep(profile(10e6, 1e9, 201), 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.runJobs();
    // The applied profile, not the requested one, because the server may have rounded it and the
    // frames are checked against what it runs.
    const auto p = cfg.appliedConfig().profile.value<Cfg::FreqSweepProfile>();
    quint64 lastSequence = 0;
    // The next complete frame of a new sweep, fetched in a plain loop (the try-macros evaluate
    // their expression once more after it held).
    auto nextComplete = [&](Cfg::CycleContext &out) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < WaitMs) {
            Cfg::CycleContext fetched = cfg.frameFetch(p);
            // Complete as a whole, complete in each trace, and newer than the last one handed out;
            // the same sweep may be fetched several times before the next is ready.
            if (fetched.frameComplete && cycleTracesComplete(fetched) && fetched.sequence > lastSequence) {
                lastSequence = fetched.sequence;
                out = fetched;
                return true;
            }
            QTest::qWait(5);
        }
        return false;
    };

    Cfg::CycleContext first;
    QVERIFY(nextComplete(first));
    QCOMPARE(first.traces.size(), 4);
    // Storage is compared by address. constData() is used throughout because it does not make a
    // shared vector copy itself, as a writable access would.
    const double *x = first.traces.first().frequency.constData();
    for (const Cfg::TraceData &trace : first.traces) {
        QVERIFY(trace.gridValid);
        QVERIFY(trace.complete);
        QCOMPARE(trace.frequency.size(), 201);
        QCOMPARE(trace.frequency.constData(), x); // one X array for the frame
        QVector<double> px = trace.frequency;
        QVector<double> pr = trace.real;
        QVector<double> pi = trace.imag;
        // Placing the trace on the grid the long way has to give the same numbers back, which is
        // what allows the fetch to leave that step out.
        QVERIFY(resampleTraceToGrid(p.startFreq, p.stopFreq, int(p.points), false, px, pr, pi));
        QCOMPARE(pr, trace.real);
        QCOMPARE(pi, trace.imag);
        QVERIFY(isValidTraceArrays(px, pr, pi));
    }
    QCOMPARE(cfg.gate().gridSnapRescues, quint64(0));

    QVector<const double *> firstValues;
    // Only addresses are noted, without a reference to the arrays. Holding the vectors here would
    // keep them shared and prevent the reuse that is tested below.
    for (const Cfg::TraceData &trace : first.traces)
        firstValues << trace.real.constData() << trace.imag.constData();
    Cfg::CycleContext second;
    QVERIFY(nextComplete(second));
    QCOMPARE(second.traces.first().frequency.constData(), x); // the grid repeats, so does its array
    for (const Cfg::TraceData &trace : second.traces)
        QVERIFY(!firstValues.contains(trace.real.constData())); // the first frame is still held here

    // Let the first frame go: the next one writes into its arrays instead of new ones.
    first = Cfg::CycleContext();
    Cfg::CycleContext third;
    QVERIFY(nextComplete(third));
    for (const Cfg::TraceData &trace : third.traces) {
        // The addresses of the first frame turn up again, so the storage was reused and not
        // allocated anew.
        QVERIFY(firstValues.contains(trace.real.constData()));
        QVERIFY(trace.complete);
    }
    QVERIFY(third.traces.first().real != second.traces.first().real); // a new sweep's values
    cfg.stopAcquisition();
    cfg.runJobs();
}

void AcquisitionTest::duplicateFrameYieldsNoTraces()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    cfg.setFrequencySweep(profile(10e6, 1e9, 101), 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.runJobs();
    const auto p = cfg.appliedConfig().profile.value<Cfg::FreqSweepProfile>();
    Cfg::CycleContext complete;
    bool seen = false;
    // Once a complete frame was found the lambda stops fetching. The try-macro evaluates its
    // condition again after it held, and another fetch would replace the frame by a newer or
    // duplicate one.
    auto fetchUntilComplete = [&] {
        if (!seen) {
            complete = cfg.frameFetch(p);
            seen = complete.frameComplete && cycleTracesComplete(complete);
        }
        return seen;
    };
    QTRY_VERIFY_WITH_TIMEOUT(fetchUntilComplete(), WaitMs);
    QCOMPARE(complete.traces.size(), 4);
    QCOMPARE(complete.traces.first().sparam, quint32(VNA_SPARAM_S11));
    QCOMPARE(complete.traces.last().sparam, quint32(VNA_SPARAM_S22));

    // Another device session: the identity starts over and published frames are withdrawn.
    cfg.publish(frameOf('c', 1));
    QCOMPARE(server->control("SWEEP NEWSESSION"), QByteArray("OK"));
    Cfg::CycleContext renewed;
    bool renewedSeen = false;
    auto fetchUntilTraces = [&] {
        if (!renewedSeen) {
            renewed = cfg.frameFetch(p);
            renewedSeen = !renewed.traces.isEmpty();
        }
        return renewedSeen;
    };
    QTRY_VERIFY_WITH_TIMEOUT(fetchUntilTraces(), WaitMs);
    QVERIFY(renewed.deviceSession != complete.deviceSession);
    // The change of session has to empty the slots: sequences start over, and the old frame would
    // look like part of the new session.
    QVERIFY(!cfg.takeStreamingFrame(nullptr));

    cfg.stopAcquisition();
    cfg.runJobs();
    // A stopped server still holds what it had not delivered: at most the last complete sweep
    // and the stopped sweep's partial frame, each with a new sequence. Once those are read, the
    // same frame comes again and must yield nothing.
    constexpr int HeldFrames = 2;
    const Cfg::CycleContext first = cfg.frameFetch(p);
    QVERIFY(!first.traces.isEmpty());
    QVERIFY(!first.duplicate);
    Cfg::CycleContext again = cfg.frameFetch(p);
    // The first read has used one of the two frames, so at most one more with traces may come
    // before the duplicate. A further one would make the check after the loop fail.
    for (int read = 1; read < HeldFrames && !again.duplicate; ++read) {
        QVERIFY(!again.traces.isEmpty());
        again = cfg.frameFetch(p);
    }
    QVERIFY(again.duplicate);
    QVERIFY(again.traces.isEmpty());
    // A duplicate must not pass for a complete sweep either, or the averaging would count the same
    // data twice.
    QVERIFY(!again.frameComplete);
    QVERIFY(cfg.gate().duplicates >= 1);
}

namespace {

// Messages may come from any thread, so the handler and the test share the list under this mutex.
QMutex gateMutex;
QStringList gateCategories; // the category of each "[AtomicPowerFrameGate]" line
// The handler that was active before. Messages are passed on to it, so the log capture keeps
// working while this one is installed.
QtMessageHandler gatePrevious = nullptr;

void captureGateLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The lock covers just the list and is released before the message is passed on, so the
    // previous handler never runs with it held.
    if (text.startsWith(QLatin1String("[AtomicPowerFrameGate]"))) {
        QMutexLocker lock(&gateMutex);
        gateCategories << QString::fromLatin1(context.category ? context.category : "");
    }
    if (gatePrevious)
        gatePrevious(type, context, text);
}

} // namespace

void AcquisitionTest::powerSweepClampedAndFramed()
{
    // The gate's resync lines, while partial frames of a new power sweep wait for a complete one,
    // are developer diagnostics: in the category the client log keeps off the console.
    QLoggingCategory::setFilterRules(QStringLiteral("lumetra.diagnostics.warning=true"));
    gatePrevious = qInstallMessageHandler(captureGateLine);
    // Runs on any way out of the test, including an early return from a failed check. It is
    // declared before the server and the probe, so those are already gone when the old handler
    // comes back.
    auto restore = qScopeGuard([] {
        qInstallMessageHandler(gatePrevious);
        QLoggingCategory::setFilterRules(QString());
        QMutexLocker lock(&gateMutex);
        gateCategories.clear();
    });
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    const vna_device_limits limits = cfg.currentDeviceLimits();
    Cfg::PowerSweepProfile power;
    // Taken from the device's own limits: the start is inside by 10 dB and the stop is outside by
    // 10 dB, so exactly one end needs clamping whatever the simulated range is.
    power.startPower = limits.min_power_dbm + 10.0;
    power.stopPower = limits.max_power_dbm + 10.0; // only the stop is out of range
    power.points = 51;
    cfg.setPowerSweep(power, 1);
    cfg.startAcquisition();
    cfg.runJobs();
    const auto applied = cfg.appliedConfig().profile.value<Cfg::PowerSweepProfile>();
    QCOMPARE(applied.startPower, limits.min_power_dbm + 10.0);
    QCOMPARE(applied.stopPower, limits.max_power_dbm);

    FrameSink sink(&cfg);
    auto completePower = [&] {
        for (const Cfg::StreamingFrame &f : sink.frames) {
            if (f.fromTraceFrame && f.tracesComplete && f.deviceState.mode == Cfg::Mode::PowerSweep)
                return true;
        }
        return false;
    };
    // The inner parentheses keep the comma from being taken as a separator of macro arguments; the
    // comma runs a cycle before each look at the frames.
    QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), completePower()), WaitMs);
    // Partial power frames only after a complete one of this configuration.
    bool completeSeen = false;
    // Goes through the frames in the order they were taken. A partial frame before the first
    // complete one would mean that the gate let through data that might belong to an earlier
    // set-up.
    for (const Cfg::StreamingFrame &f : sink.frames) {
        if (!f.traces.isEmpty() && !f.tracesComplete && f.fromTraceFrame)
            QVERIFY(completeSeen);
        completeSeen = completeSeen || (f.fromTraceFrame && f.tracesComplete);
        QCOMPARE(f.segmentedPowerProgressive, true);
    }
    const Cfg::StreamingFrame last = sink.frames.last();
    QCOMPARE(last.deviceState.phase, Cfg::AcquisitionPhase::Running);
    // Declared after the restore guard, so it is released first. The guard locks the same mutex,
    // which is not recursive, and would hang if this one were still held.
    QMutexLocker lock(&gateMutex);
    for (const QString &category : qAsConst(gateCategories))
        QCOMPARE(category, QLatin1String(ClientFileLogger::DiagnosticsCategory));
}

void AcquisitionTest::clientAverageLevels()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    FrameSink sink(&cfg);
    // Frames name their sweeps, so every complete one counts exactly once.
    cfg.setAuthoritativeMathRequired(true);
    cfg.setFrequencySweep(profile(10e6, 1e9, 101, 4), 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.runJobs();
    QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), sink.completeLevels().size() >= 5), WaitMs);
    // The level grows by one per complete sweep and stays at the target of 4 once it is reached. A
    // frame counted twice or missed would show up as a wrong step in this list.
    QCOMPARE(sink.completeLevels().mid(0, 5), (QList<quint32>{1, 2, 3, 4, 4}));
    const Cfg::StreamingFrame &averaged = sink.frames.last();
    QCOMPARE(averaged.deviceState.averageTarget, 4u);
    QVERIFY(averaged.fromTraceFrame);
    QVERIFY(averaged.deviceState.clientAveraging);

    // A sweep change starts the average over.
    sink.frames.clear();
    cfg.setFrequencySweep(profile(10e6, 2e9, 101, 4), 1, Cfg::FrequencyEdit::Stop);
    cfg.runJobs();
    QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), sink.completeLevels().size() >= 2), WaitMs);
    QCOMPARE(sink.completeLevels().mid(0, 2), (QList<quint32>{1, 2}));
    // The new grid goes from 10 MHz to 2 GHz in 100 steps of 19.9 MHz, which puts its second point
    // at 29.9 MHz. Partial frames are checked as well, as long as they have two points.
    for (const Cfg::StreamingFrame &f : sink.frames) {
        // Nothing of the old grid (its second point was 19.9 MHz).
        if (!f.traces.isEmpty() && f.traces.first().frequency.size() > 1)
            QCOMPARE(f.traces.first().frequency.at(1), 29.9e6);
    }
}

void AcquisitionTest::singleSweepAverageOnePerTrigger()
{
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    FrameSink sink(&cfg);
    QSignalSpy triggers(&cfg, &Cfg::singleSweepTriggered);
    QSignalSpy applied(&cfg, &Cfg::appliedConfigChanged);
    cfg.setAuthoritativeMathRequired(true);
    cfg.setFrequencySweep(profile(10e6, 1e9, 101, 4), 1, Cfg::FrequencyEdit::Stop);
    cfg.runJobs();
    // Answers 0 as long as no averaged sweep has arrived, so the wait below cannot be satisfied by
    // an empty list.
    auto lastCompleteLevel = [&] {
        const QList<quint32> levels = sink.completeLevels();
        return levels.isEmpty() ? 0u : levels.last();
    };
    for (quint32 trigger = 1; trigger <= 2; ++trigger) {
        // Forgets the frames of the previous trigger, so the level read afterwards belongs to this
        // one.
        sink.frames.clear();
        const int appliedBefore = applied.count();
        // Asking again while the mode is already single triggers another sweep; it is not ignored
        // as an unchanged setting.
        cfg.setSingleSweep(true);
        cfg.runJobs();
        QCOMPARE(triggers.count(), int(trigger));
        // The signal carries a running number, the same that the frames report as
        // startedSingleSweepTrigger. This ties a frame to the click that caused it.
        QCOMPARE(triggers.last().first().toULongLong(), qulonglong(trigger));
        if (trigger == 2) {
            // Only the controls changed: one report of the controls, no new sweep set-up.
            QCOMPARE(applied.count(), appliedBefore + 1);
            QCOMPARE(applied.last()
                         .first()
                         .value<Cfg::AppliedConfig>()
                         .profile.value<Cfg::FreqSweepProfile>()
                         .points,
                     101u);
        }
        // The re-trigger adds to the average instead of starting it again.
        QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), lastCompleteLevel() == trigger), WaitMs);
        // The finished sweep can be read any number of times. These extra cycles would raise the
        // level if a repeated read counted as a new contribution.
        for (int i = 0; i < 5; ++i)
            cfg.cycle();
        QCOMPARE(lastCompleteLevel(), trigger); // exactly one contribution per trigger
        QVERIFY(!sink.frames.last().singleSweepAveragePending);
        QCOMPARE(sink.frames.last().startedSingleSweepTrigger, quint64(trigger));
    }
}

void AcquisitionTest::continuousSweepRecovery_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("gaveUp");
    QTest::addColumn<QString>("thenUser"); // what the user does after the sweep was given up
    QTest::addColumn<bool>("runsAgain");
    const QString failed = QStringLiteral("Continuous sweep automatic recovery failed.");
    // The sweep reports that it stopped, so recovery takes the path of a confirmed stop. The next
    // row keeps reporting a run without moving, the path of the stall timeout.
    QTest::newRow("stops by itself") << QByteArray("SET sweep.stopafter 1")
                                     << QStringLiteral("Continuous sweep automatic recovery succeeded.")
                                     << false << QString() << true;
    QTest::newRow("stalls once") << QByteArray("SET sweep.stall ONCE")
                                 << QStringLiteral("Continuous sweep automatic recovery succeeded.") << false
                                 << QString() << true;
    QTest::newRow("stalls for good") << QByteArray("SET sweep.stall ON") << failed << true << QString()
                                     << false;
    QTest::newRow("given up, then Run")
        << QByteArray("SET sweep.stall ON") << failed << true << QStringLiteral("run") << true;
    QTest::newRow("given up, then a sweep change")
        << QByteArray("SET sweep.stall ON") << failed << true << QStringLiteral("sweep") << true;
    // The user's Stop is the later decision, so a change of the sweep must not start it again.
    // Without that Stop the same change does, as the row before shows.
    QTest::newRow("given up, stopped, then a sweep change")
        << QByteArray("SET sweep.stall ON") << failed << true << QStringLiteral("stop, sweep") << false;
}

void AcquisitionTest::continuousSweepRecovery()
{
    QFETCH(QByteArray, fault);
    QFETCH(QString, outcome);
    QFETCH(bool, gaveUp);
    QFETCH(QString, thenUser);
    QFETCH(bool, runsAgain);
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    cfg.setServerEndpoint(server->host(), server->port());
    QTemporaryDir logs;
    cfg.setDeviceOpenLogFolder(logs.path());
    // The instrument's waits at a tenth, ratios kept.
    AcquisitionTimings timings;
    timings.recoveryStopConfirmMs = 75;
    timings.recoveryConfirmWindowMs = 200;
    timings.recoveryBackoffMs = {100, 200, 400};
    timings.stallTimeoutBaseMs = 400;
    timings.stallTimeoutMinMs = 600;
    timings.stallTimeoutMaxMs = 12000;
    cfg.setAcquisitionTimings(timings);
    QList<int> codes;
    QStringList errors;
    // With the test object as context the lambda runs on the test thread, so the two lists need no
    // lock although the errors come from the worker. They are filled together and share their
    // indexes.
    connect(&cfg, &Cfg::errorOccurred, this, [&](int code, const QString &message) {
        codes << code;
        errors << message;
    });
    FrameSink sink(&cfg);
    QSignalSpy connectedSpy(&cfg, &Cfg::connectionStateChanged);
    cfg.start();
    QTRY_VERIFY_WITH_TIMEOUT(!connectedSpy.isEmpty(), WaitMs);
    cfg.setFrequencySweep(profile(10e6, 1e9, 101), 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.startPolling(10);
    auto framesWithTraces = [&] {
        int n = 0;
        for (const Cfg::StreamingFrame &f : sink.frames)
            n += f.traces.isEmpty() ? 0 : 1;
        return n;
    };
    // The fault is set only after data has flowed, because without any progress seen the stall
    // rule has nothing to compare with and never acts.
    QTRY_VERIFY_WITH_TIMEOUT(framesWithTraces() >= 3, WaitMs);

    // Counted before the fault so that only the RUNs it causes are compared with the three
    // attempts allowed.
    const int runsBefore =
        countLog(QStringLiteral("Continuous sweep stopped or stalled; recovery RUN sent."));
    QCOMPARE(server->control(fault), QByteArray("OK"));
    if (gaveUp) {
        QTRY_VERIFY_WITH_TIMEOUT(errors.contains(outcome), WaitMs);
        QCOMPARE(codes.at(errors.indexOf(outcome)), 1);
        QCOMPARE(errors.count(outcome), 1);
        QCOMPARE(countLog(QStringLiteral("Continuous sweep stopped or stalled; recovery RUN sent.")) -
                     runsBefore,
                 3);
        // Giving up also withdraws the intent to run; otherwise the phase would stay at an
        // unexpected stop and the interface would show a sweep that does not exist.
        QVERIFY(!cfg.isAcquisitionRunning());
        // The stop reaches the instrument as well.
        QTRY_COMPARE_WITH_TIMEOUT(cfg.appliedConfig().controlRevision, cfg.requestedConfig().controlRevision,
                                  WaitMs);
        // Removed before the user acts, so whether the sweep runs again depends on the action and
        // not on the fault.
        QCOMPARE(server->control("UNSET sweep.stall"), QByteArray("OK"));
        // The user's next Run or sweep change starts it again; a Stop of theirs stays.
        if (thenUser.contains(QLatin1String("stop")))
            cfg.stopAcquisition();
        if (thenUser.contains(QLatin1String("run")))
            cfg.startAcquisition();
        if (thenUser.contains(QLatin1String("sweep")))
            cfg.setFrequencySweep(profile(10e6, 1e9, 201), 0, Cfg::FrequencyEdit::Stop);
        // Waits until the worker has applied the action; the result is compared only when request
        // and instrument agree.
        QTRY_COMPARE_WITH_TIMEOUT(cfg.appliedConfig().controlRevision, cfg.requestedConfig().controlRevision,
                                  WaitMs);
        QCOMPARE(cfg.isAcquisitionRunning(), runsAgain);
        if (runsAgain) {
            const int before = framesWithTraces();
            // Three more frames are needed, so a single late one does not pass for a sweep that
            // runs again.
            QTRY_VERIFY_WITH_TIMEOUT(framesWithTraces() > before + 2, WaitMs);
        }
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(countLog(outcome) >= 1, WaitMs);
        QVERIFY(countLog(QStringLiteral("Continuous sweep stopped or stalled; recovery RUN sent.")) >= 1);
        QVERIFY(!errors.contains(QStringLiteral("Continuous sweep automatic recovery failed.")));
        // After a successful recovery the intent to run must be the same as before; the user
        // should not notice more than a pause.
        QVERIFY(cfg.isAcquisitionRunning());
        const int before = framesWithTraces();
        QTRY_VERIFY_WITH_TIMEOUT(framesWithTraces() > before, WaitMs); // data flows again
    }
    cfg.stop();
}

void AcquisitionTest::runningSweepFetchedAtItsPace_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("ifbw");
    QTest::addColumn<bool>("frames");
    QTest::addColumn<int>("sweeps");
    QTest::addColumn<double>("maxFetchesPerSweep");
    QTest::addColumn<bool>("changedBefore"); // another sweep was asked for first
    // 69 ms sweeps: one fetch each, a second one when a fetch finds the sweep just short of its end.
    QTest::newRow("fast sweep, frames") << 401 << 10000.0 << true << 12 << 2.0 << false;
    QTest::newRow("fast sweep, text traces") << 401 << 10000.0 << false << 12 << 2.0 << false;
    // A 0.5 s sweep is drawn while it runs, in steps of the display's refresh at the most.
    QTest::newRow("slow sweep, frames") << 401 << 1000.0 << true << 3 << 34.0 << false;
    // The sweep's pace belongs to its own settings, however many came before them.
    QTest::newRow("fast sweep, frames, after another sweep") << 401 << 10000.0 << true << 12 << 2.0 << true;
}

// The worker polls every millisecond, as the window asks it to; the instrument is still asked
// for traces only as often as its sweep has something new.
void AcquisitionTest::runningSweepFetchedAtItsPace()
{
    QFETCH(int, points);
    QFETCH(double, ifbw);
    QFETCH(bool, frames);
    QFETCH(int, sweeps);
    QFETCH(double, maxFetchesPerSweep);
    QFETCH(bool, changedBefore);
    auto server = startServer();
    QVERIFY(server);
    Probe cfg;
    cfg.setServerEndpoint(server->host(), server->port());
    QTemporaryDir logs;
    cfg.setDeviceOpenLogFolder(logs.path());
    FrameSink sink(&cfg);
    QSignalSpy connectedSpy(&cfg, &Cfg::connectionStateChanged);
    // Chooses the transport under test: with it set the sweep comes as frames, without it a fast
    // one comes as text.
    cfg.setAuthoritativeMathRequired(frames); // without it a fast sweep travels as text
    cfg.start();
    QTRY_VERIFY_WITH_TIMEOUT(!connectedSpy.isEmpty(), WaitMs);
    Cfg::FreqSweepProfile p = profile(10e6, 1e9, quint32(points));
    p.ifbw = ifbw;
    // Queues another sweep with 100 more points just before the real one. A pace worked out for
    // that one must not carry over.
    if (changedBefore)
        cfg.setFrequencySweep(profile(10e6, 1e9, quint32(points) + 100), 1, Cfg::FrequencyEdit::Stop);
    cfg.setFrequencySweep(p, 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.startPolling(1);
    auto state = [&] { return QJsonDocument::fromJson(server->control("SWEEP STATE?")).object(); };
    // The counters arrive as strings in the server's JSON, so they are read as text and then
    // converted.
    auto number = [](const QJsonObject &o, const char *key) {
        return o.value(QLatin1String(key)).toString().toLongLong();
    };
    // A frame holds all four traces in one request, while text needs a request for each. Dividing
    // by 4 makes both count as one fetch per look at the sweep.
    auto fetches = [&](const QJsonObject &o) {
        return double(number(o, "frameRequests")) + double(number(o, "textTraceRequests")) / 4.0;
    };
    // Waits for a complete frame first, so that set-up and the first partial sweep are over when
    // counting begins.
    QTRY_VERIFY_WITH_TIMEOUT(!sink.frames.isEmpty() && sink.frames.last().tracesComplete, WaitMs);
    const QJsonObject before = state();
    sink.frames.clear();
    QTRY_VERIFY_WITH_TIMEOUT(number(state(), "completeSweep") - number(before, "completeSweep") >= sweeps,
                             WaitMs);
    const QJsonObject after = state();
    const double swept = double(number(after, "completeSweep") - number(before, "completeSweep"));
    // Taken as an average over the observed sweeps: 18 fetches in 12 sweeps would be 1.5 and
    // within the limit of 2.
    const double perSweep = (fetches(after) - fetches(before)) / swept;
    QVERIFY2(perSweep <= maxFetchesPerSweep, qPrintable(QString::number(perSweep)));
    int complete = 0;
    int partial = 0;
    for (const Cfg::StreamingFrame &f : qAsConst(sink.frames)) {
        QVERIFY(!f.traces.isEmpty()); // nothing published without something new
        complete += f.tracesComplete ? 1 : 0;
        partial += f.tracesComplete ? 0 : 1;
    }
    // Half of the sweeps is enough, because a fetch may miss the moment between the end of one
    // sweep and the start of the next.
    QVERIFY2(complete >= sweeps / 2, qPrintable(QString::number(complete)));
    if (ifbw < 10000.0)
        QVERIFY2(partial >= sweeps, qPrintable(QString::number(partial))); // drawn while it runs
    cfg.stop();
}

void AcquisitionTest::sweepTooLargeForScpiComesOnDataChannel_data()
{
    QTest::addColumn<bool>("single");
    QTest::newRow("live") << false;
    QTest::newRow("single sweep") << true;
}

// 100001 points of four S-parameters make a frame of 4 MB, four times what an SCPI reply may
// carry: the server refuses it there, so the sweep must come on the data channel, complete and
// with every point.
void AcquisitionTest::sweepTooLargeForScpiComesOnDataChannel()
{
    QFETCH(bool, single);
    constexpr quint32 LargePoints = 100001;
    // Set just around the start of the server, which gets its point limit from it. Removing it at
    // once keeps the servers of other tests at their usual limit.
    qputenv("TESSORAD_SIM_MAXPOINTS", QByteArray::number(LargePoints));
    auto server = startServer();
    qunsetenv("TESSORAD_SIM_MAXPOINTS");
    QVERIFY(server);
    // Lets the simulated sweep run in a tenth of its time; at full length 100001 points would take
    // about half a minute.
    QCOMPARE(server->control("SET sweep.timescale 0.1"), QByteArray("OK"));
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    CompleteSweepWatch watch(&cfg);
    cfg.setFrequencySweep(profile(10e6, 1e9, LargePoints), 1, Cfg::FrequencyEdit::Stop);
    if (single)
        cfg.setSingleSweep(true);
    else
        cfg.startAcquisition();
    cfg.runJobs();
    QCOMPARE(cfg.appliedConfig().profile.value<Cfg::FreqSweepProfile>().points, LargePoints);
    // Waits for the point count to match exactly, with a longer limit of its own because of the
    // size of the sweep.
    QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), watch.completePoints() == int(LargePoints)), 60000);

    const Cfg::StreamingFrame &frame = watch.complete;
    QCOMPARE(frame.traces.size(), 4);
    const QVector<double> grid = frame.traces.first().frequency;
    QCOMPARE(grid.first(), 10e6);
    QCOMPARE(grid.last(), 1e9);
    for (const Cfg::TraceData &trace : frame.traces) {
        QVERIFY(trace.complete);
        QVERIFY(isValidTraceArrays(trace.frequency, trace.real, trace.imag));
        QCOMPARE(trace.real.size(), int(LargePoints));
    }
    QVERIFY(frame.frameComplete);
    // One opening for the whole sweep: the channel is kept between frames and not opened again for
    // each of them.
    QCOMPARE(countLog(QStringLiteral("[TraceTransport] data channel open")), 1);
    // Between frames the position still comes, as for text traces.
    QVERIFY(watch.positionWithoutTraces);

    // The way back to SCPI is followed only in the live case.
    if (single)
        return;
    // A sweep whose frames fit an SCPI reply again is read there, as before.
    Cfg::FreqSweepProfile small = profile(10e6, 1e9, 201);
    small.ifbw = 1000.0; // slow enough for frames
    cfg.setFrequencySweep(small, 1, Cfg::FrequencyEdit::Stop);
    cfg.runJobs();
    QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), watch.completePoints() == 201), WaitMs);
    QCOMPARE(countLog(QStringLiteral("[TraceTransport] data channel closed")), 1);
    cfg.stopAcquisition();
    cfg.runJobs();
}

void AcquisitionTest::dataChannelFaultRecovers_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("logged");
    // The pauses in these texts, 20 ms for the retry and 500 ms for the handshake, are the timings
    // set in the test. Whoever changes one has to change the other.
    QTest::newRow("token refused") << QByteArray("TOKEN")
                                   << QStringLiteral("[TraceTransport] data channel token refused: ERROR "
                                                     "invalid token; retrying in 20 ms");
    QTest::newRow("frame with a wrong CRC")
        << QByteArray("CRC")
        << QStringLiteral("[TraceTransport] data channel frame rejected: invalid VTF1 trace frame: "
                          "TraceFrame CRC mismatch");
    QTest::newRow("channel dropped") << QByteArray("DROP")
                                     << QStringLiteral("[TraceTransport] data channel closed by the server; "
                                                       "subscribing again in 20 ms");
    // A frame is due once a sweep: 2001 points at 10 kHz and the margin make 3000 ms.
    QTest::newRow("silent after OK") << QByteArray("STALL")
                                     << QStringLiteral("[TraceTransport] data channel stalled: no frame "
                                                       "within 3000 ms; subscribing again in 20 ms");
    // The server sends the beginning of a block and then nothing. That must end by the same
    // timeout as complete silence, although bytes have arrived.
    QTest::newRow("stops inside a block")
        << QByteArray("HALF")
        << QStringLiteral("[TraceTransport] data channel stalled: no frame within 3000 ms; subscribing "
                          "again in 20 ms");
    QTest::newRow("token never answered")
        << QByteArray("SILENT")
        << QStringLiteral("[TraceTransport] data channel no answer to the token within 500 ms; retrying in "
                          "20 ms");
}

// A small reply limit makes a 2001-point sweep too large for SCPI; a fault on the data channel
// is logged and the channel recovers by itself.
void AcquisitionTest::dataChannelFaultRecovers()
{
    QFETCH(QByteArray, fault);
    QFETCH(QString, logged);
    auto server = startServer();
    QVERIFY(server);
    QCOMPARE(server->control("SET frame.replylimit 4096"), QByteArray("OK"));
    QCOMPARE(server->control("SET datachannel.fault " + fault), QByteArray("OK"));
    // The fault strikes once, so the next subscription works and the recovery can be seen.
    QCOMPARE(server->control("SET datachannel.fault.count 1"), QByteArray("OK"));
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    AcquisitionTimings timings;
    timings.frameChannelRetryMs = 20;
    timings.frameChannelHandshakeMs = 500;
    cfg.setAcquisitionTimings(timings);
    CompleteSweepWatch watch(&cfg);
    cfg.setFrequencySweep(profile(10e6, 1e9, 2001), 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.runJobs();
    QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), countLog(logged) == 1), WaitMs);
    // Recovered: a complete sweep after the fault, its frame checked as any other.
    const quint64 before = watch.complete.sequence;
    QTRY_VERIFY_WITH_TIMEOUT(
        (cfg.cycle(), watch.complete.sequence > before && watch.completePoints() == 2001), WaitMs);
    // Still one line after the recovery: the fault was reported once and did not come back on the
    // way.
    QCOMPARE(countLog(logged), 1);
    QVERIFY(isValidTraceArrays(watch.complete.traces.first().frequency, watch.complete.traces.first().real,
                               watch.complete.traces.first().imag));
    // Meanwhile the position came over SCPI, never from a frame that did not come.
    QVERIFY(watch.positionWithoutTraces);
    // While no frame comes, the position must be unknown or a real one. A value outside 10 MHz to
    // 1 GHz would mean that it was taken from incomplete data.
    QVERIFY(watch.positionsWithin(10e6, 1e9));
    cfg.stopAcquisition();
    cfg.runJobs();
}

// A channel that keeps refusing is asked again only after the pause, never on every cycle.
void AcquisitionTest::refusedDataChannelRetriesAfterPause()
{
    auto server = startServer();
    QVERIFY(server);
    QCOMPARE(server->control("SET frame.replylimit 4096"), QByteArray("OK"));
    QCOMPARE(server->control("SET datachannel.fault TOKEN"), QByteArray("OK"));
    Probe cfg;
    QVERIFY(cfg.attach(*server));
    AcquisitionTimings timings;
    // An hour, longer than the test can last, so a second attempt could only come from a missing
    // pause.
    timings.frameChannelRetryMs = 3600000;
    cfg.setAcquisitionTimings(timings);
    CompleteSweepWatch watch(&cfg);
    cfg.setFrequencySweep(profile(10e6, 1e9, 2001), 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.runJobs();
    const QString refused = QStringLiteral("[TraceTransport] data channel token refused");
    QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), countLog(refused) == 1), WaitMs);
    // Twenty cycles during the pause must not lead to another attempt, and without the channel no
    // complete frame can arrive either.
    for (int i = 0; i < 20; ++i)
        cfg.cycle();
    QCOMPARE(countLog(refused), 1);
    QCOMPARE(watch.completePoints(), 0);

    // Once the pause is over the next cycle subscribes again, and the frames come.
    QCOMPARE(server->control("UNSET datachannel.fault"), QByteArray("OK"));
    // Changing the timing takes effect on a pause that is already running, so the next cycle may
    // subscribe at once.
    timings.frameChannelRetryMs = 0;
    cfg.setAcquisitionTimings(timings);
    QVERIFY(countLog(QStringLiteral("[TraceTransport] data channel open")) == 0);
    QTRY_VERIFY_WITH_TIMEOUT((cfg.cycle(), watch.completePoints() == 2001), WaitMs);
    QCOMPARE(countLog(refused), 1);
    cfg.stopAcquisition();
    cfg.runJobs();
}

// The token's answer is awaited between the worker's jobs, never inside one: while a channel
// that will not answer within the test's waits is being opened, forwarded queries are answered
// one after the other.
void AcquisitionTest::unansweredTokenLeavesWorkerFree()
{
    auto server = startServer();
    QVERIFY(server);
    QCOMPARE(server->control("SET frame.replylimit 4096"), QByteArray("OK"));
    // Without a count the fault stays, so the token is not answered for the whole test.
    QCOMPARE(server->control("SET datachannel.fault SILENT"), QByteArray("OK"));
    Probe cfg;
    cfg.setServerEndpoint(server->host(), server->port());
    QTemporaryDir logs;
    cfg.setDeviceOpenLogFolder(logs.path());
    AcquisitionTimings timings;
    // Four times the longest wait of the test, so the handshake cannot run out while the queries
    // are being sent.
    timings.frameChannelHandshakeMs = 4 * WaitMs;
    cfg.setAcquisitionTimings(timings);
    QSignalSpy connectedSpy(&cfg, &Cfg::connectionStateChanged);
    QSignalSpy done(&cfg, &Cfg::externalScpiFinished);
    cfg.start();
    QTRY_VERIFY_WITH_TIMEOUT(!connectedSpy.isEmpty(), WaitMs);
    cfg.setFrequencySweep(profile(10e6, 1e9, 2001), 1, Cfg::FrequencyEdit::Stop);
    cfg.startAcquisition();
    cfg.startPolling(10);
    // This line tells that the worker has turned to the data channel, which makes the queries
    // below fall in the time it waits for the answer.
    QTRY_VERIFY_WITH_TIMEOUT(
        countLog(QStringLiteral("[TraceTransport] frames of this sweep exceed the SCPI payload limit")) == 1,
        WaitMs);
    // Each query is sent after the previous one was answered. If a job waited for the token, the
    // first of them would already run into the time limit.
    for (int i = 1; i <= 5; ++i) {
        QVERIFY(cfg.submitDeviceScpiTransaction(1, quint64(i), "*IDN?\n", 1, 5000, false, {}) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), i, WaitMs);
        const ScpiTransactionResult result = done.last().at(2).value<ScpiTransactionResult>();
        QVERIFY2(result.response.startsWith("Tessorad,"), result.response.constData());
    }
    // Still waiting for the answer, neither open nor given up.
    QCOMPARE(countLog(QStringLiteral("[TraceTransport] data channel open")), 0);
    QCOMPARE(countLog(QStringLiteral("[TraceTransport] data channel no answer")), 0);
    cfg.stop();
}

void AcquisitionTest::dataChannelBlocks_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("outcome"); // the frame taken, or the reason the channel broke
    const QByteArray a = QByteArray(3, 'a');
    const QByteArray b = QByteArray(12, 'b');
    // A block is '#', one digit that tells how many digits the length has, the length, the payload
    // and a line end. "#13" announces 3 bytes and "#212" announces 12.
    const QByteArray block_a = "#13" + a + "\n";
    const QByteArray block_b = "#212" + b + "\n";
    using L = QList<QByteArray>;
    QTest::newRow("one block") << QByteArray("OK") << L{block_a} << false << true << QString::fromLatin1(a);
    // Both blocks arrive in one write. For a live display only the latest picture matters, so the
    // older one is read past and dropped.
    QTest::newRow("the newest of two")
        << QByteArray("OK") << L{block_a + block_b} << false << true << QString::fromLatin1(b);
    // Cut inside the header and again inside the payload, after 5 of 12 bytes. The channel has to
    // keep what it has until the rest comes.
    QTest::newRow("split over writes") << QByteArray("OK") << L{"#2", "12" + b.left(5), b.mid(5) + "\n"}
                                       << false << true << QString::fromLatin1(b);
    // The peer adds a line end to its answer, so the one at the end of the block is cut off here
    // and not sent twice. The bytes after "OK" must not be lost with the answer.
    QTest::newRow("block right after the answer")
        << QByteArray("OK\n" + block_a).chopped(1) << L{} << false << true << QString::fromLatin1(a);
    QTest::newRow("CR LF after the block")
        << QByteArray("OK") << L{"#13" + a + "\r\n"} << false << true << QString::fromLatin1(a);
    QTest::newRow("peer closes") << QByteArray("OK") << L{} << true << true
                                 << QStringLiteral("closed by the server");
    QTest::newRow("not a block") << QByteArray("OK") << L{"x13aaa\n"} << false << true
                                 << QStringLiteral("sent bytes that are not a frame block");
    QTest::newRow("zero length digits") << QByteArray("OK") << L{"#0\n"} << false << true
                                        << QStringLiteral("sent bytes that are not a frame block");
    QTest::newRow("length not digits") << QByteArray("OK") << L{"#2x1aaa\n"} << false << true
                                       << QStringLiteral("sent a block with a malformed length");
    // 7 digits, 4194305: one byte above the limit of 4194304. No payload is sent, so the header
    // alone has to break the channel, before any memory is set aside for it.
    QTest::newRow("longer than a frame may be")
        << QByteArray("OK") << L{"#74194305"} << false << true
        << QStringLiteral("announced a block of 4194305 bytes, more than a frame may hold");
    // Exactly the limit is allowed, so the channel waits for the payload. What ends it is the peer
    // closing after 3 bytes, and the reason given is that one and not the length.
    QTest::newRow("largest frame announced") << QByteArray("OK") << L{"#74194304", "abc"} << true << true
                                             << QStringLiteral("closed by the server");
    // The payload is whole but an 'x' stands where the line end belongs. From there on the channel
    // could not tell where the next block starts.
    QTest::newRow("no line end") << QByteArray("OK") << L{"#13aaax"} << false << true
                                 << QStringLiteral("sent a block without its line end");
    QTest::newRow("token refused") << QByteArray("ERROR invalid token") << L{} << true << false
                                   << QStringLiteral("token refused: ERROR invalid token");
    QTest::newRow("closed before the answer")
        << QByteArray() << L{} << true << false << QStringLiteral("closed before answering the token");
    // The time in the text is the one passed to begin() in the test.
    QTest::newRow("no answer") << QByteArray() << L{} << false << false
                               << QStringLiteral("no answer to the token within 2000 ms");
}

// The channel's reading of what a peer sends: blocks as announced, each length checked against
// the frame limit before anything is kept, anything else breaks the channel with its reason.
void AcquisitionTest::dataChannelBlocks()
{
    QFETCH(QByteArray, answer);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(bool, closeAfter);
    QFETCH(bool, opens);
    QFETCH(QString, outcome);
    // The peer runs on a thread of its own, where its sockets live: the channel waits for its
    // answer.
    std::promise<quint16> listening;
    std::atomic<bool> release{false};
    // Written by the peer and read after join(), which makes it visible here without a lock.
    QByteArray tokenLine;
    std::thread peer([&] {
        QTcpServer listener;
        listening.set_value(listener.listen(QHostAddress::LocalHost, 0) ? listener.serverPort() : 0);
        if (!listener.waitForNewConnection(WaitMs))
            return;
        // Destroyed before the listener and on the peer's own thread, as Qt sockets must not be
        // used from another one.
        std::unique_ptr<QTcpSocket> s(listener.nextPendingConnection());
        while (!s->canReadLine() && s->waitForReadyRead(WaitMs)) {
        }
        tokenLine = s->readLine();
        if (!answer.isEmpty())
            s->write(answer + '\n');
        // Each part is flushed before the next is written, so that the channel has a chance to see
        // them separately.
        for (const QByteArray &w : writes) {
            s->write(w);
            s->waitForBytesWritten(WaitMs);
        }
        s->waitForBytesWritten(WaitMs);
        // The connection stays open until the test has its result. Closing earlier could turn the
        // expected reason into "closed by the server".
        while (!closeAfter && !release)
            s->waitForReadyRead(10);
        s->disconnectFromHost();
        if (s->state() != QAbstractSocket::UnconnectedState)
            s->waitForDisconnected(WaitMs);
    });
    // Blocks until the peer is listening, so begin() cannot be too early.
    const quint16 port = listening.get_future().get();
    DisplayFrameChannel channel;
    QString error;
    // Long enough for any loopback answer; the peer that never answers is given up after it.
    QVERIFY(channel.begin(QStringLiteral("127.0.0.1"), port, "c0ffee", 2000, &error));
    // The answer is awaited step by step, as the worker's cycles do.
    DisplayFrameChannel::Handshake handshake = DisplayFrameChannel::Handshake::Pending;
    // Asks the channel only while it is pending. The try-macro evaluates the condition again after
    // it held, and a further step would act on a handshake already decided.
    auto answered = [&] {
        if (handshake == DisplayFrameChannel::Handshake::Pending)
            handshake = channel.advance(&error);
        return handshake != DisplayFrameChannel::Handshake::Pending;
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), WaitMs);
    const bool opened = handshake == DisplayFrameChannel::Handshake::Open;
    QCOMPARE(opened, opens);
    QCOMPARE(channel.isOpen(), opens);
    QVERIFY(!channel.isConnecting());
    // Holds the reason if the channel did not open; otherwise it is replaced by the frame or by
    // the reason the reading broke off.
    QString result = error;
    if (opened) {
        QByteArray frame;
        DisplayFrameChannel::Read read = DisplayFrameChannel::Read::Nothing;
        // Stops reading at the first result for the same reason as above: another read would find
        // nothing and overwrite the outcome.
        auto settled = [&] {
            if (read == DisplayFrameChannel::Read::Nothing)
                read = channel.readLatest(&frame, &error);
            return read != DisplayFrameChannel::Read::Nothing;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), WaitMs);
        result = read == DisplayFrameChannel::Read::Frame ? QString::fromLatin1(frame) : error;
        // After a frame the channel stays open for the next one; after an error it has closed
        // itself and must be opened again.
        QCOMPARE(channel.isOpen(), read == DisplayFrameChannel::Read::Frame);
    }
    // Lets a peer that holds its connection open finish; join() would otherwise wait for ever.
    release = true;
    peer.join();
    // The token goes out as one line, just as it was given, and the peer has received nothing in
    // front of it.
    QCOMPARE(tokenLine, QByteArray("c0ffee\n"));
    QCOMPARE(result, outcome);
}

// Runs the tests with an event loop but without a display. The loop is needed for queued signals
// and for the waiting macros.
QTEST_GUILESS_MAIN(AcquisitionTest)
#include "tst_acquisition.moc"
