/*
 * Builds the SCPI commands of the time-domain transform and turns the replies into
 * TdrCapabilities, TdrConfiguration and TdrResult. The reply parsers first pass through
 * unwrapReply, which checks framing, size, encoding and schema version before a field is read.
 * They reset the caller's record at the start, keeping just its connectionGeneration, then fill a
 * local copy and hand it over when all checks have passed. The caller therefore sets
 * connectionGeneration beforehand, and after a failure finds an otherwise default record.
 */
#include "traces/tdrscpiclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// JSON numbers arrive as doubles, so 2.0 is accepted as 2 while 2.5 and the text "2" are refused.
// The bounds must lie within qint32, because the range test is what keeps the cast below defined.
// A null out just checks the value.
bool readInteger(const QJsonValue &value, double low, double high, qint32 *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || number < low || number > high)
        return false;
    if (out)
        *out = qint32(number);
    return true;
}

// A missing key yields an undefined value, which is no double and is refused. Unlike in
// readInteger, out must not be null.
bool readFinite(const QJsonValue &value, double *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return false;
    *out = number;
    return true;
}

bool readFlag(const QJsonValue &value, bool *out)
{
    if (!value.isBool())
        return false;
    *out = value.toBool();
    return true;
}

// A missing or non-string field gives an empty text. The callers compare the result with fixed
// words, so the error shows up there.
QString readText(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Every element a known, unrepeated name, and all of them present.
bool readVocabulary(const QJsonValue &value, const QStringList &known, QStringList *out)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    QStringList seen;
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return false;
        const QString name = element.toString();
        if (!known.contains(name) || seen.contains(name))
            return false;
        seen.append(name);
    }
    // The names are known and unrepeated by now, so equal counts mean that none is missing. Their
    // order is free, and out keeps the order of the reply.
    if (seen.size() != known.size())
        return false;
    *out = seen;
    return true;
}

// 17 significant digits carry a double over unchanged, which the exact comparisons in
// matchesAppliedConfiguration depend on.
QByteArray formatG17(double value)
{
    return QByteArray::number(value, 'g', 17);
}

const QStringList &statusWords()
{
    static const QStringList words{QStringLiteral("READY"),
                                   QStringLiteral("NO_CHANGE"),
                                   QStringLiteral("NO_DATA"),
                                   QStringLiteral("RESYNC_REQUIRED"),
                                   QStringLiteral("ERROR"),
                                   QStringLiteral("DISABLED"),
                                   QStringLiteral("WAITING_FOR_SWEEP"),
                                   QStringLiteral("COMPUTING")};
    return words;
}

// Gives for example ":VNA:TDOMain:DATA? S11,LOWPASS". The line end is left to the caller, because
// dataQuery still adds an argument. The texts are not checked here.
QByteArray argumentQuery(const char *verb, const QString &source, const QString &mode)
{
    QByteArray command(":VNA:TDOMain:");
    command += verb;
    command += "? ";
    command += source.toLatin1();
    command += ',';
    command += mode.toLatin1();
    return command;
}

} // namespace

QByteArray TdrScpiClient::capabilitiesQuery()
{
    return QByteArrayLiteral(":VNA:TDOMain:CAPabilities?\n");
}

QByteArray TdrScpiClient::configurationQuery(const QString &source, const QString &mode)
{
    return argumentQuery("CONFig", source, mode) + '\n';
}

// A known sequence of 42 makes the arguments "S11,LOWPASS,42".
QByteArray TdrScpiClient::dataQuery(const QString &source, const QString &mode, quint64 knownResultSequence)
{
    return argumentQuery("DATA", source, mode) + ',' + QByteArray::number(knownResultSequence) + '\n';
}

QByteArray TdrScpiClient::errorQuery(const QString &source, const QString &mode)
{
    return argumentQuery("ERRor", source, mode) + '\n';
}

// Applied in both directions: before a write and to each configuration read from a reply. The cast
// to unsigned turns a negative padding into a huge number, so -2 fails the upper limit without a
// test of its own. BANDPASS takes no DC setting, so there dcMode must be AUTO and dcReal exactly
// 0.
bool TdrScpiClient::validateConfiguration(const TdrConfiguration &c, QString *error)
{
    const bool ok =
        tdrSources().contains(c.source) && tdrModes().contains(c.mode) && tdrWindows().contains(c.window) &&
        std::isfinite(c.velocityFactor) && c.velocityFactor > 0.0 && c.velocityFactor <= 1.0 &&
        quint32(c.paddingPoints) <= 8192u && (c.paddingPoints % 2) == 0 &&
        (c.dcMode == QLatin1String("AUTO") || c.dcMode == QLatin1String("MANUAL")) &&
        std::isfinite(c.dcReal) && c.dcReal >= -1.0 && c.dcReal <= 1.0 &&
        (c.mode != QLatin1String("BANDPASS") || (c.dcMode == QLatin1String("AUTO") && c.dcReal == 0.0));
    if (!ok)
        setError(error, tr("Invalid TDR configuration representation."));
    return ok;
}

// Returns an empty array, with the error set, for an invalid configuration. The check also limits
// the texts to known words, so none can bring a comma or line end into the command. The server
// reads the arguments by position, and their order differs from that of the struct's members:
// padding and the DC fields come before the velocity factor.
QByteArray TdrScpiClient::buildConfigurationWrite(const TdrConfiguration &c, QString *error)
{
    if (!validateConfiguration(c, error))
        return QByteArray();
    QByteArray command(":VNA:TDOMain:CONFig ");
    command += c.source.toLatin1() + ',' + c.mode.toLatin1() + ',' + c.window.toLatin1() + ',' +
               QByteArray::number(c.paddingPoints) + ',' + c.dcMode.toLatin1() + ',' + formatG17(c.dcReal) +
               ',' + formatG17(c.velocityFactor) + ',' + (c.enabled ? "TRUE" : "FALSE") + ',' +
               QByteArray::number(c.configRevision) + '\n';
    return command;
}

bool TdrScpiClient::isKnownSourceAndMode(const QString &source, const QString &mode)
{
    return tdrSources().contains(source) && tdrModes().contains(mode);
}

// Counters travel as decimal text. Signs, spaces and an empty text are refused, leading zeros are
// not: "007" reads as 7. out is written on success only and may be null.
bool TdrScpiClient::readCounter(const QJsonValue &value, quint64 *out)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // The largest quint64, 18446744073709551615, has 20 digits.
    if (text.isEmpty() || text.size() > 20)
        return false;
    quint64 number = 0;
    for (const QChar ch : text) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
        const quint64 digit = quint64(ch.unicode() - '0');
        // Tests for overflow before multiplying. After 1844674407370955161 a digit 5 still fits,
        // since (max - 5) / 10 is that same number; for a digit 6 the limit is one lower and the
        // text is refused.
        if (number > (std::numeric_limits<quint64>::max() - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    if (out)
        *out = number;
    return true;
}

// Accepts two framings: a definite length block, or a bare JSON object with optional line ends. In
// a block "#215" and its payload, the 2 says that two length digits follow, the 15 is the
// payload's size in bytes, and the payload starts at offset 4. wasBlock reports which framing was
// used, which parseResult needs for READY data.
bool TdrScpiClient::unwrapReply(const QByteArray &reply, QJsonObject *object, bool *wasBlock, QString *error)
{
    if (reply.isEmpty() || reply.size() > kMaxReplyBytes) {
        setError(error, tr("TDR response is empty or exceeds the payload limit."));
        return false;
    }
    QByteArray payload;
    bool block = false;
    if (reply.at(0) == '#') {
        block = true;
        // A digit 0 would announce a block of indefinite length, whose end cannot be checked, so
        // it is refused.
        if (reply.size() < 3 || reply.at(1) < '1' || reply.at(1) > '9') {
            setError(error, tr("TDR requires an IEEE488.2 definite length block."));
            return false;
        }
        const int digits = reply.at(1) - '0';
        if (reply.size() < 2 + digits) {
            setError(error, tr("Truncated TDR block header."));
            return false;
        }
        qint64 length = 0;
        for (int i = 0; i < digits; ++i) {
            const char ch = reply.at(2 + i);
            // The character is tested before it enters the sum, and the limit is applied after
            // each digit, so an excessive length is refused as soon as it shows. At most nine
            // digits are read, which a qint64 holds easily.
            if (ch < '0' || ch > '9' || (length = length * 10 + (ch - '0')) > kMaxPayloadBytes) {
                setError(error, tr("Invalid or excessive TDR block length."));
                return false;
            }
        }
        // An empty payload is refused along with one shorter than its header announced.
        if (length == 0 || reply.size() < 2 + digits + length) {
            setError(error, tr("Truncated TDR block payload."));
            return false;
        }
        // Only line ends may follow the payload. Anything else means that the length was wrong or
        // that more data ran into this reply.
        for (qint64 i = 2 + digits + length; i < reply.size(); ++i) {
            if (reply.at(int(i)) != '\r' && reply.at(int(i)) != '\n') {
                setError(error, tr("Unexpected bytes after TDR block."));
                return false;
            }
        }
        payload = reply.mid(2 + digits, int(length));
    } else {
        if (reply.at(0) != '{') {
            setError(error, tr("Expected a TDR JSON object."));
            return false;
        }
        // Line ends at the tail are not counted against the payload limit. After them the last
        // character must be the closing brace, which catches a reply cut off in the middle.
        int end = reply.size();
        while (end > 0 && (reply.at(end - 1) == '\r' || reply.at(end - 1) == '\n'))
            --end;
        if (end == 0 || reply.at(end - 1) != '}' || end > kMaxPayloadBytes) {
            setError(error, tr("Invalid TDR JSON line ending."));
            return false;
        }
        payload = reply.left(end);
    }
    // Decoding replaces malformed sequences with a substitute character, so encoding the text
    // again gives back the same bytes only if they were valid. Without this test altered names or
    // texts could get through to the parsers.
    if (QString::fromUtf8(payload).toUtf8() != payload) {
        setError(error, tr("Invalid UTF-8 in TDR response."));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        setError(error, tr("Malformed TDR JSON payload."));
        return false;
    }
    const QJsonObject parsed = document.object();
    // Equal bounds turn the range test into a test for exactly 1, and no output is needed.
    if (!readInteger(parsed.value(QLatin1String("schema_version")), 1, 1, nullptr)) {
        setError(error, tr("Unsupported TDR schema version."));
        return false;
    }
    // Written after the last check, so a failed call leaves both outputs as they were.
    if (object)
        *object = parsed;
    if (wasBlock)
        *wasBlock = block;
    return true;
}

// out must not be null: its connectionGeneration is read before anything else and survives the
// reset. A failed parse leaves queried and supported false.
bool TdrScpiClient::parseCapabilitiesReply(const QByteArray &reply, TdrCapabilities *out, QString *error)
{
    TdrCapabilities fresh;
    fresh.connectionGeneration = out->connectionGeneration;
    *out = fresh;
    QJsonObject object;
    if (!unwrapReply(reply, &object, nullptr, error))
        return false;
    TdrCapabilities parsed = fresh;
    qint32 fft = 0;
    qint32 payload = 0;
    // The three lists must name exactly the words known here, in whatever order. Both limits use
    // the same constant as lower and upper bound, so a server announcing a larger limit is refused
    // just like one with a smaller limit.
    if (!readVocabulary(object.value(QLatin1String("sources")), tdrSources(), &parsed.sources) ||
        !readVocabulary(object.value(QLatin1String("modes")), tdrModes(), &parsed.modes) ||
        !readVocabulary(object.value(QLatin1String("windows")), tdrWindows(), &parsed.windows) ||
        !readInteger(object.value(QLatin1String("max_fft_points")), kMaxFftPoints, kMaxFftPoints, &fft) ||
        !readInteger(object.value(QLatin1String("max_payload_bytes")), kMaxPayloadBytes, kMaxPayloadBytes,
                     &payload)) {
        setError(error, tr("Unsupported TDR capabilities."));
        return false;
    }
    parsed.queried = true;
    parsed.supported = true;
    parsed.maxFftPoints = fft;
    parsed.maxPayloadBytes = payload;
    parsed.raw = object;
    *out = parsed;
    return true;
}

// Takes connectionGeneration from out, because the reply does not contain it, and leaves out
// untouched on failure. The object may be a plain configuration reply or a complete result that
// carries the configuration fields among its own.
bool TdrScpiClient::parseConfigurationObject(const QJsonObject &object, const QString &source,
                                             const QString &mode, TdrConfiguration *out, QString *error)
{
    TdrConfiguration c;
    c.connectionGeneration = out->connectionGeneration;
    c.source = readText(object, "source");
    c.mode = readText(object, "mode");
    c.window = readText(object, "window");
    c.dcMode = readText(object, "dc_mode");
    // The reply has to echo the source and mode that were asked for, so an answer to another query
    // is not taken for this one. The readers check type and basic range; validateConfiguration
    // then applies the rules between fields.
    const bool ok = c.source == source && c.mode == mode && isKnownSourceAndMode(c.source, c.mode) &&
                    readFinite(object.value(QLatin1String("velocity_factor")), &c.velocityFactor) &&
                    readFinite(object.value(QLatin1String("dc_real")), &c.dcReal) &&
                    readInteger(object.value(QLatin1String("padding_points")), 0, 8192, &c.paddingPoints) &&
                    readFlag(object.value(QLatin1String("enabled")), &c.enabled) &&
                    readCounter(object.value(QLatin1String("config_revision")), &c.configRevision) &&
                    readCounter(object.value(QLatin1String("device_session_id")), &c.deviceSessionId);
    if (!ok) {
        setError(error, tr("Invalid TDR configuration fields or context."));
        return false;
    }
    if (!validateConfiguration(c, error))
        return false;
    c.valid = true;
    // This is the whole object handed in. For a result it includes the samples, which
    // parseReadyData removes afterwards.
    c.raw = object;
    *out = c;
    return true;
}

bool TdrScpiClient::parseConfigurationReply(const QByteArray &reply, const QString &source,
                                            const QString &mode, TdrConfiguration *out, QString *error)
{
    TdrConfiguration fresh;
    fresh.connectionGeneration = out->connectionGeneration;
    *out = fresh;
    QJsonObject object;
    if (!unwrapReply(reply, &object, nullptr, error))
        return false;
    TdrConfiguration parsed = fresh;
    if (!parseConfigurationObject(object, source, mode, &parsed, error))
        return false;
    *out = parsed;
    return true;
}

// Writes into out even when it fails, so parseResult passes its local copy. The fields set here
// (source, mode, error text, result sequence, raw) are what parseReadyData builds on.
bool TdrScpiClient::parseStatusObject(const QJsonObject &object, const QString &source, const QString &mode,
                                      TdrResult *out, QString *error)
{
    out->source = readText(object, "source");
    out->mode = readText(object, "mode");
    out->status = readText(object, "status");
    const QJsonValue errorValue = object.value(QLatin1String("error"));
    // The error field must be present as a string even when there is nothing to report; a missing
    // one fails the reply.
    const bool ok = isKnownSourceAndMode(source, mode) && out->source == source && out->mode == mode &&
                    statusWords().contains(out->status) && errorValue.isString() &&
                    readCounter(object.value(QLatin1String("device_session_id")), &out->deviceSessionId) &&
                    readCounter(object.value(QLatin1String("config_revision")), &out->configRevision) &&
                    readCounter(object.value(QLatin1String("result_sequence")), &out->resultSequence);
    if (!ok) {
        setError(error, tr("Invalid TDR result status, context, or identity."));
        return false;
    }
    out->error = errorValue.toString();
    out->raw = object;
    return true;
}

// Runs after parseStatusObject on the same record, as it relies on the source, mode, sequence and
// error stored there. It fills the record in place and may leave it half filled on failure, which
// the caller then discards.
bool TdrScpiClient::parseReadyData(const QJsonObject &object, TdrResult *r, QString *error)
{
    r->configuration.connectionGeneration = r->connectionGeneration;
    if (!parseConfigurationObject(object, r->source, r->mode, &r->configuration, error))
        return false;
    r->responseKind = readText(object, "response_kind");
    r->dataStage = readText(object, "data_stage");
    r->dcMethod = readText(object, "dc_method");
    const bool lowpass = r->mode == QLatin1String("LOWPASS");
    const bool reflection = isTdrReflectionSource(*r);
    // The DC method has to agree with the configuration: BANDPASS has none, LOWPASS with AUTO
    // names the server's extrapolation, and LOWPASS with MANUAL names the manual value.
    const QString expectedDc = !lowpass ? QStringLiteral("NOT_APPLICABLE")
                               : r->configuration.dcMode == QLatin1String("AUTO")
                                   ? QStringLiteral("server_existing_extrapolation")
                                   : QStringLiteral("MANUAL_REAL");
    auto value = [&object](const char *key) { return object.value(QLatin1String(key)); };
    bool complete = false;
    const qint32 maxInt = std::numeric_limits<qint32>::max();
    // The order of the terms matters, since a field must be read before a later term uses it.
    // average_target is the lower bound of average_level, so a target of 4 with a level of 3 is
    // refused as an unfinished average; source_point_count bounds fft_point_count in the same way.
    // The last sample's time is computed as well, because finite t0S and dtS can still overflow
    // over the full length.
    bool ok = r->configuration.enabled && r->resultSequence != 0 && r->error.isEmpty() &&
              r->responseKind == (reflection ? QLatin1String("REFLECTION") : QLatin1String("TRANSMISSION")) &&
              readFlag(value("source_complete"), &complete) && complete &&
              (r->dataStage == QLatin1String("RAW") || r->dataStage == QLatin1String("CALIBRATED") ||
               r->dataStage == QLatin1String("DEEMBEDDED")) &&
              readText(object, "normalization") == QLatin1String("server_existing") &&
              r->dcMethod == expectedDc && readCounter(value("physical_sweep_id"), &r->physicalSweepId) &&
              readCounter(value("measurement_generation"), &r->measurementGeneration) &&
              readCounter(value("processing_generation"), &r->processingGeneration) &&
              readCounter(value("control_generation"), &r->controlGeneration) &&
              readInteger(value("average_target"), 1, maxInt, &r->averageTarget) &&
              readInteger(value("average_level"), r->averageTarget, maxInt, &r->averageLevel) &&
              readInteger(value("source_point_count"), 2, kMaxFftPoints, &r->sourcePointCount) &&
              readInteger(value("fft_point_count"), r->sourcePointCount, kMaxFftPoints, &r->fftPointCount) &&
              readFinite(value("z0_ohm"), &r->z0Ohm) && r->z0Ohm > 0.0 &&
              readFinite(value("delta_f_hz"), &r->deltaFHz) && r->deltaFHz > 0.0 &&
              readFinite(value("frequency_start_hz"), &r->frequencyStartHz) && r->frequencyStartHz > 0.0 &&
              readFinite(value("frequency_stop_hz"), &r->frequencyStopHz) &&
              r->frequencyStopHz > r->frequencyStartHz && readFinite(value("t0_s"), &r->t0S) &&
              readFinite(value("dt_s"), &r->dtS) && r->dtS > 0.0 &&
              std::isfinite(double(r->fftPointCount - 1) * r->dtS + r->t0S) &&
              readFinite(value("valid_time_min_s"), &r->validTimeMinS) &&
              readFinite(value("valid_time_max_s"), &r->validTimeMaxS) &&
              r->validTimeMaxS >= r->validTimeMinS &&
              readFinite(value("valid_distance_min_m"), &r->validDistanceMinM) &&
              readFinite(value("valid_distance_max_m"), &r->validDistanceMaxM) &&
              r->validDistanceMaxM >= r->validDistanceMinM && value("samples").isArray();
    if (!ok) {
        setError(error, tr("Invalid TDR READY metadata or axis."));
        return false;
    }
    const QJsonArray samples = value("samples").toArray();
    // The time axis is computed from index, t0S and dtS, so the number of rows must be the one the
    // metadata promises.
    if (samples.size() != r->fftPointCount) {
        setError(error, tr("TDR sample count differs from FFT size."));
        return false;
    }
    const int count = samples.size();
    // Each vector gets one entry per row, so an index means the same sample in all five. Cells
    // without a value hold NaN.
    r->impulseReal.resize(count);
    r->impulseImag.resize(count);
    r->step.resize(count);
    r->impedance.resize(count);
    r->quality.resize(count);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < count; ++i) {
        const QJsonValue rowValue = samples.at(i);
        // For anything but an array this yields an empty one, so it can be taken before the type
        // is tested.
        const QJsonArray row = rowValue.toArray();
        if (!rowValue.isArray() || row.size() != 5) {
            setError(error, tr("Invalid TDR sample row length."));
            return false;
        }
        qint32 q = 0;
        // Read before the values, because the quality bits decide whether a null is acceptable.
        // The limit 7 is the three known bits together, 1 + 2 + 4.
        if (!readInteger(row.at(4), 0, 7, &q)) {
            setError(error, tr("Invalid TDR sample quality bits."));
            return false;
        }
        double values[4];
        for (int column = 0; column < 4; ++column) {
            // Columns 0 and 1, the complex impulse, exist in both modes. The step in column 2
            // needs LOWPASS, and the impedance in column 3 needs LOWPASS on a reflection. A column
            // that does not apply must be null, so for BANDPASS a number in column 2 fails the
            // reply.
            const bool applies =
                column < 2 || (column == 2 && lowpass) || (column == 3 && lowpass && reflection);
            const QJsonValue element = row.at(column);
            if (element.isNull()) {
                if (!applies) {
                    values[column] = nan;
                    continue;
                }
                // A null in a column that applies needs a reason in the quality bits: quality 2
                // admits a null step, quality 0 admits none.
                const bool allowed =
                    (q & TdrQuality::NullAllowed) || (column == 2 && (q & TdrQuality::StepHidden));
                if (!allowed) {
                    setError(error, tr("Null TDR sample lacks quality metadata."));
                    return false;
                }
                values[column] = nan;
                continue;
            }
            if (!applies) {
                setError(error, tr("Inapplicable TDR sample must be null."));
                return false;
            }
            if (!readFinite(element, &values[column])) {
                setError(error, tr("Invalid TDR sample value."));
                return false;
            }
        }
        // A hidden bit makes sense only where its column exists: quality 1 on S21, or quality 2 in
        // BANDPASS, is refused.
        if (((q & TdrQuality::ImpedanceHidden) && !(lowpass && reflection)) ||
            ((q & TdrQuality::StepHidden) && !lowpass)) {
            setError(error, tr("TDR sample quality does not apply to the response kind."));
            return false;
        }
        r->impulseReal[i] = values[0];
        r->impulseImag[i] = values[1];
        r->step[i] = values[2];
        r->impedance[i] = values[3];
        r->quality[i] = q;
    }
    r->hasSamples = true;
    // The values now live in the vectors, and keeping the JSON array would hold them a second
    // time. The configuration's raw object came from the same reply and carries its own samples
    // entry, so it is trimmed too.
    r->raw.remove(QLatin1String("samples"));
    r->configuration.raw.remove(QLatin1String("samples"));
    return true;
}

// Shared path of data and error replies. With statusOnly a READY reply is treated like the other
// statuses: it reports the state and must not bring samples. Without it READY leads to the full
// data parse.
bool TdrScpiClient::parseResult(const QByteArray &reply, const QString &source, const QString &mode,
                                bool statusOnly, TdrResult *out, QString *error)
{
    TdrResult fresh;
    fresh.connectionGeneration = out->connectionGeneration;
    *out = fresh;
    QJsonObject object;
    bool block = false;
    if (!unwrapReply(reply, &object, &block, error))
        return false;
    TdrResult parsed = fresh;
    if (!parseStatusObject(object, source, mode, &parsed, error))
        return false;
    if (parsed.status == QLatin1String("READY") && !statusOnly) {
        // Samples are accepted only in a block, whose announced length shows that nothing was cut
        // off. Replies that carry just a status may come in either framing.
        if (!block) {
            setError(error, tr("TDR READY data must use a definite length block."));
            return false;
        }
        if (!parseReadyData(object, &parsed, error))
            return false;
    } else {
        if (object.contains(QLatin1String("samples"))) {
            setError(error, tr("Unexpected samples in a TDR status reply."));
            return false;
        }
        // The window field tells whether a status reply includes its configuration. If it does,
        // the configuration must be valid in full; if not, the default one stays, with its valid
        // flag false.
        if (object.contains(QLatin1String("window"))) {
            // parseConfigurationObject keeps the connectionGeneration it finds in its output, so
            // it has to be set first or the configuration would end up with 0.
            parsed.configuration.connectionGeneration = parsed.connectionGeneration;
            if (!parseConfigurationObject(object, source, mode, &parsed.configuration, error))
                return false;
        }
    }
    parsed.valid = true;
    *out = parsed;
    return true;
}

bool TdrScpiClient::parseDataReply(const QByteArray &reply, const QString &source, const QString &mode,
                                   TdrResult *out, QString *error)
{
    return parseResult(reply, source, mode, false, out, error);
}

bool TdrScpiClient::parseErrorReply(const QByteArray &reply, const QString &source, const QString &mode,
                                    TdrResult *out, QString *error)
{
    return parseResult(reply, source, mode, true, out, error);
}

// True when b is valid, holds the same settings as r in the same session and connection, and its
// revision is exactly one higher: 7 in r needs 8 in b. A jump of two does not match, as another
// change came in between. The test against the maximum keeps r's revision plus one from wrapping
// round to 0. The doubles are compared exactly.
bool TdrScpiClient::matchesAppliedConfiguration(const TdrConfiguration &r, const TdrConfiguration &b)
{
    return b.valid && b.source == r.source && b.mode == r.mode && b.window == r.window &&
           b.paddingPoints == r.paddingPoints && b.dcMode == r.dcMode && b.dcReal == r.dcReal &&
           b.velocityFactor == r.velocityFactor && b.enabled == r.enabled &&
           b.deviceSessionId == r.deviceSessionId && b.connectionGeneration == r.connectionGeneration &&
           r.configRevision < std::numeric_limits<quint64>::max() && b.configRevision == r.configRevision + 1;
}
