// The reference clock: input INT, EXT or AUTO and the 0, 10 or 100 MHz output. The input query
// tells the source in use, so AUTO reads back as EXT while an external reference is present and
// as INT once it is lost.
//
// Knobs (control channel "SET <key> <value>"):
//   reference.lost         TRUE: no external reference at the input (EXT and AUTO fall back to INT)
//   reference.settlereads  N: after a change the first N read-backs of the input and of the output
//                          still show the old setting, as hardware that takes a moment to switch
#include "commands/measurementtext.h"
#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"

#include <memory>

namespace {

struct ReferenceState
{
    enum class Input { Internal, External, Automatic };
    Input input = Input::Internal;
    int outputMhz = 10;
    // What read-backs show while a change settles.
    QByteArray shownInput = "INT";
    int shownOutput = 10;
    quint32 pendingInputReads = 0;
    quint32 pendingOutputReads = 0;
};

QByteArray inputInUse(const Instrument &instrument, const ReferenceState &state)
{
    if (state.input == ReferenceState::Input::Internal || instrument.knobEnabled("reference.lost"))
        return QByteArrayLiteral("INT");
    return QByteArrayLiteral("EXT");
}

// Called before a change: read-backs keep showing what was shown until the change has settled.
void beginChange(const Instrument &instrument, ReferenceState &state)
{
    if (state.pendingInputReads == 0)
        state.shownInput = inputInUse(instrument, state);
    if (state.pendingOutputReads == 0)
        state.shownOutput = state.outputMhz;
    quint32 reads = 0;
    MeasurementText::parseCount(instrument.knob("reference.settlereads"), &reads);
    state.pendingInputReads = reads;
    state.pendingOutputReads = reads;
}

} // namespace

void registerReferenceCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    auto state = std::make_shared<ReferenceState>();

    registry.add(":DEVice:REFerence:IN", [model, state](ScpiRequest &request) {
        const QByteArray word = request.argument(0).trimmed().toUpper();
        ReferenceState::Input input;
        if (word == "INT" || word == "INTERNAL" || word == "0")
            input = ReferenceState::Input::Internal;
        else if (word == "EXT" || word == "EXTERNAL" || word == "1")
            input = ReferenceState::Input::External;
        else if (word == "AUTO" || word == "2")
            input = ReferenceState::Input::Automatic;
        else
            return request.raiseEsr(Esr::ExecutionError);
        beginChange(*model, *state);
        state->input = input;
    });
    registry.add(":DEVice:REFerence:OUT", [model, state](ScpiRequest &request) {
        const QByteArray word = request.argument(0).trimmed().toUpper();
        int output = -1;
        if (word == "0" || word == "OFF" || word == "DISABLED")
            output = 0;
        else if (word == "10")
            output = 10;
        else if (word == "100")
            output = 100;
        else
            return request.raiseEsr(Esr::ExecutionError);
        beginChange(*model, *state);
        state->outputMhz = output;
    });
    registry.add(":DEVice:REFerence:IN?", [model, state](ScpiRequest &request) {
        if (state->pendingInputReads > 0) {
            --state->pendingInputReads;
            return request.replyLine(state->shownInput);
        }
        request.replyLine(inputInUse(*model, *state));
    });
    registry.add(":DEVice:REFerence:OUT?", [state](ScpiRequest &request) {
        if (state->pendingOutputReads > 0) {
            --state->pendingOutputReads;
            return request.replyLine(QByteArray::number(state->shownOutput));
        }
        request.replyLine(QByteArray::number(state->outputMhz));
    });
}
