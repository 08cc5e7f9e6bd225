/*
 * Runs the two production controllers and the Z38 report and tolerance storage against a simulated
 * instrument and checks results, files and restored state. A test that needs the instrument builds
 * its own Bench, which starts the server, connects a worker and applies a known user sweep. It
 * then starts a controller and waits with waitForEnd while the run goes on outside the test
 * thread. Lambdas on direct connections act inside a run at an exact progress step, to cancel it
 * or to make the unit refuse a command. initTestCase must come first, because it sets the instance
 * identity, the folder root and the PDF writer that the runs and reports use.
 */
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/electroniccalibrationunit.h"
#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"
#include "lookwalk.h"
#include "production/mirel5reference.h"
#include "production/z38evaluation.h"
#include "production/z38pcbatestcontroller.h"
#include "production/z38reportbundle.h"
#include "production/z38reportdocuments.h"
#include "production/z38reportpdf.h"
#include "production/z38testcontroller.h"
#include "production/z38tolerancestore.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "simulatedbench.h"
#include "testpaths.h"
#include "workertasks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

using Cfg = VnaAsyncConfigurator;
// The upper limit for one wait, four minutes in milliseconds. The waits poll a condition and
// return as soon as it holds, so a large value costs time only when a test is failing.
constexpr int WaitMs = 240000;

// The sweep that stands for the user's own settings: 101 points from 1 to 3 GHz, so a step of 2
// GHz / 100 = 20 MHz. It differs in start and point count from the unit's 401 points from 100 kHz,
// so a sweep left behind by a test run shows up in userSweepApplied.
Cfg::FreqSweepProfile userSweep()
{
    Cfg::FreqSweepProfile p;
    p.startFreq = 1e9;
    p.stopFreq = 3e9;
    p.points = 101;
    p.ifbw = 10e3;
    p.powerLevel = -5.0;
    return p;
}

// Compares the applied mode, limits and point count with userSweep; bandwidth and power take no
// part. The frequencies are compared exactly, which works as long as the configurator hands back
// the same doubles.
bool userSweepApplied(Cfg &cfg)
{
    const Cfg::AppliedConfig a = cfg.appliedConfig();
    // The mode is tested first because the profile holds a frequency sweep only in this mode;
    // value() of another type would give a default profile.
    if (a.mode != Cfg::Mode::FreqSweep)
        return false;
    const auto p = a.profile.value<Cfg::FreqSweepProfile>();
    return p.startFreq == userSweep().startFreq && p.stopFreq == userSweep().stopFreq && p.points == 101;
}

// The simulated server, the worker connected to it, and (for the Z38 test) the OrvaCAL unit
// cabled to both ports and measured by the sweeps.
struct Bench : SimulatedBench
{
    QTemporaryDir logDir;

    // The destructor body runs before logDir is destroyed, while the base class destructor runs
    // after it. Leaving the stop to the base would let the worker outlive its log folder.
    ~Bench() { stopWorker(); } // before the log folder goes

    // Brings the bench up in a fixed order: server, simulated part under test, worker, user sweep,
    // running acquisition. It returns false at the first step that fails, so callers wrap it in
    // QVERIFY. unitArguments count only when withUnit is true.
    bool start(bool withUnit, const QStringList &unitArguments = {})
    {
        if (!startServer())
            return false;
        // Low noise keeps the measured values close to the simulated ones, and the short time
        // scale keeps the sweeps quick. pcbaRefusalsAndCancel raises the time scale again after
        // start.
        server->control("SET noise.scale 0.05");
        server->control("SET sweep.timescale 0.2");
        if (withUnit) {
            // The unit's data starts at 100 kHz and has 401 points;
            // z38RunWritesBundleAndKeepsUserCalibration expects exactly these numbers in its
            // result. The instrument is switched to ECAL only once the unit is plugged in, since
            // || stops at the first failure.
            if (!plugUnit(QStringList{"--start-hz", "100000", "--points", "401"} + unitArguments) ||
                server->control("SET dut ECAL") != "OK")
                return false;
        } else if (server->control("SET dut BOARD") != "OK") {
            return false;
        }
        if (!connectWorker(false, logDir.path(), WaitMs))
            return false;
        // The settings do not count as applied when the call returns, so start() polls until the
        // configurator reports them. A test that began earlier could take an older sweep for the
        // user's.
        cfg->setFrequencySweep(userSweep(), 0, Cfg::FrequencyEdit::Stop);
        cfg->startAcquisition();
        return QTest::qWaitFor([this] { return userSweepApplied(*cfg); }, WaitMs);
    }

    // Asks the server how many de-embedding writes it has seen. Tests compare counts, so they
    // notice a write that was later undone, which reading the final state would miss.
    int deembeddingWrites() { return server->control("DEEMBWRITES").toInt(); }
};

// Builds the text shown when a Z38 check fails, one entry per item in item order. An item with
// outcome 2, deviation 0.6 and worst frequency 100000 reads 2:0.6@100000Hz.
QString itemSummary(const Z38TestResult &result)
{
    QStringList parts;
    for (int i = 0; i < Z38ItemCount; ++i)
        parts << QStringLiteral("%1:%2@%3Hz")
                     .arg(result.items[size_t(i)].outcome)
                     .arg(result.items[size_t(i)].maxDeviationDb)
                     .arg(result.items[size_t(i)].worstFrequencyHz);
    return parts.join(QLatin1Char(' '));
}

// Needs both the finished signal and isRunning() false, so the caller reads result() after the run
// is over by both signs. The spy must be created before start() and used for one run only: a
// missed signal would time out, and one from an earlier run would count at once. It returns false
// on timeout.
template <typename Controller> bool waitForEnd(Controller &controller, QSignalSpy &finished)
{
    return QTest::qWaitFor([&] { return finished.count() > 0 && !controller.isRunning(); }, WaitMs);
}

} // namespace

// Qt Test calls the private slots in declaration order, with initTestCase before them and
// cleanupTestCase after them. A slot whose name ends in _data is not a test itself; it fills the
// rows for the slot of the same name, which then runs once per row.
class ProductionControllersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pcbaIdealBoardPasses();
    void pcbaDefectiveThroughFails();
    void pcbaInvalidRunReadbackTouchesNothing();
    void pcbaRefusalsAndCancel();
    void z38RunWritesBundleAndKeepsUserCalibration();
    void z38DefectiveStandardFails();
    void z38CancelAtEveryPhaseEndsCancelled_data();
    void z38CancelAtEveryPhaseEndsCancelled();
    void z38ProgressNamesStandardsInInterfaceLanguage();
    void z38RestoreSwitchesEveryPortPastAFailingOne();
    void reportBundleRefusesLinksAndBadSerials();
    void reportFileThatCannotBeWritten_data();
    void reportFileThatCannotBeWritten();
    void toleranceStoreRoundTrip();
    void controllerEndedFromItsOwnThread_data();
    void controllerEndedFromItsOwnThread();

private:
    // Root of the instance folders for the whole program run. As a member it is removed with the
    // test object, after cleanupTestCase has released the instance that uses it.
    QTemporaryDir m_root;
};

void ProductionControllersTest::initTestCase()
{
    // Test mode moves the standard paths to separate locations, so stored settings such as the
    // tolerances do not overwrite those of a real user.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_root.isValid());
    // The override has to be in place before initialize(), so that the instance is set up under
    // the temporary root.
    InstanceContext::setRootDirectoryOverride(m_root.path());
    QString error;
    QVERIFY2(InstanceContext::initialize(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    Cfg::registerMetaTypes();
    // Registered once for all tests. The bundle tests below expect a PDF among the saved files.
    registerZ38ReportPdfWriter();
}

void ProductionControllersTest::cleanupTestCase()
{
    // The instance is released while its root is still set, and only then is the override cleared.
    InstanceContext::releaseAll();
    InstanceContext::setRootDirectoryOverride(QString());
}

void ProductionControllersTest::pcbaIdealBoardPasses()
{
    Bench bench;
    QVERIFY(bench.start(false));
    // Switches de-embedding on beforehand. Had it been off, a run that forgot to restore it would
    // look the same as one that did. This write, the run's off and its on again make the three
    // writes expected below.
    onWorker(*bench.cfg,
             [](vna_device *d) { return vna_send_scpi_command(d, ":VNA:DEEMBedding:ACTive 1", nullptr); });
    Z38PcbaTestController controller(bench.cfg.get());
    QSignalSpy finished(&controller, &Z38PcbaTestController::finished);
    QSignalSpy running(&controller, &Z38PcbaTestController::runningChanged);
    QString error;
    QVERIFY2(controller.start(&error), qPrintable(error));
    QVERIFY(waitForEnd(controller, finished));
    const PcbaTestResult result = controller.result();
    // Two separate errors are checked here and in later tests: error tells why the run itself
    // failed, restoreError what could not be put back afterwards. Either can be set without the
    // other.
    QVERIFY2(result.error.isEmpty() && result.restoreError.isEmpty(),
             qPrintable(result.error + " / " + result.restoreError));
    QCOMPARE(pcbaOutcomeDisplayName(int(result.outcome)), QStringLiteral("PASS"));
    for (const PcbaItemResult &item : result.items)
        QCOMPARE(item.points.size(), PcbaPointCount);
    QCOMPARE(result.deviceUid, QStringLiteral("SIM0001"));
    // Exactly two changes: a signal repeated with the same value would fail here as well.
    QCOMPARE(running.count(), 2);
    // The window shows the run as running from its start to its end.
    QCOMPARE(running.at(0).at(0).toBool(), true);
    QCOMPARE(running.at(1).at(0).toBool(), false);
    // De-embedding went off for the test and came back; the user's sweep and Run came back.
    QVERIFY(bench.deembeddingWrites() >= 3);
    QCOMPARE(query(*bench.cfg, ":VNA:DEEMBedding:ACTive?"), QStringLiteral("TRUE"));
    QVERIFY(userSweepApplied(*bench.cfg));
    QCOMPARE(query(*bench.cfg, ":VNA:ACQuisition:RUN?"), QStringLiteral("TRUE"));
    // The run holds the device exclusively; if it kept the session, the next controller on this
    // configurator would be refused.
    QVERIFY(!bench.cfg->isExclusiveSessionActive());
}

void ProductionControllersTest::pcbaDefectiveThroughFails()
{
    Bench bench;
    QVERIFY(bench.start(false));
    // Only the simulated through path is changed, so item 0 must still pass while item 2 fails. A
    // defect on the board is a Fail with an empty restoreError, not an Error.
    QCOMPARE(bench.server->control("SET dut.board.throughdb -40"), QByteArray("OK"));
    Z38PcbaTestController controller(bench.cfg.get());
    QSignalSpy finished(&controller, &Z38PcbaTestController::finished);
    QVERIFY(controller.start());
    QVERIFY(waitForEnd(controller, finished));
    const PcbaTestResult result = controller.result();
    QVERIFY2(result.restoreError.isEmpty(), qPrintable(result.restoreError));
    QCOMPARE(result.outcome, TestOutcome::Fail);
    QCOMPARE(result.items[0].outcome, TestOutcome::Pass);
    QCOMPARE(result.items[2].outcome, TestOutcome::Fail);
    QVERIFY(result.items[2].exceededPoints > 0);
    // The worst point may not be lower than the -40 dB set on the server, so the reported value
    // has to come from the high side of the trace.
    QVERIFY(result.items[2].worstDb >= -40.0);
}

void ProductionControllersTest::pcbaInvalidRunReadbackTouchesNothing()
{
    Bench bench;
    QVERIFY(bench.start(false));
    // Makes the server answer the Run query with ON, which the controller rejects; the ideal run
    // above reads TRUE. start() still succeeds, because the state is read back during the run.
    QCOMPARE(bench.server->control("SET acquisition.run.reply ON"), QByteArray("OK"));
    // Counted after the bench is up, so writes made while connecting do not matter. An equal count
    // at the end shows the run stopped before it touched de-embedding.
    const int before = bench.deembeddingWrites();
    Z38PcbaTestController controller(bench.cfg.get());
    QSignalSpy finished(&controller, &Z38PcbaTestController::finished);
    QVERIFY(controller.start());
    QVERIFY(waitForEnd(controller, finished));
    const PcbaTestResult result = controller.result();
    QCOMPARE(result.outcome, TestOutcome::Error);
    QCOMPARE(result.error, QStringLiteral("The pre-test Run/Stop state readback is invalid"));
    QCOMPARE(result.restoreError, QString());
    QCOMPARE(bench.deembeddingWrites(), before);
    QVERIFY(!bench.cfg->isExclusiveSessionActive());
}

void ProductionControllersTest::pcbaRefusalsAndCancel()
{
    QString error;
    // A controller without a configurator can be built; it is start() that refuses and gives the
    // reason.
    Z38PcbaTestController orphan(nullptr);
    QVERIFY(!orphan.start(&error));
    QCOMPARE(error, QStringLiteral("VNA controller is unavailable"));

    Bench bench;
    QVERIFY(bench.start(false));
    // A sweep slow enough that the cancel lands inside the Single-sweep wait.
    QCOMPARE(bench.server->control("SET sweep.timescale 40"), QByteArray("OK"));
    Z38PcbaTestController controller(bench.cfg.get());
    QSignalSpy finished(&controller, &Z38PcbaTestController::finished);
    QSignalSpy progress(&controller, &Z38PcbaTestController::progressChanged);
    QVERIFY(controller.start());
    // A second start() is refused and must leave the first run going, since that run is the one
    // cancelled below.
    QVERIFY(!controller.start(&error));
    QCOMPARE(error, QStringLiteral("Z38 PCBA Test is already running"));
    // Another controller on the same configurator is kept out by the first one's exclusive
    // session, and must not report itself as running after the refusal.
    Z38PcbaTestController other(bench.cfg.get());
    QVERIFY(!other.start(&error));
    QCOMPARE(error,
             QStringLiteral("The device is occupied by another calibration or configuration operation"));
    QVERIFY(!other.isRunning());
    // The first argument of progressChanged is the percentage. The last signal is compared, not
    // just any, so the run is still at step 35 when the cancel is sent.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() == 35, WaitMs);
    controller.requestCancel();
    QVERIFY(waitForEnd(controller, finished));
    const PcbaTestResult result = controller.result();
    QCOMPARE(result.outcome, TestOutcome::Cancelled);
    QCOMPARE(result.error, QStringLiteral("Z38 PCBA Test was cancelled"));
    QVERIFY2(result.restoreError.isEmpty(), qPrintable(result.restoreError));
    QVERIFY(userSweepApplied(*bench.cfg));
}

void ProductionControllersTest::z38RunWritesBundleAndKeepsUserCalibration()
{
    Bench bench;
    QVERIFY(bench.start(true));
    Cfg &cfg = *bench.cfg;
    // The user's calibration: measured once, saved, wiped and loaded back from its file, so the
    // instrument holds a loaded (not a just-measured) calibration.
    QTemporaryDir files;
    const QString userFile = files.filePath("user.cal");
    {
        Z38TestController warmup(&cfg);
        // A tolerance of 100 on every item means the warm-up cannot fail on accuracy; it is run
        // only for the calibration file it leaves.
        Z38ToleranceSet loose;
        loose.fill(100.0);
        QSignalSpy done(&warmup, &Z38TestController::finished);
        QVERIFY(warmup.start(loose, files.filePath("warmup")));
        QVERIFY(waitForEnd(warmup, done));
        QVERIFY2(warmup.result().outcome == 1, qPrintable(itemSummary(warmup.result())));
        // The copy gives the user's calibration its own path, apart from the warm-up's report
        // folder.
        QVERIFY(QFile::copy(warmup.result().calibrationFile, userFile));
    }
    // Starts at 8, the type z38DefectiveStandardFails reads when no calibration is active, so the
    // 5 expected below can only have been set by the load.
    quint32 loadedType = 8;
    QCOMPARE(onWorker(cfg,
                      [&cfg, userFile, &loadedType](vna_device *d) {
                          return cfg.loadCalibrationOnDevice(d, userFile, &loadedType);
                      }),
             0);
    QCOMPARE(loadedType, 5u);
    const QString before = files.filePath("before.cal");
    const QString after = files.filePath("after.cal");
    // The saved file serves as a fingerprint of the loaded calibration. The same save after the
    // run gives a second file that can be compared byte for byte.
    QCOMPARE(onWorker(cfg, [&cfg, before](vna_device *d) { return cfg.saveCalibrationOnDevice(d, before); }),
             0);

    // The kit the user calibrated with, as the calibration page records it.
    Cfg::CalibrationKitInfo kit;
    kit.name = QStringLiteral("User kit");
    kit.serialNumber = QStringLiteral("UK-7");
    cfg.setCalibrationKitInfo(kit);
    // Taken after the kit is set and just before the run, so the later comparisons cover only what
    // the run changes.
    const Cfg::CalibrationReconnectState reconnect = cfg.calibrationReconnectState();

    const QString base = files.filePath("reports");
    Z38TestController controller(&cfg);
    QSignalSpy finished(&controller, &Z38TestController::finished);
    QString error;
    QVERIFY2(controller.start(defaultZ38Tolerances(), base, &error), qPrintable(error));
    QVERIFY(waitForEnd(controller, finished));
    const Z38TestResult result = controller.result();
    QVERIFY2(result.error.isEmpty() && result.restoreError.isEmpty() && result.reportError.isEmpty(),
             qPrintable(result.error + " / " + result.restoreError + " / " + result.reportError));
    QVERIFY2(result.outcome == 1, qPrintable(itemSummary(result)));
    QCOMPARE(result.reference.frequenciesHz.size(), 401);
    // The step fixes the upper end of the unit's range: 100000 + 400 * 14999750 = 6000000000 Hz,
    // which is 6 GHz.
    QCOMPARE(result.reference.frequenciesHz.at(1) - result.reference.frequenciesHz.at(0), 14999750.0);
    QCOMPARE(result.startHz, 100000.0);

    // The user's calibration is on the instrument again, byte for byte; the rollback copy is gone.
    QCOMPARE(onWorker(cfg, [&cfg, after](vna_device *d) { return cfg.saveCalibrationOnDevice(d, after); }),
             0);
    QFile a(before), b(after);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());
    // The run saves the user's calibration under this name pattern while it works; a file still
    // there would mean the clean-up was skipped.
    QVERIFY(QDir(sessionDirectoryPath()).entryList({"z38_rollback_*.cal"}).isEmpty());
    // The program still knows which kit and file that calibration came from.
    QCOMPARE(cfg.calibrationKitInfo().name, kit.name);
    QCOMPARE(cfg.calibrationKitInfo().serialNumber, kit.serialNumber);
    QCOMPARE(cfg.calibrationReconnectState().calibrationFile, reconnect.calibrationFile);
    QCOMPARE(cfg.calibrationReconnectState().enabled, reconnect.enabled);
    QVERIFY(userSweepApplied(cfg));

    // The bundle.
    QCOMPARE(QFileInfo(result.reportDirectory).absolutePath(), QDir(base).filePath("Z38Test/SIM0001"));
    const QDir run(result.reportDirectory);
    // Hidden files are listed too, so a temporary file left by the writer would push the count
    // past the five files of a bundle.
    const QStringList entries = run.entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(entries.size(), 5);
    QFile reportFile(run.filePath("report.json"));
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(reportFile.readAll()).object();
    QCOMPARE(report.value("schema").toString(), QStringLiteral("z38_test_report"));
    QCOMPARE(report.value("version").toInt(), 6);
    QCOMPARE(report.value("outcome").toString(), QStringLiteral("pass"));
    QFile source(run.filePath("mirel5_factory_reference.json"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Ties the saved source file to the hash in the result, so the bundle holds the very bytes the
    // reference curves were read from.
    QCOMPARE(
        QString::fromLatin1(QCryptographicHash::hash(source.readAll(), QCryptographicHash::Sha256).toHex()),
        result.reference.sourceSha256);
    const QString pdf = run.filePath(z38ReportPdfName(result));
    QVERIFY2(QFileInfo::exists(pdf), qPrintable(entries.join(',')));
    QFile csv(run.filePath("points.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // One heading line and 401 rows for each of the 10 items: 1 + 4010 = 4011 line ends, so the
    // last row is ended too.
    QCOMPARE(csv.readAll().count('\n'), 1 + 10 * 401);

    // The PDF renders; keep a copy of its page for a look.
    QVERIFY2(!QStandardPaths::findExecutable("pdftoppm").isEmpty(), "pdftoppm (poppler-utils) is missing");
    const QString out = TestPaths::grabFolder(QStringLiteral("production"));
    QCOMPARE(QProcess::execute("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", pdf,
                                            QDir(out).filePath("z38_report_page")}),
             0);
    QVERIFY(!QDir(out).entryList({"z38_report_page*.png"}).isEmpty());
}

void ProductionControllersTest::z38DefectiveStandardFails()
{
    Bench bench;
    QVERIFY(bench.start(true));
    // Only the Open state is spoiled, by -0.6 dB, so its two items must fail while Through/S21
    // passes. The limit of 0.4 dB below leaves 0.2 dB for noise and correction.
    QCOMPARE(bench.server->control("SET ecal.defect.state OPEN"), QByteArray("OK"));
    QCOMPARE(bench.server->control("SET ecal.defect.db -0.6"), QByteArray("OK"));
    QTemporaryDir files;
    Z38TestController controller(bench.cfg.get());
    QSignalSpy finished(&controller, &Z38TestController::finished);
    QVERIFY(controller.start(defaultZ38Tolerances(), files.path()));
    QVERIFY(waitForEnd(controller, finished));
    const Z38TestResult result = controller.result();
    QVERIFY2(result.error.isEmpty() && result.restoreError.isEmpty(),
             qPrintable(result.error + " / " + result.restoreError));
    QVERIFY2(result.outcome == 2 && result.items[2].outcome == 1, qPrintable(itemSummary(result)));
    QCOMPARE(result.items[4].outcome, 2); // Open/S11
    QCOMPARE(result.items[5].outcome, 2); // Open/S22
    QCOMPARE(result.items[2].outcome, 1); // Through/S21
    QVERIFY(result.items[4].maxDeviationDb > 0.4);
    // No calibration was active before: none is afterwards, and no rollback file was made.
    const auto status = onWorker(*bench.cfg, [](vna_device *d) {
        // Cleared to zero first. A status call that filled in nothing would leave active_type at 0
        // and fail the comparison with 8.
        vna_calibration_status s{};
        vna_get_calibration_status(d, &s);
        return s;
    });
    QCOMPARE(int(status.active_type), 8);
    // A run that fails on its measurements still writes its report.
    QVERIFY(!result.reportDirectory.isEmpty());
}

void ProductionControllersTest::z38CancelAtEveryPhaseEndsCancelled_data()
{
    using Ecal = ElectronicCalibrationController;
    // Each row uses one of the two triggers and sets the other to -1. The match is exact, so a
    // progress number changed in the controller has to be changed here too. The four standards lie
    // 18 apart: 20, 38, 56 and 74.
    QTest::addColumn<int>("percent");   // the test's own step, or -1
    QTest::addColumn<int>("ecalState"); // a state of the electronic calibration inside it, or -1
    QTest::newRow("saving state") << 1 << -1;
    QTest::newRow("test sweep") << 5 << -1;
    QTest::newRow("calibration start") << 8 << -1;
    QTest::newRow("calibration reading unit") << -1 << int(Ecal::ReadingCoefficients);
    QTest::newRow("calibration preparing") << -1 << int(Ecal::Preparing);
    QTest::newRow("calibration open") << -1 << int(Ecal::MeasuringOpen);
    QTest::newRow("calibration short") << -1 << int(Ecal::MeasuringShort);
    QTest::newRow("calibration load") << -1 << int(Ecal::MeasuringLoad);
    QTest::newRow("calibration through") << -1 << int(Ecal::MeasuringThrough);
    QTest::newRow("calibration activating") << -1 << int(Ecal::Activating);
    QTest::newRow("reference curves") << 14 << -1;
    QTest::newRow("warm-up through") << 16 << -1;
    QTest::newRow("through standard") << 20 << -1;
    QTest::newRow("open standard") << 38 << -1;
    QTest::newRow("short standard") << 56 << -1;
    QTest::newRow("load standard") << 74 << -1;
}

// The cancel lands as the run announces a step, of its own or of the electronic calibration
// inside it (the test thread is told at once): the run ends as a cancel, and every port of the
// unit is back at NONE whichever of them was switched when the cancel came.
void ProductionControllersTest::z38CancelAtEveryPhaseEndsCancelled()
{
    QFETCH(int, percent);
    QFETCH(int, ecalState);
    Bench bench;
    QVERIFY(bench.start(true));
    QTemporaryDir files;
    Z38TestController controller(bench.cfg.get());
    // Shared by both lambdas, which run on whichever thread emits the signal. exchange() lets just
    // the first match through, so the cancel is requested once even if a step is announced again.
    std::atomic_bool cancelled{false};
    // With a direct connection the cancel is requested before the emitting code goes on. A queued
    // one would arrive later, when the run might already be in another phase.
    connect(
        &controller, &Z38TestController::progressChanged, &controller,
        [&controller, &cancelled, percent](int reached, const QString &) {
            if (reached == percent && !cancelled.exchange(true))
                controller.requestCancel();
        },
        Qt::DirectConnection);
    connect(
        controller.calibrationController(), &ElectronicCalibrationController::stateChanged, &controller,
        [&controller, &cancelled, ecalState](ElectronicCalibrationController::State state, const QString &) {
            if (int(state) == ecalState && !cancelled.exchange(true))
                controller.requestCancel();
        },
        Qt::DirectConnection);
    QSignalSpy finished(&controller, &Z38TestController::finished);
    QVERIFY(controller.start(defaultZ38Tolerances(), files.path()));
    QVERIFY(waitForEnd(controller, finished));
    // Shows that the row's step really came up. Without it, a step that is never announced would
    // appear only as a wrong error text.
    QVERIFY(cancelled.load());
    const Z38TestResult result = controller.result();
    QCOMPARE(result.error, QStringLiteral("Z38 Test was cancelled"));
    QCOMPARE(result.restoreError, QString());
    QCOMPARE(result.outcome, int(TestOutcome::Cancelled));
    // The port states are read from the unit's own state file, so the check does not rely on what
    // the controller believes it has switched.
    QFile state(bench.unit->stateFilePath());
    QVERIFY(state.open(QIODevice::ReadOnly));
    const QJsonObject ports = QJsonDocument::fromJson(state.readAll()).object().value("ports").toObject();
    // An empty object would let the loop below pass without checking a single port.
    QVERIFY(!ports.isEmpty());
    for (auto it = ports.begin(); it != ports.end(); ++it)
        QVERIFY2(it.value().toString() == QLatin1String("NONE"),
                 qPrintable(it.key() + ": " + it.value().toString()));
    QVERIFY(userSweepApplied(*bench.cfg));
}

// A port of the unit that will not go back to NONE at the end is reported, and every other port
// still goes back to NONE.
void ProductionControllersTest::z38RestoreSwitchesEveryPortPastAFailingOne()
{
    // Declared before the bench, so it is destroyed after it and the folder of the refuse file
    // stays as long as the unit may read it.
    QTemporaryDir files;
    const QString refuseFile = files.filePath(QStringLiteral("refused"));
    Bench bench;
    // The unit gets the path of a file that does not exist yet, so nothing is refused until the
    // lambda below writes it.
    QVERIFY(bench.start(true, {QStringLiteral("--refuse-file"), refuseFile}));
    Z38TestController controller(bench.cfg.get());
    // Port 1 refuses NONE from the last standard on, after the calibration has used it.
    connect(
        &controller, &Z38TestController::progressChanged, &controller,
        [refuseFile](int reached, const QString &) {
            QFile file(refuseFile);
            // 74 is the load standard, the last one. Port 1 is still switched to LOAD, and only
            // the later return to NONE is refused, which is why LOAD is the state expected at the
            // end.
            if (reached == 74 && file.open(QIODevice::WriteOnly))
                file.write(":PORT 1 NONE\n");
        },
        Qt::DirectConnection);
    QSignalSpy finished(&controller, &Z38TestController::finished);
    QVERIFY(controller.start(defaultZ38Tolerances(), files.filePath(QStringLiteral("report"))));
    QVERIFY(waitForEnd(controller, finished));
    const Z38TestResult result = controller.result();
    QVERIFY2(result.restoreError.contains(QLatin1String("Command refused")), qPrintable(result.restoreError));
    QCOMPARE(result.outcome, int(TestOutcome::Error));
    QFile state(bench.unit->stateFilePath());
    QVERIFY(state.open(QIODevice::ReadOnly));
    const QJsonObject ports = QJsonDocument::fromJson(state.readAll()).object().value("ports").toObject();
    // At least one port besides the refusing one is needed to show that the restore goes on after
    // a failure.
    QVERIFY(ports.size() >= 2);
    for (auto it = ports.begin(); it != ports.end(); ++it)
        QVERIFY2(it.value().toString() == QLatin1String(it.key() == QLatin1String("1") ? "LOAD" : "NONE"),
                 qPrintable(it.key() + ": " + it.value().toString()));
}

// The operator reads which standard the unit switches to in the interface's language.
void ProductionControllersTest::z38ProgressNamesStandardsInInterfaceLanguage()
{
    Bench bench;
    QVERIFY(bench.start(true));
    // The translations are loaded before the language is selected.
    QVERIFY(loadInstalledLanguages());
    Utils::StyleHelper::setCurrentLanguage(chineseLanguage());
    QTemporaryDir files;
    Z38TestController controller(bench.cfg.get());
    QStringList switching;
    connect(
        &controller, &Z38TestController::progressChanged, &controller,
        [&controller, &switching](int reached, const QString &message) {
            // 20 and 38 are the through and open standards. Two names are enough, so the run is
            // cancelled at the second one to save the remaining sweeps.
            if (reached == 20 || reached == 38) {
                switching << message;
                if (reached == 38)
                    controller.requestCancel();
            }
        },
        Qt::DirectConnection);
    QSignalSpy finished(&controller, &Z38TestController::finished);
    QVERIFY(controller.start(defaultZ38Tolerances(), files.path()));
    QVERIFY(waitForEnd(controller, finished));
    // The language is reset before the comparison, because a failing QCOMPARE leaves the slot at
    // once and later tests compare English texts.
    restoreDefaultLook();
    QCOMPARE(switching, QStringList({QString::fromUtf8("正在切换Mirel5:直通"),
                                     QString::fromUtf8("正在切换Mirel5:开路")}));
}

void ProductionControllersTest::reportBundleRefusesLinksAndBadSerials()
{
    QTemporaryDir dir;
    Z38TestResult result;
    result.runId = QStringLiteral("0f1e2d3c-aaaa-bbbb-cccc-123456789abc");
    result.startedAt = QDateTime(QDate(2026, 12, 19), QTime(15, 4, 5), Qt::UTC);
    result.reportRoot = z38ReportRoot(dir.path());
    QString error;
    // An id that climbs out of the folder, one with a dot and an empty one. All are refused before
    // anything is created, as the empty directory below shows.
    for (const QString &uid : {QStringLiteral("../escape"), QStringLiteral("SIM.1"), QString()}) {
        result.deviceUid = uid;
        QVERIFY(!saveZ38TestReport(&result, &error));
        QCOMPARE(error, QStringLiteral("Z38 Test device or run identifier is invalid."));
    }
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // A link at Z38Test/<uid> would send the bundle elsewhere.
    QTemporaryDir elsewhere;
    QVERIFY(QDir().mkpath(result.reportRoot));
    // Only the report root exists so far; the link takes the place of the device folder that the
    // save would otherwise create.
    QVERIFY(QFile::link(elsewhere.path(), QDir(result.reportRoot).filePath("SIM0001")));
    result.deviceUid = QStringLiteral("SIM0001");
    QVERIFY(!saveZ38TestReport(&result, &error));
    QVERIFY2(error.startsWith(QLatin1String("Unable to create Z38 Test report directory: ")),
             qPrintable(error));
    QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // Removes the link itself, not the folder it points to, so the later saves can create a real
    // SIM0001 folder.
    QVERIFY(QFile::remove(QDir(result.reportRoot).filePath("SIM0001")));

    result.reportRoot.clear();
    QVERIFY(!saveZ38TestReport(&result, &error));
    QCOMPARE(error, QStringLiteral("Z38 Test report directory is empty."));

    // A report.json that cannot be written leaves the other four files in place.
    result.reportRoot = z38ReportRoot(dir.path());
    // The folder name joins the UTC start time and the run id: 2026-12-19 15:04:05 becomes
    // 20261219_150405_ followed by the id.
    const QString folder = QDir(result.reportRoot).filePath("SIM0001/20261219_150405_" + result.runId);
    // A folder named report.json blocks the file of that name. mkpath also creates the run folder
    // above it, so the save has to accept a folder that already exists.
    QVERIFY(QDir().mkpath(folder + "/report.json"));
    QVERIFY(!saveZ38TestReport(&result, &error));
    QVERIFY2(error.contains(QLatin1String("report.json")), qPrintable(error));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3); // no source bytes: no mirel5 file
    // reportDirectory is filled in only by a complete save, so callers can take an empty value as
    // no usable bundle.
    QVERIFY(result.reportDirectory.isEmpty());
    QVERIFY(QDir(folder + "/report.json").removeRecursively());
    // The same result can be saved again once the obstacle is gone, over the files left by the
    // failed attempt.
    QVERIFY2(saveZ38TestReport(&result, &error), qPrintable(error));
    QCOMPARE(result.reportDirectory, folder);
}

// Each file of the bundle that cannot be written fails the save with its own path: a link in its
// place is refused and left pointing where it did, a folder in its place gives the system's reason.
void ProductionControllersTest::reportFileThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<bool>("link");
    // Four parts, each with a folder and a link in its place, give eight rows. The factory
    // reference has no row, because a result without source bytes does not produce that file.
    for (const char *part : {"reference.json", "points.csv", "report.pdf", "report.json"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 folder").arg(part)))
            << QString::fromLatin1(part) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 link").arg(part))) << QString::fromLatin1(part) << true;
    }
}

void ProductionControllersTest::reportFileThatCannotBeWritten()
{
    QFETCH(QString, part);
    QFETCH(bool, link);
    QTemporaryDir dir;
    Z38TestResult result;
    result.deviceUid = QStringLiteral("SIM0001");
    result.runId = QStringLiteral("0f1e2d3c-aaaa-bbbb-cccc-123456789abc");
    result.startedAt = QDateTime(QDate(2026, 12, 19), QTime(15, 4, 5), Qt::UTC);
    result.reportRoot = z38ReportRoot(dir.path());
    const QString folder = QDir(result.reportRoot).filePath("SIM0001/20261219_150405_" + result.runId);
    QVERIFY(QDir().mkpath(folder));
    // The PDF's real name depends on the result, so the row only says report.pdf and the name is
    // worked out here.
    const QString path =
        QDir(folder).filePath(part == QLatin1String("report.pdf") ? z38ReportPdfName(result) : part);
    const QString outside = dir.filePath(QStringLiteral("outside"));
    if (link) {
        QFile target(outside);
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write("kept") == 4);
        target.close();
        QVERIFY(QFile::link(outside, path));
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    QString error;
    QVERIFY(!saveZ38TestReport(&result, &error));
    const QString opening = QStringLiteral("Unable to open %1 for writing: ").arg(path);
    QVERIFY2(error.startsWith(opening), qPrintable(error));
    // What follows the fixed opening is the reason alone. For a link it is the program's own text
    // and can be compared exactly; for a folder it comes from the system and may differ between
    // platforms, so it only has to be present and different.
    const QString reason = error.mid(opening.size());
    if (link) {
        QCOMPARE(reason, QStringLiteral("the target is a link"));
        QFile kept(outside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    } else {
        QVERIFY2(!reason.isEmpty() && reason != QLatin1String("the target is a link"), qPrintable(reason));
    }
    QVERIFY(result.reportDirectory.isEmpty());
}

void ProductionControllersTest::toleranceStoreRoundTrip()
{
    Z38ToleranceSet set = defaultZ38Tolerances();
    // One value is moved off its default, so a load that merely returned the defaults would not
    // match.
    set[3] = 0.25;
    QString error;
    QVERIFY2(saveZ38Tolerances(set, &error), qPrintable(error));
    Z38ToleranceSet loaded{};
    QVERIFY(loadZ38Tolerances(&loaded, &error));
    QCOMPARE(loaded, set);
    // Item 0 is Through/S11, the one named in the message. The load after the refusal still gives
    // 1.0 for it, so a rejected set leaves the stored one as it was.
    set[0] = -1.0;
    QVERIFY(!saveZ38Tolerances(set, &error));
    QCOMPARE(error, QStringLiteral("Through/S11 tolerance must be finite and non-negative"));
    QVERIFY(loadZ38Tolerances(&loaded, &error));
    QCOMPARE(loaded[0], 1.0);
    // Puts the defaults back, so the changed item 3 does not stay in the store.
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
}

// Expands to main(), which needs only the class declaration above; the slots defined below it are
// still part of the test.
QTEST_MAIN(ProductionControllersTest)
// A slot on the test thread that ends its controller (a window closing on "finished") must not
// take the program down: the thread cannot join itself.
void ProductionControllersTest::controllerEndedFromItsOwnThread_data()
{
    QTest::addColumn<bool>("z38");
    QTest::newRow("pcba") << false;
    QTest::newRow("z38") << true;
}

void ProductionControllersTest::controllerEndedFromItsOwnThread()
{
    QFETCH(bool, z38);
    Bench bench;
    QVERIFY(bench.start(false));
    // Both runs end early: the PCBA run on a bad Run readback, the Z38 run without a unit.
    QCOMPARE(bench.server->control("SET acquisition.run.reply ON"), QByteArray("OK"));
    // Carries the id of the thread on which the controller was deleted back to the test thread.
    std::promise<std::thread::id> ended;
    std::future<std::thread::id> endedOn = ended.get_future();
    ProductionTestController *controller = nullptr;
    if (z38)
        controller = new Z38TestController(bench.cfg.get());
    else
        controller = new Z38PcbaTestController(bench.cfg.get());
    // The direct connection makes the delete run on the thread that emits finished. A queued one
    // would move it elsewhere and miss the case under test.
    QObject::connect(
        controller, &ProductionTestController::finished, controller,
        [controller, &ended] {
            // The delete comes before set_value, so the waiting test goes on only after the
            // destructor has returned.
            delete controller;
            ended.set_value(std::this_thread::get_id());
        },
        Qt::DirectConnection);
    QString error;
    // The two controllers take different arguments in start(), so the base pointer is cast back
    // according to the same flag that chose the type.
    const bool started = z38 ? static_cast<Z38TestController *>(controller)
                                   ->start(defaultZ38Tolerances(), m_root.path(), &error)
                             : static_cast<Z38PcbaTestController *>(controller)->start(&error);
    QVERIFY2(started, qPrintable(error));
    // This wait blocks the test thread without handling Qt events, so the run has to reach its end
    // without help from this thread.
    QCOMPARE(endedOn.wait_for(std::chrono::milliseconds(WaitMs)), std::future_status::ready);
    // Proves the delete did not happen on the test thread, where it would have shown nothing about
    // a thread ending its own controller.
    QVERIFY(endedOn.get() != std::this_thread::get_id());
    // Unlike the wait above, this one handles events while it polls, so a release of the session
    // that arrives through the event loop is seen too.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.cfg->isExclusiveSessionActive(), WaitMs);
}

#include "tst_productioncontrollers.moc"
