// Memory traces, pair display modes and data/memory maths.
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative test for settings: 10.0 and 10.0 plus 1e-13 count as equal. Zero equals only zero,
// because the smaller magnitude is then 0 and any difference exceeds it.
bool notFuzzyEqual(double a, double b)
{
    return std::abs(a - b) * 1e12 > std::min(std::abs(a), std::abs(b));
}

// Allows one part in 1e9 of the first value, but never less than 1e-9 absolute. At 1e9 the points
// may differ by 1, while at 0.5 they may differ by 1e-9.
bool gridPointsAgree(double a, double b)
{
    return std::abs(a - b) <= std::max(std::abs(a), 1.0) * 1e-9;
}

// Starts as NaN so that every early return yields a point without a value. Callers copy re and im
// directly, so the NaN is what marks the point in the result.
struct Combined
{
    double re = kNaN;
    double im = kNaN;
    bool valid = false;
};

Combined combineComplex(TraceManager::DataMemoryMathOperation operation, double ar, double ai, double br,
                        double bi)
{
    Combined out;
    if (!std::isfinite(ar) || !std::isfinite(ai) || !std::isfinite(br) || !std::isfinite(bi))
        return out;
    // Addition leaves before the divisor check, so a memory point of zero is valid here and simply
    // returns the live value.
    if (operation == TraceManager::Add) {
        out = {ar + br, ai + bi, true};
        return out;
    }
    // Compares the squared magnitude, so the limit on the divisor itself is about 1.5e-8. A
    // divisor of 1e-8 gives 1e-16 and is refused; 2e-8 gives 4e-16 and passes.
    if (br * br + bi * bi <= 2.220446049250313e-16)
        return out;
    // Scaled division keeps the quotient accurate when one part of the divisor dominates.
    double re;
    double im;
    double d;
    // Dividing by the larger part keeps r within -1 to 1. For (1 + 0j) / (2 + 1j), r is 0.5 and d
    // is 2.5, giving 0.4 - 0.2j.
    if (std::abs(br) > std::abs(bi)) {
        const double r = bi / br;
        d = br + bi * r;
        re = (ar + ai * r) / d;
        im = (ai - ar * r) / d;
    } else {
        // Also taken when both parts are equal. For (1 + 2j) / (1 + 1j), r is 1 and d is 2, giving
        // 1.5 + 0.5j.
        const double r = br / bi;
        d = br * r + bi;
        re = (ar * r + ai) / d;
        im = (ai * r - ar) / d;
    }
    if (d == 0.0 || !std::isfinite(d))
        return out;
    out = {re, im, true};
    return out;
}

// Maps any value other than Add to Divide, so an operation outside the enum still gives a defined
// calculation.
TraceManager::DataMemoryMathOperation effectiveOperation(TraceManager::DataMemoryMathOperation op)
{
    return op == TraceManager::Add ? TraceManager::Add : TraceManager::Divide;
}

// The leading "Data Memory " is also what pairedMemoryTraceId searches for, so the two texts must
// change together. The live id in the name is for display and is not read back.
QString memoryTraceName(int liveId, VnaRecords::SParam sParam)
{
    return QStringLiteral("Data Memory T%1 (%2)").arg(liveId).arg(sParamName(sParam));
}

} // namespace

int TraceManager::pairedMemoryTraceId(int liveId) const
{
    const TraceInfo *live = findTrace(liveId);
    if (!live || live->isMemory)
        return -1;
    // An explicit link wins over a match by name, whatever the ids. Within each pass the map order
    // makes the lowest id win.
    for (const auto &entry : m_traces) {
        if (entry.second.isMemory && entry.second.sourceTraceId == liveId)
            return entry.first;
    }
    // Unlinked memories are matched by S-parameter, so two live traces of the same parameter can
    // both find the same one until a store sets its sourceTraceId.
    for (const auto &entry : m_traces) {
        const TraceInfo &m = entry.second;
        if (m.isMemory && m.sourceTraceId < 0 && m.sParam == live->sParam &&
            m.name.startsWith(QLatin1String("Data Memory ")))
            return entry.first;
    }
    return -1;
}

// Copies what the live trace has now into its memory trace, creating that trace if needed, and
// returns the memory id. It answers -1, with nothing changed, for an unknown or memory id, for no
// samples and when no id is free. All state is written before the first trace or pair signal goes
// out.
int TraceManager::storeDataToMemory(int liveId)
{
    const TraceInfo *live = findTrace(liveId);
    if (!live || live->isMemory)
        return -1;
    const TraceSamples *source = nullptr;
    bool snapshotCase = false;
    if (live->tdrEnabled) {
        const auto it = m_tdrSamples.constFind(liveId);
        source = it == m_tdrSamples.cend() ? nullptr : &it.value();
    } else {
        // Held samples are keyed by S-parameter and take precedence over the live buffer. Using
        // them also turns on progressive capture for this trace further down.
        const auto held = m_heldSnapshot.constFind(int(live->sParam));
        if (held != m_heldSnapshot.cend() && !held->x.isEmpty()) {
            source = &held.value();
            snapshotCase = true;
        } else {
            const auto it = m_live.constFind(int(live->sParam));
            source = it == m_live.cend() ? nullptr : &it.value();
        }
    }
    if (!source || source->x.isEmpty())
        return -1;
    // The source pointer refers into a hash that is written to below, and an insertion can move
    // its entries. The copies also stay valid while slots run.
    const TraceSamples sourceCopy = *source;
    const TraceInfo liveCopy = *live;

    int memId = pairedMemoryTraceId(liveId);
    const bool created = memId < 1;
    TraceInfo before;
    if (created) {
        memId = nextFreeTraceId();
        if (memId < 0)
            return -1;
        TraceInfo info;
        info.id = memId;
        m_traces[memId] = info;
    } else {
        // Kept so that only settings that really changed are announced for a memory trace that
        // already existed.
        before = *findTrace(memId);
    }
    TraceInfo &mem = *trace(memId);
    mem.sParam = liveCopy.sParam;
    mem.format = liveCopy.format;
    mem.refLevel = liveCopy.refLevel;
    mem.scale = liveCopy.scale;
    mem.divisions = liveCopy.divisions;
    mem.refPosDiv = liveCopy.refPosDiv;
    mem.sweepType = liveCopy.sweepType;
    mem.enabled = true;
    mem.isMemory = true;
    mem.name = memoryTraceName(liveId, liveCopy.sParam);
    // Turns a memory that was found by name into one owned by this live trace, so the next lookup
    // succeeds in the first pass.
    mem.sourceTraceId = liveId;

    if (liveCopy.tdrEnabled) {
        mem.tdrEnabled = true;
        const auto result = m_tdrResult.constFind(liveId);
        if (result != m_tdrResult.cend()) {
            mem.tdr = result->configuration;
            m_tdrResult.insert(memId, result.value());
        } else {
            m_tdrResult.remove(memId);
        }
        // Time-domain samples are stored here as well as in m_memory, each with its own revision.
        // The other branch removes leftovers when a former time-domain memory now takes sweep
        // data.
        m_tdrSamples.insert(memId, sourceCopy);
        m_tdrRevision.insert(memId, nextRevision());
    } else {
        mem.tdrEnabled = false;
        m_tdrResult.remove(memId);
        m_tdrSamples.remove(memId);
        m_tdrRevision.remove(memId);
    }
    m_memory.insert(memId, sourceCopy);
    m_memoryRevision.insert(memId, nextRevision());
    setCaptureFlag(liveId, snapshotCase, true);

    if (created) {
        // Only a new pair starts with both curves shown. Overwriting an existing memory keeps the
        // mode the user has.
        m_pairMode.insert(liveId, DataAndMemory);
        ensureActiveTrace(liveId);
        emit traceAdded(memId);
    } else {
        ensureActiveTrace(liveId);
        const TraceInfo &now = *findTrace(memId);
        if (before.sParam != now.sParam)
            emit traceSParamChanged(memId, now.sParam);
        if (before.format != now.format)
            emit traceDisplayFormatChanged(memId, before.format, now.format);
        if (notFuzzyEqual(before.refLevel, now.refLevel))
            emit traceRefLevelChanged(memId, now.refLevel);
        if (notFuzzyEqual(before.scale, now.scale))
            emit traceScaleChanged(memId, now.scale);
        if (before.divisions != now.divisions)
            emit traceDivisionsChanged(memId, now.divisions);
        if (notFuzzyEqual(before.refPosDiv, now.refPosDiv))
            emit traceRefPosChanged(memId, now.refPosDiv);
        if (!before.enabled)
            emit traceEnabledChanged(memId, true);
    }

    // Goes through every live trace with this S-parameter, not just the stored one, because
    // another trace may be paired with the same memory.
    for (const int id : liveTraceIds()) {
        const TraceInfo *t = findTrace(id);
        if (!t || t->sParam != liveCopy.sParam || !t->mathEnabled)
            continue;
        // Dropped first because recomputing keeps an old result while the sweep is incomplete, and
        // that result would still be based on the previous memory.
        m_math.remove(id);
        m_mathRevision.remove(id);
        recomputeDataMemoryMath(id);
        emit dataMemoryMathPresentationChanged(id);
        emit traceDataChanged(id);
    }

    emit traceDataChanged(memId);
    emit dataMemoryPairChanged(liveId);
    notifyPairRenderState(liveId, true);
    emit memTracesLoaded(memoryTraceIds());
    return memId;
}

bool TraceManager::isProgressiveMemoryCaptureActive(int liveId) const
{
    const TraceInfo *t = findTrace(liveId);
    return t && !t->isMemory && m_progressiveCapture.value(liveId, false);
}

void TraceManager::stopProgressiveMemoryCaptures()
{
    // Works on a sorted copy of the keys because slots may change the hash during the loop, and to
    // send the signals in ascending id order. Each flag is read again before it is announced.
    const QList<int> active = m_progressiveCapture.keys();
    QVector<int> sorted(active.cbegin(), active.cend());
    std::sort(sorted.begin(), sorted.end());
    for (const int id : sorted) {
        if (m_progressiveCapture.value(id, false)) {
            m_progressiveCapture.remove(id);
            emit progressiveMemoryCaptureStateChanged(id, false);
        }
    }
    // Removes entries stored as false, which send no signal. Dropping the held samples makes the
    // next store read the live buffer.
    m_progressiveCapture.clear();
    m_heldSnapshot.clear();
}

bool TraceManager::updateMemoryFromSamples(int liveId, const TraceSamples &samples)
{
    const int memId = pairedMemoryTraceId(liveId);
    if (memId < 1 || !isMemoryTrace(memId) || samples.x.isEmpty())
        return false;
    // Replaces samples and revision only; name, format and scale of the memory trace stay as they
    // are.
    m_memory.insert(memId, samples);
    m_memoryRevision.insert(memId, nextRevision());
    emit traceDataChanged(memId);
    return true;
}

TraceManager::PairDisplayMode TraceManager::pairDisplayMode(int liveId) const
{
    const TraceInfo *t = findTrace(liveId);
    // Without a pair the answer is Data even if a mode is still stored for this id.
    if (!t || t->isMemory || pairedMemoryTraceId(liveId) < 1)
        return Data;
    return m_pairMode.value(liveId, Data);
}

bool TraceManager::setPairDisplayMode(int liveId, PairDisplayMode mode)
{
    const TraceInfo *t = findTrace(liveId);
    if (!t || t->isMemory)
        return false;
    const int memId = pairedMemoryTraceId(liveId);
    // Has to come before the isTdrEnabled call, which needs a real memory id for the two memory
    // modes.
    if ((mode == Memory || mode == DataAndMemory) && memId < 1)
        return false;
    if (mode != Data && mode != Memory && mode != DataAndMemory)
        return false;
    // The view follows the domain of the curve to be shown, and is set even if the mode itself
    // does not change. Memory and DataAndMemory both go by the memory trace.
    const bool shownTdr = mode == Data ? t->tdrEnabled : isTdrEnabled(memId);
    setTimeDomainView(shownTdr);
    if (pairDisplayMode(liveId) == mode)
        return true;
    int preferred = liveId;
    if (mode == Data) {
        m_pairMode.remove(liveId);
    } else {
        m_pairMode.insert(liveId, mode);
        // With the live curve hidden, the memory trace is the better candidate for the active one.
        if (mode == Memory)
            preferred = memId;
    }
    ensureActiveTrace(preferred);
    emit dataMemoryPairChanged(liveId);
    notifyPairRenderState(liveId, true);
    return true;
}

bool TraceManager::isDataMemoryMathEnabled(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t && !t->isMemory && t->mathEnabled;
}

TraceManager::DataMemoryMathOperation TraceManager::dataMemoryMathOperation(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t ? t->mathOperation : Divide;
}

// Both sides must be frequency-view traces with the same S-parameter and sweep type, equal
// non-zero lengths and matching x values at every point. One differing point is enough to refuse,
// since maths pairs points by index.
bool TraceManager::hasCompatibleMemoryData(int liveId) const
{
    const TraceInfo *live = findTrace(liveId);
    if (!live || live->isMemory || live->tdrEnabled || m_progressiveCapture.value(liveId, false))
        return false;
    const int memId = pairedMemoryTraceId(liveId);
    const TraceInfo *mem = findTrace(memId);
    if (!mem || !mem->isMemory || mem->tdrEnabled || mem->sParam != live->sParam ||
        mem->sweepType != live->sweepType)
        return false;
    const auto liveIt = m_live.constFind(int(live->sParam));
    const auto memIt = m_memory.constFind(memId);
    if (liveIt == m_live.cend() || memIt == m_memory.cend())
        return false;
    const TraceSamples &a = liveIt.value();
    const TraceSamples &b = memIt.value();
    const int n = a.x.size();
    if (n < 1 || a.re.size() != n || a.im.size() != n || b.x.size() != n || b.re.size() != n ||
        b.im.size() != n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (!gridPointsAgree(a.x.at(i), b.x.at(i)))
            return false;
    }
    return true;
}

bool TraceManager::recomputeDataMemoryMath(int liveId)
{
    const TraceInfo *live = findTrace(liveId);
    // A result that no longer fits its inputs is removed here, so readers cannot pick up maths
    // from an outdated pairing.
    if (!live || live->isMemory || !live->mathEnabled || !hasCompatibleMemoryData(liveId)) {
        m_math.remove(liveId);
        m_mathRevision.remove(liveId);
        return false;
    }
    const int sp = int(live->sParam);
    // Returns without removing anything, so the last complete result stays available while a new
    // sweep is still coming in.
    if (!m_liveComplete.value(sp, false))
        return false;
    // Both entries exist because the compatibility check has just found them, so the index
    // operators do not insert empty samples.
    const TraceSamples &a = m_live[sp];
    const TraceSamples &b = m_memory[pairedMemoryTraceId(liveId)];
    const DataMemoryMathOperation op = effectiveOperation(live->mathOperation);
    TraceSamples result;
    const int n = a.x.size();
    result.x = a.x;
    result.re.resize(n);
    result.im.resize(n);
    for (int i = 0; i < n; ++i) {
        const Combined c = combineComplex(op, a.re.at(i), a.im.at(i), b.re.at(i), b.im.at(i));
        result.re[i] = c.re;
        result.im[i] = c.im;
    }
    m_math.insert(liveId, result);
    m_mathRevision.insert(liveId, nextRevision());
    return true;
}

// Returns false with flag and operation as they were when the pair does not fit. With an
// incomplete sweep maths is still turned on, just without a cached result yet.
bool TraceManager::enableDataMemoryMath(int liveId, DataMemoryMathOperation operation)
{
    TraceInfo *t = trace(liveId);
    if (!t || t->isMemory || t->tdrEnabled || isTdrEnabled(pairedMemoryTraceId(liveId)) ||
        !hasCompatibleMemoryData(liveId))
        return false;
    const bool wasOn = t->mathEnabled;
    const DataMemoryMathOperation previousOp = t->mathOperation;
    t->mathEnabled = true;
    t->mathOperation = operation;
    const auto announceOn = [this, liveId]() {
        emit dataMemoryMathStateChanged(liveId, true);
        emit dataMemoryMathPresentationChanged(liveId);
        emit traceDataChanged(liveId);
    };
    if (m_liveComplete.value(int(t->sParam), false)) {
        if (!recomputeDataMemoryMath(liveId)) {
            // Puts back the earlier flag and operation. If maths was already on, the result is
            // rebuilt with the earlier operation, because the failed attempt has removed it.
            t = trace(liveId);
            t->mathEnabled = wasOn;
            t->mathOperation = previousOp;
            if (!wasOn) {
                m_math.remove(liveId);
                m_mathRevision.remove(liveId);
            } else {
                recomputeDataMemoryMath(liveId);
            }
            return false;
        }
        if (!wasOn) {
            announceOn();
            return true;
        }
    } else {
        // A cached result survives only if maths was on with the same operation. Going from Divide
        // to Add removes it, so a quotient is never shown as a sum.
        if (!(wasOn && previousOp == operation)) {
            m_math.remove(liveId);
            m_mathRevision.remove(liveId);
        }
        if (!wasOn) {
            announceOn();
            return true;
        }
    }
    // Reached only when maths was already on, so no state signal is due. Choosing the same
    // operation again still announces the data.
    if (previousOp != operation)
        emit dataMemoryMathPresentationChanged(liveId);
    emit traceDataChanged(liveId);
    return true;
}

bool TraceManager::disableDataMemoryMath(int liveId)
{
    TraceInfo *t = trace(liveId);
    if (!t || t->isMemory)
        return false;
    // Counts as success and stays silent, so callers may switch off maths on all live traces
    // without checking first.
    if (!t->mathEnabled)
        return true;
    t->mathEnabled = false;
    m_math.remove(liveId);
    m_mathRevision.remove(liveId);
    emit dataMemoryMathStateChanged(liveId, false);
    emit dataMemoryMathPresentationChanged(liveId);
    emit traceDataChanged(liveId);
    return true;
}

// Works on the samples passed in and leaves the cached result alone. The output is cleared first,
// so an early refusal leaves it empty.
bool TraceManager::dataMemoryMathValues(int liveId, const TraceSamples &samples,
                                        QVector<double> &values) const
{
    values.clear();
    const TraceInfo *t = findTrace(liveId);
    if (!t || t->isMemory || t->tdrEnabled)
        return false;
    const bool frequency = t->sweepType == Frequency;
    // Smoothing comes after conversion and so works on the displayed values, such as decibels, and
    // not on the complex samples.
    const auto finish = [&](const TraceSamples &input) {
        if (!convertSamplesToFormat(&input, t->sParam, t->format, frequency, values))
            return false;
        if (m_smoothingEnabled || m_doubleSmoothing)
            values = smoothForDisplay(t->format, values, m_smoothingAperture, m_doubleSmoothing);
        return true;
    };
    if (!t->mathEnabled)
        return finish(samples);

    // The smallest length has to equal all three lengths, which refuses samples whose x, re and im
    // differ in size.
    const int n = std::min({samples.x.size(), samples.re.size(), samples.im.size()});
    const int memId = pairedMemoryTraceId(liveId);
    const TraceInfo *mem = findTrace(memId);
    const auto memIt = m_memory.constFind(memId);
    if (!mem || !mem->isMemory || mem->sParam != t->sParam || mem->sweepType != t->sweepType ||
        memIt == m_memory.cend() || n < 1 || samples.x.size() != n || samples.re.size() != n ||
        samples.im.size() != n)
        return false;
    const TraceSamples &m = memIt.value();
    // The memory may be longer than the samples, so a sweep that has reached 50 of 201 points can
    // be combined with its first 50 memory points.
    if (m.x.size() < n || m.re.size() < n || m.im.size() < n)
        return false;
    const DataMemoryMathOperation op = effectiveOperation(t->mathOperation);
    TraceSamples combined;
    combined.x = samples.x;
    combined.re.resize(n);
    combined.im.resize(n);
    for (int i = 0; i < n; ++i) {
        const double xs = samples.x.at(i);
        const double xm = m.x.at(i);
        // The finite test is needed as well: for an infinite x the tolerance is infinite too, and
        // the comparison would accept any finite memory point.
        if (!std::isfinite(xs) || !std::isfinite(xm) || !gridPointsAgree(xs, xm))
            return false;
        const Combined c = combineComplex(op, samples.re.at(i), samples.im.at(i), m.re.at(i), m.im.at(i));
        combined.re[i] = c.re;
        combined.im[i] = c.im;
    }
    return finish(combined);
}

// Copies the display settings from live to memory so that both curves share one scale. Time-domain
// traces and pairs with different S-parameters are left alone.
void TraceManager::syncPairedMemoryDisplay(int liveId)
{
    const TraceInfo *live = findTrace(liveId);
    if (!live || live->isMemory || live->tdrEnabled)
        return;
    const int memId = pairedMemoryTraceId(liveId);
    TraceInfo *mem = trace(memId);
    if (!mem || mem->tdrEnabled || mem->sParam != live->sParam)
        return;
    const TraceInfo before = *mem;
    mem->format = live->format;
    mem->refLevel = live->refLevel;
    mem->scale = live->scale;
    mem->divisions = live->divisions;
    mem->refPosDiv = live->refPosDiv;
    // A second copy, so the signals below do not read through mem, which would dangle if a slot
    // removed the memory trace.
    const TraceInfo now = *mem;
    if (before.format != now.format)
        emit traceDisplayFormatChanged(memId, before.format, now.format);
    if (before.refLevel != now.refLevel)
        emit traceRefLevelChanged(memId, now.refLevel);
    if (before.scale != now.scale)
        emit traceScaleChanged(memId, now.scale);
    if (before.divisions != now.divisions)
        emit traceDivisionsChanged(memId, now.divisions);
    if (before.refPosDiv != now.refPosDiv)
        emit traceRefPosChanged(memId, now.refPosDiv);
}

void TraceManager::clearMemoryTraces()
{
    // Cleared even when there are no memory traces; the final signal is sent only if at least one
    // was there.
    m_memorySourceName.clear();
    const QVector<int> memory = memoryTraceIds();
    if (memory.isEmpty())
        return;
    for (const int id : memory)
        removeTrace(id);
    // Comes after the removals, when no live trace has a memory to combine with. Traces without
    // maths pass through without a signal.
    for (const int id : liveTraceIds())
        disableDataMemoryMath(id);
    emit memTracesCleared();
}
