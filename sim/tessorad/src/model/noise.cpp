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
    // Marsaglia's polar method: a point drawn uniformly in the unit disc, rejected outside it,
    // gives both components from one logarithm and no trigonometry. Each attempt has its own
    // counter, so the draw stays a pure function of the key. Each component has variance 1/2.
    constexpr double Scale = 1.0 / 2147483648.0; // 2^-31
    const quint64 key = mix(mix(m_seed ^ a) ^ b);
    for (quint64 attempt = 0; attempt < 256; ++attempt) {
        const quint64 h = mix(key ^ ((c << 8) | attempt));
        const double u = (double(h >> 32) + 0.5) * Scale - 1.0;
        const double v = (double(h & 0xffffffffu) + 0.5) * Scale - 1.0;
        const double s = u * u + v * v;
        if (s < 1.0 && s > 0.0) {
            const double factor = std::sqrt(-std::log(s) / s);
            return Complex(u * factor, v * factor);
        }
    }
    return Complex(0.0, 0.0); // never in practice: 256 misses in a row
}
