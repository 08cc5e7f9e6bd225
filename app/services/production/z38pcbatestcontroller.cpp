/*
 * Runs the Z38 PCBA test on its own thread: save the device state, apply the sweep, take one
 * frame, judge it against the limits, and restore the state. start claims the device and publishes
 * a fresh result before launching, and run works on a copy of it that it publishes again after
 * judging and at the end. m_resultMutex guards the shared result, while the cancel flag is passed
 * to the device steps.
 */
#include "production/z38pcbatestcontroller.h"

#include "device/testdevicesteps.h"
#include "device/vnaasyncconfigurator.h"
#include "production/productiontestsweep.h"

#include <QUuid>

namespace {

using Cfg = VnaAsyncConfigurator;

// 1001 points at 10 kHz IF bandwidth; over 100 kHz to 6 GHz that is a step of 5.9999 MHz.
Cfg::FreqSweepProfile pcbaSweep()
{
    return productionTestSweep(1001, 10000.0);
}

} // namespace

Z38PcbaTestController::Z38PcbaTestController(VnaAsyncConfigurator *configurator, QObject *parent)
    : ProductionTestController(configurator, parent)
{
}

Z38PcbaTestController::~Z38PcbaTestController()
{
    // The thread uses this class's mutex and result, which are destroyed before the base
    // destructor runs, so joining there would be too late.
    cancelAndWait();
}

bool Z38PcbaTestController::start(QString *error)
{
    if (!m_configurator)
        return refuse(error, tr("VNA controller is unavailable"));
    quint64 generation = 0;
    if (!claimRun(tr("Z38 PCBA Test is already running"), &generation, error))
        return false;
    PcbaTestResult result;
    result.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    result.deviceUid = productionDeviceUid(m_configurator);
    result.softwareVersion = productionSoftwareVersion();
    result.startedAt = QDateTime::currentDateTimeUtc();
    // Published after the claim, so a refused start keeps the previous result, and before the
    // launch, because run begins by copying it.
    setResult(result);
    return launchRun([this, generation] { workerMain(generation); },
                     tr("Unable to start the Z38 PCBA Test worker"), error);
}

// Called on the test thread itself, this does not wait: joinWorker detaches instead.
void Z38PcbaTestController::cancelAndWait()
{
    m_cancel.store(true);
    joinWorker();
}

PcbaTestResult Z38PcbaTestController::result() const
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_result;
}

void Z38PcbaTestController::setResult(const PcbaTestResult &result)
{
    {
        // The lock ends before the signal, since a directly connected slot that calls result()
        // would otherwise lock the same mutex twice.
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_result = result;
    }
    emit resultChanged();
}

void Z38PcbaTestController::workerMain(quint64 generation)
{
    try {
        run(generation);
    } catch (...) {
        PcbaTestResult result = this->result();
        result.finishedAt = QDateTime::currentDateTimeUtc();
        result.outcome = TestOutcome::Error;
        result.error = tr("The Z38 PCBA Test worker encountered an unhandled exception");
        result.restoreError =
            tr("Unable to confirm that the device state was fully restored after the abort");
        m_configurator->releaseAcquisition();
        // The session ends before finish clears m_running, so a start that follows at once does
        // not find the device still held by this run.
        m_configurator->endExclusiveSession(false);
        finish(result);
    }
}

void Z38PcbaTestController::finish(const PcbaTestResult &result)
{
    // The final result is stored before m_running drops, so whoever sees the run ended reads the
    // finished result.
    setResult(result);
    m_running.store(false);
    emit runningChanged(false);
    emit progressChanged(100, tr("Z38 PCBA Test ended"));
    emit finished();
}

void Z38PcbaTestController::run(quint64 generation)
{
    PcbaTestResult result = this->result();
    TestDeviceSteps::Settings settings;
    settings.context = "Z38PcbaTestController";
    settings.cancelledText = "Z38 PCBA Test was cancelled";
    settings.singleSweepTimeoutMs = m_singleSweepTimeoutMs;
    TestDeviceSteps steps({m_configurator, generation}, &m_cancel, settings);
    PreTestState state;
    QString error;
    // Keeps the first error only. Each later step is skipped once error is set, which leads
    // straight to the restore.
    auto fail = [&error](const QString &text) {
        if (error.isEmpty())
            error = text;
    };

    try {
        emit progressChanged(1, tr("Saving device state before the test"));
        QString stepError;
        if (!steps.saveState(&state, &stepError))
            fail(stepError);

        if (error.isEmpty()) {
            emit progressChanged(12, tr("Disabling de-embedding and applying the PCBA sweep"));
            if (!disableDeEmbeddingAndApplySweep(steps, m_configurator, state, pcbaSweep(),
                                                 tr("VNA did not apply the Z38 PCBA Test sweep settings"),
                                                 &stepError))
                fail(stepError);
        }
        // Taken once the new sweep is confirmed, and handed to the wait below as its reference
        // frame.
        TestFrameHeader boundary;
        if (error.isEmpty() && !steps.takeBoundaryFrame(&boundary, &stepError))
            fail(stepError);
        FrameQueryResult frame;
        if (error.isEmpty()) {
            emit progressChanged(35, tr("Running one two-port sweep"));
            QStringList &warnings = result.warnings;
            // A mismatch rejects the candidate and leaves its warnings unrecorded. Accepted
            // warnings go straight into the result, each text once.
            const auto validate = [&warnings](const FrameQueryResult &candidate, QString *why) {
                const FrameHeaderFindings found = checkPcbaFrameHeader(pcbaFrameView(candidate.header));
                if (!found.mismatches.isEmpty()) {
                    *why = tr("VTF1 frame mismatch: %1").arg(found.mismatches.first());
                    return false;
                }
                for (const QString &warning : found.warnings)
                    if (!warnings.contains(warning))
                        warnings.append(warning);
                return true;
            };
            if (!steps.waitForSingleSweepFrame(boundary, nullptr, validate, &frame, &stepError))
                fail(stepError);
        }
        if (error.isEmpty()) {
            emit progressChanged(80, tr("Judging S11/S22/S21/S12 against PCBA limits"));
            result.dataStage = frame.header.dataStage;
            const auto &items = pcbaTestItems();
            for (size_t i = 0; i < items.size(); ++i) {
                const PcbaTestItem &item = items[i];
                // Checked before the cast to size_t, which would turn a negative index into a huge
                // one.
                if (item.sParameterIndex < 0 || item.sParameterIndex > 3) {
                    fail(tr("Z38 PCBA Test item contains an unknown S parameter"));
                    break;
                }
                result.items[i] =
                    judgePcbaItem(item, frame.frequencies, frame.sParameters[size_t(item.sParameterIndex)]);
                // Only an Error stops the loop; an item that misses its limits is recorded and
                // judging goes on. The items judged so far are published either way.
                if (result.items[i].outcome == TestOutcome::Error) {
                    fail(result.items[i].message);
                    break;
                }
            }
            setResult(result);
        }
    } catch (...) {
        fail(tr("Z38 PCBA Test command failed"));
    }

    emit progressChanged(94, tr("Restoring device state from before the test"));
    QString restoreError;
    // Reached after success, failure and cancellation alike, because it stands outside the try
    // block.
    steps.restore(state, &restoreError);

    result.finishedAt = QDateTime::currentDateTimeUtc();
    result.restoreError = restoreError;
    if (!error.isEmpty()) {
        result.error = error;
        // The cancel flag counts only together with an error, so a cancel arriving after judging
        // is complete leaves the judged outcome in place.
        result.outcome = m_cancel.load() ? TestOutcome::Cancelled : TestOutcome::Error;
    } else {
        result.outcome = overallPcbaOutcome(result.items);
    }
    // A failed restore overrides even a pass: the outcome becomes Error while error stays empty
    // and restoreError holds the reason.
    if (!restoreError.isEmpty())
        result.outcome = TestOutcome::Error;
    finish(result);
}
