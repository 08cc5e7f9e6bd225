#ifndef LUMETRA_TRACES_PROGRESSIVECURVEBUFFER_H
#define LUMETRA_TRACES_PROGRESSIVECURVEBUFFER_H

#include <QVector>
#include <QtGlobal>

// Points of one drawn curve with the display's grid tag (0 = no tag; equal non-zero tags
// promise the same stimulus grid).
struct CurveSamples
{
    QVector<double> x;
    QVector<double> y;
    quint64 tag = 0;

    CurveSamples() = default;
    CurveSamples(const QVector<double> &x, const QVector<double> &y, quint64 tag);
    void assign(const QVector<double> &x, const QVector<double> &y, quint64 tag);
    void clear();
    bool isEmpty() const { return x.isEmpty() || y.isEmpty(); }
    int length() const { return qMin(x.size(), y.size()); }
};

bool gridValuesClose(double u, double v);
bool sameGrid(const CurveSamples &a, const CurveSamples &b);
bool strictGridMatch(const CurveSamples &a, const CurveSamples &b);

// The last complete sweep and the sweep in progress of one curve, so a running sweep is drawn
// over the previous one and the curve never shrinks to the part measured so far.
struct ProgressiveCurveBuffer
{
    CurveSamples complete;
    CurveSamples live;
    bool partial = false;

    void updateLiveSweep(const QVector<double> &x, const QVector<double> &y, bool partial, quint64 tag);
    void acceptCompleteSweep(const QVector<double> &x, const QVector<double> &y, quint64 tag);
    void seedCompleteSweep(const QVector<double> &x, const QVector<double> &y, quint64 tag);
    // The newest frame of the sweep in progress (points not received yet are NaN). A sweep in
    // progress only gains points: a frame that lacks one the last frame had belongs to the next
    // sweep, so what the previous sweep received goes over the last complete one first.
    void followLiveSweep(const QVector<double> &x, const QVector<double> &y, quint64 tag);
    // A finished sweep becomes the last complete one; nothing is in progress any more.
    void takeCompleteSweep(const QVector<double> &x, const QVector<double> &y, quint64 tag);
    void commitSweep(int lastIndex);
    bool composeCurve(int lastIndex, QVector<double> *x, QVector<double> *y) const;
    bool hasLivePoint(int index) const;
    int clampedLiveIndex(int index, int limit) const;
    bool hasData() const { return !complete.isEmpty() || !live.isEmpty(); }
    const CurveSamples &currentSamples() const { return live.x.isEmpty() ? complete : live; }
};

#endif
