// The VISA raw-socket session of a handle and the framing of the server's responses: lines ended
// by LF, or IEEE 488.2 definite-length blocks.
#ifndef HALYARD_TRANSPORT_H
#define HALYARD_TRANSPORT_H

#include "internal_export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <visa.h>

struct vna_device;

namespace halyard {

// Largest reply the reader accepts (1 MiB plus room for a block header and terminator).
constexpr std::size_t ScpiResponseLimit = 1048640;
constexpr ViUInt32 ReadChunkSize = 4096;
constexpr ViUInt32 DefaultTimeoutMs = 3000;
constexpr ViUInt32 OpenTimeoutMs = 5000;
constexpr ViUInt32 VisaReadBufferSize = 0x80000;

constexpr const char *NotConnectedText = "VISA connection not established";
constexpr const char *ResponseTooLargeText =
    "SCPI response exceeded the 1 MiB client limit; VISA session invalidated";
constexpr const char *MalformedOwedReplyText = "malformed SCPI definite-length response block";
constexpr const char *ResponseTimedOutText = "SCPI response timed out; VISA session invalidated";

enum class RawIoStatus { Ok = 0, BufferFull = 1, TermChar = 2, Timeout = 3, Error = 4 };

struct RawIoResult
{
    RawIoStatus status = RawIoStatus::Ok;
    std::uint32_t count = 0;
    std::string message; // only for Timeout and Error
};

struct BlockScanResult
{
    std::uint64_t complete_count = 0;
    std::uint64_t first_end = 0;
    std::uint64_t last_end = 0; // just behind the last complete response; 0 when none
    bool starts_with_block = false;
    bool malformed = false;
};

// Opens the resource manager and "TCPIP::host::port::SOCKET" and configures the session.
HALYARD_INTERNAL bool openVisaSession(vna_device *session, const char *host, std::uint16_t port);
// Records a failed VISA call; a lost connection closes the session.
HALYARD_INTERNAL void setVisaError(vna_device *session, ViStatus status);
HALYARD_INTERNAL std::string visaStatusText(const char *operation, ViStatus status);
HALYARD_INTERNAL RawIoResult classifyVisaStatus(const char *operation, ViStatus status, std::uint32_t count);

// Reads until `expected` complete responses are there (0: until a block, or the time-out).
// timeoutMs 0 keeps the session's time-out. Failures give an empty reply with their text in
// last_error. The caller holds the session lock.
HALYARD_INTERNAL std::string readScpiResponse(vna_device *session, std::uint32_t expected,
                                              std::uint32_t timeoutMs, bool *timedOut = nullptr,
                                              bool *blockReply = nullptr, bool allowPartial = false);

// Gives a block reply's storage back to the session for the next one (frames stream at a rate).
HALYARD_INTERNAL void recycleBlockBuffer(vna_device *session, std::string &reply);

HALYARD_INTERNAL BlockScanResult scanDefiniteLengthBlocks(const char *data, std::size_t size);
inline BlockScanResult scanDefiniteLengthBlocks(const std::string &bytes)
{
    return scanDefiniteLengthBlocks(bytes.data(), bytes.size());
}
HALYARD_INTERNAL std::string extractBlockPayloads(const std::string &reply);

// Discards unread input when the session is open and owes no replies (what is there then is
// theirs, see vna_device::owed_replies); the status is not checked.
HALYARD_INTERNAL void discardInput(vna_device *session);
// One viWrite of the whole text on instr_session (which may be 0).
HALYARD_INTERNAL ViStatus writeText(vna_device *session, const std::string &text,
                                    ViUInt32 *written = nullptr);
// Closes instr_session and marks the session closed; nothing is owed on a closed session.
HALYARD_INTERNAL void invalidateSession(vna_device *session);

} // namespace halyard

namespace vna_scpi {

// The raw byte road the raw transaction engine drives; VISA in production, a script in tests.
class RawScpiIo
{
public:
    virtual ~RawScpiIo() = default;
    virtual bool purgeInput(std::string &error) = 0;
    virtual bool setTimeout(std::uint32_t timeoutMs, std::uint32_t &previousMs, std::string &error) = 0;
    virtual void restoreTimeout(std::uint32_t timeoutMs) = 0;
    virtual halyard::RawIoResult write(const std::uint8_t *data, std::size_t length) = 0;
    virtual halyard::RawIoResult read(std::uint8_t *buffer, std::size_t size) = 0;
    virtual void invalidate() = 0;
};

} // namespace vna_scpi

namespace halyard {

class HALYARD_INTERNAL VisaRawScpiIo final : public vna_scpi::RawScpiIo
{
public:
    explicit VisaRawScpiIo(vna_device *session) : m_session(session) {}

    bool purgeInput(std::string &error) override;
    bool setTimeout(std::uint32_t timeoutMs, std::uint32_t &previousMs, std::string &error) override;
    void restoreTimeout(std::uint32_t timeoutMs) override;
    RawIoResult write(const std::uint8_t *data, std::size_t length) override;
    RawIoResult read(std::uint8_t *buffer, std::size_t size) override;
    void invalidate() override;

private:
    vna_device *m_session;
};

} // namespace halyard

#endif
