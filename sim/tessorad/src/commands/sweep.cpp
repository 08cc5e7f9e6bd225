// Sweep configuration: mode, frequency and power ranges, points, spacing, level, IF bandwidth,
// dwell time, averaging. Every value reads back exactly as it was set; values outside the
// instrument's limits are refused with an execution error and change nothing. A change that
// alters the sweep starts a new configuration generation (a repeated identical set does not).
#include "commands/deviceinfo.h"
#include "commands/measurementtext.h"
#include "instrument/instrument.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"

#include <functional>

namespace {

using MeasurementText::formatNumber;
using Setter = std::function<bool(SweepSettings &settings, const QByteArray &argument)>;
using Getter = std::function<QByteArray(const SweepSettings &settings)>;

// Highest averaging count the instrument offers.
constexpr quint32 MaxAverages = 10000;

void addSetting(CommandRegistry &registry, Instrument *instrument, const QByteArray &header, Setter set,
                Getter get)
{
    registry.add(header, [instrument, set](ScpiRequest &request) {
        SweepEngine &engine = instrument->sweepEngine();
        SweepSettings settings = engine.settings();
        if (!set(settings, request.argumentText()))
            return request.raiseEsr(Esr::ExecutionError);
        engine.applySettings(settings);
    });
    registry.add(header + '?', [instrument, get](ScpiRequest &request) {
        request.replyLine(get(instrument->sweepEngine().settings()));
    });
}

bool inRange(double value, double minimum, double maximum)
{
    return value >= minimum && value <= maximum;
}

Setter numberSetter(double minimum, double maximum, std::function<void(SweepSettings &, double)> store)
{
    return [minimum, maximum, store](SweepSettings &settings, const QByteArray &argument) {
        double value = 0.0;
        if (!MeasurementText::parseNumber(argument, &value) || !inRange(value, minimum, maximum))
            return false;
        store(settings, value);
        return true;
    };
}

// What is swept (frequency or power) and how the points are spaced.
void registerSweepKind(CommandRegistry &registry, Instrument *model)
{
    addSetting(
        registry, model, ":VNA:SWEEP",
        [](SweepSettings &s, const QByteArray &argument) {
            const QByteArray word = argument.trimmed().toUpper();
            if (word == "FREQUENCY" || word == "FREQ")
                s.mode = SweepSettings::Mode::Frequency;
            else if (word == "POWER" || word == "POW")
                s.mode = SweepSettings::Mode::Power;
            else
                return false;
            return true;
        },
        [](const SweepSettings &s) {
            return s.mode == SweepSettings::Mode::Power ? QByteArrayLiteral("POWER")
                                                        : QByteArrayLiteral("FREQUENCY");
        });

    addSetting(
        registry, model, ":VNA:SWEEPTYPE",
        [](SweepSettings &s, const QByteArray &argument) {
            const QByteArray word = argument.trimmed().toUpper();
            if (word == "LIN" || word == "LINEAR")
                s.logarithmic = false;
            else if (word == "LOG" || word == "LOGARITHMIC")
                s.logarithmic = true;
            else
                return false;
            return true;
        },
        [](const SweepSettings &s) {
            return s.logarithmic ? QByteArrayLiteral("LOG") : QByteArrayLiteral("LIN");
        });
}

// The frequency range, by its ends or by centre and span.
void registerFrequencyRange(CommandRegistry &registry, Instrument *model, const DeviceLimits &limits)
{
    const double fMin = limits.minFrequencyHz;
    const double fMax = limits.maxFrequencyHz;

    addSetting(registry, model, ":VNA:FREQuency:STARt",
               numberSetter(fMin, fMax, [](SweepSettings &s, double v) { s.startHz = v; }),
               [](const SweepSettings &s) { return formatNumber(s.startHz); });
    addSetting(registry, model, ":VNA:FREQuency:STOP",
               numberSetter(fMin, fMax, [](SweepSettings &s, double v) { s.stopHz = v; }),
               [](const SweepSettings &s) { return formatNumber(s.stopHz); });
    // Centre and span move both ends; the result must stay inside the instrument's range.
    addSetting(
        registry, model, ":VNA:FREQuency:CENTer",
        [fMin, fMax](SweepSettings &s, const QByteArray &argument) {
            double centre = 0.0;
            if (!MeasurementText::parseNumber(argument, &centre))
                return false;
            const double half = (s.stopHz - s.startHz) / 2.0;
            if (!inRange(centre - half, fMin, fMax) || !inRange(centre + half, fMin, fMax))
                return false;
            s.startHz = centre - half;
            s.stopHz = centre + half;
            return true;
        },
        [](const SweepSettings &s) { return formatNumber((s.startHz + s.stopHz) / 2.0); });
    addSetting(
        registry, model, ":VNA:FREQuency:SPAN",
        [fMin, fMax](SweepSettings &s, const QByteArray &argument) {
            double span = 0.0;
            if (!MeasurementText::parseNumber(argument, &span) || span < 0.0)
                return false;
            const double centre = (s.startHz + s.stopHz) / 2.0;
            if (!inRange(centre - span / 2.0, fMin, fMax) || !inRange(centre + span / 2.0, fMin, fMax))
                return false;
            s.startHz = centre - span / 2.0;
            s.stopHz = centre + span / 2.0;
            return true;
        },
        [](const SweepSettings &s) { return formatNumber(s.stopHz - s.startHz); });
}

// The stimulus: the power range of a power sweep, the level, and the CW frequency.
void registerStimulus(CommandRegistry &registry, Instrument *model, const DeviceLimits &limits)
{
    const double fMin = limits.minFrequencyHz;
    const double fMax = limits.maxFrequencyHz;
    const double pMin = limits.minPowerDbm;
    const double pMax = limits.maxPowerDbm;

    addSetting(registry, model, ":VNA:POWer:STARt",
               numberSetter(pMin, pMax, [](SweepSettings &s, double v) { s.powerStartDbm = v; }),
               [](const SweepSettings &s) { return formatNumber(s.powerStartDbm); });
    addSetting(registry, model, ":VNA:POWer:STOP",
               numberSetter(pMin, pMax, [](SweepSettings &s, double v) { s.powerStopDbm = v; }),
               [](const SweepSettings &s) { return formatNumber(s.powerStopDbm); });
    addSetting(registry, model, ":VNA:STIMulus:LVL",
               numberSetter(pMin, pMax, [](SweepSettings &s, double v) { s.levelDbm = v; }),
               [](const SweepSettings &s) { return formatNumber(s.levelDbm); });
    addSetting(registry, model, ":VNA:STIMulus:FREQuency",
               numberSetter(fMin, fMax, [](SweepSettings &s, double v) { s.cwFrequencyHz = v; }),
               [](const SweepSettings &s) { return formatNumber(s.cwFrequencyHz); });
}

// How each sweep is taken: points, IF bandwidth, dwell time and averaging.
void registerAcquisitionSettings(CommandRegistry &registry, Instrument *model, const DeviceLimits &limits)
{
    const quint32 maxPoints = limits.maxPoints;
    // Knob sweep.points.clamp <n>: more points than n are taken as n, as an instrument does that
    // clamps a sweep instead of refusing it.
    addSetting(
        registry, model, ":VNA:ACQuisition:POINts",
        [maxPoints, model](SweepSettings &s, const QByteArray &argument) {
            quint32 points = 0;
            if (!MeasurementText::parseCount(argument, &points) || points < 1 || points > maxPoints)
                return false;
            bool clamped = false;
            const quint32 clamp = model->knob("sweep.points.clamp").toUInt(&clamped);
            s.points = clamped && clamp >= 1 && points > clamp ? clamp : points;
            return true;
        },
        [](const SweepSettings &s) { return QByteArray::number(s.points); });
    addSetting(registry, model, ":VNA:ACQuisition:IFBW",
               numberSetter(limits.minIfBandwidthHz, limits.maxIfBandwidthHz,
                            [](SweepSettings &s, double v) { s.ifBandwidthHz = v; }),
               [](const SweepSettings &s) { return formatNumber(s.ifBandwidthHz); });
    addSetting(registry, model, ":VNA:ACQuisition:DWELLtime",
               numberSetter(0.0, limits.maxDwellTimeS, [](SweepSettings &s, double v) { s.dwellS = v; }),
               [](const SweepSettings &s) { return formatNumber(s.dwellS); });
    addSetting(
        registry, model, ":VNA:ACQuisition:AVG",
        [](SweepSettings &s, const QByteArray &argument) {
            quint32 averages = 0;
            if (!MeasurementText::parseCount(argument, &averages) || averages < 1 || averages > MaxAverages)
                return false;
            s.averages = averages;
            return true;
        },
        [model](const SweepSettings &s) {
            // "sweep.avg.readback": what AVG? answers instead of the stored count (an instrument
            // that ignores the averaging it was sent).
            const QByteArray forced = model->knob("sweep.avg.readback").trimmed();
            return forced.isEmpty() ? QByteArray::number(s.averages) : forced;
        });
}

} // namespace

void registerSweepCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    const DeviceLimits limits = deviceLimits();
    // Registration order is the order *LST? lists the families in.
    registerSweepKind(registry, model);
    registerFrequencyRange(registry, model, limits);
    registerStimulus(registry, model, limits);
    registerAcquisitionSettings(registry, model, limits);
}
