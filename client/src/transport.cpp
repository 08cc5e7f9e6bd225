#include "transport.h"

#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace halyard {

namespace {

enum class BlockAt { None, Complete, Incomplete, Malformed };

// Tries a definite-length block at p; on Complete, `end` is just behind its terminator.
BlockAt blockAt(const char *data, std::size_t n, std::size_t p, std::size_t &end,
                std::size_t *payloadStart = nullptr, std::size_t *payloadLength = nullptr)
{
    if (p >= n || data[p] != '#')
        return BlockAt::None;
    if (p + 1 >= n)
        return BlockAt::Incomplete;
    const char digit = data[p + 1];
    if (digit < '1' || digit > '9')
        return BlockAt::Malformed;
    const std::size_t d = std::size_t(digit - '0');
    if (n - p < d + 2)
        return BlockAt::Incomplete;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < d; ++i) {
        const char c = data[p + 2 + i];
        if (c < '0' || c > '9')
            return BlockAt::Malformed;
        // Nine digits cannot overflow 64 bits, but keep the rule explicit.
        if (length > (UINT64_MAX - std::uint64_t(c - '0')) / 10)
            return BlockAt::Malformed;
        length = length * 10 + std::uint64_t(c - '0');
    }
    const std::size_t headerEnd = p + 2 + d;
    if (length > n - headerEnd)
        return BlockAt::Incomplete;
    const std::size_t q = headerEnd + std::size_t(length);
    if (q >= n)
        return BlockAt::Incomplete;
    if (data[q] == '\n') {
        end = q + 1;
    } else if (data[q] == '\r') {
        if (q + 1 >= n)
            return BlockAt::Incomplete;
        if (data[q + 1] != '\n')
            return BlockAt::Malformed;
        end = q + 2;
    } else {
        return BlockAt::Malformed;
    }
    if (payloadStart)
        *payloadStart = headerEnd;
    if (payloadLength)
        *payloadLength = std::size_t(length);
    return BlockAt::Complete;
}

bool isSuccess(ViStatus status)
{
    return status == VI_SUCCESS || status == VI_SUCCESS_MAX_CNT || status == VI_SUCCESS_TERM_CHAR;
}

// The header "#", d, d digits at the start of the bytes, when it is all there and well formed.
bool blockHeaderAt0(const std::string &bytes, std::size_t &headerLength, std::uint64_t &payloadLength)
{
    if (bytes.size() < 2 || bytes[0] != '#' || bytes[1] < '1' || bytes[1] > '9')
        return false;
    const std::size_t d = std::size_t(bytes[1] - '0');
    if (bytes.size() < d + 2)
        return false;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < d; ++i) {
        const char c = bytes[2 + i];
        if (c < '0' || c > '9')
            return false;
        length = length * 10 + std::uint64_t(c - '0');
    }
    headerLength = d + 2;
    payloadLength = length;
    return true;
}

struct BlockBodyRead
{
    bool done = false;            // `reply` holds the payload of a block ended by LF
    ViStatus status = VI_SUCCESS; // otherwise: the last read's status, every byte in the accumulator
};

// The rest of a block whose header opens the accumulator: read by its announced length with the
// termination character off (a payload's line feeds are data), straight into the reply's place.
// The buffer comes from the session and goes back to it through recycleBlockBuffer, so a stream
// of frames allocates and clears it once.
BlockBodyRead readBlockBody(vna_device *session, std::string &accumulator, std::size_t headerLength,
                            std::size_t payloadLength, std::string &reply)
{
    BlockBodyRead result;
    const std::size_t want = payloadLength + 1; // the payload and the first terminator byte
    std::size_t have = accumulator.size() - headerLength;
    std::string body;
    body.swap(session->block_buffer);
    if (body.size() < want)
        body.resize(want);
    std::memcpy(&body[0], accumulator.data() + headerLength, have);
    viSetAttribute(session->instr_session, VI_ATTR_TERMCHAR_EN, VI_FALSE);
    while (have < want) {
        ViUInt32 count = 0;
        const std::size_t left = want - have;
        result.status = viRead(session->instr_session, reinterpret_cast<ViBuf>(&body[have]),
                               ViUInt32(std::min<std::size_t>(left, 0x7FFFFFFF)), &count);
        have += std::min<std::size_t>(count, left);
        if (!isSuccess(result.status))
            break;
    }
    if (session->instr_session != 0)
        viSetAttribute(session->instr_session, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    if (have == want && body[payloadLength] == '\n') {
        body.resize(payloadLength);
        reply.swap(body);
        result.done = true;
        result.status = VI_SUCCESS;
        return result;
    }
    // A carriage return, a broken terminator, a time-out or an error: the ordinary rules decide.
    accumulator.resize(headerLength);
    accumulator.append(body.data(), have);
    session->block_buffer.swap(body);
    return result;
}

} // namespace

void recycleBlockBuffer(vna_device *session, std::string &reply)
{
    SessionLock guard(session->lock);
    if (reply.capacity() > session->block_buffer.capacity())
        session->block_buffer.swap(reply);
}

bool openVisaSession(vna_device *session, const char *host, std::uint16_t port)
{
    SessionLock guard(session->lock);
    ViSession rm = 0;
    const ViStatus rmStatus = viOpenDefaultRM(&rm);
    if (rmStatus < VI_SUCCESS) {
        setLastError(session, "cannot open VISA resource manager");
        session->last_status = rmStatus;
        return false;
    }
    session->rm_session = rm;
    std::snprintf(session->resource_name, sizeof session->resource_name, "TCPIP::%s::%d::SOCKET",
                  host ? host : "", int(port));
    ViSession instr = 0;
    const ViStatus status =
        viOpen(session->rm_session, session->resource_name, VI_NO_LOCK, OpenTimeoutMs, &instr);
    if (status < VI_SUCCESS) {
        setVisaError(session, status);
        return false;
    }
    session->instr_session = instr;
    viSetAttribute(instr, VI_ATTR_TMO_VALUE, DefaultTimeoutMs);
    viSetAttribute(instr, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    viSetAttribute(instr, VI_ATTR_TERMCHAR, '\n');
    viSetAttribute(instr, VI_ATTR_TCPIP_NODELAY, VI_TRUE);
    viSetAttribute(instr, VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE);
    viSetAttribute(instr, VI_ATTR_RD_BUF_SIZE, VisaReadBufferSize);
    clearLastError(session);
    return true;
}

void setVisaError(vna_device *session, ViStatus status)
{
    SessionLock guard(session->lock);
    session->last_status = status;
    if (status == VI_ERROR_CONN_LOST) {
        invalidateSession(session);
        setLastError(session, "lost visa connection");
        return;
    }
    ViChar description[256] = {};
    viStatusDesc(session->instr_session != 0 ? session->instr_session : session->rm_session, status,
                 description);
    description[sizeof description - 1] = '\0';
    char text[320];
    std::snprintf(text, sizeof text, "visa error (0x%08X): %s", static_cast<unsigned>(status), description);
    setLastError(session, text);
}

std::string visaStatusText(const char *operation, ViStatus status)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(status));
    return std::string(operation) + " failed with VISA status 0x" + hex;
}

RawIoResult classifyVisaStatus(const char *operation, ViStatus status, std::uint32_t count)
{
    RawIoResult result;
    result.count = count;
    if (status == VI_SUCCESS_MAX_CNT) {
        result.status = RawIoStatus::BufferFull;
    } else if (status == VI_SUCCESS_TERM_CHAR) {
        result.status = RawIoStatus::TermChar;
    } else if (status == VI_ERROR_TMO) {
        result.status = RawIoStatus::Timeout;
        result.message = visaStatusText(operation, status);
    } else if (status < VI_SUCCESS) {
        result.status = RawIoStatus::Error;
        result.message = visaStatusText(operation, status);
    }
    return result;
}

BlockScanResult scanDefiniteLengthBlocks(const char *data, std::size_t n)
{
    BlockScanResult result;
    std::size_t p = 0;
    while (true) {
        std::size_t end = 0;
        const BlockAt at = blockAt(data, n, p, end);
        if (p == 0 && at != BlockAt::None)
            result.starts_with_block = true;
        if (at == BlockAt::Incomplete)
            break;
        if (at == BlockAt::Malformed) {
            result.malformed = true;
            break;
        }
        if (at == BlockAt::Complete) {
            ++result.complete_count;
            if (result.first_end == 0)
                result.first_end = end;
            p = end;
            result.last_end = p;
            if (p >= n)
                break;
            continue;
        }
        if (p >= n)
            break;
        const void *lf = std::memchr(data + p, '\n', n - p);
        if (!lf)
            break;
        ++result.complete_count;
        p = std::size_t(static_cast<const char *>(lf) - data) + 1;
        if (result.first_end == 0)
            result.first_end = p;
        result.last_end = p;
        if (p >= n)
            break;
    }
    return result;
}

std::string extractBlockPayloads(const std::string &reply)
{
    const char *data = reply.data();
    const std::size_t n = reply.size();
    std::string out;
    std::size_t p = 0;
    bool taken = false;
    while (p < n) {
        std::size_t end = 0, start = 0, length = 0;
        if (blockAt(data, n, p, end, &start, &length) != BlockAt::Complete) {
            if (!taken)
                return reply;
            out.append(data + p, n - p);
            return out;
        }
        if (!out.empty())
            out.push_back('\n');
        out.append(data + start, length);
        taken = true;
        p = end;
    }
    return taken ? out : reply;
}

void discardInput(vna_device *session)
{
    if (session->instr_session != 0 && session->owed_replies == 0)
        viFlush(session->instr_session, VI_READ_BUF_DISCARD);
}

ViStatus writeText(vna_device *session, const std::string &text, ViUInt32 *written)
{
    ViUInt32 count = 0;
    const ViStatus status = viWrite(session->instr_session, reinterpret_cast<ViConstBuf>(text.data()),
                                    static_cast<ViUInt32>(text.size()), &count);
    if (written)
        *written = count;
    return status;
}

void invalidateSession(vna_device *session)
{
    session->owed_replies = 0;
    session->owed_prefix.clear();
    if (session->instr_session != 0) {
        viClose(session->instr_session);
        session->instr_session = 0;
    }
}

namespace {

enum class OwedSkip { Done, TimedOut, Failed };

OwedSkip failSkipping(vna_device *session, const char *text)
{
    invalidateSession(session);
    setLastError(session, text);
    return OwedSkip::Failed;
}

// Reads and drops the replies the session is owed, each by its framing (a block whole), before
// a read of the reply to what was just sent. Nothing else is asked in between, so the stream
// holds them first; with the termination character on, a read never runs past the line feed
// that ends one. TimedOut keeps what is still owed for the next read; Failed closed the session.
OwedSkip skipOwedReplies(vna_device *session)
{
    if (session->owed_replies == 0)
        return OwedSkip::Done;
    if (session->instr_session == 0) {
        invalidateSession(session);
        return OwedSkip::Done;
    }
    std::string pending;
    pending.swap(session->owed_prefix);
    char chunk[ReadChunkSize];
    for (;;) {
        const BlockScanResult scan = scanDefiniteLengthBlocks(pending);
        if (scan.complete_count >= session->owed_replies) {
            session->owed_replies = 0;
            return OwedSkip::Done;
        }
        if (scan.malformed)
            return failSkipping(session, MalformedOwedReplyText);
        session->owed_replies -= std::uint32_t(scan.complete_count);
        pending.erase(0, std::size_t(scan.last_end));
        ViUInt32 count = 0;
        const ViStatus status =
            viRead(session->instr_session, reinterpret_cast<ViBuf>(chunk), ReadChunkSize, &count);
        if (count > ReadChunkSize)
            count = ReadChunkSize;
        if (pending.size() + count > ScpiResponseLimit)
            return failSkipping(session, ResponseTooLargeText);
        pending.append(chunk, count);
        if (status == VI_ERROR_TMO) {
            session->owed_prefix.swap(pending);
            return OwedSkip::TimedOut;
        }
        if (!isSuccess(status)) {
            setVisaError(session, status);
            invalidateSession(session);
            return OwedSkip::Failed;
        }
    }
}

// A read's own time-out, in place until restore(); a reply abandoned on a broken session leaves it.
struct TimeoutOverride
{
    vna_device *session;
    bool active = false;
    ViUInt32 saved = 0;

    TimeoutOverride(vna_device *owner, std::uint32_t timeoutMs) : session(owner)
    {
        if (timeoutMs > 0 && session->instr_session != 0) {
            if (viGetAttribute(session->instr_session, VI_ATTR_TMO_VALUE, &saved) >= VI_SUCCESS) {
                viSetAttribute(session->instr_session, VI_ATTR_TMO_VALUE, timeoutMs);
                active = true;
            }
        }
    }
    void restore() const
    {
        if (active && session->instr_session != 0)
            viSetAttribute(session->instr_session, VI_ATTR_TMO_VALUE, saved);
    }
};

// One reply read chunk by chunk until it holds the blocks (or the line) expected, the peer
// falls silent, or the session breaks.
struct ReplyRead
{
    enum class Next { Read, Stop, BlockDone, Lost };

    ReplyRead(vna_device *owner, std::uint32_t expectedBlocks, bool *timedOutFlag)
        : session(owner), expected(expectedBlocks), timedOut(timedOutFlag)
    {
    }

    bool fits(std::size_t count) const
    {
        return count <= ScpiResponseLimit && accumulator.size() + count <= ScpiResponseLimit;
    }
    bool singleBlockPending(std::size_t &headerLength, std::uint64_t &payloadLength) const;
    Next readOnce(std::string &payload);
    Next afterRead(ViStatus status, ViUInt32 count);
    std::string takeReply(bool *blockReply);
    void noteOwed() const;

    vna_device *session;
    const std::uint32_t expected;
    bool *timedOut;
    std::string accumulator;
    // On the stack: every exchange comes through here, and a heap chunk cost an allocation and a
    // clear per reply.
    char chunk[ReadChunkSize];
    BlockScanResult scan;
    bool incomplete = false;
    bool overLimit = false;
    bool bodyTried = false;
};

// A single block that is still coming: the rest goes by its length in one read.
bool ReplyRead::singleBlockPending(std::size_t &headerLength, std::uint64_t &payloadLength) const
{
    return !bodyTried && expected <= 1 && scan.starts_with_block && !scan.malformed &&
           scan.complete_count == 0 && blockHeaderAt0(accumulator, headerLength, payloadLength) &&
           payloadLength + headerLength + 2 <= ScpiResponseLimit &&
           accumulator.size() - headerLength <= payloadLength + 1;
}

ReplyRead::Next ReplyRead::readOnce(std::string &payload)
{
    ViUInt32 count = 0;
    ViStatus status = VI_SUCCESS;
    std::size_t headerLength = 0;
    std::uint64_t payloadLength = 0;
    if (singleBlockPending(headerLength, payloadLength)) {
        bodyTried = true;
        const BlockBodyRead body =
            readBlockBody(session, accumulator, headerLength, std::size_t(payloadLength), payload);
        if (body.done)
            return Next::BlockDone;
        status = body.status; // its bytes are in the accumulator already
    } else {
        status = viRead(session->instr_session, reinterpret_cast<ViBuf>(chunk), ReadChunkSize, &count);
        if (count > ReadChunkSize)
            count = ReadChunkSize;
    }
    return afterRead(status, count);
}

ReplyRead::Next ReplyRead::afterRead(ViStatus status, ViUInt32 count)
{
    if (isSuccess(status)) {
        if (count > 0) {
            if (!fits(count)) {
                overLimit = true;
                return Next::Stop;
            }
            accumulator.append(chunk, count);
        }
        scan = scanDefiniteLengthBlocks(accumulator);
        if (scan.malformed)
            return Next::Read;
        if (expected > 0) {
            if (scan.complete_count >= expected)
                return Next::Stop;
        } else if (scan.starts_with_block && scan.complete_count >= 1) {
            return Next::Stop;
        }
        return Next::Read;
    }
    if (status == VI_ERROR_TMO) {
        if (timedOut)
            *timedOut = true;
        scan = scanDefiniteLengthBlocks(accumulator);
        incomplete = expected > 0 && scan.complete_count < expected;
        if (count > 0) {
            if (!fits(count)) {
                overLimit = true;
                return Next::Stop;
            }
            accumulator.append(chunk, count);
        }
        return Next::Stop;
    }
    setVisaError(session, status);
    // A reply cut off by a lost connection is no reply: its missing part cannot be told from
    // a shorter answer.
    if (status == VI_ERROR_CONN_LOST && expected > 0 &&
        scanDefiniteLengthBlocks(accumulator).complete_count < expected)
        return Next::Lost;
    return Next::Stop;
}

// A read that gave up with the session open leaves the rest of its responses to come late.
void ReplyRead::noteOwed() const
{
    if (session->instr_session == 0)
        return;
    const BlockScanResult final = scanDefiniteLengthBlocks(accumulator);
    const std::size_t tail = accumulator.size() - std::size_t(final.last_end);
    std::uint64_t owed = 0;
    if (expected > 0)
        owed = final.complete_count < expected ? expected - final.complete_count : 0;
    else
        owed = tail > 0 ? 1 : 0;
    if (owed == 0)
        return;
    session->owed_replies = std::uint32_t(owed);
    session->owed_prefix.assign(accumulator, std::size_t(final.last_end), tail);
}

// Block replies give their payloads (only the first when one was expected), a line loses its end.
std::string ReplyRead::takeReply(bool *blockReply)
{
    std::string reply = std::move(accumulator);
    if (scan.starts_with_block) {
        if (expected == 1) {
            const BlockScanResult first = scanDefiniteLengthBlocks(reply);
            if (first.first_end != 0 && first.first_end < reply.size())
                reply.resize(std::size_t(first.first_end));
        }
        reply = extractBlockPayloads(reply);
        if (blockReply)
            *blockReply = true;
    } else if (!reply.empty() && reply.back() == '\n') {
        reply.pop_back();
    }
    return reply;
}

} // namespace

std::string readScpiResponse(vna_device *session, std::uint32_t expected, std::uint32_t timeoutMs,
                             bool *timedOut, bool *blockReply, bool allowPartial)
{
    SessionLock guard(session->lock);
    if (timedOut)
        *timedOut = false;
    if (blockReply)
        *blockReply = false;
    const TimeoutOverride timeout(session, timeoutMs);

    const OwedSkip skipped = skipOwedReplies(session);
    if (skipped == OwedSkip::Failed)
        return std::string();
    if (skipped == OwedSkip::TimedOut) {
        // Not even the earlier answers came: this one is owed behind them.
        if (timedOut)
            *timedOut = true;
        timeout.restore();
        session->owed_replies += expected > 0 ? expected : 1;
        if (expected > 0 && !allowPartial) {
            invalidateSession(session);
            setLastError(session, ResponseTimedOutText);
        }
        return std::string();
    }

    ReplyRead read(session, expected, timedOut);
    std::string payload;
    ReplyRead::Next next = read.readOnce(payload);
    while (next == ReplyRead::Next::Read)
        next = read.readOnce(payload);
    if (next == ReplyRead::Next::BlockDone) {
        timeout.restore();
        if (blockReply)
            *blockReply = true;
        return payload;
    }
    if (next == ReplyRead::Next::Lost)
        return std::string();
    if (read.overLimit) {
        invalidateSession(session);
        setLastError(session, ResponseTooLargeText);
        return std::string();
    }

    read.noteOwed();
    std::string reply = read.takeReply(blockReply);
    timeout.restore();
    if (read.incomplete && !allowPartial) {
        invalidateSession(session);
        setLastError(session, ResponseTimedOutText);
        return std::string();
    }
    return reply;
}

bool VisaRawScpiIo::purgeInput(std::string &error)
{
    if (m_session->instr_session == 0) {
        error = NotConnectedText;
        return false;
    }
    if (m_session->owed_replies > 0)
        return true; // the input holds replies still owed; the first read skips them
    const ViStatus status = viFlush(m_session->instr_session, VI_READ_BUF_DISCARD);
    if (status < VI_SUCCESS) {
        error = visaStatusText("viFlush", status);
        return false;
    }
    return true;
}

bool VisaRawScpiIo::setTimeout(std::uint32_t timeoutMs, std::uint32_t &previousMs, std::string &error)
{
    if (m_session->instr_session == 0) {
        error = NotConnectedText;
        return false;
    }
    ViUInt32 old = 0;
    ViStatus status = viGetAttribute(m_session->instr_session, VI_ATTR_TMO_VALUE, &old);
    if (status < VI_SUCCESS) {
        error = visaStatusText("viGetAttribute", status);
        return false;
    }
    status = viSetAttribute(m_session->instr_session, VI_ATTR_TMO_VALUE, timeoutMs);
    if (status < VI_SUCCESS) {
        error = visaStatusText("viSetAttribute", status);
        return false;
    }
    previousMs = old;
    return true;
}

void VisaRawScpiIo::restoreTimeout(std::uint32_t timeoutMs)
{
    if (m_session->instr_session != 0)
        viSetAttribute(m_session->instr_session, VI_ATTR_TMO_VALUE, timeoutMs);
}

RawIoResult VisaRawScpiIo::write(const std::uint8_t *data, std::size_t length)
{
    if (m_session->instr_session == 0)
        return RawIoResult{RawIoStatus::Error, 0, NotConnectedText};
    ViUInt32 written = 0;
    const ViStatus status = viWrite(m_session->instr_session, data, static_cast<ViUInt32>(length), &written);
    return classifyVisaStatus("viWrite", status, written);
}

RawIoResult VisaRawScpiIo::read(std::uint8_t *buffer, std::size_t size)
{
    if (m_session->instr_session == 0)
        return RawIoResult{RawIoStatus::Error, 0, NotConnectedText};
    const OwedSkip skipped = skipOwedReplies(m_session);
    if (skipped == OwedSkip::TimedOut)
        return classifyVisaStatus("viRead", VI_ERROR_TMO, 0);
    if (skipped == OwedSkip::Failed)
        return RawIoResult{RawIoStatus::Error, 0, m_session->last_error};
    ViUInt32 count = 0;
    const ViStatus status = viRead(m_session->instr_session, buffer, static_cast<ViUInt32>(size), &count);
    return classifyVisaStatus("viRead", status, count);
}

void VisaRawScpiIo::invalidate()
{
    invalidateSession(m_session);
}

} // namespace halyard
