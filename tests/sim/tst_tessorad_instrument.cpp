// The simulated instrument over its SCPI socket as scripts meet it: waiting for a single sweep
// with *OPC? and *WAI, *RST returning the calibration to its preset, and the lowpass step of
// ideal terminations at calibrated reference planes.
#include "tessoradfixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <zlib.h>

namespace {

constexpr int LongTimeoutMs = 60000;

// One-port calibration of both ports, standards measured at once (the knob skips the waiting).
bool calibrateBothReflections(RawScpiClient &client)
{
    const char *types[3] = {"Open", "Short", "Load"};
    int index = 0;
    for (int port = 1; port <= 2; ++port) {
        for (const char *type : types) {
            const QByteArray i = QByteArray::number(index++);
            if (client.query(QByteArray(":VNA:CAL:ADD ") + type + ";*ESR?") != "0" ||
                client.query(":VNA:CAL:PORT " + i + ' ' + QByteArray::number(port) + ";*ESR?") != "0" ||
                client.query(":VNA:CAL:MEASure " + i + ";*ESR?") != "0")
                return false;
            if (!QTest::qWaitFor(
                    [&] { return client.query(":VNA:CALibration:PROGress?").startsWith("COMPLETED"); },
                    LongTimeoutMs))
                return false;
        }
    }
    return client.query(":VNA:CAL:ACTivate OSL_12;*ESR?") == "0" &&
           client.query(":VNA:CALibration:ACTIVE?") == "OSL_12";
}

// Steps of the lowpass result of one source, as the server computed them from the last sweep.
QVector<double> lowpassStep(RawScpiClient &client, const QByteArray &source, int padding, QString *error)
{
    const QJsonObject config =
        QJsonDocument::fromJson(client.query(":VNA:TDOMain:CONFig? " + source + ",LOWPASS")).object();
    const QByteArray revision = config.value("config_revision").toString().toLatin1();
    client.sendLine(":VNA:TDOMain:CONFig " + source + ",LOWPASS,HAMMING," + QByteArray::number(padding) +
                    ",AUTO,0,0.76000000000000001,TRUE," + revision);
    const QByteArray reply = client.query(":VNA:TDOMain:DATA? " + source + ",LOWPASS,0", 10000);
    const int start = reply.indexOf('{');
    const QJsonObject result = QJsonDocument::fromJson(reply.mid(start)).object();
    if (!reply.startsWith('#') || result.value("status").toString() != "READY") {
        *error = QString::fromLatin1(reply.left(300));
        return {};
    }
    QVector<double> step;
    for (const QJsonValue &row : result.value("samples").toArray())
        step.append(row.toArray().at(2).toDouble());
    if (step.size() != result.value("fft_point_count").toInt())
        *error = QStringLiteral("sample count");
    return step;
}

} // namespace

class TessoradInstrumentTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void operationCompleteWaitsForSingleSweep();
    void textTraceFollowsItsData();
    void resetReturnsCalibrationToPreset();
    void calibrationRefusalsChangeNothing();
    void lowpassStepOfCalibratedTerminations_data();
    void lowpassStepOfCalibratedTerminations();
    void firmwareImageRules_data();
    void firmwareImageRules();
    void firmwareUpdateRestartsWithTheImageVersion();
    void abandonedFactoryWriteIsDropped();
    void servesOnWhenItsOutputIsGone();
    void sweepsTracedOnlyWhenAsked();

private:
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<RawScpiClient> m_client;
};

// A writer killed between BEGin and COMMit must not leave the storage busy for the next one.
void TessoradInstrumentTest::abandonedFactoryWriteIsDropped()
{
    QByteArray image(5000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7919) >> 3);
    const QByteArray chunk = image.left(1000);
    const auto hex8 = [](const QByteArray &bytes) {
        const quint32 crc = quint32(crc32(
            crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
        return QByteArray::number(crc, 16).toUpper().rightJustified(8, '0');
    };
    const QByteArray begin = ":DEVice:FACToryCALibration:WRITE:BEGin SIM0001,QT_ZLIB_V1,100000," +
                             QByteArray::number(image.size()) + ',' + hex8(image);
    const QByteArray chunkLine =
        ":DEVice:FACToryCALibration:WRITE:CHUNK 0," + hex8(chunk) + ',' + chunk.toBase64();
    QCOMPARE(m_client->query(begin), QByteArray("OK"));
    QCOMPARE(m_client->query(chunkLine), QByteArray("OK,1000"));
    QCOMPARE(m_server->control("FACTORYCAL GENERATE"), QByteArray("ERROR BUSY"));

    // While its writer is connected the write holds; once it is gone, the storage is free again.
    m_client->close();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->control("FACTORYCAL GENERATE").startsWith("OK"), 10000);
    RawScpiClient next;
    QVERIFY(next.connectTo(m_server->host(), m_server->port()));
    QCOMPARE(next.query(chunkLine), QByteArray("ERROR,WRITE_FAILED"));
    QVERIFY(next.query(":DEVice:FACToryCALibration:INFO?").startsWith("FCS1,TRUE,SIM0001,"));
}

// The program that launched the server and read its output may end first (a quick restart hands
// the server on): log lines written into that dead pipe must not end the server.
void TessoradInstrumentTest::servesOnWhenItsOutputIsGone()
{
    TessoradFixture::Options options;
    options.outputToClosedPipe = true;
    TessoradFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    for (int round = 0; round < 3; ++round) {
        RawScpiClient client; // each connection and its end is logged
        QVERIFY(client.connectTo(server.host(), server.port()));
        QVERIFY(client.query("*IDN?").startsWith("Tessorad,"));
        QVERIFY(server.control("GET deviceinfo.connect.count").startsWith("OK"));
    }
    QCOMPARE(server.process().state(), QProcess::Running);
}

void TessoradInstrumentTest::firmwareImageRules_data()
{
    QTest::addColumn<QByteArray>("image");
    const QByteArray header = QByteArray("KWB5") + QByteArray("3.0.0").leftJustified(20, '\0');
    QTest::newRow("255 bytes") << header + QByteArray(255 - 24, 'x');
    QTest::newRow("24 bytes") << header;
    QTest::newRow("not a block multiple") << header + QByteArray(300 - 24, 'x');
    QTest::newRow("magic of other hardware")
        << QByteArray("KTD5") + header.mid(4) + QByteArray(256 - 24, 'x');
    QTest::newRow("no magic") << QByteArray(512, '\x5a');
    QTest::newRow("empty") << QByteArray();
    // The version becomes part of *IDN?: a line end would answer two lines, a comma add a field.
    const auto withVersion = [](const QByteArray &version) {
        return QByteArray("KWB5") + version.leftJustified(20, '\0') + QByteArray(4096 - 24, 'x');
    };
    QTest::newRow("line feed in the version") << withVersion("9.9\nEVIL");
    QTest::newRow("carriage return in the version") << withVersion("9.9\r");
    QTest::newRow("comma in the version") << withVersion("9.9,EVIL");
    QTest::newRow("semicolon in the version") << withVersion("9.9;*RST");
    QTest::newRow("non-ASCII in the version") << withVersion("9.9\xe9");
    // Every byte of the field is read, the last one too.
    QTest::newRow("comma as the twentieth character") << withVersion("1234567890123456789,");
    QTest::newRow("line feed as the twentieth character") << withVersion("1234567890123456789\n");
}

// The boot loader refuses an image before it writes anything: an execution error, no progress
// line, no restart.
void TessoradInstrumentTest::firmwareImageRules()
{
    QFETCH(QByteArray, image);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();
    RawScpiClient &client = *m_client;
    QCOMPARE(client.query(":DEVice:UPDATE \"" + path.toUtf8() + "\";*ESR?"), QByteArray("16"));
    QVERIFY(client.query("*IDN?").contains("2.3.1"));
}

void TessoradInstrumentTest::firmwareUpdateRestartsWithTheImageVersion()
{
    QCOMPARE(m_server->control("SET firmware.update.stepms 5"), QByteArray("OK"));
    QCOMPARE(m_server->control("SET firmware.restart.ms 200"), QByteArray("OK"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A version that fills the whole field comes back whole.
    file.write(QByteArray("KWB5") + QByteArray("3.0.0-build.12345678") + QByteArray(4096 - 24, 'x'));
    file.close();
    RawScpiClient &client = *m_client;
    QVERIFY(client.sendLine(":DEVice:UPDATE \"" + path.toUtf8() + "\";*ESR?"));
    QList<QByteArray> lines;
    bool ok = true;
    while (ok) {
        const QByteArray line = client.readLine(10000, &ok);
        if (!ok)
            break;
        lines << line;
        if (!line.startsWith("FWUPDATE_PROGRESS"))
            break;
    }
    QCOMPARE(lines.first(), QByteArray("FWUPDATE_PROGRESS 0"));
    QCOMPARE(lines.at(lines.size() - 2), QByteArray("FWUPDATE_PROGRESS 100"));
    QCOMPARE(lines.last(), QByteArray("0"));
    // The instrument restarts: this connection goes, and the next one meets the new firmware.
    QVERIFY(client.waitForDisconnected(10000));
    RawScpiClient after;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return after.connectTo(m_server->host(), m_server->port(), 1000) &&
                   after.query("*IDN?", 2000).contains(",3.0.0-build.12345678");
        },
        LongTimeoutMs));
}

// A line a sweep would flood the standard error its user reads: the sweep trace is a debug
// category, off unless the logging rules ask for it.
void TessoradInstrumentTest::sweepsTracedOnlyWhenAsked()
{
    const QByteArray sweep =
        ":VNA:ACQuisition:POINTS 11;:VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:RUN;*OPC?";
    QCOMPARE(m_client->query(sweep, LongTimeoutMs), QByteArray("1"));

    TessoradFixture::Options options;
    options.sweepLog = true;
    TessoradFixture traced(options);
    QVERIFY2(traced.start(), qPrintable(traced.errorString()));
    RawScpiClient client;
    QVERIFY(client.connectTo(traced.host(), traced.port()));
    QCOMPARE(client.query(sweep, LongTimeoutMs), QByteArray("1"));
    QByteArray tracedLog;
    QTRY_VERIFY_WITH_TIMEOUT((tracedLog += traced.process().readAllStandardError())
                                 .contains("[Sweep] sweep 1 complete: 10000000-6000000000 Hz, 11 points"),
                             LongTimeoutMs);

    // By now the first server's sweep line, had it written one, would have arrived long ago.
    const QByteArray plainLog = m_server->process().readAllStandardError();
    QVERIFY2(!plainLog.contains("[Sweep]"), plainLog.constData());
}

void TessoradInstrumentTest::init()
{
    m_server = std::make_unique<TessoradFixture>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_client = std::make_unique<RawScpiClient>();
    QVERIFY(m_client->connectTo(m_server->host(), m_server->port()));
    QCOMPARE(m_client->query("*RST;*OPC?"), QByteArray("1"));
}

void TessoradInstrumentTest::cleanup()
{
    m_client.reset();
    m_server.reset();
}

void TessoradInstrumentTest::operationCompleteWaitsForSingleSweep()
{
    RawScpiClient &client = *m_client;
    QCOMPARE(client.query(":VNA:ACQuisition:POINTS 201;:VNA:ACQuisition:IFBW 100;*ESR?"), QByteArray("0"));
    QCOMPARE(client.query(":VNA:ACQuisition:SINGLE TRUE;*ESR?"), QByteArray("0"));
    bool ok = false;
    const double sweepS = client.query(":VNA:ACQuisition:SWEep:TIME?").toDouble(&ok);
    QVERIFY(ok && sweepS > 2.0);

    // *OPC? answers once the sweep has ended, and the trace then holds every point.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.query(":VNA:ACQuisition:RUN;*OPC?", LongTimeoutMs), QByteArray("1"));
    QVERIFY2(timer.elapsed() >= qint64(sweepS * 1e3) - 20, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(client.query(":VNA:ACQuisition:RUN?"), QByteArray("FALSE"));
    QCOMPARE(client.query(":VNA:TRACe:DATA? S21").count('['), 201);

    // *WAI holds the next command back the same way.
    timer.restart();
    QCOMPARE(client.query(":VNA:ACQuisition:RUN;*WAI;:VNA:ACQuisition:RUN?", LongTimeoutMs),
             QByteArray("FALSE"));
    QVERIFY2(timer.elapsed() >= qint64(sweepS * 1e3) - 20, qPrintable(QString::number(timer.elapsed())));

    // A continuous acquisition never completes, so it holds nothing back; nor does a stopped one.
    QCOMPARE(client.query(":VNA:ACQuisition:SINGLE FALSE;*ESR?"), QByteArray("0"));
    QCOMPARE(client.query(":VNA:ACQuisition:RUN;*OPC?;:VNA:ACQuisition:RUN?"), QByteArray("1"));
    QCOMPARE(client.readLine(), QByteArray("TRUE"));
    QCOMPARE(client.query(":VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:STOP;*OPC?"), QByteArray("1"));
    QCOMPARE(client.query("*RST;*OPC?"), QByteArray("1"));
}

// The text of a trace is kept between polls: it must still change with every new sweep, with
// the correction applied to stored points, and differ between S-parameters.
void TessoradInstrumentTest::textTraceFollowsItsData()
{
    RawScpiClient &client = *m_client;
    QCOMPARE(m_server->control("SET cal.measure.ms 0"), QByteArray("OK"));
    QCOMPARE(client.query(":VNA:ACQuisition:POINTS 21;:VNA:ACQuisition:IFBW 10000;*ESR?"), QByteArray("0"));
    QCOMPARE(client.query(":VNA:ACQuisition:SINGLE TRUE;*ESR?"), QByteArray("0"));
    QCOMPARE(client.query(":VNA:ACQuisition:RUN;*OPC?", LongTimeoutMs), QByteArray("1"));
    const QByteArray first = client.query(":VNA:TRACe:DATA? S11");
    QCOMPARE(first.count('['), 21);
    QCOMPARE(client.query(":VNA:TRACe:DATA? S11"), first);
    QVERIFY(client.query(":VNA:TRACe:DATA? S22") != first);

    QCOMPARE(client.query(":VNA:ACQuisition:RUN;*OPC?", LongTimeoutMs), QByteArray("1"));
    const QByteArray second = client.query(":VNA:TRACe:DATA? S11");
    QVERIFY(second != first); // new noise

    QVERIFY(calibrateBothReflections(client));
    QCOMPARE(client.query(":VNA:ACQuisition:RUN;*OPC?", LongTimeoutMs), QByteArray("1"));
    const QByteArray corrected = client.query(":VNA:TRACe:DATA? S11");
    QCOMPARE(client.query(":VNA:CALibration:RESET;*ESR?"), QByteArray("0"));
    const QByteArray raw = client.query(":VNA:TRACe:DATA? S11");
    QCOMPARE(raw.count('['), 21);
    QVERIFY(raw != corrected); // the same sweep without its correction
}

void TessoradInstrumentTest::resetReturnsCalibrationToPreset()
{
    RawScpiClient &client = *m_client;
    QCOMPARE(m_server->control("SET cal.measure.ms 0"), QByteArray("OK"));
    QCOMPARE(client.query(":VNA:CALibration:KIT:STAndard:NEW Through \"Lumetra Unknown Thru\";*ESR?"),
             QByteArray("0"));
    QCOMPARE(client.query(":VNA:CALibration:KIT:STAndard:NUMber?"), QByteArray("5"));
    QVERIFY(calibrateBothReflections(client));
    QCOMPARE(client.query(":VNA:CAL:NUMber?"), QByteArray("6"));

    QCOMPARE(client.query("*RST;*OPC?"), QByteArray("1"));
    QCOMPARE(client.query(":VNA:CALibration:ACTIVE?"), QByteArray("None"));
    QCOMPARE(client.query(":VNA:CAL:NUMber?"), QByteArray("0"));
    QCOMPARE(client.query(":VNA:CALibration:ACTivate?"), QByteArray(""));
    QCOMPARE(client.query(":VNA:CALibration:KIT:STAndard:NUMber?"), QByteArray("4"));
    const QByteArray names[4] = {"IdealOpenStandard", "IdealShortStandard", "IdealLoadStandard",
                                 "IdealThroughStandard"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(client.query(":VNA:CALibration:KIT:STAndard:" + QByteArray::number(i + 1) + ":NAME?"),
                 names[i]);
    const QJsonObject state = QJsonDocument::fromJson(m_server->control("SWEEP STATE?")).object();
    QCOMPARE(state.value("dataStage").toInt(), 0);
}

// The measurement list takes no entry beyond its limit or while a standard is measured, and SAVE
// says so when it cannot write its file.
void TessoradInstrumentTest::calibrationRefusalsChangeNothing()
{
    RawScpiClient &client = *m_client;
    QCOMPARE(client.query(":VNA:CAL:TYPE? 0"), QByteArray("ERROR"));
    QCOMPARE(client.query("*CLS;:VNA:CAL:STANDard 0 Open;*ESR?"), QByteArray("16"));
    QByteArray fill;
    for (int i = 0; i < 256; ++i)
        fill += ":VNA:CAL:ADD Open;";
    QCOMPARE(client.query(fill + "*ESR?"), QByteArray("0"));
    QCOMPARE(client.query(":VNA:CAL:ADD Open;*ESR?"), QByteArray("16"));
    QCOMPARE(client.query(":VNA:CAL:NUMber?"), QByteArray("256"));
    QCOMPARE(client.query(":VNA:CAL:TYPE? 256"), QByteArray("ERROR"));
    QCOMPARE(client.query("*CLS;:VNA:CAL:STANDard 255 \"My Open\";*ESR?"), QByteArray("0"));
    QCOMPARE(client.query(":VNA:CAL:STANDard? 255"), QByteArray("My Open"));
    QCOMPARE(client.query("*RST;*OPC?"), QByteArray("1"));

    QCOMPARE(m_server->control("SET cal.measure.ms 0"), QByteArray("OK"));
    QVERIFY(calibrateBothReflections(client));
    QTemporaryDir dir;
    const QByteArray missing = dir.filePath(QStringLiteral("missing/calibration.cal")).toUtf8();
    QCOMPARE(client.query(":VNA:CAL:SAVE \"" + missing + "\";*ESR?"), QByteArray("16"));
    QVERIFY(!QFile::exists(QString::fromUtf8(missing)));
    const QByteArray saved = dir.filePath(QStringLiteral("calibration.cal")).toUtf8();
    QCOMPARE(client.query(":VNA:CAL:SAVE \"" + saved + "\";*ESR?"), QByteArray("0"));
    QVERIFY(QFile::exists(QString::fromUtf8(saved)));

    QCOMPARE(m_server->control("SET cal.measure.ms 60000"), QByteArray("OK"));
    QCOMPARE(client.query(":VNA:CAL:MEASure 0;*ESR?"), QByteArray("0"));
    QCOMPARE(client.query(":VNA:CALibration:BUSy?"), QByteArray("TRUE"));
    QCOMPARE(client.query(":VNA:CAL:ADD Short;*ESR?"), QByteArray("16"));
    QCOMPARE(client.query(":VNA:CAL:NUMber?"), QByteArray("6"));
}

void TessoradInstrumentTest::lowpassStepOfCalibratedTerminations_data()
{
    QTest::addColumn<QByteArray>("dut");
    QTest::addColumn<double>("settle");
    QTest::addColumn<int>("padding");
    QTest::newRow("short") << QByteArray("SHORT") << -1.0 << 0;
    QTest::newRow("short padded") << QByteArray("SHORT") << -1.0 << 7592;
    QTest::newRow("open") << QByteArray("OPEN") << 1.0 << 0;
    QTest::newRow("open padded") << QByteArray("OPEN") << 1.0 << 2000;
    QTest::newRow("filter") << QByteArray("FILTER") << qQNaN() << 0;
}

void TessoradInstrumentTest::lowpassStepOfCalibratedTerminations()
{
    // Terminations right at the calibrated reference planes: their reflections straddle t = 0,
    // and the step must still settle at the whole of them whatever the padding. The filter's
    // step ends at its DC reflection, which must be passive.
    QFETCH(QByteArray, dut);
    QFETCH(double, settle);
    QFETCH(int, padding);
    RawScpiClient &client = *m_client;
    QCOMPARE(m_server->control("SET noise.scale 0"), QByteArray("OK"));
    QCOMPARE(m_server->control("SET cal.measure.ms 0"), QByteArray("OK"));
    QCOMPARE(client.query(":VNA:FREQuency:START 10000000;:VNA:FREQuency:STOP 4000000000;*ESR?"),
             QByteArray("0"));
    QCOMPARE(client.query(":VNA:ACQuisition:POINTS 400;:VNA:ACQuisition:IFBW 100000;*ESR?"), QByteArray("0"));
    QVERIFY(calibrateBothReflections(client));
    QCOMPARE(m_server->control("SET dut " + dut), QByteArray("OK"));
    QCOMPARE(client.query(":VNA:ACQuisition:SINGLE TRUE;:VNA:ACQuisition:RUN;*OPC?", LongTimeoutMs),
             QByteArray("1"));

    for (const QByteArray &source : {QByteArray("S11"), QByteArray("S22")}) {
        QString error;
        const QVector<double> step = lowpassStep(client, source, padding, &error);
        QVERIFY2(error.isEmpty() && step.size() == 400 + padding, qPrintable(error));
        const double dtS = 1.0 / (2.0 * step.size() * 10e6);
        if (std::isnan(settle)) {
            QVERIFY2(std::abs(step.last()) <= 1.0, qPrintable(QString::number(step.last(), 'g', 12)));
            QVERIFY2(step.last() < -0.99, qPrintable(QString::number(step.last(), 'g', 12)));
            continue;
        }
        double worst = 0.0;
        for (int i = int(2e-9 / dtS); i < step.size(); ++i)
            worst = qMax(worst, std::abs(step[i] - settle));
        QVERIFY2(worst < 1e-3, qPrintable(source + ' ' + QString::number(worst)));
    }
}

QTEST_GUILESS_MAIN(TessoradInstrumentTest)
#include "tst_tessorad_instrument.moc"
