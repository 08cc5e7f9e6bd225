/*
 * Drives the asynchronous TDR calls of VnaAsyncConfigurator against a TessoradFixture server
 * started on this machine. A test connects through connectedConfigurator, attaches a QSignalSpy
 * before sending a request, waits for the answering signal and checks its arguments by index.
 * Configuration changes follow a read, modify, apply sequence, because the applied record carries
 * the connection generation and revision it was read with. The cases cover refused requests, a
 * full impulse measurement compared with a calculated delay, a conflicting second write and a
 * sweep grid that does not suit low-pass mode.
 */
#include "device/vnaasyncconfigurator.h"
#include "model/deviceundertest.h"
#include "model/errormodel.h"
#include "tessoradfixture.h"
#include "traces/tdrcontroller.h"
#include "traces/tdrscpiclient.h"
#include "workertimings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

// Upper limit in milliseconds for one wait, not for a whole test; a wait ends as soon as its
// signal or condition arrives.
constexpr int WaitMs = 20000;

} // namespace

// The tests share nothing but the log folder: each starts its own server and connection, so a
// revision or a frozen sweep left by one cannot affect another.
class TdrRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void configureAndReadImpulse();
    void staleRevisionIsRefusedByServer();
    void lowpassNeedsHarmonicGrid();

private:
    std::unique_ptr<VnaAsyncConfigurator> connectedConfigurator(TessoradFixture &server);
    // Reads and returns the server's configuration of one source and mode (invalid on failure).
    TdrConfiguration readConfiguration(VnaAsyncConfigurator &cfg, const QString &source, const QString &mode);
    // Lives as long as the test object, so the folder outlasts the configurators that are given
    // its path; QTemporaryDir deletes it on destruction.
    QTemporaryDir m_logDir;
};

void TdrRequestsTest::initTestCase()
{
    // Qt can carry custom types through queued signals and QSignalSpy arguments only when the
    // meta-type system knows them, so registration comes before any test. A failure in this slot
    // makes Qt Test skip the others.
    VnaAsyncConfigurator::registerMetaTypes();
    registerTdrMetaTypes();
    QVERIFY(m_logDir.isValid());
}

// Returns a configurator that is already connected, or null after WaitMs, which callers check
// before use. Callers declare the server first, so the configurator is destroyed while the server
// still exists.
std::unique_ptr<VnaAsyncConfigurator> TdrRequestsTest::connectedConfigurator(TessoradFixture &server)
{
    auto cfg = std::make_unique<VnaAsyncConfigurator>(false);
    cfg->setServerEndpoint(QStringLiteral("127.0.0.1"), server.port());
    cfg->setWorkerTimings(fastWorkerTimings());
    cfg->setDeviceOpenLogFolder(m_logDir.path());
    cfg->start();
    if (!QTest::qWaitFor([&] { return cfg->isConnected(); }, WaitMs))
        return nullptr;
    return cfg;
}

TdrConfiguration TdrRequestsTest::readConfiguration(VnaAsyncConfigurator &cfg, const QString &source,
                                                    const QString &mode)
{
    QSignalSpy finished(&cfg, &VnaAsyncConfigurator::tdrConfigurationFinished);
    cfg.readTdrConfiguration(source, mode);
    // Argument 3 is the success flag, 4 the configuration and 5 the error text. The spy is local,
    // so index 0 belongs to this request even when a caller has a spy on the same signal.
    if (!finished.wait(WaitMs) || !finished.at(0).at(3).toBool())
        return TdrConfiguration();
    return finished.at(0).at(4).value<TdrConfiguration>();
}

void TdrRequestsTest::refusals_data()
{
    // Selects the call and the defect in refusals(): 1 reads, 3 requests data, and 2, 4 and 5
    // apply a configuration.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown source") << 1 << "S33"
                                    << "LOWPASS"
                                    << "Invalid TDR source or mode.";
    // Mode names are case-sensitive: "lowpass" is refused although "LOWPASS" is accepted
    // elsewhere.
    QTest::newRow("lower-case mode") << 3 << "S11"
                                     << "lowpass"
                                     << "Invalid TDR source or mode.";
    QTest::newRow("never read") << 2 << "S11"
                                << "LOWPASS"
                                << "Connection changed. Read TDR configuration before applying.";
    QTest::newRow("other connection") << 4 << "S11"
                                      << "LOWPASS"
                                      << "Connection changed. Read TDR configuration before applying.";
    QTest::newRow("unrepresentable") << 5 << "S11"
                                     << "LOWPASS"
                                     << "Invalid TDR configuration representation.";
}

void TdrRequestsTest::refusals()
{
    QFETCH(int, kind);
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(QString, message);
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    QSignalSpy failed(cfg.get(), &VnaAsyncConfigurator::tdrRequestFailed);
    QSignalSpy finished(cfg.get(), &VnaAsyncConfigurator::tdrConfigurationFinished);

    TdrConfiguration configuration;
    configuration.source = source;
    configuration.mode = mode;
    // Starts from the current generation, so that kinds 2 and 5 are not refused for belonging to
    // another connection.
    configuration.connectionGeneration = cfg->currentConnectionGeneration();
    if (kind == 1) {
        cfg->readTdrConfiguration(source, mode);
    } else if (kind == 3) {
        cfg->requestTdrData(source, mode, 0);
    } else {
        // Kind 2 stands for a record that did not come from a read; it gets the same message as a
        // wrong generation.
        configuration.valid = kind != 2;
        if (kind == 4)
            configuration.connectionGeneration += 1;
        // Everything else about this record is in order, so the refusal comes from the velocity
        // factor, which at 1.5 would mean a wave faster than light.
        if (kind == 5)
            configuration.velocityFactor = 1.5;
        cfg->applyTdrConfiguration(configuration);
    }
    QVERIFY(failed.wait(WaitMs));
    QCOMPARE(failed.at(0).at(3).toString(), message);
    if (kind != 3) {
        QCOMPARE(finished.count(), 1);
        // Argument 2 separates the two operations: false for the read (kind 1), true for an apply
        // (kinds 2, 4 and 5). A refused data request is left out because it is not a configuration
        // operation.
        QCOMPARE(finished.at(0).at(2).toBool(), kind >= 2);
        QVERIFY(!finished.at(0).at(3).toBool());
    }
}

void TdrRequestsTest::configureAndReadImpulse()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);

    QSignalSpy capabilities(cfg.get(), &VnaAsyncConfigurator::tdrCapabilitiesChanged);
    const auto lastOffered = [&capabilities] {
        return capabilities.isEmpty() ? TdrCapabilities()
                                      : capabilities.last().at(0).value<TdrCapabilities>();
    };
    cfg->requestTdrCapabilities();
    // The connect itself may first announce the not-yet-queried record.
    QTRY_VERIFY_WITH_TIMEOUT(lastOffered().queried, WaitMs);
    const TdrCapabilities offered = lastOffered();
    QVERIFY2(offered.supported, qPrintable(offered.error));
    QCOMPARE(offered.windows, tdrWindows());
    QCOMPARE(offered.connectionGeneration, cfg->currentConnectionGeneration());
    // Cached for this connection: asked again, the same capabilities are delivered once more.
    const int seen = capabilities.count();
    cfg->requestTdrCapabilities();
    QTRY_COMPARE_WITH_TIMEOUT(capabilities.count(), seen + 1, WaitMs);
    QVERIFY(lastOffered().supported);

    TdrConfiguration actual = readConfiguration(*cfg, "S11", "BANDPASS");
    QVERIFY(actual.valid);
    QVERIFY(!actual.enabled);

    // Copying the record just read keeps its generation and revision, without which the apply
    // would be refused.
    TdrConfiguration wanted = actual;
    wanted.window = QStringLiteral("RECTANGULAR");
    wanted.velocityFactor = 0.66;
    wanted.enabled = true;
    QSignalSpy finished(cfg.get(), &VnaAsyncConfigurator::tdrConfigurationFinished);
    QSignalSpy invalidated(cfg.get(), &VnaAsyncConfigurator::tdrStateInvalidated);
    cfg->applyTdrConfiguration(wanted);
    QVERIFY(finished.wait(WaitMs));
    QVERIFY2(finished.at(0).at(3).toBool(), qPrintable(finished.at(0).at(5).toString()));
    const auto applied = finished.at(0).at(4).value<TdrConfiguration>();
    // One apply raises the revision by one, however many fields changed; here three did.
    QCOMPARE(applied.configRevision, actual.configRevision + 1);
    QCOMPARE(applied.window, QStringLiteral("RECTANGULAR"));
    QCOMPARE(applied.velocityFactor, 0.66);
    // Polling the count also accepts a signal that arrived before the finished one, which a fresh
    // wait() would miss.
    QTRY_VERIFY_WITH_TIMEOUT(invalidated.count() > 0, WaitMs);
    QCOMPARE(invalidated.last().at(0).toString(), QStringLiteral("S11"));
    QCOMPARE(invalidated.last().at(1).toString(), QStringLiteral("BANDPASS"));

    // Poll like the controller does until a transform of a complete sweep is there.
    QSignalSpy results(cfg.get(), &VnaAsyncConfigurator::tdrResultReceived);
    TdrResult result;
    // Sequence 0 says that no result is held yet. At most 200 attempts with 20 ms pauses give
    // about 4 s of pauses, plus the time for the answers.
    for (int attempt = 0; attempt < 200 && !result.hasSamples; ++attempt) {
        cfg->requestTdrData("S11", "BANDPASS", 0);
        QVERIFY(results.wait(WaitMs));
        result = results.last().at(0).value<TdrResult>();
        QVERIFY2(result.valid, qPrintable(result.error));
        // Checked apart from valid, because a well-formed answer can still report ERROR, as the
        // low-pass test shows.
        QVERIFY2(result.status != QLatin1String("ERROR"), qPrintable(result.error));
        if (!result.hasSamples)
            QTest::qWait(20);
    }
    QVERIFY(result.hasSamples);
    QCOMPARE(result.configRevision, applied.configRevision);
    QCOMPARE(result.responseKind, QStringLiteral("REFLECTION"));
    QCOMPARE(result.fftPointCount, result.sourcePointCount);

    // Out of band the filter reflects almost everything at the end of the port-1 line; the raw
    // data also carry the round trip through the analyser's test-port cable.
    const BandPassFilterDut::Parameters dut;
    // The factor 2 counts the way there and back, and the square root the slower wave in the line:
    // 0.05 m at permittivity 4 would give about 0.67 ns. The comparison is in time, so the
    // velocity factor of 0.66 does not enter.
    const double lineDelay = 2.0 * dut.port1LineM * std::sqrt(dut.effectivePermittivity) / kSpeedOfLight;
    QCOMPARE(result.dataStage, QStringLiteral("RAW"));
    const SystematicErrorModel errors;
    const double f1 = 3e9;
    const double f2 = 3.001e9;
    // Group delay from the phase change between two close frequencies. With 1 MHz between them the
    // phase difference stays unambiguous for delays below 500 ns, since std::arg returns values
    // within plus or minus pi.
    const double cableDelay =
        -std::arg(errors.terms(f2).reflectionTracking[0] / errors.terms(f1).reflectionTracking[0]) /
        (2.0 * M_PI * (f2 - f1));
    const double expected = cableDelay + lineDelay;
    int peak = 0;
    // Searches the first half of the time bins, taking magnitude because the impulse is complex.
    for (int i = 1; i < result.fftPointCount / 2; ++i) {
        if (std::hypot(result.impulseReal[i], result.impulseImag[i]) >
            std::hypot(result.impulseReal[peak], result.impulseImag[peak]))
            peak = i;
    }
    const double peakTime = result.t0S + peak * result.dtS;
    // The peak can be located only to a whole bin, up to 0.5 dtS from the true delay; the limit
    // leaves one bin more.
    QVERIFY2(std::abs(peakTime - expected) <= 1.5 * result.dtS,
             qPrintable(QStringLiteral("peak at %1 s, expected %2 s").arg(peakTime).arg(expected)));

    // The held sequence: nothing new to send. The sweep is frozen first, so no newer result can
    // come between the latest one and the request that holds it.
    QCOMPARE(server.control("SET sweep.stall ON"), QByteArray("OK"));
    cfg->requestTdrData("S11", "BANDPASS", 0);
    QVERIFY(results.wait(WaitMs));
    const auto latest = results.last().at(0).value<TdrResult>();
    QVERIFY2(latest.valid && latest.hasSamples, qPrintable(latest.error));
    // Sweeps may have completed between the loop and the freeze, so a higher sequence is fine
    // here.
    QVERIFY(latest.resultSequence >= result.resultSequence);
    cfg->requestTdrData("S11", "BANDPASS", latest.resultSequence);
    QVERIFY(results.wait(WaitMs));
    const auto again = results.last().at(0).value<TdrResult>();
    QVERIFY(again.valid);
    QVERIFY(!again.hasSamples);
    QCOMPARE(again.status, QStringLiteral("NO_CHANGE"));
    QCOMPARE(again.resultSequence, latest.resultSequence);
}

void TdrRequestsTest::staleRevisionIsRefusedByServer()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    TdrConfiguration actual = readConfiguration(*cfg, "S21", "LOWPASS");
    QVERIFY(actual.valid);

    QSignalSpy finished(cfg.get(), &VnaAsyncConfigurator::tdrConfigurationFinished);
    TdrConfiguration first = actual;
    first.enabled = true;
    cfg->applyTdrConfiguration(first);
    QVERIFY(finished.wait(WaitMs));
    QVERIFY2(finished.at(0).at(3).toBool(), qPrintable(finished.at(0).at(5).toString()));

    // A second writer still holding the old revision must not overwrite the first one.
    TdrConfiguration stale = actual;
    stale.window = QStringLiteral("BLACKMAN");
    cfg->applyTdrConfiguration(stale);
    QVERIFY(finished.wait(WaitMs));
    // The same spy holds both applies, so the second answer is at index 1.
    QVERIFY(!finished.at(1).at(3).toBool());
    QCOMPARE(finished.at(1).at(5).toString(),
             QStringLiteral("CONFIG_CONFLICT: TDR configuration was changed by another client."));
    const TdrConfiguration now = readConfiguration(*cfg, "S21", "LOWPASS");
    // Both fields matter: the unchanged window shows that nothing of the stale record was stored,
    // and enabled that the first write survived.
    QCOMPARE(now.window, actual.window);
    QVERIFY(now.enabled);
}

void TdrRequestsTest::lowpassNeedsHarmonicGrid()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    TdrConfiguration wanted = readConfiguration(*cfg, "S11", "LOWPASS");
    QVERIFY(wanted.valid);
    wanted.enabled = true;
    QSignalSpy finished(cfg.get(), &VnaAsyncConfigurator::tdrConfigurationFinished);
    cfg->applyTdrConfiguration(wanted);
    QVERIFY(finished.wait(WaitMs));
    // The apply succeeds even though the grid does not fit; the mismatch appears when data are
    // requested.
    QVERIFY(finished.at(0).at(3).toBool());

    // The default sweep (10 MHz to 6 GHz, 401 points) does not start at its own step.
    QSignalSpy results(cfg.get(), &VnaAsyncConfigurator::tdrResultReceived);
    cfg->requestTdrData("S11", "LOWPASS", 0);
    QVERIFY(results.wait(WaitMs));
    const auto result = results.at(0).at(0).value<TdrResult>();
    QVERIFY(result.valid);
    QCOMPARE(result.status, QStringLiteral("ERROR"));
    QCOMPARE(result.error, QStringLiteral("LOWPASS_GRID_REQUIRED"));
    TdrController controller(nullptr);
    // The step in the text is 6 GHz / 401 = 14962593.52 Hz: if the start equals the step, point n
    // lies at n steps and the 401st is the stop. The present spacing is different, 5.99 GHz / 400
    // = 14975000 Hz.
    QCOMPARE(controller.statusTextForResult(result),
             QStringLiteral("Start frequency must equal the frequency step (14962593.52 Hz)"));
}

// Provides an application object without a GUI, which the event loop behind the waits needs.
QTEST_GUILESS_MAIN(TdrRequestsTest)
#include "tst_tdrrequests.moc"
