// Plot presentation at 401, 10001 and 100001 points with 1 and 4 plots of 4 traces, offscreen:
// the display's replot and a whole presented frame set (trace model, curve building, one
// replot per plot), each beside a plain QCustomPlot doing the same with the same data; the
// time from a frame leaving a worker thread to the widget paint of every plot that shows it,
// beside the same hand-over into plain QCustomPlots; and the display decimation beside the
// earlier one. Both sides end at the same point: each plot's paint event after its replot
// began (PaintWatch), not the replot into the plot's buffers. The plain side is what a careful
// author writes: one dB conversion per trace into one data container that every plot shares,
// and a queued replot.
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "legacydisplay.h"
#include "traces/displayresample.h"
#include "traces/formatdecimation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <qcustomplot.h>
#include <thread>

namespace {

constexpr int PlotWidth = 700;
constexpr int PlotHeight = 450;
constexpr int SParams[4] = {1, 4, 8, 2};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A band-pass filter's four S-parameters with a little ripple, phase a multiple of the round.
QVector<TraceFrame> makeFrames(int n, int round)
{
    QVector<TraceFrame> frames;
    for (int sp : SParams) {
        TraceFrame f;
        f.sParam = sp;
        f.completeSnapshot = true;
        f.authoritative = true;
        f.x.resize(n);
        f.re.resize(n);
        f.im.resize(n);
        const bool transmission = sp == 4 || sp == 8;
        for (int i = 0; i < n; ++i) {
            const double x = 1e9 + 2e9 * i / (n - 1);
            const double d = (x - 2e9) / 1e8;
            const double t = 1.0 / std::sqrt(1.0 + d * d * d * d) + 1e-3 * std::sin(0.01 * i + round);
            const double mag = transmission ? t : std::sqrt(std::max(1.0 - t * t, 1e-6));
            f.x[i] = x;
            f.re[i] = mag * std::cos(0.001 * i);
            f.im[i] = mag * std::sin(0.001 * i);
        }
        frames.append(f);
    }
    return frames;
}

// A delivered frame set never shares its arrays with an earlier one: a deep copy, so that
// nothing kept from the last frame (conversions, curves) can stand in for this one's work.
QVector<TraceFrame> freshCopy(const QVector<TraceFrame> &frames)
{
    QVector<TraceFrame> copy = frames;
    for (TraceFrame &f : copy) {
        f.x = QVector<double>(f.x.cbegin(), f.x.cend());
        f.re = QVector<double>(f.re.cbegin(), f.re.cend());
        f.im = QVector<double>(f.im.cbegin(), f.im.cend());
    }
    return copy;
}

// Whether every watched plot has painted itself since its replot began, i.e. put that replot's
// picture on the widget. A paint counted here has been handled by the time the event loop pass
// (or the immediate replot) that delivered it returns.
class PaintWatch : public QObject
{
public:
    void watch(QCustomPlot *plot)
    {
        const int i = m_plots.size();
        m_plots.append({plot, false, false});
        plot->installEventFilter(this);
        connect(plot, &QCustomPlot::beforeReplot, this, [this, i] { m_plots[i].replotting = true; });
    }
    // From here on a paint counts only after a replot began.
    void arm()
    {
        for (Watched &w : m_plots)
            w.replotting = w.shown = false;
    }
    bool allShown() const
    {
        return std::all_of(m_plots.cbegin(), m_plots.cend(), [](const Watched &w) { return w.shown; });
    }
    void waitAllShown()
    {
        while (!allShown())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            for (Watched &w : m_plots)
                if (w.plot == object && w.replotting)
                    w.shown = true;
        return false;
    }

private:
    struct Watched
    {
        QCustomPlot *plot;
        bool replotting;
        bool shown;
    };
    QVector<Watched> m_plots;
};

// The plots of the program with four traces each, the first `shown` of them on screen.
struct Plots
{
    QWidget window;
    PlotContextManager manager;
    int shown;

    explicit Plots(int count) : shown(count)
    {
        window.resize(2 * PlotWidth, 2 * PlotHeight);
        manager.createContexts(nullptr, &window, &window);
        for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
            RectPlotContext *c = manager.context(i);
            const QVector<int> ids = c->traceManager->liveTraceIds();
            for (int k = 0; k < ids.size(); ++k) {
                c->traceManager->setTraceSParam(ids.at(k), VnaAsyncConfigurator::SParam(SParams[k]));
                c->traceManager->setTraceEnabled(ids.at(k), true);
            }
            c->display->setGeometry((i % 2) * PlotWidth, (i / 2) * PlotHeight, PlotWidth, PlotHeight);
            c->display->setVisible(i < count);
        }
        window.show();
        QApplication::processEvents();
        manager.setFrequencySweepAxis(1e9, 3e9, false);
        QApplication::processEvents();
        for (int i = 0; i < count; ++i)
            paints.watch(display(i));
    }
    PaintWatch paints;
    RectangularDisplay *display(int i) { return manager.context(i)->display; }
    quint64 replots()
    {
        quint64 n = 0;
        for (int i = 0; i < shown; ++i)
            n += display(i)->finishedReplotCount();
        return n;
    }
    // Presents a frame set and runs the event loop until every shown plot has painted it.
    void present(const QVector<TraceFrame> &frames)
    {
        paints.arm();
        manager.applyTraceFrames(frames, true);
        paints.waitAllShown();
    }
};

// Plain QCustomPlots with four graphs each, every plot's graph k showing the same container of
// trace k's dB values.
struct PlainPlots
{
    QWidget window;
    QVector<QCustomPlot *> plots;
    PaintWatch paints;

    explicit PlainPlots(int count)
    {
        window.resize(2 * PlotWidth, 2 * PlotHeight);
        for (int i = 0; i < count; ++i) {
            auto *plot = new QCustomPlot(&window);
            plot->setGeometry((i % 2) * PlotWidth, (i / 2) * PlotHeight, PlotWidth, PlotHeight);
            for (int k = 0; k < 4; ++k)
                plot->addGraph();
            plot->xAxis->setRange(1e9, 3e9);
            plot->yAxis->setRange(-100, 0);
            plots.append(plot);
        }
        window.show();
        QApplication::processEvents();
        for (QCustomPlot *plot : qAsConst(plots))
            paints.watch(plot);
    }
    // One conversion per trace, into a container all plots share.
    void setFrames(const QVector<TraceFrame> &frames)
    {
        for (int k = 0; k < 4; ++k) {
            const TraceFrame &f = frames.at(k);
            auto data = QSharedPointer<QCPGraphDataContainer>::create();
            QVector<QCPGraphData> points(f.x.size());
            for (int i = 0; i < f.x.size(); ++i)
                points[i] = QCPGraphData(f.x[i], 10.0 * std::log10(f.re[i] * f.re[i] + f.im[i] * f.im[i]));
            data->set(points, true);
            for (QCustomPlot *plot : qAsConst(plots))
                plot->graph(k)->setData(data);
        }
    }
    void replot()
    {
        for (QCustomPlot *plot : qAsConst(plots))
            plot->replot(QCustomPlot::rpImmediateRefresh);
    }
    // Sets the frames, queues the replots and runs the event loop until every plot painted them.
    void present(const QVector<TraceFrame> &frames)
    {
        paints.arm();
        setFrames(frames);
        for (QCustomPlot *plot : qAsConst(plots))
            plot->replot(QCustomPlot::rpQueuedReplot);
        paints.waitAllShown();
    }
};

void BM_DisplayReplot(benchmark::State &state)
{
    Plots p(int(state.range(0)));
    p.present(makeFrames(int(state.range(1)), 0));
    for (auto _ : state)
        for (int i = 0; i < p.shown; ++i)
            p.display(i)->replot(QCustomPlot::rpImmediateRefresh);
    state.counters["drawn_points"] = double(p.display(0)->graphForTrace(1)->data()->size());
}

void BM_PlainReplot(benchmark::State &state)
{
    PlainPlots p(int(state.range(0)));
    p.setFrames(makeFrames(int(state.range(1)), 0));
    for (auto _ : state)
        p.replot();
}

// A presented frame set: trace model, display curves and one replot per plot.
void BM_DisplaySnapshots(benchmark::State &state)
{
    Plots p(int(state.range(0)));
    const QVector<TraceFrame> frames[2] = {makeFrames(int(state.range(1)), 0),
                                           makeFrames(int(state.range(1)), 1)};
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QVector<TraceFrame> set = freshCopy(frames[round++ & 1]);
        state.ResumeTiming();
        p.present(set);
    }
    state.counters["snapshots_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainSnapshots(benchmark::State &state)
{
    PlainPlots p(int(state.range(0)));
    const QVector<TraceFrame> frames[2] = {makeFrames(int(state.range(1)), 0),
                                           makeFrames(int(state.range(1)), 1)};
    int round = 0;
    for (auto _ : state)
        p.present(frames[round++ & 1]);
    state.counters["snapshots_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

double quantile(QVector<double> sorted, double q)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted.isEmpty() ? 0.0 : sorted.at(std::min(int(q * sorted.size()), sorted.size() - 1));
}

// A worker thread hands each frame set (new arrays every time, as delivered) to the GUI thread
// through its event queue; the time runs until the last of the four plots has finished its
// replot.
void BM_FrameToPixel(benchmark::State &state)
{
    Plots p(4);
    const int n = int(state.range(0));
    const QVector<TraceFrame> frames[2] = {makeFrames(n, 0), makeFrames(n, 1)};
    QObject receiver;
    QVector<double> latenciesMs;
    int round = 0;
    for (auto _ : state) {
        std::atomic<qint64> sentNs{0};
        const QVector<TraceFrame> &source = frames[round++ & 1];
        p.paints.arm();
        std::thread worker([&]() {
            const QVector<TraceFrame> set = freshCopy(source);
            sentNs = nowNs();
            QMetaObject::invokeMethod(
                &receiver, [&p, set]() { p.manager.applyTraceFrames(set, true); }, Qt::QueuedConnection);
        });
        worker.join();
        p.paints.waitAllShown();
        latenciesMs.append((nowNs() - sentNs) / 1e6);
    }
    state.counters["p50_ms"] = quantile(latenciesMs, 0.50);
    state.counters["p95_ms"] = quantile(latenciesMs, 0.95);
}

// The baseline of the above: the same hand-over into four plain QCustomPlots that convert each
// trace to dB once and draw it, with their own line optimisation, on a queued replot.
void BM_PlainFrameToPixel(benchmark::State &state)
{
    PlainPlots p(4);
    const int n = int(state.range(0));
    const QVector<TraceFrame> frames[2] = {makeFrames(n, 0), makeFrames(n, 1)};
    QObject receiver;
    QVector<double> latenciesMs;
    int round = 0;
    for (auto _ : state) {
        std::atomic<qint64> sentNs{0};
        const QVector<TraceFrame> &source = frames[round++ & 1];
        p.paints.arm();
        std::thread worker([&]() {
            const QVector<TraceFrame> set = freshCopy(source);
            sentNs = nowNs();
            QMetaObject::invokeMethod(
                &receiver,
                [&p, set]() {
                    p.setFrames(set);
                    for (QCustomPlot *plot : qAsConst(p.plots))
                        plot->replot(QCustomPlot::rpQueuedReplot);
                },
                Qt::QueuedConnection);
        });
        worker.join();
        p.paints.waitAllShown();
        latenciesMs.append((nowNs() - sentNs) / 1e6);
    }
    state.counters["p50_ms"] = quantile(latenciesMs, 0.50);
    state.counters["p95_ms"] = quantile(latenciesMs, 0.95);
}

// One trace of dB values onto a 700-pixel plot: today's decimation (on new arrays each time, so
// nothing kept is reused) beside the earlier one.
template <bool Legacy> void decimation(benchmark::State &state)
{
    const int n = int(state.range(0));
    const TraceFrame f = makeFrames(n, 0).at(1);
    QVector<double> db(n);
    for (int i = 0; i < n; ++i)
        db[i] = 10.0 * std::log10(f.re[i] * f.re[i] + f.im[i] * f.im[i]);
    DisplayResampleParams params;
    params.visibleMin = 1e9;
    params.visibleMax = 3e9;
    params.pixelWidth = PlotWidth;
    for (auto _ : state) {
        state.PauseTiming();
        const QVector<double> x(f.x.cbegin(), f.x.cend());
        const QVector<double> y(db.cbegin(), db.cend());
        state.ResumeTiming();
        const ResampledCurve curve =
            Legacy ? legacyDecimateMinMax(x, y, params) : decimateMinMax(x, y, params);
        benchmark::DoNotOptimize(curve.first.constData());
    }
}
void BM_Decimate(benchmark::State &state)
{
    decimation<false>(state);
}
void BM_LegacyDecimate(benchmark::State &state)
{
    decimation<true>(state);
}

// The same trace decimated from its complex samples, converting only the points it keeps (new
// arrays each time, so the shared result is never reused): what a frame costs per trace.
void BM_DecimateSamples(benchmark::State &state)
{
    const int n = int(state.range(0));
    const TraceFrame f = makeFrames(n, 0).at(1);
    DisplayResampleParams params;
    params.visibleMin = 1e9;
    params.visibleMax = 3e9;
    params.pixelWidth = PlotWidth;
    for (auto _ : state) {
        state.PauseTiming();
        TraceSamples samples;
        samples.x = QVector<double>(f.x.cbegin(), f.x.cend());
        samples.re = QVector<double>(f.re.cbegin(), f.re.cend());
        samples.im = QVector<double>(f.im.cbegin(), f.im.cend());
        state.ResumeTiming();
        ResampledCurve curve;
        benchmark::DoNotOptimize(resampleSamplesForDisplay(samples.x, samples, 0, false, params, &curve));
        benchmark::DoNotOptimize(curve.first.constData());
    }
}

void plotArgs(benchmark::internal::Benchmark *b)
{
    for (int plots : {1, 4})
        for (int points : {401, 10001, 100001})
            b->Args({plots, points});
}

} // namespace

BENCHMARK(BM_DisplayReplot)->Apply(plotArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReplot)->Apply(plotArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplaySnapshots)->Apply(plotArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSnapshots)->Apply(plotArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameToPixel)->Arg(401)->Arg(10001)->Arg(100001)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFrameToPixel)
    ->Arg(401)
    ->Arg(10001)
    ->Arg(100001)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimate)->Arg(10001)->Arg(100001)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LegacyDecimate)->Arg(10001)->Arg(100001)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecimateSamples)->Arg(10001)->Arg(100001)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
