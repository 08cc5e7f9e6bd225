/*
 * Measures one plan step at a time in consecutive sweep segments and joins their data in the
 * step's entry. A load first passes a live connection check; each segment then goes from
 * startSegment through onCalibrationStateChanged and requestSegmentSnapshot to onSegmentSnapshot,
 * which starts the next one. After the last segment the preview sweep is restored, and only then
 * does the step count as measured. Results of device tasks return as queued calls carrying the
 * generation, operation counter and step they were made for, and are dropped when these no longer
 * match the members. Raising m_operationCounter therefore outdates whatever is still in flight.
 */
#include "factorycal/factorycalibrationsession.h"
#include "factorycal/factorycalibrationsessioninternal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QTimer>

using FactoryCalibrationSessionInternal::Cfg;
using FactoryCalibrationSessionInternal::isAppliedSweep;
using FactoryCalibrationSessionInternal::resetToReady;
using FactoryCalibrationSessionInternal::text;
using FactoryCalibrationSessionInternal::validIndex;

// ---- One step in three segments ----------------------------------------------------------------

void FactoryCalibrationSession::recountStatus()
{
    // Counts afresh from the entries instead of adding up, so measuring a step twice or resetting
    // one cannot skew the numbers.
    SessionStatus status = m_status;
    status.measuredCount = 0;
    status.isolationMeasured = false;
    for (const StepEntry &e : qAsConst(m_steps)) {
        if (e.measured) {
            ++status.measuredCount;
            status.isolationMeasured = status.isolationMeasured || e.isolation;
        }
    }
    // A full count alone is not enough, an isolation step must be among the measured ones. With 8
    // steps, 7 measured stay Idle, and 8 including isolation give AllMeasured.
    status.phase = status.isolationMeasured && status.measuredCount >= status.stepCount
                       ? SessionPhase::AllMeasured
                       : SessionPhase::Idle;
    setStatus(status);
}

// Also serves to repeat a measured step: its old data is dropped at once, and m_status keeps the
// former count until leaveStep recounts.
void FactoryCalibrationSession::startStep(int index)
{
    if (!validIndex(m_steps, index) || !m_cfg || !m_sessionOwnsBusyFlag)
        return;
    resetCheckSweep();
    m_timer->stop();
    SessionStatus status = m_status;
    status.phase = SessionPhase::Measuring;
    status.message.clear();
    setStatus(status);
    m_currentStep = index;
    m_awaitingMeasurement = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    // No segment is in hand until startSegment sets one, so a late onSegmentStarted or snapshot
    // cannot match.
    m_currentSegment = -1;
    StepEntry &e = m_steps[index];
    e.measured = false;
    e.data = QJsonObject();
    e.segmentCount = 0;
    // Outdates the timeouts and task results of an earlier run. It has to happen before the calls
    // at the end, which capture the new value.
    ++m_operationCounter;
    emit statusTextRequested(QString());
    emit controlsChanged();

    // Isolation is excluded explicitly, because stepEntryOf sets no kind for it.
    const bool check = !e.isolation && e.kind == 2;
    for (int i = 0; i < m_steps.size(); ++i) {
        StepEntry &other = m_steps[i];
        if (i == index) {
            other.valueText = check ? text("Checking...") : QString();
            other.progress = 0;
            // During the check the row shows a text in place of the bar; the bar appears when
            // measuring starts.
            other.progressVisible = !check;
        } else {
            // Only the bar of the other rows is hidden; their value text, such as "Completed",
            // stays.
            other.progressVisible = false;
        }
        emit stepChanged(i);
    }
    qInfo().noquote() << "[FactoryCal] step" << e.key << (check ? "connection check" : "measuring");
    if (check)
        startConnectionCheck(index, 0);
    else
        startSegment(index, 0);
}

// Requests the check sweep for one segment, 0 to 2, and arms its timeout. The verdict comes from
// observeStreamingFrame, which calls this again for the next segment.
void FactoryCalibrationSession::startConnectionCheck(int index, int segment)
{
    if (!validIndex(m_steps, index) || segment < 0 || segment > 2) {
        failSession(text("Invalid factory calibration connection-check segment."));
        return;
    }
    // A value of 0 or more marks a check in progress; the frame and configuration handlers return
    // while it is negative.
    m_checkSegment = segment;
    // Zero means the check sweep is not confirmed yet. Clearing it before the request keeps frames
    // of the previous sweep from being judged.
    m_checkRevision = 0;
    m_checkSweep = buildCheckSweep(m_previewSweep, segment);
    m_cfg->setFrequencySweep(m_checkSweep, 2, Cfg::FrequencyEdit::Stop);
    const quint64 generation = m_sessionGeneration;
    const quint64 operation = m_operationCounter;
    // Each segment arms its own timeout and none is cancelled, so the captured values must tell a
    // late one apart: the timeout of segment 0 does nothing once segment 1 is being checked.
    QTimer::singleShot(ConnectionCheckTimeoutMs, this, [this, generation, operation, index, segment] {
        onConnectionCheckTimeout(generation, operation, index, segment);
    });
}

void FactoryCalibrationSession::onConnectionCheckTimeout(quint64 generation, quint64 operation, int step,
                                                         int segment)
{
    if (!m_sessionOwnsBusyFlag || generation != m_sessionGeneration || operation != m_operationCounter ||
        step != m_currentStep || segment != m_checkSegment)
        return;
    qWarning().noquote() << "[FactoryCal] connection check timed out on segment" << segment;
    abortConnectionCheck();
}

void FactoryCalibrationSession::onAppliedConfigChanged(const Cfg::AppliedConfig &applied)
{
    if (!m_sessionOwnsBusyFlag || m_currentStep < 0 || m_checkSegment < 0)
        return;
    // Frames count only from the revision under which the instrument really runs the check sweep.
    // If another sweep is applied, the value returns to 0 and frames are ignored again.
    m_checkRevision = isAppliedSweep(applied, m_checkSweep) ? applied.profileRevision : 0;
}

// Judges the first complete frame of the confirmed check sweep. Frames from another connection,
// revision, mode or sweep are passed over silently, and the timeout covers the case that no
// fitting one arrives.
void FactoryCalibrationSession::observeStreamingFrame(const Cfg::StreamingFrame &frame)
{
    if (!m_sessionOwnsBusyFlag || !validIndex(m_steps, m_currentStep) || m_checkSegment < 0 ||
        m_checkRevision == 0 || frame.connectionGeneration != m_sessionGeneration ||
        frame.profileRevision != m_checkRevision || frame.deviceState.mode != Cfg::Mode::FreqSweep ||
        !frame.tracesComplete || !frame.deviceState.profile.canConvert<Cfg::FreqSweepProfile>() ||
        !Cfg::sameFrequencySweep(frame.deviceState.profile.value<Cfg::FreqSweepProfile>(), m_checkSweep))
        return;

    const int points = int(factoryCalibrationSegmentPlan()[size_t(m_checkSegment)].points);
    QVector<FactoryCalibrationMeasurementTrace> traces;
    for (const Cfg::TraceData &trace : frame.traces) {
        quint32 parameter = 0;
        // Gives each trace the parameter number checkStandardTraces receives: S21 becomes 1 and
        // S12 becomes 2. Other traces are skipped and do not fail the check.
        switch (Cfg::SParam(trace.sparam)) {
        case Cfg::SParam::S11:
            parameter = 0;
            break;
        case Cfg::SParam::S21:
            parameter = 1;
            break;
        case Cfg::SParam::S12:
            parameter = 2;
            break;
        case Cfg::SParam::S22:
            parameter = 3;
            break;
        default:
            continue;
        }
        // A fitting frame with an unusable grid or a wrong number of points ends the check at once
        // instead of waiting for another frame.
        if (!trace.gridValid || trace.frequency.size() != points) {
            m_checkRevision = 0;
            abortConnectionCheck();
            return;
        }
        traces << FactoryCalibrationMeasurementTrace{parameter, trace.frequency, trace.real, trace.imag};
    }
    // One frame decides a segment; zero keeps the following frames from being judged a second
    // time.
    m_checkRevision = 0;
    const StepEntry &e = m_steps.at(m_currentStep);
    if (!checkStandardTraces(FactoryCalibrationStandardKind(e.kind), e.port,
                             FactoryCalibrationCheckMode::Live, traces)) {
        qWarning().noquote() << "[FactoryCal] connection check failed on segment" << m_checkSegment;
        abortConnectionCheck();
        return;
    }
    // Only when all segments have passed does the measurement start again from segment 0, now with
    // the segment sweeps.
    if (m_checkSegment + 1 < FactoryCalibrationSegmentCount) {
        startConnectionCheck(m_currentStep, m_checkSegment + 1);
        return;
    }
    const int index = m_currentStep;
    resetCheckSweep();
    StepEntry &pressed = m_steps[index];
    pressed.valueText.clear();
    pressed.progress = 0;
    pressed.progressVisible = true;
    emit stepChanged(index);
    startSegment(index, 0);
}

// Shared way out of a finished step and of a failed check. The follow-up runs only after a task
// has found the preview sweep applied; the completion flag selects which one.
void FactoryCalibrationSession::restorePreviewSweep(bool completion, const QString &queueFailure)
{
    emit sweepReturning();
    m_cfg->setFrequencySweep(m_previewSweep, 1, Cfg::FrequencyEdit::Stop);
    Cfg *cfg = m_cfg;
    // The task works on copies and does not touch the session's members, which belong to the GUI
    // thread.
    const Cfg::FreqSweepProfile preview = m_previewSweep;
    const quint64 generation = m_sessionGeneration;
    const quint64 operation = m_operationCounter;
    const int step = m_currentStep;
    // The session may be destroyed while the task is queued. The guard is only looked into by the
    // call posted to the application object, which runs on the GUI thread.
    QPointer<FactoryCalibrationSession> guard(this);
    const bool queued =
        cfg->enqueueTask([cfg, preview, generation, operation, step, guard, completion](vna_device *) {
               const bool ok = cfg->currentConnectionGeneration() == generation &&
                               isAppliedSweep(cfg->appliedConfig(), preview);
               QMetaObject::invokeMethod(
                   qApp,
                   [guard, generation, operation, step, completion, ok] {
                       // A new step, a new operation or another session has taken over since, so
                       // this result no longer concerns the current state.
                       if (!guard || guard->m_sessionGeneration != generation ||
                           guard->m_operationCounter != operation || guard->m_currentStep != step)
                           return;
                       if (!ok)
                           guard->failSession(
                               text("Unable to restore the factory calibration preview sweep."));
                       else if (completion)
                           guard->onStepCompleted();
                       else
                           guard->onConnectionCheckFailed();
                   },
                   Qt::QueuedConnection);
           })
            .second;
    // If the queue refuses the task no callback will follow, so the failure has to be raised here
    // or the step would hang.
    if (!queued)
        failSession(queueFailure);
}

// Called for a failed live check and also when a measured segment fails its level check, so it
// clears the measurement fields along with the check state.
void FactoryCalibrationSession::abortConnectionCheck()
{
    if (!m_cfg || !validIndex(m_steps, m_currentStep))
        return;
    m_timer->stop();
    m_awaitingMeasurement = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    resetCheckSweep();
    restorePreviewSweep(false, text("Unable to restore the factory calibration preview sweep."));
}

void FactoryCalibrationSession::onConnectionCheckFailed()
{
    // Kept in a local because leaveStep sets m_currentStep to -1 before the signals need the
    // index.
    const int index = m_currentStep;
    // Resets the entry before leaveStep, whose recount must already see the step as unmeasured.
    // The session itself goes on, and the step can be started again.
    resetToReady(m_steps[index]);
    ++m_operationCounter;
    leaveStep();
    emit stepChanged(index);
    emit controlsChanged();
    emit connectionProblem();
}

// Sets the segment's sweep and queues the start on the instrument; the outcome arrives in
// onSegmentStarted. Until then m_awaitingMeasurement is false, so state reports are ignored.
void FactoryCalibrationSession::startSegment(int index, int segment)
{
    m_timer->stop();
    m_awaitingMeasurement = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    m_currentSegment = segment;
    const Cfg::FreqSweepProfile sweep = buildSegmentSweep(m_previewSweep, segment);
    m_cfg->setFrequencySweep(sweep, 2, Cfg::FrequencyEdit::Stop);

    Cfg *cfg = m_cfg;
    const quint64 generation = m_sessionGeneration;
    const quint64 operation = m_operationCounter;
    // A restart of the plan is asked for at most with a step's first segment, since later segments
    // continue the same step.
    const bool restart = m_planNeedsRestart && segment == 0;
    const quint32 planIndex = m_steps.at(index).planIndex;
    QPointer<FactoryCalibrationSession> guard(this);
    const bool queued =
        cfg->enqueueTask([cfg, sweep, generation, operation, index, segment, planIndex, restart,
                          guard](vna_device *device) {
               const Cfg::FactoryCalibrationSegmentStart result =
                   cfg->startFactoryCalibrationSegment(device, sweep, generation, restart, planIndex);
               QMetaObject::invokeMethod(
                   qApp,
                   [guard, generation, operation, index, segment, result] {
                       if (guard)
                           guard->onSegmentStarted(generation, operation, index, segment, result);
                   },
                   Qt::QueuedConnection);
           })
            .second;
    if (!queued)
        failSession(text("Unable to queue the factory calibration segment."));
}

void FactoryCalibrationSession::onSegmentStarted(quint64 generation, quint64 operation, int step, int segment,
                                                 const Cfg::FactoryCalibrationSegmentStart &result)
{
    // The segment is compared as well, because all segments of a step share one operation number.
    if (generation != m_sessionGeneration || operation != m_operationCounter || step != m_currentStep ||
        segment != m_currentSegment)
        return;
    if (result.code != 0) {
        failSession(result.text);
        return;
    }
    // The dividing line between old and new progress: only sequence numbers above it belong to
    // this segment.
    m_baselineOperationId = result.baselineOperation;
    m_measurementId = 0;
    // Cleared only after a successful start; a failed one leaves the request for a restart
    // standing.
    m_planNeedsRestart = false;
    m_awaitingMeasurement = true;
    if (!m_timer->isActive())
        m_timer->start();
    m_cfg->refreshCalibrationState();
}

// Follows the running measurement from the instrument's state reports. It ends in a failed
// session, in a snapshot request or in a new bar position; reports that say nothing about the
// current step are ignored.
void FactoryCalibrationSession::onCalibrationStateChanged(const Cfg::CalibrationState &state)
{
    if (!m_sessionOwnsBusyFlag || !m_awaitingMeasurement || !validIndex(m_steps, m_currentStep))
        return;
    if (!state.connected || state.connectionGeneration != m_sessionGeneration) {
        failSession(text("Connection changed; re-enter FactoryCal and start again."));
        return;
    }
    StepEntry &e = m_steps[m_currentStep];
    // Reports for another step, or without a plan, are skipped rather than treated as errors.
    if (state.stepCount == 0 || e.planIndex > 31 || state.currentStep != e.planIndex)
        return;
    const QString changedText =
        text("The factory calibration measurement changed or failed. Re-enter FactoryCal and start again.");
    if (state.phase == Cfg::CalibrationPhase::Error) {
        failSession(changedText);
        return;
    }
    bool complete = false;
    // With a baseline of 12, a report numbered 12 still describes the previous operation and 13 is
    // the first to count.
    const bool fresh = state.progressValid && state.progressSequence > m_baselineOperationId;
    if (fresh) {
        // The first fresh number is kept as this segment's measurement. If 13 was kept and 14
        // appears, another measurement has taken its place and the data could not be attributed.
        if (m_measurementId != 0 && m_measurementId != state.progressSequence) {
            failSession(changedText);
            return;
        }
        m_measurementId = state.progressSequence;
        if (state.progressState == 4) {
            failSession(text(
                "The factory calibration measurement was aborted. Re-enter FactoryCal and start again."));
            return;
        }
        // Both signs are needed: state 3 while the phase is still Measuring only moves the bar,
        // and the snapshot waits for a later report.
        complete = state.progressState == 3 && state.phase != Cfg::CalibrationPhase::Measuring;
    }
    if (complete) {
        requestSegmentSnapshot();
        return;
    }
    if (fresh && state.progressSequence == m_measurementId && state.progressState >= 1 &&
        state.progressState <= 3) {
        // The maximum keeps the bar from moving backwards when a report carries a lower
        // percentage.
        e.progress = qMax(e.progress, segmentProgressPercent(m_currentSegment, state.progressPercent));
        emit stepChanged(m_currentStep);
    }
}

void FactoryCalibrationSession::requestSegmentSnapshot()
{
    // Switched off first, so a further report of the same completed measurement does not request a
    // second snapshot.
    m_awaitingMeasurement = false;
    m_timer->stop();
    StepEntry &e = m_steps[m_currentStep];
    e.progress = qMax(e.progress, segmentProgressPercent(m_currentSegment, 100));
    emit stepChanged(m_currentStep);

    Cfg *cfg = m_cfg;
    const quint64 generation = m_sessionGeneration;
    const quint64 operation = m_operationCounter;
    const quint64 measurement = m_measurementId;
    const int step = m_currentStep;
    const int segment = m_currentSegment;
    const quint32 planIndex = e.planIndex;
    QPointer<FactoryCalibrationSession> guard(this);
    const bool queued =
        cfg->enqueueTask([cfg, generation, operation, measurement, step, segment, planIndex,
                          guard](vna_device *device) {
               QString error;
               // Stays empty if the connection changed before the task ran; onSegmentSnapshot
               // refuses an empty document.
               QJsonObject document;
               if (cfg->currentConnectionGeneration() == generation)
                   document = cfg->readSegmentedCalibrationData(device, planIndex, &error);
               QMetaObject::invokeMethod(
                   qApp,
                   [guard, generation, operation, measurement, step, segment, document, error] {
                       if (guard)
                           guard->onSegmentSnapshot(generation, operation, measurement, step, segment,
                                                    document, error);
                   },
                   Qt::QueuedConnection);
           })
            .second;
    if (!queued)
        failSession(text("Unable to queue the factory calibration data snapshot."));
}

// Accepts a segment's data only if it demonstrably belongs to the measurement just completed, then
// appends it and starts the next segment or finishes the step.
void FactoryCalibrationSession::onSegmentSnapshot(quint64 generation, quint64 operation,
                                                  quint64 measurementId, int step, int segment,
                                                  const QJsonObject &document, const QString &error)
{
    if (generation != m_sessionGeneration || operation != m_operationCounter || step != m_currentStep ||
        segment != m_currentSegment)
        return;
    StepEntry &e = m_steps[step];
    // The number is carried as text, since a JSON number read as a double is exact only up to 2 to
    // the power of 53.
    const QString operationText = document.value(QStringLiteral("measurementOperationId")).toString();
    bool digits = !operationText.isEmpty();
    // Stricter than the conversion alone, which tolerates surrounding spaces. The limit of 128
    // excludes digits of other scripts, which isDigit accepts.
    for (const QChar c : operationText)
        digits = digits && c.isDigit() && c.unicode() < 128;
    // Catches a string of digits too large for 64 bits.
    bool converted = false;
    const quint64 operationId = operationText.toULongLong(&converted);
    const QJsonArray measurements = document.value(QStringLiteral("measurements")).toArray();
    // The operation, instrument, kit and standard must all agree, and exactly one measurement may
    // be present. An entry with the key "Open:1" thus refuses data measured for "Short:1". The
    // completion mark must be a real boolean.
    const bool accepted =
        !document.isEmpty() && digits && converted && operationId == measurementId &&
        document.value(QStringLiteral("measurementCompleted")).toBool(false) &&
        document.value(QStringLiteral("measurementCompleted")).isBool() &&
        document.value(QStringLiteral("device")).toString() == deviceContext().deviceUid &&
        document.value(QStringLiteral("calkit")) == m_dataProbe.value(QStringLiteral("calkit")) &&
        measurements.size() == 1 && standardKey(measurements.first().toObject()) == e.key;
    if (!accepted) {
        failSession(error.isEmpty()
                        ? text("The factory calibration snapshot does not match the completed measurement.")
                        : error);
        return;
    }
    const QJsonObject measurement = measurements.first().toObject();
    // Isolation has no standard to compare levels with, so it skips this test. A failure here
    // resets the step through abortConnectionCheck and does not end the session.
    if (!e.isolation &&
        !checkStandardTraces(FactoryCalibrationStandardKind(e.kind), e.port,
                             FactoryCalibrationCheckMode::Segment, measurementTraces(measurement))) {
        qWarning().noquote() << "[FactoryCal] level check failed:" << e.key << "segment" << segment;
        abortConnectionCheck();
        return;
    }
    // Works on a copy of the entry's data, so a failed append leaves the entry unchanged.
    FactoryCalibrationSegmentAccumulator accumulator{e.data, e.segmentCount};
    QString appendError;
    if (!appendFactoryCalibrationSegment(accumulator, measurement, segment, &appendError)) {
        failSession(appendError);
        return;
    }
    e.data = accumulator.measurement;
    e.segmentCount = accumulator.count;
    // With three segments, 0 and 1 lead to the next one and 2 finishes the step.
    if (segment + 1 < FactoryCalibrationSegmentCount)
        startSegment(step, segment + 1);
    else
        completeStep();
}

// Does not mark the step as measured yet; onStepCompleted does so once the preview sweep is
// confirmed.
void FactoryCalibrationSession::completeStep()
{
    restorePreviewSweep(true, text("Unable to queue restoration of the factory calibration preview sweep."));
}

// No step in hand any more; the counts follow the entries.
void FactoryCalibrationSession::leaveStep()
{
    m_currentStep = -1;
    m_currentSegment = -1;
    recountStatus();
}

void FactoryCalibrationSession::onStepCompleted()
{
    // Taken before leaveStep clears the current step.
    const int index = m_currentStep;
    StepEntry &e = m_steps[index];
    // Must be set before leaveStep, whose recount includes this step and may move the session to
    // AllMeasured.
    e.measured = true;
    e.progress = 100;
    e.progressVisible = false;
    e.valueText = text("Completed");
    leaveStep();
    qInfo().noquote() << "[FactoryCal] step" << e.key << "completed;" << m_status.measuredCount << "of"
                      << m_status.stepCount;
    emit stepChanged(index);
    emit controlsChanged();
}
