// VTF1 trace frames: the binary snapshot of one sweep (big-endian header, stimulus grid and up to
// four S-parameters, CRC-32 protected) and its decoder.
#ifndef HALYARD_TRACE_FRAME_H
#define HALYARD_TRACE_FRAME_H

#include "internal_export.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

struct vna_trace_display_subscription;
struct vna_trace_frame;

namespace halyard {

constexpr std::size_t TraceFrameHeaderSize = 136;
constexpr std::size_t TraceFrameMaxSize = 4194304;
constexpr std::uint32_t TraceFrameFlagLimit = 4096;
constexpr std::size_t TraceFrameCrcOffset = 132;

// Slot order of the arrays, on the wire and in vna_trace_frame: S11, S21, S12, S22.
constexpr std::array<std::uint32_t, 4> TraceFrameSlotBits = {1u, 4u, 8u, 2u};

// An array from malloc that vna_release_trace_frame can free: the decoder writes straight into
// what the caller's record will hold.
template <typename T> class MallocArray
{
public:
    MallocArray() = default;
    MallocArray(const MallocArray &) = delete;
    MallocArray &operator=(const MallocArray &) = delete;
    MallocArray(MallocArray &&other) noexcept : m_data(other.m_data), m_size(other.m_size)
    {
        other.m_data = nullptr;
        other.m_size = 0;
    }
    MallocArray &operator=(MallocArray &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_data = other.m_data;
            m_size = other.m_size;
            other.m_data = nullptr;
            other.m_size = 0;
        }
        return *this;
    }
    ~MallocArray() { reset(); }

    // Uninitialised storage for `count` values; false when there is no memory.
    bool allocate(std::size_t count)
    {
        reset();
        m_data = static_cast<T *>(std::malloc(count * sizeof(T)));
        m_size = m_data ? count : 0;
        return m_data != nullptr;
    }
    void reset()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = 0;
    }
    // Hands the storage over; the caller frees it.
    T *release()
    {
        T *data = m_data;
        m_data = nullptr;
        m_size = 0;
        return data;
    }

    T *data() { return m_data; }
    const T *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T &operator[](std::size_t i) { return m_data[i]; }
    const T &operator[](std::size_t i) const { return m_data[i]; }
    const T &back() const { return m_data[m_size - 1]; }

private:
    T *m_data = nullptr;
    std::size_t m_size = 0;
};

struct DecodedTraceFrame
{
    std::uint32_t flags = 0;
    std::uint8_t data_stage = 0;
    std::uint8_t sweep_type = 0;
    std::array<std::uint8_t, 16> server_identity{};
    std::uint64_t device_session = 0;
    std::uint64_t config_generation = 0;
    std::uint64_t processing_generation = 0;
    std::uint64_t control_generation = 0;
    std::uint64_t physical_sweep = 0;
    std::uint64_t sequence = 0;
    std::uint32_t point_count = 0;
    std::uint32_t trace_mask = 0;
    std::uint32_t average_target = 0;
    std::uint32_t average_level = 0;
    double start = 0.0;
    double stop = 0.0;
    double if_bandwidth = 0.0;
    double position = 0.0;
    MallocArray<double> x;
    // Empty for a slot whose S-parameter is not in trace_mask.
    std::array<MallocArray<float>, 4> real;
    std::array<MallocArray<float>, 4> imag;
    // Set with the out-of-memory messages: the header fields are then kept, the arrays are not.
    bool out_of_memory = false;
};

// Checks every rule of the format in one pass and fills `frame`; false with one message in
// `error` otherwise (the frame is then emptied, except for the header after out_of_memory).
HALYARD_INTERNAL bool decodeTraceFrame(const std::uint8_t *data, std::size_t length, DecodedTraceFrame &frame,
                                       std::string &error);

// Decodes one frame into the caller's record exactly as vna_query_trace_frame does, whatever road
// the bytes took; false with the text vna_query_trace_frame would leave as last error (the record
// then holds no arrays).
HALYARD_INTERNAL bool decodeTraceFrameRecord(const std::uint8_t *data, std::size_t length,
                                             vna_trace_frame &record, std::string &error);

// The reply "id,port,token" of the display subscription; false leaves the record as it was.
HALYARD_INTERNAL bool parseSubscription(const std::string &reply,
                                        vna_trace_display_subscription &subscription);

} // namespace halyard

#endif
