/*
 * Exercises the trace manager through Qt Test, along with the S-parameter table and the trace
 * labels. The tests that need a manager build a fresh one on the stack, so ids start again at 1
 * and nothing carries over between tests or data rows. Synthetic frames go in through the helpers
 * of the test support header, and results are read back through getters, return values and signal
 * spies. Slots ending in _data fill the table for the slot of the same name. A static object at
 * the end registers the class, so that the test program can run it.
 */
#include "traces/tracelabels.h"
#include "tracetestsupport.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

using namespace TraceTest;
using TM = TraceManager;

namespace {

// Constant sample of magnitude 0.5, which is about -6.02 dB. Its first real part, 0.5, differs
// from the 0.1 of kRamp, so a single sample tells which feed ended up in a trace.
const Sample kHalf = [](int, double) { return std::complex<double>(0.5, 0.0); };
// The real part grows with the index: 0.1 at point 0, 0.11 at point 10.
const Sample kRamp = [](int i, double) { return std::complex<double>(0.1 + 0.001 * i, -0.2); };

} // namespace

class TraceManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // The loop shows that ids are handed out from 1 upwards. With all sixteen taken the next add
    // must fail with -1, and after trace 4 is removed the next add must get 4, not a new number
    // past the end.
    void idsAreLowestFreeAndCappedAtSixteen()
    {
        TM m;
        for (int i = 1; i <= 16; ++i)
            QCOMPARE(addLive(m, SParam::S11), i);
        // Created after the sixteen adds, so its count covers just the refused one.
        QSignalSpy added(&m, &TM::traceAdded);
        QCOMPARE(addLive(m, SParam::S11), -1);
        QCOMPARE(added.count(), 0);
        QVERIFY(m.removeTrace(4));
        // A second removal of the same id has to report failure.
        QVERIFY(!m.removeTrace(4));
        QCOMPARE(addLive(m, SParam::S21), 4);
        QCOMPARE(m.traceIds().size(), 16);
    }

    // A row streams its values in column order: six inputs, then the four expected results. QFETCH
    // checks the types, so enums travel as int and the levels and scales are written as doubles.
    // Format and sweep type are raw enum numbers, so renumbering those enums changes what the rows
    // test.
    void addTraceSettlesFormatAndScale_data()
    {
        QTest::addColumn<int>("sParam");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<double>("refLevel");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("divisions");
        QTest::addColumn<int>("wantFormat");
        QTest::addColumn<double>("wantRefLevel");
        QTest::addColumn<double>("wantScale");
        QTest::addColumn<int>("wantDivisions");
        const int s11 = int(SParam::S11);
        const int s21 = int(SParam::S21);
        // When the format is replaced, the level, scale and divisions belonging to it go too: 3.0,
        // 2.0 and 8 become 0.0, 10.0 and 10.
        QTest::newRow("SWR on S21 becomes dB with dB defaults")
            << s21 << 7 << 0 << 3.0 << 2.0 << 8 << 0 << 0.0 << 10.0 << 10;
        // Same input as the row above except for the S-parameter, which shows that the S-parameter
        // alone decides whether this format is kept.
        QTest::newRow("SWR on S11 keeps its values")
            << s11 << 7 << 0 << 3.0 << 2.0 << 8 << 7 << 3.0 << 2.0 << 8;
        QTest::newRow("group delay of a power sweep")
            << s21 << 19 << 1 << 5.0 << 1.0 << 10 << 0 << 0.0 << 10.0 << 10;
        // Just the unusable field is replaced: scale 0.0 becomes 10.0 while the level stays at
        // -20.0.
        QTest::newRow("scale that failed to parse")
            << s11 << 0 << 0 << -20.0 << 0.0 << 10 << 0 << -20.0 << 10.0 << 10;
        // The replacement scale depends on the format: 0.1 here, against 10.0 in the dB rows.
        QTest::newRow("non-finite scale") << s11 << 1 << 0 << 1.0 << qQNaN() << 10 << 1 << 1.0 << 0.1 << 10;
        // An out-of-range scale falls back to the default of 10.0 when a trace is added. This
        // differs from setScale, which clamps to 100.0.
        QTest::newRow("dB scale above range")
            << s11 << 0 << 0 << 0.0 << 1000.0 << 10 << 0 << 0.0 << 10.0 << 10;
        // The level follows the same rule: 600.0 becomes the default 0.0, whereas setRefLevel
        // would store 500.0.
        QTest::newRow("dB level above range") << s11 << 0 << 0 << 600.0 << 5.0 << 10 << 0 << 0.0 << 5.0 << 10;
        QTest::newRow("infinite level") << s11 << 2 << 0 << qInf() << 36.0 << 10 << 2 << 180.0 << 36.0 << 10;
        // Zero divisions turn into 10 here, but setDivisions turns zero into 1.
        QTest::newRow("no divisions") << s11 << 0 << 0 << 0.0 << 5.0 << 0 << 0 << 0.0 << 5.0 << 10;
        // The level and scale limits of the dB rows do not apply to this format, so 600.0 and
        // 1000.0 pass unchanged.
        QTest::newRow("large linear scale is fine")
            << s11 << 1 << 0 << 600.0 << 1000.0 << 10 << 1 << 600.0 << 1000.0 << 10;
    }

    void addTraceSettlesFormatAndScale()
    {
        QFETCH(int, sParam);
        QFETCH(int, format);
        QFETCH(int, sweepType);
        QFETCH(double, refLevel);
        QFETCH(double, scale);
        QFETCH(int, divisions);
        TM m;
        TraceDescription d;
        d.sParam = SParam(sParam);
        d.format = TM::TraceDataFormat(format);
        d.sweepType = TM::SweepType(sweepType);
        d.refLevel = refLevel;
        d.scale = scale;
        d.divisions = divisions;
        const int id = m.addTrace(d);
        const TM::TraceInfo *t = m.findTrace(id);
        // Must come before the comparisons below, as it leaves the test when the trace was not
        // found and t is null.
        QVERIFY(t);
        // QTEST compares with the named column of the current row.
        QTEST(int(t->format), "wantFormat");
        QTEST(t->refLevel, "wantRefLevel");
        QTEST(t->scale, "wantScale");
        QTEST(t->divisions, "wantDivisions");
        // A restored trace must stay editable.
        QVERIFY(m.setScale(id, 2.0));
        QCOMPARE(m.scale(id), 2.0);
    }

    // The stored column is what the getter must return after the call. For a refused value that is
    // the setting the trace had before, 10.0 for the scale and 0.0 for the level.
    void setterLimits_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("setter");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("stored");
        QTest::newRow("dB scale rounds to 0.01") << 0 << "scale" << 0.123 << true << 0.12;
        // Clamping counts as success: the setter returns true although 100.0 is stored instead of
        // 250.0. In this table, refusal is for negative and non-finite values.
        QTest::newRow("dB scale ceiling") << 0 << "scale" << 250.0 << true << 100.0;
        // Rounding to two decimals alone would give 0.00, a scale of zero; the floor keeps it at
        // 0.01.
        QTest::newRow("dB scale floor") << 0 << "scale" << 0.001 << true << 0.01;
        QTest::newRow("negative scale") << 0 << "scale" << -1.0 << false << 10.0;
        QTest::newRow("NaN scale") << 0 << "scale" << qQNaN() << false << 10.0;
        QTest::newRow("linear scale unrounded") << 1 << "scale" << 0.123 << true << 0.123;
        QTest::newRow("dB level clamp") << 0 << "level" << 600.0 << true << 500.0;
        // The 500.0 limit belongs to the dB format, so the same 600.0 is stored unchanged here.
        QTest::newRow("phase level free") << 2 << "level" << 600.0 << true << 600.0;
        QTest::newRow("infinite level") << 0 << "level" << qInf() << false << 0.0;
        QTest::newRow("position clamp") << 0 << "position" << 12.0 << true << 10.0;
    }

    // Picks the setter and its getter by the text in the row; a text other than scale or level
    // ends up at the position setter.
    void setterLimits()
    {
        QFETCH(int, format);
        QFETCH(QString, setter);
        QFETCH(double, value);
        TM m;
        const int id = addLive(m, SParam::S11, TM::TraceDataFormat(format));
        bool accepted = false;
        double stored = 0;
        if (setter == "scale") {
            accepted = m.setScale(id, value);
            stored = m.scale(id);
        } else if (setter == "level") {
            accepted = m.setRefLevel(id, value);
            stored = m.refLevel(id);
        } else {
            accepted = m.setRefPosDiv(id, value);
            stored = m.refPosDiv(id);
        }
        QTEST(accepted, "accepted");
        // Doubles are compared with a relative tolerance, so 0.12 need not match to the last bit.
        // Against an expected 0.0 that tolerance leaves no room, and the stored value must be
        // exactly zero.
        QTEST(stored, "stored");
    }

    // The reference line may not lie beyond the last division. Zero divisions are raised to 1,
    // which drags the position from 5.0 down to 1.0, and each of the two changes is signalled
    // once.
    void divisionsPullReferenceLineAlong()
    {
        TM m;
        const int id = addLive(m, SParam::S11);
        QVERIFY(m.setRefPosDiv(id, 5.0));
        // Both spies are created after setRefPosDiv, so the move to 5.0 is not counted.
        QSignalSpy divisions(&m, &TM::traceDivisionsChanged);
        QSignalSpy position(&m, &TM::traceRefPosChanged);
        QVERIFY(m.setDivisions(id, 0));
        QCOMPARE(m.findTrace(id)->divisions, 1);
        QCOMPARE(m.refPosDiv(id), 1.0);
        QCOMPARE(divisions.count(), 1);
        QCOMPARE(position.count(), 1);
    }

    // A format can be refused because of the S-parameter or because time-domain display is off. An
    // accepted change also loads the level and scale of the new format.
    void formatRules()
    {
        TM m;
        const int s21 = addLive(m, SParam::S21);
        QVERIFY(!m.setTraceDisplayFormat(s21, TM::FormatSWR));
        QVERIFY(!m.setTraceDisplayFormat(s21, TM::FormatTdrStep)); // TDR off
        QSignalSpy changed(&m, &TM::traceDisplayFormatChanged);
        QVERIFY(m.setTraceDisplayFormat(s21, TM::FormatPhaseDeg));
        QCOMPARE(changed.count(), 1);
        // The phase defaults replace the dB ones: ten divisions of 36 degrees span 360, from 180
        // downwards.
        QCOMPARE(m.refLevel(s21), 180.0);
        QCOMPARE(m.scale(s21), 36.0);
        // The Smith format needs a reflection, so S12 is refused and S22 accepted; the polar chart
        // has no such restriction.
        QVERIFY(!isFormatAllowedForSParam(int(SParam::S12), TM::FormatSmithRealImg));
        QVERIFY(isFormatAllowedForSParam(int(SParam::S22), TM::FormatSmithRealImg));
        QVERIFY(isFormatAllowedForSParam(int(SParam::S12), TM::FormatPolarChart));
    }

    // The active trace has to be one that is drawn. The manager moves or clears the selection
    // itself when visibility changes, so callers need not reselect.
    void selectionFollowsRenderVisibility()
    {
        TM m;
        const int a = addLive(m, SParam::S11);
        const int b = addLive(m, SParam::S21, TM::FormatMagnitudeDb, false);
        QSignalSpy active(&m, &TM::activeTraceChanged);
        QVERIFY(m.selectTrace(a));
        // The expected warning must be announced before the call that prints it, and the test
        // fails if it does not appear. The text contains the id, 2, because b is the second trace
        // added.
        QTest::ignoreMessage(QtWarningMsg, "TraceManager::selectTrace: traceId 2 is not render-visible");
        QVERIFY(!m.selectTrace(b));
        QTest::ignoreMessage(QtWarningMsg, "TraceManager::selectTrace: traceId 9 not found");
        QVERIFY(!m.selectTrace(9));
        // Neither refused selection may disturb the current one.
        QCOMPARE(m.activeTraceId(), a);
        // Hiding the active trace hands the selection on; with nothing visible it is cleared.
        QVERIFY(m.setTraceEnabled(a, false));
        QCOMPARE(m.activeTraceId(), -1);
        // With nothing selected, the first trace to become visible takes the selection without a
        // call to selectTrace.
        QVERIFY(m.setTraceEnabled(b, true));
        QCOMPARE(m.activeTraceId(), b);
        // Trace b stays enabled, but its dB format is not drawn in the time-domain view, so the
        // selection is cleared again.
        m.setTimeDomainView(true);
        QCOMPARE(m.activeTraceId(), -1);
        QVERIFY(!m.isTraceRenderVisible(b));
        // Listeners must hear about the clearing as well, with -1 as the last announced id.
        QCOMPARE(active.last().at(0).toInt(), -1);
    }

    // A live frame whose arrays differ in length is cut to the part that is complete. Each applied
    // batch raises the data revision, even when it leaves the trace empty.
    void liveBatchStoresPrefixAndBumpsRevision()
    {
        TM m;
        const int id = addLive(m, SParam::S21);
        TraceFrame f = frame(SParam::S21, grid(1e6, 1e6, 5), kHalf);
        // The grid keeps five points while the real parts drop to four, so four points are stored.
        f.re.resize(4);
        QVERIFY(m.applyTraceDataBatch({f}));
        QCOMPARE(m.traceData(id)->x.size(), 4);
        QVERIFY(m.traceData(id)->magnitudeSquared.isEmpty());
        const quint64 first = m.traceDataRevision(id);
        QVERIFY(first > 0);

        // An empty frame is still an update: it wipes the stored samples, raises the revision and
        // is signalled, so a plot does not keep showing old data.
        f.re.clear();
        QSignalSpy data(&m, &TM::traceDataChanged);
        QVERIFY(m.applyTraceDataBatch({f}));
        QVERIFY(m.traceData(id)->x.isEmpty());
        QVERIFY(m.traceDataRevision(id) > first);
        QCOMPARE(data.count(), 1);
        // In contrast to an empty frame, a batch with no frames changes nothing and returns false.
        QVERIFY(!m.applyTraceDataBatch({}));
        // No trace of S11 is notified, so a batch of S11 alone reports nothing.
        QVERIFY(!feed(m, SParam::S11, grid(1e6, 1e6, 3), kHalf));
    }

    // Memory is a copy with its own revision, so later sweeps must not reach it until the user
    // stores again. The first store also links the copy to its source and switches the pair to
    // showing both.
    void memoryKeepsItsOwnRevisionAndSamples()
    {
        TM m;
        const int live = addLive(m, SParam::S11);
        const QVector<double> x = grid(1e9, 1e6, 11);
        feed(m, SParam::S11, x, kHalf);
        QSignalSpy loaded(&m, &TM::memTracesLoaded);
        const int mem = m.storeDataToMemory(live);
        QVERIFY(mem > 0);
        QCOMPARE(loaded.count(), 1);
        const TM::TraceInfo *info = m.findTrace(mem);
        QCOMPARE(info->name, QStringLiteral("Data Memory T1 (S11)"));
        QCOMPARE(info->sourceTraceId, live);
        QCOMPARE(m.pairDisplayMode(live), TM::DataAndMemory);
        // Taken before the next feed, so that the comparison below can detect any change to the
        // memory trace.
        const quint64 memRevision = m.traceDataRevision(mem);
        QVERIFY(memRevision != m.traceDataRevision(live));

        feed(m, SParam::S11, x, kRamp);
        QCOMPARE(m.traceDataRevision(mem), memRevision);
        // The ramp starts at 0.1, so 0.5 here proves that the memory still holds the first sweep.
        QCOMPARE(m.traceData(mem)->re.first(), 0.5);
        QCOMPARE(m.traceData(live)->re.first(), 0.1);

        // Storing again reuses the memory trace and reports only what changed.
        QVERIFY(m.setScale(live, 3.0));
        QSignalSpy scale(&m, &TM::traceScaleChanged);
        QSignalSpy level(&m, &TM::traceRefLevelChanged);
        // The same id comes back instead of a second memory trace, and its samples are now those
        // of the ramp.
        QCOMPARE(m.storeDataToMemory(live), mem);
        QCOMPARE(scale.count(), 0); // already followed the live trace
        QCOMPARE(level.count(), 0);
        QCOMPARE(m.traceData(mem)->re.first(), 0.1);
    }

    void pairModesChooseWhatIsShown_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("liveVisible");
        QTest::addColumn<bool>("memoryVisible");
        QTest::newRow("data") << int(TM::Data) << true << false;
        QTest::newRow("memory") << int(TM::Memory) << false << true;
        QTest::newRow("both") << int(TM::DataAndMemory) << true << true;
    }

    // Applies one mode to a live trace and its memory, then checks which of the two is drawn.
    void pairModesChooseWhatIsShown()
    {
        QFETCH(int, mode);
        TM m;
        const int live = addLive(m, SParam::S21);
        // Refused because there is no memory trace to show yet.
        QVERIFY(!m.setPairDisplayMode(live, TM::Memory));
        feed(m, SParam::S21, grid(1e9, 1e6, 5), kHalf);
        const int mem = m.storeDataToMemory(live);
        QVERIFY(m.setPairDisplayMode(live, TM::PairDisplayMode(mode)));
        QTEST(m.isTraceRenderVisible(live), "liveVisible");
        QTEST(m.isTraceRenderVisible(mem), "memoryVisible");
        // In memory mode the live trace is hidden, so the selection has to sit on the memory
        // trace, the only other one in this manager.
        QVERIFY(m.isTraceRenderVisible(m.activeTraceId()));
        // A paired memory trace follows the pair mode, not its own switch.
        QVERIFY(!m.setTraceEnabled(mem, false));
    }

    // An imported trace has no source id, so its name decides whether it pairs. "Trace 3" does not
    // match; "Data Memory T3 (S21)" does, even though the live trace has id 1 and not 3.
    void memoryPairsByNameOnlyWhenUnowned()
    {
        TM m;
        const int live = addLive(m, SParam::S21);
        const int other = addImportedMemory(m, SParam::S21, QStringLiteral("Trace 3"));
        QCOMPARE(m.pairedMemoryTraceId(live), -1);
        const int named = addImportedMemory(m, SParam::S21, QStringLiteral("Data Memory T3 (S21)"));
        QCOMPARE(m.pairedMemoryTraceId(live), named);
        QVERIFY(other != named);
    }

    // The live samples are 0.5, and the expected value is 20*log10 of the result's magnitude:
    // 0.5/0.5 gives 1, or 0 dB, and 0.5+0 gives 0.5, or about -6.02 dB.
    void dataMemoryMaths_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<double>("memoryRe");
        QTest::addColumn<double>("expectedDb");
        QTest::newRow("divide identical") << int(TM::Divide) << 0.5 << 0.0;
        QTest::newRow("add identical") << int(TM::Add) << 0.5 << 20 * std::log10(1.0);
        // A zero in memory must give NaN at that point, not an infinity.
        QTest::newRow("divide by zero point") << int(TM::Divide) << 0.0 << qQNaN();
        QTest::newRow("add zero point") << int(TM::Add) << 0.0 << 20 * std::log10(0.5);
    }

    void dataMemoryMaths()
    {
        QFETCH(int, operation);
        QFETCH(double, memoryRe);
        QFETCH(double, expectedDb);
        TM m;
        const int live = addLive(m, SParam::S21);
        const QVector<double> x = grid(1e9, 1e6, 21);
        // Storing copies what the live trace holds, so the memory value is fed first, stored, and
        // then replaced by the live value of 0.5.
        feed(m, SParam::S21, x, [memoryRe](int, double) { return std::complex<double>(memoryRe, 0.0); });
        QVERIFY(m.storeDataToMemory(live) > 0);
        feed(m, SParam::S21, x, kHalf);
        QSignalSpy state(&m, &TM::dataMemoryMathStateChanged);
        QVERIFY(m.enableDataMemoryMath(live, TM::DataMemoryMathOperation(operation)));
        QCOMPARE(state.count(), 1);
        QVector<double> values;
        QVERIFY(m.displayValues(live, values));
        QCOMPARE(values.size(), 21);
        for (const double v : values) {
            // NaN is unequal to everything, itself included, so it needs its own check instead of
            // the difference below.
            if (std::isnan(expectedDb))
                QVERIFY(std::isnan(v));
            else
                QVERIFY2(std::abs(v - expectedDb) < 1e-9, qPrintable(QString::number(v)));
        }
        // A new complete frame recomputes the maths result.
        feed(m, SParam::S21, x, [](int, double) { return std::complex<double>(0.25, 0.0); });
        QVERIFY(m.displayValues(live, values));
        // With 0.25 live over 0.5 in memory the ratio is 0.5, about -6.02 dB. The earlier result
        // for this row was 0 dB, so a stale one would be noticed.
        if (operation == TM::Divide && memoryRe == 0.5)
            QVERIFY(std::abs(values.first() - 20 * std::log10(0.5)) < 1e-9);
    }

    // Maths works point by point and needs matching grids. Start and step are equal here, but 31
    // live points against 21 stored ones are enough to refuse it.
    void mathsRefusedOnDifferentGrid()
    {
        TM m;
        const int live = addLive(m, SParam::S21);
        feed(m, SParam::S21, grid(1e9, 1e6, 21), kHalf);
        const int mem = m.storeDataToMemory(live);
        feed(m, SParam::S21, grid(1e9, 1e6, 31), kHalf);
        QVERIFY(!m.hasCompatibleMemoryData(live));
        QVERIFY(!m.enableDataMemoryMath(live, TM::Divide));
        QVERIFY(!m.isDataMemoryMathEnabled(live));
        QVERIFY(mem > 0);
    }

    // Maths cannot go on without its second operand, so removing the memory trace turns it off and
    // announces both the changed pair and the changed maths state, once each.
    void removingMemorySwitchesMathsOff()
    {
        TM m;
        const int live = addLive(m, SParam::S11);
        const QVector<double> x = grid(1e9, 1e6, 8);
        feed(m, SParam::S11, x, kHalf);
        const int mem = m.storeDataToMemory(live);
        QVERIFY(m.enableDataMemoryMath(live, TM::Divide));
        QSignalSpy pair(&m, &TM::dataMemoryPairChanged);
        QSignalSpy maths(&m, &TM::dataMemoryMathStateChanged);
        QVERIFY(m.removeTrace(mem));
        QVERIFY(!m.isDataMemoryMathEnabled(live));
        QCOMPARE(pair.count(), 1);
        // The pair signal names the live trace, not the memory trace that has just gone.
        QCOMPARE(pair.first().at(0).toInt(), live);
        QCOMPARE(maths.count(), 1);
        QCOMPARE(m.traceData(live)->re.first(), 0.5); // live data shown again
    }

    // Storing after a sweep snapshot starts a capture in which the memory follows the live trace
    // until the sweep is complete: 0.5, then 0.1 from the next snapshot, then the final 0.7.
    void progressiveCaptureWaitsForTheCompletedSweep()
    {
        TM m;
        const int live = addLive(m, SParam::S21);
        const QVector<double> x = grid(1e9, 1e6, 10);
        TraceFrame snapshot = frame(SParam::S21, x, kHalf);
        m.applySweepSnapshot({snapshot});
        const int mem = m.storeDataToMemory(live);
        QVERIFY(mem > 0);
        QVERIFY(m.isProgressiveMemoryCaptureActive(live));

        m.applySweepSnapshot({frame(SParam::S21, x, kRamp)});
        QCOMPARE(m.traceData(mem)->re.first(), 0.1);

        // A partial, non-authoritative frame keeps the capture running.
        QSignalSpy snapshots(&m, &TM::traceSnapshotChanged);
        m.applyTraceDataBatch({frame(SParam::S21, x, kHalf, false, false)});
        QVERIFY(m.isProgressiveMemoryCaptureActive(live));
        QCOMPARE(snapshots.count(), 1);
        // The second signal argument is false for this partial frame.
        QCOMPARE(snapshots.first().at(1).toBool(), false);

        QSignalSpy capture(&m, &TM::progressiveMemoryCaptureStateChanged);
        // This frame uses the default flags and counts as complete. Its samples must still reach
        // the memory as the capture ends, hence the 0.7 below.
        m.applyTraceDataBatch(
            {frame(SParam::S21, x, [](int, double) { return std::complex<double>(0.7, 0); })});
        QVERIFY(!m.isProgressiveMemoryCaptureActive(live));
        QCOMPARE(capture.count(), 1);
        QCOMPARE(m.traceData(mem)->re.first(), 0.7);
    }

    // The two calls differ in the last argument alone. With 3 the memory trace and the group delay
    // format survive; with 0 the memory is dropped and the live trace falls back to dB, as group
    // delay is not kept for a power sweep.
    void sweepTypeChangeDropsForeignMemory()
    {
        TM m;
        const int live = addLive(m, SParam::S21, TM::FormatGroupDelay);
        feed(m, SParam::S21, grid(1e9, 1e6, 10), kHalf);
        const int mem = m.storeDataToMemory(live);
        m.applySweepType(TM::Power, false, 3);
        QVERIFY(m.findTrace(mem));
        QCOMPARE(m.traceFormat(live), TM::FormatGroupDelay);
        m.applySweepType(TM::Power, false, 0);
        QVERIFY(!m.findTrace(mem));
        QCOMPARE(m.traceFormat(live), TM::FormatMagnitudeDb);
        QCOMPARE(m.findTrace(live)->sweepType, TM::Power);
    }

    // The cleared signal is sent when something was removed; a live trace on its own does not
    // trigger it.
    void clearingMemoryWithoutMemoryIsSilent()
    {
        TM m;
        addLive(m, SParam::S11);
        QSignalSpy cleared(&m, &TM::memTracesCleared);
        m.clearMemoryTraces();
        QCOMPARE(cleared.count(), 0);
        addImportedMemory(m, SParam::S11, QStringLiteral("S11 [Mem]"));
        m.clearMemoryTraces();
        QCOMPARE(cleared.count(), 1);
        QVERIFY(m.memoryTraceIds().isEmpty());
    }

    // A live trace is labelled by its id. A stored copy takes the id of its source, while an
    // imported memory trace gets its number another way.
    void labels()
    {
        TM m;
        addLive(m, SParam::S11);
        addLive(m, SParam::S21);
        const int live = addLive(m, SParam::S12);
        addLive(m, SParam::S22);
        const int a = addImportedMemory(m, SParam::S11, QStringLiteral("S11 [Mem]"));
        feed(m, SParam::S12, grid(1, 1, 3), kHalf);
        const int fromLive = m.storeDataToMemory(live);
        const int b = addImportedMemory(m, SParam::S21, QStringLiteral("S21 [Mem]"));
        QCOMPARE(TraceLabels::traceLabel(&m, live), QStringLiteral("T3"));
        QCOMPARE(TraceLabels::traceLabel(&m, fromLive), QStringLiteral("[M]T3"));
        QCOMPARE(TraceLabels::traceLabel(&m, a), QStringLiteral("[M]T1"));
        // The number is not that of the live S21 trace, which is T2. It agrees with b being the
        // third memory trace, as a is the first, so it can coincide with the label of a stored
        // copy.
        QCOMPARE(TraceLabels::traceLabel(&m, b), QStringLiteral("[M]T3"));
        QCOMPARE(TraceLabels::traceLabel(&m, 15), QString());
        QCOMPARE(TraceLabels::traceLabel(nullptr, 1), QString());
        // An unknown id yields S11 instead of an empty name.
        QCOMPARE(m.traceSParamName(99), QStringLiteral("S11"));
        // Starts as true so that the failed parse has to clear it. Names are case-sensitive, and a
        // failure returns S11, which makes ok the way to tell it from a real S11.
        bool ok = true;
        QCOMPARE(sParamFromString(QStringLiteral("s21"), &ok), SParam::S11);
        QVERIFY(!ok);
        QCOMPARE(sParamFromString(QStringLiteral("S12"), &ok), SParam::S12);
        QVERIFY(ok);
    }

    // Every S-parameter has its row, named as its enumerator, a reflection when it leaves by the
    // port it entered, and read back from its name only.
    void sParamTableWalksTheEnum()
    {
        const QMetaEnum values = QMetaEnum::fromType<SParam>();
        QCOMPARE(int(VnaRecords::SParams.size()), values.keyCount());
        for (int i = 0; i < values.keyCount(); ++i) {
            const SParam sParam = SParam(values.value(i));
            const VnaRecords::SParamInfo *row = VnaRecords::sParamInfo(sParam);
            // Prints the enumerator's name on failure and leaves the test before row is
            // dereferenced.
            QVERIFY2(row, values.key(i));
            QCOMPARE(row->sParam, sParam);
            const QString name = sParamName(sParam);
            QCOMPARE(name, QString::fromLatin1(values.key(i)));
            // The two digits are the ports: equal in S11, different in S21.
            QCOMPARE(VnaRecords::isReflection(sParam), name.at(1) == name.at(2));
            QCOMPARE(TraceManager::isReflectionSParam(sParam), name.at(1) == name.at(2));
            bool ok = false;
            QCOMPARE(sParamFromString(name, &ok), sParam);
            QVERIFY(ok);
            QCOMPARE(VnaRecords::SParams[size_t(i)].sParam, VnaRecords::SParamOrder[size_t(i)]);
        }
        // The loop found a row for each enumerator, so a value without one lies outside the enum.
        // Such a value must not count as a reflection either.
        QVERIFY(!VnaRecords::sParamInfo(SParam(3)));
        QVERIFY(!VnaRecords::isReflection(SParam(3)));
        for (const char *text : {"s11", "S 11", " S22", "S33", "", "SParam::S11"}) {
            // Preset to S12 and not to the S11 fallback, so that a failed parse writing the
            // fallback into the output would show up.
            SParam untouched = SParam::S12;
            QVERIFY2(!VnaRecords::sParamFromText(QString::fromLatin1(text), &untouched), text);
            QCOMPARE(untouched, SParam::S12);
        }
    }
};

// The constructor runs during static initialisation and hands over the lambda; the test object
// itself is created later, when the lambda is called. The return value is that of qExec, zero when
// no test failed.
static TraceTest::Register registerManager([](int argc, char **argv) {
    TraceManagerTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_tracemanager.moc"
