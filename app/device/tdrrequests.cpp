/*
 * Ends pending TDR requests and reports their outcome through signals. Cancelled and answered
 * requests both pass through completeTdrRequest, which lets one outcome per request through and
 * queues deliverTdrOutcome on this object's thread. There the connection is checked again before
 * anything is emitted. tdrMutex guards the pending list and the cached and published capabilities,
 * and is released before each signal.
 */
#include "device/vnaasyncconfigurator.h"

#include <QMetaObject>
#include <algorithm>

namespace {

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

bool sameCapabilities(const TdrCapabilities &a, const TdrCapabilities &b)
{
    // The generation takes part, so equal capabilities after a reconnect still count as a change.
    return a.queried == b.queried && a.supported == b.supported &&
           a.connectionGeneration == b.connectionGeneration && a.sources == b.sources && a.modes == b.modes &&
           a.windows == b.windows && a.maxFftPoints == b.maxFftPoints &&
           a.maxPayloadBytes == b.maxPayloadBytes && a.error == b.error && a.raw == b.raw;
}

} // namespace

void VnaAsyncConfigurator::cancelTdrRequests()
{
    // Only the TDR mutex: callers may hold the state mutex, which always comes first.
    const quint64 generation = connectionGeneration.load();
    std::vector<std::shared_ptr<TdrPendingRequest>> taken;
    {
        std::scoped_lock lock(tdrMutex);
        // Swapping empties the shared list at once; completeTdrRequest locks tdrMutex itself, so
        // it can run only after this block ends.
        taken.swap(tdrPendingRequests);
        tdrCachedCapabilities = TdrCapabilities();
        tdrCachedCapabilities.connectionGeneration = generation;
    }
    const QString message = tr("TDR request cancelled because the connection changed.");
    for (const std::shared_ptr<TdrPendingRequest> &request : taken)
        completeTdrRequest(request, false, TdrConfiguration(), TdrResult(), message);
    // Queued behind the completions above, so listeners see the cancelled requests fail before the
    // state is invalidated.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            emit tdrStateInvalidated(QString(), QString(), generation);
            if (!stopRequested.load() && connected.load() && connectionGeneration.load() == generation) {
                TdrCapabilities cached;
                {
                    // Read at delivery rather than captured, so a cache refilled in the meantime
                    // is what gets published.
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
    // The exchange decides a race between an answer and a cancellation: the first caller gets
    // false and goes on, later ones return.
    if (!request || request->finished.exchange(true))
        return;
    {
        std::scoped_lock lock(tdrMutex);
        auto it = std::find(tdrPendingRequests.begin(), tdrPendingRequests.end(), request);
        // After a cancellation the request is already off the list, so not finding it is normal.
        if (it != tdrPendingRequests.end())
            tdrPendingRequests.erase(it);
    }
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
    // A request from generation 4 delivered under generation 5 becomes a failure here, even if it
    // arrived with ok set.
    const bool current =
        !stopRequested.load() && connected.load() && request->generation == connectionGeneration.load();
    if (!current) {
        ok = false;
        configuration.valid = false;
        result.valid = false;
        result.hasSamples = false;
        message = tr("Connection changed. Refresh TDR state.");
    }
    // Stamped from the request because a cancellation passes default-constructed records, which
    // listeners could not match to what they asked for.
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
        // A capabilities request (kind 0) forces the signal, so its caller gets an answer even
        // when nothing changed.
        if (cached.connectionGeneration == request->generation)
            publishTdrCapabilities(cached, request->kind == 0);
    }

    if (request->kind == 1 || request->kind == 2) {
        if (current && configuration.valid)
            emit tdrConfigurationChanged(configuration);
        emit tdrConfigurationFinished(request->source, request->mode, request->kind == 2, ok, configuration,
                                      message, request->generation);
    } else if (request->kind == 3) {
        // A failed result is rebuilt from scratch, so no samples or status from a partial answer
        // reach listeners.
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
    // Comes in addition to the finished or result signal of kinds 1 to 3; for kind 0 it is the
    // only sign of failure.
    if (!ok)
        emit tdrRequestFailed(request->source, request->mode, tdrOperationName(request->kind), message,
                              request->generation);
}

void VnaAsyncConfigurator::publishTdrCapabilities(const TdrCapabilities &capabilities, bool force)
{
    {
        std::scoped_lock lock(tdrMutex);
        // Comparing and storing under one lock keeps two callers from both announcing the same
        // value.
        if (!force && sameCapabilities(capabilities, tdrPublishedCapabilities))
            return;
        tdrPublishedCapabilities = capabilities;
    }
    emit tdrCapabilitiesChanged(capabilities);
}
