#ifndef PRESENTATION_INPUT_NUMBERHELPERS_H
#define PRESENTATION_INPUT_NUMBERHELPERS_H

#include "presentation/presentation_export.h"

#include <QPair>
#include <QString>

namespace Utils {

// Fixed-point text with the trailing zeros (and a trailing point) removed.
PRESENTATION_EXPORT QString toString(double value, int decimals);

// (mantissa, exponent) with value = mantissa * 10^exponent and 1 <= |mantissa| < 10; (0, 0) for
// zero and magnitudes below 1e-15. Non-finite input comes back unchanged with exponent 0.
PRESENTATION_EXPORT QPair<double, int> getScientificNotation(double value);

// True when the value lies on the 1-2-5 grid of decades (0 counts); false for non-finite input.
PRESENTATION_EXPORT bool isStep125Value(double value);

} // namespace Utils

#endif
