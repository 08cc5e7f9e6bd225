#ifndef LUMETRA_TRACES_CLIENTAVERAGE_H
#define LUMETRA_TRACES_CLIENTAVERAGE_H

#include <QVector>
#include <QtGlobal>
#include <array>

// One S-parameter of one sweep as handed to the accumulator.
struct AverageInput
{
    quint32 sParam = 0; // SParam bit
    QVector<double> x;
    QVector<double> real;
    QVector<double> imag;
};

// One S-parameter of the running average: the grid and the mean of re² + im² per point.
struct ClientAverageEntry
{
    quint32 sParam = 0;
    QVector<double> x;
    QVector<double> power;
};

struct ClientAverageResult
{
    QVector<ClientAverageEntry> frames;
    quint32 target = 1;
    quint32 level = 0;
    bool accepted = false; // this call committed a sweep
    bool hasData = false;  // frames is not empty
};

// Averages |S|² over complete sweeps: an arithmetic mean until the target is reached, then a
// moving average with weight 1/target. A plain value driven from one thread; no lock.
class ClientAverageAccumulator
{
public:
    void configure(quint32 target, quint64 identityKey);
    void reset();

    quint32 level() const { return m_level; }
    quint32 effectiveLevel() const;
    bool isComplete() const;
    quint32 target() const { return m_target; }
    quint64 identityKey() const { return m_identityKey; }
    quint64 lastSweepId() const { return m_lastSweepId; }

    ClientAverageResult snapshot() const;
    // commit adds the sweep under sweepId (which must grow); without it the result previews
    // what the average would look like and nothing is stored.
    ClientAverageResult accumulate(const QVector<AverageInput> &inputs, bool commit, quint64 sweepId);

private:
    bool inputsUsable(const QVector<AverageInput> &inputs, bool commit) const;

    quint32 m_target = 1;
    quint64 m_identityKey = 0;
    quint64 m_lastSweepId = 0;
    quint32 m_level = 0;
    QVector<ClientAverageEntry> m_sums;
};

// Two average identities differ when their second or third words differ; the first word is
// informational only.
bool averageIdentityDiffers(const std::array<quint64, 3> &a, const std::array<quint64, 3> &b);

#endif
