#ifndef LUMETRA_MARKERS_MARKERFORMAT_H
#define LUMETRA_MARKERS_MARKERFORMAT_H

#include "markers/marker.h"

#include <QString>
#include <QVector>
#include <complex>

// Readout texts of markers: every number with the marker's decimals, units after it.
namespace MarkerFormat {

struct Impedance
{
    double r = 0.0;
    double x = 0.0;
    bool valid = false;
};

QString formatDisplayValue(const DisplayOptions &opts, int format, double value, bool isDelta);
QString formatComplexValue(const DisplayOptions &opts, int format, double re, double im, double key);
QString formatComplexDelta(const DisplayOptions &opts, int format, double re, double im, double reRef,
                           double imRef);
QString formatImaginaryPart(const DisplayOptions &opts, double value);
QString formatEngineering(const DisplayOptions &opts, double value, const QString &unit);
QString equivalentComponentText(const DisplayOptions &opts, double frequency, double reactance);

Impedance reflectionToImpedance(double re, double im, double z0);
double returnLossDb(double magnitude);
double wrapDegrees(double degrees);
double wrapRadians(double radians);
std::complex<double> complexDivide(double numerator, std::complex<double> denominator);

// Stimulus texts of one readout table. Every frequency of a table shares one resolution, the
// decade at or below the finest point spacing, so two adjacent points always read apart and
// no row shows more (or fewer) digits than another.
// The finest spacing of a stimulus grid; NaN when fewer than two distinct finite values.
double stimulusResolution(const QVector<double> &stimulus);
// hz with the prefix of its size and as many decimals as the resolution needs ("2.4108GHz");
// a resolution that is not finite and positive falls back to up to nine trimmed decimals.
// A delta reads "Δ" and its signed difference.
QString frequencyText(double hz, double resolutionHz, bool delta = false);

// Formats whose readout is a single display value rather than a complex sample.
bool isScalarFormat(int format);
bool isTdrFormat(int format);

} // namespace MarkerFormat

#endif
