#include "traces/tracefiletext.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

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

namespace {

// Exact powers of ten: every one up to 1e22 is a double without rounding.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kExactMantissaLimit = std::uint64_t(1) << 53;

// The short decimals trace files are made of ("1.5e+09", "-0.123456"): with at most 2^53 as
// the digits' integer and a power of ten up to 1e22, one multiplication or division of two
// exact doubles is correctly rounded, so the value is exactly what strtod gives. False when
// the text is of another shape; the caller then asks strtod.
bool readShortDecimal(const char *p, const char *end, double *value)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;
    int significant = 0;
    int scale = 0; // digits after the point, taken into the mantissa
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
        if (mantissa == 0 && *p == '0')
            continue;
        if (++significant > 19)
            return false;
        mantissa = mantissa * 10 + std::uint64_t(*p - '0');
    }
    if (p < end && *p == '.') {
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
            ++scale;
            if (mantissa == 0 && *p == '0')
                continue;
            if (++significant > 19)
                return false;
            mantissa = mantissa * 10 + std::uint64_t(*p - '0');
        }
    }
    if (digits == 0)
        return false;
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
        }
        if (p >= end)
            return false;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (exponent > 10000)
                return false;
            exponent = exponent * 10 + (*p - '0');
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    if (p != end)
        return false;
    if (mantissa == 0) {
        *value = negative ? -0.0 : 0.0;
        return true;
    }
    const int power = exponent - scale;
    if (mantissa > kExactMantissaLimit || power < -22 || power > 22)
        return false;
    const double m = double(mantissa);
    const double v = power < 0 ? m / kExactPowers[-power] : m * kExactPowers[power];
    *value = negative ? -v : v;
    return true;
}

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

NumberRead readNumber(const char *begin, const char *end, double *value)
{
    if (begin >= end)
        return NumberRead::NotANumber;
    if ((*begin == '+' || *begin == '-') && end - begin > 1 && (begin[1] == '+' || begin[1] == '-'))
        return NumberRead::MalformedSign;
    double parsed = 0.0;
    if (!readShortDecimal(begin, end, &parsed)) {
        // strtod skips leading white space and stops at a NUL; a field has neither.
        if (std::isspace(static_cast<unsigned char>(*begin)) || std::memchr(begin, '\0', size_t(end - begin)))
            return NumberRead::NotANumber;
        char small[128];
        QByteArray large;
        const std::size_t length = std::size_t(end - begin);
        char *text = small;
        if (length >= sizeof small) {
            large = QByteArray(begin, int(length));
            text = large.data();
        } else {
            std::memcpy(small, begin, length);
            small[length] = '\0';
        }
        char *stop = nullptr;
        errno = 0;
        parsed = strtod_l(text, &stop, cLocale());
        if (stop != text + length)
            return NumberRead::NotANumber;
        // Overflow, and underflow to zero or into the subnormal range.
        if (errno == ERANGE)
            return NumberRead::OutOfRange;
    }
    if (value)
        *value = parsed;
    return NumberRead::Ok;
}

bool parseNumber(const char *begin, const char *end, double *value)
{
    return readNumber(begin, end, value) == NumberRead::Ok;
}

} // namespace TraceFileText
