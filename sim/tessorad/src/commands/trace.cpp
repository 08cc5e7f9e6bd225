// Traces: which S-parameters are acquired, their data as text, the binary frame and the
// display subscription.
//
// Knobs (control channel "SET <key> <value>"):
//   frame.fault        spoils frame replies: CRC (wrong CRC), FLAGS (terminal without complete),
//                      NAN (a non-finite sample, CRC still right), TRUNCATE (the frame loses its
//                      last bytes inside a correct block), SHORTBLOCK (the block announces more
//                      bytes than follow), NODATA ("NO_DATA"), TOOLARGE ("PAYLOAD_TOO_LARGE")
//   frame.fault.count  spoil only that many replies, then clear both knobs
//   frame.replylimit   largest block reply in bytes (default 1048640); bigger frames are refused
//                      with "PAYLOAD_TOO_LARGE"
//   datachannel.fault  spoils the display data channel: TOKEN (a valid token is refused), CRC (a
//                      frame goes out with a wrong CRC), DROP (the subscribers are disconnected
//                      instead of getting the next frame), SILENT (a token gets no answer),
//                      STALL (a subscriber gets "OK" and then nothing), HALF (a subscriber gets
//                      half of its next block and then nothing); the connection stays open
//   datachannel.fault.count  as frame.fault.count
#include "commands/measurementtext.h"
#include "commands/tracedatachannel.h"
#include "instrument/instrument.h"
#include "model/sweepengine.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// What the client's reply framing accepts: 1 MiB of payload plus room for the block header.
constexpr qint64 MaxReplyBytes = 1048640;

qint64 blockSize(qint64 payload)
{
    return 2 + QByteArray::number(payload).size() + payload + 1;
}

void setTrace(Instrument *instrument, ScpiRequest &request, bool resume)
{
    const quint32 bit = SParameters::traceBitFromName(request.argument(0));
    if (!bit)
        return request.raiseEsr(Esr::ExecutionError);
    SweepEngine &engine = instrument->sweepEngine();
    SweepSettings settings = engine.settings();
    settings.traceMask = resume ? (settings.traceMask | bit) : (settings.traceMask & ~bit);
    engine.applySettings(settings);
}

// The formatted text of each trace, kept while the data behind it stay the same: a client
// polling faster than the sweep measures gets the same bytes without formatting them again.
struct TextTraceCache
{
    struct Entry
    {
        bool valid = false;
        SweepEngine::TextSnapshot snapshot;
        QByteArray text;
    };
    std::array<Entry, 16> entries; // by trace bit
    // The X column by point: the grid stays while the configuration does, so every sweep and
    // every trace reuses its text.
    QVector<double> xValues;
    QVector<QByteArray> xTexts;

    const QByteArray &xText(int index, double x)
    {
        if (index >= xValues.size()) {
            xValues.resize(index + 1);
            xTexts.resize(index + 1);
        } else if (xValues.at(index) == x && !xTexts.at(index).isEmpty()) {
            return xTexts.at(index); // equal values (0 and -0 alike) have equal text
        }
        xValues[index] = x;
        xTexts[index] = MeasurementText::formatNumber(x);
        return xTexts.at(index);
    }
};

QByteArray formatTextTrace(SweepEngine &engine, TextTraceCache &cache, quint32 bit)
{
    const QVector<SweepEngine::TracePoint> points = engine.textTrace(bit);
    QByteArray text;
    text.reserve(points.size() * 48);
    for (int i = 0; i < points.size(); ++i) {
        const SweepEngine::TracePoint &point = points.at(i);
        if (i > 0)
            text.append(',');
        text.append('[');
        text.append(cache.xText(i, point.x));
        text.append(',');
        MeasurementText::appendFloat(text, point.real);
        text.append(',');
        MeasurementText::appendFloat(text, point.imag);
        text.append(']');
    }
    return text;
}

QByteArray textTrace(SweepEngine &engine, TextTraceCache &cache, quint32 bit)
{
    const SweepEngine::TextSnapshot snapshot = engine.textSnapshot();
    TextTraceCache::Entry &entry = cache.entries[bit & 15u];
    if (!entry.valid || entry.snapshot != snapshot) {
        entry.text = formatTextTrace(engine, cache, bit);
        entry.snapshot = snapshot;
        entry.valid = true;
    }
    return entry.text;
}

void replyFrame(Instrument &instrument, ScpiRequest &request)
{
    QByteArray frame;
    instrument.sweepEngine().noteTraceRequest(true);
    const SweepEngine::FrameStatus status = instrument.sweepEngine().latestFrame(&frame);
    const QByteArray fault = instrument.takeCountedKnob("frame.fault");
    if (fault == "NODATA" || status == SweepEngine::FrameStatus::NoData)
        return request.replyLine("NO_DATA");
    bool ok = false;
    const qint64 knobLimit = instrument.knob("frame.replylimit").trimmed().toLongLong(&ok);
    const qint64 limit = ok && knobLimit > 0 ? knobLimit : MaxReplyBytes;
    if (fault == "TOOLARGE" || blockSize(frame.size()) > limit)
        return request.replyLine("PAYLOAD_TOO_LARGE");

    if (fault == "CRC") {
        TraceFrame::putU32(frame.data() + TraceFrame::CrcOffset,
                           TraceFrame::getU32(frame.constData() + TraceFrame::CrcOffset) ^ 0x5A5A5A5Au);
    } else if (fault == "FLAGS") {
        const quint32 flags = TraceFrame::getU32(frame.constData() + 8);
        TraceFrame::putU32(frame.data() + 8, (flags & ~TraceFrame::Complete) | TraceFrame::Terminal);
        TraceFrame::refreshCrc(frame);
    } else if (fault == "NAN") {
        // The first sample after the X grid.
        const quint32 points = TraceFrame::getU32(frame.constData() + 80);
        TraceFrame::putF32(frame.data() + TraceFrame::HeaderSize + 8 * int(points),
                           std::numeric_limits<float>::quiet_NaN());
        TraceFrame::refreshCrc(frame);
    } else if (fault == "TRUNCATE") {
        frame.chop(qMin(8, frame.size() - 1));
    } else if (fault == "SHORTBLOCK") {
        const QByteArray length = QByteArray::number(frame.size());
        return request.replyLine('#' + QByteArray::number(length.size()) + length +
                                 frame.left(frame.size() / 2));
    }
    request.replyBlock(frame);
}

} // namespace

void registerTraceCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    auto *dataChannel = new TraceDataChannel(instrument, &instrument);
    auto textCache = std::make_shared<TextTraceCache>();

    registry.add(":VNA:TRACe:RESUME", [model](ScpiRequest &request) { setTrace(model, request, true); });
    registry.add(":VNA:TRACe:PAUSE", [model](ScpiRequest &request) { setTrace(model, request, false); });
    registry.add(":VNA:TRACe:PAUSED?", [model](ScpiRequest &request) {
        const quint32 bit = SParameters::traceBitFromName(request.argument(0));
        if (!bit)
            return request.replyError();
        request.replyLine(MeasurementText::booleanText(!(model->sweepEngine().settings().traceMask & bit)));
    });
    registry.add(":VNA:TRACe:DATA?", [model, textCache](ScpiRequest &request) {
        const quint32 bit = SParameters::traceBitFromName(request.argument(0));
        if (!bit)
            return request.replyError();
        model->sweepEngine().noteTraceRequest(false);
        request.replyLine(textTrace(model->sweepEngine(), *textCache, bit));
    });
    registry.add(":VNA:TRACe:FRAME?", [model](ScpiRequest &request) { replyFrame(*model, request); });
    registry.add(":VNA:TRACe:SUBScribe?", [dataChannel](ScpiRequest &request) {
        if (request.argument(0).trimmed().toUpper() != "DISPLAY")
            return request.replyError();
        TraceDataChannel::Subscription subscription;
        if (!dataChannel->subscribe(&subscription))
            return request.replyError("EXEC_ERROR");
        request.replyLine(QByteArray::number(subscription.id) + ',' + QByteArray::number(subscription.port) +
                          ',' + subscription.token);
    });
}
