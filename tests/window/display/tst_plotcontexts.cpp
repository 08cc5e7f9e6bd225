#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "displaytestsupport.h"
#include "markers/markermanager.h"

#include <QPointer>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>
#include <cmath>
#include <graph/layoutmanager.h>

using SParam = VnaAsyncConfigurator::SParam;

class PlotContextsTest : public QObject
{
    Q_OBJECT

private slots:
    void contextsAndPalettes();
    void modelsGoWithTheirPlots();
    void defaultTracesFromSettings();
    void interactionSettings();
    void requiredMaskFollowsLayoutAndPage();
    void queuedRefreshesCollapse();
    void authoritativeFlagIgnoresMemoryPlot();
    void emptyBatchesChangeNothing();
    void oneReplotPerDisplayPerSnapshot();
    void sweepMetricsSkipMemoryDisplay();
    void progressiveSnapshotIsDrawn();
    void sweepInProgressDrawsOverTheLastSweep();
    void updatesTooFastToDrawAreDrawnTogether();
    void sweepDrawnInPartsEndsAsDrawnAtOnce();

private:
    struct Plots
    {
        QWidget parent;
        PlotContextManager manager;
        Plots()
        {
            parent.resize(1200, 800);
            manager.createContexts(nullptr, &parent, nullptr);
        }
    };
};

void PlotContextsTest::contextsAndPalettes()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    QVERIFY(!m.context(4));
    QVERIFY(!m.context(-1));
    QVERIFY(m.context(3) && m.context(3)->display);
    QCOMPARE(m.context(3)->display->displayName(), QStringLiteral("PlotD"));
    int visited = 0;
    m.forEachContext([&visited, &m](RectPlotContext &c) {
        QVERIFY(&c != m.memoryContext());
        ++visited;
    });
    QCOMPARE(visited, 4);
    QCOMPARE(m.contextForDisplay(m.memoryContext()->display), m.memoryContext());
    QVERIFY(m.memoryContext()->display->isHidden());

    const QVector<QColor> colours = DisplayTest::testPalette();
    for (int plot = 0; plot < 4; ++plot) {
        const QVector<QColor> palette = m.context(plot)->palette;
        QVERIFY(palette.size() >= 8);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(palette.at(i), colours.at((i + plot) % 8));
    }
    // The first trace of each plot is drawn in the plot's first colour.
    QCOMPARE(m.context(1)->display->traceColor(1), colours.at(1));
}

// Closing a window takes every plot's trace and marker models with it, memory plot included.
void PlotContextsTest::modelsGoWithTheirPlots()
{
    QList<QPointer<QObject>> models;
    {
        Plots plots;
        for (int i = 0; i <= PlotContextManager::PlotCount; ++i) {
            RectPlotContext *c =
                i < PlotContextManager::PlotCount ? plots.manager.context(i) : plots.manager.memoryContext();
            models << QPointer<QObject>(c->traceManager) << QPointer<QObject>(c->markerManager);
        }
        for (const QPointer<QObject> &model : models)
            QVERIFY(model);
    }
    for (const QPointer<QObject> &model : models)
        QVERIFY(!model);

    // While the window is taken down a page may still ask for a plot's models: a plot whose
    // display is gone has none, rather than freed ones.
    Plots plots;
    RectPlotContext *c = plots.manager.context(0);
    delete c->display.data();
    QVERIFY(!c->display && !c->traceManager && !c->markerManager);
    QVERIFY(plots.manager.context(1)->traceManager);
}

void PlotContextsTest::defaultTracesFromSettings()
{
    Plots plots;
    TraceManager *b = plots.manager.context(1)->traceManager;
    const QVector<int> ids = b->liveTraceIds();
    QCOMPARE(ids.size(), 4);
    QCOMPARE(b->traceSParam(ids.at(0)), SParam::S11);
    QCOMPARE(b->traceFormat(ids.at(0)), TraceManager::FormatSWR);
    double ref = 0, scale = 0, pos = 0;
    int divisions = 0;
    TraceManager::defaultDisplayScale(SParam::S11, TraceManager::FormatSWR, ref, scale, divisions, pos);
    QCOMPARE(b->scale(ids.at(0)), scale);
    QCOMPARE(b->refLevel(ids.at(0)), ref);
    QVERIFY(b->isTraceEnabled(ids.at(0)));
    for (int k = 1; k < 4; ++k)
        QVERIFY(!b->isTraceEnabled(ids.at(k)));
    QCOMPARE(b->activeTraceId(), ids.at(0));
    // The rest keeps the plot's order: S21 first for PlotB, then S11, S12 and S22.
    QCOMPARE(b->traceSParam(ids.at(1)), SParam::S11);
    QCOMPARE(b->traceSParam(ids.at(2)), SParam::S12);
    QCOMPARE(b->traceSParam(ids.at(3)), SParam::S22);
    // An unknown format name keeps dB; the plot's own S-parameter stays first.
    TraceManager *c = plots.manager.context(2)->traceManager;
    QCOMPARE(c->traceFormat(c->liveTraceIds().first()), TraceManager::FormatMagnitudeDb);
    QCOMPARE(c->traceSParam(c->liveTraceIds().first()), SParam::S12);
    // The memory plot has its traces switched off.
    TraceManager *memory = plots.manager.memoryContext()->traceManager;
    for (int id : memory->liveTraceIds())
        QVERIFY(!memory->isTraceEnabled(id));
}

void PlotContextsTest::interactionSettings()
{
    Plots plots;
    RectangularDisplay *d = plots.manager.context(0)->display;
    QCOMPARE(d->markerHitTolerancePx(), 7.6);
    QCOMPARE(d->selectionTolerance(), 8);
    QCOMPARE(d->doubleClickPeakHalfWidthPx(), 0.0);
    QCOMPARE(d->activeTraceDoubleClickYTolerancePx(), 40.0);
}

void PlotContextsTest::requiredMaskFollowsLayoutAndPage()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    QSignalSpy spy(&m, &PlotContextManager::requiredSParamMaskChanged);
    QVERIFY(spy.wait(5000));
    // Without a layout manager every plot counts: S11 (PlotA, and PlotB by the settings file),
    // S12 and S22.
    QCOMPARE(spy.last().at(0).value<uint8_t>(), uint8_t(11));

    Graph::LayoutManager layout;
    for (int i = 0; i < 4; ++i)
        layout.addWidget(m.context(i)->display);
    layout.setLayoutType(1);
    layout.setWidget(0, m.context(0)->display);
    m.setLayoutManager(&layout);
    QTRY_COMPARE_WITH_TIMEOUT(spy.last().at(0).value<uint8_t>(), uint8_t(1), 5000);
    QCOMPARE(m.computeRequiredSParamMask(), uint8_t(1));

    m.setPlotPageActive(false);
    QTRY_COMPARE_WITH_TIMEOUT(spy.last().at(0).value<uint8_t>(), uint8_t(0), 5000);
    m.setPlotPageActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(spy.last().at(0).value<uint8_t>(), uint8_t(1), 5000);

    // A disabled trace with a capture does not count; an enabled one hidden from the layout neither.
    TraceManager *a = m.context(0)->traceManager;
    a->setTraceEnabled(a->liveTraceIds().at(1), false);
    QCOMPARE(m.computeRequiredSParamMask(), uint8_t(1));
    m.setLayoutManager(nullptr);
}

void PlotContextsTest::queuedRefreshesCollapse()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    QSignalSpy spy(&m, &PlotContextManager::requiredSParamMaskChanged);
    QVERIFY(spy.wait(5000));
    spy.clear();
    TraceManager *a = m.context(0)->traceManager;
    const QVector<int> ids = a->liveTraceIds();
    // Two changes in one pass of the event loop: one computation, one emission.
    a->setTraceEnabled(ids.at(1), true);
    a->setTraceDisplayFormat(ids.at(1), TraceManager::FormatPhaseDeg);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    // A queued refresh with an unchanged mask stays silent; the direct refresh always emits.
    a->setTraceDisplayFormat(ids.at(1), TraceManager::FormatMagnitudeDb);
    a->setTraceEnabled(ids.at(2), false);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    m.refreshRequiredSParamMask();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0), spy.at(1).at(0));
}

void PlotContextsTest::authoritativeFlagIgnoresMemoryPlot()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    QVERIFY(!m.isAuthoritativeMathRequired());
    QSignalSpy spy(&m, &PlotContextManager::authoritativeTraceFramesRequiredChanged);
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.last().at(0).toBool(), false);
}

void PlotContextsTest::emptyBatchesChangeNothing()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    m.applyTraceFrames({});
    m.applyPresentationSnapshot({}, true);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(m.context(i)->display->replotBatchDepth(), 0);
}

void PlotContextsTest::oneReplotPerDisplayPerSnapshot()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    for (int i = 0; i < 4; ++i) {
        m.context(i)->display->setGeometry((i % 2) * 600, (i / 2) * 400, 600, 400);
        m.context(i)->display->show();
    }
    plots.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots.parent));
    m.setFrequencySweepAxis(1e9, 3e9, false);
    for (int i = 0; i < 4; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(m.context(i)->display->finishedReplotCount() > 0, 5000);
    // Let the start-up refreshes and the range refresh run out.
    for (int i = 0; i < 4; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(!m.context(i)->display->hasPendingRefresh(), 5000);
    QCoreApplication::processEvents();
    for (int round = 0; round < 3; ++round) {
        QVector<quint64> before;
        for (int i = 0; i < 4; ++i)
            before << m.context(i)->display->finishedReplotCount();
        m.applyTraceFrames(DisplayTest::bandPassFrames(401, 1e9, 3e9, 2e9 + round * 1e8), true);
        for (int i = 0; i < 4; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(m.context(i)->display->finishedReplotCount() > before.at(i), 5000);
        for (int k = 0; k < 5; ++k)
            QCoreApplication::processEvents();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(m.context(i)->display->finishedReplotCount(), before.at(i) + 1);
    }
    QVERIFY(m.context(1)->display->graphForTrace(1)->data()->size() > 0);
    DisplayTest::saveGrab(&plots.parent, QStringLiteral("four-plots-snapshot"));
}

void PlotContextsTest::sweepMetricsSkipMemoryDisplay()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    m.setSweepMetrics(2.5e9, 0.012);
    QCOMPARE(m.context(0)->display->sweepSpeedText(), QStringLiteral("Speed: 2.500GHz/s"));
    QVERIFY(std::abs(m.context(0)->display->acquisitionRate() - 1.0 / 0.012) < 1e-9);
    QVERIFY(!m.memoryContext()->display->acquisitionRateValid());
    m.setFrequencySweepAxis(2e9, 4e9, false);
    QCOMPARE(m.memoryContext()->display->xAxis->range().lower, 2e9);
    m.setPowerSweepAxis(-30, 0, 31);
    QCOMPARE(m.memoryContext()->display->xAxisMode(), RectangularDisplay::Power);
    QCOMPARE(m.context(2)->display->xAxis->range().upper, 30.0);
}

void PlotContextsTest::progressiveSnapshotIsDrawn()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    m.setFrequencySweepAxis(1e9, 3e9, false);
    m.setProgressiveRenderingEnabled(true);
    QVector<TraceFrame> partial = DisplayTest::bandPassFrames(201, 1e9, 2e9, 1.5e9);
    for (TraceFrame &f : partial)
        f.completeSnapshot = false;
    m.applyPresentationSnapshot(partial, false);
    RectangularDisplay *a = m.context(0)->display;
    QCOMPARE(a->partialFrames().size(), 1);
    QCOMPARE(a->partialFrames().value(1).keys.size(), 201);
    m.setSweepProgress(2e9, false, false);
    QVERIFY(a->partialFrames().isEmpty());
    QVERIFY(!a->graphForTrace(1)->data()->isEmpty());
    // With progressive rendering off a snapshot leaves no partial frame behind.
    m.setProgressiveRenderingEnabled(false);
    m.applyPresentationSnapshot(partial, false);
    QVERIFY(a->partialFrames().isEmpty());
}

namespace {

// The first `received` points of a sweep in progress; the rest not measured yet.
QVector<TraceFrame> sweepInProgress(const QVector<TraceFrame> &sweep, int received)
{
    QVector<TraceFrame> frames = sweep;
    for (TraceFrame &f : frames) {
        f.completeSnapshot = false;
        for (int i = received; i < f.x.size(); ++i)
            f.re[i] = f.im[i] = qQNaN();
    }
    return frames;
}

} // namespace

// A slow sweep is drawn as it arrives over the last complete sweep: right of the sweep position
// the plot keeps the last sweep, also just after a new sweep began.
void PlotContextsTest::sweepInProgressDrawsOverTheLastSweep()
{
    Plots plots;
    PlotContextManager &m = plots.manager;
    RectangularDisplay *a = m.context(0)->display;
    for (int i = 1; i < 4; ++i)
        m.context(i)->display->hide();
    a->setGeometry(0, 0, 700, 450);
    plots.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots.parent));
    m.setFrequencySweepAxis(1e9, 3e9, false);
    m.setProgressiveRenderingEnabled(true);
    m.setSweepProgressVisible(true);
    const QVector<TraceFrame> last = DisplayTest::bandPassFrames(401, 1e9, 3e9, 2e9);
    m.applyTraceFrames(last, true);
    m.completeProgressiveSweep();
    QCPGraph *graph = a->graphForTrace(1);
    QMap<double, double> lastDrawn;
    for (const QCPGraphData &d : *graph->data())
        lastDrawn.insert(d.key, d.value);
    QVERIFY(lastDrawn.size() > 100);

    const QVector<TraceFrame> next = DisplayTest::bandPassFrames(401, 1e9, 3e9, 1.5e9);
    const QColor colour = m.context(0)->palette.first();
    struct Step
    {
        int received;
        bool restarted;
        int lastSweepAfter; // points beyond this index still show the last complete sweep
    };
    // A new sweep, the same sweep further on, and the sweep after it just begun.
    for (const Step step : {Step{200, true, 199}, Step{240, false, 239}, Step{3, true, 239}}) {
        const double position = next.first().x.at(step.received - 1);
        const double oldFrom = next.first().x.at(step.lastSweepAfter);
        m.applyPresentationSnapshot(sweepInProgress(next, step.received), step.restarted);
        m.setSweepProgress(position, step.restarted, false);
        a->replot(QCustomPlot::rpImmediateRefresh);
        int right = 0;
        for (const QCPGraphData &d : *graph->data()) {
            if (d.key <= oldFrom)
                continue;
            ++right;
            QVERIFY2(lastDrawn.contains(d.key) && lastDrawn.value(d.key) == d.value,
                     qPrintable(QStringLiteral("%1 Hz: %2").arg(d.key).arg(d.value)));
        }
        QVERIFY2(right > 50, qPrintable(QString::number(right)));
        QCOMPARE(graph->data()->at(graph->data()->size() - 1)->key, 3e9);
        const QRect area = a->axisRect()->rect().adjusted(1, 1, -1, -1);
        const int cursor = int(a->xAxis->coordToPixel(position));
        const QRect rightOfCursor(QPoint(cursor + 15, area.top()), area.bottomRight());
        DisplayTest::saveGrab(a, QStringLiteral("sweep-in-progress-%1").arg(step.received));
        // The last sweep's curve runs across the whole region, a pixel or more per column.
        const int pixels = DisplayTest::countColour(a->grab().toImage(), colour, rightOfCursor);
        QVERIFY2(pixels > rightOfCursor.width() / 2,
                 qPrintable(QStringLiteral("%1 received: %2 px in %3 columns")
                                .arg(step.received)
                                .arg(pixels)
                                .arg(rightOfCursor.width())));
    }
    // Left of the position the new sweep shows: its pass band at 1.5 GHz is drawn, not the old one's.
    m.applyPresentationSnapshot(sweepInProgress(next, 240), false);
    m.setSweepProgress(next.first().x.at(239), false, false);
    double at15 = qQNaN();
    for (const QCPGraphData &d : *graph->data())
        if (std::abs(d.key - 1.5e9) < 3e6)
            at15 = d.value;
    QVERIFY2(at15 < lastDrawn.lowerBound(1.5e9 - 3e6).value() - 3.0, qPrintable(QString::number(at15)));
}

namespace {

// A graph's points, a not-a-number value compared as such.
QVector<QPair<double, double>> drawnPoints(const QCPGraph *graph)
{
    QVector<QPair<double, double>> points;
    for (const QCPGraphData &d : *graph->data())
        points.push_back({d.key, std::isnan(d.value) ? -1e300 : d.value});
    return points;
}

} // namespace

// A plot that cannot afford to draw every update of a sweep in progress draws the updates that
// came meanwhile together, later: what it then shows is what drawing each of them would have
// shown, across new sweeps, a new range and point count, and a complete sweep supersedes an
// update still waiting.
void PlotContextsTest::updatesTooFastToDrawAreDrawnTogether()
{
    Plots slow;
    Plots each;
    RectangularDisplay *a = slow.manager.context(0)->display;
    RectangularDisplay *b = each.manager.context(0)->display;
    a->setProgressiveDrawIntervalOverride(1500);
    b->setProgressiveDrawIntervalOverride(0);
    PlotContextManager *managers[] = {&slow.manager, &each.manager};
    for (PlotContextManager *m : managers) {
        m->setFrequencySweepAxis(1e9, 3e9, false);
        m->setProgressiveRenderingEnabled(true);
        m->setSweepProgressVisible(true);
        m->applyTraceFrames(DisplayTest::bandPassFrames(401, 1e9, 3e9, 2e9), true);
        m->completeProgressiveSweep();
    }
    struct Update
    {
        int points;
        double stop;
        int received;
        bool restarted;
    };
    const QVector<QVector<Update>> bursts{
        {{401, 3e9, 120, true}, {401, 3e9, 260, false}, {401, 3e9, 4, true}, {401, 3e9, 90, false}},
        {{401, 2.5e9, 150, false}, {601, 2.5e9, 300, true}, {601, 2.5e9, 420, false}},
    };
    for (const QVector<Update> &burst : bursts) {
        // Out of the last wait: the first update is drawn at once, the others wait.
        QTRY_VERIFY_WITH_TIMEOUT(a->progressiveDrawIntervalMs() == 1500 && !a->hasPendingRefresh(), 5000);
        QTest::qWait(1600);
        const quint64 drawn = a->progressiveDrawCount();
        for (int i = 0; i < burst.size(); ++i) {
            const Update &u = burst.at(i);
            const QVector<TraceFrame> sweep = DisplayTest::bandPassFrames(u.points, 1e9, u.stop, 1.6e9);
            const bool newRange = a->xAxis->range().upper != u.stop;
            for (PlotContextManager *m : managers) {
                if (newRange)
                    m->setFrequencySweepAxis(1e9, u.stop, false);
                m->applyPresentationSnapshot(sweepInProgress(sweep, u.received), u.restarted);
                m->setSweepProgress(sweep.first().x.at(u.received - 1), u.restarted, false);
            }
            QCOMPARE(a->progressiveDrawCount(), drawn + 1);
            if (i == 0)
                QCOMPARE(drawnPoints(a->graphForTrace(1)), drawnPoints(b->graphForTrace(1)));
        }
        QVERIFY(drawnPoints(a->graphForTrace(1)) != drawnPoints(b->graphForTrace(1)));
        QTRY_COMPARE_WITH_TIMEOUT(a->progressiveDrawCount(), drawn + 2, 5000);
        QCOMPARE(drawnPoints(a->graphForTrace(1)), drawnPoints(b->graphForTrace(1)));
    }
    // An update waiting when the complete sweep comes is not drawn over it afterwards.
    QTest::qWait(1600);
    const QVector<TraceFrame> sweep = DisplayTest::bandPassFrames(601, 1e9, 2.5e9, 1.8e9);
    for (int received : {100, 200}) {
        for (PlotContextManager *m : managers) {
            m->applyPresentationSnapshot(sweepInProgress(sweep, received), received == 100);
            m->setSweepProgress(sweep.first().x.at(received - 1), received == 100, false);
        }
    }
    for (PlotContextManager *m : managers) {
        m->applyTraceFrames(sweep, true);
        m->completeProgressiveSweep();
    }
    QCOMPARE(drawnPoints(a->graphForTrace(1)), drawnPoints(b->graphForTrace(1)));
    QTest::qWait(1600);
    QCOMPARE(drawnPoints(a->graphForTrace(1)), drawnPoints(b->graphForTrace(1)));
}

// A dense sweep drawn in many updates ends in the picture of the same points drawn in one, and
// all the while right of the sweep position the picture is the last complete sweep's.
void PlotContextsTest::sweepDrawnInPartsEndsAsDrawnAtOnce()
{
    Plots parts;
    Plots once;
    RectangularDisplay *a = parts.manager.context(0)->display;
    RectangularDisplay *b = once.manager.context(0)->display;
    PlotContextManager *managers[] = {&parts.manager, &once.manager};
    const int points = 10001; // some fifteen points a pixel column
    const QVector<TraceFrame> last = DisplayTest::bandPassFrames(points, 1e9, 3e9, 2e9);
    for (PlotContextManager *m : managers) {
        for (int i = 1; i < 4; ++i)
            m->context(i)->display->hide();
        m->context(0)->display->setGeometry(0, 0, 700, 450);
    }
    parts.parent.show();
    once.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parts.parent) && QTest::qWaitForWindowExposed(&once.parent));
    for (PlotContextManager *m : managers) {
        m->context(0)->display->setProgressiveDrawIntervalOverride(0);
        m->setFrequencySweepAxis(1e9, 3e9, false);
        m->setProgressiveRenderingEnabled(true);
        m->setSweepProgressVisible(true);
        m->applyTraceFrames(last, true);
        m->completeProgressiveSweep();
    }
    a->replot(QCustomPlot::rpImmediateRefresh);
    const QImage lastSweep = a->grab().toImage();
    const QRect area = a->axisRect()->rect().adjusted(1, 1, -1, -20); // above the sweep cursor's mark
    const QVector<TraceFrame> next = DisplayTest::bandPassFrames(points, 1e9, 3e9, 1.5e9);
    const int end = 7001;
    for (int received = 1; received <= end; received += received < 50 ? 7 : 613) {
        parts.manager.applyPresentationSnapshot(sweepInProgress(next, received), received == 1);
        parts.manager.setSweepProgress(next.first().x.at(received - 1), received == 1, false);
        a->replot(QCustomPlot::rpImmediateRefresh);
        const QImage image = a->grab().toImage();
        const int cursor = int(a->xAxis->coordToPixel(next.first().x.at(received - 1)));
        const QRect right(QPoint(cursor + 4, area.top()), area.bottomRight());
        QVERIFY(right.width() > 100);
        QVERIFY2(image.copy(right) == lastSweep.copy(right),
                 qPrintable(QStringLiteral("%1 points received").arg(received)));
    }
    parts.manager.applyPresentationSnapshot(sweepInProgress(next, end), false);
    parts.manager.setSweepProgress(next.first().x.at(end - 1), false, false);
    once.manager.applyPresentationSnapshot(sweepInProgress(next, end), true);
    once.manager.setSweepProgress(next.first().x.at(end - 1), true, false);
    for (RectangularDisplay *d : {a, b})
        d->replot(QCustomPlot::rpImmediateRefresh);
    const QImage inParts = a->grab().toImage();
    DisplayTest::saveGrab(a, QStringLiteral("sweep-drawn-in-parts"));
    QVERIFY(inParts != lastSweep);
    QVERIFY(inParts == b->grab().toImage());
    QCOMPARE(drawnPoints(a->graphForTrace(1)), drawnPoints(b->graphForTrace(1)));
}

int runPlotContextsTest(int argc, char **argv)
{
    PlotContextsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_plotcontexts.moc"
