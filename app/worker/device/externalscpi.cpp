// Transactions of outside SCPI clients (the forwarding server) and the configurator following
// what they changed on the instrument.
#include "device/instrumentidentity.h"
#include "device/portextensionclient.h"
#include "device/vnaasyncconfigurator.h"
#include "scpiforward/deviceroutevalidation.h"
#include "scpiforward/halyardreadbacksession.h"
#include "traces/tdrrecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Monotonic, so queue times taken from it do not jump when the system clock is set.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The strnlen bound keeps the read inside the array when the text fills it without a terminating
// zero.
QByteArray fieldText(const char *field, std::size_t size)
{
    return QByteArray(field, int(strnlen(field, size))).trimmed();
}

// The reply is read straight into a QByteArray that then goes to the client socket as it is.
void *reserveReply(void *context, uint64_t size)
{
    auto *reply = static_cast<QByteArray *>(context);
    // Sizes from INT_MAX upwards are refused, which keeps the conversion to int valid both here
    // and in exchangeDeviceScpi().
    if (size >= quint64(std::numeric_limits<int>::max()))
        return nullptr;
    // Only grows the buffer; the final length is set after the exchange.
    if (quint64(reply->size()) < size)
        reply->resize(int(size));
    return reply->data();
}

// The memory of the last reply, once the listener has let go of it, takes the next one: a trace
// of some hundred kilobytes is then not faulted into fresh pages for every request. Only the
// worker thread runs device transactions.
QByteArray &replyStorage()
{
    thread_local QByteArray storage;
    if (storage.isDetached()) {
        // The listener's last reference went with a release; what it read is not written over.
        std::atomic_thread_fence(std::memory_order_acquire);
        storage.resize(0);
    } else {
        // A reader still holds the old bytes. Dropping this reference leaves them intact and lets
        // the next reply start in memory of its own.
        storage = QByteArray();
    }
    return storage;
}

// Error codes of the forwarding server that a transaction can end with.
constexpr quint32 kCodeNotReady = 2;
constexpr quint32 kCodeInvalidParameter = 5;
constexpr quint32 kCodeUnsupported = 6;
constexpr quint32 kCodeBusy = 8;
constexpr quint32 kCodeExecution = 9;

// Strips ASCII blanks from both ends and lowers the case, so " Ab-1\r\n" becomes "ab-1". The
// length is explicit, so the text needs no terminating zero.
QByteArray blankTrimmed(const char *text, std::size_t length)
{
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::size_t begin = 0;
    std::size_t end = length;
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return QByteArray(text + begin, int(end - begin)).toLower();
}

} // namespace

// Both texts must match completely once blanks and case are evened out; a model name with a suffix
// does not match. A null pointer counts as no match.
bool isCorvaneInstrumentIdentity(const char *manufacturer, std::size_t manufacturerLength, const char *model,
                                 std::size_t modelLength)
{
    if (!manufacturer || !model)
        return false;
    const QByteArray maker = blankTrimmed(manufacturer, manufacturerLength);
    const QByteArray type = blankTrimmed(model, modelLength);
    return maker == "corvane" && (type == "rq-14" || type == "tl-22");
}

// A request answered from the program's own state and settings. Its commands run in list order,
// and the two ids go back unchanged with the result.
struct VnaAsyncConfigurator::ClientScpiTransaction
{
    qulonglong sessionId = 0;
    qulonglong requestId = 0;
    QList<ParsedScpiCommand> commands;
    qint64 submittedNs = 0;
    quint64 sequence = 0; // set under the state mutex before the worker can take the job
};

// A request whose bytes go to the instrument as they are. The parsed form serves the refusals and
// the TDR bookkeeping, while the revisions and the generation record what held when the job was
// queued.
struct VnaAsyncConfigurator::DeviceScpiTransaction
{
    qulonglong sessionId = 0;
    qulonglong requestId = 0;
    QByteArray request;
    qint32 expectedResponses = 0;
    qint32 timeoutMs = 0;
    bool reconcile = false;
    // Empty when the route check is to be skipped.
    QList<ParsedScpiCommand> validated;
    ParsedScpiRequest parsed;
    // Taken at submission, so that a TDR write is not carried out on a later connection.
    quint64 connectionGeneration = 0;
    qint64 submittedNs = 0;
    // Set under the state mutex before the worker can take the job.
    quint64 sequence = 0;
    // Compared again after the readback: a value that has grown since means that the program asked
    // for something newer meanwhile.
    quint64 requestedProfileRevision = 0;
    quint64 controlRevision = 0;
};

namespace {

// One outside transaction as a job of the worker: the record and its run in one allocation, where
// a packaged task, a function and shared counters took seven per request.
template <typename Transaction> class TransactionJob final : public ScpiScheduledTask
{
public:
    using Runner = void (VnaAsyncConfigurator::*)(Transaction &, vna_device *);
    TransactionJob(VnaAsyncConfigurator *owner, Runner runner) : m_owner(owner), m_runner(runner) {}
    void run(vna_device *device) override
    {
        // As the packaged task it replaces: whatever a transaction throws ends it, not the worker.
        try {
            (m_owner->*m_runner)(transaction, device);
        } catch (...) {
        }
    }
    const char *name() const override { return nullptr; }

    Transaction transaction;

private:
    // Not owned; the configurator has to outlive the queued job.
    VnaAsyncConfigurator *m_owner;
    Runner m_runner;
};

} // namespace

// Gathers the state under one lock, so the fields fit together. With no sweep mode known the mode
// and frequencies keep their defaults and the average reads 1.
ClientStateSnapshot VnaAsyncConfigurator::clientStateSnapshot() const
{
    ClientStateSnapshot snapshot;
    snapshot.softwareVersion = QCoreApplication::applicationVersion().toLatin1();
    snapshot.clientInfoRevision = QByteArrayLiteral("4");
    std::scoped_lock lock(stateMutex);
    snapshot.model = fieldText(deviceInfo.model, sizeof deviceInfo.model);
    snapshot.serial = fieldText(deviceInfo.serial, sizeof deviceInfo.serial);
    snapshot.calibrationBusy = calState.phase == CalibrationPhase::Measuring;
    switch (calState.progressState) {
    case 1:
        snapshot.calibrationProgressState = QByteArrayLiteral("PENDING");
        break;
    case 2:
        snapshot.calibrationProgressState = QByteArrayLiteral("MEASURING");
        break;
    case 3:
        snapshot.calibrationProgressState = QByteArrayLiteral("COMPLETED");
        break;
    case 4:
        snapshot.calibrationProgressState = QByteArrayLiteral("ABORTED");
        break;
    default:
        // Any other progress state falls back on the phase, so a running measurement still shows
        // as such.
        snapshot.calibrationProgressState =
            snapshot.calibrationBusy ? QByteArrayLiteral("MEASURING") : QByteArrayLiteral("IDLE");
        break;
    }
    snapshot.calibrationProgressPercent = calState.progressPercent;
    snapshot.calibrationOperationId = calState.progressSequence;
    // What the instrument was last given comes first; the requested mode stands in until something
    // has been applied.
    const Mode mode = appliedMode != Mode::None ? appliedMode : requestedMode;
    if (mode == Mode::FreqSweep) {
        snapshot.sweepMode = 1;
        const FreqSweepProfile &profile =
            appliedMode == Mode::FreqSweep ? appliedFreqProfile : requestedFreqProfile;
        snapshot.startHz = profile.startFreq;
        snapshot.stopHz = profile.stopFreq;
        snapshot.averageCount = profile.average;
    } else if (mode == Mode::PowerSweep) {
        // The numbers here are 1 for a frequency sweep and 2 for a power sweep, unlike the 0 and 1
        // of deviceRouteSnapshot().
        snapshot.sweepMode = 2;
        // A power sweep has no frequency span, so the one of the requested frequency profile is
        // reported.
        snapshot.startHz = requestedFreqProfile.startFreq;
        snapshot.stopHz = requestedFreqProfile.stopFreq;
        snapshot.averageCount =
            (appliedMode == Mode::PowerSweep ? appliedPowerProfile : requestedPowerProfile).average;
    }
    // The same lower bound that setAverageCount() applies, so a stored 0 reads as one sweep.
    if (snapshot.averageCount == 0)
        snapshot.averageCount = 1;
    snapshot.running = runRequested;
    snapshot.singleSweep = singleSweepMode;
    snapshot.singleTriggerCount = singleSweepTrigger;
    return snapshot;
}

// Changes the count in the profiles and announces it without going through applyConfig(). It
// returns silently while a calibration is busy or when no sweep mode is known, so a caller who
// needs certainty has to read the count back.
void VnaAsyncConfigurator::setAverageCount(quint32 count)
{
    const quint32 n = std::max<quint32>(count, 1);
    AppliedConfig config;
    {
        std::scoped_lock lock(stateMutex);
        if (isCalibrationBusy())
            return;
        // The requested mode goes first here, the reverse of clientStateSnapshot(), because the
        // change is made to the request.
        const Mode mode = requestedMode != Mode::None ? requestedMode : appliedMode;
        if (mode == Mode::FreqSweep) {
            requestedMode = Mode::FreqSweep;
            requestedFreqProfile.average = n;
            // The applied profile follows only if it is of the same kind; the profile of another
            // sweep type keeps its count.
            if (appliedMode == Mode::FreqSweep)
                appliedFreqProfile.average = n;
        } else if (mode == Mode::PowerSweep) {
            requestedMode = Mode::PowerSweep;
            requestedPowerProfile.average = n;
            if (appliedMode == Mode::PowerSweep)
                appliedPowerProfile.average = n;
        } else {
            return;
        }
        requestedProfileSet = true;
        ++requestedProfileRevision;
        requestedOrigin = 0;
        appliedOrigin = 0;
        // Both revisions move together, from 7 to 8 for instance, so the new count already stands
        // as applied.
        appliedProfileRevision = requestedProfileRevision;
        config = buildConfigLocked(mode, requestedFreqProfile, requestedPowerProfile,
                                   requestedProfileRevision, appliedControlRevision, 0);
    }
    // Done with the lock released and before the signal, so that frames gathered under the old
    // count are gone when receivers hear of the new one.
    clearStreamingFrames();
    emit appliedConfigChanged(config);
}

// Returns the queue's sequence number, or 0 when nothing was queued. The outcome comes later
// through externalScpiFinished with the same two ids.
quint64 VnaAsyncConfigurator::submitClientScpiTransaction(qulonglong sessionId, qulonglong requestId,
                                                          QList<ParsedScpiCommand> commands)
{
    if (commands.isEmpty() || !connected.load())
        return 0;
    auto job = std::make_unique<TransactionJob<ClientScpiTransaction>>(
        this, &VnaAsyncConfigurator::runClientScpiTransaction);
    // The reference stays good after the job is moved into the queue: the move passes on the
    // pointer, not the object.
    ClientScpiTransaction &transaction = job->transaction;
    transaction.sessionId = sessionId;
    transaction.requestId = requestId;
    transaction.commands = std::move(commands);
    transaction.submittedNs = steadyNowNs();
    return enqueueTransactionJob(std::move(job),
                                 [&transaction](quint64 sequence) { transaction.sequence = sequence; });
}

quint64 VnaAsyncConfigurator::submitDeviceScpiTransaction(qulonglong sessionId, qulonglong requestId,
                                                          const QByteArray &request, qint32 expectedResponses,
                                                          qint32 timeoutMs, bool reconcile,
                                                          QList<ParsedScpiCommand> validated,
                                                          const ParsedScpiRequest *parsed)
{
    // Zero expected responses is a valid request, one that gets no reply; the time-out has to be
    // positive.
    if (request.isEmpty() || expectedResponses < 0 || timeoutMs <= 0 || !connected.load())
        return 0;
    auto job = std::make_unique<TransactionJob<DeviceScpiTransaction>>(
        this, &VnaAsyncConfigurator::runDeviceScpiTransaction);
    DeviceScpiTransaction &transaction = job->transaction;
    transaction.sessionId = sessionId;
    transaction.requestId = requestId;
    transaction.request = request;
    transaction.expectedResponses = expectedResponses;
    transaction.timeoutMs = timeoutMs;
    transaction.reconcile = reconcile;
    transaction.validated = std::move(validated);
    transaction.submittedNs = steadyNowNs();
    // The caller's parse is reused where there is one, which saves taking the same line apart
    // twice.
    transaction.parsed = parsed ? *parsed : parseScpiRequest(request);
    transaction.connectionGeneration = connectionGeneration.load();
    // The job is the queue's from here on; the worker takes it only under the state mutex, after
    // this has filled in what the queue knows.
    return enqueueTransactionJob(std::move(job), [this, &transaction](quint64 sequence) {
        transaction.sequence = sequence;
        transaction.requestedProfileRevision = requestedProfileRevision;
        transaction.controlRevision = controlRevision;
    });
}

// onQueued runs under the state mutex and only for an accepted job. A refused one yields 0 and
// must not be touched through references kept from before the call.
quint64 VnaAsyncConfigurator::enqueueTransactionJob(std::unique_ptr<ScpiScheduledTask> job,
                                                    const std::function<void(quint64)> &onQueued)
{
    quint64 sequence = 0;
    {
        std::scoped_lock lock(stateMutex);
        const ScpiTaskQueue::EnqueueResult result =
            taskQueue.enqueue(std::move(job), ScpiScheduledTask::KindSubmitted, nullptr,
                              ScpiTaskQueue::EnqueuePolicy::AppendOnly);
        if (!result.accepted)
            return 0;
        sequence = result.sequence;
        onQueued(sequence);
    }
    // After the lock is released, so the woken worker does not run straight into the mutex held
    // here.
    wakeWorker();
    return sequence;
}

// Runs the commands one after another and stops at the first failure; what earlier commands
// changed stays changed. The finished signal is emitted on the refused paths too.
void VnaAsyncConfigurator::runClientScpiTransaction(ClientScpiTransaction &transaction, vna_device *device)
{
    ScpiTransactionResult result;
    result.sequence = transaction.sequence;
    // Whole milliseconds, rounded down: 2500000 ns in the queue give 2.
    result.queueMs = (steadyNowNs() - transaction.submittedNs) / 1000000;
    QElapsedTimer elapsed;
    elapsed.start();

    const auto fail = [&result](quint32 code, const QString &message) {
        result.status = 1;
        result.errorCode = code;
        result.errorMessage = message;
    };
    const auto evaluationCode = [](ClientScpiError kind) {
        return kind == ClientScpiError::InvalidParameter ? kCodeInvalidParameter : kCodeUnsupported;
    };

    // Nothing is evaluated without a connected device, not even a query that the program's state
    // could answer.
    if (!device || !vna_is_connected(device)) {
        result.status = 1;
        result.errorCode = kCodeNotReady;
        result.sessionLost = true;
    } else {
        // Comes before the first snapshot, since the precheck already judges the commands against
        // the sweep.
        adoptDeviceSweepWhenUnknown(device, result.sequence);
        // Judges the whole list before any command acts, so an error found here leaves the
        // settings as they were.
        const ClientScpiOutcome precheck =
            evaluateClientOwnedCommands(transaction.commands, clientStateSnapshot());
        if (!precheck.ok)
            fail(evaluationCode(precheck.errorKind), precheck.message);
        for (const ParsedScpiCommand &command : transaction.commands) {
            // Catches a failed precheck as well as a failure set inside the switch, where break
            // leaves only the switch.
            if (result.status != 0)
                break;
            // Taken anew for each command, because the one before it may have changed the state.
            const ClientStateSnapshot before = clientStateSnapshot();
            const ClientScpiOutcome outcome = evaluateClientOwnedCommand(command, before);
            if (!outcome.ok) {
                fail(evaluationCode(outcome.errorKind), outcome.message);
                break;
            }
            // Commands without an action, such as plain queries, still get through during a
            // calibration.
            if (outcome.action != ClientScpiAction::None && isCalibrationBusy()) {
                fail(kCodeBusy, tr("The client is performing an exclusive device operation."));
                break;
            }
            switch (outcome.action) {
            case ClientScpiAction::None:
                break;
            case ClientScpiAction::SetAverage:
                setAverageCount(outcome.state.averageCount);
                // setAverageCount() reports nothing, so the stored count is compared with the one
                // asked for.
                if (clientStateSnapshot().averageCount != outcome.state.averageCount)
                    fail(kCodeExecution, tr("Failed to update the client Average state."));
                break;
            case ClientScpiAction::SweepControl: {
                quint64 revision = 0;
                quint64 trigger = 0;
                {
                    std::scoped_lock lock(stateMutex);
                    // A RUN after a SINGLE, as a client sends them to start one single sweep,
                    // asks for what already holds: applied again, it would stop the sweep the
                    // SINGLE started (or the one that ended) and measure another.
                    if (outcome.state.singleSweep == singleSweepMode &&
                        outcome.state.running == runRequested && !outcome.singleTriggered &&
                        appliedControlRevision == controlRevision)
                        break;
                    // Averaging starts over when the sweep type switches between single and
                    // continuous or when a stopped sweep starts; stopping one does not reset it.
                    if (outcome.state.singleSweep != before.singleSweep ||
                        (!before.running && outcome.state.running))
                        ++averageResetRequest;
                    singleSweepMode = outcome.state.singleSweep;
                    runRequested = outcome.state.running;
                    singleSweepTrigger = outcome.state.singleTriggerCount;
                    // Kept to recognise this very change after applyConfig(), which runs without
                    // the lock.
                    revision = ++controlRevision;
                    trigger = singleSweepTrigger;
                }
                if (outcome.singleTriggered)
                    emit singleSweepTriggered(trigger);
                applyConfig();
                std::scoped_lock lock(stateMutex);
                // Success is read from the state: if this change got revision 8, the applied
                // revision must be 8 as well. A new trigger must also have been started, or the
                // client would wait for a sweep that is not running.
                if (appliedControlRevision != revision ||
                    (outcome.singleTriggered && startedSingleSweepTrigger != trigger))
                    fail(kCodeExecution, tr("Failed to apply the sweep control state to the device."));
                break;
            }
            case ClientScpiAction::ConvertToCw: {
                quint64 revision = 0;
                quint64 control = 0;
                {
                    std::scoped_lock lock(stateMutex);
                    // Starts from the profile in force and replaces only the two frequencies, so
                    // the other sweep settings carry over.
                    FreqSweepProfile profile =
                        appliedMode == Mode::FreqSweep ? appliedFreqProfile : requestedFreqProfile;
                    profile.startFreq = outcome.state.startHz;
                    profile.stopFreq = outcome.state.stopHz;
                    requestedMode = Mode::FreqSweep;
                    requestedFreqProfile = profile;
                    requestedOrigin = 0;
                    requestedProfileSet = true;
                    revision = ++requestedProfileRevision;
                    // Not raised, as the run state does not change. It is still compared below, so
                    // the conversion counts as done only when sweep and run state have both been
                    // applied.
                    control = controlRevision;
                }
                applyConfig();
                std::scoped_lock lock(stateMutex);
                if (appliedProfileRevision != revision || appliedControlRevision != control)
                    fail(kCodeExecution, tr("Failed to apply the complete CW configuration to the device."));
                break;
            }
            case ClientScpiAction::Preset:
                if (!presetDevice(device))
                    fail(kCodeExecution, tr("Failed to complete the Lumetra Preset operation."));
                break;
            case ClientScpiAction::SaveSetup:
            case ClientScpiAction::LoadSetup:
                // Setup archives are the forwarding controller's business, never the worker's.
                fail(kCodeUnsupported, tr("Setup files are not handled by the device worker."));
                break;
            }
            // Evaluated again after the action, so the reply shows the new state and not the one
            // from before.
            if (result.status == 0 && command.isQuery) {
                const ClientScpiOutcome reply = evaluateClientOwnedCommand(command, clientStateSnapshot());
                if (reply.ok)
                    result.response.append(reply.reply);
                else
                    fail(kCodeExecution, reply.message);
            }
        }
    }
    // A null device is possible here, the refusal above having let it through. A loss noted
    // earlier is kept even if the session now looks open.
    if (device)
        result.sessionLost = result.sessionLost || !vna_is_session_open(device);
    result.durationMs = elapsed.elapsed();
    emit externalScpiFinished(transaction.sessionId, transaction.requestId, result);
}

// What the steps of one device-route transaction share.
struct VnaAsyncConfigurator::DeviceScpiRun
{
    DeviceScpiTransaction &transaction;
    ScpiTransactionResult result;
    bool portExtension = false;
    std::array<PortExtensionPortSettings, 2> requestedPorts{};
    // Set once the exchange has been called, whatever its status; the port-extension step has
    // nothing to confirm or reset without it.
    bool exchanged = false;
};

// Passes one run record through the steps, each of which looks at the status or flags left by
// those before it. A route refusal therefore skips the exchange, the readbacks and the reconciling
// without a branch here. The reply goes out before the finished signal.
void VnaAsyncConfigurator::runDeviceScpiTransaction(DeviceScpiTransaction &transaction, vna_device *device)
{
    DeviceScpiRun run{transaction, {}};
    run.result.sequence = transaction.sequence;
    run.result.queueMs = (steadyNowNs() - transaction.submittedNs) / 1000000;
    QElapsedTimer elapsed;
    elapsed.start();
    bool replied = false;
    if (admitDeviceScpi(run, device)) {
        checkDeviceScpiRoute(run);
        exchangeDeviceScpi(run, device);
        // Nothing after the exchange changes a plain reply: the client need not wait for the rest.
        replied = replyWhenFinal(run);
        confirmDeviceScpiPortExtension(run, device);
        noteDeviceScpiOutcome(run, device);
        reconcileDeviceScpi(run, device);
    }
    // A reply held back for a readback goes out only if that succeeded; otherwise the client
    // learns of the failure from the finished signal.
    if (!replied && run.result.status == 0)
        emit externalReplyReady(transaction.sessionId, transaction.requestId, run.result.response);
    run.result.durationMs = elapsed.elapsed();
    emit externalScpiFinished(transaction.sessionId, transaction.requestId, run.result);
}

// False, with the refusal in the result, where the transaction must not reach the instrument.
bool VnaAsyncConfigurator::admitDeviceScpi(DeviceScpiRun &run, vna_device *device)
{
    const DeviceScpiTransaction &transaction = run.transaction;
    ScpiTransactionResult &result = run.result;
    // Only a TDR write is tied to the connection it was queued on; other requests may still run
    // after a reconnect.
    if (!device || (transaction.parsed.writesTdrConfiguration &&
                    connectionGeneration.load() != transaction.connectionGeneration)) {
        result.status = 1;
        result.sessionLost = true;
        return false;
    }
    const auto refuse = [&result](quint32 code, const QString &message) {
        result.status = 1;
        result.errorCode = code;
        result.errorMessage = message;
        return false;
    };
    // Tested ahead of the command checks, so a client is told "busy" even for a line that would be
    // refused anyway.
    if (exclusiveSessionActive.load())
        return refuse(kCodeBusy, QStringLiteral("Z38 Test owns the device session"));
    // A line the parser cannot take apart cannot be judged, so it never reaches the server.
    if (!transaction.parsed.ok)
        return refuse(kCodeInvalidParameter, transaction.parsed.error);
    // The factory-calibration storage is the production line's; an outside client must not
    // overwrite it, whatever route the controller chose.
    for (const ParsedScpiCommand &command : transaction.parsed.commands) {
        // Each command of the line is looked at before anything is sent, so one forbidden header
        // holds back the whole line, not just its own part.
        if (isFactoryStorageWriteHeader(command.header))
            return refuse(kCodeUnsupported,
                          tr("Factory calibration storage cannot be written by an outside client."));
        if (isServerAdministrationHeader(command.header, command.isQuery))
            return refuse(kCodeUnsupported,
                          tr("The measurement server's administration is not open to an outside client."));
    }
    return true;
}

// The sweep and limits the validated commands are judged against; takes the state mutex.
DeviceRouteState VnaAsyncConfigurator::deviceRouteSnapshot() const
{
    DeviceRouteSnapshot snapshot;
    std::scoped_lock lock(stateMutex);
    // Here 0 stands for a frequency sweep, or none applied yet, and 1 for a power sweep.
    snapshot.sweepMode = appliedMode == Mode::PowerSweep ? 1 : 0;
    // Both profiles are filled in whatever the mode: the applied one where its sweep is active,
    // the requested one otherwise. A command aimed at the other sweep type thus has values to be
    // judged by.
    const FreqSweepProfile &freq = appliedMode == Mode::FreqSweep ? appliedFreqProfile : requestedFreqProfile;
    const PowerSweepProfile &power =
        appliedMode == Mode::PowerSweep ? appliedPowerProfile : requestedPowerProfile;
    snapshot.startFrequencyHz = freq.startFreq;
    snapshot.stopFrequencyHz = freq.stopFreq;
    snapshot.stimulusLevelDbm = freq.powerLevel;
    snapshot.stimulusFrequencyHz = power.cwFreq;
    snapshot.startPowerDbm = power.startPower;
    snapshot.stopPowerDbm = power.stopPower;
    // Points, bandwidth and dwell time have one field each, so they come from the sweep that is
    // active.
    if (appliedMode == Mode::PowerSweep) {
        snapshot.points = power.points;
        snapshot.ifbwHz = power.ifbw;
        snapshot.dwellTimeS = power.dwellTime;
    } else {
        snapshot.points = freq.points;
        snapshot.ifbwHz = freq.ifbw;
        snapshot.dwellTimeS = freq.dwellTime;
    }
    snapshot.minFrequencyHz = deviceLimits.min_frequency_hz;
    snapshot.maxFrequencyHz = deviceLimits.max_frequency_hz;
    snapshot.minPowerDbm = deviceLimits.min_power_dbm;
    snapshot.maxPowerDbm = deviceLimits.max_power_dbm;
    snapshot.minIfbwHz = deviceLimits.min_ifbw_hz;
    snapshot.maxIfbwHz = deviceLimits.max_ifbw_hz;
    snapshot.maxPoints = deviceLimits.max_points;
    // The limit beside it means something only when this flag is set.
    snapshot.dwellLimitKnown = maxDwellKnown;
    snapshot.maxDwellTimeS = maxDwellSeconds;
    // The length bound comes from the array size, so an identity text that fills its field is
    // still read within it.
    snapshot.ifbwStepsOnly =
        isCorvaneInstrumentIdentity(deviceInfo.manufacturer,
                                    strnlen(deviceInfo.manufacturer, sizeof deviceInfo.manufacturer),
                                    deviceInfo.model, strnlen(deviceInfo.model, sizeof deviceInfo.model))
            ? 1
            : 0;
    return snapshot;
}

void VnaAsyncConfigurator::checkDeviceScpiRoute(DeviceScpiRun &run)
{
    // A request without validated commands goes on unjudged by this step; the refusals of
    // admitDeviceScpi() have been applied by then.
    if (run.transaction.validated.isEmpty())
        return;
    const DeviceRouteResult check =
        validateDeviceRouteCommands(run.transaction.validated, deviceRouteSnapshot());
    if (!check.ok) {
        run.result.status = 1;
        // A value or command the route does not support is told apart from a parameter that is
        // wrong in itself, so the client gets the matching code.
        run.result.errorCode = check.errorKind == DeviceRouteError::UnsupportedValue ||
                                       check.errorKind == DeviceRouteError::OutsideRoute
                                   ? kCodeUnsupported
                                   : kCodeInvalidParameter;
        run.result.errorMessage = check.message;
    } else if (check.state.portExtensionRequested) {
        // Kept for confirmDeviceScpiPortExtension(), which compares them with what the instrument
        // reports.
        run.requestedPorts = check.state.portExtension.ports;
        run.portExtension = true;
    }
}

void VnaAsyncConfigurator::exchangeDeviceScpi(DeviceScpiRun &run, vna_device *device)
{
    if (run.result.status != 0)
        return;
    const DeviceScpiTransaction &transaction = run.transaction;
    // Refers to storage of this thread that the next transaction reuses. The result must therefore
    // hold its own QByteArray, not this reference.
    QByteArray &reply = replyStorage();
    const vna_raw_sink sink{&reply, &reserveReply};
    uint64_t size = 0;
    // A failure sets the status but leaves errorCode at 0; noteDeviceScpiOutcome() relies on that
    // to fetch the device's own text.
    run.result.status = vna_exchange_raw_scpi_into(
        device, transaction.request.constData(), quint64(transaction.request.size()),
        quint32(transaction.expectedResponses), quint32(transaction.timeoutMs), &sink, &size);
    run.exchanged = true;
    // Also done after a failed exchange, since the write may have reached the instrument before
    // the error.
    invalidateTdrStateForScpi(transaction.parsed, transaction.connectionGeneration);
    if (run.result.status == 0 && size > 0) {
        reply.reserve(reply.capacity()); // its memory stays for the next reply
        reply.resize(int(size));
        run.result.response = reply; // shared, not copied, on its way to the client socket
    }
}

// Returns true when the reply has been sent, so that the caller does not emit it a second time.
bool VnaAsyncConfigurator::replyWhenFinal(DeviceScpiRun &run)
{
    const DeviceScpiTransaction &transaction = run.transaction;
    // These requests are read back afterwards, and that can still turn success into failure, so
    // their reply has to wait. A line of TDR settings alone is not reconciled and need not.
    const bool readBack =
        run.portExtension || (transaction.reconcile && !transaction.parsed.onlyTdrConfiguration);
    if (run.result.status != 0 || readBack)
        return false;
    emit externalReplyReady(transaction.sessionId, transaction.requestId, run.result.response);
    return true;
}

// A port extension the client set counts only once the instrument reads it back as asked.
void VnaAsyncConfigurator::confirmDeviceScpiPortExtension(DeviceScpiRun &run, vna_device *device)
{
    if (!run.exchanged || !run.portExtension)
        return;
    if (run.result.status == 0) {
        PortExtensionConfiguration read;
        // Stamped before the query, so the settings carry the connection they were read on.
        read.connectionGeneration = connectionGeneration.load();
        QString error;
        if (queryPortExtensionConfiguration(device, read, &error) &&
            portExtensionReadbackMatches(run.requestedPorts, read)) {
            // Queued to the configurator's own thread with a copy of the settings, as this runs on
            // the worker and read ends with the block.
            QMetaObject::invokeMethod(
                this, [this, read] { emit portExtensionConfigurationChanged(read); }, Qt::QueuedConnection);
        } else {
            run.result.status = 1;
            run.result.errorCode = kCodeExecution;
            // An empty text means that the query worked and the values differ; otherwise the
            // query's own error is passed on.
            run.result.errorMessage =
                error.isEmpty() ? tr("Port-extension readback differs from the requested settings.") : error;
        }
    }
    // Runs after success and failure alike, even when the exchange itself failed and what the
    // instrument now holds is uncertain.
    resetPortExtensionClientState();
}

void VnaAsyncConfigurator::noteDeviceScpiOutcome(DeviceScpiRun &run, vna_device *device)
{
    // Status set but no code means that the exchange failed. Refusals and readback errors bring a
    // code and keep their own message.
    if (run.result.status != 0 && run.result.errorCode == 0) {
        const char *last = vna_get_last_error(device);
        if (last && *last)
            run.result.errorMessage = QString::fromUtf8(last);
    }
    // Asked of the device even after a route refusal, so a session that ended meanwhile is still
    // reported.
    run.result.sessionLost = !vna_is_session_open(device);
}

// What the forwarded commands changed becomes the program's state, or the state is marked stale.
void VnaAsyncConfigurator::reconcileDeviceScpi(DeviceScpiRun &run, vna_device *device)
{
    const DeviceScpiTransaction &transaction = run.transaction;
    ScpiTransactionResult &result = run.result;
    // After a failed exchange nothing is read back; TDR settings are not part of the state adopted
    // here.
    if (result.status != 0 || !transaction.reconcile || transaction.parsed.onlyTdrConfiguration)
        return;
    const ForwardedReconcileResult record = reconcileAfterForwardedCommands(device, result.sequence);
    result.reconciled = record.ok;
    result.reconcileMessage = record.error;
    if (record.ok) {
        // The revisions are those from queueing time, not the current ones, so a request made
        // while the exchange ran is recognised as newer.
        adoptReconciledState(record, transaction.requestedProfileRevision, transaction.controlRevision);
        emit externalStateReconciled(result.sequence, true, QString());
        return;
    }
    {
        std::scoped_lock lock(stateMutex);
        externalStateStale = true;
        // Records which request was current when the readback failed.
        externalStateStaleRevision = requestedProfileRevision;
    }
    emit externalStateReconciled(result.sequence, false, record.error);
    // The instrument took the command, yet the transaction ends as failed because its new state
    // could not be read. The reply, held back until now, is then not sent.
    result.status = 1;
    result.errorCode = kCodeExecution;
    result.errorMessage = record.error;
}

// The sweep, run state, reference and calibration the instrument reports become the applied
// state; the requested state follows unless the program asked for something newer meanwhile.
void VnaAsyncConfigurator::adoptReconciledState(const ForwardedReconcileResult &record,
                                                quint64 queuedRequestedRevision,
                                                quint64 queuedControlRevision)
{
    // Filled under the lock and used after it, so the signals below carry one consistent state
    // without the mutex being held.
    AppliedConfig applied;
    CalibrationState calibration;
    const bool running = record.device.running != 0;
    const bool single = record.singleSweep;
    {
        std::scoped_lock lock(stateMutex);
        const Mode mode = record.applied.mode;
        QVariant profile = record.applied.profile;
        if (mode == Mode::FreqSweep) {
            FreqSweepProfile p = profile.value<FreqSweepProfile>();
            // The average is kept by the program and not taken from the readback: the requested
            // count goes first, then the applied one, then the profile's default, and at least 1
            // in any case.
            quint32 count = requestedMode == Mode::FreqSweep ? requestedFreqProfile.average
                            : appliedMode == Mode::FreqSweep ? appliedFreqProfile.average
                                                             : FreqSweepProfile().average;
            p.average = std::max<quint32>(count, 1);
            appliedFreqProfile = p;
            profile = QVariant::fromValue(p);
        } else if (mode == Mode::PowerSweep) {
            PowerSweepProfile p = profile.value<PowerSweepProfile>();
            quint32 count = requestedMode == Mode::PowerSweep ? requestedPowerProfile.average
                            : appliedMode == Mode::PowerSweep ? appliedPowerProfile.average
                                                              : PowerSweepProfile().average;
            p.average = std::max<quint32>(count, 1);
            appliedPowerProfile = p;
            profile = QVariant::fromValue(p);
        }
        externalStateStale = false;
        appliedMode = mode;
        appliedOrigin = 0;
        appliedConfigValid = true;
        // Raised even when the readback equals the old state, so configurations announced before
        // and after it can be told apart.
        ++appliedProfileRevision;
        ++appliedControlRevision;
        // With both revisions at 7 and no request since, the applied one becomes 8 and the
        // requested one follows to 8, so nothing looks pending.
        if (requestedProfileRevision == queuedRequestedRevision) {
            requestedMode = mode;
            requestedOrigin = 0;
            if (mode == Mode::FreqSweep)
                requestedFreqProfile = appliedFreqProfile;
            else if (mode == Mode::PowerSweep)
                requestedPowerProfile = appliedPowerProfile;
            requestedProfileRevision = appliedProfileRevision;
            requestedProfileSet = true;
            // The instrument already holds this profile, so there is nothing left to send in full.
            fullApplyRequired = false;
        }
        // Decided apart from the profile: a new sweep request does not keep the run state from
        // being adopted, nor the other way round.
        if (controlRevision == queuedControlRevision) {
            runRequested = running;
            singleSweepMode = single;
            controlRevision = appliedControlRevision;
        }
        deviceRunning = running;
        runStateKnown = true;
        referenceOutputMHz.store(int(record.reference.outputFrequency));
        calibration = record.calibration;
        // This and the fields that follow are known to the program and not to the readback, so
        // they are filled in before the record replaces calState.
        calibration.connectionGeneration = connectionGeneration.load();
        calibration.activeCalibrationFile = activeCalibrationFilePath;
        calibration.calibrationKitLabel = calibrationKitLabel(calibrationKit);
        // Has to be read before calState is overwritten below, or the flag would be lost.
        calibration.hasIsolation = calState.hasIsolation;
        calibration.defaultCalibration = calibrationReconnect.defaultCalibration;
        calibration.isolationSource = calibrationReconnect.isolationSource;
        calState = calibration;
        applied.mode = mode;
        applied.profile = profile;
        applied.profileRevision = appliedProfileRevision;
        applied.controlRevision = appliedControlRevision;
        applied.origin = record.applied.origin;
    }
    // Given the profile with the average put back and the revision just assigned, the same as the
    // signal that follows.
    followRangeCoverage(applied.mode, applied.profile, applied.profileRevision);
    emit appliedConfigChanged(applied);
    emit acquisitionStateChanged(running);
    emit singleSweepChanged(single);
    emit referenceConfigChanged(record.reference);
    emit calibrationStateChanged(calibration);
}

// A gate still waiting for a new range belongs to the revision that now holds: left on the old
// one it would drop every later frame, and the new sweep would never be shown.
void VnaAsyncConfigurator::followRangeCoverage(Mode mode, const QVariant &profile, quint64 revision)
{
    // An idle gate stays idle; a readback does not start a new wait.
    if (!rangeCoverage.armed)
        return;
    double start = 0.0;
    double stop = 0.0;
    quint32 points = 0;
    if (mode == Mode::FreqSweep) {
        const FreqSweepProfile p = profile.value<FreqSweepProfile>();
        start = p.startFreq;
        stop = p.stopFreq;
        points = p.points;
    } else if (mode == Mode::PowerSweep) {
        const PowerSweepProfile p = profile.value<PowerSweepProfile>();
        start = p.startPower;
        stop = p.stopPower;
        points = p.points;
    }
    RangeCoverageGate &gate = rangeCoverage;
    // For an unchanged range the positions already seen still count and only the revision moves
    // on. A different range has to be covered from its beginning.
    if (start != gate.start || stop != gate.stop || points != gate.points) {
        gate.start = start;
        gate.stop = stop;
        gate.points = points;
        gate.minPosition = gate.maxPosition = 0.0;
        gate.positionSeen = false;
    }
    gate.revision = revision;
    // A range without width, such as 0 to 0 for an unknown mode or equal start and stop, can never
    // be covered, so the gate opens instead of waiting for it.
    gate.armed = std::isfinite(start) && std::isfinite(stop) && stop > start && points > 1;
}

// Headless there is no window to give the worker its sweep: before the first command that needs
// one, the instrument's own sweep is read back and taken as the requested one.
void VnaAsyncConfigurator::adoptDeviceSweepWhenUnknown(vna_device *device, quint64 sequence)
{
    quint64 requested = 0;
    quint64 control = 0;
    {
        std::scoped_lock lock(stateMutex);
        // Once either mode is known this returns at once, so the readback is not repeated for
        // every transaction.
        if (!headless || requestedMode != Mode::None || appliedMode != Mode::None)
            return;
        // Noted before the slow readback, so a request made during it is not overwritten by what
        // the instrument reports.
        requested = requestedProfileRevision;
        control = controlRevision;
    }
    const ForwardedReconcileResult record = reconcileAfterForwardedCommands(device, sequence);
    // A failure is only logged: the transaction goes on, and its commands are judged with no sweep
    // known.
    if (record.ok)
        adoptReconciledState(record, requested, control);
    else
        qWarning().noquote() << "[SCPI_FORWARD] headless_sweep_readback_failed error=" << record.error;
}

// Collects the source and mode pairs that a request wrote and announces them as invalid. Called on
// the worker, it leaves the signals to the configurator's thread.
void VnaAsyncConfigurator::invalidateTdrStateForScpi(const ParsedScpiRequest &request, quint64 generation)
{
    if (!request.writesTdrConfiguration)
        return;
    bool all = false;
    QList<QPair<QString, QString>> pairs;
    for (const ParsedScpiCommand &command : request.commands) {
        if (!command.writesTdrConfiguration)
            continue;
        // The first two fields are the source and the mode; "a, b ,1" gives "A" and "B".
        const QList<QByteArray> fields = command.arguments.split(',');
        const QString source =
            fields.size() >= 1 ? QString::fromLatin1(fields.at(0).trimmed().toUpper()) : QString();
        const QString mode =
            fields.size() >= 2 ? QString::fromLatin1(fields.at(1).trimmed().toUpper()) : QString();
        // If it cannot be told which pair was written, all of them are dropped. The pairs found so
        // far no longer matter, so the loop ends.
        if (fields.size() < 2 || !tdrSources().contains(source) || !tdrModes().contains(mode)) {
            all = true;
            break;
        }
        const QPair<QString, QString> pair(source, mode);
        // A line that writes the same pair twice announces it once.
        if (!pairs.contains(pair))
            pairs.append(pair);
    }
    QMetaObject::invokeMethod(
        this,
        [this, all, pairs, generation] {
            // Checked on delivery and not when queued: after a reconnect the notice concerns the
            // old connection and is dropped.
            if (!(connected.load() && connectionGeneration.load() == generation))
                return;
            if (all) {
                emit tdrStateInvalidated(QString(), QString(), generation);
                return;
            }
            for (const QPair<QString, QString> &pair : pairs)
                emit tdrStateInvalidated(pair.first, pair.second, generation);
        },
        Qt::QueuedConnection);
}
