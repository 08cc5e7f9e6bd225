#ifndef LUMETRA_DEVICE_ACQUISITIONRECORDS_H
#define LUMETRA_DEVICE_ACQUISITIONRECORDS_H

#include <QtGlobal>
#include <array>

// Records of the acquisition cycle that live in the configurator but need nothing of it.

// How the traces of one cycle travel; the numbers are what the transport log prints beside
// the text (traceTransportModeText).
enum class TraceTransportMode : int {
    None = -1,
    AtomicFrame = 1,    // "SCPI_ATOMIC_FRAME"
    DataPowerSweep = 2, // "SCPI_DATA_POWER_SWEEP"
    DataHighIfbw = 3,   // "SCPI_DATA_HIGH_IFBW"
    DataCw = 4,         // "SCPI_DATA_CW"
    Legacy = 5,         // "legacy-non-atomic"
};
const char *traceTransportModeText(TraceTransportMode mode);

// Watchdog of a continuous sweep that stopped or stalled by itself.
struct ContinuousSweepRecovery
{
    enum State : quint32 {
        Watching = 0,
        StopSeen = 1,
        RunSent = 2,
        BackingOff = 3,
        Confirming = 4,
        GaveUp = 5
    };

    quint32 state = Watching;
    quint32 attempts = 0;
    bool failureReported = false;
    bool initialised = false;
    std::array<quint64, 3> identity{}; // connection generation, profile revision, control revision
    bool progressSinceRun = false;
    bool progressSeen = false;
    double lastPosition = 0.0;
    qint64 lastProgressNs = 0;
    qint64 stopSeenNs = 0;
    qint64 deadlineNs = 0;

    // Everything but the identity back to zero.
    void reset();
};

// What one cycle tells the watchdog. The waits default to the instrument's behaviour; tests
// shorten them keeping their ratios.
struct RecoveryObservation
{
    bool running = false;
    bool runIntent = false;
    bool singleSweep = false;
    bool acquisitionHeld = false;
    bool applyPending = false;
    bool connected = false;
    std::array<quint64, 3> identity{};
    qint64 stallTimeoutMs = 3000;
    qint64 nowNs = 0;
    qint64 stopConfirmMs = 750;                          // stopped this long before the first recovery RUN
    qint64 confirmWindowMs = 2000;                       // a RUN gets this long to show progress
    std::array<qint64, 3> backoffMs{{1000, 2000, 4000}}; // indexed by attempts - 1
};

enum class RecoveryAction : int { Continue = 0, Skip = 1, SendRun = 2, RecoverySucceeded = 3, GaveUp = 4 };

RecoveryAction evaluateContinuousSweepRecovery(ContinuousSweepRecovery &record,
                                               const RecoveryObservation &observation);

// ceil((3 / max(ifbw, 1) + max(dwell, 0)) × 3000 + baseMs), clamped to [minMs, maxMs].
qint64 continuousStallTimeoutMs(double ifBandwidthHz, double dwellSeconds, qint64 baseMs = 2000,
                                qint64 minMs = 3000, qint64 maxMs = 120000);

// The stall limit of a sweep of `points` points: never shorter than the sweep itself (its estimated
// time (3 / max(ifbw, 1) + max(dwell, 0)) × points, plus baseMs) nor than `pointLimitMs`, the limit
// above. A sweep whose frames are too large to fetch shows progress only in its first part; judged
// by the point rule alone it would be restarted before it ends.
qint64 sweepStallTimeoutMs(qint64 pointLimitMs, double ifBandwidthHz, double dwellSeconds, quint32 points,
                           qint64 baseMs = 2000);

// Keeps old and new data of a changed grid from mixing on screen until the new range was swept.
struct RangeCoverageGate
{
    quint64 revision = 0;
    double start = 0.0;
    double stop = 0.0;
    double minPosition = 0.0;
    double maxPosition = 0.0;
    quint32 points = 0;
    bool positionSeen = false;
    bool allowPartial = false;
    bool armed = false;
};

// Counters of the frame acceptance, logged and reset at most once a minute.
struct FrameGateStatistics
{
    quint64 framesSeen = 0;
    quint64 completeFlagFrames = 0;
    quint64 completeBundles = 0;
    quint64 duplicates = 0;
    quint64 envelopeRejected = 0;
    quint64 validityFlagMissing = 0;
    quint64 pointCountMismatch = 0;
    quint64 traceMaskMismatch = 0;
    quint64 sweepTypeMismatch = 0;
    quint64 configMismatch = 0;
    quint64 gridSnapRescues = 0;
    // The last configuration mismatch: frame start, stop, IF bandwidth, then the profile's.
    std::array<double, 6> lastConfigMismatch{};
};

// Waits and schedules of the acquisition road. Tests shorten them; set before start().
struct AcquisitionTimings
{
    qint64 applyRetryBaseMs = 100; // doubled per failure, at most 16 times this
    qint64 runQueryIntervalMs = 500;
    qint64 statusQueryIntervalMs = 250;
    qint64 telemetryQueryIntervalMs = 2000;
    qint64 sweepMetricsIntervalMs = 1000;
    qint64 frameGateLogIntervalMs = 60000;
    qint64 recoveryStopConfirmMs = 750;
    qint64 recoveryConfirmWindowMs = 2000;
    std::array<qint64, 3> recoveryBackoffMs{{1000, 2000, 4000}};
    qint64 stallTimeoutBaseMs = 2000;
    qint64 stallTimeoutMinMs = 3000;
    qint64 stallTimeoutMaxMs = 120000;
    // The display data channel: its wait for a connection and for the token's answer, and the
    // pause after a failed or broken channel before it is subscribed again.
    qint64 frameChannelHandshakeMs = 3000;
    qint64 frameChannelRetryMs = 2000;
};

// Delay of the retry after the n-th consecutive failure of the profile job (n from 0).
qint64 applyRetryDelayMs(quint32 failuresBefore, qint64 baseMs = 100);

#endif
