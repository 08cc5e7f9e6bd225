/*
 * Adapts the factory calibration recovery to the two callables that the connection handler takes.
 * One runs the recovery and copies its outcome into the handler's result type; the other is a
 * quick test of the service and the local file, with no download.
 */
#include "factorycal/connectionrecovery.h"

#include "calibration/defaultcalibration.h"
#include "factorycal/factorycalibrationjobclient.h"
#include "factorycal/factorycalibrationrecovery.h"

namespace FactoryCalibrationStorage {

FactoryCalibrationRecovery connectionRecovery()
{
    return [](const FactoryCalibrationRecoveryRequest &request) {
        RecoveryHooks hooks{request.pause, request.resume};
        const RecoveryResult r = runFactoryCalibrationRecovery(
            request.device, request.exchangeDirectory, request.serial, request.defaultCalibrationPath,
            request.sessionDirectory, request.mayInstall, request.sameDevice, hooks);
        FactoryCalibrationRecoveryResult out;
        out.status = int(r.disposition);
        out.install = r.activate;
        out.path = r.cachePath;
        out.message = r.message;
        return out;
    };
}

FactoryCalibrationBesideCheck connectionRecoveryBesideCheck()
{
    return [](const FactoryCalibrationRecoveryRequest &request) {
        FactoryCalibrationJobClient jobs(request.exchangeDirectory);
        // A limit of 0 gives a single look without any sleep.
        if (!jobs.waitForService(request.sameDevice, 0))
            return false;
        if (!request.mayInstall)
            return true;
        const JobDocument service = jobs.readServiceInfo();
        // Any other status, BUSY included, could still end in an installation, so the recovery may
        // not run beside the sweeps.
        if (service.status != StorageStatus::NOT_FOUND || service.metadata.present)
            return false;
        return !validateFactoryCalibrationFile(request.defaultCalibrationPath, request.serial.trimmed()).ok;
    };
}

} // namespace FactoryCalibrationStorage
