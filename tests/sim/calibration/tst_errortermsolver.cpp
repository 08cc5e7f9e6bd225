// The simulator's calibration maths at single frequencies, with noise out of the picture: the
// solved error terms must be the analyser model's own, and correcting what the model measured
// must give back the true S-parameters.
#include "model/cal/errortermsolver.h"
#include "model/cal/standardmodel.h"
#include "model/deviceundertest.h"
#include "model/errormodel.h"

#include <QJsonObject>
#include <QtTest>

namespace {

// One limit serves two measures: a relative error for most error terms, an absolute distance for
// isolation and for S-parameters.
constexpr double Tolerance = 1e-9;

// The divisor never falls below 1e-3, so a term near or at zero is judged by absolute error
// instead of blowing up. With an expected magnitude of 1e-4, a difference of 1e-12 gives 1e-12 /
// 1e-3 = 1e-9, just at Tolerance; with an expected magnitude of 2, the same result allows a
// difference of 2e-9.
double relativeError(Complex actual, Complex expected)
{
    return std::abs(actual - expected) / qMax(1e-3, std::abs(expected));
}

// A failing QVERIFY2 returns from this helper, not from the test that called it. The parameters
// after the failing one go unchecked, while the caller carries on with its next statement.
void compareMatrix(const SMatrix &actual, const SMatrix &expected, double tolerance)
{
    QVERIFY2(std::abs(actual.s11 - expected.s11) < tolerance, "S11");
    QVERIFY2(std::abs(actual.s21 - expected.s21) < tolerance, "S21");
    QVERIFY2(std::abs(actual.s12 - expected.s12) < tolerance, "S12");
    QVERIFY2(std::abs(actual.s22 - expected.s22) < tolerance, "S22");
}

void compareTerms(const ErrorTerms &actual, const ErrorTerms &expected)
{
    for (int port = 0; port < 2; ++port) {
        // Indices count from 0 but the messages name ports from 1, so index 0 reports as "port 1".
        const QByteArray where = "port " + QByteArray::number(port + 1) + ": ";
        QVERIFY2(relativeError(actual.directivity[port], expected.directivity[port]) < Tolerance,
                 where + "directivity");
        QVERIFY2(relativeError(actual.sourceMatch[port], expected.sourceMatch[port]) < Tolerance,
                 where + "source match");
        QVERIFY2(relativeError(actual.reflectionTracking[port], expected.reflectionTracking[port]) <
                     Tolerance,
                 where + "reflection tracking");
        QVERIFY2(relativeError(actual.loadMatch[port], expected.loadMatch[port]) < Tolerance,
                 where + "load match");
        QVERIFY2(relativeError(actual.transmissionTracking[port], expected.transmissionTracking[port]) <
                     Tolerance,
                 where + "transmission tracking");
        // Isolation is compared by plain distance because it may be exactly zero, as in the TRL
        // test; relativeError would then tighten the limit to 1e-12 through its 1e-3 floor.
        QVERIFY2(std::abs(actual.isolation[port] - expected.isolation[port]) < Tolerance,
                 where + "isolation");
    }
}

// A kit whose standards are far from ideal, so a solver that assumed ideal ones would show it.
StandardModel kitStandard(const char *type, double delayPs)
{
    QJsonObject params;
    if (QByteArray(type) == "Open")
        params = {{"C0", 38.164}, {"C1", -2534.95}, {"C2", 855.857}, {"C3", -73.52275}};
    else if (QByteArray(type) == "Short")
        params = {{"L0", 12.0}, {"L1", 150.0}};
    else if (QByteArray(type) == "Load")
        params = {{"resistance", 49.2}, {"Lseries", 20.0}, {"Cparallel", 5.0}, {"Cfirst", true}};
    // Goes in after the branches, since each of them replaces the whole object and would drop a
    // loss set earlier. A type matching no branch ends up with the loss alone.
    params.insert("loss", 1.3);
    return StandardModel::fromKit(type, params, delayPs, false);
}

SMatrix measured(const ErrorTerms &e, const SMatrix &actual)
{
    return SystematicErrorModel::apply(e, actual);
}

// Nothing passes between the ports, so whatever the model then reports as S21 or S12 is leakage,
// and each port's reflection can be chosen independently.
SMatrix reflections(Complex gamma1, Complex gamma2)
{
    return SMatrix{gamma1, 0.0, 0.0, gamma2};
}

} // namespace

// Qt Test runs each slot as a test of its own, once per row where a function of the same name with
// "_data" supplies rows. The class has no fields, so no test depends on another having run.
class ErrorTermSolverTest : public QObject
{
    Q_OBJECT

private slots:
    void soltRecoversTheModelsTerms_data();
    void soltRecoversTheModelsTerms();
    void trlRecoversTheAnalysersTerms_data();
    void trlRecoversTheAnalysersTerms();
    void onePathCorrectsItsDirection_data();
    void onePathCorrectsItsDirection();
    void degenerateStandardsAreRefused();
};

void ErrorTermSolverTest::soltRecoversTheModelsTerms_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<bool>("realKit");
    QTest::addColumn<double>("throughDelayPs");
    QTest::newRow("ideal kit, 10 MHz") << 10e6 << false << 0.0;
    QTest::newRow("ideal kit, 2.4 GHz") << 2.4e9 << false << 0.0;
    QTest::newRow("real kit, 300 kHz") << 300e3 << true << 0.0;
    QTest::newRow("real kit, 1 GHz") << 1e9 << true << 0.0;
    // At 6 GHz, 60 ps is 0.36 of a cycle, about 130 degrees, so a solver that took the through for
    // a zero-length one would miss the transmission tracking by far.
    QTest::newRow("real kit, 6 GHz, unknown-thru delay") << 6e9 << true << 60.0;
}

void ErrorTermSolverTest::soltRecoversTheModelsTerms()
{
    QFETCH(double, frequency);
    QFETCH(bool, realKit);
    QFETCH(double, throughDelayPs);
    const ErrorTerms truth = SystematicErrorModel().terms(frequency);
    const StandardModel standards[3] = {
        realKit ? kitStandard("Open", 29.2) : StandardModel::ideal(StandardModel::Kind::Open),
        realKit ? kitStandard("Short", 31.8) : StandardModel::ideal(StandardModel::Kind::Short),
        realKit ? kitStandard("Load", 0.0) : StandardModel::ideal(StandardModel::Kind::Load),
    };
    const StandardModel through = StandardModel::fromKit("Through", {}, throughDelayPs, false);

    // Filled in stages: isolation, then the three one-port terms of both ports, then the through.
    // The through step gets the earlier results only by way of this object, so it has to come
    // last.
    ErrorTerms solved = ErrorTermSolver::identityTerms();
    const SMatrix isolation = measured(truth, reflections(1.0, 1.0));
    solved.isolation[0] = isolation.s21;
    solved.isolation[1] = isolation.s12;
    // One port at a time sees the three standards while the other is given a reflection of 0. With
    // no transmission between them, the raw reflection depends only on the driven port's three
    // one-port terms, which three distinct standards determine.
    for (int port = 0; port < 2; ++port) {
        Complex raw[3];
        Complex actual[3];
        for (int k = 0; k < 3; ++k) {
            actual[k] = standards[k].reflection(frequency);
            const SMatrix m =
                measured(truth, port == 0 ? reflections(actual[k], 0.0) : reflections(0.0, actual[k]));
            raw[k] = port == 0 ? m.s11 : m.s22;
        }
        ErrorTermSolver::OnePortTerms terms;
        QVERIFY(ErrorTermSolver::solveOnePort(raw, actual, &terms));
        ErrorTermSolver::setPortTerms(&solved, port, terms);
    }
    // The solver receives the through's actual S-parameters, delay included, beside the raw ones.
    // One measured matrix serves both directions, index 0 for port 1 driving and 1 for port 2.
    const SMatrix throughActual = through.sParameters(frequency);
    const SMatrix throughRaw = measured(truth, throughActual);
    QVERIFY(ErrorTermSolver::solveThroughDirection(&solved, 0, throughRaw, throughActual));
    QVERIFY(ErrorTermSolver::solveThroughDirection(&solved, 1, throughRaw, throughActual));
    compareTerms(solved, truth);

    // The device under test comes back as it is.
    const SMatrix dut = BandPassFilterDut().sParameters(frequency, -10.0);
    compareMatrix(ErrorTermSolver::correctFull(solved, measured(truth, dut)), dut, Tolerance);
}

void ErrorTermSolverTest::trlRecoversTheAnalysersTerms_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<bool>("shortReflect");
    QTest::addColumn<double>("throughDelayPs");
    QTest::newRow("open reflect, 1 GHz") << 1e9 << false << 0.0;
    QTest::newRow("short reflect, 2.4 GHz") << 2.4e9 << true << 0.0;
    QTest::newRow("short reflect, 5.9 GHz, delayed through") << 5.9e9 << true << 15.0;
}

void ErrorTermSolverTest::trlRecoversTheAnalysersTerms()
{
    QFETCH(double, frequency);
    QFETCH(bool, shortReflect);
    QFETCH(double, throughDelayPs);
    // The analyser as built: TRL solves its two adapters once the switch terms are out of the
    // raw ratios, and the switch terms then give back all twelve terms (the leakage aside, which
    // TRL does not measure).
    const SystematicErrorModel model;
    ErrorTerms truth = model.terms(frequency);
    // Cleared before anything is measured, so the raw data carry no leakage either, and the final
    // comparison expects zero isolation from the solver.
    truth.isolation[0] = truth.isolation[1] = 0.0;
    const SwitchTerms gamma = model.switchTerms(frequency);

    const SMatrix through =
        StandardModel::fromKit("Through", {}, throughDelayPs, false).sParameters(frequency);
    // The line's delay is added to the through's, so the two differ by DefaultLineDelayPs in every
    // row, also where the through itself is delayed by 15 ps.
    const SMatrix line =
        StandardModel::fromKit("Line", {}, throughDelayPs + StandardModel::DefaultLineDelayPs, false)
            .sParameters(frequency);
    // The reflect is not quite what the solver is told it is.
    const Complex reflect = std::polar(0.97, -0.4) * (shortReflect ? -1.0 : 1.0);
    // The same reflect sits on both ports, as TRL requires. Its value is about 0.893 - 0.378i for
    // the open and the negative of that for the short, while the solver is told just 1 or -1:
    // enough to pick the right sign, not the exact value. No switch term is removed here, because
    // without transmission or leakage no signal reaches the far port.
    const Complex reflect1 = measured(truth, reflections(reflect, 0.0)).s11;
    const Complex reflect2 = measured(truth, reflections(0.0, reflect)).s22;

    ErrorTerms solved;
    QVERIFY(ErrorTermSolver::solveTrl(ErrorTermSolver::removeSwitchTerms(measured(truth, through), gamma),
                                      ErrorTermSolver::removeSwitchTerms(measured(truth, line), gamma),
                                      reflect1, reflect2, through.s21, shortReflect ? -1.0 : 1.0, &solved));
    ErrorTermSolver::addSwitchTerms(&solved, gamma);
    compareTerms(solved, truth);
    const SMatrix dut = BandPassFilterDut().sParameters(frequency, -10.0);
    compareMatrix(ErrorTermSolver::correctFull(solved, measured(truth, dut)), dut, Tolerance);

    // Without the switch terms the same standards give a correction that is plainly off.
    ErrorTerms unswitched;
    // The solver still reports success on these uncorrected ratios. A true result therefore
    // doesn't show that the switch terms were taken out; that remains the caller's duty.
    QVERIFY(ErrorTermSolver::solveTrl(measured(truth, through), measured(truth, line), reflect1, reflect2,
                                      through.s21, shortReflect ? -1.0 : 1.0, &unswitched));
    const SMatrix off = ErrorTermSolver::correctFull(unswitched, measured(truth, dut));
    // The bound is a million times Tolerance, so rounding alone can't satisfy it.
    QVERIFY(std::abs(off.s21 - dut.s21) + std::abs(off.s11 - dut.s11) > 1e-3);
}

void ErrorTermSolverTest::onePathCorrectsItsDirection_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("port 1 drives") << 0;
    QTest::newRow("port 2 drives") << 1;
}

void ErrorTermSolverTest::onePathCorrectsItsDirection()
{
    QFETCH(int, port);
    const double frequency = 3.1e9;
    // The model's own terms are used without solving for them, so a failure here points to
    // correctOnePath rather than to a solver.
    const ErrorTerms truth = SystematicErrorModel().terms(frequency);
    // A one-path calibration is exact for a device that is matched and one-way towards the far port.
    const SMatrix dut = port == 0 ? SMatrix{Complex(0.3, -0.2), Complex(0.1, 0.7), 0.0, 0.0}
                                  : SMatrix{0.0, 0.0, Complex(0.1, 0.7), Complex(0.3, -0.2)};
    // With the far port matched, the wave that port's load match sends back is absorbed by the
    // device and can't disturb the driven side. That is why the two driven parameters can be held
    // to Tolerance.
    const SMatrix raw = measured(truth, dut);
    const SMatrix corrected = ErrorTermSolver::correctOnePath(truth, port, raw);
    if (port == 0) {
        QVERIFY(std::abs(corrected.s11 - dut.s11) < Tolerance);
        QVERIFY(std::abs(corrected.s21 - dut.s21) < Tolerance);
        QCOMPARE(corrected.s22, raw.s22); // the other direction stays raw
        QCOMPARE(corrected.s12, raw.s12);
    } else {
        QVERIFY(std::abs(corrected.s22 - dut.s22) < Tolerance);
        QVERIFY(std::abs(corrected.s12 - dut.s12) < Tolerance);
        QCOMPARE(corrected.s11, raw.s11);
        QCOMPARE(corrected.s21, raw.s21);
    }
}

void ErrorTermSolverTest::degenerateStandardsAreRefused()
{
    const double frequency = 1e9;
    const ErrorTerms truth = SystematicErrorModel().terms(frequency);
    // Two of the three standards alike: no unique solution.
    const Complex actual[3] = {1.0, 1.0, 0.0};
    // Entries 0 and 1 come out identical, which leaves two independent equations for three unknown
    // terms.
    Complex raw[3];
    for (int k = 0; k < 3; ++k)
        raw[k] = measured(truth, reflections(actual[k], 0.0)).s11;
    ErrorTermSolver::OnePortTerms terms;
    QVERIFY(!ErrorTermSolver::solveOnePort(raw, actual, &terms));

    // A line as long as the through tells nothing apart; neither does a through that transmits nothing.
    const SMatrix through = measured(truth, SMatrix{0.0, 1.0, 1.0, 0.0});
    ErrorTerms solved;
    // Passing one matrix as both through and line leaves no phase difference to solve from. The
    // reflects are valid readings, so the refusal must come from the through and line pair.
    QVERIFY(!ErrorTermSolver::solveTrl(through, through, raw[0], raw[0], 1.0, 1.0, &solved));
    // The raw through is a proper one; it is the stated actual transmission that is zero, leaving
    // nothing to normalize against.
    QVERIFY(!ErrorTermSolver::solveThroughNormalization(&solved, through, SMatrix{0.0, 0.0, 0.0, 0.0}));
}

// Runs without creating an application object, which suffices as these tests are pure calculation
// and need no event loop.
QTEST_APPLESS_MAIN(ErrorTermSolverTest)
#include "tst_errortermsolver.moc"
