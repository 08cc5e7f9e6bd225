// Trace data as text: ":VNA:TRACe:DATA?" answers with "[x,real,imaginary]" tuples, parsed
// strictly into arrays the session owns and reuses across reads.
#ifndef HALYARD_TRACE_TEXT_H
#define HALYARD_TRACE_TEXT_H

#include "internal_export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard {

// The arrays last handed out by the text trace reads; only the grid of the last read's kind is
// filled. Their storage is kept between reads so steady polling does not allocate.
struct TextTraceBuffers
{
    std::vector<double> frequency;
    std::vector<float> power;
    std::vector<float> real;
    std::vector<float> imag;
    std::uint32_t count = 0;

    void clear()
    {
        frequency.clear();
        power.clear();
        real.clear();
        imag.clear();
        count = 0;
    }
};

enum class TextTraceKind { Frequency, Power };

// Parses the tuples of one reply into `buffers` (which the caller has cleared). False with the
// message in `error`; the points appended before a failure stay, but count stays 0.
HALYARD_INTERNAL bool parseTextTrace(const char *reply, std::size_t length, TextTraceKind kind,
                                     TextTraceBuffers &buffers, std::string &error);

// The server's name of one S-parameter bit, or null for anything but exactly one of the bits.
HALYARD_INTERNAL const char *traceParameterName(std::uint32_t trace);

} // namespace halyard

#endif
