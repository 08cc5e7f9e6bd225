/*
 * Tests ClientAverageAccumulator, which keeps a running mean of power per S-parameter and grid
 * point. The tests feed it sweeps built by input() and read back the returned result, the level
 * and snapshot(). An accepted commit changes the stored mean, while a preview only returns what
 * the mean would look like. The accumulator is configured with a target and an identity first, and
 * the sweep number helps decide whether a commit counts.
 */
#include "traces/clientaverage.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One S-parameter whose every point has power |re + j im|² = re² + im².
AverageInput input(quint32 sParam, const QVector<double> &x, double re, double im = 0.0)
{
    AverageInput in;
    in.sParam = sParam;
    in.x = x;
    in.real = QVector<double>(x.size(), re);
    in.imag = QVector<double>(x.size(), im);
    return in;
}

const QVector<double> Grid{1e6, 2e6, 3e6, 4e6};

} // namespace

// QTest columns store their values in QVariant, so the type has to be declared, at global scope
// and before rejectedInputs_data uses it.
Q_DECLARE_METATYPE(AverageInput)

class ClientAverageTest : public QObject
{
    Q_OBJECT

private slots:
    void movingAverageAfterTarget();
    void rejectedInputs_data();
    void rejectedInputs();
    void gridTolerance_data();
    void gridTolerance();
    void partialPreview();
    void configureRules();
    void identityComparison();
};

void ClientAverageTest::movingAverageAfterTarget()
{
    ClientAverageAccumulator avg;
    avg.configure(4, 11);
    const double p = 4.0; // re 2
    for (quint64 sweep = 1; sweep <= 4; ++sweep) {
        const ClientAverageResult r = avg.accumulate({input(1, Grid, 2.0)}, true, sweep);
        QVERIFY(r.accepted);
        QCOMPARE(r.level, quint32(sweep));
    }
    QVERIFY(avg.isComplete());
    const ClientAverageResult fifth = avg.accumulate({input(1, Grid, 3.0)}, true, 5); // q = 9
    QVERIFY(fifth.accepted);
    QCOMPARE(fifth.level, quint32(4));
    // At the target a new sweep gets weight 1/4 rather than 1/5: 4 + (9 - 4) / 4 = 5.25, and the
    // level stays 4.
    QCOMPARE(fifth.frames.at(0).power.at(2), p + (9.0 - p) / 4.0);

    // The same sweep is never counted twice, and nothing changes.
    const ClientAverageResult again = avg.accumulate({input(1, Grid, 9.0)}, true, 5);
    QVERIFY(!again.accepted);
    QVERIFY(!again.hasData);
    QCOMPARE(avg.snapshot().frames.at(0).power.at(0), p + (9.0 - p) / 4.0);
    // A commit with sweep number 0, the value lastSweepId() has when nothing is stored, is refused
    // too.
    QCOMPARE(avg.accumulate({input(1, Grid, 1.0)}, true, 0).accepted, false);
}

void ClientAverageTest::rejectedInputs_data()
{
    QTest::addColumn<QVector<AverageInput>>("inputs");
    QTest::addColumn<bool>("commit");

    AverageInput nanImag = input(1, Grid, 1.0);
    nanImag.imag[1] = NaN;
    AverageInput nanX = input(1, Grid, 1.0);
    nanX.x[0] = NaN;
    AverageInput shortReal = input(1, Grid, 1.0);
    shortReal.real.removeLast();

    QTest::newRow("empty list") << QVector<AverageInput>{} << true;
    QTest::newRow("empty grid") << QVector<AverageInput>{input(1, {}, 1.0)} << false;
    QTest::newRow("sizes differ") << QVector<AverageInput>{shortReal} << false;
    QTest::newRow("non-finite x") << QVector<AverageInput>{nanX} << false;
    // A NaN value spoils a commit, whereas partialPreview passes one as a preview and gets data.
    QTest::newRow("NaN value committed") << QVector<AverageInput>{nanImag} << true;
    QTest::newRow("other S-parameter") << QVector<AverageInput>{input(4, Grid, 1.0)} << true;
    QTest::newRow("more entries") << QVector<AverageInput>{input(1, Grid, 1.0), input(4, Grid, 1.0)} << false;
    // Two points against a stored grid of four: refused as a commit, but shown as a preview in
    // partialPreview.
    QTest::newRow("shorter commit") << QVector<AverageInput>{input(1, Grid.mid(0, 2), 1.0)} << true;
}

void ClientAverageTest::rejectedInputs()
{
    QFETCH(QVector<AverageInput>, inputs);
    QFETCH(bool, commit);
    ClientAverageAccumulator avg;
    avg.configure(3, 1);
    QVERIFY(avg.accumulate({input(1, Grid, 1.0)}, true, 1).accepted);

    // Sweep 2 is new, so a refusal comes from the input and not from the repeated sweep rule. The
    // mean and level of sweep 1 have to remain.
    const ClientAverageResult r = avg.accumulate(inputs, commit, 2);
    QVERIFY(!r.accepted);
    QVERIFY(!r.hasData);
    QCOMPARE(r.level, quint32(1));
    QCOMPARE(avg.level(), quint32(1));
    QCOMPARE(avg.snapshot().frames.at(0).power, QVector<double>(Grid.size(), 1.0));
}

void ClientAverageTest::gridTolerance_data()
{
    QTest::addColumn<double>("relative");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("5e-13") << 5e-13 << true;
    QTest::newRow("2e-12") << 2e-12 << false;
}

void ClientAverageTest::gridTolerance()
{
    QFETCH(double, relative);
    QFETCH(bool, accepted);
    ClientAverageAccumulator avg;
    avg.configure(2, 1);
    QVERIFY(avg.accumulate({input(1, Grid, 1.0)}, true, 1).accepted);
    QVector<double> moved = Grid;
    // Only the last point, 4 MHz, moves: 5e-13 shifts it by 2e-6 Hz and still matches, 2e-12
    // shifts it by 8e-6 Hz and does not.
    moved[3] *= 1.0 + relative;
    QCOMPARE(avg.accumulate({input(1, moved, 1.0)}, true, 2).accepted, accepted);
}

void ClientAverageTest::partialPreview()
{
    ClientAverageAccumulator avg;
    avg.configure(2, 1);
    // A first preview with nothing stored shows the input as power, NaN where a part is missing.
    AverageInput first = input(1, Grid, 1.0, 1.0);
    first.imag[3] = NaN;
    const ClientAverageResult converted = avg.accumulate({first}, false, 0);
    QVERIFY(converted.hasData);
    QCOMPARE(converted.frames.at(0).power.at(0), 2.0);
    QVERIFY(std::isnan(converted.frames.at(0).power.at(3)));
    QCOMPARE(avg.level(), quint32(0)); // a preview stores nothing

    QVERIFY(avg.accumulate({input(1, Grid, 1.0)}, true, 1).accepted); // mean 1
    const ClientAverageResult preview = avg.accumulate({input(1, Grid.mid(0, 2), 3.0)}, false, 1);
    QVERIFY(preview.hasData);
    QVERIFY(!preview.accepted);
    // The preview weighs as the second sweep: 1 + (9 - 1) / 2 = 5 on the two points supplied,
    // while the other two keep the stored mean of 1.
    QCOMPARE(preview.frames.at(0).power, (QVector<double>{5.0, 5.0, 1.0, 1.0}));
    QCOMPARE(avg.snapshot().frames.at(0).power, QVector<double>(Grid.size(), 1.0));
}

void ClientAverageTest::configureRules()
{
    ClientAverageAccumulator avg;
    // A target of 0 becomes 1, and a target of 1 counts as complete before any sweep arrives.
    avg.configure(0, 5);
    QCOMPARE(avg.target(), quint32(1));
    QVERIFY(avg.isComplete());
    QCOMPARE(avg.effectiveLevel(), quint32(1));

    avg.configure(8, 5);
    for (quint64 sweep = 1; sweep <= 6; ++sweep)
        QVERIFY(avg.accumulate({input(1, Grid, 1.0)}, true, sweep).accepted);
    avg.configure(3, 5); // same identity: the sums stay, the level is clamped
    QCOMPARE(avg.level(), quint32(3));
    QVERIFY(avg.snapshot().hasData);
    QCOMPARE(avg.lastSweepId(), quint64(6));

    avg.configure(3, 6); // another identity starts over
    QCOMPARE(avg.level(), quint32(0));
    QVERIFY(!avg.snapshot().hasData);
    QCOMPARE(avg.lastSweepId(), quint64(0));
    QVERIFY(!avg.isComplete());
}

void ClientAverageTest::identityComparison()
{
    // The first member does not take part in the comparison: 1 against 9 is no difference, while a
    // change in the second or third is.
    QVERIFY(!averageIdentityDiffers({1, 2, 3}, {9, 2, 3}));
    QVERIFY(averageIdentityDiffers({1, 2, 3}, {1, 5, 3}));
    QVERIFY(averageIdentityDiffers({1, 2, 3}, {1, 2, 4}));
}

QTEST_GUILESS_MAIN(ClientAverageTest)
#include "tst_clientaverage.moc"
