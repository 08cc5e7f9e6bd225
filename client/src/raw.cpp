#include "raw.h"

#include "scpi.h"
#include "session.h"
#include "transport.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace halyard {

namespace {

RawScpiResult refuse(const std::string &message)
{
    RawScpiResult result;
    result.message = message;
    return result;
}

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

} // namespace

RawScpiResult failRawExchange(vna_scpi::RawScpiIo &io, std::vector<std::uint8_t> received,
                              const std::string &message)
{
    io.invalidate();
    RawScpiResult result;
    result.invalidated = true;
    result.response = std::move(received);
    result.message = message;
    return result;
}

RawScpiResult exchangeRawScpi(vna_scpi::RawScpiIo &io, const RawScpiRequest &request)
{
    if (!request.data || request.length < 1 || request.length > RawRequestLimit)
        return refuse("raw SCPI request must contain 1 to 65536 bytes");
    if (request.timeoutMs == 0 || request.responseLimit == 0)
        return refuse("raw SCPI timeout and response limit must be non-zero");
    std::string error;
    if (!io.purgeInput(error))
        return refuse(orDefault(error, "failed to purge stale SCPI input"));
    std::uint32_t previousTimeout = 0;
    error.clear();
    if (!io.setTimeout(request.timeoutMs, previousTimeout, error))
        return refuse(orDefault(error, "failed to apply SCPI transaction timeout"));
    const TimeoutRestorer restorer(io, previousTimeout);

    const auto *bytes = static_cast<const std::uint8_t *>(request.data);
    const std::size_t length = std::size_t(request.length);
    std::size_t written = 0;
    while (written < length) {
        const std::size_t asked = length - written;
        const RawIoResult result = io.write(bytes + written, asked);
        if (result.count > asked)
            return failRawExchange(io, {}, "raw SCPI writer reported an invalid byte count");
        written += result.count;
        if (result.status == RawIoStatus::Timeout || result.status == RawIoStatus::Error ||
            result.count == 0) {
            const std::string message = orDefault(result.message, "raw SCPI write made no progress");
            // Nothing reached the server, so the session can still be used.
            if (written == 0)
                return refuse(message);
            return failRawExchange(io, {}, message);
        }
    }

    RawScpiResult done;
    done.ok = true;
    if (request.expectedResponses == 0)
        return done;

    // A reply is read in large parts straight behind what came before, and only what is new is
    // looked at: a trace of several hundred kilobytes is one line, and scanning all of it again
    // after every part made the read quadratic. `at` is where the first response that is not
    // yet complete starts; for a line, no LF lies before `searched`.
    std::vector<std::uint8_t> received;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[RawReadChunkSize]);
    std::size_t ask = RawFirstReadSize; // most replies are short; only a long one reads large
    std::size_t at = 0;
    std::size_t searched = 0;
    std::uint64_t complete = 0;
    for (;;) {
        const RawIoResult result = io.read(buffer.get(), ask);
        if (result.count > ask)
            return failRawExchange(io, std::move(received), "raw SCPI reader reported an invalid byte count");
        if (result.count > request.responseLimit || received.size() + result.count > request.responseLimit)
            return failRawExchange(io, std::move(received),
                                   "raw SCPI response exceeded the configured limit");
        received.insert(received.end(), buffer.get(), buffer.get() + result.count);
        ask = RawReadChunkSize;
        const char *data = reinterpret_cast<const char *>(received.data());
        const std::size_t size = received.size();
        const bool lineAwaitingLf = at < size && data[at] != '#' &&
                                    !std::memchr(data + searched, '\n', size - searched);
        if (!lineAwaitingLf) {
            const BlockScanResult scan = scanDefiniteLengthBlocks(data + at, size - at);
            if (scan.malformed)
                return failRawExchange(io, std::move(received), "malformed SCPI definite-length response block");
            complete += scan.complete_count;
            at += std::size_t(scan.last_end);
        }
        searched = size;
        if (complete >= request.expectedResponses) {
            done.response = std::move(received);
            return done;
        }
        if (result.status == RawIoStatus::Timeout)
            return failRawExchange(io, std::move(received),
                                   orDefault(result.message, "raw SCPI response timed out"));
        if (result.status == RawIoStatus::Error)
            return failRawExchange(io, std::move(received),
                                   orDefault(result.message, "raw SCPI response read failed"));
        if (result.count == 0)
            return failRawExchange(io, std::move(received), "raw SCPI response read made no progress");
    }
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
        halyard::SessionLock guard(session.lock);
        halyard::VisaRawScpiIo io(&session);
        halyard::RawScpiRequest raw;
        raw.data = request;
        raw.length = length;
        raw.expectedResponses = expected_responses;
        raw.timeoutMs = timeout_ms;
        raw.responseLimit = halyard::RawResponseLimit;
        const halyard::RawScpiResult result = halyard::exchangeRawScpi(io, raw);
        if (!result.ok) {
            halyard::setLastError(&session, result.message.empty() ? std::string("raw SCPI exchange failed")
                                                                   : result.message);
            return VNA_ERROR;
        }
        if (result.response.empty())
            return VNA_OK;
        void *data = std::malloc(result.response.size());
        if (!data) {
            halyard::setLastError(&session, "failed to allocate raw SCPI response buffer");
            return VNA_ERROR;
        }
        std::memcpy(data, result.response.data(), result.response.size());
        response->data = data;
        response->size = result.response.size();
        return VNA_OK;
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
