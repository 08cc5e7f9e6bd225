#ifndef LUMETRA_TRACES_TRACEFILETEXT_H
#define LUMETRA_TRACES_TRACEFILETEXT_H

#include <QByteArray>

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

// A whole field as a number, read as strtod reads it in the C locale ("nan", "inf" and
// hexadecimal forms included); short decimals take an exact fast path with the same result.
// *value is written only for Ok.
NumberRead readNumber(const char *begin, const char *end, double *value);
// readNumber() == Ok.
bool parseNumber(const char *begin, const char *end, double *value);

} // namespace TraceFileText

#endif
