// The simulated instrument's number text: the trace numbers are written by our own writer and
// must be, byte for byte, what QByteArray::number(v, 'g', 9) wrote before it.
#include "commands/measurementtext.h"

#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
QByteArray qtText(float value)
{
    return QByteArray::number(double(value), 'g', 9);
}

float fromBits(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The first value that differs, as "value: ours != Qt's", or empty.
template <typename Next> QByteArray firstDifference(int count, Next next)
{
    for (int i = 0; i < count; ++i) {
        const float value = next(i);
        const QByteArray ours = MeasurementText::formatFloat(value);
        const QByteArray theirs = qtText(value);
        if (ours != theirs)
            return QByteArray::number(double(value), 'a') + ": " + ours + " != " + theirs;
    }
    return QByteArray();
}
} // namespace

class SimTextTest : public QObject
{
    Q_OBJECT

private slots:
    void floatTextIsQtsText_data();
    void floatTextIsQtsText();
    void randomFloatsGiveQtsText();
    void exactHalvesRoundAsQtDoes();
    void appendsBehindWhatIsThere();
};

void SimTextTest::floatTextIsQtsText_data()
{
    QTest::addColumn<float>("value");
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("zero") << 0.0f;
    QTest::newRow("negative zero") << -0.0f;
    QTest::newRow("smallest subnormal") << std::numeric_limits<float>::denorm_min();
    QTest::newRow("largest subnormal") << fromBits(0x007FFFFFu);
    QTest::newRow("negative subnormal") << -fromBits(0x00012345u);
    QTest::newRow("smallest normal") << std::numeric_limits<float>::min();
    QTest::newRow("largest") << std::numeric_limits<float>::max();
    QTest::newRow("negative largest") << -std::numeric_limits<float>::max();
    QTest::newRow("inf") << inf;
    QTest::newRow("-inf") << -inf;
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("-nan") << -std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("one") << 1.0f;
    QTest::newRow("half") << 0.5f;
    QTest::newRow("-0.1") << -0.1f;
    QTest::newRow("third") << 1.0f / 3.0f;
    QTest::newRow("1e-4, last plain") << 1e-4f;
    QTest::newRow("below 1e-4, first with exponent") << std::nextafter(1e-4f, 0.0f);
    QTest::newRow("1e9, first with exponent") << 1e9f;
    QTest::newRow("below 1e9, rounds up to it") << std::nextafter(1e9f, 0.0f);
    QTest::newRow("999999936, last plain") << 999999936.0f;
    QTest::newRow("123456789 as a float") << 123456789.0f;
    QTest::newRow("16777216") << 16777216.0f;
    QTest::newRow("whole with trailing zeros") << 120000.0f;
    QTest::newRow("10.0 from 9.99999999") << 9.99999999f;
    QTest::newRow("exponent 2 digits") << 3.0e-38f;
    QTest::newRow("1e-36") << 1e-36f;
    QTest::newRow("1e-37, left to Qt") << 1e-37f;
    // Every power of ten a float comes near, and its neighbours: the decimal exponent is
    // guessed from the binary one and must be put right on either side.
    for (int k = -38; k <= 38; ++k) {
        const float p = float(std::pow(10.0, k));
        QTest::addRow("1e%d", k) << p;
        QTest::addRow("1e%d down", k) << std::nextafter(p, 0.0f);
        QTest::addRow("1e%d up", k) << std::nextafter(p, inf);
        QTest::addRow("-1e%d down", k) << -std::nextafter(p, 0.0f);
    }
    // Powers of two: the binary exponent's own edges.
    for (int e = -126; e <= 127; e += 7)
        QTest::addRow("2^%d", e) << std::ldexp(1.0f, e);
}

void SimTextTest::floatTextIsQtsText()
{
    QFETCH(float, value);
    QCOMPARE(MeasurementText::formatFloat(value), qtText(value));
}

void SimTextTest::randomFloatsGiveQtsText()
{
    QRandomGenerator random(20261219);
    // Any bit pattern: every exponent, sign and special alike.
    QCOMPARE(firstDifference(400000, [&](int) { return fromBits(random.generate()); }), QByteArray());
    // What traces hold: magnitudes from the noise floor to a little gain, either sign.
    QCOMPARE(firstDifference(400000,
                             [&](int i) {
                                 const float magnitude =
                                     float(std::pow(10.0, -8.0 + 9.0 * random.generateDouble()));
                                 return (i & 1) ? -magnitude : magnitude;
                             }),
             QByteArray());
    // Short decimals, whose float is just off the decimal (3.3 is 3.29999995...).
    QCOMPARE(firstDifference(200000,
                             [&](int) {
                                 return float(double(random.bounded(-1000000, 1000000)) *
                                              std::pow(10.0, random.bounded(-12, 6)));
                             }),
             QByteArray());
}

// A float whose exact value has ten significant digits ending in 5 sits halfway between two
// nine-digit texts; Qt takes the one away from zero where printf would take the even one. They
// are m / 2^k with m odd, k <= 14 and m * 5^k of ten digits.
void SimTextTest::exactHalvesRoundAsQtDoes()
{
    QCOMPARE(MeasurementText::formatFloat(std::ldexp(1.0f, -14)), QByteArray("6.10351563e-05"));
    QCOMPARE(MeasurementText::formatFloat(1000000.125f), QByteArray("1000000.13"));
    QCOMPARE(MeasurementText::formatFloat(-1000000.125f), QByteArray("-1000000.13"));
    QRandomGenerator random(37);
    quint64 fivePower = 1;
    for (int k = 1; k <= 14; ++k) {
        fivePower *= 5;
        const quint64 low = (1000000000ull + fivePower - 1) / fivePower;
        const quint64 high = qMin<quint64>((10000000000ull - 1) / fivePower + 1, 1ull << 24);
        if (low >= high)
            continue;
        // All of them where they are few, a sample where they are millions.
        const quint64 span = high - low;
        const int count = int(qMin<quint64>(span, 20000));
        const QByteArray difference = firstDifference(count, [&](int i) {
            quint64 m = span <= 20000 ? low + quint64(i) : low + random.generate64() % span;
            m |= 1;
            if (m >= high)
                m -= 2;
            const float value = std::ldexp(float(m), -k);
            return (i & 1) ? -value : value;
        });
        QVERIFY2(difference.isEmpty(), difference.constData());
    }
}

void SimTextTest::appendsBehindWhatIsThere()
{
    QByteArray text("[10000000,");
    MeasurementText::appendFloat(text, -0.25f);
    text.append(',');
    MeasurementText::appendFloat(text, std::numeric_limits<float>::quiet_NaN());
    QCOMPARE(text, QByteArray("[10000000,-0.25,nan"));
}

QTEST_GUILESS_MAIN(SimTextTest)
#include "tst_simtext.moc"
