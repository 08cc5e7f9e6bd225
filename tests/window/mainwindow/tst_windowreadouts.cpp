#include "display/contexts/plotcontextmanager.h"
#include "display/legends/markerlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "lookwalk.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/titlebar.h"
#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "readoutgeometry.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "sidepages/searchpanel.h"
#include "testpaths.h"
#include "utils/stylehelper.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <controls/filedialogs.h>
#include <memory>
#include <presentation/smith/plotmarker.h>
#include <presentation/smith/smithchartplot.h>
#include <presentation/widgets/markerstatusitem.h>
#include <profile/timedrefresher.h>
#include <qcustomplot.h>
#include <tuple>

namespace {

const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("windowreadouts"));

// The drawn points of a trace in the display's pixels.
QVector<QPointF> pixelsOf(RectangularDisplay *display, int traceId)
{
    QVector<QPointF> points;
    const QCPGraph *graph = display->graphForTrace(traceId);
    if (!graph || !graph->visible())
        return points;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        points << QPointF(graph->keyAxis()->coordToPixel(it->key),
                          graph->valueAxis()->coordToPixel(it->value));
    return points;
}

// What a readout box hides at a place: the extreme point of a trace (its peak, or the bottom of a
// reflection's dip), the glyphs and the labels where they stand above their glyphs, and the
// points of the passband (within a quarter of the plot's height of the extreme).
struct Hidden
{
    int extreme = 0;
    int marks = 0;
    int passband = 0;
    bool operator<(const Hidden &o) const
    {
        return std::tie(extreme, marks, passband) < std::tie(o.extreme, o.marks, o.passband);
    }
};

// What of the plot the readout box and the marker labels hide or leave unexplained; empty when
// the box hides no more of the passband, glyphs and labels than the place hiding least, and each
// label stands beside its glyph or is joined to it by a leader line, off the other labels, the
// glyphs and the plot's header.
QString readoutsInTheWay(RectangularDisplay *display, MarkerLegend *legend, int traceId, int glyphs)
{
    Profile::TimedRefresher::refreshAll();
    if (!legend->isVisible())
        return QStringLiteral("the readout box is hidden");
    const QRect box = legend->geometry();
    QStringList faults;
    QVector<const Plot::Marker *> markers;
    for (const auto &v : display->markerVisuals())
        markers << v.marker.get();
    if (display->smithViewActive())
        markers = display->smithChart()->markers(traceId);
    QVector<QRectF> outlines;
    QVector<QRectF> homes;
    for (const Plot::Marker *m : markers) {
        const QRectF g = glyphOf(m);
        if (g.isEmpty())
            continue;
        outlines << g;
    }
    // Where the labels stand while the box is not in their way.
    for (const QRect &home : display->markerLabelHomes())
        homes << QRectF(home);
    // Every active marker of the trace is drawn (the box cannot keep off a glyph not yet drawn).
    if (outlines.size() != glyphs)
        faults << QStringLiteral("%1 marker glyphs drawn of %2").arg(outlines.size()).arg(glyphs);
    QVector<QPointF> extremes;
    QVector<QPointF> passband;
    if (!display->smithViewActive()) {
        const double depth = display->axisRect()->rect().height() / 4.0;
        for (int id : display->traceManager()->liveTraceIds()) {
            const QVector<QPointF> points = pixelsOf(display, id);
            if (points.isEmpty())
                continue;
            const bool dip = display->passbandIsDip(id);
            QPointF best = points.first();
            for (const QPointF &p : points)
                if (dip ? p.y() > best.y() : p.y() < best.y())
                    best = p;
            extremes << best;
            for (const QPointF &p : points)
                if (std::abs(p.y() - best.y()) <= depth)
                    passband << p;
        }
    }
    const auto hidden = [&](const QRect &place) {
        Hidden h;
        const QRectF grown = QRectF(place).adjusted(-3, -3, 3, 3);
        for (const QPointF &e : extremes)
            h.extreme += grown.contains(e) ? 1 : 0;
        for (const QRectF &g : outlines + homes)
            h.marks += g.intersects(place) ? 1 : 0;
        for (const QPointF &p : passband)
            h.passband += grown.contains(p) ? 1 : 0;
        return h;
    };
    const QVector<QRect> places = DisplayMath::overlaySpots(display->axisRect()->rect(), box.size(),
                                                            display->smithViewActive() ? 6 : 10);
    Hidden least = hidden(box);
    for (const QRect &place : places)
        least = std::min(least, hidden(place));
    const Hidden here = hidden(box);
    if (least < here)
        faults << QStringLiteral(
                      "the box %1 hides extreme %2, %3 glyphs and labels, %4 passband points where a "
                      "place hides %5, %6, %7")
                      .arg(rectText(box))
                      .arg(here.extreme)
                      .arg(here.marks)
                      .arg(here.passband)
                      .arg(least.extreme)
                      .arg(least.marks)
                      .arg(least.passband);
    const QVector<QLineF> leaders = display->markerLabelLeaders();
    auto *header = display->findChild<QLabel *>(QStringLiteral("refValueLabel"));
    QVector<QPair<QString, QRectF>> drawn;
    for (const Plot::Marker *m : markers) {
        if (glyphOf(m).isEmpty())
            continue;
        const QString name = m->getLabel()->text();
        const QRectF r = labelRect(m->getLabel());
        for (const auto &other : qAsConst(drawn))
            if (other.second.intersects(r))
                faults << QStringLiteral("the label %1 lies on %2").arg(name, other.first);
        drawn << qMakePair(name, r);
        for (const QRectF &g : outlines)
            if (g != glyphOf(m) && g.intersects(r))
                faults << QStringLiteral("the label %1 lies on a glyph").arg(name);
        if (header && header->isVisible() && r.intersects(header->geometry()))
            faults << QStringLiteral("the label %1 lies on the header \"%2\"").arg(name, header->text());
        // Under the box only where every place of it would hide as many labels (above).
        if (r.intersects(box) && least.marks == 0)
            faults << QStringLiteral("the label %1 %2 lies under the box %3")
                          .arg(name, rectText(r), rectText(box));
        const QPointF tip = m->getTracer()->position->pixelPosition();
        const double dx = std::max({r.left() - tip.x(), 0.0, tip.x() - r.right()});
        const double dy = std::max({r.top() - tip.y(), 0.0, tip.y() - r.bottom()});
        if (std::hypot(dx, dy) <= 26.0)
            continue;
        bool joined = false;
        for (const QLineF &leader : leaders)
            joined = joined || (QLineF(leader.p1(), tip).length() < 20.0 &&
                                r.adjusted(-0.5, -0.5, 0.5, 0.5).contains(leader.p2()));
        if (!joined)
            faults << QStringLiteral("the label %1 stands %2 px from its glyph")
                          .arg(name)
                          .arg(std::hypot(dx, dy));
    }
    return faults.join(QStringLiteral("; "));
}

// The same on every plot of the window that shows markers, each named by its trace.
QString everyPlotInTheWay(MainWindow &window)
{
    QStringList faults;
    PlotContextManager *plots = window.plotContextManager();
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        RectPlotContext *c = plots->context(i);
        const int id = c->traceManager->activeTraceId();
        const int active = int(c->markerManager->countActiveByCurve(id));
        auto *legend = c->display->findChild<MarkerLegend *>();
        if (active == 0 || !legend)
            continue;
        const QString fault = readoutsInTheWay(c->display, legend, id, active);
        if (!fault.isEmpty())
            faults << QStringLiteral("plot %1: %2").arg(i + 1).arg(fault);
    }
    return faults.join(QStringLiteral("\n"));
}

// Every text of every readout row shown whole: inside its label, the label inside its row, the
// row inside the box and clear of the next row.
QString rowTextsCut(MarkerLegend *legend)
{
    Profile::TimedRefresher::refreshAll();
    if (!legend->isVisible())
        return QStringLiteral("the readout box is hidden");
    QStringList faults;
    if (auto *display = qobject_cast<RectangularDisplay *>(legend->parentWidget()))
        if (!display->axisRect()->rect().contains(legend->geometry()))
            faults << QStringLiteral("the box %1 leaves the plotting area").arg(rectText(legend->geometry()));
    QList<MarkerStatusItem *> rows;
    for (MarkerStatusItem *row : legend->findChildren<MarkerStatusItem *>())
        if (row->isVisible())
            rows << row;
    std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    for (int i = 0; i < rows.size(); ++i) {
        MarkerStatusItem *row = rows.at(i);
        if (!legend->rect().contains(row->geometry()))
            faults << QStringLiteral("row %1 (%2) leaves the box %3")
                          .arg(i)
                          .arg(rectText(row->geometry()), rectText(legend->rect()));
        if (i + 1 < rows.size() && rows.at(i + 1)->geometry().intersects(row->geometry()))
            faults << QStringLiteral("row %1 is covered by the next one").arg(i);
        for (QLabel *label : row->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            if (!row->rect().contains(label->geometry()))
                faults << QStringLiteral("%1 of row %2 leaves its row").arg(label->objectName()).arg(i);
            const QRect room = label->contentsRect();
            const QRect need =
                QFontMetrics(label->font()).boundingRect(room, int(label->alignment()), label->text());
            if (need.height() > room.height() || need.width() > room.width() + 1)
                faults << QStringLiteral("\"%1\" of row %2 needs %3 in %4")
                              .arg(label->text().replace(QLatin1Char('\n'), QLatin1Char('|')))
                              .arg(i)
                              .arg(rectText(need), rectText(room));
        }
    }
    return faults.join(QStringLiteral("; "));
}

} // namespace

// The readouts of the four-plot window at its smallest size (1280 x 850) on the simulated
// analyser, as a user meets them after a bandwidth search, after opening a preset and on a Smith
// chart with five markers: the box keeps off what it describes, the labels stay by their glyphs
// and every text reads whole, in both languages and both themes.
class WindowReadoutsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readoutsLeaveThePlotReadable();

private:
    void grabEveryLook(MainWindow &window, const QString &name, const std::function<QString()> &fault);
    QTemporaryDir m_root;
};

void WindowReadoutsTest::initTestCase()
{
    TestPaths::useInstalledConfiguration();
    QVERIFY(loadInstalledLanguages());
    Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareSimulatedDeviceRoot(m_root.path(), &error), qPrintable(error));
}

void WindowReadoutsTest::cleanupTestCase()
{
    restoreDefaultLook();
    releaseSimulatedDevice();
}

void WindowReadoutsTest::grabEveryLook(MainWindow &window, const QString &name,
                                       const std::function<QString()> &fault)
{
    LookWalk walk;
    for (const Look &look : walk.looks()) {
        walk.apply(look);
        QString last;
        const bool settled = QTest::qWaitFor([&] { return (last = fault()).isEmpty(); }, 20000);
        // The grab shows the plots drawn after that: one more finished replot each, none pending.
        PlotContextManager *plots = window.plotContextManager();
        QVector<quint64> replots;
        for (int i = 0; i < PlotContextManager::PlotCount; ++i)
            replots << plots->context(i)->display->finishedReplotCount();
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
                    RectangularDisplay *d = plots->context(i)->display;
                    if (d->finishedReplotCount() <= replots[i] || d->hasPendingRefresh())
                        return false;
                }
                return true;
            },
            20000));
        window.grab().save(GrabFolder + QStringLiteral("/%1-%2.png").arg(name, look.name()));
        for (MarkerLegend *box : window.findChildren<MarkerLegend *>())
            if (box->isVisible() && box->findChild<QWidget *>(QStringLiteral("MarkerStatusItem")))
                box->parentWidget()
                    ->grab(box->geometry())
                    .scaled(box->size() * 3)
                    .save(GrabFolder + QStringLiteral("/%1-%2-box-%3.png")
                                           .arg(name, look.name())
                                           .arg(window.findChildren<MarkerLegend *>().indexOf(box)));
        QVERIFY2(settled, qPrintable(QStringLiteral("%1, %2: %3").arg(name, look.name(), last)));
    }
}

void WindowReadoutsTest::readoutsLeaveThePlotReadable()
{
    QString error;
    std::unique_ptr<ExternalProcessManager> manager = startInstanceServer(&error);
    QVERIFY2(manager, qPrintable(error));
    // Markers coupled across the plots: every plot shows them.
    const bool coupled = MarkerCoupler::couplingEnabled();
    MarkerCoupler::setCouplingEnabled(true);
    const auto uncouple = qScopeGuard([coupled] { MarkerCoupler::setCouplingEnabled(coupled); });
    MainWindow window(manager, true);
    window.resize(1280, 850);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
    QCOMPARE(window.size(), QSize(1280, 850));
    PlotContextManager *plots = window.plotContextManager();
    RectPlotContext *transmission = plots->context(1);
    RectangularDisplay *display = transmission->display;
    TraceManager *traces = transmission->traceManager;
    MarkerManager *markers = transmission->markerManager;
    const int id = traces->activeTraceId();
    QTRY_VERIFY_WITH_TIMEOUT(display->graphForTrace(id) && !display->graphForTrace(id)->data()->isEmpty(),
                             30000);
    auto *legend = display->findChild<MarkerLegend *>();
    QVERIFY(legend);

    // The user's Ref, then the -3 dB band of S21 from its peak on the Analysis page.
    QTest::mouseClick(display, Qt::LeftButton, {}, display->axisRect()->rect().center());
    QVERIFY(markers->setActive(id, 1, true));
    QTRY_VERIFY(markers->get(id, 1)->dataIndex >= 0);
    MenuContainer *menu = window.menuContainer();
    QTest::mouseClick(menu->menuButton(4), Qt::LeftButton);
    QTRY_COMPARE(menu->currentPage(), 4);
    auto *search = qobject_cast<SearchPanel *>(menu->pages().at(4));
    QVERIFY(search);
    QTRY_COMPARE(search->targetPlotIndex(), 1);
    QTRY_VERIFY(search->canSearch());
    search->stack()->setCurrentIndex(1);
    QTest::mouseClick(search->control<QPushButton>("searchButton"), Qt::LeftButton);
    for (int local = 2; local <= 5; ++local)
        QTRY_VERIFY(markers->isActive(id, local));
    QTRY_VERIFY_WITH_TIMEOUT((Profile::TimedRefresher::refreshAll(), legend->searchPanel()->isVisible()),
                             10000);
    // Sweep after sweep on the same grid, the result stays a result of this sweep.
    grabEveryLook(window, QStringLiteral("bandwidth-search"), [&] {
        if (legend->searchAge()->isVisible())
            return QStringLiteral("a result of the running sweep reads \"%1\"")
                .arg(legend->searchAge()->text());
        return everyPlotInTheWay(window);
    });
    if (QTest::currentTestFailed())
        return;

    // A Delta marker too, then the setup saved and opened again as a preset.
    QVERIFY(markers->setActive(id, 6, true));
    QVERIFY(markers->makeDelta(id, 6, 1));
    QVERIFY(markers->setMarkerPosByKey(id, 6, 3.0e9));
    QTemporaryDir setups;
    QVERIFY(setups.isValid());
    const QString setupPath = setups.filePath(QStringLiteral("bench.vnaz"));
    Controls::SaveFileDlg::setScriptedPaths({setupPath});
    window.titleBar()->fileMenu()->findChild<QAction *>(QStringLiteral("savePresetAction"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(setupPath), 10000);
    Controls::OpenFileDlg::setScriptedPaths({setupPath});
    window.titleBar()->fileMenu()->findChild<QAction *>(QStringLiteral("openPresetAction"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(markers->isActive(id, 6) && markers->get(id, 6)->dataIndex >= 0, 20000);
    grabEveryLook(window, QStringLiteral("open-preset"), [&] { return everyPlotInTheWay(window); });
    if (QTest::currentTestFailed())
        return;

    // S11 on the Smith chart with five markers across the sweep.
    RectPlotContext *reflection = plots->context(0);
    const int s11 = reflection->traceManager->activeTraceId();
    QVERIFY(reflection->traceManager->setTraceDisplayFormat(s11, TraceManager::FormatSmithImpedanceRj));
    for (int local = 1; local <= 5; ++local) {
        QVERIFY(reflection->markerManager->setActive(s11, local, true));
        QVERIFY(reflection->markerManager->setMarkerPosByKey(s11, local, local * 1.0e9));
    }
    auto *smithLegend = reflection->display->findChild<MarkerLegend *>();
    QVERIFY(smithLegend);
    grabEveryLook(window, QStringLiteral("smith-five-markers"), [&] {
        const QString cut = rowTextsCut(smithLegend);
        return cut.isEmpty() ? everyPlotInTheWay(window) : cut;
    });
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    WindowReadoutsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowreadouts.moc"
