#include "device/acquisition.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "displaytestsupport.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/instancecontext.h"
#include "runtime/vnapropertymanager.h"
#include "tessoradfixture.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <memory>
#include <presentation/theme/thememanager.h>

using Cfg = VnaAsyncConfigurator;

namespace {

constexpr int WaitMs = 60000;

// The topmost pixel of a colour in one column, -1 when the column has none.
int topmostInColumn(const QImage &image, int x, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - colour.red()) <= 40 && std::abs(c.green() - colour.green()) <= 40 &&
            std::abs(c.blue() - colour.blue()) <= 40)
            return y;
    }
    return -1;
}

// Average height of the curve over a few columns around a frequency.
double curveRowNear(RectangularDisplay *display, double hz, const QColor &colour)
{
    const QImage image = display->grab().toImage();
    const int centre = int(display->xAxis->coordToPixel(hz));
    double sum = 0.0;
    int n = 0;
    const QRect area = display->axisRect()->rect();
    for (int x = centre - 3; x <= centre + 3; ++x) {
        const int y = topmostInColumn(image.copy(area), x - area.left(), colour);
        if (y >= 0) {
            sum += y;
            ++n;
        }
    }
    return n > 0 ? sum / n : -1.0;
}

// The first plot alone on a window, the worker on a simulated server; sweep() connects it and
// starts a frequency sweep from 1 to 4 GHz.
struct SinglePlot
{
    bool show()
    {
        if (!server.start()) {
            qWarning() << server.errorString();
            return false;
        }
        window.resize(700, 450);
        plots.createContexts(&cfg, &window, &window);
        handler = std::make_unique<DeviceConnectionHandler>(&cfg, &plots, nullptr, nullptr, nullptr);
        for (int i = 1; i < 4; ++i)
            plots.context(i)->display->hide();
        display = plots.context(0)->display;
        display->setGeometry(0, 0, 700, 450);
        display->show();
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    bool sweep(quint32 points, double ifbwHz)
    {
        QSignalSpy connected(handler.get(), &DeviceConnectionHandler::deviceConnected);
        cfg.setServerEndpoint(server.host(), server.port());
        cfg.start();
        if (!connected.wait(WaitMs))
            return false;
        Cfg::FreqSweepProfile profile;
        profile.startFreq = 1e9;
        profile.stopFreq = 4e9;
        profile.points = points;
        profile.ifbw = ifbwHz;
        cfg.setFrequencySweep(profile, 0, Cfg::FrequencyEdit::Points);
        cfg.startAcquisition();
        return true;
    }

    TessoradFixture server;
    Cfg cfg{false};
    QWidget window;
    PlotContextManager plots;
    std::unique_ptr<DeviceConnectionHandler> handler;
    RectangularDisplay *display = nullptr;
};

// The four plots of a window side by side, fed by the worker through the connection handler and
// the frame presentation as the main window wires them.
struct FourPlots
{
    bool show()
    {
        window.resize(1400, 900);
        plots.createContexts(&cfg, &window, &window);
        handler = std::make_unique<DeviceConnectionHandler>(&cfg, &plots, &properties, nullptr, nullptr);
        plots.connectFramePresentation(handler.get(), &properties);
        for (int i = 0; i < 4; ++i) {
            RectangularDisplay *d = plots.context(i)->display;
            d->setGeometry((i % 2) * 700, (i / 2) * 450, 700, 450);
            d->show();
        }
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    Cfg cfg{false};
    QWidget window;
    PlotContextManager plots;
    VnaPropertyManager properties{&cfg};
    std::unique_ptr<DeviceConnectionHandler> handler;
};

} // namespace

class LivePlotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fourPlotsDrawTheFilter();
    void largestSweepReachesEveryPlot();
    void slowSweepDrawsAsItArrives();
    void slowSweepKeepsTheLastSweepRightOfTheCursor();

private:
    QTemporaryDir m_instanceRoot;
};

void LivePlotsTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_instanceRoot.isValid());
    InstanceContext::setRootDirectoryOverride(m_instanceRoot.path());
    QString error;
    QVERIFY2(InstanceContext::initialize(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
}

void LivePlotsTest::cleanupTestCase()
{
    InstanceContext::releaseAll();
    InstanceContext::setRootDirectoryOverride(QString());
}

void LivePlotsTest::fourPlotsDrawTheFilter()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FourPlots bench;
    QVERIFY(bench.show());
    Cfg &cfg = bench.cfg;
    PlotContextManager &plots = bench.plots;
    DeviceConnectionHandler &handler = *bench.handler;
    RectangularDisplay *s21 = plots.context(1)->display;
    const QColor colour = plots.context(1)->palette.first();
    QCOMPARE(plots.context(1)->traceManager->traceSParam(1), Cfg::SParam::S21);
    QTRY_VERIFY_WITH_TIMEOUT(s21->finishedReplotCount() > 0, WaitMs);
    const QImage empty = s21->grab().toImage();

    QSignalSpy connected(&handler, &DeviceConnectionHandler::deviceConnected);
    cfg.setServerEndpoint(server.host(), server.port());
    cfg.start();
    QVERIFY(connected.wait(WaitMs));
    Cfg::FreqSweepProfile profile;
    profile.startFreq = 1e9;
    profile.stopFreq = 4e9;
    profile.points = 10001;
    profile.ifbw = cfg.currentDeviceLimits().max_ifbw_hz;
    cfg.setFrequencySweep(profile, 0, Cfg::FrequencyEdit::Points);
    cfg.startAcquisition();

    auto hasFullSweep = [&plots](int i) {
        const TraceSamples *data = plots.context(i)->traceManager->traceData(1);
        QCPGraph *graph = plots.context(i)->display->graphForTrace(1);
        return data && data->x.size() == 10001 && graph && !graph->data()->isEmpty();
    };
    for (int i = 0; i < 4; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(hasFullSweep(i), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(s21->xAxis->range().lower, 1e9, WaitMs);
    QCOMPARE(s21->xAxis->range().upper, 4e9);
    // The drawn curve is thinned to the plot width.
    QVERIFY(s21->graphForTrace(1)->data()->size() < 10001);

    // The curve is there, and its highest point is the filter's pass band at 2.4 GHz.
    const QRect plotArea = s21->axisRect()->rect().adjusted(1, 1, -1, -1);
    QTRY_VERIFY_WITH_TIMEOUT(DisplayTest::countColour(s21->grab().toImage(), colour, plotArea) > 300, WaitMs);
    QVERIFY(DisplayTest::countColour(empty, colour, plotArea) < 20);
    const double passRow = curveRowNear(s21, 2.4e9, colour);
    const double stopRow = curveRowNear(s21, 1.2e9, colour);
    QVERIFY2(passRow >= 0 && stopRow >= 0, qPrintable(QStringLiteral("%1 %2").arg(passRow).arg(stopRow)));
    QVERIFY2(passRow + 40 < stopRow, qPrintable(QStringLiteral("pass %1 stop %2").arg(passRow).arg(stopRow)));
    DisplayTest::saveGrab(&bench.window, QStringLiteral("live-four-plots-filter"));
    DisplayTest::saveGrab(s21, QStringLiteral("live-s21-filter"));

    // A through in place of the filter lifts the stop band to the pass band's level.
    QCOMPARE(server.control("SET dut THROUGH"), QByteArray("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(curveRowNear(s21, 1.2e9, colour) - passRow) < 15, WaitMs);
    DisplayTest::saveGrab(s21, QStringLiteral("live-s21-through"));
    cfg.stopAcquisition();
    cfg.stop();
}

// 100001 points of four S-parameters make frames four times what an SCPI reply may carry: the
// server refuses them there, so the sweep has to come on its data channel, and every plot still
// gets the whole sweep with each point finite.
void LivePlotsTest::largestSweepReachesEveryPlot()
{
    constexpr int Points = 100001;
    qputenv("TESSORAD_SIM_MAXPOINTS", QByteArray::number(Points));
    TessoradFixture server;
    const bool started = server.start();
    qunsetenv("TESSORAD_SIM_MAXPOINTS");
    QVERIFY2(started, qPrintable(server.errorString()));
    QCOMPARE(server.control("SET sweep.timescale 0.1"), QByteArray("OK")); // 1.6 s a sweep
    FourPlots bench;
    QVERIFY(bench.show());
    Cfg &cfg = bench.cfg;
    PlotContextManager &plots = bench.plots;
    DeviceConnectionHandler &handler = *bench.handler;

    QSignalSpy connected(&handler, &DeviceConnectionHandler::deviceConnected);
    cfg.setServerEndpoint(server.host(), server.port());
    cfg.start();
    QVERIFY(connected.wait(WaitMs));
    QCOMPARE(cfg.currentDeviceLimits().max_points, quint32(Points));
    Cfg::FreqSweepProfile profile;
    profile.startFreq = 1e9;
    profile.stopFreq = 4e9;
    profile.points = Points;
    cfg.setFrequencySweep(profile, 0, Cfg::FrequencyEdit::Points);
    cfg.startAcquisition();

    for (int i = 0; i < 4; ++i) {
        const TraceManager *traces = plots.context(i)->traceManager;
        auto wholeSweep = [traces] {
            const TraceSamples *data = traces->traceData(1);
            return data && data->x.size() == Points && isValidTraceArrays(data->x, data->re, data->im);
        };
        QTRY_VERIFY_WITH_TIMEOUT(wholeSweep(), WaitMs);
        const TraceSamples *data = traces->traceData(1);
        QCOMPARE(data->x.first(), 1e9);
        QCOMPARE(data->x.last(), 4e9);
        QVERIFY(!plots.context(i)->display->graphForTrace(1)->data()->isEmpty());
    }
    RectangularDisplay *s21 = plots.context(1)->display;
    QTRY_VERIFY_WITH_TIMEOUT(DisplayTest::countColour(s21->grab().toImage(),
                                                      plots.context(1)->palette.first(),
                                                      s21->axisRect()->rect().adjusted(1, 1, -1, -1)) > 300,
                             WaitMs);
    cfg.stopAcquisition();
    cfg.stop();
}

void LivePlotsTest::slowSweepDrawsAsItArrives()
{
    SinglePlot bench;
    QVERIFY(bench.show());
    RectangularDisplay *a = bench.display;
    PlotContextManager &plots = bench.plots;
    bool drawnBeforeModel = false;
    connect(a, &RectangularDisplay::renderedTraceGeometryChanged, this, [&](int id) {
        const TraceSamples *data = plots.context(0)->traceManager->traceData(id);
        if (id == 1 && (!data || data->x.isEmpty()) && !a->graphForTrace(1)->data()->isEmpty())
            drawnBeforeModel = true;
    });
    // About a second and a half per sweep: slow enough to be drawn as it arrives.
    QVERIFY(bench.sweep(401, 1000));
    QTRY_VERIFY_WITH_TIMEOUT(bench.handler->isSlowSweepProgressive(), WaitMs);
    // The first sweep is on the plot before the trace model holds any complete sweep.
    QTRY_VERIFY_WITH_TIMEOUT(drawnBeforeModel, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(DisplayTest::countColour(a->grab().toImage(), plots.context(0)->palette.first(),
                                                      a->axisRect()->rect().adjusted(1, 1, -1, -1)) > 100,
                             WaitMs);
    DisplayTest::saveGrab(a, QStringLiteral("live-s11-progressive"));
    bench.cfg.stopAcquisition();
    bench.cfg.stop();
}

// Mid-way through a slow sweep the plot still shows a whole trace: the sweep in progress left of
// the sweep cursor, the last complete sweep right of it.
void LivePlotsTest::slowSweepKeepsTheLastSweepRightOfTheCursor()
{
    SinglePlot bench;
    QVERIFY(bench.show());
    RectangularDisplay *a = bench.display;
    PlotContextManager &plots = bench.plots;
    // About a second and a half per sweep, below 1 kHz so the sweep cursor shows.
    QVERIFY(bench.sweep(201, 500));
    QTRY_VERIFY_WITH_TIMEOUT(bench.handler->isSlowSweepProgressive(), WaitMs);
    const TraceSamples *none = nullptr;
    auto completeSweeps = [&]() {
        const TraceSamples *data = plots.context(0)->traceManager->traceData(1);
        return data && data->x.size() == 201 ? data : none;
    };
    QTRY_VERIFY_WITH_TIMEOUT(completeSweeps(), WaitMs);
    QCPItemText *cursor = a->sweepPositionIndicator();
    auto cursorMidway = [&]() {
        const double x = cursor->position->coords().x();
        return cursor->visible() && x > 1.9e9 && x < 3.1e9;
    };
    // The cursor has to pass the middle of a sweep after a complete one was drawn.
    QTRY_VERIFY_WITH_TIMEOUT(!cursorMidway(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(cursorMidway(), WaitMs);
    a->replot(QCustomPlot::rpImmediateRefresh);
    const QImage image = a->grab().toImage();
    const double position = cursor->position->coords().x();
    const QRect area = a->axisRect()->rect().adjusted(1, 1, -1, -1);
    const int cursorX = int(a->xAxis->coordToPixel(position));
    const QRect rightOfCursor(QPoint(cursorX + 15, area.top()), area.bottomRight());
    const QColor colour = plots.context(0)->palette.first();
    DisplayTest::saveGrab(a, QStringLiteral("live-slow-sweep-midway"));
    const int pixels = DisplayTest::countColour(image, colour, rightOfCursor);
    // The trace crosses every column right of the cursor; half of them leaves room for the curve's
    // smoothing, wherever in the middle of the sweep the cursor happens to stand.
    QVERIFY2(pixels > rightOfCursor.width() / 2,
             qPrintable(QStringLiteral("cursor at %1 Hz: %2 px of the trace right of it, %3 columns")
                            .arg(position)
                            .arg(pixels)
                            .arg(rightOfCursor.width())));
    bench.cfg.stopAcquisition();
    bench.cfg.stop();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !DisplayTest::prepareSettings(dir.path()))
        return 2;
    Controls::ThemeManager::instance(); // reads this run's palette before the instance context moves the file
    LivePlotsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_liveplots.moc"
