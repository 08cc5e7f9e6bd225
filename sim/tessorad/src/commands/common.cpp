#include "instrument/instrument.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"
#include "scpi/scpisession.h"

#include <memory>

namespace {

// The operation a command can leave pending is a single sweep: it ends by itself. A continuous
// acquisition never completes, so it holds nothing back.
bool sweepPending(SweepEngine &engine)
{
    return engine.isSingle() && engine.isRunning();
}

// Answers `line` (nothing when empty) once the pending sweep has ended, holding back the
// connection's later commands meanwhile without blocking the server: the reply is deferred.
void afterPendingOperations(SweepEngine &engine, ScpiRequest &request, const QByteArray &line)
{
    if (!sweepPending(engine)) {
        if (!line.isEmpty())
            request.replyLine(line);
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    DeferredReply reply = request.deferred();
    // Queued: the sweep engine is in the middle of its own update when it reports the end.
    *connection = QObject::connect(
        &engine, &SweepEngine::acquisitionChanged, &engine,
        [&engine, reply, connection, line]() mutable {
            if (sweepPending(engine) && reply.isActive())
                return;
            QObject::disconnect(*connection);
            if (!line.isEmpty())
                reply.replyLine(line);
            reply.finish();
        },
        Qt::QueuedConnection);
}

} // namespace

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
    // Commands run strictly in order, so everything before has completed but a single sweep.
    registry.add("*OPC?", [model](ScpiRequest &request) {
        afterPendingOperations(model->sweepEngine(), request, QByteArrayLiteral("1"));
    });
    registry.add("*ESR?", [](ScpiRequest &request) {
        request.replyLine(QByteArray::number(request.session() ? request.session()->takeEsr() : 0));
    });
    registry.add("*CLS", [](ScpiRequest &request) {
        if (request.session())
            request.session()->clearEsr();
    });
    registry.add("*WAI", [model](ScpiRequest &request) {
        afterPendingOperations(model->sweepEngine(), request, QByteArray());
    });
    registry.add("*LST?", [commands](ScpiRequest &request) {
        // Grows with every family registered; never empty, since "*IDN" is always there.
        request.replyLine(commands->families().join(','));
    });
}
