// Calibration commands: the measurement list, measurements and their progress, activation, and
// calibration and kit files on this machine.
//
// Knob cal.standards DUT: a measured standard is whatever the "dut" knob connects (the kit's
// model of that standard, or the filter), not the standard the measurement names; the operator's
// wrong standard then shows in the data.
#include "commands/calwords.h"
#include "instrument/instrument.h"
#include "model/cal/calibrationengine.h"
#include "model/cal/calibrationmodel.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/programmessage.h"
#include "scpi/scpirequest.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>

namespace {

constexpr qint64 CalibrationFileLimit = 64 * 1024 * 1024;

QByteArray trueFalse(bool value)
{
    return value ? QByteArrayLiteral("TRUE") : QByteArrayLiteral("FALSE");
}

// The measurement a query or command names by its first word; null (and an error reply) when
// there is none.
CalibrationModel::Measurement *namedMeasurement(CalibrationModel &model, ScpiRequest &request)
{
    const QList<QByteArray> words = CalWords::split(request.argumentText());
    const int index = words.isEmpty() ? -1 : CalWords::index(words.first());
    if (index < 0 || index >= model.measurements().size()) {
        request.replyError(request.isQuery() ? QByteArrayLiteral("ERROR") : QByteArrayLiteral("EXEC_ERROR"));
        return nullptr;
    }
    return &model.measurements()[index];
}

QByteArray pathArgument(const ScpiRequest &request)
{
    return ScpiText::unquote(request.argumentText());
}

// A host path from a peer: not empty and free of control bytes, which no file name of ours holds.
bool checkedPath(const ScpiRequest &request, QString *path, QString *error)
{
    const QByteArray bytes = pathArgument(request);
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            *error = QStringLiteral("path holds a control character");
            return false;
        }
    }
    *path = QString::fromUtf8(bytes);
    if (path->trimmed().isEmpty()) {
        *error = QStringLiteral("no path given");
        return false;
    }
    return true;
}

bool readJsonFile(const QString &path, QJsonObject *object, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    if (file.size() > CalibrationFileLimit) {
        *error = QStringLiteral("file too large");
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        *error = parseError.errorString();
        return false;
    }
    *object = document.object();
    return true;
}

bool writeJsonFile(const QString &path, const QJsonObject &object, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void logRefusal(const char *what, const QString &reason)
{
    qInfo().noquote() << "[Calibration]" << what << "refused:" << reason;
}

// What the list holds: its size, each measurement's type, ports and standard, and ADD to grow it.
void registerMeasurementList(CommandRegistry &registry, CalibrationModel *model)
{
    registry.add(":VNA:CALibration:BUSy?",
                 [model](ScpiRequest &r) { r.replyLine(trueFalse(model->isBusy())); });
    registry.add(":VNA:CALibration:NUMber?",
                 [model](ScpiRequest &r) { r.replyLine(QByteArray::number(model->measurements().size())); });
    registry.add(":VNA:CALibration:TYPE?", [model](ScpiRequest &r) {
        if (auto *m = namedMeasurement(*model, r))
            r.replyLine(m->type.toUtf8());
    });
    registry.add(":VNA:CALibration:PORT?", [model](ScpiRequest &r) {
        if (auto *m = namedMeasurement(*model, r)) {
            QByteArrayList ports;
            for (const int port : qAsConst(m->ports))
                ports << QByteArray::number(port);
            // Never an empty line: the client takes that for a lost reply.
            if (ports.isEmpty())
                r.replyError();
            else
                r.replyLine(ports.join(' '));
        }
    });
    registry.add(":VNA:CALibration:PORT", [model](ScpiRequest &r) {
        auto *m = namedMeasurement(*model, r);
        if (!m)
            return;
        const QList<QByteArray> words = CalWords::split(r.argumentText());
        QVector<int> ports;
        for (int i = 1; i < words.size(); ++i) {
            const int port = CalWords::index(words.at(i));
            if (port < 1 || port > 2 || ports.contains(port)) {
                r.replyError("EXEC_ERROR");
                return;
            }
            ports.append(port);
        }
        std::sort(ports.begin(), ports.end());
        m->ports = ports;
        m->measured = false;
    });
    registry.add(":VNA:CALibration:STANDard?", [model](ScpiRequest &r) {
        if (auto *m = namedMeasurement(*model, r)) {
            if (m->standard.isEmpty())
                r.replyError();
            else
                r.replyLine(m->standard.toUtf8());
        }
    });
    registry.add(":VNA:CALibration:STANDard", [model](ScpiRequest &r) {
        auto *m = namedMeasurement(*model, r);
        if (!m)
            return;
        const QList<QByteArray> words = CalWords::split(r.argumentText());
        if (words.size() != 2 || words.at(1).isEmpty()) {
            r.replyError("EXEC_ERROR");
            return;
        }
        m->standard = QString::fromUtf8(words.at(1));
        m->measured = false;
    });
    registry.add(":VNA:CALibration:ADD", [model](ScpiRequest &r) {
        const QList<QByteArray> words = CalWords::split(r.argumentText());
        const QString type =
            words.isEmpty() ? QString()
                            : CalibrationModel::canonicalMeasurementType(QString::fromUtf8(words.first()));
        if (type.isEmpty() || words.size() > 2 ||
            model->measurements().size() >= CalibrationModel::MaxMeasurements || model->isBusy()) {
            r.replyError("EXEC_ERROR");
            return;
        }
        CalibrationModel::Measurement measurement;
        measurement.type = type;
        if (words.size() == 2)
            measurement.standard = QString::fromUtf8(words.at(1));
        model->measurements().append(measurement);
    });
}

// Taking measurements: start, progress, abort, and the data taken so far.
void registerMeasuring(CommandRegistry &registry, Instrument &instrument, CalibrationModel *model)
{
    Instrument *root = &instrument;
    registry.add(":VNA:CALibration:MEASure", [model](ScpiRequest &r) {
        QVector<int> indexes;
        for (const QByteArray &word : CalWords::split(r.argumentText()))
            indexes.append(CalWords::index(word));
        QString error;
        if (!model->startMeasurement(indexes, &error)) {
            logRefusal("measurement", error);
            r.replyError("EXEC_ERROR");
        }
    });
    registry.add(":VNA:CALibration:PROGress?", [model](ScpiRequest &r) {
        const CalibrationModel::ProgressReport report = model->report();
        r.replyLine(CalibrationModel::stateWord(report.state).toUtf8() + ',' +
                    QByteArray::number(report.percent) + ',' + QByteArray::number(model->operation()));
    });
    registry.add(":VNA:CALibration:ABORt", [model](ScpiRequest &r) {
        bool ok = false;
        const quint64 operation = r.argumentText().trimmed().toULongLong(&ok);
        QString error;
        if (!ok || !model->abortMeasurement(operation, &error))
            r.replyError("EXEC_ERROR");
    });
    // Knob cal.data.legacy on: the snapshot an older server gives, format 2 without explicit
    // frequency grids (no segmented calibration).
    registry.add(":VNA:CALibration:DATA?", [model, root](ScpiRequest &r) {
        int index = -1;
        if (!r.argumentText().trimmed().isEmpty()) {
            index = CalWords::index(r.argumentText().trimmed());
            if (index < 0 || index >= model->measurements().size()) {
                r.replyError();
                return;
            }
        }
        QJsonObject snapshot = model->dataSnapshot(index);
        if (root->knobEnabled("cal.data.legacy")) {
            snapshot.insert(QStringLiteral("format"), 2);
            snapshot.remove(QStringLiteral("supportsExplicitFrequencyGrid"));
        }
        r.replyLine(QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
    });
}

// The calibration in force: activate one the measurements allow, read it back, reset.
void registerActivation(CommandRegistry &registry, Instrument &instrument, CalibrationModel *model,
                        CalibrationEngine *engine)
{
    registry.add(":VNA:CALibration:ACTivate", [model](ScpiRequest &r) {
        QString error;
        if (!model->activate(QString::fromUtf8(r.argumentText().trimmed()), &error)) {
            logRefusal("activation", error);
            r.replyError("EXEC_ERROR");
        }
    });
    // The types the measurements taken so far allow; ACTIVE? is the one in force. Knob
    // cal.activatable: answer this list instead (an analyser offering other types).
    registry.add(":VNA:CALibration:ACTivate?", [engine, &instrument](ScpiRequest &r) {
        r.replyLine(
            instrument.knob("cal.activatable", engine->activatableTypes().join(QLatin1Char(',')).toUtf8()));
    });
    registry.add(":VNA:CALibration:ACTIVE?",
                 [model](ScpiRequest &r) { r.replyLine(model->activeType().toUtf8()); });
    // Knob cal.reset.fail TRUE: the reset is refused with an execution error and nothing changes.
    Instrument *root = &instrument;
    registry.add(":VNA:CALibration:RESET", [model, root](ScpiRequest &r) {
        if (root->knobEnabled("cal.reset.fail")) {
            logRefusal("reset", QStringLiteral("refused by the control channel"));
            r.replyError("EXEC_ERROR");
            return;
        }
        model->resetCalibration();
    });
}

// Calibration and kit files on this machine.
void registerCalibrationFiles(CommandRegistry &registry, CalibrationModel *model)
{
    registry.add(":VNA:CALibration:SAVE", [model](ScpiRequest &r) {
        QString path;
        QString error;
        if (model->activeType() == QLatin1String("None")) {
            logRefusal("save", QStringLiteral("no active calibration"));
            r.replyError("EXEC_ERROR");
        } else if (!checkedPath(r, &path, &error) ||
                   !writeJsonFile(path, model->calibrationDocument(), &error)) {
            logRefusal("save", error);
            r.replyError("EXEC_ERROR");
        }
    });
    registry.add(":VNA:CALibration:LOAD?", [model](ScpiRequest &r) {
        QJsonObject document;
        QString path;
        QString error;
        const bool ok = checkedPath(r, &path, &error) && readJsonFile(path, &document, &error) &&
                        model->restoreCalibration(document, &error);
        if (!ok)
            logRefusal("calibration load", error);
        r.replyLine(trueFalse(ok));
    });
    registry.add(":VNA:CALibration:KIT:LOAD?", [model](ScpiRequest &r) {
        QString path;
        QString error;
        const bool ok = checkedPath(r, &path, &error) && model->loadKitFile(path, &error);
        if (!ok)
            logRefusal("kit load", error);
        r.replyLine(trueFalse(ok));
    });
    registry.add(":VNA:CALibration:KIT:FILEname?",
                 [model](ScpiRequest &r) { r.replyLine(ScpiText::quote(model->kitFileName().toUtf8())); });
}

} // namespace

void registerCalibrationPlanCommands(CommandRegistry &registry, Instrument &instrument)
{
    CalibrationModel *model = &CalibrationModel::of(instrument);
    // Measurements, activation and correction are the engine's; it hooks itself into the model.
    CalibrationEngine *engine = &CalibrationEngine::of(instrument);

    // Registration order is the order *LST? lists the families in.
    registerMeasurementList(registry, model);
    registerMeasuring(registry, instrument, model);
    registerActivation(registry, instrument, model, engine);
    registerCalibrationFiles(registry, model);
}
