#ifndef LUMETRA_DEVICE_VNAASYNCCONFIGURATOR_H
#define LUMETRA_DEVICE_VNAASYNCCONFIGURATOR_H

#include "device/portextensionrecords.h"
#include "device/scpitaskqueue.h"
#include "device/scpitransactionrecords.h"

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

struct vna_device;

// Time-domain records travel in this class's signals; they belong to the traces code.
struct TdrCapabilities;
struct TdrConfiguration;
struct TdrResult;

// The device access worker: owns the instrument session on its worker thread and is the only
// caller of halyard. Everyone else queues jobs and listens to queued signals.
class VnaAsyncConfigurator : public QObject
{
    Q_OBJECT

public:
    enum class Mode : int { FreqSweep = 0, PowerSweep = 1, None = 2 };
    Q_ENUM(Mode)

    enum class ModeSettings : int { FreqLinearSweep = 0, FreqLogSweep = 1, PowerSweep = 2, ZeroSpanCWSweep = 3 };
    Q_ENUM(ModeSettings)

    enum class SweepType : int { Linear = 0, Logarithmic = 1 };
    Q_ENUM(SweepType)

    enum class FrequencyEdit : int { Stop = 0, Start = 1, Center = 2, Span = 3, Points = 4 };
    Q_ENUM(FrequencyEdit)

    enum class SweepMode : int { Frequency = 0, Power = 1, Last = 2 };
    Q_ENUM(SweepMode)

    enum class AcquisitionPhase : int {
        Disconnected = 0,
        Applying = 1,
        Running = 2,
        StoppedByIntent = 3,
        SingleComplete = 4,
        UnexpectedIdle = 5,
        Error = 6,
    };
    Q_ENUM(AcquisitionPhase)

    // One bit per S-parameter; masks are the OR of the bits.
    enum class SParam : int { S11 = 1, S22 = 2, S21 = 4, S12 = 8 };
    Q_ENUM(SParam)

    // Same numbering as vna_calibration_t; Last means no calibration.
    enum class CalibrationType : int {
        OSL_1 = 0,
        OSL_2 = 1,
        OSL_12 = 2,
        SOLT_1 = 3,
        SOLT_2 = 4,
        SOLT_12 = 5,
        Through_12 = 6,
        TRL_12 = 7,
        Last = 8,
    };
    Q_ENUM(CalibrationType)

    enum class CalibrationStandard : int { Open = 0, Short = 1, Load = 2, Reflect = 3, Through = 4, Line = 5, Last = 6 };
    Q_ENUM(CalibrationStandard)

    enum class MeasurementType : int {
        Open = 0,
        Short = 1,
        Load = 2,
        SlidingLoad = 3,
        Reflect = 4,
        Through = 5,
        Isolation = 6,
        Line = 7,
        Last = 8,
    };
    Q_ENUM(MeasurementType)

    enum class CalibrationPhase : int { Idle = 0, Measuring = 1, WaitingNext = 2, Ready = 3, Active = 4, Error = 5 };
    Q_ENUM(CalibrationPhase)

    enum class FirmwareUpdateStage : int {
        WritingFirmware = 0,
        WaitingForRestart = 1,
        Reconnecting = 2,
        VerifyingVersion = 3,
    };
    Q_ENUM(FirmwareUpdateStage)

    static constexpr quint8 AllSParamsMask = 15;
    // The order in which the four S-parameters are listed everywhere.
    static constexpr std::array<SParam, 4> SParamOrder{SParam::S11, SParam::S21, SParam::S12, SParam::S22};
    // "S11", "S21", ...; null for anything that is not a single S-parameter bit.
    static const char *sParamText(SParam sparam);

    struct FreqSweepProfile
    {
        double startFreq = 10e6;  // Hz
        double stopFreq = 6e9;    // Hz
        quint32 points = 401;
        SweepType sweepType = SweepType::Linear;
        double powerLevel = 0.0;  // dBm
        double ifbw = 10e3;       // Hz
        double dwellTime = 0.0;   // s
        quint32 average = 1;
        quint8 sParams = AllSParamsMask;
    };

    struct PowerSweepProfile
    {
        double startPower = -30.0; // dBm
        double stopPower = 0.0;    // dBm
        quint32 points = 401;
        double cwFreq = 100e6;     // Hz
        double ifbw = 10e3;        // Hz
        double dwellTime = 0.0;    // s
        quint32 average = 1;
        quint8 sParams = AllSParamsMask;
    };

    // Origin 0 is an edit by the user; 1..3 a procedure driving the instrument itself, 3 also
    // every request accepted during an exclusive test session.
    struct AppliedConfig
    {
        Mode mode = Mode::None;
        QVariant profile; // FreqSweepProfile, PowerSweepProfile or empty for None
        quint64 profileRevision = 0;
        quint64 controlRevision = 0;
        quint32 origin = 0;
    };

    struct DeviceState
    {
        Mode mode = Mode::None;
        AcquisitionPhase phase = AcquisitionPhase::Disconnected;
        quint8 runIntent = 0;
        quint8 running = 0;
        quint8 unexpectedIdle = 0;
        quint32 averageTarget = 1;
        quint32 averageLevel = 0;
        quint8 averageComplete = 0;
        quint8 clientAveraging = 0;
        QVariant profile;
        quint8 unlocked = 0;
        quint8 overload = 0;
        quint8 unleveled = 0;
        quint8 statusValid = 0;
        quint8 statusFresh = 0;
        qint64 statusAgeMs = -1;
        QString statusError;
        quint8 telemetryValid = 0;
        quint8 telemetryFresh = 0;
        qint64 telemetryAgeMs = -1;
        QString telemetryError;
        quint8 temperaturesValid = 0;
        std::array<qint32, 3> temperature{};
        quint8 supplyValid = 0;
        std::array<double, 2> supply{};
        double sweepPosition = 0.0; // NaN when unknown
        quint64 requestedProfileRevision = 0;
        quint64 appliedProfileRevision = 0;
        quint64 requestedControlRevision = 0;
        quint64 appliedControlRevision = 0;
        quint8 applyPending = 0;
    };

    struct CalibrationState
    {
        bool connected = false;
        quint64 connectionGeneration = 0;
        CalibrationPhase phase = CalibrationPhase::Idle;
        CalibrationType type = CalibrationType::Last;
        quint32 measuredStepMask = 0;
        quint32 currentStep = 0;
        quint32 stepCount = 0;
        bool progressValid = false;
        qint32 progressState = -1; // -1 unknown, 0 IDLE, 1 PENDING, 2 MEASURING, 3 COMPLETED, 4 ABORTED
        qint32 progressPercent = -1;
        quint64 progressSequence = 0;
        bool hasIsolation = false;
        bool defaultCalibration = false;
        quint8 isolationSource = 0; // 0 none, 1 factory, 2 user
        QString activeCalibrationFile;
        QString calibrationKitLabel;
    };

    struct ReferenceConfig
    {
        bool connected = false;
        bool valid = false;
        quint32 inputMode = 0;       // 0 internal, 1 external
        quint32 outputFrequency = 0; // MHz: 0 (off), 10 or 100
    };

    struct TraceData
    {
        quint8 gridValid = 0;
        quint8 complete = 0;
        quint32 sparam = 0;
        QVector<double> frequency;
        QVector<double> power;
        QVector<double> real;
        QVector<double> imag;
        QVector<double> averagedPower;
        quint8 dataStage = 0; // 1 when calibrated
    };

    // One acquisition cycle's result, handed from the worker to the GUI thread.
    struct StreamingFrame
    {
        QVector<TraceData> traces; // S11, S21, S12, S22 order; may be empty
        DeviceState deviceState;
        quint64 connectionGeneration = 0;
        quint64 profileRevision = 0;
        quint64 frameSequence = 0;
        qint64 publishedAtNs = 0;
        qint64 numericPreparationNs = 0;
        bool sweepFinished = false;
        bool frameComplete = false;
        bool tracesComplete = false;
        bool fromTraceFrame = false;
        bool segmentedPowerProgressive = false;
        std::array<quint8, 16> serverIdentity{};
        quint64 deviceSession = 0;
        quint64 configGeneration = 0;
        quint64 processingGeneration = 0;
        quint64 controlGeneration = 0;
        quint64 physicalSweepId = 0;
        quint64 sequence = 0;
        bool singleSweep = false;
        bool singleSweepAveragePending = false;
        quint64 singleSweepTrigger = 0;
        quint64 startedSingleSweepTrigger = 0;
    };

    // Which calibration to re-establish after a reconnect.
    struct CalibrationReconnectState
    {
        QString calibrationFile;
        QString calibrationName;
        QString deviceSerial;
        bool enabled = false;
        bool hasIsolation = false;
        bool defaultCalibration = false;
        quint8 isolationSource = 0;
    };

    struct CalibrationKitInfo
    {
        QString name;
        QString serialNumber;
        QString description;
        QJsonObject kit;
    };

    struct CalibrationFinalizeResult
    {
        qint32 status = 1; // 0 success, else the failing halyard code or 1
        QString errorMessage;
        QString calibrationFile;
        quint8 isolationSource = 0;
    };

    // A queued job holding a packaged task; an unrun job breaks its future when destroyed.
    template <typename R>
    class FunctionTask final : public ScpiScheduledTask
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

    // Job names with a meaning to the queue; every other job is unnamed.
    static constexpr const char *ApplyProfileJobName = "apply_profile";

    explicit VnaAsyncConfigurator(bool headless = false, QObject *parent = nullptr);
    ~VnaAsyncConfigurator() override;

    // Registers every record that crosses threads in a queued signal; safe to call repeatedly.
    static void registerMetaTypes();

    bool isHeadless() const { return headless; }

    // Queues a job for the worker thread. A named job replaces a waiting one of the same name
    // (whose future then breaks) and is refused, with an invalid future, while one of that
    // name is in the worker's hands.
    template <typename F>
    auto enqueueTask(F &&callable, const char *name = nullptr)
        -> std::pair<std::future<std::invoke_result_t<std::decay_t<F> &, vna_device *>>, bool>;

signals:
    void parameterEditingBlockedChanged(bool blocked);
    void appliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &cfg);
    void frequencySweepChangeRequested(qulonglong revision);
    void frequencySweepRejected();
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
    void externalScpiFinished(qulonglong sessionId, qulonglong requestId, const ScpiTransactionResult &result);
    void externalStateReconciled(qulonglong parentSequence, bool success, const QString &error);
    void shutdownFinished();

protected:
    // The worker's side of the queue. Taking a batch marks its named jobs in flight until
    // each has run (or the batch is released).
    ScpiTaskQueue takeJobBatchLocked();
    ScpiTaskQueue takeJobBatch();
    // Runs the front job of batch with device; false when the batch is empty.
    bool runNextJob(ScpiTaskQueue &batch, vna_device *device);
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
        const ScpiTaskQueue::EnqueueResult result =
            taskQueue.enqueue(std::move(job), ScpiScheduledTask::KindSubmitted, name,
                              name ? ScpiTaskQueue::EnqueuePolicy::ReplaceNamed
                                   : ScpiTaskQueue::EnqueuePolicy::AppendOnly,
                              &replaced);
        if (!result.accepted)
            return {std::future<R>(), false};
    }
    // Replaced jobs die outside the lock: their captures may call back into this object.
    replaced.clear();
    stateCondition.notify_one();
    return {std::move(future), true};
}

Q_DECLARE_METATYPE(VnaAsyncConfigurator::FreqSweepProfile)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::PowerSweepProfile)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::AppliedConfig)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::DeviceState)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::TraceData)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::StreamingFrame)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::CalibrationState)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::ReferenceConfig)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::CalibrationReconnectState)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::CalibrationKitInfo)
Q_DECLARE_METATYPE(VnaAsyncConfigurator::CalibrationFinalizeResult)

#endif
