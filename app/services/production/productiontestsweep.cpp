/*
 * Builds the sweep shared by the production tests, applies it with de-embedding off, and confirms
 * it by reading the applied configuration back. The configuration barrier must pass before that
 * read, otherwise the comparison could see earlier settings.
 */
#include "production/productiontestsweep.h"

#include "device/testdevicesteps.h"

#include <cmath>

using Cfg = VnaAsyncConfigurator;

Cfg::FreqSweepProfile productionTestSweep(quint32 points, double ifbw)
{
    Cfg::FreqSweepProfile p;
    p.startFreq = 100000.0;
    p.stopFreq = 6e9;
    p.points = points;
    p.sweepType = Cfg::SweepType::Linear;
    p.powerLevel = 0.0;
    p.ifbw = ifbw;
    p.dwellTime = 0.0;
    p.average = 1;
    p.sParams = 15;
    return p;
}

bool productionTestSweepApplied(const Cfg::AppliedConfig &applied, const Cfg::FreqSweepProfile &expected)
{
    // The type is checked as well as the mode, because value() on a variant of another type would
    // yield a default profile. Dwell time is not compared.
    if (applied.mode != Cfg::Mode::FreqSweep ||
        applied.profile.userType() != qMetaTypeId<Cfg::FreqSweepProfile>())
        return false;
    const auto p = applied.profile.value<Cfg::FreqSweepProfile>();
    return p.sweepType == Cfg::SweepType::Linear && p.points == expected.points &&
           p.sParams == expected.sParams && p.average == expected.average &&
           std::abs(p.startFreq - expected.startFreq) <= 0.5 &&
           std::abs(p.stopFreq - expected.stopFreq) <= 0.5 && std::abs(p.ifbw - expected.ifbw) <= 0.5 &&
           std::abs(p.powerLevel - expected.powerLevel) <= 1e-6;
}

bool disableDeEmbeddingAndApplySweep(TestDeviceSteps &steps, Cfg *configurator, PreTestState &state,
                                     const Cfg::FreqSweepProfile &profile, const QString &notApplied,
                                     QString *error)
{
    state.changed = true;
    QString stepError;
    if (!steps.disableDeEmbedding(&stepError)) {
        *error = stepError;
        return false;
    }
    configurator->setFrequencySweep(profile, 3, Cfg::FrequencyEdit::Stop);
    // Cleared so that a mismatch without a step error reports notApplied. A barrier failure with
    // its own text takes precedence, and its short circuit skips the read-back.
    stepError.clear();
    if (!steps.waitForConfigurationBarrier(&stepError) ||
        !productionTestSweepApplied(configurator->appliedConfig(), profile)) {
        *error = !stepError.isEmpty() ? stepError : notApplied;
        return false;
    }
    return true;
}
