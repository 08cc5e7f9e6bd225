/*
 * Converts between command text and numbers for the measurement commands. The parsers trim their
 * input and write the output argument only on success, so a caller's default survives bad text. In
 * the other direction, appendFloat tries an integer-only writer that scales the float to nine
 * decimal digits in 128-bit arithmetic, and hands the value to Qt whenever that writer returns
 * nullptr. Both routes must give the same bytes, so a change to rounding or layout here has to
 * keep matching Qt's 'g' format.
 */
#include "commands/measurementtext.h"

#include <QLocale>
#include <QString>
#include <cmath>
#include <cstring>

namespace MeasurementText {

namespace {

#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;

constexpr quint64 PowersOfTen[10] = {1ull,      10ull,      100ull,      1000ull,      10000ull,
                                     100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull};

struct PowersOfFive
{
    // Holds 5^0 to 5^44. 5^44 takes 103 bits, so its product with a 24-bit float mantissa still
    // fits in 128 bits.
    Wide of[45];
};

constexpr PowersOfFive makePowersOfFive()
{
    PowersOfFive p{};
    p.of[0] = 1;
    for (int i = 1; i < 45; ++i)
        p.of[i] = p.of[i - 1] * 5;
    return p;
}

constexpr PowersOfFive Fives = makePowersOfFive();

int bitLength(Wide value)
{
    int bits = 0;
    for (; value; value >>= 1)
        ++bits;
    return bits;
}

// m * 2^q * 10^k rounded to the nearest integer, halves away from zero, computed exactly: Qt
// rounds the exact binary value that way, never an approximation of it. False where the numbers
// would not fit in 128 bits; the caller then leaves the value to Qt.
bool scaleRounded(quint64 m, int q, int k, quint64 *n)
{
    // Since 10^k is 5^k * 2^k, only the power of five needs a multiplication or division; the
    // power of two merges with q into one shift.
    Wide result;
    if (k >= 0) {
        if (k > 44)
            return false;
        const Wide a = Wide(m) * Fives.of[k];
        const int s = q + k;
        if (s >= 0) {
            if (bitLength(a) + s > 127)
                return false;
            result = a << s;
        } else {
            const int t = -s;
            if (t >= 127)
                return false;
            // The shift drops t bits, and rest recovers them. t is at least 1 here, so the half, 1
            // << (t - 1), is well defined.
            result = a >> t;
            const Wide rest = a - (result << t);
            if (rest >= (Wide(1) << (t - 1)))
                ++result;
        }
    } else {
        const int j = -k;
        if (j > 44)
            return false;
        Wide a = m;
        Wide d = Fives.of[j];
        const int s = q - j; // m * 2^q / (5^j * 2^j)
        if (s >= 0) {
            if (bitLength(a) + s > 127)
                return false;
            a <<= s;
        } else {
            // Keeping d within 126 bits leaves room for doubling the remainder in the rounding
            // test below.
            if (bitLength(d) - s > 126)
                return false;
            d <<= -s;
        }
        result = a / d;
        const Wide rest = a - result * d;
        if (2 * rest >= d)
            ++result;
    }
    if (result >> 64)
        return false;
    *n = quint64(result);
    return true;
}

// QByteArray::number(double(value), 'g', 9) of a finite, non-zero, normal float, or nullptr.
char *writeFloat9(char *out, float value)
{
    // For 0.1f, m is 13421773 and q is -27. The first guess, exponent -2, gives n = 1000000015,
    // which has ten digits; the retry with -1 gives 100000001, written as 0.100000001.
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = int((bits >> 23) & 0xFF);
    if (biased == 0 || biased == 0xFF)
        return nullptr; // zero, subnormal, inf, nan: Qt's own words for them
    const quint64 m = (bits & 0x7FFFFFu) | 0x800000u;
    const int q = biased - 150;
    // floor(log10(2^(q + 23))): the decimal exponent, or one below it.
    int exponent = ((q + 23) * 78913) >> 18;
    quint64 n = 0;
    for (int attempt = 0;; ++attempt) {
        // One retry covers a low estimate or a rounding carry; anything needing a second one goes
        // to Qt. So do the smallest normal floats, whose k exceeds 44.
        if (attempt == 2 || !scaleRounded(m, q, 8 - exponent, &n))
            return nullptr;
        if (n < PowersOfTen[9])
            break;
        ++exponent; // also where rounding carried into a tenth digit
    }
    if (n < PowersOfTen[8])
        return nullptr;
    char digits[9];
    for (int i = 8; i >= 0; --i, n /= 10)
        digits[i] = char('0' + n % 10);
    int count = 9; // %g drops trailing zeros
    while (count > 1 && digits[count - 1] == '0')
        --count;
    if (bits >> 31)
        *out++ = '-';
    // These are the limits at which %g with precision 9 switches to scientific notation.
    if (exponent < -4 || exponent >= 9) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, size_t(count - 1));
            out += count - 1;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent; // below 100 for a float
        *out++ = char('0' + magnitude / 10);
        *out++ = char('0' + magnitude % 10);
        return out;
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        // Exponent -4 writes three zeros after the point, as in 0.000123.
        for (int i = -1; i > exponent; --i)
            *out++ = '0';
        std::memcpy(out, digits, size_t(count));
        return out + count;
    }
    const int whole = exponent + 1;
    // Trailing zeros were dropped from count, so whole numbers get them back here: 100 has count 1
    // and whole 3.
    for (int i = 0; i < whole; ++i)
        *out++ = i < count ? digits[i] : '0';
    if (count > whole) {
        *out++ = '.';
        std::memcpy(out, digits + whole, size_t(count - whole));
        out += count - whole;
    }
    return out;
}
#else
// Without a 128-bit integer type each float takes the Qt route in appendFloat.
char *writeFloat9(char *, float)
{
    return nullptr;
}
#endif

} // namespace

bool parseNumber(const QByteArray &text, double *value)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    bool ok = false;
    const double parsed = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool parseCount(const QByteArray &text, quint32 *value)
{
    const QByteArray trimmed = text.trimmed();
    // Ten characters hold the largest quint32, 4294967295, and keep the 64-bit sum from
    // overflowing. Longer text is refused even if it is only leading zeros.
    if (trimmed.isEmpty() || trimmed.size() > 10)
        return false;
    quint64 parsed = 0;
    for (char c : trimmed) {
        if (c < '0' || c > '9')
            return false;
        parsed = parsed * 10 + quint64(c - '0');
    }
    if (parsed > 0xFFFFFFFFull)
        return false;
    *value = quint32(parsed);
    return true;
}

bool parseSwitch(const QByteArray &text, bool *value)
{
    const QByteArray upper = text.trimmed().toUpper();
    if (upper == "TRUE" || upper == "ON" || upper == "1") {
        *value = true;
        return true;
    }
    if (upper == "FALSE" || upper == "OFF" || upper == "0") {
        *value = false;
        return true;
    }
    return false;
}

QByteArray booleanText(bool value)
{
    return value ? QByteArrayLiteral("TRUE") : QByteArrayLiteral("FALSE");
}

QByteArray formatNumber(double value)
{
    // Below 1e15 a whole double converts to qint64 exactly. Negative zero also passes and comes
    // out as 0.
    if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e15)
        return QByteArray::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

QByteArray formatFloat(float value)
{
    QByteArray out;
    appendFloat(out, value);
    return out;
}

void appendFloat(QByteArray &out, float value)
{
    // The writer adds no terminating null, so the length comes from the returned end pointer. Its
    // longest output is 15 characters, for example a sign, nine digits, a point and e-10.
    char buffer[FloatTextMax];
    if (const char *end = writeFloat9(buffer, value))
        out.append(buffer, int(end - buffer));
    else
        out.append(QByteArray::number(double(value), 'g', 9));
}

} // namespace MeasurementText
