#ifndef LUMETRA_TESTS_BIGENDIANFIELDS_H
#define LUMETRA_TESTS_BIGENDIANFIELDS_H

#include <QByteArray>
#include <QtEndian>
#include <cstring>

// Readers for the big-endian fields of a binary frame at a byte offset; the caller checks that
// the frame is long enough.
namespace BigEndianFields {

inline quint16 u16(const QByteArray &b, int at)
{
    return qFromBigEndian<quint16>(b.constData() + at);
}

inline quint32 u32(const QByteArray &b, int at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

inline quint64 u64(const QByteArray &b, int at)
{
    return qFromBigEndian<quint64>(b.constData() + at);
}

inline double f64(const QByteArray &b, int at)
{
    const quint64 bits = u64(b, at);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline float f32(const QByteArray &b, int at)
{
    const quint32 bits = u32(b, at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace BigEndianFields

#endif
