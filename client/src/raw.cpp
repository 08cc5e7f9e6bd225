#include "raw.h"

#include "scpi.h"
#include "session.h"
#include "transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace halyard {

namespace {

std::string orDefault(const std::string &message, const char *fallback)
{
    return message.empty() ? fallback : message;
}

// Puts the caller's time-out back on every way out of the engine.
class TimeoutRestorer
{
public:
    TimeoutRestorer(vna_scpi::RawScpiIo &io, std::uint32_t previousMs) : m_io(io), m_previousMs(previousMs) {}
    ~TimeoutRestorer() { m_io.restoreTimeout(m_previousMs); }
    TimeoutRestorer(const TimeoutRestorer &) = delete;
    TimeoutRestorer &operator=(const TimeoutRestorer &) = delete;

private:
    vna_scpi::RawScpiIo &m_io;
    std::uint32_t m_previousMs;
};

RawScpiOutcome refuseOutcome(const std::string &message)
{
    RawScpiOutcome outcome;
    outcome.message = message;
    return outcome;
}

RawScpiOutcome failRawExchange(vna_scpi::RawScpiIo &io, std::size_t received, const std::string &message)
{
    io.invalidate();
    RawScpiOutcome outcome;
    outcome.invalidated = true;
    outcome.received = received;
    outcome.message = message;
    return outcome;
}

constexpr const char *OverLimitText = "raw SCPI response exceeded the configured limit";

// A line reply past the limit: what is still on its way is read into a scratch buffer and thrown
// away up to its line feed, so the session stays paired with its server. Only as much again as
// the limit is read away; a reply that goes on past that is given up with the session.
RawScpiOutcome drainOversizedLine(vna_scpi::RawScpiIo &io, const RawScpiRequest &request, bool ended,
                                  std::size_t received)
{
    std::vector<std::uint8_t> scratch(RawReadChunkSize);
    std::uint64_t drained = 0;
    while (!ended) {
        const RawIoResult result = io.read(scratch.data(), scratch.size());
        if (result.count > scratch.size())
            return failRawExchange(io, received, "raw SCPI reader reported an invalid byte count");
        drained += result.count;
        ended = std::memchr(scratch.data(), '\n', result.count) != nullptr;
        if (ended)
            break;
        if (drained > request.responseLimit) {
            RawScpiOutcome failed = failRawExchange(io, received, OverLimitText);
            failed.overLimit = true;
            return failed;
        }
        if (result.status == RawIoStatus::Timeout)
            return failRawExchange(io, received, orDefault(result.message, "raw SCPI response timed out"));
        if (result.status == RawIoStatus::Error)
            return failRawExchange(io, received, orDefault(result.message, "raw SCPI response read failed"));
        if (result.count == 0)
            return failRawExchange(io, received, "raw SCPI response read made no progress");
    }
    RawScpiOutcome outcome = refuseOutcome(OverLimitText);
    outcome.overLimit = true;
    return outcome;
}

// The sink behind the engine's own result.
class VectorSink final : public RawReplySink
{
public:
    std::uint8_t *reserve(std::size_t size) override
    {
        if (bytes.size() < size)
            bytes.resize(size);
        return bytes.data();
    }
    std::vector<std::uint8_t> bytes;
};

} // namespace

RawScpiOutcome exchangeRawScpiInto(vna_scpi::RawScpiIo &io, const RawScpiRequest &request, RawReplySink &sink)
{
    if (!request.data || request.length < 1 || request.length > RawRequestLimit)
        return refuseOutcome("raw SCPI request must contain 1 to 65536 bytes");
    if (request.timeoutMs == 0 || request.responseLimit == 0)
        return refuseOutcome("raw SCPI timeout and response limit must be non-zero");
    std::string error;
    if (!io.purgeInput(error))
        return refuseOutcome(orDefault(error, "failed to purge stale SCPI input"));
    std::uint32_t previousTimeout = 0;
    error.clear();
    if (!io.setTimeout(request.timeoutMs, previousTimeout, error))
        return refuseOutcome(orDefault(error, "failed to apply SCPI transaction timeout"));
    const TimeoutRestorer restorer(io, previousTimeout);

    const auto *bytes = static_cast<const std::uint8_t *>(request.data);
    const std::size_t length = std::size_t(request.length);
    std::size_t written = 0;
    while (written < length) {
        const std::size_t asked = length - written;
        const RawIoResult result = io.write(bytes + written, asked);
        if (result.count > asked)
            return failRawExchange(io, 0, "raw SCPI writer reported an invalid byte count");
        written += result.count;
        if (result.status == RawIoStatus::Timeout || result.status == RawIoStatus::Error ||
            result.count == 0) {
            const std::string message = orDefault(result.message, "raw SCPI write made no progress");
            // Nothing reached the server, so the session can still be used.
            if (written == 0)
                return refuseOutcome(message);
            return failRawExchange(io, 0, message);
        }
    }

    RawScpiOutcome done;
    done.ok = true;
    if (request.expectedResponses == 0)
        return done;

    // A reply is read in large parts straight behind what came before, and only what is new is
    // looked at: a trace of several hundred kilobytes is one line, and scanning all of it again
    // after every part made the read quadratic. `at` is where the first response that is not
    // yet complete starts; for a line, no LF lies before `searched`.
    std::size_t received = 0;
    std::size_t ask = RawFirstReadSize; // most replies are short; only a long one reads large
    std::size_t at = 0;
    std::size_t searched = 0;
    std::uint64_t complete = 0;
    for (;;) {
        std::uint8_t *storage = sink.reserve(received + ask);
        if (!storage)
            return failRawExchange(io, received, "failed to allocate raw SCPI response buffer");
        const RawIoResult result = io.read(storage + received, ask);
        if (result.count > ask)
            return failRawExchange(io, received, "raw SCPI reader reported an invalid byte count");
        if (result.count > request.responseLimit || received + result.count > request.responseLimit) {
            // Only a single line reply can be read away: its end is its first line feed.
            const char *data = reinterpret_cast<const char *>(storage);
            if (!request.drainOverLimit || request.expectedResponses != 1 || complete != 0 ||
                data[0] == '#') {
                RawScpiOutcome failed = failRawExchange(io, received, OverLimitText);
                failed.overLimit = true;
                return failed;
            }
            const bool ended = std::memchr(data + received, '\n', result.count) != nullptr;
            return drainOversizedLine(io, request, ended, received);
        }
        received += result.count;
        ask = RawReadChunkSize;
        const char *data = reinterpret_cast<const char *>(storage);
        const std::size_t size = received;
        const bool lineAwaitingLf =
            at < size && data[at] != '#' && !std::memchr(data + searched, '\n', size - searched);
        if (!lineAwaitingLf) {
            const BlockScanResult scan = scanDefiniteLengthBlocks(data + at, size - at);
            if (scan.malformed)
                return failRawExchange(io, received, "malformed SCPI definite-length response block");
            complete += scan.complete_count;
            at += std::size_t(scan.last_end);
        }
        searched = size;
        if (complete >= request.expectedResponses) {
            done.received = received;
            return done;
        }
        if (result.status == RawIoStatus::Timeout)
            return failRawExchange(io, received, orDefault(result.message, "raw SCPI response timed out"));
        if (result.status == RawIoStatus::Error)
            return failRawExchange(io, received, orDefault(result.message, "raw SCPI response read failed"));
        if (result.count == 0)
            return failRawExchange(io, received, "raw SCPI response read made no progress");
    }
}

RawScpiResult exchangeRawScpi(vna_scpi::RawScpiIo &io, const RawScpiRequest &request)
{
    VectorSink sink;
    const RawScpiOutcome outcome = exchangeRawScpiInto(io, request, sink);
    RawScpiResult result;
    result.ok = outcome.ok;
    result.invalidated = outcome.invalidated;
    sink.bytes.resize(outcome.received);
    result.response = std::move(sink.bytes);
    result.message = outcome.message;
    return result;
}

namespace {

// The export's buffer, grown in place and handed to the caller as it is.
struct MallocSink final : RawReplySink
{
    std::uint8_t *reserve(std::size_t wanted) override
    {
        if (wanted <= capacity)
            return data;
        const std::size_t grown = std::max(wanted, capacity * 2);
        void *bigger = std::realloc(data, grown);
        if (!bigger)
            return nullptr;
        data = static_cast<std::uint8_t *>(bigger);
        capacity = grown;
        return data;
    }
    std::uint8_t *data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

// Storage the caller grows, through its callback.
struct CallerSink final : RawReplySink
{
    explicit CallerSink(const vna_raw_sink &sink) : sink(sink) {}
    std::uint8_t *reserve(std::size_t wanted) override
    {
        return static_cast<std::uint8_t *>(sink.reserve(sink.context, std::uint64_t(wanted)));
    }
    const vna_raw_sink &sink;
    std::size_t size = 0;
};

// One raw exchange under the session lock; the sink's size is the reply's on success.
template <typename Sink>
vna_error_t exchangeRawScpiExport(vna_device &session, const RawScpiRequest &raw, Sink &sink,
                                  bool *overLimit = nullptr)
{
    SessionLock guard(session.lock);
    VisaRawScpiIo io(&session);
    const RawScpiOutcome outcome = exchangeRawScpiInto(io, raw, sink);
    if (overLimit)
        *overLimit = outcome.overLimit;
    if (!outcome.ok) {
        setLastError(&session,
                     outcome.message.empty() ? std::string("raw SCPI exchange failed") : outcome.message);
        return VNA_ERROR;
    }
    sink.size = outcome.received;
    return VNA_OK;
}

RawScpiRequest exportRequest(const void *request, std::uint64_t length, std::uint32_t expectedResponses,
                             std::uint32_t timeoutMs)
{
    RawScpiRequest raw;
    raw.data = request;
    raw.length = length;
    raw.expectedResponses = expectedResponses;
    raw.timeoutMs = timeoutMs;
    raw.responseLimit = RawResponseLimit;
    return raw;
}

} // namespace

vna_error_t exchangeRawScpiToBuffer(vna_device &session, const RawScpiRequest &request,
                                    vna_raw_buffer &response, bool *overLimit)
{
    response.data = nullptr;
    response.size = 0;
    // The reply is read straight into the buffer the caller gets.
    MallocSink sink;
    const vna_error_t status = exchangeRawScpiExport(session, request, sink, overLimit);
    if (status != VNA_OK || sink.size == 0) {
        std::free(sink.data);
        return status;
    }
    response.data = sink.data;
    response.size = sink.size;
    return VNA_OK;
}

} // namespace halyard

extern "C" {

vna_error_t vna_exchange_raw_scpi(vna_device *device, const void *request, uint64_t length,
                                  uint32_t expected_responses, uint32_t timeout_ms, vna_raw_buffer *response)
{
    if (response) {
        response->data = nullptr;
        response->size = 0;
    }
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        if (!response || !request || length == 0) {
            halyard::setLastError(&session, "invalid raw SCPI exchange arguments");
            return VNA_ERROR;
        }
        return halyard::exchangeRawScpiToBuffer(
            session, halyard::exportRequest(request, length, expected_responses, timeout_ms), *response,
            nullptr);
    });
}

vna_error_t vna_exchange_raw_scpi_into(vna_device *device, const void *request, uint64_t length,
                                       uint32_t expected_responses, uint32_t timeout_ms,
                                       const vna_raw_sink *sink, uint64_t *size)
{
    if (size)
        *size = 0;
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        if (!sink || !sink->reserve || !size || !request || length == 0) {
            halyard::setLastError(&session, "invalid raw SCPI exchange arguments");
            return VNA_ERROR;
        }
        halyard::CallerSink storage(*sink);
        const vna_error_t status = halyard::exchangeRawScpiExport(
            session, halyard::exportRequest(request, length, expected_responses, timeout_ms), storage);
        if (status == VNA_OK)
            *size = storage.size;
        return status;
    });
}

void vna_release_raw_buffer(vna_raw_buffer *buffer)
{
    if (!buffer)
        return;
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
}

vna_error_t vna_send_scpi_command(vna_device *device, const char *command, const char **response)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        if (!command) {
            halyard::setLastError(&session, "command parameter is NULL");
            return VNA_ERROR;
        }
        if (response)
            *response = nullptr;
        const halyard::ProgramSplit split = halyard::splitProgramMessage(command);
        if (!split.ok) {
            halyard::setLastError(&session, halyard::UnterminatedQuoteText);
            return VNA_ERROR;
        }
        if (split.commands.empty()) {
            halyard::setLastError(&session, halyard::NoValidCommandsText);
            return VNA_ERROR;
        }
        std::string collected;
        bool anyReply = false;
        for (std::size_t i = 0; i < split.commands.size(); ++i) {
            const std::string &text = split.commands[i];
            const std::string number = std::to_string(i + 1);
            std::string reply;
            // Whatever text stands after a failure is then this command's own reason.
            halyard::clearLastError(&session);
            if (!halyard::scpiTransaction(&session, text, reply, 0, false, false)) {
                std::string message = "SCPI command transmission failed at command " + number + ": " + text;
                if (session.last_error[0] != '\0')
                    message += std::string(" (") + session.last_error + ")";
                halyard::setLastError(&session, message);
                return VNA_ERROR;
            }
            if (reply.empty())
                continue;
            if (halyard::isErrorToken(reply)) {
                halyard::setLastError(&session, "device returned SCPI error at command " + number + ": " +
                                                    text + " -> " + reply);
                return VNA_ERROR;
            }
            if (!response) {
                halyard::setLastError(&session,
                                      "query command found but response parameter is NULL at command " +
                                          number + ": " + text);
                return VNA_ERROR;
            }
            if (anyReply)
                collected += '\n';
            collected += reply;
            anyReply = true;
        }
        if (anyReply) {
            session.response_text = std::move(collected);
            *response = session.response_text.c_str();
        }
        halyard::clearLastError(&session);
        return VNA_OK;
    });
}

} // extern "C"
