/*
 * Judges the measurements of the ten-item Z38 test and decides whether a swept frame may be used
 * for it. A frame passes validateZ38Frame, which checks the header first and then the frequency
 * and S-parameter arrays; evaluateZ38TestItem compares one measured curve with its reference, and
 * overallZ38Outcome merges the item results. The item table ties it together: tolerances, results
 * and reference curves are arrays indexed by position in that table. The rest turns standards,
 * outcomes and item indexes into the names that reports and settings keys use.
 */
#include "production/z38evaluation.h"

#include <QCoreApplication>
#include <cmath>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Z38Test", text);
}

// Sixteen significant digits keep whole hertz readable: 6000000000 prints in full, where the
// default six digits would give 6e+09.
QString hz(double value)
{
    return QString::number(value, 'g', 16);
}

// True when the value is more than half a hertz away; a difference of exactly 0.5 still matches.
// The finite test is needed because a comparison with NaN is false and would let NaN through.
bool offBy(double value, double expected)
{
    return !std::isfinite(value) || std::abs(value - expected) > 0.5;
}

} // namespace

// The order is a contract: index 2 is Through S21 here, in Z38ToleranceSet, in the result items
// and in the reference curves. Moving a row means moving the matching values in all of them,
// including the initial thresholds of Z38TestResult. The table is built on the first call and
// lives until the program ends, so the reference stays valid.
const std::array<Z38TestItem, Z38ItemCount> &z38TestItems()
{
    static const std::array<Z38TestItem, Z38ItemCount> items{{
        {Z38Standard::Through, QStringLiteral("S11"), 1.0},
        {Z38Standard::Through, QStringLiteral("S22"), 1.0},
        {Z38Standard::Through, QStringLiteral("S21"), 0.1},
        {Z38Standard::Through, QStringLiteral("S12"), 0.1},
        {Z38Standard::Open, QStringLiteral("S11"), 0.2},
        {Z38Standard::Open, QStringLiteral("S22"), 0.2},
        {Z38Standard::Short, QStringLiteral("S11"), 0.2},
        {Z38Standard::Short, QStringLiteral("S22"), 0.2},
        {Z38Standard::Load, QStringLiteral("S11"), 1.0},
        {Z38Standard::Load, QStringLiteral("S22"), 1.0},
    }};
    return items;
}

Z38ToleranceSet defaultZ38Tolerances()
{
    Z38ToleranceSet set{};
    for (int i = 0; i < Z38ItemCount; ++i)
        set[size_t(i)] = z38TestItems()[size_t(i)].defaultToleranceDb;
    return set;
}

// These names are not translated, because they go into settings keys, JSON and CSV. Renaming one
// changes the key under which its tolerance is looked up. A value outside the enum gives an empty
// string.
QString z38StandardName(Z38Standard standard)
{
    switch (standard) {
    case Z38Standard::Through:
        return QStringLiteral("Through");
    case Z38Standard::Open:
        return QStringLiteral("Open");
    case Z38Standard::Short:
        return QStringLiteral("Short");
    case Z38Standard::Load:
        return QStringLiteral("Load");
    }
    return QString();
}

// The numbers are those of TestOutcome. An unknown number gives an empty string here, whereas
// z38OutcomeName turns it into "not_run".
QString z38OutcomeDisplayName(int outcome)
{
    switch (outcome) {
    case 0:
        return tr("Not completed");
    case 1:
        return QStringLiteral("PASS");
    case 2:
        return QStringLiteral("FAIL");
    case 3:
        return tr("Error");
    case 4:
        return tr("Cancelled");
    default:
        return QString();
    }
}

// Only pass and fail differ from z38OutcomeDisplayName, so a new outcome needs a case there and
// not here.
QString z38OutcomeShownName(int outcome)
{
    switch (outcome) {
    case 1:
        return tr("PASS");
    case 2:
        return tr("FAIL");
    default:
        return z38OutcomeDisplayName(outcome);
    }
}

// Language-independent names for the JSON and CSV records; z38ReportPdfName puts them in upper
// case into the file name.
QString z38OutcomeName(int outcome)
{
    switch (outcome) {
    case 1:
        return QStringLiteral("pass");
    case 2:
        return QStringLiteral("fail");
    case 3:
        return QStringLiteral("error");
    case 4:
        return QStringLiteral("cancelled");
    default:
        return QStringLiteral("not_run");
    }
}

// Changes the caller's object and also returns a copy, so a check can fail and return in one
// statement. Points and worst values gathered before the failure stay in the result.
Z38TestItemResult failZ38TestItem(Z38TestItemResult &working, const QString &message)
{
    working.outcome = int(TestOutcome::Error);
    working.error = message;
    return working;
}

// Compares magnitudes only; phase has no influence. For example, |measured| 0.5 is -6.02 dB and
// |reference| 0.45 is -6.94 dB, so the deviation is about 0.92 dB: within a tolerance of 1.0,
// exceeded at 0.2. Bad input ends the evaluation with Error, which is distinct from Fail, a valid
// curve that is out of tolerance.
Z38TestItemResult evaluateZ38TestItem(const QVector<double> &measuredFrequencies,
                                      const QVector<std::complex<double>> &measured,
                                      const QVector<std::complex<double>> &reference,
                                      const QVector<double> &referenceFrequencies, double toleranceDb,
                                      quint64 physicalSweepId)
{
    Z38TestItemResult result;
    result.physicalSweepId = physicalSweepId;
    // Zero is allowed and then demands equal dB values.
    if (!std::isfinite(toleranceDb) || toleranceDb < 0.0)
        return failZ38TestItem(result, tr("Tolerance must be finite and non-negative"));
    // All four sizes are checked before the loop, since it reads every vector with the same index.
    if (measuredFrequencies.size() != Z38PointCount || measured.size() != Z38PointCount ||
        reference.size() != Z38PointCount || referenceFrequencies.size() != Z38PointCount)
        return failZ38TestItem(result, tr("Acquisition data is incomplete; 401 points are required"));
    result.outcome = int(TestOutcome::Pass);
    result.points.reserve(Z38PointCount);
    for (int i = 0; i < Z38PointCount; ++i) {
        const double f = measuredFrequencies.at(i);
        const double rf = referenceFrequencies.at(i);
        // Points are paired by index without interpolation, so both grids must agree within half a
        // hertz at each point.
        if (!std::isfinite(f) || !std::isfinite(rf) || std::abs(f - rf) > 0.5)
            return failZ38TestItem(result, tr("Frequency grid does not match Z38 Test settings"));
        const std::complex<double> m = measured.at(i);
        const std::complex<double> r = reference.at(i);
        if (!std::isfinite(m.real()) || !std::isfinite(m.imag()) || !std::isfinite(r.real()) ||
            !std::isfinite(r.imag()))
            return failZ38TestItem(result, tr("Complex S-parameter value is not finite"));
        const double mm = std::hypot(m.real(), m.imag());
        const double rm = std::hypot(r.real(), r.imag());
        // A zero magnitude has no finite logarithm, and hypot can overflow to infinity even when
        // both parts are finite.
        if (!std::isfinite(mm) || !std::isfinite(rm) || mm <= 0.0 || rm <= 0.0)
            return failZ38TestItem(
                result, tr("S-parameter magnitude is zero or invalid; cannot calculate dB deviation"));
        Z38TestPoint point;
        point.frequencyHz = f;
        point.measuredReal = m.real();
        point.measuredImag = m.imag();
        point.referenceReal = r.real();
        point.referenceImag = r.imag();
        point.measuredDb = 20.0 * std::log10(mm);
        point.referenceDb = 20.0 * std::log10(rm);
        point.deviationDb = point.measuredDb - point.referenceDb;
        const double deviation = std::abs(point.deviationDb);
        // A deviation equal to the tolerance passes.
        point.passed = toleranceDb >= deviation;
        // The first point is taken unconditionally; otherwise a curve with zero deviation
        // throughout would leave the worst frequency at 0 Hz. On a tie the earlier point stays.
        if (i == 0 || deviation > result.maxDeviationDb) {
            result.maxDeviationDb = deviation;
            result.worstFrequencyHz = f;
        }
        // One exceeded point fails the item, but the loop goes on so that the count and the worst
        // point cover the whole curve.
        if (!point.passed) {
            ++result.exceededPoints;
            result.outcome = int(TestOutcome::Fail);
        }
        result.points.append(point);
    }
    return result;
}

// Precedence is Error, then NotRun, then Fail, then Pass. A cancelled item counts as incomplete:
// eight passes, one fail and one cancelled give NotRun, not Fail.
int overallZ38Outcome(const std::array<Z38TestItemResult, Z38ItemCount> &items)
{
    bool incomplete = false;
    bool fail = false;
    for (const Z38TestItemResult &item : items) {
        if (item.outcome == int(TestOutcome::Error))
            return int(TestOutcome::Error);
        if (item.outcome == 0 || item.outcome > 2)
            incomplete = true;
        if (item.outcome == int(TestOutcome::Fail))
            fail = true;
    }
    if (incomplete)
        return int(TestOutcome::NotRun);
    return fail ? int(TestOutcome::Fail) : int(TestOutcome::Pass);
}

// Collects every mismatch instead of stopping at the first, so the record shows all that was
// wrong. The order of the checks matters, because frameMismatchSummary quotes only the first
// entry. The record is marked present even when the header matches.
RejectedFrameRecord checkZ38FrameHeader(const TestFrameHeader &h,
                                        const RejectedFrameRecord::Expected &expected)
{
    RejectedFrameRecord record;
    record.present = true;
    record.actual = h;
    record.expected = expected;
    QStringList &m = record.mismatches;
    if (!h.has(TestFrameHeader::Atomic))
        m << tr("Missing Atomic");
    if (!h.has(TestFrameHeader::Complete))
        m << tr("Missing Complete");
    if (!h.has(TestFrameHeader::Terminal))
        m << tr("Missing Terminal");
    if (h.has(TestFrameHeader::Running))
        m << QStringLiteral("Running=true");
    // An unlocked PLL goes to the warnings, so it does not refuse the frame; the other flags do.
    if (h.has(TestFrameHeader::Unlocked))
        record.warnings << tr("PLL was not locked during the measurement; the result is for reference only");
    if (h.has(TestFrameHeader::Overload))
        m << tr("Input overload");
    if (h.has(TestFrameHeader::Unleveled))
        m << tr("Output level is not stable");
    if (int(h.dataStage) != expected.dataStage)
        m << tr("Data stage=%1, expected %2").arg(h.dataStage).arg(expected.dataStage);
    if (int(h.sweepType) != expected.sweepType)
        m << tr("Sweep type=%1, expected %2").arg(h.sweepType).arg(expected.sweepType);
    if (qint64(h.pointCount) != expected.pointCount)
        m << tr("Point count=%1, expected %2").arg(h.pointCount).arg(expected.pointCount);
    if (h.traceMask != expected.traceMask)
        m << tr("S-parameter mask=0x%1, expected 0x%2")
                 .arg(h.traceMask, 0, 16)
                 .arg(expected.traceMask, 0, 16);
    if (qint64(h.averageTarget) != expected.averageTarget)
        m << tr("Average target=%1, expected %2").arg(h.averageTarget).arg(expected.averageTarget);
    // Only a level below the target is refused; a higher one is accepted.
    if (h.averageLevel < h.averageTarget)
        m << tr("Average level=%1 has not reached target %2").arg(h.averageLevel).arg(h.averageTarget);
    if (offBy(h.startHz, expected.startHz))
        m << tr("Start frequency=%1 Hz, expected %2").arg(hz(h.startHz), hz(expected.startHz));
    if (offBy(h.stopHz, expected.stopHz))
        m << tr("Stop frequency=%1 Hz, expected %2").arg(hz(h.stopHz), hz(expected.stopHz));
    if (offBy(h.ifbwHz, expected.ifBandwidthHz))
        m << tr("IFBW=%1 Hz, expected %2").arg(hz(h.ifbwHz), hz(expected.ifBandwidthHz));
    return record;
}

QString frameMismatchSummary(const RejectedFrameRecord &record)
{
    if (!record.present)
        return tr("VTF1 frame mismatch: no rejected-frame metadata is available");
    if (record.mismatches.isEmpty())
        return QString();
    return tr("VTF1 frame mismatch: %1").arg(record.mismatches.first());
}

// Multiplies before dividing, so the last point lands on the stop frequency. From 100 kHz to 6 GHz
// the step is 14999750 Hz: index 1 gives 15099750 Hz and index 400 gives 6 GHz.
QVector<double> z38FrequencyGrid(double startHz, double stopHz)
{
    if (!std::isfinite(startHz) || !std::isfinite(stopHz) || startHz >= stopHz)
        return {};
    QVector<double> grid(Z38PointCount);
    for (int i = 0; i < Z38PointCount; ++i)
        grid[i] = (stopHz - startHz) * i / 400 + startHz;
    return grid;
}

// The record is handed out for accepted frames too, since it may carry warnings. The error text is
// written only on refusal, so a caller's earlier text survives a success. Both pointers may be
// null.
bool validateZ38Frame(double startHz, double stopHz, quint32 sParameterMask, const FrameQueryResult &frame,
                      RejectedFrameRecord *recordOut, QString *error)
{
    RejectedFrameRecord::Expected expected;
    expected.traceMask = sParameterMask;
    expected.startHz = startHz;
    expected.stopHz = stopHz;
    RejectedFrameRecord record = checkZ38FrameHeader(frame.header, expected);
    // The arrays are examined only under a clean header, so a header fault is not followed by
    // faults that result from it.
    if (record.mismatches.isEmpty()) {
        const QVector<double> grid = z38FrequencyGrid(startHz, stopHz);
        // Labels for the slots of the frame's sParameters, in slot order. This is not the item
        // order, where S22 comes second.
        static const char *const names[4] = {"S11", "S21", "S12", "S22"};
        if (frame.frequencies.size() != grid.size()) {
            record.mismatches << tr("Frequency array point count=%1, expected %2")
                                     .arg(frame.frequencies.size())
                                     .arg(grid.size());
        } else {
            // The loop condition is what stops the scan after a data fault, because the inner
            // break leaves only the loop over the four parameters.
            for (int i = 0; i < grid.size() && record.mismatches.isEmpty(); ++i) {
                const double f = frame.frequencies.at(i);
                if (offBy(f, grid.at(i))) {
                    record.mismatches << tr("Frequency grid point %1=%2 Hz, expected %3 Hz")
                                             .arg(i + 1)
                                             .arg(hz(f), hz(grid.at(i)));
                    break;
                }
                for (int s = 0; s < 4; ++s) {
                    const auto &values = frame.sParameters[size_t(s)];
                    // The size test must come first: it keeps at() from reading past a short
                    // vector. All four parameters are checked, whatever the mask.
                    if (values.size() != grid.size() || !std::isfinite(values.at(i).real()) ||
                        !std::isfinite(values.at(i).imag())) {
                        record.mismatches << tr("%1 point %2 contains missing or non-finite data")
                                                 .arg(QLatin1String(names[s]))
                                                 .arg(i + 1);
                        break;
                    }
                }
            }
        }
    }
    const bool accepted = record.mismatches.isEmpty();
    if (!accepted && error)
        *error = frameMismatchSummary(record);
    if (recordOut)
        *recordOut = record;
    return accepted;
}

// Index 2 gives "Z38Test/Through_S21"; an index outside the table gives an empty string. The key
// is built from names, so it does not depend on an item's position.
QString z38ToleranceKey(int itemIndex)
{
    if (itemIndex < 0 || itemIndex >= Z38ItemCount)
        return QString();
    const Z38TestItem &item = z38TestItems()[size_t(itemIndex)];
    return QStringLiteral("Z38Test/%1_%2").arg(z38StandardName(item.standard), item.sParameter);
}

// Applies the same rule as evaluateZ38TestItem, but before any measurement, and names the first
// offending item. The error text is left alone on success.
bool validateZ38Tolerances(const Z38ToleranceSet &tolerances, QString *error)
{
    for (int i = 0; i < Z38ItemCount; ++i) {
        const double value = tolerances[size_t(i)];
        if (!std::isfinite(value) || value < 0.0) {
            if (error) {
                const Z38TestItem &item = z38TestItems()[size_t(i)];
                *error = tr("%1/%2 tolerance must be finite and non-negative")
                             .arg(z38StandardName(item.standard), item.sParameter);
            }
            return false;
        }
    }
    return true;
}

// Compares exactly, so any edit counts as a change, even 0.1 to 0.10001.
bool usesDefaultZ38Tolerances(const Z38ToleranceSet &tolerances)
{
    const Z38ToleranceSet defaults = defaultZ38Tolerances();
    for (int i = 0; i < Z38ItemCount; ++i)
        if (!(tolerances[size_t(i)] == defaults[size_t(i)]))
            return false;
    return true;
}
