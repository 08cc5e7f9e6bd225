/*
 * Tests saving, restoring and shutting down through SessionStateController, and setups and presets
 * through SessionUiCoordinator. The rigs replace the window with lambdas: the tested object asks
 * them for paths, switch state or exclusivity, and a test changes a plain variable to change the
 * answer. Files go to a temporary folder, so a test can look at what was written as well as at
 * signals and counters. Timed saves need a running event loop, which the tests provide by waiting
 * on a signal or with qWait. Warnings a test expects are announced before the call that causes
 * them.
 */
#include "display/rectangular/rectangulardisplay.h"
#include "files/archiveplots.h"
#include "files/projectarchive.h"
#include "mainwindow/screenshotnames.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "sessionfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <graph/graphrightpanel.h>

namespace {

// The lambdas capture this, so a rig has to stay where it was built. Members are destroyed in
// reverse order: the controller goes first, then the session whose archive and configurator it
// points to, and the folder last.
struct StateRig
{
    QTemporaryDir dir;
    SessionFixture session;
    SessionStateController state{session.archive.get(), &session.configurator};
    bool exclusive = false;
    // Zero stands for no device switch under way; a test sets another value to make the controller
    // see one.
    int switchStateValue = 0;
    int shutdowns = 0;
    StateRig()
    {
        state.hasDeviceSelection = [] { return true; };
        state.currentStatePath = [this] { return dir.filePath(QStringLiteral("current.vnaz")); };
        state.lastStatePath = [this] { return dir.filePath(QStringLiteral("last.vnaz")); };
        state.exclusiveSessionActive = [this] { return exclusive; };
        state.switchState = [this] { return switchStateValue; };
        state.beginShutdown = [this] { ++shutdowns; };
    }
    QString current() const { return dir.filePath(QStringLiteral("current.vnaz")); }
};

// A worker that says it is connected but runs nothing: its queued jobs wait until the test drops
// them as a reconnect or a stop does.
class QueueOnlyWorker : public VnaAsyncConfigurator
{
public:
    // Being connected matters: with an unconnected worker a calibration save is dropped at once
    // and never gets in flight.
    QueueOnlyWorker() : VnaAsyncConfigurator(false) { connected.store(true); }
    void dropQueuedJobs() { discardQueuedJobs(); }
};

// The window's plots, with one thing done while the archive gathers them: the moment between a
// check of the target name and the write.
class PlotsWithAHook : public IArchivePlots
{
public:
    // The wrapped plots are not owned and must outlive this object.
    explicit PlotsWithAHook(IArchivePlots *plots) : m_plots(plots) {}
    // May stay empty. It runs on each gathering of plot states, so a hook that must act once has
    // to see to that itself.
    std::function<void()> whileGathering;

    bool isAvailable() const override { return m_plots->isAvailable(); }
    QString memorySourceName() const override { return m_plots->memorySourceName(); }
    bool saveLimitTables(QHash<QString, QByteArray> *files, QString *error) const override
    {
        return m_plots->saveLimitTables(files, error);
    }
    bool restoreLimitTables(const QHash<QString, QByteArray> &files) override
    {
        return m_plots->restoreLimitTables(files);
    }
    QJsonArray serializePlotStates() const override
    {
        // Calling an empty std::function throws, hence the test. The hook goes first, so its
        // effect is in place before the archive has the plot data it needs for writing.
        if (whileGathering)
            whileGathering();
        return m_plots->serializePlotStates();
    }
    bool restorePlotStates(const QJsonArray &plots) override { return m_plots->restorePlotStates(plots); }
    void refreshRequiredSParamMask() override { m_plots->refreshRequiredSParamMask(); }
    void clearTracesForNewSweep() override { m_plots->clearTracesForNewSweep(); }
    void resetTracesForNewSweep() override { m_plots->resetTracesForNewSweep(); }
    void forEachPlot(const std::function<void(TraceManager *, MarkerManager *)> &visit) override
    {
        m_plots->forEachPlot(visit);
    }
    ProjectLayoutState layoutState() const override { return m_plots->layoutState(); }
    void applyLayoutState(const ProjectLayoutState &layout) override { m_plots->applyLayoutState(layout); }

private:
    IArchivePlots *m_plots;
};

} // namespace

class SessionStateTest : public QObject
{
    Q_OBJECT

private slots:
    // Three changes 100 ms apart must end in a single save, counted from the last of them.
    void burstOfChangesGivesOneSave()
    {
        StateRig rig;
        QSignalSpy saved(&rig.state, &SessionStateController::stateSaved);
        QElapsedTimer sinceLast;
        for (int i = 0; i < 3; ++i) {
            // Time passes without events, so a stalled test process cannot let the timer of an
            // earlier change fire in between; the restart shows in the delay after the last one.
            if (i > 0)
                QTest::qSleep(100);
            rig.state.scheduleStateSave(false, QString());
            // Restarted on each pass, so in the end it measures from the third change.
            sinceLast.start();
        }
        QVERIFY(saved.wait(5000));
        // A timer left running since the first change would fire about 200 ms too early by this
        // clock and fail the check. The 20 ms of slack allow for a timer that fires slightly ahead
        // of time.
        QVERIFY2(sinceLast.elapsed() >= SessionStateController::saveDelayMs - 20,
                 qPrintable(QString::number(sinceLast.elapsed())));
        QCOMPARE(saved.count(), 1);
        // The second argument of stateSaved tells whether the save worked; the signal alone does
        // not prove success.
        QVERIFY(saved.first().at(1).toBool());
        // Two more full delays give a surplus save the time to show up.
        QTest::qWait(2 * SessionStateController::saveDelayMs);
        QCOMPARE(saved.count(), 1);
        // Loading the file shows that it is a readable archive and not just that a signal was
        // sent.
        QVERIFY(rig.session.archive->loadArchive(rig.current()));
    }

    // Each of the two conditions must refuse on its own, so the switch value goes back to 0 before
    // the device selection is taken away.
    void nothingIsScheduledDuringASwitchOrWithoutDevice()
    {
        StateRig rig;
        rig.switchStateValue = 1;
        rig.state.scheduleStateSave(false, QString());
        QVERIFY(!rig.state.pendingStateSave());
        rig.switchStateValue = 0;
        rig.state.hasDeviceSelection = [] { return false; };
        rig.state.scheduleStateSave(true, QString());
        QVERIFY(!rig.state.pendingStateSave());
    }

    // An exit waiting on an exclusive test session saves and shuts down once the session ends.
    void exitWaitsForTheExclusiveSessionToEnd()
    {
        StateRig rig;
        QSignalSpy saved(&rig.state, &SessionStateController::stateSaved);
        rig.exclusive = true;
        rig.state.saveThenShutdown(true);
        // The request stays pending instead of being lost while the exclusive session runs.
        QVERIFY(rig.state.pendingStateSave());
        // Three retry periods let the controller ask several times; each time it must neither save
        // nor shut down.
        QTest::qWait(3 * SessionStateController::exclusiveRetryMs);
        QCOMPARE(saved.count(), 0);
        QCOMPARE(rig.shutdowns, 0);
        // This is a plain variable and sends no signal, so the controller can find out only by
        // asking exclusiveSessionActive again.
        rig.exclusive = false;
        QTRY_COMPARE_WITH_TIMEOUT(rig.shutdowns, 1, 5000);
        // The shutdown must come with exactly one save, although several attempts were put off
        // before it.
        QCOMPARE(saved.count(), 1);
        QVERIFY(!rig.state.shutdownAfterSave());
        // The calibration save is dropped: the worker is not connected.
        QVERIFY(!rig.state.pendingCalibrationSave());
    }

    // An exit from a state that must not be saved saves nothing, not even what a change arriving
    // while the shutdown runs would schedule.
    void exitDiscardingStateSavesNothingLater()
    {
        StateRig rig;
        QSignalSpy saved(&rig.state, &SessionStateController::stateSaved);
        // Leaves a save pending, so that the discarding exit has something to drop.
        rig.state.scheduleStateSave(false, QString());
        rig.state.shutdownDiscardingState();
        QCOMPARE(rig.shutdowns, 1);
        // Stands for a change that arrives after the shutdown began; it must set neither the
        // pending flag nor the timer.
        rig.state.scheduleStateSave(false, QString());
        QVERIFY(!rig.state.pendingStateSave());
        QVERIFY(!rig.state.stateSaveTimer()->isActive());
        // Asks directly for pending work to be written, without the timer. With nothing pending
        // there must be no signal and no file.
        rig.state.persistPendingState();
        QCOMPARE(saved.count(), 0);
        QVERIFY(!QFileInfo::exists(rig.current()));
    }

    void scheduledSaveDuringExclusiveSessionIsRetried()
    {
        StateRig rig;
        QSignalSpy saved(&rig.state, &SessionStateController::stateSaved);
        rig.exclusive = true;
        rig.state.scheduleStateSave(false, QString());
        // Twice the delay makes sure the timer has run out during the exclusive session, so the
        // pending flag below is that of a save already put off.
        QTest::qWait(2 * SessionStateController::saveDelayMs);
        QCOMPARE(saved.count(), 0);
        QVERIFY(rig.state.pendingStateSave());
        rig.exclusive = false;
        // No new change is scheduled here: the save has to come from the controller's own retry.
        QVERIFY(saved.wait(5000));
    }

    // A calibration save whose job a reconnect dropped unrun still ends: the saves after it and the
    // exit's save happen, so the next start finds the state the session ended with.
    void droppedCalibrationSaveDoesNotStopLaterSaves()
    {
        // StateRig is not used because the archive and the controller must both work on the
        // queue-only worker. They are declared after it and so are destroyed before it.
        QTemporaryDir dir;
        SessionFixture session;
        QueueOnlyWorker worker;
        ProjectArchiveManager archive(session.archivePlots.get(), &worker);
        SessionStateController state(&archive, &worker);
        int shutdowns = 0;
        state.hasDeviceSelection = [] { return true; };
        state.currentStatePath = [&dir] { return dir.filePath(QStringLiteral("current.vnaz")); };
        state.lastStatePath = [&dir] { return dir.filePath(QStringLiteral("last.vnaz")); };
        state.exclusiveSessionActive = [] { return false; };
        state.beginShutdown = [&shutdowns] { ++shutdowns; };
        QSignalSpy saved(&state, &SessionStateController::stateSaved);
        QSignalSpy calibrationSaved(&state, &SessionStateController::calibrationSaved);

        state.scheduleStateSave(true, QString());
        // The state save does not wait for the calibration job, which is still in the queue at
        // this point.
        QTRY_COMPARE(saved.count(), 1);
        QVERIFY(state.calibrationSaveInFlight());
        // The job now ends without having run, so the controller has to learn of the failure in
        // another way than from the job's own result.
        worker.dropQueuedJobs();
        // An expected message that never arrives fails the test, so this also checks that the
        // failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[Startup\\] Save current calibration failed:")));
        // A dropped save still reports its end, with false as the second argument, and clears the
        // in-flight flag. If the flag stayed set, later saves could wait for it forever.
        QTRY_COMPARE(calibrationSaved.count(), 1);
        QVERIFY(!calibrationSaved.first().at(1).toBool());
        QVERIFY(!state.calibrationSaveInFlight());

        state.scheduleStateSave(false, QString());
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 5000);
        state.saveThenShutdown(false);
        // Checked with no event loop in between, so the exit's save has to be finished when
        // saveThenShutdown returns. It is the third, after the one with the calibration and the
        // one scheduled above.
        QCOMPARE(saved.count(), 3);
        QCOMPARE(shutdowns, 1);
    }

    // When the save fails and cancelDeviceSwitch answers true, the request ends there: the
    // shutdown must not follow.
    void failedSaveCancelsASwitchInItsSavingPhase()
    {
        StateRig rig;
        bool cancelled = false;
        rig.state.cancelDeviceSwitch = [&cancelled] {
            cancelled = true;
            return true;
        };
        // A plain file takes the place where the path needs a folder. Opening file/current.vnaz
        // then fails whatever rights the test runs with, which a write-protected folder would not
        // ensure.
        QFile blocker(rig.dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        rig.state.currentStatePath = [&rig] { return rig.dir.filePath(QStringLiteral("file/current.vnaz")); };
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[Startup\\] Save current state failed:")));
        rig.state.saveThenShutdown(false);
        QVERIFY(cancelled);
        QCOMPARE(rig.shutdowns, 0);
    }

    // The mode is the text put into the settings file. The last column names the expected source:
    // current, user, or empty when nothing is to be loaded. The first row sets User in the
    // settings and still expects current, because the argument wins; the others show that letter
    // case and outer spaces make no difference.
    void startupModeSelection_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("argument forces last") << QStringList{"--restore-last-state"} << "User"
                                              << "current";
        QTest::newRow("user lower case") << QStringList() << "user"
                                         << "user";
        QTest::newRow("previous is default") << QStringList() << "Previous"
                                             << "";
        QTest::newRow("last") << QStringList() << " Last "
                              << "current";
    }

    void startupModeSelection()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, mode);
        QFETCH(QString, loaded);
        StateRig rig;
        rig.session.populate(QString());
        QVERIFY(rig.session.archive->saveCurrentState(rig.current(), QString()));
        const QString user = rig.dir.filePath(QStringLiteral("user.vnaz"));
        // Both files hold the same archive and both can be loaded, so only the returned path tells
        // which one was chosen.
        QVERIFY(QFile::copy(rig.current(), user));
        const QString settings = rig.dir.filePath(QStringLiteral("settings.ini"));
        QFile ini(settings);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The two-argument form of arg fills both places in one pass, so a percent sign with a
        // digit in the path is not taken for a placeholder.
        ini.write(QStringLiteral("[General]\nStartupMode=%1\nStartupUserPath=%2\n").arg(mode, user).toUtf8());
        ini.close();
        const QString source = rig.state.restoreStartupState(arguments, false, settings);
        const QString expected = loaded == QLatin1String("current") ? rig.current()
                                 : loaded == QLatin1String("user")  ? user
                                                                    : QString();
        // Cleaning both sides keeps a different spelling of the same path from failing the test;
        // an empty path stays empty.
        QCOMPARE(QDir::cleanPath(source), QDir::cleanPath(expected));
    }

    void brokenCurrentFallsBackToLast()
    {
        StateRig rig;
        rig.session.populate(QString());
        const QString last = rig.dir.filePath(QStringLiteral("last.vnaz"));
        QVERIFY(rig.session.archive->saveCurrentState(last, QString()));
        QFile broken(rig.current());
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The file exists and starts with the letters of a zip file but is no archive, so the
        // fault shows only when it is loaded. A mere check for existence would not lead to the
        // fallback.
        broken.write("PK broken");
        broken.close();
        QCOMPARE(rig.state.restoreStartupState({QStringLiteral("--restore-last-state")}, false,
                                               rig.dir.filePath(QStringLiteral("s.ini"))),
                 last);
        // The controller must remember the file that was really loaded, not the one it tried
        // first.
        QCOMPARE(rig.state.stateSourcePath(), last);
    }

    void screenshotsInOneMillisecondGetDistinctNames()
    {
        QTemporaryDir dir;
        // One fixed time for all calls forces the name clash. 14:15:02 and 87 ms becomes
        // 141502_087, with the milliseconds padded to three digits.
        const QDateTime when(QDate(2025, 3, 1), QTime(14, 15, 2, 87));
        const QString first = uniqueScreenshotBaseName(dir.path(), 1, QStringLiteral("png"), when);
        QCOMPARE(first, QStringLiteral("screen_20250301_141502_087"));
        // The temporary QFile creates an empty file and closes it at the end of the statement. The
        // name counts as taken only once the file is on disk.
        QFile(dir.filePath(first + ".png")).open(QIODevice::WriteOnly);
        // The suffix is given with its dot this time and must still match the file made above.
        const QString second = uniqueScreenshotBaseName(dir.path(), 1, QStringLiteral(".png"), when);
        QCOMPARE(second, first + QStringLiteral("_01"));
        QFile(dir.filePath(second + ".png")).open(QIODevice::WriteOnly);
        // The plain name and _01 are both taken now, so the count goes on to _02.
        QCOMPARE(uniqueScreenshotBaseName(dir.path(), 1, QStringLiteral("png"), when),
                 first + QStringLiteral("_02"));
        // With 0 as the first argument the name starts with plot, where 1 gave screen.
        QCOMPARE(screenshotBaseName(0, when), QStringLiteral("plot_20250301_141502_087"));
    }
};

// Covers which setup names and paths the coordinator accepts, how links in the setups folder are
// treated, and how a preset starts, ends and is refused. Its rig counts the callbacks, so a test
// can tell a preset that reset the view from one that did not.
class SessionCoordinatorTest : public QObject
{
    Q_OBJECT

    struct Rig
    {
        QTemporaryDir dir;
        SessionFixture session;
        SessionStateController state{session.archive.get(), &session.configurator};
        SessionUiCoordinator coordinator{&session.configurator, session.archive.get(), &state};
        QStringList notes;
        int resets = 0;
        int prepares = 0;
        Rig()
        {
            state.hasDeviceSelection = [] { return true; };
            state.currentStatePath = [this] { return dir.filePath(QStringLiteral("current.vnaz")); };
            // The folder lies two levels below dir, so ../../x.vnaz would land in dir itself,
            // where the tests can see it.
            coordinator.setSetupsFolder(dir.filePath(QStringLiteral("data/setups")));
            coordinator.notify = [this](const QString &text) { notes.append(text); };
            coordinator.resetViewAfterPreset = [this] { ++resets; };
            coordinator.prepareForPreset = [this] { ++prepares; };
        }
    };

private slots:
    // Accepted names are bare file names with the .vnaz suffix in either case. The refused rows
    // try separators of both kinds, a drive prefix, two dots in a row, a wrong suffix, and names
    // with nothing before the suffix or nothing at all.
    void remoteSetupNamesAreConfined_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("bare name") << "bench.vnaz" << true;
        QTest::newRow("capital suffix") << "bench.VNAZ" << true;
        QTest::newRow("parent folders") << "../../x.vnaz" << false;
        QTest::newRow("dots inside") << "a..b.vnaz" << false;
        QTest::newRow("absolute") << "/tmp/x.vnaz" << false;
        QTest::newRow("sub folder") << "sub/x.vnaz" << false;
        QTest::newRow("backslash") << "..\\x.vnaz" << false;
        QTest::newRow("drive") << "C:x.vnaz" << false;
        QTest::newRow("other suffix") << "x.txt" << false;
        QTest::newRow("suffix only") << ".vnaz" << false;
        QTest::newRow("blank") << "   " << false;
    }

    void remoteSetupNamesAreConfined()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        Rig rig;
        const QString folder = rig.coordinator.setupsFolder();
        // Taken before the save, so a refused name that still created the data folder would show
        // up as a difference.
        const QStringList before = QDir(rig.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Announced for refused names only, since an accepted one gives no such warning and the
        // unmet expectation would fail its row.
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setup save refused")));
        QCOMPARE(rig.coordinator.saveSetup(name), accepted);
        if (accepted) {
            QVERIFY(QFileInfo::exists(QDir(folder).filePath(name.trimmed())));
        } else {
            QCOMPARE(QDir(rig.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
            QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("../../x.vnaz"))));
            // This path is outside the temporary folder, so it counts only for the row that names
            // it; another program's file must not fail the other rows.
            QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/x.vnaz")) ||
                    name != QLatin1String("/tmp/x.vnaz"));
        }
    }

    // The name itself is acceptable here; the save must be refused because a link to a file
    // outside the folder already has that name.
    void remoteSaveRefusesALink()
    {
        Rig rig;
        rig.session.populate(QString());
        const QString folder = rig.coordinator.setupsFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString outside = rig.dir.filePath(QStringLiteral("outside.txt"));
        {
            // The inner block closes the file, so its four bytes are on disk before the save is
            // tried.
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
        const QString link = QDir(folder).filePath(QStringLiteral("bench.vnaz"));
        QVERIFY(QFile::link(outside, link));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setup save refused")));
        QVERIFY(!rig.coordinator.saveSetup(QStringLiteral("bench.vnaz")));
        // The refusal must leave both ends alone: the link is still a link, and its target below
        // still reads keep.
        QVERIFY(QFileInfo(link).isSymLink());
        QFile file(outside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }

    // A link planted after the name was checked, while the archive is built, is replaced by the
    // setup and never written through.
    void remoteSaveNeverWritesThroughALateLink()
    {
        Rig rig;
        rig.session.populate(QString());
        // A second archive and coordinator are built around the hooked plots, while the folder and
        // the state controller are those of the rig.
        PlotsWithAHook plots(rig.session.archivePlots.get());
        ProjectArchiveManager archive(&plots, &rig.session.configurator);
        SessionUiCoordinator coordinator(&rig.session.configurator, &archive, &rig.state);
        coordinator.setSetupsFolder(rig.coordinator.setupsFolder());
        QVERIFY(QDir().mkpath(coordinator.setupsFolder()));
        const QString outside = rig.dir.filePath(QStringLiteral("outside.txt"));
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
        const QString name = QDir(coordinator.setupsFolder()).filePath(QStringLiteral("bench.vnaz"));
        bool planted = false;
        // Once the link is made, planted stays true and the short circuit keeps a further
        // gathering from trying again.
        plots.whileGathering = [&] { planted = planted || QFile::link(outside, name); };
        QVERIFY(coordinator.saveSetup(QStringLiteral("bench.vnaz")));
        // Without this check the test could pass with no link ever made, and so prove nothing.
        QVERIFY(planted);
        // The name now belongs to a regular file that opens as an archive, while the outside file
        // keeps its old content.
        QVERIFY(!QFileInfo(name).isSymLink());
        QVERIFY(ProjectArchiveReader(name).isOpen());
        QFile file(outside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
        // Only the setup is left in the folder: the temporary went with the rename.
        QCOMPARE(QDir(coordinator.setupsFolder())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("bench.vnaz")});
    }

    void remoteLoadIsConfinedAndUserPathsAreNot()
    {
        Rig rig;
        rig.session.populate(QString());
        const QString outside = rig.dir.filePath(QStringLiteral("outside.vnaz"));
        // An archive that can be loaded now lies exactly where ../../outside.vnaz leads. The
        // refusal below is therefore due to the name and not to a missing file.
        QVERIFY(rig.coordinator.saveSetupFile(outside));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setup load refused")));
        QVERIFY(!rig.coordinator.loadSetup(QStringLiteral("../../outside.vnaz")));
        // The same file loads when it is given as a full path: loadSetup takes names inside the
        // folder, loadSetupFile takes paths chosen by the user.
        QVERIFY(rig.coordinator.loadSetupFile(outside));
        QCOMPARE(rig.state.stateSourcePath(), outside);
        QVERIFY(!rig.coordinator.loadSetupFile(QStringLiteral("   ")));
    }

    void presetWhileDisconnectedResetsTheView()
    {
        Rig rig;
        rig.coordinator.preset();
        // With no device to wait for, the whole preset runs inside the call: one preparation, one
        // reset, nothing left in progress and no failure note.
        QCOMPARE(rig.prepares, 1);
        QCOMPARE(rig.resets, 1);
        QVERIFY(!rig.coordinator.isPresetInProgress());
        QVERIFY(rig.notes.isEmpty());
    }

    void presetWhileDisconnectedShowsPlotsAToD()
    {
        Rig rig;
        Graph::GraphRightPanel tools;
        // Replaces the rig's counting callback with one that also runs the real reset on the
        // fixture's plots and layout.
        rig.coordinator.resetViewAfterPreset = [&] {
            ++rig.resets;
            resetPlotsAfterPreset(&rig.session.plots, &rig.session.layout, &tools);
        };
        // The start differs from the expected result on purpose: another layout type, with the
        // plot of context 3 in area 0 and selected.
        rig.session.layout.setLayoutType(2);
        rig.session.layout.setWidget(0, rig.session.plots.context(3)->display);
        rig.session.layout.setSelectedAreaIndex(0);
        rig.coordinator.preset();
        QCOMPARE(rig.resets, 1);
        QCOMPARE(int(rig.session.layout.layoutType()), 4);
        // Areas 0 to 3 must show contexts 0 to 3 in order, so the plot of context 3 moves from
        // area 0 to area 3. The casts give QCOMPARE the same pointer type on both sides.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(rig.session.layout.widget(i),
                     static_cast<Graph::AbstractGraph *>(rig.session.plots.context(i)->display));
        // The tool panel ends up on the plot that was selected before the preset, even though that
        // plot has changed its area.
        QCOMPARE(tools.graph(), static_cast<Graph::AbstractGraph *>(rig.session.plots.context(3)->display));
    }

    void presetHandshake()
    {
        Rig rig;
        QVERIFY(rig.coordinator.beginPreset());
        QTest::ignoreMessage(QtWarningMsg,
                             "[Preset] Preset is already in progress; repeated request ignored.");
        QVERIFY(!rig.coordinator.beginPreset());
        QTest::ignoreMessage(QtWarningMsg, "[Preset] Device preset did not complete successfully.");
        // A failed preset also resets the view, and in addition tells the user.
        rig.coordinator.finishPreset(false);
        QCOMPARE(rig.resets, 1);
        QCOMPARE(rig.notes, QStringList{QStringLiteral("The instrument preset failed.")});
        // No preset is in progress any more, so this late result must be ignored and the reset
        // count stays at 1.
        rig.coordinator.finishPreset(true);
        QCOMPARE(rig.resets, 1);
        QVERIFY(rig.coordinator.beginPreset());
        // Cancelling ends the preset without touching the view, unlike finishPreset.
        rig.coordinator.cancelPreset();
        QVERIFY(!rig.coordinator.isPresetInProgress());
        QCOMPARE(rig.resets, 1);
    }

    void blockedStatesRefuse()
    {
        Rig rig;
        int state = 3;
        // The lambda reads the local variable by reference, so the assignment further down changes
        // what the coordinator is told.
        rig.coordinator.switchState = [&state] { return state; };
        QVERIFY(!rig.coordinator.beginPreset());
        QVERIFY(!rig.coordinator.saveSetupFile(rig.dir.filePath(QStringLiteral("a.vnaz"))));
        // The switch no longer blocks, which leaves closing as the only reason to refuse.
        state = 0;
        rig.coordinator.closing = [] { return true; };
        QVERIFY(!rig.coordinator.beginPreset());
        QVERIFY(!rig.coordinator.loadSetupFile(rig.dir.filePath(QStringLiteral("a.vnaz"))));
        QVERIFY(!QFileInfo::exists(rig.dir.filePath(QStringLiteral("a.vnaz"))));
    }
};

// The caller owns the returned object; main puts it into a unique_ptr.
QObject *makeSessionStateTest()
{
    return new SessionStateTest;
}

QObject *makeSessionCoordinatorTest()
{
    return new SessionCoordinatorTest;
}

#include "tst_sessionstate.moc"
