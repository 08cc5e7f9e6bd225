/*
 * Builds applied sweep configurations from a few plain values. Each function fills a profile
 * struct and stores it in a QVariant beside the matching mode; the two frequency sweeps share
 * configOf for that last step. Profile fields that are not set here keep their struct defaults.
 */
#include "sweepconfigs.h"

namespace SweepConfigs {

namespace {

VnaRecords::AppliedConfig configOf(const VnaRecords::FreqSweepProfile &profile)
{
    VnaRecords::AppliedConfig config;
    config.mode = VnaRecords::Mode::FreqSweep;
    // The variant holds exactly FreqSweepProfile, so a reader must ask for that type when mode is
    // FreqSweep.
    config.profile = QVariant::fromValue(profile);
    return config;
}

} // namespace

VnaRecords::AppliedConfig frequencySweep(double start, double stop, quint32 points, double power, double ifbw)
{
    VnaRecords::FreqSweepProfile profile;
    profile.startFreq = start;
    profile.stopFreq = stop;
    profile.points = points;
    profile.powerLevel = power;
    profile.ifbw = ifbw;
    return configOf(profile);
}

VnaRecords::AppliedConfig powerSweep(double startPower, double stopPower, double cw, double ifbw)
{
    VnaRecords::PowerSweepProfile profile;
    profile.startPower = startPower;
    profile.stopPower = stopPower;
    profile.cwFreq = cw;
    profile.ifbw = ifbw;
    VnaRecords::AppliedConfig config;
    config.mode = VnaRecords::Mode::PowerSweep;
    // Wrapped here because configOf sets the frequency mode and takes only a frequency profile.
    config.profile = QVariant::fromValue(profile);
    return config;
}

VnaRecords::AppliedConfig exportSweep()
{
    // The number of points is not set, so it stays at the profile's default.
    VnaRecords::FreqSweepProfile profile;
    profile.startFreq = 10e6;
    profile.stopFreq = 6e9;
    profile.powerLevel = 0.0;
    profile.ifbw = 10e3;
    profile.average = 4;
    profile.sweepType = VnaRecords::SweepType::Logarithmic;
    return configOf(profile);
}

} // namespace SweepConfigs
