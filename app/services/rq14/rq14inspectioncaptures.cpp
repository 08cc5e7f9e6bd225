/*
 * Takes the inspection's measurements: it sweeps the band in three Single segments, merges them
 * into one 1001-point capture and can average five such captures in linear power. Device reads and
 * state changes go through runJob as worker jobs that carry a copy of the session binding, while
 * sweep settings go through the configurator's own calls and are then polled until applied. A
 * segment frame counts once it is newer than the baseline read before the sweep and passes
 * validateInspectionFrame. The polling loops watch the binding, cancellation and a steady-clock
 * deadline, and failures come back as translated text in the error argument.
 */
#include "rq14/rq14inspectioncaptures.h"

#include "traces/clientaverage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using Cfg = VnaAsyncConfigurator;

namespace {

// Context for the inspection's own run messages; trFrame serves the frame validation texts and
// sharedText the texts that the shared job steps produce.
QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14InspectionController", text);
}

QString trFrame(const char *text)
{
    return QCoreApplication::translate("Rq14Inspection", text);
}

// The shared job texts, as the shared steps word them.
QString sharedText(const char *text)
{
    return QCoreApplication::translate("Z38PcbaTestController", text);
}

// Returns false so that a caller can set the message and leave in one statement; a null error
// pointer drops the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The tolerance is relative above 1 and absolute below it: at 6000000000 Hz a difference of up to
// 6 Hz passes, near zero only 1e-9. The plain equality also covers equal infinities, whose
// difference is NaN. A NaN on either side never matches.
bool nearlyEqual9(double a, double b)
{
    return a == b || std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

// Floating-point settings are compared with tolerance because a readback may be rounded; counts,
// sweep type and the S-parameter mask must match exactly.
bool sameFreqProfile(const Cfg::FreqSweepProfile &a, const Cfg::FreqSweepProfile &b)
{
    return nearlyEqual9(a.startFreq, b.startFreq) && nearlyEqual9(a.stopFreq, b.stopFreq) &&
           nearlyEqual9(a.powerLevel, b.powerLevel) && nearlyEqual9(a.ifbw, b.ifbw) &&
           nearlyEqual9(a.dwellTime, b.dwellTime) && a.points == b.points && a.sweepType == b.sweepType &&
           a.average == b.average && a.sParams == b.sParams;
}

bool samePowerProfile(const Cfg::PowerSweepProfile &a, const Cfg::PowerSweepProfile &b)
{
    return nearlyEqual9(a.startPower, b.startPower) && nearlyEqual9(a.stopPower, b.stopPower) &&
           nearlyEqual9(a.cwFreq, b.cwFreq) && nearlyEqual9(a.ifbw, b.ifbw) &&
           nearlyEqual9(a.dwellTime, b.dwellTime) && a.points == b.points && a.average == b.average &&
           a.sParams == b.sParams;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Queues one unnamed job and waits for it; false when the queue refused it.
template <typename F, typename R = std::invoke_result_t<F &, vna_device *>>
bool runJob(Cfg *cfg, F &&job, R *out)
{
    // The result future blocks the calling thread until the job has run, so a job may safely
    // capture small values but the caller cannot react to cancellation meanwhile. On refusal the
    // output is left untouched, which lets callers preset it.
    auto queued = cfg->enqueueTask(std::forward<F>(job));
    if (!queued.second || !queued.first.valid())
        return false;
    *out = queued.first.get();
    return true;
}

} // namespace

// The segments join into one even grid with a step of 5999900 Hz: 594090100 + 5999900 gives
// 600090000, and 1194080100 + 5999900 gives 1200080000. Their points add up to 100 + 100 + 801 =
// 1001, the total captureSegmentedSweeps insists on, so a changed segment needs a matching change
// there and in the marker's frequency grid.
const std::array<InspectionSegmentPlan, 3> &inspectionSegmentPlan()
{
    static const std::array<InspectionSegmentPlan, 3> plan{
        {{100000.0, 594090100.0, 100}, {600090000.0, 1194080100.0, 100}, {1200080000.0, 6000000000.0, 801}}};
    return plan;
}

// Only the frequencies and the point count differ between segments. These exact values are also
// what waitForSweepSettings looks for in the applied configuration.
Cfg::FreqSweepProfile segmentSweepProfile(const InspectionSegmentPlan &segment)
{
    Cfg::FreqSweepProfile profile;
    profile.startFreq = segment.startHz;
    profile.stopFreq = segment.stopHz;
    profile.points = quint32(segment.points);
    profile.sweepType = Cfg::SweepType::Linear;
    profile.powerLevel = 0.0;
    profile.ifbw = 100.0;
    profile.dwellTime = 0.0;
    // No averaging on the instrument side; collectDynamicRangeAverage averages whole captures in
    // the client instead.
    profile.average = 1;
    profile.sParams = Cfg::AllSParamsMask;
    return profile;
}

// Keeps just the identity and counters of a frame, enough to recognise a newer or repeated sweep
// without holding its arrays.
FrameSummary frameSummary(const TestFrameHeader &header)
{
    FrameSummary summary;
    summary.serverInstance = header.serverInstance;
    summary.deviceSession = header.deviceSession;
    summary.configGeneration = header.configGeneration;
    summary.processingGeneration = header.processingGeneration;
    summary.controlGeneration = header.controlGeneration;
    summary.physicalSweep = header.physicalSweep;
    summary.sequence = header.sequence;
    return summary;
}

// The rejected flag, which must not be null, tells a refused queue from a job that ran: with it
// set the capture is empty, without it any failure is in capture.error.
Capture captureInspectionDeviceState(const InspectionCaptureContext &context, bool *rejected)
{
    *rejected = false;
    // Copied so that the job carries its own binding and does not reach back into the context from
    // the worker thread.
    const TestSessionBinding binding = context.binding();
    Capture capture;
    if (!runJob(
            context.configurator,
            [binding](vna_device *device) {
                return TestDeviceJobs::captureDeviceState(device, binding, false,
                                                          TestDeviceJobs::CaptureOrder::FramesFirst);
            },
            &capture)) {
        *rejected = true;
        return capture;
    }
    // The inspection names the Single/Run reads its own way.
    if (capture.error == sharedText("Unable to read the actual sweep state before the test"))
        capture.error = tr("Unable to read the actual Single/Run state");
    else if (capture.error == sharedText("The pre-test Run/Stop state readback is invalid"))
        capture.error = tr("The actual Run state readback is invalid");
    return capture;
}

// When the queue refuses the job, rejected is set and the pair stays false with an empty text, so
// the caller has to supply the message.
std::pair<bool, QString> disableInspectionDeEmbedding(const InspectionCaptureContext &context, bool *rejected)
{
    *rejected = false;
    const TestSessionBinding binding = context.binding();
    std::pair<bool, QString> result{false, QString()};
    if (!runJob(
            context.configurator,
            [binding](vna_device *device) { return TestDeviceJobs::disableDeEmbedding(device, binding); },
            &result))
        *rejected = true;
    return result;
}

// An empty return means success only while rejected is false, since a refused job also returns an
// empty string. Only the enabled flag of the saved port extension is handed to the job.
QString restoreInspectionDeEmbedding(const InspectionCaptureContext &context, const Capture &saved,
                                     bool *rejected)
{
    *rejected = false;
    const TestSessionBinding binding = context.binding();
    const bool enabled = saved.portExtension.enabled;
    QString text;
    if (!runJob(
            context.configurator,
            [binding, enabled](vna_device *device) {
                return TestDeviceJobs::restoreDeEmbedding(device, binding, enabled,
                                                          TestDeviceJobs::ReplyCase::Any);
            },
            &text)) {
        *rejected = true;
        return QString();
    }
    // The job's own text serves only as a failure signal and is replaced by one general message.
    return text.isEmpty() ? QString() : tr("Original de-embedding state restore or readback failed");
}

// Compares the device with the running and single flags captured earlier. A refused job counts as
// not restored, and the reason for a mismatch is not passed on.
bool verifyInspectionRunStateRestored(const InspectionCaptureContext &context, const Capture &saved)
{
    const TestSessionBinding binding = context.binding();
    const bool running = saved.running;
    const bool single = saved.single;
    QString text = QStringLiteral("rejected");
    if (!runJob(
            context.configurator,
            [binding, running, single](vna_device *device) {
                return TestDeviceJobs::verifyRunStateRestored(device, binding, running, single);
            },
            &text))
        return false;
    return text.isEmpty();
}

// The binding is checked before and after the job, because the connection can change while the
// call is blocked. A frame read across such a change is reported as failed even when the read
// itself succeeded.
FrameQueryResult queryInspectionFrame(const InspectionCaptureContext &context)
{
    FrameQueryResult result;
    const QString changed = tr("The VNA connection changed during inspection");
    if (!context.isBound()) {
        result.error = changed;
        return result;
    }
    const TestSessionBinding binding = context.binding();
    if (!runJob(
            context.configurator,
            [binding](vna_device *device) { return TestDeviceJobs::readTestFrame(device, binding); },
            &result)) {
        // Starts from an empty result so that nothing but the rejection text is reported.
        result = FrameQueryResult();
        result.error = tr("VNA worker queue rejected the VTF1 query");
        return result;
    }
    if (!context.isBound()) {
        result.ok = false;
        result.error = changed;
        return result;
    }
    // The match is on translated text, so it works only while the wording here equals that of the
    // shared step; any other error passes through unchanged.
    if (result.error == sharedText("The VNA connection changed during the test"))
        result.error = changed;
    else if (result.error == sharedText("Complete VTF1 frame is missing frequency or S-parameter arrays"))
        result.error = tr("VTF1 frame is missing frequency or S-parameter arrays");
    return result;
}

// The stored type is tested before the profile is extracted, because a variant of another type
// would yield a default profile rather than an error.
bool frequencySweepApplied(const Cfg::AppliedConfig &applied, const Cfg::FreqSweepProfile &expected)
{
    return applied.mode == Cfg::Mode::FreqSweep && applied.profile.canConvert<Cfg::FreqSweepProfile>() &&
           sameFreqProfile(applied.profile.value<Cfg::FreqSweepProfile>(), expected);
}

// Two configurations match only as frequency sweeps or as power sweeps whose profiles have the
// expected type. Any other mode gives false, even when both sides are identical.
bool sweepConfigurationsMatch(const Cfg::AppliedConfig &a, const Cfg::AppliedConfig &b)
{
    if (a.mode != b.mode)
        return false;
    const int freq = qMetaTypeId<Cfg::FreqSweepProfile>();
    const int power = qMetaTypeId<Cfg::PowerSweepProfile>();
    if (a.mode == Cfg::Mode::FreqSweep && a.profile.userType() == freq && b.profile.userType() == freq)
        return sameFreqProfile(a.profile.value<Cfg::FreqSweepProfile>(),
                               b.profile.value<Cfg::FreqSweepProfile>());
    if (a.mode == Cfg::Mode::PowerSweep && a.profile.userType() == power && b.profile.userType() == power)
        return samePowerProfile(a.profile.value<Cfg::PowerSweepProfile>(),
                                b.profile.value<Cfg::PowerSweepProfile>());
    return false;
}

// Polls the applied configuration until it equals the requested profile. With ignoreCancel set, a
// cancelled run still waits here, but a lost binding or the timeout ends the wait either way.
bool waitForSweepSettings(const InspectionCaptureContext &context, const Cfg::FreqSweepProfile &expected,
                          bool ignoreCancel, QString *error)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(context.settingsTimeoutMs);
    for (;;) {
        if (!context.isBound())
            return fail(error, tr("The VNA connection changed during configuration"));
        if (!ignoreCancel && context.isCancelled())
            return fail(error, tr("Inspection was cancelled"));
        // The deadline is tested before the configuration, so a timeout of zero fails without
        // looking at the settings.
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(error, tr("Timed out waiting for inspection sweep settings to take effect"));
        if (frequencySweepApplied(context.configurator->appliedConfig(), expected))
            return true;
        sleepMs(context.pollMs);
    }
}

// With a valid baseline the frame must come from the same server and session and all three
// counters must have grown. If the baseline had physical sweep 7, a frame still at 7 is the old
// one, even with a higher sequence. Without a baseline, positive counters are all that can be
// asked.
bool isNewerSegmentFrame(const SegmentBoundary &boundary, const TestFrameHeader &frame)
{
    // Only the server's own counters are compared: the control revision is the client's count
    // of its requests and says nothing about the server's control generation.
    if (!boundary.baselineValid)
        return frame.controlGeneration > 0 && frame.physicalSweep > 0 && frame.sequence > 0;
    const FrameSummary &base = boundary.baseline;
    return frame.serverInstance == base.serverInstance && frame.deviceSession == base.deviceSession &&
           frame.controlGeneration > base.controlGeneration && frame.physicalSweep > base.physicalSweep &&
           frame.sequence > base.sequence;
}

// Returns the problems first and the warnings second; a frame is usable when the first list is
// empty. Checks accumulate rather than stop at the first failure, so one message can name several
// causes.
std::pair<QStringList, QStringList> validateInspectionFrame(const FrameQueryResult &frame,
                                                            const InspectionFrameExpectation &expectation)
{
    QStringList problems;
    QStringList warnings;
    const TestFrameHeader &h = frame.header;
    if ((h.flags & 0x004) == 0)
        problems << trFrame("Atomic flag is missing");
    if ((h.flags & 0x001) == 0)
        problems << trFrame("Complete flag is missing");
    if ((h.flags & 0x002) == 0)
        problems << trFrame("Terminal flag is missing");
    if (h.flags & 0x100)
        problems << trFrame("Completed Single frame is still in Running state");
    if (h.flags & 0x400)
        problems << trFrame("Input overload");
    if (h.flags & 0x800)
        problems << trFrame("Output level is not stable");
    // A PLL that was not locked is the one condition that is only a warning: the frame is still
    // accepted and the note travels with the capture.
    if (h.flags & 0x200)
        warnings << trFrame("PLL was not locked during the measurement");
    bool arrays = !frame.frequencies.isEmpty();
    for (const auto &trace : frame.sParameters)
        arrays = arrays && !trace.isEmpty();
    if (!arrays)
        problems << trFrame("Complete frame is missing frequency or S-parameter arrays");
    if (h.serverInstance != expectation.serverInstance)
        problems << trFrame("Server instance does not match this inspection");
    if (h.deviceSession != expectation.deviceSession)
        problems << trFrame("Device session does not match this inspection");
    if (h.configGeneration != expectation.configGeneration)
        problems << trFrame("Measurement configuration generation does not match this inspection");
    if (h.processingGeneration != expectation.processingGeneration)
        problems << trFrame("Processing generation does not match this inspection");
    if (h.dataStage != expectation.dataStage)
        problems << trFrame("Data stage is not calibrated data");
    if (h.sweepType != expectation.sweepType)
        problems << trFrame("Sweep type does not match");
    if (h.traceMask != expectation.traceMask)
        problems << trFrame("S-parameter set is incomplete");
    // The level may exceed the requested count, but the target must equal it.
    if (h.averageTarget != expectation.averageCount || h.averageLevel < expectation.averageCount)
        problems << trFrame("Average state is incomplete");
    // The finite test is needed because a comparison with NaN is false and would let the value
    // pass. With 100 expected, 100.5 passes and 100.6 does not.
    if (!std::isfinite(h.ifbwHz) || std::abs(h.ifbwHz - expectation.ifbwHz) > 0.5)
        problems << trFrame("IFBW does not match the inspection parameters");
    const QVector<double> &grid = expectation.grid;
    // Stops here on a size mismatch, since the loop below indexes both lists by the same position.
    if (frame.frequencies.size() != grid.size()) {
        problems << trFrame("Frequency-grid point count does not match");
        return {problems, warnings};
    }
    for (int i = 0; i < grid.size(); ++i) {
        const double f = frame.frequencies.at(i);
        if (!std::isfinite(f) || !std::isfinite(grid.at(i)) || std::abs(f - grid.at(i)) > 0.5) {
            problems << trFrame("Explicit frequency-grid point %1 does not match").arg(i + 1);
            // One wrong point is enough to report, but the start and stop checks after the loop
            // still run; an invalid S-parameter point returns at once instead.
            break;
        }
        bool valid = true;
        for (const auto &trace : frame.sParameters) {
            // The size test comes first so that a short trace is reported as missing data instead
            // of being read past its end.
            if (trace.size() != grid.size() || !std::isfinite(trace.at(i).real()) ||
                !std::isfinite(trace.at(i).imag())) {
                valid = false;
                break;
            }
        }
        if (!valid) {
            problems << trFrame("S-parameter point %1 is missing or invalid").arg(i + 1);
            return {problems, warnings};
        }
    }
    if (!grid.isEmpty()) {
        if (!std::isfinite(h.startHz) || std::abs(h.startHz - grid.constFirst()) > 0.5)
            problems << trFrame("Frame start frequency does not match");
        if (!std::isfinite(h.stopHz) || std::abs(h.stopHz - grid.constLast()) > 0.5)
            problems << trFrame("Frame stop frequency does not match");
    }
    return {problems, warnings};
}

// Runs one Single sweep and waits for its frame. The frame, warnings and error outputs may be
// null, and the frame is written only on success.
bool sweepSegment(InspectionCaptureContext &context, const InspectionSegmentPlan &segment,
                  const QVector<double> &expectedGrid, FrameQueryResult *frame, QStringList *warnings,
                  QString *error)
{
    Cfg *cfg = context.configurator;
    // Read before anything is changed, so that a frame left over from earlier acquisition can be
    // told from the new one. A failed read does not end the segment; it only selects the weaker
    // test in isNewerSegmentFrame.
    const FrameQueryResult baseline = queryInspectionFrame(context);
    const Cfg::FreqSweepProfile settings = segmentSweepProfile(segment);
    cfg->stopAcquisition();
    cfg->setFrequencySweep(settings, 3, Cfg::FrequencyEdit::Stop);
    // The Single sweep is triggered only after the settings are confirmed, otherwise it could run
    // with the previous segment's range.
    if (!waitForSweepSettings(context, settings, false, error))
        return false;
    SegmentBoundary boundary;
    boundary.appliedControlRevision = cfg->appliedConfig().controlRevision;
    boundary.baselineValid = baseline.ok;
    if (baseline.ok)
        boundary.baseline = frameSummary(baseline.header);
    cfg->setSingleSweep(true);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(context.frameTimeoutMs);
    QString pending;
    while (!context.isCancelled() && context.isBound() && std::chrono::steady_clock::now() < deadline) {
        FrameQueryResult candidate = queryInspectionFrame(context);
        if (!candidate.ok) {
            // Query errors are not final: the loop keeps the latest reason for the timeout message
            // and tries again.
            pending = candidate.error;
        } else if (!isNewerSegmentFrame(boundary, candidate.header)) {
            pending = tr("Still waiting for a new physical sweep frame from this Single sweep");
        } else {
            InspectionFrameExpectation expectation;
            // Server, session and both generations are taken from the candidate, so those
            // comparisons hold by construction here. What the frame is really tested against is
            // the expected grid and the defaults of the expectation.
            expectation.serverInstance = candidate.header.serverInstance;
            expectation.deviceSession = candidate.header.deviceSession;
            expectation.configGeneration = candidate.header.configGeneration;
            expectation.processingGeneration = candidate.header.processingGeneration;
            expectation.grid = expectedGrid;
            const auto checked = validateInspectionFrame(candidate, expectation);
            if (checked.first.isEmpty()) {
                // The warnings list is shared by the three segments of a capture, so a text
                // already present is not added again.
                for (const QString &warning : checked.second)
                    if (warnings && !warnings->contains(warning))
                        warnings->append(warning);
                if (frame)
                    *frame = std::move(candidate);
                return true;
            }
            pending = checked.first.join(QStringLiteral("; "));
        }
        sleepMs(context.pollMs);
    }
    // The loop can end by cancellation, a lost binding or the deadline; the first two are ruled
    // out before the failure is called a timeout.
    if (context.isCancelled())
        return fail(error, tr("Inspection was cancelled"));
    if (!context.isBound())
        return fail(error, tr("The VNA connection changed during inspection"));
    // The last reason may be the client library's own text: shown in the interface's language.
    return fail(error, tr("Timed out waiting for a complete segmented Single frame: %1")
                           .arg(tr(pending.toUtf8().constData())));
}

// Fills the capture output only when all three segments and the merged grid are good. The
// summaries are cleared at the start and grow with each segment, so after a failure they can hold
// one or two entries.
bool captureSegmentedSweeps(InspectionCaptureContext &context, const InspectionStagePlanEntry &entry,
                            int stageIndex, int stageCount, int attempt, InspectionCapture *capture,
                            QVector<FrameSummary> *summaries, QString *error)
{
    if (summaries)
        summaries->clear();
    InspectionCapture made;
    // Counts attempts, not successes, so a failed capture uses up its number and identifiers do
    // not repeat while the context keeps its run id and counter. The third call of a run "A" gets
    // "A-3".
    ++context.captureCounter;
    made.captureId = QStringLiteral("%1-%2").arg(context.runId).arg(context.captureCounter);
    made.stageId = entry.stageId;
    made.port1Fixture = entry.port1Fixture;
    made.port2Fixture = entry.port2Fixture;
    made.captureRole = entry.captureRole;
    made.retryGroup = entry.retestFrom;
    made.stageIndex = stageIndex;
    made.stageCount = stageCount;
    made.attempt = attempt;
    made.connection = quint8(connectionKindOf(entry));
    made.confirmedAt = QDateTime::currentDateTimeUtc();
    // A missing marker gives an empty grid, which fails at the first segment's slice before
    // anything is swept.
    const QVector<double> grid = context.marker ? context.marker->frequencyGrid : QVector<double>();
    int offset = 0;
    for (const InspectionSegmentPlan &plan : inspectionSegmentPlan()) {
        // The slices start at points 0, 100 and 200. The call shortens a slice at the end of the
        // table instead of failing, which is why its size is checked next.
        const QVector<double> slice = grid.mid(offset, plan.points);
        if (slice.size() < plan.points)
            return fail(error, tr("FactoryCal segmented frequency table is incomplete"));
        InspectionSegment segment;
        segment.startHz = plan.startHz;
        segment.stopHz = plan.stopHz;
        segment.points = plan.points;
        segment.startedAt = QDateTime::currentDateTimeUtc();
        FrameQueryResult frame;
        if (!sweepSegment(context, plan, slice, &frame, &made.warnings, error))
            return false;
        segment.completedAt = QDateTime::currentDateTimeUtc();
        segment.physicalSweepId = frame.header.physicalSweep;
        made.segments.append(segment);
        if (summaries)
            summaries->append(frameSummary(frame.header));
        made.physicalSweepIds.append(frame.header.physicalSweep);
        made.frequenciesHz += frame.frequencies;
        for (int s = 0; s < 4; ++s)
            made.traces[s] += frame.sParameters[s];
        offset += plan.points;
    }
    // The merged arrays and the reference table must both have exactly 1001 points, because the
    // loop after this reads both up to index 1000.
    if (made.frequenciesHz.size() != 1001 || grid.size() != 1001)
        return fail(error, tr("The three sweeps did not merge into 1001 points"));
    for (int i = 0; i < 1001; ++i)
        if (std::abs(made.frequenciesHz.at(i) - grid.at(i)) > 0.5)
            return fail(error,
                        tr("Inspection frequency table does not match FactoryCal point %1").arg(i + 1));
    made.completedAt = QDateTime::currentDateTimeUtc();
    if (capture)
        *capture = std::move(made);
    return true;
}

// Collects five distinct captures and averages S21 and S12. The averaged output is touched only
// after all five are accepted, while lastCapture already changes with each accepted one. A caller
// may pass an averaged capture that is already filled in; its identity, traces and earlier
// warnings are then kept.
bool collectDynamicRangeAverage(InspectionCaptureContext &context, const InspectionStagePlanEntry &entry,
                                int stageIndex, int stageCount, int attempt, InspectionCapture *averaged,
                                InspectionCapture *lastCapture, QVector<AveragedPowerTrace> *averagedTraces,
                                QString *error)
{
    if (!averaged || !lastCapture || !averagedTraces)
        return fail(error, tr("Dynamic-range client average output parameters are invalid"));
    constexpr int Count = 5;
    ClientAverageAccumulator accumulator;
    accumulator.configure(Count, context.generation);
    QVector<InspectionAverageInput> inputs;
    QVector<FrameSummary> seen;
    QStringList warnings = averaged->warnings;
    int duplicates = 0;
    int n = 1;
    const QVector<double> grid = context.marker ? context.marker->frequencyGrid : QVector<double>();
    while (n <= Count) {
        // Reports 10, 13, 16, 19 and 22 for the five levels; a repeated level reports its value
        // again.
        if (context.progress)
            context.progress(3 * n + 7,
                             tr("Collecting dynamic-range client average %1/%2").arg(n).arg(Count));
        InspectionCapture capture;
        QVector<FrameSummary> summaries;
        if (!captureSegmentedSweeps(context, entry, stageIndex, stageCount, attempt, &capture, &summaries,
                                    error))
            return false;
        if (summaries.size() != 3)
            return fail(error, tr("Dynamic-range sweep frame identity count is incomplete"));
        // The first accepted sweep fixes the server and session for the whole average; before
        // there is one, the three segments are compared among themselves.
        const FrameSummary reference = seen.isEmpty() ? summaries.constFirst() : seen.constFirst();
        for (const FrameSummary &summary : qAsConst(summaries))
            if (summary.serverInstance != reference.serverInstance ||
                summary.deviceSession != reference.deviceSession)
                return fail(error, tr("Frame source changed during dynamic-range averaging"));
        // A capture is a repeat if any of its three physical sweeps was already averaged, as
        // counting it twice would give that sweep double weight.
        bool repeat = false;
        for (const FrameSummary &summary : qAsConst(summaries))
            for (const FrameSummary &old : qAsConst(seen))
                repeat = repeat || (summary.serverInstance == old.serverInstance &&
                                    summary.deviceSession == old.deviceSession &&
                                    summary.physicalSweep == old.physicalSweep);
        if (repeat) {
            // The limit covers the whole average, not each level: three repeats are tolerated and
            // the fourth fails. A repeat leaves n as it is, so the same level is collected again.
            if (++duplicates > 3)
                return fail(error, tr("Dynamic-range duplicate sweep frames exceeded the retry limit"));
            continue;
        }
        QVector<AverageInput> frames;
        // The order S21, S12 matters, because the results are assigned back by position at the
        // end.
        for (const int s : {int(SParamS21), int(SParamS12)}) {
            AverageInput input;
            input.sParam = s == SParamS21 ? quint32(Cfg::SParam::S21) : quint32(Cfg::SParam::S12);
            input.x = grid;
            input.real.reserve(capture.traces[s].size());
            input.imag.reserve(capture.traces[s].size());
            for (const Complex &value : qAsConst(capture.traces[s])) {
                input.real.append(value.real());
                input.imag.append(value.imag());
            }
            frames.append(input);
        }
        const ClientAverageResult accumulated = accumulator.accumulate(frames, true, quint64(n));
        // The level must follow n exactly; a lower or higher one would mean that the accumulator
        // and the list of inputs no longer describe the same sweeps.
        if (!accumulated.hasData || !accumulated.accepted || accumulated.level != quint32(n))
            return fail(error, tr("Dynamic-range client average did not accept complete sweep %1").arg(n));
        InspectionAverageInput input;
        input.captureId = capture.captureId;
        input.level = n;
        input.attempt = capture.attempt;
        input.startedAt =
            capture.segments.isEmpty() ? capture.confirmedAt : capture.segments.constFirst().startedAt;
        input.completedAt = capture.completedAt;
        input.physicalSweepIds = capture.physicalSweepIds;
        input.segments = capture.segments;
        inputs.append(input);
        for (const QString &warning : qAsConst(capture.warnings))
            if (!warnings.contains(warning))
                warnings.append(warning);
        // Recorded only after the accumulator has accepted the capture, so the list holds three
        // entries for each averaged sweep, 15 at the end.
        seen += summaries;
        *lastCapture = capture;
        ++n;
    }
    const ClientAverageResult snapshot = accumulator.snapshot();
    if (!snapshot.hasData || snapshot.level != quint32(Count) || snapshot.frames.size() != 2 ||
        inputs.size() != Count)
        return fail(error, tr("Dynamic-range five-average result is incomplete"));
    // An empty id means that there is no earlier capture to extend, so the last accepted one
    // supplies the identity and the raw traces. The warnings are set afterwards because this
    // assignment would overwrite them.
    if (averaged->captureId.isEmpty())
        *averaged = *lastCapture;
    averaged->warnings = warnings;
    averagedTraces->clear();
    for (int k = 0; k < 2; ++k) {
        AveragedPowerTrace trace;
        trace.frequencies = snapshot.frames.at(k).x;
        trace.powers = snapshot.frames.at(k).power;
        averagedTraces->append(trace);
        // Index 0 is S21 and index 1 is S12, the order in which the frames were fed in.
        averaged->averagedPower[k == 0 ? SParamS21 : SParamS12] = trace.powers;
    }
    averaged->clientAverageCount = Count;
    averaged->averageMethod = QStringLiteral("client_linear_power");
    averaged->averageInputs = inputs;
    return true;
}

// Returns the ids in input order, or nothing at all if one is empty or appears twice: "A-3",
// "A-4", "A-3" gives an empty list, not two ids. A capture without averaging inputs gives an empty
// list too.
QStringList inputCaptureIds(const InspectionCapture &capture)
{
    QStringList ids;
    for (const InspectionAverageInput &input : capture.averageInputs) {
        if (input.captureId.isEmpty() || ids.contains(input.captureId))
            return {};
        ids.append(input.captureId);
    }
    return ids;
}
