/*
 * Drives the production pages (the Z38 test, the Z38 PCBA test and the RQ14 inspection) through
 * their own widgets and compares what page, dialog and report show with the result the controller
 * holds. A test either runs a page against the fixtures that a Bench starts, or puts a made-up
 * result into the page's controller and opens the results dialog on it. Language, theme, the port
 * enumerator, scripted keypad entries and the settings file are shared by the whole process, so
 * tests set what they depend on and put back what later ones count on. Objects are declared in
 * dependency order: look first, then bench, then the panel holding the page, so that the page is
 * destroyed while its instrument connection still exists.
 */
#include "calibration/electroniccalibrationunit.h"
#include "controls/dialog.h"
#include "controls/rightpanel.h"
#include "desktopurlcatcher.h"
#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"
#include "lookwalk.h"
#include "orvacalfixture.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/textfit.h"
#include "production/productiontestpage.h"
#include "production/reportformat.h"
#include "production/testoutcome.h"
#include "production/z38evaluation.h"
#include "production/z38pcbatestcontroller.h"
#include "production/z38pcbatestpanel.h"
#include "production/z38reportdocuments.h"
#include "production/z38reportpdf.h"
#include "production/z38testcontroller.h"
#include "production/z38testpanel.h"
#include "production/z38tolerancestore.h"
#include "profile/numkeyboard.h"
#include "rq14/inspectionlimits.h"
#include "rq14/inspectionplan.h"
#include "rq14/inspectionreportdocuments.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14inspectionpanel.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "utils/stylehelper.h"
#include "workertimings.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHash>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

using Cfg = VnaAsyncConfigurator;
// Upper limit of five minutes for waits on the instrument. The waiting macros poll and go on as
// soon as their condition holds, so a passing run doesn't pay for the size of this number.
constexpr int WaitMs = 300000;
// Held once so that the data rows which name the language and the checks of the form "language !=
// Chinese" compare the same string.
const QString Chinese = chineseLanguage();

// Besides the screenshots, the PDFs of z38ResultsShowWhy and the page pictures made from them land
// in this folder.
QString grabDir()
{
    return TestPaths::grabFolder(QStringLiteral("production"));
}

// Saves a picture for a person to look at. The result of the save isn't checked, so a picture that
// can't be written doesn't fail the test. The name comes without its extension.
void grab(QWidget *widget, const QString &name)
{
    // Layout and style changes are carried out by queued events; without handling them first the
    // picture could show the widget as it was before the last step.
    QApplication::processEvents();
    widget->grab().save(QDir(grabDir()).filePath(name + QStringLiteral(".png")));
}

// Used for file names only. A value other than Dark reads as light.
QString themeName(Controls::ThemeManager::Theme theme)
{
    return theme == Controls::ThemeManager::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// The instrument side of a test: a server, optionally a calibration unit, and the connected
// configurator that the pages work with. Exactly one of start() and startShipped() is called per
// bench, and both end in connect(). A page holds only the bare pointer from cfg.get(), so the
// bench has to be declared before the page's panel and outlive it.
struct Bench
{
    std::unique_ptr<TessoradFixture> server;
    // Stays null after start(false). Tests that read the unit's state file therefore need a bench
    // that was started with the unit.
    std::unique_ptr<OrvaCalFixture> unit;
    std::unique_ptr<Cfg> cfg;
    // Members go in reverse order, so this folder is removed first. That works because the
    // destructor's body has stopped the configurator before any member is destroyed.
    QTemporaryDir logDir;

    // Starts the server first and then tells it by command what is connected: the unit with its
    // state file, or a bare board. Returns false at the first step that fails, which the calling
    // test turns into a failure with QVERIFY.
    bool start(bool withUnit)
    {
        server = std::make_unique<TessoradFixture>();
        if (!server->start())
            return false;
        server->control("SET noise.scale 0.05");
        // Keeps the sweeps of a normal run short. Tests that must click Cancel during a run raise
        // this scale afterwards, to 40 for the PCBA page and to 5 for the Z38 page, so that the
        // run is still in its sweep when the click comes.
        server->control("SET sweep.timescale 0.2");
        if (withUnit) {
            // The start of 100 kHz and the 401 points are the same as in the range line of the Z38
            // page, and 401 is also the point count that the report of a full run must show for
            // each curve.
            unit = std::make_unique<OrvaCalFixture>(QStringList{"--start-hz", "100000", "--points", "401"});
            // The order of the conditions matters: the path of the state file is handed to the
            // server only after the unit has started, and the unit is made the connected device
            // only after the server has accepted that path.
            if (!unit->start() ||
                server->control("SET ecal.state " + unit->stateFilePath().toLocal8Bit()) != "OK" ||
                server->control("SET dut ECAL") != "OK")
                return false;
            // Comes after the unit's start because the entry in the port list is built from the
            // port name of the running unit.
            listUnit();
        } else {
            server->control("SET dut BOARD");
        }
        return connect();
    }

    // The shipped set-up: the unit as "./lumetra.sh run" starts it, cabled before the server
    // starts, and only the knob the README names for what the page asks to connect.
    bool startShipped(const QByteArray &readmeKnob)
    {
        // The unit starts before the server is even constructed, the reverse of start(), since the
        // server gets the path of the state file through its environment and not by a later
        // command.
        unit = std::make_unique<OrvaCalFixture>();
        if (!unit->start())
            return false;
        TessoradFixture::Options options;
        // The environment is fixed when the server process starts, so this entry must be in the
        // options before the fixture is built from them.
        options.environment.insert(QStringLiteral("TESSORAD_ECAL_STATE"), unit->stateFilePath());
        server = std::make_unique<TessoradFixture>(options);
        if (!server->start())
            return false;
        server->control("SET noise.scale 0.05");
        server->control("SET sweep.timescale 0.2");
        // An empty knob means that no command is sent at all, which is how the Z38 row of
        // shippedSetUpRunsToTheReport runs. A knob that is given must be answered with OK,
        // otherwise the set-up counts as failed.
        if (!readmeKnob.isEmpty() && server->control(readmeKnob) != "OK")
            return false;
        listUnit();
        return connect();
    }

    // Makes the search for serial ports find exactly this bench's unit, whatever is plugged into
    // the machine that runs the tests. The setting belongs to the process and not to the bench, so
    // the destructor has to take it back.
    void listUnit()
    {
        CalibrationUnitPortCandidate candidate;
        candidate.portName = unit->portName();
        candidate.description = QStringLiteral("OrvaCAL Mirel5");
        // The candidate is captured by value, so the function doesn't refer to the bench or to the
        // local variable after this method has returned.
        ElectronicCalibrationUnit::setPortEnumerator(
            [candidate] { return QList<CalibrationUnitPortCandidate>{candidate}; });
    }

    // Creates the configurator and waits until it reports a connection. Both ways of starting a
    // bench call this last, when the server already has its address and the port list is in place.
    bool connect()
    {
        cfg = std::make_unique<Cfg>(false);
        // Endpoint, worker timings and log folder are all set before start(), so the first attempt
        // to connect already uses them.
        cfg->setServerEndpoint(server->host(), server->port());
        cfg->setWorkerTimings(fastWorkerTimings(60000));
        cfg->setDeviceOpenLogFolder(logDir.path());
        cfg->start();
        // qWaitFor keeps the event loop running while it waits, so signals queued to this thread
        // are delivered meanwhile. It returns false when the time is up, and the bench then counts
        // as not started.
        return QTest::qWaitFor([this] { return cfg->isConnected(); }, WaitMs);
    }

    // Runs before the members are destroyed: the configurator stops while server, unit and log
    // folder still exist.
    ~Bench()
    {
        // There is no configurator when start() or startShipped() gave up before reaching
        // connect(), so an early failure must not lead to a call through null.
        if (cfg)
            cfg->stop();
        // Without this the next test would still be offered the port of a unit that has gone.
        ElectronicCalibrationUnit::setPortEnumerator(nullptr);
    }
};

// A side menu that holds a single page and opens on it. The pages lock the navigation of the menu
// around them while a test runs, so tests that check this lock need a real RightPanel and not a
// plain parent widget.
class PageMenu : public Controls::RightPanel
{
public:
    PageMenu(QWidget *page, const QString &title, QWidget *parent) : Controls::RightPanel(parent)
    {
        addWidgets({page}, {title});
        // A strip 300 wide at the right edge of the 1280 by 760 host: 980 + 300 = 1280. Changing
        // the size of the host in PagePanel means changing these numbers too.
        setGeometry(980, 0, 300, 760);
        showPage(0);
    }
};

// The page in a side panel at the right edge of a window-sized host, as the menu shows it (the
// dialogs size themselves by the window).
struct PagePanel
{
    // The menu is built in the initialiser list with the address of the host as its parent. This
    // works because host is declared before menu, and members are constructed in the order of
    // their declaration.
    PagePanel(QWidget *page, const QString &title) : menu(new PageMenu(page, title, &host))
    {
        host.resize(1280, 760);
    }
    void show() { host.show(); }
    QWidget host;
    // Owned by the host as its child widget, so there is no delete for it and it is gone once the
    // host is destroyed.
    PageMenu *menu;
};

// Returns an empty object when report.json can't be opened or doesn't hold a JSON object. A
// comparison such as value("outcome") with "pass" then fails on an empty string, so a missing
// report can't slip through as a good one.
QJsonObject readReport(const QString &directory)
{
    QFile file(QDir(directory).filePath(QStringLiteral("report.json")));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// Results with the widest cells each table can hold: failing and broken rows, five-digit levels,
// frequencies with six significant digits.
Z38TestResult wideZ38Result()
{
    Z38TestResult result;
    result.runId = QStringLiteral("run-wide");
    result.deviceUid = QStringLiteral("SIM0001");
    result.startHz = 100000.0;
    result.stopHz = 6e9;
    // The Z38 results carry their outcome as a plain int with the values of TestOutcome: 1 is a
    // pass, 2 a fail, 3 an error. The PCBA and RQ14 results use the enum itself.
    result.outcome = 2;
    for (int i = 0; i < Z38ItemCount; ++i) {
        Z38TestItemResult &item = result.items[size_t(i)];
        // Even rows become errors and odd rows fails: row 0 gives 3, row 1 gives 2. No row passes,
        // so every row takes the bold style of a bad one, which needs more width than normal text.
        item.outcome = i % 2 ? 2 : 3;
        item.maxDeviationDb = -12.345678;
        // Ten digits in hertz. Shown with six significant digits this becomes 5.98765 GHz, a text
        // that no further rounding makes shorter.
        item.worstFrequencyHz = 5987654321.0;
        item.exceededPoints = 401;
        // One default point keeps the list of points from being empty. Items left entirely
        // untouched, as row 5 in z38ResultsShowWhy, show a dash for the deviation and would leave
        // the column narrow.
        item.points = {Z38TestPoint()};
        result.thresholds[size_t(i)] = 0.125;
    }
    return result;
}

// The overall Fail isn't derived from the items, which are all errors. setResult() takes the
// result as it is given, so display tests can choose the two independently of each other.
PcbaTestResult widePcbaResult()
{
    PcbaTestResult result;
    result.runId = QStringLiteral("run-wide");
    result.outcome = TestOutcome::Fail;
    for (PcbaItemResult &item : result.items) {
        // Error on all items; passFailError overwrites the first three where a test needs
        // different verdicts.
        item.outcome = TestOutcome::Error;
        item.points = {PcbaTestPoint()};
        item.minDb = -123.456;
        item.maxDb = -111.222;
        item.worstDb = -123.456;
        item.worstFrequencyHz = 5987654321.0;
        item.exceededPoints = 1001;
    }
    return result;
}

InspectionResult wideInspectionResult()
{
    // Builds one curve for each inspection metric and, within it, one band for each limit band of
    // that metric, so the dialog gets as many rows as the limits of the inspection define.
    InspectionResult result;
    result.runId = QStringLiteral("run-wide");
    result.mode = InspectionMode::DualMechanicalKit;
    result.outcome = TestOutcome::Fail;
    for (const InspectionMetric metric : allInspectionMetrics()) {
        InspectionMetricResult curve;
        curve.metric = metric;
        // A metric stands for a pair of parameters; the first of the pair is enough here because
        // the tests look at the width of the cells and not at which parameter was measured.
        curve.parameter = metricParameterPair(metric)[0];
        for (const InspectionLimitBand &limit : inspectionLimitBands(metric)) {
            InspectionBandResult band;
            // Assigns only the part of the band that describes the limit. The band result derives
            // from InspectionLimitBand, so the cast copies rule, limit and the other base fields
            // in one go and leaves the result fields to the lines below.
            static_cast<InspectionLimitBand &>(band) = limit;
            band.outcome = TestOutcome::Error;
            band.worstValueDb = -123.456789;
            band.worstFrequencyHz = 5987654321.0;
            curve.bands << band;
        }
        result.curves << curve;
    }
    return result;
}

// Finds a button by its exact caption and returns null if there is none. Captions are translated,
// so a test in another language has to pass the translated text; only fixed ones such as "PCBA
// TEST" can be searched for literally.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// A page of one of the three results dialogs ("z38", "pcba", "rq14") holding the wide results,
// changed by `change` on the way in.
QWidget *
resultsPage(const QString &kind,
            const std::function<void(Z38TestResult &, PcbaTestResult &, InspectionResult &)> &change = {})
{
    // All three results are made even though one is used, so that one change function can serve
    // every kind of dialog. A test such as failingRowsStandOut then runs the same code for each
    // row of its table.
    Z38TestResult z38Result = wideZ38Result();
    PcbaTestResult pcbaResult = widePcbaResult();
    InspectionResult rq14Result = wideInspectionResult();
    // The default argument is an empty function, which tests as false; calling it would throw
    // std::bad_function_call.
    if (change)
        change(z38Result, pcbaResult, rq14Result);
    // The pages get no configurator and no run takes place. The result goes straight into the
    // controller, and openResults later shows it. The new page has no parent yet; the caller hands
    // it to a PagePanel.
    if (kind == QLatin1String("z38")) {
        auto *z38 = new Z38TestPanel(nullptr);
        z38->controller()->setResult(z38Result);
        return z38;
    }
    if (kind == QLatin1String("pcba")) {
        auto *pcba = new Z38PcbaTestPanel(nullptr);
        pcba->controller()->setResult(pcbaResult);
        return pcba;
    }
    // Reached for any kind other than "z38" and "pcba", so a misspelt kind would test the RQ14
    // page.
    auto *rq14 = new Rq14InspectionPanel(nullptr);
    rq14->controller()->setResult(rq14Result);
    return rq14;
}

// The first three rows of each table: a passing, a failing and a broken one.
void passFailError(Z38TestResult &z38, PcbaTestResult &pcba, InspectionResult &rq14)
{
    auto &bands = rq14.curves[0].bands;
    // Cuts the first curve to three copies of its first band, so that rows 0 to 2 of the RQ14
    // table belong to this curve however many bands the metric has. The new list is complete
    // before it is assigned, so reading the old bands on the right is fine.
    bands = {bands[0], bands[0], bands[0]};
    for (int row = 0; row < 3; ++row) {
        // Row 0 gets 1 (pass), row 1 gets 2 (fail) and row 2 gets 3 (error). The expected words in
        // resultWordsInTheInterfaceLanguage stand in the same order.
        z38.items[size_t(row)].outcome = row + 1;
        pcba.items[size_t(row)].outcome = TestOutcome(row + 1);
        bands[row].outcome = TestOutcome(row + 1);
    }
}

// Relative luminance as WCAG defines it: each sRGB channel, from 0 to 1, is made linear and then
// weighted by how bright the eye sees it. Black gives 0 and white 0.2126 + 0.7152 + 0.0722 = 1.
double luminance(const QColor &c)
{
    // The sRGB curve has a straight piece near black and a power curve above it, so dark channels
    // need the division and not the power.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The WCAG contrast ratio. The brighter colour goes on top, so the order of the arguments doesn't
// matter. Equal colours give 1, and black on white gives (1 + 0.05) / (0 + 0.05) = 21, the largest
// possible value.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ground of a drawn cell (its most frequent colour) and its ink (the pixel farthest from it).
std::pair<QColor, QColor> groundAndInk(const QImage &image, const QRect &cell)
{
    // Counts how often each colour occurs in the cell. This needs no knowledge of font, theme or
    // text position; the text only has to cover less of the cell than its background does.
    QHash<QRgb, int> counts;
    // Leaves out two pixels on every side, which keeps grid lines and borders out of the count.
    // bottom() is the last row inside a QRect, so a cell with top 0 and height 20 is read from row
    // 2 to row 17.
    for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
        for (int x = cell.left() + 2; x < cell.right() - 1; ++x)
            ++counts[image.pixel(x, y)];
    // Starts from a value that can't occur among the counted pixels: the caller converts the image
    // to RGB32, where pixel() returns colours with full alpha. Its count is therefore 0, and the
    // first real colour replaces it.
    QRgb ground = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(ground))
            ground = it.key();
    // Starts at the ground itself with a contrast of 1. A cell without any text thus returns the
    // same colour twice, and the caller's demand for a contrast of 3 fails.
    QColor ink = QColor(ground);
    // Smoothed edges of letters are mixtures of ink and ground. The colour with the highest
    // contrast is the one from the middle of a stroke, which is the colour the text was really
    // given.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (contrast(QColor(it.key()), QColor(ground)) > contrast(ink, QColor(ground)))
            ink = QColor(it.key());
    return {QColor(ground), ink};
}

// Opens the page's results dialog as the operator does.
Controls::Dialog *openResults(QWidget *page)
{
    // The RQ14 page is opened through its method, the other two with a click on their results
    // button. The returned dialog can be null or still hidden, so callers check both.
    if (auto *rq14 = qobject_cast<Rq14InspectionPanel *>(page)) {
        rq14->showResultsDialog();
        return rq14->resultsDialog();
    }
    // The results button is the last LabelButton on either page: on the Z38 page the tolerance
    // button comes before it, and the PCBA page has no other.
    QTest::mouseClick(page->findChildren<LabelButton *>().last(), Qt::LeftButton);
    if (auto *z38 = qobject_cast<Z38TestPanel *>(page))
        return z38->resultsDialog();
    // The cast is unchecked because resultsPage makes only three kinds of page and the other two
    // have been dealt with above.
    return static_cast<Z38PcbaTestPanel *>(page)->resultsDialog();
}

// A page's results dialog, opened as the operator does in English and one theme, in a
// window-sized host; the look goes back when it goes.
struct ResultsInLook
{
    // Initialises in the order of the members: first the look, then the page, which is built in
    // that language and theme, then the panel around it. Building the page before the look would
    // test a change of look on a finished page instead.
    ResultsInLook(
        const QString &dialog, int theme,
        const std::function<void(Z38TestResult &, PcbaTestResult &, InspectionResult &)> &change = {})
        : look(QStringLiteral("English"), theme), page(resultsPage(dialog, change)),
          panel(page, QStringLiteral("Results"))
    {
        // The host is shown before the dialog is opened, since the dialogs take their size from
        // the window and the click needs a visible button.
        panel.show();
        shown = openResults(page);
    }

    // The dialog's table once it shows; null when it does not.
    QTableWidget *table() const
    {
        // Reports a problem by returning null and not with QVERIFY, which may only be used in
        // functions that return void. Waiting until the window is exposed matters to callers that
        // grab the table's pixels.
        if (!shown || !shown->isVisible() || !QTest::qWaitForWindowExposed(shown))
            return nullptr;
        return shown->findChild<QTableWidget *>();
    }

    // Declared first so that it is set before the page is built and goes back only after panel and
    // page have been destroyed.
    RowLook look;
    // A bare pointer, since the page is handed on to the panel. It is declared before the panel
    // because the panel's constructor reads it.
    QWidget *page;
    PagePanel panel;
    Controls::Dialog *shown = nullptr;
};

// Each language in each theme, a row apiece.
void addLanguageThemeRows()
{
    // Makes the columns "language" and "theme" that each test using these rows fetches. A test
    // that needs a further column has to set up its own table.
    addLookRows(LookRowNames::Words);
}

} // namespace

// Qt Test calls the private slots in the order they are declared and uses a slot ending in _data
// to fill the rows of the test of the same name. The tests don't build on one another: those that
// depend on stored tolerances save the defaults first, since an earlier test may have left others
// in the settings file.
class ProductionPanelsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pcbaPageWithoutInstrument();
    void pcbaRunShowsResults_data();
    void pcbaRunShowsResults();
    void pcbaCancelFromPage();
    void pcbaRestoreFailureIsAnError_data();
    void pcbaRestoreFailureIsAnError();
    void z38ToleranceEntry();
    void z38KeypadWithholdsStart_data();
    void z38KeypadWithholdsStart();
    void z38KeypadSteps_data();
    void z38KeypadSteps();
    void z38StoredTolerancesShown_data();
    void z38StoredTolerancesShown();
    void z38DialogSizes();
    void z38Mirel5RangeLine_data();
    void z38Mirel5RangeLine();
    void z38ToleranceRowsShowWhole_data();
    void z38ToleranceRowsShowWhole();
    void z38EndWithoutResultKeepsProgress_data();
    void z38EndWithoutResultKeepsProgress();
    void z38RunShowsResultsAndReport();
    void shippedSetUpRunsToTheReport_data();
    void shippedSetUpRunsToTheReport();
    void z38FailThenCancelFromPage();
    void z38ResultsShowWhy_data();
    void z38ResultsShowWhy();
    void z38StatusAgreesWithRetriedSave_data();
    void z38StatusAgreesWithRetriedSave();
    void z38UnitErrorFitsTheStatusLine_data();
    void z38UnitErrorFitsTheStatusLine();
    void z38PagesInEveryLanguage_data();
    void z38PagesInEveryLanguage();
    void resultsDialogsShowEveryColumn_data();
    void resultsDialogsShowEveryColumn();
    void resultWordsInTheInterfaceLanguage_data();
    void resultWordsInTheInterfaceLanguage();
    void inspectionFrequencyText_data();
    void inspectionFrequencyText();
    void resultLimitsKeepEveryDigit_data();
    void resultLimitsKeepEveryDigit();
    void failingRowsStandOut_data();
    void failingRowsStandOut();
    void resultTablesDrawNoFocusFrame_data();
    void resultTablesDrawNoFocusFrame();
    void progressGroundFollowsTheme_data();
    void progressGroundFollowsTheme();

private:
    void setLanguage(const QString &language);
    // Root folder for the session, with settings and reports below it. As a member it lives longer
    // than cleanupTestCase, which still needs it when the session is released.
    QTemporaryDir m_root;
};

// Sets up the process once for all tests. If one of the checks fails, Qt Test runs none of the
// test functions, so they can rely on a session, a settings file and the loaded languages.
void ProductionPanelsTest::initTestCase()
{
    // Comes first: from here on the standard locations for data and settings point to Qt's test
    // folders, so nothing below touches those of the user who runs the tests.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_root.isValid());
    // Must precede initialize(), which sets up the session below whatever root is valid at that
    // moment.
    InstanceContext::setRootDirectoryOverride(m_root.path());
    QString error;
    QVERIFY2(InstanceContext::initialize(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    QVERIFY2(
        initializeSettingsFile(QCoreApplication::applicationDirPath(), defaultSettingsResourcePath(), &error),
        qPrintable(error));
    Cfg::registerMetaTypes();
    // The themes' style sheets come from the installation tree, as in the program.
    TestPaths::useInstalledConfiguration();
    QVERIFY(loadInstalledLanguages());
    // Follows the loading of the languages, and makes English the state in which each test starts.
    // Tests without a RowLook search for English captions literally.
    setLanguage(QStringLiteral("English"));
}

// Undoes the set-up in reverse: the session is released while the override of its root still
// holds, and only then is the override taken away.
void ProductionPanelsTest::cleanupTestCase()
{
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    InstanceContext::releaseAll();
    InstanceContext::setRootDirectoryOverride(QString());
}

void ProductionPanelsTest::setLanguage(const QString &language)
{
    Utils::StyleHelper::setCurrentLanguage(language);
}

// With a null configurator the pages can still be built and looked at, but there is nothing to
// start, cancel or show: both buttons and the results button are disabled and the progress bar is
// put away.
void ProductionPanelsTest::pcbaPageWithoutInstrument()
{
    Z38PcbaTestPanel page(nullptr);
    auto *start = buttonWithText(&page, QStringLiteral("PCBA TEST"));
    QVERIFY(start);
    QVERIFY(!start->isEnabled());
    QVERIFY(!buttonWithText(&page, QStringLiteral("Cancel Test"))->isEnabled());
    auto *results = page.findChild<LabelButton *>();
    QCOMPARE(results->labelText(), QStringLiteral("Not tested"));
    QVERIFY(!results->isEnabled());
    // isHidden() and not isVisible(), because the page itself is never shown here. isVisible()
    // would be false for every child and prove nothing, whereas isHidden() is true only for a
    // widget that was hidden on purpose.
    QVERIFY(page.findChild<QProgressBar *>()->isHidden());
    QVERIFY(!page.isTestRunning());
    // Nothing holds a device that is not there, and still there is nothing to start.
    Z38TestPanel z38(nullptr);
    QVERIFY(!buttonWithText(&z38, QStringLiteral("Start Test"))->isEnabled());
    // An empty reason isn't worth a line on the page: the hint appears only where something
    // specific holds Start back, as z38KeypadWithholdsStart checks.
    QVERIFY(z38.findChild<QLabel *>(QStringLiteral("startHint"))->isHidden());
}

// Two rows instead of four cover both languages and both themes once, as each row costs a complete
// run on the instrument.
void ProductionPanelsTest::pcbaRunShowsResults_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    QTest::newRow("English, Light") << QStringLiteral("English") << int(Controls::ThemeManager::Light);
    QTest::newRow("Chinese, Dark") << Chinese << int(Controls::ThemeManager::Dark);
}

// A bare board: the page locks the side menu while it runs, ends in PASS with every item judged
// and shows the results; the instrument is left as it was found.
void ProductionPanelsTest::pcbaRunShowsResults()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    // Set before the page is built, so that its captions are made in this language.
    const RowLook look(language, theme);
    Bench bench;
    QVERIFY(bench.start(false));
    auto *page = new Z38PcbaTestPanel(bench.cfg.get());
    PagePanel panel(page, QStringLiteral("Z38PCBA TEST"));
    panel.show();
    // A fixed caption, the same in every language.
    auto *start = buttonWithText(page, QStringLiteral("PCBA TEST"));
    QVERIFY(start);
    // The button is enabled only after the page has learnt of the connection through queued
    // signals, so a click straight after show() could meet a disabled button.
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QSignalSpy finished(page, &Z38PcbaTestPanel::testFinished);
    QTest::mouseClick(start, Qt::LeftButton);
    // Checked right after the click without giving the event loop a turn: the page must count as
    // running, with menu and Start locked, before the click returns. Otherwise a second quick
    // click could start another run.
    QVERIFY(page->isTestRunning());
    QVERIFY(!panel.menu->isFirstLevelNavigationEnabled());
    QVERIFY(!start->isEnabled());
    auto *results = page->findChild<LabelButton *>();
    // Waits, because this text arrives with the progress of the run and isn't set within the
    // click. The expected text is looked up in the page's own translation context.
    QTRY_COMPARE(results->labelText(), QCoreApplication::translate("Z38PcbaTestPanel", "Testing"));
    grab(panel.menu, QStringLiteral("pcba_page_running_%1").arg(look.suffix()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    // The flag of the signal isn't the verdict: a cancelled run ends with true as well, whereas a
    // run whose restore failed ends with false.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(panel.menu->isFirstLevelNavigationEnabled());
    // A run through every step reads 100 %, not the last step's figure.
    QCOMPARE(page->findChild<QProgressBar *>()->value(), 100);
    const QString pass = QCoreApplication::translate("Z38PcbaTest", "PASS");
    QCOMPARE(results->labelText(), pass);
    // The PCBA page opens its results by itself at the end of a run; on the Z38 page the tests
    // have to click the results button.
    Controls::Dialog *dialog = page->resultsDialog();
    QVERIFY(dialog && dialog->isVisible());
    auto *table = dialog->findChild<QTableWidget *>();
    QCOMPARE(table->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        // Column 6 holds the verdict and column 2 the lowest level. A dash there would mean that
        // the item was judged without a measurement.
        QCOMPARE(table->item(row, 6)->text(), pass);
        QVERIFY(table->item(row, 2)->text() != QStringLiteral("—"));
    }
    QCOMPARE(table->item(2, 1)->text(), QStringLiteral("< -40 dB"));
    // Levels in eight significant digits, as the run measured them, and every column wide enough
    // for its caption and cells.
    const PcbaTestResult measured = page->controller()->result();
    for (int row = 0; row < 4; ++row) {
        const PcbaItemResult &item = measured.items[size_t(row)];
        // The expected text is made from the unrounded value of the controller, so the cell has to
        // be rounded directly from the measurement and not from a value that was already
        // shortened.
        QCOMPARE(table->item(row, 2)->text(), QString::number(item.minDb, 'g', 8));
        QCOMPARE(table->item(row, 3)->text(), QString::number(item.maxDb, 'g', 8));
    }
    QHeaderView *header = table->horizontalHeader();
    for (int column = 0; column < table->columnCount(); ++column) {
        // The section must hold its own caption, and below also each cell. The two are asked
        // separately because either one can be the wider.
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                 qPrintable(QString::number(column)));
        for (int row = 0; row < 4; ++row)
            QVERIFY2(header->sectionSize(column) >=
                         table->sizeHintForIndex(table->model()->index(row, column)).width(),
                     qPrintable(QStringLiteral("%1/%2").arg(row).arg(column)));
    }
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("pcbaTestOutcome"))->text(), pass);
    // The run's conditions read in the interface's language too.
    const QString details = dialog->findChild<QLabel *>(QStringLiteral("pcbaTestDetails"))->text();
    // Compares two truth values, so it demands both directions: in English each of the words must
    // appear, in Chinese none of them may.
    for (const char *word : {"points", "sweep", "calibration"})
        QVERIFY2(details.contains(QLatin1String(word)) == (language != Chinese), qPrintable(details));
    grab(dialog, QStringLiteral("pcba_results_%1").arg(look.suffix()));
    grab(panel.menu, QStringLiteral("pcba_page_done_%1").arg(look.suffix()));
    page->stopTest();
    // stopTest() also puts the results dialog away, so leaving the page doesn't leave a window
    // behind.
    QVERIFY(!dialog->isVisible());
    setLanguage(QStringLiteral("English"));
}

// The page's own Cancel button inside the sweep wait: the run ends as a cancel, the menu comes
// back and the dialog says why the run stopped.
void ProductionPanelsTest::pcbaCancelFromPage()
{
    Bench bench;
    QVERIFY(bench.start(false));
    // Sent after the bench has connected and before the run starts: the connection is made at the
    // quick setting, and only the sweep of the run becomes long enough to be cancelled.
    QCOMPARE(bench.server->control("SET sweep.timescale 40"), QByteArray("OK"));
    auto *page = new Z38PcbaTestPanel(bench.cfg.get());
    PagePanel panel(page, QStringLiteral("Z38PCBA TEST"));
    panel.show();
    auto *start = buttonWithText(page, QStringLiteral("PCBA TEST"));
    auto *cancel = buttonWithText(page, QStringLiteral("Cancel Test"));
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QSignalSpy finished(page, &Z38PcbaTestPanel::testFinished);
    QTest::mouseClick(start, Qt::LeftButton);
    // 35 is the figure the page shows while it waits for the sweep. Waiting for precisely this
    // value makes sure that the click falls into that wait and not into the settings before it.
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isEnabled() && page->findChild<QProgressBar *>()->value() == 35, WaitMs);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    // True also for a cancel: the flag reports that the run came to an orderly end, and the
    // outcome below says which.
    QVERIFY(finished.at(0).at(0).toBool());
    const PcbaTestResult result = page->controller()->result();
    QCOMPARE(result.outcome, TestOutcome::Cancelled);
    QCOMPARE(result.error, QStringLiteral("Z38 PCBA Test was cancelled"));
    // A cancel has to put back the user's settings just as a finished run does, and a failure to
    // do so would appear here.
    QVERIFY2(result.restoreError.isEmpty(), qPrintable(result.restoreError));
    QVERIFY(panel.menu->isFirstLevelNavigationEnabled());
    QVERIFY(!cancel->isEnabled());
    QTRY_VERIFY(start->isEnabled());
    QCOMPARE(page->findChild<LabelButton *>()->labelText(), QStringLiteral("Cancelled"));
    // The bar stays where the run stopped, not at the end's 100 %.
    QCOMPARE(page->findChild<QProgressBar *>()->value(), 35);
    Controls::Dialog *dialog = page->resultsDialog();
    QVERIFY(dialog && dialog->isVisible());
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.join(QLatin1Char('\n')).contains(result.error), qPrintable(texts.join(QLatin1Char('\n'))));
    auto *table = dialog->findChild<QTableWidget *>();
    // No item was measured to its end, so none may claim a pass, whatever its cell shows instead.
    for (int row = 0; row < table->rowCount(); ++row)
        QVERIFY(table->item(row, 6)->text() != QStringLiteral("PASS"));
    page->stopTest();
}

// The keypad takes "0.25db"; a refused entry keeps the stored value and says why.
void ProductionPanelsTest::pcbaRestoreFailureIsAnError_data()
{
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<int>("measured"); // what the items alone would give
    QTest::newRow("good board") << QByteArray("SET dut BOARD") << int(TestOutcome::Pass);
    // Both rows must end as an Error. They differ in what the items alone would give, so the test
    // shows that a failed restore overrides a Pass as well as a Fail.
    QTest::newRow("defective through") << QByteArray("SET dut.board.throughdb -40") << int(TestOutcome::Fail);
}

// The user's de-embedding is on and its read-back after the run says it stayed off: whatever
// the items gave, the run is an Error, and the operator reads why on the page and in the results.
void ProductionPanelsTest::pcbaRestoreFailureIsAnError()
{
    QFETCH(QByteArray, board);
    QFETCH(int, measured);
    Bench bench;
    QVERIFY(bench.start(false));
    QCOMPARE(bench.server->control(board), QByteArray("OK"));
    // Switches the function on through the configurator's own queue, so that the command runs on
    // the worker that owns the device. The task returns whether the command was accepted.
    auto enable = bench.cfg->enqueueTask(
        [](vna_device *d) { return vna_send_scpi_command(d, ":VNA:DEEMBedding:ACTive 1", nullptr) == 0; });
    // second says whether the task was taken into the queue at all. Only then is it right to wait
    // on the future, whose get() blocks until the worker has run the task.
    QVERIFY(enable.second && enable.first.get());
    // Disabling reads FALSE as it should; putting it back on then reads FALSE too.
    QCOMPARE(bench.server->control("SET deembedding.readback FALSE"), QByteArray("OK"));
    auto *page = new Z38PcbaTestPanel(bench.cfg.get());
    PagePanel panel(page, QStringLiteral("Z38PCBA TEST"));
    panel.show();
    auto *start = buttonWithText(page, QStringLiteral("PCBA TEST"));
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QSignalSpy finished(page, &Z38PcbaTestPanel::testFinished);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    // The one way of ending in these PCBA tests that reports false: the instrument wasn't left as
    // it was found.
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    const PcbaTestResult result = page->controller()->result();
    // The run itself had no error, only the restore did. The two texts are kept apart, so the
    // operator can tell a bad measurement from a bad clean-up.
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY(!result.restoreError.isEmpty());
    // Works out the outcome again from the items alone, which proves that the measurement gave the
    // expected verdict and that the Error comes only from the restore.
    QCOMPARE(int(overallPcbaOutcome(result.items)), measured);
    QCOMPARE(result.outcome, TestOutcome::Error);
    const QString error = pcbaOutcomeDisplayName(int(TestOutcome::Error));
    QCOMPARE(page->findChild<LabelButton *>()->labelText(), error);
    const QString restore = QStringLiteral("Restore failed: ") + result.restoreError;
    QStringList pageTexts;
    for (QLabel *label : page->findChildren<QLabel *>())
        pageTexts << label->text();
    QVERIFY2(pageTexts.join(QLatin1Char('\n')).contains(restore),
             qPrintable(pageTexts.join(QLatin1Char('\n'))));
    Controls::Dialog *dialog = page->resultsDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("pcbaTestOutcome"))->text(), error);
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.join(QLatin1Char('\n')).contains(restore), qPrintable(texts.join(QLatin1Char('\n'))));
    page->stopTest();
}

void ProductionPanelsTest::z38ToleranceEntry()
{
    // Other tests share the settings file, and the label below reads "Default" only when all ten
    // stored tolerances have their default values.
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
    Z38TestPanel page(nullptr);
    page.resize(300, 700);
    page.show();
    // The first LabelButton on the Z38 page opens the tolerances; the second one opens the
    // results.
    auto *toleranceButton = page.findChildren<LabelButton *>().value(0);
    QVERIFY(toleranceButton);
    QCOMPARE(toleranceButton->labelText(), QStringLiteral("Default"));
    QTest::mouseClick(toleranceButton, Qt::LeftButton);
    Controls::Dialog *dialog = page.toleranceDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(page.toleranceValueButton(0)->text(), QStringLiteral("±1 dB"));

    // Entries set here are taken by the keypad when it opens, one for each opening. A count of 0
    // left shows that the keypad really came up and took the text.
    Profile::NumKeyboard::setScriptedEntries({QStringLiteral("0.25db")});
    QTest::mouseClick(page.toleranceValueButton(0), Qt::LeftButton);
    QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
    // Waited for separately, since the entry is gone from the list before the page has stored the
    // value. The unit typed behind the number is accepted and dropped.
    QTRY_COMPARE(page.activeTolerances()[0], 0.25);
    QCOMPARE(page.toleranceValueButton(0)->text(), QStringLiteral("±0.25 dB"));
    QCOMPARE(toleranceButton->labelText(), QStringLiteral("Custom"));
    // Opened anew from the file, so this checks what was saved and not what the page remembers.
    // Item 0 has the key Through_S11, item 1 Through_S22 and item 2 Through_S21.
    QSettings settings(resolveSettingsFilePath(QCoreApplication::applicationDirPath()), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Z38Test/Through_S11")).toDouble(), 0.25);

    // The line for messages is the last label in the dialog, below the rows. Adding a label after
    // it would make this test read the wrong one.
    auto *message = dialog->findChildren<QLabel *>().last();
    const QString refused =
        QStringLiteral("Tolerance must be finite and non-negative; the previous setting was kept");
    // Two different reasons for a refusal: a number outside the permitted range and a text that
    // isn't a number. Both must leave the 0.25 entered before and give the same message.
    for (const QString &bad : {QStringLiteral("-0.1"), QStringLiteral("abc")}) {
        Profile::NumKeyboard::setScriptedEntries({bad});
        QTest::mouseClick(page.toleranceValueButton(0), Qt::LeftButton);
        QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
        QTRY_VERIFY(!Profile::NumKeyboard::instance()->isOpen());
        QCOMPARE(page.activeTolerances()[0], 0.25);
        // The keypad has gone; the dialog still says why the entry was not taken.
        QCOMPARE(message->text(), refused);
        QVERIFY(message->isVisible());
    }
    Profile::NumKeyboard::setScriptedEntries({QStringLiteral("-0.1")});
    QTest::mouseClick(page.toleranceValueButton(2), Qt::LeftButton);
    QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
    // The message stays until the keypad closes and the page puts back the standing rule.
    QVERIFY(!message->text().isEmpty());
    grab(dialog, QStringLiteral("z38_tolerances_custom_en"));

    // Blanks around the number are ignored. As 1 is the default of item 0 and no other item was
    // changed, the button reads "Default" again: the label depends on the values and not on
    // whether somebody has made an entry.
    Profile::NumKeyboard::setScriptedEntries({QStringLiteral(" 1 ")});
    QTest::mouseClick(page.toleranceValueButton(0), Qt::LeftButton);
    QTRY_COMPARE(page.activeTolerances()[0], 1.0);
    QCOMPARE(toleranceButton->labelText(), QStringLiteral("Default"));
    QCOMPARE(
        message->text(),
        QStringLiteral("Settings apply to the next test; results keep the thresholds used for this run."));
    // Opening again reuses the dialog.
    dialog->close();
    QTest::mouseClick(toleranceButton, Qt::LeftButton);
    QCOMPARE(page.toleranceDialog(), dialog);
    // The dialog is a window of its own, so it doesn't vanish together with the page unless the
    // page closes it.
    page.hide();
    QVERIFY(!dialog->isVisible());
}

// While the tolerance keypad is open Start stays withheld and says why, also when the keypad moves
// to another item (which closes its previous popup first).
void ProductionPanelsTest::z38KeypadWithholdsStart_data()
{
    addLanguageThemeRows();
}

void ProductionPanelsTest::z38KeypadWithholdsStart()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    const RowLook look(language, theme);
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
    // Never started, so there is no connection. A page that has a configurator offers Start all
    // the same, which lets this test look at the reasons for withholding it without an instrument.
    Cfg cfg(false);
    auto *page = new Z38TestPanel(&cfg);
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    panel.show();
    auto *start = buttonWithText(page, QCoreApplication::translate("Z38TestPanel", "Start Test"));
    auto *hint = page->findChild<QLabel *>(QStringLiteral("startHint"));
    QVERIFY(start && hint);
    QVERIFY(start->isEnabled());
    // Another calibration job holding the device withholds it the same way.
    cfg.setFactoryCalibrationBusy(true);
    QVERIFY(!start->isEnabled());
    // The text comes from the base page for production tests, so each of them gives the same
    // reason while another job has the device.
    QCOMPARE(hint->text(), ProductionTestPage::deviceOccupiedText());
    cfg.setFactoryCalibrationBusy(false);
    QVERIFY(start->isEnabled());
    QVERIFY(!hint->isVisible());
    QTest::mouseClick(page->findChildren<LabelButton *>().value(0), Qt::LeftButton);
    Profile::NumKeyboard *keypad = Profile::NumKeyboard::instance();
    const QString why =
        QCoreApplication::translate("Z38TestPanel", "Close the tolerance keypad before starting the test");
    // Without this check a missing translation would go unnoticed: hint and expected text would
    // both fall back to the same English sentence and compare as equal.
    QVERIFY(language == QLatin1String("English") ||
            why != QLatin1String("Close the tolerance keypad before starting the test"));
    // The second click comes while the keypad is still open for item 0. The closing of that popup
    // must not release Start for good, since the keypad is open again for item 1.
    for (const int item : {0, 1}) {
        QTest::mouseClick(page->toleranceValueButton(item), Qt::LeftButton);
        QVERIFY(keypad->isOpen());
        QVERIFY2(!start->isEnabled(), qPrintable(QStringLiteral("item %1").arg(item)));
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), why);
    }
    grab(panel.menu, QStringLiteral("z38_page_keypad_open_%1").arg(look.suffix()));
    // Once the keypad is closed no reason is left, so Start comes back and the hint disappears
    // within the same call.
    keypad->cancel();
    QVERIFY(start->isEnabled());
    QVERIFY(!hint->isVisible());
    page->stopTest();
}

void ProductionPanelsTest::z38KeypadSteps_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<double>("expected");
    // One step is 0.001, so a single press gives 0.1 - 0.001 = 0.099.
    QTest::newRow("down from 0.1") << "0.1"
                                   << "btnDown" << 1 << 0.099;
    QTest::newRow("up from 0.1") << "0.1"
                                 << "btnUp" << 2 << 0.102;
    // 0.0005 - 0.001 would be -0.0005, a value the page refuses as a tolerance, so the step ends
    // at 0 instead.
    QTest::newRow("down from 0.0005 stops at 0") << "0.0005"
                                                 << "btnDown" << 1 << 0.0;
    // Three presses from 0.0015 go to 0.0005, then to 0, and the third stays at 0.
    QTest::newRow("down at 0 stays at 0") << "0.0015"
                                          << "btnDown" << 3 << 0.0;
    QTest::newRow("up from 0") << "0"
                               << "btnUp" << 1 << 0.001;
    // Too large for a step to change it: down goes to the smallest positive normal value.
    QTest::newRow("down from 1e17") << "1e17"
                                    << "btnDown" << 1 << std::numeric_limits<double>::min();
    // Neighbouring doubles near 1e17 are 16 apart, so adding 0.001 gives the same number again. A
    // step that changes nothing goes to the end of the range, which upwards is the largest finite
    // double.
    QTest::newRow("up from 1e17") << "1e17"
                                  << "btnUp" << 1 << std::numeric_limits<double>::max();
}

// The keypad's step keys move a tolerance by 0.001 dB and never below 0, saving each step.
void ProductionPanelsTest::z38KeypadSteps()
{
    QFETCH(QString, entered);
    QFETCH(QString, key);
    QFETCH(int, presses);
    QFETCH(double, expected);
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
    Z38TestPanel page(nullptr);
    page.show();
    QTest::mouseClick(page.findChildren<LabelButton *>().value(0), Qt::LeftButton);
    // The first opening takes the scripted text as its entry and closes. This puts the starting
    // value in place by the same way a user would.
    Profile::NumKeyboard::setScriptedEntries({entered});
    QTest::mouseClick(page.toleranceValueButton(2), Qt::LeftButton);
    QTRY_VERIFY(!Profile::NumKeyboard::instance()->isOpen());
    // The second opening finds no scripted entry and stays open, so that its step keys can be
    // pressed like real buttons.
    QTest::mouseClick(page.toleranceValueButton(2), Qt::LeftButton);
    Profile::NumKeyboard *keypad = Profile::NumKeyboard::instance();
    QVERIFY(keypad->isOpen());
    for (int i = 0; i < presses; ++i)
        QTest::mouseClick(keypad->findChild<QPushButton *>(key), Qt::LeftButton);
    // Closes the keypad without taking back the steps, because each press has already stored its
    // value.
    keypad->cancel();
    // QCOMPARE allows doubles a small relative difference, so the sum of two steps needn't match
    // 0.102 to the last bit. For an expected 0 the allowance is 0 too, so the lower end must be
    // met exactly.
    QCOMPARE(page.activeTolerances()[2], expected);
    QCOMPARE(page.toleranceValueButton(2)->text(),
             QStringLiteral("±%1 dB").arg(QString::number(expected, 'g', 12)));
    QSettings settings(resolveSettingsFilePath(QCoreApplication::applicationDirPath()), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Z38Test/Through_S21")).toDouble(), expected);
    page.stopTest();
}

void ProductionPanelsTest::z38StoredTolerancesShown_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("startable");
    // Zero is a valid tolerance: the rule is finite and not negative. It makes the test as strict
    // as possible but doesn't withhold Start.
    QTest::newRow("zero") << "0" << QStringLiteral("±0 dB") << true;
    QTest::newRow("a quarter") << "0.25" << QStringLiteral("±0.25 dB") << true;
    QTest::newRow("negative") << "-1" << QStringLiteral("Invalid configuration") << false;
    QTest::newRow("not a number") << "abc" << QStringLiteral("Invalid configuration") << false;
}

// What the settings file holds is what the tolerance dialog shows; a value no run may use says so
// and withholds Start.
void ProductionPanelsTest::z38StoredTolerancesShown()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(bool, startable);
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
    {
        // Stands in a block of its own, so that the object is destroyed and the value written to
        // the file before the page below reads its tolerances.
        QSettings settings(resolveSettingsFilePath(QCoreApplication::applicationDirPath()),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("Z38Test/Through_S22"), stored);
    }
    // Runs on every way out, also when a failing check returns early, so the invalid value can't
    // withhold Start in the tests that follow.
    auto restore = qScopeGuard([] { saveZ38Tolerances(defaultZ38Tolerances()); });
    Cfg cfg(false);
    Z38TestPanel page(&cfg);
    page.show();
    QTest::mouseClick(page.findChildren<LabelButton *>().value(0), Qt::LeftButton);
    QCOMPARE(page.toleranceValueButton(1)->text(), shown);
    // One bad entry must not affect the others: item 0 still shows its stored value next to the
    // one that is called invalid.
    QCOMPARE(page.toleranceValueButton(0)->text(), QStringLiteral("±1 dB"));
    // Enabled or not depends here on the stored value alone, since the configurator is neither
    // busy nor is the keypad open.
    QCOMPARE(buttonWithText(&page, QStringLiteral("Start Test"))->isEnabled(), startable);
    page.stopTest();
}

void ProductionPanelsTest::z38DialogSizes()
{
    QWidget window;
    auto *page = new Z38TestPanel(nullptr, &window);
    window.resize(300, 300);
    window.show();
    QTest::mouseClick(page->findChildren<LabelButton *>().value(0), Qt::LeftButton);
    // The width has a lower limit of 320, even in a window only 300 wide, whereas the height is
    // held to that of the window.
    QCOMPARE(page->toleranceDialog()->size(), QSize(320, 300));
    window.resize(2000, 1200);
    // The click on the same button works out the size of the dialog again; resizing the window
    // alone isn't what this test relies on.
    QTest::mouseClick(page->findChildren<LabelButton *>().value(0), Qt::LeftButton);
    // With room to spare the dialog takes what its rows need, at least its usual width.
    QCOMPARE(page->toleranceDialog()->width(), std::max(520, page->toleranceDialog()->sizeHint().width()));
    QVERIFY(page->toleranceDialog()->height() >= page->toleranceDialog()->sizeHint().height());
    // ... and no more: the rows fill what the scroll area shows, without blank space below them.
    QCoreApplication::processEvents();
    auto *rows = page->toleranceDialog()->findChild<QScrollArea *>();
    // The 12 pixels allow for margins and frame. More than that would be visible as blank space
    // under the last row.
    QVERIFY2(rows->viewport()->height() <= rows->widget()->sizeHint().height() + 12,
             qPrintable(QStringLiteral("%1 px shown for %2 px of rows")
                            .arg(rows->viewport()->height())
                            .arg(rows->widget()->sizeHint().height())));
    // Below 1 kHz the value is rounded to whole hertz, and the unit is chosen before the rounding:
    // 999.6 is less than 1000, so the text is "1000 Hz" and not "1 kHz".
    QCOMPARE(Z38TestPanel::formatTestFrequency(999.6), QStringLiteral("1000 Hz"));
    QCOMPARE(Z38TestPanel::formatTestFrequency(1234567.0), QStringLiteral("1.23457 MHz"));
    // Only the first line of the text is compared; section() with the line break as separator and
    // 0, 0 cuts it out.
    QCOMPARE(Z38TestPanel::testRangeText(100000.0, 6e9).section('\n', 0, 0),
             QString::fromUtf8("100 kHz-6 GHz · 401 points · linear sweep"));
}

void ProductionPanelsTest::z38Mirel5RangeLine_data()
{
    QTest::addColumn<double>("startHz");
    QTest::addColumn<double>("stopHz");
    QTest::addColumn<QString>("line");
    const QString none;
    QTest::newRow("valid") << 100000.0 << 6e9 << QStringLiteral("Mirel5 FACTORY: 100 kHz - 6 GHz");
    // Any start above 0 with a stop above it makes a range. Together with the rows below this
    // fixes the rule: start greater than 0, and stop strictly greater than start.
    QTest::newRow("from the lowest frequency") << 1.0 << 2.0 << QStringLiteral("Mirel5 FACTORY: 1 Hz - 2 Hz");
    QTest::newRow("no start") << 0.0 << 6e9 << none;
    QTest::newRow("negative start") << -1.0 << 6e9 << none;
    // Start and stop are equal, so the range holds no width and isn't named.
    QTest::newRow("empty") << 6e9 << 6e9 << none;
    QTest::newRow("reversed") << 6e9 << 100000.0 << none;
}

// The results summary names the unit's coefficient range only when there is one to name.
void ProductionPanelsTest::z38Mirel5RangeLine()
{
    QFETCH(double, startHz);
    QFETCH(double, stopHz);
    QFETCH(QString, line);
    auto *page = new Z38TestPanel(nullptr);
    Z38TestResult result;
    result.runId = QStringLiteral("run-1");
    result.startHz = 100000.0;
    result.stopHz = 6e9;
    // The range of the unit is kept apart from the range of the sweep set above, so an invalid one
    // here can't be covered up by the valid sweep limits.
    result.ecalCoefficientStartHz = startHz;
    result.ecalCoefficientStopHz = stopHz;
    page->controller()->setResult(result);
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    panel.show();
    QTest::mouseClick(page->findChildren<LabelButton *>().last(), Qt::LeftButton);
    QVERIFY(page->resultsDialog() && page->resultsDialog()->isVisible());
    // Stays empty if no label has such a line, which is what the rows without a range expect. A
    // null and an empty QString compare as equal.
    QString shown;
    // The summary puts several lines into one label, so each label is split and the lines are
    // looked at one by one.
    for (const QLabel *label : page->resultsDialog()->findChildren<QLabel *>())
        for (const QString &text : label->text().split(QLatin1Char('\n')))
            if (text.startsWith(QLatin1String("Mirel5 FACTORY:")))
                shown = text;
    QCOMPARE(shown, line);
}

void ProductionPanelsTest::z38ToleranceRowsShowWhole_data()
{
    addLanguageThemeRows();
}

// In a window of the program's smallest size, the tolerance dialog shows every row whole: its
// caption and its value button inside what the scroll area shows, none to scroll to.
void ProductionPanelsTest::z38ToleranceRowsShowWhole()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    const RowLook look(language, theme);
    QWidget window;
    auto *page = new Z38TestPanel(nullptr, &window);
    // With the window set to this size before the click, the dialog works out its height for a
    // small window and not for whatever the screen would allow.
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(page->findChildren<LabelButton *>().value(0), Qt::LeftButton);
    Controls::Dialog *dialog = page->toleranceDialog();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCoreApplication::processEvents();
    grab(dialog, QStringLiteral("z38_tolerances_rows_%1").arg(look.suffix()));
    auto *scroll = dialog->findChild<QScrollArea *>();
    QVERIFY(scroll);
    // The visible part of the scroll area in the coordinates of the dialog. Rows are converted to
    // the same system below; comparing positions inside the scrolled widget would call rows
    // visible that are scrolled out of view.
    const QRect shown(scroll->viewport()->mapTo(dialog, QPoint()), scroll->viewport()->size());
    QVERIFY(dialog->rect().contains(shown));
    auto *grid = qobject_cast<QGridLayout *>(scroll->widget()->layout());
    QVERIFY(grid);
    for (int i = 0; i < Z38ItemCount; ++i) {
        QPushButton *value = page->toleranceValueButton(i);
        // Row 0 of the grid holds the column captions, so item i stands in grid row i + 1, with
        // its caption in column 0.
        QWidget *caption = grid->itemAtPosition(i + 1, 0)->widget();
        for (QWidget *part : {caption, static_cast<QWidget *>(value)}) {
            const QRect r(part->mapTo(dialog, QPoint()), part->size());
            QVERIFY2(shown.contains(r), qPrintable(QStringLiteral("row %1: %2,%3 %4x%5 outside %6,%7 %8x%9")
                                                       .arg(i)
                                                       .arg(r.x())
                                                       .arg(r.y())
                                                       .arg(r.width())
                                                       .arg(r.height())
                                                       .arg(shown.x())
                                                       .arg(shown.y())
                                                       .arg(shown.width())
                                                       .arg(shown.height())));
        }
    }
    dialog->close();
}

void ProductionPanelsTest::z38EndWithoutResultKeepsProgress_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    QTest::newRow("error, English, Dark")
        << false << QStringLiteral("English") << int(Controls::ThemeManager::Dark);
    QTest::newRow("error, Chinese, Light") << false << Chinese << int(Controls::ThemeManager::Light);
    QTest::newRow("cancel, English, Light")
        << true << QStringLiteral("English") << int(Controls::ThemeManager::Light);
    QTest::newRow("cancel, Chinese, Dark") << true << Chinese << int(Controls::ThemeManager::Dark);
}

// No calibration unit: the run stops at the electronic calibration. The bar stays where the
// run stopped instead of reading 100 % like a finished test.
void ProductionPanelsTest::z38EndWithoutResultKeepsProgress()
{
    QFETCH(bool, cancel);
    QFETCH(QString, language);
    QFETCH(int, theme);
    const RowLook look(language, theme);
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
    Bench bench;
    QVERIFY(bench.start(false));
    // Replaces the search for ports with one that finds nothing. Without this, a real unit plugged
    // into the machine running the tests could be found and the run would go on.
    ElectronicCalibrationUnit::setPortEnumerator([] { return QList<CalibrationUnitPortCandidate>{}; });
    auto *page = new Z38TestPanel(bench.cfg.get());
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    panel.show();
    // Asks for the cancel from within the progress signal at 5 %. The direct connection runs the
    // function inside the emitting call, so the request is in place before the run takes its next
    // step; a click from the test could come too late.
    if (cancel)
        connect(
            page->controller(), &Z38TestController::progressChanged, page->controller(),
            [page](int percent, const QString &) {
                if (percent == 5)
                    page->controller()->requestCancel();
            },
            Qt::DirectConnection);
    auto *start = buttonWithText(page, QCoreApplication::translate("Z38TestPanel", "Start Test"));
    QVERIFY(start);
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QSignalSpy finished(page, &Z38TestPanel::testFinished);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    // A copy, so the checks below look at one finished state of the controller.
    const Z38TestResult result = page->controller()->result();
    QCOMPARE(result.outcome, int(cancel ? TestOutcome::Cancelled : TestOutcome::Error));
    const QString suffix = look.suffix();
    grab(panel.menu, QStringLiteral("z38_page_%1_%2")
                         .arg(cancel ? QStringLiteral("cancelled") : QStringLiteral("error"), suffix));
    auto *bar = page->findChild<QProgressBar *>();
    QVERIFY(bar->isVisible());
    // 8 is the figure at which the run reaches the calibration. Both endings stop there, the
    // cancel too although it was asked for at 5 %.
    QCOMPARE(bar->value(), 8);
    QCOMPARE(bar->text(), QStringLiteral("8%"));
    // A run without a usable result still writes its report, so that there is a record of why it
    // ended.
    const QJsonObject report = readReport(result.reportDirectory);
    QCOMPARE(report.value("outcome").toString(),
             cancel ? QStringLiteral("cancelled") : QStringLiteral("error"));
    QCOMPARE(report.value("error").toString(), result.error);
    QVERIFY(!result.error.isEmpty());
    // Empty, since the user's settings could be put back: the error belongs to the calibration
    // alone.
    QCOMPARE(report.value("restoreError").toString(), QString());
    page->stopTest();
}

// A whole run from the page: the results dialog fills, the report bundle lands below the
// session's "reports" folder and the page says where.
void ProductionPanelsTest::z38RunShowsResultsAndReport()
{
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
    Bench bench;
    QVERIFY(bench.start(true));
    auto *page = new Z38TestPanel(bench.cfg.get());
    QVERIFY(!page->reportBase().isEmpty());
    // The default place, derived from the session, since this test doesn't call setReportBase().
    // Other runs send their reports to a temporary folder.
    QVERIFY(page->reportBase().endsWith(QLatin1String("/reports")));
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    panel.show();
    auto *start = buttonWithText(page, QStringLiteral("Start Test"));
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    QSignalSpy finished(page, &Z38TestPanel::testFinished);
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!panel.menu->isFirstLevelNavigationEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    QVERIFY(finished.at(0).at(0).toBool());
    const Z38TestResult result = page->controller()->result();
    // The three texts are joined in the message because any of the three, the run, the restore or
    // the saving, can be behind an outcome other than 1.
    QVERIFY2(result.outcome == 1, qPrintable(result.error + result.restoreError + result.reportError));
    // Below the base come the name of the test and the identifier of the device, the one the
    // session was initialised with, and then a folder for the run.
    QVERIFY(result.reportDirectory.startsWith(page->reportBase() + QStringLiteral("/Z38Test/SIM0001/")));
    QVERIFY2(page->statusText().contains(result.reportDirectory), qPrintable(page->statusText()));
    grab(panel.menu, QStringLiteral("z38_page_done_en_dark"));
    auto *results = page->findChildren<LabelButton *>().value(1);
    QCOMPARE(results->labelText(), QStringLiteral("PASS"));
    QTest::mouseClick(results, Qt::LeftButton);
    Controls::Dialog *dialog = page->resultsDialog();
    QVERIFY(dialog && dialog->isVisible());
    auto *table = dialog->findChild<QTableWidget *>();
    QCOMPARE(table->rowCount(), 10);
    QCOMPARE(table->item(4, 0)->text(), QStringLiteral("Open/S11"));
    // Item 2 has a default tolerance of 0.1 dB. It must read as 0.1 and not as the long decimal
    // form of the nearest double.
    QCOMPARE(table->item(2, 1)->text(), QStringLiteral("0.1"));
    for (int row = 0; row < 10; ++row)
        QCOMPARE(table->item(row, 5)->text(), QStringLiteral("PASS"));
    // Retrying is offered only after a save has failed; here the report has already been written.
    QVERIFY(buttonWithText(dialog, QStringLiteral("Retry Save Report"))->isHidden());
    // The report read back holds what the page showed.
    const QJsonObject report = readReport(result.reportDirectory);
    QCOMPARE(report.value("outcome").toString(), QStringLiteral("pass"));
    QCOMPARE(report.value("deviceUid").toString(), QStringLiteral("SIM0001"));
    QCOMPARE(report.value("thresholds").toArray().at(2).toObject().value("toleranceDb").toDouble(), 0.1);
    const QJsonArray curves = report.value("curves").toArray();
    QCOMPARE(curves.size(), 10);
    for (int row = 0; row < 10; ++row) {
        const QJsonObject curve = curves.at(row).toObject();
        // The report keeps standard and parameter in separate fields. Joined with a slash they
        // have to give the row name in the table, such as Open/S11, which also proves that both
        // have the same order.
        QCOMPARE(curve.value("standard").toString() + QLatin1Char('/') + curve.value("parameter").toString(),
                 table->item(row, 0)->text());
        QCOMPARE(curve.value("outcome").toString(), QStringLiteral("pass"));
        QCOMPARE(curve.value("maxDeviationDb").toDouble(), result.items[size_t(row)].maxDeviationDb);
        // A deviation equal to the threshold still passes. Only a larger one fails, as the test
        // with the defective Open standard checks from the other side.
        QVERIFY(curve.value("maxDeviationDb").toDouble() <= result.thresholds[size_t(row)]);
        QCOMPARE(curve.value("exceededPoints").toInt(), 0);
        // Matches the number of points the sweep uses, so no point was dropped between measurement
        // and report.
        QCOMPARE(curve.value("pointCount").toInt(), 401);
    }
    for (auto theme : {Controls::ThemeManager::Dark, Controls::ThemeManager::Light}) {
        // Changes the theme with the dialog open, so the two pictures show the same table redrawn
        // and not two separately built ones.
        Controls::ThemeManager::instance()->setTheme(theme);
        grab(dialog, QStringLiteral("z38_results_en_%1").arg(themeName(theme)));
    }
    // Put back by hand, since no RowLook looks after it here; later tests without one name their
    // pictures as dark.
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    page->stopTest();
}

void ProductionPanelsTest::shippedSetUpRunsToTheReport_data()
{
    QTest::addColumn<bool>("z38");
    QTest::addColumn<QByteArray>("readmeKnob");
    // No command is needed, as the server already finds the unit through its environment.
    QTest::newRow("Z38 Test") << true << QByteArray();
    QTest::newRow("Z38PCBA TEST") << false << QByteArray("SET dut BOARD");
}

// Each page on the instrument and unit as "./lumetra.sh run" starts them, with nothing but the
// knob the README names, runs to a passing report.
void ProductionPanelsTest::shippedSetUpRunsToTheReport()
{
    QFETCH(bool, z38);
    QFETCH(QByteArray, readmeKnob);
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
    Bench bench;
    QVERIFY(bench.startShipped(readmeKnob));
    // Declared outside the branch, since report.json is read only after the page has gone; the
    // folder is deleted together with this object.
    QTemporaryDir reports;
    QString reportDirectory;
    if (z38) {
        auto *page = new Z38TestPanel(bench.cfg.get());
        page->setReportBase(reports.path());
        PagePanel panel(page, QStringLiteral("Z38 Test"));
        panel.show();
        auto *start = buttonWithText(page, QStringLiteral("Start Test"));
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
        QSignalSpy finished(page, &Z38TestPanel::testFinished);
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
        const Z38TestResult result = page->controller()->result();
        QVERIFY2(result.outcome == int(TestOutcome::Pass),
                 qPrintable(
                     QStringLiteral("%1 %2 %3").arg(result.outcome).arg(result.error, result.restoreError)));
        // Checks the items one by one, so that a failure names the item and its deviation and not
        // merely the overall verdict.
        for (int i = 0; i < Z38ItemCount; ++i)
            QVERIFY2(
                result.items[size_t(i)].outcome == int(TestOutcome::Pass),
                qPrintable(
                    QStringLiteral("item %1: %2 dB").arg(i).arg(result.items[size_t(i)].maxDeviationDb)));
        // Copied out of the branch because page and result don't live beyond it, while the report
        // on disk is still to be read.
        reportDirectory = result.reportDirectory;
        grab(panel.menu, QStringLiteral("z38_page_shipped_en_dark"));
        page->stopTest();
    } else {
        auto *page = new Z38PcbaTestPanel(bench.cfg.get());
        PagePanel panel(page, QStringLiteral("Z38PCBA TEST"));
        panel.show();
        auto *start = buttonWithText(page, QStringLiteral("PCBA TEST"));
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
        QSignalSpy finished(page, &Z38PcbaTestPanel::testFinished);
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
        const PcbaTestResult result = page->controller()->result();
        QVERIFY2(result.outcome == TestOutcome::Pass, qPrintable(result.error + result.restoreError));
        // Its report is the results dialog.
        Controls::Dialog *dialog = page->resultsDialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("pcbaTestOutcome"))->text(),
                 QStringLiteral("PASS"));
        grab(panel.menu, QStringLiteral("pcba_page_shipped_en_dark"));
        page->stopTest();
        // Leaves before the checks of report.json, as this branch has no report folder and the
        // path would be empty.
        return;
    }
    // An unreadable report is caught first, with its path in the message; otherwise the next line
    // would only show an empty outcome.
    QVERIFY2(!readReport(reportDirectory).isEmpty(), qPrintable(reportDirectory));
    QCOMPARE(readReport(reportDirectory).value("outcome").toString(), QStringLiteral("pass"));
}

// A defective Open standard through the page: the run fails, the dialog marks the Open items and
// the report read back holds what the dialog shows; a second run cancelled with the page's
// button during the standards ends as a cancel with every port of the unit back at NONE.
void ProductionPanelsTest::z38FailThenCancelFromPage()
{
    QVERIFY(saveZ38Tolerances(defaultZ38Tolerances()));
    Bench bench;
    QVERIFY(bench.start(true));
    // The fixture adds an error to one standard only. Through, Short and Load stay as they were,
    // so the table has to hold failing and passing rows side by side.
    QCOMPARE(bench.server->control("SET ecal.defect.state OPEN"), QByteArray("OK"));
    QCOMPARE(bench.server->control("SET ecal.defect.db -0.6"), QByteArray("OK"));
    auto *page = new Z38TestPanel(bench.cfg.get());
    QTemporaryDir reports;
    page->setReportBase(reports.path());
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    panel.show();
    auto *start = buttonWithText(page, QStringLiteral("Start Test"));
    auto *cancel = buttonWithText(page, QStringLiteral("Cancel Test"));
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), WaitMs);
    // Nothing is running yet, so there is nothing to cancel.
    QVERIFY(!cancel->isEnabled());
    QSignalSpy finished(page, &Z38TestPanel::testFinished);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    const Z38TestResult failed = page->controller()->result();
    QVERIFY2(failed.outcome == int(TestOutcome::Fail), qPrintable(failed.error + failed.restoreError));
    auto *results = page->findChildren<LabelButton *>().value(1);
    QCOMPARE(results->labelText(), QStringLiteral("FAIL"));
    QTest::mouseClick(results, Qt::LeftButton);
    Controls::Dialog *dialog = page->resultsDialog();
    QVERIFY(dialog && dialog->isVisible());
    auto *table = dialog->findChild<QTableWidget *>();
    const QJsonObject report = readReport(failed.reportDirectory);
    QCOMPARE(report.value("outcome").toString(), QStringLiteral("fail"));
    const QJsonArray curves = report.value("curves").toArray();
    QCOMPARE(curves.size(), 10);
    for (int row = 0; row < 10; ++row) {
        // Rows 4 and 5 are the two curves of the Open standard, at one port each. The other eight
        // must pass, which shows that the defect isn't spread over neighbouring rows.
        const bool open = row == 4 || row == 5;
        const QJsonObject curve = curves.at(row).toObject();
        QCOMPARE(table->item(row, 5)->text(), open ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
        // Bold marks the failing rows, and checking the first column shows that the whole row is
        // marked and not only its verdict.
        QCOMPARE(table->item(row, 0)->font().bold(), open);
        QCOMPARE(curve.value("outcome").toString(), open ? QStringLiteral("fail") : QStringLiteral("pass"));
        QCOMPARE(curve.value("exceededPoints").toInt(), failed.items[size_t(row)].exceededPoints);
        QCOMPARE(table->item(row, 4)->text(), QString::number(failed.items[size_t(row)].exceededPoints));
        QCOMPARE(curve.value("maxDeviationDb").toDouble(), failed.items[size_t(row)].maxDeviationDb);
        // States the rule of judgement for both kinds of row: a row fails exactly when its
        // deviation is above its threshold.
        QCOMPARE(curve.value("maxDeviationDb").toDouble() > failed.thresholds[size_t(row)], open);
    }
    // With a defect of 0.6 dB, more than 0.4 dB must be found. A row failing by a hair because of
    // noise would not satisfy this.
    QVERIFY(failed.items[4].exceededPoints > 0 && failed.items[4].maxDeviationDb > 0.4);
    QCOMPARE(table->item(4, 2)->text(), QString::number(failed.items[4].maxDeviationDb, 'g', 10));
    dialog->close();

    // The second run, cancelled from the page while the unit is on the Open standard.
    QCOMPARE(bench.server->control("SET sweep.timescale 5"), QByteArray("OK"));
    // Start is released again only after the first run has been wound up. The same page is used
    // for both runs, so this also shows that a failed run leaves nothing behind that blocks the
    // next.
    QTRY_VERIFY(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    auto *bar = page->findChild<QProgressBar *>();
    // Takes 38 or more and not one exact value, since the bar can move on between two looks at it.
    // The slower sweep set above keeps the run among the standards long enough for the click.
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isEnabled() && bar->value() >= 38, WaitMs);
    QVERIFY(!panel.menu->isFirstLevelNavigationEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The spy still counts the end of the first run, so the second end makes it 2.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, WaitMs);
    const Z38TestResult cancelled = page->controller()->result();
    QCOMPARE(cancelled.outcome, int(TestOutcome::Cancelled));
    QCOMPARE(cancelled.error, QStringLiteral("Z38 Test was cancelled"));
    // Empty: the cancel came during the measurement, yet the instrument was put back completely.
    QCOMPARE(cancelled.restoreError, QString());
    QCOMPARE(results->labelText(), QStringLiteral("Cancelled"));
    QVERIFY(bar->value() < 100);
    QVERIFY(panel.menu->isFirstLevelNavigationEnabled());
    QCOMPARE(readReport(cancelled.reportDirectory).value("outcome").toString(), QStringLiteral("cancelled"));
    // The unit keeps the state of its ports in this file, so the check reads what was really
    // switched and doesn't depend on what the page believes.
    QFile state(bench.unit->stateFilePath());
    QVERIFY(state.open(QIODevice::ReadOnly));
    const QJsonObject ports = QJsonDocument::fromJson(state.readAll()).object().value("ports").toObject();
    // Without this an empty or unreadable file would pass, as the loop below would have nothing to
    // look at.
    QVERIFY(!ports.isEmpty());
    for (auto it = ports.begin(); it != ports.end(); ++it)
        QVERIFY2(it.value().toString() == QLatin1String("NONE"),
                 qPrintable(it.key() + ": " + it.value().toString()));
    page->stopTest();
}

void ProductionPanelsTest::z38ResultsShowWhy_data()
{
    addLanguageThemeRows();
}

// A run that ended in an error: its dialog and its PDF say why, print numbers a person reads (a
// dash for what was never measured), make the failing item stand out and open the report folder.
void ProductionPanelsTest::z38ResultsShowWhy()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    const RowLook look(language, theme);
    const QString suffix = look.suffix();
    const bool english = language != Chinese;
    QTemporaryDir folder;
    Z38TestResult result;
    result.runId = QStringLiteral("run-1");
    result.deviceUid = QStringLiteral("SIM0001");
    result.ecalSerialNumber = QStringLiteral("M5-0042");
    result.startHz = 100000.0;
    result.stopHz = 6e9;
    // 3 is an error, set by hand together with one failing, one passing and eight untouched items,
    // so that one dialog shows all the kinds of row.
    result.outcome = 3;
    result.error = QStringLiteral("Mirel5 state switch or readback failed");
    result.restoreError = QStringLiteral("Original calibration restore or type verification failed");
    result.warnings = QStringList{
        QStringLiteral("PLL was not locked during the measurement; the result is for reference only")};
    result.reportDirectory = folder.path();
    Z38TestItemResult &failing = result.items[2];
    failing.outcome = 2;
    failing.maxDeviationDb = 0.123456;
    // The tail is the smallest difference a double of this size can hold. Such remains of a
    // calculation must not reach the reader: the cell has to say 2.0100665 GHz.
    failing.worstFrequencyHz = 2010066500.0000002;
    failing.exceededPoints = 3;
    failing.points = {Z38TestPoint()};
    Z38TestItemResult &passing = result.items[0];
    passing.outcome = 1;
    passing.maxDeviationDb = 0.25;
    passing.worstFrequencyHz = 1e8;
    passing.points = {Z38TestPoint()};

    auto *page = new Z38TestPanel(nullptr);
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    panel.show();
    // Set while the page is already on screen, so the page must follow a new result of its
    // controller and enable the results button.
    page->controller()->setResult(result);
    auto *results = page->findChildren<LabelButton *>().value(1);
    QVERIFY(results->isEnabled());
    QTest::mouseClick(results, Qt::LeftButton);
    Controls::Dialog *dialog = page->resultsDialog();
    QVERIFY(dialog && dialog->isVisible());
    auto *table = dialog->findChild<QTableWidget *>();
    QCOMPARE(table->item(2, 1)->text(), QStringLiteral("0.1"));
    QCOMPARE(table->item(2, 2)->text(), QStringLiteral("0.123456"));
    QCOMPARE(table->item(2, 3)->text(), QStringLiteral("2.0100665 GHz"));
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("100 MHz"));
    // Row 5 was left untouched, so it shows a dash; a 0 would read like a perfect measurement.
    QCOMPARE(table->item(5, 2)->text(), QString::fromUtf8("\xe2\x80\x94"));
    // The failing item stands out; the passing one keeps the table's colour.
    QVERIFY(table->item(2, 0)->data(Qt::ForegroundRole).isValid());
    QVERIFY(table->item(2, 0)->font().bold());
    // No colour of its own is stored for a passing cell, so it follows the table's text colour
    // when the theme changes.
    QVERIFY(!table->item(0, 0)->data(Qt::ForegroundRole).isValid());
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    const QString all = texts.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(result.error), qPrintable(all));
    QVERIFY2(
        all.contains(QCoreApplication::translate("Z38TestPanel", "Warning: %1").arg(result.warnings.at(0))),
        qPrintable(all));
    QVERIFY(all.contains(result.restoreError));
    // Has to exist before the click: it receives the address that would otherwise be passed to the
    // desktop, so no file manager opens during the test.
    DesktopUrlCatcher catcher;
    auto *open = dialog->findChild<QPushButton *>(QStringLiteral("openReportFolderButton"));
    QVERIFY(open && open->isVisible());
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
    grab(dialog, QStringLiteral("z38_results_error_%1").arg(suffix));

    // The PDF of the same result, read back as text and as a picture.
    const QString pdf = QDir(grabDir()).filePath(QStringLiteral("z38_report_error_%1.pdf").arg(suffix));
    // The PDF is made from the same result object as the dialog, so both can be held against the
    // same texts.
    QString error;
    QVERIFY2(renderZ38ReportPdf(pdf, result, &error), qPrintable(error));
    QProcess text;
    // The last argument sends the text to standard output, and -layout keeps the cells of a row on
    // one line. The tool must be installed where the tests run; if it can't be started, the wait
    // below fails.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(WaitMs));
    // Non-breaking spaces between number and unit are turned into plain ones, otherwise a search
    // for "2.0100665 GHz" would miss a text that looks the same.
    const QString page1 =
        QString::fromUtf8(text.readAllStandardOutput()).replace(QChar(0xa0), QLatin1Char(' '));
    QVERIFY2(page1.contains(QStringLiteral("2.0100665 GHz")), qPrintable(page1));
    // The PDF rounds 0.123456 to four digits, 0.1235, whereas the dialog shows all six.
    QVERIFY(page1.contains(QStringLiteral("0.1235")));
    QVERIFY(page1.contains(QStringLiteral("100 kHz - 6 GHz")));
    // This is 0.1 written with 17 digits, as it looks when a threshold is printed at full
    // precision.
    QVERIFY(!page1.contains(QStringLiteral("0.10000000000000001")));
    QVERIFY(!page1.contains(QStringLiteral("2010066500")));
    QVERIFY(page1.contains(QString::fromUtf8("\xe2\x80\x94")));
    // Only the first 20 characters are searched for, since a long warning may be broken over
    // several lines in the PDF.
    QVERIFY(page1.contains(result.warnings.at(0).left(20)));
    if (english) {
        QVERIFY(page1.contains(QStringLiteral("Test Error: Mirel5 state switch or readback failed")));
    } else {
        QVERIFY2(page1.contains(QString::fromUtf8("Z38测试检验报告")), qPrintable(page1));
        QVERIFY(page1.contains(QString::fromUtf8("测试错误")));
        QVERIFY(page1.contains(QString::fromUtf8("最差频率")));
        // The translated caption being there isn't enough: the English one must be absent, so it
        // wasn't printed as well.
        QVERIFY(!page1.contains(QStringLiteral("Worst Frequency")));
    }
    // pdftoppm adds the extension itself, so the output name is the path of the PDF without its
    // last four characters. With -singlefile only the first page is drawn and no page number is
    // added to the name.
    QVERIFY(QProcess::execute(QStringLiteral("pdftoppm"),
                              {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("70"),
                               QStringLiteral("-singlefile"), pdf, pdf.chopped(4)}) == 0);

    // The PCBA page shows its run's error and warnings the same way.
    PcbaTestResult pcba;
    // Error, restore error and warning are set together, because the dialog has to show all three
    // and not just the first.
    pcba.runId = QStringLiteral("run-2");
    pcba.outcome = TestOutcome::Error;
    pcba.error = QStringLiteral("VNA did not apply the Z38 PCBA Test sweep settings");
    pcba.restoreError = QStringLiteral("Original Run/Stop state readback mismatch");
    pcba.warnings = QStringList{QStringLiteral("Input overload")};
    auto *pcbaPage = new Z38PcbaTestPanel(nullptr);
    PagePanel pcbaPanel(pcbaPage, QStringLiteral("Z38PCBA TEST"));
    pcbaPanel.show();
    pcbaPage->controller()->setResult(pcba);
    // The PCBA page has one LabelButton, so the first found is the results button.
    QTest::mouseClick(pcbaPage->findChild<LabelButton *>(), Qt::LeftButton);
    Controls::Dialog *pcbaDialog = pcbaPage->resultsDialog();
    QVERIFY(pcbaDialog && pcbaDialog->isVisible());
    texts.clear();
    for (QLabel *label : pcbaDialog->findChildren<QLabel *>())
        texts << label->text();
    const QString pcbaText = texts.join(QLatin1Char('\n'));
    QVERIFY2(pcbaText.contains(pcba.error), qPrintable(pcbaText));
    QVERIFY(pcbaText.contains(pcba.restoreError));
    QVERIFY(pcbaText.contains(pcba.warnings.at(0)));
    grab(pcbaDialog, QStringLiteral("pcba_results_error_%1").arg(suffix));
}

void ProductionPanelsTest::z38StatusAgreesWithRetriedSave_data()
{
    addLanguageThemeRows();
}

// A report that could not be written: the page's status line says so. Once Retry Save Report has
// written it, the page says where, as the dialog does. The run folder, wider than the side
// panel, shows shortened in its middle, the whole text in the tool tip.
void ProductionPanelsTest::z38StatusAgreesWithRetriedSave()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    const RowLook look(language, theme);
    QTemporaryDir folder;
    // A plain file stands where a folder is needed. No folder can be created below a file, not
    // even with administrator rights, so the save fails reliably, which a write-protected folder
    // wouldn't guarantee.
    QFile blocker(folder.filePath(QStringLiteral("usb")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto *page = new Z38TestPanel(nullptr);
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel.host));
    Z38TestResult result = wideZ38Result();
    result.runId = QStringLiteral("3f2a1c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"); // as a run names itself
    result.reportRoot = blocker.fileName() + QStringLiteral("/Z38Test");
    page->controller()->setResult(result);
    // Called directly, because there is no run here that would save at its end.
    QVERIFY(!page->controller()->saveReport());
    // The page takes up the final state when the controller reports the end. As nothing has run,
    // the test sends this signal itself.
    emit page->controller()->finished();
    const QString failed = QCoreApplication::translate("Z38TestPanel", "Report save failed: ");
    QVERIFY2(page->statusText().contains(failed), qPrintable(page->statusText()));

    // Takes the result back from the controller, with what the failed save left in it, and changes
    // only the root. The retry thus starts from the state an operator would have.
    result = page->controller()->result();
    result.reportRoot =
        folder.filePath(QStringLiteral("operator-usb-stick-with-a-long-name/Lumetra/Z38Test"));
    page->controller()->setResult(result);
    QTest::mouseClick(page->findChildren<LabelButton *>().value(1), Qt::LeftButton);
    Controls::Dialog *dialog = page->resultsDialog();
    QVERIFY(dialog && dialog->isVisible());
    QPushButton *retry =
        buttonWithText(dialog, QCoreApplication::translate("Z38TestPanel", "Retry Save Report"));
    QVERIFY(retry && retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    const QString saved = page->controller()->result().reportDirectory;
    QVERIFY(!saved.isEmpty());
    // The button goes once the report is written, so it can't be saved a second time from here.
    QVERIFY(retry->isHidden());
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY(texts.join(QLatin1Char('\n')).contains(saved));
    // The dialog must drop the old failure and not simply add the new folder below it.
    QVERIFY(!texts.join(QLatin1Char('\n')).contains(failed));
    dialog->close();

    // The page agrees: no failure left, the folder named.
    QVERIFY2(!page->statusText().contains(failed), qPrintable(page->statusText()));
    QVERIFY2(page->statusText().endsWith(saved), qPrintable(page->statusText()));
    // The label shows a shortened text, so it can't be found by what it displays. The search
    // compares the full text kept for it with the status text of the page.
    QLabel *status = nullptr;
    for (QLabel *label : page->findChildren<QLabel *>())
        if (fittedLabelFullText(label) == page->statusText())
            status = label;
    QVERIFY(status && status->isVisible());
    QApplication::processEvents();
    // The width available to the text itself. The text is then wrapped to this width at a
    // practically unlimited height, which gives the size it really needs.
    const int room = labelTextRoom(status);
    const QRect drawn =
        status->fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, status->text());
    QVERIFY2(drawn.width() <= room, qPrintable(status->text()));
    // A text taller than its label would be cut off without any mark, and the reader wouldn't know
    // that something is missing.
    QVERIFY2(drawn.height() <= status->contentsRect().height(), qPrintable(status->text()));
    // The end of the path names the folder of this run and tells one report from another, so
    // shortening has to spare it. Twelve characters are enough to see this.
    QVERIFY2(status->text().endsWith(saved.right(12)), qPrintable(status->text()));
    QCOMPARE(status->toolTip(), page->statusText());
    grab(panel.menu, QStringLiteral("z38_page_report_retried_%1").arg(look.suffix()));
}

void ProductionPanelsTest::z38UnitErrorFitsTheStatusLine_data()
{
    addLanguageThemeRows();
}

// The unit's port named in the settings is gone (the shipped set-up's link to a stopped unit): the
// run's error names the port and why in the interface language, not in the system's English, and
// the status line shows what fits within its width and its 150-pixel cap, the whole text in the
// tool tip.
void ProductionPanelsTest::z38UnitErrorFitsTheStatusLine()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    const RowLook look(language, theme);
    QTemporaryDir folder;
    // Neither the folder nor the port in it is ever created, so opening fails because of the
    // missing path, on any machine.
    const QString port = folder.filePath(QStringLiteral("lumetra-orvacal.Xq7Tz9/port"));
    ElectronicCalibrationUnit unit;
    QString why;
    QVERIFY(!unit.open(port, &why));
    const QString missing =
        QCoreApplication::translate("ElectronicCalibrationUnit", "the serial device does not exist");
    // The expected text is put together from its translated parts, so both the sentence and the
    // reason in it must come from the translations.
    QCOMPARE(
        why,
        QCoreApplication::translate("ElectronicCalibrationUnit", "Unable to open %1: %2").arg(port, missing));
    QVERIFY(!why.contains(QStringLiteral("No such file")));
    // If the reason had no Chinese text, the comparison above would still succeed, with English on
    // both sides.
    if (look.chinese())
        QVERIFY(missing != QLatin1String("the serial device does not exist"));

    auto *page = new Z38TestPanel(nullptr);
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel.host));
    Z38TestResult result = wideZ38Result();
    result.outcome = 3;
    result.error =
        QCoreApplication::translate("Z38TestController", "Mirel5 electronic calibration failed: %1").arg(why);
    result.restoreError = QCoreApplication::translate(
        "Z38TestController", "The VNA connection changed; the old state was not written to avoid "
                             "contaminating the new session");
    // Run error, restore error and save error together are far more than the status line can hold,
    // which forces the shortening that is checked below.
    result.reportError = QStringLiteral("Unable to create Z38 Test report directory: ") + folder.path() +
                         QStringLiteral("/usb/Z38Test/SIM0001/20261229T004400Z_run-wide");
    page->controller()->setResult(result);
    // Sent by hand, as in the test of the retried save, because the page fills its status line
    // when the controller reports the end.
    emit page->controller()->finished();
    QApplication::processEvents();
    QVERIFY(page->statusText().contains(result.error));
    QLabel *status = nullptr;
    for (QLabel *label : page->findChildren<QLabel *>())
        if (fittedLabelFullText(label) == page->statusText())
            status = label;
    QVERIFY(status && status->isVisible());
    QCOMPARE(status->maximumHeight(), 150);
    const int room = labelTextRoom(status);
    const QRect drawn =
        status->fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, status->text());
    QVERIFY2(drawn.width() <= room, qPrintable(status->text()));
    QVERIFY2(drawn.height() <= status->contentsRect().height(), qPrintable(status->text()));
    // The outcome stands first, so it survives however much of the rest is cut.
    QVERIFY(status->text().startsWith(z38OutcomeShownName(3)));
    // Ends in an ellipsis: this text is cut at its end. The folder in the test of the retried save
    // is shortened in its middle, since there the end is what matters.
    QVERIFY2(status->text().endsWith(QChar(0x2026)), qPrintable(status->text()));
    QCOMPARE(status->toolTip(), page->statusText());
    grab(panel.menu, QStringLiteral("z38_page_unit_error_%1").arg(look.suffix()));
}

void ProductionPanelsTest::z38PagesInEveryLanguage_data()
{
    z38ResultsShowWhy_data();
}

// Every caption of both pages and their dialogs has a text in the language; grabs of each.
void ProductionPanelsTest::z38PagesInEveryLanguage()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    // The two pages are built only after the language has been set, so the captions come from
    // construction and not from a later change of language.
    const RowLook look(language, theme);
    const QString suffix = look.suffix();
    auto *z38 = new Z38TestPanel(nullptr);
    PagePanel panel(z38, QStringLiteral("Z38 Test"));
    panel.show();
    grab(panel.menu, QStringLiteral("z38_page_%1").arg(suffix));
    QTest::mouseClick(z38->findChildren<LabelButton *>().value(0), Qt::LeftButton);
    grab(z38->toleranceDialog(), QStringLiteral("z38_tolerances_%1").arg(suffix));
    // A refused entry: the dialog says so once the keypad has gone.
    Profile::NumKeyboard::setScriptedEntries({QStringLiteral("-1")});
    // The entry is refused, so the dialog must show its message in this language. The picture is
    // taken only after the keypad has closed, as it would cover the dialog.
    QTest::mouseClick(z38->toleranceValueButton(0), Qt::LeftButton);
    QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
    QTRY_VERIFY(!Profile::NumKeyboard::instance()->isOpen());
    grab(z38->toleranceDialog(), QStringLiteral("z38_tolerances_refused_%1").arg(suffix));
    auto *pcba = new Z38PcbaTestPanel(nullptr);
    PagePanel pcbaPanel(pcba, QStringLiteral("Z38PCBA TEST"));
    pcbaPanel.show();
    grab(pcbaPanel.menu, QStringLiteral("pcba_page_%1").arg(suffix));
    if (language == Chinese) {
        // A caption left in English shows as Latin letters only.
        QStringList untranslated;
        // The tolerance dialog is listed on its own because it isn't found among the children of
        // the menu panel's contents by relying on the pages alone.
        for (QWidget *root :
             {static_cast<QWidget *>(panel.menu), static_cast<QWidget *>(z38->toleranceDialog()),
              static_cast<QWidget *>(pcbaPanel.menu)}) {
            QStringList texts;
            for (QPushButton *b : root->findChildren<QPushButton *>())
                if (b != panel.menu->backButton() && b != pcbaPanel.menu->backButton())
                    texts << b->text();
            for (QLabel *l : root->findChildren<QLabel *>())
                texts << l->text();
            for (const QString &text : texts) {
                // Four letters or more in a row count as an English word, so units such as dB, MHz
                // and GHz don't raise an alarm. Both expressions are static and so are built once
                // for all texts.
                static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{4,}"));
                static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
                // A text is reported only if it has a Latin word and no Chinese character at all,
                // so a translated sentence may contain a product term. The names listed here are
                // the ones that stay in Latin letters on purpose.
                if (latinWord.match(text).hasMatch() && !han.match(text).hasMatch() &&
                    text != QLatin1String("Z38 Test") && // the page's fixed menu name
                    !text.contains(QLatin1String("PCBA")) && !text.contains(QLatin1String("Mirel5")) &&
                    !text.contains(QLatin1String("Through")) && !text.contains(QLatin1String("Open")) &&
                    !text.contains(QLatin1String("Short")) && !text.contains(QLatin1String("Load")))
                    untranslated << text;
            }
        }
        QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral(" | "))));
    }
    z38->stopTest();
}

void ProductionPanelsTest::resultsDialogsShowEveryColumn_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    // Three dialogs, two languages and two themes give twelve rows.
    for (const char *dialog : {"z38", "pcba", "rq14"})
        for (const QString &language : {QStringLiteral("English"), Chinese})
            for (int theme : {int(Controls::ThemeManager::Dark), int(Controls::ThemeManager::Light)})
                QTest::addRow("%s %s %s", dialog, language == Chinese ? "zh" : "en",
                              theme == Controls::ThemeManager::Dark ? "dark" : "light")
                    << QString::fromLatin1(dialog) << language << theme;
}

// Every column of a results dialog shows at the window's usual size: no verdict behind a sideways
// scroll, in either language or theme.
void ProductionPanelsTest::resultsDialogsShowEveryColumn()
{
    QFETCH(QString, dialog);
    QFETCH(QString, language);
    QFETCH(int, theme);
    const RowLook look(language, theme);
    // Uses the results with the widest cells. Dialogs holding short values could fit by chance and
    // still cut off a real error row.
    QWidget *page = resultsPage(dialog);
    PagePanel panel(page, QStringLiteral("Results"));
    panel.host.resize(1280, 800);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel.host));
    Controls::Dialog *shown = openResults(page);
    QVERIFY(shown && shown->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QApplication::processEvents();
    auto *table = shown->findChild<QTableWidget *>();
    QVERIFY(table);
    QHeaderView *header = table->horizontalHeader();
    const int viewport = table->viewport()->width();
    for (int column = 0; column < table->columnCount(); ++column) {
        // The right edge of a column is its position in the viewport plus its width: a column at
        // 900 that is 120 wide ends at 1020 and needs a viewport at least that wide.
        const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
        QVERIFY2(right <= viewport, qPrintable(QStringLiteral("%1 ends at %2 of %3")
                                                   .arg(table->horizontalHeaderItem(column)->text())
                                                   .arg(right)
                                                   .arg(viewport)));
        // Fitting into the viewport isn't enough, because columns can be squeezed until their text
        // is cut. So caption and cells must have their full width as well.
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                 qPrintable(table->horizontalHeaderItem(column)->text()));
        for (int row = 0; row < table->rowCount(); ++row)
            QVERIFY2(header->sectionSize(column) >=
                         table->sizeHintForIndex(table->model()->index(row, column)).width(),
                     qPrintable(QStringLiteral("%1/%2").arg(row).arg(column)));
    }
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    // The range of the scroll bar is checked besides its visibility: a hidden bar could still have
    // something to scroll to.
    QVERIFY(table->horizontalScrollBar()->maximum() == 0);
    grab(shown, QStringLiteral("%1_results_wide_%2").arg(dialog, look.suffix()));
}

void ProductionPanelsTest::inspectionFrequencyText_data()
{
    QTest::addColumn<double>("hertz");
    QTest::addColumn<QString>("text");
    QTest::newRow("100 kHz") << 100e3 << "100 kHz";
    // kHz is the smallest unit, so 500 Hz becomes 0.5 kHz.
    QTest::newRow("500 Hz stays in kHz") << 500.0 << "0.5 kHz";
    // The unit is chosen from the unrounded value: 999999.5 is below 1e6 and stays in kHz, and
    // 999.9995 with six digits then rounds to 1000.
    QTest::newRow("just below 1 MHz") << 999999.5 << "1000 kHz";
    QTest::newRow("six digits in kHz") << 123456.7 << "123.457 kHz";
    QTest::newRow("1 MHz") << 1e6 << "1 MHz";
    QTest::newRow("six digits in MHz") << 1234567.0 << "1.23457 MHz";
    QTest::newRow("1 GHz") << 1e9 << "1 GHz";
    QTest::newRow("4.5 GHz") << 4.5e9 << "4.5 GHz";
    // 5.987654321 is rounded to six digits, 5.98765.
    QTest::newRow("six digits in GHz") << 5987654321.0 << "5.98765 GHz";
}

// The inspection dialogs' frequencies: the largest unit that reaches one, six significant digits.
void ProductionPanelsTest::inspectionFrequencyText()
{
    QFETCH(double, hertz);
    // QTEST compares the value with the entry of the column named "text" in the current row.
    QTEST(formatInspectionFrequency(hertz), "text");
}

void ProductionPanelsTest::resultLimitsKeepEveryDigit_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<double>("limit");
    QTest::addColumn<QString>("cell");
    // The Z38 tolerance in its shortest exact decimals, an inspection limit in eight digits.
    QTest::newRow("z38 -23.456") << "z38" << -23.456 << "-23.456";
    QTest::newRow("z38 0.35") << "z38" << 0.35 << "0.35";
    // The short form writes exponents with at least two digits, hence 1e-09.
    QTest::newRow("z38 1e-9") << "z38" << 1e-9 << "1e-09";
    QTest::newRow("rq14 -23.456") << "rq14" << -23.456 << "< -23.456 dB";
    QTest::newRow("rq14 0.35") << "rq14" << 0.35 << "< 0.35 dB";
    QTest::newRow("rq14 1e-9") << "rq14" << 1e-9 << "< 1e-09 dB";
    // Ten digits go in and eight come out: -23.45678912 becomes -23.456789.
    QTest::newRow("rq14 eight digits") << "rq14" << -23.45678912 << "< -23.456789 dB";
}

// The limit a row was judged by reads in the results dialog with all the digits it has.
void ProductionPanelsTest::resultLimitsKeepEveryDigit()
{
    QFETCH(QString, dialog);
    QFETCH(double, limit);
    QFETCH(QString, cell);
    // Language and theme are the same for all rows, since only the number changes here and the
    // column is looked for by its English caption.
    const RowLook look(QStringLiteral("English"), int(Controls::ThemeManager::Dark));
    QWidget *page = resultsPage(dialog, [&](Z38TestResult &z38, PcbaTestResult &, InspectionResult &rq14) {
        z38.thresholds[0] = limit;
        // The strict maximum is the rule shown with a "<" in front, which the expected cells
        // contain. The Z38 table has its tolerance in a column with the unit in the caption, so
        // its cells are bare numbers.
        rq14.curves[0].bands[0].rule = InspectionLimitRule::MaximumStrict;
        rq14.curves[0].bands[0].limitDb = limit;
    });
    PagePanel panel(page, QStringLiteral("Results"));
    panel.show();
    Controls::Dialog *shown = openResults(page);
    QVERIFY(shown && shown->isVisible());
    auto *table = shown->findChild<QTableWidget *>();
    QVERIFY(table);
    // The literal is split after the escape on purpose: d and B are hexadecimal digits too, so
    // written in one piece they would be read as part of the escape.
    const QString limitColumn = dialog == QLatin1String("z38") ? QString::fromUtf8("\xc2\xb1"
                                                                                   "dB")
                                                               : QStringLiteral("Limit");
    // Found by its caption and not by a fixed number, because the tables have different columns.
    // It stays -1 if the caption is missing, which the check below reports together with the name.
    int column = -1;
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c)->text() == limitColumn)
            column = c;
    QVERIFY2(column >= 0, qPrintable(limitColumn));
    QCOMPARE(table->item(0, column)->text(), cell);
}

void ProductionPanelsTest::resultWordsInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    QTest::addColumn<QStringList>("words");
    // The order is that of the rows made by passFailError: pass, fail, error.
    const QStringList english{QStringLiteral("PASS"), QStringLiteral("FAIL"), QStringLiteral("Error")};
    const QStringList chinese{QString::fromUtf8("通过"), QString::fromUtf8("失败"),
                              QString::fromUtf8("错误")};
    for (const char *dialog : {"z38", "pcba", "rq14"})
        for (const int theme : {int(Controls::ThemeManager::Dark), int(Controls::ThemeManager::Light)}) {
            const char *themeText = theme == Controls::ThemeManager::Dark ? "dark" : "light";
            QTest::addRow("%s en %s", dialog, themeText)
                << QString::fromLatin1(dialog) << QStringLiteral("English") << theme << english;
            QTest::addRow("%s zh %s", dialog, themeText)
                << QString::fromLatin1(dialog) << Chinese << theme << chinese;
        }
}

// The verdict of each row reads in the interface's language, in the dialog and in the PDF's page;
// report.json keeps its fixed words for the tools that read it.
void ProductionPanelsTest::resultWordsInTheInterfaceLanguage()
{
    QFETCH(QString, dialog);
    QFETCH(QString, language);
    QFETCH(int, theme);
    QFETCH(QStringList, words);
    const RowLook look(language, theme);
    Z38TestResult z38Result;
    InspectionResult rq14Result;
    QWidget *page =
        resultsPage(dialog, [&](Z38TestResult &z38, PcbaTestResult &pcba, InspectionResult &rq14) {
            passFailError(z38, pcba, rq14);
            // Copied after the verdicts have been changed, so that the report builders below get
            // the same results as the dialog.
            z38Result = z38;
            rq14Result = rq14;
        });
    PagePanel panel(page, QStringLiteral("Results"));
    panel.show();
    Controls::Dialog *shown = openResults(page);
    QVERIFY(shown && shown->isVisible());
    auto *table = shown->findChild<QTableWidget *>();
    QVERIFY(table);
    // The verdict is the last column in each of the three tables, although they differ in their
    // number of columns.
    const int column = table->columnCount() - 1;
    QStringList cells;
    for (int row = 0; row < 3; ++row)
        cells << table->item(row, column)->text();
    grab(shown, QStringLiteral("%1_results_verdicts_%2").arg(dialog, look.suffix()));
    QCOMPARE(cells, words);
    // Builds the page that the PDF is made from. There is none for the PCBA test, so its text
    // stays empty and the checks below are skipped.
    const QString html = dialog == QLatin1String("z38") ? buildZ38ReportHtml(z38Result)
                         : dialog == QLatin1String("rq14")
                             ? Rq14InspectionReportWriter::buildReportHtml(rq14Result)
                             : QString();
    if (!html.isEmpty()) {
        // A failing verdict is printed in bold and a passing one as plain text in its cell, so
        // this also checks that the PDF tells the two apart.
        QVERIFY2(html.contains(QStringLiteral("<b>%1</b>").arg(words[1])), qPrintable(html));
        QVERIFY2(html.contains(QStringLiteral(">%1</td>").arg(words[0])), qPrintable(html));
    }
    if (dialog == QLatin1String("z38")) {
        // Runs in the Chinese rows too and expects PASS and FAIL there as well, which shows that
        // the JSON doesn't follow the interface's language.
        const QJsonArray curves = buildZ38ReportJson(z38Result).value(QStringLiteral("curves")).toArray();
        QCOMPARE(curves.at(0).toObject().value(QStringLiteral("outcomeDisplay")).toString(),
                 QStringLiteral("PASS"));
        QCOMPARE(curves.at(1).toObject().value(QStringLiteral("outcomeDisplay")).toString(),
                 QStringLiteral("FAIL"));
    }
}

void ProductionPanelsTest::failingRowsStandOut_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("theme");
    for (const char *dialog : {"z38", "pcba", "rq14"})
        for (const int theme : {int(Controls::ThemeManager::Dark), int(Controls::ThemeManager::Light)})
            QTest::addRow("%s %s", dialog, theme == Controls::ThemeManager::Dark ? "dark" : "light")
                << QString::fromLatin1(dialog) << theme;
}

// In every results table a failing and a broken row read in red and orange, bold enough and far
// enough from the ground to read in either theme; a passing row keeps the table's text.
void ProductionPanelsTest::failingRowsStandOut()
{
    QFETCH(QString, dialog);
    QFETCH(int, theme);
    // The first three rows are made a pass, a fail and an error, in that order, which is what the
    // comparisons with row > 0 below rest on.
    const ResultsInLook results(dialog, theme, passFailError);
    QTableWidget *table = results.table();
    QVERIFY(table);
    const int column = table->columnCount() - 1;
    // RGB32 gives every pixel full alpha, so groundAndInk can start from 0 as a value that no
    // pixel has.
    const QImage image = table->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The cell rectangles are in the units of the widget and are used directly as positions in the
    // image. That is only right when one unit is one pixel.
    QVERIFY(qFuzzyCompare(image.devicePixelRatio(), 1.0));
    for (int row = 0; row < 3; ++row) {
        const auto [ground, ink] = groundAndInk(image, table->visualRect(table->model()->index(row, column)));
        // Red must lead green and blue by more than 40, which holds for red and for orange alike:
        // 230, 140, 40 counts as reddish, a grey of 200, 200, 200 doesn't.
        const bool reddish = ink.red() > ink.green() + 40 && ink.red() > ink.blue() + 40;
        const QString where = QStringLiteral("row %1: ink %2 on %3").arg(row).arg(ink.name(), ground.name());
        // Works in both directions: rows 1 and 2 must be reddish, and row 0 must not be.
        QVERIFY2(reddish == (row > 0), qPrintable(where));
        // 3 is the contrast that WCAG asks for large text. The check includes the passing row, so
        // ordinary text has to be legible as well.
        QVERIFY2(contrast(ink, ground) >= 3.0, qPrintable(where));
        QCOMPARE(table->item(row, 0)->font().bold(), row > 0);
    }
}

void ProductionPanelsTest::resultTablesDrawNoFocusFrame_data()
{
    failingRowsStandOut_data();
}

// A results table is read only: its first cell looks like the cell under it, with no focus frame,
// also while the dialog is the active window.
void ProductionPanelsTest::resultTablesDrawNoFocusFrame()
{
    QFETCH(QString, dialog);
    QFETCH(int, theme);
    const ResultsInLook results(dialog, theme);
    QTableWidget *table = results.table();
    QVERIFY(table);
    Controls::Dialog *shown = results.shown;
    // A focus frame is drawn only while the window is active, so without this step the test could
    // pass simply because the dialog was in the background.
    QApplication::setActiveWindow(shown);
    QVERIFY(QTest::qWaitForWindowActive(shown));
    QApplication::processEvents();
    const QImage image = table->viewport()->grab().toImage();
    // Here the cell positions are multiplied by the ratio, so the test also works on a screen with
    // scaling.
    const qreal ratio = image.devicePixelRatio();
    // Two cells of the same column have the same width, and in a table without focus or selection
    // marks their edges look alike. The second one thus serves as the pattern for the first.
    const QRect first = table->visualRect(table->model()->index(0, 0));
    const QRect second = table->visualRect(table->model()->index(1, 0));
    // The ring just inside each cell's edges, where a focus frame is drawn; the text stays inside it.
    int differing = 0;
    // Looks at two rings, one and two pixels inside the edge, because styles differ in where they
    // draw the frame.
    for (int inset = 1; inset <= 2; ++inset) {
        const QRect a = first.adjusted(inset, inset, -inset, -inset);
        const QRect b = second.adjusted(inset, inset, -inset, -inset);
        const auto compare = [&](int x, int y) {
            const QColor pa = image.pixelColor((a.topLeft() + QPoint(x, y)) * ratio);
            const QColor pb = image.pixelColor((b.topLeft() + QPoint(x, y)) * ratio);
            // The differences of the three channels are added up and a pixel counts only above 24,
            // so a trace of smoothing is let through while a visible line isn't. The comparison
            // gives 0 or 1, which is added to the count.
            differing += std::abs(pa.red() - pb.red()) + std::abs(pa.green() - pb.green()) +
                             std::abs(pa.blue() - pb.blue()) >
                         24;
        };
        // First the top and bottom edges, then the left and right ones. The corners are compared
        // twice, which doesn't matter since the count has to be 0.
        for (int x = 0; x < a.width(); ++x)
            for (const int y : {0, a.height() - 1})
                compare(x, y);
        for (int y = 0; y < a.height(); ++y)
            for (const int x : {0, a.width() - 1})
                compare(x, y);
    }
    grab(shown,
         QStringLiteral("%1_results_focus_%2").arg(dialog, themeName(Controls::ThemeManager::Theme(theme))));
    QVERIFY2(differing == 0,
             qPrintable(QStringLiteral("%1 pixels of a frame around the first cell").arg(differing)));
}

void ProductionPanelsTest::progressGroundFollowsTheme_data()
{
    // builtIn is the theme in which the page is made, shownIn the one it is switched to before the
    // picture is taken. Rows with two different themes catch a colour that was fixed when the page
    // was built.
    QTest::addColumn<int>("builtIn");
    QTest::addColumn<int>("shownIn");
    QTest::addColumn<QColor>("ground");
    const int dark = Controls::ThemeManager::Dark;
    const int light = Controls::ThemeManager::Light;
    QTest::newRow("Dark") << dark << dark << QColor(0x20, 0x25, 0x2a);
    QTest::newRow("Light") << light << light << QColor(0xff, 0xff, 0xff);
    QTest::newRow("Dark, then Light") << dark << light << QColor(0xff, 0xff, 0xff);
    QTest::newRow("Light, then Dark") << light << dark << QColor(0x20, 0x25, 0x2a);
}

// The empty part of the pages' progress bars lies on the theme's ground, also after a switch.
void ProductionPanelsTest::progressGroundFollowsTheme()
{
    QFETCH(int, builtIn);
    QFETCH(int, shownIn);
    QFETCH(QColor, ground);
    const RowLook look(QStringLiteral("English"), builtIn);
    auto *page = new Z38TestPanel(nullptr);
    PagePanel panel(page, QStringLiteral("Z38 Test"));
    Z38TestResult result;
    result.runId = QStringLiteral("run-1");
    // A result with nothing but a run id is enough to make the page show its bar, and it leaves
    // the bar at 0.
    page->controller()->setResult(result);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel.host));
    // Set after the page is on screen. Where both themes are the same this changes nothing, and
    // the row checks the first drawing only.
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Theme(shownIn));
    auto *bar = page->findChild<QProgressBar *>();
    QVERIFY(bar && bar->isVisible());
    // At 0 % the whole inside of the bar is its empty part, so the points looked at below can't
    // lie on the filled part.
    QCOMPARE(bar->value(), 0);
    const QImage image = bar->grab().toImage();
    // Beside the centred percentage, inside the border.
    for (const QPoint &point : {QPoint(6, image.height() / 2), QPoint(image.width() - 6, image.height() / 2)})
        QCOMPARE(image.pixelColor(point), ground);
    grab(panel.menu, QStringLiteral("z38_page_progress_%1_%2")
                         .arg(themeName(Controls::ThemeManager::Theme(builtIn)),
                              themeName(Controls::ThemeManager::Theme(shownIn))));
}

// The class with Q_OBJECT is defined in a source file and not in a header, so the code that moc
// makes for it has to be included below; without it the test wouldn't link.
QTEST_MAIN(ProductionPanelsTest)
#include "tst_productionpanels.moc"
