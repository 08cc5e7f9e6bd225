/*
 * Reads one INI group into an RfuDeviceProfile and refuses it unless the safety rules hold.
 * loadDeviceProfile checks that the file opens, forces QSettings to parse it, runs the typed
 * readers over tables of key and field, and passes the result to validateDeviceProfile. The typed
 * readers build on readProfileText, and a failure travels up as false with its text stored through
 * the optional error pointer. Processing stops at the first failure, so one message is reported at
 * a time.
 */
#include "rfudeviceprofile.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <cmath>

namespace {

// Returns false so that a caller can store the message and leave in one statement; error may be
// null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Function-local statics: compiled once, thread-safe initialisation.
const QRegularExpression &integerSyntax()
{
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    return re;
}

const QRegularExpression &decimalSyntax()
{
    // Accepts 5, 5., .5 and -1.2e3; refuses a lone dot, nan and inf.
    static const QRegularExpression re(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    return re;
}

bool inRange(long long v, long long lo, long long hi)
{
    return v >= lo && v <= hi;
}

} // namespace

// QSettings reports no error for a file that does not exist, so the file is opened here first.
bool checkProfileFileReadable(const QString &path, QString *error)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Cannot read thermal configuration: %1").arg(path));
    return true;
}

bool checkProfileSettingsStatus(QSettings &settings, QString *error)
{
    (void)settings.allKeys(); // forces the parse, so the status is meaningful
    if (settings.status() != QSettings::NoError)
        return fail(error, QStringLiteral("Malformed or inaccessible thermal configuration"));
    return true;
}

// Leaves value untouched when an optional key is absent and still returns true. A key that is
// present but blank fails even when optional.
bool readProfileText(QSettings &settings, const QString &key, QString *value, bool required, QString *error)
{
    if (!settings.contains(key)) {
        if (required)
            return fail(error, QStringLiteral("Missing configuration field: %1").arg(key));
        return true;
    }
    const QVariant raw = settings.value(key);
    // An unquoted comma makes QSettings return a string list, so a value such as a,b fails here
    // unless it is quoted.
    if (raw.userType() != QMetaType::QString)
        return fail(error, QStringLiteral("Expected a scalar text value: %1").arg(key));
    const QString text = raw.toString().trimmed();
    if (text.isEmpty())
        return fail(error, QStringLiteral("Empty configuration field: %1").arg(key));
    if (value)
        *value = text;
    return true;
}

bool readProfileBool(QSettings &settings, const QString &key, bool *value, QString *error)
{
    QString text;
    if (!readProfileText(settings, key, &text, true, error))
        return false;
    // Matching is exact: True, 1 and yes are refused.
    if (text == QLatin1String("true")) {
        if (value)
            *value = true;
        return true;
    }
    if (text == QLatin1String("false")) {
        if (value)
            *value = false;
        return true;
    }
    return fail(error, QStringLiteral("Expected true or false: %1").arg(key));
}

bool readProfileInteger(QSettings &settings, const QString &key, int *value, bool required, QString *error)
{
    QString text;
    if (!readProfileText(settings, key, &text, required, error))
        return false;
    // A stored value is never empty, so a null string can only mean the key was absent.
    if (text.isNull())
        return true; // optional and absent: the default stays
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    // 3000000000 converts to a 64-bit integer but exceeds int, so the range test refuses it
    // instead of letting the cast change it.
    if (!integerSyntax().match(text).hasMatch() || !ok ||
        !inRange(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
        return fail(error, QStringLiteral("Expected a bounded integer: %1").arg(key));
    if (value)
        *value = static_cast<int>(v);
    return true;
}

bool readProfileDecimal(QSettings &settings, const QString &key, double *value, QString *error)
{
    QString text;
    if (!readProfileText(settings, key, &text, true, error))
        return false;
    bool ok = false;
    // The C locale keeps the dot as decimal separator whatever the system language. 1e400 fits the
    // syntax but not a double, so it fails the checks below.
    const double v = QLocale::c().toDouble(text, &ok);
    if (!decimalSyntax().match(text).hasMatch() || !ok || !std::isfinite(v))
        return fail(error, QStringLiteral("Expected a finite decimal number: %1").arg(key));
    if (value)
        *value = v;
    return true;
}

// The output is reset to an unconfirmed default before any reading, and is filled only from a
// fully validated local copy. After a failure it therefore holds a profile that
// validateDeviceProfile refuses.
bool loadDeviceProfile(const QString &path, RfuDeviceProfile *profile, QString *error)
{
    if (!profile)
        return fail(error, QStringLiteral("Null device profile output"));
    *profile = RfuDeviceProfile();
    if (!checkProfileFileReadable(path, error))
        return false;

    QSettings settings(path, QSettings::IniFormat);
    settings.setFallbacksEnabled(false);
    settings.setIniCodec("UTF-8");
    settings.beginGroup(QStringLiteral("RfuDeviceProfile"));
    if (!checkProfileSettingsStatus(settings, error))
        return false;

    RfuDeviceProfile p;
    // The tables hold pointers into the local p, so a later failure never leaves half a profile
    // with the caller.
    const struct
    {
        const char *key;
        bool *field;
    } bools[] = {
        {"Validated", &p.Validated},
        {"SampleFreshnessVerified", &p.SampleFreshnessVerified},
        {"ExclusiveControlConfirmed", &p.ExclusiveControlConfirmed},
    };
    for (const auto &b : bools)
        if (!readProfileBool(settings, QLatin1String(b.key), b.field, error))
            return false;

    const struct
    {
        const char *key;
        QString *field;
    } texts[] = {
        {"DeviceSerial", &p.DeviceSerial},
        {"BackendProgram", &p.BackendProgram},
        {"RpmReadPattern", &p.RpmReadPattern},
    };
    for (const auto &t : texts)
        if (!readProfileText(settings, QLatin1String(t.key), t.field, true, error))
            return false;
    // The serial is compared byte for byte with the client's, so keep it as written.
    p.DeviceSerial = settings.value(QStringLiteral("DeviceSerial")).toString();

    // An optional field that is absent keeps the default from the struct, yet it still goes
    // through validation with the rest.
    const struct
    {
        const char *key;
        int *field;
        bool required;
    } integers[] = {
        {"MinimumRpm", &p.MinimumRpm, true},
        {"MaximumRpm", &p.MaximumRpm, true},
        {"SpinUpRpm", &p.SpinUpRpm, true},
        {"RpmStep", &p.RpmStep, true},
        {"RpmTolerance", &p.RpmTolerance, true},
        {"SpinUpMs", &p.SpinUpMs, true},
        {"SettlingMs", &p.SettlingMs, true},
        {"MaximumOffMs", &p.MaximumOffMs, true},
        {"CommandTimeoutMs", &p.CommandTimeoutMs, false},
        {"MaximumSampleAgeMs", &p.MaximumSampleAgeMs, false},
        {"LeaseMs", &p.LeaseMs, false},
        {"MaximumFeedbackAgeMs", &p.MaximumFeedbackAgeMs, false},
        {"StableHoldMs", &p.StableHoldMs, true},
    };
    for (const auto &i : integers)
        if (!readProfileInteger(settings, QLatin1String(i.key), i.field, i.required, error))
            return false;

    const struct
    {
        const char *key;
        double *field;
    } decimals[] = {
        {"MinimumTargetC", &p.MinimumTargetC},
        {"MaximumTargetC", &p.MaximumTargetC},
        {"SensorMinimumC", &p.SensorMinimumC},
        {"MaximumTemperatureC", &p.MaximumTemperatureC},
        {"RecoveryTemperatureC", &p.RecoveryTemperatureC},
        {"LeadC", &p.LeadC},
        {"LeadSeconds", &p.LeadSeconds},
        {"FilterSeconds", &p.FilterSeconds},
        {"Kp", &p.Kp},
        {"Ki", &p.Ki},
        {"SlewPerSecond", &p.SlewPerSecond},
        {"StableBandC", &p.StableBandC},
        {"StableSlopeCPerSecond", &p.StableSlopeCPerSecond},
    };
    for (const auto &d : decimals)
        if (!readProfileDecimal(settings, QLatin1String(d.key), d.field, error))
            return false;

    if (!validateDeviceProfile(p, error))
        return false;
    *profile = p;
    return true;
}

// Checks run from confirmations and identity to number ranges and then to relations between
// fields; the later arithmetic relies on the earlier bounds.
bool validateDeviceProfile(const RfuDeviceProfile &p, QString *error)
{
    if (!p.Validated || !p.SampleFreshnessVerified || !p.ExclusiveControlConfirmed)
        return fail(error,
                    QStringLiteral(
                        "Device validation, sample freshness and exclusive control must all be confirmed"));

    // A serial with outer blanks is refused, not trimmed, because it has to match the client's
    // exactly.
    if (p.DeviceSerial.isEmpty() || p.DeviceSerial.trimmed() != p.DeviceSerial ||
        p.BackendProgram.trimmed().isEmpty() || p.RpmReadPattern.trimmed().isEmpty())
        return fail(error,
                    QStringLiteral("Device identity and backend fields must be explicitly configured"));

    // Anchoring makes the pattern cover the whole text and adds no capture of its own.
    // rpm=([0-9]+) passes, while ([0-9]*) is refused because it matches empty text.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(p.RpmReadPattern));
    if (!pattern.isValid() || pattern.captureCount() != 1 || pattern.match(QString()).hasMatch())
        return fail(error,
                    QStringLiteral("RpmReadPattern must have one capture and must not match empty input"));

    const double decimals[] = {p.MinimumTargetC,
                               p.MaximumTargetC,
                               p.SensorMinimumC,
                               p.MaximumTemperatureC,
                               p.RecoveryTemperatureC,
                               p.LeadC,
                               p.LeadSeconds,
                               p.FilterSeconds,
                               p.Kp,
                               p.Ki,
                               p.SlewPerSecond,
                               p.StableBandC,
                               p.StableSlopeCPerSecond};
    // A field left at its NaN default stops here.
    for (double d : decimals)
        if (!std::isfinite(d) || std::fabs(d) > 1000000.0)
            return fail(
                error,
                QStringLiteral("Device numeric fields must be finite and within the arithmetic envelope"));

    // Written as a negated conjunction, so a NaN would fail as well. For example, sensor minimum
    // 0, targets 30 to 45, lead 5, band 0.5, recovery 50 and maximum 60 pass, since 0 < 25 and
    // 45.5 < 50 < 60. With recovery at 45.5 the strict comparison fails.
    if (!(p.SensorMinimumC >= -273.15 && p.SensorMinimumC < p.MinimumTargetC &&
          p.MinimumTargetC <= p.MaximumTargetC && p.StableBandC > 0 &&
          p.MaximumTargetC + p.StableBandC < p.RecoveryTemperatureC &&
          p.RecoveryTemperatureC < p.MaximumTemperatureC && p.LeadC > 0 &&
          p.SensorMinimumC < p.MinimumTargetC - p.LeadC))
        return fail(error, QStringLiteral("Invalid temperature range, recovery margin or lead margin"));

    // Tolerance stays below the lowest speed so that a stopped fan cannot confirm a running one:
    // with a minimum of 800 and a tolerance of 799, a reading of 0 is still 800 away. The three
    // speeds are multiples of the step because control requests are held to that same grid. The
    // step is tested as positive before it is used as a divisor.
    if (!(p.MinimumRpm > 0 && p.MinimumRpm <= p.MaximumRpm && p.MaximumRpm <= 10000000 &&
          p.MinimumRpm <= p.SpinUpRpm && p.SpinUpRpm <= p.MaximumRpm && p.RpmStep > 0 &&
          p.RpmStep <= p.MinimumRpm && p.RpmTolerance >= 0 && p.RpmTolerance < p.MinimumRpm &&
          p.MinimumRpm % p.RpmStep == 0 && p.MaximumRpm % p.RpmStep == 0 && p.SpinUpRpm % p.RpmStep == 0))
        return fail(error, QStringLiteral("Invalid RPM bounds, step, tolerance or spin-up speed"));

    const int timeouts[] = {p.SpinUpMs,           p.SettlingMs, p.MaximumOffMs,         p.CommandTimeoutMs,
                            p.MaximumSampleAgeMs, p.LeaseMs,    p.MaximumFeedbackAgeMs, p.StableHoldMs};
    for (int t : timeouts)
        if (t < 1 || t > 86400000)
            return fail(error, QStringLiteral("Thermal timeouts must be positive and at most one day"));

    // These caps are tighter than the one-day limit, which remains the only fixed upper bound for
    // MaximumOffMs and StableHoldMs.
    if (p.CommandTimeoutMs > 60000 || p.MaximumSampleAgeMs > 60000 || p.LeaseMs > 60000 ||
        p.MaximumFeedbackAgeMs > 60000 || p.SpinUpMs > 600000 || p.SettlingMs > 600000)
        return fail(error, QStringLiteral("Safety freshness/lease deadlines exceed one minute or "
                                          "fan settling exceeds ten minutes"));

    // Bounded above by rule 8, so the sums cannot overflow.
    if (!(p.CommandTimeoutMs < p.LeaseMs && p.MaximumFeedbackAgeMs <= p.LeaseMs &&
          p.CommandTimeoutMs + p.SpinUpMs <= p.SettlingMs && p.MaximumSampleAgeMs <= p.MaximumOffMs &&
          p.SpinUpMs / 1000.0 <= p.LeadSeconds && p.FilterSeconds > 0 && p.Kp > 0 && p.Ki >= 0 &&
          p.SlewPerSecond > 0 && p.StableSlopeCPerSecond > 0))
        return fail(error, QStringLiteral("Unsafe timeout ordering or invalid control coefficients"));
    return true;
}

bool validateTargetTemperature(double targetTemperatureC, const RfuDeviceProfile &profile, QString *error)
{
    // An unvalidated profile can hold NaN limits; both range comparisons would then be false and
    // any finite target would pass.
    if (!validateDeviceProfile(profile, error))
        return false;
    // Both ends of the range are allowed. NaN needs its own test because it compares false with
    // either limit.
    if (!std::isfinite(targetTemperatureC) || targetTemperatureC < profile.MinimumTargetC ||
        targetTemperatureC > profile.MaximumTargetC)
        return fail(error, QStringLiteral("TargetTemperatureC is outside the validated device range"));
    return true;
}
