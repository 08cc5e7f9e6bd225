// The simulated measurement server as the main program and the client library meet it: its
// launch contract, the bytes on its SCPI socket and the fault knobs of its control channel.
#include "tessoradfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The entries cover the three states a device can have: SIM0001 is free, SIM0002 is offline and
// SIM0003 is in use. Their order matters, because listsDevices looks for the offline one at index
// 1 and the busy one at index 2.
const QByteArray TwoDevices = R"([{"serial":"SIM0001","driver":"Corvane Z38","model":"RQ-14"},)"
                              R"({"serial":"SIM0002","driver":"Corvane Z38","model":"RQ-14","online":false},)"
                              R"({"serial":"SIM0003","driver":"Corvane Z38","model":"RQ-14","busy":true}])";

struct ProcessResult
{
    // Stays -1 when the run timed out or crashed. No test expects that value, so such a run cannot
    // pass for a refusal with a real exit code.
    int exitCode = -1;
    QByteArray out;
};

// Runs the server program to its end and collects its standard output. This suits only command
// lines that make it exit by themselves; a launch that goes on serving would run into the time
// limit.
ProcessResult runServer(const QStringList &arguments, const QByteArray &devicesJson = QByteArray())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A device list inherited from the environment of whoever runs the tests would change the
    // results, so it is taken out first. A null devicesJson leaves it out, while "[]" is passed on
    // as a configured list without devices.
    environment.remove(QStringLiteral("TESSORAD_SIM_DEVICES"));
    if (!devicesJson.isNull())
        environment.insert(QStringLiteral("TESSORAD_SIM_DEVICES"), QString::fromUtf8(devicesJson));
    process.setProcessEnvironment(environment);
    process.start(TessoradFixture::executable(), arguments);
    ProcessResult result;
    // The wait also fails when the program could not be started. After kill() the second wait
    // reaps the process, so that QProcess is not destroyed while its child still runs.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() means nothing after a crash, so a crash is mapped to -1 as well.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    return result;
}

// Bytes that are not a JSON object give an empty object instead of an error. Each value then takes
// the default passed to its conversion, so a test that expects false has to pass true as the
// default to notice missing content.
QJsonObject jsonObject(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Connects and asks for the identity. A client still being torn down on the server side makes
// the first attempts answer busy, so this retries; each attempt replaces the previous connection,
// which is why it must not be re-evaluated once it succeeded (as QTRY_VERIFY would).
bool servesNewClient(const TessoradFixture &server, RawScpiClient &client, int timeoutMs = 15000)
{
    // The overall limit is looked at only between attempts, so one begun shortly before it can
    // still run past it. On success the client stays connected and can be used at once.
    return QTest::qWaitFor(
        [&] {
            return client.connectTo(server.host(), server.port(), 2000) &&
                   client.query("*IDN?", 5000).startsWith("Tessorad,");
        },
        timeoutMs);
}
} // namespace

// Each test launches its own server or runs the program to its end, so no knob, register or
// connection carries over to the next. A slot ending in _data supplies the rows for the slot of
// the same name without that ending.
class TessoradFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void answersIdentityWithoutBlanks();
    void turnsSecondClientAway();
    void startsEachClientWithClearRegister();
    void answersOneLinePerQuery();

    void writesCompleteReadyFile();
    void refusesUnavailableDevice_data();
    void refusesUnavailableDevice();
    void exitsWhenOwnerCloses();
    void exitsWhenOwnerIsMissing();
    void servesLegacyLaunch();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void printsHelp();
    void helpListsEveryControlKnob();
    void helpAndReadmeGiveTheUnitRuleAlike();

    void listsDevices_data();
    void listsDevices();

    void silenceExecutesWithoutAnswering();
    void dropClosesClient();
    void busyTurnsNewClientsAway();
    void refuseReopensSamePort();
    void garbageSplitAndDelayKeepPairing();
    void holdsRequestsWhileRepliesGoUnread();
    void storesKnobs();
};

void TessoradFrameTest::answersIdentityWithoutBlanks()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.resourceName(), QStringLiteral("TCPIP::127.0.0.1::%1::SOCKET").arg(server.port()));
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    // One read, one segment, as the launcher's probe does it.
    QVERIFY(client.send("*IDN?\n"));
    QVERIFY(client.socket().waitForReadyRead(5000));
    const QByteArray reply = client.socket().readAll();
    QVERIFY2(reply.startsWith("Tessorad,RQ-14,SIM0001,") && reply.endsWith('\n'), reply.constData());
    QCOMPARE(reply.count('\n'), 1);
    // Three commas make four fields. The first three are fixed by the check above, while the
    // content of the last is left open.
    QCOMPARE(reply.count(','), 3);
    QVERIFY(!reply.contains(", ") && !reply.contains('\r') && !reply.contains(" \n"));
}

void TessoradFrameTest::turnsSecondClientAway()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    RawScpiClient first;
    QVERIFY(first.connectTo(server.host(), server.port()));
    QVERIFY(first.query("*OPC?") == "1"); // the server has taken this one as its client

    RawScpiClient second;
    QVERIFY(second.connectTo(server.host(), server.port()));
    // The second connection is accepted at TCP level and told why before it is closed, so a client
    // can tell a busy server from an absent one.
    QCOMPARE(second.readLine(), QByteArray("SERVER_BUSY"));
    QVERIFY(second.waitForDisconnected());
    // Turning the second client away must leave the first one's session as it was.
    QCOMPARE(first.query("*IDN?").left(9), QByteArray("Tessorad,"));
}

void TessoradFrameTest::startsEachClientWithClearRegister()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    {
        // The inner block ends this connection before the next client comes. The *OPC? answer
        // proves that the bad command has been run by then; without it the connection could close
        // before the error was ever recorded.
        RawScpiClient first;
        QVERIFY(first.connectTo(server.host(), server.port()));
        QVERIFY(first.sendLine(":VNA:NOSUCH 1"));
        QCOMPARE(first.query("*OPC?"), QByteArray("1"));
    }
    RawScpiClient next;
    // This asks only for *IDN?, which leaves the event status register as the new client found it.
    QVERIFY(servesNewClient(server, next));
    QCOMPARE(next.query("*ESR?"), QByteArray("0"));
    // 32 is bit 5 of the standard event status register, the command error. It shows that the
    // register does record errors, so the 0 read before means cleared and not dead.
    QCOMPARE(next.query(":VNA:NOSUCH 1;*ESR?"), QByteArray("32"));
}

void TessoradFrameTest::answersOneLinePerQuery()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    // Traced through: the first *ESR? gives 0, *IDN? its identity, and the unknown query
    // CMD_ERROR, because a query must be answered even when it fails or later replies would shift
    // by one. That error sets bit 5, so the second *ESR? gives 32, and *OPC? gives 1.
    QVERIFY(client.sendLine("*ESR?;*IDN?;:NO:SUCH?;*ESR?;*OPC?"));
    const QList<QByteArray> lines = client.readLines(5);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QByteArray("0"));
    QVERIFY(lines.at(1).startsWith("Tessorad,"));
    QCOMPARE(lines.mid(2), (QList<QByteArray>{"CMD_ERROR", "32", "1"}));
}

void TessoradFrameTest::writesCompleteReadyFile()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QJsonObject ready = jsonObject(server.readyFileContent());
    QCOMPARE(ready.value("ready").toBool(), true);
    QCOMPARE(ready.value("port").toInt(), int(server.port()));
    QCOMPARE(ready.value("controlPort").toInt(), int(server.controlPort()));
    QCOMPARE(ready.value("serial").toString(), QStringLiteral("SIM0001"));
    QCOMPARE(ready.value("driver").toString(), QStringLiteral("Corvane Z38"));
    QVERIFY(server.port() != server.controlPort());
    // Written under another name and renamed: nothing else is left beside it.
    const QFileInfo info(server.readyFilePath());
    // QDir::Hidden makes a leftover dot file count too. Directories are not listed, so they do not
    // disturb the comparison.
    QCOMPARE(info.dir().entryList(QDir::Files | QDir::Hidden), QStringList{info.fileName()});
    QVERIFY(QFileInfo(server.factoryCalibrationDir()).isDir());
}

void TessoradFrameTest::refusesUnavailableDevice_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("unknown") << "SIM9999"
                             << "Corvane Z38"
                             << "not found";
    // SIM0001 exists and is free, so the driver alone can be the reason for the refusal.
    QTest::newRow("other driver") << "SIM0001"
                                  << "Other"
                                  << "not driven";
    QTest::newRow("offline") << "SIM0002"
                             << "Corvane Z38"
                             << "offline";
    QTest::newRow("busy") << "SIM0003"
                          << "Corvane Z38"
                          << "in use";
    // Serials are compared with regard to case: sim0001 is not SIM0001.
    QTest::newRow("serial case") << "sim0001"
                                 << "Corvane Z38"
                                 << "not found";
}

// A refused launch still has to leave a ready file, with ready set to false and the reason in
// error, and then end the process with a code other than 0.
void TessoradFrameTest::refusesUnavailableDevice()
{
    QFETCH(QString, serial);
    QFETCH(QString, driver);
    QFETCH(QString, errorPart);
    TessoradFixture::Options options;
    options.serial = serial;
    options.driver = driver;
    options.devicesJson = TwoDevices;
    TessoradFixture server(options);
    QVERIFY(!server.start());
    const QJsonObject ready = jsonObject(server.readyFileContent());
    // The default is true, so a missing file, broken JSON or an absent key fails here. Only an
    // explicit false passes.
    QCOMPARE(ready.value("ready").toBool(true), false);
    QVERIFY2(ready.value("error").toString().contains(errorPart),
             qPrintable(ready.value("error").toString()));
    QVERIFY(server.process().waitForFinished(10000));
    QVERIFY(server.process().exitCode() != 0);
}

void TessoradFrameTest::exitsWhenOwnerCloses()
{
    TessoradFixture::Options options;
    options.ownerSocket = true;
    TessoradFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    // The exchange makes sure a client is being served when the owner goes, so the exit is shown
    // not to wait for clients to leave.
    QCOMPARE(client.query("*OPC?"), QByteArray("1"));
    server.closeOwnerChannel();
    QVERIFY(server.process().waitForFinished(10000));
    // Losing the owner is an orderly end: no crash, and exit code 0.
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process().exitCode(), 0);
}

void TessoradFrameTest::exitsWhenOwnerIsMissing()
{
    QTemporaryDir dir;
    const QString readyFile = dir.filePath(QStringLiteral("ready.json"));
    // The device itself is available and the port is left open with 0, so the owner name on which
    // nobody listens is the only thing wrong with this launch.
    const ProcessResult result = runServer(TessoradFixture::deviceLaunchArguments(
        QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), 0, readyFile,
        QStringLiteral("lumetra-owner-nobody-listens"), dir.path()));
    // Above 0 rather than unequal to 0, because runServer reports a crash or a timeout as -1.
    QVERIFY(result.exitCode > 0);
    QFile file(readyFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(jsonObject(file.readAll()).value("ready").toBool(true), false);
}

void TessoradFrameTest::servesLegacyLaunch()
{
    TessoradFixture::Options options;
    options.legacyLaunch = true;
    TessoradFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(server.port() != 0);
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    QVERIFY(client.query("*IDN?").startsWith("Tessorad,"));
    // A key that was never set is no error and answers a bare OK. Here it shows that the control
    // channel works after this kind of launch too.
    QCOMPARE(server.control("GET nothing"), QByteArray("OK"));
}

void TessoradFrameTest::refusesBadCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no mode") << QStringList{"--port", "0"};
    QTest::newRow("unknown option") << QStringList{"--lumetra-launch", "--frobnicate"};
    QTest::newRow("positional argument") << QStringList{"--lumetra-launch", "stray"};
    // 65535 is the highest port number, so 65536 is the first one out of range.
    QTest::newRow("port out of range") << QStringList{"--lumetra-launch", "--port", "65536"};
    QTest::newRow("value missing") << QStringList{"--lumetra-launch", "--port"};
    QTest::newRow("device without driver")
        << QStringList{"--lumetra-launch", "--port", "0", "--device", "SIM0001"};
}

void TessoradFrameTest::refusesBadCommandLines()
{
    QFETCH(QStringList, arguments);
    const ProcessResult result = runServer(arguments);
    // Code 2 is kept for a bad command line; a device list that cannot be used gives 1, as
    // listsDevices_data expects.
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QByteArray());
}

void TessoradFrameTest::printsHelp()
{
    const ProcessResult result = runServer({QStringLiteral("--help")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.startsWith("Usage:"));
    for (const char *option : {"--lumetra-launch", "--list-devices-json", "--port <port>",
                               "--ready-file <path>", "--owner-socket <name>", "--seed <number>"})
        QVERIFY2(result.out.contains(option), option);
}

// Compares the help with the server's own sources, so a knob added to the code without a line in
// the help fails this test.
void TessoradFrameTest::helpListsEveryControlKnob()
{
    const ProcessResult result = runServer({QStringLiteral("--help")});
    QCOMPARE(result.exitCode, 0);
    const QString help = QString::fromUtf8(result.out);
    for (const char *command :
         {"SILENCE ON|OFF", "DELAY <ms>", "GARBAGE <bytes>", "REFUSE <ms>", "SLEEP <ms>", "UNPLUG",
          "IDENTITY manufacturer,model,serial", "STATE?", "SET <key> [value]", "GET <key>", "UNSET <key>"})
        QVERIFY2(help.contains(QLatin1String(command)), command);

    // Every key the model reads by name, as written in its sources, is explained.
    QStringList keys;
    // Finds a quoted name after a word starting with knob, after countKnob or after "key ==", with
    // an optional bracket and one optional argument between them. From knobValue(*state,
    // "cal.measure.ms") it would capture cal.measure.ms. A name ending in a dot does not match,
    // and a key read in some other form goes unnoticed.
    const QRegularExpression read(QStringLiteral(
        R"re((?:knob\w*|countKnob|key ==)\(?\s*(?:\*?[\w>.-]+,\s*)?"([a-z][a-z0-9_.]*[a-z0-9_])")re"));
    QDirIterator files(QStringLiteral(TESSORAD_SOURCE_DIR), {QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QRegularExpressionMatchIterator it = read.globalMatch(QString::fromUtf8(file.readAll()));
        while (it.hasNext()) {
            const QString key = it.next().captured(1);
            if (!keys.contains(key))
                keys << key;
        }
    }
    // Guards the loop below: with a wrong source directory or a pattern that no longer fits the
    // code, the list would be short or empty and the loop would pass without checking much.
    QVERIFY2(keys.size() > 50, qPrintable(keys.join(' ')));
    // The two blanks before and the one after make the key stand alone as an entry. Otherwise a
    // key that is only the beginning of a longer one would count as explained.
    for (const QString &key : qAsConst(keys))
        QVERIFY2(help.contains(QStringLiteral("  ") + key + QLatin1Char(' ')), qPrintable(key));
    for (const char *pattern : {"deviceinfo.limit.<NODE>", "preference.<key>"})
        QVERIFY2(help.contains(QLatin1String(pattern)), pattern);
}

// The rule of what the ports see with the calibration unit cabled is written once for users:
// the help's closing paragraph stands word for word in the README.
void TessoradFrameTest::helpAndReadmeGiveTheUnitRuleAlike()
{
    const ProcessResult result = runServer({QStringLiteral("--help")});
    QCOMPARE(result.exitCode, 0);
    const QString help = QString::fromUtf8(result.out);
    const int from = help.indexOf(QStringLiteral("What the ports see with the calibration unit cabled"));
    // indexOf gives -1 when the heading is absent, and mid() would then return the whole help
    // text.
    QVERIFY(from > 0);
    // simplified() turns each run of blanks and line ends into one blank, so the two texts may be
    // wrapped differently. The rule runs to the end of the help, so anything appended after it
    // must stand in the README as well.
    const QString rule = help.mid(from).simplified();
    QVERIFY2(rule.contains(QStringLiteral("at rest (NONE)")) && rule.contains(QStringLiteral("switched")),
             qPrintable(rule));
    QFile readme(QStringLiteral(TESSORAD_SOURCE_DIR "/../../../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QVERIFY2(QString::fromUtf8(readme.readAll()).simplified().contains(rule), qPrintable(rule));
}

void TessoradFrameTest::listsDevices_data()
{
    QTest::addColumn<QByteArray>("devicesJson");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("hasError");
    QTest::addColumn<QStringList>("serials");
    // The null array leaves the variable unset, which brings up the built-in device; the "[]" row
    // below sets it and must list nothing.
    QTest::newRow("built in") << QByteArray() << 0 << false << QStringList{"SIM0001"};
    QTest::newRow("configured") << TwoDevices << 0 << false << QStringList{"SIM0001", "SIM0002", "SIM0003"};
    QTest::newRow("none") << QByteArray("[]") << 0 << false << QStringList();
    QTest::newRow("not JSON") << QByteArray("[{") << 1 << true << QStringList();
    QTest::newRow("not an array") << QByteArray("{}") << 1 << true << QStringList();
}

// The output keeps one shape in success and failure: a JSON object whose devices and warnings are
// arrays, with a non-empty error only when the list could not be read.
void TessoradFrameTest::listsDevices()
{
    QFETCH(QByteArray, devicesJson);
    QFETCH(int, exitCode);
    QFETCH(bool, hasError);
    QFETCH(QStringList, serials);
    const ProcessResult result = runServer({QStringLiteral("--list-devices-json")}, devicesJson);
    QCOMPARE(result.exitCode, exitCode);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError); // stdout is the object and nothing else
    const QJsonObject root = document.object();
    QCOMPARE(root.value("error").toString().isEmpty(), !hasError);
    QVERIFY(root.value("devices").isArray());
    QVERIFY(root.value("warnings").isArray());
    QStringList found;
    for (const QJsonValue &value : root.value("devices").toArray()) {
        const QJsonObject device = value.toObject();
        found << device.value("serial").toString();
        // SIM0001 is configured without online and busy, yet both must be printed for it. isBool()
        // is false for an absent key, so leaving one out fails.
        QVERIFY(device.value("driver").isString());
        QVERIFY(device.value("model").isString());
        QVERIFY(device.value("online").isBool());
        QVERIFY(device.value("busy").isBool());
    }
    QCOMPARE(found, serials);
    if (serials.size() == 3) {
        const QJsonArray devices = root.value("devices").toArray();
        QCOMPARE(devices.at(1).toObject().value("online").toBool(), false);
        QCOMPARE(devices.at(2).toObject().value("busy").toBool(), true);
    }
}

void TessoradFrameTest::silenceExecutesWithoutAnswering()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    QCOMPARE(client.query("*OPC?"), QByteArray("1"));
    QCOMPARE(server.control("SILENCE ON"), QByteArray("OK"));
    // Together with the *OPC? before it this makes three commands, the number awaited below.
    // Lifting the silence sooner could let one of these two be run, and answered, after it.
    QVERIFY(client.sendLine("*IDN?;:NO:SUCH"));
    // Wait until the server has run both commands, then speak again.
    QTRY_VERIFY_WITH_TIMEOUT(jsonObject(server.control("STATE?")).value("commands").toInt() >= 3, 10000);
    QCOMPARE(server.control("SILENCE OFF"), QByteArray("OK"));
    // Had the identity reply been kept back instead of discarded, it would arrive first and be
    // read here in place of 32.
    QCOMPARE(client.query("*ESR?"), QByteArray("32")); // the silent command did run
}

void TessoradFrameTest::dropClosesClient()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    QCOMPARE(client.query("*OPC?"), QByteArray("1"));
    QCOMPARE(server.control("DROP"), QByteArray("OK"));
    QVERIFY(client.waitForDisconnected(10000));
    RawScpiClient next;
    // DROP ends the connection but not the listening, so the next client gets in.
    QVERIFY(servesNewClient(server, next));
}

void TessoradFrameTest::busyTurnsNewClientsAway()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.control("BUSY ON"), QByteArray("OK"));
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    QCOMPARE(client.readLine(), QByteArray("SERVER_BUSY"));
    QVERIFY(client.waitForDisconnected());
    QCOMPARE(server.control("BUSY OFF"), QByteArray("OK"));
    QVERIFY(servesNewClient(server, client));
    // An argument other than ON or OFF is reported and not quietly taken for one of them.
    QCOMPARE(server.control("BUSY maybe").left(6), QByteArray("ERROR "));
}

void TessoradFrameTest::refuseReopensSamePort()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.control("REFUSE 3000"), QByteArray("OK"));
    RawScpiClient client;
    // Either outcome counts as refused: the connection fails, or it opens and no 1 comes back.
    QVERIFY(!client.connectTo(server.host(), server.port(), 2000) ||
            !client.query("*OPC?", 1000).startsWith('1'));
    // The retries last up to 15 seconds, well beyond the 3 seconds of refusal.
    QVERIFY(servesNewClient(server, client));
    QCOMPARE(jsonObject(server.control("STATE?")).value("port").toInt(), int(server.port()));
}

void TessoradFrameTest::garbageSplitAndDelayKeepPairing()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    // The doubled backslashes send the escapes as text, and the server turns them into bytes. What
    // goes out ahead of the next reply is #, 9, a zero byte, z and a line feed: five bytes.
    QCOMPARE(server.control("GARBAGE #9\\x00z\\n"), QByteArray("OK"));
    QVERIFY(client.sendLine("*OPC?"));
    // Five bytes of garbage and the 1 of the reply make six. The length is passed explicitly
    // because the zero byte would otherwise end the literal after #9.
    QCOMPARE(client.readBytes(6), QByteArray("#9\0z\n1", 6));
    // Only the line end of the *OPC? reply is left, so this reads an empty line and the next query
    // starts level again.
    QCOMPARE(client.readLine(), QByteArray());
    QCOMPARE(server.control("SPLIT ON"), QByteArray("OK"));
    QCOMPARE(server.control("DELAY 30"), QByteArray("OK"));
    QVERIFY(client.sendLine("*IDN?;*ESR?"));
    const QList<QByteArray> lines = client.readLines(2);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith("Tessorad,RQ-14,SIM0001,"));
    QCOMPARE(lines.at(1), QByteArray("0"));
    QCOMPARE(server.control("RESET"), QByteArray("OK"));
    QCOMPARE(client.query("*OPC?"), QByteArray("1"));
}

// A client that sends queries and never reads must not make the server buffer replies without
// end: past its bound the server stops taking requests, and serves them all once the client reads.
void TessoradFrameTest::holdsRequestsWhileRepliesGoUnread()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    RawScpiClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    QCOMPARE(client.query(":VNA:ACQ:POIN 10001;:VNA:ACQ:POIN?"), QByteArray("10001"));
    QCOMPARE(server.control("SET sweep.timescale 0.01"), QByteArray("OK"));
    QVERIFY(client.sendLine(":VNA:TRACe:RESUME S11;:VNA:ACQ:SINGLE ON;:VNA:ACQ:RUN"));
    // Filled anew by each try of the condition below, which holds once the sweep has ended with
    // all 10001 points. Its size later stands for the size of one reply.
    QByteArray sample;
    QTRY_VERIFY_WITH_TIMEOUT((sample = client.query(":VNA:TRACe:DATA? S11", 30000)).count('[') == 10001 &&
                                 client.query(":VNA:ACQ:RUN?") == "FALSE",
                             60000);
    // The test's own socket takes no more than this, so the unread replies stay with the server.
    client.socket().setReadBufferSize(64 * 1024);

    // Enough to pass the 4 MiB bound: spread over 200 replies that is about 21 kB each, or some
    // two bytes for each of the 10001 points, and a point takes more than that as text.
    constexpr int Queries = 200;
    QByteArray burst;
    for (int i = 0; i < Queries; ++i)
        burst += ":VNA:TRACe:DATA? S11\n";
    QVERIFY(client.send(burst));
    const auto state = [&server] { return jsonObject(server.control("STATE?")); };
    QTRY_VERIFY_WITH_TIMEOUT(state().value("requestsHeld").toBool(), 60000);
    const QJsonObject held = state();
    const double bound = 4.0 * 1024 * 1024;
    // The bound may be overshot by the reply that crosses it, so two replies of slack are allowed.
    // What must not happen is growth with the number of queries.
    QVERIFY2(held.value("pendingReplyBytes").toDouble() <= bound + 2.0 * sample.size(),
             qPrintable(QString::number(held.value("pendingReplyBytes").toDouble())));
    const int commandsWhenHeld = held.value("commands").toInt();
    // At least seven commands ran before the burst, so a count below 203 means that no more than
    // 195 of the 200 queries had been taken.
    QVERIFY2(commandsWhenHeld < 3 + Queries, qPrintable(QString::number(commandsWhenHeld)));
    // Held means held: the answer to the control channel comes after every event the burst caused.
    QCOMPARE(state().value("commands").toInt(), commandsWhenHeld);

    // Reading makes room, and the held requests must then all be served. The flag tells a reply
    // that never came from an empty line, and the count of brackets shows that none was cut short.
    for (int i = 0; i < Queries; ++i) {
        bool ok = false;
        const QByteArray reply = client.readLine(30000, &ok);
        QVERIFY2(ok, qPrintable(QStringLiteral("reply %1 missing").arg(i)));
        QCOMPARE(reply.count('['), 10001);
    }
    // An answer of 1 straight away shows that no surplus trace reply was left in the stream.
    QCOMPARE(client.query("*OPC?"), QByteArray("1"));
    const QJsonObject after = state();
    QCOMPARE(after.value("requestsHeld").toBool(), false);
    QCOMPARE(after.value("pendingReplyBytes").toDouble(), 0.0);
}

void TessoradFrameTest::storesKnobs()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.control("SET frame.crc_error 1"), QByteArray("OK"));
    QCOMPARE(server.control("GET frame.crc_error"), QByteArray("OK 1"));
    // STATE? lists the knobs as strings under their full key, dot included, and not as nested
    // objects.
    QCOMPARE(
        jsonObject(server.control("STATE?")).value("knobs").toObject().value("frame.crc_error").toString(),
        QStringLiteral("1"));
    QCOMPARE(server.control("UNSET frame.crc_error"), QByteArray("OK"));
    // After UNSET the value is gone and the answer is the same bare OK as for a key never set.
    QCOMPARE(server.control("GET frame.crc_error"), QByteArray("OK"));
    QCOMPARE(server.control("NO_SUCH_KNOB"), QByteArray("ERROR unknown command NO_SUCH_KNOB"));
}

// Runs the tests on a QCoreApplication, which gives sockets and processes their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TessoradFrameTest)
#include "tst_tessorad_frame.moc"
