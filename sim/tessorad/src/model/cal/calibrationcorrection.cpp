/*
 * Corrects raw S-parameters with the error terms of one calibration. The type name settles, once
 * in the constructor, which ports are corrected and by which method; each point then gets terms
 * looked up for its own frequency and goes to the matching solver routine. An object that failed
 * its checks passes raw data through unchanged.
 */
#include "model/cal/calibrationcorrection.h"

#include "model/cal/errortermsolver.h"

#include <algorithm>

namespace {
Complex lerp(Complex a, Complex b, double t)
{
    // Real and imaginary parts move separately, not magnitude and phase: halfway between 1 and -1
    // lies 0, so the grid must be dense enough for the phase to turn little from point to point.
    return a + (b - a) * t;
}

ErrorTerms lerp(const ErrorTerms &a, const ErrorTerms &b, double t)
{
    ErrorTerms e;
    for (int i = 0; i < 2; ++i) {
        e.directivity[i] = lerp(a.directivity[i], b.directivity[i], t);
        e.sourceMatch[i] = lerp(a.sourceMatch[i], b.sourceMatch[i], t);
        e.reflectionTracking[i] = lerp(a.reflectionTracking[i], b.reflectionTracking[i], t);
        e.loadMatch[i] = lerp(a.loadMatch[i], b.loadMatch[i], t);
        e.transmissionTracking[i] = lerp(a.transmissionTracking[i], b.transmissionTracking[i], t);
        e.isolation[i] = lerp(a.isolation[i], b.isolation[i], t);
    }
    return e;
}
} // namespace

// The outputs are written only when the name matches, case included; for an unknown type they keep
// what the caller put there.
bool CalibrationCorrection::methodOf(const QString &type, Method *method, bool *port1, bool *port2)
{
    struct Row
    {
        const char *name;
        Method method;
        bool port1;
        bool port2;
    };
    static const Row Rows[] = {
        {"OSL_1", Method::OnePort, true, false},
        {"OSL_2", Method::OnePort, false, true},
        {"OSL_12", Method::OnePort, true, true},
        {"SOLT_1", Method::OnePath, true, false},
        {"SOLT_2", Method::OnePath, false, true},
        {"SOLT_12", Method::FullTwoPort, true, true},
        {"ThroughNormalization_12", Method::FullTwoPort, true, true},
        {"TRL_12", Method::FullTwoPort, true, true},
    };
    for (const Row &row : Rows) {
        if (type == QLatin1String(row.name)) {
            *method = row.method;
            *port1 = row.port1;
            *port2 = row.port2;
            return true;
        }
    }
    return false;
}

CalibrationCorrection::CalibrationCorrection(const QString &type, const QVector<double> &frequencies,
                                             const QVector<ErrorTerms> &terms)
    : m_type(type), m_frequencies(frequencies), m_terms(terms)
{
    // Equal neighbours pass the sort check, since a power or zero-span sweep repeats one
    // frequency.
    m_valid = methodOf(type, &m_method, &m_port[0], &m_port[1]) && !frequencies.isEmpty() &&
              frequencies.size() == terms.size() && std::is_sorted(frequencies.cbegin(), frequencies.cend());
}

ErrorTerms CalibrationCorrection::termsAt(double frequencyHz) const
{
    if (m_terms.isEmpty())
        return ErrorTermSolver::identityTerms();
    // Finds the first grid point at or above the frequency; the two returns below hold the end
    // values, so j - 1 is a valid index afterwards.
    const auto it = std::lower_bound(m_frequencies.cbegin(), m_frequencies.cend(), frequencyHz);
    if (it == m_frequencies.cbegin())
        return m_terms.first();
    if (it == m_frequencies.cend())
        return m_terms.last();
    const int j = int(it - m_frequencies.cbegin());
    const double f0 = m_frequencies.at(j - 1);
    const double f1 = m_frequencies.at(j);
    // A frequency on the grid takes its stored terms exactly. Between 1 GHz and 2 GHz, 1.25 GHz
    // gives a weight of 0.25 for the upper point.
    if (*it == frequencyHz || f1 <= f0)
        return m_terms.at(j);
    return lerp(m_terms.at(j - 1), m_terms.at(j), (frequencyHz - f0) / (f1 - f0));
}

SMatrix CalibrationCorrection::process(double frequencyHz, const SMatrix &raw) const
{
    if (!m_valid)
        return raw;
    const ErrorTerms e = termsAt(frequencyHz);
    switch (m_method) {
    // Transmission stays raw here, and so does the reflection of a port that was not calibrated.
    case Method::OnePort: {
        SMatrix s = raw;
        if (m_port[0])
            s.s11 = ErrorTermSolver::correctOnePort(ErrorTermSolver::portTerms(e, 0), raw.s11);
        if (m_port[1])
            s.s22 = ErrorTermSolver::correctOnePort(ErrorTermSolver::portTerms(e, 1), raw.s22);
        return s;
    }
    case Method::OnePath:
        // One-path types set exactly one port flag, so the first flag alone tells which port
        // drives.
        return ErrorTermSolver::correctOnePath(e, m_port[0] ? 0 : 1, raw);
    case Method::FullTwoPort:
        return ErrorTermSolver::correctFull(e, raw);
    }
    return raw;
}
