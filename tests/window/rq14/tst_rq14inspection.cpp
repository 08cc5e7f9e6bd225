/*
 * Tests the RQ-14 inspection at two levels: small helpers fed with hand-built states, frames and
 * results, and whole controller runs against a simulated analyser server. For a run, Bench starts
 * the server, connects the worker, activates the factory calibration and then plays the operator,
 * answering each stage request through the controller's signals. The test itself only waits on the
 * finished signal, then reads the result, the files on disk and the instrument's state. Two things
 * outlive a single test: the log folder and the installed PDF renderer, so a test that swaps the
 * renderer has to put it back before it can return.
 */
#include "calibration/defaultcalibration.h"
#include "device/vnaasyncconfigurator.h"
#include "factorycal/connectionrecovery.h"
#include "halyard/halyard.h"
#include "inspectionfixtures.h"
#include "rq14/inspectionplan.h"
#include "rq14/rq14inspectioncaptures.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14inspectionreportwriter.h"
#include "rq14/rq14pdfrenderer.h"
#include "simulatedbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextTable>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <functional>

using Cfg = VnaAsyncConfigurator;
using Rq14Inspection::InspectionStageId;

namespace {

// Upper bounds, not delays: the waits poll and return as soon as their condition holds, so a large
// value costs time only when a test is failing. WaitMs covers one change of state, RunMs a whole
// inspection.
constexpr int WaitMs = 60000;
constexpr int RunMs = 240000;

// Exists only between initTestCase and cleanupTestCase. Bench::start dereferences it without a
// check, so no bench may be started outside that span.
QTemporaryDir *logDir = nullptr;

// True only if the file opened and the write took every byte; a short write counts as a failure.
bool CalTestWrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file, malformed JSON and a top-level array all come back as an empty object. Tests
// that expect a false flag therefore read it with toBool(true): an absent key then yields true and
// fails the comparison instead of passing by accident.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Subfolders and hidden files are not listed, so counts taken from it cover the plain visible
// files only.
QStringList filesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files, QDir::Name);
}

// One SCPI exchange on the worker, outside any run; the trimmed reply, or "<failed>".
QString scpi(Cfg *cfg, const QByteArray &command, bool query)
{
    // The command is captured by value because the task runs on the worker while this thread waits
    // in get(). A refused task, a non-zero return and a query without a reply all give the same
    // "<failed>"; a successful command that is no query gives an empty string.
    auto queued = cfg->enqueueTask([command, query](vna_device *device) {
        const char *reply = nullptr;
        if (vna_send_scpi_command(device, command.constData(), query ? &reply : nullptr) != 0 ||
            (query && !reply))
            return QStringLiteral("<failed>");
        // The reply is copied into a QString before the task ends, so no pointer obtained from the
        // device call leaves the worker.
        return query ? QString::fromUtf8(reply).trimmed() : QString();
    });
    return queued.second ? queued.first.get() : QStringLiteral("<failed>");
}

// Differs from the inspection's own sweeps in range, point count and bandwidth (201 points at 1000
// Hz against 100 or 801 points at 100 Hz). A run that left one of its own sweeps behind would
// therefore fail the frequencySweepApplied checks made after it.
Cfg::FreqSweepProfile userSweep()
{
    Cfg::FreqSweepProfile p;
    p.startFreq = 20e6;
    p.stopFreq = 3e9;
    p.points = 201;
    p.ifbw = 1000.0;
    return p;
}

// The simulated analyser with its factory calibration recovered and active, the way the
// connection handler leaves it, and an operator who connects what each step asks for.
struct Bench : SimulatedBench
{
    // Holds a plain pointer to the worker's configurator, so it is created after the worker
    // connects and must be destroyed before the worker stops.
    std::unique_ptr<Rq14InspectionController> controller;
    // Serves both as the folder handed to the controller for reports and as the parent of the
    // recovery's session folder. It is deleted with the bench, so tests must read report files
    // while the bench is still alive.
    QTemporaryDir reports;
    // The process id keeps test processes running side by side from sharing a default calibration
    // file, whose path is derived from the serial. Benches within one process do share it, which
    // is why the destructor removes that file.
    QString serial = QStringLiteral("RQ14S%1").arg(QCoreApplication::applicationPid());
    // When false, a step request is still counted but never confirmed, so the run stays waiting at
    // that step until it is cancelled.
    bool answerSteps = true;
    bool ignoreLimits = true;
    // Counts requests, not answers: it goes up before the hook or the automatic reply. A stage
    // requested again would raise it above the plan's size.
    int steps = 0;
    QStringList limitMessages;
    QStringList checkpointStages;         // checkpoint's completed stages seen at each step request
    QByteArrayList knobsBeforeConnect;    // server knobs the session must already see when it opens
    std::function<void(int step)> onStep; // called at each step request instead of answering it

    // Returns false at the first step that fails, leaving the destructor to clean up what was
    // already started. With factory set to false both the generation and the recovery of the
    // calibration are skipped, which suits tests whose run is refused before any measurement.
    bool start(const QString &model = QStringLiteral("RQ-14"), bool factory = true)
    {
        TessoradFixture::Options options;
        options.serial = serial;
        // Makes the server log its sweeps; dualKitRunPasses counts those lines to prove which
        // sweeps were really run.
        options.sweepLog = true;
        options.devicesJson =
            QStringLiteral("[{\"serial\":\"%1\",\"driver\":\"Corvane Z38\",\"model\":\"%2\"}]")
                .arg(serial, model)
                .toUtf8();
        if (!startServer(options))
            return false;
        // Sweeps fifty times faster; a receiver noise floor 20 dB below the default one, as an
        // RQ-14 that meets its dynamic-range limits has.
        if (server->control("SET sweep.timescale 0.02") != "OK" ||
            server->control("SET noise.scale 0.1") != "OK")
            return false;
        for (const QByteArray &knob : knobsBeforeConnect)
            if (server->control(knob) != "OK")
                return false;
        // The package has to be generated before installFactoryCalibration looks for it in the
        // server's exchange folder.
        if (factory && server->control("FACTORYCAL GENERATE", 60000) != "OK")
            return false;
        if (!connectWorker(true, logDir->path(), WaitMs))
            return false;
        if (factory && !installFactoryCalibration())
            return false;
        // Waiting for the sweep to show up in the applied configuration fixes the starting point
        // that later checks compare against. Without the wait a run could begin while the user's
        // sweep was still on its way to the instrument.
        cfg->setFrequencySweep(userSweep(), 0, Cfg::FrequencyEdit::Stop);
        if (!QTest::qWaitFor([this] { return frequencySweepApplied(cfg->appliedConfig(), userSweep()); },
                             WaitMs))
            return false;
        // The tests expect exactly this pair, polling on at 120, to be back once a run has ended
        // or been cancelled.
        cfg->startPolling(120, cfg->currentConnectionGeneration());
        controller = std::make_unique<Rq14InspectionController>(cfg.get());
        Rq14InspectionController::Timings timings;
        timings.pollMs = 10;
        controller->setTimings(timings);
        // The controller is also the context object: the slot runs in the controller's thread even
        // if the signal comes from another one, so the bench's counters and lists need no lock.
        // The connection ends with the controller, so the captured bench pointer is not used after
        // that.
        QObject::connect(controller.get(), &Rq14InspectionController::stageRequested, controller.get(),
                         [this](int step, int, InspectionStageId stage, const QString &, const QString &) {
                             onStage(step, stage);
                         });
        // The message is recorded before the limit is ignored. A run that carries on past a limit
        // still leaves its trace in limitMessages, which the passing tests require to be empty.
        QObject::connect(controller.get(), &Rq14InspectionController::stageLimitExceeded, controller.get(),
                         [this](int, int, const QString &, const QString &message) {
                             limitMessages.append(message);
                             if (ignoreLimits)
                                 controller->ignoreStageLimit();
                         });
        return true;
    }

    // The connection handler's recovery: the stored package becomes the local factory file and
    // the active default calibration.
    bool installFactoryCalibration()
    {
        // The task works on these local copies and does not capture the bench, so nothing on the
        // worker reads the bench's members while the test thread owns them.
        Cfg *c = cfg.get();
        const QString id = serial;
        const QString exchange = server->factoryCalibrationDir();
        const QString session = reports.filePath(QStringLiteral("session"));
        auto queued = c->enqueueTask([c, id, exchange, session](vna_device *device) {
            FactoryCalibrationRecoveryRequest request;
            request.device = device;
            request.model = QStringLiteral("RQ-14");
            request.serial = id;
            // The same path is removed in the destructor, so the installed calibration does not
            // reach the next bench.
            request.defaultCalibrationPath = defaultCalibrationFilePath(id);
            request.sessionDirectory = session;
            request.exchangeDirectory = exchange;
            request.mayInstall = true;
            request.sameDevice = [] { return true; };
            const FactoryCalibrationRecoveryResult result =
                FactoryCalibrationStorage::connectionRecovery()(request);
            if (!result.install)
                return false;
            c->resetCalibrationState();
            return c->activateDefaultCalibration(device) == 0;
        });
        // Covers both ways to fail: the task was not accepted, or it ran and the recovery or the
        // activation did not succeed.
        if (!queued.second || !queued.first.get())
            return false;
        // A successful activation is not taken as the end. The wait goes on until the published
        // calibration state reports a factory two-port calibration, since that state is what the
        // later checks read.
        return QTest::qWaitFor([c] { return isFactoryTwoPortCalibration(c->calibrationState()); }, WaitMs);
    }

    // Finds the fixture by stage id alone, trying the single-kit plan first and then the dual-kit
    // one; the first entry with that id wins. A port other than 1 is taken as port 2, and an id
    // found in neither plan gives an empty word.
    QString planEntryWord(InspectionStageId stage, int port) const
    {
        for (const InspectionMode mode :
             {InspectionMode::SingleMechanicalKit, InspectionMode::DualMechanicalKit})
            for (const InspectionStagePlanEntry &entry : inspectionStagePlan(mode))
                if (entry.stageId == stage)
                    return QString::fromLatin1(
                        fixtureWord(port == 1 ? entry.port1Fixture : entry.port2Fixture));
        return QString();
    }

    // The order matters: the request is counted, the checkpoint is read while the run is still
    // waiting, and only then is the step answered. Reading after the answer could see a checkpoint
    // written for the next stage.
    void onStage(int step, InspectionStageId stage)
    {
        ++steps;
        const InspectionResult now = controller->result();
        // The name is rebuilt from the result itself, as serial, run timestamp and suffix. An
        // absent checkpoint reads as an empty object and is recorded as "0", the same as one
        // without completed stages.
        const QString checkpoint =
            QDir(now.runDirectory)
                .filePath(QStringLiteral("%1_%2_checkpoint.json")
                              .arg(now.deviceUid, Rq14InspectionReportWriter::runTimestamp(now)));
        checkpointStages.append(
            QString::number(readJson(checkpoint).value(QStringLiteral("completedStages")).toArray().size()));
        // The hook replaces the automatic answer entirely, so it has to confirm or cancel by
        // itself or the run keeps waiting.
        if (onStep) {
            onStep(step);
            return;
        }
        if (!answerSteps)
            return;
        // Both ports get their fixtures before the confirmation, because the confirmation lets the
        // run go on to measure. Confirming first could capture the fixtures of the previous step.
        server->control("SET dut.port1 " + planEntryWord(stage, 1).toLatin1());
        server->control("SET dut.port2 " + planEntryWord(stage, 2).toLatin1());
        controller->confirmConnectionStep();
    }

    // Also runs when a failed check leaves a test early, perhaps in the middle of a run. The run
    // is cancelled and waited for, the controller goes next, then the worker it uses, and the
    // calibration file last. The controller is null if start() failed before creating it.
    ~Bench()
    {
        if (controller)
            controller->cancelAndWait();
        controller.reset();
        stopWorker();
        QFile::remove(defaultCalibrationFilePath(serial));
    }
};

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the slot it is
// named after. A failed QVERIFY or QCOMPARE returns from the current function at once, so anything
// global has to be restored before the check and not after it.
class TestRq14Inspection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to come before any signal with the configurator's own types is queued between
        // threads, since Qt can only queue argument types it knows.
        Cfg::registerMetaTypes();
        logDir = new QTemporaryDir;
        // An arbitrary version that must reappear as softwareVersion in the report of
        // dualKitRunPasses.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        installRq14PdfRenderer();
    }
    void cleanupTestCase()
    {
        // Deleting the object also removes the folder and the logs in it.
        delete logDir;
        logDir = nullptr;
    }

    // Each row breaks one condition of an otherwise valid state. The number picks the case in
    // startCheck, 0 leaves the state as it is, and an empty error text means the start must be
    // allowed.
    void startCheck_data()
    {
        QTest::addColumn<int>("broken");
        QTest::addColumn<QString>("error");
        QTest::newRow("pass") << 0 << QString();
        QTest::newRow("not connected") << 1 << "VNA is not connected";
        QTest::newRow("model") << 2 << "Inspection is supported only for RQ-14";
        QTest::newRow("serial") << 3 << "The RQ-14 device serial number is unavailable";
        QTest::newRow("generation 0") << 4 << "FactoryCal does not belong to the current device connection";
        QTest::newRow("other generation")
            << 5 << "FactoryCal does not belong to the current device connection";
        QTest::newRow("one-port") << 6 << "Two-port FactoryCal is not active";
        QTest::newRow("user isolation") << 7 << "The active calibration is not the FactoryCal calibration";
        QTest::newRow("identity invalid")
            << 8 << "FactoryCal device identity does not match the current device";
        // Paired with the next row: the serial is compared with regard to letter case, the model
        // name is not.
        QTest::newRow("identity case") << 9 << "FactoryCal device identity does not match the current device";
        QTest::newRow("model case") << 10 << QString();
        QTest::newRow("device held")
            << 11 << "The device is occupied by another calibration, inspection, or parameter operation";
    }
    void startCheck()
    {
        QFETCH(int, broken);
        QFETCH(QString, error);
        InspectionStartState state;
        state.connected = true;
        // The spaces around the model, and the one before the factory identity below, are
        // deliberate. The "pass" row succeeds only if both values are trimmed before they are
        // compared.
        state.model = " RQ-14 ";
        state.serial = "SN42";
        state.connectionGeneration = 3;
        state.calibrationGeneration = 3;
        state.calibrationPresent = true;
        state.calibrationType = 5;
        state.defaultCalibration = true;
        state.isolationSource = 1;
        state.identityValid = true;
        state.factoryCalIdentity = " SN42";
        switch (broken) {
        case 1:
            state.connected = false;
            break;
        case 2:
            state.model = "RQ-15";
            break;
        case 3:
            // Only spaces, so it must count as no serial at all. The factory identity no longer
            // matches either, yet the missing serial is the error expected, which fixes the order
            // of the two checks.
            state.serial = "  ";
            break;
        case 4:
            // The two generations are equal here, so a plain comparison would accept them; zero
            // has to be refused in its own right.
            state.connectionGeneration = 0;
            state.calibrationGeneration = 0;
            break;
        case 5:
            state.calibrationGeneration = 2;
            break;
        case 6:
            state.calibrationType = 3;
            break;
        case 7:
            // The calibration is still marked as the default one; the different isolation source
            // alone must be enough to refuse it.
            state.isolationSource = 2;
            break;
        case 8:
            state.identityValid = false;
            break;
        case 9:
            state.factoryCalIdentity = "sn42";
            break;
        case 10:
            state.model = "rq-14";
            break;
        case 11:
            state.deviceHeld = true;
            break;
        }
        const InspectionStartCheck check = checkInspectionStartState(state);
        QCOMPARE(check.ok, error.isEmpty());
        QCOMPARE(check.error, error);
    }

    void controllerTexts()
    {
        InspectionMetricResult fail;
        fail.metric = InspectionMetric::EffectiveLoadMatch;
        fail.parameter = SParamS22;
        fail.outcome = TestOutcome::Fail;
        InspectionMetricResult pass = fail;
        pass.outcome = TestOutcome::Pass;
        pass.parameter = SParamS11;
        // The failing metric is passed twice and must be named once, while the passing S11 between
        // them must not be named at all.
        QCOMPARE(
            stageLimitMessage(InspectionStageId::DualThrough, {fail, pass, fail}),
            QString(
                "Phase-stable cable / Through stage metrics exceeded the limit: Effective Load Match S22."));
        // With no failed metric in the list the message falls back to a general phrase, so it
        // never ends in an empty list of names.
        QCOMPARE(stageLimitMessage(InspectionStageId::DualShort, {pass}),
                 QString("Dual-port Short stage metrics exceeded the limit: Data exceeded the limit."));
        // This text has no full stop, while the one for a connected fixture has one.
        // composeConnectionInstructions has to even that out when it joins the two ports.
        QCOMPARE(portConnectionInstruction(2, InspectionFixture::Unterminated),
                 QString("Port 2: unterminated; do not connect any load, standard, or cable"));
        QCOMPARE(portConnectionInstruction(1, InspectionFixture::CalibrationLoad),
                 QString("Connect Calibration Load to Port 1 and tighten the connection."));
        QString text;
        // A blank message adds neither text nor a line break. A message with content is kept as
        // given, so the leading space of " b" survives.
        appendMessageLine(text, "  ");
        appendMessageLine(text, "a");
        appendMessageLine(text, " b");
        QCOMPARE(text, QString("a\n b"));
        InspectionResult result;
        const auto &dual = inspectionStagePlan(InspectionMode::DualMechanicalKit);
        // Adding the same stage twice must leave one entry. The stage count comes from the plan,
        // so one completed stage out of four does not make the inspection complete.
        addCompletedStage(result, dual, InspectionStageId::DualLoad);
        addCompletedStage(result, dual, InspectionStageId::DualLoad);
        QCOMPARE(result.completedStages.size(), 1);
        QCOMPARE(result.stageCount, 4);
        QVERIFY(!result.inspectionComplete);
    }

    // A port is suspect when its fixture should have changed but its reflection trace stayed the
    // same. Current starts as a copy of previous, so each port expected to change shows up until
    // its trace is altered.
    void connectionSuspects()
    {
        const auto &single = inspectionStagePlan(InspectionMode::SingleMechanicalKit);
        InspectionCapture previous;
        previous.frequenciesHz = {1e6, 2e6};
        previous.traces[SParamS11] = {Complex(0.5, 0), Complex(0.5, 0)};
        previous.traces[SParamS22] = {Complex(0.1, 0), Complex(0.1, 0)};
        InspectionCapture current = previous;
        // A fresh previous capture: the entry's changed ports decide (port 1 only at P1 Short).
        QCOMPARE(connectionChangeSuspects(single.at(5), previous, current), QStringList{"S11"});
        QCOMPARE(connectionChangeSuspects(single.at(2), previous, current), (QStringList{"S11", "S22"}));
        // A previous stage with the same port-2 fixture: only port 1 changed.
        previous.stageIndex = 1;
        previous.stageCount = 9;
        previous.port1Fixture = InspectionFixture::Unterminated;
        previous.port2Fixture = InspectionFixture::Unterminated;
        QCOMPARE(connectionChangeSuspects(single.at(2), previous, current), QStringList{"S11"});
        // Only the sign changes, from 0.5 to -0.5, so the magnitude is the same as before. The
        // list becomes empty only because the complex values are compared; a comparison of
        // magnitudes would still suspect S11.
        current.traces[SParamS11] = {Complex(-0.5, 0), Complex(-0.5, 0)};
        QVERIFY(connectionChangeSuspects(single.at(2), previous, current).isEmpty());
    }

    // One continuous scenario: the directory prepared near the top is used by the later checkpoint
    // and report checks, and the copies made from result carry its state along. Moving a block
    // changes what the following ones start from.
    void reportDirectories()
    {
        QTemporaryDir dir;
        InspectionResult result;
        result.deviceUid = "SN42";
        result.runId = "0b8a0f9e-1111-4222-8333-444455556666";
        QString error;
        // The trailing slash must not end up in the root path. A blank base folder, checked next,
        // gives an empty root instead of one relative to the working directory.
        const QString root = Rq14InspectionReportWriter::reportRootForMode(
            dir.path() + "/", InspectionMode::SingleMechanicalKit);
        QCOMPARE(root, QDir(dir.path()).filePath("RQ14Test_SingleMechanicalKit"));
        QVERIFY(Rq14InspectionReportWriter::reportRootForMode("  ", InspectionMode::SingleMechanicalKit)
                    .isEmpty());
        QVERIFY2(Rq14InspectionReportWriter::prepareRunDirectory(&result, root, &error), qPrintable(error));
        // The result has no start time, so the folder is named "undated_" plus the run id; the
        // report files further down carry "undated" for the same reason.
        QVERIFY(result.runDirectory.endsWith("/SN42/undated_" + result.runId));
        QVERIFY(!Rq14InspectionReportWriter::prepareRunDirectory(&result, root, &error));
        QCOMPARE(error, QString("Inspection report run directory is already prepared"));
        // The same run again is never written into an existing folder.
        InspectionResult again = result;
        // Clearing the path gets past the "already prepared" check just tested, so the call
        // reaches the separate check for a folder that exists on disk.
        again.runDirectory.clear();
        QVERIFY(!Rq14InspectionReportWriter::prepareRunDirectory(&again, root, &error));
        QVERIFY(error.startsWith("Inspection report run directory already exists; refusing to overwrite: "));

        // The serial becomes a folder name and part of the file names, so separators, dots, spaces
        // and an empty string are refused. The line feed at the end is a case of its own: a
        // regular expression closed with a dollar sign can match just before it and let it
        // through.
        for (const QString &bad :
             {QString("SN/42"), QString("SN.42"), QString("SN 42"), QString(""), QString("SN42\n")}) {
            InspectionResult unsafe = result;
            unsafe.runDirectory.clear();
            unsafe.deviceUid = bad;
            QVERIFY(!Rq14InspectionReportWriter::prepareRunDirectory(&unsafe, root, &error));
            QCOMPARE(error, QString("Device serial number or run identifier is unsafe"));
        }
        InspectionResult braces = again;
        // QUuid writes its text form in braces by default; that form must be refused, not silently
        // stripped.
        braces.runId = "{" + result.runId + "}";
        QVERIFY(!Rq14InspectionReportWriter::prepareRunDirectory(&braces, root, &error));
        QCOMPARE(error, QString("Device serial number or run identifier is unsafe"));
        // A run id ending in a line feed is refused before any folder is made.
        InspectionResult lineFeed = again;
        // A serial not used before makes the last check meaningful: had any folder been made
        // before the refusal, SN43 would now exist.
        lineFeed.deviceUid = "SN43";
        lineFeed.runId = result.runId + "\n";
        QVERIFY(!Rq14InspectionReportWriter::prepareRunDirectory(&lineFeed, root, &error));
        QCOMPARE(error, QString("Device serial number or run identifier is unsafe"));
        QVERIFY(!QFileInfo::exists(QDir(root).filePath("SN43")));

        // A file or a link out of the root in place of the serial folder.
        QVERIFY(CalTestWrite(QDir(root).filePath("FILE1"), "x"));
        // Starts from the copy with an empty run directory, and FILE1 passes the character check,
        // so the refusal must come from looking at what is on disk.
        InspectionResult blocked = again;
        blocked.deviceUid = "FILE1";
        QVERIFY(!Rq14InspectionReportWriter::prepareRunDirectory(&blocked, root, &error));
        QCOMPARE(error, QString("Device serial report directory is outside the specified report root"));
        QTemporaryDir outside;
        // The link lies inside the root by name but leads outside it, so only a comparison of
        // resolved paths can tell. The target must still be empty afterwards, which shows that the
        // refusal came before anything was created through the link.
        QVERIFY(QFile::link(outside.path(), QDir(root).filePath("LINK1")));
        blocked.deviceUid = "LINK1";
        QVERIFY(!Rq14InspectionReportWriter::prepareRunDirectory(&blocked, root, &error));
        QCOMPARE(error, QString("Device serial report directory is outside the specified report root"));
        QVERIFY(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

        // The parent itself does not count as inside. "/a/bc" begins with the same characters as
        // "/a/b" without lying in it, so a bare prefix comparison would get that case wrong.
        QVERIFY(isStrictlyInsideDirectory("/a/b", "/a/b/c"));
        QVERIFY(!isStrictlyInsideDirectory("/a/b", "/a/b"));
        QVERIFY(!isStrictlyInsideDirectory("/a/b", "/a/bc"));
        QVERIFY(!isStrictlyInsideDirectory("/a/b", "/a"));
        QVERIFY(!isStrictlyInsideDirectory("", "/a"));

        // Checkpoints replace each other; a report whose PDF fails leaves an unfinished bundle.
        QVERIFY2(Rq14InspectionReportWriter::saveCheckpoint(result, &error), qPrintable(error));
        result.completedStages = {InspectionStageId::SingleThrough};
        QVERIFY(Rq14InspectionReportWriter::saveCheckpoint(result, &error));
        QCOMPARE(QDir(result.runDirectory).entryList(QDir::Files),
                 QStringList{"SN42_undated_checkpoint.json"});
        result.outcome = TestOutcome::Fail;
        // A stale error that the successful save further down must clear.
        result.reportError = "old";
        // Without a PDF the bundle stays unfinished; the next save completes it under the same names.
        Rq14InspectionReportWriter::setPdfRenderer(nullptr);
        QVERIFY(!Rq14InspectionReportWriter::saveReport(&result, &error));
        // Put back before the next comparison, because a failing comparison returns at once and
        // would leave the following tests without a renderer.
        installRq14PdfRenderer();
        QCOMPARE(error, QString("The generated PDF report is invalid"));
        const QString reportPath = QDir(result.runDirectory).filePath("SN42_undated_FAIL_report.json");
        QCOMPARE(readJson(reportPath).value("reportComplete").toBool(true), false);
        QVERIFY(QFile::exists(QDir(result.runDirectory).filePath("SN42_undated_FAIL_points.csv")));
        QVERIFY(QFile::exists(QDir(result.runDirectory).filePath("SN42_undated_FAIL_snapshots.json")));
        QVERIFY(Rq14InspectionReportWriter::saveReport(&result, &error));
        QCOMPARE(readJson(reportPath).value("reportComplete").toBool(), true);
        QVERIFY(result.reportError.isEmpty());
        QVERIFY(QFile::exists(QDir(result.runDirectory).filePath("SN42_undated_FAIL_report.pdf")));
        InspectionResult missing = result;
        missing.runDirectory.clear();
        QVERIFY(!Rq14InspectionReportWriter::saveReport(&missing, &error));
        QCOMPARE(error, QString("The inspection report run directory is not prepared"));
        // The parent folders do not exist, and the writer is expected to fail instead of creating
        // them.
        QVERIFY(!Rq14InspectionReportWriter::writeFileAtomically(
            QDir(result.runDirectory).filePath("no/such/file"), "x", &error));
        QVERIFY(error.startsWith("Unable to create report file: "));
        QVERIFY(!Rq14InspectionReportWriter::saveCheckpoint(missing, &error));
        QCOMPARE(error, QString("The inspection report run directory is not prepared"));

        // Any part that cannot be written fails the save with its path, so the run is never
        // shown as saved: the snapshots, and the report's final, complete version.
        InspectionResult parts = result;
        // Another outcome gives another file name, so this save meets none of the FAIL files
        // already in the same folder.
        parts.outcome = TestOutcome::Pass;
        const QString partsBase = QDir(parts.runDirectory).filePath("SN42_undated_PASS");
        // A folder standing where the file belongs makes the write fail whatever the user's
        // permissions are, so the test gives the same result for an administrator.
        QVERIFY(QDir().mkpath(partsBase + "_snapshots.json"));
        QVERIFY(!Rq14InspectionReportWriter::saveReport(&parts, &error));
        QCOMPARE(error, "Unable to create report file: " + partsBase + "_snapshots.json");
        parts.outcome = TestOutcome::Error;
        const QString finalPath = QDir(parts.runDirectory).filePath("SN42_undated_ERROR_report.json");
        // The renderer is called between the first, unfinished version of the report and the final
        // one. It uses that moment to replace the report with a folder, while still writing a PDF
        // with a valid header, so the save gets past the PDF and fails on the last write. The path
        // is captured by value because the callback is stored by the writer.
        Rq14InspectionReportWriter::setPdfRenderer([finalPath](const QString &, const QString &pdfPath) {
            QFile::remove(finalPath);
            QDir().mkpath(finalPath);
            QFile pdf(pdfPath);
            if (pdf.open(QIODevice::WriteOnly))
                pdf.write("%PDF-1.4\n");
        });
        // The outcome is kept in a variable so that the normal renderer is back before any check
        // can leave the function.
        const bool saved = Rq14InspectionReportWriter::saveReport(&parts, &error);
        installRq14PdfRenderer();
        QVERIFY(!saved);
        QCOMPARE(error, "Unable to create report file: " + finalPath);
    }

    void reportPartThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("part");
        // One row for each part, in the order in which the save writes them.
        for (const char *part : {"_report.json", "_snapshots.json", "_points.csv", "_report.pdf"})
            QTest::newRow(part) << QString::fromLatin1(part);
    }
    // A folder in the place of one part of the bundle: the save fails naming that file, writes
    // nothing after it and never completes the report.
    void reportPartThatCannotBeWritten()
    {
        QFETCH(QString, part);
        QTemporaryDir dir;
        InspectionResult result;
        result.deviceUid = "SN42";
        result.runId = "0b8a0f9e-1111-4222-8333-444455556666";
        result.outcome = TestOutcome::Pass;
        QString error;
        const QString root =
            Rq14InspectionReportWriter::reportRootForMode(dir.path(), InspectionMode::SingleMechanicalKit);
        QVERIFY2(Rq14InspectionReportWriter::prepareRunDirectory(&result, root, &error), qPrintable(error));
        const QString base = QDir(result.runDirectory).filePath("SN42_undated_PASS");
        QVERIFY(QDir().mkpath(base + part));
        QVERIFY(!Rq14InspectionReportWriter::saveReport(&result, &error));
        QCOMPARE(error, "Unable to create report file: " + base + part);
        const QStringList order{"_report.json", "_snapshots.json", "_points.csv", "_report.pdf"};
        // Looks only at the parts after the blocked one. For "_points.csv", at index 2, that
        // leaves just the PDF; for the PDF itself nothing is left to look at.
        for (int i = order.indexOf(part) + 1; i < order.size(); ++i)
            QVERIFY2(!QFileInfo::exists(base + order.at(i)), qPrintable(order.at(i)));
        // If the report file is the blocked part, a folder stands in its place and there is no
        // JSON to read. In the other rows the first version of the report must exist and say that
        // it is not complete.
        if (part != "_report.json")
            QCOMPARE(readJson(base + "_report.json").value("reportComplete").toBool(true), false);
    }

    // A frame is newer only by the server's own counters; the client's control revision is
    // another count and never decides.
    void newerSegmentFrames()
    {
        // The baseline frame: server instance 7, session 4, control generation 3, sweep 10,
        // sequence 20. The cases below move away from these numbers one step at a time.
        TestFrameHeader frame;
        frame.serverInstance[0] = 7;
        frame.deviceSession = 4;
        frame.controlGeneration = 3;
        frame.physicalSweep = 10;
        frame.sequence = 20;
        SegmentBoundary boundary;
        boundary.appliedControlRevision = 500; // far above any server counter
        boundary.baselineValid = true;
        boundary.baseline = frameSummary(frame);
        // The baseline frame itself is not newer than the boundary, so equal counters are refused.
        QVERIFY(!isNewerSegmentFrame(boundary, frame));
        TestFrameHeader next = frame;
        next.controlGeneration = 4;
        next.physicalSweep = 11;
        next.sequence = 21;
        QVERIFY(isNewerSegmentFrame(boundary, next));
        TestFrameHeader sameSweep = next;
        // The sweep number has moved on to 11, but the sequence is still the baseline's 20. One
        // counter that has not advanced is enough to refuse the frame.
        sameSweep.sequence = 20;
        QVERIFY(!isNewerSegmentFrame(boundary, sameSweep));
        TestFrameHeader otherServer = next;
        // Higher counters mean nothing when they come from another server instance, so the frame
        // is refused although every count has gone up.
        otherServer.serverInstance[0] = 8;
        QVERIFY(!isNewerSegmentFrame(boundary, otherServer));
        // Without a baseline there is nothing to compare with, and a frame with filled-in counters
        // is accepted. An empty header is still refused, as the last check shows.
        boundary.baselineValid = false;
        QVERIFY(isNewerSegmentFrame(boundary, next));
        TestFrameHeader empty;
        QVERIFY(!isNewerSegmentFrame(boundary, empty));
    }

    void frameValidation()
    {
        FrameQueryResult frame;
        frame.ok = true;
        frame.header.flags = 0x007 | 0x200; // complete, terminal, atomic, PLL not locked
        frame.header.dataStage = 1;
        frame.header.traceMask = 15;
        frame.header.averageTarget = 1;
        frame.header.averageLevel = 1;
        frame.header.ifbwHz = 100.0;
        InspectionFrameExpectation expectation;
        // The middle segment of the inspection grid: 600090000 + 99 x 5999900 gives 1194080100 Hz
        // at the last of its 100 points, the same range that dualKitRunPasses looks for in the
        // sweep log.
        for (int i = 0; i < 100; ++i)
            expectation.grid.append(600090000.0 + 5999900.0 * i);
        frame.frequencies = expectation.grid;
        for (auto &trace : frame.sParameters)
            trace = QVector<Complex>(100, Complex(0.1, 0));
        frame.header.startHz = expectation.grid.first();
        frame.header.stopHz = expectation.grid.last();
        // The first list holds the errors that reject a frame, the second the warnings that do
        // not. The unlocked PLL belongs in the second, so this frame is still usable.
        auto checked = validateInspectionFrame(frame, expectation);
        QVERIFY2(checked.first.isEmpty(), qPrintable(checked.first.join("; ")));
        QCOMPARE(checked.second, QStringList{"PLL was not locked during the measurement"});
        FrameQueryResult shifted = frame;
        // A shift of 0.6 Hz is already beyond the tolerance. The index is 49 while the message
        // says point 50, because messages count from one.
        shifted.frequencies[49] += 0.6;
        checked = validateInspectionFrame(shifted, expectation);
        QCOMPARE(checked.first, QStringList{"Explicit frequency-grid point 50 does not match"});
        FrameQueryResult running = frame;
        // Two faults at once: both must be reported, so the validation goes on after the first
        // error.
        running.header.flags |= 0x100;
        running.header.ifbwHz = 1000.0;
        checked = validateInspectionFrame(running, expectation);
        QCOMPARE(checked.first, (QStringList{"Completed Single frame is still in Running state",
                                             "IFBW does not match the inspection parameters"}));
    }

    void dualKitRunPasses()
    {
        Bench bench;
        QVERIFY(bench.start());
        // The spy has to exist before the run starts, or an early finish would go unrecorded and
        // the wait below would run into its timeout.
        QSignalSpy finished(bench.controller.get(), &Rq14InspectionController::finished);
        QString error;
        QVERIFY2(bench.controller->start(InspectionMode::DualMechanicalKit, bench.reports.path(), &error),
                 qPrintable(error));
        // The second start must be refused without disturbing the first, which goes on to its
        // normal end below.
        QVERIFY(!bench.controller->start(InspectionMode::DualMechanicalKit, bench.reports.path(), &error));
        QCOMPARE(error, QString("Inspection is already running"));
        // This wait also keeps the event loop turning, and that is what delivers the stage
        // requests to the bench and gets them answered.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, RunMs);
        QCOMPARE(finished.at(0).at(0).toBool(), true);

        const InspectionResult result = bench.controller->result();
        // Prints each band that did not pass before the checks below can end the test, so the log
        // shows the value and its limit.
        for (const InspectionMetricResult &metric : result.curves)
            for (const InspectionBandResult &band : metric.bands)
                if (band.outcome != TestOutcome::Pass)
                    qWarning() << inspectionMetricName(metric.metric) << sParameterName(metric.parameter)
                               << band.startHz << band.worstValueDb << band.limitDb;
        QVERIFY2(bench.limitMessages.isEmpty(), qPrintable(bench.limitMessages.join('|')));
        QVERIFY2(result.outcome == TestOutcome::Pass,
                 qPrintable(result.error + result.restoreError + result.warnings.join('|')));
        QCOMPARE(result.completedStages.size(), 4);
        QVERIFY(result.inspectionComplete);
        QCOMPARE(result.curves.size(), 12); // 2 directivity, 2 isolation, 2 reflection, 2 source, 2+2 through
        QCOMPARE(bench.steps, 4);
        // A checkpoint after every stage: each step saw the stages before it.
        QCOMPARE(bench.checkpointStages, (QStringList{"0", "1", "2", "3"}));
        // Each segmented capture is three Single sweeps at IFBW 100 Hz.
        const QByteArray log = bench.server->process().readAllStandardError();
        // As many single sweeps as sweeps in all, so the log holds none of another kind.
        QCOMPARE(log.count("[Sweep] sweep"), log.count(", single"));
        // The three ranges join into one grid with a step of 5999900 Hz: 594090100 + 5999900 =
        // 600090000 and 1194080100 + 5999900 = 1200080000. Together they have 100 + 100 + 801 =
        // 1001 points from 100 kHz to 6 GHz. Nine sweeps of each range are nine segmented captures
        // over the four stages.
        QCOMPARE(log.count("100000-594090100 Hz, 100 points, IFBW 100 Hz, single"), 9);
        QCOMPARE(log.count("600090000-1194080100 Hz, 100 points, IFBW 100 Hz, single"), 9);
        QCOMPARE(log.count("1200080000-6000000000 Hz, 801 points, IFBW 100 Hz, single"), 9);

        // The bundle: complete report, snapshots, points, PDF; the checkpoint stays beside them.
        const QString stamp = Rq14InspectionReportWriter::runTimestamp(result);
        const QString base = QDir(result.runDirectory).filePath(bench.serial + "_" + stamp + "_PASS");
        // The expected path is made canonical because the temporary folder may itself be reached
        // through a symbolic link, while the run directory holds the resolved path.
        QVERIFY(result.runDirectory.startsWith(QDir(bench.reports.path()).canonicalPath() +
                                               "/RQ14Test_DualMechanicalKits/" + bench.serial + "/"));
        QCOMPARE(filesOf(result.runDirectory).size(), 5);
        const QJsonObject report = readJson(base + "_report.json");
        QCOMPARE(report.value("reportComplete").toBool(), true);
        QCOMPARE(report.value("outcome").toString(), QString("PASS"));
        QCOMPARE(report.value("softwareVersion").toString(), QString("1.2.3"));
        QCOMPARE(report.value("factoryCalibrationFile").toString(),
                 "default_calbrate_" + bench.serial + ".cal");
        // A SHA-256 digest written in hexadecimal has 64 characters.
        QCOMPARE(report.value("factoryCalibrationSha256").toString().size(), 64);
        const QJsonArray curves = report.value("curves").toArray();
        QCOMPARE(curves.at(2).toObject().value("metric").toString(), QString("effective_isolation"));
        // The isolation is computed from five captures, so no single sweep can be named as its
        // source. isNull() is false for an absent key, so the field has to be present and
        // explicitly null.
        QVERIFY(curves.at(2).toObject().value("physicalSweepId").isNull());
        QCOMPARE(curves.at(2).toObject().value("inputCaptureIds").toArray().size(), 5);
        const QJsonObject checkpoint =
            readJson(QDir(result.runDirectory).filePath(bench.serial + "_" + stamp + "_checkpoint.json"));
        QCOMPARE(checkpoint.value("completedStages").toArray().size(), 4);
        QFile pdf(base + "_report.pdf");
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        // The report HTML parses into a document with one table row per judged band.
        QTextDocument html;
        html.setHtml(Rq14InspectionReportWriter::buildReportHtml(result));
        QVERIFY(html.toPlainText().contains("RQ-14 Inspection Report"));
        QTextTable *table = nullptr;
        // Walks the text blocks up to the first one that lies in a table; outside a table
        // currentTable() returns null. The extra row in the count below is the table's heading.
        for (QTextBlock block = html.begin(); block.isValid() && !table; block = block.next())
            table = QTextCursor(block).currentTable();
        QVERIFY(table);
        int bands = 0;
        for (const InspectionMetricResult &metric : result.curves)
            bands += metric.bands.size();
        QCOMPARE(table->rows(), bands + 1);

        // The instrument is as it was: the sweep, the calibration and the polling.
        QVERIFY(frequencySweepApplied(bench.cfg->appliedConfig(), userSweep()));
        QVERIFY(isFactoryTwoPortCalibration(bench.cfg->calibrationState()));
        QCOMPARE(bench.cfg->pollingState(), std::make_pair(true, 120));
        QVERIFY(!bench.cfg->isExclusiveSessionActive());

        // The report again, on request, to the same names.
        QVERIFY2(bench.controller->retryReportSave(&error), qPrintable(error));
        QCOMPARE(filesOf(result.runDirectory).size(), 5);
    }

    // The single-kit plan to its end: each source-match Short is judged against the Open taken in
    // the same attempt, and the run passes.
    void singleKitRunPasses()
    {
        Bench bench;
        QVERIFY(bench.start());
        QSignalSpy finished(bench.controller.get(), &Rq14InspectionController::finished);
        QString error;
        QVERIFY2(bench.controller->start(InspectionMode::SingleMechanicalKit, bench.reports.path(), &error),
                 qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, RunMs);
        const InspectionResult result = bench.controller->result();
        QVERIFY2(result.outcome == TestOutcome::Pass,
                 qPrintable(result.error + result.restoreError + result.warnings.join('|')));
        QVERIFY2(bench.limitMessages.isEmpty(), qPrintable(bench.limitMessages.join('|')));
        // The count comes from the plan, so the test follows a change to it. As many requests as
        // stages also means that no stage had to be repeated.
        const int stages = inspectionStagePlan(InspectionMode::SingleMechanicalKit).size();
        QCOMPARE(result.completedStages.size(), stages);
        QCOMPARE(bench.steps, stages);
        QVERIFY(result.inspectionComplete);
    }

    void failingStageIsNamed()
    {
        Bench bench;
        QVERIFY(bench.start());
        // Set after start(), when the factory calibration has already been generated, so only the
        // measured load is off. In a 50 ohm system 51 ohm reflects (51 - 50) / (51 + 50), about
        // 0.0099 or -40 dB, which is too much for the directivity limit.
        QCOMPARE(bench.server->control("SET dut.load.ohm 51"), QByteArray("OK")); // a worn load
        QSignalSpy limits(bench.controller.get(), &Rq14InspectionController::stageLimitExceeded);
        QSignalSpy finished(bench.controller.get(), &Rq14InspectionController::finished);
        QString error;
        QVERIFY2(bench.controller->start(InspectionMode::DualMechanicalKit, bench.reports.path(), &error),
                 qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, RunMs);
        // Both ports fail at this stage, yet the controller reports once, with the metric's name
        // given a single time and both parameters in the message.
        QCOMPARE(limits.size(), 1);
        QCOMPARE(limits.at(0).at(2).toString(), QString("Effective Directivity"));
        QCOMPARE(limits.at(0).at(3).toString(),
                 QString("Dual-port Load stage metrics exceeded the limit: "
                         "Effective Directivity S11, Effective Directivity S22."));
        const InspectionResult result = bench.controller->result();
        QCOMPARE(result.outcome, TestOutcome::Fail);
        // The bench ignores the limit, so the remaining stages are still measured; the overall
        // outcome has to stay FAIL all the same.
        QCOMPARE(result.completedStages.size(), 4);
        const QString base =
            QDir(result.runDirectory)
                .filePath(bench.serial + "_" + Rq14InspectionReportWriter::runTimestamp(result) + "_FAIL");
        const QJsonObject report = readJson(base + "_report.json");
        QCOMPARE(report.value("outcome").toString(), QString("FAIL"));
        // The warning is the limit message with the attempt number added, and the whole text must
        // match since contains() compares complete values.
        QVERIFY(
            report.value("warnings")
                .toArray()
                .contains(QString(
                    "Dual-port Load stage metrics exceeded the limit: Effective Directivity S11, Effective "
                    "Directivity S22. (attempt 1)")));
        const QJsonObject directivity = report.value("curves").toArray().at(0).toObject();
        QCOMPARE(directivity.value("metric").toString(), QString("effective_directivity"));
        QCOMPARE(directivity.value("outcome").toString(), QString("FAIL"));
        QCOMPARE(report.value("captures").toArray().at(0).toObject().value("stageId").toString(),
                 QString("dual_load"));
    }

    void cancelDuringStepRestores()
    {
        Bench bench;
        QVERIFY(bench.start());
        // The run now stops at its first step request and waits there, which gives the
        // cancellation a known place to interrupt.
        bench.answerSteps = false;
        const QJsonObject before = QJsonDocument::fromJson(bench.server->control("SWEEP STATE?")).object();
        // Atomic because the direct connection below runs the lambda in whichever thread emits the
        // signal, while the test thread reads the value.
        std::atomic<qint64> restoringAt{0};
        QObject::connect(
            bench.controller.get(), &Rq14InspectionController::progressChanged, bench.controller.get(),
            [&restoringAt](int percent, const QString &) {
                // Takes the time when the run reports 92 percent, where restoring begins. The
                // direct connection stamps the emission itself; a queued one would add the delay
                // of the event loop to the measured time.
                if (percent == 92)
                    restoringAt = std::chrono::steady_clock::now().time_since_epoch().count();
            },
            Qt::DirectConnection);
        QSignalSpy finished(bench.controller.get(), &Rq14InspectionController::finished);
        QString error;
        QVERIFY2(bench.controller->start(InspectionMode::SingleMechanicalKit, bench.reports.path(), &error),
                 qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(bench.steps, 1, WaitMs);
        // Read just before the request, so the measured span covers the whole way from cancelling
        // to the start of the restore, which must stay under 250 ms.
        const qint64 cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        bench.controller->requestCancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
        const auto waited = std::chrono::steady_clock::duration(restoringAt.load() - cancelledAt);
        QVERIFY2(waited < std::chrono::milliseconds(250),
                 qPrintable(
                     QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())));
        // The flag does not mean that the inspection passed: a cancelled run whose instrument was
        // restored also finishes with true. The outcome is what tells the two apart.
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        const InspectionResult result = bench.controller->result();
        QCOMPARE(result.outcome, TestOutcome::Cancelled);
        QVERIFY(result.error.isEmpty());
        QVERIFY(result.completedStages.isEmpty());
        // Read back from the instrument and the worker: sweep, Single/Run, calibration, polling.
        const QJsonObject after = QJsonDocument::fromJson(bench.server->control("SWEEP STATE?")).object();
        QCOMPARE(after.value("single"), before.value("single"));
        QCOMPARE(after.value("running"), before.value("running"));
        QVERIFY(frequencySweepApplied(bench.cfg->appliedConfig(), userSweep()));
        QVERIFY(isFactoryTwoPortCalibration(bench.cfg->calibrationState()));
        // A calibration state left over from an earlier connection would carry an older
        // generation, and a start check would refuse it.
        QCOMPARE(bench.cfg->calibrationState().connectionGeneration,
                 bench.cfg->currentConnectionGeneration());
        QCOMPARE(bench.cfg->pollingState(), std::make_pair(true, 120));
        QVERIFY(QFile::exists(QDir(result.runDirectory)
                                  .filePath(bench.serial + "_" +
                                            Rq14InspectionReportWriter::runTimestamp(result) +
                                            "_CANCELLED_report.json")));
    }

    // The fixtures are passed as int and cast back in the test, so the enum needs no registration
    // as a test data type.
    void connectionInstructionsAreOneSentence_data()
    {
        QTest::addColumn<int>("port1");
        QTest::addColumn<int>("port2");
        QTest::addColumn<QString>("text");
        QTest::newRow("two loads") << int(InspectionFixture::CalibrationLoad)
                                   << int(InspectionFixture::OrdinaryLoad)
                                   << "Connect " +
                                          inspectionFixtureDisplayName(InspectionFixture::CalibrationLoad) +
                                          " to Port 1 and tighten the connection. Connect " +
                                          inspectionFixtureDisplayName(InspectionFixture::OrdinaryLoad) +
                                          " to Port 2 and tighten the connection. Then confirm.";
        // The port 2 text arrives without a full stop and must get one before "Then confirm.",
        // while the port 1 text already has its own and must not get a second.
        QTest::newRow("port 2 open-ended")
            << int(InspectionFixture::CalibrationShort) << int(InspectionFixture::Unterminated)
            << "Connect " + inspectionFixtureDisplayName(InspectionFixture::CalibrationShort) +
                   " to Port 1 and tighten the connection. Port 2: unterminated; do not connect any load, "
                   "standard, "
                   "or cable. Then confirm.";
    }

    void connectionInstructionsAreOneSentence()
    {
        QFETCH(int, port1);
        QFETCH(int, port2);
        QFETCH(QString, text);
        QCOMPARE(composeConnectionInstructions(portConnectionInstruction(1, InspectionFixture(port1)),
                                               portConnectionInstruction(2, InspectionFixture(port2))),
                 text);
    }

    // The run first asks whether the server delivers authoritative frames, then reads the port
    // extension: a server that can do neither is refused for its frames.
    void framesAreCheckedBeforePortExtension()
    {
        Bench bench;
        // Both faults are present from the moment the session opens. Only the order of the checks
        // decides which is reported, so swapping them in the run would change the error expected
        // below.
        bench.knobsBeforeConnect =
            QByteArrayList{"SET deviceinfo.framecapabilities NONE", "SET portextension.config.reply garbage"};
        QVERIFY(bench.start());
        QSignalSpy finished(bench.controller.get(), &Rq14InspectionController::finished);
        QString error;
        QVERIFY2(bench.controller->start(InspectionMode::DualMechanicalKit, bench.reports.path(), &error),
                 qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, RunMs);
        const InspectionResult result = bench.controller->result();
        QCOMPARE(result.outcome, TestOutcome::Error);
        QCOMPARE(result.error,
                 QString("The current Tessorad does not support authoritative VTF1 complete frames"));
        // The refusal must come before the operator is asked to connect anything.
        QCOMPARE(bench.steps, 0);
    }

    // The captures run with the instrument's de-embedding off: the user's port extension makes up
    // for a decibel of cable loss on each port, which would move every reflection and transmission
    // tracking metric by two decibels, far past its limit. The extension is active again afterwards.
    void capturesRunWithDeEmbeddingOff()
    {
        Bench bench;
        QVERIFY(bench.start());
        Cfg *cfg = bench.cfg.get();
        QCOMPARE(scpi(cfg, ":VNA:DEEMBedding:PORTEXTension:CONFig 1,0,1,1,1,0,1e9,1,0,1,1,1,0,1e9", false),
                 QString());
        QCOMPARE(scpi(cfg, ":VNA:DEEMBedding:ACTive 1", false), QString());
        QCOMPARE(scpi(cfg, ":VNA:DEEMBedding:ACTive?", true), QStringLiteral("TRUE"));
        // Kept as the instrument's own text, so the comparison at the end does not depend on how
        // it formats numbers. The check that follows makes sure the setting was really taken up,
        // since otherwise two identical defaults would compare equal.
        const QString extension = scpi(cfg, ":VNA:DEEMBedding:PORTEXTension:CONFig?", true);
        QVERIFY2(extension.contains(QLatin1String(",1,0,1,1,1,0,")), qPrintable(extension));
        QSignalSpy finished(bench.controller.get(), &Rq14InspectionController::finished);
        QString error;
        QVERIFY2(bench.controller->start(InspectionMode::DualMechanicalKit, bench.reports.path(), &error),
                 qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, RunMs);
        const InspectionResult result = bench.controller->result();
        QVERIFY2(bench.limitMessages.isEmpty(), qPrintable(bench.limitMessages.join('|')));
        QVERIFY2(result.outcome == TestOutcome::Pass, qPrintable(result.error + result.restoreError));
        QCOMPARE(result.completedStages.size(), 4);
        QCOMPARE(scpi(cfg, ":VNA:DEEMBedding:ACTive?", true), QStringLiteral("TRUE"));
        QCOMPARE(scpi(cfg, ":VNA:DEEMBedding:PORTEXTension:CONFig?", true), extension);
    }

    // The de-embedding read-back is taken in any letter case when the run restores it.
    void deEmbeddingReadBackIgnoresCase()
    {
        Bench bench;
        QVERIFY(bench.start());
        // The read-back changes only at the first step request, so the run has started with the
        // usual reply and it is the restore after the cancellation that meets the lower-case one.
        bench.onStep = [&bench](int) {
            QCOMPARE(bench.server->control("SET deembedding.readback false"), QByteArray("OK"));
            bench.controller->requestCancel();
        };
        QSignalSpy finished(bench.controller.get(), &Rq14InspectionController::finished);
        QString error;
        QVERIFY2(bench.controller->start(InspectionMode::DualMechanicalKit, bench.reports.path(), &error),
                 qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, RunMs);
        const InspectionResult result = bench.controller->result();
        QCOMPARE(result.outcome, TestOutcome::Cancelled);
        QCOMPARE(result.restoreError, QString());
        QCOMPARE(finished.at(0).at(0).toBool(), true);
    }

    void startRefusals()
    {
        Bench bench;
        // No factory calibration is active on this bench either, yet the error expected is the one
        // about the model, so the model is checked first.
        QVERIFY(bench.start(QStringLiteral("RQ-15"), false));
        QString error;
        QVERIFY(!bench.controller->start(InspectionMode::DualMechanicalKit, bench.reports.path(), &error));
        QCOMPARE(error, QString("Inspection is supported only for RQ-14"));
        // The value 2 is outside the known modes. The model is still wrong here, so this error
        // also shows that the plan is checked before the device.
        QVERIFY(!bench.controller->start(static_cast<InspectionMode>(2), bench.reports.path(), &error));
        QCOMPARE(error, QString("Inspection stage plan is invalid"));
        QVERIFY(!bench.controller->isRunning());
        // A refused start must not leave a half-filled result behind, or a later save could take
        // it for a finished run.
        QVERIFY(bench.controller->result().runId.isEmpty());
        // Constructing the controller without a configurator is allowed; its calls must then
        // answer with a message instead of using the null pointer.
        Rq14InspectionController none(nullptr);
        QVERIFY(!none.start(InspectionMode::SingleMechanicalKit, bench.reports.path(), &error));
        QCOMPARE(error, QString("VNA controller is unavailable"));
        QVERIFY(!none.retryReportSave(&error));
        QCOMPARE(error, QString("No inspection result is available to save"));
    }
};

// Creates the Qt application object that the event loop and the document classes need, then runs
// the slots. The moc file is included below it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestRq14Inspection)
#include "tst_rq14inspection.moc"
