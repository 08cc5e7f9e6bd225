/*
 * Runs the TDR controller with a real configurator against a fixture server reached over the
 * loopback address, and checks what ends up on the trace. Each server test starts the fixture
 * first and then builds a Bench, whose constructor connects it to the fixture's port. User intent
 * goes in through the trace manager; availability, status text and results are read back from
 * there while the QTRY macros run the event loop. The status text table needs neither server nor
 * connection, because it calls the controller's text mapping directly.
 */
#include "device/vnaasyncconfigurator.h"
#include "model/deviceundertest.h"
#include "model/errormodel.h"
#include "tessoradfixture.h"
#include "traces/tdrcontroller.h"
#include "traces/tracemanager.h"
#include "workertimings.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

// Upper limit for one wait. The QTRY macros return as soon as their condition holds, so the full
// 30 s is spent only by a failing test.
constexpr int WaitMs = 30000;

// The plot side of one test: a configurator, one trace model with one live trace and the controller.
struct Bench
{
    // The order matters: calibration state, endpoint and timings are set and the trace is attached
    // before start(), so the controller already knows its trace when the connection comes up.
    explicit Bench(TessoradFixture &server, const QString &logDir, TraceManager::SParam sParam,
                   bool calibrating = false)
        : cfg(false), controller(&cfg)
    {
        cfg.setManualCalibrationActive(calibrating);
        cfg.setServerEndpoint(QStringLiteral("127.0.0.1"), server.port());
        cfg.setWorkerTimings(fastWorkerTimings());
        cfg.setDeviceOpenLogFolder(logDir);
        TraceDescription description;
        description.sParam = sParam;
        description.enabled = true;
        id = manager.addTrace(description);
        controller.attachTraceManager(&manager, [] { return true; });
        cfg.start();
    }
    // Stops the configurator while the manager and the controller still exist; members are
    // destroyed only after this body, in reverse order of declaration.
    ~Bench() { cfg.stop(); }

    // Dereferences without a check, so it is valid only while the trace added by the constructor
    // remains in the manager.
    const TraceManager::TraceInfo &trace() const { return *manager.findTrace(id); }

    // Declared before the controller, which keeps pointers to both the configurator and the
    // manager and so must be destroyed before them.
    VnaAsyncConfigurator cfg;
    TraceManager manager;
    TdrController controller;
    int id = -1;
};

} // namespace

class TdrControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusTexts_data();
    void statusTexts();
    void lowpassTraceShowsTheLine();
    void serverWithoutTdr();
    void capabilitiesAskedAgainAfterCalibration();

private:
    QTemporaryDir m_logDir;
};

void TdrControllerTest::initTestCase()
{
    // Qt can queue a signal argument only if its type is registered, so this comes before any test
    // builds a Bench.
    VnaAsyncConfigurator::registerMetaTypes();
    registerTdrMetaTypes();
    QVERIFY(m_logDir.isValid());
}

void TdrControllerTest::statusTexts_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<double>("suggested"); // 0: no details
    QTest::addColumn<QString>("text");

    QTest::newRow("resource") << "ERROR"
                              << "RESOURCE_LIMIT" << 0.0 << "TDR resource limit";
    QTest::newRow("source") << "ERROR"
                            << "SOURCE_UNAVAILABLE" << 0.0 << "Source unavailable";
    // The code is embedded in a longer error text here, so an exact comparison would miss it. The
    // expected text also fixes the number format: 1e6 must appear as 1000000, without an exponent.
    QTest::newRow("grid with hint") << "ERROR"
                                    << "X LOWPASS_GRID_REQUIRED" << 1e6
                                    << "Start frequency must equal the frequency step (1000000 Hz)";
    QTest::newRow("grid without hint")
        << "ERROR"
        << "LOWPASS_GRID_REQUIRED" << 0.0 << "Start frequency must equal the frequency step";
    QTest::newRow("calibration") << "ERROR"
                                 << "CALIBRATION_BUSY" << 0.0 << "Calibration in progress";
    QTest::newRow("sweep") << "ERROR"
                           << "SWEEP_NOT_LINEAR" << 0.0 << "TDR requires a linear frequency sweep";
    QTest::newRow("disabled") << "DISABLED"
                              << "" << 0.0 << "TDR disabled";
    QTest::newRow("waiting") << "WAITING_FOR_SWEEP"
                             << "" << 0.0 << "Waiting for a complete sweep";
    QTest::newRow("computing") << "COMPUTING"
                               << "" << 0.0 << "Computing TDR result";
    QTest::newRow("bare error") << "ERROR"
                                << "" << 0.0 << "TDR unavailable";
    // A status with no wording of its own passes the error text through unchanged.
    QTest::newRow("other text") << "CLIENT_ERROR"
                                << "Device disconnected." << 0.0 << "Device disconnected.";
}

void TdrControllerTest::statusTexts()
{
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(double, suggested);
    QFETCH(QString, text);
    TdrController controller(nullptr);
    TdrResult result;
    result.status = status;
    result.error = error;
    // Rows with 0 leave the details object out altogether, so they exercise the missing hint and
    // not a hint of zero.
    if (suggested > 0)
        result.raw.insert("details", QJsonObject{{"suggested_start_hz", suggested}});
    QCOMPARE(controller.statusTextForResult(result), text);
}

void TdrControllerTest::lowpassTraceShowsTheLine()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Bench bench(server, m_logDir.path(), TraceManager::SParam::S11);
    QTRY_VERIFY_WITH_TIMEOUT(bench.cfg.isConnected() && bench.trace().tdrAvailable, WaitMs);
    // The user switches TDR on: an explicit intent the controller writes to the server.
    QVERIFY(bench.manager.setTraceTdrEnabled(bench.id, true, true));

    // The controller asks for a lowpass grid, reads and enables the channel, then polls.
    QTRY_VERIFY2_WITH_TIMEOUT(bench.manager.tdrResult(bench.id) &&
                                  bench.manager.tdrResult(bench.id)->hasSamples,
                              qPrintable(bench.trace().tdrStatus), WaitMs);
    const TdrResult result = *bench.manager.tdrResult(bench.id);
    QCOMPARE(result.mode, QStringLiteral("LOWPASS"));
    QCOMPARE(result.dcMethod, QStringLiteral("server_existing_extrapolation"));
    // On a harmonic grid the start equals the step, so the points lie at 1, 2, 3... times the step
    // and only the DC value has to be extrapolated.
    QCOMPARE(result.frequencyStartHz, result.deltaFHz);
    const TdrController::TdrChannelState *channel = bench.controller.channel("S11/LOWPASS");
    QVERIFY(channel && channel->actual.valid && channel->actual.enabled);
    QVERIFY(bench.trace().tdrAvailable);
    QVERIFY(!bench.trace().tdrFaulted);

    // The filter's out-of-band reflection sits behind the port-1 line and the analyser's cable.
    const BandPassFilterDut::Parameters dut;
    const SystematicErrorModel errors;
    const double f1 = 3e9;
    const double f2 = 3.001e9;
    // Delay is the negative phase slope over frequency. Taking the argument of the ratio cancels
    // any constant phase, and with 1 MHz between f1 and f2 the result is unambiguous below 500 ns.
    // A delay of 1 ns, for example, turns the phase by about -0.0063 rad.
    const double cableDelay =
        -std::arg(errors.terms(f2).reflectionTracking[0] / errors.terms(f1).reflectionTracking[0]) /
        (2.0 * M_PI * (f2 - f1));
    // The port line counts twice, for the way there and back, and the wave is slowed by the root
    // of the permittivity: 0.15 m at a permittivity of 4 would add about 2 ns.
    const double expected =
        cableDelay + 2.0 * dut.port1LineM * std::sqrt(dut.effectivePermittivity) / kSpeedOfLight;
    // Magnitudes are compared because a reflection can be negative; between equal peaks the
    // earliest stays.
    int peak = 0;
    for (int i = 1; i < result.fftPointCount; ++i) {
        if (std::abs(result.impulseReal[i]) > std::abs(result.impulseReal[peak]))
            peak = i;
    }
    const double peakTime = result.t0S + peak * result.dtS;
    // The peak can only fall on a time bin, so two bins of deviation are allowed.
    QVERIFY2(std::abs(peakTime - expected) <= 2.0 * result.dtS,
             qPrintable(QStringLiteral("peak at %1 s, expected %2 s").arg(peakTime).arg(expected)));
}

void TdrControllerTest::serverWithoutTdr()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Set before the Bench exists, so that even the first capabilities request is answered with an
    // error.
    QCOMPARE(server.control("SET timedomain.capabilities ERROR"), QByteArray("OK"));
    Bench bench(server, m_logDir.path(), TraceManager::SParam::S21);
    QVERIFY(bench.manager.setTraceTdrEnabled(bench.id, true, true));
    QTRY_COMPARE_WITH_TIMEOUT(bench.trace().tdrStatus, QStringLiteral("Server does not support TDR"), WaitMs);
    QVERIFY(!bench.trace().tdrAvailable);
}

// A calibration begun as the connection comes up refuses the first capabilities request; once it
// ends the transform must become available without a new connection.
void TdrControllerTest::capabilitiesAskedAgainAfterCalibration()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Bench bench(server, m_logDir.path(), TraceManager::SParam::S11, true);
    QTRY_VERIFY_WITH_TIMEOUT(bench.cfg.isConnected(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(bench.trace().tdrStatus, QStringLiteral("Synchronizing TDR"), WaitMs);
    // Keeps the event loop running for a while, so that availability granted wrongly during the
    // calibration would have time to show before the next check.
    QTest::qWait(500);
    QVERIFY(!bench.trace().tdrAvailable);
    bench.cfg.setManualCalibrationActive(false);
    QTRY_VERIFY2_WITH_TIMEOUT(bench.trace().tdrAvailable, qPrintable(bench.trace().tdrStatus), WaitMs);
}

QTEST_GUILESS_MAIN(TdrControllerTest)
#include "tst_tdrcontroller.moc"
