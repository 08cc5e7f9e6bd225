#ifndef LUMETRA_TESTS_HELDSWEEP_H
#define LUMETRA_TESTS_HELDSWEEP_H

#include "device/vnaasyncconfigurator.h"

#include <QVector>
#include <complex>

// What the analyser measured in one sweep, read straight from the instrument past the program's
// presentation: its data stage (raw or corrected) and the S11 and S21 traces.
struct HeldSweep
{
    quint8 stage = 0;
    QVector<double> x;
    QVector<std::complex<double>> s11;
    QVector<std::complex<double>> s21;
};

// Whether the instrument goes back to sweeping continuously once the sweep is read.
enum class AfterHeldSweep { StaySingle, Continue };

// One single sweep of `points` points, newer than the last one, run by the worker's own session
// while the acquisition is held; empty when none came within waitMs.
HeldSweep sweepWhileHeld(VnaAsyncConfigurator &cfg, quint32 points, int waitMs,
                         AfterHeldSweep after = AfterHeldSweep::StaySingle);

// The band the filter behind the bench is checked over: 100 MHz to 5 GHz, 101 points, 10 kHz IF
// bandwidth, all four S-parameters.
VnaAsyncConfigurator::FreqSweepProfile filterBandSweep(double levelDbm);

#endif
