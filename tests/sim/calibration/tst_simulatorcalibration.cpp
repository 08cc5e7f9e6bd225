// A whole two-port calibration through the client library against the running simulator, noise
// on: the standards are measured through the analyser's errors, and afterwards the corrected
// data of the load and of the filter are what they truly are, where the raw data were not. A
// saved calibration loaded again gives the very same correction. With the calibration unit
// cabled as "./lumetra.sh run" cables it, a manual calibration corrects as well as with none, and
// the ports the unit switches show its standards.
#include "ecalphysics.h"
#include "halyard/halyard.h"
#include "halyarddevice.h"
#include "model/deviceundertest.h"
#include "orvacalfixture.h"
#include "tessoradfixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#define QVERIFY_OK(call) QVERIFY2((call) == VNA_OK, vna_get_last_error(device.get()))

namespace {

constexpr int LongTimeoutMs = 60000;
constexpr double LevelDbm = -10.0;
constexpr uint32_t Points = 201;

using Device = HalyardDevice;

struct FrameCloser
{
    void operator()(vna_trace_frame *frame) const
    {
        vna_release_trace_frame(frame);
        delete frame;
    }
};
using Frame = std::unique_ptr<vna_trace_frame, FrameCloser>;

QByteArray query(const Device &device, const char *command)
{
    const char *reply = nullptr;
    return vna_send_scpi_command(device.get(), command, &reply) == VNA_OK && reply
               ? QByteArray(reply).trimmed()
               : QByteArray();
}

Complex valueAt(const vna_trace_frame &frame, int slot, uint32_t i)
{
    return Complex(frame.real[slot][i], frame.imag[slot][i]);
}

// Largest distance of one trace (frame slot 0 S11, 1 S21) from the filter's true response.
double deviationFromFilter(const vna_trace_frame &frame, int slot)
{
    const BandPassFilterDut filter;
    double worst = 0.0;
    for (uint32_t i = 0; i < frame.point_count; ++i) {
        const SMatrix truth = filter.sParameters(frame.x[i], LevelDbm);
        worst = qMax(worst, std::abs(valueAt(frame, slot, i) - (slot == 0 ? truth.s11 : truth.s21)));
    }
    return worst;
}

// Largest distance of any of the four traces (frame slots S11, S21, S12, S22) from the filter's
// truth, or from another frame's values when `other` is given.
double deviationOfAll(const vna_trace_frame &frame, const vna_trace_frame *other = nullptr)
{
    const BandPassFilterDut filter;
    double worst = 0.0;
    for (uint32_t i = 0; i < frame.point_count; ++i) {
        const SMatrix truth = filter.sParameters(frame.x[i], LevelDbm);
        const Complex expected[4] = {truth.s11, truth.s21, truth.s12, truth.s22};
        for (int slot = 0; slot < 4; ++slot) {
            const Complex reference = other ? valueAt(*other, slot, i) : expected[slot];
            worst = qMax(worst, std::abs(valueAt(frame, slot, i) - reference));
        }
    }
    return worst;
}

double worstMagnitude(const vna_trace_frame &frame, int slot)
{
    double worst = 0.0;
    for (uint32_t i = 0; i < frame.point_count; ++i)
        worst = qMax(worst, std::abs(valueAt(frame, slot, i)));
    return worst;
}

} // namespace

class SimulatorCalibrationTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void soltCorrectsLoadAndFilter();
    void trlAndSoltLandOnTheDeviceWithoutNoise();
    void manualCalibrationWithTheUnitCabled_data();
    void manualCalibrationWithTheUnitCabled();
    void switchedUnitPortsShowTheUnit();

private:
    // The server restarted as "./lumetra.sh run" starts it: the unit first, then the server with
    // TESSORAD_ECAL_STATE naming the unit's state file.
    bool restartWithUnitCabled();
    // Measures every step of the type through the calibration commands and activates it.
    bool calibrate(const Device &device, vna_calibration_t type);

    // Runs one single sweep and returns its complete frame.
    Frame sweepOnce(const Device &device);
    // The complete frame the instrument holds now (no new sweep).
    Frame currentFrame(const Device &device);

    std::unique_ptr<OrvaCalFixture> m_unit;
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    uint64_t m_lastSweep = 0;
};

void SimulatorCalibrationTest::init()
{
    m_server = std::make_unique<TessoradFixture>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_lastSweep = 0;
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void SimulatorCalibrationTest::cleanup()
{
    m_server.reset();
    m_unit.reset();
    m_dir.reset();
}

bool SimulatorCalibrationTest::restartWithUnitCabled()
{
    m_server.reset();
    m_unit = std::make_unique<OrvaCalFixture>();
    if (!m_unit->start()) {
        qWarning() << m_unit->errorString();
        return false;
    }
    TessoradFixture::Options options;
    options.environment.insert(QStringLiteral("TESSORAD_ECAL_STATE"), m_unit->stateFilePath());
    m_server = std::make_unique<TessoradFixture>(options);
    if (!m_server->start()) {
        qWarning() << m_server->errorString();
        return false;
    }
    return m_server->control("GET ecal.state") == "OK " + m_unit->stateFilePath().toLocal8Bit();
}

bool SimulatorCalibrationTest::calibrate(const Device &device, vna_calibration_t type)
{
    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    if (vna_initiate_calibration(device.get(), type, 0, &steps, &count) != VNA_OK || count == 0)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        qint64 operation = 0;
        if (!measureCalibrationStep(device.get(), steps[i].index, &operation, LongTimeoutMs))
            return false;
    }
    return vna_activate_calibration(device.get(), type) == VNA_OK;
}

Frame SimulatorCalibrationTest::currentFrame(const Device &device)
{
    Frame frame(new vna_trace_frame{});
    if (vna_query_trace_frame(device.get(), frame.get()) != VNA_OK || !(frame->flags & VNA_FRAME_COMPLETE) ||
        frame->point_count != Points || !frame->real[0] || !frame->real[1] || !frame->real[2] ||
        !frame->real[3])
        return Frame();
    return frame;
}

Frame SimulatorCalibrationTest::sweepOnce(const Device &device)
{
    if (vna_start(device.get()) != VNA_OK)
        return Frame();
    const QDeadlineTimer deadline(LongTimeoutMs);
    while (!deadline.hasExpired()) {
        Frame frame = currentFrame(device);
        if (frame && frame->physical_sweep > m_lastSweep && !(frame->flags & VNA_FRAME_RUNNING)) {
            m_lastSweep = frame->physical_sweep;
            return frame;
        }
        QTest::qWait(5);
    }
    return Frame();
}

void SimulatorCalibrationTest::soltCorrectsLoadAndFilter()
{
    vna_device *opened = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
    QCOMPARE(vna_open(&opened, &limits, &info, "127.0.0.1", m_server->port()), VNA_OK);
    Device device(opened);
    QVERIFY_OK(vna_configure_freqscan(device.get(), 100e6, 6e9, Points, 0, LevelDbm, 10e3, 0.0, 1, 15));
    QVERIFY_OK(vna_set_singlesweep(device.get(), true));

    Frame raw = sweepOnce(device);
    QVERIFY(raw);
    QCOMPARE(raw->data_stage, uint8_t(0));
    const double rawDeviation = deviationFromFilter(*raw, 1);
    QVERIFY2(rawDeviation > 0.1, qPrintable(QString::number(rawDeviation))); // visibly off

    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QVERIFY_OK(vna_initiate_calibration(device.get(), VNA_CALIBRATION_SOLT_12, 0, &steps, &count));
    QCOMPARE(count, 8u);
    qint64 previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        qint64 operation = 0;
        QVERIFY2(measureCalibrationStep(device.get(), steps[i].index, &operation, LongTimeoutMs),
                 vna_get_last_error(device.get()));
        QVERIFY(operation > previous);
        previous = operation;
    }
    QVERIFY(query(device, ":VNA:CALibration:ACTivate?").split(',').contains("SOLT_12"));
    QVERIFY_OK(vna_activate_calibration(device.get(), VNA_CALIBRATION_SOLT_12));
    QCOMPARE(query(device, ":VNA:CALibration:ACTIVE?"), QByteArray("SOLT_12"));

    // The filter: corrected S21 and S11 follow the truth within the receivers' noise.
    Frame corrected = sweepOnce(device);
    QVERIFY(corrected);
    QCOMPARE(corrected->data_stage, uint8_t(1));
    const double s21Deviation = deviationFromFilter(*corrected, 1);
    QVERIFY2(s21Deviation < 0.01, qPrintable(QString::number(s21Deviation)));
    QVERIFY2(deviationFromFilter(*corrected, 0) < 0.01,
             qPrintable(QString::number(deviationFromFilter(*corrected, 0))));

    // The load standard at the ports: raw it shows the couplers' directivity, corrected it
    // reads below -40 dB everywhere.
    QCOMPARE(m_server->control("SET dut LOAD"), QByteArray("OK"));
    Frame load = sweepOnce(device);
    QVERIFY(load);
    QCOMPARE(load->data_stage, uint8_t(1));
    const double loadMagnitude = worstMagnitude(*load, 0);
    QVERIFY2(20.0 * std::log10(loadMagnitude) < -40.0, qPrintable(QString::number(loadMagnitude)));

    // Saved and loaded again, the calibration corrects the same sweep to the same numbers.
    const QString path = m_dir->filePath("solt 12.cal");
    QVERIFY_OK(vna_save_calibration(device.get(), path.toUtf8().constData()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QCOMPARE(document.value("format").toInt(), 3);
    QCOMPARE(document.value("type").toString(), QString("SOLT"));
    QCOMPARE(document.value("ports").toArray(), (QJsonArray{1, 2}));
    QCOMPARE(document.value("measurements").toArray().size(), 8);
    QVERIFY(document.value("calkit").toObject().contains("standards"));
    // The program adds its metadata to saved files before it loads them again.
    document.insert("lumetra", QJsonObject{{"defaultCalibration", false}, {"isolationSource", "user"}});
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(document).toJson());
    file.close();

    QVERIFY_OK(vna_reset_calibration(device.get()));
    Frame reset = currentFrame(device);
    QVERIFY(reset);
    QCOMPARE(reset->physical_sweep, load->physical_sweep);
    QCOMPARE(reset->data_stage, uint8_t(0));
    QVERIFY(20.0 * std::log10(worstMagnitude(*reset, 0)) > -30.0);

    vna_calibration_t type = VNA_CALIBRATION_NONE;
    QVERIFY_OK(vna_load_calibration(device.get(), path.toUtf8().constData(), &type));
    QCOMPARE(type, VNA_CALIBRATION_SOLT_12);
    Frame reloaded = currentFrame(device);
    QVERIFY(reloaded);
    QCOMPARE(reloaded->physical_sweep, load->physical_sweep);
    QCOMPARE(reloaded->data_stage, uint8_t(1));
    for (int slot = 0; slot < 4; ++slot) {
        for (uint32_t i = 0; i < Points; ++i) {
            QCOMPARE(reloaded->real[slot][i], load->real[slot][i]);
            QCOMPARE(reloaded->imag[slot][i], load->imag[slot][i]);
        }
    }
}

void SimulatorCalibrationTest::trlAndSoltLandOnTheDeviceWithoutNoise()
{
    // Both calibrations measured through the server's calibration commands on the band where the
    // kit's line tells itself from the through. SOLT is exact; TRL, which knows neither the load
    // nor the leakage, must come as close as the leakage lets it, and so close to SOLT.
    vna_device *opened = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
    QCOMPARE(vna_open(&opened, &limits, &info, "127.0.0.1", m_server->port()), VNA_OK);
    Device device(opened);
    QCOMPARE(m_server->control("SET noise.scale 0"), QByteArray("OK"));
    QVERIFY_OK(vna_configure_freqscan(device.get(), 810e6, 6e9, Points, 0, LevelDbm, 10e3, 0.0, 1, 15));
    QVERIFY_OK(vna_set_singlesweep(device.get(), true));

    auto calibrate = [&](vna_calibration_t type, uint32_t expectedSteps) {
        const vna_calibration_step *steps = nullptr;
        uint32_t count = 0;
        if (vna_initiate_calibration(device.get(), type, 0, &steps, &count) != VNA_OK ||
            count != expectedSteps)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            qint64 operation = 0;
            if (!measureCalibrationStep(device.get(), steps[i].index, &operation, LongTimeoutMs))
                return false;
        }
        return vna_activate_calibration(device.get(), type) == VNA_OK;
    };

    Frame raw = sweepOnce(device);
    QVERIFY(raw);
    QVERIFY2(deviationOfAll(*raw) > 0.3, qPrintable(QString::number(deviationOfAll(*raw))));

    QVERIFY2(calibrate(VNA_CALIBRATION_SOLT_12, 8), vna_get_last_error(device.get()));
    QCOMPARE(query(device, ":VNA:CALibration:ACTIVE?"), QByteArray("SOLT_12"));
    Frame solt = sweepOnce(device);
    QVERIFY(solt);
    QCOMPARE(solt->data_stage, uint8_t(1));
    QVERIFY2(deviationOfAll(*solt) < 1e-5, qPrintable(QString::number(deviationOfAll(*solt))));

    QVERIFY2(calibrate(VNA_CALIBRATION_TRL_12, 4), vna_get_last_error(device.get()));
    QCOMPARE(query(device, ":VNA:CALibration:ACTIVE?"), QByteArray("TRL_12"));
    Frame trl = sweepOnce(device);
    QVERIFY(trl);
    QCOMPARE(trl->data_stage, uint8_t(1));
    QVERIFY2(deviationOfAll(*trl) < 1e-3, qPrintable(QString::number(deviationOfAll(*trl))));
    QVERIFY2(deviationOfAll(*trl, solt.get()) < 1e-3,
             qPrintable(QString::number(deviationOfAll(*trl, solt.get()))));
}

void SimulatorCalibrationTest::manualCalibrationWithTheUnitCabled_data()
{
    QTest::addColumn<bool>("cabled");
    QTest::addColumn<int>("type");
    QTest::newRow("SOLT, no unit") << false << int(VNA_CALIBRATION_SOLT_12);
    QTest::newRow("SOLT, unit cabled at rest") << true << int(VNA_CALIBRATION_SOLT_12);
    QTest::newRow("1-port SOL, no unit") << false << int(VNA_CALIBRATION_OSL_1);
    QTest::newRow("1-port SOL, unit cabled at rest") << true << int(VNA_CALIBRATION_OSL_1);
    QTest::newRow("1-port SOL on port 2, unit cabled at rest") << true << int(VNA_CALIBRATION_OSL_2);
}

// The unit at rest is out of the way: every step measures the standard it names, so the
// correction lands on the filter as exactly as with no unit cabled.
void SimulatorCalibrationTest::manualCalibrationWithTheUnitCabled()
{
    QFETCH(bool, cabled);
    QFETCH(int, type);
    if (cabled)
        QVERIFY(restartWithUnitCabled());
    vna_device *opened = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
    QCOMPARE(vna_open(&opened, &limits, &info, "127.0.0.1", m_server->port()), VNA_OK);
    Device device(opened);
    QCOMPARE(m_server->control("SET noise.scale 0"), QByteArray("OK"));
    QVERIFY_OK(vna_configure_freqscan(device.get(), 100e6, 6e9, Points, 0, LevelDbm, 10e3, 0.0, 1, 15));
    QVERIFY_OK(vna_set_singlesweep(device.get(), true));

    QVERIFY2(calibrate(device, vna_calibration_t(type)), vna_get_last_error(device.get()));
    Frame corrected = sweepOnce(device);
    QVERIFY(corrected);
    QCOMPARE(corrected->data_stage, uint8_t(1));
    double worst = 0.0;
    if (type == VNA_CALIBRATION_SOLT_12) {
        worst = deviationOfAll(*corrected);
    } else {
        // A one-port correction is exact only for a one-port device: a short on the port.
        QCOMPARE(m_server->control("SET dut SHORT"), QByteArray("OK"));
        corrected = sweepOnce(device);
        QVERIFY(corrected);
        const OnePortStandard shortCircuit = OnePortStandard::shortCircuit();
        const int slot = type == VNA_CALIBRATION_OSL_2 ? 3 : 0;
        for (uint32_t i = 0; i < corrected->point_count; ++i)
            worst = qMax(worst,
                         std::abs(valueAt(*corrected, slot, i) - shortCircuit.reflection(corrected->x[i])));
    }
    QVERIFY2(worst < 1e-5, qPrintable(QString::number(worst)));
}

// A port the unit has switched shows the unit's standard in a sweep, the other port still the
// filter, and nothing passes between them; back at rest the filter is whole again.
void SimulatorCalibrationTest::switchedUnitPortsShowTheUnit()
{
    QVERIFY(restartWithUnitCabled());
    vna_device *opened = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
    QCOMPARE(vna_open(&opened, &limits, &info, "127.0.0.1", m_server->port()), VNA_OK);
    Device device(opened);
    QCOMPARE(m_server->control("SET noise.scale 0"), QByteArray("OK"));
    QVERIFY_OK(vna_configure_freqscan(device.get(), 100e6, 6e9, Points, 0, LevelDbm, 10e3, 0.0, 1, 15));
    QVERIFY_OK(vna_set_singlesweep(device.get(), true));
    QVERIFY2(calibrate(device, VNA_CALIBRATION_SOLT_12), vna_get_last_error(device.get()));

    const BandPassFilterDut filter;
    QCOMPARE(m_unit->command(":PORT 1 OPEN"), QByteArray("OK"));
    Frame open = sweepOnce(device);
    QVERIFY(open);
    double worst = 0.0;
    for (uint32_t i = 0; i < open->point_count; ++i) {
        const double f = open->x[i];
        worst = qMax(worst, std::abs(valueAt(*open, 0, i) - OrvaCalPhysics::reflection(1, "OPEN", f)));
        worst = qMax(worst, std::abs(valueAt(*open, 3, i) - filter.sParameters(f, LevelDbm).s22));
        worst = qMax(worst, std::abs(valueAt(*open, 1, i)));
        worst = qMax(worst, std::abs(valueAt(*open, 2, i)));
    }
    QVERIFY2(worst < 1e-5, qPrintable(QString::number(worst)));

    // Switched again, port by port, the next sweep sees the new standards.
    QCOMPARE(m_unit->command(":PORT 1 SHORT"), QByteArray("OK"));
    Frame shorted = sweepOnce(device);
    QVERIFY(shorted);
    QCOMPARE(m_unit->command(":PORT 2 OPEN"), QByteArray("OK"));
    Frame both = sweepOnce(device);
    QVERIFY(both);
    worst = 0.0;
    for (uint32_t i = 0; i < both->point_count; ++i) {
        worst =
            qMax(worst, std::abs(valueAt(*both, 0, i) - OrvaCalPhysics::reflection(1, "SHORT", both->x[i])));
        worst =
            qMax(worst, std::abs(valueAt(*both, 3, i) - OrvaCalPhysics::reflection(2, "OPEN", both->x[i])));
        worst = qMax(worst, std::abs(valueAt(*both, 1, i)) + std::abs(valueAt(*both, 2, i)));
    }
    for (uint32_t i = 0; i < shorted->point_count; ++i)
        worst = qMax(
            worst, std::abs(valueAt(*shorted, 0, i) - OrvaCalPhysics::reflection(1, "SHORT", shorted->x[i])));
    QVERIFY2(worst < 1e-5, qPrintable(QString::number(worst)));

    QCOMPARE(m_unit->command(":PORT 1 THROUGH 2"), QByteArray("OK"));
    Frame through = sweepOnce(device);
    QVERIFY(through);
    worst = 0.0;
    for (uint32_t i = 0; i < through->point_count; ++i) {
        const OrvaCalPhysics::Response truth = OrvaCalPhysics::through(1, 2, through->x[i]);
        const Complex expected[4] = {truth.s11, truth.s21, truth.s12, truth.s22};
        for (int slot = 0; slot < 4; ++slot)
            worst = qMax(worst, std::abs(valueAt(*through, slot, i) - expected[slot]));
    }
    QVERIFY2(worst < 1e-5, qPrintable(QString::number(worst)));

    QCOMPARE(m_unit->command(":PORT 1 NONE"), QByteArray("OK"));
    QCOMPARE(m_unit->command(":PORT 2 NONE"), QByteArray("OK"));
    Frame rest = sweepOnce(device);
    QVERIFY(rest);
    QVERIFY2(deviationOfAll(*rest) < 1e-5, qPrintable(QString::number(deviationOfAll(*rest))));
}

QTEST_GUILESS_MAIN(SimulatorCalibrationTest)
#include "tst_simulatorcalibration.moc"
