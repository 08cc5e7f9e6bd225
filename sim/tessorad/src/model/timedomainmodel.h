#ifndef TESSORAD_MODEL_TIMEDOMAINMODEL_H
#define TESSORAD_MODEL_TIMEDOMAINMODEL_H

#include <QByteArray>
#include <QVector>
#include <complex>

// The time-domain transform of one measured trace: windowed, padded, inverse FFT. Lowpass
// treats the grid as harmonics of the step (DC extrapolated or given) and yields a real
// impulse with its step and impedance; bandpass yields the complex impulse envelope.
namespace TimeDomain {

using Complex = std::complex<double>;

constexpr int MaxFftPoints = 8192;

enum class Window { Rectangular, Gaussian, Hann, Hamming, Blackman };
bool windowFromName(const QByteArray &name, Window *window);
// Weight at u in [-0.5, 0.5], 1 at the centre.
double windowWeight(Window window, double u);

// In-place transform of any length (radix 2, otherwise Bluestein); inverse without 1/n.
void fft(QVector<Complex> &data, bool inverse);

struct Settings
{
    bool lowpass = true;
    bool reflection = true;
    Window window = Window::Hamming;
    int paddingPoints = 0;
    bool manualDc = false;
    double dcReal = 0.0;
    double z0Ohm = 50.0;
};

struct Response
{
    double deltaFHz = 0.0;
    double t0S = 0.0;
    double dtS = 0.0;
    QVector<Complex> impulse;
    QVector<double> step;      // lowpass only
    QVector<double> impedance; // lowpass reflection only; NaN where it does not exist
};

// The DC value a lowpass transform assumes from the first two harmonics; real, and passive for
// passive data.
double extrapolatedDc(Complex first, Complex second);

// A lowpass grid starts at its own step: f_k = (k + 1) * step.
bool isLowpassGrid(double startHz, double stopHz, int points);
double suggestedLowpassStartHz(double stopHz, int points);

// Fails (false) when the grid is not linear ascending or the padded size exceeds the limit.
bool transform(const QVector<double> &frequencyHz, const QVector<Complex> &data, const Settings &settings,
               Response *response);

} // namespace TimeDomain

#endif
