/*
 * Decides whether a connected instrument may be inspected, starts the run on a worker thread and
 * carries the operator's answers to it. start() claims the running flag, checks device and
 * calibration, takes the exclusive session, publishes a fresh result and only then launches the
 * worker. The worker arms a question, emits it as a signal and blocks on a condition variable
 * until confirmConnectionStep(), retestStage() or ignoreStageLimit() answers, or a cancel ends the
 * wait. stepLock guards those answers and resultLock guards the published result. The free
 * functions build operator texts and result bookkeeping.
 */
#include "rq14/rq14inspectioncontroller.h"

#include "calibration/defaultcalibration.h"
#include "rq14/rq14inspectionreportwriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QThread>
#include <QUuid>
#include <chrono>

using Rq14Inspection::InspectionStageId;
using Cfg = VnaAsyncConfigurator;

namespace {

QString trController(const char *text)
{
    return QCoreApplication::translate("Rq14InspectionController", text);
}

QString trInspection(const char *text)
{
    return QCoreApplication::translate("Rq14Inspection", text);
}

// The length is capped at the array size, so a field that fills its array without a terminating
// zero is still read within bounds. Padding spaces are trimmed, which lets the later comparisons
// and empty checks work on the bare text.
QString fixedField(const char *text, size_t size)
{
    return QString::fromLatin1(text, int(qstrnlen(text, uint(size)))).trimmed();
}

// Tells whether a capture carries a usable place in a plan. With stageCount 3 the indexes 0 to 2
// pass and 3 fails; a stageCount of 0 fails for every index.
bool validStagePosition(const InspectionCapture &capture)
{
    return capture.stageCount >= 1 && capture.stageIndex >= 0 && capture.stageIndex < capture.stageCount;
}

} // namespace

// The checks run from connection to calibration to occupancy and the first failure is returned, so
// the operator sees the most basic cause. An instrument that is both disconnected and uncalibrated
// is reported as not connected.
InspectionStartCheck checkInspectionStartState(const InspectionStartState &state)
{
    auto refuse = [](const char *text) { return InspectionStartCheck{false, trInspection(text)}; };
    if (!state.connected)
        return refuse("VNA is not connected");
    if (state.model.trimmed().compare(QLatin1String("RQ-14"), Qt::CaseInsensitive) != 0)
        return refuse("Inspection is supported only for RQ-14");
    if (state.serial.trimmed().isEmpty())
        return refuse("The RQ-14 device serial number is unavailable");
    // Generation 0 is refused on its own; otherwise a connection and a calibration both at 0 would
    // compare as equal and pass.
    if (state.connectionGeneration == 0 || state.calibrationGeneration != state.connectionGeneration)
        return refuse("FactoryCal does not belong to the current device connection");
    if (!state.calibrationPresent || state.calibrationType != int(Cfg::CalibrationType::SOLT_12))
        return refuse("Two-port FactoryCal is not active");
    if (!state.defaultCalibration || state.isolationSource != 1)
        return refuse("The active calibration is not the FactoryCal calibration");
    // Both serials are trimmed before the comparison, and the one from the instrument is known to
    // be non-empty here, so an empty calibration identity cannot match it.
    if (!state.identityValid || state.factoryCalIdentity.trimmed() != state.serial.trimmed())
        return refuse("FactoryCal device identity does not match the current device");
    if (state.deviceHeld)
        return InspectionStartCheck{
            false, trController(
                       "The device is occupied by another calibration, inspection, or parameter operation")};
    return InspectionStartCheck{true, QString()};
}

// Gathers the values through separate configurator calls, so the device can become occupied after
// this returns. start() therefore still has to win beginExclusiveSession() before it touches the
// instrument.
InspectionStartState inspectionStartStateOf(const VnaAsyncConfigurator &configurator)
{
    const vna_device_info info = configurator.currentDeviceInfo();
    const Cfg::CalibrationState calibration = configurator.calibrationState();
    const Cfg::CalibrationReconnectState reconnect = configurator.calibrationReconnectState();
    InspectionStartState state;
    state.connected = configurator.isConnected();
    state.model = fixedField(info.model, sizeof info.model);
    state.serial = fixedField(info.serial, sizeof info.serial);
    state.connectionGeneration = configurator.currentConnectionGeneration();
    state.calibrationGeneration = calibration.connectionGeneration;
    state.calibrationPresent = isCalibrationTypeSet(calibration.type);
    state.calibrationType = qint32(calibration.type);
    state.defaultCalibration = calibration.defaultCalibration;
    state.isolationSource = calibration.isolationSource;
    state.identityValid = reconnect.enabled;
    state.factoryCalIdentity = reconnect.deviceSerial;
    state.deviceHeld = configurator.isDeviceOperationActive() || configurator.isCalibrationBusy();
    return state;
}

bool isCalibrationTypeSet(Cfg::CalibrationType type)
{
    return type != Cfg::CalibrationType::Last;
}

bool isFactoryTwoPortCalibration(const Cfg::CalibrationState &state)
{
    return isCalibrationTypeSet(state.type) && state.type == Cfg::CalibrationType::SOLT_12 &&
           state.defaultCalibration && state.isolationSource == 1;
}

// Lists each failing metric and S-parameter pair once, in the order of the metrics: two failing
// results for the same pair give a single item. Without a failing metric the message falls back to
// a general text instead of an empty list.
QString stageLimitMessage(InspectionStageId stage, const QVector<InspectionMetricResult> &metrics)
{
    QStringList items;
    for (const InspectionMetricResult &metric : metrics) {
        if (metric.outcome != TestOutcome::Fail)
            continue;
        const QString item = QStringLiteral("%1 %2").arg(inspectionMetricDisplayName(metric.metric),
                                                         sParameterName(metric.parameter));
        if (!items.contains(item))
            items.append(item);
    }
    const QString summary =
        items.isEmpty() ? trController("Data exceeded the limit") : items.join(QStringLiteral(", "));
    return trController("%1 stage metrics exceeded the limit: %2.")
        .arg(inspectionStageDisplayName(stage), summary);
}

// Looks for a port whose fixture should have changed but whose reflection trace hardly did, which
// suggests the operator left the old standard in place. A port that keeps its fixture is skipped,
// because a near-identical trace is expected there.
QStringList connectionChangeSuspects(const InspectionStagePlanEntry &entry, const InspectionCapture &previous,
                                     const InspectionCapture &current)
{
    bool port1Changed = false;
    bool port2Changed = false;
    if (validStagePosition(previous)) {
        port1Changed = previous.port1Fixture != entry.port1Fixture;
        port2Changed = previous.port2Fixture != entry.port2Fixture;
    } else {
        // Without a usable position in the previous capture, the plan's bit mask decides: bit 0 is
        // Port 1 and bit 1 is Port 2, so a value of 2 checks S22 alone.
        port1Changed = (entry.changedPorts & 1) != 0;
        port2Changed = (entry.changedPorts & 2) != 0;
    }
    QStringList suspects;
    if (port1Changed &&
        tracesNearlyIdentical(captureTrace(previous, SParamS11), captureTrace(current, SParamS11), 0.01))
        suspects.append(QStringLiteral("S11"));
    if (port2Changed &&
        tracesNearlyIdentical(captureTrace(previous, SParamS22), captureTrace(current, SParamS22), 0.01))
        suspects.append(QStringLiteral("S22"));
    return suspects;
}

QString portConnectionInstruction(int port, InspectionFixture fixture)
{
    if (fixture == InspectionFixture::Unterminated)
        return trController("Port %1: unterminated; do not connect any load, standard, or cable").arg(port);
    return trController("Connect %2 to Port %1 and tighten the connection.")
        .arg(QString::number(port), inspectionFixtureDisplayName(fixture));
}

// The two texts may or may not already end in a full stop: portConnectionInstruction() gives an
// unterminated port none and a fixture one. Adding it only where it is missing keeps the joined
// instruction from running together or doubling the stop.
QString composeConnectionInstructions(const QString &port1, const QString &port2)
{
    // Each port's text becomes a sentence of its own, in the full stop of its language.
    auto sentence = [](QString text) {
        text = text.trimmed();
        if (text.isEmpty())
            return text;
        const QChar last = text.at(text.size() - 1);
        if (last == QLatin1Char('.') || last == QChar(0x3002))
            return text;
        // The last character picks the stop: from U+2E80 upwards, where the East Asian scripts
        // begin, the ideographic stop U+3002 is added, below it a plain one. A text ending in
        // "cable" ends in 0x65 and gets ".".
        return text + (last.unicode() >= 0x2e80 ? QString(QChar(0x3002)) : QStringLiteral("."));
    };
    return trController("%1 %2 Then confirm.").arg(sentence(port1), sentence(port2));
}

// A stage counts once however often it is completed, so the size comparison stays meaningful. With
// a plan of 4, completing the fourth distinct stage sets inspectionComplete; an empty plan never
// does, although 0 equals 0.
void addCompletedStage(InspectionResult &result, const QVector<InspectionStagePlanEntry> &plan,
                       InspectionStageId stage)
{
    if (!result.completedStages.contains(stage))
        result.completedStages.append(stage);
    result.stageCount = plan.size();
    result.inspectionComplete = result.stageCount > 0 && result.completedStages.size() == result.stageCount;
}

// Blank lines are dropped, so callers can pass an error text without testing it first. The engine
// relies on this: its restore errors stay empty, meaning success, when a step has nothing to
// report.
void appendMessageLine(QString &text, const QString &line)
{
    if (line.trimmed().isEmpty())
        return;
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    text += line;
}

Rq14InspectionController::Rq14InspectionController(VnaAsyncConfigurator *configurator, QObject *parent)
    : QObject(parent), m_configurator(configurator)
{
    // The worker emits signals that carry a stage id, and a queued delivery to another thread
    // needs the type registered under its qualified name. The static local does this once per
    // process.
    static const int registered = qRegisterMetaType<InspectionStageId>("Rq14Inspection::InspectionStageId");
    Q_UNUSED(registered)
}

// The worker uses this object's members until it ends, so it has to be stopped and joined before
// they are destroyed. Setting the flag first makes the woken wait end as a cancel.
Rq14InspectionController::~Rq14InspectionController()
{
    cancelRequested = true;
    clearAnswers();
    joinWorker();
}

// Drops pending questions and given answers, then wakes the worker. Taking stepLock also closes a
// gap: a waiter holds it from its cancel test until it sleeps, so a flag set before this call is
// seen or followed by the wake-up.
void Rq14InspectionController::clearAnswers()
{
    {
        std::scoped_lock lock(stepLock);
        stepPending = false;
        stepConfirmed = false;
        limitDecisionPending = false;
        limitDecision = StageLimitDecision::None;
    }
    stepChanged.notify_all();
}

void Rq14InspectionController::joinWorker()
{
    // A thread cannot wait for its own end, so a call made on the worker itself returns at once.
    if (worker && QThread::currentThread() != worker.get())
        worker->wait();
}

void Rq14InspectionController::requestCancel()
{
    // The flag must be set before the answers are cleared; otherwise the worker could wake, find
    // neither an answer nor a cancel, and sleep for another slice.
    cancelRequested = true;
    clearAnswers();
}

void Rq14InspectionController::cancelAndWait()
{
    requestCancel();
    joinWorker();
}

void Rq14InspectionController::confirmConnectionStep()
{
    {
        std::scoped_lock lock(stepLock);
        // Only an armed step takes a confirmation, and the first one disarms it. A second click is
        // dropped here and cannot confirm the following connection in advance.
        if (!running.load() || !stepPending)
            return;
        stepPending = false;
        stepConfirmed = true;
    }
    stepChanged.notify_all();
}

void Rq14InspectionController::retestStage()
{
    {
        std::scoped_lock lock(stepLock);
        // The first answer wins: it clears the pending flag, so a later retest or ignore for the
        // same limit has no effect.
        if (!running.load() || !limitDecisionPending)
            return;
        limitDecision = StageLimitDecision::Retest;
        limitDecisionPending = false;
    }
    stepChanged.notify_all();
}

void Rq14InspectionController::ignoreStageLimit()
{
    {
        std::scoped_lock lock(stepLock);
        if (!running.load() || !limitDecisionPending)
            return;
        limitDecision = StageLimitDecision::Ignore;
        limitDecisionPending = false;
    }
    stepChanged.notify_all();
}

InspectionResult Rq14InspectionController::result() const
{
    std::scoped_lock lock(resultLock);
    return m_result;
}

void Rq14InspectionController::setResult(const InspectionResult &result)
{
    {
        std::scoped_lock lock(resultLock);
        m_result = result;
    }
    // Emitted after the lock is released. A directly connected slot that calls result() would
    // otherwise lock the same non-recursive mutex again and hang.
    emit resultChanged();
}

// Has to run before the request is emitted. A confirmation that arrives while stepPending is still
// false is discarded, and the worker would then wait for an answer already given.
void Rq14InspectionController::armConnectionStep()
{
    std::scoped_lock lock(stepLock);
    stepPending = true;
    stepConfirmed = false;
}

// stageRequested carries the caller's title and instructions in each mode. For the dual mechanical
// kit, connectionStepRequested instead takes its title and text from the connection kind; the
// other modes pass the caller's texts through.
void Rq14InspectionController::requestConnectionStep(int step, int total, InspectionStageId stage,
                                                     const QString &title, const QString &instructions,
                                                     InspectionMode mode, InspectionConnectionKind kind)
{
    emit stageRequested(step, total, stage, title, instructions);
    if (mode != InspectionMode::DualMechanicalKit) {
        emit connectionStepRequested(step, total, title, instructions);
        return;
    }
    QString text;
    switch (kind) {
    case InspectionConnectionKind::LoadPair:
        text = trController("Connect a Load to Port 1 and Port 2, tighten both connections, and confirm.");
        break;
    case InspectionConnectionKind::ShortPair:
        text = trController(
            "Remove the Load, connect a Short to Port 1 and Port 2, tighten both connections, and confirm.");
        break;
    case InspectionConnectionKind::OpenPair:
        text = trController(
            "Remove the Short, connect an Open to Port 1 and Port 2, tighten both connections, and confirm.");
        break;
    case InspectionConnectionKind::ThroughCable:
        text = trController("Remove the Open, connect the same phase-stable cable or Through path used by "
                            "FactoryCal, tighten the connections, and confirm.");
        break;
    }
    emit connectionStepRequested(step, total, connectionKindDisplayName(kind), text);
}

// Blocks the worker until the step is confirmed or the run is cancelled; there is no time limit.
// The lock is released while waiting, and the loop tests the flag again, so a spurious wake-up or
// an elapsed slice does not count as an answer.
bool Rq14InspectionController::waitForConnectionStep()
{
    std::unique_lock lock(stepLock);
    const auto slice = std::chrono::milliseconds(m_timings.answerSliceMs);
    if (!cancelRequested.load()) {
        while (!stepConfirmed) {
            stepChanged.wait_for(lock, slice);
            if (cancelRequested.load())
                break;
        }
    }
    stepPending = false;
    // Cancel outranks a confirmation that arrived at the same moment.
    return stepConfirmed && !cancelRequested.load();
}

void Rq14InspectionController::armStageLimitDecision()
{
    std::scoped_lock lock(stepLock);
    limitDecisionPending = true;
    limitDecision = StageLimitDecision::None;
}

StageLimitDecision Rq14InspectionController::waitForStageLimitDecision()
{
    std::unique_lock lock(stepLock);
    const auto slice = std::chrono::milliseconds(m_timings.answerSliceMs);
    if (!cancelRequested.load()) {
        while (limitDecision == StageLimitDecision::None) {
            stepChanged.wait_for(lock, slice);
            if (cancelRequested.load())
                break;
        }
    }
    limitDecisionPending = false;
    // None therefore means cancelled: the loop above ends without a decision in no other case.
    return cancelRequested.load() ? StageLimitDecision::None : limitDecision;
}

// On failure the text goes to the result's reportError and, if no earlier error exists, to
// runError as well. The engine's stage walk stops on a non-empty runError, so a run does not go on
// without its checkpoint.
bool Rq14InspectionController::writeCheckpoint(InspectionResult &result, QString &runError)
{
    QString text;
    if (Rq14InspectionReportWriter::saveCheckpoint(result, &text))
        return true;
    result.reportError = text;
    if (runError.isEmpty())
        runError = trController("Unable to write stage checkpoint: %1").arg(text);
    return false;
}

bool Rq14InspectionController::start(InspectionMode mode, const QString &reportBase, QString *error)
{
    auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (error)
        error->clear();
    const QVector<InspectionStagePlanEntry> &plan = inspectionStagePlan(mode);
    if (plan.isEmpty())
        return refuse(trController("Inspection stage plan is invalid"));
    if (!m_configurator)
        return refuse(trController("VNA controller is unavailable"));
    bool idle = false;
    // Claims the run atomically, so of two simultaneous starts one is refused. From here on each
    // refusal has to give the flag back, which is what refuseIdle is for.
    if (!running.compare_exchange_strong(idle, true))
        return refuse(trController("Inspection is already running"));
    auto refuseIdle = [this, &refuse](const QString &text) {
        running = false;
        return refuse(text);
    };
    // The previous worker clears running before it emits its last signals, so its thread may still
    // be active. It has to end before worker is replaced further down.
    joinWorker();

    const vna_device_info info = m_configurator->currentDeviceInfo();
    const QString model = fixedField(info.model, sizeof info.model);
    const QString serial = fixedField(info.serial, sizeof info.serial);
    const InspectionStartCheck check = checkInspectionStartState(inspectionStartStateOf(*m_configurator));
    if (!check.ok)
        return refuseIdle(check.error);
    // The serial names a file path: only a safe name may get that far.
    if (!Rq14InspectionReportWriter::isSafeReportName(serial))
        return refuseIdle(QCoreApplication::translate("Rq14InspectionReportWriter",
                                                      "Device serial number or run identifier is unsafe"));
    const QString factoryPath = defaultCalibrationFilePath(serial);

    FactoryCalSourceMarker marker = buildFactoryCalSourceMarker(factoryPath, model, serial);
    if (!marker.ok)
        return refuseIdle(marker.error);

    quint64 generation = 0;
    // From this call on the device is held, so both failure exits below end the session
    // themselves. The generation received here ties the worker's later device jobs to this
    // connection.
    if (!m_configurator->beginExclusiveSession(&generation))
        return refuseIdle(trController(
            "The device is occupied by another calibration, inspection, or parameter operation"));

    // Clears what an earlier run left behind; a stale cancel flag would end the new run at its
    // first stage.
    cancelRequested = false;
    clearAnswers();

    InspectionResult fresh;
    fresh.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    fresh.mode = mode;
    fresh.deviceModel = model;
    fresh.deviceUid = serial;
    fresh.softwareVersion = QCoreApplication::applicationVersion().trimmed();
    fresh.reportRoot = Rq14InspectionReportWriter::reportRootForMode(reportBase, mode);
    fresh.firmwareVersion = fixedField(info.firmware_revision, sizeof info.firmware_revision);
    fresh.hardwareVersion = fixedField(info.hardware_revision, sizeof info.hardware_revision);
    // The marker's path and checksum are copied now because the marker itself is moved into the
    // worker's lambda below.
    fresh.factoryCalibrationFile = QFileInfo(marker.path).fileName();
    fresh.factoryCalibrationSha256 = marker.sha256;
    fresh.startedAt = QDateTime::currentDateTimeUtc();
    fresh.stageCount = plan.size();

    QString prepareError;
    // A run without a directory is still published, as an Error result with its reason.
    // runningChanged(false) is not emitted, since runningChanged(true) has not been sent yet.
    if (!Rq14InspectionReportWriter::prepareRunDirectory(&fresh, fresh.reportRoot, &prepareError)) {
        fresh.finishedAt = QDateTime::currentDateTimeUtc();
        fresh.inspectionOutcome = TestOutcome::Error;
        fresh.outcome = TestOutcome::Error;
        fresh.error = prepareError;
        fresh.reportError = prepareError;
        m_configurator->endExclusiveSession(false);
        running = false;
        setResult(fresh);
        return refuse(prepareError);
    }
    // The worker copies this published result as its working record, so it must be in place before
    // the thread starts. runningChanged(true) is also sent first, to precede the worker's own
    // runningChanged(false).
    setResult(fresh);
    emit runningChanged(true);
    worker.reset(QThread::create([this, mode, marker = std::move(marker), generation]() mutable {
        runInspection(this, mode, std::move(marker), generation);
    }));
    if (worker)
        worker->start();
    // A very short run may already have finished by now, so a finished thread counts as started
    // too.
    if (!worker || !(worker->isRunning() || worker->isFinished())) {
        worker.reset();
        m_configurator->endExclusiveSession(false);
        running = false;
        emit runningChanged(false);
        return refuse(trController("Unable to start the inspection worker"));
    }
    qInfo().noquote() << "[RQ14] inspection started" << fresh.runId << inspectionModeName(mode);
    return true;
}

bool Rq14InspectionController::retryReportSave(QString *error)
{
    if (error)
        error->clear();
    if (running.load()) {
        if (error)
            *error = trController("Inspection is still running; the report cannot be retried");
        return false;
    }
    InspectionResult copy = result();
    if (copy.runId.isEmpty()) {
        if (error)
            *error = trController("No inspection result is available to save");
        return false;
    }
    // A failed save had replaced outcome with Error while inspectionOutcome kept the verdict.
    // Restoring it first means that a run judged Pass is saved as Pass on the retry; if saving
    // fails again, outcome returns to Error.
    copy.outcome = copy.inspectionOutcome;
    copy.reportError.clear();
    QString text;
    if (Rq14InspectionReportWriter::saveReport(&copy, &text)) {
        setResult(copy);
        return true;
    }
    if (text.isEmpty())
        text = trController("Unable to save the RQ14 Test report to USB storage");
    copy.outcome = TestOutcome::Error;
    copy.reportError = text;
    setResult(copy);
    if (error)
        *error = text;
    return false;
}
