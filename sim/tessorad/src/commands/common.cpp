#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"
#include "scpi/scpisession.h"

// IEEE 488.2 common commands.
void registerCommonCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    const CommandRegistry *commands = &registry;

    registry.add("*IDN?", [model](ScpiRequest &request) {
        const Instrument::Identity &id = model->identity();
        request.replyLine(QStringList{id.manufacturer, id.model, id.serial, id.firmwareRevision}
                              .join(QLatin1Char(','))
                              .toUtf8());
    });
    registry.add("*RST", [model](ScpiRequest &) { model->reset(); });
    registry.add("*OPC", [](ScpiRequest &request) { request.raiseEsr(Esr::OperationComplete); });
    // Commands run strictly in order, so everything before has completed.
    registry.add("*OPC?", [](ScpiRequest &request) { request.replyLine("1"); });
    registry.add("*ESR?", [](ScpiRequest &request) {
        request.replyLine(QByteArray::number(request.session() ? request.session()->takeEsr() : 0));
    });
    registry.add("*CLS", [](ScpiRequest &request) {
        if (request.session())
            request.session()->clearEsr();
    });
    registry.add("*WAI", [](ScpiRequest &) {});
    registry.add("*LST?", [commands](ScpiRequest &request) {
        // Grows with every family registered; never empty, since "*IDN" is always there.
        request.replyLine(commands->families().join(','));
    });
}
