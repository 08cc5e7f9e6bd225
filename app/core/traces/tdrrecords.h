#ifndef LUMETRA_TRACES_TDRRECORDS_H
#define LUMETRA_TRACES_TDRRECORDS_H

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// What the server's time-domain transform offers.
struct TdrCapabilities
{
    bool queried = false;
    bool supported = false;
    quint64 connectionGeneration = 0;
    QStringList sources;
    QStringList modes;
    QStringList windows;
    qint32 maxFftPoints = 0;
    qint32 maxPayloadBytes = 0;
    QString error;
    QJsonObject raw;
};

// One transform setting of one source and mode, as the server holds it or as we want it.
struct TdrConfiguration
{
    QString source = QStringLiteral("S11");
    QString mode = QStringLiteral("LOWPASS");
    QString window = QStringLiteral("HAMMING");
    double velocityFactor = 0.76;
    qint32 paddingPoints = 0;
    QString dcMode = QStringLiteral("AUTO");
    double dcReal = 0.0;
    bool enabled = false;
    quint64 configRevision = 0;
    quint64 deviceSessionId = 0;
    quint64 connectionGeneration = 0;
    bool valid = false;
    QJsonObject raw;
};

// One answer to a data request: status, identity counters, axis metadata and the samples.
struct TdrResult
{
    bool valid = false;
    bool hasSamples = false;
    QString source;
    QString mode;
    QString responseKind;
    QString status;
    QString error;
    quint64 connectionGeneration = 0;
    quint64 deviceSessionId = 0;
    quint64 configRevision = 0;
    quint64 resultSequence = 0;
    quint64 physicalSweepId = 0;
    quint64 measurementGeneration = 0;
    quint64 processingGeneration = 0;
    quint64 controlGeneration = 0;
    TdrConfiguration configuration;
    QString dataStage;
    QString dcMethod;
    double z0Ohm = 0.0;
    qint32 averageTarget = 0;
    qint32 averageLevel = 0;
    qint32 sourcePointCount = 0;
    qint32 fftPointCount = 0;
    double frequencyStartHz = 0.0;
    double frequencyStopHz = 0.0;
    double deltaFHz = 0.0;
    double t0S = 0.0;
    double dtS = 0.0;
    double validTimeMinS = 0.0;
    double validTimeMaxS = 0.0;
    double validDistanceMinM = 0.0;
    double validDistanceMaxM = 0.0;
    QVector<double> impulseReal;
    QVector<double> impulseImag;
    QVector<double> step;
    QVector<double> impedance;
    QVector<qint32> quality;
    QJsonObject raw;
};

Q_DECLARE_METATYPE(TdrCapabilities)
Q_DECLARE_METATYPE(TdrConfiguration)
Q_DECLARE_METATYPE(TdrResult)

// The server's vocabularies, in the server's spelling and order (case-sensitive).
const QStringList &tdrSources();
const QStringList &tdrModes();
const QStringList &tdrWindows();

// Quality bits of one sample row.
namespace TdrQuality {
constexpr qint32 ImpedanceHidden = 1;
constexpr qint32 StepHidden = 2;
constexpr qint32 NullAllowed = 4;
} // namespace TdrQuality

constexpr double kSpeedOfLight = 299792458.0;

bool isTdrReflectionSource(const QString &source);
bool isTdrReflectionSource(const TdrResult &result);
// Distance of a sample in metres; reflections travel there and back, so they count half.
double tdrSampleDistance(const TdrResult &result, qint32 index);

// Must run before the device worker starts: the records travel in queued signals.
void registerTdrMetaTypes();

#endif
