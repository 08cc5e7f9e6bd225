#ifndef LUMETRA_DEVICE_ACQUISITION_H
#define LUMETRA_DEVICE_ACQUISITION_H

#include "device/vnaasyncconfigurator.h"
#include "traces/clientaverage.h"

#include <QString>
#include <QVector>
#include <array>
#include <limits>

// Sweep request rules, trace grid checks and the averaging glue of the acquisition road. Free
// functions so that the GUI side and the tests use exactly what the worker uses.

// ---- Sweep requests --------------------------------------------------------------------------

struct PowerRange
{
    double start = 0.0;
    double stop = 0.0;
    bool ok = false;
};

struct LowpassGridRequest
{
    double start = 0.0;
    double stop = 0.0;
    quint32 points = 0;
};

struct LowpassGridLimits
{
    double minFrequency = 0.0;
    double maxFrequency = 0.0;
    quint32 maxPoints = 0;
};

struct LowpassGridResult
{
    bool ok = false;
    double start = 0.0;
    double stop = 0.0;
    quint32 points = 0;
    quint32 reason = 0;
};

bool isFrequencyRangeWithinLimits(double start, double stop, double minimum, double maximum);
// Each end is clamped to the instrument's range on its own, keeping the sweep's direction.
PowerRange resolvePowerRange(double start, double stop, double minimum, double maximum);
bool isFastHighIfbwSweep(double ifBandwidthHz, quint32 points, double dwellSeconds);
LowpassGridResult computeLowpassHarmonicGrid(const LowpassGridRequest &request,
                                             VnaAsyncConfigurator::FrequencyEdit edit,
                                             const LowpassGridLimits &limits);
QString lowpassGridErrorText(quint32 reason);

// ---- Numeric checks shared with the displays --------------------------------------------------

bool nearlyEqual(double a, double b);
bool nearlyEqualTriple(double a0, double a1, double a2, double b0, double b1, double b2);
bool isFiniteTracePoint(const QVector<double> &x, const QVector<double> &real, const QVector<double> &imag,
                        int index);
bool isValidTraceArrays(const QVector<double> &x, const QVector<double> &real, const QVector<double> &imag);

// ---- Placement on the sweep grid -------------------------------------------------------------

bool resampleTraceToGrid(double start, double stop, int points, bool logarithmic, QVector<double> &x,
                         QVector<double> &real, QVector<double> &imag);
bool resampleTraceSamples(double start, double stop, int points, int sweepType, QVector<double> &x,
                          QVector<double> &real, QVector<double> &imag);
bool mergeTraceSamples(const QVector<double> &x, QVector<double> &real, QVector<double> &imag,
                       double position);
bool isValidRawTraceGrid(const QVector<double> &x, const QVector<double> &real, const QVector<double> &imag);

// The swept span per second of a frequency sweep with a span (not CW); 0 otherwise.
double sweepSpeedHzPerSecond(bool frequencySpan, double start, double stop, double seconds);

// After the watchdog's RUN went out: sent, the confirmation window starts now; not sent, the next
// attempt waits its back-off, and after the third the watchdog gives up (reported once, later).
void noteRecoveryRunSent(ContinuousSweepRecovery &record, bool sent, qint64 nowNs,
                         const AcquisitionTimings &t);

// What the status shows of a cycle: a pending apply first, then a continuous sweep the instrument
// stopped by itself, then the run state; a single sweep that stopped has completed.
VnaAsyncConfigurator::AcquisitionPhase acquisitionPhaseOf(bool applyPending, bool runIntent, bool singleSweep,
                                                          bool deviceRunning);

// A changed grid counts as swept once the positions seen reach both its ends, within two point
// spacings or 1 % of the span, whichever is wider.
bool rangeCoverageReached(const RangeCoverageGate &gate);

// ---- Frame acceptance ---------------------------------------------------------------------------

enum class AtomicPowerFrameDecision : int { Accept = 1, Duplicate = 2, Regressed = 3, Stale = 4, Resync = 5 };

// The parts of one power-sweep frame the gate looks at.
struct AtomicPowerFrameView
{
    std::array<quint8, 16> serverIdentity{};
    quint64 deviceSession = 0;
    quint64 configGeneration = 0;
    quint64 processingGeneration = 0;
    quint64 physicalSweepId = 0;
    quint64 sequence = 0;
    quint32 pointCount = 0;
    bool complete = false;
    const double *x = nullptr;
};

AtomicPowerFrameDecision evaluateAtomicPowerFrame(VnaAsyncConfigurator::AtomicPowerFrameGate &gate,
                                                  const AtomicPowerFrameView &frame, double startPower,
                                                  quint32 expectedPoints);

// ---- Averaging glue ------------------------------------------------------------------------------

QVector<AverageInput> toAverageInputs(bool frequencySweep,
                                      const QVector<VnaAsyncConfigurator::TraceData> &traces);
bool applyClientAverageResult(QVector<VnaAsyncConfigurator::TraceData> &traces,
                              const ClientAverageResult &result);

// ---- Pace of the trace fetches -------------------------------------------------------------------

// What the last fetch of a running sweep showed, for the time of the next one.
struct FetchPaceInput
{
    double sweepSeconds = 0.0; // the instrument's sweep time; not positive or not finite: unknown
    quint32 points = 0;        // configured points of the sweep
    bool fromFrame = false;    // the fetch was a frame, whose header tells what it held
    bool newData = false;      // it brought a sweep state not seen before
    bool complete = false;     // a complete sweep
    quint32 framePoints = 0;   // points of a partial frame
};

// Nanoseconds from this fetch to the next one worth making; 0 when the pace is unknown (fetch on
// every cycle). Never faster than the display refreshes; a sweep shorter than what progressive
// drawing needs is fetched once per sweep, a longer one at the frame rate of its drawing.
qint64 nextFetchDelayNs(const FetchPaceInput &in);

// ---- One acquisition cycle -----------------------------------------------------------------------

// What one cycle knows and what its fetch and averaging steps hand back.
struct VnaAsyncConfigurator::CycleContext
{
    // Inputs.
    Mode mode = Mode::None;
    bool cw = false;
    quint8 mask = 0;
    FreqSweepProfile freq;
    PowerSweepProfile power;
    quint64 profileRevision = 0;
    TraceTransportMode transport = TraceTransportMode::None;
    bool singleSweep = false;
    bool runIntent = false;
    bool finalFetch = false;
    quint64 startControlRevision = 0;
    quint64 requestedTrigger = 0;
    quint64 startedTrigger = 0;
    quint64 averageResetRequest = 0;
    qint64 nowNs = 0;
    // A data channel without a frame for longer than this has stalled; 0 while the sweep does
    // not run (no frame is due).
    qint64 frameOverdueMs = 0;

    // Results.
    QVector<TraceData> traces;
    double position = std::numeric_limits<double>::quiet_NaN();
    bool fromTraceFrame = false;
    bool frameComplete = false;
    bool terminal = false;
    bool duplicate = false;
    bool skippedSweeps = false;
    bool gateRejected = false;
    bool tracesComplete = false;
    bool progressive = false;
    std::array<quint8, 16> serverIdentity{};
    quint64 deviceSession = 0;
    quint64 configGeneration = 0;
    quint64 processingGeneration = 0;
    quint64 controlGeneration = 0;
    quint64 physicalSweepId = 0;
    quint64 sequence = 0;
    qint64 numericPreparationNs = 0;

    bool isFrequency() const { return mode == Mode::FreqSweep; }
    quint32 expectedPoints() const { return mode == Mode::PowerSweep ? power.points : freq.points; }
    int configuredCount() const;
    // Drops the traces with their completeness and progressive flags.
    void dropTraces();
};

// Every configured S-parameter present, every trace complete.
bool cycleTracesComplete(const VnaAsyncConfigurator::CycleContext &cycle);
// The traces are a consistent partial sweep that may be shown while it grows.
bool cycleTracesProgressive(const VnaAsyncConfigurator::CycleContext &cycle);

#endif
