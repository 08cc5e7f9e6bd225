#ifndef LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSESSION_H
#define LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSESSION_H

#include "device/vnaasyncconfigurator.h"
#include "factorycal/factorycalibrationsegments.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <functional>

class QTimer;

// The factory calibration page's session without its widgets: it owns the instrument's
// calibration while the page is open (the user's calibration put aside in a rollback file, the
// preview sweep, the SOLT_12 plan with Isolation), measures each standard in three segments,
// and finishes ("Done") and stores ("Write") the factory calibration. Everything runs on the GUI
// thread; the instrument is reached through jobs of the device worker. The page shows what this
// reports through its signals.
class FactoryCalibrationSession : public QObject
{
    Q_OBJECT
public:
    enum class SessionPhase : quint8 { Idle = 0, Measuring = 1, AllMeasured = 2, Applied = 3, Failed = 4 };
    Q_ENUM(SessionPhase)

    struct SessionStatus
    {
        SessionPhase phase = SessionPhase::Idle;
        qint32 stepCount = 8;
        qint32 measuredCount = 0;
        bool isolationMeasured = false;
        bool writing = false;
        QString message;
    };

    // One plan step; the display fields are what its button shows.
    struct StepEntry
    {
        QString title;
        quint32 planIndex = 0xFFFFFFFFu;
        bool isolation = false;
        bool measured = false;
        qint32 kind = 0; // 0 Open, 1 Short, 2 Load, 3 Through
        qint32 port = 0;
        QString key;
        QJsonObject data;
        qint32 segmentCount = 0;
        QString valueText;
        int progress = 0;
        bool progressVisible = false;
    };

    struct DeviceContext
    {
        bool connected = false;
        bool idle = false;
        QString model;
        QString deviceUid;
    };

    struct ControlState
    {
        bool stepsEnabled = false;
        bool finishEnabled = false;
        bool writeEnabled = false;
        bool writing = false;
        bool navigationEnabled = true;
        QString message;
    };

    static SessionStatus idleStatus();
    static ControlState evaluateControlState(const DeviceContext &context, const SessionStatus &status);
    // The fixed sweep of the whole session, with power, dwell and averaging of the user's sweep.
    static VnaAsyncConfigurator::FreqSweepProfile
    buildPreviewSweep(const VnaAsyncConfigurator::AppliedConfig &saved);
    static VnaAsyncConfigurator::FreqSweepProfile
    buildCheckSweep(const VnaAsyncConfigurator::FreqSweepProfile &preview, int segment);
    static VnaAsyncConfigurator::FreqSweepProfile
    buildSegmentSweep(const VnaAsyncConfigurator::FreqSweepProfile &preview, int segment);

    // The check of a Load step's live frames gives up after this long without a usable frame.
    static constexpr int ConnectionCheckTimeoutMs = 30000;

    explicit FactoryCalibrationSession(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);
    // Releases the busy flag; restores nothing (the page's owner ends the session first).
    ~FactoryCalibrationSession() override;

    DeviceContext deviceContext() const;
    ControlState controlState() const { return evaluateControlState(deviceContext(), m_status); }
    const SessionStatus &status() const { return m_status; }
    const QVector<StepEntry> &steps() const { return m_steps; }
    bool isRunning() const { return m_sessionOwnsBusyFlag; }
    int currentStep() const { return m_currentStep; }
    int currentSegment() const { return m_currentSegment; }
    int checkSegment() const { return m_checkSegment; }
    QString rollbackPath() const { return m_rollbackPath; }
    VnaAsyncConfigurator::FreqSweepProfile previewSweep() const { return m_previewSweep; }
    QString finishText() const { return m_finishText; }

    // Starts a session when the page is visible with a connected instrument, ends it when the
    // connection or the UID is gone.
    void synchronizeSession(bool pageVisible);
    bool startSession();
    // Runs between a start's connection check and its first job, so a test can hold it there.
    void setStartCheckedHookForTest(std::function<void()> hook) { m_startCheckedHook = std::move(hook); }
    void endSession();
    void failSession(const QString &text);
    bool failSessionStart(const QString &text);
    // The page was left: the session ends; a failed one goes back to idle.
    void leavePage();

    void startStep(int index);
    void observeStreamingFrame(const VnaAsyncConfigurator::StreamingFrame &frame);
    void finishCalibration();
    void writeFileToDevice(const QString &path);

signals:
    // The control state may have changed: the page runs its updateControls.
    void controlsChanged();
    // The step list was rebuilt or cleared.
    void stepsReset();
    void stepChanged(int index);
    // The status label shows this text (empty: cleared).
    void statusTextRequested(const QString &text);
    void finishTextChanged(const QString &text);
    // Modal on the page; returns once the operator has closed it.
    void connectionProblem();
    void notificationRequested(const QString &text);
    void navigationEnabledRequested(bool enabled);
    void liveTraceResetForCalibrationRequested();
    void calibrationApplied(const QString &archiveBaseName);
    // The session is about to put the user's sweep aside for its own: whatever shows on the
    // user's sweep (the markers) is taken now.
    void userSweepLeaving();
    // The preview or the user's sweep is about to come back after the session's own sweeps.
    void sweepReturning();

private:
    using Cfg = VnaAsyncConfigurator;

    bool takeCalibrationBusy();
    void recordSessionStart(const DeviceContext &context, quint64 connection);
    bool applyPreviewSweep(VnaAsyncConfigurator *cfg, quint64 generation);
    void clearSteps();
    void leaveStep();
    void releaseCalibrationBusy();
    void resetCheckSweep();
    void recountStatus();
    void setStatus(const SessionStatus &status);
    void setFinishText(const QString &text);
    StepEntry *entry(int index);

    // Measurement (continuations carry what they were queued for; stale ones do nothing).
    void onCalibrationStateChanged(const VnaAsyncConfigurator::CalibrationState &state);
    void onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &applied);
    void startConnectionCheck(int index, int segment);
    void onConnectionCheckTimeout(quint64 generation, quint64 operation, int step, int segment);
    void abortConnectionCheck();
    void onConnectionCheckFailed();
    void startSegment(int index, int segment);
    void onSegmentStarted(quint64 generation, quint64 operation, int step, int segment,
                          const VnaAsyncConfigurator::FactoryCalibrationSegmentStart &result);
    void requestSegmentSnapshot();
    void onSegmentSnapshot(quint64 generation, quint64 operation, quint64 measurementId, int step,
                           int segment, const QJsonObject &document, const QString &text);
    void completeStep();
    void onStepCompleted();
    // Sets the preview sweep again and queues the job that verifies it; a verified preview ends the
    // step (onStepCompleted or onConnectionCheckFailed), one not applied fails the session, and so
    // does a job the worker will not take, with `queueFailure`.
    void restorePreviewSweep(bool completion, const QString &queueFailure);

    bool saveFactoryCalibrationFile(const QString &target, const VnaAsyncConfigurator::AppliedConfig &applied,
                                    QString *error);
    void onDeviceWriteFinished(quint64 generation, const QString &path, quint32 status,
                               const QString &message);

    QPointer<VnaAsyncConfigurator> m_cfg;
    QTimer *m_timer = nullptr;
    SessionStatus m_status;
    QVector<StepEntry> m_steps;
    QString m_finishText;

    // Session.
    bool m_sessionOwnsBusyFlag = false;
    quint64 m_sessionGeneration = 0;
    std::function<void()> m_startCheckedHook;
    QString m_sessionUid;
    VnaAsyncConfigurator::FreqSweepProfile m_previewSweep;
    bool m_previewApplied = false;
    VnaAsyncConfigurator::AppliedConfig m_savedRequested;
    QString m_rollbackPath;
    QString m_previousCalibrationName;
    bool m_rollbackCreated = false;
    bool m_calibrationResetAtStart = false;
    QJsonObject m_dataProbe;

    // Measurement.
    int m_currentStep = -1;
    int m_currentSegment = -1;
    int m_checkSegment = -1;
    quint64 m_checkRevision = 0;
    VnaAsyncConfigurator::FreqSweepProfile m_checkSweep;
    bool m_awaitingMeasurement = false;
    quint64 m_baselineOperationId = 0;
    quint64 m_measurementId = 0;
    quint64 m_operationCounter = 0;
    bool m_planNeedsRestart = false;
};

#endif
