/*
 * Checks how a port extension is derived from a simulated line and how it is then taken out of
 * measured data. The first test compares the derived delay with the one calculated from the
 * device's line length. The second configures a model from text fields and runs a reading through
 * the processing object it returns.
 */
#include "model/deviceundertest.h"
#include "model/portextensionmodel.h"

#include <QtTest>
#include <cmath>

class SimPortExtensionTest : public QObject
{
    Q_OBJECT

private slots:
    void measurementFollowsLineLength_data();
    void measurementFollowsLineLength();
    void processingMovesReferencePlane();
};

void SimPortExtensionTest::measurementFollowsLineLength_data()
{
    QTest::addColumn<quint32>("port");
    QTest::addColumn<bool>("open");
    QTest::newRow("open port 1") << 1u << true;
    QTest::newRow("short port 1") << 1u << false;
    QTest::newRow("open port 2") << 2u << true;
}

void SimPortExtensionTest::measurementFollowsLineLength()
{
    QFETCH(quint32, port);
    QFETCH(bool, open);
    BandPassFilterDut dut;
    const BandPassFilterDut::Parameters &p = dut.parameters();
    const double length = port == 1 ? p.port1LineM : p.port2LineM;
    // One-way delay: length over the speed of light, slowed by the square root of the
    // permittivity.
    const double expected = length * std::sqrt(p.effectivePermittivity) / 299792458.0;
    const PortExtensionModel::Result result = PortExtensionModel::deriveResult(port, open, dut);
    QCOMPARE(result.port, port);
    // The launch capacitance adds a little; the line dominates.
    QVERIFY2(std::fabs(result.delayS - expected) < 0.05 * expected,
             qPrintable(QStringLiteral("%1 vs %2").arg(result.delayS).arg(expected)));
    QVERIFY(result.dcLossDb >= 0.0 && result.referenceLossOffsetDb > 0.0);
}

void SimPortExtensionTest::processingMovesReferencePlane()
{
    PortExtensionModel model;
    QVERIFY(!model.processing(nullptr)); // nothing on: raw data stay raw
    // Seven fields for each port; port 1 is on with 100 ps, port 2 is off.
    const QList<QByteArray> fields = QByteArray("1,1e-10,0.7,0,0,0,1e9,0,0,0.76,0,0,0,1e9").split(',');
    QVERIFY(model.setConfig(fields));
    QVERIFY(model.isActive());
    // A zero in the third field is refused, and the accepted configuration stays in force for the
    // checks below.
    QVERIFY(!model.setConfig(QByteArray("1,1e-10,0,0,0,0,1e9,0,0,0.76,0,0,0,1e9").split(',')));

    const auto processing = model.processing(nullptr);
    QVERIFY(processing);
    QCOMPARE(processing->dataStage(), quint8(2));
    // An open behind 100 ps of line, seen through that line, is an open again.
    const double f = 1e9;
    SMatrix raw;
    // The wave passes the line twice: 2 * 360 degrees * 1e9 * 1e-10 is a turn of -72 degrees.
    raw.s11 = std::polar(1.0, -2.0 * 2.0 * SParameters::Pi * f * 1e-10);
    raw.s22 = 0.5;
    const SMatrix corrected = processing->process(f, raw);
    QVERIFY(std::abs(corrected.s11 - Complex(1.0)) < 1e-12);
    // Port 2 is off, so its value passes unchanged.
    QCOMPARE(corrected.s22, Complex(0.5));
    // Rewrapping keeps a single extension, never a stack.
    QCOMPARE(model.processing(processing)->process(f, raw).s11, corrected.s11);
    // Switched off, the model also drops an extension that is handed to it.
    model.setActive(false);
    QVERIFY(!model.processing(processing));
}

QTEST_APPLESS_MAIN(SimPortExtensionTest)
#include "tst_simportextension.moc"
