/*
 * Feeds synthetic frequency responses with known time-domain answers into the transform and checks
 * the impulse, step and impedance it returns. Ideal delay lines are the main input: the peak must
 * land at the delay, the step must settle at the reflection, and the impedance must follow from
 * that step. Three cases work on smaller parts: the FFT against a direct sum, the DC extrapolation
 * against known limits, and the rules for a low-pass grid. The tests share no state; the
 * data-driven ones get their parameters from the function of the same name ending in _data, which
 * Qt Test calls first.
 */
#include "model/deviceundertest.h"
#include "model/timedomainmodel.h"

#include <QtTest>
#include <cmath>

using TimeDomain::Complex;

namespace {

constexpr double Pi = 3.14159265358979323846;

// Multiplies by the index instead of adding the step repeatedly, so rounding errors do not build
// up along the grid.
QVector<double> linearGrid(double start, double step, int points)
{
    QVector<double> f(points);
    for (int i = 0; i < points; ++i)
        f[i] = start + step * i;
    return f;
}

// An ideal line of delay tau ending in a reflection (or passing on) of coefficient rho.
QVector<Complex> delayLine(const QVector<double> &f, double tau, double rho)
{
    QVector<Complex> data(f.size());
    for (int i = 0; i < f.size(); ++i)
        data[i] = rho * std::polar(1.0, -2.0 * Pi * f[i] * tau);
    return data;
}

// Compares magnitudes, so a negative or complex peak is found as well. The comparison is strict,
// so the earliest of several equal peaks wins.
int peakIndex(const QVector<Complex> &impulse)
{
    int best = 0;
    for (int i = 1; i < impulse.size(); ++i) {
        if (std::abs(impulse[i]) > std::abs(impulse[best]))
            best = i;
    }
    return best;
}

} // namespace

// Lets a window travel through QVariant, which addColumn and QFETCH need for a type Qt does not
// know.
Q_DECLARE_METATYPE(TimeDomain::Window)

class TdrTransformTest : public QObject
{
    Q_OBJECT

private slots:
    void fftMatchesDft_data();
    void fftMatchesDft();
    void lowpassDelayLine_data();
    void lowpassDelayLine();
    void bandpassDelayLine_data();
    void bandpassDelayLine();
    void lowpassImpedance_data();
    void lowpassImpedance();
    void lowpassStepAtTheReferencePlane_data();
    void lowpassStepAtTheReferencePlane();
    void lowpassDcIsPassive_data();
    void lowpassDcIsPassive();
    void lowpassGrid();
    void refusesOversizedTransform();
};

void TdrTransformTest::fftMatchesDft_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("inverse");
    // The sizes cover different factorisations: 64 and 16 are powers of two, 201 is 3 * 67 and 402
    // is 2 * 3 * 67.
    QTest::newRow("radix 2") << 64 << false;
    QTest::newRow("radix 2 inverse") << 16 << true;
    QTest::newRow("odd length") << 201 << true;
    QTest::newRow("even non-power") << 402 << false;
}

// The reference is the plain sum without any 1/N factor, so the inverse transform must come back
// unscaled too.
void TdrTransformTest::fftMatchesDft()
{
    QFETCH(int, size);
    QFETCH(bool, inverse);
    QVector<Complex> input(size);
    for (int i = 0; i < size; ++i)
        input[i] = Complex(std::sin(0.3 * i) + 0.1 * i, std::cos(1.7 * i));
    QVector<Complex> fast = input;
    TimeDomain::fft(fast, inverse);
    const double sign = inverse ? 1.0 : -1.0;
    for (int k = 0; k < size; ++k) {
        Complex sum = 0.0;
        // The product k * n is reduced modulo the size to keep the angle below one turn, where it
        // loses less precision. For size 64 and k = n = 63, 3969 % 64 = 1, so the phase is that of
        // a single step.
        for (int n = 0; n < size; ++n)
            sum += input[n] * std::polar(1.0, sign * 2.0 * Pi * double(qint64(k) * n % size) / size);
        // The tolerance grows with the length because more terms add up: about 4e-7 for 402
        // points.
        QVERIFY2(std::abs(sum - fast[k]) < 1e-9 * size, qPrintable(QString::number(k)));
    }
}

void TdrTransformTest::lowpassDelayLine_data()
{
    QTest::addColumn<TimeDomain::Window>("window");
    QTest::addColumn<int>("padding");
    QTest::addColumn<double>("rho");
    QTest::newRow("rectangular") << TimeDomain::Window::Rectangular << 0 << 1.0;
    QTest::newRow("hamming") << TimeDomain::Window::Hamming << 0 << 0.5;
    QTest::newRow("hann padded") << TimeDomain::Window::Hann << 400 << -0.8;
    QTest::newRow("blackman") << TimeDomain::Window::Blackman << 0 << 0.3;
    QTest::newRow("gaussian") << TimeDomain::Window::Gaussian << 100 << 1.0;
}

void TdrTransformTest::lowpassDelayLine()
{
    QFETCH(TimeDomain::Window, window);
    QFETCH(int, padding);
    QFETCH(double, rho);
    const int points = 400;
    const double step = 10e6;
    // The grid starts one step above zero, so its frequencies are whole multiples of the step and
    // only the DC point is left to extrapolate.
    const QVector<double> f = linearGrid(step, step, points);
    const double tau = 1.25e-9; // on the sample grid of the unpadded transform
    TimeDomain::Settings settings;
    settings.window = window;
    settings.paddingPoints = padding;
    TimeDomain::Response response;
    QVERIFY(TimeDomain::transform(f, delayLine(f, tau, rho), settings, &response));
    QCOMPARE(response.impulse.size(), points + padding);
    // Unpadded, this is 1 / (2 * 400 * 10 MHz) = 0.125 ns, so the delay is sample 10. With 400
    // padding points it is 0.0625 ns and sample 20; with 100 it is 0.1 ns and the delay falls
    // between samples 12 and 13, hence the tolerance of one sample below.
    QCOMPARE(response.dtS, 1.0 / (2.0 * (points + padding) * step));
    const int peak = peakIndex(response.impulse);
    QVERIFY2(std::abs(peak * response.dtS - tau) <= response.dtS,
             qPrintable(QStringLiteral("peak at %1 s").arg(peak * response.dtS)));
    // Sign and height of the reflection survive the window; the step settles at it.
    QVERIFY(response.impulse[peak].real() * rho > 0.0);
    // The height is allowed to be 20 % off, since a windowed peak may lie between two samples.
    QVERIFY(std::abs(std::abs(response.impulse[peak].real()) - std::abs(rho)) < 0.2 * std::abs(rho));
    // Looks 4 ns past the peak, about 32 samples when unpadded, where the step has left its
    // transition. The check at half the peak index looks before the reflection, where the step
    // must still be near zero.
    const int settled = peak + int(4e-9 / response.dtS);
    QVERIFY(std::abs(response.step[settled] - rho) < 0.05);
    QVERIFY(std::abs(response.step[peak / 2]) < 0.05);
}

void TdrTransformTest::bandpassDelayLine_data()
{
    QTest::addColumn<TimeDomain::Window>("window");
    QTest::addColumn<double>("tau");
    QTest::newRow("rectangular") << TimeDomain::Window::Rectangular << 2.0e-9;
    QTest::newRow("hamming") << TimeDomain::Window::Hamming << 5.5e-9;
    QTest::newRow("blackman") << TimeDomain::Window::Blackman << 0.9e-9;
}

// The grid runs from 1 GHz to 3 GHz and has no points near DC, so no step can be formed and it
// must come back empty. The peak is judged by magnitude alone, because its phase depends on the
// carrier frequency and the delay.
void TdrTransformTest::bandpassDelayLine()
{
    QFETCH(TimeDomain::Window, window);
    QFETCH(double, tau);
    const QVector<double> f = linearGrid(1e9, 5e6, 401);
    TimeDomain::Settings settings;
    settings.lowpass = false;
    settings.window = window;
    TimeDomain::Response response;
    QVERIFY(TimeDomain::transform(f, delayLine(f, tau, 0.7), settings, &response));
    QVERIFY(response.step.isEmpty());
    const int peak = peakIndex(response.impulse);
    QVERIFY2(std::abs(peak * response.dtS - tau) <= response.dtS,
             qPrintable(QStringLiteral("peak at %1 s").arg(peak * response.dtS)));
    QVERIFY(std::abs(std::abs(response.impulse[peak]) - 0.7) < 0.15);
}

// The pairs follow Z = 50 * (1 + rho) / (1 - rho): for rho = 0.2 that is 50 * 1.2 / 0.8 = 75 ohms,
// and for -1/3 it is 50 * (2/3) / (4/3) = 25 ohms.
void TdrTransformTest::lowpassImpedance_data()
{
    QTest::addColumn<double>("rho");
    QTest::addColumn<double>("ohms");
    QTest::newRow("short") << -1.0 << 0.0;
    QTest::newRow("75 ohm") << 0.2 << 75.0;
    QTest::newRow("25 ohm") << -1.0 / 3.0 << 25.0;
}

void TdrTransformTest::lowpassImpedance()
{
    QFETCH(double, rho);
    QFETCH(double, ohms);
    const QVector<double> f = linearGrid(5e6, 5e6, 800);
    TimeDomain::Settings settings;
    settings.window = TimeDomain::Window::Hann;
    TimeDomain::Response response;
    QVERIFY(TimeDomain::transform(f, delayLine(f, 2e-9, rho), settings, &response));
    // Times are turned into indices by dividing by the sample spacing. At 6 ns the reflection from
    // 2 ns has settled; at 1 ns it has not arrived yet, so the impedance must still be the 50 ohm
    // reference.
    const int after = int(6e-9 / response.dtS);
    QVERIFY2(std::abs(response.impedance[after] - ohms) < 2.0,
             qPrintable(QString::number(response.impedance[after])));
    QVERIFY(std::abs(response.impedance[int(1e-9 / response.dtS)] - 50.0) < 2.0);
}

void TdrTransformTest::lowpassStepAtTheReferencePlane_data()
{
    QTest::addColumn<double>("rho");
    QTest::addColumn<int>("padding");
    QTest::addColumn<TimeDomain::Window>("window");
    QTest::newRow("short") << -1.0 << 0 << TimeDomain::Window::Hamming;
    QTest::newRow("short padded") << -1.0 << 7592 << TimeDomain::Window::Hamming;
    QTest::newRow("open") << 1.0 << 0 << TimeDomain::Window::Hamming;
    QTest::newRow("open padded") << 1.0 << 1600 << TimeDomain::Window::Blackman;
}

void TdrTransformTest::lowpassStepAtTheReferencePlane()
{
    // A reflection right at the reference plane spreads to both sides of t = 0 once windowed;
    // the step must still settle at the whole reflection, whatever the padding.
    QFETCH(double, rho);
    QFETCH(int, padding);
    QFETCH(TimeDomain::Window, window);
    const QVector<double> f = linearGrid(10e6, 10e6, 400);
    TimeDomain::Settings settings;
    settings.window = window;
    settings.paddingPoints = padding;
    TimeDomain::Response response;
    QVERIFY(TimeDomain::transform(f, delayLine(f, 0.0, rho), settings, &response));
    // From 2 ns on (twenty times the resolution of 0.1 ns) to the end of the record.
    double worst = 0.0;
    // Takes the worst deviation over the whole tail, so a slow drift or a ripple late in the
    // record fails as well as a wrong final value.
    for (int i = int(2e-9 / response.dtS); i < response.step.size(); ++i)
        worst = qMax(worst, std::abs(response.step[i] - rho));
    QVERIFY2(worst < 1e-3, qPrintable(QString::number(worst)));
    const int late = response.step.size() - 1;
    // As the step nears 1 the denominator 1 - step vanishes, so an open may give a non-finite
    // value or a very large one. A finite negative value fails, so a step ending slightly above 1
    // must not show up as one.
    if (rho < 0.0)
        QVERIFY2(std::abs(response.impedance[late]) < 0.1,
                 qPrintable(QString::number(response.impedance[late])));
    else
        QVERIFY(!std::isfinite(response.impedance[late]) || response.impedance[late] > 1e5);
}

void TdrTransformTest::lowpassDcIsPassive_data()
{
    QTest::addColumn<QByteArray>("what");
    QTest::newRow("short behind a delay") << QByteArray("delay");
    QTest::newRow("lossy line to an open") << QByteArray("lossy");
    QTest::newRow("filter S11") << QByteArray("S11");
    QTest::newRow("filter S22") << QByteArray("S22");
}

void TdrTransformTest::lowpassDcIsPassive()
{
    // Extrapolating the complex value overshoots |S| = 1 behind a delay; the DC term must stay
    // within the passive range and, for a plain delay, hit the reflection itself.
    QFETCH(QByteArray, what);
    const double step = 15e6;
    const QVector<double> f = linearGrid(step, step, 400);
    QVector<Complex> data(f.size());
    const BandPassFilterDut filter;
    for (int i = 0; i < f.size(); ++i) {
        // At 15 MHz per step a 3 ns delay turns the phase by 16.2 degrees. Extending the real
        // parts of the first two points in a straight line would give -(2 * 0.960 - 0.844) =
        // -1.076, beyond the passive limit.
        if (what == "delay")
            data[i] = -std::polar(1.0, -2.0 * Pi * f[i] * 3e-9);
        else if (what == "lossy")
            data[i] = (1.0 - 0.02 * std::sqrt(f[i] / 1e9)) * std::polar(1.0, -2.0 * Pi * f[i] * 2e-9);
        else
            data[i] =
                what == "S11" ? filter.sParameters(f[i], -10.0).s11 : filter.sParameters(f[i], -10.0).s22;
    }
    // The two points lie at one and two steps, so DC is exactly one step below the first.
    const double dc = TimeDomain::extrapolatedDc(data[0], data[1]);
    QVERIFY2(std::abs(dc) <= 1.0, qPrintable(QString::number(dc, 'g', 12)));
    if (what == "delay")
        QVERIFY2(std::abs(dc + 1.0) < 1e-12, qPrintable(QString::number(dc, 'g', 12)));
    // The loss at the first point is only 0.02 * sqrt(0.015) = 0.0024, so the value at DC must
    // stay close to the +1 of the open.
    if (what == "lossy")
        QVERIFY2(dc > 0.99, qPrintable(QString::number(dc, 'g', 12)));
    if (what.startsWith('S')) // a band-pass reflects everything at DC
        QVERIFY2(dc < -0.99, qPrintable(QString::number(dc, 'g', 12)));

    // The step ends where the DC term puts it: the whole record sums to it.
    TimeDomain::Settings settings;
    TimeDomain::Response response;
    QVERIFY(TimeDomain::transform(f, data, settings, &response));
    QVERIFY2(std::abs(response.step.last() - dc) < 1e-9,
             qPrintable(QString::number(response.step.last(), 'g', 12)));
}

void TdrTransformTest::lowpassGrid()
{
    // The stop frequency must be the start times the number of points: 10 MHz * 400 = 4 GHz. With
    // 401 points up to 6 GHz the step is 14.975 MHz, which does not match the 10 MHz start.
    QVERIFY(TimeDomain::isLowpassGrid(10e6, 4e9, 400));
    QVERIFY(!TimeDomain::isLowpassGrid(10e6, 6e9, 401));
    QCOMPARE(TimeDomain::suggestedLowpassStartHz(4e9, 400), 10e6);
}

// Padding counts towards the size limit: 8000 + 194 = 8194 is refused, while 8000 + 192 = 8192 is
// still accepted.
void TdrTransformTest::refusesOversizedTransform()
{
    const QVector<double> f = linearGrid(1e6, 1e6, 8000);
    TimeDomain::Settings settings;
    settings.paddingPoints = 194;
    TimeDomain::Response response;
    QVERIFY(!TimeDomain::transform(f, delayLine(f, 1e-9, 1.0), settings, &response));
    settings.paddingPoints = 192;
    QVERIFY(TimeDomain::transform(f, delayLine(f, 1e-9, 1.0), settings, &response));
    QCOMPARE(response.impulse.size(), 8192);
}

QTEST_GUILESS_MAIN(TdrTransformTest)
#include "tst_tdrtransform.moc"
