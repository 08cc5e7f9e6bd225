// Configuration, traffic log formats, error lines and the reply of a finished transaction.
#include "scpiforward/scpiforwardingconfig.h"
#include "scpiforward/scpiforwardingcontroller.h"
#include "scpiforward/scpiforwardinglog.h"
#include "scpiforward/scpiforwardingserver.h"
#include "scpiforwardtests.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QSettings>
#include <QTemporaryDir>

namespace {

struct Loaded
{
    bool parsed = false;
    ScpiForwardingConfig config;
};

Loaded loadFrom(const QMap<QString, QString> &keys, const QStringList &arguments)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        settings.setValue(it.key(), it.value());
    QCommandLineParser parser;
    Loaded loaded;
    loaded.parsed =
        ScpiForwardingConfig::parseCommandLine(parser, QStringList{QStringLiteral("Lumetra")} + arguments);
    if (loaded.parsed)
        loaded.config = ScpiForwardingConfig::load(settings, parser);
    return loaded;
}

LanInterfaceCandidate lan(const QString &name, const QStringList &addresses,
                          QNetworkInterface::InterfaceType type = QNetworkInterface::Ethernet)
{
    LanInterfaceCandidate candidate;
    candidate.type = type;
    candidate.name = name;
    candidate.humanReadableName = name;
    candidate.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QString &address : addresses)
        candidate.addresses << QHostAddress(address);
    return candidate;
}

} // namespace

Q_DECLARE_METATYPE(LanInterfaceCandidate)

class TestForwardingConfig : public QObject
{
    Q_OBJECT

private slots:
    void loadAndValidate_data()
    {
        QTest::addColumn<QStringList>("settings"); // key=value
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("message");

        const QString portRange = QStringLiteral("SCPI listen port must be between 1 and 65535.");
        const QString remote = QStringLiteral("Non-loopback listening requires Allow Remote.");
        const QString timeout =
            QStringLiteral("SCPI transaction timeout must be between 100 and 300000 milliseconds.");
        QTest::newRow("defaults") << QStringList() << QStringList() << true << QString();
        QTest::newRow("port 70000") << QStringList{"ScpiForwarding/ListenPort=70000"} << QStringList() << true
                                    << portRange;
        QTest::newRow("port abc") << QStringList{"ScpiForwarding/ListenPort=abc"} << QStringList() << true
                                  << portRange;
        QTest::newRow("upstream port") << QStringList() << QStringList{"--listen-port", "19542"} << true
                                       << QStringLiteral("SCPI listen port must differ from upstream port.");
        QTest::newRow("any address") << QStringList{"ScpiForwarding/ListenAddress=0.0.0.0"} << QStringList()
                                     << true << remote;
        QTest::newRow("any address allowed") << QStringList{"ScpiForwarding/ListenAddress=0.0.0.0"}
                                             << QStringList{"--allow-remote"} << true << QString();
        QTest::newRow("lan address option")
            << QStringList() << QStringList{"--listen-address", "192.168.1.20"} << true << remote;
        QTest::newRow("host name") << QStringList() << QStringList{"--listen-address=localhost"} << true
                                   << QStringLiteral("SCPI listen address is invalid.");
        QTest::newRow("timeout 99") << QStringList() << QStringList{"--scpi-timeout-ms", "99"} << true
                                    << timeout;
        QTest::newRow("timeout 100") << QStringList() << QStringList{"--scpi-timeout-ms", "100"} << true
                                     << QString();
        QTest::newRow("timeout 300001")
            << QStringList{"ScpiForwarding/TransactionTimeoutMs=300001"} << QStringList() << true << timeout;
        QTest::newRow("timeout not a number")
            << QStringList() << QStringList{"--scpi-timeout-ms", "x"} << true << timeout;
        QTest::newRow("request 65537")
            << QStringList{"ScpiForwarding/MaxRequestBytes=65537"} << QStringList() << true
            << QStringLiteral("SCPI maximum request size must be between 1 and 65536 bytes.");
        QTest::newRow("buffer equal to request")
            << QStringList{"ScpiForwarding/MaxRequestBytes=1000", "ScpiForwarding/MaxBufferedBytes=1000"}
            << QStringList() << true << QString();
        QTest::newRow("buffer 1048577")
            << QStringList{"ScpiForwarding/MaxBufferedBytes=1048577"} << QStringList() << true
            << QStringLiteral("SCPI buffer size must be at least the request size and no more than 1 MiB.");
        QTest::newRow("first rule wins")
            << QStringList{"ScpiForwarding/ListenAddress=nonsense", "ScpiForwarding/ListenPort=0"}
            << QStringList() << true << QStringLiteral("SCPI listen address is invalid.");
        QTest::newRow("other options dropped")
            << QStringList() << QStringList{"--restore-last-state", "--listen-port", "6000"} << true
            << QString();
        QTest::newRow("valued option last")
            << QStringList() << QStringList{"--listen-port"} << false << QString();
        QTest::newRow("flag taken as port value")
            << QStringList() << QStringList{"--listen-port", "--no-gui"} << true << portRange;
    }

    void loadAndValidate()
    {
        QFETCH(QStringList, settings);
        QFETCH(QStringList, arguments);
        QFETCH(bool, parsed);
        QFETCH(QString, message);
        QMap<QString, QString> keys;
        for (const QString &pair : settings)
            keys.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        const Loaded loaded = loadFrom(keys, arguments);
        QCOMPARE(loaded.parsed, parsed);
        if (!parsed)
            return;
        const ScpiForwardingConfig::ValidationResult result =
            ScpiForwardingConfig::validate(loaded.config, QHostAddress(QHostAddress::LocalHost), 19542);
        QCOMPARE(result.message, message);
        QCOMPARE(result.ok, message.isEmpty());
        if (arguments.contains(QStringLiteral("6000")))
            QCOMPARE(loaded.config.ListenPort, quint16(6000));
        if (arguments.contains(QStringLiteral("--no-gui")))
            QVERIFY(!loaded.config.Enabled);
    }

    void upstreamPortZeroSkipsCollision()
    {
        ScpiForwardingConfig config;
        QVERIFY(!ScpiForwardingConfig::validate(config, QHostAddress(), 5025).ok);
        QVERIFY(ScpiForwardingConfig::validate(config, QHostAddress(), 0).ok);
    }

    void noGuiEnables()
    {
        const Loaded loaded = loadFrom({}, {QStringLiteral("--no-gui")});
        QVERIFY(loaded.config.Enabled);
        QCOMPARE(loaded.config.ListenAddress, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(!loaded.config.AllowRemote);
    }

    void guiAssemblyStaysOnLoopback()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ScpiForwarding/Enabled"), true);
        // No opt-in: loopback, whatever LAN the host has; the instance's port is taken and stored.
        GuiForwardingConfigResult result = assembleGuiForwardingConfig(
            settings, {QStringLiteral("Lumetra")}, true, 5031, QHostAddress(QHostAddress::LocalHost), 19542);
        QCOMPARE(result.config.ListenAddress, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(!result.config.AllowRemote);
        QCOMPARE(result.config.ListenPort, quint16(5031));
        QVERIFY(result.writeListenPort);
        QVERIFY(result.config.Enabled);
        QVERIFY(result.warning.isEmpty());

        // With the opt-in the LAN address is offered (loopback when the host has none).
        result = assembleGuiForwardingConfig(settings,
                                             {QStringLiteral("Lumetra"), QStringLiteral("--allow-remote")},
                                             true, 5031, QHostAddress(QHostAddress::LocalHost), 19542);
        QVERIFY(result.config.AllowRemote);
        QCOMPARE(result.config.ListenAddress, preferredLanIpv4Address());

        // No device selected: never enabled; a stored port wins over the instance's.
        settings.setValue(QStringLiteral("ScpiForwarding/ListenPort"), 5099);
        result = assembleGuiForwardingConfig(settings, {QStringLiteral("Lumetra")}, false, 5031,
                                             QHostAddress(QHostAddress::LocalHost), 19542);
        QVERIFY(!result.config.Enabled);
        QCOMPARE(result.config.ListenPort, quint16(5099));
        QVERIFY(!result.writeListenPort);

        // Rejected: disabled, with the reason to show.
        result = assembleGuiForwardingConfig(
            settings, {QStringLiteral("Lumetra"), QStringLiteral("--listen-port"), QStringLiteral("19542")},
            true, 5031, QHostAddress(QHostAddress::LocalHost), 19542);
        QVERIFY(!result.config.Enabled);
        QCOMPARE(result.warning, QStringLiteral("SCPI listen port must differ from upstream port."));
    }

    void instanceAssemblyWithoutDevice()
    {
        // No instance context, so no device: forwarding stays off and nothing is written.
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ScpiForwarding/Enabled"), true);
        const GuiForwardingConfigResult result = assembleInstanceForwardingConfig(
            settings, {QStringLiteral("Lumetra")}, QHostAddress(QHostAddress::LocalHost), 19542);
        QVERIFY(!result.config.Enabled);
        QVERIFY(!settings.contains(QStringLiteral("ScpiForwarding/ListenPort")));
    }

    void peerCheck_data()
    {
        QTest::addColumn<bool>("allowRemote");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("loopback") << false << "127.0.0.1" << true;
        QTest::newRow("loopback range") << false << "127.0.0.2" << true;
        QTest::newRow("ipv6 loopback") << false << "::1" << true;
        QTest::newRow("mapped loopback") << false << "::ffff:127.0.0.1" << true;
        QTest::newRow("lan") << false << "192.168.1.7" << false;
        QTest::newRow("mapped lan") << false << "::ffff:10.0.0.1" << false;
        QTest::newRow("lan allowed") << true << "192.168.1.7" << true;
    }

    void peerCheck()
    {
        QFETCH(bool, allowRemote);
        QFETCH(QString, peer);
        QFETCH(bool, allowed);
        ScpiForwardingConfig config;
        config.AllowRemote = allowRemote;
        QCOMPARE(isScpiForwardingPeerAllowed(config, QHostAddress(peer)), allowed);
    }

    void lanAddressRule_data()
    {
        QTest::addColumn<QList<LanInterfaceCandidate>>("interfaces");
        QTest::addColumn<QString>("address");
        LanInterfaceCandidate vmware = lan(QStringLiteral("eth1"), {QStringLiteral("10.1.1.1")});
        vmware.humanReadableName = QStringLiteral("VMware Network Adapter");
        LanInterfaceCandidate down = lan(QStringLiteral("eth2"), {QStringLiteral("10.2.2.2")});
        down.flags = QNetworkInterface::IsUp;
        QTest::newRow("virtual adapter ignored") << QList<LanInterfaceCandidate>{vmware} << "127.0.0.1";
        QTest::newRow("not running ignored") << QList<LanInterfaceCandidate>{down} << "127.0.0.1";
        QTest::newRow("link local only")
            << QList<LanInterfaceCandidate>{lan("eth0", {"169.254.10.20"})} << "169.254.10.20";
        QTest::newRow("benchmark range skipped")
            << QList<LanInterfaceCandidate>{lan("eth0", {"198.18.0.5", "169.254.1.1"})} << "169.254.1.1";
        QTest::newRow("routable after link local")
            << QList<LanInterfaceCandidate>{lan("eth0", {"169.254.1.1", "10.0.0.7"})} << "10.0.0.7";
        QTest::newRow("ipv6 skipped")
            << QList<LanInterfaceCandidate>{lan("wlan0", {"fe80::1", "192.168.0.4"}, QNetworkInterface::Wifi)}
            << "192.168.0.4";
        QTest::newRow("none") << QList<LanInterfaceCandidate>() << "127.0.0.1";
    }

    void lanAddressRule()
    {
        QFETCH(QList<LanInterfaceCandidate>, interfaces);
        QFETCH(QString, address);
        QCOMPARE(preferredLanIpv4Address(interfaces), QHostAddress(address));
    }

    void errorLines()
    {
        QCOMPARE(scpiForwardingErrorLine(0), QByteArray());
        QCOMPARE(scpiForwardingErrorLine(1), QByteArray("SERVER_BUSY\n"));
        QCOMPARE(scpiForwardingErrorLine(7), QByteArray("GATEWAY_MIXED_ROUTE_UNSUPPORTED\n"));
        QCOMPARE(scpiForwardingErrorLine(11), QByteArray("GATEWAY_OVERFLOW\n"));
        QCOMPARE(scpiForwardingErrorLine(12), QByteArray("SERVER_NOT_READY\n"));
        QCOMPARE(scpiForwardingErrorLine(-1), QByteArray("SERVER_NOT_READY\n"));
    }

    void transactionReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("outcome");
        QTest::newRow("success") << 0 << 0 << QByteArray("1\n2\n") << QString() << QByteArray("1\n2\n")
                                 << QByteArray("success");
        QTest::newRow("code wins") << 1 << 6 << QByteArray() << QStringLiteral("timed out")
                                   << QByteArray("GATEWAY_UNSUPPORTED_COMMAND\n")
                                   << QByteArray("upstream_error");
        QTest::newRow("timeout in any case") << 1 << 0 << QByteArray() << QStringLiteral("Read TIMEOUT")
                                             << QByteArray("GATEWAY_TIMEOUT\n") << QByteArray("timeout");
        QTest::newRow("visa time-out status")
            << 1 << 0 << QByteArray() << QStringLiteral("viRead failed with VISA status 0xBFFF0015")
            << QByteArray("GATEWAY_TIMEOUT\n") << QByteArray("timeout");
        QTest::newRow("exceeded") << 1 << 0 << QByteArray() << QStringLiteral("reply exceeded its limit")
                                  << QByteArray("GATEWAY_OVERFLOW\n") << QByteArray("overflow");
        QTest::newRow("other failure") << 1 << 0 << QByteArray() << QStringLiteral("connection closed")
                                       << QByteArray("SERVER_NOT_READY\n") << QByteArray("upstream_error");
        // The first of two replies came back before the time-out: the client must not take it
        // for the whole answer.
        QTest::newRow("partial reply is dropped") << 1 << 0 << QByteArray("Corvane,Z38,SIM0001,1.0\n")
                                                  << QStringLiteral("Timed out after 1 of 2 replies")
                                                  << QByteArray("GATEWAY_TIMEOUT\n") << QByteArray("timeout");
        QTest::newRow("partial reply, other failure")
            << 1 << 0 << QByteArray("1\n") << QStringLiteral("connection closed")
            << QByteArray("SERVER_NOT_READY\n") << QByteArray("upstream_error");
    }

    void transactionReply()
    {
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QByteArray, response);
        QFETCH(QString, message);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, outcome);
        ScpiTransactionResult result;
        result.status = status;
        result.errorCode = quint32(code);
        result.response = response;
        result.errorMessage = message;
        const ScpiForwardingReply got = scpiForwardingReplyFor(result);
        QCOMPARE(got.reply, reply);
        QCOMPARE(got.outcome, outcome);
    }

    void logLine()
    {
        QCOMPARE(formatForwardingLogLine("Receive", 3, 7, 0, 1, 2, "queued", QString(), QString()),
                 QStringLiteral(
                     "direction=Receive sequence=3 source=external peer=- request_bytes=7 response_bytes=0 "
                     "queue_ms=1 duration_ms=2 result=queued"));
        QCOMPARE(
            formatForwardingLogLine("Send", 3, 7, 5, 1, 2, "success", QStringLiteral("127.0.0.1:4000"),
                                    QStringLiteral("payload=1\\n")),
            QStringLiteral("direction=Send sequence=3 source=external peer=127.0.0.1:4000 request_bytes=7 "
                           "response_bytes=5 queue_ms=1 duration_ms=2 result=success payload=1\\n"));
    }

    // A reply is binary when any byte below 0x20 other than tab, line feed and carriage return
    // appears, wherever it stands in a long reply.
    void payloadBinaryAnywhere_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("binary");
        const QByteArray text = QByteArray("[0.125,-0.5],").repeated(5);
        for (int at : {0, 7, 8, 15, 31, int(text.size()) - 1}) {
            QByteArray p = text;
            p[at] = '\x1f';
            QTest::newRow(qPrintable(QStringLiteral("unit separator at %1").arg(at))) << p << true;
        }
        QByteArray nul = text;
        nul[20] = '\0';
        QTest::newRow("NUL") << nul << true;
        QTest::newRow("tab, line feed, carriage return") << QByteArray("a\tb\r\n").repeated(6) << false;
        QTest::newRow("UTF-8 and DEL") << QByteArray("\xc2\xb5\x7f\xff\x80\x20ok").repeated(4) << false;
        QTest::newRow("plain text") << text << false;
    }

    void payloadBinaryAnywhere()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, binary);
        QCOMPARE(describeForwardingPayload(payload, true).startsWith(QStringLiteral("binary_bytes=")),
                 binary);
    }

    void payloadDescription()
    {
        QCOMPARE(describeForwardingPayload("*IDN?\r\n", true), QStringLiteral("payload=*IDN?\\r\\n"));
        QCOMPARE(describeForwardingPayload("*IDN?\r\n", false), QString());
        QCOMPARE(describeForwardingPayload(QByteArray(), true), QString());
        const QByteArray text(600, 'a');
        QCOMPARE(describeForwardingPayload(text, true), QStringLiteral("payload=") +
                                                            QString(512, QLatin1Char('a')) +
                                                            QStringLiteral("...[truncated]"));
        // Exactly the text limit is shown whole.
        QCOMPARE(describeForwardingPayload(QByteArray(512, 'b'), true),
                 QStringLiteral("payload=") + QString(512, QLatin1Char('b')));
        const QByteArray binary("ab\0cd", 5);
        QCOMPARE(
            describeForwardingPayload(binary, true),
            QStringLiteral("binary_bytes=5 sha256=") +
                QString::fromLatin1(QCryptographicHash::hash(binary, QCryptographicHash::Sha256).toHex()));
        const QPair<QString, QString> both = describeForwardingPayloads("1\n", false);
        QCOMPARE(both.first, QString());
        QCOMPARE(both.second, QStringLiteral("payload=1\\n"));
    }

    // The session cuts lines as the server's line reader does; nothing glues two server lines.
    void assembler()
    {
        ScpiRequestLineAssembler assembler(65536, 1048576);
        ScpiAssemblyResult result = assembler.feed("*ID");
        QCOMPARE(int(result.status), int(ScpiAssemblyStatus::NeedMoreData));
        result = assembler.feed("N?\n");
        QCOMPARE(int(result.status), int(ScpiAssemblyStatus::LinesReady));
        QCOMPARE(result.lines, (QVector<QByteArray>{"*IDN?\n"}));
        QCOMPARE(result.lines.first().size(), 6);

        // A backslash outside quotes escapes a quote, so the line ends at its LF.
        result = assembler.feed("*IDN \\'\n:DEV:DISC\n");
        QCOMPARE(result.lines, (QVector<QByteArray>{"*IDN \\'\n", ":DEV:DISC\n"}));
        // An escaped LF inside quotes is still a line end: refused, never glued.
        result = assembler.feed("*IDN 'x\\\n:DEV:DISC\n'\n");
        QCOMPARE(int(result.status), int(ScpiAssemblyStatus::ProtocolError));
        // An escape still open at the LF is refused too: the server would end the line there.
        ScpiRequestLineAssembler fresh(65536, 1048576);
        result = fresh.feed("*OPC? \\\n*IDN?\n");
        QCOMPARE(int(result.status), int(ScpiAssemblyStatus::ProtocolError));
    }
};

namespace {
const bool registered = registerScpiForwardTest<TestForwardingConfig>();
}

#include "tst_forwardingconfig.moc"
