#ifndef TESSORAD_MODEL_PORTEXTENSIONMODEL_H
#define TESSORAD_MODEL_PORTEXTENSIONMODEL_H

#include "model/measurementprocessing.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <memory>

class TwoPortNetwork;

// Port extension: each test port's reference plane moved out by an electrical delay, optionally
// with a cable loss taken out as well, plus the automatic measurement that finds delay and loss
// from an ideal Open or Short at the end of the cable.
class PortExtensionModel
{
public:
    struct Port
    {
        bool enabled = false;
        double delayS = 0.0; // one way
        double velocityFactor = 0.76;
        bool lossEnabled = false;
        double dcLossDb = 0.0; // one way
        double referenceLossOffsetDb = 0.0;
        double referenceFrequencyHz = 1e9;
    };

    struct Result
    {
        quint32 port = 0;
        double delayS = 0.0;
        double dcLossDb = 0.0;
        double referenceLossOffsetDb = 0.0;
        double referenceFrequencyHz = 1e9;
    };

    static constexpr quint32 PortCount = 2;
    static constexpr int ConfigFields = 14;

    const std::array<Port, 2> &ports() const { return m_ports; }
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    // 16 fields: port count, overall state, seven per port.
    QByteArray configText() const;
    // The 14 fields of both ports; false (nothing changes) when any field is malformed or out of
    // range. The overall state follows: on when any port is enabled.
    bool setConfig(const QList<QByteArray> &fields);
    void reset();

    // The measurement runs until `doneNs`; its result is taken from the network at the port.
    void startMeasurement(quint32 port, bool open, const TwoPortNetwork &network, qint64 nowNs,
                          qint64 doneNs);
    void failMeasurement(const QByteArray &error);
    bool isBusy(qint64 nowNs) const { return m_measuring && nowNs < m_doneNs; }
    bool isValid(qint64 nowNs) const { return !isBusy(nowNs) && m_valid; }
    QByteArray error() const { return m_error.isEmpty() ? QByteArrayLiteral("NONE") : m_error; }
    const Result &result() const { return m_result; }

    // Reflection of an ideal standard at the end of the port's cable, as the analyser sees it.
    static Result deriveResult(quint32 port, bool open, const TwoPortNetwork &network);

    // The processing that takes the extension out of the data, on top of `inner` (may be null).
    std::shared_ptr<const MeasurementProcessing>
    processing(std::shared_ptr<const MeasurementProcessing> inner) const;

private:
    std::array<Port, 2> m_ports{};
    bool m_active = false;
    bool m_measuring = false;
    bool m_valid = false;
    qint64 m_doneNs = 0;
    QByteArray m_error;
    Result m_result;
};

#endif
