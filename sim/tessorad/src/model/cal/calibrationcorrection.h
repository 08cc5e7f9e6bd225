#ifndef TESSORAD_MODEL_CAL_CALIBRATIONCORRECTION_H
#define TESSORAD_MODEL_CAL_CALIBRATIONCORRECTION_H

#include "model/errormodel.h"
#include "model/measurementprocessing.h"

#include <QString>
#include <QVector>

// An active calibration: error terms on the grid it was measured on, applied to every point the
// sweep hands out. Between grid points the terms are interpolated linearly, outside the grid
// the nearest end holds, as a sweep over another grid still wants corrected data.
class CalibrationCorrection : public MeasurementProcessing
{
public:
    enum class Method {
        OnePort, // the reflection of the calibrated port(s) only
        OnePath, // one driving port: its reflection and its transmission
        FullTwoPort,
    };

    // `type` is the calibration type name ("SOLT_12", ...); false from isValid() when unknown or
    // the grid and the terms do not fit together.
    CalibrationCorrection(const QString &type, const QVector<double> &frequencies,
                          const QVector<ErrorTerms> &terms);

    bool isValid() const { return m_valid; }
    QString type() const { return m_type; }
    Method method() const { return m_method; }
    const QVector<double> &frequencies() const { return m_frequencies; }
    const QVector<ErrorTerms> &terms() const { return m_terms; }
    ErrorTerms termsAt(double frequencyHz) const;

    quint8 dataStage() const override { return 1; }
    SMatrix process(double frequencyHz, const SMatrix &raw) const override;

    static bool methodOf(const QString &type, Method *method, bool *port1, bool *port2);

private:
    QString m_type;
    Method m_method = Method::FullTwoPort;
    bool m_port[2] = {false, false};
    QVector<double> m_frequencies;
    QVector<ErrorTerms> m_terms;
    bool m_valid = false;
};

#endif
