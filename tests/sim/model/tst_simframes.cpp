// The binary trace frame as the server encodes it, checked byte by byte against the layout.
#include "bigendianfields.h"
#include "model/traceframe.h"

#include <QTest>
#include <zlib.h>

namespace {
using BigEndianFields::f32;
using BigEndianFields::f64;
using BigEndianFields::u16;
using BigEndianFields::u32;
using BigEndianFields::u64;
} // namespace

class SimFramesTest : public QObject
{
    Q_OBJECT

private slots:
    // Builds one full frame and reads each header field back at a fixed byte offset, so a field
    // that moves or changes width fails here.
    void headerFieldsSitAtTheirOffsets();
    void payloadFollowsTheSlotOrder_data();
    void payloadFollowsTheSlotOrder();
    void crcCoversTheFrameWithItsFieldZeroed();
};

void SimFramesTest::headerFieldsSitAtTheirOffsets()
{
    TraceFrame::Header h;
    // These four bits add up to the 0x407 expected at offset 8.
    h.flags = TraceFrame::Complete | TraceFrame::Terminal | TraceFrame::Atomic | TraceFrame::Overload;
    h.dataStage = 1;
    h.sweepType = 2;
    h.serverIdentity = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // Eight different bytes in one value make a wrong byte order or a dropped half visible;
    // sequence below also sets the top bit.
    h.deviceSession = 0x0102030405060708ull;
    h.configGeneration = 11;
    h.processingGeneration = 12;
    h.controlGeneration = 13;
    h.physicalSweep = 14;
    h.sequence = 0xF0E0D0C0B0A09080ull;
    h.traceMask = 15;
    h.averageTarget = 4;
    h.averageLevel = 3;
    h.start = 10e6;
    h.stop = 6e9;
    h.ifBandwidth = 1000.0;
    h.position = 123.5;
    TraceFrame::Traces traces;
    for (auto &part : traces.real)
        part = {0.5f, -0.25f};
    for (auto &part : traces.imag)
        part = {0.125f, 1.0f};
    const QByteArray frame = TraceFrame::encode(h, {10e6, 6e9}, traces);

    // Each point takes 8 bytes of x and 8 bytes (two floats) for each of four traces: 136 + 5 * 2
    // * 8 = 216.
    QCOMPARE(frame.size(), 136 + 5 * 2 * 8);
    QCOMPARE(frame.left(4), QByteArray("VTF1"));
    QCOMPARE(u16(frame, 4), quint16(1));
    QCOMPARE(u16(frame, 6), quint16(136));
    QCOMPARE(u32(frame, 8), 0x407u);
    QCOMPARE(quint8(frame.at(12)), quint8(1));
    QCOMPARE(quint8(frame.at(13)), quint8(2));
    // The two bytes between the sweep type and the identity must stay zero.
    QCOMPARE(frame.mid(14, 2), QByteArray(2, '\0'));
    QCOMPARE(frame.mid(16, 16), h.serverIdentity);
    QCOMPARE(u64(frame, 32), h.deviceSession);
    QCOMPARE(u64(frame, 40), quint64(11));
    QCOMPARE(u64(frame, 48), quint64(12));
    QCOMPARE(u64(frame, 56), quint64(13));
    QCOMPARE(u64(frame, 64), quint64(14));
    QCOMPARE(u64(frame, 72), h.sequence);
    // No count was set in h, so the 2 has to follow from the data handed to encode.
    QCOMPARE(u32(frame, 80), 2u);
    QCOMPARE(u32(frame, 84), 15u);
    QCOMPARE(u32(frame, 88), 4u);
    QCOMPARE(u32(frame, 92), 3u);
    QCOMPARE(f64(frame, 96), 10e6);
    QCOMPARE(f64(frame, 104), 6e9);
    QCOMPARE(f64(frame, 112), 1000.0);
    QCOMPARE(f64(frame, 120), 123.5);
    // The length counts the payload without the header: 216 - 136 = 80.
    QCOMPARE(u32(frame, 128), quint32(frame.size() - 136));
    QCOMPARE(f64(frame, 136), 10e6);
    QCOMPARE(f64(frame, 144), 6e9);
}

void SimFramesTest::payloadFollowsTheSlotOrder_data()
{
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<QList<int>>("present"); // slots in wire order
    // Mask bits and wire slots are numbered differently: bit value 2 is S22, yet it travels in
    // slot 3, after S21 and S12.
    QTest::newRow("S11 alone") << 1u << QList<int>{0};
    QTest::newRow("S22 alone comes from the last slot") << 2u << QList<int>{3};
    QTest::newRow("S21 and S12") << 12u << QList<int>{1, 2};
    QTest::newRow("all four, S22 last") << 15u << QList<int>{0, 1, 2, 3};
}

void SimFramesTest::payloadFollowsTheSlotOrder()
{
    QFETCH(quint32, mask);
    QFETCH(QList<int>, present);
    TraceFrame::Header h;
    h.traceMask = mask;
    TraceFrame::Traces traces;
    const int points = 3;
    for (int slot = 0; slot < 4; ++slot) {
        for (int i = 0; i < points; ++i) {
            // Each value names its slot and point: slot 2, point 1 holds 21 and -21. Slots outside
            // the mask are filled too, so encode has to skip them by the mask.
            traces.real[size_t(slot)].append(float(slot * 10 + i));
            traces.imag[size_t(slot)].append(float(-(slot * 10 + i)));
        }
    }
    const QByteArray frame = TraceFrame::encode(h, {1.0, 2.0, 3.0}, traces);
    QCOMPARE(quint64(frame.size()), TraceFrame::frameSize(mask, points));
    // The 1 stands for the x values. For mask 12 this gives (1 + 2) * 3 * 8 = 72 bytes.
    QCOMPARE(u32(frame, 128), quint32((1 + present.size()) * points * 8));
    int at = 136 + points * 8;
    for (int slot : present) {
        // A trace is a block of real parts followed by a block of imaginary parts, not interleaved
        // pairs.
        for (int i = 0; i < points; ++i, at += 4)
            QCOMPARE(f32(frame, at), float(slot * 10 + i));
        for (int i = 0; i < points; ++i, at += 4)
            QCOMPARE(f32(frame, at), float(-(slot * 10 + i)));
    }
    // Nothing may follow the last trace.
    QCOMPARE(at, frame.size());
}

void SimFramesTest::crcCoversTheFrameWithItsFieldZeroed()
{
    TraceFrame::Header h;
    h.traceMask = 1;
    TraceFrame::Traces traces;
    traces.real[0] = {0.75f};
    traces.imag[0] = {-0.5f};
    QByteArray frame = TraceFrame::encode(h, {1e9}, traces);
    QCOMPARE(frame.size(), 136 + 16);

    QByteArray zeroed = frame;
    // The CRC field is the last four bytes of the header, 132 to 135.
    std::memset(zeroed.data() + 132, 0, 4);
    const quint32 expected = quint32(crc32(
        crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(zeroed.constData()), uInt(zeroed.size())));
    QCOMPARE(u32(frame, 132), expected);
    // Here the field is still filled in, so crc has to count it as zero by itself.
    QCOMPARE(TraceFrame::crc(frame), expected);

    // Any changed byte changes the CRC; refreshing puts it right again.
    frame[150] = char(frame.at(150) ^ 0x01);
    // Byte 150 belongs to the imaginary part at 148 to 151, so the payload is covered as well.
    QVERIFY(TraceFrame::crc(frame) != expected);
    TraceFrame::refreshCrc(frame);
    QCOMPARE(u32(frame, 132), TraceFrame::crc(frame));
}

QTEST_GUILESS_MAIN(SimFramesTest)
#include "tst_simframes.moc"
