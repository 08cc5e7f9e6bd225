/*
 * Drives whole electronic calibrations through the controller and checks them from three sides:
 * the signals emitted, the files written and the simulated server's answers to direct queries. A
 * test that needs an analyser builds its own Bench, starts an operation and waits for its signals,
 * because a run goes on after the start call has returned. Server knobs set through control() slow
 * the steps down, inject failures or script replies. The temporary directories made in
 * initTestCase are shared by the class and must exist before the first Bench starts.
 */
#include "calibration/calibrationdocument.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/electroniccalibrationunit.h"
#include "device/vnaasyncconfigurator.h"
#include "ecaltests.h"
#include "halyarddevice.h"
#include "heldsweep.h"
#include "model/deviceundertest.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "simulatedbench.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

using Cfg = VnaAsyncConfigurator;
using Controller = ElectronicCalibrationController;
// An upper bound of two minutes, not a delay: the waits poll and return as soon as their condition
// holds.
constexpr int WaitMs = 120000;
// The sweep and the filter's reference values both use this level, so measured and true
// S-parameters describe the same operating point.
constexpr double LevelDbm = -10.0;

// Both stay null until initTestCase has run; Bench::start dereferences logDir without a check.
QTemporaryDir *instanceRoot = nullptr;
QTemporaryDir *logDir = nullptr;

// The simulated server with the simulated unit cabled to it.
struct Bench : SimulatedBench
{
    std::unique_ptr<Controller> controller;

    // Needs a fresh Bench. The steps short-circuit in order: server, then unit, then the worker
    // that connects to them. After a false return the controller is still null, so callers must
    // stop there.
    bool start(const QStringList &unitArguments = {})
    {
        if (!startServer() || !plugUnit(unitArguments) || !connectWorker(true, logDir->path(), WaitMs))
            return false;
        controller = std::make_unique<Controller>(cfg.get());
        Controller::Timings timings;
        // Detection is polled every 20 ms here to keep the tests short.
        timings.detectionPollMs = 20;
        controller->setTimings(timings);
        return true;
    }

    // The sweep the user set before calibrating, as the analyser took it.
    bool applySweep(const Cfg::FreqSweepProfile &p)
    {
        // The call only hands the sweep over; the wait below ends when the applied configuration
        // shows the same start, stop and point count. Level, bandwidth and traces are not
        // compared, so a test that depends on those has to check them itself.
        cfg->setFrequencySweep(p, 0, Cfg::FrequencyEdit::Stop);
        return QTest::qWaitFor(
            [this, p] {
                const Cfg::AppliedConfig applied = cfg->appliedConfig();
                if (applied.mode != Cfg::Mode::FreqSweep)
                    return false;
                // The applied profile is a QVariant, so its mode is checked before it is read as a
                // frequency sweep.
                const auto a = applied.profile.value<Cfg::FreqSweepProfile>();
                return a.startFreq == p.startFreq && a.stopFreq == p.stopFreq && a.points == p.points;
            },
            WaitMs);
    }

    ~Bench()
    {
        // The controller works on the raw pointer from cfg. Its run is stopped and the object
        // destroyed here, while the base class still holds the configurator, the unit and the
        // server.
        if (controller)
            controller->abortAndWait();
        controller.reset();
    }
};

// Builds the same sweep on each call, so tests can use it both as the user's setting and as the
// expected value afterwards, with exact comparison.
Cfg::FreqSweepProfile profile()
{
    return filterBandSweep(LevelDbm);
}

// Returns the largest distance in the complex plane between a measured point and the filter's true
// value, so phase errors count as well as magnitude errors. An empty sweep gives 0.0, which would
// look perfect; the caller therefore checks the number of points first.
double deviationFromFilter(const HeldSweep &sweep, bool transmission)
{
    const BandPassFilterDut filter;
    double worst = 0.0;
    for (int i = 0; i < sweep.x.size(); ++i) {
        const SMatrix truth = filter.sParameters(sweep.x.at(i), LevelDbm);
        worst = qMax(worst, std::abs((transmission ? sweep.s21 : sweep.s11).at(i) -
                                     (transmission ? truth.s21 : truth.s11)));
    }
    return worst;
}

// The analyser's own calibration before anything electronic happens: a quick one-port OSL.
bool calibrateAnalyser(Bench &bench)
{
    // The knob keeps its value after this function, so a test that wants slow steps must set its
    // own time after calling it.
    if (bench.server->control("SET cal.measure.ms 0") != "OK")
        return false;
    auto calibrate = bench.cfg->enqueueTask([](vna_device *device) {
        const vna_calibration_step *steps = nullptr;
        uint32_t count = 0;
        if (vna_initiate_calibration(device, VNA_CALIBRATION_OSL_1, 0, &steps, &count) != VNA_OK)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            qint64 operation = 0;
            if (!measureCalibrationStep(device, steps[i].index, &operation, WaitMs))
                return false;
        }
        return vna_activate_calibration(device, VNA_CALIBRATION_OSL_1) == VNA_OK;
    });
    // The second member tells whether the task was accepted; only then is the future waited on,
    // which blocks until the task has returned.
    return calibrate.second && calibrate.first.get();
}

// A failed query comes back as its error text in angle brackets. It cannot equal an expected
// reply, and the failed comparison shows the reason.
QByteArray analyserReply(Controller &controller, const QByteArray &query)
{
    QByteArray reply;
    QString error;
    return controller.queryDevice(query, &reply, &error) ? reply : "<" + error.toUtf8() + ">";
}

} // namespace

void EcalRunTest::initTestCase()
{
    // Keeps the standard paths of a real installation out of the tests.
    QStandardPaths::setTestModeEnabled(true);
    instanceRoot = new QTemporaryDir;
    logDir = new QTemporaryDir;
    QVERIFY(instanceRoot->isValid() && logDir->isValid());
    // The override has to come before initialize, so that the instance's files land in the
    // temporary root.
    InstanceContext::setRootDirectoryOverride(instanceRoot->path());
    QString error;
    QVERIFY2(InstanceContext::initialize(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    // Needed before the first Bench, since queued signals can only carry types the meta-object
    // system knows.
    Cfg::registerMetaTypes();
}

// Runs after a failed test too, so a port enumerator installed for one test does not decide what
// the next one finds.
void EcalRunTest::cleanup()
{
    ElectronicCalibrationUnit::setPortEnumerator(nullptr);
}

void EcalRunTest::helpers()
{
    // Halfway through 30 to 49 is 39.5, cut to 39. Progress already at 60 is not pulled back, and
    // a range whose end lies below its start yields the start.
    QCOMPARE(Controller::progressInRange(0, 30, 49, 50), 39);
    QCOMPARE(Controller::progressInRange(60, 30, 49, 50), 60);
    QCOMPARE(Controller::progressInRange(0, 50, 10, 100), 50);
    Cfg::FreqSweepProfile p;
    QCOMPARE(Controller::measurementTimeoutMs(p), 60000);
    p.points = 1001;
    p.ifbw = 10;
    // 1001 points at 10 Hz take about 100.1 s; three times that plus 10 s is 310.3 s. Ten averages
    // would give 3013 s by the same sum, but the expected value stops at 1800 s.
    QCOMPARE(Controller::measurementTimeoutMs(p), 310300);
    p.average = 10;
    QCOMPARE(Controller::measurementTimeoutMs(p), 1800000);
    QCOMPARE(Controller::measurementIndices({1}, 0), (QVector<quint32>{0}));
    // Standard 1 is index 1 on the first port and 1 + 3 = 4 on the second, three steps further on.
    // A list with a port 3 gives no indices at all, rather than those of the valid port alone.
    QCOMPARE(Controller::measurementIndices({1, 2}, 1), (QVector<quint32>{1, 4}));
    QVERIFY(Controller::measurementIndices({1, 3}, 1).isEmpty());

    // The text has two semicolons, but only the first separates two messages. It becomes a
    // full-width one without a space, while the second belongs to the known timeout message and
    // must stay as it is.
    const QString two =
        QStringLiteral("Electronic calibration unit returned: ERROR 5; VNA command timed out; waiting "
                       "for the driver to finish cleanup");
    QCOMPARE(translateServerEcalError(two),
             QStringLiteral("Electronic calibration unit returned: ERROR 5") + QChar(0xFF1B) +
                 QStringLiteral("VNA command timed out; waiting for the driver to finish cleanup"));
    // Text that is not recognised is replaced by a general message instead of being shown raw.
    QCOMPARE(translateServerEcalError(QStringLiteral("something odd")),
             QStringLiteral("Server electronic calibration port detection failed"));

    // One complete reply is accepted, then spoiled one field at a time: both unit ports on the
    // same analyser port, a fractional port number, another unit's serial and another version.
    // Each of these alone must be enough for a refusal.
    PortDetectionStatus status;
    const QByteArray complete =
        R"({"version":1,"id":"x","state":"complete","error":"","serial":"SN1","released":true,)"
        R"("restored":true,"percent":100,"portCount":2,"vna1":1,"vna2":2})";
    QVERIFY(parsePortDetectionStatus(complete, QStringLiteral("x"), QStringLiteral("SN1"), &status));
    QCOMPARE(status.vna2, 2);
    QVERIFY(!parsePortDetectionStatus(QByteArray(complete).replace("\"vna2\":2", "\"vna2\":1"),
                                      QStringLiteral("x"), QStringLiteral("SN1"), &status));
    QVERIFY(!parsePortDetectionStatus(QByteArray(complete).replace("\"vna1\":1", "\"vna1\":1.5"),
                                      QStringLiteral("x"), QStringLiteral("SN1"), &status));
    QVERIFY(!parsePortDetectionStatus(complete, QStringLiteral("x"), QStringLiteral("SN2"), &status));
    QVERIFY(!parsePortDetectionStatus(QByteArray(complete).replace("\"version\":1", "\"version\":2"),
                                      QStringLiteral("x"), QStringLiteral("SN1"), &status));
}

void EcalRunTest::cacheDirectoryRefusesDotNames_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("folder"); // below "ecal"; empty: refused
    QTest::newRow("plain") << QStringLiteral("SN1") << QStringLiteral("SN1");
    QTest::newRow("blank and slash") << QStringLiteral("A B/C") << QStringLiteral("A%20B%2FC");
    // One folder per serial: a blank and an underscore are different instruments.
    QTest::newRow("underscore stays") << QStringLiteral("SIM_0001") << QStringLiteral("SIM_0001");
    QTest::newRow("blank") << QStringLiteral("SIM 0001") << QStringLiteral("SIM%200001");
    // The percent sign is itself encoded as %25. Otherwise the serial "SIM%200001" would share a
    // folder with "SIM 0001", which encodes to that very text.
    QTest::newRow("percent") << QStringLiteral("SIM%200001") << QStringLiteral("SIM%25200001");
    QTest::newRow("dot dot") << QStringLiteral("..") << QString();
    QTest::newRow("dot") << QStringLiteral(".") << QString();
    QTest::newRow("empty") << QString() << QString();
    // With its slash encoded this is one ordinary folder name, not a step upwards, so it is
    // accepted where a bare ".." is refused.
    QTest::newRow("slash dot dot") << QStringLiteral("/..") << QStringLiteral("%2F..");
}

void EcalRunTest::cacheDirectoryRefusesDotNames()
{
    QFETCH(QString, serial);
    QFETCH(QString, folder);
    const QString dir = Controller::calibrationCacheDirectory(serial);
    if (folder.isEmpty()) {
        QVERIFY(dir.isEmpty());
        return;
    }
    QCOMPARE(dir, QDir(sessionDirectoryPath()).filePath(QStringLiteral("ecal/") + folder));
    // A path that cleaning leaves unchanged has no dot component that could lead out of the ecal
    // folder.
    QCOMPARE(QDir::cleanPath(dir), dir);
}

// Takes a two-port run from start to activation, adds the isolation step on top and then measures
// the filter through the finished calibration. The spies are created before the start so that no
// early signal is lost, and their counts go on adding up across both operations.
void EcalRunTest::fullRunCorrectsDevice()
{
    Bench bench;
    QVERIFY(bench.start());
    Controller &controller = *bench.controller;
    QSignalSpy states(&controller, &Controller::stateChanged);
    QSignalSpy activated(&controller, &Controller::calibrationActivated);
    QSignalSpy finished(&controller, &Controller::operationFinished);
    QSignalSpy failures(&controller, &Controller::failed);

    QVERIFY(bench.applySweep(profile()));
    QVERIFY(controller.startCalibration(profile(), Controller::TwoPort, QString()));
    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0; }, WaitMs), "run did not finish");
    // The message argument can be evaluated even when the check passes, so first() must not be
    // reached with an empty list.
    QVERIFY2(failures.isEmpty(), failures.isEmpty() ? "" : qPrintable(failures.first().first().toString()));
    QCOMPARE(activated.count(), 1);
    QCOMPARE(finished.count(), 1);

    // A state may be reported several times in a row; repeats are folded so that only the
    // transitions are compared.
    QList<Controller::State> order;
    for (const QList<QVariant> &s : qAsConst(states)) {
        const auto state = s.first().value<Controller::State>();
        if (order.isEmpty() || order.last() != state)
            order << state;
    }
    // The pair of reading coefficients and preparing is expected twice. Folding removes only
    // neighbouring repeats, so the second pair remains visible.
    const QList<Controller::State> expected{
        Controller::ReadingCoefficients, Controller::Preparing,        Controller::ReadingCoefficients,
        Controller::Preparing,           Controller::MeasuringOpen,    Controller::MeasuringShort,
        Controller::MeasuringLoad,       Controller::MeasuringThrough, Controller::ReadyForActivation,
        Controller::Activating,          Controller::Completed};
    QCOMPARE(order, expected);

    ElectronicCalibrationSession session;
    QVERIFY(controller.snapshotState(&session));
    QCOMPARE(session.portMapping.vna1, 1);
    QCOMPARE(session.portMapping.vna2, 2);
    QCOMPARE(session.calibrationType, 5);
    QVERIFY(session.activatedOnDevice);

    const QString cached = activated.first().at(0).toString();
    // Outside an exclusive session the result goes to the instance's active calibration file, and
    // the signal carries that same path.
    QCOMPARE(cached, activeCalibrationFilePath());
    QFile file(cached);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject lumetra =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("lumetra")).toObject();
    QVERIFY(lumetra.contains(QStringLiteral("calibrationSweep")));
    QCOMPARE(lumetra.value(QStringLiteral("isolationSource")).toString(), QStringLiteral("none"));
    // The file used while writing must be gone once the result stands under its final name.
    QVERIFY(!QFile::exists(cached + QStringLiteral(".writing.cal")));

    // The unit's ports are back to NONE, and a second session sees the corrected filter.
    QVERIFY(bench.unit->receivedCommands().contains(QStringLiteral(":PORT 1 THROUGH 2")));
    // The optional isolation on top: measured, activated again, cached with the user's isolation.
    QSignalSpy isolationStates(&controller, &Controller::stateChanged);
    QVERIFY(controller.startIsolation());
    // Both counts include the first run, so 2 means one more activation and one more finish.
    QVERIFY2(QTest::qWaitFor([&] { return activated.count() == 2 && finished.count() == 2; }, WaitMs),
             failures.isEmpty() ? "isolation did not finish"
                                : qPrintable(failures.last().first().toString()));
    QVERIFY(failures.isEmpty());
    QList<Controller::State> isolationOrder;
    for (const QList<QVariant> &s : qAsConst(isolationStates)) {
        const auto state = s.first().value<Controller::State>();
        if (isolationOrder.isEmpty() || isolationOrder.last() != state)
            isolationOrder << state;
    }
    QCOMPARE(isolationOrder,
             (QList<Controller::State>{Controller::MeasuringIsolation, Controller::IsolationCompleted,
                                       Controller::Activating, Controller::Completed}));
    QFile withIsolation(activeCalibrationFilePath());
    QVERIFY(withIsolation.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(withIsolation.readAll())
                 .object()
                 .value(QStringLiteral("lumetra"))
                 .toObject()
                 .value(QStringLiteral("isolationSource"))
                 .toString(),
             QStringLiteral("user"));
    // The rollback copy serves only a failed or cancelled isolation and must not outlive a
    // successful one.
    QVERIFY(!QFile::exists(QDir(Controller::calibrationCacheDirectory(QStringLiteral("SN1")))
                               .filePath(QStringLiteral("isolation_rollback.cal"))));

    const HeldSweep corrected = sweepWhileHeld(*bench.cfg, profile().points, WaitMs);
    // Checked before the deviations, which would come out as 0 for a sweep without points.
    QCOMPARE(corrected.x.size(), int(profile().points));
    QCOMPARE(corrected.stage, quint8(1));
    const double s21 = deviationFromFilter(corrected, true);
    const double s11 = deviationFromFilter(corrected, false);
    // The limit is a linear distance: 0.01 corresponds to an error 40 dB below full transmission
    // or reflection.
    QVERIFY2(s21 < 0.01, qPrintable(QString::number(s21)));
    QVERIFY2(s11 < 0.01, qPrintable(QString::number(s11)));
}

void EcalRunTest::pllLockCounting()
{
    Bench bench;
    QVERIFY(bench.start());
    // FALSE and 0 both mean locked, and three in a row are needed. The first FALSE counts 1, TRUE
    // sets the count back to 0, then 0, FALSE, 0 reach 3 on the fifth reply. Without the reset the
    // fourth reply would already have ended the wait.
    QCOMPARE(bench.server->control("SET status.unlocked.replies FALSE,TRUE,0,FALSE,0,TRUE,TRUE"),
             QByteArray("OK"));
    QString error;
    QVERIFY2(bench.controller->waitForPllLock(5000, &error), qPrintable(error));
    // Five replies were used: the two that are left were never asked for.
    QCOMPARE(bench.server->control("GET status.unlocked.replies"), QByteArray("OK TRUE,TRUE"));
}

void EcalRunTest::pllNeverLocks()
{
    Bench bench;
    QVERIFY(bench.start());
    QVERIFY(bench.applySweep(profile()));
    bench.cfg->setSingleSweep(true);
    QByteArray single;
    // The setting reaches the server some time after the call. Polling until it answers TRUE makes
    // sure that the mode is on before the wait begins, or its return at the end would prove
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(
        bench.controller->queryDevice(":VNA:ACQuisition:SINGLE?", &single) && single == "TRUE", 20000);
    // Scripts 201 unlocked replies for a wait of 500 ms, this time worded 1 instead of TRUE.
    QCOMPARE(bench.server->control("SET status.unlocked.replies " + QByteArray("1,").repeated(200) + "1"),
             QByteArray("OK"));
    QString error;
    QVERIFY(!bench.controller->waitForPllLock(500, &error));
    QCOMPARE(error, QStringLiteral("VNA PLL did not lock after applying the calibration sweep"));
    // The single-sweep mode came back, read back as the server words it.
    QVERIFY(bench.cfg->isSingleSweep());
}

void EcalRunTest::secondStartIsRefused()
{
    Bench bench;
    QVERIFY(bench.start());
    Controller &controller = *bench.controller;
    QSignalSpy failures(&controller, &Controller::failed);
    QSignalSpy finished(&controller, &Controller::operationFinished);
    QVERIFY(controller.startCalibration(profile(), Controller::Automatic, QString()));
    QVERIFY(!controller.startCalibration(profile(), Controller::Automatic, QString()));
    // Counted without an event loop in between: the refusal is reported before the second start
    // returns.
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.first().first().toString(),
             QStringLiteral("Another electronic calibration operation is already running"));
    // Reading the unit's information is refused as well while the run owns the controller.
    QVERIFY(!controller.readUnitInformation(false));
    // Returns only when the run is over, so isBusy can be checked at once.
    controller.abortAndWait();
    QVERIFY(!controller.isBusy());
}

// Runs inside an exclusive session and activates the result twice. Each activation writes a file
// of its own and the second removes the first, while the user's active calibration file must stay
// byte for byte the same.
void EcalRunTest::exclusiveCacheFilesAreReplaced()
{
    Bench bench;
    QVERIFY(bench.start());
    QVERIFY(bench.applySweep(profile()));
    // A file that cannot be opened reads as "absent", so creating one where there was none shows
    // up as a change too.
    auto activeBytes = [] {
        QFile file(activeCalibrationFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
    };
    const QByteArray activeBefore = activeBytes();
    quint64 generation = 0;
    QVERIFY(bench.cfg->beginExclusiveSession(&generation));
    Controller &controller = *bench.controller;
    QSignalSpy finished(&controller, &Controller::operationFinished);
    QSignalSpy activated(&controller, &Controller::calibrationActivated);
    // Passing the session's generation marks the run as belonging to it; the other tests start
    // without one.
    QVERIFY(controller.startCalibration(profile(), Controller::TwoPort, QString(), generation));
    // The run's own thread reports: a wait begun after it could miss the signal.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    // Inside the exclusive session the run stops before the activation.
    QVERIFY(controller.isSoltMeasurementComplete());
    QCOMPARE(activated.count(), 0);

    controller.activateCalibration();
    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, WaitMs);
    const QString first = activated.at(0).at(0).toString();
    QVERIFY(QFileInfo(first).fileName().startsWith(QLatin1String("z38_calibration_")));
    QVERIFY(QFile::exists(first));
    // The activated signal can arrive before the operation has ended, and a second activation has
    // to wait until the controller is free.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.isBusy(), WaitMs);
    controller.activateCalibration();
    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 2, WaitMs);
    const QString second = activated.at(1).at(0).toString();
    QVERIFY(second != first);
    QVERIFY(QFile::exists(second));
    QVERIFY2(!QFile::exists(first), "the replaced exclusive cache file is left behind");
    QCOMPARE(activeBytes(), activeBefore);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.isBusy(), WaitMs);
    QVERIFY(bench.cfg->endExclusiveSession(true));
}

void EcalRunTest::failedRunPutsTheUserSetupBack_data()
{
    QTest::addColumn<QStringList>("unitArguments");
    QTest::addColumn<QByteArray>("knob");
    QTest::addColumn<bool>("cancelDuringShort");
    QTest::addColumn<QString>("message");
    // The detection fails after the user's calibration was switched off; the sweep is untouched.
    QTest::newRow("port detection fails")
        << QStringList() << QByteArray("ecal.detect.error Electronic calibration unit disconnected") << false
        << QStringLiteral("Electronic calibration unit disconnected");
    // A unit narrower than the user's sweep: the run narrows the analyser's sweep, then is stopped.
    QTest::newRow("cancelled while measuring Short")
        << QStringList{QStringLiteral("--start-hz"), QStringLiteral("200e6"), QStringLiteral("--stop-hz"),
                       QStringLiteral("4e9")}
        << QByteArray("cal.measure.ms 1500") << true
        << QStringLiteral("Electronic calibration was cancelled");
}

// Whatever ends a run early, the analyser is left with the user's sweep and the user's own
// calibration, as before the run.
void EcalRunTest::failedRunPutsTheUserSetupBack()
{
    QFETCH(QStringList, unitArguments);
    QFETCH(QByteArray, knob);
    QFETCH(bool, cancelDuringShort);
    QFETCH(QString, message);
    Bench bench;
    QVERIFY(bench.start(unitArguments));
    Controller &controller = *bench.controller;
    QVERIFY(bench.applySweep(profile()));
    QVERIFY(calibrateAnalyser(bench));
    const QByteArray userCalibration = analyserReply(controller, ":VNA:CALibration:ACTIVE?");
    QCOMPARE(userCalibration, QByteArray("OSL_1"));
    // Set after calibrateAnalyser, which puts the step time to 0 and would otherwise undo the
    // second row's 1500.
    QCOMPARE(bench.server->control("SET " + knob), QByteArray("OK"));

    QSignalSpy states(&controller, &Controller::stateChanged);
    QSignalSpy failures(&controller, &Controller::failed);
    QSignalSpy adjusted(&controller, &Controller::sweepAdjusted);
    QVERIFY(controller.startCalibration(profile(), Controller::TwoPort, QString()));
    if (cancelDuringShort) {
        // Searches all states so far rather than the last one, so the check still succeeds if the
        // run has moved on between two polls.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(states.cbegin(), states.cend(),
                                             [](const QList<QVariant> &s) {
                                                 return s.first().value<Controller::State>() ==
                                                        Controller::MeasuringShort;
                                             }),
                                 WaitMs);
        controller.abortAndWait();
        QCOMPARE(adjusted.count(), 1); // the run had narrowed the sweep
    }
    // The failure message and the Failed state are separate signals; waiting for both keeps the
    // checks below from reading the analyser too early.
    QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty() && !states.isEmpty() &&
                                 states.last().first().value<Controller::State>() == Controller::Failed,
                             WaitMs);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.first().first().toString(), message);
    QVERIFY(!controller.isSoltMeasurementComplete());

    // The server is asked directly first, then the configurator's applied configuration, since the
    // two could disagree after a restore that went only halfway.
    QCOMPARE(analyserReply(controller, ":VNA:CALibration:ACTIVE?"), userCalibration);
    QCOMPARE(analyserReply(controller, ":VNA:FREQuency:START?").toDouble(), profile().startFreq);
    QCOMPARE(analyserReply(controller, ":VNA:FREQuency:STOP?").toDouble(), profile().stopFreq);
    const auto applied = bench.cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>();
    QCOMPARE(applied.startFreq, profile().startFreq);
    QCOMPARE(applied.stopFreq, profile().stopFreq);
    // Put back by the calibration, not as an edit of the user's, so nothing takes it for one.
    QCOMPARE(bench.cfg->appliedConfig().origin, cancelDuringShort ? 1u : 0u);
}

// An isolation measurement stopped half way puts the finished two-port SOLT back on the
// analyser from its rollback file, and the SOLT result stays on offer.
void EcalRunTest::cancelledIsolationReloadsTheSolt()
{
    Bench bench;
    QVERIFY(bench.start());
    Controller &controller = *bench.controller;
    QVERIFY(bench.applySweep(profile()));
    // The SOLT is measured without delay; only the isolation later gets slow steps, so that it can
    // be caught in the middle.
    QCOMPARE(bench.server->control("SET cal.measure.ms 0"), QByteArray("OK"));
    QSignalSpy finished(&controller, &Controller::operationFinished);
    QSignalSpy failures(&controller, &Controller::failed);
    QVERIFY(controller.startCalibration(profile(), Controller::TwoPort, QString()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    QVERIFY(failures.isEmpty());
    // Taken from the finished SOLT and compared after the cancel: an isolation step left behind
    // would change the number.
    const QByteArray measurements = analyserReply(controller, ":VNA:CALibration:NUMber?");

    QCOMPARE(bench.server->control("SET cal.measure.ms 1500"), QByteArray("OK"));
    QSignalSpy states(&controller, &Controller::stateChanged);
    QSignalSpy readiness(&controller, &Controller::activationReadinessChanged);
    QVERIFY(controller.startIsolation());
    // Waits until the server itself is measuring. Cancelling earlier could end the run before
    // there was anything to roll back.
    QTRY_VERIFY_WITH_TIMEOUT(analyserReply(controller, ":VNA:CALibration:BUSy?") == "TRUE", WaitMs);
    controller.abortAndWait();
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.first().first().toString(), QStringLiteral("Electronic calibration was cancelled"));
    // IsolationFailed rather than Failed: the SOLT remains complete, and the last readiness signal
    // still offers it for activation.
    QCOMPARE(states.last().first().value<Controller::State>(), Controller::IsolationFailed);
    QVERIFY(controller.isSoltMeasurementComplete());
    QCOMPARE(readiness.last().first().toBool(), true);
    QCOMPARE(controller.isolationSource(), IsolationSource::None);
    // The analyser holds the SOLT as measured, without the added isolation step.
    QCOMPARE(analyserReply(controller, ":VNA:CALibration:NUMber?"), measurements);
    QVERIFY(analyserReply(controller, ":VNA:CALibration:ACTivate?").contains("SOLT_12"));
    QVERIFY(!QFile::exists(QDir(Controller::calibrationCacheDirectory(QStringLiteral("SN1")))
                               .filePath(QStringLiteral("isolation_rollback.cal"))));
}

// The panel's session around a calibration: prepared, the analyser's calibration is saved and
// off; restored, it is back. A refused switch-off is undone and reported.
void EcalRunTest::fewerTracesComeBack_data()
{
    QTest::addColumn<QStringList>("unitArguments");
    QTest::addColumn<int>("mask");
    const QStringList whole;
    const QStringList narrow{QStringLiteral("--start-hz"), QStringLiteral("200e6"),
                             QStringLiteral("--stop-hz"), QStringLiteral("4e9")};
    using S = Cfg::SParam;
    QTest::newRow("S11") << whole << int(S::S11);
    QTest::newRow("S21") << whole << int(S::S21);
    // Leaves out both S11 and S21, so restoring some default trace would not pass for the user's
    // choice.
    QTest::newRow("S22 and S12") << whole << (int(S::S22) | int(S::S12));
    QTest::newRow("S11, sweep narrowed to the unit") << narrow << int(S::S11);
}

// A two-port run measures all four S-parameters; the user who showed fewer gets exactly those back.
void EcalRunTest::fewerTracesComeBack()
{
    QFETCH(QStringList, unitArguments);
    QFETCH(int, mask);
    Bench bench;
    QVERIFY(bench.start(unitArguments));
    Controller &controller = *bench.controller;
    Cfg::FreqSweepProfile user = profile();
    user.sParams = quint8(mask);
    QVERIFY(bench.applySweep(user));
    // applySweep does not compare the traces, so the reduced mask is confirmed here; without it
    // the final check could pass although the mask was never in force.
    QCOMPARE(int(bench.cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>().sParams), mask);
    QSignalSpy finished(&controller, &Controller::operationFinished);
    QSignalSpy failures(&controller, &Controller::failed);
    QVERIFY(controller.startCalibration(user, Controller::TwoPort, QString()));
    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0; }, WaitMs), "run did not finish");
    QVERIFY2(failures.isEmpty(), failures.isEmpty() ? "" : qPrintable(failures.first().first().toString()));
    QVERIFY(controller.isTwoPortSolt());
    // The request must already be right when the run reports its end, while the analyser may take
    // it over a little later, hence the wait on the applied value.
    QCOMPARE(int(bench.cfg->requestedConfig().profile.value<Cfg::FreqSweepProfile>().sParams), mask);
    QTRY_COMPARE_WITH_TIMEOUT(int(bench.cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>().sParams),
                              mask, WaitMs);
}

// Goes through three rounds: prepare and restore, a preparation that fails, and another full round
// after it. The rollback file exists only between a successful preparation and its restore.
void EcalRunTest::sessionPreparation()
{
    Bench bench;
    QVERIFY(bench.start());
    Controller &controller = *bench.controller;
    QVERIFY(bench.applySweep(profile()));
    QVERIFY(calibrateAnalyser(bench));
    const QString rollback = QDir(Controller::calibrationCacheDirectory(QStringLiteral("SN1")))
                                 .filePath(QStringLiteral("rollback.cal"));

    QString error;
    QVERIFY2(controller.prepareSession(&error), qPrintable(error));
    QCOMPARE(analyserReply(controller, ":VNA:CALibration:ACTIVE?"), QByteArray("None"));
    QVERIFY(QFile::exists(rollback));
    QVERIFY2(controller.restorePreparedState(&error), qPrintable(error));
    QCOMPARE(analyserReply(controller, ":VNA:CALibration:ACTIVE?"), QByteArray("OSL_1"));
    QVERIFY(!QFile::exists(rollback));

    // Makes the server refuse to switch the calibration off, which happens after the rollback file
    // is needed; the failed call has to remove that file itself and leave OSL_1 active.
    QCOMPARE(bench.server->control("SET cal.reset.fail TRUE"), QByteArray("OK"));
    QVERIFY(!controller.prepareSession(&error));
    QVERIFY2(error.startsWith(QStringLiteral("Unable to disable the current calibration: ")),
             qPrintable(error));
    // The server's reason is appended to the message and must not bring a line break with it.
    QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
    QCOMPARE(analyserReply(controller, ":VNA:CALibration:ACTIVE?"), QByteArray("OSL_1"));
    QVERIFY(!QFile::exists(rollback));
    // Nothing is left prepared: a later preparation does its work again.
    QCOMPARE(bench.server->control("SET cal.reset.fail FALSE"), QByteArray("OK"));
    QVERIFY2(controller.prepareSession(&error), qPrintable(error));
    QCOMPARE(analyserReply(controller, ":VNA:CALibration:ACTIVE?"), QByteArray("None"));
    QVERIFY2(controller.restorePreparedState(&error), qPrintable(error));
    QCOMPARE(analyserReply(controller, ":VNA:CALibration:ACTIVE?"), QByteArray("OSL_1"));
}

// The presence check reads the named port once a second: the setting changed after such reads
// (to a missing device, back, and away) is what the next check goes by.
void EcalRunTest::configuredUnitFollowsItsSetting()
{
    const QString settings = InstanceContext::settingsFilePath();
    const QString key = QLatin1String(ElectronicCalibrationUnit::UnitPortSettingKey);
    // A failed check returns from the function at once. The guard then removes the key, so later
    // readers of the shared settings do not find a port from this test.
    auto unset = qScopeGuard([&] { QSettings(settings, QSettings::IniFormat).remove(key); });
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyUnitA"));
    const QString missing = dir.filePath(QStringLiteral("ttyUnitB")); // as long: same file size
    QFile file(device);
    // An ordinary empty file is enough as the device, since the presence check is expected to go
    // by the path alone.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const auto name = [&](const QString &port) {
        // The temporary QSettings writes its change out when it is destroyed at the end of the
        // statement, so the next read finds it on disk.
        QSettings(settings, QSettings::IniFormat).setValue(key, port);
    };
    name(device);
    // Repeated so that later reads have an earlier result to hold on to, which the changes below
    // must override.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(ElectronicCalibrationUnit::configuredPortName(), device);
        QVERIFY(ElectronicCalibrationUnit::isConfiguredPortPresent());
    }
    name(missing);
    QCOMPARE(ElectronicCalibrationUnit::configuredPortName(), missing);
    QVERIFY(!ElectronicCalibrationUnit::isConfiguredPortPresent());
    name(device);
    QVERIFY(ElectronicCalibrationUnit::isConfiguredPortPresent());
    // Edited in place, the same file at the same size: its new modification time tells.
    QTest::qWait(20);
    {
        QFile edit(settings);
        QVERIFY(edit.open(QIODevice::ReadWrite));
        QByteArray text = edit.readAll();
        QVERIFY(text.contains("ttyUnitA"));
        text.replace("ttyUnitA", "ttyUnitB");
        // readAll leaves the position at the end. Going back to 0 overwrites the old text in
        // place, and since both names have eight characters nothing of it remains behind the new
        // one.
        QVERIFY(edit.seek(0));
        QCOMPARE(edit.write(text), qint64(text.size()));
    }
    QCOMPARE(ElectronicCalibrationUnit::configuredPortName(), missing);
    name(device);
    QVERIFY(ElectronicCalibrationUnit::isConfiguredPortPresent());
    // The key is removed by hand because the last check needs it gone: without a configured port
    // none counts as present.
    unset.dismiss();
    QSettings(settings, QSettings::IniFormat).remove(key);
    QVERIFY(!ElectronicCalibrationUnit::isConfiguredPortPresent());
}
