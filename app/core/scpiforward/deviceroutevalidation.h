#ifndef LUMETRA_SCPIFORWARD_DEVICEROUTEVALIDATION_H
#define LUMETRA_SCPIFORWARD_DEVICEROUTEVALIDATION_H

#include "device/portextensionrecords.h"
#include "scpiforward/scpirequest.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <array>

// Sweep, acquisition, reference and port-extension settings of an outside client are checked
// against the configuration the program requests and the instrument's limits before the line
// may go to the instrument; the line itself is sent unchanged. Nothing here talks to the
// instrument or keeps state.

// The worker's name for this record is DeviceRouteSnapshot.
struct DeviceRouteState
{
    quint32 sweepMode = 0; // 0 frequency sweep, 1 power sweep
    double startFrequencyHz = 0.0;
    double stopFrequencyHz = 0.0;
    double stimulusLevelDbm = 0.0;
    double stimulusFrequencyHz = 0.0;
    double startPowerDbm = 0.0;
    double stopPowerDbm = 0.0;
    quint32 points = 0;
    double ifbwHz = 0.0;
    double dwellTimeS = 0.0;
    double minFrequencyHz = 0.0;
    double maxFrequencyHz = 0.0;
    double minPowerDbm = 0.0;
    double maxPowerDbm = 0.0;
    double minIfbwHz = 0.0;
    double maxIfbwHz = 0.0;
    quint32 maxPoints = 0;
    bool dwellLimitKnown = false;
    double maxDwellTimeS = 0.0;
    bool portExtensionRequested = false;
    PortExtensionConfiguration portExtension;
    quint32 ifbwStepsOnly = 0; // 1: only the discrete IF bandwidth steps
};

using DeviceRouteSnapshot = DeviceRouteState;

enum class DeviceRouteError : quint32 {
    None = 0,
    InvalidParameter = 1,
    UnsupportedValue = 2,
    OutsideRoute = 3,
};

struct DeviceRouteResult
{
    bool ok = false;
    DeviceRouteError errorKind = DeviceRouteError::None;
    QString message;
    DeviceRouteState state; // after the whole line; on failure the state passed in
};

// The discrete IF bandwidth steps (Hz) of instruments that accept nothing in between.
extern const std::array<double, 23> kDiscreteIfbwStepsHz;

DeviceRouteResult validateDeviceRouteCommands(const QList<ParsedScpiCommand> &commands,
                                              const DeviceRouteState &state);

ScpiCheckResult validateFrequencyRange(double start, double stop, double minimum, double maximum);
ScpiCheckResult validatePowerRange(double start, double stop, double minimum, double maximum);
ScpiCheckResult validateIfbw(double value, double minimum, double maximum, quint32 stepsOnly);
ScpiCheckResult validatePointCount(quint32 points, quint32 maximum);
ScpiCheckResult validateDwellTime(double value, double maximum, bool limitKnown);

// The 14-field wire form: per port enabled, delay, velocity factor, loss enabled, DC loss, loss
// at the reference frequency relative to the DC loss, reference frequency. Fills configuration
// only when everything parses and passes validatePortExtensionConfiguration.
ScpiCheckResult parsePortExtensionConfiguration(const QByteArray &arguments,
                                                PortExtensionConfiguration *configuration);

// Port 1 completely before port 2; disabled ports are checked too.
struct PortExtensionValidation
{
    enum Code : quint32 { Ok = 0, NotFinite = 1, OutOfRange = 2 };
    bool ok = false;
    quint32 code = Ok;
    QString message;
};
PortExtensionValidation
validatePortExtensionConfiguration(const std::array<PortExtensionPortSettings, 2> &ports);
ScpiCheckResult validatePortExtensionConfiguration(const PortExtensionConfiguration &configuration);

#endif
