#include "model/analyzermodel.h"

#include "model/deviceundertest.h"

#include <cmath>

double AnalyzerModel::noiseFloor(double levelDbm, double ifBandwidthHz) const
{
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
    SMatrix m = measureIdeal(network, frequencyHz, levelDbm);
    if (m_noiseScale <= 0.0)
        return m;
    const double floor = noiseFloor(levelDbm, ifBandwidthHz);
    const double trace = traceNoise(ifBandwidthHz);
    Complex *values[4] = {&m.s11, &m.s21, &m.s12, &m.s22};
    for (quint64 i = 0; i < 4; ++i) {
        const Complex multiplicative = m_noise.complexGaussian(key.sweep, key.point, 2 * i);
        const Complex additive = m_noise.complexGaussian(key.sweep, key.point, 2 * i + 1);
        *values[i] = *values[i] * (1.0 + trace * multiplicative) + floor * additive;
    }
    return m;
}
