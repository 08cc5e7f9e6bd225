/*
 * Turns linear S-parameter traces into dB values and judges them point by point against a metric's
 * limit bands. The narrower entry points check that metric, parameter and averaging suit the
 * calculation, then pass the trace to evaluateMetric, which does the arithmetic for all of them.
 * Bad input never yields a partial verdict: the result is rebuilt by metricError with the Error
 * outcome and a message. Pass and Fail therefore mean that all points were judged and all bands
 * were reached.
 */
#include "rq14/inspectionmetrics.h"

#include "rq14/inspectionlimits.h"

#include <QCoreApplication>
#include <cmath>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14Inspection", text);
}

bool complexFinite(const Complex &value)
{
    return std::isfinite(value.real()) && std::isfinite(value.imag());
}

} // namespace

// Builds a fresh result instead of altering one in progress, so points and bands judged before the
// problem are dropped.
InspectionMetricResult metricError(InspectionMetric metric, int parameter, quint64 physicalSweepId,
                                   const QString &text)
{
    InspectionMetricResult result;
    result.metric = metric;
    result.parameter = parameter;
    result.outcome = TestOutcome::Error;
    result.error = text;
    result.physicalSweepId = physicalSweepId;
    result.clientAverageCount = 1;
    return result;
}

// Requires a non-empty, strictly rising, finite grid with one finite value per frequency. The
// error text is written only on failure; on success the caller's string keeps its old content.
bool checkTraceGrid(const InspectionTrace &trace, QString *error)
{
    QString problem;
    if (trace.frequencies.isEmpty() || trace.values.size() != trace.frequencies.size()) {
        problem = tr("S-parameter frequency and data-point counts do not match");
    } else {
        for (int i = 0; i < trace.frequencies.size(); ++i) {
            const double f = trace.frequencies.at(i);
            // The negated comparison refuses equal neighbours as well as falling ones.
            if (!std::isfinite(f) || (i > 0 && !(f > trace.frequencies.at(i - 1)))) {
                problem =
                    tr("S-parameter frequency grid contains non-finite, duplicate, or unordered points");
                break;
            }
            if (!complexFinite(trace.values.at(i))) {
                problem = tr("S-parameters contain a non-finite complex value");
                break;
            }
        }
    }
    if (problem.isEmpty())
        return true;
    if (error)
        *error = problem;
    return false;
}

// Computes 20*log10 of the magnitude for a single trace. With a secondary trace the two complex
// values are added first and 6 dB is taken off, which is close to halving the sum.
InspectionMetricResult evaluateMetric(InspectionMetric metric, int parameter, const InspectionTrace &primary,
                                      const InspectionTrace *secondary, quint64 physicalSweepId)
{
    QString problem;
    if (!checkTraceGrid(primary, &problem))
        return metricError(metric, parameter, physicalSweepId, problem);
    if (secondary) {
        if (!checkTraceGrid(*secondary, &problem))
            return metricError(metric, parameter, physicalSweepId, problem);
        // Must come before the loop, which reads the secondary trace at the primary's indices.
        if (secondary->frequencies.size() != primary.frequencies.size())
            return metricError(metric, parameter, physicalSweepId,
                               tr("Source-match Open and Short data-point counts do not match"));
    }
    const QVector<InspectionLimitBand> &table = inspectionLimitBands(metric);
    if (!validateLimitBands(table))
        return metricError(metric, parameter, physicalSweepId,
                           tr("Inspection limit configuration is invalid"));

    InspectionMetricResult result;
    result.metric = metric;
    result.parameter = parameter;
    result.outcome = TestOutcome::Pass;
    result.physicalSweepId = physicalSweepId;
    result.clientAverageCount = 1;
    result.bands.reserve(table.size());
    for (const InspectionLimitBand &band : table) {
        InspectionBandResult judged;
        // Copies the limits into the base part of the band result and leaves the counters and
        // worst values at their defaults.
        static_cast<InspectionLimitBand &>(judged) = band;
        judged.outcome = TestOutcome::Pass;
        result.bands.append(judged);
    }
    result.points.reserve(primary.frequencies.size());
    for (int i = 0; i < primary.frequencies.size(); ++i) {
        const double f = primary.frequencies.at(i);
        if (secondary) {
            const double g = secondary->frequencies.at(i);
            // The two sweeps may differ by up to 0.5 Hz per point; beyond that their values do not
            // belong to the same frequency and must not be added.
            if (!std::isfinite(g) || std::abs(g - f) > 0.5)
                return metricError(metric, parameter, physicalSweepId,
                                   tr("Source-match Open and Short frequency grids do not match"));
        }
        const int b = findLimitBand(f, table);
        if (b < 0)
            return metricError(metric, parameter, physicalSweepId,
                               tr("An S-parameter point is outside the inspection limit range"));
        // An ideal Open and Short reflect with opposite signs, so their sum nearly cancels and
        // what remains shows the source match.
        const Complex value =
            secondary ? primary.values.at(i) + secondary->values.at(i) : primary.values.at(i);
        const double magnitude = std::abs(value); // hypot: no intermediate overflow
        // A magnitude of zero would give minus infinity in dB, which would look like a perfect
        // reading, so it counts as an error.
        if (!std::isfinite(magnitude) || !(magnitude > 0.0))
            return metricError(metric, parameter, physicalSweepId,
                               tr("S-parameter magnitude is zero or invalid; cannot calculate dB"));
        // For a source-match sum of magnitude 0.008 this gives -41.94 - 6 = -47.94 dB, which
        // passes the -46 dB limit that applies between 1 MHz and 4.5 GHz.
        const double db = secondary ? 20.0 * std::log10(magnitude) - 6.0 : 20.0 * std::log10(magnitude);
        InspectionBandResult &band = result.bands[b];
        const bool passed = bandPasses(db, band);
        // The worst value is the largest one under both rules, so the absolute rule needs the sign
        // removed: a deviation of -0.04 dB is worse than +0.02 dB. The point itself keeps the
        // signed value.
        const double judgedValue = band.rule == InspectionLimitRule::AbsoluteInclusive ? std::abs(db) : db;

        InspectionMetricPoint point;
        point.frequencyHz = f;
        point.primary = primary.values.at(i);
        point.secondary = secondary ? secondary->values.at(i) : Complex();
        point.hasSecondary = secondary != nullptr;
        point.calculatedDb = db;
        point.bandIndex = b;
        point.passed = passed;
        result.points.append(point);

        ++band.evaluatedPoints;
        // The first point of a band sets the worst value unconditionally, because a default of 0
        // would beat every negative dB reading. After -58 a value of -52 replaces it.
        if (band.evaluatedPoints == 1 || judgedValue > band.worstValueDb) {
            band.worstValueDb = judgedValue;
            band.worstFrequencyHz = f;
        }
        if (!passed) {
            ++band.exceededPoints;
            band.outcome = TestOutcome::Fail;
            result.outcome = TestOutcome::Fail;
        }
    }
    // A band without points would otherwise keep its initial Pass. A trace that stops at 4.5 GHz
    // ends here, since that edge belongs to the band below.
    for (const InspectionBandResult &band : qAsConst(result.bands))
        if (band.evaluatedPoints == 0)
            return metricError(metric, parameter, physicalSweepId,
                               tr("S-parameter frequency grid does not cover all inspection bands"));
    return result;
}

// For metrics whose level is read straight from one trace. Both tracking metrics and the source
// match are refused, the latter because it needs two captures.
InspectionMetricResult directDbMetric(InspectionMetric metric, int parameter, const InspectionTrace &trace,
                                      quint64 physicalSweepId)
{
    if (metric == InspectionMetric::ReflectionTracking || metric == InspectionMetric::EffectiveSourceMatch ||
        metric == InspectionMetric::TransmissionTracking)
        return metricError(metric, parameter, physicalSweepId,
                           tr("Metric is incompatible with direct dB calculation"));
    return evaluateMetric(metric, parameter, trace, nullptr, physicalSweepId);
}

// The dB value of the trace is itself the deviation, with magnitude 1 as the ideal 0 dB. A
// magnitude of 1.003 gives 0.026 dB and passes a limit of 0.03; 1.004 gives 0.035 dB and fails.
InspectionMetricResult trackingDeviationMetric(InspectionMetric metric, int parameter,
                                               const InspectionTrace &trace, quint64 physicalSweepId)
{
    if (metric != InspectionMetric::ReflectionTracking && metric != InspectionMetric::TransmissionTracking)
        return metricError(metric, parameter, physicalSweepId,
                           tr("Metric is incompatible with tracking-deviation calculation"));
    return evaluateMetric(metric, parameter, trace, nullptr, physicalSweepId);
}

InspectionMetricResult sourceMatchMetric(int parameter, const InspectionTrace &open,
                                         const InspectionTrace &shortTrace, quint64 physicalSweepId)
{
    if (parameter != SParamS11 && parameter != SParamS22)
        return metricError(InspectionMetric::EffectiveSourceMatch, parameter, physicalSweepId,
                           tr("Effective source match supports only S11 or S22"));
    return evaluateMetric(InspectionMetric::EffectiveSourceMatch, parameter, open, &shortTrace,
                          physicalSweepId);
}

// Reports sweep id 0 because the value comes from five averaged sweeps, not from one.
InspectionMetricResult dynamicRangeMetric(int parameter, const AveragedPowerTrace &averaged,
                                          int clientAverageCount)
{
    const InspectionMetric metric = InspectionMetric::EffectiveIsolation;
    if (parameter != SParamS21 && parameter != SParamS12)
        return metricError(metric, parameter, 0,
                           tr("Dynamic-range client averaging supports only S21 or S12"));
    if (clientAverageCount != 5)
        return metricError(metric, parameter, 0,
                           tr("Dynamic-range client averaging did not complete five valid sweeps"));
    if (averaged.frequencies.isEmpty() || averaged.powers.size() != averaged.frequencies.size())
        return metricError(metric, parameter, 0,
                           tr("Averaged-power frequency and data-point counts do not match"));
    InspectionTrace trace;
    trace.frequencies = averaged.frequencies;
    trace.values.reserve(averaged.powers.size());
    for (int i = 0; i < averaged.frequencies.size(); ++i) {
        const double f = averaged.frequencies.at(i);
        if (!std::isfinite(f) || (i > 0 && !(f > averaged.frequencies.at(i - 1))))
            return metricError(
                metric, parameter, 0,
                tr("Averaged-power frequency grid contains non-finite, duplicate, or unordered points"));
        const double power = averaged.powers.at(i);
        if (!std::isfinite(power) || !(power > 0.0))
            return metricError(metric, parameter, 0,
                               tr("Averaged power contains zero or a non-finite value"));
        // The square root turns power back into a magnitude, so that 20*log10 in evaluateMetric
        // equals 10*log10 of the power: 1e-10 becomes 1e-5 and then -100 dB.
        trace.values.append(Complex(std::sqrt(power), 0.0));
    }
    InspectionMetricResult result = evaluateMetric(metric, parameter, trace, nullptr, 0);
    if (result.outcome == TestOutcome::Error)
        return result;
    result.clientAverageCount = 5;
    result.averageMethod = QStringLiteral("client_linear_power");
    // evaluateMetric appends one point per input frequency in order, so index i still matches the
    // averaged powers. The primary value is cleared because the square root only served the
    // calculation and carries no measured phase.
    for (int i = 0; i < result.points.size(); ++i) {
        InspectionMetricPoint &point = result.points[i];
        point.primary = Complex();
        point.averagedPower = averaged.powers.at(i);
        point.usesAveragedPower = true;
    }
    return result;
}
