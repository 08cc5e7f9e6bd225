/*
 * Turns the kit description of a calibration standard into S-parameters at a given frequency.
 * fromKit() converts the kit's units to SI and takes over a measured data table if every row is
 * valid. sParameters() answers from that table when there is one; otherwise it computes a two-port
 * as a line, and a one-port as a termination seen through its offset line. reflection() is s11 of
 * that same result, so the two cannot disagree.
 */
#include "model/cal/standardmodel.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace {
constexpr double Pi = SParameters::Pi;
constexpr double Z0 = SParameters::ReferenceImpedance;
// More points than any instrument grid; a larger table is refused rather than allocated.
constexpr int MaxDataPoints = 200001;

double number(const QJsonObject &params, const char *key, double fallback)
{
    // A missing key, a number written as a string or a non-finite value all give the fallback.
    const QJsonValue value = params.value(QLatin1String(key));
    const double x = value.isDouble() ? value.toDouble() : fallback;
    return std::isfinite(x) ? x : fallback;
}

bool complexOf(const QJsonValue &value, Complex *out)
{
    const QJsonObject object = value.toObject();
    const QJsonValue re = object.value(QLatin1String("real"));
    const QJsonValue im = object.value(QLatin1String("imag"));
    // Both parts must be finite JSON numbers; otherwise *out keeps its old value and the caller
    // drops the table.
    if (!re.isDouble() || !im.isDouble() || !std::isfinite(re.toDouble()) || !std::isfinite(im.toDouble()))
        return false;
    *out = Complex(re.toDouble(), im.toDouble());
    return true;
}

Complex lerp(Complex a, Complex b, double t)
{
    return a + (b - a) * t;
}

double polynomial(const double (&k)[4], double f)
{
    return k[0] + f * (k[1] + f * (k[2] + f * k[3]));
}
} // namespace

StandardModel StandardModel::ideal(Kind kind)
{
    // The member defaults already describe ideal standards: zero capacitance reflects +1, zero
    // inductance -1 and the reference resistance 0. Only the line needs a value of its own, since
    // without delay it would equal the through.
    StandardModel model;
    model.m_kind = kind;
    if (kind == Kind::Line)
        model.m_delayS = DefaultLineDelayPs * 1e-12;
    return model;
}

StandardModel StandardModel::fromKit(const QString &type, const QJsonObject &params, double delayPs,
                                     bool isShort)
{
    StandardModel model;
    // A reflect standard with isShort false ends up as Open, and so does a type word that matches
    // none of the names.
    const QString t = type.trimmed().toLower();
    if (t == QLatin1String("short") || (t == QLatin1String("reflect") && isShort))
        model.m_kind = Kind::Short;
    else if (t == QLatin1String("load") || t == QLatin1String("slidingload"))
        model.m_kind = Kind::Load;
    else if (t == QLatin1String("through"))
        model.m_kind = Kind::Through;
    else if (t == QLatin1String("line"))
        model.m_kind = Kind::Line;
    else
        model.m_kind = Kind::Open;

    const char *capacitance[4] = {"C0", "C1", "C2", "C3"};
    const char *inductance[4] = {"L0", "L1", "L2", "L3"};
    // The scales bring each coefficient to SI units: C0 = 50 becomes 5e-14 F, and C1 = 100 becomes
    // 1e-25 F/Hz, which adds 1e-16 F at 1 GHz.
    const double cScale[4] = {1e-15, 1e-27, 1e-36, 1e-45};
    const double lScale[4] = {1e-12, 1e-24, 1e-33, 1e-42};
    for (int i = 0; i < 4; ++i) {
        model.m_c[i] = number(params, capacitance[i], 0.0) * cScale[i];
        model.m_l[i] = number(params, inductance[i], 0.0) * lScale[i];
    }
    model.m_resistance = number(params, "resistance", Z0);
    model.m_cParallel = number(params, "Cparallel", 0.0) * 1e-15;
    model.m_lSeries = number(params, "Lseries", 0.0) * 1e-12;
    model.m_cFirst = params.value(QLatin1String("Cfirst")).toBool(true);
    if (!std::isfinite(delayPs))
        delayPs = 0.0;
    // The delay comes from delayPs; the "delay" key is only tested for presence. A line with
    // delayPs 0 gets the default length if the key is absent, while a kit that has the key keeps
    // its zero.
    if (model.m_kind == Kind::Line && delayPs == 0.0 && !params.contains(QLatin1String("delay")))
        delayPs = DefaultLineDelayPs;
    model.m_delayS = delayPs * 1e-12;
    model.m_lossOhmPerS = number(params, "loss", 0.0) * 1e9;
    const double z0 = number(params, "Z0", Z0);
    // The offset impedance is a divisor in offsetGammaLength, so zero and negative values are
    // replaced by the reference impedance.
    model.m_z0 = z0 > 0.0 ? z0 : Z0;

    const QJsonArray points =
        params.value(QLatin1String("touchstone")).toObject().value(QLatin1String("datapoints")).toArray();
    // One invalid row discards the whole table, and the standard then falls back to its model
    // parameters.
    if (!points.isEmpty() && points.size() <= MaxDataPoints) {
        QVector<double> frequencies;
        QVector<SMatrix> values;
        bool ok = true;
        for (const QJsonValue &point : points) {
            const QJsonObject object = point.toObject();
            const QJsonValue f = object.value(QLatin1String("frequency"));
            const QJsonArray s = object.value(QLatin1String("Sparams")).toArray();
            SMatrix value;
            // Frequencies must rise strictly: the lookup is a binary search, and interpolation
            // divides by the distance between neighbours, which a duplicate would make zero.
            if (!f.isDouble() || !std::isfinite(f.toDouble()) ||
                (!frequencies.isEmpty() && f.toDouble() <= frequencies.last())) {
                ok = false;
                break;
            }
            // One value per row is a one-port, copied to both ports; four values come in the order
            // S11, S21, S12, S22.
            if (s.size() == 1 && complexOf(s.at(0), &value.s11)) {
                value.s22 = value.s11;
            } else if (s.size() == 4 && complexOf(s.at(0), &value.s11) && complexOf(s.at(1), &value.s21) &&
                       complexOf(s.at(2), &value.s12) && complexOf(s.at(3), &value.s22)) {
            } else {
                ok = false;
                break;
            }
            frequencies.append(f.toDouble());
            values.append(value);
        }
        if (ok) {
            model.m_dataFrequency = frequencies;
            model.m_data = values;
        }
    }
    return model;
}

Complex StandardModel::offsetGammaLength(double frequencyHz) const
{
    // The usual coaxial offset: loss grows with the square root of frequency (skin effect).
    const double f = std::max(frequencyHz, 0.0);
    // Loss times delay is the series resistance of the offset at 1 GHz. With 2 Gohm/s, 50 ps and
    // 50 ohm that is 0.1 ohm, giving 0.001 Np at 1 GHz and 0.002 Np at 4 GHz.
    const double alpha = m_lossOhmPerS * m_delayS / (2.0 * m_z0) * std::sqrt(f / 1e9);
    // The loss term also enters the phase, since skin effect adds as much reactance as resistance.
    return Complex(alpha, 2.0 * Pi * f * m_delayS + alpha);
}

Complex StandardModel::terminationAgainst(double frequencyHz, double z0) const
{
    const double w = 2.0 * Pi * frequencyHz;
    switch (m_kind) {
    case Kind::Open: {
        // Working with the admittance avoids a division by zero: without capacitance, or at 0 Hz,
        // y is 0 and the reflection is exactly 1.
        const Complex y(0.0, w * polynomial(m_c, frequencyHz));
        return (1.0 - z0 * y) / (1.0 + z0 * y);
    }
    case Kind::Short: {
        const Complex z(0.0, w * polynomial(m_l, frequencyHz));
        return (z - z0) / (z + z0);
    }
    case Kind::Load: {
        const Complex jw(0.0, w);
        const Complex series = m_resistance + jw * m_lSeries;
        // With m_cFirst the capacitor lies across the port with the inductor and resistor in
        // series behind it; otherwise the inductor comes first and the capacitor lies across the
        // resistor. Without parasitics both give the plain resistance.
        const Complex z = m_cFirst ? 1.0 / (jw * m_cParallel + 1.0 / series)
                                   : jw * m_lSeries + 1.0 / (jw * m_cParallel + 1.0 / m_resistance);
        return (z - z0) / (z + z0);
    }
    case Kind::Through:
    case Kind::Line:
        break;
    }
    return 0.0;
}

Complex StandardModel::reflection(double frequencyHz) const
{
    return sParameters(frequencyHz).s11;
}

SMatrix StandardModel::interpolatedData(double frequencyHz) const
{
    // Outside the table the nearest end value is held, not extrapolated. Inside it, j is at least
    // 1, so j - 1 is valid; with points at 1 and 2 GHz, 1.25 GHz gives t = 0.25.
    const auto it = std::lower_bound(m_dataFrequency.cbegin(), m_dataFrequency.cend(), frequencyHz);
    if (it == m_dataFrequency.cbegin())
        return m_data.first();
    if (it == m_dataFrequency.cend())
        return m_data.last();
    const int j = int(it - m_dataFrequency.cbegin());
    const double f0 = m_dataFrequency.at(j - 1);
    const double f1 = m_dataFrequency.at(j);
    const double t = (frequencyHz - f0) / (f1 - f0);
    const SMatrix &a = m_data.at(j - 1);
    const SMatrix &b = m_data.at(j);
    return SMatrix{lerp(a.s11, b.s11, t), lerp(a.s21, b.s21, t), lerp(a.s12, b.s12, t),
                   lerp(a.s22, b.s22, t)};
}

SMatrix StandardModel::sParameters(double frequencyHz) const
{
    if (hasData())
        return interpolatedData(frequencyHz);
    const Complex gammaLength = offsetGammaLength(frequencyHz);
    if (isTwoPort()) {
        // A line at the reference impedance reflects nothing, so its transmission is the plain
        // propagation factor.
        if (m_z0 == Z0) {
            const Complex t = std::exp(-gammaLength);
            return SMatrix{0.0, t, t, 0.0};
        }
        return SParameters::fromAbcd(AbcdMatrix::transmissionLine(m_z0, gammaLength));
    }
    // Terminate against the offset's own impedance, walk the offset, then refer to 50 ohm.
    const Complex atOffset = terminationAgainst(frequencyHz, m_z0) * std::exp(-2.0 * gammaLength);
    // Example: a 75 ohm offset gives r = -0.2, so a termination matched to it (atOffset 0) shows
    // 0.2 at the port, as 75 ohm does in a 50 ohm system.
    const double r = (Z0 - m_z0) / (Z0 + m_z0);
    const Complex gamma = (atOffset - r) / (1.0 - r * atOffset);
    return SMatrix{gamma, 0.0, 0.0, gamma};
}
