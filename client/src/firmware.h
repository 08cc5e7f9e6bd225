// Firmware update through the server with its progress lines, and setup files on the server's
// machine.
#ifndef HALYARD_FIRMWARE_H
#define HALYARD_FIRMWARE_H

#include "internal_export.h"

#include <cstdint>
#include <functional>
#include <string>

struct vna_device;

namespace halyard {

constexpr std::uint32_t FirmwareUpdateDefaultTimeoutMs = 120000;
constexpr std::uint32_t FirmwareCapabilityQuietMs = 1500;
constexpr std::uint32_t FirmwareEsrTimeoutMs = 200;
constexpr std::uint32_t SetupFileTimeoutMs = 5000;
constexpr const char *FirmwareProgressPrefix = "FWUPDATE_PROGRESS ";

HALYARD_INTERNAL bool queryFirmwareUpdateCapability(vna_device *session);
HALYARD_INTERNAL bool updateFirmware(vna_device *session, const std::string &path, std::uint32_t timeoutMs,
                                     const std::function<void(int)> &progress);

} // namespace halyard

#endif
