// The search panel's distance-to-fault page: the transformed trace, its mode, window, format,
// velocity factor and axis range.
#include "display/rectangular/rectangulardisplay.h"
#include "graph/abstractgraph.h"
#include "graph/layoutmanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "profile/numkeyboard.h"
#include "sidepages/panelnumprofile.h"
#include "sidepages/searchpanel.h"
#include "traces/tracemanager.h"

#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <limits>

namespace {

// The order matters: a position here is also the enum value given to dtfWindowButton in
// setupTransformPage(), and onTransformWindowPicked() and refreshTransformPage() convert through
// it in both directions. HANN sits at index 2, as does the Hann entry there. Reordering one list
// alone would pick the wrong window.
const QStringList &windowNames()
{
    static const QStringList names{"RECTANGULAR", "GAUSSIAN", "HANN", "HAMMING", "BLACKMAN"};
    return names;
}

// A refresh never re-selects what a button already shows; an unknown value leaves it as it is.
void selectEnumQuietly(EnumTextButton *button, int value)
{
    QString text;
    bool known = false;
    for (const EnumTextButton::EnumSpec &entrySpec : button->enums()) {
        if (entrySpec.value == value) {
            text = entrySpec.text;
            known = true;
        }
    }
    if (!known)
        return;
    // The label is compared as well as the value because callers overwrite it with "--" when
    // nothing applies; the value may then still match while the button shows dashes. The property
    // lets the first call through even if the button's starting state happens to match.
    if (button->property("dtfEnumInitialized").toBool() && button->labelText() == text &&
        button->currentEnumValue() == value)
        return;
    button->setProperty("dtfEnumInitialized", true);
    button->setCurrentEnum(value);
}

// The keyboard receives the adapter as a raw pointer, so the static shared_ptr keeps it alive
// after this function returns. The next call replaces it and gives up this hold on the previous
// adapter.
void openKeypadWithResult(PanelNumProfile *profile, QWidget *anchor, std::function<void(bool)> callback)
{
    static std::shared_ptr<PanelNumProfileAdapter> adapter;
    adapter = std::make_shared<PanelNumProfileAdapter>(profile);
    Profile::NumKeyboard::instance()->showPopupWithResult(profile, adapter.get(), anchor, 1,
                                                          std::move(callback));
}

// A copy of one trace's transform state, so that a handler can test it and pass its settings on
// without keeping a pointer into the trace manager. The default window and velocity factor match
// what refreshTransformPage() shows when there is no trace.
struct TdrView
{
    bool exists = false, on = false, sync = false, busy = false, avail = false, retry = false;
    QString mode = QStringLiteral("LOWPASS");
    QString window = QStringLiteral("HAMMING");
    double vf = 0.76;
    QString status;
    TraceManager::SParam sParam = TraceManager::SParam::S11;
};

// A null manager or an unknown id gives the defaults with exists false. Since on is only set for a
// trace that was found, callers that have checked on or exists may use tm without another null
// check.
TdrView tdrView(const TraceManager *tm, int id)
{
    TdrView v;
    const TraceManager::TraceInfo *info = tm ? tm->findTrace(id) : nullptr;
    if (!info)
        return v;
    v.exists = true;
    v.on = info->tdrEnabled;
    v.busy = info->tdrSynchronizing;
    v.avail = info->tdrAvailable;
    // True only when the transform is enabled, available, idle and free of faults. A trace that is
    // enabled and available but still synchronizing therefore has on and busy true and sync false,
    // and the page does not show it as ON yet.
    v.sync = info->tdrEnabled && info->tdrAvailable && !info->tdrSynchronizing && !info->tdrFaulted;
    v.retry = info->tdrFaulted;
    v.mode = info->tdr.mode;
    v.window = info->tdr.window;
    v.vf = info->tdr.velocityFactor;
    v.status = info->tdrStatus;
    v.sParam = info->sParam;
    return v;
}

} // namespace

// ---------------------------------------------------------------- DTF page

void SearchPanel::setupTransformPage()
{
    QWidget *dtfPage = control<QWidget>("dtfPage");
    dtfPage->setProperty("ReturnPageIndexProperty", 0);
    // The trace list is rebuilt before the page is raised, so it opens on the plot and trace
    // selected at that moment.
    connect(control<QPushButton>("dtfMenuButton"), &QPushButton::clicked, this, [this, dtfPage] {
        reloadTransformTraces();
        m_stack->setCurrentWidget(dtfPage);
    });
    // These ids come back in onTransformModePicked(), where 1 becomes BANDPASS and 0 LOWPASS.
    control<EnumTextButton>("dtfModeButton")->setEnums({{0, tr("Lowpass")}, {1, tr("Bandpass")}});
    control<EnumTextButton>("dtfWindowButton")
        ->setEnums({{0, tr("Rectangular")},
                    {1, tr("Gaussian")},
                    {2, tr("Hann")},
                    {3, tr("Hamming")},
                    {4, tr("Blackman")}});
    connect(control<EnumTextButton>("dtfTraceButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformTracePicked);
    connect(control<EnumTextButton>("dtfModeButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformModePicked);
    connect(control<EnumTextButton>("dtfFormatButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformFormatPicked);
    connect(control<EnumTextButton>("dtfWindowButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformWindowPicked);
    connect(control<LabelButton>("dtfEnabledButton"), &QAbstractButton::clicked, this,
            &SearchPanel::onTransformEnabledClicked);
    // The state is read again at the click, since it may have changed since the button was last
    // refreshed. A retry is requested only for a trace that is on, available and idle.
    connect(control<QPushButton>("dtfRetryButton"), &QPushButton::clicked, this, [this] {
        TraceManager *tm = transformTraceManager();
        const TdrView v = tdrView(tm, m_dtfTraceId);
        if (v.exists && v.on && !v.busy && v.avail)
            tm->requestTdrRetry(m_dtfTraceId);
        refreshTransformPage();
    });
    // The plot and trace are remembered when the keypad opens. If either changes before the user
    // accepts, editVelocityFactor() finds a different pair and does not apply the number to the
    // wrong trace. The callback reads m_velocityFactor when the keypad closes, so it passes the
    // entered value and not the opening one.
    connect(control<LabelButton>("dtfVfButton"), &QAbstractButton::clicked, this, [this] {
        m_vfEditTarget = {m_dtfPlotIndex, m_dtfTraceId};
        m_vfEditing = true;
        openKeypadWithResult(m_vfProfile, control<QWidget>("dtfVfButton"),
                             [this](bool accepted) { editVelocityFactor(m_velocityFactor, accepted); });
    });
    // The keypad reads and writes m_velocityFactor, not the trace; editVelocityFactor() passes the
    // result on. Writes outside an edit, or outside the range above 0 up to 1, are ignored.
    m_vfProfile = new PanelNumProfile([this] { return m_velocityFactor; },
                                      [this](double v) {
                                          if (m_vfEditing && std::isfinite(v) && v > 0.0 && v <= 1.0)
                                              m_velocityFactor = v;
                                      },
                                      this);
    m_vfProfile->setName(tr("Velocity Factor"));
    m_vfProfile->setObjectName(tr("Velocity Factor"));
    m_vfProfile->unitType = Profile::UnitNone;
    // For double, min() is the smallest positive normal value, not the most negative one, so this
    // limit excludes zero, just as the setter does.
    m_vfProfile->minimum = std::numeric_limits<double>::min();
    m_vfProfile->maximum = 1.0;
    m_vfProfile->decimals = 6;
    m_vfProfile->step = 0.01;

    control<EnumTextButton>("dtfAxisButton")->setEnums({{0, tr("Distance")}, {1, tr("Time")}});
    connect(control<EnumTextButton>("dtfAxisButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformAxisPicked);
    // Start and stop share this one profile and the single value behind it. openRangeKeypad() sets
    // the name, unit, limits and step for whichever end is being edited.
    m_rangeProfile = new PanelNumProfile([this] { return m_rangeEditValue; },
                                         [this](double v) {
                                             if (m_rangeEditing && std::isfinite(v))
                                                 m_rangeEditValue = v;
                                         },
                                         this);
    m_rangeProfile->decimals = 6;
    connect(control<LabelButton>("dtfStartButton"), &QAbstractButton::clicked, this,
            [this] { openRangeKeypad(true); });
    connect(control<LabelButton>("dtfStopButton"), &QAbstractButton::clicked, this,
            [this] { openRangeKeypad(false); });
    if (m_plots) {
        // All four plots are connected once here, whichever is selected. The slots look up the
        // current plot themselves, so a signal from another plot only causes a refresh of the
        // page's own state.
        for (int i = 0; i < 4; ++i) {
            // Panning or zooming the plot also changes the axis range, and this keeps the start
            // and stop labels in step with it.
            if (Graph::AbstractGraph *d = m_plots->display(i))
                connect(d->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
                        &SearchPanel::refreshTransformAxis);
            TraceManager *tm = m_plots->traceManager(i);
            if (!tm)
                continue;
            connect(tm, &TraceManager::axisDomainChanged, this, &SearchPanel::refreshTransformAxis);
            connect(tm, &TraceManager::traceAdded, this, &SearchPanel::reloadTransformTraces);
            connect(tm, &TraceManager::traceRemoved, this, &SearchPanel::reloadTransformTraces);
            connect(tm, &TraceManager::traceEnabledChanged, this, &SearchPanel::reloadTransformTraces);
            connect(tm, &TraceManager::traceSParamChanged, this, &SearchPanel::reloadTransformTraces);
            // A new selection in a plot that the page does not show must not rebuild the list,
            // hence the comparison with the page's own manager.
            connect(tm, &TraceManager::selectedTraceChanged, this, [this, tm] {
                if (transformTraceManager() == tm)
                    reloadTransformTraces();
            });
            connect(tm, &TraceManager::traceTdrStateChanged, this, &SearchPanel::refreshTransformPage);
            connect(tm, &TraceManager::traceDisplayFormatChanged, this, &SearchPanel::refreshTransformPage);
        }
    }
    if (m_layoutManager) {
        connect(m_layoutManager, &Graph::LayoutManager::visibleGraphsChanged, this,
                &SearchPanel::reloadTransformTraces);
        connect(m_layoutManager, &Graph::LayoutManager::selectedGraphChanged, this,
                &SearchPanel::reloadTransformTraces);
    }
    // This first fill has to come after m_vfProfile is created, because refreshTransformPage()
    // returns early without it and the page would keep its initial state.
    reloadTransformTraces();
}

// Gives the manager only while the page's plot is still the selected one. Between a change of plot
// and the next reloadTransformTraces() it returns null, so the handlers leave both the old and the
// new plot alone. The index must be 0 to 3.
TraceManager *SearchPanel::transformTraceManager() const
{
    if (!m_plots || m_dtfPlotIndex != selectedPlotIndex() || m_dtfPlotIndex < 0 || m_dtfPlotIndex > 3)
        return nullptr;
    return m_plots->traceManager(m_dtfPlotIndex);
}

void SearchPanel::reloadTransformTraces()
{
    const int plot = selectedPlotIndex();
    TraceManager *m = m_plots && plot >= 0 ? m_plots->traceManager(plot) : nullptr;
    int preferred = -1;
    if (m) {
        preferred = m->activeTraceId();
        // A memory trace is not offered on this page, so an active one stands for the trace it was
        // taken from.
        const TraceManager::TraceInfo *active = m->findTrace(preferred);
        if (active && active->isMemory)
            preferred = active->sourceTraceId;
    }
    QList<EnumTextButton::EnumSpec> candidates;
    if (m) {
        const QVector<int> ids = m->liveTraceIds();
        // The number in the label is the position among all live traces, counted before disabled
        // ones are skipped. With ids 4, 7 and 9 and trace 7 disabled, the list reads T1 and T3,
        // not T1 and T2.
        for (int p = 0; p < ids.size(); ++p) {
            const TraceManager::TraceInfo *info = m->findTrace(ids.at(p));
            if (info && info->enabled)
                candidates.append({ids.at(p), tr("T%1 %2").arg(p + 1).arg(m->traceSParamName(ids.at(p)))});
        }
    }
    const auto has = [&candidates](int id) {
        for (const auto &c : candidates) {
            if (c.value == id)
                return true;
        }
        return false;
    };
    // The active trace comes first, then the one already shown if the plot is unchanged, then the
    // first candidate. With no candidates the id stays -1, which later lookups treat as no trace.
    int chosen = -1;
    if (has(preferred))
        chosen = preferred;
    else if (m_dtfPlotIndex == plot && has(m_dtfTraceId))
        chosen = m_dtfTraceId;
    else if (!candidates.isEmpty())
        chosen = candidates.first().value;
    // A keypad may still be open for the former trace. Clearing both targets makes its result be
    // dropped when it closes.
    if (plot != m_dtfPlotIndex || chosen != m_dtfTraceId)
        m_vfEditTarget = m_rangeEditTarget = {-1, -1};
    m_dtfPlotIndex = plot;
    m_dtfTraceId = chosen;
    auto *button = control<EnumTextButton>("dtfTraceButton");
    button->setEnums(candidates);
    button->setEnabled(!candidates.isEmpty());
    // The dashes replace whatever label the button had from an earlier trace.
    if (chosen <= 0)
        button->setLabelText(QStringLiteral("--"));
    else
        selectEnumQuietly(button, chosen);
    refreshTransformPage();
}

void SearchPanel::onTransformTracePicked(int id)
{
    TraceManager *tm = transformTraceManager();
    // The list may be older than the trace state, so the picked id is checked again. A null info
    // also covers a null manager, which makes the tm calls below valid.
    const TraceManager::TraceInfo *info = tm ? tm->findTrace(id) : nullptr;
    if (!info || info->isMemory || !info->enabled)
        return;
    const int plot = selectedPlotIndex();
    if (plot != m_dtfPlotIndex || id != m_dtfTraceId)
        m_vfEditTarget = m_rangeEditTarget = {-1, -1};
    m_dtfPlotIndex = plot;
    m_dtfTraceId = id;
    // A live trace that is not drawn is not selected; its memory trace is selected instead if that
    // one is visible. If neither is, the plot's selection stays as it is while the page still
    // moves to the picked trace. An active memory trace leads back to its source in
    // reloadTransformTraces().
    if (tm->isTraceRenderVisible(id)) {
        tm->selectTrace(id);
    } else {
        const int memory = tm->pairedMemoryTraceId(id);
        if (memory >= 1 && tm->isTraceRenderVisible(memory))
            tm->selectTrace(memory);
    }
    refreshTransformPage();
}

void SearchPanel::refreshTransformPage()
{
    // This can be called before setup has finished; without the button or the profile there is
    // nothing to fill in yet.
    auto *enabledButton = control<LabelButton>("dtfEnabledButton");
    if (!enabledButton || !m_vfProfile)
        return;
    TraceManager *tm = transformTraceManager();
    const TdrView v = tdrView(tm, m_dtfTraceId);
    // Settings can be changed only while the transform is on, available and idle. The same test is
    // repeated in applyTransformIntent(), because the state may change between a refresh and a
    // click.
    const bool editable = v.on && v.avail && !v.busy;

    if (!v.on) {
        enabledButton->setLabelText(tr("OFF"));
        enabledButton->setChecked(false);
    } else if (v.sync) {
        enabledButton->setLabelText(tr("ON"));
        enabledButton->setChecked(true);
    } else {
        // While synchronizing, the button is left without text rather than claiming ON or a
        // failure; the reason is shown by the status label.
        enabledButton->setLabelText(v.busy ? QString() : tr("TDR unavailable"));
        enabledButton->setChecked(false);
    }
    // A transform that is on can be switched off even when it has become unavailable; one that is
    // off needs to be available first.
    enabledButton->setEnabled(v.exists && (v.on || v.avail));
    if (enabledButton->toolTip() != v.status)
        enabledButton->setToolTip(v.status);

    auto *retry = control<QPushButton>("dtfRetryButton");
    // Since editable already means on, available and idle, what remains is the faulted case: Retry
    // appears when the last attempt failed and another can be started.
    const bool showRetry = editable && (!v.sync || v.retry);
    if (showRetry != m_retryVisible) {
        m_retryVisible = showRetry;
        retry->setVisible(showRetry);
    }
    retry->setEnabled(showRetry);
    // Whenever the transform is on but shows nothing yet, or cannot be switched on, the reason.
    auto *statusLabel = control<QLabel>("dtfStatusLabel");
    const bool showStatus = v.exists && !v.status.isEmpty() && (v.on || !v.avail);
    if (statusLabel->text() != v.status)
        statusLabel->setText(v.status);
    // isHidden() reports the label's own flag, while isVisible() would also be false whenever the
    // page is not the current one. The two values being equal means that the flag is the wrong way
    // round and needs changing.
    if (statusLabel->isHidden() == showStatus)
        statusLabel->setVisible(showStatus);
    for (const char *name : {"dtfModeButton", "dtfFormatButton", "dtfWindowButton", "dtfVfButton"})
        control<QWidget>(name)->setEnabled(editable);

    // The two impulse formats are offered in both modes. Lowpass adds a step format, worded for
    // reflection or transmission, and impedance only for a reflection parameter. A lowpass S11
    // trace gets 15 to 18, a lowpass transmission trace 15 to 17, and a bandpass trace 15 and 16.
    QList<EnumTextButton::EnumSpec> formats{{15, tr("Impulse dB")}, {16, tr("Impulse Lin")}};
    if (v.exists && v.mode == QLatin1String("LOWPASS")) {
        if (TraceManager::isReflectionSParam(v.sParam)) {
            formats.append({17, tr("Refl. Step")});
            formats.append({18, tr("Z (Ohm)")});
        } else {
            formats.append({17, tr("Trans. Step")});
        }
    }
    auto *formatButton = control<EnumTextButton>("dtfFormatButton");
    if (formatButton->enums() != formats)
        formatButton->setEnums(formats);
    // The on flag implies that the trace was found, so tm is not null here.
    if (v.on)
        selectEnumQuietly(formatButton, int(tm->traceFormat(m_dtfTraceId)));
    else
        formatButton->setLabelText(QStringLiteral("--"));
    selectEnumQuietly(control<EnumTextButton>("dtfModeButton"),
                      v.exists && v.mode == QLatin1String("BANDPASS") ? 1 : 0);
    // A window name that is not in the list gives -1 and is shown as index 0, Rectangular. Without
    // a trace, index 3 is Hamming, the default in TdrView.
    const int window = v.exists ? std::max(0, int(windowNames().indexOf(v.window))) : 3;
    selectEnumQuietly(control<EnumTextButton>("dtfWindowButton"), window);
    // If the transform stops being editable while the keypad is open, the pending velocity factor
    // is discarded.
    if (!editable)
        m_vfEditTarget = {-1, -1};
    const double vf = v.exists ? v.vf : 0.76;
    // During an edit m_velocityFactor holds the number being typed, and a refresh caused by a
    // trace signal must not overwrite it. The button goes on showing the trace's own value until
    // then.
    if (!m_vfEditing)
        m_velocityFactor = vf;
    control<LabelButton>("dtfVfButton")->setLabelText(QString::number(vf, 'g', 6));
    refreshTransformAxis();
}

// The common way out for mode, window and velocity factor: each caller changes one and passes the
// other two as they stand. The refresh runs even if nothing was sent, which puts the buttons back
// to the trace's real settings.
void SearchPanel::applyTransformIntent(const QString &mode, const QString &window, double velocityFactor)
{
    TraceManager *tm = transformTraceManager();
    const TdrView v = tdrView(tm, m_dtfTraceId);
    if (v.exists && v.on && v.avail && !v.busy)
        tm->setTraceTdrIntent(m_dtfTraceId, mode, window, velocityFactor);
    refreshTransformPage();
}

void SearchPanel::onTransformEnabledClicked()
{
    TraceManager *tm = transformTraceManager();
    const TdrView v = tdrView(tm, m_dtfTraceId);
    // An available trace toggles either way, while an unavailable one can only be turned off. The
    // refresh below then shows the state that the manager reports, not the one the click asked
    // for.
    if (v.exists && (v.on || v.avail))
        tm->setTraceTdrEnabled(m_dtfTraceId, !v.on, true);
    refreshTransformPage();
}

void SearchPanel::onTransformModePicked(int value)
{
    const TdrView v = tdrView(transformTraceManager(), m_dtfTraceId);
    if (v.exists && (value == 0 || value == 1))
        applyTransformIntent(value == 1 ? QStringLiteral("BANDPASS") : QStringLiteral("LOWPASS"), v.window,
                             v.vf);
}

void SearchPanel::onTransformWindowPicked(int index)
{
    const TdrView v = tdrView(transformTraceManager(), m_dtfTraceId);
    if (v.exists && index >= 0 && index < windowNames().size())
        applyTransformIntent(v.mode, windowNames().at(index), v.vf);
}

void SearchPanel::onTransformFormatPicked(int format)
{
    TraceManager *tm = transformTraceManager();
    const TdrView v = tdrView(tm, m_dtfTraceId);
    // Only the ids that refreshTransformPage() can offer, 15 to 18, are passed on.
    if (v.exists && v.on && v.avail && !v.busy && format >= 15 && format <= 18)
        tm->setTraceDisplayFormat(m_dtfTraceId, TraceManager::TraceDataFormat(format));
    refreshTransformPage();
}

void SearchPanel::editVelocityFactor(double value, bool accepted)
{
    if (m_vfEditing && std::isfinite(value) && value > 0.0 && value <= 1.0)
        m_velocityFactor = value;
    // The comparison comes before any refresh, since a refresh may clear the target. Editing ends
    // next, so that the refresh can load m_velocityFactor from the trace again; this is how a
    // cancelled entry is undone. Accepting 0.8 over 0.76 sends a new intent, accepting 0.76 again
    // sends none.
    const bool apply = accepted && m_vfEditTarget == qMakePair(m_dtfPlotIndex, m_dtfTraceId);
    m_vfEditing = false;
    const TdrView v = tdrView(transformTraceManager(), m_dtfTraceId);
    if (apply && v.exists && m_velocityFactor != v.vf)
        applyTransformIntent(v.mode, v.window, m_velocityFactor);
    refreshTransformPage();
}

void SearchPanel::onTransformAxisPicked(int value)
{
    TraceManager *tm = transformTraceManager();
    if (!tm || !m_plots->display(m_dtfPlotIndex) || (value != 0 && value != 1))
        return;
    // A number typed into an open range keypad belongs to the axis as it was, so its result is
    // dropped.
    m_rangeEditTarget = {-1, -1};
    m_plots->setTdrDistanceAxis(m_dtfPlotIndex, value == 1);
    refreshTransformAxis();
}

void SearchPanel::openRangeKeypad(bool start)
{
    TraceManager *tm = transformTraceManager();
    Graph::AbstractGraph *display = tm ? m_plots->display(m_dtfPlotIndex) : nullptr;
    const TdrView v = tdrView(tm, m_dtfTraceId);
    if (!display || !v.on || !tm->timeDomainView())
        return;
    const bool time = tm->tdrTimeAxis();
    const QCPRange range = display->xAxis->range();
    // The profile's getter returns this value, so it must be set before the keypad opens for the
    // current end of the range to appear.
    m_rangeEditValue = start ? range.lower : range.upper;
    m_rangeEditTarget = {m_dtfPlotIndex, m_dtfTraceId};
    m_rangeEditing = true;
    const QString name =
        time ? (start ? tr("Start") : tr("Stop")) : (start ? tr("Start (m)") : tr("Stop (m)"));
    m_rangeProfile->setName(name);
    m_rangeProfile->setObjectName(name);
    m_rangeProfile->unitType = time ? Profile::UnitTime : Profile::UnitNone;
    const double lowest = std::numeric_limits<double>::lowest();
    const double highest = std::numeric_limits<double>::max();
    // nextafter() leaves out the other end itself. For a range of 0 to 10 the limit computed for
    // start is the largest double below 10, and the one for stop is the smallest above 0.
    const double minimum = start ? lowest : std::nextafter(range.lower, highest);
    const double maximum = start ? std::nextafter(range.upper, lowest) : highest;
    if (minimum <= m_rangeProfile->maximum)
        m_rangeProfile->minimum = minimum;
    if (maximum >= m_rangeProfile->minimum)
        m_rangeProfile->maximum = maximum;
    // One step is a hundredth of the visible span, 0.1 for a range of 0 to 10, so it suits metres
    // and tiny time values alike.
    m_rangeProfile->step = (range.upper - range.lower) / 100.0;
    openKeypadWithResult(
        m_rangeProfile, control<QWidget>(start ? "dtfStartButton" : "dtfStopButton"),
        [this, start, time](bool accepted) {
            // Manager and display are fetched anew, as the selection may have moved while the
            // keypad was open. The axis kind must also be unchanged, or a number entered as time
            // would be taken as metres. The end not being edited comes from the current range, not
            // from the one at opening.
            const bool apply = accepted && m_rangeEditTarget == qMakePair(m_dtfPlotIndex, m_dtfTraceId);
            m_rangeEditing = false;
            TraceManager *tm2 = transformTraceManager();
            Graph::AbstractGraph *d = tm2 ? m_plots->display(m_dtfPlotIndex) : nullptr;
            if (apply && d && tm2->tdrTimeAxis() == time) {
                const QCPRange now = d->xAxis->range();
                m_plots->setTdrDisplayRange(m_dtfPlotIndex, start ? m_rangeEditValue : now.lower,
                                            start ? now.upper : m_rangeEditValue);
            }
            refreshTransformAxis();
        });
}

void SearchPanel::refreshTransformAxis()
{
    auto *axis = control<EnumTextButton>("dtfAxisButton");
    if (!axis)
        return;
    TraceManager *tm = transformTraceManager();
    Graph::AbstractGraph *display = tm ? m_plots->display(m_dtfPlotIndex) : nullptr;
    const TdrView v = tdrView(tm, m_dtfTraceId);
    const bool axisOn = display && v.on && tm->timeDomainView();
    const bool time = tm && tm->tdrTimeAxis();
    axis->setEnabled(axisOn);
    selectEnumQuietly(axis, time ? 1 : 0);
    auto *startButton = control<LabelButton>("dtfStartButton");
    auto *stopButton = control<LabelButton>("dtfStopButton");
    startButton->setEnabled(axisOn);
    stopButton->setEnabled(axisOn);
    if (!axisOn)
        m_rangeEditTarget = {-1, -1};
    // The labels stay still while one of them is being edited for this same trace. The keypad
    // callback clears m_rangeEditing before it calls this method, so the final range does get
    // shown.
    if (m_rangeEditing && m_rangeEditTarget == qMakePair(m_dtfPlotIndex, m_dtfTraceId))
        return;
    // Until the display has switched to the TDR axis its range is still the stimulus: shown in
    // metres or seconds it would be nonsense.
    if (!axisOn || m_plots->xAxisMode(m_dtfPlotIndex) != RectangularDisplay::Tdr) {
        startButton->setLabelText(QStringLiteral("--"));
        stopButton->setLabelText(QStringLiteral("--"));
        return;
    }
    // Time goes through the unit tool, while a distance keeps six significant digits: 12.3456789
    // becomes "12.3457 m".
    const auto format = [time](double value) {
        return time ? Profile::NumProfileUnitTool::instance()->double2Str(value, Profile::UnitTime, 6, true)
                    : QString::number(value, 'g', 6) + QStringLiteral(" m");
    };
    const QCPRange range = display->xAxis->range();
    startButton->setLabelText(format(range.lower));
    stopButton->setLabelText(format(range.upper));
}
