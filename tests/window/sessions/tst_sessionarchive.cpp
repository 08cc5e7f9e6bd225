/*
 * Stores, restores, exports and deliberately damages project archives in temporary folders, and
 * checks that a session survives or that a refused archive leaves it as it was. Data runs from a
 * SessionFixture through its archive manager into a .vnaz file, and back into a fixture or into a
 * ProjectArchiveReader that inspects single entries. Calibration and memory trace take a longer
 * way: a load leaves them as pending files, and they are applied in a later step. runSaveLoop is
 * the body of a child process, which the kill test starts from this same program and kills while
 * it is storing.
 */
#include "display/rectangular/rectangulardisplay.h"
#include "files/projectarchive.h"
#include "mainwindow/sessionstatecontroller.h"
#include "sessionfixture.h"
#include "testpaths.h"
#include "tracetestsupport.h"
#include "ziptestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <complex>
#include <csignal>
#include <graph/layoutmanager.h>
#include <thread>
#include <utils/translator.h>

namespace {

// Gives the same bytes on every call, so a test can compare an extracted calibration file with a
// fresh call.
QByteArray calibrationDocument()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("SOLT_12")},
                                     {QStringLiteral("measurements"), QJsonArray()}})
        .toJson();
}

// A project archive as an earlier version or a user export left it, with a calibration.
void writeSourceArchive(const QString &path)
{
    ProjectArchiveWriter writer;
    writer.addFile(QStringLiteral("cal_a.cal"), calibrationDocument());
    writer.addFile(QStringLiteral("notes.txt"), QByteArrayLiteral("kept"));
    // The calibrationFileName value has to match the name of the entry added above, as it is the
    // link between the meta data and the calibration file.
    const QJsonObject meta{{QStringLiteral("version"), 3},
                           {QStringLiteral("hasCalibration"), true},
                           {QStringLiteral("calibrationFileName"), QStringLiteral("cal_a.cal")},
                           {QStringLiteral("exportedAt"), QStringLiteral("2026-01-01T00:00:00")},
                           {QStringLiteral("isolationSource"), QStringLiteral("user")}};
    writer.addFile(QStringLiteral("calibration_meta.json"), QJsonDocument(meta).toJson());
    // The state is nearly empty but has to be there: an archive without one is not accepted as a
    // project.
    writer.setState(QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")}});
    QVERIFY(writer.commit(path));
}

// Returns the sweep points stored in the archive's hardware state, or 0 when the state cannot be
// read or holds no such key.
quint32 statePoints(const QString &path)
{
    const ProjectArchiveReader reader(path);
    QJsonObject state;
    if (!readProjectStateObject(reader, &state))
        return 0;
    const QJsonObject hardware = state.value(QStringLiteral("hardware")).toObject();
    // Compact output has no blank after the colon, which the search below relies on. Searching the
    // text finds the key at whatever depth it is nested.
    const QByteArray text = QJsonDocument(hardware).toJson(QJsonDocument::Compact);
    const int at = text.indexOf("\"points\":");
    // Skips the 9 characters of the key with its quotes and colon, then cuts at the next comma or
    // closing brace: from "points":31,"x":1 it keeps 31, and from "points":31} as well.
    return at < 0 ? 0 : text.mid(at + 9).split(',').first().split('}').first().toUInt();
}

// Limit tables by file name. The outcome of the save is dropped, so an empty result can also mean
// a failure; a test that compares two results should first check that one is not empty.
QHash<QString, QByteArray> limitFiles(PlotContextManager &plots)
{
    QHash<QString, QByteArray> files;
    QString error;
    plots.saveLimitTables(&files, &error);
    return files;
}

} // namespace

// Saves the session count times over the same path, with 11 points in the first save, 12 in the
// second and so on, and reports each finished save on stdout. Returns 2 at the first save that
// fails, otherwise 0.
int runSaveLoop(const QString &path, int count)
{
    SessionFixture session;
    session.populate(QString());
    for (int i = 0; i < count; ++i) {
        session.setPoints(quint32(11 + i));
        if (!session.archive->saveCurrentState(path, QString()))
            return 2;
        // Unbuffered, so that a line leaves the process at once; a line held in a buffer would be
        // lost when the process is killed.
        QFile out;
        out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
        // Written after the save has succeeded. A reader that sees the number n therefore knows
        // that a save with 10 + n points is complete.
        out.write(QByteArray::number(i + 1) + '\n');
    }
    return 0;
}

class SessionArchiveTest : public QObject
{
    Q_OBJECT

    static void comparePlots(const QJsonArray &saved, const QJsonArray &restored, int from, int to)
    {
        // Equal sizes come first, because at() in the loop must not run past the end of the
        // restored array.
        QCOMPARE(restored.size(), saved.size());
        for (int i = from; i < to; ++i) {
            const QJsonObject a = saved.at(i).toObject();
            const QJsonObject b = restored.at(i).toObject();
            for (const QString &key : a.keys())
                QVERIFY2(a.value(key) == b.value(key),
                         qPrintable(QStringLiteral("plot %1: %2").arg(i).arg(key)));
        }
    }

private slots:
    // A session stored, the program gone and a new one started restores everything in it.
    void restartRestoresTheSavedSession()
    {
        QTemporaryDir dir;
        const QString s2p = dir.filePath(QStringLiteral("mem.s2p"));
        QVERIFY(writeSampleTouchstone(s2p));
        // This archive plays the project the session came from; its calibration and notes are
        // expected to travel into the stored one.
        const QString source = dir.filePath(QStringLiteral("project.vnaz"));
        writeSourceArchive(source);
        const QString current = dir.filePath(QStringLiteral("current.vnaz"));

        QJsonObject savedHardware;
        QJsonArray savedPlots;
        // These copies outlive the first session, which ends with the block below. Nothing but the
        // archive on disk links it to the second one.
        QHash<QString, QByteArray> savedLimits;
        {
            SessionFixture first;
            first.populate(s2p);
            // The second argument names the source archive whose other entries are carried over.
            QVERIFY(first.archive->saveCurrentState(current, source));
            savedHardware = first.configurator.serializeHardwareConfig();
            savedPlots = first.plots.serializePlotStates();
            savedLimits = limitFiles(first.plots);
            // Guards the later comparison, which would otherwise pass with two empty results.
            QVERIFY(!savedLimits.isEmpty());
        }
        QString unzipOutput;
        QVERIFY2(unzipAccepts(current, &unzipOutput), qPrintable(unzipOutput));
        {
            const ProjectArchiveReader reader(current);
            QVERIFY(reader.exists(QStringLiteral("cal_a.cal")));
            QVERIFY(reader.exists(QStringLiteral("notes.txt")));
            QVERIFY(reader.exists(QStringLiteral("memory_trace.s2p")));
            const QJsonObject meta = readCalibrationMetaObject(reader);
            // The store writes meta version 2 although the source says 3, while exportedAt is
            // carried over unchanged.
            QCOMPARE(meta.value("version").toInt(), 2);
            QCOMPARE(meta.value("exportedAt").toString(), QStringLiteral("2026-01-01T00:00:00"));
            // The state is the last entry of the archive, after the files it goes with.
            QCOMPARE(reader.filePaths().last(), QStringLiteral("state.json"));
        }

        SessionFixture second;
        SessionStateController state(second.archive.get(), &second.configurator);
        // The callbacks are set before restoreStartupState, which depends on them. They capture
        // locals by reference, and those are declared earlier, so they outlive the controller.
        state.hasDeviceSelection = [] { return true; };
        state.currentStatePath = [&] { return current; };
        state.lastStatePath = [&] { return dir.filePath(QStringLiteral("last.vnaz")); };
        const QString restoredFrom = state.restoreStartupState({QStringLiteral("--restore-last-state")},
                                                               false, dir.filePath("settings.ini"));
        QCOMPARE(restoredFrom, current);
        // A restore also leaves a store of the session due.
        QVERIFY(state.pendingStateSave());
        QCOMPARE(state.stateSourcePath(), current);

        QCOMPARE(second.configurator.serializeHardwareConfig(), savedHardware);
        // Memory traces return once the instrument applied the sweep: compare plot A after that.
        comparePlots(savedPlots, second.plots.serializePlotStates(), 1, 4);
        QCOMPARE(limitFiles(second.plots), savedLimits);
        QCOMPARE(second.layout.selectedAreaIndex(), 2);

        // Calibration and memory trace wait for the instrument's applied configuration.
        QVERIFY(!second.archive->pendingCalibrationReset());
        // The calibration has been unpacked into a file of its own, byte for byte as it was in the
        // source archive.
        QFile calibration(second.archive->pendingCalibrationPath());
        QVERIFY(calibration.open(QIODevice::ReadOnly));
        QCOMPARE(calibration.readAll(), calibrationDocument());
        QCOMPARE(second.archive->pendingCalibrationName(), QStringLiteral("cal_a.cal"));
        QVERIFY(!second.archive->pendingMemoryTracePath().isEmpty());
        // Stands in for the moment when the instrument has applied the sweep. One memory file
        // yields a memory trace in each plot.
        second.archive->applyPendingMemoryTrace();
        for (int i = 0; i < PlotContextManager::PlotCount; ++i)
            QVERIFY(!second.plots.context(i)->traceManager->memoryTraceIds().isEmpty());
        // The path is emptied once used, so the same file is not applied a second time.
        QVERIFY(second.archive->pendingMemoryTracePath().isEmpty());
        // Plot A was left out of the first comparison and can be compared now that its memory
        // trace is back.
        comparePlots(savedPlots, second.plots.serializePlotStates(), 0, 1);
    }

    // The values of a row follow the order of the columns: area count, full screen, selected area,
    // area names, expected answer.
    void layoutShowsPlots_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("shows");
        const QStringList plots{"PlotA", "PlotB", "PlotC", "PlotD"};
        QTest::newRow("four plots") << 4 << false << 0 << plots << true;
        // One plot in any visible area is enough.
        QTest::newRow("one plot of four") << 4 << false << 0 << QStringList{"", "", "", "PlotD"} << true;
        QTest::newRow("empty areas") << 4 << false << 0 << QStringList{"", "", "", ""} << false;
        QTest::newRow("names of no plot") << 4 << false << 0 << QStringList{"Graph 1", "x", "", ""} << false;
        // With one area shown, PlotB in the second area does not count.
        QTest::newRow("the plot lies beyond the areas shown")
            << 1 << false << 0 << QStringList{"", "PlotB", "", ""} << false;
        // The literal is split before the C because a hex escape takes in every hex digit that
        // follows: written together, \xa2C would be read as one number.
        QTest::newRow("saved in Chinese") << 2 << false << 0
                                          << QStringList{QString::fromUtf8("\xe5\x9b\xbe\xe5\xbd\xa2"
                                                                           "C"),
                                                         "", "", ""}
                                          << true;
        // In full screen the selected area alone counts. Area 1 is empty here, so PlotA in area 0
        // does not help.
        QTest::newRow("full screen on an empty area")
            << 4 << true << 1 << QStringList{"PlotA", "", "", ""} << false;
        QTest::newRow("full screen on a plot") << 4 << true << 1 << QStringList{"", "PlotB", "", ""} << true;
    }

    // A layout that would leave the window without a plot is refused; the names a plot goes by in
    // any language find it.
    void layoutShowsPlots()
    {
        QFETCH(int, type);
        QFETCH(bool, fullScreen);
        QFETCH(int, selected);
        QFETCH(QStringList, names);
        QFETCH(bool, shows);
        // The language file has to be loaded first, since the Chinese plot names are looked up in
        // it.
        QVERIFY(Utils::Translator::instance()->setLanguageFilePath(
            TestPaths::installTree() + QStringLiteral("/configuration/Language.xlsx")));
        SessionFixture session;
        ProjectLayoutState layout;
        layout.layoutType = type;
        layout.fullScreen = fullScreen;
        layout.selectedAreaIndex = selected;
        layout.areaNames = names;
        QCOMPARE(session.archivePlots->layoutShowsPlots(layout), shows);
        // Checked in every row, whatever its layout: the Chinese name leads to the third plot,
        // index 2.
        QCOMPARE(session.archivePlots->findGraphByDisplayName(QString::fromUtf8("\xe5\x9b\xbe\xe5\xbd\xa2"
                                                                                "C")),
                 session.plots.context(2)->display);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.vnaz"));
        // Area 3 is a marker that no row selects, so after the load it shows whether the layout
        // was applied or left alone.
        session.layout.setSelectedAreaIndex(3);
        // Hardware and plots come from the session itself, so the layout is the one part that can
        // get the archive refused.
        QJsonObject state = buildProjectStateObject(session.configurator.serializeHardwareConfig(), layout,
                                                    session.plots.serializePlotStates());
        ProjectArchiveWriter writer;
        writer.setState(state);
        QString error;
        QVERIFY2(writer.commit(path, &error), qPrintable(error));
        QCOMPARE(session.archive->loadArchive(path), shows);
        // Refused: the window is left as it was.
        QCOMPARE(session.layout.selectedAreaIndex(), shows ? selected : 3);
        // Whether the layout was taken or refused, the window must show at least one plot.
        QCOMPARE(session.layout.visibleGraphs().isEmpty(), false);
    }

    // A load that fails leaves nothing armed: no calibration load or reset fires later.
    void failedLoadArmsNothing()
    {
        // The archive names a calibration and a calibration kit, both of which a successful load
        // could take over. The state fails to apply, and then neither may be left pending.
        QTemporaryDir dir;
        SessionFixture session;
        const QString broken = dir.filePath(QStringLiteral("broken.vnaz"));
        ProjectArchiveWriter writer;
        writer.addFile(QStringLiteral("x.cal"), calibrationDocument());
        writer.addFile(
            QStringLiteral("calibration_meta.json"),
            QJsonDocument(QJsonObject{{"hasCalibration", true}, {"manualCalKitFileName", "/k/a.calkit"}})
                .toJson());
        // A hardware object the worker refuses makes the state fail to apply.
        writer.setState(QJsonObject{{"hardware", QJsonObject{{"mode", "Bogus"}}}});
        QVERIFY(writer.commit(broken));
        // A marker: after the refused load this kit must still be the active one, not the one from
        // the archive.
        session.configurator.setActiveCalKitFile(QStringLiteral("/k/keep.calkit"));
        // Has to come before the load. It also makes the warning mandatory, because QtTest fails a
        // test when an announced message does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown mode")));
        QVERIFY(!session.archive->loadArchive(broken));
        QVERIFY(session.archive->pendingCalibrationPath().isEmpty());
        QVERIFY(!session.archive->pendingCalibrationReset());
        QVERIFY(!session.archive->clearTracesOnNextApply());
        QCOMPARE(session.configurator.activeCalKitFile(), QStringLiteral("/k/keep.calkit"));
    }

    // Without "state.json" an archive is not a project: nothing of it is applied or armed, and
    // the plots keep what they show.
    void archiveWithoutStateChangesNothing()
    {
        // The archive holds a valid memory trace, a calibration and its meta data, so the missing
        // state is the one reason to refuse it.
        QTemporaryDir dir;
        SessionFixture session;
        const QString s2p = dir.filePath(QStringLiteral("sample.s2p"));
        QVERIFY(writeSampleTouchstone(s2p));
        session.populate(s2p);
        // Puts 101 points into the S11 trace, so that there is something on the plot to lose.
        TraceTest::feed(*session.plots.context(0)->traceManager, TraceTest::SParam::S11,
                        TraceTest::grid(1e9, 1e7, 101),
                        [](int, double) { return std::complex<double>(0.1, 0.0); });
        const TraceSamples *before = session.plots.context(0)->traceManager->traceData(1);
        QVERIFY(before && !before->x.isEmpty());
        // The count is copied before the load, because the pointer may no longer be valid if the
        // trace data is replaced.
        const int points = before->x.size();
        QFile sample(s2p);
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QString stateless = dir.filePath(QStringLiteral("stateless.vnaz"));
        // setState is left out on purpose.
        ProjectArchiveWriter writer;
        writer.addFile(QStringLiteral("memory_trace.s2p"), sample.readAll());
        writer.addFile(QStringLiteral("x.cal"), calibrationDocument());
        writer.addFile(
            QStringLiteral("calibration_meta.json"),
            QJsonDocument(QJsonObject{{"hasCalibration", true}, {"manualCalKitFileName", "/k/a.calkit"}})
                .toJson());
        QVERIFY(writer.commit(stateless));
        session.configurator.setActiveCalKitFile(QStringLiteral("/k/keep.calkit"));
        QVERIFY(!session.archive->loadArchive(stateless));
        QVERIFY(session.archive->pendingCalibrationPath().isEmpty());
        QVERIFY(!session.archive->pendingCalibrationReset());
        QVERIFY(session.archive->pendingMemoryTracePath().isEmpty());
        QVERIFY(!session.archive->clearTracesOnNextApply());
        QCOMPARE(session.configurator.activeCalKitFile(), QStringLiteral("/k/keep.calkit"));
        const TraceSamples *after = session.plots.context(0)->traceManager->traceData(1);
        QVERIFY(after);
        QCOMPARE(after->x.size(), points);
    }

    // Each load gets a calibration file of its own, so a store after the restore cannot lose it.
    void temporaryCalibrationFilesAreUnique()
    {
        // A set drops duplicates, so 50 calls leave 50 names just when all of them differ.
        QSet<QString> names;
        for (int i = 0; i < 50; ++i)
            names.insert(ProjectArchiveManager::temporaryCalibrationPath());
        QCOMPARE(names.size(), 50);
    }

    // A current state that cannot be read is not simply overwritten: its bytes move to a name
    // ending in .unreadable, and a fresh archive takes its place.
    void unreadableCurrentStateIsKeptAside()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("current.vnaz"));
        QFile garbage(current);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a zip at all");
        garbage.close();

        SessionFixture session;
        SessionStateController state(session.archive.get(), &session.configurator);
        state.hasDeviceSelection = [] { return true; };
        state.currentStatePath = [&] { return current; };
        state.lastStatePath = [&] { return dir.filePath(QStringLiteral("last.vnaz")); };
        // The spy is connected before the restore, so the signal of the store that follows cannot
        // be missed.
        QSignalSpy saved(&state, &SessionStateController::stateSaved);
        QCOMPARE(state.restoreStartupState({QStringLiteral("--restore-last-state")}, false,
                                           dir.filePath(QStringLiteral("settings.ini"))),
                 QString());
        // The store runs after the restore has returned, so the test waits up to 5 s for it; the
        // second signal argument tells whether it succeeded.
        QVERIFY(saved.wait(5000));
        QVERIFY(saved.first().at(1).toBool());
        QFile aside(current + QStringLiteral(".unreadable"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), QByteArray("not a zip at all"));
        // The name now holds a new archive that loads.
        QVERIFY(session.archive->loadArchive(current));
    }

    // The store runs in a child killed at random moments: the archive under the name always
    // loads and holds either the previous or the new content.
    void killedSavesNeverLeaveABrokenArchive()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("current.vnaz"));
        const int total = 200;
        // The fixed seed repeats the same kill counts in each run; the exact instant of a kill
        // still varies with timing.
        QRandomGenerator random(20261219);
        int killed = 0;
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            // Keeps warnings on stderr out of the numbers read from stdout.
            child.setProcessChannelMode(QProcess::SeparateChannels);
            // Starts this same program again; the path and the count are the two arguments of
            // runSaveLoop.
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--save-loop"), current, QString::number(total)});
            QVERIFY(child.waitForStarted(30000));
            const bool last = round == 5;
            // bounded(199) gives 0 to 198, so a killed round stops after 1 to 199 reports: at
            // least one save is done and at least one is still to come. The sixth round runs
            // through all 200.
            const int killAfter = last ? total : 1 + int(random.bounded(total - 1));
            int reported = 0;
            QByteArray buffer;
            while (reported < killAfter) {
                // No output within a minute, or a child that has ended, leaves the loop; the
                // checks below then judge what was reached.
                if (!child.waitForReadyRead(60000))
                    break;
                buffer += child.readAllStandardOutput();
                const QList<QByteArray> lines = buffer.split('\n');
                // The last piece has no line end yet and may be half a number. The chunk "8\n9\n1"
                // counts 8 and 9 and keeps "1" in the buffer, and a following "0\n" completes it
                // to 10.
                for (int i = 0; i + 1 < lines.size(); ++i)
                    reported = qMax(reported, lines.at(i).trimmed().toInt());
                buffer = lines.last();
            }
            // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up a store
            // in progress.
            if (!last) {
                ::kill(pid_t(child.processId()), SIGKILL);
                ++killed;
            }
            // The archive is examined once the child is gone, so that nothing is writing to it any
            // more.
            QVERIFY(child.waitForFinished(60000));
            if (last) {
                QCOMPARE(child.exitStatus(), QProcess::NormalExit);
                QCOMPARE(child.exitCode(), 0);
            }
            QVERIFY2(reported > 0, "the child saved nothing");
            // Points run 11, 12, ...: a complete save of at least the last reported one.
            const quint32 points = statePoints(current);
            QVERIFY2(
                points >= quint32(10 + reported) && points <= quint32(11 + total),
                qPrintable(QStringLiteral("points %1 after %2 reported saves").arg(points).arg(reported)));
            QString output;
            QVERIFY2(unzipAccepts(current, &output), qPrintable(output));
            // A new session in each round, so the load does not lean on anything read earlier.
            SessionFixture reader;
            QVERIFY(reader.archive->loadArchive(current));
        }
        QCOMPARE(killed, 5);
    }

    // An entry whose header understates its size is refused without inflating it whole.
    void understatedEntrySizesAreRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bomb.vnaz"));
        ProjectArchiveWriter writer;
        // 3 MiB of zeros shrink to very little in the archive, so the packed size gives no hint of
        // the real one.
        writer.addFile(QStringLiteral("big.bin"), QByteArray(3 * 1024 * 1024, '\0'));
        writer.setState(QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")}});
        QVERIFY(writer.commit(path));
        // Done after the commit, because the writer records the true size; the header then claims
        // 100 bytes.
        QVERIFY(ZipTest::understateEntrySize(path, "big.bin", 100));
        const ProjectArchiveReader reader(path);
        QVERIFY(reader.isOpen());
        // With a limit of 1 MiB the 3 MiB entry yields nothing at all, not its first part.
        QVERIFY(reader.fileData(QStringLiteral("big.bin"), 1024 * 1024).isEmpty());
        QString error;
        // Extraction may either refuse the entry or succeed, but a file it leaves must stay within
        // the general entry limit.
        QVERIFY(!reader.extractEntry(QStringLiteral("big.bin"), dir.filePath(QStringLiteral("out")), nullptr,
                                     &error) ||
                QFileInfo(dir.filePath(QStringLiteral("out/big.bin"))).size() <= kMaxArchiveEntryBytes);
    }

    // A project entry read whole on load is bounded by what it inflates to, not by what its
    // header declares: an oversized state refuses the load, an oversized calibration meta or
    // memory trace is ignored.
    void loadBoundsUnderstatedEntries_data()
    {
        // Names the entry to be oversized and tells whether the archive still loads; a project
        // cannot do without its state, but it can without the other two.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("loads");
        QTest::newRow("state") << QStringLiteral("state.json") << false;
        QTest::newRow("calibration meta") << QStringLiteral("calibration_meta.json") << true;
        QTest::newRow("memory trace") << QStringLiteral("memory_trace.s2p") << true;
    }
    void loadBoundsUnderstatedEntries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, loads);
        QTemporaryDir dir;
        SessionFixture session;
        const QString saved = dir.filePath(QStringLiteral("saved.vnaz"));
        // A state saved by the session itself is known to load, so the padding is what makes it
        // fail.
        QVERIFY(session.archive->saveCurrentState(saved, QString()));
        QByteArray state = ProjectArchiveReader(saved).fileData(QString::fromLatin1(kProjectStateEntry));
        // The insert below counts on this ending: two bytes from the end lies just before the
        // closing brace.
        QVERIFY(state.endsWith("}\n"));
        // Blanks between JSON tokens are legal, so the padded documents still parse. The padding
        // alone has the size of the limit, and the text around it takes the entry over it.
        const QByteArray padding(int(kMaxProjectEntryBytes), ' ');
        QList<QPair<QString, QByteArray>> entries;
        if (entry == QLatin1String(kProjectStateEntry))
            state.insert(state.size() - 2, padding);
        if (entry == QLatin1String(kCalibrationMetaEntry))
            entries.append({entry, "{\"hasCalibration\":false," + padding +
                                       "\"manualCalKitFileName\":\"/k/a.calkit\"}"});
        if (entry.startsWith(QLatin1String("memory_trace")))
            entries.append({entry, "# Hz S RI R 50\n" + padding + "\n1e9 1 0 0 0 0 0 1 0\n"});
        // Each variant needs a state; it is the padded one in the first row and the normal one in
        // the others.
        entries.append({QString::fromLatin1(kProjectStateEntry), state});
        const QString path = dir.filePath(QStringLiteral("understated.vnaz"));
        QVERIFY(ZipTest::writeZip(path, entries));
        // KArchive drops the tail of some very compressible entries; the entry must be whole first.
        const qint64 inflated =
            entry == QLatin1String(kProjectStateEntry) ? state.size() : entries.first().second.size();
        // Makes sure the padding really is in the archive, as a truncated entry could stay below
        // the limit and prove nothing.
        QCOMPARE(qint64(ProjectArchiveReader(path).fileData(entry).size()), inflated);
        QVERIFY(ZipTest::understateEntrySize(path, entry.toLatin1(), 17));

        QCOMPARE(session.archive->loadArchive(path), loads);
        if (!loads)
            QVERIFY(session.archive->lastError().contains(QLatin1String("no readable project state")));
        // Holds in all rows: an oversized memory trace is not left pending, and the kit named in
        // an oversized meta entry does not become active.
        QVERIFY(session.archive->pendingMemoryTracePath().isEmpty());
        QVERIFY(session.configurator.activeCalKitFile() != QLatin1String("/k/a.calkit"));
    }

    // The last-state job rewrites the calibration on the worker while the GUI stores the
    // session into the same archive: whichever runs first, neither loses what the other wrote.
    void concurrentStoreAndCalibrationRewriteLoseNothing()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("current.vnaz"));
        SessionFixture session;
        session.populate(QString());
        const QByteArray calibration = calibrationDocument();
        // Which of the two writers comes first is left to the scheduler, so the race is repeated
        // 40 times.
        for (int round = 0; round < 40; ++round) {
            // Each round has its own point count, so a state left from the round before would be
            // noticed.
            session.setPoints(quint32(21 + round));
            QVERIFY(session.archive->saveCurrentState(current, QString()));
            // Every round has to start without a calibration; otherwise one from the previous
            // round could hide a loss.
            QVERIFY(
                !readCalibrationMetaObject(ProjectArchiveReader(current)).value("hasCalibration").toBool());
            // Written by the worker and read here, hence atomic. The lambda holds references to
            // locals, which stay alive until the join.
            std::atomic<bool> rewritten{false};
            std::thread worker([&] {
                rewritten = rewriteArchiveCalibration(current, calibration, QStringLiteral("/k/a.calkit"),
                                                      QStringLiteral("cal_b.cal"), true);
            });
            const bool stored = session.archive->saveCurrentState(current, QString());
            // The join comes before the checks: a failing QVERIFY returns from the test, and
            // destroying a std::thread that was not joined ends the whole program.
            worker.join();
            QVERIFY(stored);
            QVERIFY(rewritten);
            const ProjectArchiveReader reader(current);
            QVERIFY2(reader.fileData(QStringLiteral("cal_b.cal")) == calibration,
                     qPrintable(QStringLiteral("calibration lost in round %1").arg(round)));
            // The rewrite must not bring back an older state, nor may the store drop the
            // calibration checked above.
            QCOMPARE(statePoints(current), quint32(21 + round));
            // Drop the calibration again for the next round.
            QVERIFY(rewriteArchiveCalibration(current, QByteArray(), QString(), QString(), false));
        }
        QString output;
        QVERIFY2(unzipAccepts(current, &output), qPrintable(output));
    }

    // The start-up restore keeps the archived calibration in a file of its own: the 400 ms store
    // and an export that capture a calibration meanwhile leave it, and the store carries it on.
    void storeAfterRestoreKeepsTheArchivedCalibration()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("current.vnaz"));
        // The current state itself carries the calibration here, so the restore reads from the
        // same file that the store later replaces.
        writeSourceArchive(current);
        SessionFixture session;
        SessionStateController state(session.archive.get(), &session.configurator);
        state.hasDeviceSelection = [] { return true; };
        state.currentStatePath = [&] { return current; };
        state.lastStatePath = [&] { return dir.filePath(QStringLiteral("last.vnaz")); };
        QSignalSpy saved(&state, &SessionStateController::stateSaved);
        QCOMPARE(state.restoreStartupState({QStringLiteral("--restore-last-state")}, false,
                                           dir.filePath(QStringLiteral("settings.ini"))),
                 current);
        // Remembered before the export, so the check further down looks at the very file the
        // restore made.
        const QString pending = session.archive->pendingCalibrationPath();
        QVERIFY(!pending.isEmpty());
        // No instrument answers in this test, so the wait for a capture is cut to 200 ms.
        session.archive->setJobTimeoutMs(200);
        session.archive->exportArchive(dir.filePath(QStringLiteral("export.vnaz")), true);
        QVERIFY(saved.wait(5000));
        QVERIFY(saved.first().at(1).toBool());
        // The pending file still has its original content after the export and the store, and the
        // stored archive has the calibration too.
        QFile file(pending);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), calibrationDocument());
        const ProjectArchiveReader reader(current);
        QCOMPARE(reader.fileData(QStringLiteral("cal_a.cal")), calibrationDocument());
        QCOMPARE(readCalibrationMetaObject(reader).value("hasCalibration").toBool(), true);
    }

    // Writes of one archive path never interleave, wherever they run.
    void writesOfOnePathAreSerialised()
    {
        QTemporaryDir dir;
        // All three locks are held while they are compared, so an address cannot be freed and used
        // again in between. The folder "sub" does not exist, so both spellings of x.vnaz must lead
        // to one lock without it.
        const auto a = ProjectArchiveManager::archiveWriteLock(dir.filePath("x.vnaz"));
        const auto b = ProjectArchiveManager::archiveWriteLock(dir.filePath("sub/../x.vnaz"));
        const auto c = ProjectArchiveManager::archiveWriteLock(dir.filePath("y.vnaz"));
        QCOMPARE(a.get(), b.get());
        QVERIFY(a.get() != c.get());
    }

    void exportWithoutDeviceHasNoCalibration()
    {
        QTemporaryDir dir;
        SessionFixture session;
        session.populate(QString());
        const QString path = dir.filePath(QStringLiteral("setup.vnaz"));
        QVERIFY(session.archive->exportArchive(path, false));
        QString output;
        QVERIFY2(unzipAccepts(path, &output), qPrintable(output));
        const ProjectArchiveReader reader(path);
        const QJsonObject meta = readCalibrationMetaObject(reader);
        // The fallback is the opposite of the expected value, so a missing key fails the check
        // instead of passing for false; the "x" below serves the same end.
        QCOMPARE(meta.value("hasCalibration").toBool(true), false);
        QCOMPARE(meta.value("applicable").toBool(true), false);
        QCOMPARE(meta.value("calibrationFileName").toString(QStringLiteral("x")), QString());
        QVERIFY(!meta.contains("isolationSource"));
        // An export writes meta version 3, where the store in restartRestoresTheSavedSession
        // writes 2.
        QCOMPARE(meta.value("version").toInt(), 3);
    }

    // Asked to include the calibration without an instrument, the export says so.
    void failedCaptureIsReported()
    {
        QTemporaryDir dir;
        SessionFixture session;
        // Connected before the export so that a failure reported during the call is counted.
        QSignalSpy failed(session.archive.get(), &ProjectArchiveManager::calibrationCaptureFailed);
        const QString path = dir.filePath(QStringLiteral("setup.vnaz"));
        // The worker is not running: the capture job is refused or never answered.
        session.archive->setJobTimeoutMs(300);
        // Two outcomes are accepted: the export goes through without the calibration, or it fails
        // and leaves an error text.
        QVERIFY(session.archive->exportArchive(path, true) || !session.archive->lastError().isEmpty());
        // If a file was written, the lost calibration must be reported exactly once, and the meta
        // data must not claim to have one.
        if (QFileInfo::exists(path)) {
            QCOMPARE(failed.count(), 1);
            QVERIFY(!session.archive->lastCalibrationCaptureError().isEmpty());
            const ProjectArchiveReader reader(path);
            QCOMPARE(readCalibrationMetaObject(reader).value("hasCalibration").toBool(true), false);
        }
    }
};

// Hands the test to code outside this .cpp, where the class itself is not visible; the caller owns
// the object.
QObject *makeSessionArchiveTest()
{
    return new SessionArchiveTest;
}

#include "tst_sessionarchive.moc"
