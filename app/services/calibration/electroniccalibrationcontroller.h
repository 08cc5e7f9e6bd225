/*
 * Runs an electronic calibration as one background operation and publishes its outcome through
 * atomics and signals. A run opens the unit, lets the Server detect which unit port meets which
 * analyser port, and derives the calibration type and coefficients from that mapping. It then
 * loads a setup document, measures the standards and stops at ReadyForActivation; activation is a
 * separate operation. The run writes the plain session fields under m_stateMutex. Preparing a
 * session beforehand is optional, and the next run takes its result over once.
 */
#ifndef LUMETRA_CALIBRATION_ELECTRONICCALIBRATIONCONTROLLER_H
#define LUMETRA_CALIBRATION_ELECTRONICCALIBRATIONCONTROLLER_H

#include "calibration/calibrationdocument.h"
#include "calibration/electroniccalibrationunit.h"
#include "device/vnaasyncconfigurator.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QThread;

// Unit port on analyser port 1 and on analyser port 2 (0: none).
struct EcalPortMapping
{
    // Example: vna1 = 3 with vna2 = 1 gives a two-port run of type 5, while vna1 = 0 with vna2 = 2
    // gives a one-port run of type 4 on analyser port 2.
    int vna1 = 0;
    int vna2 = 0;
};

// Reset to defaults when a run begins and filled in one locked step once the coefficients are
// read, so data of an earlier run does not linger.
struct ElectronicCalibrationSession
{
    ElectronicCalibrationCoefficients coefficients;
    EcalPortMapping portMapping;
    QString portName;
    QDateTime measuredAt;
    QString activeCalibrationFile;
    // 8 stands until a connection is known; then 3 or 4 for one port on analyser port 1 or 2, and
    // 5 for two ports.
    qint32 calibrationType = 8;
    // The generation the run was started with; runBody refuses to begin when the configurator
    // reports another one.
    quint64 connectionGeneration = 0;
    bool activatedOnDevice = false;
};

// One status document of the server's port detection.
struct PortDetectionStatus
{
    // True for complete, failed, cancelled and rejected; the detection poll ends on it.
    bool terminal = false;
    // Set only after the port numbers passed their checks, so vna1 and vna2 mean something only
    // when this is true.
    bool complete = false;
    bool released = false;
    // When this is false at the end of a detection that was not rejected, the controller stops
    // restoring the sweep and the calibration after a failure.
    bool restored = false;
    qint32 percent = 0;
    QString state;
    QString error;
    qint32 vna1 = 0;
    qint32 vna2 = 0;
};

// Leaves *status untouched whenever it returns false, so a caller can keep its last good document.
bool parsePortDetectionStatus(const QByteArray &document, const QString &requestId,
                              const QString &serialNumber, PortDetectionStatus *status);
QString translateServerEcalError(const QString &text);
QString translateServerEcalPhrase(const QString &phrase);

// Runs electronic SOLT calibrations with the OrvaCAL unit: one operation at a time on a thread of
// its own, every analyser access a job on the device worker, every outcome a signal.
class ElectronicCalibrationController : public QObject
{
    Q_OBJECT
public:
    enum State {
        Idle = 0,
        ReadingKitInfo,
        ReadingCoefficients,
        Preparing,
        MeasuringOpen,
        MeasuringShort,
        MeasuringLoad,
        MeasuringThrough,
        MeasuringIsolation,
        ReadyForActivation,
        IsolationCompleted,
        IsolationFailed,
        Activating,
        Completed,
        Failed
    };
    Q_ENUM(State)
    enum ExpectedTopology { Automatic = 0, OnePort = 1, TwoPort = 2 };
    Q_ENUM(ExpectedTopology)

    // Waits that tests shorten; the defaults are the product's.
    struct Timings
    {
        int pllTimeoutMs = 5000;
        int pllPollMs = 100;
        // Counted from the start request; once it has passed, the poll sends abort requests
        // instead of status requests.
        int detectionTimeoutMs = 180000;
        // Added to the moment the abort begins: with the defaults, a detection that times out is
        // given up after about 180 + 90 = 270 seconds.
        int detectionAbortTimeoutMs = 90000;
        int detectionPollMs = 100;
        int cancelConfirmTimeoutMs = 10000;
        int acquisitionSettleMs = 2000; // run controls read back after the PLL check
    };

    ElectronicCalibrationController(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);
    ~ElectronicCalibrationController() override;

    // A plain copy without a lock, while operations read m_timings on their own thread, so set it
    // while none is running.
    void setTimings(const Timings &timings) { m_timings = timings; }

    // OnePort or TwoPort makes the run fail when detection finds the other kind of connection;
    // Automatic accepts both.
    bool startCalibration(const VnaAsyncConfigurator::FreqSweepProfile &profile, ExpectedTopology topology,
                          const QString &factoryCalibrationPath, quint64 generation = 0);
    bool startIsolation();
    void activateCalibration();
    bool readUnitInformation(bool detailed);
    bool refreshTemperatureStatus();

    bool prepareSession(QString *error = nullptr);
    bool restorePreparedState(QString *error = nullptr);
    bool restoreSessionState(QString *error = nullptr) { return restorePreparedState(error); }
    bool resetSession();
    void abortAndWait();
    bool readTemperature(double *temperature, QString *status, QString *error = nullptr);
    bool readTemperatureStatus(QString *status, QString *error = nullptr);

    bool snapshotState(ElectronicCalibrationSession *out) const;
    bool isBusy() const { return m_busy.load(); }
    bool isSessionActive() const { return m_sessionActive.load(); }
    bool isSoltMeasurementComplete() const { return m_soltComplete.load(); }
    // Becomes true only when the run is about to load its setup, and false again when a run begins
    // or fails.
    bool isTwoPortSolt() const { return m_calibrationType.load() == 5; }
    bool isReadyForActivation() const { return m_state.load() == ReadyForActivation; }
    IsolationSource isolationSource() const { return IsolationSource(m_isolationSource.load()); }

    // "ecal/<serial>" in the session folder. Empty without a session folder, and for a serial
    // that is empty or only dots once cleaned (it would name the session folder or its parent).
    static QString calibrationCacheDirectory(const QString &serialNumber);
    static int clampProgress(int previous, int value);
    static int progressInRange(int previous, int start, int end, int percent);
    static bool shouldShowTemperatureStatus(bool busy, bool sessionPending, bool waiting);
    static bool shouldRefreshTemperatureStatus(bool unitPresent, bool temperaturePollWanted,
                                               bool sessionPending, bool busy, bool intervalElapsed);
    static int measurementTimeoutMs(const VnaAsyncConfigurator::FreqSweepProfile &profile);
    // The run passes standard 0 for Open, 1 for Short and 2 for Load; Through is measured with an
    // index of its own.
    static QVector<quint32> measurementIndices(const QVector<int> &ports, int standard);

    // Device operations; public so the production test and tests can drive them directly from
    // a thread that may block.
    bool queryDevice(const QByteArray &command, QByteArray *reply, QString *error = nullptr);
    bool runCalibrationJob(std::function<int(vna_device *)> job, QString *error = nullptr);
    bool applySweep(const VnaAsyncConfigurator::FreqSweepProfile &profile, quint32 origin,
                    QString *error = nullptr);
    bool measureStandards(const QVector<quint32> &indices, int timeoutMs, QString *error = nullptr);
    bool cancelCalibrationMeasurement(quint64 measurement, quint64 generation, QString *error = nullptr);
    bool addIsolationMeasurement(quint32 *index, QString *error = nullptr);
    bool queryCalibrationMeasurementCount(quint32 *count, QString *error = nullptr);
    // Closes the unit while the Server uses it and reopens it afterwards; mapping is written only
    // on success.
    bool detectPorts(ElectronicCalibrationUnit *unit, const ElectronicCalibrationUnitInfo &info,
                     EcalPortMapping *mapping, QString *error = nullptr);
    bool waitForPllLock(int timeoutMs, QString *error = nullptr);
    bool restoreRetainedCalibration(QString *error = nullptr);

signals:
    void measurementAboutToChange();
    void stateChanged(ElectronicCalibrationController::State state, const QString &detail);
    void operationFinished();
    void progressChanged(int percent);
    void kitInfoReady(const QString &model);
    void kitDetailsReady(const QString &vendor, const QString &model, const QString &serialNumber,
                         const QString &firmwareVersion, int portCount, double temperatureCelsius,
                         const QString &temperatureStatus);
    void temperatureStatusReady(const QString &status);
    // Emitted when the start or stop frequency had to move, not when only traces were enabled.
    void sweepAdjusted(double originalStartHz, double originalStopHz, double adjustedStartHz,
                       double adjustedStopHz);
    void activationReadinessChanged(bool ready);
    void failed(const QString &message);
    void calibrationActivatedOnDevice(int calibrationType);
    void calibrationActivated(const QString &calibrationFile, int calibrationType);

private:
    struct SoltRun;
    struct MeasurementWatch;

    bool startOperation(std::function<void()> body, bool deviceOperation);
    void operationWrapper(const std::function<void()> &body, bool deviceOperation);
    void setState(State state, const QString &detail);
    void setSoltComplete(bool complete);

    void runBody(VnaAsyncConfigurator::FreqSweepProfile requested, ExpectedTopology topology,
                 QString factoryPath, quint64 generation, bool exclusive);
    void failRun(const QString &message, bool restorePrevious, bool sweepModified,
                 const VnaAsyncConfigurator::FreqSweepProfile &requested, bool calibrationReset,
                 int unitPortCount, ElectronicCalibrationUnit *unit);
    void activationBody();
    void failActivation(const QString &text);
    void isolationBody();
    void unitInformationBody(bool detailed);
    void temperatureRefreshBody();
    bool connectionCheck(QString *error) const;
    bool holdAndRemember(std::pair<bool, int> *polling);
    void releaseAndRestart(const std::pair<bool, int> &polling);

    VnaAsyncConfigurator *m_configurator;
    std::unique_ptr<QThread> m_thread;
    std::atomic_bool m_busy{false};
    std::atomic_bool m_sessionActive{false};
    // Checked by the port detection and between standards, and also handed to the unit as its stop
    // flag.
    std::atomic_bool m_stopRequested{false};
    std::atomic_bool m_soltComplete{false};
    std::atomic_bool m_activationPending{false};
    std::atomic_bool m_activatedOnce{false};
    // Cleared when the Server does not confirm that it released the unit and restored the
    // analyser; failRun then leaves sweep and calibration as they are.
    std::atomic_bool m_restoreAllowed{true};
    std::atomic<qint32> m_calibrationType{8};
    std::atomic<quint64> m_runGeneration{0};
    std::atomic_bool m_exclusiveRun{false};
    std::atomic<qint32> m_state{0};
    Timings m_timings;

    // Mutable so that const methods can lock it. The run takes it in short blocks and releases it
    // before each device job.
    mutable QMutex m_stateMutex;
    ElectronicCalibrationUnitInfo m_lastUnitInfo;
    ElectronicCalibrationSession m_session;
    QString m_setupFilePath;
    QString m_rollbackFilePath;
    // False together with an empty path means that no calibration was active when the run looked
    // for one to preserve.
    bool m_rollbackPresent = false;
    VnaAsyncConfigurator::CalibrationKitInfo m_savedKitInfo;
    // Stays false while m_savedKitInfo is merely captured and turns true just before the setup is
    // loaded.
    bool m_kitInfoSaved = false;
    bool m_sessionPrepared = false;
    // Taken over by the next run as its calibrationReset, so even an early failure brings the
    // user's calibration back.
    bool m_calibrationDisabled = false;
    // The sweep as requested, before it is narrowed to the range of the coefficients.
    VnaAsyncConfigurator::FreqSweepProfile m_calibrationSweep;
    bool m_calibrationSweepKnown = false;
    bool m_sweepAdjusted = false;
    // After a run has built its setup, 0 here or in the next field marks an analyser port without
    // a unit port.
    int m_vna1EcalPort = 1;
    int m_vna2EcalPort = 2;
    std::atomic<quint8> m_isolationSource{0};
};

// Lets stateChanged carry a State through queued connections, since operations run on a thread
// other than the receiver's.
Q_DECLARE_METATYPE(ElectronicCalibrationController::State)

#endif
