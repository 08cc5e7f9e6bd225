#ifndef LUMETRA_PRODUCTION_PRODUCTIONTESTSWEEP_H
#define LUMETRA_PRODUCTION_PRODUCTIONTESTSWEEP_H

#include "device/vnaasyncconfigurator.h"

#include <QString>

class TestDeviceSteps;
struct PreTestState;

// The production tests' sweep: linear, 100 kHz to 6 GHz, 0 dBm, no dwell, no averaging, all
// four S-parameters.
VnaAsyncConfigurator::FreqSweepProfile productionTestSweep(quint32 points, double ifbw);

// Whether the analyser runs `expected`: a linear frequency sweep with its points, S-parameters
// and averaging, its frequencies and IF bandwidth within 0.5 Hz and its power within 1e-6 dB.
bool productionTestSweepApplied(const VnaAsyncConfigurator::AppliedConfig &applied,
                                const VnaAsyncConfigurator::FreqSweepProfile &expected);

// The set-up a production test opens with once the state is saved: de-embedding off (`state` is
// marked changed first, so that the restore undoes it), then `profile` applied and read back.
// False with the error; `notApplied` when the analyser runs other settings.
bool disableDeEmbeddingAndApplySweep(TestDeviceSteps &steps, VnaAsyncConfigurator *configurator,
                                     PreTestState &state,
                                     const VnaAsyncConfigurator::FreqSweepProfile &profile,
                                     const QString &notApplied, QString *error);

#endif
