// Writes VTF1 frames byte by byte, independently of the library's decoder, so tests and
// benchmarks can hand it frames that are right, or wrong in exactly one way.
#ifndef LUMETRA_TESTS_TRACEFRAMEBUILDER_H
#define LUMETRA_TESTS_TRACEFRAMEBUILDER_H

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

// Fields left at their defaults describe a one-point S11 frame. A test changes the fields it cares
// about and calls build(), which serialises the arrays first, then the header that states their
// size, then the checksum over both. The accessors xAt, realAt and imagAt return the very samples
// build() writes, so decoded values can be compared with them. Contradictory fields are written
// out as they stand, since that is how faulty frames are made.
struct TraceFrameBuilder
{
    // Correct is taken with the CRC field still zero, OverCrcField is taken again with that first
    // result already in the field, and Wrong is the correct value with its lowest bit flipped.
    enum class Crc { Correct, OverCrcField, Wrong };

    std::string magic = "VTF1";
    std::uint16_t version = 1;
    std::uint16_t headerSize = 136;
    std::uint32_t flags = 0x107; // complete, terminal, atomic, running
    std::uint8_t dataStage = 1;
    std::uint8_t sweepType = 0;
    std::uint8_t reserved[2] = {0, 0};
    std::array<std::uint8_t, 16> identity{
        {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8}};
    std::uint64_t counters[6] = {11, 12, 13, 14, 15, 16};
    std::uint32_t pointCount = 1;
    std::uint32_t traceMask = 1;
    std::uint32_t averageTarget = 1;
    std::uint32_t averageLevel = 1;
    double start = 1e6;
    double stop = 2e6;
    double ifBandwidth = 1000;
    double position = 2e6;
    std::vector<double> x;                  // pointCount values when empty
    std::array<std::vector<float>, 4> real; // slots S11, S21, S12, S22; generated when empty
    std::array<std::vector<float>, 4> imag;
    std::optional<std::uint32_t> payloadLength; // the true length when unset
    std::optional<std::uint32_t> headerMask;    // written instead of traceMask, arrays unchanged
    Crc crc = Crc::Correct;
    std::size_t extraBytes = 0; // appended after the arrays (counted in the payload length)

    // Mask bit of each slot in slot order, which is not ascending bit order: bit 4 selects slot 1
    // (S21) and bit 2 selects slot 3 (S22).
    static constexpr std::uint32_t SlotBits[4] = {1, 4, 8, 2};

    // Big-endian like the wider writers below, so the header size 136 goes out as 00 88.
    static void put16(std::string &out, std::uint16_t v)
    {
        out.push_back(char(v >> 8));
        out.push_back(char(v));
    }
    static void put32(std::string &out, std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(char(v >> shift));
    }
    static void put64(std::string &out, std::uint64_t v)
    {
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(char(v >> shift));
    }
    static void putF64(std::string &out, double d)
    {
        std::uint64_t v;
        std::memcpy(&v, &d, sizeof v);
        put64(out, v);
    }
    static void putF32(std::string &out, float f)
    {
        std::uint32_t v;
        std::memcpy(&v, &f, sizeof v);
        put32(out, v);
    }
    static std::uint32_t crcOf(const std::string &bytes)
    {
        return std::uint32_t(
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
    }
    // Overwrites four bytes in place, so the string must already reach offset + 4.
    static void store32(std::string &out, std::size_t offset, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[offset + std::size_t(i)] = char(v >> (24 - 8 * i));
    }

    // Generated points step by 1000 from start and ignore stop: with the defaults, point 2 is
    // 1002000. A vector set by the test needs at least pointCount values.
    double xAt(std::uint32_t i) const { return x.empty() ? start + double(i) * 1000.0 : x[i]; }
    // Quarter steps are exact in a float, so tests may compare for equality: slot 1, point 1 gives
    // 1.25.
    float realAt(int slot, std::uint32_t i) const
    {
        return real[std::size_t(slot)].empty() ? float(slot) + 0.25f * float(i % 7)
                                               : real[std::size_t(slot)][i];
    }
    float imagAt(int slot, std::uint32_t i) const
    {
        return imag[std::size_t(slot)].empty() ? -float(slot) - 0.5f * float(i % 5)
                                               : imag[std::size_t(slot)][i];
    }

    std::string build() const
    {
        std::string payload;
        for (std::uint32_t i = 0; i < pointCount; ++i)
            putF64(payload, xAt(i));
        // Arrays follow slot order, not mask bit order, and each slot writes all its real parts
        // before its imaginary ones.
        for (int slot = 0; slot < 4; ++slot) {
            if (!(traceMask & SlotBits[slot]))
                continue;
            for (std::uint32_t i = 0; i < pointCount; ++i)
                putF32(payload, realAt(slot, i));
            for (std::uint32_t i = 0; i < pointCount; ++i)
                putF32(payload, imagAt(slot, i));
        }
        payload.append(extraBytes, '\0');

        std::string out = magic.substr(0, 4);
        put16(out, version);
        put16(out, headerSize);
        put32(out, flags);
        out.push_back(char(dataStage));
        out.push_back(char(sweepType));
        out.push_back(char(reserved[0]));
        out.push_back(char(reserved[1]));
        out.append(reinterpret_cast<const char *>(identity.data()), identity.size());
        for (std::uint64_t c : counters)
            put64(out, c);
        put32(out, pointCount);
        put32(out, headerMask ? *headerMask : traceMask);
        put32(out, averageTarget);
        put32(out, averageLevel);
        putF64(out, start);
        putF64(out, stop);
        putF64(out, ifBandwidth);
        putF64(out, position);
        put32(out, payloadLength ? *payloadLength : std::uint32_t(payload.size()));
        // Placeholder for the CRC, which sits at offset 132, the last four bytes of the 136-byte
        // header. It must be zero while the checksum is taken.
        put32(out, 0);
        out += payload;

        std::uint32_t value = crcOf(out);
        if (crc == Crc::OverCrcField) {
            store32(out, 132, value);
            value = crcOf(out);
        } else if (crc == Crc::Wrong) {
            value ^= 0x1u;
        }
        store32(out, 132, value);
        return out;
    }
};

#endif
