#ifndef TESSORAD_MODEL_ANALYZERMODEL_H
#define TESSORAD_MODEL_ANALYZERMODEL_H

#include "model/errormodel.h"
#include "model/noise.h"

class TwoPortNetwork;

// The measuring hardware: whatever sits at the ports, seen through the systematic errors and the
// receivers' noise. Everything that measures (sweeps, calibration steps) goes through here.
class AnalyzerModel
{
public:
    // Receiver noise floor referred to the stimulus, per hertz of IF bandwidth: at 100 Hz and
    // 0 dBm a bench instrument's isolation reaches below -120 dB, as an RQ-14 inspection needs.
    static constexpr double NoiseFloorDbmPerHz = -145.0;
    // High-level trace noise relative to the signal at 1 kHz IF bandwidth.
    static constexpr double TraceNoiseAt1kHz = 1e-4;

    // Which draw a measurement takes; equal keys give equal noise.
    struct NoiseKey
    {
        quint64 sweep = 0;
        quint64 point = 0;
    };

    explicit AnalyzerModel(quint64 seed = 0) : m_noise(seed) {}

    const SystematicErrorModel &errorModel() const { return m_errors; }
    ErrorTerms errorTerms(double frequencyHz) const { return m_errors.terms(frequencyHz); }
    SwitchTerms switchTerms(double frequencyHz) const { return m_errors.switchTerms(frequencyHz); }

    // 0 turns noise off; 1 is the instrument as built.
    void setNoiseScale(double scale) { m_noiseScale = scale < 0.0 ? 0.0 : scale; }
    double noiseScale() const { return m_noiseScale; }

    // Noise deviations of one raw reading; both scale with the square root of the IF bandwidth.
    double noiseFloor(double levelDbm, double ifBandwidthHz) const;
    double traceNoise(double ifBandwidthHz) const;

    // Raw S-parameters without noise.
    SMatrix measureIdeal(const TwoPortNetwork &network, double frequencyHz, double levelDbm) const;
    // Raw S-parameters as the receivers report them.
    SMatrix measure(const TwoPortNetwork &network, double frequencyHz, double levelDbm, double ifBandwidthHz,
                    const NoiseKey &key) const;
    // The receivers' noise on a noiseless raw reading (what measure() adds to measureIdeal()).
    SMatrix addNoise(const SMatrix &ideal, double levelDbm, double ifBandwidthHz, const NoiseKey &key) const;
    // The switch terms as the idle port's two receivers measure them while a two-port standard
    // (raw reading `raw`) connects the ports: the smaller the transmission, the noisier.
    SwitchTerms measureSwitchTerms(double frequencyHz, const SMatrix &raw, double levelDbm,
                                   double ifBandwidthHz, const NoiseKey &key) const;

private:
    SystematicErrorModel m_errors;
    NoiseSource m_noise;
    double m_noiseScale = 1.0;
};

#endif
