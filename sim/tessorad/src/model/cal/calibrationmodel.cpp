#include "model/cal/calibrationmodel.h"

#include "instrument/instrument.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringList>
#include <QtMath>
#include <algorithm>

namespace {

// The canonical spellings. Later comparisons such as the match in defaultActivation() are
// case-sensitive, so a type from outside has to pass through canonicalMeasurementType() first.
const QStringList MeasurementTypes = {QStringLiteral("Open"),      QStringLiteral("Short"),
                                      QStringLiteral("Load"),      QStringLiteral("SlidingLoad"),
                                      QStringLiteral("Reflect"),   QStringLiteral("Through"),
                                      QStringLiteral("Isolation"), QStringLiteral("Line")};

// The digits after the last underscore are the ports, one digit each. documentMethod() and
// typeFromDocument() split and rebuild names by that pattern, so a new entry has to follow it and
// also needs a branch in requiredMeasurements().
const QStringList CalibrationTypes = {QStringLiteral("OSL_1"),
                                      QStringLiteral("OSL_2"),
                                      QStringLiteral("OSL_12"),
                                      QStringLiteral("SOLT_1"),
                                      QStringLiteral("SOLT_2"),
                                      QStringLiteral("SOLT_12"),
                                      QStringLiteral("ThroughNormalization_12"),
                                      QStringLiteral("TRL_12")};

// A kit above this count is refused whole, not cut short.
constexpr int KitStandardLimit = 256;
// Kits with measured standard data stay far below this.
constexpr qint64 KitFileLimit = 64 * 1024 * 1024;

QJsonObject complexValue(double re, double im)
{
    return QJsonObject{{QStringLiteral("real"), re}, {QStringLiteral("imag"), im}};
}

// Isolation is left out although it also covers both ports, because idealPoints() writes it as a
// nested S matrix and not as the flat m11 to m22 fields.
bool isTwoPortType(const QString &type)
{
    return type == QLatin1String("Through") || type == QLatin1String("Line");
}

QJsonArray portArray(const QVector<int> &ports)
{
    QJsonArray array;
    for (const int port : ports)
        array.append(port);
    return array;
}

} // namespace

// The model is a direct QObject child of the instrument, which therefore owns and deletes it. The
// constructor sets that parent, so the next call finds the same object and no separate registry is
// needed.
CalibrationModel &CalibrationModel::of(Instrument &instrument)
{
    auto *model = instrument.findChild<CalibrationModel *>(QString(), Qt::FindDirectChildrenOnly);
    if (!model)
        model = new CalibrationModel(instrument);
    return *model;
}

CalibrationModel::CalibrationModel(Instrument &instrument)
    : QObject(&instrument), m_instrument(instrument), m_kit(idealKit())
{
    connect(&instrument, &Instrument::resetRequested, this, &CalibrationModel::reset);
}

QVector<CalibrationModel::KitStandard> CalibrationModel::idealKit()
{
    KitStandard open{QStringLiteral("Open"), QStringLiteral("IdealOpenStandard"), false, 0.0, {}};
    KitStandard shortStandard{QStringLiteral("Short"), QStringLiteral("IdealShortStandard"), false, 0.0, {}};
    KitStandard load{QStringLiteral("Load"), QStringLiteral("IdealLoadStandard"), false, 0.0, {}};
    KitStandard through{QStringLiteral("Through"), QStringLiteral("IdealThroughStandard"), false, 0.0, {}};
    return {open, shortStandard, load, through};
}

// Goes further than resetCalibration(), since the kit also returns to the ideal one and its file
// path is forgotten. The operation counter is left alone in both, so ids handed out before a reset
// are not used again.
void CalibrationModel::reset()
{
    m_kit = idealKit();
    m_kitFile.clear();
    m_measurements.clear();
    m_explicitGrid = QJsonArray();
    setActive(QStringLiteral("None"));
    m_running.clear();
    m_state = OperationState::Idle;
}

// Setting the type that is already active sends no signal. activate() depends on this when it
// announces a repeated activation itself.
void CalibrationModel::setActive(const QString &type)
{
    if (m_active == type)
        return;
    m_active = type;
    emit activeCalibrationChanged(type);
}

bool CalibrationModel::isMeasurementType(const QString &type)
{
    return !canonicalMeasurementType(type).isEmpty();
}

// Compares without regard to case and returns the listed spelling, so "slidingload" becomes
// "SlidingLoad". An unknown type gives an empty string, which callers test for.
QString CalibrationModel::canonicalMeasurementType(const QString &type)
{
    for (const QString &known : MeasurementTypes) {
        if (known.compare(type, Qt::CaseInsensitive) == 0)
            return known;
    }
    return QString();
}

bool CalibrationModel::isCalibrationType(const QString &name)
{
    return CalibrationTypes.contains(name);
}

QStringList CalibrationModel::calibrationTypes()
{
    return CalibrationTypes;
}

// A through counts as soon as it is in the list, measured or not. With the default activation, a
// planned but unmeasured through therefore holds back SOLT_1 and SOLT_2 until it has been taken.
bool CalibrationModel::hasThroughMeasurement() const
{
    for (const Measurement &measurement : m_measurements) {
        if (measurement.type == QLatin1String("Through"))
            return true;
    }
    return false;
}

// Lists type and ports for each measurement needed, with ports in ascending order because they are
// compared as whole vectors. The one-port SOLT types ask for the through only if throughDefined is
// set, while SOLT_12 always does. An unknown type yields an empty list, which would read as
// nothing missing, so activate() checks the name beforehand.
QVector<QPair<QString, QVector<int>>> CalibrationModel::requiredMeasurements(const QString &type,
                                                                             bool throughDefined)
{
    using Need = QPair<QString, QVector<int>>;
    const QVector<Need> port1 = {
        {QStringLiteral("Open"), {1}}, {QStringLiteral("Short"), {1}}, {QStringLiteral("Load"), {1}}};
    const QVector<Need> port2 = {
        {QStringLiteral("Open"), {2}}, {QStringLiteral("Short"), {2}}, {QStringLiteral("Load"), {2}}};
    const Need through{QStringLiteral("Through"), {1, 2}};
    if (type == QLatin1String("OSL_1"))
        return port1;
    if (type == QLatin1String("OSL_2"))
        return port2;
    if (type == QLatin1String("OSL_12"))
        return port1 + port2;
    if (type == QLatin1String("SOLT_1"))
        return throughDefined ? port1 + QVector<Need>{through} : port1;
    if (type == QLatin1String("SOLT_2"))
        return throughDefined ? port2 + QVector<Need>{through} : port2;
    if (type == QLatin1String("SOLT_12"))
        return port1 + port2 + QVector<Need>{through};
    if (type == QLatin1String("ThroughNormalization_12"))
        return {through};
    if (type == QLatin1String("TRL_12"))
        return {through,
                {QStringLiteral("Line"), {1, 2}},
                {QStringLiteral("Reflect"), {1}},
                {QStringLiteral("Reflect"), {2}}};
    return {};
}

// ---- Kit -------------------------------------------------------------------------------------

QJsonObject CalibrationModel::kitDocument() const
{
    QJsonArray standards;
    for (const KitStandard &standard : m_kit) {
        // Starting from the stored parameters keeps keys this class does not interpret, so a
        // loaded kit survives being written out again. The fields held separately are then laid
        // over them.
        QJsonObject params = standard.params;
        params.insert(QStringLiteral("name"), standard.name);
        params.insert(QStringLiteral("delay"), standard.delay);
        if (standard.type == QLatin1String("Reflect"))
            params.insert(QStringLiteral("short"), standard.isShort);
        standards.append(
            QJsonObject{{QStringLiteral("type"), standard.type}, {QStringLiteral("params"), params}});
    }
    return QJsonObject{{QStringLiteral("standards"), standards}};
}

bool CalibrationModel::setKitDocument(const QJsonObject &document, QString *error)
{
    // Takes both a document that wraps the kit in "calkit" and the bare kit object, which is the
    // form kitDocument() returns.
    const QJsonObject kit = document.contains(QStringLiteral("calkit"))
                                ? document.value(QStringLiteral("calkit")).toObject()
                                : document;
    const QJsonArray standards = kit.value(QStringLiteral("standards")).toArray();
    if (standards.isEmpty() || standards.size() > KitStandardLimit) {
        *error = QStringLiteral("kit has no standards");
        return false;
    }
    // Parsed into a local list and assigned at the end, so a bad entry anywhere leaves the current
    // kit untouched.
    QVector<KitStandard> parsed;
    for (const QJsonValue &value : standards) {
        const QJsonObject object = value.toObject();
        KitStandard standard;
        standard.type = object.value(QStringLiteral("type")).toString();
        standard.params = object.value(QStringLiteral("params")).toObject();
        standard.name = standard.params.value(QStringLiteral("name")).toString();
        standard.delay = standard.params.value(QStringLiteral("delay")).toDouble();
        standard.isShort = standard.params.value(QStringLiteral("short")).toBool();
        if (standard.type.isEmpty() || standard.name.isEmpty()) {
            *error = QStringLiteral("kit standard without type or name");
            return false;
        }
        parsed.append(standard);
    }
    m_kit = parsed;
    return true;
}

bool CalibrationModel::loadKitFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // Checked before readAll(), so an oversized file is never pulled into memory.
    if (file.size() > KitFileLimit) {
        *error = QStringLiteral("kit file too large");
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        *error = parseError.errorString();
        return false;
    }
    if (!setKitDocument(document.object(), error))
        return false;
    // Recorded after the kit has been accepted, so a failed load leaves both the old kit and the
    // old path in place.
    m_kitFile = path;
    return true;
}

// ---- Measurements ----------------------------------------------------------------------------

int CalibrationModel::measureDurationMs(const QVector<int> &indexes) const
{
    // The knob wins over the duration callback. Text that is not a whole number, or a negative
    // value, is ignored, while 0 is valid and makes the measurement finish within
    // startMeasurement().
    bool ok = false;
    const int value = m_instrument.knob("cal.measure.ms").trimmed().toInt(&ok);
    if (ok && value >= 0)
        return value;
    return m_duration ? qMax(0, m_duration(indexes)) : DefaultMeasureMs;
}

bool CalibrationModel::startMeasurement(const QVector<int> &indexes, QString *error)
{
    if (isBusy()) {
        *error = QStringLiteral("a calibration measurement is running");
        return false;
    }
    if (indexes.isEmpty()) {
        *error = QStringLiteral("no measurement given");
        return false;
    }
    // All indexes are checked before anything changes, so one bad index leaves the earlier results
    // and the operation id as they were.
    for (const int index : indexes) {
        if (index < 0 || index >= m_measurements.size()) {
            *error = QStringLiteral("no measurement %1").arg(index);
            return false;
        }
    }
    ++m_operation;
    m_running = indexes;
    m_explicitGrid = QJsonArray(); // a new measurement is on the sweep's grid, not the file's
    // Earlier results stop counting at the start, not at the end. If the operation is aborted,
    // these measurements stay unmeasured and a calibration that needs them reports them missing.
    for (const int index : indexes)
        m_measurements[index].measured = false;
    m_durationMs = measureDurationMs(indexes);
    m_state = OperationState::Pending;
    // The start time is read after the duration has been worked out, so time spent in the duration
    // callback is not counted as measuring time.
    m_startedMs = nowMs();
    // Completes a zero-length operation at once, so its points are there when the call returns.
    advance();
    return true;
}

// An id above the latest one is an error. An older id, or an operation that has already ended, is
// accepted and changes nothing, so aborting twice is harmless.
bool CalibrationModel::abortMeasurement(quint64 operation, QString *error)
{
    if (operation > m_operation) {
        *error = QStringLiteral("unknown measurement operation %1").arg(operation);
        return false;
    }
    // Brings the state up to date first: an operation whose time has already run out completes
    // with its data and is not aborted.
    advance();
    if (operation == m_operation &&
        (m_state == OperationState::Pending || m_state == OperationState::Measuring)) {
        m_state = OperationState::Aborted;
        m_running.clear();
    }
    return true;
}

// The one place where a running operation moves on. It compares the clock with the planned
// duration, and completion happens in whichever call first finds the time used up. In the other
// states it returns at once, so repeated calls do not measure again.
void CalibrationModel::advance()
{
    if (m_state != OperationState::Pending && m_state != OperationState::Measuring)
        return;
    const qint64 elapsed = nowMs() - m_startedMs;
    m_elapsedMs = elapsed;
    if (elapsed >= m_durationMs) {
        for (const int index : qAsConst(m_running)) {
            // The list can have shrunk since the start: reset() empties it and sends its signal
            // before it clears m_running, and a listener may ask for the state in between.
            if (index < 0 || index >= m_measurements.size())
                continue;
            Measurement &measurement = m_measurements[index];
            measurement.points = m_source ? m_source(measurement) : idealPoints(measurement);
            measurement.measured = true;
            // Ties the data to the operation that produced it, so dataSnapshot() can still report
            // the right id after later operations have run.
            measurement.operation = m_operation;
        }
        m_running.clear();
        m_state = OperationState::Completed;
    } else {
        // The first tenth of the time counts as pending. With a duration of 200 ms, 19 ms gives
        // 190 < 200 and is still pending, while 20 ms is measuring.
        m_state = elapsed * 10 < m_durationMs ? OperationState::Pending : OperationState::Measuring;
    }
}

// Not const, because asking may itself complete the operation. A caller that gets false can rely
// on the finished points being in the list.
bool CalibrationModel::isBusy()
{
    advance();
    return m_state == OperationState::Pending || m_state == OperationState::Measuring;
}

CalibrationModel::OperationState CalibrationModel::state()
{
    advance();
    return m_state;
}

qint64 CalibrationModel::nowMs() const
{
    // An installed time source replaces the real clock entirely. Otherwise the clock starts on
    // first use, so values are milliseconds since then and only differences between them mean
    // anything.
    if (m_time)
        return m_time();
    if (!m_clock.isValid())
        m_clock.start();
    return m_clock.elapsed();
}

int CalibrationModel::progress()
{
    return report().percent;
}

CalibrationModel::ProgressReport CalibrationModel::report()
{
    // state() has to run first, because it refreshes the elapsed time that percentIn() works from.
    const OperationState now = state();
    return {now, percentIn(now)};
}

// From the reading the state was judged by: a second reading could already be past a boundary.
int CalibrationModel::percentIn(OperationState state) const
{
    switch (state) {
    case OperationState::Pending:
        return 0;
    case OperationState::Measuring:
        // Capped at 99 so that 100 is seen only with the completed state. With 50 of 200 ms
        // elapsed the result is 25. The zero test guards the division.
        return int(qBound<qint64>(0, m_durationMs ? m_elapsedMs * 100 / m_durationMs : 99, 99));
    case OperationState::Completed:
        return 100;
    default:
        // Idle and aborted have no progress to report.
        return -1;
    }
}

QString CalibrationModel::stateWord(OperationState state)
{
    switch (state) {
    case OperationState::Idle:
        return QStringLiteral("IDLE");
    case OperationState::Pending:
        return QStringLiteral("PENDING");
    case OperationState::Measuring:
        return QStringLiteral("MEASURING");
    case OperationState::Completed:
        return QStringLiteral("COMPLETED");
    case OperationState::Aborted:
        return QStringLiteral("ABORTED");
    }
    return QStringLiteral("IDLE");
}

QVector<double> CalibrationModel::frequencyGrid() const
{
    bool ok = false;
    double start = m_instrument.knob("cal.grid.start").toDouble(&ok);
    if (!ok)
        start = 1e6;
    double stop = m_instrument.knob("cal.grid.stop").toDouble(&ok);
    if (!ok)
        stop = 6e9;
    int points = m_instrument.knob("cal.grid.points").toInt(&ok);
    if (!ok || points < 1 || points > 100001)
        points = 101;
    QVector<double> grid;
    grid.reserve(points);
    // A single point sits at the start frequency; the separate case avoids dividing by zero.
    for (int i = 0; i < points; ++i)
        grid.append(points == 1 ? start : start + (stop - start) * i / (points - 1));
    return grid;
}

QJsonArray CalibrationModel::idealPoints(const Measurement &measurement) const
{
    // Ideal reflection: 1 for an open, -1 for a short, and 0 stays for the load types.
    double gamma = 0.0;
    if (measurement.type == QLatin1String("Open"))
        gamma = 1.0;
    else if (measurement.type == QLatin1String("Short"))
        gamma = -1.0;
    else if (measurement.type == QLatin1String("Reflect")) {
        // A reflect standard counts as an open unless the kit marks the standard of that name as a
        // short. The ideal short is also recognised by name, even when the loaded kit does not
        // contain it.
        gamma = 1.0;
        for (const KitStandard &standard : m_kit) {
            if (standard.name.compare(measurement.standard, Qt::CaseInsensitive) == 0 && standard.isShort)
                gamma = -1.0;
        }
        if (measurement.standard.compare(QLatin1String("IdealShortStandard"), Qt::CaseInsensitive) == 0)
            gamma = -1.0;
    }
    QJsonArray points;
    for (const double frequency : frequencyGrid()) {
        QJsonObject point{{QStringLiteral("frequency"), frequency}};
        if (isTwoPortType(measurement.type)) {
            // A perfect through: nothing reflected, full transmission both ways. A line gets the
            // same values, without any delay.
            point.insert(QStringLiteral("Sparam"), QJsonObject{{QStringLiteral("m11_real"), 0.0},
                                                               {QStringLiteral("m11_imag"), 0.0},
                                                               {QStringLiteral("m12_real"), 1.0},
                                                               {QStringLiteral("m12_imag"), 0.0},
                                                               {QStringLiteral("m21_real"), 1.0},
                                                               {QStringLiteral("m21_imag"), 0.0},
                                                               {QStringLiteral("m22_real"), 0.0},
                                                               {QStringLiteral("m22_imag"), 0.0}});
        } else if (measurement.type == QLatin1String("Isolation")) {
            // No leakage between the ports, as a 2 by 2 matrix of zeros.
            const QJsonArray row{complexValue(0, 0), complexValue(0, 0)};
            point.insert(QStringLiteral("S"), QJsonArray{row, row});
        } else {
            point.insert(QStringLiteral("real"), gamma);
            point.insert(QStringLiteral("imag"), 0.0);
        }
        points.append(point);
    }
    return points;
}

// ---- Activation and files --------------------------------------------------------------------

bool CalibrationModel::defaultActivation(const QString &type, QString *error)
{
    // Used when no activation callback is installed. It checks only that each needed measurement
    // is there with exactly these ports, and does not look at the points. The first one missing is
    // named in the error.
    for (const auto &need : requiredMeasurements(type, hasThroughMeasurement())) {
        bool found = false;
        for (const Measurement &measurement : qAsConst(m_measurements)) {
            if (measurement.measured && measurement.type == need.first && measurement.ports == need.second)
                found = true;
        }
        if (!found) {
            QStringList ports;
            for (const int port : need.second)
                ports << QString::number(port);
            *error = QStringLiteral("missing measurement: %1 port %2")
                         .arg(need.first, ports.join(QLatin1Char(' ')));
            return false;
        }
    }
    return true;
}

bool CalibrationModel::activate(const QString &type, QString *error)
{
    if (!isCalibrationType(type)) {
        *error = QStringLiteral("unknown calibration type %1").arg(type);
        return false;
    }
    if (isBusy()) {
        *error = QStringLiteral("a calibration measurement is running");
        return false;
    }
    // The active type is untouched until this succeeds, so a failed activation leaves the previous
    // calibration in force.
    const bool ok = m_activation ? m_activation(type, error) : defaultActivation(type, error);
    if (!ok)
        return false;
    // setActive() stays silent for an unchanged type, so the signal is sent here instead. Either
    // way listeners hear exactly one signal per successful activation.
    if (m_active == type)
        emit activeCalibrationChanged(type); // activated again: the new terms replace the old
    setActive(type);
    return true;
}

// Clears the measurements and the active calibration but keeps the loaded kit and its file path.
void CalibrationModel::resetCalibration()
{
    m_measurements.clear();
    m_explicitGrid = QJsonArray();
    setActive(QStringLiteral("None"));
    m_running.clear();
    m_state = OperationState::Idle;
}

static QJsonObject measurementObject(const CalibrationModel::Measurement &measurement)
{
    QJsonObject data{{QStringLiteral("points"), measurement.points}};
    // The number of ports decides the keys: two give port1 and port2, one gives port, and none, as
    // for isolation, gives no port key. restoreCalibration() reads the same layout back.
    if (measurement.ports.size() >= 2) {
        data.insert(QStringLiteral("port1"), measurement.ports.at(0));
        data.insert(QStringLiteral("port2"), measurement.ports.at(1));
        if (measurement.reverseStandard)
            data.insert(QStringLiteral("reverseStandard"), true);
    } else if (measurement.ports.size() == 1) {
        data.insert(QStringLiteral("port"), measurement.ports.at(0));
    }
    QJsonObject object{{QStringLiteral("type"), measurement.type}, {QStringLiteral("data"), data}};
    if (!measurement.standard.isEmpty())
        object.insert(QStringLiteral("standard"), measurement.standard);
    return object;
}

// Splits at the last underscore, so "SOLT_12" gives "SOLT" with ports 1 and 2. Anything that is
// not a known type, including "None", gives "None" with no ports.
QString CalibrationModel::documentMethod(const QString &type, QVector<int> *ports)
{
    const int split = type.lastIndexOf(QLatin1Char('_'));
    ports->clear();
    if (!isCalibrationType(type) || split < 0)
        return QStringLiteral("None");
    for (const QChar c : type.mid(split + 1))
        ports->append(c.digitValue());
    return type.left(split);
}

// The reverse of documentMethod(), also accepting a full type name as the method, in which case
// the ports are not looked at. Port order matters: "SOLT" with 1, 2 gives "SOLT_12", but 2, 1
// builds the suffix "21" and matches nothing. An empty result means no such type.
QString CalibrationModel::typeFromDocument(const QString &method, const QVector<int> &ports)
{
    if (isCalibrationType(method))
        return method;
    QString suffix;
    for (const int port : ports) {
        // Each port must be a single digit for the suffix to be unambiguous. This also turns away
        // the -1 that restoreCalibration() stores for a port that is not a number.
        if (port < 1 || port > 9)
            return QString();
        suffix += QString::number(port);
    }
    for (const QString &type : CalibrationTypes) {
        if (type.compare(method + QLatin1Char('_') + suffix, Qt::CaseInsensitive) == 0)
            return type;
    }
    return QString();
}

QJsonObject CalibrationModel::calibrationDocument() const
{
    QJsonArray measurements;
    for (const Measurement &measurement : m_measurements) {
        // Measurements still to be taken are left out, so a saved document holds only those with
        // data.
        if (measurement.measured)
            measurements.append(measurementObject(measurement));
    }
    // The method and its ports travel apart ("SOLT" on [1, 2]), as the program's own checks of
    // calibration files expect.
    QVector<int> ports;
    const QString method = documentMethod(m_active, &ports);
    QJsonObject document{{QStringLiteral("format"), 3},
                         {QStringLiteral("type"), method},
                         {QStringLiteral("ports"), portArray(ports)},
                         {QStringLiteral("device"), m_instrument.identity().serial},
                         {QStringLiteral("measurements"), measurements},
                         {QStringLiteral("calkit"), kitDocument()}};
    // Present only while the data come from a document that brought its own grid;
    // startMeasurement() drops it.
    if (!m_explicitGrid.isEmpty())
        document.insert(QStringLiteral("frequencyGrid"), m_explicitGrid);
    return document;
}

// Replaces measurements, grid and, if given, the kit in one go. On failure the previous ones are
// put back, and the active calibration stays as it was.
bool CalibrationModel::restoreCalibration(const QJsonObject &document, QString *error)
{
    if (isBusy()) {
        *error = QStringLiteral("a calibration measurement is running");
        return false;
    }
    const QString method = document.value(QStringLiteral("type")).toString().trimmed();
    QVector<int> ports;
    for (const QJsonValue &port : document.value(QStringLiteral("ports")).toArray())
        ports.append(port.toInt(-1));
    // A document of type None is a setup: a kit and the measurements still to take.
    const bool setup = method.isEmpty() || method.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0;
    const QString type = setup ? QString() : typeFromDocument(method, ports);
    if (!setup && type.isEmpty()) {
        *error = QStringLiteral("calibration type %1 cannot be activated").arg(method);
        return false;
    }
    const QJsonArray array = document.value(QStringLiteral("measurements")).toArray();
    if (array.size() > MaxMeasurements) {
        *error = QStringLiteral("too many measurements");
        return false;
    }

    // The kit is swapped before the measurements are read because their standard ids are looked up
    // in it. For that reason every failure from here on has to restore this copy.
    const QVector<KitStandard> previousKit = m_kit;
    if (document.contains(QStringLiteral("calkit"))) {
        QString kitError;
        if (!setKitDocument(document.value(QStringLiteral("calkit")).toObject(), &kitError))
            m_kit = previousKit; // a calibration without a usable kit keeps the loaded one
    }
    QVector<Measurement> restored;
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        Measurement measurement;
        measurement.type = canonicalMeasurementType(object.value(QStringLiteral("type")).toString());
        if (measurement.type.isEmpty()) {
            *error = QStringLiteral("unknown measurement type");
            m_kit = previousKit;
            return false;
        }
        const QJsonObject data = object.value(QStringLiteral("data")).toObject();
        if (measurement.type == QLatin1String("Isolation"))
            measurement.ports.clear(); // as the plan adds it: no ports
        else if (data.contains(QStringLiteral("port1")))
            measurement.ports = {data.value(QStringLiteral("port1")).toInt(),
                                 data.value(QStringLiteral("port2")).toInt()};
        else if (data.contains(QStringLiteral("port")))
            measurement.ports = {data.value(QStringLiteral("port")).toInt()};
        // A document with port1 but no port2 reads the second as 0 and is refused here.
        for (const int port : qAsConst(measurement.ports)) {
            if (port < 1 || port > 2) {
                *error = QStringLiteral("measurement on port %1").arg(port);
                m_kit = previousKit;
                return false;
            }
        }
        // Needed for the match with requiredMeasurements(), which lists two-port measurements as
        // 1, 2. A file with port1 = 2 and port2 = 1 then still satisfies the through.
        std::sort(measurement.ports.begin(), measurement.ports.end());
        measurement.standard = object.value(QStringLiteral("standard")).toString();
        const QJsonValue id = data.value(QStringLiteral("standard"));
        // A name given in the document takes precedence over the id. If several kit standards
        // share the id, the last one is used.
        if (measurement.standard.isEmpty() && id.isDouble()) {
            // Setup documents name the standard by its kit id.
            for (const KitStandard &standard : qAsConst(m_kit)) {
                if (standard.params.value(QStringLiteral("id")).toDouble(-1.0) == id.toDouble())
                    measurement.standard = standard.name;
            }
        }
        measurement.reverseStandard = data.value(QStringLiteral("reverseStandard")).toBool();
        measurement.points = data.value(QStringLiteral("points")).toArray();
        // Points alone decide whether a measurement counts as taken, so entries of a setup
        // document come in as still to be measured.
        measurement.measured = !measurement.points.isEmpty();
        restored.append(measurement);
    }

    const QVector<Measurement> previous = m_measurements;
    const QJsonArray previousGrid = m_explicitGrid;
    // The new data must be in place before activate(), which judges the member list and not a
    // parameter. The old list and grid are kept for the way back.
    m_measurements = restored;
    m_explicitGrid = document.value(QStringLiteral("frequencyGrid")).toArray();
    if (setup) {
        // A setup has nothing to activate yet, so a calibration that was active is switched off.
        setActive(QStringLiteral("None"));
        return true;
    }
    if (!activate(type, error)) {
        m_measurements = previous;
        m_explicitGrid = previousGrid;
        m_kit = previousKit;
        return false;
    }
    return true;
}

// A negative index collects all measured entries. Otherwise just the one asked for is returned,
// even if it is not measured yet, and an index past the end gives an empty list. Being const, this
// does not advance a running operation, so the state shown is that of the last call that did.
QJsonObject CalibrationModel::dataSnapshot(int index) const
{
    QJsonArray measurements;
    for (int i = 0; i < m_measurements.size(); ++i) {
        if ((index < 0 && m_measurements.at(i).measured) || i == index)
            measurements.append(measurementObject(m_measurements.at(i)));
    }
    // A measurement reports the operation that filled it; with a zero id there, or no single
    // measurement chosen, the latest operation is reported.
    const quint64 operation =
        index >= 0 && index < m_measurements.size() && m_measurements.at(index).operation
            ? m_measurements.at(index).operation
            : m_operation;
    const bool completed = index >= 0 && index < m_measurements.size() ? m_measurements.at(index).measured
                                                                       : m_state == OperationState::Completed;
    // The operation id travels as text, because a JSON number read as a double is exact only up to
    // 2^53.
    return QJsonObject{{QStringLiteral("format"), 3},
                       {QStringLiteral("supportsExplicitFrequencyGrid"), true},
                       {QStringLiteral("calkit"), kitDocument()},
                       {QStringLiteral("measurementOperationId"), QString::number(operation)},
                       {QStringLiteral("measurementCompleted"), completed},
                       {QStringLiteral("device"), m_instrument.identity().serial},
                       {QStringLiteral("measurements"), measurements}};
}
