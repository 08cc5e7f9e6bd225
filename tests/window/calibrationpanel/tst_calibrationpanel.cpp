// The calibration panel as a user drives it, against the simulated server: the calibration
// menu, the kit choice, a whole manual two-port SOLT through the step buttons, a one-port
// session on the port the selector picks, the step progress, the correction switch, the
// rollback files of abandoned sessions, saving, and electronic calibrations with the simulated
// unit: its information, temperature, the optional isolation and the factory isolation.
#include "calibration/calibrationdocument.h"
#include "calibration/calibrationkit.h"
#include "calibration/calibrationpanel.h"
#include "calibration/calibrationpanelwidgets.h"
#include "calibration/defaultcalibration.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibrationtestdata.h"
#include "controls/filedialogs.h"
#include "controls/messagedialog.h"
#include "controls/pagedmenuwidget.h"
#include "device/vnaasyncconfigurator.h"
#include "heldsweep.h"
#include "lookwalk.h"
#include "model/deviceundertest.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "simulatedbench.h"
#include "testpaths.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <memory>

namespace {

using Cfg = VnaAsyncConfigurator;
// The upper limit of a single wait, not a pause: the waits return as soon as their condition
// holds, so the generous value costs time only when something fails.
constexpr int WaitMs = 30000;
// Used for the sweep and for the filter model alike, so measurement and truth are compared at the
// same power.
constexpr double LevelDbm = -10.0;

// The one sweep the tests calibrate and measure on. startBench() applies it, and its point count
// tells sweepWhileHeld() how long a sweep to expect.
Cfg::FreqSweepProfile profile()
{
    return filterBandSweep(LevelDbm);
}

// The largest absolute error of S21 and S11 over all points, taken as complex differences against
// the filter model. An empty sweep gives 1e9, so a limit such as "< 0.01" fails instead of passing
// on no data.
double deviationFromFilter(const HeldSweep &sweep)
{
    const BandPassFilterDut filter;
    double worst = sweep.x.isEmpty() ? 1e9 : 0.0;
    for (int i = 0; i < sweep.x.size(); ++i) {
        const SMatrix truth = filter.sParameters(sweep.x.at(i), LevelDbm);
        worst = qMax(worst, std::abs(sweep.s21.at(i) - truth.s21));
        worst = qMax(worst, std::abs(sweep.s11.at(i) - truth.s11));
    }
    return worst;
}

// The result of save() is ignored: the pictures are for people to look at and do not decide a
// test.
void saveGrab(QWidget *widget, const QString &name)
{
    widget->grab().save(
        QStringLiteral("%1/%2.png").arg(TestPaths::grabFolder(QStringLiteral("calpanel")), name));
}

// Waits for the next modal dialog and closes it (rejected) once `inspect` has read what it
// needs (returns true). The panel runs its own dialogs with exec(), so the test reaches them
// from a timer.
class ModalCatcher : public QObject
{
public:
    // Create the catcher before the click that opens the dialog: the click returns only after the
    // dialog has closed, and the timer keeps firing inside the dialog's own event loop. The
    // inspect function may be called many times, every 10 ms until it returns true.
    explicit ModalCatcher(std::function<bool(QWidget *)> inspect) : m_inspect(std::move(inspect))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Null while no modal window is open, or when the modal window is not a QDialog; the
            // next tick looks again.
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !m_inspect(dialog))
                return;
            // Stopped before the dialog is closed, so one catcher handles one dialog and leaves a
            // following one alone.
            m_timer.stop();
            m_seen = true;
            dialog->reject();
        });
        m_timer.start();
    }
    // Lets the test tell a dialog that was read from one that never appeared or never satisfied
    // the inspection.
    bool seen() const { return m_seen; }

private:
    std::function<bool(QWidget *)> m_inspect;
    QTimer m_timer;
    bool m_seen = false;
};

// The values in row order; index 5 is the temperature and index 6 the state, as the tests below
// read them. A row whose label is not found is left out, which moves the later ones up.
QStringList kitInformationValues(QWidget *dialog)
{
    QStringList values;
    for (int row = 0; row < 7; ++row)
        if (auto *value = dialog->findChild<QLabel *>(QStringLiteral("kitInformationValue%1").arg(row)))
            values << value->text();
    return values;
}

// Finds an entry by the number in its data, which does not change with the language: 5 is the
// two-port SOLT, 0 the one-port SOL, 6 the through. Null while the menu lacks the entry, so
// callers also use it as a condition to wait for.
QAction *menuAction(CalibrationMenuButton *menu, int id)
{
    for (QAction *a : menu->menuItems())
        if (a->data().toInt() == id)
            return a;
    return nullptr;
}

// Picks an entry of an EnumTextButton the way a finger does: open the popup, tap the row.
bool chooseEntry(EnumTextButton *button, const QString &text)
{
    QTest::mouseClick(button, Qt::LeftButton);
    QListWidget *list = button->popupWidget()->listWidget();
    // The popup may open after the click has returned. Without this wait the item's rectangle
    // could be read from a list not yet laid out.
    if (!QTest::qWaitFor([list] { return list->isVisible(); }, 5000))
        return false;
    const QList<QListWidgetItem *> items = list->findItems(text, Qt::MatchExactly);
    if (items.isEmpty())
        return false;
    // visualItemRect() gives viewport coordinates, so the click goes to the viewport and not to
    // the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
    return true;
}

// Pages the steps with "Previous" and "Next", as a user does, until `item` is shown.
bool reveal(CalibrationPanel *panel, QWidget *item)
{
    auto *pages = panel->findChild<Controls::PagedMenuWidget *>(QStringLiteral("m_stepsContainer"));
    if (!pages || !item)
        return false;
    // Back to the first page, then forward to the last: from any starting page this passes all of
    // them. The buttons are read anew on each turn because paging shows, hides or disables them.
    while (!item->isVisible() && pages->previousButton()->isVisible() && pages->previousButton()->isEnabled())
        QTest::mouseClick(pages->previousButton(), Qt::LeftButton);
    while (!item->isVisible() && pages->nextButton()->isVisible() && pages->nextButton()->isEnabled())
        QTest::mouseClick(pages->nextButton(), Qt::LeftButton);
    // False when the item turned up on no page, so the caller stops before clicking a widget that
    // cannot be reached.
    return item->isVisible();
}

// An unreadable file, broken JSON or a document that is no object all give an empty object, in
// which a looked-up value is simply undefined.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// Each bench test builds its own server, worker connection and panel with startBench() and loses
// them in cleanup(), so tests share only the instance set-up. The helpers return bool because
// QVERIFY would leave only the helper, not the test. In the stacked widget, index 0 is the main
// page, 2 the steps and 3 the electric page; 1 is where an abandoned session returns. State type 8
// means no user calibration, 5 a two-port SOLT.
class CalibrationPanelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void menuWithoutOsl();
    void connectionPicturesBundled();
    void statusDisplay_data();
    void statusDisplay();
    void manualSoltCorrectsAndToggles();
    void doneWaitsForEveryRequiredStep();
    void failedToggleCopyKeepsCalibration();
    void abandonedSessionsAlternateRollbackFiles();
    void savingOverDefaultIsRefused();
    void jobsOutliveThePanel();
    void loadedCalibrationFileBecomesActive();
    void kitChoiceFeedsTheNextSession();
    void onePortSessionFollowsThePortSelector();
    void electronicSoltFromPanel();
    void electronicIsolationFromPanel();
    void cancelledIsolationIsOfferedAgain();
    void panelRunTakesFactoryIsolation();
    void startButtonsWaitForTheControllersThread();
    void warmingUnitAsksBeforeCalibrating();
    void onePortElectronicAsksNothing();
    void failedRunLeavesThePageReady();
    void quickRequestsStartTheirFlow();
    void resetAndClearDropTheSwitchedOffCalibration_data();
    void resetAndClearDropTheSwitchedOffCalibration();
    void presetStopsTheElectronicRunQuietly();
    void reconnectedSessionLeavesTheInstrumentAlone();
    void manualCalibrationOnTheShippedSetUp_data();
    void manualCalibrationOnTheShippedSetUp();
    void unactivatableCalibrationIsNotShownDone_data();
    void unactivatableCalibrationIsNotShownDone();

private:
    // `cabledAtLaunch`: the shipped set-up, the unit cabled before the server starts as
    // "./lumetra.sh run" does it.
    bool startBench(bool withUnit = false, const QByteArray &activatable = QByteArray(),
                    const QStringList &unitArguments = {}, bool cabledAtLaunch = false);
    bool plugUnit();
    bool runElectronicSolt();
    bool runManualSolt() { return runManualCalibration(5); }
    // Chooses the menu item, measures every required step with its button and presses "Done";
    // true once the calibration was applied (`expectApplied`) or Done is offered again after a
    // refused activation.
    bool runManualCalibration(int menuItem, bool expectApplied = true);
    QString menuLabels() const;

    QTemporaryDir m_instanceRoot;
    QTemporaryDir m_logDir;
    // The panel works on a raw pointer to the bench's configurator, so it has to go first. It is
    // declared after the bench for that reason, and cleanup() resets the two in the same order.
    std::unique_ptr<SimulatedBench> m_bench;
    std::unique_ptr<CalibrationPanel> m_panel;
    // Stands in for the system's folder of USB devices. Null in tests that never call plugUnit().
    std::unique_ptr<QTemporaryDir> m_usb;
};

void CalibrationPanelTest::initTestCase()
{
    // Moves the QStandardPaths locations to test folders, so the user's own files stay untouched.
    // It has to come before the first path is asked for.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_instanceRoot.isValid() && m_logDir.isValid());
    // Set before initialize(), so that the instance is created under the temporary root.
    InstanceContext::setRootDirectoryOverride(m_instanceRoot.path());
    QString error;
    // The serial number given here is the one the default calibration files of the tests below
    // carry in their names.
    QVERIFY2(InstanceContext::initialize(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    // Needed before the first connection: queued signals between threads and the signal spies can
    // only carry registered types.
    Cfg::registerMetaTypes();
    qRegisterMetaType<CalibrationPanel::QuickElectronicCalibration>();
}

void CalibrationPanelTest::cleanupTestCase()
{
    // Released while the temporary root still exists and is still the one in use.
    InstanceContext::releaseAll();
    InstanceContext::setRootDirectoryOverride(QString());
}

void CalibrationPanelTest::init()
{
    // Drops the dialogs recorded by an earlier test, so counts such as "exactly one question"
    // start from zero.
    Controls::MessageDialog::takeRecords();
}

void CalibrationPanelTest::cleanup()
{
    // Answers a test did not use up must not reach a dialog of the next one.
    Controls::MessageDialog::setScriptedAnswers({});
    m_panel.reset();
    m_bench.reset();
    m_usb.reset();
    // Every test starts with a clean session folder.
    QDir(sessionDirectoryPath()).removeRecursively();
}

bool CalibrationPanelTest::startBench(bool withUnit, const QByteArray &activatable,
                                      const QStringList &unitArguments, bool cabledAtLaunch)
{
    // The order matters: what the instrument offers and the unit are set before the worker
    // connects, and the panel is created after the sweep was applied. It thus starts on a settled
    // instrument. The first failing step returns false and leaves the rest undone.
    m_bench = std::make_unique<SimulatedBench>();
    // The condition picks the start by cabledAtLaunch: with the unit already cabled, or the server
    // alone.
    if (cabledAtLaunch ? !m_bench->startServerWithUnitCabled({}, unitArguments) : !m_bench->startServer())
        return false;
    if (!activatable.isEmpty() && m_bench->server->control("SET cal.activatable " + activatable) != "OK")
        return false;
    // This is the bench's plugUnit(), which connects the simulated unit to the instrument. The
    // panel learns of a unit on the USB bus only through this class's own plugUnit().
    if ((withUnit || cabledAtLaunch) && !m_bench->plugUnit(unitArguments, QStringLiteral("OrvaCAL")))
        return false;
    if (!m_bench->connectWorker(true, m_logDir.path(), WaitMs))
        return false;
    const Cfg::FreqSweepProfile p = profile();
    m_bench->cfg->setFrequencySweep(p, 0, Cfg::FrequencyEdit::Stop);
    // The worker applies the sweep in its own time. Mode and point count together show that this
    // sweep is in force and not one from before.
    if (!QTest::qWaitFor(
            [this, p] {
                const Cfg::AppliedConfig a = m_bench->cfg->appliedConfig();
                return a.mode == Cfg::Mode::FreqSweep &&
                       a.profile.value<Cfg::FreqSweepProfile>().points == p.points;
            },
            WaitMs))
        return false;
    m_panel = std::make_unique<CalibrationPanel>(m_bench->cfg.get());
    m_panel->resize(248, 529);
    // isVisible() is true only inside a shown window; reveal() and the checks of the progress bars
    // depend on that.
    m_panel->show();
    return true;
}

// Joins number and text in menu order, for example "5 2Port SOLT|6 2 Ports Through", so one
// comparison covers which entries there are, their names and their order.
QString CalibrationPanelTest::menuLabels() const
{
    QStringList labels;
    for (QAction *a : m_panel->calibrationMenuButton()->menuItems())
        labels << QStringLiteral("%1 %2").arg(a->data().toInt()).arg(a->text());
    return labels.join(QLatin1Char('|'));
}

bool CalibrationPanelTest::runManualCalibration(int menuItem, bool expectApplied)
{
    // The menu is filled from the instrument's answer, which may come after the page opens, so the
    // entry is waited for before it is used.
    m_panel->manualButton()->click();
    if (!QTest::qWaitFor([this, menuItem] { return menuAction(m_panel->calibrationMenuButton(), menuItem); },
                         WaitMs))
        return false;
    // The steps of an earlier session go when the new session builds its own.
    const QPointer<QWidget> earlier = m_panel->steps().isEmpty() ? nullptr : m_panel->steps().first().button;
    menuAction(m_panel->calibrationMenuButton(), menuItem)->trigger();
    // The QPointer turns null when the old button is deleted. Without that condition the steps of
    // the earlier session would count as the new ones; in a first session it is null from the
    // start.
    if (!QTest::qWaitFor([this, earlier] { return !m_panel->steps().isEmpty() && !earlier; }, WaitMs))
        return false;
    saveGrab(m_panel.get(), QStringLiteral("steps-ready"));
    // Read after the new steps are in place; the loop then looks up each button by index.
    const int count = m_panel->steps().size();
    for (int i = 0; i < count; ++i) {
        // Optional steps are passed over, which also shows that Done opens without them.
        if (m_panel->steps().at(i).optional)
            continue;
        // (A repeated session of the same type may offer Done from the start.)
        if (expectApplied && m_panel->activateButton()->isEnabled()) {
            // A bare false does not say where the walk stopped, so the step is written to the log.
            qWarning() << "Done enabled before step" << i;
            return false;
        }
        CalibrationLabelButton *button = m_panel->steps().at(i).button;
        // A simulated click on a disabled or hidden button has no effect, so the button must be
        // enabled and its page turned up first.
        if (!QTest::qWaitFor([button] { return button->isEnabled(); }, WaitMs) ||
            !reveal(m_panel.get(), button))
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        // Translated the way the panel does it, since one caller runs this walk in other languages
        // too.
        const QString completed = QCoreApplication::translate("CalibrationPanel", "Completed");
        if (!QTest::qWaitFor([button, completed] { return button->labelText() == completed; }, WaitMs)) {
            qWarning() << "step" << i << "label" << button->labelText();
            return false;
        }
    }
    if (!QTest::qWaitFor([this] { return m_panel->activateButton()->isEnabled(); }, WaitMs)) {
        qWarning() << "Done never offered";
        return false;
    }
    // Done may sit on another page than the last measured step.
    if (!reveal(m_panel.get(), m_panel->activateButton()))
        return false;
    saveGrab(m_panel.get(), QStringLiteral("steps-completed"));
    // Created before the click, because the signal may already come while the click is being
    // handled.
    QSignalSpy applied(m_panel.get(), &CalibrationPanel::calibrationApplied);
    QTest::mouseClick(m_panel->activateButton(), Qt::LeftButton);
    // wait() sees only signals that arrive after it starts, so one that came during the click is
    // looked for first.
    if (expectApplied)
        return applied.count() == 1 || applied.wait(WaitMs);
    const QString done = QCoreApplication::translate("CalibrationPanel", "Done");
    // The button reading "Done" again marks the end of the refused attempt. No calibration may
    // have been reported as applied by then.
    return QTest::qWaitFor([this, done] { return m_panel->activateButton()->text() == done; }, WaitMs) &&
           applied.isEmpty();
}

void CalibrationPanelTest::menuWithoutOsl()
{
    // No OSL is offered here, so the one-port entry, number 0, must be missing.
    QVERIFY(startBench(false, "SOLT_12, Through_12"));
    QTRY_COMPARE_WITH_TIMEOUT(menuLabels(), QStringLiteral("5 2Port SOLT|6 2 Ports Through"), WaitMs);
    saveGrab(m_panel.get(), QStringLiteral("main-page"));
    // After a reconnection exactly one new query runs; an instrument that offers OSL gets it back.
    QCOMPARE(m_bench->server->control("SET cal.activatable OSL_1,SOLT_12"), QByteArray("OK"));
    QCOMPARE(m_bench->server->control("DROP"), QByteArray("OK"));
    // The entry with number 0 comes back, between the two others. Entry 6 is expected although the
    // new list does not name Through_12.
    QTRY_COMPARE_WITH_TIMEOUT(menuLabels(), QStringLiteral("5 2Port SOLT|0 1Port SOL|6 2 Ports Through"),
                              WaitMs);
}

void CalibrationPanelTest::statusDisplay_data()
{
    // The first five columns are the arguments of describeCalibrationStatus(), the rest the
    // expected result. As the rows show, source 1 is factory isolation and 2 the user's, and type
    // 8 stands for no calibration.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("defaultCalibration");
    QTest::addColumn<bool>("isolation");
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("cache");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("toggle");
    QTest::addColumn<QString>("indicator");
    QTest::addColumn<bool>("present");
    QTest::newRow("user SOLT") << 5 << false << false << 0 << false << true << true << "C" << true;
    QTest::newRow("user isolation") << 5 << false << true << 2 << false << true << true << "CI" << true;
    // Isolation is present, but from the factory: the indicator stays "C", as "CI" is kept for
    // isolation the user measured.
    QTest::newRow("factory isolation") << 5 << false << true << 1 << false << true << true << "C" << true;
    // A default calibration counts as present but not as a correction the user can switch, even
    // with a cache file there.
    QTest::newRow("default") << 5 << true << false << 0 << true << false << false << "" << true;
    // Differs from the last row only in the cache: with type 8, the cached file is what keeps the
    // switch usable.
    QTest::newRow("switched off") << 8 << false << false << 0 << true << false << true << "" << false;
    QTest::newRow("none") << 8 << false << false << 0 << false << false << false << "" << false;
}

void CalibrationPanelTest::statusDisplay()
{
    QFETCH(int, type);
    QFETCH(bool, defaultCalibration);
    QFETCH(bool, isolation);
    QFETCH(int, source);
    QFETCH(bool, cache);
    const CalibrationStatusDisplay d =
        describeCalibrationStatus(type, defaultCalibration, isolation, source, cache);
    // QTEST compares the value with the column of that name in the current row.
    QTEST(d.correctionOn, "on");
    QTEST(d.toggleEnabled, "toggle");
    QTEST(d.indicator, "indicator");
    QTEST(d.calibrationPresent, "present");
    QCOMPARE(d.effectText, d.correctionOn ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

void CalibrationPanelTest::manualSoltCorrectsAndToggles()
{
    QVERIFY(startBench());
    QVERIFY(runManualSolt());
    QVERIFY(!m_bench->cfg->isCalibrationBusy());
    // The switch follows the status the worker reports, which can arrive after the calibration was
    // applied.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isChecked(), WaitMs);
    QCOMPARE(m_panel->correctionSwitch()->labelText(), QStringLiteral("ON"));

    const HeldSweep first = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
    // The stage tells how the sweep was made: 1 is corrected, 0 raw. It is checked besides the
    // values, so a good match alone does not pass.
    QCOMPARE(first.stage, quint8(1));
    const double firstDeviation = deviationFromFilter(first);
    QVERIFY2(firstDeviation < 0.01, qPrintable(QString::number(firstDeviation)));

    // Off: the calibration goes to the toggle cache and the instrument measures raw.
    m_panel->stackedWidget()->setCurrentIndex(0);
    QTest::mouseClick(m_panel->correctionSwitch(), Qt::LeftButton);
    // Checked without waiting: by the time the click returns, the switch must be off and the
    // calibration must be in the cache file.
    QVERIFY(!m_panel->correctionSwitch()->isChecked());
    QCOMPARE(m_panel->correctionSwitch()->labelText(), QStringLiteral("OFF"));
    const QString cache =
        QDir(sessionDirectoryPath()).filePath(QStringLiteral("calibration_toggle_cache.cal"));
    QVERIFY(QFile::exists(cache));
    // The switch is locked while the instrument follows. The click further down would be lost on a
    // disabled switch.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isEnabled(), WaitMs);
    saveGrab(m_panel.get(), QStringLiteral("correction-off"));
    const HeldSweep raw = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
    QCOMPARE(raw.stage, quint8(0));
    // The raw error must be well above the 0.01 allowed after correction; otherwise the corrected
    // sweeps would prove nothing.
    QVERIFY(deviationFromFilter(raw) > 0.05);

    // On again: the same correction, the cache gone, the active file holding the calibration.
    QTest::mouseClick(m_panel->correctionSwitch(), Qt::LeftButton);
    QVERIFY(m_panel->correctionSwitch()->isChecked());
    QVERIFY(!QFile::exists(cache));
    // Switching on moves the calibration from the cache back to the active file, so one of the two
    // files holds it at either time.
    QVERIFY(QFile::exists(activeCalibrationFilePath()));
    const HeldSweep again = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
    QCOMPARE(again.stage, quint8(1));
    const double againDeviation = deviationFromFilter(again);
    QVERIFY2(againDeviation < 0.01, qPrintable(QString::number(againDeviation)));
    // Compares the two corrected sweeps point by point. Both come from the same profile, so equal
    // indexes mean equal frequencies.
    double between = 0.0;
    for (int i = 0; i < first.x.size(); ++i)
        between = qMax(between, std::abs(first.s21.at(i) - again.s21.at(i)));
    QVERIFY2(between < 0.01, qPrintable(QString::number(between)));
    saveGrab(m_panel.get(), QStringLiteral("correction-on"));
}

// Done needs every required step, not just the last one measured: the steps are measured from
// the last to the first and Done stays off until the first is completed too.
void CalibrationPanelTest::doneWaitsForEveryRequiredStep()
{
    QVERIFY(startBench());
    m_panel->manualButton()->click();
    QAction *solt = menuAction(m_panel->calibrationMenuButton(), 5);
    QVERIFY(solt);
    solt->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->steps().isEmpty(), WaitMs);
    // Prepending reverses the order: required steps 0, 1 and 2 are measured as 2, 1, 0.
    QVector<int> required;
    for (int i = 0; i < m_panel->steps().size(); ++i)
        if (!m_panel->steps().at(i).optional)
            required.prepend(i);
    // With at least three steps, the check that Done is still off runs at least twice below.
    QVERIFY(required.size() > 2);
    for (int n = 0; n < required.size(); ++n) {
        CalibrationLabelButton *button = m_panel->steps().at(required.at(n)).button;
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), WaitMs);
        QVERIFY(reveal(m_panel.get(), button));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(button->labelText(), QStringLiteral("Completed"), WaitMs);
        // Left out after the last step, when Done is meant to open; the wait after the loop covers
        // that.
        if (n + 1 < required.size())
            QVERIFY2(!m_panel->activateButton()->isEnabled(),
                     qPrintable(QStringLiteral("after %1 steps").arg(n + 1)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->activateButton()->isEnabled(), WaitMs);
}

void CalibrationPanelTest::failedToggleCopyKeepsCalibration()
{
    QVERIFY(startBench());
    QVERIFY(runManualSolt());
    m_panel->stackedWidget()->setCurrentIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isChecked(), WaitMs);
    // A status read queued just before the switch-off reaches the panel only after it: it must
    // not take the calibration it saw for a new one and throw the cache away. Slow replies keep
    // the next read of the instrument from overtaking that stale status.
    QCOMPARE(m_bench->server->control("DELAY 150"), QByteArray("OK"));
    // Queued right before the click, so the worker reads a state in which the calibration is still
    // active.
    m_bench->cfg->refreshCalibrationState();
    QTest::mouseClick(m_panel->correctionSwitch(), Qt::LeftButton);
    const QString session = sessionDirectoryPath();
    const QString cache = QDir(session).filePath(QStringLiteral("calibration_toggle_cache.cal"));
    QVERIFY(QFile::exists(cache));
    QSignalSpy followUp(m_bench->cfg.get(), &Cfg::calibrationStateChanged);
    // The spy was created after the click, so what it counts reached the test later than the
    // switch-off, the stale status included.
    QTRY_VERIFY_WITH_TIMEOUT(!followUp.isEmpty(), WaitMs);
    QCOMPARE(m_bench->server->control("DELAY 0"), QByteArray("OK"));
    // The next read then shows the instrument without a calibration. The cache has to survive both
    // reports.
    QTRY_VERIFY_WITH_TIMEOUT(int(m_bench->cfg->calibrationState().type) == 8, WaitMs);
    QVERIFY(QFile::exists(cache));
    QCOMPARE(QDir::cleanPath(m_panel->toggleCachePath()), QDir::cleanPath(cache));
    QFile cached(cache);
    QVERIFY(cached.open(QIODevice::ReadOnly));
    // Kept in memory, to show at the end that the file left on disk is still the same calibration.
    const QByteArray calibration = cached.readAll();
    cached.close();

    // The session folder turns read-only: the active file cannot be replaced. Root writes
    // there regardless, so the active file also becomes a folder nobody can write a file over.
    const QString active = activeCalibrationFilePath();
    QFile::remove(active);
    // The inner folder makes the active path a non-empty directory, so it can be neither opened
    // for writing nor replaced by a rename.
    QVERIFY(QDir().mkpath(active + QStringLiteral("/blocked")));
    QFile folder(session);
    // Remembered because the session folder must be writable again for cleanup() to empty it.
    const QFileDevice::Permissions before = folder.permissions();
    QVERIFY(folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QSignalSpy errors(m_bench->cfg.get(), &Cfg::errorOccurred);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isEnabled(), WaitMs);
    QVERIFY(!m_panel->correctionSwitch()->isChecked());
    QCOMPARE(QDir::cleanPath(m_panel->toggleCachePath()), QDir::cleanPath(cache));
    // Puts a status read in front of the switch-on as well, so a report of "no calibration" may
    // arrive after the click.
    m_bench->cfg->refreshCalibrationState();
    QTest::mouseClick(m_panel->correctionSwitch(), Qt::LeftButton);
    // Restored right after the click, before the checks, so a failing check does not leave the
    // folder read-only.
    folder.setPermissions(before);

    // The copy that could not be made must be reported, not passed over in silence.
    QVERIFY(errors.count() >= 1);
    // The instrument corrects again, and the one copy of the calibration is still on disk,
    // named by the reconnect state so a reconnection restores it.
    QVERIFY(m_panel->correctionSwitch()->isChecked());
    QVERIFY(QFile::exists(cache));
    QFile kept(cache);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Byte for byte what the switch-off stored: the failed attempt may neither shorten nor rewrite
    // the file.
    QCOMPARE(kept.readAll(), calibration);
    QCOMPARE(QDir::cleanPath(m_bench->cfg->calibrationReconnectState().calibrationFile),
             QDir::cleanPath(cache));
    // A later status update must not delete it either.
    QSignalSpy states(m_bench->cfg.get(), &Cfg::calibrationStateChanged);
    m_bench->cfg->refreshCalibrationState();
    // The configurator emits from its worker: the spy may count it before wait() would start.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), WaitMs);
    QVERIFY(QFile::exists(cache));
    QDir(active).removeRecursively();
}

void CalibrationPanelTest::abandonedSessionsAlternateRollbackFiles()
{
    QVERIFY(startBench());
    QVERIFY(runManualSolt());
    const QString session = sessionDirectoryPath();
    const QString a = QDir(session).filePath(QStringLiteral("manual_calibration_rollback_a.cal"));
    const QString b = QDir(session).filePath(QStringLiteral("manual_calibration_rollback_b.cal"));
    // The rounds expect a, b, a. Leaving a session makes its rollback file the active one, so the
    // next session must write to the other or it would overwrite the calibration it is preserving.
    QString expected = a;
    // The third round matters: only there does a name come back that was used and removed before.
    for (int round = 0; round < 3; ++round) {
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->calibrationMenuButton()->isEnabled(), WaitMs);
        QAction *solt = menuAction(m_panel->calibrationMenuButton(), 5);
        QVERIFY(solt);
        solt->trigger();
        // Index 2 is the page of the steps, so the session has started and the rollback file has
        // been written.
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->stackedWidget()->currentIndex(), 2, WaitMs);
        QCOMPARE(QDir::cleanPath(m_panel->rollbackFilePath()), QDir::cleanPath(expected));
        QVERIFY(QFile::exists(expected));
        // The other file (the one active before) is gone.
        if (round > 0)
            QVERIFY(!QFile::exists(expected == a ? b : a));
        // Leaving without "Done" puts the preserved calibration back and makes it active.
        m_panel->stackedWidget()->setCurrentIndex(1);
        QCOMPARE(QDir::cleanPath(m_bench->cfg->calibrationReconnectState().calibrationFile),
                 QDir::cleanPath(expected));
        expected = expected == a ? b : a;
    }
}

void CalibrationPanelTest::savingOverDefaultIsRefused()
{
    QVERIFY(startBench());
    QVERIFY(runManualSolt());
    m_panel->stackedWidget()->setCurrentIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->saveButton()->isEnabled(), WaitMs);
    const QString target =
        QDir(defaultCalibrationDir()).filePath(QStringLiteral("default_calbrate_SIM0001.cal"));
    // The scripted path takes the place of the user's choice in the file dialog, and the scripted
    // answer closes the message that follows.
    Controls::SaveFileDlg::setScriptedPaths({target});
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted});
    QTest::mouseClick(m_panel->saveButton(), Qt::LeftButton);
    // No path left means the save dialog was really asked, so the refusal below belongs to this
    // path.
    QTRY_COMPARE_WITH_TIMEOUT(Controls::SaveFileDlg::scriptedPathsLeft(), 0, WaitMs);
    QList<Controls::MessageDialog::Record> records;
    // takeRecords() empties the store each time it is called. Adding up the results keeps a record
    // that one poll picked up for the checks that follow.
    QTRY_VERIFY_WITH_TIMEOUT(!(records += Controls::MessageDialog::takeRecords()).isEmpty(), WaitMs);
    QCOMPARE(records.first().title, QStringLiteral("Save Calibration Data"));
    QCOMPARE(records.first().text,
             QStringLiteral("User calibration cannot overwrite the factory default calibration file."));
    // The refusal has to come before any writing.
    QVERIFY(!QFile::exists(target));

    // An ordinary path is saved with the sweep record.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mine.cal"));
    QSignalSpy saved(m_panel.get(), &CalibrationPanel::saveCalibrationDone);
    Controls::SaveFileDlg::setScriptedPaths({path});
    QTest::mouseClick(m_panel->saveButton(), Qt::LeftButton);
    QVERIFY(saved.wait(WaitMs));
    QCOMPARE(saved.first().first().toString(), path);
    // Reads the sweep back from the saved file, which shows that the record was added and not only
    // the instrument's data written.
    QVERIFY(readCalibrationSweep(path).valid);
}

void CalibrationPanelTest::jobsOutliveThePanel()
{
    QVERIFY(startBench());
    QVERIFY(runManualSolt());
    m_panel->stackedWidget()->setCurrentIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->saveButton()->isEnabled(), WaitMs);
    // A save and a reset are queued on the worker, then the panel goes away: the jobs finish
    // and report to nobody.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.cal"));
    Controls::SaveFileDlg::setScriptedPaths({path});
    QCOMPARE(m_bench->server->control("DELAY 100"), QByteArray("OK")); // keeps the jobs busy a while
    QTest::mouseClick(m_panel->saveButton(), Qt::LeftButton);
    // The button must not stay pressed while the job is still under way.
    QVERIFY(!m_panel->saveButton()->isChecked());
    // The save job runs once the instrument wrote the file; the reset is queued behind it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), WaitMs);
    QTest::mouseClick(m_panel->resetButton(), Qt::LeftButton);
    m_panel.reset();
    QCOMPARE(m_bench->server->control("DELAY 0"), QByteArray("OK"));
    // The sweep record becomes readable only once the save job has finished its part, which here
    // happens without the panel.
    QTRY_VERIFY_WITH_TIMEOUT(readCalibrationSweep(path).valid, WaitMs);
    // The reset ran after the save: the instrument is back on no user calibration and the
    // default kit.
    auto done = m_bench->cfg->enqueueTask([](vna_device *) { return true; });
    QVERIFY(done.second);
    // Polls and handles events instead of blocking on the future, so reports meant for this thread
    // are delivered in the meantime, with the panel already gone.
    while (done.first.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    m_bench->cfg->refreshCalibrationState();
    QTRY_VERIFY_WITH_TIMEOUT(int(m_bench->cfg->calibrationState().type) == 8, WaitMs);
    QCOMPARE(QFileInfo(m_bench->cfg->activeCalibrationFile()).fileName(),
             QStringLiteral("default_calkit_PKX-9W.calkit"));
    // Delivers whatever is still queued, so a late call into the deleted panel would show up in
    // this test and not in the next.
    QCoreApplication::processEvents();
}

void CalibrationPanelTest::loadedCalibrationFileBecomesActive()
{
    QVERIFY(startBench());
    QVERIFY(runManualSolt());
    m_panel->stackedWidget()->setCurrentIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->saveButton()->isEnabled(), WaitMs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.cal"));
    QSignalSpy saved(m_panel.get(), &CalibrationPanel::saveCalibrationDone);
    Controls::SaveFileDlg::setScriptedPaths({path});
    QTest::mouseClick(m_panel->saveButton(), Qt::LeftButton);
    QVERIFY(saved.wait(WaitMs));

    // Reset: no user calibration, and another sweep than the file's.
    QTest::mouseClick(m_panel->resetButton(), Qt::LeftButton);
    // Both have to settle: the switch shows the panel's view, the type the instrument's.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_panel->correctionSwitch()->isChecked() && int(m_bench->cfg->calibrationState().type) == 8, WaitMs);
    Cfg::FreqSweepProfile other = profile();
    // A different point count makes the alignment visible: the old count can return only with the
    // loaded file.
    other.points = 51;
    m_bench->cfg->setFrequencySweep(other, 0, Cfg::FrequencyEdit::Stop);
    QTRY_COMPARE_WITH_TIMEOUT(m_bench->cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>().points,
                              quint32(51), WaitMs);

    // Load CAL: the question, "OK" aligns the sweep with the file, the file becomes active.
    QSignalSpy validity(m_panel.get(), &CalibrationPanel::calibrationValidityDetermined);
    QSignalSpy traceReset(m_panel.get(), &CalibrationPanel::liveTraceResetForCalibrationRequested);
    Controls::MessageDialog::takeRecords();
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted});
    Controls::OpenFileDlg::setScriptedPaths({path});
    QTest::mouseClick(m_panel->loadButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!validity.isEmpty(), WaitMs);
    const QList<Controls::MessageDialog::Record> asked = Controls::MessageDialog::takeRecords();
    // One question and no second dialog: the load brought up no error message.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().text,
             QStringLiteral(
                 "Should the parameter settings be aligned with the currently loaded calibration file?"));
    QCOMPARE(validity.first().first().toBool(), true);
    QVERIFY(!traceReset.isEmpty());
    QVERIFY(!m_panel->loadButton()->isChecked());
    // The requested sweep is checked at once; the applied one follows when the worker has sent it,
    // and is waited for further down.
    QCOMPARE(m_bench->cfg->requestedConfig().profile.value<Cfg::FreqSweepProfile>().points, profile().points);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isChecked(), WaitMs);
    QCOMPARE(int(m_bench->cfg->calibrationState().type), 5);
    // The session keeps a copy as the active file and names the user's file.
    const QString active = activeCalibrationFilePath();
    // The reconnect state points to the session's copy, so a reconnection does not depend on the
    // user's file still being where it was.
    QCOMPARE(QDir::cleanPath(m_bench->cfg->calibrationReconnectState().calibrationFile),
             QDir::cleanPath(active));
    QCOMPARE(m_bench->cfg->calibrationReconnectState().calibrationName, QStringLiteral("bench.cal"));
    // The copy must carry the same measurements as the file that was chosen.
    QCOMPARE(readJson(active).value(QStringLiteral("measurements")),
             readJson(path).value(QStringLiteral("measurements")));
    QTRY_COMPARE_WITH_TIMEOUT(m_bench->cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>().points,
                              profile().points, WaitMs);
    // The proof in the end is a sweep: the loaded calibration corrects the filter as well as a
    // freshly measured one.
    const double deviation = deviationFromFilter(sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs));
    QVERIFY2(deviation < 0.01, qPrintable(QString::number(deviation)));
}

void CalibrationPanelTest::kitChoiceFeedsTheNextSession()
{
    QVERIFY(startBench());
    m_panel->manualButton()->click();
    CalibrationLabelButton *kit = m_panel->kitButton();
    QCOMPARE(kit->labelText(), QStringLiteral("default_calkit_PKX-9W.calkit"));

    // An unreadable kit is refused and changes nothing.
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.calkit"));
    QVERIFY(CalTest::writeFile(broken, "{ not a kit"));
    QSignalSpy errors(m_bench->cfg.get(), &Cfg::errorOccurred);
    Controls::OpenFileDlg::setScriptedPaths({broken});
    QTest::mouseClick(kit, Qt::LeftButton);
    // The error may come during the click or after it, so the count is looked at before waiting.
    QVERIFY(errors.count() == 1 || errors.wait(WaitMs));
    QCOMPARE(Controls::OpenFileDlg::instance()->lastRequest().value(2), QStringLiteral("calkit"));
    QCOMPARE(kit->labelText(), QStringLiteral("default_calkit_PKX-9W.calkit"));

    // A good kit shows by its file name and is what the next session loads.
    const QString chosen = dir.filePath(QStringLiteral("bench_kit.calkit"));
    // A copy of the default kit is valid and differs from it by name, so a changed label can only
    // come from the choice.
    QVERIFY(QFile::copy(ensureDefaultCalKitFile(), chosen));
    Controls::OpenFileDlg::setScriptedPaths({chosen});
    QTest::mouseClick(kit, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(kit->labelText(), QStringLiteral("bench_kit.calkit"), WaitMs);
    QCOMPARE(kit->toolTip(), QDir::cleanPath(chosen));
    // The configurator has the path right after the choice, before any session is started.
    QCOMPARE(m_bench->cfg->activeCalKitFile(), QDir::cleanPath(chosen));
    saveGrab(m_panel.get(), QStringLiteral("manual-page-kit"));
    QAction *solt = menuAction(m_panel->calibrationMenuButton(), 5);
    QVERIFY(solt);
    solt->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->stackedWidget()->currentIndex(), 2, WaitMs);
    // The kit's content is known to the configurator once the session runs; its name shows that
    // the chosen file was loaded and not the default.
    QCOMPARE(m_bench->cfg->calibrationKitInfo().name, QStringLiteral("bench_kit.calkit"));
    QVERIFY(!m_bench->cfg->calibrationKitInfo().kit.isEmpty());
    // Leaving the unfinished session keeps the chosen kit for the next one.
    m_panel->stackedWidget()->setCurrentIndex(1);
    QCOMPARE(kit->labelText(), QStringLiteral("bench_kit.calkit"));
}

void CalibrationPanelTest::onePortSessionFollowsThePortSelector()
{
    QVERIFY(startBench(false, "OSL_1,OSL_2,SOLT_12,Through_12"));
    // Entry 0 appears when the panel has the instrument's list; the later trigger would meet a
    // null action without this wait.
    QTRY_VERIFY_WITH_TIMEOUT(menuAction(m_panel->calibrationMenuButton(), 0), WaitMs);
    // Slow steps, so the step's progress can be seen.
    QCOMPARE(m_bench->server->control("SET cal.measure.ms 1500"), QByteArray("OK"));
    m_panel->manualButton()->click();
    menuAction(m_panel->calibrationMenuButton(), 0)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->stackedWidget()->currentIndex(), 2, WaitMs);
    EnumTextButton *selector = m_panel->stepSelector();
    QVERIFY(selector);
    QCOMPARE(selector->labelText(), QStringLiteral("Port1"));
    // The session type follows the port: 0 is the one-port calibration of port 1, 1 that of port
    // 2.
    QCOMPARE(m_panel->sessionCalibrationType(), 0);
    QCOMPARE(m_panel->steps().size(), 3);

    // Port 2: the instrument starts over with the plan of OSL_2.
    QVERIFY(chooseEntry(selector, QStringLiteral("Port2")));
    // Changing the port starts a new session on the instrument, so type, label and steps change
    // only after its answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->sessionCalibrationType(), 1, WaitMs);
    QCOMPARE(selector->labelText(), QStringLiteral("Port2"));
    QCOMPARE(m_panel->steps().size(), 3);
    QStringList titles;
    for (const CalibrationPanel::CalibrationStepEntry &e : m_panel->steps())
        titles << e.title;
    QCOMPARE(titles, QStringList({QStringLiteral("Open"), QStringLiteral("Short"), QStringLiteral("Load")}));
    saveGrab(m_panel.get(), QStringLiteral("steps-one-port"));

    for (int i = 0; i < m_panel->steps().size(); ++i) {
        // Checked before each of the three steps, so Done may not open after the first or the
        // second.
        QVERIFY(!m_panel->activateButton()->isEnabled());
        CalibrationLabelButton *button = m_panel->steps().at(i).button;
        QProgressBar *bar = m_panel->steps().at(i).progress;
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), WaitMs);
        QVERIFY(reveal(m_panel.get(), button));
        QTest::mouseClick(button, Qt::LeftButton);
        // While it measures: the bar covers the label, never shows 100 %, the selector is locked.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && bar->format().startsWith(QLatin1String("Measuring")),
                                 WaitMs);
        QVERIFY(!selector->isEnabled());
        QVERIFY(button->labelText().isEmpty() || button->labelText() == QLatin1String("Measuring..."));
        // With a range up to 100 the bar shows per cent, and 100 is not allowed before the step
        // has ended. With any other range the value is not checked.
        if (bar->maximum() == 100)
            QVERIFY(bar->value() <= 99);
        if (i == 0)
            saveGrab(m_panel.get(), QStringLiteral("step-measuring"));
        QTRY_COMPARE_WITH_TIMEOUT(button->labelText(), QStringLiteral("Completed"), WaitMs);
        QVERIFY(!bar->isVisible());
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->activateButton()->isEnabled(), WaitMs);
    // Locked while a step was being measured, the selector has to be free again once all are done.
    QVERIFY(selector->isEnabled());
    QVERIFY(reveal(m_panel.get(), m_panel->activateButton()));
    QSignalSpy applied(m_panel.get(), &CalibrationPanel::calibrationApplied);
    QTest::mouseClick(m_panel->activateButton(), Qt::LeftButton);
    QVERIFY(applied.count() == 1 || applied.wait(WaitMs));
    // The applied file's name tells the kind of calibration, here a one-port one.
    QVERIFY(applied.first().first().toString().contains(QLatin1String("_1p_osl_")));
    QTRY_COMPARE_WITH_TIMEOUT(int(m_bench->cfg->calibrationState().type), 1, WaitMs);

    // The next one-port session starts on the port calibrated last.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->calibrationMenuButton()->isEnabled(), WaitMs);
    menuAction(m_panel->calibrationMenuButton(), 0)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->stackedWidget()->currentIndex(), 2, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->stepSelector(), WaitMs);
    QCOMPARE(m_panel->stepSelector()->labelText(), QStringLiteral("Port2"));
    // The same menu entry 0 now leads to type 1: the port remembered from the last calibration
    // decides, not the entry.
    QCOMPARE(m_panel->sessionCalibrationType(), 1);
}

// Builds a folder laid out like the USB device tree of Linux sysfs: one device with its two id
// files, each ending in a newline. It needs the panel, so startBench() comes first. The refresh at
// the end makes the panel look at the new root right away.
bool CalibrationPanelTest::plugUnit()
{
    m_usb = std::make_unique<QTemporaryDir>();
    if (!m_usb->isValid() || !QDir(m_usb->path()).mkpath(QStringLiteral("1-4")))
        return false;
    for (const auto &attribute : {qMakePair(QStringLiteral("idVendor"), QByteArray("1209\n")),
                                  qMakePair(QStringLiteral("idProduct"), QByteArray("4122\n"))})
        if (!CalTest::writeFile(m_usb->filePath(QStringLiteral("1-4/") + attribute.first), attribute.second))
            return false;
    m_panel->setUsbDeviceRoot(m_usb->path());
    m_panel->refreshCalibrationUnitPresence();
    return true;
}

// Opens the electric page, starts "SOLT" and answers "Start"; true once the run is active.
bool CalibrationPanelTest::runElectronicSolt()
{
    if (!QTest::qWaitFor([this] { return m_panel->electricButton()->isEnabled(); }, WaitMs))
        return false;
    // Created before the run starts, so that the signal cannot be missed.
    QSignalSpy applied(m_panel.get(), &CalibrationPanel::calibrationApplied);
    m_panel->electricButton()->click();
    // The page has to change within the click; the SOLT button may open later, when the unit has
    // been read.
    if (m_panel->stackedWidget()->currentIndex() != 3 ||
        !QTest::qWaitFor([this] { return m_panel->electricSoltButton()->isEnabled(); }, WaitMs))
        return false;
    Controls::MessageDialog::takeRecords();
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted}); // "Start" in the connection question
    QTest::mouseClick(m_panel->electricSoltButton(), Qt::LeftButton);
    // Taken directly after the click: the scripted answer has closed the question by then, so the
    // record exists and the configurator must already be held.
    const QList<Controls::MessageDialog::Record> asked = Controls::MessageDialog::takeRecords();
    if (asked.size() != 1 || asked.first().title != QLatin1String("SOLT Electronic Calibration") ||
        asked.first().confirmText != QLatin1String("Start") ||
        !asked.first().picture.startsWith(QLatin1String(":/image/resource/ecal_connection_")) ||
        !m_bench->cfg->isCalibrationBusy()) {
        qWarning() << "start flow" << asked.size() << (asked.isEmpty() ? QString() : asked.first().title);
        return false;
    }
    // The run shows its bar under the SOLT button and keeps the page.
    if (!QTest::qWaitFor([this] { return m_panel->soltProgressBar()->isVisible(); }, WaitMs))
        return false;
    saveGrab(m_panel.get(), QStringLiteral("electric-running"));
    if (!QTest::qWaitFor([&applied] { return !applied.isEmpty(); }, WaitMs))
        return false;
    // "Applied" comes before the run lets go of the configurator. A caller that starts the next
    // step at once would be refused without this wait.
    return QTest::qWaitFor([this] { return !m_bench->cfg->isCalibrationBusy(); }, WaitMs);
}

void CalibrationPanelTest::electronicSoltFromPanel()
{
    // The simulated instrument has its unit from the start, but the panel judges by the USB
    // folder, so the electric page depends on that alone.
    QVERIFY(startBench(true));
    // No unit on the USB bus: the electric page stays closed.
    QTemporaryDir empty;
    m_panel->setUsbDeviceRoot(empty.path());
    m_panel->refreshCalibrationUnitPresence();
    QVERIFY(!m_panel->electricButton()->isEnabled());
    QVERIFY(plugUnit());
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricButton()->isEnabled(), WaitMs);
    // Plugging it in reads the unit's model once.
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricKitInfoButton()->labelText(), QStringLiteral("Mirel5"),
                              WaitMs);
    // The model comes before the rest of that read ends; until then the button takes no click.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricKitInfoButton()->isEnabled(), WaitMs);

    // The unit information, read on request.
    m_panel->electricButton()->click();
    QStringList values;
    // In place before the button is clicked, because that click does not return until the dialog
    // has been closed.
    ModalCatcher catcher([&values](QWidget *dialog) {
        values = kitInformationValues(dialog);
        dialog->grab().save(TestPaths::grabFolder(QStringLiteral("calpanel")) +
                            QStringLiteral("/kit-information.png"));
        return true;
    });
    QTest::mouseClick(m_panel->electricKitInfoButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(catcher.seen(), WaitMs);
    QCOMPARE(values.join(QLatin1Char('|')),
             QString::fromUtf8("Electronic Calibration|Mirel5|SN1|0.2.1|2|35.2 °C|Ready"));
    saveGrab(m_panel.get(), QStringLiteral("electric-ready"));

    // Back to the main page, since runElectronicSolt() opens the electric page itself and checks
    // that this works.
    m_panel->stackedWidget()->setCurrentIndex(0);
    QVERIFY(runElectronicSolt());
    saveGrab(m_panel.get(), QStringLiteral("electric-completed"));
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricSoltButton()->labelText(), QStringLiteral("Active"), WaitMs);
    QVERIFY(m_panel->electricSoltButton()->isChecked());
    QVERIFY(m_panel->soltProgressBar()->isHidden());
    // Isolation builds on a SOLT, so its button opens only now, marked as optional.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricIsolationButton()->isEnabled(), WaitMs);
    QCOMPARE(m_panel->electricIsolationButton()->labelText(), QStringLiteral("(Optional)"));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isChecked(), WaitMs);
    const HeldSweep corrected = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
    QCOMPARE(corrected.stage, quint8(1));
    const double deviation = deviationFromFilter(corrected);
    QVERIFY2(deviation < 0.01, qPrintable(QString::number(deviation)));
    // No factory file: the calibration carries no isolation.
    const QJsonObject lumetra =
        readJson(activeCalibrationFilePath()).value(QStringLiteral("lumetra")).toObject();
    QCOMPARE(lumetra.value(QStringLiteral("isolationSource")).toString(), QStringLiteral("none"));

    // Unplugged while idle: the page says so and the starts go grey.
    QDir(m_usb->path()).removeRecursively();
    m_panel->refreshCalibrationUnitPresence();
    // No waiting here or below: the refresh itself must already have changed the page.
    QCOMPARE(m_panel->electricKitInfoButton()->labelText(), QStringLiteral("Disconnect"));
    QVERIFY(!m_panel->electricSoltButton()->isEnabled());
    QVERIFY(!m_panel->electricOnePortButton()->isEnabled());
}

void CalibrationPanelTest::electronicIsolationFromPanel()
{
    QVERIFY(startBench(true));
    QVERIFY(plugUnit());
    // The isolation step extends a calibration, so a complete SOLT comes first.
    QVERIFY(runElectronicSolt());
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricIsolationButton()->isEnabled(), WaitMs);
    // Created after the SOLT was applied, so it counts only the signal of the isolation step.
    QSignalSpy applied(m_panel.get(), &CalibrationPanel::calibrationApplied);
    Controls::MessageDialog::takeRecords();
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted});
    QTest::mouseClick(m_panel->electricIsolationButton(), Qt::LeftButton);
    const QList<Controls::MessageDialog::Record> asked = Controls::MessageDialog::takeRecords();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("Isolation Electronic Calibration"));
    QVERIFY(m_panel->isolationProgressBar()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricIsolationButton()->labelText(), QStringLiteral("Active"),
                              WaitMs);
    QVERIFY(m_panel->electricIsolationButton()->isChecked());
    QVERIFY(m_panel->isolationProgressBar()->isHidden());
    // Adding isolation must not take the SOLT's own mark away.
    QCOMPARE(m_panel->electricSoltButton()->labelText(), QStringLiteral("Active"));
    saveGrab(m_panel.get(), QStringLiteral("electric-isolation-active"));
    const QJsonObject lumetra =
        readJson(activeCalibrationFilePath()).value(QStringLiteral("lumetra")).toObject();
    // "user" marks isolation measured here; the other tests of the electric page expect "none" or
    // "factory" in this place.
    QCOMPARE(lumetra.value(QStringLiteral("isolationSource")).toString(), QStringLiteral("user"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_bench->cfg->isCalibrationBusy(), WaitMs);
    const double deviation = deviationFromFilter(sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs));
    QVERIFY2(deviation < 0.01, qPrintable(QString::number(deviation)));
}

// A cancelled isolation step leaves the SOLT as measured: the button offers the step again,
// unchecked and without its progress bar, instead of reading "Completed".
void CalibrationPanelTest::cancelledIsolationIsOfferedAgain()
{
    QVERIFY(startBench(true));
    QVERIFY(plugUnit());
    QVERIFY(runElectronicSolt());
    CalibrationLabelButton *isolation = m_panel->electricIsolationButton();
    QTRY_VERIFY_WITH_TIMEOUT(isolation->isEnabled(), WaitMs);
    // Slowed down only after the SOLT, so that the run stays quick and the cancel still falls
    // inside the isolation measurement.
    QCOMPARE(m_bench->server->control("SET cal.measure.ms 1500"), QByteArray("OK"));
    ElectronicCalibrationController *controller = m_panel->electronicCalibration();
    QSignalSpy states(controller, &ElectronicCalibrationController::stateChanged);
    Controls::MessageDialog::setScriptedAnswers(
        {QDialog::Accepted, QDialog::Accepted}); // "Start", the failure's "OK"
    QTest::mouseClick(isolation, Qt::LeftButton);
    // Searches all recorded states and not just the latest, because the controller may have moved
    // on between two polls.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(states.cbegin(), states.cend(),
                    [](const QList<QVariant> &args) {
                        return args.first().value<ElectronicCalibrationController::State>() ==
                               ElectronicCalibrationController::MeasuringIsolation;
                    }),
        WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->isolationProgressBar()->isVisible(), WaitMs);
    // Stops the step from outside and returns when the controller has ended it; the states it
    // reported may still be on their way to this thread.
    controller->abortAndWait();
    QTRY_COMPARE_WITH_TIMEOUT(states.last().first().value<ElectronicCalibrationController::State>(),
                              ElectronicCalibrationController::IsolationFailed, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->isolationProgressBar()->isHidden(), WaitMs);
    QCOMPARE(isolation->labelText(), QStringLiteral("(Optional)"));
    QVERIFY(!isolation->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(isolation->isEnabled(), WaitMs);
    // Hidden is not enough: a bar left at its old value would show it for a moment when the next
    // run begins.
    QCOMPARE(m_panel->isolationProgressBar()->value(), 0);
    saveGrab(m_panel.get(), QStringLiteral("electric-isolation-cancelled"));
}

void CalibrationPanelTest::panelRunTakesFactoryIsolation()
{
    QVERIFY(startBench(true));
    // The instrument's factory calibration, with isolation over the whole sweep, in a folder of
    // this test (the installation's is shared with the tests running beside it).
    QTemporaryDir factoryFolder;
    // Set before the unit is plugged in and the run starts, so the run looks for the factory file
    // here.
    m_panel->setDefaultCalibrationFolder(factoryFolder.path());
    // Takes only the file name from the standard location, so the panel finds the file under the
    // name it expects.
    const QString factory =
        factoryFolder.filePath(QFileInfo(defaultCalibrationFilePath(QStringLiteral("SIM0001"))).fileName());
    QVERIFY(
        CalTest::writeFile(factory, CalTest::toBytes(CalTest::factoryDocument(
                                        QStringLiteral("SIM0001"), CalTest::linearGrid(50e6, 50e6, 110)))));
    // Makes sure the file itself is accepted; otherwise a fault in the test data would look like a
    // fault of the run.
    QVERIFY(validateFactoryCalibrationFile(factory, QStringLiteral("SIM0001")).ok);
    QVERIFY(plugUnit());
    QVERIFY(runElectronicSolt());
    const QJsonObject lumetra =
        readJson(activeCalibrationFilePath()).value(QStringLiteral("lumetra")).toObject();
    QCOMPARE(lumetra.value(QStringLiteral("isolationSource")).toString(), QStringLiteral("factory"));
    // The marker names the source, this call looks for the isolation data in the file; both must
    // agree.
    QVERIFY(calibrationFileHasIsolation(activeCalibrationFilePath()));
    // Factory isolation is not the user's: the optional step is still offered.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricIsolationButton()->isEnabled(), WaitMs);
    QCOMPARE(m_panel->electricIsolationButton()->labelText(), QStringLiteral("(Optional)"));
}

// The controller's thread says "Idle" a moment before it takes new work. Held in that moment, the
// panel must not offer a start it would refuse (a loaded machine stretches it); once the thread is
// free the buttons open and a click starts the run.
void CalibrationPanelTest::startButtonsWaitForTheControllersThread()
{
    using C = ElectronicCalibrationController;
    QVERIFY(startBench(true));
    C *controller = m_panel->electronicCalibration();
    // Shared by two handlers on two threads. The semaphore and the atomic flag cross between them;
    // the two plain flags are used on the test's thread alone and need no lock.
    struct Gate
    {
        QSemaphore seen;
        std::atomic_bool holding{true};
        bool checked = false;
        bool offeredWhileBusy = false;
    };
    // Both connections hold the gate, so it stays alive for signals that arrive after the test
    // function has returned.
    const auto gate = std::make_shared<Gate>();
    // Queued behind the panel's own handler of the same signal.
    connect(
        controller, &C::stateChanged, this,
        [this, gate, controller](C::State state) {
            // Only the first "Idle" is judged; later ones find the controller no longer held and
            // would say nothing about this moment.
            if (state != C::Idle || gate->checked)
                return;
            gate->checked = true;
            // An enabled start button counts only while the controller is still busy, as that is
            // the start it would refuse.
            gate->offeredWhileBusy = controller->isBusy() && (m_panel->electricSoltButton()->isEnabled() ||
                                                              m_panel->electricOnePortButton()->isEnabled() ||
                                                              m_panel->electricKitInfoButton()->isEnabled());
            // Lets the controller's thread go on, now that the buttons have been looked at.
            gate->seen.release();
        },
        Qt::QueuedConnection);
    // On the controller's thread: it stays busy until the check above has run.
    connect(
        controller, &C::stateChanged, controller,
        [gate](C::State state) {
            // exchange() lets exactly one "Idle" stop the thread. The wait has a limit, so the
            // controller cannot hang for good if the check never runs.
            if (state == C::Idle && gate->holding.exchange(false))
                gate->seen.tryAcquire(1, WaitMs);
        },
        Qt::DirectConnection);
    // Plugging in makes the controller read the unit, and the end of that read brings the "Idle"
    // both handlers wait for.
    QVERIFY(plugUnit());
    QTRY_VERIFY_WITH_TIMEOUT(gate->checked, WaitMs);
    QVERIFY(!gate->offeredWhileBusy);
    // The held moment must leave nothing locked: a complete run still works afterwards.
    QVERIFY(runElectronicSolt());
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricSoltButton()->labelText(), QStringLiteral("Active"), WaitMs);
}

void CalibrationPanelTest::warmingUnitAsksBeforeCalibrating()
{
    // The simulated unit is started so that its temperature does not settle, which keeps the page
    // in "Heating up".
    QVERIFY(startBench(true, QByteArray(), {QStringLiteral("--unstable-temperature")}));
    QVERIFY(plugUnit());
    m_panel->electricButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricSoltButton()->labelText(), QStringLiteral("Heating up"),
                              WaitMs);
    QCOMPARE(m_panel->electricOnePortButton()->labelText(), QStringLiteral("Heating up"));
    saveGrab(m_panel.get(), QStringLiteral("electric-heating"));
    // The open information follows the unit's temperature, once a second.
    QStringList first;
    QStringList later;
    // The first call stores the values as they are and returns false, since they equal themselves.
    // The dialog then stays open until the temperature text differs, which proves that it is
    // updated while shown.
    ModalCatcher catcher([&first, &later](QWidget *dialog) {
        const QStringList values = kitInformationValues(dialog);
        if (first.isEmpty())
            first = values;
        later = values;
        return values.value(5) != first.value(5);
    });
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricKitInfoButton()->isEnabled(), WaitMs);
    QTest::mouseClick(m_panel->electricKitInfoButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(catcher.seen(), WaitMs);
    // The state must read the same before and after the temperature changed: a new value alone
    // does not end the warming up.
    QCOMPARE(first.value(6), QStringLiteral("Heating up"));
    QVERIFY(later.value(5).endsWith(QString::fromUtf8(" °C")));
    QCOMPARE(later.value(6), QStringLiteral("Heating up"));

    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricSoltButton()->isEnabled(), WaitMs);
    Controls::MessageDialog::takeRecords();
    Controls::MessageDialog::setScriptedAnswers({QDialog::Rejected}); // "Cancel"
    QTest::mouseClick(m_panel->electricSoltButton(), Qt::LeftButton);
    const QList<Controls::MessageDialog::Record> asked = Controls::MessageDialog::takeRecords();
    // "Cancel" ends it here: one record means the connection question did not follow.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().text, QStringLiteral("Heating up, please wait with calibration."));
    QCOMPARE(asked.first().confirmText, QStringLiteral("Neglect"));
    QCOMPARE(asked.first().cancelText, QStringLiteral("Cancel"));
    // Nothing was prepared: no run, no blocked editing, the button free again.
    QVERIFY(!m_panel->electronicCalibration()->isSessionActive());
    QVERIFY(!m_panel->electricSoltButton()->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!m_bench->cfg->isCalibrationBusy(), WaitMs);
    // The cancelled start must not keep the button locked, or the second click below would do
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricSoltButton()->isEnabled(), WaitMs);

    // "Neglect" goes on to the connection question and the run.
    QSignalSpy applied(m_panel.get(), &CalibrationPanel::calibrationApplied);
    // Two answers for two questions: "Neglect" for the warning, then "Start" for the connection.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted});
    QTest::mouseClick(m_panel->electricSoltButton(), Qt::LeftButton);
    const QList<Controls::MessageDialog::Record> again = Controls::MessageDialog::takeRecords();
    QCOMPARE(again.size(), 2);
    QCOMPARE(again.at(1).title, QStringLiteral("SOLT Electronic Calibration"));
    QVERIFY(m_bench->cfg->isCalibrationBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricSoltButton()->labelText(), QStringLiteral("Active"), WaitMs);
}

void CalibrationPanelTest::onePortElectronicAsksNothing()
{
    QVERIFY(startBench(true));
    QCOMPARE(m_bench->server->control("SET ecal.vna2 0"), QByteArray("OK")); // the unit on port 1 only
    const BandPassFilterDut filter;
    // Looks at S11 alone, since a one-port calibration of port 1 does not correct the
    // transmission. An empty sweep gives 1e9, as in deviationFromFilter().
    auto reflectionError = [&filter](const HeldSweep &sweep) {
        double worst = sweep.x.isEmpty() ? 1e9 : 0.0;
        for (int i = 0; i < sweep.x.size(); ++i)
            worst = qMax(worst, std::abs(sweep.s11.at(i) - filter.sParameters(sweep.x.at(i), LevelDbm).s11));
        return worst;
    };
    // Measured before the calibration, as the measure for the improvement at the end.
    const double raw = reflectionError(sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs));
    QVERIFY(plugUnit());
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricButton()->isEnabled(), WaitMs);
    m_panel->electricButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricOnePortButton()->isEnabled(), WaitMs);
    Controls::MessageDialog::takeRecords();
    QSignalSpy applied(m_panel.get(), &CalibrationPanel::calibrationApplied);
    // A failure would be shown in a dialog: answer it rather than wait for a person.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted});
    QTest::mouseClick(m_panel->electricOnePortButton(), Qt::LeftButton);
    // No connection question for a one-port run; its bar runs under "1 SOL".
    QVERIFY(Controls::MessageDialog::takeRecords().isEmpty());
    QVERIFY(m_panel->onePortProgressBar()->isVisible());
    QVERIFY(m_panel->soltProgressBar()->isHidden());
    QVERIFY(m_bench->cfg->isCalibrationBusy());
    saveGrab(m_panel.get(), QStringLiteral("electric-one-port-running"));
    QList<Controls::MessageDialog::Record> shown;
    // Ends on success or on the first dialog, whichever comes first, so a failed run is reported
    // with its own text and not as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(
        !applied.isEmpty() || !(shown += Controls::MessageDialog::takeRecords()).isEmpty(), WaitMs);
    QVERIFY2(shown.isEmpty(), qPrintable(shown.isEmpty() ? QString() : shown.first().text));
    QTRY_VERIFY_WITH_TIMEOUT(!m_bench->cfg->isCalibrationBusy(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricOnePortButton()->labelText(), QStringLiteral("Active"),
                              WaitMs);
    // Type 3 is what the instrument reports for this electronic one-port calibration; the manual
    // ones on port 1 and port 2 are 0 and 1.
    QCOMPARE(int(m_bench->cfg->calibrationState().type), 3);
    QCOMPARE(m_panel->electricSoltButton()->labelText(), QStringLiteral("Ready"));
    QCOMPARE(m_panel->electricIsolationButton()->labelText(), QStringLiteral("Not applicable"));
    QVERIFY(!m_panel->electricIsolationButton()->isEnabled());
    saveGrab(m_panel.get(), QStringLiteral("electric-one-port-active"));
    // Port 1 is corrected; what is left is the uncorrected match of port 2 behind the device.
    const HeldSweep corrected = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
    QCOMPARE(corrected.stage, quint8(1));
    const double worst = reflectionError(corrected);
    // The limit is relative because a remainder is expected: a raw error of 0.3, for example,
    // would have to drop below 0.1.
    QVERIFY2(worst < raw / 3, qPrintable(QStringLiteral("%1 raw %2").arg(worst).arg(raw)));
}

void CalibrationPanelTest::failedRunLeavesThePageReady()
{
    QVERIFY(startBench(true));
    // Makes the simulated instrument fail when it detects the ports. The start question still
    // appears, as the failure belongs to the run.
    QCOMPARE(m_bench->server->control("SET ecal.detect.error the unit did not answer"), QByteArray("OK"));
    QVERIFY(plugUnit());
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricButton()->isEnabled(), WaitMs);
    m_panel->electricButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricSoltButton()->isEnabled(), WaitMs);
    Controls::MessageDialog::takeRecords();
    // "Start", then the failure's own dialog.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted});
    QTest::mouseClick(m_panel->electricSoltButton(), Qt::LeftButton);
    QList<Controls::MessageDialog::Record> shown;
    // Adds up the records over the polls until both are there: the start question at index 0 and
    // the failure at index 1.
    QTRY_VERIFY_WITH_TIMEOUT((shown += Controls::MessageDialog::takeRecords()).size() >= 2, WaitMs);
    QCOMPARE(shown.at(1).title, QStringLiteral("Electronic Calibration"));
    QCOMPARE(shown.at(1).text, QStringLiteral("Server electronic calibration port detection failed"));
    // The page is usable again: bars gone, labels back, nothing blocked.
    QTRY_VERIFY_WITH_TIMEOUT(!m_bench->cfg->isCalibrationBusy(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricSoltButton()->isEnabled(), WaitMs);
    QVERIFY(m_panel->soltProgressBar()->isHidden());
    QCOMPARE(m_panel->electricSoltButton()->labelText(), QStringLiteral("Ready"));
    QVERIFY(!m_panel->electricSoltButton()->isChecked());
    // Without a SOLT there is nothing isolation could be added to.
    QVERIFY(!m_panel->electricIsolationButton()->isEnabled());
    QVERIFY(m_panel->resetButton()->isEnabled());
    // The property must not stay set after a failed run, as it belongs to the blocking that ends
    // with it.
    QVERIFY(!m_panel->stackedWidget()->property("UnResponseBackBtnProperty").toBool());
    // Leaving the page discards what is left of the run.
    m_panel->stackedWidget()->setCurrentIndex(0);
    QVERIFY(!m_panel->electronicCalibration()->isSessionActive());
    QCOMPARE(m_panel->electricSoltButton()->labelText(), QStringLiteral("Ready"));
}

void CalibrationPanelTest::quickRequestsStartTheirFlow()
{
    QVERIFY(startBench(true));
    QVERIFY(plugUnit());
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricButton()->isEnabled(), WaitMs);
    Controls::MessageDialog::takeRecords();
    // Refused while another calibration holds the configurator, without asking anything.
    m_bench->cfg->setManualCalibrationActive(true);
    // The configurator is marked as held by a manual calibration, so the request has to be turned
    // down before the first dialog.
    QVERIFY(!m_panel->requestElectronicCalibration(CalibrationPanel::TwoPortSolt));
    QVERIFY(Controls::MessageDialog::takeRecords().isEmpty());
    m_bench->cfg->setManualCalibrationActive(false);
    // The buttons open again only when the release has reached the panel, and the request below
    // needs them free.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricSoltButton()->isEnabled(), WaitMs);

    // Two-port: its own question, then the run.
    QSignalSpy applied(m_panel.get(), &CalibrationPanel::calibrationApplied);
    // Both spies record the whole run, so that its course can be checked afterwards.
    QSignalSpy quickState(m_panel.get(), &CalibrationPanel::electronicCalibrationQuickStateChanged);
    QSignalSpy quickProgress(m_panel.get(), &CalibrationPanel::electronicCalibrationQuickProgressChanged);
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted});
    QVERIFY(m_panel->requestElectronicCalibration(CalibrationPanel::TwoPortSolt));
    QCOMPARE(m_panel->stackedWidget()->currentIndex(), 3);
    const QList<Controls::MessageDialog::Record> asked = Controls::MessageDialog::takeRecords();
    // A single question with a title of its own, which differs from the one the page's SOLT button
    // asks with.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("Two-port SOLT Electronic Calibration"));
    // A second request while this one runs is refused.
    QVERIFY(!m_panel->requestElectronicCalibration(CalibrationPanel::AutomaticSolt));
    QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_bench->cfg->isCalibrationBusy(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricSoltButton()->labelText(), QStringLiteral("Active"), WaitMs);
    // The side menu saw the run rise on the two-port target, end, and the calibration active.
    int last = 0;
    bool rising = true;
    bool sawTarget = false;
    // Each signal carries the target, whether a run is active, and the progress. Entries without a
    // run are skipped, since their value would break the rising order.
    for (const QList<QVariant> &args : qAsConst(quickProgress)) {
        if (!args.at(1).toBool())
            continue;
        sawTarget |=
            args.at(0).value<CalibrationPanel::QuickElectronicCalibration>() == CalibrationPanel::TwoPortSolt;
        // Equal values are allowed: 0, 20, 20, 60 counts as rising, 20, 10 does not.
        rising &= args.at(2).toInt() >= last;
        last = args.at(2).toInt();
    }
    QVERIFY(sawTarget && rising && last > 1);
    QTRY_VERIFY_WITH_TIMEOUT(!quickProgress.last().at(1).toBool(), WaitMs);
    // The last state must have its flag at index 2 set and read "Active" at index 5; it may arrive
    // after the page itself has changed.
    QTRY_VERIFY_WITH_TIMEOUT(quickState.last().at(2).toBool() &&
                                 quickState.last().at(5).toString() == QLatin1String("Active"),
                             WaitMs);

    // Isolation on top of it.
    applied.clear();
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted});
    // Isolation can be requested only once its button is open, which is after the SOLT has been
    // settled.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricIsolationButton()->isEnabled(), WaitMs);
    QVERIFY(m_panel->requestElectronicCalibration(CalibrationPanel::Isolation));
    QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->electricIsolationButton()->labelText(), QStringLiteral("Active"),
                              WaitMs);
}

// The four connection pictures are in the program, and the question shows one with Cancel and
// Start; the text question remains for a picture that cannot be loaded.
void CalibrationPanelTest::connectionPicturesBundled()
{
    for (const char *name : {"ecal_connection_en", "ecal_connection_zh", "ecal_isolation_connection_en",
                             "ecal_isolation_connection_zh"}) {
        QPixmap picture;
        QVERIFY2(picture.load(QStringLiteral(":/image/resource/%1.png").arg(QLatin1String(name))), name);
        // All four share one size, so the dialog looks the same for either language and either
        // question.
        QCOMPARE(picture.size(), QSize(701, 443));
    }
    Controls::MessageDialog::takeRecords();
    bool shown = false;
    // Queued before the dialog exists and run by the dialog's own event loop, since the call below
    // does not return until it is closed.
    QTimer::singleShot(0, [&shown] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() != QLatin1String("connectionPictureDialog") || !widget->isVisible())
                continue;
            auto *picture = widget->findChildren<QLabel *>().value(0);
            // The dialog has text labels as well. The first label is only a fallback; one that
            // holds a picture replaces it.
            for (QLabel *label : widget->findChildren<QLabel *>())
                if (!label->pixmap(Qt::ReturnByValue).isNull())
                    picture = label;
            shown = picture && !picture->pixmap(Qt::ReturnByValue).isNull();
            saveGrab(widget, QStringLiteral("ecal-connection-picture"));
            // Pressing "Start" closes the dialog, which makes the waiting call return true.
            for (QPushButton *button : widget->findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Start"))
                    button->click();
        }
    });
    QVERIFY(showConnectionPictureDialog(nullptr, QStringLiteral(":/image/resource/ecal_connection_en.png"),
                                        QStringLiteral("SOLT Electronic Calibration"),
                                        QStringLiteral("Connect.")));
    QVERIFY(shown);
    const QList<Controls::MessageDialog::Record> asked = Controls::MessageDialog::takeRecords();
    QCOMPARE(asked.size(), 1);
    // The record names the picture, which tells this dialog from the text question, whose record
    // has none.
    QCOMPARE(asked.first().picture, QStringLiteral(":/image/resource/ecal_connection_en.png"));
    // A missing picture falls back to the text question with the same buttons.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Rejected});
    // "Cancel" must come back as false in the text question as well.
    QVERIFY(!showConnectionPictureDialog(nullptr, QStringLiteral(":/image/resource/none.png"),
                                         QStringLiteral("T"), QStringLiteral("Connect.")));
    const QList<Controls::MessageDialog::Record> fallback = Controls::MessageDialog::takeRecords();
    QCOMPARE(fallback.size(), 1);
    QCOMPARE(fallback.first().confirmText, QStringLiteral("Start"));
    QVERIFY(fallback.first().picture.isEmpty());
}

void CalibrationPanelTest::resetAndClearDropTheSwitchedOffCalibration_data()
{
    QTest::addColumn<bool>("reset"); // the Reset button; otherwise the side menu's "calibration cleared"
    QTest::newRow("Reset") << true;
    QTest::newRow("calibration cleared") << false;
}

// A calibration switched off waits in the toggle cache; Reset and a cleared calibration both
// discard it, so the switch cannot bring back a calibration the user threw away.
void CalibrationPanelTest::resetAndClearDropTheSwitchedOffCalibration()
{
    QFETCH(bool, reset);
    QVERIFY(startBench());
    QVERIFY(runManualSolt());
    m_panel->stackedWidget()->setCurrentIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isChecked(), WaitMs);
    QTest::mouseClick(m_panel->correctionSwitch(), Qt::LeftButton);
    const QString cache =
        QDir(sessionDirectoryPath()).filePath(QStringLiteral("calibration_toggle_cache.cal"));
    QVERIFY(QFile::exists(cache));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isEnabled(), WaitMs);
    m_panel->stackedWidget()->setCurrentIndex(3); // somewhere else than the main page
    // Marks the configurator as held, as during a session. Both ways of discarding must release
    // it, which is checked below.
    m_bench->cfg->setManualCalibrationActive(true);

    // Created before the action, so the message that no stored calibration is left is caught even
    // if it comes at once.
    QSignalSpy available(m_panel.get(), &CalibrationPanel::storedCalibrationAvailabilityChanged);
    if (reset)
        QTest::mouseClick(m_panel->resetButton(), Qt::LeftButton);
    else
        m_panel->onCalibrationCleared();
    // The file must be gone as soon as the call returns, and the remembered path with it.
    QVERIFY(!QFile::exists(cache));
    QVERIFY(m_panel->toggleCachePath().isEmpty());
    QVERIFY(!m_bench->cfg->isCalibrationBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!available.isEmpty(), WaitMs);
    QCOMPARE(available.last().first().toBool(), false);
    // Only a cleared calibration leads back to the main page and greys its buttons; Reset is not
    // held to that here.
    if (!reset) {
        QCOMPARE(m_panel->stackedWidget()->currentIndex(), 0);
        QVERIFY(!m_panel->portExtensionButton()->isEnabled());
        QVERIFY(!m_panel->saveButton()->isEnabled());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->correctionSwitch()->isEnabled(), WaitMs);
    QVERIFY(!m_panel->correctionSwitch()->isChecked());
    // Nothing to switch back on: the instrument stays uncorrected.
    m_bench->cfg->refreshCalibrationState();
    QTRY_COMPARE_WITH_TIMEOUT(int(m_bench->cfg->calibrationState().type), 8, WaitMs);
    const HeldSweep raw = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
    // Stage 0: the sweep is measured without correction, so the discarded calibration is gone from
    // the instrument as well.
    QCOMPARE(raw.stage, quint8(0));
}

// A preset stops a running electronic calibration at once and says nothing about the stop;
// once the preset has cleared the calibration, failures are shown again.
void CalibrationPanelTest::presetStopsTheElectronicRunQuietly()
{
    QVERIFY(startBench(true));
    QVERIFY(plugUnit());
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricButton()->isEnabled(), WaitMs);
    // Twenty seconds for a measurement keep the run inside its first standard until the preset
    // arrives.
    QCOMPARE(m_bench->server->control("SET cal.measure.ms 20000"), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->electricSoltButton()->isEnabled(), WaitMs);
    ElectronicCalibrationController *controller = m_panel->electronicCalibration();
    QSignalSpy states(controller, &ElectronicCalibrationController::stateChanged);
    // One answer for the start question. The second would close an unexpected message, which the
    // check for an empty record then finds.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted});
    QVERIFY(m_panel->requestElectronicCalibration(CalibrationPanel::TwoPortSolt));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(states.cbegin(), states.cend(),
                    [](const QList<QVariant> &s) {
                        return s.first().value<ElectronicCalibrationController::State>() ==
                               ElectronicCalibrationController::MeasuringOpen;
                    }),
        WaitMs);
    // Removes the start question's record, so that anything found later was shown after the
    // preset.
    Controls::MessageDialog::takeRecords();
    m_panel->prepareForPreset();
    // Not waited for: the run must have ended by the time prepareForPreset() returns.
    QVERIFY(!controller->isBusy());
    // Whatever the stopped run reported was queued before this marker.
    bool drained = false;
    // Qt delivers the calls queued for one object in the order they were posted, so when this
    // marker runs, the earlier ones have been handled.
    QMetaObject::invokeMethod(
        m_panel.get(), [&drained] { drained = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(drained, WaitMs);
    QVERIFY(Controls::MessageDialog::takeRecords().isEmpty());

    m_panel->onCalibrationCleared();
    QCOMPARE(m_bench->server->control("SET cal.measure.ms 0"), QByteArray("OK"));
    QCOMPARE(m_bench->server->control("SET ecal.detect.error the unit did not answer"), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_bench->cfg->isCalibrationBusy(), WaitMs);
    // Prints the button's label on failure, which tells in what state the page got stuck.
    QTRY_VERIFY2_WITH_TIMEOUT(m_panel->electricSoltButton()->isEnabled(),
                              qPrintable(m_panel->electricSoltButton()->labelText()), WaitMs);
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Accepted});
    QVERIFY(m_panel->requestElectronicCalibration(CalibrationPanel::TwoPortSolt));
    QList<Controls::MessageDialog::Record> shown;
    // The question and the failure: the same panel that kept quiet about the stop must show this
    // error again.
    QTRY_VERIFY_WITH_TIMEOUT((shown += Controls::MessageDialog::takeRecords()).size() >= 2, WaitMs);
    QCOMPARE(shown.last().text, QStringLiteral("Server electronic calibration port detection failed"));
}

// A manual session belongs to the connection it started on: after a reconnection its step
// buttons refuse with the restart message and the instrument measures nothing.
void CalibrationPanelTest::reconnectedSessionLeavesTheInstrumentAlone()
{
    QVERIFY(startBench());
    m_panel->manualButton()->click();
    QAction *solt = menuAction(m_panel->calibrationMenuButton(), 5);
    QVERIFY(solt);
    solt->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->steps().isEmpty(), WaitMs);
    // The number changes with each new connection. "Connected" alone could still be the old
    // connection just before it drops.
    const quint64 generation = m_bench->cfg->currentConnectionGeneration();
    QCOMPARE(m_bench->server->control("DROP"), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_bench->cfg->isConnected() && m_bench->cfg->currentConnectionGeneration() != generation, WaitMs);

    QSignalSpy errors(m_bench->cfg.get(), &Cfg::errorOccurred);
    CalibrationLabelButton *button = m_panel->steps().first().button;
    // The steps stay open after the reconnection; the refusal comes when one is pressed.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), WaitMs);
    QVERIFY(reveal(m_panel.get(), button));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), WaitMs);
    QCOMPARE(errors.first().at(0).toInt(), 1);
    QCOMPARE(errors.first().at(1).toString(),
             QStringLiteral("Connection changed; return and restart manual calibration."));
    // A refused step must free its button again and leave neither the measuring label nor the bar
    // behind.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), WaitMs);
    QVERIFY(button->labelText() != QLatin1String("Measuring..."));
    QVERIFY(!m_panel->steps().first().progress->isVisible());
    m_bench->cfg->refreshCalibrationState();
    QTRY_VERIFY_WITH_TIMEOUT(m_bench->cfg->calibrationState().connected, WaitMs);
    // No bit set means the instrument on the new connection has not measured a single standard.
    QCOMPARE(m_bench->cfg->calibrationState().measuredStepMask, 0u);
    QVERIFY(int(m_bench->cfg->calibrationState().phase) != 1);
}

void CalibrationPanelTest::manualCalibrationOnTheShippedSetUp_data()
{
    QTest::addColumn<int>("menuItem");
    QTest::newRow("2Port SOLT") << 5;
    QTest::newRow("1Port SOL") << 0;
}

// The unit cabled as "./lumetra.sh run" cables it, at rest: a manual calibration through the
// page measures the kit's standards and corrects as it does with no unit.
void CalibrationPanelTest::manualCalibrationOnTheShippedSetUp()
{
    QFETCH(int, menuItem);
    // No separate plugging in: the last argument starts the server with the unit already cabled.
    QVERIFY(startBench(false, QByteArray(), {}, true));
    QVERIFY(runManualCalibration(menuItem));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isChecked(), WaitMs);
    if (menuItem == 5) {
        const HeldSweep sweep = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
        QCOMPARE(sweep.stage, quint8(1));
        QVERIFY2(deviationFromFilter(sweep) < 0.01, qPrintable(QString::number(deviationFromFilter(sweep))));
        return;
    }
    // A one-port correction is exact for a one-port device: a short on port 1.
    QCOMPARE(m_bench->server->control("SET dut SHORT"), QByteArray("OK"));
    const HeldSweep sweep = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
    QCOMPARE(sweep.stage, quint8(1));
    const OnePortStandard shortCircuit = OnePortStandard::shortCircuit();
    // The same worst-case measure as for the filter, here against the short's known reflection; an
    // empty sweep fails through the 1e9.
    double worst = sweep.x.isEmpty() ? 1e9 : 0.0;
    for (int i = 0; i < sweep.x.size(); ++i)
        worst = qMax(worst, std::abs(sweep.s11.at(i) - shortCircuit.reflection(sweep.x.at(i))));
    QVERIFY2(worst < 0.01, qPrintable(QString::number(worst)));
}

// Every standard measured as the same load (the unit switched to LOAD on both ports, no noise):
// the instrument refuses to activate. The page does not call that done: it says so, leaves the
// steps, and the calibration that was active before is in force again.
void CalibrationPanelTest::unactivatableCalibrationIsNotShownDone_data()
{
    // The rows supply the language and theme columns that the test fetches.
    addLookRows(LookRowNames::Short);
}

void CalibrationPanelTest::unactivatableCalibrationIsNotShownDone()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    // The languages have to be loaded before RowLook switches to the one of this row.
    QVERIFY(loadInstalledLanguages());
    const RowLook look(language, theme);
    QVERIFY(startBench(false, QByteArray(), {}, true));
    // A good calibration first: it is the one that must be in force again after the refusal.
    QVERIFY(runManualSolt());
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isChecked(), WaitMs);
    // Without noise the identical loads give truly identical readings, so the refusal does not
    // depend on chance.
    QCOMPARE(m_bench->server->control("SET noise.scale 0"), QByteArray("OK"));
    QCOMPARE(m_bench->unit->command(":PORT 1 LOAD"), QByteArray("OK"));
    QCOMPARE(m_bench->unit->command(":PORT 2 LOAD"), QByteArray("OK"));

    QSignalSpy errors(m_bench->cfg.get(), &Cfg::errorOccurred);
    // The notice waits for a person: read, pictured and closed from a timer.
    QString notice;
    QTimer closer;
    closer.setInterval(10);
    // No answer is scripted, so the message is a real window. The timer searches the visible
    // top-level windows for it while runManualCalibration() is waiting.
    connect(&closer, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<Controls::MessageDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // Stopped first, so the same notice is not read and closed a second time.
            closer.stop();
            dialog->grab().save(QStringLiteral("%1/activation-refused-notice-%2.png")
                                    .arg(TestPaths::grabFolder(QStringLiteral("calpanel")), look.suffix()));
            // Collects the text of all labels, so the check does not depend on which of them holds
            // the message.
            for (QLabel *label : dialog->findChildren<QLabel *>())
                notice += label->text() + QLatin1Char('\n');
            dialog->reject();
            return;
        }
    });
    closer.start();
    // The second argument expects a refusal: the walk then tolerates Done being open early and
    // succeeds when Done is offered again with nothing applied.
    QVERIFY(runManualCalibration(5, false));
    QTRY_VERIFY_WITH_TIMEOUT(!notice.isEmpty(), WaitMs);
    QVERIFY(!errors.isEmpty());
    QVERIFY2(errors.first().at(1).toString().contains(QLatin1String("ESR 16")),
             qPrintable(errors.first().at(1).toString()));
    // Built from the error caught by the spy, so the notice must give the same reason that the
    // configurator reported.
    const QString said =
        QCoreApplication::translate("CalibrationPanel", "The calibration was not activated: %1")
            .arg(errors.first().at(1).toString());
    QVERIFY2(notice.contains(said), qPrintable(notice));
    // translate() falls back to the English source when a translation is missing, which the check
    // above would accept. This one asks for the Chinese words themselves.
    if (look.chinese())
        QVERIFY2(notice.contains(QString::fromUtf8("校准未能激活")), qPrintable(notice));
    // Refused, the page must have left the steps for the manual page, where a new session can be
    // started.
    QCOMPARE(m_panel->stackedWidget()->currentWidget()->objectName(), QStringLiteral("m_manualPage"));

    // The SOLT measured before is back in force and corrects the filter once the unit rests.
    QTRY_COMPARE_WITH_TIMEOUT(int(m_bench->cfg->calibrationState().type), 5, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->correctionSwitch()->isChecked(), WaitMs);
    QCOMPARE(m_panel->correctionSwitch()->labelText(), QCoreApplication::translate("CalibrationPanel", "ON"));
    saveGrab(m_panel.get(), QStringLiteral("activation-refused-%1").arg(look.suffix()));
    // Both ports are taken off the load, so that the next sweep sees the filter again.
    QCOMPARE(m_bench->unit->command(":PORT 1 NONE"), QByteArray("OK"));
    QCOMPARE(m_bench->unit->command(":PORT 2 NONE"), QByteArray("OK"));
    const HeldSweep sweep = sweepWhileHeld(*m_bench->cfg, profile().points, WaitMs);
    QCOMPARE(sweep.stage, quint8(1));
    QVERIFY2(deviationFromFilter(sweep) < 0.01, qPrintable(QString::number(deviationFromFilter(sweep))));
}

// The panel is made of widgets, so the test runs with a full QApplication.
QTEST_MAIN(CalibrationPanelTest)
#include "tst_calibrationpanel.moc"
