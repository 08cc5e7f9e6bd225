// Opening a session: the server identity and capability probe, device selection, device
// information and limits.
#ifndef HALYARD_OPEN_H
#define HALYARD_OPEN_H

#include "internal_export.h"

#include <cstdint>
#include <string>

struct vna_device;
struct vna_device_info;
struct vna_device_limits;

namespace halyard {

constexpr std::uint32_t OptionalProbeTimeoutMs = 250;
constexpr std::uint32_t DefaultResetTimeoutMs = 200;

HALYARD_INTERNAL bool isSupportedIdentity(const std::string &identity);
HALYARD_INTERNAL bool hasCapabilityToken(const std::string &list, const std::string &token);
HALYARD_INTERNAL bool hasVtf1Capabilities(const std::string &list);

HALYARD_INTERNAL bool probeServerIdentity(vna_device *session);
HALYARD_INTERNAL bool connectDevice(vna_device *session);
HALYARD_INTERNAL bool verifySelectedDevice(vna_device *session, const char *serial, const char *driver);
HALYARD_INTERNAL bool queryDeviceInfo(vna_device *session, vna_device_info *info);
HALYARD_INTERNAL bool queryDeviceLimits(vna_device *session, vna_device_limits *limits);
HALYARD_INTERNAL bool resetDevice(vna_device *session, std::uint32_t timeoutMs);

} // namespace halyard

#endif
