#include "factorycal/connectionrecovery.h"

#include "factorycal/factorycalibrationrecovery.h"

namespace FactoryCalibrationStorage {

FactoryCalibrationRecovery connectionRecovery()
{
    return [](const FactoryCalibrationRecoveryRequest &request) {
        RecoveryHooks hooks{request.pause, request.resume};
        const RecoveryResult r = runFactoryCalibrationRecovery(request.device, request.exchangeDirectory, request.serial,
                                                               request.defaultCalibrationPath, request.sessionDirectory,
                                                               request.mayInstall, request.sameDevice, hooks);
        FactoryCalibrationRecoveryResult out;
        out.status = int(r.disposition);
        out.install = r.activate;
        out.path = r.cachePath;
        out.message = r.message;
        return out;
    };
}

} // namespace FactoryCalibrationStorage
