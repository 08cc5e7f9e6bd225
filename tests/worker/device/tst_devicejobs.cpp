/*
 * Runs the device jobs of VnaAsyncConfigurator against a simulated instrument: preset, calibration
 * refresh and finalisation, reference clock, firmware update, thermal snapshot and segmented
 * calibration loading. A typical test starts its own server, connects a configurator with
 * connectTo and waits for the connection, then makes a request on the main thread and watches
 * signals or futures while the job runs on the worker thread. onWorker reads the instrument
 * directly, to compare it with what the configurator reports. Faults and delays are set through
 * the server's control commands. The server is created before the configurator, so the
 * configurator is normally destroyed first.
 */
#include "calibration/calibrationkit.h"
#include "calibration/defaultcalibration.h"
#include "device/sessionjobwait.h"
#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"
#include "largecalibration.h"
#include "runtime/instancecontext.h"
#include "tessoradfixture.h"
#include "workertasks.h"
#include "workertimings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <future>
#include <memory>

namespace {

// An upper bound for the waits, not a delay: they end as soon as their condition holds.
constexpr int WaitMs = 30000;

using Cfg = VnaAsyncConfigurator;

// Ten tries 500 ms apart cover about 5 s, against the 300 ms restart that
// firmwareUpdateSurvivesRestart sets. firmwareReconnectFailureIsAnnounced changes the number of
// tries and their spacing.
Cfg::DeviceJobTimings fastJobTimings()
{
    Cfg::DeviceJobTimings timings;
    timings.presetSettleMs = 0;
    timings.firmwareInfoRetryMs = 20;
    timings.firmwareReconnectRetryMs = 500; // ten tries span far more than the restart
    return timings;
}

// Runs body on the worker thread and hands its result back.
bool waitForConnection(Cfg &cfg)
{
    // Turns the event loop while polling, so queued work of the main thread goes on. Returns false
    // on timeout, which the callers check at once because the later steps need a session.
    return QTest::qWaitFor([&cfg] { return cfg.isConnected(); }, WaitMs);
}

} // namespace

class DeviceJobsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void kitLabel_data();
    void kitLabel();
    void offlineRequests();
    void savingOverDefaultCalibrationRefused();
    void referenceOutputValidated_data();
    void referenceOutputValidated();

    void presetResetsInstrumentCalibrationAndKit();
    void presetFailsWhenCalibrationResetFails();
    void refreshReadsInstrumentCalibration();
    void externalReferenceLostFallsBack();
    void externalRequestReportsReadBack();
    void firmwareUpdateSurvivesRestart();
    void firmwareReconnectFailureIsAnnounced();
    void rfuThermalSnapshot();
    void finalizeReplacesCachedCalibration();
    void segmentedLoadReadsTheLargestActiveCalibration_data();
    void segmentedLoadReadsTheLargestActiveCalibration();
    void sessionJobWaitEndsWithItsConnection();

private:
    // Returns null when the server did not start; the caller has to check before using it.
    std::unique_ptr<TessoradFixture> startServer();
    // Returns a started configurator that may not be connected yet, hence the waitForConnection
    // that follows.
    std::unique_ptr<Cfg> connectTo(const TessoradFixture &server, bool headless = true);

    QTemporaryDir m_logDir;
    QTemporaryDir m_instanceRoot;
};

void DeviceJobsTest::initTestCase()
{
    // The default kit goes to the per-user data folder without an instance context.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_logDir.isValid());
    // A private instance root keeps the session folder (calibration candidates) to this run.
    QVERIFY(m_instanceRoot.isValid());
    // The override has to be in place before initialize, which would otherwise use the normal
    // root.
    InstanceContext::setRootDirectoryOverride(m_instanceRoot.path());
    QString error;
    QVERIFY2(InstanceContext::initialize(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
}

void DeviceJobsTest::cleanupTestCase()
{
    InstanceContext::releaseAll();
    InstanceContext::setRootDirectoryOverride(QString());
}

std::unique_ptr<TessoradFixture> DeviceJobsTest::startServer()
{
    auto server = std::make_unique<TessoradFixture>();
    if (!server->start()) {
        qWarning() << "server did not start:" << server->errorString();
        return nullptr;
    }
    return server;
}

std::unique_ptr<Cfg> DeviceJobsTest::connectTo(const TessoradFixture &server, bool headless)
{
    auto cfg = std::make_unique<Cfg>(headless);
    // Endpoint, timings and log folder are set before start(), so the worker thread finds them
    // from its first connection attempt.
    cfg->setServerEndpoint(server.host(), server.port());
    cfg->setWorkerTimings(fastWorkerTimings(60000));
    cfg->setDeviceJobTimings(fastJobTimings());
    cfg->setDeviceOpenLogFolder(m_logDir.path());
    cfg->start();
    return cfg;
}

void DeviceJobsTest::kitLabel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("label");
    QTest::newRow("both") << "PKX-9W"
                          << "K17"
                          << "PKX-9W / K17";
    QTest::newRow("no serial") << "PKX-9W"
                               << ""
                               << "PKX-9W";
    // The name is required: a serial number alone gives an empty label, not " / K17".
    QTest::newRow("no name") << ""
                             << "K17"
                             << "";
}

void DeviceJobsTest::kitLabel()
{
    QFETCH(QString, name);
    QFETCH(QString, serial);
    Cfg::CalibrationKitInfo kit;
    kit.name = name;
    kit.serialNumber = serial;
    QTEST(Cfg::calibrationKitLabel(kit), "label");
}

void DeviceJobsTest::offlineRequests()
{
    Cfg cfg(true);
    QSignalSpy finished(&cfg, &Cfg::presetOperationFinished);
    std::future<void> preset = cfg.preset();
    // An invalid future means that no job was queued, and get() or wait() must not be called on
    // it. No finished signal comes either, so a caller has to check valid() and not wait for the
    // signal.
    QVERIFY(!preset.valid());
    QCOMPARE(finished.count(), 0);
}

void DeviceJobsTest::savingOverDefaultCalibrationRefused()
{
    Cfg cfg(true);
    QSignalSpy errors(&cfg, &Cfg::errorOccurred);
    // Refused before the handle is looked at: no instrument traffic.
    QCOMPARE(cfg.saveCalibrationOnDevice(nullptr, defaultCalibrationFilePath(QStringLiteral("SIM0001"))), 1);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(1).toString(),
             QStringLiteral("User calibration cannot overwrite the factory default calibration file."));
}

void DeviceJobsTest::referenceOutputValidated_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<bool>("accepted");
    // An unsupported frequency or a negative one is refused; 0 is valid and switches the output
    // off.
    QTest::newRow("5 MHz") << 5 << false;
    QTest::newRow("negative") << -10 << false;
    QTest::newRow("off") << 0 << true;
    QTest::newRow("100 MHz") << 100 << true;
}

void DeviceJobsTest::referenceOutputValidated()
{
    QFETCH(int, output);
    QFETCH(bool, accepted);
    Cfg cfg(true); // not started: an accepted request only waits in the queue
    QSignalSpy started(&cfg, &Cfg::referenceOperationStarted);
    QSignalSpy finished(&cfg, &Cfg::referenceOperationFinished);
    cfg.setReferenceConfig(0, output);
    // The answer comes within the call, as no event loop has run: an accepted request reports its
    // start, a refused one its end without a start.
    QCOMPARE(started.count(), accepted ? 1 : 0);
    QCOMPARE(finished.count(), accepted ? 0 : 1);
    if (!accepted) {
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Unsupported reference output frequency."));
    }
}

void DeviceJobsTest::presetResetsInstrumentCalibrationAndKit()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = connectTo(*server, false);
    QVERIFY(waitForConnection(*cfg));

    // Moved away from the defaults first; otherwise the sweep checks below would hold even if
    // preset did nothing.
    Cfg::FreqSweepProfile edited;
    edited.startFreq = 200e6;
    edited.stopFreq = 300e6;
    edited.points = 51;
    cfg->setFrequencySweep(edited, 0, Cfg::FrequencyEdit::Stop);
    cfg->setSingleSweep(true);

    // The spies are attached before the request, so no emission from the worker can slip past
    // them.
    QSignalSpy finished(cfg.get(), &Cfg::presetOperationFinished);
    QSignalSpy preseted(cfg.get(), &Cfg::devicePreseted);
    std::future<void> preset = cfg->preset();
    QVERIFY(preset.valid());
    // Emitted on the worker thread: it may land before a wait would start.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), WaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    // Checked without a further wait, so devicePreseted has to be emitted before the operation
    // reports its end.
    QCOMPARE(preseted.count(), 1);

    // The request is back at the defaults and the instrument runs them.
    const Cfg::AppliedConfig requested = cfg->requestedConfig();
    QCOMPARE(requested.mode, Cfg::Mode::FreqSweep);
    const Cfg::FreqSweepProfile profile = requested.profile.value<Cfg::FreqSweepProfile>();
    QCOMPARE(profile.startFreq, Cfg::FreqSweepProfile().startFreq);
    QCOMPARE(profile.points, Cfg::FreqSweepProfile().points);
    QVERIFY(!cfg->isSingleSweep());
    // The instrument is asked for its own value, 401 where the edited sweep had 51. The reply is
    // copied inside the job, so no pointer into the session's data leaves the worker thread.
    const QByteArray points = onWorker(*cfg, [](vna_device *device) {
        const char *reply = nullptr;
        vna_send_scpi_command(device, ":VNA:ACQuisition:POINts?", &reply);
        return QByteArray(reply ? reply : "");
    });
    QCOMPARE(points.trimmed().toUInt(), Cfg::FreqSweepProfile().points);

    // Calibration gone, the built-in kit loaded and recorded.
    const Cfg::CalibrationState state = cfg->calibrationState();
    QCOMPARE(state.type, Cfg::CalibrationType::Last);
    QCOMPARE(QFileInfo(cfg->activeCalibrationFile()).fileName(), QString::fromLatin1(defaultCalKitFileName));
    QVERIFY(!cfg->calibrationKitInfo().name.isEmpty());
    QCOMPARE(state.calibrationKitLabel, Cfg::calibrationKitLabel(cfg->calibrationKitInfo()));
    // The instrument has to name the same kit file as the configurator. Only the end of the name
    // is compared, so a reply with a folder in front passes.
    const QString loadedKit = onWorker(*cfg, [](vna_device *device) {
        char name[256] = {};
        vna_query_calkit_filename(device, name, sizeof name);
        return QString::fromUtf8(name);
    });
    QVERIFY2(loadedKit.endsWith(QString::fromLatin1(defaultCalKitFileName)), qPrintable(loadedKit));
    const QString active = onWorker(*cfg, [](vna_device *device) {
        const char *reply = nullptr;
        vna_send_scpi_command(device, ":VNA:CALibration:ACTIVE?", &reply);
        return QString::fromUtf8(reply ? reply : "").trimmed();
    });
    // The state above holds the type Last; the instrument's own word for having no calibration is
    // None.
    QCOMPARE(active, QStringLiteral("None"));
}

void DeviceJobsTest::presetFailsWhenCalibrationResetFails()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = connectTo(*server);
    QVERIFY(waitForConnection(*cfg));
    // The fault is set after the connection, so it strikes the reset inside the preset.
    QCOMPARE(server->control("SET cal.reset.fail 1"), QByteArray("OK"));

    QSignalSpy finished(cfg.get(), &Cfg::presetOperationFinished);
    QSignalSpy errors(cfg.get(), &Cfg::errorOccurred);
    // A valid future says only that the job was queued; whether the preset worked is told by the
    // first argument of the finished signal.
    QVERIFY(cfg->preset().valid());
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), WaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!errors.isEmpty());
    // The kit is still loaded: only the result tells the failure.
    QCOMPARE(QFileInfo(cfg->activeCalibrationFile()).fileName(), QString::fromLatin1(defaultCalKitFileName));
}

void DeviceJobsTest::refreshReadsInstrumentCalibration()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = connectTo(*server);
    QVERIFY(waitForConnection(*cfg));

    QSignalSpy changed(cfg.get(), &Cfg::calibrationStateChanged);
    cfg->refreshCalibrationState();
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), WaitMs);
    const Cfg::CalibrationState state = changed.last().at(0).value<Cfg::CalibrationState>();
    QVERIFY(state.connected);
    // The generation ties the state to the session it was read from, so a listener can tell it
    // from one of an earlier connection.
    QCOMPARE(state.connectionGeneration, cfg->currentConnectionGeneration());
    QCOMPARE(state.type, Cfg::CalibrationType::Last);
    QCOMPARE(state.phase, Cfg::CalibrationPhase::Idle);

    // A held acquisition defers the refresh to the last release.
    changed.clear();
    cfg->holdAcquisition();
    cfg->refreshCalibrationState();
    cfg->releaseAcquisition();
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), WaitMs);

    // Asked for while a refresh is already taken (here one that emits nothing): that one may have
    // read the instrument before the caller's change, so another follows it.
    std::promise<void> release;
    std::atomic_bool taken{false};
    std::shared_future<void> released = release.get_future().share();
    // The job carries the refresh's own name, so to the queue it counts as a refresh already under
    // way. The second member of the returned pair says whether it was taken in.
    QVERIFY(cfg->enqueueTask(
                   [&taken, released](vna_device *) {
                       taken = true;
                       released.wait();
                   },
                   Cfg::RefreshCalibrationStateJobName)
                .second);
    // The request has to come after the job has started: one still waiting in the queue could
    // cover the new request, and that is another case.
    QTRY_VERIFY_WITH_TIMEOUT(taken.load(), WaitMs);
    changed.clear();
    cfg->refreshCalibrationState();
    // Released only after the request is made; the signal that arrives then must come from the
    // follow-up refresh, as the held job emits nothing.
    release.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), WaitMs);
}

void DeviceJobsTest::externalReferenceLostFallsBack()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = connectTo(*server);
    QVERIFY(waitForConnection(*cfg));

    QSignalSpy finished(cfg.get(), &Cfg::referenceOperationFinished);
    QSignalSpy configs(cfg.get(), &Cfg::referenceConfigChanged);
    QSignalSpy fallback(cfg.get(), &Cfg::referenceFallbackToInternal);
    // Input mode 1 is the external reference and 0 the internal one; the output is given in MHz.
    cfg->setReferenceConfig(1, 10);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), WaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    Cfg::ReferenceConfig config = configs.last().at(0).value<Cfg::ReferenceConfig>();
    QCOMPARE(config.inputMode, 1u);
    QCOMPARE(config.outputFrequency, 10u);
    QCOMPARE(fallback.count(), 0);

    // The reference disappears while in use, after the request had succeeded, so the change has to
    // be found by the configurator's own watching.
    QCOMPARE(server->control("SET reference.lost 1"), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(!fallback.isEmpty(), WaitMs);
    config = configs.last().at(0).value<Cfg::ReferenceConfig>();
    QCOMPARE(config.inputMode, 0u);
    // Only the input falls back; the 10 MHz output stays as requested.
    QCOMPARE(config.outputFrequency, 10u);
    const QString input = onWorker(*cfg, [](vna_device *device) {
        const char *reply = nullptr;
        vna_send_scpi_command(device, ":DEVice:REFerence:IN?", &reply);
        return QString::fromUtf8(reply ? reply : "").trimmed();
    });
    QCOMPARE(input, QStringLiteral("INT"));
}

void DeviceJobsTest::externalRequestReportsReadBack()
{
    auto server = startServer();
    QVERIFY(server);
    // Set before connecting, so the external reference is already gone when it is requested.
    QCOMPARE(server->control("SET reference.lost 1"), QByteArray("OK"));
    auto cfg = connectTo(*server);
    QVERIFY(waitForConnection(*cfg));

    QSignalSpy finished(cfg.get(), &Cfg::referenceOperationFinished);
    QSignalSpy configs(cfg.get(), &Cfg::referenceConfigChanged);
    QSignalSpy fallback(cfg.get(), &Cfg::referenceFallbackToInternal);
    cfg->setReferenceConfig(1, 100);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), WaitMs);
    // The operation succeeds although the instrument did not follow the request; the true input
    // has to be read from the config.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    // No reference at the input: the instrument runs on internal and that is what we report.
    const Cfg::ReferenceConfig config = configs.first().at(0).value<Cfg::ReferenceConfig>();
    QVERIFY(config.valid);
    QCOMPARE(config.inputMode, 0u);
    QCOMPARE(config.outputFrequency, 100u);
    // The watch then gives up on the external reference for good.
    QTRY_COMPARE_WITH_TIMEOUT(fallback.count(), 1, WaitMs);
}

void DeviceJobsTest::firmwareUpdateSurvivesRestart()
{
    auto server = startServer();
    QVERIFY(server);
    QCOMPARE(server->control("SET firmware.update.stepms 5"), QByteArray("OK"));
    QCOMPARE(server->control("SET firmware.restart.ms 300"), QByteArray("OK"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("firmware.bin"));
    {
        // The block closes the file, which writes out the buffered bytes before the update opens
        // it.
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The magic of the simulated hardware, no version in the header: the revision is bumped.
        file.write(QByteArray("KWB5") + QByteArray(20, '\0') + QByteArray(4096 - 24, '\x5a'));
    }

    auto cfg = connectTo(*server);
    QVERIFY(waitForConnection(*cfg));
    const quint64 generation = cfg->currentConnectionGeneration();
    const QString before = QString::fromLatin1(cfg->currentDeviceInfo().firmware_revision);

    QSignalSpy started(cfg.get(), &Cfg::firmwareUpdateStarted);
    QSignalSpy progress(cfg.get(), &Cfg::firmwareUpdateProgress);
    QSignalSpy finished(cfg.get(), &Cfg::firmwareUpdateFinished);
    QSignalSpy states(cfg.get(), &Cfg::connectionStateChanged);
    // The blanks around the path have to be trimmed, or the file would not be found.
    cfg->startFirmwareUpdate(QStringLiteral("  ") + image + QStringLiteral(" "), 60000);
    // The started signal is emitted within the call and carries the old revision, which is known
    // before the update.
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toString(), before);
    QVERIFY(finished.wait(WaitMs));

    const QList<QVariant> result = finished.at(0);
    QVERIFY2(result.at(0).toBool(), qPrintable(result.at(3).toString()));
    QCOMPARE(result.at(1).toString(), before);
    QVERIFY(!result.at(2).toString().isEmpty());
    QVERIFY(result.at(2).toString() != before);
    QCOMPARE(QString::fromLatin1(cfg->currentDeviceInfo().firmware_revision), result.at(2).toString());
    // The restart ends the session; a higher generation proves a new connection, and not the old
    // one still marked as open.
    QVERIFY(cfg->currentConnectionGeneration() > generation);
    QVERIFY(cfg->isConnected());
    QVERIFY(states.contains(QVariantList{true}));

    // Writing runs 0..85 and rises, then the restart stages.
    QList<int> writing;
    QList<int> tail;
    for (const QList<QVariant> &entry : qAsConst(progress)) {
        // Percentages are split by stage, as the rising order is asked of the writing part alone
        // while the later stages must give exact values.
        const auto stage = entry.at(1).value<Cfg::FirmwareUpdateStage>();
        if (stage == Cfg::FirmwareUpdateStage::WritingFirmware)
            writing << entry.at(0).toInt();
        else
            tail << entry.at(0).toInt();
    }
    QVERIFY(!writing.isEmpty());
    QCOMPARE(writing.last(), 85);
    // Equal neighbours pass, so a percentage may be reported twice but may not drop.
    QVERIFY(std::is_sorted(writing.begin(), writing.end()));
    QCOMPARE(tail, (QList<int>{90, 95, 99}));
}

void DeviceJobsTest::firmwareReconnectFailureIsAnnounced()
{
    auto server = startServer();
    QVERIFY(server);
    QCOMPARE(server->control("SET firmware.update.stepms 5"), QByteArray("OK"));
    // Ten minutes, far longer than two tries 10 ms apart can bridge.
    QCOMPARE(server->control("SET firmware.restart.ms 600000"), QByteArray("OK"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("KWB5") + QByteArray(20, '\0') + QByteArray(512 - 24, '\x01'));
    }
    auto cfg = connectTo(*server);
    Cfg::DeviceJobTimings timings = fastJobTimings();
    timings.firmwareReconnectAttempts = 2;
    timings.firmwareReconnectRetryMs = 10;
    cfg->setDeviceJobTimings(timings);
    QVERIFY(waitForConnection(*cfg));

    QSignalSpy finished(cfg.get(), &Cfg::firmwareUpdateFinished);
    QSignalSpy states(cfg.get(), &Cfg::connectionStateChanged);
    cfg->startFirmwareUpdate(image, 60000);
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // The failure text must say that the firmware was written, so that it is not taken for a
    // failed update; a reason follows the colon.
    QVERIFY2(finished.at(0).at(3).toString().startsWith(QStringLiteral(
                 "Firmware was updated, but reconnecting to verify the device version failed: ")),
             qPrintable(finished.at(0).at(3).toString()));
    QVERIFY(states.contains(QVariantList{false}));
    QVERIFY(!cfg->isConnected());
}

void DeviceJobsTest::rfuThermalSnapshot()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = connectTo(*server);
    QVERIFY(waitForConnection(*cfg));

    std::future<RfuThermal::TelemetryReply> first = cfg->requestRfuThermalSnapshot();
    QVERIFY(first.valid());
    QVERIFY(first.wait_for(std::chrono::milliseconds(WaitMs)) == std::future_status::ready);
    const RfuThermal::TelemetryReply reply = first.get();
    QVERIFY(QJsonDocument::fromJson(reply.reply.trimmed()).isObject());
    QVERIFY(reply.completedAtMs > 0);

    // Held acquisition: no query at all.
    cfg->holdAcquisition();
    // The job's name stays in flight until the worker has finished the batch, a moment after the
    // first future became ready: until then a new request is refused (an invalid future).
    // (The try-macros evaluate their expression once more at the end, so the request is made
    // in a loop of its own: each call may queue a job.)
    std::future<RfuThermal::TelemetryReply> held = cfg->requestRfuThermalSnapshot();
    for (QDeadlineTimer deadline(WaitMs); !held.valid() && !deadline.hasExpired();) {
        QTest::qWait(10);
        held = cfg->requestRfuThermalSnapshot();
    }
    QVERIFY(held.valid());
    QVERIFY(held.wait_for(std::chrono::milliseconds(WaitMs)) == std::future_status::ready);
    const RfuThermal::TelemetryReply none = held.get();
    // A held acquisition still completes the future, with an empty reply and time 0, so the two
    // cases can be told apart by the reply.
    QVERIFY(none.reply.isEmpty());
    QCOMPARE(none.completedAtMs, qint64(0));
    cfg->releaseAcquisition();
}

void DeviceJobsTest::finalizeReplacesCachedCalibration()
{
    auto server = startServer();
    QVERIFY(server);
    QCOMPARE(server->control("SET cal.measure.ms 0"), QByteArray("OK"));
    auto cfg = connectTo(*server, false);
    QVERIFY(waitForConnection(*cfg));
    // The calibration records the sweep it was measured on.
    QTRY_COMPARE_WITH_TIMEOUT(cfg->appliedConfig().mode, Cfg::Mode::FreqSweep, WaitMs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("active_calibration.cal"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content carries a key of its own; finding it later would mean that the file was
        // merged or left alone.
        old.write("{\"previous\": true}");
    }

    // A measured SOLT_12, step by step, then finalised into the cache file.
    const Cfg::CalibrationFinalizeResult result = onWorker(*cfg, [&cfg, &target](vna_device *device) {
        Cfg::CalibrationFinalizeResult failed;
        const vna_calibration_step *steps = nullptr;
        uint32_t count = 0;
        if (vna_initiate_calibration(device, VNA_CALIBRATION_SOLT_12, 0, &steps, &count) != VNA_OK ||
            count == 0) {
            failed.errorMessage = QStringLiteral("initiate failed");
            return failed;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (vna_start_measurement_step(device, steps[i].index) != VNA_OK) {
                failed.errorMessage = QStringLiteral("measurement failed");
                return failed;
            }
            vna_calibration_measurement_status status{};
            QDeadlineTimer deadline(WaitMs);
            // The status is read at least once, then until the step is complete; the deadline ends
            // the loop if it never is.
            do {
                vna_get_calibration_measurement_status(device, &status);
            } while (status.state != VNA_MEASUREMENT_STATE_COMPLETED && !deadline.hasExpired());
        }
        return cfg->finalizeManualCalibration(device, VNA_CALIBRATION_SOLT_12, target, false);
    });
    QVERIFY2(result.status == 0, qPrintable(result.errorMessage));
    QCOMPARE(result.calibrationFile, target);
    QCOMPARE(result.isolationSource, quint8(2)); // the plan measured Isolation itself

    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(written.readAll()).object();
    QVERIFY(!root.contains(QStringLiteral("previous")));
    QVERIFY(root.value(QStringLiteral("lumetra")).toObject().contains(QStringLiteral("calibrationSweep")));
    // The value 2 in the result corresponds to "user" in the written file.
    QCOMPARE(
        root.value(QStringLiteral("lumetra")).toObject().value(QStringLiteral("isolationSource")).toString(),
        QStringLiteral("user"));
    // Nothing of the work files is left behind, nor any temporary copy next to the cache.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("active_calibration.cal")});
}

void DeviceJobsTest::segmentedLoadReadsTheLargestActiveCalibration_data()
{
    QTest::addColumn<QByteArray>("maxPoints"); // TESSORAD_SIM_MAXPOINTS, empty: as built
    QTest::addColumn<int>("points");           // of the calibration active in the instrument, 0: the most
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("error"); // the start of the page's message, empty: loaded
    QTest::newRow("as built") << QByteArray() << 0 << 2 << QString();
    // At these points only a one-port calibration stays within the file size the server loads.
    QTest::newRow("the simulator's largest") << QByteArray("100001") << 0 << 1 << QString();
    // The instrument claims at most 2 points but holds a calibration of 1001, so its data is
    // larger than the limit derived from those points.
    QTest::newRow("more than the instrument's points explain")
        << QByteArray("2") << 1001 << 2
        << QStringLiteral("Unable to read the calibration data of the instrument: calibration data snapshot "
                          "exceeds 1065216 bytes");
}

// Loading a segmented (factory) calibration first reads the instrument's whole calibration; at the
// instrument's most points that is far more than one ordinary reply, and is read. A reply larger
// than the points can explain is a message, and the connection stays.
void DeviceJobsTest::segmentedLoadReadsTheLargestActiveCalibration()
{
    QFETCH(QByteArray, maxPoints);
    QFETCH(int, points);
    QFETCH(int, ports);
    QFETCH(QString, error);
    // The variable is set only around the start of the server, so later tests start theirs as
    // built.
    if (!maxPoints.isEmpty())
        qputenv("TESSORAD_SIM_MAXPOINTS", maxPoints);
    auto server = startServer();
    qunsetenv("TESSORAD_SIM_MAXPOINTS");
    QVERIFY(server);
    auto cfg = connectTo(*server);
    QVERIFY(waitForConnection(*cfg));
    QTemporaryDir dir;
    LargeCalibrationShape active;
    // Points 0 takes the limit reported by the instrument, 100001 in the row that sets it, so the
    // connection has to exist first.
    active.points = points > 0 ? points : int(cfg->currentDeviceLimits().max_points);
    active.ports = ports;
    const QString activePath = dir.filePath(QStringLiteral("active.cal"));
    QString why;
    QVERIFY2(writeLargeSoltCalibration(activePath, active, &why), qPrintable(why));
    QVERIFY(onWorker(*cfg, [&activePath](vna_device *device) {
        return vna_load_calibration(device, activePath.toUtf8().constData(), nullptr) == VNA_OK;
    }));
    // The second file is the calibration to load, with a frequency grid and the device SIM0001
    // that initTestCase uses.
    LargeCalibrationShape factory;
    factory.frequencyGrid = true;
    factory.device = QStringLiteral("SIM0001");
    const QString factoryPath = dir.filePath(QStringLiteral("factory.cal"));
    QVERIFY2(writeLargeSoltCalibration(factoryPath, factory, &why), qPrintable(why));

    const quint64 generation = cfg->currentConnectionGeneration();
    QSignalSpy errors(cfg.get(), &Cfg::errorOccurred);
    const auto loaded = onWorker(*cfg, [&cfg, &factoryPath](vna_device *device) {
        quint32 type = VNA_CALIBRATION_NONE;
        const int code = cfg->loadCalibrationOnDevice(device, factoryPath, &type);
        return std::make_pair(code, type);
    });
    if (error.isEmpty()) {
        // The message argument can be evaluated even when the check passes, and first() on an
        // empty list is not allowed, hence the inner condition.
        QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().at(1).toString()));
        QCOMPARE(loaded.first, 0);
        QCOMPARE(loaded.second, quint32(VNA_CALIBRATION_SOLT_12));
    } else {
        QCOMPARE(loaded.first, 1);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().at(1).toString().startsWith(error),
                 qPrintable(errors.first().at(1).toString()));
    }
    // No reconnect: the same session goes on answering.
    QVERIFY(onWorker(*cfg, [](vna_device *device) { return vna_is_connected(device); }));
    QCOMPARE(cfg->currentConnectionGeneration(), generation);
    // In the refused case too, the calibration that was active before remains in the instrument.
    QCOMPARE(query(*cfg, ":VNA:CALibration:ACTIVE?"), QStringLiteral("SOLT_12"));
}

QTEST_GUILESS_MAIN(DeviceJobsTest)
// A job waited for on the calling thread: its result while its connection holds, nothing once
// that connection is lost or replaced, even when the job would only run on the next one.
void DeviceJobsTest::sessionJobWaitEndsWithItsConnection()
{
    auto server = startServer();
    QVERIFY(server);
    auto cfg = connectTo(*server);
    QVERIFY(waitForConnection(*cfg));
    const quint64 generation = cfg->currentConnectionGeneration();
    // The result is an optional: empty says the wait was given up, so 7 can come only from a
    // finished job that got a device.
    const std::optional<int> done = waitSessionJob(
        cfg.get(), generation, cfg->enqueueTask([](vna_device *device) { return device ? 7 : 0; }));
    QCOMPARE(done.value_or(-1), 7);
    // Taken before a reconnect, the generation no longer holds: the wait ends while the job runs.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // The value generation - 1 is not the current connection, so the wait has to return while the
    // job is still blocked at the gate. Were the wait to follow the job, it would not return,
    // since the release comes afterwards.
    QVERIFY(!waitSessionJob(cfg.get(), generation - 1, cfg->enqueueTask([gate](vna_device *) {
        gate.wait();
        return 1;
    })));
    // Lets the blocked job end; the worker could not take another one before that.
    release.set_value();
    // A job that was refused, with an invalid future and false, gives nothing as well instead of
    // being waited for.
    QVERIFY(
        !waitSessionJob(cfg.get(), generation, std::pair<std::future<int>, bool>(std::future<int>(), false)));

    // The server gone: a job queued after the loss waits for a session that never comes.
    server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!cfg->isConnected(), WaitMs);
    std::atomic_bool ran{false};
    QVERIFY(!waitSessionJob(cfg.get(), generation, cfg->enqueueTask([&ran](vna_device *) {
        ran = true;
        return 1;
    })));
    QVERIFY(!ran);
    // The queued job refers to ran, which is destroyed before cfg, so cfg is stopped while ran
    // still exists.
    cfg->stop();
}

#include "tst_devicejobs.moc"
