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

// A whole field as a number ("nan" and "inf" included, one leading '+' allowed).
bool parseNumber(const char *begin, const char *end, double *value);

} // namespace TraceFileText

#endif
