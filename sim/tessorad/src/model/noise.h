#ifndef TESSORAD_MODEL_NOISE_H
#define TESSORAD_MODEL_NOISE_H

#include "model/sparameters.h"

#include <QtGlobal>

// Counter-based random numbers: a draw is a pure function of the seed and the draw's key, so a
// sweep shows the same noise however the server's timers happened to fall, and two runs with
// the same seed measure the same data.
class NoiseSource
{
public:
    explicit NoiseSource(quint64 seed = 0) : m_seed(seed) {}

    quint64 seed() const { return m_seed; }
    // Uniform in [0, 1).
    double uniform(quint64 a, quint64 b, quint64 c) const;
    // Complex Gaussian with E|n|^2 = 1.
    Complex complexGaussian(quint64 a, quint64 b, quint64 c) const;

    static quint64 mix(quint64 value);

private:
    quint64 m_seed;
};

#endif
