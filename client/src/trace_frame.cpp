/*
 * Decodes the binary VTF1 snapshot of a sweep into a caller's record and exports the calls that
 * query, release and subscribe to such frames. A query's reply passes through
 * decodeTraceFrameRecord to decodeTraceFrame, where the header must be accepted before its point
 * count and mask size any array. The payload is then checksummed and decoded in the same pass.
 * Array storage comes from malloc and changes owner once, from the decoded frame to the record,
 * and stays there until vna_release_trace_frame frees it. Failures travel up as text, which the
 * exports store as the session's last error.
 */
#include "trace_frame.h"

#include "scpi.h"
#include "session.h"
#include "transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>

namespace halyard {

namespace {

// Big-endian, most significant byte first: the bytes 0x00 0x88 give 136.
std::uint16_t readU16(const std::uint8_t *p)
{
    return std::uint16_t((p[0] << 8) | p[1]);
}

// The copy through memcpy lets p have any alignment. The unconditional swap presumes a
// little-endian host, as do the other swaps in the decoder.
std::uint32_t readU32(const std::uint8_t *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

std::uint64_t readU64(const std::uint8_t *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// An IEEE 754 number whose exponent bits are all ones is an infinity or a NaN, so comparing
// against the mask finds both without floating-point arithmetic.
constexpr std::uint64_t F64ExponentMask = 0x7FF0000000000000ull;
constexpr std::uint32_t F32ExponentMask = 0x7F800000u;

// Works on the bits after the byte swap: 1.0 is 0x3FF0000000000000, which keeps only part of the
// mask and so counts as finite.
bool finiteBits(std::uint64_t bits)
{
    return (bits & F64ExponentMask) != F64ExponentMask;
}

double asDouble(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Byte-swap and finite check in one flat loop each, without early exit, so the compiler turns them
// into byte shuffles and compares; the AVX2 clone is picked at load time where the CPU has it.
__attribute__((target_clones("avx2", "default"))) bool readF64Array(const std::uint8_t *__restrict p,
                                                                    std::size_t count, double *__restrict out)
{
    // Gathers a mark from every element instead of returning at the first one. All count values
    // are therefore written to out even when the result is false, and the caller has to discard
    // them.
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t v;
        std::memcpy(&v, p + 8 * i, sizeof v);
        v = __builtin_bswap64(v);
        bad |= (v & F64ExponentMask) == F64ExponentMask ? 1u : 0u;
        std::memcpy(out + i, &v, sizeof v);
    }
    return bad == 0;
}

// The single-precision twin of readF64Array, with the same contract: out is filled completely, and
// false means that at least one value was infinite or NaN.
__attribute__((target_clones("avx2", "default"))) bool readF32Array(const std::uint8_t *__restrict p,
                                                                    std::size_t count, float *__restrict out)
{
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, p + 4 * i, sizeof v);
        v = __builtin_bswap32(v);
        bad |= (v & F32ExponentMask) == F32ExponentMask ? 1u : 0u;
        std::memcpy(out + i, &v, sizeof v);
    }
    return bad == 0;
}

// CRC-32 of IEEE 802.3 as zlib computes it; libdeflate's is the same function, several times faster.
std::uint32_t frameCrc(const std::uint8_t *data, std::size_t length)
{
    // The checksum covers the header with its own four-byte field taken as zero: bytes 0 to 131,
    // four zeros, then the payload from 136. The length must be at least the header size, or the
    // last subtraction would wrap.
    static const std::uint8_t zeros[4] = {0, 0, 0, 0};
    std::uint32_t crc = libdeflate_crc32(0, data, TraceFrameCrcOffset);
    crc = libdeflate_crc32(crc, zeros, 4);
    return libdeflate_crc32(crc, data + TraceFrameHeaderSize, length - TraceFrameHeaderSize);
}

// Assigning a fresh frame frees the arrays held so far, so pointers taken from them earlier are
// dead afterwards. The message is passed by value and is thus complete before the frame it may
// describe is emptied.
bool fail(DecodedTraceFrame &frame, std::string &error, std::string message)
{
    frame = DecodedTraceFrame{};
    error = std::move(message);
    return false;
}

// The header stays for the caller's record; only the arrays go.
bool failAllocation(DecodedTraceFrame &frame, std::string &error, std::string message)
{
    frame.x.reset();
    for (std::size_t slot = 0; slot < 4; ++slot) {
        frame.real[slot].reset();
        frame.imag[slot].reset();
    }
    frame.out_of_memory = true;
    error = std::move(message);
    return false;
}

} // namespace

namespace {

// The fixed header: version, flags, generations, counts and the sweep's metadata, each checked
// against the frame's length and the rules of its fields.
bool readFrameHeader(const std::uint8_t *data, std::size_t length, DecodedTraceFrame &frame,
                     std::string &error)
{
    // The order matters: the null and length tests come first, so that memcmp and the fixed
    // offsets read below stay inside the buffer.
    if (!data || length < TraceFrameHeaderSize || length > TraceFrameMaxSize ||
        std::memcmp(data, "VTF1", 4) != 0)
        return fail(frame, error, "missing VTF1 header");
    // The header size is part of the format's contract, because every payload offset is counted
    // from it. A frame announcing another size is refused rather than skipped over.
    if (readU16(data + 4) != 1 || readU16(data + 6) != TraceFrameHeaderSize)
        return fail(frame, error, "unsupported TraceFrame version or header size");

    frame.flags = readU32(data + 8);
    frame.data_stage = data[12];
    frame.sweep_type = data[13];
    const std::uint8_t reserved0 = data[14];
    const std::uint8_t reserved1 = data[15];
    std::memcpy(frame.server_identity.data(), data + 16, 16);
    frame.device_session = readU64(data + 32);
    frame.config_generation = readU64(data + 40);
    frame.processing_generation = readU64(data + 48);
    frame.control_generation = readU64(data + 56);
    frame.physical_sweep = readU64(data + 64);
    frame.sequence = readU64(data + 72);
    frame.point_count = readU32(data + 80);
    frame.trace_mask = readU32(data + 84);
    frame.average_target = readU32(data + 88);
    frame.average_level = readU32(data + 92);

    // Four big-endian doubles at offsets 96, 104, 112 and 120. Each is tested as bits before it is
    // stored, so an infinity or NaN never reaches the frame's fields.
    double *metadata[4] = {&frame.start, &frame.stop, &frame.if_bandwidth, &frame.position};
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t bits = readU64(data + 96 + 8 * i);
        if (!finiteBits(bits))
            return fail(frame, error, "truncated or non-finite TraceFrame metadata");
        *metadata[i] = asDouble(bits);
    }

    const std::uint32_t declared = readU32(data + 128);
    // Cannot wrap, since the length was found to be at least the header size above.
    const std::size_t actual = length - TraceFrameHeaderSize;
    if (declared != actual)
        return fail(frame, error,
                    "TraceFrame payload length mismatch declared=" + std::to_string(declared) +
                        " actual=" + std::to_string(actual) + " total=" + std::to_string(length));

    const std::uint32_t flags = frame.flags;
    // Bit 4 must be set, bit 2 is allowed only together with bit 1, and nothing may be set from
    // 4096 upwards. So 4, 5 and 7 pass, while 6 fails because it has bit 2 without bit 1.
    const bool flagsValid = flags < TraceFrameFlagLimit && (flags & 4u) && (!(flags & 2u) || (flags & 1u));
    // Keeps the mask within its four bits and non-zero, which the array count below and the slot
    // loop in FrameRegions rely on. An average level of 0 is accepted, but one above the target is
    // not.
    if (frame.point_count < 1 || frame.trace_mask < 1 || frame.trace_mask > 15 || !flagsValid ||
        frame.data_stage > 2 || frame.sweep_type > 2 || reserved0 != 0 || reserved1 != 0 ||
        frame.average_target < 1 || frame.average_level > frame.average_target)
        return fail(frame, error, "invalid TraceFrame point count or trace mask");

    const std::uint64_t points = frame.point_count;
    // X takes 8 bytes a point, and each trace also takes 8, as 4 for the real and 4 for the
    // imaginary part. With mask 5 and 201 points there are 1 + 2 = 3 arrays, so 3 * 201 * 8 = 4824
    // bytes must be declared. The 64-bit product cannot overflow for any 32-bit point count, and
    // equality with the declared length bounds the later allocations by the frame's size.
    const std::uint64_t arrays = 1u + std::uint64_t(__builtin_popcount(frame.trace_mask));
    if (arrays * points * 8u != std::uint64_t(declared))
        return fail(frame, error, "TraceFrame array size mismatch");
    return true;
}

// The arrays in wire order. From here every array fits the frame: the sizes were checked against
// its length.
struct FrameRegions
{
    // One array of the payload and its destination. begin counts from the start of the frame, not
    // of the payload. f64 is set for the X grid and f32 for trace parts, and decode chooses the
    // element type by testing f64. The pointers are borrowed from the frame, so they last only
    // while its arrays do.
    struct Region
    {
        std::size_t begin;
        std::size_t bytes;
        double *f64;
        float *f32;
        const char *message;
    };
    // Nine is the largest case: the X grid plus a real and an imaginary array for each of four
    // slots. Only the first count entries are in use.
    std::array<Region, 9> regions{};
    std::size_t count = 0;
    // Runs along as the arrays are laid out and finishes one past the last payload byte.
    std::size_t end = TraceFrameHeaderSize;
    bool allocated = false;

    explicit FrameRegions(DecodedTraceFrame &frame);
    bool decode(const std::uint8_t *data, std::uint32_t storedCrc, DecodedTraceFrame &frame,
                std::string &error) const;
};

// Allocates the X grid and the arrays of every trace the mask names.
FrameRegions::FrameRegions(DecodedTraceFrame &frame)
{
    // Needs a frame that readFrameHeader has accepted; the size check there keeps 8 * n small
    // enough not to overflow.
    const std::size_t n = frame.point_count;
    allocated = frame.x.allocate(n);
    regions[count++] = {end, 8 * n, frame.x.data(), nullptr, "invalid TraceFrame X grid"};
    end += 8 * n;
    for (std::size_t slot = 0; slot < TraceFrameSlotBits.size(); ++slot) {
        // The slot order differs from the numeric order of the bits: slot 1 tests bit 4 and slot 3
        // tests bit 2. Mask 5 therefore gives slots 0 and 1, stored one after the other with no
        // gap.
        if (!(frame.trace_mask & TraceFrameSlotBits[slot]))
            continue;
        // allocated comes last in the chain, so one failure sticks while the later slots are still
        // tried. The regions may then hold null pointers, which is why decode must not run unless
        // allocated is true.
        allocated = frame.real[slot].allocate(n) && frame.imag[slot].allocate(n) && allocated;
        regions[count++] = {end, 4 * n, nullptr, frame.real[slot].data(), "invalid TraceFrame real array"};
        end += 4 * n;
        regions[count++] = {end, 4 * n, nullptr, frame.imag[slot].data(),
                            "invalid TraceFrame imaginary array"};
        end += 4 * n;
    }
}

// One pass over the payload: each 16 KiB chunk is checksummed and decoded while it is in the cache.
// A CRC mismatch is still reported before any array's content.
bool FrameRegions::decode(const std::uint8_t *data, std::uint32_t storedCrc, DecodedTraceFrame &frame,
                          std::string &error) const
{
    // Starts the checksum as frameCrc does, with zeros for the stored field; the loop below then
    // adds the payload piece by piece. Both must cover the same bytes, because either may decide
    // whether a frame is accepted.
    static const std::uint8_t zeros[4] = {0, 0, 0, 0};
    std::uint32_t crc = libdeflate_crc32(0, data, TraceFrameCrcOffset);
    crc = libdeflate_crc32(crc, zeros, 4);
    std::array<bool, 9> bad{};
    // Must stay a multiple of 8. Chunks are counted from the start of the payload, where X begins,
    // so a cut never splits a double, nor a float behind it.
    constexpr std::size_t Chunk = 16384;
    std::size_t region = 0;
    for (std::size_t at = TraceFrameHeaderSize; at < end; at += Chunk) {
        const std::size_t chunkEnd = std::min(at + Chunk, end);
        crc = libdeflate_crc32(crc, data + at, chunkEnd - at);
        while (region < count) {
            const Region &r = regions[region];
            // Takes the part of the region that lies in this chunk. With 3000 points X covers
            // bytes 136 to 24136: the first chunk ends at 16520 and yields 2048 doubles, the
            // second has skip = 16384 and writes the remaining 952 from element 2048 on.
            const std::size_t from = std::max(at, r.begin);
            const std::size_t to = std::min(chunkEnd, r.begin + r.bytes);
            // False when a region begins exactly where the chunk ends: the previous region was
            // finished there, and this one has no bytes yet.
            if (from < to) {
                const std::size_t skip = from - r.begin;
                const bool ok = r.f64 ? readF64Array(data + from, (to - from) / 8, r.f64 + skip / 8)
                                      : readF32Array(data + from, (to - from) / 4, r.f32 + skip / 4);
                // Sticky across chunks, so a clean later part does not erase a bad value found
                // earlier in the same array.
                bad[region] = bad[region] || !ok;
            }
            if (r.begin + r.bytes > chunkEnd)
                break; // this region goes on in the next chunk
            ++region;
        }
    }
    // Damaged bytes can look like a NaN, so the checksum is judged first and the marks count only
    // for an intact payload. By now the arrays hold decoded values, and fail frees them again.
    if (crc != storedCrc)
        return fail(frame, error, "TraceFrame CRC mismatch");
    // Reports the first bad array in wire order, so a frame with several gets one predictable
    // message.
    for (std::size_t i = 0; i < count; ++i)
        if (bad[i])
            return fail(frame, error, regions[i].message);
    return true;
}

} // namespace

bool decodeTraceFrame(const std::uint8_t *data, std::size_t length, DecodedTraceFrame &frame,
                      std::string &error)
{
    // Drops the results of an earlier call, including their arrays, so a reused frame starts
    // empty.
    frame = DecodedTraceFrame{};
    error.clear();
    if (!readFrameHeader(data, length, frame, error))
        return false;
    const std::uint32_t storedCrc = readU32(data + TraceFrameCrcOffset);
    // Allocates in the frame and keeps raw pointers into it, so the frame must not be reassigned
    // before decode is done with them.
    const FrameRegions regions(frame);
    if (!regions.allocated) {
        // The CRC still decides first.
        if (frameCrc(data, length) != storedCrc)
            return fail(frame, error, "TraceFrame CRC mismatch");
        // The X pointer is examined while the arguments are built, before failAllocation resets
        // the array, so the message can tell which allocation failed.
        return failAllocation(frame, error,
                              frame.x.data() ? "out of memory allocating VTF1 trace arrays"
                                             : "out of memory allocating VTF1 X grid");
    }
    if (!regions.decode(data, storedCrc, frame, error))
        return false;
    if (regions.end != length)
        return fail(frame, error, "unexpected TraceFrame trailing bytes");
    return true;
}

namespace {

// Plain words the server may send in place of a frame. They are compared with the whole reply
// before it goes to the decoder.
constexpr const char *NoDataReply = "NO_DATA";
constexpr const char *PayloadTooLargeReply = "PAYLOAD_TOO_LARGE";

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decimal digits after optional leading white space, stopping at the first non-digit. A minus
// sign is refused: negating an unsigned value would turn "-1" into a huge identifier.
bool readUnsignedField(const std::string &field, std::uint64_t limit, std::uint64_t &value)
{
    std::size_t p = 0;
    while (p < field.size() && (field[p] == ' ' || (field[p] >= '\t' && field[p] <= '\r')))
        ++p;
    if (p < field.size() && field[p] == '+')
        ++p;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; p < field.size() && field[p] >= '0' && field[p] <= '9'; ++p, ++digits) {
        const std::uint64_t d = std::uint64_t(field[p] - '0');
        // Tests before multiplying, so v never passes the limit. With limit 4294967295 and v =
        // 429496729, the digit 5 gives (limit - 5) / 10 = 429496729 and is accepted, while 6 gives
        // 429496728 and is refused. The limit must be at least 9, or limit - d could wrap.
        if (v > (limit - d) / 10)
            return false;
        v = v * 10 + d;
    }
    // An empty field, or one with only blanks or a plus sign, is no number; value is left alone on
    // every failure.
    if (digits == 0)
        return false;
    value = v;
    return true;
}

void copyHeader(vna_trace_frame &record, const DecodedTraceFrame &decoded)
{
    record.flags = decoded.flags;
    record.data_stage = decoded.data_stage;
    record.sweep_type = decoded.sweep_type;
    std::memcpy(record.server_identity, decoded.server_identity.data(), sizeof record.server_identity);
    record.device_session = decoded.device_session;
    record.config_generation = decoded.config_generation;
    record.processing_generation = decoded.processing_generation;
    record.control_generation = decoded.control_generation;
    record.physical_sweep = decoded.physical_sweep;
    record.sequence = decoded.sequence;
    record.point_count = decoded.point_count;
    record.trace_mask = decoded.trace_mask;
    record.average_target = decoded.average_target;
    record.average_level = decoded.average_level;
    record.start = decoded.start;
    record.stop = decoded.stop;
    record.if_bandwidth = decoded.if_bandwidth;
    record.position = decoded.position;
}

// The decoder's arrays become the record's: they were allocated for exactly this hand-over.
void fillTraceFrame(vna_trace_frame &record, DecodedTraceFrame &decoded)
{
    copyHeader(record, decoded);
    // release leaves the decoded array empty, so its destructor frees nothing and the record is
    // the sole owner. A slot outside the mask hands over a null pointer.
    record.x = decoded.x.release();
    for (std::size_t slot = 0; slot < TraceFrameSlotBits.size(); ++slot) {
        record.real[slot] = decoded.real[slot].release();
        record.imag[slot] = decoded.imag[slot].release();
    }
}

} // namespace

bool decodeTraceFrameRecord(const std::uint8_t *data, std::size_t length, vna_trace_frame &record,
                            std::string &error)
{
    // Overwrites the array pointers without freeing them, so a record that still holds a frame has
    // to be released before it is decoded into again.
    std::memset(&record, 0, sizeof record);
    DecodedTraceFrame decoded;
    if (!decodeTraceFrame(data, length, decoded, error)) {
        if (decoded.out_of_memory) {
            // After the memset the array pointers are null, so the release here only sets
            // point_count and trace_mask back to 0. The other header fields stay readable for the
            // caller.
            copyHeader(record, decoded);
            vna_release_trace_frame(&record);
        } else {
            error = "invalid VTF1 trace frame: " + error;
        }
        return false;
    }
    fillTraceFrame(record, decoded);
    return true;
}

// For "7,5021,ab12" the id is 7, the port 5021 and the token "ab12". A third comma would fall into
// the token and fail the hex test. Nothing is written until every field has passed.
bool parseSubscription(const std::string &reply, vna_trace_display_subscription &subscription)
{
    const std::size_t first = reply.find(',');
    if (first == std::string::npos)
        return false;
    const std::size_t second = reply.find(',', first + 1);
    if (second == std::string::npos)
        return false;
    std::uint64_t id = 0;
    std::uint64_t port = 0;
    if (!readUnsignedField(reply.substr(0, first), UINT64_MAX, id) ||
        !readUnsignedField(reply.substr(first + 1, second - first - 1), UINT32_MAX, port))
        return false;
    const std::string token = reply.substr(second + 1);
    // The port was read with a 32-bit limit, so its range must be checked before the cast to 16
    // bits, which would turn 65537 into 1. A token of 64 characters takes 65 bytes with its
    // terminator.
    if (id == 0 || port < 1 || port > 65535 || token.empty() || token.size() > 64)
        return false;
    for (const char c : token)
        if (!isHexDigit(c))
            return false;
    subscription.subscription_id = id;
    subscription.port = std::uint16_t(port);
    std::memcpy(subscription.token, token.data(), token.size());
    subscription.token[token.size()] = '\0';
    return true;
}

} // namespace halyard

extern "C" {

vna_error_t vna_query_trace_frame(vna_device *device, vna_trace_frame *frame)
{
    return halyard::guardedExport(device, VNA_ERROR, [frame](vna_device &session) {
        if (!frame)
            return VNA_ERROR;
        // Clears the record before the first request, so later failures do not leave a previous
        // frame's values in it. Arrays still held must have been released beforehand.
        std::memset(frame, 0, sizeof *frame);
        if (!session.identity_checked || !session.vtf1_usable) {
            halyard::setLastError(&session, "VTF1 trace frame is not supported by this server");
            return VNA_ERROR;
        }
        // Holds either one of the reply words or the binary frame, whose bytes may include zeros;
        // hence the decoder gets size() and not a C string.
        std::string reply;
        if (!halyard::scpiTransaction(&session, ":VNA:TRACe:FRAME?", reply, 0, false, false))
            return VNA_ERROR;
        if (reply == halyard::NoDataReply) {
            halyard::setLastError(&session, "no complete VTF1 trace frame is available");
            return VNA_ERROR;
        }
        if (reply == halyard::PayloadTooLargeReply) {
            halyard::setLastError(&session,
                                  "VTF1 snapshot exceeds the SCPI payload limit; use the data channel");
            return VNA_ERROR;
        }
        std::string error;
        if (!halyard::decodeTraceFrameRecord(reinterpret_cast<const std::uint8_t *>(reply.data()),
                                             reply.size(), *frame, error)) {
            halyard::setLastError(&session, error);
            return VNA_ERROR;
        }
        // The buffer can go back now because the frame's arrays are storage of their own and point
        // nowhere into the reply.
        halyard::recycleBlockBuffer(&session, reply);
        halyard::clearLastError(&session);
        return VNA_OK;
    });
}

// Expects a zeroed record or one filled by the decoder, as the pointers go straight to free. They
// are nulled afterwards, so a second call frees nothing.
void vna_release_trace_frame(vna_trace_frame *frame)
{
    if (!frame)
        return;
    std::free(frame->x);
    frame->x = nullptr;
    for (int slot = 0; slot < 4; ++slot) {
        std::free(frame->real[slot]);
        std::free(frame->imag[slot]);
        frame->real[slot] = nullptr;
        frame->imag[slot] = nullptr;
    }
    frame->point_count = 0;
    frame->trace_mask = 0;
}

vna_error_t vna_supports_trace_frame(vna_device *device, bool *supported)
{
    // Answers from the session's flags and sends no query here. A server without support is a
    // normal result: VNA_OK with false in the output.
    return halyard::guardedExport(device, VNA_ERROR, [supported](vna_device &session) {
        if (!supported)
            return VNA_ERROR;
        *supported = session.identity_checked && session.vtf1_usable;
        return VNA_OK;
    });
}

vna_error_t vna_supports_segmented_power_progressive(vna_device *device, bool *supported)
{
    // Follows the same pattern as vna_supports_trace_frame with a different capability flag, so
    // the return code says whether the question could be answered, not what the answer is.
    return halyard::guardedExport(device, VNA_ERROR, [supported](vna_device &session) {
        if (!supported)
            return VNA_ERROR;
        *supported = session.identity_checked && session.segmented_progressive;
        return VNA_OK;
    });
}

vna_error_t vna_create_trace_display_subscription(vna_device *device,
                                                  vna_trace_display_subscription *subscription)
{
    return halyard::guardedExport(device, VNA_ERROR, [subscription](vna_device &session) {
        if (!subscription)
            return VNA_ERROR;
        std::memset(subscription, 0, sizeof *subscription);
        if (!session.vtf1_usable) {
            halyard::setLastError(&session, "VTF1 subscriptions are not supported by this server");
            return VNA_ERROR;
        }
        std::string reply;
        if (!halyard::scpiTransaction(&session, ":VNA:TRACe:SUBScribe? DISPLAY", reply, 0, false, false))
            return VNA_ERROR;
        // The parser's refusal is reported with the raw reply appended, so the message shows what
        // the server actually sent.
        if (!halyard::parseSubscription(reply, *subscription)) {
            std::memset(subscription, 0, sizeof *subscription);
            halyard::setLastError(&session, "invalid VTF1 subscription response: " + reply);
            return VNA_ERROR;
        }
        halyard::clearLastError(&session);
        return VNA_OK;
    });
}

} // extern "C"
