#ifndef LUMETRA_PRODUCTION_PCBAJUDGING_H
#define LUMETRA_PRODUCTION_PCBAJUDGING_H

#include "production/testdevicerecords.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <complex>

// One row of the fixed PCBA item table.
struct PcbaTestItem
{
    enum Kind { Window = 0, Below = 1 };
    QString name;
    int sParameterIndex = 0; // frame order: S11 0, S21 1, S12 2, S22 3
    Kind kind = Window;
    double lowerDb = 0.0;
    double upperDb = 0.0;
};

struct PcbaTestPoint
{
    double frequencyHz = 0.0;
    double real = 0.0;
    double imaginary = 0.0;
    double dB = 0.0;
    bool passed = false;
};

struct PcbaItemResult
{
    TestOutcome outcome = TestOutcome::NotRun;
    QString message; // error text; empty for pass and fail
    QVector<PcbaTestPoint> points;
    double minDb = 0.0;
    double maxDb = 0.0;
    double worstDb = 0.0;
    double worstFrequencyHz = 0.0;
    quint32 exceededPoints = 0;
};

constexpr int PcbaPointCount = 1001;

// One PCBA run as its controller publishes it.
struct PcbaTestResult
{
    QString runId; // empty: no run started yet
    QString deviceUid;
    QString softwareVersion;
    QDateTime startedAt;
    QDateTime finishedAt;
    std::array<PcbaItemResult, 4> items; // in the order of pcbaTestItems()
    TestOutcome outcome = TestOutcome::NotRun;
    QString error;
    QString restoreError;
    QStringList warnings;
    int dataStage = -1;
};

// S11, S22 (-10..10 dB), S21, S12 (below -40 dB), in the order results are kept and shown.
const std::array<PcbaTestItem, 4> &pcbaTestItems();
// 100 kHz to 6 GHz in 1000 steps of 5.9999 MHz.
const QVector<double> &pcbaFrequencyGrid();

PcbaItemResult judgePcbaItem(const PcbaTestItem &item, const QVector<double> &frequencies,
                             const QVector<std::complex<double>> &values);
TestOutcome overallPcbaOutcome(const std::array<PcbaItemResult, 4> &items);
QString pcbaLimitText(const PcbaTestItem &item);
// "Not completed", "PASS", "FAIL", "Error", "Cancelled"; empty for anything else.
QString pcbaOutcomeDisplayName(int outcome);
// "—" for nothing usable; GHz, MHz, kHz with 6 significant digits, else whole Hz.
QString formatPcbaFrequency(double hz);

#endif
