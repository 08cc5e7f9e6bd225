// Acquisition control and the sweep position, plus the knobs that steer the model.
//
// Knobs (control channel "SET <key> <value>"):
//   sweep.stall        ON: the sweep stops moving while RUN? stays TRUE; ONCE: the same until the
//                      next RUN; OFF
//   sweep.stopafter    N: a continuous acquisition stops by itself after N more sweeps (setting
//                      it again re-arms it)
//   sweep.timescale    factor on every sweep duration (0.1 sweeps ten times faster)
//   noise.scale        factor on the receiver noise; 0 turns noise off
//   dut                what the ports see: FILTER (default), THROUGH, OPEN, SHORT, LOAD, BOARD (a bare
//                      board with both ports unterminated), ECAL (the OrvaCAL unit of "ecal.state" in
//                      whatever state it is switched to, at rest too); with the unit cabled, the
//                      ports it has switched see it whatever this says (CabledUnitView's rule)
//   dut.board.reflectdb  reflection of each unterminated board port in dB (default -1)
//   dut.board.throughdb  leakage between the board's ports in dB (default -70; -40 is a defect)
//   ecal.defect.state, ecal.defect.db  a unit whose standard (OPEN, SHORT, LOAD or THROUGH) has
//                      drifted by that many dB from its FACTORY coefficients (sweeps only; the
//                      calibration still sees the characterised standard)
//   acquisition.run.reply  when set, RUN? answers this text
//   acquisition.run.fail   ON: RUN is refused with an execution error (an acquisition that will not
//                      start again)
//   dut.psat           saturation level of the filter's transmission in dBm (default 2)
//   status.unlocked, status.overload, status.unleveled   TRUE forces that fault flag on
//   pll.settlingdelay  read for the per-point settling time
// Control command "SWEEP STATE?" answers the acquisition's counters as JSON; "SWEEP NEWSESSION"
// and "SWEEP NEWIDENTITY" start a new device session or server identity.
#include "commands/cabledunit.h"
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

// A bare board: each port an open line end with some loss and a little delay, a weak path
// between them.
class UnterminatedBoard : public TwoPortNetwork
{
public:
    UnterminatedBoard(double reflectDb, double throughDb)
        : m_reflect(std::pow(10.0, reflectDb / 20.0)), m_through(std::pow(10.0, throughDb / 20.0))
    {
    }
    SMatrix sParameters(double f, double) const override
    {
        constexpr double Pi = 3.14159265358979323846;
        const Complex r1 = m_reflect * std::exp(Complex(0.0, -4.0 * Pi * f * 45e-12));
        const Complex r2 = m_reflect * std::exp(Complex(0.0, -4.0 * Pi * f * 52e-12));
        const Complex t = m_through * std::exp(Complex(0.0, -2.0 * Pi * f * 120e-12));
        return SMatrix{r1, t, t, r2};
    }

private:
    double m_reflect;
    double m_through;
};

// "SET dut ECAL": the whole OrvaCAL unit at the ports, in the state its state file says at each
// point, at rest too.
class CabledUnit : public TwoPortNetwork
{
public:
    explicit CabledUnit(const Instrument &instrument) : m_instrument(instrument) {}
    bool isSwitched() const override { return true; }
    SMatrix sParameters(double f, double) const override
    {
        CabledUnitView unit;
        return CabledUnitView::read(m_instrument, &unit) ? unit.response(f) : SMatrix{0.0, 0.0, 0.0, 0.0};
    }

private:
    const Instrument &m_instrument;
};

// The device under test behind the unit's switched ports (CabledUnitView's rule).
class UnitOverPorts : public TwoPortNetwork
{
public:
    UnitOverPorts(std::shared_ptr<const TwoPortNetwork> deviceUnderTest, const CabledUnitView &unit)
        : m_dut(std::move(deviceUnderTest)), m_unit(unit)
    {
    }
    bool isSwitched() const override { return m_dut->isSwitched(); }
    SMatrix sParameters(double f, double inputPowerDbm) const override
    {
        return m_unit.over(m_dut->sParameters(f, inputPowerDbm), f);
    }

private:
    std::shared_ptr<const TwoPortNetwork> m_dut;
    CabledUnitView m_unit;
};

std::shared_ptr<const TwoPortNetwork>
portsWithUnit(const Instrument &instrument, const std::shared_ptr<const TwoPortNetwork> &dut, QByteArray *key)
{
    CabledUnitView unit;
    // The unit as the device under test already shows every state it is in.
    if (instrument.knob("dut").trimmed().toUpper() == "ECAL" || !CabledUnitView::read(instrument, &unit) ||
        !unit.anySwitched())
        return dut;
    *key = unit.key();
    return std::make_shared<UnitOverPorts>(dut, unit);
}

std::shared_ptr<const TwoPortNetwork> networkFor(const Instrument &instrument)
{
    const QByteArray kind = instrument.knob("dut").trimmed().toUpper();
    if (kind == "BOARD")
        return std::make_shared<UnterminatedBoard>(knobNumber(instrument, "dut.board.reflectdb", -1.0),
                                                   knobNumber(instrument, "dut.board.throughdb", -70.0));
    if (kind == "ECAL")
        return std::make_shared<CabledUnit>(instrument);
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
        engine.setNoiseScale(knobNumber(instrument, key, 1.0));
    } else if (key == "pll.settlingdelay") {
        engine.setPllSettlingUs(knobNumber(instrument, key, SweepEngine::DefaultPllSettlingUs));
    } else if (key == "dut" || key == "dut.psat" || key.startsWith("dut.board.")) {
        engine.setDeviceUnderTest(networkFor(instrument));
    } else if (key.startsWith("ecal.")) {
        // The unit cabled, moved or drifted: the ports see it from now on, not from the next sweep.
        engine.setDeviceUnderTest(engine.deviceUnderTest());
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
        {QStringLiteral("frameRequests"), QString::number(engine.frameRequests())},
        {QStringLiteral("textTraceRequests"), QString::number(engine.textTraceRequests())},
    };
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace

void registerAcquisitionCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;

    registry.add(":VNA:ACQuisition:RUN", [model](ScpiRequest &request) {
        if (model->knobEnabled("acquisition.run.fail"))
            return request.raiseEsr(Esr::ExecutionError);
        model->sweepEngine().run();
    });
    registry.add(":VNA:ACQuisition:STOP", [model](ScpiRequest &) { model->sweepEngine().stop(); });
    registry.add(":VNA:ACQuisition:SINGLE", [model](ScpiRequest &request) {
        bool single = false;
        if (!MeasurementText::parseSwitch(request.argumentText(), &single))
            return request.raiseEsr(Esr::ExecutionError);
        model->sweepEngine().setSingle(single);
    });
    registry.add(":VNA:ACQuisition:RUN?", [model](ScpiRequest &request) {
        const QByteArray forced = model->knob("acquisition.run.reply");
        if (!forced.isEmpty())
            return request.replyLine(forced);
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
    model->sweepEngine().setPortOverlay([model](const std::shared_ptr<const TwoPortNetwork> &dut,
                                                QByteArray *key) { return portsWithUnit(*model, dut, key); });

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
