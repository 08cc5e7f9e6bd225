/*
 * Turns a network's true S-parameters at one frequency and level into what the receivers would
 * report: first the systematic error terms, then Gaussian noise. The noise has a part that grows
 * with the signal and a part that does not. Each draw is picked by the key's sweep and point and a
 * slot number, with slots 0 to 7 for the S-parameters and 8 to 11 for the switch terms, so one key
 * can serve both without sharing a draw.
 */
#include "model/analyzermodel.h"

#include "model/deviceundertest.h"

#include <cmath>

double AnalyzerModel::noiseFloor(double levelDbm, double ifBandwidthHz) const
{
    // An amplitude, hence 20 and not 10 in the exponent. At 0 dBm and 100 Hz it is 10^(-7.25) *
    // 10, about 5.6e-7 or -125 dB.
    return m_noiseScale * std::pow(10.0, (NoiseFloorDbmPerHz - levelDbm) / 20.0) *
           std::sqrt(qMax(ifBandwidthHz, 0.0));
}

double AnalyzerModel::traceNoise(double ifBandwidthHz) const
{
    return m_noiseScale * TraceNoiseAt1kHz * std::sqrt(qMax(ifBandwidthHz, 0.0) / 1e3);
}

SMatrix AnalyzerModel::measureIdeal(const TwoPortNetwork &network, double frequencyHz, double levelDbm) const
{
    return SystematicErrorModel::apply(m_errors.terms(frequencyHz),
                                       network.sParameters(frequencyHz, levelDbm));
}

SMatrix AnalyzerModel::measure(const TwoPortNetwork &network, double frequencyHz, double levelDbm,
                               double ifBandwidthHz, const NoiseKey &key) const
{
    return addNoise(measureIdeal(network, frequencyHz, levelDbm), levelDbm, ifBandwidthHz, key);
}

SMatrix AnalyzerModel::addNoise(const SMatrix &ideal, double levelDbm, double ifBandwidthHz,
                                const NoiseKey &key) const
{
    SMatrix m = ideal;
    // With noise off the ideal reading comes back unchanged, bit for bit.
    if (m_noiseScale <= 0.0)
        return m;
    const double floor = noiseFloor(levelDbm, ifBandwidthHz);
    const double trace = traceNoise(ifBandwidthHz);
    Complex *values[4] = {&m.s11, &m.s21, &m.s12, &m.s22};
    // The slot follows from the position in values, so reordering that array gives every parameter
    // other noise.
    for (quint64 i = 0; i < 4; ++i) {
        const Complex multiplicative = m_noise.complexGaussian(key.sweep, key.point, 2 * i);
        const Complex additive = m_noise.complexGaussian(key.sweep, key.point, 2 * i + 1);
        *values[i] = *values[i] * (1.0 + trace * multiplicative) + floor * additive;
    }
    return m;
}

SwitchTerms AnalyzerModel::measureSwitchTerms(double frequencyHz, const SMatrix &raw, double levelDbm,
                                              double ifBandwidthHz, const NoiseKey &key) const
{
    SwitchTerms s = m_errors.switchTerms(frequencyHz);
    if (m_noiseScale <= 0.0)
        return s;
    const double floor = noiseFloor(levelDbm, ifBandwidthHz);
    const double trace = traceNoise(ifBandwidthHz);
    // A ratio of two receivers that both see the transmitted wave, the reference one weaker by
    // the termination's reflection.
    const double transmitted[2] = {qMax(std::abs(raw.s21), 1e-6), qMax(std::abs(raw.s12), 1e-6)};
    // Forward noise is divided by |s21|, reverse by |s12|: at 0.01 transmission the additive part
    // is 100 times the floor. The 1e-6 limit keeps the division finite when nothing gets through.
    Complex *values[2] = {&s.forward, &s.reverse};
    for (quint64 i = 0; i < 2; ++i) {
        const Complex multiplicative = m_noise.complexGaussian(key.sweep, key.point, 8 + 2 * i);
        const Complex additive = m_noise.complexGaussian(key.sweep, key.point, 9 + 2 * i);
        *values[i] = *values[i] * (1.0 + trace * multiplicative) + floor / transmitted[i] * additive;
    }
    return s;
}
