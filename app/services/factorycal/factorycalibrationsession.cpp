/*
 * Decides which controls the page may offer, builds the session's sweeps and holds the common
 * clean-up for a session that ends or fails. synchronizeSession weighs the device context against
 * m_status and starts or ends a session, while failSession ends it first and records the Failed
 * phase afterwards. m_sessionOwnsBusyFlag marks the configurator's calibration busy flag as held
 * by this object, so only the holder lowers it.
 */
#include "factorycal/factorycalibrationsession.h"

#include "factorycal/factorycalibrationsessioninternal.h"

#include <QDebug>
#include <QTimer>

using FactoryCalibrationSessionInternal::Cfg;
using FactoryCalibrationSessionInternal::text;
using FactoryCalibrationSessionInternal::validIndex;

// ---- Records and rules --------------------------------------------------------------------------

FactoryCalibrationSession::SessionStatus FactoryCalibrationSession::idleStatus()
{
    return SessionStatus();
}

// Connection, UID and idleness are checked in that order, and the first that fails supplies the
// message. Those early returns leave steps, finish and write disabled but keep navigationEnabled
// at its default of true, so the operator can still leave the page.
FactoryCalibrationSession::ControlState
FactoryCalibrationSession::evaluateControlState(const DeviceContext &context, const SessionStatus &status)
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
    // With a stepCount of 8, seven measured steps keep Done disabled even in the AllMeasured
    // phase; the eighth enables it, provided Isolation is measured and no write is running.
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
    // Both the mode and the stored type are checked, because value() on another type would give a
    // default-constructed profile. Without a frequency sweep, power 0.0, dwell 0.0 and one average
    // stay; the frequency range, points and IF bandwidth never follow the user.
    if (saved.mode == Cfg::Mode::FreqSweep && saved.profile.canConvert<Cfg::FreqSweepProfile>()) {
        const Cfg::FreqSweepProfile user = saved.profile.value<Cfg::FreqSweepProfile>();
        preview.powerLevel = user.powerLevel;
        preview.dwellTime = user.dwellTime;
        preview.average = user.average;
    }
    return preview;
}

Cfg::FreqSweepProfile FactoryCalibrationSession::buildSegmentSweep(const Cfg::FreqSweepProfile &preview,
                                                                   int segment)
{
    Cfg::FreqSweepProfile sweep = preview;
    // The clamp keeps the row index within 0 to 2: a segment of -1, which stands for none, reads
    // row 0, and 3 reads row 2.
    const FactoryCalibrationSegmentRow &row = factoryCalibrationSegmentPlan()[size_t(qBound(0, segment, 2))];
    sweep.startFreq = row.startHz;
    sweep.stopFreq = row.stopHz;
    sweep.points = row.points;
    sweep.sParams = Cfg::AllSParamsMask;
    return sweep;
}

Cfg::FreqSweepProfile FactoryCalibrationSession::buildCheckSweep(const Cfg::FreqSweepProfile &preview,
                                                                 int segment)
{
    Cfg::FreqSweepProfile sweep = buildSegmentSweep(preview, segment);
    // Frequencies and points stay those of the segment. The IF bandwidth of 10000 instead of the
    // preview's 100, with no dwell and no averaging, makes each check sweep shorter.
    sweep.ifbw = 10000.0;
    sweep.dwellTime = 0.0;
    sweep.average = 1;
    return sweep;
}

// ---- Lifecycle ----------------------------------------------------------------------------------

FactoryCalibrationSession::FactoryCalibrationSession(VnaAsyncConfigurator *configurator, QObject *parent)
    : QObject(parent), m_cfg(configurator), m_timer(new QTimer(this)), m_finishText(text("Done"))
{
    // Only the interval is set here; polling begins when the timer is started.
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_cfg)
            m_cfg->refreshCalibrationState();
    });
    if (!m_cfg)
        return;
    // The state is read again from the configurator, so the handler works with the one held at
    // delivery, not the one the signal carried.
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
    // A busy flag raised by this session counts as idle, otherwise a running session would disable
    // its own controls.
    context.idle = m_sessionOwnsBusyFlag || !m_cfg->isCalibrationBusy();
    const vna_device_info info = m_cfg->currentDeviceInfo();
    // The length is capped at the array size, so a text that fills the field without a terminating
    // zero is not read past its end.
    context.model = QString::fromUtf8(info.model, int(qstrnlen(info.model, sizeof info.model))).trimmed();
    context.deviceUid =
        QString::fromUtf8(info.serial, int(qstrnlen(info.serial, sizeof info.serial))).trimmed();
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

// The pointer leads into m_steps and must not be kept across a change that clears or reallocates
// the list.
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
        // Existing steps prevent a second start. The Failed phase does too, so a failing start is
        // not repeated on each call until leavePage returns the status to idle.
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
    // Repeated calls do nothing, so the destructor cannot lower a flag that another operation has
    // raised since.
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
    // The counter is raised and not zeroed, so continuations queued for the old steps cannot match
    // a number used again.
    ++m_operationCounter;
    emit stepsReset();
}

void FactoryCalibrationSession::failSession(const QString &message)
{
    qWarning().noquote() << "[FactoryCal] session failed:" << message;
    endSession();
    // Copied after endSession, so the Failed phase is laid over whatever status the ending left
    // behind.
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
