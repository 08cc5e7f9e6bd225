// Acquisition control, single sweep, PLL settling delay, reference clock and device health.
#ifndef HALYARD_ACQUISITION_H
#define HALYARD_ACQUISITION_H

#include "internal_export.h"

#include <atomic>
#include <cstdint>
#include <string>

struct vna_device_status;

namespace halyard {

constexpr std::uint32_t PllSettlingDelayMinUs = 10;
constexpr std::uint32_t PllSettlingDelayMaxUs = 255;
constexpr int ReferenceVerifyReadbacks = 13;
constexpr std::uint32_t DefaultReferenceVerifyIntervalMs = 250;

// Wait between reference readbacks; tests shorten it.
HALYARD_INTERNAL std::atomic<std::uint32_t> &referenceVerifyIntervalMs();

enum class ReferenceOutputParse { Ok, NotAnInteger, Unexpected };

// The normalised (trimmed, upper-case) reply of ":DEVice:REFerence:OUT?".
HALYARD_INTERNAL ReferenceOutputParse parseReferenceOutput(const std::string &normalised, std::int32_t &mhz);

// Fill the temperature and supply parts of `status`; malformed replies only leave the valid
// flags clear.
HALYARD_INTERNAL void parseTemperatures(const std::string &reply, vna_device_status &status);
HALYARD_INTERNAL void parseSupply(const std::string &reply, vna_device_status &status);

} // namespace halyard

#endif
