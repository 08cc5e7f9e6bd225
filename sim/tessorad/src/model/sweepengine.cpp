/*
 * Plays an analyser's sweeps against a clock: calls such as run, stop and latestFrame first go
 * through advance(), which takes the points due by now, completes sweeps and starts the next, so
 * progress follows elapsed time and not the timer's punctuality. Raw readings live in the sweep in
 * progress and the last complete one; calibration and de-embedding are applied when frames or text
 * traces are read. Noise may be filled in later, so a change of network or noise scale has to
 * materialize the pending points first. Generation counters mark changes of settings, processing
 * and control.
 */
#include "model/sweepengine.h"

#include "model/deviceundertest.h"
#include "model/measurementprocessing.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>
#include <QtEndian>
#include <cmath>

namespace {
// Fresh per server run: a client must notice that it talks to another server even when both
// runs share a seed.
QByteArray randomIdentity()
{
    return QUuid::createUuid().toRfc4122();
}

quint64 randomSession()
{
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    const quint64 value = qFromBigEndian<quint64>(bytes.constData());
    // Zero is mapped to 1, so a session number is nonzero.
    return value == 0 ? 1 : value;
}
} // namespace

SweepEngine::SweepEngine(quint64 seed, QObject *parent)
    : QObject(parent), m_analyzer(seed), m_base(std::make_shared<BandPassFilterDut>()), m_dut(m_base),
      m_timer(new QTimer(this)), m_serverIdentity(randomIdentity()), m_deviceSession(randomSession()),
      // Clients compare this against their own count of run/stop requests, which outlives a
      // restart of ours; starting from the wall clock keeps it ahead of any such count.
      m_controlGeneration(quint64(QDateTime::currentMSecsSinceEpoch()))
{
    m_elapsed.start();
    m_timer->setInterval(TickMs);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &SweepEngine::advance);
}

SweepEngine::~SweepEngine() = default;

void SweepEngine::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // The new clock may count from another origin. Without rebasing the last time and the sweep's
    // start, the next advance would see a huge jump or a time in the past. Points already taken
    // stay in the sweep.
    m_lastAdvanceNs = now();
    if (m_current)
        m_current->startNs = m_lastAdvanceNs;
    scheduleTick();
}

qint64 SweepEngine::now() const
{
    return m_clock ? m_clock() : m_elapsed.nsecsElapsed();
}

bool SweepEngine::applySettings(const SweepSettings &settings)
{
    // Sweeps that ended before this moment are still completed, and signalled, under the old
    // settings.
    advance();
    // Identical settings keep the data, the generation and the sweep in progress.
    if (settings == m_settings)
        return false;
    m_settings = settings;
    ++m_configGeneration;
    // The cached responses are indexed by point, and the same index may now mean another frequency
    // or level.
    dropFixedResponse();
    clearData();
    if (m_running)
        startSweep(m_lastAdvanceNs);
    return true;
}

void SweepEngine::preset()
{
    advance();
    ++m_controlGeneration;
    m_single = false;
    setRunning(false);
    // The configuration generation moves only if the settings differ from the defaults; the data
    // go in either case.
    if (SweepSettings() != m_settings) {
        m_settings = SweepSettings();
        ++m_configGeneration;
        dropFixedResponse();
    }
    clearData();
}

void SweepEngine::run()
{
    advance();
    // Counted up before startSweep, which copies the number into the sweep so that its frames show
    // which request they belong to.
    ++m_controlGeneration;
    if (m_stall == Stall::Once)
        m_stall = Stall::Off;
    // A new RUN always measures afresh; whatever was in progress is abandoned.
    m_current.reset();
    // The sweep must exist before setRunning: its scheduleTick arms the timer only when there is a
    // sweep, and its signal then finds one in place.
    startSweep(m_lastAdvanceNs);
    setRunning(true);
}

void SweepEngine::stop()
{
    advance();
    ++m_controlGeneration;
    // The unfinished sweep stays in m_current, so its points can still be read until the next
    // run() or a clearing of the data.
    setRunning(false);
}

void SweepEngine::setSingle(bool single)
{
    advance();
    ++m_controlGeneration;
    m_single = single;
}

bool SweepEngine::isRunning()
{
    // A single sweep may have ended since the last tick, so the flag is valid only after catching
    // up.
    advance();
    return m_running;
}

void SweepEngine::setRunning(bool running)
{
    const bool changed = m_running != running;
    m_running = running;
    // Flag and timer are settled before the signal goes out, so a slot that calls back sees the
    // new state.
    scheduleTick();
    if (changed)
        emit acquisitionChanged(running);
}

void SweepEngine::scheduleTick()
{
    if (!m_running || !m_current) {
        m_timer->stop();
        return;
    }
    if (m_clock || m_stall != Stall::Off) {
        // A test's clock or a frozen sweep: the plain tick, left alone while it runs.
        m_tickEndNs = -1;
        if (!m_timer->isActive() || m_timer->isSingleShot()) {
            m_timer->setSingleShot(false);
            m_timer->start(TickMs);
        }
        return;
    }
    // Between the ends of sweeps nothing happens that anyone hears of unasked (a query brings the
    // sweep up to the clock itself), so the tick sleeps until the sweep in progress ends.
    const qint64 endNs =
        m_current->startNs + timing().pointNs() * qint64(qMax<quint32>(1, m_settings.points));
    // Queries pass through here too; a one-shot already waiting for the same end is not restarted.
    if (m_timer->isActive() && m_timer->isSingleShot() && endNs == m_tickEndNs)
        return;
    m_tickEndNs = endNs;
    const qint64 waitNs = endNs - m_lastAdvanceNs;
    m_timer->setSingleShot(true);
    // Rounded up to whole milliseconds, so 2.3 ms waits 3 and the tick does not fire just short of
    // the end. A wait cut off at MaxTickMs does no harm: that tick finds the sweep unfinished and
    // arms the timer again.
    m_timer->start(int(qBound<qint64>(1, (waitNs + 999999) / 1000000, MaxTickMs)));
}

void SweepEngine::advance()
{
    advanceTo(now());
}

void SweepEngine::advanceTo(qint64 nowNs)
{
    // A clock that steps back is treated as standing still, so elapsed time is not negative.
    if (nowNs < m_lastAdvanceNs)
        nowNs = m_lastAdvanceNs;
    const qint64 elapsed = nowNs - m_lastAdvanceNs;
    m_lastAdvanceNs = nowNs;
    if (!m_running || !m_current)
        return;
    if (m_stall != Stall::Off) {
        // Frozen: the sweep's clock stands still with it.
        m_current->startNs += elapsed;
        return;
    }
    const SweepTiming t = timing();
    const qint64 pointNs = t.pointNs();
    const qint64 sweepNs = pointNs * qint64(qMax<quint32>(1, m_settings.points)) + t.retraceNs();
    // The guard bounds the number of sweeps one call can catch up on.
    for (int guard = 0; guard < 100000 && m_running && m_current; ++guard) {
        Sweep &sweep = *m_current;
        const quint32 points = m_settings.points;
        // A point is due once its full point time has passed: with 1 ms points, 2.5 ms after the
        // start two are due. During the retrace the start lies in the future, and the bound below
        // turns the negative count into 0.
        const qint64 due = (nowNs - sweep.startNs) / pointNs;
        const quint32 target = quint32(qBound<qint64>(0, due, qint64(points)));
        while (quint32(sweep.raw.size()) < target)
            measurePoint(sweep);
        if (target < points)
            break;
        // Computed before completeSweep(), which empties m_current and leaves the sweep reference
        // dangling. The next start follows from the planned end, not from the present, so late
        // ticks cause no drift: 201 points of 1 ms with 10 ms retrace start 211 ms apart.
        qint64 nextStart = sweep.startNs + qint64(points) * pointNs + t.retraceNs();
        completeSweep();
        // Single mode or a sweep count that has run out ends the acquisition inside
        // completeSweep().
        if (!m_running)
            break;
        // Far behind (the server was busy): pick up at the present rather than replay the past.
        if (nowNs - nextStart > 2 * sweepNs)
            nextStart = nowNs;
        startSweep(nextStart);
        // The next sweep already exists during the retrace, but none of its points can be due yet.
        if (nextStart > nowNs)
            break;
    }
    scheduleTick();
}

SweepTiming SweepEngine::timing() const
{
    return SweepTiming::of(m_settings, m_pllSettlingUs, m_timeScale);
}

void SweepEngine::startSweep(qint64 startNs)
{
    // Asks the overlay for the ports' present state before the new sweep exists. If it changed,
    // pending points of the earlier sweeps are filled in with the old network first.
    refreshPorts(false);
    Sweep sweep;
    // The number also keys the noise, so it is counted up for a new sweep and not reset when data
    // are cleared.
    sweep.id = ++m_physicalSweep;
    sweep.controlGeneration = m_controlGeneration;
    sweep.startNs = startNs;
    // Averaging carries on from the last complete sweep; after clearData() there is none, and it
    // begins again at 0.
    sweep.levelBefore = m_lastComplete ? m_lastComplete->averageLevel : 0;
    sweep.averageLevel = sweep.levelBefore;
    sweep.x.reserve(int(m_settings.points));
    sweep.frequency.reserve(int(m_settings.points));
    sweep.raw.reserve(int(m_settings.points));
    m_current = std::move(sweep);
    scheduleTick();
}

bool SweepEngine::canDefer() const
{
    // Averaging reads the previous sweep and a switched network changes under the clock: both
    // measure on time.
    return m_settings.averages <= 1 && !m_dut->isSwitched();
}

// Fills the blanks measurePoint left from lazyFrom onwards. It uses the present settings, network
// and noise scale, so whatever changes one of them must call this or drop the data first.
void SweepEngine::materialize(Sweep &sweep)
{
    for (int i = sweep.lazyFrom; i < sweep.raw.size(); ++i) {
        const quint32 index = quint32(i);
        sweep.raw[i] =
            m_analyzer.addNoise(fixedResponse(index), m_settings.levelAt(index), m_settings.ifBandwidthHz,
                                AnalyzerModel::NoiseKey{sweep.id, index});
    }
    // Marks the sweep as filled up to here, so a repeated call does no work until more points are
    // deferred.
    sweep.lazyFrom = sweep.raw.size();
}

void SweepEngine::materializeAll()
{
    if (m_lastComplete)
        materialize(*m_lastComplete);
    if (m_current)
        materialize(*m_current);
}

// Does not advance the clock. The pointer refers into m_current and goes stale when that sweep
// completes, is replaced or is cleared.
const SweepEngine::Sweep *SweepEngine::currentSweep()
{
    if (!m_current)
        return nullptr;
    materialize(*m_current);
    return &*m_current;
}

const SweepEngine::Sweep *SweepEngine::lastCompleteSweep()
{
    if (!m_lastComplete)
        return nullptr;
    materialize(*m_lastComplete);
    return &*m_lastComplete;
}

void SweepEngine::setNoiseScale(double scale)
{
    advance();
    // Pending points must get their noise at the old scale, which applied when they were due.
    materializeAll();
    m_analyzer.setNoiseScale(scale);
}

void SweepEngine::measurePoint(Sweep &sweep)
{
    const quint32 index = quint32(sweep.raw.size());
    const double frequency = m_settings.frequencyAt(index);
    const double level = m_settings.levelAt(index);
    if (canDefer()) {
        // A blank holds the place, because the size of raw is the count of measured points and the
        // index of the next one.
        sweep.raw.append(SMatrix{});
    } else {
        // lazyFrom jumps to the end below, so earlier blanks have to be filled now or they would
        // stay blank.
        materialize(sweep);
        SMatrix value = m_analyzer.addNoise(fixedResponse(index), level, m_settings.ifBandwidthHz,
                                            AnalyzerModel::NoiseKey{sweep.id, index});
        // Sweep averaging on the raw readings, cumulative up to the target, then running.
        const quint32 weight = qMin(sweep.levelBefore + 1, qMax<quint32>(1, m_settings.averages));
        // With a target of 4 the weights run 1, 2, 3, 4 and then stay at 4. At weight 2 a previous
        // 1.0 and a new 2.0 give 1.5; at weight 1 the new reading stands alone.
        if (weight > 1 && m_lastComplete && int(index) < m_lastComplete->raw.size()) {
            materialize(*m_lastComplete);
            const SMatrix &previous = m_lastComplete->raw.at(int(index));
            value.s11 = previous.s11 + (value.s11 - previous.s11) / double(weight);
            value.s21 = previous.s21 + (value.s21 - previous.s21) / double(weight);
            value.s12 = previous.s12 + (value.s12 - previous.s12) / double(weight);
            value.s22 = previous.s22 + (value.s22 - previous.s22) / double(weight);
        }
        sweep.raw.append(value);
        sweep.lazyFrom = sweep.raw.size();
    }
    sweep.frequency.append(frequency);
    sweep.x.append(m_settings.xAt(index, timing().pointS));
    // Flags add up over the sweep, so one overloaded point marks the whole sweep.
    sweep.faultFlags |= m_forcedFaults;
    if (level > OverloadLevelDbm)
        sweep.faultFlags |= TraceFrame::Overload;
}

void SweepEngine::completeSweep()
{
    Sweep &sweep = *m_current;
    sweep.complete = true;
    sweep.averageLevel = qMin(sweep.levelBefore + 1, qMax<quint32>(1, m_settings.averages));
    sweep.endPosition = endPositionOf(sweep);
    bool keepRunning = !m_single;
    // A count of 3 stops at the end of the third sweep; 0 means no limit. Single mode skips the
    // countdown.
    if (keepRunning && m_stopAfter > 0 && --m_stopAfter == 0)
        keepRunning = false;
    // Kept with the sweep, so its frame goes on reporting what held at its end even if the
    // acquisition is started or stopped later.
    sweep.runningAfter = keepRunning;
    // The reference points into m_current, which is emptied next, so the number is copied out for
    // the signal.
    const quint64 id = sweep.id;
    m_lastComplete = std::move(m_current);
    // A moved-from optional still counts as filled; without the reset the finished sweep would
    // look as if it were in progress.
    m_current.reset();
    // The finished sweep is already in m_lastComplete here, so slots of either signal can read it.
    if (!keepRunning)
        setRunning(false);
    emit sweepCompleted(id);
}

// The cached frames go too, because their validity check does not compare the settings they were
// built from.
void SweepEngine::clearData()
{
    m_current.reset();
    m_lastComplete.reset();
    m_deliveredCompleteId = 0;
    m_completeFrame = CachedFrame();
    m_partialFrame = CachedFrame();
}

quint32 SweepEngine::positionIndex() const
{
    const Sweep *sweep = m_current ? &*m_current : m_lastComplete ? &*m_lastComplete : nullptr;
    if (!sweep || m_settings.points == 0)
        return 0;
    const quint32 measured = quint32(sweep->raw.size());
    const quint32 last = m_settings.points - 1;
    // While running this is the point being measured, otherwise the last one taken: with 40 of 101
    // points done, index 40 or 39.
    if (m_running && m_current)
        return qMin(measured, last);
    return measured == 0 ? 0 : qMin(measured - 1, last);
}

double SweepEngine::frequencyPosition()
{
    advance();
    return m_settings.frequencyAt(positionIndex());
}

double SweepEngine::powerPosition()
{
    advance();
    return m_settings.levelAt(positionIndex());
}

double SweepEngine::timePosition()
{
    advance();
    return currentTime();
}

double SweepEngine::position()
{
    advance();
    return currentPosition();
}

double SweepEngine::currentTime() const
{
    // During the retrace the start lies ahead of the clock, and the time reads 0 until it is
    // reached.
    if (m_running && m_current)
        return double(qMax<qint64>(0, m_lastAdvanceNs - m_current->startNs)) / 1e9;
    return timing().pointS * positionIndex();
}

double SweepEngine::currentPosition() const
{
    if (m_settings.mode == SweepSettings::Mode::Power)
        return m_settings.levelAt(positionIndex());
    if (m_settings.isZeroSpan())
        return currentTime();
    return m_settings.frequencyAt(positionIndex());
}

double SweepEngine::endPositionOf(const Sweep &sweep) const
{
    return sweep.x.isEmpty() ? m_settings.frameStart() : sweep.x.last();
}

void SweepEngine::setStall(Stall stall)
{
    // The time up to now is accounted for under the old stall mode before the new one applies.
    advance();
    m_stall = stall;
    scheduleTick();
}

void SweepEngine::setTimeScale(double scale)
{
    advance();
    // Points already taken stay, but the due count is reckoned anew from the sweep's start. If 50
    // points took 50 ms and the point time doubles, only 25 are due, and the next point comes 102
    // ms after the start.
    m_timeScale = std::isfinite(scale) && scale > 0.0 ? scale : 1.0;
    scheduleTick();
}

void SweepEngine::setPllSettlingUs(double microseconds)
{
    advance();
    // Zero is a valid settling time here, unlike a zero time scale.
    m_pllSettlingUs =
        std::isfinite(microseconds) && microseconds >= 0.0 ? microseconds : DefaultPllSettlingUs;
    scheduleTick();
}

bool SweepEngine::overloadNow()
{
    advance();
    // A forced overload shows even while stopped; one caused by the level needs a running
    // acquisition.
    if (m_forcedFaults & TraceFrame::Overload)
        return true;
    return m_running && m_settings.levelAt(positionIndex()) > OverloadLevelDbm;
}

void SweepEngine::setDeviceUnderTest(std::shared_ptr<const TwoPortNetwork> network)
{
    advance();
    if (network) {
        m_base = std::move(network);
        // Forced, because without an overlay the key stays empty and an ordinary refresh would
        // keep the old network.
        refreshPorts(true);
    }
}

void SweepEngine::setPortOverlay(PortOverlay overlay)
{
    advance();
    m_portOverlay = std::move(overlay);
    refreshPorts(true);
}

void SweepEngine::refreshPorts(bool force)
{
    QByteArray key;
    std::shared_ptr<const TwoPortNetwork> seen = m_portOverlay ? m_portOverlay(m_base, &key) : m_base;
    if (!force && key == m_portKey)
        return;
    m_portKey = key;
    // The points measured so far keep what the ports showed while they were measured.
    materializeAll();
    // An overlay that returns null leaves the bare device at the ports.
    m_dut = seen ? std::move(seen) : m_base;
    dropFixedResponse();
}

// The answer before noise, worked out once per point and reused by later sweeps while settings and
// network stay the same. A switched network is measured anew into one shared slot, so that
// reference holds only until the next call.
const SMatrix &SweepEngine::fixedResponse(quint32 index)
{
    if (m_dut->isSwitched()) {
        m_switchedValue =
            m_analyzer.measureIdeal(*m_dut, m_settings.frequencyAt(index), m_settings.levelAt(index));
        return m_switchedValue;
    }
    // The cache is emptied on a change and takes its size here, on first use.
    if (m_fixed.size() != int(m_settings.points)) {
        m_fixed.fill(SMatrix{}, int(m_settings.points));
        m_fixedKnown.fill(false, int(m_settings.points));
    }
    SMatrix &value = m_fixed[int(index)];
    if (!m_fixedKnown.at(int(index))) {
        value = m_analyzer.measureIdeal(*m_dut, m_settings.frequencyAt(index), m_settings.levelAt(index));
        m_fixedKnown[int(index)] = true;
    }
    return value;
}

void SweepEngine::dropFixedResponse()
{
    m_fixed.clear();
    m_fixedKnown.clear();
}

void SweepEngine::setProcessing(std::shared_ptr<const MeasurementProcessing> processing)
{
    advance();
    m_processing = std::move(processing);
    // The raw readings stay; the new number makes processed points and cached frames stale, so the
    // next readout recomputes them.
    ++m_processingGeneration;
}

void SweepEngine::setDeembedding(std::shared_ptr<const MeasurementProcessing> deembedding)
{
    advance();
    m_deembedding = std::move(deembedding);
    ++m_processingGeneration;
}

quint8 SweepEngine::dataStage() const
{
    // De-embedding sits on top of the calibration, so its stage is the one reported; without
    // either the data are raw, stage 0.
    if (m_deembedding)
        return m_deembedding->dataStage();
    return m_processing ? m_processing->dataStage() : 0;
}

void SweepEngine::newDeviceSession()
{
    advance();
    m_deviceSession = randomSession();
    clearData();
    // A running acquisition goes on in the new session, as after a configuration change.
    if (m_running)
        startSweep(m_lastAdvanceNs);
}

void SweepEngine::newServerIdentity()
{
    advance();
    // The data survive, but the frame cache compares the identity, so the next frame is encoded
    // afresh.
    m_serverIdentity = randomIdentity();
}

SMatrix SweepEngine::processedPoint(const Sweep &sweep, int index) const
{
    const SMatrix &raw = sweep.raw.at(index);
    const double frequency = sweep.frequency.at(index);
    // De-embedding works on calibrated data, so the order of the two steps matters.
    const SMatrix corrected = m_processing ? m_processing->process(frequency, raw) : raw;
    return m_deembedding ? m_deembedding->process(frequency, corrected) : corrected;
}

// Extends the results stored in the sweep: with 50 points done and 60 asked for, ten are
// processed. The sweep must be materialized beforehand, or blanks would be processed and kept
// until the processing changes.
const QVector<SMatrix> &SweepEngine::processedPoints(const Sweep &sweep, int count) const
{
    count = qMin(count, sweep.raw.size());
    if (sweep.processedGeneration != m_processingGeneration) {
        sweep.processed.clear();
        sweep.processedGeneration = m_processingGeneration;
    }
    // Room for the full sweep, so a growing partial sweep does not reallocate on successive reads.
    sweep.processed.reserve(sweep.raw.capacity());
    for (int i = sweep.processed.size(); i < count; ++i)
        sweep.processed.append(processedPoint(sweep, i));
    return sweep.processed;
}

const SweepEngine::CachedFrame &SweepEngine::frameFor(Sweep &sweep, bool complete)
{
    materialize(sweep);
    const bool running = complete ? sweep.runningAfter : m_running;
    const int points = sweep.raw.size();
    CachedFrame &cache = complete ? m_completeFrame : m_partialFrame;
    // A repeated request for an unchanged sweep returns the same bytes with the same sequence
    // number.
    if (cache.valid && cache.sweepId == sweep.id && cache.points == points && cache.complete == complete &&
        cache.running == running && cache.processingGeneration == m_processingGeneration &&
        cache.deviceSession == m_deviceSession && cache.serverIdentity == m_serverIdentity)
        return cache;

    TraceFrame::Header h;
    h.flags = TraceFrame::Atomic | sweep.faultFlags;
    if (complete)
        h.flags |= TraceFrame::Complete | TraceFrame::Terminal;
    if (running)
        h.flags |= TraceFrame::Running;
    h.dataStage = dataStage();
    h.sweepType = m_settings.frameSweepType();
    h.serverIdentity = m_serverIdentity;
    h.deviceSession = m_deviceSession;
    h.configGeneration = m_configGeneration;
    h.processingGeneration = m_processingGeneration;
    h.controlGeneration = sweep.controlGeneration;
    h.physicalSweep = sweep.id;
    // Counts frames built, not frames handed out.
    h.sequence = ++m_frameSequence;
    h.traceMask = m_settings.traceMask & SParameters::AllTraces;
    h.averageTarget = qMax<quint32>(1, m_settings.averages);
    h.averageLevel = qMin(sweep.averageLevel, h.averageTarget);
    h.start = m_settings.frameStart();
    h.stop = m_settings.frameStop();
    h.ifBandwidth = m_settings.ifBandwidthHz;
    h.position = complete ? sweep.endPosition : currentPosition();

    TraceFrame::Traces traces;
    for (int slot = 0; slot < 4; ++slot) {
        const quint32 bit = SParameters::SlotOrder[slot];
        if (!(h.traceMask & bit))
            continue;
        // Traces left out of the mask keep empty arrays in their slots.
        traces.real[size_t(slot)].resize(points);
        traces.imag[size_t(slot)].resize(points);
    }
    const QVector<SMatrix> &processed = processedPoints(sweep, points);
    for (int i = 0; i < points; ++i) {
        const SMatrix &s = processed.at(i);
        for (int slot = 0; slot < 4; ++slot) {
            const quint32 bit = SParameters::SlotOrder[slot];
            if (!(h.traceMask & bit))
                continue;
            const Complex value = SParameters::element(s, bit);
            traces.real[size_t(slot)][i] = float(value.real());
            traces.imag[size_t(slot)][i] = float(value.imag());
        }
    }

    cache.valid = true;
    cache.sweepId = sweep.id;
    cache.points = points;
    cache.complete = complete;
    cache.running = running;
    cache.processingGeneration = m_processingGeneration;
    cache.deviceSession = m_deviceSession;
    cache.serverIdentity = m_serverIdentity;
    cache.header = h;
    cache.bytes = TraceFrame::encode(h, sweep.x, traces);
    return cache;
}

SweepEngine::FrameStatus SweepEngine::latestFrame(QByteArray *frame, TraceFrame::Header *header)
{
    advance();
    if ((m_settings.traceMask & SParameters::AllTraces) == 0)
        return FrameStatus::NoData;
    Sweep *sweep = nullptr;
    bool complete = false;
    // A newly finished sweep goes out once ahead of the partial one. With sweep 7 just done and 30
    // of 201 points of sweep 8 taken, the first call returns 7, the next the partial 8. Below two
    // points the last complete sweep is repeated.
    if (m_lastComplete && m_lastComplete->id != m_deliveredCompleteId) {
        sweep = &*m_lastComplete;
        complete = true;
        m_deliveredCompleteId = sweep->id;
    } else if (m_current && m_current->raw.size() >= 2 &&
               quint32(m_current->raw.size()) < m_settings.points) {
        sweep = &*m_current;
    } else if (m_lastComplete) {
        sweep = &*m_lastComplete;
        complete = true;
    }
    if (!sweep)
        return FrameStatus::NoData;
    const CachedFrame &built = frameFor(*sweep, complete);
    if (frame)
        *frame = built.bytes;
    if (header)
        *header = built.header;
    return FrameStatus::Frame;
}

// Neither advances the clock nor marks the sweep as delivered, so latestFrame() can still hand it
// out as new.
SweepEngine::FrameStatus SweepEngine::completeFrame(QByteArray *frame, TraceFrame::Header *header)
{
    if (!m_lastComplete || (m_settings.traceMask & SParameters::AllTraces) == 0)
        return FrameStatus::NoData;
    const CachedFrame &built = frameFor(*m_lastComplete, true);
    if (frame)
        *frame = built.bytes;
    if (header)
        *header = built.header;
    return FrameStatus::Frame;
}

SweepEngine::TextSnapshot SweepEngine::textSnapshot()
{
    advance();
    TextSnapshot snapshot;
    if (m_current) {
        snapshot.currentId = m_current->id;
        // Counts the points taken, including those whose noise is still pending; nothing is
        // materialized for a snapshot.
        snapshot.currentPoints = m_current->raw.size();
    }
    if (m_lastComplete) {
        snapshot.completeId = m_lastComplete->id;
        snapshot.completePoints = m_lastComplete->raw.size();
    }
    snapshot.configGeneration = m_configGeneration;
    snapshot.processingGeneration = m_processingGeneration;
    snapshot.points = m_settings.points;
    snapshot.traceMask = m_settings.traceMask;
    return snapshot;
}

QVector<SweepEngine::TracePoint> SweepEngine::textTrace(quint32 traceBit)
{
    advance();
    QVector<TracePoint> points;
    if (!(m_settings.traceMask & traceBit))
        return points;
    materializeAll();
    const Sweep *current = m_current ? &*m_current : nullptr;
    const Sweep *complete = m_lastComplete ? &*m_lastComplete : nullptr;
    points.reserve(int(m_settings.points));
    for (int i = 0; i < int(m_settings.points); ++i) {
        // New points overlay the old sweep: with 30 of 201 taken, 0 to 29 come from the current
        // sweep and the rest from the last complete one. Without a complete sweep the trace ends
        // after 30 points.
        const Sweep *source = current && i < current->raw.size()     ? current
                              : complete && i < complete->raw.size() ? complete
                                                                     : nullptr;
        if (!source)
            break;
        // Processed points are kept in the sweep, so the rising count does not process earlier
        // ones again.
        const Complex value = SParameters::element(processedPoints(*source, i + 1).at(i), traceBit);
        points.append(TracePoint{source->x.at(i), float(value.real()), float(value.imag())});
    }
    return points;
}
