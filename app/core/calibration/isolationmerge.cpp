/*
 * Completes a calibration candidate with the factory's Isolation measurement when the candidate
 * has no valid one of its own. The candidate's SOLT measurements supply the target frequency grid,
 * the factory document is parsed and matched to the device, and its Isolation is interpolated onto
 * that grid and appended. Grids travel between the steps as JSON arrays of strictly rising
 * frequencies. A candidate with a valid Isolation comes back unchanged. The grid builder at the
 * end makes such arrays from sweep settings instead of measured points.
 */
#include "calibration/isolationmerge.h"

#include "calibration/calibrationjson.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Calibration", source);
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

const QString isolationType = QStringLiteral("Isolation");

// Compares exactly, without a tolerance. A non-number would read as 0 here, so callers pass arrays
// made by frequencyGridOfPoints, which holds finite numbers only.
bool sameGrid(const QJsonArray &a, const QJsonArray &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i).toDouble() != b.at(i).toDouble())
            return false;
    }
    return true;
}

// An entry that is not an object converts to an empty one, so it fails in the same way as a
// missing "real" or "imag".
bool readComplex(const QJsonValue &entry, double *re, double *im)
{
    const QJsonObject object = entry.toObject();
    return CalibrationJson::finiteNumber(object.value(QStringLiteral("real")), re) &&
           CalibrationJson::finiteNumber(object.value(QStringLiteral("imag")), im);
}

IsolationMergeResult failure(const QString &message)
{
    IsolationMergeResult result;
    result.error = message;
    return result;
}

} // namespace

// Collects the frequencies in order and refuses fewer than two points, a non-finite value or a
// step that does not rise. *grid is written only on success and may be null when just the verdict
// matters.
bool frequencyGridOfPoints(const QJsonArray &points, QJsonArray *grid, QString *error)
{
    if (points.size() < 2) {
        setError(error, text("Calibration measurement contains fewer than two data points."));
        return false;
    }
    QJsonArray values;
    double previous = 0.0;
    for (int i = 0; i < points.size(); ++i) {
        double frequency = 0.0;
        if (!CalibrationJson::finiteNumber(points.at(i).toObject().value(QStringLiteral("frequency")),
                                           &frequency)) {
            setError(error, text("ISO measurement contains an invalid frequency."));
            return false;
        }
        // The first value has no predecessor and need only be finite, so a grid may start at 0.
        // With 1e6, 2e6, 2e6 the third value is refused.
        if (i > 0 && !(frequency > previous)) {
            setError(error, text("ISO frequency grid is not strictly increasing."));
            return false;
        }
        values.append(frequency);
        previous = frequency;
    }
    if (grid)
        *grid = values;
    return true;
}

// Applies the same rules as frequencyGridOfPoints to a bare array of numbers, with messages about
// the target grid. Interpolation depends on the strict order, as equal neighbours would make it
// divide by zero.
bool frequencyValuesOfGrid(const QJsonArray &grid, QList<double> *values, QString *error)
{
    if (grid.size() < 2) {
        setError(error, text("Target frequency grid contains fewer than two points."));
        return false;
    }
    QList<double> list;
    list.reserve(grid.size());
    for (int i = 0; i < grid.size(); ++i) {
        double frequency = 0.0;
        if (!CalibrationJson::finiteNumber(grid.at(i), &frequency)) {
            setError(error, text("Target frequency grid contains an invalid value."));
            return false;
        }
        if (i > 0 && !(frequency > list.last())) {
            setError(error, text("Target frequency grid is not strictly increasing."));
            return false;
        }
        list.append(frequency);
    }
    if (values)
        *values = list;
    return true;
}

// Wants "S" as two rows of two complex entries at every point. An empty array passes, so callers
// run frequencyGridOfPoints first to insist on at least two points.
bool validateIsolationMatrix(const QJsonArray &points, QString *error)
{
    for (const QJsonValue &point : points) {
        const QJsonValue s = point.toObject().value(QStringLiteral("S"));
        const QJsonArray rows = s.toArray();
        // Once complete turns false the loop stops, so a bad first row is not followed by a look
        // at the second.
        bool complete = s.isArray() && rows.size() == 2;
        for (int r = 0; complete && r < 2; ++r)
            complete = rows.at(r).isArray() && rows.at(r).toArray().size() == 2;
        if (!complete) {
            setError(error, text("ISO data does not contain a complete two-port matrix."));
            return false;
        }
        for (const QJsonValue &row : rows) {
            for (const QJsonValue &entry : row.toArray()) {
                double re = 0.0;
                double im = 0.0;
                if (!readComplex(entry, &re, &im)) {
                    setError(error, text("ISO data contains an invalid complex value."));
                    return false;
                }
            }
        }
    }
    return true;
}

// One valid Isolation is enough. Broken ones are skipped without an error, which lets the merge
// replace them with the factory's.
bool hasValidIsolationMeasurement(const QJsonObject &root)
{
    const QJsonArray measurements = root.value(QStringLiteral("measurements")).toArray();
    for (const QJsonValue &value : measurements) {
        const QJsonObject measurement = value.toObject();
        if (!CalibrationJson::isType(measurement, isolationType))
            continue;
        const QJsonArray points = CalibrationJson::measurementPoints(measurement);
        if (frequencyGridOfPoints(points, nullptr) && validateIsolationMatrix(points))
            return true;
    }
    return false;
}

// Demands that all non-Isolation measurements with points share one grid, since a single Isolation
// has to fit them all. Measurements without points are ignored, but a candidate made up only of
// those is refused.
bool candidateSoltGrid(const QJsonObject &candidate, QJsonArray *grid, QString *error)
{
    QJsonArray first;
    bool found = false;
    const QJsonArray measurements = candidate.value(QStringLiteral("measurements")).toArray();
    for (const QJsonValue &value : measurements) {
        const QJsonObject measurement = value.toObject();
        const QJsonArray points = CalibrationJson::measurementPoints(measurement);
        if (CalibrationJson::isType(measurement, isolationType) || points.isEmpty())
            continue;
        QJsonArray current;
        if (!frequencyGridOfPoints(points, &current, error))
            return false;
        if (!found) {
            first = current;
            found = true;
        } else if (!sameGrid(first, current)) {
            setError(error, text("Candidate SOLT frequency grids do not match."));
            return false;
        }
    }
    if (!found) {
        setError(error, text("Candidate SOLT does not contain a measured frequency grid."));
        return false;
    }
    if (grid)
        *grid = first;
    return true;
}

// Checks the header, finds the Isolation and the SOLT grid, and compares their frequencies if an
// Isolation is required. A null document asks for the verdict only.
bool parseTwoPortSoltDocument(const QByteArray &data, bool requireIsolation, TwoPortSoltDocument *document,
                              QString *error)
{
    // Resetting first means a failed parse leaves an empty document and no remains of an earlier
    // one.
    if (document)
        *document = TwoPortSoltDocument();
    QJsonObject root;
    if (!CalibrationJson::parseObject(data, &root)) {
        setError(error, text("Calibration file is not a valid JSON object."));
        return false;
    }
    if (root.value(QStringLiteral("format")).toInt() != 3 ||
        root.value(QStringLiteral("type")).toString().compare(QLatin1String("SOLT"), Qt::CaseInsensitive) !=
            0) {
        setError(error, text("Only format 3 two-port SOLT calibration is supported."));
        return false;
    }
    const QJsonArray ports = root.value(QStringLiteral("ports")).toArray();
    if (ports.size() != 2 || ports.at(0).toInt() != 1 || ports.at(1).toInt() != 2) {
        setError(error, text("Baseline ISO only supports VNA ports 1 and 2."));
        return false;
    }
    const QString device = root.value(QStringLiteral("device")).toString().trimmed();
    // The identifier has to be present, but whether it belongs to the current instrument is left
    // to the caller.
    if (device.isEmpty()) {
        setError(error, text("Calibration file does not contain a device identifier."));
        return false;
    }

    QJsonObject isolation;
    int isolationCount = 0;
    QJsonArray soltGrid;
    bool haveGrid = false;
    const QJsonArray measurements = root.value(QStringLiteral("measurements")).toArray();
    for (const QJsonValue &value : measurements) {
        const QJsonObject measurement = value.toObject();
        if (CalibrationJson::isType(measurement, isolationType)) {
            // Counting goes on past the first match so that duplicates can be refused later.
            // Without requireIsolation, the last one found is returned, or an empty object if
            // there is none.
            ++isolationCount;
            isolation = measurement;
            continue;
        }
        const QJsonArray points = CalibrationJson::measurementPoints(measurement);
        // The first measurement with points sets the grid and later ones are not compared with it
        // here; candidateSoltGrid makes that comparison for candidates.
        if (haveGrid || points.isEmpty())
            continue;
        if (!frequencyGridOfPoints(points, &soltGrid, error))
            return false;
        haveGrid = true;
    }
    if (!haveGrid) {
        setError(error, text("SOLT calibration does not contain a frequency grid for comparison."));
        return false;
    }
    if (requireIsolation) {
        if (isolationCount != 1) {
            setError(error, text("Calibration file must contain exactly one ISO measurement."));
            return false;
        }
        const QJsonArray points = CalibrationJson::measurementPoints(isolation);
        QJsonArray isolationGrid;
        // The grid is checked before the matrices, which settles the empty case that
        // validateIsolationMatrix would accept.
        if (!frequencyGridOfPoints(points, &isolationGrid, error) || !validateIsolationMatrix(points, error))
            return false;
        if (!sameGrid(isolationGrid, soltGrid)) {
            setError(error, text("ISO and SOLT frequency grids do not match exactly."));
            return false;
        }
    }
    if (document) {
        document->root = root;
        document->isolation = isolation;
        document->grid = soltGrid;
        document->device = device;
    }
    return true;
}

bool validateIsolationDocument(const QByteArray &data, QString *error)
{
    return parseTwoPortSoltDocument(data, true, nullptr, error);
}

// Interpolates linearly between neighbouring source points, with the real and imaginary parts
// handled separately. Other members of the measurement are copied along, and *resampled is written
// only when the whole grid has succeeded.
bool resampleIsolation(const QJsonObject &isolation, const QJsonArray &targetGrid, QJsonObject *resampled,
                       QString *error)
{
    const QJsonObject data = isolation.value(QStringLiteral("data")).toObject();
    const QJsonArray source = data.value(QStringLiteral("points")).toArray();
    QJsonArray sourceGrid;
    // After this check the later readComplex calls cannot fail, which is why their results are not
    // tested. It also makes source and sourceGrid match index by index.
    if (!frequencyGridOfPoints(source, &sourceGrid, error) || !validateIsolationMatrix(source, error))
        return false;
    QList<double> from;
    QList<double> to;
    if (!frequencyValuesOfGrid(sourceGrid, &from, error) || !frequencyValuesOfGrid(targetGrid, &to, error))
        return false;
    // Both lists rise strictly, so testing the two ends covers all values between them. The search
    // loop below depends on this to stay inside the list.
    if (to.first() < from.first() || to.last() > from.last()) {
        // The factory Isolation is never extrapolated.
        setError(error, text("Target frequency grid exceeds the factory Isolation range."));
        return false;
    }

    QJsonArray points;
    // j is never reset: the targets rise too, so one pass over the source serves them all.
    int j = 0;
    for (const double f : to) {
        // Stops at the first source frequency not below f, and one exists because f is at most the
        // last. If it lies above f, then j is at least 1, since f is not below the first, and j -
        // 1 is valid.
        while (from.at(j) < f)
            ++j;
        QJsonObject point;
        // An exact hit copies the source point, so its values are not altered by rounding.
        if (from.at(j) == f) {
            point = source.at(j).toObject();
        } else {
            const double f0 = from.at(j - 1);
            const double f1 = from.at(j);
            // t runs from 0 at the lower point to 1 at the upper. For f = 1.25e6 between 1e6 and
            // 2e6, t is 0.25, and real parts 0.004 and 0.008 give 0.75 * 0.004 + 0.25 * 0.008 =
            // 0.005.
            const double t = (f - f0) / (f1 - f0);
            // Starting from the lower point carries its other members over; "S" and "frequency"
            // are replaced below.
            point = source.at(j - 1).toObject();
            const QJsonArray lowRows = point.value(QStringLiteral("S")).toArray();
            const QJsonArray highRows = source.at(j).toObject().value(QStringLiteral("S")).toArray();
            QJsonArray rows;
            for (int r = 0; r < 2; ++r) {
                const QJsonArray low = lowRows.at(r).toArray();
                const QJsonArray high = highRows.at(r).toArray();
                QJsonArray row;
                for (int c = 0; c < 2; ++c) {
                    double re0 = 0.0, im0 = 0.0, re1 = 0.0, im1 = 0.0;
                    readComplex(low.at(c), &re0, &im0);
                    readComplex(high.at(c), &re1, &im1);
                    const double re = (1.0 - t) * re0 + t * re1;
                    const double im = (1.0 - t) * im0 + t * im1;
                    // JSON has no form for infinity or NaN, so such a result ends the resampling
                    // instead of being stored.
                    if (!std::isfinite(re) || !std::isfinite(im)) {
                        setError(error, text("Interpolated ISO data contains an invalid complex value."));
                        return false;
                    }
                    QJsonObject entry = low.at(c).toObject();
                    entry.insert(QStringLiteral("real"), re);
                    entry.insert(QStringLiteral("imag"), im);
                    row.append(entry);
                }
                rows.append(row);
            }
            point.insert(QStringLiteral("S"), rows);
        }
        // An interpolated point still holds the lower neighbour's frequency, so it has to be
        // overwritten with the target's.
        point.insert(QStringLiteral("frequency"), f);
        points.append(point);
    }

    QJsonObject newData = data;
    newData.insert(QStringLiteral("points"), points);
    QJsonObject result = isolation;
    result.insert(QStringLiteral("data"), newData);
    if (resampled)
        *resampled = result;
    return true;
}

// Returns either the candidate untouched, with its own Isolation, or a copy holding the resampled
// factory one. The candidate passed in is not modified, and an error result carries a message.
IsolationMergeResult mergeFactoryIsolation(const QJsonObject &candidate, const QByteArray &factoryData,
                                           const QString &deviceUid, const QJsonArray &targetGrid)
{
    if (candidate.value(QStringLiteral("format")).toInt() != 3)
        return failure(text("Candidate calibration format is invalid."));
    const QString type = candidate.value(QStringLiteral("type")).toString();
    // "None" is accepted beside "SOLT", and the type is copied into the result as it was.
    if (type.compare(QLatin1String("None"), Qt::CaseInsensitive) != 0 &&
        type.compare(QLatin1String("SOLT"), Qt::CaseInsensitive) != 0)
        return failure(text("Candidate calibration type is invalid."));
    // This comes before the factory data is parsed, so a candidate with its own Isolation succeeds
    // even if factoryData is unusable and targetGrid is empty.
    if (hasValidIsolationMeasurement(candidate)) {
        // The user measured Isolation; it wins over the factory's.
        IsolationMergeResult result;
        result.ok = true;
        result.document = candidate;
        result.isolationSource = IsolationSource::User;
        return result;
    }
    TwoPortSoltDocument factory;
    QString error;
    if (!parseTwoPortSoltDocument(factoryData, true, &factory, &error))
        return failure(error);
    const QString uid = deviceUid.trimmed();
    // The current device must be known and equal to the factory file's, because Isolation
    // describes one particular instrument. The comparison is exact and uses trimmed text on both
    // sides.
    if (uid.isEmpty() || uid != factory.device)
        return failure(text("Factory Isolation does not match the current VNA device."));
    QJsonObject isolation;
    if (!resampleIsolation(factory.isolation, targetGrid, &isolation, &error))
        return failure(error);

    // Isolation entries still in the candidate failed validation above. Dropping them before
    // appending leaves exactly one in the result, as parseTwoPortSoltDocument requires; the other
    // measurements keep their order.
    QJsonArray measurements;
    const QJsonArray existing = candidate.value(QStringLiteral("measurements")).toArray();
    for (const QJsonValue &value : existing) {
        if (!CalibrationJson::isType(value.toObject(), isolationType))
            measurements.append(value);
    }
    measurements.append(isolation);
    IsolationMergeResult result;
    result.ok = true;
    result.document = candidate;
    result.document.insert(QStringLiteral("measurements"), measurements);
    result.isolationSource = IsolationSource::Factory;
    result.merged = true;
    return result;
}

// Works out the target grid from the candidate's own measurements and passes it on to
// mergeFactoryIsolation.
IsolationMergeResult buildIsolationMergeDocument(const QJsonObject &candidate, const QByteArray &factoryData,
                                                 const QString &deviceUid)
{
    // The empty grid is not read on this path. Going through candidateSoltGrid instead would
    // refuse a candidate that has a valid Isolation but differing SOLT grids.
    if (hasValidIsolationMeasurement(candidate))
        return mergeFactoryIsolation(candidate, factoryData, deviceUid, QJsonArray());
    QJsonArray grid;
    QString error;
    if (!candidateSoltGrid(candidate, &grid, &error))
        return failure(error);
    return mergeFactoryIsolation(candidate, factoryData, deviceUid, grid);
}

// Returns whole-hertz frequencies from start to stop inclusive, or an empty array if the request
// cannot give a strictly rising grid with that many points. Callers have to treat empty as a
// refusal.
QJsonArray buildFrequencyGrid(double startHz, double stopHz, quint32 points, bool logarithmic)
{
    // Converting a double of 2^64 or more to quint64 is undefined, so both limits are tested
    // before the casts below.
    constexpr double twoTo64 = 18446744073709551616.0;
    if (points < 2 || !std::isfinite(startHz) || !std::isfinite(stopHz) || startHz < 0.0 ||
        !(startHz < stopHz) || (logarithmic && (startHz <= 0.0 || stopHz <= 0.0)) || startHz >= twoTo64 ||
        stopHz >= twoTo64)
        return {};
    // The fraction is cut off, so the range is tested again as integers: 10.2 to 10.8 Hz passes
    // the first test but becomes 10 to 10 and is refused.
    const quint64 s = quint64(startHz);
    const quint64 e = quint64(stopHz);
    if (e <= s)
        return {};
    // At least two points were required, so last is 1 or more and can be a divisor.
    const quint64 last = points - 1;
    // A grid needs a whole hertz between neighbours; a narrower span would repeat values that
    // every reader of the grid refuses.
    if (e - s < last)
        return {};
    QJsonArray grid;
    if (!logarithmic) {
        const quint64 span = e - s;
        for (quint64 i = 0; i <= last; ++i) {
            // Tests the product before forming it. An overflow would wrap around and give wrong
            // frequencies, so the whole grid is refused.
            if (i != 0 && span > std::numeric_limits<quint64>::max() / i)
                return {};
            // Multiplying before dividing makes the final value land exactly on the stop. From
            // 1000 to 2000 with 4 points this gives 1000, 1333, 1666 and 2000.
            grid.append(double(s + i * span / last));
        }
        return grid;
    }
    // A start such as 0.5 Hz is positive but truncates to 0, which would be a division by zero in
    // the ratio.
    if (s == 0)
        return {};
    // Each value from the closed form, rounded; multiplying an accumulator and truncating
    // drifts below the intended values and misses the stop frequency.
    const double ratio = std::pow(double(e) / double(s), 1.0 / double(last));
    // Remembers the last value after rounding, because rounding can make neighbours equal. From 1
    // to 10 Hz with 10 points the ratio is about 1.29, the second value rounds to 1 again, and the
    // grid is refused.
    quint64 previous = 0;
    // Leaves out the last point, which is appended exactly after the loop. From 100 to 10000 with
    // 3 points the ratio is 10, so the loop gives 100 and 1000.
    for (quint64 i = 0; i < last; ++i) {
        const double value = std::round(double(s) * std::pow(ratio, double(i)));
        // The limit is applied while the value is still a double, which keeps the cast in range
        // near the top.
        quint64 hz = value >= double(e) ? e : quint64(value);
        hz = hz < s ? s : hz;
        // Near the start the logarithmic steps can be below one hertz.
        if (i > 0 && hz <= previous)
            return {};
        grid.append(double(hz));
        previous = hz;
    }
    // If rounding brought the last inner value up to the stop, appending the stop would repeat it,
    // so the grid is refused.
    if (e <= previous)
        return {};
    grid.append(double(e));
    return grid;
}
