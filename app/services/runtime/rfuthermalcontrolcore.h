#ifndef LUMETRA_RUNTIME_RFUTHERMALCONTROLCORE_H
#define LUMETRA_RUNTIME_RFUTHERMALCONTROLCORE_H

#include "rfudeviceprofile.h"

#include <QSet>
#include <QString>
#include <QtGlobal>
#include <limits>
#include <optional>

enum class RfuThermalState : quint32 {
    Disabled = 0,
    Guard = 1,
    WarmupOff = 2,
    SpinUp = 3,
    Regulate = 4,
    Failsafe = 5
};

// "Disabled", "Guard", ...; "Unknown" for any other value.
QString rfuThermalStateName(RfuThermalState state);

// One temperature sample of the RF unit; ageMs is its age at the tick it is used in.
struct RfuThermalSample
{
    bool valid = false;
    QString serial;
    QString session;
    quint64 sequence = 0;
    double temperatureC = std::numeric_limits<double>::quiet_NaN();
    qint64 ageMs = -1;
};

// The fan guard's last status; feedbackAgeMs is the reading's age at the tick.
struct RfuGuardStatus
{
    bool ready = false;
    bool rpmValid = false;
    qint32 actualRpm = 0;
    qint64 feedbackAgeMs = -1;
    bool fault = false;
    QString reason;
};

struct RfuThermalDecision
{
    RfuThermalState state = RfuThermalState::Disabled;
    qint32 requestedRpm = -1;
    bool release = false;
    bool stable = false;
    double filteredC = std::numeric_limits<double>::quiet_NaN();
    QString reason;
};

// Fixed for the life of one core.
struct RfuThermalCoreConfig
{
    bool enabled = false;
    double targetC = 45.0;
    RfuDeviceProfile profile;
    bool safeOutputEnabled = false;
    bool configValid = false;
    QString configError;
};

// The fan decision of one control tick: hold a safe speed until the fan is confirmed, allow a
// time-limited warm-up with the fan off after a cold start, spin up, then regulate with a PI law,
// slew limit and RPM quantisation. Every doubt about the data ends in Failsafe. Pure: no I/O.
class RfuThermalControlCore
{
public:
    explicit RfuThermalControlCore(const RfuThermalCoreConfig &config);

    RfuThermalDecision step(const RfuThermalSample &sample, const RfuGuardStatus &guard, qint64 now);
    // A device or guard connection changed: forget everything but the sessions seen.
    void resetCore();

    RfuThermalState state() const { return m_state; }
    double integral() const { return m_integral; }
    const RfuThermalCoreConfig &config() const { return m_config; }

private:
    RfuThermalDecision holdRpm(qint32 rpm, const QString &reason);
    RfuThermalDecision enterSafety(RfuThermalState state, const QString &reason, bool identity);
    void enterRegulation();
    void rememberSession();
    void resetForNewSession();
    bool feedbackCurrent() const;
    bool feedbackConfirms() const;
    bool coldEnough(double temperatureC) const;
    // The checks of a tick, in order; each returns the decision when it ends the tick.
    std::optional<RfuThermalDecision> checkClock(bool identity);
    std::optional<RfuThermalDecision> checkSession(const RfuThermalSample &sample, bool identity);
    std::optional<RfuThermalDecision> checkTemperature(const RfuThermalSample &sample);
    std::optional<RfuThermalDecision> checkFanStatus();
    std::optional<RfuThermalDecision> settleCommand();
    std::optional<RfuThermalDecision> trackSample(const RfuThermalSample &sample, bool *fresh);
    RfuThermalDecision stateStep(double temperatureC, qint64 sampleTime, bool fresh);
    RfuThermalDecision warmupStep(double temperatureC);
    RfuThermalDecision spinUpStep();
    RfuThermalDecision regulateStep(double temperatureC, qint64 sampleTime, bool fresh);
    RfuThermalDecision guardStep();
    RfuThermalDecision piStep(double temperatureC, qint64 sampleTime);

    RfuThermalCoreConfig m_config;

    // Inputs of the step in progress.
    RfuGuardStatus m_guard;
    qint64 m_now = 0;

    RfuThermalState m_state = RfuThermalState::Disabled;
    QString m_session;
    QSet<QString> m_seenSessions;
    bool m_sessionSeenBefore = false;
    bool m_sessionRecorded = false;
    bool m_hasSample = false;
    quint64 m_lastSequence = 0;
    qint64 m_lastSampleTime = 0;
    double m_lastRawC = 0.0;
    bool m_filterInitialized = false;
    double m_filteredC = 0.0;
    double m_slope = 0.0;
    int m_freshSamples = 0;
    qint64 m_lastUpdateMs = -1;
    qint64 m_fanConfirmedAt = 0;
    qint64 m_spinUpHoldSince = -1;
    qint64 m_lastPiTime = 0;
    qint64 m_lastPiSampleTime = 0;
    qint32 m_commandedRpm = -1;
    bool m_commandConfirmed = false;
    qint64 m_commandTime = 0;
    double m_integral = 0.0;
    double m_slewCarry = 0.0;
    qint64 m_stableSince = -1;
    bool m_stable = false;
};

#endif
