#ifndef LUMETRA_TRACES_TRACEFORMATINFO_H
#define LUMETRA_TRACES_TRACEFORMATINFO_H

#include "traces/tracemanager.h"

#include <QString>
#include <QtGlobal>
#include <iterator>

// Everything the program knows of a trace display format, one row a format. Switches, menus,
// name tables and range checks read these rows, so a new format is a new row (and the language
// row of its caption); only code that computes its values names it.
namespace TraceFormats {

using Format = TraceManager::TraceDataFormat;

enum class Family { Rectangular, Smith, Polar, TimeDomain };

// The unit a value is read in. Where limit lines use it, its number is the limit table's unit.
enum class Unit { None = 0, Db = 1, Degree = 2, Rad = 3, Ohm = 4, Siemens = 5, Ns = 6 };

// How a curve is decimated straight from the complex samples (None: from the converted values).
enum class Decimation {
    None,
    Magnitude,   // ordered by |S|^2
    MagnitudeDb, // ordered by |S|^2 down to the dB floor
    Swr,         // by |S|^2 within the range the SWR of a reflection tells apart
    Angle,       // by a pseudo-angle
    Direct       // the value itself
};

// How a marker's next-peak search reads thresholds on the format's values (None: it does not search).
enum class PeakThresholds { None, Absolute, Relative };

struct Info
{
    Format format;
    const char *key;     // the key saved states store
    const char *caption; // translated in the "TraceTableModel" context
    Family family;
    bool decibel;
    bool reflectionOnly;
    bool frequencyOnly; // needs a frequency sweep
    Unit unit;          // of the value a readout or the reference level shows
    int decimals;       // of a readout value; a Smith or polar format has none
    Decimation decimation;
    double defaultRefLevel;
    double defaultScale;
    TraceManager::PeakDetectionParams peak;
    PeakThresholds markerPeak;
    Unit limitUnit;
    double limitStep;
    Unit editorUnit;          // of the settings page's scale and reference editors
    int menuPosition;         // place in the format menu of an ordinary trace; 0: not offered
    const char *sceneKey;     // in scene files; null: no scene uses it
    const char *sceneName;    // in scene summaries; null: the stored key
    const char *limitFileKey; // in limit files; null: "Unknown"
};

constexpr double Pi = 3.141592653589793;

// clang-format off
inline constexpr Info Table[] = {
    // format, key, caption, family, dB, reflection only, frequency only, unit, decimals, decimation,
    // default reference, default scale, peak search, marker peak search, limit unit, limit step, editor unit, menu,
    // scene key, scene name, limit-file key
    {TraceManager::FormatMagnitudeDb, "FormatMagnitudeDb", QT_TRANSLATE_NOOP("TraceTableModel", "Mag (dB)"),
     Family::Rectangular, true, false, false, Unit::Db, 1, Decimation::MagnitudeDb,
     0.0, 10.0, {true, -80.0, 3.0}, PeakThresholds::Absolute, Unit::Db, 0.1, Unit::Db, 1,
     "LogMag", "Magnitude dB", "MagDb"},
    {TraceManager::FormatMagnitudeLinear, "FormatMagnitudeLinear", QT_TRANSLATE_NOOP("TraceTableModel", "Mag (Lin)"),
     Family::Rectangular, false, false, false, Unit::None, 3, Decimation::Magnitude,
     1.0, 0.1, {true, 0.01, 0.02}, PeakThresholds::Relative, Unit::None, 0.01, Unit::None, 2,
     "LinearMag", "Magnitude Linear", "MagLin"},
    {TraceManager::FormatPhaseDeg, "FormatPhaseDeg", QT_TRANSLATE_NOOP("TraceTableModel", "Phase (\u00b0)"),
     Family::Rectangular, false, false, false, Unit::Degree, 1, Decimation::Angle,
     180.0, 36.0, {false, 5.0, 10.0}, PeakThresholds::None, Unit::Degree, 1.0, Unit::Degree, 3,
     "Phase", "Phase", "PhaseDeg"},
    {TraceManager::FormatPhaseRad, "FormatPhaseRad", QT_TRANSLATE_NOOP("TraceTableModel", "Phase (rad)"),
     Family::Rectangular, false, false, false, Unit::Rad, 3, Decimation::Angle,
     Pi, 0.6283185307179586, {false, 0.1, 0.2}, PeakThresholds::None, Unit::Rad, 0.01, Unit::None, 0,
     nullptr, nullptr, "PhaseRad"},
    {TraceManager::FormatUnwrappedPhase, "FormatUnwrappedPhase", QT_TRANSLATE_NOOP("TraceTableModel", "Unwrap Phase(\u00b0)"),
     Family::Rectangular, false, false, false, Unit::Degree, 1, Decimation::None,
     180.0, 36.0, {false, 0.0, 0.0}, PeakThresholds::None, Unit::Degree, 1.0, Unit::None, 9,
     "UnwrappedPhase", "Unwrapped Phase", "UnwrappedPhaseDeg"},
    {TraceManager::FormatReal, "FormatReal", QT_TRANSLATE_NOOP("TraceTableModel", "Real"),
     Family::Rectangular, false, false, false, Unit::None, 3, Decimation::Direct,
     1.0, 0.2, {false, 0.0, 0.0}, PeakThresholds::None, Unit::None, 0.01, Unit::None, 11,
     "Real", "Real", "Real"},
    {TraceManager::FormatImaginary, "FormatImaginary", QT_TRANSLATE_NOOP("TraceTableModel", "Imaginary"),
     Family::Rectangular, false, false, false, Unit::None, 3, Decimation::Direct,
     1.0, 0.2, {false, 0.0, 0.0}, PeakThresholds::None, Unit::None, 0.01, Unit::None, 12,
     "Imaginary", "Imaginary", "Imaginary"},
    {TraceManager::FormatSWR, "FormatSWR", QT_TRANSLATE_NOOP("TraceTableModel", "SWR"),
     Family::Rectangular, false, true, false, Unit::None, 2, Decimation::Swr,
     11.0, 1.0, {true, 1.5, 0.2}, PeakThresholds::Relative, Unit::None, 0.01, Unit::None, 8,
     "SWR", "SWR", "SWR"},
    {TraceManager::FormatReturnLoss, "FormatReturnLoss", QT_TRANSLATE_NOOP("TraceTableModel", "Return Loss (dB)"),
     Family::Rectangular, true, true, false, Unit::Db, 1, Decimation::MagnitudeDb,
     60.0, 6.0, {true, 10.0, 3.0}, PeakThresholds::Absolute, Unit::Db, 0.1, Unit::None, 0,
     "ReturnLoss", "Return Loss", "ReturnLoss"},
    {TraceManager::FormatSmithImpedanceRj, "FormatSmithImpedanceRj", QT_TRANSLATE_NOOP("TraceTableModel", "Smith(R+jX)"),
     Family::Smith, false, true, false, Unit::None, 0, Decimation::None,
     0.0, 10.0, {false, 0.0, 0.0}, PeakThresholds::None, Unit::Ohm, 0.01, Unit::None, 4,
     "Smith", "Smith", "SmithRjX"},
    {TraceManager::FormatSmithAdmittanceGjB, "FormatSmithAdmittanceGjB", QT_TRANSLATE_NOOP("TraceTableModel", "Smith(G+jB)"),
     Family::Smith, false, true, false, Unit::None, 0, Decimation::None,
     0.0, 10.0, {false, 0.0, 0.0}, PeakThresholds::None, Unit::Siemens, 0.01, Unit::None, 5,
     "SmithAdmittance", "Smith Admittance", "SmithGjB"},
    {TraceManager::FormatSmithLinPhase, "FormatSmithLinPhase", QT_TRANSLATE_NOOP("TraceTableModel", "Smith(Lin/Ph)"),
     Family::Smith, false, true, false, Unit::None, 0, Decimation::None,
     0.0, 10.0, {false, 0.0, 0.0}, PeakThresholds::None, Unit::None, 0.1, Unit::None, 6,
     "SmithLinPhase", "Smith Linear/Phase", "SmithLinPhase"},
    {TraceManager::FormatSmithLogPhase, "FormatSmithLogPhase", QT_TRANSLATE_NOOP("TraceTableModel", "Smith(Log/Ph)"),
     Family::Smith, true, true, false, Unit::None, 0, Decimation::None,
     0.0, 10.0, {false, 0.0, 0.0}, PeakThresholds::None, Unit::Db, 0.1, Unit::None, 7,
     "SmithLogPhase", "Smith Log/Phase", "SmithLogPhase"},
    {TraceManager::FormatSmithRealImg, "FormatSmithRealImg", QT_TRANSLATE_NOOP("TraceTableModel", "Smith(Re/Im)"),
     Family::Smith, false, true, false, Unit::None, 0, Decimation::None,
     0.0, 10.0, {false, 0.0, 0.0}, PeakThresholds::None, Unit::None, 0.1, Unit::None, 0,
     nullptr, nullptr, "SmithRealImag"},
    {TraceManager::FormatPolarChart, "FormatPolarChart", QT_TRANSLATE_NOOP("TraceTableModel", "Polar"),
     Family::Polar, false, false, false, Unit::None, 0, Decimation::None,
     0.0, 10.0, {false, 0.0, 0.0}, PeakThresholds::None, Unit::None, 0.1, Unit::None, 0,
     nullptr, nullptr, "Polar"},
    {TraceManager::FormatTdrImpulseDb, "FormatTdrImpulseDb", QT_TRANSLATE_NOOP("TraceTableModel", "Impulse (dB)"),
     Family::TimeDomain, true, false, false, Unit::Db, 1, Decimation::None,
     0.0, 10.0, {true, 0.0, 3.0}, PeakThresholds::None, Unit::None, 0.1, Unit::Db, 0,
     nullptr, nullptr, nullptr},
    {TraceManager::FormatTdrImpulseLinear, "FormatTdrImpulseLinear", QT_TRANSLATE_NOOP("TraceTableModel", "Impulse (Linear)"),
     Family::TimeDomain, false, false, false, Unit::None, 3, Decimation::None,
     0.0, 0.1, {true, 0.0, 0.02}, PeakThresholds::None, Unit::None, 0.1, Unit::None, 0,
     nullptr, nullptr, nullptr},
    {TraceManager::FormatTdrStep, "FormatTdrStep", QT_TRANSLATE_NOOP("TraceTableModel", "Step Response"),
     Family::TimeDomain, false, false, false, Unit::None, 3, Decimation::None,
     0.0, 0.2, {true, 0.0, 0.02}, PeakThresholds::None, Unit::None, 0.1, Unit::None, 0,
     nullptr, nullptr, nullptr},
    {TraceManager::FormatTdrImpedance, "FormatTdrImpedance", QT_TRANSLATE_NOOP("TraceTableModel", "Impedance (Ohm)"),
     Family::TimeDomain, false, false, false, Unit::Ohm, 3, Decimation::None,
     0.0, 10.0, {true, 0.0, 0.02}, PeakThresholds::None, Unit::None, 0.1, Unit::None, 0,
     nullptr, nullptr, nullptr},
    {TraceManager::FormatGroupDelay, "FormatGroupDelay", QT_TRANSLATE_NOOP("TraceTableModel", "Group Delay (ns)"),
     Family::Rectangular, false, false, true, Unit::Ns, 3, Decimation::None,
     10.0, 1.0, {false, 0.0, 0.0}, PeakThresholds::None, Unit::Ns, 0.01, Unit::None, 10,
     "GroupDelay", "Group Delay", "GroupDelayNs"},
};
// clang-format on

inline constexpr int Count = int(std::size(Table));

constexpr bool rowsFollowTheEnum()
{
    for (int i = 0; i < Count; ++i)
        if (int(Table[i].format) != i)
            return false;
    return true;
}
static_assert(rowsFollowTheEnum(), "one row per format, in the order of its value");

// The row of a format; null for a value that is none.
constexpr const Info *find(int format)
{
    return format >= 0 && format < Count ? &Table[format] : nullptr;
}

constexpr bool isFormat(int format)
{
    return find(format) != nullptr;
}

constexpr bool isTimeDomain(int format)
{
    return isFormat(format) && Table[format].family == Family::TimeDomain;
}

// A format an ordinary (not time-domain) trace can show.
constexpr bool isOrdinary(int format)
{
    return isFormat(format) && Table[format].family != Family::TimeDomain;
}

constexpr bool isSmith(int format)
{
    return isFormat(format) && Table[format].family == Family::Smith;
}

constexpr bool isDecibel(int format)
{
    return isFormat(format) && Table[format].decibel;
}

constexpr bool isReflectionOnly(int format)
{
    return isFormat(format) && Table[format].reflectionOnly;
}

constexpr Unit unitOf(int format)
{
    return isFormat(format) ? Table[format].unit : Unit::None;
}

constexpr Decimation decimationOf(int format)
{
    return isFormat(format) ? Table[format].decimation : Decimation::None;
}

// The caption in the program's language; "Unknown" for a value that is no format.
QString caption(int format);
// The text of a unit: "dB", "\u00b0", "rad", "Ohm", "S", "ns"; empty for none.
QString unitText(Unit unit);

// Exact, case-sensitive matches of the stored keys and scene keys; false for no format.
bool fromKey(const QString &key, Format *format);
bool fromSceneKey(const QString &key, Format *format);

} // namespace TraceFormats

#endif
