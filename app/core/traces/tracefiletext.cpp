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

char *writeSpecial(char *out, double value)
{
    const char *text = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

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

constexpr std::uint64_t kPowersOfTen64[] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight decimal digits of v (< 10^8) as byte values 0..9, the first digit in the lowest
// byte: four, then two, then one digit per lane, each split by a multiplication.
inline std::uint64_t eightDigits(std::uint32_t v)
{
    std::uint64_t x = (v / 10000) | (std::uint64_t(v % 10000) << 32);
    const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
    x = hundreds | ((x - hundreds * 100) << 16);
    const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Full;
    return tens | ((x - tens * 10) << 8);
}

void storeEight(char *out, std::uint64_t digitValues)
{
    std::uint64_t text = digitValues | 0x3030303030303030ull;
    if (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        text = qbswap(text);
    std::memcpy(out, &text, sizeof text);
}

#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;

struct PowersOfFive
{
    Wide of[56]; // 5^55 is the last below 2^128
};

constexpr PowersOfFive makePowersOfFive()
{
    PowersOfFive powers{};
    Wide value = 1;
    for (Wide &power : powers.of) {
        power = value;
        value *= 5;
    }
    return powers;
}

constexpr PowersOfFive kPowersOfFive = makePowersOfFive();

int bitLength(Wide value)
{
    const std::uint64_t high = std::uint64_t(value >> 64);
    if (high)
        return 128 - qCountLeadingZeroBits(high);
    const std::uint64_t low = std::uint64_t(value);
    return low ? 64 - qCountLeadingZeroBits(low) : 0;
}

// a / d rounded to the nearest integer, ties to the even one; d below 2^127.
Wide divideRounded(Wide a, Wide d)
{
    Wide n;
    Wide r;
    if (!(a >> 64) && !(d >> 64)) {
        n = std::uint64_t(a) / std::uint64_t(d);
        r = std::uint64_t(a) % std::uint64_t(d);
    } else {
        n = a / d;
        r = a - n * d;
    }
    if (2 * r > d || (2 * r == d && (n & 1)))
        ++n;
    return n;
}

// m * 2^q * 10^k rounded to the nearest integer, ties to even, computed exactly in 128 bits
// (that is what the C rule rounds: the exact binary value, never an approximation). False where
// the arithmetic would not fit; the caller then leaves the number to the library.
bool scaleRounded(std::uint64_t m, int q, int k, std::uint64_t *n)
{
    Wide result;
    if (k >= 0) {
        if (k > 32) // m * 5^k must stay below 2^128
            return false;
        const Wide a = Wide(m) * kPowersOfFive.of[k];
        const int s = q + k;
        if (s >= 0) {
            if (s >= 64 || (a >> (64 - s)) != 0)
                return false;
            result = a << s;
        } else {
            const int t = -s;
            if (t >= 128)
                return false;
            result = a >> t;
            const Wide rest = a - (result << t);
            const Wide half = Wide(1) << (t - 1);
            if (rest > half || (rest == half && (result & 1)))
                ++result;
        }
    } else {
        const int j = -k;
        if (j > 54)
            return false;
        Wide d = kPowersOfFive.of[j];
        Wide a = m;
        const int s = q - j; // m * 2^q / (5^j * 2^j)
        if (s >= 0) {
            if (s > 73)
                return false;
            a <<= s;
        } else {
            if (bitLength(d) - s > 126)
                return false;
            d <<= -s;
        }
        result = divideRounded(a, d);
    }
    if (result >> 64)
        return false;
    *n = std::uint64_t(result);
    return true;
}

// "%.<precision>g" of a finite, non-zero, normal double, or nullptr where scaleRounded
// declines.
char *writeGeneralExact(char *out, double value, int precision)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = int((bits >> 52) & 0x7FF);
    if (biased == 0) // subnormal: rare enough for the library
        return nullptr;
    const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    const int q = biased - 1075;
    // floor(log10(2^(q + 52))), at most one below the exponent of the rounded value.
    int exponent = ((q + 52) * 78913) >> 18;
    std::uint64_t n = 0;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 2 || !scaleRounded(m, q, precision - 1 - exponent, &n))
            return nullptr;
        if (n < kPowersOfTen64[precision])
            break;
        ++exponent; // also where rounding carried into a new digit: 9.9999996 -> 10.0000
    }
    if (n < kPowersOfTen64[precision - 1])
        return nullptr;
    if (bits >> 63)
        *out++ = '-';
    // The digits as seventeen, zero-padded on the right: the first alone, then two words of
    // eight, written with whole-word stores (the caller's room of kGeneralMaxLength takes the
    // overhang) and never read back.
    const std::uint64_t all = n * kPowersOfTen64[17 - precision];
    const int first = int(all / 10000000000000000ull);
    const std::uint64_t rest = all % 10000000000000000ull;
    const std::uint64_t high = eightDigits(std::uint32_t(rest / 100000000u));
    const std::uint64_t low = eightDigits(std::uint32_t(rest % 100000000u));
    // The digits up to the last that is not zero: %g drops trailing zeros.
    int count = 1;
    if (low)
        count = 10 + (63 - qCountLeadingZeroBits(low)) / 8;
    else if (high)
        count = 2 + (63 - qCountLeadingZeroBits(high)) / 8;
    if (exponent < -4 || exponent >= precision) {
        out[0] = char('0' + first);
        out[1] = '.';
        storeEight(out + 2, high);
        storeEight(out + 10, low);
        out += count > 1 ? count + 1 : 1;
        out[0] = 'e';
        out[1] = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude >= 100) {
            out[2] = char('0' + magnitude / 100);
            std::memcpy(out + 3, kDigitPairs + 2 * (magnitude % 100), 2);
            return out + 5;
        }
        std::memcpy(out + 2, kDigitPairs + 2 * magnitude, 2);
        return out + 4;
    }
    if (exponent < 0) {
        std::memcpy(out, "0.000", 5);
        out += 1 - exponent;
        out[0] = char('0' + first);
        storeEight(out + 1, high);
        storeEight(out + 9, low);
        return out + count;
    }
    // The whole part takes its zeros from the padded digits.
    const int whole = exponent + 1;
    out[0] = char('0' + first);
    storeEight(out + 1, high);
    storeEight(out + 9, low);
    if (count <= whole)
        return out + whole;
    // The fraction again, one place further on, behind the point.
    out[whole] = '.';
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr std::uint64_t zeros = 0x3030303030303030ull;
    const Wide fraction = (Wide(high | zeros) | (Wide(low | zeros) << 64)) >> (8 * (whole - 1));
    std::memcpy(out + whole + 1, &fraction, 16);
#else
    char fraction[32] = {};
    storeEight(fraction, high);
    storeEight(fraction + 8, low);
    std::memcpy(out + whole + 1, fraction + whole - 1, 16);
#endif
    return out + count + 1;
}
#else
char *writeGeneralExact(char *, double, int)
{
    return nullptr;
}
#endif

} // namespace

char *writeGeneral(char *out, double value, int precision)
{
    if (!std::isfinite(value))
        return writeSpecial(out, value);
    if (value == 0.0) {
        if (std::signbit(value))
            *out++ = '-';
        *out = '0';
        return out + 1;
    }
    // The library's to_chars is exact but slow at a fixed precision; the exact 128-bit path gives
    // its very text.
    if (char *end = writeGeneralExact(out, value, precision))
        return end;
    return std::to_chars(out, out + kGeneralMaxLength, value, std::chars_format::general, precision).ptr;
}

void appendGeneral(QByteArray &out, double value, int precision)
{
    if (precision >= 1 && precision <= 17) {
        char buffer[kGeneralMaxLength];
        out.append(buffer, int(writeGeneral(buffer, value, precision) - buffer));
        return;
    }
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

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

namespace detail {

NumberRead readNumberSlow(const char *begin, const char *end, double *value)
{
    if (begin >= end)
        return NumberRead::NotANumber;
    if ((*begin == '+' || *begin == '-') && end - begin > 1 && (begin[1] == '+' || begin[1] == '-'))
        return NumberRead::MalformedSign;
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
    const double parsed = strtod_l(text, &stop, cLocale());
    if (stop != text + length)
        return NumberRead::NotANumber;
    // Overflow, and underflow to zero or into the subnormal range.
    if (errno == ERANGE)
        return NumberRead::OutOfRange;
    if (value)
        *value = parsed;
    return NumberRead::Ok;
}

} // namespace detail

bool parseNumber(const char *begin, const char *end, double *value)
{
    return readNumber(begin, end, value) == NumberRead::Ok;
}

} // namespace TraceFileText
