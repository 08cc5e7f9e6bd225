/*
 * Writes a TDR result as CSV text: two lines starting with #, a header row and one row for each
 * impulseReal value. The first line names the schema, the second carries the metadata as JSON,
 * made from the raw reply with the record's own fields written over it. The rows compute time and
 * distance from the axis fields and take the rest from the sample vectors, with null wherever a
 * number is missing.
 */
#include "traces/tdrcsv.h"

#include "traces/tdrrecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

// 17 significant digits let a reader get the same double back. NaN and infinities become the word
// null.
void appendNumber(QByteArray &out, double value)
{
    if (std::isfinite(value))
        out += QByteArray::number(value, 'g', 17);
    else
        out += "null";
}

// Past the end of a shorter vector the value is NaN, which appendNumber writes as null. The index
// must not be negative.
double valueAt(const QVector<double> &values, int index)
{
    return index < values.size() ? values.at(index) : std::nan("");
}

} // namespace

QByteArray buildTdrCsv(const TdrResult &result)
{
    static const QByteArray schema("Lumetra.TDR.CSV.v1");
    const TdrConfiguration &config = result.configuration;

    // Starting from the raw reply keeps fields that the record has no member for; the inserts
    // below replace keys of the same name. The samples go, since the rows carry them.
    QJsonObject meta = result.raw;
    meta.remove(QStringLiteral("samples"));
    // The configuration's raw object can be a copy of an entire reply, so samples is removed here
    // as well.
    QJsonObject configuration = config.raw;
    configuration.remove(QStringLiteral("samples"));
    const auto counter = [](quint64 value) { return QString::number(value); };
    meta.insert(QStringLiteral("schema"), QString::fromLatin1(schema));
    meta.insert(QStringLiteral("source"), result.source);
    meta.insert(QStringLiteral("mode"), result.mode);
    meta.insert(QStringLiteral("window"), config.window);
    meta.insert(QStringLiteral("velocity_factor"), config.velocityFactor);
    meta.insert(QStringLiteral("padding_points"), config.paddingPoints);
    meta.insert(QStringLiteral("dc_mode"), config.dcMode);
    meta.insert(QStringLiteral("dc_real"), config.dcReal);
    meta.insert(QStringLiteral("configuration"), configuration);
    meta.insert(QStringLiteral("data_stage"), result.dataStage);
    meta.insert(QStringLiteral("dc_method"), result.dcMethod);
    meta.insert(QStringLiteral("z0_ohm"), result.z0Ohm);
    meta.insert(QStringLiteral("average_target"), result.averageTarget);
    meta.insert(QStringLiteral("average_level"), result.averageLevel);
    meta.insert(QStringLiteral("source_point_count"), result.sourcePointCount);
    meta.insert(QStringLiteral("fft_point_count"), result.fftPointCount);
    meta.insert(QStringLiteral("frequency_start_hz"), result.frequencyStartHz);
    meta.insert(QStringLiteral("frequency_stop_hz"), result.frequencyStopHz);
    meta.insert(QStringLiteral("delta_f_hz"), result.deltaFHz);
    meta.insert(QStringLiteral("t0_s"), result.t0S);
    meta.insert(QStringLiteral("dt_s"), result.dtS);
    meta.insert(QStringLiteral("valid_time_min_s"), result.validTimeMinS);
    meta.insert(QStringLiteral("valid_time_max_s"), result.validTimeMaxS);
    meta.insert(QStringLiteral("valid_distance_min_m"), result.validDistanceMinM);
    meta.insert(QStringLiteral("valid_distance_max_m"), result.validDistanceMaxM);
    // 64-bit counters as decimal text: JSON numbers lose digits above 2^53.
    meta.insert(QStringLiteral("connection_generation"), counter(result.connectionGeneration));
    meta.insert(QStringLiteral("device_session_id"), counter(result.deviceSessionId));
    meta.insert(QStringLiteral("config_revision"), counter(result.configRevision));
    meta.insert(QStringLiteral("result_sequence"), counter(result.resultSequence));
    meta.insert(QStringLiteral("physical_sweep_id"), counter(result.physicalSweepId));
    meta.insert(QStringLiteral("measurement_generation"), counter(result.measurementGeneration));
    meta.insert(QStringLiteral("processing_generation"), counter(result.processingGeneration));
    meta.insert(QStringLiteral("control_generation"), counter(result.controlGeneration));

    QByteArray out;
    // impulseReal alone sets the number of rows; shorter vectors are filled up with null, longer
    // ones are cut.
    const int rows = result.impulseReal.size();
    out.reserve(256 + rows * 120);
    out += "# " + schema + '\n';
    // Compact JSON has no line breaks, and those inside strings are escaped, so the metadata stays
    // on a single # line.
    out += "# " + QJsonDocument(meta).toJson(QJsonDocument::Compact) + '\n';
    out += "time_s,distance_m,impulse_real,impulse_imag,step,impedance_ohm,quality_bits\n";

    // Worked out once, as the source is the same for all rows.
    const double divisor = isTdrReflectionSource(result) ? 2.0 : 1.0;
    for (int i = 0; i < rows; ++i) {
        const double time = double(i) * result.dtS + result.t0S;
        appendNumber(out, time);
        out += ',';
        // Must stay in step with tdrSampleDistance. At 1 ns and velocity factor 0.76 this is about
        // 0.228 m for a transmission and 0.114 m for a reflection.
        appendNumber(out, time * kSpeedOfLight * config.velocityFactor / divisor);
        out += ',';
        appendNumber(out, result.impulseReal.at(i));
        out += ',';
        appendNumber(out, valueAt(result.impulseImag, i));
        out += ',';
        appendNumber(out, valueAt(result.step, i));
        out += ',';
        appendNumber(out, valueAt(result.impedance, i));
        out += ',';
        // A row without a quality entry gets NullAllowed (4), the bit that admits null cells when
        // a reply is parsed.
        const quint32 quality =
            i < result.quality.size() ? quint32(result.quality.at(i)) : quint32(TdrQuality::NullAllowed);
        out += QByteArray::number(quality);
        out += '\n';
    }
    return out;
}
