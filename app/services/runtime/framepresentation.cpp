// The GUI-thread half of the streaming frames: intake, pacing, classification and the hand-over
// of each frame to the plots.
#include "device/acquisition.h"
#include "runtime/clientfilelogger.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/vnapropertymanager.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <cmath>

using Cfg = VnaAsyncConfigurator;
using Frame = Cfg::StreamingFrame;

namespace {

constexpr qint64 NsPerMs = 1000000;

// How the worker's frame record answers the questions the presentation asks of a frame.
bool isPowerFrame(const Frame &f)
{
    return f.deviceState.mode == Cfg::Mode::PowerSweep;
}
bool isCompleteSweep(const Frame &f)
{
    return f.tracesComplete;
}
bool isAtomicFrame(const Frame &f)
{
    return f.fromTraceFrame;
}
bool isSweepBoundary(const Frame &f)
{
    return f.sweepFinished;
}
bool isCumulativePrefix(const Frame &f)
{
    return f.fromTraceFrame && !f.frameComplete;
}
quint64 dataGenerationOf(const Frame &f)
{
    return f.profileRevision;
}
quint64 sequenceOf(const Frame &f)
{
    return f.frameSequence;
}
bool acquisitionActiveOf(const Frame &f)
{
    return f.deviceState.running != 0;
}
bool traceAuthoritative(const Cfg::TraceData &t)
{
    return t.complete != 0;
}
bool traceProgressiveUpdate(const Cfg::TraceData &t)
{
    return t.gridValid != 0 || t.complete != 0;
}

bool profilesMatch(double a, double b)
{
    return std::isfinite(a) && std::isfinite(b) &&
           std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

bool positionInRange(double x, double lo, double hi)
{
    if (!std::isfinite(x) || !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
        return false;
    const double t = std::max(1e-6, (hi - lo) * 1e-9);
    return lo - t <= x && x <= hi + t;
}

template <std::size_t N> double sortedRank(const std::array<double, N> &ring, int count, double rank)
{
    if (count <= 0)
        return 0.0;
    std::vector<double> values(ring.begin(), ring.begin() + count);
    std::sort(values.begin(), values.end());
    const int index = std::clamp(int(std::ceil(double(count) * rank)) - 1, 0, count - 1);
    return values[std::size_t(index)];
}

} // namespace

QString DeviceConnectionHandler::modeName(StreamingPresentationMode mode)
{
    switch (mode) {
    case StreamingPresentationMode::Progressive:
        return QStringLiteral("Progressive");
    case StreamingPresentationMode::CompleteSweepDriven:
        return QStringLiteral("CompleteSweepDriven");
    case StreamingPresentationMode::CoalescedLatest:
        return QStringLiteral("CoalescedLatest");
    }
    return QStringLiteral("Unknown");
}

DeviceConnectionHandler::StreamingPresentationMode DeviceConnectionHandler::reportedMode() const
{
    return m_progressiveActive ? StreamingPresentationMode::Progressive : m_presentationMode;
}

bool DeviceConnectionHandler::progressiveDisplayPossible() const
{
    return (m_appliedFreqValid &&
            (m_slowSweepProgressive || m_starvationRescueActive || m_authoritativeProgressiveSeen)) ||
           m_appliedPowerValid;
}

bool DeviceConnectionHandler::authoritativeStream() const
{
    return m_plots && m_plots->isAuthoritativeMathRequired() && m_appliedFreqValid &&
           std::fabs(m_appliedFreq.stopFreq - m_appliedFreq.startFreq) >= 1.0;
}

void DeviceConnectionHandler::updateProgressiveRendering()
{
    if (!m_plots)
        return;
    const bool enabled = m_connected && m_acquisitionRunning && progressiveDisplayPossible();
    const bool visible = enabled && m_lastIfbwValid && std::isfinite(m_lastIfbw) && m_lastIfbw > 0.0 &&
                         m_lastIfbw < 1000.0 && m_presentationState == ProgressivePresentationState::Shown;
    m_plots->setProgressiveRenderingEnabled(enabled);
    m_plots->setSweepProgressVisible(visible);
}

void DeviceConnectionHandler::resetPresentationState()
{
    m_completionHoldTimer->stop();
    m_presentationState = ProgressivePresentationState::Idle;
    m_presentedDataGeneration = 0;
    m_presentedSweepId = 0;
    m_lastPositionValid = false;
    m_completeSeenSinceProgressive = false;
    m_authoritativeProgressiveSeen = false;
    m_starvationRescueActive = false;
    m_rescueArmed = false;
    m_haveComplete = false;
    updateProgressiveRendering();
}

void DeviceConnectionHandler::onCompletionHoldTimeout()
{
    if (m_presentationState == ProgressivePresentationState::Shown)
        m_presentationState = ProgressivePresentationState::Armed;
    updateProgressiveRendering();
}

// Rings, run counters, mode and rescue of one stream.
void DeviceConnectionHandler::resetIntake(bool keepConnectionIdentity)
{
    if (!keepConnectionIdentity) {
        m_drainTimer->stop();
        setDrainInterval(1);
        m_lastConnectionGeneration = 0;
    }
    m_lastDataGeneration = 0;
    m_lastSequence = 0;
    m_spacingCount = m_spacingPos = 0;
    m_renderCount = m_renderPos = 0;
    m_haveLastSweep = false;
    m_lastSweepId = 0;
    m_lastSweepIdIsSequence = false;
    m_fastRuns = m_slowRuns = 0;
    m_progressiveActive = false;
    m_presentationMode = StreamingPresentationMode::CompleteSweepDriven;
    m_healthySamples = m_overloadSamples = 0;
    m_starvationRescueActive = false;
    m_rescueArmed = false;
    m_haveComplete = false;
}

void DeviceConnectionHandler::resetPacing()
{
    resetIntake(true);
    setDrainInterval(1);
    m_presentationState = ProgressivePresentationState::Idle;
    m_presentedDataGeneration = 0;
    m_presentedSweepId = 0;
    m_lastPositionValid = false;
    m_authoritativeProgressiveSeen = false;
}

void DeviceConnectionHandler::restartStatistics(quint64 configGeneration, double ifbwHz)
{
    const quint64 generationDrops = m_stats.generationDrops;
    const quint64 sequenceDrops = m_stats.sequenceDrops;
    m_stats = Statistics();
    m_stats.generationDrops = generationDrops;
    m_stats.sequenceDrops = sequenceDrops;
    m_maxQueueDelayMs = m_maxUiHandleMs = m_maxPreparationUs = 0;
    m_statsConfigGeneration = configGeneration;
    m_statsIfbwHz = ifbwHz;
    if (m_configurator) {
        const auto counters = m_configurator->streamingFrameSequence();
        m_lastProduced = counters.first;
        m_lastOverwritten = counters.second;
    }
    m_lastStatsLogNs = nowNs();
}

void DeviceConnectionHandler::setDrainInterval(int ms)
{
    if (m_drainIntervalMs == ms)
        return;
    m_drainIntervalMs = ms;
    m_drainTimer->setInterval(ms);
}

void DeviceConnectionHandler::restartDrainTimer()
{
    if (m_drainTimer->isActive())
        return;
    if (!m_drainedOnce) {
        m_drainTimer->start(m_drainIntervalMs);
        return;
    }
    const qint64 sinceMs = (nowNs() - m_lastDrainAtNs) / NsPerMs;
    m_drainTimer->start(int(std::max<qint64>(0, m_drainIntervalMs - sinceMs)));
}

void DeviceConnectionHandler::handleStreamingFrameAvailable()
{
    restartDrainTimer();
}

void DeviceConnectionHandler::drainStreamingFrame()
{
    if (!m_configurator)
        return;
    Frame frame;
    bool more = false;
    // With the slots empty the worker's next frame brings its own notification: asking again
    // before it would only spin the event loop (the timer would restart at 0 ms each time).
    if (!m_configurator->takeStreamingFrame(&frame, &more))
        return;
    const qint64 now = nowNs();
    m_lastDrainAtNs = now;
    m_drainedOnce = true;
    const qint64 queueDelayMs = std::max<qint64>(0, (now - frame.publishedAtNs) / NsPerMs);

    auto finish = [&]() {
        if (more)
            handleStreamingFrameAvailable();
    };
    auto reject = [&](bool generationDrop) {
        ++m_stats.rejectedFrames;
        ++(generationDrop ? m_stats.generationDrops : m_stats.sequenceDrops);
        finish();
    };

    if (!m_connected || frame.connectionGeneration != m_configurator->currentConnectionGeneration())
        return reject(true);
    if (frame.connectionGeneration != m_lastConnectionGeneration) {
        m_lastConnectionGeneration = frame.connectionGeneration;
        resetIntake(true);
    }
    const quint64 dataGeneration = dataGenerationOf(frame);
    if (dataGeneration < m_lastDataGeneration)
        return reject(true);
    if (dataGeneration > m_lastDataGeneration) {
        resetIntake(true);
        m_lastDataGeneration = dataGeneration;
    }
    const quint64 sequence = sequenceOf(frame);
    if (sequence <= m_lastSequence)
        return reject(false);
    m_lastSequence = sequence;

    if (isCompleteSweep(frame) && isAtomicFrame(frame))
        trackSweepSpacing(frame);
    presentFrame(frame, now);
    emit streamingFrameConsumed(frame);
    const qint64 handleMs = std::max<qint64>(0, (nowNs() - now) / NsPerMs);
    const double render = std::max(m_plots ? m_plots->totalReplotTime() : 0.0, double(handleMs));
    if (std::isfinite(render) && render >= 0.0 && render <= 10000.0) {
        m_renderRing[std::size_t(m_renderPos)] = render;
        m_renderPos = (m_renderPos + 1) % int(m_renderRing.size());
        m_renderCount = std::min(m_renderCount + 1, int(m_renderRing.size()));
    }
    recordStatistics(frame, queueDelayMs, handleMs, now);
    m_progressiveActive = progressiveDisplayPossible();
    runController(queueDelayMs);
    m_backlogPending = more;
    finish();
}

void DeviceConnectionHandler::trackSweepSpacing(const Frame &frame)
{
    const bool bySequence = frame.physicalSweepId == 0;
    const quint64 id = bySequence ? sequenceOf(frame) : frame.physicalSweepId;
    const bool newSweep =
        id != 0 && (!m_haveLastSweep || id != m_lastSweepId || bySequence != m_lastSweepIdIsSequence);
    if (!newSweep)
        return;
    if (m_haveLastSweep && frame.publishedAtNs > m_lastSweepAtNs) {
        const double spacing = double(frame.publishedAtNs - m_lastSweepAtNs) / 1e6;
        if (std::isfinite(spacing) && spacing > 0.0 && spacing <= 10000.0) {
            m_spacingRing[std::size_t(m_spacingPos)] = spacing;
            m_spacingPos = (m_spacingPos + 1) % int(m_spacingRing.size());
            m_spacingCount = std::min(m_spacingCount + 1, int(m_spacingRing.size()));
            const double median = sortedRank(m_spacingRing, m_spacingCount, 0.5);
            if (median > 14.0) {
                m_fastRuns = 0;
                if (median < 20.0) {
                    m_slowRuns = 0;
                } else if (++m_slowRuns > 2) {
                    m_presentationMode = StreamingPresentationMode::CompleteSweepDriven;
                }
            } else {
                ++m_fastRuns;
                m_slowRuns = 0;
                if (m_fastRuns > 2)
                    m_presentationMode = StreamingPresentationMode::CoalescedLatest;
            }
        }
    }
    m_haveLastSweep = true;
    m_lastSweepAtNs = frame.publishedAtNs;
    m_lastSweepId = id;
    m_lastSweepIdIsSequence = bySequence;
}

void DeviceConnectionHandler::runController(qint64 queueDelayMs)
{
    constexpr int TargetIntervalMs = 1;
    const double renderP95 = sortedRank(m_renderRing, m_renderCount, 0.95);
    const qint64 lag = std::max<qint64>(0, queueDelayMs - m_drainIntervalMs);
    if (renderP95 >= 12.0 || lag > 15) {
        m_healthySamples = 0;
        if (++m_overloadSamples >= 3) {
            m_overloadSamples = 0;
            setDrainInterval(TargetIntervalMs);
        }
    } else {
        m_overloadSamples = 0;
        if (lag <= 8 && ++m_healthySamples > 4) {
            m_healthySamples = 0;
            setDrainInterval(TargetIntervalMs);
        }
    }
}

DeviceConnectionHandler::FrameClass DeviceConnectionHandler::classify(const Frame &frame) const
{
    if (!m_connected)
        return FrameClass::Discard;
    const bool power = isPowerFrame(frame);
    bool match = false;
    bool inRange = false;
    if (power && m_appliedPowerValid &&
        frame.deviceState.profile.userType() == qMetaTypeId<Cfg::PowerSweepProfile>()) {
        const auto p = frame.deviceState.profile.value<Cfg::PowerSweepProfile>();
        match = profilesMatch(p.startPower, m_appliedPower.startPower) &&
                profilesMatch(p.stopPower, m_appliedPower.stopPower) &&
                profilesMatch(p.ifbw, m_appliedPower.ifbw);
        inRange = positionInRange(frame.deviceState.sweepPosition, m_appliedPower.startPower,
                                  m_appliedPower.stopPower);
    } else if (!power && m_appliedFreqValid &&
               frame.deviceState.profile.userType() == qMetaTypeId<Cfg::FreqSweepProfile>()) {
        const auto p = frame.deviceState.profile.value<Cfg::FreqSweepProfile>();
        match = profilesMatch(p.startFreq, m_appliedFreq.startFreq) &&
                profilesMatch(p.stopFreq, m_appliedFreq.stopFreq) &&
                profilesMatch(p.ifbw, m_appliedFreq.ifbw);
        if (std::fabs(m_appliedFreq.stopFreq - m_appliedFreq.startFreq) < 1.0) {
            const QVector<double> &x =
                frame.traces.isEmpty() ? QVector<double>() : frame.traces.first().frequency;
            inRange = x.size() > 1 && positionInRange(frame.deviceState.sweepPosition, x.first(), x.last());
        } else {
            inRange = positionInRange(frame.deviceState.sweepPosition, m_appliedFreq.startFreq,
                                      m_appliedFreq.stopFreq);
        }
    } else {
        return FrameClass::Discard;
    }
    const bool atomic = isAtomicFrame(frame);
    const bool progressiveTransport =
        m_slowSweepProgressive || m_starvationRescueActive || (authoritativeStream() && atomic);
    const bool powerProgressive =
        atomic && m_appliedPowerValid && power && frame.segmentedPowerProgressive && !isCompleteSweep(frame);
    if (frame.traces.isEmpty() || !match)
        return FrameClass::Discard;
    if (isCompleteSweep(frame))
        return FrameClass::Complete;
    if (power)
        return powerProgressive && m_acquisitionRunning && !isSweepBoundary(frame) && inRange
                   ? FrameClass::Progressive
                   : FrameClass::Discard;
    return (progressiveTransport || powerProgressive) && !isSweepBoundary(frame) && m_acquisitionRunning &&
                   inRange
               ? FrameClass::Progressive
               : FrameClass::Discard;
}

DeviceConnectionHandler::FrameClass
DeviceConnectionHandler::applyStarvationRescue(const Frame &frame, FrameClass kind, qint64 now)
{
    if (isPowerFrame(frame))
        return kind;
    if (kind != FrameClass::Discard) {
        m_rescueArmed = false;
        if (isAtomicFrame(frame) && isCompleteSweep(frame)) {
            if (m_starvationRescueActive && m_haveComplete &&
                now - m_lastCompleteAtNs < StarvationRescueMs * NsPerMs) {
                m_starvationRescueActive = false;
                qInfo().noquote() << "[StarvationRescue] deactivated:"
                                  << "complete frames flowing again";
                updateProgressiveRendering();
            }
            m_lastCompleteAtNs = now;
            m_haveComplete = true;
        }
        return kind;
    }
    if (m_starvationRescueActive || !m_connected || !m_acquisitionRunning || frame.traces.isEmpty() ||
        !isAtomicFrame(frame) || isCompleteSweep(frame))
        return kind;
    if (!m_rescueArmed) {
        m_rescueArmed = true;
        m_rescueArmedAtNs = now;
        return kind;
    }
    if (now - m_rescueArmedAtNs < StarvationRescueMs * NsPerMs)
        return kind;
    m_starvationRescueActive = true;
    m_rescueArmed = false;
    qInfo().noquote() << "[StarvationRescue] activated: no frame presented for" << StarvationRescueMs
                      << "ms while usable frames keep arriving";
    updateProgressiveRendering();
    return classify(frame);
}

// What one frame's presentation steps share.
struct DeviceConnectionHandler::FrameRun
{
    const Frame &frame;
    qint64 now = 0;
    bool cwMode = false;
    FrameClass kind = FrameClass::Discard;
    bool progressive = false;
    bool power = false;
    quint64 dataGeneration = 0;
    bool tracked = false;
    bool resetFirst = false;
    double profileStart = 0.0;
    double profileStop = 0.0;
    quint32 profilePoints = 0;
    bool logarithmic = false;
    double position = 0.0;
};

void DeviceConnectionHandler::presentFrame(const Frame &frame, qint64 now)
{
    FrameRun run{frame, now};
    noteFrameStatus(run);
    classifyPresented(run);
    readFrameProfile(run);
    trackPresentedIdentity(run);
    handOverTraces(run);
    updateProgressState(run);
    finishPresentedFrame(run);
}

// Side channels every frame carries, whatever its class: TDR, averaging progress, CW spacing.
void DeviceConnectionHandler::noteFrameStatus(FrameRun &run)
{
    const Frame &frame = run.frame;
    if (m_plots)
        m_plots->handleTdrResult(frame);
    m_frameAcquisitionActive = acquisitionActiveOf(frame);
    const Cfg::DeviceState &state = frame.deviceState;
    if (state.clientAveraging && state.averageTarget > 1 && m_properties &&
        m_properties->averageCountProperty()) {
        m_properties->averageCountProperty()->metadata()->setDisplayText(
            QStringLiteral("%1/%2").arg(state.averageLevel).arg(state.averageTarget));
    }
    run.cwMode = m_properties && m_properties->sweepSettingMode() == 3;
    if (!run.cwMode || m_cwPointCountAnnounced)
        return;
    for (const Cfg::TraceData &trace : qAsConst(frame.traces)) {
        const int n = trace.frequency.size();
        if (n <= 1)
            continue;
        const double spacing = (trace.frequency.last() - trace.frequency.first()) / double(n - 1);
        if (spacing > 0.0 &&
            std::fabs(spacing - m_cwLastSpacing) > std::fabs(m_cwLastSpacing) * 0.001 + 1e-9) {
            if (m_plots)
                m_plots->setCwPointInterval(spacing);
            m_cwLastSpacing = spacing;
        }
        break;
    }
}

void DeviceConnectionHandler::classifyPresented(FrameRun &run)
{
    const Frame &frame = run.frame;
    FrameClass kind = applyStarvationRescue(frame, classify(frame), run.now);
    if (kind == FrameClass::Progressive && isAtomicFrame(frame) && isCompleteSweep(frame))
        kind = FrameClass::Complete;
    ++(kind == FrameClass::Complete      ? m_stats.completeFrames
       : kind == FrameClass::Progressive ? m_stats.progressiveFrames
                                         : m_stats.discardedFrames);
    run.kind = kind;
    run.progressive = kind == FrameClass::Progressive;
    run.power = isPowerFrame(frame);
    run.dataGeneration = dataGenerationOf(frame);
    run.tracked = kind != FrameClass::Discard && isAtomicFrame(frame) && frame.physicalSweepId != 0;
}

void DeviceConnectionHandler::readFrameProfile(FrameRun &run)
{
    const Cfg::DeviceState &state = run.frame.deviceState;
    if (run.power && state.profile.userType() == qMetaTypeId<Cfg::PowerSweepProfile>()) {
        const auto p = state.profile.value<Cfg::PowerSweepProfile>();
        run.profileStart = p.startPower;
        run.profileStop = p.stopPower;
        run.profilePoints = p.points;
    } else if (state.profile.userType() == qMetaTypeId<Cfg::FreqSweepProfile>()) {
        const auto p = state.profile.value<Cfg::FreqSweepProfile>();
        run.profileStart = p.startFreq;
        run.profileStop = p.stopFreq;
        run.profilePoints = p.points;
        run.logarithmic = p.sweepType == Cfg::SweepType::Logarithmic;
    }
    run.position = state.sweepPosition;
}

// A progressive frame starts its curves afresh on a new sweep, after a complete one, or when
// the position wraps back by more than half the span.
void DeviceConnectionHandler::trackPresentedIdentity(FrameRun &run)
{
    const Frame &frame = run.frame;
    const bool newIdentity = run.tracked && (run.dataGeneration != m_presentedDataGeneration ||
                                             frame.physicalSweepId != m_presentedSweepId);
    bool wrapped = false;
    if (run.progressive) {
        const double span = run.profileStop - run.profileStart;
        wrapped = m_presentedDataGeneration != 0 && run.dataGeneration == m_presentedDataGeneration &&
                  m_lastPositionValid && std::isfinite(run.position) && std::isfinite(span) && span > 0.0 &&
                  run.position < m_lastPosition - span / 2.0;
    }
    run.resetFirst = run.progressive && (newIdentity || m_completeSeenSinceProgressive || wrapped);
    if (run.progressive && std::isfinite(run.position)) {
        m_lastPosition = run.position;
        m_lastPositionValid = true;
    } else if (m_presentedDataGeneration != 0 && run.dataGeneration != m_presentedDataGeneration) {
        m_lastPositionValid = false;
    }
    if (!run.tracked)
        return;
    if (run.kind == FrameClass::Complete && isCompleteSweep(frame) && acquisitionActiveOf(frame))
        m_completeSeenSinceProgressive = true;
    else if (run.progressive)
        m_completeSeenSinceProgressive = false;
    m_presentedDataGeneration = run.dataGeneration;
    m_presentedSweepId = frame.physicalSweepId;
}

void DeviceConnectionHandler::handOverTraces(const FrameRun &run)
{
    const Frame &frame = run.frame;
    if (isSweepBoundary(frame) && progressiveDisplayPossible() && run.kind != FrameClass::Complete) {
        if (m_plots)
            m_plots->resetTraceData();
        return;
    }
    const bool atomicProgressive = run.progressive && isAtomicFrame(frame);
    if (atomicProgressive && authoritativeStream() && !m_authoritativeProgressiveSeen) {
        m_authoritativeProgressiveSeen = true;
        if (m_presentationState == ProgressivePresentationState::Idle && m_connected && m_acquisitionRunning)
            m_presentationState = ProgressivePresentationState::Armed;
        updateProgressiveRendering();
    }
    const QVector<TraceFrame> records = traceRecords(run);
    if (!m_plots)
        return;
    if (run.progressive)
        m_plots->applyPresentationSnapshot(records, run.resetFirst);
    else if (!(run.kind == FrameClass::Discard && isAtomicFrame(frame) && !isCompleteSweep(frame)))
        m_plots->applyTraceFrames(records, run.kind == FrameClass::Complete);
}

QVector<TraceFrame> DeviceConnectionHandler::traceRecords(const FrameRun &run) const
{
    const Frame &frame = run.frame;
    const bool completeSnapshot = isCompleteSweep(frame) && (isAtomicFrame(frame) || isSweepBoundary(frame));
    const bool atomicProgressive = run.progressive && isAtomicFrame(frame);
    QVector<TraceFrame> records;
    records.reserve(frame.traces.size());
    for (const Cfg::TraceData &trace : qAsConst(frame.traces)) {
        TraceFrame record;
        record.sParam = int(trace.sparam);
        record.authoritative = traceAuthoritative(trace);
        record.completeSnapshot = completeSnapshot;
        record.atomicProgressive = atomicProgressive;
        // Implicitly shared copies: the arrays are duplicated only where a trace is resampled,
        // and the consumed frame keeps its data for its listeners.
        QVector<double> x = run.power ? trace.power : trace.frequency;
        QVector<double> re = trace.real;
        QVector<double> im = trace.imag;
        if (run.progressive &&
            !(traceProgressiveUpdate(trace) && placeProgressiveTrace(run, record, x, re, im)))
            continue;
        record.x = std::move(x);
        record.re = std::move(re);
        record.im = std::move(im);
        record.magnitudeSquared = trace.averagedPower;
        if (!record.magnitudeSquared.isEmpty() && record.magnitudeSquared.size() != record.x.size())
            record.magnitudeSquared.clear();
        records.append(std::move(record));
    }
    return records;
}

// Puts a progressive trace's samples on the profile's grid; false drops the trace from this frame.
bool DeviceConnectionHandler::placeProgressiveTrace(const FrameRun &run, const TraceFrame &record,
                                                    QVector<double> &x, QVector<double> &re,
                                                    QVector<double> &im)
{
    const bool equalLengths = !x.isEmpty() && x.size() == re.size() && x.size() == im.size();
    const int points = int(run.profilePoints);
    if (run.power) {
        if (equalLengths && !record.authoritative)
            return resampleTraceToGrid(run.profileStart, run.profileStop, points, false, x, re, im) &&
                   mergeTraceSamples(x, re, im, run.position);
        return equalLengths;
    }
    if (std::fabs(run.profileStop - run.profileStart) < 1.0)
        return x.size() >= 2 && positionInRange(run.position, x.first(), x.last());
    if (!equalLengths || record.authoritative)
        return equalLengths;
    const bool placed =
        isAtomicFrame(run.frame)
            ? resampleTraceSamples(run.profileStart, run.profileStop, points, run.logarithmic ? 1 : 0, x, re,
                                   im)
            : resampleTraceToGrid(run.profileStart, run.profileStop, points, run.logarithmic, x, re, im);
    return placed && mergeTraceSamples(x, re, im, run.position);
}

void DeviceConnectionHandler::updateProgressState(const FrameRun &run)
{
    const Frame &frame = run.frame;
    if (run.progressive) {
        if (m_plots)
            m_plots->setSweepProgress(run.position, run.resetFirst, false);
        m_presentationState = ProgressivePresentationState::Shown;
        m_completionHoldTimer->start(CompletionHoldMs);
        updateProgressiveRendering();
        return;
    }
    if (m_plots) {
        if (run.kind == FrameClass::Complete)
            m_plots->completeProgressiveSweep();
        else
            m_plots->resetProgressiveCurves();
    }
    if (m_presentationState == ProgressivePresentationState::Shown) {
        // A cumulative prefix of the running sweep keeps the progress shown.
        if (isCumulativePrefix(frame) && isAtomicFrame(frame) && !isSweepBoundary(frame) &&
            acquisitionActiveOf(frame))
            return;
        m_presentationState = progressiveDisplayPossible() && m_connected && m_acquisitionRunning
                                  ? ProgressivePresentationState::Armed
                                  : ProgressivePresentationState::Idle;
        m_completionHoldTimer->stop();
    }
    updateProgressiveRendering();
}

void DeviceConnectionHandler::finishPresentedFrame(const FrameRun &run)
{
    const Frame &frame = run.frame;
    if (run.cwMode && !m_cwPointCountAnnounced && !frame.traces.isEmpty() && m_cwExpectedPoints > 0 &&
        frame.traces.first().real.size() >= m_cwExpectedPoints) {
        m_cwPointCountAnnounced = true;
        if (m_plots)
            m_plots->setCwPointCount(m_cwExpectedPoints);
    }
    if (run.kind == FrameClass::Complete && frame.singleSweep && !frame.singleSweepAveragePending &&
        frame.singleSweepTrigger != 0 && frame.singleSweepTrigger == frame.startedSingleSweepTrigger)
        emit singleSweepDisplayCompleted(frame.singleSweepTrigger);
    emit statusUpdated(frame.deviceState);
}

void DeviceConnectionHandler::recordStatistics(const Frame &frame, qint64 queueDelayMs, qint64 handleMs,
                                               qint64 now)
{
    ++m_stats.consumed;
    m_maxQueueDelayMs = std::max(m_maxQueueDelayMs, queueDelayMs);
    m_maxUiHandleMs = std::max(m_maxUiHandleMs, handleMs);
    m_maxPreparationUs = std::max(m_maxPreparationUs, frame.numericPreparationNs / 1000);
    if (now - m_lastStatsLogNs < StatisticsIntervalMs * NsPerMs || !m_configurator)
        return;
    m_lastStatsLogNs = now;
    const auto counters = m_configurator->streamingFrameSequence();
    const quint64 producedDelta =
        counters.first >= m_lastProduced ? counters.first - m_lastProduced : counters.first;
    const quint64 overwrittenDelta =
        counters.second >= m_lastOverwritten ? counters.second - m_lastOverwritten : counters.second;
    m_stats.presentationSuperseded += overwrittenDelta;
    m_lastProduced = counters.first;
    m_lastOverwritten = counters.second;
    const double spacingMedian = sortedRank(m_spacingRing, m_spacingCount, 0.5);
    const double observedHz = spacingMedian > 0.0 ? 1000.0 / spacingMedian : 0.0;
    const double renderP95 = sortedRank(m_renderRing, m_renderCount, 0.95);
    const double replot = m_plots ? m_plots->totalReplotTime() : 0.0;
    const QString line =
        QStringLiteral(
            "Streaming trace diagnostics: produced=%1 consumed=%2 producedDelta=%3 overwrittenDelta=%4 "
            "completeFrames=%5 progressiveFrames=%6 discardedFrames=%7 rejectedFrames=%8 "
            "statsConfigGeneration=%9 statsIfbwHz=%10 overwritten=%11 presentationSuperseded=%12 "
            "generationDrops=%13 sequenceDrops=%14 lastSequence=%15 maxQueueDelayMs=%16 "
            "maxUiHandleMs=%17 maxNumericPreparationUs=%18 mode=%19 observedSweepHz=%20 "
            "renderP95Ms=%21 controllerTargetIntervalMs=%22 actualIntervalMs=%23 visiblePlots=%24 "
            "visibleReplotTotalMs=%25 backlogPending=%26 overloadSamples=%27 healthySamples=%28 "
            "completeIdentity=%29 starvationRescue=%30")
            .arg(counters.first)
            .arg(m_stats.consumed)
            .arg(producedDelta)
            .arg(overwrittenDelta)
            .arg(m_stats.completeFrames)
            .arg(m_stats.progressiveFrames)
            .arg(m_stats.discardedFrames)
            .arg(m_stats.rejectedFrames)
            .arg(m_statsConfigGeneration)
            .arg(m_statsIfbwHz, 0, 'f', 0)
            .arg(counters.second)
            .arg(m_stats.presentationSuperseded)
            .arg(m_stats.generationDrops)
            .arg(m_stats.sequenceDrops)
            .arg(sequenceOf(frame))
            .arg(m_maxQueueDelayMs)
            .arg(m_maxUiHandleMs)
            .arg(m_maxPreparationUs)
            .arg(modeName(reportedMode()))
            .arg(observedHz, 0, 'f', 1)
            .arg(renderP95, 0, 'f', 1)
            .arg(1)
            .arg(m_drainIntervalMs)
            .arg(m_plots ? m_plots->visibleContextCount() : 0)
            .arg(replot, 0, 'f', 1)
            .arg(m_backlogPending ? 1 : 0)
            .arg(m_overloadSamples)
            .arg(m_healthySamples)
            .arg(m_lastSweepIdIsSequence ? QStringLiteral("sequence") : QStringLiteral("physicalSweepId"))
            .arg(m_starvationRescueActive ? 1 : 0);
    qCInfo(lcDiagnostics).noquote() << line;
}
