// The calibration kit the server holds: its standards, the standard chosen per role, and the
// unknown-through standard of SOLT and through-normalisation calibrations.
#ifndef HALYARD_CALIBRATION_KIT_H
#define HALYARD_CALIBRATION_KIT_H

#include "internal_export.h"

#include <cstdint>
#include <string>
#include <vector>

struct vna_device;

namespace halyard {

// More standards than any kit holds; a larger count is a garbled reply, not a loop to run.
constexpr int KitStandardLimit = 4096;
constexpr const char *UnknownThroughName = "Lumetra Unknown Thru";

struct KitStandard
{
    std::int32_t number = 0;
    std::string type;
    std::string name;
    bool short_known = false;
    bool is_short = false;
};

struct KitStandardNames
{
    std::string open_name;
    std::string short_name;
    std::string load_name;
    std::string through_name;
    std::string line_name;
    std::string reflect_open_name;
    std::string reflect_short_name;
};

HALYARD_INTERNAL bool queryKitStandards(vna_device *session, std::vector<KitStandard> &standards);
HALYARD_INTERNAL bool findKitStandardNames(vna_device *session, KitStandardNames &names);
HALYARD_INTERNAL std::int32_t findUnknownThroughStandard(const std::vector<KitStandard> &standards);
HALYARD_INTERNAL bool ensureUnknownThroughStandard(vna_device *session, std::string &name);

} // namespace halyard

#endif
