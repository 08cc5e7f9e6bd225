/*
 * Computes the S-parameters of what can sit on the test ports, from its parameters and one
 * frequency per call. The band-pass filter is a cascade of the port 1 line, the resonator core and
 * the port 2 line, and the drive level acts only on the core's transmission. The terminations and
 * the through ignore the drive level.
 */
#include "model/deviceundertest.h"

#include <cmath>

namespace {
constexpr double SpeedOfLight = 299792458.0;
constexpr double Z0 = SParameters::ReferenceImpedance;
constexpr double Pi = SParameters::Pi;

// Element values of the 0.1 dB ripple Chebyshev low-pass prototype of order 3.
constexpr double Prototype[3] = {1.0316, 1.1474, 1.0316};

double dbToAmplitude(double db)
{
    return std::pow(10.0, db / 20.0);
}
} // namespace

SMatrix BandPassFilterDut::filterCore(double frequencyHz) const
{
    const Parameters &p = m_parameters;
    // The frequency must be above 0 Hz, because the series resonator divides by jw * c.
    const double w = 2.0 * Pi * frequencyHz;
    const double w0 = 2.0 * Pi * p.centreHz;
    const double delta = p.fractionalBandwidth;
    const Complex jw(0.0, w);

    // Low-pass to band-pass: shunt capacitors become parallel resonators, the series inductor a
    // series resonator. The inductors carry the loss that sets the resonator Q.
    AbcdMatrix chain;
    for (int k = 0; k < 3; ++k) {
        const double g = Prototype[k];
        if (k % 2 == 0) {
            // The two elements resonate at the centre, since l * c = 1 / w0^2. With the default
            // parameters the first resonator has about 13.7 pF and 0.32 nH, and a Q of 250 puts
            // 0.019 ohm in series with the inductor.
            const double c = g / (delta * w0 * Z0);
            const double l = delta * Z0 / (w0 * g);
            const double r = w0 * l / p.unloadedQ;
            chain = chain * AbcdMatrix::shuntAdmittance(jw * c + 1.0 / (r + jw * l));
        } else {
            const double l = g * Z0 / (delta * w0);
            const double c = delta / (w0 * g * Z0);
            const double r = w0 * l / p.unloadedQ;
            chain = chain * AbcdMatrix::seriesImpedance(r + jw * l + 1.0 / (jw * c));
        }
    }
    SMatrix s = SParameters::fromAbcd(chain);
    // Reciprocal by construction; the chain's determinant would only add rounding noise.
    s.s12 = s.s21;
    return s;
}

double BandPassFilterDut::compression(double inputPowerDbm) const
{
    // Rapp-like saturation of smoothness 2: the output amplitude bends over near saturation.
    const double ratio = std::pow(10.0, (inputPowerDbm - m_parameters.saturationDbm) / 10.0);
    // At the saturation level the ratio is 1 and the factor 2^-0.25 = 0.841, or -1.5 dB; 10 dB
    // below it the loss is only about 0.02 dB.
    return std::pow(1.0 + ratio * ratio, -0.25);
}

SMatrix BandPassFilterDut::portLine(int port, double frequencyHz) const
{
    const Parameters &p = m_parameters;
    const double length = port == 1 ? p.port1LineM : p.port2LineM;
    const double fGHz = frequencyHz / 1e9;
    const double lossDbPerM =
        p.conductorLossDbPerMSqrtGHz * std::sqrt(fGHz) + p.dielectricLossDbPerMGHz * fGHz;
    // One neper is 8.686 dB, so the default 2.4 dB/m at 1 GHz becomes 0.276 Np/m.
    const double alpha = lossDbPerM / (20.0 / std::log(10.0)); // Np/m
    const double beta = 2.0 * Pi * frequencyHz * std::sqrt(p.effectivePermittivity) / SpeedOfLight;
    const AbcdMatrix line = AbcdMatrix::transmissionLine(Z0, Complex(alpha, beta) * length);
    const AbcdMatrix launch =
        AbcdMatrix::shuntAdmittance(Complex(0.0, 2.0 * Pi * frequencyHz * p.connectorCapacitanceF));
    // The connector capacitance belongs at the outer end, so it comes first at port 1 and last at
    // port 2; matrix order is signal order from port 1 to port 2.
    SMatrix s = SParameters::fromAbcd(port == 1 ? launch * line : line * launch);
    s.s12 = s.s21;
    return s;
}

SMatrix BandPassFilterDut::sParameters(double frequencyHz, double inputPowerDbm) const
{
    SMatrix core = filterCore(frequencyHz);
    // A real factor keeps the compressed network passive (a phase twist could break that).
    const double c = compression(inputPowerDbm);
    // Both directions get the same factor to stay reciprocal, while the core's reflections keep
    // their small-signal values. The level used is the stimulus itself, not reduced by the loss of
    // the port line.
    core.s21 *= c;
    core.s12 *= c;
    return SParameters::cascade(SParameters::cascade(portLine(1, frequencyHz), core),
                                portLine(2, frequencyHz));
}

Complex OnePortStandard::reflection(double frequencyHz) const
{
    const double w = 2.0 * Pi * frequencyHz;
    Complex gamma;
    switch (kind) {
    case Kind::Open:
        // Without capacitance, or at 0 Hz, the impedance would be infinite, so full reflection is
        // set directly.
        gamma = capacitanceF > 0.0 && w > 0.0
                    ? SParameters::reflectionOf(1.0 / Complex(0.0, w * capacitanceF))
                    : 1.0;
        break;
    case Kind::Short:
        gamma = SParameters::reflectionOf(Complex(0.0, w * inductanceH));
        break;
    case Kind::Load:
        gamma = SParameters::reflectionOf(loadOhm);
        break;
    }
    // The loss is already a two-way figure and is applied once, whereas the delay is one-way and
    // therefore counts twice in the phase.
    const double lossDb = offsetLossDb * std::sqrt(frequencyHz / 1e9);
    return gamma * dbToAmplitude(-lossDb) * std::polar(1.0, -2.0 * w * offsetDelayS);
}

SMatrix PortTerminations::sParameters(double frequencyHz, double) const
{
    SMatrix s;
    s.s11 = m_port1.reflection(frequencyHz);
    s.s22 = m_port2.reflection(frequencyHz);
    return s;
}

SMatrix ThroughStandard::sParameters(double frequencyHz, double) const
{
    SMatrix s;
    // The wave passes the through once, so loss and delay both count once here: 0.1 ns at 2.5 GHz
    // turns the phase by -90 degrees.
    const double lossDb = m_lossDb * std::sqrt(frequencyHz / 1e9);
    s.s21 = dbToAmplitude(-lossDb) * std::polar(1.0, -2.0 * Pi * frequencyHz * m_delayS);
    s.s12 = s.s21;
    return s;
}
