/*
 * Maps a point index to its stimulus and x value, and derives a sweep's durations from the same
 * settings. Power mode is tested before zero span, so a power sweep never depends on the frequency
 * range. Nothing is cached, so results follow the settings at once.
 */
#include "model/sweepsettings.h"

#include <cmath>

// Doubles compare exactly, so the slightest change counts; a new field must be added here or its
// changes go unnoticed.
bool SweepSettings::operator==(const SweepSettings &o) const
{
    return mode == o.mode && startHz == o.startHz && stopHz == o.stopHz && points == o.points &&
           logarithmic == o.logarithmic && levelDbm == o.levelDbm && ifBandwidthHz == o.ifBandwidthHz &&
           dwellS == o.dwellS && averages == o.averages && traceMask == o.traceMask &&
           cwFrequencyHz == o.cwFrequencyHz && powerStartDbm == o.powerStartDbm &&
           powerStopDbm == o.powerStopDbm;
}

bool SweepSettings::isZeroSpan() const
{
    return mode == Mode::Frequency && std::fabs(stopHz - startHz) < 1.0;
}

quint8 SweepSettings::frameSweepType() const
{
    if (mode == Mode::Power)
        return 1;
    return isZeroSpan() ? 2 : 0;
}

double SweepSettings::frequencyAt(quint32 index) const
{
    if (mode == Mode::Power)
        return cwFrequencyHz;
    // With fewer than two points the divisor below would be zero or wrap around.
    if (points < 2 || isZeroSpan())
        return startHz;
    // Index 200 of 401 gives u = 0.5: from 10 MHz to 6 GHz, 3.005 GHz linear or about 245 MHz
    // logarithmic.
    const double u = double(index) / double(points - 1);
    if (logarithmic && startHz > 0.0 && stopHz > 0.0)
        return std::exp(std::log(startHz) + (std::log(stopHz) - std::log(startHz)) * u);
    return startHz + (stopHz - startHz) * u;
}

double SweepSettings::levelAt(quint32 index) const
{
    if (mode != Mode::Power)
        return levelDbm;
    if (points < 2)
        return powerStartDbm;
    return powerStartDbm + (powerStopDbm - powerStartDbm) * double(index) / double(points - 1);
}

double SweepSettings::xAt(quint32 index, double pointSeconds) const
{
    if (mode == Mode::Power)
        return levelAt(index);
    if (isZeroSpan())
        return pointSeconds * index;
    return frequencyAt(index);
}

SweepTiming SweepTiming::of(const SweepSettings &settings, double pllSettlingUs, double timeScale)
{
    const double scale = timeScale > 0.0 ? timeScale : 1.0;
    const double ifbw = settings.ifBandwidthHz > 0.0 ? settings.ifBandwidthHz : 1.0;
    // At 10 kHz without dwell and 20 us PLL settling: 120 + 30 + 20 = 170 us.
    double point = qMax(settings.dwellS, 0.0) + IfSettlingCycles / ifbw + PointOverheadS +
                   qMax(pllSettlingUs, 0.0) * 1e-6;
    if (settings.mode == SweepSettings::Mode::Power)
        point += LevelingS;
    SweepTiming timing;
    timing.pointS = point * scale;
    timing.retraceS = RetraceS * scale;
    timing.points = settings.points;
    return timing;
}

qint64 SweepTiming::pointNs() const
{
    // At least 1 ns, so a tiny time scale cannot round a point's duration to zero.
    return qMax<qint64>(1, qint64(std::llround(pointS * 1e9)));
}

qint64 SweepTiming::retraceNs() const
{
    return qint64(std::llround(retraceS * 1e9));
}
