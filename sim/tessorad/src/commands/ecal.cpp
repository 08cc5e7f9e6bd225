// Electronic calibration with the simulated OrvaCAL unit cabled to the ports: the port detection
// service (":VNA:ECAL:PORTs:...") and the standards the unit switches in, measured in place of the
// kit's on the ports it has switched when a calibration measurement runs (CabledUnitView's rule).
//
// Knobs (control channel "SET <key> <value>"):
//   ecal.state        path of the unit's state file (OrvaCal --state-file); empty: no unit cabled
//   ecal.vna1         unit port on analyser port 1 (default 1; 0 for none)
//   ecal.vna2         unit port on analyser port 2 (default 2; 0 for none)
//   ecal.detect.ms    how long a port detection runs (default 300)
//   ecal.detect.error when set, a detection ends failed with this error text
//   ecal.capabilities when set, CAPabilities? answers this text instead of "1"
#include "commands/cabledunit.h"
#include "instrument/instrument.h"
#include "model/cal/calibrationengine.h"
#include "scpi/commandregistry.h"
#include "scpi/scpirequest.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <memory>

namespace {

// A detection has no timer or worker behind it: its state is worked out from the clock and the
// knobs each time it is asked for.
struct Detection
{
    QString serial;
    QElapsedTimer clock;
    bool aborted = false;
};

using Detections = QMap<QByteArray, Detection>;

bool unitState(const Instrument &instrument, OrvaCalPhysics::UnitState *state)
{
    const QByteArray path = instrument.knob("ecal.state");
    return !path.isEmpty() && OrvaCalPhysics::readState(QString::fromLocal8Bit(path), state);
}

int knobInt(const Instrument &instrument, const QByteArray &key, int fallback)
{
    bool ok = false;
    const int value = instrument.knob(key).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

// Builds the reply afresh from the present knobs and state file, so a change to either shows in
// the next query. The branches are ranked: a cancelled detection stays cancelled, a running one
// reports nothing about a missing unit yet, and the forced error counts only when the right unit
// is there.
QByteArray statusDocument(const Instrument &instrument, const QByteArray &id, const Detection &detection)
{
    QJsonObject doc{{QStringLiteral("version"), 1},
                    {QStringLiteral("id"), QString::fromLatin1(id)},
                    {QStringLiteral("serial"), detection.serial},
                    {QStringLiteral("error"), QString()},
                    {QStringLiteral("released"), true},
                    {QStringLiteral("restored"), true}};
    // At least 1, as the percentage divides by it.
    const int durationMs = qMax(1, knobInt(instrument, "ecal.detect.ms", 300));
    const qint64 elapsed = detection.clock.elapsed();
    OrvaCalPhysics::UnitState state;
    const bool present = unitState(instrument, &state);
    const QByteArray forcedError = instrument.knob("ecal.detect.error");
    if (detection.aborted) {
        doc.insert(QStringLiteral("state"), QStringLiteral("cancelled"));
        doc.insert(QStringLiteral("error"), QStringLiteral("Electronic calibration was cancelled"));
    } else if (elapsed < durationMs) {
        doc.insert(QStringLiteral("state"), QStringLiteral("running"));
        doc.insert(QStringLiteral("released"), false);
        doc.insert(QStringLiteral("restored"), false);
        // Stays below 100, since elapsed is smaller than the duration here: 150 of 300 ms gives
        // 50, and 299 gives 99.
        doc.insert(QStringLiteral("percent"), int(elapsed * 100 / durationMs));
    } else if (!present || state.serial != detection.serial) {
        doc.insert(QStringLiteral("state"), QStringLiteral("failed"));
        doc.insert(QStringLiteral("error"),
                   QStringLiteral("Server cannot open the electronic calibration unit with serial %1")
                       .arg(detection.serial));
    } else if (!forcedError.isEmpty()) {
        doc.insert(QStringLiteral("state"), QStringLiteral("failed"));
        doc.insert(QStringLiteral("error"), QString::fromUtf8(forcedError));
    } else {
        doc.insert(QStringLiteral("state"), QStringLiteral("complete"));
        doc.insert(QStringLiteral("percent"), 100);
        doc.insert(QStringLiteral("portCount"), state.portCount);
        doc.insert(QStringLiteral("vna1"), knobInt(instrument, "ecal.vna1", 1));
        doc.insert(QStringLiteral("vna2"), knobInt(instrument, "ecal.vna2", 2));
    }
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

} // namespace

void registerElectronicCalibrationCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    // The start, status and abort handlers share this map and keep it alive. None of them removes
    // an entry, so the outcome of an ended detection can still be asked for by its id.
    auto detections = std::make_shared<Detections>();

    // Wraps the response a measurement would see without the unit. With no unit cabled or no port
    // switched, that function is returned unchanged; otherwise each frequency is computed from it
    // and then passed through the unit. The view is read once per call of the overlay and captured
    // by value, not read again for each frequency.
    CalibrationEngine::of(instrument).setPortOverlay([model](std::function<SMatrix(double)> elsewhere) {
        CabledUnitView unit;
        if (!CabledUnitView::read(*model, &unit) || !unit.anySwitched())
            return elsewhere;
        unit.forgetDrift();
        // Spelled out as std::function because the other return already has that type, and a
        // lambda with a deduced return type needs both to agree.
        return std::function<SMatrix(double)>(
            [unit, elsewhere](double f) { return unit.over(elsewhere(f), f); });
    });

    registry.add(":VNA:ECAL:PORTs:CAPabilities?",
                 [model](ScpiRequest &request) { request.replyLine(model->knob("ecal.capabilities", "1")); });
    registry.add(":VNA:ECAL:PORTs:STARt?", [model, detections](ScpiRequest &request) {
        // The argument is an id and the serial as hex digits, so 7,4142 starts detection 7 for the
        // serial AB. value() gives empty text for a missing part, so the rejection can still quote
        // the id.
        const QList<QByteArray> parts = request.argumentText().trimmed().split(',');
        const QByteArray id = parts.value(0).trimmed();
        const QByteArray serialHex = parts.value(1).trimmed();
        // The count is tested before inserting, so a start is taken while 64 entries exist and
        // refused from 65 on.
        if (parts.size() != 2 || id.isEmpty() || serialHex.isEmpty() || detections->size() > 64) {
            const QJsonObject doc{
                {QStringLiteral("version"), 1},
                {QStringLiteral("id"), QString::fromLatin1(id)},
                {QStringLiteral("state"), QStringLiteral("rejected")},
                {QStringLiteral("error"), QStringLiteral("Invalid port detection request")}};
            request.replyLine(QJsonDocument(doc).toJson(QJsonDocument::Compact));
            return;
        }
        Detection detection;
        detection.serial = QString::fromUtf8(QByteArray::fromHex(serialHex));
        detection.clock.start();
        // An id used before is overwritten, which restarts its detection with a new clock and
        // without the abort flag.
        detections->insert(id, detection);
        request.replyLine(statusDocument(*model, id, detection));
    });
    registry.add(":VNA:ECAL:PORTs:STATus?", [model, detections](ScpiRequest &request) {
        const QByteArray id = request.argumentText().trimmed();
        const auto it = detections->constFind(id);
        if (it == detections->cend()) {
            const QJsonObject doc{
                {QStringLiteral("version"), 1},
                {QStringLiteral("id"), QString::fromLatin1(id)},
                {QStringLiteral("state"), QStringLiteral("rejected")},
                {QStringLiteral("error"), QStringLiteral("Unknown port detection request")}};
            request.replyLine(QJsonDocument(doc).toJson(QJsonDocument::Compact));
            return;
        }
        request.replyLine(statusDocument(*model, id, it.value()));
    });
    registry.add(":VNA:ECAL:PORTs:ABORt?", [model, detections](ScpiRequest &request) {
        const QByteArray id = request.argumentText().trimmed();
        auto it = detections->find(id);
        if (it == detections->end()) {
            const QJsonObject doc{
                {QStringLiteral("version"), 1},
                {QStringLiteral("id"), QString::fromLatin1(id)},
                {QStringLiteral("state"), QStringLiteral("rejected")},
                {QStringLiteral("error"), QStringLiteral("Unknown port detection request")}};
            request.replyLine(QJsonDocument(doc).toJson(QJsonDocument::Compact));
            return;
        }
        // An abort that comes after the time has run out is not recorded, so the reply gives the
        // outcome instead of cancelled.
        if (it->clock.elapsed() < knobInt(*model, "ecal.detect.ms", 300))
            it->aborted = true;
        request.replyLine(statusDocument(*model, id, it.value()));
    });
}
