// The simulator's calibration engine inside one instrument model, noise off: standards measured
// over the sweep's grid through the analyser, activation of each calibration type, the
// correction of what the sweep hands out, and calibration files read back.
#include "commands/allcommands.h"
#include "instrument/instrument.h"
#include "model/cal/calibrationcorrection.h"
#include "model/cal/calibrationengine.h"
#include "model/cal/calibrationmodel.h"
#include "model/deviceundertest.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"
#include "scpi/scpisession.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <memory>

namespace {

// Absolute limit on the magnitude of a complex difference. It leaves room for rounding only, which
// is why init() turns the noise off.
constexpr double Tolerance = 1e-9;
using Measurement = CalibrationModel::Measurement;

// One entry of a measurement plan, turned into a CalibrationModel measurement by addSteps(). An
// empty standard means that the step names none.
struct Step
{
    const char *type;
    QVector<int> ports;
    QString standard;
};

// The positions matter: tests pick steps by index. 0 to 2 are Open, Short and Load on port 1, 3 to
// 5 the same on port 2, 6 is the through and 7 the isolation, which has no ports. Reordering would
// silently change what the data tables and the startMeasurement() calls select.
const QVector<Step> SoltSteps = {
    {"Open", {1}, {}},  {"Short", {1}, {}}, {"Load", {1}, {}},       {"Open", {2}, {}},
    {"Short", {2}, {}}, {"Load", {2}, {}},  {"Through", {1, 2}, {}}, {"Isolation", {}, {}},
};

// params is taken by value, so adding the name changes only this copy.
QJsonObject kitStandard(const char *type, const char *name, QJsonObject params)
{
    params.insert("name", QString::fromLatin1(name));
    return QJsonObject{{"type", QString::fromLatin1(type)}, {"params", params}};
}

// Standards far enough from ideal that a correction assuming ideal ones would show.
QJsonObject realKit()
{
    // Two standards have the type Through, so a step that wants the second one has to name it, as
    // the "kit with unknown through" row does.
    return QJsonObject{
        {"standards",
         QJsonArray{
             kitStandard("Open", "Kit Open",
                         {{"C0", 38.164}, {"C1", -2534.95}, {"C2", 855.857}, {"C3", -73.5}, {"delay", 29.0}}),
             kitStandard("Short", "Kit Short", {{"L0", 8.0}, {"delay", 31.0}, {"loss", 1.1}}),
             kitStandard("Load", "Kit Load", {{"resistance", 49.0}, {"Lseries", 15.0}, {"Cfirst", true}}),
             kitStandard("Through", "Kit Thru", {{"delay", 42.0}}),
             kitStandard("Through", "Lumetra Unknown Thru", {{"delay", 60.0}})}}};
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function and each data row, so every
// case starts with a new instrument, no measurements and the same sweep. A typical test plans
// steps with addSteps(), takes them with measureAll(), activates a type, and then feeds simulated
// raw readings through the correction that the sweep engine holds. The known S-parameters of the
// device are the reference.
class CalibrationEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void soltCorrectsTheDeviceExactly_data();
    void soltCorrectsTheDeviceExactly();
    void eachTypeCorrectsWhatItCalibrates_data();
    void eachTypeCorrectsWhatItCalibrates();
    void trlLandsOnTheDevice_data();
    void trlLandsOnTheDevice();
    void activationNeedsItsStandards();
    void standardsOnDifferentGridsAreRefused();
    void calibrationFileBringsTheSameCorrectionBack();
    void setupDocumentLoadsKitAndPlan();
    void progressReplyAgreesWithItself();

private:
    void addSteps(const QVector<Step> &steps);
    void measureAll();
    // Gives the uncorrected reading the analyser would produce for a device with exactly these
    // S-parameters, at the sweep's current level.
    SMatrix rawOf(const SMatrix &truth, double frequency) const;

    std::unique_ptr<Instrument> m_instrument;
    // These three point to objects reached through m_instrument and do not own them. They are set
    // anew in init() and must not be used after cleanup() has destroyed the instrument.
    CalibrationModel *m_model = nullptr;
    CalibrationEngine *m_engine = nullptr;
    SweepEngine *m_sweep = nullptr;
};

void CalibrationEngineTest::init()
{
    m_instrument = std::make_unique<Instrument>();
    m_engine = &CalibrationEngine::of(*m_instrument);
    m_model = &CalibrationModel::of(*m_instrument);
    m_sweep = &m_instrument->sweepEngine();
    m_sweep->setNoiseScale(0.0);
    m_instrument->setKnob("cal.measure.ms", "0"); // measurements complete as they start
    // Point indices in the tests rely on this grid: with 41 points the last index is 40. Tests
    // that need another grid change a copy of the settings and apply it before measuring.
    SweepSettings settings;
    settings.startHz = 300e3;
    settings.stopHz = 6e9;
    settings.points = 41;
    settings.levelDbm = -10.0;
    m_sweep->applySettings(settings);
}

void CalibrationEngineTest::cleanup()
{
    m_instrument.reset();
}

void CalibrationEngineTest::addSteps(const QVector<Step> &steps)
{
    for (const Step &step : steps) {
        Measurement measurement;
        measurement.type = QString::fromLatin1(step.type);
        measurement.ports = step.ports;
        measurement.standard = step.standard;
        m_model->measurements().append(measurement);
    }
}

// Takes every planned measurement in order, one per call. Completed can be expected straight after
// the start only because init() sets the measuring time to 0. Each result must hold one point per
// sweep point, 41 on the default grid.
void CalibrationEngineTest::measureAll()
{
    for (int i = 0; i < m_model->measurements().size(); ++i) {
        QString error;
        QVERIFY2(m_model->startMeasurement({i}, &error), qPrintable(error));
        QCOMPARE(m_model->state(), CalibrationModel::OperationState::Completed);
        QCOMPARE(m_model->measurements().at(i).points.size(), int(m_sweep->settings().points));
    }
}

SMatrix CalibrationEngineTest::rawOf(const SMatrix &truth, double frequency) const
{
    return m_sweep->analyzer().measureIdeal(FixedNetwork(truth), frequency, m_sweep->settings().levelDbm);
}

void CalibrationEngineTest::soltCorrectsTheDeviceExactly_data()
{
    // kit chooses between the ideal standards and realKit(). A non-empty through replaces the
    // standard of the through step only, and must name a standard in that kit.
    QTest::addColumn<bool>("kit");
    QTest::addColumn<QString>("through");
    QTest::newRow("ideal standards") << false << QString();
    QTest::newRow("kit standards") << true << QString();
    QTest::newRow("kit with unknown through") << true << QString("Lumetra Unknown Thru");
}

// At every grid point the filter's true S-parameters are compared with its raw reading after
// correction. All four parameters must agree, since SOLT_12 covers both ports and both directions.
void CalibrationEngineTest::soltCorrectsTheDeviceExactly()
{
    QFETCH(bool, kit);
    QFETCH(QString, through);
    QString error;
    if (kit)
        QVERIFY2(m_model->setKitDocument(realKit(), &error), qPrintable(error));
    // A copy, because the through's standard may be changed below while SoltSteps is shared by the
    // other tests.
    QVector<Step> steps = SoltSteps;
    if (!through.isEmpty())
        steps[6].standard = through;
    addSteps(steps);
    measureAll();

    // Read before the activation, so that the comparison below shows that activating moved the
    // counter on.
    const quint64 generation = m_sweep->processingGeneration();
    QVERIFY2(m_model->activate("SOLT_12", &error), qPrintable(error));
    QCOMPARE(m_model->activeType(), QString("SOLT_12"));
    // The data stage is 1 while a correction is active and 0 without one;
    // activationNeedsItsStandards() checks both.
    QCOMPARE(m_sweep->dataStage(), quint8(1));
    QVERIFY(m_sweep->processingGeneration() > generation);

    const BandPassFilterDut dut;
    const SweepSettings &settings = m_sweep->settings();
    double rawDeviation = 0.0;
    for (quint32 i = 0; i < settings.points; ++i) {
        const double f = settings.frequencyAt(i);
        // Truth and raw reading use the same frequency and level, so only the analyser's own
        // errors separate them.
        const SMatrix truth = dut.sParameters(f, settings.levelDbm);
        const SMatrix raw = m_sweep->analyzer().measureIdeal(dut, f, settings.levelDbm);
        const SMatrix corrected = m_sweep->processing()->process(f, raw);
        QVERIFY2(std::abs(corrected.s11 - truth.s11) < Tolerance, qPrintable(QString::number(f)));
        QVERIFY2(std::abs(corrected.s21 - truth.s21) < Tolerance, qPrintable(QString::number(f)));
        QVERIFY2(std::abs(corrected.s12 - truth.s12) < Tolerance, qPrintable(QString::number(f)));
        QVERIFY2(std::abs(corrected.s22 - truth.s22) < Tolerance, qPrintable(QString::number(f)));
        rawDeviation = qMax(rawDeviation, std::abs(raw.s21 - truth.s21));
    }
    QVERIFY(rawDeviation > 0.1); // the correction had something to do
}

void CalibrationEngineTest::eachTypeCorrectsWhatItCalibrates_data()
{
    QTest::addColumn<QString>("type");
    // Indices into SoltSteps. The SOLT_1 row, for example, takes 0, 1, 2, 6 and 7: the three
    // reflection standards on port 1, the through and the isolation. S11 and S21 must then be
    // exact, while S22 and S12 stay as measured.
    QTest::addColumn<QVector<int>>("steps");
    QTest::addColumn<int>("exact"); // trace bits corrected exactly
    QTest::addColumn<int>("raw");   // trace bits handed out unchanged
    QTest::newRow("OSL_1") << "OSL_1" << QVector<int>{0, 1, 2} << int(SParameters::S11)
                           << int(SParameters::S22 | SParameters::S21 | SParameters::S12);
    QTest::newRow("OSL_2") << "OSL_2" << QVector<int>{3, 4, 5} << int(SParameters::S22)
                           << int(SParameters::S11 | SParameters::S21 | SParameters::S12);
    QTest::newRow("OSL_12") << "OSL_12" << QVector<int>{0, 1, 2, 3, 4, 5}
                            << int(SParameters::S11 | SParameters::S22)
                            << int(SParameters::S21 | SParameters::S12);
    QTest::newRow("SOLT_1") << "SOLT_1" << QVector<int>{0, 1, 2, 6, 7}
                            << int(SParameters::S11 | SParameters::S21)
                            << int(SParameters::S22 | SParameters::S12);
    QTest::newRow("SOLT_2") << "SOLT_2" << QVector<int>{3, 4, 5, 6, 7}
                            << int(SParameters::S22 | SParameters::S12)
                            << int(SParameters::S11 | SParameters::S21);
    // S11 and S22 are in neither mask here, so the test does not check them for this type.
    QTest::newRow("ThroughNormalization_12")
        << "ThroughNormalization_12" << QVector<int>{6} << int(SParameters::S21 | SParameters::S12) << 0;
}

void CalibrationEngineTest::eachTypeCorrectsWhatItCalibrates()
{
    QFETCH(QString, type);
    QFETCH(QVector<int>, steps);
    QFETCH(int, exact);
    QFETCH(int, raw);
    QVector<Step> chosen;
    for (const int step : steps)
        chosen.append(SoltSteps.at(step));
    addSteps(chosen);
    measureAll();
    // Only containment is checked, because the steps of one type can satisfy others too: steps 0,
    // 1, 2 and 6 alone offer OSL_1, SOLT_1 and ThroughNormalization_12.
    QVERIFY(m_engine->activatableTypes().contains(type));
    QString error;
    QVERIFY2(m_model->activate(type, &error), qPrintable(error));
    QCOMPARE(m_model->activeType(), type);

    // A device every type can be exact on: one-way reflections for the one-path types, a flush
    // through for normalisation.
    const Complex gamma1(0.3, -0.2);
    const Complex gamma2(-0.4, 0.5);
    const Complex gain(0.2, 0.6);
    // Except for normalisation, each device transmits one way at most, so the product S21·S12 is
    // zero. A reflection then does not depend on the match at the far port, an error that a
    // one-port calibration could not remove. With a two-way device the Tolerance check on the
    // reflections would not hold for those types.
    const SMatrix truth = type.startsWith("Through") ? SMatrix{0.0, 1.0, 1.0, 0.0}
                          : type == "SOLT_1"         ? SMatrix{gamma1, gain, 0.0, 0.0}
                          : type == "SOLT_2"         ? SMatrix{0.0, 0.0, gain, gamma2}
                                                     : SMatrix{gamma1, gain, 0.0, gamma2};
    // The first point, one inside the grid and the last of the 41.
    for (const quint32 point : {0u, 17u, 40u}) {
        const double f = m_sweep->settings().frequencyAt(point);
        const SMatrix measured = rawOf(truth, f);
        const SMatrix corrected = m_sweep->processing()->process(f, measured);
        for (const quint32 bit : SParameters::SlotOrder) {
            // Each trace is judged by its bit in the two masks. Exact ones are compared with the
            // truth within Tolerance, raw ones with the measured value by QCOMPARE, since a trace
            // without calibration must be handed out as it came in.
            const Complex value = SParameters::element(corrected, bit);
            if (exact & int(bit))
                QVERIFY2(std::abs(value - SParameters::element(truth, bit)) < Tolerance,
                         SParameters::traceName(bit));
            if (raw & int(bit))
                QCOMPARE(value, SParameters::element(measured, bit));
        }
    }
}

void CalibrationEngineTest::trlLandsOnTheDevice_data()
{
    // Names the standard used for the reflect step on both ports; the same name goes into both
    // steps.
    QTest::addColumn<QString>("reflect");
    QTest::newRow("open reflect") << "IdealOpenStandard";
    QTest::newRow("short reflect") << "IdealShortStandard";
}

void CalibrationEngineTest::trlLandsOnTheDevice()
{
    // Where the default line differs enough from the through in phase. The raw ratios come
    // through the switch, so TRL needs the switch terms measured with the through; with them it
    // is exact up to the leakage it does not calibrate.
    QFETCH(QString, reflect);
    // Starting from the current settings keeps the 6 GHz stop and the -10 dBm of init(). The new
    // grid must be applied before measureAll(), because the standards are measured on the grid in
    // force at that time. The same copy later supplies the frequencies for the comparison.
    SweepSettings settings = m_sweep->settings();
    settings.startHz = 810e6;
    settings.points = 61;
    m_sweep->applySettings(settings);
    addSteps({{"Through", {1, 2}, {}},
              {"Line", {1, 2}, {}},
              {"Reflect", {1}, reflect},
              {"Reflect", {2}, reflect}});
    measureAll();
    QString error;
    QVERIFY(m_engine->activatableTypes().contains("TRL_12"));
    QVERIFY2(m_model->activate("TRL_12", &error), qPrintable(error));
    const BandPassFilterDut dut;
    double rawDeviation = 0.0;
    double worst = 0.0;
    for (quint32 i = 0; i < settings.points; ++i) {
        const double f = settings.frequencyAt(i);
        const SMatrix truth = dut.sParameters(f, settings.levelDbm);
        const SMatrix raw = m_sweep->analyzer().measureIdeal(dut, f, settings.levelDbm);
        const SMatrix corrected = m_sweep->processing()->process(f, raw);
        for (const quint32 bit : SParameters::SlotOrder) {
            // Both figures are maxima over all 61 points and all four parameters, so one bad trace
            // at one frequency is enough to fail.
            worst = qMax(worst,
                         std::abs(SParameters::element(corrected, bit) - SParameters::element(truth, bit)));
            rawDeviation = qMax(rawDeviation,
                                std::abs(SParameters::element(raw, bit) - SParameters::element(truth, bit)));
        }
    }
    // The raw error has to exceed 0.3 and the corrected one stay below 0.001, so the worst error
    // must shrink by a factor of more than 300. The second limit is far wider than Tolerance
    // because of the leakage that remains.
    QVERIFY2(rawDeviation > 0.3, qPrintable(QString::number(rawDeviation)));
    QVERIFY2(worst < 1e-3, qPrintable(QString::number(worst)));

    // The switch terms travel with the through in the calibration file, so a loaded TRL is as
    // exact as the measured one.
    const auto before = m_engine->activeCorrection();
    const QJsonObject document = m_model->calibrationDocument();
    m_model->resetCalibration();
    QVERIFY2(m_model->restoreCalibration(document, &error), qPrintable(error));
    QCOMPARE(m_model->activeType(), QString("TRL_12"));
    // Index 30 is the middle of the 61 points.
    const double f = settings.frequencyAt(30);
    const SMatrix raw = m_sweep->analyzer().measureIdeal(dut, f, settings.levelDbm);
    QCOMPARE(m_engine->activeCorrection()->process(f, raw).s21, before->process(f, raw).s21);
}

// Follows the list of activatable types as standards are added one after another, and checks that
// a refused activation reports the missing standard and leaves the sweep uncorrected.
void CalibrationEngineTest::activationNeedsItsStandards()
{
    addSteps(SoltSteps);
    QString error;
    QVERIFY(!m_model->activate("SOLT_12", &error));
    // Nothing has been measured yet, so the error names the first step of the plan.
    QCOMPARE(error, QString("missing measurement: Open port 1"));
    QVERIFY(m_engine->activatableTypes().isEmpty());

    for (int i = 0; i < 3; ++i)
        QVERIFY(m_model->startMeasurement({i}, &error));
    // Steps 0 to 2 complete the reflection standards of port 1. That is enough for OSL_1, while
    // SOLT_1 still lacks the through.
    QCOMPARE(m_engine->activatableTypes(), QStringList{"OSL_1"});
    QVERIFY(!m_model->activate("SOLT_1", &error));
    QCOMPARE(error, QString("missing measurement: Through port 1 2"));
    QCOMPARE(m_model->activeType(), QString("None"));
    QCOMPARE(m_sweep->dataStage(), quint8(0));

    // The through alone adds two types: normalisation, which needs nothing else, and SOLT_1, which
    // has its port 1 standards already. The isolation step is still not measured, so SOLT_1 does
    // not require it. Types that need port 2 reflections stay off the list.
    QVERIFY(m_model->startMeasurement({6}, &error));
    QCOMPARE(m_engine->activatableTypes(), (QStringList{"OSL_1", "SOLT_1", "ThroughNormalization_12"}));

    QVERIFY(m_model->activate("OSL_1", &error));
    QCOMPARE(m_sweep->dataStage(), quint8(1));
    m_model->resetCalibration();
    QCOMPARE(m_model->activeType(), QString("None"));
    // After a reset the sweep engine holds no processing object at all, so callers must check the
    // pointer before using it.
    QVERIFY(!m_sweep->processing());
}

// Each measurement keeps the grid it was taken on, and the grids are compared only at activation.
// The measurements themselves therefore succeed, and OSL_1 is refused although all its standards
// are present.
void CalibrationEngineTest::standardsOnDifferentGridsAreRefused()
{
    addSteps({SoltSteps.at(0), SoltSteps.at(1), SoltSteps.at(2)});
    QString error;
    QVERIFY(m_model->startMeasurement({0}, &error));
    // The Open has been taken with 41 points; Short and Load follow with 51.
    SweepSettings settings = m_sweep->settings();
    settings.points = 51;
    m_sweep->applySettings(settings);
    QVERIFY(m_model->startMeasurement({1}, &error));
    QVERIFY(m_model->startMeasurement({2}, &error));
    QVERIFY(!m_model->activate("OSL_1", &error));
    QCOMPARE(error, QString("calibration measurements were taken on different frequency grids"));
    QCOMPARE(m_model->activeType(), QString("None"));
}

// Writes an active calibration to a document, resets, and restores it. The rebuilt correction must
// give the same results as the first one, and a later failing restore must not disturb it.
void CalibrationEngineTest::calibrationFileBringsTheSameCorrectionBack()
{
    addSteps(SoltSteps);
    measureAll();
    QString error;
    QVERIFY(m_model->activate("SOLT_12", &error));
    const auto before = m_engine->activeCorrection();
    QVERIFY(before);

    QJsonObject document = m_model->calibrationDocument();
    QCOMPARE(document.value("format").toInt(), 3);
    // The document keeps the type and its ports apart, SOLT and [1, 2], while the active type is
    // the joined name SOLT_12. Restoring has to put the two together again.
    QCOMPARE(document.value("type").toString(), QString("SOLT"));
    QCOMPARE(document.value("ports").toArray(), (QJsonArray{1, 2}));
    QCOMPARE(document.value("device").toString(), m_instrument->identity().serial);
    QCOMPARE(document.value("measurements").toArray().size(), SoltSteps.size());
    // The program keeps its own metadata in the file; a load must not mind it.
    document.insert("lumetra", QJsonObject{{"defaultCalibration", false}, {"isolationSource", "user"}});

    m_model->resetCalibration();
    QVERIFY(!m_sweep->processing());
    QVERIFY2(m_model->restoreCalibration(document, &error), qPrintable(error));
    QCOMPARE(m_model->activeType(), QString("SOLT_12"));
    const auto after = m_engine->activeCorrection();
    // A different object shows that the restore built a new correction from the document instead
    // of bringing back the old one.
    QVERIFY(after && after != before);
    // The sweep must use the very object the engine reports as active. The cast to the base class
    // gives both sides of QCOMPARE the same type.
    QCOMPARE(m_sweep->processing().get(), static_cast<const MeasurementProcessing *>(after.get()));
    const BandPassFilterDut dut;
    for (const double f : {2.1e6, 2.4e9, 5.999e9}) { // on the grid and between its points
        // The level is the -10 dBm that init() sets, so both corrections see an ordinary reading
        // of this sweep.
        const SMatrix raw = m_sweep->analyzer().measureIdeal(dut, f, -10.0);
        const SMatrix a = before->process(f, raw);
        const SMatrix b = after->process(f, raw);
        QCOMPARE(b.s11, a.s11);
        QCOMPARE(b.s21, a.s21);
        QCOMPARE(b.s12, a.s12);
        QCOMPARE(b.s22, a.s22);
    }

    // A file that cannot be activated leaves everything as it was.
    QJsonObject broken = document;
    // Keeps the type SOLT but only the first of the eight measurements, the Open on port 1, so the
    // standards for activation are missing.
    broken.insert("measurements", QJsonArray{document.value("measurements").toArray().at(0)});
    QVERIFY(!m_model->restoreCalibration(broken, &error));
    QCOMPARE(m_model->activeType(), QString("SOLT_12"));
    QCOMPARE(m_model->measurements().size(), SoltSteps.size());
    // The same pointer as before, not just equal results: the failed restore neither replaced nor
    // rebuilt the correction.
    QCOMPARE(m_engine->activeCorrection(), after);
}

// A document of type None is loaded as a plan: it brings a kit and measurements still to be taken,
// and activates nothing. Measuring that plan must then lead to a working OSL_1 calibration.
void CalibrationEngineTest::setupDocumentLoadsKitAndPlan()
{
    // What the program hands over before an electronic calibration: a kit with measured standard
    // data, and the measurements to take, each naming its standard by id.
    auto touchstone = [](double re) {
        // Builds one-port data with two frequency points. For re = 0.95 the reflection is 0.95 at
        // 1 MHz and 0.855 + 0.1i at 6 GHz, so it changes over the sweep and a standard treated as
        // constant or ideal would show in the result.
        return QJsonObject{
            {"ports", 1},
            {"filename", "ECal/P1_OPEN"},
            {"datapoints",
             QJsonArray{
                 QJsonObject{{"frequency", 1e6},
                             {"Sparams", QJsonArray{QJsonObject{{"real", re}, {"imag", 0.0}}}}},
                 QJsonObject{{"frequency", 6e9},
                             {"Sparams", QJsonArray{QJsonObject{{"real", re * 0.9}, {"imag", 0.1}}}}}}}};
    };
    QJsonArray standards;
    QJsonArray measurements;
    const char *types[3] = {"Open", "Short", "Load"};
    const double values[3] = {0.95, -0.93, 0.05};
    for (int k = 0; k < 3; ++k) {
        standards.append(QJsonObject{{"type", types[k]},
                                     {"params", QJsonObject{{"id", 100.0 + k},
                                                            {"name", QString("ECal Port 1 %1").arg(types[k])},
                                                            {"touchstone", touchstone(values[k])}}}});
        // The measurement refers to its standard by the number 100 + k, the id given to the
        // standard above. The empty points array marks it as not measured yet.
        measurements.append(QJsonObject{
            {"type", types[k]},
            {"data",
             QJsonObject{{"port", 1}, {"standard", 100.0 + k}, {"timestamp", 0}, {"points", QJsonArray{}}}}});
    }
    const QJsonObject setup{{"format", 3},
                            {"type", "None"},
                            {"ports", QJsonArray{}},
                            {"device", ""},
                            {"version", "Lumetra"},
                            {"calkit", QJsonObject{{"standards", standards}}},
                            {"measurements", measurements}};
    QString error;
    QVERIFY2(m_model->restoreCalibration(setup, &error), qPrintable(error));
    QCOMPARE(m_model->activeType(), QString("None"));
    QCOMPARE(m_model->kit().size(), 3);
    QCOMPARE(m_model->measurements().size(), 3);
    // The id has been resolved to a name on loading: entry 1 refers to 101, which is the Short.
    // From here on the model identifies the standard by name, as addSteps() does.
    QCOMPARE(m_model->measurements().at(1).standard, QString("ECal Port 1 Short"));
    QVERIFY(!m_model->measurements().at(1).measured);

    // Measured against the standards' own data, the one-port correction is exact again.
    measureAll();
    QVERIFY2(m_model->activate("OSL_1", &error), qPrintable(error));
    const Complex truth(0.2, -0.3);
    const double f = m_sweep->settings().frequencyAt(7);
    // Only S11 is set, since a calibration of port 1 alone can be checked on nothing else.
    const SMatrix corrected = m_sweep->processing()->process(f, rawOf(SMatrix{truth, 0.0, 0.0, 0.0}, f));
    QVERIFY(std::abs(corrected.s11 - truth) < Tolerance);
}

// The progress query names the state and its percentage as of one moment: however the clock moves
// between two readings, a pending measurement is at 0 %, a measuring one below 100 %.
void CalibrationEngineTest::progressReplyAgreesWithItself()
{
    addSteps(SoltSteps);
    // Replaces the 0 from init(), so the measurement passes through its intermediate states
    // instead of completing at once.
    m_instrument->setKnob("cal.measure.ms", "200");
    // Every reading of the clock is 7 ms later than the one before.
    auto now = std::make_shared<qint64>(0);
    // The model keeps this function until cleanup() destroys the instrument, which is after the
    // test function has returned. The counter is therefore shared and captured by value; a
    // reference to a local would dangle.
    m_model->setTimeSource([now] { return *now += 7; });
    CommandRegistry registry;
    registerAllCommands(registry, *m_instrument);
    ScpiSession session(registry);
    QByteArray output;
    connect(&session, &ScpiSession::replyReady, this,
            [&output](const QByteArray &bytes) { output += bytes; });
    QString error;
    QVERIFY2(m_model->startMeasurement({0}, &error), qPrintable(error));

    QStringList seen;
    // The limit ends the loop if COMPLETED never comes. Even with a single clock reading per poll,
    // 50 polls advance the clock by 350 ms, well past the 200 ms measurement.
    for (int poll = 0; poll < 50 && !seen.contains(QStringLiteral("COMPLETED")); ++poll) {
        output.clear();
        // The reply is read directly after this call, so it must have arrived in output by the
        // time feed() returns.
        session.feed(":VNA:CALibration:PROGress?\n");
        const QList<QByteArray> fields = output.trimmed().split(',');
        QCOMPARE(fields.size(), 3);
        const QString word = QString::fromLatin1(fields.at(0));
        bool ok = false;
        const int percent = fields.at(1).toInt(&ok);
        QVERIFY(ok);
        // With separate clock readings for the two fields, the state could be taken at 196 ms as
        // MEASURING and the percentage at 203 ms as 100, a pair that none of these cases accepts.
        const bool agrees = (word == QLatin1String("PENDING") && percent == 0) ||
                            (word == QLatin1String("MEASURING") && percent >= 0 && percent <= 99) ||
                            (word == QLatin1String("COMPLETED") && percent == 100);
        QVERIFY2(agrees, output.constData());
        if (!seen.contains(word))
            seen << word;
    }
    // Each word was added at its first appearance, so this checks the order of the states as well
    // as that none was skipped.
    QCOMPARE(seen, (QStringList{QStringLiteral("PENDING"), QStringLiteral("MEASURING"),
                                QStringLiteral("COMPLETED")}));
}

// Runs on a QCoreApplication without any GUI, so the test needs no display.
QTEST_GUILESS_MAIN(CalibrationEngineTest)
#include "tst_calibrationengine.moc"
