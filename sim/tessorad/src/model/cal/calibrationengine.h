#ifndef TESSORAD_MODEL_CAL_CALIBRATIONENGINE_H
#define TESSORAD_MODEL_CAL_CALIBRATIONENGINE_H

#include "model/cal/calibrationmodel.h"
#include "model/cal/standardmodel.h"
#include "model/errormodel.h"

#include <QObject>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

class CalibrationCorrection;
class Instrument;
class SweepEngine;

// The instrument's calibration for real: a standard is measured by sweeping the current grid
// through the same analyser (error model and noise) as the device under test, with the
// standard at the ports; activation solves the error terms of the calibration type from the
// measured standards and the kit's models of them, and the correction then applies to every
// frame and text trace the sweep hands out (data stage 1).
class CalibrationEngine : public QObject
{
    Q_OBJECT
public:
    // Receiver ranging and path switching before a standard's sweep.
    static constexpr int MeasurementOverheadMs = 40;
    // Averaging of a standard's sweep follows the sweep's own, up to this many readings.
    static constexpr quint32 MaxAverages = 64;

    // One measured standard as numbers: a reading per grid point. One-port standards fill s11
    // (port 1) or s22 (port 2); the rest keep all four. Two-port standards also carry the switch
    // terms measured with them (empty when the data have none, as older files).
    struct Reading
    {
        QVector<double> frequency;
        QVector<SMatrix> value;
        QVector<SwitchTerms> switchTerms;
    };

    // The engine of this instrument, created (and wired into its calibration model and sweep)
    // on first use.
    static CalibrationEngine &of(Instrument &instrument);

    CalibrationEngine(CalibrationModel &model, SweepEngine &sweep);

    // The measurement's points as the data snapshot and the file carry them.
    QJsonArray measure(const CalibrationModel::Measurement &measurement) const;
    int measurementDurationMs(const QVector<int> &indexes) const;

    // What the measurement's standard is: the kit standard it names, else the kit's first of its
    // type, else the ideal one.
    StandardModel standardFor(const CalibrationModel::Measurement &measurement) const;

    // The terms a calibration type gives with the measurements taken so far; false with the
    // reason when something is missing or does not fit.
    std::shared_ptr<CalibrationCorrection> computeCorrection(const QString &type, QString *error) const;
    // Types whose measurements are all there, in the order of the type list.
    QStringList activatableTypes() const;

    std::shared_ptr<const CalibrationCorrection> activeCorrection() const { return m_active; }

    static bool readPoints(const CalibrationModel::Measurement &measurement, Reading *reading,
                           QString *error);

    // What is cabled in front of the standards (an electronic calibration unit): given what the
    // ports would see without it, what they see with it, read when a measurement runs.
    using PortOverlay = std::function<std::function<SMatrix(double)>(std::function<SMatrix(double)>)>;
    void setPortOverlay(PortOverlay overlay) { m_portOverlay = std::move(overlay); }

private:
    struct CorrectionInputs;

    void onActiveCalibrationChanged(const QString &type);
    // With the knob "cal.standards" DUT: what the "dut" knob connects, the kit's model of that
    // standard (or the filter itself), whatever the measurement asks for.
    bool connectedThroughDut(const CalibrationModel::Measurement &measurement,
                             std::function<SMatrix(double)> *connected) const;
    const CalibrationModel::Measurement *latestMeasured(const QString &type, const QVector<int> &ports) const;

    CalibrationModel &m_model;
    SweepEngine &m_sweep;
    std::shared_ptr<CalibrationCorrection> m_staged;
    std::shared_ptr<const CalibrationCorrection> m_active;
    PortOverlay m_portOverlay;
};

#endif
