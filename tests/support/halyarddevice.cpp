/*
 * Starts one calibration step and polls two status calls until both agree that it has finished.
 */
#include "halyarddevice.h"

#include <QDeadlineTimer>
#include <QTest>

bool measureCalibrationStep(vna_device *device, uint32_t step, qint64 *operation, int timeoutMs)
{
    if (vna_start_measurement_step(device, step) != VNA_OK)
        return false;
    vna_calibration_measurement_status progress{};
    vna_calibration_status status{};
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (vna_get_calibration_measurement_status(device, &progress) != VNA_OK ||
            vna_get_calibration_status(device, &status) != VNA_OK)
            return false;
        // Both reports must agree: the calibration has left its measuring phase, and the progress
        // record is valid and completed. The operation number is written on success alone.
        if (status.phase != VNA_CALIBRATION_PHASE_MEASURING && progress.valid &&
            progress.state == VNA_MEASUREMENT_STATE_COMPLETED) {
            *operation = progress.operation;
            return true;
        }
        // Polled, the way the program itself follows a step; the deadline is only an upper bound.
        QTest::qWait(5);
    }
    return false;
}
