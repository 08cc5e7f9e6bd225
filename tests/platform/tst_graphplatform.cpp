/*
 * Drives graph widgets, their layout manager and their tool panel and checks geometry, visibility
 * and signals. RecordingGraph logs the layout hooks, so a test can compare the exact begin/end
 * sequence that a show, a resize or a new layout type causes. Logs and signal spies add up through
 * a test body, so an expected count depends on the steps before it and on where the log was last
 * cleared. A check that directly follows a call expects the work to be done on return; the QTRY_
 * and wait forms let the event loop run first.
 */
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <controls/savefiledlg.h>
#include <graph/abstractgraph.h>
#include <graph/graphrightpanel.h>
#include <graph/layoutmanager.h>
#include <graph/layoutmanagerprofile.h>
#include <graph/tabletgraphsettingsmanager.h>
#include <graph/tabletsettingswidget.h>

namespace {

// Records the layout hooks the base calls, and whether a resize came inside a rearrangement.
class RecordingGraph : public Graph::AbstractGraph
{
public:
    using Graph::AbstractGraph::AbstractGraph;
    QStringList calls;
    int resizesInsideLayout = 0;

    void beginLayoutUpdate() override { calls << QStringLiteral("begin"); }
    void endLayoutUpdate(bool shown) override
    {
        calls << (shown ? QStringLiteral("end(true)") : QStringLiteral("end(false)"));
        Graph::AbstractGraph::endLayoutUpdate(shown);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The depth is read before the base handles the event, so it is the depth at which the
        // resize arrived; above zero, a rearrangement is still open.
        if (layoutUpdateDepth() > 0)
            ++resizesInsideLayout;
        Graph::AbstractGraph::resizeEvent(event);
    }
};

} // namespace

// Qt Test runs the private slots in the order of declaration, and areaRects_data supplies the rows
// for areaRects. Q_OBJECT in a .cpp file needs the generated .moc include at the end of the file,
// or the class does not link.
class TestGraphPlatform : public QObject
{
    Q_OBJECT

private slots:
    void areaRects_data();
    void areaRects();
    void showingAGraphEndsALayoutUpdateShown();
    void layoutTypeHidesAndShows();
    void fullScreenAndSelection();
    void graphsGoWhileTheManagerIsWhole();
    void layoutProfile();
    void hostedWidgetsReservePlotSpace();
    void localZoom();
    void rightPanelAndSettingsManager();
    void exportImageThroughTheSaveDialog();
    void toolCaptionsFitTheColumn();
};

void TestGraphPlatform::areaRects_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVector<QRect>>("expected");
    QTest::newRow("1") << 1 << QVector<QRect>{QRect(0, 0, 800, 600)};
    // The gap of 2 is taken out before halving: (600 - 2) / 2 = 299 high, so the second area
    // starts at 299 + 2 = 301. Across, (800 - 2) / 2 = 399 puts the right column at 401.
    QTest::newRow("2") << 2 << QVector<QRect>{QRect(0, 0, 800, 299), QRect(0, 301, 800, 299)};
    QTest::newRow("3") << 3
                       << QVector<QRect>{QRect(0, 0, 800, 299), QRect(0, 301, 399, 299),
                                         QRect(401, 301, 399, 299)};
    QTest::newRow("4") << 4
                       << QVector<QRect>{QRect(0, 0, 399, 299), QRect(401, 0, 399, 299),
                                         QRect(0, 301, 399, 299), QRect(401, 301, 399, 299)};
}

void TestGraphPlatform::areaRects()
{
    QFETCH(int, type);
    QFETCH(QVector<QRect>, expected);
    const QVector<QRect> rects =
        Graph::LayoutManager::areaRects(Graph::LayoutType(type), QRect(0, 0, 800, 600), 2);
    QCOMPARE(rects, expected);
    // Odd sizes lose no pixel: the areas end at the bounds.
    const QVector<QRect> odd =
        Graph::LayoutManager::areaRects(Graph::LayoutType(type), QRect(10, 20, 801, 601), 3);
    // QRect::right() and bottom() are inclusive: 10 + 801 - 1 = 810 and 20 + 601 - 1 = 620.
    QCOMPARE(odd.last().right(), 810);
    QCOMPARE(odd.last().bottom(), 620);
}

void TestGraphPlatform::showingAGraphEndsALayoutUpdateShown()
{
    RecordingGraph graph;
    QVERIFY(graph.axisRect(0));
    QVERIFY(graph.layer(QStringLiteral("main")));
    QVERIFY(graph.legend);
    graph.resize(400, 300);
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    QCOMPARE(graph.calls, (QStringList{"begin", "end(true)"}));
    QCOMPARE(graph.layoutUpdateDepth(), 0);
    // Whatever hiding logs is dropped by the clear, so the second comparison covers the new show
    // alone. With no wait before it, the pair must be complete when show() returns.
    graph.hide();
    graph.calls.clear();
    graph.show();
    QCOMPARE(graph.calls, (QStringList{"begin", "end(true)"}));
}

void TestGraphPlatform::layoutTypeHidesAndShows()
{
    Graph::LayoutManager manager;
    manager.resize(800, 600);
    RecordingGraph *graphs[4];
    for (int i = 0; i < 4; ++i) {
        graphs[i] = new RecordingGraph;
        // The graph enters the pool first and then takes area i. Placing a pooled graph does not
        // add it twice, hence the size of 4 below.
        manager.addWidget(graphs[i]);
        manager.setWidget(i, graphs[i]);
    }
    QCOMPARE(manager.allWidget().size(), 4);
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    for (RecordingGraph *g : graphs) {
        QVERIFY(g->isVisible());
        QCOMPARE(g->calls.last(), QStringLiteral("end(true)"));
        QCOMPARE(g->layoutUpdateDepth(), 0);
        g->calls.clear();
    }
    QCOMPARE(graphs[3]->geometry(), QRect(401, 301, 399, 299));

    // A resize of the manager resizes the graphs inside one rearrangement.
    manager.resize(1000, 700);
    for (RecordingGraph *g : graphs) {
        // One pair per graph for the whole resize; a second pair would mean the manager rearranged
        // twice.
        QCOMPARE(g->calls, (QStringList{"begin", "end(true)"}));
        QVERIFY(g->resizesInsideLayout > 0);
        g->calls.clear();
    }
    // Back to 800 by 600, because the geometry checked further down is worked out for that size.
    // This resize must not show up in the logs either.
    manager.resize(800, 600);
    for (RecordingGraph *g : graphs)
        g->calls.clear();

    QSignalSpy visibleChanged(&manager, &Graph::LayoutManager::visibleGraphsChanged);
    manager.setLayoutType(2);
    QCOMPARE(visibleChanged.count(), 1);
    QCOMPARE(manager.activeGraphs(), (QList<Graph::AbstractGraph *>{graphs[0], graphs[1]}));
    QCOMPARE(manager.activedAreas(), (QList<int>{0, 1}));
    QCOMPARE(graphs[0]->calls, (QStringList{"begin", "end(true)"}));
    // A graph that loses its area still gets a complete pair; end(false) tells it that it finishes
    // hidden.
    QCOMPARE(graphs[3]->calls, (QStringList{"begin", "end(false)"}));
    QVERIFY(!graphs[3]->isVisible());
    QCOMPARE(graphs[1]->geometry(), QRect(0, 301, 800, 299));

    manager.setLayoutType(2);
    QCOMPARE(visibleChanged.count(), 1);
    manager.setLayoutType(9); // clamped to 4
    QCOMPARE(manager.layoutType(), Graph::Layout4);
    QVERIFY(graphs[3]->isVisible());
    QCOMPARE(graphs[3]->calls.last(), QStringLiteral("end(true)"));

    // Moving a graph to another area empties the old one.
    manager.setWidget(0, graphs[2]);
    // graphs[2] leaves area 2 for area 0 and pushes out graphs[0], which is then hidden. The type
    // is still 4, but the empty area 2 drops out of activedAreas.
    QCOMPARE(manager.widget(0), graphs[2]);
    QCOMPARE(manager.widget(2), nullptr);
    QVERIFY(!graphs[0]->isVisible());
    QCOMPARE(manager.activedAreas(), (QList<int>{0, 1, 3}));
}

void TestGraphPlatform::fullScreenAndSelection()
{
    Graph::LayoutManager manager;
    manager.resize(800, 600);
    RecordingGraph *a = new RecordingGraph;
    RecordingGraph *b = new RecordingGraph;
    manager.setWidget(0, a);
    manager.setWidget(1, b);
    manager.setLayoutType(2);
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    QVERIFY(a->isChecked());
    QVERIFY(!b->isChecked());

    QSignalSpy selected(&manager, &Graph::LayoutManager::selectedGraphChanged);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(manager.selectedAreaIndex(), 1);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).value<Graph::AbstractGraph *>(), b);
    QVERIFY(b->isChecked());
    QVERIFY(!a->isChecked());

    QSignalSpy full(&manager, &Graph::LayoutManager::fullScreenChanged);
    QSignalSpy visibleChanged(&manager, &Graph::LayoutManager::visibleGraphsChanged);
    manager.switchFullScreen();
    QCOMPARE(full.count(), 1);
    QCOMPARE(full.at(0).at(0).toBool(), true);
    // Full screen shows the selected graph alone. visibleGraphs shrinks to b, while activeGraphs
    // still holds both graphs of the layout, so the two lists are not interchangeable.
    QCOMPARE(manager.visibleGraphs(), (QList<Graph::AbstractGraph *>{b}));
    QCOMPARE(manager.activeGraphs().size(), 2);
    QCOMPARE(visibleChanged.count(), 1);
    QVERIFY(!a->isVisible());
    QCOMPARE(b->geometry(), manager.rect());
    manager.switchFullScreen();
    QVERIFY(a->isVisible());
    QCOMPARE(full.at(1).at(0).toBool(), false);

    manager.setSelectedAreaIndex(3); // not an area of layout 2
    QCOMPARE(manager.selectedAreaIndex(), 1);
}

// A graph's model dies with the graph and its last signals reach observers that ask the manager
// which graph is selected: the manager must still be one then, not a half-destroyed widget.
void TestGraphPlatform::graphsGoWhileTheManagerIsWhole()
{
    auto *manager = new Graph::LayoutManager;
    auto *graph = new RecordingGraph;
    manager->setWidget(1, graph);
    manager->setSelectedAreaIndex(1);
    // As a child of the graph, this object is destroyed along with it, so the lambda runs inside
    // delete manager, while the locals it captures by reference are still alive.
    auto *model = new QObject(graph);
    // Held as a QObject so that the cast in the lambda is decided at run time. Once the
    // LayoutManager destructor has finished, Qt no longer sees a LayoutManager here, qobject_cast
    // gives null and selected stays at -1.
    QObject *const asObject = manager;
    bool asked = false;
    int selected = -1;
    connect(model, &QObject::destroyed, this, [&] {
        asked = true;
        if (auto *whole = qobject_cast<Graph::LayoutManager *>(asObject))
            selected = whole->selectedAreaIndex();
    });
    delete manager;
    QVERIFY(asked);
    QCOMPARE(selected, 1);
}

void TestGraphPlatform::layoutProfile()
{
    Graph::LayoutManager manager;
    manager.addWidget(new RecordingGraph);
    manager.addWidget(new RecordingGraph);
    Graph::LayoutManagerProifle profile(&manager);
    QCOMPARE(manager.layoutType(), Graph::Layout2); // auto type follows the pool
    profile.disableAutoType();
    manager.addWidget(new RecordingGraph);
    QCOMPARE(manager.layoutType(), Graph::Layout2);

    Profile::EnumProfile<Graph::LayoutType> *type = profile.layoutTypeProfile();
    QVERIFY(type);
    QCOMPARE(type->entries.size(), 4);
    type->setValue(Graph::Layout4);
    QCOMPARE(manager.layoutType(), Graph::Layout4);
    // The spy starts after the setValue above, so its single count comes from
    // manager.setLayoutType. Profile and manager are tied both ways: a type set in either shows up
    // in the other.
    QSignalSpy changed(type, &Profile::BaseProfile::profileChanged);
    manager.setLayoutType(1);
    QCOMPARE(type->value(), Graph::Layout1);
    QCOMPARE(changed.count(), 1);
    type->setVariantValue(3);
    QCOMPARE(manager.layoutType(), Graph::Layout3);
}

void TestGraphPlatform::hostedWidgetsReservePlotSpace()
{
    Graph::AbstractGraph graph;
    graph.resize(600, 400);
    auto *right = new QWidget;
    right->setFixedWidth(120);
    auto *bottom = new QWidget;
    bottom->setFixedHeight(30);
    graph.setRightWidget(right);
    graph.setBottomWidget(bottom);
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    QCOMPARE(graph.getRightWidget(), right);
    QCOMPARE(right->parentWidget(), &graph);
    // The right widget gets the full height at x = 600 - 120 = 480. The bottom one gets the
    // remaining 480 pixels of width at y = 400 - 30 = 370, so the two do not overlap in the
    // corner.
    QTRY_COMPARE(right->geometry(), QRect(480, 0, 120, 400));
    QCOMPARE(bottom->geometry(), QRect(0, 370, 480, 30));
    // The axis rect takes its new size in a replot, so an immediate one must come before outerRect
    // is read.
    graph.replot(QCustomPlot::rpImmediateRefresh);
    QVERIFY(graph.axisRect()->outerRect().right() < 480);
    QVERIFY(graph.axisRect()->outerRect().bottom() < 370);
    graph.resize(700, 400);
    QTRY_COMPARE(right->geometry(), QRect(580, 0, 120, 400));
}

void TestGraphPlatform::localZoom()
{
    Graph::AbstractGraph graph;
    graph.resize(600, 400);
    graph.xAxis->setRange(0, 100);
    graph.yAxis->setRange(-50, 50);
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    graph.replot(QCustomPlot::rpImmediateRefresh);
    QCOMPARE(graph.selectionRectMode(), QCP::srmNone);
    graph.setLocalZoomEnabled(true);
    // The custom selection rectangle is on while local zoom is enabled but not yet applied; once
    // zoomed, the mode goes back to none.
    QCOMPARE(graph.selectionRectMode(), QCP::srmCustom);

    QSignalSpy zoomed(&graph, &Graph::AbstractGraph::localZoomedChanged);
    const QPointF centre(graph.xAxis->coordToPixel(50), graph.yAxis->coordToPixel(0));
    // Factor 0.5 about x = 50 shrinks the x range from 100 to 50, that is 25 to 75. The centre was
    // converted to pixels and back, hence the tolerance in the range checks.
    graph.zoomLocalViewAt(centre, 0.5);
    QVERIFY(graph.isLocalZoomed());
    QCOMPARE(zoomed.count(), 1);
    QCOMPARE(graph.selectionRectMode(), QCP::srmNone);
    QVERIFY(qAbs(graph.xAxis->range().size() - 50.0) < 1e-6);
    QVERIFY(qAbs(graph.xAxis->range().center() - 50.0) < 1e-6);

    // A double click returns to the full view.
    QTest::mouseDClick(&graph, Qt::LeftButton, {}, centre.toPoint());
    QVERIFY(!graph.isLocalZoomed());
    // Compared exactly, unlike the zoomed range: the full ranges must come back with no rounding
    // left over.
    QCOMPARE(graph.xAxis->range(), QCPRange(0, 100));
    QCOMPARE(graph.yAxis->range(), QCPRange(-50, 50));

    // Zooming out beyond the full view ends the zoom.
    graph.zoomLocalViewAt(centre, 0.5);
    // The x range of 50 would grow to 50 * 4 = 200, wider than the full 100, so the full range
    // returns instead.
    graph.zoomLocalViewAt(centre, 4.0);
    QVERIFY(!graph.isLocalZoomed());
    QCOMPARE(graph.xAxis->range(), QCPRange(0, 100));

    graph.zoomLocalViewAt(centre, 0.5);
    graph.setLocalZoomEnabled(false);
    QVERIFY(!graph.isLocalZoomed());
    QCOMPARE(graph.xAxis->range(), QCPRange(0, 100));
    QCOMPARE(graph.selectionRectMode(), QCP::srmNone);
}

void TestGraphPlatform::rightPanelAndSettingsManager()
{
    Graph::AbstractGraph graph;
    Graph::TabletGraphSettingsManager *manager = graph.tabletGraphSettingsManager();
    QVERIFY(manager);
    Graph::TabletSettingsWidget graphPage;
    auto *content = new QWidget;
    graphPage.setCenterWidget(content);
    QCOMPARE(graphPage.centerWidget(), content);
    QWidget tracePage;
    manager->init(&graphPage, &tracePage, nullptr, true, nullptr, nullptr);
    QCOMPARE(manager->graphPage(), &graphPage);
    QCOMPARE(manager->pages().size(), 2);

    Graph::GraphRightPanel panel;
    QSignalSpy zoom(&panel, &Graph::GraphRightPanel::zoomRequested);
    QSignalSpy local(&panel, &Graph::GraphRightPanel::localZoomRequested);
    QSignalSpy touch(&panel, &Graph::GraphRightPanel::touchGesturesEnabledChanged);
    QSignalSpy peak(manager, &Graph::TabletGraphSettingsManager::peakSearchSig);
    QVERIFY(!panel.peakButton()->isEnabled());
    // Until a graph is set the peak button is disabled and click() on it does nothing, so this
    // must come first. The click then reaches the settings manager of that graph.
    panel.setGraph(&graph);
    panel.peakButton()->click();
    QCOMPARE(peak.count(), 1);
    panel.zoomButton()->click();
    QCOMPARE(zoom.count(), 1);
    QVERIFY(!panel.isZoomed()); // only setZoomed changes the look
    panel.setZoomed(true);
    QVERIFY(panel.isZoomed());
    panel.localZoomButton()->click();
    QCOMPARE(local.count(), 1);
    QCOMPARE(local.at(0).at(0).toBool(), true);
    panel.setLocalZoomEnabled(false); // a setter does not echo
    QCOMPARE(local.count(), 1);
    panel.touchButton()->click();
    QCOMPARE(touch.at(0).at(0).toBool(), false);

    // The trace page is put on screen first so that the check can see it go: opening the graph
    // page hides it.
    tracePage.show();
    panel.settingsButton()->click();
    QVERIFY(graphPage.isVisible());
    QVERIFY(!tracePage.isVisible());
}

void TestGraphPlatform::exportImageThroughTheSaveDialog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Graph::AbstractGraph graph;
    graph.setDisplayName(QStringLiteral("PlotA"));
    graph.resize(320, 200);
    // The scripted path answers the save dialog, so the test needs no user. It has no extension,
    // yet the image is expected in shot.png.
    Controls::SaveFileDlg::setScriptedPaths({dir.filePath(QStringLiteral("shot"))});
    graph.exportImage();
    QCOMPARE(Controls::SaveFileDlg::instance()->lastRequest().at(1), QStringLiteral("PlotA"));
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    QTRY_VERIFY(QFile::exists(path));
    const QImage image(path);
    QCOMPARE(image.size(), QSize(320, 200));
}

// Widgets need a QApplication, which this main creates. The test defined below it still runs,
// because its slot is declared in the class.
QTEST_MAIN(TestGraphPlatform)
// The window gives the tool column 82 pixels: every caption must be readable in it, on two lines
// where one is too narrow, and back on one line when there is room.
void TestGraphPlatform::toolCaptionsFitTheColumn()
{
    Graph::GraphRightPanel panel;
    panel.setFixedWidth(82);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const QList<QToolButton *> buttons{panel.zoomButton(), panel.localZoomButton(), panel.touchButton(),
                                       panel.settingsButton(), panel.peakButton()};
    for (QToolButton *b : buttons) {
        QCOMPARE(b->width(), 82);
        // Lines are measured one by one with 8 pixels kept free, which leaves 82 - 8 = 74 for the
        // text.
        for (const QString &line : b->text().split(QLatin1Char('\n')))
            QVERIFY2(b->fontMetrics().horizontalAdvance(line) <= b->width() - 8, qPrintable(b->text()));
        QVERIFY2(b->height() >= b->fontMetrics().lineSpacing() * b->text().count(QLatin1Char('\n')) + 1,
                 qPrintable(b->text()));
    }
    // The break replaces the space between the words, and widening the panel must bring the space
    // back.
    QCOMPARE(panel.localZoomButton()->text(), QStringLiteral("Local\nZoom"));
    panel.setFixedWidth(300);
    QTRY_COMPARE(panel.localZoomButton()->text(), QStringLiteral("Local Zoom"));
}

#include "tst_graphplatform.moc"
