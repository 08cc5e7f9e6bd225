/*
 * Drives the electronic calibration unit's serial protocol against a simulated unit whose
 * command-line options select a fault or a firmware version. A test starts the fixture, opens its
 * port through ElectronicCalibrationUnit, and compares results, exact error texts and the commands
 * the simulator received. The port list used for detection is set for the whole class, so init and
 * cleanup reset it around each test. The fixture is created before the unit object and therefore
 * outlives it. The last tests exercise the line and version parsers without a unit.
 */
#include "calibration/electroniccalibrationunit.h"
#include "ecaltests.h"
#include "logcapture.h"
#include "orvacalfixture.h"

#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// QVERIFY returns without a value, so it cannot be used in a function that returns one. A failed
// start is just logged, and the test then fails where it first uses the port.
std::unique_ptr<OrvaCalFixture> startUnit(const QStringList &arguments)
{
    auto unit = std::make_unique<OrvaCalFixture>(arguments);
    if (!unit->start())
        qWarning() << "unit did not start:" << unit->errorString();
    return unit;
}

void listOnly(const QList<CalibrationUnitPortCandidate> &ports)
{
    // The list is captured by value because the enumerator is called after this function has
    // returned.
    ElectronicCalibrationUnit::setPortEnumerator([ports] { return ports; });
}

// Leaves the id flags at their defaults, so detection has the description to go by.
CalibrationUnitPortCandidate describedPort(const QString &name, const QString &description)
{
    CalibrationUnitPortCandidate c;
    c.portName = name;
    c.description = description;
    return c;
}

} // namespace

// Qt Test calls this before each test function and data row, so a port list set by another test
// cannot carry over.
void EcalUnitTest::init()
{
    ElectronicCalibrationUnit::setPortEnumerator(nullptr);
}

void EcalUnitTest::cleanup()
{
    ElectronicCalibrationUnit::setPortEnumerator(nullptr);
}

void EcalUnitTest::identityWithoutFirmwareField()
{
    // The model is empty and the identity reply has no firmware field here, so the version has to
    // be fetched with a query of its own.
    auto sim = startUnit({QStringLiteral("--vendor"), QStringLiteral("orvacal"), QStringLiteral("--model"),
                          QString(), QStringLiteral("--serial"), QStringLiteral("SN1"),
                          QStringLiteral("--firmware"), QStringLiteral("0.2.1")});
    QVERIFY(!sim->portName().isEmpty());
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    ElectronicCalibrationUnitInfo info;
    QVERIFY2(unit.queryInfo(&info, &error), qPrintable(error));
    QCOMPARE(info.vendor, QStringLiteral("orvacal"));
    QCOMPARE(info.model, QString());
    QCOMPARE(info.serialNumber, QStringLiteral("SN1"));
    QCOMPARE(info.firmwareVersion, QStringLiteral("0.2.1"));
    QCOMPARE(info.portCount, 2);
    QCOMPARE(info.temperatureStatus, QStringLiteral("READY"));
    QVERIFY(info.temperatureStable);
    QVERIFY(sim->receivedCommands().contains(QStringLiteral(":FIRMWARE?")));

    // With the firmware in the identity, nobody asks for it.
    auto withField =
        startUnit({QStringLiteral("--identity-firmware"), QStringLiteral("--serial"), QStringLiteral("SN2")});
    ElectronicCalibrationUnit second;
    QVERIFY2(second.open(withField->portName(), &error), qPrintable(error));
    QVERIFY(!withField->receivedCommands().contains(QStringLiteral(":FIRMWARE?")));

    // A closed unit sends nothing.
    unit.close();
    QVERIFY(!unit.writeCommand(QStringLiteral("*IDN?"), &error));
    QCOMPARE(error, QStringLiteral("Electronic calibration unit serial port is not open"));
}

void EcalUnitTest::portStateReadBackMismatch()
{
    auto sim = startUnit({QStringLiteral("--wrong-readback")});
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    // The open state has no partner port, given as 0, and passes even in this mode. The state name
    // may be lower case.
    QVERIFY2(unit.setPortState(1, QStringLiteral("open"), 0, &error), qPrintable(error));
    // The simulated unit answers THROUGH without the partner 2. Comparing the state name alone
    // would accept this, so the partner number has to be part of the comparison. The command list
    // below shows that the state was sent before the read-back failed.
    QVERIFY(!unit.setPortState(1, QStringLiteral("THROUGH"), 2, &error));
    QCOMPARE(error,
             QStringLiteral("Electronic calibration port 1 state mismatch: expected THROUGH 2, got THROUGH"));
    QVERIFY(sim->receivedCommands().contains(QStringLiteral(":PORT 1 THROUGH 2")));
}

void EcalUnitTest::refusalIsReported()
{
    // What is refused is the query for port 2, not the command that sets it, so the failure comes
    // from reading the state back.
    auto sim = startUnit({QStringLiteral("--refuse"), QStringLiteral(":PORT? 2")});
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    QVERIFY(!unit.resetPorts(2, &error));
    QCOMPARE(error, QStringLiteral("Electronic calibration unit returned ERROR 21 Command refused"));
    // Port 1 was still set although port 2 failed.
    QString state;
    QVERIFY(unit.readPortState(1, &state, &error));
    QCOMPARE(state, QStringLiteral("NONE"));
}

void EcalUnitTest::coefficientReadModeFollowsFirmware_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("streamed");
    // These two versions lie on either side of the limit 0.2.1, from which streaming is used.
    QTest::newRow("0.2.0 point by point") << QStringLiteral("0.2.0") << false;
    QTest::newRow("0.2.1 streamed") << QStringLiteral("0.2.1") << true;
}

void EcalUnitTest::coefficientReadModeFollowsFirmware()
{
    QFETCH(QString, firmware);
    QFETCH(bool, streamed);
    auto sim =
        startUnit({QStringLiteral("--firmware"), firmware, QStringLiteral("--points"), QStringLiteral("21")});
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    ElectronicCalibrationCoefficients c;
    QVERIFY2(unit.readTwoPortCoefficients(2, 1, &c, &error), qPrintable(error));
    // The ports were given as 2, 1, yet the through is named P12. It sorts first because '2' comes
    // before '_' in the character order.
    QCOMPARE(c.coefficients.keys(),
             (QList<QString>{QStringLiteral("P12_THROUGH"), QStringLiteral("P1_LOAD"),
                             QStringLiteral("P1_OPEN"), QStringLiteral("P1_SHORT"), QStringLiteral("P2_LOAD"),
                             QStringLiteral("P2_OPEN"), QStringLiteral("P2_SHORT")}));
    QCOMPARE(c.coefficients.value(QStringLiteral("P12_THROUGH")).points.size(), 21);
    // A two-port point holds 2 * 2 = 4 values.
    QCOMPARE(c.coefficients.value(QStringLiteral("P12_THROUGH")).points.first().values.size(), 4);
    double start = 0.0;
    double stop = 0.0;
    QVERIFY(commonCoefficientRange(c, &start, &stop));
    QCOMPARE(start, 10e6);
    QCOMPARE(stop, 6e9);
    const QStringList commands = sim->receivedCommands();
    bool byPoints = false;
    // One point query is enough to show that the data was not streamed.
    for (const QString &line : commands)
        byPoints = byPoints || line.startsWith(QLatin1String(":COEFF:NUM?"));
    QCOMPARE(byPoints, !streamed);
}

void EcalUnitTest::endlessStreamEndsAtCap()
{
    auto sim =
        startUnit({QStringLiteral("--endless-stream"), QStringLiteral("--points"), QStringLiteral("11")});
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    ElectronicCalibrationCoefficient c;
    // Called directly, the stream read reports the cap. readOnePortCoefficients below gets past
    // the same failure by switching to point queries.
    QVERIFY(!unit.readCoefficientStream(QStringLiteral("FACTORY"), QStringLiteral("P1_OPEN"), 1, &c, &error));
    QCOMPARE(error, QStringLiteral("Electronic calibration coefficient P1_OPEN has more than 20000 points"));
    // A failed read hands out no partial data.
    QVERIFY(c.points.isEmpty());
    // The unit goes on streaming; the next reply must not be taken from the stream.
    ElectronicCalibrationUnitInfo info;
    QVERIFY2(unit.queryInfo(&info, &error), qPrintable(error));
    QCOMPARE(info.serialNumber, QStringLiteral("SN1"));
    // The whole read falls back to point by point and still succeeds.
    ElectronicCalibrationCoefficients all;
    QVERIFY2(unit.readOnePortCoefficients(1, &all, &error), qPrintable(error));
    QCOMPARE(all.coefficients.value(QStringLiteral("P1_OPEN")).points.size(), 11);
}

// One part of the program talks to the unit at a time: a second opener is told plainly that the
// unit is busy (not QSerialPort's bare permission error on its lock file), and sends nothing.
void EcalUnitTest::secondOwnerIsToldTheUnitIsBusy()
{
    auto sim = startUnit({});
    ElectronicCalibrationUnit first;
    QString error;
    QVERIFY2(first.open(sim->portName(), &error), qPrintable(error));
    // Counted after the first open, so what that open sent is not mistaken for traffic from the
    // second.
    const int commands = sim->receivedCommands().size();
    ElectronicCalibrationUnit second;
    // With zero the second opener gives up at once instead of waiting for the port.
    second.setClaimWait(0);
    QVERIFY(!second.open(sim->portName(), &error));
    QCOMPARE(error, QStringLiteral("The electronic calibration unit on %1 is busy").arg(sim->portName()));
    QCOMPARE(sim->receivedCommands().size(), commands);
    ElectronicCalibrationUnitInfo info;
    QVERIFY2(first.queryInfo(&info, &error), qPrintable(error));
    first.close();
    QVERIFY2(second.open(sim->portName(), &error), qPrintable(error));
}

// The other waits instead, on a thread of its own as the calibration and test runs do, and gets
// the unit once it is given back; the port works there without complaint.
void EcalUnitTest::waitingOwnerGetsTheUnitOnItsThread()
{
    auto sim = startUnit({});
    ElectronicCalibrationUnit first;
    QString error;
    QVERIFY2(first.open(sim->portName(), &error), qPrintable(error));
    installLogCapture(LogEcho::Everything);
    clearLog();
    bool opened = false;
    QString waitError;
    ElectronicCalibrationUnitInfo info;
    // The unit is created inside the thread, so Qt objects made with it belong to the thread that
    // uses them. No QVERIFY may return between here and join, because destroying a joinable
    // std::thread ends the program.
    std::thread waiter([&] {
        ElectronicCalibrationUnit second;
        second.setClaimWait(60000);
        opened = second.open(sim->portName(), &waitError) && second.queryInfo(&info, &waitError);
    });
    // The waiter may not have asked for the port yet. Both orders must end with the port open on
    // its thread.
    first.close();
    // The results written by the thread may be read once join has returned, not earlier.
    waiter.join();
    QVERIFY2(opened, qPrintable(waitError));
    QCOMPARE(info.serialNumber, QStringLiteral("SN1"));
    // Qt logs warnings with this word when a socket notifier is used on the wrong thread or on one
    // that cannot serve it.
    QCOMPARE(countLog(QStringLiteral("QSocketNotifier")), 0);
}

// Another program holding the unit's device is not talked over either.
void EcalUnitTest::unitHeldByAnotherProgramIsBusy()
{
    auto sim = startUnit({});
    const int other = ::open(sim->portName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(other >= 0);
    // flock belongs to the open file description, so a second open in the same process conflicts
    // just as one from another program would. Closing the descriptor gives the lock up.
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY(!unit.open(sim->portName(), &error));
    QCOMPARE(error, QStringLiteral("The electronic calibration unit on %1 is busy").arg(sim->portName()));
    QVERIFY(sim->receivedCommands().isEmpty());
    ::close(other);
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
}

void EcalUnitTest::announcedPointCountIsCapped()
{
    // 2000000000 still fits a 32-bit int, so it parses as a number and the cap has to reject it.
    // Firmware 0.2.0 selects point-by-point reading, where the count is announced up front.
    auto sim = startUnit({QStringLiteral("--firmware"), QStringLiteral("0.2.0"),
                          QStringLiteral("--point-count"), QStringLiteral("2000000000")});
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    ElectronicCalibrationCoefficients all;
    QVERIFY(!unit.readOnePortCoefficients(1, &all, &error));
    QCOMPARE(error, QStringLiteral("Electronic calibration coefficient P1_OPEN has more than 20000 points"));
}

void EcalUnitTest::babblingUnitIsCut()
{
    auto sim = startUnit({QStringLiteral("--babble"), QStringLiteral(":PORT?")});
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    QString state;
    QVERIFY(!unit.readPortState(1, &state, &error));
    QCOMPARE(error, QStringLiteral("Electronic calibration response is too long"));
    // The unit object stays usable for the next command.
    ElectronicCalibrationUnitInfo info;
    QVERIFY2(unit.queryInfo(&info, &error), qPrintable(error));
}

void EcalUnitTest::stopFlagEndsStream()
{
    auto sim = startUnit({QStringLiteral("--endless-stream")});
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    std::atomic_bool stop{false};
    unit.setStopFlag(&stop);
    // Raises the flag from another thread 50 ms after it starts, hence the atomic.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    ElectronicCalibrationCoefficients all;
    // The result is kept and checked after join, since a QVERIFY failing here would return with
    // the thread still joinable and end the program. The error text tells a cancelled read from
    // one stopped by the point cap.
    const bool ok = unit.readOnePortCoefficients(1, &all, &error);
    stopper.join();
    QVERIFY(!ok);
    QCOMPARE(error, QStringLiteral("Electronic calibration was cancelled"));
}

void EcalUnitTest::unstableTemperature()
{
    auto sim = startUnit({QStringLiteral("--unstable-temperature")});
    ElectronicCalibrationUnit unit;
    QString error;
    QVERIFY2(unit.open(sim->portName(), &error), qPrintable(error));
    ElectronicCalibrationUnitInfo first;
    ElectronicCalibrationUnitInfo second;
    QVERIFY(unit.queryInfo(&first, &error));
    QVERIFY(unit.queryInfo(&second, &error));
    QVERIFY(!first.temperatureStable);
    QCOMPARE(first.temperatureStatus, QStringLiteral("WAIT"));
    // The two readings must differ, so queryInfo has to ask for the temperature again instead of
    // returning a stored one.
    QVERIFY(first.temperatureCelsius != second.temperatureCelsius);
}

void EcalUnitTest::detectionPicksCandidates()
{
    auto sim = startUnit({});
    QString error;
    ElectronicCalibrationUnit unit;

    // Nothing in this port's description points to the unit, so it is not tried at all: the error
    // says that none was found, not that an open failed.
    listOnly({describedPort(QStringLiteral("/dev/null-modem"), QStringLiteral("Some other adapter"))});
    QVERIFY(!unit.openDetected(&error));
    QCOMPARE(error, QStringLiteral("No electronic calibration unit serial port was found"));

    // The first candidate does not answer; the second, found by its ids alone, does.
    CalibrationUnitPortCandidate byIds;
    byIds.portName = sim->portName();
    byIds.hasVendorIdentifier = byIds.hasProductIdentifier = true;
    byIds.vendorIdentifier = 0x1209;
    byIds.productIdentifier = 0x4122;
    listOnly({describedPort(QStringLiteral("/nonexistent/ttyX"), QStringLiteral("orvacal mirel5")), byIds});
    QVERIFY2(unit.openDetected(&error), qPrintable(error));
    // The unit may report the name without its directory, so just the end is compared.
    QVERIFY(sim->portName().endsWith(unit.portName()));
    unit.close();

    listOnly({describedPort(QStringLiteral("/nonexistent/ttyX"), QStringLiteral("OrvaCAL")),
              describedPort(QStringLiteral("/nonexistent/ttyY"), QStringLiteral("OrvaCAL"))});
    QVERIFY(!unit.openDetected(&error));
    // When no candidate opens, the error of the last one tried, ttyY, is reported.
    QVERIFY2(error.startsWith(QLatin1String("Unable to open /nonexistent/ttyY")), qPrintable(error));
}

void EcalUnitTest::pointLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("error");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<QVector<double>>("reals");
    // Frequencies are given in GHz, so 0.1 becomes 100e6 Hz. The real parts 1 2 3 4 come out as 1
    // 3 2 4: the second and third pair of a two-port line change places.
    QTest::newRow("two-port order") << QStringLiteral("0.1 1 0 2 0 3 0 4 0") << 2 << QString() << 100e6
                                    << QVector<double>{1, 3, 2, 4};
    QTest::newRow("one-port commas") << QStringLiteral("1.5, 0.98, -0.02") << 1 << QString() << 1.5e9
                                     << QVector<double>{0.98};
    QTest::newRow("negative frequency")
        << QStringLiteral("-1 0 0") << 1 << QStringLiteral("Invalid coefficient frequency") << 0.0
        << QVector<double>{};
    QTest::newRow("nan") << QStringLiteral("1 nan 0") << 1 << QStringLiteral("Invalid coefficient real value")
                         << 0.0 << QVector<double>{};
    // The real part 0 passes, so the imaginary check has to catch this one.
    QTest::newRow("inf imaginary") << QStringLiteral("1 0 inf") << 1
                                   << QStringLiteral("Invalid coefficient imaginary value") << 0.0
                                   << QVector<double>{};
    // Counting the frequency these are 8 numbers, while two ports need 1 + 2 * 4 = 9.
    QTest::newRow("eight values") << QStringLiteral("0.1 1 0 2 0 3 0 4") << 2
                                  << QStringLiteral("Unexpected coefficient value count") << 0.0
                                  << QVector<double>{};
    // Three numbers are also too few for three ports, which would take 1 + 2 * 9 = 19. The
    // expected text shows that the port count is judged first.
    QTest::newRow("three ports") << QStringLiteral("0.1 1 0") << 3
                                 << QStringLiteral("Unsupported coefficient port count") << 0.0
                                 << QVector<double>{};
}

void EcalUnitTest::pointLines()
{
    QFETCH(QString, line);
    QFETCH(int, ports);
    QFETCH(QString, error);
    QFETCH(double, frequency);
    QFETCH(QVector<double>, reals);
    ElectronicCalibrationCoefficientPoint point;
    QString why;
    // An empty expected error stands for success, and then the parser must leave its error text
    // empty as well.
    QCOMPARE(parseCoefficientPoint(line, ports, &point, &why), error.isEmpty());
    QCOMPARE(why, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(point.frequencyHz, frequency);
    QCOMPARE(point.values.size(), reals.size());
    for (int i = 0; i < reals.size(); ++i)
        QCOMPARE(point.values.at(i).real(), reals.at(i));
}

void EcalUnitTest::firmwareVersions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("streamed");
    QTest::newRow("1.0") << QStringLiteral("1.0") << true;
    QTest::newRow("0.2.1") << QStringLiteral("0.2.1") << true;
    // A leading letter is skipped, and 3 against 2 in the second place decides.
    QTest::newRow("v0.3") << QStringLiteral("v0.3") << true;
    QTest::newRow("0.2.0") << QStringLiteral("0.2.0") << false;
    // A missing part counts as 0, so 0.2 means 0.2.0 and lies below 0.2.1.
    QTest::newRow("0.2") << QStringLiteral("0.2") << false;
    // Text without a number counts as older than the limit.
    QTest::newRow("no digits") << QStringLiteral("beta") << false;
}

void EcalUnitTest::firmwareVersions()
{
    QFETCH(QString, text);
    QFETCH(bool, streamed);
    QCOMPARE(firmwareAtLeast(text, 0, 2, 1), streamed);
}
