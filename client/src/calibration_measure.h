// Calibration measurements: starting steps or server measurements, the server's progress report,
// the data snapshot and the abort.
#ifndef HALYARD_CALIBRATION_MEASURE_H
#define HALYARD_CALIBRATION_MEASURE_H

#include "halyard/halyard.h"
#include "internal_export.h"

#include <cstdint>
#include <string>

struct vna_device;

namespace halyard {

HALYARD_INTERNAL bool validatePlanStep(vna_device *session, std::uint32_t step, std::int32_t serverIndex);
HALYARD_INTERNAL std::string buildMeasureCommand(const std::uint32_t *indexes, std::uint32_t count);
// The whole text is one decimal 64-bit integer (leading white space and a sign allowed).
HALYARD_INTERNAL bool parseInt64(const std::string &text, std::int64_t &value);
HALYARD_INTERNAL bool parseProgressReply(const std::string &reply,
                                         vna_calibration_measurement_status &status);

} // namespace halyard

#endif
