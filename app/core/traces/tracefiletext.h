#ifndef LUMETRA_TRACES_TRACEFILETEXT_H
#define LUMETRA_TRACES_TRACEFILETEXT_H

#include <QByteArray>
#include <QtEndian>
#include <QtGlobal>
#include <cstdint>
#include <cstring>

// Locale-independent number texts for trace files: other tools must read them whatever the
// user's locale, so nothing here goes through printf's LC_NUMERIC.
namespace TraceFileText {

// The C "%.<precision>g" rule; NaN as "nan", infinities as "inf" / "-inf".
void appendGeneral(QByteArray &out, double value, int precision);
// appendGeneral, left-aligned and padded with blanks to `width` characters.
void appendGeneralPadded(QByteArray &out, double value, int precision, int width);
// The room writeGeneral needs: a 17-digit number is at most 24 characters, and the writer may
// scribble a few bytes past the end it returns.
constexpr int kGeneralMaxLength = 40;
// appendGeneral's text for a precision of 1 to 17, written at out (kGeneralMaxLength bytes of
// room); returns its end.
char *writeGeneral(char *out, double value, int precision);
// "%.12e" (1.500000000000e+09); NaN as "nan", infinities as "inf" / "-inf".
void appendScientific12(QByteArray &out, double value);
QByteArray general(double value, int precision);

enum class NumberRead {
    Ok,
    NotANumber,
    OutOfRange,    // strtod's ERANGE: beyond the double range, or below its normal numbers
    MalformedSign, // "+-5", "--5": a sign on a sign
};

namespace detail {

// Exact powers of ten: every one up to 1e22 is a double without rounding.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The short decimals trace files are made of ("1.5e+09", "-0.123456"): with the digits' integer
// at most 2^53 and a power of ten up to 1e22, one multiplication or division of two exact
// doubles is correctly rounded, so the value is exactly what strtod gives. Reads as far as
// such a decimal goes and returns where it stopped, or nullptr when the text is of another
// shape (strtod then decides).
// Eight bytes at p, the first in the lowest byte.
inline std::uint64_t loadEight(const char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        word = qbswap(word);
    return word;
}

// How many of the eight bytes of `word` (minus '0' each, by XOR) are digits, from the first.
inline int leadingDigits(std::uint64_t values)
{
    const std::uint64_t notDigit =
        (((values & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | values) & 0x8080808080808080ull;
    return notDigit ? qCountTrailingZeroBits(notDigit) / 8 : 8;
}

// The number the first `count` digit values (1..8) of `values` form, in one go.
inline std::uint64_t digitsValue(std::uint64_t values, int count)
{
    // Digits to the top, zeros (leading zero digits) below.
    std::uint64_t v = values << (8 * (8 - count));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
         (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
        32;
    return v;
}

constexpr std::uint64_t kPowersOfTen[] = {1ull,      10ull,      100ull,      1000ull,     10000ull,
                                          100000ull, 1000000ull, 10000000ull, 100000000ull};

// Appends the run of digits at p to *mantissa; returns the run's length (its end is p + length).
inline int readDigitRun(const char *p, const char *end, std::uint64_t *mantissa)
{
    int length = 0;
    while (end - p >= 8) {
        const std::uint64_t values = loadEight(p) ^ 0x3030303030303030ull;
        const int run = leadingDigits(values);
        if (run == 0)
            return length;
        *mantissa = *mantissa * kPowersOfTen[run] + digitsValue(values, run);
        length += run;
        p += run;
        if (run < 8 || length > 19)
            return length;
    }
    while (p < end && unsigned(*p - '0') < 10u) {
        *mantissa = *mantissa * 10 + unsigned(*p - '0');
        ++p;
        ++length;
    }
    return length;
}

// The short decimals trace files are made of ("1.5e+09", "-0.123456"): with the digits' integer
// at most 2^53 and a power of ten up to 1e22, one multiplication or division of two exact
// doubles is correctly rounded, so the value is exactly what strtod gives. Reads as far as
// such a decimal goes and returns where it stopped, or nullptr when the text is of another
// shape (strtod then decides).
inline const char *scanShortDecimal(const char *p, const char *end, double *value)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;
    int digits = readDigitRun(p, end, &mantissa);
    p += digits;
    int scale = 0;
    if (p < end && *p == '.' && digits <= 19) {
        ++p;
        scale = readDigitRun(p, end, &mantissa);
        p += scale;
        digits += scale;
    }
    // More than 19 digits could have wrapped the integer.
    if (digits == 0 || digits > 19)
        return nullptr;
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
        }
        const char *const exponentBegin = p;
        while (p < end && unsigned(*p - '0') < 10u && p - exponentBegin < 4) {
            exponent = exponent * 10 + int(*p - '0');
            ++p;
        }
        if (p == exponentBegin)
            return nullptr;
        if (negativeExponent)
            exponent = -exponent;
    }
    if (mantissa == 0) {
        *value = negative ? -0.0 : 0.0;
        return p;
    }
    const int power = exponent - scale;
    if (mantissa > (std::uint64_t(1) << 53) || power < -22 || power > 22)
        return nullptr;
    const double m = double(mantissa);
    const double v = power < 0 ? m / kExactPowers[-power] : m * kExactPowers[power];
    *value = negative ? -v : v;
    return p;
}

// scanShortDecimal over a whole field.
inline bool readShortDecimal(const char *p, const char *end, double *value)
{
    double parsed;
    if (scanShortDecimal(p, end, &parsed) != end)
        return false;
    *value = parsed;
    return true;
}

NumberRead readNumberSlow(const char *begin, const char *end, double *value);

} // namespace detail

// A whole field as a number, read as strtod reads it in the C locale ("nan", "inf" and
// hexadecimal forms included); short decimals take an exact fast path with the same result.
// *value is written only for Ok.
inline NumberRead readNumber(const char *begin, const char *end, double *value)
{
    double parsed;
    if (detail::readShortDecimal(begin, end, &parsed)) {
        if (value)
            *value = parsed;
        return NumberRead::Ok;
    }
    return detail::readNumberSlow(begin, end, value);
}
// readNumber() == Ok.
bool parseNumber(const char *begin, const char *end, double *value);

} // namespace TraceFileText

#endif
