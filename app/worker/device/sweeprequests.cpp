#include "device/acquisition.h"
#include "device/sweeprequestsinternal.h"
#include "device/vnaasyncconfigurator.h"

#include <QVariant>
#include <algorithm>
#include <cmath>

using SweepRequestsInternal::FrequencyEdit;
using SweepRequestsInternal::SweepType;

namespace {

LowpassGridLimits gridLimits(const vna_device_limits &limits)
{
    return {limits.min_frequency_hz, limits.max_frequency_hz, limits.max_points};
}

} // namespace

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

void VnaAsyncConfigurator::setFrequencySweep(const FreqSweepProfile &profile, quint32 origin,
                                             FrequencyEdit edit)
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
                const LowpassGridResult grid =
                    computeLowpassHarmonicGrid({adjusted.startFreq, adjusted.stopFreq, adjusted.points},
                                               gridEdit, gridLimits(deviceLimits));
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
            if (origin == 0)
                resumeGivenUpSweepLocked();
            requestApplyProfile();
        }
    }
    if (error.isEmpty()) {
        wakeWorker();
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
        if (origin == 0)
            resumeGivenUpSweepLocked();
        requestApplyProfile();
    }
    wakeWorker();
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
                const LowpassGridResult grid = computeLowpassHarmonicGrid(
                    {centerHz - spanHz / 2.0, centerHz + spanHz / 2.0, base.points}, FrequencyEdit::Center,
                    gridLimits(deviceLimits));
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
                resumeGivenUpSweepLocked();
                requestApplyProfile();
            }
        }
    }
    if (error.isEmpty()) {
        wakeWorker();
        emit frequencySweepChangeRequested(revision);
    } else {
        emit errorOccurred(1, error);
        emit frequencySweepRejected();
    }
}

// The watchdog stops a continuous sweep it could not restart; the user's next sweep change
// starts it again, as their next Run would. Any control change since the stop (a Run, a Stop,
// single sweeps) has decided otherwise, and the stop stays.
void VnaAsyncConfigurator::resumeGivenUpSweepLocked()
{
    if (givenUpControlRevision == 0 || controlRevision != givenUpControlRevision || runRequested ||
        singleSweepMode)
        return;
    givenUpControlRevision = 0;
    ++averageResetRequest;
    runRequested = true;
    ++controlRevision;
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
    wakeWorker();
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
                const LowpassGridResult grid =
                    computeLowpassHarmonicGrid({base.startFreq, base.stopFreq, base.points},
                                               FrequencyEdit::Stop, gridLimits(deviceLimits));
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
    wakeWorker();
    emit frequencySweepChangeRequested(revision);
    return true;
}
