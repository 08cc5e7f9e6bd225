/*
 * Works out which settings a list of device commands would lead to and refuses the list if any
 * command or resulting setting is unacceptable. The commands are applied in order to a copy of the
 * current state, while marks record which groups of settings were touched. Only when all of them
 * have been applied are the marked groups checked against the device limits held in that same
 * state. A refusal returns the caller's original state, so a list takes effect as a whole or not
 * at all. The range checks are plain functions without shared state and can be called on their
 * own.
 */
#include "scpiforward/deviceroutevalidation.h"

#include <cmath>
#include <optional>

// validateIfbw compares against these values exactly. The array size has to follow the list: with
// fewer values than 23 the code would still compile and the rest would be zeros, which count as
// steps.
const std::array<double, 23> kDiscreteIfbwStepsHz = {15,   20,    30,    50,    75,    100,   150,  200,
                                                     300,  500,   750,   1000,  1500,  2000,  3000, 5000,
                                                     7500, 10000, 15000, 20000, 30000, 40000, 75000};

namespace {

// Each pattern belongs to one branch of applySweepNumber or applyRouteChoice; a validated command
// that matches none of them is refused as outside the route.
constexpr ScpiHeaderNode kFreqStart[] = {{"VNA", 3}, {"FREQUENCY", 4}, {"START", 4}};
constexpr ScpiHeaderNode kFreqStop[] = {{"VNA", 3}, {"FREQUENCY", 4}, {"STOP", 4}};
constexpr ScpiHeaderNode kFreqCenter[] = {{"VNA", 3}, {"FREQUENCY", 4}, {"CENTER", 4}};
constexpr ScpiHeaderNode kFreqSpan[] = {{"VNA", 3}, {"FREQUENCY", 4}, {"SPAN", 4}};
constexpr ScpiHeaderNode kPowerStart[] = {{"VNA", 3}, {"POWER", 3}, {"START", 4}};
constexpr ScpiHeaderNode kPowerStop[] = {{"VNA", 3}, {"POWER", 3}, {"STOP", 4}};
constexpr ScpiHeaderNode kStimulusLevel[] = {{"VNA", 3}, {"STIMULUS", 4}, {"LVL", 3}};
constexpr ScpiHeaderNode kStimulusFrequency[] = {{"VNA", 3}, {"STIMULUS", 4}, {"FREQUENCY", 4}};
constexpr ScpiHeaderNode kPoints[] = {{"VNA", 3}, {"ACQUISITION", 3}, {"POINTS", 3}};
constexpr ScpiHeaderNode kIfbw[] = {{"VNA", 3}, {"ACQUISITION", 3}, {"IFBW", 4}};
constexpr ScpiHeaderNode kDwell[] = {{"VNA", 3}, {"ACQUISITION", 3}, {"DWELLTIME", 5}};
constexpr ScpiHeaderNode kSweep[] = {{"VNA", 3}, {"SWEEP", 3}};
constexpr ScpiHeaderNode kReferenceIn[] = {{"DEVICE", 3}, {"REFERENCE", 3}, {"IN", 2}};
constexpr ScpiHeaderNode kReferenceOut[] = {{"DEVICE", 3}, {"REFERENCE", 3}, {"OUT", 3}};
constexpr ScpiHeaderNode kPortExtension[] = {
    {"VNA", 3}, {"DEEMBEDDING", 5}, {"PORTEXTENSION", 7}, {"CONFIG", 4}};

// Two ports with seven fields each; the two constants have to change together.
constexpr int kPortExtensionFields = 14;
constexpr int kPortExtensionFieldsPerPort = 7;

ScpiCheckResult passed()
{
    return {true, QString()};
}

ScpiCheckResult failed(const char *message)
{
    return {false, QString::fromLatin1(message)};
}

// Any number, infinities included: the port-extension check reports those on its own.
bool parseNumber(const QByteArray &text, double *value)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    bool ok = false;
    const double parsed = trimmed.toDouble(&ok);
    if (!ok)
        return false;
    *value = parsed;
    return true;
}

bool parseFiniteNumber(const QByteArray &text, double *value)
{
    // Parsed into a local first, so that an infinity or NaN does not reach the caller's variable.
    double parsed = 0.0;
    if (!parseNumber(text, &parsed) || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool parseUnsigned32(const QByteArray &text, quint32 *value)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    // toULongLong alone would let a leading sign through; this loop refuses "+5" and "-1".
    for (const char c : trimmed) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    const quint64 parsed = trimmed.toULongLong(&ok, 10);
    // 4294967295 is the largest value accepted; 4294967296 is refused, where the cast would wrap
    // it to 0.
    if (!ok || parsed > 4294967295ULL)
        return false;
    *value = quint32(parsed);
    return true;
}

// Exact match without trimming or words such as TRUE, so the caller has to strip blanks first, as
// parsePortExtensionConfiguration does.
bool parseFlag(const QByteArray &text, bool *value)
{
    if (text == "0" || text == "1") {
        *value = text == "1";
        return true;
    }
    return false;
}

bool allFinite(std::initializer_list<double> values)
{
    for (const double v : values) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

// The callers pass the state from before the list, not the partly edited copy, which is what makes
// a refusal undo the earlier commands.
DeviceRouteResult routeFailure(const DeviceRouteState &state, DeviceRouteError kind, const QString &message)
{
    DeviceRouteResult result;
    result.errorKind = kind;
    result.message = message;
    result.state = state;
    return result;
}

DeviceRouteResult routeFailure(const DeviceRouteState &state, DeviceRouteError kind, const char *message)
{
    return routeFailure(state, kind, QString::fromLatin1(message));
}

// Which groups of settings the list has touched. Only these are checked at the end, so a command
// that sets the point count is not refused over a frequency range it left alone.
struct ChangeMarks
{
    bool frequency = false;
    bool power = false;
    bool level = false;
    bool stimulusFrequency = false;
    bool points = false;
    bool ifbw = false;
    bool dwell = false;
};

} // namespace

// Equal ends are allowed, so a range of zero span passes. Limits that are not finite or are the
// wrong way round count as unavailable and refuse every range.
ScpiCheckResult validateFrequencyRange(double start, double stop, double minimum, double maximum)
{
    // Has to come before the comparisons: they are all false for a NaN, which would then pass as
    // being within the limits.
    if (!std::isfinite(start) || !std::isfinite(stop))
        return failed("Frequency values must be finite.");
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || maximum < minimum)
        return failed("Device frequency limits are unavailable.");
    // One limit per end is enough, because the order check that follows puts start below the
    // maximum and stop above the minimum as well.
    if (start < minimum || stop > maximum)
        return failed("Frequency is outside the device limits.");
    if (start > stop)
        return failed("Start frequency must not exceed stop frequency.");
    return passed();
}

ScpiCheckResult validatePowerRange(double start, double stop, double minimum, double maximum)
{
    if (!std::isfinite(start) || !std::isfinite(stop))
        return failed("Power values must be finite.");
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || maximum < minimum)
        return failed("Device power limits are unavailable.");
    if (start < minimum || stop > maximum)
        return failed("Power is outside the device limits.");
    // Stricter than the frequency range: equal ends are refused, so -10 to -10 dBm fails while -10
    // to 0 dBm can pass.
    if (!(start < stop))
        return failed("Start power must be less than stop power.");
    return passed();
}

// The list of steps applies only when stepsOnly is 1; with any other value everything within the
// limits passes.
ScpiCheckResult validateIfbw(double value, double minimum, double maximum, quint32 stepsOnly)
{
    if (!std::isfinite(value))
        return failed("IFBW must be finite.");
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || maximum < minimum)
        return failed("Device IFBW limits are unavailable.");
    if (value < minimum || value > maximum)
        return failed("IFBW is outside the device limits.");
    if (stepsOnly == 1) {
        bool isStep = false;
        // Exact comparison works because the steps are whole numbers that a double holds exactly:
        // "1000" and "1e3" both match. 120 may lie within the limits but matches no step and is
        // refused.
        for (const double step : kDiscreteIfbwStepsHz)
            isStep = isStep || value == step;
        if (!isStep)
            return failed("The device does not support this IFBW value.");
    }
    return passed();
}

ScpiCheckResult validatePointCount(quint32 points, quint32 maximum)
{
    // A sweep needs two points here, so a maximum of 0 or 1 cannot be a usable limit and is
    // reported as unavailable.
    if (maximum < 2)
        return failed("Device point-count limit is unavailable.");
    if (points < 2 || points > maximum)
        return failed("Point count must be between 2 and the device maximum.");
    return passed();
}

// Zero is allowed. Without a known limit the maximum is ignored, and any finite value from 0 up
// passes.
ScpiCheckResult validateDwellTime(double value, double maximum, bool limitKnown)
{
    if (!std::isfinite(value))
        return failed("Dwell time must be finite.");
    if (value < 0.0)
        return failed("Dwell time is outside the device limits.");
    // A known limit that is itself not finite or negative refuses every value instead of being
    // skipped.
    if (limitKnown && (!std::isfinite(maximum) || maximum < 0.0 || maximum < value))
        return failed("Dwell time is outside the device limits.");
    return passed();
}

// Reports the first fault found, going through the ports in order. A port is checked even when its
// extension is switched off, so its fields have to hold usable numbers in that case too. The delay
// has to be finite but may be negative.
PortExtensionValidation
validatePortExtensionConfiguration(const std::array<PortExtensionPortSettings, 2> &ports)
{
    PortExtensionValidation result;
    for (const PortExtensionPortSettings &port : ports) {
        // The difference is tested on its own because two finite losses can lie too far apart for
        // a double: 1e308 minus -1e308 is infinite.
        if (!allFinite({port.delay, port.velocityFactor, port.dcLoss, port.referenceLoss,
                        port.referenceLoss - port.dcLoss, port.referenceFrequency})) {
            result.code = PortExtensionValidation::NotFinite;
            result.message = QStringLiteral("Port-extension values must be finite.");
            return result;
        }
        if (!(port.referenceFrequency > 0.0)) {
            result.code = PortExtensionValidation::OutOfRange;
            result.message = QStringLiteral("Port-extension reference frequency must be greater than 0.");
            return result;
        }
        // A factor of 0.66 passes, and so does exactly 1; 0 and 1.01 are refused.
        if (!(port.velocityFactor > 0.0) || port.velocityFactor > 1.0) {
            result.code = PortExtensionValidation::OutOfRange;
            result.message = QStringLiteral("Velocity factor must be greater than 0 and not exceed 1.");
            return result;
        }
    }
    result.ok = true;
    return result;
}

// Reduces the detailed result to ok and message; callers that need the code use the overload for
// the ports.
ScpiCheckResult validatePortExtensionConfiguration(const PortExtensionConfiguration &configuration)
{
    const PortExtensionValidation check = validatePortExtensionConfiguration(configuration.ports);
    return {check.ok, check.message};
}

// Reads seven fields for one port and then seven for the other: enabled, delay, velocity factor,
// loss enabled, DC loss, loss offset and reference frequency. *configuration must be a valid
// object on entry and is replaced only when every field has been read and the whole has passed its
// check.
ScpiCheckResult parsePortExtensionConfiguration(const QByteArray &arguments,
                                                PortExtensionConfiguration *configuration)
{
    // Empty fields count as well, so a comma after the last field makes 15 and is refused.
    const QList<QByteArray> fields = arguments.split(',');
    if (fields.size() != kPortExtensionFields)
        return failed("Port-extension configuration requires 14 fields.");

    PortExtensionConfiguration parsed = *configuration;
    for (int p = 0; p < 2; ++p) {
        // Field 4 of the second port is at index 1 * 7 + 4 = 11.
        const auto field = [&fields, p](int n) {
            return fields.at(p * kPortExtensionFieldsPerPort + n).trimmed();
        };
        PortExtensionPortSettings &port = parsed.ports[std::size_t(p)];
        double lossOffset = 0.0;
        if (!parseFlag(field(0), &port.enabled) || !parseNumber(field(1), &port.delay) ||
            !parseNumber(field(2), &port.velocityFactor) || !parseFlag(field(3), &port.lossEnabled) ||
            !parseNumber(field(4), &port.dcLoss) || !parseNumber(field(5), &lossOffset) ||
            !parseNumber(field(6), &port.referenceFrequency))
            return failed("Port-extension configuration contains an invalid field.");
        // The command carries the reference loss as an offset from the DC loss: 0.5 and 1.5 are
        // stored as 2.0. A sum that overflows to infinity is caught by the check after the loop.
        port.referenceLoss = port.dcLoss + lossOffset;
    }
    const ScpiCheckResult check = validatePortExtensionConfiguration(parsed);
    if (!check.ok)
        return check;
    *configuration = parsed;
    return passed();
}

namespace {

// One command that sets a number of the sweep; false when the header is not one of them. A value
// the command cannot carry leaves its failure in `failure`.
bool applySweepNumber(const ParsedScpiCommand &command, const DeviceRouteState &state, DeviceRouteState &next,
                      ChangeMarks &marks, std::optional<DeviceRouteResult> &failure)
{
    const QByteArray &header = command.header;
    const QByteArray &arguments = command.arguments;
    // Marks the group only after a good parse; a bad number leaves both the setting and its mark
    // as they were.
    const auto number = [&arguments](double *target, bool *mark) {
        if (!parseFiniteNumber(arguments, target))
            return false;
        *mark = true;
        return true;
    };
    // Returns true because the header was recognised, so the caller does not go on to
    // applyRouteChoice. The caller has to look at failure to learn that the value was bad.
    const auto invalid = [&state, &failure](const char *message) {
        failure = routeFailure(state, DeviceRouteError::InvalidParameter, message);
        return true;
    };

    // No limits are tested in these branches. Moving from 1-2 GHz to 3-4 GHz with START first puts
    // start above stop for a moment, and that must not be refused before STOP has arrived.
    if (matchScpiHeader(header, kFreqStart)) {
        if (!number(&next.startFrequencyHz, &marks.frequency))
            return invalid("FREQUENCY:START requires a finite number.");
    } else if (matchScpiHeader(header, kFreqStop)) {
        if (!number(&next.stopFrequencyHz, &marks.frequency))
            return invalid("FREQUENCY:STOP requires a finite number.");
    } else if (matchScpiHeader(header, kFreqCenter)) {
        double centre = 0.0;
        if (!parseFiniteNumber(arguments, &centre))
            return invalid("FREQUENCY:CENTER requires a finite number.");
        // Keeps the span as the earlier commands of the list left it, since it reads next and not
        // state: with 1 GHz to 3 GHz, a centre of 5 GHz gives 4 GHz to 6 GHz.
        const double half = (next.stopFrequencyHz - next.startFrequencyHz) * 0.5;
        next.startFrequencyHz = centre - half;
        next.stopFrequencyHz = centre + half;
        marks.frequency = true;
    } else if (matchScpiHeader(header, kFreqSpan)) {
        double span = 0.0;
        // A negative span would swap start and stop. A span of 0 is accepted and makes them equal.
        if (!parseFiniteNumber(arguments, &span) || span < 0.0)
            return invalid("FREQUENCY:SPAN requires a non-negative finite number.");
        // Keeps the centre: with 4 GHz to 6 GHz, a span of 1 GHz gives 4.5 GHz to 5.5 GHz. CENTER
        // and SPAN both rewrite the two ends, so their order relative to START and STOP matters.
        const double centre = (next.stopFrequencyHz + next.startFrequencyHz) * 0.5;
        next.startFrequencyHz = centre - span * 0.5;
        next.stopFrequencyHz = centre + span * 0.5;
        marks.frequency = true;
    } else if (matchScpiHeader(header, kPowerStart)) {
        if (!number(&next.startPowerDbm, &marks.power))
            return invalid("POWER:START requires a finite number.");
    } else if (matchScpiHeader(header, kPowerStop)) {
        if (!number(&next.stopPowerDbm, &marks.power))
            return invalid("POWER:STOP requires a finite number.");
    } else if (matchScpiHeader(header, kStimulusLevel)) {
        if (!number(&next.stimulusLevelDbm, &marks.level))
            return invalid("STIMULUS:LVL requires a finite number.");
    } else if (matchScpiHeader(header, kStimulusFrequency)) {
        if (!number(&next.stimulusFrequencyHz, &marks.stimulusFrequency))
            return invalid("STIMULUS:FREQUENCY requires a finite number.");
    } else if (matchScpiHeader(header, kPoints)) {
        if (!parseUnsigned32(arguments, &next.points))
            return invalid("ACQUISITION:POINTS requires an unsigned integer.");
        marks.points = true;
    } else if (matchScpiHeader(header, kIfbw)) {
        if (!number(&next.ifbwHz, &marks.ifbw))
            return invalid("ACQUISITION:IFBW requires a finite number.");
    } else if (matchScpiHeader(header, kDwell)) {
        if (!number(&next.dwellTimeS, &marks.dwell))
            return invalid("ACQUISITION:DWELLTIME requires a finite number.");
    } else {
        return false;
    }
    return true;
}

// The sweep mode, the references and the port extension; false when the header is none of them.
bool applyRouteChoice(const ParsedScpiCommand &command, const DeviceRouteState &state, DeviceRouteState &next,
                      std::optional<DeviceRouteResult> &failure)
{
    const QByteArray &header = command.header;
    const QByteArray &arguments = command.arguments;
    if (matchScpiHeader(header, kSweep)) {
        const QByteArray mode = arguments.trimmed().toUpper();
        // The numbers differ from ClientScpiState::sweepMode, where 1 is a frequency sweep and 2 a
        // power sweep, so the two must not be copied into each other. CW is refused on this route;
        // evaluateSweep in the client-owned commands takes it.
        if (mode == "FREQUENCY")
            next.sweepMode = 0;
        else if (mode == "POWER")
            next.sweepMode = 1;
        else
            failure = routeFailure(state, DeviceRouteError::UnsupportedValue,
                                   "SWEEP accepts only FREQUENCY or POWER on the validated device route.");
    } else if (matchScpiHeader(header, kReferenceIn)) {
        // The reference branches only check the word; next has no change to record from them.
        const QByteArray input = arguments.trimmed().toUpper();
        if (input != "INT" && input != "EXT")
            failure = routeFailure(state, DeviceRouteError::UnsupportedValue,
                                   "REFERENCE:IN accepts only INT or EXT in Lumetra.");
    } else if (matchScpiHeader(header, kReferenceOut)) {
        const QByteArray output = arguments.trimmed().toUpper();
        if (output != "OFF" && output != "0" && output != "10")
            failure = routeFailure(state, DeviceRouteError::UnsupportedValue,
                                   "REFERENCE:OUT accepts only OFF or 10 MHz in Lumetra.");
    } else if (matchScpiHeader(header, kPortExtension)) {
        // Starts from a default configuration, not from the one in state, so nothing of the
        // current port settings is mixed in. With two such commands in a list the last one wins.
        PortExtensionConfiguration requested;
        const ScpiCheckResult parsed = parsePortExtensionConfiguration(arguments, &requested);
        if (!parsed.ok) {
            failure = routeFailure(state, DeviceRouteError::InvalidParameter, parsed.message);
        } else {
            next.portExtension = requested;
            next.portExtensionRequested = true;
        }
    } else {
        return false;
    }
    return true;
}

// What the program changed, checked against the device's limits once all of it applied.
ScpiCheckResult checkChangedSettings(const DeviceRouteState &next, const ChangeMarks &marks)
{
    // The first failure is the one reported: each later check runs only while check.ok still
    // holds, so it cannot overwrite an earlier message.
    ScpiCheckResult check = passed();
    if (marks.frequency)
        check = validateFrequencyRange(next.startFrequencyHz, next.stopFrequencyHz, next.minFrequencyHz,
                                       next.maxFrequencyHz);
    if (check.ok && marks.power)
        check = validatePowerRange(next.startPowerDbm, next.stopPowerDbm, next.minPowerDbm, next.maxPowerDbm);
    // Written as "not within the limits" so that a NaN limit, for which both comparisons are
    // false, refuses the level.
    if (check.ok && marks.level &&
        !(std::isfinite(next.stimulusLevelDbm) && next.stimulusLevelDbm >= next.minPowerDbm &&
          next.stimulusLevelDbm <= next.maxPowerDbm))
        check = failed("STIMULUS:LVL is outside the device power limits.");
    if (check.ok && marks.stimulusFrequency &&
        !(std::isfinite(next.stimulusFrequencyHz) && next.stimulusFrequencyHz >= next.minFrequencyHz &&
          next.stimulusFrequencyHz <= next.maxFrequencyHz))
        check = failed("STIMULUS:FREQUENCY is outside the device frequency limits.");
    if (check.ok && marks.points)
        check = validatePointCount(next.points, next.maxPoints);
    if (check.ok && marks.ifbw)
        check = validateIfbw(next.ifbwHz, next.minIfbwHz, next.maxIfbwHz, next.ifbwStepsOnly);
    if (check.ok && marks.dwell)
        check = validateDwellTime(next.dwellTimeS, next.maxDwellTimeS, next.dwellLimitKnown);
    return check;
}

} // namespace

DeviceRouteResult validateDeviceRouteCommands(const QList<ParsedScpiCommand> &commands,
                                              const DeviceRouteState &state)
{
    if (commands.isEmpty())
        return routeFailure(state, DeviceRouteError::OutsideRoute,
                            "No validated device command was provided.");

    // The commands edit this copy only; state stays as it was for the failure results.
    DeviceRouteState next = state;
    ChangeMarks marks;
    for (const ParsedScpiCommand &command : commands) {
        // One query or command of another kind refuses the whole list, wherever it stands.
        if (command.isQuery || command.kind != ScpiCommandKind::ValidatedDeviceCommand)
            return routeFailure(state, DeviceRouteError::OutsideRoute,
                                "Program contains a command outside the validated device route.");
        std::optional<DeviceRouteResult> failure;
        // applyRouteChoice is tried only when applySweepNumber did not know the header. If both
        // return false, the parser let a command through that has no branch here.
        if (!applySweepNumber(command, state, next, marks, failure) &&
            !applyRouteChoice(command, state, next, failure))
            return routeFailure(state, DeviceRouteError::OutsideRoute,
                                "Validated device command is not implemented.");
        // Tested after the header checks, because a bad value still counts as a recognised
        // command.
        if (failure)
            return *failure;
    }

    // Runs once after the loop, so the limits apply to the final combination and not to the steps
    // on the way.
    const ScpiCheckResult check = checkChangedSettings(next, marks);
    if (!check.ok)
        return routeFailure(state, DeviceRouteError::InvalidParameter, check.message);

    DeviceRouteResult result;
    result.ok = true;
    result.state = next;
    return result;
}
