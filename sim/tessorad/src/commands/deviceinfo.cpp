/*
 * Answers the queries about the device, its limits and its connection, and lets test knobs replace
 * many of the replies. The built-in limits are computed once at registration and captured by the
 * handlers, while knobs are looked up when a query arrives, so setting one shows in the next
 * reply. Connecting and the IDENTITY control command change the shared Instrument, which the
 * handlers reach through a captured pointer, so it must outlive them. Revision queries that arrive
 * during a restart are parked as deferred replies until the client is dropped.
 */
#include "commands/deviceinfo.h"

#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"

#include <QStringList>
#include <QVector>
#include <memory>

namespace {

const QByteArray NotConnected = QByteArrayLiteral("Not connected");

// The full VTF1 feature set this server's frames follow.
const QByteArray FrameCapabilities = QByteArrayLiteral(
    "VTF1,NETWORK_ENDIAN,CRC32_HEADER_PAYLOAD,MAX_DATA_PAYLOAD=4194304,TOKEN_AUTH,FINAL_PROTECTED,"
    "CUMULATIVE_PREFIX_FROM_ZERO,SEGMENT_GLOBAL_INDEX");

// Six significant digits, the default, would turn 6e9 into 6e+09; with 15 it is written as
// 6000000000.
QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 15);
}

// Filler whose every 16th byte is a line feed, so a block of it needs several terminated reads.
QByteArray filler(int size)
{
    static const QByteArray pattern = QByteArrayLiteral("0123456789abcde\n");
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append(pattern.left(size - bytes.size()));
    return bytes;
}

// An unset, non-numeric, zero or negative knob gives 0, so callers can use the result directly as
// a condition.
int knobSize(const Instrument &instrument, const QByteArray &key)
{
    bool ok = false;
    const int value = instrument.knob(key).trimmed().toInt(&ok);
    return ok && value > 0 ? value : 0;
}

void replyFirmwareRevision(Instrument &instrument, ScpiRequest &request)
{
    // The plain line wins when both size knobs are set. One byte of the size is left for the line
    // end.
    if (const int size = knobSize(instrument, "deviceinfo.fwrevision.size")) {
        request.replyLine(QByteArray(size - 1, 'F'));
        return;
    }
    if (const int size = knobSize(instrument, "deviceinfo.fwrevision.blocksize")) {
        // "#" + digit + length digits + payload + LF adds up to `size`.
        int payload = size - 3;
        // The length field counts towards the total, so the loop looks for the digit count that
        // agrees with its own payload. For size 100, one digit would leave 96, which needs two;
        // two digits leave 95, and 1 + 1 + 2 + 95 + 1 is 100.
        for (int digits = 1; digits <= 9; ++digits) {
            const int candidate = size - 3 - digits;
            if (candidate >= 0 && QByteArray::number(candidate).size() == digits) {
                payload = candidate;
                break;
            }
        }
        request.replyBlock(filler(qMax(0, payload)));
        return;
    }
    request.replyLine(
        instrument.knob("deviceinfo.fwrevision", instrument.identity().firmwareRevision.toUtf8()));
}

void registerLimit(CommandRegistry &registry, Instrument *instrument, const QByteArray &node,
                   QByteArray value)
{
    const QByteArray key = "deviceinfo.limit." + node.toUpper();
    registry.add(":DEVice:INFo:LIMits:" + node + '?', [instrument, key, value](ScpiRequest &request) {
        request.replyLine(instrument->knob(key, value));
    });
}

// ":DEVice:CONNect [serial]": the named instrument, else the connected one stays, else the first
// that is free.
void connect(Instrument &instrument, ScpiRequest &request)
{
    bool ok = false;
    const int count = instrument.knob("deviceinfo.connect.count").toInt(&ok);
    // Every call is counted before the fault check, so a call that is made to fail counts too and
    // the first one is number 1.
    const int call = (ok ? count : 0) + 1;
    instrument.setKnob("deviceinfo.connect.count", QByteArray::number(call));

    const int faultBits = knobSize(instrument, "deviceinfo.connect.esr");
    const int faultAt = knobSize(instrument, "deviceinfo.connect.esrat");
    // With esr 16 and esrat 2, the first call goes on to connect, and the second raises 16 and
    // returns without touching the connection.
    if (faultBits && (faultAt == 0 || faultAt == call)) {
        request.raiseEsr(quint8(faultBits));
        return;
    }

    const QString serial = QString::fromUtf8(request.argument(0)).trimmed();
    if (!serial.isEmpty()) {
        if (!instrument.connectDevice(serial))
            request.raiseEsr(Esr::ExecutionError);
        return;
    }
    if (instrument.isConnected())
        return;
    // A failed connectDevice moves on to the next free entry, and the error is raised only when
    // the list is exhausted.
    for (const Instrument::DeviceEntry &entry : instrument.devices()) {
        if (entry.online && !entry.busy && instrument.connectDevice(entry.serial, entry.driver))
            return;
    }
    request.raiseEsr(Esr::ExecutionError);
}

} // namespace

DeviceLimits deviceLimits()
{
    DeviceLimits limits;
    // TESSORAD_SIM_MAXPOINTS raises the point limit, so benchmarks can reach the largest frame.
    bool ok = false;
    const int points = qEnvironmentVariableIntValue("TESSORAD_SIM_MAXPOINTS", &ok);
    // Unset, non-numeric or smaller values keep the default of 10001 points. The test also keeps
    // negative numbers from wrapping in the unsigned cast.
    if (ok && points >= 2)
        limits.maxPoints = quint32(points);
    return limits;
}

void registerDeviceInfoCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    const CommandRegistry *commands = &registry;
    const DeviceLimits limits = deviceLimits();

    registry.add(":DEVice:CONNect?", [model](ScpiRequest &request) {
        request.replyLine(model->isConnected() ? model->connectedSerial().toUtf8() : NotConnected);
    });
    registry.add(":DEVice:CONNect", [model](ScpiRequest &request) { connect(*model, request); });
    registry.add(":DEVice:DISConnect", [model](ScpiRequest &) { model->disconnectDevice(); });
    registry.add(":DEVice:DRIVer?", [model](ScpiRequest &request) {
        request.replyLine(model->isConnected() ? model->connectedDriver().toUtf8() : NotConnected);
    });

    // While the instrument restarts after a firmware update (knob firmware.restarting, set by the
    // update itself) the revision query is never answered; the restart then drops the client.
    auto restartHeld = std::make_shared<QVector<DeferredReply>>();
    // The query handler and this connection share the list, since both outlive this function.
    // Queued delivery clears it from the event loop, after the code that emitted the signal has
    // returned.
    QObject::connect(
        model, &Instrument::clientDropRequested, model, [restartHeld] { restartHeld->clear(); },
        Qt::QueuedConnection);
    registry.add(":DEVice:INFo:FWREVision?", [model, restartHeld](ScpiRequest &request) {
        if (model->knobEnabled("firmware.restarting")) {
            restartHeld->append(request.deferred());
            return;
        }
        replyFirmwareRevision(*model, request);
    });
    registry.add(":DEVice:INFo:HWREVision?", [model](ScpiRequest &request) {
        request.replyLine(model->identity().hardwareRevision.toUtf8());
    });

    registerLimit(registry, model, "MINFrequency", number(limits.minFrequencyHz));
    registerLimit(registry, model, "MAXFrequency", number(limits.maxFrequencyHz));
    registerLimit(registry, model, "MINIFBW", number(limits.minIfBandwidthHz));
    registerLimit(registry, model, "MAXIFBW", number(limits.maxIfBandwidthHz));
    registerLimit(registry, model, "MAXPoints", QByteArray::number(limits.maxPoints));
    registerLimit(registry, model, "MINPOWer", number(limits.minPowerDbm));
    registerLimit(registry, model, "MAXPOWer", number(limits.maxPowerDbm));
    registry.add(":DEVice:INFo:LIMits:MAXDWELLtime?", [model, limits](ScpiRequest &request) {
        request.replyLine(model->knob("deviceinfo.maxdwell", number(limits.maxDwellTimeS)));
    });

    // The registry is searched on each query, so the family serving frames may be registered after
    // this one.
    registry.add(":VNA:TRACe:FRAMECAPabilities?", [model, commands](ScpiRequest &request) {
        // Frames are only offered once a command family actually serves them.
        const QByteArray offered =
            commands->find(":VNA:TRACe:FRAME?") ? FrameCapabilities : QByteArrayLiteral("NONE");
        request.replyLine(model->knob("deviceinfo.framecapabilities", offered));
    });

    // Everything after the third comma is the firmware text, so A,B,C,1.0,beta sets it to
    // 1.0,beta. Without a fourth field the present revision stays. Only the manufacturer is
    // checked for being empty.
    instrument.controlCommands().add("IDENTITY", [model](const QByteArray &arguments) -> QByteArray {
        const QStringList fields = QString::fromUtf8(arguments).split(QLatin1Char(','));
        if (fields.size() < 3 || fields.at(0).isEmpty())
            return QByteArrayLiteral("ERROR IDENTITY needs manufacturer,model,serial[,firmware]");
        Instrument::Identity &identity = model->identity();
        identity.manufacturer = fields.at(0);
        identity.model = fields.at(1);
        identity.serial = fields.at(2);
        if (fields.size() > 3)
            identity.firmwareRevision = fields.mid(3).join(QLatin1Char(','));
        return QByteArrayLiteral("OK");
    });
}
