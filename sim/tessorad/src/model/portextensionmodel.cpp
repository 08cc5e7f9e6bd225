/*
 * Moves the two ports' reference planes out over a cable by multiplying S-parameters with a phase
 * and loss factor, and derives such a cable's delay and loss from a simulated Open or Short.
 * Settings come in as text fields through setConfig; processing() copies them into an object
 * layered on an optional calibration, so a later change reaches the data only through another
 * processing() call. The measurement side is separate: startMeasurement computes its result at
 * once, the caller's clock decides when it counts as finished, and the port settings stay
 * untouched.
 */
#include "model/portextensionmodel.h"

#include "model/deviceundertest.h"
#include "model/sparameters.h"

#include <cmath>

namespace {

using SParameters::Pi;

QByteArray number(double value)
{
    // Seventeen significant digits let a double read back to the identical value.
    return QByteArray::number(value, 'g', 17);
}

bool parseFlag(const QByteArray &text, bool *value)
{
    const QByteArray t = text.trimmed();
    if (t != "0" && t != "1")
        return false;
    *value = t == "1";
    return true;
}

bool parseNumber(const QByteArray &text, double *value)
{
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    // Text such as "inf" or "nan" converts without an error, so finiteness needs its own check; a
    // NaN delay would spread into the corrected points.
    if (!ok || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

// One-way loss of a port's cable in dB at this frequency: DC loss plus a skin-effect part.
double cableLossDb(const PortExtensionModel::Port &port, double frequencyHz)
{
    if (!port.lossEnabled)
        return 0.0;
    // The offset is the extra loss at the reference frequency and grows with the square root of
    // frequency: 0.1 dB DC plus 0.4 dB at 1 GHz gives 0.1 + 0.4 * 0.5 = 0.3 dB at 250 MHz.
    return port.dcLossDb +
           port.referenceLossOffsetDb * std::sqrt(std::max(0.0, frequencyHz) / port.referenceFrequencyHz);
}

// Factor that moves the reference plane of one port out by its cable, one way.
Complex oneWayCorrection(const PortExtensionModel::Port &port, double frequencyHz)
{
    if (!port.enabled)
        return 1.0;
    // Loss comes back as gain and delay as phase lead, since this undoes the cable: 1 ns at 250
    // MHz turns the phase by +90 degrees.
    const double magnitude = std::pow(10.0, cableLossDb(port, frequencyHz) / 20.0);
    return std::polar(magnitude, 2.0 * Pi * frequencyHz * port.delayS);
}

// Holds its own copy of the port settings, so it does not change when the model is reconfigured or
// reset.
class PortExtensionProcessing final : public MeasurementProcessing
{
public:
    PortExtensionProcessing(const std::array<PortExtensionModel::Port, 2> &ports,
                            std::shared_ptr<const MeasurementProcessing> inner)
        : m_ports(ports), m_inner(std::move(inner))
    {
    }

    quint8 dataStage() const override { return 2; }

    SMatrix process(double frequencyHz, const SMatrix &raw) const override
    {
        // Calibration comes first, because the extension starts from the calibrated reference
        // plane.
        SMatrix s = m_inner ? m_inner->process(frequencyHz, raw) : raw;
        const Complex c1 = oneWayCorrection(m_ports[0], frequencyHz);
        const Complex c2 = oneWayCorrection(m_ports[1], frequencyHz);
        // A reflection passes its own cable twice, a transmission passes both cables once. A
        // disabled port contributes a factor of 1.
        s.s11 *= c1 * c1;
        s.s22 *= c2 * c2;
        s.s21 *= c1 * c2;
        s.s12 *= c1 * c2;
        return s;
    }

    const std::shared_ptr<const MeasurementProcessing> &inner() const { return m_inner; }

private:
    std::array<PortExtensionModel::Port, 2> m_ports;
    std::shared_ptr<const MeasurementProcessing> m_inner;
};

Complex reflectionAtPort(quint32 port, Complex standard, const TwoPortNetwork &network, double frequencyHz)
{
    // The bench filter hangs behind a line on each port: that line is the cable to extend over.
    if (const auto *dut = dynamic_cast<const BandPassFilterDut *>(&network)) {
        const SMatrix line = dut->portLine(int(port), frequencyHz);
        // The denominator sums the repeated bounces between the line's far end and the standard.
        // Port 2 looks into the line from its other side, so the indices swap below.
        if (port == 1)
            return line.s11 + line.s21 * line.s12 * standard / (1.0 - line.s22 * standard);
        return line.s22 + line.s12 * line.s21 * standard / (1.0 - line.s11 * standard);
    }
    // Anything else is taken as the standard itself at the end of whatever it contains.
    const SMatrix s = network.sParameters(frequencyHz, 0.0);
    return port == 1 ? s.s11 : s.s22;
}

} // namespace

QByteArray PortExtensionModel::configText() const
{
    QList<QByteArray> fields;
    fields << QByteArray::number(PortCount) << (m_active ? "1" : "0");
    for (const Port &port : m_ports) {
        fields << (port.enabled ? "1" : "0") << number(port.delayS) << number(port.velocityFactor)
               << (port.lossEnabled ? "1" : "0") << number(port.dcLossDb)
               << number(port.referenceLossOffsetDb) << number(port.referenceFrequencyHz);
    }
    return fields.join(',');
}

bool PortExtensionModel::setConfig(const QList<QByteArray> &fields)
{
    if (fields.size() != ConfigFields)
        return false;
    // Parsed into a local array, so a bad field of port 2 cannot leave port 1 already changed.
    std::array<Port, 2> ports{};
    for (int p = 0; p < 2; ++p) {
        Port &port = ports[std::size_t(p)];
        // Field 4 of the second port is fields[7 * 1 + 4], the twelfth entry: its DC loss.
        const auto field = [&fields, p](int n) { return fields.at(7 * p + n); };
        if (!parseFlag(field(0), &port.enabled) || !parseNumber(field(1), &port.delayS) ||
            !parseNumber(field(2), &port.velocityFactor) || !parseFlag(field(3), &port.lossEnabled) ||
            !parseNumber(field(4), &port.dcLossDb) || !parseNumber(field(5), &port.referenceLossOffsetDb) ||
            !parseNumber(field(6), &port.referenceFrequencyHz))
            return false;
        if (!(port.velocityFactor > 0.0) || port.velocityFactor > 1.0 || !(port.referenceFrequencyHz > 0.0))
            return false;
    }
    m_ports = ports;
    m_active = ports[0].enabled || ports[1].enabled;
    return true;
}

void PortExtensionModel::reset()
{
    *this = PortExtensionModel();
}

PortExtensionModel::Result PortExtensionModel::deriveResult(quint32 port, bool open,
                                                            const TwoPortNetwork &network)
{
    // Phase slope over a band well below the filter, unwrapped step by step; the ideal
    // standard's own phase (0 or pi) is taken out first.
    const Complex reference = open ? Complex(1.0) : Complex(-1.0);
    constexpr double startHz = 10e6;
    constexpr double stopHz = 1e9;
    constexpr int steps = 200;
    double previous = 0.0;
    double unwrapped = 0.0;
    double firstPhase = 0.0;
    for (int i = 0; i <= steps; ++i) {
        // Steps are 4.95 MHz wide. Unwrapping holds while the phase moves less than half a turn
        // per step, which is a round trip below about 101 ns.
        const double f = startHz + (stopHz - startHz) * i / steps;
        const double phase = std::arg(reflectionAtPort(port, reference, network, f) / reference);
        if (i == 0) {
            firstPhase = unwrapped = phase;
        } else {
            double delta = phase - previous;
            while (delta > Pi)
                delta -= 2.0 * Pi;
            while (delta < -Pi)
                delta += 2.0 * Pi;
            unwrapped += delta;
        }
        previous = phase;
    }
    Result result;
    result.port = port;
    result.referenceFrequencyHz = 1e9;
    // Delay makes the phase fall with frequency, hence the minus sign. A 10 ns round trip falls
    // 9.9 turns over the 990 MHz span and yields 5 ns one way.
    const double roundTrip = -(unwrapped - firstPhase) / (2.0 * Pi * (stopHz - startHz));
    result.delayS = roundTrip / 2.0;
    // The loss at 10 MHz stands in for the DC loss; halving turns the round trip into one way.
    const double lowLoss =
        -20.0 * std::log10(std::abs(reflectionAtPort(port, reference, network, startHz))) / 2.0;
    const double refLoss =
        -20.0 *
        std::log10(std::abs(reflectionAtPort(port, reference, network, result.referenceFrequencyHz))) / 2.0;
    result.dcLossDb = std::max(0.0, lowLoss);
    // The offset is relative to the DC loss: 0.2 dB low and 0.5 dB at 1 GHz give 0.3 dB. It can
    // come out negative.
    result.referenceLossOffsetDb = std::max(0.0, refLoss) - result.dcLossDb;
    return result;
}

void PortExtensionModel::startMeasurement(quint32 port, bool open, const TwoPortNetwork &network,
                                          qint64 nowNs, qint64 doneNs)
{
    m_measuring = true;
    m_valid = true;
    m_error.clear();
    // An end time in the past is raised to now. The valid flag is already set, but isValid() holds
    // it back until this time.
    m_doneNs = std::max(nowNs, doneNs);
    m_result = deriveResult(port, open, network);
}

void PortExtensionModel::failMeasurement(const QByteArray &error)
{
    m_valid = false;
    m_error = error;
}

std::shared_ptr<const MeasurementProcessing>
PortExtensionModel::processing(std::shared_ptr<const MeasurementProcessing> inner) const
{
    // Never stack one extension on another: only the calibration underneath is kept.
    if (const auto *own = dynamic_cast<const PortExtensionProcessing *>(inner.get()))
        inner = own->inner();
    // With nothing to extend, the caller gets the calibration itself, or null if there is none.
    if (!m_active || !(m_ports[0].enabled || m_ports[1].enabled))
        return inner;
    return std::make_shared<PortExtensionProcessing>(m_ports, std::move(inner));
}
