#ifndef TESSORAD_MODEL_SWEEPSETTINGS_H
#define TESSORAD_MODEL_SWEEPSETTINGS_H

#include "model/sparameters.h"

#include <QVector>
#include <QtGlobal>

// Everything a sweep is configured by. Points, IF bandwidth, dwell time and averaging are shared
// by frequency and power sweeps, as the instrument has one acquisition.
struct SweepSettings
{
    enum class Mode { Frequency, Power };

    Mode mode = Mode::Frequency;
    double startHz = 10e6;
    double stopHz = 6e9;
    quint32 points = 401;
    bool logarithmic = false;
    double levelDbm = 0.0;
    double ifBandwidthHz = 10e3;
    double dwellS = 0.0;
    quint32 averages = 1;
    quint32 traceMask = SParameters::AllTraces;
    double cwFrequencyHz = 100e6;
    double powerStartDbm = -30.0;
    double powerStopDbm = 0.0;

    bool operator==(const SweepSettings &other) const;
    bool operator!=(const SweepSettings &other) const { return !(*this == other); }

    // A frequency sweep narrower than 1 Hz stays on one frequency and runs over time.
    bool isZeroSpan() const;
    // 0 frequency, 1 power, 2 zero span, as frames carry it.
    quint8 frameSweepType() const;

    // Stimulus of point i: frequency and level.
    double frequencyAt(quint32 index) const;
    double levelAt(quint32 index) const;
    // X value of point i: Hz, dBm, or seconds from the sweep start for a zero-span sweep.
    double xAt(quint32 index, double pointSeconds) const;
    // The start and stop a frame reports: Hz, or dBm for power sweeps.
    double frameStart() const { return mode == Mode::Power ? powerStartDbm : startHz; }
    double frameStop() const { return mode == Mode::Power ? powerStopDbm : stopHz; }
};

// How long the hardware takes. Each point settles the synthesiser (PLL delay plus a fixed
// overhead), waits the dwell time and integrates about 1.2 periods of the IF filter; a sweep
// ends with a short retrace. A 401-point sweep at 1 kHz takes about half a second.
struct SweepTiming
{
    static constexpr double IfSettlingCycles = 1.2;
    static constexpr double PointOverheadS = 30e-6;
    static constexpr double LevelingS = 20e-6; // extra per point of a power sweep
    static constexpr double RetraceS = 1e-3;

    double pointS = 0.0;
    double retraceS = 0.0;
    quint32 points = 0;

    static SweepTiming of(const SweepSettings &settings, double pllSettlingUs, double timeScale = 1.0);

    // Duration of one sweep, retrace included.
    double sweepS() const { return pointS * points + retraceS; }
    qint64 pointNs() const;
    qint64 retraceNs() const;
};

#endif
