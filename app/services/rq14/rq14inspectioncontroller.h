#ifndef LUMETRA_RQ14_RQ14INSPECTIONCONTROLLER_H
#define LUMETRA_RQ14_RQ14INSPECTIONCONTROLLER_H

#include "device/vnaasyncconfigurator.h"
#include "rq14/factorycalreference.h"
#include "rq14/inspectionplan.h"
#include "rq14/inspectionrecords.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;

Q_DECLARE_METATYPE(Rq14Inspection::InspectionStageId)

enum class StageLimitDecision : quint8 { None = 0, Retest = 1, Ignore = 2 };

// What the start of an inspection requires of the instrument and its calibration.
struct InspectionStartState
{
    bool connected = false;
    QString model;
    QString serial;
    quint64 connectionGeneration = 0;
    quint64 calibrationGeneration = 0;
    bool calibrationPresent = false;
    qint32 calibrationType = 8;
    bool defaultCalibration = false;
    quint8 isolationSource = 0; // 0 none, 1 factory, 2 user
    bool identityValid = false;
    QString factoryCalIdentity;
    // Another job holds the device (a calibration, a test, a port-extension read): a start now
    // would be refused as occupied.
    bool deviceHeld = false;
};

struct InspectionStartCheck
{
    bool ok = false;
    QString error;
};

InspectionStartCheck checkInspectionStartState(const InspectionStartState &state);
// What the start check reads, taken from the configurator (copies under its state lock).
InspectionStartState inspectionStartStateOf(const VnaAsyncConfigurator &configurator);
// Every type but Last (no calibration).
bool isCalibrationTypeSet(VnaAsyncConfigurator::CalibrationType type);
// The active calibration is the instrument's two-port factory calibration.
bool isFactoryTwoPortCalibration(const VnaAsyncConfigurator::CalibrationState &state);

QString stageLimitMessage(Rq14Inspection::InspectionStageId stage,
                          const QVector<InspectionMetricResult> &metrics);
QStringList connectionChangeSuspects(const InspectionStagePlanEntry &entry, const InspectionCapture &previous,
                                     const InspectionCapture &current);
QString portConnectionInstruction(int port, InspectionFixture fixture);
// The two ports' instructions as sentences of one instruction, ending with the confirmation.
QString composeConnectionInstructions(const QString &port1, const QString &port2);
void addCompletedStage(InspectionResult &result, const QVector<InspectionStagePlanEntry> &plan,
                       Rq14Inspection::InspectionStageId stage);
void appendMessageLine(QString &text, const QString &line);

// Runs one RQ-14 inspection at a time on a thread of its own; every device step is a job of the
// configurator's worker inside its exclusive test session.
class Rq14InspectionController : public QObject
{
    Q_OBJECT

public:
    // Waits and limits of a run; tests shorten them.
    struct Timings
    {
        int pollMs = 50;
        int settingsTimeoutMs = 15000;
        int frameTimeoutMs = 90000;
        int readbackTimeoutMs = 15000;
        int answerSliceMs = 250;
    };

    explicit Rq14InspectionController(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);
    ~Rq14InspectionController() override;

    bool isRunning() const { return running.load(); }
    bool start(InspectionMode mode, const QString &reportBase, QString *error = nullptr);
    void requestCancel();
    void cancelAndWait();
    void confirmConnectionStep();
    void retestStage();
    void ignoreStageLimit();
    InspectionResult result() const;
    bool retryReportSave(QString *error = nullptr);

    void setTimings(const Timings &timings) { m_timings = timings; }
    Timings timings() const { return m_timings; }
    VnaAsyncConfigurator *configurator() const { return m_configurator; }
    bool isCancelRequested() const { return cancelRequested.load(); }
    const std::atomic_bool *cancelFlag() const { return &cancelRequested; }

    // The stage engine's services (inspection thread).
    void setResult(const InspectionResult &result);
    void armConnectionStep();
    void requestConnectionStep(int step, int total, Rq14Inspection::InspectionStageId stage,
                               const QString &title, const QString &instructions, InspectionMode mode,
                               InspectionConnectionKind kind);
    bool waitForConnectionStep();
    void armStageLimitDecision();
    StageLimitDecision waitForStageLimitDecision();
    bool writeCheckpoint(InspectionResult &result, QString &runError);
    void reportProgress(int percent, const QString &message) { emit progressChanged(percent, message); }

signals:
    void runningChanged(bool running);
    void progressChanged(int percent, const QString &message);
    void connectionStepRequested(int step, int total, const QString &title, const QString &instructions);
    void stageRequested(int stage, int total, Rq14Inspection::InspectionStageId id, const QString &title,
                        const QString &instructions);
    void connectionChangeWarning(const QString &message);
    void stageLimitExceeded(int step, int total, const QString &title, const QString &message);
    void resultChanged();
    void finished(bool environmentRestored);

private:
    static void runInspection(Rq14InspectionController *controller, InspectionMode mode,
                              FactoryCalSourceMarker marker, quint64 generation);
    void clearAnswers();
    void joinWorker();

    VnaAsyncConfigurator *m_configurator;
    // A QThread, so that the report's text layout may use timers on it.
    std::unique_ptr<QThread> worker;
    std::atomic_bool running{false};
    std::atomic_bool cancelRequested{false};
    mutable std::mutex resultLock;
    InspectionResult m_result;
    std::mutex stepLock;
    std::condition_variable stepChanged;
    bool stepPending = false;
    bool stepConfirmed = false;
    bool limitDecisionPending = false;
    StageLimitDecision limitDecision = StageLimitDecision::None;
    Timings m_timings;
};

#endif
