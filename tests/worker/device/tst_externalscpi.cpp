/*
 * Checks the parsers and the worker behind SCPI lines sent by outside clients, first on plain
 * strings and objects, then against a simulated server. A server test starts its own server, gets
 * a running configurator from connectedConfigurator(), submits a line on the client or device
 * route, and reads the outcome from the externalScpiFinished signal, which the worker raises from
 * its own thread. Spies therefore have to exist before the submit, and waits are made on counts or
 * request numbers. Where the order of queued jobs matters, WorkerHold blocks the worker while the
 * jobs are lined up. Apart from the log folder, no state passes from one test to the next.
 */
#include "device/instrumentidentity.h"
#include "device/portextensionclient.h"
#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"
#include "scpiforward/scpirequest.h"
#include "tessoradfixture.h"
#include "workerhold.h"
#include "workertimings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Upper bound in milliseconds for each wait on the worker or the server. The waits poll and end as
// soon as their condition holds, so the large value costs time only when something fails.
constexpr int WaitMs = 20000;

// One port's seven fields on the wire, in order: enabled, delay, velocity factor, loss enabled, DC
// loss, reference loss relative to the DC loss, reference frequency. The factor is 0.76 written
// with 17 significant digits, enough for a double to come back bit for bit.
const QString kPort1Default = QStringLiteral("0,0,0.76000000000000001,0,0,0,1000000000");

// Joins the leading fields and the two port groups with commas. A complete reply has 16 fields:
// port count and overall state in the head, then seven per port. A head of "2" therefore makes 15
// fields and "2,1,0" makes 17, which is how the tests get a wrong count without touching the port
// groups.
QString configReply(const QString &head, const QString &port1, const QString &port2)
{
    return head + QLatin1Char(',') + port1 + QLatin1Char(',') + port2;
}

// One device transaction of client 1, session 1, waited for; `done` watches the worker's
// externalScpiFinished. An empty result when the worker refused the line or never reported it.
ScpiTransactionResult runDeviceTransaction(VnaAsyncConfigurator &cfg, QSignalSpy &done,
                                           const QByteArray &line, int replies)
{
    // Taken before the submit because the worker may report before the wait below begins. Read
    // afterwards, the count could already include this line's own result, and the wait would then
    // run to its timeout.
    const int before = done.count();
    // A return of 0 means the line was not accepted for the queue, so no signal would follow and
    // waiting would be pointless.
    if (cfg.submitDeviceScpiTransaction(1, 1, line, replies, 5000, false, {}) == 0)
        return ScpiTransactionResult{};
    // The spy is filled on the worker's thread, so the condition only compares counts. One
    // transaction is in flight at a time in this helper, which makes the newest entry the answer
    // to this line.
    if (!QTest::qWaitFor([&] { return done.count() > before; }, WaitMs))
        return ScpiTransactionResult{};
    // The signal carries session, request and result in that order, so index 2 is the result.
    return done.last().at(2).value<ScpiTransactionResult>();
}

// The server's own counters ("SWEEP STATE?" on its control channel).
qint64 serverCount(TessoradFixture &server, const char *key)
{
    // Each call asks the server afresh, so two calls can see two different moments. Code that
    // needs two values belonging together must take both from one reply, as ended() does in the
    // single-sweep test.
    const QJsonObject state = QJsonDocument::fromJson(server.control("SWEEP STATE?")).object();
    // The counters travel as JSON strings. A missing key gives an empty string and so 0, which
    // means a mistyped key shows up as a counter that never moves, not as an error.
    return state.value(QLatin1String(key)).toString().toLongLong();
}

// Trace fetches the server answered: a text fetch asks for each of the four S-parameters.
double serverFetches(TessoradFixture &server)
{
    // Two frame requests and eight text requests count as 2 + 8 / 4 = 4 fetches. The division is
    // done in double so that a text fetch caught halfway, say two of its four requests, counts as
    // 0.5 and is not dropped.
    return double(serverCount(server, "frameRequests")) +
           double(serverCount(server, "textTraceRequests")) / 4.0;
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot with a partner ending in
// _data runs once per row of that partner's table, and the two are paired by name alone, so both
// must be renamed together.
class ExternalScpiTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots; if it fails, QtTest skips the rest.
    void initTestCase();

    void configurationReply_data();
    void configurationReply();
    void readbackTolerance_data();
    void readbackTolerance();
    void readbackComparesEveryField_data();
    void readbackComparesEveryField();
    void measurementReplies_data();
    void measurementReplies();
    void corvaneIdentity_data();
    void corvaneIdentity();

    void hardwareDefaultsFromModeOnly();
    void hardwareRefusesOutOfRangeValues_data();
    void hardwareRefusesOutOfRangeValues();
    void hardwareRoundTripAndModes();

    void portExtensionAgainstServer();
    void clientOwnedAverage();
    void deviceTransactionRefusals();
    void deviceRouteOutcomes_data();
    void deviceRouteOutcomes();
    void smuggledFactoryWritesRefused();
    void queuedTimeDomainWriteAfterReconnect_data();
    void queuedTimeDomainWriteAfterReconnect();
    void routeJudgedAgainstAppliedSweep_data();
    void routeJudgedAgainstAppliedSweep();
    void ifbwStepsOfTheMakersModels_data();
    void ifbwStepsOfTheMakersModels();
    void forwardedSweepChangeWhileANewRangeWaits();
    void sweepChangedBeforeTheFirstSweepEndsIsFetchedAtItsPace_data();
    void sweepChangedBeforeTheFirstSweepEndsIsFetchedAtItsPace();
    void forwardedSingleMeasuresOneSweep_data();
    void forwardedSingleMeasuresOneSweep();

private:
    // Returns a running configurator that is already connected to the given server, or null when
    // no connection came about within WaitMs. The server has to outlive it, so tests declare the
    // server first: locals are destroyed in reverse order.
    std::unique_ptr<VnaAsyncConfigurator> connectedConfigurator(TessoradFixture &server);
    // Handed as the log folder to each connected configurator, and removed from disk together with
    // the test object.
    QTemporaryDir m_logDir;
};

void ExternalScpiTest::initTestCase()
{
    // The worker's signals carry these types across threads and the spies store them in QVariants.
    // Qt can do neither with a type it does not know, so the registration has to come before the
    // first spy or queued connection.
    VnaAsyncConfigurator::registerMetaTypes();
    qRegisterMetaType<PortExtensionConfiguration>("PortExtensionConfiguration");
    qRegisterMetaType<PortExtensionMeasurementResult>("PortExtensionMeasurementResult");
    QVERIFY(m_logDir.isValid());
}

// Each refused row breaks one rule of the reply: the number of fields, the port count, a flag
// written other than 0 or 1, a value that is not finite, or a value outside its range.
void ExternalScpiTest::configurationReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("valid");
    // Uses a value different from the default in each field, so that fields read in the wrong
    // order would show. The loss pair 0.1,0.2 is also what configurationReply() searches for to
    // pick the rows whose values it checks.
    const QString port2 = QStringLiteral("1,2.5e-10,0.7,1,0.1,0.2,2e9");
    QTest::newRow("two ports") << configReply("2,1", kPort1Default, port2) << true;
    QTest::newRow("15 fields") << configReply("2", kPort1Default, port2) << false;
    QTest::newRow("17 fields") << configReply("2,1,0", kPort1Default, port2) << false;
    QTest::newRow("port count 0") << configReply("0,1", kPort1Default, port2) << false;
    QTest::newRow("flag TRUE") << configReply("2,TRUE", kPort1Default, port2) << false;
    QTest::newRow("nan") << configReply("2,1", "0,nan,0.76,0,0,0,1e9", port2) << false;
    // The port 2 group starts with 1, so it claims to be enabled on an instrument that reports a
    // single port. The next row switches it off and is accepted.
    QTest::newRow("one port enables port 2") << configReply("1,1", kPort1Default, port2) << false;
    // Even with one port the reply carries both groups, and the unused one still has to hold valid
    // numbers: 0.5 passes here, while the velocity factor of 0 in the next row is refused although
    // that port is off.
    QTest::newRow("one port, port 2 off") << configReply("1,0", kPort1Default, "0,0,0.5,0,0,0,1e9") << true;
    QTest::newRow("one port, port 2 off but bad")
        << configReply("1,0", kPort1Default, "0,0,0,0,0,0,1e9") << false;
    // The upper limit of the velocity factor is inclusive: 1 is accepted and 1.0000001 is not. The
    // lower limit is exclusive, since 0 is refused in the row above.
    QTest::newRow("velocity 1") << configReply("2,0", "0,0,1,0,0,0,1e9", kPort1Default) << true;
    QTest::newRow("velocity above 1")
        << configReply("2,0", "0,0,1.0000001,0,0,0,1e9", kPort1Default) << false;
    QTest::newRow("reference frequency 0") << configReply("2,0", "0,0,0.76,0,0,0,0", kPort1Default) << false;
}

// Besides the verdict, this pins what a failed parse may touch. The caller's structure keeps its
// old values and only its valid flag drops, so a bad reply cannot leave a mixture of old and new
// settings.
void ExternalScpiTest::configurationReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, valid);
    PortExtensionConfiguration config;
    // Values that no reply in the table contains, so that an unwanted write to either field would
    // be noticed.
    config.portCount = 7;
    config.connectionGeneration = 42;
    QString error;
    QCOMPARE(parsePortExtensionConfiguration(reply, config, &error), valid);
    QCOMPARE(config.valid, valid);
    // The generation is not part of the reply. The parser has to leave it alone on success and on
    // failure, because it belongs to whoever tracks the connection.
    QCOMPARE(config.connectionGeneration, quint64(42));
    if (!valid) {
        QCOMPARE(error, QStringLiteral("Invalid port extension configuration returned by Server."));
        QCOMPARE(config.portCount, quint32(7)); // only `valid` changes
        return;
    }
    // Loss on the wire is relative to the DC loss.
    if (reply.contains(QLatin1String("0.1,0.2"))) {
        // The wire holds 0.1 as DC loss and 0.2 as the addition at the reference frequency, while
        // the structure holds the absolute loss, about 0.3. Writing the sum as an expression gives
        // the same rounding as the parser's own addition.
        QCOMPARE(config.ports[1].referenceLoss, 0.1 + 0.2);
        QCOMPARE(config.ports[1].referenceFrequency, 2e9);
    }
}

// Brackets the allowed relative difference: 1e-13 still counts as equal and 1e-11 does not. The
// threshold itself may move between the two without failing a row.
void ExternalScpiTest::readbackTolerance_data()
{
    QTest::addColumn<double>("relative");
    QTest::addColumn<bool>("matches");
    QTest::newRow("exact") << 0.0 << true;
    QTest::newRow("1e-13") << 1e-13 << true;
    QTest::newRow("1e-11") << 1e-11 << false;
}

void ExternalScpiTest::readbackTolerance()
{
    QFETCH(double, relative);
    QFETCH(bool, matches);
    PortExtensionPorts requested{};
    // Port 1 is enabled so that the check at the end, where the overall state is off, has
    // something to contradict.
    requested[0].enabled = true;
    requested[0].delay = 1.234e-10;
    requested[1].velocityFactor = 0.76;
    // Through the wire form and back, as the server echoes it.
    const QString command = buildPortExtensionConfigCommand(requested);
    // Drops the command header up to the first space, which leaves the 14 port fields. With "2,1,"
    // put in front they form the 16-field reply that the parser expects.
    const QString fields = command.mid(command.indexOf(QLatin1Char(' ')) + 1);
    PortExtensionConfiguration read;
    QString error;
    QVERIFY2(parsePortExtensionConfiguration(QStringLiteral("2,1,") + fields, read, &error),
             qPrintable(error));
    // The deviation is applied after the parse, so it is exact and does not depend on how many
    // digits the command was written with.
    read.ports[1].velocityFactor *= 1.0 + relative;
    QCOMPARE(portExtensionReadbackMatches(requested, read), matches);

    // An enabled port needs the server's overall state on.
    read.ports[1].velocityFactor = 0.76;
    // The factor was just put back, so the overall state is the only difference left. Without
    // that, the 1e-11 row would fail the match for the old reason and prove nothing about the
    // state.
    read.enabled = false;
    QVERIFY(!portExtensionReadbackMatches(requested, read));
}

// The names serve as row title and as selector for the chain of branches in the test. A name
// without a branch would change nothing, and the final check would then fail, so a forgotten
// branch does not go unnoticed.
void ExternalScpiTest::readbackComparesEveryField_data()
{
    QTest::addColumn<QString>("field");
    for (const char *field : {"enabled", "delay", "velocity factor", "loss enabled", "DC loss",
                              "reference loss", "reference frequency", "one port only", "invalid"})
        QTest::newRow(field) << QString::fromLatin1(field);
}

// Each setting the server reads back must equal the request; any one differing fails the apply.
void ExternalScpiTest::readbackComparesEveryField()
{
    QFETCH(QString, field);
    PortExtensionPorts requested{};
    // Both ports get values away from zero with each switch on, so that no setting could be left
    // out of the comparison because its port or its loss is disabled.
    for (PortExtensionPortSettings &port : requested) {
        port.enabled = true;
        port.delay = 1.5e-10;
        port.velocityFactor = 0.7;
        port.lossEnabled = true;
        port.dcLoss = 0.25;
        port.referenceFrequency = 2e9;
        port.referenceLoss = 0.5;
    }
    PortExtensionConfiguration read;
    read.valid = true;
    read.enabled = true;
    read.portCount = 2;
    read.ports = requested;
    // The unchanged copy must match first. Otherwise the mismatch at the end could come from the
    // setup and not from the one field that was altered.
    QVERIFY(portExtensionReadbackMatches(requested, read));

    // The change is made on the second port, which also shows that the comparison does not stop
    // after the first. The delay differs by only 1e-9 of its value, still outside the tolerance
    // fixed by readbackTolerance().
    PortExtensionPortSettings &port2 = read.ports[1];
    if (field == "enabled")
        port2.enabled = false;
    else if (field == "delay")
        port2.delay *= 1.0 + 1e-9;
    else if (field == "velocity factor")
        port2.velocityFactor = 0.71;
    else if (field == "loss enabled")
        port2.lossEnabled = false;
    else if (field == "DC loss")
        port2.dcLoss = 0.26;
    else if (field == "reference loss")
        port2.referenceLoss = 0.51;
    else if (field == "reference frequency")
        port2.referenceFrequency = 2.1e9;
    else if (field == "one port only")
        read.portCount = 1;
    else if (field == "invalid")
        read.valid = false;
    // Exactly one thing differs by now, so a match here would mean that this field is not
    // compared.
    QVERIFY(!portExtensionReadbackMatches(requested, read));
}

// Three parsers share the table, chosen by kind. They differ in strictness: a state may be a word
// such as True or off, in mixed case and with blanks around it, while a flag must be a digit, so
// TRUE is refused there. Both ignore surrounding blanks.
void ExternalScpiTest::measurementReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("ok");
    QTest::newRow("state true mixed case") << "state"
                                           << " True " << true;
    QTest::newRow("state off") << "state"
                               << "off" << true;
    QTest::newRow("state yes") << "state"
                               << "YES" << false;
    QTest::newRow("result") << "result"
                            << "1,2.7e-10,0.01,0.05,1e9" << true;
    // A result has five fields, with the port first, the delay second and the reference frequency
    // last. The refused rows break one of these at a time: port 3 where only two exist, a
    // frequency of 0, and a field too few.
    QTest::newRow("result port 3") << "result"
                                   << "3,2.7e-10,0.01,0.05,1e9" << false;
    QTest::newRow("result fref 0") << "result"
                                   << "1,2.7e-10,0.01,0.05,0" << false;
    QTest::newRow("result 4 fields") << "result"
                                     << "1,2.7e-10,0.01,0.05" << false;
    QTest::newRow("flag TRUE") << "flag"
                               << "TRUE" << false;
    QTest::newRow("flag 1") << "flag"
                            << " 1" << true;
}

void ExternalScpiTest::measurementReplies()
{
    QFETCH(QString, kind);
    QFETCH(QString, reply);
    QFETCH(bool, ok);
    QString error;
    bool value = false;
    if (kind == QLatin1String("state")) {
        QCOMPARE(parsePortExtensionState(reply, &value, &error), ok);
        if (!ok)
            QCOMPARE(error, QStringLiteral("Invalid port extension measurement state returned by Server."));
    } else if (kind == QLatin1String("flag")) {
        QCOMPARE(parsePortExtensionFlag(reply, &value), ok);
    } else {
        PortExtensionMeasurementResult result;
        // A port number that no reply can carry, used to see whether a refused reply wrote to the
        // structure.
        result.port = 9;
        QCOMPARE(parsePortExtensionMeasurementResult(reply, result, &error), ok);
        if (!ok) {
            QCOMPARE(result.port, quint32(9)); // written only on success
            QCOMPARE(error, QStringLiteral("Invalid port extension measurement result returned by Server."));
        } else {
            QCOMPARE(result.delay, 2.7e-10);
        }
    }
}

// Maker and model both have to match. Case and surrounding white space, including tabs and line
// ends, do not count, but a near model name is not enough and neither is the right model under
// another maker.
void ExternalScpiTest::corvaneIdentity_data()
{
    QTest::addColumn<QByteArray>("maker");
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<bool>("corvane");
    QTest::newRow("exact") << QByteArray("Corvane") << QByteArray("RQ-14") << true;
    QTest::newRow("case and blanks") << QByteArray(" \tCORVANE\r\n") << QByteArray("tl-22 ") << true;
    QTest::newRow("other model") << QByteArray("Corvane") << QByteArray("RQ-15") << false;
    QTest::newRow("other maker") << QByteArray("Tessorad") << QByteArray("RQ-14") << false;
    QTest::newRow("blank") << QByteArray("  ") << QByteArray("") << false;
}

void ExternalScpiTest::corvaneIdentity()
{
    QFETCH(QByteArray, maker);
    QFETCH(QByteArray, model);
    QFETCH(bool, corvane);
    // The function takes pointer and length pairs, so the sizes are passed along and blanks or
    // line ends inside the arrays count as part of the text.
    QCOMPARE(isCorvaneInstrumentIdentity(maker.constData(), std::size_t(maker.size()), model.constData(),
                                         std::size_t(model.size())),
             corvane);
}

// The mode is the one key a stored configuration must have; the other values fall back to
// defaults. The configurator is never started here, so what is read is the requested
// configuration, which is in place when the call returns.
void ExternalScpiTest::hardwareDefaultsFromModeOnly()
{
    VnaAsyncConfigurator cfg(true);
    // Loading a configuration without a sweepRunning key must leave the running state as it was,
    // so the state is noted first and compared after the load.
    const bool runBefore = cfg.isAcquisitionRunning();
    QVERIFY(cfg.deserializeHardwareConfig(QJsonObject{{"mode", "FreqSweep"}}));
    const VnaAsyncConfigurator::AppliedConfig requested = cfg.requestedConfig();
    QCOMPARE(requested.mode, VnaAsyncConfigurator::Mode::FreqSweep);
    const auto p = requested.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
    QCOMPARE(p.startFreq, 10e6);
    QCOMPARE(p.stopFreq, 100e6);
    QCOMPARE(p.points, quint32(301));
    QCOMPARE(p.sweepType, VnaAsyncConfigurator::SweepType::Linear);
    QCOMPARE(p.powerLevel, 0.0);
    QCOMPARE(p.ifbw, 1000.0);
    QCOMPARE(p.dwellTime, 0.0);
    QCOMPARE(p.average, quint32(1));
    // The mask has one bit per S-parameter. The tables in this class fix S11 as 1, S21 as 4 and
    // S12 as 8, so the default measures S11 alone.
    QCOMPARE(p.sParams, quint8(1));
    QCOMPARE(cfg.isAcquisitionRunning(), runBefore);

    // An empty object, the mode None and a mode in the wrong case are refused outright. Mode names
    // are compared exactly, unlike the names in the sParams list.
    QVERIFY(!cfg.deserializeHardwareConfig(QJsonObject()));
    QVERIFY(!cfg.deserializeHardwareConfig(QJsonObject{{"mode", "None"}}));
    QVERIFY(!cfg.deserializeHardwareConfig(QJsonObject{{"mode", "freqsweep"}}));
}

// A bad value does not make the load fail; it is replaced by the default for that key and the rest
// is taken over. The rows marked as kept show that a valid value is not replaced too. The expected
// column is double so that counts, masks and levels fit one table.
void ExternalScpiTest::hardwareRefusesOutOfRangeValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("negative points") << "points" << QJsonValue(-5) << 301.0;
    QTest::newRow("zero points") << "points" << QJsonValue(0) << 301.0;
    QTest::newRow("fractional points") << "points" << QJsonValue(10.5) << 301.0;
    QTest::newRow("points kept") << "points" << QJsonValue(51) << 51.0;
    QTest::newRow("average 1000") << "average" << QJsonValue(1000) << 1.0;
    QTest::newRow("average kept") << "average" << QJsonValue(8) << 8.0;
    QTest::newRow("empty mask") << "sParams" << QJsonValue(QJsonArray()) << 1.0;
    // Names are read without regard to case and unknown ones are skipped: s21 gives 4, S12 gives
    // 8, x gives nothing, so the mask is 12. When nothing is left, as in the row above, the
    // default mask 1 is used.
    QTest::newRow("mask s21 S12 x") << "sParams" << QJsonValue(QJsonArray{"s21", "S12", "x"}) << 12.0;
    QTest::newRow("negative ifbw") << "ifbw" << QJsonValue(-10.0) << 1000.0;
    QTest::newRow("negative dwell") << "dwellTime" << QJsonValue(-1.0) << 0.0;
    // The object already contains a powerLevel of -10 when this key is added, so the result of 5
    // shows that power takes precedence over powerLevel.
    QTest::newRow("power wins") << "power" << QJsonValue(5.0) << 5.0;
}

void ExternalScpiTest::hardwareRefusesOutOfRangeValues()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(double, expected);
    VnaAsyncConfigurator cfg(true);
    QJsonObject object{{"mode", "FreqSweep"}, {"powerLevel", -10.0}};
    object.insert(key, value);
    QVERIFY(cfg.deserializeHardwareConfig(object));
    const auto p = cfg.requestedConfig().profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
    // Keyed like the input so that a row needs only one name. A key missing from this map would
    // read as 0 and not report an error, so a new row needs its entry here.
    const QMap<QString, double> got{{"points", p.points},       {"average", p.average},
                                    {"sParams", p.sParams},     {"ifbw", p.ifbw},
                                    {"dwellTime", p.dwellTime}, {"power", p.powerLevel}};
    QCOMPARE(got.value(key), expected);
}

// Writes a power sweep to JSON, loads it into a second configurator and compares field by field,
// then checks the running flag and the refusal during calibration.
void ExternalScpiTest::hardwareRoundTripAndModes()
{
    VnaAsyncConfigurator cfg(true);
    VnaAsyncConfigurator::PowerSweepProfile power;
    power.cwFreq = 2.4e9;
    power.startPower = -20.0;
    power.stopPower = -5.0;
    // The smallest sweep, chosen because a step is the power span divided by the number of points
    // less one, which cannot be computed for a single point. The key has to be left out.
    power.points = 1;
    power.ifbw = 100.0;
    power.average = 4;
    // 5 is 4 + 1, the bits of S21 and S11. The list is written in a fixed order with S11 first.
    power.sParams = 5;
    cfg.setPowerSweep(power, 0);
    const QJsonObject written = cfg.serializeHardwareConfig();
    QCOMPARE(written.value("mode").toString(), QStringLiteral("PowerSweep"));
    QVERIFY(!written.contains("stepPower")); // one point has no step
    QCOMPARE(written.value("sParams").toArray(), (QJsonArray{"S11", "S21"}));

    VnaAsyncConfigurator other(true);
    QJsonObject withRun = written;
    // Added by hand, so the flag comes from the loaded object and not from the first configurator.
    // The second one must report it when it is serialized in turn, even though it was never
    // started.
    withRun.insert("sweepRunning", true);
    QVERIFY(other.deserializeHardwareConfig(withRun));
    const auto p = other.requestedConfig().profile.value<VnaAsyncConfigurator::PowerSweepProfile>();
    QCOMPARE(p.cwFreq, power.cwFreq);
    QCOMPARE(p.startPower, power.startPower);
    QCOMPARE(p.stopPower, power.stopPower);
    QCOMPARE(p.points, power.points);
    QCOMPARE(p.ifbw, power.ifbw);
    QCOMPARE(p.average, power.average);
    QCOMPARE(p.sParams, power.sParams);
    QCOMPARE(other.serializeHardwareConfig().value("sweepRunning").toBool(), true);

    // While a calibration holds the instrument nothing is taken over.
    VnaAsyncConfigurator busy(true);
    // Set before the load, since the refusal depends on the state at the time of the call. The
    // mode must still be None afterwards: a refused load leaves no part of the object behind.
    busy.setManualCalibrationActive(true);
    QVERIFY(!busy.deserializeHardwareConfig(QJsonObject{{"mode", "FreqSweep"}}));
    QCOMPARE(busy.requestedConfig().mode, VnaAsyncConfigurator::Mode::None);
}

// A helper and not a test, so it cannot use QVERIFY, which returns without a value. Callers check
// the pointer for null themselves.
std::unique_ptr<VnaAsyncConfigurator> ExternalScpiTest::connectedConfigurator(TessoradFixture &server)
{
    auto cfg = std::make_unique<VnaAsyncConfigurator>(false);
    // The endpoint, the timings and the log folder are set before start() so that the worker finds
    // them when it makes its first connection.
    cfg->setServerEndpoint(QStringLiteral("127.0.0.1"), server.port());
    cfg->setWorkerTimings(fastWorkerTimings());
    cfg->setDeviceOpenLogFolder(m_logDir.path());
    cfg->setPortExtensionMeasurementTimings(20000, 10);
    // No spy here: the worker announces the connection from its own thread, so a spy that went out
    // of scope as soon as isConnected() turned true could be called while it was being destroyed.
    cfg->start();
    if (!QTest::qWaitFor([&] { return cfg->isConnected(); }, WaitMs))
        return nullptr;
    return cfg;
}

// Goes through read, measure and apply in one session, then makes the server answer with other
// settings and with a malformed reply. The steps build on each other: the measured values are what
// gets applied, and later checks index the spies by how many operations came before.
void ExternalScpiTest::portExtensionAgainstServer()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    QSignalSpy changed(cfg.get(), &VnaAsyncConfigurator::portExtensionConfigurationChanged);
    QSignalSpy finished(cfg.get(), &VnaAsyncConfigurator::portExtensionOperationFinished);
    QSignalSpy measured(cfg.get(), &VnaAsyncConfigurator::portExtensionMeasurementFinished);

    cfg->refreshPortExtensionConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, WaitMs);
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    // Read without a further wait, so the worker must announce the configuration before it reports
    // the operation as finished. The later uses of changed.last() rest on the same order.
    auto config = changed.at(0).at(0).value<PortExtensionConfiguration>();
    QVERIFY(config.valid && config.measurementSupported);
    QCOMPARE(config.portCount, quint32(2));
    QVERIFY(!config.ports[0].enabled);

    // An Open at the end of port 1's line: the delay is that of the simulated 6 cm line.
    cfg->measurePortExtension(1, true);
    QTRY_COMPARE_WITH_TIMEOUT(measured.count(), 1, WaitMs);
    QVERIFY2(measured.at(0).at(0).toBool(), qPrintable(measured.at(0).at(2).toString()));
    const auto result = measured.at(0).at(1).value<PortExtensionMeasurementResult>();
    QCOMPARE(result.port, quint32(1));
    // Light needs about 0.2 ns for 6 cm in vacuum and longer in a real line, which gives the lower
    // bound. The way there and back would take just over 0.4 ns, so the upper bound also catches a
    // delay that was not halved.
    QVERIFY2(result.delay > 0.2e-9 && result.delay < 0.4e-9, qPrintable(QString::number(result.delay)));
    QVERIFY(result.referenceFrequency > 0.0);

    PortExtensionPortSettings port1;
    port1.enabled = true;
    port1.delay = result.delay;
    port1.dcLoss = result.dcLoss;
    port1.referenceFrequency = result.referenceFrequency;
    // The measurement gives the loss at the reference frequency as an offset from the DC loss,
    // while the settings hold the absolute value. With the offset alone, a line with DC loss would
    // be corrected too little.
    port1.referenceLoss = result.dcLoss + result.referenceLossOffset;
    cfg->applyPortExtensionConfiguration(port1, PortExtensionPortSettings());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, WaitMs);
    QVERIFY2(finished.at(1).at(0).toBool(), qPrintable(finished.at(1).at(1).toString()));
    config = changed.last().at(0).value<PortExtensionConfiguration>();
    QVERIFY(config.enabled);
    QCOMPARE(config.ports[0].delay, result.delay);
    // The operation must have given the instrument back by the time it reports its end, on success
    // here and after the failed apply below.
    QVERIFY(!cfg->isCalibrationBusy());

    // A server that stores something else than it was sent: the apply fails on the read-back.
    PortExtensionPorts stored{port1, PortExtensionPortSettings()};
    stored[0].delay *= 2.0;
    const QString storedCommand = buildPortExtensionConfigCommand(stored);
    // Fixes the server's answer to the configuration query until it is set again. The apply itself
    // still goes through, and only what is read back afterwards differs.
    QCOMPARE(server.control("SET portextension.config.reply 2,1," +
                            storedCommand.mid(storedCommand.indexOf(QLatin1Char(' ')) + 1).toUtf8()),
             QByteArray("OK"));
    cfg->applyPortExtensionConfiguration(port1, PortExtensionPortSettings());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, WaitMs);
    QVERIFY(!finished.at(2).at(0).toBool());
    QCOMPARE(finished.at(2).at(1).toString(),
             QStringLiteral("Port extension readback differs from the requested settings."));
    // Although the apply failed, the program is told what the server reports, not what was
    // requested, so that the display shows the state of the instrument.
    QCOMPARE(changed.last().at(0).value<PortExtensionConfiguration>().ports[0].delay, stored[0].delay);
    QVERIFY(!cfg->isCalibrationBusy());
    // Takes the failed apply out of the spy, which puts the count back to 2. The refresh below is
    // then the third entry again and the refused apply at the end the fourth; without this the
    // indexes from here on would be off by one.
    finished.removeLast();

    // A reply of the wrong shape is reported and marks the read-back invalid.
    QCOMPARE(server.control("SET portextension.config.reply 2,1,0,0,0.76,0,0,0,1e9,0,0,0.76,0,0,0,1e9,7"),
             QByteArray("OK"));
    cfg->refreshPortExtensionConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, WaitMs);
    QVERIFY(!finished.at(2).at(0).toBool());
    QCOMPARE(finished.at(2).at(1).toString(),
             QStringLiteral("Invalid port extension configuration returned by Server."));
    QVERIFY(!changed.last().at(0).value<PortExtensionConfiguration>().valid);

    // Bad settings never reach the queue.
    PortExtensionPortSettings bad;
    // Outside the allowed range, which starts above 0.
    bad.velocityFactor = 0.0;
    QSignalSpy started(cfg.get(), &VnaAsyncConfigurator::portExtensionOperationStarted);
    cfg->applyPortExtensionConfiguration(bad, PortExtensionPortSettings());
    // Compared at once and without waiting: the settings are judged in the calling thread, so the
    // failure is reported before the call returns. That no start was signalled shows that the
    // worker was not involved.
    QCOMPARE(finished.count(), 4);
    QVERIFY(!finished.at(3).at(0).toBool());
    QCOMPARE(started.count(), 0);
    cfg->stop();
}

// The client route answers averaging from the program's own state. Each case continues from the
// one before, so their order matters: the last query must still give 8, which shows that the
// refused 100 changed nothing.
void ExternalScpiTest::clientOwnedAverage()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    VnaAsyncConfigurator::FreqSweepProfile profile;
    profile.startFreq = 100e6;
    profile.stopFreq = 1e9;
    profile.points = 51;
    cfg->setFrequencySweep(profile, 0, VnaAsyncConfigurator::FrequencyEdit::Stop);
    QSignalSpy done(cfg.get(), &VnaAsyncConfigurator::externalScpiFinished);

    struct Case
    {
        QByteArray line;
        QByteArray response;
        quint32 errorCode;
    };
    // In the first line the second AVG? has no leading path and is read relative to the command
    // before it. A setting and its query can share one transaction, and the query already sees the
    // new value.
    const QList<Case> cases{
        {":VNA:ACQ:AVG 8;AVG?\n", "8\n", 0},
        {":VNA:ACQ:AVG 100\n", "", 5},
        {":VNA:ACQ:AVG?\n", "8\n", 0},
    };
    for (const Case &c : cases) {
        const ParsedScpiRequest parsed = parseScpiRequest(c.line);
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        const int before = done.count();
        // The count serves as request number as well, giving 0, 1 and 2. The session number 7 has
        // to come back unchanged in the signal, which is checked at the end of the loop.
        QVERIFY(cfg->submitClientScpiTransaction(7, quint64(before), parsed.commands) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), before + 1, WaitMs);
        const auto result = done.last().at(2).value<ScpiTransactionResult>();
        QCOMPARE(result.errorCode, c.errorCode);
        // A refused value gives status 1, with the reason in the error code and an empty response,
        // not a partial one.
        QCOMPARE(result.status, c.errorCode == 0 ? 0 : 1);
        QCOMPARE(result.response, c.response);
        QCOMPARE(done.last().at(0).toULongLong(), 7ull);
    }
    QCOMPARE(cfg->clientStateSnapshot().averageCount, quint32(8));
    // An empty command list is turned down at the call by returning 0, so no result signal would
    // follow it.
    QCOMPARE(cfg->submitClientScpiTransaction(7, 9, {}), quint64(0));
    cfg->stop();
}

// Runs several lines over one session: plain queries, a refused factory write, a validated port
// extension write, and lines sent while an exclusive session is open. After each refusal the
// session must remain usable for the next line.
void ExternalScpiTest::deviceTransactionRefusals()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    QSignalSpy done(cfg.get(), &VnaAsyncConfigurator::externalScpiFinished);
    const auto run = [&](const QByteArray &line, int replies) {
        return runDeviceTransaction(*cfg, done, line, replies);
    };

    ScpiTransactionResult result = run("*IDN?\n", 1);
    QCOMPARE(result.status, 0);
    QVERIFY(result.response.toLower().contains("tessorad"));
    // Time spent queued, in milliseconds; the traffic log shows it.
    QVERIFY2(result.queueMs >= 0 && result.queueMs < WaitMs, qPrintable(QString::number(result.queueMs)));

    // Refused with code 6 although no parsed commands were passed for the route check, so factory
    // storage is closed to the plain route too.
    result = run(":DEVice:FACToryCALibration:WRITE:BEGin 1024\n", 0);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.errorCode, quint32(6));

    // A validated port-extension write is read back and announced to the program.
    QSignalSpy peChanged(cfg.get(), &VnaAsyncConfigurator::portExtensionConfigurationChanged);
    const QByteArray peLine =
        ":VNA:DEEMBedding:PORTEXTension:CONFig 1,2.5e-10,0.7,0,0,0,1e9,0,0,0.76,0,0,0,1e9\n";
    const ParsedScpiRequest pe = parseScpiRequest(peLine);
    QVERIFY2(pe.ok, qPrintable(pe.error));
    const int before = done.count();
    // Passing the parsed commands is what makes this the validated route. The helper always passes
    // an empty list, so this line is submitted directly.
    QVERIFY(cfg->submitDeviceScpiTransaction(1, 2, peLine, 0, 5000, false, pe.commands) != 0);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), before + 1, WaitMs);
    result = done.last().at(2).value<ScpiTransactionResult>();
    QVERIFY2(result.status == 0, qPrintable(result.errorMessage));
    // Waited for separately, so the test does not depend on whether the announcement or the result
    // arrives first.
    QTRY_COMPARE_WITH_TIMEOUT(peChanged.count(), 1, WaitMs);
    QCOMPARE(peChanged.at(0).at(0).value<PortExtensionConfiguration>().ports[0].delay, 2.5e-10);
    result = run(":VNA:DEEMBedding:ACTive?\n", 1);
    // The write enabled port 1, and with it the server's overall state was switched on, although
    // the line held no command for that.
    QCOMPARE(result.response, QByteArray("TRUE\n"));
    result = run(":VNA:DEEMBedding:ACTive 0;:VNA:DEEMBedding:PORTEXTension:CONFig?\n", 1);
    // Two ports, overall state off, port 1 still enabled: switching the overall state off leaves
    // the ports' own settings as they were.
    QVERIFY(result.response.startsWith("2,0,1,"));
    // Only the validated write is read back and announced, not the plain commands around it.
    QCOMPARE(peChanged.count(), 1);

    // From here to endExclusiveSession() lines from outside are answered with code 8. They are
    // refused but not lost, so a client may send them again later.
    QVERIFY(cfg->beginExclusiveSession());
    result = run("*IDN?\n", 1);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.errorCode, quint32(8));
    QCOMPARE(result.errorMessage, QStringLiteral("Z38 Test owns the device session"));
    QVERIFY(!result.sessionLost);
    // Busy comes first: a line the route would refuse is not judged while the test holds the device.
    const QByteArray tooManyPoints(":VNA:ACQuisition:POINTS 100000\n");
    QVERIFY(cfg->submitDeviceScpiTransaction(1, 3, tooManyPoints, 0, 5000, false,
                                             parseScpiRequest(tooManyPoints).commands) != 0);
    // Waits for request number 3, since the earlier results in this spy carry 1 or 2. A wait on
    // the request number cannot be satisfied by an older result.
    QTRY_COMPARE_WITH_TIMEOUT(done.last().at(1).toULongLong(), 3ull, WaitMs);
    result = done.last().at(2).value<ScpiTransactionResult>();
    QCOMPARE(result.errorCode, quint32(8));
    QCOMPARE(result.errorMessage, QStringLiteral("Z38 Test owns the device session"));
    QVERIFY(cfg->endExclusiveSession(false));

    // A negative reply count and a timeout of 0 are refused at the call with 0. Both come after
    // the exclusive session has ended, so that being busy cannot be the reason.
    QCOMPARE(cfg->submitDeviceScpiTransaction(1, 1, "*IDN?\n", -1, 5000, false, {}), quint64(0));
    QCOMPARE(cfg->submitDeviceScpiTransaction(1, 1, "*IDN?\n", 1, 0, false, {}), quint64(0));
    cfg->stop();
}

// A line as an outside client sends it on the device route: `validated` sends the parser's commands
// for the route check. A message "*" stands for the instrument's own error text, whatever it is.
void ExternalScpiTest::deviceRouteOutcomes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("validated");
    QTest::addColumn<int>("replies");
    QTest::addColumn<bool>("reconcile");
    QTest::addColumn<int>("status"); // -1: any failure of the instrument
    QTest::addColumn<quint32>("errorCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("reconciled");      // externalStateReconciled: -1 none, 0 false, 1 true
    QTest::addColumn<QByteArray>("response"); // "*": whatever the instrument answers
    QTest::newRow("sweep mode refused")
        << QByteArray(":VNA:SWEEP FOO\n") << true << 0 << true << 1 << 6u
        << "SWEEP accepts only FREQUENCY or POWER on the validated device route." << -1 << QByteArray();
    QTest::newRow("points beyond the instrument")
        << QByteArray(":VNA:ACQuisition:POINTS 100000\n") << true << 0 << true << 1 << 5u
        << "Point count must be between 2 and the device maximum." << -1 << QByteArray();
    // The same query succeeds two rows below on the plain route. The validated route accepts only
    // the commands it knows how to judge, and identification is not one of them.
    QTest::newRow("query on the validated route")
        << QByteArray("*IDN?\n") << true << 1 << true << 1 << 6u
        << "Program contains a command outside the validated device route." << -1 << QByteArray();
    QTest::newRow("server administration")
        << QByteArray(":DEVice:DISConnect\n") << false << 0 << true << 1 << 6u
        << "The measurement server's administration is not open to an outside client." << -1 << QByteArray();
    QTest::newRow("reconciled when asked")
        << QByteArray("*IDN?\n") << false << 1 << true << 0 << 0u << QString() << 1 << QByteArray("*");
    QTest::newRow("not reconciled unasked")
        << QByteArray("*IDN?\n") << false << 1 << false << 0 << 0u << QString() << -1 << QByteArray("*");
    // Nothing measured yet: the instrument names no type, and its whole answer is the line end.
    QTest::newRow("reply of a bare line end") << QByteArray(":VNA:CALibration:ACTivate?\n") << false << 1
                                              << false << 0 << 0u << QString() << -1 << QByteArray("\n");
    // Only the maker's own models take IFBW steps alone; the simulated server takes any value in range.
    QTest::newRow("IFBW between the steps") << QByteArray(":VNA:ACQuisition:IFBW 50000\n") << true << 0
                                            << true << 0 << 0u << QString() << 1 << QByteArray();
    QTest::newRow("route points reconciled") << QByteArray(":VNA:ACQuisition:POINTS 201\n") << true << 0
                                             << true << 0 << 0u << QString() << 1 << QByteArray();
    // One query is sent but two replies are awaited, so the second never comes and the wait times
    // out. The partial answer is dropped and no read-back is announced, although this row asks for
    // one.
    QTest::newRow("missing reply keeps the instrument's text")
        << QByteArray("*IDN?\n") << false << 2 << true << -1 << 0u << "*" << -1 << QByteArray();
    QTest::newRow("missing reply, nothing to read back")
        << QByteArray("*IDN?\n") << false << 2 << false << -1 << 0u << "*" << -1 << QByteArray();
}

// Sends one line per row and checks both its result and the sequence of signals around it. A fresh
// server for each row keeps a setting such as the 201 points from reaching the next one.
void ExternalScpiTest::deviceRouteOutcomes()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, validated);
    QFETCH(int, replies);
    QFETCH(bool, reconcile);
    QFETCH(int, status);
    QFETCH(quint32, errorCode);
    QFETCH(QString, message);
    QFETCH(int, reconciled);
    QFETCH(QByteArray, response);
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    QSignalSpy done(cfg.get(), &VnaAsyncConfigurator::externalScpiFinished);
    QSignalSpy reconciledSpy(cfg.get(), &VnaAsyncConfigurator::externalStateReconciled);
    // In the worker's order: the client's copy of a reply goes out only once nothing read back
    // can fail it any more, and before the result.
    QMutex orderMutex;
    QByteArrayList order;
    QByteArray earlyReply;
    // Called directly on the thread that raises the signal, while the test reads the list from its
    // own thread, hence the lock on both sides.
    const auto note = [&](const QByteArray &what) {
        QMutexLocker locker(&orderMutex);
        order << what;
    };
    QObject receiver; // goes before what the slots write to
    connect(
        cfg.get(), &VnaAsyncConfigurator::externalStateReconciled, &receiver,
        [&](qulonglong, bool, const QString &) { note("reconciled"); }, Qt::DirectConnection);
    connect(
        cfg.get(), &VnaAsyncConfigurator::externalReplyReady, &receiver,
        [&](qulonglong session, qulonglong request, const QByteArray &reply) {
            QMutexLocker locker(&orderMutex);
            order << "reply";
            // Takes the reply only for the session and request submitted below, so that a signal
            // with the wrong numbers leaves earlyReply empty and fails the comparison at the end.
            if (session == 1 && request == 7)
                earlyReply = reply;
        },
        Qt::DirectConnection);
    connect(
        cfg.get(), &VnaAsyncConfigurator::externalScpiFinished, &receiver,
        [&](qulonglong, qulonglong, const ScpiTransactionResult &) { note("finished"); },
        Qt::DirectConnection);
    const ParsedScpiRequest parsed = parseScpiRequest(line);
    QVERIFY2(parsed.ok, qPrintable(parsed.error));
    // Rows that await more replies than the line has queries are bound to run into the timeout, so
    // half a second is enough for them. The others get the usual five seconds, which a working
    // server does not use up.
    const int timeoutMs = replies > parsed.queryCount ? 500 : 5000;
    QVERIFY(cfg->submitDeviceScpiTransaction(1, 7, line, replies, timeoutMs, reconcile,
                                             validated ? parsed.commands : QList<ParsedScpiCommand>()) != 0);
    // The spy records on the worker's thread: a quick refusal may come before any wait starts.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, WaitMs);
    const ScpiTransactionResult result = done.last().at(2).value<ScpiTransactionResult>();
    if (status < 0)
        QVERIFY(result.status != 0);
    else
        QVERIFY2(result.status == status, qPrintable(result.errorMessage));
    QCOMPARE(result.errorCode, errorCode);
    if (message == QLatin1String("*"))
        QVERIFY(!result.errorMessage.isEmpty());
    else
        QCOMPARE(result.errorMessage, message);
    // An identification text depends on the server, so only its form is checked: it ends with a
    // line break and has something before it. The size test keeps a bare line end from passing.
    if (response == "*")
        QVERIFY(result.response.endsWith('\n') && result.response.size() > 1);
    else
        QCOMPARE(result.response, response);
    QCOMPARE(reconciledSpy.count(), reconciled < 0 ? 0 : 1);
    if (reconciled >= 0) {
        QCOMPARE(reconciledSpy.first().at(1).toBool(), reconciled == 1);
        QCOMPARE(result.reconciled, reconciled == 1);
    }
    // A successful line with read-back gives reconciled, reply, finished; a refusal gives finished
    // alone. The reply is announced even when it is empty, as after a points setting, so it
    // depends on the status and not on the text.
    QByteArrayList expected;
    if (reconciled >= 0)
        expected << "reconciled";
    if (result.status == 0)
        expected << "reply";
    expected << "finished";
    {
        QMutexLocker locker(&orderMutex);
        QCOMPARE(order, expected);
        // The early copy has to equal the final response byte for byte, and after a failure none
        // may have gone out.
        QCOMPARE(earlyReply, result.status == 0 ? result.response : QByteArray());
    }
    cfg->stop();
}

// Lines the server splits into factory-storage writes must be judged as the server splits them:
// a backslash escapes outside quotes too, and a line break ends the line wherever it stands.
void ExternalScpiTest::smuggledFactoryWritesRefused()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    QSignalSpy done(cfg.get(), &VnaAsyncConfigurator::externalScpiFinished);
    const auto run = [&](const QByteArray &line, int replies) {
        return runDeviceTransaction(*cfg, done, line, replies);
    };
    const QByteArray infoQuery(":DEVice:FACToryCALibration:INFO?\n");
    ScpiTransactionResult info = run(infoQuery, 1);
    QCOMPARE(info.status, 0);
    // The reference for the whole test. It is read from the server before the first case and
    // compared again after each one.
    const QByteArray storedBefore = info.response;
    QVERIFY(storedBefore.startsWith("FCS1,"));

    // A complete, valid write of "hello" (zlib CRC-32 3610A686).
    const QByteArray writes(":DEV:FACT:WRIT:BEG SMUGGLED,QT_ZLIB_V1,5,5,3610A686;"
                            ":DEV:FACT:WRIT:CHUNK 0,3610A686,aGVsbG8=;:DEV:FACT:WRIT:COMM 3610A686");
    struct Case
    {
        const char *name;
        QByteArray line;
        quint32 errorCode; // 0: runs, as one harmless command
    };
    // With a backslash before the apostrophe no quoted text begins, so the next semicolon
    // separates commands and the writes are refused with code 6. Inside quotes the same escape
    // keeps the text open, the writes stay part of one argument, and the line may run. A line
    // break cannot be quoted or escaped away and gives code 5. An escaped first semicolon hides
    // only the first write, and the rest are still recognised.
    const Case cases[] = {
        {"escaped apostrophe, quote left open", "SYST:ERR? \\';" + writes + "\n", 6},
        {"escaped apostrophe, balanced", "SYST:ERR? \\';" + writes + ";*CLS '\\''\n", 6},
        {"escaped double quote, balanced", "SYST:ERR? \\\";" + writes + ";*CLS \"\\\"\"\n", 6},
        {"relative header behind a read", ":DEV:FACT:INFO?;WRIT:ABOR\n", 6},
        {"escape inside quotes keeps the quote", "SYST:ERR? '\\';" + writes + ";*CLS '\n", 0},
        {"escaped first separator", "SYST:ERR? \\;" + writes + "\n", 6},
        {"line break inside quotes", "SYST:ERR? '\n" + writes + "\n'\n", 5},
        {"escaped line break", "SYST:ERR? \\\n" + writes + "\n", 5},
    };
    for (const Case &c : cases) {
        // As many replies as the parser counts queries: a wrong count would cost the session.
        const ScpiTransactionResult result = run(c.line, parseScpiRequest(c.line).queryCount);
        QVERIFY2(result.status == (c.errorCode == 0 ? 0 : 1),
                 qPrintable(QString::fromLatin1(c.name) + QLatin1Char(' ') + result.errorMessage));
        QVERIFY2(result.errorCode == c.errorCode, c.name);
        // Checked for refused and accepted lines alike, because the information query that follows
        // needs the same session.
        QVERIFY2(!result.sessionLost, c.name);
        info = run(infoQuery, 1);
        QVERIFY2(info.status == 0, c.name);
        QVERIFY2(info.response == storedBefore, c.name);
    }

    // A '?' among the arguments is no query: the server sends no reply, so none is awaited and
    // the session survives.
    const QByteArray referenceLine(":DEVice:REFerence:OUT 10 ?\n");
    // The question mark belongs to the header only when it ends it. Here it follows a blank and is
    // an argument, so counting it would make the worker wait for a reply that never comes and lose
    // the session.
    QCOMPARE(parseScpiRequest(referenceLine).queryCount, 0);
    const ScpiTransactionResult reference = run(referenceLine, 0);
    QCOMPARE(reference.status, 0);
    QVERIFY(!reference.sessionLost);
    // An ordinary query afterwards shows that nothing was left over in the exchange, such as an
    // unread reply that would be taken for this one.
    QCOMPARE(run("*IDN?\n", 1).status, 0);
    cfg->stop();
}

// A time-domain setting belongs to the session it was asked on: once the worker has had to open a
// new one before the queued line ran, the line is refused as lost and never reaches the
// instrument. Lines that set nothing of the time domain still go out.
void ExternalScpiTest::queuedTimeDomainWriteAfterReconnect_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("replies");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("revision"); // the instrument's time-domain revision afterwards
    const QByteArray write(":VNA:TDOMain:CONFig S11,LOWPASS,HANN,0,AUTO,0,0.66,TRUE,1\n");
    // A setting raises the revision by one, so 2 means that the line reached the instrument and 1
    // that it did not. A query leaves the revision at 1 and is allowed in a new session.
    QTest::newRow("setting, same session") << write << 0 << false << false << 2;
    QTest::newRow("setting, new session before it ran") << write << 0 << true << true << 1;
    QTest::newRow("reading, new session before it ran")
        << QByteArray(":VNA:TDOMain:CONFig? S11,LOWPASS\n") << 1 << true << false << 1;
}

void ExternalScpiTest::queuedTimeDomainWriteAfterReconnect()
{
    QFETCH(QByteArray, line);
    QFETCH(int, replies);
    QFETCH(bool, reconnect);
    QFETCH(bool, refused);
    QFETCH(int, revision);
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    QSignalSpy done(cfg.get(), &VnaAsyncConfigurator::externalScpiFinished);
    QSignalSpy early(cfg.get(), &VnaAsyncConfigurator::externalReplyReady);
    QSignalSpy invalidated(cfg.get(), &VnaAsyncConfigurator::tdrStateInvalidated);
    // Noted while the first session is open, so that the later comparison can tell a reopened
    // session from the original one.
    const quint64 generation = cfg->currentConnectionGeneration();
    {
        WorkerHold hold(*cfg);
        QVERIFY(hold.accepted);
        // The worker must be inside the hold before anything is queued. Otherwise it could take
        // the close or the line at once, and the order of the two would be left to chance.
        QCOMPARE(hold.waitStarted(), std::future_status::ready);
        // Runs first once the hold lets go; the session it ends is opened again before the line.
        if (reconnect)
            QVERIFY(cfg->enqueueTask([](vna_device *device) { vna_close(device); }).second);
        // Queued after the close but while the old session is still the current one. That makes
        // the line belong to the old session, although it will run in the new one.
        QVERIFY(cfg->submitDeviceScpiTransaction(1, 7, line, replies, 5000, false, {}) != 0);
        hold.release();
    }
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, WaitMs);
    const ScpiTransactionResult result = done.first().at(2).value<ScpiTransactionResult>();
    // Exactly one step up in the reconnecting rows, which shows that the session was really
    // replaced, and only once, before the line was dealt with.
    QCOMPARE(cfg->currentConnectionGeneration(), generation + (reconnect ? 1 : 0));
    QCOMPARE(result.status, refused ? 1 : 0);
    // A refusal of this kind is marked by sessionLost alone, with code 0 and no message. A caller
    // has to look at that flag, since the error code does not tell the case apart from success.
    QCOMPARE(result.sessionLost, refused);
    QCOMPARE(result.errorCode, quint32(0));
    QCOMPARE(result.errorMessage, QString());
    QCOMPARE(early.count(), refused ? 0 : 1);
    if (replies > 0)
        QVERIFY(result.response.contains("\"config_revision\""));

    // The revision is read through a new transaction so that it comes from the instrument and not
    // from the result being tested.
    const ScpiTransactionResult read =
        runDeviceTransaction(*cfg, done, ":VNA:TDOMain:CONFig? S11,LOWPASS\n", 1);
    QCOMPARE(read.status, 0);
    const QJsonObject config = QJsonDocument::fromJson(read.response).object();
    // Going through a QVariant accepts the revision as a JSON number or as a string of digits;
    // toInt() on the JSON value would give 0 for a string.
    QCOMPARE(config.value(QStringLiteral("config_revision")).toVariant().toInt(), revision);
    // Only a setting that went out tells the time-domain side to read that channel again (a new
    // session drops every channel, with no name). The word is posted from the worker's job: the
    // wait above may have ended before it was delivered.
    QCoreApplication::processEvents();
    int named = 0;
    for (const QList<QVariant> &signal : invalidated)
        named += signal.at(0).toString() == QLatin1String("S11") ? 1 : 0;
    // Revision 2 calls for one signal naming S11 and revision 1 for none.
    QCOMPARE(named, revision - 1);
    cfg->stop();
}

// The validated route judges a client's line against the sweep the instrument runs, not against a
// change of the program's that waits behind the line in the queue.
void ExternalScpiTest::routeJudgedAgainstAppliedSweep_data()
{
    QTest::addColumn<bool>("powerSweep");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("pendingStop");
    QTest::addColumn<quint32>("errorCode");
    // Applied: 1 to 2 GHz, or -20 to -5 dBm.
    QTest::newRow("frequency: start below the applied stop, above the pending one")
        << false << QByteArray(":VNA:FREQuency:STARt 1.8e9\n") << 1.5e9 << 0u;
    QTest::newRow("frequency: start above the applied stop, below the pending one")
        << false << QByteArray(":VNA:FREQuency:STARt 2.5e9\n") << 3e9 << 5u;
    QTest::newRow("power: start below the applied stop, above the pending one")
        << true << QByteArray(":VNA:POWer:STARt -10\n") << -15.0 << 0u;
    QTest::newRow("power: start above the applied stop, below the pending one")
        << true << QByteArray(":VNA:POWer:STARt -2\n") << 0.0 << 5u;
}

void ExternalScpiTest::routeJudgedAgainstAppliedSweep()
{
    QFETCH(bool, powerSweep);
    QFETCH(QByteArray, line);
    QFETCH(double, pendingStop);
    QFETCH(quint32, errorCode);
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    using Cfg = VnaAsyncConfigurator;
    Cfg::FreqSweepProfile sweep;
    sweep.startFreq = 1e9;
    sweep.stopFreq = 2e9;
    sweep.points = 51;
    Cfg::PowerSweepProfile power;
    power.cwFreq = 1e9;
    power.startPower = -20.0;
    power.stopPower = -5.0;
    power.points = 51;
    // The stop of a sweep of the row's kind.
    const auto stop = [&](const Cfg::AppliedConfig &config) {
        return powerSweep ? config.profile.value<Cfg::PowerSweepProfile>().stopPower
                          : config.profile.value<Cfg::FreqSweepProfile>().stopFreq;
    };
    // Changes the profile kept outside and sends it whole, so the second call differs from the
    // first in its stop value alone.
    const auto request = [&](double stopValue) {
        if (powerSweep) {
            power.stopPower = stopValue;
            cfg->setPowerSweep(power, 0);
        } else {
            sweep.stopFreq = stopValue;
            cfg->setFrequencySweep(sweep, 0, Cfg::FrequencyEdit::Stop);
        }
    };
    const Cfg::Mode mode = powerSweep ? Cfg::Mode::PowerSweep : Cfg::Mode::FreqSweep;
    const double appliedStop = powerSweep ? -5.0 : 2e9;
    request(appliedStop);
    // The first sweep has to be applied before the worker is held. Otherwise the line would be
    // judged against whatever the server started with.
    QTRY_VERIFY_WITH_TIMEOUT(cfg->appliedConfig().mode == mode && stop(cfg->appliedConfig()) == appliedStop,
                             WaitMs);
    QSignalSpy done(cfg.get(), &VnaAsyncConfigurator::externalScpiFinished);
    const ParsedScpiRequest parsed = parseScpiRequest(line);
    QVERIFY2(parsed.ok, qPrintable(parsed.error));
    {
        WorkerHold hold(*cfg);
        QVERIFY(hold.accepted);
        QCOMPARE(hold.waitStarted(), std::future_status::ready);
        QVERIFY(cfg->submitDeviceScpiTransaction(1, 7, line, 0, 5000, false, parsed.commands) != 0);
        // Requested after the line, so it waits behind it in the queue. The two checks that follow
        // confirm that the requested configuration has already moved on while the applied one has
        // not, which is the situation under test.
        request(pendingStop);
        QCOMPARE(stop(cfg->requestedConfig()), pendingStop);
        QCOMPARE(stop(cfg->appliedConfig()), appliedStop);
        hold.release();
    }
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, WaitMs);
    const ScpiTransactionResult result = done.first().at(2).value<ScpiTransactionResult>();
    QVERIFY2(result.errorCode == errorCode, qPrintable(result.errorMessage));
    QCOMPARE(result.status, errorCode == 0 ? 0 : 1);
    cfg->stop();
}

// The maker's own models take only their IFBW steps on the validated route; others any value in range.
void ExternalScpiTest::ifbwStepsOfTheMakersModels_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<quint32>("errorCode");
    QTest::newRow("RQ-14, between the steps")
        << QByteArray("Corvane,RQ-14,SIM0001,9.9") << QByteArray(":VNA:ACQuisition:IFBW 50000\n") << 5u;
    QTest::newRow("RQ-14, on a step")
        << QByteArray("Corvane,RQ-14,SIM0001,9.9") << QByteArray(":VNA:ACQuisition:IFBW 40000\n") << 0u;
}

void ExternalScpiTest::ifbwStepsOfTheMakersModels()
{
    QFETCH(QByteArray, identity);
    QFETCH(QByteArray, line);
    QFETCH(quint32, errorCode);
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Set before the configurator connects, so that the session sees this identity from its start.
    QCOMPARE(server.control("IDENTITY " + identity), QByteArray("OK"));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    QSignalSpy done(cfg.get(), &VnaAsyncConfigurator::externalScpiFinished);
    QVERIFY(cfg->submitDeviceScpiTransaction(1, 7, line, 0, 5000, false, parseScpiRequest(line).commands) !=
            0);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, WaitMs);
    const ScpiTransactionResult result = done.first().at(2).value<ScpiTransactionResult>();
    QVERIFY2(result.errorCode == errorCode, qPrintable(result.errorMessage));
    if (errorCode != 0)
        QCOMPARE(result.errorMessage, QStringLiteral("The device does not support this IFBW value."));
    cfg->stop();
}

// Creates a QCoreApplication, so no display is needed. The macro needs only the class declaration,
// which is why test functions may still be defined below it.
QTEST_GUILESS_MAIN(ExternalScpiTest)

// A forwarded points change that lands right after the program applied a new range, before any
// sweep of it completed: the new sweep, as the instrument now runs it, still reaches the window.
void ExternalScpiTest::forwardedSweepChangeWhileANewRangeWaits()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    using Cfg = VnaAsyncConfigurator;
    Cfg::FreqSweepProfile sweep;
    sweep.startFreq = 1e9;
    sweep.stopFreq = 2e9;
    sweep.points = 401;
    // Created before the worker is held, so the result cannot be missed once the hold lets go.
    QSignalSpy done(cfg.get(), &Cfg::externalScpiFinished);
    const QByteArray line(":VNA:ACQuisition:POINts 1001\n");
    const ParsedScpiRequest parsed = parseScpiRequest(line);
    QVERIFY2(parsed.ok, qPrintable(parsed.error));
    {
        // The apply of the new range and the forwarded change run back to back.
        WorkerHold hold(*cfg);
        QVERIFY(hold.accepted);
        QCOMPARE(hold.waitStarted(), std::future_status::ready);
        // Queued in the order in which they have to run: new range, start, polling, then the
        // client's change. The range asks for 401 points and the line for 1001, so the size of a
        // frame tells which sweep it belongs to.
        cfg->setFrequencySweep(sweep, 0, Cfg::FrequencyEdit::Stop);
        cfg->startAcquisition();
        cfg->startPolling(1, cfg->currentConnectionGeneration());
        // Asks for a read-back, because the program learns of the 1001 points only by reading the
        // instrument's state after the line has run.
        QVERIFY(cfg->submitDeviceScpiTransaction(1, 7, line, 0, 5000, true, parsed.commands) != 0);
        hold.release();
    }
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, WaitMs);
    const ScpiTransactionResult result = done.first().at(2).value<ScpiTransactionResult>();
    QVERIFY2(result.status == 0 && result.reconciled,
             qPrintable(result.errorMessage + result.reconcileMessage));
    QCOMPARE(cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>().points, 1001u);

    // Stays true once a matching frame was seen. The wait calls the lambda repeatedly and each
    // call empties the queue, so without this memory a frame found earlier would be lost.
    bool shown = false;
    // Frames of the old range and partly measured ones are taken and passed over. The test for an
    // empty list comes before first(), which must not be called on an empty one.
    const auto takeFrames = [&] {
        Cfg::StreamingFrame frame;
        while (cfg->takeStreamingFrame(&frame))
            shown = shown || (frame.tracesComplete && !frame.traces.isEmpty() &&
                              frame.traces.first().frequency.size() == 1001);
        return shown;
    };
    QTRY_VERIFY_WITH_TIMEOUT(takeFrames(), WaitMs);
    cfg->stop();
}

// The two ways a sweep can change, through a client's line or through the program itself, have to
// keep the same pace.
void ExternalScpiTest::sweepChangedBeforeTheFirstSweepEndsIsFetchedAtItsPace_data()
{
    QTest::addColumn<bool>("forwarded");
    QTest::newRow("forwarded points change") << true;
    QTest::newRow("the program's own sweep change") << false;
}

// A sweep changed while the range of the first one still waits to be covered: polled every
// millisecond, its frames are still fetched at the sweep's own pace, not on every poll, from the
// first fetch after the change to its first complete sweep.
void ExternalScpiTest::sweepChangedBeforeTheFirstSweepEndsIsFetchedAtItsPace()
{
    QFETCH(bool, forwarded);
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    using Cfg = VnaAsyncConfigurator;
    Cfg::FreqSweepProfile sweep;
    sweep.startFreq = 1e9;
    sweep.stopFreq = 2e9;
    sweep.points = 401;
    // 4001 points at 10 kHz take about 0.7 s on this server: drawn while they run, a frame every
    // 100 ms.
    constexpr quint32 ChangedPoints = 4001;
    QSignalSpy done(cfg.get(), &Cfg::externalScpiFinished);
    const QByteArray line(":VNA:ACQuisition:POINts " + QByteArray::number(ChangedPoints) + "\n");
    const ParsedScpiRequest parsed = parseScpiRequest(line);
    QVERIFY2(parsed.ok, qPrintable(parsed.error));
    {
        // The first range and the change are applied back to back, before any sweep completes.
        WorkerHold hold(*cfg);
        QVERIFY(hold.accepted);
        QCOMPARE(hold.waitStarted(), std::future_status::ready);
        cfg->setFrequencySweep(sweep, 0, Cfg::FrequencyEdit::Stop);
        cfg->startAcquisition();
        cfg->startPolling(1, cfg->currentConnectionGeneration());
        if (forwarded) {
            QVERIFY(cfg->submitDeviceScpiTransaction(1, 7, line, 0, 5000, true, parsed.commands) != 0);
        } else {
            // The same range with more points, queued behind the first setting. Both are applied
            // before a sweep of the first has time to complete.
            sweep.points = ChangedPoints;
            cfg->setFrequencySweep(sweep, 0, Cfg::FrequencyEdit::Stop);
        }
        hold.release();
    }
    // The counters are read only once the change is in force, so fetches made for the 401-point
    // sweep are left out of the count.
    QTRY_COMPARE_WITH_TIMEOUT(cfg->appliedConfig().profile.value<Cfg::FreqSweepProfile>().points,
                              ChangedPoints, WaitMs);
    const double fetchesBefore = serverFetches(server);
    // Taken next to the fetch count so that both differences cover the same stretch of time.
    const qint64 sweepBefore = serverCount(server, "completeSweep");

    bool complete = false;
    const auto takeFrames = [&] {
        Cfg::StreamingFrame frame;
        while (cfg->takeStreamingFrame(&frame))
            complete = complete || (frame.tracesComplete && !frame.traces.isEmpty() &&
                                    frame.traces.first().frequency.size() == int(ChangedPoints));
        return complete;
    };
    // Ends the period being counted: the first complete sweep of the new size has arrived, and the
    // counters are read straight after it.
    QTRY_VERIFY_WITH_TIMEOUT(takeFrames(), WaitMs);
    // At one frame every 100 ms a sweep of 0.7 s needs about seven fetches, whereas a fetch on
    // each 1 ms poll would come to some 700. The limit of 20 per sweep leaves room for a slow
    // machine and still lies far from the second figure.
    const double fetches = serverFetches(server) - fetchesBefore;
    // Sweeps the server started meanwhile; a slow machine may let more than one go by.
    const qint64 sweeps = std::max<qint64>(serverCount(server, "completeSweep") - sweepBefore, 1);
    // About seven fetches a sweep at its pace; fetched on every poll it would be hundreds.
    QVERIFY2(fetches <= 20.0 * double(sweeps),
             qPrintable(QStringLiteral("%1 fetches over %2 sweeps").arg(fetches).arg(sweeps)));
    cfg->stop();
}

// RUN after SINGLE adds no sweep, whether it comes as a line of its own or in the same one, so
// those rows expect the same count as SINGLE alone.
void ExternalScpiTest::forwardedSingleMeasuresOneSweep_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("sweeps"); // started by the lines
    const QByteArray single(":VNA:ACQuisition:SINGLE TRUE\n");
    QTest::newRow("SINGLE, then RUN") << QList<QByteArray>{single, ":VNA:ACQuisition:RUN\n"} << 1;
    QTest::newRow("SINGLE;RUN in one line") << QList<QByteArray>{":VNA:ACQuisition:SINGLE TRUE;RUN\n"} << 1;
    QTest::newRow("SINGLE alone") << QList<QByteArray>{single} << 1;
    // Each SINGLE asks for a sweep of its own, whether or not the one before has ended.
    QTest::newRow("SINGLE twice") << QList<QByteArray>{single, single} << 2;
}

// A client that stops the sweeps and asks for a single sweep, as it would ask the instrument:
// the instrument measures exactly the sweeps asked for, and the program still says its
// acquisition runs.
void ExternalScpiTest::forwardedSingleMeasuresOneSweep()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, sweeps);
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto cfg = connectedConfigurator(server);
    QVERIFY(cfg);
    using Cfg = VnaAsyncConfigurator;
    Cfg::FreqSweepProfile sweep;
    sweep.startFreq = 1e9;
    sweep.stopFreq = 2e9;
    sweep.points = 401;
    cfg->setFrequencySweep(sweep, 0, Cfg::FrequencyEdit::Stop);
    cfg->startAcquisition();
    cfg->startPolling(1, cfg->currentConnectionGeneration());
    // Waits for a second completed sweep, which shows that the acquisition repeats by itself
    // before the client stops it.
    QTRY_VERIFY_WITH_TIMEOUT(serverCount(server, "completeSweep") >= 2, WaitMs);

    QSignalSpy done(cfg.get(), &Cfg::externalScpiFinished);
    // Sends a line on the client route and waits for its result. A line that does not parse, is
    // not accepted or is not answered in time gives a default result.
    const auto send = [&](const QByteArray &line) {
        const ParsedScpiRequest parsed = parseScpiRequest(line);
        if (!parsed.ok)
            return ScpiTransactionResult{};
        const int before = done.count();
        if (cfg->submitClientScpiTransaction(7, quint64(before), parsed.commands) == 0 ||
            !QTest::qWaitFor([&] { return done.count() > before; }, WaitMs))
            return ScpiTransactionResult{};
        return done.last().at(2).value<ScpiTransactionResult>();
    };
    QCOMPARE(send(":VNA:ACQuisition:STOP\n").status, 0);
    // Read after the stop has been answered, so sweeps of the running acquisition are included and
    // only those started by the following lines count on top.
    const qint64 started = serverCount(server, "physicalSweep");
    // qAsConst keeps the loop from detaching, and so copying, the shared list.
    for (const QByteArray &line : qAsConst(lines)) {
        const ScpiTransactionResult result = send(line);
        QVERIFY2(result.status == 0, qPrintable(line + result.errorMessage));
    }
    // Both values come from one reply and so describe the same moment. With two queries a sweep
    // could end in between, and the old running state would be paired with the new count.
    const auto ended = [&] {
        const QJsonObject state = QJsonDocument::fromJson(server.control("SWEEP STATE?")).object();
        return !state.value(QLatin1String("running")).toBool() &&
               state.value(QLatin1String("completeSweep")).toString().toLongLong() > started;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), WaitMs);
    // The last sweep asked for is the one that completed, and no other was started.
    QCOMPARE(serverCount(server, "physicalSweep"), started + sweeps);
    QCOMPARE(serverCount(server, "completeSweep"), started + sweeps);
    // The instrument stands still by now, but the program's acquisition is still on and RUN?
    // reports that. The count is compared once more because the query itself must not start a
    // sweep.
    QCOMPARE(send(":VNA:ACQuisition:RUN?\n").response, QByteArray("TRUE\n"));
    QCOMPARE(serverCount(server, "physicalSweep"), started + sweeps);
    cfg->stop();
}

#include "tst_externalscpi.moc"
