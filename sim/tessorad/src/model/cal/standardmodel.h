#ifndef TESSORAD_MODEL_CAL_STANDARDMODEL_H
#define TESSORAD_MODEL_CAL_STANDARDMODEL_H

#include "model/sparameters.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// The electrical model of one calibration standard as its kit describes it: what the standard
// physically is when it is connected, and what the calibration assumes it to be. Both come from
// the same model, so a calibration with a kit corrects exactly (within the noise).
//
// Kit parameters: "C0".."C3" (open fringing capacitance polynomial in fF, 1e-27 F/Hz, 1e-36 F/Hz^2,
// 1e-45 F/Hz^3), "L0".."L3" (short inductance in pH, 1e-24 H/Hz, 1e-33 H/Hz^2, 1e-42 H/Hz^3),
// "resistance" (ohm), "Cparallel" (fF) and "Lseries" (pH) with "Cfirst", and for every kind an
// offset of "delay" (ps, one way), "loss" (Gohm/s at 1 GHz) and "Z0" (ohm). Measured data under
// "touchstone"."datapoints" take precedence over the model.
class StandardModel
{
public:
    enum class Kind { Open, Short, Load, Through, Line };

    // Delay of the line when the kit has no line standard: about a quarter wave at 3.5 GHz, so a
    // TRL with it works from some 400 MHz to 6 GHz.
    static constexpr double DefaultLineDelayPs = 70.0;

    StandardModel() = default;
    static StandardModel ideal(Kind kind);
    // `type` is the kit's type word (Reflect standards become Open or Short by `isShort`).
    static StandardModel fromKit(const QString &type, const QJsonObject &params, double delayPs,
                                 bool isShort);

    Kind kind() const { return m_kind; }
    bool isTwoPort() const { return m_kind == Kind::Through || m_kind == Kind::Line; }
    // Reflection of a one-port standard; S11 of a two-port one.
    Complex reflection(double frequencyHz) const;
    // S-parameters of a two-port standard; for a one-port standard the reflection on both ports.
    SMatrix sParameters(double frequencyHz) const;

private:
    Complex terminationAgainst(double frequencyHz, double z0) const;
    Complex offsetGammaLength(double frequencyHz) const;
    bool hasData() const { return !m_dataFrequency.isEmpty(); }
    SMatrix interpolatedData(double frequencyHz) const;

    Kind m_kind = Kind::Open;
    double m_c[4] = {0, 0, 0, 0};
    double m_l[4] = {0, 0, 0, 0};
    double m_resistance = SParameters::ReferenceImpedance;
    double m_cParallel = 0.0;
    double m_lSeries = 0.0;
    bool m_cFirst = true;
    double m_delayS = 0.0;
    double m_lossOhmPerS = 0.0;
    double m_z0 = SParameters::ReferenceImpedance;
    QVector<double> m_dataFrequency;
    QVector<SMatrix> m_data; // one-port data in s11 (and s22)
};

#endif
