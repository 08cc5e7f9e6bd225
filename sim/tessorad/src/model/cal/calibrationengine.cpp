/*
 * Plays the measuring and solving side of a calibration for the calibration model. For a step it
 * works out what is connected, runs it through the sweep's analyser model and returns the averaged
 * points as JSON. On activation it reads the stored points back, brings the needed standards onto
 * one grid, solves the error terms point by point and stages the resulting correction. The
 * correction reaches the sweep engine only when the model signals that the type has become active,
 * so a failed activation leaves the running correction in place.
 */
#include "model/cal/calibrationengine.h"

#include "instrument/instrument.h"
#include "model/cal/calibrationcorrection.h"
#include "model/cal/errortermsolver.h"
#include "model/deviceundertest.h"
#include "model/sweepengine.h"

#include <QDebug>
#include <QJsonObject>
#include <cmath>
#include <functional>

namespace {

using Measurement = CalibrationModel::Measurement;

// Whatever the user connected for a calibration step, as the analyser sees it.
class ConnectedStandard : public TwoPortNetwork
{
public:
    // Takes a function of frequency alone; the level that the analyser passes on is ignored by
    // sParameters().
    explicit ConnectedStandard(std::function<SMatrix(double)> s) : m_s(std::move(s)) {}
    SMatrix sParameters(double frequencyHz, double) const override { return m_s(frequencyHz); }

private:
    std::function<SMatrix(double)> m_s;
};

bool isOnePortType(const QString &type)
{
    return type == QLatin1String("Open") || type == QLatin1String("Short") || type == QLatin1String("Load") ||
           type == QLatin1String("SlidingLoad") || type == QLatin1String("Reflect");
}

bool isTwoPortType(const QString &type)
{
    return type == QLatin1String("Through") || type == QLatin1String("Line");
}

// A missing port, or a number other than 2, counts as port 1.
int portOf(const Measurement &measurement)
{
    return measurement.ports.value(0, 1) == 2 ? 2 : 1;
}

// The same two-port turned end for end. SMatrix lists its members as s11, s21, s12, s22, which is
// why s12 stands second here.
SMatrix swapped(const SMatrix &s)
{
    return SMatrix{s.s22, s.s12, s.s21, s.s11};
}

QJsonObject complexObject(Complex value)
{
    return QJsonObject{{QStringLiteral("real"), value.real()}, {QStringLiteral("imag"), value.imag()}};
}

// Missing keys, strings and non-finite numbers all fail, and the output is then left as it was.
bool readNumber(const QJsonObject &object, const QString &key, double *value)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return false;
    *value = v.toDouble();
    return true;
}

bool readComplex(const QJsonValue &value, Complex *out)
{
    double re = 0.0;
    double im = 0.0;
    const QJsonObject object = value.toObject();
    if (!readNumber(object, QStringLiteral("real"), &re) || !readNumber(object, QStringLiteral("imag"), &im))
        return false;
    *out = Complex(re, im);
    return true;
}

// Allows 1 mHz or one part in 10^12, whichever is larger; the two meet at 1 GHz, and at 10 GHz the
// tolerance is 10 mHz. This forgives rounding, not a different sweep.
bool sameGrid(const QVector<double> &a, const QVector<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (std::abs(a.at(i) - b.at(i)) > qMax(1e-3, 1e-12 * std::abs(a.at(i))))
            return false;
    }
    return true;
}

// The index goes into the noise key, so reordering the table changes the noise of repeated steps.
// Unknown names get 15, the largest value that fits the key's four bits.
int typeNumber(const QString &type)
{
    static const char *const Types[] = {"Open",    "Short",   "Load",      "SlidingLoad",
                                        "Reflect", "Through", "Isolation", "Line"};
    for (int i = 0; i < 8; ++i) {
        if (type == QLatin1String(Types[i]))
            return i;
    }
    return 15;
}

// Names a step for error texts, as in "Through port 1 2"; without ports the type stands alone.
QString describe(const QString &type, const QVector<int> &ports)
{
    QStringList words;
    for (const int port : ports)
        words << QString::number(port);
    return words.isEmpty() ? type : QStringLiteral("%1 port %2").arg(type, words.join(QLatin1Char(' ')));
}

} // namespace

// One engine per instrument, created on first use and found again among the instrument's direct
// children. Setting the parent hands its ownership to the instrument.
CalibrationEngine &CalibrationEngine::of(Instrument &instrument)
{
    auto *engine = instrument.findChild<CalibrationEngine *>(QString(), Qt::FindDirectChildrenOnly);
    if (!engine) {
        engine = new CalibrationEngine(CalibrationModel::of(instrument), instrument.sweepEngine());
        engine->setParent(&instrument);
    }
    return *engine;
}

CalibrationEngine::CalibrationEngine(CalibrationModel &model, SweepEngine &sweep)
    : m_model(model), m_sweep(sweep)
{
    // The callbacks below capture this, so the model must not call them once the engine is gone.
    m_model.setMeasurementSource([this](const Measurement &measurement) { return measure(measurement); });
    m_model.setDurationSource([this](const QVector<int> &indexes) { return measurementDurationMs(indexes); });
    // First half of an activation: solve and stage, without touching the correction in use. When
    // solving fails, the staged pointer is null, the handler returns false and the error text says
    // why.
    m_model.setActivationHandler([this](const QString &type, QString *error) {
        m_staged = computeCorrection(type, error);
        return bool(m_staged);
    });
    connect(&m_model, &CalibrationModel::activeCalibrationChanged, this,
            &CalibrationEngine::onActiveCalibrationChanged);
}

// Second half of an activation. A staged correction of the same type is taken over; a name that is
// no calibration type turns the correction off. For a calibration type with no matching staged
// correction, nothing changes.
void CalibrationEngine::onActiveCalibrationChanged(const QString &type)
{
    if (m_staged && m_staged->type() == type) {
        m_active = std::move(m_staged);
        m_staged.reset();
        m_sweep.setProcessing(m_active);
        qInfo().noquote() << "[Calibration]" << type << "active on" << m_active->frequencies().size()
                          << "points";
        return;
    }
    if (!CalibrationModel::isCalibrationType(type) && m_active) {
        m_active.reset();
        m_sweep.setProcessing(nullptr);
        qInfo().noquote() << "[Calibration] correction off";
    }
}

// Looks for the standard in a fixed order: the kit entry with the given name, then for a Reflect
// an ideal one, then the first kit entry of the same type, and last an ideal standard. A name the
// kit does not hold is no error; the search just moves on. Both measuring and solving come through
// here, so a simulated step and its solution start from the same definition.
StandardModel CalibrationEngine::standardFor(const Measurement &measurement) const
{
    const QString &type = measurement.type;
    const QString &name = measurement.standard;
    const QVector<CalibrationModel::KitStandard> &kit = m_model.kit();
    if (!name.isEmpty()) {
        for (const CalibrationModel::KitStandard &standard : kit) {
            if (standard.name.compare(name, Qt::CaseInsensitive) == 0)
                return StandardModel::fromKit(standard.type, standard.params, standard.delay,
                                              standard.isShort);
        }
    }
    // Must come before the search by type: a Reflect is matched to the kit by name only.
    // "IdealShortStandard" gives a short, and a name without "short" in it gives an open.
    if (type == QLatin1String("Reflect")) {
        // A reflect the kit does not hold ("IdealShortStandard" and the like) is named for its kind.
        const bool isShort = name.contains(QLatin1String("short"), Qt::CaseInsensitive);
        return StandardModel::ideal(isShort ? StandardModel::Kind::Short : StandardModel::Kind::Open);
    }
    for (const CalibrationModel::KitStandard &standard : kit) {
        if (standard.type.compare(type, Qt::CaseInsensitive) == 0)
            return StandardModel::fromKit(standard.type, standard.params, standard.delay, standard.isShort);
    }
    if (type == QLatin1String("Short"))
        return StandardModel::ideal(StandardModel::Kind::Short);
    if (type == QLatin1String("Load") || type == QLatin1String("SlidingLoad"))
        return StandardModel::ideal(StandardModel::Kind::Load);
    if (type == QLatin1String("Through"))
        return StandardModel::ideal(StandardModel::Kind::Through);
    if (type == QLatin1String("Line"))
        return StandardModel::ideal(StandardModel::Kind::Line);
    return StandardModel::ideal(StandardModel::Kind::Open);
}

// Replaces the standard the step asks for by what the "dut" knob names, when the "cal.standards"
// knob is set to DUT. That lets a wrong standard be connected on purpose: the step keeps its type,
// but the readings are those of the other part. False leaves the output untouched and the step's
// own standard in place.
bool CalibrationEngine::connectedThroughDut(const Measurement &,
                                            std::function<SMatrix(double)> *connected) const
{
    Instrument &instrument = m_model.instrument();
    if (instrument.knob("cal.standards").trimmed().toUpper() != "DUT")
        return false;
    const QByteArray kind = instrument.knob("dut").trimmed().toUpper();
    // Only the type gets filled in below, never a name, so standardFor() picks the first kit entry
    // of that type or an ideal one.
    Measurement asConnected;
    if (kind == "OPEN" || kind == "SHORT" || kind == "LOAD") {
        // The same standard on both ports; an Isolation step sees two of them.
        asConnected.type = kind == "OPEN"    ? QStringLiteral("Open")
                           : kind == "SHORT" ? QStringLiteral("Short")
                                             : QStringLiteral("Load");
        const StandardModel standard = standardFor(asConnected);
        *connected = [standard](double f) {
            const Complex gamma = standard.reflection(f);
            return SMatrix{gamma, 0.0, 0.0, gamma};
        };
        return true;
    }
    if (kind == "THROUGH" || kind == "THRU") {
        asConnected.type = QStringLiteral("Through");
        const StandardModel standard = standardFor(asConnected);
        *connected = [standard](double f) { return standard.sParameters(f); };
        return true;
    }
    // The lambda holds a shared pointer of its own, so the device lives as long as the connection
    // does.
    const std::shared_ptr<const TwoPortNetwork> dut = m_sweep.deviceUnderTest();
    if (!dut)
        return false;
    // The connection is a function of frequency only, so the level of the sweep's first point
    // serves for all of them.
    const double level = m_sweep.settings().levelAt(0);
    *connected = [dut, level](double f) { return dut->sParameters(f, level); };
    return true;
}

// Each step costs a fixed overhead plus one sweep per average. Two steps with 4 averages of a 500
// ms sweep take 2 * (overhead + 2000) ms. The sum is rounded up and capped at one hour, which also
// keeps it within an int.
int CalibrationEngine::measurementDurationMs(const QVector<int> &indexes) const
{
    const SweepSettings &settings = m_sweep.settings();
    const double averages = qBound<quint32>(1, settings.averages, MaxAverages);
    const double sweepMs = m_sweep.timing().sweepS() * 1e3 * averages;
    const double total = double(indexes.size()) * (MeasurementOverheadMs + sweepMs);
    return int(qBound(0.0, std::ceil(total), 3600e3));
}

// Builds the connection in layers: the step's nominal standard, then the knob's replacement if
// there is one, then the port overlay around whichever of them won. The analyser measures the
// result on the current sweep settings, and the point layout depends on the step's type, not on
// what was really connected.
QJsonArray CalibrationEngine::measure(const Measurement &measurement) const
{
    const QString &type = measurement.type;
    const StandardModel standard = standardFor(measurement);
    std::function<SMatrix(double)> connected;
    if (isOnePortType(type)) {
        const bool port2 = portOf(measurement) == 2;
        // The other port sees a perfect match and no transmission, so its readings hold only the
        // analyser's own errors and noise.
        connected = [standard, port2](double f) {
            const Complex gamma = standard.reflection(f);
            return port2 ? SMatrix{0.0, 0.0, 0.0, gamma} : SMatrix{gamma, 0.0, 0.0, 0.0};
        };
    } else if (isTwoPortType(type)) {
        const bool reverse = measurement.reverseStandard;
        connected = [standard, reverse](double f) {
            const SMatrix s = standard.sParameters(f);
            return reverse ? swapped(s) : s;
        };
    } else {
        // Isolation: nothing at the ports, so whatever reaches the far receiver is leakage.
        connected = [](double) { return SMatrix{1.0, 0.0, 0.0, 1.0}; };
    }
    std::function<SMatrix(double)> physical;
    // A separate variable, so that connected keeps the nominal standard when the call returns
    // false.
    if (connectedThroughDut(measurement, &physical))
        connected = std::move(physical);
    // Comes last because it has to wrap what is really at the ports, a replacement included.
    if (m_portOverlay)
        connected = m_portOverlay(std::move(connected));
    const ConnectedStandard network(connected);

    const SweepSettings &settings = m_sweep.settings();
    const AnalyzerModel &analyzer = m_sweep.analyzer();
    // An average count of 0 means one pass, which also keeps the later division by n valid.
    const quint32 averages = qBound<quint32>(1, settings.averages, MaxAverages);
    // Noise draws of their own, apart from every sweep's, and the same for the same operation.
    const quint64 typeCode = quint64(typeNumber(type));
    // Ports {1} give 3, {2} give 6 and {1, 2} give 5, so the same standard on another port draws
    // other noise.
    const quint64 portCode = quint64(measurement.ports.value(0, 0) * 3 + measurement.ports.value(1, 0)) & 0xf;
    // From the top: the marker in bit 63, the operation number in bits 20 to 59, the type in 12 to
    // 15, the ports in 8 to 11, and the low byte free for the averaging pass. A Through on {1, 2}
    // has type 5 and port code 5. Moving a field must not let it run into its neighbour.
    const quint64 base = (quint64(1) << 63) | ((m_model.operation() & 0xffffffffff) << 20) |
                         (typeCode << 12) | (portCode << 8);
    QJsonArray points;
    for (quint32 i = 0; i < settings.points; ++i) {
        const double f = settings.frequencyAt(i);
        const double level = settings.levelAt(i);
        SMatrix sum{0.0, 0.0, 0.0, 0.0};
        SwitchTerms switchSum;
        for (quint32 k = 0; k < averages; ++k) {
            const AnalyzerModel::NoiseKey key{base | (k & 0xff), i};
            const SMatrix m = analyzer.measure(network, f, level, settings.ifBandwidthHz, key);
            sum.s11 += m.s11;
            sum.s21 += m.s21;
            sum.s12 += m.s12;
            sum.s22 += m.s22;
            if (isTwoPortType(type)) {
                // Both directions run with the standard in place, so the idle port's receivers
                // measure its termination on the way.
                const SwitchTerms g = analyzer.measureSwitchTerms(f, m, level, settings.ifBandwidthHz, key);
                // Uses this pass's own raw reading, not the average, and the same key; the
                // analyser keeps separate slots for the switch terms.
                switchSum.forward += g.forward;
                switchSum.reverse += g.reverse;
            }
        }
        const double n = averages;
        // Complex values are averaged, not magnitudes, so the noise averages out instead of adding
        // a bias to small readings.
        const SMatrix m{sum.s11 / n, sum.s21 / n, sum.s12 / n, sum.s22 / n};
        QJsonObject point{{QStringLiteral("frequency"), f}};
        if (isOnePortType(type)) {
            const Complex value = portOf(measurement) == 2 ? m.s22 : m.s11;
            point.insert(QStringLiteral("real"), value.real());
            point.insert(QStringLiteral("imag"), value.imag());
        } else if (isTwoPortType(type)) {
            // readPoints() looks these keys up by name, so a key renamed here has to be renamed
            // there too, and stored measurements would no longer load.
            point.insert(QStringLiteral("Sparam"), QJsonObject{{QStringLiteral("m11_real"), m.s11.real()},
                                                               {QStringLiteral("m11_imag"), m.s11.imag()},
                                                               {QStringLiteral("m12_real"), m.s12.real()},
                                                               {QStringLiteral("m12_imag"), m.s12.imag()},
                                                               {QStringLiteral("m21_real"), m.s21.real()},
                                                               {QStringLiteral("m21_imag"), m.s21.imag()},
                                                               {QStringLiteral("m22_real"), m.s22.real()},
                                                               {QStringLiteral("m22_imag"), m.s22.imag()}});
            point.insert(QStringLiteral("switchTerms"),
                         QJsonObject{{QStringLiteral("forward_real"), switchSum.forward.real() / n},
                                     {QStringLiteral("forward_imag"), switchSum.forward.imag() / n},
                                     {QStringLiteral("reverse_real"), switchSum.reverse.real() / n},
                                     {QStringLiteral("reverse_imag"), switchSum.reverse.imag() / n}});
        } else {
            // Rows are the receiving port and columns the driving port: the second entry of the
            // first row is s12.
            point.insert(QStringLiteral("S"),
                         QJsonArray{QJsonArray{complexObject(m.s11), complexObject(m.s12)},
                                    QJsonArray{complexObject(m.s21), complexObject(m.s22)}});
        }
        points.append(point);
    }
    return points;
}

// Reverses the layouts that measure() writes, but checks everything, as the points may come from a
// file. False comes with an error text, and the reading may then be partly filled, so it must not
// be used. A successful reading has at least one point, and its frequency and value lists are
// equally long.
bool CalibrationEngine::readPoints(const Measurement &measurement, Reading *reading, QString *error)
{
    reading->frequency.clear();
    reading->value.clear();
    reading->switchTerms.clear();
    // Starts true for two-port standards only, and the first point without complete switch terms
    // turns it off for the rest.
    bool allSwitchTerms = isTwoPortType(measurement.type);
    const QString what = describe(measurement.type, measurement.ports);
    const bool port2 = portOf(measurement) == 2;
    for (const QJsonValue &value : measurement.points) {
        const QJsonObject point = value.toObject();
        double f = 0.0;
        // Equal neighbours are a power or zero-span sweep at one frequency.
        if (!readNumber(point, QStringLiteral("frequency"), &f) ||
            (!reading->frequency.isEmpty() && f < reading->frequency.last())) {
            *error = QStringLiteral("%1: frequencies are not finite and ascending").arg(what);
            return false;
        }
        SMatrix s{0.0, 0.0, 0.0, 0.0};
        bool ok = true;
        if (isOnePortType(measurement.type)) {
            Complex gamma;
            // One-port points carry "real" and "imag" directly beside the frequency, so the point
            // itself is read as the complex number.
            ok = readComplex(point, &gamma);
            (port2 ? s.s22 : s.s11) = gamma;
        } else if (isTwoPortType(measurement.type)) {
            const QJsonObject m = point.value(QStringLiteral("Sparam")).toObject();
            double v[8];
            // The order follows the members of SMatrix, with m21 before m12, so the pairs can be
            // handed over as they come.
            const char *keys[8] = {"m11_real", "m11_imag", "m21_real", "m21_imag",
                                   "m12_real", "m12_imag", "m22_real", "m22_imag"};
            for (int k = 0; k < 8 && ok; ++k)
                ok = readNumber(m, QLatin1String(keys[k]), &v[k]);
            if (ok)
                s = SMatrix{Complex(v[0], v[1]), Complex(v[2], v[3]), Complex(v[4], v[5]),
                            Complex(v[6], v[7])};
            // Optional: files from elsewhere may lack them, and then TRL goes without.
            const QJsonObject g = point.value(QStringLiteral("switchTerms")).toObject();
            double w[4];
            const char *switchKeys[4] = {"forward_real", "forward_imag", "reverse_real", "reverse_imag"};
            for (int k = 0; k < 4 && allSwitchTerms; ++k)
                allSwitchTerms = readNumber(g, QLatin1String(switchKeys[k]), &w[k]);
            if (allSwitchTerms)
                reading->switchTerms.append(SwitchTerms{Complex(w[0], w[1]), Complex(w[2], w[3])});
        } else {
            const QJsonArray rows = point.value(QStringLiteral("S")).toArray();
            ok = rows.size() == 2 && rows.at(0).toArray().size() == 2 && rows.at(1).toArray().size() == 2 &&
                 readComplex(rows.at(0).toArray().at(0), &s.s11) &&
                 readComplex(rows.at(0).toArray().at(1), &s.s12) &&
                 readComplex(rows.at(1).toArray().at(0), &s.s21) &&
                 readComplex(rows.at(1).toArray().at(1), &s.s22);
        }
        if (!ok) {
            *error = QStringLiteral("%1: invalid point at %2 Hz").arg(what).arg(f, 0, 'f', 0);
            return false;
        }
        reading->frequency.append(f);
        reading->value.append(s);
    }
    if (reading->frequency.isEmpty()) {
        *error = QStringLiteral("%1 has no data").arg(what);
        return false;
    }
    // All or nothing: a list that is not empty has an entry for every point, and the solver can
    // index it like the values.
    if (!allSwitchTerms)
        reading->switchTerms.clear();
    return true;
}

// Null when no measured entry fits. Ports must match in number and order, except for Isolation,
// which is taken whatever its ports. On equal operation numbers the later entry in the list wins.
const Measurement *CalibrationEngine::latestMeasured(const QString &type, const QVector<int> &ports) const
{
    const Measurement *found = nullptr;
    for (const Measurement &measurement : m_model.measurements()) {
        if (!measurement.measured || measurement.type != type)
            continue;
        if (type != QLatin1String("Isolation") && measurement.ports != ports)
            continue;
        if (!found || measurement.operation >= found->operation)
            found = &measurement;
    }
    return found;
}

// Lists the types whose required steps have all been measured. Grids and solvability are not
// looked at here, so computeCorrection() can still refuse a type from this list.
QStringList CalibrationEngine::activatableTypes() const
{
    QStringList types;
    for (const QString &type : CalibrationModel::calibrationTypes()) {
        bool complete = true;
        for (const auto &need : CalibrationModel::requiredMeasurements(type, m_model.hasThroughMeasurement()))
            complete = complete && latestMeasured(need.first, need.second);
        if (complete)
            types << type;
    }
    return types;
}

// What a correction is solved from: the latest reading of every standard the type needs, all on
// one grid, and the solution at one point of it.
struct CalibrationEngine::CorrectionInputs
{
    struct Taken
    {
        // Stays null until take() finds a measurement; the solving functions read through it
        // without a check, so they may only run after gather() has succeeded.
        const Measurement *measurement = nullptr;
        Reading reading;
        StandardModel standard;
    };

    explicit CorrectionInputs(const CalibrationEngine &owner) : engine(owner) {}

    bool take(const QString &kind, const QVector<int> &ports, Taken *taken, QString *error) const;
    bool onGrid(const Taken &taken, QString *error);
    bool gather(CalibrationCorrection::Method method, const QString &type, QString *error);
    bool solveTrlPoint(int i, ErrorTerms *e) const;
    bool solvePoint(int i, ErrorTerms *e) const;
    bool fillUnresolved(QVector<ErrorTerms> &terms, const QVector<bool> &solved, QString *error) const;

    const CalibrationEngine &engine;
    bool usesPort[2] = {false, false};
    bool isTrl = false;
    bool isNormalization = false;
    bool needsThrough = false;
    // Set by the first reading that onGrid() sees. Every reading used later has the same number of
    // points, so one index i serves them all.
    QVector<double> grid;
    // First index is the port from 0, the second Open, Short, Load in the order gather() takes
    // them.
    Taken osl[2][3];
    Taken through;
    Taken line;
    Taken reflect[2];
    Taken isolation;
    bool hasIsolation = false;
};

// Finds the newest measurement, the standard it was made with and its parsed points. A step never
// measured and a step with bad points both fail, each with its own text.
bool CalibrationEngine::CorrectionInputs::take(const QString &kind, const QVector<int> &ports, Taken *taken,
                                               QString *error) const
{
    taken->measurement = engine.latestMeasured(kind, ports);
    if (!taken->measurement) {
        *error = QStringLiteral("missing measurement: %1").arg(describe(kind, ports));
        return false;
    }
    taken->standard = engine.standardFor(*taken->measurement);
    return readPoints(*taken->measurement, &taken->reading, error);
}

// The first reading defines the grid and the later ones are compared with it, so the frequencies
// kept are those of the standard taken first.
bool CalibrationEngine::CorrectionInputs::onGrid(const Taken &taken, QString *error)
{
    if (grid.isEmpty())
        grid = taken.reading.frequency;
    if (sameGrid(grid, taken.reading.frequency))
        return true;
    *error = QStringLiteral("calibration measurements were taken on different frequency grids");
    return false;
}

// Collects what the type needs and stops at the first failure. The flags and usesPort have to be
// set before the call, since they decide which standards are asked for.
bool CalibrationEngine::CorrectionInputs::gather(CalibrationCorrection::Method method, const QString &type,
                                                 QString *error)
{
    const QString oslTypes[3] = {QStringLiteral("Open"), QStringLiteral("Short"), QStringLiteral("Load")};
    if (!isTrl && !isNormalization) {
        for (int port = 0; port < 2; ++port) {
            if (!usesPort[port])
                continue;
            for (int k = 0; k < 3; ++k) {
                if (!take(oslTypes[k], {port + 1}, &osl[port][k], error) || !onGrid(osl[port][k], error))
                    return false;
            }
        }
    }
    if (needsThrough &&
        (!take(QStringLiteral("Through"), {1, 2}, &through, error) || !onGrid(through, error)))
        return false;
    if (isTrl) {
        if (!take(QStringLiteral("Line"), {1, 2}, &line, error) || !onGrid(line, error))
            return false;
        for (int port = 0; port < 2; ++port) {
            if (!take(QStringLiteral("Reflect"), {port + 1}, &reflect[port], error) ||
                !onGrid(reflect[port], error))
                return false;
        }
    }
    // Has to come after the required standards, because the isolation reading is compared with the
    // grid they set. SOLT_12 is asked for by name, as TRL and normalisation share its method but
    // use no isolation. Errors go to a throwaway string so that a missing step does not fail the
    // calibration.
    if (method == CalibrationCorrection::Method::OnePath || type == QLatin1String("SOLT_12")) {
        // Isolation is optional; one on another grid is of no use and left out.
        QString ignored;
        Taken candidate;
        if (take(QStringLiteral("Isolation"), {}, &candidate, &ignored) &&
            sameGrid(grid, candidate.reading.frequency)) {
            isolation = candidate;
            hasIsolation = true;
        }
    }
    return true;
}

// TRL solves the two adapters; raw ratios taken through the switch fit them only once the switch
// terms are out, and the twelve terms then put them back in.
bool CalibrationEngine::CorrectionInputs::solveTrlPoint(int i, ErrorTerms *e) const
{
    const double f = grid.at(i);
    const SMatrix throughActual = through.standard.sParameters(f);
    // The through's transmission in the direction it was connected: turned round, its s12 takes
    // the place of s21.
    const Complex thru = through.measurement->reverseStandard ? throughActual.s12 : throughActual.s21;
    const bool switched = !through.reading.switchTerms.isEmpty();
    const SwitchTerms gamma = switched ? through.reading.switchTerms.at(i) : SwitchTerms();
    // A line reading without switch terms of its own borrows those of the through, as the switch
    // is the same for both.
    const SwitchTerms lineGamma = line.reading.switchTerms.isEmpty() ? gamma : line.reading.switchTerms.at(i);
    const bool ok =
        ErrorTermSolver::solveTrl(ErrorTermSolver::removeSwitchTerms(through.reading.value.at(i), gamma),
                                  ErrorTermSolver::removeSwitchTerms(line.reading.value.at(i), lineGamma),
                                  reflect[0].reading.value.at(i).s11, reflect[1].reading.value.at(i).s22,
                                  thru, reflect[0].standard.reflection(f), e);
    // Puts back the through's switch terms, not the line's. On failure the terms are left for
    // fillUnresolved() to replace.
    if (ok)
        ErrorTermSolver::addSwitchTerms(e, gamma);
    return ok;
}

// A through normalisation, or the one-port terms of each port used (with isolation and the
// through's transmission terms where the type has them).
bool CalibrationEngine::CorrectionInputs::solvePoint(int i, ErrorTerms *e) const
{
    const double f = grid.at(i);
    bool ok = true;
    // Normalisation needs only the through; ok and the flag together keep the loop below from
    // running for it.
    if (isNormalization) {
        SMatrix actual = through.standard.sParameters(f);
        if (through.measurement->reverseStandard)
            actual = swapped(actual);
        ok = ErrorTermSolver::solveThroughNormalization(e, through.reading.value.at(i), actual);
    }
    for (int port = 0; port < 2 && ok && !isNormalization; ++port) {
        if (!usesPort[port])
            continue;
        Complex measured[3];
        Complex actual[3];
        for (int k = 0; k < 3; ++k) {
            const SMatrix &raw = osl[port][k].reading.value.at(i);
            // Each port is solved from its own reflection, so the readings at the other port play
            // no part.
            measured[k] = port == 0 ? raw.s11 : raw.s22;
            actual[k] = osl[port][k].standard.reflection(f);
        }
        ErrorTermSolver::OnePortTerms portTerms;
        ok = ErrorTermSolver::solveOnePort(measured, actual, &portTerms);
        ErrorTermSolver::setPortTerms(e, port, portTerms);
        // Leakage from driving port 1 shows up in s21, from driving port 2 in s12. Without an
        // isolation step the terms keep the value they started with.
        if (ok && hasIsolation)
            e->isolation[port] =
                port == 0 ? isolation.reading.value.at(i).s21 : isolation.reading.value.at(i).s12;
        // Done last, so that the port's reflection terms and isolation are already in e when the
        // transmission direction is solved from it.
        if (ok && needsThrough) {
            SMatrix actualThrough = through.standard.sParameters(f);
            if (through.measurement->reverseStandard)
                actualThrough = swapped(actualThrough);
            ok = ErrorTermSolver::solveThroughDirection(e, port, through.reading.value.at(i), actualThrough);
        }
    }
    return ok;
}

// Where line and through look alike the terms come from the nearest point that resolved.
bool CalibrationEngine::CorrectionInputs::fillUnresolved(QVector<ErrorTerms> &terms,
                                                         const QVector<bool> &solved, QString *error) const
{
    // Only tells whether any point resolved at all; the loop below can then count on finding a
    // nearest one.
    int good = -1;
    for (int i = 0; i < grid.size(); ++i) {
        if (solved.at(i))
            good = i;
    }
    if (good < 0) {
        *error =
            QStringLiteral("the line standard differs too little from the through in phase over the whole "
                           "frequency range");
        return false;
    }
    for (int i = 0; i < grid.size(); ++i) {
        if (solved.at(i))
            continue;
        int nearest = -1;
        for (int j = 0; j < grid.size(); ++j) {
            // Only points that were really solved are copied from, never ones filled in here. The
            // strict comparison gives a tie to the lower index: with 1, 2 and 3 GHz and only 2 GHz
            // unresolved, the terms of 1 GHz are used.
            if (solved.at(j) &&
                (nearest < 0 || std::abs(grid.at(j) - grid.at(i)) < std::abs(grid.at(nearest) - grid.at(i))))
                nearest = j;
        }
        terms[i] = terms.at(nearest);
    }
    return true;
}

// Solves a whole calibration type into a correction, or returns null with an error text. Nothing
// in the engine changes, so it can be called while another correction is active.
std::shared_ptr<CalibrationCorrection> CalibrationEngine::computeCorrection(const QString &type,
                                                                            QString *error) const
{
    CalibrationCorrection::Method method;
    CorrectionInputs in(*this);
    if (!CalibrationCorrection::methodOf(type, &method, &in.usesPort[0], &in.usesPort[1])) {
        *error = QStringLiteral("unknown calibration type %1").arg(type);
        return nullptr;
    }
    // Both types are full two-port ones, for which needsThrough below is true, so their solvers
    // can rely on the through having been taken.
    in.isTrl = type == QLatin1String("TRL_12");
    in.isNormalization = type == QLatin1String("ThroughNormalization_12");
    // A one-path type over a setup without a Through (electronic one-port) corrects its port only.
    in.needsThrough = method != CalibrationCorrection::Method::OnePort &&
                      !(method == CalibrationCorrection::Method::OnePath && !m_model.hasThroughMeasurement());
    if (!in.gather(method, type, error))
        return nullptr;

    const QVector<double> &grid = in.grid;
    // Terms that a type does not solve, such as the unused port of a one-port calibration, stay at
    // identity.
    QVector<ErrorTerms> terms(grid.size(), ErrorTermSolver::identityTerms());
    QVector<bool> solved(grid.size(), true);
    for (int i = 0; i < grid.size(); ++i) {
        if (in.isTrl) {
            // One bad TRL point is no failure: a line loses its use wherever its phase comes close
            // to the through's, and such points are filled in after the loop. For the other types
            // a point that cannot be solved ends the calculation.
            solved[i] = in.solveTrlPoint(i, &terms[i]);
            continue;
        }
        if (!in.solvePoint(i, &terms[i])) {
            *error = QStringLiteral("calibration standards do not resolve the error terms at %1 Hz")
                         .arg(grid.at(i), 0, 'f', 0);
            return nullptr;
        }
    }
    if (in.isTrl && !in.fillUnresolved(terms, solved, error))
        return nullptr;
    auto correction = std::make_shared<CalibrationCorrection>(type, grid, terms);
    // Catches what the solving steps do not look at, a grid that is not ascending among them,
    // before the correction can be staged.
    if (!correction->isValid()) {
        *error = QStringLiteral("calibration grid is not usable");
        return nullptr;
    }
    return correction;
}
