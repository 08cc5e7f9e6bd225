/*
 * Keeps the configurator's calibration snapshot and hands out copies of it. Getters and setters
 * share stateMutex, and setters change the snapshot under the lock, copy it, and emit
 * calibrationStateChanged with the copy after unlocking. A refresh is queued as a device task, or
 * only noted while an acquisition is held.
 */
#include "device/vnaasyncconfigurator.h"

VnaAsyncConfigurator::CalibrationState VnaAsyncConfigurator::calibrationState() const
{
    std::scoped_lock lock(stateMutex);
    return calState;
}

VnaAsyncConfigurator::CalibrationReconnectState VnaAsyncConfigurator::calibrationReconnectState() const
{
    std::scoped_lock lock(stateMutex);
    return calibrationReconnect;
}

VnaAsyncConfigurator::CalibrationKitInfo VnaAsyncConfigurator::calibrationKitInfo() const
{
    std::scoped_lock lock(stateMutex);
    return calibrationKit;
}

QString VnaAsyncConfigurator::activeCalibrationFile() const
{
    std::scoped_lock lock(stateMutex);
    return activeCalibrationFilePath;
}

// Gives "name / serial" when both are set and the name alone otherwise, so a kit with a serial
// number but no name has an empty label.
QString VnaAsyncConfigurator::calibrationKitLabel(const CalibrationKitInfo &kit)
{
    if (!kit.name.isEmpty() && !kit.serialNumber.isEmpty())
        return kit.name + QStringLiteral(" / ") + kit.serialNumber;
    return kit.name;
}

void VnaAsyncConfigurator::setActiveCalibrationFile(const QString &path)
{
    // Filled inside the lock and emitted outside it, so a directly connected slot can call
    // calibrationState() without meeting a mutex this thread still holds.
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        activeCalibrationFilePath = path.trimmed();
        calState.activeCalibrationFile = activeCalibrationFilePath;
        copy = calState;
    }
    emit calibrationStateChanged(copy);
}

void VnaAsyncConfigurator::setCalibrationKitInfo(const CalibrationKitInfo &kit)
{
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        calibrationKit = kit;
        calState.calibrationKitLabel = calibrationKitLabel(kit);
        copy = calState;
    }
    emit calibrationStateChanged(copy);
}

// Clears progress, step and reconnect data but leaves the active file and the kit label in place,
// since those are set by their own setters.
void VnaAsyncConfigurator::resetCalibrationState()
{
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        calState.phase = CalibrationPhase::Idle;
        calState.type = CalibrationType::Last;
        calState.measuredStepMask = 0;
        calState.currentStep = 0;
        calState.stepCount = 0;
        calState.progressValid = false;
        calState.progressState = -1;
        calState.progressPercent = -1;
        calState.progressSequence = 0;
        // No calibration is no default calibration either: the flag describes an active one.
        calState.hasIsolation = false;
        calState.defaultCalibration = false;
        calState.isolationSource = 0;
        calibrationReconnect = CalibrationReconnectState();
        copy = calState;
    }
    emit calibrationStateChanged(copy);
}

// Takes no lock and emits nothing: the caller must already hold stateMutex. Starting from a fresh
// state resets all other fields, and the file and label are restored from their own members.
void VnaAsyncConfigurator::resetCalibrationSnapshotLocked()
{
    CalibrationState fresh;
    fresh.activeCalibrationFile = activeCalibrationFilePath;
    fresh.calibrationKitLabel = calibrationKitLabel(calibrationKit);
    calState = fresh;
}

void VnaAsyncConfigurator::refreshCalibrationState()
{
    // During a calibration measurement or a test the refresh waits for the last release.
    if (acquisitionHeld.load()) {
        // Only a flag is set, so several requests during one hold collapse into a single pending
        // refresh.
        calibrationRefreshDeferred.store(true);
        return;
    }
    enqueueTask([this](vna_device *device) { refreshCalibrationStateOnDevice(device); },
                RefreshCalibrationStateJobName);
}

// Reads the instrument's calibration status into the snapshot. The status export is not there
// yet, so the snapshot keeps what the configurator knows.
void VnaAsyncConfigurator::refreshCalibrationStateOnDevice(vna_device *) {}
