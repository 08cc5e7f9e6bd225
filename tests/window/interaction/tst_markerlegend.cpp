#include "display/contexts/plotcontextmanager.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotmarkerwiring.h"
#include "display/legends/markerlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"
#include "testpaths.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <memory>
#include <presentation/widgets/markerstatusitem.h>

using SParam = VnaAsyncConfigurator::SParam;

class TestMarkerLegend : public QObject
{
    Q_OBJECT

    struct Bench
    {
        std::unique_ptr<TraceManager> traces{new TraceManager};
        std::unique_ptr<MarkerManager> markers{new MarkerManager};
        std::unique_ptr<RectangularDisplay> display{new RectangularDisplay};
        RectPlotContext context;
        MarkerLegend *legend = nullptr;
        int id = -1;

        explicit Bench(SParam parameter = SParam::S21)
        {
            TraceDescription d;
            d.sParam = parameter;
            d.enabled = true;
            id = traces->addTrace(d);
            traces->selectTrace(id);
            display->setTraceManager(traces.get());
            display->setFrequencySweepAxis(0.9e9, 1.1e9, false);
            markers->setTraceDataProvider(traces.get());
            QObject::connect(traces.get(), &TraceManager::traceDataChanged, markers.get(),
                             &MarkerManager::onTraceDataChanged);
            TraceFrame f;
            f.sParam = int(parameter);
            for (int i = 0; i < 201; ++i) {
                const double x = 0.9e9 + 1e6 * i;
                const double u = (x - 1e9) / 10e6;
                f.x << x;
                f.re << std::pow(10.0, -3.0 * u * u / 20.0);
                f.im << 0.0;
            }
            f.authoritative = f.completeSnapshot = true;
            display->clearStaleTraces({f});
            traces->applyTraceDataBatch({f});
            addAvailableMarkers(markers.get(), traces.get(), id, 10);
            context.display = display.get();
            context.traceManager = traces.get();
            context.markerManager = markers.get();
            context.palette = {QColor(255, 200, 0), QColor(0, 200, 255)};
            context.traceColorCount = 2;
            legend = new MarkerLegend(&context, display.get());
            display->setMarkerLegendWidget(legend);
            display->resize(900, 500);
        }
        ~Bench() { display.reset(); }
    };

private slots:
    void hiddenWithoutMarkersShownWithThem()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        b.legend->refresh();
        QVERIFY(!b.legend->isVisible());
        QVERIFY(b.markers->setActive(b.id, 2, true));
        QVERIFY(b.markers->setMarkerPosByKey(b.id, 2, 1e9));
        b.legend->refresh();
        QVERIFY(b.legend->isVisible());
        QVERIFY(b.legend->row(b.id - 1, 1)->isVisible());
        QVERIFY(b.display->axisRect()->rect().contains(b.legend->geometry().center()));
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) + QStringLiteral("/marker-legend.png"));
        // Deactivated: the row and then the legend go.
        b.markers->setActive(b.id, 2, false);
        b.legend->refresh();
        QVERIFY(!b.legend->isVisible());
    }

    // In the Smith view the legend sits 6 px inside the plot's top-left corner, and stays there
    // through replots and resizes; switching views places it again.
    // In the Smith view the legend sits 6 px inside the plot's top-left corner and stays there
    // through replots and resizes, even when the rectangular view had put it elsewhere.
    void smithPlacementSurvivesReplots()
    {
        Bench b(SParam::S11);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        // A curve along the top of the plot: the rectangular view keeps the corner free.
        QVERIFY(b.display->graphCount() > 0);
        const QCPRange range = b.display->graph(0)->valueAxis()->range();
        const double topDb = range.upper - 0.04 * range.size();
        TraceFrame f;
        f.sParam = int(SParam::S11);
        for (int i = 0; i < 201; ++i) {
            f.x << 0.9e9 + 1e6 * i;
            f.re << std::pow(10.0, topDb / 20.0);
            f.im << 0.0;
        }
        f.authoritative = f.completeSnapshot = true;
        b.display->clearStaleTraces({f});
        b.traces->applyTraceDataBatch({f});
        QVERIFY(b.markers->setActive(b.id, 2, true));
        QVERIFY(b.markers->setMarkerPosByKey(b.id, 2, 1e9));
        b.legend->refresh();
        QVERIFY(b.legend->isVisible());
        const auto corner = [&b] { return b.display->axisRect()->rect().topLeft() + QPoint(6, 6); };
        QVERIFY(b.display->updateMarkerLegendPlacement());
        b.display->replot();
        QVERIFY2(b.legend->geometry().topLeft() != corner(), "the rectangular placement should avoid the curve");

        QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
        QCOMPARE(b.legend->geometry().topLeft(), corner());
        for (int i = 0; i < 3; ++i) {
            b.display->replot();
            QCOMPARE(b.legend->geometry().topLeft(), corner());
        }
        b.display->resize(700, 420);
        QCoreApplication::processEvents();
        QCOMPARE(b.legend->geometry().topLeft(), corner());
        b.display->replot();
        QCOMPARE(b.legend->geometry().topLeft(), corner());
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("windowgaps")) + QStringLiteral("/marker-legend-smith.png"));

        // Back to the rectangular view: placed again, away from the curve.
        QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatMagnitudeDb));
        b.display->replot();
        QVERIFY(b.legend->geometry().topLeft() != corner());
    }

    void searchResultsOnThePanel()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        MarkerSearchController search(b.display.get(), b.traces.get(), b.markers.get(), nullptr);
        search.search(b.id);
        QVERIFY(search.hasResult(b.id));
        QVERIFY(b.legend->isVisible());
        QVERIFY(b.legend->searchPanel()->isVisible());
        QCOMPARE(b.legend->searchCaption(0)->text(), QStringLiteral("BW:"));
        // In a power sweep the plot's own controller refuses the search.
        std::unique_ptr<MarkerSearchController> own(createMarkerSearchController(&b.context, nullptr));
        b.display->setPowerSweepAxis(-10.0, 10.0, 201);
        QSignalSpy refused(own.get(), &MarkerSearchController::resultChanged);
        own->search(b.id);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.at(0).at(1).value<BandwidthSearchResult>().status, qint32(SearchUnsupportedAxis));
        b.display->setFrequencySweepAxis(0.9e9, 1.1e9, false);
        search.search(b.id);
        QCOMPARE(b.legend->searchValue(4)->text(), QStringLiteral("50.000"));
        QVERIFY(b.legend->searchValue(5)->text().endsWith(QStringLiteral(" dB")));
        for (int r = 0; r < 6; ++r)
            QVERIFY(b.legend->searchCaption(r)->isVisible());
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) + QStringLiteral("/marker-legend-bandwidth.png"));

        BandwidthSearchResult failed;
        failed.status = SearchNoCrossing;
        failed.traceId = b.id;
        b.legend->setBandwidthSearchResult(failed);
        QCOMPARE(b.legend->searchValue(0)->text(), QStringLiteral("--"));
        QVERIFY(!b.legend->searchCaption(1)->isVisible());

        XDbSearchResult left;
        left.status = SearchOk;
        left.traceId = b.id;
        left.direction = SearchPanelEnums::Left;
        left.levelDb = -3;
        left.targetValue = -3;
        left.leftX = 0.99e9;
        b.legend->setXDbSearchResult(left);
        QCOMPARE(b.legend->searchCaption(0)->text(), QStringLiteral("X dB:"));
        QCOMPARE(b.legend->searchValue(0)->text(), QStringLiteral("-3.000 dB"));
        QVERIFY(b.legend->searchCaption(2)->isVisible());
        QVERIFY(!b.legend->searchCaption(3)->isVisible());
        QVERIFY(!b.legend->searchCaption(4)->isVisible());

        b.legend->clearSearchResults();
        QVERIFY(!b.legend->searchPanel()->isVisible());
    }
};

QTEST_MAIN(TestMarkerLegend)
#include "tst_markerlegend.moc"
