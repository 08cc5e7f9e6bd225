#ifndef LUMETRA_DEVICE_VNARECORDS_H
#define LUMETRA_DEVICE_VNARECORDS_H

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <array>

// The instrument's vocabulary and the records the worker hands out: sweep profiles, applied
// configuration, device and calibration state, streaming frames. The worker derives from this
// class, so "VnaAsyncConfigurator::AppliedConfig" and "VnaRecords::AppliedConfig" name the
// same type; code below the worker names them through VnaRecords and never sees the worker.
// A QObject only so that the enumerations are published on the worker's meta-object.
class VnaRecords : public QObject
{
    Q_OBJECT

public:
    enum class Mode : int { FreqSweep = 0, PowerSweep = 1, None = 2 };
    Q_ENUM(Mode)

    enum class ModeSettings : int {
        FreqLinearSweep = 0,
        FreqLogSweep = 1,
        PowerSweep = 2,
        ZeroSpanCWSweep = 3
    };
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

    enum class CalibrationStandard : int {
        Open = 0,
        Short = 1,
        Load = 2,
        Reflect = 3,
        Through = 4,
        Line = 5,
        Last = 6
    };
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

    enum class CalibrationPhase : int {
        Idle = 0,
        Measuring = 1,
        WaitingNext = 2,
        Ready = 3,
        Active = 4,
        Error = 5
    };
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

    // What the program knows of an S-parameter, one row each, in the order above.
    struct SParamInfo
    {
        SParam sParam;
        const char *name;
        bool reflection; // S11 and S22
    };
    static constexpr std::array<SParamInfo, 4> SParams{{{SParam::S11, "S11", true},
                                                        {SParam::S21, "S21", false},
                                                        {SParam::S12, "S12", false},
                                                        {SParam::S22, "S22", true}}};
    // Null for anything that is not a single S-parameter bit.
    static constexpr const SParamInfo *sParamInfo(SParam sparam)
    {
        for (const SParamInfo &row : SParams)
            if (row.sParam == sparam)
                return &row;
        return nullptr;
    }
    static constexpr bool isReflection(SParam sparam)
    {
        const SParamInfo *row = sParamInfo(sparam);
        return row && row->reflection;
    }
    // "S11", "S21", ...; null for anything that is not a single S-parameter bit.
    static const char *sParamText(SParam sparam);
    // Exact, case-sensitive names; false (and sparam untouched) for anything else.
    static bool sParamFromText(const QString &text, SParam *sparam);

    struct FreqSweepProfile
    {
        double startFreq = 10e6; // Hz
        double stopFreq = 6e9;   // Hz
        quint32 points = 401;
        SweepType sweepType = SweepType::Linear;
        double powerLevel = 0.0; // dBm
        double ifbw = 10e3;      // Hz
        double dwellTime = 0.0;  // s
        quint32 average = 1;
        quint8 sParams = AllSParamsMask;
    };

    struct PowerSweepProfile
    {
        double startPower = -30.0; // dBm
        double stopPower = 0.0;    // dBm
        quint32 points = 401;
        double cwFreq = 100e6;  // Hz
        double ifbw = 10e3;     // Hz
        double dwellTime = 0.0; // s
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

protected:
    explicit VnaRecords(QObject *parent = nullptr) : QObject(parent) {}
};

Q_DECLARE_METATYPE(VnaRecords::FreqSweepProfile)
Q_DECLARE_METATYPE(VnaRecords::PowerSweepProfile)
Q_DECLARE_METATYPE(VnaRecords::AppliedConfig)
Q_DECLARE_METATYPE(VnaRecords::DeviceState)
Q_DECLARE_METATYPE(VnaRecords::TraceData)
Q_DECLARE_METATYPE(VnaRecords::StreamingFrame)
Q_DECLARE_METATYPE(VnaRecords::CalibrationState)
Q_DECLARE_METATYPE(VnaRecords::ReferenceConfig)
Q_DECLARE_METATYPE(VnaRecords::CalibrationReconnectState)
Q_DECLARE_METATYPE(VnaRecords::CalibrationKitInfo)
Q_DECLARE_METATYPE(VnaRecords::CalibrationFinalizeResult)

#endif
