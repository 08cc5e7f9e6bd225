/*
 * Checks how a window session follows an instrument: the notice of a lost connection, the
 * automatic saving of state, and calibration data going into project archives and back. The first
 * test emits the configurator's signals by hand; the other four start a simulated server, aim a
 * SessionFixture at it and wait for the connection before using the instrument. Later results are
 * awaited with QTRY macros or signal spies, which keep the event loop running, while queued device
 * tasks hand back futures. The server is declared before the sessions, so it is destroyed after
 * them.
 */
#include "device/vnaasyncconfigurator.h"
#include "files/projectarchive.h"
#include "halyarddevice.h"
#include "mainwindow/deviceinfowidget.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "sessionfixture.h"
#include "tessoradfixture.h"

#include <QJsonDocument>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class WindowSessionTest : public QObject
{
    Q_OBJECT

    static bool shown(const DeviceInfoWidget &strip, const char *name)
    {
        // isVisibleTo asks whether the child would show if the strip did, so the strip need not be
        // on screen. A name that is not found counts as not shown; the positive check that ends
        // the first test proves its name exists.
        const auto *widget = strip.findChild<QWidget *>(QLatin1String(name));
        return widget && widget->isVisibleTo(&strip);
    }

private slots:
    void shortConnectionLossesAreNotShown()
    {
        SessionFixture session;
        DeviceInfoWidget strip;
        MainWindowSession wiring(&session.configurator, &session.plots, &session.layout, nullptr, &strip);
        wiring.disconnectNoticeTimer()->setInterval(300);
        emit session.configurator.connectionStateChanged(true);
        QVERIFY(!shown(strip, "disconnectedNotice"));
        // Down at 0 ms and up again at about 100 ms, so the reconnect has to stop the 300 ms
        // timer. The check falls at about 600 ms, when a timer left running would already have
        // shown the notice.
        emit session.configurator.connectionStateChanged(false);
        QTest::qWait(100);
        emit session.configurator.connectionStateChanged(true);
        QTest::qWait(500);
        QVERIFY(!shown(strip, "disconnectedNotice"));
        emit session.configurator.connectionStateChanged(false);
        QTRY_VERIFY_WITH_TIMEOUT(shown(strip, "disconnectedNotice"), 5000);
    }

    // Against the simulated server: the strip shows the connected instrument, and a sweep change
    // the instrument applied is stored 400 ms later.
    void appliedSweepChangesAreStored()
    {
        TessoradFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        SessionFixture session;
        session.aimAt(server, dir.path());
        DeviceInfoWidget strip;
        MainWindowSession wiring(&session.configurator, &session.plots, &session.layout, nullptr, &strip);
        wiring.notify = [](const QString &) {};
        const QString current = dir.filePath(QStringLiteral("current.vnaz"));
        wiring.state()->hasDeviceSelection = [] { return true; };
        wiring.state()->currentStatePath = [&] { return current; };
        QSignalSpy title(&wiring, &MainWindowSession::windowTitleChanged);
        QSignalSpy saved(wiring.state(), &SessionStateController::stateSaved);
        session.configurator.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.configurator.isConnected(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(title.count() > 0, 20000);
        const vna_device_info info = session.configurator.currentDeviceInfo();
        QCOMPARE(title.last().at(0).toString(),
                 QStringLiteral("Lumetra \u2014 %1 \u2014 %2")
                     .arg(QString::fromLatin1(info.model), QString::fromLatin1(info.serial)));
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("model"))->text(),
                 QString::fromLatin1(info.model).trimmed());

        // Drops the saves made while connecting, so that last() below refers to the change to 101
        // points.
        saved.clear();
        session.setPoints(101);
        QVERIFY(saved.wait(20000));
        QVERIFY(saved.last().at(1).toBool());
        const ProjectArchiveReader reader(current);
        QJsonObject state;
        QVERIFY(readProjectStateObject(reader, &state));
        QVERIFY(
            QJsonDocument(state.value("hardware").toObject()).toJson(QJsonDocument::Compact).contains("101"));
        QVERIFY(session.shutDown());
    }

    // The worker-side calibration jobs against the simulated instrument: the export capture and
    // the last-state rewrite both end in an archive that loads and that unzip accepts.
    void calibrationJobsOnTheInstrument()
    {
        TessoradFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        SessionFixture session;
        session.aimAt(server, dir.path());
        session.configurator.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.configurator.isConnected(), 20000);
        session.populate(QString());

        QSignalSpy captureFailed(session.archive.get(), &ProjectArchiveManager::calibrationCaptureFailed);
        const QString setup = dir.filePath(QStringLiteral("setup.vnaz"));
        QVERIFY2(session.archive->exportArchive(setup, true), qPrintable(session.archive->lastError()));
        QString output;
        QVERIFY2(unzipAccepts(setup, &output), qPrintable(output));
        {
            const ProjectArchiveReader reader(setup);
            const QJsonObject meta = readCalibrationMetaObject(reader);
            // The instrument's calibration is in the archive, or it has none: neither is a failure.
            QCOMPARE(captureFailed.count(), 0);
            if (meta.value("hasCalibration").toBool())
                QVERIFY(reader.exists(meta.value("calibrationFileName").toString()));
        }

        const QString current = dir.filePath(QStringLiteral("current.vnaz"));
        // The state file has to exist before its calibration can be rewritten: the end of this
        // test shows saveLastStateCalibration returning false for a path without a file.
        QVERIFY(session.archive->saveCurrentState(current, setup));
        bool called = false;
        bool result = false;
        // The returned true means the job was accepted; its outcome comes later through the
        // callback. called is kept apart from result because a job that finishes with false is
        // acceptable here, and waiting for result to become true would then time out.
        QVERIFY(session.archive->saveLastStateCalibration(current, [&](bool ok) {
            called = true;
            result = ok;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(called, 30000);
        QVERIFY2(unzipAccepts(current, &output), qPrintable(output));
        SessionFixture reader;
        QVERIFY(reader.archive->loadArchive(current));
        const ProjectArchiveReader archive(current);
        const QJsonObject meta = readCalibrationMetaObject(archive);
        // A successful rewrite leaves version 3 in the calibration metadata; after a failed one
        // the file has version 2.
        QCOMPARE(meta.value("version").toInt(), result ? 3 : 2);
        QVERIFY(!session.archive->saveLastStateCalibration(dir.filePath("missing.vnaz"), [](bool) {}));
        QVERIFY(session.shutDown());
    }

    // A setup saved while the instrument does not answer the calibration capture is written
    // without it, and the user is told so.
    void setupSavedWithoutItsCalibrationTellsTheUser()
    {
        TessoradFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        SessionFixture session;
        session.aimAt(server, dir.path());
        MainWindowSession wiring(&session.configurator, &session.plots, &session.layout, nullptr, nullptr);
        QStringList notes;
        wiring.notify = [&notes](const QString &text) { notes << text; };
        wiring.archive()->setJobTimeoutMs(500);
        session.configurator.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.configurator.isConnected(), 20000);
        session.populate(QString());
        // Silenced once the connection is up, because connecting needs answers from the
        // instrument.
        QCOMPARE(server.control("SILENCE 1"), QByteArray("OK"));
        const QString setup = dir.filePath(QStringLiteral("setup.vnaz"));
        // Must be registered before the save that logs the warning; Qt Test also fails the test if
        // the message does not arrive.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Project saved without calibration")));
        // The save still returns true: the lost calibration is reported through notify. The notes
        // are read straight after the call, so the notice has to come before it returns, and
        // comparing the entire list rules out a second one.
        QVERIFY(wiring.coordinator()->saveSetupFile(setup));
        QCOMPARE(notes,
                 QStringList{QStringLiteral("The setup was saved without the calibration: The instrument "
                                            "did not answer the calibration capture in time.")});
        const ProjectArchiveReader reader(setup);
        // toBool(true) turns a missing key into true, so the comparison passes just when false was
        // written explicitly.
        QCOMPARE(readCalibrationMetaObject(reader).value("hasCalibration").toBool(true), false);
        QString output;
        QVERIFY2(unzipAccepts(setup, &output), qPrintable(output));
        QCOMPARE(server.control("SILENCE 0"), QByteArray("OK"));
        QVERIFY(session.shutDown(30000));
    }

    // A calibration made on the instrument goes into the session archive, and a new program
    // loading that archive puts the same calibration back into the instrument.
    void calibrationSurvivesARestart()
    {
        TessoradFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.control("SET cal.measure.ms 10"), QByteArray("OK"));
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("current.vnaz"));
        // Asks the instrument for its active calibration through a queued task. -1 means the
        // status call failed, -2 that the task was refused or gave no result within 30 seconds, so
        // neither is mistaken for a calibration type in the comparisons below.
        auto activeType = [](VnaAsyncConfigurator &configurator) {
            auto job = configurator.enqueueTask([](vna_device *device) {
                vna_calibration_status status{};
                return vna_get_calibration_status(device, &status) == VNA_OK ? int(status.active_type) : -1;
            });
            // job.second is tested before the future is touched, and get() runs on a ready future,
            // so it does not block past the 30 seconds.
            return job.second && job.first.wait_for(std::chrono::seconds(30)) == std::future_status::ready
                       ? job.first.get()
                       : -2;
        };
        QByteArray savedCalibration;
        {
            // The first session ends with this block while the server keeps running, like a
            // program restarted with the instrument left on.
            SessionFixture first;
            first.aimAt(server, dir.path());
            first.configurator.start();
            QTRY_VERIFY_WITH_TIMEOUT(first.configurator.isConnected(), 20000);
            // The whole calibration is a single task: it receives the list of steps through steps
            // and count, measures them in order by their own index, and then activates the result.
            // The first failing step ends it with false, so an incomplete set is not activated.
            auto calibrate = first.configurator.enqueueTask([](vna_device *device) {
                const vna_calibration_step *steps = nullptr;
                uint32_t count = 0;
                if (vna_initiate_calibration(device, VNA_CALIBRATION_SOLT_12, 0, &steps, &count) != VNA_OK)
                    return false;
                for (uint32_t i = 0; i < count; ++i) {
                    qint64 operation = 0;
                    if (!measureCalibrationStep(device, steps[i].index, &operation, 60000))
                        return false;
                }
                return vna_activate_calibration(device, VNA_CALIBRATION_SOLT_12) == VNA_OK;
            });
            QVERIFY(calibrate.second);
            QVERIFY(calibrate.first.wait_for(std::chrono::seconds(120)) == std::future_status::ready);
            QVERIFY(calibrate.first.get());
            QCOMPARE(activeType(first.configurator), int(VNA_CALIBRATION_SOLT_12));
            first.populate(QString());
            // A name with a directory and a suffix shows how it is reduced: /x/osl_1.cal gives the
            // archive entry osl_1.cal here and the project name osl_1 after loading.
            first.archive->setProjectName(QStringLiteral("/x/osl_1.cal"));
            QVERIFY(first.archive->saveCurrentState(current, QString()));
            bool done = false;
            bool ok = false;
            QVERIFY(first.archive->saveLastStateCalibration(current, [&](bool result) {
                done = true;
                ok = result;
            }));
            QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
            QVERIFY(ok);
            const ProjectArchiveReader reader(current);
            QVERIFY(reader.exists(QStringLiteral("osl_1.cal")));
            savedCalibration = reader.fileData(QStringLiteral("osl_1.cal"));
            QCOMPARE(readCalibrationMetaObject(reader).value("hasCalibration").toBool(), true);
            QString output;
            QVERIFY2(unzipAccepts(current, &output), qPrintable(output));
            // The server outlives this session and could keep the calibration, so it is reset. The
            // second session must first see VNA_CALIBRATION_NONE, which means the SOLT_12 found at
            // the end came from the archive.
            auto reset = first.configurator.enqueueTask(
                [](vna_device *device) { return vna_reset_calibration(device) == VNA_OK; });
            QVERIFY(reset.second && reset.first.get());
            QVERIFY(first.shutDown());
        }

        SessionFixture second;
        second.aimAt(server, dir.path());
        second.configurator.start();
        QTRY_VERIFY_WITH_TIMEOUT(second.configurator.isConnected(), 20000);
        QCOMPARE(activeType(second.configurator), int(VNA_CALIBRATION_NONE));
        QVERIFY(second.archive->loadArchive(current));
        QCOMPARE(second.archive->projectName(), QStringLiteral("osl_1"));
        // Loading leaves the calibration in a pending file, byte for byte the saved archive entry;
        // the instrument gets it when applyPendingCalibration is called.
        QFile pending(second.archive->pendingCalibrationPath());
        QVERIFY(pending.open(QIODevice::ReadOnly));
        QCOMPARE(pending.readAll(), savedCalibration);
        pending.close();
        QSignalSpy determined(second.archive.get(), &ProjectArchiveManager::pendingCalibrationDetermined);
        second.archive->applyPendingCalibration();
        // Counted without waiting, so the signal has to be emitted before applyPendingCalibration
        // returns.
        QCOMPARE(determined.count(), 1);
        QCOMPARE(activeType(second.configurator), int(VNA_CALIBRATION_SOLT_12));
        QVERIFY(!QFileInfo::exists(pending.fileName()));
        QVERIFY(second.shutDown());
    }
};

// The class has no header, so other code gets an instance through this function. The object has no
// parent, which leaves deleting it to the caller.
QObject *makeWindowSessionTest()
{
    return new WindowSessionTest;
}

#include "tst_windowsession.moc"
