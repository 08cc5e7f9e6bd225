/*
 * Checks the time-domain model against answers that can be worked out by hand: the FFT against a
 * direct sum, and the transform against ideal delay lines. The helpers build a frequency grid and
 * the line's response on it, and the tests then look for the peak, step or impedance that the
 * delay and reflection coefficient call for. Slots ending in _data fill the rows that the slot of
 * the same name fetches by column name.
 */
#include "model/timedomainmodel.h"

#include <QtTest>
#include <cmath>

using TimeDomain::Complex;

namespace {

constexpr double Pi = 3.14159265358979323846;

// The last point is start + step * (points - 1): from 1 GHz in 5 MHz steps, 401 points end at 3
// GHz.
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

// Compares magnitudes, so a negative reflection is found as well. The first of equal peaks wins.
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

// QTest needs the metatype to carry the enum in a data column and fetch it again.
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
    void lowpassGrid();
    void refusesOversizedTransform();
};

void TdrTransformTest::fftMatchesDft_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("inverse");
    // Besides the powers of two, 201 = 3 * 67 and 402 = 2 * 3 * 67 take the transform through
    // lengths a plain radix 2 cannot split.
    QTest::newRow("radix 2") << 64 << false;
    QTest::newRow("radix 2 inverse") << 16 << true;
    QTest::newRow("odd length") << 201 << true;
    QTest::newRow("even non-power") << 402 << false;
}

void TdrTransformTest::fftMatchesDft()
{
    QFETCH(int, size);
    QFETCH(bool, inverse);
    QVector<Complex> input(size);
    for (int i = 0; i < size; ++i)
        input[i] = Complex(std::sin(0.3 * i) + 0.1 * i, std::cos(1.7 * i));
    QVector<Complex> fast = input;
    TimeDomain::fft(fast, inverse);
    // The forward direction has the negative exponent. The sum is not divided by size in either
    // direction, so fft must leave the inverse unscaled too.
    const double sign = inverse ? 1.0 : -1.0;
    for (int k = 0; k < size; ++k) {
        Complex sum = 0.0;
        // Reducing k * n modulo size keeps the angle within one turn, where rounding is small. For
        // size 201 and k = n = 200, 40000 becomes 1.
        for (int n = 0; n < size; ++n)
            sum += input[n] * std::polar(1.0, sign * 2.0 * Pi * double(qint64(k) * n % size) / size);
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
    const QVector<double> f = linearGrid(step, step, points);
    const double tau = 1.25e-9; // on the sample grid of the unpadded transform
    TimeDomain::Settings settings;
    settings.window = window;
    settings.paddingPoints = padding;
    TimeDomain::Response response;
    QVERIFY(TimeDomain::transform(f, delayLine(f, tau, rho), settings, &response));
    QCOMPARE(response.impulse.size(), points + padding);
    // 400 points of 10 MHz give 0.125 ns per sample, which puts the 1.25 ns delay on sample 10.
    // With 100 points of padding it is 0.1 ns and the delay falls at 12.5, between two samples,
    // hence the tolerance of one sample below.
    QCOMPARE(response.dtS, 1.0 / (2.0 * (points + padding) * step));
    const int peak = peakIndex(response.impulse);
    QVERIFY2(std::abs(peak * response.dtS - tau) <= response.dtS,
             qPrintable(QStringLiteral("peak at %1 s").arg(peak * response.dtS)));
    // Sign and height of the reflection survive the window; the step settles at it.
    QVERIFY(response.impulse[peak].real() * rho > 0.0);
    // The tolerance scales with the reflection: for rho = -0.8 the height may be off by less than
    // 0.16.
    QVERIFY(std::abs(std::abs(response.impulse[peak].real()) - std::abs(rho)) < 0.2 * std::abs(rho));
    // 4 ns past the peak is about 32 samples without padding, far enough for the edge to have
    // passed. Half way to the peak the step must still be near zero.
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

void TdrTransformTest::bandpassDelayLine()
{
    QFETCH(TimeDomain::Window, window);
    QFETCH(double, tau);
    // The grid starts at 1 GHz, not at its own 5 MHz step, so it has no low harmonics and only the
    // bandpass mode is asked for.
    const QVector<double> f = linearGrid(1e9, 5e6, 401);
    TimeDomain::Settings settings;
    settings.lowpass = false;
    settings.window = window;
    TimeDomain::Response response;
    QVERIFY(TimeDomain::transform(f, delayLine(f, tau, 0.7), settings, &response));
    // A bandpass response carries no step.
    QVERIFY(response.step.isEmpty());
    const int peak = peakIndex(response.impulse);
    QVERIFY2(std::abs(peak * response.dtS - tau) <= response.dtS,
             qPrintable(QStringLiteral("peak at %1 s").arg(peak * response.dtS)));
    // Only the magnitude is compared here, not the sign as in the lowpass test.
    QVERIFY(std::abs(std::abs(response.impulse[peak]) - 0.7) < 0.15);
}

void TdrTransformTest::lowpassImpedance_data()
{
    QTest::addColumn<double>("rho");
    QTest::addColumn<double>("ohms");
    // The expected value is 50 * (1 + rho) / (1 - rho): for rho = 0.2 that is 60 / 0.8 = 75 ohm.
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
    // The reflection arrives at 2 ns. Read at 6 ns the impedance is that of the termination, and
    // at 1 ns still the 50 ohm of the line.
    const int after = int(6e-9 / response.dtS);
    QVERIFY2(std::abs(response.impedance[after] - ohms) < 2.0,
             qPrintable(QString::number(response.impedance[after])));
    QVERIFY(std::abs(response.impedance[int(1e-9 / response.dtS)] - 50.0) < 2.0);
}

void TdrTransformTest::lowpassGrid()
{
    // A lowpass grid starts at its own step. 10 MHz to 4 GHz in 400 points has a step of 3.99 GHz
    // / 399 = 10 MHz and fits; to 6 GHz in 401 points the step is 14.975 MHz and does not.
    QVERIFY(TimeDomain::isLowpassGrid(10e6, 4e9, 400));
    QVERIFY(!TimeDomain::isLowpassGrid(10e6, 6e9, 401));
    QCOMPARE(TimeDomain::suggestedLowpassStartHz(4e9, 400), 10e6);
}

void TdrTransformTest::refusesOversizedTransform()
{
    const QVector<double> f = linearGrid(1e6, 1e6, 8000);
    TimeDomain::Settings settings;
    // 8000 + 194 = 8194 points must be refused, while 8000 + 192 = 8192 must still pass.
    settings.paddingPoints = 194;
    TimeDomain::Response response;
    QVERIFY(!TimeDomain::transform(f, delayLine(f, 1e-9, 1.0), settings, &response));
    settings.paddingPoints = 192;
    QVERIFY(TimeDomain::transform(f, delayLine(f, 1e-9, 1.0), settings, &response));
    QCOMPARE(response.impulse.size(), 8192);
}

// The test draws nothing, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TdrTransformTest)
#include "tst_tdrtransform.moc"
