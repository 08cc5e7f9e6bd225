#include "factorycal/factorycalibrationsession.h"

#include "device/sessionjobwait.h"

#include "calibration/calibrationdocument.h"
#include "calibration/calibrationkit.h"
#include "calibration/calkitdevice.h"
#include "calibration/defaultcalibration.h"
#include "factorycal/factorycalibrationrecovery.h"
#include "factorycal/factorycalibrationstorage.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>
#include <future>
#include <optional>

namespace {

using Cfg = VnaAsyncConfigurator;

QString text(const char *source)
{
    return QCoreApplication::translate("FactoryCalibrationPanel", source);
}

QString lastError(vna_device *device)
{
    const char *error = device ? vna_get_last_error(device) : nullptr;
    return error ? QString::fromUtf8(error) : QString();
}

// The result of a job waited for on the GUI thread, bound to the session's connection.
template <typename R>
std::optional<R> waitJob(const Cfg *cfg, quint64 generation, std::pair<std::future<R>, bool> queued)
{
    return waitSessionJob(cfg, generation, std::move(queued));
}

bool isAppliedSweep(const Cfg::AppliedConfig &applied, const Cfg::FreqSweepProfile &sweep)
{
    return applied.mode == Cfg::Mode::FreqSweep && applied.profile.canConvert<Cfg::FreqSweepProfile>() &&
           Cfg::sameFrequencySweep(applied.profile.value<Cfg::FreqSweepProfile>(), sweep);
}

bool validIndex(const QVector<FactoryCalibrationSession::StepEntry> &steps, int index)
{
    return index >= 0 && index < steps.size();
}

// Writes bytes through a save file so that a failure leaves the target as it was.
bool saveBytes(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray readAll(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// ---- Session start jobs -------------------------------------------------------------------------

// What putting the user's calibration aside achieved.
struct Preserved
{
    int code = 1;
    bool rollbackCreated = false;
    bool resetDone = false;
    QString text;
};

// The user's calibration goes aside into the rollback file before the instrument's is reset.
Preserved preserveCalibrationJob(Cfg *cfg, quint64 generation, const QString &rollback, vna_device *device)
{
    Preserved result;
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
    if (status.active_type == VNA_CALIBRATION_NONE) {
        result.code = int(vna_reset_calibration(device));
        result.resetDone = result.code == 0;
        result.text = lastError(device);
        return result;
    }
    if (rollback.isEmpty()) {
        result.code = 1;
        result.text = text("Unable to create a rollback file for the active calibration.");
        return result;
    }
    // Saved aside first: an earlier rollback is only replaced by a complete new one.
    const QString writing = rollback + QStringLiteral(".writing");
    QFile::remove(writing);
    result.code = cfg->saveCalibrationOnDevice(device, writing);
    if (result.code != 0) {
        QFile::remove(writing);
        result.text = lastError(device);
        return result;
    }
    QString replaceError;
    if (QFileInfo(writing).size() <= 0 || !replaceCalibrationFile(writing, rollback, &replaceError)) {
        QFile::remove(writing);
        result.code = 1;
        result.text = text("The previous calibration backup was not created.");
        return result;
    }
    QFile::remove(writing);
    result.code = int(vna_reset_calibration(device));
    result.rollbackCreated = true;
    result.resetDone = result.code == 0;
    result.text = lastError(device);
    return result;
}

Preserved preserveCalibration(Cfg *cfg, quint64 generation, const QString &rollback)
{
    const std::optional<Preserved> preserved =
        waitJob(cfg, generation, cfg->enqueueTask([cfg, generation, rollback](vna_device *device) {
                    return preserveCalibrationJob(cfg, generation, rollback, device);
                }));
    return preserved ? *preserved : Preserved{1, false, false, text("Unable to preserve the current calibration.")};
}

struct KitResult
{
    bool ok = false;
    QString text;
};

// The default calibration kit, written when missing, loaded on the instrument.
KitResult loadDefaultKit(Cfg *cfg, quint64 generation)
{
    QString kitError;
    const QString kitPath = ensureDefaultCalKitFile(&kitError);
    if (kitPath.isEmpty())
        return KitResult{false, kitError};
    const std::optional<KitResult> kit = waitJob(cfg, generation, cfg->enqueueTask([kitPath](vna_device *device) {
        KitResult result;
        Cfg::CalibrationKitInfo info;
        result.ok = loadCalKit(device, kitPath, &info, &result.text);
        return result;
    }));
    return kit ? *kit : KitResult();
}

struct PlanStep
{
    quint32 index = 0;
    quint32 standard = 0;
    QVector<int> ports;
    quint32 measurementType = 0;
};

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
    result.code = int(vna_initiate_calibration(device, VNA_CALIBRATION_SOLT_12, 0, &steps, &count));
    result.text = lastError(device);
    for (uint32_t i = 0; result.code == 0 && steps && i < count; ++i) {
        PlanStep step;
        step.index = steps[i].index;
        step.standard = steps[i].standard;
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

std::optional<Plan> initiatePlan(Cfg *cfg, quint64 generation)
{
    return waitJob(cfg, generation, cfg->enqueueTask([cfg, generation](vna_device *device) {
                       return initiatePlanJob(cfg, generation, device);
                   }));
}

struct Probe
{
    QJsonObject document;
    QString text;
};

// The instrument's calibration data before any step: what every snapshot is compared with.
std::optional<Probe> probeCalibrationData(Cfg *cfg, quint64 generation)
{
    return waitJob(cfg, generation, cfg->enqueueTask([cfg, generation](vna_device *device) {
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
    e.planIndex = step.index;
    e.isolation = isolation;
    if (isolation) {
        e.key = QStringLiteral("Isolation");
    } else if (step.standard == 4) {
        e.kind = 3;
        e.key = QStringLiteral("Through:%1:%2").arg(step.ports.value(0)).arg(step.ports.value(1));
    } else {
        e.kind = step.standard == 0 ? 0 : step.standard == 1 ? 1 : 2;
        e.port = step.ports.value(0);
        const char *name = step.standard == 0 ? "Open" : step.standard == 1 ? "Short" : "Load";
        e.key = QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(e.port);
    }
    return e;
}

// A step back to Ready: nothing measured, nothing in progress.
void resetToReady(FactoryCalibrationSession::StepEntry &e)
{
    e.measured = false;
    e.data = QJsonObject();
    e.segmentCount = 0;
    e.progressVisible = false;
    e.progress = 0;
    e.valueText = text("Ready");
}

} // namespace

// ---- Records and rules --------------------------------------------------------------------------

FactoryCalibrationSession::SessionStatus FactoryCalibrationSession::idleStatus()
{
    return SessionStatus();
}

FactoryCalibrationSession::ControlState FactoryCalibrationSession::evaluateControlState(const DeviceContext &context,
                                                                                      const SessionStatus &status)
{
    ControlState state;
    if (!context.connected) {
        state.message = text("VNA is not connected.");
        return state;
    }
    if (context.deviceUid.isEmpty()) {
        state.message = text("Device UID is empty.");
        return state;
    }
    if (!context.idle) {
        state.message = text("Another calibration operation is running.");
        return state;
    }
    const bool measuring = status.phase == SessionPhase::Measuring;
    state.writing = status.writing;
    state.navigationEnabled = !measuring && !status.writing;
    state.stepsEnabled = !measuring && status.phase != SessionPhase::Failed && !status.writing;
    state.finishEnabled = status.phase == SessionPhase::AllMeasured && status.isolationMeasured &&
                          status.stepCount <= status.measuredCount && !status.writing;
    state.writeEnabled = !measuring && !status.writing;
    state.message = measuring ? QString() : status.message;
    return state;
}

Cfg::FreqSweepProfile FactoryCalibrationSession::buildPreviewSweep(const Cfg::AppliedConfig &saved)
{
    Cfg::FreqSweepProfile preview;
    preview.startFreq = FactoryCalibrationStartHz;
    preview.stopFreq = FactoryCalibrationStopHz;
    preview.points = FactoryCalibrationGridPoints;
    preview.sweepType = Cfg::SweepType::Linear;
    preview.powerLevel = 0.0;
    preview.ifbw = 100.0;
    preview.dwellTime = 0.0;
    preview.average = 1;
    preview.sParams = Cfg::AllSParamsMask;
    if (saved.mode == Cfg::Mode::FreqSweep && saved.profile.canConvert<Cfg::FreqSweepProfile>()) {
        const Cfg::FreqSweepProfile user = saved.profile.value<Cfg::FreqSweepProfile>();
        preview.powerLevel = user.powerLevel;
        preview.dwellTime = user.dwellTime;
        preview.average = user.average;
    }
    return preview;
}

Cfg::FreqSweepProfile FactoryCalibrationSession::buildSegmentSweep(const Cfg::FreqSweepProfile &preview, int segment)
{
    Cfg::FreqSweepProfile sweep = preview;
    const FactoryCalibrationSegmentRow &row = factoryCalibrationSegmentPlan()[size_t(qBound(0, segment, 2))];
    sweep.startFreq = row.startHz;
    sweep.stopFreq = row.stopHz;
    sweep.points = row.points;
    sweep.sParams = Cfg::AllSParamsMask;
    return sweep;
}

Cfg::FreqSweepProfile FactoryCalibrationSession::buildCheckSweep(const Cfg::FreqSweepProfile &preview, int segment)
{
    Cfg::FreqSweepProfile sweep = buildSegmentSweep(preview, segment);
    sweep.ifbw = 10000.0;
    sweep.dwellTime = 0.0;
    sweep.average = 1;
    return sweep;
}

// ---- Lifecycle ----------------------------------------------------------------------------------

FactoryCalibrationSession::FactoryCalibrationSession(VnaAsyncConfigurator *configurator, QObject *parent)
    : QObject(parent), m_cfg(configurator), m_timer(new QTimer(this)), m_finishText(text("Done"))
{
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_cfg)
            m_cfg->refreshCalibrationState();
    });
    if (!m_cfg)
        return;
    connect(m_cfg, &Cfg::calibrationStateChanged, this, [this](const Cfg::CalibrationState &) {
        if (m_cfg)
            onCalibrationStateChanged(m_cfg->calibrationState());
    });
    connect(m_cfg, &Cfg::appliedConfigChanged, this, &FactoryCalibrationSession::onAppliedConfigChanged);
}

FactoryCalibrationSession::~FactoryCalibrationSession()
{
    m_timer->stop();
    releaseCalibrationBusy();
}

FactoryCalibrationSession::DeviceContext FactoryCalibrationSession::deviceContext() const
{
    DeviceContext context;
    if (!m_cfg)
        return context;
    context.connected = m_cfg->isConnected();
    context.idle = m_sessionOwnsBusyFlag || !m_cfg->isCalibrationBusy();
    const vna_device_info info = m_cfg->currentDeviceInfo();
    context.model = QString::fromUtf8(info.model, int(qstrnlen(info.model, sizeof info.model))).trimmed();
    context.deviceUid = QString::fromUtf8(info.serial, int(qstrnlen(info.serial, sizeof info.serial))).trimmed();
    return context;
}

void FactoryCalibrationSession::setStatus(const SessionStatus &status)
{
    m_status = status;
}

void FactoryCalibrationSession::setFinishText(const QString &value)
{
    m_finishText = value;
    emit finishTextChanged(value);
}

FactoryCalibrationSession::StepEntry *FactoryCalibrationSession::entry(int index)
{
    return validIndex(m_steps, index) ? &m_steps[index] : nullptr;
}

void FactoryCalibrationSession::synchronizeSession(bool pageVisible)
{
    // A connection that was lost and came back without a word in between still ends the session
    // bound to the old one.
    if (m_sessionOwnsBusyFlag && m_cfg && m_cfg->currentConnectionGeneration() != m_sessionGeneration)
        endSession();
    const DeviceContext context = deviceContext();
    const ControlState state = evaluateControlState(context, m_status);
    if (context.connected && !context.deviceUid.isEmpty()) {
        if (pageVisible && m_steps.isEmpty() && !m_status.writing && m_status.phase != SessionPhase::Failed)
            startSession();
    } else {
        endSession();
        emit statusTextRequested(state.message);
    }
    emit controlsChanged();
}

void FactoryCalibrationSession::leavePage()
{
    if (m_sessionOwnsBusyFlag) {
        endSession();
    } else if (m_status.phase == SessionPhase::Failed) {
        setStatus(idleStatus());
        clearSteps();
    }
    emit controlsChanged();
}

void FactoryCalibrationSession::releaseCalibrationBusy()
{
    if (!m_sessionOwnsBusyFlag)
        return;
    m_sessionOwnsBusyFlag = false;
    if (m_cfg)
        m_cfg->setFactoryCalibrationBusy(false);
}

void FactoryCalibrationSession::resetCheckSweep()
{
    m_checkSegment = -1;
    m_checkRevision = 0;
    m_checkSweep = Cfg::FreqSweepProfile();
}

void FactoryCalibrationSession::clearSteps()
{
    m_steps.clear();
    m_currentStep = -1;
    m_currentSegment = -1;
    m_checkSegment = -1;
    m_awaitingMeasurement = false;
    m_planNeedsRestart = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    m_checkRevision = 0;
    m_dataProbe = QJsonObject();
    m_checkSweep = Cfg::FreqSweepProfile();
    ++m_operationCounter;
    emit stepsReset();
}

void FactoryCalibrationSession::failSession(const QString &message)
{
    qWarning().noquote() << "[FactoryCal] session failed:" << message;
    endSession();
    SessionStatus status = m_status;
    status.phase = SessionPhase::Failed;
    status.measuredCount = 0;
    status.isolationMeasured = false;
    status.message = message;
    setStatus(status);
    emit controlsChanged();
}

bool FactoryCalibrationSession::failSessionStart(const QString &message)
{
    const QString shown = message.isEmpty() ? text("Unable to start factory calibration.") : message;
    failSession(shown);
    emit statusTextRequested(shown);
    return false;
}

// ---- Start and end ------------------------------------------------------------------------------

bool FactoryCalibrationSession::startSession()
{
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
    if (!takeCalibrationBusy())
        return false;
    clearSteps();
    Cfg *cfg = m_cfg;
    recordSessionStart(context, connection);

    const quint64 generation = m_sessionGeneration;
    const Preserved outcome = preserveCalibration(cfg, generation, m_rollbackPath);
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
    if (!plan || plan->code != 0 || plan->steps.isEmpty()) {
        const QString message = plan ? plan->text : QString();
        return failSessionStart(message.isEmpty() ? text("Unable to start factory SOLT_12.") : message);
    }
    const std::optional<Probe> probe = probeCalibrationData(cfg, generation);
    if (!probe)
        return failSessionStart(QString());
    if (probe->document.isEmpty())
        return failSessionStart(probe->text);
    m_dataProbe = probe->document;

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
    if (m_sessionOwnsBusyFlag)
        return true;
    if (m_cfg->isCalibrationBusy()) {
        emit statusTextRequested(text("Another calibration operation is running."));
        return false;
    }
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
    m_sessionGeneration = connection;
    m_sessionUid = context.deviceUid;
    const QString sessionFolder = sessionDirectoryPath();
    m_rollbackPath =
        sessionFolder.isEmpty() ? QString() : QDir(sessionFolder).filePath(QStringLiteral("factory_calibration_rollback.cal"));
    m_previousCalibrationName = cfg->calibrationReconnectState().calibrationName;
    qInfo().noquote() << "[FactoryCal] session start on" << context.deviceUid;
}

// An instrument that cannot take the whole grid at 100 Hz clamps the sweep; that is refused.
bool FactoryCalibrationSession::applyPreviewSweep(Cfg *cfg, quint64 generation)
{
    m_previewSweep = buildPreviewSweep(m_savedRequested);
    emit userSweepLeaving();
    cfg->setFrequencySweep(m_previewSweep, 1, Cfg::FrequencyEdit::Stop);
    m_previewApplied = true;
    const std::optional<Cfg::AppliedConfig> applied =
        waitJob(cfg, generation, cfg->enqueueTask([cfg](vna_device *) { return cfg->appliedConfig(); }));
    return applied && isAppliedSweep(*applied, m_previewSweep);
}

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
    const int restoreMode = m_rollbackCreated ? 2 : m_calibrationResetAtStart ? 1 : 0;
    m_rollbackCreated = false;
    m_calibrationResetAtStart = false;

    setStatus(idleStatus());
    clearSteps();
    setFinishText(text("Done"));

    Cfg *cfg = m_cfg;
    // The same instrument on a new connection still gets its user's sweep and calibration back:
    // nothing else would restore them.
    const bool sameInstrument = cfg && cfg->isConnected() && !m_sessionUid.isEmpty() &&
                                deviceContext().deviceUid == m_sessionUid;
    const quint64 generation =
        cfg && sameInstrument ? cfg->currentConnectionGeneration() : m_sessionGeneration;
    if (previewApplied && cfg && cfg->currentConnectionGeneration() == generation) {
        emit sweepReturning();
        if (saved.mode == Cfg::Mode::FreqSweep && saved.profile.canConvert<Cfg::FreqSweepProfile>()) {
            cfg->setFrequencySweep(saved.profile.value<Cfg::FreqSweepProfile>(), 1, Cfg::FrequencyEdit::Stop);
        } else if (saved.mode == Cfg::Mode::PowerSweep) {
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
            const std::optional<Restored> restored =
                waitJob(cfg, generation, cfg->enqueueTask([cfg, generation, fromFile, rollback](vna_device *device) {
                    Restored result;
                    if (cfg->currentConnectionGeneration() != generation) {
                        result.text = text("Connection changed.");
                    } else if (fromFile) {
                        if (!QFileInfo::exists(rollback)) {
                            result.text = text("The previous calibration backup is unavailable.");
                        } else {
                            result.code = cfg->loadCalibrationOnDevice(device, rollback, nullptr);
                            result.text = lastError(device);
                        }
                    } else {
                        result.code = int(vna_reset_calibration(device));
                        result.text = lastError(device);
                    }
                    return result;
                }));
            const Restored outcome =
                restored ? *restored : Restored{1, text("Unable to finish the factory calibration session.")};
            if (outcome.code == 0) {
                if (fromFile)
                    cfg->refreshIsolationSource(rollback, true, previousName);
                cfg->refreshCalibrationState();
                qInfo().noquote() << "[FactoryCal] user calibration restored";
            } else {
                qWarning().noquote() << "[FactoryCal] restore failed:" << outcome.text;
                emit cfg->errorOccurred(outcome.code, outcome.text.isEmpty()
                                                          ? text("Unable to finish the factory calibration session.")
                                                          : outcome.text);
            }
        } else if (restoreMode == 2 && QFileInfo::exists(rollback)) {
            // The reconnect brings the user's calibration back from the rollback file.
            cfg->refreshIsolationSource(rollback, true, previousName);
        }
    }
    releaseCalibrationBusy();
    emit controlsChanged();
}

// ---- One step in three segments ----------------------------------------------------------------

void FactoryCalibrationSession::recountStatus()
{
    SessionStatus status = m_status;
    status.measuredCount = 0;
    status.isolationMeasured = false;
    for (const StepEntry &e : qAsConst(m_steps)) {
        if (e.measured) {
            ++status.measuredCount;
            status.isolationMeasured = status.isolationMeasured || e.isolation;
        }
    }
    status.phase = status.isolationMeasured && status.measuredCount >= status.stepCount ? SessionPhase::AllMeasured
                                                                                        : SessionPhase::Idle;
    setStatus(status);
}

void FactoryCalibrationSession::startStep(int index)
{
    if (!validIndex(m_steps, index) || !m_cfg || !m_sessionOwnsBusyFlag)
        return;
    resetCheckSweep();
    m_timer->stop();
    SessionStatus status = m_status;
    status.phase = SessionPhase::Measuring;
    status.message.clear();
    setStatus(status);
    m_currentStep = index;
    m_awaitingMeasurement = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    m_currentSegment = -1;
    StepEntry &e = m_steps[index];
    e.measured = false;
    e.data = QJsonObject();
    e.segmentCount = 0;
    ++m_operationCounter;
    emit statusTextRequested(QString());
    emit controlsChanged();

    const bool check = !e.isolation && e.kind == 2;
    for (int i = 0; i < m_steps.size(); ++i) {
        StepEntry &other = m_steps[i];
        if (i == index) {
            other.valueText = check ? text("Checking...") : QString();
            other.progress = 0;
            other.progressVisible = !check;
        } else {
            other.progressVisible = false;
        }
        emit stepChanged(i);
    }
    qInfo().noquote() << "[FactoryCal] step" << e.key << (check ? "connection check" : "measuring");
    if (check)
        startConnectionCheck(index, 0);
    else
        startSegment(index, 0);
}

void FactoryCalibrationSession::startConnectionCheck(int index, int segment)
{
    if (!validIndex(m_steps, index) || segment < 0 || segment > 2) {
        failSession(text("Invalid factory calibration connection-check segment."));
        return;
    }
    m_checkSegment = segment;
    m_checkRevision = 0;
    m_checkSweep = buildCheckSweep(m_previewSweep, segment);
    m_cfg->setFrequencySweep(m_checkSweep, 2, Cfg::FrequencyEdit::Stop);
    const quint64 generation = m_sessionGeneration;
    const quint64 operation = m_operationCounter;
    QTimer::singleShot(ConnectionCheckTimeoutMs, this, [this, generation, operation, index, segment] {
        onConnectionCheckTimeout(generation, operation, index, segment);
    });
}

void FactoryCalibrationSession::onConnectionCheckTimeout(quint64 generation, quint64 operation, int step, int segment)
{
    if (!m_sessionOwnsBusyFlag || generation != m_sessionGeneration || operation != m_operationCounter ||
        step != m_currentStep || segment != m_checkSegment)
        return;
    qWarning().noquote() << "[FactoryCal] connection check timed out on segment" << segment;
    abortConnectionCheck();
}

void FactoryCalibrationSession::onAppliedConfigChanged(const Cfg::AppliedConfig &applied)
{
    if (!m_sessionOwnsBusyFlag || m_currentStep < 0 || m_checkSegment < 0)
        return;
    m_checkRevision = isAppliedSweep(applied, m_checkSweep) ? applied.profileRevision : 0;
}

void FactoryCalibrationSession::observeStreamingFrame(const Cfg::StreamingFrame &frame)
{
    if (!m_sessionOwnsBusyFlag || !validIndex(m_steps, m_currentStep) || m_checkSegment < 0 || m_checkRevision == 0 ||
        frame.connectionGeneration != m_sessionGeneration || frame.profileRevision != m_checkRevision ||
        frame.deviceState.mode != Cfg::Mode::FreqSweep || !frame.tracesComplete ||
        !frame.deviceState.profile.canConvert<Cfg::FreqSweepProfile>() ||
        !Cfg::sameFrequencySweep(frame.deviceState.profile.value<Cfg::FreqSweepProfile>(), m_checkSweep))
        return;

    const int points = int(factoryCalibrationSegmentPlan()[size_t(m_checkSegment)].points);
    QVector<FactoryCalibrationMeasurementTrace> traces;
    for (const Cfg::TraceData &trace : frame.traces) {
        quint32 parameter = 0;
        switch (Cfg::SParam(trace.sparam)) {
        case Cfg::SParam::S11:
            parameter = 0;
            break;
        case Cfg::SParam::S21:
            parameter = 1;
            break;
        case Cfg::SParam::S12:
            parameter = 2;
            break;
        case Cfg::SParam::S22:
            parameter = 3;
            break;
        default:
            continue;
        }
        if (!trace.gridValid || trace.frequency.size() != points) {
            m_checkRevision = 0;
            abortConnectionCheck();
            return;
        }
        traces << FactoryCalibrationMeasurementTrace{parameter, trace.frequency, trace.real, trace.imag};
    }
    m_checkRevision = 0;
    const StepEntry &e = m_steps.at(m_currentStep);
    if (!checkStandardTraces(FactoryCalibrationStandardKind(e.kind), e.port, FactoryCalibrationCheckMode::Live,
                             traces)) {
        qWarning().noquote() << "[FactoryCal] connection check failed on segment" << m_checkSegment;
        abortConnectionCheck();
        return;
    }
    if (m_checkSegment + 1 < FactoryCalibrationSegmentCount) {
        startConnectionCheck(m_currentStep, m_checkSegment + 1);
        return;
    }
    const int index = m_currentStep;
    resetCheckSweep();
    StepEntry &pressed = m_steps[index];
    pressed.valueText.clear();
    pressed.progress = 0;
    pressed.progressVisible = true;
    emit stepChanged(index);
    startSegment(index, 0);
}

void FactoryCalibrationSession::restorePreviewSweep(bool completion, const QString &queueFailure)
{
    emit sweepReturning();
    m_cfg->setFrequencySweep(m_previewSweep, 1, Cfg::FrequencyEdit::Stop);
    Cfg *cfg = m_cfg;
    const Cfg::FreqSweepProfile preview = m_previewSweep;
    const quint64 generation = m_sessionGeneration;
    const quint64 operation = m_operationCounter;
    const int step = m_currentStep;
    QPointer<FactoryCalibrationSession> guard(this);
    const bool queued =
        cfg->enqueueTask([cfg, preview, generation, operation, step, guard, completion](vna_device *) {
               const bool ok = cfg->currentConnectionGeneration() == generation &&
                               isAppliedSweep(cfg->appliedConfig(), preview);
               QMetaObject::invokeMethod(
                   qApp,
                   [guard, generation, operation, step, completion, ok] {
                       if (!guard || guard->m_sessionGeneration != generation ||
                           guard->m_operationCounter != operation || guard->m_currentStep != step)
                           return;
                       if (!ok)
                           guard->failSession(text("Unable to restore the factory calibration preview sweep."));
                       else if (completion)
                           guard->onStepCompleted();
                       else
                           guard->onConnectionCheckFailed();
                   },
                   Qt::QueuedConnection);
           }).second;
    if (!queued)
        failSession(queueFailure);
}

void FactoryCalibrationSession::abortConnectionCheck()
{
    if (!m_cfg || !validIndex(m_steps, m_currentStep))
        return;
    m_timer->stop();
    m_awaitingMeasurement = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    resetCheckSweep();
    restorePreviewSweep(false, text("Unable to restore the factory calibration preview sweep."));
}

void FactoryCalibrationSession::onConnectionCheckFailed()
{
    const int index = m_currentStep;
    resetToReady(m_steps[index]);
    ++m_operationCounter;
    leaveStep();
    emit stepChanged(index);
    emit controlsChanged();
    emit connectionProblem();
}

void FactoryCalibrationSession::startSegment(int index, int segment)
{
    m_timer->stop();
    m_awaitingMeasurement = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    m_currentSegment = segment;
    const Cfg::FreqSweepProfile sweep = buildSegmentSweep(m_previewSweep, segment);
    m_cfg->setFrequencySweep(sweep, 2, Cfg::FrequencyEdit::Stop);

    Cfg *cfg = m_cfg;
    const quint64 generation = m_sessionGeneration;
    const quint64 operation = m_operationCounter;
    const bool restart = m_planNeedsRestart && segment == 0;
    const quint32 planIndex = m_steps.at(index).planIndex;
    QPointer<FactoryCalibrationSession> guard(this);
    const bool queued =
        cfg->enqueueTask([cfg, sweep, generation, operation, index, segment, planIndex, restart, guard](vna_device *device) {
               const Cfg::FactoryCalibrationSegmentStart result =
                   cfg->startFactoryCalibrationSegment(device, sweep, generation, restart, planIndex);
               QMetaObject::invokeMethod(
                   qApp,
                   [guard, generation, operation, index, segment, result] {
                       if (guard)
                           guard->onSegmentStarted(generation, operation, index, segment, result);
                   },
                   Qt::QueuedConnection);
           }).second;
    if (!queued)
        failSession(text("Unable to queue the factory calibration segment."));
}

void FactoryCalibrationSession::onSegmentStarted(quint64 generation, quint64 operation, int step, int segment,
                                                 const Cfg::FactoryCalibrationSegmentStart &result)
{
    if (generation != m_sessionGeneration || operation != m_operationCounter || step != m_currentStep ||
        segment != m_currentSegment)
        return;
    if (result.code != 0) {
        failSession(result.text);
        return;
    }
    m_baselineOperationId = result.baselineOperation;
    m_measurementId = 0;
    m_planNeedsRestart = false;
    m_awaitingMeasurement = true;
    if (!m_timer->isActive())
        m_timer->start();
    m_cfg->refreshCalibrationState();
}

void FactoryCalibrationSession::onCalibrationStateChanged(const Cfg::CalibrationState &state)
{
    if (!m_sessionOwnsBusyFlag || !m_awaitingMeasurement || !validIndex(m_steps, m_currentStep))
        return;
    if (!state.connected || state.connectionGeneration != m_sessionGeneration) {
        failSession(text("Connection changed; re-enter FactoryCal and start again."));
        return;
    }
    StepEntry &e = m_steps[m_currentStep];
    if (state.stepCount == 0 || e.planIndex > 31 || state.currentStep != e.planIndex)
        return;
    const QString changedText =
        text("The factory calibration measurement changed or failed. Re-enter FactoryCal and start again.");
    if (state.phase == Cfg::CalibrationPhase::Error) {
        failSession(changedText);
        return;
    }
    bool complete = false;
    const bool fresh = state.progressValid && state.progressSequence > m_baselineOperationId;
    if (fresh) {
        if (m_measurementId != 0 && m_measurementId != state.progressSequence) {
            failSession(changedText);
            return;
        }
        m_measurementId = state.progressSequence;
        if (state.progressState == 4) {
            failSession(text("The factory calibration measurement was aborted. Re-enter FactoryCal and start again."));
            return;
        }
        complete = state.progressState == 3 && state.phase != Cfg::CalibrationPhase::Measuring;
    }
    if (complete) {
        requestSegmentSnapshot();
        return;
    }
    if (fresh && state.progressSequence == m_measurementId && state.progressState >= 1 && state.progressState <= 3) {
        e.progress = qMax(e.progress, segmentProgressPercent(m_currentSegment, state.progressPercent));
        emit stepChanged(m_currentStep);
    }
}

void FactoryCalibrationSession::requestSegmentSnapshot()
{
    m_awaitingMeasurement = false;
    m_timer->stop();
    StepEntry &e = m_steps[m_currentStep];
    e.progress = qMax(e.progress, segmentProgressPercent(m_currentSegment, 100));
    emit stepChanged(m_currentStep);

    Cfg *cfg = m_cfg;
    const quint64 generation = m_sessionGeneration;
    const quint64 operation = m_operationCounter;
    const quint64 measurement = m_measurementId;
    const int step = m_currentStep;
    const int segment = m_currentSegment;
    const quint32 planIndex = e.planIndex;
    QPointer<FactoryCalibrationSession> guard(this);
    const bool queued =
        cfg->enqueueTask([cfg, generation, operation, measurement, step, segment, planIndex, guard](vna_device *device) {
               QString error;
               QJsonObject document;
               if (cfg->currentConnectionGeneration() == generation)
                   document = cfg->readSegmentedCalibrationData(device, planIndex, &error);
               QMetaObject::invokeMethod(
                   qApp,
                   [guard, generation, operation, measurement, step, segment, document, error] {
                       if (guard)
                           guard->onSegmentSnapshot(generation, operation, measurement, step, segment, document,
                                                    error);
                   },
                   Qt::QueuedConnection);
           }).second;
    if (!queued)
        failSession(text("Unable to queue the factory calibration data snapshot."));
}

void FactoryCalibrationSession::onSegmentSnapshot(quint64 generation, quint64 operation, quint64 measurementId,
                                                  int step, int segment, const QJsonObject &document,
                                                  const QString &error)
{
    if (generation != m_sessionGeneration || operation != m_operationCounter || step != m_currentStep ||
        segment != m_currentSegment)
        return;
    StepEntry &e = m_steps[step];
    const QString operationText = document.value(QStringLiteral("measurementOperationId")).toString();
    bool digits = !operationText.isEmpty();
    for (const QChar c : operationText)
        digits = digits && c.isDigit() && c.unicode() < 128;
    bool converted = false;
    const quint64 operationId = operationText.toULongLong(&converted);
    const QJsonArray measurements = document.value(QStringLiteral("measurements")).toArray();
    const bool accepted = !document.isEmpty() && digits && converted && operationId == measurementId &&
                          document.value(QStringLiteral("measurementCompleted")).toBool(false) &&
                          document.value(QStringLiteral("measurementCompleted")).isBool() &&
                          document.value(QStringLiteral("device")).toString() == deviceContext().deviceUid &&
                          document.value(QStringLiteral("calkit")) == m_dataProbe.value(QStringLiteral("calkit")) &&
                          measurements.size() == 1 && standardKey(measurements.first().toObject()) == e.key;
    if (!accepted) {
        failSession(error.isEmpty() ? text("The factory calibration snapshot does not match the completed measurement.")
                                    : error);
        return;
    }
    const QJsonObject measurement = measurements.first().toObject();
    if (!e.isolation && !checkStandardTraces(FactoryCalibrationStandardKind(e.kind), e.port,
                                             FactoryCalibrationCheckMode::Segment, measurementTraces(measurement))) {
        qWarning().noquote() << "[FactoryCal] level check failed:" << e.key << "segment" << segment;
        abortConnectionCheck();
        return;
    }
    FactoryCalibrationSegmentAccumulator accumulator{e.data, e.segmentCount};
    QString appendError;
    if (!appendFactoryCalibrationSegment(accumulator, measurement, segment, &appendError)) {
        failSession(appendError);
        return;
    }
    e.data = accumulator.measurement;
    e.segmentCount = accumulator.count;
    if (segment + 1 < FactoryCalibrationSegmentCount)
        startSegment(step, segment + 1);
    else
        completeStep();
}

void FactoryCalibrationSession::completeStep()
{
    restorePreviewSweep(true, text("Unable to queue restoration of the factory calibration preview sweep."));
}

// No step in hand any more; the counts follow the entries.
void FactoryCalibrationSession::leaveStep()
{
    m_currentStep = -1;
    m_currentSegment = -1;
    recountStatus();
}

void FactoryCalibrationSession::onStepCompleted()
{
    const int index = m_currentStep;
    StepEntry &e = m_steps[index];
    e.measured = true;
    e.progress = 100;
    e.progressVisible = false;
    e.valueText = text("Completed");
    leaveStep();
    qInfo().noquote() << "[FactoryCal] step" << e.key << "completed;" << m_status.measuredCount << "of"
                      << m_status.stepCount;
    emit stepChanged(index);
    emit controlsChanged();
}

// ---- Done ---------------------------------------------------------------------------------------

void FactoryCalibrationSession::finishCalibration()
{
    if (!controlState().finishEnabled || !m_cfg)
        return;
    Cfg *cfg = m_cfg;
    setFinishText(text("Calibrating"));
    const Cfg::AppliedConfig applied = cfg->appliedConfig();
    QVector<QJsonObject> collected;
    for (const StepEntry &e : qAsConst(m_steps)) {
        if (e.measured && e.segmentCount == FactoryCalibrationSegmentCount)
            collected << e.data;
    }
    const QString deviceUid = deviceContext().deviceUid;
    QString error;
    const QJsonObject merged = assembleFactoryCalibrationDocument(m_dataProbe, collected, deviceUid, &error);
    const QString sessionFolder = sessionDirectoryPath();
    const QString mergedPath =
        sessionFolder.isEmpty() ? QString() : QDir(sessionFolder).filePath(QStringLiteral("factory_calibration_merged.cal"));
    if (merged.isEmpty() || sessionFolder.isEmpty() || !QDir().mkpath(sessionFolder) ||
        !saveBytes(mergedPath, QJsonDocument(merged).toJson(QJsonDocument::Compact))) {
        setFinishText(text("Done"));
        failSession(error.isEmpty() ? text("Unable to assemble the factory calibration measurements.") : error);
        return;
    }
    if (!writeCalibrationOrigin(mergedPath, CalibrationOrigin{true, IsolationSource::Factory}, &error)) {
        setFinishText(text("Done"));
        failSession(error);
        return;
    }

    struct Activated
    {
        int code = 1;
        QString text;
    };
    const quint64 generation = m_sessionGeneration;
    const std::optional<Activated> activated =
        waitJob(cfg, generation, cfg->enqueueTask([cfg, generation, mergedPath](vna_device *device) {
            Activated result;
            if (cfg->currentConnectionGeneration() != generation) {
                result.text = text("Connection changed.");
                return result;
            }
            result.code = cfg->loadCalibrationOnDevice(device, mergedPath, nullptr);
            if (result.code == 0)
                result.code = int(vna_activate_calibration(device, VNA_CALIBRATION_SOLT_12));
            vna_calibration_status status{};
            if (result.code == 0)
                result.code = int(vna_get_calibration_status(device, &status));
            result.text = lastError(device);
            if (result.code == 0 && status.active_type != VNA_CALIBRATION_SOLT_12) {
                result.code = 1;
                result.text = text("Factory SOLT calibration was not activated.");
            }
            return result;
        }));
    const Activated outcome = activated ? *activated : Activated{1, text("Unable to queue factory calibration activation.")};
    if (outcome.code != 0) {
        setFinishText(text("Done"));
        failSession(outcome.text.isEmpty() ? text("Unable to activate factory calibration.") : outcome.text);
        return;
    }

    SessionStatus status = m_status;
    status.phase = SessionPhase::Applied;
    status.message.clear();
    setStatus(status);

    const QString defaultPath = defaultCalibrationFilePath(deviceUid);
    emit statusTextRequested(text("Generating factory calibration file..."));
    QString saveError;
    const bool saved = saveFactoryCalibrationFile(defaultPath, applied, &saveError);
    setFinishText(text("Done"));
    status = m_status;
    if (saved)
        status.message = text("Factory calibration file generated: %1").arg(nativePath(defaultPath));
    else
        status.message = saveError.isEmpty() ? text("Unable to generate the factory calibration file.") : saveError;
    setStatus(status);
    qInfo().noquote() << "[FactoryCal] done:" << status.message;

    // Another run starts from a new plan.
    m_planNeedsRestart = true;
    m_timer->stop();
    resetCheckSweep();
    m_currentStep = -1;
    m_currentSegment = -1;
    m_awaitingMeasurement = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    ++m_operationCounter;
    for (int i = 0; i < m_steps.size(); ++i) {
        resetToReady(m_steps[i]);
        emit stepChanged(i);
    }
    recountStatus();
    status = m_status;
    status.phase = SessionPhase::Applied;
    setStatus(status);
    emit controlsChanged();
    emit notificationRequested(m_status.message);

    cfg->refreshCalibrationState();
    emit liveTraceResetForCalibrationRequested();
    if (saved)
        emit calibrationApplied(QFileInfo(defaultPath).completeBaseName());
}

bool FactoryCalibrationSession::saveFactoryCalibrationFile(const QString &target, const Cfg::AppliedConfig &applied,
                                                           QString *error)
{
    error->clear();
    if (target.isEmpty() || !QDir().mkpath(QFileInfo(target).absolutePath())) {
        *error = text("Unable to create the factory calibration directory.");
        return false;
    }
    const QString sessionFolder = sessionDirectoryPath();
    if (sessionFolder.isEmpty() || !QDir().mkpath(sessionFolder)) {
        *error = text("Unable to create the session directory.");
        return false;
    }
    const QString writing = QDir(sessionFolder).filePath(QStringLiteral("factory_calibration_writing.cal"));
    QFile::remove(writing);

    Cfg *cfg = m_cfg;
    const quint64 generation = m_sessionGeneration;
    const std::optional<int> saved = waitJob(cfg, generation, cfg->enqueueTask([cfg, generation, writing](vna_device *device) {
        return cfg->currentConnectionGeneration() != generation ? 1 : cfg->saveCalibrationOnDevice(device, writing);
    }));
    if (!saved || *saved != 0) {
        QFile::remove(writing);
        *error = text("Unable to save the factory calibration.");
        return false;
    }
    if (!writeCalibrationSweep(writing, applied, error) || !writeSegmentedFrequencySweep(writing, error) ||
        !writeCalibrationOrigin(writing, CalibrationOrigin{true, IsolationSource::Factory}, error)) {
        QFile::remove(writing);
        return false;
    }
    const QString deviceUid = deviceContext().deviceUid;
    const FactoryCalibrationFileCheck check = validateFactoryCalibrationFile(writing, deviceUid);
    if (!check.ok) {
        QFile::remove(writing);
        *error = check.error;
        return false;
    }
    if (!saveBytes(target, check.data)) {
        QFile::remove(writing);
        *error = text("Unable to replace the factory calibration file.");
        return false;
    }
    QFile::remove(writing);
    bool opened = false;
    if (readAll(target, &opened) != check.data || !opened) {
        *error = text("Factory calibration read-back verification failed.");
        return false;
    }
    cfg->refreshIsolationSource(target, true, QFileInfo(target).fileName());
    // The new calibration and the preview sweep stay when the session ends.
    m_rollbackCreated = false;
    m_calibrationResetAtStart = false;
    m_savedRequested = Cfg::AppliedConfig();
    m_previewApplied = false;
    if (!m_rollbackPath.isEmpty()) {
        QFile::remove(m_rollbackPath);
        m_rollbackPath.clear();
    }
    return true;
}

// ---- Write --------------------------------------------------------------------------------------

void FactoryCalibrationSession::writeFileToDevice(const QString &path)
{
    if (!controlState().writeEnabled || path.isEmpty() || !m_cfg)
        return;
    SessionStatus status = m_status;
    status.writing = true;
    status.message = text("Writing selected factory calibration to device. Do not disconnect.");
    setStatus(status);
    emit controlsChanged();
    emit statusTextRequested(status.message);

    Cfg *cfg = m_cfg;
    const quint64 generation = m_sessionGeneration;
    const QString deviceUid = deviceContext().deviceUid;
    const QString exchange = InstanceContext::factoryCalibrationDirectory();
    QPointer<FactoryCalibrationSession> guard(this);
    qInfo().noquote() << "[FactoryCal] writing" << path << "to" << deviceUid;
    const bool queued = cfg->enqueueTask([cfg, generation, deviceUid, path, exchange, guard](vna_device *device) {
                               using namespace FactoryCalibrationStorage;
                               const ConnectionCheck check = [cfg, generation, deviceUid] {
                                   const vna_device_info info = cfg->currentDeviceInfo();
                                   const QString serial =
                                       QString::fromUtf8(info.serial, int(qstrnlen(info.serial, sizeof info.serial)))
                                           .trimmed();
                                   return cfg->currentConnectionGeneration() == generation && cfg->isConnected() &&
                                          serial == deviceUid;
                               };
                               quint32 status = 0;
                               QString message;
                               OperationResult result;
                               bool resume = false;
                               if (!check()) {
                                   status = 13;
                                   message = QStringLiteral("Device connection changed before factory calibration upload");
                               } else {
                                   const char *reply = nullptr;
                                   QString running;
                                   if (vna_send_scpi_command(device, ":VNA:ACQuisition:RUN?", &reply) == VNA_OK && reply)
                                       running = QString::fromUtf8(reply).trimmed().toUpper();
                                   if (running != QLatin1String("TRUE") && running != QLatin1String("FALSE")) {
                                       status = 14;
                                       message = QStringLiteral("Unable to determine the acquisition state before Flash write");
                                   } else if (running == QLatin1String("TRUE") && vna_stop(device) != VNA_OK) {
                                       status = 14;
                                       message = QStringLiteral("Unable to stop acquisition before Flash write");
                                   } else {
                                       resume = running == QLatin1String("TRUE");
                                       result = runFactoryCalibrationUpload(device, exchange, deviceUid, path, check);
                                       status = quint32(result.status);
                                       message = result.message;
                                       if (resume && check() && vna_start(device) != VNA_OK) {
                                           const QString resumeText =
                                               QStringLiteral("Unable to resume acquisition after Flash write");
                                           message = status == 0 || message.isEmpty()
                                                         ? resumeText
                                                         : message + QStringLiteral("; ") + resumeText;
                                       }
                                   }
                               }
                               QMetaObject::invokeMethod(
                                   qApp,
                                   [guard, generation, path, status, message] {
                                       if (guard)
                                           guard->onDeviceWriteFinished(generation, path, status, message);
                                   },
                                   Qt::QueuedConnection);
                           }).second;
    if (!queued)
        onDeviceWriteFinished(generation, path, 14, text("Unable to queue factory calibration device storage."));
}

void FactoryCalibrationSession::onDeviceWriteFinished(quint64 generation, const QString &path, quint32 status,
                                                      const QString &message)
{
    if (!m_cfg || generation != m_sessionGeneration || generation != m_cfg->currentConnectionGeneration())
        return;
    const QString deviceUid = deviceContext().deviceUid;
    QString shown;
    if (status == 0) {
        shown = text("Stored on device: %1").arg(QFileInfo(path).fileName());
        QString localError;
        const FactoryCalibrationFileCheck check = validateFactoryCalibrationFile(path, deviceUid);
        const QString defaultPath = defaultCalibrationFilePath(deviceUid);
        if (!check.ok) {
            localError = check.error;
        } else if (defaultPath.isEmpty() || !QDir().mkpath(QFileInfo(defaultPath).absolutePath())) {
            localError = text("Unable to create the factory calibration directory.");
        } else if (!saveBytes(defaultPath, check.data)) {
            localError = text("Unable to replace the factory calibration file.");
        } else {
            m_cfg->refreshIsolationSource(defaultPath, true, QFileInfo(defaultPath).fileName());
        }
        if (!localError.isEmpty())
            shown += text(". Local default calibration update failed: %1").arg(localError);
        // A stored file can still leave the instrument stopped: that text must reach the operator.
        if (!message.isEmpty())
            shown += text(". %1").arg(message);
    } else if (status == 1) {
        shown = text("The current device does not support factory calibration storage.");
    } else if (status == 10) {
        shown = text("The device failed to write the selected factory calibration to Flash.");
    } else if (status == 13) {
        shown = text("The device disconnected during the factory calibration Flash write. Power-cycle the Z38 before "
                     "retrying.");
    } else {
        shown = message.isEmpty() ? text("Storing the selected factory calibration on the device failed.")
                                  : text("Storing the selected factory calibration on the device failed: %1").arg(message);
    }
    qInfo().noquote() << "[FactoryCal] write finished with status" << status << message;
    SessionStatus next = m_status;
    next.writing = false;
    next.message = shown;
    setStatus(next);
    emit controlsChanged();
    emit statusTextRequested(shown);
    emit notificationRequested(shown);
}
