/*
 * Converts two-port networks from chain to scattering form, joins them and maps trace bits to
 * elements and names. A ladder is built by multiplying AbcdMatrix factors and converted once at
 * the end by fromAbcd; cascade joins networks that are already in scattering form.
 */
#include "model/sparameters.h"

#include <QByteArray>
#include <cmath>

// Order matters: the left operand is the section nearer port 1.
AbcdMatrix AbcdMatrix::operator*(const AbcdMatrix &next) const
{
    AbcdMatrix m;
    m.a = a * next.a + b * next.c;
    m.b = a * next.b + b * next.d;
    m.c = c * next.a + d * next.c;
    m.d = c * next.b + d * next.d;
    return m;
}

AbcdMatrix AbcdMatrix::seriesImpedance(Complex impedance)
{
    AbcdMatrix m;
    m.b = impedance;
    return m;
}

AbcdMatrix AbcdMatrix::shuntAdmittance(Complex admittance)
{
    AbcdMatrix m;
    m.c = admittance;
    return m;
}

AbcdMatrix AbcdMatrix::transmissionLine(Complex z0, Complex gammaLength)
{
    AbcdMatrix m;
    m.a = std::cosh(gammaLength);
    m.b = z0 * std::sinh(gammaLength);
    m.c = std::sinh(gammaLength) / z0;
    m.d = m.a;
    return m;
}

namespace SParameters {

SMatrix fromAbcd(const AbcdMatrix &m, double z0)
{
    const Complex denominator = m.a + m.b / z0 + m.c * z0 + m.d;
    SMatrix s;
    // A series 100 ohm in a 50 ohm system has b / z0 = 2 and a denominator of 4, so s11 and s21
    // are both 0.5.
    s.s11 = (m.a + m.b / z0 - m.c * z0 - m.d) / denominator;
    s.s21 = 2.0 / denominator;
    // The bracket is the chain determinant, 1 for a reciprocal network, which makes s12 equal s21.
    s.s12 = 2.0 * (m.a * m.d - m.b * m.c) / denominator;
    s.s22 = (-m.a + m.b / z0 - m.c * z0 + m.d) / denominator;
    return s;
}

SMatrix cascade(const SMatrix &first, const SMatrix &second)
{
    // Sums the waves bouncing between the two facing ports.
    const Complex loop = 1.0 - first.s22 * second.s11;
    SMatrix s;
    s.s11 = first.s11 + first.s12 * first.s21 * second.s11 / loop;
    s.s21 = first.s21 * second.s21 / loop;
    s.s12 = first.s12 * second.s12 / loop;
    s.s22 = second.s22 + second.s21 * second.s12 * first.s22 / loop;
    return s;
}

double maximumGain(const SMatrix &s)
{
    // Eigenvalues of the Hermitian S^H S.
    const double p = std::norm(s.s11) + std::norm(s.s21);
    const double q = std::norm(s.s12) + std::norm(s.s22);
    const Complex r = std::conj(s.s11) * s.s12 + std::conj(s.s21) * s.s22;
    // p and q are the diagonal and r the off-diagonal element; adding the root picks the larger
    // eigenvalue.
    const double root = std::sqrt(0.25 * (p - q) * (p - q) + std::norm(r));
    return std::sqrt(0.5 * (p + q) + root);
}

Complex reflectionOf(Complex impedance, double z0)
{
    // 75 ohm against 50 gives 25 / 125 = 0.2.
    return (impedance - z0) / (impedance + z0);
}

Complex element(const SMatrix &s, quint32 traceBit)
{
    switch (traceBit) {
    case S11:
        return s.s11;
    case S21:
        return s.s21;
    case S12:
        return s.s12;
    case S22:
        return s.s22;
    default:
        return Complex();
    }
}

const char *traceName(quint32 traceBit)
{
    switch (traceBit) {
    case S11:
        return "S11";
    case S21:
        return "S21";
    case S12:
        return "S12";
    case S22:
        return "S22";
    default:
        return "";
    }
}

quint32 traceBitFromName(const QByteArray &name)
{
    const QByteArray upper = name.trimmed().toUpper();
    for (quint32 bit : SlotOrder) {
        if (upper == traceName(bit))
            return bit;
    }
    return 0;
}

} // namespace SParameters
