#ifndef LUMETRA_FACTORYCAL_CONNECTIONRECOVERY_H
#define LUMETRA_FACTORYCAL_CONNECTIONRECOVERY_H

#include "runtime/deviceconnectionhandler.h"

namespace FactoryCalibrationStorage {

// The connection handler's recovery step: brings the local factory calibration in line with the
// instrument's stored package over the job service or, when that does not answer, chunk by chunk.
FactoryCalibrationRecovery connectionRecovery();
// Whether that recovery may run beside the first sweeps: the job service answers now (no session
// is needed) and, when the recovery may activate what it finds, the service reports nothing
// stored and there is no valid local copy, so it can only end with nothing to activate.
FactoryCalibrationBesideCheck connectionRecoveryBesideCheck();

} // namespace FactoryCalibrationStorage

#endif
