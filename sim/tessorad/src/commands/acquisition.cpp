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
//                      whatever state it is switched to)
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
#include "commands/measurementtext.h"
#include "ecalphysics.h"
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

// The OrvaCAL unit cabled to the ports, in the state its state file says at each point.
class CabledUnit : public TwoPortNetwork
{
public:
    explicit CabledUnit(const Instrument &instrument) : m_instrument(instrument) {}
    bool isSwitched() const override { return true; }
    SMatrix sParameters(double f, double) const override
    {
        OrvaCalPhysics::UnitState state;
        const QByteArray path = m_instrument.knob("ecal.state");
        if (path.isEmpty() || !OrvaCalPhysics::readState(QString::fromLocal8Bit(path), &state))
            return SMatrix{0.0, 0.0, 0.0, 0.0};
        bool ok = false;
        int a = m_instrument.knob("ecal.vna1").trimmed().toInt(&ok);
        if (!ok)
            a = 1;
        int b = m_instrument.knob("ecal.vna2").trimmed().toInt(&ok);
        if (!ok)
            b = 2;
        const OrvaCalPhysics::Response r = OrvaCalPhysics::connected(state, a, b, f);
        SMatrix s{r.s11, r.s21, r.s12, r.s22};
        const QString defect =
            QString::fromLatin1(m_instrument.knob("ecal.defect.state")).trimmed().toUpper();
        const double defectDb = m_instrument.knob("ecal.defect.db").trimmed().toDouble(&ok);
        if (!defect.isEmpty() && ok && defectDb != 0.0) {
            const double factor = std::pow(10.0, defectDb / 20.0);
            const QString on1 = state.ports.value(a).simplified().toUpper();
            const QString on2 = state.ports.value(b).simplified().toUpper();
            if (defect == QLatin1String("THROUGH") && on1.startsWith(defect)) {
                s.s21 *= factor;
                s.s12 *= factor;
            } else if (defect != QLatin1String("THROUGH")) {
                if (on1 == defect)
                    s.s11 *= factor;
                if (on2 == defect)
                    s.s22 *= factor;
            }
        }
        return s;
    }

private:
    const Instrument &m_instrument;
};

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
