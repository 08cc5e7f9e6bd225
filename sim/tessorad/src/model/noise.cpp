#include "model/noise.h"

#include <cmath>

quint64 NoiseSource::mix(quint64 value)
{
    // splitmix64 finaliser
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

double NoiseSource::uniform(quint64 a, quint64 b, quint64 c) const
{
    const quint64 h = mix(mix(mix(m_seed ^ a) ^ b) ^ c);
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

Complex NoiseSource::complexGaussian(quint64 a, quint64 b, quint64 c) const
{
    // Box-Muller on two independent draws; each component has variance 1/2.
    const double u1 = 1.0 - uniform(a, b, 2 * c);
    const double u2 = uniform(a, b, 2 * c + 1);
    const double radius = std::sqrt(-std::log(u1));
    return std::polar(radius, 2.0 * SParameters::Pi * u2);
}
