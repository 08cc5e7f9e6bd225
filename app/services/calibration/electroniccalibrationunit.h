#ifndef LUMETRA_CALIBRATION_ELECTRONICCALIBRATIONUNIT_H
#define LUMETRA_CALIBRATION_ELECTRONICCALIBRATIONUNIT_H

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>
#include <atomic>
#include <complex>
#include <functional>
#include <memory>

class QSerialPort;
template <typename T> struct SettingKey;

struct ElectronicCalibrationUnitInfo
{
    QString vendor;
    QString model;
    QString serialNumber;
    QString firmwareVersion;
    qint32 portCount = 0;
    double temperatureCelsius = 0.0;
    bool temperatureStable = false;
    QString temperatureStatus;
};

struct ElectronicCalibrationCoefficientPoint
{
    double frequencyHz = 0.0;
    // Two-port points hold S11, S21, S12, S22: the wire's second and third value exchanged.
    QVector<std::complex<double>> values;
};

struct ElectronicCalibrationCoefficient
{
    QString name;
    qint32 portCount = 1;
    QVector<ElectronicCalibrationCoefficientPoint> points;
};

struct ElectronicCalibrationCoefficients : ElectronicCalibrationUnitInfo
{
    QString coefficientSet = QStringLiteral("FACTORY");
    QMap<QString, ElectronicCalibrationCoefficient> coefficients;

    ElectronicCalibrationUnitInfo info() const { return *this; }
};

// One serial port as the system lists it.
struct CalibrationUnitPortCandidate
{
    QString portName;
    QString description;
    QString manufacturer;
    bool hasVendorIdentifier = false;
    bool hasProductIdentifier = false;
    quint16 vendorIdentifier = 0;
    quint16 productIdentifier = 0;
};

// Driver of the OrvaCAL unit: one command line, one reply line, 9600 8N1. Blocking; one object
// per thread. Every length the unit announces or sends is capped, and a stop flag ends long reads.
class ElectronicCalibrationUnit
{
public:
    static constexpr int MaxReplyLineBytes = 4096;
    static constexpr int MaxCoefficientPoints = 20000;
    // After an overlong reply, input is read away until quiet for BabbleQuietMs (at most BabbleDrainLimitMs).
    static constexpr int BabbleQuietMs = 100;
    static constexpr int BabbleDrainLimitMs = 3000;

    ElectronicCalibrationUnit();
    ~ElectronicCalibrationUnit();
    ElectronicCalibrationUnit(const ElectronicCalibrationUnit &) = delete;
    ElectronicCalibrationUnit &operator=(const ElectronicCalibrationUnit &) = delete;

    // The system's serial ports; tests put their pseudo-terminals here. Null restores the system list.
    using PortEnumerator = std::function<QList<CalibrationUnitPortCandidate>()>;
    static void setPortEnumerator(PortEnumerator enumerator);
    static QList<CalibrationUnitPortCandidate> availablePorts();

    // Text setting naming the unit's serial device (default empty: look among the system's ports),
    // for a unit the port list does not show with its USB ids or name: behind another adapter, or
    // the simulated one on a pseudo-terminal. Read from the program's settings file, else from the
    // installation's "configuration/settings.ini" (the unit is cabled to this computer).
    static constexpr const char *UnitPortSettingKey = "ElectronicCalibration/UnitPort";
    static const SettingKey<QString> UnitPortSetting;
    static QString configuredPortName();
    // A serial port error (a QSerialPort::SerialPortError) in the interface language; systemText
    // for a kind without a text of its own.
    static QString portErrorText(int error, const QString &systemText);
    // The configured device exists (a unit there is taken as connected), or the system lists one.
    static bool isConfiguredPortPresent();

    // Reads stop with "Electronic calibration was cancelled" once the flag is set.
    void setStopFlag(const std::atomic_bool *stop) { m_stop = stop; }

    bool openDetected(QString *error = nullptr);
    bool open(const QString &portName, QString *error = nullptr);
    void close();
    bool isOpen() const;
    QString portName() const;

    bool writeCommand(const QString &command, QString *error = nullptr);
    bool readReply(QString *reply, int timeoutMs, QString *error = nullptr);
    bool query(const QString &command, QString *reply, int timeoutMs, QString *error = nullptr);

    bool queryInfo(ElectronicCalibrationUnitInfo *info, QString *error = nullptr);
    bool readPortState(int port, QString *state, QString *error = nullptr);
    bool setPortState(int port, const QString &state, int throughPort, QString *error = nullptr);
    bool resetPorts(int portCount, QString *error = nullptr);

    bool readCoefficients(const QVector<int> &unitPorts, bool withThrough,
                          ElectronicCalibrationCoefficients *out, QString *error = nullptr);
    bool readOnePortCoefficients(int unitPort, ElectronicCalibrationCoefficients *out,
                                 QString *error = nullptr);
    bool readTwoPortCoefficients(int unitPortA, int unitPortB, ElectronicCalibrationCoefficients *out,
                                 QString *error = nullptr);
    bool readCoefficientStream(const QString &setName, const QString &name, int portCount,
                               ElectronicCalibrationCoefficient *out, QString *error = nullptr);
    bool readCoefficientByPoints(const QString &setName, const QString &name, int portCount,
                                 ElectronicCalibrationCoefficient *out, QString *error = nullptr);

private:
    bool stopped(QString *error) const;
    void discardInput();
    void drainBabble();
    bool resynchronise(QString *error);

    std::unique_ptr<QSerialPort> m_port;
    const std::atomic_bool *m_stop = nullptr;
    // A coefficient stream was asked for and its END not read: the unit may still be sending it.
    bool m_streamUnfinished = false;
};

QString coefficientName(int port, const QString &standard);
QString throughCoefficientName(int portA, int portB);
bool validateCoefficient(const ElectronicCalibrationCoefficient &coefficient, QString *error = nullptr);
bool commonCoefficientRange(const ElectronicCalibrationCoefficients &coefficients, double *startHz,
                            double *stopHz);
bool coefficientCoversRange(const ElectronicCalibrationCoefficient &coefficient, double startHz,
                            double stopHz);
bool isCalibrationUnitUsbId(quint16 vendorId, quint16 productId);
bool parseUnitIdentity(const QString &reply, ElectronicCalibrationUnitInfo *info, QString *error = nullptr);
QVector<int> parseFirmwareVersion(const QString &text);
bool firmwareAtLeast(const QString &text, int major, int minor, int patch);
bool parseCoefficientPoint(const QString &line, int portCount, ElectronicCalibrationCoefficientPoint *out,
                           QString *error = nullptr);
QString portStateCommand(int port, const QString &state, int throughPort);
bool isTemperatureStable(const QString &reply);
// "TRUE"/"1" and "FALSE"/"0" in any case; false for anything else.
bool parseDeviceBoolean(const QString &reply, bool *value);

#endif
