/*
 * Decides whether a file is an acceptable factory calibration for one instrument, and maps an
 * instrument's identifier to the file name it is stored under. Validation goes from cheap to
 * costly: header fields and device first, then the Isolation rules shared with the merge code,
 * then the numbers of the Open, Short, Load and Through measurements. The first failed check
 * supplies the error text and ends the run. On success the result carries the very bytes that were
 * checked.
 */
#include "calibration/defaultcalibration.h"

#include "calibration/calibrationjson.h"
#include "calibration/isolationmerge.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVector>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Calibration", source);
}

// The result keeps ok false and data empty, so a refused file's content does not travel with the
// error.
FactoryCalibrationFileCheck failed(const QString &message)
{
    FactoryCalibrationFileCheck check;
    check.error = message;
    return check;
}

// One measured reflection trace. The three vectors are parallel, with index i describing one point
// in each, and present turns true only after the last point has been accepted.
struct OnePortTrace
{
    bool present = false;
    QVector<double> frequency;
    QVector<double> re;
    QVector<double> im;
};

// The tolerance is relative, with a floor of 1e-12 for values below 1. At 1e9 Hz two values may
// differ by 0.001 Hz, which absorbs rounding from writing and reading decimal text.
bool sameFrequency(double a, double b)
{
    return std::fabs(a - b) <= std::max({1.0, std::fabs(a), std::fabs(b)}) * 1e-12;
}

// Points are appended as they are read, so a failure can leave a partly filled trace whose present
// is still false. The caller gives up on the whole file in that case.
bool readOnePortPoints(const QJsonArray &points, OnePortTrace *trace)
{
    if (points.isEmpty())
        return false;
    for (const QJsonValue &value : points) {
        const QJsonObject point = value.toObject();
        double f = 0.0;
        double re = 0.0;
        double im = 0.0;
        if (!CalibrationJson::finiteNumber(point.value(QStringLiteral("frequency")), &f) ||
            !CalibrationJson::finiteNumber(point.value(QStringLiteral("real")), &re) ||
            !CalibrationJson::finiteNumber(point.value(QStringLiteral("imag")), &im))
            return false;
        // Frequencies must be positive and strictly rising. The negated comparisons would also
        // refuse a NaN, for which every ordered comparison is false.
        if (!(f > 0.0) || (!trace->frequency.isEmpty() && !(f > trace->frequency.last())))
            return false;
        trace->frequency.append(f);
        trace->re.append(re);
        trace->im.append(im);
    }
    trace->present = true;
    return true;
}

bool sameGrid(const OnePortTrace &a, const OnePortTrace &b)
{
    if (a.frequency.size() != b.frequency.size())
        return false;
    for (int i = 0; i < a.frequency.size(); ++i) {
        if (!sameFrequency(a.frequency.at(i), b.frequency.at(i)))
            return false;
    }
    return true;
}

// RMS difference relative to the RMS of the larger of the two at each point.
double separation(const OnePortTrace &a, const OnePortTrace &b)
{
    // Both traces must have the same length, which sameGrid establishes beforehand. With Open at
    // +1 and Short at -1, each point adds 4 to the difference and 1 to the reference, giving
    // sqrt(4) = 2; Open at +1 against Load at 0 gives 1.
    const int n = a.frequency.size();
    double difference = 0.0;
    double reference = 0.0;
    for (int i = 0; i < n; ++i) {
        const double dr = a.re.at(i) - b.re.at(i);
        const double di = a.im.at(i) - b.im.at(i);
        difference += dr * dr + di * di;
        reference += std::max(a.re.at(i) * a.re.at(i) + a.im.at(i) * a.im.at(i),
                              b.re.at(i) * b.re.at(i) + b.im.at(i) * b.im.at(i));
    }
    // The floor avoids 0/0 when both traces are zero throughout. The result is then 0, which
    // counts as not separated, whereas a NaN would slip past the "< 0.05" tests of the caller.
    return std::sqrt(difference / std::max(reference, n * 1e-12));
}

// Compares the Through point by point with the port 1 Open trace, so it must have the same number
// of points at the same frequencies. Any missing or non-finite component makes the whole
// measurement insufficient.
bool throughTransmissionSufficient(const QJsonArray &points, const OnePortTrace &open1)
{
    if (points.isEmpty() || points.size() != open1.frequency.size())
        return false;
    double sum21 = 0.0;
    double sum12 = 0.0;
    for (int i = 0; i < points.size(); ++i) {
        const QJsonObject point = points.at(i).toObject();
        const QJsonObject s = point.value(QStringLiteral("Sparam")).toObject();
        double f = 0.0, r12 = 0.0, i12 = 0.0, r21 = 0.0, i21 = 0.0;
        if (!CalibrationJson::finiteNumber(point.value(QStringLiteral("frequency")), &f) ||
            !CalibrationJson::finiteNumber(s.value(QStringLiteral("m12_real")), &r12) ||
            !CalibrationJson::finiteNumber(s.value(QStringLiteral("m12_imag")), &i12) ||
            !CalibrationJson::finiteNumber(s.value(QStringLiteral("m21_real")), &r21) ||
            !CalibrationJson::finiteNumber(s.value(QStringLiteral("m21_imag")), &i21))
            return false;
        if (!sameFrequency(f, open1.frequency.at(i)))
            return false;
        sum21 += r21 * r21 + i21 * i21;
        sum12 += r12 * r12 + i12 * i12;
    }
    const double n = points.size();
    // Both directions must reach an RMS magnitude of 0.05, about -26 dB. A Through with 0.9 one
    // way and 0.01 the other is refused, since the two sums are judged separately.
    return std::sqrt(sum21 / n) >= 0.05 && std::sqrt(sum12 / n) >= 0.05;
}

// The SOLT content: one Open, Short and Load per port, distinct from each other, on one grid,
// and a Through between ports 1 and 2 that actually transmits.
QString checkSoltMeasurements(const QJsonArray &measurements)
{
    const QString perPort =
        text("Factory calibration must contain one Open, Short and Load measurement per port.");
    const std::array<QString, 3> oneportTypes{QStringLiteral("Open"), QStringLiteral("Short"),
                                              QStringLiteral("Load")};
    // Indexed by port minus one and then by the position in oneportTypes: 0 Open, 1 Short, 2 Load.
    // The loops below rely on that order.
    std::array<std::array<OnePortTrace, 3>, 2> traces;
    QJsonObject through;
    int throughCount = 0;
    for (const QJsonValue &value : measurements) {
        const QJsonObject measurement = value.toObject();
        // The Through is only remembered here, because checking it needs the port 1 Open trace,
        // which may come later in the array. With several, the last is kept but the count refuses
        // the file.
        if (CalibrationJson::isType(measurement, QStringLiteral("Through"))) {
            through = measurement;
            ++throughCount;
            continue;
        }
        int kind = -1;
        for (int k = 0; k < 3; ++k) {
            if (CalibrationJson::isType(measurement, oneportTypes.at(k)))
                kind = k;
        }
        // Other types, Isolation among them, are passed over without an error.
        if (kind < 0)
            continue;
        // A missing or non-numeric port converts to 0 and is refused below. That test also keeps
        // port - 1 inside the two-element array and catches a second measurement of the same kind
        // on one port.
        const int port =
            measurement.value(QStringLiteral("data")).toObject().value(QStringLiteral("port")).toInt();
        if ((port != 1 && port != 2) || traces[port - 1][kind].present)
            return perPort;
        if (!readOnePortPoints(CalibrationJson::measurementPoints(measurement), &traces[port - 1][kind]))
            return text("Factory calibration contains invalid one-port measurement data.");
    }
    for (const auto &port : traces) {
        const OnePortTrace &open = port[0];
        const OnePortTrace &shortTrace = port[1];
        const OnePortTrace &load = port[2];
        if (!open.present || !shortTrace.present || !load.present)
            return perPort;
        // The grids are compared before the separation because separation() indexes both traces by
        // the length of the first.
        if (!sameGrid(open, shortTrace) || !sameGrid(open, load))
            return text("Factory calibration one-port measurements do not share one frequency grid.");
        if (separation(open, shortTrace) < 0.05 || separation(open, load) < 0.05 ||
            separation(shortTrace, load) < 0.05)
            return text(
                "Factory calibration Open, Short and Load measurements are not sufficiently separated.");
    }
    if (throughCount != 1)
        return text("Factory calibration must contain one Through measurement.");
    const QJsonObject data = through.value(QStringLiteral("data")).toObject();
    const int port1 = data.value(QStringLiteral("port1")).toInt();
    const int port2 = data.value(QStringLiteral("port2")).toInt();
    // The Through may have been recorded in either direction, so 1 to 2 and 2 to 1 are both
    // accepted.
    if (!((port1 == 1 && port2 == 2) || (port1 == 2 && port2 == 1)))
        return text("Factory calibration Through ports must be 1 and 2.");
    if (!throughTransmissionSufficient(data.value(QStringLiteral("points")).toArray(), traces[0][0]))
        return text("Factory calibration Through transmission is missing, invalid or too small.");
    return QString();
}

} // namespace

QString defaultCalibrationDir()
{
    // The path is anchored at the executable's folder, not the working directory. An executable in
    // "/opt/app/bin" gives "/opt/app/configuration/defaultCalibrate".
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../configuration/defaultCalibrate"));
}

QString deviceFileName(const QString &serial, int reservedBytes)
{
    // '%' is never plain, so an escaped name cannot equal another serial's name; '~' is escaped
    // too, as the old names never held one.
    const QByteArray utf8 = serial.toUtf8();
    // Escaping works on UTF-8 bytes, so the result is pure ASCII and its size in bytes equals its
    // length in characters. A serial "A/1" becomes "A%2F1" and cannot name a subfolder.
    const QByteArray escaped = utf8.toPercentEncoding(QByteArray(), QByteArrayLiteral("~"));
    const int room = deviceFileNameLimit - qMax(0, reservedBytes);
    if (escaped.size() <= room)
        return QString::fromLatin1(escaped);
    // Too long for one name: a bounded prefix, '~' (which no whole name holds) and the digest of
    // the whole serial, which keeps two long serials with the same prefix apart.
    const QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
    // For the .cal names below, 21 characters are reserved, leaving 234; one '~' and 64 hex digits
    // then leave 169 for the prefix.
    int keep = qMax(0, room - 1 - digest.size());
    // No escape cut in half.
    if (keep >= 1 && escaped.at(keep - 1) == '%')
        keep -= 1;
    else if (keep >= 2 && escaped.at(keep - 2) == '%')
        keep -= 2;
    // A '%' in the last kept place costs one character and one in the place before it costs two,
    // so the prefix ends on a whole escape. The digest covers the unescaped serial, not the
    // shortened text.
    return QString::fromLatin1(escaped.left(keep) + '~' + digest);
}

QString defaultCalibrationFilePath(const QString &deviceUid)
{
    // The UID comes from the instrument: keep it to one plain file name inside the folder.
    static const QString prefix = QStringLiteral("default_calbrate_");
    static const QString suffix = QStringLiteral(".cal");
    // Prefix and suffix are ASCII, so their character counts can serve as the reserved byte count.
    const QString name = deviceFileName(deviceUid.trimmed(), prefix.size() + suffix.size());
    // A blank UID ends up here as an empty name. Callers get an empty path and must test for it
    // before opening or writing.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return defaultCalibrationDir() + QLatin1Char('/') + prefix + name + suffix;
}

// Judges the path alone and does not open the file, so a path can qualify before anything exists
// there.
bool isDefaultCalibrationPath(const QString &path)
{
    if (path.trimmed().isEmpty())
        return false;
    // Cleaning first folds ".." parts, so a path that passes through the folder and leaves it
    // again does not match the prefix test.
    const QFileInfo file(QDir::cleanPath(path));
    const QString folder = QFileInfo(defaultCalibrationDir()).absoluteFilePath() + QLatin1Char('/');
    // The separator keeps a sibling such as "defaultCalibrateOld" out.
    return file.absoluteFilePath().startsWith(folder, Qt::CaseInsensitive) &&
           file.fileName().startsWith(QLatin1String("default_calbrate_"), Qt::CaseInsensitive) &&
           file.suffix().compare(QLatin1String("cal"), Qt::CaseInsensitive) == 0 &&
           file.completeSuffix().compare(QLatin1String("cal"), Qt::CaseInsensitive) == 0;
}

// The path test comes first because it can settle the question without reading the file. A file
// that cannot be read or parsed counts as not default, with no error reported.
bool calibrationFileIsDefault(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (isDefaultCalibrationPath(path))
        return true;
    QByteArray bytes;
    QJsonObject root;
    if (CalibrationJson::readFile(path, &bytes) != CalibrationJson::ReadStatus::Ok ||
        !CalibrationJson::parseObject(bytes, &root))
        return false;
    return root.value(QStringLiteral("lumetra"))
        .toObject()
        .value(QStringLiteral("defaultCalibration"))
        .toBool(false);
}

FactoryCalibrationFileCheck validateFactoryCalibrationFile(const QString &path, const QString &deviceUid)
{
    const QString uid = deviceUid.trimmed();
    if (uid.isEmpty())
        return failed(text("Device UID is empty."));
    QByteArray bytes;
    // An oversized file and a read error share the default branch; only a failed open names the
    // path.
    switch (CalibrationJson::readFile(path, &bytes)) {
    case CalibrationJson::ReadStatus::Ok:
        break;
    case CalibrationJson::ReadStatus::OpenFailed:
        return failed(text("Unable to open factory calibration file: %1").arg(path));
    default:
        return failed(text("Failed to read factory calibration file."));
    }
    QJsonObject root;
    if (!CalibrationJson::parseObject(bytes, &root))
        return failed(text("Factory calibration file is not valid JSON."));
    if (root.value(QStringLiteral("format")).toInt() != 3 ||
        root.value(QStringLiteral("type")).toString().compare(QLatin1String("SOLT"), Qt::CaseInsensitive) !=
            0)
        return failed(text("Factory calibration must be format 3 SOLT."));
    const QJsonValue portsValue = root.value(QStringLiteral("ports"));
    const QJsonArray ports = portsValue.toArray();
    // The order matters: [2, 1] is refused although it names the same ports.
    if (!portsValue.isArray() || ports.size() != 2 || ports.at(0).toInt() != 1 || ports.at(1).toInt() != 2)
        return failed(text("Factory calibration ports must be [1, 2]."));
    // The identifier is compared with case, after trimming both sides, so a factory file of
    // another instrument is refused.
    if (root.value(QStringLiteral("device")).toString().trimmed() != uid)
        return failed(text("Factory calibration device UID does not match."));
    QString isolationError;
    // This parses the bytes a second time and covers what checkSoltMeasurements skips: exactly one
    // Isolation, complete matrices, and a grid equal to that of the first SOLT measurement with
    // points.
    if (!validateIsolationDocument(bytes, &isolationError))
        return failed(isolationError.isEmpty() ? text("Factory calibration Isolation is missing or invalid.")
                                               : isolationError);
    const QJsonArray measurements = root.value(QStringLiteral("measurements")).toArray();
    const auto measured =
        std::count_if(measurements.begin(), measurements.end(), [](const QJsonValue &value) {
            const QJsonObject measurement = value.toObject();
            return !CalibrationJson::isType(measurement, QStringLiteral("Isolation")) &&
                   !CalibrationJson::measurementPoints(measurement).isEmpty();
        });
    // Seven is three reflection standards on each of two ports plus one Through. This is a minimum
    // with its own message; checkSoltMeasurements then decides which measurements they are.
    if (measured < 7)
        return failed(text("Factory calibration must contain 7 required SOLT measurements."));
    const QString soltError = checkSoltMeasurements(measurements);
    if (!soltError.isEmpty())
        return failed(soltError);

    FactoryCalibrationFileCheck check;
    check.ok = true;
    // The caller can use these bytes without reading the file again, so what it uses is what was
    // checked.
    check.data = bytes;
    check.origin.defaultCalibration = true;
    check.origin.isolationSource = IsolationSource::Factory;
    return check;
}

FactoryCalibrationFileCheck validateFactoryCalibrationFile(const QString &path, const QString &model,
                                                           const QString &serial)
{
    Q_UNUSED(model)
    return validateFactoryCalibrationFile(path, serial);
}
