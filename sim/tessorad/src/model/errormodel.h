#ifndef TESSORAD_MODEL_ERRORMODEL_H
#define TESSORAD_MODEL_ERRORMODEL_H

#include "model/sparameters.h"

// The twelve systematic error terms at one frequency. Index 0 is the forward direction (port 1
// drives, port 2 receives), index 1 the reverse one. Directivity, source match and reflection
// tracking belong to the driving port; load match, transmission tracking and isolation to the
// direction.
struct ErrorTerms
{
    Complex directivity[2];
    Complex sourceMatch[2];
    Complex reflectionTracking[2];
    Complex loadMatch[2];
    Complex transmissionTracking[2];
    Complex isolation[2];
};

// The analyser's own imperfections: test-port cables with delay and loss, couplers whose
// directivity fades at low frequencies, mismatched ports and a little leakage between them. All
// terms are smooth in frequency, far enough from ideal that uncorrected data are plainly off,
// and tame enough that raw standards look like what they are.
class SystematicErrorModel
{
public:
    ErrorTerms terms(double frequencyHz) const;

    // What the receivers report for a network of these true S-parameters.
    static SMatrix apply(const ErrorTerms &e, const SMatrix &actual);
    // The inverse: the true S-parameters behind raw ones (full two-port correction).
    static SMatrix correct(const ErrorTerms &e, const SMatrix &measured);
};

#endif
