#ifndef TESSORAD_MODEL_DEVICEUNDERTEST_H
#define TESSORAD_MODEL_DEVICEUNDERTEST_H

#include "model/sparameters.h"

#include <memory>

// Whatever is connected to the two test ports: the device under test or calibration standards.
// Its S-parameters are the truth the analyser measures through its systematic errors.
class TwoPortNetwork
{
public:
    virtual ~TwoPortNetwork() = default;
    // `inputPowerDbm` is the stimulus level; only non-linear networks look at it.
    virtual SMatrix sParameters(double frequencyHz, double inputPowerDbm) const = 0;
    // A network that can change between sweeps (a switched calibration unit) is never cached.
    virtual bool isSwitched() const { return false; }
};

// The bench's device under test: a third-order coupled-resonator band-pass filter (0.1 dB
// Chebyshev, finite resonator Q) between two lengths of lossy 50-ohm line, each launched through a
// small connector capacitance. The pass band sits at 2.4 GHz, the lines put the filter's
// reflections a fraction of a nanosecond away from the ports. Its transmission compresses like an
// amplifier's above the saturation level, yet only ever loses power: the network stays passive and
// reciprocal at every drive.
class BandPassFilterDut : public TwoPortNetwork
{
public:
    struct Parameters
    {
        double centreHz = 2.4e9;
        double fractionalBandwidth = 0.10;
        double unloadedQ = 250.0;
        double port1LineM = 0.060;
        double port2LineM = 0.090;
        double effectivePermittivity = 1.9;
        double conductorLossDbPerMSqrtGHz = 2.0;
        double dielectricLossDbPerMGHz = 0.4;
        double connectorCapacitanceF = 0.08e-12;
        double saturationDbm = 2.0; // drive at which transmission has dropped by 1.5 dB
    };

    BandPassFilterDut() = default;
    explicit BandPassFilterDut(const Parameters &parameters) : m_parameters(parameters) {}

    SMatrix sParameters(double frequencyHz, double inputPowerDbm) const override;

    // The filter core alone, without lines and compression.
    SMatrix filterCore(double frequencyHz) const;
    // Amplitude factor (at most 1) the transmission sees at this drive.
    double compression(double inputPowerDbm) const;
    // One of the two port lines (port 1 or 2), connector capacitance included.
    SMatrix portLine(int port, double frequencyHz) const;

    const Parameters &parameters() const { return m_parameters; }

private:
    Parameters m_parameters;
};

// A one-port calibration standard: open (with fringing capacitance), short (with inductance) or
// a load, each behind an optional offset of given delay and loss.
struct OnePortStandard
{
    enum class Kind { Open, Short, Load };

    Kind kind = Kind::Open;
    double offsetDelayS = 0.0;
    double offsetLossDb = 0.0; // two-way loss of the offset at 1 GHz, growing with sqrt(f)
    double capacitanceF = 0.0; // open
    double inductanceH = 0.0;  // short
    double loadOhm = SParameters::ReferenceImpedance;

    static OnePortStandard open() { return OnePortStandard{}; }
    static OnePortStandard shortCircuit()
    {
        OnePortStandard s;
        s.kind = Kind::Short;
        return s;
    }
    static OnePortStandard load()
    {
        OnePortStandard s;
        s.kind = Kind::Load;
        return s;
    }

    Complex reflection(double frequencyHz) const;
};

// A one-port standard on each port, nothing between the ports.
class PortTerminations : public TwoPortNetwork
{
public:
    PortTerminations(const OnePortStandard &port1, const OnePortStandard &port2)
        : m_port1(port1), m_port2(port2)
    {
    }
    SMatrix sParameters(double frequencyHz, double inputPowerDbm) const override;

private:
    OnePortStandard m_port1;
    OnePortStandard m_port2;
};

// A matched through of given delay and loss (0 and 0: the flush through).
class ThroughStandard : public TwoPortNetwork
{
public:
    explicit ThroughStandard(double delayS = 0.0, double lossDb = 0.0) : m_delayS(delayS), m_lossDb(lossDb) {}
    SMatrix sParameters(double frequencyHz, double inputPowerDbm) const override;

private:
    double m_delayS;
    double m_lossDb;
};

// Any fixed S-matrix, for tests and for networks computed elsewhere.
class FixedNetwork : public TwoPortNetwork
{
public:
    explicit FixedNetwork(const SMatrix &s) : m_s(s) {}
    SMatrix sParameters(double, double) const override { return m_s; }

private:
    SMatrix m_s;
};

#endif
