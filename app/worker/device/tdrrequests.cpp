/*
 * Carries TDR queries and configuration writes to the device through the worker task queue and
 * reports their outcomes as Qt signals. submitTdrRequest registers a pending request and either
 * refuses or queues it; on the worker, runTdrRequest checks the connection, makes sure of the
 * capabilities, reads, and only for a write goes on to write and read back. Whatever the outcome,
 * it passes through completeTdrRequest, whose finished flag lets one result through even when
 * cancellation races with the worker. The result is then posted to the object's own thread and
 * checked against the connection generation once more before signals go out. The pending list and
 * the cached and published capabilities are used under tdrMutex.
 */
#include "device/vnaasyncconfigurator.h"
#include "traces/tdrscpiclient.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>

namespace {

// Gives the operation name sent with tdrRequestFailed. Kind 3, the data request, falls into the
// default branch, so a new kind would also be reported as "result" until it gets a case of its
// own.
QString tdrOperationName(qint32 kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("capabilities");
    case 1:
        return QStringLiteral("configuration");
    case 2:
        return QStringLiteral("set_configuration");
    default:
        return QStringLiteral("result");
    }
}

// Lets publishTdrCapabilities drop a repeat. A capability field missing from this list could
// change without any signal. The generation is part of the comparison, so equal capabilities on a
// new connection still count as a change.
bool sameCapabilities(const TdrCapabilities &a, const TdrCapabilities &b)
{
    return a.queried == b.queried && a.supported == b.supported &&
           a.connectionGeneration == b.connectionGeneration && a.sources == b.sources && a.modes == b.modes &&
           a.windows == b.windows && a.maxFftPoints == b.maxFftPoints &&
           a.maxPayloadBytes == b.maxPayloadBytes && a.error == b.error && a.raw == b.raw;
}

// The limit is passed to each exchange, not to a whole request. A write can need the capabilities
// query, the configuration query, the write, the read-back and the error query: five exchanges, or
// up to about 15 seconds.
constexpr quint32 kTdrExchangeTimeoutMs = 3000;

} // namespace

void VnaAsyncConfigurator::requestTdrCapabilities()
{
    submitTdrRequest(0, QString(), QString(), TdrConfiguration(), 0);
}

void VnaAsyncConfigurator::readTdrConfiguration(const QString &source, const QString &mode)
{
    submitTdrRequest(1, source, mode, TdrConfiguration(), 0);
}

// The configuration has to stem from a read on this connection. submitTdrRequest refuses it if it
// is not valid or bears another generation, and writeTdrConfiguration later compares its session
// and revision with a fresh read.
void VnaAsyncConfigurator::applyTdrConfiguration(const TdrConfiguration &configuration)
{
    submitTdrRequest(2, configuration.source, configuration.mode, configuration, 0);
}

void VnaAsyncConfigurator::requestTdrData(const QString &source, const QString &mode,
                                          quint64 expectedDataGeneration)
{
    submitTdrRequest(3, source, mode, TdrConfiguration(), expectedDataGeneration);
}

// The request joins the pending list before any check, so cancelTdrRequests can find it from the
// start and a refusal takes the same way out as a result. Callers get no return value; even an
// immediate refusal arrives later, as a signal.
void VnaAsyncConfigurator::submitTdrRequest(qint32 kind, const QString &source, const QString &mode,
                                            const TdrConfiguration &configuration,
                                            quint64 expectedDataGeneration)
{
    auto request = std::make_shared<TdrPendingRequest>();
    request->kind = kind;
    request->source = source;
    request->mode = mode;
    // The generation is fixed at submission. A request made under generation 7 fails once the live
    // counter reads 8, even if the device is connected again by then.
    request->generation = connectionGeneration.load();
    {
        std::scoped_lock lock(tdrMutex);
        tdrPendingRequests.push_back(request);
    }

    QString refusal;
    QString check;
    // The first reason that applies is the one reported. A capabilities request has no source or
    // mode and skips that test. For a write, the generation is compared before the values are
    // validated, so stale settings are reported as a changed connection and not as bad values.
    if (stopRequested.load() || !connected.load())
        refusal = tr("Device disconnected.");
    else if (isDeviceOperationActive() || isCalibrationBusy())
        refusal = tr("Another configuration operation is running.");
    else if (kind != 0 && !TdrScpiClient::isKnownSourceAndMode(source, mode))
        refusal = tr("Invalid TDR source or mode.");
    else if (kind == 2 && (!configuration.valid || configuration.connectionGeneration != request->generation))
        refusal = tr("Connection changed. Read TDR configuration before applying.");
    else if (kind == 2 && !TdrScpiClient::validateConfiguration(configuration, &check))
        refusal = check;
    if (!refusal.isEmpty()) {
        completeTdrRequest(request, false, TdrConfiguration(), TdrResult(), refusal);
        return;
    }

    // The shared pointer and the configuration are captured by value because the task may run
    // after this method has returned.
    auto queued = enqueueTask([this, request, configuration, expectedDataGeneration](vna_device *device) {
        runTdrRequest(request, configuration, expectedDataGeneration, device);
    });
    // A future that is ready at once may also belong to a task the worker has already finished. In
    // that case finished is set and this completeTdrRequest call does nothing, so a real result is
    // not replaced by the queue error.
    if (!queued.second || !queued.first.valid() ||
        queued.first.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        completeTdrRequest(request, false, TdrConfiguration(), TdrResult(),
                           tr("Unable to queue TDR request."));
}

// Sends one command and waits for its outcome. The reply may be filled even when the status then
// reports an error, so callers must test the return value before they parse it. The error pointer
// must not be null.
bool VnaAsyncConfigurator::exchangeTdrScpi(vna_device *device, const QByteArray &command, bool expectReply,
                                           QByteArray *reply, QString *error)
{
    if (!device) {
        *error = tr("Device disconnected.");
        return false;
    }
    vna_raw_buffer buffer{};
    const vna_error_t status = vna_exchange_raw_scpi(device, command.constData(), quint64(command.size()),
                                                     expectReply ? 1u : 0u, kTdrExchangeTimeoutMs, &buffer);
    bool ok = true;
    // The length and pointer are checked before the status, so an oversized buffer or a size
    // without data is not copied.
    if (buffer.size > quint64(TdrScpiClient::kMaxReplyBytes) || (buffer.size > 0 && !buffer.data)) {
        *error = tr("Invalid TDR transport buffer length.");
        ok = false;
    } else if (reply) {
        *reply =
            buffer.size ? QByteArray(static_cast<const char *>(buffer.data), int(buffer.size)) : QByteArray();
    }
    // The bytes have been copied by now, so the buffer is released once for success and failure
    // alike.
    vna_release_raw_buffer(&buffer);
    if (ok && status != VNA_OK) {
        const char *last = vna_get_last_error(device);
        *error = last && *last ? QString::fromUtf8(last) : tr("TDR SCPI communication failed.");
        ok = false;
    }
    return ok;
}

// What the steps of one TDR request share.
struct VnaAsyncConfigurator::TdrRun
{
    // These two members are references into the arguments of runTdrRequest, so a TdrRun must not
    // outlive that call.
    const std::shared_ptr<TdrPendingRequest> &request;
    const TdrConfiguration &requested;
    quint64 expectedDataGeneration = 0;
    vna_device *device = nullptr;
    TdrConfiguration configuration;
    TdrResult result;
    bool ok = false;
    QString message;
};

void VnaAsyncConfigurator::runTdrRequest(const std::shared_ptr<TdrPendingRequest> &request,
                                         const TdrConfiguration &requested, quint64 expectedDataGeneration,
                                         vna_device *device)
{
    // A request cancelled while it waited in the queue already has its outcome, so the device is
    // left alone.
    if (request->finished.load())
        return;
    TdrRun run{request, requested, expectedDataGeneration, device, {}, {}, false, {}};
    run.configuration.source = request->source;
    run.configuration.mode = request->mode;
    run.configuration.connectionGeneration = request->generation;
    run.result.connectionGeneration = request->generation;

    // Each step answers false once the request has its outcome.
    if (startTdrRequest(run) && ensureTdrCapabilities(run) && readTdrState(run))
        writeTdrConfiguration(run);
    // The steps return false both on failure and when the request is done, so run.ok alone tells
    // success. A plain configuration read, for example, ends with readTdrState returning false and
    // run.ok true.
    completeTdrRequest(request, run.ok, run.configuration, run.result, run.message);
}

// The answer can be out of date as soon as it is given, so the steps ask again after slow
// exchanges and before they write or store anything.
bool VnaAsyncConfigurator::tdrRequestCurrent(const TdrPendingRequest &request) const
{
    return !request.finished.load() && !stopRequested.load() && connected.load() &&
           connectionGeneration.load() == request.generation;
}

bool VnaAsyncConfigurator::startTdrRequest(TdrRun &run)
{
    if (!tdrRequestCurrent(*run.request)) {
        run.message = tr("Connection changed. Refresh TDR state.");
        return false;
    }
    // submitTdrRequest made the same test, but another operation or a calibration may have started
    // while the task was queued.
    if (isDeviceOperationActive() || isCalibrationBusy()) {
        run.message = tr("Another configuration operation is running.");
        return false;
    }
    return true;
}

// The capabilities of this connection, asked once; a capabilities request ends here.
bool VnaAsyncConfigurator::ensureTdrCapabilities(TdrRun &run)
{
    const TdrPendingRequest &request = *run.request;
    TdrCapabilities capabilities;
    {
        // The cache is copied and the lock dropped at once. Holding it through the exchange below
        // could block cancelTdrRequests for the whole timeout.
        std::scoped_lock lock(tdrMutex);
        capabilities = tdrCachedCapabilities;
    }
    QString capabilityError;
    if (!capabilities.queried || capabilities.connectionGeneration != request.generation) {
        capabilities = TdrCapabilities();
        capabilities.connectionGeneration = request.generation;
        QByteArray reply;
        bool supported =
            exchangeTdrScpi(run.device, TdrScpiClient::capabilitiesQuery(), true, &reply, &capabilityError);
        if (supported)
            supported = TdrScpiClient::parseCapabilitiesReply(reply, &capabilities, &capabilityError);
        // A failed query is stored as queried too, along with its error. While that entry stands,
        // later requests of this generation get the same error without another exchange.
        capabilities.queried = true;
        capabilities.supported = supported;
        capabilities.error = capabilityError;
        // A cancelled request does not store its answer over the entry that cancelTdrRequests has
        // reset.
        if (tdrRequestCurrent(request)) {
            std::scoped_lock lock(tdrMutex);
            tdrCachedCapabilities = capabilities;
        }
    }
    if (!tdrRequestCurrent(request)) {
        run.message = tr("Connection changed. Refresh TDR state.");
        return false;
    }
    if (!capabilities.supported) {
        run.message =
            !capabilities.error.isEmpty() ? capabilities.error : tr("Tessorad does not support TDR.");
        return false;
    }
    if (request.kind == 0) {
        run.ok = true;
        return false;
    }
    return true;
}

// Data, or the configuration as the server holds it; only a write goes on from here.
bool VnaAsyncConfigurator::readTdrState(TdrRun &run)
{
    const TdrPendingRequest &request = *run.request;
    QByteArray reply;
    if (request.kind == 3) {
        run.ok =
            exchangeTdrScpi(
                run.device,
                TdrScpiClient::dataQuery(request.source, request.mode, run.expectedDataGeneration), true,
                &reply, &run.message) &&
            TdrScpiClient::parseDataReply(reply, request.source, request.mode, &run.result, &run.message);
        return false;
    }
    // A write needs this read as well: it supplies the session and revision to compare, and the
    // actual settings to hand back if the write is refused.
    if (!exchangeTdrScpi(run.device, TdrScpiClient::configurationQuery(request.source, request.mode), true,
                         &reply, &run.message) ||
        !TdrScpiClient::parseConfigurationReply(reply, request.source, request.mode, &run.configuration,
                                                &run.message))
        return false;
    if (request.kind == 1) {
        run.ok = true;
        return false;
    }
    return true;
}

// Writes the requested configuration over the one read, then reads it back.
void VnaAsyncConfigurator::writeTdrConfiguration(TdrRun &run)
{
    const TdrPendingRequest &request = *run.request;
    const TdrConfiguration &requested = run.requested;
    if (run.configuration.deviceSessionId != requested.deviceSessionId) {
        run.message = tr("TDR device session changed. Actual configuration was read back.");
        return;
    }
    // Guards against overwriting another client's change. If the caller read revision 12 and the
    // server now holds 13, nothing is sent, and the caller gets the revision 13 settings together
    // with the failure.
    if (run.configuration.configRevision != requested.configRevision) {
        run.message = tr("CONFIG_CONFLICT: TDR configuration was changed by another client.");
        return;
    }
    // Last check before the device is changed, since the exchanges so far may have taken seconds.
    if (!tdrRequestCurrent(request) || isDeviceOperationActive() || isCalibrationBusy()) {
        run.message = tr("TDR configuration operation was cancelled.");
        return;
    }
    QString buildError;
    const QByteArray write = TdrScpiClient::buildConfigurationWrite(requested, &buildError);
    if (write.isEmpty()) {
        run.message = buildError;
        return;
    }
    QString writeError;
    const bool written = exchangeTdrScpi(run.device, write, false, nullptr, &writeError);
    // Done even when the exchange failed, because a write that timed out may still have taken
    // effect.
    invalidateTdrStateForScpi(parseScpiRequest(write), request.generation);

    QByteArray reply;
    QString readError;
    if (tdrRequestCurrent(request)) {
        // Parsed into a separate object, so a failed read-back leaves run.configuration with the
        // settings read before the write.
        TdrConfiguration readBack;
        readBack.connectionGeneration = request.generation;
        if (exchangeTdrScpi(run.device, TdrScpiClient::configurationQuery(request.source, request.mode), true,
                            &reply, &readError) &&
            TdrScpiClient::parseConfigurationReply(reply, request.source, request.mode, &readBack,
                                                   &readError)) {
            run.configuration = readBack;
            // The read-back decides success, not the write status: a write whose exchange reported
            // an error still succeeds if the server now holds the requested settings.
            run.ok = TdrScpiClient::matchesAppliedConfiguration(requested, readBack);
        }
    }
    if (run.ok)
        return;
    run.message = !writeError.isEmpty() ? writeError
                  : !readError.isEmpty()
                      ? readError
                      : tr("TDR configuration readback differs from the requested settings or revision.");
    if (!tdrRequestCurrent(request) || !written)
        return;
    // The server's own account of the failure, where it has one.
    TdrResult status;
    status.connectionGeneration = request.generation;
    QString statusError;
    if (exchangeTdrScpi(run.device, TdrScpiClient::errorQuery(request.source, request.mode), true, &reply,
                        &statusError) &&
        TdrScpiClient::parseErrorReply(reply, request.source, request.mode, &status, &statusError) &&
        !status.error.isEmpty())
        run.message = status.error;
}

void VnaAsyncConfigurator::cancelTdrRequests()
{
    // Only the TDR mutex: callers may hold the state mutex, which always comes first.
    const quint64 generation = connectionGeneration.load();
    std::vector<std::shared_ptr<TdrPendingRequest>> taken;
    {
        std::scoped_lock lock(tdrMutex);
        // The list is emptied under the lock and completed outside it, because completeTdrRequest
        // takes tdrMutex itself. It then finds nothing left to erase.
        taken.swap(tdrPendingRequests);
        tdrCachedCapabilities = TdrCapabilities();
        tdrCachedCapabilities.connectionGeneration = generation;
    }
    const QString message = tr("TDR request cancelled because the connection changed.");
    for (const std::shared_ptr<TdrPendingRequest> &request : taken)
        completeTdrRequest(request, false, TdrConfiguration(), TdrResult(), message);
    // Queued behind the completions above, so the cancelled requests are reported before the
    // invalidation. The connection may have changed again by the time this runs, hence the new
    // generation test before publishing.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            emit tdrStateInvalidated(QString(), QString(), generation);
            if (!stopRequested.load() && connected.load() && connectionGeneration.load() == generation) {
                TdrCapabilities cached;
                {
                    std::scoped_lock lock(tdrMutex);
                    cached = tdrCachedCapabilities;
                }
                publishTdrCapabilities(cached, false);
            }
        },
        Qt::QueuedConnection);
}

void VnaAsyncConfigurator::completeTdrRequest(const std::shared_ptr<TdrPendingRequest> &request, bool ok,
                                              const TdrConfiguration &configuration, const TdrResult &result,
                                              const QString &message)
{
    // The atomic exchange makes the first caller the winner. If the worker finishes just as the
    // request is cancelled, the second call returns here and a single outcome is delivered.
    if (!request || request->finished.exchange(true))
        return;
    {
        std::scoped_lock lock(tdrMutex);
        auto it = std::find(tdrPendingRequests.begin(), tdrPendingRequests.end(), request);
        if (it != tdrPendingRequests.end())
            tdrPendingRequests.erase(it);
    }
    // Queued even when called from the object's own thread, so no signal is emitted from inside
    // the caller's submit call.
    QMetaObject::invokeMethod(
        this,
        [this, request, ok, configuration, result, message] {
            deliverTdrOutcome(request, ok, configuration, result, message);
        },
        Qt::QueuedConnection);
}

void VnaAsyncConfigurator::deliverTdrOutcome(const std::shared_ptr<TdrPendingRequest> &request, bool ok,
                                             TdrConfiguration configuration, TdrResult result,
                                             QString message)
{
    // The connection may have changed while the outcome sat in the event queue. A success is then
    // turned into a failure and its data marked invalid, so values from an old connection are not
    // shown as current.
    const bool current =
        !stopRequested.load() && connected.load() && request->generation == connectionGeneration.load();
    if (!current) {
        ok = false;
        configuration.valid = false;
        result.valid = false;
        result.hasSamples = false;
        message = tr("Connection changed. Refresh TDR state.");
    }
    configuration.source = request->source;
    configuration.mode = request->mode;
    configuration.connectionGeneration = request->generation;
    result.source = request->source;
    result.mode = request->mode;
    result.connectionGeneration = request->generation;

    if (current) {
        TdrCapabilities cached;
        {
            std::scoped_lock lock(tdrMutex);
            cached = tdrCachedCapabilities;
        }
        // A capabilities request forces the signal even if nothing changed, because on success it
        // is the only answer that request gets.
        if (cached.connectionGeneration == request->generation)
            publishTdrCapabilities(cached, request->kind == 0);
    }

    if (request->kind == 1 || request->kind == 2) {
        // Tests valid and not ok: a write refused for a revision conflict still publishes the
        // settings found on the server.
        if (current && configuration.valid)
            emit tdrConfigurationChanged(configuration);
        emit tdrConfigurationFinished(request->source, request->mode, request->kind == 2, ok, configuration,
                                      message, request->generation);
    } else if (request->kind == 3) {
        // A fresh result replaces whatever was parsed, so no partial samples go out. A failed data
        // request emits both this result and tdrRequestFailed.
        if (!ok) {
            TdrResult failed;
            failed.source = request->source;
            failed.mode = request->mode;
            failed.connectionGeneration = request->generation;
            failed.status = QStringLiteral("CLIENT_ERROR");
            failed.error = message;
            result = failed;
        }
        emit tdrResultReceived(result);
    }
    if (!ok)
        emit tdrRequestFailed(request->source, request->mode, tdrOperationName(request->kind), message,
                              request->generation);
}

// Comparing and storing share one lock, so two callers cannot both see the same change as new. The
// signal is emitted after the lock is gone, since a directly connected slot may call back into
// code that takes tdrMutex.
void VnaAsyncConfigurator::publishTdrCapabilities(const TdrCapabilities &capabilities, bool force)
{
    {
        std::scoped_lock lock(tdrMutex);
        if (!force && sameCapabilities(capabilities, tdrPublishedCapabilities))
            return;
        tdrPublishedCapabilities = capabilities;
    }
    emit tdrCapabilitiesChanged(capabilities);
}
