/*
 * Turns scene descriptions into plans the analyser can run. Presets come from JSON files in the
 * quick setup directory, or from the built-in list when that directory cannot be used, and are
 * loaded once per process. Parsing checks types and values and refuses a bad file as a whole,
 * reporting through a bool and an error text. buildScenePlan then checks the preset again, fits it
 * to the device limits, and fills the sweep profile, the list of adjustments and the summary rows
 * that the confirmation dialog shows.
 */
#include "scenes/scenepreset.h"

#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"
#include "utils/numberformat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QtDebug>
#include <cmath>
#include <mutex>

using SParam = VnaAsyncConfigurator::SParam;
using ModeSettings = VnaAsyncConfigurator::ModeSettings;

namespace {

bool isFinite(double v)
{
    return std::isfinite(v);
}

// A JSON number that is a whole number within 32 bits, else 0 (which every check refuses).
// Negative counts stay negative so that they are refused rather than wrapped around.
qint64 wholeNumber(const QJsonValue &value)
{
    // A value that is not a number reads as 0 here, so it ends in the same refusal as 401.5, which
    // also gives 0.
    const double d = value.toDouble();
    if (!isFinite(d) || std::floor(d) != d || std::fabs(d) > 4294967295.0)
        return 0;
    return qint64(d);
}

// The scale must be above zero, and the reference position lies from 0 to 10 with both ends
// allowed. NaN and infinity fail. Both the file parser and buildScenePlan rely on this test.
bool displayInRange(const SceneTrace &t)
{
    return isFinite(t.scalePerDivision) && t.scalePerDivision > 0.0 && isFinite(t.referenceLevel) &&
           isFinite(t.referencePosition) && t.referencePosition >= 0.0 && t.referencePosition <= 10.0;
}

QString numberText(double v)
{
    // Twelve significant digits keep frequencies in hertz out of exponent notation: 8.5e9 gives
    // "8500000000".
    return QString::number(v, 'g', 12);
}

QString frequencyText(double hz)
{
    return Utils::normalizeFrequency(hz, true, false);
}

// Looks the text up in the "ScenePreset" context; without a translation the source text comes back
// unchanged.
QString trScene(const char *text)
{
    return QCoreApplication::translate("ScenePreset", text);
}

} // namespace

// The match is exact, including case, and kind is left untouched when the text is unknown.
bool parseSceneSweepKind(const QString &text, ModeSettings &kind)
{
    static const QHash<QString, ModeSettings> table{{"Linear", ModeSettings::FreqLinearSweep},
                                                    {"Logarithmic", ModeSettings::FreqLogSweep},
                                                    {"Power", ModeSettings::PowerSweep},
                                                    {"CW", ModeSettings::ZeroSpanCWSweep}};
    const auto it = table.constFind(text);
    if (it == table.constEnd())
        return false;
    kind = *it;
    return true;
}

bool parseSceneSParameter(const QString &text, SParam &sParam)
{
    return VnaRecords::sParamFromText(text, &sParam);
}

bool parseSceneFormat(const QString &text, TraceManager::TraceDataFormat &format)
{
    return TraceFormats::fromSceneKey(text, &format);
}

// Fills the trace in place as it reads, so after a false return it may be half set and must be
// discarded. The number of the plot and the display values are range-checked by the caller,
// parseSceneTraces.
bool parseSceneTrace(const QJsonObject &object, int index, SceneTrace &trace)
{
    // Without a "plot" letter the array position decides the plot. A fifth trace without one gets
    // plot 4, which parseSceneTraces refuses, so longer lists need explicit letters.
    trace.plot = index;
    if (object.contains("plot")) {
        const QJsonValue plot = object.value("plot");
        const QString letter = plot.toString();
        if (!plot.isString() || letter.size() != 1 || letter.at(0) < QLatin1Char('A') ||
            letter.at(0) > QLatin1Char('D'))
            return false;
        // "A" to "D" become 0 to 3, so "C" gives 2.
        trace.plot = letter.at(0).unicode() - 'A';
    }
    if (!parseSceneSParameter(object.value("sParameter").toString(), trace.sParameter))
        return false;
    if (!parseSceneFormat(object.value("format").toString(), trace.format))
        return false;
    const QJsonValue marker = object.value("marker");
    // A missing marker, null and an empty string all mean no marker; another type or an unknown
    // word refuses the trace.
    if (!marker.isUndefined() && !marker.isNull()) {
        if (!marker.isString())
            return false;
        const QString text = marker.toString();
        if (text == QLatin1String("GlobalMinimum"))
            trace.markerGlobalMinimum = true;
        else if (text == QLatin1String("GlobalMaximum"))
            trace.markerGlobalMaximum = true;
        else if (!text.isEmpty())
            return false;
    }
    if (object.contains("display")) {
        const QJsonValue display = object.value("display");
        if (!display.isObject())
            return false;
        const QJsonObject d = display.toObject();
        // The three values come as a set: a missing key is undefined, not a number, and refuses
        // the trace just as a wrong type does.
        for (const char *key : {"scalePerDivision", "referenceLevel", "referencePosition"}) {
            if (!d.value(QLatin1String(key)).isDouble())
                return false;
        }
        trace.scalePerDivision = d.value("scalePerDivision").toDouble();
        trace.referenceLevel = d.value("referenceLevel").toDouble();
        trace.referencePosition = d.value("referencePosition").toDouble();
        // Set last, once all three values are read, because later checks look at the display
        // values only when this flag is on.
        trace.hasDisplaySettings = true;
    }
    return true;
}

namespace {

// Writes root on success alone; otherwise error holds the file, parser or structure message.
bool readSceneDocument(const QString &path, QJsonObject &root, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Valid JSON can still be an array at the top. The parser then reports no error, which is why
    // that case needs a text of its own.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                             : QStringLiteral("document is not an object");
        return false;
    }
    root = document.object();
    return true;
}

// Name, id and the values every sweep kind has.
bool parseSceneHeader(const QJsonObject &root, const QJsonObject &sweep, const QJsonArray &traces,
                      ScenePreset &preset, QString &error)
{
    const QJsonValue schema = root.value("schemaVersion");
    // This condition also has an effect: parseSceneSweepKind stores the kind in the preset, and
    // parseScenePresetFile uses it afterwards to choose the sweep parser. The type checks matter
    // because the conversions below would quietly turn a wrong type into 0.
    const bool fieldsOk = schema.isDouble() && schema.toDouble() == 1.0 &&
                          parseSceneSweepKind(sweep.value("type").toString(), preset.sweepKind) &&
                          sweep.value("points").isDouble() && sweep.value("ifBandwidthHz").isDouble() &&
                          sweep.value("averageCount").isDouble() &&
                          sweep.value("dwellTimeSeconds").isDouble() && !traces.isEmpty() &&
                          traces.size() <= 16 && root.value("name").isString() &&
                          !root.value("name").toString().isEmpty();
    if (!fieldsOk) {
        error = QStringLiteral("missing or unsupported scene fields");
        return false;
    }

    preset.id = root.value("id").toString();
    const QByteArray name = root.value("name").toString().toUtf8();
    // The name in the file doubles as the translation key, so a name unknown to the translations
    // is shown as written.
    preset.name = QCoreApplication::translate("ScenePreset", name.constData());
    const qint64 points = wholeNumber(sweep.value("points"));
    const qint64 average = wholeNumber(sweep.value("averageCount"));
    preset.ifBandwidthHz = sweep.value("ifBandwidthHz").toDouble();
    preset.dwellTimeSeconds = sweep.value("dwellTimeSeconds").toDouble();
    preset.autoScaleAfterFirstSweep = root.value("autoScaleAfterFirstSweep").toBool(false);

    // Counts below 1 are refused: stored unsigned, -1 would ask for billions of averages.
    if (preset.id.isEmpty() || points < 2 || !isFinite(preset.ifBandwidthHz) || preset.ifBandwidthHz <= 0.0 ||
        !isFinite(preset.dwellTimeSeconds) || preset.dwellTimeSeconds < 0.0 || average < 1) {
        error = QStringLiteral("invalid scene values");
        return false;
    }
    // The checks above leave points between 2 and 4294967295 and the average between 1 and
    // 4294967295, so neither cast changes the value.
    preset.points = quint32(points);
    preset.averageCount = quint32(average);
    return true;
}

// Power sweeps run at one fixed frequency, so they need a centre frequency and two powers, with
// the stop strictly above the start. Equal powers are refused.
bool parseScenePowerSweep(const QJsonObject &sweep, ScenePreset &preset, QString &error)
{
    if (!sweep.value("startPowerDbm").isDouble() || !sweep.value("stopPowerDbm").isDouble() ||
        !sweep.value("centerFrequencyHz").isDouble()) {
        error = QStringLiteral("missing power sweep fields");
        return false;
    }
    preset.startPowerDbm = sweep.value("startPowerDbm").toDouble();
    preset.stopPowerDbm = sweep.value("stopPowerDbm").toDouble();
    preset.centerFrequencyHz = sweep.value("centerFrequencyHz").toDouble();
    if (!isFinite(preset.startPowerDbm) || !isFinite(preset.stopPowerDbm) ||
        !(preset.stopPowerDbm > preset.startPowerDbm) || !isFinite(preset.centerFrequencyHz) ||
        preset.centerFrequencyHz <= 0.0) {
        error = QStringLiteral("invalid power sweep values");
        return false;
    }
    return true;
}

// A frequency sweep, or a CW one at a single frequency.
bool parseSceneFrequencySweep(const QJsonObject &sweep, ScenePreset &preset, QString &error)
{
    if (!sweep.value("powerDbm").isDouble()) {
        error = QStringLiteral("missing frequency sweep power");
        return false;
    }
    preset.powerDbm = sweep.value("powerDbm").toDouble();
    if (!isFinite(preset.powerDbm)) {
        error = QStringLiteral("invalid frequency sweep power");
        return false;
    }
    const bool cw = preset.sweepKind == ModeSettings::ZeroSpanCWSweep;
    if (cw) {
        if (!sweep.value("frequencyHz").isDouble()) {
            error = QStringLiteral("missing CW frequency");
            return false;
        }
        // Both ends get the same frequency, so a CW scene travels through the frequency fields as
        // a sweep of zero span; buildScenePlan later relies on the two being equal.
        preset.startFrequencyHz = preset.stopFrequencyHz = sweep.value("frequencyHz").toDouble();
    } else {
        if (!sweep.value("startFrequencyHz").isDouble() || !sweep.value("stopFrequencyHz").isDouble()) {
            error = QStringLiteral("missing frequency sweep range");
            return false;
        }
        preset.startFrequencyHz = sweep.value("startFrequencyHz").toDouble();
        preset.stopFrequencyHz = sweep.value("stopFrequencyHz").toDouble();
    }
    // The rule that stop must exceed start is waived for CW, where the ends are equal by
    // construction.
    if (!isFinite(preset.startFrequencyHz) || !isFinite(preset.stopFrequencyHz) ||
        preset.startFrequencyHz <= 0.0 || preset.stopFrequencyHz <= 0.0 ||
        (!cw && !(preset.stopFrequencyHz > preset.startFrequencyHz))) {
        error = QStringLiteral("invalid frequency sweep values");
        return false;
    }
    return true;
}

// At most four traces a plot, each with a display range the plots can show.
bool parseSceneTraces(const QJsonArray &traces, ScenePreset &preset, QString &error)
{
    int perPlot[4] = {0, 0, 0, 0};
    for (int i = 0; i < traces.size(); ++i) {
        if (!traces.at(i).isObject()) {
            error = QStringLiteral("trace entry is not an object");
            return false;
        }
        SceneTrace trace;
        if (!parseSceneTrace(traces.at(i).toObject(), i, trace)) {
            error = QStringLiteral("invalid trace entry");
            return false;
        }
        // The range tests must come first, since the plot number indexes the counter array. The
        // increment happens inside the condition: a fifth trace on one plot raises its count to 5
        // and is refused.
        if (trace.plot < 0 || trace.plot > 3 || ++perPlot[trace.plot] > 4) {
            error = QStringLiteral("invalid plot trace assignment");
            return false;
        }
        if (trace.hasDisplaySettings && !displayInRange(trace)) {
            error = QStringLiteral("invalid display range");
            return false;
        }
        preset.traces.append(trace);
    }
    return true;
}

} // namespace

// Reads one file into preset, stopping at the first failure with the reason in error. The preset
// may be partly filled by then, so callers use it only after a true return.
bool parseScenePresetFile(const QString &path, ScenePreset &preset, QString &error)
{
    QJsonObject root;
    if (!readSceneDocument(path, root, error))
        return false;
    if (!root.value("sweep").isObject() || !root.value("traces").isArray()) {
        error = QStringLiteral("sweep or traces has the wrong type");
        return false;
    }
    const QJsonObject sweep = root.value("sweep").toObject();
    const QJsonArray traces = root.value("traces").toArray();
    // Must run before the sweep is parsed, because it sets the sweep kind tested just below.
    if (!parseSceneHeader(root, sweep, traces, preset, error))
        return false;
    const bool sweepOk = preset.sweepKind == ModeSettings::PowerSweep
                             ? parseScenePowerSweep(sweep, preset, error)
                             : parseSceneFrequencySweep(sweep, preset, error);
    return sweepOk && parseSceneTraces(traces, preset, error);
}

QString quickSetupDirectory()
{
    // The path is relative to the executable, not the working directory: a program in /opt/app/bin
    // looks in /opt/app/configuration/quicksetup.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../configuration/quicksetup"));
}

ExternalSceneLoad loadExternalScenePresets()
{
    return loadExternalScenePresets(quickSetupDirectory());
}

// Keeps two outcomes apart: an unusable directory sets directoryUnavailable, while a readable one
// without valid files gives an empty list and leaves the flag alone. One bad file is logged and
// skipped without stopping the rest.
ExternalSceneLoad loadExternalScenePresets(const QString &directory)
{
    ExternalSceneLoad load;
    const QFileInfo info(directory);
    if (!info.exists() || !info.isDir() || !info.isReadable()) {
        qWarning().noquote()
            << "External scene configuration directory is unavailable; using fallback presets:" << directory;
        load.directoryUnavailable = true;
        return load;
    }
    const QDir dir(directory);
    // Sorting by name fixes the order of the presets, and with it which file wins when two share
    // an id.
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QHash<QString, QString> pathById;
    for (const QFileInfo &file : files) {
        ScenePreset preset;
        QString error;
        const QString path = file.absoluteFilePath();
        if (!parseScenePresetFile(path, preset, error)) {
            qWarning().noquote() << "Ignoring invalid external scene configuration:" << path << error;
            continue;
        }
        // The first file by name keeps the id. A file that failed to parse never gets this far, so
        // it does not block a later one with the same id.
        const auto earlier = pathById.constFind(preset.id);
        if (earlier != pathById.constEnd()) {
            qWarning().noquote() << "Ignoring duplicate external scene configuration:" << path
                                 << "duplicates ID" << preset.id << "from" << *earlier;
            continue;
        }
        pathById.insert(preset.id, path);
        load.presets.append(preset);
    }
    return load;
}

// Assembles a preset without checking it; buildScenePlan does that later. Sweep kind, frequency
// range and dwell time are not set here and keep the defaults of ScenePreset.
ScenePreset makeScenePreset(const QString &id, const QString &name, const QList<SceneTrace> &traces,
                            quint32 points, double ifBandwidthHz, double powerDbm, quint32 averageCount,
                            bool autoScale)
{
    ScenePreset preset;
    preset.id = id;
    preset.name = name;
    preset.points = points;
    preset.ifBandwidthHz = ifBandwidthHz;
    preset.powerDbm = powerDbm;
    preset.averageCount = averageCount;
    preset.autoScaleAfterFirstSweep = autoScale;
    for (SceneTrace trace : traces) {
        // A negative plot means the next position: the trace takes the number of traces added
        // before it, so four such traces fill plots 0 to 3.
        if (trace.plot < 0)
            trace.plot = preset.traces.size();
        preset.traces.append(trace);
    }
    return preset;
}

namespace {

// The plot is not set here and keeps the SceneTrace default. With display false the three display
// values are still stored, but the flag marks them as not to be used.
SceneTrace sceneTrace(SParam s, TraceManager::TraceDataFormat f, double scale, double ref, double pos,
                      bool display = true, bool minimum = false)
{
    SceneTrace t;
    t.sParameter = s;
    t.format = f;
    t.hasDisplaySettings = display;
    t.scalePerDivision = scale;
    t.referenceLevel = ref;
    t.referencePosition = pos;
    t.markerGlobalMinimum = minimum;
    return t;
}

// The order S11, S21, S12, S22 is also the order of the plots when they are numbered by position.
// Reflection traces use reference position 9; transmission traces take theirs from the caller.
QList<SceneTrace> fourPortTraces(double reflScale, double transScale, double transPos)
{
    const auto db = TraceManager::FormatMagnitudeDb;
    return {
        sceneTrace(SParam::S11, db, reflScale, 0, 9), sceneTrace(SParam::S21, db, transScale, 0, transPos),
        sceneTrace(SParam::S12, db, transScale, 0, transPos), sceneTrace(SParam::S22, db, reflScale, 0, 9)};
}

} // namespace

// Names are translated while the list is built, so the list holds text in the language active at
// that moment. The figures after the traces are points, IF bandwidth in Hz, power in dBm and
// average count.
QList<ScenePreset> builtInScenePresets()
{
    QList<ScenePreset> list;
    list << makeScenePreset("general_passive", trScene("Passive\nGeneral"), fourPortTraces(5, 10, 10), 401,
                            10e3, 0, 1, false);
    list << makeScenePreset("filter_basic", trScene("Basic Meas.\nFilter"), fourPortTraces(5, 12, 10), 401,
                            1e3, 5, 1, false);
    list << makeScenePreset("high_dynamic_passive", trScene("Passive\nHigh DR"), fourPortTraces(5, 12, 10),
                            401, 100, 5, 1, false);
    list << makeScenePreset("cable_connector_basic", trScene("Basic Meas.\nCable/Conn."),
                            fourPortTraces(5, 1, 9), 401, 1e3, 0, 1, false);
    list << makeScenePreset("amplifier_small_signal", trScene("Amplifier\nSmall Signal"),
                            fourPortTraces(5, 10, 5), 401, 10e3, -25, 1, false);
    // Three traces of S11 in different formats. The Smith trace passes false for display, so its
    // 10, 0, 10 are not applied as display settings; the last one asks for a marker at the global
    // minimum.
    list << makeScenePreset("antenna", trScene("Antenna"),
                            {sceneTrace(SParam::S11, TraceManager::FormatSmithImpedanceRj, 10, 0, 10, false),
                             sceneTrace(SParam::S11, TraceManager::FormatSWR, 0.25, 1, 0),
                             sceneTrace(SParam::S11, TraceManager::FormatMagnitudeDb, 5, 0, 10, true, true)},
                            401, 10e3, 0, 1, false);
    return list;
}

// The files are read on the first call, and call_once keeps concurrent first callers from loading
// twice. Later changes to the files, or to the interface language, do not reach this list until
// the program restarts.
QList<ScenePreset> availableScenePresets()
{
    static std::once_flag once;
    static QList<ScenePreset> list;
    std::call_once(once, [] {
        const ExternalSceneLoad load = loadExternalScenePresets();
        // The built-in scenes stand in for an unusable directory alone. A readable directory with
        // no valid file yields an empty list, and the panel then shows just its Restore button.
        list = load.directoryUnavailable ? builtInScenePresets() : load.presets;
    });
    return list;
}

std::optional<ScenePreset> findScenePreset(const QList<ScenePreset> &presets, const QString &id)
{
    for (const ScenePreset &p : presets) {
        if (p.id == id)
            return p;
    }
    return std::nullopt;
}

// Limits that are not finite, or whose minimum is not below the maximum, are ignored and the
// frequency passes through. Otherwise it is clamped and the change noted in the plan: 9e9 against
// a maximum of 8.5e9 returns 8.5e9 and adds "8500000000 Hz".
double clampSceneFrequency(const vna_device_limits &limits, ScenePlan &plan, double frequencyHz)
{
    double value = frequencyHz;
    if (isFinite(limits.min_frequency_hz) && isFinite(limits.max_frequency_hz) &&
        limits.min_frequency_hz < limits.max_frequency_hz) {
        if (value > limits.max_frequency_hz)
            value = limits.max_frequency_hz;
        else if (value < limits.min_frequency_hz)
            value = limits.min_frequency_hz;
    }
    // Exact comparison is right here, because value is a plain copy unless a limit replaced it.
    if (value != frequencyHz)
        plan.adjustments.append({trScene("Frequency"), numberText(value) + QStringLiteral(" Hz")});
    return value;
}

// Gives the scene name of the format, or its key when the table has no scene name, and an empty
// string for a format the table does not know.
QString sceneFormatDisplayName(TraceManager::TraceDataFormat format)
{
    const TraceFormats::Info *row = TraceFormats::find(format);
    if (!row)
        return QString();
    return QString::fromLatin1(row->sceneName ? row->sceneName : row->key);
}

namespace {

// T has to match the type of the power limits, since std::max and std::min take two arguments of
// one type. The value changes in place and no adjustment is recorded; the summary rows show the
// clamped figure.
template <typename T> void clampPower(const vna_device_limits &limits, T &value)
{
    if (isFinite(limits.min_power_dbm) && isFinite(limits.max_power_dbm) &&
        limits.max_power_dbm > limits.min_power_dbm)
        value = std::min(std::max(value, limits.min_power_dbm), limits.max_power_dbm);
}

} // namespace

// Checks the scene, fits it to the limits, then fills the profile for its mode and the rows to
// show. A failure returns early with plan.error set, and the other fields may then be incomplete.
// A limit pair that is not finite or is out of order leaves the matching value as the scene gave
// it.
ScenePlan buildScenePlan(const ScenePreset &scene, const vna_device_limits &limits, quint32 portCount)
{
    ScenePlan plan;
    plan.scene = scene;
    const QString invalid = trScene("The scene preset is invalid.");
    // The checks are repeated because a preset can also come from makeScenePreset, which does
    // none. Writing the bandwidth test as a negated comparison makes NaN fail too.
    if (scene.id.isEmpty() || scene.traces.isEmpty() || scene.traces.size() > 16 || scene.points < 2 ||
        !(scene.ifBandwidthHz > 0.0) || scene.averageCount < 1) {
        plan.error = invalid;
        return plan;
    }
    int perPlot[4] = {0, 0, 0, 0};
    quint8 mask = 0;
    for (const SceneTrace &t : scene.traces) {
        if (t.plot < 0 || t.plot > 3 || ++perPlot[t.plot] > 4) {
            plan.error = invalid;
            return plan;
        }
        // Such a format needs a reflection parameter, so the whole scene is refused rather than
        // the one trace dropped.
        if (TraceFormats::isReflectionOnly(t.format) && !VnaRecords::isReflection(t.sParameter)) {
            plan.error = trScene("The scene contains a reflection-only format on a transmission trace.");
            return plan;
        }
        if (t.hasDisplaySettings && !displayInRange(t)) {
            plan.error = invalid;
            return plan;
        }
        // The limits record carries no port count (its first field is its version).
        if (portCount == 1 && t.sParameter != SParam::S11) {
            // Refused for a count of exactly 1; other counts, including 0, pass this test.
            plan.error = trScene("This scene requires a two-port VNA.");
            return plan;
        }
        // Collects the parameters the sweep must measure. Repeats add nothing: three traces of S11
        // leave the same mask as one.
        mask |= quint8(t.sParameter);
    }

    quint32 points = scene.points;
    // A maximum of 0 or 1 is taken as no limit. With a maximum of 201, a scene of 401 points runs
    // with 201 and the change is noted.
    if (limits.max_points > 1 && points > limits.max_points) {
        points = limits.max_points;
        plan.adjustments.append({trScene("Points"), QString::number(points)});
    }
    // Averaging beyond what the sweep set-up offers is brought down to its maximum.
    const quint32 average = std::min(scene.averageCount, MaxSceneAverageCount);
    if (average != scene.averageCount)
        plan.adjustments.append({trScene("Average Count"), QString::number(average)});
    double ifbw = scene.ifBandwidthHz;
    // Equal limits are accepted here, unlike for frequency, and pin the bandwidth to one value.
    // With a minimum of 1000, a scene asking for 100 gets 1000 and an adjustment entry.
    if (isFinite(limits.min_ifbw_hz) && isFinite(limits.max_ifbw_hz) &&
        limits.max_ifbw_hz >= limits.min_ifbw_hz && limits.max_ifbw_hz > 0.0) {
        ifbw = std::min(std::max(ifbw, limits.min_ifbw_hz), limits.max_ifbw_hz);
        if (ifbw != scene.ifBandwidthHz)
            plan.adjustments.append({trScene("IFBW"), frequencyText(ifbw)});
    }

    if (scene.sweepKind == ModeSettings::PowerSweep) {
        plan.mode = VnaAsyncConfigurator::Mode::PowerSweep;
        auto &p = plan.powerProfile;
        p.startPower = scene.startPowerDbm;
        p.stopPower = scene.stopPowerDbm;
        p.cwFreq = clampSceneFrequency(limits, plan, scene.centerFrequencyHz);
        p.points = points;
        p.ifbw = ifbw;
        p.dwellTime = scene.dwellTimeSeconds;
        p.average = average;
        p.sParams = mask;
        clampPower(limits, p.startPower);
        clampPower(limits, p.stopPower);
        // Clamping can close the range: -10 to 5 dBm within limits of -50 to -20 becomes -20 to
        // -20. The test therefore has to follow both clamps.
        if (!(p.stopPower > p.startPower)) {
            plan.error = invalid;
            return plan;
        }
        plan.summaryRows.append({trScene("Sweep"), trScene("Power")});
        plan.summaryRows.append({trScene("Frequency"), frequencyText(p.cwFreq)});
        plan.summaryRows.append(
            {trScene("Power Range"),
             QStringLiteral("%1 dBm ~ %2 dBm").arg(numberText(p.startPower), numberText(p.stopPower))});
    } else {
        plan.mode = VnaAsyncConfigurator::Mode::FreqSweep;
        auto &f = plan.freqProfile;
        f.startFreq = clampSceneFrequency(limits, plan, scene.startFrequencyHz);
        f.stopFreq = clampSceneFrequency(limits, plan, scene.stopFrequencyHz);
        f.points = points;
        // CW has no sweep type of its own and goes out as Linear with equal ends.
        f.sweepType = scene.sweepKind == ModeSettings::FreqLogSweep
                          ? VnaAsyncConfigurator::SweepType::Logarithmic
                          : VnaAsyncConfigurator::SweepType::Linear;
        f.powerLevel = scene.powerDbm;
        f.ifbw = ifbw;
        f.dwellTime = scene.dwellTimeSeconds;
        f.average = average;
        f.sParams = mask;
        clampPower(limits, f.powerLevel);
        const bool cw = scene.sweepKind == ModeSettings::ZeroSpanCWSweep;
        // Tests the range after clamping. CW ends start equal and are clamped alike, so they stay
        // equal; a sweep from 9e9 to 12e9 on a device that stops at 8.5e9 collapses to one
        // frequency and is refused.
        if (cw ? f.startFreq != f.stopFreq : !(f.stopFreq > f.startFreq)) {
            plan.error = trScene("No valid frequency sweep range is available.");
            return plan;
        }
        // These words are translation keys as well as names, so a change here also needs a change
        // in the translations.
        const char *kind = cw                                              ? "CW"
                           : scene.sweepKind == ModeSettings::FreqLogSweep ? "Logarithmic"
                                                                           : "Linear";
        plan.summaryRows.append({trScene("Sweep"), trScene(kind)});
        plan.summaryRows.append(
            {trScene("Frequency"),
             cw ? frequencyText(f.startFreq)
                : QStringLiteral("%1 ~ %2").arg(frequencyText(f.startFreq), frequencyText(f.stopFreq))});
        plan.summaryRows.append({trScene("Power"), numberText(f.powerLevel) + QStringLiteral(" dBm")});
    }
    // The rows use the adjusted local values rather than those in plan.scene, so the user confirms
    // what will be sent.
    plan.summaryRows.append({trScene("Points"), QString::number(points)});
    plan.summaryRows.append({trScene("IFBW"), frequencyText(ifbw)});
    plan.summaryRows.append({trScene("Average Count"), QString::number(average)});
    plan.summaryRows.append(
        {trScene("Dwell Time"), numberText(scene.dwellTimeSeconds) + QStringLiteral(" s")});

    // Counts traces separately for each plot, starting at 1: traces on plots A, B, A are labelled
    // A / 1, B / 1, A / 2. The letter and the index depend on the check above that plot lies from
    // 0 to 3.
    int ordinal[4] = {0, 0, 0, 0};
    for (const SceneTrace &t : scene.traces) {
        // The pattern keeps its shape in every language; its words are the interface's.
        const QString label =
            trScene("Plot %1 / Trace %2").arg(QChar(QLatin1Char(char('A' + t.plot)))).arg(++ordinal[t.plot]);
        // The temporary byte array lives until the whole expression ends, so the pointer stays
        // valid during the translation call; do not store it for later.
        const QString format = trScene(sceneFormatDisplayName(t.format).toUtf8().constData());
        plan.summaryRows.append({label, QStringLiteral("%1 / %2").arg(sParamName(t.sParameter), format)});
    }
    return plan;
}
