/*
 * Judges four S-parameter traces against fixed dB limits on a fixed frequency grid and words the
 * outcome for display. judgePcbaItem takes one row of the item table with its measured data and
 * records every point, the extremes and the worst point; overallPcbaOutcome then folds the four
 * results into one verdict. The table and the grid are built on first use and shared by reference
 * afterwards.
 */
#include "production/pcbajudging.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Z38PcbaTest", text);
}

// Builds a fresh result, so an Error carries its message and no points, even when judging stopped
// partway through the sweep.
PcbaItemResult failed(const QString &message)
{
    PcbaItemResult result;
    result.outcome = TestOutcome::Error;
    result.message = message;
    return result;
}

} // namespace

const std::array<PcbaTestItem, 4> &pcbaTestItems()
{
    // The second field is the slot in frame order, not the row number: S22 is the second row but
    // slot 3. The lower limit of the Below rows is not read when judging.
    static const std::array<PcbaTestItem, 4> items{{
        {QStringLiteral("S11"), 0, PcbaTestItem::Window, -10.0, 10.0},
        {QStringLiteral("S22"), 3, PcbaTestItem::Window, -10.0, 10.0},
        {QStringLiteral("S21"), 1, PcbaTestItem::Below, 0.0, -40.0},
        {QStringLiteral("S12"), 2, PcbaTestItem::Below, 0.0, -40.0},
    }};
    return items;
}

const QVector<double> &pcbaFrequencyGrid()
{
    static const QVector<double> grid = [] {
        QVector<double> values(PcbaPointCount);
        // Index 0 gives 100000 Hz, index 1 gives 6099900 Hz and index 1000 gives 6 GHz.
        for (int i = 0; i < PcbaPointCount; ++i)
            values[i] = i * 5.9999e9 / 1000 + 100000;
        return values;
    }();
    return grid;
}

PcbaItemResult judgePcbaItem(const PcbaTestItem &item, const QVector<double> &frequencies,
                             const QVector<std::complex<double>> &values)
{
    // Both sizes are settled here because the loop below indexes each vector up to PcbaPointCount
    // - 1.
    if (frequencies.size() != PcbaPointCount || values.size() != PcbaPointCount)
        return failed(tr("Acquisition data is incomplete; %1 points are required").arg(PcbaPointCount));
    const QVector<double> &grid = pcbaFrequencyGrid();
    PcbaItemResult result;
    result.outcome = TestOutcome::Pass;
    result.minDb = std::numeric_limits<double>::infinity();
    result.maxDb = -std::numeric_limits<double>::infinity();
    double worstMetric = -1.0;
    result.points.reserve(PcbaPointCount);
    for (int i = 0; i < PcbaPointCount; ++i) {
        const double f = frequencies.at(i);
        // The finite test has to be separate: a NaN frequency makes the difference NaN, which is
        // not greater than 0.5 and would slip through.
        if (!std::isfinite(f) || std::abs(f - grid.at(i)) > 0.5)
            return failed(tr("Frequency grid does not match the PCBA Test settings"));
        const std::complex<double> v = values.at(i);
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
            return failed(tr("Complex S-parameter value is not finite"));
        const double magnitude = std::hypot(v.real(), v.imag());
        // Zero magnitude becomes minus infinity, which passes a Below item and fails a Window
        // item.
        const double dB =
            magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
        bool passed = false;
        double metric = 0.0;
        if (item.kind == PcbaTestItem::Window) {
            passed = dB >= item.lowerDb && dB <= item.upperDb;
            // Distance from the middle of the window. With -10 to 10 dB the middle is 0, so -12 dB
            // scores 12 and outranks +9 dB.
            metric = std::abs(dB - (item.lowerDb + item.upperDb) / 2.0);
        } else {
            // Strictly below: a point at exactly -40 dB fails, whereas the window limits above are
            // inclusive.
            passed = dB < item.upperDb;
            metric = dB;
        }
        result.minDb = std::min(result.minDb, dB);
        result.maxDb = std::max(result.maxDb, dB);
        // The first point always seeds the worst values, since a Below metric such as -60 would
        // never exceed the starting -1. Among equal metrics the lowest frequency is kept.
        if (i == 0 || metric > worstMetric) {
            worstMetric = metric;
            result.worstDb = dB;
            result.worstFrequencyHz = f;
        }
        if (!passed) {
            ++result.exceededPoints;
            result.outcome = TestOutcome::Fail;
        }
        result.points.append({f, v.real(), v.imag(), dB, passed});
    }
    return result;
}

// Error outranks an unfinished item, which outranks Fail. One failed and one unrun item together
// give NotRun, so a verdict needs all four items judged.
TestOutcome overallPcbaOutcome(const std::array<PcbaItemResult, 4> &items)
{
    bool incomplete = false;
    bool fail = false;
    for (const PcbaItemResult &item : items) {
        if (item.outcome == TestOutcome::Error)
            return TestOutcome::Error;
        if (item.outcome != TestOutcome::Pass && item.outcome != TestOutcome::Fail)
            incomplete = true;
        if (item.outcome == TestOutcome::Fail)
            fail = true;
    }
    if (incomplete)
        return TestOutcome::NotRun;
    return fail ? TestOutcome::Fail : TestOutcome::Pass;
}

QString pcbaLimitText(const PcbaTestItem &item)
{
    // The 'g' format drops trailing zeros, giving "-10 dB ~ 10 dB" here and "< -40 dB" below.
    if (item.kind == PcbaTestItem::Window)
        return QStringLiteral("%1 dB ~ %2 dB")
            .arg(QString::number(item.lowerDb, 'g', 6), QString::number(item.upperDb, 'g', 6));
    return QStringLiteral("< %1 dB").arg(QString::number(item.upperDb, 'g', 6));
}

QString pcbaOutcomeDisplayName(int outcome)
{
    switch (outcome) {
    case 0:
        return tr("Not completed");
    case 1:
        return tr("PASS");
    case 2:
        return tr("FAIL");
    case 3:
        return tr("Error");
    case 4:
        return tr("Cancelled");
    default:
        return QString();
    }
}

QString formatPcbaFrequency(double hz)
{
    if (!std::isfinite(hz) || hz <= 0.0)
        return QStringLiteral("—");
    // Units are tried from the largest down: 2450000000 gives "2.45 GHz" and 100000 gives "100
    // kHz".
    if (hz >= 1e9)
        return QStringLiteral("%1 GHz").arg(QString::number(hz / 1e9, 'g', 6));
    if (hz >= 1e6)
        return QStringLiteral("%1 MHz").arg(QString::number(hz / 1e6, 'g', 6));
    if (hz >= 1e3)
        return QStringLiteral("%1 kHz").arg(QString::number(hz / 1e3, 'g', 6));
    return QStringLiteral("%1 Hz").arg(QString::number(hz, 'f', 0));
}
