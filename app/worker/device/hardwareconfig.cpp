// The "hardware" object of a saved project: the requested sweep and the run controls.
#include "device/vnaasyncconfigurator.h"
#include "scpiforward/clientownedcommands.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {

using Vac = VnaAsyncConfigurator;

// Where the instrument has not told us its limits yet, these still keep nonsense out.
constexpr quint32 kFallbackMaxPoints = 100001;

// A copy of the device limits, taken under stateMutex so that all the checks run later without
// holding the lock. The zero bounds are placeholders: unless known is set they are not used,
// because lower() swaps in open bounds instead. The dwell limit has a flag of its own since it can
// be known or unknown apart from the rest.
struct Limits
{
    bool known = false;
    double minFrequency = 0.0;
    double maxFrequency = 0.0;
    double minPower = 0.0;
    double maxPower = 0.0;
    double minIfbw = 0.0;
    double maxIfbw = 0.0;
    // Stays at the fallback until the device limits are known, so the point count has a finite
    // ceiling even before the first connection.
    quint32 maxPoints = kFallbackMaxPoints;
    bool dwellKnown = false;
    double maxDwell = 0.0;
};

// The names come out in SParamOrder, whatever order the user chose them in. An empty mask gives an
// empty array, which readSParams turns back into 0 and checkedMask then replaces with S11.
QJsonArray sParamNames(quint8 mask)
{
    QJsonArray names;
    for (const Vac::SParam sparam : Vac::SParamOrder) {
        if (mask & quint8(sparam))
            names.append(QString::fromLatin1(Vac::sParamText(sparam)));
    }
    return names;
}

// A missing key or a value that is not an array means S11, without a warning. An array that holds
// no known name gives 0 instead, and checkedMask relies on that difference to report it. Unknown
// names are skipped, and duplicates do no harm because the bits are ORed.
quint8 readSParams(const QJsonObject &object)
{
    const QJsonValue value = object.value(QStringLiteral("sParams"));
    if (!value.isArray())
        return quint8(Vac::SParam::S11);
    quint8 mask = 0;
    for (const QJsonValue element : value.toArray()) {
        // Upper-casing makes "s21" and "S21" compare the same. An element that is not a string,
        // such as the number 21, turns into text that matches no name or into an empty string.
        const QString name = element.toVariant().toString().toUpper();
        for (const Vac::SParam sparam : Vac::SParamOrder) {
            if (name == QLatin1String(Vac::sParamText(sparam)))
                mask |= quint8(sparam);
        }
    }
    return mask;
}

// Falls back silently on a missing key or a wrong type. A number stored as text, such as "1000",
// counts as a wrong type and is not converted.
double readNumber(const QJsonObject &object, const char *key, double fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : fallback;
}

// A whole number in the signed 32-bit range, else the key's default.
qint64 readInteger(const QJsonObject &object, const char *key, qint64 fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range test has to come before the cast below, because converting a double that does not
    // fit the integer type is undefined behaviour. A fraction such as 301.5 fails the floor
    // comparison and gives the fallback instead of being rounded.
    if (!std::isfinite(number) || std::floor(number) != number ||
        number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        return fallback;
    return qint64(number);
}

// Only writes the warning. Putting the default in place is left to the caller.
void refuse(const char *key, double value)
{
    qWarning().noquote() << QStringLiteral(
                                "deserializeHardwareConfig: %1 %2 is outside the instrument's limits; "
                                "using the default")
                                .arg(QLatin1String(key))
                                .arg(value);
}

// A stored value the instrument cannot take must not reach the apply job: it falls back to the
// default of its key.
double checkedNumber(const QJsonObject &object, const char *key, double fallback, double minimum,
                     double maximum)
{
    const double value = readNumber(object, key, fallback);
    // The finiteness test is needed even with both comparisons: while the limits are unknown the
    // maximum is infinity, and an infinite value would pass value <= maximum.
    if (std::isfinite(value) && value >= minimum && value <= maximum)
        return value;
    refuse(key, value);
    return fallback;
}

// The comparison is done in signed 64 bits, so a stored -1 stays below the minimum and is refused.
// Converted to quint32 first, it would become 4294967295.
quint32 checkedCount(const QJsonObject &object, const char *key, quint32 fallback, quint32 minimum,
                     quint32 maximum)
{
    const qint64 value = readInteger(object, key, fallback);
    if (value >= qint64(minimum) && value <= qint64(maximum))
        return quint32(value);
    refuse(key, double(value));
    return fallback;
}

quint8 checkedMask(const QJsonObject &object)
{
    const quint8 mask = readSParams(object);
    if (mask != 0)
        return mask;
    refuse("sParams", 0);
    return quint8(Vac::SParam::S11);
}

// Serves upper bounds as well as lower ones, despite the name: it gives the instrument's bound
// when the limits are known, else the open bound passed as fallback.
double lower(const Limits &limits, double value, double fallback)
{
    return limits.known ? value : fallback;
}

} // namespace

// Saves what was requested, which is not necessarily what the instrument has applied. The lock is
// held to the end, so the run flags, the mode and the profile belong to the same moment.
QJsonObject VnaAsyncConfigurator::serializeHardwareConfig() const
{
    QJsonObject object;
    std::scoped_lock lock(stateMutex);
    object.insert(QStringLiteral("sweepRunning"), runRequested);
    object.insert(QStringLiteral("singleSweepEnabled"), singleSweepMode);
    if (requestedMode == Mode::FreqSweep) {
        const FreqSweepProfile &p = requestedFreqProfile;
        object.insert(QStringLiteral("mode"), QStringLiteral("FreqSweep"));
        object.insert(QStringLiteral("startFreq"), p.startFreq);
        object.insert(QStringLiteral("stopFreq"), p.stopFreq);
        object.insert(QStringLiteral("points"), qint64(p.points));
        object.insert(QStringLiteral("sweepType"), p.sweepType == SweepType::Logarithmic
                                                       ? QStringLiteral("Logarithmic")
                                                       : QStringLiteral("Linear"));
        // The same power goes out under two keys. The reader takes "power" when it is present and
        // looks at "powerLevel" otherwise.
        object.insert(QStringLiteral("power"), p.powerLevel);
        object.insert(QStringLiteral("powerLevel"), p.powerLevel);
        object.insert(QStringLiteral("ifbw"), p.ifbw);
        object.insert(QStringLiteral("dwellTime"), p.dwellTime);
        object.insert(QStringLiteral("average"), qint64(p.average));
        // Centre, span and step are derived values for other readers of the object; the loader
        // rebuilds a frequency sweep from start, stop and points alone. For 10 MHz to 100 MHz with
        // 301 points they are 55 MHz, 90 MHz and 90 MHz / 300 = 300 kHz.
        object.insert(QStringLiteral("centerFreq"), (p.startFreq + p.stopFreq) * 0.5);
        object.insert(QStringLiteral("spanFreq"), p.stopFreq - p.startFreq);
        // A single point has no step, so the key is left out. The test also keeps the division
        // away from zero.
        if (p.points > 1)
            object.insert(QStringLiteral("stepFreq"), (p.stopFreq - p.startFreq) / double(p.points - 1));
        object.insert(QStringLiteral("sParams"), sParamNames(p.sParams));
    } else if (requestedMode == Mode::PowerSweep) {
        const PowerSweepProfile &p = requestedPowerProfile;
        object.insert(QStringLiteral("mode"), QStringLiteral("PowerSweep"));
        // Here centerFreq is the fixed frequency of the sweep and is read back on load, unlike in
        // a frequency sweep, where it is derived.
        object.insert(QStringLiteral("centerFreq"), p.cwFreq);
        object.insert(QStringLiteral("startPower"), p.startPower);
        object.insert(QStringLiteral("stopPower"), p.stopPower);
        object.insert(QStringLiteral("points"), qint64(p.points));
        object.insert(QStringLiteral("ifbw"), p.ifbw);
        object.insert(QStringLiteral("dwellTime"), p.dwellTime);
        object.insert(QStringLiteral("average"), qint64(p.average));
        if (p.points > 1)
            object.insert(QStringLiteral("stepPower"), (p.stopPower - p.startPower) / double(p.points - 1));
        object.insert(QStringLiteral("sParams"), sParamNames(p.sParams));
    } else {
        // The loader refuses this mode, so an object saved with no sweep requested restores
        // nothing, run flags included.
        object.insert(QStringLiteral("mode"), QStringLiteral("None"));
    }
    return object;
}

// Checks every value against a snapshot of the limits, hands a complete profile to the setter and
// then commits the run controls. A single bad value is replaced by its default and does not fail
// the load. False means an empty object, an unknown mode or a setter that did not take the
// profile.
bool VnaAsyncConfigurator::deserializeHardwareConfig(const QJsonObject &hardware)
{
    if (hardware.isEmpty()) {
        qWarning().noquote() << "deserializeHardwareConfig: empty JSON object";
        return false;
    }
    const QJsonValue modeValue = hardware.value(QStringLiteral("mode"));
    const QString mode = modeValue.isString() ? modeValue.toString() : QString();
    if (mode != QLatin1String("FreqSweep") && mode != QLatin1String("PowerSweep")) {
        qWarning().noquote() << "deserializeHardwareConfig: unknown mode" << mode;
        return false;
    }

    bool run = false;
    bool single = false;
    Limits limits;
    quint64 revisionBefore = 0;
    {
        std::scoped_lock lock(stateMutex);
        // The present run controls are the starting values, so a key missing from the object
        // leaves its control unchanged. A key that is present but not a boolean reads as false.
        run = runRequested;
        single = singleSweepMode;
        limits.known = deviceLimits.max_frequency_hz > 0.0 && deviceLimits.max_points > 0;
        limits.minFrequency = deviceLimits.min_frequency_hz;
        limits.maxFrequency = deviceLimits.max_frequency_hz;
        limits.minPower = deviceLimits.min_power_dbm;
        limits.maxPower = deviceLimits.max_power_dbm;
        limits.minIfbw = deviceLimits.min_ifbw_hz;
        limits.maxIfbw = deviceLimits.max_ifbw_hz;
        if (limits.known)
            limits.maxPoints = deviceLimits.max_points;
        limits.dwellKnown = maxDwellKnown;
        limits.maxDwell = maxDwellSeconds;
        // Remembered so that the end of the function can tell whether the setter accepted the
        // profile.
        revisionBefore = requestedProfileRevision;
    }
    if (hardware.contains(QStringLiteral("sweepRunning")))
        run = hardware.value(QStringLiteral("sweepRunning")).toBool(false);
    if (hardware.contains(QStringLiteral("singleSweepEnabled")))
        single = hardware.value(QStringLiteral("singleSweepEnabled")).toBool(false);

    const double inf = std::numeric_limits<double>::infinity();
    const double minF = lower(limits, limits.minFrequency, 0.0);
    const double maxF = lower(limits, limits.maxFrequency, inf);
    const double minP = lower(limits, limits.minPower, -inf);
    const double maxP = lower(limits, limits.maxPower, inf);
    // With unknown limits the lower bound is the smallest positive normal double, not zero, so a
    // zero or negative bandwidth is still refused.
    const double minIf = lower(limits, limits.minIfbw, std::numeric_limits<double>::min());
    const double maxIf = lower(limits, limits.maxIfbw, inf);
    const double maxDwell = limits.dwellKnown ? limits.maxDwell : inf;

    if (mode == QLatin1String("FreqSweep")) {
        FreqSweepProfile profile;
        profile.startFreq = checkedNumber(hardware, "startFreq", 10e6, minF, maxF);
        profile.stopFreq = checkedNumber(hardware, "stopFreq", 100e6, minF, maxF);
        // Each frequency passed its own range check, but the pair is reversed. The stop is kept
        // and the start moves to 10 MHz or to the stop, whichever is lower: 200 MHz to 50 MHz
        // becomes 10 MHz to 50 MHz, and 200 MHz to 5 MHz becomes 5 MHz to 5 MHz.
        if (profile.startFreq > profile.stopFreq) {
            refuse("startFreq", profile.startFreq);
            profile.startFreq = std::min(10e6, profile.stopFreq);
        }
        profile.points = checkedCount(hardware, "points", 301, 1, limits.maxPoints);
        const QJsonValue type = hardware.value(QStringLiteral("sweepType"));
        // The match is exact and case-sensitive. Anything else, a missing key included, loads as
        // linear without a warning.
        profile.sweepType = type.isString() && type.toString() == QLatin1String("Logarithmic")
                                ? SweepType::Logarithmic
                                : SweepType::Linear;
        // The key is chosen by presence, not by validity: a bad "power" leads to the default 0.0
        // and does not fall through to "powerLevel".
        const char *powerKey = hardware.contains(QStringLiteral("power")) ? "power" : "powerLevel";
        profile.powerLevel = checkedNumber(hardware, powerKey, 0.0, minP, maxP);
        profile.ifbw = checkedNumber(hardware, "ifbw", 1000.0, minIf, maxIf);
        profile.dwellTime = checkedNumber(hardware, "dwellTime", 0.0, 0.0, maxDwell);
        profile.average = checkedCount(hardware, "average", 1, 1, 99);
        profile.sParams = checkedMask(hardware);
        setFrequencySweep(profile, 0, FrequencyEdit::Stop);
    } else {
        PowerSweepProfile profile;
        profile.cwFreq = checkedNumber(hardware, "centerFreq", 100e6, minF, maxF);
        // Start and stop power are each checked against the limits but not against each other, so
        // a descending sweep passes through as stored.
        profile.startPower = checkedNumber(hardware, "startPower", -30.0, minP, maxP);
        profile.stopPower = checkedNumber(hardware, "stopPower", 0.0, minP, maxP);
        profile.points = checkedCount(hardware, "points", 301, 1, limits.maxPoints);
        profile.ifbw = checkedNumber(hardware, "ifbw", 1000.0, minIf, maxIf);
        profile.dwellTime = checkedNumber(hardware, "dwellTime", 0.0, 0.0, maxDwell);
        profile.average = checkedCount(hardware, "average", 1, 1, 99);
        profile.sParams = checkedMask(hardware);
        setPowerSweep(profile, 0);
    }

    {
        std::scoped_lock lock(stateMutex);
        // The setter refuses while a calibration or another exclusive operation runs; the run
        // controls then stay as they are too.
        if (requestedProfileRevision == revisionBefore)
            return false;
        // The flags, the control revision and the apply request change under one lock, so whoever
        // reads them under stateMutex does not find new flags with an old revision.
        runRequested = run;
        singleSweepMode = single;
        ++controlRevision;
        requestApplyProfile();
    }
    // Called after the lock is released, so that a woken worker which wants stateMutex need not
    // wait for this thread.
    wakeWorker();
    return true;
}
