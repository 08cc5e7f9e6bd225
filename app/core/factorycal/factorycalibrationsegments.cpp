/*
 * Turns the raw measurements of calibration standards into one checked document. Segments enter
 * through the append function, which tests them against the fixed plan and merges them into an
 * accumulator the caller owns. Assembly then puts the merged measurements on a template and hands
 * the result to the validator, which cuts them up again and replays the same append. The file
 * writer runs that validator too before it touches anything on disk. The level check on traces
 * stands apart: neither append nor validation calls it, so a caller that wants it must convert a
 * measurement to traces and ask.
 */
#include "factorycal/factorycalibrationsegments.h"

#include "files/atomicfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The fixed context is the key under which translations are looked up; a message without a
// translation there comes back as its source text.
QString text(const char *source)
{
    return QCoreApplication::translate("FactoryCalibrationPanel", source);
}

// The result is false in both cases, so a check can report and leave in one return statement. A
// null error pointer just drops the message.
bool fail(QString *error, const char *message)
{
    if (error)
        *error = text(message);
    return false;
}

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

double numberOrNan(const QJsonValue &value)
{
    return value.isDouble() ? value.toDouble() : Nan;
}

bool finiteNumber(const QJsonValue &value)
{
    return value.isDouble() && std::isfinite(value.toDouble());
}

// A missing or non-object "data" yields an empty object, so callers see absent fields and an empty
// point list instead of needing a check of their own.
QJsonObject dataOf(const QJsonObject &measurement)
{
    return measurement.value(QStringLiteral("data")).toObject();
}

QJsonArray pointsOf(const QJsonObject &measurement)
{
    return dataOf(measurement).value(QStringLiteral("points")).toArray();
}

// Calibration files keep the ports inside "data"; a snapshot may also carry them beside it.
QJsonValue portValue(const QJsonObject &measurement, const QString &key)
{
    // Presence decides, not validity: a key beside "data" wins even when its value is unusable,
    // and the inner one is then not consulted.
    if (measurement.contains(key))
        return measurement.value(key);
    return dataOf(measurement).value(key);
}

int portOf(const QJsonObject &measurement, const QString &key)
{
    const QJsonValue value = portValue(measurement, key);
    // A fractional number such as 1.5 falls back to -1 as well, because toInt() takes its default
    // for values that are not whole.
    return value.isDouble() ? value.toInt(-1) : -1;
}

QString typeOf(const QJsonObject &measurement)
{
    return measurement.value(QStringLiteral("type")).toString();
}

bool isOnePort(const QString &type)
{
    return type == QLatin1String("Open") || type == QLatin1String("Short") || type == QLatin1String("Load");
}

double dB(double re, double im)
{
    // Magnitude 1 gives 0 dB and 0.5 about -6.02 dB. Zero would give minus infinity, which is why
    // the trace check refuses zero magnitudes before levels are compared.
    return 20.0 * std::log10(std::sqrt(re * re + im * im));
}

// Gives the last match along with the number of matches. The pointer is null when the count is 0,
// so callers must look at the count before using it.
const FactoryCalibrationMeasurementTrace *findTrace(const QVector<FactoryCalibrationMeasurementTrace> &traces,
                                                    quint32 parameter, int *count)
{
    const FactoryCalibrationMeasurementTrace *found = nullptr;
    *count = 0;
    for (const FactoryCalibrationMeasurementTrace &trace : traces) {
        if (trace.parameter == parameter) {
            ++*count;
            found = &trace;
        }
    }
    return found;
}

bool traceValuesSound(const FactoryCalibrationMeasurementTrace &trace)
{
    const int n = trace.frequencyHz.size();
    // The three arrays run in parallel, and equal sizes are what makes the indexing below valid.
    // An empty trace is refused here, otherwise the loops over its points would accept it without
    // looking at anything.
    if (n < 1 || trace.real.size() != n || trace.imag.size() != n)
        return false;
    for (int i = 0; i < n; ++i) {
        const double f = trace.frequencyHz.at(i);
        const double re = trace.real.at(i);
        const double im = trace.imag.at(i);
        const double magnitude = std::sqrt(re * re + im * im);
        // The magnitude needs its own test because squaring can overflow or underflow: two finite
        // parts of 1e200 give infinity, and two of 1e-200 give 0.
        if (!std::isfinite(f) || !std::isfinite(re) || !std::isfinite(im) || !std::isfinite(magnitude) ||
            !(magnitude > 0.0))
            return false;
        // Both ends of the sweep are allowed, with no tolerance beyond them.
        if (f < FactoryCalibrationStartHz || f > FactoryCalibrationStopHz)
            return false;
        // Strictly rising, so a repeated frequency is refused as well as a step back.
        if (i > 0 && !(f > trace.frequencyHz.at(i - 1)))
            return false;
    }
    return true;
}

bool sameFrequencies(const FactoryCalibrationMeasurementTrace &first,
                     const FactoryCalibrationMeasurementTrace &other)
{
    if (other.frequencyHz.size() != first.frequencyHz.size())
        return false;
    for (int i = 0; i < first.frequencyHz.size(); ++i) {
        const double a = first.frequencyHz.at(i);
        const double b = other.frequencyHz.at(i);
        // The tolerance is relative, with a floor of 1 Hz as its base: at 6 GHz it is 0.006 Hz,
        // enough for rounding noise but far below the grid step.
        if (std::fabs(a - b) > std::max({1.0, std::fabs(a), std::fabs(b)}) * 1e-12)
            return false;
    }
    return true;
}

// Every point's level in dB lies strictly inside (low, high); the bound switches at 100 MHz.
bool levelsWithin(const FactoryCalibrationMeasurementTrace &trace, double lowBelow, double highBelow,
                  double lowAbove, double highAbove)
{
    for (int i = 0; i < trace.frequencyHz.size(); ++i) {
        const double level = dB(trace.real.at(i), trace.imag.at(i));
        // A point at exactly 100 MHz already falls under the upper pair of bounds.
        const bool below = trace.frequencyHz.at(i) < 100e6;
        const double low = below ? lowBelow : lowAbove;
        const double high = below ? highBelow : highAbove;
        // Written as a negated "inside" test so that a NaN level fails too; comparing for
        // "outside" would let it through.
        if (!(level > low && level < high))
            return false;
    }
    return true;
}

// Negated, it serves as the lower bound where a level may be as small as it likes; any finite
// level lies above it.
constexpr double NoBound = std::numeric_limits<double>::infinity();

bool complexObjectSound(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    return value.isObject() && finiteNumber(object.value(QStringLiteral("real"))) &&
           finiteNumber(object.value(QStringLiteral("imag")));
}

// Each type stores its complex values in a different shape: flat for one-port standards, eight
// named fields for Through, a 2x2 array of objects for Isolation. The frequency is left to the
// caller, and an unknown type is refused.
bool pointValuesSound(const QString &type, const QJsonObject &point)
{
    if (isOnePort(type))
        return finiteNumber(point.value(QStringLiteral("real"))) &&
               finiteNumber(point.value(QStringLiteral("imag")));
    if (type == QLatin1String("Through")) {
        const QJsonObject s = point.value(QStringLiteral("Sparam")).toObject();
        for (const char *prefix : {"m11", "m12", "m21", "m22"}) {
            const QString name = QLatin1String(prefix);
            if (!finiteNumber(s.value(name + QLatin1String("_real"))) ||
                !finiteNumber(s.value(name + QLatin1String("_imag"))))
                return false;
        }
        return true;
    }
    if (type == QLatin1String("Isolation")) {
        const QJsonArray rows = point.value(QStringLiteral("S")).toArray();
        if (rows.size() != 2)
            return false;
        for (const QJsonValue &row : rows) {
            const QJsonArray cells = row.toArray();
            if (!row.isArray() || cells.size() != 2 || !complexObjectSound(cells.at(0)) ||
                !complexObjectSound(cells.at(1)))
                return false;
        }
        return true;
    }
    return false;
}

// Works on its own copy and strips the two fields that may differ between segments of one
// standard. Whatever remains, ports and type included, takes part in the comparison made when a
// segment is appended.
QJsonObject withoutPointsAndTimestamp(QJsonObject measurement)
{
    QJsonObject data = dataOf(measurement);
    data.remove(QStringLiteral("points"));
    data.remove(QStringLiteral("timestamp"));
    measurement.insert(QStringLiteral("data"), data);
    return measurement;
}

QJsonObject withPoints(QJsonObject measurement, const QJsonArray &points)
{
    QJsonObject data = dataOf(measurement);
    data.insert(QStringLiteral("points"), points);
    // The inner object is a copy, so it has to be put back for the change to show in the
    // measurement.
    measurement.insert(QStringLiteral("data"), data);
    return measurement;
}

// Sums the sizes of the earlier segments: 0, 100 and 200 for segments 0, 1 and 2. The argument
// must not exceed the number of plan rows, since the array is indexed unchecked.
int segmentFirstPoint(int segment)
{
    int first = 0;
    for (int s = 0; s < segment; ++s)
        first += int(factoryCalibrationSegmentPlan()[size_t(s)].points);
    return first;
}

} // namespace

const std::array<FactoryCalibrationSegmentRow, FactoryCalibrationSegmentCount> &
factoryCalibrationSegmentPlan()
{
    // The rows form one even grid: the step is 5999900 Hz inside each segment and also across the
    // two joints, e.g. 594090100 + 5999900 = 600090000. The sizes add up to 1001. A change to a
    // row must keep the sum and the outer ends in line with the constants in the header, because
    // validation indexes the grid by these sizes.
    static const std::array<FactoryCalibrationSegmentRow, FactoryCalibrationSegmentCount> plan{{
        {100000.0, 594090100.0, 100},
        {600090000.0, 1194080100.0, 100},
        {1200080000.0, 6000000000.0, 801},
    }};
    return plan;
}

double factoryCalibrationNominalFrequency(int segment, int point)
{
    if (segment < 0 || segment >= FactoryCalibrationSegmentCount)
        return Nan;
    const FactoryCalibrationSegmentRow &row = factoryCalibrationSegmentPlan()[size_t(segment)];
    if (point < 0 || point >= int(row.points))
        return Nan;
    // Multiplying before dividing keeps the result exact here, as the products fit a double and
    // the step is a whole number of hertz. Segment 1, point 1 gives 600090000 + 593990100 / 99 =
    // 606089900.
    return row.startHz + (row.stopHz - row.startHz) * double(point) / double(row.points - 1);
}

QStringList factoryCalibrationRequiredKeys()
{
    // The spelling must match what standardKey builds, since validation compares the strings.
    return {QStringLiteral("Open:1"),      QStringLiteral("Short:1"),  QStringLiteral("Load:1"),
            QStringLiteral("Open:2"),      QStringLiteral("Short:2"),  QStringLiteral("Load:2"),
            QStringLiteral("Through:1:2"), QStringLiteral("Isolation")};
}

// One-port standards give a single trace, Through gives four, and Isolation or an unknown type
// gives none. A measurement without points still gives traces, but empty ones, which the trace
// check refuses.
QVector<FactoryCalibrationMeasurementTrace> measurementTraces(const QJsonObject &measurement)
{
    const QString type = typeOf(measurement);
    const QJsonArray points = pointsOf(measurement);
    QVector<FactoryCalibrationMeasurementTrace> traces;
    if (isOnePort(type)) {
        const int port = portOf(measurement, QStringLiteral("port"));
        if (port != 1 && port != 2)
            return traces;
        FactoryCalibrationMeasurementTrace trace;
        // A one-port standard is seen as the reflection at its own port: S11 for port 1, S22 for
        // port 2.
        trace.parameter = port == 1 ? 0 : 3;
        for (const QJsonValue &value : points) {
            const QJsonObject point = value.toObject();
            trace.frequencyHz.append(numberOrNan(point.value(QStringLiteral("frequency"))));
            trace.real.append(numberOrNan(point.value(QStringLiteral("real"))));
            trace.imag.append(numberOrNan(point.value(QStringLiteral("imag"))));
        }
        traces.append(trace);
    } else if (type == QLatin1String("Through")) {
        // Listed by parameter number, which puts m21 before m12; swapping the two names would
        // exchange the transmission directions.
        const std::array<std::pair<quint32, const char *>, 4> order{
            {{0, "m11"}, {1, "m21"}, {2, "m12"}, {3, "m22"}}};
        for (const auto &entry : order) {
            FactoryCalibrationMeasurementTrace trace;
            trace.parameter = entry.first;
            const QString prefix = QLatin1String(entry.second);
            for (const QJsonValue &value : points) {
                const QJsonObject point = value.toObject();
                const QJsonObject s = point.value(QStringLiteral("Sparam")).toObject();
                trace.frequencyHz.append(numberOrNan(point.value(QStringLiteral("frequency"))));
                trace.real.append(numberOrNan(s.value(prefix + QLatin1String("_real"))));
                trace.imag.append(numberOrNan(s.value(prefix + QLatin1String("_imag"))));
            }
            traces.append(trace);
        }
    }
    return traces;
}

bool checkStandardTraces(FactoryCalibrationStandardKind kind, int port, FactoryCalibrationCheckMode mode,
                         const QVector<FactoryCalibrationMeasurementTrace> &traces)
{
    const bool through = kind == FactoryCalibrationStandardKind::Through;
    // The port matters for one-port standards alone; for Through it is ignored.
    if (!through && port != 1 && port != 2)
        return false;
    QVector<quint32> required;
    if (through) {
        required = {0, 1, 2, 3};
    } else {
        required = {port == 1 ? 0u : 3u};
        // A live load check also wants both transmission traces, to be held below -50 dB further
        // down. A measured one-port segment has just its reflection, so asking for them there
        // would refuse every load.
        if (kind == FactoryCalibrationStandardKind::Load && mode == FactoryCalibrationCheckMode::Live)
            required << 1u << 2u;
    }

    QVector<const FactoryCalibrationMeasurementTrace *> found;
    for (const quint32 parameter : qAsConst(required)) {
        int count = 0;
        const FactoryCalibrationMeasurementTrace *trace = findTrace(traces, parameter, &count);
        // The count is tested first, so a missing trace is refused before its null pointer could
        // be dereferenced. A duplicate is refused too, while traces nobody asked for are ignored.
        if (count != 1 || !traceValuesSound(*trace))
            return false;
        // All required traces must share the frequencies of the first one found.
        if (!found.isEmpty() && !sameFrequencies(*found.first(), *trace))
            return false;
        found.append(trace);
    }

    for (const FactoryCalibrationMeasurementTrace *trace : qAsConst(found)) {
        const bool reflection = trace->parameter == 0 || trace->parameter == 3;
        bool ok = true;
        switch (kind) {
        case FactoryCalibrationStandardKind::Open:
        case FactoryCalibrationStandardKind::Short:
            // Open and Short should reflect nearly everything: -6 to 7 dB is a magnitude of about
            // 0.50 to 2.24.
            ok = levelsWithin(*trace, -6.0, 7.0, -6.0, 7.0);
            break;
        case FactoryCalibrationStandardKind::Load:
            // A load reflection of magnitude 0.5, about -6.02 dB, passes below 100 MHz, where the
            // limit is -4 dB, but fails from there up, where it is -9 dB.
            ok = reflection ? levelsWithin(*trace, -NoBound, -4.0, -NoBound, -9.0)
                            : levelsWithin(*trace, -NoBound, -50.0, -NoBound, -50.0);
            break;
        case FactoryCalibrationStandardKind::Through:
            // Reflections must be low while transmission stays within 4 dB of unity, a magnitude
            // of about 0.63 to 1.58.
            ok = reflection ? levelsWithin(*trace, -NoBound, -3.0, -NoBound, -4.0)
                            : levelsWithin(*trace, -4.0, 4.0, -4.0, 4.0);
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

// A known type with an unusable port still gets a key, such as "Open:-1". It is not empty, so
// append accepts it, and the document check refuses it because no required key matches.
QString standardKey(const QJsonObject &measurement)
{
    const QString type = typeOf(measurement);
    if (type == QLatin1String("Isolation"))
        return type;
    if (type == QLatin1String("Through"))
        return QStringLiteral("Through:%1:%2")
            .arg(portOf(measurement, QStringLiteral("port1")))
            .arg(portOf(measurement, QStringLiteral("port2")));
    if (isOnePort(type))
        return QStringLiteral("%1:%2").arg(type).arg(portOf(measurement, QStringLiteral("port")));
    return QString();
}

// The accumulator is changed only after the last check has passed, so after a failure it still
// holds the earlier segments and the same index can be tried again.
bool appendFactoryCalibrationSegment(FactoryCalibrationSegmentAccumulator &accumulator,
                                     const QJsonObject &segment, int index, QString *error)
{
    // The index must equal the number of segments already merged, which forces the order 0, 1, 2
    // and refuses a repeat or a fourth segment.
    if (index < 0 || index >= FactoryCalibrationSegmentCount || index != accumulator.count ||
        standardKey(segment).isEmpty())
        return fail(error, "Invalid factory calibration segment order or standard.");
    if (accumulator.count > 0 &&
        withoutPointsAndTimestamp(accumulator.measurement) != withoutPointsAndTimestamp(segment))
        return fail(error, "The calibration standard changed between segments.");

    const QJsonArray points = pointsOf(segment);
    const FactoryCalibrationSegmentRow &row = factoryCalibrationSegmentPlan()[size_t(index)];
    if (points.size() != int(row.points))
        return fail(error, "Factory calibration segment is incomplete.");

    const QString type = typeOf(segment);
    // Starting from 0 means the first frequency has to be positive.
    double previous = 0.0;
    for (int i = 0; i < points.size(); ++i) {
        const QJsonObject point = points.at(i).toObject();
        const QJsonValue frequency = point.value(QStringLiteral("frequency"));
        const double f = frequency.toDouble();
        // A measured frequency may differ from the plan by up to 1 Hz. The size check above keeps
        // the point index inside the plan; a NaN nominal value would slip through this comparison.
        if (!finiteNumber(frequency) || std::fabs(f - factoryCalibrationNominalFrequency(index, i)) > 1.0 ||
            !(f > previous) || !pointValuesSound(type, point))
            return fail(error, "Factory calibration segment contains invalid frequencies or complex data.");
        previous = f;
    }

    const QJsonArray accumulated = pointsOf(accumulator.measurement);
    if (!accumulated.isEmpty()) {
        // An unreadable last frequency becomes NaN, and the negated comparison below then refuses
        // the segment.
        const double last = accumulated.last().toObject().value(QStringLiteral("frequency")).toDouble(Nan);
        if (!(last < points.first().toObject().value(QStringLiteral("frequency")).toDouble()))
            return fail(error, "Factory calibration segments overlap.");
    }

    QJsonArray merged = accumulated;
    for (const QJsonValue &point : points)
        merged.append(point);
    // The newest segment is the base, so the merged measurement carries its timestamp, with the
    // points of all segments so far.
    accumulator.measurement = withPoints(segment, merged);
    ++accumulator.count;
    return true;
}

QJsonObject assembleFactoryCalibrationDocument(const QJsonObject &templateObject,
                                               const QVector<QJsonObject> &measurements,
                                               const QString &deviceUid, QString *error)
{
    const QJsonValue format = templateObject.value(QStringLiteral("format"));
    // The template must be of format 3 and bring its own calkit. The test for an empty list also
    // protects the first() call below.
    if (!format.isDouble() || format.toDouble() != 3.0 ||
        !templateObject.value(QStringLiteral("calkit")).isObject() || deviceUid.isEmpty() ||
        measurements.isEmpty()) {
        fail(error, "Factory calibration metadata is unavailable.");
        return QJsonObject();
    }
    QJsonArray grid;
    // The grid is copied from the first measurement as measured, not from the nominal plan;
    // validation then demands exactly these values from the other standards.
    for (const QJsonValue &point : pointsOf(measurements.first()))
        grid.append(point.toObject().value(QStringLiteral("frequency")));
    QJsonArray list;
    for (const QJsonObject &measurement : measurements)
        list.append(measurement);

    // Fields of the template that are not replaced or removed below pass into the document
    // unchanged.
    QJsonObject document = templateObject;
    document.insert(QStringLiteral("measurements"), list);
    document.insert(QStringLiteral("frequencyGrid"), grid);
    document.insert(QStringLiteral("device"), deviceUid);
    document.insert(QStringLiteral("type"), QStringLiteral("None"));
    document.insert(QStringLiteral("ports"), QJsonArray());
    document.remove(QStringLiteral("supportsExplicitFrequencyGrid"));
    document.remove(QStringLiteral("measurementOperationId"));
    document.remove(QStringLiteral("measurementCompleted"));
    // The caller gets either a document that passed the full check or an empty object, with the
    // validator's message in error.
    if (!validateFactoryCalibrationDocument(document, error))
        return QJsonObject();
    return document;
}

bool validateFactoryCalibrationDocument(const QJsonObject &document, QString *error)
{
    const QJsonArray grid = document.value(QStringLiteral("frequencyGrid")).toArray();
    if (grid.size() != FactoryCalibrationGridPoints)
        return fail(error, "Factory calibration must contain exactly 1001 frequency points.");

    const QStringList keys = factoryCalibrationRequiredKeys();
    // Holds the standards still to be seen. Each measurement takes its key out, so a second one
    // with the same key finds nothing to remove and fails like an unexpected one.
    QSet<QString> open(keys.begin(), keys.end());
    for (const QJsonValue &value : document.value(QStringLiteral("measurements")).toArray()) {
        const QJsonObject measurement = value.toObject();
        if (!open.remove(standardKey(measurement)))
            return fail(error, "Factory calibration has a missing, duplicate or unexpected standard.");
        const QJsonArray points = pointsOf(measurement);
        // With both sizes at 1001, the plan's segments cover the points exactly and the indexing
        // below stays in range.
        if (points.size() != grid.size())
            return fail(error, "Factory calibration measurement grids do not match.");
        // The three segments go through the same check and merge the panel ran, in order.
        FactoryCalibrationSegmentAccumulator accumulator;
        for (int s = 0; s < FactoryCalibrationSegmentCount; ++s) {
            const int first = segmentFirstPoint(s);
            const int count = int(factoryCalibrationSegmentPlan()[size_t(s)].points);
            QJsonArray segmentPoints;
            for (int i = first; i < first + count; ++i) {
                const QJsonValue entry = grid.at(i);
                const QJsonValue frequency = points.at(i).toObject().value(QStringLiteral("frequency"));
                // Compared exactly, unlike the 1 Hz allowed against the plan: the standards must
                // share one grid, not merely similar ones. A missing frequency does not equal a
                // number and is refused as well.
                if (!finiteNumber(entry) || frequency != entry)
                    return fail(error, "Factory calibration measurement grids do not match.");
                segmentPoints.append(points.at(i));
            }
            // Points are swapped for one segment's share while the other fields stay, so the
            // append sees the measurement as if it had just arrived in parts.
            if (!appendFactoryCalibrationSegment(accumulator, withPoints(measurement, segmentPoints), s,
                                                 error))
                return false;
        }
    }
    // What is left over was never measured; the loop alone would accept an empty measurement list.
    if (!open.isEmpty())
        return fail(error, "Factory calibration requires all eight complete standards.");
    return true;
}

bool writeSegmentedFrequencySweep(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError parse{};
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &parse);
    if (!parsed.isObject()) {
        // Valid JSON with an array at the root has no parse error to quote, hence the separate
        // text.
        if (error)
            *error = parse.error != QJsonParseError::NoError ? parse.errorString()
                                                             : text("Calibration file is not a JSON object.");
        return false;
    }
    QJsonObject root = parsed.object();
    // A file that fails the check is left as it was.
    if (!validateFactoryCalibrationDocument(root, error))
        return false;

    // Starts from what is already there, so other fields in both nested objects survive, and
    // marking a file twice gives the same record.
    QJsonObject lumetra = root.value(QStringLiteral("lumetra")).toObject();
    QJsonObject sweep = lumetra.value(QStringLiteral("calibrationSweep")).toObject();
    sweep.insert(QStringLiteral("mode"), QStringLiteral("segmentedFrequency"));
    sweep.insert(QStringLiteral("startFrequencyHz"), FactoryCalibrationStartHz);
    sweep.insert(QStringLiteral("stopFrequencyHz"), FactoryCalibrationStopHz);
    sweep.insert(QStringLiteral("points"), FactoryCalibrationGridPoints);
    QJsonArray segments;
    for (const FactoryCalibrationSegmentRow &row : factoryCalibrationSegmentPlan())
        segments.append(QJsonObject{{QStringLiteral("startFrequencyHz"), row.startHz},
                                    {QStringLiteral("stopFrequencyHz"), row.stopHz},
                                    {QStringLiteral("points"), int(row.points)}});
    sweep.insert(QStringLiteral("segments"), segments);
    // The nested objects are copies and must be put back from the inside out, or the changes would
    // not reach the root.
    lumetra.insert(QStringLiteral("calibrationSweep"), sweep);
    root.insert(QStringLiteral("lumetra"), lumetra);

    const QByteArray out = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // The default link mode applies, so a link at this path is written through, not replaced.
    const FileWrite write = saveWholeFile(path, out);
    if (!write.ok() && error)
        *error = write.reason;
    return write.ok();
}

int segmentProgressPercent(int segment, int percent)
{
    if (segment < 0 || segment >= FactoryCalibrationSegmentCount)
        return 0;
    // Progress is weighted by points, not by segments: halfway through segment 1 gives (100 * 100
    // + 50 * 100) / 1001 = 14. A finished segment ends on the value the next one starts with, so
    // the display does not jump back.
    const qint64 done = segmentFirstPoint(segment);
    const qint64 p = qBound(0, percent, 100);
    const qint64 points = factoryCalibrationSegmentPlan()[size_t(segment)].points;
    // The end of segment 2 works out to 100100 / 1001 = 100, which the cap turns into 99.
    return int(qBound<qint64>(0, (done * 100 + p * points) / FactoryCalibrationGridPoints, 99));
}
