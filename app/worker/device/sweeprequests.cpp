#include "device/acquisition.h"
#include "device/vnaasyncconfigurator.h"

#include <QDebug>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr qint64 NsPerMs = 1000000;

using FrequencyEdit = VnaAsyncConfigurator::FrequencyEdit;
using SweepType = VnaAsyncConfigurator::SweepType;

// Halves away from zero, as the grid needs whole Hz.
double roundHalfAway(double value)
{
    return std::round(value);
}

LowpassGridLimits gridLimits(const vna_device_limits &limits)
{
    return {limits.min_frequency_hz, limits.max_frequency_hz, limits.max_points};
}

bool freqProfileEqual(const VnaAsyncConfigurator::FreqSweepProfile &a,
                      const VnaAsyncConfigurator::FreqSweepProfile &b)
{
    return a.startFreq == b.startFreq && a.stopFreq == b.stopFreq && a.points == b.points &&
           a.sweepType == b.sweepType && a.powerLevel == b.powerLevel && a.ifbw == b.ifbw &&
           a.dwellTime == b.dwellTime && a.average == b.average && a.sParams == b.sParams;
}

bool powerProfileEqual(const VnaAsyncConfigurator::PowerSweepProfile &a,
                       const VnaAsyncConfigurator::PowerSweepProfile &b)
{
    return a.startPower == b.startPower && a.stopPower == b.stopPower && a.points == b.points &&
           a.cwFreq == b.cwFreq && a.ifbw == b.ifbw && a.dwellTime == b.dwellTime && a.average == b.average &&
           a.sParams == b.sParams;
}

// TRUE or FALSE after trimming and upper-casing; anything else is no answer.
bool parseRunReply(const char *reply, bool *running)
{
    if (!reply)
        return false;
    const QString text = QString::fromUtf8(reply).trimmed().toUpper();
    if (text == QLatin1String("TRUE")) {
        *running = true;
        return true;
    }
    if (text == QLatin1String("FALSE")) {
        *running = false;
        return true;
    }
    return false;
}

} // namespace

// ---- Free rules ---------------------------------------------------------------------------------

bool isFrequencyRangeWithinLimits(double start, double stop, double minimum, double maximum)
{
    return std::isfinite(start) && std::isfinite(stop) && std::isfinite(minimum) && std::isfinite(maximum) &&
           maximum > minimum && start >= minimum && stop <= maximum && stop > start;
}

PowerRange resolvePowerRange(double start, double stop, double minimum, double maximum)
{
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !(maximum > minimum))
        return {};
    if (isFrequencyRangeWithinLimits(start, stop, minimum, maximum))
        return {start, stop, true};
    if (!std::isfinite(start) || !std::isfinite(stop))
        return {minimum, maximum, true};
    // Each end on its own, so a valid end the user chose survives; clamping keeps the order.
    const double from = std::clamp(start, minimum, maximum);
    const double to = std::clamp(stop, minimum, maximum);
    if (from == to && start != stop) {
        // Both ends beyond the same limit: the whole range, in the direction asked for.
        return start < stop ? PowerRange{minimum, maximum, true} : PowerRange{maximum, minimum, true};
    }
    return {from, to, true};
}

bool isFastHighIfbwSweep(double ifBandwidthHz, quint32 points, double dwellSeconds)
{
    if (!std::isfinite(ifBandwidthHz) || ifBandwidthHz < 1000.0)
        return false;
    if (points == 0 || !std::isfinite(dwellSeconds))
        return true;
    const double t = (3.0 / ifBandwidthHz + std::max(dwellSeconds, 0.0)) * double(points);
    return !std::isfinite(t) || t < 0.4;
}

LowpassGridResult computeLowpassHarmonicGrid(const LowpassGridRequest &request, FrequencyEdit edit,
                                             const LowpassGridLimits &limits)
{
    LowpassGridResult result;
    auto fail = [&](quint32 reason) {
        result = LowpassGridResult();
        result.reason = reason;
        return result;
    };
    if (!std::isfinite(limits.minFrequency) || !std::isfinite(limits.maxFrequency) || limits.minFrequency < 0.0 ||
        !(limits.minFrequency < limits.maxFrequency) || limits.maxPoints < 2)
        return fail(1);
    const quint32 n = request.points;
    if (n < 2 || n > std::min<quint32>(limits.maxPoints, 4095))
        return fail(2);
    if (!std::isfinite(request.start) || !std::isfinite(request.stop))
        return fail(3);

    const double count = double(n);
    double f = 0.0;
    double top = 0.0;
    switch (edit) {
    case FrequencyEdit::Stop:
    case FrequencyEdit::Points:
        f = request.stop / count;
        top = request.stop;
        break;
    case FrequencyEdit::Start:
        f = request.start;
        top = count * request.start;
        break;
    case FrequencyEdit::Center:
        f = 2.0 * ((request.start + request.stop) / 2.0) / (count + 1.0);
        top = count * f;
        break;
    case FrequencyEdit::Span:
        f = (request.stop - request.start) / (count - 1.0);
        top = count * f;
        break;
    }
    if (!std::isfinite(f) || !std::isfinite(top) || !(0.0 < f) || !(f < top))
        return fail(4);
    if (!(limits.minFrequency <= f) || !(top <= limits.maxFrequency))
        return fail(5);
    const double lo = std::max(std::ceil(limits.minFrequency), 1.0);
    const double hi = std::floor(limits.maxFrequency / count);
    if (lo > hi)
        return fail(6);
    const double whole = std::clamp(roundHalfAway(f), lo, hi);
    if (whole < limits.minFrequency || count * whole > limits.maxFrequency || whole >= count * whole)
        return fail(6);
    result.ok = true;
    result.start = whole;
    result.stop = count * whole;
    result.points = n;
    return result;
}

QString lowpassGridErrorText(quint32 reason)
{
    switch (reason) {
    case 1:
        return VnaAsyncConfigurator::tr("Device frequency limits are unavailable for Lowpass TDR.");
    case 2:
        return VnaAsyncConfigurator::tr("Lowpass TDR requires between 2 and 4095 sweep points within the device limit.");
    case 3:
        return VnaAsyncConfigurator::tr("Lowpass TDR frequency values must be finite.");
    case 4:
        return VnaAsyncConfigurator::tr("Lowpass TDR requires a positive harmonic frequency range.");
    case 5:
        return VnaAsyncConfigurator::tr("The requested Lowpass TDR harmonic grid exceeds the device frequency range.");
    case 6:
        return VnaAsyncConfigurator::tr("The requested Lowpass TDR grid cannot be represented in integer Hz.");
    default:
        return VnaAsyncConfigurator::tr("Invalid Lowpass TDR frequency grid.");
    }
}

qint64 applyRetryDelayMs(quint32 failuresBefore, qint64 baseMs)
{
    return baseMs << std::min<quint32>(failuresBefore, 4);
}

// ---- Queue and snapshots ------------------------------------------------------------------------

ScpiTaskQueue::EnqueueResult VnaAsyncConfigurator::requestApplyProfile()
{
    // The job reads the newest request when it starts, so a burst of edits collapses into one.
    // The handle it gets is not used: it works on deviceHandle, which a reconnect replaces.
    std::packaged_task<void(vna_device *)> task([this](vna_device *) { applyConfig(); });
    return taskQueue.enqueueReplacing(
        std::make_unique<FunctionTask<void>>(std::move(task), ApplyProfileJobName));
}

bool VnaAsyncConfigurator::isApplyPending() const
{
    return fullApplyRequired || deferredApplyPending || taskQueue.contains(ApplyProfileJobName) ||
           inFlightJobNames.count(ApplyProfileJobName) != 0;
}

VnaAsyncConfigurator::AppliedConfig
VnaAsyncConfigurator::buildConfigLocked(Mode mode, const FreqSweepProfile &freq,
                                        const PowerSweepProfile &power, quint64 profileRevision,
                                        quint64 revisionOfControls, quint32 origin) const
{
    AppliedConfig config;
    config.mode = mode;
    if (mode == Mode::FreqSweep)
        config.profile = QVariant::fromValue(freq);
    else if (mode == Mode::PowerSweep)
        config.profile = QVariant::fromValue(power);
    config.profileRevision = profileRevision;
    config.controlRevision = revisionOfControls;
    config.origin = origin;
    return config;
}

VnaAsyncConfigurator::AppliedConfig VnaAsyncConfigurator::appliedConfig() const
{
    std::scoped_lock lock(stateMutex);
    return buildConfigLocked(appliedMode, appliedFreqProfile, appliedPowerProfile, appliedProfileRevision,
                             appliedControlRevision, appliedOrigin);
}

VnaAsyncConfigurator::AppliedConfig VnaAsyncConfigurator::requestedConfig() const
{
    std::scoped_lock lock(stateMutex);
    return buildConfigLocked(requestedMode, requestedFreqProfile, requestedPowerProfile,
                             requestedProfileRevision, controlRevision, requestedOrigin);
}

bool VnaAsyncConfigurator::isAcquisitionRunning() const
{
    std::scoped_lock lock(stateMutex);
    return runRequested;
}

bool VnaAsyncConfigurator::isSingleSweep() const
{
    std::scoped_lock lock(stateMutex);
    return singleSweepMode;
}

bool VnaAsyncConfigurator::isLowpassTdrEnabled() const
{
    std::scoped_lock lock(stateMutex);
    return lowpassTdrEnabled;
}

QString VnaAsyncConfigurator::activeCalibrationFileOr(const QString &fallback) const
{
    const QString file = activeCalibrationFile();
    return file.isEmpty() ? fallback : file;
}

void VnaAsyncConfigurator::setAcquisitionTimings(const AcquisitionTimings &value)
{
    std::scoped_lock lock(stateMutex);
    acqTimings = value;
}

AcquisitionTimings VnaAsyncConfigurator::acquisitionTimings() const
{
    std::scoped_lock lock(stateMutex);
    return acqTimings;
}

// ---- Setters ------------------------------------------------------------------------------------

void VnaAsyncConfigurator::setFrequencySweep(const FreqSweepProfile &profile, quint32 origin, FrequencyEdit edit)
{
    QString error;
    quint64 revision = 0;
    {
        std::scoped_lock lock(stateMutex);
        FreqSweepProfile adjusted = profile;
        if (origin == 0 && isCalibrationBusy()) {
            error = tr("Frequency editing is unavailable during calibration.");
        } else if (exclusiveSessionActive.load()) {
            if (connected.load() && connectionGeneration.load() == exclusiveSessionGeneration)
                origin = 3;
            else
                error = tr("Z38 Test connection changed; the old profile was not applied.");
        } else if (origin == 0 && lowpassTdrEnabled) {
            const int editValue = int(edit);
            const FrequencyEdit gridEdit = editValue < 0 || editValue > 4 ? FrequencyEdit::Stop : edit;
            if (adjusted.sweepType != SweepType::Linear) {
                error = tr("Lowpass TDR requires a linear frequency sweep.");
            } else if ((gridEdit == FrequencyEdit::Stop || gridEdit == FrequencyEdit::Points) &&
                       !(adjusted.startFreq < adjusted.stopFreq)) {
                error = tr("Lowpass TDR does not support a zero-span frequency sweep.");
            } else {
                const LowpassGridResult grid = computeLowpassHarmonicGrid(
                    {adjusted.startFreq, adjusted.stopFreq, adjusted.points}, gridEdit, gridLimits(deviceLimits));
                if (grid.ok) {
                    adjusted.startFreq = grid.start;
                    adjusted.stopFreq = grid.stop;
                    adjusted.points = grid.points;
                } else {
                    error = lowpassGridErrorText(grid.reason);
                }
            }
        }
        if (error.isEmpty()) {
            requestedMode = Mode::FreqSweep;
            requestedFreqProfile = adjusted;
            requestedOrigin = origin;
            requestedProfileSet = true;
            revision = ++requestedProfileRevision;
            requestApplyProfile();
        }
    }
    if (error.isEmpty()) {
        stateCondition.notify_one();
        emit frequencySweepChangeRequested(revision);
    } else {
        emit errorOccurred(1, error);
        emit frequencySweepRejected();
    }
}

void VnaAsyncConfigurator::setPowerSweep(const PowerSweepProfile &profile, quint32 origin)
{
    {
        std::scoped_lock lock(stateMutex);
        if (origin == 0 && isCalibrationBusy())
            return;
        if (exclusiveSessionActive.load()) {
            if (!(connected.load() && connectionGeneration.load() == exclusiveSessionGeneration))
                return;
            origin = 3;
        }
        requestedMode = Mode::PowerSweep;
        requestedPowerProfile = profile;
        requestedOrigin = origin;
        requestedProfileSet = true;
        ++requestedProfileRevision;
        requestApplyProfile();
    }
    stateCondition.notify_one();
}

void VnaAsyncConfigurator::setFrequencyCenterSpan(double centerHz, double spanHz)
{
    if (!std::isfinite(centerHz) || !std::isfinite(spanHz) || spanHz < 0.0) {
        emit errorOccurred(1, tr("Frequency center and span must be finite, with a non-negative span."));
        emit frequencySweepRejected();
        return;
    }
    QString error;
    quint64 revision = 0;
    {
        std::scoped_lock lock(stateMutex);
        if (isCalibrationBusy()) {
            error = tr("Frequency editing is unavailable during calibration.");
        } else {
            FreqSweepProfile base = requestedFreqProfile;
            if (requestedMode != Mode::FreqSweep && appliedMode == Mode::FreqSweep)
                base = appliedFreqProfile;
            double start = 0.0;
            double stop = 0.0;
            if (!lowpassTdrEnabled) {
                const double minimum = deviceLimits.min_frequency_hz;
                const double maximum = deviceLimits.max_frequency_hz;
                if (std::isfinite(minimum) && std::isfinite(maximum) && maximum > minimum) {
                    const double c = std::clamp(centerHz, minimum, maximum);
                    const double width = 2.0 * std::min(maximum - c, c - minimum);
                    const double w = std::min(std::max(width, 0.0), std::max(spanHz, 0.0));
                    start = c - w / 2.0;
                    stop = c + w / 2.0;
                } else {
                    start = centerHz - spanHz / 2.0;
                    stop = centerHz + spanHz / 2.0;
                }
            } else if (base.sweepType != SweepType::Linear) {
                error = tr("Lowpass TDR requires a linear frequency sweep.");
            } else {
                const LowpassGridResult grid =
                    computeLowpassHarmonicGrid({centerHz - spanHz / 2.0, centerHz + spanHz / 2.0, base.points},
                                               FrequencyEdit::Center, gridLimits(deviceLimits));
                if (grid.ok) {
                    start = grid.start;
                    stop = grid.stop;
                } else {
                    error = lowpassGridErrorText(grid.reason);
                }
            }
            if (error.isEmpty()) {
                base.startFreq = start;
                base.stopFreq = stop;
                requestedMode = Mode::FreqSweep;
                requestedFreqProfile = base;
                requestedOrigin = 0;
                requestedProfileSet = true;
                revision = ++requestedProfileRevision;
                requestApplyProfile();
            }
        }
    }
    if (error.isEmpty()) {
        stateCondition.notify_one();
        emit frequencySweepChangeRequested(revision);
    } else {
        emit errorOccurred(1, error);
        emit frequencySweepRejected();
    }
}

void VnaAsyncConfigurator::setSingleSweep(bool single)
{
    quint64 trigger = 0;
    {
        std::scoped_lock lock(stateMutex);
        if (exclusiveSessionActive.load() &&
            !(connected.load() && connectionGeneration.load() == exclusiveSessionGeneration))
            return;
        if (!(single && singleSweepMode))
            ++averageResetRequest; // a re-trigger keeps the average going
        singleSweepMode = single;
        runRequested = true;
        if (single)
            trigger = ++singleSweepTrigger;
        ++controlRevision;
        requestApplyProfile();
    }
    stateCondition.notify_one();
    if (single)
        emit singleSweepTriggered(trigger);
}

bool VnaAsyncConfigurator::setLowpassTdrEnabled(bool enabled)
{
    QString error;
    quint64 revision = 0;
    {
        std::scoped_lock lock(stateMutex);
        if (lowpassTdrEnabled == enabled)
            return true;
        if (!enabled) {
            // The grid stays as it is; nothing to apply.
            lowpassTdrEnabled = false;
            return true;
        }
        FreqSweepProfile base;
        if (isCalibrationBusy()) {
            error = tr("Lowpass TDR cannot be enabled during calibration.");
        } else if (requestedMode == Mode::FreqSweep) {
            base = requestedFreqProfile;
        } else if (appliedMode == Mode::FreqSweep) {
            base = appliedFreqProfile;
        } else {
            error = tr("Lowpass TDR requires a frequency sweep.");
        }
        if (error.isEmpty()) {
            if (base.sweepType != SweepType::Linear) {
                error = tr("Lowpass TDR requires a linear frequency sweep.");
            } else if (!(base.startFreq < base.stopFreq)) {
                error = tr("Lowpass TDR does not support a zero-span frequency sweep.");
            } else {
                const LowpassGridResult grid = computeLowpassHarmonicGrid(
                    {base.startFreq, base.stopFreq, base.points}, FrequencyEdit::Stop, gridLimits(deviceLimits));
                if (!grid.ok) {
                    error = lowpassGridErrorText(grid.reason);
                } else {
                    lowpassTdrEnabled = true;
                    base.startFreq = grid.start;
                    base.stopFreq = grid.stop;
                    base.points = grid.points;
                    requestedMode = Mode::FreqSweep;
                    requestedFreqProfile = base;
                    requestedOrigin = 0;
                    requestedProfileSet = true;
                    revision = ++requestedProfileRevision;
                    requestApplyProfile();
                }
            }
        }
    }
    if (!error.isEmpty()) {
        emit errorOccurred(1, error);
        emit frequencySweepRejected();
        return false;
    }
    stateCondition.notify_one();
    emit frequencySweepChangeRequested(revision);
    return true;
}

// ---- The apply_profile job ------------------------------------------------------------------------

void VnaAsyncConfigurator::scheduleApplyRetryLocked(bool controlsOnly)
{
    fullApplyRequired = fullApplyRequired || !controlsOnly;
    const quint32 n = applyRetryCount++;
    deferredApplyPending = true;
    deferredApplyDelayMs = applyRetryDelayMs(n, acqTimings.applyRetryBaseMs);
    deferredApplyDueNs = steadyNowNs() + deferredApplyDelayMs * NsPerMs;
}

void VnaAsyncConfigurator::scheduleApplyRetry(bool controlsOnly)
{
    {
        std::scoped_lock lock(stateMutex);
        scheduleApplyRetryLocked(controlsOnly);
    }
    stateCondition.notify_one();
}

// What the steps of one apply job share.
struct VnaAsyncConfigurator::ApplyJob
{
    // The request, read in one section.
    Mode mode = Mode::None;
    FreqSweepProfile freq;
    PowerSweepProfile power;
    quint32 origin = 0;
    quint64 revision = 0;
    quint64 control = 0;
    bool runWanted = false;
    quint64 epoch = 0;
    Mode previousMode = Mode::None;
    FreqSweepProfile previousFreq;
    PowerSweepProfile previousPower;
    bool lowpassCheck = false;
    bool controlsOnly = false;
    vna_device_limits limits{};

    // Preparation and read-back.
    quint32 clientCount = 1;
    bool framesPath = false;
    bool wasRunning = false;
    bool revisionMoved = false;
    double readStart = 0.0;
    double readStop = 0.0;
    uint32_t readPoints = 0;
    FreqSweepProfile appliedFreq;
    PowerSweepProfile appliedPower;

    // Single-sweep mode and run state.
    bool run = false;
    bool single = false;
    quint64 ctrl = 0;
    quint64 trigger = 0;
    bool ok = false;
    bool singleChanged = false;
    bool runChanged = false;
    bool runKnown = false;
    bool running = false;
    bool triggered = false;
    bool singleStarted = false;
    quint64 baselineSweep = 0;
    bool deviceSingle = false;
    vna_error_t singleQuery = VNA_OK;
};

void VnaAsyncConfigurator::applyConfig()
{
    ApplyJob job;
    if (!readApplyRequest(job))
        return;
    if (!deviceHandle) {
        scheduleApplyRetry(job.controlsOnly);
        return;
    }
    if (job.mode == Mode::None)
        return;
    if (!prepareApply(job))
        return;
    if (!job.controlsOnly && !configureAndReadBack(job))
        return;
    if (!job.revisionMoved)
        followClientAverage(job);

    // Single-sweep mode and run state.
    if (!deviceHandle)
        return;
    {
        std::scoped_lock lock(stateMutex);
        job.run = runRequested;
        job.single = singleSweepMode;
        job.ctrl = controlRevision;
        job.trigger = singleSweepTrigger;
    }
    job.singleQuery = vna_get_singlesweep(deviceHandle, &job.deviceSingle);
    bool triggerPath = false;
    if (job.singleQuery != VNA_OK) {
        emit errorOccurred(int(job.singleQuery), lastErrorText(deviceHandle));
    } else {
        job.ok = true;
        std::scoped_lock lock(stateMutex);
        triggerPath = job.single && job.run && job.trigger != startedSingleSweepTrigger;
    }
    if (triggerPath)
        triggerSingleSweep(job);
    else
        applyRunState(job);
    if (job.triggered && job.run && job.ok && applyControlsUnchanged(job)) {
        // The cycle asks RUN? at once instead of trusting the state before the trigger.
        runStateKnown = false;
        nextRunQueryNs = 0;
    }
    if (!commitAppliedControls(job))
        return;

    if (!job.revisionMoved) {
        std::scoped_lock lock(stateMutex);
        if (controlRevision == job.ctrl) {
            fullApplyRequired = false;
            deferredApplyPending = false;
            applyRetryCount = 0;
        }
    }
}

// Decides what this job has to do; false when there is nothing.
bool VnaAsyncConfigurator::readApplyRequest(ApplyJob &job)
{
    std::scoped_lock lock(stateMutex);
    if (requestedOrigin == 3 && connectionGeneration.load() != exclusiveSessionGeneration) {
        // A test session's request from an older connection: never sent.
        fullApplyRequired = false;
        deferredApplyPending = false;
        return false;
    }
    job.mode = requestedMode;
    job.freq = requestedFreqProfile;
    job.power = requestedPowerProfile;
    job.origin = requestedOrigin;
    job.revision = requestedProfileRevision;
    job.control = controlRevision;
    job.runWanted = runRequested;
    job.epoch = averageResetRequest;
    job.previousMode = appliedMode;
    job.previousFreq = appliedFreqProfile;
    job.previousPower = appliedPowerProfile;
    job.lowpassCheck = lowpassTdrEnabled && job.origin == 0 && job.mode == Mode::FreqSweep;
    bool profileEqual = false;
    quint32 requestedAverage = 0;
    if (job.mode == Mode::FreqSweep) {
        profileEqual = appliedMode == job.mode && freqProfileEqual(job.freq, appliedFreqProfile);
        requestedAverage = job.freq.average;
    } else if (job.mode == Mode::PowerSweep) {
        profileEqual = appliedMode == job.mode && powerProfileEqual(job.power, appliedPowerProfile);
        requestedAverage = job.power.average;
    }
    job.controlsOnly = singleSweepMode && requestedAverage != 0 && appliedConfigValid && profileEqual &&
                       !fullApplyRequired && job.revision == appliedProfileRevision;
    if (job.controlsOnly && controlRevision == appliedControlRevision)
        return false; // nothing to do
    fullApplyRequired = false;
    job.limits = deviceLimits;
    return true;
}

void VnaAsyncConfigurator::disarmRangeCoverage()
{
    rangeCoverage.armed = false;
    rangeCoverage.positionSeen = false;
}

// A failed configure or read-back: retried later. Always false, for the caller to return.
bool VnaAsyncConfigurator::failApply(const ApplyJob &job, int code)
{
    scheduleApplyRetry(job.controlsOnly);
    disarmRangeCoverage();
    emit errorOccurred(code, QStringLiteral("Apply config failed (code=%1)").arg(code));
    return false;
}

// Clamps the power range, stops a running sweep and forgets the frames of the old configuration.
bool VnaAsyncConfigurator::prepareApply(ApplyJob &job)
{
    const vna_device_limits &limits = job.limits;
    if (job.mode == Mode::PowerSweep) {
        const PowerRange range = resolvePowerRange(job.power.startPower, job.power.stopPower,
                                                   limits.min_power_dbm, limits.max_power_dbm);
        if (!range.ok) {
            // Retrying cannot help: the request waits until it changes.
            emit errorOccurred(1, tr("Invalid API power limits: %1..%2 dBm")
                                      .arg(QString::number(limits.min_power_dbm, 'g'),
                                           QString::number(limits.max_power_dbm, 'g')));
            return false;
        }
        job.power.startPower = range.start;
        job.power.stopPower = range.stop;
    }
    const FreqSweepProfile &freq = job.freq;
    job.clientCount = std::max<quint32>(job.mode == Mode::FreqSweep ? freq.average : job.power.average, 1);
    const bool authoritative = authoritativeMathRequired.load();
    job.framesPath = job.mode == Mode::FreqSweep
                         ? traceFramesSupported && std::abs(freq.stopFreq - freq.startFreq) >= 1.0 &&
                               (authoritative || !isFastHighIfbwSweep(freq.ifbw, freq.points, freq.dwellTime))
                         : traceFramesSupported;

    const char *reply = nullptr;
    const vna_error_t runQuery = vna_send_scpi_command(deviceHandle, ":VNA:ACQuisition:RUN?", &reply);
    if (runQuery != VNA_OK || !parseRunReply(reply, &job.wasRunning)) {
        scheduleApplyRetry(job.controlsOnly);
        emit errorOccurred(runQuery != VNA_OK ? int(runQuery) : 1, lastErrorText(deviceHandle));
        return false;
    }
    if (job.wasRunning && vna_stop(deviceHandle) != VNA_OK) {
        scheduleApplyRetry(job.controlsOnly);
        emit errorOccurred(1, lastErrorText(deviceHandle));
        return false;
    }
    clearStreamingFrames();
    disarmRangeCoverage();
    if (!job.controlsOnly) {
        lastServerIdentity = {};
        lastDeviceSession = 0;
        lastFrameSequence = 0;
        lastCompleteSweepId = 0;
        averageSemanticKey = {};
    }
    resetFrameTransport();
    std::scoped_lock lock(stateMutex);
    wasExpectedActive = false;
    finalFetchPending = false;
    return true;
}

bool VnaAsyncConfigurator::configureFreqSweep(ApplyJob &job)
{
    const FreqSweepProfile &freq = job.freq;
    vna_error_t result = vna_configure_freqscan(deviceHandle, freq.startFreq, freq.stopFreq, freq.points,
                                                int32_t(freq.sweepType), freq.powerLevel, freq.ifbw,
                                                freq.dwellTime, 1, freq.sParams);
    if (result != VNA_OK)
        return failApply(job, int(result));
    uint32_t readType = 0;
    double readLevel = 0.0;
    double readIfbw = 0.0;
    double readDwell = 0.0;
    uint32_t readAverages = 0;
    uint8_t readMask = 0;
    result = vna_query_freqscan(deviceHandle, &job.readStart, &job.readStop, &job.readPoints, &readType,
                                &readLevel, &readIfbw, &readDwell, &readAverages, &readMask);
    if (result != VNA_OK)
        return failApply(job, int(result));
    if (readAverages != 1) {
        emit errorOccurred(
            1, tr("Server Average must be 1 for client averaging (read back %1).").arg(readAverages));
        return failApply(job, 1);
    }
    const double readStart = job.readStart;
    const double readStop = job.readStop;
    const uint32_t readPoints = job.readPoints;
    const SweepType readSweepType = readType == 1 ? SweepType::Logarithmic : SweepType::Linear;
    if (job.lowpassCheck &&
        (readSweepType != SweepType::Linear || readPoints != freq.points || readStart != freq.startFreq ||
         readStop != freq.stopFreq || readStop != double(readPoints) * readStart)) {
        emit errorOccurred(
            1, tr("Server did not apply the requested Lowpass TDR harmonic grid (requested %1..%2 Hz/%3 "
                  "points, read back %4..%5 Hz/%6 points).")
                   .arg(QString::number(freq.startFreq, 'f', 0), QString::number(freq.stopFreq, 'f', 0),
                        QString::number(freq.points), QString::number(readStart, 'f', 0),
                        QString::number(readStop, 'f', 0), QString::number(readPoints)));
        return failApply(job, 1);
    }
    FreqSweepProfile &appliedFreq = job.appliedFreq;
    appliedFreq.startFreq = readStart;
    appliedFreq.stopFreq = readStop;
    appliedFreq.points = readPoints;
    appliedFreq.sweepType = readSweepType;
    appliedFreq.powerLevel = readLevel;
    appliedFreq.ifbw = readIfbw;
    appliedFreq.dwellTime = readDwell;
    appliedFreq.average = job.clientCount;
    appliedFreq.sParams = readMask;
    return true;
}

bool VnaAsyncConfigurator::configurePowerSweep(ApplyJob &job)
{
    const PowerSweepProfile &power = job.power;
    vna_error_t result =
        vna_configure_powerscan(deviceHandle, power.cwFreq, power.startPower, power.stopPower, power.points,
                                power.ifbw, power.dwellTime, 1, power.sParams);
    if (result != VNA_OK)
        return failApply(job, int(result));
    double readCw = 0.0;
    double readIfbw = 0.0;
    double readDwell = 0.0;
    uint32_t readAverages = 0;
    uint8_t readMask = 0;
    result = vna_query_powerscan(deviceHandle, &readCw, &job.readStart, &job.readStop, &job.readPoints,
                                 &readIfbw, &readDwell, &readAverages, &readMask);
    if (result != VNA_OK)
        return failApply(job, int(result));
    if (readAverages != 1) {
        emit errorOccurred(
            1, tr("Server Average must be 1 for client averaging (read back %1).").arg(readAverages));
        return failApply(job, 1);
    }
    PowerSweepProfile &appliedPower = job.appliedPower;
    appliedPower.cwFreq = readCw;
    appliedPower.startPower = job.readStart;
    appliedPower.stopPower = job.readStop;
    appliedPower.points = job.readPoints;
    appliedPower.ifbw = readIfbw;
    appliedPower.dwellTime = readDwell;
    appliedPower.average = job.clientCount;
    appliedPower.sParams = readMask;
    return true;
}

// Configures the sweep, reads it back and takes what the server applied; false on a failure.
bool VnaAsyncConfigurator::configureAndReadBack(ApplyJob &job)
{
    job.appliedFreq = job.freq;
    job.appliedPower = job.power;
    if (!(job.mode == Mode::FreqSweep ? configureFreqSweep(job) : configurePowerSweep(job)))
        return false;

    const Mode mode = job.mode;
    AppliedConfig config;
    {
        std::scoped_lock lock(stateMutex);
        appliedMode = mode;
        if (mode == Mode::FreqSweep)
            appliedFreqProfile = job.appliedFreq;
        else
            appliedPowerProfile = job.appliedPower;
        appliedOrigin = job.origin;
        appliedConfigValid = true;
        appliedProfileRevision = job.revision;
        if (requestedProfileRevision == job.revision) {
            // The request shows what the server really took (a rounded start, say).
            requestedMode = mode;
            if (mode == Mode::FreqSweep)
                requestedFreqProfile = job.appliedFreq;
            else
                requestedPowerProfile = job.appliedPower;
            requestedProfileSet = true;
        } else {
            job.revisionMoved = true;
            requestApplyProfile();
        }
        config =
            buildConfigLocked(mode, job.appliedFreq, job.appliedPower, job.revision, job.control, job.origin);
    }
    if (job.revisionMoved)
        return true;
    if (job.runWanted)
        armRangeCoverage(job);
    emit appliedConfigChanged(config);
    return true;
}

// A running sweep on a new grid is shown only once it covers the new range.
void VnaAsyncConfigurator::armRangeCoverage(const ApplyJob &job)
{
    const double readStart = job.readStart;
    const double readStop = job.readStop;
    const uint32_t readPoints = job.readPoints;
    bool gridUnchanged = job.previousMode == job.mode;
    if (gridUnchanged && job.mode == Mode::FreqSweep)
        gridUnchanged = job.previousFreq.startFreq == readStart && job.previousFreq.stopFreq == readStop &&
                        job.previousFreq.points == readPoints &&
                        job.previousFreq.sweepType == job.appliedFreq.sweepType;
    else if (gridUnchanged)
        gridUnchanged = job.previousPower.startPower == readStart &&
                        job.previousPower.stopPower == readStop && job.previousPower.points == readPoints;
    if (gridUnchanged)
        return;
    rangeCoverage.revision = job.revision;
    rangeCoverage.start = readStart;
    rangeCoverage.stop = readStop;
    rangeCoverage.points = readPoints;
    rangeCoverage.minPosition = 0.0;
    rangeCoverage.maxPosition = 0.0;
    rangeCoverage.positionSeen = false;
    rangeCoverage.allowPartial = true;
    rangeCoverage.armed =
        std::isfinite(readStart) && std::isfinite(readStop) && readStop > readStart && readPoints > 1;
}

// The client average follows the applied configuration.
void VnaAsyncConfigurator::followClientAverage(const ApplyJob &job)
{
    const quint64 revision = job.revision;
    const quint32 clientCount = job.clientCount;
    if (!job.controlsOnly && (averageIdentityKey != revision || clientAverage.target() != clientCount)) {
        if (clientAverage.level() != 0)
            qWarning().noquote() << QStringLiteral(
                                        "[AverageReset] reason=profile_or_average_change previousCount=%1 "
                                        "oldGeneration=%2 newGeneration=%3 oldTarget=%4 newTarget=%5")
                                        .arg(clientAverage.level())
                                        .arg(averageIdentityKey)
                                        .arg(revision)
                                        .arg(clientAverage.target())
                                        .arg(clientCount);
        clientAverage.configure(clientCount, revision);
        sweepOrdinal = 0;
        averageIdentityKey = revision;
        handledAverageResetRequest = job.epoch;
        heldTraces.clear();
        heldRevision = revision;
        heldPositionValid = false;
    } else if (handledAverageResetRequest != job.epoch) {
        if (clientAverage.level() != 0)
            qWarning().noquote() << QStringLiteral("[AverageReset] reason=user_or_control_reset "
                                                   "previousCount=%1 oldRequest=%2 newRequest=%3")
                                        .arg(clientAverage.level())
                                        .arg(handledAverageResetRequest)
                                        .arg(job.epoch);
        clientAverage.reset();
        sweepOrdinal = 0;
        handledAverageResetRequest = job.epoch;
        heldTraces.clear();
        heldPositionValid = false;
    }
}

bool VnaAsyncConfigurator::applyControlsUnchanged(const ApplyJob &job)
{
    std::scoped_lock lock(stateMutex);
    return controlRevision == job.ctrl;
}

// A new single-sweep trigger: stop, note the held frame, single mode, start. Each command only
// while no newer control request made it obsolete.
void VnaAsyncConfigurator::triggerSingleSweep(ApplyJob &job)
{
    auto step = [&](vna_error_t result) {
        if (result == VNA_OK)
            return true;
        emit errorOccurred(int(result), lastErrorText(deviceHandle));
        job.ok = false;
        job.runKnown = false;
        return false;
    };
    if (!applyControlsUnchanged(job) || !step(vna_stop(deviceHandle)))
        return;
    if (job.controlsOnly && job.framesPath) {
        if (!applyControlsUnchanged(job))
            return;
        vna_trace_frame held{};
        if (vna_query_trace_frame(deviceHandle, &held) == VNA_OK) {
            job.baselineSweep = held.physical_sweep;
            vna_release_trace_frame(&held);
        } else if (lastErrorText(deviceHandle) !=
                   QLatin1String("no complete VTF1 trace frame is available")) {
            step(VNA_ERROR);
            return;
        }
    }
    if (!applyControlsUnchanged(job) || !step(vna_set_singlesweep(deviceHandle, true)))
        return;
    if (!applyControlsUnchanged(job) || !step(vna_start(deviceHandle)))
        return;
    job.singleChanged = !job.deviceSingle;
    job.triggered = true;
    job.runKnown = true;
    job.running = true;
    job.runChanged = true;
}

// Single-sweep mode as asked, then RUN? and a start or stop where the run state differs.
void VnaAsyncConfigurator::applyRunState(ApplyJob &job)
{
    if (job.singleQuery == VNA_OK && job.deviceSingle != job.single && applyControlsUnchanged(job)) {
        const vna_error_t result = vna_set_singlesweep(deviceHandle, job.single);
        if (result == VNA_OK) {
            job.singleChanged = true;
        } else {
            emit errorOccurred(int(result), lastErrorText(deviceHandle));
            job.ok = false;
        }
    }
    const char *runReply = nullptr;
    const vna_error_t again = vna_send_scpi_command(deviceHandle, ":VNA:ACQuisition:RUN?", &runReply);
    if (again != VNA_OK || !parseRunReply(runReply, &job.running)) {
        job.ok = false;
        disarmRangeCoverage();
        emit errorOccurred(1, lastErrorText(deviceHandle));
        return;
    }
    job.runKnown = true;
    if (job.running != job.run && applyControlsUnchanged(job)) {
        const vna_error_t result = job.run ? vna_start(deviceHandle) : vna_stop(deviceHandle);
        if (result == VNA_OK) {
            job.running = job.run;
            job.runChanged = true;
            job.singleStarted = job.single && job.run;
        } else {
            disarmRangeCoverage();
            emit errorOccurred(int(result), lastErrorText(deviceHandle));
            job.ok = false;
        }
    } else {
        job.runChanged = job.wasRunning && !job.run; // the stop before configuring was a real change
    }
}

// Takes the controls as applied and tells the window; false when a newer request or a failure
// leaves them to a later job.
bool VnaAsyncConfigurator::commitAppliedControls(const ApplyJob &job)
{
    const bool run = job.run;
    const bool single = job.single;
    const bool armTrigger = single && run && (job.triggered || job.singleStarted || !job.controlsOnly);
    AppliedConfig controlsConfig;
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        if (controlRevision != job.ctrl) {
            requestApplyProfile();
            if (!job.ok)
                scheduleApplyRetryLocked(job.controlsOnly);
            lock.unlock();
            stateCondition.notify_one();
            return false;
        }
        if (!job.ok) {
            scheduleApplyRetryLocked(job.controlsOnly);
            lock.unlock();
            stateCondition.notify_one();
            return false;
        }
        appliedControlRevision = job.ctrl;
        if (job.triggered)
            startedSingleSweepTrigger = job.trigger;
        if (job.runKnown && job.running && run && single)
            wasExpectedActive = true;
        if (job.controlsOnly)
            controlsConfig =
                buildConfigLocked(job.mode, job.freq, job.power, job.revision, job.ctrl, job.origin);
        if (armTrigger) {
            triggerGeneration = job.trigger;
            triggerBaselineSweepId = job.baselineSweep;
            triggerArmed = true;
            triggerDone = false;
        }
    }
    if (armTrigger) {
        heldTraces.clear();
        heldPositionValid = false;
    }
    if (job.controlsOnly)
        emit appliedConfigChanged(controlsConfig);
    if (job.singleChanged)
        emit singleSweepChanged(single);
    if (job.runChanged)
        emit acquisitionStateChanged(run);
    return true;
}
