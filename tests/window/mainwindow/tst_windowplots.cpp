#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/legends/markerlegend.h"
#include "display/legends/rectangularlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "files/dataexportmanager.h"
#include "lookwalk.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "markers/marker.h"
#include "markers/markermanager.h"
#include "presentation/theme/thememanager.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "sidepages/searchpanel.h"
#include "slowsweep.h"
#include "testpaths.h"
#include "utils/stylehelper.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>
#include <graph/tabletgraphsettingsmanager.h>
#include <memory>
#include <profile/timedrefresher.h>
#include <qcustomplot.h>

namespace {

const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("windowplots"));

void saveGrab(QWidget *widget, const QString &name)
{
    QDir().mkpath(GrabFolder);
    widget->grab().save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Shows the window and waits until it has connected to the analyser.
bool showConnected(MainWindow &window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window) &&
           QTest::qWaitFor([&window] { return window.configurator()->isConnected(); }, 30000);
}

// The window on the analyser it started, at its smallest size (1280 x 850), shown and connected;
// null with the reason in `error` otherwise.
std::unique_ptr<MainWindow> smallestWindow(QString *error)
{
    std::unique_ptr<ExternalProcessManager> manager = startInstanceServer(error);
    if (!manager)
        return nullptr;
    auto window = std::make_unique<MainWindow>(manager, true);
    window->resize(1280, 850);
    if (!showConnected(*window)) {
        *error = QStringLiteral("the window did not show or connect");
        return nullptr;
    }
    return window;
}

} // namespace

// The plots as the user meets them in the window connected to the simulated analyser: the tool
// column opens the plot's settings, the wheel scales the live trace, markers show in the legend.
class WindowPlotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void livePlotsTakeTheUser();
    void legendsLeaveThePlotsTheirWidth();
    void slowSweepShowsTheLastOneBehind();
    void heldWindowDrawsNothingNew_data();
    void heldWindowDrawsNothingNew();
    void factoryPagesKeepTheSidePanelWidth_data();
    void factoryPagesKeepTheSidePanelWidth();

private:
    QTemporaryDir m_root;
};

void WindowPlotsTest::initTestCase()
{
    // The window as installed: its style sheets, theme colours and English captions.
    TestPaths::useInstalledConfiguration();
    QVERIFY(loadInstalledLanguages());
    Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareSimulatedDeviceRoot(m_root.path(), &error), qPrintable(error));
}

void WindowPlotsTest::cleanupTestCase()
{
    restoreDefaultLook();
    releaseSimulatedDevice();
}

void WindowPlotsTest::livePlotsTakeTheUser()
{
    QString error;
    auto manager = startInstanceServer(&error);
    QVERIFY2(manager, qPrintable(error));
    MainWindow window(manager, true);
    QVERIFY(showConnected(window));

    PlotContextManager *plots = window.plotContextManager();
    RectPlotContext *transmission = plots->context(1);
    RectangularDisplay *display = transmission->display;
    TraceManager *traces = transmission->traceManager;
    const int id = traces->activeTraceId();
    QTRY_VERIFY_WITH_TIMEOUT(display->graphForTrace(id) && !display->graphForTrace(id)->data()->isEmpty(),
                             30000);

    // Every plot carries its trace legend at the right, inside the plot's own width.
    auto *legend = qobject_cast<RectangularLegend *>(display->getRightWidget());
    QVERIFY(legend);
    QTRY_VERIFY_WITH_TIMEOUT((Profile::TimedRefresher::refreshAll(), legend->isVisible()), 10000);
    QVERIFY(legend->width() <= display->width() / 3 + 1);
    QVERIFY2(display->axisRect()->rect().width() > display->width() * 2 / 5,
             qPrintable(QStringLiteral("plot %1 of %2, legend %3")
                            .arg(display->axisRect()->rect().width())
                            .arg(display->width())
                            .arg(legend->width())));

    // The tool column's Settings opens the selected plot's graph page.
    QTest::mouseClick(display, Qt::LeftButton, {}, display->axisRect()->rect().center());
    auto *settingsButton = window.findChild<QToolButton *>(QStringLiteral("settingsButton"));
    QVERIFY(settingsButton);
    QTRY_VERIFY(settingsButton->isEnabled());
    QTest::mouseClick(settingsButton, Qt::LeftButton);
    Graph::TabletGraphSettingsManager *settings = display->tabletGraphSettingsManager();
    QVERIFY(settings && settings->graphPage());
    QTRY_VERIFY(settings->graphPage()->isVisible());
    QWidget *graphPage = settings->graphPage();
    // It floats over the plot as a panel of its own, drawn on the window colour.
    QVERIFY(graphPage->isWindow());
    QVERIFY(graphPage->autoFillBackground());
    const QRect plotArea(display->mapToGlobal(QPoint(0, 0)), display->size());
    QVERIFY(plotArea.intersects(graphPage->frameGeometry()));
    saveGrab(graphPage, QStringLiteral("window-graph-page"));
    // Settings again closes it.
    QTest::mouseClick(settingsButton, Qt::LeftButton);
    QTRY_VERIFY(!graphPage->isVisible());

    // A wheel notch over the live plot scales its active trace.
    const double scale = traces->scale(id);
    const QPoint centre = display->axisRect()->rect().center();
    QWheelEvent wheel(QPointF(centre), QPointF(display->mapToGlobal(centre)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(display, &wheel);
    QVERIFY(traces->scale(id) < scale);

    // A marker switched on sits on the live trace and shows in the marker legend.
    MarkerManager *markers = transmission->markerManager;
    QCOMPARE(markers->listByCurve(id).size(), 10);
    QVERIFY(markers->setActive(id, 1, true));
    QTRY_VERIFY(markers->get(id, 1)->dataIndex >= 0);
    auto *markerLegend = display->findChild<MarkerLegend *>();
    QVERIFY(markerLegend);
    QTRY_VERIFY_WITH_TIMEOUT((Profile::TimedRefresher::refreshAll(), markerLegend->isVisible()), 10000);
    saveGrab(&window, QStringLiteral("window-marker"));

    // The plot's menu opens the marker page, which floats over the plot on the selected trace.
    std::unique_ptr<QMenu> menu(display->buildContextMenu(centre));
    QAction *markerEntry = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Marker"))
            markerEntry = action;
    QVERIFY(markerEntry && markerEntry->isEnabled());
    // The menu's S2P export follows the export manager's availability.
    auto s2pEntry = [&display, &centre]() {
        std::unique_ptr<QMenu> m(display->buildContextMenu(centre));
        for (QAction *action : m->actions())
            if (action->menu())
                for (QAction *sub : action->menu()->actions())
                    if (sub->text() == QStringLiteral("S2P"))
                        return sub->isEnabled();
        return false;
    };
    DataExportManager *exports = window.session()->dataExport();
    QCOMPARE(s2pEntry(), exports->isTouchstoneS2PAvailable());
    emit exports->touchstoneS2PAvailabilityChanged(false);
    QVERIFY(!s2pEntry());
    emit exports->touchstoneS2PAvailabilityChanged(true);
    QVERIFY(s2pEntry());
    markerEntry->trigger();
    QWidget *markerPage = settings->markerPage();
    QTRY_VERIFY(markerPage->isVisible());
    QVERIFY(markerPage->isWindow());
    QVERIFY(!settings->graphPage()->isVisible());
    Profile::TimedRefresher::refreshAll();
    auto *traceChoice = markerPage->findChild<QComboBox *>(QStringLiteral("currentTraceComboBox"));
    QVERIFY(traceChoice);
    QTRY_VERIFY((Profile::TimedRefresher::refreshAll(), traceChoice->count() > 0));
    saveGrab(markerPage, QStringLiteral("window-marker-page"));
    markerPage->hide();

    // The Analysis page searches the selected plot: the filter's -3 dB band from its peak.
    MenuContainer *menuContainer = window.menuContainer();
    QTest::mouseClick(menuContainer->menuButton(4), Qt::LeftButton);
    QTRY_COMPARE(menuContainer->currentPage(), 4);
    auto *search = qobject_cast<SearchPanel *>(menuContainer->pages().at(4));
    QVERIFY(search);
    QTRY_COMPARE(search->targetPlotIndex(), 1);
    QTRY_VERIFY(search->canSearch());
    search->stack()->setCurrentIndex(1);
    QTest::mouseClick(search->control<QPushButton>("searchButton"), Qt::LeftButton);
    QTRY_VERIFY(search->control<QWidget>("clearResultButton")->isEnabled());
    // The result markers 2 to 5 sit on the trace: the peak between the two crossings.
    for (int local = 2; local <= 5; ++local)
        QTRY_VERIFY(markers->isActive(id, local));
    const double low = markers->get(id, 3)->keyValue;
    const double high = markers->get(id, 4)->keyValue;
    const double peak = markers->get(id, 2)->keyValue;
    QVERIFY2(low < peak && peak < high, qPrintable(QStringLiteral("%1 %2 %3").arg(low).arg(peak).arg(high)));
    saveGrab(&window, QStringLiteral("window-bandwidth-search"));
    // Once refreshed, the readout box with the search block stays inside the plotting area, each
    // row and the whole block inside the box: the rows take one line rather than run past the plot.
    const auto boxInside = [&] {
        Profile::TimedRefresher::refreshAll();
        if (!display->axisRect()->rect().contains(markerLegend->geometry()))
            return false;
        for (QWidget *part : markerLegend->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (part->isVisible() && !markerLegend->rect().contains(part->geometry()))
                return false;
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(boxInside(),
                              qPrintable(QStringLiteral("box %1,%2 %3x%4 in a plot %5 high")
                                             .arg(markerLegend->x())
                                             .arg(markerLegend->y())
                                             .arg(markerLegend->width())
                                             .arg(markerLegend->height())
                                             .arg(display->axisRect()->rect().height())),
                              10000);
    LookWalk walk;
    for (const Look &look : walk.looks()) {
        walk.apply(look);
        QTRY_VERIFY_WITH_TIMEOUT(boxInside(), 10000);
        saveGrab(&window, QStringLiteral("window-bandwidth-search-settled-") + look.name());
    }
}

// At the window's smallest size (1280 x 850) each plot's trace legend is as wide as its rows,
// each row whole at its font, and the graph and the Smith chart take the rest of the plot.
void WindowPlotsTest::legendsLeaveThePlotsTheirWidth()
{
    QString error;
    const std::unique_ptr<MainWindow> shown = smallestWindow(&error);
    QVERIFY2(shown, qPrintable(error));
    MainWindow &window = *shown;
    QCOMPARE(window.size(), QSize(1280, 850));
    PlotContextManager *plots = window.plotContextManager();
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        TraceManager *traces = plots->context(i)->traceManager;
        QTRY_VERIFY_WITH_TIMEOUT(traces->traceData(traces->activeTraceId()), 30000);
    }
    // One plot in a Smith format: its chart is the graph there.
    RectPlotContext *smith = plots->context(0);
    QVERIFY(smith->traceManager->setTraceDisplayFormat(smith->traceManager->activeTraceId(),
                                                       TraceManager::FormatSmithImpedanceRj));
    auto settled = [&]() {
        Profile::TimedRefresher::refreshAll();
        for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
            auto *legend = qobject_cast<RectangularLegend *>(plots->context(i)->display->getRightWidget());
            if (!legend || !legend->isVisible() || legend->width() != legend->sizeHint().width())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
    QCoreApplication::processEvents();
    Profile::TimedRefresher::refreshAll();
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        RectangularDisplay *display = plots->context(i)->display;
        auto *legend = qobject_cast<RectangularLegend *>(display->getRightWidget());
        int widest = 0;
        int rows = 0;
        for (int r = 0; r < 8; ++r) {
            QLabel *label = legend->rowLabel(r);
            if (!label->isVisible())
                continue;
            ++rows;
            const int text = label->property("legendUsesColumns").toBool()
                                 ? label->property("legendGroupWidth").toInt()
                                 : QFontMetrics(label->font())
                                       .horizontalAdvance(label->property("legendHitText").toString());
            QVERIFY2(text <= label->contentsRect().width(),
                     qPrintable(QStringLiteral("plot %1 row %2: %3 px in %4")
                                    .arg(i)
                                    .arg(r)
                                    .arg(text)
                                    .arg(label->contentsRect().width())));
            widest = std::max(widest, text);
        }
        QVERIFY(rows > 0);
        const QString layout = QStringLiteral("plot %1: %2 px wide, legend %3, widest row %4, graph %5")
                                   .arg(i)
                                   .arg(display->width())
                                   .arg(legend->width())
                                   .arg(widest)
                                   .arg(display->axisRect()->rect().width()) +
                               QStringLiteral(" hint %1").arg(legend->sizeHint().width());
        qInfo().noquote() << layout;
        // The rows fill the column, whole at 8 pt or more, and the graph takes the rest: more
        // than half the plot (a third for the column left the graph 232 px of 468).
        QVERIFY2(legend->width() <= widest + 20, qPrintable(layout));
        for (int r = 0; r < 8; ++r)
            if (legend->rowLabel(r)->isVisible())
                QVERIFY2(legend->rowLabel(r)->font().pointSizeF() >= 8.0, qPrintable(layout));
        QVERIFY2(display->axisRect()->rect().right() >= legend->x() - 25, qPrintable(layout));
        QVERIFY2(display->axisRect()->rect().width() > display->width() / 2, qPrintable(layout));
    }
    saveGrab(&window, QStringLiteral("window-1280x850"));
}

// A slow sweep (IFBW 100 Hz) in the window: mid-way, the plot shows the sweep in progress left of
// its cursor and the last complete sweep right of it, never an empty stretch.
void WindowPlotsTest::slowSweepShowsTheLastOneBehind()
{
    QString error;
    const std::unique_ptr<MainWindow> shown = smallestWindow(&error);
    QVERIFY2(shown, qPrintable(error));
    MainWindow &window = *shown;

    SlowSweep::start(window);
    RectPlotContext *reflection = window.plotContextManager()->context(0);
    QTRY_VERIFY_WITH_TIMEOUT(SlowSweep::swept(reflection), 60000);
    QVERIFY(SlowSweep::reachMidway(reflection));
    reflection->display->replot(QCustomPlot::rpImmediateRefresh);
    const QImage image = window.grab().toImage();
    image.save(GrabFolder + QStringLiteral("/window-slow-sweep-midway.png"));
    const QString gap = SlowSweep::gapAroundCursor(image, &window, reflection);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
}

namespace {

// Counts the replots and paints of the four plots.
class DrawCounter : public QObject
{
public:
    explicit DrawCounter(const QList<RectangularDisplay *> &displays) : m_displays(displays)
    {
        for (RectangularDisplay *display : m_displays)
            display->installEventFilter(this);
    }
    quint64 replots() const
    {
        quint64 n = 0;
        for (RectangularDisplay *display : m_displays)
            n += display->finishedReplotCount();
        return n;
    }
    int paints() const { return m_paints; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_paints;
        return QObject::eventFilter(watched, event);
    }

private:
    QList<RectangularDisplay *> m_displays;
    int m_paints = 0;
};

} // namespace

void WindowPlotsTest::heldWindowDrawsNothingNew_data()
{
    QTest::addColumn<bool>("single");
    QTest::newRow("stopped") << false;
    QTest::newRow("after Single") << true;
}

// A stopped or held window keeps receiving the worker's state, which says the same each time:
// nothing it shows changes, so its plots neither replot nor repaint.
void WindowPlotsTest::heldWindowDrawsNothingNew()
{
    QFETCH(bool, single);
    QString error;
    const std::unique_ptr<MainWindow> shown = smallestWindow(&error);
    QVERIFY2(shown, qPrintable(error));
    MainWindow &window = *shown;
    PlotContextManager *plots = window.plotContextManager();
    QList<RectangularDisplay *> displays;
    for (int i = 0; i < 4; ++i)
        displays << plots->context(i)->display;
    RectangularDisplay *display = displays.first();
    const int id = plots->context(0)->traceManager->activeTraceId();
    QTRY_VERIFY_WITH_TIMEOUT(display->graphForTrace(id) && !display->graphForTrace(id)->data()->isEmpty(),
                             30000);

    VnaAsyncConfigurator *configurator = window.configurator();
    int stoppedStates = 0;
    QObject context;
    connect(
        configurator, &VnaAsyncConfigurator::acquisitionStateChanged, &context,
        [&stoppedStates](bool running) { stoppedStates = running ? 0 : stoppedStates + 1; },
        Qt::QueuedConnection);
    int frames = 0;
    connect(window.connectionHandler(), &DeviceConnectionHandler::streamingFrameConsumed, &context,
            [&frames] { ++frames; });
    if (single)
        configurator->setSingleSweep(true);
    else
        configurator->stopAcquisition();
    // Stopped for good: the last sweep and the final fetch are in, the state repeats.
    QTRY_VERIFY_WITH_TIMEOUT(stoppedStates >= 3, 60000);
    const int framesBefore = frames;
    QTRY_VERIFY_WITH_TIMEOUT(frames >= framesBefore + 3, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(displays.cbegin(), displays.cend(),
                                          [](RectangularDisplay *d) { return d->isReplotTimerActive(); }),
                             10000);
    QCoreApplication::processEvents();

    DrawCounter counter(displays);
    const quint64 replots = counter.replots();
    const int statesBefore = stoppedStates;
    const int framesHeld = frames;
    QTRY_VERIFY_WITH_TIMEOUT(stoppedStates >= statesBefore + 8 && frames >= framesHeld + 8, 30000);
    QCoreApplication::processEvents();
    QCOMPARE(counter.replots(), replots);
    QCOMPARE(counter.paints(), 0);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    WindowPlotsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowplots.moc"

void WindowPlotsTest::factoryPagesKeepTheSidePanelWidth_data()
{
    addLanguageThemeRows();
}

// The side panel is as wide as its widest page: a factory page whose width changed on its first
// showing narrowed the panel for good and made the four plots jump wider.
void WindowPlotsTest::factoryPagesKeepTheSidePanelWidth()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    // The style sheets come from the installation tree since initTestCase(), as in the program.
    const RowLook look(language, theme);
    // The window starts in the stored theme, as the program does; a theme changes only at a start.
    QSettings(applicationSettingsFilePath(), QSettings::IniFormat)
        .setValue(QStringLiteral("Theme"),
                  theme == Controls::ThemeManager::Light ? QStringLiteral("Light") : QStringLiteral("Dark"));
    auto restore = qScopeGuard([] {
        QSettings(applicationSettingsFilePath(), QSettings::IniFormat).remove(QStringLiteral("Theme"));
    });
    QString error;
    const std::unique_ptr<MainWindow> shown = smallestWindow(&error);
    QVERIFY2(shown, qPrintable(error));
    MainWindow &window = *shown;
    QCOMPARE(int(Controls::ThemeManager::instance()->currentTheme()), theme);
    QCoreApplication::processEvents();
    const QString name =
        QString::fromLatin1(QTest::currentDataTag()).replace(QStringLiteral(", "), QStringLiteral("_"));
    const QString folder = TestPaths::grabFolder(QStringLiteral("width48e"));
    MenuContainer *menu = window.menuContainer();
    RectangularDisplay *plot = window.plotContextManager()->context(0)->display;
    QCoreApplication::processEvents();
    const int panel = menu->width();
    const int plotWidth = plot->width();
    const QStringList titles{QStringLiteral("Z38 Test"), QStringLiteral("Z38PCBA TEST")};
    QList<int> hints;
    for (const QString &title : titles) {
        const int index = menu->titles().indexOf(title);
        QVERIFY2(index >= 0, qPrintable(title));
        hints << menu->pages().at(index)->sizeHint().width();
    }
    window.grab().save(folder + QStringLiteral("/start_%1.png").arg(name));
    for (const QString &title : titles) {
        const int index = menu->titles().indexOf(title);
        QVERIFY(menu->showPage(index));
        QCoreApplication::processEvents();
        QVERIFY(menu->goBack());
        QCoreApplication::processEvents();
    }
    window.grab().save(folder + QStringLiteral("/after_%1.png").arg(name));
    // A page's width hint is the same before and after its first showing, and so is the panel.
    for (int i = 0; i < titles.size(); ++i)
        QCOMPARE(menu->pages().at(menu->titles().indexOf(titles.at(i)))->sizeHint().width(), hints.at(i));
    QCOMPARE(menu->width(), panel);
    QCOMPARE(plot->width(), plotWidth);
}
