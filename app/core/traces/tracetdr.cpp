// The trace model's side of the time domain: switching, intent, controller state and results.
#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exact comparison, doubles included, so 0.66 against 0.6600001 counts as a change. A NaN velocity
// factor never equals itself, so such a configuration is taken as new each time.
bool sameConfiguration(const TdrConfiguration &a, const TdrConfiguration &b)
{
    return a.valid == b.valid && a.enabled == b.enabled && a.source == b.source && a.mode == b.mode &&
           a.window == b.window && a.velocityFactor == b.velocityFactor &&
           a.paddingPoints == b.paddingPoints && a.dcMode == b.dcMode && a.dcReal == b.dcReal &&
           a.configRevision == b.configRevision && a.deviceSessionId == b.deviceSessionId &&
           a.connectionGeneration == b.connectionGeneration && a.raw == b.raw;
}

// impulseReal sets the point count, and other columns may be shorter: with 3 values, index 3 gives
// NaN instead of a read past the end. A negative i is not caught.
double columnAt(const QVector<double> &column, int i)
{
    return i < column.size() ? column.at(i) : kNaN;
}

} // namespace

// Reads only mode and source, so the answer doesn't depend on the valid or enabled flags. Step
// needs LOWPASS; impedance needs a reflection source as well.
bool TraceManager::isTdrFormatAllowed(const TdrConfiguration &configuration, TraceDataFormat format)
{
    switch (format) {
    case FormatTdrImpulseDb:
    case FormatTdrImpulseLinear:
        return true;
    case FormatTdrStep:
        return configuration.mode == QLatin1String("LOWPASS");
    case FormatTdrImpedance:
        return configuration.mode == QLatin1String("LOWPASS") && isTdrReflectionSource(configuration.source);
    default:
        return false;
    }
}

// Null when nothing is stored. The pointer leads into m_tdrResult, so don't hold it across calls
// that change that container, such as setTraceTdrStatus.
const TdrResult *TraceManager::tdrResult(int id) const
{
    const auto it = m_tdrResult.constFind(id);
    return it == m_tdrResult.cend() ? nullptr : &it.value();
}

void TraceManager::switchTdrOff()
{
    for (int id : liveTraceIds())
        setTraceTdrEnabled(id, false, false);
}

// Switching on saves the ordinary display and switching off reads it back, so a display field
// overwritten by one branch needs its counterpart in the other. Unknown and memory traces give
// false; a trace already in the wanted state gives true without signals.
bool TraceManager::setTraceTdrEnabled(int id, bool enabled, bool explicitIntent)
{
    TraceInfo *t = trace(id);
    if (!t || t->isMemory)
        return false;
    if (t->tdrEnabled == enabled)
        return true;
    const TraceDataFormat previous = t->format;
    const int memId = pairedMemoryTraceId(id);
    QString status;
    if (enabled) {
        // The copy must come first, because the lines after it overwrite these same fields with
        // TDR defaults.
        OrdinaryDisplay &saved = t->ordinaryDisplay;
        saved.format = t->format;
        saved.refLevel = t->refLevel;
        saved.scale = t->scale;
        saved.refPos = t->refPosDiv;
        saved.divisions = t->divisions;
        saved.mathEnabled = t->mathEnabled;
        saved.pairMode = int(pairDisplayMode(id));
        t->tdrEnabled = true;
        t->mathEnabled = false;
        m_math.remove(id);
        m_mathRevision.remove(id);
        t->tdr.source = sParamName(t->sParam);
        // With valid cleared, applyTdrResult refuses results until applyTdrConfiguration brings a
        // valid configuration for this source and mode.
        t->tdr.valid = false;
        const bool lowpass = t->tdr.mode == QLatin1String("LOWPASS");
        t->format = lowpass ? FormatTdrStep : FormatTdrImpulseDb;
        defaultScaleForFormat(t->format, t->refLevel, t->scale);
        t->divisions = 10;
        // The reference sits at 5 of the 10 divisions for the step view, and at position 0 for the
        // impulse view.
        t->refPosDiv = lowpass ? 5.0 : 0.0;
        if (memId > 0)
            m_pairMode.remove(id);
        m_progressiveCapture.remove(id);
        status = tr("Synchronizing TDR");
    } else {
        const OrdinaryDisplay &saved = t->ordinaryDisplay;
        // While the paired memory still shows TDR, the saved math and pair mode are not brought
        // back: they would combine data from two domains.
        const bool memoryTdr = isTdrEnabled(memId);
        t->tdrEnabled = false;
        TraceDataFormat restored = TraceDataFormat(saved.format);
        if (!TraceFormats::isOrdinary(restored))
            restored = FormatMagnitudeDb;
        t->format = coerceFormatForSParam(t->sParam, restored);
        t->refLevel = saved.refLevel;
        t->scale = saved.scale;
        t->divisions = saved.divisions;
        t->refPosDiv = saved.refPos;
        if (memId < 1 || !memoryTdr)
            t->mathEnabled = saved.mathEnabled;
        // The saved number is clamped before the cast, so 7 becomes 2 and -1 becomes 0.
        const PairDisplayMode mode = memoryTdr ? Data : PairDisplayMode(qBound(0, saved.pairMode, 2));
        if (memId > 0 && mode != Data)
            m_pairMode.insert(id, mode);
        else
            m_pairMode.remove(id);
    }
    // Runs after tdrEnabled has its new value, because it reads that flag to decide whether
    // dropping the samples needs a data signal.
    setTraceTdrStatus(id, status, true);

    // The time domain view belongs to the whole model: with two live traces in TDR, switching one
    // off leaves it on.
    bool anyTdr = false;
    for (const int live : liveTraceIds())
        anyTdr = anyTdr || isTdrEnabled(live);
    setTimeDomainView(anyTdr);

    // Signals have gone out by now and a slot may have changed the traces, so the old pointer is
    // not reused.
    t = trace(id);
    if (t && !t->tdrEnabled && t->mathEnabled)
        recomputeDataMemoryMath(id);
    emit traceDisplayFormatChanged(id, previous, t ? t->format : previous);
    emit traceTdrStateChanged(id);
    emit traceTdrIntentChanged(id, explicitIntent, 0);
    notifyRenderState(id, true);
    if (memId > 0)
        notifyRenderState(memId, true);
    emit traceDataChanged(id);
    ensureActiveTrace(id);
    return true;
}

// Takes a wish, not a confirmed setting: a bad value, an unavailable trace or one still
// synchronizing leaves everything unchanged. The velocity factor must lie above 0 and at most 1.
void TraceManager::setTraceTdrIntent(int id, const QString &mode, const QString &window,
                                     double velocityFactor)
{
    TraceInfo *t = trace(id);
    if (!t || t->isMemory || !t->tdrAvailable || t->tdrSynchronizing)
        return;
    if (!std::isfinite(velocityFactor) || !(velocityFactor > 0.0) || velocityFactor > 1.0)
        return;
    if (!tdrModes().contains(mode) || !tdrWindows().contains(window))
        return;
    // Bit 1 marks a new window and bit 2 a new velocity factor, so both together give 3. A mode
    // change reports 0 whatever else changed with it. The comparison must precede the assignments
    // below.
    int mask = 0;
    if (mode == t->tdr.mode) {
        if (window != t->tdr.window)
            mask |= 1;
        if (velocityFactor != t->tdr.velocityFactor)
            mask |= 2;
    }
    t->tdr.mode = mode;
    t->tdr.window = window;
    t->tdr.velocityFactor = velocityFactor;
    t->tdr.source = sParamName(t->sParam);
    // Drops the old result and clears valid, so data computed with the former settings can't
    // appear under the new ones.
    setTraceTdrStatus(id, tr("Synchronizing TDR"), true);
    emit traceTdrIntentChanged(id, true, mask);
}

// Unlike setTraceTdrStatus, this leaves stored results and the configuration alone. A call that
// changes nothing sends no signal.
void TraceManager::setTraceTdrState(int id, bool available, bool synchronizing, const QString &status,
                                    bool faulted)
{
    TraceInfo *t = trace(id);
    if (!t || t->isMemory)
        return;
    if (t->tdrAvailable == available && t->tdrSynchronizing == synchronizing && t->tdrStatus == status &&
        t->tdrFaulted == faulted)
        return;
    t->tdrAvailable = available;
    t->tdrSynchronizing = synchronizing;
    t->tdrStatus = status;
    t->tdrFaulted = faulted;
    emit traceTdrStateChanged(id);
}

// Stored results are dropped even when invalidate is false; that flag only decides whether the
// configuration loses its valid mark too.
void TraceManager::setTraceTdrStatus(int id, const QString &status, bool invalidate)
{
    TraceInfo *t = trace(id);
    if (!t || t->isMemory)
        return;
    const bool hadData = m_tdrResult.contains(id) || m_tdrSamples.contains(id);
    // Returns silently only if there is no data to drop, the text is the same and no valid mark
    // needs clearing.
    if (!hadData && status == t->tdrStatus && (!invalidate || !t->tdr.valid))
        return;
    t->tdrStatus = status;
    if (invalidate)
        t->tdr.valid = false;
    m_tdrResult.remove(id);
    m_tdrSamples.remove(id);
    if (hadData) {
        // Removal counts as a data change, so the revision moves on here as it does for a new
        // result.
        m_tdrRevision.insert(id, nextRevision());
        if (t->tdrEnabled)
            emit traceDataChanged(id);
    }
    emit traceTdrStateChanged(id);
}

// A configuration for another source or mode is ignored: it answers a request that
// setTraceTdrIntent or setTraceTdrEnabled has since replaced.
void TraceManager::applyTdrConfiguration(int id, const TdrConfiguration &configuration)
{
    TraceInfo *t = trace(id);
    if (!t || t->isMemory)
        return;
    if (configuration.source != sParamName(t->sParam) || configuration.mode != t->tdr.mode)
        return;
    if (sameConfiguration(configuration, t->tdr))
        return;
    t->tdr = configuration;
    // A step or impedance display can't outlive the mode or source it needs. LOWPASS falls back to
    // step, other modes to impulse dB.
    if (t->tdrEnabled && isTdrFormat(t->format) && !isTdrFormatAllowed(configuration, t->format)) {
        setTraceDisplayFormat(id, configuration.mode == QLatin1String("LOWPASS") ? FormatTdrStep
                                                                                 : FormatTdrImpulseDb);
    }
    emit traceTdrStateChanged(id);
}

void TraceManager::rebuildTdrAxis(int id)
{
    const auto result = m_tdrResult.constFind(id);
    if (result == m_tdrResult.cend())
        return;
    const int n = result->impulseReal.size();
    // The index operator creates the entry if it is absent. Only x is rewritten, so re and im
    // survive an axis change.
    TraceSamples &samples = m_tdrSamples[id];
    samples.x.resize(n);
    for (int i = 0; i < n; ++i) {
        // On the time axis, dtS = 1e-10 and t0S = 0 put point 5 at 5e-10.
        samples.x[i] = m_tdrTimeAxis ? double(i) * result->dtS + result->t0S : tdrSampleDistance(*result, i);
    }
}

// Accepts a result only if it matches the current configuration in source, mode, session,
// connection and revision; a late one from before a change is refused and the stored result stays.
bool TraceManager::applyTdrResult(int id, const TdrResult &result)
{
    const TraceInfo *t = findTrace(id);
    if (!t || !t->tdrEnabled || t->isMemory)
        return false;
    const TdrConfiguration &config = t->tdr;
    if (!result.valid || !config.enabled || !config.valid)
        return false;
    if (result.source != config.source || result.mode != config.mode ||
        result.connectionGeneration != config.connectionGeneration ||
        result.deviceSessionId != config.deviceSessionId || result.configRevision != config.configRevision)
        return false;
    if (!result.hasSamples || result.status != QLatin1String("READY"))
        return false;
    const TdrResult *stored = tdrResult(id);
    // Sequences must rise: after 7, another 7 or a 6 is refused. With nothing stored, the first
    // must be above 0.
    if (result.resultSequence <= (stored ? stored->resultSequence : 0))
        return false;
    m_tdrResult.insert(id, result);
    TraceSamples samples;
    samples.re = result.impulseReal;
    samples.im = result.impulseImag;
    m_tdrSamples.insert(id, samples);
    // Needs both inserts above: it reads the stored result and fills x in the stored samples.
    rebuildTdrAxis(id);
    m_tdrRevision.insert(id, nextRevision());
    emit traceDataChanged(id);
    emit traceTdrStateChanged(id);
    return true;
}

void TraceManager::setTdrTimeAxis(bool time)
{
    if (m_tdrTimeAxis == time)
        return;
    m_tdrTimeAxis = time;
    QVector<int> changed;
    for (const int id : traceIds()) {
        if (!m_tdrResult.contains(id))
            continue;
        rebuildTdrAxis(id);
        // A memory trace has a second copy of its samples in m_memory, which would otherwise keep
        // the old axis.
        if (isMemoryTrace(id))
            m_memory.insert(id, m_tdrSamples.value(id));
        m_tdrRevision.insert(id, nextRevision());
        changed.append(id);
    }
    // Signals wait until all axes are rebuilt, so no listener sees one trace in time and another
    // in distance.
    if (m_timeDomainView)
        emit axisDomainChanged(true);
    for (const int id : changed) {
        emit traceDataChanged(id);
        emit traceTdrStateChanged(id);
    }
}

bool TraceManager::requestTdrRetry(int id)
{
    const TraceInfo *t = findTrace(id);
    if (!t || t->isMemory || !t->tdrEnabled || !t->tdrAvailable || t->tdrSynchronizing)
        return false;
    emit traceTdrRetryRequested(id);
    return true;
}

// Gives one value per impulse point, with NaN where nothing may be drawn. True means there are
// points, even if all are NaN.
bool TraceManager::tdrDisplayValues(const TraceInfo &info, QVector<double> &values) const
{
    values.clear();
    const TdrResult *result = tdrResult(info.id);
    if (!result)
        return false;
    const int n = result->impulseReal.size();
    values.resize(n);
    // Judged by the configuration stored with the result, not by the trace's current one, which
    // may have moved on.
    const bool allowed = isTdrFormatAllowed(result->configuration, info.format);
    for (int i = 0; i < n; ++i) {
        double v = kNaN;
        // A point without a quality entry stays NaN in all formats.
        if (allowed && i < result->quality.size()) {
            const qint32 q = result->quality.at(i);
            switch (info.format) {
            case FormatTdrStep:
                if (!(q & TdrQuality::StepHidden))
                    v = columnAt(result->step, i);
                break;
            case FormatTdrImpedance:
                // Impedance is hidden by either flag, so a point whose step is hidden shows no
                // impedance.
                if (!(q & (TdrQuality::StepHidden | TdrQuality::ImpedanceHidden)))
                    v = columnAt(result->impedance, i);
                break;
            case FormatTdrImpulseLinear:
                v = std::hypot(result->impulseReal.at(i), columnAt(result->impulseImag, i));
                break;
            case FormatTdrImpulseDb: {
                const double m = std::hypot(result->impulseReal.at(i), columnAt(result->impulseImag, i));
                // Magnitude 0.1 gives -20 dB. Zero has no logarithm and becomes NaN instead of
                // minus infinity.
                v = m > 0.0 ? 20.0 * std::log10(m) : kNaN;
                break;
            }
            default:
                break;
            }
        }
        values[i] = v;
    }
    return n > 0;
}
