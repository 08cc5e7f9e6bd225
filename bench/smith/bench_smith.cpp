// Smith chart redraw with four curves at 401, 10001 and 100001 points each, offscreen, beside a
// plain antialiased QPainter polyline of the same points on an image of the same size.
#include "presentation/smith/smithchartplot.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <qcustomplot.h>

namespace {

// Times Smith chart redraws against a plain QPainter drawing of the same synthetic spirals.
// makeTrace supplies the points for both sides, and Chart builds the widget, its curves and a
// first draw before a timed loop starts. The point count comes from the benchmark argument. main
// must create the QApplication before the benchmarks run, since Chart opens a widget.
constexpr int Side = 600;
constexpr int Curves = 4;

struct Trace
{
    QVector<double> params, re, im;
};

// Needs n of at least 2, as f divides by n - 1. More points only make the same spiral denser: the
// angle runs through 40 radians, about 6.4 turns, while r falls by 0.5, from 0.95 to 0.45 for k =
// 0.
Trace makeTrace(int n, int k)
{
    Trace t;
    t.params.resize(n);
    t.re.resize(n);
    t.im.resize(n);
    for (int i = 0; i < n; ++i) {
        const double f = double(i) / (n - 1);
        const double r = 0.95 - 0.2 * k - 0.5 * f;
        t.params[i] = 1e6 + i * 1e3;
        t.re[i] = r * std::cos(40.0 * f + k) + 0.002 * std::sin(900.0 * f);
        t.im[i] = r * std::sin(40.0 * f + k);
    }
    return t;
}

struct Chart
{
    // Declared before chart, which is given its raw pointer, so that chart is destroyed first.
    std::unique_ptr<QCustomPlot> plot = std::make_unique<QCustomPlot>();
    std::unique_ptr<SmithChartPlot> chart;
    QVector<Trace> traces;

    explicit Chart(int points)
    {
        plot->resize(Side, Side);
        plot->show();
        // Delivers the pending show and resize events now, so they do not fall into a timed
        // redraw.
        QApplication::processEvents();
        chart = std::make_unique<SmithChartPlot>(plot.get(), SmithChart::PresetStandard);
        const QColor colours[Curves] = {Qt::red, Qt::green, Qt::blue, Qt::magenta};
        for (int k = 0; k < Curves; ++k) {
            traces.append(makeTrace(points, k));
            chart->addCurve(k + 1, QPen(colours[k]));
            chart->setCurveData(k + 1, traces[k].params, traces[k].re, traces[k].im);
        }
        plot->replot(QCustomPlot::rpImmediateRefresh);
    }
};

// Redraw of the chart as it stands (view unchanged).
void BM_SmithReplot(benchmark::State &state)
{
    Chart c(int(state.range(0)));
    // An immediate refresh paints within the call, so the loop times the painting and not just its
    // queuing.
    for (auto _ : state)
        c.plot->replot(QCustomPlot::rpImmediateRefresh);
    state.counters["drawn_points"] = double(c.chart->ownedCurve(1)->displayedPointCount);
}

// A live update: new data on all four curves, then the redraw.
void BM_SmithUpdateAndReplot(benchmark::State &state)
{
    Chart c(int(state.range(0)));
    for (auto _ : state) {
        for (int k = 0; k < Curves; ++k)
            c.chart->setCurveData(k + 1, c.traces[k].params, c.traces[k].re, c.traces[k].im);
        c.plot->replot(QCustomPlot::rpImmediateRefresh);
    }
}

// The baseline: the same points as plain polylines, antialiased, on an image of the same size.
void BM_PlainPolyline(benchmark::State &state)
{
    const int n = int(state.range(0));
    QVector<QVector<QPointF>> lines;
    for (int k = 0; k < Curves; ++k) {
        const Trace t = makeTrace(n, k);
        QVector<QPointF> pts(n);
        // Maps -1.05..1.05 onto the image with y pointing down: re 0 lands at x 300, im 1 at about
        // y 14.3. Done before the loop, so it is not timed.
        for (int i = 0; i < n; ++i)
            pts[i] = QPointF((t.re[i] + 1.05) / 2.1 * Side, (1.05 - t.im[i]) / 2.1 * Side);
        lines.append(pts);
    }
    QImage image(Side, Side, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::red, 1));
        for (const QVector<QPointF> &pts : lines)
            p.drawPolyline(pts.constData(), pts.size());
    }
}

} // namespace

BENCHMARK(BM_SmithReplot)->Arg(401)->Arg(10001)->Arg(100001)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmithUpdateAndReplot)->Arg(401)->Arg(10001)->Arg(100001)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPolyline)->Arg(401)->Arg(10001)->Arg(100001)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform when constructed; a value already
    // set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
