#ifndef LUMETRA_SCPIFORWARD_SCPIFORWARDINGCONTROLLER_H
#define LUMETRA_SCPIFORWARD_SCPIFORWARDINGCONTROLLER_H

#include "device/scpitransactionrecords.h"
#include "scpiforward/scpiforwardingconfig.h"
#include "scpiforward/scpiforwardinglog.h"
#include "scpiforward/scpiforwardingserver.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class VnaAsyncConfigurator;
struct DeviceSetupRequest;

struct ScpiForwardingStatistics
{
    quint64 lastSequence = 0;
    quint64 succeeded = 0;
    quint64 failed = 0;
    quint64 timedOut = 0;
};

// What the main window offers to outside clients: setup archives and announced presets.
class ScpiClientUiCoordinator
{
public:
    virtual ~ScpiClientUiCoordinator() = default;
    virtual bool beginClientPreset() = 0;
    virtual void finishClientPreset(bool success) = 0;
    virtual void cancelClientPreset() = 0;
    virtual bool exportProjectArchive(const QString &path) = 0;
    virtual bool openProjectArchive(const QString &path) = 0;
};

// The reply a client gets for a finished transaction, and its outcome word. A failed
// transaction always answers with its error line: a partial reply would be taken for a whole one.
struct ScpiForwardingReply
{
    QByteArray reply;
    QByteArray outcome; // "success", "timeout", "overflow", "upstream_error"
};
ScpiForwardingReply scpiForwardingReplyFor(const ScpiTransactionResult &result);
// The error line of a failed result: its code's line, else what its message tells.
QByteArray scpiForwardingErrorReply(const ScpiTransactionResult &result);

// Between the listener and the device worker: refuses, answers or queues each request line.
class ScpiForwardingController : public QObject
{
    Q_OBJECT
public:
    ScpiForwardingController(ScpiForwardingServer *server, VnaAsyncConfigurator *configurator,
                             const ScpiForwardingConfig &config, QObject *parent = nullptr,
                             ScpiClientUiCoordinator *coordinator = nullptr);

    ScpiForwardingState state() const;
    QString activePeer() const;
    // Takes the configuration a change in the forwarding dialog made (time-out, payload log).
    void setConfiguration(const ScpiForwardingConfig &config) { m_config = config; }
    ScpiForwardingConfig configuration() const { return m_config; }
    ScpiForwardingStatistics statistics() const { return m_statistics; }

public slots:
    void handleRequest(qulonglong sessionId, qulonglong requestId, const QByteArray &request);
    void handleResult(qulonglong sessionId, qulonglong requestId, const ScpiTransactionResult &result);

signals:
    void statisticsChanged(const ScpiForwardingStatistics &statistics);
    void stateChanged(ScpiForwardingState state);
    void activePeerChanged(const QString &peer);
    void logEntryReady(const ScpiForwardingLogEntry &entry);

private:
    struct RequestIdentity
    {
        qulonglong sessionId = 0;
        qulonglong requestId = 0;
        QByteArray request;
    };
    void completeRequest(const RequestIdentity &request, const QByteArray &reply, bool failed,
                         const QByteArray &outcome, bool closeAfter = false);
    void refuse(const RequestIdentity &request, int code, const QByteArray &outcome, bool closeAfter = false);
    bool answerProjectArchiveRequest(const RequestIdentity &request, const ParsedScpiRequest &parsed);
    void queueTransaction(const RequestIdentity &request, const ParsedScpiRequest &parsed,
                          const DeviceSetupRequest &setup, bool presetStarted);
    // A coordinator that is a QObject of another thread is asked there; `then` runs here with its
    // answer, at once when it lives on this thread.
    void askCoordinator(const std::function<bool(ScpiClientUiCoordinator *)> &ask,
                        const std::function<void(bool)> &then);
    void tellCoordinator(const std::function<void(ScpiClientUiCoordinator *)> &tell);
    void emitLogEntry(const QByteArray &direction, quint64 sequence, qint64 requestBytes,
                      qint64 responseBytes, qint64 queueMs, qint64 durationMs, const QByteArray &outcome,
                      const QByteArray &payload);
    void emitLogEntry(const QByteArray &direction, quint64 sequence, qint64 requestBytes,
                      qint64 responseBytes, qint64 queueMs, qint64 durationMs, const QByteArray &outcome,
                      const QByteArray &payload, const QString &peer);

    QPointer<ScpiForwardingServer> m_server;
    QPointer<VnaAsyncConfigurator> m_configurator;
    ScpiClientUiCoordinator *m_coordinator;
    QPointer<QObject> m_coordinatorContext; // the coordinator as a QObject, when it is one
    ScpiForwardingConfig m_config;
    ScpiForwardingStatistics m_statistics;
    struct Pending
    {
        quint64 sessionId = 0;
        quint64 requestId = 0;
        quint64 sequence = 0;
        qint64 requestBytes = 0;
    } m_pending;
    bool m_presetStarted = false;
};

Q_DECLARE_METATYPE(ScpiForwardingStatistics)

#endif
