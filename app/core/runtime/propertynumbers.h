#ifndef LUMETRA_RUNTIME_PROPERTYNUMBERS_H
#define LUMETRA_RUNTIME_PROPERTYNUMBERS_H

#include <QString>
#include <QtGlobal>

// Number rules of the device properties: 1-2-5 values, fixed-point display text and the
// conversion of a property's double into a point count.
namespace PropertyNumbers {

// True for |v| < 1e-15 and for 1, 2 or 5 times a power of ten (within 1e-9 after scaling).
bool isStep125Value(double value);
// Fixed notation with that many decimals; with decimals >= 1 trailing zeros and point removed.
QString toFixedText(double value, int decimals);
// NaN and negatives give 0, values beyond the 32-bit range its maximum; fractions truncate.
quint32 toCount(double value);

} // namespace PropertyNumbers

#endif
