#include "traces/tracefiletext.h"

#include <charconv>
#include <cmath>

namespace TraceFileText {

namespace {

bool appendSpecial(QByteArray &out, double value)
{
    if (std::isnan(value)) {
        out += "nan";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

} // namespace

void appendGeneral(QByteArray &out, double value, int precision)
{
    if (appendSpecial(out, value))
        return;
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    out.append(buffer, int(result.ptr - buffer));
}

void appendGeneralPadded(QByteArray &out, double value, int precision, int width)
{
    const int start = out.size();
    appendGeneral(out, value, precision);
    const int written = out.size() - start;
    if (written < width)
        out.append(width - written, ' ');
}

void appendScientific12(QByteArray &out, double value)
{
    if (appendSpecial(out, value))
        return;
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 12);
    out.append(buffer, int(result.ptr - buffer));
}

QByteArray general(double value, int precision)
{
    QByteArray out;
    appendGeneral(out, value, precision);
    return out;
}

bool parseNumber(const char *begin, const char *end, double *value)
{
    if (begin < end && *begin == '+')
        ++begin;
    if (begin >= end || *begin == '+')
        return false;
    double parsed = 0.0;
    const auto result = std::from_chars(begin, end, parsed);
    if (result.ec == std::errc::result_out_of_range) {
        // Over- or underflow still names a number: saturate to 0 or infinity as strtod would.
        if (result.ptr != end)
            return false;
        const bool negative = *begin == '-';
        const char *exponent = begin;
        while (exponent < end && *exponent != 'e' && *exponent != 'E')
            ++exponent;
        const bool underflow = exponent + 1 < end && exponent[1] == '-';
        parsed = underflow ? 0.0 : HUGE_VAL;
        if (negative)
            parsed = -parsed;
    } else if (result.ec != std::errc() || result.ptr != end) {
        return false;
    }
    if (value)
        *value = parsed;
    return true;
}

} // namespace TraceFileText
