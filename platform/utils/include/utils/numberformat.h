#ifndef LUMETRA_UTILS_NUMBERFORMAT_H
#define LUMETRA_UTILS_NUMBERFORMAT_H

#include "utils/utils_export.h"

#include <QString>

namespace Utils {

// Frequency in Hz with the SI prefix that keeps the number between 1 and 1000 ("1.500000GHz").
UTILS_EXPORT QString normalizeFrequency(double hz, int decimals = 6);
// trimZeros drops trailing zeros of the 9-decimal number; spaced puts a space before the unit.
UTILS_EXPORT QString normalizeFrequency(double hz, bool trimZeros, bool spaced);

// Time span in seconds with a prefix from fs to s ("12.5ns"); trimZeros drops trailing zeros.
UTILS_EXPORT QString normalizeTimeSpan(double seconds, int decimals, bool trimZeros);

// Drops the trailing zeros of a decimal number text, and its point when nothing follows it
// ("1.2500" -> "1.25", "3.000" -> "3"); a text without a point is returned as it is.
UTILS_EXPORT QString trimTrailingZeros(QString number);

// Creates the folder (and its parents) when missing; returns its absolute path with a
// trailing "/", or an empty text when it cannot be created. Relative paths are taken from
// the working directory.
UTILS_EXPORT QString mkdirs(const QString &path);

} // namespace Utils

#endif
