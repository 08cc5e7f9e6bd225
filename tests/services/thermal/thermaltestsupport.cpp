/*
 * Holds the list of thermal test runners and builds the device profile files the thermal tests
 * load. A test takes the valid field map, may replace single values, and writes it out as an INI
 * section.
 */
#include "thermaltestsupport.h"

#include <QFile>
#include <QtTest>

std::vector<ThermalTestRunner> &thermalTestRunners()
{
    // Created on first use, because test files register from static initialisers and the order of
    // those between source files is not defined.
    static std::vector<ThermalTestRunner> runners;
    return runners;
}

namespace ThermalTest {

// The values have to agree with each other, for example minimum 1000, spin-up 2000 and maximum
// 5000 RPM. Expected results in the tests rely on them, so changing one here can change those too.
QMap<QString, QString> profileFields(const QString &serial)
{
    return {
        {"Validated", "true"},
        {"SampleFreshnessVerified", "true"},
        {"ExclusiveControlConfirmed", "true"},
        {"DeviceSerial", serial},
        {"BackendProgram", TORVIK_PATH},
        {"RpmReadPattern", "fan rpm: ([0-9]+)"},
        {"MinimumRpm", "1000"},
        {"MaximumRpm", "5000"},
        {"SpinUpRpm", "2000"},
        {"RpmStep", "100"},
        {"RpmTolerance", "50"},
        {"SpinUpMs", "1000"},
        {"SettlingMs", "5000"},
        {"MaximumOffMs", "20000"},
        {"CommandTimeoutMs", "1000"},
        {"MaximumSampleAgeMs", "6000"},
        {"LeaseMs", "3000"},
        {"MaximumFeedbackAgeMs", "3000"},
        {"StableHoldMs", "3000"},
        {"MinimumTargetC", "30"},
        {"MaximumTargetC", "50"},
        {"SensorMinimumC", "-20"},
        {"MaximumTemperatureC", "80"},
        {"RecoveryTemperatureC", "60"},
        {"LeadC", "5"},
        {"LeadSeconds", "10"},
        {"FilterSeconds", "10"},
        {"Kp", "0.05"},
        {"Ki", "0.01"},
        {"SlewPerSecond", "0.1"},
        {"StableBandC", "0.5"},
        {"StableSlopeCPerSecond", "0.05"},
    };
}

// Replaces any existing file. The flush reports a failed write to the caller.
bool writeProfile(const QString &path, const QMap<QString, QString> &fields)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("[RfuDeviceProfile]\n");
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        file.write((it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8());
    return file.flush();
}

} // namespace ThermalTest
