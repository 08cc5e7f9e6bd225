// The session life cycle through the real main window, offscreen: device switching against the
// simulated server, the preset handshake and setups through the client coordinator interface,
// screenshots, and the exit with its confirmation and a running production test.
#include "controls/filedialogs.h"
#include "controls/messagedialog.h"
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "files/dataexportmanager.h"
#include "files/limittable.h"
#include "files/projectarchive.h"
#include "files/projectarchivemanager.h"
#include "halyarddevice.h"
#include "mainwindow/autobrightness.h"
#include "mainwindow/deviceinfowidget.h"
#include "mainwindow/hardwarecontroller.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/preferencedialog.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "production/z38pcbatestcontroller.h"
#include "production/z38pcbatestpanel.h"
#include "propertysystem/propertymanager.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/deviceconnectmenu.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "runtime/startupstate.h"
#include "scpiforward/clientownedcommands.h"
#include "sessionfixture.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLockFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <graph/graphrightpanel.h>
#include <graph/layoutmanager.h>
#include <memory>
#include <utils/translator.h>

namespace {

// Profile folders are keyed by serial and driver together, so this text has to equal the "driver"
// field of the simulated instruments in initTestCase(); a different spelling would make
// profileKeyFor() name another folder than the one a switch uses.
const QString Driver = QStringLiteral("Corvane Z38");
// Compared word for word with the notification shown while a preset or a production test runs, so
// a change of wording in the window has to be repeated here.
const QString Busy = QStringLiteral("Finish the current operation before changing devices.");

// Takes the first argument of each recorded messageShown emission, in order of arrival. The spy is
// only read, so later calls return the same notes plus the new ones: the preset test first gets
// {Busy}, then {Busy, "The instrument preset failed."}. Comparing the whole list therefore also
// proves that no extra note was shown.
QStringList notesOf(const QSignalSpy &spy)
{
    QStringList notes;
    for (const QList<QVariant> &call : spy)
        notes << call.at(0).toString();
    return notes;
}

// Keeps the order and any repetition of the recorded states, so that a comparison with {1, 2, 3,
// 4, 0} fails on a skipped state as well as on one entered twice.
QList<int> statesOf(const QSignalSpy &spy)
{
    QList<int> states;
    for (const QList<QVariant> &call : spy)
        states << call.at(0).toInt();
    return states;
}

// Selects serial in the instance context and starts its server the way the GUI start-up does.
std::unique_ptr<ExternalProcessManager> startServerFor(const QString &serial, QString *error)
{
    // The || chain stops at the first failing step, so *error still holds the text of that step
    // when the caller prints it. A null pointer is the one sign of failure; callers must test it
    // before they hand the manager to a window.
    if (!InstanceContext::switchDevice(serial, Driver, error) ||
        !initializeSettingsFile(QCoreApplication::applicationDirPath(), defaultSettingsResourcePath(), error))
        return nullptr;
    return startInstanceServer(error);
}

// Matches the "serial" property and not the visible text. The menu rebuilds its entries, so
// callers look the action up again for each check and do not keep the pointer; null means that the
// instrument is not listed at the moment.
QAction *menuEntry(DeviceConnectMenu *menu, const QString &serial)
{
    for (QAction *action : menu->deviceEntries())
        if (action->property("serial").toString() == serial)
            return action;
    return nullptr;
}

// A server program that dies before it reports readiness.
QString writeDyingServer(const QTemporaryDir &dir)
{
    // The script lives in the caller's temporary folder, which must stay alive as long as the
    // program path override points to it. An empty result means the file could not be created.
    const QString script = dir.filePath(QStringLiteral("dying-server"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\nexit 3\n");
    file.close();
    // A file made by QFile is not executable by itself. Without this the start would fail because
    // the program cannot be run, and the case of a server that starts and then exits would not be
    // exercised.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

// Asks the instrument through the worker's own task queue. The result is the active calibration
// type, -1 when the query itself failed, or -2 when the task was not accepted or did not end
// within 30 seconds. The calling thread blocks meanwhile and handles no events.
int activeCalibration(VnaAsyncConfigurator *worker)
{
    auto job = worker->enqueueTask([](vna_device *device) {
        vna_calibration_status status{};
        return vna_get_calibration_status(device, &status) == VNA_OK ? int(status.active_type) : -1;
    });
    return job.second && job.first.wait_for(std::chrono::seconds(30)) == std::future_status::ready
               ? job.first.get()
               : -2;
}

// Compares the plots in the half-open range from..to, while the array sizes are compared as a
// whole. The keys come from the saved object, so a key found only in the restored one is not
// looked at. A failing check returns from this helper and marks the test as failed, but the
// calling test function goes on.
void comparePlots(const QJsonArray &saved, const QJsonArray &restored, int from, int to)
{
    QCOMPARE(restored.size(), saved.size());
    for (int i = from; i < to; ++i) {
        const QJsonObject a = saved.at(i).toObject();
        const QJsonObject b = restored.at(i).toObject();
        for (const QString &key : a.keys()) {
            // Each value is wrapped in a one-element array because a QJsonDocument holds an object
            // or an array at its top, not a bare number or string. The text is cut to 1500
            // characters per side to keep long trace data from flooding the log.
            QVERIFY2(a.value(key) == b.value(key),
                     qPrintable(
                         QStringLiteral("plot %1: %2\nsaved    %3\nrestored %4")
                             .arg(i)
                             .arg(key)
                             .arg(QString::fromUtf8(
                                      QJsonDocument(QJsonArray{a.value(key)}).toJson(QJsonDocument::Compact))
                                      .left(1500))
                             .arg(QString::fromUtf8(
                                      QJsonDocument(QJsonArray{b.value(key)}).toJson(QJsonDocument::Compact))
                                      .left(1500))));
        }
    }
}

} // namespace

// All tests share one temporary profile root and one settings of the process: environment,
// translator, application properties and program path override. A test that changes one of these
// has to put it back, by a scope guard or through cleanup(), since the following tests run in the
// same process.
class WindowLifecycleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestPaths::useInstalledConfiguration();
        QVERIFY(m_root.isValid());
        // Set before initialize(), so that the profiles, locks and state archives of the tests lie
        // below the temporary folder and not in the user's own.
        InstanceContext::setRootDirectoryOverride(m_root.path());
        QString error;
        QVERIFY2(InstanceContext::initialize(QString(), QString(), &error), qPrintable(error));
        setServerProgramPathOverride(TestPaths::tessoradExecutable());
        // Child processes inherit the environment at their start, so this must be set before the
        // first server is launched. Two instruments are the least a switch needs; both are online,
        // so either can be picked from the menu or automatically.
        qputenv("TESSORAD_SIM_DEVICES",
                R"([{"serial": "SIM0001", "driver": "Corvane Z38", "model": "Z38 sim", "online": true},
                    {"serial": "SIM0002", "driver": "Corvane Z38", "model": "Z38 sim", "online": true}])");
    }

    void cleanupTestCase()
    {
        qunsetenv("TESSORAD_SIM_DEVICES");
        // Done here and not left to the end of the process: m_root is removed when the test object
        // is destroyed, and nothing should still hold a profile inside it by then.
        InstanceContext::releaseAll();
    }

    // Qt Test calls this after each test function and each data row, also when a check failed and
    // the function returned early. Hence it repeats the program path, which
    // failedServerStartEndsInFailing() swaps for a dying script and may not have put back.
    void cleanup()
    {
        setServerProgramPathOverride(TestPaths::tessoradExecutable());
        InstanceContext::switchDevice(QString(), QString());
        // An exit confirmation can be left open by a test that stopped halfway; as a top-level
        // widget it would still be around during the next test.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<Controls::MessageDialog *>(widget))
                widget->close();
    }

    // 0 → 1 → 2 → 3 → 4 → 0, once, however often it is asked; the device menu follows.
    void switchRunsThroughItsStates()
    {
        QString error;
        auto manager = startServerFor(QStringLiteral("SIM0001"), &error);
        QVERIFY2(manager, qPrintable(error));
        // The tests that need a live instrument pass true as second argument and then wait for the
        // worker to connect. Those passing false never wait for a connection and drive the window
        // through its signals and its public methods.
        MainWindow window(manager, true);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
        DeviceConnectMenu *menu = window.deviceConnectMenu();
        // Stands for the user opening the menu, without a popup that would take over the event
        // handling. The instruments are listed some time later, hence the wait for SIM0002.
        emit menu->aboutToShow();
        QTRY_VERIFY_WITH_TIMEOUT(menuEntry(menu, QStringLiteral("SIM0002")), 30000);
        QVERIFY(menuEntry(menu, QStringLiteral("SIM0001"))->isChecked());
        QVERIFY(!menuEntry(menu, QStringLiteral("SIM0002"))->isChecked());

        // The path belongs to the selected instrument, so it has to be taken while SIM0001 is
        // still selected; after the switch the same call would be about SIM0002.
        const QString oldCurrent = currentStartupStatePath();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(oldCurrent), 10000);
        // The wait above lets the save armed by the start-up land first. With that file removed,
        // its presence at the end of the test can only come from the save the switch makes.
        QVERIFY(QFile::remove(oldCurrent));

        // Created only now, so that both spies count from zero for the switch itself and the
        // start-up cannot add to them.
        QSignalSpy states(&window, &MainWindow::switchStateChanged);
        QSignalSpy finished(&window, &MainWindow::deviceSwitchFinished);
        // Neither the connected instrument nor an automatic pick while connected moves anything.
        window.connectToDevice(QStringLiteral("SIM0001"), Driver);
        emit menu->automaticDeviceSelected(QStringLiteral("SIM0002"), Driver);
        QCOMPARE(states.count(), 0);

        window.connectToDevice(QStringLiteral("SIM0002"), Driver);
        window.connectToDevice(QStringLiteral("SIM0001"), Driver); // ignored while the first runs
        QVERIFY(finished.wait(60000));
        // The numbers name the phases: 1 saves the old instrument's state, 2 stops the old worker,
        // 3 stops the old server, 4 brings up the new instrument, 0 is idle. Had the second
        // request been queued instead of ignored, a further 1 would follow or the serial below
        // would be SIM0001.
        QCOMPARE(statesOf(states), (QList<int>{1, 2, 3, 4, 0}));
        QCOMPARE(finished.count(), 1);
        // The first argument says whether the window ended up with a usable instrument, the second
        // carries a text for the user; unopenableProfileGoesBackToTheOldInstrument() shows that
        // both can be set together.
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("SIM0002"));
        QVERIFY(!window.isDeviceUnavailable());
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
        // The list is rebuilt after the move; an entry may be missing for a moment.
        QTRY_VERIFY(menuEntry(menu, QStringLiteral("SIM0002")) &&
                    menuEntry(menu, QStringLiteral("SIM0002"))->isChecked());
        QVERIFY(menuEntry(menu, QStringLiteral("SIM0001")));
        // Model and serial in the title come from the simulated instrument's own entry in
        // TESSORAD_SIM_DEVICES, so this also proves that the new instrument was identified and not
        // just selected. The title may follow the connection a little later, so it is polled.
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("Lumetra \u2014 Z38 sim \u2014 SIM0002"));
        QVERIFY(!menuEntry(menu, QStringLiteral("SIM0001"))->isChecked());
        QVERIFY(menuEntry(menu, QStringLiteral("SIM0001"))->isEnabled());
        // The old instrument's state was saved before the move.
        QVERIFY(QFileInfo::exists(oldCurrent));
    }

    // An instrument whose profile another program holds is refused before anything moves.
    void profileInUseIsRefused()
    {
        QString error;
        QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), Driver, &error), qPrintable(error));
        const QString folder =
            QDir(InstanceContext::rootDirectory())
                .filePath(QStringLiteral("devices/") +
                          InstanceContext::profileKeyFor(QStringLiteral("SIM0002"), Driver));
        // QLockFile does not create missing folders, and the profile of SIM0002 need not exist yet
        // when this test runs alone.
        QVERIFY(QDir().mkpath(folder));
        // A second QLockFile on the same path is refused even inside one process, so the test can
        // play the other program itself. The lock is held until the object goes out of scope at
        // the end of the test.
        QLockFile other(QDir(folder).filePath(QStringLiteral("profile.lock")));
        QVERIFY(other.tryLock(0));
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        QSignalSpy notes(Controls::NotificationMessage::instance(),
                         &Controls::NotificationMessage::messageShown);
        QSignalSpy states(&window, &MainWindow::switchStateChanged);
        window.connectToDevice(QStringLiteral("SIM0002"), Driver);
        // Checked directly after the call, without running the event loop: the refusal is decided
        // inside connectToDevice(), before state 1 is entered, and that is why the state spy stays
        // empty and SIM0001 stays selected.
        QCOMPARE(notesOf(notes),
                 QStringList{QStringLiteral("The selected device profile is already in use.")});
        QCOMPARE(states.count(), 0);
        QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("SIM0001"));
    }

    // A session made in one window, closed through the exit dialog and restored by the next start:
    // sweep, traces, markers, limit tables, memory traces and the calibration come back, compared
    // field by field, and the calibration is put back into a freshly reset instrument.
    void restartRestoresTheSession()
    {
        // The server belongs to the test and not to a window, so the same simulated instrument
        // outlives the first window and can be met again by the second one, as with real hardware
        // when only the program restarts.
        TessoradFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.control("SET cal.measure.ms 10"), QByteArray("OK"));
        QString error;
        // The window's instrument is the simulated one the fixture serves.
        QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), Driver, &error), qPrintable(error));
        QVERIFY2(initializeSettingsFile(QCoreApplication::applicationDirPath(), defaultSettingsResourcePath(),
                                        &error),
                 qPrintable(error));
        QSettings startup(applicationSettingsFilePath(), QSettings::IniFormat);
        // Runs on each way out, including a failed check, because the settings file is used again
        // by later tests with SIM0001. It is declared after the QSettings it refers to and so is
        // destroyed before it.
        auto restoreMode = qScopeGuard([&startup] { startup.remove(QStringLiteral("StartupMode")); });
        {
            // The inner block matters: destroying the QSettings object writes the value to the ini
            // file before a window is constructed and reads its start-up mode.
            QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("StartupMode"), QStringLiteral("Last"));
        }
        const QString current = currentStartupStatePath();
        // Earlier tests use SIM0001 in the same root and leave a state behind; with it the first
        // window would start from their session instead of a fresh one.
        QFile::remove(current);
        QTemporaryDir dir;
        const QString s2p = dir.filePath(QStringLiteral("memory.s2p"));
        QVERIFY(writeSampleTouchstone(s2p));
        // Each window gets a manager that points at the fixture's address and launches no server
        // of its own. Both windows therefore talk to the same instrument.
        auto managerFor = [&server] {
            auto manager = std::make_unique<ExternalProcessManager>();
            manager->setServerEndpoint(server.host(), server.port());
            return manager;
        };

        // Declared outside the block of the first window, since they are compared with the second
        // window after the first one has been destroyed.
        QJsonObject savedHardware;
        QJsonArray savedPlots;
        QHash<QString, QByteArray> savedLimits;
        QByteArray savedCalibration;
        {
            auto manager = managerFor();
            MainWindow window(manager, true);
            window.show();
            VnaAsyncConfigurator *worker = window.configurator();
            QTRY_VERIFY_WITH_TIMEOUT(worker->isConnected(), 30000);
            VnaAsyncConfigurator::FreqSweepProfile profile;
            profile.startFreq = 100e6;
            profile.stopFreq = 3e9;
            profile.points = 201;
            profile.ifbw = 1e3;
            profile.powerLevel = -5.0;
            // The spy sits on the connection handler and must exist before the sweep is requested,
            // or the emission that handled() looks for could be missed.
            QSignalSpy applied(window.connectionHandler(), &DeviceConnectionHandler::configurationApplied);
            worker->setFrequencySweep(profile, 0, VnaAsyncConfigurator::FrequencyEdit::Stop);
            // Until the window has handled the new sweep (it drops memory traces of another one).
            auto handled = [&applied] {
                // Goes through all emissions, because the sweep applied at start-up can be
                // recorded as well. The point count of 201 is what identifies the one requested
                // here.
                for (const QList<QVariant> &call : applied)
                    if (call.at(0)
                            .value<VnaAsyncConfigurator::AppliedConfig>()
                            .profile.value<VnaAsyncConfigurator::FreqSweepProfile>()
                            .points == 201)
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(handled(), 30000);
            PlotContextManager *plots = window.plotContextManager();
            RectPlotContext *a = plots->context(0);
            const QVector<int> liveA = a->traceManager->liveTraceIds();
            QVERIFY(!liveA.isEmpty());
            // Every trace comes with its ten markers; one switched on makes the record non-trivial.
            QCOMPARE(a->markerManager->listByCurve(liveA.first()).size(), 10);
            QVERIFY(a->markerManager->setActive(liveA.first(), 2, true));
            a->display->setLimitRows(
                liveA.first(),
                {LimitTableRow{QStringLiteral("MAX"), QStringLiteral("1GHz"), QStringLiteral("2GHz"),
                               QStringLiteral("-3dB"), QStringLiteral("-3dB")}});
            // Gives a second plot a setting of its own, so that restored plots mixed up with each
            // other would show in the comparison. Plot 1 may have a single trace; then it is left
            // as it is.
            const QVector<int> liveB = plots->context(1)->traceManager->liveTraceIds();
            if (liveB.size() > 1)
                plots->context(1)->traceManager->setTraceDisplayFormat(liveB.at(1),
                                                                       TraceManager::FormatPhaseDeg);
            // A fresh window selects area 0, as the blank layout case of
            // restartRestoresTheLayout() shows, so finding 2 again after the restart proves that
            // the selection was restored.
            window.layoutManager()->setSelectedAreaIndex(2);

            // A full calibration as one task on the worker: start it, measure each step the device
            // lists, then activate. No other worker task can come between the steps. A failure at
            // any point ends the task with false, before the activation.
            auto calibrate = worker->enqueueTask([](vna_device *device) {
                const vna_calibration_step *steps = nullptr;
                uint32_t count = 0;
                if (vna_initiate_calibration(device, VNA_CALIBRATION_SOLT_12, 0, &steps, &count) != VNA_OK)
                    return false;
                for (uint32_t i = 0; i < count; ++i) {
                    // The device is addressed by the index stored in the step and not by the loop
                    // counter; the two need not agree.
                    qint64 operation = 0;
                    if (!measureCalibrationStep(device, steps[i].index, &operation, 60000))
                        return false;
                }
                return vna_activate_calibration(device, VNA_CALIBRATION_SOLT_12) == VNA_OK;
            });
            QVERIFY(calibrate.second);
            // This blocks the window's thread without handling events, which is acceptable here
            // because the task needs nothing from the window. The 120 seconds bound the whole
            // calibration, while each step has its own limit of 60.
            QVERIFY(calibrate.first.wait_for(std::chrono::seconds(120)) == std::future_status::ready);
            QVERIFY(calibrate.first.get());
            QCOMPARE(activeCalibration(worker), int(VNA_CALIBRATION_SOLT_12));
            // After the calibration: a change of the applied sweep drops memory traces.
            QVERIFY(!a->traceManager->importTouchstone(s2p, false).isEmpty());
            // Set up before the call that triggers the save. The second argument of the signal
            // tells whether the calibration was really stored, so receiving the signal is not
            // enough.
            QSignalSpy calibrationStored(window.session()->state(),
                                         &SessionStateController::calibrationSaved);
            // The name given here becomes both the entry and the project name: "osl_1" is found as
            // "osl_1.cal" in the archive below and as projectName() in the restarted window.
            window.markCalibrationSuccessful(QStringLiteral("osl_1"));
            QVERIFY(calibrationStored.wait(30000));
            QVERIFY(calibrationStored.first().at(1).toBool());

            QVERIFY(!a->traceManager->memoryTraceIds().isEmpty());
            // Taken after the last change and before the close, so these snapshots describe what
            // the exit has to save. Any later edit to this window would make the comparison with
            // the restarted one fail.
            savedHardware = worker->serializeHardwareConfig();
            savedPlots = plots->serializePlotStates();
            QVERIFY(plots->saveLimitTables(&savedLimits, &error));
            QVERIFY(!savedLimits.isEmpty());
            // close() returns at once with the window still open and the confirmation shown; the
            // click on OK starts the real exit. The exit saves before the window goes, which is
            // why its disappearance is waited for and the archive is read only afterwards.
            window.close();
            auto *dialog = window.findChild<Controls::MessageDialog *>();
            QVERIFY(dialog);
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
        }
        QString output;
        // Lets an independent unzip judge the archive, so that a file only the project's own
        // reader can open does not pass. Its output is printed on failure.
        QVERIFY2(unzipAccepts(current, &output), qPrintable(output));
        {
            // The reader lives in a block of its own, so the archive is closed before the next
            // window opens it.
            const ProjectArchiveReader reader(current);
            QVERIFY(reader.exists(QStringLiteral("osl_1.cal")));
            savedCalibration = reader.fileData(QStringLiteral("osl_1.cal"));
            QVERIFY(!savedCalibration.isEmpty());
        }
        // The next program meets an instrument that has lost its calibration.
        {
            // A worker without a window, used to change the instrument between the two runs. It
            // keeps its log in the temporary folder.
            VnaAsyncConfigurator other(false);
            other.setServerEndpoint(server.host(), server.port());
            other.setDeviceOpenLogFolder(dir.path());
            other.start();
            QTRY_VERIFY_WITH_TIMEOUT(other.isConnected(), 30000);
            auto reset =
                other.enqueueTask([](vna_device *device) { return vna_reset_calibration(device) == VNA_OK; });
            // The && keeps get() from being called on the future of a task that was not accepted.
            QVERIFY(reset.second && reset.first.get());
            // Makes sure that the instrument really has no calibration left. Only then does the
            // same type read at the end of the test prove that it was sent again from the archive
            // and had not simply survived in the server.
            QCOMPARE(activeCalibration(&other), int(VNA_CALIBRATION_NONE));
            QSignalSpy finished(&other, &VnaAsyncConfigurator::shutdownFinished);
            other.shutdown();
            // wait() reports only signals that arrive while it runs, so the count covers a
            // shutdown that was announced before the wait began.
            QVERIFY(finished.wait(30000) || finished.count() > 0);
        }

        auto manager = managerFor();
        MainWindow window(manager, true);
        window.show();
        VnaAsyncConfigurator *worker = window.configurator();
        PlotContextManager *plots = window.plotContextManager();
        // Read before any event has been handled since show(): sweep, plots and limit tables come
        // from the archive itself and must be in place without waiting for the instrument.
        QCOMPARE(worker->serializeHardwareConfig(), savedHardware);
        // Plot 0 is left out for now, because its memory trace returns only after the sweep has
        // been applied; comparing it here would fail. It follows below as the range 0 to 1.
        comparePlots(savedPlots, plots->serializePlotStates(), 1, PlotContextManager::PlotCount);
        QHash<QString, QByteArray> limits;
        QVERIFY(plots->saveLimitTables(&limits, &error));
        QCOMPARE(limits, savedLimits);
        QCOMPARE(window.layoutManager()->selectedAreaIndex(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(worker->isConnected(), 30000);
        // Memory trace and calibration return once the instrument has applied the sweep.
        QTRY_VERIFY_WITH_TIMEOUT(!plots->context(0)->traceManager->memoryTraceIds().isEmpty(), 30000);
        comparePlots(savedPlots, plots->serializePlotStates(), 0, 1);
        // The comparison is repeated until it holds, since the calibration is put back some time
        // after the connection. The results -1 and -2 of activeCalibration() simply count as not
        // yet.
        QTRY_COMPARE_WITH_TIMEOUT(activeCalibration(worker), int(VNA_CALIBRATION_SOLT_12), 30000);
        QCOMPARE(window.session()->archive()->projectName(), QStringLiteral("osl_1"));
    }

    // The new instrument's profile cannot be opened: the window goes back to the old one, whose
    // server comes up again, and the user reads why the move did not happen.
    void unopenableProfileGoesBackToTheOldInstrument()
    {
        QString error;
        auto manager = startServerFor(QStringLiteral("SIM0001"), &error);
        QVERIFY2(manager, qPrintable(error));
        // A plain file where the profile folder of SIM0002 belongs.
        const QString blocker =
            QDir(InstanceContext::rootDirectory())
                .filePath(QStringLiteral("devices/") +
                          InstanceContext::profileKeyFor(QStringLiteral("SIM0002"), Driver));
        QVERIFY(QDir().mkpath(QFileInfo(blocker).absolutePath()));
        // An earlier switch to SIM0002 may have left a real folder here, and a file cannot be
        // created over a folder. The parent is made first, as it may be missing when this test
        // runs alone.
        QDir(blocker).removeRecursively();
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Without this, each later test that switches to SIM0002 would meet the blocking file. The
        // guard is declared before the window, so the file is removed after the window is gone.
        auto removeBlocker = qScopeGuard([blocker] { QFile::remove(blocker); });
        MainWindow window(manager, true);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
        QSignalSpy notes(Controls::NotificationMessage::instance(),
                         &Controls::NotificationMessage::messageShown);
        QSignalSpy states(&window, &MainWindow::switchStateChanged);
        QSignalSpy finished(&window, &MainWindow::deviceSwitchFinished);
        window.connectToDevice(QStringLiteral("SIM0002"), Driver);
        QVERIFY(finished.wait(60000));
        // The same sequence as a successful move: falling back to the old instrument happens
        // inside state 4 and does not pass through 5.
        QCOMPARE(statesOf(states), (QList<int>{1, 2, 3, 4, 0}));
        // True although the wish was not met, because the window has a working instrument again.
        // That the move failed is told by the non-empty second argument, which must be the very
        // text shown to the user.
        QCOMPARE(finished.first().at(0).toBool(), true);
        const QString why = finished.first().at(1).toString();
        QVERIFY(!why.isEmpty());
        QCOMPARE(notesOf(notes), QStringList{why});
        QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("SIM0001"));
        QVERIFY(!window.isDeviceUnavailable());
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
    }

    // A server that cannot come up: 4 → 5 → 0 after it was stopped, and the user is told; the
    // periodic device-menu refresh then finds an instrument again.
    void failedServerStartEndsInFailing()
    {
        QString error;
        auto manager = startServerFor(QStringLiteral("SIM0001"), &error);
        QVERIFY2(manager, qPrintable(error));
        MainWindow window(manager, true);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
        QTemporaryDir dir;
        const QString dying = writeDyingServer(dir);
        QVERIFY(!dying.isEmpty());
        // Replaced only after the first server is running, so the old instrument works normally
        // and just the next start hits the dying program.
        setServerProgramPathOverride(dying);

        QSignalSpy notes(Controls::NotificationMessage::instance(),
                         &Controls::NotificationMessage::messageShown);
        QSignalSpy states(&window, &MainWindow::switchStateChanged);
        QSignalSpy finished(&window, &MainWindow::deviceSwitchFinished);
        window.connectToDevice(QStringLiteral("SIM0002"), Driver);
        QVERIFY(finished.wait(60000));
        // State 5 is the failing phase, entered from 4 when the new server does not come up. The
        // old server was already stopped in state 3, so unlike the unopenable profile this ends
        // without an instrument.
        QCOMPARE(statesOf(states), (QList<int>{1, 2, 3, 4, 5, 0}));
        QCOMPARE(finished.first().at(0).toBool(), false);
        QVERIFY(window.isDeviceUnavailable());
        QVERIFY(!window.processManager()->isManagedServerRunning());
        const QString prefix = QStringLiteral("Unable to connect to the selected device: ");
        const QStringList shown = notesOf(notes);
        // Exactly one note, made of the fixed prefix and some reason after it. The reason itself
        // is not pinned down; it is only required not to be empty.
        QVERIFY2(shown.size() == 1 && shown.first().startsWith(prefix) &&
                     shown.first().size() > prefix.size(),
                 qPrintable(shown.join(QLatin1Char('|')) + QStringLiteral(" #%1 ").arg(shown.size()) +
                            finished.first().at(1).toString()));

        // Nothing runs now: the periodic menu refresh discovers the instruments again and picks
        // one by itself, and this time its server comes up.
        setServerProgramPathOverride(TestPaths::tessoradExecutable());
        QVERIFY(finished.wait(60000));
        // Only success is checked and not the serial, since the automatic choice may fall on
        // either of the two simulated instruments.
        QCOMPARE(finished.last().at(0).toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
        QVERIFY(!window.isDeviceUnavailable());
    }

    void closeDuringTheSwitch_data()
    {
        // "state" is the phase in which the window is closed; "saved" tells whether the state
        // archive and the window size must exist afterwards.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("saved");
        QTest::newRow("saving the old state: a normal exit") << 1 << true;
        QTest::newRow("stopping the old worker: nothing saved") << 2 << false;
        QTest::newRow("stopping the old server: nothing saved") << 3 << false;
    }

    // Closing during a switch abandons the move and closes once the worker has stopped; only a
    // switch still saving the old instrument's state goes on as a normal exit (state and size
    // saved), a later one saves nothing.
    void closeDuringTheSwitch()
    {
        QFETCH(int, state);
        QFETCH(bool, saved);
        QString error;
        auto manager = startServerFor(QStringLiteral("SIM0001"), &error);
        QVERIFY2(manager, qPrintable(error));
        // The server writes its ports as JSON into the ready file. The control port is read now,
        // while the first server is known to be up, and is used below to slow down its replies.
        QFile ready(manager->readyFilePath());
        QVERIFY(ready.open(QIODevice::ReadOnly));
        const int controlPort =
            QJsonDocument::fromJson(ready.readAll()).object().value("controlPort").toInt();
        MainWindow window(manager, true);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
        const QString current = currentStartupStatePath();
        // The start-up save must be over before the test begins, or it could write the archive
        // later and be taken for a save made by the exit.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(current), 10000);
        {
            QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
            // With the key removed, its presence at the end shows that the window went through a
            // normal exit and stored its size.
            settings.remove(QStringLiteral("MainWindow/Size"));
        }
        bool confirmed = false;
        int last = 0;
        int closedIn = -1;
        // Closes the window from inside the state change, the one moment at which the phase is
        // known for sure. For the row with state 2 the calls are 1, 2 and 0: at 2 the window is
        // closed and confirmed, at 0 the variable last still holds 2, and this becomes closedIn.
        connect(&window, &MainWindow::switchStateChanged, &window, [&](int now) {
            if (now == 0 && closedIn < 0)
                closedIn = last; // the close resets the switch: this is where it found it
            last = now;
            // Acts on the first entry of the wanted state only; confirmed is set before close(),
            // so a state change caused by the closing cannot come back in here.
            if (now != state || confirmed)
                return;
            confirmed = true;
            if (state >= 2)
                QFile::remove(current); // written by the saving phase; must not come back
            window.close();
            auto *dialog = window.findChild<Controls::MessageDialog *>();
            QVERIFY(dialog);
            // The confirmed close is queued ahead of anything the switch waits for.
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
        // Must stay empty to the end: a move abandoned by closing is neither a success nor a
        // failure and reports no result.
        QSignalSpy finished(&window, &MainWindow::deviceSwitchFinished);
        // Something of the user's to keep: the saving phase then also stores the calibration,
        // which the worker does while the window goes on; slow replies keep it going a while.
        RawScpiClient control;
        // Phases 2 and 3 need no help, but the saving phase could be over before the close takes
        // effect. A user change makes it store the calibration too, and the delayed replies
        // stretch that work.
        if (state == 1) {
            window.session()->state()->noteUserChange();
            QVERIFY(!window.session()->state()->keepsPreviousSession());
            QVERIFY(control.connectTo(QStringLiteral("127.0.0.1"), quint16(controlPort)));
            QCOMPARE(control.query("DELAY 300"), QByteArray("OK"));
        }
        window.connectToDevice(QStringLiteral("SIM0002"), Driver);
        if (state == 1) {
            // The delay is lifted only once the switch has been reset; earlier, the saving could
            // finish and the move go on to state 2. Left in place, it would slow down the rest of
            // the exit.
            QTRY_VERIFY_WITH_TIMEOUT(closedIn >= 0, 30000);
            QCOMPARE(control.query("DELAY 0"), QByteArray("OK"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
        QVERIFY(confirmed);
        QCOMPARE(closedIn, state);
        QCOMPARE(window.switchState(), 0);
        QCOMPARE(finished.count(), 0);
        // For state 1 the exit itself writes the archive. For states 2 and 3 the handler deleted
        // the one from the saving phase, so a file found here would have been written by the
        // closing.
        QCOMPARE(QFileInfo::exists(current), saved);
        QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("SIM0001"));
        QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
        QCOMPARE(settings.contains(QStringLiteral("MainWindow/Size")), saved);
    }

    // The strip in the window follows the sweep properties and the worker's sweep time.
    void stripFollowsTheSweep()
    {
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        window.show();
        DeviceInfoWidget *strip = window.deviceInfoWidget();
        // Finds the labels by object name, so these names are part of what the strip has to keep.
        // A wrong name gives a null label and a crash, not a failed comparison.
        auto label = [strip](const char *name) {
            return strip->findChild<QLabel *>(QLatin1String(name))->text();
        };
        // The property manager is shared by the process, and the strip listens to it without a
        // worker being connected. The value -10.25 lies exactly between two one-decimal results
        // and is expected as -10.2, not -10.3.
        PropertySystem::PropertyManager::instance()
            ->getProperty(QStringLiteral("VNA_Power_Level"))
            ->setValue(-10.25);
        QCOMPARE(label("powerSummary"), QStringLiteral("-10.2dBm"));
        strip->setConnected(true);
        // The second argument is in seconds: 0.0254 s is shown as 25.4ms. When the acquisition
        // stops, the old time is no longer valid and is replaced by dashes.
        emit window.configurator()->sweepMetricsUpdated(1e9, 0.0254);
        QCOMPARE(label("sweepTimeSummary"), QStringLiteral("25.4ms"));
        emit window.configurator()->acquisitionStateChanged(false);
        QCOMPARE(label("sweepTimeSummary"), QStringLiteral("--"));
    }

    // The brightness dialog opens from the preferences and its level is stored when it closes;
    // automatic dimming follows its switch.
    void preferencesReachBrightnessAndDimming()
    {
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        PreferenceDialog *preferences = window.preferenceDialog();
        emit preferences->autoBrightnessEnableChanged(true);
        QVERIFY(window.autoBrightness()->isEnabled());
        emit preferences->autoBrightnessEnableChanged(false);
        QVERIFY(!window.autoBrightness()->isEnabled());
        emit preferences->brightnessSettingRequested();
        // A QPointer turns null if the dialog is deleted. The last check of this test thus proves
        // that the same dialog object was kept after closing and opened again, not a new one at
        // the same address.
        QPointer<BrightnessSettingDialog> dialog = window.brightnessDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        dialog->reject();
        QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
        // The level the controller reports, which is 0.0 without a display backend.
        QCOMPARE(settings.value(QStringLiteral("Brightness")).toDouble(), 0.0);
        emit preferences->brightnessSettingRequested();
        QCOMPARE(window.brightnessDialog(), dialog.data());
    }

    void burstOfChangesGivesOneSave_data()
    {
        // Selects which signal the test emits: 0 the worker's applied configuration, 1 the limit
        // tables, 2 the full-screen change of the layout.
        QTest::addColumn<int>("source");
        QTest::newRow("applied sweep") << 0;
        QTest::newRow("limit configuration") << 1;
        QTest::newRow("full screen") << 2;
    }

    // Three changes 100 ms apart, from each source the window listens to: one save of the
    // current-state archive, 400 ms after the third.
    void burstOfChangesGivesOneSave()
    {
        QFETCH(int, source);
        QString error;
        // No other test uses this serial, so its profile starts empty. It is not among the
        // simulated instruments, which does no harm because no server is started here.
        QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0004"), Driver, &error), qPrintable(error));
        // A start that finds a previous session keeps it until the user changes something; the
        // bursts here are about the debounce, so each starts without one.
        QFile::remove(currentStartupStatePath());
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        SessionStateController *state = window.session()->state();
        QSignalSpy saved(state, &SessionStateController::stateSaved);
        // The start-up arms a save of its own. It is waited for and cleared away, or it would be
        // counted as a second save or merge with the burst.
        QVERIFY(saved.wait(10000)); // the first save the start-up arms
        saved.clear();
        QElapsedTimer sinceLast;
        // With the delay of 400 ms the changes come at about 0, 100 and 200 ms and the save at
        // about 600. Each change restarts the delay; a save at 400 would mean that only the first
        // one counted. The stopwatch is restarted each time as well, so it measures from the third
        // change.
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                QTest::qWait(100);
            if (source == 0)
                emit window.configurator()->appliedConfigChanged(window.configurator()->appliedConfig());
            else if (source == 1)
                emit window.plotContextManager()->limitConfigurationChanged();
            else
                emit window.layoutManager()->fullScreenChanged(false);
            sinceLast.start();
        }
        QVERIFY(saved.wait(5000));
        // The stopwatch starts just after the signal has been handled, so the measured time can be
        // slightly shorter than the delay. The 20 ms leave room for that and for timer inaccuracy.
        QVERIFY2(sinceLast.elapsed() >= SessionStateController::saveDelayMs - 20,
                 qPrintable(QString::number(sinceLast.elapsed())));
        QCOMPARE(saved.first().at(0).toString(), currentStartupStatePath());
        QVERIFY(saved.first().at(1).toBool());
        // Two full delays without a further save show that the other changes of the burst were
        // merged and not merely postponed.
        QTest::qWait(2 * SessionStateController::saveDelayMs);
        QCOMPARE(saved.count(), 1);
    }

    // A preset in progress refuses a switch; a failed preset tells the user and still resets the
    // view to plots A to D in layout 4.
    void presetHandshakeThroughTheClientInterface()
    {
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        window.show();
        ScpiClientUiCoordinator *client = window.session()->coordinator();
        Graph::LayoutManager *layout = window.layoutManager();
        PlotContextManager *plots = window.plotContextManager();
        auto *tools = window.findChild<Graph::GraphRightPanel *>(QStringLiteral("graphToolWidget"));
        QVERIFY(tools);
        // Puts the view into a state that differs from the reset one in type and in content, with
        // plot 3 in area 0. Otherwise the checks after the failed preset would hold without any
        // reset.
        layout->setLayoutType(2);
        layout->setWidget(0, plots->context(3)->display);
        layout->setSelectedAreaIndex(0);

        QSignalSpy notes(Controls::NotificationMessage::instance(),
                         &Controls::NotificationMessage::messageShown);
        QSignalSpy states(&window, &MainWindow::switchStateChanged);
        QVERIFY(client->beginClientPreset());
        // Must come before the call that logs. Qt Test also fails the test when an announced
        // message never appears, so this checks the warning as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg,
                             "[Preset] Preset is already in progress; repeated request ignored.");
        QVERIFY(!client->beginClientPreset());
        window.connectToDevice(QStringLiteral("SIM0002"), Driver);
        QCOMPARE(notesOf(notes), QStringList{Busy});
        QCOMPARE(states.count(), 0);
        QCOMPARE(window.switchState(), 0);

        QTest::ignoreMessage(QtWarningMsg, "[Preset] Device preset did not complete successfully.");
        // Ends the handshake begun above; the refusal of a device switch and of a second preset
        // lasts until finish or cancel is called. That this one released it is shown by the next
        // beginClientPreset() succeeding.
        client->finishClientPreset(false);
        QCOMPARE(notesOf(notes), (QStringList{Busy, QStringLiteral("The instrument preset failed.")}));
        QCOMPARE(int(layout->layoutType()), 4);
        for (int i = 0; i < PlotContextManager::PlotCount; ++i)
            QCOMPARE(layout->widget(i), static_cast<Graph::AbstractGraph *>(plots->context(i)->display));
        // The graph tools follow the selected area.
        QCOMPARE(tools->graph(), layout->widget(layout->selectedAreaIndex()));
        window.grab().save(TestPaths::grabFolder(QStringLiteral("sessions")) +
                           QStringLiteral("/window-after-preset.png"));

        // A cancelled preset leaves the view alone and frees the switch again.
        layout->setLayoutType(2);
        // Layout 2 was set just before and must survive: only finishing a preset resets the view,
        // cancelling does not.
        QVERIFY(client->beginClientPreset());
        client->cancelClientPreset();
        QCOMPARE(int(layout->layoutType()), 2);
        QVERIFY(!window.session()->coordinator()->isPresetInProgress());
    }

    // A client's setup lands in the setups folder the forwarding controller names; anything that
    // leaves it is refused and writes nothing.
    void remoteSetupsStayInTheSetupsFolder()
    {
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        ScpiClientUiCoordinator *client = window.session()->coordinator();
        const QDir setups(clientSetupDirectory());
        // The setups folder is a real one and not inside the temporary root, so the process id
        // keeps runs in parallel from touching each other's file, and the guard removes it
        // afterwards.
        const QString name = QStringLiteral("lifecycle-%1.vnaz").arg(QCoreApplication::applicationPid());
        const QString inside = setups.filePath(name);
        auto removeIt = qScopeGuard([inside] { QFile::remove(inside); });
        QTemporaryDir elsewhere;
        const QString absolute = elsewhere.filePath(QStringLiteral("x.vnaz"));

        // One ignored message covers one warning, so the announcement is repeated for each of the
        // three refused saves.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setup save refused")));
        QVERIFY(!client->exportProjectArchive(absolute));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setup save refused")));
        // This path begins with the setups folder and leaves it only through its ".." parts. A
        // check of the beginning of the text alone would let it pass, so the path has to be
        // resolved first.
        QVERIFY(!client->exportProjectArchive(setups.filePath(QStringLiteral("../../x.vnaz"))));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setup save refused")));
        QVERIFY(!window.session()->coordinator()->saveSetup(QStringLiteral("../../x.vnaz")));
        QVERIFY(!QFileInfo::exists(absolute));
        QVERIFY(!QFileInfo::exists(setups.filePath(QStringLiteral("../../x.vnaz"))));

        QVERIFY(client->exportProjectArchive(inside));
        QVERIFY(QFileInfo(inside).size() > 0);
        QVERIFY(client->openProjectArchive(inside));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setup load refused")));
        // The file does not exist either, but the warning announced above is about a refusal. This
        // proves that the location is judged and that the call does not fail merely because there
        // is nothing to open.
        QVERIFY(!client->openProjectArchive(absolute));
    }

    // screenshot saves at once under a unique name, copies the picture and names the file;
    // Save Image asks for the path.
    void screenshotsAreSavedAndAnnounced()
    {
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        window.show();
        QSignalSpy notes(Controls::NotificationMessage::instance(),
                         &Controls::NotificationMessage::messageShown);
        QSignalSpy saved(&window, &MainWindow::screenshotSaved);
        // Two shots without a pause, so that both may fall into the same millisecond and the
        // unique naming is put to the test. Both files are complete on return, as the count below
        // is read without waiting.
        window.screenshot();
        window.screenshot();
        QCOMPARE(saved.count(), 2);
        const QString first = saved.at(0).at(0).toString();
        const QString second = saved.at(1).at(0).toString();
        // The pictures go to the images folder next to the program's folder, outside the temporary
        // root, so they have to be removed by hand.
        auto removeThem = qScopeGuard([first, second] {
            QFile::remove(first);
            QFile::remove(second);
        });
        // "screen_" and the date, time and millisecond groups make 26 characters: 7 + 8 + 1 + 6 +
        // 1 + 3. This is the length that left(26) compares further down; a numbered suffix such as
        // "_01" comes after it.
        const QRegularExpression name(QStringLiteral("^screen_\\d{8}_\\d{6}_\\d{3}(_\\d{2})?\\.png$"));
        for (const QString &path : {first, second}) {
            QVERIFY2(name.match(QFileInfo(path).fileName()).hasMatch(), qPrintable(path));
            QCOMPARE(QFileInfo(path).absolutePath(),
                     QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../images")));
            QCOMPARE(QImage(path).size(), window.size());
        }
        QVERIFY(first != second);
        // Within one millisecond the second one takes a numbered name.
        if (QFileInfo(first).completeBaseName().left(26) == QFileInfo(second).completeBaseName().left(26))
            QVERIFY(QRegularExpression(QStringLiteral("_\\d{2}$"))
                        .match(QFileInfo(second).completeBaseName())
                        .hasMatch());
        // The note carries two parts in one string, joined by ";;;": the message and the file name
        // without its folder. The spy sees the raw text.
        QCOMPARE(notesOf(notes).last(),
                 QStringLiteral("Screenshot completed.;;;") + QFileInfo(second).fileName());
        QCOMPARE(QGuiApplication::clipboard()->image().size(), window.size());

        QTemporaryDir dir;
        const QString chosen = dir.filePath(QStringLiteral("chosen.png"));
        // Answers the file dialog in advance, so none has to be operated by hand. The saving then
        // happens later, hence the repeated check of the count.
        Controls::SaveFileDlg::setScriptedPaths({chosen});
        window.onSaveImageTriggered();
        QTRY_COMPARE(saved.count(), 3);
        QCOMPARE(saved.last().at(0).toString(), chosen);
        QVERIFY(!QImage(chosen).isNull());

        // A folder in the way of the file: "Save failed!", nothing announced as saved.
        const QString blocked = dir.filePath(QStringLiteral("blocked.png"));
        // A folder that already bears the name of the picture makes the write fail on each
        // platform and for each user, unlike a folder without write permission, which an
        // administrator could still write to.
        QVERIFY(QDir().mkpath(blocked));
        Controls::SaveFileDlg::setScriptedPaths({blocked});
        window.onSaveImageTriggered();
        QTRY_COMPARE(notesOf(notes).last(), QStringLiteral("Save failed!"));
        QCOMPARE(saved.count(), 3);
    }

    void workerEventsReachTheUser_data()
    {
        // An empty note means that nothing may be shown at all. "unavailable" is set only for the
        // event after which the window must consider the instrument lost.
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("external state not reconciled")
            << 0 << "External command executed; device state is waiting to synchronize." << false;
        QTest::newRow("reference fell back")
            << 1 << "External reference clock was not detected. Switched to the internal reference clock."
            << false;
        QTest::newRow("recovery failed") << 2 << "The instrument could not be reached." << true;
        QTest::newRow("external state reconciled") << 3 << "" << false;
    }

    void workerEventsReachTheUser()
    {
        QFETCH(int, event);
        QFETCH(QString, note);
        QFETCH(bool, unavailable);
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        // Without a server the flag may already be set before the event. The final check uses
        // "before or unavailable": the failed recovery must leave it true, and the other events
        // must not change it.
        const bool before = window.isDeviceUnavailable(); // no server came up
        QSignalSpy notes(Controls::NotificationMessage::instance(),
                         &Controls::NotificationMessage::messageShown);
        VnaAsyncConfigurator *worker = window.configurator();
        if (event == 0)
            emit worker->externalStateReconciled(7, false, QStringLiteral("timeout"));
        else if (event == 1)
            emit worker->referenceFallbackToInternal();
        else if (event == 2)
            emit window.connectionHandler()->recoveryFailed(note);
        else
            emit worker->externalStateReconciled(8, true, QString());
        QCOMPARE(notesOf(notes), note.isEmpty() ? QStringList() : QStringList{note});
        QCOMPARE(window.isDeviceUnavailable(), before || unavailable);
    }

    // Imported data on: the plot page shows the memory display and the graph tools follow it;
    // off: back to the layout and its selected graph. Local zoom and the full-screen overview
    // reach every graph.
    void dataPageAndZoomWiring()
    {
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        window.show();
        auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("plotPageStack"));
        auto *tools = window.findChild<Graph::GraphRightPanel *>(QStringLiteral("graphToolWidget"));
        QVERIFY(stack && tools);
        PlotContextManager *plots = window.plotContextManager();
        Graph::LayoutManager *layout = window.layoutManager();
        // The memory display is separate from the plots in the layout and is shown in their place
        // as another page of the stack.
        RectangularDisplay *memory = plots->memoryContext()->display;
        QVERIFY(memory);
        layout->setSelectedAreaIndex(1);
        emit window.session()->dataExport()->dataShowChanged(true);
        QCOMPARE(stack->currentWidget(), static_cast<QWidget *>(memory));
        QCOMPARE(tools->graph(), static_cast<Graph::AbstractGraph *>(memory));
        emit window.session()->dataExport()->dataShowChanged(false);
        QCOMPARE(stack->currentWidget(), static_cast<QWidget *>(layout));
        QCOMPARE(tools->graph(), layout->widget(1));

        // Emitted by hand in place of a click on the tool. The switch concerns all graphs of the
        // layout and not only the one the tools are attached to.
        emit tools->localZoomRequested(true);
        for (Graph::AbstractGraph *graph : layout->allWidget())
            QVERIFY(graph->isLocalZoomEnabled());
        emit layout->fullScreenChanged(true);
        const QList<Graph::AbstractGraph *> graphs = layout->allWidget();
        // In full screen only the selected graph, area 1 here, may show its overview; the loop
        // therefore expects true for index 1 and false for the others. It relies on allWidget()
        // listing the graphs in area order.
        for (int i = 0; i < graphs.size(); ++i)
            QCOMPARE(graphs.at(i)->isLocalZoomOverviewAllowed(), i == layout->selectedAreaIndex());
        emit layout->fullScreenChanged(false);
        for (Graph::AbstractGraph *graph : graphs)
            QVERIFY(!graph->isLocalZoomOverviewAllowed());
    }

    // A restart closes without asking.
    void restartClosesWithoutAsking()
    {
        // The window finds this mark on the application object. The guard clears it on each way
        // out, or the tests that follow would close without the confirmation they look for.
        qApp->setProperty("restarting", true);
        auto restore = qScopeGuard([] { qApp->setProperty("restarting", QVariant()); });
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        window.show();
        window.close();
        QVERIFY(!window.findChild<Controls::MessageDialog *>());
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
    }

    // The close button pressed twice raises the one confirmation; Cancel keeps the program and
    // the next close asks again.
    void secondCloseRaisesTheSameDialog()
    {
        auto manager = std::make_unique<ExternalProcessManager>();
        MainWindow window(manager, false);
        window.show();
        window.close();
        // Held as a QPointer because the dialog deletes itself after Cancel; the pointer turning
        // null is the sign the test waits for.
        QPointer<Controls::MessageDialog> dialog = window.findChild<Controls::MessageDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->text(), QStringLiteral("Are you sure you want to exit?"));
        QVERIFY(dialog->isVisible());
        dialog->hide(); // pushed away behind the window, say
        window.close();
        // Counts the children instead of trusting the visible one: a second dialog created on top
        // of the hidden first would leave two here.
        QCOMPARE(window.findChildren<Controls::MessageDialog *>().size(), 1);
        QCOMPARE(window.findChild<Controls::MessageDialog *>(), dialog.data());
        QVERIFY(dialog->isVisible());
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        QVERIFY(window.isVisible());
        window.close();
        // After Cancel the window must be ready to ask again. Exactly one dialog shows that the
        // old one is gone and that the refused exit left nothing behind that blocks the next.
        QTRY_COMPARE(window.findChildren<Controls::MessageDialog *>().size(), 1);
        QVERIFY(window.isVisible());
    }

    void restartRestoresTheLayout_data()
    {
        // The rows differ in how the first run ends and in what it saves; the restart is the same
        // for all. With a blank layout the second window is expected to look like a fresh one.
        QTest::addColumn<bool>("quitNormally");
        QTest::addColumn<bool>("blankLayout");
        // SIGTERM ends a program without closing its window: only the saves it made so far count.
        QTest::newRow("run ended without closing, other language") << false << false;
        QTest::newRow("normal quit, other language") << true << false;
        // What a window that had lost its plots once saved: a layout of empty areas.
        QTest::newRow("layout without plots") << false << true;
    }

    // An update restarts the program with "--restore-last-state": the plots come back with their
    // traces even in another language than they were saved in; a session whose layout shows no
    // plot is not restored, and the window starts as it would without the option.
    void restartRestoresTheLayout()
    {
        QFETCH(bool, quitNormally);
        QFETCH(bool, blankLayout);
        TessoradFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QString error;
        QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), Driver, &error), qPrintable(error));
        QVERIFY2(initializeSettingsFile(QCoreApplication::applicationDirPath(), defaultSettingsResourcePath(),
                                        &error),
                 qPrintable(error));
        Utils::Translator *translator = Utils::Translator::instance();
        QVERIFY(translator->setLanguageFilePath(TestPaths::installTree() +
                                                QStringLiteral("/configuration/Language.xlsx")));
        // The language and the restore mark belong to the whole process, so both are put back even
        // if a check fails; other tests compare untranslated texts.
        auto untranslated = qScopeGuard([translator] {
            translator->setCurrentLanguage(QString());
            qApp->setProperty("restoreDeviceSession", QVariant());
        });
        translator->setCurrentLanguage(QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87(\xe5\x85\xa8)"));
        const QString current = currentStartupStatePath();
        // Both stored states are removed, so that the second window can find only what the first
        // one saves in this test.
        QFile::remove(current);
        QFile::remove(lastStartupStatePath());
        auto managerFor = [&server] {
            auto manager = std::make_unique<ExternalProcessManager>();
            manager->setServerEndpoint(server.host(), server.port());
            return manager;
        };
        {
            auto manager = managerFor();
            MainWindow window(manager, true);
            window.show();
            // The literal is split before the A on purpose: a hexadecimal escape takes in all hex
            // digits that follow, and A is one, so "\xa2A" in one piece would be a different and
            // too large character code.
            QCOMPARE(window.layoutManager()->widget(0)->displayName(),
                     QString::fromUtf8("\xe5\x9b\xbe\xe5\xbd\xa2"
                                       "A"));
            QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
            // In place before the changes below, since each of them may arm a save.
            QSignalSpy saved(window.session()->state(), &SessionStateController::stateSaved);
            window.layoutManager()->setSelectedAreaIndex(2);
            if (blankLayout)
                for (int i = 0; i < 4; ++i)
                    window.layoutManager()->setWidget(i, nullptr);
            VnaAsyncConfigurator::FreqSweepProfile profile;
            profile.startFreq = 100e6;
            profile.stopFreq = 3e9;
            profile.points = 201;
            profile.ifbw = 1e3;
            window.configurator()->setFrequencySweep(profile, 0, VnaAsyncConfigurator::FrequencyEdit::Stop);
            // Reads the archive back at each poll. A successful save alone is not enough, because
            // an earlier one may still hold the old sweep; only the 201 points in "hardware" show
            // that the request made above has reached the file.
            const auto savedWith201 = [&] {
                const QJsonObject state = QJsonDocument::fromJson(ProjectArchiveReader(current).fileData(
                                                                      QStringLiteral("state.json")))
                                              .object();
                return !saved.isEmpty() && saved.last().at(1).toBool() &&
                       state.value(QStringLiteral("hardware"))
                               .toObject()
                               .value(QStringLiteral("points"))
                               .toInt() == 201;
            };
            QTRY_VERIFY_WITH_TIMEOUT(savedWith201(), 30000);
            // In the other rows the block simply ends here and destroys the window without closing
            // it, so the restart depends on the save that savedWith201() has just confirmed.
            if (quitNormally) {
                window.close();
                auto *dialog = window.findChild<Controls::MessageDialog *>();
                QVERIFY(dialog);
                QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
                QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
            }
        }

        // Changed between the two windows, so the archive holds plot names in the first language
        // while the new window uses English ones. Restoring must not match plots by their
        // displayed name.
        translator->setCurrentLanguage(QStringLiteral("English"));
        qApp->setProperty("restoreDeviceSession", true);
        // Both warnings are required in this case: one gives the reason, an archive whose layout
        // shows none of the plots, the other reports that loading it failed.
        if (blankLayout) {
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("[Startup] Current load failed: ") + current));
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("[Startup] The layout of %1 shows none of the "
                                                           "window's plots.")
                                                .arg(current)));
        }
        auto manager = managerFor();
        MainWindow window(manager, true);
        window.show();
        Graph::LayoutManager *layout = window.layoutManager();
        const QList<Graph::AbstractGraph *> shown = layout->visibleGraphs();
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown.first()->displayName(), QStringLiteral("PlotA"));
        // A restored session brings back the selection 2. The refused one falls back to 0,
        // although 2 was saved in that archive too.
        QCOMPARE(layout->selectedAreaIndex(), blankLayout ? 0 : 2);
        auto *tools = window.findChild<Graph::GraphRightPanel *>(QStringLiteral("graphToolWidget"));
        QVERIFY(tools && tools->graph() == layout->widget(layout->selectedAreaIndex()));
        QVERIFY(tools->settingsButton()->isEnabled() && tools->peakButton()->isEnabled());
        const VnaAsyncConfigurator::AppliedConfig requested = window.configurator()->requestedConfig();
        // The requested configuration is known before the instrument answers, so no wait is
        // needed. For a refused archive the saved sweep must be dropped as well, not only its
        // layout.
        QCOMPARE(requested.profile.value<VnaAsyncConfigurator::FreqSweepProfile>().points == 201u,
                 !blankLayout);
        // True only when each visible graph is a rectangular display that has drawn its visible
        // traces. Plots that came back empty would pass the checks above and are caught here.
        const auto tracesDrawn = [&shown] {
            for (Graph::AbstractGraph *graph : shown) {
                auto *display = qobject_cast<RectangularDisplay *>(graph);
                if (!display || !display->hasRenderedVisibleTraces())
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(tracesDrawn(), 60000);
    }

    void exitWaitsForTheProductionTest_data()
    {
        QTest::addColumn<bool>("restored");
        QTest::newRow("environment restored: normal exit") << true;
        QTest::newRow("environment not restored: nothing saved") << false;
    }

    // Confirming the exit during a production test cancels the test first; the window closes
    // after the test page reports its end, saving the state only when the test restored it. A
    // device switch is refused while the test runs.
    void exitWaitsForTheProductionTest()
    {
        // Both rows cancel the running test by confirming the exit. They differ in whether the
        // test can put the instrument's environment back, and that alone decides if the session is
        // saved.
        QFETCH(bool, restored);
        QString error;
        auto manager = startServerFor(QStringLiteral("SIM0001"), &error);
        QVERIFY2(manager, qPrintable(error));
        const QString current = currentStartupStatePath();
        QVERIFY(!current.isEmpty());
        QFile::remove(current);
        {
            QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
            settings.remove(QStringLiteral("MainWindow/Size"));
        }
        // The server's control channel: a bare board on the ports, sweeps slow enough to close
        // the window in the middle of the test.
        QFile ready(manager->readyFilePath());
        QVERIFY(ready.open(QIODevice::ReadOnly));
        const int controlPort =
            QJsonDocument::fromJson(ready.readAll()).object().value("controlPort").toInt();
        QVERIFY(controlPort > 0);
        RawScpiClient control;
        QVERIFY(control.connectTo(QStringLiteral("127.0.0.1"), quint16(controlPort)));
        QCOMPARE(control.query("SET dut BOARD"), QByteArray("OK"));
        // Set before the window connects. At normal speed the production test could be over before
        // the dialog is answered, and the exit would have nothing to wait for.
        QCOMPARE(control.query("SET sweep.timescale 300"), QByteArray("OK"));

        MainWindow window(manager, true);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
        // The start-up arms the first current-state save; take it out of the way.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(current), 10000);
        // As with the window size removed above, a file found at the end can then only have been
        // written by the exit.
        QVERIFY(QFile::remove(current));

        MenuContainer *menu = window.menuContainer();
        QVERIFY(menu->titles().contains(QStringLiteral("Z38 Test")));
        const int page = menu->titles().indexOf(QStringLiteral("Z38PCBA TEST"));
        QVERIFY(page >= 0);
        QVERIFY(menu->showPage(page));
        Z38PcbaTestPanel *pcba = menu->z38PcbaTestPanel();
        QVERIFY(pcba && !menu->isProductionTestRunning());
        // Takes the first push button found on the page; the text check right after it guards
        // against picking up another one.
        auto *start = pcba->findChild<QPushButton *>();
        QVERIFY(start && start->text() == QLatin1String("PCBA TEST"));
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 30000);
        QSignalSpy progress(pcba->controller(), &Z38PcbaTestController::progressChanged);
        // Right after the start-up the worker may still hold the acquisition for its own reads;
        // the page then refuses, as it would to an operator, who presses again.
        QTRY_VERIFY_WITH_TIMEOUT((QTest::mouseClick(start, Qt::LeftButton), menu->isProductionTestRunning()),
                                 30000);
        QVERIFY(!menu->isFirstLevelNavigationEnabled());
        // Gets the test well under way before anything else happens, so that the refused switch
        // and the close below really meet it in the middle.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() == 35, 60000);

        QSignalSpy notes(Controls::NotificationMessage::instance(),
                         &Controls::NotificationMessage::messageShown);
        window.connectToDevice(QStringLiteral("SIM0002"), Driver);
        QCOMPARE(notesOf(notes), QStringList{Busy});
        QCOMPARE(window.switchState(), 0);

        // Makes the restoring of the environment fail in the second row. It is set only now, so
        // that the test starts and runs normally up to this point.
        if (!restored)
            QCOMPARE(control.query("SET deembedding.readback MAYBE"), QByteArray("OK"));
        window.close();
        auto *dialog = window.findChild<Controls::MessageDialog *>();
        QVERIFY(dialog);
        // Showing the question must not disturb the test; it is cancelled only after OK, so
        // answering Cancel would let it run on.
        QVERIFY(menu->isProductionTestRunning());
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        // The window stays open and remembers that it has to close once the test page reports its
        // end. The flag must be cleared again when that has happened.
        QTRY_VERIFY(window.isExitAfterTestStop());
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 60000);
        QVERIFY(!window.isExitAfterTestStop());
        const PcbaTestResult result = pcba->controller()->result();
        // The error text is the same in both rows, as both were cancelled. A failed restore turns
        // the outcome into Error and fills restoreError, and this is what keeps the state and the
        // window size from being saved.
        QCOMPARE(result.outcome, restored ? TestOutcome::Cancelled : TestOutcome::Error);
        QCOMPARE(result.error, QStringLiteral("Z38 PCBA Test was cancelled"));
        QCOMPARE(result.restoreError.isEmpty(), restored);
        QCOMPARE(QFileInfo::exists(current), restored);
        QSettings settings(applicationSettingsFilePath(), QSettings::IniFormat);
        QCOMPARE(settings.contains(QStringLiteral("MainWindow/Size")), restored);
    }

private:
    // Lives as long as the test object, so it is removed only after cleanupTestCase() has released
    // the profiles. Its validity is checked first in initTestCase(), as all paths are built on it.
    QTemporaryDir m_root;
};

// Supplies main() with the application object and runs the private slots in the order of their
// declaration. The .moc include after it is needed because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_MAIN(WindowLifecycleTest)
#include "tst_windowlifecycle.moc"
