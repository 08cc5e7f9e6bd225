/*
 * Keeps the trace table, the samples behind each trace and the choice of active trace, and
 * announces changes by signals. Incoming frames are stored per S-parameter, so live traces showing
 * the same one share data; memory, math and TDR results are stored per trace id. Visibility is
 * computed on demand from the view domain, the enabled flag and the pair mode, and setters that
 * change it re-check the active trace. Display settings of a paired memory are edited through its
 * live trace and then synchronized. Signal handlers may change the table, so pointers into it are
 * fetched again after signals where still needed.
 */
#include "traces/tracemanager.h"

#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

namespace {

// Relative comparison, so a zero operand matches nothing but an exact zero: with a = 1e-15 and b =
// 0.0 the right side is 0 and the test fails.
bool fuzzyEqual(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// The three arrays may differ in length; the usable points are those present in all of them, so
// sizes 201, 201 and 150 give 150.
int prefixLength(const TraceFrame &frame)
{
    return std::min({frame.x.size(), frame.re.size(), frame.im.size()});
}

// Cuts the arrays to the same n points. A vector already of that length is returned as is, which
// shares its buffer instead of copying the elements.
TraceSamples samplesFromFrame(const TraceFrame &frame, int n)
{
    TraceSamples samples;
    if (n < 1)
        return samples;
    const auto head = [n](const QVector<double> &v) { return v.size() == n ? v : v.mid(0, n); };
    samples.x = head(frame.x);
    samples.re = head(frame.re);
    samples.im = head(frame.im);
    // An array that is too short is left out entirely, so magnitudeSquared is either empty or
    // exactly n long and index i is valid for every array when it is present.
    if (frame.magnitudeSquared.size() >= n)
        samples.magnitudeSquared = head(frame.magnitudeSquared);
    return samples;
}

} // namespace

bool isFormatAllowedForSParam(int sParam, int format)
{
    if (!TraceManager::isReflectionOnlyFormat(format))
        return true;
    return VnaRecords::isReflection(VnaRecords::SParam(sParam));
}

TraceManager::TraceManager(QObject *parent) : QObject(parent)
{
    // Signal arguments of these types must be known by name for queued and spied connections.
    static const bool registered = [] {
        qRegisterMetaType<TraceManager::TraceDataFormat>("TraceManager::TraceDataFormat");
        qRegisterMetaType<VnaRecords::SParam>("VnaRecords::SParam");
        // The same enum under a second name, so that signal signatures spelled with that name
        // resolve as well.
        qRegisterMetaType<VnaRecords::SParam>("VnaAsyncConfigurator::SParam");
        qRegisterMetaType<QVector<int>>("QVector<int>");
        return true;
    }();
    Q_UNUSED(registered)
}

TraceManager::~TraceManager() = default;

bool TraceManager::isDecibelFormat(int format)
{
    return TraceFormats::isDecibel(format);
}

bool TraceManager::isSmithFormat(int format)
{
    return TraceFormats::isSmith(format);
}

bool TraceManager::isSmithAdmittanceFormat(int format)
{
    return format == FormatSmithAdmittanceGjB;
}

bool TraceManager::isReflectionOnlyFormat(int format)
{
    return TraceFormats::isReflectionOnly(format);
}

bool TraceManager::isTdrFormat(int format)
{
    return TraceFormats::isTimeDomain(format);
}

bool TraceManager::isNonPhaseFormat(int format)
{
    return format != FormatPhaseDeg && format != FormatPhaseRad;
}

bool TraceManager::isReflectionSParam(SParam sParam)
{
    return VnaRecords::isReflection(sParam);
}

void TraceManager::defaultScaleForFormat(int format, double &refLevel, double &scale)
{
    const TraceFormats::Info *row = TraceFormats::find(format);
    refLevel = row ? row->defaultRefLevel : 0.0;
    scale = row ? row->defaultScale : 10.0;
}

// Reflection-only formats make no sense on a transmission parameter, so these fall back to dB
// magnitude; other combinations pass through unchanged.
TraceManager::TraceDataFormat TraceManager::coerceFormatForSParam(SParam sParam, TraceDataFormat format)
{
    if (isReflectionOnlyFormat(format) && !isReflectionSParam(sParam))
        return FormatMagnitudeDb;
    return format;
}

// Returns a pointer into m_traces, or null for an unknown id. Removing the trace invalidates it,
// so do not keep it across a signal or a call that may remove traces.
TraceManager::TraceInfo *TraceManager::trace(int id)
{
    const auto it = m_traces.find(id);
    return it == m_traces.end() ? nullptr : &it->second;
}

const TraceManager::TraceInfo *TraceManager::findTrace(int id) const
{
    const auto it = m_traces.find(id);
    return it == m_traces.end() ? nullptr : &it->second;
}

// Picks the lowest unused id, so ids are reused: with 1, 2 and 4 taken the answer is 3. This is
// why removeTrace has to clear the tables keyed by id, or a new trace would inherit old data.
int TraceManager::nextFreeTraceId() const
{
    for (int id = 1; id <= MaxTraces; ++id) {
        if (m_traces.find(id) == m_traces.end())
            return id;
    }
    return -1;
}

QVector<int> TraceManager::traceIds() const
{
    QVector<int> ids;
    for (const auto &entry : m_traces)
        ids.append(entry.first);
    return ids;
}

QVector<int> TraceManager::liveTraceIds() const
{
    QVector<int> ids;
    for (const auto &entry : m_traces) {
        if (!entry.second.isMemory)
            ids.append(entry.first);
    }
    return ids;
}

QVector<int> TraceManager::memoryTraceIds() const
{
    QVector<int> ids;
    for (const auto &entry : m_traces) {
        if (entry.second.isMemory)
            ids.append(entry.first);
    }
    return ids;
}

// The getters from here on answer an unknown id with neutral defaults (dB magnitude, S11, level 0,
// scale 10, false) instead of failing. Use findTrace when a missing trace must be told apart from
// a real one.
TraceManager::TraceDataFormat TraceManager::traceFormat(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t ? t->format : FormatMagnitudeDb;
}

TraceManager::SParam TraceManager::traceSParam(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t ? t->sParam : SParam::S11;
}

QString TraceManager::traceSParamName(int id) const
{
    return sParamName(traceSParam(id));
}

double TraceManager::refLevel(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t ? t->refLevel : 0.0;
}

double TraceManager::scale(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t ? t->scale : 10.0;
}

double TraceManager::refPosDiv(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t ? t->refPosDiv : 0.0;
}

bool TraceManager::isTraceEnabled(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t && t->enabled;
}

bool TraceManager::isMemoryTrace(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t && t->isMemory;
}

bool TraceManager::isTdrEnabled(int id) const
{
    const TraceInfo *t = findTrace(id);
    return t && t->tdrEnabled;
}

bool TraceManager::isReflection(int traceId) const
{
    const TraceInfo *t = findTrace(traceId);
    return t && isReflectionSParam(t->sParam);
}

// Copies the description into a free slot and repairs it on the way, so a trace is still created
// from bad settings. Returns the new id, or -1 when all MaxTraces ids are taken.
int TraceManager::addTrace(const TraceDescription &d)
{
    const int id = nextFreeTraceId();
    if (id < 0)
        return -1;
    TraceInfo info;
    info.id = id;
    info.sParam = d.sParam;
    info.refLevel = d.refLevel;
    info.scale = d.scale;
    info.divisions = d.divisions;
    info.refPosDiv = d.refPosDiv;
    info.enabled = d.enabled;
    info.isMemory = d.isMemory;
    info.name = d.name;
    info.sweepType = (d.sweepType >= Frequency && d.sweepType < TypeCount) ? d.sweepType : Frequency;
    info.sourceTraceId = d.sourceTraceId;

    TraceDataFormat format = d.format;
    const TraceFormats::Info *row = TraceFormats::find(format);
    // The sweep type is settled before this test, because a frequency-only format is judged
    // against it. Unknown formats also become dB magnitude, which keeps the stored format valid
    // for the table lookup in applySweepType.
    if (!row || (row->frequencyOnly && info.sweepType != Frequency))
        format = FormatMagnitudeDb;
    format = coerceFormatForSParam(info.sParam, format);
    info.format = format;

    double defaultLevel = 0.0;
    double defaultScale = 10.0;
    defaultScaleForFormat(format, defaultLevel, defaultScale);
    // When the format was replaced, the given level and scale belong to a different quantity, so
    // they are not carried over.
    if (format != d.format) {
        info.refLevel = defaultLevel;
        info.scale = defaultScale;
        info.divisions = 10;
    } else {
        // Settings and files may carry values no setter would accept (a scale that did not parse
        // arrives as 0); such a trace could never be rescaled, so out-of-range values take defaults.
        const bool db = isDecibelFormat(format);
        if (!std::isfinite(info.refLevel) || (db && std::abs(info.refLevel) > 500.0))
            info.refLevel = defaultLevel;
        // The limits mirror those of setScale: a scale of 250 is replaced by the default for a dB
        // format but kept for a linear one.
        if (!std::isfinite(info.scale) || !(info.scale > 0.0) ||
            (db && (info.scale < 0.01 || info.scale > 100.0)))
            info.scale = defaultScale;
        if (info.divisions < 1)
            info.divisions = 10;
        // Checked after divisions has been repaired, since the upper bound depends on it.
        if (!std::isfinite(info.refPosDiv) || info.refPosDiv < 0.0 || info.refPosDiv > info.divisions)
            info.refPosDiv = 0.0;
    }

    m_traces[id] = info;
    emit traceAdded(id);
    return id;
}

// Erases the trace and everything stored for it, then picks a new active trace and announces the
// results. The order matters: facts are read first, traceAboutToBeRemoved goes out while the trace
// can still be looked up, and the other signals follow once the tables agree again.
bool TraceManager::removeTrace(int id)
{
    m_tdrResult.remove(id);
    m_tdrSamples.remove(id);
    m_tdrRevision.remove(id);
    const TraceInfo *t = findTrace(id);
    if (!t)
        return false;
    // These values are copied now because t dangles after the erase, yet the signals below still
    // depend on them.
    const bool isMemory = t->isMemory;
    const bool mathWasOn = !isMemory && t->mathEnabled;
    const int partner = isMemory ? t->sourceTraceId : -1;
    const int liveSide = isMemory ? partner : id;
    const bool captureActive = m_progressiveCapture.value(liveSide, false);

    emit traceAboutToBeRemoved(id);
    m_traces.erase(id);

    // Without its memory a live trace has nothing to capture into, choose between or calculate
    // with, so capture, pair mode and math all end. The partner is preferred as active trace
    // because it is the one left of the pair.
    if (isMemory) {
        m_memory.remove(id);
        m_memoryRevision.remove(id);
        if (partner > 0) {
            m_progressiveCapture.remove(partner);
            m_pairMode.remove(partner);
            ensureActiveTrace(partner);
            disableDataMemoryMath(partner);
        } else {
            ensureActiveTrace(-1);
        }
    } else {
        m_math.remove(id);
        m_mathRevision.remove(id);
        m_progressiveCapture.remove(id);
        m_pairMode.remove(id);
        ensureActiveTrace(-1);
    }

    if (mathWasOn)
        emit dataMemoryMathStateChanged(id, false);
    if (captureActive)
        emit progressiveMemoryCaptureStateChanged(liveSide, false);
    emit traceRemoved(id);
    if (isMemory && partner > 0) {
        emit dataMemoryPairChanged(partner);
        notifyRenderState(partner, true);
    }
    return true;
}

// A trace can be drawn when its domain matches the current view and its own rules allow it. A
// paired memory ignores its own enabled flag and follows its source: the source must be enabled
// and the pair mode must include memory. The default mode, Data, therefore hides the memory.
bool TraceManager::isTraceRenderVisible(int id) const
{
    const TraceInfo *t = findTrace(id);
    const bool tdr = t && t->tdrEnabled;
    if (tdr != m_timeDomainView)
        return false;
    if (!t)
        return false;
    if (t->isMemory) {
        if (t->sourceTraceId < 1)
            return t->enabled;
        const TraceInfo *source = findTrace(t->sourceTraceId);
        if (!source || source->isMemory || !source->enabled)
            return false;
        const PairDisplayMode mode = m_pairMode.value(source->id, Data);
        return mode == Memory || mode == DataAndMemory;
    }
    if (!t->enabled)
        return false;
    // The pair mode has a meaning just while a memory exists; without one, an enabled live trace
    // is shown whatever mode is stored.
    if (pairedMemoryTraceId(id) < 1)
        return true;
    const PairDisplayMode mode = pairDisplayMode(id);
    return mode == Data || mode == DataAndMemory;
}

TraceManager::TraceRenderState TraceManager::traceRenderState(int id) const
{
    TraceRenderState state;
    state.traceId = id;
    const TraceInfo *t = findTrace(id);
    if (!t)
        return state;
    state.route = isSmithFormat(t->format) ? Smith : Rectangular;
    state.renderVisible = isTraceRenderVisible(id);
    state.isActive = m_activeTraceId == id;
    const TraceSamples *samples = traceData(id);
    // Complete here means non-empty with x, re and im of equal length; it says nothing about
    // whether the sweep behind the samples had finished.
    state.hasCompleteData = samples && !samples->x.isEmpty() && samples->re.size() == samples->x.size() &&
                            samples->im.size() == samples->x.size();
    return state;
}

// Chooses the store in a fixed order: TDR, memory, math, live. There is no fallback to the next
// one, so a trace with math on but no result yields null rather than raw data. The pointer refers
// into a hash and must not be kept across changes to that hash.
const TraceSamples *TraceManager::traceData(int traceId) const
{
    const TraceInfo *t = findTrace(traceId);
    if (!t)
        return nullptr;
    QHash<int, TraceSamples>::const_iterator it;
    if (t->tdrEnabled) {
        it = m_tdrSamples.constFind(traceId);
        return it == m_tdrSamples.cend() ? nullptr : &it.value();
    }
    if (t->isMemory) {
        it = m_memory.constFind(traceId);
        return it == m_memory.cend() ? nullptr : &it.value();
    }
    if (t->mathEnabled) {
        it = m_math.constFind(traceId);
        return it == m_math.cend() ? nullptr : &it.value();
    }
    it = m_live.constFind(int(t->sParam));
    return it == m_live.cend() ? nullptr : &it.value();
}

// Has to test the modes in the same order as traceData, otherwise a revision would describe other
// samples than those returned. An unknown id or missing data gives 0.
quint64 TraceManager::traceDataRevision(int id) const
{
    const TraceInfo *t = findTrace(id);
    if (!t)
        return 0;
    if (t->tdrEnabled)
        return m_tdrRevision.value(id, 0);
    if (t->isMemory)
        return m_memoryRevision.value(id, 0);
    if (t->mathEnabled)
        return m_mathRevision.value(id, 0);
    return m_liveRevision.value(int(t->sParam), 0);
}

// An id below 1 means no selection and succeeds. Other ids must exist and be render-visible; a
// refused call leaves the selection as it was. Signals go out just on a change, after
// m_activeTraceId is set.
bool TraceManager::selectTrace(int id)
{
    if (id < 1) {
        if (m_activeTraceId != -1) {
            m_activeTraceId = -1;
            emit selectedTraceChanged(-1);
            emit activeTraceChanged(-1);
        }
        return true;
    }
    if (!findTrace(id)) {
        qWarning() << "TraceManager::selectTrace: traceId" << id << "not found";
        return false;
    }
    if (!isTraceRenderVisible(id)) {
        qWarning() << "TraceManager::selectTrace: traceId" << id << "is not render-visible";
        return false;
    }
    if (m_activeTraceId != id) {
        m_activeTraceId = id;
        emit selectedTraceChanged(id);
        emit activeTraceChanged(id);
    }
    return true;
}

void TraceManager::clearActiveTrace()
{
    selectTrace(-1);
}

// Restores a valid selection after visibility may have changed. The current trace stays if still
// visible, then the preferred one is tried, then the first visible one, and finally the selection
// is cleared. Call it after the state it judges has been updated.
void TraceManager::ensureActiveTrace(int preferred)
{
    if (m_activeTraceId > 0 && isTraceRenderVisible(m_activeTraceId))
        return;
    if (preferred > 0 && isTraceRenderVisible(preferred)) {
        selectTrace(preferred);
        return;
    }
    for (const int id : traceIds()) {
        if (isTraceRenderVisible(id)) {
            selectTrace(id);
            return;
        }
    }
    selectTrace(-1);
}

// displayOnly separates a change in what is drawn, such as pair mode or view domain, from a change
// of the enabled flag; the two are reported by different signals.
void TraceManager::notifyRenderState(int id, bool displayOnly)
{
    if (!findTrace(id))
        return;
    emit traceRenderStateChanged(id);
    const bool visible = isTraceRenderVisible(id);
    if (displayOnly)
        emit traceDisplayVisibilityChanged(id, visible);
    else
        emit traceVisibilityChanged(id, visible);
}

void TraceManager::notifyPairRenderState(int id, bool displayOnly)
{
    notifyRenderState(id, displayOnly);
    const int memId = pairedMemoryTraceId(id);
    if (memId > 0)
        notifyRenderState(memId, displayOnly);
}

// Refuses a paired memory, since its visibility follows the source trace and its own flag would
// have no effect.
bool TraceManager::setTraceEnabled(int id, bool enabled)
{
    TraceInfo *t = trace(id);
    if (!t || (t->isMemory && t->sourceTraceId > 0))
        return false;
    if (t->enabled == enabled)
        return true;
    t->enabled = enabled;
    const bool isMemory = t->isMemory;
    int preferred = enabled ? id : -1;
    // With the pair mode set to Memory, enabling the live trace makes its memory appear and not
    // itself, so the memory becomes the candidate for selection.
    if (enabled && !isMemory && !isTraceRenderVisible(id)) {
        const int memId = pairedMemoryTraceId(id);
        if (memId > 0)
            preferred = memId;
    }
    ensureActiveTrace(preferred);
    emit traceEnabledChanged(id, enabled);
    if (isMemory)
        notifyRenderState(id, false);
    else
        notifyPairRenderState(id, false);
    return true;
}

// Switching the domain hides the traces of the other one, so every trace is announced again. The
// active trace is replaced at the end if it no longer belongs to the view, and the logarithmic
// axis is switched off in both directions.
void TraceManager::setTimeDomainView(bool on)
{
    if (m_timeDomainView == on)
        return;
    m_timeDomainView = on;
    m_logFrequencyAxis = false;
    emit axisDomainChanged(on);
    for (const int id : traceIds()) {
        emit traceRenderStateChanged(id);
        emit traceDisplayVisibilityChanged(id, isTraceRenderVisible(id));
    }
    ensureActiveTrace(-1);
}

// Maps a paired memory to its live trace, so that changing either one edits the same settings. A
// memory without a usable source, or a pair with TDR on at either side, keeps its own id.
int TraceManager::displayOwner(int id) const
{
    const TraceInfo *t = findTrace(id);
    if (t && t->isMemory && !t->tdrEnabled && t->sourceTraceId > 0) {
        const TraceInfo *source = findTrace(t->sourceTraceId);
        if (source && !source->isMemory && !source->tdrEnabled)
            return source->id;
    }
    return id;
}

bool TraceManager::setRefLevel(int id, double level)
{
    const int owner = displayOwner(id);
    TraceInfo *t = trace(owner);
    if (!t || !std::isfinite(level))
        return false;
    if (isDecibelFormat(t->format))
        level = std::clamp(level, -500.0, 500.0);
    if (t->refLevel != level) {
        t->refLevel = level;
        emit traceRefLevelChanged(owner, level);
    }
    // Runs even when the level did not change, so a memory whose settings have drifted is brought
    // back in line.
    syncPairedMemoryDisplay(owner);
    return true;
}

bool TraceManager::setScale(int id, double value)
{
    const int owner = displayOwner(id);
    TraceInfo *t = trace(owner);
    if (!t || !std::isfinite(value) || !(value > 0.0))
        return false;
    if (isDecibelFormat(t->format)) {
        // Rounding comes before the clamp: 2.347 becomes 2.35, while 0.004 rounds to 0 and is then
        // lifted to 0.01. A huge input such as 1e307 overflows to infinity in the multiplication
        // and ends up as 1.0.
        value = std::round(value * 100.0) / 100.0;
        if (!std::isfinite(value))
            value = 1.0;
        value = std::clamp(value, 0.01, 100.0);
    }
    if (t->scale != value) {
        t->scale = value;
        emit traceScaleChanged(owner, value);
    }
    syncPairedMemoryDisplay(owner);
    return true;
}

bool TraceManager::setDivisions(int id, int divisions)
{
    const int owner = displayOwner(id);
    TraceInfo *t = trace(owner);
    if (!t)
        return false;
    divisions = std::max(divisions, 1);
    // The reference position must stay within the grid: reducing to 6 divisions moves a position
    // of 9 to 6. Both fields are written before either signal, so a listener sees a matching pair.
    const double position = std::clamp(t->refPosDiv, 0.0, double(divisions));
    const bool divisionsChanged = t->divisions != divisions;
    const bool positionChanged = t->refPosDiv != position;
    t->divisions = divisions;
    t->refPosDiv = position;
    if (divisionsChanged)
        emit traceDivisionsChanged(owner, divisions);
    if (positionChanged)
        emit traceRefPosChanged(owner, position);
    syncPairedMemoryDisplay(owner);
    return true;
}

bool TraceManager::setRefPosDiv(int id, double position)
{
    const int owner = displayOwner(id);
    TraceInfo *t = trace(owner);
    if (!t || !std::isfinite(position))
        return false;
    position = std::clamp(position, 0.0, double(std::max(t->divisions, 0)));
    if (t->refPosDiv != position) {
        t->refPosDiv = position;
        emit traceRefPosChanged(owner, position);
    }
    syncPairedMemoryDisplay(owner);
    return true;
}

// Refuses formats that do not fit the trace: frequency-only ones on another sweep type,
// time-domain ones without TDR and the reverse, and reflection-only ones on a transmission
// parameter. Asking for the current format succeeds and changes nothing but the synchronized
// memory.
bool TraceManager::setTraceDisplayFormat(int id, TraceDataFormat format)
{
    const int owner = displayOwner(id);
    TraceInfo *t = trace(owner);
    const TraceFormats::Info *row = TraceFormats::find(format);
    if (!t || !row)
        return false;
    if (row->frequencyOnly && t->sweepType != Frequency)
        return false;
    if (isTdrFormat(format) != t->tdrEnabled)
        return false;
    if (isTdrFormat(format) && !isTdrFormatAllowed(t->tdr, format))
        return false;
    if (!isFormatAllowedForSParam(int(t->sParam), format))
        return false;
    if (t->format != format) {
        const TraceDataFormat previous = t->format;
        t->format = format;
        // The old level and scale were in the previous format's unit, so they are replaced here
        // without signals of their own. The reference position is kept.
        defaultScaleForFormat(format, t->refLevel, t->scale);
        t->divisions = 10;
        emit traceDisplayFormatChanged(owner, previous, format);
    }
    syncPairedMemoryDisplay(owner);
    return true;
}

bool TraceManager::setTraceSParam(int id, SParam sParam)
{
    TraceInfo *t = trace(id);
    if (!t)
        return false;
    if (t->sParam == sParam)
        return true;
    // A running capture was collecting the old S-parameter; continuing would mix two parameters in
    // one memory.
    if (!t->isMemory)
        setCaptureFlag(id, false, true);
    t->sParam = sParam;
    if (t->tdrEnabled) {
        t->tdr.source = sParamName(sParam);
        setTraceTdrStatus(id, tr("Synchronizing TDR"), true);
        emit traceTdrIntentChanged(id, true, 0);
    }
    // The stored math result was calculated from the previous S-parameter, so it is dropped before
    // any recalculation.
    m_math.remove(id);
    m_mathRevision.remove(id);
    t = trace(id);
    if (t && !t->isMemory && t->mathEnabled)
        recomputeDataMemoryMath(id);
    emit traceSParamChanged(id, sParam);
    t = trace(id);
    if (t) {
        // A switch from S11 to S21 with a reflection-only format ends here as dB magnitude. The
        // trace is looked up again because a handler of the signal above may have removed it.
        const TraceDataFormat coerced = coerceFormatForSParam(sParam, t->format);
        if (coerced != t->format)
            setTraceDisplayFormat(id, coerced);
    }
    emit traceDataChanged(id);
    return true;
}

// Stores true entries and removes the others, so a missing key means no capture. The signal is
// sent for real changes and only if the caller asks for it.
void TraceManager::setCaptureFlag(int liveId, bool active, bool emitSignal)
{
    const bool was = m_progressiveCapture.value(liveId, false);
    if (active)
        m_progressiveCapture.insert(liveId, true);
    else
        m_progressiveCapture.remove(liveId);
    if (emitSignal && was != active)
        emit progressiveMemoryCaptureStateChanged(liveId, active);
}

// Brings non-TDR traces to the new sweep type; a non-zero origin is ignored. Memories recorded
// under another type are removed first, then live traces are converted. Both loops walk a copy of
// the ids, which makes removal inside them possible.
void TraceManager::applySweepType(SweepType sweepType, bool discardAllMemory, int origin)
{
    if (origin != 0)
        return;
    for (const int id : memoryTraceIds()) {
        const TraceInfo *t = findTrace(id);
        if (t && !t->tdrEnabled && (discardAllMemory || t->sweepType != sweepType))
            removeTrace(id);
    }
    for (const int id : liveTraceIds()) {
        TraceInfo *t = trace(id);
        if (!t || t->tdrEnabled)
            continue;
        t->sweepType = sweepType;
        // sweepType is already updated here, so a format that needs a frequency axis no longer
        // fits and is exchanged for dB magnitude.
        if (TraceFormats::Table[t->format].frequencyOnly && sweepType != Frequency)
            setTraceDisplayFormat(id, FormatMagnitudeDb);
    }
}

void TraceManager::resetTracesToDefaults()
{
    // TDR is turned off before anything else, because setTraceDisplayFormat rejects dB magnitude
    // while a trace is in TDR mode.
    for (const int id : liveTraceIds())
        setTraceTdrEnabled(id, false, false);
    const QVector<int> live = liveTraceIds();
    if (live.isEmpty())
        return;
    const int first = live.first();
    for (const int id : live) {
        const TraceInfo *t = findTrace(id);
        if (!t)
            continue;
        const bool reflection = isReflectionSParam(t->sParam);
        // Reflection traces get 5 per division with the reference at 9, the others 10 per division
        // with the reference at 10.
        const double targetScale = reflection ? 5.0 : 10.0;
        const double targetPos = reflection ? 9.0 : 10.0;
        if (pairedMemoryTraceId(id) < 1) {
            m_pairMode.remove(id);
        } else {
            setTimeDomainView(t->tdrEnabled);
            if (pairDisplayMode(id) != Data) {
                m_pairMode.remove(id);
                ensureActiveTrace(id);
                emit dataMemoryPairChanged(id);
                notifyPairRenderState(id, true);
            }
        }
        t = findTrace(id);
        if (!t)
            continue;
        if (t->mathEnabled)
            disableDataMemoryMath(id);
        // The format comes before level and scale, since changing it overwrites both with the
        // format's defaults.
        if (traceFormat(id) != FormatMagnitudeDb)
            setTraceDisplayFormat(id, FormatMagnitudeDb);
        if (!fuzzyEqual(refLevel(id), 0.0))
            setRefLevel(id, 0.0);
        if (!fuzzyEqual(scale(id), targetScale))
            setScale(id, targetScale);
        if (!fuzzyEqual(refPosDiv(id), targetPos))
            setRefPosDiv(id, targetPos);
        t = findTrace(id);
        if (t && t->divisions != 10)
            setDivisions(id, 10);
        // Leaves the first live trace enabled and the rest disabled.
        if (isTraceEnabled(id) != (id == first))
            setTraceEnabled(id, id == first);
    }
    if (m_activeTraceId != first)
        selectTrace(first);
}

// Stores all frames first, then finishes captures, then updates math and notifies, so listeners
// see the whole batch and not half of it. Returns true if at least one live non-TDR trace shows a
// delivered S-parameter; data without such a trace is stored all the same.
bool TraceManager::applyTraceDataBatch(const QVector<TraceFrame> &frames)
{
    if (frames.isEmpty())
        return false;
    QHash<int, bool> noted; // S-parameter -> authoritative flag of its latest element
    // Later frames replace earlier ones for the same S-parameter, flags included: if an
    // authoritative S21 frame is followed by one that is not, a capture on S21 continues.
    for (const TraceFrame &frame : frames) {
        const int n = prefixLength(frame);
        m_live.insert(frame.sParam, samplesFromFrame(frame, n));
        m_liveRevision.insert(frame.sParam, nextRevision());
        m_liveComplete.insert(frame.sParam, frame.completeSnapshot);
        noted.insert(frame.sParam, frame.authoritative);
    }

    for (const int id : liveTraceIds()) {
        const TraceInfo *t = findTrace(id);
        if (!t || t->tdrEnabled || !m_progressiveCapture.value(id, false))
            continue;
        const int sp = int(t->sParam);
        if (!noted.value(sp, false))
            continue;
        // An authoritative frame completes the capture: its samples become the final memory
        // content, and the flag is cleared before the signal so that listeners read the new state.
        m_progressiveCapture.remove(id);
        updateMemoryFromSamples(id, m_live.value(sp));
        emit progressiveMemoryCaptureStateChanged(id, false);
    }
    // An authoritative frame supersedes the snapshot held for that S-parameter.
    for (auto it = noted.cbegin(); it != noted.cend(); ++it) {
        if (it.value())
            m_heldSnapshot.remove(it.key());
    }

    bool notified = false;
    for (const int id : liveTraceIds()) {
        const TraceInfo *t = findTrace(id);
        if (!t || t->tdrEnabled)
            continue;
        const int sp = int(t->sParam);
        if (!noted.contains(sp))
            continue;
        // Math waits for a complete snapshot; until then the previous result stays in place,
        // although the data signals below are still sent.
        if (t->mathEnabled && m_liveComplete.value(sp, false))
            recomputeDataMemoryMath(id);
        emit traceDataChanged(id);
        emit traceSnapshotChanged(id, noted.value(sp));
        notified = true;
    }
    return notified;
}

// Refreshes the memories of capturing traces while a capture goes on. The samples are held apart
// from m_live and the capture flag stays set; applyTraceDataBatch ends the capture. Frames without
// a usable point are skipped, so they cannot wipe a held snapshot.
void TraceManager::applySweepSnapshot(const QVector<TraceFrame> &frames)
{
    for (const TraceFrame &frame : frames) {
        const int n = prefixLength(frame);
        if (n < 1)
            continue;
        const TraceSamples snapshot = samplesFromFrame(frame, n);
        m_heldSnapshot.insert(frame.sParam, snapshot);
        for (const int id : liveTraceIds()) {
            const TraceInfo *t = findTrace(id);
            if (t && int(t->sParam) == frame.sParam && m_progressiveCapture.value(id, false))
                updateMemoryFromSamples(id, snapshot);
        }
    }
}

// Drops live samples and math results but leaves m_memory alone. Captures are ended first, and
// traceDataChanged is sent after all stores are empty, so a listener that reads back does not get
// old live data.
void TraceManager::clearLiveData()
{
    const QVector<int> live = liveTraceIds();
    for (const int id : live)
        setTraceTdrStatus(id, tr("Waiting for a complete sweep"), true);
    for (const int id : live) {
        if (m_progressiveCapture.value(id, false)) {
            m_progressiveCapture.remove(id);
            emit progressiveMemoryCaptureStateChanged(id, false);
        }
    }
    m_heldSnapshot.clear();
    m_live.clear();
    m_liveRevision.clear();
    m_liveComplete.clear();
    m_math.clear();
    m_mathRevision.clear();
    for (const int id : live)
        emit traceDataChanged(id);
}

void TraceManager::clearAllData()
{
    clearMemoryTraces();
    clearLiveData();
}

// Values outside 0 to 25 percent are limited, so 40 becomes 25; NaN or infinity leaves the present
// aperture unchanged.
void TraceManager::setSmoothingAperture(double percent)
{
    if (!std::isfinite(percent))
        return;
    m_smoothingAperture = std::clamp(percent, 0.0, 25.0);
}
