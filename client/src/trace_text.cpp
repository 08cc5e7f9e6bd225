/*
 * Reads one trace as text made of "[x,re,im]" tuples and hands out pointers to the resulting
 * columns, for frequency and for power sweeps. Each export checks its arguments, lets readTrace
 * query the device and parse the reply, then optionally asks for the current sweep position. The
 * columns live in the session's text_traces, which every read clears and refills. Returned
 * pointers therefore belong to the session and hold only until the next trace read on it.
 */
#include "trace_text.h"

#include "scpi.h"
#include "session.h"
#include "sweep.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace halyard {

namespace {

// The largest finite float, written as a double. Values are compared with it before narrowing,
// because converting a double beyond the float range is undefined.
constexpr double F32Max = 3.4028234663852886e38;

// NotANumber means malformed or out of range. The words for NaN and infinity parse as Ok and are
// sorted out later by parseTextTrace.
enum class Number { Ok, NotANumber };

bool isLeadingSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isTrailingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One tuple part: white space, a decimal number (also the words for infinity and NaN), then only
// blanks, tabs, CR or LF. A value beyond the double range is no number.
Number readPart(const char *begin, const char *end, double &value)
{
    // from_chars skips no white space itself, so leading blanks have to go first.
    while (begin < end && isLeadingSpace(*begin))
        ++begin;
    bool negative = false;
    if (begin < end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
        // from_chars takes no sign of its own; a second one is malformed.
        if (begin < end && (*begin == '+' || *begin == '-'))
            return Number::NotANumber;
    }
    double parsed = 0.0;
    const auto result = std::from_chars(begin, end, parsed, std::chars_format::general);
    // An overflow such as "1e400" comes back as an error code, not as infinity, and is refused
    // here together with text that has no digits.
    if (result.ec != std::errc() || result.ptr == begin)
        return Number::NotANumber;
    // The number must fill the part up to trailing blanks: "1.5 \r\n" passes, "1.5 dB" stops at
    // the d and fails.
    for (const char *p = result.ptr; p < end; ++p)
        if (!isTrailingSpace(*p))
            return Number::NotANumber;
    value = negative ? -parsed : parsed;
    return Number::Ok;
}

bool fail(std::string &error, const char *message)
{
    error = message;
    return false;
}

} // namespace

// Takes exactly one trace bit, numbered like the mask of a binary frame. A combination such as 3
// yields null, which the exports use as their validity test.
const char *traceParameterName(std::uint32_t trace)
{
    switch (trace) {
    case 1:
        return "S11";
    case 2:
        return "S22";
    case 4:
        return "S21";
    case 8:
        return "S12";
    default:
        return nullptr;
    }
}

// Text outside the brackets is ignored, and an unfinished tuple at the end stops the scan without
// an error. The function appends to the vectors and does not clear them, so the caller must do
// that first. For "[1e9,0.5,-0.25],[2e9,nan,0]" the second tuple is dropped and count becomes 1.
bool parseTextTrace(const char *reply, std::size_t length, TextTraceKind kind, TextTraceBuffers &buffers,
                    std::string &error)
{
    // Stays 0 until the whole reply has been accepted. After a failure the vectors may hold some
    // points, but count does not announce them.
    buffers.count = 0;
    const char *const end = reply + length;
    const char *p = reply;
    std::uint32_t points = 0;
    while (p < end) {
        const char *open = static_cast<const char *>(std::memchr(p, '[', std::size_t(end - p)));
        if (!open || open + 1 >= end)
            break;
        const char *close =
            static_cast<const char *>(std::memchr(open + 1, ']', std::size_t(end - open - 1)));
        if (!close)
            break;
        const char *tuple = open + 1;
        const std::size_t size = std::size_t(close - tuple);
        const char *comma1 = static_cast<const char *>(std::memchr(tuple, ',', size));
        if (!comma1)
            return fail(error, "tuple missing comma1");
        const char *comma2 =
            static_cast<const char *>(std::memchr(comma1 + 1, ',', std::size_t(close - comma1 - 1)));
        if (!comma2)
            return fail(error, "tuple missing comma2");
        // Exactly three parts are allowed; without this test a fourth would only show up as
        // non-numeric data in the imaginary part.
        if (std::memchr(comma2 + 1, ',', std::size_t(close - comma2 - 1)))
            return fail(error, "trace tuple must contain x, real and imaginary values");
        double x = 0.0, re = 0.0, im = 0.0;
        if (readPart(tuple, comma1, x) != Number::Ok || readPart(comma1 + 1, comma2, re) != Number::Ok ||
            readPart(comma2 + 1, close, im) != Number::Ok)
            return fail(error, "trace tuple contains non-numeric data");
        // Moves on before the finite test, because its continue would otherwise find the same
        // tuple again and never end.
        p = close + 1;
        // Drops the whole point when any of its parts is infinite or NaN, which keeps the x, real
        // and imaginary columns equally long.
        if (!std::isfinite(x) || !std::isfinite(re) || !std::isfinite(im))
            continue;
        if (std::fabs(re) > F32Max || std::fabs(im) > F32Max)
            return fail(error, "trace tuple exceeds numeric range");
        if (kind == TextTraceKind::Frequency) {
            buffers.frequency.push_back(x);
        } else {
            // Power values are stored as float and need the range check too, while frequencies
            // keep their double precision.
            if (std::fabs(x) > F32Max)
                return fail(error, "non-numeric trace power");
            buffers.power.push_back(float(x));
        }
        buffers.real.push_back(float(re));
        buffers.imag.push_back(float(im));
        if (points == UINT32_MAX)
            return fail(error, "trace tuple exceeds numeric range");
        ++points;
    }
    // Also reached when every tuple was skipped as non-finite, so success means at least one
    // point.
    if (points == 0)
        return fail(error, "empty trace data");
    buffers.count = points;
    return true;
}

namespace {

// Shared by the three exports: one trace into the session's buffers.
bool readTrace(vna_device &session, std::uint32_t trace, TextTraceKind kind)
{
    // Emptied first, so a failed read never leaves an earlier point count behind.
    TextTraceBuffers &buffers = session.text_traces;
    buffers.clear();
    if (!isSessionOpen(&session)) {
        setLastError(&session, "VISA connection not established");
        return false;
    }
    // The parameter name is appended without a null check, so callers must have validated the
    // trace with traceParameterName first.
    const std::vector<std::string> replies =
        scpiMultiQuery(&session, {std::string(":VNA:TRACe:DATA? ") + traceParameterName(trace)});
    // No reply at all is turned into an error word, so it takes the same path as an error sent by
    // the device.
    const std::string reply = replies.empty() ? std::string("ERROR") : replies.front();
    if (isErrorToken(reply)) {
        setLastError(&session, "device returned error for trace data");
        return false;
    }
    std::string error;
    if (!parseTextTrace(reply.data(), reply.size(), kind, buffers, error)) {
        setLastError(&session, error);
        return false;
    }
    clearLastError(&session);
    return true;
}

// Gives callers a definite null for an empty column, since data() of an empty vector need not be
// null.
template <typename T> const T *firstOrNull(const std::vector<T> &values)
{
    return values.empty() ? nullptr : values.data();
}

// Writes position only after the reply has parsed. Each of the two failures sets the message its
// caller supplied, so the sweep kinds share the code but keep their own wording.
bool queryPosition(vna_device &session, const char *query, const char *queryFailed, const char *nonNumeric,
                   double &position)
{
    std::string reply;
    if (!scpiTransaction(&session, query, reply, 0, false, false)) {
        setLastError(&session, queryFailed);
        return false;
    }
    double value = 0.0;
    if (!parseDouble(reply, value)) {
        setLastError(&session, nonNumeric);
        return false;
    }
    position = value;
    return true;
}

vna_error_t frequencyData(vna_device &session, std::uint32_t trace, const double **x, const float **real,
                          const float **imaginary, std::uint32_t *count, double *position)
{
    if (!x || !real || !imaginary || !count) {
        setLastError(&session, "null output pointer");
        return VNA_ERROR;
    }
    if (!traceParameterName(trace)) {
        setLastError(&session, "invalid trace param");
        return VNA_ERROR;
    }
    // Both checks above come before this, so a bad argument leaves the session's earlier columns
    // untouched.
    if (!readTrace(session, trace, TextTraceKind::Frequency))
        return VNA_ERROR;
    const TextTraceBuffers &buffers = session.text_traces;
    *count = buffers.count;
    *x = firstOrNull(buffers.frequency);
    *real = firstOrNull(buffers.real);
    *imaginary = firstOrNull(buffers.imag);
    // A null position is allowed and saves the further queries. The trace outputs are already set
    // here, so if a later query fails the caller gets VNA_ERROR with those outputs filled in.
    if (!position)
        return VNA_OK;

    FrequencySweepSettings sweep;
    // The sweep limits decide which position to ask for. Start and stop both at 1e9 differ by 0,
    // below the 1.0 threshold, and select the time query; 1e9 to 2e9 selects the frequency query.
    if (!queryFrequencySweep(&session, sweep)) {
        setLastError(&session, "query freq sweep failed");
        return VNA_ERROR;
    }
    // A zero-span sweep runs over time, so its position is a time.
    const char *query =
        std::fabs(sweep.stop - sweep.start) < 1.0 ? ":VNA:ACQuisition:TIME?" : ":VNA:ACQuisition:FREQuency?";
    return queryPosition(session, query, "query sweep position failed", "non-numeric sweep position response",
                         *position)
               ? VNA_OK
               : VNA_ERROR;
}

} // namespace

} // namespace halyard

extern "C" {

vna_error_t vna_get_freq_data(vna_device *device, uint32_t trace, const double **x, const float **real,
                              const float **imaginary, uint32_t *count, double *position)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        if (!x || !real || !imaginary || !count) {
            halyard::setLastError(&session, "null output pointer");
            return VNA_ERROR;
        }
        std::string mode;
        halyard::scpiTransaction(&session, ":VNA:SWEEP?", mode, 0, false, false);
        // The transaction's result is not consulted; an empty mode is what counts as a lost
        // connection. Any other text must equal the expected word exactly.
        if (mode.empty()) {
            halyard::setLastError(&session, "connection lost.");
            return VNA_ERROR;
        }
        if (mode != "FREQUENCY") {
            halyard::setLastError(&session, "not working on frequency sweep mode.");
            return VNA_ERROR;
        }
        return halyard::frequencyData(session, trace, x, real, imaginary, count, position);
    });
}

vna_error_t vna_get_freq_data_in_known_mode(vna_device *device, uint32_t trace, const double **x,
                                            const float **real, const float **imaginary, uint32_t *count,
                                            double *position)
{
    // Leaves out the sweep mode query and so saves a round trip. The caller vouches for the mode,
    // as nothing here checks that x really holds frequencies.
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::frequencyData(session, trace, x, real, imaginary, count, position);
    });
}

vna_error_t vna_get_pow_data(vna_device *device, uint32_t trace, const float **x, const float **real,
                             const float **imaginary, uint32_t *count, double *position)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        if (!x || !real || !imaginary || !count) {
            halyard::setLastError(&session, "null output pointer");
            return VNA_ERROR;
        }
        std::string mode;
        if (!halyard::scpiTransaction(&session, ":VNA:SWEEP?", mode, 0, false, false)) {
            halyard::setLastError(&session, "failed to query sweep mode");
            return VNA_ERROR;
        }
        // Checked before any trace is read, because the text of a tuple does not tell whether its
        // first value is a power or a frequency.
        if (mode != "POWER") {
            halyard::setLastError(&session, "not working on power sweep mode");
            return VNA_ERROR;
        }
        // Must come before readTrace, which builds its query from the name without testing it.
        if (!halyard::traceParameterName(trace)) {
            halyard::setLastError(&session, "invalid trace param");
            return VNA_ERROR;
        }
        if (!halyard::readTrace(session, trace, halyard::TextTraceKind::Power))
            return VNA_ERROR;
        const halyard::TextTraceBuffers &buffers = session.text_traces;
        *count = buffers.count;
        *x = halyard::firstOrNull(buffers.power);
        *real = halyard::firstOrNull(buffers.real);
        *imaginary = halyard::firstOrNull(buffers.imag);
        if (buffers.count == 0 || buffers.power.empty() || buffers.real.empty() || buffers.imag.empty()) {
            halyard::setLastError(&session, "empty buffers");
            return VNA_ERROR;
        }
        // As with frequency data, the position is optional and is asked for after the trace, with
        // the trace outputs already set.
        if (!position)
            return VNA_OK;
        return halyard::queryPosition(session, ":VNA:ACQuisition:POWer?", "query POWer? failed",
                                      "non-numeric power position response", *position)
                   ? VNA_OK
                   : VNA_ERROR;
    });
}

} // extern "C"
