/*
 * Holds the built-in pass limits of the inspection metrics as tables of adjoining frequency bands,
 * and the rules for using them. A caller picks a metric's table, finds the band that holds a
 * frequency and tests a dB value against that band. The validator checks the layout the lookup
 * relies on: bands in rising order, without gaps, from 100 kHz to 6 GHz.
 */
#include "rq14/inspectionlimits.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double k100kHz = 100000.0;
constexpr double k1MHz = 1000000.0;
constexpr double k10MHz = 10000000.0;
constexpr double k3GHz = 3000000000.0;
constexpr double k4_5GHz = 4500000000.0;
constexpr double k6GHz = 6000000000.0;

// Covers the metrics whose limits change at 1 MHz, 10 MHz and 4.5 GHz. Isolation has a further
// step at 3 GHz and therefore spells out its five bands.
QVector<InspectionLimitBand> fourBands(InspectionLimitRule rule, double low, double mid, double wide,
                                       double high)
{
    return {{k100kHz, k1MHz, low, rule},
            {k1MHz, k10MHz, mid, rule},
            {k10MHz, k4_5GHz, wide, rule},
            {k4_5GHz, k6GHz, high, rule}};
}

} // namespace

const QVector<InspectionLimitBand> &inspectionLimitBands(InspectionMetric metric)
{
    // Function-local statics: initialised once, safely when two threads ask first.
    static const QVector<InspectionLimitBand> directivity =
        fourBands(InspectionLimitRule::MaximumStrict, -50.0, -55.0, -55.0, -49.0);
    static const QVector<InspectionLimitBand> isolation = {
        {k100kHz, k1MHz, -82.0, InspectionLimitRule::MaximumStrict},
        {k1MHz, k10MHz, -95.0, InspectionLimitRule::MaximumStrict},
        {k10MHz, k3GHz, -102.0, InspectionLimitRule::MaximumStrict},
        {k3GHz, k4_5GHz, -100.0, InspectionLimitRule::MaximumStrict},
        {k4_5GHz, k6GHz, -97.0, InspectionLimitRule::MaximumStrict}};
    static const QVector<InspectionLimitBand> reflectionTracking =
        fourBands(InspectionLimitRule::AbsoluteInclusive, 0.05, 0.03, 0.03, 0.03);
    static const QVector<InspectionLimitBand> sourceMatch =
        fourBands(InspectionLimitRule::MaximumStrict, -42.0, -46.0, -46.0, -42.0);
    static const QVector<InspectionLimitBand> loadMatch =
        fourBands(InspectionLimitRule::MaximumStrict, -40.0, -46.0, -48.0, -44.0);
    static const QVector<InspectionLimitBand> transmissionTracking =
        fourBands(InspectionLimitRule::AbsoluteInclusive, 0.05, 0.03, 0.02, 0.02);
    switch (metric) {
    case InspectionMetric::EffectiveIsolation:
        return isolation;
    case InspectionMetric::ReflectionTracking:
        return reflectionTracking;
    case InspectionMetric::EffectiveSourceMatch:
        return sourceMatch;
    case InspectionMetric::EffectiveLoadMatch:
        return loadMatch;
    case InspectionMetric::TransmissionTracking:
        return transmissionTracking;
    case InspectionMetric::EffectiveDirectivity:
        break;
    }
    return directivity;
}

int findLimitBand(double frequencyHz, const QVector<InspectionLimitBand> &table)
{
    if (!std::isfinite(frequencyHz) || table.isEmpty())
        return -1;
    for (int i = 0; i < table.size(); ++i) {
        const InspectionLimitBand &band = table.at(i);
        // Only the first band includes its start, so an edge frequency has a single owner. With
        // the four-band layout 1 MHz gives index 0, 4.5 GHz gives 2, and 99999 Hz gives -1.
        const bool aboveStart = i == 0 ? frequencyHz >= band.startHz : frequencyHz > band.startHz;
        if (aboveStart && frequencyHz <= band.stopHz)
            return i;
    }
    return -1;
}

// A strict maximum fails on the limit itself: -55.0 against -55.0 does not pass. The absolute rule
// includes it and ignores the sign, so -0.03 passes a limit of 0.03. A non-finite value or limit
// fails under either rule.
bool bandPasses(double value, const InspectionLimitBand &band)
{
    if (!std::isfinite(value) || !std::isfinite(band.limitDb))
        return false;
    switch (band.rule) {
    case InspectionLimitRule::MaximumStrict:
        return value < band.limitDb;
    case InspectionLimitRule::AbsoluteInclusive:
        return std::abs(value) <= band.limitDb;
    }
    return false;
}

bool frequenciesNearlyEqual(double a, double b)
{
    return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

bool validateLimitBands(const QVector<InspectionLimitBand> &table)
{
    if (table.isEmpty())
        return false;
    for (int i = 0; i < table.size(); ++i) {
        const InspectionLimitBand &band = table.at(i);
        if (!std::isfinite(band.startHz) || !std::isfinite(band.stopHz) || !std::isfinite(band.limitDb))
            return false;
        // Written as a negated condition so that anything not plainly ordered is refused.
        if (!(band.startHz > 0.0 && band.startHz < band.stopHz))
            return false;
        // The sign has to suit the rule: a strict maximum is a negative dB level, while an
        // absolute limit is compared with a magnitude and would reject everything if it were
        // negative.
        if (band.rule == InspectionLimitRule::MaximumStrict && !(band.limitDb < 0.0))
            return false;
        if (band.rule == InspectionLimitRule::AbsoluteInclusive && !(band.limitDb >= 0.0))
            return false;
        if (i > 0 && !frequenciesNearlyEqual(band.startHz, table.at(i - 1).stopHz))
            return false;
    }
    return frequenciesNearlyEqual(table.constFirst().startHz, k100kHz) &&
           frequenciesNearlyEqual(table.constLast().stopHz, k6GHz);
}
