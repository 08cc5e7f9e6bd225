/*
 * Decides the fan speed for a temperature-controlled unit, one decision per step() call. Each call
 * passes a chain of checks on clock, session, temperature, fan status, pending command and sample;
 * a check that fails ends the call through enterSafety(). When they pass, the state machine goes
 * from Guard to a fan-off warmup, a spin-up or straight to PI regulation, and Failsafe leads back
 * to Guard. Speeds are issued through holdRpm(), which remembers the command and its time, so that
 * later calls can demand feedback newer than the command. All times are milliseconds of the
 * caller's clock, which must run forward.
 */
#include "runtime/rfuthermalcontrolcore.h"

#include <algorithm>
#include <cmath>

namespace {

// Stands for the filtered temperature in a decision made while the filter holds no value.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Above hi gives hi, below lo gives lo; NaN passes through and is caught by the finite check.
double clampTo(double value, double lo, double hi)
{
    if (value > hi)
        return hi;
    if (value < lo)
        return lo;
    return value;
}

} // namespace

QString rfuThermalStateName(RfuThermalState state)
{
    switch (state) {
    case RfuThermalState::Disabled:
        return QStringLiteral("Disabled");
    case RfuThermalState::Guard:
        return QStringLiteral("Guard");
    case RfuThermalState::WarmupOff:
        return QStringLiteral("WarmupOff");
    case RfuThermalState::SpinUp:
        return QStringLiteral("SpinUp");
    case RfuThermalState::Regulate:
        return QStringLiteral("Regulate");
    case RfuThermalState::Failsafe:
        return QStringLiteral("Failsafe");
    }
    return QStringLiteral("Unknown");
}

RfuThermalControlCore::RfuThermalControlCore(const RfuThermalCoreConfig &config) : m_config(config)
{
    resetForNewSession();
}

void RfuThermalControlCore::resetCore()
{
    // Recorded before the reset clears m_session. m_seenSessions outlives the reset, so the same
    // session gets no second fan-off warmup.
    rememberSession();
    resetForNewSession();
}

void RfuThermalControlCore::rememberSession()
{
    m_sessionSeenBefore = true;
    if (!m_session.isEmpty()) {
        m_seenSessions.insert(m_session);
        m_sessionRecorded = true;
    }
}

// Clears everything except the configuration and m_seenSessions. -1 stands for "none" in
// m_commandedRpm and in several times, because 0 is a real command (fan off) and a possible clock
// value.
void RfuThermalControlCore::resetForNewSession()
{
    m_state = m_config.enabled ? RfuThermalState::Guard : RfuThermalState::Disabled;
    m_session.clear();
    m_sessionSeenBefore = false;
    m_sessionRecorded = false;
    m_hasSample = false;
    m_lastSequence = 0;
    m_lastSampleTime = 0;
    m_lastRawC = 0.0;
    m_filterInitialized = false;
    m_filteredC = 0.0;
    m_slope = 0.0;
    m_freshSamples = 0;
    m_lastUpdateMs = -1;
    m_fanConfirmedAt = 0;
    m_spinUpHoldSince = -1;
    m_lastPiTime = 0;
    m_lastPiSampleTime = 0;
    m_commandedRpm = -1;
    m_commandConfirmed = false;
    m_commandTime = 0;
    m_integral = 0.0;
    m_slewCarry = 0.0;
    m_stableSince = -1;
    m_stable = false;
}

RfuThermalDecision RfuThermalControlCore::holdRpm(qint32 rpm, const QString &reason)
{
    RfuThermalDecision d{m_state,
                         rpm,
                         false,
                         m_state == RfuThermalState::Regulate && m_stable,
                         m_filterInitialized ? m_filteredC : NaN,
                         reason};
    // Only a changed speed restarts the settling time and needs new confirmation. 3000 rpm
    // commanded at 1000 ms and again at 1500 ms keeps 1000 ms as its command time, so repeating a
    // command cannot push its deadline back.
    if (rpm != m_commandedRpm) {
        m_commandedRpm = rpm;
        m_commandConfirmed = false;
        m_commandTime = m_now;
        m_stableSince = -1;
        m_stable = false;
        // The decision was filled in before m_stable was cleared, so its copy is corrected too.
        d.stable = false;
    }
    return d;
}

// Common way into Guard or Failsafe on a failed check. It drops filter, fresh-sample count,
// integral and stability, so control has to be earned again with new samples. The result is either
// maximum speed or no speed at all (-1).
RfuThermalDecision RfuThermalControlCore::enterSafety(RfuThermalState state, const QString &reason,
                                                      bool identity)
{
    // A session that has been in Failsafe is marked as seen, which bars it from the fan-off warmup
    // afterwards.
    if (state == RfuThermalState::Failsafe)
        rememberSession();
    m_state = state;
    m_filterInitialized = false;
    m_slope = 0.0;
    m_freshSamples = 0;
    m_integral = 0.0;
    m_stable = false;
    m_stableSince = -1;
    // Maximum speed is requested only from the configured unit with a ready, fault-free guard and
    // a usable clock. Otherwise the command is forgotten, and no later feedback can confirm it.
    if (m_config.safeOutputEnabled && identity && m_guard.ready && !m_guard.fault && m_now >= 0)
        return holdRpm(m_config.profile.MaximumRpm, reason);
    m_commandedRpm = -1;
    m_commandConfirmed = false;
    return {state, -1, true, false, NaN, reason};
}

// Preloads the integral so that the PI law starts at the speed the fan already has. With 3000 of
// 6000 rpm, Kp 0.02 and a filtered temperature 2 degrees above target, the integral becomes 0.5 -
// 0.04 = 0.46, and the first output is 0.5 again.
void RfuThermalControlCore::enterRegulation()
{
    const RfuDeviceProfile &p = m_config.profile;
    m_state = RfuThermalState::Regulate;
    m_fanConfirmedAt = m_lastPiTime = m_lastPiSampleTime = m_now;
    m_slewCarry = 0.0;
    m_stableSince = -1;
    m_stable = false;
    // Fractions of the maximum speed: the divisions must not be integer ones.
    const double actual = double(m_guard.actualRpm) / double(p.MaximumRpm);
    const double minimum = double(p.MinimumRpm) / double(p.MaximumRpm);
    m_integral = clampTo(actual, minimum, 1.0) - p.Kp * (m_filteredC - m_config.targetC);
}

bool RfuThermalControlCore::feedbackCurrent() const
{
    // Feedback counts only if it was measured at or after the command. At 5000 ms with an age of
    // 300 ms it dates from 4700 ms and says nothing about a command given at 4800 ms.
    return m_guard.ready && m_guard.rpmValid && !m_guard.fault && m_guard.feedbackAgeMs >= 0 &&
           m_guard.feedbackAgeMs <= m_config.profile.MaximumFeedbackAgeMs &&
           m_now - m_guard.feedbackAgeMs >= m_commandTime;
}

bool RfuThermalControlCore::feedbackConfirms() const
{
    // A commanded 0 can be confirmed as well; only -1 means that there is nothing to confirm. The
    // 64-bit difference cannot overflow.
    return m_commandedRpm >= 0 && feedbackCurrent() &&
           std::abs(qint64(m_guard.actualRpm) - qint64(m_commandedRpm)) <= m_config.profile.RpmTolerance;
}

// Raw and filtered value must both lie LeadC below target, and the filtered value extended by
// LeadSeconds must stay under it. With target 40, LeadC 5 and LeadSeconds 30, 34 degrees rising by
// 0.1 per second gives 37 and is cold enough; 0.25 per second gives 41.5 and is not. A falling
// temperature counts as slope 0.
bool RfuThermalControlCore::coldEnough(double temperatureC) const
{
    const RfuDeviceProfile &p = m_config.profile;
    const double threshold = m_config.targetC - p.LeadC;
    return temperatureC < threshold && m_filteredC < threshold &&
           std::max(m_slope, 0.0) * p.LeadSeconds + m_filteredC < m_config.targetC;
}

RfuThermalDecision RfuThermalControlCore::step(const RfuThermalSample &sample, const RfuGuardStatus &guard,
                                               qint64 now)
{
    // Kept as members because the checks and state steps below read them instead of taking them as
    // parameters.
    m_guard = guard;
    m_now = now;
    if (!m_config.enabled)
        return {RfuThermalState::Disabled,
                -1,
                false,
                false,
                NaN,
                QStringLiteral("Thermal control is disabled; no fan ownership requested")};

    // An empty serial never matches, not even an empty one in the profile.
    const bool identity = !sample.serial.isEmpty() && sample.serial == m_config.profile.DeviceSerial;
    // The order matters: the session check keeps samples of another unit or session away from the
    // filter, and the state machine sees only values that passed every check.
    if (std::optional<RfuThermalDecision> d = checkClock(identity))
        return *d;
    if (std::optional<RfuThermalDecision> d = checkSession(sample, identity))
        return *d;
    if (std::optional<RfuThermalDecision> d = checkTemperature(sample))
        return *d;
    if (std::optional<RfuThermalDecision> d = checkFanStatus())
        return *d;
    if (std::optional<RfuThermalDecision> d = settleCommand())
        return *d;
    bool fresh = false;
    if (std::optional<RfuThermalDecision> d = trackSample(sample, &fresh))
        return *d;
    return stateStep(sample.temperatureC, now - sample.ageMs, fresh);
}

// A valid configuration and a clock that runs forward without gaps longer than any deadline.
std::optional<RfuThermalDecision> RfuThermalControlCore::checkClock(bool identity)
{
    const RfuDeviceProfile &p = m_config.profile;
    if (!m_config.configValid)
        return enterSafety(RfuThermalState::Failsafe, m_config.configError, false);
    if (m_now < 0)
        return enterSafety(RfuThermalState::Failsafe, QStringLiteral("Invalid monotonic clock"), identity);
    // The shortest deadline rules: of 3000, 2000 and 5000 ms, a pause of more than 2000 ms between
    // two calls is a gap.
    const qint64 gapLimit =
        std::min({qint64(p.MaximumSampleAgeMs), qint64(p.MaximumFeedbackAgeMs), qint64(p.LeaseMs)});
    if (m_lastUpdateMs >= 0 && (m_now < m_lastUpdateMs || m_now - m_lastUpdateMs > gapLimit)) {
        // The new time becomes the reference, so one gap does not make the following calls fail as
        // well. The next sample is treated as a first one, since its distance to the old one means
        // nothing now.
        m_lastUpdateMs = m_now;
        m_hasSample = false;
        // Makes holdRpm() see maximum speed as a new command even if it was already commanded, so
        // it gets a new command time and needs new confirmation.
        m_commandedRpm = -1;
        return enterSafety(RfuThermalState::Failsafe,
                           QStringLiteral("Control clock reversed or update gap exceeded safety limit"),
                           identity);
    }
    m_lastUpdateMs = m_now;
    return std::nullopt;
}

// The configured unit with a session; another session starts the safety checks again.
std::optional<RfuThermalDecision> RfuThermalControlCore::checkSession(const RfuThermalSample &sample,
                                                                      bool identity)
{
    // Before any session was accepted this is ordinary waiting in Guard; after that it is a
    // failure. No speed is requested from a unit that is not identified.
    if (!identity || sample.session.trimmed().isEmpty())
        return enterSafety(m_session.isEmpty() ? RfuThermalState::Guard : RfuThermalState::Failsafe,
                           QStringLiteral("RFU identity or session is unavailable or mismatched"), false);
    if (m_session.isEmpty()) {
        m_session = sample.session;
        // A session known from before a reset may not warm up with the fan off again.
        m_sessionSeenBefore = m_sessionRecorded || m_seenSessions.contains(m_session);
    }
    if (sample.session != m_session) {
        // Called twice on purpose: the old session is recorded before the reset erases it, the new
        // one afterwards, which also marks it as seen and so rules out its warmup.
        rememberSession();
        resetForNewSession();
        // The reset cleared the update time; without restoring it, the gap before the next call
        // would go unchecked.
        m_lastUpdateMs = m_now;
        m_session = sample.session;
        rememberSession();
        return enterSafety(RfuThermalState::Guard,
                           QStringLiteral("RFU session changed; restarting safety checks without warmup off"),
                           true);
    }
    return std::nullopt;
}

std::optional<RfuThermalDecision> RfuThermalControlCore::checkTemperature(const RfuThermalSample &sample)
{
    const RfuDeviceProfile &p = m_config.profile;
    const double t = sample.temperatureC;
    // Missing data before the first accepted sample means waiting in Guard; once a sample was
    // accepted, losing the data means Failsafe.
    const auto stale = [this] {
        return enterSafety(m_hasSample ? RfuThermalState::Failsafe : RfuThermalState::Guard,
                           QStringLiteral("RFU temperature is invalid or stale"), true);
    };
    if (!sample.valid || !std::isfinite(t))
        return stale();
    // Tested before age and sequence, so a reading at the limit leads to Failsafe even if it is
    // old.
    if (t >= p.MaximumTemperatureC)
        return enterSafety(RfuThermalState::Failsafe,
                           QStringLiteral("Raw RFU temperature reached the absolute safety limit"), true);
    if (t < p.SensorMinimumC || sample.sequence == 0 || sample.ageMs < 0 ||
        sample.ageMs > p.MaximumSampleAgeMs)
        return stale();
    return std::nullopt;
}

std::optional<RfuThermalDecision> RfuThermalControlCore::checkFanStatus()
{
    const RfuDeviceProfile &p = m_config.profile;
    const RfuGuardStatus &guard = m_guard;
    // Feedback may exceed the maximum speed by the tolerance, as a fan confirmed at full speed
    // can. The sum is 64-bit so that it cannot overflow.
    if (!(guard.ready && !guard.fault && guard.rpmValid && guard.feedbackAgeMs >= 0 &&
          guard.feedbackAgeMs <= p.MaximumFeedbackAgeMs && guard.actualRpm >= 0 &&
          qint64(guard.actualRpm) <= qint64(p.MaximumRpm) + p.RpmTolerance))
        return enterSafety(RfuThermalState::Failsafe,
                           QStringLiteral("Fan ownership or RPM feedback is invalid: %1").arg(guard.reason),
                           true);
    return std::nullopt;
}

// A command is confirmed by feedback newer than it, within the settling time.
std::optional<RfuThermalDecision> RfuThermalControlCore::settleCommand()
{
    const RfuDeviceProfile &p = m_config.profile;
    if (m_commandedRpm < 0 || m_commandConfirmed)
        return std::nullopt;
    // Checked before the confirmation below: a matching speed that comes too late does not count.
    // Failsafe is exempt, since it already holds the safety output and may wait longer.
    if (m_state != RfuThermalState::Failsafe && m_now - m_commandTime > p.SettlingMs)
        return enterSafety(RfuThermalState::Failsafe,
                           QStringLiteral("Fan feedback arrived after the command settling deadline"), true);
    // Once set, the flag stays until the command changes. A fan that drifts off later is caught by
    // feedbackConfirms() in the states.
    if (m_now - m_guard.feedbackAgeMs >= m_commandTime &&
        std::abs(qint64(m_guard.actualRpm) - qint64(m_commandedRpm)) <= p.RpmTolerance)
        m_commandConfirmed = true;
    return std::nullopt;
}

// A new sample goes through the filter; a repeated one must be the same and within its deadline.
std::optional<RfuThermalDecision> RfuThermalControlCore::trackSample(const RfuThermalSample &sample,
                                                                     bool *fresh)
{
    const RfuDeviceProfile &p = m_config.profile;
    const double t = sample.temperatureC;
    const qint64 sampleTime = m_now - sample.ageMs;
    if (m_hasSample && sample.sequence == m_lastSequence) {
        if (t != m_lastRawC)
            return enterSafety(RfuThermalState::Failsafe,
                               QStringLiteral("RFU cached sample changed without a new sequence"), true);
        // The earliest time is kept, so a repeated sample cannot be made younger. Measured at 1000
        // ms and repeated at 4000 ms with a claimed age of 100 ms, it is still 3000 ms old.
        m_lastSampleTime = std::min(m_lastSampleTime, sampleTime);
        if (m_now - m_lastSampleTime > p.MaximumSampleAgeMs)
            return enterSafety(RfuThermalState::Failsafe,
                               QStringLiteral("Repeated RFU sample exceeded its original deadline"), true);
        return std::nullopt;
    }
    double dt = 0.0;
    if (m_hasSample) {
        if (sample.sequence < m_lastSequence)
            return enterSafety(RfuThermalState::Failsafe,
                               QStringLiteral("RFU sample sequence reversed within one session"), true);
        if (sampleTime <= m_lastSampleTime)
            return enterSafety(RfuThermalState::Failsafe, QStringLiteral("RFU sample time did not advance"),
                               true);
        // The late sample is stored as the new reference before failing. Otherwise each following
        // sample would lie even further from the old one and recovery would be impossible.
        if (sampleTime - m_lastSampleTime > p.MaximumSampleAgeMs) {
            m_lastSequence = sample.sequence;
            m_lastSampleTime = sampleTime;
            m_lastRawC = t;
            return enterSafety(RfuThermalState::Failsafe,
                               QStringLiteral("RFU sample gap requires new safety checks"), true);
        }
        dt = double(sampleTime - m_lastSampleTime) / 1000.0;
    }
    m_hasSample = true;
    m_lastSequence = sample.sequence;
    m_lastSampleTime = sampleTime;
    m_lastRawC = t;
    // The first sample after a reset, a clock gap or a safety entry sets the filter directly, with
    // no slope yet.
    if (!m_filterInitialized || dt <= 0.0) {
        m_filteredC = t;
        m_filterInitialized = true;
        m_slope = 0.0;
    } else {
        // First-order low-pass for uneven sample distances, with weight 1 - exp(-dt /
        // FilterSeconds). With dt 1 s and a filter time of 10 s the weight is about 0.095, so 30
        // degrees and a raw 32 give about 30.19 and a slope of 0.19 per second.
        const double filtered = m_filteredC + (t - m_filteredC) * -std::expm1(-dt / p.FilterSeconds);
        m_slope = (filtered - m_filteredC) / dt;
        m_filteredC = filtered;
    }
    // Counts towards the two samples guardStep() demands. Repeated samples returned earlier and do
    // not count.
    if (m_state == RfuThermalState::Guard || m_state == RfuThermalState::Failsafe)
        m_freshSamples = std::min(m_freshSamples + 1, 2);
    *fresh = true;
    return std::nullopt;
}

RfuThermalDecision RfuThermalControlCore::stateStep(double t, qint64 sampleTime, bool fresh)
{
    const RfuDeviceProfile &p = m_config.profile;
    switch (m_state) {
    case RfuThermalState::Failsafe:
        // Raw and filtered value must both be at or below the recovery limit. enterSafety()
        // cleared the filter, so a repeated sample cannot end Failsafe; a new one has to fill the
        // filter first.
        if (t > p.RecoveryTemperatureC || !m_filterInitialized || m_filteredC > p.RecoveryTemperatureC)
            return enterSafety(RfuThermalState::Failsafe,
                               QStringLiteral("Waiting below the thermal recovery limit"), true);
        // Guard acts in the same call, and the sample that ended Failsafe is the first of the two
        // it needs.
        m_state = RfuThermalState::Guard;
        return guardStep();
    case RfuThermalState::Guard:
        return guardStep();
    case RfuThermalState::WarmupOff:
        return warmupStep(t);
    case RfuThermalState::SpinUp:
        return spinUpStep();
    case RfuThermalState::Regulate:
        return regulateStep(t, sampleTime, fresh);
    case RfuThermalState::Disabled:
        break;
    }
    return enterSafety(RfuThermalState::Failsafe, QStringLiteral("Unexpected thermal control state"), true);
}

// Fan off while cold and confirmed, for a limited time; then spin-up.
RfuThermalDecision RfuThermalControlCore::warmupStep(double t)
{
    const RfuDeviceProfile &p = m_config.profile;
    // guardStep() set m_fanConfirmedAt when the warmup began, so this limits the whole fan-off
    // time.
    if (m_now - m_fanConfirmedAt >= p.MaximumOffMs)
        return enterSafety(RfuThermalState::Failsafe,
                           QStringLiteral("Maximum warmup off duration reached; target may be unreachable"),
                           true);
    if (coldEnough(t)) {
        // Also catches a fan that had stopped and turns again: the command is old by then, so the
        // failure is immediate.
        if (!feedbackConfirms() && m_now - m_commandTime >= p.SettlingMs)
            return enterSafety(RfuThermalState::Failsafe,
                               QStringLiteral("Warmup fan-off command was not confirmed"), true);
        return holdRpm(0, QStringLiteral("Time-limited cold startup warmup"));
    }
    m_state = RfuThermalState::SpinUp;
    // From here the field holds the start of the spin-up, against which spinUpStep() measures its
    // deadline.
    m_fanConfirmedAt = m_now;
    m_spinUpHoldSince = -1;
    m_sessionSeenBefore = true;
    return holdRpm(p.SpinUpRpm, QStringLiteral("Lead temperature or warming trend requires fan spin-up"));
}

// The spin-up speed confirmed for its holding time hands over to the PI law, all within the settling time.
RfuThermalDecision RfuThermalControlCore::spinUpStep()
{
    const RfuDeviceProfile &p = m_config.profile;
    const qint64 elapsed = m_now - m_fanConfirmedAt;
    if (elapsed > p.SettlingMs)
        return enterSafety(RfuThermalState::Failsafe, QStringLiteral("Overall fan spin-up deadline exceeded"),
                           true);
    if (feedbackConfirms() && m_guard.actualRpm >= p.MinimumRpm) {
        // The holding time must be unbroken; one call without confirmation sets it back. With
        // SpinUpMs 3000 and SettlingMs 10000, a speed confirmed from 2000 ms on hands over at 5000
        // ms, while one confirmed only from 7500 ms on runs out of time.
        if (m_spinUpHoldSince < 0)
            m_spinUpHoldSince = m_now;
        if (m_now - m_spinUpHoldSince >= p.SpinUpMs) {
            enterRegulation();
            return holdRpm(p.SpinUpRpm, QStringLiteral("Spin-up confirmed; entering PI regulation"));
        }
    } else {
        m_spinUpHoldSince = -1;
    }
    if (elapsed < p.SettlingMs)
        return holdRpm(p.SpinUpRpm, QStringLiteral("Waiting for spin-up duration and RPM confirmation"));
    return enterSafety(
        RfuThermalState::Failsafe,
        QStringLiteral("Fan spin-up deadline expired before confirmed RPM holding time completed"), true);
}

// The PI law runs on fresh samples at a confirmed speed; otherwise the output holds.
RfuThermalDecision RfuThermalControlCore::regulateStep(double t, qint64 sampleTime, bool fresh)
{
    const RfuDeviceProfile &p = m_config.profile;
    if (!feedbackConfirms()) {
        m_stable = false;
        m_stableSince = -1;
        // Moves the PI times along while waiting, so that the pause adds neither to the integral
        // nor to the allowed speed change.
        m_lastPiTime = m_lastPiSampleTime = m_now;
        m_slewCarry = 0.0;
        if (m_now - m_commandTime >= p.SettlingMs)
            return enterSafety(RfuThermalState::Failsafe,
                               QStringLiteral("Regulation RPM did not settle before its deadline"), true);
        return holdRpm(m_commandedRpm, QStringLiteral("Waiting for RPM confirmation; PI integration paused"));
    }
    // Without a new sample the stability can be lost but not gained.
    if (!fresh) {
        if (std::abs(t - m_config.targetC) > p.StableBandC ||
            std::abs(m_filteredC - m_config.targetC) > p.StableBandC ||
            std::abs(m_slope) > p.StableSlopeCPerSecond) {
            m_stableSince = -1;
            m_stable = false;
        }
        return holdRpm(m_commandedRpm, QStringLiteral("Cached sample; holding PI output"));
    }
    return piStep(t, sampleTime);
}

RfuThermalDecision RfuThermalControlCore::guardStep()
{
    const RfuDeviceProfile &p = m_config.profile;
    // Maximum speed is held meanwhile, so its confirmation can already be there when the second
    // sample arrives.
    if (m_freshSamples < 2)
        return holdRpm(p.MaximumRpm, QStringLiteral("Waiting for two new valid RFU samples"));
    if (m_commandedRpm >= 0) {
        if (feedbackConfirms()) {
            m_fanConfirmedAt = m_now;
            // Fan-off warmup needs a session not seen before and a cold unit. It is entered only
            // after the fan has proved that it obeys a command.
            if (!m_sessionSeenBefore && coldEnough(m_lastRawC)) {
                m_state = RfuThermalState::WarmupOff;
                return holdRpm(0, QStringLiteral("Cold startup warmup; fan off is time limited"));
            }
            if (m_guard.actualRpm < p.MinimumRpm) {
                m_state = RfuThermalState::SpinUp;
                m_spinUpHoldSince = -1;
                return holdRpm(p.SpinUpRpm, QStringLiteral("Starting fan before regulation"));
            }
            enterRegulation();
            return holdRpm(m_commandedRpm, QStringLiteral("Fan already running; entering regulation"));
        }
        if (m_now - m_commandTime >= p.SettlingMs)
            return enterSafety(RfuThermalState::Failsafe,
                               QStringLiteral("Guard fan safety output was not confirmed"), true);
    }
    return holdRpm(p.MaximumRpm, QStringLiteral("Waiting for confirmed fan safety output"));
}

// Computes the next speed as a fraction of the maximum, limits it by range and slew rate, and
// rounds it to RpmStep. The integral is then matched to what was really commanded.
RfuThermalDecision RfuThermalControlCore::piStep(double temperatureC, qint64 sampleTime)
{
    const RfuDeviceProfile &p = m_config.profile;
    const qint32 c = m_commandedRpm;
    const double rmax = double(p.MaximumRpm);
    const double rmin = double(p.MinimumRpm);
    const double q = double(p.RpmStep);

    const double dtPi = double(m_now - m_lastPiTime) / 1000.0;
    m_lastPiTime = m_now;
    const qint64 prevSampleTime = m_lastPiSampleTime;
    // After a pause the stored time can be later than this sample's. Keeping the later one
    // prevents time from being integrated twice.
    m_lastPiSampleTime = std::max(m_lastPiSampleTime, sampleTime);

    const double e = m_filteredC - m_config.targetC;
    const double proportional = p.Kp * e;
    const double uMin = rmin / rmax;
    const double u0 = double(c) / rmax;

    double integral;
    double u;
    // Inside the band the speed stays as it is, and the integral is set to reproduce it: at 3000
    // of 6000 rpm with a proportional part of 0.01 it becomes 0.49. Leaving the band therefore
    // continues without a jump.
    if (std::abs(e) <= p.StableBandC) {
        integral = u0 - proportional;
        u = u0;
    } else {
        integral = m_integral + p.Ki * e * std::max(0.0, double(sampleTime - prevSampleTime) / 1000.0);
        u = proportional + integral;
    }
    const double uc = clampTo(u, uMin, 1.0);

    // Speed change allowed since the last run plus the unused rest. With 6000 rpm, 0.05 per
    // second, 0.5 s and no rest this is 150 rpm.
    const double slew = rmax * p.SlewPerSecond * std::max(0.0, dtPi) + m_slewCarry;
    const double low = std::max(double(c) - slew, rmin);
    const double high = std::min(double(c) + slew, rmax);
    const double wanted = clampTo(uc * rmax, low, high);

    // The limits are rounded inwards so that a rounded speed stays within them. From 3000 rpm with
    // slew 150 and step 100 they become 2900 and 3100; a wanted 3150 rounds to 3200 and is cut to
    // 3100.
    const qint32 lowQ = qint32(std::ceil(low / q)) * p.RpmStep;
    const qint32 highQ = qint32(std::floor(high / q)) * p.RpmStep;
    const qint32 tQ = qint32(std::round(wanted / q)) * p.RpmStep;
    qint32 rpm = tQ;
    if (tQ > highQ)
        rpm = highQ;
    else if (tQ < lowQ)
        rpm = lowQ;

    // Keeps the unused part below one step, without which a small slew would never move the fan.
    // With step 100 and 40 rpm per run, the rest grows to 40, then 80, and the third run has 120:
    // it moves by 100 and keeps 20.
    m_slewCarry =
        std::isfinite(slew) ? std::fmod(std::max(slew - std::abs(double(rpm) - double(c)), 0.0), q) : 0.0;

    // When range or slew rate held the output back, the integral is recalculated from the
    // commanded speed, so it cannot grow while the fan is unable to follow. Rounding to RpmStep
    // alone does not trigger this.
    if (u != uc || std::abs(wanted - rmax * uc) > 1e-9)
        integral = double(rpm) / rmax - proportional;
    if (!std::isfinite(integral))
        return enterSafety(RfuThermalState::Failsafe, QStringLiteral("PI arithmetic became non-finite"),
                           true);
    m_integral = integral;

    if (m_state == RfuThermalState::Regulate && feedbackConfirms() &&
        std::abs(temperatureC - m_config.targetC) <= p.StableBandC &&
        std::abs(m_filteredC - m_config.targetC) <= p.StableBandC &&
        std::abs(m_slope) <= p.StableSlopeCPerSecond) {
        // The holding time is counted in sample times, so it grows with new measurements and not
        // with the number of calls.
        if (m_stableSince < 0)
            m_stableSince = sampleTime;
        m_stable = sampleTime - m_stableSince >= p.StableHoldMs;
    } else {
        m_stableSince = -1;
        m_stable = false;
    }

    QString reason = QStringLiteral("PI regulation");
    if (rpm == p.MaximumRpm && e > p.StableBandC)
        reason = QStringLiteral("Cooling saturated above target; target may be unreachable");
    else if (rpm == p.MinimumRpm && e < -p.StableBandC)
        reason = QStringLiteral("Minimum running RPM reached below target; target may be unreachable");
    // A changed speed clears the stability just determined, so a decision is reported stable only
    // while the speed stays the same.
    return holdRpm(rpm, reason);
}
