/*
 * Serialises one sweep of trace data into a big-endian binary frame and computes its checksum.
 * encode sizes the frame from the mask and the point count, fills a plain buffer through the put
 * helpers, and has refreshCrc write the last header field once everything else is in place. The
 * field offsets are literals, so a layout change must move them together with HeaderSize and
 * CrcOffset.
 */
#include "model/traceframe.h"

#include <QtEndian>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace TraceFrame {

void putU16(char *at, quint16 value)
{
    qToBigEndian(value, at);
}

void putU32(char *at, quint32 value)
{
    qToBigEndian(value, at);
}

void putU64(char *at, quint64 value)
{
    qToBigEndian(value, at);
}

void putF64(char *at, double value)
{
    quint64 bits;
    // Copies the bit pattern; a pointer cast would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    qToBigEndian(bits, at);
}

void putF32(char *at, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToBigEndian(bits, at);
}

quint32 getU32(const char *at)
{
    return qFromBigEndian<quint32>(at);
}

quint64 payloadSize(quint32 traceMask, quint32 points)
{
    // Bits above the four slots add nothing. A trace costs 8 bytes per point like X, as two f32:
    // mask 5 with 201 points gives (1 + 2) * 201 * 8 = 4824.
    const quint64 traces = quint64(qPopulationCount(traceMask & 15u));
    return (1 + traces) * quint64(points) * 8;
}

quint64 frameSize(quint32 traceMask, quint32 points)
{
    return HeaderSize + payloadSize(traceMask, points);
}

QByteArray encode(const Header &h, const QVector<double> &x, const Traces &traces)
{
    // Indexed by slot. The bits do not ascend, so payload order follows this table and not the bit
    // order of the mask.
    static constexpr quint32 SlotBits[4] = {1, 4, 8, 2}; // S11, S21, S12, S22
    const quint32 points = quint32(x.size());
    const quint32 mask = h.traceMask & 15u;
    // Built in a plain buffer: writing through QByteArray::data() trips a false overflow warning.
    const size_t total = size_t(frameSize(mask, points));
    // The zero fill also defines the header bytes that nothing below writes, such as 14 and 15 and
    // the tail of a short identity.
    std::vector<char> buffer(total, '\0');
    char *p = buffer.data();

    std::memcpy(p, "VTF1", 4);
    putU16(p + 4, 1);
    putU16(p + 6, HeaderSize);
    putU32(p + 8, h.flags);
    p[12] = char(h.dataStage);
    p[13] = char(h.sweepType);
    std::memcpy(p + 16, h.serverIdentity.constData(), size_t(qMin(16, h.serverIdentity.size())));
    putU64(p + 32, h.deviceSession);
    putU64(p + 40, h.configGeneration);
    putU64(p + 48, h.processingGeneration);
    putU64(p + 56, h.controlGeneration);
    putU64(p + 64, h.physicalSweep);
    putU64(p + 72, h.sequence);
    putU32(p + 80, points);
    putU32(p + 84, mask);
    putU32(p + 88, h.averageTarget);
    putU32(p + 92, h.averageLevel);
    putF64(p + 96, h.start);
    putF64(p + 104, h.stop);
    putF64(p + 112, h.ifBandwidth);
    putF64(p + 120, h.position);
    putU32(p + 128, quint32(total - HeaderSize));

    char *out = p + HeaderSize;
    for (quint32 i = 0; i < points; ++i, out += 8)
        putF64(out, x.at(int(i)));
    for (int slot = 0; slot < 4; ++slot) {
        if (!(mask & SlotBits[slot]))
            continue;
        const QVector<float> *parts[2] = {&traces.real[size_t(slot)], &traces.imag[size_t(slot)]};
        for (const QVector<float> *part : parts) {
            // A part shorter than x is filled up with zeros and a longer one cut, so `out`
            // advances exactly as far as frameSize counted.
            for (quint32 i = 0; i < points; ++i, out += 4)
                putF32(out, i < quint32(part->size()) ? part->at(int(i)) : 0.0f);
        }
    }
    QByteArray frame(buffer.data(), int(total));
    refreshCrc(frame);
    return frame;
}

quint32 crc(const QByteArray &frame)
{
    static const Bytef zeros[4] = {0, 0, 0, 0};
    const Bytef *bytes = reinterpret_cast<const Bytef *>(frame.constData());
    uLong value = crc32(0L, Z_NULL, 0);
    // Too short to hold a CRC field, so the bytes are summed as they are.
    if (frame.size() < HeaderSize)
        return quint32(crc32(value, bytes, uInt(frame.size())));
    value = crc32(value, bytes, CrcOffset);
    // Stands in for the stored field, which makes the result the same before and after refreshCrc
    // writes it.
    value = crc32(value, zeros, 4);
    value = crc32(value, bytes + HeaderSize, uInt(frame.size() - HeaderSize));
    return quint32(value);
}

void refreshCrc(QByteArray &frame)
{
    if (frame.size() >= HeaderSize)
        putU32(frame.data() + CrcOffset, crc(frame));
}

} // namespace TraceFrame
