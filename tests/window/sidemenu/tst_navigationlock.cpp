// The side menu stays locked while a page's run holds it: the other pages' refreshes (the
// configurator's busy changes reach every page) must not give Back and the menu buttons back.
#include "calibration/defaultcalibration.h"
#include "controls/rightpanel.h"
#include "device/vnaasyncconfigurator.h"
#include "factorycal/factorycalibrationpanel.h"
#include "factorycal/factorycalibrationsession.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/menucontainer.h"
#include "production/z38pcbatestcontroller.h"
#include "production/z38pcbatestpanel.h"
#include "production/z38testcontroller.h"
#include "production/z38testpanel.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14inspectionpanel.h"
#include "tessoradfixture.h"
#include "windowstartup.h"
#include "windowtestsupport.h"

#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <memory>

using Cfg = VnaAsyncConfigurator;

namespace {

// Milliseconds. The waits that use it poll and return as soon as their condition holds, so only a
// wait that fails lasts the full minute.
constexpr int WaitMs = 60000;

// Matches the exact caption and returns the first hit, or null if no button carries it, so callers
// check the result before they click.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Holds a controller's own thread at its first progress report until released, so the run is
// under way for as long as the test looks.
class RunGate
{
public:
    template <typename Controller> void attach(Controller *controller)
    {
        // The direct connection is what makes the gate work: the lambda runs in the thread that
        // emits, so blocking in it blocks the run itself. Being a template, it takes any
        // controller with a progressChanged signal of this shape.
        QObject::connect(
            controller, &Controller::progressChanged, controller,
            [this](int, const QString &) {
                // Reports from the GUI thread pass, since blocking there would stop the event loop
                // the test runs on. exchange() returns the old value: the first worker report sees
                // false and waits, later ones see true and go straight on.
                if (QThread::currentThread() != qApp->thread() && !m_reached.exchange(true))
                    m_gate.acquire();
            },
            Qt::DirectConnection);
    }
    bool reached() const { return m_reached.load(); }
    // The permits stay in the semaphore, so a release that comes before the acquire still lets the
    // worker through, and calling it again does no harm. The destructor calls it too, so a check
    // that leaves the test early does not keep the worker blocked.
    void release() { m_gate.release(1000); }
    ~RunGate() { release(); }

private:
    QSemaphore m_gate;
    // Set by the worker and polled by the GUI thread, hence atomic.
    std::atomic_bool m_reached{false};
};

} // namespace

class NavigationLockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void runKeepsTheMenuLocked_data();
    void runKeepsTheMenuLocked();

private:
    bool startWindow();
    // Usable only after startWindow() has created the window.
    MenuContainer *menu() const { return m_window->menuContainer(); }
    bool openPage(const QString &title);
    // Every page hears that the configurator's busy state changed and has acted on it.
    void refreshEveryPage();
    void verifyLocked(int page);

    QTemporaryDir m_root;
    // The process id keeps the default calibration file of one test process apart from that of
    // another running beside it.
    QString m_serial = QStringLiteral("NAVL%1").arg(QCoreApplication::applicationPid());
    // Declared before the window, so that by default destruction too the window goes before the
    // server it talks to.
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<MainWindow> m_window;
};

void NavigationLockTest::initTestCase()
{
    // Comes first, so that standard locations asked for later already point to the test
    // directories and not to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
}

void NavigationLockTest::cleanupTestCase()
{
    QFile::remove(defaultCalibrationFilePath(m_serial));
    InstanceContext::releaseAll();
}

void NavigationLockTest::cleanup()
{
    // The client goes before its server, so the window does not see its connection drop while it
    // is being taken down.
    m_window.reset();
    m_server.reset();
    InstanceContext::switchDevice(QString(), QString());
    // All rows share one serial, so a calibration file left here would be found by the next row.
    QFile::remove(defaultCalibrationFilePath(m_serial));
}

bool NavigationLockTest::startWindow()
{
    // An RQ-14 with its factory calibration, so that every test page can start.
    m_server = startRq14Server(m_serial, {"SET sweep.timescale 0.02", "SET dut BOARD"});
    if (!m_server)
        return false;
    m_window = showWindowOn(*m_server, m_serial);
    if (!m_window)
        return false;
    Cfg *cfg = m_window->configurator();
    // Being connected is not enough: the sweep mode must be applied and the factory calibration
    // loaded before a page's run may start.
    return QTest::qWaitFor(
        [cfg] {
            return cfg->isConnected() && cfg->appliedConfig().mode == Cfg::Mode::FreqSweep &&
                   isFactoryTwoPortCalibration(cfg->calibrationState());
        },
        WaitMs);
}

bool NavigationLockTest::openPage(const QString &title)
{
    // indexOf() gives -1 for an unknown title; the comparison comes first so that showPage() is
    // not called with it.
    const int index = menu()->titles().indexOf(title);
    return index >= 0 && menu()->showPage(index);
}

void NavigationLockTest::refreshEveryPage()
{
    Cfg *cfg = m_window->configurator();
    // Sends the busy state as it already is: the pages learn nothing new but run their refresh,
    // which is the moment a page without a hold could wrongly unlock the menu.
    emit cfg->parameterEditingBlockedChanged(cfg->isCalibrationBusy());
    // The pages that defer their refresh do it through zero-delay timers queued before this one.
    bool flushed = false;
    QTimer::singleShot(0, this, [&flushed] { flushed = true; });
    QTRY_VERIFY(flushed);
    // One more round for events still queued when the flag was set.
    QCoreApplication::processEvents();
}

void NavigationLockTest::verifyLocked(int page)
{
    QVERIFY(!menu()->isFirstLevelNavigationEnabled());
    QVERIFY(!menu()->backButton()->isEnabled());
    for (int i = 0; i < menu()->titles().size(); ++i)
        QVERIFY(!menu()->menuButton(i)->isEnabled());
    // Disabled buttons stop clicks only, so goBack() is also called directly: it must refuse and
    // leave the page where it was.
    QVERIFY(!menu()->goBack());
    QCOMPARE(menu()->currentPage(), page);
}

void NavigationLockTest::runKeepsTheMenuLocked_data()
{
    // The title both opens the page and picks the branch in the test. FactoryCal has no comparison
    // of its own and takes the final else, so a further row needs its own branch before that.
    QTest::addColumn<QString>("title");
    QTest::newRow("PCBA test") << QStringLiteral("Z38PCBA TEST");
    QTest::newRow("Z38 test") << QStringLiteral("Z38 Test");
    QTest::newRow("RQ-14 inspection") << QStringLiteral("RQ14 Test");
    QTest::newRow("FactoryCal measurement") << QStringLiteral("FactoryCal");
}

void NavigationLockTest::runKeepsTheMenuLocked()
{
    QFETCH(QString, title);
    QVERIFY(startWindow());
    QVERIFY(openPage(title));
    const int page = menu()->currentPage();
    RunGate gate;

    if (title == QLatin1String("Z38PCBA TEST")) {
        Z38PcbaTestPanel *pcba = menu()->z38PcbaTestPanel();
        gate.attach(pcba->controller());
        QSignalSpy finished(pcba, &Z38PcbaTestPanel::testFinished);
        QPushButton *start = buttonWithText(pcba, QStringLiteral("PCBA TEST"));
        QVERIFY(start);
        // The comma expression clicks on every poll and then tests its right-hand side, so
        // clicking goes on until the page reports a running test.
        QTRY_VERIFY_WITH_TIMEOUT((QTest::mouseClick(start, Qt::LeftButton), pcba->isTestRunning()), WaitMs);
        // A running test could finish before the checks below; once the gate is reached, the
        // worker is held at its first report.
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), WaitMs);
        refreshEveryPage();
        verifyLocked(page);
        // Cancel is requested while the worker is still held, so it wakes up with the request
        // already made instead of running on.
        pcba->requestCancel();
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    } else if (title == QLatin1String("Z38 Test")) {
        Z38TestPanel *z38 = menu()->z38TestPanel();
        gate.attach(z38->controller());
        QSignalSpy finished(z38, &Z38TestPanel::testFinished);
        QPushButton *start = buttonWithText(z38, QStringLiteral("Start Test"));
        QVERIFY(start);
        // Right after the start-up the worker may still be busy with its own reads; the page then
        // refuses, as it would to an operator, who presses again.
        QTRY_VERIFY2_WITH_TIMEOUT((QTest::mouseClick(start, Qt::LeftButton), z38->isTestRunning()),
                                  qPrintable(z38->statusText()), WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), WaitMs);
        refreshEveryPage();
        verifyLocked(page);
        z38->requestCancel();
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    } else if (title == QLatin1String("RQ14 Test")) {
        Rq14InspectionPanel *rq14 = menu()->rq14InspectionPanel();
        QSignalSpy finished(rq14, &Rq14InspectionPanel::inspectionFinished);
        QTest::mouseClick(rq14->modeButton(1), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(
            rq14->startButton()->isEnabled(),
            qPrintable(rq14->calibrationLine()->text() + " / " + rq14->statusLine()->text()), WaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(
            (QTest::mouseClick(rq14->startButton(), Qt::LeftButton), rq14->isInspectionRunning()),
            qPrintable(rq14->statusLine()->text()), WaitMs);
        // The run waits for the operator at its first connection step.
        QTRY_VERIFY2_WITH_TIMEOUT(rq14->stepDialog() && rq14->stepDialog()->isVisible(),
                                  qPrintable(rq14->statusLine()->text()), WaitMs);
        // Waiting for the operator must still count as running, otherwise the lock would be tested
        // on a run that has ended.
        QVERIFY(rq14->isInspectionRunning());
        refreshEveryPage();
        verifyLocked(page);
        rq14->requestCancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    } else {
        FactoryCalibrationPanel *factory = menu()->factoryCalibrationPanel();
        FactoryCalibrationSession *session = factory->session();
        // A start that gives up stays failed: that ends the wait at once, with its reason.
        QTRY_VERIFY_WITH_TIMEOUT((session->isRunning() && session->steps().size() == 8) ||
                                     session->status().phase ==
                                         FactoryCalibrationSession::SessionPhase::Failed,
                                 WaitMs);
        // The wait above ends on success or on failure; this tells the two apart and prints the
        // session's own reason.
        QVERIFY2(session->isRunning() && session->steps().size() == 8, qPrintable(session->status().message));
        // Set before the click, so that the measurement is still under way when the lock is
        // checked.
        QVERIFY(m_server->control("SET cal.measure.ms 60000") == "OK");
        QVERIFY(m_server->control("SET dut OPEN") == "OK");
        QTest::mouseClick(factory->stepWidgets().at(0).button, Qt::LeftButton);
        QCOMPARE(session->status().phase, FactoryCalibrationSession::SessionPhase::Measuring);
        refreshEveryPage();
        verifyLocked(page);
        // The instrument aborts the measurement: the session ends and gives the menu back.
        Cfg *cfg = m_window->configurator();
        QTRY_VERIFY_WITH_TIMEOUT(
            cfg->calibrationState().progressState == 1 || cfg->calibrationState().progressState == 2, WaitMs);
        // The abort needs the operation number, so the status is read first. && keeps that order
        // and skips the abort if the read fails.
        auto aborted = cfg->enqueueTask([](vna_device *device) {
            vna_calibration_measurement_status status{};
            return vna_get_calibration_measurement_status(device, &status) == VNA_OK &&
                   vna_abort_calibration_measurement(device, uint64_t(status.operation)) == VNA_OK;
        });
        QVERIFY(aborted.second && aborted.first.get());
        QTRY_COMPARE_WITH_TIMEOUT(session->status().phase, FactoryCalibrationSession::SessionPhase::Failed,
                                  WaitMs);
        m_server->control("SET cal.measure.ms -1");
    }
    // Common end of all four rows: however the run ended, its page must give the hold back.
    // Polled, because the release may come after the signal or phase awaited above.
    QTRY_VERIFY_WITH_TIMEOUT(menu()->isFirstLevelNavigationEnabled(), WaitMs);
    QVERIFY(menu()->backButton()->isEnabled());
    QVERIFY(menu()->goBack());
}

QTEST_MAIN(NavigationLockTest)
#include "tst_navigationlock.moc"
