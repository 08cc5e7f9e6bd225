#include "production/z38pcbatestcontroller.h"

#include "device/testdevicesteps.h"
#include "device/vnaasyncconfigurator.h"

#include <QCoreApplication>
#include <QUuid>
#include <cmath>

namespace {

using Cfg = VnaAsyncConfigurator;

QString tr(const char *text)
{
    return QCoreApplication::translate("Z38PcbaTestController", text);
}

Cfg::FreqSweepProfile pcbaSweep()
{
    Cfg::FreqSweepProfile p;
    p.startFreq = 100000.0;
    p.stopFreq = 6e9;
    p.points = 1001;
    p.sweepType = Cfg::SweepType::Linear;
    p.powerLevel = 0.0;
    p.ifbw = 10000.0;
    p.dwellTime = 0.0;
    p.average = 1;
    p.sParams = 15;
    return p;
}

bool pcbaSweepApplied(const Cfg::AppliedConfig &applied)
{
    if (applied.mode != Cfg::Mode::FreqSweep || applied.profile.userType() != qMetaTypeId<Cfg::FreqSweepProfile>())
        return false;
    const auto p = applied.profile.value<Cfg::FreqSweepProfile>();
    return p.sweepType == Cfg::SweepType::Linear && p.points == 1001 && p.sParams == 15 && p.average == 1 &&
           std::abs(p.startFreq - 100000.0) <= 0.5 && std::abs(p.stopFreq - 6e9) <= 0.5 &&
           std::abs(p.ifbw - 10000.0) <= 0.5 && std::abs(p.powerLevel) <= 1e-6;
}

QString deviceUidOf(const Cfg *cfg)
{
    const vna_device_info info = cfg->currentDeviceInfo();
    return QString::fromLatin1(info.serial, int(qstrnlen(info.serial, sizeof info.serial)))
        .trimmed();
}

} // namespace

Z38PcbaTestController::Z38PcbaTestController(VnaAsyncConfigurator *configurator, QObject *parent)
    : QObject(parent), m_configurator(configurator)
{
}

Z38PcbaTestController::~Z38PcbaTestController()
{
    m_cancel.store(true);
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

bool Z38PcbaTestController::start(QString *error)
{
    auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!m_configurator)
        return refuse(tr("VNA controller is unavailable"));
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true))
        return refuse(tr("Z38 PCBA Test is already running"));
    if (m_worker.joinable())
        m_worker.join();
    quint64 generation = 0;
    if (!m_configurator->beginExclusiveSession(&generation)) {
        m_running.store(false);
        return refuse(tr("The device is occupied by another calibration or configuration operation"));
    }
    m_cancel.store(false);
    PcbaTestResult result;
    result.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    result.deviceUid = deviceUidOf(m_configurator);
    result.softwareVersion = QCoreApplication::applicationVersion().trimmed();
    if (result.softwareVersion.isEmpty())
        result.softwareVersion = QStringLiteral("1.0.2");
    result.startedAt = QDateTime::currentDateTimeUtc();
    setResult(result);
    emit runningChanged(true);
    try {
        m_worker = std::thread([this, generation] { workerMain(generation); });
    } catch (...) {
        m_configurator->endExclusiveSession(false);
        m_running.store(false);
        emit runningChanged(false);
        return refuse(tr("Unable to start the Z38 PCBA Test worker"));
    }
    return true;
}

void Z38PcbaTestController::requestCancel()
{
    m_cancel.exchange(true);
}

void Z38PcbaTestController::cancelAndWait()
{
    m_cancel.store(true);
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

PcbaTestResult Z38PcbaTestController::result() const
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_result;
}

void Z38PcbaTestController::setResult(const PcbaTestResult &result)
{
    {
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
        result.restoreError = tr("Unable to confirm that the device state was fully restored after the abort");
        m_configurator->releaseAcquisition();
        m_configurator->endExclusiveSession(false);
        finish(result);
    }
}

void Z38PcbaTestController::finish(const PcbaTestResult &result)
{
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
            state.changed = true;
            if (!steps.disableDeEmbedding(&stepError))
                fail(stepError);
        }
        if (error.isEmpty()) {
            m_configurator->setFrequencySweep(pcbaSweep(), 3, Cfg::FrequencyEdit::Stop);
            stepError.clear();
            if (!steps.waitForConfigurationBarrier(&stepError) || !pcbaSweepApplied(m_configurator->appliedConfig()))
                fail(!stepError.isEmpty() ? stepError : tr("VNA did not apply the Z38 PCBA Test sweep settings"));
        }
        TestFrameHeader boundary;
        if (error.isEmpty() && !steps.takeBoundaryFrame(&boundary, &stepError))
            fail(stepError);
        FrameQueryResult frame;
        if (error.isEmpty()) {
            emit progressChanged(35, tr("Running one two-port sweep"));
            QStringList &warnings = result.warnings;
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
                if (item.sParameterIndex < 0 || item.sParameterIndex > 3) {
                    fail(tr("Z38 PCBA Test item contains an unknown S parameter"));
                    break;
                }
                result.items[i] = judgePcbaItem(item, frame.frequencies, frame.sParameters[size_t(item.sParameterIndex)]);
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
    steps.restore(state, &restoreError);

    result.finishedAt = QDateTime::currentDateTimeUtc();
    result.restoreError = restoreError;
    if (!error.isEmpty()) {
        result.error = error;
        result.outcome = m_cancel.load() ? TestOutcome::Cancelled : TestOutcome::Error;
    } else {
        result.outcome = overallPcbaOutcome(result.items);
    }
    if (!restoreError.isEmpty())
        result.outcome = TestOutcome::Error;
    finish(result);
}
