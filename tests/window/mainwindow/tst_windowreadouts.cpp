#include "display/contexts/plotcontextmanager.h"
#include "display/legends/markerlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "lookwalk.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/searchpanel.h"
#include "mainwindow/titlebar.h"
#include "markers/markermanager.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "testpaths.h"
#include "utils/stylehelper.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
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

namespace {

const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("windowreadouts"));

QString rectText(const QRectF &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

// The outline of a marker's triangle in the display's pixels; empty when it is not drawn.
QRectF glyphOf(const Plot::Marker *marker)
{
    auto *tracer = marker ? qobject_cast<Plot::QCPItemTracerMarker *>(marker->getTracer()) : nullptr;
    if (!tracer || !marker->isVisible() || !tracer->anchorInsideAxisRect())
        return QRectF();
    QPointF tip, left, right;
    tracer->computeTriangleVertices(tip, left, right);
    return QPolygonF({tip, left, right}).boundingRect();
}

QRectF labelRect(const QCPItemText *label)
{
    return QRectF(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition()).normalized();
}

// The highest drawn point of a trace in the display's pixels.
QPointF peakOf(RectangularDisplay *display, int traceId)
{
    const QCPGraph *graph = display->graphForTrace(traceId);
    if (!graph || graph->data()->isEmpty())
        return QPointF(qQNaN(), qQNaN());
    auto top = graph->data()->constBegin();
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        if (it->value > top->value)
            top = it;
    return QPointF(graph->keyAxis()->coordToPixel(top->key), graph->valueAxis()->coordToPixel(top->value));
}

// What of the plot the readout box and the marker labels hide or leave unexplained; empty when
// the box hides the trace's highest point (the passband peak) only where every place a box takes
// would, no more marker glyphs than the place hiding fewest, and each label stands beside its
// glyph or is joined to it by a leader line.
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
    for (const Plot::Marker *m : markers)
        if (!glyphOf(m).isEmpty())
            outlines << glyphOf(m);
    // Every active marker of the trace is drawn (the box cannot keep off a glyph not yet drawn).
    if (outlines.size() != glyphs)
        faults << QStringLiteral("%1 marker glyphs drawn of %2").arg(outlines.size()).arg(glyphs);
    const QPointF peak = display->smithViewActive() ? QPointF(qQNaN(), qQNaN()) : peakOf(display, traceId);
    // (hides the peak, glyphs hidden) of a place.
    const auto hidden = [&](const QRect &place) {
        int count = 0;
        for (const QRectF &g : outlines)
            count += g.intersects(place) ? 1 : 0;
        return qMakePair(QRectF(place).contains(peak) ? 1 : 0, count);
    };
    const QVector<QRect> places = DisplayMath::overlaySpots(display->axisRect()->rect(), box.size(),
                                                            display->smithViewActive() ? 6 : 10);
    auto least = hidden(places.value(0));
    for (const QRect &place : places)
        least = std::min(least, hidden(place));
    const auto here = hidden(box);
    if (here > least)
        faults << QStringLiteral("the box %1 hides the peak %2 and %3 glyphs where a place hides %4 and %5")
                      .arg(rectText(box))
                      .arg(here.first)
                      .arg(here.second)
                      .arg(least.first)
                      .arg(least.second);
    const QVector<QLineF> leaders = display->markerLabelLeaders();
    for (const Plot::Marker *m : markers) {
        if (glyphOf(m).isEmpty())
            continue;
        const QString name = m->getLabel()->text();
        const QRectF r = labelRect(m->getLabel());
        if (r.intersects(box))
            faults << QStringLiteral("the label %1 lies under the box").arg(name);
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
    grabEveryLook(window, QStringLiteral("bandwidth-search"), [&] {
        return readoutsInTheWay(display, legend, id, int(markers->countActiveByCurve(id)));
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
    grabEveryLook(window, QStringLiteral("open-preset"), [&] {
        return readoutsInTheWay(display, legend, id, int(markers->countActiveByCurve(id)));
    });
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
        return cut.isEmpty() ? readoutsInTheWay(reflection->display, smithLegend, s11,
                                                int(reflection->markerManager->countActiveByCurve(s11)))
                             : cut;
    });
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    WindowReadoutsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowreadouts.moc"
