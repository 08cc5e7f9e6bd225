/*
 * Switches the horizontal axis of the display between frequency, power, continuous-wave time and
 * time-domain (Tdr) modes, and keeps ticks, range labels, reference line and sweep marker in step
 * with it. The sweep setters first record what was requested; while the Tdr mode is on they stop
 * there, and onAxisDomainChanged replays the request when that mode ends. Outside it they reset
 * what belongs to the old axis, swap the limit tables, set scale and range, and then rebuild the
 * ticks. In power mode axis keys are point indices rather than dBm, so the conversion methods
 * translate between stimulus, index and key. m_suppressRangeReactions holds back the limit refresh
 * while an axis is only half set up.
 */
#include "display/rectangular/rectangulardisplay.h"

#include <QLabel>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <presentation/widgets/rectangularbottomwidget.h>
#include <utils/numberformat.h>
#include <utils/translator.h>

namespace {
// Result of the conversions below when no key or stimulus exists. NaN compares unequal even to
// itself, so callers have to test with std::isfinite.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
}

// ---------------------------------------------------------------------------------------------
// Stimulus axis modes

void RectangularDisplay::setKeyRange(double lower, double upper)
{
    // QCustomPlot rejects a range of zero width, so a single key is widened by half a unit on both
    // sides: 0..0 becomes -0.5..0.5. NaN or infinite bounds match neither branch and leave the old
    // range in place.
    if (QCPRange::validRange(lower, upper))
        xAxis->setRange(lower, upper);
    else if (std::isfinite(lower) && std::isfinite(upper) && lower == upper)
        xAxis->setRange(lower - 0.5, upper + 0.5);
}

// Drops results tied to the old axis: limit evaluations are forgotten, live traces are marked
// stale, and the violation graphs, whose points are plotted in the old axis's units, are emptied
// and hidden.
void RectangularDisplay::resetAxisDependentState()
{
    m_limitEvaluatedTraces.clear();
    if (m_traceManager)
        for (int id : m_traceManager->liveTraceIds())
            m_staleTraces.insert(id);
    for (QCPGraph *v : qAsConst(m_violationGraphByTrace)) {
        v->data()->clear();
        v->setVisible(false);
    }
    update();
}

// Limit rows belong to one axis mode. The rows of the mode being left are parked under its number
// and those of the new mode are taken out, so a mode seen for the first time starts with empty
// tables.
void RectangularDisplay::switchXAxisMode(int mode)
{
    // Without this return a repeated call would still copy both tables out and back for the same
    // mode.
    if (mode == m_xAxisMode)
        return;
    LimitStorage current;
    current.rows = m_limitRowsByTrace;
    current.defaults = m_defaultLimitRowsByTrace;
    m_limitRowsByAxisMode.insert(m_xAxisMode, current);
    // take() removes the parked entry, so the rows of the active mode live only in the two member
    // tables and no outdated copy stays behind.
    const LimitStorage next = m_limitRowsByAxisMode.take(mode);
    m_limitRowsByTrace = next.rows;
    m_defaultLimitRowsByTrace = next.defaults;
    m_xAxisMode = mode;
}

// A new stimulus axis starts the sweep position and the progressive curves afresh.
void RectangularDisplay::clearSweepProgress()
{
    m_sweepTracker = DisplayMath::SweepTracker();
    m_progressiveRectCurves.clear();
    m_progressiveColumns.clear();
    m_progressiveSmithReal.clear();
    m_progressiveSmithImag.clear();
}

// Repeating the call with the same numbers still gives the grid a new identity and restarts the
// sweep progress; only the costly resets and the refresh of limits and traces depend on a real
// change.
void RectangularDisplay::setFrequencySweepAxis(double start, double stop, bool log)
{
    m_requestedSweepKind = Frequency;
    m_requestedStart = start;
    m_requestedStop = stop;
    m_requestedLogScale = log;
    // The request is stored above, but the visible axis stays with the time-domain view until
    // onAxisDomainChanged(false) replays it.
    if (m_xAxisMode == Tdr)
        return;
    // Must be worked out first: the steps below overwrite the mode, the log flag and the range
    // that are compared here.
    const bool changed = !(m_xAxisMode == Frequency && m_logFrequencyAxis == log &&
                           xAxis->range().lower == start && xAxis->range().upper == stop);
    // The old flag values are saved and put back, not simply cleared, so a caller that already
    // suppresses reactions keeps its suppression after this call.
    const bool oldChange = m_axisChangeInProgress;
    const bool oldSuppress = m_suppressRangeReactions;
    m_axisChangeInProgress = true;
    m_suppressRangeReactions = true;
    if (changed)
        resetAxisDependentState();
    // Zero is skipped when the counter wraps round, so this step never yields 0 as a grid
    // identity.
    if (++m_gridIdentity == 0)
        ++m_gridIdentity;
    clearSweepProgress();
    switchXAxisMode(Frequency);
    m_logFrequencyAxis = log;
    if (m_traceManager)
        m_traceManager->setLogFrequencyAxis(log);
    // The scale type comes before the range because QCustomPlot sanitizes a new range according to
    // the scale in force; a logarithmic axis cannot span zero.
    xAxis->setScaleType(log ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    xAxis->setRange(start, stop);
    if (!m_smithMode)
        refreshLocalZoomFullRange();
    updateStimulusTicks();
    if (changed)
        refreshLimitLines();
    m_suppressRangeReactions = oldSuppress;
    m_axisChangeInProgress = oldChange;
    // Buffers are primed only once mode, scale and range are final and the flags are restored,
    // since clearSweepProgress has emptied the earlier columns.
    if (m_progressiveRendering)
        primeProgressiveBuffers();
    if (changed)
        refreshTraceGraphs();
    requestReplot();
}

// Lays the axis out by point number and keeps the dBm limits in members. With 201 points the keys
// run 0..200 whatever the power span is; with one point or none, setKeyRange gets 0..0 and widens
// it.
void RectangularDisplay::setPowerSweepAxis(double start, double stop, int points)
{
    m_requestedSweepKind = Power;
    m_requestedStart = start;
    m_requestedStop = stop;
    m_requestedPowerPoints = points;
    if (m_xAxisMode == Tdr)
        return;
    // Compared with the stored sweep values, because the axis range holds indices and would look
    // the same for two power spans with equal point counts.
    const bool changed =
        !(m_xAxisMode == Power && m_powerStart == start && m_powerStop == stop && m_powerPoints == points);
    const bool oldChange = m_axisChangeInProgress;
    const bool oldSuppress = m_suppressRangeReactions;
    m_axisChangeInProgress = true;
    m_suppressRangeReactions = true;
    if (changed)
        resetAxisDependentState();
    if (++m_gridIdentity == 0)
        ++m_gridIdentity;
    clearSweepProgress();
    switchXAxisMode(Power);
    if (m_traceManager)
        m_traceManager->setLogFrequencyAxis(false);
    xAxis->setScaleType(QCPAxis::stLinear);
    m_logFrequencyAxis = false;
    // These have to be stored before updateStimulusTicks, which takes tick spacing and the dBm end
    // labels from them.
    m_powerStart = start;
    m_powerStop = stop;
    m_powerPoints = points;
    setKeyRange(0, points < 1 ? 0 : points - 1);
    updateStimulusTicks();
    if (!m_smithMode)
        refreshLocalZoomFullRange();
    if (changed)
        refreshLimitLines();
    m_suppressRangeReactions = oldSuppress;
    m_axisChangeInProgress = oldChange;
    if (m_progressiveRendering)
        primeProgressiveBuffers();
    if (changed)
        refreshTraceGraphs();
    requestReplot();
}

// Starts time mode with a placeholder range of 0..1 and clears interval, window and count.
// Interval and count therefore have to be set after this call, or they are lost.
void RectangularDisplay::setCwAxis()
{
    m_requestedSweepKind = Cw;
    if (m_xAxisMode == Tdr)
        return;
    const bool oldSuppress = m_suppressRangeReactions;
    m_suppressRangeReactions = true;
    resetAxisDependentState();
    clearSweepProgress();
    switchXAxisMode(Cw);
    if (m_traceManager)
        m_traceManager->setLogFrequencyAxis(false);
    xAxis->setScaleType(QCPAxis::stLinear);
    m_logFrequencyAxis = false;
    m_cwPointInterval = 0.0;
    m_cwTimeWindow = 0.0;
    m_cwPointCount = 0;
    m_cwFixedCount = false;
    xAxis->setRange(0, 1);
    if (!m_smithMode)
        refreshLocalZoomFullRange();
    updateStimulusTicks();
    refreshLimitLines();
    m_suppressRangeReactions = oldSuppress;
    requestReplot();
}

void RectangularDisplay::setCwTimeOffset(double seconds)
{
    m_cwTimeWindow = seconds;
    updateStimulusTicks();
    requestReplot();
}

// Does not move the axis range itself. setCwPointCount reads the interval, so a new one reaches
// the range with the next count.
void RectangularDisplay::setCwPointInterval(double seconds)
{
    m_cwPointInterval = seconds;
    updateStimulusTicks();
    requestReplot();
}

void RectangularDisplay::setCwPointCount(int count)
{
    m_cwFixedCount = true;
    m_cwPointCount = std::max(count, 0);
    if (m_xAxisMode != Cw)
        return;
    // The last point sits at (count - 1) intervals: 11 points at 0.1 s end at 1.0 s. Without an
    // interval the axis counts points, so 11 points end at 10.
    const int c = std::max(count, 0);
    double upper = 0.0;
    if (m_cwPointInterval > 0.0)
        upper = c > 0 ? (c - 1) * m_cwPointInterval : 0.0;
    else
        upper = c > 0 ? c - 1 : 0.0;
    setKeyRange(0, upper);
    updateStimulusTicks();
    requestReplot();
}

QCPRange RectangularDisplay::stimulusRange() const
{
    // In power mode the axis range is in point indices, so the stored dBm limits are returned
    // instead, in ascending order and regardless of any zoom.
    if (m_xAxisMode == Power)
        return QCPRange(std::min(m_powerStart, m_powerStop), std::max(m_powerStart, m_powerStop));
    return xAxis->range();
}

// Enters (true) or leaves (false) the time-domain axis. Entering hides the limit lines and fits
// the range to the data; leaving rebuilds the sweep axis last requested, including requests that
// arrived in the meantime.
void RectangularDisplay::onAxisDomainChanged(bool tdr)
{
    resetTouchGestures();
    cancelSelectionRect();
    clearSweepProgress();
    resetAxisDependentState();
    if (tdr) {
        for (const QVector<QCPItemLimitLine *> &items : qAsConst(m_limitLineItemsByTrace))
            for (QCPItemLimitLine *item : items)
                item->setVisible(false);
        switchXAxisMode(Tdr);
        m_logFrequencyAxis = false;
        if (m_traceManager)
            m_traceManager->setLogFrequencyAxis(false);
        xAxis->setScaleType(QCPAxis::stLinear);
        const bool time = m_traceManager && m_traceManager->tdrTimeAxis();
        xAxis->setLabel(time ? tr("Time (s)") : tr("Distance (m)"));
        // A range chosen by the user survives. Otherwise 0..1 stands in until
        // restoreAutomaticTdrRange finds visible data, and stays if there is none.
        if (!m_tdrRangeUserSet)
            xAxis->setRange(0, 1);
        // Forgetting the last automatic range makes restoreAutomaticTdrRange apply its result
        // afresh rather than treat it as already known.
        m_tdrRange = QCPRange(0, 0);
        m_tdrRangeSet = false;
        restoreAutomaticTdrRange();
    } else {
        // The mode has to leave Tdr before a setter is called, because all three return early
        // while it is active.
        switchXAxisMode(m_requestedSweepKind);
        xAxis->setLabel(QString());
        if (m_requestedSweepKind == Power)
            setPowerSweepAxis(m_requestedStart, m_requestedStop, m_requestedPowerPoints);
        else if (m_requestedSweepKind == Cw)
            setCwAxis();
        else
            setFrequencySweepAxis(m_requestedStart, m_requestedStop, m_requestedLogScale);
        // Needed although the setters can do this too: with the mode already switched, a power
        // sweep with the same start, stop and point count counts as unchanged there and skips its
        // limit refresh.
        refreshLimitLines();
    }
    refreshLocalZoomFullRange();
    updateStimulusTicks();
    requestReplot();
}

// May be called repeatedly: only the first call switches the axis, later ones just refit the
// automatic range.
void RectangularDisplay::applyTdrAxis()
{
    if (m_xAxisMode != Tdr)
        onAxisDomainChanged(true);
    else
        restoreAutomaticTdrRange();
}

// Returns false and changes nothing outside Tdr mode or for bounds that are not finite, not
// ascending or not accepted by QCustomPlot. On success the range counts as the user's own, which
// stops automatic fitting until setTdrDistanceAxis changes the unit.
bool RectangularDisplay::setTdrDisplayRange(double lower, double upper)
{
    if (m_xAxisMode != Tdr || !std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper) ||
        !QCPRange::validRange(lower, upper))
        return false;
    m_tdrRangeUserSet = true;
    xAxis->setRange(lower, upper);
    updateStimulusTicks();
    refreshLocalZoomFullRange();
    requestReplot();
    return true;
}

// True selects time, false distance. A range in seconds means nothing in metres, so both the
// user's range and the remembered automatic one are dropped before the trace manager is switched.
void RectangularDisplay::setTdrDistanceAxis(bool timeAxis)
{
    if (!m_traceManager || m_traceManager->tdrTimeAxis() == timeAxis)
        return;
    m_tdrRangeUserSet = false;
    m_tdrRange = QCPRange(0, 0);
    m_tdrRangeSet = false;
    m_traceManager->setTdrTimeAxis(timeAxis);
}

// Fits the axis to the union of the visible time-domain traces: data over 0..2 and 0.5..3 gives
// 0..3. Does nothing once the user has set a range.
void RectangularDisplay::restoreAutomaticTdrRange()
{
    if (!m_traceManager || m_xAxisMode != Tdr || m_tdrRangeUserSet)
        return;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (int id : m_traceManager->traceIds()) {
        if (!m_traceManager->isTdrEnabled(id) || !m_traceManager->isTraceRenderVisible(id))
            continue;
        const TraceSamples *data = m_traceManager->traceData(id);
        if (!data || data->x.isEmpty())
            continue;
        // Only the end samples are read, so this relies on x rising from first to last.
        lo = std::min(lo, data->x.first());
        hi = std::max(hi, data->x.last());
    }
    // With no usable trace lo and hi keep their infinite start values, and the shown range is left
    // alone.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
        return;
    const QCPRange shown = xAxis->range();
    // The data span is the same as last time, so the axis is touched only if it has drifted. A
    // local zoom lying inside the span is kept; when the data span itself changes, the new range
    // is applied even over a zoom.
    if (m_tdrRangeSet && m_tdrRange.lower == lo && m_tdrRange.upper == hi) {
        if (shown.lower == lo && shown.upper == hi)
            return;
        if (isLocalZoomed() && shown.lower >= lo && shown.upper <= hi)
            return;
        // Seventeen significant digits are enough to tell any two doubles apart, so the log shows
        // even a difference in the last bit.
        auto num = [](double v) { return QString::number(v, 'g', 17); };
        qInfo().noquote() << "[TDR axis] restoring automatic range"
                          << "axis=" << (m_traceManager->tdrTimeAxis() ? "time_s" : "distance_m")
                          << "visible=" << num(shown.lower) << num(shown.upper) << "expected=" << num(lo)
                          << num(hi);
    }
    m_tdrRange = QCPRange(lo, hi);
    m_tdrRangeSet = true;
    xAxis->setRange(lo, hi);
    updateStimulusTicks();
    refreshLocalZoomFullRange();
}

// In power mode turns a point index into dBm: from -30 to 0 with 31 points, index 15 gives -15. In
// the other modes the value passes through unchanged.
double RectangularDisplay::keyForIndex(double index) const
{
    if (m_xAxisMode != Power)
        return index;
    if (m_powerPoints < 2)
        return m_powerStart;
    return m_powerStart + (m_powerStop - m_powerStart) * index / (m_powerPoints - 1);
}

// The reverse for power: with -30..0 dBm and 31 points, -10 dBm gives 20 / 30 * 30 = key 20. NaN
// means the value has no place on the axis, such as zero or a negative frequency on a logarithmic
// scale.
double RectangularDisplay::stimulusToKey(double s) const
{
    if (!std::isfinite(s))
        return NaN;
    if (m_xAxisMode == Power) {
        if (m_powerPoints < 2 || m_powerStop <= m_powerStart)
            return NaN;
        return (s - m_powerStart) / (m_powerStop - m_powerStart) * (m_powerPoints - 1);
    }
    if (m_xAxisMode == Frequency && m_logFrequencyAxis && s <= 0.0)
        return NaN;
    return s;
}

// Unlike stimulusToKey, this searches the trace's own samples, so uneven steps and falling sweeps
// work too. For x = -10, -5, 0 a stimulus of -7 lies in the first interval and gives 0 + 3 / 5 =
// 0.6.
double RectangularDisplay::keyForStimulus(const TraceSamples &data, double stimulus) const
{
    if (m_xAxisMode != Power)
        return stimulus;
    // The power axis counts points: the key is the fractional index of the stimulus.
    const int n = data.x.size();
    if (n < 1 || !std::isfinite(stimulus))
        return NaN;
    if (n == 1)
        return 0.0;
    const bool ascending = data.x.last() >= data.x.first();
    for (int i = 0; i + 1 < n; ++i) {
        const double a = data.x.at(i);
        const double b = data.x.at(i + 1);
        const bool inside = ascending ? (stimulus >= a && stimulus <= b) : (stimulus <= a && stimulus >= b);
        // Two equal neighbours would divide by zero, so the lower index is used for them.
        if (inside)
            return a == b ? i : i + (stimulus - a) / (b - a);
    }
    // Outside the samples the key snaps to the nearer end; with x = -10, -5, 0 a stimulus of 3
    // gives 2. A tie goes to the last sample.
    return std::abs(stimulus - data.x.first()) < std::abs(stimulus - data.x.last()) ? 0.0 : n - 1.0;
}

double RectangularDisplay::stimulusAtIndex(const TraceSamples &data, double index)
{
    const int n = data.x.size();
    if (n < 1 || !std::isfinite(index))
        return NaN;
    const double idx = qBound(0.0, index, double(n - 1));
    const int i = int(std::floor(idx));
    const double f = idx - i;
    // At the last sample i + 1 would run past the end; the clamp keeps the read inside, and its
    // weight is 0 there.
    return (1.0 - f) * data.x.at(i) + f * data.x.at(std::min(i + 1, n - 1));
}

// ---------------------------------------------------------------------------------------------
// Sweep metrics

void RectangularDisplay::setSweepMetrics(double speed, double time)
{
    // The metrics come again with every acquisition cycle, also while the sweep stands still:
    // the same numbers in the same language make the same texts, so nothing is formatted.
    const quint64 language = Utils::Translator::instance()->revision();
    // Bytes are compared instead of values because NaN is never equal to itself, so a repeated NaN
    // would otherwise be formatted again on each call.
    if (m_sweepMetricsShown && std::memcmp(&speed, &m_sweepMetricsSpeed, sizeof speed) == 0 &&
        std::memcmp(&time, &m_sweepMetricsTime, sizeof time) == 0 && language == m_sweepMetricsLanguage)
        return;
    // Stored before the comparison of texts below, so that numbers which change nothing visible
    // are still caught by the quick check next time.
    m_sweepMetricsSpeed = speed;
    m_sweepMetricsTime = time;
    m_sweepMetricsLanguage = language;
    const QString speedText = DisplayMath::formatSweepSpeed(speed);
    QString timeText = tr("SWT: --");
    if (std::isfinite(time) && time > 0.0)
        timeText = tr("SWT: %1").arg(Utils::normalizeTimeSpan(time, 1, true));
    // The rate is the inverse of the sweep time: 0.02 s gives 50 per second. A tiny time can
    // overflow to infinity, hence the separate finite test on the result.
    const double rate = (std::isfinite(time) && time > 0.0) ? 1.0 / time : 0.0;
    const bool rateValid = std::isfinite(rate) && rate > 0.0;
    // Other numbers may still read the same: only a change is something to draw.
    if (m_sweepMetricsShown && speedText == m_sweepSpeedText && timeText == m_sweepTimeText &&
        rateValid == m_acquisitionRateValid && (rateValid ? rate : 0.0) == m_acquisitionRate)
        return;
    m_sweepMetricsShown = true;
    m_sweepSpeedText = speedText;
    m_sweepTimeText = timeText;
    m_acquisitionRateValid = rateValid;
    m_acquisitionRate = rateValid ? rate : 0.0;
    if (m_sweepTimeLabel) {
        m_sweepTimeLabel->setText(timeText);
        m_sweepTimeLabel->setVisible(m_sweepTimeLabelVisible);
    }
    if (auto *bottom = qobject_cast<RectangularBottomWidget *>(getBottomWidget())) {
        bottom->setSweepSpeedText(m_sweepSpeedText);
        bottom->setSweepSpeedVisible(false);
    }
    update();
}

QString RectangularDisplay::sweepTimeText() const
{
    return m_sweepTimeLabel ? m_sweepTimeLabel->text() : QString();
}

// ---------------------------------------------------------------------------------------------
// Ticks, reference label and sweep indicator

void RectangularDisplay::onXRangeChanged(const QCPRange &)
{
    // Ticks and end labels follow the range even while reactions are suppressed; only the default
    // limit rows below wait.
    updateStimulusTicks();
    scheduleRangeRefresh();
    if (m_suppressRangeReactions)
        return;
    // The ids are a separate list and each flag is read again in the loop, so the walk does not
    // depend on the table staying unchanged during a refresh.
    const QList<int> ids = m_defaultLimitRowsByTrace.keys();
    for (int id : ids)
        if (m_defaultLimitRowsByTrace.value(id))
            refreshDefaultLimitRows(id);
}

// Sets grid positions and end labels from the current mode and range, so it has to run after both
// are final. The ticks carry no text; the two ends are written in the bottom widget instead.
void RectangularDisplay::updateStimulusTicks()
{
    const double lower = xAxis->range().lower;
    const double upper = xAxis->range().upper;
    auto *bottom = qobject_cast<RectangularBottomWidget *>(getBottomWidget());
    if (m_xAxisMode == Frequency && m_logFrequencyAxis) {
        xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
        xAxis->setTicks(true);
        xAxis->setTickLabels(false);
        xAxis->grid()->setSubGridVisible(true);
        if (bottom)
            bottom->updateRange(DisplayMath::formatFrequencyTickLabel(lower),
                                DisplayMath::formatFrequencyTickLabel(upper));
        updateReferenceLabel();
        return;
    }
    xAxis->grid()->setSubGridVisible(false);
    QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
    for (int i = 0; i <= 10; ++i) {
        double tick;
        if (m_xAxisMode == Power) {
            // Power ticks divide the whole sweep, not the visible part: 201 points put one on
            // every 20th index.
            const int last = m_powerPoints < 1 ? 0 : m_powerPoints - 1;
            tick = i == 10 ? last : i * double(last) / 10.0;
        } else {
            // The last tick takes upper itself, as the computed sum could miss the edge by a
            // rounding error.
            tick = i == 10 ? upper : lower + i * (upper - lower) / 10.0;
        }
        ticker->addTick(tick, QString());
    }
    xAxis->setTicker(ticker);
    xAxis->setTicks(true);
    xAxis->setTickLabels(false);
    if (bottom) {
        QString left, right;
        switch (m_xAxisMode) {
        case Frequency:
            left = DisplayMath::formatFrequencyTickLabel(lower);
            right = DisplayMath::formatFrequencyTickLabel(upper);
            break;
        case Power:
            left = QString::number(m_powerStart, 'g', 3) + QStringLiteral(" dBm");
            right = QString::number(m_powerStop, 'g', 3) + QStringLiteral(" dBm");
            break;
        case Tdr:
            if (m_traceManager && m_traceManager->tdrTimeAxis()) {
                left = Utils::normalizeTimeSpan(lower, 2, true);
                right = Utils::normalizeTimeSpan(upper, 2, true);
            } else {
                left = QString::number(lower, 'g', 6) + QStringLiteral(" m");
                right = QString::number(upper, 'g', 6) + QStringLiteral(" m");
            }
            break;
        default:
            left = Utils::normalizeTimeSpan(lower, 2, true);
            right = Utils::normalizeTimeSpan(upper, 2, true);
            break;
        }
        bottom->updateRange(left, right);
    }
    updateReferenceLabel();
}

// Centres the reference label in the strip above the axis rectangle. With the rectangle's top at
// 30 and a hint height of 16 the label starts at y = 7; a lower strip cuts the height, and the
// width never exceeds the rectangle's.
void RectangularDisplay::onAfterLayout()
{
    layoutMarkerLabels();
    if (!m_refValueLabel || !axisRect())
        return;
    const QRect r = axisRect()->rect();
    const int t = std::max(r.top(), 0);
    const QSize hint = m_refValueLabel->sizeHint();
    const int w = std::min(r.width(), hint.width() + 8);
    const int h = std::min(t, hint.height());
    m_refValueLabel->setGeometry(r.center().x() - w / 2, std::max((t - h) / 2, 0), w, h);
}

void RectangularDisplay::setReferenceLineEnabled(bool enabled)
{
    m_refLineEnabled = enabled;
    updateReferenceLabel();
    requestReplot();
}

// Changes only what is shown now. m_refLineEnabled is untouched, so the next updateReferenceLabel
// decides again from that setting.
void RectangularDisplay::setReferenceLineVisible(bool visible)
{
    if (m_refLine)
        m_refLine->setVisible(visible);
    m_referenceLineVisible = visible;
    if (m_refValueLabel)
        m_refValueLabel->setVisible(visible);
    update();
}

// Rebuilds line and label for the active trace. Smith formats have no level on a value axis, so
// they hide both, as does a missing trace. The line's ends are taken from the current x range, so
// this must run again whenever the range moves.
void RectangularDisplay::updateReferenceLabel()
{
    const TraceManager::TraceInfo *info =
        m_traceManager && m_activeTraceId >= 1 ? m_traceManager->findTrace(m_activeTraceId) : nullptr;
    if (!info || TraceManager::isSmithFormat(info->format)) {
        if (m_refLine)
            m_refLine->setVisible(false);
        m_referenceLineVisible = false;
        if (m_refValueLabel)
            m_refValueLabel->hide();
        update();
        return;
    }
    QCPAxis *axis = valueAxisForTrace(m_activeTraceId);
    if (!axis) {
        setReferenceLineVisible(false);
        if (m_refValueLabel)
            m_refValueLabel->hide();
        return;
    }
    const double level = info->refLevel;
    const QColor color = traceColor(m_activeTraceId);
    if (m_refLine) {
        for (QCPItemPosition *p : {m_refLine->start, m_refLine->end}) {
            // Type and axes come before the coordinates, because QCustomPlot recalculates the
            // stored coordinates on a type change to keep the pixel position.
            p->setType(QCPItemPosition::ptPlotCoords);
            p->setAxes(xAxis, axis);
        }
        m_refLine->start->setCoords(xAxis->range().lower, level);
        m_refLine->end->setCoords(xAxis->range().upper, level);
        QColor lineColor = color;
        lineColor.setAlpha(150);
        m_refLine->setPen(QPen(QBrush(lineColor), 1.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        m_refLine->setVisible(m_refLineEnabled);
    }
    m_referenceValue = level;
    m_referenceColor = color;
    m_referenceLineVisible = m_refLineEnabled;
    const QString text = tr("Ref: %1%2")
                             .arg(DisplayMath::referenceValueText(info->format, level, info->scale),
                                  DisplayMath::referenceUnitForFormat(info->format));
    if (m_refValueLabel) {
        m_refValueLabel->setText(text);
        m_refValueLabel->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(traceTextColor(color).name()));
        // The new text changes the label's size hint, so its geometry is worked out again before
        // it is shown.
        onAfterLayout();
        m_refValueLabel->show();
        m_refValueLabel->raise();
    }
}

// Places the marker at the current sweep position, or hides it in Tdr mode, without a visible
// graph, or when the position lies outside the shown range.
void RectangularDisplay::updateSweepPositionIndicator()
{
    if (!m_sweepIndicator)
        return;
    bool anyGraph = false;
    for (QCPGraph *g : qAsConst(m_graphByTrace))
        anyGraph = anyGraph || g->visible();
    if (m_xAxisMode == Tdr || !m_sweepIndicatorVisible || !xAxis->visible() || !anyGraph) {
        m_sweepIndicator->setVisible(false);
        return;
    }
    double p = m_sweepIndicatorPosition;
    if (m_xAxisMode == Power) {
        // The position arrives in dBm and is turned into a point index: -15 in a sweep of -30..0
        // with 31 points gives 15. A single point or a span near zero would make the division
        // meaningless, so the marker goes to key 0.
        if (m_powerPoints <= 1 || std::abs(m_powerStop - m_powerStart) < 1e-9)
            p = 0.0;
        else
            p = (m_powerPoints - 1) * (p - m_powerStart) / (m_powerStop - m_powerStart);
    }
    if (!xAxis->range().contains(p)) {
        m_sweepIndicator->setVisible(false);
        return;
    }
    m_sweepIndicator->position->setAxes(xAxis, yAxis);
    m_sweepIndicator->position->setAxisRect(axisRect());
    m_sweepIndicator->position->setTypeX(QCPItemPosition::ptPlotCoords);
    // The vertical place is a share of the axis rectangle, where 1.0 is the bottom edge, so
    // zooming the value axis does not move the marker.
    m_sweepIndicator->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_sweepIndicator->position->setCoords(p, 1.0);
    if (QCPGraph *active = activeTraceGraph())
        m_sweepIndicator->setColor(active->pen().color());
    m_sweepIndicator->setVisible(true);
}

// Derives the axis from the keys of received data. A trace with time-domain processing takes
// precedence over its sweep type and brings up the Tdr axis.
void RectangularDisplay::applySweepAxisFromKeys(const TraceManager::TraceInfo &info,
                                                const QVector<double> &keys)
{
    if (keys.isEmpty())
        return;
    double lo = std::min(keys.first(), keys.last());
    double hi = std::max(keys.first(), keys.last());
    // All keys are scanned because the extremes need not be at the ends. An infinite key fails the
    // test below and leaves the axis as it was.
    for (double k : keys) {
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return;
    if (m_traceManager && m_traceManager->isTdrEnabled(info.id)) {
        m_traceManager->setTimeDomainView(true);
        applyTdrAxis();
        return;
    }
    switch (info.sweepType) {
    case TraceManager::Frequency:
        setFrequencySweepAxis(lo, hi, false);
        break;
    case TraceManager::Power:
        setPowerSweepAxis(lo, hi, keys.size());
        break;
    case TraceManager::Time: {
        const bool oldSuppress = m_suppressRangeReactions;
        m_suppressRangeReactions = true;
        // Limits and stale marks are reset only on entering time mode. Later blocks just move the
        // range, whereas setCwAxis would put it back to 0..1 and mark the traces stale each time.
        const bool wasTime = m_xAxisMode == Cw;
        if (!wasTime)
            resetAxisDependentState();
        switchXAxisMode(Cw);
        m_logFrequencyAxis = false;
        xAxis->setScaleType(QCPAxis::stLinear);
        xAxis->setRange(lo, hi);
        m_cwFixedCount = false;
        m_cwPointCount = keys.size();
        m_cwPointInterval = 0.0;
        m_cwTimeWindow = 0.0;
        updateStimulusTicks();
        if (!wasTime)
            refreshLimitLines();
        m_suppressRangeReactions = oldSuppress;
        requestReplot();
        break;
    }
    default:
        break;
    }
}
