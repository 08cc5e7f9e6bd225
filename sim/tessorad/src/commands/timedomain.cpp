// Time domain (":VNA:TDOMain:..."): the transform of the latest complete sweep's corrected data,
// one setting per source and mode, each guarded by its revision so two clients cannot overwrite
// each other unknowingly.
//
// Knobs (control channel "SET <key> <value>"):
//   timedomain.capabilities   when set, CAPabilities? answers this text instead
#include "instrument/instrument.h"
#include "model/measurementprocessing.h"
#include "model/sweepengine.h"
#include "model/timedomainmodel.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <memory>

namespace {

// In metres per second; turns the time axis into distance.
constexpr double SpeedOfLight = 299792458.0;
// Limit for the compact JSON of one DATA? reply, also announced by CAPabilities?. It is compared
// with the finished text, because the length of a sample depends on its digits.
constexpr int MaxPayloadBytes = 1048512;

// Names are matched exactly, in upper case. CAPabilities? spells out its own lists of sources and
// modes, so a change here must be made there as well.
const QList<QByteArray> &sourceNames()
{
    static const QList<QByteArray> names{"S11", "S12", "S21", "S22"};
    return names;
}

const QList<QByteArray> &modeNames()
{
    static const QList<QByteArray> names{"LOWPASS", "BANDPASS"};
    return names;
}

// The defaults are what a channel shows before its first CONFig. Because revision starts at 1,
// that first write has to carry revision 1.
struct ChannelSetting
{
    QByteArray window = "HAMMING";
    // Added to the sweep's point count for the transform. CONFig accepts even values from 0 to
    // MaxFftPoints.
    int paddingPoints = 0;
    QByteArray dcMode = "AUTO";
    double dcReal = 0.0;
    // Scales the distance limits in the axis and is not handed to the transform. Changing it still
    // raises the revision, so the result is computed anew.
    double velocityFactor = 0.76;
    bool enabled = false;
    quint64 revision = 1;
};

// Status, error and details describe the latest refresh. Samples and axis come from the last
// successful transform and stay in place when a later refresh ends in an error or has to wait.
struct ChannelResult
{
    // Zero means nothing has been computed yet. Each successful transform adds one, and a client
    // sends the number back to learn whether it already holds this result.
    quint64 sequence = 0;
    // What the held result was computed from; any change makes a new one.
    quint64 sweepId = 0;
    quint64 deviceSession = 0;
    quint64 measurement = 0;
    quint64 processing = 0;
    quint64 revision = 0;
    QJsonArray samples;
    QJsonObject axis;
    QByteArray status = "NO_DATA";
    QByteArray error;
    QJsonObject details;
};

// Both tables use the key built by splitContext, such as "S11/LOWPASS".
struct TimeDomainState
{
    QHash<QByteArray, ChannelSetting> settings;
    QHash<QByteArray, ChannelResult> results;

    // Entries are rebuilt from the defaults on their next use, so revisions start again at 1 and
    // result sequences at 0.
    void reset()
    {
        settings.clear();
        results.clear();
    }
};

// 64-bit counters travel as text because a JSON reader that stores numbers as doubles loses
// exactness above 2^53.
QString counter(quint64 value)
{
    return QString::number(value);
}

// Requires exactly count fields, trims each one and checks the first two as source and mode. "
// S21, BANDPASS" with count 2 gives the key "S21/BANDPASS", while "s21,BANDPASS" is refused. The
// later code indexes the fields without further checks, so it must run only after this returned
// true.
bool splitContext(const QByteArray &arguments, QList<QByteArray> *fields, int count, QByteArray *key)
{
    const QList<QByteArray> parts = arguments.split(',');
    if (parts.size() != count)
        return false;
    *fields = parts;
    for (QByteArray &field : *fields)
        field = field.trimmed();
    if (!sourceNames().contains(fields->at(0)) || !modeNames().contains(fields->at(1)))
        return false;
    *key = fields->at(0) + '/' + fields->at(1);
    return true;
}

bool isReflection(const QByteArray &source)
{
    return source == "S11" || source == "S22";
}

// Shared by CONFig? and the status replies, so that both describe a channel with the same fields.
void addConfiguration(QJsonObject &object, const QByteArray &source, const QByteArray &mode,
                      const ChannelSetting &setting, quint64 deviceSession)
{
    object.insert("schema_version", 1);
    object.insert("source", QString::fromLatin1(source));
    object.insert("mode", QString::fromLatin1(mode));
    object.insert("window", QString::fromLatin1(setting.window));
    object.insert("dc_mode", QString::fromLatin1(setting.dcMode));
    object.insert("velocity_factor", setting.velocityFactor);
    object.insert("dc_real", setting.dcReal);
    object.insert("padding_points", setting.paddingPoints);
    object.insert("enabled", setting.enabled);
    object.insert("config_revision", counter(setting.revision));
    object.insert("device_session_id", counter(deviceSession));
}

// The last return stands for S22; splitContext has already refused names outside the four sources.
Complex sourceElement(const SMatrix &s, const QByteArray &source)
{
    if (source == "S11")
        return s.s11;
    if (source == "S21")
        return s.s21;
    if (source == "S12")
        return s.s12;
    return s.s22;
}

bool parseDouble(const QByteArray &text, double *value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value);
}

// Brings the channel's result up to the latest complete sweep; the status says what is there.
void refreshResult(SweepEngine &engine, const QByteArray &source, const QByteArray &mode,
                   const ChannelSetting &setting, ChannelResult &result)
{
    // The engine has to catch up before its settings and its last complete sweep are read below.
    engine.advance();
    // Left in place, the error of an earlier refresh would be reported beside a later READY.
    result.error.clear();
    result.details = QJsonObject();
    const SweepSettings &sweep = engine.settings();
    const bool lowpass = mode == "LOWPASS";
    // The checks on the configuration come before the check for data, so a client hears of an
    // unusable setup at once instead of waiting for a sweep that could not be transformed.
    if (!setting.enabled) {
        result.status = "DISABLED";
        return;
    }
    // The transform needs evenly spaced, rising frequencies, which rules out power, logarithmic
    // and zero-span sweeps.
    if (sweep.mode != SweepSettings::Mode::Frequency || sweep.logarithmic || sweep.isZeroSpan() ||
        !(sweep.stopHz > sweep.startHz)) {
        result.status = "ERROR";
        result.error = "SWEEP_NOT_LINEAR";
        return;
    }
    // Low-pass mode has a further demand on the frequency grid. The reply carries a start
    // frequency that suits the present stop and point count, so the client can correct the sweep.
    if (lowpass && !TimeDomain::isLowpassGrid(sweep.startHz, sweep.stopHz, int(sweep.points))) {
        result.status = "ERROR";
        result.error = "LOWPASS_GRID_REQUIRED";
        result.details.insert("suggested_start_hz",
                              TimeDomain::suggestedLowpassStartHz(sweep.stopHz, int(sweep.points)));
        return;
    }
    // CONFig limits the padding alone. The sum has to be tested here because the point count can
    // change after the padding was stored.
    if (int(sweep.points) + setting.paddingPoints > TimeDomain::MaxFftPoints) {
        result.status = "ERROR";
        result.error = "RESOURCE_LIMIT";
        return;
    }
    const SweepEngine::Sweep *complete = engine.lastCompleteSweep();
    // A sweep whose size differs from the present point count does not belong to the present
    // settings, so the channel waits for the next one.
    if (!complete || !complete->complete || complete->frequency.size() != int(sweep.points)) {
        result.status = "WAITING_FOR_SWEEP";
        return;
    }
    // The held result is reused only if sweep, session, both generations and the revision are all
    // unchanged. Without this test each DATA? would repeat the transform and raise the sequence,
    // and NO_CHANGE could never be answered. Sequence zero is excluded because nothing is held
    // then.
    if (result.sequence && result.sweepId == complete->id && result.deviceSession == engine.deviceSession() &&
        result.measurement == engine.configGeneration() &&
        result.processing == engine.processingGeneration() && result.revision == setting.revision) {
        result.status = "READY";
        return;
    }

    QVector<TimeDomain::Complex> data(complete->frequency.size());
    const QVector<SMatrix> &processed = engine.processedPoints(*complete, data.size());
    for (int i = 0; i < data.size(); ++i)
        data[i] = sourceElement(processed.at(i), source);
    TimeDomain::Settings transformSettings;
    transformSettings.lowpass = lowpass;
    transformSettings.reflection = isReflection(source);
    // The result is not checked: the name is either the default or was tested by CONFig before it
    // was stored.
    TimeDomain::windowFromName(setting.window, &transformSettings.window);
    transformSettings.paddingPoints = setting.paddingPoints;
    transformSettings.manualDc = setting.dcMode == "MANUAL";
    transformSettings.dcReal = setting.dcReal;
    TimeDomain::Response response;
    if (!TimeDomain::transform(complete->frequency, data, transformSettings, &response)) {
        result.status = "ERROR";
        result.error = "RESOURCE_LIMIT";
        return;
    }

    QJsonArray samples;
    const bool reflection = isReflection(source);
    // Each row holds real part, imaginary part, step, impedance and quality. Band-pass rows have
    // null for step and impedance; low-pass transmission rows have null for impedance alone. Both
    // keep quality 0.
    for (int i = 0; i < response.impulse.size(); ++i) {
        int quality = 0;
        QJsonArray row{response.impulse[i].real(), response.impulse[i].imag()};
        row.append(lowpass ? QJsonValue(response.step[i]) : QJsonValue(QJsonValue::Null));
        if (lowpass && reflection && std::isfinite(response.impedance[i])) {
            row.append(response.impedance[i]);
        } else {
            // JSON has no infinity, so the value becomes null and quality 5 sets this row apart
            // from those where an impedance does not apply.
            row.append(QJsonValue(QJsonValue::Null));
            if (lowpass && reflection)
                quality = 4 | 1; // an open circuit has no finite impedance
        }
        row.append(quality);
        samples.append(row);
    }
    const int fftPoints = response.impulse.size();
    // A reflection travels to the fault and back, so its distance is half the path. At 1 ns and
    // velocity factor 0.76 the path is about 0.228 m: S21 reports 0.228 m, S11 0.114 m.
    const double divisor = reflection ? 2.0 : 1.0;
    // Time of the last sample: N samples span N - 1 steps.
    const double tMax = response.t0S + (fftPoints - 1) * response.dtS;
    QJsonObject axis;
    axis.insert("response_kind", reflection ? "REFLECTION" : "TRANSMISSION");
    axis.insert("source_complete", true);
    static const char *stages[] = {"RAW", "CALIBRATED", "DEEMBEDDED"};
    // Stages above 2 are reported as DEEMBEDDED, which keeps the index inside the table.
    axis.insert("data_stage", stages[qMin<int>(engine.dataStage(), 2)]);
    axis.insert("normalization", "server_existing");
    axis.insert("dc_method", !lowpass                     ? "NOT_APPLICABLE"
                             : transformSettings.manualDc ? "MANUAL_REAL"
                                                          : "server_existing_extrapolation");
    axis.insert("physical_sweep_id", counter(complete->id));
    axis.insert("measurement_generation", counter(engine.configGeneration()));
    axis.insert("processing_generation", counter(engine.processingGeneration()));
    axis.insert("control_generation", counter(complete->controlGeneration));
    const int target = int(qMax<quint32>(1, sweep.averages));
    axis.insert("average_target", target);
    // The reported level is never below the target: with a target of 16, a sweep level of 10 is
    // given as 16.
    axis.insert("average_level", qMax(target, int(complete->averageLevel)));
    axis.insert("source_point_count", int(sweep.points));
    axis.insert("fft_point_count", fftPoints);
    axis.insert("z0_ohm", transformSettings.z0Ohm);
    axis.insert("delta_f_hz", response.deltaFHz);
    axis.insert("frequency_start_hz", sweep.startHz);
    axis.insert("frequency_stop_hz", sweep.stopHz);
    axis.insert("t0_s", response.t0S);
    axis.insert("dt_s", response.dtS);
    axis.insert("valid_time_min_s", response.t0S);
    axis.insert("valid_time_max_s", tMax);
    axis.insert("valid_distance_min_m", response.t0S * SpeedOfLight * setting.velocityFactor / divisor);
    axis.insert("valid_distance_max_m", tMax * SpeedOfLight * setting.velocityFactor / divisor);

    // Reached only after a successful transform, so a failure leaves sequence and samples as they
    // were. The values stored here are those compared in the reuse test above; a new input to the
    // result has to be added in both places.
    result.sequence += 1;
    result.sweepId = complete->id;
    result.deviceSession = engine.deviceSession();
    result.measurement = engine.configGeneration();
    result.processing = engine.processingGeneration();
    result.revision = setting.revision;
    result.samples = samples;
    result.axis = axis;
    result.status = "READY";
}

// Builds the reply without samples; DATA? adds axis and samples itself when it has new data to
// send.
QJsonObject statusObject(const QByteArray &source, const QByteArray &mode, const ChannelSetting &setting,
                         const ChannelResult &result, quint64 deviceSession)
{
    QJsonObject object;
    addConfiguration(object, source, mode, setting, deviceSession);
    object.insert("status", QString::fromLatin1(result.status));
    object.insert("error", QString::fromLatin1(result.error));
    object.insert("result_sequence", counter(result.sequence));
    if (!result.details.isEmpty())
        object.insert("details", result.details);
    return object;
}

} // namespace

void registerTimeDomainCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    // Each handler that uses the state holds a share of it, so it lives as long as they do.
    auto state = std::make_shared<TimeDomainState>();
    QObject::connect(model, &Instrument::resetRequested, model, [state] { state->reset(); });

    registry.add(":VNA:TDOMain:CAPabilities?", [model](ScpiRequest &request) {
        const QByteArray override = model->knob("timedomain.capabilities");
        if (!override.isEmpty()) {
            request.replyLine(override);
            return;
        }
        QJsonObject object;
        object.insert("schema_version", 1);
        object.insert("sources", QJsonArray{"S11", "S12", "S21", "S22"});
        object.insert("modes", QJsonArray{"LOWPASS", "BANDPASS"});
        object.insert("windows", QJsonArray{"RECTANGULAR", "GAUSSIAN", "HANN", "HAMMING", "BLACKMAN"});
        object.insert("max_fft_points", TimeDomain::MaxFftPoints);
        object.insert("max_payload_bytes", MaxPayloadBytes);
        request.replyLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
    });

    registry.add(":VNA:TDOMain:CONFig?", [model, state](ScpiRequest &request) {
        QList<QByteArray> fields;
        QByteArray key;
        if (!splitContext(request.argumentText(), &fields, 2, &key)) {
            request.replyError();
            return;
        }
        QJsonObject object;
        // Indexing creates a missing entry, so a channel never configured answers with the
        // defaults and revision 1.
        addConfiguration(object, fields[0], fields[1], state->settings[key],
                         model->sweepEngine().deviceSession());
        request.replyLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
    });

    // Fields in order: source, mode, window, padding, DC mode, DC value, velocity factor, enabled,
    // revision. On an untouched channel "S11,LOWPASS,HANN,200,AUTO,0,0.7,TRUE,1" is accepted and
    // the revision becomes 2; sending the same line again is refused, as it still names revision
    // 1.
    registry.add(":VNA:TDOMain:CONFig", [state](ScpiRequest &request) {
        QList<QByteArray> fields;
        QByteArray key;
        if (!splitContext(request.argumentText(), &fields, 9, &key)) {
            request.raiseEsr(Esr::ExecutionError);
            return;
        }
        // All parsing goes into a copy, so a refused command leaves the stored setting unchanged.
        ChannelSetting next = state->settings.value(key);
        TimeDomain::Window window;
        bool paddingOk = false;
        bool revisionOk = false;
        next.window = fields[2];
        next.paddingPoints = fields[3].toInt(&paddingOk);
        next.dcMode = fields[4];
        const quint64 revision = fields[8].toULongLong(&revisionOk);
        // Everything is judged together and nothing is stored in part. Band-pass has no DC term to
        // choose, so it accepts only AUTO with a DC value of 0.
        const bool ok = TimeDomain::windowFromName(next.window, &window) && paddingOk &&
                        next.paddingPoints >= 0 && next.paddingPoints <= TimeDomain::MaxFftPoints &&
                        next.paddingPoints % 2 == 0 && (next.dcMode == "AUTO" || next.dcMode == "MANUAL") &&
                        parseDouble(fields[5], &next.dcReal) && next.dcReal >= -1.0 && next.dcReal <= 1.0 &&
                        parseDouble(fields[6], &next.velocityFactor) && next.velocityFactor > 0.0 &&
                        next.velocityFactor <= 1.0 && (fields[7] == "TRUE" || fields[7] == "FALSE") &&
                        revisionOk &&
                        (fields[1] != "BANDPASS" || (next.dcMode == "AUTO" && next.dcReal == 0.0));
        ChannelSetting &current = state->settings[key];
        // A write based on an older revision lost the race to another client.
        if (!ok || revision != current.revision) {
            request.raiseEsr(Esr::ExecutionError);
            return;
        }
        next.enabled = fields[7] == "TRUE";
        // A write that repeats the same values also raises the revision, which makes the next
        // DATA? compute a new result.
        next.revision = current.revision + 1;
        current = next;
    });

    // The third field is the result sequence the client already holds. Zero always fetches the
    // data, since a READY result has a sequence of at least 1.
    registry.add(":VNA:TDOMain:DATA?", [model, state](ScpiRequest &request) {
        QList<QByteArray> fields;
        QByteArray key;
        bool knownOk = false;
        if (!splitContext(request.argumentText(), &fields, 3, &key)) {
            request.replyError();
            return;
        }
        const quint64 known = fields[2].toULongLong(&knownOk);
        if (!knownOk) {
            request.replyError();
            return;
        }
        SweepEngine &engine = model->sweepEngine();
        const ChannelSetting &setting = state->settings[key];
        ChannelResult &result = state->results[key];
        refreshResult(engine, fields[0], fields[1], setting, result);
        QJsonObject object = statusObject(fields[0], fields[1], setting, result, engine.deviceSession());
        // Only the reply says NO_CHANGE; the stored status stays READY, which is what ERRor?
        // reports afterwards.
        if (result.status == "READY" && known == result.sequence) {
            object.insert("status", "NO_CHANGE");
        } else if (result.status == "READY") {
            for (auto it = result.axis.constBegin(); it != result.axis.constEnd(); ++it)
                object.insert(it.key(), it.value());
            object.insert("samples", result.samples);
            const QByteArray payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
            if (payload.size() <= MaxPayloadBytes) {
                // New samples go out as a block. Every other outcome, NO_CHANGE included, is a
                // plain line, so a client has to accept both forms.
                request.replyBlock(payload);
                return;
            }
            // Stored in the result as well, so that ERRor? can report it. The object is rebuilt to
            // drop the samples and axis already added.
            result.status = "ERROR";
            result.error = "RESOURCE_LIMIT";
            object = statusObject(fields[0], fields[1], setting, result, engine.deviceSession());
        }
        request.replyLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
    });

    // Reports the outcome of the last DATA? without refreshing anything. Before the first DATA? on
    // a channel it answers NO_DATA with sequence 0, even if sweeps have completed.
    registry.add(":VNA:TDOMain:ERRor?", [model, state](ScpiRequest &request) {
        QList<QByteArray> fields;
        QByteArray key;
        if (!splitContext(request.argumentText(), &fields, 2, &key)) {
            request.replyError();
            return;
        }
        const ChannelSetting &setting = state->settings[key];
        const ChannelResult &result = state->results[key];
        const QJsonObject object =
            statusObject(fields[0], fields[1], setting, result, model->sweepEngine().deviceSession());
        request.replyLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
    });
}
