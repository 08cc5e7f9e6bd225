// The analyser's factory calibration storage as the server exposes it: a line protocol whose
// replies begin "FCS1", "OK" or "ERROR", with chunks carried in Base64 and read back as blocks.
#ifndef HALYARD_FACTORY_STORAGE_H
#define HALYARD_FACTORY_STORAGE_H

#include "halyard/halyard.h"
#include "internal_export.h"

#include <cstdint>
#include <string>

namespace halyard {

constexpr std::uint64_t FactoryImageLimit = 16777216;
constexpr std::uint32_t FactoryChunkLimit = 48000;
constexpr std::uint32_t FactoryCommandTimeoutMs = 15000;
constexpr std::uint32_t FactoryCapabilitiesTimeoutMs = 250;
constexpr std::uint32_t FactoryMetadataSize = 104;
constexpr std::uint32_t FactoryCapabilitiesSize = 32;

// The status word's value; false for a word outside the table (words are case-sensitive).
HALYARD_INTERNAL bool factoryStatusFromWord(const std::string &word, vna_factory_cal_status_t &status);
HALYARD_INTERNAL bool isValidFactoryUid(const std::string &uid);
HALYARD_INTERNAL bool isValidUtf8(const std::string &text);
HALYARD_INTERNAL std::string base64Encode(const unsigned char *data, std::size_t length);
HALYARD_INTERNAL std::string hex8(std::uint32_t value);

// Reply parsers; on false `error` holds the text for last_error.
HALYARD_INTERNAL bool parseFactoryStatusReply(const std::string &reply, vna_factory_cal_status_t &status,
                                              std::string &error);
HALYARD_INTERNAL bool parseFactoryChunkReply(const std::string &reply, vna_factory_cal_status_t &status,
                                             std::uint64_t &nextOffset, std::string &error);
HALYARD_INTERNAL bool parseFactoryCapabilities(const std::string &reply,
                                               vna_factory_cal_capabilities &capabilities,
                                               std::string &error);
// Fills uid, lengths and CRC and tells whether a package is present.
HALYARD_INTERNAL bool parseFactoryInfo(const std::string &reply, bool &present, std::string &uid,
                                       std::uint64_t &originalLength, std::uint64_t &storedLength,
                                       std::uint32_t &crc, std::string &error);
// The payload of a "#<n><len><payload>" block ended by exactly one LF or CR LF.
HALYARD_INTERNAL bool parseFactoryReadReply(const std::string &reply, std::string &payload,
                                            std::string &error);

} // namespace halyard

#endif
