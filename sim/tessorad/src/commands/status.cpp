// Device health: the fault flags, temperatures, supply readings and the RF unit's thermal sample.
// The temperatures warm up from ambient over the first minutes after start, as the hardware's do.
//
// Knobs (control channel "SET <key> <value>"):
//   status.unlocked, status.overload, status.unleveled   TRUE raises the flag (frames carry it too);
//                      overload also rises by itself while a sweep drives above +8 dBm
//   status.temperatures   reply text of the temperature query instead of the model's
//   status.supply         reply text of the supply query instead of the model's
//   thermal.valid         FALSE marks the thermal sample invalid
//   thermal.temperature   temperature of the thermal sample in degrees C
//   thermal.stale         TRUE stops new thermal samples (the age keeps growing)
#include "commands/measurementtext.h"
#include "instrument/instrument.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"
#include "scpi/scpirequest.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <memory>

namespace {

using MeasurementText::booleanText;

constexpr double AmbientC = 25.0;
constexpr double WarmUpS = 600.0;
constexpr qint64 ThermalSampleMs = 1000;
// Source, receiver, digital board.
constexpr double TemperatureRiseC[3] = {8.5, 12.0, 19.5};

struct HealthState
{
    QElapsedTimer sinceStart;
    qint64 frozenSampleMs = -1; // the last sample's time while samples are stale
    HealthState() { sinceStart.start(); }

    double temperature(int sensor) const
    {
        const double t = sinceStart.elapsed() / 1000.0;
        return AmbientC + TemperatureRiseC[sensor] * (1.0 - std::exp(-t / WarmUpS)) +
               0.15 * std::sin(2.0 * SParameters::Pi * t / 97.0 + sensor);
    }
};

QByteArray temperatures(const HealthState &state)
{
    return QByteArray::number(state.temperature(0), 'f', 1) + '/' +
           QByteArray::number(state.temperature(1), 'f', 1) + '/' +
           QByteArray::number(state.temperature(2), 'f', 1);
}

QByteArray supply(const HealthState &state)
{
    const double t = state.sinceStart.elapsed() / 1000.0;
    return QByteArray::number(5.02 + 0.01 * std::sin(t / 13.0), 'f', 2) + '/' +
           QByteArray::number(12.05 - 0.02 * std::sin(t / 29.0), 'f', 2);
}

QByteArray thermalSample(Instrument &instrument, HealthState &state)
{
    const qint64 nowMs = state.sinceStart.elapsed();
    if (instrument.knobEnabled("thermal.stale")) {
        if (state.frozenSampleMs < 0)
            state.frozenSampleMs = nowMs - nowMs % ThermalSampleMs;
    } else {
        state.frozenSampleMs = -1;
    }
    const qint64 sampleMs =
        state.frozenSampleMs >= 0 ? state.frozenSampleMs : nowMs - nowMs % ThermalSampleMs;
    bool ok = false;
    double temperature = instrument.knob("thermal.temperature").trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(temperature))
        temperature = std::round(state.temperature(1) * 10.0) / 10.0;
    const QByteArray valid = instrument.knob("thermal.valid").trimmed().toUpper();
    const QString serial =
        instrument.isConnected() ? instrument.connectedSerial() : instrument.identity().serial;
    const QJsonObject sample{
        {QStringLiteral("version"), 1},
        {QStringLiteral("valid"), !(valid == "FALSE" || valid == "0" || valid == "OFF")},
        {QStringLiteral("serial"), serial},
        {QStringLiteral("session"), QString::number(instrument.sweepEngine().deviceSession(), 16)},
        {QStringLiteral("sequence"), QString::number(sampleMs / ThermalSampleMs + 1)},
        {QStringLiteral("temperatureC"), temperature},
        {QStringLiteral("ageMs"), double(qMin<qint64>(nowMs - sampleMs, 3600000))},
    };
    return QJsonDocument(sample).toJson(QJsonDocument::Compact);
}

} // namespace

void registerStatusCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    auto state = std::make_shared<HealthState>();

    registry.add(":DEVice:STAtus:UNLOcked?", [model](ScpiRequest &request) {
        // Knob "status.unlocked.replies": comma-separated replies handed out one per query.
        QList<QByteArray> script = model->knob("status.unlocked.replies").split(',');
        if (!script.first().trimmed().isEmpty()) {
            const QByteArray next = script.takeFirst().trimmed();
            model->setKnob("status.unlocked.replies", script.join(','));
            request.replyLine(next);
            return;
        }
        request.replyLine(booleanText(model->sweepEngine().forcedFaults() & TraceFrame::Unlocked));
    });
    registry.add(":DEVice:STAtus:ADCOVERload?", [model](ScpiRequest &request) {
        request.replyLine(booleanText(model->sweepEngine().overloadNow()));
    });
    registry.add(":DEVice:STAtus:UNLEVel?", [model](ScpiRequest &request) {
        request.replyLine(booleanText(model->sweepEngine().forcedFaults() & TraceFrame::Unleveled));
    });
    registry.add(":DEVice:INFo:TEMPeratures?", [model, state](ScpiRequest &request) {
        request.replyLine(model->knob("status.temperatures", temperatures(*state)));
    });
    registry.add(":DEVice:INFo:SUPPly?", [model, state](ScpiRequest &request) {
        request.replyLine(model->knob("status.supply", supply(*state)));
    });
    registry.add(":DEVice:INFo:RFUThermal?",
                 [model, state](ScpiRequest &request) { request.replyLine(thermalSample(*model, *state)); });
}
