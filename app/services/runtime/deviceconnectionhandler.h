#ifndef LUMETRA_RUNTIME_DEVICECONNECTIONHANDLER_H
#define LUMETRA_RUNTIME_DEVICECONNECTIONHANDLER_H

#include "device/vnaasyncconfigurator.h"
#include "runtime/framepresentationsink.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>

class QTimer;
class VnaPropertyManager;

// What the factory-calibration recovery after a connection gets and gives back.
struct FactoryCalibrationRecoveryRequest
{
    vna_device *device = nullptr;
    QString model;
    QString serial;
    QString defaultCalibrationPath;
    QString sessionDirectory;
    QString exchangeDirectory; // the instance's factory calibration folder
    bool mayInstall = false;
    std::function<bool()> sameDevice; // false once the instrument or the connection changed
    std::function<void()> pause;      // before flash access
    std::function<void()> resume;     // after flash access
};

struct FactoryCalibrationRecoveryResult
{
    int status = 3; // 0 current, 1 recovered, 2 local default only, 3 nothing available, 4 failed
    bool install = false;
    QString path;
    QString message;
};

// Runs on the device worker thread, inside the recovery job, with the open session; or, when
// the check below allows it, on a thread of its own with no session and hooks that go through
// the worker.
using FactoryCalibrationRecovery =
    std::function<FactoryCalibrationRecoveryResult(const FactoryCalibrationRecoveryRequest &)>;
// Whether the recovery may run beside the sweep: it needs no session, and whatever it finds
// cannot change what is measured. Asked on the worker thread.
using FactoryCalibrationBesideCheck = std::function<bool(const FactoryCalibrationRecoveryRequest &)>;

// Follows the device worker's connection, applied configuration and acquisition state on the
// GUI thread: recovers the calibration state after each connection before announcing it, and
// paces the worker's streaming frames into the plots.
class DeviceConnectionHandler : public QObject
{
    Q_OBJECT

public:
    enum class StreamingPresentationMode : int {
        Progressive = 0,
        CompleteSweepDriven = 1,
        CoalescedLatest = 2
    };
    enum class ProgressivePresentationState : int { Idle = 0, Armed = 1, Shown = 2 };
    enum class FrameClass : int { Discard = 0, Progressive = 1, Complete = 2 };

    static constexpr qint64 StarvationRescueMs = 700;
    static constexpr int CompletionHoldMs = 300;
    static constexpr qint64 StatisticsIntervalMs = 60000;

    DeviceConnectionHandler(VnaAsyncConfigurator *configurator, IFramePresentationSink *plots,
                            VnaPropertyManager *propertyManager, IPendingArchiveItems *projectArchive,
                            QObject *mainWindow, QObject *parent = nullptr);
    ~DeviceConnectionHandler() override;

    // The factory-calibration step of the recovery (job service or SCPI storage backend, then the
    // recovery itself); without one the step only logs and reports nothing available.
    // With a beside check that allows it, polling starts as soon as the calibration state is
    // back, and the recovery runs beside the first sweeps; the connection is announced after it.
    void
    setFactoryCalibrationRecovery(FactoryCalibrationRecovery recovery,
                                  FactoryCalibrationBesideCheck beside = FactoryCalibrationBesideCheck());
    // Steady clock in ns for pacing and statistics; null restores the system clock.
    void setSteadyClock(std::function<qint64()> clock);

    // Read-outs for diagnostics and tests.
    StreamingPresentationMode presentationMode() const { return m_presentationMode; }
    StreamingPresentationMode reportedMode() const;
    ProgressivePresentationState presentationState() const { return m_presentationState; }
    bool isStarvationRescueActive() const { return m_starvationRescueActive; }
    bool isSlowSweepProgressive() const { return m_slowSweepProgressive; }
    bool isConnected() const { return m_connected; }
    int drainIntervalMs() const { return m_drainIntervalMs; }
    struct Statistics
    {
        quint64 consumed = 0;
        quint64 completeFrames = 0;
        quint64 progressiveFrames = 0;
        quint64 discardedFrames = 0;
        quint64 rejectedFrames = 0;
        quint64 generationDrops = 0;
        quint64 sequenceDrops = 0;
        quint64 presentationSuperseded = 0;
    };
    Statistics statistics() const { return m_stats; }
    static QString modeName(StreamingPresentationMode mode);

public slots:
    void handleConnectionStateChanged(bool connected);
    void handleStreamingFrameAvailable();
    void drainStreamingFrame();
    void handleAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &config);
    // The plot context manager's authoritativeTraceFramesRequiredChanged.
    void handleAuthoritativeFramesRequiredChanged(bool required);

signals:
    void deviceConnected();
    void deviceDisconnected();
    void recoveryFailed(const QString &message);
    void statusUpdated(const VnaAsyncConfigurator::DeviceState &state);
    void configurationApplied(const VnaAsyncConfigurator::AppliedConfig &config);
    void singleSweepDisplayCompleted(quint64 sweepNumber);
    void streamingFrameConsumed(const VnaAsyncConfigurator::StreamingFrame &frame);

protected:
    struct RecoveryRequest
    {
        QString activeCalibrationFile;
        VnaAsyncConfigurator::CalibrationReconnectState reconnect;
        QString serial;
        QString model;
        bool operationActive = false;
        quint64 generation = 0;
    };
    struct RecoveryOutcome
    {
        bool ok = true;
        QString errorText;
        QString factoryMessage;
        bool operationActive = false;
        quint64 generation = 0;
        bool pollingStarted = false; // started before the factory calibration recovery
    };

    // Completion of the recovery job, on the handler's thread.
    void finishRecovery(const RecoveryOutcome &outcome);

private:
    qint64 nowNs() const;
    bool isCurrentGeneration(quint64 generation) const;

    // Connection and recovery.
    // Worker thread; does nothing when the connection moved on before the job ran.
    static void runRecoveryJob(QPointer<DeviceConnectionHandler> self, VnaAsyncConfigurator *cfg,
                               const FactoryCalibrationRecovery &factoryRecovery,
                               const FactoryCalibrationBesideCheck &beside, const RecoveryRequest &request,
                               vna_device *device);
    static RecoveryOutcome recoverCalibration(VnaAsyncConfigurator *cfg, const RecoveryRequest &request,
                                              vna_device *device, bool *defaultKitLoaded);
    static FactoryCalibrationRecoveryRequest factoryRequest(VnaAsyncConfigurator *cfg,
                                                            const RecoveryRequest &request,
                                                            vna_device *device, bool mayInstall,
                                                            bool viaWorker);
    static void takeFactoryResult(VnaAsyncConfigurator *cfg, const FactoryCalibrationRecoveryResult &result,
                                  bool mayInstall, vna_device *device, RecoveryOutcome *outcome);
    static void postCompletion(QPointer<DeviceConnectionHandler> self, const RecoveryOutcome &outcome);
    void startPollingSoon(quint64 generation);
    void onSweepMetrics(double speed, double time);
    void onAcquisitionStateChanged(bool running);
    void onDevicePreseted();

    // Applied configuration.
    struct AppliedRun;
    bool beginAppliedConfig(const VnaAsyncConfigurator::AppliedConfig &config);
    AppliedRun readAppliedProfile(const VnaAsyncConfigurator::AppliedConfig &config);
    void clearAppliedFrames();
    void updateSlowSweepProgressive(const VnaAsyncConfigurator::FreqSweepProfile &freq);
    void applyFrequencyProfile(AppliedRun &run);
    void applyPowerProfile(AppliedRun &run);
    void finishAppliedConfig(const VnaAsyncConfigurator::AppliedConfig &config, bool changed);

    // Presentation.
    bool progressiveDisplayPossible() const;
    bool authoritativeStream() const;
    void updateProgressiveRendering();
    void resetPresentationState();
    void resetIntake(bool keepConnectionIdentity);
    void resetPacing();
    void restartStatistics(quint64 configGeneration, double ifbwHz);
    void restartDrainTimer();
    void setDrainInterval(int ms);
    void trackSweepSpacing(const VnaAsyncConfigurator::StreamingFrame &frame);
    void runController(qint64 queueDelayMs);
    FrameClass classify(const VnaAsyncConfigurator::StreamingFrame &frame) const;
    FrameClass applyStarvationRescue(const VnaAsyncConfigurator::StreamingFrame &frame, FrameClass kind,
                                     qint64 now);
    struct FrameRun;
    void presentFrame(const VnaAsyncConfigurator::StreamingFrame &frame, qint64 now);
    void noteFrameStatus(FrameRun &run);
    void classifyPresented(FrameRun &run);
    static void readFrameProfile(FrameRun &run);
    void trackPresentedIdentity(FrameRun &run);
    void handOverTraces(const FrameRun &run);
    QVector<TraceFrame> traceRecords(const FrameRun &run) const;
    static bool placeProgressiveTrace(const FrameRun &run, const TraceFrame &record, QVector<double> &x,
                                      QVector<double> &re, QVector<double> &im);
    void updateProgressState(const FrameRun &run);
    void finishPresentedFrame(const FrameRun &run);
    void recordStatistics(const VnaAsyncConfigurator::StreamingFrame &frame, qint64 queueDelayMs,
                          qint64 handleMs, qint64 now);
    void onCompletionHoldTimeout();

    QPointer<VnaAsyncConfigurator> m_configurator;
    IFramePresentationSink *m_plots;
    QPointer<VnaPropertyManager> m_properties;
    IPendingArchiveItems *m_archive;
    FactoryCalibrationRecovery m_factoryRecovery;
    FactoryCalibrationBesideCheck m_factoryBeside;
    std::function<qint64()> m_clock;

    bool m_connected = false;
    bool m_acquisitionRunning = false;
    VnaAsyncConfigurator::FreqSweepProfile m_appliedFreq;
    bool m_appliedFreqValid = false;
    VnaAsyncConfigurator::PowerSweepProfile m_appliedPower;
    bool m_appliedPowerValid = false;
    VnaAsyncConfigurator::FreqSweepProfile m_previousFreq;
    bool m_previousFreqValid = false;
    VnaAsyncConfigurator::PowerSweepProfile m_previousPower;
    bool m_previousPowerValid = false;
    double m_lastIfbw = 0.0;
    bool m_lastIfbwValid = false;
    VnaAsyncConfigurator::Mode m_lastMode = VnaAsyncConfigurator::Mode::None;
    bool m_lastModeValid = false;
    bool m_slowSweepProgressive = false;
    int m_cwExpectedPoints = 0;
    bool m_cwPointCountAnnounced = false;
    double m_cwLastSpacing = 0.0;

    // Drain and intake.
    QTimer *m_completionHoldTimer = nullptr;
    QTimer *m_drainTimer = nullptr;
    int m_drainIntervalMs = 1;
    qint64 m_lastDrainAtNs = 0;
    bool m_drainedOnce = false;
    quint64 m_lastConnectionGeneration = 0;
    quint64 m_lastDataGeneration = 0;
    quint64 m_lastSequence = 0;

    // Pacing.
    std::array<double, 9> m_spacingRing{};
    int m_spacingPos = 0;
    int m_spacingCount = 0;
    bool m_haveLastSweep = false;
    qint64 m_lastSweepAtNs = 0;
    quint64 m_lastSweepId = 0;
    bool m_lastSweepIdIsSequence = false;
    int m_fastRuns = 0;
    int m_slowRuns = 0;
    std::array<double, 60> m_renderRing{};
    int m_renderPos = 0;
    int m_renderCount = 0;
    StreamingPresentationMode m_presentationMode = StreamingPresentationMode::CompleteSweepDriven;
    bool m_progressiveActive = false;
    int m_healthySamples = 0;
    int m_overloadSamples = 0;
    bool m_backlogPending = false;

    // Progressive presentation.
    ProgressivePresentationState m_presentationState = ProgressivePresentationState::Idle;
    quint64 m_presentedDataGeneration = 0;
    quint64 m_presentedSweepId = 0;
    double m_lastPosition = 0.0;
    bool m_lastPositionValid = false;
    bool m_completeSeenSinceProgressive = false;
    bool m_authoritativeProgressiveSeen = false;
    bool m_starvationRescueActive = false;
    bool m_rescueArmed = false;
    qint64 m_rescueArmedAtNs = 0;
    qint64 m_lastCompleteAtNs = 0;
    bool m_haveComplete = false;
    bool m_frameAcquisitionActive = false;

    // Statistics.
    Statistics m_stats;
    quint64 m_lastProduced = 0;
    quint64 m_lastOverwritten = 0;
    quint64 m_statsConfigGeneration = 0;
    double m_statsIfbwHz = 0.0;
    qint64 m_maxQueueDelayMs = 0;
    qint64 m_maxUiHandleMs = 0;
    qint64 m_maxPreparationUs = 0;
    qint64 m_lastStatsLogNs = 0;
};

#endif
