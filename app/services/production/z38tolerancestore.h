#ifndef LUMETRA_PRODUCTION_Z38TOLERANCESTORE_H
#define LUMETRA_PRODUCTION_Z38TOLERANCESTORE_H

#include "production/z38records.h"

#include <QString>

// The ten Z38 tolerances in the main settings file ("Z38Test/Through_S11", ...). A load hands
// out what it read (NaN for a value that is not a number) even when it then fails validation.
bool loadZ38Tolerances(Z38ToleranceSet *tolerances, QString *error = nullptr);
// Validates all ten first; writes nothing when one of them is invalid.
bool saveZ38Tolerances(const Z38ToleranceSet &tolerances, QString *error = nullptr);

#endif
