/*
 * Ties the traces of several TraceManager objects to one VnaAsyncConfigurator. An attachment maps
 * trace ids to string keys, and the channels hash holds the configuration, result and request
 * flags kept under a key, so traces with the same key share one state. Handlers for configurator
 * events, trace edits and the poll timer work on the same members without a lock, so they must not
 * run on different threads.
 */
#ifndef LUMETRA_TRACES_TDRCONTROLLER_H
#define LUMETRA_TRACES_TDRCONTROLLER_H

#include "device/vnaasyncconfigurator.h"
#include "traces/tdrrecords.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class TraceManager;

// Keeps the TDR traces of all plots in step with the server's transform: groups them by source
// and mode into channels, reads and writes each channel's configuration, polls for results and
// decides which result a trace may show. GUI thread only.
class TdrController : public QObject
{
    Q_OBJECT

public:
    struct TdrTraceAttachment
    {
        // Held weakly: it turns null when the manager is destroyed, so an entry can outlast its
        // manager and needs a null check before use.
        QPointer<TraceManager> manager;
        // A callback rather than a stored flag, so visibility is read at the moment of the call;
        // whatever it captures must live as long as this entry.
        std::function<bool()> plotVisible;
        QHash<int, QString> traceKeys;
    };

    struct TdrChannelState
    {
        // Kept apart from intent, so recording an edit does not overwrite the configuration held
        // here.
        TdrConfiguration actual;
        TdrConfiguration intent;
        quint32 editedFields = 0;
        // Starts equal to appliedIntentRevision, both 0, so a new channel has no unapplied
        // revision.
        quint64 intentRevision = 0;
        quint64 appliedIntentRevision = 0;
        bool intentPending = false;
        TdrResult result;
        bool configPending = false;
        bool dataPending = false;
        bool discardPendingData = false;
        bool rereadAfterRead = false;
        bool applyInProgress = false;
        bool readFailed = false;
        qint32 readFailures = 0;
        quint64 nextReadTick = 0;
        QString clientStatus;
        QString configurationError;
        QByteArray lastLogRecord;
        quint64 lastLogTick = 0;
    };

    TdrController(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);

    void attachTraceManager(TraceManager *manager, std::function<bool()> plotVisible);
    void invalidateAll(const QString &reason, bool configuration);
    void handleStreamFrame(const VnaAsyncConfigurator::StreamingFrame &frame);

    QString statusTextForResult(const TdrResult &result) const;
    // 0 unknown/same sweep, 1 older, 2 newer, 3 other session.
    int compareStreamIdentity(const TdrResult &result) const;

    // For inspection and tests.
    const TdrChannelState *channel(const QString &key) const;
    // Changes the interval only: a stopped timer stays stopped, and a running one starts its wait
    // again.
    void setPollInterval(int ms) { pollTimer.setInterval(ms); }
    // One poll tick now, as the timer would run it.
    void pollNow() { onPollTimer(); }

private:
    void onConnectionStateChanged(bool connected);
    void onCapabilitiesChanged(const TdrCapabilities &capabilities);
    void onStateInvalidated(const QString &source, const QString &mode, qulonglong generation);
    void onConfigurationFinished(const QString &source, const QString &mode, bool applying, bool success,
                                 const TdrConfiguration &actual, const QString &error, qulonglong generation);
    void onTdrResult(const TdrResult &result);
    void onCalibrationStateChanged(const VnaAsyncConfigurator::CalibrationState &state);
    void onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &config);
    // Also called directly by pollNow(), so it must not rely on sender() or on the timer being
    // active.
    void onPollTimer();
    void onTraceIntentChanged(TraceManager *manager, int traceId, bool explicitIntent, int editedFields);
    void retryTrace(TraceManager *manager, int traceId);

    int countTraceUsers(const QString &key, bool visibleOnly) const;
    QString blockingReason() const;
    void reconcileTraces(bool publish);
    void publishChannel(const QString &key);
    void advanceConfiguration(const QString &key);
    void askToEnableForRestoredTraces(const QString &key);
    // Takes the state as const and returns a new value, so pending flags and revisions have to be
    // updated elsewhere.
    TdrConfiguration makeApplyConfiguration(const TdrChannelState &state) const;
    void invalidateConfiguration(const QString &key, const QString &reason, bool publish);
    void invalidateData(const QString &key, const QString &reason, bool publish);
    void updateLowpassGrid();
    void logEvent(const QString &key, const QString &reason, const TdrResult *result = nullptr);
    TdrTraceAttachment *attachmentOf(TraceManager *manager);
    VnaAsyncConfigurator::FreqSweepProfile appliedProfile() const;

    // The window may delete the worker before its children; a plot's models going after it
    // still reach this controller.
    QPointer<VnaAsyncConfigurator> configurator;
    QTimer pollTimer;
    // Holds entries by value: adding or removing one can invalidate pointers to the others, so
    // don't keep such a pointer across a change.
    std::vector<TdrTraceAttachment> attachments;
    QHash<QString, TdrChannelState> channels;
    TdrCapabilities capabilities;
    qint32 pollCursor = 0;
    // The tick fields of a new channel also start at 0, so they are never ahead of this counter.
    quint64 tick = 0;
    quint64 nextCapabilitiesTick = 0;
    quint64 lastAppliedRevision = 0;
    VnaAsyncConfigurator::AppliedConfig appliedConfig;
    quint64 pendingSweepRevision = 0;
    VnaAsyncConfigurator::FreqSweepProfile requestedSweepProfile;
    bool lowpassUpdating = false;
    QString lowpassMessage;
    QString calibrationFingerprint;
    quint64 streamSession = 0;
    quint64 streamMeasurement = 0;
    quint64 streamProcessing = 0;
};

#endif
