#ifndef LUMETRA_FACTORYCAL_CONNECTIONRECOVERY_H
#define LUMETRA_FACTORYCAL_CONNECTIONRECOVERY_H

#include "runtime/deviceconnectionhandler.h"

namespace FactoryCalibrationStorage {

// The connection handler's recovery step: brings the local factory calibration in line with the
// instrument's stored package over the job service or, when that does not answer, chunk by chunk.
FactoryCalibrationRecovery connectionRecovery();

} // namespace FactoryCalibrationStorage

#endif
