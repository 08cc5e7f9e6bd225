#ifndef LUMETRA_TRACES_TRACEFILETEXT_H
#define LUMETRA_TRACES_TRACEFILETEXT_H

#include <QByteArray>
#include <cstdint>

// Locale-independent number texts for trace files: other tools must read them whatever the
// user's locale, so nothing here goes through printf's LC_NUMERIC.
namespace TraceFileText {

// The C "%.<precision>g" rule; NaN as "nan", infinities as "inf" / "-inf".
void appendGeneral(QByteArray &out, double value, int precision);
// appendGeneral, left-aligned and padded with blanks to `width` characters.
void appendGeneralPadded(QByteArray &out, double value, int precision, int width);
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
inline const char *scanShortDecimal(const char *p, const char *end, double *value)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;
    const char *const digitsBegin = p;
    while (p < end && unsigned(*p - '0') < 10u) {
        mantissa = mantissa * 10 + unsigned(*p - '0');
        ++p;
    }
    int digits = int(p - digitsBegin);
    int scale = 0;
    if (p < end && *p == '.') {
        const char *const fraction = ++p;
        while (p < end && unsigned(*p - '0') < 10u) {
            mantissa = mantissa * 10 + unsigned(*p - '0');
            ++p;
        }
        scale = int(p - fraction);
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
