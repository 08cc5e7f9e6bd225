/*
 * Checks the rules that decide whether a parsed line of device settings may go to the instrument.
 * The validator starts from the instrument's present settings and limits, applies the commands to
 * a copy, and returns either the new state or an error with the state left as it was. Most cases
 * are table rows with a line, a named state and the expected verdict; the others check sweep mode
 * numbers, malformed command lists and the port extension record.
 */
#include "scpiforward/deviceroutevalidation.h"
#include "scpiforwardtests.h"

#include <cmath>
#include <limits>

namespace {

// Marks rows that do not compare the resulting frequencies. NaN is not equal even to itself, so it
// has to be recognised with std::isnan and not with ==.
constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();

// A 1 to 3 GHz sweep on an instrument with 10 MHz to 6 GHz, -50 to 10 dBm, 10 Hz to 100 kHz
// and at most 10001 points.
DeviceRouteState namedState(const QString &name)
{
    // The base state serves every row with an empty name. The names below change only the fields
    // their rows are about, and an unknown name gives the base state as well.
    DeviceRouteState state;
    state.startFrequencyHz = 1e9;
    state.stopFrequencyHz = 3e9;
    state.stimulusFrequencyHz = 100e6;
    state.startPowerDbm = -30;
    state.stopPowerDbm = 0;
    state.points = 401;
    state.ifbwHz = 1e3;
    state.minFrequencyHz = 10e6;
    state.maxFrequencyHz = 6e9;
    state.minPowerDbm = -50;
    state.maxPowerDbm = 10;
    state.minIfbwHz = 10;
    state.maxIfbwHz = 100e3;
    state.maxPoints = 10001;
    if (name == QLatin1String("steps"))
        state.ifbwStepsOnly = 1;
    // A dwell limit applies only when dwellLimitKnown is set, so the value and the flag are set
    // together.
    if (name == QLatin1String("dwell")) {
        state.dwellLimitKnown = true;
        state.maxDwellTimeS = 1.0;
    }
    // What the instrument runs now may break its limits; only what a program changes is judged.
    if (name == QLatin1String("unjudged")) {
        // Three settings break the rules at once: start and stop power are equal, the level of 20
        // dBm exceeds the maximum of 10, and a dwell of 2 s exceeds the limit of 1 s. A line that
        // changes only the IF bandwidth must still pass.
        state.startPowerDbm = state.stopPowerDbm = 0;
        state.stimulusLevelDbm = 20;
        state.dwellLimitKnown = true;
        state.maxDwellTimeS = 1.0;
        state.dwellTimeS = 2.0;
    }
    if (name == QLatin1String("nolimits")) {
        // NaN and 0 stand for limits the instrument has not reported. The rows expect a refusal in
        // this case, not a setting that goes unchecked.
        state.minFrequencyHz = state.maxFrequencyHz = std::numeric_limits<double>::quiet_NaN();
        state.maxPoints = 0;
    }
    return state;
}

} // namespace

// Tests of the validator and of the port extension check it relies on for its fields. The private
// slots are run by Qt Test, each one together with its _data slot where there is one.
class TestDeviceRoute : public QObject
{
    Q_OBJECT

private slots:
    void validate_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("errorKind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");

        // OutsideRoute means that the line does not belong on this route at all. The two other
        // errors concern a known command with a bad value or with a choice that is not offered.
        const int ok = int(DeviceRouteError::None);
        const int invalid = int(DeviceRouteError::InvalidParameter);
        const int unsupported = int(DeviceRouteError::UnsupportedValue);
        const int outside = int(DeviceRouteError::OutsideRoute);
        const double x = kUnchecked;

        // Both values are within the limits of 10 MHz to 6 GHz; only their order is wrong.
        QTest::newRow("start above stop") << QByteArray(":VNA:FREQ:STAR 2e9;STOP 1e9") << "" << invalid
                                          << "Start frequency must not exceed stop frequency." << x << x;
        QTest::newRow("start and stop")
            << QByteArray(":VNA:FREQ:STAR 1e9;STOP 2e9") << "" << ok << QString() << 1e9 << 2e9;
        // Equal start and stop are allowed for frequency. The power rows below differ: there the
        // start must be strictly less than the stop.
        QTest::newRow("start equals stop")
            << QByteArray(":VNA:FREQ:STAR 3e9") << "" << ok << QString() << 3e9 << 3e9;
        // A span keeps the centre of the current range. 1 to 3 GHz has its centre at 2 GHz, so a
        // span of 1 GHz gives 1.5 to 2.5 GHz.
        QTest::newRow("span") << QByteArray(":VNA:FREQ:SPAN 1e9") << "" << ok << QString() << 1.5e9 << 2.5e9;
        // The centre command keeps the span that the command before it has set: 4 GHz with half of
        // 1 GHz on each side gives 3.5 to 4.5 GHz.
        QTest::newRow("span then centre")
            << QByteArray(":VNA:FREQ:SPAN 1e9;CENT 4e9") << "" << ok << QString() << 3.5e9 << 4.5e9;
        QTest::newRow("negative span") << QByteArray(":VNA:FREQ:SPAN -1") << "" << invalid
                                       << "FREQUENCY:SPAN requires a non-negative finite number." << x << x;
        QTest::newRow("start below the device") << QByteArray(":VNA:FREQ:STAR 5e6") << "" << invalid
                                                << "Frequency is outside the device limits." << x << x;
        // Numbers carry no unit here, so 1GHz is not read as 1e9.
        QTest::newRow("start not a number") << QByteArray(":VNA:FREQ:STAR 1GHz") << "" << invalid
                                            << "FREQUENCY:START requires a finite number." << x << x;
        QTest::newRow("stop infinite") << QByteArray(":VNA:FREQ:STOP inf") << "" << invalid
                                       << "FREQUENCY:STOP requires a finite number." << x << x;
        QTest::newRow("no frequency limits") << QByteArray(":VNA:FREQ:STAR 1e9") << "nolimits" << invalid
                                             << "Device frequency limits are unavailable." << x << x;
        // -10 dBm is allowed by the limits, but a power sweep needs a range that is not empty.
        QTest::newRow("equal power") << QByteArray(":VNA:POW:STAR -10;STOP -10") << "" << invalid
                                     << "Start power must be less than stop power." << x << x;
        QTest::newRow("power outside") << QByteArray(":VNA:POW:STOP 20") << "" << invalid
                                       << "Power is outside the device limits." << x << x;
        QTest::newRow("level outside") << QByteArray(":VNA:STIM:LVL 20") << "" << invalid
                                       << "STIMULUS:LVL is outside the device power limits." << x << x;
        // Both ends of the power range are accepted, -50 and 10 dBm.
        QTest::newRow("level at the minimum")
            << QByteArray(":VNA:STIM:LVL -50") << "" << ok << QString() << x << x;
        QTest::newRow("level at the maximum")
            << QByteArray(":VNA:STIM:LVL 10") << "" << ok << QString() << x << x;
        QTest::newRow("settings not changed are not judged")
            << QByteArray(":VNA:ACQ:IFBW 50000") << "unjudged" << ok << QString() << x << x;
        QTest::newRow("cw frequency outside")
            << QByteArray(":VNA:STIM:FREQ 7e9") << "" << invalid
            << "STIMULUS:FREQUENCY is outside the device frequency limits." << x << x;
        // 50000 lies within 10 Hz to 100 kHz and is refused only because this state admits fixed
        // steps; the same value passes in the base state, and 40000 passes in both.
        QTest::newRow("ifbw off the steps") << QByteArray(":VNA:ACQ:IFBW 50000") << "steps" << invalid
                                            << "The device does not support this IFBW value." << x << x;
        QTest::newRow("ifbw on a step")
            << QByteArray(":VNA:ACQ:IFBW 40000") << "steps" << ok << QString() << x << x;
        QTest::newRow("ifbw free") << QByteArray(":VNA:ACQ:IFBW 50000") << "" << ok << QString() << x << x;
        QTest::newRow("ifbw outside") << QByteArray(":VNA:ACQ:IFBW 5") << "" << invalid
                                      << "IFBW is outside the device limits." << x << x;
        QTest::newRow("one point") << QByteArray(":VNA:ACQ:POIN 1") << "" << invalid
                                   << "Point count must be between 2 and the device maximum." << x << x;
        QTest::newRow("points abc") << QByteArray(":VNA:ACQ:POIN abc") << "" << invalid
                                    << "ACQUISITION:POINTS requires an unsigned integer." << x << x;
        QTest::newRow("points negative") << QByteArray(":VNA:ACQ:POIN -5") << "" << invalid
                                         << "ACQUISITION:POINTS requires an unsigned integer." << x << x;
        // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits. It has to be refused as a number,
        // with a message that does not mention the point count range.
        QTest::newRow("points above 32 bits") << QByteArray(":VNA:ACQ:POIN 4294967297") << "" << invalid
                                              << "ACQUISITION:POINTS requires an unsigned integer." << x << x;
        QTest::newRow("no point limit") << QByteArray(":VNA:ACQ:POIN 10") << "nolimits" << invalid
                                        << "Device point-count limit is unavailable." << x << x;
        QTest::newRow("dwell above limit") << QByteArray(":VNA:ACQ:DWELL 2") << "dwell" << invalid
                                           << "Dwell time is outside the device limits." << x << x;
        // The state has no known dwell limit, yet a negative time is refused all the same.
        QTest::newRow("negative dwell") << QByteArray(":VNA:ACQ:DWELL -1") << "" << invalid
                                        << "Dwell time is outside the device limits." << x << x;
        // DWELL and DWELLTIME are accepted, DWEL is not. It is reported as outside the route, so
        // the value of 2 s, which is over the limit, is not what decides.
        QTest::newRow("dwell short form is not validated")
            << QByteArray(":VNA:ACQ:DWEL 2") << "dwell" << outside
            << "Program contains a command outside the validated device route." << x << x;
        QTest::newRow("dwell without limit")
            << QByteArray(":VNA:ACQ:DWELLTIME 5") << "" << ok << QString() << x << x;
        // Two errors on one line: the point count comes first in the text, but the frequency error
        // is reported. Frequencies are judged before points, whatever the order of the commands,
        // and clients see that order in the message.
        QTest::newRow("groups checked in order")
            << QByteArray(":VNA:ACQ:POIN 1;:VNA:FREQ:STOP 9e9") << "" << invalid
            << "Frequency is outside the device limits." << x << x;
        QTest::newRow("reference out 10") << QByteArray("DEV:REF:OUT 10") << "" << ok << QString() << x << x;
        QTest::newRow("reference out 100")
            << QByteArray("DEV:REF:OUT 100") << "" << unsupported
            << "REFERENCE:OUT accepts only OFF or 10 MHz in Lumetra." << x << x;
        QTest::newRow("reference in ext") << QByteArray(":DEV:REF:IN ext") << "" << ok << QString() << x << x;
        QTest::newRow("reference in auto") << QByteArray(":DEV:REF:IN AUTO") << "" << unsupported
                                           << "REFERENCE:IN accepts only INT or EXT in Lumetra." << x << x;
        QTest::newRow("sweep time") << QByteArray(":VNA:SWEEP TIME") << "" << unsupported
                                    << "SWEEP accepts only FREQUENCY or POWER on the validated device route."
                                    << x << x;
        // One command that does not belong here refuses the whole line, including the valid start
        // frequency in front of it.
        QTest::newRow("with a plain query")
            << QByteArray(":VNA:FREQ:STAR 1e9;*IDN?") << "" << outside
            << "Program contains a command outside the validated device route." << x << x;
        // The configuration has seven fields for each of two ports, so 14 in all; this line lacks
        // the last one.
        QTest::newRow("port extension 13 fields")
            << QByteArray(":VNA:DEEMB:PORTEXT:CONF 1,0,1,0,0,0,1e9,0,0,1,0,0,0") << "" << invalid
            << "Port-extension configuration requires 14 fields." << x << x;
        QTest::newRow("port extension yes")
            << QByteArray(":VNA:DEEMB:PORTEXT:CONF yes,0,1,0,0,0,1e9,0,0,1,0,0,0,1e9") << "" << invalid
            << "Port-extension configuration contains an invalid field." << x << x;
        // The bad factor is in the tenth field, which belongs to the second port. That port is
        // switched off, and its values are checked nonetheless.
        QTest::newRow("port extension velocity 1.2")
            << QByteArray(":VNA:DEEMB:PORTEXT:CONF 1,0,1,0,0,0,1e9,0,0,1.2,0,0,0,1e9") << "" << invalid
            << "Velocity factor must be greater than 0 and not exceed 1." << x << x;
        // The seventh field, the reference frequency of the first port, is 0.
        QTest::newRow("port extension zero frequency")
            << QByteArray(":VNA:DEEMB:PORTEXT:CONF 1,0,1,0,0,0,0,0,0,1,0,0,0,1e9") << "" << invalid
            << "Port-extension reference frequency must be greater than 0." << x << x;
        // inf can be read as a number, so it gets past the field parser and needs the separate
        // check for finite values.
        QTest::newRow("port extension infinite delay")
            << QByteArray(":VNA:DEEMB:PORTEXT:CONF 1,inf,1,0,0,0,1e9,0,0,1,0,0,0,1e9") << "" << invalid
            << "Port-extension values must be finite." << x << x;
    }

    void validate()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, state);
        QFETCH(int, errorKind);
        QFETCH(QString, message);
        QFETCH(double, start);
        QFETCH(double, stop);

        const ParsedScpiRequest request = parseScpiRequest(line);
        QVERIFY(request.ok);
        const DeviceRouteState before = namedState(state);
        // The state goes in by value or constant reference as far as this test can tell: before is
        // const and serves as the reference for the comparisons below.
        const DeviceRouteResult result = validateDeviceRouteCommands(request.commands, before);
        QCOMPARE(result.ok, errorKind == int(DeviceRouteError::None));
        QCOMPARE(int(result.errorKind), errorKind);
        QCOMPARE(result.message, message);
        if (!result.ok) {
            // A refused line leaves the program's view as it was.
            QCOMPARE(result.state.startFrequencyHz, before.startFrequencyHz);
            QCOMPARE(result.state.stopFrequencyHz, before.stopFrequencyHz);
            QVERIFY(!result.state.portExtensionRequested);
        }
        // start decides for both columns, since each row sets either both frequencies or neither.
        // Most rows that pass without a frequency change leave them unchecked.
        if (!std::isnan(start)) {
            QCOMPARE(result.state.startFrequencyHz, start);
            QCOMPARE(result.state.stopFrequencyHz, stop);
        }
    }

    // Here 0 is a frequency sweep and 1 a power sweep. The client state in tst_clientowned.cpp
    // counts differently, with 1 for frequency and 2 for power, so a number must not be carried
    // over from one to the other.
    void sweepMode_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<quint32>("before");
        QTest::addColumn<quint32>("after");
        QTest::newRow("power to frequency") << QByteArray(":VNA:SWEEP FREQUENCY") << 1u << 0u;
        QTest::newRow("frequency to power") << QByteArray(":VNA:SWE POWER") << 0u << 1u;
    }

    void sweepMode()
    {
        QFETCH(QByteArray, line);
        QFETCH(quint32, before);
        QFETCH(quint32, after);
        const ParsedScpiRequest request = parseScpiRequest(line);
        QVERIFY(request.ok);
        DeviceRouteState state = namedState(QString());
        // Each row starts from the opposite mode, so a command that did nothing would fail the
        // test.
        state.sweepMode = before;
        const DeviceRouteResult result = validateDeviceRouteCommands(request.commands, state);
        QVERIFY(result.ok);
        QCOMPARE(quint32(result.state.sweepMode), after);
    }

    // A command the parser lets onto the route but the route does not know is refused, not ignored.
    void unknownValidatedCommand()
    {
        // The command is put together by hand because its kind must say validated while its header
        // is not known to the route. That gets it past the check on the kind, and the message
        // therefore differs from the one for DWEL.
        ParsedScpiCommand command;
        command.header = "VNA:ACQUISITION:AVERAGE";
        command.arguments = "4";
        command.kind = ScpiCommandKind::ValidatedDeviceCommand;
        const DeviceRouteResult result = validateDeviceRouteCommands({command}, namedState(QString()));
        QVERIFY(!result.ok);
        QCOMPARE(result.errorKind, DeviceRouteError::OutsideRoute);
        QCOMPARE(result.message, QStringLiteral("Validated device command is not implemented."));
    }

    // A list without commands is an error. Reporting success would let a line through on which
    // nothing had been checked.
    void emptyList()
    {
        const DeviceRouteResult result = validateDeviceRouteCommands({}, namedState(QString()));
        QVERIFY(!result.ok);
        QCOMPARE(int(result.errorKind), int(DeviceRouteError::OutsideRoute));
        QCOMPARE(result.message, QStringLiteral("No validated device command was provided."));
    }

    void portExtensionFields()
    {
        // The fields of a port are, in order, enabled, delay, velocity factor, loss enabled, DC
        // loss, loss relative to the DC loss, and reference frequency. The blanks around the delay
        // and the newline at the end are there to show that both are tolerated.
        const ParsedScpiRequest request =
            parseScpiRequest(":VNA:DEEMB:PORTEXT:CONF 1, 2.5e-10 ,0.66,1,0.5,1.25,2e9,0,0,1,0,0,0,1e9\n");
        const DeviceRouteResult result = validateDeviceRouteCommands(request.commands, namedState(QString()));
        QVERIFY2(result.ok, qPrintable(result.message));
        QVERIFY(result.state.portExtensionRequested);
        // The sixth field is 1.25 and the DC loss 0.5, so the stored reference loss is 0.5 + 1.25
        // = 1.75.
        const PortExtensionPortSettings &port1 = result.state.portExtension.ports[0];
        QVERIFY(port1.enabled);
        QCOMPARE(port1.delay, 2.5e-10);
        QCOMPARE(port1.velocityFactor, 0.66);
        QVERIFY(port1.lossEnabled);
        QCOMPARE(port1.dcLoss, 0.5);
        // The wire carries the loss relative to the DC loss; the record holds it absolute.
        QCOMPARE(port1.referenceLoss, 1.75);
        QCOMPARE(port1.referenceFrequency, 2e9);
        // The second port starts at the eighth field. It is switched off, and its values are still
        // stored.
        const PortExtensionPortSettings &port2 = result.state.portExtension.ports[1];
        QVERIFY(!port2.enabled);
        QCOMPARE(port2.velocityFactor, 1.0);
        QCOMPARE(port2.referenceFrequency, 1e9);
    }

    // Calls the port extension check directly, without SCPI text, which makes the numeric codes
    // visible and lets a NaN reach it.
    void portExtensionValidationCodes_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<double>("velocityFactor");
        QTest::addColumn<double>("referenceFrequency");
        QTest::addColumn<double>("referenceLoss");
        QTest::addColumn<quint32>("code");

        QTest::newRow("defaults") << 0 << 0.76 << 1e9 << 0.0 << quint32(PortExtensionValidation::Ok);
        // A velocity factor of 0 is out of range, and the second port is not exempt for being
        // disabled.
        QTest::newRow("disabled port still checked")
            << 1 << 0.0 << 1e9 << 0.0 << quint32(PortExtensionValidation::OutOfRange);
        // NaN has a code of its own. Comparisons with NaN are false, so a plain range check could
        // not be relied on to catch it.
        QTest::newRow("nan loss") << 1 << 0.76 << 1e9 << std::numeric_limits<double>::quiet_NaN()
                                  << quint32(PortExtensionValidation::NotFinite);
        QTest::newRow("negative frequency")
            << 0 << 0.76 << -1.0 << 0.0 << quint32(PortExtensionValidation::OutOfRange);
    }

    void portExtensionValidationCodes()
    {
        QFETCH(int, port);
        QFETCH(double, velocityFactor);
        QFETCH(double, referenceFrequency);
        QFETCH(double, referenceLoss);
        QFETCH(quint32, code);

        // Both ports start from their default values and one of them is changed. The row
        // "defaults" expects Ok, so an error in the other rows must come from the changed port.
        std::array<PortExtensionPortSettings, 2> ports{};
        ports[std::size_t(port)].velocityFactor = velocityFactor;
        ports[std::size_t(port)].referenceFrequency = referenceFrequency;
        ports[std::size_t(port)].referenceLoss = referenceLoss;
        const PortExtensionValidation check = validatePortExtensionConfiguration(ports);
        QCOMPARE(check.code, code);
        QCOMPARE(check.ok, code == quint32(PortExtensionValidation::Ok));
        // The message is empty exactly when the check passes, so a failure has a text to show.
        QCOMPARE(check.message.isEmpty(), check.ok);
    }
};

namespace {
// Adds the class to the same runner list as the other test files before main starts.
const bool registered = registerScpiForwardTest<TestDeviceRoute>();
}

#include "tst_deviceroute.moc"
