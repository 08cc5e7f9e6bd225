// Sweep configuration: the confirmed batch that sets a frequency or power sweep, and the
// multi-query that reads it back.
#ifndef HALYARD_SWEEP_H
#define HALYARD_SWEEP_H

#include "internal_export.h"

#include <cstdint>
#include <string>
#include <vector>

struct vna_device;

namespace halyard {

// Fixed-point with '.' whatever the locale, rounded to `decimals` places.
HALYARD_INTERNAL std::string formatFixed(double value, int decimals);

struct FrequencySweepSettings
{
    double start = 0.0;
    double stop = 0.0;
    std::uint32_t points = 0;
    std::uint32_t sweepType = 0; // 1 logarithmic
    double level = 0.0;
    double ifBandwidth = 0.0;
    double dwell = 0.0;
    std::uint32_t averages = 0;
    std::uint8_t traceMask = 0;
};

struct PowerSweepSettings
{
    double cwFrequency = 0.0;
    double start = 0.0;
    double stop = 0.0;
    std::uint32_t points = 0;
    double ifBandwidth = 0.0;
    double dwell = 0.0;
    std::uint32_t averages = 0;
    std::uint8_t traceMask = 0;
};

// The set commands in wire order; the mode command only when `modeReply` is not already the mode.
HALYARD_INTERNAL std::vector<std::string> frequencySweepCommands(const std::string &modeReply,
                                                                 const FrequencySweepSettings &settings);
HALYARD_INTERNAL std::vector<std::string> powerSweepCommands(const std::string &modeReply,
                                                             const PowerSweepSettings &settings);
HALYARD_INTERNAL std::string joinCommands(const std::vector<std::string> &commands);

// The readbacks; false with the reason in last_error and `settings` untouched.
HALYARD_INTERNAL bool queryFrequencySweep(vna_device *session, FrequencySweepSettings &settings);
HALYARD_INTERNAL bool queryPowerSweep(vna_device *session, PowerSweepSettings &settings);

} // namespace halyard

#endif
