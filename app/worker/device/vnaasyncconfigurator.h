#ifndef LUMETRA_DEVICE_VNAASYNCCONFIGURATOR_H
#define LUMETRA_DEVICE_VNAASYNCCONFIGURATOR_H

#include "device/acquisitionrecords.h"
#include "device/displayframechannel.h"
#include "device/portextensionrecords.h"
#include "device/rfuthermalreply.h"
#include "device/scpitaskqueue.h"
#include "device/scpitransactionrecords.h"
#include "device/vnarecords.h"
#include "halyard/halyard.h"
#include "scpiforward/clientownedcommands.h"
#include "scpiforward/scpirequest.h"
#include "traces/clientaverage.h"
#include "traces/tdrrecords.h"

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

class QThread;
struct DeviceRouteState;
struct ForwardedReconcileResult;

// What one more failed SCPI exchange means for the session.
enum class ScpiFailureVerdict : int { Continue = 1, Warn = 2, Reconnect = 3 };

// The two preference read-backs of the required preference message: "false" then "true".
bool isPreferenceVerificationReply(const QString &reply);
// The error text tells that the session itself is gone, not just one exchange.
bool isConnectionLostError(const QString &text);
// Counts one failure into the pair (count 0..5, warned).
ScpiFailureVerdict recordScpiFailure(int &count, bool &warned, bool connectionLost);

// The device access worker: owns the instrument session on its worker thread and is the only
// caller of halyard. Everyone else queues jobs and listens to queued signals.
class VnaAsyncConfigurator : public VnaRecords
{
    Q_OBJECT

public:
    // A queued job holding a packaged task; an unrun job breaks its future when destroyed.
    template <typename R> class FunctionTask final : public ScpiScheduledTask
    {
    public:
        FunctionTask(std::packaged_task<R(vna_device *)> task, const char *name)
            : m_task(std::move(task)), m_name(name)
        {
            sequence = 0;
            kind = KindSubmitted;
            enqueuedAtNs = 0;
        }

        void run(vna_device *device) override { m_task(device); }
        const char *name() const override { return m_name; }

    private:
        std::packaged_task<R(vna_device *)> m_task;
        const char *m_name;
    };

    // One time-domain request waiting for its answer; shared between the pending list and its job.
    struct TdrPendingRequest
    {
        qint32 kind = 0; // 0 capabilities, 1 read configuration, 2 apply configuration, 3 data
        QString source;
        QString mode;
        quint64 generation = 0;
        std::atomic_bool finished{false};
    };

    // Partial power-sweep frames are only trusted after a complete one of the same session.
    struct AtomicPowerFrameGate
    {
        std::array<quint8, 16> serverIdentity{};
        quint64 deviceSession = 0;
        quint64 configGeneration = 0;
        quint64 processingGeneration = 0;
        quint64 physicalSweepId = 0;
        quint64 sequence = 0;
        quint32 pointCount = 0;
        bool active = false;
        bool resyncPending = false;
    };

    // Waits and back-offs of the worker loop. Tests shorten them; set before start().
    struct WorkerTimings
    {
        int connectRetryInitialMs = 500;
        int connectRetryMaxMs = 10000;
        int healthCheckIntervalMs = 2000;
        int referenceCheckIntervalMs = 2000;
        // A wait that overran its plan by this much means the machine slept.
        qint64 wakeDelayReconnectMs = 30000;
        // How long the loop looks for an announced request before it sleeps again: far longer
        // than the forwarding thread takes from the bytes to the job, far shorter than anything
        // the loop has due.
        qint64 announcedRequestLookUs = 200;
    };

    // Job names with a meaning to the queue; every other job is unnamed.
    static constexpr const char *ApplyProfileJobName = "apply_profile";
    static constexpr const char *RefreshCalibrationStateJobName = "refresh_calibration_state";

    // Sent once per connection; the read-backs at its end prove the server took them.
    static constexpr const char *RequiredPreferencesMessage =
        ":DEVice:PREFerences Acquisition.alwaysExciteBothPorts false;"
        ":DEVice:PREFerences CorvaneZ38Driver.adjustPowerLevel true;"
        ":DEVice:APPLYPREFerences;"
        ":DEVice:PREFerences? Acquisition.alwaysExciteBothPorts;"
        ":DEVice:PREFerences? CorvaneZ38Driver.adjustPowerLevel";
    static constexpr quint32 RequiredPllSettlingDelayUs = 10;

    explicit VnaAsyncConfigurator(bool headless = false, QObject *parent = nullptr);
    ~VnaAsyncConfigurator() override;

    // Registers every record that crosses threads in a queued signal; safe to call repeatedly.
    static void registerMetaTypes();

    bool isHeadless() const { return headless; }

    // Lifecycle.
    void start();
    void stop();
    void shutdown();
    // Runs a task that needs no session (a wait on an outside service) on a thread of its own,
    // beside the worker's jobs and polling; the configurator joins it before it goes. The task
    // must end by itself once the connection is gone.
    void runBesideWorker(std::function<void()> task);
    void setServerEndpoint(const QString &host, quint16 port);
    std::pair<QString, quint16> serverEndpoint() const;
    void setWorkerTimings(const WorkerTimings &timings);
    WorkerTimings workerTimings() const;
    // Wall-clock milliseconds for the sleep detection; null restores the system clock.
    void setWallClock(std::function<qint64()> clock);
    // Folder of the device-open log; empty means the client log folder.
    void setDeviceOpenLogFolder(const QString &folder);

    bool isConnected() const { return connected.load(); }
    quint64 currentConnectionGeneration() const { return connectionGeneration.load(); }
    vna_device_info currentDeviceInfo() const;
    vna_device_limits currentDeviceLimits() const;
    std::pair<bool, double> maxDwellTimeLimit() const;

    // Polling and run controls. A non-zero generation makes the request conditional on it.
    void startPolling(int intervalMs, quint64 connectionGeneration = 0);
    void stopPolling();
    std::pair<bool, int> pollingState() const;
    void startAcquisition();
    void stopAcquisition();
    void holdAcquisition();
    void releaseAcquisition();

    // Exclusive test sessions, bound to the connection generation they were opened in.
    bool beginExclusiveSession(quint64 *outGeneration = nullptr);
    bool endExclusiveSession(bool resetOrigin);
    bool setExclusiveSweepControl(bool single, bool run, quint64 generation);
    bool isExclusiveSessionActive() const { return exclusiveSessionActive.load(); }
    bool restoreCalibrationReconnectState(const CalibrationReconnectState &state, quint64 generation);

    bool isCalibrationBusy() const;
    bool isDeviceOperationActive() const;
    void setManualCalibrationActive(bool on);
    void setElectronicCalibrationActive(bool on);
    void setFactoryCalibrationActive(bool on);
    // The factory calibration page's flag, one of the five behind isCalibrationBusy.
    void setFactoryCalibrationBusy(bool busy);

    // Sweep request snapshots.
    AppliedConfig appliedConfig() const;
    AppliedConfig requestedConfig() const;
    bool isAcquisitionRunning() const;
    bool isSingleSweep() const;
    bool isLowpassTdrEnabled() const;
    QString activeCalibrationFileOr(const QString &fallback) const;

    // Sweep requests; each change queues the "apply_profile" job.
    void setFrequencySweep(const FreqSweepProfile &profile, quint32 origin, FrequencyEdit edit);
    void setPowerSweep(const PowerSweepProfile &profile, quint32 origin);
    void setFrequencyCenterSpan(double centerHz, double spanHz);
    void setSingleSweep(bool single);
    bool setLowpassTdrEnabled(bool enabled);

    // One acquisition cycle's inputs and results (device/acquisition.h).
    struct CycleContext;
    // The grid one fetch checks its traces against (device/framefetch.cpp).
    struct CycleGrid;

    // Streaming frames: one per acquisition cycle, taken by the GUI thread.
    bool takeStreamingFrame(StreamingFrame *frame, bool *more = nullptr);
    std::pair<quint64, quint64> streamingFrameSequence() const; // produced, overwritten
    void setAuthoritativeMathRequired(bool required);
    void setAcquisitionTimings(const AcquisitionTimings &timings);
    AcquisitionTimings acquisitionTimings() const;

    // Calibration snapshot.
    CalibrationState calibrationState() const;
    CalibrationReconnectState calibrationReconnectState() const;
    CalibrationKitInfo calibrationKitInfo() const;
    QString activeCalibrationFile() const;
    static QString calibrationKitLabel(const CalibrationKitInfo &kit);
    void setActiveCalibrationFile(const QString &path);
    // The calibration kit file the user works with; recorded by path in project archives.
    QString activeCalKitFile() const;
    void setActiveCalKitFile(const QString &path);
    void setCalibrationKitInfo(const CalibrationKitInfo &kit);
    void resetCalibrationState();
    void refreshCalibrationState();
    void loadCalibrationKitInfo(const QString &path);
    void refreshIsolationSource(const QString &path, bool enabled, const QString &displayName);
    void clearCalibrationFlags();
    void clearCalibrationReconnectState();

    // Calibration on the instrument: worker thread only, from inside a job. They return the
    // halyard result (0 success).
    int loadCalibrationOnDevice(vna_device *device, const QString &path, quint32 *type);
    int activateDefaultCalibration(vna_device *device);
    int saveCalibrationOnDevice(vna_device *device, const QString &path);
    CalibrationFinalizeResult finalizeManualCalibration(vna_device *device, quint32 type,
                                                        const QString &targetPath,
                                                        bool mergeFactoryIsolation);
    QJsonObject readSegmentedCalibrationData(vna_device *device, quint32 step, QString *error);
    // Reads the instrument's calibration status into the snapshot at once, so that a state
    // signal still queued from before the job reads what the job left behind.
    void syncCalibrationStateOnDevice(vna_device *device) { refreshCalibrationStateOnDevice(device); }
    int queryCalibrationMeasurementStatus(vna_device *device, vna_calibration_measurement_status *out);

    // Every field equal, floating ones exactly.
    static bool sameFrequencySweep(const FreqSweepProfile &a, const FreqSweepProfile &b);
    // One segment of a factory calibration standard (worker thread, inside a job): the segment
    // sweep must be applied under the given connection generation; then the SOLT_12 plan is
    // created again when asked, the progress report read as the baseline, and the plan step
    // started. code 0 on success; baselineOperation is the operation id of that report.
    struct FactoryCalibrationSegmentStart
    {
        qint32 code = 1;
        quint64 baselineOperation = 0;
        QString text;
    };
    FactoryCalibrationSegmentStart startFactoryCalibrationSegment(vna_device *device,
                                                                  const FreqSweepProfile &sweep,
                                                                  quint64 generation, bool restartPlan,
                                                                  quint32 planIndex);

    // Waits of the preset and firmware jobs. Tests shorten them.
    struct DeviceJobTimings
    {
        int presetSettleMs = 500;
        int firmwareInfoAttempts = 12;
        int firmwareInfoRetryMs = 500;
        int firmwareReconnectAttempts = 10;
        int firmwareReconnectRetryMs = 500;
    };
    void setDeviceJobTimings(const DeviceJobTimings &timings);
    DeviceJobTimings deviceJobTimings() const;

    static constexpr const char *PresetJobName = "preset";
    static constexpr const char *SetReferenceJobName = "set_reference_config";
    static constexpr const char *RefreshReferenceJobName = "refresh_reference_config";
    static constexpr const char *FirmwareUpdateJobName = "firmware_update";
    static constexpr const char *RfuThermalSnapshotJobName = "RFUThermalSnapshot";

    // Preset, reference clock, firmware update and RF-unit thermal snapshot.
    std::future<void> preset();
    bool presetDevice(vna_device *device);
    void setReferenceConfig(int inputMode, int outputFrequencyMHz);
    void refreshReferenceConfig();
    void startFirmwareUpdate(const QString &path, quint32 timeoutMs);
    std::future<RfuThermal::TelemetryReply> requestRfuThermalSnapshot();

    // Switching instruments: only with the worker stopped and on the configurator's thread.
    bool resetDeviceSession(bool keepCalibrationContext);

    // Fails every pending time-domain request; none survives into another connection.
    void cancelTdrRequests();
    // Time-domain requests; each ends in exactly one delivery through the tdr* signals.
    void requestTdrCapabilities();
    void readTdrConfiguration(const QString &source, const QString &mode);
    void applyTdrConfiguration(const TdrConfiguration &configuration);
    void requestTdrData(const QString &source, const QString &mode, quint64 expectedDataGeneration);
    void clearStreamingFrames();

    // Queues a job for the worker thread. A named job replaces a waiting one of the same name
    // (whose future then breaks) and is refused, with an invalid future, while one of that
    // name is in the worker's hands.
    template <typename F>
    auto enqueueTask(F &&callable, const char *name = nullptr)
        -> std::pair<std::future<std::invoke_result_t<std::decay_t<F> &, vna_device *>>, bool>;

    // Outside SCPI clients (forwarding server): each transaction is one unnamed job and ends in
    // exactly one externalScpiFinished. 0 means nothing was queued.
    quint64 submitClientScpiTransaction(qulonglong sessionId, qulonglong requestId,
                                        QList<ParsedScpiCommand> commands);
    // `parsed`, when given, is parseScpiRequest of `request` as the caller already has it.
    quint64 submitDeviceScpiTransaction(qulonglong sessionId, qulonglong requestId, const QByteArray &request,
                                        qint32 expectedResponses, qint32 timeoutMs, bool reconcile,
                                        QList<ParsedScpiCommand> validated,
                                        const ParsedScpiRequest *parsed = nullptr);
    // From the thread that reads an outside client: its bytes came, a transaction will likely
    // follow. The loop wakes now and looks for it, so its wake-up overlaps the reading and the
    // checks instead of following them. End the announcement when no transaction came of it.
    void announceExternalRequest();
    void endExternalRequestAnnouncement();
    // Client averaging only: the server always averages 1, so no apply job is needed.
    void setAverageCount(quint32 count);
    ClientStateSnapshot clientStateSnapshot() const;
    // Tells the time-domain side which settings a forwarded line may have changed.
    void invalidateTdrStateForScpi(const ParsedScpiRequest &request, quint64 generation);
    void adoptReconciledState(const ForwardedReconcileResult &record, quint64 queuedRequestedRevision,
                              quint64 queuedControlRevision);
    void adoptDeviceSweepWhenUnknown(vna_device *device, quint64 sequence);

    // The "hardware" object of a project: the requested sweep and run controls.
    QJsonObject serializeHardwareConfig() const;
    bool deserializeHardwareConfig(const QJsonObject &hardware);

    // Port extension: one operation at a time; outcomes arrive as signals on this thread.
    void refreshPortExtensionConfiguration();
    void applyPortExtensionConfiguration(const PortExtensionPortSettings &port1,
                                         const PortExtensionPortSettings &port2);
    void runPortExtensionOperation(const PortExtensionPortSettings &port1,
                                   const PortExtensionPortSettings &port2, bool applying);
    void measurePortExtension(int port, bool open);
    // The measurement job's poll limit and interval; tests shorten them.
    void setPortExtensionMeasurementTimings(int timeoutMs, int pollIntervalMs);

signals:
    void parameterEditingBlockedChanged(bool blocked);
    void appliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &cfg);
    void frequencySweepChangeRequested(qulonglong revision);
    void frequencySweepRejected();
    // The watchdog stopped a continuous sweep it could not restart; errorOccurred names it first.
    void continuousSweepGivenUp();
    void errorOccurred(int code, const QString &message);
    void streamingFrameAvailable();
    void sweepMetricsUpdated(double speedHzPerSecond, double sweepTimeSeconds);
    void connectionStateChanged(bool connected);
    void deviceInfoUpdated();
    void acquisitionStateChanged(bool running);
    void singleSweepChanged(bool enabled);
    void singleSweepTriggered(qulonglong triggerGeneration);
    void devicePreseted();
    void presetOperationFinished(bool success);
    void setupFileLoaded(const QString &path);
    void setupFileSaved(const QString &path);
    void calibrationStateChanged(const VnaAsyncConfigurator::CalibrationState &state);
    void referenceConfigChanged(const VnaAsyncConfigurator::ReferenceConfig &config);
    void referenceOperationStarted();
    void referenceOperationFinished(bool success, const QString &errorMessage);
    void referenceFallbackToInternal();
    void portExtensionConfigurationChanged(const PortExtensionConfiguration &config);
    void tdrCapabilitiesChanged(const TdrCapabilities &capabilities);
    void tdrConfigurationChanged(const TdrConfiguration &configuration);
    void tdrConfigurationFinished(const QString &source, const QString &mode, bool applying, bool success,
                                  const TdrConfiguration &actual, const QString &error,
                                  qulonglong connectionGeneration);
    void tdrResultReceived(const TdrResult &result);
    void tdrRequestFailed(const QString &source, const QString &mode, const QString &operation,
                          const QString &error, qulonglong connectionGeneration);
    void tdrStateInvalidated(const QString &source, const QString &mode, qulonglong connectionGeneration);
    void portExtensionOperationStarted(bool applying);
    void portExtensionOperationFinished(bool success, const QString &error, qulonglong connectionGeneration);
    void portExtensionMeasurementStarted(uint port, bool open);
    void portExtensionMeasurementFinished(bool success, const PortExtensionMeasurementResult &result,
                                          const QString &error, qulonglong connectionGeneration);
    void firmwareUpdateStarted(const QString &currentVersion);
    void firmwareUpdateProgress(int percent, VnaAsyncConfigurator::FirmwareUpdateStage stage);
    void firmwareUpdateFinished(bool success, const QString &previousVersion, const QString &currentVersion,
                                const QString &errorMessage);
    void externalScpiFinished(qulonglong sessionId, qulonglong requestId,
                              const ScpiTransactionResult &result);
    // On the worker's thread, once per device-route transaction that succeeds, as soon as no
    // later step can change its reply, and before its externalScpiFinished.
    void externalReplyReady(qulonglong sessionId, qulonglong requestId, const QByteArray &reply);
    void externalStateReconciled(qulonglong parentSequence, bool success, const QString &error);
    void shutdownFinished();

protected:
    // Worker thread.
    void workerLoop();
    // Retries with the back-off until connected or stopped; a positive maxAttempts gives up (false)
    // after that many failures, a positive fixedRetryMs pauses that long between tries instead.
    bool connectToServer(int maxAttempts = 0, int fixedRetryMs = 0);
    // Steps of the worker loop and of connecting.
    struct LoopDeadlines;
    struct LoopPass;
    bool waitForWork(LoopDeadlines &deadlines, LoopPass &pass);
    void awaitAnnouncedRequest(std::unique_lock<std::mutex> &lock, qint64 lookNs, qint64 deadlineNs);
    void wakeWorker()
    {
        wakeCount.fetch_add(1, std::memory_order_release);
        stateCondition.notify_one();
    }
    void checkWakeDelay(const LoopDeadlines &deadlines, const LoopPass &pass);
    void resetDeadlinesAfterRecovery(LoopDeadlines &deadlines);
    bool keepSessionHealthy(LoopDeadlines &deadlines);
    void runWorkerPass(LoopDeadlines &deadlines, LoopPass &pass);
    void closeWorkerSession();
    bool openSession(const QString &host, quint16 port, int &attempts, int delayMs, QString *message);
    void recordDeviceOpen();
    void announceConnection(const QString &host, quint16 port);
    void restartInterruptedSingleSweep();
    bool enforceServerPreferences(vna_device *device, QString *error);
    void readDeviceCapabilities(vna_device *device);
    void checkReferenceFallback();
    void resetFrameTransport();
    void resetTransportSessionState();
    void resetAcquisitionSessionState();
    void resetClientAverage();
    // Tells the rest of the program, closes the session and connects again; false on a stop.
    bool recoverSession();
    void runBatch(ScpiTaskQueue &batch);
    void discardQueuedJobs();
    QString lastErrorText(vna_device *device) const;

    // Bodies of jobs and of the poll tick.
    void applyConfig();
    void runAcquisitionCycle();

    // Steps of the apply job, sharing one job record.
    struct ApplyJob;
    bool readApplyRequest(ApplyJob &job);
    void disarmRangeCoverage();
    bool failApply(const ApplyJob &job, int code);
    bool prepareApply(ApplyJob &job);
    bool configureFreqSweep(ApplyJob &job);
    bool configurePowerSweep(ApplyJob &job);
    bool configureAndReadBack(ApplyJob &job);
    void armRangeCoverage(const ApplyJob &job);
    void followClientAverage(const ApplyJob &job);
    bool applyControlsUnchanged(const ApplyJob &job);
    void triggerSingleSweep(ApplyJob &job);
    void applyRunState(ApplyJob &job);
    bool commitAppliedControls(const ApplyJob &job);

    // Steps of the acquisition cycle (worker thread), sharing one run record.
    struct CycleRun;
    void readCycleStart(CycleRun &run);
    bool queryCycleRunState(CycleRun &run);
    void queryCycleFaultStatus(CycleRun &run);
    bool watchContinuousSweep(CycleRun &run);
    bool sendRecoveryRun(CycleRun &run);
    void giveUpContinuousSweep();
    void resumeGivenUpSweepLocked(); // stateMutex held
    void resetAfterRecovery();
    bool readCycleProfile(CycleRun &run);
    void fetchCycleAtPace(CycleRun &run);
    void idleUntilNextQuery();
    void followRangeCoverage(Mode mode, const QVariant &profile, quint64 revision);
    TraceTransportMode chooseTraceTransport(const CycleRun &run);
    void judgeCycleTraces(CycleRun &run);
    void queryCycleTelemetry(CycleRun &run);
    void fillCycleDeviceState(CycleRun &run);
    void noteCycleProgress(const CycleRun &run);
    void updateSweepMetrics(const CycleRun &run);
    StreamingFrame buildCycleFrame(const CycleRun &run);
    void gateRangeCoverage(CycleRun &run, const StreamingFrame &frame);
    void fetchCycleTraces(CycleContext &cycle);
    void checkCycleTrace(const CycleContext &cycle, const CycleGrid &grid, TraceData &trace,
                         bool frameComplete, quint32 count, bool fromFrame);
    bool noteLostSession(const QString &text);
    bool fetchDataTraces(CycleContext &cycle, const CycleGrid &grid, quint8 stage);
    void queryCyclePosition(CycleContext &cycle);
    void fetchFrameTraces(CycleContext &cycle, const CycleGrid &grid);
    bool readChannelFrame(CycleContext &cycle, vna_trace_frame &frame);
    bool beginFrameChannel();
    bool advanceFrameChannel(qint64 retryMs);
    void letStalledFrameChannelGo(const CycleContext &cycle, qint64 retryMs);
    void closeFrameChannel();
    bool frameChannelCarries(const CycleContext &cycle) const;
    void acceptFrame(CycleContext &cycle, const CycleGrid &grid, vna_trace_frame &frame);
    void readFrameHeader(CycleContext &cycle, const vna_trace_frame &frame);
    void gateSegmentedPowerFrame(CycleContext &cycle, const vna_trace_frame &frame);
    void takeFrameTraces(CycleContext &cycle, const CycleGrid &grid, const vna_trace_frame &frame);
    void adoptFrameState(CycleContext &cycle, const vna_trace_frame &frame);
    void averageCycleTraces(CycleContext &cycle);
    void publishStreamingFrame(StreamingFrame &&frame);
    void logFrameGateStatistics();
    // The profile job's failure paths; the first one is called with stateMutex held.
    void scheduleApplyRetryLocked(bool controlsOnly);
    void scheduleApplyRetry(bool controlsOnly);
    void refreshCalibrationStateOnDevice(vna_device *device);
    void applyReferenceConfigOnDevice(vna_device *device, int inputMode, int outputFrequencyMHz);
    void refreshReferenceConfigOnDevice(vna_device *device);
    void runFirmwareUpdate(vna_device *device, const QString &path, const QString &previousVersion,
                           quint32 timeoutMs);
    RfuThermal::TelemetryReply readRfuThermalSnapshot(vna_device *device);

    // Outside SCPI transactions and port extension jobs (worker thread).
    struct ClientScpiTransaction;
    struct DeviceScpiTransaction;
    void runClientScpiTransaction(ClientScpiTransaction &transaction, vna_device *device);
    void runDeviceScpiTransaction(DeviceScpiTransaction &transaction, vna_device *device);
    struct DeviceScpiRun;
    bool admitDeviceScpi(DeviceScpiRun &run, vna_device *device);
    DeviceRouteState deviceRouteSnapshot() const;
    void checkDeviceScpiRoute(DeviceScpiRun &run);
    void exchangeDeviceScpi(DeviceScpiRun &run, vna_device *device);
    // Emits externalReplyReady when the exchange succeeded and nothing read back may still fail it.
    bool replyWhenFinal(DeviceScpiRun &run);
    void confirmDeviceScpiPortExtension(DeviceScpiRun &run, vna_device *device);
    void noteDeviceScpiOutcome(DeviceScpiRun &run, vna_device *device);
    void reconcileDeviceScpi(DeviceScpiRun &run, vna_device *device);
    // Appends an unnamed job; `onQueued` runs under the state mutex with the job's sequence.
    // Returns the sequence, or 0 when the queue refused the job.
    quint64 enqueueTransactionJob(std::unique_ptr<ScpiScheduledTask> job,
                                  const std::function<void(quint64)> &onQueued);
    void runPortExtensionConfigurationJob(const std::array<PortExtensionPortSettings, 2> &ports,
                                          bool applying, quint64 generation, vna_device *device);
    void runPortExtensionMeasurementJob(quint32 port, bool open, quint64 generation, vna_device *device);
    void resetPortExtensionClientState();
    void finishPortExtensionOperation(const PortExtensionConfiguration &config, bool success,
                                      const QString &error, quint64 generation);
    void finishPortExtensionMeasurement(bool success, const PortExtensionMeasurementResult &result,
                                        const QString &error, quint64 generation);

    // Callers hold stateMutex.
    ScpiTaskQueue::EnqueueResult requestApplyProfile();
    bool isApplyPending() const;
    AppliedConfig buildConfigLocked(Mode mode, const FreqSweepProfile &freq, const PowerSweepProfile &power,
                                    quint64 profileRevision, quint64 controlRevision, quint32 origin) const;
    void resetCalibrationSnapshotLocked();

    // Completes a request exactly once and delivers its outcome on the configurator's thread.
    void completeTdrRequest(const std::shared_ptr<TdrPendingRequest> &request, bool ok,
                            const TdrConfiguration &configuration, const TdrResult &result,
                            const QString &message);
    void deliverTdrOutcome(const std::shared_ptr<TdrPendingRequest> &request, bool ok,
                           TdrConfiguration configuration, TdrResult result, QString message);
    void publishTdrCapabilities(const TdrCapabilities &capabilities, bool force);
    void submitTdrRequest(qint32 kind, const QString &source, const QString &mode,
                          const TdrConfiguration &configuration, quint64 expectedDataGeneration);
    void runTdrRequest(const std::shared_ptr<TdrPendingRequest> &request, const TdrConfiguration &requested,
                       quint64 expectedDataGeneration, vna_device *device);
    struct TdrRun;
    bool tdrRequestCurrent(const TdrPendingRequest &request) const;
    bool startTdrRequest(TdrRun &run);
    bool ensureTdrCapabilities(TdrRun &run);
    bool readTdrState(TdrRun &run);
    void writeTdrConfiguration(TdrRun &run);
    bool exchangeTdrScpi(vna_device *device, const QByteArray &command, bool expectReply, QByteArray *reply,
                         QString *error);

    // The worker's side of the queue. Taking a batch marks its named jobs in flight until
    // each has run (or the batch is released).
    ScpiTaskQueue takeJobBatchLocked();
    ScpiTaskQueue takeJobBatch();
    // Runs the front job of batch with device; false when the batch is empty.
    bool runNextJob(ScpiTaskQueue &batch, vna_device *device);
    // What a named job's end sets going once it has left the lock.
    void jobEnded(const char *name);
    void finishJobLocked(const char *name);
    // Clears the in-flight marks of the jobs of batch that did not run.
    void releaseJobBatch(const ScpiTaskQueue &batch);
    // Jobs of a batch that did not run go back ahead of everything queued meanwhile.
    void putBackJobs(ScpiTaskQueue &&rest);

    const bool headless;

    // Guards the configuration, run controls, job queue and in-flight names. Never held
    // across a halyard call; taken before the TDR request mutex, never after it.
    mutable std::mutex stateMutex;
    std::condition_variable stateCondition;
    ScpiTaskQueue taskQueue;
    std::unordered_set<std::string> inFlightJobNames;
    // Bumped on every wake-up of the loop, for a loop that looks without the mutex.
    std::atomic<quint64> wakeCount{0};
    std::atomic_bool externalRequestAnnounced{false};

    // Lifecycle and connection.
    QThread *workerThread = nullptr;
    struct BesideTask
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex besideMutex;
    std::vector<BesideTask> besideTasks;
    std::unique_ptr<QObject> workerContext; // lives in workerThread; receives the loop's call
    std::atomic_bool stopRequested{false};
    QString serverHost = QStringLiteral("127.0.0.1");
    quint16 serverPort = 19542;
    std::atomic_bool connected{false};
    std::atomic<quint64> connectionGeneration{0};
    WorkerTimings timings;
    std::function<qint64()> wallClockMs;
    QString deviceOpenLogFolder;

    // Polling and holds.
    bool pollingEnabled = false;
    int pollingIntervalMs = 500;
    qint64 nextPollDeadlineNs = 0;
    std::atomic_bool recoveryResetRequested{false};
    std::atomic_bool acquisitionHeld{false};
    bool pollingSuspendedByHold = false;
    quint32 acquisitionHoldCount = 0;
    std::atomic_bool calibrationRefreshDeferred{false};
    // A refresh asked for while another was taken: that one may have read the state before the
    // caller's change, so it is asked again once that one ends.
    std::atomic_bool calibrationRefreshAgain{false};

    // Busy flags; any of the first five blocks parameter editing.
    std::atomic_bool manualCalibrationActive{false};
    std::atomic_bool electronicCalibrationActive{false};
    std::atomic_bool factoryCalibrationActive{false};
    std::atomic_bool portExtensionBlocksEditing{false};
    std::atomic_bool exclusiveSessionActive{false};
    std::atomic_bool portExtensionBusy{false};
    int portExtensionMeasureTimeoutMs = 120000;
    int portExtensionPollIntervalMs = 200;
    quint64 exclusiveSessionGeneration = 0;

    // Requested and applied sweep configuration (under stateMutex).
    Mode requestedMode = Mode::None;
    FreqSweepProfile requestedFreqProfile;
    PowerSweepProfile requestedPowerProfile;
    quint32 requestedOrigin = 0;
    quint64 requestedProfileRevision = 0;
    quint64 controlRevision = 0;
    bool requestedProfileSet = false;
    Mode appliedMode = Mode::None;
    FreqSweepProfile appliedFreqProfile;
    PowerSweepProfile appliedPowerProfile;
    quint32 appliedOrigin = 0;
    quint64 appliedProfileRevision = 0;
    quint64 appliedControlRevision = 0;
    bool appliedConfigValid = false;
    bool fullApplyRequired = false;
    bool runRequested = false;
    // The control revision of the watchdog's stop of a continuous sweep it gave up on; 0: none.
    quint64 givenUpControlRevision = 0;
    bool singleSweepMode = false;
    quint64 singleSweepTrigger = 0;
    quint64 startedSingleSweepTrigger = 0;
    quint64 averageResetRequest = 0;
    quint64 handledAverageResetRequest = 0;
    bool lowpassTdrEnabled = false;
    bool deferredApplyPending = false;
    quint32 applyRetryCount = 0;
    qint64 deferredApplyDueNs = 0;
    qint64 deferredApplyDelayMs = 0; // the wait of the pending retry
    AcquisitionTimings acqTimings;
    bool externalStateStale = false;
    quint64 externalStateStaleRevision = 0;

    // The session (handle: worker thread only; the records under stateMutex).
    vna_device *deviceHandle = nullptr;
    vna_device_info deviceInfo{};
    vna_device_limits deviceLimits{};
    bool maxDwellKnown = false;
    double maxDwellSeconds = 0.0;

    // Reference clock watch.
    std::atomic_bool externalReferenceRequested{false};
    std::atomic<int> externalReferenceMisses{0};
    std::atomic<int> referenceOutputMHz{0};

    // Calibration (under stateMutex).
    CalibrationState calState;
    CalibrationReconnectState calibrationReconnect;
    CalibrationKitInfo calibrationKit;
    QString activeCalibrationFilePath;
    QString activeCalKitFilePath;
    quint64 progressProbeGeneration = 0;
    DeviceJobTimings jobTimings;
    bool progressProbed = false;
    bool progressSupported = false;

    // Acquisition cycle's per-session state (worker thread only).
    int scpiFailureCount = 0;
    bool scpiFailureWarned = false;
    bool reconnectRequested = false;
    bool runStateKnown = false;
    bool deviceRunning = false;
    qint64 nextRunQueryNs = 0;
    qint64 nextStatusQueryNs = 0;
    int statusFailureCount = 0;
    bool statusFailureWarned = false;
    vna_device_status deviceFaultStatus{};
    bool statusValid = false;
    qint64 statusTimeNs = 0;
    QString statusError;
    qint64 nextTelemetryQueryNs = 0;
    vna_device_status deviceTelemetry{};
    bool telemetryValid = false;
    qint64 telemetryTimeNs = 0;
    QString telemetryError;
    bool stickyUnlocked = false;
    bool stickyOverload = false;
    bool stickyUnleveled = false;
    bool wasExpectedActive = false;
    bool finalFetchPending = false;
    bool traceFrameCapabilityKnown = false;
    bool traceFramesSupported = false;
    bool segmentedPowerProgressive = false;
    int lastTransportMode = -1;
    bool lastAuthoritativeRequired = false;
    AtomicPowerFrameGate atomicPowerFrameGate;
    std::array<quint8, 16> lastServerIdentity{};
    quint64 lastDeviceSession = 0;
    quint64 lastFrameSequence = 0;
    quint64 lastCompleteSweepId = 0;
    std::array<quint64, 3> averageSemanticKey{}; // profile revision, config and processing generation
    bool faultHoldActive = false;
    ContinuousSweepRecovery recovery;
    quint64 metricsGeneration = 0;
    quint64 metricsRevision = 0;
    qint64 lastMetricsNs = 0;
    bool metricsValid = false;
    // Pace of the trace fetches of a running sweep: the next fetch is due at nextTraceFetchNs
    // while the sweep it was worked out for goes on (connection generation, profile revision,
    // control revision, transport); the sweep time is the metrics query's.
    qint64 nextTraceFetchNs = 0;
    std::array<quint64, 4> fetchPaceIdentity{};
    double pacedSweepSeconds = 0.0;
    std::array<quint64, 2> pacedSweepKey{}; // connection generation, profile revision
    qint64 cycleIdleUntilNs = 0;            // nothing of the cycle is due before: the loop may sleep
    RangeCoverageGate rangeCoverage;
    FrameGateStatistics frameGate;
    // Worker only: the applied grid frames are compared with (so frames already on it skip the
    // re-gridding), its key, and the last frame's X array, shared while frames repeat it.
    QVector<double> frameGrid;
    std::array<double, 4> frameGridKey{}; // start, stop, points, logarithmic
    QVector<double> lastFrameX;
    bool lastFrameXOnGrid = false;               // lastFrameX lies on frameGrid
    std::vector<QVector<double>> frameArrayPool; // value arrays of recent frames, reused once let go
    // Worker only: frames of the sweep (connection generation, profile revision) in
    // frameChannelKey were refused over SCPI as too large and come on the display data
    // channel; after a failed or broken channel (at frameChannelFailedNs, 0 = none) the next
    // subscription waits for the retry pause.
    DisplayFrameChannel frameChannel;
    std::array<quint64, 2> frameChannelKey{};
    qint64 frameChannelFailedNs = 0;
    // Subscription id and port of the channel being opened; when its last frame came (or it
    // opened, or the sweep last stood still).
    std::array<quint64, 2> frameChannelSubscription{};
    qint64 frameChannelLastFrameNs = 0;
    qint64 lastGateLogNs = 0;
    std::atomic_bool authoritativeMathRequired{false};

    // Client averaging (worker thread only).
    ClientAverageAccumulator clientAverage;
    quint64 averageIdentityKey = 0;
    quint64 sweepOrdinal = 0;
    QVector<TraceData> heldTraces;
    quint64 heldRevision = 0;
    bool heldPositionValid = false;
    double lastSweepPosition = 0.0;
    quint64 triggerGeneration = 0;
    quint64 triggerBaselineSweepId = 0;
    bool triggerArmed = false;
    bool triggerDone = false;

    // Streaming-frame slots; the frame mutex is never taken while stateMutex is held.
    mutable std::mutex frameMutex;
    std::optional<StreamingFrame> latestFrame;
    std::optional<StreamingFrame> latestCompleteFrame;
    bool frameAvailable = false;
    quint64 producedFrames = 0;
    quint64 overwrittenFrames = 0;
    std::atomic<quint64> nextFrameSequence{0};

    // Pending time-domain requests; taken after stateMutex, never before it.
    mutable std::mutex tdrMutex;
    std::vector<std::shared_ptr<TdrPendingRequest>> tdrPendingRequests;
    TdrCapabilities tdrCachedCapabilities;
    TdrCapabilities tdrPublishedCapabilities;
};

template <typename F>
auto VnaAsyncConfigurator::enqueueTask(F &&callable, const char *name)
    -> std::pair<std::future<std::invoke_result_t<std::decay_t<F> &, vna_device *>>, bool>
{
    using R = std::invoke_result_t<std::decay_t<F> &, vna_device *>;
    // Built before the lock so that only the name check and the queueing happen under it.
    std::packaged_task<R(vna_device *)> task(std::forward<F>(callable));
    std::future<R> future = task.get_future();
    std::vector<ScpiTaskQueue::TaskPtr> replaced;
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        if (name && inFlightJobNames.count(name) != 0) {
            lock.unlock();
            return {std::future<R>(), false};
        }
        auto job = std::make_unique<FunctionTask<R>>(std::move(task), name);
        const ScpiTaskQueue::EnqueueResult result = taskQueue.enqueue(
            std::move(job), ScpiScheduledTask::KindSubmitted, name,
            name ? ScpiTaskQueue::EnqueuePolicy::ReplaceNamed : ScpiTaskQueue::EnqueuePolicy::AppendOnly,
            &replaced);
        if (!result.accepted)
            return {std::future<R>(), false};
    }
    // Replaced jobs die outside the lock: their captures may call back into this object.
    replaced.clear();
    wakeWorker();
    return {std::move(future), true};
}

Q_DECLARE_METATYPE(RfuThermal::TelemetryReply)

#endif
