// The RQ-14 inspection page in the real window against the simulated server: the side menu's
// "RQ14 Test", a dual-kit run through the step dialog, a failing stage, and the dialogs' pictures.
#include "calibration/defaultcalibration.h"
#include "controls/dialog.h"
#include "controls/messagedialog.h"
#include "desktopurlcatcher.h"
#include "display/contexts/plotcontextmanager.h"
#include "factorycal/factorycalibrationpanel.h"
#include "factorycal/factorycalibrationsession.h"
#include "inspectionfixtures.h"
#include "lookwalk.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/menucontainer.h"
#include "markers/markermanager.h"
#include "orvacalfixture.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/textfit.h"
#include "production/z38pcbatestcontroller.h"
#include "production/z38pcbatestpanel.h"
#include "production/z38testpanel.h"
#include "rq14/inspectionplan.h"
#include "rq14/inspectionreportdocuments.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14inspectionpanel.h"
#include "rq14/rq14inspectionreportwriter.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "utils/stylehelper.h"
#include "windowstartup.h"
#include "windowtestsupport.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>

using Cfg = VnaAsyncConfigurator;
using Rq14Inspection::InspectionStageId;

namespace {

// Limit in milliseconds for steps that only need the window, the server or a short tool run to
// settle. The waits return as soon as their condition holds, so a generous value costs time only
// when a test is failing.
constexpr int WaitMs = 60000;
// Limit for waits that span measuring: a stage has to sweep and be judged before the next step, a
// failure form or the results appear.
constexpr int RunMs = 120000;
// Initialised before main() runs, so TestPaths::grabFolder() is called while no application object
// exists yet.
const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("rq14"));

// Writes one widget's picture as a PNG into the grab folder. mkpath() also succeeds when the
// folder is already there, so each call can ask for it and no test has to prepare it.
void saveGrab(QWidget *widget, const QString &name)
{
    QDir().mkpath(GrabFolder);
    widget->grab().save(QStringLiteral("%1/%2.png").arg(GrabFolder, name));
}

} // namespace

// Drives the panel in two ways. Tests that launch a window talk to a simulated server and change
// its "dut" settings to stand for what an operator connects; the others build a bare panel on no
// configurator, or an unconnected one, and emit the controller's signals or set its result
// directly. QtTest runs the private slots in the order they are declared and calls cleanup() after
// each, so a window or server does not outlive its test. The one thing deliberately carried
// between tests is m_lastResult.
class Rq14PanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void pageInTheMenu();
    void startHintSaysWhy();
    void stageRequestsAreChecked_data();
    void stageRequestsAreChecked();
    void resultsShowWhyAndRetry();
    void retriedReportRefreshesDialog();
    void refusedStartShownAndPanelKeepsWidth();
    void testPagesGiveMarkersBack();
    void wholeRunThroughDialogs();
    void pictures();
    void startWaitsWhileDeviceHeld_data();
    void startWaitsWhileDeviceHeld();
    void factoryCalThenInspectionOnTheShippedSetUp();

private:
    bool startWindow();
    // beforeShow is handed on to showWindowOn(). startWaitsWhileDeviceHeld() needs it to attach
    // its signal spies early; startWindow() leaves it empty.
    bool launchWindow(const std::function<void(MainWindow *)> &beforeShow = {});
    // The page of the menu title in every language and theme while the device is held.
    void pictureHeldPage(const QString &title);
    Rq14InspectionPanel *openPage();
    // Connects what the open step asks for and presses its primary button.
    bool answerStep(int step, int total, bool expectFailure = false);
    // Waits for the step dialog's failed-stage form of the given step.
    bool waitForStageFailure(Rq14InspectionPanel *panel, int step, int total);

    // Holds the files of the window under test for the whole run of this program; the folder is
    // removed with the test object.
    QTemporaryDir m_root;
    // The process id keeps two runs of this program on one machine apart: the local factory
    // calibration file is found by serial, and cleanup() deletes it.
    QString m_serial = QStringLiteral("RQ14W%1").arg(QCoreApplication::applicationPid());
    std::unique_ptr<TessoradFixture> m_server;
    // Declared after the server, so it is destroyed before it even if cleanup() did not get to
    // run. The window is a client of that server.
    std::unique_ptr<MainWindow> m_window;
    // Left by wholeRunThroughDialogs() for pictures(), which then shows a really measured run. It
    // stays empty when pictures() is run alone, and that test fills in a result of its own.
    InspectionResult m_lastResult;
};

void Rq14PanelTest::initTestCase()
{
    // Comes first, so that standard paths asked for from here on point to Qt's test locations and
    // not to the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
}

void Rq14PanelTest::cleanupTestCase()
{
    // Repeats the removal done in cleanup(), so no calibration file of this process's serial stays
    // behind.
    QFile::remove(defaultCalibrationFilePath(m_serial));
    InstanceContext::releaseAll();
}

void Rq14PanelTest::cleanup()
{
    // The window goes first, while the server it is connected to still runs. Tests that never
    // launched a window arrive here with both pointers null, and reset() does nothing then.
    m_window.reset();
    m_server.reset();
    InstanceContext::switchDevice(QString(), QString());
    // Each window recovers the factory calibration from its own server again.
    QFile::remove(defaultCalibrationFilePath(m_serial));
}

bool Rq14PanelTest::startWindow()
{
    // False here means the server or the window did not come up; false from the wait below means
    // the window is there but never reached a connection with an active factory calibration.
    if (!launchWindow())
        return false;
    Cfg *cfg = m_window->configurator();
    // The connection handler recovers the instrument's factory calibration and activates it.
    return QTest::qWaitFor(
        [cfg] { return cfg->isConnected() && isFactoryTwoPortCalibration(cfg->calibrationState()); }, WaitMs);
}

bool Rq14PanelTest::launchWindow(const std::function<void(MainWindow *)> &beforeShow)
{
    // The small time scale shortens the simulated sweeps, and the noise is scaled down to a tenth.
    // The last test starts its own server and changes only the time scale.
    m_server = startRq14Server(m_serial, {"SET sweep.timescale 0.02", "SET noise.scale 0.1"});
    // m_server stays null on failure, so the window is never launched without something to connect
    // to.
    if (!m_server)
        return false;
    m_window = showWindowOn(*m_server, m_serial, beforeShow);
    return m_window != nullptr;
}

Rq14InspectionPanel *Rq14PanelTest::openPage()
{
    // titles() and pages() are parallel lists, so the index found in one is used in the other. The
    // title is looked up in English even after a look with another language was applied, as
    // refusedStartShownAndPanelKeepsWidth() does, so titles() has to keep answering to the source
    // text.
    MenuContainer *menu = m_window->menuContainer();
    const int index = menu->titles().indexOf(QStringLiteral("RQ14 Test"));
    if (index < 0 || !menu->showPage(index))
        return nullptr;
    return qobject_cast<Rq14InspectionPanel *>(menu->pages().at(index));
}

bool Rq14PanelTest::answerStep(int step, int total, bool expectFailure)
{
    MenuContainer *menu = m_window->menuContainer();
    // An unknown title gives index -1, for which value() returns a null pointer instead of
    // asserting as at() would; the cast then yields null and the check below catches it.
    auto *panel =
        qobject_cast<Rq14InspectionPanel *>(menu->pages().value(menu->titles().indexOf("RQ14 Test")));
    if (!panel)
        return false;
    // Includes the total and the spaces after it, so the match is on the exact step: for step 1 of
    // 4 the text is "Step 1/4" and four spaces, which a title beginning "Step 1/40" would not
    // satisfy.
    const QString prefix = QStringLiteral("Step %1/%2    ").arg(step).arg(total);
    // Waits with the long limit because the previous stage may still be measuring. The dialog is
    // tested first, so its title and button are read only once it exists; the enabled button tells
    // a step that can be answered from one still being inspected.
    if (!QTest::qWaitFor(
            [panel, &prefix] {
                return panel->stepDialog() && panel->stepDialog()->isVisible() &&
                       panel->stepTitleLine()->text().startsWith(prefix) &&
                       panel->stepPrimaryButton()->isEnabled();
            },
            RunMs)) {
        qWarning() << "no step" << prefix
                   << (panel->stepStateLine() ? panel->stepStateLine()->text() : QString())
                   << (panel->stepTitleLine() ? panel->stepTitleLine()->text() : QString());
        return false;
    }
    Q_UNUSED(expectFailure)
    const InspectionStagePlanEntry &entry =
        inspectionStagePlan(InspectionMode::DualMechanicalKit).at(step - 1);
    // Both ports are set before the click, because confirming the step starts the measurement.
    // Step numbers start at 1 and the plan at 0, so step 2 takes the fixtures of entry 1.
    m_server->control("SET dut.port1 " + fixtureWord(entry.port1Fixture));
    m_server->control("SET dut.port2 " + fixtureWord(entry.port2Fixture));
    QTest::mouseClick(panel->stepPrimaryButton(), Qt::LeftButton);
    // Read without waiting, so the page must switch its state line while it handles the click
    // itself.
    return panel->stepStateLine()->text() == QStringLiteral("Connection confirmed; inspecting…");
}

bool Rq14PanelTest::waitForStageFailure(Rq14InspectionPanel *panel, int step, int total)
{
    const QString prefix = QStringLiteral("Step %1/%2    ").arg(step).arg(total);
    // The title alone can't show a failure, as it is the same while the stage is first asked for.
    // The visible and enabled Ignore button is what marks the failed form.
    const bool failed = QTest::qWaitFor(
        [panel, &prefix] {
            return panel->stepDialog() && panel->stepTitleLine()->text().startsWith(prefix) &&
                   panel->stepIgnoreButton()->isVisible() && panel->stepIgnoreButton()->isEnabled();
        },
        RunMs);
    if (!failed)
        qWarning() << "no failure at" << prefix
                   << (panel->stepStateLine() ? panel->stepStateLine()->text() : "");
    return failed;
}

// Extracts a PDF's text with the external pdftotext tool; "-" sends it to standard output and
// "-layout" keeps the columns in place. No-break spaces become plain ones so that callers can
// search with ordinary strings. If the tool can't be started or doesn't finish in time the text is
// empty, and a caller's search for an expected phrase fails.
QString pdfText(const QString &path)
{
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!text.waitForFinished(WaitMs))
        return QString();
    return QString::fromUtf8(text.readAllStandardOutput()).replace(QChar(0xa0), QLatin1Char(' '));
}

// A file that can't be opened or parsed yields an empty object. Its values then read as empty
// strings, false or empty arrays, so the comparisons in the caller fail instead of crashing.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

void Rq14PanelTest::pageInTheMenu()
{
    // The full start-up is needed here, because the page is expected to show the initial
    // calibration as completed as soon as it opens.
    QVERIFY(startWindow());
    Rq14InspectionPanel *panel = openPage();
    QVERIFY(panel);
    QCOMPARE(panel->deviceLine()->text(), QStringLiteral("Device: RQ-14\nSerial: %1").arg(m_serial));
    QCOMPARE(panel->calibrationLine()->text(), QStringLiteral("Initial calibration: completed ✓"));
    // No mode has been chosen yet: Start is hidden altogether, not merely disabled, and without a
    // run there is nothing to cancel and no result to show.
    QVERIFY(!panel->startButton()->isVisible());
    QVERIFY(!panel->cancelButton()->isEnabled());
    QVERIFY(!panel->resultsButton()->isEnabled());
    QVERIFY(!panel->reportBase().isEmpty());
    QTest::mouseClick(panel->modeButton(1), Qt::LeftButton);
    // The chosen button carries a check mark on a second line and the other one keeps its plain
    // label, so the choice can be read from the text alone.
    QCOMPARE(panel->modeButton(1)->text(), QStringLiteral("Dual Mechanical Kits\n\u221a"));
    QCOMPARE(panel->modeButton(0)->text(), QStringLiteral("Single Mechanical Kit"));
    QVERIFY(panel->startButton()->isVisible());
    // Start becomes visible at once but may stay disabled while the window's start-up work still
    // holds the device, hence the wait. If it never becomes enabled, the hint line is printed as
    // the reason.
    QTRY_VERIFY2_WITH_TIMEOUT(panel->startButton()->isEnabled(), qPrintable(panel->startHintLine()->text()),
                              WaitMs);
    QVERIFY(!panel->startHintLine()->isVisible());
    // The reports go where an operator finds them, not into the hidden session folder.
    QVERIFY2(!panel->reportBase().contains(QLatin1String("/session")), qPrintable(panel->reportBase()));
    // Back in view while idle, the mode is asked again.
    panel->hide();
    panel->show();
    QVERIFY(!panel->startButton()->isVisible());

    // The dialog is found by its object name because it is a child of the panel. The checks below
    // sample the 25 rows, with the band in column 1, the limit in column 2 and the parameter in
    // column 3.
    QTest::mouseClick(panel->limitsButton(), Qt::LeftButton);
    Controls::Dialog *limits =
        panel->findChild<Controls::Dialog *>(QStringLiteral("Rq14InspectionLimitsDialog"));
    QVERIFY(limits);
    auto *table = limits->findChild<QTableWidget *>();
    QCOMPARE(table->rowCount(), 25);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("100 kHz-1 MHz"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("< -50 dB"));
    QCOMPARE(table->item(4, 3)->text(), QStringLiteral("S21 / S12"));
    QCOMPARE(table->item(7, 1)->text(), QStringLiteral("3 GHz-4.5 GHz"));
    QCOMPARE(table->item(9, 2)->text(), QString::fromUtf8("±0.05 dB"));
    limits->close();
}

// A Start that stays disabled says which of its checks fails.
void Rq14PanelTest::startHintSaysWhy()
{
    // The hint function has to cope with a missing configurator, since a panel can be built on
    // nullptr, as the next line does.
    QCOMPARE(inspectionStartHint(nullptr), QStringLiteral("VNA controller is unavailable"));
    Rq14InspectionPanel panel(nullptr);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The reason is held back until a mode is chosen: nothing has been asked of the operator yet,
    // so a hint would explain a button that isn't visible.
    QVERIFY(!panel.startHintLine()->isVisible());
    QTest::mouseClick(panel.modeButton(0), Qt::LeftButton);
    QVERIFY(!panel.startButton()->isEnabled());
    QVERIFY(panel.startHintLine()->isVisible());
    QCOMPARE(panel.startHintLine()->text(), QStringLiteral("VNA controller is unavailable"));

    // An analyser the start check refuses: the page says what the controller would say.
    Cfg idle(false);
    // The object exists but has no connection, so the hint moves on from the missing controller to
    // the next check that fails.
    QCOMPARE(inspectionStartHint(&idle), QStringLiteral("VNA is not connected"));
    Rq14InspectionPanel offline(&idle);
    offline.show();
    QVERIFY(QTest::qWaitForWindowExposed(&offline));
    QTest::mouseClick(offline.modeButton(1), Qt::LeftButton);
    QVERIFY(!offline.startButton()->isEnabled());
    QCOMPARE(offline.startHintLine()->text(), QStringLiteral("VNA is not connected"));
    QString error;
    // Calls the controller directly, past the disabled button. It must refuse with the same words
    // as the hint, so that the page and the controller can't drift apart in what they tell the
    // operator.
    QVERIFY(!offline.controller()->start(InspectionMode::DualMechanicalKit, m_root.path(), &error));
    QCOMPARE(error, offline.startHintLine()->text());
}

void Rq14PanelTest::stageRequestsAreChecked_data()
{
    QTest::addColumn<bool>("modeChosen");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("stage"); // index into the dual-kit plan
    QTest::addColumn<bool>("valid");
    QTest::newRow("first stage") << true << 1 << 4 << 0 << true;
    QTest::newRow("last stage") << true << 4 << 4 << 3 << true;
    // From here on each row breaks one thing about an otherwise fitting request. Steps count from
    // 1, so 0 lies just before the plan.
    QTest::newRow("step 0") << true << 0 << 4 << 0 << false;
    // Step 5 of 4 is paired with the existing plan entry 3, so that the test can still look up a
    // stage; the step number alone makes the request invalid.
    QTest::newRow("beyond the plan") << true << 5 << 4 << 3 << false;
    QTest::newRow("another total") << true << 1 << 3 << 0 << false;
    // Step 1 of 4 fits by its numbers, but plan entry 1 belongs to step 2. Numbers and stage are
    // required to agree.
    QTest::newRow("another stage") << true << 1 << 4 << 1 << false;
    QTest::newRow("no mode chosen") << false << 1 << 4 << 0 << false;
}

// A stage request that does not fit the chosen kit's plan is never offered to the operator: the
// page says so, disables the step's buttons and cancels.
void Rq14PanelTest::stageRequestsAreChecked()
{
    QFETCH(bool, modeChosen);
    QFETCH(int, step);
    QFETCH(int, total);
    QFETCH(int, stage);
    QFETCH(bool, valid);
    const QVector<InspectionStagePlanEntry> &plan = inspectionStagePlan(InspectionMode::DualMechanicalKit);
    // The rows above are written for a plan of four stages. A plan of another length would change
    // what they mean, so that is caught here first.
    QCOMPARE(plan.size(), 4);
    Rq14InspectionPanel panel(nullptr);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    if (modeChosen) {
        QTest::mouseClick(panel.modeButton(1), Qt::LeftButton);
        // The signal is emitted from outside, so no device or running inspection is needed. This
        // first, valid request opens the dialog; without it the refusal below would have no
        // buttons to disable and no earlier title to keep.
        emit panel.controller()->stageRequested(1, 4, plan.at(0).stageId, QStringLiteral("First"),
                                                QStringLiteral("Connect the Load."));
        QVERIFY(panel.stepDialog());
    }
    emit panel.controller()->stageRequested(step, total, plan.at(stage).stageId, QStringLiteral("Asked"),
                                            QStringLiteral("Connect it."));
    // The same sentence is expected on the page's status line and, if a step dialog is open, on
    // its error line too.
    const QString invalid =
        QStringLiteral("Inspection stage state is invalid; cancelling and restoring the pre-test state.");
    if (valid) {
        QVERIFY(panel.stepDialog());
        QCOMPARE(panel.stepTitleLine()->text(), QStringLiteral("Step %1/%2    Asked").arg(step).arg(total));
        QVERIFY(panel.stepPrimaryButton()->isEnabled());
        QVERIFY(panel.statusLine()->text() != invalid);
        return;
    }
    QCOMPARE(panel.statusLine()->text(), invalid);
    // Without a mode there is no plan to compare with, so even step 1 of 4 with its proper stage
    // is refused, and no dialog may appear.
    if (!modeChosen) {
        QVERIFY(!panel.stepDialog());
        return;
    }
    QCOMPARE(panel.stepErrorLine()->text(), invalid);
    // The title is still that of the first request, which shows that nothing of the refused one
    // reached the operator.
    QCOMPARE(panel.stepTitleLine()->text(), QStringLiteral("Step 1/4    First"));
    for (QPushButton *button :
         {panel.stepPrimaryButton(), panel.stepIgnoreButton(), panel.stepCancelButton()})
        QVERIFY(!button->isEnabled());
}

// The results dialog of a run that ended in an error says why, marks the failing band and shows a
// failed retry's reason where the operator is looking.
void Rq14PanelTest::resultsShowWhyAndRetry()
{
    Rq14InspectionPanel panel(nullptr);
    panel.resize(1200, 800);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The two outcomes differ on purpose: the measurement itself gave FAIL, while the run as a
    // whole counts as an error. The result is made by hand, so every text the dialog has to show
    // is known exactly.
    InspectionResult result;
    result.runId = QStringLiteral("run-1");
    result.deviceUid = QStringLiteral("SN1");
    result.outcome = TestOutcome::Error;
    result.inspectionOutcome = TestOutcome::Fail;
    result.error = QStringLiteral("Timed out waiting for inspection sweep settings to take effect");
    result.restoreError = QStringLiteral("Original sweep configuration restore/readback mismatch");
    result.warnings = QStringList{QStringLiteral("Effective Directivity exceeded (attempt 1)")};
    result.reportError = QStringLiteral("Unable to create report file: /media/usb/a.json");
    InspectionMetricResult metric;
    // Each band becomes a table row: row 0 passes and row 1 fails. The values have more decimals
    // than are shown, so -55.123456 has to appear as "-55.123 dB".
    metric.bands.resize(2);
    metric.bands[0].outcome = TestOutcome::Pass;
    metric.bands[0].worstValueDb = -55.123456;
    metric.bands[1].outcome = TestOutcome::Fail;
    metric.bands[1].worstValueDb = -41.98765;
    result.curves = {metric};
    // Puts the finished result into the controller as if a run had just ended; the dialog and the
    // retry button both work from there.
    panel.controller()->setResult(result);
    panel.showResultsDialog();
    Controls::Dialog *dialog = panel.resultsDialog();
    QVERIFY(dialog);
    auto *notes = dialog->findChild<QLabel *>(QStringLiteral("notesLine"));
    QVERIFY(notes && notes->isVisible());
    QCOMPARE(notes->text(), QStringLiteral("Error: %1\nRestore error: %2\nWarning: %3")
                                .arg(result.error, result.restoreError, result.warnings.at(0)));
    auto *table = dialog->findChild<QTableWidget *>();
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("-55.123 dB"));
    // A passing row sets no text colour of its own and so keeps the theme's. Only the failing one
    // gets the outcome colour in column 6 and bold type.
    QVERIFY(!table->item(0, 0)->data(Qt::ForegroundRole).isValid());
    QCOMPARE(table->item(1, 6)->foreground().color(), inspectionOutcomeColor(TestOutcome::Fail));
    QVERIFY(table->item(1, 0)->font().bold());

    auto *report = dialog->findChild<QLabel *>(QStringLiteral("reportLine"));
    QCOMPARE(report->text(), QStringLiteral("Report not saved: %1").arg(result.reportError));
    // There is no saved report, so there is no folder to open.
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("openReportFolderButton"))->isHidden());
    // Retry works on the controller's result, which has no run directory because none was
    // prepared. The attempt therefore fails at once, and its new reason has to replace the old one
    // both in the dialog and on the status line.
    auto *retry = dialog->findChild<QPushButton *>(QStringLiteral("retryButton"));
    QVERIFY(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    // The retry failed for another reason (no run folder was ever prepared): the dialog says so.
    QCOMPARE(report->text(),
             QStringLiteral("Report not saved: The inspection report run directory is not prepared"));
    QVERIFY(retry->isVisible());
    QCOMPARE(panel.statusLine()->text(),
             QStringLiteral("The inspection report run directory is not prepared"));
    dialog->close();

    // A clean run has no notes.
    InspectionResult clean;
    clean.runId = QStringLiteral("run-2");
    clean.outcome = TestOutcome::Pass;
    panel.controller()->setResult(clean);
    // The closed dialog is let go of only once the event loop runs. Waiting for that makes sure
    // the next call builds a dialog for the clean result and the check below doesn't look at the
    // old one.
    QTRY_VERIFY(!panel.resultsDialog());
    panel.showResultsDialog();
    QVERIFY(panel.resultsDialog()->findChild<QLabel *>(QStringLiteral("notesLine"))->isHidden());
}

// A report that could not be written, saved by "Retry Save Report": the open dialog stops saying
// ERROR and shows the inspection's own outcome.
void Rq14PanelTest::retriedReportRefreshesDialog()
{
    Rq14InspectionPanel panel(nullptr);
    panel.resize(1200, 800);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTemporaryDir reports;
    InspectionResult result;
    result.runId = QStringLiteral("run-retry");
    result.deviceUid = QStringLiteral("SN1");
    // Both times are set because the run is supposed to have finished; equal values are enough, as
    // no duration is checked.
    result.startedAt = QDateTime::currentDateTimeUtc();
    result.finishedAt = result.startedAt;
    result.outcome = TestOutcome::Error;
    result.inspectionOutcome = TestOutcome::Fail;
    QString error;
    // Has to come before setResult(): it fills in the run directory in this result, and the
    // controller must receive the result with that directory for the retry to have a place to
    // write to.
    QVERIFY2(Rq14InspectionReportWriter::prepareRunDirectory(&result, reports.path(), &error),
             qPrintable(error));
    // An invented failure that puts the result in the state of a lost report. The directory
    // prepared above is writable, so the retry can succeed.
    result.reportError = QStringLiteral("Unable to create report file: /media/usb/a.json");
    panel.controller()->setResult(result);
    panel.showResultsDialog();
    Controls::Dialog *dialog = panel.resultsDialog();
    QVERIFY(dialog);
    auto *summary = dialog->findChild<QLabel *>(QStringLiteral("summary"));
    QVERIFY(summary->text().startsWith(inspectionOutcomeDisplayName(TestOutcome::Error)));
    auto *retry = dialog->findChild<QPushButton *>(QStringLiteral("retryButton"));
    QVERIFY(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    // Fetched again after the click, because the retry changes the controller's result and not the
    // local one.
    const InspectionResult saved = panel.controller()->result();
    QVERIFY2(saved.reportError.isEmpty(), qPrintable(saved.reportError));
    // With the report saved, the error that came only from the report is gone, and the overall
    // outcome falls back from Error to the inspection's own Fail.
    QCOMPARE(saved.outcome, TestOutcome::Fail);
    QVERIFY(retry->isHidden());
    QCOMPARE(summary->text(), inspectionSummaryText(saved));
    // The line feed makes sure the outcome's name stands alone on the first line and is not just
    // the beginning of a longer text.
    QVERIFY(summary->text().startsWith(inspectionOutcomeDisplayName(TestOutcome::Fail) + QLatin1Char('\n')));
    QCOMPARE(summary->styleSheet(), inspectionOutcomeStyle(TestOutcome::Fail));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("reportLine"))->text(),
             QStringLiteral("Report saved: %1").arg(saved.runDirectory));
    dialog->close();
}

// Starts the controller refuses are said on the page's hint line; the long reasons wrap inside
// the side panel, which has its old width again after Back.
void Rq14PanelTest::refusedStartShownAndPanelKeepsWidth()
{
    QVERIFY(startWindow());
    MenuContainer *menu = m_window->menuContainer();
    // Measured before the page is opened, as the reference for the comparison after Back.
    const int width = menu->width();
    Rq14InspectionPanel *panel = openPage();
    QVERIFY(panel);
    QTest::mouseClick(panel->modeButton(1), Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(panel->startButton()->isEnabled(), qPrintable(panel->startHintLine()->text()),
                              WaitMs);

    // The report folder cannot be made: its parent is a file.
    QTemporaryDir work;
    // An ordinary file stands where a folder would be needed, so creating "usb/reports" fails on
    // every platform and for every user, without relying on permissions.
    QFile blocker(work.filePath(QStringLiteral("usb")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    panel->setReportBase(blocker.fileName() + QStringLiteral("/reports"));
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    // The refusal is immediate: the state and the hint are checked right after the click, without
    // waiting.
    QVERIFY(!panel->isInspectionRunning());
    QVERIFY(panel->startHintLine()->isVisible());
    QVERIFY2(panel->startHintLine()->text().startsWith(
                 QLatin1String("Unable to create inspection report root directory")),
             qPrintable(panel->startHintLine()->text()));
    // The path may break after each folder, and reads as it is.
    QVERIFY(panel->startHintLine()->text().contains(QStringLiteral("/\u200b")));
    // The zero-width spaces (U+200B) are only break points for the label. They are taken out of a
    // copy before comparing, since the real path doesn't contain them.
    QVERIFY(QString(panel->startHintLine()->text())
                .remove(QChar(0x200b))
                .contains(blocker.fileName() + "/reports"));
    saveGrab(panel, QStringLiteral("rq14_refused_report_folder"));

    // A folder name too long for any line: shortened in its middle, both ends kept, the whole text
    // in the tool tip.
    const QString longName = QStringLiteral("OperatorsUsbStickWithAFolderNameMuchWiderThanTheSidePanel");
    panel->setReportBase(blocker.fileName() + QLatin1Char('/') + longName);
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    // The shown text and the full text are two different things from here on: the label holds the
    // shortened form, and fittedLabelFullText() gives back the message it was made from.
    QLabel *hint = panel->startHintLine();
    QVERIFY(hint->isVisible());
    QVERIFY(fittedLabelFullText(hint).remove(QChar(0x200b)).contains(longName));
    QVERIFY2(!hint->text().contains(longName), qPrintable(hint->text()));
    QVERIFY(hint->text().contains(QChar(0x2026)));
    const int room = labelTextRoom(hint);
    // Lays the text out the way a wrapping label does, in a rectangle as wide as the label's room
    // and far taller than needed, so only the width can be exceeded. A single word that can't be
    // broken would make the result wider than the room.
    QVERIFY2(
        hint->fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, hint->text()).width() <=
            room,
        qPrintable(hint->text()));
    QCOMPARE(hint->toolTip(), fittedLabelFullText(hint));
    saveGrab(panel, QStringLiteral("rq14_refused_long_folder"));

    // The local factory calibration file is gone.
    panel->setReportBase(work.filePath(QStringLiteral("reports")));
    // The file is moved aside and not deleted, because the rest of the test needs the calibration
    // again.
    const QString local = defaultCalibrationFilePath(m_serial);
    const QString kept = work.filePath(QStringLiteral("kept.cal"));
    QVERIFY(QFile::rename(local, kept));
    QTest::mouseClick(panel->modeButton(1), Qt::LeftButton);
    // The page may notice the missing file when the mode is chosen, or only when Start is pressed.
    // Both are accepted, as long as no run begins and the hint names the file.
    if (panel->startButton()->isEnabled())
        QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QVERIFY(!panel->isInspectionRunning());
    QVERIFY(panel->startHintLine()->isVisible());
    QVERIFY2(
        panel->startHintLine()->text().startsWith(QLatin1String("Unable to open factory calibration file")),
        qPrintable(panel->startHintLine()->text()));
    QVERIFY(QFile::rename(kept, local));
    // Choosing again starts over.
    QTest::mouseClick(panel->modeButton(0), Qt::LeftButton);
    // The file is back and the other mode has been chosen, so the old refusal must not linger.
    QTRY_VERIFY(!panel->startHintLine()->isVisible());

    // Provokes the long refusal once more, so that the page is left with a wrapped hint on it.
    // That is the case in which the side panel could stay too wide.
    panel->setReportBase(blocker.fileName() + QStringLiteral("/reports"));
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QVERIFY(panel->startHintLine()->isVisible());
    QVERIFY(menu->goBack());
    // The layout may need a few events to settle after Back, so the width is awaited.
    QTRY_COMPARE(menu->width(), width);

    // The refusal as the operator sees it in every look.
    LookWalk walk;
    QVERIFY(walk.loadLanguages());
    // The report folder is still the impossible one, so each Start below is refused again and no
    // inspection begins. The mode has to be chosen in every round, because the page asks for it
    // anew whenever it comes back into view.
    for (const Look &look : walk.looks()) {
        walk.apply(look);
        QVERIFY(openPage());
        QTest::mouseClick(panel->modeButton(1), Qt::LeftButton);
        QTest::mouseClick(panel->startButton(), Qt::LeftButton);
        QVERIFY(panel->startHintLine()->isVisible());
        saveGrab(menu, QStringLiteral("rq14_refused_%1").arg(look.name()));
        QVERIFY(menu->goBack());
    }
}

// Every plot's markers stand where they stood once a production test has given the user's
// sweep back, though the test's own sweep has another grid.
void Rq14PanelTest::testPagesGiveMarkersBack()
{
    QVERIFY(startWindow());
    Cfg *cfg = m_window->configurator();
    // A narrow sweep with a fine grid: 100 MHz over 1001 points gives a step of 100 kHz. That grid
    // is much finer than the one the production test uses.
    Cfg::FreqSweepProfile user;
    user.startFreq = 2.6e9;
    user.stopFreq = 2.7e9;
    user.points = 1001;
    user.ifbw = 10e3;
    cfg->setFrequencySweep(user, 0, Cfg::FrequencyEdit::Stop);
    // Waits for the applied configuration and not just for the request, so that the markers are
    // placed on data of this sweep.
    QTRY_VERIFY_WITH_TIMEOUT(
        Cfg::sameFrequencySweep(cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>(), user), WaitMs);
    // Between two points of the test's 6 MHz grid: the nearest of them is 2.9 MHz away.
    const double key = 2.6731e9;
    QList<MarkerManager *> plots;
    // Collects the marker manager of each plot in the window, since the restoring has to work for
    // all of them.
    m_window->plotContextManager()->forEachContext(
        [&plots](RectPlotContext &context) { plots << context.markerManager; });
    QVector<Marker> before;
    for (MarkerManager *markers : qAsConst(plots)) {
        QVERIFY(markers->setActive(1, 1, true));
        // The call reports whether the marker could be placed, and is repeated until it succeeds.
        // At 2.6731 GHz the marker falls on point 731 of the user's grid, as 73.1 MHz divided by
        // 100 kHz is 731.
        QTRY_VERIFY_WITH_TIMEOUT(markers->setMarkerPosByKey(1, 1, key), WaitMs);
        // A copy of the marker, not a pointer: the manager's own marker may move during the test,
        // and the comparison needs the values from before.
        before << *markers->get(1, 1);
        // One grid step is the tolerance, enough to show that the marker stands where it was put.
        QVERIFY2(std::abs(before.last().keyValue - key) < 1e5,
                 qPrintable(QString::number(before.last().keyValue)));
    }
    // Without this check the loops would have nothing to compare and the test would pass on a
    // window without plots.
    QVERIFY(!plots.isEmpty());

    MenuContainer *menu = m_window->menuContainer();
    const int index = menu->titles().indexOf(QStringLiteral("Z38PCBA TEST"));
    QVERIFY(index >= 0 && menu->showPage(index));
    auto *page = qobject_cast<Z38PcbaTestPanel *>(menu->pages().at(index));
    QVERIFY(page);
    // Attached before the click, so the signal can't be missed however quickly the test ends.
    QSignalSpy finished(page, &Z38PcbaTestPanel::testFinished);
    QPushButton *start = nullptr;
    // The page is searched for its start button by the visible text; the checks below fail if no
    // button carries it.
    for (QPushButton *button : page->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("PCBA TEST"))
            start = button;
    QVERIFY(start);
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, RunMs);
    // The signal's first argument has to be true; if it isn't, the restore error is printed as the
    // reason.
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(page->controller()->result().restoreError));
    QTRY_VERIFY_WITH_TIMEOUT(
        Cfg::sameFrequencySweep(cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>(), user), WaitMs);
    for (int i = 0; i < plots.size(); ++i) {
        // The data index is awaited, because the plots have to receive a trace of the restored
        // sweep first. Once it is right, the frequency must match exactly and not only to the
        // nearest point.
        QTRY_COMPARE_WITH_TIMEOUT(plots.at(i)->get(1, 1)->dataIndex, before.at(i).dataIndex, WaitMs);
        QCOMPARE(plots.at(i)->get(1, 1)->keyValue, before.at(i).keyValue);
    }
    page->stopTest();
}

// A whole dual-kit inspection through the page and its step dialog: a failing Load stage retested
// after the load is replaced, a failing Through stage ignored, then a second run cancelled at its
// first step. The written reports are read back.
void Rq14PanelTest::wholeRunThroughDialogs()
{
    QVERIFY(startWindow());
    Rq14InspectionPanel *panel = openPage();
    QVERIFY(panel);
    QTemporaryDir reports;
    // The reports go to a temporary folder, so the run leaves nothing in the operator's report
    // location.
    panel->setReportBase(reports.path());
    QTest::mouseClick(panel->modeButton(1), Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(panel->startButton()->isEnabled(), qPrintable(panel->startHintLine()->text()),
                              WaitMs);
    // In a 50 ohm system a 51 ohm load reflects (51 - 50) / (51 + 50), about 0.0099 of the wave,
    // which is roughly -40 dB. That is enough for the Load stage to fail.
    QCOMPARE(m_server->control("SET dut.load.ohm 51"), QByteArray("OK")); // a worn load
    // The window's own start-up jobs may still hold the device on a loaded machine: the start is
    // refused as "occupied" and the operator presses Start again, as here.
    const bool started = QTest::qWaitFor(
        [panel] {
            if (!panel->isInspectionRunning() && panel->startButton()->isEnabled())
                QTest::mouseClick(panel->startButton(), Qt::LeftButton);
            return panel->isInspectionRunning();
        },
        WaitMs);
    QVERIFY2(started, qPrintable(panel->statusLine()->text()));
    QVERIFY(answerStep(1, 4));
    // Step 1 must come back in its failed form and not lead on to step 2.
    QVERIFY(waitForStageFailure(panel, 1, 4));
    QCOMPARE(panel->stepPrimaryButton()->text(), QStringLiteral("Retest Current Stage"));
    QCOMPARE(m_server->control("SET dut.load.ohm 50"), QByteArray("OK")); // the load replaced
    QTest::mouseClick(panel->stepPrimaryButton(), Qt::LeftButton);
    // The same button that confirmed the connection now starts the retest, which needs no second
    // confirmation. Step 2 below appears only after the retest has passed.
    QCOMPARE(panel->stepStateLine()->text(), QStringLiteral("Retesting the current stage…"));
    QVERIFY(answerStep(2, 4));
    QVERIFY(answerStep(3, 4));
    // Set after step 3 was answered and before step 4 is, so the loss is in place when the Through
    // is measured. answerStep() changes only the fixtures at the ports and leaves this setting
    // alone.
    QCOMPARE(m_server->control("SET dut.through.lossdb 3"), QByteArray("OK")); // a damaged cable
    QVERIFY(answerStep(4, 4));
    QVERIFY(waitForStageFailure(panel, 4, 4));
    // Ignoring accepts the failed stage and lets the run finish. The stage still counts as
    // completed, so four completed stages go together with an overall FAIL.
    QTest::mouseClick(panel->stepIgnoreButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(panel->resultsDialog() && !panel->isInspectionRunning(), RunMs);
    QVERIFY(!panel->stepDialog());
    const InspectionResult result = panel->controller()->result();
    QCOMPARE(result.outcome, TestOutcome::Fail);
    QCOMPARE(result.completedStages.size(), 4);

    // The dialog: the failing band stands out, the warnings are listed, the folder opens.
    Controls::Dialog *dialog = panel->resultsDialog();
    auto *table = dialog->findChild<QTableWidget *>();
    int failing = 0;
    // Checks both directions: each failing row is bold in column 0, and no other row is. The flag
    // is also added up as 0 or 1, so that the check below can tell that at least one failing row
    // was seen.
    for (int row = 0; row < table->rowCount(); ++row) {
        const bool failed = table->item(row, 6)->text() == QStringLiteral("FAIL");
        failing += failed;
        QCOMPARE(table->item(row, 0)->font().bold(), failed);
    }
    QVERIFY(failing > 0);
    auto *notes = dialog->findChild<QLabel *>(QStringLiteral("notesLine"));
    QVERIFY(notes->isVisible());
    // The first, failed try of the Load stage stays in the warnings even though the retest passed,
    // so the operator can see that a retest took place.
    QVERIFY2(notes->text().contains(QStringLiteral("(attempt 1)")), qPrintable(notes->text()));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("reportLine"))->text(),
             QStringLiteral("Report saved: %1").arg(result.runDirectory));
    // Records the addresses the application asks the desktop to open. It has to exist before the
    // click, and the test then compares the list with exactly one entry, the run's folder.
    DesktopUrlCatcher catcher;
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("openReportFolderButton")),
                      Qt::LeftButton);
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(result.runDirectory)});
    // Kept for pictures(). Later checks of this test can fail without taking the result away from
    // it.
    m_lastResult = result;

    // The reports read back: JSON, CSV and the PDF's text.
    const QString base =
        QDir(result.runDirectory)
            .filePath(m_serial + "_" + Rq14InspectionReportWriter::runTimestamp(result) + "_FAIL");
    const QJsonObject report = readJson(base + "_report.json");
    QCOMPARE(report.value("outcome").toString(), QStringLiteral("FAIL"));
    QCOMPARE(report.value("reportComplete").toBool(), true);
    QCOMPARE(report.value("completedStages").toArray().size(), 4);
    const QJsonArray captures = report.value("captures").toArray();
    // Looks for the highest attempt number among the captures of the Load stage. It starts at 0,
    // so a report without any Load capture fails the comparison as well.
    int loadAttempt = 0;
    for (const QJsonValue &capture : captures)
        if (capture.toObject().value("stageId").toString() == QStringLiteral("dual_load"))
            loadAttempt = std::max(loadAttempt, capture.toObject().value("attempt").toInt());
    QCOMPARE(loadAttempt, 2); // the retested Load stage
    QCOMPARE(captures.last().toObject().value("stageId").toString(), QStringLiteral("dual_through"));
    QFile csv(base + "_points.csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QVERIFY(lines.at(0).startsWith("metric,parameter,physical_sweep_id,frequency_hz,"));
    QVERIFY(lines.size() > 1000);
    QVERIFY(lines.at(1).startsWith("\"effective_directivity\",\"S11\","));
    const QString pdf = pdfText(base + "_report.pdf");
    QVERIFY2(pdf.contains(QStringLiteral("RQ-14 Inspection Report")), qPrintable(pdf));
    QVERIFY(pdf.contains(QStringLiteral("FAIL")));
    QVERIFY(pdf.contains(QStringLiteral("100 kHz - 1 MHz")));
    QVERIFY(pdf.contains(QStringLiteral("Warnings:")));
    QVERIFY(pdf.contains(QStringLiteral("Stages")));
    QVERIFY(pdf.contains(inspectionStageDisplayName(InspectionStageId::DualThrough)));
    QVERIFY(!pdf.contains(QStringLiteral("99999999")));
    dialog->close();

    // A second run, cancelled at its first step from the dialog.
    QTest::mouseClick(panel->modeButton(0), Qt::LeftButton);
    // This run uses the single-kit mode, so the second start also shows that the page can change
    // modes after a finished run.
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(panel->stepDialog() && panel->stepCancelButton()->isEnabled(), RunMs);
    QVERIFY2(!panel->stepInstructionLine()->text().contains(QStringLiteral(". and ")),
             qPrintable(panel->stepInstructionLine()->text()));
    QTest::mouseClick(panel->stepCancelButton(), Qt::LeftButton);
    // Cancelling is not instantaneous: the run ends only after the original sweep has been
    // restored, and the results dialog appears then.
    QTRY_VERIFY_WITH_TIMEOUT(panel->resultsDialog() && !panel->isInspectionRunning(), RunMs);
    const InspectionResult cancelled = panel->controller()->result();
    QCOMPARE(cancelled.outcome, TestOutcome::Cancelled);
    // An empty restore error means the user's sweep was put back even though the run was broken
    // off.
    QVERIFY(cancelled.restoreError.isEmpty());
    // A cancelled run is reported too, with its outcome in the file name.
    QVERIFY(QFile::exists(QDir(cancelled.runDirectory)
                              .filePath(m_serial + "_" + Rq14InspectionReportWriter::runTimestamp(cancelled) +
                                        "_CANCELLED_report.pdf")));
    panel->resultsDialog()->close();
}

void Rq14PanelTest::pictures()
{
    QVERIFY(startWindow());
    LookWalk walk;
    QVERIFY(walk.loadLanguages());
    InspectionResult result = m_lastResult;
    // No earlier test has left a result, for instance because only this one was selected. The
    // replacement has a report error, so that its dialog shows the unsaved-report state.
    if (result.runId.isEmpty()) {
        result.runId = QStringLiteral("0b8a0f9e-1111-4222-8333-444455556666");
        result.deviceUid = m_serial;
        result.outcome = TestOutcome::Fail;
        result.inspectionOutcome = TestOutcome::Fail;
        result.reportError = QStringLiteral("Unable to create report file: /media/usb/report.json");
    }
    // Made by hand to fill the parts of the dialog and the PDF that a regular run leaves empty: an
    // error, a restore error and warnings both of the run and of a single capture.
    InspectionResult errorResult;
    errorResult.runId = QStringLiteral("1c8a0f9e-1111-4222-8333-444455556666");
    errorResult.deviceUid = m_serial;
    errorResult.deviceModel = QStringLiteral("RQ-14");
    errorResult.outcome = TestOutcome::Error;
    errorResult.inspectionOutcome = TestOutcome::Error;
    errorResult.error = QCoreApplication::translate(
        "Rq14InspectionController", "Timed out waiting for inspection sweep settings to take effect");
    errorResult.restoreError = QCoreApplication::translate(
        "Rq14InspectionController", "Original sweep configuration restore/readback mismatch");
    errorResult.warnings =
        QStringList{QStringLiteral("Effective Directivity S11 exceeded the limit (attempt 1)")};
    InspectionCapture capture;
    capture.stageId = InspectionStageId::DualLoad;
    capture.stageIndex = 0;
    capture.stageCount = 4;
    capture.attempt = 2;
    capture.warnings = QStringList{
        QStringLiteral("PLL was not locked during the measurement; the result is for reference only")};
    errorResult.captures = {capture};
    for (const Look &look : walk.looks()) {
        walk.apply(look);
        const QString suffix = look.name();
        // The page at the right edge of a window-sized host, as the menu shows it: its dialogs
        // size themselves by the window, so the pictures show what an operator sees.
        QWidget host;
        host.resize(1280, 760);
        host.setStyleSheet(m_window->styleSheet());
        // Declared after the host and so destroyed before it. A child on the stack has to go
        // first, otherwise its parent would try to delete it.
        Rq14InspectionPanel panel(m_window->configurator(), &host);
        // 980 plus a width of 300 reaches exactly the host's right edge at 1280.
        panel.setGeometry(980, 0, 300, 640);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Needed before the request below: the page refuses a stage as long as no mode is chosen,
        // and this one is step 2 of the dual-kit plan.
        QTest::mouseClick(panel.modeButton(1), Qt::LeftButton);
        saveGrab(&panel, "panel-" + suffix);

        emit panel.controller()->stageRequested(
            2, 4, InspectionStageId::DualShort, inspectionStageDisplayName(InspectionStageId::DualShort),
            QCoreApplication::translate("Rq14InspectionController",
                                        "Remove the Load, connect a Short to Port 1 and Port 2, tighten "
                                        "both connections, and confirm."));
        QVERIFY(panel.stepDialog());
        saveGrab(panel.stepDialog(), "step-" + suffix);
        // Turns the open step dialog into its failed form, so one dialog serves for two pictures.
        emit panel.controller()->stageLimitExceeded(2, 4,
                                                    inspectionStageDisplayName(InspectionStageId::DualShort),
                                                    stageLimitMessage(InspectionStageId::DualShort, {}));
        saveGrab(panel.stepDialog(), "step-failed-" + suffix);

        panel.showLimitsDialog();
        auto *limits = panel.findChild<Controls::Dialog *>(QStringLiteral("Rq14InspectionLimitsDialog"));
        QVERIFY(limits);
        saveGrab(limits, "limits-" + suffix);
        limits->close();

        panel.controller()->setResult(result);
        panel.showResultsDialog();
        QVERIFY(panel.resultsDialog());
        saveGrab(panel.resultsDialog(), "results-" + suffix);
        panel.resultsDialog()->close();
        // Waits until the old dialog is gone; the next result needs a dialog of its own.
        QTRY_VERIFY(!panel.resultsDialog());

        // A run that ended in an error, its dialog and both PDFs as pictures.
        panel.controller()->setResult(errorResult);
        panel.showResultsDialog();
        QVERIFY(panel.resultsDialog());
        saveGrab(panel.resultsDialog(), "results-error-" + suffix);
        panel.resultsDialog()->close();
        // Both results go through the PDF writer in the current language. The file is named by
        // outcome and language only, so looks that differ just in their theme write the same file
        // again.
        for (const InspectionResult &printed : {result, errorResult}) {
            const QString pdf =
                QStringLiteral("%1/report-%2-%3.pdf")
                    .arg(GrabFolder,
                         QString::fromLatin1(printed.outcome == TestOutcome::Error ? "error" : "run"),
                         look.languageTag);
            QString error;
            QVERIFY2(Rq14InspectionReportWriter::writePdfReport(pdf, printed, &error), qPrintable(error));
            const QString text = pdfText(pdf);
            // This is how 0.03 looks when a double is printed with 17 significant digits. Finding
            // it would mean that a number reached the report unrounded.
            QVERIFY(!text.contains(QStringLiteral("0.029999999999999999")));
            // A translated title alone could hide headings that stayed in English, so one of those
            // is checked to be absent as well.
            if (look.languageTag == QLatin1String("zh")) {
                QVERIFY2(text.contains(QString::fromUtf8("RQ-14检验报告")), qPrintable(text));
                QVERIFY(!text.contains(QStringLiteral("Worst Frequency")));
            }
            // Turns the PDF into a picture next to it. chopped(4) takes off ".pdf", and pdftoppm
            // adds its own ending; with "-singlefile" it writes one page without a page number.
            // The exit code is 0 only if the tool was found and succeeded.
            QCOMPARE(QProcess::execute(QStringLiteral("pdftoppm"),
                                       {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("70"),
                                        QStringLiteral("-singlefile"), pdf, pdf.chopped(4)}),
                     0);
        }

        // A panel without a configurator can't start, so choosing a mode brings up the hint line
        // for the picture.
        Rq14InspectionPanel bare(nullptr);
        bare.resize(300, 640);
        bare.setStyleSheet(m_window->styleSheet());
        bare.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bare));
        QTest::mouseClick(bare.modeButton(0), Qt::LeftButton);
        saveGrab(&bare, "panel-hint-" + suffix);
    }
}

void Rq14PanelTest::pictureHeldPage(const QString &title)
{
    LookWalk walk;
    QVERIFY(walk.loadLanguages());
    // A short name for the picture files, which also decides below which panel is built. Any title
    // other than the first two is taken as the PCBA page.
    const QString name = title == QLatin1String("RQ14 Test")  ? "rq14"
                         : title == QLatin1String("Z38 Test") ? "z38"
                                                              : "pcba";
    // The caller holds the device for as long as this loop runs. The panels are built anew for
    // each look on the same configurator, so they must find the hold already in place, not learn
    // of it from a change.
    for (const Look &look : walk.looks()) {
        walk.apply(look);
        QWidget host;
        host.resize(1280, 760);
        host.setStyleSheet(m_window->styleSheet());
        Cfg *cfg = m_window->configurator();
        // The page belongs to the host, which deletes it at the end of each round.
        QWidget *page =
            name == QLatin1String("rq14")  ? static_cast<QWidget *>(new Rq14InspectionPanel(cfg, &host))
            : name == QLatin1String("z38") ? static_cast<QWidget *>(new Z38TestPanel(cfg, &host))
                                           : static_cast<QWidget *>(new Z38PcbaTestPanel(cfg, &host));
        page->setGeometry(980, 0, 300, 640);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Only the RQ-14 page asks for a mode before it shows its hint; the two production pages
        // show it straight away.
        if (auto *rq14 = qobject_cast<Rq14InspectionPanel *>(page))
            QTest::mouseClick(rq14->modeButton(1), Qt::LeftButton);
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("startHint"))->isVisible());
        saveGrab(page, QStringLiteral("held-%1-%2").arg(name, look.name()));
    }
}

void Rq14PanelTest::startWaitsWhileDeviceHeld_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("occupied");
    // The two production pages share one wording, while the RQ-14 page also mentions inspections
    // in its own.
    const QString production =
        QStringLiteral("The device is occupied by another calibration or configuration operation");
    QTest::newRow("RQ-14")
        << QStringLiteral("RQ14 Test")
        << QStringLiteral(
               "The device is occupied by another calibration, inspection, or parameter operation");
    QTest::newRow("Z38") << QStringLiteral("Z38 Test") << production;
    QTest::newRow("PCBA") << QStringLiteral("Z38PCBA TEST") << production;
}

// A page offers Start only when the device is free: not while the window's start-up jobs (its
// port-extension read) or any later job hold it, and it says why; once the hold ends, Start works.
void Rq14PanelTest::startWaitsWhileDeviceHeld()
{
    QFETCH(QString, title);
    QFETCH(QString, occupied);
    std::unique_ptr<QSignalSpy> readStarted;
    std::unique_ptr<QSignalSpy> readEnded;
    // The spies are attached through the hook, because the start-up read may begin, or even end,
    // before launchWindow() returns. Attached later they could miss it, and the waits below would
    // time out.
    QVERIFY(launchWindow([&readStarted, &readEnded](MainWindow *window) {
        readStarted =
            std::make_unique<QSignalSpy>(window->configurator(), &Cfg::portExtensionOperationStarted);
        readEnded =
            std::make_unique<QSignalSpy>(window->configurator(), &Cfg::portExtensionOperationFinished);
    }));
    Cfg *cfg = m_window->configurator();
    MenuContainer *menu = m_window->menuContainer();
    const int index = menu->titles().indexOf(title);
    QVERIFY(index >= 0 && menu->showPage(index));
    QWidget *page = menu->pages().at(index);
    auto *rq14 = qobject_cast<Rq14InspectionPanel *>(page);
    QPushButton *start = nullptr;
    // One search serves all three pages: each has its own text on the start button, and the page
    // in question is expected to have one of them.
    for (QPushButton *button : page->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Start Inspection") ||
            button->text() == QLatin1String("Start Test") || button->text() == QLatin1String("PCBA TEST"))
            start = button;
    QVERIFY(start);
    // The RQ-14 page shows Start and its hint only after a mode was chosen.
    if (rq14)
        QTest::mouseClick(rq14->modeButton(1), Qt::LeftButton);
    auto *hint = page->findChild<QLabel *>(QStringLiteral("startHint"));
    QVERIFY(hint);
    // Start-up: while the window reads the port extension, Start waits and says why.
    QVERIFY(QTest::qWaitFor([&readStarted] { return readStarted->count() >= 1; }, WaitMs));
    // The read may already be over on a fast machine, and there is nothing left to observe then.
    // The check is made only while the read is known to be running.
    if (readEnded->isEmpty()) {
        QVERIFY2(!start->isEnabled(), "Start was offered while the start-up read held the device");
        QVERIFY(hint->isVisible());
        // RQ-14 names the missing factory calibration first: it is recovered at the same time.
        if (!rq14)
            QCOMPARE(hint->text(), occupied);
    }
    QVERIFY(QTest::qWaitFor([&readEnded] { return readEnded->count() >= 1; }, WaitMs));
    // The end of the read is not the end of all start-up work, so Start is awaited and not
    // expected at once.
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QVERIFY(!hint->isVisible());

    // A later port-extension read, slowed down: the page says the device is occupied.
    QCOMPARE(m_server->control("DELAY 400"), QByteArray("OK"));
    // With each answer delayed the read is still under way when the next lines run. They don't
    // wait, so the page has to react to the announcement of the operation directly.
    cfg->refreshPortExtensionConfiguration();
    QVERIFY(!start->isEnabled());
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), occupied);
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QVERIFY(!hint->isVisible());
    QCOMPARE(m_server->control("DELAY 0"), QByteArray("OK"));

    // A hold that announces nothing (the acquisition held by a calibration) is noticed too.
    cfg->holdAcquisition();
    // Awaited, unlike the read above: no signal tells the page about this hold, so it may find out
    // a little later.
    QTRY_VERIFY_WITH_TIMEOUT(!start->isEnabled(), WaitMs);
    QCOMPARE(hint->text(), occupied);
    // Called between hold and release, because the pictures are meant to show the page while the
    // device is held.
    pictureHeldPage(title);
    cfg->releaseAcquisition();
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QVERIFY(!hint->isVisible());

    // Pressed now, the start is not refused as occupied.
    if (rq14) {
        // One click has to be enough here. wholeRunThroughDialogs() repeats the click while the
        // device may be busy; this test has made sure that it is free.
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY2(rq14->isInspectionRunning(), qPrintable(rq14->statusLine()->text()));
        rq14->stopInspection();
    } else {
        QTest::mouseClick(start, Qt::LeftButton);
        // Collects the texts of all labels on the page, so a refusal is found wherever the page
        // shows it.
        QStringList texts;
        for (QLabel *label : page->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(!texts.join('\n').contains(occupied), qPrintable(texts.join('\n')));
        // Stops the test that the click started, so the window isn't closed in the middle of it.
        if (auto *z38 = qobject_cast<Z38TestPanel *>(page))
            z38->stopTest();
        else if (auto *pcba = qobject_cast<Z38PcbaTestPanel *>(page))
            pcba->stopTest();
    }
}

// What the README tells the user to connect for a FactoryCal step.
QByteArray readmeStandard(const QString &key)
{
    // Only the beginning of the key counts, so whatever follows the standard's name, such as a
    // port, makes no difference. A key with none of the three beginnings is taken as an Open.
    if (key.startsWith(QLatin1String("Short")))
        return "SHORT";
    if (key.startsWith(QLatin1String("Load")))
        return "LOAD";
    if (key.startsWith(QLatin1String("Through")))
        return "THROUGH";
    return "OPEN";
}

// The README's path on the instrument and unit as "./lumetra.sh run" starts them (the unit first,
// the server with TESSORAD_ECAL_STATE, no factory calibration stored yet): FactoryCal with each
// step's standard connected through the "dut" knob, then the RQ-14 inspection on the factory
// calibration it made, to its report.
void Rq14PanelTest::factoryCalThenInspectionOnTheShippedSetUp()
{
    // The unit has to be started before the server, because the path of its state file is passed
    // to the server in its environment below.
    OrvaCalFixture unit;
    QVERIFY2(unit.start(), qPrintable(unit.errorString()));
    TessoradFixture::Options options;
    options.serial = m_serial;
    options.devicesJson =
        QStringLiteral("[{\"serial\":\"%1\",\"driver\":\"Corvane Z38\",\"model\":\"RQ-14\"}]")
            .arg(m_serial)
            .toUtf8();
    options.environment.insert(QStringLiteral("TESSORAD_ECAL_STATE"), unit.stateFilePath());
    m_server = std::make_unique<TessoradFixture>(options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QCOMPARE(m_server->control("SET sweep.timescale 0.02"), QByteArray("OK")); // only faster
    m_window = showWindowOn(*m_server, m_serial);
    QVERIFY(m_window);
    Cfg *cfg = m_window->configurator();
    // startWindow() can't be used here: it waits for an active factory calibration, and this
    // instrument has none yet. A connection with a frequency sweep applied is the state to begin
    // from.
    QTRY_VERIFY_WITH_TIMEOUT(cfg->isConnected() && cfg->appliedConfig().mode == Cfg::Mode::FreqSweep, WaitMs);

    MenuContainer *menu = m_window->menuContainer();
    FactoryCalibrationPanel *factory = menu->factoryCalibrationPanel();
    QVERIFY(factory && menu->showPage(menu->pages().indexOf(factory)));
    FactoryCalibrationSession *session = factory->session();
    // The session has to be running and to offer all eight steps before the loop may address them
    // by index.
    QTRY_VERIFY_WITH_TIMEOUT(session->steps().size() == 8 && session->isRunning(), WaitMs);
    // A refused step ends in a modal notice: answered, so the test sees the refusal.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted});
    for (int i = 0; i < 8; ++i) {
        const QString key = session->steps().at(i).key;
        // The standard is connected before the button is pressed, as the press starts measuring
        // whatever is at the ports.
        QCOMPARE(m_server->control("SET dut " + readmeStandard(key)), QByteArray("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(factory->stepWidgets().at(i).button->isEnabled(), WaitMs);
        QTest::mouseClick(factory->stepWidgets().at(i).button, Qt::LeftButton);
        // Ends on any of three events: the step is measured, a notice used up one of the two
        // scripted answers, or the session failed. Waiting for the measurement alone would let a
        // refused step run into the full time limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            session->steps().at(i).measured || Controls::MessageDialog::scriptedAnswersLeft() < 2 ||
                session->status().phase == FactoryCalibrationSession::SessionPhase::Failed,
            RunMs);
        // Decides which of those events it was; for a refusal the step's key and the session's
        // message are printed.
        QVERIFY2(session->steps().at(i).measured,
                 qPrintable(key + QStringLiteral(": ") + session->status().message));
    }
    // Takes back the unused answers, so that a later dialog isn't answered by leftovers.
    Controls::MessageDialog::setScriptedAnswers({});
    QTRY_VERIFY_WITH_TIMEOUT(factory->doneButton()->isEnabled(), WaitMs);
    QTest::mouseClick(factory->doneButton(), Qt::LeftButton);
    // The session has to be applied by the time the click returns, whereas the configurator's
    // calibration state below may follow a little later.
    QCOMPARE(session->status().phase, FactoryCalibrationSession::SessionPhase::Applied);
    QTRY_VERIFY_WITH_TIMEOUT(isFactoryTwoPortCalibration(cfg->calibrationState()), WaitMs);

    Rq14InspectionPanel *panel = openPage();
    QVERIFY(panel);
    QTemporaryDir reports;
    panel->setReportBase(reports.path());
    QTest::mouseClick(panel->modeButton(1), Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(panel->startButton()->isEnabled(), qPrintable(panel->startHintLine()->text()),
                              WaitMs);
    // A start can be refused while other work still holds the device, so the click is repeated
    // until a run is under way.
    const bool started = QTest::qWaitFor(
        [panel] {
            if (!panel->isInspectionRunning() && panel->startButton()->isEnabled())
                QTest::mouseClick(panel->startButton(), Qt::LeftButton);
            return panel->isInspectionRunning();
        },
        WaitMs);
    QVERIFY2(started, qPrintable(panel->statusLine()->text()));
    // Each call waits for its own step to be offered. A stage over its limits would show its
    // failed form and never lead to the next step, so the following call would time out and fail
    // the test.
    for (int step = 1; step <= 4; ++step)
        QVERIFY(answerStep(step, 4));
    QTRY_VERIFY_WITH_TIMEOUT(panel->resultsDialog() && !panel->isInspectionRunning(), RunMs);
    const InspectionResult result = panel->controller()->result();
    // The inspection measures with the calibration made above, so PASS also says that this
    // calibration is good enough for the limits. If it isn't, the warnings tell which limits were
    // exceeded.
    QVERIFY2(result.outcome == TestOutcome::Pass, qPrintable(result.warnings.join(QLatin1Char('\n'))));
    QVERIFY(QDir(result.runDirectory).exists());
    saveGrab(panel, QStringLiteral("shipped-setup-report"));
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(Rq14PanelTest)
#include "tst_rq14panel.moc"
