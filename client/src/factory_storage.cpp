/*
 * Reads and writes the instrument's factory calibration storage through text commands. Each export
 * enters guardedExport and a session function that checks its arguments, sends a command under
 * Prefix and hands the reply to a strict parser. Results come on two levels: the return value
 * tells whether the exchange and parsing worked, while the status output carries the storage's own
 * verdict, so VNA_OK can accompany a refusal. Apart from the session's error text, no progress is
 * kept between calls; the sequence of begin, chunks, then commit or abort is up to the caller and
 * is not checked here.
 */
#include "factory_storage.h"

#include "scpi.h"
#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// These records cross the C interface, so a change of field or padding that alters their size has
// to stop the build.
static_assert(sizeof(vna_factory_cal_metadata) == 104, "metadata record layout");
static_assert(sizeof(vna_factory_cal_capabilities) == 32, "capabilities record layout");

namespace halyard {

namespace {

// A word's position is its numeric vna_factory_cal_status_t value, because factoryStatusFromWord
// casts the index: "BUSY" at position 3 becomes status 3. New words have to follow the enum's
// order.
constexpr const char *StatusWords[] = {"OK",
                                       "UNSUPPORTED",
                                       "NOT_FOUND",
                                       "BUSY",
                                       "INVALID_METADATA",
                                       "INVALID_UID",
                                       "INVALID_OFFSET",
                                       "CRC_MISMATCH",
                                       "NO_SPACE",
                                       "READ_FAILED",
                                       "WRITE_FAILED",
                                       "COMMIT_FAILED",
                                       "TIMEOUT",
                                       "CONNECTION_CHANGED"};
// Largest signed 32-bit value; a reply above it is refused before it is copied into a string.
constexpr std::uint64_t ResponseSizeLimit = 2147483647;
// Sent when a write begins and required in every info reply, even one that says nothing is stored.
constexpr const char *CompressionTag = "QT_ZLIB_V1";
const std::string Prefix = ":DEVice:FACToryCALibration:";

// Line ends off, white space off, then the fields between commas, each trimmed.
std::vector<std::string> replyFields(std::string reply)
{
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    reply = trimWhitespace(reply);
    std::vector<std::string> fields;
    // The field count is the number of commas plus one, and empty fields are kept. " OK, 512\r\n"
    // gives "OK" and "512", "A," gives "A" and an empty field, and an empty reply gives one empty
    // field. The parsers rely on this when they test the exact count.
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = reply.find(',', start);
        fields.push_back(trimWhitespace(
            reply.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return fields;
}

// Accepts just the form hex8 produces; lower-case digits, a prefix or a shorter number are
// refused.
bool isUpperHex8(const std::string &text)
{
    if (text.size() != 8)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool startsWith(const std::string &text, const char *prefix)
{
    // compare limits itself to the text's length, so a text shorter than the prefix is unequal,
    // not an error.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Parses into a local first, so a malformed reply leaves the status the caller had preset.
bool applyFactoryStatusReply(vna_device *session, const std::string &reply, vna_factory_cal_status_t *status)
{
    vna_factory_cal_status_t parsed = VNA_FACTORY_CAL_OK;
    std::string error;
    if (!parseFactoryStatusReply(reply, parsed, error)) {
        setLastError(session, error);
        return false;
    }
    *status = parsed;
    return true;
}

// Sends one command line and returns the reply bytes unaltered, line end included, since
// parseFactoryReadReply needs to see the terminator. On failure reply is empty.
vna_error_t exchangeFactoryCalibration(vna_device *session, const std::string &command, std::string &reply,
                                       std::uint32_t timeoutMs)
{
    reply.clear();
    if (command.empty()) {
        setLastError(session, "invalid factory calibration command");
        return VNA_ERROR;
    }
    vna_raw_buffer response{nullptr, 0};
    const std::string line = command + '\n';
    const vna_error_t result =
        vna_exchange_raw_scpi(session, line.data(), line.size(), 1, timeoutMs, &response);
    // The guard frees the raw buffer on every way out from here, including an exception from the
    // copy below.
    struct Release
    {
        vna_raw_buffer *buffer;
        ~Release() { vna_release_raw_buffer(buffer); }
    } release{&response};
    if (result != VNA_OK)
        return result;
    if (response.size > ResponseSizeLimit) {
        setLastError(session, "factory calibration response is too large");
        return VNA_ERROR;
    }
    // Copies by length, not up to a zero byte, because a read reply carries binary data.
    if (response.size)
        reply.assign(static_cast<const char *>(response.data), std::size_t(response.size));
    return VNA_OK;
}

// Clears the text once the storage reports success.
vna_error_t settle(vna_device *session, vna_factory_cal_status_t status)
{
    // Any other status still returns VNA_OK and leaves the session's text alone, so callers have
    // to look at the status too.
    if (status == VNA_FACTORY_CAL_OK)
        clearLastError(session);
    return VNA_OK;
}

// An instrument without this storage is a normal result, not an error: the call returns VNA_OK
// with supported at 0.
vna_error_t queryCapabilities(vna_device &session, vna_factory_cal_capabilities *capabilities)
{
    if (!capabilities)
        return VNA_ERROR;
    // Sets the "not supported" answer up front; the early returns below hand it out as it stands.
    std::memset(capabilities, 0, sizeof *capabilities);
    capabilities->size = FactoryCapabilitiesSize;
    capabilities->protocol_version = 1;
    std::string reply;
    if (!scpiTransaction(&session, Prefix + "CAPabilities?", reply, FactoryCapabilitiesTimeoutMs, false,
                         true)) {
        // A query that fails while the session still has a non-zero instr_session counts as a
        // missing feature, and its error text is cleared. With instr_session at zero the failure
        // is passed on.
        if (session.instr_session != 0) {
            clearLastError(&session);
            return VNA_OK;
        }
        return VNA_ERROR;
    }
    // An empty reply or an error token is likewise read as no support.
    if (reply.empty() || isErrorToken(reply)) {
        clearLastError(&session);
        return VNA_OK;
    }
    // Parsed into a local record, so a malformed reply cannot leave the caller's record half
    // filled.
    vna_factory_cal_capabilities parsed{};
    std::string error;
    if (!parseFactoryCapabilities(reply, parsed, error)) {
        setLastError(&session, error);
        return VNA_ERROR;
    }
    capabilities->protocol_version = parsed.protocol_version;
    capabilities->supported = parsed.supported;
    capabilities->max_stored_length = parsed.max_stored_length;
    // writeChunk and readChunk refuse lengths above FactoryChunkLimit, so a larger offer from the
    // instrument is cut to what they accept.
    capabilities->max_chunk_length = std::min(parsed.max_chunk_length, FactoryChunkLimit);
    clearLastError(&session);
    return VNA_OK;
}

// Empty storage gives VNA_OK with status NOT_FOUND and present at 0; the error text is cleared in
// that case as well.
vna_error_t queryInfo(vna_device &session, vna_factory_cal_info *info, vna_factory_cal_status_t *status)
{
    if (!info || !status)
        return VNA_ERROR;
    std::memset(info, 0, sizeof *info);
    info->size = FactoryMetadataSize;
    *status = VNA_FACTORY_CAL_UNSUPPORTED;
    std::string reply;
    const vna_error_t exchanged =
        exchangeFactoryCalibration(&session, Prefix + "INFO?", reply, FactoryCommandTimeoutMs);
    if (exchanged != VNA_OK)
        return exchanged;
    // An error reply has its own two-field form, which the seven-field info parser would call
    // malformed, so it is split off first.
    if (startsWith(reply, "ERROR,")) {
        if (!applyFactoryStatusReply(&session, reply, status))
            return VNA_ERROR;
        return settle(&session, *status);
    }
    bool present = false;
    std::string uid;
    std::uint64_t originalLength = 0;
    std::uint64_t storedLength = 0;
    std::uint32_t crc = 0;
    std::string error;
    if (!parseFactoryInfo(reply, present, uid, originalLength, storedLength, crc, error)) {
        setLastError(&session, error);
        return VNA_ERROR;
    }
    // Leaves at least one byte of the array for the terminating zero, which the memset above has
    // already put there.
    if (uid.size() >= sizeof info->device_uid) {
        setLastError(&session, "factory calibration UID is too long");
        return VNA_ERROR;
    }
    info->protocol_version = 1;
    info->present = present ? 1 : 0;
    std::memcpy(info->device_uid, uid.data(), uid.size());
    info->compression = VNA_FACTORY_CAL_COMPRESSION_QT_ZLIB_V1;
    info->original_length = originalLength;
    info->stored_length = storedLength;
    info->stored_crc32 = crc;
    *status = present ? VNA_FACTORY_CAL_OK : VNA_FACTORY_CAL_NOT_FOUND;
    clearLastError(&session);
    return VNA_OK;
}

// The status is preset to INVALID_METADATA, so metadata refused locally shows the same status as a
// refusal by the storage.
vna_error_t beginWrite(vna_device &session, const vna_factory_cal_metadata *metadata,
                       vna_factory_cal_status_t *status)
{
    if (!metadata || !status || metadata->size < FactoryMetadataSize)
        return VNA_ERROR;
    *status = VNA_FACTORY_CAL_INVALID_METADATA;
    // The search stays inside the fixed array. A UID that fills it without a zero byte has no end,
    // so it is treated as invalid and not read further.
    const void *nul = std::memchr(metadata->device_uid, '\0', sizeof metadata->device_uid);
    const std::string uid =
        nul ? std::string(metadata->device_uid, static_cast<const char *>(nul) - metadata->device_uid)
            : std::string();
    const bool valid = nul && metadata->present != 0 && metadata->protocol_version == 1 &&
                       metadata->compression == VNA_FACTORY_CAL_COMPRESSION_QT_ZLIB_V1 &&
                       isValidFactoryUid(uid) && metadata->original_length >= 1 &&
                       metadata->original_length <= FactoryImageLimit && metadata->stored_length >= 1 &&
                       metadata->stored_length <= FactoryImageLimit;
    if (!valid) {
        setLastError(&session, "invalid factory calibration metadata");
        return VNA_ERROR;
    }
    // With UID SN1, lengths 1000 and 400 and checksum 0xABCD, the arguments read
    // SN1,QT_ZLIB_V1,1000,400,0000ABCD. The UID is sent trimmed, the form whose length was
    // checked.
    const std::string command = Prefix + "WRITE:BEGin " + trimWhitespace(uid) + "," + CompressionTag + "," +
                                std::to_string(metadata->original_length) + "," +
                                std::to_string(metadata->stored_length) + "," + hex8(metadata->stored_crc32);
    std::string reply;
    const vna_error_t exchanged =
        exchangeFactoryCalibration(&session, command, reply, FactoryCommandTimeoutMs);
    if (exchanged != VNA_OK)
        return exchanged;
    if (!applyFactoryStatusReply(&session, reply, status))
        return VNA_ERROR;
    return settle(&session, *status);
}

// The checksum is passed on as given; it is not computed or compared with the data here.
vna_error_t writeChunk(vna_device &session, std::uint64_t offset, const char *data, std::uint64_t length,
                       std::uint32_t crc, std::uint64_t *nextOffset, vna_factory_cal_status_t *status)
{
    // Refused before anything is sent, and without writing the outputs or an error text. The limit
    // also makes the later narrowing of length to size_t lossless.
    if (!data || !nextOffset || !status || length == 0 || length > FactoryChunkLimit)
        return VNA_ERROR;
    *nextOffset = 0;
    *status = VNA_FACTORY_CAL_INVALID_METADATA;
    // Base64 turns binary data into one text field: its alphabet has no comma and no line end, so
    // the data can neither split the field nor end the command.
    const std::string command =
        Prefix + "WRITE:CHUNK " + std::to_string(offset) + "," + hex8(crc) + "," +
        base64Encode(reinterpret_cast<const unsigned char *>(data), std::size_t(length));
    std::string reply;
    const vna_error_t exchanged =
        exchangeFactoryCalibration(&session, command, reply, FactoryCommandTimeoutMs);
    if (exchanged != VNA_OK)
        return exchanged;
    vna_factory_cal_status_t parsed = VNA_FACTORY_CAL_OK;
    std::uint64_t next = 0;
    std::string error;
    // The outputs are assigned after a full parse. Until then next_offset is 0, which is also its
    // value when the storage refuses the chunk.
    if (!parseFactoryChunkReply(reply, parsed, next, error)) {
        setLastError(&session, error);
        return VNA_ERROR;
    }
    *status = parsed;
    *nextOffset = next;
    return settle(&session, parsed);
}

// Shared by commit and abort. The preset is what the caller sees if the exchange or the parsing
// fails, so each passes the failure code that fits it.
vna_error_t statusCommand(vna_device &session, const std::string &command, vna_factory_cal_status_t preset,
                          vna_factory_cal_status_t *status)
{
    if (!status)
        return VNA_ERROR;
    *status = preset;
    std::string reply;
    const vna_error_t exchanged =
        exchangeFactoryCalibration(&session, command, reply, FactoryCommandTimeoutMs);
    if (exchanged != VNA_OK)
        return exchanged;
    if (!applyFactoryStatusReply(&session, reply, status))
        return VNA_ERROR;
    return settle(&session, *status);
}

vna_error_t readChunk(vna_device &session, std::uint64_t offset, std::uint32_t length, vna_raw_buffer *data,
                      vna_factory_cal_status_t *status)
{
    if (!data || !status)
        return VNA_ERROR;
    *status = VNA_FACTORY_CAL_READ_FAILED;
    // A zero length is refused here, which also means the allocation below is never of size zero.
    if (length == 0 || length > FactoryChunkLimit) {
        setLastError(&session, "invalid factory calibration read range");
        return VNA_ERROR;
    }
    std::string reply;
    const vna_error_t exchanged = exchangeFactoryCalibration(
        &session, Prefix + "READ? " + std::to_string(offset) + "," + std::to_string(length), reply,
        FactoryCommandTimeoutMs);
    if (exchanged != VNA_OK)
        return exchanged;
    // A refusal comes as plain text instead of a data block, so it has to be recognised before the
    // block parser runs.
    if (startsWith(reply, "ERROR,")) {
        if (!applyFactoryStatusReply(&session, reply, status))
            return VNA_ERROR;
        return settle(&session, *status);
    }
    std::string payload;
    std::string error;
    if (!parseFactoryReadReply(reply, payload, error)) {
        setLastError(&session, error);
        return VNA_ERROR;
    }
    // The length has to match exactly; a short read at the end is not accepted. If 100 bytes
    // remain and 512 are requested, a 100-byte block fails, so the caller has to shorten its last
    // request.
    if (payload.size() != length) {
        setLastError(&session, "factory calibration read returned an unexpected length");
        return VNA_ERROR;
    }
    // Ownership of this block passes to the caller through data. The fields are set after the
    // copy, so the error returns above leave the buffer empty.
    void *bytes = std::malloc(payload.size());
    if (!bytes) {
        setLastError(&session, "failed to allocate factory calibration read buffer");
        return VNA_ERROR;
    }
    std::memcpy(bytes, payload.data(), payload.size());
    data->data = bytes;
    data->size = payload.size();
    *status = VNA_FACTORY_CAL_OK;
    clearLastError(&session);
    return VNA_OK;
}

} // namespace

// Matches whole words, case-sensitive, and leaves status alone when the word is unknown. "OK" is
// in the table too, which is why the reply parsers rule it out after "ERROR".
bool factoryStatusFromWord(const std::string &word, vna_factory_cal_status_t &status)
{
    for (std::size_t i = 0; i < sizeof StatusWords / sizeof *StatusWords; ++i) {
        if (word == StatusWords[i]) {
            status = vna_factory_cal_status_t(i);
            return true;
        }
    }
    return false;
}

// A comma would shift the fields of the write command and a line end would cut it short. The limit
// of 63 counts bytes after trimming, not characters.
bool isValidFactoryUid(const std::string &uid)
{
    const std::string trimmed = trimWhitespace(uid);
    return !trimmed.empty() && trimmed.size() <= 63 && trimmed.find_first_of(",\r\n") == std::string::npos;
}

// Checks the entire text and accepts an empty one. Overlong forms, surrogates and values beyond
// U+10FFFF are refused.
bool isValidUtf8(const std::string &text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t extra = 0;
        std::uint32_t code = 0;
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms, those from 0xF5 up would
        // exceed U+10FFFF, and 0x80 to 0xBF are continuation bytes; all of these fall to the last
        // branch.
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and has to lie inside the text, or the loop
        // below would read past the end.
        if (i + extra >= n)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and
            // ends as 0x20AC.
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Two-byte forms need no overlong check, because 0xC2, the lowest lead accepted, already
        // gives at least 0x80.
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string base64Encode(const unsigned char *data, std::size_t length)
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 input bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < length because length - 2 would wrap around for inputs of 0 or 1 byte.
    for (; i + 2 < length; i += 3) {
        const std::uint32_t v =
            (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += Alphabet[(v >> 18) & 63];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += Alphabet[v & 63];
    }
    // One or two bytes are left over and are padded to a group of four: the byte 4D gives "TQ==",
    // and 4D 61 gives "TWE=".
    if (i < length) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < length)
            v |= std::uint32_t(data[i + 1]) << 8;
        out += Alphabet[(v >> 18) & 63];
        out += Alphabet[(v >> 12) & 63];
        out += i + 1 < length ? Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Fills from the right, lowest four bits first, and keeps leading zeros: 0xABCD gives "0000ABCD".
std::string hex8(std::uint32_t value)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[std::size_t(i)] = Digits[value & 15];
        value >>= 4;
    }
    return out;
}

// Two forms are valid: "OK" alone, or "ERROR" with a known word. "ERROR,OK" contradicts itself and
// counts as malformed, as does an unknown word.
bool parseFactoryStatusReply(const std::string &reply, vna_factory_cal_status_t &status, std::string &error)
{
    const std::vector<std::string> fields = replyFields(reply);
    if (fields.size() == 1 && fields[0] == "OK") {
        status = VNA_FACTORY_CAL_OK;
        return true;
    }
    vna_factory_cal_status_t word = VNA_FACTORY_CAL_OK;
    if (fields.size() == 2 && fields[0] == "ERROR" && factoryStatusFromWord(fields[1], word) &&
        word != VNA_FACTORY_CAL_OK) {
        status = word;
        return true;
    }
    error = "Malformed factory calibration status response";
    return false;
}

// Unlike a plain status reply, success has to carry the next offset, so a bare "OK" is malformed
// here.
bool parseFactoryChunkReply(const std::string &reply, vna_factory_cal_status_t &status,
                            std::uint64_t &nextOffset, std::string &error)
{
    const std::vector<std::string> fields = replyFields(reply);
    if (fields.size() == 2 && fields[0] == "OK") {
        std::uint64_t next = 0;
        // An offset above FactoryImageLimit could not belong to a valid image, so the whole reply
        // is refused.
        if (!parseBoundedUnsigned(fields[1], FactoryImageLimit, next)) {
            error = "Invalid next factory calibration offset";
            return false;
        }
        status = VNA_FACTORY_CAL_OK;
        nextOffset = next;
        return true;
    }
    vna_factory_cal_status_t word = VNA_FACTORY_CAL_OK;
    if (fields.size() == 2 && fields[0] == "ERROR" && factoryStatusFromWord(fields[1], word) &&
        word != VNA_FACTORY_CAL_OK) {
        status = word;
        nextOffset = 0;
        return true;
    }
    error = "Malformed factory calibration chunk response";
    return false;
}

// Expects four fields: the FCS1 tag, the support flag, the largest stored length and the largest
// chunk. The record is written once all checks have passed.
bool parseFactoryCapabilities(const std::string &reply, vna_factory_cal_capabilities &capabilities,
                              std::string &error)
{
    const std::vector<std::string> fields = replyFields(reply);
    if (fields.size() != 4 || fields[0] != "FCS1") {
        error = "Malformed factory calibration capabilities";
        return false;
    }
    if (fields[1] != "TRUE" && fields[1] != "FALSE") {
        error = "Invalid factory calibration support flag";
        return false;
    }
    std::uint64_t maxStored = 0;
    std::uint64_t maxChunk = 0;
    // The chunk bound is the largest 32-bit value, so the cast further down loses nothing.
    if (!parseBoundedUnsigned(fields[2], FactoryImageLimit, maxStored) ||
        !parseBoundedUnsigned(fields[3], 4294967295u, maxChunk)) {
        error = "Invalid factory calibration capabilities range";
        return false;
    }
    const bool supported = fields[1] == "TRUE";
    // Support with a zero limit would leave no usable chunk or image size; without support, zeros
    // are accepted.
    if (supported && (maxStored == 0 || maxChunk == 0)) {
        error = "Supported factory calibration capabilities are empty";
        return false;
    }
    capabilities.protocol_version = 1;
    capabilities.supported = supported ? 1 : 0;
    capabilities.max_stored_length = maxStored;
    capabilities.max_chunk_length = std::uint32_t(maxChunk);
    return true;
}

// Expects seven fields: tag, present flag, UID, compression, original length, stored length and
// checksum. Some outputs are written before the later checks, so they count only when the result
// is true; queryInfo therefore passes locals.
bool parseFactoryInfo(const std::string &reply, bool &present, std::string &uid,
                      std::uint64_t &originalLength, std::uint64_t &storedLength, std::uint32_t &crc,
                      std::string &error)
{
    const std::vector<std::string> fields = replyFields(reply);
    if (fields.size() != 7 || fields[0] != "FCS1") {
        error = "Malformed factory calibration info";
        return false;
    }
    if (fields[1] != "TRUE" && fields[1] != "FALSE") {
        error = "Invalid factory calibration present flag";
        return false;
    }
    if (fields[3] != CompressionTag) {
        error = "Unsupported factory calibration compression";
        return false;
    }
    if (!parseBoundedUnsigned(fields[4], FactoryImageLimit, originalLength) ||
        !parseBoundedUnsigned(fields[5], FactoryImageLimit, storedLength) || !isUpperHex8(fields[6])) {
        error = "Invalid factory calibration info values";
        return false;
    }
    // isUpperHex8 has already confirmed eight hex digits, so the conversion cannot fail or exceed
    // 32 bits.
    crc = std::uint32_t(std::strtoul(fields[6].c_str(), nullptr, 16));
    uid = fields[2];
    if (!isValidUtf8(uid)) {
        error = "Factory calibration UID is not valid UTF-8";
        return false;
    }
    present = fields[1] == "TRUE";
    // Absent storage has to look like FCS1,FALSE,,QT_ZLIB_V1,0,0,00000000; a leftover value means
    // the flag and the data disagree.
    if (!present && (!uid.empty() || originalLength != 0 || storedLength != 0 || crc != 0)) {
        error = "Absent factory calibration metadata is not empty";
        return false;
    }
    if (present && (!isValidFactoryUid(uid) || originalLength == 0 || storedLength == 0)) {
        error = "Present factory calibration metadata is incomplete";
        return false;
    }
    return true;
}

// Takes the block apart by its counted length, not by separators, since the payload may contain
// commas, line ends or zero bytes. In "#15hello\n" the 1 says that one length digit follows, and
// the 5 is the payload size.
bool parseFactoryReadReply(const std::string &reply, std::string &payload, std::string &error)
{
    payload.clear();
    // The least possible is the mark, the digit count, one length digit and one terminator byte.
    if (reply.size() < 4 || reply[0] != '#') {
        error = "Factory calibration read is not a definite block";
        return false;
    }
    // A count of 0 marks the indefinite form in IEEE 488.2, which gives no length to check
    // against.
    if (reply[1] < '1' || reply[1] > '9') {
        error = "Invalid definite-block length digit count";
        return false;
    }
    const std::size_t digits = std::size_t(reply[1] - '0');
    if (reply.size() < 2 + digits) {
        error = "Incomplete definite-block header";
        return false;
    }
    std::uint64_t length = 0;
    if (!parseBoundedUnsigned(reply.substr(2, digits), FactoryChunkLimit, length)) {
        error = "Invalid definite-block payload length";
        return false;
    }
    // Index just past the payload: for "#15hello\n" it is 2 + 1 + 5 = 8. It has to be below the
    // reply size of 9, so at least one byte remains for the terminator.
    const std::uint64_t end = 2 + digits + length;
    if (end >= 2147483648ull || end >= reply.size()) {
        error = "Incomplete definite-block payload";
        return false;
    }
    // Everything after the payload has to be exactly one line end; extra bytes would mean that the
    // stated length and the data do not agree.
    const std::string tail = reply.substr(std::size_t(end));
    if (tail != "\n" && tail != "\r\n") {
        error = "Definite block has trailing data or no terminator";
        return false;
    }
    payload = reply.substr(2 + digits, std::size_t(length));
    return true;
}

} // namespace halyard

extern "C" {

vna_error_t vna_factory_cal_query_capabilities(vna_device *device, vna_factory_cal_capabilities *capabilities)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::queryCapabilities(session, capabilities);
    });
}

vna_error_t vna_factory_cal_query_info(vna_device *device, vna_factory_cal_info *info,
                                       vna_factory_cal_status_t *status)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::queryInfo(session, info, status); });
}

vna_error_t vna_factory_cal_begin_write(vna_device *device, const vna_factory_cal_metadata *metadata,
                                        vna_factory_cal_status_t *status)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::beginWrite(session, metadata, status);
    });
}

vna_error_t vna_factory_cal_write_chunk(vna_device *device, uint64_t offset, const char *data,
                                        uint64_t length, uint32_t crc32, uint64_t *next_offset,
                                        vna_factory_cal_status_t *status)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::writeChunk(session, offset, data, length, crc32, next_offset, status);
    });
}

// The checksum goes out as eight hex digits. If no valid reply comes back, status reads
// COMMIT_FAILED.
vna_error_t vna_factory_cal_commit_write(vna_device *device, uint32_t crc32, vna_factory_cal_status_t *status)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::statusCommand(session, halyard::Prefix + "WRITE:COMMit " + halyard::hex8(crc32),
                                      VNA_FACTORY_CAL_COMMIT_FAILED, status);
    });
}

// Takes no checksum, and status reads WRITE_FAILED when no valid reply arrives.
vna_error_t vna_factory_cal_abort_write(vna_device *device, vna_factory_cal_status_t *status)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::statusCommand(session, halyard::Prefix + "WRITE:ABORt", VNA_FACTORY_CAL_WRITE_FAILED,
                                      status);
    });
}

vna_error_t vna_factory_cal_read_chunk(vna_device *device, uint64_t offset, uint32_t length,
                                       vna_raw_buffer *data, vna_factory_cal_status_t *status)
{
    // Cleared ahead of the guarded call, so the caller finds an empty buffer after any failure. An
    // earlier buffer still held in data has to be released beforehand, since its pointer is
    // overwritten here.
    if (data) {
        data->data = nullptr;
        data->size = 0;
    }
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::readChunk(session, offset, length, data, status);
    });
}

} // extern "C"
