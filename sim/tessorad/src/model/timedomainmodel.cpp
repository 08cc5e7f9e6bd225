#include "model/timedomainmodel.h"

#include <cmath>
#include <limits>

namespace TimeDomain {

namespace {

constexpr double Pi = 3.14159265358979323846;

bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

void radix2(QVector<Complex> &a, bool inverse)
{
    const int n = a.size();
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        const double angle = 2.0 * Pi / len * (inverse ? 1.0 : -1.0);
        for (int i = 0; i < n; i += len) {
            for (int k = 0; k < len / 2; ++k) {
                const Complex w = std::polar(1.0, angle * k);
                const Complex u = a[i + k];
                const Complex v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace

double extrapolatedDc(Complex first, Complex second)
{
    // Magnitude and phase each continue linearly to f = 0 from the first two harmonics (the
    // grid's f1 and 2 f1), which follows a delay exactly; extrapolating the complex value
    // instead overshoots |S| = 1 behind one. A passive network reflects or transmits at most
    // everything at DC, data with gain at most what the first harmonic shows.
    const double magnitude =
        qBound(0.0, 2.0 * std::abs(first) - std::abs(second), qMax(1.0, std::abs(first)));
    const double turn = std::arg(second / first);
    const double phase = std::abs(first) > 0.0 && std::abs(second) > 0.0 ? std::arg(first) - turn : 0.0;
    return magnitude * std::cos(phase);
}

bool windowFromName(const QByteArray &name, Window *window)
{
    static const struct
    {
        const char *name;
        Window window;
    } names[] = {{"RECTANGULAR", Window::Rectangular},
                 {"GAUSSIAN", Window::Gaussian},
                 {"HANN", Window::Hann},
                 {"HAMMING", Window::Hamming},
                 {"BLACKMAN", Window::Blackman}};
    for (const auto &entry : names) {
        if (name == entry.name) {
            *window = entry.window;
            return true;
        }
    }
    return false;
}

double windowWeight(Window window, double u)
{
    const double c = std::cos(2.0 * Pi * u);
    switch (window) {
    case Window::Rectangular:
        return 1.0;
    case Window::Gaussian:
        return std::exp(-0.5 * (u / 0.2) * (u / 0.2));
    case Window::Hann:
        return 0.5 + 0.5 * c;
    case Window::Hamming:
        return 0.54 + 0.46 * c;
    case Window::Blackman:
        return 0.42 + 0.5 * c + 0.08 * std::cos(4.0 * Pi * u);
    }
    return 1.0;
}

void fft(QVector<Complex> &data, bool inverse)
{
    const int n = data.size();
    if (n <= 1)
        return;
    if (isPowerOfTwo(n)) {
        radix2(data, inverse);
        return;
    }
    // Bluestein: a length-n transform as a convolution of power-of-two length.
    const double sign = inverse ? 1.0 : -1.0;
    int m = 1;
    while (m < 2 * n - 1)
        m <<= 1;
    QVector<Complex> chirp(n);
    for (int k = 0; k < n; ++k) {
        const double kk = double((qint64(k) * k) % (2 * qint64(n)));
        chirp[k] = std::polar(1.0, sign * Pi * kk / n);
    }
    QVector<Complex> a(m, Complex(0.0)), b(m, Complex(0.0));
    for (int k = 0; k < n; ++k)
        a[k] = data[k] * chirp[k];
    b[0] = std::conj(chirp[0]);
    for (int k = 1; k < n; ++k)
        b[k] = b[m - k] = std::conj(chirp[k]);
    radix2(a, false);
    radix2(b, false);
    for (int i = 0; i < m; ++i)
        a[i] *= b[i];
    radix2(a, true);
    for (int k = 0; k < n; ++k)
        data[k] = a[k] / double(m) * chirp[k];
}

bool isLowpassGrid(double startHz, double stopHz, int points)
{
    if (points < 2 || !(stopHz > startHz))
        return false;
    const double step = (stopHz - startHz) / (points - 1);
    return std::abs(startHz - step) <= 1e-9 * step;
}

double suggestedLowpassStartHz(double stopHz, int points)
{
    return points > 0 ? stopHz / points : 0.0;
}

bool transform(const QVector<double> &f, const QVector<Complex> &data, const Settings &s, Response *out)
{
    const int n = f.size();
    if (n < 2 || data.size() != n || s.paddingPoints < 0)
        return false;
    const double df = (f.last() - f.first()) / (n - 1);
    if (!(df > 0.0))
        return false;
    const int m = n + s.paddingPoints;
    if (m > MaxFftPoints)
        return false;
    Response r;
    r.deltaFHz = df;
    r.t0S = 0.0;
    if (!s.lowpass) {
        QVector<Complex> spectrum(m, Complex(0.0));
        double gain = 0.0;
        for (int k = 0; k < n; ++k) {
            const double w = windowWeight(s.window, (k + 0.5) / n - 0.5);
            spectrum[k] = w * data[k];
            gain += w;
        }
        fft(spectrum, true);
        for (Complex &value : spectrum)
            value /= gain;
        r.dtS = 1.0 / (m * df);
        r.impulse = spectrum;
        *out = r;
        return true;
    }

    // Hermitian spectrum of 2m bins: DC, the n measured harmonics, zeros, their mirror image.
    const int l = 2 * m;
    QVector<Complex> spectrum(l, Complex(0.0));
    const double dc = s.manualDc ? s.dcReal : extrapolatedDc(data[0], data[1]);
    spectrum[0] = dc;
    double gain = 1.0;
    for (int k = 1; k <= n; ++k) {
        const double w = windowWeight(s.window, 0.5 * k / (n + 1));
        spectrum[k] = w * data[k - 1];
        spectrum[l - k] = std::conj(spectrum[k]);
        gain += 2.0 * w;
    }
    fft(spectrum, true);
    r.dtS = 1.0 / (l * df);
    r.impulse.resize(m);
    r.step.resize(m);
    if (s.reflection)
        r.impedance.resize(m);
    // The step integrates the plain inverse transform over the whole record, from its earliest
    // time (-m dt, the second half of the periodic record) on: a reflection at the reference
    // plane spreads to both sides of t = 0, and the whole record sums to the DC value exactly.
    double sum = 0.0;
    for (int i = m; i < l; ++i)
        sum += spectrum[i].real() / l;
    for (int i = 0; i < m; ++i) {
        // The impulse is scaled so a whole reflection peaks at 1.
        r.impulse[i] = Complex(spectrum[i].real() / gain, 0.0);
        sum += spectrum[i].real() / l;
        r.step[i] = sum;
        if (s.reflection) {
            const double z = s.z0Ohm * (1.0 + sum) / (1.0 - sum);
            r.impedance[i] = (std::isfinite(z) && std::abs(1.0 - sum) > 1e-12)
                                 ? z
                                 : std::numeric_limits<double>::quiet_NaN();
        }
    }
    *out = r;
    return true;
}

} // namespace TimeDomain
