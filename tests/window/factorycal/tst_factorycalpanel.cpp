/*
 * Drives the factory calibration page inside the real main window against a simulated instrument
 * server, and checks the session's static rules without a server. Window tests go through
 * startWindow, often makeUserCalibration, then openPage and measureStep, and cleanup takes window
 * and server down after each test. Text knobs sent to the server choose the connected standard and
 * provoke faults, while direct device calls are queued on the configurator and their results
 * waited for. Dialog answers and chosen files come from scripted lists in shared static state, so
 * they are cleared between tests. Pictures of the page are saved on the way.
 */
#include "calibration/defaultcalibration.h"
#include "controls/messagedialog.h"
#include "controls/openfiledlg.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "factorycal/factorycalibrationpanel.h"
#include "factorycal/factorycalibrationrecovery.h"
#include "factorycal/factorycalibrationsession.h"
#include "heldsweep.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/menucontainer.h"
#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "model/deviceundertest.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/textfit.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "traces/tracemanager.h"
#include "windowstartup.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>
#include <utils/stylehelper.h>

namespace {

using Cfg = VnaAsyncConfigurator;
using Session = FactoryCalibrationSession;
using Phase = Session::SessionPhase;

// Upper limit of a single wait in milliseconds, two minutes. A wait ends as soon as its condition
// holds, so the size costs time only when something goes wrong.
constexpr int WaitMs = 120000;
const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("factorycal"));
const QString Chinese = chineseLanguage();

// A file that cannot be opened gives an empty array. Parsed as JSON that becomes an empty object,
// which callers catch with isEmpty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the "dut" knob must connect for a step.
QByteArray standardFor(const QString &key)
{
    // Keys carry their ports after a colon, as in "Open:2", so the standard is matched by prefix.
    // Isolation has no port and is compared whole; it is measured with the opens connected.
    if (key.startsWith(QLatin1String("Open")) || key == QLatin1String("Isolation"))
        return "OPEN";
    if (key.startsWith(QLatin1String("Short")))
        return "SHORT";
    if (key.startsWith(QLatin1String("Load")))
        return "LOAD";
    // Of the eight keys of a session only "Through:1:2" gets this far.
    return "THROUGH";
}

// The instrument's own SOLT_12 of ideal standards, made behind the program's back: the user's
// calibration a factory session must give back.
bool makeUserCalibration(Cfg *cfg)
{
    // The task runs with the device handle while the caller waits for its result. The returned
    // pair holds that result and a flag telling whether the task was queued at all.
    auto queued = cfg->enqueueTask([](vna_device *device) {
        const vna_calibration_step *steps = nullptr;
        uint32_t count = 0;
        if (vna_initiate_calibration(device, VNA_CALIBRATION_SOLT_12, 0, &steps, &count) != VNA_OK)
            return false;
        // The plan is copied before any further library call, so the loop does not depend on the
        // library's own array staying as it is while steps are measured.
        QVector<vna_calibration_step> plan(steps, steps + count);
        for (const vna_calibration_step &step : plan) {
            // The user's calibration is made without isolation; the activation at the end has to
            // succeed without that step.
            if (step.measurement_type == VNA_MEASUREMENT_ISOLATION)
                continue;
            if (vna_start_measurement_step(device, step.index) != VNA_OK)
                return false;
            // The deadline is made anew for each step, so the limit applies to one measurement and
            // not to the whole calibration.
            const QDeadlineTimer deadline(WaitMs);
            for (;;) {
                // Cleared on every pass, so nothing is left over from the previous poll. A step is
                // done only when the call succeeds, the status is marked valid and the state is
                // completed; anything else polls on until the deadline.
                vna_calibration_measurement_status status{};
                if (vna_get_calibration_measurement_status(device, &status) == VNA_OK && status.valid &&
                    status.state == VNA_MEASUREMENT_STATE_COMPLETED)
                    break;
                if (deadline.hasExpired())
                    return false;
                QThread::msleep(10);
            }
        }
        return vna_activate_calibration(device, VNA_CALIBRATION_SOLT_12) == VNA_OK;
    });
    // The flag is tested first: the result is asked for only when the task was really queued.
    return queued.second && queued.first.get();
}

// The calibration the instrument holds now, as the document it saves.
QJsonObject instrumentCalibration(Cfg *cfg, const QString &path)
{
    // An older file goes first, so what is parsed below can only be what this call saved.
    QFile::remove(path);
    // The path is captured by value because the task runs from a queue. The temporary from toUtf8
    // lives until the save call has returned, so the pointer stays valid for it.
    auto queued = cfg->enqueueTask([path](vna_device *device) {
        return vna_save_calibration(device, path.toUtf8().constData()) == VNA_OK;
    });
    if (!queued.second || !queued.first.get())
        return QJsonObject();
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Gives the type as the text of its number. A failed status call reads "-1" and a task that was
// not queued gives an empty string.
QString activeType(Cfg *cfg)
{
    auto queued = cfg->enqueueTask([](vna_device *device) {
        vna_calibration_status status{};
        return vna_get_calibration_status(device, &status) == VNA_OK ? int(status.active_type) : -1;
    });
    return queued.second ? QString::number(queued.first.get()) : QString();
}

} // namespace

// Qt Test runs initTestCase once, then init, the test and cleanup for each test or data row, and
// cleanupTestCase last. A slot ending in _data fills the table for the test of the same name.
// Tests that need a window make their own, so no state of a session passes from one to the next
// through it.
class FactoryCalPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void enableRules_data();
    void enableRules();
    void sessionSweeps_data();
    void sessionSweeps();
    void pageWithoutConnection_data();
    void pageWithoutConnection();
    void operatorRun();
    void writeAsksForTheFileModally();
    void otherStepsWaitWhileOneRuns();
    void loadWithOpenFailsConnectionCheck();
    void abortMidStepRestoresUserCalibration();
    void failedStartGivesTheUserBack_data();
    void failedStartGivesTheUserBack();
    void disconnectMidSessionRestoresUserCalibration();
    void leavingGivesMarkersBack();
    void lossBeforeFirstJobDoesNotHoldTheWindow();
    void pathMessagesFitTheLine_data();
    void pathMessagesFitTheLine();
    void pageInLanguagesAndThemes_data();
    void pageInLanguagesAndThemes();

private:
    // The helpers report by bool because QVERIFY returns only from the function it stands in. The
    // calling test wraps each one in QVERIFY, so a failure ends the test itself.
    bool startWindow();
    bool openPage();
    bool measureStep(int index);
    bool makeUserCalibration();
    void grab(const QString &name);
    // These accessors look everything up from m_window on each call. They need a window made by
    // startWindow, and what they return is gone once cleanup has reset it.
    MenuContainer *menu() const { return m_window->findChild<MenuContainer *>(); }
    FactoryCalibrationPanel *panel() const { return menu()->factoryCalibrationPanel(); }
    Session *session() const { return panel()->session(); }
    Cfg *cfg() const { return m_window->configurator(); }

    // Both folders last for the whole run. Files such as before.cal in m_work therefore outlive a
    // test, which is why instrumentCalibration removes the old one before it saves.
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    // Declared before the window, so that on destruction the window goes first and its server
    // after it, the same order cleanup uses.
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<MainWindow> m_window;
};

void FactoryCalPanelTest::initTestCase()
{
    // Switches the standard locations to Qt's test folders, so the run does not touch the settings
    // and data of the user. It has to come before anything asks for such a path.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_root.isValid() && m_work.isValid());
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
    QDir().mkpath(GrabFolder);
    // The step titles are keys of the program's language table.
    QVERIFY(loadInstalledLanguages());
    // Many checks compare with English texts, so English is the starting point. Tests that choose
    // another language put the default look back when they end.
    Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
}

void FactoryCalPanelTest::cleanupTestCase()
{
    InstanceContext::releaseAll();
}

void FactoryCalPanelTest::init()
{
    // Called for its side effect: records of dialogs shown earlier are dropped, so a test that
    // counts records sees only its own.
    Controls::MessageDialog::takeRecords();
}

// Runs after failed tests too, so it must cope with a window or server that was never made or is
// already gone; resetting an empty pointer does nothing.
void FactoryCalPanelTest::cleanup()
{
    Controls::MessageDialog::setScriptedAnswers({});
    Controls::OpenFileDlg::setScriptedPaths({});
    // The window is closed while its server still answers, so closing does not turn into a lost
    // connection that the session would have to handle.
    m_window.reset();
    m_server.reset();
    InstanceContext::switchDevice(QString(), QString());
    // The rollback file lies in the session folder and the generated calibration at the default
    // path. Left in place, either could satisfy or spoil the existence checks of the next test.
    QDir(sessionDirectoryPath()).removeRecursively();
    QFile::remove(defaultCalibrationFilePath(QStringLiteral("SIM0001")));
    // Taken again at the very end, so anything recorded during the teardown goes too.
    Controls::MessageDialog::takeRecords();
}

// The order matters: the server must run before its knobs can be set and its port handed on, and
// the device is chosen before the window is built on it. Returns false at the first step that
// fails, leaving cleanup to remove what was already made.
bool FactoryCalPanelTest::startWindow()
{
    m_server = std::make_unique<TessoradFixture>();
    if (!m_server->start()) {
        qWarning() << m_server->errorString();
        return false;
    }
    // The standards measured are whatever the "dut" knob connects; sweeps run fifty times faster.
    if (m_server->control("SET cal.standards DUT") != "OK" ||
        m_server->control("SET sweep.timescale 0.02") != "OK")
        return false;
    QString error;
    if (!InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error)) {
        qWarning() << error;
        return false;
    }
    // The window gets its server through this manager, which is given the port of the running
    // fixture.
    std::unique_ptr<ExternalProcessManager> manager =
        std::make_unique<FixtureServerManager>(m_server->port());
    m_window = std::make_unique<MainWindow>(manager, true);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return false;
    Cfg *c = cfg();
    // Being connected is not enough. Tests read the applied sweep as the user's own right after
    // this, so a frequency sweep must already be in force.
    return QTest::qWaitFor(
        [c] { return c->isConnected() && c->appliedConfig().mode == Cfg::Mode::FreqSweep; }, WaitMs);
}

bool FactoryCalPanelTest::makeUserCalibration()
{
    // The user's standards are the ones each step names, not what the "dut" knob connects.
    if (m_server->control("SET cal.standards OFF") != "OK")
        return false;
    // The leading colons pick the free function. Without them the name would find this member,
    // which takes no argument, and the call would not compile.
    const bool made = ::makeUserCalibration(cfg());
    // The knob is set back before the result is looked at, so a calibration that failed still
    // leaves the server measuring what the "dut" knob connects.
    return m_server->control("SET cal.standards DUT") == "OK" && made;
}

// Showing the page is what starts a session; there is no separate start call. After goBack it can
// be called again and then waits for a new session.
bool FactoryCalPanelTest::openPage()
{
    // Found by its page: its title is translated.
    const int index = menu()->pages().indexOf(panel());
    if (index < 0 || !menu()->showPage(index))
        return false;
    // Waits for a session that runs with its full plan of eight steps. A start that is meant to
    // fail would use up the whole limit here, so those tests show the page themselves.
    return QTest::qWaitFor([this] { return session()->steps().size() == 8 && session()->isRunning(); },
                           WaitMs);
}

// Connects the step's standard, presses its button and waits for the outcome.
bool FactoryCalPanelTest::measureStep(int index)
{
    const Session::StepEntry &entry = session()->steps().at(index);
    // The standard must be in place before the click, because the connection check and the
    // measurement start from it.
    if (m_server->control("SET dut " + standardFor(entry.key)) != "OK")
        return false;
    QTest::mouseClick(panel()->stepWidgets().at(index).button, Qt::LeftButton);
    return QTest::qWaitFor(
               [this, index] {
                   return session()->steps().at(index).measured || session()->status().phase == Phase::Failed;
               },
               WaitMs) &&
           session()->steps().at(index).measured;
}

void FactoryCalPanelTest::grab(const QString &name)
{
    QApplication::processEvents(); // the page laid out for its latest texts
    // The result of save is not looked at: the pictures are for people, and one that cannot be
    // written does not fail a test.
    panel()->grab().save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Each row is a device context, a session status and the controls they allow. The rows with a bad
// context come first, then the phases of a session on a usable device.
void FactoryCalPanelTest::enableRules_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("idle");
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<int>("measured");
    QTest::addColumn<bool>("isolation");
    QTest::addColumn<bool>("writing");
    QTest::addColumn<QString>("flags"); // steps finish write navigation, each 0 or 1
    QTest::addColumn<QString>("message");

    // A device that cannot be used leaves only navigation on, flags "0001", and its own message
    // takes the place of the session's.
    QTest::newRow("not connected") << false << "SIM0001" << true << Phase::Idle << 0 << false << false
                                   << "0001"
                                   << "VNA is not connected.";
    QTest::newRow("no UID") << true << "" << true << Phase::Idle << 0 << false << false << "0001"
                            << "Device UID is empty.";
    // By its phase and counts this session could be finished, which would read "1111". The context
    // is stronger: only navigation stays on.
    QTest::newRow("busy elsewhere") << true << "SIM0001" << false << Phase::AllMeasured << 8 << true << false
                                    << "0001"
                                    << "Another calibration operation is running.";
    // Steps can be started, a file written and the page left. Finish is off since only three of
    // the eight steps are measured, hence "1011".
    QTest::newRow("idle") << true << "SIM0001" << true << Phase::Idle << 3 << false << false << "1011"
                          << "status";
    // Everything is off, leaving the page included. The message is empty although the status
    // carries one.
    QTest::newRow("measuring") << true << "SIM0001" << true << Phase::Measuring << 3 << false << false
                               << "0000"
                               << "";
    QTest::newRow("all measured") << true << "SIM0001" << true << Phase::AllMeasured << 8 << true << false
                                  << "1111"
                                  << "status";
    // This row and the next show that Finish needs both conditions: here eight steps are counted
    // but isolation is not among them, there isolation is measured but only seven are counted.
    // Both give "1011".
    QTest::newRow("all but isolation")
        << true << "SIM0001" << true << Phase::AllMeasured << 8 << false << false << "1011"
        << "status";
    QTest::newRow("seven of eight") << true << "SIM0001" << true << Phase::AllMeasured << 7 << true << false
                                    << "1011"
                                    << "status";
    // The same session as "all measured" with a write under way: "1111" becomes "0000". Unlike
    // during a measurement, the session's message is kept.
    QTest::newRow("all measured, writing")
        << true << "SIM0001" << true << Phase::AllMeasured << 8 << true << true << "0000"
        << "status";
    QTest::newRow("applied") << true << "SIM0001" << true << Phase::Applied << 0 << false << false << "1011"
                             << "status";
    // After a failure the steps stay off too, since the session is over; writing a file and
    // leaving are still possible, "0011". An applied calibration differs in that its steps can be
    // measured again.
    QTest::newRow("failed") << true << "SIM0001" << true << Phase::Failed << 0 << false << false << "0011"
                            << "status";
}

void FactoryCalPanelTest::enableRules()
{
    QFETCH(bool, connected);
    QFETCH(QString, uid);
    QFETCH(bool, idle);
    QFETCH(Phase, phase);
    QFETCH(int, measured);
    QFETCH(bool, isolation);
    QFETCH(bool, writing);
    QFETCH(QString, flags);
    QFETCH(QString, message);

    Session::DeviceContext context{connected, idle, QStringLiteral("Z38"), uid};
    Session::SessionStatus status;
    status.phase = phase;
    status.measuredCount = measured;
    status.isolationMeasured = isolation;
    status.writing = writing;
    // A recognisable text: where a row expects "status", the session's own message must come
    // through unchanged.
    status.message = QStringLiteral("status");
    const Session::ControlState state = Session::evaluateControlState(context, status);
    // The four flags are packed into one string, so a failed comparison shows all of them at once.
    // Steps, write and navigation on with finish off reads "1011".
    QCOMPARE(QString("%1%2%3%4")
                 .arg(int(state.stepsEnabled))
                 .arg(int(state.finishEnabled))
                 .arg(int(state.writeEnabled))
                 .arg(int(state.navigationEnabled)),
             flags);
    // A write counts as running only on a connected, idle device with a UID. In this table the row
    // "all measured, writing" is the one that gives true.
    QCOMPARE(state.writing, writing && connected && !uid.isEmpty() && idle);
    QCOMPARE(state.message, message);
}

void FactoryCalPanelTest::sessionSweeps_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("power");
    QTest::addColumn<double>("dwell");
    QTest::addColumn<int>("average");
    // Power, dwell and average are the values wanted in the session's sweeps. Only a frequency
    // sweep of the user hands its own on; the other two rows expect level 0, no dwell and an
    // average of 1.
    QTest::newRow("the user's frequency sweep") << int(Cfg::Mode::FreqSweep) << -12.5 << 0.002 << 8;
    QTest::newRow("the user's power sweep") << int(Cfg::Mode::PowerSweep) << 0.0 << 0.0 << 1;
    QTest::newRow("nothing applied") << int(Cfg::Mode::None) << 0.0 << 0.0 << 1;
}

// The session's own sweeps: the fixed grid at 100 Hz IFBW with the level, dwell and averaging of
// the user's frequency sweep, each segment of the plan, and its quick connection check.
void FactoryCalPanelTest::sessionSweeps()
{
    QFETCH(int, mode);
    QFETCH(double, power);
    QFETCH(double, dwell);
    QFETCH(int, average);
    // The user's sweep differs from the session's in everything the session fixes: 201 logarithmic
    // points at 1000 Hz IFBW and an S-parameter mask of 1. A value carried over by mistake
    // therefore shows up.
    Cfg::FreqSweepProfile user;
    user.startFreq = 1e6;
    user.stopFreq = 3e9;
    user.points = 201;
    user.sweepType = Cfg::SweepType::Logarithmic;
    user.powerLevel = -12.5;
    user.ifbw = 1000.0;
    user.dwellTime = 0.002;
    user.average = 8;
    user.sParams = 1;
    Cfg::AppliedConfig saved;
    saved.mode = Cfg::Mode(mode);
    // The profile is a variant whose type follows the mode. For a power sweep it holds the other
    // profile type, and with no mode it stays invalid, so a level or dwell cannot be read from it
    // as if it were a frequency sweep.
    if (saved.mode == Cfg::Mode::FreqSweep)
        saved.profile = QVariant::fromValue(user);
    else if (saved.mode == Cfg::Mode::PowerSweep)
        saved.profile = QVariant::fromValue(Cfg::PowerSweepProfile());
    const Cfg::FreqSweepProfile preview = Session::buildPreviewSweep(saved);
    // A failing QCOMPARE returns only from this lambda. The failure is recorded all the same, and
    // the comparisons of the following sweeps still run.
    const auto same = [&](const Cfg::FreqSweepProfile &sweep, double start, double stop, quint32 points,
                          double ifbw, double wantedDwell, quint32 wantedAverage) {
        QCOMPARE(sweep.startFreq, start);
        QCOMPARE(sweep.stopFreq, stop);
        QCOMPARE(sweep.points, points);
        QCOMPARE(sweep.sweepType, Cfg::SweepType::Linear);
        QCOMPARE(sweep.powerLevel, power);
        QCOMPARE(sweep.ifbw, ifbw);
        QCOMPARE(sweep.dwellTime, wantedDwell);
        QCOMPARE(sweep.average, wantedAverage);
        QCOMPARE(int(sweep.sParams), int(Cfg::AllSParamsMask));
    };
    same(preview, FactoryCalibrationStartHz, FactoryCalibrationStopHz, quint32(FactoryCalibrationGridPoints),
         100.0, dwell, quint32(average));
    for (int segment = 0; segment < FactoryCalibrationSegmentCount; ++segment) {
        const FactoryCalibrationSegmentRow &row = factoryCalibrationSegmentPlan()[size_t(segment)];
        // A segment takes range and points from its row of the plan and everything else from the
        // preview, the user's dwell and averaging included.
        same(Session::buildSegmentSweep(preview, segment), row.startHz, row.stopHz, row.points, 100.0, dwell,
             quint32(average));
        // The check covers the same range with the same points, but at 10000 Hz, a hundred times
        // the IFBW of the measurement, without dwell and with a single average. That is what makes
        // it quick.
        same(Session::buildCheckSweep(preview, segment), row.startHz, row.stopHz, row.points, 10000.0, 0.0,
             1);
    }
}

void FactoryCalPanelTest::pageWithoutConnection_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    QTest::newRow("English, Dark") << "English" << int(Controls::ThemeManager::Dark);
    QTest::newRow("Chinese, Light") << Chinese << int(Controls::ThemeManager::Light);
}

void FactoryCalPanelTest::pageWithoutConnection()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    // Declared before the page, so it outlives it: locals are destroyed in reverse order.
    const RowLook look(language, theme);

    Cfg configurator; // never started: no connection
    FactoryCalibrationPanel page(&configurator);
    page.resize(220, 720);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The expected text goes through the same translation as the page's. The literal below is what
    // proves that the Chinese translation is really there, as an untranslated text would pass this
    // line.
    QCOMPARE(page.statusLabel()->text(),
             QCoreApplication::translate("FactoryCalibrationPanel", "VNA is not connected."));
    if (look.chinese())
        QCOMPARE(page.statusLabel()->text(), QString::fromUtf8("VNA未连接。"));
    QVERIFY(!page.doneButton()->isEnabled());
    QVERIFY(!page.writeButton()->isEnabled());
    // Step buttons belong to a session's plan. Without a connection no session starts, so there
    // are none, and the configurator is not marked busy either.
    QVERIFY(page.stepWidgets().isEmpty());
    QVERIFY(!page.session()->isRunning());
    QVERIFY(!configurator.isCalibrationBusy());
    page.grab().save(GrabFolder + QStringLiteral("/not-connected-%1-%2.png")
                                      .arg(look.chinese() ? "zh" : "en", theme ? "light" : "dark"));
}

// The whole path of an operator in one run: eight steps, Done, a corrected sweep, Write, a write
// followed by a failed resume, and the recovery of the stored file into another folder. Later
// parts build on the file and the session of the earlier ones, so their order cannot be changed.
void FactoryCalPanelTest::operatorRun()
{
    QVERIFY(startWindow());
    const QString rollback =
        QDir(sessionDirectoryPath()).filePath(QStringLiteral("factory_calibration_rollback.cal"));
    QVERIFY(makeUserCalibration());
    // Measured before the page is shown; the long message near the end must not have widened the
    // side panel.
    const int menuWidth = menu()->width();
    QVERIFY(openPage());
    // A running session claims the instrument for calibration, has put the user's calibration
    // aside in the rollback file and switched it off. The size of a file that does not exist is 0,
    // so the next check covers existence as well.
    QVERIFY(cfg()->isCalibrationBusy());
    QVERIFY(QFileInfo(rollback).size() > 0);
    QCOMPARE(activeType(cfg()), QString::number(VNA_CALIBRATION_NONE));
    grab(QStringLiteral("session-en-dark"));

    QStringList keys;
    QStringList titles;
    for (const Session::StepEntry &e : session()->steps()) {
        keys << e.key;
        titles << e.title;
    }
    // This order gives the step indexes used throughout the tests: 0 is the open and 1 the short
    // on port 1, 2 the load on port 1, 6 the through and 7 isolation.
    QCOMPARE(keys, QStringList({"Open:1", "Short:1", "Load:1", "Open:2", "Short:2", "Load:2", "Through:1:2",
                                "Isolation"}));
    QCOMPARE(titles.at(0), QStringLiteral("Port 1 Open"));
    QCOMPARE(titles.at(6), QStringLiteral("Through"));
    QCOMPARE(panel()->stepWidgets().at(0).button->labelText(), QStringLiteral("Ready"));

    // While a step is measured nothing else can start and the menu cannot be left.
    QVERIFY(m_server->control("SET dut OPEN") == "OK");
    // Clicked here and not through measureStep, because the state between the click and the result
    // is what is looked at.
    QTest::mouseClick(panel()->stepWidgets().at(0).button, Qt::LeftButton);
    // Checked without letting events run: the phase changes within the click itself, so there is
    // no moment in which a second step could be started.
    QCOMPARE(session()->status().phase, Phase::Measuring);
    QVERIFY(!menu()->isFirstLevelNavigationEnabled());
    QVERIFY(!panel()->writeButton()->isEnabled());
    for (const FactoryCalibrationPanel::StepWidgets &w : panel()->stepWidgets())
        QVERIFY(!w.button->isEnabled());
    // Asks whether the bar would show if the panel did, so the answer does not depend on the state
    // of the window around it.
    QVERIFY(panel()->stepWidgets().at(0).progressBar->isVisibleTo(panel()));
    int lastProgress = 0;
    // The lambda runs again at every poll and compares the progress with the one seen before: 60
    // followed by 40 ends the program. qFatal is used since QVERIFY's plain return does not fit a
    // lambda that returns a bool.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const int progress = session()->steps().at(0).progress;
            if (progress < lastProgress)
                qFatal("progress went back from %d to %d", lastProgress, progress);
            lastProgress = progress;
            return session()->steps().at(0).measured || session()->status().phase == Phase::Failed;
        }(),
        WaitMs);
    QVERIFY2(session()->steps().at(0).measured, qPrintable(session()->status().message));
    QCOMPARE(panel()->stepWidgets().at(0).button->labelText(), QStringLiteral("Completed"));
    QVERIFY(menu()->isFirstLevelNavigationEnabled());
    // The step is swept segment by segment, yet its data holds all 1001 points of the grid.
    QCOMPARE(session()->steps().at(0).data["data"].toObject()["points"].toArray().size(), 1001);

    for (int i = 1; i < 8; ++i) {
        // Done must stay off before each remaining step, also at i = 7, when seven are measured
        // and only isolation is left.
        QVERIFY2(!panel()->doneButton()->isEnabled(), qPrintable(QString::number(i)));
        QVERIFY2(measureStep(i), qPrintable(keys.at(i) + QStringLiteral(": ") + session()->status().message));
        if (i == 2)
            grab(QStringLiteral("steps-completed-en-dark"));
    }
    QCOMPARE(session()->status().phase, Phase::AllMeasured);
    QVERIFY(panel()->doneButton()->isEnabled());
    grab(QStringLiteral("all-measured-en-dark"));

    // The spy has to exist before the click, because the signal is sent while Done is handled.
    QSignalSpy applied(panel(), &FactoryCalibrationPanel::calibrationApplied);
    QTest::mouseClick(panel()->doneButton(), Qt::LeftButton);
    // No wait is needed: the file is made and applied before the click returns.
    QCOMPARE(session()->status().phase, Phase::Applied);
    const QString defaultPath = defaultCalibrationFilePath(QStringLiteral("SIM0001"));
    QCOMPARE(QFileInfo(defaultPath).fileName(), QStringLiteral("default_calbrate_SIM0001.cal"));
    QCOMPARE(
        session()->status().message,
        QStringLiteral("Factory calibration file generated: %1").arg(QDir::toNativeSeparators(defaultPath)));
    QCOMPARE(panel()->statusText(), session()->status().message);
    {
        // The folder of the file is wider than the side panel: it wraps or is shortened in its
        // middle, never clipped, and the tool tip has it whole.
        QLabel *status = panel()->statusLabel();
        // The usable width for text inside the label. The text is laid out again in that width
        // with practically unlimited height, so lines that can wrap do; a result wider than the
        // room means a single piece too long for a line.
        const int room = labelTextRoom(status);
        QVERIFY2(status->fontMetrics()
                         .boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, status->text())
                         .width() <= room,
                 qPrintable(status->text()));
        QVERIFY2(status->text().endsWith(QStringLiteral("0001.cal")), qPrintable(status->text()));
        // Either the whole message is shown, or it was shortened and the tool tip carries it in
        // full.
        QVERIFY(status->text() == session()->status().message ||
                status->toolTip() == session()->status().message);
    }
    QCOMPARE(applied.count(), 1);
    // The signal names the calibration without folder and without the ".cal" ending.
    QCOMPARE(applied.first().first().toString(), QStringLiteral("default_calbrate_SIM0001"));
    QVERIFY(validateFactoryCalibrationFile(defaultPath, QStringLiteral("SIM0001")).ok);
    QCOMPARE(QJsonDocument::fromJson(readFile(defaultPath))["lumetra"]["calibrationSweep"]["mode"].toString(),
             QStringLiteral("segmentedFrequency"));
    QVERIFY(!QFileInfo::exists(rollback)); // the factory calibration replaced the user's for good
    // None was active during the session; now the calibration just made is in force.
    QCOMPARE(activeType(cfg()), QString::number(VNA_CALIBRATION_SOLT_12));
    // The step labels are reset after applying, ready for another round.
    for (const Session::StepEntry &e : session()->steps())
        QCOMPARE(e.valueText, QStringLiteral("Ready"));
    grab(QStringLiteral("applied-en-dark"));

    // The instrument's corrected view of its filter is the filter.
    QVERIFY(m_server->control("SET dut FILTER") == "OK");
    const HeldSweep sweep = sweepWhileHeld(*cfg(), 1001, WaitMs, AfterHeldSweep::Continue);
    QCOMPARE(sweep.x.size(), 1001);
    QCOMPARE(int(sweep.stage), 1);
    // The wanted values come from the filter's own model, computed for each swept frequency at the
    // level of the session's sweep.
    const BandPassFilterDut filter;
    const double level = session()->previewSweep().powerLevel;
    double worst = 0.0;
    for (int i = 0; i < sweep.x.size(); ++i) {
        const SMatrix truth = filter.sParameters(sweep.x.at(i), level);
        // The size of the complex difference, so errors in magnitude and in phase both count. The
        // largest one over all points must stay below 0.01 on the linear scale.
        worst = qMax(worst, std::abs(sweep.s21.at(i) - truth.s21));
        worst = qMax(worst, std::abs(sweep.s11.at(i) - truth.s11));
    }
    QVERIFY2(worst < 0.01, qPrintable(QString::number(worst)));

    // Write stores the file in the instrument; another instrument folder recovers the same bytes.
    Controls::OpenFileDlg::setScriptedPaths({defaultPath});
    QVERIFY(panel()->writeButton()->isEnabled());
    // Kept to tell when the result of the write replaces it.
    const QString generated = session()->status().message;
    QTest::mouseClick(panel()->writeButton(), Qt::LeftButton);
    // The write starts only after the chosen path has come back from the dialog, so unlike a step
    // it cannot be checked straight after the click.
    QTRY_VERIFY_WITH_TIMEOUT(session()->status().writing, WaitMs);
    QCOMPARE(panel()->writeButton()->text(), QStringLiteral("Writing..."));
    QVERIFY(!panel()->writeButton()->isEnabled());
    QVERIFY(!menu()->isFirstLevelNavigationEnabled());
    // Waits for both the end of the write and a new message, so the text compared below is the
    // result and not the one left from Done.
    QTRY_VERIFY_WITH_TIMEOUT(!session()->status().writing && session()->status().message != generated,
                             WaitMs);
    QCOMPARE(session()->status().message, QStringLiteral("Stored on device: default_calbrate_SIM0001.cal"));
    QCOMPARE(panel()->writeButton()->text(), QStringLiteral("Write"));
    grab(QStringLiteral("written-en-dark"));

    // A good write after which the instrument will not sweep again says so.
    QVERIFY(m_server->control("SET acquisition.run.fail ON") == "OK");
    // The path given for the first write is used up, so the second one needs its own.
    Controls::OpenFileDlg::setScriptedPaths({defaultPath});
    QSignalSpy reported(session(), &Session::notificationRequested);
    QTest::mouseClick(panel()->writeButton(), Qt::LeftButton);
    // The notification marks the end of this write. The message cannot serve for that, as it still
    // reads "Stored on device" from the first one, and writing is also false before the write
    // begins.
    QTRY_COMPARE_WITH_TIMEOUT(reported.count(), 1, WaitMs);
    QVERIFY(!session()->status().writing);
    QVERIFY(m_server->control("UNSET acquisition.run.fail") == "OK");
    QCOMPARE(session()->status().message,
             QStringLiteral(
                 "Stored on device: default_calbrate_SIM0001.cal. Unable to resume acquisition after Flash "
                 "write"));
    QCOMPARE(panel()->statusText(), session()->status().message);
    // The long message wraps inside the side panel, the file name too wide for a line shortened
    // in its middle and the whole message in the tool tip; the panel keeps its width.
    QTRY_COMPARE(menu()->width(), menuWidth);
    QLabel *status = panel()->statusLabel();
    const int room = labelTextRoom(status);
    QVERIFY2(status->fontMetrics()
                     .boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, status->text())
                     .width() <= room,
             qPrintable(status->text()));
    QVERIFY2(status->text().contains(QStringLiteral("default_cal")) &&
                 status->text().contains(QStringLiteral(".cal.")),
             qPrintable(status->text()));
    QCOMPARE(status->toolTip(), session()->status().message);
    grab(QStringLiteral("written-resume-failed-en-dark"));

    // A place where no calibration lies yet, so the recovery cannot be satisfied by a local copy.
    const QString other = m_work.filePath(QStringLiteral("second/default_calbrate_SIM0001.cal"));
    const QString exchange = InstanceContext::factoryCalibrationDirectory();
    const QString otherSession = m_work.filePath(QStringLiteral("second/session"));
    Cfg *c = cfg();
    // Paths are captured by value, as the task runs from the queue. The last argument lets the
    // recovery ask whether the connection still stands.
    auto recovered = c->enqueueTask([c, exchange, other, otherSession](vna_device *device) {
        return FactoryCalibrationStorage::runFactoryCalibrationRecovery(
            device, exchange, QStringLiteral("SIM0001"), other, otherSession, false,
            [c] { return c->isConnected(); });
    });
    QVERIFY(recovered.second);
    const FactoryCalibrationStorage::RecoveryResult result = recovered.first.get();
    // Downloaded shows that the file came from the instrument. Comparing bytes then proves that
    // writing and reading back changed nothing.
    QCOMPARE(result.disposition, FactoryCalibrationStorage::RecoveryDisposition::Downloaded);
    QCOMPARE(readFile(other), readFile(defaultPath));
}

// Write asks for the file in a dialog that holds the whole window: nothing else of the session
// can be started or left while the operator picks it.
void FactoryCalPanelTest::writeAsksForTheFileModally()
{
    QVERIFY(startWindow());
    QVERIFY(openPage());
    // Write does not need measured steps: a session that has just started allows it.
    QTRY_VERIFY_WITH_TIMEOUT(panel()->writeButton()->isEnabled(), WaitMs);
    // With no scripted path left the real dialog opens, which is what this test is about.
    QCOMPARE(Controls::OpenFileDlg::scriptedPathsLeft(), 0);
    QTest::mouseClick(panel()->writeButton(), Qt::LeftButton);
    QTRY_VERIFY(Controls::OpenFileDlg::instance()->isOpen());
    QFileDialog *picker = nullptr;
    // The dialog is found among the visible top-level windows, as OpenFileDlg is only asked here
    // whether it is open.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            picker = dialog;
    QVERIFY(picker);
    QCOMPARE(picker->windowModality(), Qt::ApplicationModal);
    // Cancelling the dialog must not start a write.
    picker->reject();
    QTRY_VERIFY(!Controls::OpenFileDlg::instance()->isOpen());
    QVERIFY(!session()->status().writing);
}

// From the click on a step until it is measured no other step can be started, also while the
// first step's connection check runs.
void FactoryCalPanelTest::otherStepsWaitWhileOneRuns()
{
    QVERIFY(startWindow());
    QVERIFY(openPage());
    QTRY_VERIFY_WITH_TIMEOUT(panel()->stepWidgets().at(1).button->isEnabled(), WaitMs);
    QVERIFY(m_server->control("SET dut " + standardFor(session()->steps().at(0).key)) == "OK");
    QTest::mouseClick(panel()->stepWidgets().at(0).button, Qt::LeftButton);
    // The step is current as soon as the click returns, so the connection check that runs first is
    // covered as well.
    QCOMPARE(session()->currentStep(), 0);
    // The clicked step's own button is off too, so a second click cannot start it twice.
    for (int i = 0; i < panel()->stepWidgets().size(); ++i)
        QVERIFY2(!panel()->stepWidgets().at(i).button->isEnabled(), qPrintable(QString::number(i)));
    QTRY_VERIFY_WITH_TIMEOUT(session()->steps().at(0).measured, WaitMs);
    // Waited for separately, since the other buttons come back when the step is over as a whole.
    QTRY_VERIFY_WITH_TIMEOUT(panel()->stepWidgets().at(1).button->isEnabled(), WaitMs);
}

// A step turned down by the check must cost nothing but that step: the session runs on, what was
// measured before is kept, the preview sweep returns and the step can be tried again.
void FactoryCalPanelTest::loadWithOpenFailsConnectionCheck()
{
    QVERIFY(startWindow());
    QVERIFY(openPage());
    QVERIFY(measureStep(0));
    // An open where the load belongs: the live frames give it away before anything is measured.
    QVERIFY(m_server->control("SET dut OPEN") == "OK");
    // Scripted before the click, because the message would otherwise wait for an operator and hold
    // the test.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted});
    QTest::mouseClick(panel()->stepWidgets().at(2).button, Qt::LeftButton);
    QCOMPARE(panel()->stepWidgets().at(2).button->labelText(), QStringLiteral("Checking..."));
    grab(QStringLiteral("checking-en-dark"));
    // A negative index means that no step is under way.
    QTRY_VERIFY_WITH_TIMEOUT(session()->currentStep() < 0, WaitMs);
    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().text,
             QStringLiteral("Connection problem. Check the calibration standard connection."));
    QCOMPARE(records.first().title, QStringLiteral("Factory Calibration"));
    // The message can only be confirmed, there is nothing to cancel.
    QVERIFY(!records.first().cancelVisible);
    QVERIFY(session()->isRunning());
    // Idle and not Failed: a wrong connection is the operator's to correct and does not end the
    // session.
    QCOMPARE(session()->status().phase, Phase::Idle);
    QCOMPARE(session()->steps().at(2).valueText, QStringLiteral("Ready"));
    QVERIFY(!session()->steps().at(2).measured);
    QVERIFY(session()->steps().at(0).measured);
    QVERIFY(panel()->stepWidgets().at(2).button->isEnabled());
    QCOMPARE(session()->previewSweep().points, 1001u);
    // The check had put its own segment sweep on the instrument. Now the applied sweep is the
    // preview again.
    QVERIFY(Cfg::sameFrequencySweep(cfg()->appliedConfig().profile.value<Cfg::FreqSweepProfile>(),
                                    session()->previewSweep()));

    // The right standard passes the same check.
    QVERIFY(measureStep(2));
}

void FactoryCalPanelTest::abortMidStepRestoresUserCalibration()
{
    QVERIFY(startWindow());
    QVERIFY(makeUserCalibration());
    // The complete document the instrument saves, compared with a second one at the end. The check
    // that it is not empty keeps two failed reads from passing as equal.
    const QJsonObject before = instrumentCalibration(cfg(), m_work.filePath(QStringLiteral("before.cal")));
    QVERIFY(!before.isEmpty());
    // Read before the page opens, as the session replaces the sweep with its preview.
    const Cfg::AppliedConfig userSweep = cfg()->requestedConfig();
    QVERIFY(openPage());

    // A long measurement, aborted on the instrument half way.
    QVERIFY(m_server->control("SET cal.measure.ms 60000") == "OK");
    // The right standard for step 1, so the connection check passes and the abort is the only
    // reason left for a failure.
    QVERIFY(m_server->control("SET dut SHORT") == "OK");
    QTest::mouseClick(panel()->stepWidgets().at(1).button, Qt::LeftButton);
    // The abort needs a measurement that is under way, so the test waits until the instrument
    // reports one.
    QTRY_VERIFY_WITH_TIMEOUT(
        cfg()->calibrationState().progressState == 1 || cfg()->calibrationState().progressState == 2, WaitMs);
    grab(QStringLiteral("measuring-en-dark"));
    // Sent to the device past the session, which has to find out by itself. The abort names the
    // operation, so its number is read from the status first.
    auto aborted = cfg()->enqueueTask([](vna_device *device) {
        vna_calibration_measurement_status status{};
        return vna_get_calibration_measurement_status(device, &status) == VNA_OK &&
               vna_abort_calibration_measurement(device, uint64_t(status.operation)) == VNA_OK;
    });
    QVERIFY(aborted.second && aborted.first.get());
    QTRY_COMPARE_WITH_TIMEOUT(session()->status().phase, Phase::Failed, WaitMs);
    QCOMPARE(session()->status().message,
             QStringLiteral(
                 "The factory calibration measurement was aborted. Re-enter FactoryCal and start again."));
    QCOMPARE(panel()->statusLabel()->text(), session()->status().message);
    // A failed session gives up everything it held: it no longer runs, the instrument is free for
    // others and the step list is empty.
    QVERIFY(!session()->isRunning());
    QVERIFY(!cfg()->isCalibrationBusy());
    QVERIFY(session()->steps().isEmpty());
    grab(QStringLiteral("failed-en-dark"));
    m_server->control("SET cal.measure.ms -1");

    // After a failure the rollback file stays on disk, while Done removes it in operatorRun.
    QVERIFY(QFileInfo::exists(
        QDir(sessionDirectoryPath()).filePath(QStringLiteral("factory_calibration_rollback.cal"))));
    QCOMPARE(instrumentCalibration(cfg(), m_work.filePath(QStringLiteral("after.cal"))), before);
    QVERIFY(Cfg::sameFrequencySweep(cfg()->requestedConfig().profile.value<Cfg::FreqSweepProfile>(),
                                    userSweep.profile.value<Cfg::FreqSweepProfile>()));

    // A failed page does not start again by itself; leaving and re-entering does.
    QVERIFY(menu()->goBack());
    // openPage succeeds only with a running session of eight steps, so this shows that the failure
    // left nothing that blocks a new start.
    QVERIFY(openPage());
}

void FactoryCalPanelTest::failedStartGivesTheUserBack_data()
{
    QTest::addColumn<QByteArrayList>("knobs");
    QTest::addColumn<QString>("message");
    // The preview needs 1001 points and the instrument takes only 1000, so the sweep it applies is
    // not the one asked for. The user's own sweep has fewer points and can be restored unchanged
    // under the same limit.
    QTest::newRow("a sweep the instrument clamps")
        << QByteArrayList{"SET sweep.points.clamp 1000"} << "Unable to start factory calibration.";
    QTest::newRow("a server without segmented data")
        << QByteArrayList{"SET cal.data.legacy ON"}
        << "Unable to read segmented calibration data. Update the Server to a version supporting segmented "
           "factory calibration.";
}

// A start that fails after the user's calibration went aside: the page says why, the rollback
// file holds the user's calibration, and the instrument has it and the user's sweep back.
void FactoryCalPanelTest::failedStartGivesTheUserBack()
{
    QFETCH(QByteArrayList, knobs);
    QFETCH(QString, message);
    QVERIFY(startWindow());
    QVERIFY(makeUserCalibration());
    const QJsonObject before = instrumentCalibration(cfg(), m_work.filePath(QStringLiteral("before.cal")));
    QVERIFY(!before.isEmpty());
    const Cfg::AppliedConfig userSweep = cfg()->appliedConfig();
    QVERIFY(userSweep.profile.value<Cfg::FreqSweepProfile>().points < 1000); // left alone by the clamp
    const QString rollback =
        QDir(sessionDirectoryPath()).filePath(QStringLiteral("factory_calibration_rollback.cal"));
    // Whatever is read from this path at the end must have been written by the start that fails
    // here.
    QFile::remove(rollback);

    for (const QByteArray &knob : qAsConst(knobs))
        QCOMPARE(m_server->control(knob), QByteArray("OK"));
    // Shown directly and not through openPage, which would wait for a session that never gets to
    // run.
    QVERIFY(menu()->showPage(menu()->pages().indexOf(panel())));
    QTRY_COMPARE_WITH_TIMEOUT(session()->status().phase, Phase::Failed, WaitMs);
    QCOMPARE(session()->status().message, message);
    QCOMPARE(panel()->statusLabel()->text(), message);
    QVERIFY(!session()->isRunning());
    QVERIFY(session()->steps().isEmpty());
    QVERIFY(!cfg()->isCalibrationBusy());
    QCOMPARE(QJsonDocument::fromJson(readFile(rollback)).object(), before);
    QCOMPARE(instrumentCalibration(cfg(), m_work.filePath(QStringLiteral("after.cal"))), before);
    QVERIFY(activeType(cfg()) != QString::number(VNA_CALIBRATION_NONE));
    // The request for the user's sweep is already made when the failure shows. The applied one
    // follows once the instrument has taken it, so it is waited for below.
    QVERIFY(Cfg::sameFrequencySweep(cfg()->requestedConfig().profile.value<Cfg::FreqSweepProfile>(),
                                    userSweep.profile.value<Cfg::FreqSweepProfile>()));
    QTRY_VERIFY_WITH_TIMEOUT(
        Cfg::sameFrequencySweep(cfg()->appliedConfig().profile.value<Cfg::FreqSweepProfile>(),
                                userSweep.profile.value<Cfg::FreqSweepProfile>()),
        WaitMs);
}

void FactoryCalPanelTest::disconnectMidSessionRestoresUserCalibration()
{
    QVERIFY(startWindow());
    QVERIFY(makeUserCalibration());
    const QJsonObject before = instrumentCalibration(cfg(), m_work.filePath(QStringLiteral("before.cal")));
    QVERIFY(!before.isEmpty());
    QVERIFY(openPage());
    // One measured step marks this session; a step 0 that is unmeasured later tells the new
    // session from this one.
    QVERIFY(measureStep(0));
    QCOMPARE(activeType(cfg()), QString::number(VNA_CALIBRATION_NONE));

    // The number changes with each connection. Waiting for isConnected alone could end before the
    // loss was even noticed.
    const quint64 generation = cfg()->currentConnectionGeneration();
    QVERIFY(m_server->control("DROP") == "OK");
    QTRY_VERIFY_WITH_TIMEOUT(cfg()->currentConnectionGeneration() != generation && cfg()->isConnected(),
                             WaitMs);
    // The page is still shown: a fresh session starts once the user's calibration is back.
    QTRY_VERIFY_WITH_TIMEOUT(session()->isRunning() && session()->steps().size() == 8 &&
                                 !session()->steps().at(0).measured,
                             WaitMs);
    // The new session has put the user's calibration aside once more.
    QCOMPARE(activeType(cfg()), QString::number(VNA_CALIBRATION_NONE));

    // Leaving the page ends that session too; the instrument holds the user's calibration again.
    QVERIFY(menu()->goBack());
    QTRY_VERIFY_WITH_TIMEOUT(!session()->isRunning(), WaitMs);
    // The calibration has now gone through two sessions with a lost connection between them and
    // must still be the same document.
    QCOMPARE(instrumentCalibration(cfg(), m_work.filePath(QStringLiteral("after.cal"))), before);

    // A lost connection while the page shows reads as such.
    m_server.reset();
    // No session can run without a server, so the page is only shown and its message awaited.
    QVERIFY(menu()->showPage(menu()->pages().indexOf(panel())));
    QTRY_COMPARE_WITH_TIMEOUT(panel()->statusLabel()->text(), QStringLiteral("VNA is not connected."),
                              WaitMs);
    QVERIFY(!panel()->doneButton()->isEnabled());
    QVERIFY(!panel()->writeButton()->isEnabled());
}

// The session's segment sweeps end below markers placed higher up; the markers of every plot
// come back with the preview after the step and stand exactly where they stood once the user's
// sweep is back.
void FactoryCalPanelTest::leavingGivesMarkersBack()
{
    QVERIFY(startWindow());
    // Uncoupled, so each plot keeps markers of its own and no plot's restore can stand in for another's.
    const bool wasCoupled = MarkerCoupler::couplingEnabled();
    MarkerCoupler::setCouplingEnabled(false);
    // Coupling is shared by the whole program. The guard sets it back also when a failed check
    // leaves the test early.
    auto coupled = qScopeGuard([wasCoupled] { MarkerCoupler::setCouplingEnabled(wasCoupled); });
    struct Placed
    {
        // Points to a manager that belongs to the window; the markers in before are copies, so
        // later moves do not change them.
        MarkerManager *markers;
        int curve;
        QVector<Marker> before;
    };
    QVector<Placed> plots;
    m_window->plotContextManager()->forEachContext([&plots](RectPlotContext &context) {
        if (context.markerManager && context.traceManager)
            plots.append({context.markerManager, context.traceManager->activeTraceId(), {}});
    });
    // With a single plot, markers restored from another plot could not be noticed.
    QVERIFY2(plots.size() >= 2, qPrintable(QString::number(plots.size())));
    const QVector<double> keys{4e9, 5e8};
    for (int p = 0; p < plots.size(); ++p) {
        Placed &plot = plots[p];
        for (int i = 0; i < keys.size(); ++i) {
            // Each plot a little apart, so no plot can take another's positions.
            const double key = keys.at(i) + p * 5e7;
            QVERIFY(plot.markers->setActive(plot.curve, i + 1, true));
            // Placing is tried again until it succeeds. Marker numbers start at 1, hence i + 1.
            QTRY_VERIFY_WITH_TIMEOUT(plot.markers->setMarkerPosByKey(plot.curve, i + 1, key), WaitMs);
            plot.before << *plot.markers->get(plot.curve, i + 1);
            // A marker snaps to a point of the sweep near the wanted key. Staying within 20 MHz
            // keeps markers of neighbouring plots apart, since their keys differ by 50 MHz.
            QVERIFY2(std::abs(plot.before.last().keyValue - key) < 2e7,
                     qPrintable(QString::number(plot.before.last().keyValue)));
        }
    }
    const Cfg::AppliedConfig userSweep = cfg()->appliedConfig();

    QVERIFY(openPage());
    QVERIFY(measureStep(0));
    // Back on the preview (1001 points from 100 kHz): the nearest point, not the segment's end.
    const auto misplaced = [&plots] {
        QStringList wrong;
        for (int p = 0; p < plots.size(); ++p)
            for (int i = 0; i < plots.at(p).before.size(); ++i) {
                const double key = plots.at(p).markers->get(plots.at(p).curve, i + 1)->keyValue;
                // Written as a negated comparison so that a position that is not a number counts
                // as misplaced too. The 6 MHz allowed for the coarser grid is far below the 50 MHz
                // between plots.
                if (!(std::abs(key - plots.at(p).before.at(i).keyValue) < 6e6))
                    wrong << QStringLiteral("plot %1 marker %2 at %3").arg(p).arg(i + 1).arg(key);
            }
        return wrong;
    };
    // A plain wait and a separate check, so that a failure can name the markers that are off and
    // where they stand.
    const bool placed = QTest::qWaitFor([&misplaced] { return misplaced().isEmpty(); }, WaitMs / 2);
    QVERIFY2(placed, qPrintable(misplaced().join(QStringLiteral(", "))));

    QVERIFY(menu()->goBack());
    QTRY_VERIFY_WITH_TIMEOUT(!session()->isRunning(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        Cfg::sameFrequencySweep(cfg()->appliedConfig().profile.value<Cfg::FreqSweepProfile>(),
                                userSweep.profile.value<Cfg::FreqSweepProfile>()),
        WaitMs);
    for (const Placed &plot : plots)
        for (int i = 0; i < keys.size(); ++i) {
            // The applied settings may be there before the data of that sweep, so the index is
            // waited for. The frequency is then compared without the tolerance used on the
            // preview.
            QTRY_COMPARE_WITH_TIMEOUT(plot.markers->get(plot.curve, i + 1)->dataIndex,
                                      plot.before.at(i).dataIndex, WaitMs);
            QCOMPARE(plot.markers->get(plot.curve, i + 1)->keyValue, plot.before.at(i).keyValue);
            QVERIFY(plot.markers->get(plot.curve, i + 1)->active);
        }
}

// The worker may notice a lost server between a start's connection check and its first job;
// the window must not then wait on that job until a server comes back (none will here).
void FactoryCalPanelTest::lossBeforeFirstJobDoesNotHoldTheWindow()
{
    QVERIFY(startWindow());
    Cfg *c = cfg();
    bool held = false;
    // Runs between the connection check of a start and its first job. The flag lets it act once,
    // should another start come by.
    session()->setStartCheckedHookForTest([this, c, &held] {
        if (held)
            return;
        held = true;
        m_server.reset();
        // The GUI thread stays here, as a busy machine may hold it, until the worker saw the loss.
        const QDeadlineTimer deadline(WaitMs);
        // Sleeps without handling events, so the window learns nothing of the loss until the hook
        // returns and the start goes on.
        while (c->isConnected() && !deadline.hasExpired())
            QThread::msleep(5);
    });
    QVERIFY(menu()->showPage(menu()->titles().indexOf(QStringLiteral("FactoryCal"))));
    // Shows that the hook was really reached; without that the checks below would prove nothing
    // about a loss at this point.
    QTRY_VERIFY_WITH_TIMEOUT(held, WaitMs);
    QVERIFY(!c->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(!session()->isRunning() && session()->steps().isEmpty(), WaitMs);
    QVERIFY(!c->isCalibrationBusy());
    QTRY_COMPARE_WITH_TIMEOUT(panel()->statusLabel()->text(), QStringLiteral("VNA is not connected."),
                              WaitMs);
    // Removed while the local flag it refers to still exists.
    session()->setStartCheckedHookForTest(nullptr);
}

void FactoryCalPanelTest::pathMessagesFitTheLine_data()
{
    // Takes over the columns and three rows of the other table and adds the fourth, so both
    // languages are covered in both themes.
    pageInLanguagesAndThemes_data();
    QTest::newRow("en-dark") << "English" << int(Controls::ThemeManager::Dark);
}

// The messages that name the generated file and the stored one, in the side panel's width: no
// line runs out of the label, the file name keeps both ends, and the tool tip has the whole text.
void FactoryCalPanelTest::pathMessagesFitTheLine()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    Utils::StyleHelper::setCurrentLanguage(language);
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Theme(theme));
    auto restore = qScopeGuard([] { restoreDefaultLook(); });
    const QString tag = QTest::currentDataTag();
    // Only the text matters here: the file is not created.
    const QString file = QDir::toNativeSeparators(
        m_work.filePath(QStringLiteral("configuration/defaultCalibrate/default_calbrate_SIM0001.cal")));
    const QString generated =
        QCoreApplication::translate("FactoryCalibrationPanel", "Factory calibration file generated: %1")
            .arg(file);
    // Put together from the same translated pieces as the message after a write whose resume
    // failed, with the file name alone in place of the whole path.
    const QString stored = QCoreApplication::translate("FactoryCalibrationPanel", "Stored on device: %1")
                               .arg(QFileInfo(file).fileName()) +
                           QCoreApplication::translate("FactoryCalibrationPanel", ". %1")
                               .arg(QStringLiteral("Unable to resume acquisition after Flash write"));
    QWidget host;
    host.setObjectName(QStringLiteral("host"));
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page needs no configurator, since its texts are sent by hand. Declared after the host,
    // it is destroyed first and takes itself out of the host's children, so the host does not try
    // to delete an object on the stack.
    FactoryCalibrationPanel page(nullptr);
    layout->addWidget(&page);
    host.resize(210, 720); // the side panel's width
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    for (const auto &[name, text] : {std::make_pair(QStringLiteral("generated"), generated),
                                     std::make_pair(QStringLiteral("stored"), stored)}) {
        // Sent in the session's name, which brings any text to the status line without a
        // calibration.
        emit page.session()->statusTextRequested(text);
        // The label must have its new size before height and width are compared.
        QApplication::processEvents();
        QLabel *status = page.statusLabel();
        QCOMPARE(page.statusText(), text);
        const int room = labelTextRoom(status);
        const QRect drawn =
            status->fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, status->text());
        QVERIFY2(drawn.width() <= room, qPrintable(status->text()));
        // Besides the width, the wrapped lines together must fit the height the label was given,
        // or the last ones would be cut off.
        QVERIFY2(drawn.height() <= status->height(), qPrintable(status->text()));
        QVERIFY2(status->text().contains(QStringLiteral("default_ca")) &&
                     status->text().contains(QStringLiteral("0001.cal")),
                 qPrintable(status->text()));
        // The ellipsis character: at this width both messages must have been shortened, and the
        // tool tip has the full text.
        QVERIFY(status->text().contains(QChar(0x2026)));
        QCOMPARE(status->toolTip(), text);
        host.grab().save(GrabFolder + QStringLiteral("/path-%1-%2.png").arg(name, tag));
    }
}

// English in the dark theme is left out, as operatorRun already takes those pictures.
void FactoryCalPanelTest::pageInLanguagesAndThemes_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    QTest::newRow("en-light") << "English" << int(Controls::ThemeManager::Light);
    QTest::newRow("zh-dark") << Chinese << int(Controls::ThemeManager::Dark);
    QTest::newRow("zh-light") << Chinese << int(Controls::ThemeManager::Light);
}

void FactoryCalPanelTest::pageInLanguagesAndThemes()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    // Set before the window is built, so its texts are made in this language from the start.
    Utils::StyleHelper::setCurrentLanguage(language);
    auto restore = qScopeGuard([] { restoreDefaultLook(); });
    const QString tag = QTest::currentDataTag();
    QVERIFY(startWindow());
    // The window starts in the theme the user saved; the picture's theme is chosen after it.
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Theme(theme));
    QVERIFY(openPage());
    grab(QStringLiteral("session-") + tag);
    // One completed step gives the second picture a finished, a running and several waiting steps
    // side by side.
    QVERIFY(measureStep(0));
    QVERIFY(m_server->control("SET cal.measure.ms 60000") == "OK");
    QVERIFY(m_server->control("SET dut SHORT") == "OK");
    QTest::mouseClick(panel()->stepWidgets().at(1).button, Qt::LeftButton);
    // Any of these signs means that the measurement has moved on from its beginning, so the
    // picture shows a step at work. The long measuring time set above keeps it from finishing
    // first.
    QTRY_VERIFY_WITH_TIMEOUT(session()->steps().at(1).progress > 0 || session()->currentSegment() > 0 ||
                                 cfg()->calibrationState().progressState == 2,
                             WaitMs);
    grab(QStringLiteral("measuring-") + tag);
    m_server->control("SET cal.measure.ms -1");
}

// Makes a QApplication, which the widgets need, and runs the slots. The moc output is included
// below because the class with Q_OBJECT is declared in a source file.
QTEST_MAIN(FactoryCalPanelTest)
#include "tst_factorycalpanel.moc"
