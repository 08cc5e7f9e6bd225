/*
 * Solves calibration error terms at one frequency from raw readings of standards, and removes
 * those terms from raw measurements. Nothing is kept between calls: the caller's ErrorTerms
 * carries results from step to step, and a solver that returns false leaves it as it was. For
 * twelve terms, each port's solveOnePort result goes in through setPortTerms before
 * solveThroughDirection, which reads it. The TRL route takes the switch terms out of the readings,
 * solves the adapters in solveTrl and puts the switch back with addSwitchTerms.
 */
#include "model/cal/errortermsolver.h"

#include <cmath>
#include <utility>

namespace {

bool finite(Complex value)
{
    return std::isfinite(value.real()) && std::isfinite(value.imag());
}

bool usable(Complex value)
{
    return finite(value) && std::abs(value) > 1e-300;
}

// Chain (T) parameters: [b1; a1] = T [a2; b2]. Cascades multiply in port order.
struct TMatrix
{
    Complex t11, t12, t21, t22;

    TMatrix operator*(const TMatrix &o) const
    {
        return {t11 * o.t11 + t12 * o.t21, t11 * o.t12 + t12 * o.t22, t21 * o.t11 + t22 * o.t21,
                t21 * o.t12 + t22 * o.t22};
    }
    Complex determinant() const { return t11 * t22 - t12 * t21; }
    TMatrix inverse() const
    {
        const Complex d = determinant();
        return {t22 / d, -t12 / d, -t21 / d, t11 / d};
    }
    // Divides by s21, so a network without forward transmission has no chain form. A flush through
    // (s21 = s12 = 1, no reflection) becomes the identity matrix.
    static TMatrix fromS(const SMatrix &s)
    {
        return {-s.determinant() / s.s21, s.s11 / s.s21, -s.s22 / s.s21, 1.0 / s.s21};
    }
};

// Both roots of a x^2 + b x + c = 0, ordered by magnitude, without the cancellation of the
// schoolbook formula.
bool quadraticRoots(Complex a, Complex b, Complex c, Complex *small, Complex *large)
{
    if (!usable(a))
        return false;
    const Complex root = std::sqrt(b * b - 4.0 * a * c);
    // The sign giving the larger sum keeps b and the root from cancelling; the other solution
    // follows from the product c / a. For x^2 - 3x + 2, root is 1, b - root = -4 is taken, q = 2,
    // and the solutions 2 and 1 are swapped into order.
    const Complex q = -0.5 * (std::abs(b + root) > std::abs(b - root) ? b + root : b - root);
    if (!usable(q))
        return false;
    Complex x1 = q / a;
    Complex x2 = c / q;
    if (std::abs(x1) > std::abs(x2))
        std::swap(x1, x2);
    *small = x1;
    *large = x2;
    return finite(x1) && finite(x2);
}

} // namespace

namespace ErrorTermSolver {

ErrorTerms identityTerms()
{
    ErrorTerms e;
    for (int port = 0; port < 2; ++port) {
        e.directivity[port] = 0.0;
        e.sourceMatch[port] = 0.0;
        e.reflectionTracking[port] = 1.0;
        e.loadMatch[port] = 0.0;
        e.transmissionTracking[port] = 1.0;
        e.isolation[port] = 0.0;
    }
    return e;
}

bool solveOnePort(const Complex measured[3], const Complex actual[3], OnePortTerms *terms)
{
    // m = e00 + er G / (1 - es G) is linear in e00, es and (e00 es - er):
    // e00 + (G m) es - G (e00 es - er) = m.
    Complex a[3][4];
    for (int i = 0; i < 3; ++i) {
        a[i][0] = 1.0;
        a[i][1] = actual[i] * measured[i];
        a[i][2] = -actual[i];
        a[i][3] = measured[i];
    }
    double scale = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            scale = std::max(scale, std::abs(a[i][j]));
    if (!(scale > 0.0))
        return false;
    for (int column = 0; column < 3; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 3; ++row) {
            if (std::abs(a[row][column]) > std::abs(a[pivot][column]))
                pivot = row;
        }
        // Two standards with equal reflections and readings end in a pivot near zero. A NaN
        // compares false here and is stopped by the finite tests on the results.
        if (std::abs(a[pivot][column]) < 1e-12 * scale)
            return false;
        for (int k = 0; k < 4; ++k)
            std::swap(a[column][k], a[pivot][k]);
        for (int row = 0; row < 3; ++row) {
            if (row == column)
                continue;
            const Complex factor = a[row][column] / a[column][column];
            for (int k = column; k < 4; ++k)
                a[row][k] -= factor * a[column][k];
        }
    }
    const Complex e00 = a[0][3] / a[0][0];
    const Complex es = a[1][3] / a[1][1];
    const Complex deltaE = a[2][3] / a[2][2];
    OnePortTerms result;
    result.directivity = e00;
    result.sourceMatch = es;
    // The third unknown is e00 es - er, hence the subtraction. An ideal open, short and load
    // reading 1, -1 and 0 give e00 = 0, es = 0, deltaE = -1 and tracking 1.
    result.reflectionTracking = e00 * es - deltaE;
    if (!finite(result.directivity) || !finite(result.sourceMatch) || !usable(result.reflectionTracking))
        return false;
    *terms = result;
    return true;
}

// Solves the one-port equation for G. With e00 = 0.1, es = 0.2 and er = 0.9, a true 0.5 reads 0.6;
// d is 0.5, and 0.5 / (0.9 + 0.1) gives 0.5 back.
Complex correctOnePort(const OnePortTerms &terms, Complex raw)
{
    const Complex d = raw - terms.directivity;
    return d / (terms.reflectionTracking + terms.sourceMatch * d);
}

void setPortTerms(ErrorTerms *terms, int port, const OnePortTerms &portTerms)
{
    terms->directivity[port] = portTerms.directivity;
    terms->sourceMatch[port] = portTerms.sourceMatch;
    terms->reflectionTracking[port] = portTerms.reflectionTracking;
}

OnePortTerms portTerms(const ErrorTerms &terms, int port)
{
    OnePortTerms t;
    t.directivity = terms.directivity[port];
    t.sourceMatch = terms.sourceMatch[port];
    t.reflectionTracking = terms.reflectionTracking[port];
    return t;
}

bool solveThroughDirection(ErrorTerms *terms, int port, const SMatrix &measured, const SMatrix &actual)
{
    // Seen from the driving port, the through ends in the far port's load match.
    const Complex nearReflection = port == 0 ? actual.s11 : actual.s22;
    const Complex farReflection = port == 0 ? actual.s22 : actual.s11;
    const Complex transmission = port == 0 ? actual.s21 : actual.s12;
    const Complex product = actual.s21 * actual.s12;
    const Complex rawReflection = port == 0 ? measured.s11 : measured.s22;
    const Complex rawTransmission = port == 0 ? measured.s21 : measured.s12;
    if (!usable(transmission))
        return false;
    // The corrected reflection is near + product * L / (1 - far * L) for a load match L, which the
    // next lines solve for L. With a flush through, L is the corrected reflection itself.
    const Complex input = correctOnePort(portTerms(*terms, port), rawReflection);
    const Complex x = input - nearReflection;
    const Complex loadMatch = x / (product + x * farReflection);
    const Complex es = terms->sourceMatch[port];
    // Mismatch loops divide the transmission reading by this, so it is multiplied back to find the
    // tracking. A flush through has determinant -1, leaving 1 - es * loadMatch.
    const Complex denominator =
        1.0 - es * nearReflection - loadMatch * farReflection + es * loadMatch * actual.determinant();
    const Complex tracking = (rawTransmission - terms->isolation[port]) * denominator / transmission;
    if (!finite(loadMatch) || !usable(tracking))
        return false;
    terms->loadMatch[port] = loadMatch;
    terms->transmissionTracking[port] = tracking;
    return true;
}

bool solveThroughNormalization(ErrorTerms *terms, const SMatrix &measured, const SMatrix &actual)
{
    // Starting from identity means success also replaces any one-port and isolation terms already
    // in `terms`.
    ErrorTerms e = identityTerms();
    if (!usable(actual.s21) || !usable(actual.s12))
        return false;
    e.transmissionTracking[0] = measured.s21 / actual.s21;
    e.transmissionTracking[1] = measured.s12 / actual.s12;
    if (!usable(e.transmissionTracking[0]) || !usable(e.transmissionTracking[1]))
        return false;
    *terms = e;
    return true;
}

bool solveTrl(const SMatrix &through, const SMatrix &line, Complex reflect1, Complex reflect2,
              Complex throughS21, Complex reflectEstimate, ErrorTerms *terms)
{
    if (!usable(through.s21) || !usable(line.s21) || !usable(throughS21))
        return false;
    // Measured = A * T * B. The line against the through exposes the port-1 box as the
    // eigenvectors of M_L M_T^-1 and the port-2 box as the left eigenvectors of M_T^-1 M_L.
    const TMatrix mt = TMatrix::fromS(through);
    const TMatrix ml = TMatrix::fromS(line);
    const TMatrix mtInverse = mt.inverse();
    const TMatrix n = ml * mtInverse;
    const TMatrix p = mtInverse * ml;

    // Eigenvalues e^(-+gamma l) must differ enough in phase for the roots to mean anything.
    const Complex trace = n.t11 + n.t22;
    const Complex spread = std::sqrt(trace * trace - 4.0 * n.determinant());
    const Complex lambda1 = 0.5 * (trace + spread);
    const Complex lambda2 = 0.5 * (trace - spread);
    // For a lossless line differing from the through by an angle t, this is |sin t|: 10 degrees
    // gives 0.174 and passes, 9 degrees gives 0.156 and fails. The negated test below also refuses
    // NaN.
    const double separation = std::abs(lambda1 - lambda2) / (std::abs(lambda1) + std::abs(lambda2));
    if (!(separation >= TrlMinimumPhaseSine))
        return false;

    // Port 1: roots e00 and (e00 e11 - e10e01)/e11; directivity is the small one.
    Complex b, a;
    if (!quadraticRoots(n.t21, n.t22 - n.t11, -n.t12, &b, &a))
        return false;
    // Port 2: roots -e33 and -(e22 e33 - e23e32)/e22.
    Complex cNeg, dNeg;
    if (!quadraticRoots(p.t12, p.t22 - p.t11, -p.t21, &cNeg, &dNeg))
        return false;
    const Complex c = -cNeg;
    const Complex d = -dNeg;

    // For a termination G on port 1, (m - b) / (m - a) equals e11 G, since b - a is er / e11.
    // Through the standard, G is e22 t2; for the reflect it is the same unknown on both ports and
    // cancels in rho.
    const Complex t2 = throughS21 * throughS21;
    // e11 e22 t^2 from the through's port-1 reflection, e11 / e22 from the reflect on both ports.
    const Complex kappa = (through.s11 - b) / (through.s11 - a);
    const Complex rho = ((reflect1 - b) / (reflect1 - a)) / ((reflect2 - c) / (reflect2 - d));
    Complex e11 = std::sqrt(kappa * rho / t2);
    // The square root leaves the sign open; the reflect's known kind settles it.
    const Complex gamma = (reflect1 - b) / ((reflect1 - a) * e11);
    // A negative product means over 90 degrees between the two: gamma = 0.98 against a short's -1
    // gives -0.98, so the sign flips.
    if ((gamma * std::conj(reflectEstimate)).real() < 0.0)
        e11 = -e11;
    // Has to follow the sign choice, because e22 takes its sign from e11.
    const Complex e22 = kappa / (e11 * t2);

    ErrorTerms e;
    e.directivity[0] = b;
    e.sourceMatch[0] = e11;
    e.reflectionTracking[0] = e11 * (b - a);
    e.directivity[1] = c;
    e.sourceMatch[1] = e22;
    e.reflectionTracking[1] = e22 * (c - d);
    e.loadMatch[0] = e22;
    e.loadMatch[1] = e11;
    // The through reads tracking * throughS21 / (1 - kappa). Using one throughS21 for both
    // directions takes the through as reciprocal.
    e.transmissionTracking[0] = through.s21 * (1.0 - kappa) / throughS21;
    e.transmissionTracking[1] = through.s12 * (1.0 - kappa) / throughS21;
    e.isolation[0] = 0.0;
    e.isolation[1] = 0.0;
    for (int port = 0; port < 2; ++port) {
        if (!finite(e.directivity[port]) || !finite(e.sourceMatch[port]) ||
            !usable(e.reflectionTracking[port]) || !usable(e.transmissionTracking[port]))
            return false;
    }
    *terms = e;
    return true;
}

SMatrix removeSwitchTerms(const SMatrix &raw, const SwitchTerms &switchTerms)
{
    // [b0 b3] = M [a0 a3] for both excitations; forward a3 = gF b3, reverse a0 = gR b0.
    const Complex gF = switchTerms.forward;
    const Complex gR = switchTerms.reverse;
    // Determinant of the two-by-two system that both excitations form. With both switch terms zero
    // it is 1 and the raw ratios come back unchanged.
    const Complex d = 1.0 - raw.s21 * raw.s12 * gF * gR;
    SMatrix m;
    m.s11 = (raw.s11 - raw.s12 * raw.s21 * gF) / d;
    m.s21 = (raw.s21 - raw.s22 * raw.s21 * gF) / d;
    m.s12 = (raw.s12 - raw.s11 * raw.s12 * gR) / d;
    m.s22 = (raw.s22 - raw.s21 * raw.s12 * gR) / d;
    return m;
}

void addSwitchTerms(ErrorTerms *terms, const SwitchTerms &switchTerms)
{
    const Complex gamma[2] = {switchTerms.forward, switchTerms.reverse};
    // Neither pass reads what the other writes, so port order does not matter. A second call would
    // divide the tracking by the bounce again.
    for (int port = 0; port < 2; ++port) {
        const int idle = 1 - port;
        const Complex bounce = 1.0 - terms->directivity[idle] * gamma[port];
        // An idle port with source match 0.1, tracking 0.9 and directivity 0 behind a switch term
        // of 0.1 gives 0.1 + 0.09 = 0.19.
        terms->loadMatch[port] =
            terms->sourceMatch[idle] + terms->reflectionTracking[idle] * gamma[port] / bounce;
        terms->transmissionTracking[port] /= bounce;
    }
}

SMatrix correctFull(const ErrorTerms &terms, const SMatrix &raw)
{
    return SystematicErrorModel::correct(terms, raw);
}

SMatrix correctOnePath(const ErrorTerms &terms, int port, const SMatrix &raw)
{
    SMatrix s = raw;
    if (port == 0) {
        // Reflection comes first because the transmission step uses the corrected s11: source
        // match 0.1 and s11 = 0.5 scale the transmission by 0.95.
        s.s11 = correctOnePort(portTerms(terms, 0), raw.s11);
        s.s21 = (raw.s21 - terms.isolation[0]) * (1.0 - terms.sourceMatch[0] * s.s11) /
                terms.transmissionTracking[0];
    } else {
        s.s22 = correctOnePort(portTerms(terms, 1), raw.s22);
        s.s12 = (raw.s12 - terms.isolation[1]) * (1.0 - terms.sourceMatch[1] * s.s22) /
                terms.transmissionTracking[1];
    }
    return s;
}

} // namespace ErrorTermSolver
