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

// One test port's error adapter between its receivers and the reference plane: what the coupler
// leaks straight into the reflection receiver, the port's own match seen from the device, and the
// two ways through (towards the device and back to the receiver). Only their product, the
// reflection tracking, shows in a one-port measurement.
struct PortAdapter
{
    Complex directivity;
    Complex sourceMatch;
    Complex towardsDevice;
    Complex towardsReceiver;

    Complex reflectionTracking() const { return towardsDevice * towardsReceiver; }
};

// The terminating reflection of the port that does not drive, as its own two receivers see it:
// forward a3/b3 with port 1 driving, reverse a0/b0 with port 2 driving. The transfer switch
// terminates the idle port a little differently from how the port looks while it drives, which
// is all that separates a direction's load match from the other port's source match.
struct SwitchTerms
{
    Complex forward = 0.0;
    Complex reverse = 0.0;
};

// The analyser as it is built: an adapter per port, the leakage between the ports, and the switch.
struct AnalyzerErrors
{
    PortAdapter port[2];
    Complex leakage[2]; // forward (into port 2's receiver), reverse
    SwitchTerms switchTerms;
};

// The analyser's own imperfections: test-port cables with delay and loss, couplers whose
// directivity fades at low frequencies, mismatched ports, a switch that terminates the idle port
// imperfectly and a little leakage between the ports. All terms are smooth in frequency, far
// enough from ideal that uncorrected data are plainly off, and tame enough that raw standards
// look like what they are. The twelve terms follow from the hardware, so the two directions'
// tracking products agree and each load match is the other port's source match seen through
// the switch, as in any real two-port analyser.
class SystematicErrorModel
{
public:
    AnalyzerErrors hardware(double frequencyHz) const;
    ErrorTerms terms(double frequencyHz) const { return twelveTerms(hardware(frequencyHz)); }
    SwitchTerms switchTerms(double frequencyHz) const { return hardware(frequencyHz).switchTerms; }

    static ErrorTerms twelveTerms(const AnalyzerErrors &hardware);

    // What the receivers report for a network of these true S-parameters.
    static SMatrix apply(const ErrorTerms &e, const SMatrix &actual);
    // The inverse: the true S-parameters behind raw ones (full two-port correction).
    static SMatrix correct(const ErrorTerms &e, const SMatrix &measured);
};

#endif
