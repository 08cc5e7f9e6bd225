#ifndef TESSORAD_MODEL_TRACEFRAME_H
#define TESSORAD_MODEL_TRACEFRAME_H

#include <QByteArray>
#include <QVector>
#include <QtGlobal>
#include <array>

// The binary trace frame "VTF1": a 136-byte big-endian header, the X grid as f64 and, for each
// trace of the mask in the order S11, S21, S12, S22, the real parts then the imaginary parts as
// f32. The CRC-32 (zlib) covers the whole frame with its own field taken as zero.
namespace TraceFrame {
constexpr int HeaderSize = 136;
constexpr int MaxFrameSize = 4194304;
constexpr int CrcOffset = 132;

constexpr quint32 Complete = 1u << 0;
constexpr quint32 Terminal = 1u << 1;
constexpr quint32 Atomic = 1u << 2;
constexpr quint32 Running = 1u << 8;
constexpr quint32 Unlocked = 1u << 9;
constexpr quint32 Overload = 1u << 10;
constexpr quint32 Unleveled = 1u << 11;

struct Header
{
    quint32 flags = Atomic;
    quint8 dataStage = 0;
    quint8 sweepType = 0;
    QByteArray serverIdentity; // 16 bytes; shorter ones are padded with zeros
    quint64 deviceSession = 0;
    quint64 configGeneration = 0;
    quint64 processingGeneration = 0;
    quint64 controlGeneration = 0;
    quint64 physicalSweep = 0;
    quint64 sequence = 0;
    quint32 traceMask = 0;
    quint32 averageTarget = 1;
    quint32 averageLevel = 0;
    double start = 0.0;
    double stop = 0.0;
    double ifBandwidth = 0.0;
    double position = 0.0;
};

// Per slot (S11, S21, S12, S22) the real and imaginary parts; slots outside the mask are ignored.
struct Traces
{
    std::array<QVector<float>, 4> real;
    std::array<QVector<float>, 4> imag;
};

// Payload bytes for this mask and point count.
quint64 payloadSize(quint32 traceMask, quint32 points);
// The frame size for this mask and point count.
quint64 frameSize(quint32 traceMask, quint32 points);

// Encodes a frame; the point count is the size of x.
QByteArray encode(const Header &header, const QVector<double> &x, const Traces &traces);

// CRC-32 over the frame with the CRC field taken as zero.
quint32 crc(const QByteArray &frame);
// Writes crc() into the CRC field (after a deliberate edit of the bytes).
void refreshCrc(QByteArray &frame);

// Big-endian helpers for writing and checking the layout.
void putU16(char *at, quint16 value);
void putU32(char *at, quint32 value);
void putU64(char *at, quint64 value);
void putF64(char *at, double value);
void putF32(char *at, float value);
quint32 getU32(const char *at);
} // namespace TraceFrame

#endif
