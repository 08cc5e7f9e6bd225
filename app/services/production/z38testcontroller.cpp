/*
 * Runs the Z38 Test on a worker thread: it saves the analyser state, calibrates with the Mirel5
 * unit, measures that unit's THROUGH, OPEN, SHORT and LOAD states against reference curves, then
 * restores the device and writes the report. start() claims the run and launches workerMain(),
 * which calls run(); there a Run object carries the data from step to step, and its first error
 * makes the remaining test steps be skipped. Restore and report follow even then, in that order,
 * so that a restore failure gets into the report. The result passes between threads as copies made
 * under m_resultMutex, and each published copy is announced by resultChanged.
 */
#include "production/z38testcontroller.h"

#include "calibration/calkitdevice.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/electroniccalibrationunit.h"
#include "device/testdevicesteps.h"
#include "device/vnaasyncconfigurator.h"
#include "production/mirel5reference.h"
#include "production/productiontestsweep.h"
#include "production/z38evaluation.h"
#include "production/z38reportbundle.h"
#include "production/z38reportdocuments.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <chrono>

namespace {

using Cfg = VnaAsyncConfigurator;
using Clock = std::chrono::steady_clock;

// Gives the free functions here the translation context that the class's own tr() uses, so their
// texts are looked up in the same place.
QString tr(const char *text)
{
    return QCoreApplication::translate("Z38TestController", text);
}

Cfg::FreqSweepProfile z38Sweep()
{
    return productionTestSweep(401, 1000.0);
}

// The Z38 sweep over the range of `profile`: what the analyser must run once the calibration has
// narrowed the range to the unit's coefficients.
Cfg::FreqSweepProfile z38SweepOver(const Cfg::FreqSweepProfile &profile)
{
    // Only the range and the S parameters come from the given profile; every other setting stays
    // that of the Z38 sweep, so a comparison against this profile still notices if one of those
    // was changed.
    Cfg::FreqSweepProfile p = z38Sweep();
    p.startFreq = profile.startFreq;
    p.stopFreq = profile.stopFreq;
    p.sParams = profile.sParams;
    return p;
}

// The sleep does not watch the cancel flag, so a cancel is noticed only after it ends.
void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// What the test thread keeps beside the shared pre-test state.
struct Z38PreTestState
{
    PreTestState device;
    Cfg::CalibrationReconnectState reconnect;
    Cfg::CalibrationKitInfo kit;
    bool calibrationActive = false;
    quint32 calibrationType = 8;
    QString rollbackFile;
};

// Runs as a device worker job queued by Run::restore(). An active calibration is reloaded from the
// rollback file, otherwise calibration is reset and the earlier kit, if there was one, is put
// back. Problems are collected instead of ending the job, so de-embedding is still restored after
// a calibration failure. A changed connection is the exception: nothing is written then, because
// the saved state belongs to the earlier session.
RestoreResult restoreJob(vna_device *device, Cfg *cfg, const TestSessionBinding &binding,
                         const Z38PreTestState &state)
{
    RestoreResult result;
    if (!binding.isSessionBound()) {
        result.error = tr("The VNA connection changed during restore");
        return result;
    }
    QStringList problems;
    bool restored = false;
    if (state.calibrationActive) {
        quint32 type = 8;
        // A load that returns 0 is not enough: the type read back must equal the saved one, so a
        // file that loads as another type counts as a failed restore.
        if (device && cfg->loadCalibrationOnDevice(device, state.rollbackFile, &type) == 0 &&
            type == state.calibrationType)
            restored = true;
        else
            problems << lastErrorOr(device, tr("Original calibration restore or type verification failed"));
    } else if (device && vna_reset_calibration(device) == 0) {
        restored = true;
        if (!state.kit.kit.isEmpty()) {
            QString kitError;
            if (!restorePreviousCalKit(device, state.kit, &kitError)) {
                problems << kitError;
                restored = false;
            }
        }
    } else {
        problems << lastErrorOr(device, tr("Unable to restore the calibration-disabled state"));
    }
    result.calibrationRestored = restored;
    if (restored) {
        cfg->setCalibrationKitInfo(state.kit);
        if (!cfg->restoreCalibrationReconnectState(state.reconnect, binding.generation))
            problems << tr("Failed to restore the original calibration reconnect state");
    } else {
        // With the device's calibration unknown, the kit and reconnect state are emptied, so the
        // configurator does not go on holding a calibration that was not confirmed on the device.
        cfg->setCalibrationKitInfo(Cfg::CalibrationKitInfo());
        if (!cfg->restoreCalibrationReconnectState(Cfg::CalibrationReconnectState(), binding.generation))
            problems << tr("Unable to clear the untrusted calibration reconnect state");
    }
    const QString deembedding =
        TestDeviceJobs::restoreDeEmbedding(device, binding, state.device.capture.portExtension.enabled);
    if (!deembedding.isEmpty())
        problems << deembedding;
    // Empty texts would only add blank lines to the joined message.
    problems.removeAll(QString());
    result.error = problems.join(QLatin1Char('\n'));
    return result;
}

} // namespace

Z38TestController::Z38TestController(VnaAsyncConfigurator *configurator, QObject *parent)
    : ProductionTestController(configurator, parent),
      m_calibration(new ElectronicCalibrationController(configurator))
{
    // judgeCalibration() reads this text on the run's thread, so it is stored under the mutex that
    // also guards the result.
    connect(m_calibration, &ElectronicCalibrationController::failed, this, [this](const QString &text) {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_lastCalibrationFailure = text;
    });
}

Z38TestController::~Z38TestController()
{
    // The worker uses both this object and the calibration controller, so it must have ended
    // before either goes away. The calibration controller has no QObject parent and is deleted by
    // hand.
    cancelAndWait();
    delete m_calibration;
}

// The checks that need no claim come first, so a refusal there leaves the previous result and any
// current run untouched. Once the run is claimed, a fresh result with a new run id is published
// before the worker starts, because Run takes its working copy from result().
bool Z38TestController::start(const Z38ToleranceSet &tolerances, const QString &reportBase, QString *error)
{
    if (!m_configurator)
        return refuse(error, tr("VNA controller is unavailable"));
    QString invalid;
    if (!validateZ38Tolerances(tolerances, &invalid))
        return refuse(error, invalid);
    const QString uid = productionDeviceUid(m_configurator);
    if (uid.isEmpty())
        return refuse(error, tr("The connected VNA did not provide a device UID"));
    quint64 generation = 0;
    if (!claimRun(tr("Z38 Test is already running"), &generation, error))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        // A failure text left from an earlier run would otherwise be reported as the cause of this
        // one.
        m_lastCalibrationFailure.clear();
    }
    Z38TestResult result;
    result.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    result.deviceUid = uid;
    result.softwareVersion = productionSoftwareVersion();
    result.reportRoot = z38ReportRoot(reportBase);
    result.startedAt = QDateTime::currentDateTimeUtc();
    result.thresholds = tolerances;
    setResult(result);
    return launchRun([this, tolerances, generation] { workerMain(tolerances, generation); },
                     tr("Unable to start the Z38 Test worker"), error);
}

void Z38TestController::cancelAndWait()
{
    // The flag has to be set before the join, or the join would wait for the whole test to run its
    // course.
    m_cancel.store(true);
    if (joinWorker())
        m_calibration->abortAndWait();
}

Z38TestResult Z38TestController::result() const
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_result;
}

void Z38TestController::setResult(const Z38TestResult &result)
{
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_result = result;
    }
    // Emitted after the lock is released: a directly connected slot may call result(), which would
    // deadlock on the non-recursive mutex if it were still held here.
    emit resultChanged();
}

// Saves the last result again, for example after the report at the end of the run could not be
// written. It works on a copy and publishes that copy on success and on failure, so the stored
// reportDirectory and reportError match the latest attempt.
bool Z38TestController::saveReport(QString *error)
{
    if (m_running.load())
        return refuse(error, tr("Test is still running; the report cannot be saved yet"));
    Z38TestResult result = this->result();
    if (result.runId.isEmpty())
        return refuse(error, tr("No Z38 Test result is available to save"));
    result.reportError.clear();
    QString why;
    if (saveZ38TestReport(&result, &why)) {
        setResult(result);
        return true;
    }
    result.reportDirectory.clear();
    result.reportError = !why.isEmpty() ? why : tr("Unable to save the Z38 Test report to USB storage");
    setResult(result);
    return refuse(error, result.reportError);
}

// Last barrier of the thread, since an exception leaving it would terminate the program. run()
// catches what its test steps throw, so this handler serves exceptions from building Run, from the
// restore or from the report. The device state is then unconfirmed, which is why the outcome is
// Error with a restoreError, and the acquisition and exclusive session are given up here.
void Z38TestController::workerMain(Z38ToleranceSet tolerances, quint64 generation)
{
    try {
        run(tolerances, generation);
    } catch (...) {
        m_calibration->abortAndWait();
        Z38TestResult result = this->result();
        result.finishedAt = QDateTime::currentDateTimeUtc();
        result.outcome = int(TestOutcome::Error);
        result.error = tr("The Z38 Test worker encountered an unhandled exception");
        result.restoreError =
            tr("Unable to confirm that the device state was fully restored after the abort");
        setResult(result);
        m_configurator->releaseAcquisition();
        m_configurator->endExclusiveSession(false);
        // run() clears the flag before its closing signals, so the exchange keeps finished from
        // being emitted a second time if the exception came after that.
        if (m_running.exchange(false)) {
            emit runningChanged(false);
            emit finished();
        }
    }
}

// One Z38 run: the state saved before it, the calibration unit it reopens, the boundary frame it
// measures after and the first error. Each step runs only while there is no error.
struct Z38TestController::Run
{
    Run(Z38TestController &controller, const Z38ToleranceSet &tolerances, quint64 generation);

    bool ok() const { return error.isEmpty(); }
    // Only the first error is kept, because later ones are usually consequences of it.
    void fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
    }
    // The unit stops on the cancel flag with a text of its own; the run reports its cancel.
    void failUnit(const QString &why, const QString &fallback)
    {
        if (c.m_cancel.load())
            fail(tr("Z38 Test was cancelled"));
        else
            fail(!why.isEmpty() ? why : fallback);
    }

    void saveState();
    void saveRollbackCalibration();
    void applyTestSweep();
    void calibrate();
    void narrowToCoefficientRange();
    void loadReference();
    void reopenUnit();
    void takeBoundaryFrame();
    void warmUp();
    void measureStandards();
    void restore();
    void report();

    bool waitForCalibration(ElectronicCalibrationSession *snapshot);
    void judgeCalibration(bool timedOut);
    bool measureStandard(int index);
    void judgeItems(Z38Standard standard, const FrameQueryResult &frame);
    bool checkFrame(const FrameQueryResult &frame, QString *why);
    TestDeviceSteps::FrameCheck frameCheck()
    {
        return [this](const FrameQueryResult &frame, QString *why) { return checkFrame(frame, why); };
    }

    Z38TestController &c;
    Cfg *cfg;
    // Refers to the by-value parameter of workerMain(), which outlives this object.
    const Z38ToleranceSet &tolerances;
    const quint64 generation;
    // The run's working copy; others see its changes only when it is handed to setResult().
    Z38TestResult result;
    // Must stay declared before steps, which is constructed from it; members are initialised in
    // declaration order.
    const TestSessionBinding binding;
    TestDeviceSteps steps;
    Z38PreTestState state;
    ElectronicCalibrationUnit unit;
    // Set once the reopened unit has proved to be the right one; restore() resets the unit's ports
    // only then.
    bool unitOpen = false;
    int unitPorts = 0;
    QString error;
    // Starts as the full Z38 sweep and is replaced by the sweep in force after calibration; the
    // reference grid and the frame checks use that later range.
    Cfg::FreqSweepProfile profile = z38Sweep();
    ElectronicCalibrationSession snapshot;
    // Header of the frame from which the next Single sweep is waited for; moved forward after the
    // warmup and after each measured standard.
    TestFrameHeader boundary;
};

namespace {

TestDeviceSteps::Settings z38StepSettings(int singleSweepTimeoutMs)
{
    TestDeviceSteps::Settings settings;
    settings.context = "Z38TestController";
    settings.cancelledText = "Z38 Test was cancelled";
    settings.singleSweepTimeoutMs = singleSweepTimeoutMs;
    settings.readCalibrationStatus = true;
    return settings;
}

} // namespace

Z38TestController::Run::Run(Z38TestController &controller, const Z38ToleranceSet &runTolerances,
                            quint64 runGeneration)
    : c(controller), cfg(controller.m_configurator), tolerances(runTolerances), generation(runGeneration),
      result(controller.result()), binding{controller.m_configurator, runGeneration},
      steps(binding, &controller.m_cancel, z38StepSettings(controller.m_timings.singleSweepTimeoutMs))
{
}

void Z38TestController::Run::saveState()
{
    emit c.progressChanged(1, tr("Saving device state before the test"));
    if (!binding.isSessionBound()) {
        fail(tr("VNA is disconnected or its connection generation changed"));
        return;
    }
    // Read before the test changes anything, since the calibration later in the run replaces both.
    state.reconnect = cfg->calibrationReconnectState();
    state.kit = cfg->calibrationKitInfo();
    QString stepError;
    if (!steps.saveState(&state.device, &stepError)) {
        fail(stepError);
        return;
    }
    // A loaded or recovered calibration is as much the user's as one just measured:
    // any active type gets a rollback copy, not only a calibration in phase 4.
    state.calibrationType = state.device.capture.calibrationType;
    // Type 8 outside phase 4 is the one case treated as having no calibration. Type 5 in phase 2
    // is active, and so is type 8 in phase 4; both get a rollback file.
    state.calibrationActive = state.device.capture.calibrationPhase == 4 || state.calibrationType != 8;
}

void Z38TestController::Run::saveRollbackCalibration()
{
    if (!state.calibrationActive)
        return;
    const QString folder = sessionDirectoryPath();
    if (folder.isEmpty()) {
        fail(tr("Unable to create Z38 calibration rollback directory"));
        return;
    }
    // The run id in the name keeps the rollback files of different runs apart.
    state.rollbackFile =
        QDir(folder).absoluteFilePath(QStringLiteral("z38_rollback_%1.cal").arg(result.runId));
    const QString path = state.rollbackFile;
    Cfg *configurator = cfg;
    const TestSessionBinding session = binding;
    auto job = cfg->enqueueTask([configurator, session, path](vna_device *device) {
        return session.isSessionBound() && device && configurator->saveCalibrationOnDevice(device, path) == 0;
    });
    // get() blocks until the worker has run the job. The run stops if the job was refused or
    // failed, or if no file is on disk, because the calibration step would otherwise replace a
    // calibration that cannot be brought back.
    if (!job.second || !job.first.valid() || !job.first.get() || !QFileInfo::exists(path))
        fail(tr("Unable to save the active calibration before the test; the test was stopped"));
}

void Z38TestController::Run::applyTestSweep()
{
    emit c.progressChanged(5, tr("Disabling port extension and applying the Z38 Test sweep"));
    QString stepError;
    if (!disableDeEmbeddingAndApplySweep(steps, cfg, state.device, profile,
                                         tr("VNA did not apply the Z38 Test sweep settings"), &stepError))
        fail(stepError);
}

void Z38TestController::Run::calibrate()
{
    emit c.progressChanged(8, tr("Running Mirel5 two-port electronic calibration"));
    ElectronicCalibrationController *calibration = c.m_calibration;
    // Work left from an earlier calibration is ended and its session cleared first, so the
    // snapshots read below can only describe the calibration started here.
    calibration->abortAndWait();
    calibration->resetSession();
    if (!calibration->startCalibration(profile, ElectronicCalibrationController::TwoPort, QString(),
                                       generation)) {
        fail(tr("Unable to start Mirel5 two-port electronic calibration"));
        return;
    }
    const bool timedOut = waitForCalibration(&snapshot);
    // A cancel or a lost connection also ends the wait, so both are ruled out before the
    // calibration itself is judged; otherwise they would be reported as a calibration failure.
    if (c.m_cancel.load()) {
        calibration->abortAndWait();
        fail(tr("Z38 Test was cancelled"));
    } else if (!binding.isSessionBound()) {
        calibration->abortAndWait();
        fail(tr("The VNA connection changed during electronic calibration"));
    } else {
        judgeCalibration(timedOut);
    }
}

// Drives the calibration to its activation; returns whether it ran out of time.
bool Z38TestController::Run::waitForCalibration(ElectronicCalibrationSession *session)
{
    ElectronicCalibrationController *calibration = c.m_calibration;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(c.m_timings.calibrationTimeoutMs);
    bool activationRequested = false;
    bool usable = false;
    while (true) {
        if (c.m_cancel.load() || !binding.isSessionBound() || Clock::now() >= deadline)
            break;
        usable = calibration->snapshotState(session);
        if (usable && session->activatedOnDevice && !session->activeCalibrationFile.isEmpty())
            break;
        // Activation is requested once, when the measurements are complete and the controller is
        // idle. The loop then goes straight back to the checks without sleeping.
        if (!activationRequested && !calibration->isBusy() && calibration->isSoltMeasurementComplete()) {
            calibration->activateCalibration();
            activationRequested = true;
            continue;
        }
        // Idle without being ready for activation means no further progress will come, so the wait
        // ends now instead of using up the timeout.
        if (!calibration->isBusy() && !calibration->isReadyForActivation())
            break;
        sleepMs(50);
    }
    return Clock::now() >= deadline;
}

// Accepts the calibration only if a fresh snapshot shows it active on the device, with type 5,
// made on this run's connection and with its file on disk. This is tested before timedOut, so a
// calibration that completes just as the deadline passes still counts. Otherwise a timeout is
// named first, then the controller's own failure text, then a general message.
void Z38TestController::Run::judgeCalibration(bool timedOut)
{
    const bool usable = c.m_calibration->snapshotState(&snapshot);
    const bool ok = usable && snapshot.activatedOnDevice && snapshot.calibrationType == 5 &&
                    snapshot.connectionGeneration == generation &&
                    !snapshot.activeCalibrationFile.isEmpty() &&
                    QFileInfo::exists(snapshot.activeCalibrationFile);
    if (ok)
        return;
    c.m_calibration->abortAndWait();
    QString failure;
    {
        std::lock_guard<std::mutex> lock(c.m_resultMutex);
        failure = c.m_lastCalibrationFailure;
    }
    if (timedOut)
        fail(tr("Mirel5 electronic calibration timed out"));
    else if (!failure.isEmpty())
        fail(tr("Mirel5 electronic calibration failed: %1").arg(failure));
    else
        fail(tr("Mirel5 calibration did not finish activation or save the calibration file; "
                "check calibration status"));
}

void Z38TestController::Run::narrowToCoefficientRange()
{
    result.calibrationFile = snapshot.activeCalibrationFile;
    result.ecalSerialNumber = snapshot.coefficients.serialNumber;
    double start = 0.0;
    double stop = 0.0;
    if (!commonCoefficientRange(snapshot.coefficients, &start, &stop)) {
        fail(tr("Mirel5 FACTORY coefficients have no usable common frequency range"));
        return;
    }
    result.ecalCoefficientStartHz = start;
    result.ecalCoefficientStopHz = stop;
    // The calibration may have narrowed the sweep, so the range is taken from what the analyser
    // now runs. If the calibration moved the stop frequency from 9 GHz to 8.5 GHz, for example,
    // profile and the result both carry 8.5 GHz from here on.
    const Cfg::AppliedConfig applied = cfg->appliedConfig();
    if (applied.mode == Cfg::Mode::FreqSweep &&
        applied.profile.userType() == qMetaTypeId<Cfg::FreqSweepProfile>())
        profile = applied.profile.value<Cfg::FreqSweepProfile>();
    result.startHz = profile.startFreq;
    result.stopHz = profile.stopFreq;
    // Guards the settings other than the range: the applied sweep must still be the Z38 sweep,
    // merely over the narrowed range.
    if (!productionTestSweepApplied(cfg->appliedConfig(), z38SweepOver(profile)))
        fail(tr("Post-Mirel5 sweep settings do not match the Z38 Test intersection range"));
}

void Z38TestController::Run::loadReference()
{
    emit c.progressChanged(14, tr("Generating Mirel5 FACTORY reference curves"));
    QString why;
    // The curves come from the coefficients and port mapping of this very calibration, on a grid
    // over the narrowed range.
    if (!loadMirel5FactoryReference(
            snapshot.coefficients, snapshot.portMapping.vna1, snapshot.portMapping.vna2,
            z38FrequencyGrid(profile.startFreq, profile.stopFreq), &result.reference, &why)) {
        fail(why);
        return;
    }
    result.reference.readAt = snapshot.measuredAt;
    // Published before anything is measured, so the reference curves can already be shown while
    // the standards run.
    c.setResult(result);
}

// The unit the calibration used, opened again for the standards; it must be the same one.
void Z38TestController::Run::reopenUnit()
{
    unitPorts = snapshot.coefficients.portCount;
    unit.setStopFlag(&c.m_cancel);
    ElectronicCalibrationUnitInfo info;
    QString why;
    // Serial number and port count must both match, since the reference curves belong to one
    // particular unit. On a mismatch without an error text, the fallback message below is used.
    if (unit.open(snapshot.portName, &why) && unit.queryInfo(&info, &why) &&
        info.serialNumber == result.ecalSerialNumber && info.portCount == snapshot.coefficients.portCount) {
        unitOpen = true;
        return;
    }
    unit.close();
    failUnit(why, tr("The reopened electronic calibration unit is not the same Mirel5 used for "
                     "this calibration"));
}

void Z38TestController::Run::takeBoundaryFrame()
{
    QString stepError;
    if (!steps.takeBoundaryFrame(&boundary, &stepError))
        fail(stepError);
}

void Z38TestController::Run::warmUp()
{
    emit c.progressChanged(16, tr("Warming up and establishing the Single frame boundary"));
    QString why;
    // The warmup sweep is taken on THROUGH and its values are not judged; its header becomes the
    // boundary for the first standard.
    if (!unit.setPortState(snapshot.portMapping.vna1, QStringLiteral("THROUGH"), snapshot.portMapping.vna2,
                           &why)) {
        failUnit(why, QString());
        return;
    }
    sleepMs(c.m_timings.settleMs);
    FrameQueryResult frame;
    QString stepError;
    if (steps.waitForSingleSweepFrame(boundary, nullptr, frameCheck(), &frame, &stepError))
        boundary = frame.header;
    else
        fail(tr("Single warmup failed: %1").arg(stepError));
}

// A frame of the test's range; its warnings join the result's, a rejected one is kept for the report.
bool Z38TestController::Run::checkFrame(const FrameQueryResult &frame, QString *why)
{
    RejectedFrameRecord record;
    // Passed to the sweep wait through frameCheck(). A rejected frame is recorded, and the next
    // accepted one clears the record, so lastRejectedFrame stays filled only if no good frame
    // followed.
    if (!validateZ38Frame(profile.startFreq, profile.stopFreq, profile.sParams, frame, &record, why)) {
        result.lastRejectedFrame = record;
        return false;
    }
    result.lastRejectedFrame = RejectedFrameRecord();
    // Each standard may raise the same warning, so a text is added only once.
    for (const QString &warning : record.warnings)
        if (!result.warnings.contains(warning))
            result.warnings.append(warning);
    return true;
}

void Z38TestController::Run::measureStandards()
{
    // The error is tested as well as the return value, because measureStandard() returns true even
    // when judgeItems() has recorded an error. It also makes the loop do nothing if an earlier
    // step failed.
    for (int index = 0; index < 4 && error.isEmpty(); ++index)
        if (!measureStandard(index))
            break;
}

// Switches the unit to one standard, measures one Single sweep and judges its items; false ends the walk.
bool Z38TestController::Run::measureStandard(int index)
{
    static const char *const standardStates[4] = {"THROUGH", "OPEN", "SHORT", "LOAD"};
    if (c.m_cancel.load()) {
        fail(tr("Z38 Test was cancelled"));
        return false;
    }
    const int p1 = snapshot.portMapping.vna1;
    const int p2 = snapshot.portMapping.vna2;
    const Z38Standard standard = Z38Standard(index);
    // Indexes 0 to 3 give 20, 38, 56 and 74 percent, which leaves room below the 94 of the
    // restore.
    emit c.progressChanged(
        20 + 18 * index, tr("Switching Mirel5: %1").arg(tr(z38StandardName(standard).toUtf8().constData())));
    QString why;
    bool switched = false;
    // THROUGH joins the two ports in one command. The other standards are set on each port
    // separately, with 0 as the peer, and the second port is switched only if the first one
    // succeeded.
    if (standard == Z38Standard::Through)
        switched = unit.setPortState(p1, QStringLiteral("THROUGH"), p2, &why);
    else
        switched = unit.setPortState(p1, QLatin1String(standardStates[index]), 0, &why) &&
                   unit.setPortState(p2, QLatin1String(standardStates[index]), 0, &why);
    if (!switched) {
        failUnit(why, tr("Mirel5 state switch or readback failed"));
        return false;
    }
    sleepMs(c.m_timings.settleMs);
    // The cancel flag and the connection are checked again, as either may have changed while the
    // unit was switching and settling.
    if (c.m_cancel.load()) {
        fail(tr("Z38 Test was cancelled"));
        return false;
    }
    if (!binding.isSessionBound()) {
        fail(tr("The VNA connection changed during the test"));
        return false;
    }
    FrameQueryResult frame;
    QString stepError;
    if (!steps.waitForSingleSweepFrame(boundary, &boundary, frameCheck(), &frame, &stepError)) {
        fail(stepError);
        return false;
    }
    // The next standard must wait from this frame on, so that a sweep taken with the previous
    // standard is not judged for it.
    boundary.physicalSweep = frame.header.physicalSweep;
    boundary.sequence = frame.header.sequence;
    boundary.controlGeneration = frame.header.controlGeneration;
    judgeItems(standard, frame);
    c.setResult(result);
    return true;
}

void Z38TestController::Run::judgeItems(Z38Standard standard, const FrameQueryResult &frame)
{
    static const QStringList names{QStringLiteral("S11"), QStringLiteral("S21"), QStringLiteral("S12"),
                                   QStringLiteral("S22")};
    // One sweep serves all items of its standard. The index i ties an item to its reference curve,
    // its tolerance and its place in the result, so these must keep the same order.
    for (int i = 0; i < Z38ItemCount; ++i) {
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        if (item.standard != standard)
            continue;
        // The position in names is the index into frame.sParameters, so S12 reads slot 2; the list
        // must follow the frame's order.
        const int slot = names.indexOf(item.sParameter);
        if (slot < 0) {
            fail(tr("Z38 Test item contains an unknown S parameter"));
            return;
        }
        result.items[size_t(i)] = evaluateZ38TestItem(
            frame.frequencies, frame.sParameters[size_t(slot)], result.reference.curves[size_t(i)],
            result.reference.frequenciesHz, tolerances[size_t(i)], frame.header.physicalSweep);
        // An Error outcome means the item could not be evaluated and stops the run; any other
        // outcome, a failed limit included, lets the test go on.
        if (result.items[size_t(i)].outcome == int(TestOutcome::Error)) {
            fail(result.items[size_t(i)].error);
            return;
        }
    }
}

// The unit back to no standard, the device state and calibration back to what they were.
void Z38TestController::Run::restore()
{
    emit c.progressChanged(94, tr("Restoring device state from before the test"));
    QString restoreError;
    // The calibration controller must be idle before the unit and the device are written to, or
    // the two could interfere.
    c.m_calibration->abortAndWait();
    if (unitOpen) {
        // Every port goes back to NONE whatever stopped the run, a cancel or a port that fails
        // to switch included.
        unit.setStopFlag(nullptr);
        QString why;
        if (!unit.resetPorts(unitPorts, &why))
            TestDeviceSteps::addProblem(&restoreError, why);
        unit.close();
    }
    Cfg *configurator = cfg;
    const TestSessionBinding session = binding;
    // The job gets its own copies, so it does not depend on this Run object while it is on the
    // worker thread.
    const Z38PreTestState saved = state;
    steps.restoreDeviceWrites(state.device, &restoreError, [configurator, session, saved]() {
        auto job = configurator->enqueueTask([configurator, session, saved](vna_device *device) {
            return restoreJob(device, configurator, session, saved);
        });
        if (!job.second || !job.first.valid())
            return tr("VNA worker queue rejected the state restoration operation");
        return job.first.get().error;
    });
    steps.releaseAndEndSession(state.device, &restoreError);
    // The file is deleted only after a restore without problems; otherwise it stays as the
    // remaining copy of the user's calibration.
    if (state.calibrationActive && restoreError.isEmpty() && !state.rollbackFile.isEmpty())
        QFile::remove(state.rollbackFile);
    result.restoreError = restoreError;
}

void Z38TestController::Run::report()
{
    result.finishedAt = QDateTime::currentDateTimeUtc();
    if (!error.isEmpty()) {
        result.error = error;
        // Any error counts as Cancelled once the cancel flag is set. A cancel that comes after the
        // last standard leaves the error empty, and the measured items still decide.
        result.outcome = int(c.m_cancel.load() ? TestOutcome::Cancelled : TestOutcome::Error);
    } else {
        result.outcome = overallZ38Outcome(result.items);
    }
    // Overrides even a pass, because the analyser may not be as the user left it.
    if (!result.restoreError.isEmpty())
        result.outcome = int(TestOutcome::Error);
    result.reportError.clear();
    QString reportWhy;
    if (!saveZ38TestReport(&result, &reportWhy)) {
        result.reportDirectory.clear();
        result.reportError =
            !reportWhy.isEmpty() ? reportWhy : tr("Unable to save the Z38 Test report to USB storage");
    }
    // Published whether or not the save worked; a failed save shows in reportError and leaves the
    // test's outcome alone.
    c.setResult(result);
}

void Z38TestController::run(const Z38ToleranceSet &tolerances, quint64 generation)
{
    Run run(*this, tolerances, generation);
    try {
        run.saveState();
        if (run.ok())
            run.saveRollbackCalibration();
        if (run.ok())
            run.applyTestSweep();
        if (run.ok())
            run.calibrate();
        if (run.ok())
            run.narrowToCoefficientRange();
        if (run.ok())
            run.loadReference();
        if (run.ok())
            run.reopenUnit();
        if (run.ok())
            run.takeBoundaryFrame();
        if (run.ok())
            run.warmUp();
        // Needs no ok() test, as its loop checks the error before each standard.
        run.measureStandards();
    } catch (...) {
        // The exception becomes an ordinary error, so the restore and the report below still run.
        run.fail(tr("Z38 Test command failed"));
    }

    run.restore();
    run.report();
    // Cleared before the signals, so a slot that reacts to them by calling saveReport() is not
    // refused as still running.
    m_running.store(false);
    emit runningChanged(false);
    emit progressChanged(100, tr("Z38 Test ended"));
    emit finished();
}
