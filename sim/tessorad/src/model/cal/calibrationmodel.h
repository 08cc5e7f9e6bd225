#ifndef TESSORAD_MODEL_CAL_CALIBRATIONMODEL_H
#define TESSORAD_MODEL_CAL_CALIBRATIONMODEL_H

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>

class Instrument;

// The calibration side of the instrument: the loaded kit, the numbered list of calibration
// measurements, the measurement operation with its progress, and the active calibration.
//
// What a measured standard reads and what activating a calibration computes are hooks
// (setMeasurementSource, setActivationHandler): the defaults report ideal standards on a fixed
// grid and accept any calibration whose required standards were measured, so the protocol works
// on its own; the error-model engine plugs its own in.
class CalibrationModel : public QObject
{
    Q_OBJECT
public:
    struct KitStandard
    {
        QString type; // Open, Short, Load, Through, Reflect, Line
        QString name;
        bool isShort = false; // Reflect standards only
        double delay = 0.0;
        QJsonObject params; // the kit file's model parameters, carried unchanged
    };

    struct Measurement
    {
        QString type; // Open, Short, Load, SlidingLoad, Reflect, Through, Isolation, Line
        QVector<int> ports;
        QString standard;
        bool measured = false;
        QJsonArray points;
        quint64 operation = 0;
        bool reverseStandard = false; // a two-port standard connected the other way round
    };

    enum class OperationState { Idle, Pending, Measuring, Completed, Aborted };

    static constexpr int DefaultMeasureMs = 400;
    static constexpr int MaxMeasurements = 256;

    // The model of this instrument, created on first use and owned by it.
    static CalibrationModel &of(Instrument &instrument);

    explicit CalibrationModel(Instrument &instrument);

    Instrument &instrument() { return m_instrument; }

    // Kit.
    const QVector<KitStandard> &kit() const { return m_kit; }
    QVector<KitStandard> &kit() { return m_kit; }
    QString kitFileName() const { return m_kitFile; }
    static QVector<KitStandard> idealKit();
    // Reads a kit document ({"standards": [...]} at the root or under "calkit").
    bool loadKitFile(const QString &path, QString *error);
    QJsonObject kitDocument() const;
    bool setKitDocument(const QJsonObject &kit, QString *error);

    // Measurement list.
    QVector<Measurement> &measurements() { return m_measurements; }
    const QVector<Measurement> &measurements() const { return m_measurements; }
    static bool isMeasurementType(const QString &type);
    static QString canonicalMeasurementType(const QString &type); // "" when unknown

    // Measurement operation. Progress is judged against the clock whenever it is asked for.
    bool startMeasurement(const QVector<int> &indexes, QString *error);
    bool abortMeasurement(quint64 operation, QString *error);
    bool isBusy();
    OperationState state();
    int progress();
    // The state and its progress from one reading of the clock, so the two always agree.
    struct ProgressReport
    {
        OperationState state;
        int percent;
    };
    ProgressReport report();
    quint64 operation() const { return m_operation; }
    static QString stateWord(OperationState state);

    // Activation and the active calibration.
    static bool isCalibrationType(const QString &name);
    static QStringList calibrationTypes();
    // The measurement types a calibration type needs, each with its ports. Without a Through in
    // the measurement list (an electronic one-port setup) SOLT_1 and SOLT_2 need their port's
    // Open, Short and Load only.
    static QVector<QPair<QString, QVector<int>>> requiredMeasurements(const QString &type,
                                                                      bool throughDefined = true);
    bool hasThroughMeasurement() const;
    bool activate(const QString &type, QString *error);
    QString activeType() const { return m_active; } // "None" when nothing is active
    void resetCalibration();

    // The calibration file (format 3) of the active calibration, and its restoring.
    QJsonObject calibrationDocument() const;
    bool restoreCalibration(const QJsonObject &document, QString *error);

    // The data snapshot of one measurement (index >= 0) or of all measured ones (-1).
    QJsonObject dataSnapshot(int index) const;

    // Frequency grid of the default measurement source.
    QVector<double> frequencyGrid() const;

    using MeasurementSource = std::function<QJsonArray(const Measurement &)>;
    using ActivationHandler = std::function<bool(const QString &type, QString *error)>;
    // How long measuring these measurements takes; the "cal.measure.ms" knob overrides it.
    using DurationSource = std::function<int(const QVector<int> &indexes)>;
    void setMeasurementSource(MeasurementSource source) { m_source = std::move(source); }
    void setActivationHandler(ActivationHandler handler) { m_activation = std::move(handler); }
    void setDurationSource(DurationSource source) { m_duration = std::move(source); }
    // Monotonic milliseconds the measurement is timed with; tests step it.
    using TimeSource = std::function<qint64()>;
    void setTimeSource(TimeSource source) { m_time = std::move(source); }

    // The file's "type" word and "ports" for a calibration type ("SOLT" and [1, 2] for SOLT_12),
    // and back; the back way also takes a full type name.
    static QString documentMethod(const QString &type, QVector<int> *ports);
    static QString typeFromDocument(const QString &method, const QVector<int> &ports);
    QJsonArray idealPoints(const Measurement &measurement) const;

    void reset(); // *RST: ideal kit, empty list, nothing active

signals:
    // The active calibration changed: activated, loaded, reset ("None").
    void activeCalibrationChanged(const QString &type);

private:
    void advance();
    qint64 nowMs() const;
    int percentIn(OperationState state) const;
    void setActive(const QString &type);
    int measureDurationMs(const QVector<int> &indexes) const;
    bool defaultActivation(const QString &type, QString *error);

    Instrument &m_instrument;
    QVector<KitStandard> m_kit;
    QString m_kitFile;
    QVector<Measurement> m_measurements;
    // The "frequencyGrid" of a restored document whose standards were measured in segments; kept
    // with those measurements so that saving them again keeps the file's explicit grid.
    QJsonArray m_explicitGrid;
    QString m_active = QStringLiteral("None");
    QVector<int> m_running;
    OperationState m_state = OperationState::Idle;
    quint64 m_operation = 0;
    mutable QElapsedTimer m_clock; // started at the first reading
    TimeSource m_time;
    qint64 m_startedMs = 0;
    qint64 m_elapsedMs = 0; // at the last advance
    int m_durationMs = DefaultMeasureMs;
    MeasurementSource m_source;
    ActivationHandler m_activation;
    DurationSource m_duration;
};

#endif
