/*
 * Guards the start of one factory calibration segment and signals when the busy flag changes. A
 * segment starts only while the connection generation and the applied frequency sweep still match
 * what the caller planned. After that each device call runs only if the one before it succeeded,
 * and the result carries the code, the error text and the operation number read before the start.
 */
#include "device/vnaasyncconfigurator.h"

#include <QCoreApplication>

void VnaAsyncConfigurator::setFactoryCalibrationBusy(bool busy)
{
    // The exchange returns the old value, so repeating the same state emits nothing.
    if (factoryCalibrationActive.exchange(busy) != busy)
        emit parameterEditingBlockedChanged(isCalibrationBusy());
}

bool VnaAsyncConfigurator::sameFrequencySweep(const FreqSweepProfile &a, const FreqSweepProfile &b)
{
    // Exact comparison, without tolerance: a sweep whose start frequency was rounded on the way
    // counts as different.
    return a.startFreq == b.startFreq && a.stopFreq == b.stopFreq && a.points == b.points &&
           a.sweepType == b.sweepType && a.powerLevel == b.powerLevel && a.ifbw == b.ifbw &&
           a.dwellTime == b.dwellTime && a.average == b.average && a.sParams == b.sParams;
}

VnaAsyncConfigurator::FactoryCalibrationSegmentStart
VnaAsyncConfigurator::startFactoryCalibrationSegment(vna_device *device, const FreqSweepProfile &sweep,
                                                     quint64 generation, bool restartPlan, quint32 planIndex)
{
    FactoryCalibrationSegmentStart result;
    const AppliedConfig applied = appliedConfig();
    // A segment measured on any other sweep would land on the wrong grid points.
    if (connectionGeneration.load() != generation || applied.mode != Mode::FreqSweep ||
        !applied.profile.canConvert<FreqSweepProfile>() ||
        !sameFrequencySweep(applied.profile.value<FreqSweepProfile>(), sweep)) {
        result.text = QCoreApplication::translate(
            "FactoryCalibrationPanel", "The factory calibration segment configuration was not applied.");
        return result;
    }
    int code = 0;
    // Only a restart initiates the calibration anew; otherwise planIndex addresses the plan
    // already on the device.
    if (restartPlan) {
        const vna_calibration_step *steps = nullptr;
        uint32_t count = 0;
        code = int(vna_initiate_calibration(device, VNA_CALIBRATION_SOLT_12, 0, &steps, &count));
    }
    vna_calibration_measurement_status status{};
    if (code == 0) {
        // Must be read before the step starts, or the baseline could already include the new
        // operation.
        code = queryCalibrationMeasurementStatus(device, &status);
        if (code == 0 && !status.valid)
            code = 1;
    }
    if (code == 0)
        code = int(vna_start_measurement_step(device, planIndex));
    result.code = code;
    result.baselineOperation = status.operation > 0 ? quint64(status.operation) : 0;
    if (code != 0) {
        result.text = lastErrorText(device);
        if (result.text.isEmpty())
            result.text = QCoreApplication::translate(
                "FactoryCalibrationPanel", "Unable to start a verified factory calibration segment.");
    }
    return result;
}
