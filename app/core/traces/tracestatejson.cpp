// The saved trace state of one plot and the frozen TDR record of memory traces.
#include "traces/tracestatejson.h"

#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <QDataStream>
#include <QDebug>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMap>
#include <QMetaEnum>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Saves the traces of a manager as JSON and rebuilds them from it. serializeTraces writes one
// object per trace, and a memory trace in time-domain mode also carries its result as a base64
// binary record. Restoring runs in two passes: planTraceEntry checks each entry against a registry
// of trace ids that it updates as it goes, then applyTraceEntry carries out the plan in the same
// order. No trace is touched before at least one entry has been found applicable. The encoder and
// decoder of the record must keep the same field order, since fields are recognised by position
// alone.
constexpr qint32 kTdrMemoryBatchMagic = 0x54445231; // "TDR1"

// Reads the record field by field; every announced count is checked against what is left,
// so a damaged record can never make us allocate more than it carries.
class RecordReader
{
public:
    explicit RecordReader(const QByteArray &bytes) : m_stream(bytes)
    {
        // The stream version fixes how Qt lays out values, so it has to equal the one set in
        // encodeTdrMemoryBatch.
        m_stream.setVersion(QDataStream::Qt_5_0);
    }

    // Failure is sticky: after one bad field the later reads return empty values, so a caller can
    // read the whole record and ask once at the end.
    bool ok() const { return !m_failed && m_stream.status() == QDataStream::Ok; }
    bool atEnd() const { return m_stream.atEnd(); }

    template <typename T> T read()
    {
        T value{};
        // The size of T has to equal its size in the stream, which holds for the fixed-width
        // integers and the doubles read here.
        if (!ok() || remaining() < qint64(sizeof(T))) {
            m_failed = true;
            return value;
        }
        m_stream >> value;
        return value;
    }

    // Decodes Qt's string layout by hand, so that the length is checked before memory is reserved:
    // a 32-bit byte count, then UTF-16 with the high byte first.
    QString readString()
    {
        const quint32 bytes = read<quint32>();
        // Qt writes this count for a null string; it is a legal value with no bytes after it, not
        // a failure.
        if (!ok() || bytes == 0xFFFFFFFFu)
            return QString();
        const QByteArray raw = readRaw(bytes);
        // Each UTF-16 unit takes two bytes, so an odd count marks a damaged record.
        if (!ok() || (bytes & 1u)) {
            m_failed = true;
            return QString();
        }
        QString text(int(bytes / 2), Qt::Uninitialized);
        // The bytes 00 41 combine to 0x0041, the letter A, whatever the byte order of the machine.
        for (int i = 0; i < text.size(); ++i)
            text[i] = QChar(ushort((uchar(raw.at(2 * i)) << 8) | uchar(raw.at(2 * i + 1))));
        return text;
    }

    QByteArray readBytes()
    {
        const quint32 bytes = read<quint32>();
        if (!ok() || bytes == 0xFFFFFFFFu)
            return QByteArray();
        return readRaw(bytes);
    }

    // Reads a 32-bit element count and then the elements. A count of 0 gives an empty vector
    // without failing.
    template <typename T> QVector<T> readVector()
    {
        QVector<T> values;
        const quint32 count = read<quint32>();
        // The product is formed in 64 bits so it cannot wrap: 1000 doubles must find 8000 bytes
        // left, or nothing is reserved.
        if (!ok() || count > quint32(kMaxTdrMemoryBatchSamples) ||
            qint64(count) * qint64(sizeof(T)) > remaining()) {
            m_failed = true;
            return values;
        }
        values.reserve(int(count));
        for (quint32 i = 0; i < count && ok(); ++i)
            values.append(read<T>());
        return values;
    }

private:
    qint64 remaining() const { return m_stream.device()->bytesAvailable(); }

    QByteArray readRaw(quint32 bytes)
    {
        // This test has to come before the buffer is created, because the announced length comes
        // from the record itself.
        if (!ok() || qint64(bytes) > remaining()) {
            m_failed = true;
            return QByteArray();
        }
        QByteArray raw(int(bytes), Qt::Uninitialized);
        if (m_stream.readRawData(raw.data(), int(bytes)) != int(bytes))
            m_failed = true;
        return raw;
    }

    QDataStream m_stream;
    bool m_failed = false;
};

// Text that is not JSON, or is JSON but not an object, gives an empty object, so damaged raw text
// does not by itself reject a record.
QJsonObject jsonObjectFrom(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isObject() ? document.object() : QJsonObject();
}

// Accepts values above 0 and up to 1 inclusive; NaN and infinity fail the first test.
bool finiteVelocityFactor(double v)
{
    return std::isfinite(v) && v > 0.0 && v <= 1.0;
}

template <typename Enum> QString enumKey(int value)
{
    const char *key = QMetaEnum::fromType<Enum>().valueToKey(value);
    return key ? QString::fromLatin1(key) : QString();
}

// Exact, case-sensitive key match; QMetaEnum::keyToValue would also take scoped names.
template <typename Enum> bool enumFromKey(const QString &text, int *value)
{
    const QMetaEnum meta = QMetaEnum::fromType<Enum>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (text == QLatin1String(meta.key(i))) {
            *value = meta.value(i);
            return true;
        }
    }
    return false;
}

TraceManager::SweepType sweepTypeFromKey(const QString &text)
{
    int value = 0;
    // The upper bound excludes TypeCount itself, which is a count and not a sweep type. Missing or
    // unknown text falls back to Frequency.
    if (!enumFromKey<TraceManager::SweepType>(text, &value) || value < 0 || value >= TraceManager::TypeCount)
        return TraceManager::Frequency;
    return TraceManager::SweepType(value);
}

// A JSON number that is a whole int; anything else is absent.
bool intValue(const QJsonValue &value, int *out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range is tested before the cast because converting a double outside the int range is
    // undefined. Thus 10 passes, while 10.5 and 3e9 are refused.
    if (!std::isfinite(d) || d != std::trunc(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return false;
    *out = int(d);
    return true;
}

int intOr(const QJsonValue &value, int fallback)
{
    int v = fallback;
    return intValue(value, &v) ? v : fallback;
}

// The display kept for the end of TDR is restored without further checks, so values no setter
// would take (a scale of 0 would freeze the axis) get the format's defaults here.
TraceManager::OrdinaryDisplay ordinaryDisplayFrom(const QJsonObject &o)
{
    TraceManager::OrdinaryDisplay d;
    const int format = intOr(o.value(QLatin1String("format")), 0);
    d.format = TraceFormats::isOrdinary(format) ? format : 0;
    d.refLevel = o.value(QLatin1String("refLevel")).toDouble(0.0);
    d.scale = o.value(QLatin1String("scale")).toDouble(10.0);
    d.refPos = o.value(QLatin1String("refPos")).toDouble(0.0);
    // At least one division is kept; the limit for refPos below depends on this value, so it must
    // be settled first.
    d.divisions = std::max(1, intOr(o.value(QLatin1String("divisions")), 10));
    d.mathEnabled = o.value(QLatin1String("mathEnabled")).toBool(false);
    d.pairMode = std::clamp(intOr(o.value(QLatin1String("pairMode")), 0), 0, 2);

    double level = 0.0;
    double scale = 10.0;
    // The replacements come from the format already checked above, so a rejected scale or level
    // gets a value that suits what will be shown.
    TraceManager::defaultScaleForFormat(d.format, level, scale);
    const bool db = TraceManager::isDecibelFormat(d.format);
    if (!std::isfinite(d.refLevel) || (db && std::abs(d.refLevel) > 500.0))
        d.refLevel = level;
    // Writing the test as not greater than zero catches zero and negatives together. In a decibel
    // format 0.005 and 200 are also replaced, while 0.01 and 100 stay.
    if (!std::isfinite(d.scale) || !(d.scale > 0.0) || (db && (d.scale < 0.01 || d.scale > 100.0)))
        d.scale = scale;
    if (!std::isfinite(d.refPos) || d.refPos < 0.0 || d.refPos > d.divisions)
        d.refPos = 0.0;
    return d;
}

// Returns whether the entry says anything about visibility, and puts the answer in enabled. The
// key visible wins over active when both are present; with neither, enabled is left as it was.
bool enabledFrom(const QJsonObject &o, bool *enabled)
{
    if (o.contains(QLatin1String("visible"))) {
        *enabled = o.value(QLatin1String("visible")).toBool(false);
        return true;
    }
    if (o.contains(QLatin1String("active"))) {
        *enabled = o.value(QLatin1String("active")).toBool(false);
        return true;
    }
    return false;
}

TraceDescription memoryDescriptionFrom(const QJsonObject &o)
{
    TraceDescription d;
    d.sParam = sParamFromString(o.value(QLatin1String("sParam")).toString());
    if (!TraceFormats::fromKey(o.value(QLatin1String("format")).toString(), &d.format))
        d.format = TraceManager::FormatMagnitudeDb;
    d.sweepType = sweepTypeFromKey(o.value(QLatin1String("sweepType")).toString());
    d.refLevel = o.value(QLatin1String("refLevel")).toDouble(0.0);
    d.scale = o.contains(QLatin1String("scale")) ? o.value(QLatin1String("scale")).toDouble(0.0) : 10.0;
    d.divisions = intOr(o.value(QLatin1String("divisions")), 10);
    d.refPosDiv = o.value(QLatin1String("refPosDiv")).toDouble(0.0);
    bool enabled = false;
    // An entry that names neither visibility key describes a hidden trace.
    d.enabled = enabledFrom(o, &enabled) && enabled;
    d.isMemory = true;
    // The value -1 stands for no usable source id in the entry.
    d.sourceTraceId = intOr(o.value(QLatin1String("sourceTraceId")), -1);
    return d;
}

} // namespace

// One trace entry, read and checked in full before anything is applied.
struct TraceManager::PlannedEntry
{
    // ApplyToExisting changes a trace already there, CreateMemory adds one, and DropMemory removes
    // a memory trace whose record could not be read.
    enum Action { ApplyToExisting, CreateMemory, DropMemory };
    Action action = ApplyToExisting;
    // For CreateMemory this is the id foreseen during planning; the second pass works with the id
    // that addTrace returns.
    int id = -1;
    bool isMemory = false;
    // The original object is kept because applySavedDisplay reads the display fields from it in
    // the second pass.
    QJsonObject entry;
    TraceDescription description;
    bool tdrEnabled = false;
    QString tdrMode;
    QString tdrWindow;
    double tdrVelocityFactor = 0.76;
    TdrResult tdrResult;
    TraceManager::OrdinaryDisplay ordinaryDisplay;
};

// Writes a result as one positional record. A field added, removed or moved here needs the same
// change in decodeTdrMemoryBatch, or every field after it is misread.
QByteArray encodeTdrMemoryBatch(const TdrResult &r)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_0);
    out << kTdrMemoryBatchMagic << r.source << r.mode << r.responseKind;
    // The counters go out as signed 64-bit values and are cast back to unsigned when read, which
    // returns the same number even with the top bit set.
    out << qint64(r.connectionGeneration) << qint64(r.deviceSessionId) << qint64(r.configRevision)
        << qint64(r.resultSequence) << qint64(r.physicalSweepId) << qint64(r.measurementGeneration)
        << qint64(r.processingGeneration) << qint64(r.controlGeneration);
    out << r.configuration.window << r.configuration.velocityFactor << qint32(r.configuration.paddingPoints)
        << r.configuration.dcMode << r.configuration.dcReal;
    out << r.dataStage << r.dcMethod << r.z0Ohm;
    out << qint32(r.averageTarget) << qint32(r.averageLevel) << qint32(r.sourcePointCount)
        << qint32(r.fftPointCount);
    out << r.frequencyStartHz << r.frequencyStopHz << r.deltaFHz << r.t0S << r.dtS << r.validTimeMinS
        << r.validTimeMaxS << r.validDistanceMinM << r.validDistanceMaxM;
    out << r.impulseReal << r.impulseImag << r.step << r.impedance << r.quality;
    // Both raw objects are stored as compact JSON text, each with its own length in front, and
    // close the record.
    out << QJsonDocument(r.raw).toJson(QJsonDocument::Compact)
        << QJsonDocument(r.configuration.raw).toJson(QJsonDocument::Compact);
    // Base64 turns the binary record into plain ASCII that fits in a JSON string.
    return bytes.toBase64();
}

// Reads the record into a local result and assigns it to out after the last check, so on failure
// the caller's object is unchanged.
bool decodeTdrMemoryBatch(const QByteArray &base64Text, TdrResult *out)
{
    // The text length is limited before the base64 is expanded, so oversized input costs no
    // decoding.
    if (!out || base64Text.size() > kMaxTdrMemoryBatchTextBytes)
        return false;
    RecordReader in(QByteArray::fromBase64(base64Text));
    if (in.read<qint32>() != kTdrMemoryBatchMagic || !in.ok())
        return false;

    TdrResult r;
    r.source = in.readString();
    r.mode = in.readString();
    r.responseKind = in.readString();
    r.connectionGeneration = quint64(in.read<qint64>());
    r.deviceSessionId = quint64(in.read<qint64>());
    r.configRevision = quint64(in.read<qint64>());
    r.resultSequence = quint64(in.read<qint64>());
    r.physicalSweepId = quint64(in.read<qint64>());
    r.measurementGeneration = quint64(in.read<qint64>());
    r.processingGeneration = quint64(in.read<qint64>());
    r.controlGeneration = quint64(in.read<qint64>());
    r.configuration.window = in.readString();
    r.configuration.velocityFactor = in.read<double>();
    r.configuration.paddingPoints = in.read<qint32>();
    r.configuration.dcMode = in.readString();
    r.configuration.dcReal = in.read<double>();
    r.dataStage = in.readString();
    r.dcMethod = in.readString();
    r.z0Ohm = in.read<double>();
    r.averageTarget = in.read<qint32>();
    r.averageLevel = in.read<qint32>();
    r.sourcePointCount = in.read<qint32>();
    r.fftPointCount = in.read<qint32>();
    // The list order is the order in which the encoder writes these nine doubles.
    for (double *field : {&r.frequencyStartHz, &r.frequencyStopHz, &r.deltaFHz, &r.t0S, &r.dtS,
                          &r.validTimeMinS, &r.validTimeMaxS, &r.validDistanceMinM, &r.validDistanceMaxM})
        *field = in.read<double>();
    r.impulseReal = in.readVector<double>();
    r.impulseImag = in.readVector<double>();
    r.step = in.readVector<double>();
    r.impedance = in.readVector<double>();
    r.quality = in.readVector<qint32>();
    const QByteArray resultRaw = in.readBytes();
    const QByteArray configurationRaw = in.readBytes();

    const int n = r.impulseReal.size();
    // Reaching the end exactly is required, so trailing bytes reject the record as a short one
    // does. All five vectors must share one length of at least 1, since later code indexes them by
    // the same sample number.
    if (!in.ok() || !in.atEnd() || n < 1 || n > kMaxTdrMemoryBatchSamples || r.impulseImag.size() != n ||
        r.step.size() != n || r.impedance.size() != n || r.quality.size() != n)
        return false;
    // The sample spacing must be positive and finite for the samples to advance along the time
    // axis.
    if (!std::isfinite(r.dtS) || !(r.dtS > 0.0) || !finiteVelocityFactor(r.configuration.velocityFactor))
        return false;

    // The configuration repeats these five values of the result; the record holds them once, so
    // they are copied over here.
    r.configuration.source = r.source;
    r.configuration.mode = r.mode;
    r.configuration.configRevision = r.configRevision;
    r.configuration.deviceSessionId = r.deviceSessionId;
    r.configuration.connectionGeneration = r.connectionGeneration;
    // The state flags are not in the record; a result that passed the checks is marked as complete
    // and ready.
    r.valid = true;
    r.hasSamples = true;
    r.configuration.enabled = true;
    r.configuration.valid = true;
    r.status = QStringLiteral("READY");
    r.raw = jsonObjectFrom(resultRaw);
    r.configuration.raw = jsonObjectFrom(configurationRaw);
    // The last sample lies furthest along the axis, so its distance shows whether the stored
    // numbers overflow.
    if (!std::isfinite(tdrSampleDistance(r, n - 1)))
        return false;
    *out = r;
    return true;
}

QJsonObject TraceManager::serializeTraces() const
{
    QJsonArray traces;
    for (const auto &entry : m_traces) {
        const TraceInfo &t = entry.second;
        QJsonObject o;
        o.insert(QLatin1String("id"), t.id);
        o.insert(QLatin1String("sParam"), sParamName(t.sParam));
        const TraceFormats::Info *format = TraceFormats::find(t.format);
        o.insert(QLatin1String("format"), QLatin1String(format ? format->key : "FormatMagnitudeDb"));
        o.insert(QLatin1String("refLevel"), t.refLevel);
        o.insert(QLatin1String("scale"), t.scale);
        o.insert(QLatin1String("divisions"), t.divisions);
        o.insert(QLatin1String("refPosDiv"), t.refPosDiv);
        o.insert(QLatin1String("visible"), t.enabled);
        o.insert(QLatin1String("isMemory"), t.isMemory);
        o.insert(QLatin1String("sourceTraceId"), t.sourceTraceId);
        // A sweep type outside the enum range is saved as empty text, which reads back as
        // Frequency.
        o.insert(QLatin1String("sweepType"), t.sweepType >= Frequency && t.sweepType < TypeCount
                                                 ? enumKey<SweepType>(int(t.sweepType))
                                                 : QString());
        o.insert(QLatin1String("tdrEnabled"), t.tdrEnabled);
        o.insert(QLatin1String("tdrMode"), t.tdr.mode);
        o.insert(QLatin1String("tdrWindow"), t.tdr.window);
        o.insert(QLatin1String("tdrVelocityFactor"), t.tdr.velocityFactor);
        const OrdinaryDisplay &d = t.ordinaryDisplay;
        o.insert(QLatin1String("ordinaryDisplay"), QJsonObject{{QLatin1String("format"), d.format},
                                                               {QLatin1String("refLevel"), d.refLevel},
                                                               {QLatin1String("scale"), d.scale},
                                                               {QLatin1String("divisions"), d.divisions},
                                                               {QLatin1String("refPos"), d.refPos},
                                                               {QLatin1String("mathEnabled"), d.mathEnabled},
                                                               {QLatin1String("pairMode"), d.pairMode}});
        // A memory trace has no sweep to compute its time-domain data again, so the result travels
        // with it. For a live trace the settings alone are saved.
        if (t.isMemory && t.tdrEnabled) {
            if (const TdrResult *result = tdrResult(t.id))
                o.insert(QLatin1String("tdrMemoryBatch"), QString::fromLatin1(encodeTdrMemoryBatch(*result)));
        }
        traces.append(o);
    }
    QJsonObject state{{QLatin1String("traces"), traces}};
    // The key is left out when no trace is active, and deserializeTraces then reads -1.
    if (m_activeTraceId > 0)
        state.insert(QLatin1String("activeTraceId"), m_activeTraceId);
    return state;
}

// Turns text into an object for deserializeTraces. Bad JSON and a top-level array are reported
// through error, which may be null, before any trace is touched.
bool TraceManager::restoreTraceState(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = tr("The trace state is not valid JSON: %1 at offset %2")
                         .arg(parseError.errorString())
                         .arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        if (error)
            *error = tr("The trace state is not a JSON object");
        return false;
    }
    return deserializeTraces(document.object(), error);
}

// First pass, one entry: read against a model of the registry as it will be at that entry, so ids
// handed out and traces dropped on the way are seen as the entries apply. True when the entry will
// apply; a damaged memory entry may still plan the drop of the trace it names.
bool TraceManager::planTraceEntry(const QJsonValue &element, QMap<int, bool> &registry,
                                  QVector<PlannedEntry> &plan)
{
    if (!element.isObject())
        return false;
    PlannedEntry p;
    p.entry = element.toObject();
    const QJsonObject &o = p.entry;
    // A missing, fractional or textual id becomes -1 and the entry is skipped.
    p.id = intOr(o.value(QLatin1String("id")), -1);
    if (p.id < 0)
        return false;
    p.isMemory = o.value(QLatin1String("isMemory")).toBool(false);
    if (!p.isMemory) {
        // A live entry can change a live trace that exists but cannot create one, and an id held
        // by a memory trace does not count as a match.
        if (!registry.contains(p.id) || registry.value(p.id)) {
            qWarning() << "deserializeTraces: live trace id" << p.id << "not found or mismatched";
            return false;
        }
    } else if (!registry.contains(p.id)) {
        p.action = PlannedEntry::CreateMemory;
        p.description = memoryDescriptionFrom(o);
    }

    p.tdrEnabled = o.value(QLatin1String("tdrEnabled")).toBool(false);
    if (p.tdrEnabled) {
        // Any text other than BANDPASS, including a missing key, is taken as LOWPASS.
        p.tdrMode = o.value(QLatin1String("tdrMode")).toString() == QLatin1String("BANDPASS")
                        ? QStringLiteral("BANDPASS")
                        : QStringLiteral("LOWPASS");
        const QJsonValue window = o.value(QLatin1String("tdrWindow"));
        p.tdrWindow = window.isString() ? window.toString() : QStringLiteral("HAMMING");
        const double vf = o.value(QLatin1String("tdrVelocityFactor")).toDouble(0.76);
        // A factor such as 0 or 1.2 is replaced by 0.76, the same value a missing key gets.
        p.tdrVelocityFactor = finiteVelocityFactor(vf) ? vf : 0.76;
        if (p.isMemory) {
            const QByteArray batch = o.value(QLatin1String("tdrMemoryBatch")).toString().toLatin1();
            if (!decodeTdrMemoryBatch(batch, &p.tdrResult)) {
                // A memory trace without its record shows nothing true, so it goes; a live
                // trace named by a damaged memory entry is the plot's own and stays.
                if (p.action == PlannedEntry::ApplyToExisting && registry.value(p.id)) {
                    p.action = PlannedEntry::DropMemory;
                    // Removing the id here lets a later entry reuse it. The drop joins the plan,
                    // but the entry still returns false because it does not count as applied.
                    registry.remove(p.id);
                    plan.append(p);
                }
                return false;
            }
        } else {
            p.ordinaryDisplay = ordinaryDisplayFrom(o.value(QLatin1String("ordinaryDisplay")).toObject());
        }
    }

    if (p.action == PlannedEntry::CreateMemory) {
        // The saved id is not in the registry, but a new trace is planned under the lowest free
        // id: with 1, 2 and 4 taken it becomes 3. With all ids up to MaxTraces in use, the entry
        // is given up.
        p.id = -1;
        for (int id = 1; id <= MaxTraces && p.id < 0; ++id) {
            if (!registry.contains(id))
                p.id = id;
        }
        if (p.id < 0)
            return false;
        // Entering the new trace at once keeps the next entry from planning the same id.
        registry.insert(p.id, true);
    }
    plan.append(p);
    return true;
}

// Second pass, one entry; true when it applied to a trace.
bool TraceManager::applyTraceEntry(const PlannedEntry &p)
{
    if (p.action == PlannedEntry::DropMemory) {
        removeTrace(p.id);
        return false;
    }
    int id = p.id;
    // A live trace is first taken out of the time domain, so an entry saved without it ends in
    // ordinary display and one saved with it is switched on afresh.
    if (!p.isMemory)
        setTraceTdrEnabled(id, false, false);
    if (p.action == PlannedEntry::CreateMemory)
        id = addTrace(p.description);
    // The pointer is fetched after the calls that may change the traces, and it is null when no
    // trace could be added.
    TraceInfo *t = trace(id);
    if (!t)
        return false;
    if (p.tdrEnabled)
        applySavedTdr(p, id, t);
    // The display comes after the time domain, so the saved format, level and scale have the last
    // word over whatever the switch sets.
    applySavedDisplay(p, id);
    return true;
}

// A memory trace gets its frozen time-domain record back; a live one turns its time domain on.
void TraceManager::applySavedTdr(const PlannedEntry &p, int id, TraceInfo *t)
{
    t->tdr.mode = p.tdrMode;
    t->tdr.window = p.tdrWindow;
    t->tdr.velocityFactor = p.tdrVelocityFactor;
    // The settings are marked not valid at first; a memory trace gets its valid flag back with the
    // stored configuration below.
    t->tdr.valid = false;
    if (!p.isMemory) {
        setTraceTdrEnabled(id, true, false);
        // The trace is looked up again after the switch, and the saved ordinary display replaces
        // whatever the switch put there.
        if ((t = trace(id)))
            t->ordinaryDisplay = p.ordinaryDisplay;
        return;
    }
    const TdrResult &result = p.tdrResult;
    t->tdrEnabled = true;
    // The configuration in the record replaces the mode, window and velocity factor set above, so
    // the three agree with the stored samples.
    t->tdr = result.configuration;
    const int n = result.impulseReal.size();
    TraceSamples samples;
    samples.x.resize(n);
    // The horizontal axis is rebuilt for the unit now in use. On a time axis with t0S = 10 ps and
    // dtS = 2 ps, sample 3 lies at 16 ps; otherwise each index is turned into a distance.
    for (int i = 0; i < n; ++i)
        samples.x[i] = m_tdrTimeAxis ? double(i) * result.dtS + result.t0S : tdrSampleDistance(result, i);
    samples.re = result.impulseReal;
    samples.im = result.impulseImag;
    m_tdrSamples.insert(id, samples);
    m_memory.insert(id, samples);
    m_tdrResult.insert(id, result);
    m_tdrRevision.insert(id, nextRevision());
}

void TraceManager::applySavedDisplay(const PlannedEntry &p, int id)
{
    const QJsonObject &o = p.entry;
    const QString sParamText = o.value(QLatin1String("sParam")).toString();
    if (!sParamText.isEmpty()) {
        bool ok = false;
        const SParam sParam = sParamFromString(sParamText, &ok);
        // An unknown name leaves the trace's present S-parameter in place and logs a warning.
        if (ok)
            setTraceSParam(id, sParam);
        else
            qWarning() << "TraceManager::setSParamFromString: Invalid S-parameter:" << sParamText;
    }
    TraceDataFormat format = FormatMagnitudeDb;
    // The format is set before level, scale, divisions and position, so these are applied under
    // the format they were saved with. An unknown key leaves the current format.
    if (TraceFormats::fromKey(o.value(QLatin1String("format")).toString(), &format))
        setTraceDisplayFormat(id, format);
    // A value that is not a number is skipped rather than taken as 0: a stray text must not
    // reset a reference level or collapse the grid to one division.
    const QJsonValue level = o.value(QLatin1String("refLevel"));
    if (level.isDouble())
        setRefLevel(id, level.toDouble());
    const QJsonValue scaleValue = o.value(QLatin1String("scale"));
    if (scaleValue.isDouble())
        setScale(id, scaleValue.toDouble());
    int divisions = 0;
    if (intValue(o.value(QLatin1String("divisions")), &divisions))
        setDivisions(id, divisions);
    const QJsonValue position = o.value(QLatin1String("refPosDiv"));
    if (position.isDouble())
        setRefPosDiv(id, position.toDouble());
    if (p.isMemory && o.contains(QLatin1String("sourceTraceId"))) {
        if (TraceInfo *t = trace(id))
            t->sourceTraceId = intOr(o.value(QLatin1String("sourceTraceId")), -1);
    }
    bool enabled = false;
    // Without a visibility key in the entry, the trace keeps its present state.
    if (enabledFrom(o, &enabled))
        setTraceEnabled(id, enabled);
}

bool TraceManager::deserializeTraces(const QJsonObject &state, QString *error)
{
    // Lets each failing exit set the message and return false in one step, and accepts a null
    // error pointer.
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (state.isEmpty())
        return fail(tr("The trace state is empty"));
    const QJsonArray elements = state.value(QLatin1String("traces")).toArray();
    if (elements.isEmpty())
        return fail(tr("The trace state holds no traces"));

    // This copy of the ids is what planning changes, while m_traces stays as it is until the
    // second pass.
    QMap<int, bool> registry; // id -> is a memory trace
    for (const auto &entry : m_traces)
        registry.insert(entry.first, entry.second.isMemory);
    QVector<PlannedEntry> plan;
    int applicable = 0;
    for (const QJsonValue &element : elements)
        if (planTraceEntry(element, registry, plan))
            ++applicable;
    // Leaving here keeps every trace as it was, and drops planned on the way are not carried out
    // either.
    if (applicable == 0)
        return fail(tr("No trace of the trace state could be applied"));

    int applied = 0;
    // The plan runs in entry order because the ids foreseen depend on earlier drops and additions.
    // A drop returns false and is not counted.
    for (const PlannedEntry &p : plan)
        if (applyTraceEntry(p))
            ++applied;
    if (applied == 0)
        return fail(tr("No trace of the trace state could be applied"));

    const int active = intOr(state.value(QLatin1String("activeTraceId")), -1);
    // The view follows the saved active trace: if that trace is in the time domain, the plot is
    // switched over as well.
    if (isTdrEnabled(active))
        setTimeDomainView(true);
    // If the saved id is missing, below 1 or cannot be selected, ensureActiveTrace takes over the
    // choice.
    if (active < 1 || !selectTrace(active))
        ensureActiveTrace(-1);
    if (error)
        error->clear();
    return true;
}
