#include "production/testdevicerecords.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace {

TestFrameHeader goodPcbaHeader()
{
    TestFrameHeader h;
    h.flags = TestFrameHeader::Complete | TestFrameHeader::Terminal | TestFrameHeader::Atomic;
    h.deviceSession = 1;
    h.pointCount = 1001;
    h.traceMask = 15;
    h.averageTarget = 1;
    h.averageLevel = 1;
    h.startHz = 100000.0;
    h.stopHz = 6e9;
    h.ifbwHz = 10000.0;
    return h;
}

} // namespace

class ProductionTest : public QObject
{
    Q_OBJECT

private slots:
    void pcbaFrameHeader_data();
    void pcbaFrameHeader();
};

void ProductionTest::pcbaFrameHeader_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QStringList>("mismatches");
    QTest::addColumn<QStringList>("warnings");
    const QString pll = QStringLiteral("PLL was not locked during the measurement; the result is for reference only");
    QTest::newRow("good") << 0 << QStringList() << QStringList();
    QTest::newRow("running") << 1 << QStringList{"Running=true"} << QStringList();
    QTest::newRow("PLL only warns") << 2 << QStringList() << QStringList{pll};
    QTest::newRow("mask 7") << 3 << QStringList{"S-parameter mask=0x7, expected 0xf"} << QStringList();
    QTest::newRow("no flags") << 4 << QStringList{"Missing Atomic", "Missing Complete", "Missing Terminal"}
                              << QStringList();
    QTest::newRow("stop 0.6 Hz off") << 5 << QStringList{"Stop frequency=6000000000.6 Hz, expected 6000000000"}
                                     << QStringList();
    QTest::newRow("start 0.5 Hz off is fine") << 6 << QStringList() << QStringList();
    QTest::newRow("average not reached") << 7 << QStringList{"Average level=0 has not reached target 1"}
                                         << QStringList();
    QTest::newRow("IFBW NaN") << 8 << QStringList{"IFBW=nan Hz, expected 10000"} << QStringList();
    QTest::newRow("point count and sweep type")
        << 9 << QStringList{"Sweep type=1, expected 0", "Point count=1000, expected 1001"} << QStringList();
}

void ProductionTest::pcbaFrameHeader()
{
    QFETCH(int, change);
    TestFrameHeader h = goodPcbaHeader();
    switch (change) {
    case 1: h.flags |= TestFrameHeader::Running; break;
    case 2: h.flags |= TestFrameHeader::Unlocked; break;
    case 3: h.traceMask = 7; break;
    case 4: h.flags = 0; break;
    case 5: h.stopHz = 6e9 + 0.6; break;
    case 6: h.startHz = 100000.5; break;
    case 7: h.averageLevel = 0; break;
    case 8: h.ifbwHz = std::numeric_limits<double>::quiet_NaN(); break;
    case 9: h.sweepType = 1; h.pointCount = 1000; break;
    default: break;
    }
    const FrameHeaderFindings found = checkPcbaFrameHeader(pcbaFrameView(h));
    QTEST(found.mismatches, "mismatches");
    QTEST(found.warnings, "warnings");
}

QTEST_GUILESS_MAIN(ProductionTest)
#include "tst_production.moc"
