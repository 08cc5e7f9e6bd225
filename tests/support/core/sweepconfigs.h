#ifndef LUMETRA_TESTS_SWEEPCONFIGS_H
#define LUMETRA_TESTS_SWEEPCONFIGS_H

// Applied configurations as the worker reports them, for tests that read a sweep's settings.

#include "device/vnarecords.h"

namespace SweepConfigs {

VnaRecords::AppliedConfig frequencySweep(double start, double stop, quint32 points = 401, double power = 0.0,
                                         double ifbw = 10e3);
VnaRecords::AppliedConfig powerSweep(double startPower, double stopPower, double cw, double ifbw = 10e3);
// 10 MHz to 6 GHz, logarithmic, 0 dBm, 10 kHz, four averages: the sweep the export tests describe.
VnaRecords::AppliedConfig exportSweep();

} // namespace SweepConfigs

#endif
