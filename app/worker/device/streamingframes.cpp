/*
 * Hands streaming frames from the thread that publishes them to the one that takes them, through
 * two one-frame slots: one for complete frames and one for partial ones. A new frame overwrites an
 * unread one in its slot, so a slow reader loses frames instead of building a backlog. One signal
 * announces that something waits, and the next comes only after a take has found or left both
 * slots empty. The slots, the flag and the counters share frameMutex. The file also holds the
 * finite and tolerance checks for trace data and a rate-limited log of the frame gate counters.
 */
#include "device/acquisition.h"
#include "device/vnaasyncconfigurator.h"

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Finite by the exponent bits alone, so no compiler flag can make a NaN look finite.
bool isFiniteBits(double value)
{
    // Infinities and NaNs have all eleven exponent bits set, so one mask test rejects both. The
    // memcpy reads the bits without breaking aliasing rules.
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7ff0000000000000ull) != 0x7ff0000000000000ull;
}

} // namespace

bool nearlyEqual(double a, double b)
{
    if (!isFiniteBits(a) || !isFiniteBits(b))
        return false;
    // The tolerance is 1e-6 absolute up to magnitude 1 and relative above it: at 1e9 the values
    // may differ by 1000.
    return std::abs(a - b) <= 1e-6 * std::max({1.0, std::abs(a), std::abs(b)});
}

bool nearlyEqualTriple(double a0, double a1, double a2, double b0, double b1, double b2)
{
    return nearlyEqual(a0, b0) && nearlyEqual(a1, b1) && nearlyEqual(a2, b2);
}

bool isFiniteTracePoint(const QVector<double> &x, const QVector<double> &real, const QVector<double> &imag,
                        int index)
{
    return isFiniteBits(x.at(index)) && isFiniteBits(real.at(index)) && isFiniteBits(imag.at(index));
}

bool isValidTraceArrays(const QVector<double> &x, const QVector<double> &real, const QVector<double> &imag)
{
    // Fails on empty or unequal arrays, so the loop can index all three up to n.
    const int n = std::min({x.size(), real.size(), imag.size()});
    if (n < 1 || x.size() != n || real.size() != n || imag.size() != n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (!isFiniteTracePoint(x, real, imag, i))
            return false;
    }
    return true;
}

void VnaAsyncConfigurator::publishStreamingFrame(StreamingFrame &&frame)
{
    // fetch_add returns the old value, so the frame carries the count after its own increment.
    frame.frameSequence = nextFrameSequence.fetch_add(1) + 1;
    frame.publishedAtNs = steadyNowNs();
    const bool complete = frame.sweepFinished || frame.frameComplete || frame.tracesComplete;
    {
        std::unique_lock<std::mutex> lock(frameMutex);
        ++producedFrames;
        if (complete) {
            // A waiting partial frame is older than this complete one.
            if (latestFrame) {
                ++overwrittenFrames;
                latestFrame.reset();
            }
            if (latestCompleteFrame)
                ++overwrittenFrames;
            latestCompleteFrame = std::move(frame);
        } else {
            // A partial frame leaves a waiting complete one alone. It is the newer of the two, and
            // takeStreamingFrame hands it out second.
            if (latestFrame)
                ++overwrittenFrames;
            latestFrame = std::move(frame);
        }
        if (frameAvailable)
            return;
        frameAvailable = true;
    }
    // Emitted after frameMutex is released, since a directly connected slot may call
    // takeStreamingFrame, which locks it again.
    emit streamingFrameAvailable();
}

bool VnaAsyncConfigurator::takeStreamingFrame(StreamingFrame *frame, bool *more)
{
    std::scoped_lock lock(frameMutex);
    std::optional<StreamingFrame> *slot = latestCompleteFrame ? &latestCompleteFrame
                                          : latestFrame       ? &latestFrame
                                                              : nullptr;
    if (!slot) {
        frameAvailable = false;
        if (more)
            *more = false;
        return false;
    }
    // With a null frame the waiting one is discarded, and the call still returns true.
    if (frame)
        *frame = std::move(**slot);
    slot->reset();
    // The flag stays set while anything waits, so no new signal comes before both are empty.
    frameAvailable = latestFrame.has_value() || latestCompleteFrame.has_value();
    if (more)
        *more = frameAvailable;
    return true;
}

std::pair<quint64, quint64> VnaAsyncConfigurator::streamingFrameSequence() const
{
    std::scoped_lock lock(frameMutex);
    return {producedFrames, overwrittenFrames};
}

void VnaAsyncConfigurator::setAuthoritativeMathRequired(bool required)
{
    // The exchange stores and compares in one step, so setting the same value again drops no
    // frames.
    if (authoritativeMathRequired.exchange(required) == required)
        return;
    clearStreamingFrames();
    qInfo().noquote() << QStringLiteral("[TraceTransport] authoritativeMathRequired=%1")
                             .arg(required ? QStringLiteral("true") : QStringLiteral("false"));
}

void VnaAsyncConfigurator::logFrameGateStatistics()
{
    if (frameGate.framesSeen == 0)
        return;
    qint64 intervalMs = 60000;
    {
        std::scoped_lock lock(stateMutex);
        intervalMs = acqTimings.frameGateLogIntervalMs;
    }
    const qint64 now = steadyNowNs();
    // Zero means nothing was logged yet, so the first call with frames logs at once. Later ones
    // wait: 60000 ms becomes 60000000000 ns.
    if (lastGateLogNs != 0 && now - lastGateLogNs < intervalMs * 1000000)
        return;
    lastGateLogNs = now;
    const FrameGateStatistics &g = frameGate;
    QString text =
        QStringLiteral("[FrameGate] framesSeen=%1 completeFlagFrames=%2 completeBundles=%3 duplicates=%4 "
                       "envelopeRejected=%5 validityFlagMissing=%6 pointCountMismatch=%7 "
                       "traceMaskMismatch=%8 sweepTypeMismatch=%9 configMismatch=%10 gridSnapRescues=%11")
            .arg(g.framesSeen)
            .arg(g.completeFlagFrames)
            .arg(g.completeBundles)
            .arg(g.duplicates)
            .arg(g.envelopeRejected)
            .arg(g.validityFlagMissing)
            .arg(g.pointCountMismatch)
            .arg(g.traceMaskMismatch)
            .arg(g.sweepTypeMismatch)
            .arg(g.configMismatch)
            .arg(g.gridSnapRescues);
    if (g.configMismatch > 0) {
        const auto &m = g.lastConfigMismatch;
        auto num = [](double v) { return QString::number(v, 'g', 12); };
        text += QStringLiteral(" lastConfigMismatch actual=[%1,%2,ifbw=%3] expected=[%4,%5,ifbw=%6]")
                    .arg(num(m[0]), num(m[1]), num(m[2]), num(m[3]), num(m[4]), num(m[5]));
    }
    qInfo().noquote() << text;
    // Starting from zero makes each line count only the frames since the previous line.
    frameGate = FrameGateStatistics();
}
