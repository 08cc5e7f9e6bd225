/*
 * Keeps metadata beside the server's keys in a calibration JSON document and decides whether a
 * calibration fits the current sweep. Data runs from path to bytes to QJsonObject to a typed
 * record, and the path, bytes and object variants of a function call one another in that order, so
 * a caller can enter with the form it holds. Metadata edits read the whole file, change one object
 * and write the root back, which is how foreign keys survive. Readers answer bad input with an
 * empty, invalid or false result; writers return false and fill an optional error text.
 */
#include "calibration/calibrationdocument.h"

#include "calibration/calibrationjson.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Config = VnaRecords::AppliedConfig;
using FreqProfile = VnaRecords::FreqSweepProfile;
using PowerProfile = VnaRecords::PowerSweepProfile;
using CalType = VnaRecords::CalibrationType;

// The metadata object's key in the root and the sweep record's key inside it. Readers and writers
// share them, so changing either one hides the records in existing files.
const QString lumetraKey = QStringLiteral("lumetra");
const QString sweepKey = QStringLiteral("calibrationSweep");

// Looks the message up in the "Calibration" translation context. Without a matching translation Qt
// returns the source text, so the %1 markers can still be filled in.
QString text(const char *source)
{
    return QCoreApplication::translate("Calibration", source);
}

// Lets callers pass null when they need no reason for a failure.
void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// The tolerance is relative above magnitude 1 and an absolute 1e-9 below it: two values near 1e9
// match when about 1 apart, and 0 matches 1e-10. NaN equals nothing, itself included.
bool sameValue(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return false;
    return std::fabs(a - b) <= 1e-9 * std::max({std::fabs(a), std::fabs(b), 1.0});
}

// The ends may come in either order, and the margin absorbs rounding at the edges: 999.9995 still
// lies within 2000 and 1000.
bool withinSpan(double value, double a, double b)
{
    return value >= std::min(a, b) - 0.001 && value <= std::max(a, b) + 0.001;
}

// Checks the mode and the variant's exact type before unpacking, because QVariant::value gives a
// default-constructed profile when it cannot convert. The output stays untouched on false.
bool freqProfileOf(const Config &config, FreqProfile *profile)
{
    if (config.mode != VnaRecords::Mode::FreqSweep || config.profile.userType() != qMetaTypeId<FreqProfile>())
        return false;
    *profile = config.profile.value<FreqProfile>();
    return true;
}

// Applies the same two checks for power sweeps. As the modes differ, a config passes at most one
// of the two helpers.
bool powerProfileOf(const Config &config, PowerProfile *profile)
{
    if (config.mode != VnaRecords::Mode::PowerSweep ||
        config.profile.userType() != qMetaTypeId<PowerProfile>())
        return false;
    *profile = config.profile.value<PowerProfile>();
    return true;
}

// Leaves the port out: OSL_1, OSL_2 and OSL_12 all give "osl", and portsToken adds whether one or
// two ports took part.
QString typeToken(CalType type)
{
    switch (type) {
    case CalType::OSL_1:
    case CalType::OSL_2:
    case CalType::OSL_12:
        return QStringLiteral("osl");
    case CalType::SOLT_1:
    case CalType::SOLT_2:
    case CalType::SOLT_12:
        return QStringLiteral("solt");
    case CalType::Through_12:
        return QStringLiteral("through");
    case CalType::TRL_12:
        return QStringLiteral("trl");
    default:
        return QStringLiteral("unknown");
    }
}

// OSL_1 and OSL_2 both give "1p", so a file name does not tell which port was calibrated. A type
// not listed here also ends up as "1p".
QString portsToken(CalType type)
{
    switch (type) {
    case CalType::OSL_12:
    case CalType::SOLT_12:
    case CalType::Through_12:
    case CalType::TRL_12:
        return QStringLiteral("2p");
    default:
        return QStringLiteral("1p");
    }
}

QString originToken(CalibrationFileOrigin origin)
{
    switch (origin) {
    case CalibrationFileOrigin::ManualCalibration:
        return QStringLiteral("mc");
    case CalibrationFileOrigin::ElectronicCalibration:
        return QStringLiteral("ec");
    default:
        return QStringLiteral("cal");
    }
}

// False for a missing, non-numeric or non-finite field; the value then keeps what it held before.
bool readFiniteField(const QJsonObject &object, const QString &key, double *value)
{
    return CalibrationJson::finiteNumber(object.value(key), value);
}

// Folds open, size and read failures into one false, for callers that report no reason.
bool readBytes(const QString &path, QByteArray *bytes)
{
    return CalibrationJson::readFile(path, bytes) == CalibrationJson::ReadStatus::Ok;
}

} // namespace

QString buildCalibrationFileName(CalType type, CalibrationFileOrigin origin, const Config &config,
                                 const QDateTime &timestamp)
{
    const QDateTime when = timestamp.isValid() ? timestamp : QDateTime::currentDateTime();
    // A two-port SOLT from an electronic calibration starts with "ec_2p_solt_"; the range, power
    // and bandwidth tokens come from the config.
    return QStringLiteral("%1_%2_%3_%4_%5_%6_%7")
        .arg(originToken(origin), portsToken(type), typeToken(type), frequencyRangeFileToken(config),
             powerFileToken(config), ifBandwidthFileToken(config),
             when.toString(QStringLiteral("yyMMdd_HHmmss")));
}

// These words are stored in files and matched again by readCalibrationOrigin, so they must stay in
// step with it and must not be translated.
QString isolationSourceName(IsolationSource source)
{
    switch (source) {
    case IsolationSource::Factory:
        return QStringLiteral("factory");
    case IsolationSource::User:
        return QStringLiteral("user");
    default:
        return QStringLiteral("none");
    }
}

// Stored metadata beats the hint, and a stored source beats the guess from measurements. With a
// true hint, no metadata and measured isolation points, the result is {true, Factory}.
CalibrationOrigin readCalibrationOrigin(const QByteArray &document, bool defaultHint)
{
    CalibrationOrigin origin;
    origin.defaultCalibration = defaultHint;
    QJsonObject root;
    if (!CalibrationJson::parseObject(document, &root))
        return origin;
    const QJsonObject metadata = root.value(lumetraKey).toObject();
    const QJsonValue flag = metadata.value(QStringLiteral("defaultCalibration"));
    // A missing flag or one that is not a boolean leaves the hint in place.
    if (flag.isBool())
        origin.defaultCalibration = flag.toBool();
    // Once the key is present it settles the source: an unknown word leaves None, and the
    // measurements are not consulted.
    if (metadata.contains(QStringLiteral("isolationSource"))) {
        const QString token =
            CalibrationJson::metadataToken(metadata.value(QStringLiteral("isolationSource")));
        if (token == QLatin1String("factory"))
            origin.isolationSource = IsolationSource::Factory;
        else if (token == QLatin1String("user"))
            origin.isolationSource = IsolationSource::User;
    } else if (calibrationObjectHasIsolation(root)) {
        // Older files carry no source: the caller's hint tells factory from user data.
        origin.isolationSource = defaultHint ? IsolationSource::Factory : IsolationSource::User;
    }
    return origin;
}

bool writeCalibrationOrigin(const QString &path, const CalibrationOrigin &origin, QString *error)
{
    QByteArray bytes;
    switch (CalibrationJson::readFile(path, &bytes)) {
    case CalibrationJson::ReadStatus::Ok:
        break;
    case CalibrationJson::ReadStatus::OpenFailed:
        setError(error, text("Unable to open calibration file: %1").arg(path));
        return false;
    // Read errors and files over the size limit share this message.
    default:
        setError(error, text("Failed to read calibration file: %1").arg(path));
        return false;
    }
    QJsonObject root;
    // The document must parse before anything is written, so a damaged file is reported and not
    // replaced by bare metadata.
    if (!CalibrationJson::parseObject(bytes, &root)) {
        setError(error, text("Calibration file is not a valid JSON object."));
        return false;
    }
    // Starts from the existing metadata so that a sweep record beside these two keys is kept. A
    // missing or non-object value becomes an empty object.
    QJsonObject metadata = root.value(lumetraKey).toObject();
    metadata.insert(QStringLiteral("defaultCalibration"), origin.defaultCalibration);
    metadata.insert(QStringLiteral("isolationSource"), isolationSourceName(origin.isolationSource));
    root.insert(lumetraKey, metadata);
    switch (CalibrationJson::writeObject(path, root)) {
    case CalibrationJson::WriteStatus::Ok:
        return true;
    case CalibrationJson::WriteStatus::OpenFailed:
        setError(error, text("Unable to write calibration file: %1").arg(path));
        return false;
    case CalibrationJson::WriteStatus::ShortWrite:
        setError(error, text("Failed to write calibration origin metadata."));
        return false;
    case CalibrationJson::WriteStatus::CommitFailed:
        setError(error, text("Failed to commit calibration origin metadata."));
        return false;
    }
    // Reached only for a status that the switch does not list.
    return false;
}

bool calibrationObjectHasIsolation(const QJsonObject &root)
{
    const QJsonArray measurements = root.value(QStringLiteral("measurements")).toArray();
    for (const QJsonValue &value : measurements) {
        const QJsonObject measurement = value.toObject();
        // An Isolation entry without points does not count, and the scan goes on, since a later
        // entry may still hold data.
        if (CalibrationJson::isType(measurement, QStringLiteral("Isolation")) &&
            !CalibrationJson::measurementPoints(measurement).isEmpty())
            return true;
    }
    return false;
}

// False means either no isolation data or a document that does not parse; callers cannot tell the
// two apart.
bool calibrationDataHasIsolation(const QByteArray &document)
{
    QJsonObject root;
    return CalibrationJson::parseObject(document, &root) && calibrationObjectHasIsolation(root);
}

bool calibrationFileHasIsolation(const QString &path)
{
    QByteArray bytes;
    return readBytes(path, &bytes) && calibrationDataHasIsolation(bytes);
}

QJsonArray firstMeasurementPoints(const QJsonObject &root)
{
    // Qt's conversions turn a missing or wrongly typed level into an empty one, so a malformed
    // document yields no points instead of an error.
    const QJsonArray measurements = root.value(QStringLiteral("measurements")).toArray();
    for (const QJsonValue &value : measurements) {
        const QJsonArray points = CalibrationJson::measurementPoints(value.toObject());
        if (!points.isEmpty())
            return points;
    }
    return {};
}

// These key names, their units and the version are the stored format that
// parseCalibrationSweepObject reads back, so both functions must change together.
QJsonObject buildCalibrationSweepObject(const Config &config)
{
    QJsonObject sweep;
    FreqProfile freq;
    PowerProfile power;
    if (freqProfileOf(config, &freq)) {
        sweep.insert(QStringLiteral("version"), 1);
        sweep.insert(QStringLiteral("mode"), QStringLiteral("frequency"));
        sweep.insert(QStringLiteral("startFrequencyHz"), freq.startFreq);
        sweep.insert(QStringLiteral("stopFrequencyHz"), freq.stopFreq);
        // Counts go in as double, which holds each 32-bit integer exactly; a cast to int would
        // turn counts above 2147483647 negative.
        sweep.insert(QStringLiteral("points"), double(freq.points));
        sweep.insert(QStringLiteral("sweepType"), int(freq.sweepType));
        sweep.insert(QStringLiteral("powerDbm"), freq.powerLevel);
        sweep.insert(QStringLiteral("ifBandwidthHz"), freq.ifbw);
        sweep.insert(QStringLiteral("dwellTimeSeconds"), freq.dwellTime);
        sweep.insert(QStringLiteral("averageCount"), double(freq.average));
        sweep.insert(QStringLiteral("sParameters"), int(freq.sParams));
    } else if (powerProfileOf(config, &power)) {
        sweep.insert(QStringLiteral("version"), 1);
        sweep.insert(QStringLiteral("mode"), QStringLiteral("power"));
        sweep.insert(QStringLiteral("centerFrequencyHz"), power.cwFreq);
        sweep.insert(QStringLiteral("startPowerDbm"), power.startPower);
        sweep.insert(QStringLiteral("stopPowerDbm"), power.stopPower);
        sweep.insert(QStringLiteral("points"), double(power.points));
        sweep.insert(QStringLiteral("ifBandwidthHz"), power.ifbw);
        sweep.insert(QStringLiteral("dwellTimeSeconds"), power.dwellTime);
        sweep.insert(QStringLiteral("averageCount"), double(power.average));
        sweep.insert(QStringLiteral("sParameters"), int(power.sParams));
    }
    return sweep;
}

bool writeCalibrationSweep(const QString &path, const Config &config, QString *error)
{
    const QJsonObject sweep = buildCalibrationSweepObject(config);
    // Tested before the file is touched, so an unsupported configuration cannot replace an earlier
    // record with an empty one.
    if (sweep.isEmpty()) {
        setError(error, text("Unsupported sweep configuration"));
        return false;
    }
    QByteArray bytes;
    QString detail;
    if (CalibrationJson::readFile(path, &bytes, &detail) != CalibrationJson::ReadStatus::Ok) {
        setError(error, detail);
        return false;
    }
    QJsonObject root;
    if (!CalibrationJson::parseObject(bytes, &root, &detail)) {
        setError(error, detail);
        return false;
    }
    QJsonObject metadata = root.value(lumetraKey).toObject();
    // Replaces an earlier record as a whole, so no power-sweep keys linger after a change to a
    // frequency sweep. The origin keys beside it stay.
    metadata.insert(sweepKey, sweep);
    root.insert(lumetraKey, metadata);
    if (CalibrationJson::writeObject(path, root, &detail) != CalibrationJson::WriteStatus::Ok) {
        setError(error, detail);
        return false;
    }
    return true;
}

bool readUnsignedJsonField(const QJsonObject &object, const QString &key, quint32 *value)
{
    double number = 0.0;
    if (!readFiniteField(object, key, &number))
        return false;
    // The range test must precede the cast, because converting an out-of-range double to quint32
    // is undefined. 201 passes; 200.5, -1 and 4294967296 fail.
    if (number < 0.0 || number > double(std::numeric_limits<quint32>::max()) || std::floor(number) != number)
        return false;
    if (value)
        *value = quint32(number);
    return true;
}

// All or nothing: each field of the mode must be present and well formed, and the config is filled
// only after the checks have passed.
CalibrationSweep parseCalibrationSweepObject(const QJsonObject &root)
{
    CalibrationSweep result;
    const QJsonObject sweep = root.value(lumetraKey).toObject().value(sweepKey).toObject();
    // A missing record, a missing version and a fractional one all read as 0 and end here, like
    // any version other than 1.
    if (sweep.value(QStringLiteral("version")).toInt(0) != 1)
        return result;
    const QString mode = sweep.value(QStringLiteral("mode")).toString();
    if (mode == QLatin1String("frequency")) {
        FreqProfile profile;
        quint32 sweepType = 0;
        quint32 mask = 0;
        if (!readFiniteField(sweep, QStringLiteral("startFrequencyHz"), &profile.startFreq) ||
            !readFiniteField(sweep, QStringLiteral("stopFrequencyHz"), &profile.stopFreq) ||
            !readUnsignedJsonField(sweep, QStringLiteral("points"), &profile.points) ||
            !readUnsignedJsonField(sweep, QStringLiteral("sweepType"), &sweepType) ||
            !readFiniteField(sweep, QStringLiteral("powerDbm"), &profile.powerLevel) ||
            !readFiniteField(sweep, QStringLiteral("ifBandwidthHz"), &profile.ifbw) ||
            !readFiniteField(sweep, QStringLiteral("dwellTimeSeconds"), &profile.dwellTime) ||
            !readUnsignedJsonField(sweep, QStringLiteral("averageCount"), &profile.average) ||
            !readUnsignedJsonField(sweep, QStringLiteral("sParameters"), &mask))
            return result;
        // The mask and sweep type are checked as 32-bit values before they are narrowed; a mask of
        // 256 cast straight to quint8 would become 0 and look valid.
        if (profile.points == 0 || profile.average == 0 || mask > 255 || sweepType > 1)
            return result;
        profile.sweepType = VnaRecords::SweepType(sweepType);
        profile.sParams = quint8(mask);
        result.config.mode = VnaRecords::Mode::FreqSweep;
        result.config.profile = QVariant::fromValue(profile);
    } else if (mode == QLatin1String("power")) {
        PowerProfile profile;
        quint32 mask = 0;
        if (!readFiniteField(sweep, QStringLiteral("centerFrequencyHz"), &profile.cwFreq) ||
            !readFiniteField(sweep, QStringLiteral("startPowerDbm"), &profile.startPower) ||
            !readFiniteField(sweep, QStringLiteral("stopPowerDbm"), &profile.stopPower) ||
            !readUnsignedJsonField(sweep, QStringLiteral("points"), &profile.points) ||
            !readFiniteField(sweep, QStringLiteral("ifBandwidthHz"), &profile.ifbw) ||
            !readFiniteField(sweep, QStringLiteral("dwellTimeSeconds"), &profile.dwellTime) ||
            !readUnsignedJsonField(sweep, QStringLiteral("averageCount"), &profile.average) ||
            !readUnsignedJsonField(sweep, QStringLiteral("sParameters"), &mask))
            return result;
        if (profile.points == 0 || profile.average == 0 || mask > 255)
            return result;
        profile.sParams = quint8(mask);
        result.config.mode = VnaRecords::Mode::PowerSweep;
        result.config.profile = QVariant::fromValue(profile);
    } else {
        return result;
    }
    // The record stores no revisions or origin, so they get a fixed 0; sameSweepConfiguration does
    // not compare them.
    result.config.profileRevision = 0;
    result.config.controlRevision = 0;
    result.config.origin = 0;
    // Set last, so that each early return above leaves the record invalid.
    result.valid = true;
    return result;
}

CalibrationSweep parseCalibrationSweep(const QByteArray &document)
{
    QJsonObject root;
    if (!CalibrationJson::parseObject(document, &root))
        return {};
    return parseCalibrationSweepObject(root);
}

CalibrationSweep readCalibrationSweep(const QString &path)
{
    QByteArray bytes;
    if (!readBytes(path, &bytes))
        return {};
    return parseCalibrationSweep(bytes);
}

// The average count and the S-parameter mask are recorded but not compared, so changing only those
// keeps a match. The valid flag is not tested here; calibrationMatchesSweep tests it before
// calling.
bool sameSweepConfiguration(const CalibrationSweep &recorded, const Config &current)
{
    if (recorded.config.mode != current.mode)
        return false;
    FreqProfile a;
    FreqProfile b;
    if (freqProfileOf(recorded.config, &a)) {
        if (!freqProfileOf(current, &b))
            return false;
        // Full equality comes first. Failing that, the zero-span rule below looks only at
        // frequency and power: a record from 1000 to 2000 covers a sweep fixed at 1500 with the
        // same power, whatever its points, bandwidth or dwell time.
        if (sameValue(a.startFreq, b.startFreq) && sameValue(a.stopFreq, b.stopFreq) &&
            sameValue(a.powerLevel, b.powerLevel) && a.points == b.points && a.sweepType == b.sweepType &&
            sameValue(a.ifbw, b.ifbw) && sameValue(a.dwellTime, b.dwellTime))
            return true;
        // A zero-span sweep inside the calibrated range is corrected by interpolation.
        return sameValue(b.startFreq, b.stopFreq) && withinSpan(b.startFreq, a.startFreq, a.stopFreq) &&
               sameValue(a.powerLevel, b.powerLevel);
    }
    PowerProfile p;
    PowerProfile q;
    if (powerProfileOf(recorded.config, &p)) {
        if (!powerProfileOf(current, &q))
            return false;
        // There is no span rule for power: a sweep inside the recorded range does not match, nor
        // does one with start and stop swapped.
        return sameValue(p.cwFreq, q.cwFreq) && sameValue(p.startPower, q.startPower) &&
               sameValue(p.stopPower, q.stopPower) && p.points == q.points && sameValue(p.ifbw, q.ifbw) &&
               sameValue(p.dwellTime, q.dwellTime);
    }
    return false;
}

// Judges by the sweep record when it is valid and otherwise by the measured frequencies, which say
// nothing about power, bandwidth or dwell time.
bool calibrationMatchesSweep(const QByteArray &document, const Config &current)
{
    QJsonObject root;
    // A "frequencyGrid" key in the root rules out a match, whatever sweep record the document
    // holds.
    if (!CalibrationJson::parseObject(document, &root) || root.contains(QStringLiteral("frequencyGrid")))
        return false;
    const CalibrationSweep recorded = parseCalibrationSweepObject(root);
    // A valid record has the last word: its mismatch does not fall through to the points. An
    // invalid or absent one does.
    if (recorded.valid)
        return sameSweepConfiguration(recorded, current);

    // Without a sweep record only the measured points can tell.
    FreqProfile profile;
    // The fallback compares frequencies only, so a current power sweep cannot match without a
    // record.
    if (!freqProfileOf(current, &profile))
        return false;
    const QJsonArray points = firstMeasurementPoints(root);
    quint64 count = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    for (const QJsonValue &point : points) {
        double frequency = 0.0;
        // Skipped points are not counted either, so for a swept range they make the count fall
        // short of the profile's points.
        if (!CalibrationJson::finiteNumber(point.toObject().value(QStringLiteral("frequency")), &frequency))
            continue;
        // The first usable point seeds both bounds; otherwise the initial 0.0 would remain the
        // minimum for positive frequencies.
        minimum = count == 0 ? frequency : std::min(minimum, frequency);
        maximum = count == 0 ? frequency : std::max(maximum, frequency);
        ++count;
    }
    // Without a usable point the bounds are still their initial 0.0 and must not be compared.
    if (count == 0)
        return false;
    // A zero-span sweep needs no equal point count, only a frequency inside the measured range.
    if (sameValue(profile.startFreq, profile.stopFreq))
        return withinSpan(profile.startFreq, minimum, maximum);
    // Points at 1000, 1500 and 2000 match a 3-point sweep from 1000 to 2000. The spacing between
    // the ends is not compared.
    return count == profile.points && sameValue(minimum, profile.startFreq) &&
           sameValue(maximum, profile.stopFreq);
}

bool calibrationFileMatchesSweep(const QString &path, const Config &current)
{
    QByteArray bytes;
    return readBytes(path, &bytes) && calibrationMatchesSweep(bytes, current);
}

QString activeCalibrationFilePath()
{
    const QString session = sessionDirectoryPath();
    // Caught before the name is appended, as an empty folder would otherwise give a path in the
    // file system root.
    if (session.isEmpty())
        return QString();
    return QDir::cleanPath(session + QStringLiteral("/active_calibration.cal"));
}

bool writeCalibrationDocument(const QString &path, const QJsonObject &root, QString *error)
{
    QString detail;
    if (CalibrationJson::writeObject(path, root, &detail) != CalibrationJson::WriteStatus::Ok) {
        // The two-argument arg fills both markers in one pass, so a percent sequence within the
        // path is not taken for a marker.
        setError(error, text("Unable to write calibration file: %1 (%2)").arg(path, detail));
        return false;
    }
    return true;
}

// Copies the bytes without parsing them, so key order and formatting stay the same, but the
// content is not checked to be JSON. The source is read completely before the target is opened,
// and readFile's size limit applies.
bool replaceCalibrationFile(const QString &sourcePath, const QString &targetPath, QString *error)
{
    QByteArray bytes;
    QString detail;
    if (CalibrationJson::readFile(sourcePath, &bytes, &detail) != CalibrationJson::ReadStatus::Ok) {
        setError(error, text("Unable to read calibration file: %1 (%2)").arg(sourcePath, detail));
        return false;
    }
    if (CalibrationJson::writeBytes(targetPath, bytes, &detail) != CalibrationJson::WriteStatus::Ok) {
        setError(error, text("Unable to write calibration file: %1 (%2)").arg(targetPath, detail));
        return false;
    }
    return true;
}
