/*
 * Takes each request line from the listening server, decides whether to refuse it, answer it
 * through the coordinator or queue it on the configurator, and turns the finished transaction into
 * the client's reply. handleRequest checks the line and ends in refuse,
 * answerProjectArchiveRequest or queueTransaction; handleResult later matches the worker's result
 * against m_pending. A line containing *RST is announced to the coordinator before it is queued
 * and is closed or cancelled afterwards. A successful device reply may leave directly from the
 * worker's thread, while counters and log records are still kept here.
 */
#include "scpiforward/scpiforwardingcontroller.h"

#include "device/vnaasyncconfigurator.h"
#include "runtime/localclock.h"
#include "scpiforward/clientownedcommands.h"
#include "scpiforward/scpidirectreply.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaMethod>

namespace {

// Where no info message goes anywhere, a traffic line is not even built.
bool trafficLineWanted()
{
    // A missing default category counts as enabled, so lines are built rather than lost when there
    // is nothing to ask.
    const QLoggingCategory *category = QLoggingCategory::defaultCategory();
    return !category || category->isInfoEnabled();
}

// Straight to the message handler, as qInfo() would hand it on: a QDebug stream per line cost
// more than building the line.
void writeTrafficLine(const QString &message)
{
    // The category name "default" is the one qInfo() uses, so a message handler that looks at the
    // category treats these lines like ordinary info output.
    const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, "default");
    qt_message_output(QtInfoMsg, context, message);
}

} // namespace

// Decides in a fixed order: success gives an empty array, a non-zero error code gives that code's
// line, and only without a code is the message text searched. Time-out words are tried before
// overflow words, so a text holding both is reported as a time-out. Text that matches nothing
// becomes the server-not-ready line.
QByteArray scpiForwardingErrorReply(const ScpiTransactionResult &result)
{
    if (result.status == 0)
        return QByteArray();
    if (result.errorCode != 0)
        return scpiForwardingErrorLine(int(result.errorCode));
    // Lower-casing lets one set of patterns match whatever case the message uses, so they must
    // themselves be lower case: "0xBFFF0015" is found only through "0xbfff0015".
    const QString message = result.errorMessage.toLower();
    // The client library passes VISA's own text on, which names a time-out only by its status
    // code (VI_ERROR_TMO).
    if (message.contains(QLatin1String("timed out")) || message.contains(QLatin1String("timeout")) ||
        message.contains(QLatin1String("0xbfff0015")))
        return scpiForwardingErrorLine(ScpiForwardingTimeout);
    if (message.contains(QLatin1String("exceeded")) || message.contains(QLatin1String("overflow")))
        return scpiForwardingErrorLine(ScpiForwardingOverflow);
    return scpiForwardingErrorLine(ScpiForwardingServerNotReady);
}

ScpiForwardingReply scpiForwardingReplyFor(const ScpiTransactionResult &result)
{
    // The response passes through untouched. The direct reply armed in queueTransaction depends on
    // this, since the worker sends the same bytes without coming through here.
    if (result.status == 0)
        return {result.response, QByteArrayLiteral("success")};
    // Whatever part of the replies came back before the failure is dropped: a client that
    // counts lines would take it for the whole answer.
    ScpiForwardingReply reply{scpiForwardingErrorReply(result), QByteArrayLiteral("upstream_error")};
    // The outcome word is read back from the chosen error line, so a code and a message text that
    // mean the same give the same word. For example status 1, code 0 and "Read Timeout" select the
    // time-out line and therefore "timeout"; a line that is neither time-out nor overflow keeps
    // "upstream_error".
    if (reply.reply == scpiForwardingErrorLine(ScpiForwardingTimeout))
        reply.outcome = QByteArrayLiteral("timeout");
    else if (reply.reply == scpiForwardingErrorLine(ScpiForwardingOverflow))
        reply.outcome = QByteArrayLiteral("overflow");
    return reply;
}

// Wires server, configurator and this object together. The connection types matter: requests are
// handled inside the server's emit, direct replies run on the emitting thread, and results are
// queued back to this object's thread. Server and configurator may each be null, and the
// connections that need the absent one are left out.
ScpiForwardingController::ScpiForwardingController(ScpiForwardingServer *server,
                                                   VnaAsyncConfigurator *configurator,
                                                   const ScpiForwardingConfig &config, QObject *parent,
                                                   ScpiClientUiCoordinator *coordinator)
    : QObject(parent), m_server(server), m_configurator(configurator), m_coordinator(coordinator),
      m_coordinatorContext(dynamic_cast<QObject *>(coordinator)), m_config(config)
{
    // Registered with the meta-type system so that these arguments can also travel through queued
    // connections to receivers on other threads.
    qRegisterMetaType<ScpiForwardingStatistics>("ScpiForwardingStatistics");
    qRegisterMetaType<ScpiForwardingLogEntry>("ScpiForwardingLogEntry");
    if (server) {
        connect(server, &ScpiForwardingServer::requestReady, this, &ScpiForwardingController::handleRequest,
                Qt::DirectConnection);
        connect(server, &ScpiForwardingServer::stateChanged, this, &ScpiForwardingController::stateChanged);
        connect(server, &ScpiForwardingServer::activePeerChanged, this,
                &ScpiForwardingController::activePeerChanged);
    }
    // Without a configurator, requests are still received and checked, and those meant for the
    // device end in the not-ready refusal of handleRequest.
    if (!configurator)
        return;
    if (server) {
        // The signal connected next reports only later changes, so the present state has to be
        // handed over once by hand.
        server->setUpstreamReady(configurator->isConnected());
        connect(configurator, &VnaAsyncConfigurator::connectionStateChanged, server,
                &ScpiForwardingServer::setUpstreamReady, Qt::QueuedConnection);
    }
    // A queued connection has to copy its arguments, which needs the type registered; this
    // therefore comes before externalScpiFinished is connected below.
    qRegisterMetaType<ScpiTransactionResult>("ScpiTransactionResult");
    if (server) {
        connect(
            server, &ScpiForwardingServer::inputArriving, this,
            [configurator] { configurator->announceExternalRequest(); }, Qt::DirectConnection);
        connect(
            server, &ScpiForwardingServer::inputHandled, this,
            [configurator] { configurator->endExternalRequestAnnouncement(); }, Qt::DirectConnection);
        // On the worker's thread, before the result is queued for this one: the client has its
        // reply without waiting for this thread to wake up. Only a request armed below goes.
        std::shared_ptr<ScpiDirectReply> direct = server->directReply();
        // The lambda holds its own share of the direct-reply object and reads no member of this
        // controller, because it runs on the emitting thread. Keep it that way: m_pending,
        // m_server and the statistics belong to this object's thread.
        connect(
            configurator, &VnaAsyncConfigurator::externalReplyReady, this,
            [direct](qulonglong sessionId, qulonglong requestId, const QByteArray &reply) {
                direct->send(sessionId, requestId, reply);
            },
            Qt::DirectConnection);
    }
    // Queued delivery also guarantees that handleResult cannot run while queueTransaction is still
    // inside its submit call, so m_pending is filled in before the matching result is looked at.
    connect(configurator, &VnaAsyncConfigurator::externalScpiFinished, this,
            &ScpiForwardingController::handleResult, Qt::QueuedConnection);
}

// Callers must check that there is a coordinator, since ask gets the pointer as it is. They must
// also cope with both timings: then may have run before this returns, or may run later from the
// event loop.
void ScpiForwardingController::askCoordinator(const std::function<bool(ScpiClientUiCoordinator *)> &ask,
                                              const std::function<void(bool)> &then)
{
    ScpiClientUiCoordinator *coordinator = m_coordinator;
    if (!m_coordinatorContext || m_coordinatorContext->thread() == thread()) {
        then(ask(coordinator));
        return;
    }
    // The answer comes back as a queued call: this thread goes on serving while the
    // coordinator's is busy, and never waits on it. The session hands out no other line meanwhile.
    QPointer<ScpiForwardingController> self(this);
    // Both functions are captured by value, as the caller's references end with this call. ask
    // runs on the coordinator's thread and so must not touch members of the controller; then is
    // posted back here and may.
    QMetaObject::invokeMethod(
        m_coordinatorContext,
        [self, coordinator, ask, then] {
            const bool answer = ask(coordinator);
            if (self)
                QMetaObject::invokeMethod(
                    self, [then, answer] { then(answer); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// The one-way counterpart of askCoordinator: nothing is reported back, and a missing coordinator
// is simply skipped. Calls posted to the same coordinator keep their order, so a finish or cancel
// cannot overtake the begin asked before it.
void ScpiForwardingController::tellCoordinator(const std::function<void(ScpiClientUiCoordinator *)> &tell)
{
    ScpiClientUiCoordinator *coordinator = m_coordinator;
    if (!coordinator)
        return;
    if (!m_coordinatorContext || m_coordinatorContext->thread() == thread())
        tell(coordinator);
    else
        QMetaObject::invokeMethod(
            m_coordinatorContext, [coordinator, tell] { tell(coordinator); }, Qt::QueuedConnection);
}

ScpiForwardingState ScpiForwardingController::state() const
{
    // The server is held by a QPointer, so once it is destroyed this reports Stopped instead of
    // following a dangling pointer.
    return m_server ? m_server->state() : ScpiForwardingState::Stopped;
}

QString ScpiForwardingController::activePeer() const
{
    return m_server ? m_server->activePeer() : QString();
}

void ScpiForwardingController::emitLogEntry(const QByteArray &direction, quint64 sequence,
                                            qint64 requestBytes, qint64 responseBytes, qint64 queueMs,
                                            qint64 durationMs, const QByteArray &outcome,
                                            const QByteArray &payload)
{
    // Uses the peer of this moment, which is right only while the session is still there.
    // handleResult logs after delivering, so it calls the other overload with a peer it saved
    // earlier.
    emitLogEntry(direction, sequence, requestBytes, responseBytes, queueMs, durationMs, outcome, payload,
                 activePeer());
}

void ScpiForwardingController::emitLogEntry(const QByteArray &direction, quint64 sequence,
                                            qint64 requestBytes, qint64 responseBytes, qint64 queueMs,
                                            qint64 durationMs, const QByteArray &outcome,
                                            const QByteArray &payload, const QString &peer)
{
    // The dialog's entry exists only for a dialog that listens: headless, or before the dialog is
    // there, a long reply is neither scanned nor hashed unless the client log wants its payload.
    static const QMetaMethod entrySignal = QMetaMethod::fromSignal(&ScpiForwardingController::logEntryReady);
    const bool entryWanted = isSignalConnected(entrySignal);
    const bool lineWanted = trafficLineWanted();
    // Described once for both uses. If a dialog listens but LogPayload is off, the text is built
    // for the entry and still kept out of the client log by the condition in the call below.
    const QString described = entryWanted || (lineWanted && m_config.LogPayload)
                                  ? describeForwardingPayload(payload, true)
                                  : QString();
    if (lineWanted)
        writeTrafficLine(forwardingLogMessage(direction, sequence, requestBytes, responseBytes, queueMs,
                                              durationMs, outcome, peer,
                                              m_config.LogPayload ? described : QString()));
    if (!entryWanted)
        return;
    ScpiForwardingLogEntry entry;
    entry.timestamp = LocalClock::currentDateTime(); // no zone look-up per request
    entry.sequence = sequence;
    entry.direction = QString::fromLatin1(direction);
    entry.requestBytes = requestBytes;
    entry.responseBytes = responseBytes;
    entry.queueMs = queueMs;
    entry.durationMs = durationMs;
    entry.result = QString::fromLatin1(outcome);
    entry.detail = described;
    emit logEntryReady(entry);
}

// Finishes a request that never became a device or client transaction, which is why its log
// records carry sequence 0. The request must not also be in m_pending, or it would be counted and
// answered twice.
void ScpiForwardingController::completeRequest(const RequestIdentity &request, const QByteArray &reply,
                                               bool failed, const QByteArray &outcome, bool closeAfter)
{
    if (failed)
        ++m_statistics.failed;
    else
        ++m_statistics.succeeded;
    const qint64 size = request.request.size();
    // Both records are written before the reply is delivered, because emitLogEntry reads the
    // active peer and delivery may end the session. A 20-byte request refused with a 30-byte line
    // gives Receive 20/0 and Send 20/30.
    emitLogEntry("Receive", 0, size, 0, 0, 0, outcome, request.request);
    emitLogEntry("Send", 0, size, reply.size(), 0, 0, outcome, reply);
    if (m_server)
        m_server->deliverResponse(request.sessionId, request.requestId, reply, closeAfter);
    emit statisticsChanged(m_statistics);
}

// A refusal counts as a failed request in the statistics, although nothing was sent to the device.
void ScpiForwardingController::refuse(const RequestIdentity &request, int code, const QByteArray &outcome,
                                      bool closeAfter)
{
    completeRequest(request, scpiForwardingErrorLine(code), true, outcome, closeAfter);
}

// Saving or loading the project archive is answered by the program, not the device;
// returns whether the line was such a request (answered or refused).
bool ScpiForwardingController::answerProjectArchiveRequest(const RequestIdentity &request,
                                                           const ParsedScpiRequest &parsed)
{
    // Each command is judged alone against a fresh default state; this loop only wants to know its
    // action and path. Commands that fail the evaluation are passed over, so a line without an
    // archive command returns false and goes on through the usual checks.
    const ClientScpiState defaults;
    for (const ParsedScpiCommand &command : parsed.commands) {
        const ClientScpiOutcome outcome = evaluateClientOwnedCommand(command, defaults);
        if (!outcome.ok ||
            (outcome.action != ClientScpiAction::SaveSetup && outcome.action != ClientScpiAction::LoadSetup))
            continue;
        // An archive command has to be alone on its line. Two archive commands joined together are
        // refused in the same way as one joined with something else.
        if (parsed.commands.size() > 1) {
            refuse(request, ScpiForwardingMixedRoute, "mixed_route");
            return true;
        }
        if (!m_coordinator) {
            refuse(request, ScpiForwardingUnsupportedCommand, "unsupported");
            return true;
        }
        const bool load = outcome.action == ClientScpiAction::LoadSetup;
        const QString path = outcome.path;
        // Path and request are captured by value because the answer may arrive after this method
        // has returned. A successful load replies "TRUE\n", a successful save replies with
        // nothing, and false from the coordinator becomes an execution error in either case.
        askCoordinator(
            [load, path](ScpiClientUiCoordinator *coordinator) {
                return load ? coordinator->openProjectArchive(path) : coordinator->exportProjectArchive(path);
            },
            [this, request, load](bool done) {
                if (!done)
                    refuse(request, ScpiForwardingExecutionError, "execution_error");
                else
                    completeRequest(request, load ? QByteArrayLiteral("TRUE\n") : QByteArray(), false,
                                    "success");
            });
        // True means the line has been taken over, not that it has been answered: the
        // coordinator's reply may still be on its way, so the caller must not go on with the line.
        return true;
    }
    return false;
}

// The checks run in a deliberate order, from what the line alone tells to what the device's state
// tells, and the first that fails answers and returns. A request leaves here by exactly one route:
// refused, handed to the coordinator, or passed to queueTransaction.
void ScpiForwardingController::handleRequest(qulonglong sessionId, qulonglong requestId,
                                             const QByteArray &line)
{
    // Keeps its own copy of the ids and the line, since answers that wait for the coordinator
    // still need them for the log and the delivery.
    const RequestIdentity request{sessionId, requestId, line};
    // The one parsing rule for everything below: what is checked is what the server runs.
    const ParsedScpiRequest parsed = parseScpiRequest(line);
    // Lines that do not parse are the only ones refused with closeAfter set; the later refusals
    // leave it false.
    if (!parsed.ok) {
        if (parsed.binaryBlock)
            refuse(request, ScpiForwardingUnsupportedRequest, "unsupported", true);
        else
            refuse(request, ScpiForwardingProtocolError, "protocol_error", true);
        return;
    }
    if (parsed.exclusiveOperation) {
        refuse(request, ScpiForwardingUnsupportedCommand, "unsupported");
        return;
    }
    if (parsed.route == ScpiRoute::Mixed) {
        refuse(request, ScpiForwardingMixedRoute, "mixed_route");
        return;
    }
    // A device setup names a file on the server's machine: a bare name, in the setups folder.
    // The folder is looked up (which probes the disk) only for a line that is a setup.
    DeviceSetupRequest setup = checkDeviceSetupRequest(parsed, QString());
    // The first call, with an empty folder, serves only to recognise a setup. Its verdict on the
    // path is replaced here, so ok, path and line may be relied on only after this second check.
    if (setup.isSetup)
        setup = checkDeviceSetupRequest(parsed, clientSetupDirectory());
    if (setup.isSetup && !setup.ok) {
        qWarning().noquote() << "[SCPI_FORWARD] setup_path_rejected" << setup.message;
        refuse(request,
               setup.errorKind == ClientScpiError::InvalidParameter ? ScpiForwardingInvalidParameter
                                                                    : ScpiForwardingUnsupportedCommand,
               "setup_path_rejected");
        return;
    }
    // Comes before the readiness check, so project archives can be saved and loaded while no
    // device is connected.
    if (parsed.route == ScpiRoute::ClientOwned && answerProjectArchiveRequest(request, parsed))
        return;
    if (!m_configurator || !m_server || !m_server->isUpstreamReady()) {
        refuse(request, ScpiForwardingServerNotReady, "not_ready");
        return;
    }
    if (m_configurator->isDeviceOperationActive()) {
        refuse(request, ScpiForwardingBusy, "calibration_busy");
        return;
    }
    if (parsed.changesState && m_configurator->isCalibrationBusy()) {
        refuse(request, ScpiForwardingBusy, "device_operation_busy");
        return;
    }
    bool preset = false;
    for (const ParsedScpiCommand &command : parsed.commands)
        preset = preset || command.header == "*RST";
    if (preset) {
        // A trial run on a throwaway state: only ok and the error kind are used. It lets a bad
        // command beside *RST refuse the whole line before the coordinator has been told to begin
        // a preset.
        ClientScpiState state;
        state.averageCount = 1;
        const ClientScpiOutcome outcome = evaluateClientOwnedCommands(parsed.commands, state);
        if (!outcome.ok) {
            refuse(request,
                   outcome.errorKind == ClientScpiError::InvalidParameter ? ScpiForwardingInvalidParameter
                                                                          : ScpiForwardingUnsupportedCommand,
                   "preset_rejected");
            return;
        }
        if (m_coordinator) {
            // Nothing is queued until the coordinator agrees. Once it has, queueTransaction gets
            // presetStarted set and takes over the duty of ending that preset.
            askCoordinator(
                [](ScpiClientUiCoordinator *coordinator) { return coordinator->beginClientPreset(); },
                [this, request, parsed, setup](bool started) {
                    if (started)
                        queueTransaction(request, parsed, setup, true);
                    else
                        refuse(request, ScpiForwardingBusy, "preset_busy");
                });
            return;
        }
    }
    // Also reached by a preset when there is no coordinator; the flag stays false, so nobody is
    // told about its end.
    queueTransaction(request, parsed, setup, false);
}

void ScpiForwardingController::queueTransaction(const RequestIdentity &request,
                                                const ParsedScpiRequest &parsed,
                                                const DeviceSetupRequest &setup, bool presetStarted)
{
    const qulonglong sessionId = request.sessionId;
    const qulonglong requestId = request.requestId;
    const QByteArray &line = request.request;
    // Tested again because the coordinator's answer may come much later than handleRequest's own
    // check, and either object may have been destroyed meanwhile. A preset already begun is
    // cancelled first, as no result will come to finish it.
    if (!m_configurator || !m_server) {
        if (presetStarted)
            tellCoordinator([](ScpiClientUiCoordinator *coordinator) { coordinator->cancelClientPreset(); });
        refuse(request, ScpiForwardingServerNotReady, "not_ready");
        return;
    }
    quint64 sequence = 0;
    if (parsed.route == ScpiRoute::ClientOwned) {
        // Commands owned by the client go over already parsed, without a time-out or an armed
        // direct reply; their answer comes back through handleResult.
        sequence = m_configurator->submitClientScpiTransaction(sessionId, requestId, parsed.commands);
    } else {
        // Saving needs its folder to exist. mkpath creates missing parents and leaves an existing
        // folder alone; a load does not create one.
        if (setup.isSetup && !setup.load)
            QDir().mkpath(QFileInfo(setup.path).absolutePath());
        // A device reply that succeeds is the client's as it stands (handleResult changes
        // nothing of it), so the worker may send it itself.
        m_server->armDirectReply(sessionId, requestId);
        // For a setup the line built by the check is sent instead of the client's, and the parse
        // result is withheld because it describes the original text. Otherwise the pointer refers
        // to the caller's object, so it is good only during this call.
        sequence = m_configurator->submitDeviceScpiTransaction(
            sessionId, requestId, setup.isSetup ? setup.line : line, parsed.queryCount,
            m_config.TransactionTimeoutMs, parsed.changesState,
            parsed.route == ScpiRoute::ValidatedDevice ? parsed.commands : QList<ParsedScpiCommand>(),
            setup.isSetup ? nullptr : &parsed);
    }
    // Sequence 0 means nothing was queued, so no result will arrive: the preset is cancelled and
    // the client answered here. This is also why 0 can stand for "nothing pending" in m_pending.
    if (sequence == 0) {
        if (presetStarted)
            tellCoordinator([](ScpiClientUiCoordinator *coordinator) { coordinator->cancelClientPreset(); });
        refuse(request, ScpiForwardingServerNotReady, "not_ready");
        return;
    }
    // There is room for one transaction only, and a new one overwrites the last. The size is that
    // of the line the client sent, even where a setup line took its place.
    m_pending = {sessionId, requestId, sequence, qint64(line.size())};
    m_presetStarted = presetStarted;
    m_statistics.lastSequence = sequence;
    emitLogEntry("Receive", sequence, line.size(), 0, 0, 0, "queued", line);
    emit statisticsChanged(m_statistics);
}

void ScpiForwardingController::handleResult(qulonglong sessionId, qulonglong requestId,
                                            const ScpiTransactionResult &result)
{
    // Session, request and sequence must all match. With sequence 7 pending, a result for 6 is
    // stale; after a result has been handled the record is all zeros, and the last test keeps a
    // result with sequence 0 from matching it.
    if (sessionId != m_pending.sessionId || requestId != m_pending.requestId ||
        result.sequence != m_pending.sequence || m_pending.sequence == 0) {
        qInfo().noquote() << "[SCPI_FORWARD] stale_session_result session=" << sessionId
                          << "request=" << requestId << "sequence=" << result.sequence;
        // Only the server hears of a stale result, under the result's own ids. Statistics,
        // m_pending and the preset flag stay as they are, so the request still under way can meet
        // its own result.
        if (m_server)
            m_server->deliverResponse(sessionId, requestId, QByteArray(), false);
        return;
    }
    // Done before the reply is delivered, so that a request arriving right behind it meets the
    // not-ready refusal instead of being queued on a lost session.
    if (result.sessionLost && m_server)
        m_server->setUpstreamReady(false);
    const bool failed = result.status != 0;
    const ScpiForwardingReply reply = scpiForwardingReplyFor(result);
    if (failed) {
        // A time-out raises both counters: timedOut is a part of failed, not an addition to it.
        ++m_statistics.failed;
        if (reply.outcome == "timeout")
            ++m_statistics.timedOut;
        if (!result.errorMessage.isEmpty())
            qWarning().noquote() << "[SCPI_FORWARD] transaction_failed sequence=" << result.sequence
                                 << "error=" << result.errorMessage;
    } else {
        ++m_statistics.succeeded;
    }
    // The needed values are copied and the record cleared before delivery. requestReady is
    // connected directly, so if delivering releases the next line, handleRequest runs inside that
    // call and fills m_pending; clearing it afterwards would make the new request's result look
    // stale.
    const qint64 requestBytes = m_pending.requestBytes;
    const bool presetStarted = m_presetStarted;
    m_pending = Pending();
    m_presetStarted = false;
    // Ends the preset begun in handleRequest, and tells the coordinator of failure too, so that it
    // is not left waiting for one that did not succeed.
    if (presetStarted)
        tellCoordinator(
            [failed](ScpiClientUiCoordinator *coordinator) { coordinator->finishClientPreset(!failed); });
    // The client is waiting: its reply goes out first, and the record (formatting, the payload
    // scan of a long reply, the dialog's entry) follows. It names the peer the reply was for,
    // even if delivering it ended the session.
    const QString peer = activePeer();
    if (m_server)
        m_server->deliverResponse(sessionId, requestId, reply.reply, false);
    emitLogEntry("Send", result.sequence, requestBytes, reply.reply.size(), result.queueMs, result.durationMs,
                 reply.outcome, reply.reply, peer);
    emit statisticsChanged(m_statistics);
}
