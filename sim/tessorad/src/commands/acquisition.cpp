// Acquisition control and the sweep position, plus the knobs that steer the model.
//
// Knobs (control channel "SET <key> <value>"):
//   sweep.stall        ON: the sweep stops moving while RUN? stays TRUE; ONCE: the same until the
//                      next RUN; OFF
//   sweep.stopafter    N: a continuous acquisition stops by itself after N more sweeps (setting
//                      it again re-arms it)
//   sweep.timescale    factor on every sweep duration (0.1 sweeps ten times faster)
//   noise.scale        factor on the receiver noise; 0 turns noise off
//   dut                what the ports see: FILTER (default), THROUGH, OPEN, SHORT, LOAD
//   dut.psat           saturation level of the filter's transmission in dBm (default 2)
//   status.unlocked, status.overload, status.unleveled   TRUE forces that fault flag on
//   pll.settlingdelay  read for the per-point settling time
// Control command "SWEEP STATE?" answers the acquisition's counters as JSON; "SWEEP NEWSESSION"
// and "SWEEP NEWIDENTITY" start a new device session or server identity.
#include "commands/measurementtext.h"
#include "instrument/instrument.h"
#include "model/deviceundertest.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

using MeasurementText::booleanText;
using MeasurementText::formatNumber;

double knobNumber(const Instrument &instrument, const QByteArray &key, double fallback)
{
    bool ok = false;
    const double value = instrument.knob(key).trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

std::shared_ptr<const TwoPortNetwork> networkFor(const Instrument &instrument)
{
    const QByteArray kind = instrument.knob("dut").trimmed().toUpper();
    if (kind == "THROUGH" || kind == "THRU")
        return std::make_shared<ThroughStandard>();
    if (kind == "OPEN")
        return std::make_shared<PortTerminations>(OnePortStandard::open(), OnePortStandard::open());
    if (kind == "SHORT")
        return std::make_shared<PortTerminations>(OnePortStandard::shortCircuit(),
                                                  OnePortStandard::shortCircuit());
    if (kind == "LOAD")
        return std::make_shared<PortTerminations>(OnePortStandard::load(), OnePortStandard::load());
    BandPassFilterDut::Parameters parameters;
    parameters.saturationDbm = knobNumber(instrument, "dut.psat", parameters.saturationDbm);
    return std::make_shared<BandPassFilterDut>(parameters);
}

void applyKnob(Instrument &instrument, const QByteArray &key)
{
    SweepEngine &engine = instrument.sweepEngine();
    if (key == "sweep.stall") {
        const QByteArray value = instrument.knob(key).trimmed().toUpper();
        bool on = false;
        if (value == "ONCE")
            engine.setStall(SweepEngine::Stall::Once);
        else
            engine.setStall(MeasurementText::parseSwitch(value, &on) && on ? SweepEngine::Stall::On
                                                                           : SweepEngine::Stall::Off);
    } else if (key == "sweep.stopafter") {
        quint32 sweeps = 0;
        MeasurementText::parseCount(instrument.knob(key), &sweeps);
        engine.setStopAfter(sweeps);
    } else if (key == "sweep.timescale") {
        engine.setTimeScale(knobNumber(instrument, key, 1.0));
    } else if (key == "noise.scale") {
        engine.analyzer().setNoiseScale(knobNumber(instrument, key, 1.0));
    } else if (key == "pll.settlingdelay") {
        engine.setPllSettlingUs(knobNumber(instrument, key, SweepEngine::DefaultPllSettlingUs));
    } else if (key == "dut" || key == "dut.psat") {
        engine.setDeviceUnderTest(networkFor(instrument));
    } else if (key.startsWith("status.")) {
        quint32 flags = 0;
        if (instrument.knobEnabled("status.unlocked"))
            flags |= TraceFrame::Unlocked;
        if (instrument.knobEnabled("status.overload"))
            flags |= TraceFrame::Overload;
        if (instrument.knobEnabled("status.unleveled"))
            flags |= TraceFrame::Unleveled;
        engine.setForcedFaults(flags);
    }
}

QByteArray stateJson(SweepEngine &engine)
{
    const bool running = engine.isRunning();
    const SweepEngine::Sweep *current = engine.currentSweep();
    const SweepEngine::Sweep *complete = engine.lastCompleteSweep();
    const QJsonObject state{
        {QStringLiteral("running"), running},
        {QStringLiteral("single"), engine.isSingle()},
        {QStringLiteral("serverIdentity"), QString::fromLatin1(engine.serverIdentity().toHex())},
        {QStringLiteral("deviceSession"), QString::number(engine.deviceSession())},
        {QStringLiteral("configGeneration"), QString::number(engine.configGeneration())},
        {QStringLiteral("processingGeneration"), QString::number(engine.processingGeneration())},
        {QStringLiteral("controlGeneration"), QString::number(engine.controlGeneration())},
        {QStringLiteral("physicalSweep"), QString::number(engine.physicalSweep())},
        {QStringLiteral("sequence"), QString::number(engine.frameSequence())},
        {QStringLiteral("measuredPoints"), current ? current->raw.size() : 0},
        {QStringLiteral("completeSweep"), QString::number(complete ? complete->id : 0)},
        {QStringLiteral("position"), engine.position()},
        {QStringLiteral("sweepTime"), engine.timing().sweepS()},
        {QStringLiteral("dataStage"), int(engine.dataStage())},
    };
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace

void registerAcquisitionCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;

    registry.add(":VNA:ACQuisition:RUN", [model](ScpiRequest &) { model->sweepEngine().run(); });
    registry.add(":VNA:ACQuisition:STOP", [model](ScpiRequest &) { model->sweepEngine().stop(); });
    registry.add(":VNA:ACQuisition:SINGLE", [model](ScpiRequest &request) {
        bool single = false;
        if (!MeasurementText::parseSwitch(request.argumentText(), &single))
            return request.raiseEsr(Esr::ExecutionError);
        model->sweepEngine().setSingle(single);
    });
    registry.add(":VNA:ACQuisition:RUN?", [model](ScpiRequest &request) {
        request.replyLine(booleanText(model->sweepEngine().isRunning()));
    });
    registry.add(":VNA:ACQuisition:SINGLE?", [model](ScpiRequest &request) {
        request.replyLine(booleanText(model->sweepEngine().isSingle()));
    });
    registry.add(":VNA:ACQuisition:FREQuency?", [model](ScpiRequest &request) {
        request.replyLine(formatNumber(model->sweepEngine().frequencyPosition()));
    });
    registry.add(":VNA:ACQuisition:POWer?", [model](ScpiRequest &request) {
        request.replyLine(formatNumber(model->sweepEngine().powerPosition()));
    });
    registry.add(":VNA:ACQuisition:TIME?", [model](ScpiRequest &request) {
        request.replyLine(formatNumber(model->sweepEngine().timePosition()));
    });
    registry.add(":VNA:ACQuisition:SWEep:TIME?", [model](ScpiRequest &request) {
        request.replyLine(QByteArray::number(model->sweepEngine().timing().sweepS(), 'g', 9));
    });

    QObject::connect(model, &Instrument::knobChanged, model,
                     [model](const QByteArray &key, const QByteArray &) { applyKnob(*model, key); });
    for (const QByteArray &key : model->knobs().keys())
        applyKnob(*model, key);

    instrument.controlCommands().add("SWEEP", [model](const QByteArray &arguments) -> QByteArray {
        const QByteArray word = arguments.trimmed().toUpper();
        SweepEngine &engine = model->sweepEngine();
        if (word == "STATE?")
            return stateJson(engine);
        if (word == "NEWSESSION") {
            engine.newDeviceSession();
            return QByteArrayLiteral("OK");
        }
        if (word == "NEWIDENTITY") {
            engine.newServerIdentity();
            return QByteArrayLiteral("OK");
        }
        return QByteArrayLiteral("ERROR SWEEP needs STATE?, NEWSESSION or NEWIDENTITY");
    });
}
