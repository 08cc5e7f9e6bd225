/*
 * Keeps a state per "source/mode" key and brings three things into line on it: what the traces ask
 * for, what the server reports as its configuration, and the latest result. reconcileTraces maps
 * traces to keys, and a timer then moves the channels on by reading a configuration, applying an
 * intent or requesting data. Answers return through onConfigurationFinished and onTdrResult, and
 * publishChannel hands the outcome to the traces. Events that make the known state stale go
 * through the invalidate methods, which clear it but leave the pending flags set, so that an
 * answer still on its way is recognised and dropped.
 */
#include "traces/tdrcontroller.h"

#include "runtime/clientfilelogger.h"
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

namespace {

// Also the unit of the tick counts below: 5 ticks are one second and 25 are five, so changing the
// interval changes those delays too.
constexpr int kPollIntervalMs = 200;
// After this many failed reads in a row a channel stops reading by itself, until an invalidation
// resets the count.
constexpr int kMaxReadFailures = 3;
constexpr quint64 kLogRepeatTicks = 25;
// A capabilities request refused while a calibration held the worker is asked again this often.
constexpr quint64 kCapabilitiesRetryTicks = 5;

// advanceConfiguration splits the key again at the first slash and updateLowpassGrid tests its
// ending, so the source must hold no slash and the order of the parts must stay.
QString keyOf(const QString &source, const QString &mode)
{
    return source + QLatin1Char('/') + mode;
}

// 17 significant digits tell any two doubles apart, so frequencies that differ in the last bit
// also differ in the log.
QString number17(double value)
{
    return QString::number(value, 'g', 17);
}

// Compares exactly, with no tolerance: the smallest difference counts as another sweep and makes
// onAppliedConfigChanged drop the samples.
bool sameProfile(const VnaAsyncConfigurator::FreqSweepProfile &a,
                 const VnaAsyncConfigurator::FreqSweepProfile &b)
{
    return a.startFreq == b.startFreq && a.stopFreq == b.stopFreq && a.points == b.points &&
           a.sweepType == b.sweepType && a.powerLevel == b.powerLevel && a.ifbw == b.ifbw &&
           a.dwellTime == b.dwellTime && a.average == b.average && a.sParams == b.sParams;
}

// A config that holds another kind of profile yields a default one, which looks like a real
// profile to the caller; use holdsFrequencyProfile to tell them apart.
VnaAsyncConfigurator::FreqSweepProfile profileOf(const VnaAsyncConfigurator::AppliedConfig &config)
{
    if (config.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>())
        return config.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
    return VnaAsyncConfigurator::FreqSweepProfile();
}

bool holdsFrequencyProfile(const VnaAsyncConfigurator::AppliedConfig &config)
{
    return config.mode == VnaAsyncConfigurator::Mode::FreqSweep &&
           config.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>();
}

} // namespace

// A null configurator is allowed: the timer still runs, but blockingReason then stays at
// "Disconnected" and no request goes out.
TdrController::TdrController(VnaAsyncConfigurator *configurator, QObject *parent)
    : QObject(parent), configurator(configurator)
{
    pollTimer.setInterval(kPollIntervalMs);
    connect(&pollTimer, &QTimer::timeout, this, &TdrController::onPollTimer);
    if (configurator) {
        connect(configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
                &TdrController::onConnectionStateChanged);
        connect(configurator, &VnaAsyncConfigurator::tdrCapabilitiesChanged, this,
                &TdrController::onCapabilitiesChanged);
        connect(configurator, &VnaAsyncConfigurator::tdrStateInvalidated, this,
                &TdrController::onStateInvalidated);
        connect(configurator, &VnaAsyncConfigurator::tdrConfigurationFinished, this,
                &TdrController::onConfigurationFinished);
        connect(configurator, &VnaAsyncConfigurator::tdrResultReceived, this, &TdrController::onTdrResult);
        // Runs both when editing is blocked and when it is freed, so the flag itself is ignored
        // and the reason is worked out afresh. Samples are dropped either way; the configuration
        // readings stay.
        connect(configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this, [this](bool) {
            const QString reason = blockingReason();
            invalidateAll(reason.isEmpty() ? tr("Synchronizing TDR") : reason, false);
        });
        connect(configurator, &VnaAsyncConfigurator::frequencySweepChangeRequested, this,
                [this](qulonglong revision) {
                    // A revision other than zero blocks TDR until onAppliedConfigChanged sees it
                    // applied; the requested profile is kept to check that the applied grid is the
                    // one asked for.
                    pendingSweepRevision = revision;
                    requestedSweepProfile = profileOf(this->configurator->requestedConfig());
                    lowpassMessage.clear();
                    invalidateAll(tr("Waiting for a complete sweep"), false);
                });
        connect(configurator, &VnaAsyncConfigurator::calibrationStateChanged, this,
                &TdrController::onCalibrationStateChanged);
        connect(configurator, &VnaAsyncConfigurator::appliedConfigChanged, this,
                &TdrController::onAppliedConfigChanged);
        // Gives the request below a head start of five ticks before the timer asks again.
        nextCapabilitiesTick = kCapabilitiesRetryTicks;
        if (configurator->isConnected())
            configurator->requestTdrCapabilities();
    }
    pollTimer.start();
}

// Looks up without creating an entry, unlike channels[key]. The pointer leads into the container,
// so use it at once and do not keep it.
const TdrController::TdrChannelState *TdrController::channel(const QString &key) const
{
    auto it = channels.constFind(key);
    return it == channels.constEnd() ? nullptr : &*it;
}

VnaAsyncConfigurator::FreqSweepProfile TdrController::appliedProfile() const
{
    return profileOf(appliedConfig);
}

TdrController::TdrTraceAttachment *TdrController::attachmentOf(TraceManager *manager)
{
    for (TdrTraceAttachment &attachment : attachments) {
        if (attachment.manager == manager)
            return &attachment;
    }
    return nullptr;
}

// Call once per manager: a second call would add another entry and another set of connections. An
// empty plotVisible counts as a plot that is shown.
void TdrController::attachTraceManager(TraceManager *manager, std::function<bool()> plotVisible)
{
    if (!manager)
        return;
    attachments.push_back(TdrTraceAttachment{manager, std::move(plotVisible), {}});
    QPointer<TraceManager> weak(manager);
    connect(manager, &TraceManager::traceTdrIntentChanged, this,
            [this, weak](int id, bool explicitIntent, int edited) {
                if (weak)
                    onTraceIntentChanged(weak, id, explicitIntent, edited);
            });
    connect(manager, &TraceManager::traceTdrRetryRequested, this, [this, weak](int id) {
        if (weak)
            retryTrace(weak, id);
    });
    // One handler serves all these changes, since reconcileTraces rebuilds the key map from the
    // live traces and needs no detail of what changed.
    const auto full = [this] { reconcileTraces(true); };
    connect(manager, &TraceManager::traceAdded, this, full);
    connect(manager, &TraceManager::traceRemoved, this, full);
    connect(manager, &TraceManager::traceEnabledChanged, this, full);
    // A plot's traces go while its window is torn down: the other plots learn of it later, once
    // nobody is half destroyed.
    connect(manager, &QObject::destroyed, this, full, Qt::QueuedConnection);
    reconcileTraces(true);
}

// Without visibleOnly it tells whether a channel is needed at all, with it whether its data is
// worth fetching. Two traces on one key, one of them in a hidden plot, count as 2 and as 1.
int TdrController::countTraceUsers(const QString &key, bool visibleOnly) const
{
    int users = 0;
    for (const TdrTraceAttachment &attachment : attachments) {
        if (!attachment.manager)
            continue;
        const bool plotShown = !visibleOnly || !attachment.plotVisible || attachment.plotVisible();
        for (auto it = attachment.traceKeys.constBegin(); it != attachment.traceKeys.constEnd(); ++it) {
            if (it.value() != key)
                continue;
            if (visibleOnly && (!plotShown || !attachment.manager->isTraceEnabled(it.key()) ||
                                !attachment.manager->isTraceRenderVisible(it.key())))
                continue;
            ++users;
        }
    }
    return users;
}

// An empty string is the go-ahead for TDR; the other methods test for exactly that. The first
// match wins, so the order decides which of several reasons the user sees, from the connection
// down to the shape of the sweep.
QString TdrController::blockingReason() const
{
    if (!configurator || !configurator->isConnected())
        return tr("Disconnected");
    if (!capabilities.queried)
        return tr("Synchronizing TDR");
    if (!capabilities.supported)
        return tr("Server does not support TDR");
    if (configurator->isDeviceOperationActive() || configurator->isCalibrationBusy())
        return tr("Calibration in progress");
    if (!lowpassMessage.isEmpty())
        return lowpassMessage;
    if (pendingSweepRevision != 0)
        return tr("Waiting for a complete sweep");
    const VnaAsyncConfigurator::FreqSweepProfile profile = appliedProfile();
    // The negated comparison refuses equal ends as well, so a sweep of zero width does not count
    // as a frequency sweep.
    if (!holdsFrequencyProfile(appliedConfig) ||
        profile.sweepType != VnaAsyncConfigurator::SweepType::Linear ||
        !(profile.startFreq < profile.stopFreq))
        return tr("TDR requires a linear frequency sweep");
    return QString();
}

// Rebuilds every attachment's key map from scratch and creates missing channels. Channels that
// lose their last trace stay, with their settings and errors, and the poll passes over them. With
// publish off, only the maps and the lowpass request are brought up to date, for a caller that
// still has state to change.
void TdrController::reconcileTraces(bool publish)
{
    for (TdrTraceAttachment &attachment : attachments) {
        attachment.traceKeys.clear();
        if (!attachment.manager)
            continue;
        for (int id : attachment.manager->liveTraceIds()) {
            const TraceManager::TraceInfo *info = attachment.manager->findTrace(id);
            if (!info || !info->tdrEnabled)
                continue;
            const QString key = keyOf(sParamName(info->sParam), info->tdr.mode);
            attachment.traceKeys.insert(id, key);
            TdrChannelState &state = channels[key];
            // Gives a channel without a valid reading its source and mode; a valid reading is the
            // server's word and is left alone.
            if (state.actual.source.isEmpty() || !state.actual.valid) {
                state.actual.source = sParamName(info->sParam);
                state.actual.mode = info->tdr.mode;
            }
        }
    }
    // Must come before blockingReason, which reports the lowpass message that this call may set or
    // clear.
    updateLowpassGrid();
    if (!publish)
        return;
    const QString reason = blockingReason();
    for (TdrTraceAttachment &attachment : attachments) {
        if (!attachment.manager)
            continue;
        // Traces without TDR belong to no channel, so they learn only whether TDR could be
        // switched on and, if not, why.
        for (int id : attachment.manager->liveTraceIds()) {
            if (!attachment.traceKeys.contains(id))
                attachment.manager->setTraceTdrState(id, reason.isEmpty(), false, reason, false);
        }
    }
    // The loop runs over a copy of the keys, so a channel added while the managers are being
    // called does not disturb it.
    const QStringList keys = channels.keys();
    for (const QString &key : keys)
        publishChannel(key);
}

// The status is chosen by rank: a blocking reason beats "Synchronizing TDR", which beats the
// channel's own texts. An error "A" with a client status "B" reads "A; B", while two equal texts
// are shown once.
void TdrController::publishChannel(const QString &key)
{
    const QString reason = blockingReason();
    // A copy, so all traces of the key get the same state even if a call into a manager leads back
    // here and changes the entry.
    const TdrChannelState state = channels.value(key);
    // Covers a request under way, a reading still to come and an intent not yet sent. readFailed
    // ends the last two, so that the error shows instead of an endless "Synchronizing TDR".
    const bool synchronizing =
        reason.isEmpty() && (state.configPending || (!state.actual.valid && !state.readFailed) ||
                             (state.intentPending && !state.readFailed));
    QString status = !state.configurationError.isEmpty() ? state.configurationError : state.clientStatus;
    if (!state.configurationError.isEmpty() && !state.clientStatus.isEmpty() &&
        state.configurationError != state.clientStatus)
        status = state.configurationError + QStringLiteral("; ") + state.clientStatus;
    if (reason.isEmpty() && synchronizing)
        status = tr("Synchronizing TDR");
    if (!reason.isEmpty())
        status = reason;
    for (TdrTraceAttachment &attachment : attachments) {
        if (!attachment.manager)
            continue;
        for (auto it = attachment.traceKeys.constBegin(); it != attachment.traceKeys.constEnd(); ++it) {
            if (it.value() != key)
                continue;
            const int id = it.key();
            if (state.actual.valid)
                attachment.manager->applyTdrConfiguration(id, state.actual);
            // While something blocks TDR, a result still held is not handed out; the trace gets
            // the reason instead.
            if (!state.result.hasSamples || !reason.isEmpty())
                attachment.manager->setTraceTdrStatus(id, status, !state.actual.valid);
            else
                attachment.manager->applyTdrResult(id, state.result);
            attachment.manager->setTraceTdrState(id, reason.isEmpty(), synchronizing, status,
                                                 state.readFailed || !state.configurationError.isEmpty());
        }
    }
}

// Goes round the channels in turn: pollCursor survives between ticks, so the next tick starts
// after the channel that was last asked for data. Configuration steps may start on several
// channels in one tick, data requests on one.
void TdrController::onPollTimer()
{
    ++tick;
    // Capabilities refused while a calibration or device operation held the worker (one started
    // just after connecting) would leave every trace synchronising until the next connection.
    if (configurator && configurator->isConnected() && !capabilities.queried &&
        !configurator->isDeviceOperationActive() && !configurator->isCalibrationBusy() &&
        tick >= nextCapabilitiesTick) {
        nextCapabilitiesTick = tick + kCapabilitiesRetryTicks;
        configurator->requestTdrCapabilities();
    }
    // The capabilities retry has to stand above this line, because missing capabilities are
    // themselves a blocking reason and would end the tick here.
    if (!blockingReason().isEmpty())
        return;
    // Sorted, so that a cursor position means the same channel from tick to tick while the set of
    // keys stays the same.
    QStringList keys = channels.keys();
    std::sort(keys.begin(), keys.end());
    for (int i = 0; i < keys.size(); ++i) {
        const QString key = keys.at(pollCursor % keys.size());
        ++pollCursor;
        TdrChannelState &state = channels[key];
        // A pending intent keeps a channel without traces in the round: that is how switching off
        // the last trace still reaches the server.
        if (countTraceUsers(key, false) == 0 && !state.intentPending)
            continue;
        // Settings come first; data is asked for only once the reading is valid and nothing waits
        // to be sent.
        if (!state.actual.valid || state.intentPending) {
            advanceConfiguration(key);
        } else if (state.actual.enabled && !state.dataPending && !state.configPending &&
                   countTraceUsers(key, true) > 0) {
            // Set before the request goes out, because onTdrResult drops an answer that finds no
            // request pending. The last sequence goes along, and a NO_CHANGE answer is checked
            // against it there.
            state.dataPending = true;
            configurator->requestTdrData(state.actual.source, state.actual.mode, state.result.resultSequence);
            // One data request per tick spreads the load: three visible channels are each asked
            // about every 600 ms.
            break;
        }
    }
    // Keeps the counter far from overflow; the reset merely shifts whose turn comes next.
    if (pollCursor > 1000000)
        pollCursor = 0;
}

// Takes one step: a read if there is no valid reading, otherwise the apply of a pending intent. An
// intent on an unread channel thus needs two steps, and onConfigurationFinished starts the second.
// While an earlier request is unanswered nothing is sent, so requests of one channel do not
// overlap.
void TdrController::advanceConfiguration(const QString &key)
{
    TdrChannelState &state = channels[key];
    if (state.configPending || state.dataPending || state.readFailed || !blockingReason().isEmpty())
        return;
    // After a failed read nextReadTick lies ahead, and until then neither branch runs, as the
    // other one needs a valid reading.
    if (!state.actual.valid && state.nextReadTick <= tick) {
        state.configPending = true;
        // Notes which intent the request was sent under, so the answer can tell whether a newer
        // one has come since.
        state.appliedIntentRevision = state.intentRevision;
        publishChannel(key);
        // Undoes keyOf: "S21/LOWPASS" gives the source "S21" and the mode "LOWPASS". Without a
        // slash the whole key is the source and the mode is empty.
        const int slash = key.indexOf(QLatin1Char('/'));
        configurator->readTdrConfiguration(slash < 0 ? key : key.left(slash),
                                           slash < 0 ? QString() : key.mid(slash + 1));
    } else if (state.intentPending && state.actual.valid) {
        const TdrConfiguration apply = makeApplyConfiguration(state);
        state.applyInProgress = true;
        state.configPending = true;
        state.appliedIntentRevision = state.intentRevision;
        publishChannel(key);
        configurator->applyTdrConfiguration(apply);
    }
}

// Starts from the server's reading, so fields that were not edited go back as they were. In
// editedFields bit 1 stands for the window and bit 2 for the velocity factor: a value of 2 sends
// the new factor with the window just read. The enabled flag always comes from the intent, and
// padding and DC settings are fixed whatever the reading says.
TdrConfiguration TdrController::makeApplyConfiguration(const TdrChannelState &state) const
{
    TdrConfiguration apply = state.actual;
    if (state.editedFields & 1u)
        apply.window = state.intent.window;
    if (state.editedFields & 2u)
        apply.velocityFactor = state.intent.velocityFactor;
    apply.enabled = state.intent.enabled;
    apply.paddingPoints = 0;
    apply.dcMode = QStringLiteral("AUTO");
    apply.dcReal = 0.0;
    return apply;
}

// Takes the answers to both reads and applies; the actual settings replace the reading in either
// case, and a pending intent is then carried on at once. Answers from an earlier connection, or
// for a channel that waits for none, are dropped.
void TdrController::onConfigurationFinished(const QString &source, const QString &mode, bool applying,
                                            bool success, const TdrConfiguration &actual,
                                            const QString &error, qulonglong generation)
{
    const QString key = keyOf(source, mode);
    if (!configurator || generation != configurator->currentConnectionGeneration() || !channels.contains(key))
        return;
    TdrChannelState &state = channels[key];
    if (!state.configPending)
        return;
    state.configPending = false;
    state.applyInProgress = false;
    // The channel was invalidated while this read was under way, so the answer may describe the
    // settings from before. It is thrown away and the next poll reads again. Apply answers are not
    // treated so, as invalidateConfiguration sets the mark for reads only.
    if (state.rereadAfterRead && !applying) {
        state.rereadAfterRead = false;
        state.actual.valid = false;
        publishChannel(key);
        return;
    }
    state.rereadAfterRead = false;
    state.actual = actual;
    if (state.actual.valid) {
        state.readFailed = false;
        state.readFailures = 0;
        state.nextReadTick = 0;
    } else {
        // The delay doubles: the first failure waits 5 ticks, the second 10, about one and two
        // seconds. The third sets readFailed and the channel stops trying.
        const qint32 before = state.readFailures;
        ++state.readFailures;
        state.readFailed = state.readFailures >= kMaxReadFailures;
        if (!state.readFailed)
            state.nextReadTick = tick + (quint64(5) << before);
    }
    // If revision 4 was sent and the user edits meanwhile, the intent is at 5 when the answer
    // comes. It then stays pending, and the newer edit is sent as well.
    const bool noNewerIntent = !state.intentPending || state.intentRevision == state.appliedIntentRevision;
    if (applying && noNewerIntent) {
        state.configurationError = success ? QString() : (error.isEmpty() ? tr("TDR unavailable") : error);
        // Cleared after a refusal too, so a setting the server rejects is not sent over and over;
        // the error stays until an edit or a retry.
        state.intentPending = false;
    } else if (!applying && noNewerIntent && state.readFailed && countTraceUsers(key, false) == 0) {
        state.intentPending = false;
    }
    if (!success)
        state.clientStatus = error.isEmpty() ? tr("TDR unavailable") : error;
    else
        state.clientStatus = actual.enabled ? tr("Waiting for a complete sweep") : tr("TDR disabled");
    // Only a read leads here. Asking again after an apply could loop with a server that answers
    // with the channel still off.
    if (!applying && success)
        askToEnableForRestoredTraces(key);
    logEvent(key, success ? QStringLiteral("configuration-readback") : QStringLiteral("configuration-error"));
    publishChannel(key);
    // Goes on without waiting for the next tick, so an intent that had to wait for this read is
    // applied on the fresh settings right away.
    if (channels[key].intentPending)
        advanceConfiguration(key);
}

// Traces that came back with TDR on (a restored session or preset) meet a server whose channel is
// off, and nothing would switch it on: the page would say "ON" over an empty plot for good. The
// channel asks for it as the traces were saved (window and velocity factor), once; a refused
// apply leaves its error on the traces until the user retries.
void TdrController::askToEnableForRestoredTraces(const QString &key)
{
    TdrChannelState &state = channels[key];
    if (!state.actual.valid || state.actual.enabled || state.intentPending ||
        !state.configurationError.isEmpty())
        return;
    // The first trace found decides: if several traces on the key were saved with different
    // windows, the one in the plot attached first wins, as the server keeps one setting per
    // channel.
    const TraceManager::TraceInfo *wanting = nullptr;
    for (const TdrTraceAttachment &attachment : qAsConst(attachments)) {
        if (!attachment.manager)
            continue;
        for (auto it = attachment.traceKeys.cbegin(); !wanting && it != attachment.traceKeys.cend(); ++it) {
            const TraceManager::TraceInfo *info = attachment.manager->findTrace(it.key());
            if (it.value() == key && info && info->tdrEnabled)
                wanting = info;
        }
    }
    if (!wanting)
        return;
    state.intent = state.actual;
    state.intent.enabled = true;
    state.intent.window = wanting->tdr.window;
    state.intent.velocityFactor = wanting->tdr.velocityFactor;
    state.editedFields = 3; // window and velocity factor, as the traces hold them
    // A new revision sets this request apart from the intent that earlier answers belong to.
    ++state.intentRevision;
    state.intentPending = true;
}

// An explicit change becomes an intent to send to the server. Any other change of a trace with TDR
// on drops an unsent intent and reads the channel again, so the trace follows the server's
// settings.
void TdrController::onTraceIntentChanged(TraceManager *manager, int traceId, bool explicitIntent,
                                         int editedFields)
{
    TdrTraceAttachment *attachment = attachmentOf(manager);
    if (!attachment)
        return;
    // Must be read before reconcileTraces, which rebuilds the map and forgets which channel the
    // trace was on.
    const QString oldKey = attachment->traceKeys.value(traceId);
    const TraceManager::TraceInfo *info = manager->findTrace(traceId);
    if (!info)
        return;
    // updateLowpassGrid does not try again while a refusal stands, so the user's new attempt has
    // to clear it first.
    if (explicitIntent)
        lowpassMessage.clear();
    // Brings the user counts below up to date without showing the traces a half-changed state. The
    // trace is then looked up again, because this call reaches into the configurator and the
    // earlier pointer may no longer hold.
    reconcileTraces(false);
    info = manager->findTrace(traceId);
    if (!info)
        return;
    const bool enabled = info->tdrEnabled;
    // A trace that was switched off refers to the channel it has just left. The key is empty if it
    // was on none, and then there is nothing to ask of the server.
    const QString newKey = enabled ? keyOf(sParamName(info->sParam), info->tdr.mode) : oldKey;
    if (newKey.isEmpty()) {
        reconcileTraces(true);
        return;
    }
    // The trace moved and left nobody on its old channel, so an edit still waiting there is
    // dropped instead of being sent for a channel without traces.
    if (enabled && newKey != oldKey && !oldKey.isEmpty() && countTraceUsers(oldKey, false) == 0 &&
        channels.contains(oldKey))
        channels[oldKey].intentPending = false;
    if (explicitIntent) {
        // Switching off concerns the server only when the last trace has left. While another trace
        // shares the key the channel stays on, and just this trace stops showing it.
        if (enabled || countTraceUsers(newKey, false) == 0) {
            TdrChannelState &state = channels[newKey];
            state.intent = enabled ? info->tdr : state.actual;
            state.intent.enabled = enabled;
            state.editedFields = quint32(editedFields);
            ++state.intentRevision;
            state.intentPending = true;
            state.configurationError.clear();
            state.readFailed = false;
            state.readFailures = 0;
            state.nextReadTick = 0;
            // Forces a fresh read before the apply, so the fields the user did not touch are taken
            // from the server's current settings. The intent survives the invalidation, and the
            // reconcile at the end does the publishing.
            invalidateConfiguration(newKey, tr("Synchronizing TDR"), false);
        }
    } else if (enabled) {
        channels[newKey].intentPending = false;
        invalidateConfiguration(newKey, tr("Synchronizing TDR"), false);
    }
    reconcileTraces(true);
}

// After an error or with an intent still unsent, the stored intent goes out again with the fields
// edited then. Otherwise the retry counts as an explicit switch-on with no edited fields, so
// window and velocity factor stay as the server has them.
void TdrController::retryTrace(TraceManager *manager, int traceId)
{
    const TraceManager::TraceInfo *info = manager->findTrace(traceId);
    if (!info || !info->tdrEnabled)
        return;
    const QString key = keyOf(sParamName(info->sParam), info->tdr.mode);
    auto it = channels.find(key);
    if (it != channels.end() && (!it->configurationError.isEmpty() || it->intentPending)) {
        // The stored intent may be an old switch-off, while this trace wants TDR on.
        it->intent.enabled = true;
        it->configurationError.clear();
        // Without a new revision, a late answer to the earlier attempt would pass for the answer
        // to this one and end the retry.
        ++it->intentRevision;
        it->intentPending = true;
        invalidateConfiguration(key, tr("Synchronizing TDR"), true);
        return;
    }
    onTraceIntentChanged(manager, traceId, true, 0);
}

// Forgets the reading and the samples and clears the read failures, so a channel that had given up
// reads again. The intent is left as it is. A request already sent cannot be called back, so its
// answer is marked to be discarded or, for a configuration read, repeated.
void TdrController::invalidateConfiguration(const QString &key, const QString &reason, bool publish)
{
    // Logged before anything is cleared, so the record still holds the settings that are being
    // given up.
    logEvent(key, QStringLiteral("configuration-invalidated: ") + reason);
    TdrChannelState &state = channels[key];
    state.actual.valid = false;
    state.result = TdrResult();
    state.clientStatus = reason;
    state.readFailed = false;
    state.readFailures = 0;
    state.nextReadTick = 0;
    state.discardPendingData = state.dataPending;
    // An apply under way is left out: its answer reports the settings after the change and may be
    // used.
    state.rereadAfterRead = state.configPending && !state.applyInProgress;
    if (publish)
        publishChannel(key);
}

// Drops the samples but keeps the configuration reading, so the next poll can ask for data at
// once. The sequence goes with the result, so the next request no longer refers to the samples
// just dropped.
void TdrController::invalidateData(const QString &key, const QString &reason, bool publish)
{
    TdrChannelState &state = channels[key];
    // Logged only when there is something to lose; otherwise repeated invalidations would fill the
    // log.
    if (state.result.hasSamples || state.dataPending)
        logEvent(key, QStringLiteral("data-invalidated: ") + reason);
    TdrChannelState &current = channels[key];
    current.result = TdrResult();
    current.clientStatus = reason;
    current.discardPendingData = current.dataPending;
    if (publish)
        publishChannel(key);
}

// Channels are changed quietly and published together at the end, so no trace sees a mix of old
// and new states.
void TdrController::invalidateAll(const QString &reason, bool configuration)
{
    const QStringList keys = channels.keys();
    for (const QString &key : keys) {
        if (configuration)
            invalidateConfiguration(key, reason, false);
        else
            invalidateData(key, reason, false);
    }
    reconcileTraces(true);
}

// Starts from nothing on connecting as well as on disconnecting, since revisions, sessions and
// generations of one connection cannot be compared with those of another.
void TdrController::onConnectionStateChanged(bool connected)
{
    capabilities = TdrCapabilities();
    lastAppliedRevision = 0;
    streamSession = streamMeasurement = streamProcessing = 0;
    appliedConfig = VnaAsyncConfigurator::AppliedConfig();
    pendingSweepRevision = 0;
    lowpassMessage.clear();
    calibrationFingerprint.clear();
    // The pending flags must go too: answers to the old requests fail the generation test and
    // would never clear them, so the channels would wait for ever. Unsent intents are lost here;
    // traces with TDR on get theirs back through askToEnableForRestoredTraces.
    for (auto it = channels.begin(); it != channels.end(); ++it)
        *it = TdrChannelState();
    invalidateAll(tr("Disconnected"), true);
    nextCapabilitiesTick = tick + kCapabilitiesRetryTicks;
    if (connected && configurator)
        configurator->requestTdrCapabilities();
}

void TdrController::onCapabilitiesChanged(const TdrCapabilities &incoming)
{
    if (!configurator || incoming.connectionGeneration != configurator->currentConnectionGeneration())
        return;
    // A repeated, identical report ends here and causes no new publishing to the traces.
    const bool same =
        incoming.queried == capabilities.queried && incoming.supported == capabilities.supported &&
        incoming.connectionGeneration == capabilities.connectionGeneration &&
        incoming.sources == capabilities.sources && incoming.modes == capabilities.modes &&
        incoming.windows == capabilities.windows && incoming.maxFftPoints == capabilities.maxFftPoints &&
        incoming.maxPayloadBytes == capabilities.maxPayloadBytes && incoming.error == capabilities.error &&
        incoming.raw == capabilities.raw;
    if (same)
        return;
    capabilities = incoming;
    reconcileTraces(true);
}

void TdrController::onStateInvalidated(const QString &source, const QString &mode, qulonglong generation)
{
    if (!configurator || generation != configurator->currentConnectionGeneration())
        return;
    // An empty source means that the settings of all channels may have changed.
    if (source.isEmpty())
        invalidateAll(tr("Synchronizing TDR"), true);
    else
        invalidateConfiguration(keyOf(source, mode), tr("Synchronizing TDR"), true);
}

void TdrController::onCalibrationStateChanged(const VnaAsyncConfigurator::CalibrationState &state)
{
    // Only a change in one of these four values counts, so other updates during a calibration
    // leave the samples alone. The slashes keep 1 and 12 apart from 11 and 2.
    const QString fingerprint = QStringLiteral("%1/%2/%3/%4")
                                    .arg(state.connectionGeneration)
                                    .arg(int(state.phase))
                                    .arg(int(state.type))
                                    .arg(state.measuredStepMask);
    if (fingerprint == calibrationFingerprint)
        return;
    calibrationFingerprint = fingerprint;
    invalidateAll(tr("Synchronizing TDR"), false);
}

// Ends the wait for a requested sweep once it is really applied, and drops the samples if the
// sweep differs from the one before. The configuration readings stay valid, as they do not depend
// on the sweep.
void TdrController::onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &incoming)
{
    if (incoming.profileRevision == lastAppliedRevision)
        return;
    const bool frequency = incoming.mode == VnaAsyncConfigurator::Mode::FreqSweep;
    // Has to be worked out before appliedConfig is overwritten below. Outside frequency sweeps the
    // mode alone is compared.
    const bool unchanged = incoming.mode == appliedConfig.mode &&
                           (!frequency || sameProfile(profileOf(incoming), profileOf(appliedConfig)));
    appliedConfig = incoming;
    lastAppliedRevision = incoming.profileRevision;
    // If revision 7 with 201 points was requested, revision 6 changes nothing, revision 7 with 401
    // points keeps TDR blocked, and revision 7 with the requested start, stop and 201 points frees
    // it. Power or bandwidth may differ, as results are matched by their grid.
    if (pendingSweepRevision <= incoming.profileRevision) {
        if (!frequency) {
            pendingSweepRevision = 0;
        } else {
            const VnaAsyncConfigurator::FreqSweepProfile applied = profileOf(incoming);
            if (applied.startFreq == requestedSweepProfile.startFreq &&
                applied.stopFreq == requestedSweepProfile.stopFreq &&
                applied.points == requestedSweepProfile.points)
                pendingSweepRevision = 0;
        }
    }
    // Lets the reconcile below try the lowpass grid again, as the new sweep may fit where the last
    // one did not.
    lowpassMessage.clear();
    if (unchanged) {
        reconcileTraces(true);
        return;
    }
    const QString reason = blockingReason();
    invalidateAll(reason.isEmpty() ? tr("Waiting for a complete sweep") : reason, false);
}

// Tells the configurator whether any trace needs the lowpass grid and keeps a refusal as a
// blocking message. The flag stops the recursion that arises when the configurator's signals lead
// back through reconcileTraces.
void TdrController::updateLowpassGrid()
{
    if (lowpassUpdating || !configurator)
        return;
    bool wanted = false;
    if (configurator->isConnected() && capabilities.supported) {
        for (const TdrTraceAttachment &attachment : attachments) {
            if (!attachment.manager)
                continue;
            for (const QString &key : attachment.traceKeys) {
                if (key.endsWith(QLatin1String("/LOWPASS")))
                    wanted = true;
            }
        }
    }
    // With no lowpass trace left an old refusal is cleared, or it would go on blocking the other
    // modes. Otherwise it stands, and the configurator is not asked again until an edit or a sweep
    // change removes it.
    if (!wanted) {
        lowpassMessage.clear();
    } else if (!lowpassMessage.isEmpty()) {
        return;
    }
    lowpassUpdating = true;
    if (!configurator->setLowpassTdrEnabled(wanted))
        lowpassMessage = tr("Invalid Lowpass frequency configuration. Adjust the frequency or point count.");
    lowpassUpdating = false;
}

// Keeps the identity of the stream data now shown: session, configuration generation and
// processing generation. compareStreamIdentity holds TDR results against it, and a changed
// identity drops the samples.
void TdrController::handleStreamFrame(const VnaAsyncConfigurator::StreamingFrame &frame)
{
    if (!configurator || frame.connectionGeneration != configurator->currentConnectionGeneration())
        return;
    if (!frame.fromTraceFrame || frame.deviceSession == 0) {
        // Measured data without the server's identity (fast sweeps come as text traces): the
        // identity kept from earlier frames no longer describes what is shown, and a result
        // must not wait for a frame generation that this transport never brings.
        if (!frame.traces.isEmpty())
            streamSession = streamMeasurement = streamProcessing = 0;
        return;
    }
    // Within a session one lower generation is enough to make a frame late: with 5 and 2 kept, a
    // frame with 4 and 3 is ignored.
    if (frame.deviceSession == streamSession &&
        (frame.configGeneration < streamMeasurement || frame.processingGeneration < streamProcessing)) {
        for (const QString &key : channels.keys())
            logEvent(key, QStringLiteral("older-stream-frame"));
        return;
    }
    const bool same = frame.deviceSession == streamSession && frame.configGeneration == streamMeasurement &&
                      frame.processingGeneration == streamProcessing;
    // The first identity after a reset is simply taken over, as there is nothing yet that it could
    // contradict.
    if (streamSession == 0 || same) {
        streamSession = frame.deviceSession;
        streamMeasurement = frame.configGeneration;
        streamProcessing = frame.processingGeneration;
        return;
    }
    for (const QString &key : channels.keys())
        logEvent(key, QStringLiteral("stream-identity-changed"));
    // A new session may have other settings, so the configurations are read again too; within one
    // session only the samples go.
    const bool sessionChanged = frame.deviceSession != streamSession;
    streamSession = frame.deviceSession;
    streamMeasurement = frame.configGeneration;
    streamProcessing = frame.processingGeneration;
    invalidateAll(tr("Waiting for a complete sweep"), sessionChanged);
}

// Returns 0 for a match or when no stream identity is known, 1 for an older result, 2 for a newer
// one and 3 for another session. Older is tested first: against a stream at 5 and 2, a result at 4
// and 3 gives 1, one at 6 and 2 gives 2.
int TdrController::compareStreamIdentity(const TdrResult &r) const
{
    if (streamSession == 0)
        return 0;
    if (r.deviceSessionId != streamSession)
        return 3;
    if (r.measurementGeneration < streamMeasurement || r.processingGeneration < streamProcessing)
        return 1;
    if (r.measurementGeneration > streamMeasurement || r.processingGeneration > streamProcessing)
        return 2;
    return 0;
}

// Passes the result through tests from the outside in: connection, blocking reason, configuration,
// sweep grid, stream identity and sequence. Only one that passes them all replaces the samples.
// The order matters, as later tests rely on the earlier ones and each failure decides whether the
// shown samples stay.
void TdrController::onTdrResult(const TdrResult &r)
{
    const QString key = keyOf(r.source, r.mode);
    if (!configurator || r.connectionGeneration != configurator->currentConnectionGeneration() ||
        !channels.contains(key) || !channels[key].dataPending)
        return;
    TdrChannelState &e = channels[key];
    // Cleared before the tests below, so the poll can ask again whichever way this method ends.
    e.dataPending = false;
    // The channel was invalidated after the request, so the samples may belong to the earlier
    // state.
    if (e.discardPendingData) {
        e.discardPendingData = false;
        logEvent(key, QStringLiteral("discarded-in-flight-result"), &r);
        publishChannel(key);
        return;
    }
    const QString reason = blockingReason();
    if (!reason.isEmpty()) {
        invalidateData(key, reason, true);
        return;
    }
    // Samples that are still held stay on screen during a wait or a failed transfer, and the text
    // says that they are the previous ones.
    const auto waitingText = [this, &e, &r] {
        const QString text = statusTextForResult(r);
        return e.result.hasSamples ? tr("%1; showing previous TDR result").arg(text) : text;
    };
    if (!r.valid) {
        logEvent(key, QStringLiteral("transport-or-parser-error"), &r);
        channels[key].clientStatus = waitingText();
        publishChannel(key);
        return;
    }
    // The result is not used: the reading itself is in doubt, so it is taken anew before more data
    // is asked for.
    const auto configurationMismatch = [this, &key, &r] {
        logEvent(key, QStringLiteral("configuration-identity-mismatch"), &r);
        invalidateConfiguration(key, tr("TDR configuration changed; synchronized actual settings"), true);
    };
    const TdrConfiguration &actual = e.actual;
    // Only a channel's own result with a valid reading gets here (the rest is dropped above), so
    // the first three tests are a guard; the connection and session ones tell a changed device.
    if (!actual.valid || r.source != actual.source || r.mode != actual.mode ||
        r.connectionGeneration != actual.connectionGeneration || r.deviceSessionId != actual.deviceSessionId)
        return configurationMismatch();
    // With a reading at revision 4, a result at 3 was made before the last change and is dropped,
    // while one at 5 shows that the settings have changed since they were read.
    if (r.configRevision < actual.configRevision) {
        logEvent(key, QStringLiteral("older-configuration-result"), &r);
        return;
    }
    if (r.configRevision > actual.configRevision)
        return configurationMismatch();
    if (r.configuration.valid && r.configuration.enabled != actual.enabled)
        return configurationMismatch();

    const VnaAsyncConfigurator::FreqSweepProfile applied = appliedProfile();
    if (r.hasSamples) {
        bool keepTest = false;
        // Grid values are compared exactly; a result from another sweep must not be drawn over the
        // present one.
        if (r.sourcePointCount != qint32(applied.points) || r.frequencyStartHz != applied.startFreq ||
            r.frequencyStopHz != applied.stopFreq) {
            logEvent(key, QStringLiteral("frequency-grid-mismatch"), &r);
            keepTest = true;
        } else {
            const int c = compareStreamIdentity(r);
            if (c == 1) {
                logEvent(key, QStringLiteral("older-data-generation"), &r);
                // The late result is dropped, but that alone says nothing against the samples on
                // screen; they are judged separately below.
                keepTest = true;
            } else if (c == 2 || c == 3) {
                // The result is ahead of the stream frames seen so far. It is dropped with the
                // shown samples, and a later poll fetches it once the frames have caught up.
                logEvent(key, QStringLiteral("waiting-for-stream-generation"), &r);
                invalidateData(key, tr("Waiting for a complete sweep"), true);
                return;
            }
        }
        if (keepTest) {
            const TdrResult &shown = channels[key].result;
            // The shown samples stay only if they fit the applied grid and, where a stream
            // identity is known, match it exactly.
            const bool keep = shown.hasSamples && shown.sourcePointCount == qint32(applied.points) &&
                              shown.frequencyStartHz == applied.startFreq &&
                              shown.frequencyStopHz == applied.stopFreq &&
                              (streamSession == 0 || (shown.deviceSessionId == streamSession &&
                                                      shown.measurementGeneration == streamMeasurement &&
                                                      shown.processingGeneration == streamProcessing));
            if (!keep)
                invalidateData(key, tr("Waiting for a complete sweep"), true);
            return;
        }
    }
    TdrChannelState &state = channels[key];
    if (r.status == QLatin1String("NO_CHANGE") && state.result.hasSamples) {
        // NO_CHANGE confirms the samples only if it names their sequence. Then an old status text
        // is cleared; otherwise the samples go, so that the next request starts afresh.
        if (r.resultSequence != state.result.resultSequence) {
            logEvent(key, QStringLiteral("result-sequence-mismatch"), &r);
            invalidateData(key, tr("Waiting for a complete sweep"), true);
        } else {
            channels[key].clientStatus.clear();
            publishChannel(key);
        }
        return;
    }
    // NO_CHANGE gets here only when no samples are held, so there is nothing to confirm and it
    // counts as waiting.
    if (r.status == QLatin1String("NO_CHANGE") || r.status == QLatin1String("NO_DATA") ||
        r.status == QLatin1String("WAITING_FOR_SWEEP") || r.status == QLatin1String("COMPUTING")) {
        logEvent(key, QStringLiteral("waiting-for-result"), &r);
        channels[key].clientStatus = waitingText();
        publishChannel(key);
        return;
    }
    // The sequence has to rise: with 8 on screen, another 8 or a 7 is dropped.
    if (r.hasSamples && state.result.hasSamples && r.resultSequence <= state.result.resultSequence) {
        logEvent(key, QStringLiteral("older-result-sequence"), &r);
        return;
    }
    // Repeats the earlier tests and adds the READY status, so an unforeseen status or a disabled
    // channel cannot get through. What fails here loses its samples below.
    const bool accepted =
        actual.enabled && actual.valid && r.valid && r.source == actual.source && r.mode == actual.mode &&
        r.connectionGeneration == actual.connectionGeneration &&
        r.deviceSessionId == actual.deviceSessionId && r.configRevision == actual.configRevision &&
        r.hasSamples && r.status == QLatin1String("READY") && r.resultSequence > state.result.resultSequence;
    if (accepted) {
        state.result = r;
        state.clientStatus.clear();
        logEvent(key, QStringLiteral("accepted"), &r);
        publishChannel(key);
        return;
    }
    logEvent(key, QStringLiteral("result-unavailable"), &r);
    invalidateData(key, statusTextForResult(r), true);
}

// The error text is searched before the status is looked at, and the first match wins: an error
// that names both CALIBRATION and SWEEP reads as a calibration. An unknown error is shown as the
// server sent it.
QString TdrController::statusTextForResult(const TdrResult &r) const
{
    const QString &error = r.error;
    if (error.contains(QLatin1String("LOWPASS_GRID_REQUIRED"))) {
        QString text = tr("Start frequency must equal the frequency step");
        const QJsonValue suggested =
            r.raw.value(QLatin1String("details")).toObject().value(QLatin1String("suggested_start_hz"));
        // The suggestion is optional and comes from the server, so only a finite positive number
        // is shown, with up to ten significant digits: 5000000 reads "5000000 Hz".
        if (suggested.isDouble() && std::isfinite(suggested.toDouble()) && suggested.toDouble() > 0.0)
            text += tr(" (%1 Hz)").arg(QString::number(suggested.toDouble(), 'g', 10));
        return text;
    }
    if (error.contains(QLatin1String("CALIBRATION")))
        return tr("Calibration in progress");
    if (error.contains(QLatin1String("RESOURCE")) || error.contains(QLatin1String("LIMIT")))
        return tr("TDR resource limit");
    if (error.contains(QLatin1String("SOURCE")))
        return tr("Source unavailable");
    if (error.contains(QLatin1String("SWEEP")) || error.contains(QLatin1String("LINEAR")))
        return tr("TDR requires a linear frequency sweep");
    if (r.status == QLatin1String("DISABLED"))
        return tr("TDR disabled");
    if (r.status == QLatin1String("NO_DATA") || r.status == QLatin1String("NO_CHANGE") ||
        r.status == QLatin1String("WAITING_FOR_SWEEP"))
        return tr("Waiting for a complete sweep");
    if (r.status == QLatin1String("COMPUTING"))
        return tr("Computing TDR result");
    if (error.isEmpty())
        return tr("TDR unavailable");
    return error;
}

// Writes what was expected beside what was received. Counters go in as strings, because JSON
// numbers are handled as doubles and lose digits of 64-bit values above 2^53.
void TdrController::logEvent(const QString &key, const QString &reason, const TdrResult *r)
{
    TdrChannelState &state = channels[key];
    const VnaAsyncConfigurator::FreqSweepProfile profile = appliedProfile();
    QJsonObject expected{
        {"connection", QString::number(configurator ? configurator->currentConnectionGeneration() : 0)},
        {"profile_revision", QString::number(appliedConfig.profileRevision)},
        {"acquisition_mode", int(appliedConfig.mode)},
        {"config_session", QString::number(state.actual.deviceSessionId)},
        {"config_revision", QString::number(state.actual.configRevision)},
        {"config_valid", state.actual.valid},
        {"config_enabled", state.actual.enabled},
        {"stream_session", QString::number(streamSession)},
        {"measurement", QString::number(streamMeasurement)},
        {"processing", QString::number(streamProcessing)},
        {"frequency_start_hz", number17(profile.startFreq)},
        {"frequency_stop_hz", number17(profile.stopFreq)},
        {"points", int(profile.points)},
        {"if_bandwidth_hz", number17(profile.ifbw)},
        {"power_dbm", number17(profile.powerLevel)},
        {"average_count", int(profile.average)}};
    QJsonObject received;
    if (r) {
        received = QJsonObject{{"connection", QString::number(r->connectionGeneration)},
                               {"session", QString::number(r->deviceSessionId)},
                               {"config_revision", QString::number(r->configRevision)},
                               {"measurement", QString::number(r->measurementGeneration)},
                               {"processing", QString::number(r->processingGeneration)},
                               {"frequency_start_hz", number17(r->frequencyStartHz)},
                               {"frequency_stop_hz", number17(r->frequencyStopHz)},
                               {"points", r->sourcePointCount},
                               {"status", r->status},
                               {"error", r->error}};
    }
    QJsonObject record{{"context", key},
                       {"reason", reason},
                       {"expected", expected},
                       {"received", received},
                       {"read_failures", state.readFailures},
                       {"read_failed", state.readFailed},
                       {"client_status", state.clientStatus},
                       {"configuration_error", state.configurationError}};
    // Compared before the pending flags and the sequence are added, so results that differ only in
    // these count as repeats. A repeated "accepted" stays silent until something else changes;
    // other repeats come through again after 25 ticks. Only the last record is remembered, so two
    // alternating reasons are both written.
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
    if (text == state.lastLogRecord &&
        (reason == QLatin1String("accepted") || tick - state.lastLogTick < kLogRepeatTicks))
        return;
    state.lastLogRecord = text;
    state.lastLogTick = tick;
    record.insert("config_pending", state.configPending);
    record.insert("intent_pending", state.intentPending);
    if (r) {
        record.insert("result_sequence", QString::number(r->resultSequence));
        record.insert("physical_sweep_id", QString::number(r->physicalSweepId));
    }
    qCInfo(lcDiagnostics).noquote() << "[TDR]"
                                    << QString::fromUtf8(
                                           QJsonDocument(record).toJson(QJsonDocument::Compact));
}
