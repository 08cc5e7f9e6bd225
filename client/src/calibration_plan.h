// The server's numbered list of calibration measurements and its mapping onto the 13 local steps.
#ifndef HALYARD_CALIBRATION_PLAN_H
#define HALYARD_CALIBRATION_PLAN_H

#include "internal_export.h"

#include <cstdint>
#include <string>
#include <vector>

struct vna_device;

namespace halyard {

// No calibration holds more measurements; a larger count is a garbled reply.
constexpr std::uint32_t ServerMeasurementLimit = 4096;

struct PlanEntry
{
    std::string type;
    std::vector<std::int32_t> ports; // empty: any
    std::string standard;            // empty: any
};

struct ServerMeasurement
{
    std::string type;
    std::vector<std::int32_t> ports;
    std::string standard;
    std::int32_t index = -1;
};

HALYARD_INTERNAL bool queryServerMeasurements(vna_device *session,
                                              std::vector<ServerMeasurement> &measurements);
HALYARD_INTERNAL int findServerMeasurement(const std::vector<ServerMeasurement> &measurements,
                                           const std::vector<bool> &used, const PlanEntry &entry,
                                           bool strict);
HALYARD_INTERNAL bool setMeasurementStandard(vna_device *session, std::int32_t index,
                                             const std::string &standard);
HALYARD_INTERNAL bool buildCalibrationPlan(vna_device *session, const std::string &unknownThroughName);
// White-space separated integers from the start up to the first text that is not one.
HALYARD_INTERNAL std::vector<std::int32_t> parsePortList(const std::string &reply);

} // namespace halyard

#endif
