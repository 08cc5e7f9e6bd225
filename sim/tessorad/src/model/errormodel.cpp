/*
 * Describes the analyser's systematic errors and converts S-parameters between true and measured
 * values. hardware() computes the couplers, cables, leakage and switch terminations at one
 * frequency, and twelveTerms() folds them into six terms for each drive direction. apply() uses
 * those terms to turn a true S-matrix into the measured one, and correct() is its algebraic
 * inverse for the same terms. In the term arrays, index 0 means port 1 drives and index 1 means
 * port 2 drives. Nothing here is random or keeps state between calls.
 */
#include "model/errormodel.h"

#include <cmath>

namespace {
constexpr double Pi = SParameters::Pi;

Complex rotation(double frequencyHz, double delayS, double phaseRad = 0.0)
{
    // A delay turns the phase backwards as frequency rises: 1.8 ns at 1 GHz is -1.8 turns.
    return std::polar(1.0, phaseRad - 2.0 * Pi * frequencyHz * delayS);
}

// One-way transmission of a test-port cable: skin-effect and dielectric loss, and its delay.
Complex cable(double frequencyHz, double delayS, double skinDb, double dielectricDb)
{
    // The loss figures are in dB at 1 GHz. Port 1 has 0.25 + 0.05 = 0.30 dB there, an amplitude of
    // 0.966, and 0.5 + 0.2 = 0.7 dB at 4 GHz.
    const double fGHz = frequencyHz / 1e9;
    const double lossDb = skinDb * std::sqrt(fGHz) + dielectricDb * fGHz;
    return std::pow(10.0, -lossDb / 20.0) * rotation(frequencyHz, delayS);
}

// Ports fills this struct by position, so adding or moving a field means changing both rows in the
// same place. Delays are in seconds, phases in radians, and gains, matches and directivities are
// linear amplitudes.
struct PortHardware
{
    double cableDelayS;
    double skinDb;
    double dielectricDb;
    double directivityFloor;
    double directivityLowFrequency;
    double directivityCornerHz;
    double directivityPhase;
    double sourceMatch;
    double sourceMatchSlopePerGHz;
    double sourceMatchDelayS;
    double sourceMatchPhase;
    // Source path (generator to the port) and receiver path (port to the measuring receiver).
    double sourceGain;
    double sourcePathDelayS;
    double sourcePathPhase;
    double receiverGain;
    double receiverDroopAt6GHz;
    double receiverPathDelayS;
    double receiverPathPhase;
    // How the switch terminates this port while the other one drives, at its receivers.
    double termination;
    double terminationSlopePerGHz;
    double terminationDelayS;
    double terminationPhase;
};

const PortHardware Ports[2] = {
    {1.8e-9, 0.25,   0.05, 0.040, 0.22, 15e6,   0.6,   0.070, 0.006, 0.6e-9, 0.7,
     0.985,  25e-12, 0.06, 0.965, 0.02, 60e-12, -0.04, 0.050, 0.008, 0.9e-9, 1.9},
    {2.3e-9, 0.30,   0.06,  0.035, 0.20,  12e6,   -0.9, 0.080, 0.005, 0.8e-9, -1.2,
     0.975,  40e-12, -0.03, 0.962, 0.025, 35e-12, 0.08, 0.045, 0.010, 1.1e-9, 2.4},
};
} // namespace

AnalyzerErrors SystematicErrorModel::hardware(double frequencyHz) const
{
    const double fGHz = frequencyHz / 1e9;
    AnalyzerErrors a;
    for (int port = 0; port < 2; ++port) {
        const PortHardware &h = Ports[port];
        const Complex cablePath = cable(frequencyHz, h.cableDelayS, h.skinDb, h.dielectricDb);
        // The low-frequency part halves at the corner and then falls roughly as 1/f: for port 1 it
        // is 0.11 at 15 MHz and about 0.002 at 1.5 GHz.
        const double lowFrequency = h.directivityLowFrequency / (1.0 + frequencyHz / h.directivityCornerHz);
        PortAdapter &p = a.port[port];
        // The bridge leaks directly, and the cable's input connector adds a ripple behind it.
        p.directivity =
            (h.directivityFloor + lowFrequency) * rotation(frequencyHz, 0.35e-9, h.directivityPhase) +
            0.02 * rotation(frequencyHz, 2.0 * h.cableDelayS, 1.1);
        p.sourceMatch = (h.sourceMatch + h.sourceMatchSlopePerGHz * fGHz) *
                        rotation(frequencyHz, h.sourceMatchDelayS, h.sourceMatchPhase);
        // The cable is included here and again in towardsReceiver, because a reflected wave passes
        // it on the way out and on the way back.
        p.towardsDevice =
            h.sourceGain * cablePath * rotation(frequencyHz, h.sourcePathDelayS, h.sourcePathPhase);
        // The droop is the fraction lost at 6 GHz and grows linearly: port 1 at 3 GHz keeps 0.965
        // * 0.99 = 0.955.
        p.towardsReceiver = h.receiverGain * (1.0 - h.receiverDroopAt6GHz * fGHz / 6.0) * cablePath *
                            rotation(frequencyHz, h.receiverPathDelayS, h.receiverPathPhase);
        // Leakage starts near 1e-4 (-80 dB) and has doubled to 2e-4 (-74 dB) at 3 GHz; the
        // different delays keep the two directions from being identical.
        a.leakage[port] = 1e-4 * (1.0 + fGHz / 3.0) * rotation(frequencyHz, port == 0 ? 4e-9 : 5e-9);
    }
    // Port 2 terminates the forward direction, port 1 the reverse one.
    Complex termination[2];
    for (int port = 0; port < 2; ++port) {
        const PortHardware &h = Ports[port];
        termination[port] = (h.termination + h.terminationSlopePerGHz * fGHz) *
                            rotation(frequencyHz, h.terminationDelayS, h.terminationPhase);
    }
    a.switchTerms.forward = termination[1];
    a.switchTerms.reverse = termination[0];
    return a;
}

ErrorTerms SystematicErrorModel::twelveTerms(const AnalyzerErrors &a)
{
    ErrorTerms e;
    // The index is the driving port, so gamma[0] is the termination found at port 2 while port 1
    // drives.
    const Complex gamma[2] = {a.switchTerms.forward, a.switchTerms.reverse};
    for (int port = 0; port < 2; ++port) {
        const PortAdapter &drive = a.port[port];
        const PortAdapter &idle = a.port[1 - port];
        e.directivity[port] = drive.directivity;
        e.sourceMatch[port] = drive.sourceMatch;
        e.reflectionTracking[port] = drive.reflectionTracking();
        // The wave leaving the device at the idle port comes partly back off the switch's
        // termination, through the idle port's coupler.
        const Complex bounce = 1.0 - idle.directivity * gamma[port];
        // With a perfect switch termination (gamma 0) the load match is simply the idle port's
        // source match. Otherwise the termination is seen through the idle coupler, and bounce
        // sums the repeated reflections between the two.
        e.loadMatch[port] = idle.sourceMatch + idle.reflectionTracking() * gamma[port] / bounce;
        e.transmissionTracking[port] = drive.towardsDevice * idle.towardsReceiver / bounce;
        e.isolation[port] = a.leakage[port];
    }
    return e;
}

SMatrix SystematicErrorModel::apply(const ErrorTerms &e, const SMatrix &s)
{
    const Complex delta = s.determinant();
    SMatrix m;
    // This denominator sums the reflections running between the device and both ports. With source
    // and load match at 0 it is 1, and only directivity, tracking and isolation remain.
    const Complex forward =
        1.0 - e.sourceMatch[0] * s.s11 - e.loadMatch[0] * s.s22 + e.sourceMatch[0] * e.loadMatch[0] * delta;
    m.s11 = e.directivity[0] + e.reflectionTracking[0] * (s.s11 - e.loadMatch[0] * delta) / forward;
    m.s21 = e.isolation[0] + e.transmissionTracking[0] * s.s21 / forward;
    // The reverse direction mirrors the forward one: the terms use index 1 and s11 and s22 change
    // places.
    const Complex reverse =
        1.0 - e.sourceMatch[1] * s.s22 - e.loadMatch[1] * s.s11 + e.sourceMatch[1] * e.loadMatch[1] * delta;
    m.s22 = e.directivity[1] + e.reflectionTracking[1] * (s.s22 - e.loadMatch[1] * delta) / reverse;
    m.s12 = e.isolation[1] + e.transmissionTracking[1] * s.s12 / reverse;
    return m;
}

SMatrix SystematicErrorModel::correct(const ErrorTerms &e, const SMatrix &m)
{
    // The additive terms come off before the division by tracking, which must not be zero. With
    // directivity 0.1, tracking 0.9 and perfect matches, an s11 of 0.5 is measured as 0.55 and
    // comes back as (0.55 - 0.1) / 0.9 = 0.5.
    const Complex a = (m.s11 - e.directivity[0]) / e.reflectionTracking[0];
    const Complex b = (m.s21 - e.isolation[0]) / e.transmissionTracking[0];
    const Complex c = (m.s12 - e.isolation[1]) / e.transmissionTracking[1];
    const Complex d = (m.s22 - e.directivity[1]) / e.reflectionTracking[1];
    // The denominator mixes forward and reverse readings, so correcting even one parameter
    // generally needs all four, taken on the same unchanged device.
    const Complex denominator =
        (1.0 + a * e.sourceMatch[0]) * (1.0 + d * e.sourceMatch[1]) - b * c * e.loadMatch[0] * e.loadMatch[1];
    SMatrix s;
    s.s11 = (a * (1.0 + d * e.sourceMatch[1]) - e.loadMatch[0] * b * c) / denominator;
    // Both matches in the difference belong to port 2, once as the driving port and once as the
    // terminating one. If they are equal the term vanishes; s12 does the same for port 1.
    s.s21 = b * (1.0 + d * (e.sourceMatch[1] - e.loadMatch[0])) / denominator;
    s.s12 = c * (1.0 + a * (e.sourceMatch[0] - e.loadMatch[1])) / denominator;
    s.s22 = (d * (1.0 + a * e.sourceMatch[0]) - e.loadMatch[1] * b * c) / denominator;
    return s;
}
