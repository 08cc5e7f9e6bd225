#ifndef LUMETRA_RQ14_RQ14INSPECTIONCAPTURES_H
#define LUMETRA_RQ14_RQ14INSPECTIONCAPTURES_H

#include "device/testdevicesteps.h"
#include "device/vnaasyncconfigurator.h"
#include "production/testdevicerecords.h"
#include "rq14/factorycalreference.h"
#include "rq14/inspectionplan.h"
#include "rq14/inspectionrecords.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <atomic>
#include <functional>
#include <utility>

// One segment of the FactoryCal grid that one Single sweep measures.
struct InspectionSegmentPlan
{
    double startHz;
    double stopHz;
    int points;
};

// The three segments, in order: grid points 1-100, 101-200 and 201-1001.
const std::array<InspectionSegmentPlan, 3> &inspectionSegmentPlan();
// The sweep settings of a segment: linear, 0 dBm, IFBW 100 Hz, no averaging, all four S-parameters.
VnaAsyncConfigurator::FreqSweepProfile segmentSweepProfile(const InspectionSegmentPlan &segment);

struct InspectionFrameExpectation
{
    std::array<quint8, 16> serverInstance{};
    quint64 deviceSession = 0;
    quint64 configGeneration = 0;
    quint64 processingGeneration = 0;
    quint8 dataStage = 1;
    quint8 sweepType = 0;
    quint32 traceMask = 15;
    quint32 averageCount = 1;
    double ifbwHz = 100.0;
    QVector<double> grid;
};

struct FrameSummary
{
    std::array<quint8, 16> serverInstance{};
    quint64 deviceSession = 0;
    quint64 configGeneration = 0;
    quint64 processingGeneration = 0;
    quint64 controlGeneration = 0;
    quint64 physicalSweep = 0;
    quint64 sequence = 0;
};

FrameSummary frameSummary(const TestFrameHeader &header);

// What a segment's Single frame must be newer than: the frame read before the segment was
// applied (when there was one), and the configurator's control revision for the record.
struct SegmentBoundary
{
    quint64 appliedControlRevision = 0;
    bool baselineValid = false;
    FrameSummary baseline;
};

// Shared by the captures of one run.
struct InspectionCaptureContext
{
    VnaAsyncConfigurator *configurator = nullptr;
    quint64 generation = 0;
    const std::atomic_bool *cancel = nullptr;
    const FactoryCalSourceMarker *marker = nullptr;
    QString runId;
    quint64 captureCounter = 0;
    int pollMs = 50;
    int settingsTimeoutMs = 15000;
    int frameTimeoutMs = 90000;
    std::function<void(int, const QString &)> progress;

    TestSessionBinding binding() const { return TestSessionBinding{configurator, generation}; }
    bool isBound() const { return binding().isSessionBound(); }
    bool isCancelled() const { return cancel && cancel->load(); }
};

// Worker jobs, as the inspection words them.
Capture captureInspectionDeviceState(const InspectionCaptureContext &context, bool *rejected);
std::pair<bool, QString> disableInspectionDeEmbedding(const InspectionCaptureContext &context,
                                                      bool *rejected);
QString restoreInspectionDeEmbedding(const InspectionCaptureContext &context, const Capture &saved,
                                     bool *rejected);
bool verifyInspectionRunStateRestored(const InspectionCaptureContext &context, const Capture &saved);
FrameQueryResult queryInspectionFrame(const InspectionCaptureContext &context);

bool frequencySweepApplied(const VnaAsyncConfigurator::AppliedConfig &applied,
                           const VnaAsyncConfigurator::FreqSweepProfile &expected);
bool sweepConfigurationsMatch(const VnaAsyncConfigurator::AppliedConfig &a,
                              const VnaAsyncConfigurator::AppliedConfig &b);
bool waitForSweepSettings(const InspectionCaptureContext &context,
                          const VnaAsyncConfigurator::FreqSweepProfile &expected, bool ignoreCancel,
                          QString *error);
bool isNewerSegmentFrame(const SegmentBoundary &boundary, const TestFrameHeader &frame);
// Problems reject the frame; warnings (an unlocked PLL) do not.
std::pair<QStringList, QStringList> validateInspectionFrame(const FrameQueryResult &frame,
                                                            const InspectionFrameExpectation &expectation);
bool sweepSegment(InspectionCaptureContext &context, const InspectionSegmentPlan &segment,
                  const QVector<double> &expectedGrid, FrameQueryResult *frame, QStringList *warnings,
                  QString *error);
bool captureSegmentedSweeps(InspectionCaptureContext &context, const InspectionStagePlanEntry &entry,
                            int stageIndex, int stageCount, int attempt, InspectionCapture *capture,
                            QVector<FrameSummary> *summaries, QString *error);
bool collectDynamicRangeAverage(InspectionCaptureContext &context, const InspectionStagePlanEntry &entry,
                                int stageIndex, int stageCount, int attempt, InspectionCapture *averaged,
                                InspectionCapture *lastCapture, QVector<AveragedPowerTrace> *averagedTraces,
                                QString *error);
// The ids of the averaged captures, or none when one is empty or repeated.
QStringList inputCaptureIds(const InspectionCapture &capture);

#endif
