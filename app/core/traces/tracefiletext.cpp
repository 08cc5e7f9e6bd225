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
