// The inspection bench: what an operator connects port by port during an RQ-14 inspection, and
// the instrument's own factory calibration in its storage.
//
// Knobs (control channel "SET <key> <value>"):
//   dut.port1, dut.port2  what each port sees: LOAD (the calibration load), OLOAD (an ordinary
//                         load, 52 ohm), SHORT, OPEN, NONE (unterminated: a bare connector),
//                         THROUGH (on either port: the phase-stable through cable)
//   dut.load.ohm          resistance of the calibration loads (default 50); 51 is a load whose
//                         return loss fails the inspection's directivity limits
//   dut.through.lossdb    two-way loss of the through cable at 1 GHz in dB (default 0)
// Control command "FACTORYCAL GENERATE" measures the instrument's own standards (SOLT on both
// ports and Isolation) on the 1001-point grid from 100 kHz to 6 GHz at IFBW 100 Hz, with the
// sweep's error model and noise, and stores the two-port calibration as the factory calibration
// package of the connected device. The environment variable TESSORAD_SIM_FACTORYCAL=1 does the
// same once at start.
#include "instrument/instrument.h"
#include "model/cal/calibrationengine.h"
#include "model/cal/calibrationmodel.h"
#include "model/cal/factorystorage.h"
#include "model/deviceundertest.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>
#include <QtDebug>
#include <cmath>

namespace {

constexpr int FactoryPoints = 1001;
constexpr double FactoryStartHz = 100000.0;
constexpr double FactoryStopHz = 6000000000.0;

double knobNumber(const Instrument &instrument, const QByteArray &key, double fallback)
{
    bool ok = false;
    const double value = instrument.knob(key).trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

// A port connector with nothing on it: an open end with its fringing field and a little line.
OnePortStandard unterminated()
{
    OnePortStandard s = OnePortStandard::open();
    s.capacitanceF = 25e-15;
    s.offsetDelayS = 18e-12;
    s.offsetLossDb = 0.02;
    return s;
}

OnePortStandard fixtureFor(const Instrument &instrument, const QByteArray &word)
{
    if (word == "SHORT")
        return OnePortStandard::shortCircuit();
    if (word == "OPEN")
        return OnePortStandard::open();
    if (word == "OLOAD") {
        OnePortStandard load = OnePortStandard::load();
        load.loadOhm = 52.0;
        return load;
    }
    if (word == "LOAD") {
        OnePortStandard load = OnePortStandard::load();
        load.loadOhm = knobNumber(instrument, "dut.load.ohm", SParameters::ReferenceImpedance);
        return load;
    }
    return unterminated();
}

void applyPorts(Instrument &instrument)
{
    const QByteArray port1 = instrument.knob("dut.port1").trimmed().toUpper();
    const QByteArray port2 = instrument.knob("dut.port2").trimmed().toUpper();
    if (port1.isEmpty() && port2.isEmpty())
        return;
    SweepEngine &engine = instrument.sweepEngine();
    if (port1 == "THROUGH" || port2 == "THROUGH") {
        engine.setDeviceUnderTest(
            std::make_shared<ThroughStandard>(0.0, knobNumber(instrument, "dut.through.lossdb", 0.0)));
        return;
    }
    engine.setDeviceUnderTest(
        std::make_shared<PortTerminations>(fixtureFor(instrument, port1), fixtureFor(instrument, port2)));
}

CalibrationModel::Measurement measurement(const QString &type, QVector<int> ports)
{
    CalibrationModel::Measurement m;
    m.type = type;
    m.ports = std::move(ports);
    return m;
}

// The device's factory calibration, measured now; empty with the reason on failure.
QByteArray generateFactoryCalibration(Instrument &instrument, QString *error)
{
    SweepEngine &sweep = instrument.sweepEngine();
    CalibrationModel &model = CalibrationModel::of(instrument);
    CalibrationEngine &engine = CalibrationEngine::of(instrument);
    if (model.isBusy()) {
        *error = QStringLiteral("a calibration measurement is running");
        return {};
    }
    const SweepSettings previous = sweep.settings();
    SweepSettings grid = previous;
    grid.mode = SweepSettings::Mode::Frequency;
    grid.startHz = FactoryStartHz;
    grid.stopHz = FactoryStopHz;
    grid.points = FactoryPoints;
    grid.logarithmic = false;
    grid.levelDbm = 0.0;
    grid.ifBandwidthHz = 100.0;
    grid.averages = 1;
    sweep.applySettings(grid);

    const QVector<CalibrationModel::Measurement> saved = model.measurements();
    QVector<CalibrationModel::Measurement> list;
    for (const int port : {1, 2}) {
        list << measurement(QStringLiteral("Open"), {port}) << measurement(QStringLiteral("Short"), {port})
             << measurement(QStringLiteral("Load"), {port});
    }
    list << measurement(QStringLiteral("Through"), {1, 2}) << measurement(QStringLiteral("Isolation"), {});
    for (CalibrationModel::Measurement &m : list) {
        m.points = engine.measure(m);
        m.measured = true;
    }
    model.measurements() = list;
    QByteArray document;
    if (model.activate(QStringLiteral("SOLT_12"), error))
        document = QJsonDocument(model.calibrationDocument()).toJson(QJsonDocument::Compact);
    // The instrument starts uncalibrated; the program installs the package it recovers.
    model.resetCalibration();
    model.measurements() = saved;
    sweep.applySettings(previous);
    return document;
}

QByteArray storeFactoryCalibration(Instrument &instrument)
{
    const QString serial =
        instrument.isConnected() ? instrument.connectedSerial() : instrument.identity().serial;
    QString error;
    const QByteArray document = generateFactoryCalibration(instrument, &error);
    if (document.isEmpty())
        return "ERROR " + error.toUtf8();
    const QByteArray image = qCompress(document, 9);
    const QByteArray status =
        FactoryStorage::of(instrument)
            .store(serial, quint64(document.size()), FactoryStorage::crc32(image), image);
    qInfo().noquote() << "[Bench] factory calibration of" << serial << "stored:" << status;
    return status == "OK" ? QByteArrayLiteral("OK") : "ERROR " + status;
}

} // namespace

// One line a sweep is a trace, not news: off unless QT_LOGGING_RULES="tessorad.sweep.debug=true".
Q_LOGGING_CATEGORY(lcSweepLog, "tessorad.sweep", QtInfoMsg)

void registerInspectionBenchCommands(CommandRegistry &, Instrument &instrument)
{
    Instrument *model = &instrument;
    QObject::connect(model, &Instrument::knobChanged, model,
                     [model](const QByteArray &key, const QByteArray &) {
                         if (key == "dut.port1" || key == "dut.port2" || key == "dut.load.ohm" ||
                             key == "dut.through.lossdb")
                             applyPorts(*model);
                     });
    applyPorts(instrument);
    // Every completed sweep in the server's debug log, so a test can see which sweeps a client ran.
    QObject::connect(
        &instrument.sweepEngine(), &SweepEngine::sweepCompleted, model, [model](quint64 sweepId) {
            if (!lcSweepLog().isDebugEnabled())
                return;
            const SweepSettings &s = model->sweepEngine().settings();
            qCDebug(lcSweepLog).noquote()
                << QStringLiteral("[Sweep] sweep %1 complete: %2-%3 Hz, %4 points, IFBW %5 Hz%6")
                       .arg(sweepId)
                       .arg(s.startHz, 0, 'f', 0)
                       .arg(s.stopHz, 0, 'f', 0)
                       .arg(s.points)
                       .arg(s.ifBandwidthHz, 0, 'g', 6)
                       .arg(model->sweepEngine().isSingle() ? QStringLiteral(", single") : QString());
        });
    instrument.controlCommands().add("FACTORYCAL", [model](const QByteArray &arguments) -> QByteArray {
        if (arguments.trimmed().toUpper() == "GENERATE")
            return storeFactoryCalibration(*model);
        return QByteArrayLiteral("ERROR FACTORYCAL needs GENERATE");
    });
    if (qEnvironmentVariableIntValue("TESSORAD_SIM_FACTORYCAL") == 1)
        QTimer::singleShot(0, model, [model] { storeFactoryCalibration(*model); });
}
