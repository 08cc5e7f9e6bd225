/*
 * Holds the device limits as a plain record and declares the functions that load and check it. The
 * defaults alone never pass validation, so a record must be filled before use. The error pointer
 * may be null throughout; on failure the functions return false and, if it is set, store one
 * message.
 */
#pragma once

#include <QString>
#include <limits>

class QSettings;

// The device's confirmed safety limits. Almost nothing has a default: a profile must state them.
struct RfuDeviceProfile
{
    bool Validated = false;
    bool SampleFreshnessVerified = false;
    bool ExclusiveControlConfirmed = false;

    QString DeviceSerial;
    QString BackendProgram;
    QString RpmReadPattern;

    // NaN marks a limit that was never supplied; validation refuses it.
    double MinimumTargetC = std::numeric_limits<double>::quiet_NaN();
    double MaximumTargetC = std::numeric_limits<double>::quiet_NaN();
    double SensorMinimumC = std::numeric_limits<double>::quiet_NaN();
    double MaximumTemperatureC = std::numeric_limits<double>::quiet_NaN();
    double RecoveryTemperatureC = std::numeric_limits<double>::quiet_NaN();

    int MinimumRpm = 0;
    int MaximumRpm = 0;
    int SpinUpRpm = 0;
    int RpmStep = 0;
    // Zero is allowed here and means that a reading must equal the request.
    int RpmTolerance = 0;
    int SpinUpMs = 0;
    int SettlingMs = 0;
    int MaximumOffMs = 0;
    // These four may be absent from the file. With the values given here, the command timeout is
    // below the lease and the feedback age equals it, which is allowed; MaximumOffMs must then be
    // at least 6000, and SettlingMs at least SpinUpMs plus 1000.
    int CommandTimeoutMs = 1000;
    int MaximumSampleAgeMs = 6000;
    int LeaseMs = 3000;
    int MaximumFeedbackAgeMs = 3000;

    double LeadC = std::numeric_limits<double>::quiet_NaN();
    // In seconds, and at least SpinUpMs / 1000: a 4000 ms spin-up needs 4.0 or more.
    double LeadSeconds = std::numeric_limits<double>::quiet_NaN();
    double FilterSeconds = std::numeric_limits<double>::quiet_NaN();
    double Kp = std::numeric_limits<double>::quiet_NaN();
    double Ki = std::numeric_limits<double>::quiet_NaN();
    double SlewPerSecond = std::numeric_limits<double>::quiet_NaN();
    double StableBandC = std::numeric_limits<double>::quiet_NaN();
    double StableSlopeCPerSecond = std::numeric_limits<double>::quiet_NaN();

    int StableHoldMs = 0;
};

bool checkProfileFileReadable(const QString &path, QString *error);
bool checkProfileSettingsStatus(QSettings &settings, QString *error);

// Each reader takes settings already opened on the profile group.
bool readProfileText(QSettings &settings, const QString &key, QString *value, bool required,
                     QString *error = nullptr);
bool readProfileBool(QSettings &settings, const QString &key, bool *value, QString *error = nullptr);
bool readProfileInteger(QSettings &settings, const QString &key, int *value, bool required,
                        QString *error = nullptr);
bool readProfileDecimal(QSettings &settings, const QString &key, double *value, QString *error = nullptr);

bool loadDeviceProfile(const QString &path, RfuDeviceProfile *profile, QString *error = nullptr);
bool validateDeviceProfile(const RfuDeviceProfile &profile, QString *error = nullptr);

bool validateTargetTemperature(double targetTemperatureC, const RfuDeviceProfile &profile,
                               QString *error = nullptr);

// For any thermal configuration record that carries TargetTemperatureC.
template <typename ThermalConfiguration>
bool validateTargetTemperature(const ThermalConfiguration &configuration, const RfuDeviceProfile &profile,
                               QString *error = nullptr)
{
    // The cast selects the plain double overload. A float field without it would match this
    // template again and fail to compile.
    return validateTargetTemperature(static_cast<double>(configuration.TargetTemperatureC), profile, error);
}
