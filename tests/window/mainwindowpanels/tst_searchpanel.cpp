/*
 * Drives SearchPanel through its buttons, lists and keypad and checks what reaches the trace
 * managers and search controllers behind it. FakePlots supplies four plots with real graphs and
 * trace managers, and RecordingController keeps what the panel tells it and answers a search at
 * once. A typical test adds traces, builds the panel, clicks, and then compares labels, enabled
 * states, signals and recorded calls. The transform page tests set the TDR state by hand, except
 * the last, which runs a live server, worker and TdrController and measures a reflection. The
 * plots must exist before the panel and outlive it, so the tests declare them first.
 */
#include "device/vnaasyncconfigurator.h"
#include "graph/abstractgraph.h"
#include "graph/layoutmanager.h"
#include "model/deviceundertest.h"
#include "model/errormodel.h"
#include "panelstestsupport.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "profile/numkeyboard.h"
#include "sidepages/searchpanel.h"
#include "traces/tdrcontroller.h"
#include "traces/tracemanager.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cmath>

using SParam = VnaAsyncConfigurator::SParam;

namespace {

// Four plots, numbered 0 to 3, behind the interface the panel asks for its graphs, managers and
// axis modes. The members are public so that a test can change a plot behind the panel's back and
// see whether the panel follows. Changing an entry of modes sends no signal, so a test that does
// so must then trigger a refresh in some other way.
class FakePlots : public SearchPlots
{
public:
    FakePlots()
    {
        // Index 0 becomes "A" and index 3 becomes "D". The plot lists on the panel show these
        // display names, so choosing value 1 is expected to read "B". The array and the layout
        // must use the same index for a graph, because the tests compare the target plot with the
        // selected area.
        for (int i = 0; i < 4; ++i) {
            graphs[i] = new Graph::AbstractGraph;
            graphs[i]->setDisplayName(QString(QLatin1Char(char('A' + i))));
            layout.addWidget(graphs[i]);
            layout.setWidget(i, graphs[i]);
        }
    }
    Graph::AbstractGraph *display(int plot) const override
    {
        // An index such as -1, which the panel uses for "no plot", or 4 gives null instead of
        // reading past the array.
        return plot >= 0 && plot < 4 ? graphs[plot] : nullptr;
    }
    TraceManager *traceManager(int plot) const override
    {
        // The method is const but has to hand out a manager that can be changed. The cast is valid
        // because the tests create FakePlots as a non-const object.
        return plot >= 0 && plot < 4 ? const_cast<TraceManager *>(&tm[plot]) : nullptr;
    }
    MarkerManager *markerManager(int) const override { return nullptr; }
    // Reads the array without a range check, unlike display(), so the plot must be 0 to 3.
    int xAxisMode(int plot) const override { return modes[plot]; }
    // The flag goes on unchanged: true selects the time axis, false the distance axis.
    void setTdrDistanceAxis(int plot, bool time) override { tm[plot].setTdrTimeAxis(time); }
    // Accepts whatever range it is given and sets it on the graph's x axis, so here a request for
    // a display range does not fail.
    bool setTdrDisplayRange(int plot, double lower, double upper) override
    {
        graphs[plot]->xAxis->setRange(lower, upper);
        return true;
    }

    Graph::LayoutManager layout;
    Graph::AbstractGraph *graphs[4] = {};
    TraceManager tm[4];
    int modes[4] = {0, 0, 0, 0};
};

// Remembers per trace what the panel told it.
class RecordingController : public SearchController
{
public:
    using SearchController::SearchController;
    // Keeps the last trace the panel named; -1 means it has named none yet.
    void setContextIndex(int traceId) override { current = traceId; }
    // value() returns default settings for an unknown trace without adding an entry. That matters
    // because a test uses bw.contains() to prove that nothing was written for the trace, and a
    // mere read must not spoil that.
    Settings searchSettings(int traceId) const override { return bw.value(traceId); }
    Settings xDbSettings(int traceId) const override { return xdb.value(traceId); }
    bool hasResult(int traceId) const override { return results.contains(traceId); }
    bool hasXDbResult(int traceId) const override { return xDbResults.contains(traceId); }
    // The setters use operator[], which first adds default settings for a new trace, so the fields
    // not written keep their defaults. They send no stateChanged, so a label that changes after a
    // setter was updated by the panel itself.
    void setReference(int traceId, int reference) override { bw[traceId].reference = reference; }
    void setLevel(int traceId, double levelDb) override { bw[traceId].levelDb = levelDb; }
    void setXDbReference(int traceId, int reference) override { xdb[traceId].reference = reference; }
    void setXDbLevel(int traceId, double levelDb) override { xdb[traceId].levelDb = levelDb; }
    void setXDbDirection(int traceId, int direction) override { xdb[traceId].direction = direction; }
    // The result is stored before the signal goes out, so a slot that asks hasResult() during the
    // signal already gets true. The answer comes within the call, with no wait for a sweep.
    void search(int traceId) override
    {
        searches << traceId;
        results.insert(traceId);
        emit resultChanged(traceId, true);
    }
    void searchXDb(int traceId) override
    {
        // The sign tells the two kinds of search apart in one list: for trace 3, a bandwidth
        // search adds 3 and an x-dB search adds -3. This works because trace numbers start at 1,
        // as searchOnTheFirstTrace() checks; a trace 0 would look the same both ways.
        searches << -traceId;
        xDbResults.insert(traceId);
        emit xDbResultChanged(traceId, true);
    }
    // Removes the result without a signal, so a Clear button that goes grey afterwards was
    // disabled by the panel and not by an answer from here.
    void clearResult(int traceId) override { results.remove(traceId); }
    void clearXDbResult(int traceId) override
    {
        xDbCleared << traceId;
        xDbResults.remove(traceId);
    }

    int current = -1;
    // An entry exists for a trace only after a setter or the test itself wrote one. Bandwidth and
    // x-dB settings are kept apart so that a value sent to the wrong one shows.
    QHash<int, Settings> bw, xdb;
    QSet<int> results, xDbResults;
    QList<int> searches; // a bandwidth search as its trace, an x-dB search as minus its trace
    QList<int> xDbCleared;
};

// Opens the button's list as a user does and clicks the row.
void choose(EnumTextButton *button, int row)
{
    // A list just closed does not open again at once.
    if (QTimer *guard = button->findChild<QTimer *>())
        QTRY_VERIFY_WITH_TIMEOUT(!guard->isActive(), 5000);
    // The QTRY macros return from this helper only. After a failure here the calling test still
    // runs on to its next check.
    QTest::mouseClick(button, Qt::LeftButton);
    PopupWidget *popup = button->popupWidget();
    QTRY_VERIFY(popup->isVisible());
    QListWidget *list = popup->listWidget();
    // Item rectangles are in the coordinates of the list's viewport, so the click has to go to the
    // viewport and not to the list widget.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    QTRY_VERIFY(!popup->isVisible());
}

// Describes an enabled trace. The default format, magnitude in dB, is one the panel can search;
// tests pass FormatPhaseDeg to get a trace it must skip.
TraceDescription live(SParam s, TraceManager::TraceDataFormat f = TraceManager::FormatMagnitudeDb)
{
    TraceDescription d;
    d.sParam = s;
    d.format = f;
    d.enabled = true;
    return d;
}

} // namespace

// The tests have no members in common and build their own plots and panel. What they do share is
// the one keypad of the process: its scripted entries are static, so a test waits until its entry
// has been used before it goes on.
class SearchPanelTest : public QObject
{
    Q_OBJECT
private slots:
    void noPlots();
    void bandwidthSearchOnTheDbTrace();
    void xDbSearchPage();
    void searchOnTheFirstTrace_data();
    void searchOnTheFirstTrace();
    void otherPlotsAndTracesLeaveTheShownOneAlone();
    void dtfFormatsFollowModeAndParameter();
    void dtfVelocityFactorKeypad();
    void dtfRangeShowsOnlyTheTdrAxis();
    void dtfSaysWhyNothingShows();
    void dtfReasonLine_data();
    void dtfReasonLine();
    void dtfAgainstServer();
};

// With neither a layout nor plots the panel must still build, name no target (-1), show its
// default values and keep the search and transform buttons disabled.
void SearchPanelTest::noPlots()
{
    SearchPanel panel(nullptr, nullptr);
    QCOMPARE(panel.targetPlotIndex(), -1);
    QCOMPARE(panel.control<EnumTextButton>("bwSearchButton")->labelText(), QStringLiteral("--"));
    QVERIFY(!panel.control<QWidget>("bwSearchButton")->isEnabled());
    QVERIFY(!panel.control<QWidget>("searchButton")->isEnabled());
    QCOMPARE(panel.control<LabelButton>("bwLevelButton")->labelText(), QStringLiteral("-3.000 dB"));
    auto *dtf = panel.control<LabelButton>("dtfEnabledButton");
    QCOMPARE(dtf->labelText(), QStringLiteral("OFF"));
    QVERIFY(!dtf->isEnabled());
    QCOMPARE(panel.control<EnumTextButton>("dtfModeButton")->labelText(), QStringLiteral("Lowpass"));
    QCOMPARE(panel.control<EnumTextButton>("dtfWindowButton")->labelText(), QStringLiteral("Hamming"));
    QCOMPARE(panel.control<LabelButton>("dtfVfButton")->labelText(), QStringLiteral("0.76"));
    QCOMPARE(panel.control<LabelButton>("dtfStartButton")->labelText(), QStringLiteral("--"));
    // Page 0 of the stack is where the transform page goes back to.
    QCOMPARE(panel.control<QWidget>("dtfPage")->property("ReturnPageIndexProperty").toInt(), 0);
}

void SearchPanelTest::bandwidthSearchOnTheDbTrace()
{
    FakePlots plots;
    const int phase = plots.tm[0].addTrace(live(SParam::S11, TraceManager::FormatPhaseDeg));
    plots.tm[0].addTrace(live(SParam::S21, TraceManager::FormatPhaseDeg));
    const int db = plots.tm[0].addTrace(live(SParam::S21));
    // The active trace is in phase and so is the next one, so the panel has to pass over both and
    // settle on the third trace, the one in dB.
    plots.tm[0].selectTrace(phase);
    plots.tm[1].addTrace(live(SParam::S22));
    QList<RecordingController *> controllers;
    // The factory's product belongs to the QObject parent the panel passes in; the list keeps
    // plain pointers for the test. Since the tests index that list by plot, the panel must make
    // one controller per plot, in plot order.
    SearchPanel panel(&plots.layout, &plots, nullptr,
                      [&](int, TraceManager *, MarkerManager *, Graph::AbstractGraph *, QObject *parent) {
                          auto *c = new RecordingController(parent);
                          controllers << c;
                          return c;
                      });
    QCOMPARE(controllers.size(), 4);
    panel.resize(213, 430);
    panel.show();
    QCOMPARE(panel.targetPlotIndex(), 0);
    QCOMPARE(panel.searchTraceId(), db);
    QVERIFY(panel.canSearch());

    QSignalSpy requested(&panel, &SearchPanel::searchRequested);
    // Page 1 is brought up so that the grab below shows the bandwidth page.
    panel.stack()->setCurrentIndex(1);
    QTest::mouseClick(panel.control<QPushButton>("searchButton"), Qt::LeftButton);
    QCOMPARE(requested.count(), 1);
    // The signal carries the plot first and the trace second.
    QCOMPARE(requested.at(0).at(1).toInt(), db);
    // The search has made the dB trace the active one; before the click it was the phase trace.
    QCOMPARE(plots.tm[0].activeTraceId(), db);
    QCOMPARE(controllers.at(0)->searches, QList<int>{db});
    QVERIFY(panel.control<QWidget>("clearResultButton")->isEnabled());
    PanelsTest::saveGrab(&panel, "search-panel-bandwidth");
    QTest::mouseClick(panel.control<QPushButton>("clearResultButton"), Qt::LeftButton);
    QVERIFY(!panel.control<QWidget>("clearResultButton")->isEnabled());

    // A power-sweep axis refuses the search but keeps the plot choice.
    plots.modes[0] = 1;
    // Setting modes[0] told the panel nothing. This call makes it work out its button states
    // again, and although it says a result is available, Search must stay disabled on this axis.
    panel.setCurrentResultAvailable(true);
    QVERIFY(!panel.control<QWidget>("searchButton")->isEnabled());
    QVERIFY(panel.control<QWidget>("bwSearchButton")->isEnabled());
    plots.modes[0] = 0;

    // Choosing plot B selects its area and moves the x-dB choice with it.
    QSignalSpy target(&panel, &SearchPanel::targetPlotChanged);
    // Emitting the list's signal has the effect of a user's choice without opening the popup. The
    // value is the plot index, so 1 is plot B.
    emit panel.control<EnumTextButton>("bwSearchButton")->currentItemEdited(1);
    QCOMPARE(panel.targetPlotIndex(), 1);
    QCOMPARE(plots.layout.selectedAreaIndex(), 1);
    QCOMPARE(panel.control<EnumTextButton>("xDbSearchButton")->labelText(), QStringLiteral("B"));
    // Both plot lists changed but the target moved once, so the panel must not announce the same
    // move a second time when it brings the other list into line.
    QCOMPARE(target.count(), 1);
    // A change of the layout that still shows plot B keeps it.
    emit plots.layout.visibleGraphsChanged();
    QCOMPARE(panel.targetPlotIndex(), 1);
    QCOMPARE(target.count(), 1);

    // The level keypad takes any value and the plot's controller gets it for its trace.
    Profile::NumKeyboard::setScriptedEntries({"-6.5"});
    // The keypad takes its scripted entry at some later turn of the event loop, so the test waits
    // for the queue to empty and then for the label, before it looks at the controller.
    QTest::mouseClick(panel.control<LabelButton>("bwLevelButton"), Qt::LeftButton);
    QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
    QTRY_COMPARE(panel.control<LabelButton>("bwLevelButton")->labelText(), QStringLiteral("-6.500 dB"));
    // Plot B has a single trace, so the first live trace is the one its controller must have been
    // given the level for.
    const int b = plots.tm[1].liveTraceIds().first();
    QCOMPARE(controllers.at(1)->bw.value(b).levelDb, -6.5);

    // Back on plot A, both lists hold A as their choice, not only its name.
    emit panel.control<EnumTextButton>("xDbSearchButton")->currentItemEdited(0);
    QCOMPARE(panel.targetPlotIndex(), 0);
    for (const char *name : {"bwSearchButton", "xDbSearchButton"}) {
        QCOMPARE(panel.control<EnumTextButton>(name)->currentEnumValue(), 0);
        QCOMPARE(panel.control<EnumTextButton>(name)->labelText(), QStringLiteral("A"));
    }
}

// The x-dB page as a user works it: Direction, Reference and the level keypad reach the plot's
// controller for the searched trace, Search runs the x-dB search (not the bandwidth one) and
// Clear takes its result away.
void SearchPanelTest::xDbSearchPage()
{
    FakePlots plots;
    plots.tm[0].addTrace(live(SParam::S11, TraceManager::FormatPhaseDeg));
    const int db = plots.tm[0].addTrace(live(SParam::S21));
    QList<RecordingController *> controllers;
    SearchPanel panel(&plots.layout, &plots, nullptr,
                      [&](int, TraceManager *, MarkerManager *, Graph::AbstractGraph *, QObject *parent) {
                          auto *c = new RecordingController(parent);
                          controllers << c;
                          return c;
                      });
    panel.resize(213, 430);
    panel.show();
    // choose() clicks into popups and waits for them to be visible, which needs a window that is
    // really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTest::mouseClick(panel.control<QPushButton>("xDbSearchMenuButton"), Qt::LeftButton);
    QCOMPARE(panel.stack()->currentWidget(), panel.control<QWidget>("xDbPage"));
    RecordingController *c = controllers.at(0);
    auto *clear = panel.control<QPushButton>("xDbClearResultButton");
    QVERIFY(!clear->isEnabled());

    auto *direction = panel.control<EnumTextButton>("directionButton");
    QCOMPARE(direction->labelText(), QStringLiteral("Both"));
    // The row equals the direction value the controller stores: 0 Left, 1 Right, 2 Both. The
    // button starts on Both, so starting the loop at Left makes the first choice a real change,
    // and Both is reached again by a choice at the end.
    const QList<std::pair<int, QString>> directions{{0, "Left"}, {1, "Right"}, {2, "Both"}};
    for (const auto &d : directions) {
        choose(direction, d.first);
        QCOMPARE(direction->labelText(), d.second);
        QCOMPARE(c->xdb.value(db).direction, d.first);
    }
    choose(direction, 1);

    auto *reference = panel.control<EnumTextButton>("xDbReferenceToButton");
    choose(reference, 1);
    QCOMPARE(reference->labelText(), QStringLiteral("Marker"));
    QCOMPARE(c->xdb.value(db).reference, 1);
    // The bandwidth page keeps its own reference.
    QCOMPARE(panel.control<EnumTextButton>("referenceToButton")->labelText(), QStringLiteral("Peak"));
    // No entry at all, not merely an unchanged one: the x-dB controls have called none of the
    // bandwidth setters for this trace.
    QVERIFY(!c->bw.contains(db));

    Profile::NumKeyboard::setScriptedEntries({"-10"});
    QTest::mouseClick(panel.control<LabelButton>("xDbLevelButton"), Qt::LeftButton);
    QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
    QTRY_COMPARE(panel.control<LabelButton>("xDbLevelButton")->labelText(), QStringLiteral("-10.000 dB"));
    QCOMPARE(c->xdb.value(db).levelDb, -10.0);
    QCOMPARE(panel.control<LabelButton>("bwLevelButton")->labelText(), QStringLiteral("-3.000 dB"));

    QSignalSpy requested(&panel, &SearchPanel::xDbSearchRequested);
    QTest::mouseClick(panel.control<QPushButton>("xDbExecuteButton"), Qt::LeftButton);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(1).toInt(), db);
    // A single negative entry proves both that the x-dB search ran once and that no bandwidth
    // search ran with it.
    QCOMPARE(c->searches, QList<int>{-db});
    QCOMPARE(plots.tm[0].activeTraceId(), db);
    QTRY_VERIFY(clear->isEnabled());
    PanelsTest::saveGrab(&panel, "search-panel-xdb");

    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(c->xDbCleared, QList<int>{db});
    QVERIFY(!c->hasXDbResult(db));
    // The controller sent no signal for the clearing, so the panel has to disable its button on
    // its own account.
    QVERIFY(!clear->isEnabled());
    QCOMPARE(c->searches, QList<int>{-db}); // clearing searched nothing
}

// Runs the test once for each search page; the flag picks the buttons, signals and stored settings
// that belong together.
void SearchPanelTest::searchOnTheFirstTrace_data()
{
    QTest::addColumn<bool>("xDb");
    QTest::newRow("bandwidth") << false;
    QTest::newRow("x dB") << true;
}

// Trace 1 is a trace like any other: the panel shows what its controller keeps for it, searches it
// and clears its result.
void SearchPanelTest::searchOnTheFirstTrace()
{
    QFETCH(bool, xDb);
    FakePlots plots;
    const int first = plots.tm[0].addTrace(live(SParam::S21));
    // The rest of the test is about trace number 1, so the number itself is checked before
    // anything is built on it.
    QCOMPARE(first, 1);
    plots.tm[0].addTrace(live(SParam::S11, TraceManager::FormatPhaseDeg));
    QList<RecordingController *> controllers;
    SearchPanel panel(&plots.layout, &plots, nullptr,
                      [&](int, TraceManager *, MarkerManager *, Graph::AbstractGraph *, QObject *parent) {
                          auto *c = new RecordingController(parent);
                          // Settings and result are filled in before the factory returns, so they
                          // are there when the panel first reads its new controller. Values other
                          // than the -3 dB and Both seen elsewhere prove that the labels come from
                          // the controller and not from the panel's defaults.
                          c->bw[first].levelDb = -6.0;
                          c->xdb[first].levelDb = -10.0;
                          c->xdb[first].direction = 0;
                          // A result the plot holds from before the panel was made.
                          (xDb ? c->xDbResults : c->results).insert(first);
                          controllers << c;
                          return c;
                      });
    panel.resize(213, 430);
    panel.show();
    QCOMPARE(panel.searchTraceId(), first);
    QVERIFY(panel.canSearch());
    RecordingController *c = controllers.at(0);
    QCOMPARE(c->current, first);
    const char *levelButton = xDb ? "xDbLevelButton" : "bwLevelButton";
    QCOMPARE(panel.control<LabelButton>(levelButton)->labelText(),
             xDb ? QStringLiteral("-10.000 dB") : QStringLiteral("-6.000 dB"));
    if (xDb)
        QCOMPARE(panel.control<EnumTextButton>("directionButton")->labelText(), QStringLiteral("Left"));
    auto *clear = panel.control<QPushButton>(xDb ? "xDbClearResultButton" : "clearResultButton");
    auto *other = panel.control<QPushButton>(xDb ? "clearResultButton" : "xDbClearResultButton");
    QVERIFY(clear->isEnabled());
    QVERIFY(!other->isEnabled());
    QVERIFY(panel.control<QWidget>(xDb ? "xDbExecuteButton" : "searchButton")->isEnabled());

    // The two signals have the same parameter list, so both pointers have one type and the
    // condition can choose between them.
    QSignalSpy cleared(&panel,
                       xDb ? &SearchPanel::xDbClearResultRequested : &SearchPanel::clearResultRequested);
    // Clearing comes before searching: Clear is enabled by the old result, goes grey here, and can
    // be enabled again below only through the new search.
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(cleared.at(0).at(1).toInt(), first);
    QVERIFY(!clear->isEnabled());

    QSignalSpy requested(&panel, xDb ? &SearchPanel::xDbSearchRequested : &SearchPanel::searchRequested);
    QTest::mouseClick(panel.control<QPushButton>(xDb ? "xDbExecuteButton" : "searchButton"), Qt::LeftButton);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toInt(), 0);
    QCOMPARE(requested.at(0).at(1).toInt(), first);
    QCOMPARE(c->searches, QList<int>{xDb ? -first : first});
    QCOMPARE(plots.tm[0].activeTraceId(), first);
    QTRY_VERIFY(clear->isEnabled());

    // The panel follows the plot's traces: the trace shown in phase is nothing to search.
    auto *search = panel.control<QWidget>(xDb ? "xDbExecuteButton" : "searchButton");
    // The second trace is in phase too, so with this one in phase the plot has no dB trace left
    // and there is nothing to fall back on. Neither format change is followed by a call to the
    // panel, so the buttons change through the trace manager's own signals.
    QVERIFY(plots.tm[0].setTraceDisplayFormat(first, TraceManager::FormatPhaseDeg));
    QVERIFY(!panel.canSearch());
    QVERIFY(!search->isEnabled());
    QVERIFY(plots.tm[0].setTraceDisplayFormat(first, TraceManager::FormatMagnitudeDb));
    QVERIFY(search->isEnabled());
}

// What a controller says of another plot, or of another trace of the searched plot, changes
// nothing on the panel, though that trace has the searched trace's number on its own plot.
void SearchPanelTest::otherPlotsAndTracesLeaveTheShownOneAlone()
{
    FakePlots plots;
    const int searched = plots.tm[0].addTrace(live(SParam::S21));
    const int other = plots.tm[0].addTrace(live(SParam::S11));
    const int onB = plots.tm[1].addTrace(live(SParam::S21));
    // Trace managers number their traces separately, so plot A and plot B both have a trace 1. The
    // trace number in a signal is thus not enough; the panel must also know which controller sent
    // it.
    QCOMPARE(onB, searched);
    QList<RecordingController *> controllers;
    SearchPanel panel(&plots.layout, &plots, nullptr,
                      [&](int, TraceManager *, MarkerManager *, Graph::AbstractGraph *, QObject *parent) {
                          auto *c = new RecordingController(parent);
                          controllers << c;
                          return c;
                      });
    panel.resize(213, 430);
    panel.show();
    QCOMPARE(panel.targetPlotIndex(), 0);
    QCOMPARE(panel.searchTraceId(), searched);
    auto *level = panel.control<LabelButton>("bwLevelButton");
    auto *clear = panel.control<QWidget>("clearResultButton");
    auto *xDbClear = panel.control<QWidget>("xDbClearResultButton");
    RecordingController *a = controllers.at(0);
    RecordingController *b = controllers.at(1);
    // Plot A's controller holds a new level it has not announced yet.
    a->bw[searched].levelDb = -7.0;

    // Five signals that do not concern the shown trace: three come from plot B under the same
    // number, two from plot A for its other trace. If the panel took one of them for its own, the
    // label would jump to -7.000 dB or a Clear button would light up.
    emit b->stateChanged(onB);
    emit b->resultChanged(onB, true);
    emit b->xDbResultChanged(onB, true);
    emit a->resultChanged(other, true);
    emit a->xDbResultChanged(other, true);
    QCOMPARE(level->labelText(), QStringLiteral("-3.000 dB"));
    QVERIFY(!clear->isEnabled());
    QVERIFY(!xDbClear->isEnabled());

    // The same signals for the shown trace do count, which proves that the silence above was not a
    // missing connection.
    emit a->stateChanged(searched);
    QCOMPARE(level->labelText(), QStringLiteral("-7.000 dB"));
    // The controller's set of results is still empty here, so the button follows the flag in the
    // signal. The x-dB button must wait for its own signal.
    emit a->resultChanged(searched, true);
    QVERIFY(clear->isEnabled());
    QVERIFY(!xDbClear->isEnabled());
    emit a->xDbResultChanged(searched, true);
    QVERIFY(xDbClear->isEnabled());
}

void SearchPanelTest::dtfFormatsFollowModeAndParameter()
{
    FakePlots plots;
    const int s11 = plots.tm[0].addTrace(live(SParam::S11));
    const int s12 = plots.tm[0].addTrace(live(SParam::S12));
    plots.tm[0].selectTrace(s11);
    // The second argument says whether TDR is available. A trace that is unavailable and off
    // leaves the "Enabled" button disabled, so both traces are made available before the panel is
    // built.
    for (int id : {s11, s12})
        plots.tm[0].setTraceTdrState(id, true, false, QString(), false);
    SearchPanel panel(&plots.layout, &plots);
    panel.show();
    QCOMPARE(panel.dtfPlotIndex(), 0);
    QCOMPARE(panel.dtfTraceId(), s11);
    auto *traces = panel.control<EnumTextButton>("dtfTraceButton");
    QCOMPARE(traces->enums().size(), 2);
    // The list text joins the trace number and the parameter, so the second trace reads "T2 S12".
    QCOMPARE(traces->enums().at(1).text, QStringLiteral("T2 S12"));

    auto *enabled = panel.control<LabelButton>("dtfEnabledButton");
    QVERIFY(enabled->isEnabled());
    QTest::mouseClick(enabled, Qt::LeftButton);
    QVERIFY(plots.tm[0].isTdrEnabled(s11));
    QCOMPARE(enabled->labelText(), QStringLiteral("ON"));
    auto *formats = panel.control<EnumTextButton>("dtfFormatButton");
    // A reflection trace in lowpass mode offers four formats, with impedance as the last.
    QCOMPARE(formats->enums().size(), 4);
    QCOMPARE(formats->enums().at(3).text, QStringLiteral("Z (Ohm)"));
    panel.stack()->setCurrentIndex(3);
    PanelsTest::saveGrab(&panel, "dtf-page-lowpass");

    // Value 1 of the mode list is Bandpass. It leaves two of the four formats; step and impedance
    // views need the response down to DC, which a bandpass transform does not have.
    emit panel.control<EnumTextButton>("dtfModeButton")->currentItemEdited(1);
    QCOMPARE(plots.tm[0].findTrace(s11)->tdr.mode, QStringLiteral("BANDPASS"));
    QCOMPARE(formats->enums().size(), 2);
    QCOMPARE(panel.control<EnumTextButton>("dtfModeButton")->labelText(), QStringLiteral("Bandpass"));

    // Lowpass on a transmission trace: three formats, the step named for transmission.
    emit traces->currentItemEdited(s12);
    QCOMPARE(panel.dtfTraceId(), s12);
    // TDR is switched on in the manager, past the panel's button, and the page is then refreshed
    // by hand. Impedance is not offered for transmission, which leaves three formats.
    plots.tm[0].setTraceTdrEnabled(s12, true, true);
    panel.refreshTransformPage();
    QCOMPARE(formats->enums().size(), 3);
    QCOMPARE(formats->enums().at(2).text, QStringLiteral("Trans. Step"));

    // TDR that is on but unavailable can still be switched off.
    plots.tm[0].setTraceTdrState(s12, false, false, QStringLiteral("Server does not support TDR"), false);
    QCOMPARE(enabled->labelText(), QStringLiteral("TDR unavailable"));
    QCOMPARE(enabled->toolTip(), QStringLiteral("Server does not support TDR"));
    QVERIFY(enabled->isEnabled());
    QVERIFY(!formats->isEnabled());
}

void SearchPanelTest::dtfVelocityFactorKeypad()
{
    FakePlots plots;
    const int id = plots.tm[0].addTrace(live(SParam::S11));
    plots.tm[0].selectTrace(id);
    plots.tm[0].setTraceTdrState(id, true, false, QString(), false);
    plots.tm[0].setTraceTdrEnabled(id, true, true);
    SearchPanel panel(&plots.layout, &plots);
    panel.show();
    auto *vf = panel.control<LabelButton>("dtfVfButton");
    QVERIFY(vf->isEnabled());
    // Out-of-range entries are dropped; 0.66 is taken.
    for (const QString &entry : {QStringLiteral("1.2"), QStringLiteral("0.66")}) {
        Profile::NumKeyboard::setScriptedEntries({entry});
        QTest::mouseClick(vf, Qt::LeftButton);
        QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
        QTRY_VERIFY(!Profile::NumKeyboard::instance()->isOpen());
    }
    QCOMPARE(plots.tm[0].findTrace(id)->tdr.velocityFactor, 0.66);
    QCOMPARE(vf->labelText(), QStringLiteral("0.66"));
}

// TDR on while the plot still shows its lowpass sweep (the display not yet on the TDR axis): the
// range fields never show those frequencies as metres.
void SearchPanelTest::dtfRangeShowsOnlyTheTdrAxis()
{
    FakePlots plots;
    const int id = plots.tm[0].addTrace(live(SParam::S11));
    plots.tm[0].selectTrace(id);
    plots.tm[0].setTraceTdrState(id, true, false, QString(), false);
    // A sweep range in hertz, about 15.9 MHz to 3.2 GHz. Read as metres, it would put absurd
    // distances in the start and stop fields.
    plots.graphs[0]->xAxis->setRange(1.59204e7, 3.2e9);
    SearchPanel panel(&plots.layout, &plots);
    panel.show();
    QTest::mouseClick(panel.control<LabelButton>("dtfEnabledButton"), Qt::LeftButton);
    // The manager is in time domain view while modes[0] is still 0. That is the moment between the
    // two switches in which the fields must show "--".
    QVERIFY(plots.tm[0].isTdrEnabled(id) && plots.tm[0].timeDomainView());
    auto *start = panel.control<LabelButton>("dtfStartButton");
    auto *stop = panel.control<LabelButton>("dtfStopButton");
    panel.refreshTransformPage();
    QCOMPARE(start->labelText(), QStringLiteral("--"));
    QCOMPARE(stop->labelText(), QStringLiteral("--"));

    // The mode has to change before the range. Setting the mode is silent, and it is the range
    // change that makes the panel read the axis, by then as a TDR axis. 2.5 then shows as "2.5 m".
    plots.modes[0] = 3;
    plots.graphs[0]->xAxis->setRange(2.5, 40.0);
    QCOMPARE(start->labelText(), QStringLiteral("2.5 m"));
    QCOMPARE(stop->labelText(), QStringLiteral("40 m"));
}

// The reason the trace gives is on the page whenever the transform shows nothing or cannot be
// switched on; with a result on screen it goes.
void SearchPanelTest::dtfSaysWhyNothingShows()
{
    FakePlots plots;
    const int id = plots.tm[0].addTrace(live(SParam::S11));
    plots.tm[0].selectTrace(id);
    const QString unsupported = QStringLiteral("Server does not support TDR");
    plots.tm[0].setTraceTdrState(id, false, false, unsupported, false);
    SearchPanel panel(&plots.layout, &plots);
    panel.show();
    // isVisible() is true only if the parents are visible too, so the label's page must be the
    // current one or the checks below would fail whatever the panel did.
    panel.stack()->setCurrentIndex(3);
    auto *status = panel.control<QLabel>("dtfStatusLabel");
    QVERIFY(status);
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), unsupported);

    // Available and off: nothing to explain.
    plots.tm[0].setTraceTdrState(id, true, false, QString(), false);
    QVERIFY(!status->isVisible());

    // On and waiting: the page says for what, also once synchronised.
    QTest::mouseClick(panel.control<LabelButton>("dtfEnabledButton"), Qt::LeftButton);
    const QString waiting = QStringLiteral("Waiting for a complete sweep");
    // Available and switched on, but with a reason: the button says ON while the line below
    // explains why no trace appears yet.
    plots.tm[0].setTraceTdrState(id, true, false, waiting, false);
    QCOMPARE(panel.control<LabelButton>("dtfEnabledButton")->labelText(), QStringLiteral("ON"));
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), waiting);
    PanelsTest::saveGrab(&panel, "dtf-page-waiting");

    // The empty reason is what takes the line away, again with no call to the panel.
    plots.tm[0].setTraceTdrState(id, true, false, QString(), false);
    QVERIFY(!status->isVisible());
}

void SearchPanelTest::dtfReasonLine_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("shown");
    const QString linear = QStringLiteral("TDR requires a linear frequency sweep");
    // The rows follow one rule: the line shows if the reason is not empty and TDR is either on or
    // unavailable. "off, available" has a reason but stays silent, because the user has not asked
    // for the transform; "on, unavailable, no reason" has nothing to say.
    QTest::newRow("off, unavailable") << false << false << linear << true;
    QTest::newRow("off, available") << false << true << QStringLiteral("Synchronizing TDR") << false;
    QTest::newRow("on, waiting") << true << true << QStringLiteral("Waiting for a complete sweep") << true;
    QTest::newRow("on, showing") << true << true << QString() << false;
    // Switched on, then the sweep became a power sweep.
    QTest::newRow("on, unavailable (power sweep)") << true << false << linear << true;
    QTest::newRow("on, unavailable, no reason") << true << false << QString() << false;
}

// The line under "Enabled" says why the transform shows nothing, whenever it is on or cannot be
// switched on, and only when there is a reason to give.
void SearchPanelTest::dtfReasonLine()
{
    QFETCH(bool, on);
    QFETCH(bool, available);
    QFETCH(QString, reason);
    QFETCH(bool, shown);
    FakePlots plots;
    const int id = plots.tm[0].addTrace(live(SParam::S11));
    plots.tm[0].selectTrace(id);
    if (on) {
        // The trace is switched on while it is available and only then gets the row's state. That
        // is the order of events when a running transform loses its linear sweep, and it is how a
        // row can be on and unavailable together.
        plots.tm[0].setTraceTdrState(id, true, false, QString(), false);
        QVERIFY(plots.tm[0].setTraceTdrEnabled(id, true, true));
    }
    plots.tm[0].setTraceTdrState(id, available, false, reason, false);
    // The panel is built after the state is set, so it must pick the state up by reading it,
    // without a signal to tell it.
    SearchPanel panel(&plots.layout, &plots);
    panel.show();
    panel.stack()->setCurrentIndex(3);
    auto *line = panel.control<QLabel>("dtfStatusLabel");
    QVERIFY(line);
    QCOMPARE(line->isVisible(), shown);
    if (shown)
        QCOMPARE(line->text(), reason);
    // An unavailable transform that is on keeps its button enabled, or the user could not switch
    // it off. Off and unavailable is the one combination that disables it.
    QCOMPARE(panel.control<LabelButton>("dtfEnabledButton")->isEnabled(), on || available);
}

void SearchPanelTest::dtfAgainstServer()
{
    // Locals are destroyed in reverse order, so the server outlives the worker, and the worker
    // outlives the controller and the panel that were built on it.
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir logs;
    // The controller must see the connection come up to read the server's capabilities.
    VnaAsyncConfigurator::registerMetaTypes();
    auto cfg = std::make_unique<VnaAsyncConfigurator>(false);
    cfg->setServerEndpoint(server.host(), server.port());
    cfg->setWorkerTimings(fastWorkerTimings());
    cfg->setDeviceOpenLogFolder(logs.path());
    FakePlots plots;
    TdrController controller(cfg.get());
    const int id = plots.tm[0].addTrace(live(SParam::S11));
    plots.tm[0].selectTrace(id);
    controller.attachTraceManager(&plots.tm[0], [] { return true; });
    cfg->start();
    SearchPanel panel(&plots.layout, &plots);
    panel.show();
    QTRY_VERIFY_WITH_TIMEOUT(plots.tm[0].findTrace(id)->tdrAvailable, PanelsTest::WaitMs);
    auto *enabled = panel.control<LabelButton>("dtfEnabledButton");
    QTRY_VERIFY(enabled->isEnabled());

    // The line's speed: the velocity factor of the simulated line, typed on the page.
    const BandPassFilterDut::Parameters dut;
    // A wave on the line is slower than light by the square root of the effective permittivity; a
    // value of 4 would give a factor of 0.5.
    const double vf = 1.0 / std::sqrt(dut.effectivePermittivity);
    QTest::mouseClick(enabled, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(enabled->labelText(), QStringLiteral("ON"), PanelsTest::WaitMs);
    // Six decimals round the factor by at most 0.0000005, which is why the check below allows 1e-6
    // and does not ask for equality.
    Profile::NumKeyboard::setScriptedEntries({QString::number(vf, 'f', 6)});
    QTest::mouseClick(panel.control<LabelButton>("dtfVfButton"), Qt::LeftButton);
    QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(plots.tm[0].findTrace(id)->tdr.velocityFactor - vf) < 1e-6,
                             PanelsTest::WaitMs);
    // A result computed with the old velocity factor may still be in place. The wait therefore
    // looks at the factor stored in the result itself, and not just at whether there is a result.
    QTRY_VERIFY_WITH_TIMEOUT(
        enabled->isChecked() && plots.tm[0].tdrResult(id) && plots.tm[0].tdrResult(id)->hasSamples &&
            std::fabs(plots.tm[0].tdrResult(id)->configuration.velocityFactor - vf) < 1e-5,
        PanelsTest::WaitMs);
    QCOMPARE(panel.control<EnumTextButton>("dtfFormatButton")->enums().size(), 4);
    panel.stack()->setCurrentIndex(3);
    PanelsTest::saveGrab(&panel, "dtf-page-server");

    // The reflection behind the port-1 line, less the analyser's own cable, in metres at that speed.
    const TdrResult result = *plots.tm[0].tdrResult(id);
    const SystematicErrorModel errors;
    const double f1 = 3e9, f2 = 3.001e9;
    // Delay is the fall of phase over frequency, here across 1 MHz. A delay of 10 ns turns the
    // phase by -0.0628 rad, and dividing by 2 pi times 1 MHz gives the 10 ns back. arg() wraps at
    // half a turn, so the small step keeps delays below 500 ns unambiguous.
    const double cableDelay =
        -std::arg(errors.terms(f2).reflectionTracking[0] / errors.terms(f1).reflectionTracking[0]) /
        (2.0 * M_PI * (f2 - f1));
    int peak = 1;
    // Starts at 1 and stops one short of the end, so the peak has a neighbour on both sides for
    // the fit below.
    for (int i = 1; i + 1 < result.fftPointCount; ++i) {
        if (std::abs(result.impulseReal[i]) > std::abs(result.impulseReal[peak]))
            peak = i;
    }
    const double a = std::abs(result.impulseReal[peak - 1]), b = std::abs(result.impulseReal[peak]),
                 c = std::abs(result.impulseReal[peak + 1]);
    // The top of the parabola through the three samples, as a fraction of a sample from the middle
    // one. With a = 0.8, b = 1 and c = 0.9 the offset is about +0.17, towards the higher
    // neighbour.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    const double peakTime = result.t0S + (peak + offset) * result.dtS;
    // The pulse travels to the reflection and back, so the remaining time is halved before it is
    // multiplied by the speed on the line. For example, 2 ns at a factor of 0.5 is about 0.15 m.
    const double distance = (peakTime - cableDelay) / 2.0 * 299792458.0 * vf;
    // The distance may be off by one percent of the line's length.
    QVERIFY2(std::fabs(distance - dut.port1LineM) <= 0.01 * dut.port1LineM,
             qPrintable(QStringLiteral("reflection at %1 m, line %2 m").arg(distance).arg(dut.port1LineM)));
    // Stops the worker while the panel, the controller and the plots it reports to still exist.
    cfg->stop();
}

QTEST_MAIN(SearchPanelTest)
#include "tst_searchpanel.moc"
