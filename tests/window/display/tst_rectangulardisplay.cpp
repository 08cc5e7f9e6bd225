/*
 * Drives the rectangular plot offscreen and on, and compares what it computes, draws and reports
 * with values worked out by hand. Pure geometry and text rules are called straight in DisplayMath
 * from data tables. The rest goes through a Fixture, which owns a trace model and the display
 * attached to it: a test sets the sweep axis, feeds synthetic sweeps through the model, then reads
 * back graphs, axes, labels, limit results or pixels. Redraws are throttled and run from the event
 * loop, so tests that count replots first wait until no refresh is pending, and tests that need
 * pixels force an immediate replot.
 */
#include "device/vnaasyncconfigurator.h"
#include "display/rectangular/displaymath.h"
#include "display/rectangular/rectangulardisplay.h"
#include "displaytestsupport.h"
#include "lookwalk.h"
#include "runtime/clientfilelogger.h"

#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <presentation/smith/plotmarker.h>
#include <presentation/smith/smithchartplot.h>
#include <presentation/theme/thememanager.h>
#include <presentation/widgets/markerstatusitem.h>

using SParam = VnaAsyncConfigurator::SParam;

namespace {

// One S11 sweep of n points from start to stop with the given dB values.
QVector<TraceFrame> s11Frame(const QVector<double> &db, double start, double stop)
{
    // The frame is marked complete and authoritative, so tests built on it exercise the
    // finished-sweep path and not the drawing of a sweep in progress.
    TraceFrame f;
    f.sParam = int(SParam::S11);
    f.completeSnapshot = true;
    f.authoritative = true;
    const int n = db.size();
    for (int i = 0; i < n; ++i) {
        // Evenly spaced stimulus with both ends included: 11 values from 1e9 to 2e9 put index 5 at
        // 1.5e9. The max() keeps a one-value sweep from dividing by zero; its single point lands
        // on start.
        f.x << start + (stop - start) * i / std::max(n - 1, 1);
        // Inverse of 20*log10(magnitude): -20 dB becomes 0.1 and 0 dB becomes 1. With the
        // imaginary part at zero the magnitude is the real part alone, so the model's dB format
        // gives back the value put in, up to rounding.
        f.re << std::pow(10.0, db.at(i) / 20.0);
        f.im << 0.0;
    }
    return {f};
}

// A trace model and a display wired together, with the first trace selected. All the traces it
// creates measure S11, so one S11 frame feeds the whole set. The display is given a plain pointer
// to the model while the fixture keeps ownership of both, which is why the order of teardown
// matters.
struct Fixture
{
    std::unique_ptr<TraceManager> traces{new TraceManager};
    std::unique_ptr<RectangularDisplay> display{new RectangularDisplay};
    // Id of the first trace added, the one most tests work on. It comes from the model and is not
    // an index into a list.
    int id = -1;

    explicit Fixture(int traceCount = 1)
    {
        for (int k = 0; k < traceCount; ++k) {
            TraceDescription d;
            d.sParam = SParam::S11;
            d.enabled = true;
            // These four values span the value axis from refLevel - refPosDiv * scale to refLevel
            // + (divisions - refPosDiv) * scale, here 0 - 10 * 10 = -100 dB up to 0 dB. Tests that
            // leave the scale alone rely on that window.
            d.refLevel = 0;
            d.scale = 10;
            d.divisions = 10;
            d.refPosDiv = 10;
            const int added = traces->addTrace(d);
            if (k == 0)
                id = added;
        }
        // Selected before the display is attached, so the display starts out with the first trace
        // active even when several were added.
        traces->selectTrace(id);
        display->setTraceManager(traces.get());
        display->resize(800, 500);
    }
    ~Fixture()
    {
        display.reset(); // the display goes before the model it draws
    }
    // What the frame routing does: the display hears of the batch before the model takes it.
    void feed(const QVector<TraceFrame> &frames)
    {
        display->clearStaleTraces(frames);
        traces->applyTraceDataBatch(frames);
    }
    void showAndSettle()
    {
        // Waits for the first finished replot and no further: more refreshes may still be queued,
        // so a test that counts replots must also wait for hasPendingRefresh() to clear. A failing
        // QVERIFY in here returns from this helper, not from the calling test, which goes on
        // running although it is already marked as failed.
        display->show();
        QVERIFY(QTest::qWaitForWindowExposed(display.get()));
        QTRY_VERIFY_WITH_TIMEOUT(display->finishedReplotCount() > 0, 5000);
    }
    // A flat -50 dB trace over 1 to 2 GHz on the shown display, 0 dB at its top line.
    void showFlatTrace()
    {
        // The flat line at -50 dB runs halfway up the -100 to 0 dB axis, which leaves free room
        // around a marker glyph for presses on every side of it.
        display->setFrequencySweepAxis(1e9, 2e9, false);
        traces->setRefLevel(id, 0);
        traces->setRefPosDiv(id, 10);
        // 401 points over 1 GHz are 2.5 MHz apart, so index 200, where the marker tests place
        // their marker, is 1.5 GHz in the middle of the plot.
        feed(s11Frame(QVector<double>(401, -50.0), 1e9, 2e9));
        showAndSettle();
    }
};

// What a user sets that changes the drawn shape of a dense trace.
struct CurveSettings
{
    // Switches the smoothing on; the rows for the aperture and for double smoothing change their
    // setting with this one already on.
    bool smoothing = false;
    bool doubleSmoothing = false;
    double aperture = 1.5;
    // Visible frequency range in Hz. The dense sweep covers 1e9 to 2e9, so the defaults show it
    // whole and a narrower pair is a zoom into it.
    double lower = 1e9;
    double upper = 2e9;
    // Width of the whole widget in pixels, not of the plotting area; the height stays at 500.
    int width = 800;
    int format = TraceManager::FormatMagnitudeDb;
    int sweep = 0; // which of two sweeps the plot was given last
};

// A copy of the settings with one of them changed, for the table's rows.
template <typename T, typename V>
CurveSettings with(CurveSettings settings, T CurveSettings::*setting, V value)
{
    // The settings come in by value, so the caller's set is left as it was and rows can be derived
    // from one another. The value has a template type of its own because the member's type is
    // deduced from the pointer: an enumerator such as FormatMagnitudeLinear can then be assigned
    // to the int field.
    settings.*setting = value;
    return settings;
}

// Applies each setting except the sweep, which is data and has to be fed by the caller. It sets
// the x range directly, so it must run after setFrequencySweepAxis(), which puts the range of the
// whole sweep on the axis and would undo the zoom.
void applyCurveSettings(TraceManager *traces, int id, RectangularDisplay *display, const CurveSettings &s)
{
    traces->setTraceDisplayFormat(id, TraceManager::TraceDataFormat(s.format));
    display->setSmoothingEnabled(s.smoothing);
    display->setDoubleSmoothing(s.doubleSmoothing);
    display->setSmoothingAperture(s.aperture);
    display->xAxis->setRange(s.lower, s.upper);
    display->resize(s.width, 500);
}

// Reads the points the graph holds, which for a dense sweep are the thinned ones and not the
// measured ones. A trace without a graph gives two empty vectors. Results are compared value for
// value, so two curves count as equal when they were built in the same way from the same data.
QPair<QVector<double>, QVector<double>> drawnCurve(RectangularDisplay *display, int traceId)
{
    QPair<QVector<double>, QVector<double>> curve;
    if (QCPGraph *graph = display->graphForTrace(traceId))
        for (const QCPGraphData &d : *graph->data()) {
            curve.first << d.key;
            curve.second << d.value;
        }
    return curve;
}

// A dense, rough S11 sweep: many more points than pixels, so the plot draws a decimated curve.
QVector<TraceFrame> denseRoughFrame(int sweep)
{
    // The fast sine repeats about every 7 points and the slow cosine about every 483, so
    // neighbouring points differ strongly and a change in thinning or smoothing shows in the
    // result. The values stay within -20 +/- 11 dB, inside the -100 to 0 dB axis. The sweep number
    // shifts the sine by one radian, which makes the two sweeps differ.
    QVector<double> db(6001);
    for (int i = 0; i < db.size(); ++i)
        db[i] = -20.0 + 8.0 * std::sin(i * 0.9 + sweep) + 3.0 * std::cos(i * 0.013);
    return s11Frame(db, 1e9, 2e9);
}

// A plot opened with these settings, shown, and given the dense sweep they name.
void showDenseCurve(Fixture &f, const CurveSettings &settings)
{
    // The axis comes first and the settings second, so that a zoom in the settings survives. The
    // sweep is fed last, to a plot that already has its final size, range and smoothing; the curve
    // drawn then owes nothing to an earlier state.
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    applyCurveSettings(f.traces.get(), f.id, f.display.get(), settings);
    f.showAndSettle();
    f.feed(denseRoughFrame(settings.sweep));
}

// A limit segment between two frequencies, its values at both ends as typed in the table.
LimitTableRow limitRow(const QString &type, double beginHz, double endHz, const QString &beginDb,
                       const QString &endDb)
{
    // Column order is type, begin, end, value at begin, value at end. Tests that read rows back
    // use column 0 for the type and column 3 for the value at the beginning. Frequencies are
    // turned into text by the same formatter the limit table uses, so a row goes through the
    // normal parsing.
    return LimitTableRow{type, formatLimitStimulusValue(beginHz, LimitStimulusFrequency),
                         formatLimitStimulusValue(endHz, LimitStimulusFrequency), beginDb, endDb};
}

// With the same value at both ends the limit is a horizontal line, so the verdict does not depend
// on interpolation between the ends.
LimitTableRow flatLimitRow(const QString &type, double beginHz, double endHz, const QString &db)
{
    return limitRow(type, beginHz, endHz, db, db);
}

} // namespace

// Lets CurveSettings travel in a QVariant, which addColumn() and QFETCH need for a column of this
// type. The macro specialises a Qt template and therefore has to stand at global scope, after the
// struct is complete and outside the unnamed namespace.
Q_DECLARE_METATYPE(CurveSettings)

class RectangularDisplayTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots in the order they are declared. A slot whose name ends in
    // _data is not a test of its own: it fills the table for the slot with the same name without
    // the suffix, which then runs once per row. Where the _data slot stands in this list makes no
    // difference.
    void layerOrder();
    void replotIntervals_data();
    void replotIntervals();
    void throttleStartsTimer();
    void replotDeferredWhileHidden();
    void batchesReplotOnce();
    void plotHealthIsADiagnostic();
    void resamplingToPixelWidth();
    void denseCurveFollowsItsSettings_data();
    void denseCurveFollowsItsSettings();
    void sweepTracking_data();
    void segmentDistance_data();
    void nearestPointOfTheCurve();
    void keysAndIndices();
    void segmentDistance();
    void sweepTracking();
    void labelStacking_data();
    void labelStacking();
    void axisNumbers_data();
    void axisNumbers();
    void valueAxisDivisions();
    void referenceLabel_data();
    void referenceLabel();
    void traceTextsReadOnTheGround_data();
    void traceTextsReadOnTheGround();
    void sweepSpeedText_data();
    void sweepSpeedText();
    void markerHitTolerance();
    void markerHitAroundTheGlyph_data();
    void markerHitAroundTheGlyph();
    void peakOfTheDrawnCurve_data();
    void peakOfTheDrawnCurve();
    void markerVisuals();
    void defaultLimitRows();
    void limitTestFailsWithOverlay();
    void limitTestSeesSpikeInsideSegment();
    void limitBlockLabelledByTraceId();
    void overlaySpots_data();
    void overlaySpots();
    void overlaySampling_data();
    void overlaySampling();
    void overlayCoverage_data();
    void overlayCoverage();
    void overlayKeepsOffGlyphsAndPeak_data();
    void overlayKeepsOffGlyphsAndPeak();
    void overlayPassband_data();
    void overlayPassband();
    void overlaySceneRanks();
    void overlaySpotSettles_data();
    void overlaySpotSettles();
    void overlayPlacementAvoidsRect();
    void overlayPlacementFindsTheFreeCorner();
    void powerAxisTicksAndKeys();
    void grabShowsCurve();
    void sameSweepTwice();
    void overlayLinesBeforeFirstSecond();
    void sweepMetricsFollowChangesAfterRepeats();
    void smithRouteHidesGraph();
    void contextMenuEntries();
    void removingActiveTrace();
    void cwPointCountSetsTheTimeAxis_data();
    void cwPointCountSetsTheTimeAxis();
    void localZoomHooks();
    void localZoomOverviewShowsTheTraces();
    void limitVerdicts_data();
    void limitVerdicts();
};

void RectangularDisplayTest::layerOrder()
{
    // QCustomPlot paints layers in index order, the lowest first, so the order of the names is the
    // stacking order on screen. Reading it back shows what covers what without comparing pixels.
    RectangularDisplay display;
    QStringList names;
    for (int i = 0; i < display.layerCount(); ++i)
        names << display.layer(i)->name();
    // The embedded Smith chart keeps its own layers between "main" and the trace layers.
    const int main = names.indexOf(QStringLiteral("main"));
    // Three layers must follow one another without a gap: the active trace lies over the other
    // traces, and the limit violations lie over both.
    const int traces = names.indexOf(QStringLiteral("rect_traces"));
    QVERIFY(main >= 0 && traces > main);
    QCOMPARE(names.mid(traces, 3),
             QStringList({QStringLiteral("rect_traces"), QStringLiteral("rect_traces_active"),
                          QStringLiteral("limit_violations")}));
    // Being last, the markers are painted over every other layer. The selection tolerance of 18
    // checked next is the default; the hit test on a marker glyph depends on the same number of
    // pixels.
    QCOMPARE(names.last(), QStringLiteral("markers"));
    QCOMPARE(display.selectionTolerance(), 18);
}

// Each row gives a viewport, the average cost of a replot and the low-rate switch, and the pause
// expected between two replots in milliseconds. The 400 x 300 rows keep the pixel count too small
// to matter, which leaves the replot cost as the cause; the rows with a cost of 0 do the reverse.
void RectangularDisplayTest::replotIntervals_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("replotMs");
    QTest::addColumn<bool>("throttled");
    QTest::addColumn<int>("interval");
    QTest::addColumn<double>("ratio");
    // 2560 x 1440 is 3.69 million pixels and gives 25 ms. The next two rows bracket it: 5 million
    // give 33 ms, 1.25 million give 1 ms.
    QTest::newRow("2560x1440") << 2560 << 1440 << 0.0 << false << 25 << 1.0;
    QTest::newRow("5 megapixels") << 2500 << 2000 << 0.0 << false << 33 << 1.0;
    QTest::newRow("1.25 megapixels") << 1250 << 1000 << 0.0 << false << 1 << 1.0;
    // Rows for the replot cost: 9.9 ms still costs no pause while 14 ms asks for 20 ms. At 150 ms
    // the pause stops at 100 ms in normal running and goes to 600 ms in the low-rate mode, where
    // even a plot without a measured cost waits 200 ms.
    QTest::newRow("small, 14 ms") << 400 << 300 << 14.0 << false << 20 << 1.0;
    QTest::newRow("small, 9.9 ms") << 400 << 300 << 9.9 << false << 0 << 1.0;
    QTest::newRow("150 ms clamped") << 400 << 300 << 150.0 << false << 100 << 1.0;
    QTest::newRow("150 ms throttled") << 400 << 300 << 150.0 << true << 600 << 1.0;
    QTest::newRow("throttled, no replot yet") << 400 << 300 << 0.0 << true << 200 << 1.0;
    // A high-density screen counts its device pixels.
    QTest::newRow("1000x700 at twice the density") << 1000 << 700 << 0.0 << false << 25 << 2.0;
    // The same widget size twice: 0.7 million pixels need no pause, but a ratio of 2 applies to
    // width and height alike, giving 2.8 million device pixels and the 25 ms pause.
    QTest::newRow("1000x700") << 1000 << 700 << 0.0 << false << 0 << 1.0;
}

void RectangularDisplayTest::replotIntervals()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, replotMs);
    QFETCH(bool, throttled);
    QFETCH(int, interval);
    QFETCH(double, ratio);
    // Fields of the input that have no column keep their defaults, so the interval follows from
    // the row's five values alone.
    DisplayMath::ThrottleInput in;
    in.devicePixelRatio = ratio;
    in.viewportWidth = width;
    in.viewportHeight = height;
    in.averageReplotMs = replotMs;
    in.renderThrottled = throttled;
    QCOMPARE(DisplayMath::replotIntervalMs(in), interval);
    // The decision compares the interval with the time since the last replot. With 29 of 30 ms
    // gone the remaining 1 ms is waited out, at exactly 30 ms the replot goes ahead, and a
    // negative elapsed time does not hold it back either. These checks do not depend on the row.
    QCOMPARE(DisplayMath::throttleDecision(30, 29).delayMs, 1);
    QVERIFY(DisplayMath::throttleDecision(30, 30).replotNow);
    QVERIFY(DisplayMath::throttleDecision(30, -1).replotNow);
}

void RectangularDisplayTest::throttleStartsTimer()
{
    Fixture f;
    // At this size the interval is 25 ms by pixel count alone. The overrides below replace the
    // measured cost and the measured elapsed time, so the timer intervals are exact numbers and do
    // not depend on how fast the machine draws.
    f.display->resize(2560, 1440);
    f.showAndSettle();
    // A refresh left from showing the plot could already have the timer running, and the first
    // interval read would then belong to that one.
    QTRY_VERIFY_WITH_TIMEOUT(!f.display->hasPendingRefresh(), 5000);
    f.display->setReplotCostOverride(0.0);
    // 5 ms of the 25 ms have passed, so the timer has to run for 20 ms.
    f.display->setSinceLastReplotOverride(5);
    const quint64 before = f.display->finishedReplotCount();
    f.display->requestReplot();
    QVERIFY(f.display->isReplotTimerActive());
    QCOMPARE(f.display->replotTimerInterval(), 20);
    // A fresh computation would give 25 - 10 = 15 ms. The interval staying at 20 shows that a
    // second request joins the one already waiting and does not restart the timer, which would let
    // a steady stream of requests push the replot back again and again.
    f.display->setSinceLastReplotOverride(10);
    f.display->requestReplot();
    QCOMPARE(f.display->replotTimerInterval(), 20); // the running timer is left alone
    // No event loop has run since the first request, so the timer cannot have fired and the count
    // must be unchanged.
    QCOMPARE(f.display->finishedReplotCount(), before);
    // Slow replots: 150 ms gives 100 ms, 600 ms in the low-rate mode.
    f.display->setReplotCostOverride(150.0);
    // With no time elapsed the full interval shows up as the timer's interval. The earlier timer
    // must have run out before the next request, or that request would leave it alone and the old
    // 20 ms would be read.
    f.display->setSinceLastReplotOverride(0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.display->isReplotTimerActive(), 5000);
    f.display->requestReplot();
    QCOMPARE(f.display->replotTimerInterval(), 100);
    f.display->setRenderThrottled(true);
    QTRY_VERIFY_WITH_TIMEOUT(!f.display->isReplotTimerActive(), 5000);
    f.display->requestReplot();
    QCOMPARE(f.display->replotTimerInterval(), 600);
}

void RectangularDisplayTest::replotDeferredWhileHidden()
{
    Fixture f;
    f.showAndSettle();
    // Start-up refreshes have to be over before the count is taken, or one of them would be
    // mistaken for the replot under test.
    QTRY_VERIFY_WITH_TIMEOUT(!f.display->hasPendingRefresh(), 5000);
    QCoreApplication::processEvents();
    f.display->beginLayoutUpdate();
    // Ending the layout update with false leaves the plot barred from drawing although the widget
    // itself is still shown. Requests made now must be remembered, not dropped and not carried
    // out, and that includes the immediate one.
    f.display->endLayoutUpdate(false);
    QVERIFY(!f.display->replotAllowed());
    const quint64 before = f.display->finishedReplotCount();
    f.display->requestReplot();
    f.display->requestReplot(QCustomPlot::rpImmediateRefresh);
    QCoreApplication::processEvents();
    QCOMPARE(f.display->finishedReplotCount(), before);
    QVERIFY(f.display->isReplotDeferred());
    f.display->beginLayoutUpdate();
    // Ending an update with true lifts the bar. The two requests made meanwhile come back as one
    // replot, and the deferred flag is already cleared when the call returns.
    f.display->endLayoutUpdate(true);
    QVERIFY(f.display->replotAllowed());
    QVERIFY(!f.display->isReplotDeferred());
    QTRY_COMPARE_WITH_TIMEOUT(f.display->finishedReplotCount(), before + 1, 5000);
    QCOMPARE(f.display->replotBatchDepth(), 0);
}

void RectangularDisplayTest::batchesReplotOnce()
{
    Fixture f;
    f.showAndSettle();
    QTRY_VERIFY_WITH_TIMEOUT(!f.display->hasPendingRefresh(), 5000);
    QCoreApplication::processEvents();
    const quint64 before = f.display->finishedReplotCount();
    // An unmatched end must leave the depth at 0. At -1 the next begin would bring it back to 0
    // and that batch would no longer hold anything back.
    f.display->endReplotBatch(true); // no open batch: nothing
    QCOMPARE(f.display->replotBatchDepth(), 0);
    // Batches nest by depth. The inner end takes the depth from 2 to 1 and releases nothing,
    // although it asks for a replot; the outer end brings it to 0 and turns the five requests into
    // one replot.
    f.display->beginReplotBatch();
    f.display->beginReplotBatch();
    for (int i = 0; i < 5; ++i)
        f.display->requestReplot();
    f.display->endReplotBatch(true);
    QCoreApplication::processEvents();
    QCOMPARE(f.display->finishedReplotCount(), before);
    f.display->endReplotBatch(true);
    QTRY_COMPARE_WITH_TIMEOUT(f.display->finishedReplotCount(), before + 1, 5000);
    // QTRY_COMPARE stops as soon as the count reaches the expected value. These extra passes give
    // a second, unwanted replot the chance to show itself before the final check.
    for (int k = 0; k < 3; ++k)
        QCoreApplication::processEvents();
    QCOMPARE(f.display->finishedReplotCount(), before + 1);
}

namespace {

// Guards healthLines, since Qt may call the message handler from whichever thread logs. It is not
// recursive: a thread that holds it must not cause a health line to be logged.
QMutex healthMutex;
QStringList healthLines; // "category|text" of every "Plot health:" line
// The handler that was installed before, which gets the messages this test does not collect. The
// handler is a plain function pointer and cannot carry state, so the state lives in these
// file-level variables.
QtMessageHandler healthPrevious = nullptr;

// Keeps health lines for the test and swallows them; other messages go on to the previous handler,
// so failures are still printed. A message without a category is stored with an empty one in place
// of a null pointer.
void captureHealth(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("Plot health:"))) {
        QMutexLocker lock(&healthMutex);
        healthLines << QString::fromLatin1(context.category ? context.category : "") + QLatin1Char('|') +
                           text;
        return;
    }
    if (healthPrevious)
        healthPrevious(type, context, text);
}

} // namespace

// The replot statistics are a developer diagnostic: written in the category the client log keeps
// off the console, and silent while nothing has turned that category on.
void RectangularDisplayTest::plotHealthIsADiagnostic()
{
    healthPrevious = qInstallMessageHandler(captureHealth);
    // Runs on each way out, including the return hidden in a failing QVERIFY. Without it later
    // tests would log through this handler and inherit the filter rule. An empty rule string drops
    // the rule set below.
    auto restore = qScopeGuard([] {
        qInstallMessageHandler(healthPrevious);
        QLoggingCategory::setFilterRules(QString());
        QMutexLocker lock(&healthMutex);
        healthLines.clear();
    });
    Fixture f;
    // An interval of 0 leaves no waiting time between health lines, so a single finished replot is
    // enough to tell whether a line is written.
    f.display->setHealthLogInterval(0);
    f.showAndSettle();
    quint64 before = f.display->finishedReplotCount();
    f.display->requestReplot();
    QTRY_VERIFY_WITH_TIMEOUT(f.display->finishedReplotCount() > before, 5000);
    {
        // The inner scope releases the mutex before the next replot. If it were still held, the
        // handler would try to lock it again from the same thread and the test would hang.
        QMutexLocker lock(&healthMutex);
        QVERIFY2(healthLines.isEmpty(), qPrintable(healthLines.join('\n')));
    }
    QLoggingCategory::setFilterRules(QStringLiteral("lumetra.diagnostics.info=true")); // as an open log does
    before = f.display->finishedReplotCount();
    f.display->requestReplot();
    QTRY_VERIFY_WITH_TIMEOUT(f.display->finishedReplotCount() > before, 5000);
    // Held to the end of the function and declared last, so it is destroyed first. The scope guard
    // declared above runs after that and can take the mutex itself; a lock declared before the
    // guard would deadlock there.
    QMutexLocker lock(&healthMutex);
    QVERIFY(!healthLines.isEmpty());
    for (const QString &line : qAsConst(healthLines))
        QVERIFY2(line.startsWith(QLatin1String(ClientFileLogger::DiagnosticsCategory) + QLatin1Char('|')),
                 qPrintable(line));
}

void RectangularDisplayTest::resamplingToPixelWidth()
{
    Fixture f;
    // Keys run from 0 to 999, one unit per point, so the thousand points made below fill the
    // visible range exactly.
    f.display->setFrequencySweepAxis(0, 999, false);
    f.display->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.display.get()));
    // Size the widget so that the plot rectangle is 300 px wide.
    int width = 400;
    // The room taken by labels and margins is not known beforehand and may change with the size,
    // so the width is corrected by the measured error. If 400 px leave a rectangle of 330 px, the
    // next try is 370 px. The check after the loop confirms that the rounds were enough.
    for (int k = 0; k < 4; ++k) {
        f.display->resize(width, 300);
        f.display->replot(QCustomPlot::rpImmediateRefresh);
        width += 300 - f.display->axisRect()->width();
    }
    QCOMPARE(f.display->axisRect()->width(), 300);
    QVector<double> keys, values;
    for (int i = 0; i < 1000; ++i) {
        keys << i;
        values << std::sin(i * 0.37) * 10.0;
    }
    // 500 points on 300 px are not yet dense enough to be thinned and come back in full.
    const auto whole = f.display->buildDisplayCurve(f.id, keys.mid(0, 500), values.mid(0, 500), false);
    QCOMPARE(whole.first.size(), 500);
    const auto simplified = f.display->buildDisplayCurve(f.id, keys, values, false);
    QVERIFY2(simplified.first.size() < 1000, qPrintable(QString::number(simplified.first.size())));
    // The bound is two points per pixel column plus four: 2 * 300 + 4 = 604 out of 1000. Two per
    // column are what it takes to keep the lowest and the highest value of a column.
    QVERIFY(simplified.first.size() <= 2 * 300 + 4);
}

// After a new sweep or a change of format, smoothing, zoom or plot width the drawn curve is the one a plot
// opened with those settings draws, never the decimated curve kept from before.
void RectangularDisplayTest::denseCurveFollowsItsSettings_data()
{
    QTest::addColumn<CurveSettings>("before");
    QTest::addColumn<CurveSettings>("after");
    // Rows are built by changing one setting of a named set, or both ends of the range for a zoom
    // from both sides. Most changes appear in both directions, since a stale curve may survive one
    // direction and not the other.
    const CurveSettings plain;
    const CurveSettings smoothed = with(plain, &CurveSettings::smoothing, true);
    const CurveSettings twice = with(smoothed, &CurveSettings::doubleSmoothing, true);
    const CurveSettings zoomBoth =
        with(with(plain, &CurveSettings::lower, 1.2e9), &CurveSettings::upper, 1.7e9);
    QTest::newRow("smoothing on") << plain << smoothed;
    QTest::newRow("smoothing off") << smoothed << plain;
    QTest::newRow("double smoothing on") << smoothed << twice;
    QTest::newRow("double smoothing off") << twice << smoothed;
    QTest::newRow("wider aperture") << smoothed << with(smoothed, &CurveSettings::aperture, 6.0);
    QTest::newRow("zoom from the left") << plain << with(plain, &CurveSettings::lower, 1.3e9);
    QTest::newRow("zoom from the right") << plain << with(plain, &CurveSettings::upper, 1.6e9);
    QTest::newRow("zoom both sides") << plain << zoomBoth;
    QTest::newRow("zoom out") << zoomBoth << plain;
    QTest::newRow("zoom while smoothed") << smoothed << with(smoothed, &CurveSettings::lower, 1.3e9);
    QTest::newRow("narrower plot") << plain << with(plain, &CurveSettings::width, 500);
    QTest::newRow("next sweep") << plain << with(plain, &CurveSettings::sweep, 1);
    QTest::newRow("next sweep, smoothed") << smoothed << with(smoothed, &CurveSettings::sweep, 1);
    // Changing the format replaces the values themselves while the sweep and its keys stay the
    // same, which a cache that looks at the keys alone would miss.
    const CurveSettings linear = with(plain, &CurveSettings::format, TraceManager::FormatMagnitudeLinear);
    QTest::newRow("another format") << plain << linear;
}

void RectangularDisplayTest::denseCurveFollowsItsSettings()
{
    QFETCH(CurveSettings, before);
    QFETCH(CurveSettings, after);
    // A second plot opened directly with the final settings supplies the expected curve, so no
    // thinned points have to be written down here. It has no earlier state that could leak into
    // its result.
    Fixture oracle;
    showDenseCurve(oracle, after);
    const auto expected = drawnCurve(oracle.display.get(), oracle.id);
    QVERIFY(!expected.first.isEmpty());
    // Fewer points than the 6001 measured proves that thinning took place; otherwise the row would
    // not exercise the cached curve at all.
    QVERIFY(expected.first.size() < 6001);

    Fixture f;
    showDenseCurve(f, before);
    const auto first = drawnCurve(f.display.get(), f.id);
    // The two settings must draw different curves, or the wait below could not tell an updated
    // plot from one that ignored the change.
    QVERIFY(first != expected);
    applyCurveSettings(f.traces.get(), f.id, f.display.get(), after);
    // New data are fed for the sweep rows alone. In the other rows the plot has to rebuild the
    // curve from the data it already holds.
    if (after.sweep != before.sweep)
        f.feed(denseRoughFrame(after.sweep));
    // The redraw may come later through the event loop. The wait ends when the curve differs from
    // the first one, and the comparison after it then demands the exact expected points.
    QTRY_VERIFY_WITH_TIMEOUT(drawnCurve(f.display.get(), f.id) != first, 5000);
    QCOMPARE(drawnCurve(f.display.get(), f.id), expected);
}

// The hit test's distance from a point to a drawn segment: to the segment's nearest point, its
// ends where the foot falls outside it.
void RectangularDisplayTest::segmentDistance_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QLineF>("segment");
    QTest::addColumn<double>("squared");
    // The foot of the point lies at t = (10 * 10 + 0 * 10) / 200 = 0.5, that is at (15, 5), and 5²
    // + 5² = 50.
    QTest::newRow("beside a diagonal") << QPointF(20, 0) << QLineF(10, 0, 20, 10) << 50.0;
    // Here t = (13 * 10 + 14 * 10) / 200 = 1.35, past the end, so the distance is taken to (20,
    // 10): 3² + 4² = 25. The next row mirrors this at the start with t = -0.35.
    QTest::newRow("beyond its end") << QPointF(23, 14) << QLineF(10, 0, 20, 10) << 25.0;
    QTest::newRow("before its start") << QPointF(7, -4) << QLineF(10, 0, 20, 10) << 25.0;
    // Both ends coincide, so the length is zero and the projection would divide by it. The
    // distance to the point itself is expected: 3² + 4² = 25.
    QTest::newRow("a point segment") << QPointF(13, 4) << QLineF(10, 0, 10, 0) << 25.0;
}

void RectangularDisplayTest::segmentDistance()
{
    QFETCH(QPointF, point);
    QFETCH(QLineF, segment);
    QFETCH(double, squared);
    QCOMPARE(DisplayMath::squaredDistanceToSegment(point.x(), point.y(), segment.x1(), segment.y1(),
                                                   segment.x2(), segment.y2()),
             squared);
}

// A click beside the drawn curve picks the point nearest to it, at either end of a segment.
void RectangularDisplayTest::nearestPointOfTheCurve()
{
    Fixture f;
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    // Eleven points are far fewer than the pixel columns, so the graph holds the measured points
    // unthinned and an index into it is also an index into the sweep.
    f.feed(s11Frame({-30, -10, -25, -5, -40, -15, -20, -35, -8, -28, -12}, 1e9, 2e9));
    // Draws at once, so that the axis range and the conversion to pixels used below belong to the
    // sweep just fed.
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    QCPGraph *graph = f.display->graphForTrace(f.id);
    QVERIFY(graph);
    QCOMPARE(graph->dataCount(), 11);
    // Just right of a point the segment after it is nearest, just left the one before it.
    for (int side : {1, -1}) {
        // The pointer sits one pixel beside the point. On one side the nearest piece of line is
        // the one that starts at the point, on the other the one that ends there, and both have to
        // resolve to the same index. At the two ends of the sweep one of those pieces does not
        // exist.
        for (int i = 0; i <= 10; ++i) {
            const QCPGraphData &d = *(graph->data()->constBegin() + i);
            const QPoint at(int(std::lround(graph->keyAxis()->coordToPixel(d.key))) + side,
                            int(std::lround(graph->valueAxis()->coordToPixel(d.value))));
            QCOMPARE(f.display->nearestDataIndex(graph, at), i);
        }
    }
    // A sweep of two points: the one clicked beside.
    f.feed(s11Frame({-30, -10}, 1e9, 2e9));
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    QCOMPARE(graph->dataCount(), 2);
    const QCPGraphData &last = *(graph->data()->constBegin() + 1);
    // Two pixels left of the last point and three below it, so the squared distance to the point
    // is about 4 + 9 = 13 before rounding, within the bound of 25. Starting from -1, a positive
    // result also proves that the output was written.
    const QPoint beside(int(std::lround(graph->keyAxis()->coordToPixel(last.key))) - 2,
                        int(std::lround(graph->valueAxis()->coordToPixel(last.value))) + 3);
    double squared = -1.0;
    QCOMPARE(f.display->nearestDataIndex(graph, beside, &squared), 1);
    QVERIFY2(squared > 0.0 && squared < 25.0, qPrintable(QString::number(squared)));
}

// Keys that differ by rounding are one key; the index at or before a value is clamped to the keys.
void RectangularDisplayTest::keysAndIndices()
{
    // 1e-4 Hz on 1 GHz is a relative difference of 1e-13 and counts as rounding; 10 Hz is 1e-8 and
    // is a different key. Beside 0 a purely relative tolerance would accept nothing, hence the
    // pair 0 and 1e-13.
    QVERIFY(DisplayMath::sameKey(1e9, 1e9 + 1e-4));
    QVERIFY(DisplayMath::sameKey(0.0, 1e-13));
    QVERIFY(!DisplayMath::sameKey(1e9, 1e9 + 10.0));
    QVERIFY(!DisplayMath::sameKey(-30.0, -29.0));
    const QVector<double> keys{1.0, 2.0, 4.0, 8.0};
    // Below the first key the result is held at 0 and above the last at 3, and a value equal to a
    // key gives that key's index. -1 is kept for cases without an answer: no keys, or a value that
    // is not a number.
    QCOMPARE(DisplayMath::indexAtOrBefore(keys, 0.5), 0);
    QCOMPARE(DisplayMath::indexAtOrBefore(keys, 1.0), 0);
    QCOMPARE(DisplayMath::indexAtOrBefore(keys, 3.0), 1);
    QCOMPARE(DisplayMath::indexAtOrBefore(keys, 4.0), 2);
    QCOMPARE(DisplayMath::indexAtOrBefore(keys, 9.0), 3);
    QCOMPARE(DisplayMath::indexAtOrBefore({}, 1.0), -1);
    QCOMPARE(DisplayMath::indexAtOrBefore(keys, qQNaN()), -1);
}

void RectangularDisplayTest::sweepTracking_data()
{
    // The indexes are fed one after the other to a single tracker, and the expected position and
    // restart flag are those of the last call. The position counts points from the start of the
    // sweep in its own direction.
    QTest::addColumn<QVector<int>>("indexes");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<int>("points");
    QTest::newRow("start") << QVector<int>{0} << 0 << false << 401;
    QTest::newRow("first point twice") << QVector<int>{0, 0} << 0 << false << 401;
    QTest::newRow("a single point") << QVector<int>{0} << 0 << false << 1;
    QTest::newRow("forward") << QVector<int>{0, 10} << 10 << false << 401;
    QTest::newRow("forward again") << QVector<int>{0, 10, 20} << 20 << false << 401;
    QTest::newRow("jitter back holds") << QVector<int>{0, 10, 20, 5} << 20 << false << 401;
    // Within a hundredth of the sweep the direction is not known yet.
    QTest::newRow("small step back") << QVector<int>{200, 196} << 196 << false << 401;
    // The step from 20 to 5 is held at 20 as jitter, 390 carries on forward, and the fall from 390
    // to 2 is long enough to be a new sweep, which begins at position 2.
    QTest::newRow("new sweep") << QVector<int>{0, 10, 20, 5, 390, 2} << 2 << true << 401;
    // Turning back close to the last point is read as a reverse sweep that has just begun. Its
    // position counts from index 400: 400 - 380 = 20.
    QTest::newRow("turn at the end") << QVector<int>{0, 200, 395, 380} << 20 << true << 401;
    QTest::newRow("to the last point") << QVector<int>{0, 200, 400} << 400 << false << 401;
    QTest::newRow("reverse sweep begins again")
        << QVector<int>{0, 200, 395, 380, 10, 390} << 10 << true << 401;
    // A reverse sweep counts its progress from its own start, the last point.
    QTest::newRow("reverse") << QVector<int>{400, 390} << 10 << true << 401;
    QTest::newRow("reverse again") << QVector<int>{400, 390, 380} << 20 << false << 401;
    QTest::newRow("reverse jitter holds") << QVector<int>{400, 300, 310} << 100 << false << 401;
    QTest::newRow("reverse new sweep") << QVector<int>{400, 390, 380, 20, 395} << 5 << true << 401;
    // A turn upwards at 90 is taken as a forward sweep begun at the low end, so the position is
    // the index 110 itself. The same kind of step at 300, two rows up, is too far from that end
    // and is held as jitter.
    QTest::newRow("reverse turns near the start") << QVector<int>{400, 200, 90, 110} << 110 << true << 401;
}

void RectangularDisplayTest::sweepTracking()
{
    QFETCH(QVector<int>, indexes);
    QFETCH(int, position);
    QFETCH(bool, restarted);
    QFETCH(int, points);
    // A new tracker for each row, since it remembers the last index and the direction between
    // calls.
    DisplayMath::SweepTracker tracker;
    DisplayMath::SweepProgress p;
    for (int index : indexes)
        p = DisplayMath::trackSweepProgress(index, points, tracker);
    QCOMPARE(p.position, position);
    QCOMPARE(p.restarted, restarted);
    // A negative index means no position. It is reported as -1 and must leave the tracker as new,
    // so that the next valid index starts a sweep normally.
    DisplayMath::SweepTracker untouched;
    QCOMPARE(DisplayMath::trackSweepProgress(-1, 401, untouched).position, -1);
    QCOMPARE(untouched.lastIndex, -1);
}

void RectangularDisplayTest::labelStacking_data()
{
    QTest::addColumn<QVector<QRectF>>("boxes");
    QTest::addColumn<QVector<bool>>("up");
    QTest::addColumn<double>("gap");
    QTest::addColumn<QVector<double>>("shifts");
    // The two boxes overlap: a covers y 0 to 10 and b covers y 4 to 14. Upwards b's bottom must go
    // from 14 to -1, a shift of 15; downwards its top goes from 4 to 11, a shift of 7, or 9 with a
    // gap of 3.
    const QRectF a(0, 0, 20, 10);
    const QRectF b(5, 4, 20, 10);
    QTest::newRow("apart") << QVector<QRectF>{a, a.translated(30, 0)} << QVector<bool>{true, true} << 1.0
                           << QVector<double>{0, 0};
    // Touching edges do not count as an overlap, so the label stays although less than the gap
    // lies between the two.
    QTest::newRow("edge to edge") << QVector<QRectF>{a, a.translated(0, 10)} << QVector<bool>{true, true}
                                  << 1.0 << QVector<double>{0, 0};
    // Up: the lower label's bottom goes a gap above the other's top; down: its top a gap below.
    QTest::newRow("up clears the top")
        << QVector<QRectF>{a, b} << QVector<bool>{true, true} << 1.0 << QVector<double>{0, 15};
    QTest::newRow("down clears the bottom")
        << QVector<QRectF>{a, b} << QVector<bool>{true, false} << 1.0 << QVector<double>{0, 7};
    QTest::newRow("wider gap") << QVector<QRectF>{a, b} << QVector<bool>{true, false} << 3.0
                               << QVector<double>{0, 9};
    // The leftmost label keeps its place whatever order the labels come in.
    QTest::newRow("taken by left edge")
        << QVector<QRectF>{b, a} << QVector<bool>{true, true} << 1.0 << QVector<double>{15, 0};
    QTest::newRow("then by top") << QVector<QRectF>{a.translated(0, 4), a} << QVector<bool>{true, true} << 1.0
                                 << QVector<double>{15, 0};
    // A third label on the same spot climbs past both.
    QTest::newRow("three stacked") << QVector<QRectF>{a, a, a} << QVector<bool>{true, true, true} << 1.0
                                   << QVector<double>{0, 11, 22};
    QTest::newRow("three down") << QVector<QRectF>{a, a, a} << QVector<bool>{false, false, false} << 1.0
                                << QVector<double>{0, 11, 22};
    // A direction list shorter than the boxes is accepted, and the missing entries mean upwards.
    QTest::newRow("no direction goes up")
        << QVector<QRectF>{a, b} << QVector<bool>{} << 1.0 << QVector<double>{0, 15};
    QTest::newRow("an empty label moves nothing")
        << QVector<QRectF>{QRectF(2, 2, 0, 0), a} << QVector<bool>{true, true} << 1.0
        << QVector<double>{0, 0};
}

// No two marker labels overprint: each moves the least that clears the labels placed before it.
void RectangularDisplayTest::labelStacking()
{
    QFETCH(QVector<QRectF>, boxes);
    QFETCH(QVector<bool>, up);
    QFETCH(double, gap);
    QFETCH(QVector<double>, shifts);
    // Shifts are returned as lengths in the order of the input, whatever order the labels were
    // placed in. The sign comes from the label's direction and is applied when the boxes are moved
    // below.
    const QVector<double> got = DisplayMath::stackLabelShifts(boxes, up, gap);
    QCOMPARE(got, shifts);
    QVector<QRectF> moved;
    for (int i = 0; i < boxes.size(); ++i)
        moved.push_back(boxes[i].translated(0, (i < up.size() && !up[i]) ? got[i] : -got[i]));
    // Checks the property behind the numbers: after the move no two labels that have an area
    // overlap. Empty ones are left out because they occupy nothing.
    for (int i = 0; i < moved.size(); ++i)
        for (int k = i + 1; k < moved.size(); ++k)
            QVERIFY(moved[i].isEmpty() || moved[k].isEmpty() || !moved[i].intersects(moved[k]));
}

void RectangularDisplayTest::axisNumbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    // Zeros at the end of the fraction are dropped, and the decimal point with them. The zeros of
    // -100 belong to the whole number and must stay. A value that rounds to zero loses its sign,
    // so an axis does not show -0.
    QTest::newRow("1.23") << 1.23 << 4 << "1.23";
    QTest::newRow("5") << 5.0 << 2 << "5";
    QTest::newRow("-0") << -0.0001 << 2 << "0";
    QTest::newRow("-100") << -100.0 << 1 << "-100";
}

void RectangularDisplayTest::axisNumbers()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(DisplayMath::formatAxisNumber(value, decimals), text);
}

void RectangularDisplayTest::valueAxisDivisions()
{
    Fixture f;
    // The reference sits at division 8 of 10, counted from the bottom: the lower end is -20 - 8 *
    // 10 = -100 and the upper end -20 + 2 * 10 = 0.
    f.traces->setRefLevel(f.id, -20);
    f.traces->setScale(f.id, 10);
    f.traces->setDivisions(f.id, 10);
    f.traces->setRefPosDiv(f.id, 8);
    QCPAxis *axis = f.display->valueAxisForTrace(f.id);
    QVERIFY(axis);
    QCOMPARE(axis->range().lower, -100.0);
    QCOMPARE(axis->range().upper, 0.0);
    // Fetches the ticker anew at each call, so it does not matter whether a change of scale
    // replaces it or refills it. The ticks are a map sorted by position, which gives the labels
    // from the bottom up.
    auto labels = [axis]() {
        auto ticker = axis->ticker().dynamicCast<QCPAxisTickerText>();
        return ticker ? ticker->ticks().values() : QStringList();
    };
    QStringList expected;
    for (int v = -100; v <= 0; v += 10)
        expected << QString::number(v);
    QCOMPARE(labels(), expected);
    QVERIFY(axis->visible() && axis->tickLabels()); // the active trace shows its own axis
    // The axis now runs from 1 - 10 * 0.1 = 0 to 1. Multiples of 0.1 are not exact in binary, so
    // this also shows that the labels are rounded and no digits of the rounding error appear.
    f.traces->setRefLevel(f.id, 1);
    f.traces->setScale(f.id, 0.1);
    f.traces->setRefPosDiv(f.id, 10);
    QCOMPARE(labels(),
             QStringList({"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}));
    // A step of 1 or more still keeps one decimal: 2.5 dB/div is not rounded to whole dB.
    f.traces->setRefLevel(f.id, 0);
    // From 0 - 4 * 2.5 = -10 up to 0 in four steps, where every second label needs the decimal.
    f.traces->setScale(f.id, 2.5);
    f.traces->setDivisions(f.id, 4);
    f.traces->setRefPosDiv(f.id, 4);
    QCOMPARE(labels(), QStringList({"-10", "-7.5", "-5", "-2.5", "0"}));
}

void RectangularDisplayTest::referenceLabel_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("text");
    // In dB the decimals follow the level and the scale, and needless zeros are dropped: -20 at 10
    // dB per division, -12.345 at 0.05. SWR has no unit and keeps two decimals even for a whole
    // number. The group delay level is already in nanoseconds and is shown as it stands.
    QTest::newRow("dB") << int(TraceManager::FormatMagnitudeDb) << -20.0 << 10.0 << "Ref: -20 dB";
    QTest::newRow("dB fine") << int(TraceManager::FormatMagnitudeDb) << -3.25 << 0.5 << "Ref: -3.25 dB";
    QTest::newRow("dB 0.05 per division")
        << int(TraceManager::FormatMagnitudeDb) << -12.345 << 0.05 << "Ref: -12.345 dB";
    QTest::newRow("SWR") << int(TraceManager::FormatSWR) << 1.5 << 0.5 << "Ref: 1.50";
    QTest::newRow("SWR at 1") << int(TraceManager::FormatSWR) << 1.0 << 0.5 << "Ref: 1.00";
    QTest::newRow("group delay") << int(TraceManager::FormatGroupDelay) << 0.005 << 0.001 << "Ref: 0.005 ns";
    QTest::newRow("phase") << int(TraceManager::FormatPhaseDeg) << 0.0 << 45.0
                           << QStringLiteral("Ref: 0\u00B0");
}

void RectangularDisplayTest::referenceLabel()
{
    QFETCH(int, format);
    QFETCH(double, level);
    QFETCH(double, scale);
    QFETCH(QString, text);
    Fixture f;
    QVERIFY(f.traces->setTraceDisplayFormat(f.id, TraceManager::TraceDataFormat(format)));
    f.traces->setScale(f.id, scale);
    f.traces->setRefLevel(f.id, level);
    QCOMPARE(f.display->referenceLabel()->text(), text);
    // isHidden() asks whether the label itself was hidden. isVisible() would be false here in any
    // case, since the display around it has not been shown yet.
    QVERIFY(!f.display->referenceLabel()->isHidden());
    QVERIFY(!f.display->referenceLine()->visible());
    // A click on the label switches the dashed line on in the trace colour.
    f.display->show();
    // The label doubles as the switch for the line. The line was checked as invisible above, so
    // its state after the click is due to the click.
    QTest::mouseClick(f.display->referenceLabel(), Qt::LeftButton);
    QVERIFY(f.display->referenceLine()->visible());
    QCOMPARE(f.display->referenceLine()->pen().style(), Qt::DashLine);
    QCOMPARE(f.display->referenceLine()->pen().color().alpha(), 150);
    // A Smith format hides label and line.
    f.traces->setTraceDisplayFormat(f.id, TraceManager::FormatSmithImpedanceRj);
    QVERIFY(f.display->referenceLabel()->isHidden());
    QVERIFY(!f.display->referenceLine()->visible());
    QVERIFY(f.display->smithViewActive());
}

void RectangularDisplayTest::traceTextsReadOnTheGround_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QColor>("trace");
    QTest::addColumn<QColor>("text");
    const int light = Controls::ThemeManager::Light;
    // Yellow on the light ground (1.1 : 1) keeps its hue, dark enough for 4.5 : 1 and no darker.
    QTest::newRow("yellow on light") << light << QColor(0xff, 0xff, 0x00) << QColor(0x6b, 0x6b, 0x00);
    // The first two rows are colours too faint on the light ground and expect a darker text of the
    // same hue. The last two read well enough and must come back unchanged.
    QTest::newRow("sky blue on light") << light << QColor(0x40, 0xb5, 0xff) << QColor(0x00, 0x6d, 0xb2);
    QTest::newRow("light palette blue reads as it is")
        << light << QColor(0x00, 0x68, 0xb0) << QColor(0x00, 0x68, 0xb0);
    QTest::newRow("yellow on dark reads as it is")
        << int(Controls::ThemeManager::Dark) << QColor(0xff, 0xff, 0x00) << QColor(0xff, 0xff, 0x00);
}

// Texts drawn in a trace's colour (value axis numbers, the reference value, marker readouts) read
// on the plot's ground in either theme; the curve keeps the colour itself.
void RectangularDisplayTest::traceTextsReadOnTheGround()
{
    QFETCH(int, theme);
    QFETCH(QColor, trace);
    QFETCH(QColor, text);
    const RowLook look(QStringLiteral("English"), theme);
    Controls::ThemeManager *manager = Controls::ThemeManager::instance();
    // Confirms by its ground colour that the row's theme is in force. The expected text colours
    // hold for exactly these grounds, so a wrong theme fails here with a clear message and not
    // later in a colour comparison.
    QCOMPARE(manager->backgroundColor().name(),
             theme == Controls::ThemeManager::Light ? QStringLiteral("#ece9e4") : QStringLiteral("#000000"));
    Fixture f;
    // Takes the current style and changes the pen colour alone, so the rest of the trace's look
    // stays as the display set it up.
    RectangularDisplay::TraceGraphStyle style = f.display->traceGraphStyle(f.id);
    style.pen.setColor(trace);
    f.display->setTraceGraphStyle(f.id, style);
    f.traces->setRefLevel(f.id, -10);
    // The trace keeps the colour it was given; the axis numbers, axis label and reference value
    // take the adjusted one. name() compares red, green and blue and leaves the transparency out.
    QCOMPARE(f.display->traceColor(f.id).name(), trace.name());
    QCOMPARE(f.display->valueAxisForTrace(f.id)->tickLabelColor().name(), text.name());
    QCOMPARE(f.display->valueAxisForTrace(f.id)->labelColor().name(), text.name());
    QVERIFY2(f.display->referenceLabel()->styleSheet().contains(text.name()),
             qPrintable(f.display->referenceLabel()->styleSheet()));
    // The readout is a widget of its own that knows nothing of the display, yet it has to arrive
    // at the same text colour for the same trace.
    MarkerStatusItem readout;
    readout.setColor(trace);
    QCOMPARE(readout.styleSheet(), QStringLiteral("color:%1;").arg(text.name()));
    // A marker's name on the plot reads as its readout does, selected or not; its triangle keeps
    // the trace's colour.
    f.feed(s11Frame({-30, -10, -25, -5, -40}, 1e9, 2e9));
    QVERIFY(f.display->addMarkerVisual(f.id, 1, 2, Plot::MarkerType(0)));
    const Plot::Marker *marker = f.display->markerVisuals().constLast().marker.get();
    QCOMPARE(marker->getLabel()->color().name(), text.name());
    QCOMPARE(marker->getTracer()->pen().color().name(), trace.name());
    // Highlighting restyles the marker, so the label colour is checked again afterwards: a
    // selected marker must not fall back to the raw trace colour.
    f.display->setMarkerHighlight(f.id, 1, true);
    QCOMPARE(marker->getLabel()->color().name(), text.name());
    // Applies to the rows where the raw colour is too faint. The text has to reach the contrast,
    // and its hue may be off by one degree, which is what rounding to 8-bit channels can cause.
    if (Controls::contrastRatio(trace, manager->backgroundColor()) < 4.5) {
        QVERIFY(Controls::contrastRatio(text, manager->backgroundColor()) >= 4.5);
        QVERIFY2(qAbs(text.hslHue() - trace.hslHue()) <= 1, qPrintable(QString::number(text.hslHue())));
    }
}

void RectangularDisplayTest::sweepSpeedText_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("text");
    // The prefix is picked so that the number stays below 1000, with three decimals: 999.5 remains
    // in Hz/s and 3e12 becomes 3.000 THz/s. Zero and not-a-number mean that no speed is known and
    // give the dashes.
    QTest::newRow("GHz/s") << 2.5e9 << "Speed: 2.500GHz/s";
    QTest::newRow("Hz/s") << 999.5 << "Speed: 999.500Hz/s";
    QTest::newRow("THz/s") << 3e12 << "Speed: 3.000THz/s";
    QTest::newRow("none") << 0.0 << "Speed: --";
    QTest::newRow("nan") << std::nan("") << "Speed: --";
}

void RectangularDisplayTest::sweepSpeedText()
{
    QFETCH(double, speed);
    QFETCH(QString, text);
    QCOMPARE(DisplayMath::formatSweepSpeed(speed), text);
    // Trims zeros in the fraction while keeping the unit; when nothing is left of the fraction the
    // decimal point goes as well.
    QCOMPARE(DisplayMath::trimFrequencyText(QStringLiteral("1.500000 GHz")), QStringLiteral("1.5 GHz"));
    QCOMPARE(DisplayMath::trimFrequencyText(QStringLiteral("2.000000 GHz")), QStringLiteral("2 GHz"));
}

void RectangularDisplayTest::markerHitTolerance()
{
    Fixture f;
    f.showFlatTrace();
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    QVERIFY(f.display->addMarkerVisual(f.id, 1, 200));
    QVERIFY(!f.display->addMarkerVisual(f.id, 1, 100)); // one visual per marker
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    const auto &visual = f.display->markerVisuals().first();
    auto *tracer = qobject_cast<Plot::QCPItemTracerMarker *>(visual.marker->getTracer());
    QVERIFY(tracer && tracer->visible());
    QPointF tip, left, right;
    // The triangle points down, so its tip is the lowest point of the glyph and a press straight
    // below the tip is exactly as far from the glyph as the offset says.
    tracer->computeTriangleVertices(tip, left, right);
    int trace = 0, marker = 0;
    // The default tolerance is 18 px and the bound is included: 18.0 hits and 18.01 misses. A miss
    // also resets the outputs to -1, so an old hit cannot be read by mistake.
    QVERIFY(f.display->hitTestMarker(tip + QPointF(0, 18.0), &trace, &marker));
    QCOMPARE(trace, f.id);
    QCOMPARE(marker, 1);
    QVERIFY(!f.display->hitTestMarker(tip + QPointF(0, 18.01), &trace, &marker));
    QCOMPARE(trace, -1);
    QVERIFY(f.display->hitTestMarker(tip + QPointF(0, -3), &trace, &marker)); // inside the glyph
    // A marker whose graph is hidden is never hit.
    f.display->graphForTrace(f.id)->setVisible(false);
    QVERIFY(!f.display->hitTestMarker(tip + QPointF(0, -3), &trace, &marker));
    // The selection tolerance is an int made by rounding: 12.5 gives 13. A negative value is held
    // at 0, and not-a-number, tried further down, ends up as 0 too.
    f.display->setMarkerHitTolerancePx(12.5);
    QCOMPARE(f.display->selectionTolerance(), 13);
    f.display->setMarkerHitTolerancePx(-4);
    QCOMPARE(f.display->markerHitTolerancePx(), 0.0);
    // Huge or infinite tolerances are held to a screen-sized bound, so the int stays sane.
    for (double huge : {1e12, std::numeric_limits<double>::infinity()}) {
        f.display->setMarkerHitTolerancePx(huge);
        QCOMPARE(f.display->markerHitTolerancePx(), 10000.0);
        QCOMPARE(f.display->selectionTolerance(), 10000);
        f.display->setActiveTraceDoubleClickYTolerancePx(huge);
        QCOMPARE(f.display->activeTraceDoubleClickYTolerancePx(), 10000.0);
        f.display->setDoubleClickPeakHalfWidthPx(huge);
        QCOMPARE(f.display->doubleClickPeakHalfWidthPx(), 10000.0);
    }
    f.display->setDoubleClickPeakHalfWidthPx(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(f.display->doubleClickPeakHalfWidthPx(), 0.0);
}

void RectangularDisplayTest::markerHitAroundTheGlyph_data()
{
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<bool>("hit");
    // Offsets from the middle of the triangle, which points down at its trace.
    QTest::newRow("inside") << QPointF(0, 0) << true;
    // 12 px from the middle is on or just beside the glyph and within the default tolerance of 18
    // px. The misses come in mirrored pairs, since an inside test with one edge's sign wrong would
    // accept points far away on one side alone.
    QTest::newRow("beside the left edge") << QPointF(-12, 0) << true;
    QTest::newRow("beside the right edge") << QPointF(12, 0) << true;
    QTest::newRow("far left") << QPointF(-45, 0) << false;
    QTest::newRow("far right") << QPointF(45, 0) << false;
    QTest::newRow("below left") << QPointF(-35, 40) << false;
    QTest::newRow("below right") << QPointF(35, 40) << false;
    QTest::newRow("far below") << QPointF(0, 60) << false;
    QTest::newRow("up and left") << QPointF(-60, -15) << false;
    QTest::newRow("up and right") << QPointF(60, -15) << false;
}

// A press on or beside a marker's triangle takes the marker; one clear of it does not, whichever
// side it lies on.
void RectangularDisplayTest::markerHitAroundTheGlyph()
{
    QFETCH(QPointF, offset);
    QFETCH(bool, hit);
    Fixture f;
    f.showFlatTrace();
    QVERIFY(f.display->addMarkerVisual(f.id, 1, 200));
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    auto *tracer =
        qobject_cast<Plot::QCPItemTracerMarker *>(f.display->markerVisuals().first().marker->getTracer());
    QVERIFY(tracer && tracer->visible());
    QPointF tip, left, right;
    tracer->computeTriangleVertices(tip, left, right);
    // The mean of the three corners is the triangle's centroid, which lies inside it whatever its
    // size, so the offsets do not depend on how large the glyph is drawn.
    const QPointF centre = (tip + left + right) / 3.0;
    int trace = 0, marker = 0;
    QCOMPARE(f.display->hitTestMarker(centre + offset, &trace, &marker), hit);
    QCOMPARE(marker, hit ? 1 : -1);
}

void RectangularDisplayTest::peakOfTheDrawnCurve_data()
{
    QTest::addColumn<QVector<double>>("keys");
    QTest::addColumn<QVector<double>>("xs");
    QTest::addColumn<QVector<double>>("ys");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("fraction");
    // The keys are the sweep's stimulus values; xs and ys are the points of the drawn curve, which
    // need not fall on them. The fraction is the peak's place between the keys: x = 2.25 lies a
    // quarter of the way from index 1 to index 2, hence 1.25.
    const QVector<double> keys{1, 2, 3, 4};
    QTest::newRow("highest inside") << keys << QVector<double>{1, 2, 3, 4} << QVector<double>{1, 5, 3, 2}
                                    << true << 2.0 << 1.0;
    QTest::newRow("last point") << keys << QVector<double>{1, 2, 3, 4} << QVector<double>{1, 2, 3, 4} << true
                                << 4.0 << 3.0;
    QTest::newRow("between points") << keys << QVector<double>{1, 2.25, 3} << QVector<double>{1, 7, 3} << true
                                    << 2.25 << 1.25;
    // The two equal points are given with the higher stimulus first, so simply keeping the first
    // maximum found would return 3.
    QTest::newRow("a tie takes the lower stimulus")
        << keys << QVector<double>{3, 2} << QVector<double>{4, 4} << true << 2.0 << 1.0;
    QTest::newRow("outside the sweep is not searched")
        << keys << QVector<double>{0.5, 2, 4.5} << QVector<double>{9, 1, 9} << true << 2.0 << 1.0;
    QTest::newRow("gaps are not searched")
        << keys << QVector<double>{1, 2, 3} << QVector<double>{1, qQNaN(), 0} << true << 1.0 << 0.0;
    QTest::newRow("no point in the sweep")
        << keys << QVector<double>{5} << QVector<double>{1} << false << 0.0 << -1.0;
    // A position between keys is defined for ascending keys alone. Unsorted or missing keys
    // therefore give no peak, with -1 as the fraction.
    QTest::newRow("keys out of order")
        << QVector<double>{1, 3, 2} << QVector<double>{1} << QVector<double>{1} << false << 0.0 << -1.0;
    QTest::newRow("no keys") << QVector<double>{} << QVector<double>{1} << QVector<double>{1} << false << 0.0
                             << -1.0;
}

// Max Search of a discrete marker: the highest drawn point within the sweep, as an index into it.
void RectangularDisplayTest::peakOfTheDrawnCurve()
{
    QFETCH(QVector<double>, keys);
    QFETCH(QVector<double>, xs);
    QFETCH(QVector<double>, ys);
    QFETCH(bool, found);
    QFETCH(double, x);
    QFETCH(double, fraction);
    const RectangularDisplay::PeakIndex peak = RectangularDisplay::findPeakIndex(keys, xs, ys);
    QCOMPARE(peak.found, found);
    QCOMPARE(peak.fractionalIndex, fraction);
    // The whole index is the fraction rounded half up, so 1.25 becomes 1. Without a peak neither x
    // nor the index has a meaning, and they are not looked at.
    if (found) {
        QCOMPARE(peak.x, x);
        QCOMPARE(peak.index, int(std::floor(fraction + 0.5)));
    }
}

void RectangularDisplayTest::markerVisuals()
{
    Fixture f;
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    f.feed(s11Frame(QVector<double>(401, -20.0), 1e9, 2e9));
    QVERIFY(f.display->addMarkerVisual(f.id, 3, -1));
    QVERIFY(!f.display->markerVisuals().first().marker->isVisible()); // no position: hidden
    // The setter reports whether the marker moved. A difference of 0.001 of a point is treated as
    // the same place: it returns false and the stored index stays at 400.
    QVERIFY(f.display->setMarkerKey(f.id, 3, 400));
    QVERIFY(!f.display->setMarkerKey(f.id, 3, 400.001));
    QCOMPARE(f.display->markerVisuals().first().dataIndex, 400.0);
    QVERIFY(f.display->setMarkerVisible(f.id, 3, true));
    QSignalSpy selected(f.display.get(), &RectangularDisplay::markerSelected);
    QVERIFY(f.display->selectMarker(f.id, 3));
    // Trace and marker share one number, trace id * 100 + marker id: marker 3 on trace 1 is 103.
    QCOMPARE(f.display->selectedMarkerKey(), f.id * 100 + 3);
    QVERIFY(f.display->selectMarker(f.id, 3));
    // Selecting the selected marker again succeeds, but the signal is sent for the change alone,
    // so listeners hear of it once.
    QCOMPARE(selected.count(), 1);
    QCOMPARE(f.display->markerVisuals().first().marker->getTracer()->pen().widthF(), 2.5);
    QVERIFY(f.display->removeMarkerVisual(f.id, 3));
    QVERIFY(!f.display->removeMarkerVisual(f.id, 3));

    // Both points are equally high and the lower stimulus wins. 1.5 lies halfway between keys 1
    // and 2, so the fraction is 0.5 and rounds up to index 1.
    const auto peak = RectangularDisplay::findPeakIndex({1, 2, 3}, {1.5, 2.5}, {4, 4});
    QVERIFY(peak.found);
    QCOMPARE(peak.x, 1.5);
    QCOMPARE(peak.fractionalIndex, 0.5);
    QCOMPARE(peak.index, 1);
    QVERIFY(!RectangularDisplay::findPeakIndex({1, 3, 2}, {1.5}, {1}).found);
}

void RectangularDisplayTest::defaultLimitRows()
{
    Fixture f;
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    f.traces->setRefLevel(f.id, 0);
    f.traces->setScale(f.id, 10);
    f.traces->setRefPosDiv(f.id, 10);
    // The axis runs from -100 to 0 dB. The suggested lines lie one fifth of its height in from the
    // top and the bottom, at -20 and -80, and both come switched off so that they judge nothing
    // until the user turns them on.
    const QList<LimitTableRow> rows = f.display->defaultLimitRows(f.id);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).at(0), QStringLiteral("OFF"));
    QCOMPARE(rows.at(1).at(0), QStringLiteral("OFF"));
    double upper = 0, lower = 0;
    QVERIFY(parseLimitResponseValue(rows.at(0).at(3), &upper));
    QVERIFY(parseLimitResponseValue(rows.at(1).at(3), &lower));
    QCOMPARE(upper, -20.0);
    QCOMPARE(lower, -80.0);
    // A wide axis is clamped to the format's limits.
    f.traces->setDivisions(f.id, 20);
    f.traces->setScale(f.id, 100);
    f.traces->setRefPosDiv(f.id, 10);
    const QList<LimitTableRow> wide = f.display->defaultLimitRows(f.id);
    QVERIFY(parseLimitResponseValue(wide.at(0).at(3), &upper));
    QVERIFY(parseLimitResponseValue(wide.at(1).at(3), &lower));
    QCOMPARE(upper, 500.0);
    QCOMPARE(lower, -500.0);
}

void RectangularDisplayTest::limitTestFailsWithOverlay()
{
    Fixture f;
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    f.traces->setRefLevel(f.id, 20);
    f.traces->setScale(f.id, 5);
    f.traces->setRefPosDiv(f.id, 8);
    // A straight rise from -10 to +10 dB over 101 points. It meets the 0 dB limit at index 50,
    // that is at 1.5 GHz, so the violation has to start there and last to the end of the sweep at
    // 2 GHz.
    QVector<double> db;
    for (int i = 0; i < 101; ++i)
        db << -10.0 + 20.0 * i / 100.0;
    f.feed(s11Frame(db, 1e9, 2e9));
    QSignalSpy config(f.display.get(), &RectangularDisplay::limitConfigurationChanged);
    f.display->setLimitRows(f.id, {flatLimitRow(QStringLiteral("MAX"), 1e9, 2e9, QStringLiteral("0"))});
    f.display->setLimitTestEnabled(f.id, true);
    f.display->setLimitTestEnabled(f.id, true); // same value: no further change signal
    // One signal for the new rows and one for switching the test on.
    QCOMPARE(config.count(), 2);
    bool passed = true;
    QVERIFY(f.display->limitResult(f.id, &passed));
    QVERIFY(!passed);
    QCPGraph *overlay = f.display->violationGraphForTrace(f.id);
    QVERIFY(overlay && overlay->visible());
    QCOMPARE(overlay->layer()->name(), QStringLiteral("limit_violations"));
    const double firstKey = overlay->data()->constBegin()->key;
    QVERIFY2(std::abs(firstKey - 1.5e9) < 1e3, qPrintable(QString::number(firstKey, 'g', 12)));
    QVERIFY(std::abs((overlay->data()->constEnd() - 1)->key - 2e9) < 1.0);
    QVERIFY(f.display->limitLineItems(f.id).first()->visible());
    QVERIFY(f.display->limitLineItems(f.id).first()->isMax);

    // Raised above the curve the limit passes and the overlay goes.
    const LimitTableRow row = flatLimitRow(QStringLiteral("MAX"), 1e9, 2e9, QStringLiteral("15"));
    // 15 dB is above the curve's highest value of 10 dB. The overlay graph is hidden and not
    // deleted, which is why the pointer taken above can still be asked.
    f.display->setLimitRows(f.id, {row});
    QVERIFY(f.display->limitResult(f.id, &passed));
    QVERIFY(passed);
    QVERIFY(!overlay->visible());
    // Three segments then one: the items stay, two hidden.
    f.display->setLimitRows(f.id, {row, row, row});
    // Line items are kept for reuse when the table shrinks: the list stays at three and the
    // surplus ones are hidden. Code that walks the items must look at their visibility and not at
    // the size of the list.
    f.display->setLimitRows(f.id, {row});
    QCOMPARE(f.display->limitLineItems(f.id).size(), 3);
    QVERIFY(!f.display->limitLineItems(f.id).at(1)->visible());
    // Switched off: no result and no lines.
    f.display->setLimitTestEnabled(f.id, false);
    QVERIFY(!f.display->limitResult(f.id, &passed));
    QVERIFY(!f.display->limitLineItems(f.id).first()->visible());
}

// Both ends of the segment are within the limit: only the points between them show the spike.
void RectangularDisplayTest::limitTestSeesSpikeInsideSegment()
{
    Fixture f;
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    QVector<double> db(101, -10.0);
    // Index 50 of 101 points is 1.5 GHz, with its neighbours at 1.49 and 1.51 GHz still at -10 dB.
    // The spike also lies above the top of the value axis at 0 dB, so the verdict must come from
    // the data and not from what is visible.
    db[50] = 5.0;
    f.feed(s11Frame(db, 1e9, 2e9));
    f.display->setLimitRows(f.id, {flatLimitRow(QStringLiteral("MAX"), 1e9, 2e9, QStringLiteral("0"))});
    f.display->setLimitTestEnabled(f.id, true);
    bool passed = true;
    QVERIFY(f.display->limitResult(f.id, &passed));
    QVERIFY(!passed);
    QCPGraph *overlay = f.display->violationGraphForTrace(f.id);
    QVERIFY(overlay && overlay->visible());
    // The overlay runs from the rising crossing to the falling one around the spike at 1.5 GHz.
    const double firstKey = overlay->data()->constBegin()->key;
    // Between 1.49 GHz at -10 dB and 1.5 GHz at +5 dB the line crosses 0 dB two thirds of the way,
    // near 1.4967 GHz. The overlay starts at that crossing and not at a measured point.
    QVERIFY2(firstKey > 1.49e9 && firstKey < 1.5e9, qPrintable(QString::number(firstKey, 'g', 12)));
    bool sawSpike = false;
    for (auto it = overlay->data()->constBegin(); it != overlay->data()->constEnd(); ++it)
        sawSpike = sawSpike || (std::abs(it->key - 1.5e9) < 1.0 && std::abs(it->value - 5.0) < 1e-6);
    QVERIFY(sawSpike);
}

void RectangularDisplayTest::limitBlockLabelledByTraceId()
{
    // With traces 3 and 4 removed the last trace is third in the list but still has the id 5.
    // Labels made from the position would read T3.
    Fixture f(5);
    QVERIFY(f.traces->removeTrace(3));
    QVERIFY(f.traces->removeTrace(4));
    QCOMPARE(f.traces->liveTraceIds(), QVector<int>({1, 2, 5}));
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    f.display->setLimitTestEnabled(2, true);
    f.display->setLimitTestEnabled(5, true);
    QVector<RectangularDisplay::LimitBlockLine> lines = f.display->limitBlockLines();
    // Two lines for three live traces: trace 1 has no limit test switched on and is left out. The
    // dashes stand for a test that has no data to judge yet.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).text, QStringLiteral("T2 --"));
    QCOMPARE(lines.at(1).text, QStringLiteral("T5 --"));
    f.feed(s11Frame(QVector<double>(101, -30.0), 1e9, 2e9));
    // The same -30 dB curve is judged both ways: it stays below a maximum of -10 dB and passes,
    // and it fails a minimum of -10 dB.
    f.display->setLimitRows(2, {flatLimitRow(QStringLiteral("MAX"), 1e9, 2e9, QStringLiteral("-10"))});
    f.display->setLimitRows(5, {flatLimitRow(QStringLiteral("MIN"), 1e9, 2e9, QStringLiteral("-10"))});
    lines = f.display->limitBlockLines();
    QCOMPARE(lines.at(0).text, QStringLiteral("T2 PASS"));
    QCOMPARE(lines.at(0).color, QColor(0, 210, 105));
    QCOMPARE(lines.at(1).text, QStringLiteral("T5 FAIL"));
    QCOMPARE(lines.at(1).color, QColor(255, 59, 48));
    // Paints synchronously before the rectangle of the block is read, so the value belongs to the
    // lines just set.
    f.display->repaint();
    QVERIFY(!f.display->limitBlockRect().isEmpty());
    DisplayTest::saveGrab(f.display.get(), QStringLiteral("limit-block"));
}

// The places of a box in a plotting area of 400 x 300 px at (10, 20).
void RectangularDisplayTest::overlaySpots_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("rightMargin");
    QTest::addColumn<QVector<QPoint>>("expected");
    // The area covers x 10 to 410 and y 20 to 320. For a box of 100 x 50 the left place is 10 + 6
    // = 16, the right one 410 - 10 - 100 = 300, the top 26 and the bottom 320 - 6 - 50 = 264. The
    // places at 60 and 260 centre the box on a quarter and three quarters of the width. The order
    // counts, because a preferred place is given as an index into this list.
    QTest::newRow("a small box") << QSize(100, 50) << 10
                                 << QVector<QPoint>{{16, 26},   {16, 264}, {300, 264}, {16, 144},
                                                    {300, 144}, {300, 26}, {159, 26},  {159, 264},
                                                    {60, 26},   {260, 26}, {60, 264},  {260, 264}};
    QTest::newRow("6 px from the right")
        << QSize(100, 50) << 6
        << QVector<QPoint>{{16, 26},  {16, 264},  {304, 264}, {16, 144}, {304, 144}, {304, 26},
                           {159, 26}, {159, 264}, {60, 26},   {260, 26}, {60, 264},  {260, 264}};
    // Bounded so that it keeps 6 px clear of the edges (rightMargin px of the right one).
    QTest::newRow("a box larger than the area")
        << QSize(5000, 5000) << 10 << QVector<QPoint>(12, QPoint(16, 26));
    // The height is cut from 300 to 288 px, which fills the area between its margins. Top, middle
    // and bottom places therefore coincide at y = 26, but the list keeps its twelve entries and
    // their order.
    QTest::newRow("as tall as the area")
        << QSize(100, 300) << 10
        << QVector<QPoint>{{16, 26},  {16, 26},  {300, 26}, {16, 26},  {300, 26}, {300, 26},
                           {159, 26}, {159, 26}, {60, 26},  {260, 26}, {60, 26},  {260, 26}};
    QTest::newRow("an empty box") << QSize(0, 50) << 10 << QVector<QPoint>{};
}

void RectangularDisplayTest::overlaySpots()
{
    QFETCH(QSize, size);
    QFETCH(int, rightMargin);
    QFETCH(QVector<QPoint>, expected);
    const QVector<QRect> spots = DisplayMath::overlaySpots(QRect(10, 20, 400, 300), size, rightMargin);
    QVector<QPoint> corners;
    for (const QRect &r : spots) {
        // The bound for a right margin of 10 is 400 - 6 - 10 = 384 by 300 - 12 = 288 px; a smaller
        // box keeps its size.
        QCOMPARE(r.size(), size.boundedTo(QSize(400 - 6 - rightMargin, 300 - 12)));
        // 6 px clear of the top, bottom and left edges, rightMargin px of the right one.
        QVERIFY(QRect(16, 26, 400 - 6 - rightMargin, 300 - 12).contains(r));
        corners << r.topLeft();
    }
    QCOMPARE(corners, expected);
    QVERIFY(DisplayMath::overlaySpots(QRect(10, 20, 0, 300), QSize(10, 10), 10).isEmpty());

    // Another box over a spot all but bars it.
    QVector<double> score(spots.size(), 1.0);
    // An overlap adds 1e12 to the score that is already there. An empty rectangle means there is
    // no other box and must leave the scores untouched.
    DisplayMath::addOverlayAvoidance(spots, QRect(0, 0, 30, 40), score);
    for (int i = 0; i < spots.size(); ++i)
        QCOMPARE(score[i], spots[i].intersects(QRect(0, 0, 30, 40)) ? 1e12 + 1.0 : 1.0);
    const QVector<double> before = score;
    DisplayMath::addOverlayAvoidance(spots, QRect(), score);
    QCOMPARE(score, before);
}

// Which points of a trace the placement looks at.
void RectangularDisplayTest::overlaySampling_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QVector<int>>("taken");
    QTest::newRow("short: every point") << 5 << QVector<int>{0, 1, 2, 3, 4};
    // A long trace is sampled with a step that grows with its length, which the rows fit as count
    // / 600 in whole numbers: 1199 gives 1, 1200 gives 2 and 1801 gives 3.
    QTest::newRow("1199 points: every point") << 1199 << QVector<int>{0, 1, 2, 3, 1195, 1196, 1197, 1198};
    QTest::newRow("1200 points: every second") << 1200 << QVector<int>{0, 2, 1196, 1198, 1199};
    QTest::newRow("1801 points: every third") << 1801 << QVector<int>{0, 3, 1797, 1800};
    // The step of 3 ends at index 1800, so the last point, 1801, is taken in addition. Without it
    // the right end of a trace could lie under the box unnoticed.
    QTest::newRow("1802 points: the last one too") << 1802 << QVector<int>{0, 3, 1800, 1801};
}

void RectangularDisplayTest::overlaySampling()
{
    QFETCH(int, count);
    QFETCH(QVector<int>, taken);
    QVector<int> got;
    // Records the first four and the last four indexes alone, which keeps the expected lists short
    // while still showing the step and the treatment of the last point.
    for (int i = 0; i < count; ++i)
        if (DisplayMath::overlaySamplesPoint(i, count) && (i < 4 || i >= count - 4))
            got << i;
    QCOMPARE(got, taken);
}

// Two spots of 10 x 10 px side by side, grown by 3 px: what a trace's points and line pieces
// add to each.
void RectangularDisplayTest::overlayCoverage_data()
{
    QTest::addColumn<QVector<QPointF>>("path");
    QTest::addColumn<QVector<double>>("expected");
    const double nan = qQNaN();
    // Grown by 3 px the first spot reaches from -3 to 13 and the second from 17 to 33 in x, both
    // from -3 to 13 in y. A point inside a grown spot adds 3, so x = 12.5 counts and x = 14 falls
    // between the two.
    QTest::newRow("a point inside") << QVector<QPointF>{{5, 5}} << QVector<double>{3, 0};
    QTest::newRow("a point in the margin") << QVector<QPointF>{{12.5, 5}} << QVector<double>{3, 0};
    QTest::newRow("a point beyond the margin") << QVector<QPointF>{{14, 5}} << QVector<double>{0, 0};
    // Both end points lie outside the spots, but the line y = x - 10 passes through each, which
    // adds 1 apiece. A steep curve with few points is noticed through its lines in this way.
    QTest::newRow("a line through both") << QVector<QPointF>{{-10, -20}, {40, 30}} << QVector<double>{1, 1};
    QTest::newRow("a line from one to the other")
        << QVector<QPointF>{{5, 5}, {25, 6}} << QVector<double>{4, 4};
    // A not-a-number point is a gap in the curve: the pieces on both sides of it are not drawn and
    // must not count, although a line between its neighbours would cross both spots.
    QTest::newRow("a break in the line")
        << QVector<QPointF>{{-10, -20}, {nan, nan}, {40, 30}} << QVector<double>{0, 0};
    QTest::newRow("a break before a point") << QVector<QPointF>{{nan, 5}, {25, 5}} << QVector<double>{0, 3};
}

void RectangularDisplayTest::overlayCoverage()
{
    QFETCH(QVector<QPointF>, path);
    QFETCH(QVector<double>, expected);
    // Starting from 10 and 20 shows that the coverage is added to the scores and does not replace
    // them.
    QVector<double> score{10, 20};
    DisplayMath::addOverlayCoverage(path, {QRect(0, 0, 10, 10), QRect(20, 0, 10, 10)}, 3, score);
    QCOMPARE(score, (QVector<double>{10 + expected[0], 20 + expected[1]}));
}

// Two spots of 10 x 10 px side by side: a marker glyph a spot would hide outweighs any trace, the
// trace's highest point (grown by 3 px) outweighs any number of glyphs, another box both.
void RectangularDisplayTest::overlayKeepsOffGlyphsAndPeak_data()
{
    QTest::addColumn<QVector<QRect>>("glyphs");
    QTest::addColumn<QPointF>("peak");
    QTest::addColumn<QVector<double>>("expected");
    const QPointF none(qQNaN(), qQNaN());
    QTest::newRow("a glyph in the first") << QVector<QRect>{{2, 2, 4, 4}} << none << QVector<double>{1e8, 0};
    QTest::newRow("a glyph across both")
        << QVector<QRect>{{8, 2, 14, 4}} << none << QVector<double>{1e8, 1e8};
    // An empty glyph and one clear of both spots add nothing. Each hidden glyph weighs 1e8, so two
    // under the second spot in the next row make 2e8.
    QTest::newRow("two glyphs, one hidden")
        << QVector<QRect>{{2, 2, 4, 4}, {2, 2, 0, 0}, {40, 0, 4, 4}} << none << QVector<double>{1e8, 0};
    QTest::newRow("two in the second")
        << QVector<QRect>{{21, 1, 3, 3}, {25, 5, 3, 3}} << none << QVector<double>{0, 2e8};
    // The glyph begins at x = 10, where the first spot ends. Glyphs are tested against the spot as
    // it is, while the peak is tested against the spot grown by the margin.
    QTest::newRow("a glyph touching, not under")
        << QVector<QRect>{{10, 0, 4, 4}} << none << QVector<double>{0, 0};
    QTest::newRow("the peak inside") << QVector<QRect>{} << QPointF(25, 5) << QVector<double>{0, 1e10};
    QTest::newRow("the peak in the margin")
        << QVector<QRect>{} << QPointF(12.5, 12.5) << QVector<double>{1e10, 0};
    QTest::newRow("the peak beyond the margin")
        << QVector<QRect>{} << QPointF(14.5, 5) << QVector<double>{0, 0};
    QTest::newRow("no peak") << QVector<QRect>{} << QPointF(5, qQNaN()) << QVector<double>{0, 0};
}

void RectangularDisplayTest::overlayKeepsOffGlyphsAndPeak()
{
    QFETCH(QVector<QRect>, glyphs);
    QFETCH(QPointF, peak);
    QFETCH(QVector<double>, expected);
    const QVector<QRect> spots{QRect(0, 0, 10, 10), QRect(20, 0, 10, 10)};
    QVector<double> score{10, 20};
    DisplayMath::addOverlayGlyphs(spots, glyphs, score);
    DisplayMath::addOverlayPeak(spots, peak, 3, score);
    QCOMPARE(score, (QVector<double>{10 + expected[0], 20 + expected[1]}));
    // The order of weight: a trace (at most 4 per point of 600) < a glyph < the peak < another box.
    QVector<double> ranks(4, 0.0);
    const QVector<QRect> four{QRect(0, 0, 10, 10), QRect(20, 0, 10, 10), QRect(40, 0, 10, 10),
                              QRect(60, 0, 10, 10)};
    DisplayMath::addOverlayCoverage(QVector<QPointF>(600, QPointF(5, 5)), four, 0, ranks);
    DisplayMath::addOverlayGlyphs(four, {QRect(22, 2, 2, 2)}, ranks);
    DisplayMath::addOverlayPeak(four, QPointF(45, 5), 0, ranks);
    DisplayMath::addOverlayAvoidance(four, QRect(62, 2, 2, 2), ranks);
    QVERIFY(ranks[0] < ranks[1] && ranks[1] < ranks[2] && ranks[2] < ranks[3]);
}

// A trace's extreme point and passband in pixels (screen y grows downwards): the highest point
// and what lies within depth px below it, or for a dip the lowest and what lies above it.
void RectangularDisplayTest::overlayPassband_data()
{
    QTest::addColumn<bool>("dip");
    QTest::addColumn<QPointF>("extreme");
    QTest::addColumn<QVector<QPointF>>("band");
    // The highest point has the smallest y, 10. A depth of 20 px takes in points down to y = 30,
    // the bound included, so (1, 30) belongs to the band. (5, 10) is equally high, but the first
    // of the two is the extreme.
    QTest::newRow("a peak") << false << QPointF(2, 10)
                            << QVector<QPointF>{{1, 30}, {2, 10}, {3, 20}, {5, 10}};
    // For a dip the order is reversed: the lowest point has the largest y, 90, and the band
    // reaches up to y = 70.
    QTest::newRow("a dip") << true << QPointF(4, 90) << QVector<QPointF>{{4, 90}, {6, 80}};
}

void RectangularDisplayTest::overlayPassband()
{
    QFETCH(bool, dip);
    QFETCH(QPointF, extreme);
    QFETCH(QVector<QPointF>, band);
    const double nan = qQNaN();
    // The gap inside the path must neither become the extreme nor end up in the band.
    const QVector<QPointF> path{{0, 50}, {1, 30}, {nan, nan}, {2, 10}, {3, 20}, {4, 90}, {5, 10}, {6, 80}};
    QCOMPARE(DisplayMath::overlayExtreme(path, dip), extreme);
    QCOMPARE(DisplayMath::overlayPassband(path, extreme, dip, 20.0), band);
    // Without points there is no extreme, which is expressed as not-a-number; given such an
    // extreme, the band is empty. The two functions can therefore be chained without a check
    // between them.
    QVERIFY(std::isnan(DisplayMath::overlayExtreme({}, dip).y()));
    QVERIFY(DisplayMath::overlayPassband(path, QPointF(nan, nan), dip, 20.0).isEmpty());
}

// Six spots of 10 x 10 px in a row, each hiding one thing: the scene's score ranks them another
// box, the extreme point, a glyph, a label, passband points, the trace elsewhere.
void RectangularDisplayTest::overlaySceneRanks()
{
    // The spots are 10 px wide with 10 px between them. Grown by 3 px on each side they still
    // leave 4 px free, so no obstacle counts for two neighbours. The last spot hides nothing and
    // has to score 0.
    QVector<QRect> spots;
    for (int i = 0; i < 7; ++i)
        spots << QRect(20 * i, 0, 10, 10);
    DisplayMath::OverlayScene scene;
    scene.avoid = QRect(2, 2, 2, 2);
    scene.glyphs = {QRect(42, 2, 2, 2)};
    scene.labels = {QRect(62, 2, 2, 2)};
    DisplayMath::OverlayTrace t;
    t.extreme = QPointF(25, 5);
    // Twenty passband points under the fifth spot, 600 other trace points under the sixth.
    t.passband = QVector<QPointF>(20, QPointF(85, 5));
    // The passband points are part of the path too, as in a real trace, so they count once as
    // plain trace points and again with the passband weight.
    t.path = QVector<QPointF>(600, QPointF(105, 5)) + t.passband;
    scene.traces = {t};
    const QVector<double> score = DisplayMath::scoreOverlaySpots(spots, scene, 3);
    QCOMPARE(score.size(), 7);
    QCOMPARE(score[6], 0.0);
    // Scores must fall from spot to spot. The pair at index 2 is exempt because glyph and label
    // weigh the same, which is checked separately below.
    for (int i = 0; i + 1 < score.size(); ++i)
        QVERIFY2(i == 2 || score[i] > score[i + 1],
                 qPrintable(QStringLiteral("spot %1: %2 <= %3").arg(i).arg(score[i]).arg(score[i + 1])));
    // A label weighs as much as a glyph.
    QCOMPARE(score[3], score[2]);
    // Each passband point inside a spot grown by the inflation counts, in every spot.
    QVector<double> band(2, 0.0);
    DisplayMath::addOverlayPassband({QRect(0, 0, 10, 10), QRect(20, 0, 10, 10)},
                                    {QPointF(5, 5), QPointF(12.5, 5), QPointF(14, 5), QPointF(25, 5)}, 3,
                                    band);
    // 1e4 for each passband point: x = 5 and x = 12.5 lie in the first grown spot, 14 lies between
    // the spots and 25 in the second.
    QCOMPARE(band, (QVector<double>{2e4, 1e4}));
    // A single passband point outweighs a whole trace elsewhere.
    scene.traces[0].passband = {QPointF(85, 5)};
    // One passband point brings 1e4, while the 600 points elsewhere with their lines come to about
    // 2400.
    QVERIFY(DisplayMath::scoreOverlaySpots(spots, scene, 3)[4] >
            DisplayMath::scoreOverlaySpots(spots, scene, 3)[5]);
}

// One placement call of a box with three frames to win and a 16-point margin: the spot it takes
// and the state it keeps.
void RectangularDisplayTest::overlaySpotSettles_data()
{
    QTest::addColumn<QVector<double>>("score");
    QTest::addColumn<int>("preferred");
    QTest::addColumn<QVector<int>>("before"); // current, pending, pending count
    QTest::addColumn<qint64>("holdUntil");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<int>("spot");
    QTest::addColumn<QVector<int>>("after");
    QTest::addColumn<qint64>("holdAfter");
    // The call is made at time 5000. Here the current spot 0 costs 20 and spot 1 nothing, a gain
    // of 20, which is more than the margin of 16. A move with a hold time of 1000 sets the hold to
    // 5000 + 1000 = 6000.
    const QVector<double> better{20, 0, 9};
    // Forced means placed now: the best spot is taken without waiting for frames, and the pending
    // candidate is dropped, which leaves -1 and 0.
    QTest::newRow("forced: least covered")
        << QVector<double>{9, 0, 4} << 0 << QVector<int>{0, 2, 2} << qint64(0) << 1000 << true << 1
        << QVector<int>{1, -1, 0} << qint64(6000);
    QTest::newRow("forced: preferred on a tie")
        << QVector<double>{0, 0, 0} << 2 << QVector<int>{0, -1, 0} << qint64(0) << 1000 << true << 2
        << QVector<int>{2, -1, 0} << qint64(6000);
    QTest::newRow("forced: first of the equal")
        << QVector<double>{9, 3, 3} << 0 << QVector<int>{2, -1, 0} << qint64(0) << 1000 << true << 1
        << QVector<int>{1, -1, 0} << qint64(6000);
    // Without a hold time the stored hold is not touched, so the 42 stays.
    QTest::newRow("forced without a hold time") << better << 0 << QVector<int>{0, -1, 0} << qint64(42) << 0
                                                << true << 1 << QVector<int>{1, -1, 0} << qint64(42);
    // The next three rows follow one change through: the candidate is noted with a count of 1,
    // then 2, and the third frame makes the move and clears the candidate. A short-lived
    // improvement therefore does not make the box jump.
    QTest::newRow("clearly better: a first frame")
        << better << 0 << QVector<int>{0, -1, 0} << qint64(0) << 1000 << false << 0 << QVector<int>{0, 1, 1}
        << qint64(0);
    QTest::newRow("clearly better: one frame more")
        << better << 0 << QVector<int>{0, 1, 1} << qint64(0) << 1000 << false << 0 << QVector<int>{0, 1, 2}
        << qint64(0);
    QTest::newRow("clearly better: the last frame")
        << better << 0 << QVector<int>{0, 1, 2} << qint64(0) << 1000 << false << 1 << QVector<int>{1, -1, 0}
        << qint64(6000);
    QTest::newRow("another spot counts afresh") << better << 0 << QVector<int>{0, 2, 2} << qint64(0) << 1000
                                                << false << 0 << QVector<int>{0, 1, 1} << qint64(0);
    // The gain is exactly 16, and the margin has to be exceeded. The candidate loses the two
    // frames it had gathered.
    QTest::newRow("not better by the margin")
        << QVector<double>{16, 0, 9} << 0 << QVector<int>{0, 1, 2} << qint64(0) << 1000 << false << 0
        << QVector<int>{0, -1, 0} << qint64(0);
    // Every other spot crowded: half the margin is enough to go home.
    QTest::newRow("crowded: half the margin")
        << QVector<double>{10, 19, 12} << 0 << QVector<int>{1, 0, 2} << qint64(0) << 1000 << false << 0
        << QVector<int>{0, -1, 0} << qint64(6000);
    // Spots scoring 3 and 4 count as free, so the whole margin applies: 19 - 3 = 16 is not more
    // than 16 and the box stays. In the row above no score is below 5 and half the margin is
    // enough, 19 - 10 = 9 against 8.
    QTest::newRow("a free spot: the whole margin")
        << QVector<double>{3, 19, 4} << 0 << QVector<int>{1, 0, 2} << qint64(0) << 1000 << false << 1
        << QVector<int>{1, -1, 0} << qint64(0);
    // A lowest score of 5 already counts as crowded. The gain of 19 - 5 = 14 would miss the whole
    // margin but exceeds the half of 8.
    QTest::newRow("crowded from 5 points")
        << QVector<double>{10, 19, 5} << 0 << QVector<int>{1, 2, 2} << qint64(0) << 1000 << false << 2
        << QVector<int>{2, -1, 0} << qint64(6000);
    QTest::newRow("forced with a 1 ms hold") << better << 0 << QVector<int>{0, -1, 0} << qint64(0) << 1
                                             << true << 1 << QVector<int>{1, -1, 0} << qint64(5001);
    QTest::newRow("the last frame, no hold time") << better << 0 << QVector<int>{0, 1, 2} << qint64(42) << 0
                                                  << false << 1 << QVector<int>{1, -1, 0} << qint64(42);
    QTest::newRow("the last frame, a 1 ms hold") << better << 0 << QVector<int>{0, 1, 2} << qint64(0) << 1
                                                 << false << 1 << QVector<int>{1, -1, 0} << qint64(5001);
    // Kept from a view with more places: the last of these.
    QTest::newRow("a kept index past the spots")
        << QVector<double>{0, 0, 0} << 0 << QVector<int>{7, -1, 0} << qint64(0) << 1000 << false << 2
        << QVector<int>{2, -1, 0} << qint64(0);
    QTest::newRow("a single spot") << QVector<double>{7} << 0 << QVector<int>{0, -1, 0} << qint64(0) << 1000
                                   << false << 0 << QVector<int>{0, -1, 0} << qint64(0);
    // The hold runs to 5001 and the time is 5000, so the move is blocked and the gathered frames
    // are dropped. With a hold of 5000, in the last row, the time has come and the move goes
    // through.
    QTest::newRow("held") << better << 0 << QVector<int>{0, 1, 2} << qint64(5001) << 1000 << false << 0
                          << QVector<int>{0, -1, 0} << qint64(5001);
    QTest::newRow("held for 1 ms") << better << 0 << QVector<int>{0, 1, 2} << qint64(5001) << 1 << false << 0
                                   << QVector<int>{0, -1, 0} << qint64(5001);
    QTest::newRow("the hold over") << better << 0 << QVector<int>{0, 1, 2} << qint64(5000) << 1000 << false
                                   << 1 << QVector<int>{1, -1, 0} << qint64(6000);
}

void RectangularDisplayTest::overlaySpotSettles()
{
    QFETCH(QVector<double>, score);
    QFETCH(int, preferred);
    QFETCH(QVector<int>, before);
    QFETCH(qint64, holdUntil);
    QFETCH(int, holdMs);
    QFETCH(bool, forced);
    QFETCH(int, spot);
    QFETCH(QVector<int>, after);
    QFETCH(qint64, holdAfter);
    // Current spot, candidate, frame count and hold time are passed by reference and updated by
    // the call, so both the returned spot and the state left for the next frame are compared.
    int current = before[0], pending = before[1], count = before[2];
    QCOMPARE(DisplayMath::settleOverlaySpot(score, preferred, current, pending, count, 3, 16, holdUntil,
                                            holdMs, forced, 5000),
             spot);
    QCOMPARE((QVector<int>{current, pending, count}), after);
    QCOMPARE(holdUntil, holdAfter);
}

void RectangularDisplayTest::overlayPlacementAvoidsRect()
{
    Fixture f;
    f.showAndSettle();
    // The caller keeps this state between calls, one set per box. No sweep has been fed, so apart
    // from the rectangle to avoid nothing weighs on the spots.
    int current = 2, pending = -1, count = 0;
    qint64 hold = 0;
    const QSize size(120, 40);
    const QRect first = f.display->placeOverlayBox(size, 2, current, pending, count, QRect(), 10, 3, 12, 3,
                                                   hold, 1000, false);
    QCOMPARE(current, 2);
    QVERIFY(!first.isNull());
    // Covering the preferred corner moves the box after the required frames.
    for (int k = 0; k < 2; ++k)
        f.display->placeOverlayBox(size, 2, current, pending, count, first, 10, 3, 12, 3, hold, 1000, false);
    QCOMPARE(current, 2);
    const QRect moved =
        f.display->placeOverlayBox(size, 2, current, pending, count, first, 10, 3, 12, 3, hold, 1000, false);
    QVERIFY(current != 2);
    QVERIFY(!moved.intersects(first));
    // A box larger than the plot is cut to it, 6 px clear of its edges (10 px of the right one).
    const QRect huge = f.display->placeOverlayBox(QSize(5000, 5000), 0, current, pending, count, QRect(), 10,
                                                  1, 12, 3, hold, 0, true);
    // The last call is forced, so it takes effect at once in spite of the hold that the previous
    // move has set.
    QCOMPARE(huge, f.display->axisRect()->rect().adjusted(6, 6, -10, -6));
}

// Traces over the five first places (top-left, bottom-left, bottom-right, middle left and right):
// the legend goes where no trace is, the top-right corner, rather than back over a trace.
void RectangularDisplayTest::overlayPlacementFindsTheFreeCorner()
{
    Fixture f(3);
    const QVector<int> ids = f.traces->liveTraceIds();
    QCOMPARE(ids.size(), 3);
    // One trace alone cannot cover five places, so the other two are given different S-parameters
    // and thereby curves of their own.
    QVERIFY(f.traces->setTraceSParam(ids[1], SParam::S21));
    QVERIFY(f.traces->setTraceSParam(ids[2], SParam::S12));
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    // Builds a sweep from a function of u, the position within the sweep from 0 to 1, so the
    // shapes below can be read as parts of the plot's width.
    auto frame = [](SParam p, const std::function<double(double)> &db) {
        TraceFrame t;
        t.sParam = int(p);
        t.completeSnapshot = t.authoritative = true;
        for (int i = 0; i < 401; ++i) {
            const double u = i / 400.0;
            t.x << 1e9 + 1e9 * u;
            t.re << std::pow(10.0, db(u) / 20.0);
            t.im << 0.0;
        }
        return t;
    };
    // On the -100 to 0 dB axis -2 dB runs along the top and -98 dB along the bottom. S11 covers
    // the top left and, after its drop at 55 %, the bottom right; S21 covers the middle; S12
    // covers the bottom left.
    f.feed({frame(SParam::S11, [](double u) { return u < 0.55 ? -2.0 : -98.0; }),
            frame(SParam::S21, [](double) { return -50.0; }),
            frame(SParam::S12, [](double u) { return u < 0.45 ? -98.0 : -50.0; })});
    f.showAndSettle();
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    DisplayTest::saveGrab(f.display.get(), QStringLiteral("overlay-free-corner"));
    const QRect area = f.display->axisRect()->rect();
    int current = 0, pending = -1, count = 0;
    qint64 hold = 0;
    const QSize size(200, 60);
    // Forced, so one call decides. The result is checked by quadrant, right of the centre and
    // above it, and not by exact position, since the size of the plotting area depends on fonts.
    const QRect box = f.display->placeOverlayBox(size, 0, current, pending, count, QRect(), 10, 12, 16, 3,
                                                 hold, 1200, true);
    QVERIFY2(box.left() > area.center().x() && box.bottom() < area.center().y(),
             qPrintable(QStringLiteral("%1,%2").arg(box.left()).arg(box.top())));
}

void RectangularDisplayTest::powerAxisTicksAndKeys()
{
    Fixture f;
    // A power axis counts points from 0 to 30 and labels them with power. stimulusToKey() goes
    // from power to axis position, -15 to 15, while keyForIndex() gives the power of a point:
    // index 30 is 0.
    f.display->setPowerSweepAxis(-30, 0, 31);
    QCOMPARE(f.display->xAxis->range().lower, 0.0);
    QCOMPARE(f.display->xAxis->range().upper, 30.0);
    QCOMPARE(f.display->stimulusToKey(-15), 15.0);
    QCOMPARE(f.display->keyForIndex(30), 0.0);
    auto ticker = f.display->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
    QVERIFY(ticker);
    QCOMPARE(ticker->ticks().keys().first(), 0.0);
    QCOMPARE(ticker->ticks().keys().last(), 30.0);
    f.display->setPowerSweepAxis(-30, 0, 1);
    QCOMPARE(f.display->xAxis->range().center(), 0.0); // one point: centred, the axis needs a width
    // With a single point an index beyond it is held to that point, whose power is -30.
    QCOMPARE(f.display->keyForIndex(5), -30.0);
    QCOMPARE(f.display->stimulusRange().lower, -30.0);
    f.display->setFrequencySweepAxis(1e6, 6e9, true);
    QVERIFY(f.display->xAxis->ticker().dynamicCast<QCPAxisTickerLog>());
    QVERIFY(f.display->xAxis->grid()->subGridVisible());
    // Zero has no place on a logarithmic axis, and not-a-number tells the caller so. Callers have
    // to check before they convert the key to pixels.
    QVERIFY(std::isnan(f.display->stimulusToKey(0.0)));
}

void RectangularDisplayTest::grabShowsCurve()
{
    Fixture f;
    f.display->setFrequencySweepAxis(1e9, 3e9, false);
    f.traces->setRefLevel(f.id, 0);
    f.traces->setScale(f.id, 10);
    f.traces->setRefPosDiv(f.id, 10);
    RectangularDisplay::TraceGraphStyle style;
    // Pure green serves as a probe colour: counting its pixels finds the curve without comparing
    // whole images.
    style.pen.setColor(QColor(0, 255, 0));
    f.display->setTraceGraphStyle(f.id, style);
    f.showAndSettle();
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    // A picture taken before the data arrive shows that little of the colour is there already, so
    // the pixels counted afterwards belong to the curve.
    const QImage empty = f.display->grab().toImage();
    QVector<TraceFrame> frames = DisplayTest::bandPassFrames(401, 1e9, 3e9, 2e9);
    // remove(1, 3) drops three frames starting at index 1 and leaves the first one.
    frames.remove(1, 3); // S11 only: a notch at 2 GHz
    f.feed(frames);
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    const QImage drawn = f.display->grab().toImage();
    // One pixel is cut off on each side to leave the frame of the plotting area out of the count.
    const QRect plotArea = f.display->axisRect()->rect().adjusted(1, 1, -1, -1);
    QVERIFY(DisplayTest::countColour(empty, QColor(0, 255, 0), plotArea) < 5);
    QVERIFY(DisplayTest::countColour(drawn, QColor(0, 255, 0), plotArea) > 300);
    DisplayTest::saveGrab(f.display.get(), QStringLiteral("s11-notch"));
}

void RectangularDisplayTest::sameSweepTwice()
{
    Fixture f;
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    f.feed(s11Frame(QVector<double>(101, -30.0), 1e9, 2e9));
    f.display->setLimitRows(f.id, {flatLimitRow(QStringLiteral("MAX"), 1e9, 2e9, QStringLiteral("-10"))});
    f.display->setLimitTestEnabled(f.id, true);
    bool passed = false;
    QVERIFY(f.display->limitResult(f.id, &passed));
    const quint64 grid = f.display->gridIdentity();
    // The same sweep again keeps the result; a new range withdraws it until new data arrive.
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    // The identity goes up with each call that sets the axis, even when the range is the same. The
    // limit result must therefore depend on the range itself and not on this number.
    QCOMPARE(f.display->gridIdentity(), grid + 1);
    QVERIFY(f.display->limitResult(f.id, &passed));
    f.display->setFrequencySweepAxis(1e9, 3e9, false);
    QVERIFY(!f.display->limitResult(f.id, &passed));
    // The user's table stays as it was.
    QCOMPARE(f.display->limitRows(f.id).first().at(0), QStringLiteral("MAX"));
    // Entering a power sweep keeps the frequency table aside and brings it back afterwards.
    f.display->setPowerSweepAxis(-30, 0, 31);
    // Each sweep mode has a limit table of its own. The power table has not been edited and shows
    // its default rows, while the frequency table can still be read by naming its mode.
    QCOMPARE(f.display->limitRows(f.id).first().at(0), QStringLiteral("OFF"));
    QCOMPARE(f.display->limitRowsForMode(f.id, RectangularDisplay::Frequency).first().at(0),
             QStringLiteral("MAX"));
    f.display->setFrequencySweepAxis(1e9, 3e9, false);
    QCOMPARE(f.display->limitRows(f.id).first().at(0), QStringLiteral("MAX"));
}

void RectangularDisplayTest::overlayLinesBeforeFirstSecond()
{
    RectangularDisplay display;
    // Before anything was measured the lines show dashes and not zeros.
    QCOMPARE(display.performanceOverlayLines(),
             QStringList({"UI FPS: --", "ACQ/s: --", "completeSnapshot/s: --"}));
    // The arguments are the sweep speed and the sweep time. A time of 0 gives no rate, since 1 / 0
    // has no meaning, whereas 0.5 s gives 1 / 0.5 = 2 sweeps per second.
    display.setSweepMetrics(0.0, 0.0);
    QVERIFY(!display.acquisitionRateValid());
    QCOMPARE(display.sweepTimeText(), QStringLiteral("SWT: --"));
    display.setSweepMetrics(1e9, 0.5);
    QCOMPARE(display.performanceOverlayLines().at(1), QStringLiteral("ACQ/s: 2.0"));
}

// The metrics come again every acquisition cycle: repeated, they are not formatted again, yet a
// new time or another language still shows at the next call.
void RectangularDisplayTest::sweepMetricsFollowChangesAfterRepeats()
{
    QVERIFY(loadInstalledLanguages());
    // The language is global to the process. The guard puts English back even if a check fails
    // part way, or later tests that compare English texts would fail too.
    auto english = qScopeGuard([] { Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English")); });
    Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
    RectangularDisplay display;
    for (int i = 0; i < 3; ++i)
        display.setSweepMetrics(1e9, 0.5);
    QCOMPARE(display.performanceOverlayLines().at(1), QStringLiteral("ACQ/s: 2.0"));
    display.setSweepMetrics(1e9, 0.25);
    QCOMPARE(display.performanceOverlayLines().at(1), QStringLiteral("ACQ/s: 4.0"));
    const QString speed1 = display.sweepSpeedText();
    // Changes one of the two values, so a comparison with the previous call that looks at the time
    // alone would leave the old speed on show.
    display.setSweepMetrics(2e9, 0.25); // the speed alone
    QVERIFY(display.sweepSpeedText() != speed1);
    QCOMPARE(display.sweepSpeedText(), DisplayMath::formatSweepSpeed(2e9));
    // Puts the English dashes in place with the same values that are passed again after the change
    // of language. From then on the language is the one thing that differs.
    for (int i = 0; i < 3; ++i)
        display.setSweepMetrics(0.0, 0.0);
    QCOMPARE(display.sweepTimeText(), QStringLiteral("SWT: --"));
    QCOMPARE(display.sweepSpeedText(), QStringLiteral("Speed: --"));
    Utils::StyleHelper::setCurrentLanguage(chineseLanguage());
    const QString idle = QCoreApplication::translate("RectangularDisplay", "Speed: --");
    // Makes sure that a translation was really loaded. If it were missing, the translated text
    // would equal the English one and the next comparison would prove nothing.
    QVERIFY(idle != QLatin1String("Speed: --"));
    display.setSweepMetrics(0.0, 0.0);
    QCOMPARE(display.sweepSpeedText(), idle);
    QCOMPARE(display.sweepTimeText(), QCoreApplication::translate("RectangularDisplay", "SWT: --"));
}

void RectangularDisplayTest::smithRouteHidesGraph()
{
    Fixture f;
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    f.feed(s11Frame(QVector<double>(101, -10.0), 1e9, 2e9));
    // States the starting point: graph drawn and axis shown. After the change to a Smith format
    // both must be gone from the plot and the trace must have a curve on the chart.
    QVERIFY(f.display->graphForTrace(f.id)->visible());
    QVERIFY(f.display->hasRenderedVisibleTraces());
    f.traces->setTraceDisplayFormat(f.id, TraceManager::FormatSmithImpedanceRj);
    QVERIFY(f.display->smithViewActive());
    QVERIFY(!f.display->graphForTrace(f.id) || !f.display->graphForTrace(f.id)->visible());
    QVERIFY(!f.display->valueAxisForTrace(f.id)->visible());
    QVERIFY(f.display->smithChart()->getCurve(f.id));
    // The way back matters as much: graph and value axis have to reappear from the data the model
    // holds, since no new sweep is fed.
    f.traces->setTraceDisplayFormat(f.id, TraceManager::FormatMagnitudeDb);
    QVERIFY(!f.display->smithViewActive());
    QVERIFY(f.display->graphForTrace(f.id)->visible());
    QVERIFY(f.display->valueAxisForTrace(f.id)->visible());
}

void RectangularDisplayTest::contextMenuEntries()
{
    Fixture f(4);
    f.showAndSettle();
    f.display->setPowerSweepAxis(-30, 0, 31);
    f.feed(s11Frame(QVector<double>(31, -10.0), -30, 0));
    auto texts = [](QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions())
            out << a->text();
        return out;
    };
    // Axis position 15 in a power sweep is the sixteenth point, with a power of -30 + 15 = -15.
    // The signal checked below has to carry that power and not the position.
    const QPoint at(int(f.display->xAxis->coordToPixel(15)), f.display->axisRect()->center().y());
    // The caller owns the menu that is returned; the smart pointer deletes it, and deletes the
    // previous one when the menu is built again.
    std::unique_ptr<QMenu> menu(f.display->buildContextMenu(at));
    QCOMPARE(texts(menu.get()), QStringList({"Create marker", "Clear all markers", "Auto scale", "Trace",
                                             "Marker", "Data export"}));
    QVERIFY(menu->actions().at(0)->isEnabled());
    QVERIFY(!menu->actions().at(1)->isEnabled()); // no marker shown
    // In a power sweep the marker goes to the power of the point under the pointer.
    QSignalSpy create(f.display.get(), &RectangularDisplay::createMarkerRequested);
    menu->actions().at(0)->trigger();
    QCOMPARE(create.count(), 1);
    QCOMPARE(create.first().at(0).toDouble(), -15.0);

    // A selected marker other than the reference one offers the other visible traces.
    QVERIFY(f.display->addMarkerVisual(f.id, 2, 10));
    QVERIFY(f.display->selectMarker(f.id, 2));
    menu.reset(f.display->buildContextMenu(at));
    QCOMPARE(texts(menu.get()).last(), QStringLiteral("Marker trace"));
    QMenu *move = menu->actions().last()->menu();
    // The list holds the four visible traces, including the one the marker is on. That entry is
    // ticked and disabled, since moving the marker there would change nothing.
    QCOMPARE(move->actions().size(), 4);
    QVERIFY(move->actions().first()->isChecked());
    QVERIFY(!move->actions().first()->isEnabled());
    QCOMPARE(move->actions().at(1)->text(), QStringLiteral("Trace 2 (S11)"));
    // A Smith-format active trace cannot be autoscaled.
    f.traces->setTraceDisplayFormat(f.id, TraceManager::FormatSmithImpedanceRj);
    menu.reset(f.display->buildContextMenu(at));
    // Index 2 is the auto scale entry, as the list compared above shows.
    QVERIFY(!menu->actions().at(2)->isEnabled());
}

void RectangularDisplayTest::removingActiveTrace()
{
    Fixture f(2);
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    f.feed(s11Frame(QVector<double>(101, -10.0), 1e9, 2e9));
    // Gives the trace a marker, a limit test and a reference line first, so that its removal has
    // something of each kind to clean up.
    QVERIFY(f.display->addMarkerVisual(f.id, 1, 50));
    f.display->setLimitTestEnabled(f.id, true);
    f.display->setReferenceLineEnabled(true);
    // Created after the limit test was switched on, so the one signal counted comes from the
    // removal.
    QSignalSpy config(f.display.get(), &RectangularDisplay::limitConfigurationChanged);
    QVERIFY(f.traces->removeTrace(f.id));
    QCOMPARE(config.count(), 1);
    QVERIFY(!f.display->graphForTrace(f.id));
    QVERIFY(!f.display->valueAxisForTrace(f.id));
    QVERIFY(f.display->markerVisuals().isEmpty());
    QVERIFY(f.display->limitLineItems(f.id).isEmpty());
    QCOMPARE(f.display->activeTraceId(), f.traces->activeTraceId());
    // Drawing once more makes a leftover reference to the removed graph, axis or marker come to
    // light here.
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    f.display->repaint();
}

void RectangularDisplayTest::cwPointCountSetsTheTimeAxis_data()
{
    QTest::addColumn<double>("interval");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("upper");
    QTest::addColumn<double>("withData"); // the upper end once three points (0, 0.5 and 1 s) came
    // The span is (count - 1) * interval, here 10 * 0.5 = 5 s. Without an interval the axis counts
    // points and ends at count - 1 = 10.
    QTest::newRow("11 points at 0.5 s") << 0.5 << 11 << 5.0 << 5.0;
    QTest::newRow("two points at 0.5 s") << 0.5 << 2 << 0.5 << 0.5;
    QTest::newRow("one point at 0.5 s") << 0.5 << 1 << 0.0 << 0.0;
    // Without an expected count the data decide once they arrive: three points 0.5 s apart end at
    // 1 s, and without an interval they end at point number 2.
    QTest::newRow("no points at 0.5 s: the data's time") << 0.5 << 0 << 0.0 << 1.0;
    QTest::newRow("11 points, no interval: point numbers") << 0.0 << 11 << 10.0 << 10.0;
    QTest::newRow("two points, no interval") << 0.0 << 2 << 1.0 << 1.0;
    QTest::newRow("no points, no interval: the data's count") << 0.0 << 0 << 0.0 << 2.0;
    QTest::newRow("a negative count is none") << 0.0 << -3 << 0.0 << 2.0;
    QTest::newRow("a negative count with an interval") << 0.5 << -3 << 0.0 << 1.0;
}

// The expected CW point count spans the time axis before any data come; a frequency axis is
// left alone. An empty span is drawn as a unit window around 0, the axis cannot be empty.
void RectangularDisplayTest::cwPointCountSetsTheTimeAxis()
{
    QFETCH(double, interval);
    QFETCH(int, count);
    QFETCH(double, upper);
    QFETCH(double, withData);
    Fixture f;
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    // Setting the count while a frequency axis is shown must not move it. It is set again after
    // the change to the time axis so that it counts there.
    f.display->setCwPointCount(count);
    QCOMPARE(f.display->xAxis->range().lower, 1e9);
    QCOMPARE(f.display->xAxis->range().upper, 2e9);

    f.display->setCwAxis();
    f.display->setCwPointInterval(interval);
    f.display->setCwPointCount(count);
    const QCPRange range = f.display->xAxis->range();
    // An expected upper end of 0 stands for an empty span, which shows as a window centred on 0
    // and at most one unit wide.
    if (upper > 0.0) {
        QCOMPARE(range.lower, 0.0);
        QCOMPARE(range.upper, upper);
    } else {
        QCOMPARE(range.center(), 0.0);
        QVERIFY(range.size() <= 1.0);
    }
    // The expected count keeps ruling the axis while the points come in.
    f.feed(s11Frame(QVector<double>(3, -20.0), 0.0, 1.0));
    const QCPRange after = f.display->xAxis->range();
    if (withData > 0.0) {
        QCOMPARE(after.lower, 0.0);
        QCOMPARE(after.upper, withData);
    } else {
        QCOMPARE(after.center(), 0.0);
        QVERIFY(after.size() <= 1.0);
    }
}

// What the graph base's local zoom asks the display: the axes it zooms, whether a zoom may start
// (not in the Smith view, not on a marker) and whether the view
// counts as zoomed (in the Smith view only when the chart is magnified).
void RectangularDisplayTest::localZoomHooks()
{
    Fixture f;
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    f.feed(s11Frame(QVector<double>(401, -50.0), 1e9, 2e9));
    f.showAndSettle();
    QVERIFY(f.display->addMarkerVisual(f.id, 1, 200));
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    QCOMPARE(f.display->localZoomKeyAxis(), f.display->xAxis);
    QVERIFY(f.display->valueAxisForTrace(f.id));
    QCOMPARE(f.display->localZoomValueAxis(), f.display->valueAxisForTrace(f.id));
    QVERIFY(f.display->isLocalZoomAvailable());
    QCOMPARE(f.display->effectiveZoomedState(true), true);
    QCOMPARE(f.display->effectiveZoomedState(false), false);

    auto *tracer =
        qobject_cast<Plot::QCPItemTracerMarker *>(f.display->markerVisuals().first().marker->getTracer());
    QPointF tip, left, right;
    tracer->computeTriangleVertices(tip, left, right);
    const QPoint onMarker = (tip + QPointF(0, -3)).toPoint();
    // 40 px in from the top left corner is far from the marker, which sits in the middle of the
    // plot, and so stands for a press on empty ground.
    const QPoint empty(f.display->axisRect()->rect().left() + 40, f.display->axisRect()->rect().top() + 40);
    QVERIFY(!f.display->isLocalZoomAllowedAt(onMarker));
    QVERIFY(f.display->isLocalZoomAllowedAt(empty));

    QVERIFY(f.traces->setTraceDisplayFormat(f.id, TraceManager::FormatSmithImpedanceRj));
    QTRY_VERIFY(f.display->smithViewActive());
    // The zoom is still given a pair of axes in the Smith view, but neither is one the rectangular
    // plot draws on.
    QVERIFY(f.display->localZoomKeyAxis() && f.display->localZoomKeyAxis() != f.display->xAxis);
    QVERIFY(f.display->localZoomValueAxis() && f.display->localZoomValueAxis() != f.display->yAxis &&
            f.display->localZoomValueAxis() != f.display->valueAxisForTrace(f.id));
    QVERIFY(!f.display->isLocalZoomAvailable());
    QVERIFY(!f.display->smithChart()->isMagnified());
    // The rectangular zoom flag may still be set when the Smith view opens. It does not count
    // until the chart itself is magnified, and a flag of false stays false even then.
    QCOMPARE(f.display->effectiveZoomedState(true), false);
    f.display->smithChart()->zoomAt(QPointF(f.display->axisRect()->rect().center()), 2.0);
    QVERIFY(f.display->smithChart()->isMagnified());
    QCOMPARE(f.display->effectiveZoomedState(true), true);
    QCOMPARE(f.display->effectiveZoomedState(false), false);
}

// The overview thumbnail draws each trace from its own data at full resolution, on the axis the
// plot uses; overlays and curves too short to draw give nothing.
void RectangularDisplayTest::localZoomOverviewShowsTheTraces()
{
    Fixture f;
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    QVector<double> db(4001, -10.0);
    db[2000] = 5.0;
    f.feed(s11Frame(db, 1e9, 2e9));
    f.display->replot(QCustomPlot::rpImmediateRefresh);
    // The vectors start out filled, so the size checks show that a call replaces what it finds in
    // them and does not append.
    QVector<double> keys{1.0}, values{1.0};
    QCPGraph *graph = f.display->graphForTrace(f.id);
    QVERIFY(graph && graph->data()->size() < 4001); // the plot draws a thinned curve
    QVERIFY(f.display->localZoomOverviewData(graph, keys, values));
    QCOMPARE(keys.size(), 4001);
    QCOMPARE(values.size(), 4001);
    QCOMPARE(keys.first(), 1e9);
    QCOMPARE(keys.last(), 2e9);
    QVector<double> display;
    QVERIFY(f.traces->displayValues(f.id, display));
    // The overview gets the model's display values point by point, so the narrow spike at index
    // 2000 is included whatever the thinning on the plot did with it.
    QCOMPARE(values, display);

    // The limit violation overlay is no trace.
    f.display->setLimitRows(f.id, {flatLimitRow(QStringLiteral("MAX"), 1e9, 2e9, QStringLiteral("0"))});
    f.display->setLimitTestEnabled(f.id, true);
    QCPGraph *overlay = f.display->violationGraphForTrace(f.id);
    QVERIFY(overlay && overlay->visible() && !overlay->data()->isEmpty());
    QVERIFY(!f.display->localZoomOverviewData(overlay, keys, values));
    // A refusal also empties the vectors. A caller that ignores the return value then draws
    // nothing instead of the previous trace.
    QVERIFY(keys.isEmpty() && values.isEmpty());
    QVERIFY(!f.display->localZoomOverviewData(nullptr, keys, values));

    // A power sweep: the axis counts points.
    f.display->setPowerSweepAxis(-30, 0, 31);
    TraceFrame power = s11Frame(QVector<double>(31, -20.0), -30, 0).first();
    f.feed({power});
    QVERIFY(f.display->localZoomOverviewData(f.display->graphForTrace(f.id), keys, values));
    // The frame's stimulus runs from -30 to 0, but the keys must be the positions on the axis, 0
    // to 30, or the thumbnail would not line up with the plot.
    QCOMPARE(keys.size(), 31);
    QCOMPARE(keys.first(), 0.0);
    QCOMPARE(keys.last(), 30.0);

    // One point is no curve.
    f.display->setFrequencySweepAxis(1e9, 1e9, false);
    f.feed(s11Frame(QVector<double>(1, -20.0), 1e9, 1e9));
    // Filled again on purpose, since the call before left 31 points and the refusal has to clear
    // whatever is there.
    keys = values = QVector<double>{1.0};
    QVERIFY(!f.display->localZoomOverviewData(f.display->graphForTrace(f.id), keys, values));
    QVERIFY(keys.isEmpty() && values.isEmpty());
}

void RectangularDisplayTest::limitVerdicts_data()
{
    QTest::addColumn<double>("beginHz");
    QTest::addColumn<double>("endHz");
    QTest::addColumn<QString>("beginDb");
    QTest::addColumn<QString>("endDb");
    QTest::addColumn<int>("verdict"); // -1 none, 0 FAIL, 1 PASS
    // The trace is -25 dB everywhere with a +5 dB spike at 1.5 GHz; the sweep is 1 to 2 GHz.
    QTest::newRow("sloped line above the trace, spike below it") << 1e9 << 2e9 << "10"
                                                                 << "6" << 1;
    QTest::newRow("sloped line the trace stays under") << 1.6e9 << 2e9 << "-10"
                                                       << "-20" << 1;
    // The line rises from -30 to -20 dB and meets the -25 dB trace at 1.8 GHz. Before that the
    // trace is above the maximum, which fails the segment although its far end would pass.
    QTest::newRow("sloped line the trace crosses") << 1.6e9 << 2e9 << "-30"
                                                   << "-20" << 0;
    // Neither end of the segment has a measured point. The spike of +5 dB against a limit of 0 dB
    // has to be found from the points inside the sweep.
    QTest::newRow("segment wider than the sweep, spike inside") << 0.5e9 << 2.5e9 << "0"
                                                                << "0" << 0;
    QTest::newRow("segment beside the sweep") << 3e9 << 4e9 << "0"
                                              << "0" << -1;
}

// The verdict follows the line between its two ends (not only flat lines), sees the points of a
// segment whose ends lie outside the sweep, and gives none for a segment beside the sweep.
void RectangularDisplayTest::limitVerdicts()
{
    QFETCH(double, beginHz);
    QFETCH(double, endHz);
    QFETCH(QString, beginDb);
    QFETCH(QString, endDb);
    QFETCH(int, verdict);
    Fixture f;
    f.showAndSettle();
    f.display->setFrequencySweepAxis(1e9, 2e9, false);
    QVector<double> db(101, -25.0);
    db[50] = 5.0;
    f.feed(s11Frame(db, 1e9, 2e9));
    f.display->setLimitRows(f.id, {limitRow(QStringLiteral("MAX"), beginHz, endHz, beginDb, endDb)});
    f.display->setLimitTestEnabled(f.id, true);
    // Starts as false, so a pass has to be written by the call. Whether there is a verdict is
    // checked separately from what it says, because a segment beside the sweep must not pass as a
    // silent success.
    bool passed = false;
    const bool evaluated = f.display->limitResult(f.id, &passed);
    QCOMPARE(evaluated, verdict >= 0);
    if (evaluated)
        QCOMPARE(passed, verdict == 1);
}

// Entry point for a common test program. QtTest returns the number of failed tests, so 0 means
// success. The tests create widgets, which requires that a QApplication already exists when this
// is called.
int runRectangularDisplayTest(int argc, char **argv)
{
    RectangularDisplayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rectangulardisplay.moc"
