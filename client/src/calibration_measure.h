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

// Bytes one point of one measurement may take in the data snapshot: a two-port point is its
// frequency and twelve numbers, each at most 24 characters, with their names.
constexpr std::uint64_t CalibrationSnapshotPointBytes = 640;
// The largest data snapshot read for an instrument of that many points; a larger one is refused
// with the session kept.
HALYARD_INTERNAL std::uint64_t calibrationSnapshotLimit(std::uint32_t maxPoints);

} // namespace halyard

#endif
