#ifndef TESSORAD_MODEL_SPARAMETERS_H
#define TESSORAD_MODEL_SPARAMETERS_H

#include <QtGlobal>
#include <complex>

using Complex = std::complex<double>;

// Scattering parameters of a two-port in the 50-ohm reference system.
struct SMatrix
{
    Complex s11;
    Complex s21;
    Complex s12;
    Complex s22;

    Complex determinant() const { return s11 * s22 - s21 * s12; }
};

// Chain parameters; ladders of lumped elements and lines multiply naturally in this form.
struct AbcdMatrix
{
    Complex a = 1.0;
    Complex b = 0.0;
    Complex c = 0.0;
    Complex d = 1.0;

    AbcdMatrix operator*(const AbcdMatrix &next) const;

    static AbcdMatrix seriesImpedance(Complex impedance);
    static AbcdMatrix shuntAdmittance(Complex admittance);
    // A line of characteristic impedance z0 whose propagation constant times length is gammaLength.
    static AbcdMatrix transmissionLine(Complex z0, Complex gammaLength);
};

namespace SParameters {
constexpr double ReferenceImpedance = 50.0;
constexpr double Pi = 3.14159265358979323846;

// Trace bits as the whole system numbers them.
constexpr quint32 S11 = 1;
constexpr quint32 S22 = 2;
constexpr quint32 S21 = 4;
constexpr quint32 S12 = 8;
constexpr quint32 AllTraces = 15;

SMatrix fromAbcd(const AbcdMatrix &m, double z0 = ReferenceImpedance);
// The two-port seen when `second` hangs behind port 2 of `first`.
SMatrix cascade(const SMatrix &first, const SMatrix &second);
// Largest singular value: a passive network never exceeds 1.
double maximumGain(const SMatrix &s);
Complex reflectionOf(Complex impedance, double z0 = ReferenceImpedance);

// One element by its trace bit (S11, S21, S12, S22); zero for anything else.
Complex element(const SMatrix &s, quint32 traceBit);
// Trace bits in the order frames and text traces carry them: S11, S21, S12, S22.
constexpr quint32 SlotOrder[4] = {S11, S21, S12, S22};
// "S11" and so on; empty for anything else.
const char *traceName(quint32 traceBit);
// 0 when the name is not one of the four (case-free).
quint32 traceBitFromName(const QByteArray &name);
} // namespace SParameters

#endif
