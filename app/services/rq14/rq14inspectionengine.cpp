// The body of the inspection thread: save the instrument's state, walk the stage plan with the
// operator, judge each stage, keep a checkpoint after it, restore the state and write the report.
#include "rq14/rq14inspectioncaptures.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14inspectionreportwriter.h"

#include <QCoreApplication>
#include <QDateTime>

#include <chrono>
#include <exception>
#include <thread>

using Rq14Inspection::InspectionStageId;
using Cfg = VnaAsyncConfigurator;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14InspectionController", text);
}

void mergeWarnings(QStringList &into, const QStringList &from)
{
    for (const QString &warning : from)
        if (!into.contains(warning))
            into.append(warning);
}

struct SavedState
{
    Cfg::AppliedConfig requested;
    bool pollingEnabled = false;
    int pollingIntervalMs = 250;
    Cfg::CalibrationState calibration;
    Cfg::CalibrationReconnectState reconnect;
    Capture capture;
    bool captured = false;
};

struct Reference
{
    InspectionCapture capture;
    bool present = false;
};

} // namespace

void Rq14InspectionController::runInspection(Rq14InspectionController *controller, InspectionMode mode,
                                             FactoryCalSourceMarker marker, quint64 generation)
{
    Rq14InspectionController &c = *controller;
    Cfg *cfg = c.m_configurator;
    const Timings timings = c.m_timings;

    InspectionResult working = c.result();
    const QVector<InspectionStagePlanEntry> &plan = inspectionStagePlan(mode);
    InspectionRunState state = startRunState(mode);
    QString runError;
    QString restoreErrors;
    SavedState saved;
    bool held = false;

    InspectionCaptureContext context;
    context.configurator = cfg;
    context.generation = generation;
    context.cancel = &c.cancelRequested;
    context.marker = &marker;
    context.runId = working.runId;
    context.pollMs = timings.pollMs;
    context.settingsTimeoutMs = timings.settingsTimeoutMs;
    context.frameTimeoutMs = timings.frameTimeoutMs;
    context.progress = [&c](int percent, const QString &message) { emit c.progressChanged(percent, message); };

    auto setRunError = [&runError](const QString &text) {
        if (runError.isEmpty())
            runError = text;
    };
    auto cancelled = [&c]() { return c.cancelRequested.load(); };
    // A capture that failed: the run ends cancelled when the operator cancelled it, else with the error.
    auto captureFailed = [&](const QString &error) {
        if (cancelled())
            state = cancelRun(state);
        else
            setRunError(error);
    };

    emit c.progressChanged(1, tr("Saving device state before the inspection"));
    try {
        if (!context.isBound()) {
            setRunError(tr("The VNA connection changed"));
        } else {
            saved.requested = cfg->requestedConfig();
            const std::pair<bool, int> polling = cfg->pollingState();
            saved.pollingEnabled = polling.first;
            saved.pollingIntervalMs = polling.second;
            saved.calibration = cfg->calibrationState();
            saved.reconnect = cfg->calibrationReconnectState();
            bool rejected = false;
            const Capture capture = captureInspectionDeviceState(context, &rejected);
            if (rejected)
                setRunError(tr("VNA worker queue rejected the state snapshot"));
            else if (!capture.ok)
                setRunError(capture.error);
            else {
                saved.capture = capture;
                saved.captured = true;
            }
        }
        if (runError.isEmpty()) {
            cfg->holdAcquisition();
            held = true;
            bool rejected = false;
            const std::pair<bool, QString> disabled = disableInspectionDeEmbedding(context, &rejected);
            if (rejected)
                setRunError(tr("VNA worker queue rejected the de-embedding disable operation"));
            else if (!disabled.first)
                setRunError(disabled.second);
        }

        QVector<int> attempts(plan.size(), 1);
        InspectionCapture stageCapture;
        Reference previous;
        Reference p1Open;
        Reference p2Open;
        Reference dualShort;
        InspectionStageResult stageResult;

        // The limit hand-shake; returns the decision (None when the run is cancelled).
        auto limitHandshake = [&](const InspectionStagePlanEntry &entry, const InspectionStageResult &judged,
                                  const QString &title, int attempt, int step) {
            const QString message = stageLimitMessage(entry.stageId, judged.metrics);
            working.warnings.append(tr("%1 (attempt %2)").arg(message).arg(attempt));
            c.setResult(working);
            state = markStageLimitExceeded(state);
            c.armStageLimitDecision();
            emit c.stageLimitExceeded(step, plan.size(), title, message);
            const StageLimitDecision decision = c.waitForStageLimitDecision();
            if (cancelled() || decision == StageLimitDecision::None) {
                state = cancelRun(state);
                return StageLimitDecision::None;
            }
            return decision;
        };
        // Completion after completeStage or acceptStageLimitFailure.
        auto completeWith = [&](const InspectionStagePlanEntry &entry, const QVector<InspectionMetricResult> &metrics) {
            working.curves += metrics;
            working.captures.append(stageCapture);
            mergeWarnings(working.warnings, stageCapture.warnings);
            if (entry.stageId == InspectionStageId::DualShort) {
                dualShort.capture = stageCapture;
                dualShort.present = true;
            } else if (entry.stageId == InspectionStageId::SingleSourceMatchP1Short) {
                p1Open = Reference();
            } else if (entry.stageId == InspectionStageId::SingleSourceMatchP2Short) {
                p2Open = Reference();
            }
            previous.capture = stageCapture;
            previous.present = true;
            working.outcome = state.outcome;
            addCompletedStage(working, plan, entry.stageId);
            c.writeCheckpoint(working, runError);
            c.setResult(working);
            qInfo().noquote() << "[RQ14] stage completed" << inspectionStageName(entry.stageId);
        };
        auto calculationFailed = [&](const InspectionStageResult &judged, const QString &fallback) {
            return judged.outcome == TestOutcome::Error || judged.outcome == TestOutcome::NotRun
                ? (judged.error.isEmpty() ? fallback : judged.error)
                : QString();
        };

        while (runError.isEmpty() && state.phase != InspectionRunPhase::Finished
               && state.phase != InspectionRunPhase::Closed) {
            if (cancelled()) {
                state = cancelRun(state);
                break;
            }
            const InspectionStagePlanEntry *current = currentPlanEntry(state);
            if (!current || state.stageIndex >= plan.size()) {
                setRunError(tr("Inspection stage plan is invalid"));
                break;
            }
            const InspectionStagePlanEntry entry = *current;
            const int index = state.stageIndex;
            const int step = index + 1;
            const int total = plan.size();
            const QString title = inspectionStageDisplayName(entry.stageId);
            const InspectionConnectionKind kind = connectionKindOf(entry);
            QString instructions;
            switch (entry.stageId) {
            case InspectionStageId::SingleThrough:
            case InspectionStageId::DualThrough:
                instructions = tr("Remove both standards, connect the same phase-stable cable or Through path used "
                                  "by FactoryCal, tighten the connections, and confirm.");
                break;
            case InspectionStageId::DualLoad:
                instructions = tr("Connect a Load to Port 1 and Port 2, tighten both connections, and confirm.");
                break;
            case InspectionStageId::DualShort:
                instructions = tr(
                    "Remove the Load, connect a Short to Port 1 and Port 2, tighten both connections, and confirm.");
                break;
            case InspectionStageId::DualOpen:
                instructions = tr(
                    "Remove the Short, connect an Open to Port 1 and Port 2, tighten both connections, and confirm.");
                break;
            default:
                instructions = composeConnectionInstructions(portConnectionInstruction(1, entry.port1Fixture),
                                                             portConnectionInstruction(2, entry.port2Fixture));
                break;
            }
            if (entry.stageId == InspectionStageId::SingleSourceMatchP1Open)
                p1Open = Reference();
            if (entry.stageId == InspectionStageId::SingleSourceMatchP2Open)
                p2Open = Reference();

            auto askConnection = [&]() {
                c.armConnectionStep();
                c.requestConnectionStep(step, total, entry.stageId, title, instructions, mode, kind);
                return c.waitForConnectionStep();
            };
            if (state.phase == InspectionRunPhase::AwaitingStage) {
                if (!askConnection()) {
                    state = cancelRun(state);
                    break;
                }
                state = beginStage(state);
            }
            if (state.phase != InspectionRunPhase::RunningStage) {
                setRunError(tr("Inspection stage state is invalid"));
                break;
            }

            if (entry.acquisition != InspectionAcquisition::DynamicRangeAverage) {
                bool reconfirmed = false;
                while (runError.isEmpty()) {
                    emit c.progressChanged(5 + (index * 84) / total, tr("Collecting three sweeps for %1").arg(title));
                    QString error;
                    if (!captureSegmentedSweeps(context, entry, index, total, attempts[index], &stageCapture, nullptr,
                                                &error)) {
                        captureFailed(error);
                        break;
                    }
                    const QStringList suspects = previous.present && !reconfirmed
                        ? connectionChangeSuspects(entry, previous.capture, stageCapture)
                        : QStringList();
                    if (suspects.isEmpty())
                        break;
                    const QString message = tr("%1 data for the previous and current connection states is nearly "
                                               "identical; check the standards and confirm again.")
                                                .arg(title);
                    if (!working.warnings.contains(message))
                        working.warnings.append(message);
                    c.setResult(working);
                    c.armConnectionStep();
                    c.requestConnectionStep(step, total, entry.stageId, title, instructions, mode, kind);
                    emit c.connectionChangeWarning(message);
                    if (!c.waitForConnectionStep()) {
                        state = cancelRun(state);
                        break;
                    }
                    reconfirmed = true;
                }
            }
            if (!runError.isEmpty() || state.phase == InspectionRunPhase::Finished)
                break;

            if (entry.stageId == InspectionStageId::SingleDynamicRangeAndDirectivityP1) {
                if (entry.acquisition != InspectionAcquisition::DynamicRangeAverage) {
                    setRunError(tr("Single-kit stage 1 acquisition plan is invalid"));
                    break;
                }
                stageCapture = InspectionCapture();
                InspectionCapture lastSweep;
                QVector<AveragedPowerTrace> traces;
                QString error;
                if (!collectDynamicRangeAverage(context, entry, index, total, attempts[index], &stageCapture,
                                                &lastSweep, &traces, &error)) {
                    captureFailed(error);
                    break;
                }
                const QStringList ids = inputCaptureIds(stageCapture);
                if (ids.size() != 5) {
                    setRunError(QStringLiteral("Single-kit stage 1 five-average input capture traceability is incomplete"));
                    break;
                }
                stageResult = calculateStageMetrics(entry, stageCapture, nullptr);
                for (InspectionMetricResult &metric : stageResult.metrics)
                    if (metric.metric == InspectionMetric::EffectiveIsolation)
                        metric.inputCaptureIds = ids;
                const QString failure = calculationFailed(stageResult, tr("Single-kit stage 1 data calculation failed"));
                if (!failure.isEmpty()) {
                    setRunError(failure);
                    break;
                }
                if (stageResult.outcome == TestOutcome::Fail) {
                    const StageLimitDecision decision = limitHandshake(entry, stageResult, title, attempts[index], step);
                    if (decision == StageLimitDecision::None)
                        break;
                    if (decision == StageLimitDecision::Retest) {
                        state = retestStageGroup(state);
                        ++attempts[index];
                        continue;
                    }
                    state = acceptStageLimitFailure(state);
                } else {
                    state = completeStage(state, TestOutcome::Pass);
                }
                completeWith(entry, stageResult.metrics);
                continue;
            }

            if (entry.stageId == InspectionStageId::DualLoad) {
                if (entry.acquisition != InspectionAcquisition::SegmentedThenDynamicRange) {
                    setRunError(tr("Dual-port Load stage acquisition plan is invalid"));
                    break;
                }
                InspectionStagePlanEntry directivityEntry = entry;
                directivityEntry.actions = {InspectionCalculationAction::DirectivityS11,
                                            InspectionCalculationAction::DirectivityS22};
                const InspectionStageResult directivity = calculateStageMetrics(directivityEntry, stageCapture, nullptr);
                const QString failure =
                    calculationFailed(directivity, tr("Effective directivity data calculation failed"));
                if (!failure.isEmpty()) {
                    setRunError(failure);
                    break;
                }
                bool ignored = false;
                if (directivity.outcome == TestOutcome::Fail) {
                    const StageLimitDecision decision = limitHandshake(
                        entry, directivity, inspectionMetricDisplayName(InspectionMetric::EffectiveDirectivity),
                        attempts[index], step);
                    if (decision == StageLimitDecision::None)
                        break;
                    if (decision == StageLimitDecision::Retest) {
                        state = retestStageGroup(state);
                        ++attempts[index];
                        continue;
                    }
                    state = continueStageAfterLimit(state);
                    ignored = true;
                }
                int rangeAttempt = 1;
                InspectionStageResult range;
                InspectionCapture lastSweep;
                bool rangeDone = false;
                while (runError.isEmpty() && state.phase != InspectionRunPhase::Finished) {
                    QVector<AveragedPowerTrace> traces;
                    QString error;
                    if (!collectDynamicRangeAverage(context, entry, index, total, rangeAttempt, &stageCapture,
                                                    &lastSweep, &traces, &error)) {
                        captureFailed(error);
                        break;
                    }
                    const QStringList ids = inputCaptureIds(stageCapture);
                    if (ids.size() != 5) {
                        setRunError(
                            QStringLiteral("Dynamic-range five-average input capture traceability is incomplete"));
                        break;
                    }
                    InspectionStagePlanEntry rangeEntry = entry;
                    rangeEntry.actions = {InspectionCalculationAction::DynamicRange};
                    range = calculateStageMetrics(rangeEntry, stageCapture, nullptr);
                    for (InspectionMetricResult &metric : range.metrics)
                        metric.inputCaptureIds = ids;
                    const QString rangeFailure = calculationFailed(range, tr("Dynamic-range data calculation failed"));
                    if (!rangeFailure.isEmpty()) {
                        setRunError(rangeFailure);
                        break;
                    }
                    if (range.outcome == TestOutcome::Pass) {
                        rangeDone = true;
                        break;
                    }
                    const StageLimitDecision decision = limitHandshake(
                        entry, range, inspectionMetricDisplayName(InspectionMetric::EffectiveIsolation), rangeAttempt,
                        step);
                    if (decision == StageLimitDecision::None)
                        break;
                    if (decision == StageLimitDecision::Retest) {
                        state = retestStageGroup(state);
                        ++rangeAttempt;
                        continue;
                    }
                    state = continueStageAfterLimit(state);
                    ignored = true;
                    rangeDone = true;
                    break;
                }
                if (!rangeDone || !runError.isEmpty() || state.phase == InspectionRunPhase::Finished)
                    break;
                QVector<InspectionMetricResult> metrics = directivity.metrics;
                metrics += range.metrics;
                state = completeStage(state, ignored ? TestOutcome::Fail : TestOutcome::Pass);
                completeWith(entry, metrics);
                // The last averaged sweep is what the next stage's connection is compared with.
                previous.capture = lastSweep;
                previous.present = true;
                continue;
            }

            if (entry.acquisition != InspectionAcquisition::Segmented) {
                setRunError(tr("Acquisition type %1 is not connected").arg(title));
                break;
            }
            if (entry.stageId == InspectionStageId::SingleSourceMatchP1Open
                || entry.stageId == InspectionStageId::SingleSourceMatchP2Open) {
                Reference &open = entry.stageId == InspectionStageId::SingleSourceMatchP1Open ? p1Open : p2Open;
                open.capture = stageCapture;
                open.present = true;
                state = completeStage(state, TestOutcome::Pass);
                completeWith(entry, {});
                continue;
            }
            const InspectionCapture *pair = nullptr;
            if (entry.stageId == InspectionStageId::DualOpen) {
                if (!dualShort.present) {
                    setRunError(tr("Dual-port Open stage is missing its paired Short snapshot"));
                    break;
                }
                pair = &dualShort.capture;
            } else if (entry.stageId == InspectionStageId::SingleSourceMatchP1Short
                       || entry.stageId == InspectionStageId::SingleSourceMatchP2Short) {
                const bool p1 = entry.stageId == InspectionStageId::SingleSourceMatchP1Short;
                const Reference &open = p1 ? p1Open : p2Open;
                if (!open.present || open.capture.attempt != stageCapture.attempt) {
                    setRunError(p1 ? QStringLiteral("P1 source-match Short stage is missing the Open snapshot from "
                                                    "the current retry group")
                                   : QStringLiteral("P2 source-match Short stage is missing the Open snapshot from "
                                                    "the current retry group"));
                    break;
                }
                pair = &open.capture;
            }
            stageResult = calculateStageMetrics(entry, stageCapture, pair);
            const QString failure = calculationFailed(stageResult, tr("%1 data calculation failed").arg(title));
            if (!failure.isEmpty()) {
                setRunError(failure);
                break;
            }
            if (stageResult.outcome == TestOutcome::Fail) {
                const StageLimitDecision decision = limitHandshake(entry, stageResult, title, attempts[index], step);
                if (decision == StageLimitDecision::None)
                    break;
                if (decision == StageLimitDecision::Retest) {
                    const int r = entry.retestFrom;
                    if (r >= 0 && r < index) {
                        const int next = std::max(attempts[r], attempts[index]) + 1;
                        attempts[r] = next;
                        attempts[index] = next;
                        previous.capture = stageCapture;
                        previous.present = true;
                    } else {
                        ++attempts[index];
                    }
                    state = retestStageGroup(state);
                    continue;
                }
                state = acceptStageLimitFailure(state);
            } else {
                state = completeStage(state, TestOutcome::Pass);
            }
            completeWith(entry, stageResult.metrics);
        }
    } catch (const std::exception &exception) {
        qWarning().noquote() << "[RQ14] inspection command failed:" << exception.what();
        setRunError(tr("Inspection command failed"));
    } catch (...) {
        setRunError(tr("Inspection command failed"));
    }

    // End steps.
    if (runError.isEmpty()) {
        if (cancelled() && state.phase != InspectionRunPhase::Finished)
            state = cancelRun(state);
    } else {
        state = failRun(state, runError);
    }
    emit c.progressChanged(92, tr("Restoring device state from before the inspection"));
    if (saved.captured && held) {
        if (!context.isBound()) {
            appendMessageLine(restoreErrors,
                              tr("The VNA connection changed; the old state was not written to the new connection"));
        } else {
            try {
                cfg->stopAcquisition();
                if (saved.requested.mode == Cfg::Mode::FreqSweep
                    && saved.requested.profile.canConvert<Cfg::FreqSweepProfile>()) {
                    const Cfg::FreqSweepProfile profile = saved.requested.profile.value<Cfg::FreqSweepProfile>();
                    cfg->setFrequencySweep(profile, 3, Cfg::FrequencyEdit::Stop);
                    QString error;
                    if (!waitForSweepSettings(context, profile, true, &error))
                        appendMessageLine(restoreErrors, error);
                } else if (saved.requested.mode == Cfg::Mode::PowerSweep
                           && saved.requested.profile.canConvert<Cfg::PowerSweepProfile>()) {
                    cfg->setPowerSweep(saved.requested.profile.value<Cfg::PowerSweepProfile>(), 3);
                } else {
                    appendMessageLine(restoreErrors, tr("The pre-test sweep configuration is invalid"));
                }
                bool rejected = false;
                const QString deembedding = restoreInspectionDeEmbedding(context, saved.capture, &rejected);
                appendMessageLine(restoreErrors,
                                  rejected ? tr("VNA worker queue rejected state restoration") : deembedding);

                const auto readbackLimit = std::chrono::milliseconds(timings.readbackTimeoutMs);
                const auto readbackStart = std::chrono::steady_clock::now();
                while (!sweepConfigurationsMatch(cfg->appliedConfig(), saved.requested) && context.isBound()
                       && std::chrono::steady_clock::now() - readbackStart < readbackLimit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(timings.pollMs));
                if (!sweepConfigurationsMatch(cfg->appliedConfig(), saved.requested))
                    appendMessageLine(restoreErrors, tr("Original sweep configuration restore/readback mismatch"));

                if (!cfg->setExclusiveSweepControl(saved.capture.single, saved.capture.running, generation)) {
                    appendMessageLine(restoreErrors, tr("Original Single/Run state restore request was rejected"));
                } else {
                    bool restored = false;
                    const auto runStart = std::chrono::steady_clock::now();
                    while (context.isBound() && std::chrono::steady_clock::now() - runStart < readbackLimit) {
                        if (verifyInspectionRunStateRestored(context, saved.capture)) {
                            restored = true;
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(timings.pollMs));
                    }
                    if (!restored)
                        appendMessageLine(restoreErrors, tr("Original Single/Run state restore/readback mismatch"));
                }

                const Cfg::CalibrationState calibration = cfg->calibrationState();
                const Cfg::CalibrationReconnectState reconnect = cfg->calibrationReconnectState();
                const bool unchanged = calibration.connectionGeneration == generation
                    && isCalibrationTypeSet(calibration.type) && calibration.type == saved.calibration.type
                    && calibration.defaultCalibration && calibration.isolationSource == 1 && reconnect.enabled
                    && reconnect.deviceSerial == saved.reconnect.deviceSerial
                    && reconnect.calibrationFile == saved.reconnect.calibrationFile;
                if (!unchanged)
                    appendMessageLine(restoreErrors, tr("FactoryCal state is inconsistent after inspection"));
            } catch (...) {
                appendMessageLine(restoreErrors, tr("An exception occurred while restoring device state"));
            }
        }
    }
    if (held) {
        cfg->releaseAcquisition();
        // Bound to the run's connection: polling never starts on a connection it did not save.
        if (saved.pollingEnabled && context.isBound())
            cfg->startPolling(saved.pollingIntervalMs, generation);
    }
    if (!cfg->endExclusiveSession(restoreErrors.isEmpty()) && held && restoreErrors.isEmpty())
        appendMessageLine(restoreErrors, tr("The VNA connection changed at restore completion"));

    state = closeRun(state, restoreErrors.isEmpty(), restoreErrors);
    working.finishedAt = QDateTime::currentDateTimeUtc();
    working.inspectionOutcome = state.outcome;
    working.outcome = state.outcome;
    working.error = state.error;
    working.restoreError = state.restoreError;
    working.reportError.clear();
    QString reportError;
    if (!Rq14InspectionReportWriter::saveReport(&working, &reportError)) {
        working.outcome = TestOutcome::Error;
        working.reportError =
            reportError.isEmpty() ? tr("Unable to save the RQ14 Test report to USB storage") : reportError;
    }
    qInfo().noquote() << "[RQ14] inspection ended" << testOutcomeName(working.outcome) << working.error
                      << working.restoreError << working.reportError;
    c.setResult(working);
    c.running.store(false);
    emit c.runningChanged(false);
    emit c.progressChanged(100, tr("RQ-14 Inspection ended"));
    emit c.finished(restoreErrors.isEmpty());
}
