#ifndef LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSEGMENTS_H
#define LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSEGMENTS_H

#include <QJsonObject>
#include <QString>
#include <QVector>
#include <array>

// The data side of a factory calibration: eight standards measured on one fixed grid of 1001
// points from 100 kHz to 6 GHz, each in three segments that are checked and merged here, then
// assembled into one calibration document. Everything but writeSegmentedFrequencySweep is a
// function of its arguments.

struct FactoryCalibrationSegmentRow
{
    double startHz = 0.0;
    double stopHz = 0.0;
    quint32 points = 0;
};

constexpr int FactoryCalibrationSegmentCount = 3;
constexpr int FactoryCalibrationGridPoints = 1001;
constexpr double FactoryCalibrationStartHz = 100000.0;
constexpr double FactoryCalibrationStopHz = 6000000000.0;

// Segment 0 holds grid points 0..99, segment 1 points 100..199, segment 2 points 200..1000.
const std::array<FactoryCalibrationSegmentRow, FactoryCalibrationSegmentCount> &
factoryCalibrationSegmentPlan();
// start + (stop - start) * i / (points - 1) of the segment; NaN outside the plan.
double factoryCalibrationNominalFrequency(int segment, int point);

// The eight keys a factory calibration needs, in plan order.
QStringList factoryCalibrationRequiredKeys();

// One S-parameter of a measurement; parameter 0 S11, 1 S21, 2 S12, 3 S22.
struct FactoryCalibrationMeasurementTrace
{
    quint32 parameter = 0;
    QVector<double> frequencyHz;
    QVector<double> real;
    QVector<double> imag;
};

enum class FactoryCalibrationStandardKind : int { Open = 0, Short = 1, Load = 2, Through = 3 };
// Mode 0 judges the live frames of the connection check, mode 1 a measured segment.
enum class FactoryCalibrationCheckMode : int { Live = 0, Segment = 1 };

// One standard's measurement as it grows segment by segment.
struct FactoryCalibrationSegmentAccumulator
{
    QJsonObject measurement;
    int count = 0;
};

// Values that are not JSON numbers become NaN so that the level check refuses them.
QVector<FactoryCalibrationMeasurementTrace> measurementTraces(const QJsonObject &measurement);

// Whether the traces look like the given standard is connected and was measured sensibly.
bool checkStandardTraces(FactoryCalibrationStandardKind kind, int port, FactoryCalibrationCheckMode mode,
                         const QVector<FactoryCalibrationMeasurementTrace> &traces);

// "Open:1", "Through:1:2", "Isolation"; empty for any other type.
QString standardKey(const QJsonObject &measurement);

bool appendFactoryCalibrationSegment(FactoryCalibrationSegmentAccumulator &accumulator,
                                     const QJsonObject &segment, int index, QString *error = nullptr);

// The merged document on the template the instrument gave at session start; empty on failure.
QJsonObject assembleFactoryCalibrationDocument(const QJsonObject &templateObject,
                                               const QVector<QJsonObject> &measurements,
                                               const QString &deviceUid, QString *error = nullptr);
bool validateFactoryCalibrationDocument(const QJsonObject &document, QString *error = nullptr);

// Marks a finished factory calibration file's sweep record as segmented; the file is replaced
// whole or not at all.
bool writeSegmentedFrequencySweep(const QString &path, QString *error = nullptr);

// The progress of one standard over all three segments; 99 at most (100 is the panel's call).
int segmentProgressPercent(int segment, int percent);

#endif
