#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/contexts/plotmarkerwiring.h"
#include "display/legends/markerlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "lookwalk.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"
#include "presentation/theme/thememanager.h"
#include "testpaths.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTime>
#include <QtTest>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <presentation/smith/plotmarker.h>
#include <presentation/widgets/markerstatusitem.h>

using SParam = VnaAsyncConfigurator::SParam;

namespace {

// The readout box's ground as it shows over an empty part of the plot.
QColor shownGround()
{
    auto *theme = Controls::ThemeManager::instance();
    const QColor over = theme->getColor(QStringLiteral("readoutGroundColor"));
    const QColor under = theme->backgroundColor();
    const double a = over.alphaF();
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a),
                            over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

QColor sheetColour(const QString &sheet)
{
    const QRegularExpression colour(QStringLiteral("color:(#[0-9a-fA-F]{6});"));
    return QColor(colour.match(sheet).captured(1));
}

} // namespace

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
            QObject::connect(traces.get(), &TraceManager::traceDisplayFormatChanged, markers.get(),
                             &MarkerManager::onTraceDisplayFormatChanged);
            sweep(parameter, [](int i) {
                const double u = (1e6 * i - 0.1e9) / 10e6;
                return std::complex<double>(std::pow(10.0, -3.0 * u * u / 20.0));
            });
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

        // A whole sweep of 201 points from 0.9 to 1.1 GHz, each point's value as given.
        void sweep(SParam parameter, const std::function<std::complex<double>(int)> &value)
        {
            TraceFrame f;
            f.sParam = int(parameter);
            for (int i = 0; i < 201; ++i) {
                const std::complex<double> v = value(i);
                f.x << 0.9e9 + 1e6 * i;
                f.re << v.real();
                f.im << v.imag();
            }
            f.authoritative = f.completeSnapshot = true;
            display->clearStaleTraces({f});
            traces->applyTraceDataBatch({f});
        }
    };

    // How a readout box in the corner grows.
    enum Growth { MarkersAdded, SearchShown, ValueWider };
    // Where markers crowd.
    enum Crowd { AtThePeak, DownTheSkirt };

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
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                               QStringLiteral("/marker-legend.png"));
        // Deactivated: the row and then the legend go.
        b.markers->setActive(b.id, 2, false);
        b.legend->refresh();
        QVERIFY(!b.legend->isVisible());
    }

    // In the rectangular view the legend takes the first free place 6 px inside the plotting area
    // and 10 px from its right edge; a trace switched off takes no place from it.
    void rectangularPlacementKeepsOffTheShownTraces()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        const QCPRange range = b.display->valueAxisForTrace(b.id)->range();
        auto level = [&range](double fraction) {
            return std::complex<double>(std::pow(10.0, (range.lower + fraction * range.size()) / 20.0));
        };
        // Along the top for the first 30 % of the sweep, then along the bottom: both left places
        // and the bottom-right one are covered.
        b.sweep(SParam::S21, [&](int i) { return level(i < 60 ? 0.96 : 0.04); });
        QVERIFY(b.markers->setActive(b.id, 2, true));
        QVERIFY(b.markers->setMarkerPosByKey(b.id, 2, 1e9));
        b.legend->refresh();
        QVERIFY(b.legend->isVisible());
        const auto spots = [&b] {
            return DisplayMath::overlaySpots(b.display->axisRect()->rect(), b.legend->size(), 10);
        };
        QCOMPARE(b.legend->geometry(), spots()[4]);

        // A second trace across the middle takes the right side too: the top-right corner is left.
        TraceDescription d;
        d.sParam = SParam::S11;
        const int other = b.traces->addTrace(d);
        QVERIFY(b.traces->setTraceEnabled(other, true));
        QVERIFY(b.display->valueAxisForTrace(other));
        const double middle = b.display->valueAxisForTrace(other)->range().center();
        b.sweep(SParam::S11, [middle](int) { return std::complex<double>(std::pow(10.0, middle / 20.0)); });
        QCPGraph *graph = b.display->graphForTrace(other);
        QVERIFY(graph && graph->visible());
        const double y = graph->valueAxis()->coordToPixel(graph->data()->at(0)->value);
        QVERIFY(QRectF(spots()[4]).contains(QPointF(spots()[4].center().x(), y)));
        QVERIFY(b.display->updateMarkerLegendPlacement());
        QCOMPARE(b.legend->geometry(), spots()[5]);
        // Switched off, it is not in the way any more.
        QVERIFY(b.traces->setTraceEnabled(other, false));
        QVERIFY(!graph->visible() && !graph->data()->isEmpty());
        QVERIFY(b.display->updateMarkerLegendPlacement());
        QCOMPARE(b.legend->geometry(), spots()[4]);
    }

    // In the Smith view, with the trace clear of it, the legend sits 6 px inside the plot's
    // top-left corner and stays there through replots and resizes, even when the rectangular view
    // had put it elsewhere; switching views places it again.
    void smithPlacementSurvivesReplots()
    {
        Bench b(SParam::S11);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        // A curve along the top of the plot: the rectangular view keeps the corner free.
        QVERIFY(b.display->graphCount() > 0);
        const QCPRange range = b.display->graph(0)->valueAxis()->range();
        const double topDb = range.upper - 0.04 * range.size();
        b.sweep(SParam::S11, [topDb](int) { return std::complex<double>(std::pow(10.0, topDb / 20.0)); });
        QVERIFY(b.markers->setActive(b.id, 2, true));
        QVERIFY(b.markers->setMarkerPosByKey(b.id, 2, 1e9));
        b.legend->refresh();
        QVERIFY(b.legend->isVisible());
        const auto corner = [&b] { return b.display->axisRect()->rect().topLeft() + QPoint(6, 6); };
        QVERIFY(b.display->updateMarkerLegendPlacement());
        b.display->replot();
        QVERIFY2(b.legend->geometry().topLeft() != corner(),
                 "the rectangular placement should avoid the curve");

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
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("windowgaps")) +
                               QStringLiteral("/marker-legend-smith.png"));

        // Back to the rectangular view: placed again, away from the curve.
        QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatMagnitudeDb));
        b.display->replot();
        QVERIFY(b.legend->geometry().topLeft() != corner());
    }

    // Three markers a point apart, one of them a Delta: no two labels overprint, every frequency
    // of the table reads at the sweep's resolution, and the Delta shows its stimulus difference.
    void readoutTableReadsCleanly()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        for (int l = 1; l <= 3; ++l) {
            QVERIFY(b.markers->setActive(b.id, l, true));
            QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, l, 99 + l));
        }
        QVERIFY(b.markers->makeDelta(b.id, 3, 1));
        // The plot labels of a plot context follow the marker names.
        for (int l = 1; l <= 3; ++l) {
            QVERIFY(b.display->addMarkerVisual(b.id, l, 99 + l,
                                               l == 3 ? Plot::MarkerType(1) : Plot::MarkerType(0)));
            b.display->setMarkerLabelText(b.id, l, markerLabelText(b.markers.get(), b.id, l));
            b.display->setMarkerVisible(b.id, l, true);
        }
        b.legend->refresh();
        b.display->replot(QCustomPlot::rpImmediateRefresh);

        QVector<QRectF> boxes;
        for (const RectangularDisplay::MarkerVisual &v : b.display->markerVisuals()) {
            QCPItemText *label = v.marker->getLabel();
            QVERIFY(label && v.marker->isVisible());
            const QSizeF text = QFontMetricsF(label->font()).size(0, label->text());
            const QPointF at = label->position->pixelPosition();
            const bool above = label->positionAlignment() & Qt::AlignBottom;
            boxes.push_back(
                QRectF(QPointF(at.x() - text.width() / 2.0, above ? at.y() - text.height() : at.y()), text));
        }
        QCOMPARE(boxes.size(), 3);
        for (int i = 0; i < boxes.size(); ++i)
            for (int j = i + 1; j < boxes.size(); ++j)
                QVERIFY2(!boxes[i].intersects(boxes[j]),
                         qPrintable(QStringLiteral("labels %1 and %2").arg(i).arg(j)));

        auto keyText = [&b](int l) {
            return b.legend->row(b.id - 1, l - 1)->findChild<QLabel *>(QStringLiteral("keyLabel"))->text();
        };
        QCOMPARE(keyText(1), QStringLiteral("1.000GHz"));
        QCOMPARE(keyText(2), QStringLiteral("1.001GHz"));
        QCOMPARE(keyText(3), QStringLiteral("\u03942MHz"));

        MarkerSearchController search(b.display.get(), b.traces.get(), b.markers.get(), nullptr);
        search.search(b.id);
        QVERIFY(search.hasResult(b.id));
        b.legend->refresh();
        // The search block reads at three decimals of its unit, not at the sweep's resolution.
        QCOMPARE(b.legend->searchValue(0)->text(), QStringLiteral("20.000MHz"));
        QCOMPARE(b.legend->searchValue(1)->text(), QStringLiteral("1.000GHz"));
        QCOMPARE(b.legend->searchValue(2)->text(), QStringLiteral("990.000MHz"));
        // Each caption stands left of its value.
        for (int row = 0; row < 3; ++row)
            QVERIFY(b.legend->searchCaption(row)->geometry().right() <
                    b.legend->searchValue(row)->geometry().left());
        // The user's three markers kept their places beside the search's own.
        QCOMPARE(b.markers->get(b.id, 2)->dataIndex, 101.0);
        QCOMPARE(int(b.markers->get(b.id, 3)->type), int(MarkerTypeEnums::Delta));
    }

    // Rows stand in trace-then-marker order whatever order the markers came in; a hidden trace's
    // markers leave the box; the selected marker's row carries the mark.
    void rowsFollowTracesAndSelection()
    {
        Bench b;
        TraceDescription d;
        d.sParam = SParam::S11;
        d.enabled = true;
        const int second = b.traces->addTrace(d);
        b.sweep(SParam::S11, [](int) { return std::complex<double>(0.5); });
        addAvailableMarkers(b.markers.get(), b.traces.get(), second, 10);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        const auto place = [&b](int t, int l, double index) {
            QVERIFY(b.markers->setActive(t, l, true));
            QVERIFY(b.markers->setMarkerPosByDataIndex(t, l, index));
            b.legend->markDirty();
            b.legend->refresh();
        };
        place(b.id, 3, 90);
        place(second, 1, 100);
        place(b.id, 2, 110);
        MarkerStatusItem *first2 = b.legend->row(b.id - 1, 1);
        MarkerStatusItem *first3 = b.legend->row(b.id - 1, 2);
        MarkerStatusItem *other1 = b.legend->row(second - 1, 0);
        QVERIFY(first2->isVisible() && first3->isVisible() && other1->isVisible());
        QVERIFY(first2->geometry().top() < first3->geometry().top());
        QVERIFY(first3->geometry().top() < other1->geometry().top());

        const auto marked = [](MarkerStatusItem *item) {
            for (const QLabel *label : item->findChildren<QLabel *>())
                if (!label->property("PixmapPath").toString().isEmpty())
                    return true;
            return false;
        };
        b.markers->selectMarker(b.id, 3);
        b.legend->markDirty();
        b.legend->refresh();
        QVERIFY(marked(first3));
        QVERIFY(!marked(first2) && !marked(other1));

        // The tenth marker's row takes the mark as well.
        place(b.id, 10, 150);
        b.markers->selectMarker(b.id, 10);
        b.legend->markDirty();
        b.legend->refresh();
        QVERIFY(marked(b.legend->row(b.id - 1, 9)));
        QVERIFY(!marked(first3));

        QVERIFY(b.traces->setTraceEnabled(second, false));
        b.legend->markDirty();
        b.legend->refresh();
        QVERIFY(!other1->isVisible());
        QVERIFY(first3->isVisible());
    }

    // Grabs of the readouts as a user meets them: several markers, a Delta and a search block on
    // a log-magnitude trace, then the same markers on the Smith chart as impedances; Dark and
    // Light, English and Chinese.
    void readoutGrabs()
    {
        LookWalk walk;
        QVERIFY(walk.loadLanguages());
        for (const Look &look : walk.looks()) {
            walk.apply(look);
            Bench b(SParam::S11);
            // The curve's top in view, so the names on the plot show beside their markers.
            b.traces->setRefPosDiv(b.id, 9);
            b.traces->setScale(b.id, 2);
            b.display->show();
            QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
            const int at[] = {100, 101, 104, 160};
            for (int l = 1; l <= 4; ++l) {
                QVERIFY(b.markers->setActive(b.id, l, true));
                QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, l, at[l - 1]));
                QVERIFY(b.display->addMarkerVisual(b.id, l, at[l - 1], Plot::MarkerType(l == 3 ? 1 : 0)));
                b.display->setMarkerVisible(b.id, l, true);
            }
            QVERIFY(b.markers->makeDelta(b.id, 3, 1));
            for (int l = 1; l <= 4; ++l)
                b.display->setMarkerLabelText(b.id, l, markerLabelText(b.markers.get(), b.id, l));
            MarkerSearchController search(b.display.get(), b.traces.get(), b.markers.get(), nullptr);
            search.search(b.id);
            QVERIFY(search.hasResult(b.id));
            b.legend->refresh();
            b.display->replot(QCustomPlot::rpImmediateRefresh);
            QVERIFY(b.legend->searchPanel()->isVisible());
            b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                                   QStringLiteral("/readouts-%1.png").arg(look.name()));
            QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
            b.legend->markDirty();
            b.legend->refresh();
            b.display->replot(QCustomPlot::rpImmediateRefresh);
            QCoreApplication::processEvents();
            b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                                   QStringLiteral("/readouts-smith-%1.png").arg(look.name()));
            // Every impedance value stays whole inside its row.
            MarkerStatusItem *row = b.legend->row(b.id - 1, 0);
            QVERIFY(row->isVisible());
            QVERIFY(row->width() <= b.legend->width());
        }
    }

    // A refresh asked for while the plot is hidden is not lost: shown again, the legend reads the
    // markers as they are now, at once.
    void refreshWhileHiddenShowsOnReturn()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.markers->setActive(b.id, 2, true));
        QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 2, 100));
        b.legend->refresh();
        auto keyText = [&b] {
            return b.legend->row(b.id - 1, 1)->findChild<QLabel *>(QStringLiteral("keyLabel"))->text();
        };
        QCOMPARE(keyText(), QStringLiteral("1.000GHz"));
        b.display->hide();
        QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 2, 150));
        b.legend->refresh();
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        b.legend->refresh();
        QCOMPARE(keyText(), QStringLiteral("1.050GHz"));
    }

    // A box that went with the last marker comes back with the next one at the best place for
    // the traces as they are then, not where it stood before, over a trace that moved there.
    void returningBoxAvoidsTheTraces()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        const QCPRange range = b.display->graph(0)->valueAxis()->range();
        const auto flatAt = [&b](double db) {
            b.sweep(SParam::S21, [db](int) { return std::complex<double>(std::pow(10.0, db / 20.0)); });
        };
        const QRect area = b.display->axisRect()->rect();
        // Along the top first: the box goes low.
        flatAt(range.upper - 0.04 * range.size());
        QVERIFY(b.markers->setActive(b.id, 2, true));
        QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 2, 100));
        b.legend->refresh();
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(b.legend->isVisible());
        QVERIFY(b.legend->geometry().center().y() > area.center().y());
        QVERIFY(b.markers->setActive(b.id, 2, false));
        b.legend->refresh();
        QVERIFY(!b.legend->isVisible());
        // Then along the bottom: the box comes back high.
        flatAt(range.lower + 0.04 * range.size());
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(b.markers->setActive(b.id, 2, true));
        b.legend->refresh();
        QVERIFY(b.legend->isVisible());
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY2(b.legend->geometry().center().y() < area.center().y(),
                 qPrintable(QStringLiteral("box at y %1 over the trace").arg(b.legend->geometry().top())));
    }

    void valuesStayInsideTheirPills_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("fallPerPointDb");
        QTest::addColumn<int>("valueRoom");
        QTest::addColumn<int>("pills");
        QTest::addColumn<QString>("grab");
        // Impedances widen their columns by the text, as a lone dB value below -100 dB does.
        QTest::newRow("impedance") << int(TraceManager::FormatSmithImpedanceRj) << 0.0 << 8 << 16
                                   << QStringLiteral("marker-legend-pills");
        QTest::newRow("log magnitude") << int(TraceManager::FormatMagnitudeDb) << 0.6 << 4 << 8
                                       << QStringLiteral("marker-legend-pills-db");
    }

    // Every text sits whole inside its pill with room to spare, in the bold face of a selected row
    // too.
    void valuesStayInsideTheirPills()
    {
        QFETCH(int, format);
        QFETCH(double, fallPerPointDb);
        QFETCH(int, valueRoom);
        QFETCH(int, pills);
        QFETCH(QString, grab);
        Bench b(SParam::S11);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        // A reflection circling at 0.9 (hundreds of ohms, inductive and capacitive), or falling
        // towards -120 dB.
        b.sweep(SParam::S11, [fallPerPointDb](int i) {
            return std::polar(0.9 * std::pow(10.0, -fallPerPointDb * i / 20.0), 0.03 * i);
        });
        QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::TraceDataFormat(format)));
        const int at[] = {2, 30, 120, 190};
        for (int l = 1; l <= 4; ++l) {
            QVERIFY(b.markers->setActive(b.id, l, true));
            QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, l, at[l - 1]));
        }
        b.markers->selectMarker(b.id, 1);
        b.legend->markDirty();
        b.legend->refresh();
        int checked = 0;
        for (int l = 1; l <= 4; ++l) {
            MarkerStatusItem *row = b.legend->row(b.id - 1, l - 1);
            QVERIFY(row->isVisible());
            for (const char *name : {"keyLabel", "valueLabel1", "valueLabel2", "valueLabel3"}) {
                auto *pill = row->findChild<QLabel *>(QLatin1String(name));
                if (!pill->isVisible() || pill->text().isEmpty())
                    continue;
                QFont bold = pill->font();
                bold.setBold(true);
                const int text = QFontMetrics(bold).horizontalAdvance(pill->text());
                const QString what = QStringLiteral("M%1 %2 \"%3\" %4 in %5")
                                         .arg(l)
                                         .arg(QLatin1String(name), pill->text())
                                         .arg(text)
                                         .arg(pill->width());
                // The key reads from its pill's left edge with 4 px to spare; a value stands
                // right-aligned with room of its pill's ground before it.
                const int room = qstrcmp(name, "keyLabel") == 0 ? 4 : valueRoom;
                QVERIFY2(pill->contentsRect().width() - text >= room, qPrintable(what));
                ++checked;
            }
        }
        QCOMPARE(checked, pills);
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        QCoreApplication::processEvents();
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) + QLatin1Char('/') +
                               grab + QStringLiteral(".png"));
    }

    // On a narrow plot the box keeps 230 px of the plot free and wraps its rows between values
    // instead of covering the traces; each value stays whole inside the box.
    void narrowPlotWrapsTheRows()
    {
        Bench b(SParam::S11);
        b.display->resize(520, 400);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        b.sweep(SParam::S11, [](int i) { return std::polar(0.9, 0.03 * i); });
        QVERIFY(b.traces->setTraceDisplayFormat(b.id, TraceManager::FormatSmithImpedanceRj));
        QVERIFY(b.markers->setActive(b.id, 1, true));
        QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 1, 2));
        b.legend->markDirty();
        b.legend->refresh();
        MarkerStatusItem *row = b.legend->row(b.id - 1, 0);
        QVERIFY(row->isVisible());
        const int plot = b.display->axisRect()->rect().width();
        QVERIFY2(row->preferredSingleLineWidth() > plot - 230, "the row would not fit on one line");
        QVERIFY2(b.legend->width() <= std::max(180, plot - 230) ||
                     b.legend->width() == row->minimumWrappedWidth(),
                 qPrintable(QStringLiteral("%1 of %2").arg(b.legend->width()).arg(plot)));
        QVERIFY(row->height() > 2 * row->fontMetrics().height());
        QVERIFY(row->width() <= b.legend->width());
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                               QStringLiteral("/marker-legend-narrow.png"));
    }

    void tallBoxStaysInsideThePlot_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("oneLine");
        // Wrapped, ten rows would run past the plot's bottom; on one line they fit.
        QTest::newRow("rows take one line") << 420 << true;
        // Even on one line they would not: the box is bounded to the plotting area.
        QTest::newRow("box bounded") << 220 << false;
    }

    // A readout box on a narrow plot never runs past the plotting area, however many rows it holds.
    void tallBoxStaysInsideThePlot()
    {
        QFETCH(int, height);
        QFETCH(bool, oneLine);
        Bench b;
        b.display->resize(400, height);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        for (int l = 1; l <= 10; ++l) {
            QVERIFY(b.markers->setActive(b.id, l, true));
            QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, l, 15 * l));
        }
        b.legend->markDirty();
        b.legend->refresh();
        QTRY_VERIFY(b.legend->isVisible());
        const QRect area = b.display->axisRect()->rect();
        MarkerStatusItem *row = b.legend->row(b.id - 1, 0);
        QVERIFY2(row->preferredSingleLineWidth() > std::max(180, area.width() - 230),
                 "the rows would not wrap on this plot");
        QCoreApplication::processEvents();
        const QString where = QStringLiteral("box %1,%2 %3x%4 in %5,%6 %7x%8")
                                  .arg(b.legend->x())
                                  .arg(b.legend->y())
                                  .arg(b.legend->width())
                                  .arg(b.legend->height())
                                  .arg(area.x())
                                  .arg(area.y())
                                  .arg(area.width())
                                  .arg(area.height());
        QVERIFY2(area.contains(b.legend->geometry()), qPrintable(where));
        // The rows shown are whole and none overprints another; bounded, the box keeps those from the top.
        int shown = 0;
        int bottom = -1;
        for (int l = 0; l < 10; ++l) {
            const MarkerStatusItem *r = b.legend->row(b.id - 1, l);
            if (!r->isVisible())
                continue;
            QCOMPARE(shown, l);
            ++shown;
            QVERIFY2(b.legend->rect().contains(r->geometry()), qPrintable(where));
            QVERIFY2(r->y() > bottom, qPrintable(where));
            bottom = r->geometry().bottom();
        }
        QCOMPARE(shown == 10, oneLine);
        QVERIFY(shown >= 1);
        if (oneLine)
            QVERIFY2(row->height() < 2 * row->fontMetrics().height(), qPrintable(where));
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                               QStringLiteral("/marker-legend-tall-%1.png").arg(height));
    }

    void searchBlockReadsOnTheGround_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("trace");
        QTest::addColumn<QColor>("text");
        // Yellow on the light ground keeps its hue, dark enough to read; on Dark it reads as it is.
        QTest::newRow("yellow on light")
            << int(Controls::ThemeManager::Light) << QColor(0xff, 0xff, 0x00) << QColor(0x6b, 0x6b, 0x00);
        QTest::newRow("yellow on dark")
            << int(Controls::ThemeManager::Dark) << QColor(0xff, 0xff, 0x00) << QColor(0xff, 0xff, 0x00);
    }

    // The bandwidth-search block is written in the trace's hue as the rows above it are.
    void searchBlockReadsOnTheGround()
    {
        QFETCH(int, theme);
        QFETCH(QColor, trace);
        QFETCH(QColor, text);
        const RowLook look(QStringLiteral("English"), theme);
        Bench b;
        RectangularDisplay::TraceGraphStyle style = b.display->traceGraphStyle(b.id);
        style.pen.setColor(trace);
        b.display->setTraceGraphStyle(b.id, style);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        MarkerSearchController search(b.display.get(), b.traces.get(), b.markers.get(), nullptr);
        search.search(b.id);
        QVERIFY(search.hasResult(b.id));
        QVERIFY(b.legend->searchPanel()->isVisible());
        const QString sheet = QStringLiteral("color:%1;").arg(text.name());
        for (int r = 0; r < 6; ++r) {
            QCOMPARE(b.legend->searchCaption(r)->styleSheet(), sheet);
            QCOMPARE(b.legend->searchValue(r)->styleSheet(), sheet);
        }
        // The text shows in that colour on the grab.
        QLabel *value = b.legend->searchValue(0);
        const QImage image = value->grab().toImage();
        bool seen = false;
        for (int y = 0; y < image.height() && !seen; ++y)
            for (int x = 0; x < image.width() && !seen; ++x) {
                const QColor c = image.pixelColor(x, y);
                seen = qAbs(c.red() - text.red()) <= 12 && qAbs(c.green() - text.green()) <= 12 &&
                       qAbs(c.blue() - text.blue()) <= 12;
            }
        QVERIFY(seen);
    }

    void namesAndSearchBlockHaveAGround_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("dark") << int(Controls::ThemeManager::Dark);
        QTest::newRow("light") << int(Controls::ThemeManager::Light);
    }

    // A trace running under the box shows through neither a marker's name nor the search block:
    // both are drawn on the ground the values have.
    void namesAndSearchBlockHaveAGround()
    {
        QFETCH(int, theme);
        const RowLook look(QStringLiteral("English"), theme);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        MarkerSearchController search(b.display.get(), b.traces.get(), b.markers.get(), nullptr);
        search.search(b.id);
        QVERIFY(b.legend->searchPanel()->isVisible());
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        const QImage image = b.display->grab().toImage();
        const QColor ground = shownGround();
        // The share of a widget's pixels on the display's grab that show the ground.
        const auto groundShare = [&](const QWidget *w) {
            const QRect r(w->mapTo(b.display.get(), QPoint(0, 0)), w->size());
            int hits = 0;
            int all = 0;
            for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
                for (int x = r.left() + 2; x < r.right() - 1; ++x, ++all) {
                    const QColor c = image.pixelColor(x, y);
                    hits += qAbs(c.red() - ground.red()) <= 6 && qAbs(c.green() - ground.green()) <= 6 &&
                                    qAbs(c.blue() - ground.blue()) <= 6
                                ? 1
                                : 0;
                }
            return all ? double(hits) / all : 0.0;
        };
        int names = 0;
        for (MarkerStatusItem *row : b.legend->findChildren<MarkerStatusItem *>()) {
            if (!row->isVisible())
                continue;
            QLabel *name = row->findChild<QLabel *>(QStringLiteral("nameLabel"));
            QVERIFY(name);
            ++names;
            QVERIFY2(groundShare(name) > 0.5, qPrintable(QStringLiteral("%1: %2 of its pixels on the ground")
                                                             .arg(name->text())
                                                             .arg(groundShare(name))));
        }
        QVERIFY(names >= 4);
        // The box stands off the plot's ground as much in Light as in Dark.
        const QColor plot = Controls::ThemeManager::instance()->backgroundColor();
        QVERIFY2(Controls::contrastRatio(ground, plot) >= 1.15,
                 qPrintable(QStringLiteral("%1 on %2").arg(ground.name(), plot.name())));
        for (int r = 0; r < 6; ++r) {
            QWidget *grid = b.legend->searchCaption(r)->parentWidget();
            QVERIFY2(
                groundShare(grid) > 0.5,
                qPrintable(
                    QStringLiteral("search block: %1 of its pixels on the ground").arg(groundShare(grid))));
        }
    }

    // A row made in one theme reads in the other: its text takes the shade the new ground needs.
    void rowTextFollowsTheTheme()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.markers->setActive(b.id, 2, true));
        QVERIFY(b.markers->setMarkerPosByKey(b.id, 2, 1e9));
        b.legend->refresh();
        MarkerStatusItem *row = b.legend->row(b.id - 1, 1);
        QVERIFY(row && row->isVisible());
        auto *theme = Controls::ThemeManager::instance();
        const QColor trace = b.context.palette.at((b.id - 1) % b.context.palette.size());
        QCOMPARE(row->styleSheet(), QStringLiteral("color:%1;").arg(theme->legibleHue(trace).name()));
        const RowLook light(QStringLiteral("English"), int(Controls::ThemeManager::Light));
        QVERIFY(theme->legibleHue(trace) != trace);
        QCOMPARE(row->styleSheet(), QStringLiteral("color:%1;").arg(theme->legibleHue(trace).name()));
    }

    void resultOfAnEarlierSweep_data()
    {
        QTest::addColumn<bool>("xDb");
        QTest::addColumn<int>("theme");
        QTest::newRow("bandwidth, dark") << false << int(Controls::ThemeManager::Dark);
        QTest::newRow("bandwidth, light") << false << int(Controls::ThemeManager::Light);
        QTest::newRow("x dB, dark") << true << int(Controls::ThemeManager::Dark);
        QTest::newRow("x dB, light") << true << int(Controls::ThemeManager::Light);
    }

    // A result is found on one sweep of its trace. The next sweeps of a live measurement on the
    // same grid are that sweep again; once the trace shows another grid, the block reads as the
    // result of an earlier sweep, with the time it was found, still at 4.5 : 1 on its ground,
    // until the next search.
    void resultOfAnEarlierSweep()
    {
        QFETCH(bool, xDb);
        QFETCH(int, theme);
        const RowLook look(QStringLiteral("English"), theme);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        MarkerSearchController search(b.display.get(), b.traces.get(), b.markers.get(), nullptr);
        const QTime before = QTime::currentTime().addSecs(-1);
        const auto run = [&] {
            if (xDb)
                search.searchXDb(b.id);
            else
                search.search(b.id);
        };
        run();
        QVERIFY(b.legend->searchPanel()->isVisible());
        QLabel *age = b.legend->searchAge();
        QVERIFY(age);
        QVERIFY(!age->isVisible());
        const QString value = b.legend->searchValue(0)->text();
        const auto readable = [&] {
            for (int r = 0; r < 2; ++r) {
                const QColor c = sheetColour(b.legend->searchCaption(r)->styleSheet());
                if (!c.isValid() || Controls::contrastRatio(c, shownGround()) < 4.5)
                    return QStringLiteral("%1 on %2: %3 : 1")
                        .arg(c.name(), shownGround().name())
                        .arg(Controls::contrastRatio(c, shownGround()));
            }
            return QString();
        };
        QVERIFY2(readable().isEmpty(), qPrintable(readable()));

        // The next sweeps of the running measurement, on the same grid: nothing earlier about it.
        // A sweep of the grid of `points`, of which the first `taken` have arrived.
        const auto sweepWith = [&](double gain, int points, int taken = -1) {
            TraceFrame f;
            f.sParam = int(SParam::S21);
            for (int i = 0; i < (taken < 0 ? points : taken); ++i) {
                const double x = 0.9e9 + 0.2e9 * i / (points - 1);
                const double u = (x - 1e9) / 10e6;
                f.x << x;
                f.re << gain * std::pow(10.0, -3.0 * u * u / 20.0);
                f.im << 0.0;
            }
            f.authoritative = f.completeSnapshot = true;
            b.display->clearStaleTraces({f});
            b.traces->applyTraceDataBatch({f});
            b.legend->markDirty();
            b.legend->refresh();
        };
        for (int k = 0; k < 3; ++k) {
            sweepWith(k % 2 ? 0.99 : 1.0, 201);
            QVERIFY(!age->isVisible());
        }
        // A sweep in progress, its first points in: still that grid.
        sweepWith(1.0, 201, 150);
        QVERIFY(!age->isVisible());
        // Another grid: the figures stay, marked with the time they were found, still readable.
        sweepWith(1.0, 401);
        QVERIFY(b.legend->searchPanel()->isVisible());
        QCOMPARE(b.traces->traceData(b.id)->x.size(), 401);
        QVERIFY(age->isVisible());
        QVERIFY(b.legend->rect().contains(age->mapTo(b.legend, age->rect().bottomRight())));
        const QRegularExpression said(QStringLiteral("^Earlier sweep, (\\d\\d:\\d\\d:\\d\\d)$"));
        const QRegularExpressionMatch m = said.match(age->text());
        QVERIFY2(m.hasMatch(), qPrintable(age->text()));
        const QTime at = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss"));
        QVERIFY(at >= before && at <= QTime::currentTime());
        QCOMPARE(b.legend->searchValue(0)->text(), value);
        QVERIFY2(readable().isEmpty(), qPrintable(readable()));
        const QColor ageColour = sheetColour(age->styleSheet());
        QVERIFY(Controls::contrastRatio(ageColour, shownGround()) >= 4.5);

        // Searched again on this grid: a result of this sweep.
        run();
        b.legend->refresh();
        QVERIFY(!age->isVisible());

        // A result restored before its trace has data takes the grid the trace then shows.
        BandwidthSearchResult held = search.result(b.id);
        held.dataRevision += 1000;
        b.traces->clearLiveData();
        b.legend->clearSearchResults();
        b.legend->setBandwidthSearchResult(held);
        sweepWith(1.0, 401);
        QVERIFY(!age->isVisible());
        sweepWith(1.0, 201);
        QVERIFY(age->isVisible());
    }

    // Before the first data of a new sweep (the markers already on its grid) every frequency of
    // the table reads at that sweep's resolution, not at full precision beside a rounded one.
    void newSweepReadsAtItsGridBeforeItsData()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        for (int l = 1; l <= 2; ++l)
            QVERIFY(b.markers->setActive(b.id, l, true));
        QVERIFY(b.markers->setMarkerPosByKey(b.id, 1, 0.95e9));
        QVERIFY(b.markers->setMarkerPosByKey(b.id, 2, 1.05e9));
        VnaRecords::AppliedConfig cfg;
        cfg.mode = VnaRecords::Mode::FreqSweep;
        VnaRecords::FreqSweepProfile p;
        p.startFreq = 100e3;
        p.stopFreq = 6e9;
        p.points = 1001;
        p.sweepType = VnaRecords::SweepType::Linear;
        cfg.profile = QVariant::fromValue(p);
        b.traces->clearLiveData();
        b.markers->applySweepConfig(cfg);
        b.legend->markDirty();
        b.legend->refresh();
        int rows = 0;
        for (MarkerStatusItem *row : b.legend->findChildren<MarkerStatusItem *>()) {
            if (!row->isVisible())
                continue;
            ++rows;
            // 5.9999 MHz apart: to the MHz ("950MHz", "1.050GHz", never "1.05GHz").
            const QString key = row->findChild<QLabel *>(QStringLiteral("keyLabel"))->text();
            QVERIFY2(
                QRegularExpression(QStringLiteral("^(\\d{1,3}MHz|\\d\\.\\d{3}GHz)$")).match(key).hasMatch(),
                qPrintable(key));
        }
        QCOMPARE(rows, 2);
    }

    void growingBoxKeepsItsCorner_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("markers added") << int(MarkersAdded);
        QTest::newRow("search block added") << int(SearchShown);
        QTest::newRow("value wider") << int(ValueWider);
    }

    // A box in the bottom-right corner that grows (more rows, a search block below them, a value
    // with more digits) is placed again at once, so it never reaches past the plot's edge waiting
    // for the next replot.
    void growingBoxKeepsItsCorner()
    {
        QFETCH(int, change);
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        // A trace zigzagging over the left part of the plot, then flat at mid height but for one
        // point under the marker, below the plot in every sweep: the bottom-right corner is the
        // first free place, and stays so.
        const QCPRange range = b.display->graph(0)->valueAxis()->range();
        const auto sweep = [&](double dipDb) {
            b.sweep(SParam::S21, [&](int i) {
                double db = range.center();
                if (i < 40)
                    db = i % 2 ? range.upper - 0.05 * range.size() : range.lower + 0.05 * range.size();
                else if (i == 100)
                    db = dipDb;
                return std::complex<double>(std::pow(10.0, db / 20.0));
            });
        };
        sweep(-3.0);
        QVERIFY(b.markers->setActive(b.id, 1, true));
        QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, 1, 100));
        b.legend->refresh();
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        const QRect area = b.display->axisRect()->rect();
        const QRect before = b.legend->geometry();
        QVERIFY2(before.center().x() > area.center().x() && before.center().y() > area.center().y(),
                 "the box should start in the bottom-right corner");
        if (change == SearchShown) {
            MarkerSearchController controller(b.display.get(), b.traces.get(), b.markers.get(), nullptr);
            controller.search(b.id);
            QVERIFY(b.legend->searchPanel()->isVisible());
        } else {
            if (change == MarkersAdded) {
                for (int l = 2; l <= 5; ++l) {
                    QVERIFY(b.markers->setActive(b.id, l, true));
                    QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, l, 150 + 10 * l));
                }
            } else {
                // The next sweep finds the marker's point deep down.
                sweep(-114.915);
            }
            b.legend->markDirty();
            b.legend->refresh();
        }
        // Before any replot: the box grew and stayed in its corner.
        const QRect after = b.legend->geometry();
        QVERIFY(after.height() > before.height() || after.width() > before.width());
        QVERIFY2(area.contains(after), qPrintable(QStringLiteral("box %1,%2 %3x%4 leaves the plot")
                                                      .arg(after.left())
                                                      .arg(after.top())
                                                      .arg(after.width())
                                                      .arg(after.height())));
        QCOMPARE(after.bottom(), before.bottom());
        QCOMPARE(after.right(), before.right());
    }

    // Every text of the search block shown whole: its width within its label's.
    static QString searchTextsCut(MarkerLegend *legend)
    {
        QStringList cut;
        for (int r = 0; r < 6; ++r)
            for (QLabel *l : {legend->searchCaption(r), legend->searchValue(r)})
                if (l->isVisible() &&
                    QFontMetrics(l->font()).horizontalAdvance(l->text()) > l->contentsRect().width())
                    cut << QStringLiteral("\"%1\" in %2 px").arg(l->text()).arg(l->contentsRect().width());
        return cut.join(QStringLiteral(", "));
    }

    // After the sweep changes its grid or the language changes, the block is measured again: no
    // caption or value is cut ("带宽: 5802191MHz").
    void searchBlockReadsWholeAfterAChange()
    {
        QVERIFY(loadInstalledLanguages());
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QVERIFY(b.markers->setActive(b.id, 1, true));
        QVERIFY(b.markers->setMarkerPosByKey(b.id, 1, 0.95e9));
        BandwidthSearchResult r;
        r.status = SearchOk;
        r.traceId = b.id;
        r.leftX = 0.874104809e9;
        r.rightX = 1.199907e9;
        r.centerX = (r.leftX + r.rightX) / 2;
        r.bandwidth = r.rightX - r.leftX;
        r.q = r.centerX / r.bandwidth;
        r.centerValue = -3.548;
        b.legend->setBandwidthSearchResult(r);
        QVERIFY(b.legend->searchPanel()->isVisible());
        QVERIFY2(searchTextsCut(b.legend).isEmpty(), qPrintable(searchTextsCut(b.legend)));
        // Another sweep: a grid of 1 Hz steps.
        VnaRecords::AppliedConfig cfg;
        cfg.mode = VnaRecords::Mode::FreqSweep;
        VnaRecords::FreqSweepProfile p;
        p.startFreq = 1e6;
        p.stopFreq = 1e6 + 1000;
        p.points = 1001;
        p.sweepType = VnaRecords::SweepType::Linear;
        cfg.profile = QVariant::fromValue(p);
        b.traces->clearLiveData();
        b.markers->applySweepConfig(cfg);
        b.legend->markDirty();
        b.legend->refresh();
        QVERIFY2(searchTextsCut(b.legend).isEmpty(), qPrintable(searchTextsCut(b.legend)));
        // The Chinese captions are wider.
        const RowLook chinese(chineseLanguage(), int(Controls::ThemeManager::Dark));
        b.legend->markDirty();
        b.legend->refresh();
        QVERIFY(b.legend->searchCaption(0)->text() != QStringLiteral("BW:"));
        QVERIFY2(searchTextsCut(b.legend).isEmpty(), qPrintable(searchTextsCut(b.legend)));
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                               QStringLiteral("/marker-legend-search-zh.png"));
    }

    void traceShowsThroughTheBox_data() { addLookRows(); }

    // Where every place of the box lies over the trace, the trace still shows through the box:
    // under its rows it is a shade of its colour, not the box's plain ground.
    void traceShowsThroughTheBox()
    {
        QFETCH(QString, language);
        QFETCH(int, theme);
        QVERIFY(loadInstalledLanguages());
        const RowLook look(language, theme);
        Bench b;
        b.display->resize(500, 300);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        const QCPRange range = b.display->graph(0)->valueAxis()->range();
        // Up and down across the whole height, point after point: no place is clear of it.
        b.sweep(SParam::S21, [&](int i) {
            const double db = range.lower + (i % 2 ? 0.98 : 0.02) * range.size();
            return std::complex<double>(std::pow(10.0, db / 20.0));
        });
        for (int l = 1; l <= 3; ++l) {
            QVERIFY(b.markers->setActive(b.id, l, true));
            QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, l, 40 * l));
        }
        b.legend->markDirty();
        b.legend->refresh();
        QVERIFY(b.legend->isVisible());
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        const QImage image = b.display->grab().toImage();
        image.save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                   QStringLiteral("/marker-legend-through-%1.png").arg(look.suffix()));
        // The same plot without the trace, the box where it was: what differs inside the rows'
        // pills is the trace seen through them.
        const QRect box = b.legend->geometry();
        b.display->graph(0)->setVisible(false);
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(b.legend->geometry(), box);
        const QImage without = b.display->grab().toImage();
        int tinted = 0;
        for (MarkerStatusItem *row : b.legend->findChildren<MarkerStatusItem *>()) {
            if (!row->isVisible())
                continue;
            for (QLabel *pill : row->findChildren<QLabel *>()) {
                if (!pill->isVisible() || pill->objectName() == QStringLiteral("selectedStatusLabel"))
                    continue;
                // Inside the rounded corners.
                const QRect r =
                    QRect(pill->mapTo(b.display.get(), QPoint(0, 0)), pill->size()).adjusted(4, 2, -4, -2);
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        const QColor o = without.pixelColor(x, y);
                        tinted += std::abs(c.red() - o.red()) + std::abs(c.green() - o.green()) +
                                              std::abs(c.blue() - o.blue()) >=
                                          12
                                      ? 1
                                      : 0;
                    }
            }
        }
        QVERIFY2(tinted > 20, qPrintable(QStringLiteral("%1 pixels of the trace under the box").arg(tinted)));
    }

    void crowdedLabelsKeepClear_data()
    {
        QTest::addColumn<int>("crowd");
        QTest::addColumn<int>("count");
        // At the top of a small plot, right under its header, one marker on another.
        QTest::newRow("on one point at the top") << int(AtThePeak) << 5;
        // A step down the plot, a marker on each side: a label above the lower one would stand
        // on the glyph of the upper one.
        QTest::newRow("down a steep skirt") << int(DownTheSkirt) << 4;
    }

    // Markers crowded where their labels have little room: every label stays inside the plotting
    // area, off the plot's header, the other labels and every glyph.
    void crowdedLabelsKeepClear()
    {
        QFETCH(int, crowd);
        QFETCH(int, count);
        Bench b;
        b.display->resize(520, 300);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QCPAxis *axis = b.display->graph(0)->valueAxis();
        const double top = axis->pixelToCoord(b.display->axisRect()->rect().top() + 4);
        const double step = axis->pixelToCoord(b.display->axisRect()->rect().top() + 30);
        b.sweep(SParam::S21, [&](int i) {
            double db = axis->range().lower + 0.3 * axis->range().size();
            if (crowd == AtThePeak && i == 100)
                db = top;
            else if (crowd == DownTheSkirt)
                db = i < 100 ? top : step;
            return std::complex<double>(std::pow(10.0, db / 20.0));
        });
        for (int l = 1; l <= count; ++l) {
            const int index = crowd == AtThePeak ? 100 : 96 + 2 * l;
            QVERIFY(b.markers->setActive(b.id, l, true));
            QVERIFY(b.markers->setMarkerPosByDataIndex(b.id, l, index));
            QVERIFY(b.display->addMarkerVisual(b.id, l, index));
            b.display->setMarkerLabelText(b.id, l, markerLabelText(b.markers.get(), b.id, l));
            b.display->setMarkerVisible(b.id, l, true);
        }
        b.legend->refresh();
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        b.display->replot(QCustomPlot::rpImmediateRefresh);
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                               QStringLiteral("/marker-labels-crowded-%1.png").arg(crowd));
        const QRectF area = b.display->axisRect()->rect();
        auto *header = b.display->findChild<QLabel *>(QStringLiteral("refValueLabel"));
        QVERIFY(header && header->isVisible());
        QVector<QRectF> labels;
        QVector<QRectF> glyphs;
        for (const RectangularDisplay::MarkerVisual &v : b.display->markerVisuals()) {
            QCPItemText *label = v.marker->getLabel();
            labels
                << QRectF(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition()).normalized();
            auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(v.marker->getTracer());
            QPointF tip, left, right;
            tracer->computeTriangleVertices(tip, left, right);
            glyphs << QPolygonF({tip, left, right}).boundingRect();
        }
        QCOMPARE(labels.size(), count);
        QStringList faults;
        for (int i = 0; i < labels.size(); ++i) {
            if (!area.contains(labels[i]))
                faults << QStringLiteral("label %1 leaves the plotting area").arg(i);
            if (labels[i].intersects(header->geometry()))
                faults << QStringLiteral("label %1 on the header").arg(i);
            for (int j = 0; j < labels.size(); ++j) {
                if (j > i && labels[i].intersects(labels[j]))
                    faults << QStringLiteral("label %1 on label %2").arg(i).arg(j);
                if (j != i && labels[i].intersects(glyphs[j]) && glyphs[j] != glyphs[i])
                    faults << QStringLiteral("label %1 on glyph %2").arg(i).arg(j);
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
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
        b.display->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                               QStringLiteral("/marker-legend-bandwidth.png"));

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

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The plots as installed: their style sheets and theme colours.
    TestPaths::useInstalledConfiguration();
    TestMarkerLegend test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_markerlegend.moc"
