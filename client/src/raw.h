// The raw transaction engine: caller bytes out unchanged, reply bytes back once enough complete
// responses have arrived.
#ifndef HALYARD_RAW_H
#define HALYARD_RAW_H

#include "halyard/halyard.h"
#include "internal_export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vna_scpi {
class RawScpiIo;
}

namespace halyard {

constexpr std::uint64_t RawRequestLimit = 65536;
constexpr std::uint64_t RawResponseLimit = 1048576;
constexpr std::size_t RawFirstReadSize = 4096;
constexpr std::size_t RawReadChunkSize = 65536;

struct RawScpiRequest
{
    const void *data = nullptr;
    std::uint64_t length = 0;
    std::uint32_t expectedResponses = 0; // 0: send only
    std::uint32_t timeoutMs = 0;
    std::uint64_t responseLimit = 0;
    // A line reply that outgrows the limit is read away to its end and refused with the session
    // kept, instead of closing the session; memory stays within the limit.
    bool drainOverLimit = false;
};

struct RawScpiResult
{
    bool ok = false;
    bool invalidated = false; // the engine closed the session
    std::vector<std::uint8_t> response;
    std::string message;
};

// Where the engine reads a reply to: storage that grows as realloc does, keeping what it holds.
// The reply is read straight into it, so it is not copied on its way to the caller.
class HALYARD_INTERNAL RawReplySink
{
public:
    virtual ~RawReplySink() = default;
    // Room for at least size bytes, beginning with the bytes read so far; null when there is none.
    virtual std::uint8_t *reserve(std::size_t size) = 0;
};

// What the engine did; the reply is the first `received` bytes of the sink.
struct RawScpiOutcome
{
    bool ok = false;
    bool invalidated = false; // the engine closed the session
    bool overLimit = false;   // the reply was larger than the limit
    std::size_t received = 0;
    std::string message;
};

HALYARD_INTERNAL RawScpiOutcome exchangeRawScpiInto(vna_scpi::RawScpiIo &io, const RawScpiRequest &request,
                                                    RawReplySink &sink);
HALYARD_INTERNAL RawScpiResult exchangeRawScpi(vna_scpi::RawScpiIo &io, const RawScpiRequest &request);

// One raw exchange under the session lock into an export's buffer (data null, size 0 unless it
// succeeds with bytes); the request's limit and drain rule are the caller's. On failure the
// engine's text is the session's last error and overLimit, when given, tells a reply that was
// too large.
HALYARD_INTERNAL vna_error_t exchangeRawScpiToBuffer(vna_device &session, const RawScpiRequest &request,
                                                     vna_raw_buffer &response, bool *overLimit);

} // namespace halyard

#endif
