// The device under test, the calibration standards and the analyser's systematic errors and noise.
#include "model/analyzermodel.h"
#include "model/cal/errortermsolver.h"
#include "model/deviceundertest.h"
#include "model/errormodel.h"

#include <QTest>
#include <cmath>
#include <memory>

namespace {
// Amplitude ratio in dB: 0.1 gives -20. A zero value gives minus infinity, which still passes the
// "below" limits used here.
double db(Complex value)
{
    return 20.0 * std::log10(std::abs(value));
}

// Maps a data row's name to a network. A name not listed above the last line gives two loads, so
// "load" needs no branch of its own.
std::shared_ptr<TwoPortNetwork> network(const QByteArray &name)
{
    if (name == "filter")
        return std::make_shared<BandPassFilterDut>();
    if (name == "through")
        return std::make_shared<ThroughStandard>(40e-12, 0.05);
    if (name == "open")
        return std::make_shared<PortTerminations>(OnePortStandard::open(), OnePortStandard::open());
    if (name == "short")
        return std::make_shared<PortTerminations>(OnePortStandard::shortCircuit(),
                                                  OnePortStandard::shortCircuit());
    return std::make_shared<PortTerminations>(OnePortStandard::load(), OnePortStandard::load());
}

// Solves n complex linear equations in place (Gauss with partial pivoting); a[i][n] is the
// right-hand side and receives the solution.
template <int N> void solve(Complex (&a)[N][N + 1])
{
    // Each column is cleared in the rows above and below the pivot, so no back substitution
    // follows. The system must not be singular.
    for (int c = 0; c < N; ++c) {
        // Taking the largest entry matters: a diagonal entry can be zero, such as -s.s22 in the
        // third row when the device is matched.
        int pivot = c;
        for (int r = c + 1; r < N; ++r) {
            if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                pivot = r;
        }
        // The swap runs to column N so that the right-hand side moves with its row.
        for (int k = 0; k <= N; ++k)
            std::swap(a[c][k], a[pivot][k]);
        for (int r = 0; r < N; ++r) {
            if (r == c)
                continue;
            const Complex factor = a[r][c] / a[c][c];
            // Columns left of c are already zero in the pivot row, so the subtraction can start at
            // c.
            for (int k = c; k <= N; ++k)
                a[r][k] -= factor * a[c][k];
        }
    }
    for (int r = 0; r < N; ++r)
        a[r][N] /= a[r][r];
}

// The raw ratios of an analyser built of two adapters, a switch and leakage, from its waves:
// the driving port's source wave is 1, the idle port's reference wave is its switch term times
// its measuring wave, and the device sits between the adapters.
SMatrix rawFromWaves(const AnalyzerErrors &h, const SMatrix &s)
{
    // An independent calculation to hold against SystematicErrorModel::apply: it solves the wave
    // equations directly and uses none of the twelve error terms.
    const PortAdapter &x = h.port[0];
    const PortAdapter &y = h.port[1];
    SMatrix raw;
    {
        // Forward, unknowns a1 b1 a2 b2 a3 b3 b0 (a0 = 1).
        Complex m[7][8] = {};
        // Each row is one wave equation with its unknowns moved to the left. This one says a1 =
        // towardsDevice * a0 + sourceMatch * b1, and the known a0 = 1 goes to column 7.
        m[0][0] = 1.0, m[0][1] = -x.sourceMatch, m[0][7] = x.towardsDevice;
        m[1][1] = 1.0, m[1][0] = -s.s11, m[1][2] = -s.s12;
        m[2][3] = 1.0, m[2][0] = -s.s21, m[2][2] = -s.s22;
        m[3][2] = 1.0, m[3][4] = -y.towardsDevice, m[3][3] = -y.sourceMatch;
        m[4][5] = 1.0, m[4][4] = -y.directivity, m[4][3] = -y.towardsReceiver;
        // The idle port is not perfectly terminated: its switch sends part of b3 back as a3. This
        // is what makes the load match differ from the port's source match.
        m[5][4] = 1.0, m[5][5] = -h.switchTerms.forward;
        m[6][6] = 1.0, m[6][1] = -x.towardsReceiver, m[6][7] = x.directivity;
        solve(m);
        raw.s11 = m[6][7];
        // Index 5 is b3 in the forward order of unknowns. Leakage bypasses the device and
        // adapters, so it is added after solving.
        raw.s21 = m[5][7] + h.leakage[0];
    }
    {
        // Reverse, unknowns a1 b1 a2 b2 a0 b0 b3 (a3 = 1).
        Complex m[7][8] = {};
        // The unknowns are ordered differently from the forward case, so the columns cannot be
        // copied across: here column 4 is a0, 5 is b0 and 6 is b3.
        m[0][0] = 1.0, m[0][4] = -x.towardsDevice, m[0][1] = -x.sourceMatch;
        m[1][1] = 1.0, m[1][0] = -s.s11, m[1][2] = -s.s12;
        m[2][3] = 1.0, m[2][0] = -s.s21, m[2][2] = -s.s22;
        m[3][2] = 1.0, m[3][3] = -y.sourceMatch, m[3][7] = y.towardsDevice;
        m[4][6] = 1.0, m[4][3] = -y.towardsReceiver, m[4][7] = y.directivity;
        m[5][4] = 1.0, m[5][5] = -h.switchTerms.reverse;
        m[6][5] = 1.0, m[6][4] = -x.directivity, m[6][1] = -x.towardsReceiver;
        solve(m);
        raw.s22 = m[6][7];
        raw.s12 = m[5][7] + h.leakage[1];
    }
    return raw;
}

// A geometric grid of roughly 240 frequencies, so each decade gets about the same number. The
// steps miss 6 GHz, which is therefore appended to test the band edge.
QVector<double> bandFrequencies()
{
    QVector<double> f;
    for (double hz = 100e3; hz <= 6e9; hz *= 1.0473)
        f.append(hz);
    f.append(6e9);
    return f;
}
} // namespace

class SimPhysicsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs over the whole band at three drive levels, because compression must not create gain or
    // make the two directions differ.
    void filterIsPassiveAndReciprocal_data();
    void filterIsPassiveAndReciprocal();
    void filterShowsItsPassBand();
    void transmissionCompressesWithDrive_data();
    void transmissionCompressesWithDrive();
    void errorModelRoundTrip_data();
    void errorModelRoundTrip();
    void errorModelIsTwoAdaptersAndASwitch_data();
    void errorModelIsTwoAdaptersAndASwitch();
    void rawStandardsLookLikeStandards_data();
    void rawStandardsLookLikeStandards();
    void noiseScalesWithIfBandwidth();
    void noiseIsDeterministic();
};

void SimPhysicsTest::filterIsPassiveAndReciprocal_data()
{
    QTest::addColumn<double>("levelDbm");
    QTest::newRow("-40 dBm") << -40.0;
    QTest::newRow("0 dBm") << 0.0;
    QTest::newRow("+10 dBm, compressed") << 10.0;
}

void SimPhysicsTest::filterIsPassiveAndReciprocal()
{
    QFETCH(double, levelDbm);
    const BandPassFilterDut dut;
    for (double f : bandFrequencies()) {
        const SMatrix s = dut.sParameters(f, levelDbm);
        QVERIFY2(SParameters::maximumGain(s) <= 1.0 + 1e-12, qPrintable(QString::number(f)));
        // The relative part of the tolerance follows the size of S21; the small absolute part
        // keeps the test meaningful deep in the stop band, where S21 is nearly zero.
        QVERIFY2(std::abs(s.s21 - s.s12) <= 1e-12 * std::abs(s.s21) + 1e-15, qPrintable(QString::number(f)));
        // Lossy: some power is always dissipated.
        QVERIFY(std::norm(s.s11) + std::norm(s.s21) < 1.0);
    }
}

void SimPhysicsTest::filterShowsItsPassBand()
{
    // Searches for the peak instead of reading S21 at 2.4 GHz, so that loss and centre frequency
    // are checked separately.
    const BandPassFilterDut dut;
    // Starts below any real reading, so the first sample becomes the best one.
    double bestDb = -1e9;
    double bestHz = 0.0;
    for (double f = 2.0e9; f <= 2.8e9; f += 1e6) {
        const double s21 = db(dut.sParameters(f, -30.0).s21);
        if (s21 > bestDb) {
            bestDb = s21;
            bestHz = f;
        }
    }
    QVERIFY2(bestDb > -1.5, qPrintable(QString::number(bestDb)));
    QVERIFY2(std::fabs(bestHz - 2.4e9) < 120e6, qPrintable(QString::number(bestHz)));
    QVERIFY(db(dut.sParameters(2.4e9, -30.0).s11) < -10.0);
    // Stop bands on both sides, and total reflection far away.
    QVERIFY(db(dut.sParameters(1.0e9, -30.0).s21) < -40.0);
    QVERIFY(db(dut.sParameters(4.5e9, -30.0).s21) < -30.0);
    QVERIFY(db(dut.sParameters(5.0e9, -30.0).s11) > -1.0);
    // The lines put the filter behind a delay: reflection far off band rotates with frequency
    // at roughly twice the port-1 line delay (0.28 ns).
    const double f1 = 5.9e9;
    const double f2 = 6.0e9;
    // The angle of the quotient is the phase change itself, without unwrapping two phases. It is
    // unambiguous while the delay stays below 1 / (2 * 100 MHz) = 5 ns, well above the limit
    // tested.
    const double phase = std::arg(dut.sParameters(f2, -30.0).s11 / dut.sParameters(f1, -30.0).s11);
    // Delay is the negative slope of phase over angular frequency. Twice 0.28 ns is 0.56 ns, and
    // the limits leave room for the filter's own contribution.
    const double delay = -phase / (2.0 * SParameters::Pi * (f2 - f1));
    QVERIFY2(delay > 0.4e-9 && delay < 1.5e-9, qPrintable(QString::number(delay)));
}

void SimPhysicsTest::transmissionCompressesWithDrive_data()
{
    // The drop is the loss of S21 against a reading at -40 dBm, so a linear device gives 0 dB.
    QTest::addColumn<double>("levelDbm");
    QTest::addColumn<double>("minimumDropDb");
    QTest::addColumn<double>("maximumDropDb");
    QTest::newRow("-20 dBm, linear") << -20.0 << 0.0 << 0.01;
    QTest::newRow("0 dBm, starting") << 0.0 << 0.3 << 1.2;
    QTest::newRow("+10 dBm, saturated") << 10.0 << 5.0 << 15.0;
}

void SimPhysicsTest::transmissionCompressesWithDrive()
{
    QFETCH(double, levelDbm);
    QFETCH(double, minimumDropDb);
    QFETCH(double, maximumDropDb);
    const BandPassFilterDut dut;
    // Positive when the driven device transmits less than at low level. For example, -1 dB at -40
    // dBm and -9 dB at +10 dBm make a drop of 8 dB.
    const double drop = db(dut.sParameters(2.4e9, -40.0).s21) - db(dut.sParameters(2.4e9, levelDbm).s21);
    QVERIFY2(drop >= minimumDropDb && drop <= maximumDropDb, qPrintable(QString::number(drop)));
}

void SimPhysicsTest::errorModelRoundTrip_data()
{
    QTest::addColumn<QByteArray>("name");
    for (const char *name : {"filter", "through", "open", "short", "load"})
        QTest::newRow(name) << QByteArray(name);
}

// Applies the error terms to the true values and corrects them again; apply and correct must be
// exact inverses for reflecting, transmitting and isolated devices alike.
void SimPhysicsTest::errorModelRoundTrip()
{
    QFETCH(QByteArray, name);
    const std::shared_ptr<TwoPortNetwork> thing = network(name);
    const SystematicErrorModel model;
    for (double f : bandFrequencies()) {
        const SMatrix actual = thing->sParameters(f, -10.0);
        // Both directions must use the same terms, taken at the same frequency.
        const ErrorTerms e = model.terms(f);
        const SMatrix raw = SystematicErrorModel::apply(e, actual);
        // Uncorrected data are visibly off...
        const double off = std::abs(raw.s11 - actual.s11) + std::abs(raw.s22 - actual.s22) +
                           std::abs(raw.s21 - actual.s21) + std::abs(raw.s12 - actual.s12);
        // Without this check an error model that changes nothing would pass the round trip.
        QVERIFY2(off > 0.02, qPrintable(QString::number(f)));
        // ...and the full correction recovers the truth.
        const SMatrix back = SystematicErrorModel::correct(e, raw);
        QVERIFY2(std::abs(back.s11 - actual.s11) < 1e-9, qPrintable(QString::number(f)));
        QVERIFY2(std::abs(back.s21 - actual.s21) < 1e-9, qPrintable(QString::number(f)));
        QVERIFY2(std::abs(back.s12 - actual.s12) < 1e-9, qPrintable(QString::number(f)));
        QVERIFY2(std::abs(back.s22 - actual.s22) < 1e-9, qPrintable(QString::number(f)));
    }
}

void SimPhysicsTest::errorModelIsTwoAdaptersAndASwitch_data()
{
    // Takes the column and the rows of the round trip, so a network added there is tested here
    // too.
    errorModelRoundTrip_data();
}

void SimPhysicsTest::errorModelIsTwoAdaptersAndASwitch()
{
    // The twelve terms must describe a buildable analyser: the raw data they give are those of
    // the waves through the adapters and the switch, and with the switch terms out the two
    // directions' tracking products agree and each load match is the other port's source match.
    QFETCH(QByteArray, name);
    const std::shared_ptr<TwoPortNetwork> thing = network(name);
    const SystematicErrorModel model;
    double switchEffect = 0.0;
    for (double f : bandFrequencies()) {
        const QByteArray where = name + " at " + QByteArray::number(f);
        const SMatrix actual = thing->sParameters(f, -10.0);
        // hardware and terms describe the same analyser in two ways: as adapters, switch and
        // leakage, and as twelve error terms.
        const AnalyzerErrors h = model.hardware(f);
        const ErrorTerms e = model.terms(f);
        const SMatrix raw = SystematicErrorModel::apply(e, actual);
        const SMatrix waves = rawFromWaves(h, actual);
        for (const quint32 bit : SParameters::SlotOrder)
            QVERIFY2(std::abs(SParameters::element(raw, bit) - SParameters::element(waves, bit)) < 1e-12,
                     where.constData());

        // The same analyser with ideal switches and no leakage. Each load match is then the other
        // port's source match, and each transmission tracking is the way out at one port times the
        // way in at the other.
        ErrorTerms eight = e;
        for (int port = 0; port < 2; ++port) {
            eight.loadMatch[port] = h.port[1 - port].sourceMatch;
            eight.transmissionTracking[port] = h.port[port].towardsDevice * h.port[1 - port].towardsReceiver;
            eight.isolation[port] = 0.0;
        }
        // Both products contain the same four adapter paths, only in a different order, so the
        // ratio must be 1. Twelve freely chosen terms would generally break this.
        const Complex ratio = eight.transmissionTracking[0] * eight.transmissionTracking[1] /
                              (e.reflectionTracking[0] * e.reflectionTracking[1]);
        QVERIFY2(std::abs(ratio - 1.0) < 1e-12, where.constData());
        SMatrix noLeakage = raw;
        // Leakage was added after the switch had its effect, so it has to come off before the
        // switch terms are removed.
        noLeakage.s21 -= e.isolation[0];
        noLeakage.s12 -= e.isolation[1];
        const SMatrix unswitched = ErrorTermSolver::removeSwitchTerms(noLeakage, h.switchTerms);
        const SMatrix adapters = SystematicErrorModel::apply(eight, actual);
        for (const quint32 bit : SParameters::SlotOrder)
            QVERIFY2(std::abs(SParameters::element(unswitched, bit) - SParameters::element(adapters, bit)) <
                         1e-12,
                     where.constData());
        // The opposite way: adding the switch terms to the ideal analyser must give back the load
        // match and tracking of the twelve terms.
        ErrorTerms back = eight;
        ErrorTermSolver::addSwitchTerms(&back, h.switchTerms);
        for (int port = 0; port < 2; ++port) {
            QVERIFY2(std::abs(back.loadMatch[port] - e.loadMatch[port]) < 1e-12, where.constData());
            QVERIFY2(std::abs(back.transmissionTracking[port] - e.transmissionTracking[port]) < 1e-12,
                     where.constData());
            // Keeps the largest difference over all frequencies; it proves after the loop that the
            // switch terms had something to do.
            switchEffect = qMax(switchEffect, std::abs(e.loadMatch[port] - e.sourceMatch[1 - port]));
        }
    }
    // The switch is not ideal: the load matches really differ from the source matches.
    QVERIFY2(switchEffect > 0.02, qPrintable(QString::number(switchEffect)));
}

void SimPhysicsTest::rawStandardsLookLikeStandards_data()
{
    QTest::addColumn<QByteArray>("name");
    for (const char *name : {"through", "open", "short", "load"})
        QTest::newRow(name) << QByteArray(name);
}

void SimPhysicsTest::rawStandardsLookLikeStandards()
{
    // Raw measurements of the standards stay where calibration checks expect them.
    QFETCH(QByteArray, name);
    const std::shared_ptr<TwoPortNetwork> thing = network(name);
    // No error correction and no noise here: measureIdeal gives the raw data, including the
    // systematic errors.
    const AnalyzerModel analyzer;
    for (double f : bandFrequencies()) {
        const SMatrix raw = analyzer.measureIdeal(*thing, f, 0.0);
        const QByteArray where = name + " at " + QByteArray::number(f);
        for (const Complex reflection : {raw.s11, raw.s22}) {
            // The limits are wide because source match and tracking shift the raw reflection of a
            // full reflector to either side of 0 dB.
            if (name == "open" || name == "short")
                QVERIFY2(db(reflection) > -6.0 && db(reflection) < 7.0, where.constData());
            else if (name == "load")
                QVERIFY2(db(reflection) < (f < 100e6 ? -4.0 : -9.0), where.constData());
            else
                QVERIFY2(db(reflection) < (f < 100e6 ? -3.0 : -4.0), where.constData());
        }
        // One-port standards leave the two ports uncoupled, so leakage is what remains and must
        // stay below -50 dB.
        for (const Complex transmission : {raw.s21, raw.s12}) {
            if (name == "through")
                QVERIFY2(std::fabs(db(transmission)) < 4.0, where.constData());
            else
                QVERIFY2(db(transmission) < -50.0, where.constData());
        }
    }
}

void SimPhysicsTest::noiseScalesWithIfBandwidth()
{
    // The isolation path of two loads is all noise floor, the through path trace noise.
    const PortTerminations loads(OnePortStandard::load(), OnePortStandard::load());
    const ThroughStandard through;
    const AnalyzerModel analyzer(7);
    // Root mean square distance of noisy readings from the ideal one. With the flag set each error
    // is divided by the ideal S21, which gives trace noise relative to the signal.
    auto deviation = [&](const TwoPortNetwork &network, double ifbw, bool transmissionNoiseOnly) {
        const SMatrix ideal = analyzer.measureIdeal(network, 1e9, 0.0);
        double sum = 0.0;
        const int draws = 4000;
        for (int i = 0; i < draws; ++i) {
            // The running index makes each draw a different one; with a fixed pair the same noise
            // would come back 4000 times.
            const SMatrix m = analyzer.measure(network, 1e9, 0.0, ifbw, {1, quint64(i)});
            sum += std::norm(transmissionNoiseOnly ? (m.s21 - ideal.s21) / ideal.s21 : m.s21 - ideal.s21);
        }
        return std::sqrt(sum / draws);
    };
    // Noise power grows with bandwidth, so amplitude grows with its square root: 100 times the
    // bandwidth gives a ratio of 10. The limits of 9 and 11 allow for the random spread.
    const double floorRatio = deviation(loads, 100e3, false) / deviation(loads, 1e3, false);
    QVERIFY2(floorRatio > 9.0 && floorRatio < 11.0, qPrintable(QString::number(floorRatio)));
    const double traceRatio = deviation(through, 100e3, true) / deviation(through, 1e3, true);
    QVERIFY2(traceRatio > 9.0 && traceRatio < 11.0, qPrintable(QString::number(traceRatio)));
    // The floor is relative to the drive: 30 dB less drive is a factor of 31.6 in amplitude, and
    // the check asks for more than 10.
    QVERIFY(analyzer.noiseFloor(-30.0, 1e3) > 10.0 * analyzer.noiseFloor(0.0, 1e3));
}

void SimPhysicsTest::noiseIsDeterministic()
{
    const BandPassFilterDut dut;
    AnalyzerModel a(42);
    const AnalyzerModel b(42);
    const AnalyzerModel other(43);
    // Noise depends on the seed and the given pair, not on how many readings came before. A repeat
    // is therefore bit for bit the same, which the exact comparisons rely on.
    const SMatrix first = a.measure(dut, 2.4e9, 0.0, 1e4, {3, 17});
    QCOMPARE(b.measure(dut, 2.4e9, 0.0, 1e4, {3, 17}).s21, first.s21);
    QVERIFY(a.measure(dut, 2.4e9, 0.0, 1e4, {3, 18}).s21 != first.s21);
    QVERIFY(other.measure(dut, 2.4e9, 0.0, 1e4, {3, 17}).s21 != first.s21);
    // With the scale at zero the noisy path must give the ideal value exactly, not just closely.
    a.setNoiseScale(0.0);
    QCOMPARE(a.measure(dut, 2.4e9, 0.0, 1e4, {3, 17}).s21, a.measureIdeal(dut, 2.4e9, 0.0).s21);
}

QTEST_GUILESS_MAIN(SimPhysicsTest)
#include "tst_simphysics.moc"
