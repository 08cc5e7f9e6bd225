/*
 * Keeps a running mean of re² + im² for each point of the committed sweeps and can preview what
 * one more sweep would do to it. configure sets the target and the identity: a new identity drops
 * the sums, a new target alone keeps them. accumulate first lets inputsUsable compare the sweep
 * with the stored grid, then either works on a copy (preview) or changes m_sums, m_level and
 * m_lastSweepId together (commit). The first committed sweep fixes the order of the S-parameters
 * and their point counts until the next reset.
 */
#include "traces/clientaverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool gridValuesMatch(double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    // Relative above 1, absolute below it: near 1e9 two values may differ by 1e-3, near 0 by
    // 1e-12.
    return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

double pointPower(double re, double im)
{
    // An infinite part gives NaN as well, so a bad sample shows up as one kind of unusable value.
    // A good one is plain power: 3 and 4 give 25.
    if (!std::isfinite(re) || !std::isfinite(im))
        return std::numeric_limits<double>::quiet_NaN();
    return re * re + im * im;
}

ClientAverageEntry convert(const AverageInput &input)
{
    ClientAverageEntry entry;
    entry.sParam = input.sParam;
    entry.x = input.x;
    entry.power.resize(input.x.size());
    for (int i = 0; i < input.x.size(); ++i)
        entry.power[i] = pointPower(input.real.at(i), input.imag.at(i));
    return entry;
}

} // namespace

void ClientAverageAccumulator::configure(quint32 target, quint64 identityKey)
{
    // A target of 0 counts as 1, since the target caps the divisor in accumulate.
    const quint32 wanted = std::max<quint32>(target, 1);
    if (wanted == m_target && identityKey == m_identityKey)
        return;
    if (identityKey == m_identityKey) {
        // Only the count changed: the sweeps so far still describe the same configuration.
        m_target = wanted;
        // Going from target 16 to 4 at level 10 leaves level 4, so the next sweep enters with
        // weight 1/4; the means themselves stay as they are.
        m_level = std::min(m_level, m_target);
        return;
    }
    m_target = wanted;
    m_identityKey = identityKey;
    reset();
}

void ClientAverageAccumulator::reset()
{
    m_sums.clear();
    m_level = 0;
    // Back to 0, so sweep ids may start over after a reset; id 0 itself cannot be committed.
    m_lastSweepId = 0;
}

quint32 ClientAverageAccumulator::effectiveLevel() const
{
    // With target 1 there is nothing to wait for, so the level reads 1 even before the first
    // sweep.
    return (m_target == 1 && m_level == 0) ? 1 : m_level;
}

bool ClientAverageAccumulator::isComplete() const
{
    return m_target == 1 || m_level == m_target;
}

ClientAverageResult ClientAverageAccumulator::snapshot() const
{
    ClientAverageResult result;
    result.frames = m_sums;
    result.target = m_target;
    result.level = m_level;
    result.hasData = !m_sums.isEmpty();
    return result;
}

bool ClientAverageAccumulator::inputsUsable(const QVector<AverageInput> &inputs, bool commit) const
{
    if (inputs.isEmpty())
        return false;
    for (const AverageInput &input : inputs) {
        const int n = input.x.size();
        if (n == 0 || input.real.size() != n || input.imag.size() != n)
            return false;
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(input.x.at(i)))
                return false;
            // A NaN stored in a mean would stay there through each later update, so a commit
            // demands finite samples; a preview merely skips the bad points.
            if (commit && (!std::isfinite(input.real.at(i)) || !std::isfinite(input.imag.at(i))))
                return false;
        }
    }
    if (m_sums.isEmpty())
        return true;
    if (inputs.size() != m_sums.size())
        return false;
    for (int k = 0; k < inputs.size(); ++k) {
        const AverageInput &input = inputs.at(k);
        const ClientAverageEntry &stored = m_sums.at(k);
        if (input.sParam != stored.sParam)
            return false;
        // A preview may show a sweep still in progress: its first points against the grid.
        if (commit ? input.x.size() != stored.x.size() : input.x.size() > stored.x.size())
            return false;
        for (int i = 0; i < input.x.size(); ++i) {
            if (!gridValuesMatch(input.x.at(i), stored.x.at(i)))
                return false;
        }
    }
    return true;
}

ClientAverageResult ClientAverageAccumulator::accumulate(const QVector<AverageInput> &inputs, bool commit,
                                                         quint64 sweepId)
{
    ClientAverageResult result;
    result.target = m_target;
    result.level = m_level;
    if (!inputsUsable(inputs, commit))
        return result;

    // The divisor of the update. With target 3, powers 2, 4, 9 and 8 enter with divisors 1, 2, 3
    // and 3, and the mean goes 2, 3, 5, 6.
    const quint32 weight = std::min(m_level + 1, m_target);
    if (!commit) {
        if (m_sums.isEmpty()) {
            for (const AverageInput &input : inputs)
                result.frames.append(convert(input));
        } else {
            // Writing to the copy detaches it, so m_sums keeps its values. Points a partial sweep
            // has not reached show the stored mean.
            result.frames = m_sums;
            for (int k = 0; k < inputs.size(); ++k) {
                const AverageInput &input = inputs.at(k);
                QVector<double> &mean = result.frames[k].power;
                for (int i = 0; i < input.x.size(); ++i) {
                    if (!std::isfinite(input.real.at(i)) || !std::isfinite(input.imag.at(i)))
                        continue;
                    const double p = pointPower(input.real.at(i), input.imag.at(i));
                    mean[i] += (p - mean[i]) / weight;
                }
            }
        }
        result.hasData = !result.frames.isEmpty();
        return result;
    }

    // A sweep is never counted twice.
    if (sweepId == 0 || sweepId <= m_lastSweepId)
        return result;
    if (m_sums.isEmpty()) {
        for (const AverageInput &input : inputs)
            m_sums.append(convert(input));
    } else {
        for (int k = 0; k < inputs.size(); ++k) {
            const AverageInput &input = inputs.at(k);
            ClientAverageEntry &entry = m_sums[k];
            // The newest grid replaces the stored one, so the next sweep is compared with this one
            // and not with the first.
            entry.x = input.x;
            for (int i = 0; i < input.x.size(); ++i) {
                const double p = pointPower(input.real.at(i), input.imag.at(i));
                entry.power[i] += (p - entry.power[i]) / weight;
            }
        }
    }
    m_level = weight;
    m_lastSweepId = sweepId;
    result.frames = m_sums;
    result.level = m_level;
    result.accepted = true;
    result.hasData = !result.frames.isEmpty();
    return result;
}

bool averageIdentityDiffers(const std::array<quint64, 3> &a, const std::array<quint64, 3> &b)
{
    return a[1] != b[1] || a[2] != b[2];
}
