/*
 * Checks how sets of electronic calibration coefficients become calibration setup documents, and
 * how the unit is recognised among USB devices. The helpers build the coefficient sets by hand, so
 * no device is needed. The tests pass these sets to the one-port and two-port builders, then walk
 * the resulting JSON or compare the exact error text. A failed build shows as an empty object,
 * with the reason in the error string.
 */
#include "calibration/ecalsetupdocument.h"
#include "ecaltests.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fills three points at 1, 2 and 3 GHz. A point holds ports * ports values, so a one-port standard
// gets 1 value and a through gets 4.
ElectronicCalibrationCoefficient coefficient(const QString &name, int ports)
{
    ElectronicCalibrationCoefficient c;
    c.name = name;
    c.portCount = ports;
    for (int i = 0; i < 3; ++i) {
        ElectronicCalibrationCoefficientPoint p;
        p.frequencyHz = 1e9 * (i + 1);
        p.values.fill(std::complex<double>(0.5, -0.1), ports * ports);
        c.points << p;
    }
    return c;
}

// Enters an open, short and load per port, under the same name the coefficient itself carries.
// With through set, ports needs at least two entries, since the through is named after the first
// two.
ElectronicCalibrationCoefficients coefficientsFor(const QVector<int> &ports, bool through)
{
    ElectronicCalibrationCoefficients c;
    c.serialNumber = QStringLiteral("SN9");
    for (const int p : ports) {
        for (const char *s : {"OPEN", "SHORT", "LOAD"})
            c.coefficients.insert(coefficientName(p, QLatin1String(s)),
                                  coefficient(coefficientName(p, QLatin1String(s)), 1));
    }
    if (through)
        c.coefficients.insert(throughCoefficientName(ports.at(0), ports.at(1)),
                              coefficient(throughCoefficientName(ports.at(0), ports.at(1)), 2));
    return c;
}

} // namespace

void EcalSetupTest::onePortDocument()
{
    QString error;
    // The first number is the port the measurements are recorded for, the second the unit port
    // whose coefficients are used: 2 shows up in the measurement data, 3 in the standard's name
    // and in P3_LOAD.
    const QJsonObject doc = buildOnePortSetupDocument(coefficientsFor({3}, false), 2, 3, &error);
    QVERIFY2(!doc.isEmpty(), qPrintable(error));
    QCOMPARE(doc.value(QStringLiteral("format")).toInt(), 3);
    const QJsonArray standards =
        doc.value(QStringLiteral("calkit")).toObject().value(QStringLiteral("standards")).toArray();
    QCOMPARE(standards.size(), 3);
    QCOMPARE(standards.at(0)
                 .toObject()
                 .value(QStringLiteral("params"))
                 .toObject()
                 .value(QStringLiteral("name"))
                 .toString(),
             QStringLiteral("ECal Port 3 Open"));
    QCOMPARE(standards.at(2)
                 .toObject()
                 .value(QStringLiteral("params"))
                 .toObject()
                 .value(QStringLiteral("touchstone"))
                 .toObject()
                 .value(QStringLiteral("filename"))
                 .toString(),
             QStringLiteral("ECal/P3_LOAD"));
    QVERIFY(standards.at(2)
                .toObject()
                .value(QStringLiteral("params"))
                .toObject()
                .value(QStringLiteral("Cfirst"))
                .isBool());
    for (const QJsonValue &m : doc.value(QStringLiteral("measurements")).toArray()) {
        QCOMPARE(m.toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("port")).toInt(),
                 2);
        // The document describes measurements still to be taken, so their point lists must be
        // empty.
        QVERIFY(m.toObject()
                    .value(QStringLiteral("data"))
                    .toObject()
                    .value(QStringLiteral("points"))
                    .toArray()
                    .isEmpty());
    }
    // Port 3 has its full set of coefficients, so this refusal comes from the first number, 3, and
    // not from missing data.
    QVERIFY(buildOnePortSetupDocument(coefficientsFor({3}, false), 3, 3, &error).isEmpty());
    QCOMPARE(error, QStringLiteral("Invalid one-port electronic calibration mapping"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ecal_setup.cal"));
    QVERIFY(!writeSetupDocument(path, QJsonObject(), &error));
    QCOMPARE(error, QStringLiteral("Calibration document is empty"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(writeSetupDocument(path, doc, &error));
}

void EcalSetupTest::twoPortReversedThrough()
{
    QString error;
    // Three one-port measurements for each of the two ports come first, so the through is entry 6,
    // the seventh.
    const QJsonObject doc = buildTwoPortSetupDocument(coefficientsFor({1, 2}, true), 2, 1, &error);
    QVERIFY2(!doc.isEmpty(), qPrintable(error));
    const QJsonArray measurements = doc.value(QStringLiteral("measurements")).toArray();
    QCOMPARE(measurements.size(), 7);
    const QJsonObject thru = measurements.at(6).toObject().value(QStringLiteral("data")).toObject();
    QVERIFY(thru.value(QStringLiteral("reverseStandard")).toBool());
    const QJsonObject params = doc.value(QStringLiteral("calkit"))
                                   .toObject()
                                   .value(QStringLiteral("standards"))
                                   .toArray()
                                   .at(6)
                                   .toObject()
                                   .value(QStringLiteral("params"))
                                   .toObject();
    // The display name follows the requested order 2-1, but the coefficient is stored as
    // P12_THROUGH. The reverseStandard flag carries the difference.
    QCOMPARE(params.value(QStringLiteral("name")).toString(), QStringLiteral("ECal Port 2-1 Through"));
    QCOMPARE(
        params.value(QStringLiteral("touchstone")).toObject().value(QStringLiteral("filename")).toString(),
        QStringLiteral("ECal/P12_THROUGH"));
    QVERIFY(!buildTwoPortSetupDocument(coefficientsFor({1, 2}, true), 1, 2, &error)
                 .value(QStringLiteral("measurements"))
                 .toArray()
                 .at(6)
                 .toObject()
                 .value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("reverseStandard"))
                 .toBool());
}

void EcalSetupTest::missingCoefficient()
{
    ElectronicCalibrationCoefficients c = coefficientsFor({1, 2}, true);
    c.coefficients.remove(QStringLiteral("P2_LOAD"));
    QString error;
    QVERIFY(buildTwoPortSetupDocument(c, 1, 2, &error).isEmpty());
    QCOMPARE(error, QStringLiteral("Missing coefficient P2_LOAD"));
    c = coefficientsFor({1, 2}, true);
    // The entry still exists here but holds no points, which has an error of its own, prefixed
    // with the coefficient's name.
    c.coefficients[QStringLiteral("P1_OPEN")].points.clear();
    QVERIFY(buildTwoPortSetupDocument(c, 1, 2, &error).isEmpty());
    QCOMPARE(error, QStringLiteral("P1_OPEN: Coefficient has no data points"));
}

void EcalSetupTest::presenceBySysfsIds()
{
    QTemporaryDir dir;
    // Lays out a device directory as sysfs does, with the ids as hex text ending in a newline. The
    // QFile objects close when the lambda ends, so the content is written before the next check.
    auto device = [&dir](const QString &name, const QByteArray &vendor, const QByteArray &product) {
        QDir(dir.path()).mkpath(name);
        QFile v(dir.filePath(name + QStringLiteral("/idVendor")));
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write(vendor + '\n');
        QFile p(dir.filePath(name + QStringLiteral("/idProduct")));
        QVERIFY(p.open(QIODevice::WriteOnly));
        p.write(product + '\n');
    };
    // Neither of these two may count: one has product id 4123, the other vendor id 0484. Vendor
    // and product must match as a pair, as 0483 with 4122 does.
    device(QStringLiteral("1-1"), "1209", "4123");
    device(QStringLiteral("1-2"), "0484", "4122");
    QVERIFY(!isCalibrationUnitPresent(dir.path()));
    device(QStringLiteral("1-3"), "0483", "4122");
    QVERIFY(isCalibrationUnitPresent(dir.path()));
}
