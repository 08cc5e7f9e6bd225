// Port extension (":VNA:DEEMBedding:PORTEXTension:...") and the overall de-embedding switch
// ":VNA:DEEMBedding:ACTive". While active, handed-out data carry the extension (data stage 2).
//
// Knobs (control channel "SET <key> <value>"):
//   portextension.measure.ms     how long an automatic measurement runs (default 200)
//   portextension.measure.error  when set, a started measurement ends invalid with this error text
//   portextension.config.reply   when set, CONFig? answers this text instead
//   portextension.capabilities   when set, CAPabilities? answers this text instead
//   deembedding.readback         when set, ACTive? answers this text instead
// Control command "DEEMBWRITES" answers how many ACTive settings the server has received.
#include "instrument/instrument.h"
#include "model/portextensionmodel.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"

#include <atomic>
#include <memory>

namespace {

// Used when the knob is unset, not a number or negative; 0 is accepted as a duration.
constexpr qint64 kDefaultMeasureMs = 200;

// The extension has its own slot in the sweep, applied on top of whatever correction is active.
void publishProcessing(Instrument &instrument, const PortExtensionModel &model)
{
    // The sweep sees a change in the model only through this call, so each handler that resets,
    // configures or switches the extension calls it afterwards. Starting a measurement does not;
    // its outcome is fetched with RESult?.
    instrument.sweepEngine().setDeembedding(model.processing(nullptr));
}

// Leaves *value untouched when the word is not recognised.
bool parseSwitch(const QByteArray &text, bool *value)
{
    const QByteArray word = text.trimmed().toUpper();
    if (word == "1" || word == "ON" || word == "TRUE") {
        *value = true;
        return true;
    }
    if (word == "0" || word == "OFF" || word == "FALSE") {
        *value = false;
        return true;
    }
    return false;
}

} // namespace

void registerPortExtensionCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    // The handlers below share this one model and keep it alive through their captured pointers
    // after this function returns. The instrument is captured as a plain pointer, so it must
    // outlive the handlers.
    auto state = std::make_shared<PortExtensionModel>();
    QObject::connect(model, &Instrument::resetRequested, model, [model, state] {
        // The reset comes first, because publishing hands the sweep whatever the model holds at
        // that moment.
        state->reset();
        publishProcessing(*model, *state);
    });

    registry.add(":VNA:DEEMBedding:PORTEXTension:CAPabilities?", [model](ScpiRequest &request) {
        request.replyLine(model->knob("portextension.capabilities", "ATOMIC_CONFIG_V1"));
    });
    registry.add(":VNA:DEEMBedding:PORTEXTension:MEASure:CAPabilities?",
                 [](ScpiRequest &request) { request.replyLine("IDEAL_REFERENCE_V1"); });

    registry.add(":VNA:DEEMBedding:PORTEXTension:CONFig?", [model, state](ScpiRequest &request) {
        const QByteArray override = model->knob("portextension.config.reply");
        request.replyLine(override.isEmpty() ? state->configText() : override);
    });
    registry.add(":VNA:DEEMBedding:PORTEXTension:CONFig", [model, state](ScpiRequest &request) {
        // The whole argument is split at commas and judged by the model. On refusal the client
        // gets an execution error and the sweep keeps the processing it already had.
        if (!state->setConfig(request.argumentText().split(','))) {
            request.raiseEsr(Esr::ExecutionError);
            return;
        }
        publishProcessing(*model, *state);
    });

    // Shared by the OPEN and SHORt commands, which differ only in the flag. A missing or
    // non-numeric port, a port outside 1 to PortCount, or a measurement still running raises an
    // execution error and starts nothing.
    const auto start = [model, state](ScpiRequest &request, bool open) {
        bool ok = false;
        const uint port = request.argumentText().trimmed().toUInt(&ok);
        if (!ok || port < 1 || port > PortExtensionModel::PortCount ||
            state->isBusy(model->sweepEngine().now())) {
            request.raiseEsr(Esr::ExecutionError);
            return;
        }
        bool msOk = false;
        qint64 ms = model->knob("portextension.measure.ms").toLongLong(&msOk);
        if (!msOk || ms < 0)
            ms = kDefaultMeasureMs;
        SweepEngine &sweep = model->sweepEngine();
        // The clock is read once so that start and end differ by exactly the chosen duration. The
        // sweep clock counts nanoseconds: the default 200 ms becomes 200000000.
        const qint64 now = sweep.now();
        state->startMeasurement(port, open, *sweep.deviceUnderTest(), now, now + ms * 1000000);
        // Read only at the start, so setting the knob later does not touch a measurement already
        // under way.
        const QByteArray error = model->knob("portextension.measure.error");
        if (!error.isEmpty())
            state->failMeasurement(error);
    };
    registry.add(":VNA:DEEMBedding:PORTEXTension:MEASure:OPEN",
                 [start](ScpiRequest &request) { start(request, true); });
    registry.add(":VNA:DEEMBedding:PORTEXTension:MEASure:SHORt",
                 [start](ScpiRequest &request) { start(request, false); });
    // No timer ends a measurement in these handlers. BUSy?, VALID? and RESult? each pass the
    // current sweep time to the model, so a client sees completion by polling.
    registry.add(":VNA:DEEMBedding:PORTEXTension:MEASure:BUSy?", [model, state](ScpiRequest &request) {
        request.replyLine(state->isBusy(model->sweepEngine().now()) ? "TRUE" : "FALSE");
    });
    registry.add(":VNA:DEEMBedding:PORTEXTension:MEASure:VALID?", [model, state](ScpiRequest &request) {
        request.replyLine(state->isValid(model->sweepEngine().now()) ? "TRUE" : "FALSE");
    });
    registry.add(":VNA:DEEMBedding:PORTEXTension:MEASure:ERRor?",
                 [state](ScpiRequest &request) { request.replyLine(state->error()); });
    registry.add(":VNA:DEEMBedding:PORTEXTension:MEASure:RESult?", [model, state](ScpiRequest &request) {
        // While a measurement is running, or after one has failed, the client gets NO_RESULT
        // instead of numbers.
        if (!state->isValid(model->sweepEngine().now())) {
            request.replyError("NO_RESULT");
            return;
        }
        const PortExtensionModel::Result &r = state->result();
        // Clients depend on this field order: port, delay in seconds, DC loss, reference loss
        // offset, reference frequency. Seventeen significant digits let each double be read back
        // unchanged; 0.1 is sent as 0.10000000000000001.
        request.replyLine(QByteArray::number(r.port) + ',' + QByteArray::number(r.delayS, 'g', 17) + ',' +
                          QByteArray::number(r.dcLossDb, 'g', 17) + ',' +
                          QByteArray::number(r.referenceLossOffsetDb, 'g', 17) + ',' +
                          QByteArray::number(r.referenceFrequencyHz, 'g', 17));
    });

    // Shared by the control command and the ACTive handler. A reset of the instrument does not
    // clear it, so a test should compare counts before and after.
    auto writes = std::make_shared<std::atomic<int>>(0);
    instrument.controlCommands().add("DEEMBWRITES", [writes](const QByteArray &) -> QByteArray {
        return QByteArray::number(writes->load());
    });
    registry.add(":VNA:DEEMBedding:ACTive", [model, state, writes](ScpiRequest &request) {
        // Counted before parsing, so a setting refused for a bad word is included.
        ++*writes;
        bool active = false;
        if (!parseSwitch(request.argumentText(), &active)) {
            request.raiseEsr(Esr::ExecutionError);
            return;
        }
        state->setActive(active);
        publishProcessing(*model, *state);
    });
    registry.add(":VNA:DEEMBedding:ACTive?", [model, state](ScpiRequest &request) {
        // Replaces only the answer: the model and the sweep keep the real switch state.
        const QByteArray forced = model->knob("deembedding.readback");
        request.replyLine(!forced.isEmpty() ? forced : QByteArray(state->isActive() ? "TRUE" : "FALSE"));
    });
}
