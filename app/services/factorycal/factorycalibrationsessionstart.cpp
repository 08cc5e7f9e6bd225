/*
 * Opens and closes a factory calibration session: opening puts the user's calibration aside,
 * applies the preview sweep, loads the default kit, starts a SOLT_12 plan and turns its steps into
 * rows, and closing gives sweep and calibration back. Work on the device handle runs in tasks
 * queued on the configurator, while the caller waits through waitJob, bound to one connection
 * generation. The start stages depend on their order: the user's state is recorded before the
 * sweep changes, and an active calibration is saved before the reset. What the start achieved
 * stays in members, from which endSession chooses how to restore.
 */
#include "calibration/calibrationdocument.h"
#include "calibration/calibrationkit.h"
#include "calibration/calkitdevice.h"
#include "factorycal/factorycalibrationsession.h"
#include "factorycal/factorycalibrationsessioninternal.h"
#include "runtime/startupstate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <optional>

using FactoryCalibrationSessionInternal::Cfg;
using FactoryCalibrationSessionInternal::isAppliedSweep;
using FactoryCalibrationSessionInternal::lastError;
using FactoryCalibrationSessionInternal::text;
using FactoryCalibrationSessionInternal::waitJob;

namespace {

// ---- Session start jobs -------------------------------------------------------------------------

// What putting the user's calibration aside achieved.
struct Preserved
{
    // Stays nonzero until a device call succeeds, so an early return that only sets the text
    // already counts as a failure.
    int code = 1;
    // Set once the rollback file is complete, even if the reset after it fails; endSession then
    // reloads the file.
    bool rollbackCreated = false;
    // True without rollbackCreated means no calibration was active, so there was nothing to save.
    bool resetDone = false;
    QString text;
};

// The user's calibration goes aside into the rollback file before the instrument's is reset.
Preserved preserveCalibrationJob(Cfg *cfg, quint64 generation, const QString &rollback, vna_device *device)
{
    Preserved result;
    // Checked inside the task because the connection can change while the task waits in the queue.
    if (cfg->currentConnectionGeneration() != generation) {
        result.text = text("Connection changed.");
        return result;
    }
    vna_calibration_status status{};
    result.code = int(vna_get_calibration_status(device, &status));
    if (result.code != 0) {
        result.text = lastError(device);
        return result;
    }
    // With no active calibration there is nothing to save: the reset runs at once and
    // rollbackCreated stays false, which endSession later answers with a plain reset.
    if (status.active_type == VNA_CALIBRATION_NONE) {
        result.code = int(vna_reset_calibration(device));
        result.resetDone = result.code == 0;
        result.text = lastError(device);
        return result;
    }
    // An active calibration without a place to save it stops here, before the reset could discard
    // it. The code has to be set back to 1 because the status call left it at 0.
    if (rollback.isEmpty()) {
        result.code = 1;
        result.text = text("Unable to create a rollback file for the active calibration.");
        return result;
    }
    // Saved aside first: an earlier rollback is only replaced by a complete new one.
    const QString writing = rollback + QStringLiteral(".writing");
    // A leftover of an interrupted save goes first, so the size test below sees only what this
    // save wrote.
    QFile::remove(writing);
    result.code = cfg->saveCalibrationOnDevice(device, writing);
    if (result.code != 0) {
        QFile::remove(writing);
        result.text = lastError(device);
        return result;
    }
    QString replaceError;
    // A save that reports success but leaves an empty or absent file is refused too: QFileInfo
    // gives size 0 for both, and the earlier rollback stays as it was.
    if (QFileInfo(writing).size() <= 0 || !replaceCalibrationFile(writing, rollback, &replaceError)) {
        QFile::remove(writing);
        result.code = 1;
        result.text = text("The previous calibration backup was not created.");
        return result;
    }
    QFile::remove(writing);
    result.code = int(vna_reset_calibration(device));
    // Not tied to the reset's result: the file is in place by now, and endSession needs it even
    // when the reset failed.
    result.rollbackCreated = true;
    result.resetDone = result.code == 0;
    result.text = lastError(device);
    return result;
}

// Queues the job and waits for it. A wait without a result is turned into code 1 with its own
// message, so startSession needs only one failure test.
Preserved preserveCalibration(Cfg *cfg, quint64 generation, const QString &rollback)
{
    const std::optional<Preserved> preserved =
        waitJob(cfg, generation, cfg->enqueueTask([cfg, generation, rollback](vna_device *device) {
            return preserveCalibrationJob(cfg, generation, rollback, device);
        }));
    return preserved ? *preserved
                     : Preserved{1, false, false, text("Unable to preserve the current calibration.")};
}

// The default value is a failure without a text, which loadDefaultKit returns when the wait brings
// no result.
struct KitResult
{
    bool ok = false;
    QString text;
};

// The default calibration kit, written when missing, loaded on the instrument.
KitResult loadDefaultKit(Cfg *cfg, quint64 generation)
{
    QString kitError;
    // The file is prepared on the calling thread before anything is queued; an empty path means
    // failure, with the reason in kitError.
    const QString kitPath = ensureDefaultCalKitFile(&kitError);
    if (kitPath.isEmpty())
        return KitResult{false, kitError};
    const std::optional<KitResult> kit =
        waitJob(cfg, generation, cfg->enqueueTask([kitPath](vna_device *device) {
            KitResult result;
            // Needed for the call only; the caller gets just the success flag and the text.
            Cfg::CalibrationKitInfo info;
            result.ok = loadCalKit(device, kitPath, &info, &result.text);
            return result;
        }));
    return kit ? *kit : KitResult();
}

// A copy of one library step in Qt types, so the rows can be built after the task has ended
// without reading the library's array.
struct PlanStep
{
    // The plan's own number for the step, not its row in m_steps; it later selects the step on the
    // instrument.
    quint32 index = 0;
    quint32 standard = 0;
    QVector<int> ports;
    quint32 measurementType = 0;
};

// Code 0 alone is not success: startSession also refuses a plan without steps.
struct Plan
{
    int code = 1;
    QVector<PlanStep> steps;
    QString text;
};

Plan initiatePlanJob(Cfg *cfg, quint64 generation, vna_device *device)
{
    Plan result;
    if (cfg->currentConnectionGeneration() != generation) {
        result.text = text("Connection changed.");
        return result;
    }
    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    // The library hands back a pointer to its step array and a count; the fields are copied before
    // the task returns.
    result.code = int(vna_initiate_calibration(device, VNA_CALIBRATION_SOLT_12, 0, &steps, &count));
    result.text = lastError(device);
    // The condition also covers a failed call and a null array: in both cases the loop body never
    // runs and the list stays empty.
    for (uint32_t i = 0; result.code == 0 && steps && i < count; ++i) {
        PlanStep step;
        step.index = steps[i].index;
        step.standard = steps[i].standard;
        // A zero ends the port list early: the bytes 1, 2, 0 give ports 1 and 2.
        for (const uint8_t port : steps[i].ports) {
            if (port == 0)
                break;
            step.ports << int(port);
        }
        step.measurementType = steps[i].measurement_type;
        result.steps << step;
    }
    return result;
}

// An empty optional means the wait brought no result; a plan with a nonzero code means the job ran
// and failed.
std::optional<Plan> initiatePlan(Cfg *cfg, quint64 generation)
{
    return waitJob(cfg, generation, cfg->enqueueTask([cfg, generation](vna_device *device) {
        return initiatePlanJob(cfg, generation, device);
    }));
}

// An empty document marks failure, with the reason, if there is one, in the text.
struct Probe
{
    QJsonObject document;
    QString text;
};

// The instrument's calibration data before any step: what every snapshot is compared with.
std::optional<Probe> probeCalibrationData(Cfg *cfg, quint64 generation)
{
    return waitJob(cfg, generation, cfg->enqueueTask([cfg, generation](vna_device *device) {
        // On a changed connection both members stay empty, so startSession fails without a
        // message. The constant below stands where requestSegmentSnapshot passes a step's plan
        // index.
        Probe result;
        if (cfg->currentConnectionGeneration() == generation)
            result.document = cfg->readSegmentedCalibrationData(device, 0xFFFFFFFFu, &result.text);
        return result;
    }));
}

// The row a step of the plan shows.
FactoryCalibrationSession::StepEntry stepEntryOf(const PlanStep &step)
{
    FactoryCalibrationSession::StepEntry e;
    QStringList portTexts;
    for (const int port : step.ports)
        portTexts << QString::number(port);
    const QString ports = portTexts.join(QLatin1Char('-'));
    // Isolation is recognised by the measurement type, not by the standard, and so takes
    // precedence over the standard in the title and the key.
    const bool isolation = step.measurementType == quint32(Cfg::MeasurementType::Isolation);
    QString standard = text("Standard");
    switch (step.standard) {
    case 0:
        standard = text("CalibrationOpen");
        break;
    case 1:
        standard = text("CalibrationShort");
        break;
    case 2:
        standard = text("CalibrationLoad");
        break;
    case 4:
        standard = text("CalibrationThrough");
        break;
    default:
        break;
    }
    if (isolation)
        e.title = text("Isolation");
    else if (step.standard == 4)
        e.title = standard;
    else
        e.title = text("CalibrationPortStandard").arg(ports, standard);
    e.valueText = text("Ready");
    // onCalibrationStateChanged compares this with the step the instrument reports and ignores
    // reports for other steps.
    e.planIndex = step.index;
    e.isolation = isolation;
    if (isolation) {
        // The keys must match what standardKey derives from measured data, or onSegmentSnapshot
        // refuses the snapshot. Ports 1 and 2 of a through give "Through:1:2", an open on port 2
        // gives "Open:2".
        e.key = QStringLiteral("Isolation");
    } else if (step.standard == 4) {
        // Kinds are numbered differently from the plan's standards: a through is standard 4 but
        // kind 3. The kind is later cast to FactoryCalibrationStandardKind.
        e.kind = 3;
        // value() yields 0 for a port the plan did not give, where an index operator would run out
        // of range.
        e.key = QStringLiteral("Through:%1:%2").arg(step.ports.value(0)).arg(step.ports.value(1));
    } else {
        // Kind 2 also makes startStep run the live connection check before measuring.
        e.kind = step.standard == 0 ? 0 : step.standard == 1 ? 1 : 2;
        e.port = step.ports.value(0);
        const char *name = step.standard == 0 ? "Open" : step.standard == 1 ? "Short" : "Load";
        e.key = QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(e.port);
    }
    return e;
}

} // namespace

// ---- Start and end ------------------------------------------------------------------------------

bool FactoryCalibrationSession::startSession()
{
    // The same evaluation that governs the controls decides here, so a refused start shows the
    // matching message.
    const DeviceContext context = deviceContext();
    const ControlState state = evaluateControlState(context, m_status);
    if (!state.stepsEnabled) {
        emit statusTextRequested(state.message);
        return false;
    }
    if (!m_cfg)
        return false;
    // Taken before the check: a loss the worker notices after it still ends every wait below.
    const quint64 connection = m_cfg->currentConnectionGeneration();
    if (!m_cfg->isConnected())
        return false;
    if (m_startCheckedHook)
        m_startCheckedHook();
    // Up to this point nothing has been changed, so the refusals simply return false; later
    // failures go through failSessionStart.
    if (!takeCalibrationBusy())
        return false;
    clearSteps();
    Cfg *cfg = m_cfg;
    // Has to come before the jobs: it sets the generation and the rollback path they use, and
    // saves the user's sweep before the preview replaces it.
    recordSessionStart(context, connection);

    const quint64 generation = m_sessionGeneration;
    const Preserved outcome = preserveCalibration(cfg, generation, m_rollbackPath);
    // Both results are stored before the code is tested, so endSession knows what to restore even
    // if the start fails at this stage.
    m_rollbackCreated = outcome.rollbackCreated;
    m_calibrationResetAtStart = outcome.resetDone;
    if (outcome.code != 0)
        return failSessionStart(outcome.text);
    if (!applyPreviewSweep(cfg, generation))
        return failSessionStart(QString());
    const KitResult kit = loadDefaultKit(cfg, generation);
    if (!kit.ok)
        return failSessionStart(kit.text);
    const std::optional<Plan> plan = initiatePlan(cfg, generation);
    // No result, an error code and an empty plan all end the start; the general message is used
    // when the job left no text.
    if (!plan || plan->code != 0 || plan->steps.isEmpty()) {
        const QString message = plan ? plan->text : QString();
        return failSessionStart(message.isEmpty() ? text("Unable to start factory SOLT_12.") : message);
    }
    const std::optional<Probe> probe = probeCalibrationData(cfg, generation);
    if (!probe)
        return failSessionStart(QString());
    if (probe->document.isEmpty())
        return failSessionStart(probe->text);
    // onSegmentSnapshot compares the kit in each snapshot with the one in this document.
    m_dataProbe = probe->document;

    // The target recountStatus measures the number of finished steps against.
    m_status.stepCount = plan->steps.size();
    for (const PlanStep &step : plan->steps)
        m_steps << stepEntryOf(step);
    emit stepsReset();
    emit statusTextRequested(QString());
    cfg->refreshCalibrationState();
    emit controlsChanged();
    return true;
}

// The session owns the calibration busy flag while it runs; another operation holding it refuses the start.
bool FactoryCalibrationSession::takeCalibrationBusy()
{
    // A session that already owns the flag passes before the test for other operations.
    if (m_sessionOwnsBusyFlag)
        return true;
    if (m_cfg->isCalibrationBusy()) {
        emit statusTextRequested(text("Another calibration operation is running."));
        return false;
    }
    // This member also serves as the sign of a running session: the step handlers do nothing while
    // it is false.
    m_sessionOwnsBusyFlag = true;
    m_cfg->setFactoryCalibrationBusy(true);
    return true;
}

// What the end of the session restores and what its jobs are bound to.
void FactoryCalibrationSession::recordSessionStart(const DeviceContext &context, quint64 connection)
{
    Cfg *cfg = m_cfg;
    m_savedRequested = cfg->requestedConfig();
    m_calibrationResetAtStart = false;
    m_previewApplied = false;
    // The generation startSession took before its connection check, not a newly read one, so a
    // connection lost in between still counts as lost.
    m_sessionGeneration = connection;
    // Lets endSession recognise the same instrument after a reconnect, when the generation has
    // changed.
    m_sessionUid = context.deviceUid;
    const QString sessionFolder = sessionDirectoryPath();
    // Without a session folder the path stays empty, which stops the start only if a calibration
    // is active.
    m_rollbackPath = sessionFolder.isEmpty()
                         ? QString()
                         : QDir(sessionFolder).filePath(QStringLiteral("factory_calibration_rollback.cal"));
    // Read before the reset, because endSession passes it on with the rollback file.
    m_previousCalibrationName = cfg->calibrationReconnectState().calibrationName;
    qInfo().noquote() << "[FactoryCal] session start on" << context.deviceUid;
}

// An instrument that cannot take the whole grid at 100 Hz clamps the sweep; that is refused.
bool FactoryCalibrationSession::applyPreviewSweep(Cfg *cfg, quint64 generation)
{
    m_previewSweep = buildPreviewSweep(m_savedRequested);
    emit userSweepLeaving();
    cfg->setFrequencySweep(m_previewSweep, 1, Cfg::FrequencyEdit::Stop);
    // Set as soon as the sweep has been requested, even if the comparison below fails, so
    // endSession still returns the user's sweep.
    m_previewApplied = true;
    const std::optional<Cfg::AppliedConfig> applied =
        waitJob(cfg, generation, cfg->enqueueTask([cfg](vna_device *) { return cfg->appliedConfig(); }));
    // A wait without a result counts as a refusal, just like an applied sweep that differs from
    // the requested one.
    return applied && isAppliedSweep(*applied, m_previewSweep);
}

// Copies the saved state into locals and clears the members before restoring, so a second call
// finds nothing left to restore. A failed restore is reported but does not stop the end.
void FactoryCalibrationSession::endSession()
{
    const bool sessionRan = m_sessionOwnsBusyFlag;
    m_timer->stop();
    emit navigationEnabledRequested(true);

    const Cfg::AppliedConfig saved = m_savedRequested;
    const bool previewApplied = m_previewApplied;
    m_savedRequested = Cfg::AppliedConfig();
    m_previewApplied = false;

    const QString rollback = m_rollbackPath;
    const QString previousName = m_previousCalibrationName;
    m_rollbackPath.clear();
    m_previousCalibrationName.clear();
    // 2 reloads the rollback file, 1 only resets, 0 leaves the calibration alone. After a normal
    // backup both flags are true and the file wins.
    const int restoreMode = m_rollbackCreated ? 2 : m_calibrationResetAtStart ? 1 : 0;
    m_rollbackCreated = false;
    m_calibrationResetAtStart = false;

    setStatus(idleStatus());
    clearSteps();
    setFinishText(text("Done"));

    Cfg *cfg = m_cfg;
    // The same instrument on a new connection still gets its user's sweep and calibration back:
    // nothing else would restore them.
    const bool sameInstrument =
        cfg && cfg->isConnected() && !m_sessionUid.isEmpty() && deviceContext().deviceUid == m_sessionUid;
    // If the session began on generation 4 and the same instrument is back on 5, the work below
    // runs on 5. For another instrument it stays 4, and the comparisons with the current
    // generation fail.
    const quint64 generation =
        cfg && sameInstrument ? cfg->currentConnectionGeneration() : m_sessionGeneration;
    if (previewApplied && cfg && cfg->currentConnectionGeneration() == generation) {
        emit sweepReturning();
        if (saved.mode == Cfg::Mode::FreqSweep && saved.profile.canConvert<Cfg::FreqSweepProfile>()) {
            cfg->setFrequencySweep(saved.profile.value<Cfg::FreqSweepProfile>(), 1, Cfg::FrequencyEdit::Stop);
        } else if (saved.mode == Cfg::Mode::PowerSweep) {
            // A saved power sweep without a usable profile falls back to the default profile, so
            // the instrument still leaves the preview's frequency sweep.
            const Cfg::PowerSweepProfile power = saved.profile.canConvert<Cfg::PowerSweepProfile>()
                                                     ? saved.profile.value<Cfg::PowerSweepProfile>()
                                                     : Cfg::PowerSweepProfile();
            cfg->setPowerSweep(power, 1);
        }
    }

    if (sessionRan && cfg && restoreMode != 0) {
        if (cfg->isConnected()) {
            struct Restored
            {
                int code = 1;
                QString text;
            };
            const bool fromFile = restoreMode == 2;
            const std::optional<Restored> restored = waitJob(
                cfg, generation, cfg->enqueueTask([cfg, generation, fromFile, rollback](vna_device *device) {
                    Restored result;
                    if (cfg->currentConnectionGeneration() != generation) {
                        result.text = text("Connection changed.");
                    } else if (fromFile) {
                        // A missing file leaves the code at 1, so it is reported as a failed
                        // restore.
                        if (!QFileInfo::exists(rollback)) {
                            result.text = text("The previous calibration backup is unavailable.");
                        } else {
                            result.code = cfg->loadCalibrationOnDevice(device, rollback, nullptr);
                            result.text = lastError(device);
                        }
                    } else {
                        // Nothing was active at the start, so a reset alone returns to that state
                        // and drops what the session left on the instrument.
                        result.code = int(vna_reset_calibration(device));
                        result.text = lastError(device);
                    }
                    return result;
                }));
            const Restored outcome =
                restored ? *restored : Restored{1, text("Unable to finish the factory calibration session.")};
            if (outcome.code == 0) {
                // Only the file case has a source to name; it gets the name recorded at the start.
                if (fromFile)
                    cfg->refreshIsolationSource(rollback, true, previousName);
                cfg->refreshCalibrationState();
                qInfo().noquote() << "[FactoryCal] user calibration restored";
            } else {
                qWarning().noquote() << "[FactoryCal] restore failed:" << outcome.text;
                emit cfg->errorOccurred(outcome.code,
                                        outcome.text.isEmpty()
                                            ? text("Unable to finish the factory calibration session.")
                                            : outcome.text);
            }
        } else if (restoreMode == 2 && QFileInfo::exists(rollback)) {
            // The reconnect brings the user's calibration back from the rollback file.
            cfg->refreshIsolationSource(rollback, true, previousName);
        }
    }
    // Released only after the restore, so the flag covers that work as well.
    releaseCalibrationBusy();
    emit controlsChanged();
}
