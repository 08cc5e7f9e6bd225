/*
 * Checks the static functions of TdrScpiClient without a device: the command texts it builds and
 * the replies it parses. Builder functions make JSON objects that are accepted as they stand, and
 * the data-driven tests spoil one thing at a time, so a failing row points to one rule. Replies
 * travel as bytes, either as bare JSON or inside a length-prefixed block, and the expected error
 * text is compared as well as the verdict. The parse tests also check what a refused reply leaves
 * in the output struct: the connection generation the caller had set stays, and the fields checked
 * are back at their empty values.
 */
#include "traces/tdrscpiclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <cmath>

namespace {

// Wraps a payload as an IEEE 488.2 definite length block: '#', the number of length digits, the
// length, the bytes, then a newline. A 20-byte payload becomes "#220", the payload and "\n"; the
// newline isn't counted in the length.
QByteArray block(const QByteArray &payload)
{
    const QByteArray length = QByteArray::number(payload.size());
    return '#' + QByteArray::number(length.size()) + length + payload + '\n';
}

// Compact form puts no line breaks or indentation into the text, so an object can stand as a
// one-line bare reply.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The configuration fields that every full reply here carries. config_revision and
// device_session_id are text because they are 64-bit counters, and a JSON number held as a double
// loses exact integers above 2^53.
QJsonObject configurationObject(const QString &source = QStringLiteral("S11"),
                                const QString &mode = QStringLiteral("LOWPASS"))
{
    return QJsonObject{{"schema_version", 1},    {"source", source},         {"mode", mode},
                       {"window", "HAMMING"},    {"dc_mode", "AUTO"},        {"velocity_factor", 0.76},
                       {"dc_real", 0.0},         {"padding_points", 0},      {"enabled", true},
                       {"config_revision", "7"}, {"device_session_id", "99"}};
}

// A READY reply of four samples for S11 in LOWPASS, ready to be spoilt one key at a time.
QJsonObject readyObject(const QString &source = QStringLiteral("S11"),
                        const QString &mode = QStringLiteral("LOWPASS"))
{
    QJsonObject o = configurationObject(source, mode);
    // The two flags follow the source and the mode separately: reflection decides response_kind,
    // lowpass decides dc_method and the step column, and the impedance column needs both.
    const bool reflection = source == QLatin1String("S11") || source == QLatin1String("S22");
    const bool lowpass = mode == QLatin1String("LOWPASS");
    o.insert("status", "READY");
    o.insert("error", "");
    // Counters and ids go in as decimal text, while the averages and point counts further down are
    // plain numbers. Swapping the two forms makes the parser refuse the reply.
    o.insert("result_sequence", "3");
    o.insert("response_kind", reflection ? "REFLECTION" : "TRANSMISSION");
    o.insert("source_complete", true);
    o.insert("data_stage", "CALIBRATED");
    o.insert("normalization", "server_existing");
    o.insert("dc_method", lowpass ? "server_existing_extrapolation" : "NOT_APPLICABLE");
    o.insert("physical_sweep_id", "11");
    o.insert("measurement_generation", "2");
    o.insert("processing_generation", "4");
    o.insert("control_generation", "0");
    o.insert("average_target", 1);
    o.insert("average_level", 1);
    // Three source points fit the band below: 1, 2 and 3 MHz at a spacing of 1 MHz. The FFT size
    // may not be smaller than this and must equal the number of rows in samples.
    o.insert("source_point_count", 3);
    o.insert("fft_point_count", 4);
    o.insert("z0_ohm", 50.0);
    o.insert("delta_f_hz", 1e6);
    o.insert("frequency_start_hz", 1e6);
    o.insert("frequency_stop_hz", 3e6);
    o.insert("t0_s", 0.0);
    o.insert("dt_s", 1e-7);
    o.insert("valid_time_min_s", 0.0);
    // The last of the four samples lies at t0_s + 3 * dt_s = 3e-7 s, so the valid range covers the
    // whole axis.
    o.insert("valid_time_max_s", 3e-7);
    o.insert("valid_distance_min_m", 0.0);
    o.insert("valid_distance_max_m", 34.0);
    QJsonArray samples;
    // Each row holds five entries: the real impulse value first, step at index 2, impedance at
    // index 3 and the quality bits at index 4. A column that doesn't apply is null, not zero: S21
    // in LOWPASS has steps but null impedance, and BANDPASS has both null.
    for (int i = 0; i < 4; ++i) {
        samples.append(QJsonArray{0.25 * i, 0.0, lowpass ? QJsonValue(0.1 * i) : QJsonValue(),
                                  lowpass && reflection ? QJsonValue(50.0 + i) : QJsonValue(), 0});
    }
    o.insert("samples", samples);
    return o;
}

// Changes one column of row 1 and sets that row's quality in the same go, since the two are judged
// together. The object comes in by value, so the caller's copy can be used again for the next
// case.
QJsonObject withSample(QJsonObject o, int column, const QJsonValue &value, int quality)
{
    QJsonArray samples = o.value("samples").toArray();
    QJsonArray row = samples.at(1).toArray();
    row[column] = value;
    row[4] = quality;
    // Qt's JSON containers are values: row and samples are copies, so each must be written back
    // into its parent or the change is lost.
    samples[1] = row;
    o.insert("samples", samples);
    return o;
}

// Puts any JSON value in place of row 1, so a row can have the wrong length or not be an array at
// all.
QJsonObject withRow(QJsonObject o, const QJsonValue &row)
{
    QJsonArray samples = o.value("samples").toArray();
    samples[1] = row;
    o.insert("samples", samples);
    return o;
}

// The capabilities the parser accepts. Lists may come in another order, but missing, repeated or
// differently spelt entries are refused, and so is the other FFT limit tried below.
QJsonObject capabilitiesObject()
{
    return QJsonObject{{"schema_version", 1},
                       {"sources", QJsonArray{"S11", "S12", "S21", "S22"}},
                       {"modes", QJsonArray{"LOWPASS", "BANDPASS"}},
                       {"windows", QJsonArray{"RECTANGULAR", "GAUSSIAN", "HANN", "HAMMING", "BLACKMAN"}},
                       {"max_fft_points", 8192},
                       {"max_payload_bytes", 1048512}};
}

} // namespace

// Qt Test runs the private slots in turn and calls the slot named with the suffix _data first to
// fill the table of its partner. A new table needs exactly that name, or its test runs without
// rows.
class TdrProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void commandTexts();
    void framing_data();
    void framing();
    void counters_data();
    void counters();
    void capabilities_data();
    void capabilities();
    void representation_data();
    void representation();
    void configurationReply_data();
    void configurationReply();
    void dataReply_data();
    void dataReply();
    void readyDataIsStored();
    void errorReplyAcceptsReadyStatus();
    void readBack_data();
    void readBack();
};

// Pins the exact bytes sent, including the separators and the closing newline.
void TdrProtocolTest::commandTexts()
{
    QCOMPARE(TdrScpiClient::capabilitiesQuery(), QByteArray(":VNA:TDOMain:CAPabilities?\n"));
    QCOMPARE(TdrScpiClient::configurationQuery("S11", "LOWPASS"),
             QByteArray(":VNA:TDOMain:CONFig? S11,LOWPASS\n"));
    QCOMPARE(TdrScpiClient::dataQuery("S11", "LOWPASS", 42),
             QByteArray(":VNA:TDOMain:DATA? S11,LOWPASS,42\n"));
    QCOMPARE(TdrScpiClient::errorQuery("S21", "BANDPASS"), QByteArray(":VNA:TDOMain:ERRor? S21,BANDPASS\n"));

    // Source and mode are left unset, so the S11,LOWPASS in the expected text also pins the
    // defaults of TdrConfiguration.
    TdrConfiguration c;
    c.window = "HANN";
    c.paddingPoints = 16;
    c.dcMode = "MANUAL";
    c.dcReal = 0.0;
    c.velocityFactor = 0.76;
    c.enabled = true;
    // 2^64 - 2 can't be held exactly by a double or a signed 64-bit integer, so a detour through
    // either would show in the text.
    c.configRevision = 18446744073709551614ull;
    QString error;
    // Doubles are written with 17 significant digits, enough to read back the identical value:
    // 0.76 becomes 0.76000000000000001, while 0.0 is just "0".
    QCOMPARE(TdrScpiClient::buildConfigurationWrite(c, &error),
             QByteArray(":VNA:TDOMain:CONFig S11,LOWPASS,HANN,16,MANUAL,0,0.76000000000000001,TRUE,"
                        "18446744073709551614\n"));
    // Small values switch to exponent form, and the same 17 digits give 1.0000000000000001e-05.
    c.dcReal = 1e-5;
    QVERIFY(TdrScpiClient::buildConfigurationWrite(c, &error).contains(",1.0000000000000001e-05,"));

    // A velocity factor of zero can't be represented, so no command is built: the result is empty
    // and the reason is in error.
    c.velocityFactor = 0.0;
    QVERIFY(TdrScpiClient::buildConfigurationWrite(c, &error).isEmpty());
    QCOMPARE(error, QStringLiteral("Invalid TDR configuration representation."));
}

void TdrProtocolTest::framing_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error"); // empty: accepted

    // This text is 20 bytes long, which is why the sound block header is "#220". Changing the text
    // means changing the headers in the rows below.
    const QByteArray json("{\"schema_version\":1}");
    QTest::newRow("block with CRLF") << ("#220" + json + "\r\n") << QString();
    QTest::newRow("block then blank") << ("#220" + json + " ") << "Unexpected bytes after TDR block.";
    QTest::newRow("zero digit count")
        << QByteArray("#0") << "TDR requires an IEEE488.2 definite length block.";
    QTest::newRow("two bytes") << QByteArray("#2") << "TDR requires an IEEE488.2 definite length block.";
    // The digit 2 promises two length digits but only one follows, so the header itself is cut
    // short.
    QTest::newRow("short header") << QByteArray("#21") << "Truncated TDR block header.";
    // One length digit, and it is 0: an empty payload is reported as a truncated one.
    QTest::newRow("zero length") << QByteArray("#10") << "Truncated TDR block payload.";
    // Announces 21 bytes where 20 follow.
    QTest::newRow("short payload") << ("#221" + json) << "Truncated TDR block payload.";
    QTest::newRow("non-digit length") << ("#2x0" + json) << "Invalid or excessive TDR block length.";
    // 1048513 is one above the payload limit of 1048512. The length is refused before it is
    // compared with the bytes present, or the message would be the one for a short payload.
    QTest::newRow("excessive length")
        << QByteArray("#71048513{}") << "Invalid or excessive TDR block length.";
    QTest::newRow("bare json") << (json + "\r\n") << QString();
    // Blanks before the object are refused although JSON itself would allow them; the first byte
    // has to be '{' or '#'.
    QTest::newRow("leading blank") << (" " + json) << "Expected a TDR JSON object.";
    QTest::newRow("no closing brace")
        << QByteArray("{\"schema_version\":1} x\n") << "Invalid TDR JSON line ending.";
    QTest::newRow("empty") << QByteArray() << "TDR response is empty or exceeds the payload limit.";
    QTest::newRow("oversized") << QByteArray(1048545, '{')
                               << "TDR response is empty or exceeds the payload limit.";
    // The byte 0xff can't occur in UTF-8, so this is caught as an encoding error before the JSON
    // is parsed.
    QTest::newRow("bad utf8") << QByteArray("{\"schema_version\":1,\"a\":\"\xff\"}")
                              << "Invalid UTF-8 in TDR response.";
    QTest::newRow("malformed json") << QByteArray("{\"schema_version\":1,}") << "Malformed TDR JSON payload.";
    // The frame is right, with 3 bytes as announced, and the payload is valid JSON; it fails
    // because the top level must be an object.
    QTest::newRow("array in a block") << QByteArray("#13[1]") << "Malformed TDR JSON payload.";
    // JSON has one number type, so 1.0 equals 1 and passes, while the text "1" in the next row
    // doesn't.
    QTest::newRow("schema 1.0") << QByteArray("{\"schema_version\":1.0}") << QString();
    QTest::newRow("schema as text") << QByteArray("{\"schema_version\":\"1\"}")
                                    << "Unsupported TDR schema version.";
    QTest::newRow("schema 2") << QByteArray("{\"schema_version\":2}") << "Unsupported TDR schema version.";
    QTest::newRow("schema missing") << QByteArray("{}") << "Unsupported TDR schema version.";
}

void TdrProtocolTest::framing()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    QJsonObject object;
    bool wasBlock = false;
    QString message;
    // An empty error column means the reply must be accepted. The message is then compared in both
    // cases, so success must leave it empty.
    QCOMPARE(TdrScpiClient::unwrapReply(reply, &object, &wasBlock, &message), error.isEmpty());
    QCOMPARE(message, error);
    // The block flag is checked just for accepted replies; its value after a refusal isn't pinned
    // here.
    if (error.isEmpty())
        QCOMPARE(wasBlock, reply.startsWith('#'));
}

// Rows for the counter rule: text of 1 to 20 decimal digits with a value that fits 64 bits.
// Refused rows expect 0, which the test looks for in the parsed configuration.
void TdrProtocolTest::counters_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint64>("expected");

    QTest::newRow("number") << QJsonValue(5) << false << quint64(0);
    // Twenty digits are allowed, zeros included, because the largest value, 2^64 - 1, has twenty.
    QTest::newRow("leading zeros") << QJsonValue("00000000000000000005") << true << quint64(5);
    QTest::newRow("max") << QJsonValue("18446744073709551615") << true << quint64(18446744073709551615ull);
    // Also twenty digits long, so the length check lets it through and the overflow check has to
    // stop it.
    QTest::newRow("2^64") << QJsonValue("18446744073709551616") << false << quint64(0);
    // The value is just 1, but 21 digits are too many whatever they amount to.
    QTest::newRow("21 digits") << QJsonValue("000000000000000000001") << false << quint64(0);
    QTest::newRow("empty") << QJsonValue("") << false << quint64(0);
    QTest::newRow("sign") << QJsonValue("+5") << false << quint64(0);
    QTest::newRow("blank") << QJsonValue(" 5") << false << quint64(0);
}

void TdrProtocolTest::counters()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, accepted);
    QFETCH(quint64, expected);
    quint64 out = 0;
    QCOMPARE(TdrScpiClient::readCounter(value, &out), accepted);
    if (accepted)
        QCOMPARE(out, expected);

    // The same counter as a configuration's revision goes through the whole reply check.
    QJsonObject object = configurationObject();
    object.insert("config_revision", value);
    TdrConfiguration configuration;
    QString error;
    QCOMPARE(
        TdrScpiClient::parseConfigurationReply(compact(object), "S11", "LOWPASS", &configuration, &error),
        accepted);
    // Checked for refused rows too: a bad revision must not leave a partly read number behind.
    QCOMPARE(configuration.configRevision, expected);
}

void TdrProtocolTest::capabilities_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("as sent") << QString() << QJsonValue() << true;
    // Order is free, and the accepted list is stored in the order it was sent.
    QTest::newRow("sources reversed")
        << "sources" << QJsonValue(QJsonArray{"S22", "S21", "S12", "S11"}) << true;
    QTest::newRow("three windows") << "windows" << QJsonValue(QJsonArray{"RECTANGULAR", "HANN", "HAMMING"})
                                   << false;
    // Five entries, each of them a known window, yet GAUSSIAN is missing. Counting entries or
    // checking membership alone would let this pass.
    QTest::newRow("window twice") << "windows"
                                  << QJsonValue(
                                         QJsonArray{"RECTANGULAR", "HANN", "HANN", "HAMMING", "BLACKMAN"})
                                  << false;
    QTest::newRow("lower-case mode") << "modes" << QJsonValue(QJsonArray{"lowpass", "BANDPASS"}) << false;
    // A smaller limit is refused as well, so the value is matched and not taken over as a new
    // bound.
    QTest::newRow("fft 4096") << "max_fft_points" << QJsonValue(4096) << false;
    QTest::newRow("payload as text") << "max_payload_bytes" << QJsonValue("1048512") << false;
}

void TdrProtocolTest::capabilities()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, accepted);
    QJsonObject object = capabilitiesObject();
    if (!key.isEmpty())
        object.insert(key, value);
    // The struct starts with old contents, so the checks below can tell a cleared field from one
    // that was left alone.
    TdrCapabilities capabilities;
    capabilities.connectionGeneration = 5;
    capabilities.sources = QStringList{"stale"};
    QString error;
    QCOMPARE(TdrScpiClient::parseCapabilitiesReply(compact(object) + "\n", &capabilities, &error), accepted);
    // The generation belongs to the caller's connection, not to the reply, so it must survive both
    // outcomes while the stale source list must not.
    QCOMPARE(capabilities.connectionGeneration, quint64(5));
    QCOMPARE(capabilities.supported, accepted);
    if (accepted) {
        QCOMPARE(capabilities.sources, object.value("sources").toVariant().toStringList());
        QCOMPARE(capabilities.maxFftPoints, 8192);
    } else {
        QCOMPARE(error, QStringLiteral("Unsupported TDR capabilities."));
        QVERIFY(capabilities.sources.isEmpty());
    }
}

// Rows for the limits of a configuration: velocity factor above 0 and up to 1, even padding from 0
// to 8192, dcReal from -1 to 1, and names in capitals.
void TdrProtocolTest::representation_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("velocityFactor");
    QTest::addColumn<int>("padding");
    QTest::addColumn<QString>("dcMode");
    QTest::addColumn<double>("dcReal");
    QTest::addColumn<bool>("representable");

    QTest::newRow("vf 1") << "LOWPASS" << 1.0 << 0 << "AUTO" << 0.0 << true;
    QTest::newRow("vf 0") << "LOWPASS" << 0.0 << 0 << "AUTO" << 0.0 << false;
    // Comparisons with NaN are false, so a check that merely looks for values outside the range
    // would let it through.
    QTest::newRow("vf nan") << "LOWPASS" << qQNaN() << 0 << "AUTO" << 0.0 << false;
    QTest::newRow("padding 8192") << "LOWPASS" << 0.76 << 8192 << "AUTO" << 0.0 << true;
    // Within the range but odd; the next two rows are even but lie outside it, so each row breaks
    // one rule.
    QTest::newRow("padding 8191") << "LOWPASS" << 0.76 << 8191 << "AUTO" << 0.0 << false;
    QTest::newRow("padding 8194") << "LOWPASS" << 0.76 << 8194 << "AUTO" << 0.0 << false;
    QTest::newRow("padding negative") << "LOWPASS" << 0.76 << -2 << "AUTO" << 0.0 << false;
    QTest::newRow("manual dc -1") << "LOWPASS" << 0.76 << 0 << "MANUAL" << -1.0 << true;
    QTest::newRow("dc beyond 1") << "LOWPASS" << 0.76 << 0 << "MANUAL" << 1.5 << false;
    QTest::newRow("lower-case dc mode") << "LOWPASS" << 0.76 << 0 << "auto" << 0.0 << false;
    // BANDPASS takes only AUTO with a dcReal of 0, so this row fails on the mode and the next one
    // on the value.
    QTest::newRow("bandpass manual") << "BANDPASS" << 0.76 << 0 << "MANUAL" << 0.0 << false;
    QTest::newRow("bandpass dc 0.5") << "BANDPASS" << 0.76 << 0 << "AUTO" << 0.5 << false;
    QTest::newRow("bandpass auto") << "BANDPASS" << 0.76 << 0 << "AUTO" << 0.0 << true;
}

void TdrProtocolTest::representation()
{
    QFETCH(QString, mode);
    QFETCH(double, velocityFactor);
    QFETCH(int, padding);
    QFETCH(QString, dcMode);
    QFETCH(double, dcReal);
    QFETCH(bool, representable);
    TdrConfiguration c;
    c.mode = mode;
    c.velocityFactor = velocityFactor;
    c.paddingPoints = padding;
    c.dcMode = dcMode;
    c.dcReal = dcReal;
    QString error;
    QCOMPARE(TdrScpiClient::validateConfiguration(c, &error), representable);
    // The builder must agree with the validator in every row: an empty command exactly when the
    // configuration can't be represented.
    QCOMPARE(TdrScpiClient::buildConfigurationWrite(c, &error).isEmpty(), !representable);
}

// A reply is judged in two steps with two messages: first the types, ranges and requested context
// of the fields, then whether the configuration as a whole can be represented.
void TdrProtocolTest::configurationReply_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");

    const QString fields = QStringLiteral("Invalid TDR configuration fields or context.");
    QTest::newRow("as sent") << QString() << QJsonValue() << QString();
    QTest::newRow("other source") << "source" << QJsonValue("S22") << fields;
    QTest::newRow("other mode") << "mode" << QJsonValue("BANDPASS") << fields;
    QTest::newRow("vf as text") << "velocity_factor" << QJsonValue("0.76") << fields;
    QTest::newRow("padding fractional") << "padding_points" << QJsonValue(2.5) << fields;
    // Above 8192 already fails in the field step, whereas the odd value 3 below is a readable
    // field and fails in the second step.
    QTest::newRow("padding above range") << "padding_points" << QJsonValue(8194) << fields;
    QTest::newRow("enabled as number") << "enabled" << QJsonValue(1) << fields;
    QTest::newRow("session as number") << "device_session_id" << QJsonValue(99) << fields;
    QTest::newRow("odd padding") << "padding_points" << QJsonValue(3)
                                 << "Invalid TDR configuration representation.";
    QTest::newRow("unknown window") << "window" << QJsonValue("KAISER")
                                    << "Invalid TDR configuration representation.";
}

void TdrProtocolTest::configurationReply()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    QJsonObject object = configurationObject();
    if (!key.isEmpty())
        object.insert(key, value);
    TdrConfiguration c;
    c.connectionGeneration = 3;
    QString message;
    QCOMPARE(TdrScpiClient::parseConfigurationReply(compact(object), "S11", "LOWPASS", &c, &message),
             error.isEmpty());
    QCOMPARE(message, error);
    QCOMPARE(c.valid, error.isEmpty());
    // The generation set by the caller stays whether the reply is accepted or not.
    QCOMPARE(c.connectionGeneration, quint64(3));
    if (error.isEmpty()) {
        QCOMPARE(c.configRevision, quint64(7));
        QCOMPARE(c.deviceSessionId, quint64(99));
        QCOMPARE(c.velocityFactor, 0.76);
    } else {
        // The object carries revision 7, so a 0 shows that nothing from a refused reply was kept.
        QCOMPARE(c.configRevision, quint64(0));
    }
}

void TdrProtocolTest::dataReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("error");

    // These two messages mark stages. The status text covers identity and context, which are
    // checked for any state; the meta text covers what a READY reply must fulfil on top of that.
    const QString meta = QStringLiteral("Invalid TDR READY metadata or axis.");
    const QString status = QStringLiteral("Invalid TDR result status, context, or identity.");
    QJsonObject ready = readyObject();
    QTest::newRow("ready block") << block(compact(ready)) << "S11"
                                 << "LOWPASS" << QString();
    // The same content without the block frame is refused; only replies without samples may come
    // as bare JSON.
    QTest::newRow("ready bare json") << compact(ready) << "S11"
                                     << "LOWPASS"
                                     << "TDR READY data must use a definite length block.";
    QTest::newRow("bandpass transmission") << block(compact(readyObject("S21", "BANDPASS"))) << "S21"
                                           << "BANDPASS" << QString();
    // The reply is sound in itself but answers a different question, so it must not be taken as
    // the result for BANDPASS.
    QTest::newRow("other mode requested") << block(compact(ready)) << "S11"
                                          << "BANDPASS" << status;
    QTest::newRow("unknown requested source") << block(compact(ready)) << "S33"
                                              << "LOWPASS" << status;

    // Adds a row with one top-level key of a READY reply replaced. An undefined value removes the
    // key, which differs from a null one: null stays in the object as a value of the wrong type.
    auto spoil = [&](const char *name, const char *key, const QJsonValue &value, const QString &error) {
        QJsonObject o = readyObject();
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        QTest::newRow(name) << block(compact(o)) << "S11"
                            << "LOWPASS" << error;
    };
    spoil("unknown status", "status", "DONE", status);
    spoil("error not text", "error", QJsonValue(), status);
    // A number can't be read as a counter and fails the identity stage. The text "0" in the next
    // row can be read and fails later, because a READY result needs a sequence above zero.
    spoil("sequence as number", "result_sequence", 3, status);
    spoil("sequence 0", "result_sequence", "0", meta);
    spoil("disabled", "enabled", false, meta);
    spoil("error text", "error", "SOURCE", meta);
    spoil("wrong kind", "response_kind", "TRANSMISSION", meta);
    spoil("incomplete source", "source_complete", false, meta);
    spoil("source_complete as 1", "source_complete", 1, meta);
    spoil("stage", "data_stage", "SMOOTHED", meta);
    spoil("normalization", "normalization", "peak", meta);
    spoil("dc method", "dc_method", "MANUAL_REAL", meta);
    spoil("sweep id missing", "physical_sweep_id", QJsonValue::Undefined, meta);
    spoil("average target 0", "average_target", 0, meta);
    spoil("level below target", "average_level", 0, meta);
    spoil("one source point", "source_point_count", 1, meta);
    // Two FFT points for three source points. The four rows don't match either, but the metadata
    // is checked before the rows are counted.
    spoil("fft below source", "fft_point_count", 2, meta);
    spoil("z0 0", "z0_ohm", 0, meta);
    spoil("stop not above start", "frequency_stop_hz", 1e6, meta);
    spoil("dt 0", "dt_s", 0, meta);
    // The start and the step are both finite, but the last sample would lie at 3 * 1e308, beyond
    // the largest double of about 1.8e308.
    spoil("axis overflows", "dt_s", 1e308, meta);
    spoil("time range reversed", "valid_time_max_s", -1.0, meta);
    spoil("distance range reversed", "valid_distance_max_m", -1.0, meta);
    spoil("samples object", "samples", QJsonObject(), meta);
    // One row against an fft_point_count of 4.
    spoil("too few rows", "samples", QJsonArray{QJsonArray{0, 0, 0, 50, 0}},
          "TDR sample count differs from FFT size.");

    // Unlike spoil, this takes a finished object and its own source and mode, for cases where the
    // fault lies inside a row or depends on the kind of response.
    auto row = [&](const char *name, QJsonObject o, const QString &source, const QString &mode,
                   const QString &error) {
        QTest::newRow(name) << block(compact(o)) << source << mode << error;
    };
    row("short row", withRow(ready, QJsonArray{0, 0, 0, 0}), "S11", "LOWPASS",
        "Invalid TDR sample row length.");
    row("row not an array", withRow(ready, 7), "S11", "LOWPASS", "Invalid TDR sample row length.");
    // Three quality bits are known, so 7 is the highest value and 8 is refused.
    row("quality 8", withSample(ready, 0, 0.5, 8), "S11", "LOWPASS", "Invalid TDR sample quality bits.");
    row("quality fractional", withRow(ready, QJsonArray{0, 0, 0, 50, 1.5}), "S11", "LOWPASS",
        "Invalid TDR sample quality bits.");
    row("bandpass step", withSample(readyObject("S11", "BANDPASS"), 2, 0.1, 0), "S11", "BANDPASS",
        "Inapplicable TDR sample must be null.");
    row("transmission impedance", withSample(readyObject("S21"), 3, 50.0, 0), "S21", "LOWPASS",
        "Inapplicable TDR sample must be null.");
    row("value as text", withSample(ready, 0, "0.5", 0), "S11", "LOWPASS", "Invalid TDR sample value.");
    // A null needs a quality bit that explains that very column. Bit 1 (value 2) covers the step
    // and not the impulse, while bit 2 (value 4) covers the impulse, as the accepted rows further
    // down show.
    row("null impulse q2", withSample(ready, 0, QJsonValue(), 2), "S11", "LOWPASS",
        "Null TDR sample lacks quality metadata.");
    row("null impedance q0", withSample(ready, 3, QJsonValue(), 0), "S11", "LOWPASS",
        "Null TDR sample lacks quality metadata.");
    row("null step q2", withSample(ready, 2, QJsonValue(), 2), "S11", "LOWPASS", QString());
    row("null impulse q4", withSample(ready, 0, QJsonValue(), 4), "S11", "LOWPASS", QString());
    // Bit 0 is refused for a transmission and bit 1 in BANDPASS, even though the values in the row
    // are fine.
    row("bit 0 on transmission", withSample(readyObject("S21"), 0, 0.5, 1), "S21", "LOWPASS",
        "TDR sample quality does not apply to the response kind.");
    row("bit 1 in bandpass", withSample(readyObject("S11", "BANDPASS"), 0, 0.5, 2), "S11", "BANDPASS",
        "TDR sample quality does not apply to the response kind.");

    // A reply that isn't READY carries no samples, comes without a block and may have sequence 0,
    // which READY data may not.
    QJsonObject waiting = configurationObject();
    waiting.insert("status", "WAITING_FOR_SWEEP");
    waiting.insert("error", "");
    waiting.insert("result_sequence", "0");
    QTest::newRow("status line") << compact(waiting) << "S11"
                                 << "LOWPASS" << QString();
    QJsonObject withSamples = waiting;
    // Even an empty array counts: the key must be absent.
    withSamples.insert("samples", QJsonArray());
    QTest::newRow("status with samples") << compact(withSamples) << "S11"
                                         << "LOWPASS"
                                         << "Unexpected samples in a TDR status reply.";
    // When a status reply includes the configuration fields, they are checked like those of a
    // configuration reply.
    QJsonObject badConfiguration = waiting;
    badConfiguration.insert("velocity_factor", 2.0);
    QTest::newRow("status with bad configuration") << compact(badConfiguration) << "S11"
                                                   << "LOWPASS"
                                                   << "Invalid TDR configuration representation.";
    // The configuration fields may also be missing altogether. What remains is the schema, the
    // context, the status and the identity counters.
    QJsonObject bare{{"schema_version", 1},    {"source", "S11"},       {"mode", "LOWPASS"},
                     {"status", "DISABLED"},   {"error", ""},           {"device_session_id", "1"},
                     {"config_revision", "1"}, {"result_sequence", "0"}};
    QTest::newRow("status without configuration") << compact(bare) << "S11"
                                                  << "LOWPASS" << QString();
}

void TdrProtocolTest::dataReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(QString, error);
    // Old contents again, so that a refusal has something to clear.
    TdrResult result;
    result.connectionGeneration = 8;
    result.status = QStringLiteral("stale");
    QString message;
    QCOMPARE(TdrScpiClient::parseDataReply(reply, source, mode, &result, &message), error.isEmpty());
    QCOMPARE(message, error);
    QCOMPARE(result.valid, error.isEmpty());
    QCOMPARE(result.connectionGeneration, quint64(8));
    if (!error.isEmpty()) {
        // After a refusal no status or samples may remain, or a caller could show an old trace as
        // the answer to the new query.
        QVERIFY(result.status.isEmpty());
        QVERIFY(!result.hasSamples);
        QVERIFY(result.impulseReal.isEmpty());
    }
}

void TdrProtocolTest::readyDataIsStored()
{
    TdrResult result;
    result.connectionGeneration = 2;
    QString error;
    // Row 1 loses its impedance and gets quality 5, which is bits 0 and 2 together; the other
    // columns keep their values.
    const QJsonObject object = withSample(readyObject(), 3, QJsonValue(), 5);
    QVERIFY2(TdrScpiClient::parseDataReply(block(compact(object)), "S11", "LOWPASS", &result, &error),
             qPrintable(error));
    QVERIFY(result.hasSamples);
    QCOMPARE(result.resultSequence, quint64(3));
    QCOMPARE(result.deviceSessionId, quint64(99));
    QCOMPARE(result.processingGeneration, quint64(4));
    QCOMPARE(result.fftPointCount, 4);
    // The parentheses around the vector keep the commas of the braced list from splitting the
    // macro's arguments. Multiples of 0.25 are exact in binary, so comparing them for equality is
    // sound.
    QCOMPARE(result.impulseReal, (QVector<double>{0.0, 0.25, 0.5, 0.75}));
    QCOMPARE(result.quality, (QVector<qint32>{0, 5, 0, 0}));
    // A null sample is stored as NaN, which keeps the vector aligned with the time axis. NaN
    // doesn't equal itself, hence isnan.
    QVERIFY(std::isnan(result.impedance.at(1)));
    // Row 2 was built as 50.0 + 2, so the null before it hasn't shifted the later values.
    QCOMPARE(result.impedance.at(2), 52.0);
    QVERIFY(result.configuration.valid);
    // The nested configuration takes over the generation that the caller set on the result.
    QCOMPARE(result.configuration.connectionGeneration, quint64(2));
    // The samples are already held as vectors, so the raw objects kept beside them must not carry
    // the array a second time.
    QVERIFY(!result.raw.contains("samples"));
    QVERIFY(!result.configuration.raw.contains("samples"));
}

// The reply to an error query may say READY without samples or a block frame. The same bytes are
// then given to the data parser, which must refuse them.
void TdrProtocolTest::errorReplyAcceptsReadyStatus()
{
    QJsonObject object = configurationObject();
    object.insert("status", "READY");
    object.insert("error", "");
    object.insert("result_sequence", "3");
    TdrResult result;
    QString error;
    QVERIFY2(TdrScpiClient::parseErrorReply(compact(object), "S11", "LOWPASS", &result, &error),
             qPrintable(error));
    QCOMPARE(result.status, QStringLiteral("READY"));
    QVERIFY(!result.hasSamples);
    QVERIFY(!TdrScpiClient::parseDataReply(compact(object), "S11", "LOWPASS", &result, &error));
}

// Each row changes one thing in a read-back that would otherwise match, and only the untouched one
// is accepted.
void TdrProtocolTest::readBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("matches");

    QTest::newRow("revision plus one") << QString() << true;
    QTest::newRow("same revision") << "same revision" << false;
    QTest::newRow("other window") << "window" << false;
    QTest::newRow("other session") << "session" << false;
    QTest::newRow("other generation") << "generation" << false;
    // The factor is compared exactly, with no tolerance; the 17 digits in the write command make
    // that possible.
    QTest::newRow("vf one ulp off") << "vf" << false;
    QTest::newRow("not valid") << "invalid" << false;
    QTest::newRow("revision at the top") << "top" << false;
}

void TdrProtocolTest::readBack()
{
    QFETCH(QString, change);
    QFETCH(bool, matches);
    TdrConfiguration requested;
    requested.enabled = true;
    requested.configRevision = 7;
    requested.deviceSessionId = 99;
    requested.connectionGeneration = 4;
    requested.valid = true;
    TdrConfiguration readBack = requested;
    // An applied write raises the revision by exactly one, from 7 to 8, so an equal number means
    // the write hasn't taken effect.
    readBack.configRevision = 8;
    if (change == "same revision")
        readBack.configRevision = 7;
    else if (change == "window")
        readBack.window = "HANN";
    else if (change == "session")
        readBack.deviceSessionId = 98;
    else if (change == "generation")
        readBack.connectionGeneration = 5;
    else if (change == "vf")
        readBack.velocityFactor = std::nextafter(0.76, 1.0);
    else if (change == "invalid")
        readBack.valid = false;
    else if (change == "top")
        requested.configRevision = std::numeric_limits<quint64>::max(), readBack.configRevision = 0;
    // In the "top" case the largest revision plus one wraps to 0 in unsigned arithmetic. A plain
    // comparison with requested + 1 would call that a match, but it must be refused.
    QCOMPARE(TdrScpiClient::matchesAppliedConfiguration(requested, readBack), matches);
}

// Runs the tests with a core application, so no display is needed. The moc file is included
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TdrProtocolTest)
#include "tst_tdrprotocol.moc"
