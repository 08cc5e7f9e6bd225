// The DTF page in the window against the simulated analyser, driven as a user drives it: after a
// manual calibration, a preset saved and opened, the trace shown as Smith chart, and after a
// restart that restores a session with the transform on.

#include "calibration/calibrationpanel.h"
#include "calibration/calibrationpanelwidgets.h"
#include "controls/messagedialog.h"
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "graph/layoutmanager.h"
#include "lookwalk.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "markers/marker.h"
#include "markers/markermanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "propertysystem/iproperty.h"
#include "propertysystem/propertymanager.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "sidepages/searchpanel.h"
#include "traces/tracemanager.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using PropertySystem::IProperty;
using PropertySystem::PropertyManager;

namespace {

// Upper limit for waits on the simulated instrument, the calibration and the sweeps. The waits
// poll and return as soon as their condition holds, so the full minute is spent only when
// something fails.
constexpr int WaitMs = 60000;
// A namespace-scope object, filled before main() creates the QApplication, so
// TestPaths::grabFolder() has to work without an application object.
const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("window-tdr"));

// The results of mkpath() and save() are dropped, so a picture that cannot be written does not
// fail a test. Callers put the row's tag or look suffix into the name, which keeps one row from
// overwriting another's picture.
void saveGrab(QWidget *widget, const QString &name)
{
    QDir().mkpath(GrabFolder);
    widget->grab().save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The window with the floating notification drawn where it shows over it.
void saveGrabWithNotification(QWidget *window, const QString &name)
{
    // Grabbing the window renders that widget and its children, and a separate top-level widget is
    // not among them. The notification is therefore grabbed on its own and painted in. Its pos()
    // is taken as a global position and mapped into the window's coordinates.
    QImage image = window->grab().toImage();
    Controls::NotificationMessage *note = Controls::NotificationMessage::instance();
    if (note->isVisible()) {
        QPainter painter(&image);
        painter.drawPixmap(window->mapFromGlobal(note->pos()), note->grab());
    }
    QDir().mkpath(GrabFolder);
    image.save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Picks an entry of an EnumTextButton the way a finger does: open the list, tap the row.
bool chooseEntry(EnumTextButton *button, const QString &text)
{
    QTest::mouseClick(button, Qt::LeftButton);
    QListWidget *list = button->popupWidget()->listWidget();
    // The popup may open with a delay, and the row's rectangle is wanted from a list that is laid
    // out and on screen. A list that does not show within 5 s ends the helper with false.
    if (!QTest::qWaitFor([list] { return list->isVisible(); }, 5000))
        return false;
    // The whole text has to match, so callers pass the entry as the current language shows it,
    // usually through translate(). An entry named "Power" is not found by a part of its name.
    const QList<QListWidgetItem *> items = list->findItems(text, Qt::MatchExactly);
    if (items.isEmpty())
        return false;
    // visualItemRect() is in viewport coordinates and an item view takes its mouse events on the
    // viewport, so the tap goes there and not to the list itself. The true that follows says the
    // tap was sent; whether the choice took effect is for the caller to check.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
    return true;
}

// The trace id is looked up in the manager of the plot beside it, so the two values belong
// together. The default of -1 means nothing was found, and callers test plot >= 0 before using
// either.
struct S11Plot
{
    int plot = -1;
    int trace = -1;
};

// The plot that shows S11 live, and that trace.
S11Plot findS11(PlotContextManager *plots)
{
    // Plots are tried in index order and the first match wins, so with S11 live on plots 1 and 3
    // the result names plot 1.
    for (int i = 0; i < 4; ++i) {
        RectPlotContext *c = plots->context(i);
        // A hidden display is passed over even if it carries S11, since the tests go on to click,
        // replot and grab what is on screen.
        if (!c || !c->traceManager || !c->display || !c->display->isVisible())
            continue;
        for (int id : c->traceManager->liveTraceIds()) {
            const TraceManager::TraceInfo *info = c->traceManager->findTrace(id);
            if (info && info->enabled && info->sParam == VnaAsyncConfigurator::SParam::S11)
                return {i, id};
        }
    }
    return {};
}

// The type is read from the action's data as an integer. An action with no data reads as 0, so a
// search for 0 would match it as well; the caller here searches for 5.
QAction *menuAction(CalibrationMenuButton *button, int type)
{
    for (QAction *a : button->menuItems())
        if (a->data().toInt() == type)
            return a;
    return nullptr;
}

// "2Port SOLT" through the calibration panel's step buttons, then "Done".
bool runManualSolt(CalibrationPanel *panel)
{
    panel->manualButton()->click();
    QAction *solt = menuAction(panel->calibrationMenuButton(), 5);
    if (!solt)
        return false;
    // trigger() runs the action without opening the menu. The step list is filled as a
    // consequence, possibly later, so the next line waits for it to be non-empty before the loop
    // reads its size.
    solt->trigger();
    if (!QTest::qWaitFor([panel] { return !panel->steps().isEmpty(); }, WaitMs))
        return false;
    for (int i = 0; i < panel->steps().size(); ++i) {
        // Optional steps are left undone; the wait on the activate button after the loop shows
        // whether the required ones were enough.
        if (panel->steps().at(i).optional)
            continue;
        // The button is fetched anew from the step list on each pass and then captured by value,
        // so both waits below look at the same step.
        CalibrationLabelButton *step = panel->steps().at(i).button;
        if (!QTest::qWaitFor([step] { return step->isEnabled(); }, WaitMs))
            return false;
        step->click();
        // The label is compared with the literal English word and not with a translation, so this
        // helper needs the step buttons to be labelled in English. The next step is not touched
        // until this one reports its end.
        if (!QTest::qWaitFor([step] { return step->labelText() == QLatin1String("Completed"); }, WaitMs)) {
            qWarning() << "step" << i << step->labelText();
            return false;
        }
    }
    if (!QTest::qWaitFor([panel] { return panel->activateButton()->isEnabled(); }, WaitMs))
        return false;
    // The spy exists before the click because the signal may come from inside click(). In that
    // case count() is already 1 and wait(), which needs a further emission, would run to its
    // timeout; otherwise wait() catches the later one.
    QSignalSpy applied(panel, &CalibrationPanel::calibrationApplied);
    panel->activateButton()->click();
    return applied.count() == 1 || applied.wait(WaitMs);
}

// Waits for the transformed S11 on screen: a result with samples, "ON", the plot on the TDR axis
// and the range fields in metres of a line's length (not the sweep's frequencies).
bool showsTransform(SearchPanel *panel, RectPlotContext *c, int trace)
{
    auto *enabled = panel->control<LabelButton>("dtfEnabledButton");
    auto *start = panel->control<LabelButton>("dtfStartButton");
    auto *stop = panel->control<LabelButton>("dtfStopButton");
    // Takes a number followed by a space and "m": "12.5 m" loses its last two characters and gives
    // 12.5. "10 MHz" and "250 mm" do not end in " m" and are refused, so a field still showing
    // frequencies cannot pass as a distance.
    const auto metres = [](const QString &text, double *value) {
        if (!text.endsWith(QLatin1String(" m")))
            return false;
        bool ok = false;
        *value = text.chopped(2).toDouble(&ok);
        return ok;
    };
    // All conditions have to hold in the same poll. A result in the model, a switched button or a
    // changed axis can each come first, and testing them one after another could accept a mixture
    // of old and new state.
    const bool shown = QTest::qWaitFor(
        [&] {
            // Result and curve are looked up again in every poll and checked for null, as either
            // may be absent until the transform has run. A pointer taken before the wait could
            // miss the one that appears later.
            const TdrResult *r = c->traceManager->tdrResult(trace);
            const QCPGraph *curve = c->display->graphForTrace(trace);
            double lo = 0.0, hi = 0.0;
            return r && r->hasSamples && curve && !curve->data()->isEmpty() &&
                   enabled->labelText() == QCoreApplication::translate("SearchPanel", "ON") &&
                   c->display->xAxisMode() == RectangularDisplay::Tdr && metres(start->labelText(), &lo) &&
                   metres(stop->labelText(), &hi) && lo < hi && hi < 1e4; // a line, not a sweep in Hz
        },
        WaitMs);
    if (!shown) {
        // After a timeout this prints the button, its tooltip, the axis mode and both range texts,
        // which tells which of the conditions was still open.
        qWarning() << "label" << enabled->labelText() << "status" << enabled->toolTip() << "axis"
                   << int(c->display->xAxisMode()) << "range" << start->labelText() << stop->labelText();
        return false;
    }
    // The curve on screen, not only in the model: a replot finished with nothing more to come.
    const quint64 before = c->display->finishedReplotCount();
    // The finished count was read before this request, so a replot completed earlier does not
    // satisfy the wait. The count has to grow and no refresh may be pending at the same moment.
    c->display->requestReplot();
    return QTest::qWaitFor(
        [&] { return c->display->finishedReplotCount() > before && !c->display->hasPendingRefresh(); },
        WaitMs);
}

// The IF bandwidth typed in, applied by the instrument, and two sweeps of it on the plot.
bool sweepAtIfBandwidth(MainWindow *window, RectPlotContext *c, double hz)
{
    IProperty *ifbw = PropertyManager::instance()->getProperty(QStringLiteral("VNA_IF_Bandwidth"));
    if (!ifbw)
        return false;
    // Setting the value and emitting editingFinished together stand for typing a number and
    // leaving the field.
    ifbw->setValue(hz);
    emit ifbw->editingFinished();
    VnaAsyncConfigurator *cfg = window->configurator();
    // The comparison is exact, so the applied profile must carry the very number requested. A
    // bandwidth rounded on the way would never match and the wait would time out.
    if (!QTest::qWaitFor(
            [cfg, hz] {
                return cfg->appliedConfig().profile.value<VnaAsyncConfigurator::FreqSweepProfile>().ifbw ==
                       hz;
            },
            WaitMs))
        return false;
    // The spy is created after the new bandwidth is reported as applied, so data signals from
    // before that moment do not count towards the two.
    QSignalSpy data(c->traceManager, &TraceManager::traceDataChanged);
    return QTest::qWaitFor([&data] { return data.count() >= 2; }, WaitMs);
}

} // namespace

// Qt Test runs the private slots in declaration order, calls a test once for each row of its _data
// slot and runs cleanup() after every row. The tests share the simulated device, the folder in
// m_root and the startup state on disk, but each builds its own window, so a preset file name must
// stay unique to its test.
class WindowTdrTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void dtfShowsTheLine_data();
    void dtfShowsTheLine();
    void restoredSessionWithDtfOn();
    void dtfMarkersAcrossLatestSettingsRestart();
    void presetWithDtfOn_data();
    void presetWithDtfOn();
    void reasonLineKeepsThePanelWidth_data();
    void reasonLineKeepsThePanelWidth();
    void logSweepRefusedWithTheReason_data();
    void logSweepRefusedWithTheReason();

private:
    std::unique_ptr<MainWindow> connectedWindow();
    SearchPanel *openDtfPage(MainWindow *window, const S11Plot &s11);

    // Removed with the test object, which main() destroys after qExec() returns. By then
    // cleanupTestCase() has released the simulated device that was prepared in this folder.
    QTemporaryDir m_root;
};

void WindowTdrTest::initTestCase()
{
    // A failed check in initTestCase() makes Qt Test skip the test functions, so none of them has
    // to check the folder or the device root again.
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareSimulatedDeviceRoot(m_root.path(), &error), qPrintable(error));
}

void WindowTdrTest::cleanupTestCase()
{
    releaseSimulatedDevice();
}

void WindowTdrTest::cleanup()
{
    // Done here and not at the end of the marker test because a failed QVERIFY leaves a test
    // early, while cleanup() still runs. Setting an invalid QVariant removes the dynamic property,
    // so later windows do not inherit the restore request.
    qApp->setProperty("restoreDeviceSession", QVariant());
    Controls::MessageDialog::takeRecords();
}

// Failures come back as a null pointer because QVERIFY uses a plain return and cannot stand in a
// function with a result. Callers verify the pointer first. They own the window, and the end of
// their scope closes it.
std::unique_ptr<MainWindow> WindowTdrTest::connectedWindow()
{
    QString error;
    std::unique_ptr<ExternalProcessManager> manager = startInstanceServer(&error);
    if (!manager) {
        qWarning() << error;
        return nullptr;
    }
    auto window = std::make_unique<MainWindow>(manager, true);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    VnaAsyncConfigurator *cfg = window->configurator();
    // Being connected is not enough: the tests read the applied profile as a FreqSweepProfile, and
    // QVariant::value() gives a default-constructed one when another type is stored. Waiting for
    // the frequency sweep mode makes those reads meaningful.
    if (!QTest::qWaitFor(
            [cfg] {
                return cfg->isConnected() &&
                       cfg->appliedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep;
            },
            WaitMs))
        return nullptr;
    return window;
}

// The S11 plot selected in the layout and the DTF page opened from the mode page.
SearchPanel *WindowTdrTest::openDtfPage(MainWindow *window, const S11Plot &s11)
{
    auto *panel = window->findChild<SearchPanel *>();
    if (!panel)
        return nullptr;
    Graph::LayoutManager *layout = window->layoutManager();
    RectPlotContext *c = window->plotContextManager()->context(s11.plot);
    // Layout areas and plot indices are separate numberings, so the area is found by the display
    // it holds.
    for (int area = 0; area < 4; ++area)
        if (layout->widget(area) == c->display)
            layout->setSelectedAreaIndex(area);
    // Area and trace are selected before the page is opened, so that the page comes up for this
    // trace; dtfShowsTheLine() checks that through dtfTraceId().
    c->traceManager->selectTrace(s11.trace);
    if (auto *menu = panel->control<QPushButton>("dtfMenuButton"))
        menu->click();
    return panel;
}

void WindowTdrTest::dtfShowsTheLine_data()
{
    // The columns switch on stages that run in this order: slow sweep, calibration, preset, Smith
    // format. The row names also end up in the picture names.
    QTest::addColumn<bool>("slowFirst");
    QTest::addColumn<bool>("calibrate");
    QTest::addColumn<bool>("preset");
    QTest::addColumn<bool>("smith");
    QTest::newRow("fresh") << false << false << false << false;
    QTest::newRow("smith") << false << false << false << true;
    QTest::newRow("calibrated, preset, smith") << false << true << true << true;
    // A slow sweep comes as frames that name the server's sweep, a fast one as plain traces: the
    // calibration after the change must not leave the transform waiting for such a frame.
    QTest::newRow("slow sweep, then fast and calibrated") << true << true << true << true;
}

void WindowTdrTest::dtfShowsTheLine()
{
    QFETCH(bool, slowFirst);
    QFETCH(bool, calibrate);
    QFETCH(bool, preset);
    QFETCH(bool, smith);
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    PlotContextManager *plots = window->plotContextManager();
    S11Plot s11 = findS11(plots);
    QVERIFY(s11.plot >= 0);
    if (slowFirst) {
        // The bandwidth in force is kept before it is changed, so the second call returns to the
        // value the instrument started with and not to an assumed one.
        const double fast = window->configurator()
                                ->appliedConfig()
                                .profile.value<VnaAsyncConfigurator::FreqSweepProfile>()
                                .ifbw;
        QVERIFY(sweepAtIfBandwidth(window.get(), plots->context(s11.plot), 1e3));
        QVERIFY(sweepAtIfBandwidth(window.get(), plots->context(s11.plot), fast));
    }
    if (calibrate)
        QVERIFY(runManualSolt(window->menuContainer()->calibrationPanel()));
    if (preset) {
        const QString path = QDir(m_root.path()).filePath(QStringLiteral("tdr-preset.vnaz"));
        // The file is saved and opened in the same window, before the transform is on. What is
        // tested is whether the transform can still be switched on after a setup was loaded.
        QVERIFY(window->session()->coordinator()->saveSetupFile(path));
        QVERIFY(window->session()->coordinator()->loadSetupFile(path));
        QTRY_VERIFY_WITH_TIMEOUT(
            window->configurator()->appliedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep, WaitMs);
        // Loading a setup may place the trace on another plot or give it another id, so the
        // earlier pair is not reused. The trace manager is also fetched only after this point.
        s11 = findS11(plots);
        QVERIFY(s11.plot >= 0);
    }
    TraceManager *tm = plots->context(s11.plot)->traceManager;
    // The trace is put into Smith format before the transform is switched on, yet showsTransform()
    // still demands the distance axis and a curve with points. Switching on therefore has to bring
    // the trace back to a rectangular view.
    if (smith)
        QVERIFY(tm->setTraceDisplayFormat(s11.trace, TraceManager::FormatSmithImpedanceRj));
    SearchPanel *panel = openDtfPage(window.get(), s11);
    QVERIFY(panel);
    QTRY_COMPARE(panel->dtfTraceId(), s11.trace);
    auto *enabled = panel->control<LabelButton>("dtfEnabledButton");
    // The trace's own reason when the transform cannot be switched on: it tells a transform held
    // off by the window from one a slow machine has not synchronised yet.
    QVERIFY2(QTest::qWaitFor([enabled] { return enabled->isEnabled(); }, WaitMs),
             qPrintable(tm->findTrace(s11.trace)->tdrStatus));
    // Qt does not deliver a mouse click to a disabled widget, hence the wait above. The button is
    // a toggle, so it is clicked exactly once.
    QTest::mouseClick(enabled, Qt::LeftButton);
    QVERIFY(showsTransform(panel, plots->context(s11.plot), s11.trace));
    saveGrab(window.get(), QStringLiteral("dtf-on-") + QString::fromLatin1(QTest::currentDataTag()));
}

// The first window lives in an inner scope and is destroyed before the second is made, so the
// second can learn of the transform only from outside that window. The setup is saved after
// showsTransform() has passed, so the file describes a transform that was really running.
void WindowTdrTest::restoredSessionWithDtfOn()
{
    const QString path = QDir(m_root.path()).filePath(QStringLiteral("tdr-on.vnaz"));
    {
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        const S11Plot s11 = findS11(window->plotContextManager());
        QVERIFY(s11.plot >= 0);
        SearchPanel *panel = openDtfPage(window.get(), s11);
        QVERIFY(panel);
        QTRY_VERIFY_WITH_TIMEOUT(panel->control<LabelButton>("dtfEnabledButton")->isEnabled(), WaitMs);
        QTest::mouseClick(panel->control<LabelButton>("dtfEnabledButton"), Qt::LeftButton);
        QVERIFY(showsTransform(panel, window->plotContextManager()->context(s11.plot), s11.trace));
        QVERIFY(window->session()->coordinator()->saveSetupFile(path));
    }
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    QVERIFY(window->session()->coordinator()->loadSetupFile(path));
    PlotContextManager *plots = window->plotContextManager();
    S11Plot s11;
    // The condition searches again on each poll and stores what it found. The plot >= 0 test comes
    // first, so context() is not called with -1 while no S11 is live yet.
    QTRY_VERIFY_WITH_TIMEOUT((s11 = findS11(plots)).plot >= 0 &&
                                 plots->context(s11.plot)->traceManager->isTdrEnabled(s11.trace),
                             WaitMs);
    // The enable button is not clicked here: the transform has to be on from the loaded file, and
    // a click would switch it off.
    SearchPanel *panel = openDtfPage(window.get(), s11);
    QVERIFY(panel);
    QVERIFY(showsTransform(panel, plots->context(s11.plot), s11.trace));
    saveGrab(window.get(), QStringLiteral("dtf-restored"));
}

// A marker on the transformed trace, the window closed and opened again with Latest Settings:
// the marker is back where it stood on the distance axis.
void WindowTdrTest::dtfMarkersAcrossLatestSettingsRestart()
{
    // No earlier test's session: the first window starts from the factory state.
    const QString current = currentStartupStatePath();
    QVERIFY(!current.isEmpty() && !lastStartupStatePath().isEmpty());
    QFile::remove(current);
    QFile::remove(lastStartupStatePath());
    // Set before the first window is made, so both windows of this test start with it. cleanup()
    // clears it.
    qApp->setProperty("restoreDeviceSession", true);
    double key = 0.0;
    {
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        const S11Plot s11 = findS11(window->plotContextManager());
        QVERIFY(s11.plot >= 0);
        RectPlotContext *c = window->plotContextManager()->context(s11.plot);
        QVERIFY(window->menuContainer()->showPage(4));
        SearchPanel *panel = openDtfPage(window.get(), s11);
        QVERIFY(panel);
        auto *enabled = panel->control<LabelButton>("dtfEnabledButton");
        QTRY_VERIFY_WITH_TIMEOUT(enabled->isEnabled(), WaitMs);
        QTest::mouseClick(enabled, Qt::LeftButton);
        QVERIFY(showsTransform(panel, c, s11.trace));
        MarkerManager *markers = c->markerManager;
        QVERIFY(markers->setActive(s11.trace, 1, true));
        QVERIFY(markers->setMarkerPosByDataIndex(s11.trace, 1, 100));
        // The marker may settle after the call returns, so its index is awaited before the key is
        // read on the next line. A key taken earlier could still belong to the marker's former
        // position.
        QTRY_COMPARE(markers->get(s11.trace, 1)->dataIndex, 100.0);
        key = markers->get(s11.trace, 1)->keyValue;
        QVERIFY2(key > 0.0 && key < 1e4, qPrintable(QString::number(key))); // metres, not hertz
        SessionStateController *state = window->session()->state();
        // The spy has to exist before the save is scheduled. The wait then asks for a finished
        // save and for none pending, so the window is not closed while a newer state is still to
        // be written.
        QSignalSpy saved(state, &SessionStateController::stateSaved);
        state->scheduleStateSave(false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() && !state->pendingStateSave(), WaitMs);
    }
    // No file is loaded this time. The transform and the marker have to come from the saved
    // startup state alone.
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    PlotContextManager *plots = window->plotContextManager();
    S11Plot s11;
    QTRY_VERIFY_WITH_TIMEOUT((s11 = findS11(plots)).plot >= 0 &&
                                 plots->context(s11.plot)->traceManager->isTdrEnabled(s11.trace),
                             WaitMs);
    QVERIFY(window->menuContainer()->showPage(4));
    SearchPanel *panel = openDtfPage(window.get(), s11);
    QVERIFY(panel);
    RectPlotContext *c = plots->context(s11.plot);
    QVERIFY(showsTransform(panel, c, s11.trace));
    MarkerManager *markers = c->markerManager;
    // get() is tested for null before it is used, as the marker may come back later than the
    // trace.
    QTRY_VERIFY_WITH_TIMEOUT(markers->get(s11.trace, 1) && markers->isActive(s11.trace, 1) &&
                                 markers->get(s11.trace, 1)->dataIndex == 100.0,
                             WaitMs);
    // The same sample at the same distance shows that the distance axis was rebuilt as before. A
    // matching index alone would also pass on an axis with another range.
    QCOMPARE(markers->get(s11.trace, 1)->keyValue, key);
    // It stays as the transform goes on.
    QSignalSpy data(c->traceManager, &TraceManager::traceDataChanged);
    QTRY_VERIFY_WITH_TIMEOUT(data.count() >= 3, WaitMs);
    QVERIFY(markers->isActive(s11.trace, 1));
    QCOMPARE(markers->get(s11.trace, 1)->dataIndex, 100.0);
    saveGrab(window.get(), QStringLiteral("dtf-marker-restored"));
}

void WindowTdrTest::presetWithDtfOn_data()
{
    QTest::addColumn<bool>("opened");
    QTest::newRow("Preset") << false;
    QTest::newRow("saved preset opened") << true;
}

// The transform on holds the sweep on its lowpass grid (Start 14.962593 MHz). Preset gives the
// factory sweep and a saved preset the sweep it saved, here 10 MHz, with their transforms off.
void WindowTdrTest::presetWithDtfOn()
{
    QFETCH(bool, opened);
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    VnaAsyncConfigurator *cfg = window->configurator();
    // Reads the start frequency from either configuration: the requested one is what the program
    // asked for, the applied one what the instrument took over. They can differ for a while after
    // a change, which is why the end of the test waits for both.
    const auto start = [cfg](bool applied) {
        return (applied ? cfg->appliedConfig() : cfg->requestedConfig())
            .profile.value<VnaAsyncConfigurator::FreqSweepProfile>()
            .startFreq;
    };
    // Fixes the starting point. The 10 MHz expected at the end proves a return only because the
    // sweep began there and was seen at 14.962593 MHz in between.
    QCOMPARE(start(false), 10e6);
    const QString saved = QDir(m_root.path()).filePath(QStringLiteral("factory-sweep.vnaz"));
    // Saved before the transform is switched on, so the file holds the untouched sweep.
    if (opened)
        QVERIFY(window->session()->coordinator()->saveSetupFile(saved));
    PlotContextManager *plots = window->plotContextManager();
    S11Plot s11 = findS11(plots);
    QVERIFY(s11.plot >= 0);
    QVERIFY(window->menuContainer()->showPage(4));
    SearchPanel *panel = openDtfPage(window.get(), s11);
    QVERIFY(panel);
    auto *enabled = panel->control<LabelButton>("dtfEnabledButton");
    QTRY_VERIFY_WITH_TIMEOUT(enabled->isEnabled(), WaitMs);
    QTest::mouseClick(enabled, Qt::LeftButton);
    QVERIFY(showsTransform(panel, plots->context(s11.plot), s11.trace));
    QCOMPARE(start(true), 14962593.0);

    if (opened) {
        QVERIFY(window->session()->coordinator()->loadSetupFile(saved));
    } else {
        QSignalSpy finished(cfg, &VnaAsyncConfigurator::presetOperationFinished);
        auto *presetButton = window->findChild<QPushButton *>(QStringLiteral("btnReset"));
        QVERIFY(presetButton);
        QTest::mouseClick(presetButton, Qt::LeftButton);
        QVERIFY(finished.count() == 1 || finished.wait(WaitMs));
        // The signal's first argument is the outcome, so a preset that finished without success
        // fails here and not in a later wait.
        QVERIFY(finished.first().first().toBool());
    }
    QTRY_VERIFY_WITH_TIMEOUT(start(true) == 10e6 && start(false) == 10e6, WaitMs);
    QVERIFY(!cfg->isLowpassTdrEnabled());
    // Goes through every plot, not just the one with S11, so a transform left on in a hidden plot
    // is found too.
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        TraceManager *tm = plots->context(i)->traceManager;
        for (int id : tm->liveTraceIds())
            QVERIFY2(!tm->isTdrEnabled(id), qPrintable(QStringLiteral("plot %1 trace %2").arg(i).arg(id)));
    }
    // The sweeps go on at the preset's start; the Frequency page and the Sweep page say so.
    s11 = findS11(plots);
    QVERIFY(s11.plot >= 0);
    QSignalSpy data(plots->context(s11.plot)->traceManager, &TraceManager::traceDataChanged);
    QTRY_VERIFY_WITH_TIMEOUT(data.count() >= 3, WaitMs);
    // Checked again after three more data signals: a late step that pulled the sweep back to the
    // lowpass grid would have passed the first check.
    QCOMPARE(start(true), 10e6);
    QVERIFY(window->menuContainer()->showPage(0));
    auto *startButton = window->findChild<LabelButton *>(QStringLiteral("m_startFreqInput"));
    QVERIFY(startButton);
    QTRY_COMPARE(startButton->labelText(), QStringLiteral("10 MHz"));
    QVERIFY(window->menuContainer()->showPage(2));
    auto *mode = window->findChild<EnumTextButton *>(QStringLiteral("m_sweepModeCombo"));
    QVERIFY(mode);
    QCOMPARE(mode->labelText(), QCoreApplication::translate("VnaPropertyManager", "Linear Freq"));
    saveGrab(window.get(),
             QStringLiteral("preset-after-dtf-") + QString::fromLatin1(QTest::currentDataTag()));
}

void WindowTdrTest::reasonLineKeepsThePanelWidth_data()
{
    addLookRows(LookRowNames::Words);
}

// The transform on, then the sweep made a power sweep: the DTF page says why nothing shows, and
// the side panel keeps its width on every page, the plots theirs.
void WindowTdrTest::reasonLineKeepsThePanelWidth()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    // Named, so that it lasts until the end of the test; a temporary would be gone after this
    // statement. It is made before the window, which is then built under the row's language.
    const RowLook look(language, theme);
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    // The window starts with the theme its settings name; the row's is the one looked at.
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Theme(theme));
    VnaAsyncConfigurator *cfg = window->configurator();
    auto *side = window->findChild<QWidget *>(QStringLiteral("rightPanelWidget"));
    QVERIFY(side);
    // Delivers the layout requests still queued for any object before reading the width. Without
    // that, width() could return the value from before the last page or text change.
    const auto settledWidth = [side] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return side->width();
    };
    QVERIFY(window->menuContainer()->showPage(0));
    // The reference width is taken before the transform and the reason line come into play, so any
    // widening they cause shows as a difference.
    const int width = settledWidth();
    const S11Plot s11 = findS11(window->plotContextManager());
    QVERIFY(s11.plot >= 0);
    QVERIFY(window->menuContainer()->showPage(4));
    SearchPanel *panel = openDtfPage(window.get(), s11);
    QVERIFY(panel);
    auto *enabled = panel->control<LabelButton>("dtfEnabledButton");
    QTRY_VERIFY_WITH_TIMEOUT(enabled->isEnabled(), WaitMs);
    QTest::mouseClick(enabled, Qt::LeftButton);
    QVERIFY(showsTransform(panel, window->plotContextManager()->context(s11.plot), s11.trace));

    QVERIFY(window->menuContainer()->showPage(2));
    auto *mode = window->findChild<EnumTextButton *>(QStringLiteral("m_sweepModeCombo"));
    QVERIFY(mode);
    QVERIFY(chooseEntry(mode, QCoreApplication::translate("VnaPropertyManager", "Power")));
    QTRY_COMPARE_WITH_TIMEOUT(cfg->appliedConfig().mode, VnaAsyncConfigurator::Mode::PowerSweep, WaitMs);
    QVERIFY(window->menuContainer()->showPage(4));
    auto *line = panel->control<QLabel>("dtfStatusLabel");
    // Translated after the languages are loaded, so the expected text is in the row's language, as
    // on the page.
    const QString reason =
        QCoreApplication::translate("TdrController", "TDR requires a linear frequency sweep");
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible() && line->text() == reason, WaitMs);
    // The button stays usable although nothing can be shown, so the user can still switch the
    // transform off during a power sweep.
    QVERIFY(enabled->isEnabled());
    QCOMPARE(settledWidth(), width);
    // The whole reason inside the panel, on as many lines as it takes.
    QVERIFY2(line->geometry().right() <= line->parentWidget()->contentsRect().right(),
             qPrintable(QStringLiteral("%1 > %2")
                            .arg(line->geometry().right())
                            .arg(line->parentWidget()->contentsRect().right())));
    // heightForWidth() gives the height a wrapped text needs at the label's present width. A
    // smaller label would cut off the last line.
    QVERIFY(line->height() >= line->heightForWidth(line->width()));
    saveGrab(window.get(), QStringLiteral("dtf-reason-power-sweep-") + look.suffix());
    for (int page : {0, 1, 2, 3, 4}) {
        QVERIFY(window->menuContainer()->showPage(page));
        QCOMPARE(settledWidth(), width);
    }
}

void WindowTdrTest::logSweepRefusedWithTheReason_data()
{
    addLookRows(LookRowNames::Words);
}

// Log Freq chosen while the transform holds the sweep on its lowpass grid: the instrument keeps
// Linear Freq and the user reads why, once, in the interface's language.
void WindowTdrTest::logSweepRefusedWithTheReason()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    const RowLook look(language, theme);
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    // The window starts with the theme its settings name; the row's is the one looked at.
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Theme(theme));
    VnaAsyncConfigurator *cfg = window->configurator();
    const S11Plot s11 = findS11(window->plotContextManager());
    QVERIFY(s11.plot >= 0);
    QVERIFY(window->menuContainer()->showPage(4));
    SearchPanel *panel = openDtfPage(window.get(), s11);
    QVERIFY(panel);
    auto *enabled = panel->control<LabelButton>("dtfEnabledButton");
    QTRY_VERIFY_WITH_TIMEOUT(enabled->isEnabled(), WaitMs);
    QTest::mouseClick(enabled, Qt::LeftButton);
    QVERIFY(showsTransform(panel, window->plotContextManager()->context(s11.plot), s11.trace));
    // Precondition of the test: without the lowpass hold, choosing Log Freq would have no reason
    // to be refused.
    QVERIFY(cfg->isLowpassTdrEnabled());
    saveGrab(window.get(), QStringLiteral("dtf-on-") + look.suffix());

    QVERIFY(window->menuContainer()->showPage(2));
    auto *mode = window->findChild<EnumTextButton *>(QStringLiteral("m_sweepModeCombo"));
    QVERIFY(mode);
    const QString linear = QCoreApplication::translate("VnaPropertyManager", "Linear Freq");
    QCOMPARE(mode->labelText(), linear);
    // Remembered to compare after the refusal. Finding Linear in the profile would not show
    // whether Log had been requested and taken back; an unchanged revision does.
    const quint64 revision = cfg->requestedConfig().profileRevision;
    // In place before the entry is chosen, as the message may be shown while the tap is still
    // being handled.
    QSignalSpy shown(Controls::NotificationMessage::instance(), &Controls::NotificationMessage::messageShown);
    QVERIFY(chooseEntry(mode, QCoreApplication::translate("VnaPropertyManager", "Log Freq")));
    QTRY_COMPARE(shown.count(), 1);
    const QString reason = shown.first().first().toString();
    // The expected sentences are written out and not fetched with translate(). A missing
    // translation would otherwise return the source text on both sides and pass.
    QCOMPARE(reason, look.chinese() ? QString::fromUtf8("低通 TDR 需要线性频率扫描。")
                                    : QStringLiteral("Lowpass TDR requires a linear frequency sweep."));
    // The button may show the chosen entry for a moment before it falls back, so the label is
    // polled rather than compared once.
    QTRY_COMPARE(mode->labelText(), linear);
    QCOMPARE(cfg->requestedConfig().profile.value<VnaAsyncConfigurator::FreqSweepProfile>().sweepType,
             VnaAsyncConfigurator::SweepType::Linear);
    QCOMPARE(cfg->requestedConfig().profileRevision, revision);
    saveGrabWithNotification(window.get(), QStringLiteral("log-refused-") + look.suffix());
    // The sweeps go on; the refusal is not told again.
    QSignalSpy data(window->plotContextManager()->context(s11.plot)->traceManager,
                    &TraceManager::traceDataChanged);
    QTRY_VERIFY_WITH_TIMEOUT(data.count() >= 3, WaitMs);
    // The spy has counted since before the choice, so a refusal repeated with a later sweep would
    // raise this to 2.
    QCOMPARE(shown.count(), 1);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Switches QStandardPaths to its test locations before the first window exists, so settings
    // and state found through it do not touch the user's own.
    QStandardPaths::setTestModeEnabled(true);
    WindowTdrTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowtdr.moc"
