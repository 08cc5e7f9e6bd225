// The TDR controller's decisions, step by step. The test plays the device worker: every request
// the controller makes is answered with exactly the record a case needs, and poll ticks happen
// only when the test calls for one.
#include "device/vnaasyncconfigurator.h"
#include "runtime/clientfilelogger.h"
#include "traces/tdrcontroller.h"
#include "traces/tracemanager.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtTest>
#include <memory>
#include <mutex>

using Cfg = VnaAsyncConfigurator;

namespace {

constexpr quint64 Session = 77;
constexpr quint64 Revision = 5;
constexpr quint32 Points = 101;
constexpr double StartHz = 10e6;
constexpr double StopHz = 1e9;

QMutex logMutex;
QStringList tdrLog;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The decisions are developer diagnostics: only those of that category count, the ones the
    // client log keeps off the console.
    if (text.startsWith(QLatin1String("[TDR] ")) && context.category &&
        qstrcmp(context.category, ClientFileLogger::DiagnosticsCategory) == 0) {
        QMutexLocker lock(&logMutex);
        tdrLog << text;
    }
    if (previousHandler && type != QtDebugMsg && type != QtInfoMsg)
        previousHandler(type, context, text);
}

int logged(const QString &reason)
{
    QMutexLocker lock(&logMutex);
    int n = 0;
    for (const QString &line : qAsConst(tdrLog))
        n += line.contains(QStringLiteral("\"reason\":\"%1\"").arg(reason)) ? 1 : 0;
    return n;
}

// A configurator without a device: the test sets its connection and counts what it was asked.
class FakeWorker : public VnaAsyncConfigurator
{
public:
    FakeWorker() : VnaAsyncConfigurator(false)
    {
        std::scoped_lock lock(stateMutex);
        deviceLimits.min_frequency_hz = 100e3;
        deviceLimits.max_frequency_hz = 6e9;
        deviceLimits.max_points = 10001;
    }

    void setOnline(bool online)
    {
        if (online)
            connectionGeneration.store(connectionGeneration.load() + 1);
        connected.store(online);
        emit connectionStateChanged(online);
    }

    // Requests submitted so far: 0 capabilities, 1 read, 2 apply, 3 data; of one mode when given.
    int requests(qint32 kind, const QString &mode = QString())
    {
        std::scoped_lock lock(tdrMutex);
        int n = 0;
        for (const auto &request : tdrPendingRequests)
            n += request->kind == kind && (mode.isEmpty() || request->mode == mode) ? 1 : 0;
        return n;
    }
};

Cfg::AppliedConfig linearSweep(quint64 revision, quint32 points = Points)
{
    Cfg::FreqSweepProfile profile;
    profile.startFreq = StartHz;
    profile.stopFreq = StopHz;
    profile.points = points;
    Cfg::AppliedConfig applied;
    applied.mode = Cfg::Mode::FreqSweep;
    applied.profile = QVariant::fromValue(profile);
    applied.profileRevision = revision;
    return applied;
}

struct Plot
{
    TraceManager manager;
    int id = -1;

    Plot()
    {
        TraceDescription description;
        description.sParam = TraceManager::SParam::S11;
        description.enabled = true;
        id = manager.addTrace(description);
        manager.setTimeDomainView(true);
    }
    const TraceManager::TraceInfo &trace() const { return *manager.findTrace(id); }
    const TdrResult *shown() const { return manager.tdrResult(id); }
};

struct Bench
{
    FakeWorker cfg;
    TdrController controller{&cfg};
    std::vector<std::unique_ptr<Plot>> plots;
    QString key = QStringLiteral("S11/BANDPASS");

    // Sweep changes the configurator was asked for (a low-pass grid), answered by answerSweepRequests.
    QSignalSpy sweepRequests{&cfg, &Cfg::frequencySweepChangeRequested};

    explicit Bench(int plotCount = 1)
    {
        controller.setPollInterval(24 * 3600 * 1000); // ticks come from the test only
        for (int i = 0; i < plotCount; ++i) {
            plots.push_back(std::make_unique<Plot>());
            controller.attachTraceManager(&plots.back()->manager, [] { return true; });
        }
    }
    Plot &plot(int i = 0) { return *plots.at(std::size_t(i)); }
    const TdrController::TdrChannelState *channel() const { return controller.channel(key); }
    quint64 generation() const { return cfg.currentConnectionGeneration(); }

    void goOnline()
    {
        cfg.setOnline(true);
        TdrCapabilities capabilities;
        capabilities.queried = true;
        capabilities.supported = true;
        capabilities.connectionGeneration = generation();
        capabilities.sources = QStringList{"S11", "S21", "S12", "S22"};
        capabilities.modes = QStringList{"LOWPASS", "BANDPASS"};
        capabilities.windows = tdrWindows();
        emit cfg.tdrCapabilitiesChanged(capabilities);
        emit cfg.appliedConfigChanged(linearSweep(1));
    }

    // The worker applies the requested sweep: what a low-pass grid request waits for.
    bool answerSweepRequests()
    {
        if (sweepRequests.isEmpty())
            return false;
        Cfg::AppliedConfig applied = cfg.requestedConfig();
        applied.profileRevision = sweepRequests.last().at(0).toULongLong();
        sweepRequests.clear();
        emit cfg.appliedConfigChanged(applied);
        return true;
    }

    // Switches TDR on in band-pass mode, as restored from a saved plot (no explicit intent).
    void bandpassOn(int i = 0)
    {
        plot(i).manager.setTraceTdrIntent(plot(i).id, QStringLiteral("BANDPASS"), QStringLiteral("HAMMING"),
                                          0.76);
        plot(i).manager.setTraceTdrEnabled(plot(i).id, true, false);
    }

    TdrConfiguration actual(const QString &mode = QStringLiteral("BANDPASS")) const
    {
        TdrConfiguration c;
        c.source = QStringLiteral("S11");
        c.mode = mode;
        c.window = QStringLiteral("HAMMING");
        c.enabled = true;
        c.configRevision = Revision;
        c.deviceSessionId = Session;
        c.connectionGeneration = generation();
        c.valid = true;
        return c;
    }

    void answerConfiguration(bool applying, bool success, const TdrConfiguration &c,
                             const QString &error = {})
    {
        emit cfg.tdrConfigurationFinished(c.source, c.mode, applying, success, c, error, generation());
    }

    TdrResult result(const QString &status, quint64 sequence, bool samples) const
    {
        TdrResult r;
        r.valid = true;
        r.hasSamples = samples;
        r.source = QStringLiteral("S11");
        r.mode = QStringLiteral("BANDPASS");
        r.responseKind = QStringLiteral("REFLECTION");
        r.status = status;
        r.connectionGeneration = generation();
        r.deviceSessionId = Session;
        r.configRevision = Revision;
        r.resultSequence = sequence;
        r.physicalSweepId = sequence;
        r.measurementGeneration = 1;
        r.processingGeneration = 1;
        if (samples) {
            r.sourcePointCount = qint32(Points);
            r.fftPointCount = qint32(Points);
            r.frequencyStartHz = StartHz;
            r.frequencyStopHz = StopHz;
            r.deltaFHz = (StopHz - StartHz) / (Points - 1);
            r.dtS = 1e-10;
            r.validTimeMaxS = 1e-8;
            r.impulseReal.fill(0.0, int(Points));
            r.impulseImag.fill(0.0, int(Points));
            r.quality.fill(0, int(Points));
        }
        return r;
    }

    // One tick that must start a data request, then its answer.
    bool exchange(const TdrResult &r)
    {
        const int before = cfg.requests(3);
        controller.pollNow();
        if (cfg.requests(3) != before + 1 || !channel() || !channel()->dataPending)
            return false;
        emit cfg.tdrResultReceived(r);
        return !channel()->dataPending;
    }

    // Online, the band-pass channel read and enabled, and result `sequence` shown.
    bool showing(quint64 sequence)
    {
        goOnline();
        bandpassOn();
        controller.pollNow();
        if (!channel() || !channel()->configPending)
            return false;
        answerConfiguration(false, true, actual());
        return exchange(result(QStringLiteral("READY"), sequence, true)) && channel()->result.hasSamples &&
               channel()->result.resultSequence == sequence;
    }

    void frame(quint64 session, quint64 measurement, quint64 processing)
    {
        Cfg::StreamingFrame f;
        f.fromTraceFrame = true;
        f.connectionGeneration = generation();
        f.deviceSession = session;
        f.configGeneration = measurement;
        f.processingGeneration = processing;
        controller.handleStreamFrame(f);
    }

    // A sweep that came as text traces: measured data without the server's identity.
    void textFrame(bool withTraces = true)
    {
        Cfg::StreamingFrame f;
        f.connectionGeneration = generation();
        if (withTraces)
            f.traces.resize(1);
        controller.handleStreamFrame(f);
    }
};

} // namespace

class TdrDecisionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void noChangeKeepsOrDropsByResultSequence_data();
    void noChangeKeepsOrDropsByResultSequence();
    void onlyNewerResultSequenceIsAccepted_data();
    void onlyNewerResultSequenceIsAccepted();
    void frequencyGridMismatchKeepsOnlyCurrentResult_data();
    void frequencyGridMismatchKeepsOnlyCurrentResult();
    void streamIdentityInvalidates();
    void textTracesEndTheWaitForAFrame();
    void restoredTraceSwitchesTheChannelOn();
    void threeFailedReadsStopReading();
    void plotsShareOneChannel();
    void lowpassToBandpassLeavesNoPendingIntent();
    void disconnectedThenSynchronizing();
    void repeatedRecordsAreLimited();
    void resultOfAnotherConfiguration_data();
    void resultOfAnotherConfiguration();
};

void TdrDecisionsTest::initTestCase()
{
    Cfg::registerMetaTypes();
    registerTdrMetaTypes();
    previousHandler = qInstallMessageHandler(captureMessage);
    // As an open client log turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("lumetra.diagnostics.info=true"));
}

void TdrDecisionsTest::init()
{
    QMutexLocker lock(&logMutex);
    tdrLog.clear();
}

void TdrDecisionsTest::noChangeKeepsOrDropsByResultSequence_data()
{
    QTest::addColumn<quint64>("sequence");
    QTest::addColumn<bool>("kept");
    QTest::newRow("shown sequence keeps the curve") << quint64(10) << true;
    QTest::newRow("other sequence drops it") << quint64(11) << false;
    QTest::newRow("older sequence drops it") << quint64(9) << false;
}

void TdrDecisionsTest::noChangeKeepsOrDropsByResultSequence()
{
    QFETCH(quint64, sequence);
    QFETCH(bool, kept);
    Bench bench;
    QVERIFY(bench.showing(10));
    // A waiting answer first, so there is a text the NO_CHANGE must clear.
    QVERIFY(bench.exchange(bench.result(QStringLiteral("COMPUTING"), 10, false)));
    QCOMPARE(bench.channel()->clientStatus,
             QStringLiteral("Computing TDR result; showing previous TDR result"));

    QVERIFY(bench.exchange(bench.result(QStringLiteral("NO_CHANGE"), sequence, false)));

    QCOMPARE(bench.channel()->result.hasSamples, kept);
    QCOMPARE(bench.plot().shown() != nullptr && bench.plot().shown()->hasSamples, kept);
    QCOMPARE(bench.channel()->clientStatus,
             kept ? QString() : QStringLiteral("Waiting for a complete sweep"));
    QCOMPARE(bench.plot().trace().tdrStatus,
             kept ? QString() : QStringLiteral("Waiting for a complete sweep"));
    QCOMPARE(logged(QStringLiteral("result-sequence-mismatch")), kept ? 0 : 1);
}

void TdrDecisionsTest::onlyNewerResultSequenceIsAccepted_data()
{
    QTest::addColumn<quint64>("sequence");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same sequence") << quint64(10) << false;
    QTest::newRow("older sequence") << quint64(9) << false;
    QTest::newRow("newer sequence") << quint64(11) << true;
}

void TdrDecisionsTest::onlyNewerResultSequenceIsAccepted()
{
    QFETCH(quint64, sequence);
    QFETCH(bool, accepted);
    Bench bench;
    QVERIFY(bench.showing(10));
    TdrResult next = bench.result(QStringLiteral("READY"), sequence, true);
    next.physicalSweepId = 500; // tells the two results apart

    QVERIFY(bench.exchange(next));

    QVERIFY(bench.channel()->result.hasSamples);
    QCOMPARE(bench.channel()->result.physicalSweepId, accepted ? quint64(500) : quint64(10));
    QCOMPARE(bench.plot().shown()->physicalSweepId, accepted ? quint64(500) : quint64(10));
    QCOMPARE(logged(QStringLiteral("older-result-sequence")), accepted ? 0 : 1);
}

void TdrDecisionsTest::frequencyGridMismatchKeepsOnlyCurrentResult_data()
{
    QTest::addColumn<quint64>("frameProcessing"); // of the first streaming frame; 0: none
    QTest::addColumn<bool>("kept");
    QTest::newRow("no stream identity yet") << quint64(0) << true;
    QTest::newRow("shown result of the displayed sweep") << quint64(1) << true;
    QTest::newRow("shown result of an older sweep") << quint64(2) << false;
}

// A result of another grid (201 points while 101 are applied) never replaces the shown one; the
// shown one stays only while it still matches the applied grid and the displayed sweep.
void TdrDecisionsTest::frequencyGridMismatchKeepsOnlyCurrentResult()
{
    QFETCH(quint64, frameProcessing);
    QFETCH(bool, kept);
    Bench bench;
    QVERIFY(bench.showing(10));
    if (frameProcessing)
        bench.frame(Session, 1, frameProcessing); // the first identity is only stored
    TdrResult other = bench.result(QStringLiteral("READY"), 11, true);
    other.sourcePointCount = 201;
    other.processingGeneration = frameProcessing ? frameProcessing : 1;

    QVERIFY(bench.exchange(other));

    QCOMPARE(logged(QStringLiteral("frequency-grid-mismatch")), 1);
    QCOMPARE(bench.channel()->result.hasSamples, kept);
    if (kept)
        QCOMPARE(bench.channel()->result.resultSequence, quint64(10));
    else
        QCOMPARE(bench.plot().trace().tdrStatus, QStringLiteral("Waiting for a complete sweep"));
}

void TdrDecisionsTest::streamIdentityInvalidates()
{
    Bench bench;
    QVERIFY(bench.showing(10));
    bench.frame(Session, 1, 1);
    QVERIFY(bench.channel()->result.hasSamples);

    // An older frame of the same session changes nothing.
    bench.frame(Session, 1, 0);
    QCOMPARE(logged(QStringLiteral("older-stream-frame")), 1);
    QVERIFY(bench.channel()->result.hasSamples);

    // A newer measurement in the same session: the data go, the configuration stays known.
    bench.frame(Session, 2, 1);
    QCOMPARE(logged(QStringLiteral("stream-identity-changed")), 1);
    QVERIFY(!bench.channel()->result.hasSamples);
    QVERIFY(bench.channel()->actual.valid);
    QCOMPARE(bench.plot().trace().tdrStatus, QStringLiteral("Waiting for a complete sweep"));

    // A result of the old measurement is not shown; one of the new one is.
    TdrResult old = bench.result(QStringLiteral("READY"), 11, true);
    QVERIFY(bench.exchange(old));
    QVERIFY(!bench.channel()->result.hasSamples);
    QCOMPARE(logged(QStringLiteral("older-data-generation")), 1);
    TdrResult current = bench.result(QStringLiteral("READY"), 12, true);
    current.measurementGeneration = 2;
    QVERIFY(bench.exchange(current));
    QCOMPARE(bench.channel()->result.resultSequence, quint64(12));

    // Another device session: the configuration must be read again.
    bench.frame(Session + 1, 1, 1);
    QVERIFY(!bench.channel()->actual.valid);
    QVERIFY(!bench.channel()->result.hasSamples);
    const int reads = bench.cfg.requests(1);
    bench.controller.pollNow();
    QCOMPARE(bench.cfg.requests(1), reads + 1);
}

// Frames carried the identity, then the sweep went on as text traces (a faster sweep): a result
// of a newer processing generation (a calibration switched on meanwhile) cannot wait for a frame.
void TdrDecisionsTest::textTracesEndTheWaitForAFrame()
{
    Bench bench;
    QVERIFY(bench.showing(10));
    bench.frame(Session, 1, 1);
    TdrResult calibrated = bench.result(QStringLiteral("READY"), 11, true);
    calibrated.processingGeneration = 2;
    QVERIFY(bench.exchange(calibrated));
    QCOMPARE(logged(QStringLiteral("waiting-for-stream-generation")), 1);
    QVERIFY(!bench.channel()->result.hasSamples);

    // A status frame without traces says nothing about the sweep shown.
    bench.textFrame(false);
    QVERIFY(bench.exchange(calibrated));
    QVERIFY(!bench.channel()->result.hasSamples);

    bench.textFrame();
    QVERIFY(bench.exchange(calibrated));
    QCOMPARE(bench.channel()->result.resultSequence, quint64(11));
    QVERIFY(bench.plot().shown() && bench.plot().shown()->hasSamples);
}

// A trace restored with TDR on (no explicit intent) meets a server whose channel is off: the
// channel is switched on with the trace's own window and velocity factor, once; a refused apply
// is not tried again by the next read.
void TdrDecisionsTest::restoredTraceSwitchesTheChannelOn()
{
    Bench bench;
    bench.goOnline();
    bench.plot().manager.setTraceTdrIntent(bench.plot().id, QStringLiteral("BANDPASS"),
                                           QStringLiteral("HANN"), 0.66);
    bench.plot().manager.setTraceTdrEnabled(bench.plot().id, true, false);
    bench.controller.pollNow();
    QVERIFY(bench.channel()->configPending);
    TdrConfiguration off = bench.actual();
    off.enabled = false;
    bench.answerConfiguration(false, true, off);
    QCOMPARE(bench.cfg.requests(2), 1);
    QVERIFY(bench.channel()->intent.enabled);
    QCOMPARE(bench.channel()->intent.window, QStringLiteral("HANN"));
    QCOMPARE(bench.channel()->intent.velocityFactor, 0.66);
    QCOMPARE(bench.plot().trace().tdrStatus, QStringLiteral("Synchronizing TDR"));

    // The server refuses: the error stays, and a later read of the channel off asks nothing more.
    bench.answerConfiguration(true, false, off, QStringLiteral("TDR_BUSY"));
    QCOMPARE(bench.channel()->configurationError, QStringLiteral("TDR_BUSY"));
    emit bench.cfg.tdrStateInvalidated(QStringLiteral("S11"), QStringLiteral("BANDPASS"), bench.generation());
    bench.controller.pollNow();
    QVERIFY(bench.channel()->configPending);
    bench.answerConfiguration(false, true, off);
    QCOMPARE(bench.cfg.requests(2), 1);
}

void TdrDecisionsTest::threeFailedReadsStopReading()
{
    Bench bench;
    bench.goOnline();
    bench.bandpassOn();
    TdrConfiguration failed = bench.actual();
    failed.valid = false;
    const QString error = QStringLiteral("TDR read timed out");
    // Ticks between the failures: at once, then after 5 and after 10 ticks.
    const int waits[] = {0, 5, 10};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int reads = bench.cfg.requests(1);
        for (int t = 1; t < waits[attempt]; ++t) {
            bench.controller.pollNow();
            QVERIFY2(bench.cfg.requests(1) == reads,
                     qPrintable(QStringLiteral("read %1 too early").arg(attempt)));
        }
        bench.controller.pollNow();
        QCOMPARE(bench.cfg.requests(1), reads + 1);
        QVERIFY(!bench.channel()->readFailed);
        bench.answerConfiguration(false, false, failed, error);
        QCOMPARE(bench.channel()->readFailures, attempt + 1);
    }
    QVERIFY(bench.channel()->readFailed);
    const int reads = bench.cfg.requests(1);
    for (int t = 0; t < 100; ++t)
        bench.controller.pollNow();
    QCOMPARE(bench.cfg.requests(1), reads);
    QVERIFY(bench.plot().trace().tdrFaulted);
    QCOMPARE(bench.plot().trace().tdrStatus, error);

    // The server reports a change of the channel: reading starts over.
    emit bench.cfg.tdrStateInvalidated(QStringLiteral("S11"), QStringLiteral("BANDPASS"), bench.generation());
    QVERIFY(!bench.channel()->readFailed);
    bench.controller.pollNow();
    QCOMPARE(bench.cfg.requests(1), reads + 1);
}

void TdrDecisionsTest::plotsShareOneChannel()
{
    Bench bench(2);
    bench.goOnline();
    bench.bandpassOn(0);
    bench.bandpassOn(1);
    bench.controller.pollNow();
    bench.controller.pollNow();
    QCOMPARE(bench.cfg.requests(1), 1);
    bench.answerConfiguration(false, true, bench.actual());
    bench.controller.pollNow();
    bench.controller.pollNow(); // the first request is still in flight
    QCOMPARE(bench.cfg.requests(3), 1);
    emit bench.cfg.tdrResultReceived(bench.result(QStringLiteral("READY"), 10, true));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(bench.plot(i).shown() && bench.plot(i).shown()->hasSamples);
        QCOMPARE(bench.plot(i).shown()->resultSequence, quint64(10));
        QCOMPARE(bench.plot(i).trace().tdrStatus, QString());
        QVERIFY(bench.plot(i).trace().tdrAvailable);
    }
    // One waiting text reaches both.
    QVERIFY(bench.exchange(bench.result(QStringLiteral("COMPUTING"), 10, false)));
    QCOMPARE(bench.plot(0).trace().tdrStatus,
             QStringLiteral("Computing TDR result; showing previous TDR result"));
    QCOMPARE(bench.plot(1).trace().tdrStatus, bench.plot(0).trace().tdrStatus);
}

void TdrDecisionsTest::lowpassToBandpassLeavesNoPendingIntent()
{
    Bench bench;
    bench.goOnline();
    Plot &plot = bench.plot();
    // The user switches low-pass TDR on: an explicit intent, and a harmonic grid is requested.
    QVERIFY(plot.manager.setTraceTdrEnabled(plot.id, true, true));
    const QString lowpassKey = QStringLiteral("S11/LOWPASS");
    QVERIFY(bench.controller.channel(lowpassKey)->intentPending);
    QVERIFY(bench.answerSweepRequests());
    // Its reads fail for good, so the trace is no longer synchronizing and may change mode.
    TdrConfiguration failed = bench.actual(QStringLiteral("LOWPASS"));
    failed.valid = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int reads = bench.cfg.requests(1, QStringLiteral("LOWPASS"));
        for (int t = 0; t < 20 && bench.cfg.requests(1, QStringLiteral("LOWPASS")) == reads; ++t)
            bench.controller.pollNow();
        QCOMPARE(bench.cfg.requests(1, QStringLiteral("LOWPASS")), reads + 1);
        bench.answerConfiguration(false, false, failed, QStringLiteral("no answer"));
    }
    QVERIFY(bench.controller.channel(lowpassKey)->readFailed);
    QVERIFY(bench.controller.channel(lowpassKey)->intentPending);
    QVERIFY(!plot.trace().tdrSynchronizing);

    plot.manager.setTraceTdrIntent(plot.id, QStringLiteral("BANDPASS"), QStringLiteral("HANN"), 0.5);
    QCOMPARE(plot.trace().tdr.mode, QStringLiteral("BANDPASS"));
    QVERIFY(!bench.controller.channel(lowpassKey)->intentPending);
    QVERIFY(bench.channel() && bench.channel()->intentPending);

    // The new channel is read first, then the intent applied; the old one is left alone.
    bench.controller.pollNow();
    QCOMPARE(bench.cfg.requests(1, QStringLiteral("BANDPASS")), 1);
    QVERIFY(bench.channel()->configPending && !bench.channel()->applyInProgress);
    TdrConfiguration disabled = bench.actual();
    disabled.enabled = false;
    bench.answerConfiguration(false, true, disabled);
    QCOMPARE(bench.cfg.requests(2, QStringLiteral("BANDPASS")), 1);
    QVERIFY(bench.channel()->configPending && bench.channel()->applyInProgress);
    TdrConfiguration applied = bench.actual();
    applied.window = QStringLiteral("HANN");
    applied.velocityFactor = 0.5;
    bench.answerConfiguration(true, true, applied);
    QVERIFY(!bench.channel()->intentPending);
    QCOMPARE(bench.channel()->actual.window, QStringLiteral("HANN"));
    const int lowpassRequests =
        bench.cfg.requests(1, QStringLiteral("LOWPASS")) + bench.cfg.requests(2, QStringLiteral("LOWPASS"));
    for (int t = 0; t < 30; ++t)
        bench.controller.pollNow();
    QCOMPARE(bench.cfg.requests(1, QStringLiteral("LOWPASS")) +
                 bench.cfg.requests(2, QStringLiteral("LOWPASS")),
             lowpassRequests);
}

void TdrDecisionsTest::disconnectedThenSynchronizing()
{
    Bench bench;
    Plot &plot = bench.plot();
    QVERIFY(plot.manager.setTraceTdrEnabled(plot.id, true, false));
    QCOMPARE(plot.trace().tdrStatus, QStringLiteral("Disconnected"));
    QVERIFY(!plot.trace().tdrAvailable);

    bench.cfg.setOnline(true); // the capabilities are not there yet
    QCOMPARE(bench.cfg.requests(0), 1);
    QCOMPARE(plot.trace().tdrStatus, QStringLiteral("Synchronizing TDR"));
    QVERIFY(!plot.trace().tdrAvailable);

    // Capabilities of an older connection change nothing.
    TdrCapabilities capabilities;
    capabilities.queried = true;
    capabilities.supported = true;
    capabilities.connectionGeneration = bench.generation() - 1;
    emit bench.cfg.tdrCapabilitiesChanged(capabilities);
    QCOMPARE(plot.trace().tdrStatus, QStringLiteral("Synchronizing TDR"));

    capabilities.connectionGeneration = bench.generation();
    emit bench.cfg.tdrCapabilitiesChanged(capabilities);
    // Its low-pass intent asks for a harmonic grid first; once applied, TDR is available.
    QVERIFY(bench.answerSweepRequests());
    QVERIFY2(plot.trace().tdrAvailable, qPrintable(plot.trace().tdrStatus));

    bench.cfg.setOnline(false);
    QCOMPARE(plot.trace().tdrStatus, QStringLiteral("Disconnected"));
    QVERIFY(!plot.trace().tdrAvailable);
}

// The same record is written at most once per 5 s (25 ticks); the same "accepted" record once.
void TdrDecisionsTest::repeatedRecordsAreLimited()
{
    Bench bench;
    QVERIFY(bench.showing(10));
    QCOMPARE(logged(QStringLiteral("accepted")), 1);
    const TdrResult same = bench.result(QStringLiteral("READY"), 10, true);
    QVERIFY(bench.exchange(same)); // written at this tick, T
    QVERIFY(bench.exchange(same)); // T + 1
    QCOMPARE(logged(QStringLiteral("older-result-sequence")), 1);
    bench.controller.pollNow(); // T + 2 starts a request; the ticks below pass while it is in flight
    for (int t = 0; t < 22; ++t)
        bench.controller.pollNow();
    emit bench.cfg.tdrResultReceived(same); // T + 24: still within 5 s
    QCOMPARE(logged(QStringLiteral("older-result-sequence")), 1);
    QVERIFY(bench.exchange(same)); // T + 25
    QCOMPARE(logged(QStringLiteral("older-result-sequence")), 2);

    // Accepted results with the same identity write one record, however long it takes.
    QVERIFY(bench.exchange(bench.result(QStringLiteral("READY"), 11, true)));
    QCOMPARE(logged(QStringLiteral("accepted")), 2);
    for (int t = 0; t < 30; ++t)
        bench.controller.pollNow();
    emit bench.cfg.tdrResultReceived(bench.result(QStringLiteral("READY"), 12, true));
    QCOMPARE(bench.channel()->result.resultSequence, quint64(12));
    QCOMPARE(logged(QStringLiteral("accepted")), 2);
}

QTEST_GUILESS_MAIN(TdrDecisionsTest)
#include "tst_tdrdecisions.moc"

void TdrDecisionsTest::resultOfAnotherConfiguration_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("reread"); // false: an older result, ignored with the curve kept
    QTest::newRow("older revision") << QStringLiteral("revision-1") << false;
    QTest::newRow("newer revision") << QStringLiteral("revision+1") << true;
    QTest::newRow("other device session") << QStringLiteral("session") << true;
    QTest::newRow("switched off on the device") << QStringLiteral("enabled") << true;
    QTest::newRow("same configuration, echoed") << QStringLiteral("echo") << false;
}

// A result computed under another configuration than the one read: one from an older revision
// is dropped and the shown curve stays; any other identity means the channel's settings changed
// behind it, so the curve goes and the configuration is read again.
void TdrDecisionsTest::resultOfAnotherConfiguration()
{
    QFETCH(QString, change);
    QFETCH(bool, reread);
    Bench bench;
    QVERIFY(bench.showing(10));
    TdrResult r = bench.result(QStringLiteral("READY"), 11, true);
    r.physicalSweepId = 500;
    if (change == QLatin1String("revision-1"))
        r.configRevision = Revision - 1;
    else if (change == QLatin1String("revision+1"))
        r.configRevision = Revision + 1;
    else if (change == QLatin1String("session"))
        r.deviceSessionId = Session + 1;
    r.configuration = bench.actual();
    r.configuration.valid = change == QLatin1String("enabled") || change == QLatin1String("echo");
    r.configuration.enabled = change != QLatin1String("enabled");
    const bool older = change == QLatin1String("revision-1");
    const int readsBefore = bench.cfg.requests(1);

    QVERIFY(bench.exchange(r));

    QCOMPARE(logged(QStringLiteral("older-configuration-result")), older ? 1 : 0);
    QCOMPARE(logged(QStringLiteral("configuration-identity-mismatch")), reread ? 1 : 0);
    QCOMPARE(bench.channel()->actual.valid, !reread);
    QVERIFY(bench.channel()->result.hasSamples != reread);
    QCOMPARE(bench.plot().shown() != nullptr && bench.plot().shown()->hasSamples, !reread);
    if (!reread)
        QCOMPARE(bench.channel()->result.physicalSweepId, older ? quint64(10) : quint64(500));
    QCOMPARE(bench.channel()->clientStatus,
             reread ? QStringLiteral("TDR configuration changed; synchronized actual settings") : QString());
    bench.controller.pollNow();
    QCOMPARE(bench.cfg.requests(1), readsBefore + (reread ? 1 : 0));
}
