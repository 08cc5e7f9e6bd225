#include "device/acquisition.h"
#include "device/vnaasyncconfigurator.h"
#include "runtime/clientfilelogger.h"
#include "trace_frame.h"

#include <QDebug>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Wire order of the four slots.
constexpr quint32 SlotBits[4] = {VNA_SPARAM_S11, VNA_SPARAM_S21, VNA_SPARAM_S12, VNA_SPARAM_S22};

QVector<double> gridOf(double start, double stop, int points, bool logarithmic)
{
    QVector<double> grid(points);
    const double denominator = double(points - 1);
    if (logarithmic) {
        const double a = std::log(start);
        const double b = std::log(stop);
        for (int i = 0; i < points; ++i)
            grid[i] = std::exp(a + (b - a) * double(i) / denominator);
    } else {
        for (int i = 0; i < points; ++i)
            grid[i] = start + (stop - start) * double(i) / denominator;
    }
    return grid;
}

// One pass into the final array (through its raw pointer: operator[] would check for sharing at
// every element).
template <typename T> QVector<double> widen(const T *values, quint32 count)
{
    QVector<double> out(static_cast<int>(count));
    double *target = out.data();
    for (quint32 i = 0; i < count; ++i)
        target[i] = double(values[i]);
    return out;
}

// Arrays of earlier frames that the receivers may since have let go of. Writing into one that
// only the pool still holds costs no allocation and no fresh pages; one still in use elsewhere
// stays untouched (it is shared, so it is not detached).
constexpr std::size_t FrameArrayPoolSize = 24; // three full frames of four S-parameters

// Widens into the target and tells whether every value was finite (by the exponent bits), in
// one pass without early exit so that it vectorises.
bool widenFinite(const float *values, quint32 count, double *target)
{
    quint32 bad = 0;
    for (quint32 i = 0; i < count; ++i) {
        quint32 bits;
        std::memcpy(&bits, values + i, sizeof bits);
        bad |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
        target[i] = double(values[i]);
    }
    return bad == 0;
}

// Takes the pooled array that fits best: the smallest one that only the pool holds and whose
// storage already has room for the count. Shrinking keeps the storage; growing within it
// clears only the added tail, so frames that grow point by point cost no allocation either.
QVector<double> widenReusing(std::vector<QVector<double>> &pool, const float *values, quint32 count,
                             bool &finite)
{
    QVector<double> out;
    auto best = pool.end();
    for (auto it = pool.begin(); it != pool.end(); ++it) {
        if (it->capacity() < int(count) || !it->isDetached())
            continue;
        if (best == pool.end() || it->capacity() < best->capacity())
            best = it;
        if (best->capacity() == int(count))
            break;
    }
    if (best != pool.end()) {
        // The last other owner let go on another thread: its reads happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        out = std::move(*best);
        pool.erase(best);
        out.resize(int(count));
    } else {
        out = QVector<double>(int(count));
    }
    finite = widenFinite(values, count, out.data());
    return out;
}

void keepForReuse(std::vector<QVector<double>> &pool, const QVector<VnaAsyncConfigurator::TraceData> &traces)
{
    for (const VnaAsyncConfigurator::TraceData &trace : traces) {
        pool.push_back(trace.real);
        pool.push_back(trace.imag);
    }
    // Over the limit the smallest storage goes first (it serves the fewest frames), the oldest
    // among equals.
    while (pool.size() > FrameArrayPoolSize) {
        auto smallest = pool.begin();
        for (auto it = pool.begin(); it != pool.end(); ++it) {
            if (it->capacity() < smallest->capacity())
                smallest = it;
        }
        pool.erase(smallest);
    }
}

// True when every sample lies within a quarter of the smallest grid step of its own grid point,
// so that placing the samples on the grid (resampleTraceToGrid) would keep each one where it is.
bool onGrid(const double *x, const QVector<double> &grid, quint32 count)
{
    if (count < 2 || grid.size() != int(count))
        return false;
    const double *g = grid.constData();
    const double step = std::min(std::abs(g[1] - g[0]), std::abs(g[count - 1] - g[count - 2]));
    const double tolerance = 0.25 * step;
    if (!(tolerance > 0.0))
        return false;
    double deviation = 0.0;
    for (quint32 i = 0; i < count; ++i)
        deviation = std::max(deviation, std::abs(x[i] - g[i]));
    return deviation <= tolerance; // false for a NaN as well
}

bool withinRelative(double a, double b)
{
    return std::isfinite(a) && std::isfinite(b) &&
           std::abs(a - b) <= 1e-6 * std::max({1.0, std::abs(a), std::abs(b)});
}

} // namespace

namespace {
// What resampleTraceToGrid requires before it places anything; past these checks it succeeds.
bool gridUsable(double start, double stop, int points, bool logarithmic, quint32 samples)
{
    if (!std::isfinite(start) || !std::isfinite(stop) || start >= stop || points < 2 || samples < 1)
        return false;
    return !logarithmic || (start > 0.0 && stop > 0.0);
}
} // namespace

// ---- Grid placement ----------------------------------------------------------------------------

bool resampleTraceToGrid(double start, double stop, int points, bool logarithmic, QVector<double> &x,
                         QVector<double> &real, QVector<double> &imag)
{
    const int n = std::min({x.size(), real.size(), imag.size()});
    if (!gridUsable(start, stop, points, logarithmic, quint32(std::max(n, 0))))
        return false;
    QVector<double> grid = gridOf(start, stop, points, logarithmic);
    QVector<double> newReal(points, NaN);
    QVector<double> newImag(points, NaN);
    const double logStart = logarithmic ? std::log(start) : 0.0;
    const double logSpan = logarithmic ? std::log(stop) - logStart : 0.0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x.at(i)))
            continue;
        const double u =
            logarithmic ? (std::log(x.at(i)) - logStart) / logSpan : (x.at(i) - start) / (stop - start);
        if (!std::isfinite(u))
            continue;
        const double p = double(points - 1) * u;
        const double k = std::round(p);
        if (k >= 0.0 && k < double(points) && std::abs(p - k) <= 0.45) {
            newReal[int(k)] = real.at(i);
            newImag[int(k)] = imag.at(i);
        }
    }
    x = std::move(grid);
    real = std::move(newReal);
    imag = std::move(newImag);
    return true;
}

bool resampleTraceSamples(double start, double stop, int points, int sweepType, QVector<double> &x,
                          QVector<double> &real, QVector<double> &imag)
{
    const int n = std::min({x.size(), real.size(), imag.size()});
    const bool logarithmic = sweepType == 1;
    if (!std::isfinite(start) || !std::isfinite(stop) || start >= stop || points < 2 || n < 1 || n > points)
        return false;
    if (logarithmic && !(start > 0.0 && stop > 0.0))
        return false;
    for (int i = 0; i < n; ++i) {
        if (!isFiniteTracePoint(x, real, imag, i) || (i > 0 && !(x.at(i) > x.at(i - 1))))
            return false;
    }
    QVector<double> grid = gridOf(start, stop, points, logarithmic);
    QVector<double> newReal(points, NaN);
    QVector<double> newImag(points, NaN);
    for (int i = 0; i < n; ++i) {
        newReal[i] = real.at(i);
        newImag[i] = imag.at(i);
    }
    x = std::move(grid);
    real = std::move(newReal);
    imag = std::move(newImag);
    return true;
}

bool mergeTraceSamples(const QVector<double> &x, QVector<double> &real, QVector<double> &imag,
                       double position)
{
    const int n = std::min({x.size(), real.size(), imag.size()});
    if (n < 1 || !std::isfinite(position))
        return false;
    int bestStart = -1;
    int bestEnd = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    int i = 0;
    while (i < n) {
        if (!isFiniteTracePoint(x, real, imag, i)) {
            ++i;
            continue;
        }
        const int a = i;
        while (i + 1 < n && isFiniteTracePoint(x, real, imag, i + 1))
            ++i;
        const int b = i;
        ++i;
        double distance = 0.0;
        if (x.at(a) > position)
            distance = x.at(a) - position;
        else if (position > x.at(b))
            distance = position - x.at(b);
        if (bestStart < 0 || distance < bestDistance) {
            bestStart = a;
            bestEnd = b;
            bestDistance = distance;
        }
    }
    if (bestStart < 0)
        return false;
    for (int k = 0; k < n; ++k) {
        if (k < bestStart || k > bestEnd) {
            real[k] = NaN;
            imag[k] = NaN;
        }
    }
    return true;
}

bool isValidRawTraceGrid(const QVector<double> &x, const QVector<double> &real, const QVector<double> &imag)
{
    if (x.size() < 2 || real.size() != x.size() || imag.size() != x.size())
        return false;
    for (int i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x.at(i)) || !std::isfinite(real.at(i)) || !std::isfinite(imag.at(i)))
            return false;
        if (i > 0 && !(x.at(i) > x.at(i - 1)))
            return false;
    }
    return true;
}

// ---- Frame acceptance ------------------------------------------------------------------------------

AtomicPowerFrameDecision evaluateAtomicPowerFrame(VnaAsyncConfigurator::AtomicPowerFrameGate &gate,
                                                  const AtomicPowerFrameView &frame, double startPower,
                                                  quint32 expectedPoints)
{
    const quint32 n = frame.pointCount;
    bool anchor = false;
    bool monotonic = true;
    if (frame.x && n > 0) {
        anchor = std::isfinite(frame.x[0]) &&
                 std::abs(frame.x[0] - startPower) <=
                     1e-6 * std::max({1.0, std::abs(startPower), std::abs(frame.x[0])});
        for (quint32 i = 1; i < n; ++i) {
            if (!std::isfinite(frame.x[i]) || !(frame.x[i] > frame.x[i - 1])) {
                monotonic = false;
                break;
            }
        }
    }
    const bool shapeBad = frame.complete ? n != expectedPoints : (n < 2 || n >= expectedPoints);
    if (frame.physicalSweepId == 0 || frame.sequence == 0 || expectedPoints < 2 || !anchor || !monotonic ||
        shapeBad) {
        gate.resyncPending = true;
        return AtomicPowerFrameDecision::Resync;
    }
    const bool sameKey = gate.serverIdentity == frame.serverIdentity &&
                         gate.deviceSession == frame.deviceSession &&
                         gate.configGeneration == frame.configGeneration &&
                         gate.processingGeneration == frame.processingGeneration;
    if (gate.active && sameKey) {
        if (frame.physicalSweepId < gate.physicalSweepId)
            return AtomicPowerFrameDecision::Stale;
        if (frame.physicalSweepId == gate.physicalSweepId && frame.sequence <= gate.sequence)
            return AtomicPowerFrameDecision::Duplicate;
        if (frame.physicalSweepId == gate.physicalSweepId && n < gate.pointCount) {
            gate.resyncPending = true;
            return AtomicPowerFrameDecision::Regressed;
        }
    }
    if (gate.resyncPending && !frame.complete)
        return AtomicPowerFrameDecision::Resync;
    gate.serverIdentity = frame.serverIdentity;
    gate.deviceSession = frame.deviceSession;
    gate.configGeneration = frame.configGeneration;
    gate.processingGeneration = frame.processingGeneration;
    gate.physicalSweepId = frame.physicalSweepId;
    gate.sequence = frame.sequence;
    gate.pointCount = n;
    gate.active = true;
    if (frame.complete || !sameKey)
        gate.resyncPending = false;
    return AtomicPowerFrameDecision::Accept;
}

// ---- Cycle checks -------------------------------------------------------------------------------

int VnaAsyncConfigurator::CycleContext::configuredCount() const
{
    int count = 0;
    for (quint32 bit : SlotBits)
        count += (mask & bit) ? 1 : 0;
    return count;
}

void VnaAsyncConfigurator::CycleContext::dropTraces()
{
    traces.clear();
    frameComplete = false;
    tracesComplete = false;
    progressive = false;
}

bool cycleTracesComplete(const VnaAsyncConfigurator::CycleContext &cycle)
{
    if (cycle.traces.isEmpty() || cycle.traces.size() != cycle.configuredCount())
        return false;
    for (const VnaAsyncConfigurator::TraceData &trace : cycle.traces) {
        if (!trace.complete)
            return false;
    }
    return true;
}

namespace {

// What resampleTraceSamples followed by mergeTraceSamples would answer for a frame's prefix,
// without building the placed copies: the prefix must fit the grid and be finite with rising X;
// placed, it is one finite run at the start of the grid, which the merge keeps for any finite
// position.
bool prefixPlaceable(const VnaAsyncConfigurator::FreqSweepProfile &freq, const QVector<double> &x,
                     const QVector<double> &real, const QVector<double> &imag, const double *&checkedX)
{
    const int n = x.size();
    const int points = int(freq.points);
    const bool logarithmic = int(freq.sweepType) == 1;
    if (!std::isfinite(freq.startFreq) || !std::isfinite(freq.stopFreq) || freq.startFreq >= freq.stopFreq ||
        points < 2 || n < 1 || n > points)
        return false;
    if (logarithmic && !(freq.startFreq > 0.0 && freq.stopFreq > 0.0))
        return false;
    const double *r = real.constData();
    const double *i = imag.constData();
    bool finite = true;
    for (int k = 0; k < n; ++k)
        finite = finite && std::isfinite(r[k]) && std::isfinite(i[k]);
    if (!finite)
        return false;
    // The traces of one frame share their X array: it is checked once.
    if (checkedX == x.constData())
        return true;
    const double *v = x.constData();
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(v[k]) || (k > 0 && !(v[k] > v[k - 1])))
            return false;
    }
    checkedX = v;
    return true;
}

} // namespace

bool cycleTracesProgressive(const VnaAsyncConfigurator::CycleContext &cycle)
{
    if (cycle.traces.isEmpty() || cycle.traces.size() != cycle.configuredCount() ||
        !std::isfinite(cycle.position))
        return false;
    const bool frequency = cycle.isFrequency();
    const double *checkedX = nullptr;
    for (const VnaAsyncConfigurator::TraceData &trace : cycle.traces) {
        const QVector<double> &tx = frequency ? trace.frequency : trace.power;
        if (!trace.gridValid || trace.complete || tx.isEmpty() || tx.size() != trace.real.size() ||
            tx.size() != trace.imag.size())
            return false;
        if (frequency && cycle.fromTraceFrame) {
            if (!prefixPlaceable(cycle.freq, tx, trace.real, trace.imag, checkedX))
                return false;
            continue;
        }
        QVector<double> x = tx;
        QVector<double> real = trace.real;
        QVector<double> imag = trace.imag;
        bool placed = false;
        if (!frequency)
            placed = resampleTraceToGrid(cycle.power.startPower, cycle.power.stopPower,
                                         int(cycle.power.points), false, x, real, imag);
        else
            placed = resampleTraceToGrid(cycle.freq.startFreq, cycle.freq.stopFreq, int(cycle.freq.points),
                                         cycle.freq.sweepType == VnaAsyncConfigurator::SweepType::Logarithmic,
                                         x, real, imag);
        if (!placed || !mergeTraceSamples(x, real, imag, cycle.position))
            return false;
    }
    return true;
}

// ---- Fetching ---------------------------------------------------------------------------------------

// The grid one fetch checks its traces against.
struct VnaAsyncConfigurator::CycleGrid
{
    bool frequency = false;
    bool logarithmic = false;
    double start = 0.0;
    double stop = 0.0;
    int points = 0;
};

namespace {

// How one frame's header compares with the configured sweep.
struct FrameEnvelope
{
    bool typeOk = false;
    bool gridOk = false;
    bool pointsOk = false;
    bool maskOk = false;
    bool atomicOk = false;
    bool matches = false;
    double profileIfbw = 0.0;
};

FrameEnvelope checkFrameEnvelope(const VnaAsyncConfigurator::CycleContext &cycle,
                                 const VnaAsyncConfigurator::CycleGrid &grid, const vna_trace_frame &frame)
{
    FrameEnvelope e;
    const quint32 n = frame.point_count;
    const quint32 expected = cycle.expectedPoints();
    const quint8 wantedType = !grid.frequency ? 1 : cycle.cw ? 2 : 0;
    e.typeOk = frame.sweep_type == wantedType;
    e.profileIfbw = grid.frequency ? cycle.freq.ifbw : cycle.power.ifbw;
    e.gridOk = cycle.cw ? withinRelative(frame.if_bandwidth, e.profileIfbw)
                        : nearlyEqualTriple(frame.start, frame.stop, frame.if_bandwidth, grid.start,
                                            grid.stop, e.profileIfbw);
    e.pointsOk = cycle.frameComplete ? n == expected : (n >= 2 && n <= expected);
    e.maskOk = (frame.trace_mask & cycle.mask) == cycle.mask;
    e.atomicOk = (frame.flags & VNA_FRAME_ATOMIC) != 0;
    e.matches = e.atomicOk && e.pointsOk && e.maskOk && e.typeOk && e.gridOk && frame.x;
    return e;
}

} // namespace

void VnaAsyncConfigurator::fetchCycleTraces(CycleContext &cycle)
{
    CycleGrid grid;
    grid.frequency = cycle.isFrequency();
    grid.logarithmic = grid.frequency && !cycle.cw && cycle.freq.sweepType == SweepType::Logarithmic;
    grid.start = grid.frequency ? cycle.freq.startFreq : cycle.power.startPower;
    grid.stop = grid.frequency ? cycle.freq.stopFreq : cycle.power.stopPower;
    grid.points = int(cycle.expectedPoints());

    quint8 stage = 0;
    {
        std::scoped_lock lock(stateMutex);
        stage = calState.type != CalibrationType::Last ? 1 : 0;
    }
    // A subscription serves the one sweep configuration whose frames did not fit: any other
    // fetch lets it go, or the server would go on sending frames nobody reads.
    if (frameChannel.isOpen() &&
        (cycle.transport != TraceTransportMode::AtomicFrame || !frameChannelCarries(cycle)))
        closeFrameChannel();
    if (cycle.transport != TraceTransportMode::AtomicFrame) {
        if (fetchDataTraces(cycle, grid, stage) && !cycle.traces.isEmpty())
            queryCyclePosition(cycle);
        return;
    }
    fetchFrameTraces(cycle, grid);
}

// One VTF1 frame, checked against the configured sweep before its traces are taken. A sweep whose
// frames the server refuses as too large for an SCPI reply is read from the display data channel
// until its configuration changes; the frame then passes the same checks.
void VnaAsyncConfigurator::fetchFrameTraces(CycleContext &cycle, const CycleGrid &grid)
{
    vna_trace_frame frame{};
    if (frameChannelCarries(cycle)) {
        if (readChannelFrame(cycle, frame))
            acceptFrame(cycle, grid, frame);
        return;
    }
    if (vna_query_trace_frame(deviceHandle, &frame) != VNA_OK) {
        const QString text = lastErrorText(deviceHandle);
        if (!text.contains(QLatin1String("no complete VTF1"), Qt::CaseInsensitive))
            qWarning().noquote() << "VTF1 query rejected:" << text;
        if (noteLostSession(text) || !text.contains(QLatin1String("exceeds the SCPI payload limit")))
            return;
        frameChannelKey = {connectionGeneration.load(), cycle.profileRevision};
        qInfo().noquote() << "[TraceTransport] frames of this sweep exceed the SCPI payload limit; "
                             "reading them from the data channel";
        if (readChannelFrame(cycle, frame))
            acceptFrame(cycle, grid, frame);
        return;
    }
    acceptFrame(cycle, grid, frame);
}

bool VnaAsyncConfigurator::frameChannelCarries(const CycleContext &cycle) const
{
    return frameChannelKey[0] == connectionGeneration.load() && frameChannelKey[1] == cycle.profileRevision &&
           frameChannelKey[0] != 0;
}

void VnaAsyncConfigurator::closeFrameChannel()
{
    if (frameChannel.isOpen())
        qInfo().noquote() << "[TraceTransport] data channel closed";
    frameChannel.close();
    frameChannelKey = {};
    frameChannelFailedNs = 0;
}

// Subscribes and starts presenting the token; false (logged, retried after a pause) when the
// subscription fails or the connection cannot be started. The answer is awaited by the cycles
// that follow (advanceFrameChannel), never here.
bool VnaAsyncConfigurator::beginFrameChannel()
{
    qint64 handshakeMs = 0;
    qint64 retryMs = 0;
    QString host;
    {
        std::scoped_lock lock(stateMutex);
        handshakeMs = acqTimings.frameChannelHandshakeMs;
        retryMs = acqTimings.frameChannelRetryMs;
        host = serverHost;
    }
    frameChannelFailedNs = steadyNowNs();
    vna_trace_display_subscription subscription{};
    if (vna_create_trace_display_subscription(deviceHandle, &subscription) != VNA_OK) {
        const QString text = lastErrorText(deviceHandle);
        qWarning().noquote() << QStringLiteral("[TraceTransport] data channel subscription failed: %1; "
                                               "retrying in %2 ms")
                                    .arg(text)
                                    .arg(retryMs);
        noteLostSession(text);
        return false;
    }
    QString error;
    if (!frameChannel.begin(host, subscription.port, QByteArray(subscription.token), int(handshakeMs),
                            &error)) {
        qWarning().noquote()
            << QStringLiteral("[TraceTransport] data channel %1; retrying in %2 ms").arg(error).arg(retryMs);
        return false;
    }
    frameChannelSubscription = {subscription.subscription_id, subscription.port};
    return true;
}

// One step of the handshake; true once the channel is open.
bool VnaAsyncConfigurator::advanceFrameChannel(qint64 retryMs)
{
    QString error;
    switch (frameChannel.advance(&error)) {
    case DisplayFrameChannel::Handshake::Pending:
        return false;
    case DisplayFrameChannel::Handshake::Failed:
        frameChannelFailedNs = steadyNowNs();
        qWarning().noquote()
            << QStringLiteral("[TraceTransport] data channel %1; retrying in %2 ms").arg(error).arg(retryMs);
        return false;
    case DisplayFrameChannel::Handshake::Open:
        break;
    }
    frameChannelFailedNs = 0;
    frameChannelLastFrameNs = steadyNowNs();
    qInfo().noquote() << QStringLiteral("[TraceTransport] data channel open: subscription=%1 port=%2")
                             .arg(frameChannelSubscription[0])
                             .arg(frameChannelSubscription[1]);
    return true;
}

// A running sweep sends a frame on the channel each time it completes: one overdue by more than
// the sweep's own time and its margin means a channel that answered and then fell silent (or
// stopped inside a block). It is let go and subscribed again after the pause, as a broken one.
bool VnaAsyncConfigurator::frameChannelStalled(const CycleContext &cycle, qint64 retryMs)
{
    const qint64 now = steadyNowNs();
    // A stopped sweep sends nothing: only the time it runs counts.
    if (cycle.frameOverdueMs <= 0) {
        frameChannelLastFrameNs = now;
        return false;
    }
    const qint64 silentMs = (now - frameChannelLastFrameNs) / 1000000;
    if (silentMs <= cycle.frameOverdueMs)
        return false;
    qWarning().noquote() << QStringLiteral("[TraceTransport] data channel stalled: no frame within %1 ms; "
                                           "subscribing again in %2 ms")
                                .arg(cycle.frameOverdueMs)
                                .arg(retryMs);
    frameChannel.close();
    frameChannelFailedNs = now;
    return true;
}

// The newest frame that arrived on the data channel since the last cycle, decoded as over SCPI.
// Without one (the handshake still under way, a pause after a failure, a stall) the sweep
// position is asked, as for text traces.
bool VnaAsyncConfigurator::readChannelFrame(CycleContext &cycle, vna_trace_frame &frame)
{
    qint64 retryMs = 0;
    {
        std::scoped_lock lock(stateMutex);
        retryMs = acqTimings.frameChannelRetryMs;
    }
    const bool pausing =
        frameChannelFailedNs != 0 && steadyNowNs() - frameChannelFailedNs < retryMs * 1000000;
    if (!frameChannel.isOpen()) {
        const bool started = frameChannel.isConnecting() || (!pausing && beginFrameChannel());
        if (!started || !advanceFrameChannel(retryMs)) {
            queryCyclePosition(cycle);
            return false;
        }
    }
    QByteArray bytes;
    QString error;
    const DisplayFrameChannel::Read read = frameChannel.readLatest(&bytes, &error);
    if (read == DisplayFrameChannel::Read::Broken) {
        frameChannelFailedNs = steadyNowNs();
        qWarning().noquote() << QStringLiteral("[TraceTransport] data channel %1; subscribing again in %2 ms")
                                    .arg(error)
                                    .arg(retryMs);
    }
    if (read == DisplayFrameChannel::Read::Frame)
        frameChannelLastFrameNs = steadyNowNs();
    if (read == DisplayFrameChannel::Read::Nothing)
        frameChannelStalled(cycle, retryMs);
    if (read != DisplayFrameChannel::Read::Frame) {
        queryCyclePosition(cycle);
        return false;
    }
    std::string decodeError;
    if (!halyard::decodeTraceFrameRecord(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                         std::size_t(bytes.size()), frame, decodeError)) {
        qWarning().noquote() << "[TraceTransport] data channel frame rejected:"
                             << QString::fromStdString(decodeError);
        queryCyclePosition(cycle);
        return false;
    }
    return true;
}

// The checks every frame passes, whichever road it came by; releases its arrays.
void VnaAsyncConfigurator::acceptFrame(CycleContext &cycle, const CycleGrid &grid, vna_trace_frame &frame)
{
    const qint64 t0 = steadyNowNs();
    readFrameHeader(cycle, frame);
    const FrameEnvelope envelope = checkFrameEnvelope(cycle, grid, frame);
    gateSegmentedPowerFrame(cycle, frame);

    ++frameGate.framesSeen;
    if (cycle.frameComplete)
        ++frameGate.completeFlagFrames;
    if (cycle.duplicate) {
        ++frameGate.duplicates;
        cycle.frameComplete = false;
        cycle.terminal = false;
    } else if (!envelope.matches) {
        ++frameGate.envelopeRejected;
        if (!envelope.atomicOk)
            ++frameGate.validityFlagMissing;
        if (!envelope.pointsOk)
            ++frameGate.pointCountMismatch;
        if (!envelope.maskOk)
            ++frameGate.traceMaskMismatch;
        if (!envelope.typeOk)
            ++frameGate.sweepTypeMismatch;
        if (!envelope.gridOk) {
            ++frameGate.configMismatch;
            frameGate.lastConfigMismatch = {frame.start, frame.stop, frame.if_bandwidth,
                                            grid.start,  grid.stop,  envelope.profileIfbw};
        }
    } else if (!cycle.gateRejected) {
        takeFrameTraces(cycle, grid, frame);
    }

    if (!cycle.traces.isEmpty())
        adoptFrameState(cycle, frame);
    cycle.numericPreparationNs += steadyNowNs() - t0;
    vna_release_trace_frame(&frame);
}

// Checks on copies: the traces keep their samples as delivered.
void VnaAsyncConfigurator::checkCycleTrace(const CycleContext &cycle, const CycleGrid &grid, TraceData &trace,
                                           bool frameComplete, quint32 count, bool fromFrame)
{
    const QVector<double> &x = grid.frequency ? trace.frequency : trace.power;
    if (cycle.cw) {
        trace.gridValid = isValidRawTraceGrid(x, trace.real, trace.imag);
        const bool finiteRaw = trace.gridValid;
        trace.complete = fromFrame ? (frameComplete && count == cycle.expectedPoints() &&
                                      (finiteRaw || isValidTraceArrays(x, trace.real, trace.imag)))
                                   : (trace.gridValid && count == cycle.expectedPoints());
        return;
    }
    QVector<double> px = x;
    QVector<double> pr = trace.real;
    QVector<double> pi = trace.imag;
    trace.gridValid = resampleTraceToGrid(grid.start, grid.stop, grid.points, grid.logarithmic, px, pr, pi);
    const bool placedFinite = trace.gridValid && isValidTraceArrays(px, pr, pi);
    if (!fromFrame) {
        trace.complete = placedFinite;
        return;
    }
    const bool rawFinite = isValidTraceArrays(x, trace.real, trace.imag);
    trace.complete = frameComplete && count == cycle.expectedPoints() && (placedFinite || rawFinite);
    if (trace.complete && !placedFinite)
        ++frameGate.gridSnapRescues;
}

// Between health checks a trace fetch may be the only call that sees the session gone; left
// alone, every later cycle would query a dead handle.
bool VnaAsyncConfigurator::noteLostSession(const QString &text)
{
    if (!isConnectionLostError(text) && vna_is_session_open(deviceHandle))
        return false;
    recordScpiFailure(scpiFailureCount, scpiFailureWarned, true);
    reconnectRequested = true;
    return true;
}

// One data query per configured S-parameter; false when the session was found gone.
bool VnaAsyncConfigurator::fetchDataTraces(CycleContext &cycle, const CycleGrid &grid, quint8 stage)
{
    bool modeConfirmed = false;
    for (quint32 bit : SlotBits) {
        if (!(cycle.mask & bit))
            continue;
        TraceData trace;
        trace.sparam = bit;
        trace.dataStage = stage;
        const float *real = nullptr;
        const float *imag = nullptr;
        uint32_t count = 0;
        vna_error_t result = VNA_ERROR;
        if (grid.frequency) {
            const double *x = nullptr;
            result = modeConfirmed ? vna_get_freq_data_in_known_mode(deviceHandle, bit, &x, &real, &imag,
                                                                     &count, nullptr)
                                   : vna_get_freq_data(deviceHandle, bit, &x, &real, &imag, &count, nullptr);
            if (result != VNA_OK && noteLostSession(lastErrorText(deviceHandle)))
                return false;
            if (result != VNA_OK || count == 0 || !x)
                continue;
            modeConfirmed = true;
            const qint64 t0 = steadyNowNs();
            trace.frequency = QVector<double>(x, x + count);
            cycle.numericPreparationNs += steadyNowNs() - t0;
        } else {
            const float *x = nullptr;
            result = vna_get_pow_data(deviceHandle, bit, &x, &real, &imag, &count, nullptr);
            if (result != VNA_OK && noteLostSession(lastErrorText(deviceHandle)))
                return false;
            if (result != VNA_OK || count == 0 || !x)
                continue;
            trace.power = widen(x, count);
        }
        if (!real || !imag)
            continue;
        const qint64 t0 = steadyNowNs();
        trace.real = widen(real, count);
        trace.imag = widen(imag, count);
        checkCycleTrace(cycle, grid, trace, false, count, false);
        cycle.traces.push_back(std::move(trace));
        cycle.numericPreparationNs += steadyNowNs() - t0;
    }
    return true;
}

// Where the sweep stood after data queries.
void VnaAsyncConfigurator::queryCyclePosition(CycleContext &cycle)
{
    const char *command = !cycle.isFrequency() ? ":VNA:ACQuisition:POWer?"
                          : cycle.cw           ? ":VNA:ACQuisition:TIME?"
                                               : ":VNA:ACQuisition:FREQuency?";
    const char *reply = nullptr;
    if (vna_send_scpi_command(deviceHandle, command, &reply) == VNA_OK && reply) {
        bool ok = false;
        const double value = QString::fromUtf8(reply).trimmed().toDouble(&ok);
        cycle.position = ok && std::isfinite(value) ? value : NaN;
    }
}

// The frame's flags and identity; a new server or device session starts the averaging anew.
void VnaAsyncConfigurator::readFrameHeader(CycleContext &cycle, const vna_trace_frame &frame)
{
    cycle.frameComplete = (frame.flags & VNA_FRAME_COMPLETE) != 0;
    cycle.terminal = (frame.flags & VNA_FRAME_TERMINAL) != 0;
    cycle.position = frame.position;
    std::memcpy(cycle.serverIdentity.data(), frame.server_identity, 16);
    cycle.deviceSession = frame.device_session;
    cycle.configGeneration = frame.config_generation;
    cycle.processingGeneration = frame.processing_generation;
    cycle.controlGeneration = frame.control_generation;
    cycle.physicalSweepId = frame.physical_sweep;
    cycle.sequence = frame.sequence;

    bool sessionChanged = false;
    if (lastFrameSequence != 0) {
        const bool serverChanged = cycle.serverIdentity != lastServerIdentity;
        const bool deviceSessionChanged = frame.device_session != lastDeviceSession;
        if (serverChanged || deviceSessionChanged) {
            sessionChanged = true;
            if (clientAverage.level() != 0)
                qWarning().noquote()
                    << QStringLiteral("[AverageReset] reason=server_or_device_session_change "
                                      "previousCount=%1 serverChanged=%2 deviceSessionChanged=%3 "
                                      "oldDeviceSession=%4 newDeviceSession=%5")
                           .arg(clientAverage.level())
                           .arg(serverChanged ? QStringLiteral("true") : QStringLiteral("false"))
                           .arg(deviceSessionChanged ? QStringLiteral("true") : QStringLiteral("false"))
                           .arg(lastDeviceSession)
                           .arg(frame.device_session);
            clientAverage.reset();
            heldTraces.clear();
            lastFrameSequence = 0;
            lastCompleteSweepId = 0;
            clearStreamingFrames();
        }
    }
    if (lastFrameSequence != 0 && !sessionChanged) {
        cycle.duplicate = frame.sequence <= lastFrameSequence || frame.physical_sweep < lastCompleteSweepId;
        cycle.skippedSweeps = lastCompleteSweepId != 0 && frame.physical_sweep >= lastCompleteSweepId + 2;
    }
}

// Segmented power sweeps: only frames that continue the sweep in order are taken.
void VnaAsyncConfigurator::gateSegmentedPowerFrame(CycleContext &cycle, const vna_trace_frame &frame)
{
    const quint32 n = frame.point_count;
    if (cycle.isFrequency() || !segmentedPowerProgressive || !frame.x || n == 0)
        return;
    AtomicPowerFrameView view;
    view.serverIdentity = cycle.serverIdentity;
    view.deviceSession = frame.device_session;
    view.configGeneration = frame.config_generation;
    view.processingGeneration = frame.processing_generation;
    view.physicalSweepId = frame.physical_sweep;
    view.sequence = frame.sequence;
    view.pointCount = n;
    view.complete = cycle.frameComplete;
    view.x = frame.x;
    const AtomicPowerFrameDecision decision =
        evaluateAtomicPowerFrame(atomicPowerFrameGate, view, cycle.power.startPower, cycle.expectedPoints());
    cycle.gateRejected = decision != AtomicPowerFrameDecision::Accept;
    if (decision == AtomicPowerFrameDecision::Regressed || decision == AtomicPowerFrameDecision::Resync)
        qCWarning(lcDiagnostics).noquote()
            << QStringLiteral("[AtomicPowerFrameGate] resync required decision=%1 sweepId=%2 "
                              "sequence=%3 pointCount=%4 complete=%5")
                   .arg(int(decision))
                   .arg(frame.physical_sweep)
                   .arg(frame.sequence)
                   .arg(n)
                   .arg(cycle.frameComplete ? QStringLiteral("true") : QStringLiteral("false"));
}

// The traces of an accepted frame.
void VnaAsyncConfigurator::takeFrameTraces(CycleContext &cycle, const CycleGrid &grid,
                                           const vna_trace_frame &frame)
{
    const quint32 n = frame.point_count;
    const quint32 expected = cycle.expectedPoints();
    // One X array for every trace of the frame, and for a full frame the previous full one's
    // while the grid repeats (partial frames in between keep their own).
    QVector<double> frameX;
    if (n == expected) {
        const bool sameX = lastFrameX.size() == int(n) &&
                           std::memcmp(lastFrameX.constData(), frame.x, n * sizeof(double)) == 0;
        if (!sameX) {
            lastFrameX = QVector<double>(frame.x, frame.x + n);
            lastFrameXOnGrid = false;
        }
        frameX = lastFrameX;
    } else {
        frameX = QVector<double>(frame.x, frame.x + n);
    }
    // A complete frame on the applied grid needs no placing: only its values are checked.
    bool applied = false;
    if (!cycle.cw && cycle.frameComplete && n == expected && grid.points >= 2) {
        const std::array<double, 4> key{grid.start, grid.stop, double(grid.points),
                                        grid.logarithmic ? 1.0 : 0.0};
        if (key != frameGridKey || frameGrid.size() != grid.points) {
            frameGrid = gridOf(grid.start, grid.stop, grid.points, grid.logarithmic);
            frameGridKey = key;
            lastFrameXOnGrid = false;
        }
        if (!lastFrameXOnGrid)
            lastFrameXOnGrid = std::isfinite(grid.start) && std::isfinite(grid.stop) &&
                               grid.start < grid.stop && (!grid.logarithmic || grid.start > 0.0) &&
                               onGrid(frame.x, frameGrid, n);
        applied = lastFrameXOnGrid;
    }
    for (int slot = 0; slot < 4; ++slot) {
        const quint32 bit = SlotBits[slot];
        if (!(cycle.mask & bit))
            continue;
        if (!frame.real[slot] || !frame.imag[slot]) {
            cycle.traces.clear();
            break;
        }
        TraceData trace;
        trace.sparam = bit;
        trace.dataStage = frame.data_stage;
        if (grid.frequency)
            trace.frequency = frameX;
        else
            trace.power = frameX;
        bool realFinite = false;
        bool imagFinite = false;
        trace.real = widenReusing(frameArrayPool, frame.real[slot], n, realFinite);
        trace.imag = widenReusing(frameArrayPool, frame.imag[slot], n, imagFinite);
        if (applied) {
            // What checkCycleTrace would conclude: the grid places every sample on itself.
            trace.gridValid = true;
            trace.complete = realFinite && imagFinite;
        } else if (!cycle.cw && !cycle.frameComplete) {
            // A partial frame is never complete, and placing it succeeds whenever the grid
            // itself is usable: checkCycleTrace's answer without placing every sample.
            trace.gridValid = gridUsable(grid.start, grid.stop, grid.points, grid.logarithmic, n);
            trace.complete = false;
        } else {
            checkCycleTrace(cycle, grid, trace, cycle.frameComplete, n, true);
        }
        cycle.traces.push_back(std::move(trace));
    }
    keepForReuse(frameArrayPool, cycle.traces);
}

// A frame with traces also tells the run state and status flags, and marks what was seen last.
void VnaAsyncConfigurator::adoptFrameState(CycleContext &cycle, const vna_trace_frame &frame)
{
    cycle.fromTraceFrame = true;
    deviceRunning = (frame.flags & VNA_FRAME_RUNNING) != 0;
    runStateKnown = true;
    stickyUnlocked = stickyUnlocked || (frame.flags & VNA_FRAME_UNLOCKED) != 0;
    stickyOverload = stickyOverload || (frame.flags & VNA_FRAME_OVERLOAD) != 0;
    stickyUnleveled = stickyUnleveled || (frame.flags & VNA_FRAME_UNLEVELED) != 0;
    statusValid = true;
    statusTimeNs = cycle.nowNs;
    lastServerIdentity = cycle.serverIdentity;
    lastDeviceSession = frame.device_session;
    lastFrameSequence = frame.sequence;
    if (cycle.frameComplete)
        lastCompleteSweepId = frame.physical_sweep;
    const std::array<quint64, 3> key{cycle.profileRevision, frame.config_generation,
                                     frame.processing_generation};
    if (averageIdentityDiffers(averageSemanticKey, key)) {
        if (clientAverage.level() != 0)
            qWarning().noquote() << QStringLiteral(
                                        "[AverageReset] reason=frame_semantic_generation_change "
                                        "previousCount=%1 stream=%2->%3 config=%4->%5 processing=%6->%7")
                                        .arg(clientAverage.level())
                                        .arg(averageSemanticKey[0])
                                        .arg(key[0])
                                        .arg(averageSemanticKey[1])
                                        .arg(key[1])
                                        .arg(averageSemanticKey[2])
                                        .arg(key[2]);
        clientAverage.reset();
        sweepOrdinal = 0;
        heldTraces.clear();
    }
    averageSemanticKey = key;
}
