/*
 * Saves the state of a VNA before a test, obtains complete trace frames during it and puts the
 * original state back afterwards. The functions in TestDeviceJobs talk to the device and run
 * inside worker tasks; the TestDeviceSteps methods queue them and block on the returned future.
 * Both sides check the session binding, because the connection can change while a task waits.
 * saveState has to come first, as it fills the PreTestState that restore reads; a Single
 * measurement calls takeBoundaryFrame and then passes that boundary to waitForSingleSweepFrame.
 * Errors come back as text, through an out parameter or as a returned string that is empty on
 * success.
 */
#include "device/testdevicesteps.h"

#include "device/portextensionclient.h"

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Cfg = VnaAsyncConfigurator;
using Production::nearlyEqual;

// Job texts of the shared steps; the procedures translate their own in their context.
QString jobText(const char *source)
{
    return QCoreApplication::translate("Z38PcbaTestController", source);
}

// Called on the worker, where the binding is tested again: the session that was live when the task
// was queued may be gone when it runs.
bool deviceReachable(vna_device *device, const TestSessionBinding &binding)
{
    return binding.isSessionBound() && device && vna_is_connected(device);
}

// Sends one program message; the reply (trimmed) when the caller asks for it.
bool sendCommand(vna_device *device, const char *command, QString *reply = nullptr)
{
    // A caller that wants a reply gets false if none came, even though the call itself returned 0;
    // an empty reply still counts as one. The text is copied into a QString at once, so the
    // library's pointer is not kept.
    const char *response = nullptr;
    if (vna_send_scpi_command(device, command, reply ? &response : nullptr) != 0)
        return false;
    if (reply) {
        if (!response)
            return false;
        *reply = QString::fromUtf8(response).trimmed();
    }
    return true;
}

// Measured quantities go through nearlyEqual because a value read back can differ by rounding,
// while points, sweep type, average and S-parameters must match exactly. A field missing here
// could stay unrestored without a mismatch being reported.
bool sameProfile(const Cfg::FreqSweepProfile &a, const Cfg::FreqSweepProfile &b)
{
    return nearlyEqual(a.startFreq, b.startFreq) && nearlyEqual(a.stopFreq, b.stopFreq) &&
           nearlyEqual(a.powerLevel, b.powerLevel) && nearlyEqual(a.ifbw, b.ifbw) &&
           nearlyEqual(a.dwellTime, b.dwellTime) && a.points == b.points && a.sweepType == b.sweepType &&
           a.average == b.average && a.sParams == b.sParams;
}

bool sameProfile(const Cfg::PowerSweepProfile &a, const Cfg::PowerSweepProfile &b)
{
    return nearlyEqual(a.startPower, b.startPower) && nearlyEqual(a.stopPower, b.stopPower) &&
           nearlyEqual(a.cwFreq, b.cwFreq) && nearlyEqual(a.ifbw, b.ifbw) &&
           nearlyEqual(a.dwellTime, b.dwellTime) && a.points == b.points && a.average == b.average &&
           a.sParams == b.sParams;
}

} // namespace

// Being connected is not enough. A binding made at generation 4 stays invalid after a reconnect to
// generation 5, so old settings are not written into a new session.
bool TestSessionBinding::isSessionBound() const
{
    return configurator && configurator->isConnected() &&
           configurator->currentConnectionGeneration() == generation;
}

// A null or blank library message counts as no message, so the caller's fallback is shown and not
// an empty error.
QString lastErrorOr(vna_device *device, const QString &fallback)
{
    if (device) {
        const char *text = vna_get_last_error(device);
        const QString error = text ? QString::fromUtf8(text).trimmed() : QString();
        if (!error.isEmpty())
            return error;
    }
    return fallback;
}

// Both profile types are checked before value() is used, because QVariant yields a
// default-constructed profile for a type that does not convert, and two of those would compare as
// equal. A mode other than the two sweeps never matches, even with itself.
bool testSweepConfigurationsMatch(const Cfg::AppliedConfig &a, const Cfg::AppliedConfig &b)
{
    if (a.mode != b.mode)
        return false;
    if (a.mode == Cfg::Mode::FreqSweep && a.profile.userType() == qMetaTypeId<Cfg::FreqSweepProfile>() &&
        b.profile.userType() == qMetaTypeId<Cfg::FreqSweepProfile>())
        return sameProfile(a.profile.value<Cfg::FreqSweepProfile>(),
                           b.profile.value<Cfg::FreqSweepProfile>());
    if (a.mode == Cfg::Mode::PowerSweep && a.profile.userType() == qMetaTypeId<Cfg::PowerSweepProfile>() &&
        b.profile.userType() == qMetaTypeId<Cfg::PowerSweepProfile>())
        return sameProfile(a.profile.value<Cfg::PowerSweepProfile>(),
                           b.profile.value<Cfg::PowerSweepProfile>());
    return false;
}

namespace TestDeviceJobs {

// Reads the device without changing it. ok is set only after the last read, so an early return
// hands back an incomplete capture with the reason in error.
Capture captureDeviceState(vna_device *device, const TestSessionBinding &binding, bool readCalibrationStatus,
                           CaptureOrder order)
{
    Capture capture;
    if (!deviceReachable(device, binding)) {
        capture.error = jobText("The VNA connection changed while saving state");
        return capture;
    }
    // The two checks are lambdas so that their order can be swapped below. The first to fail sets
    // capture.error, and short-circuiting keeps the other from running and replacing that message.
    auto readPortExtension = [&] {
        QString error;
        if (queryPortExtensionConfiguration(device, capture.portExtension, &error))
            return true;
        capture.error = error;
        return false;
    };
    auto framesSupported = [&] {
        bool frames = false;
        if (vna_supports_trace_frame(device, &frames) == 0 && frames)
            return true;
        capture.error = jobText("The current Tessorad does not support authoritative VTF1 complete frames");
        return false;
    };
    // The inspection asks for authoritative frames first; the tests read the port extension first.
    if (order == CaptureOrder::FramesFirst ? !framesSupported() || !readPortExtension()
                                           : !readPortExtension() || !framesSupported())
        return capture;
    if (readCalibrationStatus) {
        vna_calibration_status status{};
        if (vna_get_calibration_status(device, &status) != 0) {
            capture.error = lastErrorOr(
                device, QCoreApplication::translate("Z38TestController",
                                                    "Unable to read the original calibration state"));
            return capture;
        }
        capture.calibrationStatusRead = true;
        capture.calibrationCurrentStep = status.current_step;
        capture.calibrationStepCount = status.step_count;
        capture.calibrationPhase = status.phase;
        capture.calibrationType = quint32(status.active_type);
        capture.calibrationMeasuredSteps = status.measured_steps;
    }
    bool single = false;
    if (vna_get_singlesweep(device, &single) != 0) {
        capture.error = jobText("Unable to read the actual sweep state before the test");
        return capture;
    }
    capture.single = single;
    QString run;
    if (!sendCommand(device, ":VNA:ACQuisition:RUN?", &run)) {
        capture.error = jobText("Unable to read the actual sweep state before the test");
        return capture;
    }
    // Accepts TRUE, FALSE, 1 and 0 in upper or lower case. Any other answer fails the capture and
    // is not taken as stopped, because restore would later write that guess back to the device.
    run = run.toUpper();
    if (run != QLatin1String("TRUE") && run != QLatin1String("FALSE") && run != QLatin1String("1") &&
        run != QLatin1String("0")) {
        capture.error = jobText("The pre-test Run/Stop state readback is invalid");
        return capture;
    }
    capture.running = run == QLatin1String("TRUE") || run == QLatin1String("1");
    capture.ok = true;
    return capture;
}

// The write counts only once the query confirms it. The comparison is exact after trimming: FALSE
// passes, while 0 or false is reported as a failure.
std::pair<bool, QString> disableDeEmbedding(vna_device *device, const TestSessionBinding &binding)
{
    QString reply;
    if (binding.isSessionBound() && device && sendCommand(device, ":VNA:DEEMBedding:ACTive 0") &&
        sendCommand(device, ":VNA:DEEMBedding:ACTive?", &reply) && reply == QLatin1String("FALSE"))
        return {true, QString()};
    return {false, lastErrorOr(device, jobText("Unable to disable global de-embedding"))};
}

// Copies the header and the arrays out of the library's frame and then releases it, so the result
// holds its own data and can be handed to the waiting thread. Each path after the query releases
// the frame exactly once.
FrameQueryResult readTestFrame(vna_device *device, const TestSessionBinding &binding)
{
    FrameQueryResult result;
    if (!deviceReachable(device, binding)) {
        result.error = jobText("The VNA connection changed during the test");
        return result;
    }
    vna_trace_frame frame;
    // Zeroed first, so that the release after a failed query sees null pointers and not leftover
    // stack contents.
    std::memset(&frame, 0, sizeof frame);
    if (vna_query_trace_frame(device, &frame) != 0) {
        result.error = lastErrorOr(device, jobText("Unable to read a complete VTF1 trace frame"));
        vna_release_trace_frame(&frame);
        return result;
    }
    TestFrameHeader &h = result.header;
    h.flags = frame.flags;
    h.dataStage = frame.data_stage;
    h.sweepType = frame.sweep_type;
    std::memcpy(h.serverInstance.data(), frame.server_identity, h.serverInstance.size());
    h.deviceSession = frame.device_session;
    h.configGeneration = frame.config_generation;
    h.processingGeneration = frame.processing_generation;
    h.controlGeneration = frame.control_generation;
    h.physicalSweep = frame.physical_sweep;
    h.sequence = frame.sequence;
    h.pointCount = frame.point_count;
    h.traceMask = frame.trace_mask;
    h.averageTarget = frame.average_target;
    h.averageLevel = frame.average_level;
    h.startHz = frame.start;
    h.stopHz = frame.stop;
    h.ifbwHz = frame.if_bandwidth;

    const quint32 n = frame.point_count;
    // All nine arrays, x and four real and imaginary pairs, are checked before anything is copied;
    // a single null one would be dereferenced in the loops below. A frame with zero points is
    // refused as well.
    bool arrays = n > 0 && frame.x;
    for (int slot = 0; slot < 4 && arrays; ++slot)
        arrays = frame.real[slot] && frame.imag[slot];
    if (!arrays) {
        vna_release_trace_frame(&frame);
        result.error = jobText("Complete VTF1 frame is missing frequency or S-parameter arrays");
        return result;
    }
    result.frequencies.resize(int(n));
    std::copy(frame.x, frame.x + n, result.frequencies.begin());
    for (int slot = 0; slot < 4; ++slot) {
        QVector<std::complex<double>> &values = result.sParameters[size_t(slot)];
        values.resize(int(n));
        for (quint32 i = 0; i < n; ++i)
            values[int(i)] = {double(frame.real[slot][i]), double(frame.imag[slot][i])};
    }
    vna_release_trace_frame(&frame);
    result.ok = true;
    return result;
}

// Writes the wanted state and asks for it back; an empty string means it was confirmed. With
// enabled set, the reply must be TRUE, and a reply of true passes only with ReplyCase::Any.
QString restoreDeEmbedding(vna_device *device, const TestSessionBinding &binding, bool enabled,
                           ReplyCase replyCase)
{
    if (!binding.isSessionBound())
        return jobText("The VNA connection changed during restore");
    QString reply;
    const bool answered =
        device && sendCommand(device, enabled ? ":VNA:DEEMBedding:ACTive 1" : ":VNA:DEEMBedding:ACTive 0") &&
        sendCommand(device, ":VNA:DEEMBedding:ACTive?", &reply);
    if (answered && replyCase == ReplyCase::Any)
        reply = reply.toUpper();
    if (answered && reply == (enabled ? QLatin1String("TRUE") : QLatin1String("FALSE")))
        return QString();
    return lastErrorOr(device, jobText("Original global de-embedding state restore or readback failed"));
}

// Only reads, so the restoring commands must have been carried out before it is called.
QString verifyRunStateRestored(vna_device *device, const TestSessionBinding &binding, bool running,
                               bool single)
{
    bool actualSingle = false;
    if (!binding.isSessionBound() || !device || vna_get_singlesweep(device, &actualSingle) != 0 ||
        actualSingle != single)
        return jobText("Original Single/Continuous state readback mismatch");
    QString run;
    if (!sendCommand(device, ":VNA:ACQuisition:RUN?", &run))
        return jobText("Unable to read back the original Run/Stop state");
    run = run.toUpper();
    const bool known = run == QLatin1String("TRUE") || run == QLatin1String("FALSE") ||
                       run == QLatin1String("1") || run == QLatin1String("0");
    // Both spellings are reduced to a bool before comparing. With running true, a reply of 1 gives
    // true != true and passes, while FALSE gives false != true and is a mismatch.
    if (!known || (run == QLatin1String("TRUE") || run == QLatin1String("1")) != running)
        return jobText("Original Run/Stop state readback mismatch");
    return QString();
}

} // namespace TestDeviceJobs

TestDeviceSteps::TestDeviceSteps(const TestSessionBinding &binding, const std::atomic_bool *cancel,
                                 const Settings &settings)
    : m_binding(binding), m_cancel(cancel), m_settings(settings)
{
}

QString TestDeviceSteps::text(const char *source) const
{
    return QCoreApplication::translate(m_settings.context, source);
}

// Takes the snapshot that restore works from. The requested configuration and the polling state
// are noted before the acquisition is held, so they describe the time before the test.
bool TestDeviceSteps::saveState(PreTestState *state, QString *error)
{
    if (!isSessionBound()) {
        *error = text("VNA is disconnected or its connection generation changed");
        return false;
    }
    Cfg *cfg = m_binding.configurator;
    state->requestedConfig = cfg->requestedConfig();
    const std::pair<bool, int> polling = cfg->pollingState();
    state->pollingEnabled = polling.first;
    state->pollingIntervalMs = polling.second;
    cfg->holdAcquisition();
    // Set at once, so that releaseAndEndSession lets go of the hold even if the snapshot below
    // fails.
    state->acquisitionHeld = true;
    // Local copies let the lambda capture values and not this object.
    const TestSessionBinding binding = m_binding;
    const bool calibration = m_settings.readCalibrationStatus;
    auto job = cfg->enqueueTask([binding, calibration](vna_device *device) {
        return TestDeviceJobs::captureDeviceState(device, binding, calibration);
    });
    if (!job.second || !job.first.valid()) {
        *error = text("VNA worker queue rejected the state snapshot");
        return false;
    }
    const Capture capture = job.first.get();
    // The session is tested again after the wait. If it changed, stateSaved is not set here, and
    // restoreDeviceWrites writes nothing without it.
    if (capture.ok && isSessionBound()) {
        state->stateSaved = true;
        state->capture = capture;
        return true;
    }
    *error = !capture.error.isEmpty() ? capture.error : text("Unable to save device state before the test");
    return false;
}

bool TestDeviceSteps::disableDeEmbedding(QString *error)
{
    const TestSessionBinding binding = m_binding;
    auto job = m_binding.configurator->enqueueTask(
        [binding](vna_device *device) { return TestDeviceJobs::disableDeEmbedding(device, binding); });
    if (!job.second || !job.first.valid()) {
        *error = text("VNA worker queue rejected the port-extension disable operation");
        return false;
    }
    const std::pair<bool, QString> result = job.first.get();
    if (result.first)
        return true;
    *error = !result.second.isEmpty() ? result.second
                                      : text("Unable to confirm that global de-embedding is disabled");
    return false;
}

// Queues a task that changes nothing and waits for it. This relies on the worker taking tasks in
// order: once this one has run, the requests queued before it have been dealt with. The error
// pointer may be null here.
bool TestDeviceSteps::waitForConfigurationBarrier(QString *error)
{
    auto fail = [&](const char *source) {
        if (error)
            *error = text(source);
        return false;
    };
    if (!isSessionBound())
        return fail("The VNA connection changed during the test");
    const TestSessionBinding binding = m_binding;
    auto job = m_binding.configurator->enqueueTask(
        [binding](vna_device *device) { return deviceReachable(device, binding); });
    // The order of the tests matters: calling get() on an invalid future is undefined, so it comes
    // after valid(). The session is checked last because it may have changed during the wait.
    if (!job.second || !job.first.valid() || !job.first.get() || !isSessionBound())
        return fail("VNA worker queue did not complete the configuration barrier");
    return true;
}

FrameQueryResult TestDeviceSteps::queryTestFrame()
{
    FrameQueryResult result;
    if (!isSessionBound()) {
        result.error = text("The VNA connection changed during the test");
        return result;
    }
    const TestSessionBinding binding = m_binding;
    auto job = m_binding.configurator->enqueueTask(
        [binding](vna_device *device) { return TestDeviceJobs::readTestFrame(device, binding); });
    if (!job.second || !job.first.valid()) {
        result.error = text("VNA worker queue rejected the VTF1 query");
        return result;
    }
    result = job.first.get();
    // The connection changed while the frame was being fetched. The data stays in the result, but
    // ok is cleared so that callers reject it.
    if (!isSessionBound()) {
        result.ok = false;
        result.error = text("The VNA connection changed during the test");
    }
    return result;
}

// Stops the acquisition and waits for the queue before reading, so the frame found marks the end
// of the earlier sweeps and later ones can be told apart from it.
bool TestDeviceSteps::takeBoundaryFrame(TestFrameHeader *boundary, QString *error)
{
    *boundary = TestFrameHeader();
    m_binding.configurator->stopAcquisition();
    if (!waitForConfigurationBarrier(error))
        return false;
    const FrameQueryResult frame = queryTestFrame();
    if (frame.ok) {
        *boundary = frame.header;
        return true;
    }
    // Compares with the client library's own English message, so this string must not be
    // translated. Having no frame yet is not an error: the boundary stays at its defaults and the
    // method succeeds.
    if (frame.error.contains(QLatin1String("no complete VTF1 trace frame is available"), Qt::CaseInsensitive))
        return true;
    *error = text("Unable to obtain the VTF1 boundary frame before Single: %1").arg(frame.error);
    return false;
}

// Starts a Single sweep and polls until a frame arrives that is newer than the boundary, comes
// from the same source and passes the caller's check. The frame is written only on success.
bool TestDeviceSteps::waitForSingleSweepFrame(const TestFrameHeader &boundary,
                                              const TestFrameHeader *secondReference, const FrameCheck &check,
                                              FrameQueryResult *frame, QString *error)
{
    using Clock = std::chrono::steady_clock;
    if (isCancelled()) {
        *error = text(m_settings.cancelledText);
        return false;
    }
    if (!isSessionBound()) {
        *error = text("The VNA connection changed during the test");
        return false;
    }
    m_binding.configurator->setSingleSweep(true);
    if (!waitForConfigurationBarrier(error))
        return false;
    // The clock starts after the barrier, so time spent waiting for the worker to take the Single
    // request does not count against the sweep timeout.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_settings.singleSweepTimeoutMs);
    QString pending;
    while (!isCancelled() && isSessionBound() && Clock::now() < deadline) {
        const FrameQueryResult candidate = queryTestFrame();
        if (!candidate.ok) {
            pending = candidate.error;
        } else {
            const TestFrameHeader &h = candidate.header;
            // All three counters must have grown. With a boundary of sequence 40, sweep 12 and
            // control generation 5, a frame with 41, 12 and 5 still belongs to the old sweep and
            // is passed over, while 41, 13 and 6 is accepted.
            const bool newer = h.sequence > boundary.sequence && h.physicalSweep > boundary.physicalSweep &&
                               h.controlGeneration > boundary.controlGeneration;
            // A boundary with device session 0 names no source to compare with, so any source is
            // accepted at this point.
            bool sameSource = boundary.deviceSession == 0 || (h.serverInstance == boundary.serverInstance &&
                                                              h.deviceSession == boundary.deviceSession);
            // With a second reference, the configuration and processing generations must match
            // too, so both frames were taken under the same settings.
            if (secondReference)
                sameSource = sameSource && h.serverInstance == secondReference->serverInstance &&
                             h.deviceSession == secondReference->deviceSession &&
                             h.configGeneration == secondReference->configGeneration &&
                             h.processingGeneration == secondReference->processingGeneration;
            // Filled only by the caller's check. Such a reason replaces the pending text, whereas
            // the general waiting text is used only if there is none, so an earlier query error
            // still shows up in the timeout message.
            QString rejected;
            if (newer && sameSource) {
                if (!check || check(candidate, &rejected)) {
                    *frame = candidate;
                    return true;
                }
            }
            if (!rejected.isEmpty())
                pending = rejected;
            else if (pending.isEmpty())
                pending = text("Still waiting for a new frame from this Single sweep");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_settings.pollIntervalMs));
    }
    // Cancellation is reported first, even if the connection was lost or the time ran out as well.
    if (isCancelled())
        *error = text(m_settings.cancelledText);
    else if (isSessionBound())
        // The last reason may be the client library's own text: shown in the interface's language.
        *error = text("Timed out waiting for a complete frame from this Single sweep: %1")
                     .arg(text(pending.toUtf8().constData()));
    else
        *error = text("The VNA connection changed during the test");
    return false;
}

QString TestDeviceSteps::restoreDeEmbedding(bool enabled)
{
    const TestSessionBinding binding = m_binding;
    auto job = m_binding.configurator->enqueueTask([binding, enabled](vna_device *device) {
        return TestDeviceJobs::restoreDeEmbedding(device, binding, enabled);
    });
    if (!job.second || !job.first.valid())
        return text("VNA worker queue rejected the state restoration operation");
    return job.first.get();
}

QString TestDeviceSteps::verifyRunStateRestored(bool running, bool single)
{
    const TestSessionBinding binding = m_binding;
    auto job = m_binding.configurator->enqueueTask([binding, running, single](vna_device *device) {
        return TestDeviceJobs::verifyRunStateRestored(device, binding, running, single);
    });
    if (!job.second || !job.first.valid())
        return text("VNA worker queue rejected the run-state readback");
    return job.first.get();
}

// Collects problems one per line and ignores empty strings, so the result of a step can be passed
// in directly. An empty restoreError therefore means that no step failed, which
// releaseAndEndSession relies on.
void TestDeviceSteps::addProblem(QString *restoreError, const QString &problem)
{
    if (problem.isEmpty())
        return;
    if (!restoreError->isEmpty())
        restoreError->append(QLatin1Char('\n'));
    restoreError->append(problem);
}

// The device is written first, while the acquisition is still held; polling and the session come
// after. Exceptions thrown by the writes are caught in restoreDeviceWrites, so the release is
// still reached.
void TestDeviceSteps::restore(PreTestState &state, QString *restoreError, const RestoreJob &restoreJob)
{
    restoreDeviceWrites(state, restoreError, restoreJob);
    releaseAndEndSession(state, restoreError);
}

void TestDeviceSteps::restoreDeviceWrites(PreTestState &state, QString *restoreError,
                                          const RestoreJob &restoreJob)
{
    // Without a complete snapshot there is nothing reliable to write back, and without a change
    // there is nothing to undo.
    if (!state.stateSaved || !state.changed)
        return;
    Cfg *cfg = m_binding.configurator;
    try {
        if (!isSessionBound()) {
            addProblem(restoreError,
                       text("The VNA connection changed; the old state was not written to avoid "
                            "contaminating the new session"));
            return;
        }
        cfg->stopAcquisition();
        QString barrierError;
        // A failure here is noted and the restore goes on, to bring back as much as possible. The
        // later barrier ends it instead, because the comparisons after it would look at settings
        // not yet applied.
        if (!waitForConfigurationBarrier(&barrierError))
            addProblem(restoreError, barrierError);
        // A caller's restoreJob replaces only the de-embedding step; the sweep and run state below
        // are restored either way.
        addProblem(restoreError,
                   restoreJob ? restoreJob() : restoreDeEmbedding(state.capture.portExtension.enabled));
        // Checked again because the step above waits on the worker, and the sweep must not be
        // written into a session that began meanwhile.
        if (!isSessionBound())
            return;
        const Cfg::AppliedConfig &saved = state.requestedConfig;
        if (saved.mode == Cfg::Mode::FreqSweep &&
            saved.profile.userType() == qMetaTypeId<Cfg::FreqSweepProfile>())
            cfg->setFrequencySweep(saved.profile.value<Cfg::FreqSweepProfile>(), 3, Cfg::FrequencyEdit::Stop);
        else if (saved.mode == Cfg::Mode::PowerSweep &&
                 saved.profile.userType() == qMetaTypeId<Cfg::PowerSweepProfile>())
            cfg->setPowerSweep(saved.profile.value<Cfg::PowerSweepProfile>(), 3);
        else
            addProblem(restoreError, text("The pre-test sweep configuration is invalid; unable to restore"));
        if (!isSessionBound())
            return;
        // The bound generation goes along with the request, and a refusal is recorded as a problem
        // while the checks below still run.
        if (!cfg->setExclusiveSweepControl(state.capture.single, state.capture.running, m_binding.generation))
            addProblem(restoreError, text("The original sweep control-state restore request was rejected"));
        barrierError.clear();
        if (!waitForConfigurationBarrier(&barrierError)) {
            addProblem(restoreError, barrierError);
            return;
        }
        // The setters above only request the sweep, so the applied configuration is compared with
        // the saved one after the barrier.
        if (!testSweepConfigurationsMatch(cfg->appliedConfig(), saved))
            addProblem(restoreError, text("Original sweep configuration apply/readback mismatch"));
        addProblem(restoreError, verifyRunStateRestored(state.capture.running, state.capture.single));
    } catch (...) {
        // Turned into a problem text so that the hold and the exclusive session are still released
        // afterwards.
        addProblem(restoreError, text("A command failed while restoring device state"));
    }
}

void TestDeviceSteps::releaseAndEndSession(PreTestState &state, QString *restoreError)
{
    Cfg *cfg = m_binding.configurator;
    if (state.acquisitionHeld) {
        cfg->releaseAcquisition();
        // Cleared so that a second call does not release the same hold again.
        state.acquisitionHeld = false;
        // Polling resumes only if it was running before the test, at its old interval, and only on
        // the connection the test was bound to.
        if (state.pollingEnabled && isSessionBound())
            cfg->startPolling(state.pollingIntervalMs, m_binding.generation);
    }
    // The session is ended on every call and is told whether the restore went through without
    // problems. A refusal is reported only if the test changed the device, since otherwise there
    // is no original state in doubt.
    if (!cfg->endExclusiveSession(restoreError->isEmpty()) && state.changed)
        addProblem(
            restoreError,
            text("The VNA connection changed at restore completion; unable to confirm the original state"));
}
