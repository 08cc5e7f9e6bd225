// The calibration vocabulary and the reply parsers of calibration, factory storage and firmware,
// without a server.
#include "calibration_measure.h"
#include "calibration_plan.h"
#include "calibration_types.h"
#include "factory_storage.h"
#include "session.h"

#include <QtTest>

using StepList = QVector<uint>;
// Makes the list usable as a test data column: addColumn() and QFETCH pass values through
// QVariant, which needs the type known to Qt's meta-type system.
Q_DECLARE_METATYPE(StepList)

class CalibrationTextTest : public QObject
{
    Q_OBJECT

private slots:
    void namesCalibrationTypes();
    // Qt Test pairs a slot with the one of the same name ending in _data, calls that first and
    // then runs the test once per row. Renaming one of a pair means renaming the other.
    void selectsPlanSteps_data();
    void selectsPlanSteps();
    void catalogueCarriesPrompts();
    void judgesBusyReplies_data();
    void judgesBusyReplies();
    void parsesProgressReplies_data();
    void parsesProgressReplies();
    void readsPortLists_data();
    void readsPortLists();
    void quotesServerPaths_data();
    void quotesServerPaths();
    void parsesFactoryReplies_data();
    void parsesFactoryReplies();
    void parsesFactoryInfo_data();
    void parsesFactoryInfo();
    void parsesFactoryReadBlocks_data();
    void parsesFactoryReadBlocks();
    void checksFactoryUids_data();
    void checksFactoryUids();
    void encodesBase64_data();
    void encodesBase64();
};

void CalibrationTextTest::namesCalibrationTypes()
{
    // The order is the numeric value of the types, 0 for OSL_1 up to 7 for TRL_12. The loop checks
    // both directions, so a name moved in one of the two conversions is noticed.
    const char *names[] = {
        "OSL_1", "OSL_2", "OSL_12", "SOLT_1", "SOLT_2", "SOLT_12", "ThroughNormalization_12", "TRL_12"};
    for (uint type = 0; type < 8; ++type) {
        QCOMPARE(halyard::calibrationTypeName(type), names[type]);
        QCOMPARE(uint(halyard::calibrationTypeFromName(names[type])), type);
    }
    // 8 is the value of None itself, and 9 stands for numbers beyond the range, which get the same
    // name. Converting back is therefore not exact for values above 7.
    QCOMPARE(halyard::calibrationTypeName(8), "None");
    QCOMPARE(halyard::calibrationTypeName(9), "None");
    // Names compare whole and case-sensitively.
    for (const char *other : {"solt_12", "SOLT12", "", "None", "NONE", "SOLT_12 "})
        QCOMPARE(halyard::calibrationTypeFromName(other), VNA_CALIBRATION_NONE);
    QCOMPARE(halyard::measurementTypeName(3), "SlidingLoad");
    QCOMPARE(halyard::measurementTypeName(8), "Invalid");
}

void CalibrationTextTest::selectsPlanSteps_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<uint>("reflect");
    QTest::addColumn<StepList>("steps");
    // The lists hold catalogue indices in the order the user is led through them, and the
    // comparison respects that order. Steps 0 to 2 belong to port 1, 3 to 5 to port 2, 6 is the
    // Through and 12 Isolation.
    QTest::newRow("OSL_1") << 0u << 0u << StepList{0, 1, 2};
    QTest::newRow("OSL_2") << 1u << 0u << StepList{3, 4, 5};
    QTest::newRow("SOLT_1") << 3u << 0u << StepList{0, 1, 2, 6, 12};
    QTest::newRow("SOLT_12") << 5u << 0u << StepList{0, 1, 2, 3, 4, 5, 6, 12};
    QTest::newRow("through normalisation") << 6u << 0u << StepList{6};
    // TRL is not in ascending order: Through 6 and step 11 come first, then the pair chosen by the
    // reflect value, 7 and 8 for 0 or 9 and 10 for 1. Another reflect value gives no plan. The
    // other types are tested with reflect 0.
    QTest::newRow("TRL open reflect") << 7u << 0u << StepList{6, 11, 7, 8};
    QTest::newRow("TRL short reflect") << 7u << 1u << StepList{6, 11, 9, 10};
    QTest::newRow("TRL other reflect") << 7u << 2u << StepList{};
    QTest::newRow("None") << 8u << 0u << StepList{};
    QTest::newRow("beyond None") << 42u << 0u << StepList{};
}

void CalibrationTextTest::selectsPlanSteps()
{
    QFETCH(uint, type);
    QFETCH(uint, reflect);
    QFETCH(StepList, steps);
    // A session object on its own is enough, as the plan is built without a connection. The
    // catalogue has to be built first, because the plan is selected from it.
    vna_device session;
    halyard::buildStepCatalogue(&session);
    // The return value must agree with the list: true with steps, false without. The list is still
    // compared after a refusal, so a refused selection must leave the plan empty.
    QCOMPARE(halyard::selectPlanSteps(&session, type, reflect), !steps.isEmpty());
    StepList got;
    for (const vna_calibration_step &step : session.calibration.plan_steps.records)
        got << step.index;
    QCOMPARE(got, steps);
}

void CalibrationTextTest::catalogueCarriesPrompts()
{
    vna_device session;
    halyard::buildStepCatalogue(&session);
    QVERIFY(halyard::selectPlanSteps(&session, VNA_CALIBRATION_SOLT_12, 0));
    const auto &steps = session.calibration.plan_steps.records;
    QCOMPARE(steps.size(), std::size_t(8));
    QCOMPARE(steps[0].prompt, "Connect Open standard to Port 1");
    QCOMPARE(steps[5].prompt, "Connect Load standard to Port 2");
    QCOMPARE(steps[6].prompt, "Connect Through standard between Port 1 and Port 2");
    // Ports are counted from 1, as in the prompts, and a step between two ports fills both
    // entries.
    QCOMPARE(steps[6].ports[0], uint8_t(1));
    QCOMPARE(steps[6].ports[1], uint8_t(2));
    // Position 7 in the plan is catalogue index 12; the positions used here are those of the plan.
    QCOMPARE(steps[7].prompt, "Leave Port 1 and Port 2 isolated (Optional)");
    QCOMPARE(steps[7].measurement_type, uint(VNA_MEASUREMENT_ISOLATION));
    // The plan's prompts are copies of their own: rebuilding the catalogue leaves them intact.
    const char *prompt = steps[3].prompt;
    halyard::buildStepCatalogue(&session);
    QCOMPARE(prompt, "Connect Open standard to Port 2");
}

void CalibrationTextTest::judgesBusyReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("busy");
    // Just the exact words TRUE and 1 mean busy. The other replies tested, lower-case true and an
    // empty reply among them, count as not busy, so a false result does not prove that the server
    // answered FALSE.
    QTest::newRow("TRUE") << QByteArray("TRUE") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("lower case") << QByteArray("true") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void CalibrationTextTest::judgesBusyReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, busy);
    QCOMPARE(halyard::isCalibrationBusyReply(reply.toStdString()), busy);
}

void CalibrationTextTest::parsesProgressReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("progress");
    QTest::addColumn<qint64>("operation");
    // The fields are state word, percentage and operation number. The words map to 0 idle, 1
    // pending, 2 measuring, 3 completed and 4 aborted. Case and blanks around the fields do not
    // matter here, unlike in the busy and factory replies.
    QTest::newRow("measuring") << QByteArray("MEASURING,42,7") << true << 2 << 42 << qint64(7);
    QTest::newRow("lower case, blanks") << QByteArray("measuring , 42 ,\t7 ") << true << 2 << 42 << qint64(7);
    QTest::newRow("idle") << QByteArray("IDLE,-1,0") << true << 0 << -1 << qint64(0);
    QTest::newRow("pending") << QByteArray("PENDING,0,3") << true << 1 << 0 << qint64(3);
    QTest::newRow("completed") << QByteArray("COMPLETED,100,9") << true << 3 << 100 << qint64(9);
    QTest::newRow("aborted") << QByteArray("ABORTED,-1,9") << true << 4 << -1 << qint64(9);
    // The largest signed 64-bit number is still accepted. The last row is one higher and must be
    // refused, not wrapped to a negative operation.
    QTest::newRow("large operation") << QByteArray("IDLE,-1,9223372036854775807") << true << 0 << -1
                                     << qint64(9223372036854775807LL);
    // The percentage has to suit the state: MEASURING at 100 and COMPLETED at 99 are refused
    // although each number is in range by itself, and IDLE takes -1 but not 0. A refused reply is
    // expected to leave -1, -1 and 0.
    QTest::newRow("measuring at 100") << QByteArray("MEASURING,100,7") << false << -1 << -1 << qint64(0);
    QTest::newRow("completed at 99") << QByteArray("COMPLETED,99,7") << false << -1 << -1 << qint64(0);
    QTest::newRow("idle at 0") << QByteArray("IDLE,0,0") << false << -1 << -1 << qint64(0);
    QTest::newRow("negative operation") << QByteArray("IDLE,-1,-1") << false << -1 << -1 << qint64(0);
    QTest::newRow("four fields") << QByteArray("IDLE,-1,0,0") << false << -1 << -1 << qint64(0);
    QTest::newRow("trailing text") << QByteArray("MEASURING,42x,7") << false << -1 << -1 << qint64(0);
    QTest::newRow("unknown word") << QByteArray("RUNNING,42,7") << false << -1 << -1 << qint64(0);
    QTest::newRow("overflowing operation")
        << QByteArray("IDLE,-1,9223372036854775808") << false << -1 << -1 << qint64(0);
}

void CalibrationTextTest::parsesProgressReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QFETCH(int, state);
    QFETCH(int, progress);
    QFETCH(qint64, operation);
    // Filled with values that no row expects and with valid set, so the checks prove that the
    // parser writes all four fields, on refusal as well.
    vna_calibration_measurement_status status{true, 5, 5, 5};
    QCOMPARE(halyard::parseProgressReply(reply.toStdString(), status), valid);
    QCOMPARE(status.valid, valid);
    QCOMPARE(status.state, state);
    QCOMPARE(status.progress, progress);
    QCOMPARE(qint64(status.operation), operation);
}

void CalibrationTextTest::readsPortLists_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QVector<int>>("ports");
    // Numbers are separated by blanks. Reading stops at the first thing that does not fit and
    // keeps what it has, so "1,2" gives just 1 and "2 x 3" loses the 3. There is no error report;
    // a short list is the only sign.
    QTest::newRow("two ports") << QByteArray("1 2") << QVector<int>{1, 2};
    QTest::newRow("comma stops") << QByteArray("1,2") << QVector<int>{1};
    QTest::newRow("word stops") << QByteArray("2 x 3") << QVector<int>{2};
    QTest::newRow("empty") << QByteArray() << QVector<int>{};
}

void CalibrationTextTest::readsPortLists()
{
    QFETCH(QByteArray, reply);
    QFETCH(QVector<int>, ports);
    const std::vector<std::int32_t> got = halyard::parsePortList(reply.toStdString());
    QCOMPARE(QVector<int>(got.begin(), got.end()), ports);
}

void CalibrationTextTest::quotesServerPaths_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("quoted");
    // Accepted paths are wrapped in double quotes, which keeps a blank or a semicolon part of the
    // argument.
    QTest::newRow("plain") << QByteArray("/tmp/a b.cal") << true << QByteArray("\"/tmp/a b.cal\"");
    QTest::newRow("word") << QByteArray("setup") << true << QByteArray("\"setup\"");
    // Each backslash is doubled: the 12 characters of C:\cal\x.cal become 16, with two more
    // backslashes and the two quotes.
    QTest::newRow("backslashes") << QByteArray("C:\\cal\\x.cal") << true
                                 << QByteArray("\"C:\\\\cal\\\\x.cal\"");
    QTest::newRow("semicolon stays inside") << QByteArray("/tmp/a;b") << true << QByteArray("\"/tmp/a;b\"");
    // A double quote is refused, not escaped, and so are the control characters, including 0x7F. A
    // line feed, for one, could end the command in the middle of the path.
    QTest::newRow("double quote") << QByteArray("/tmp/a\"b") << false << QByteArray();
    QTest::newRow("line feed") << QByteArray("/tmp/a\nb") << false << QByteArray();
    QTest::newRow("carriage return") << QByteArray("/tmp/a\rb") << false << QByteArray();
    QTest::newRow("tab") << QByteArray("/tmp/a\tb") << false << QByteArray();
    QTest::newRow("delete") << QByteArray("/tmp/a\x7f") << false << QByteArray();
}

void CalibrationTextTest::quotesServerPaths()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, quoted);
    // Starts with other text so that an accepted path must replace it. After a refusal the content
    // is not checked, and callers have to go by the return value.
    std::string out = "stale";
    QCOMPARE(halyard::quoteServerPath(path.toStdString(), out), accepted);
    if (accepted)
        QCOMPARE(QByteArray::fromStdString(out), quoted);
}

void CalibrationTextTest::parsesFactoryReplies_data()
{
    // kind: s status reply, c chunk reply, k capabilities
    QTest::addColumn<char>("kind");
    QTest::addColumn<QByteArray>("reply");
    // An empty error means that the row must parse. Where an error is given, the test compares the
    // message and returns, so the -1 and 0 in the last two columns are placeholders that are not
    // looked at.
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<qulonglong>("value");
    QTest::newRow("ok") << 's' << QByteArray("OK\n") << QString() << 0 << 0ull;
    QTest::newRow("ok with CR LF") << 's' << QByteArray("OK\r\n") << QString() << 0 << 0ull;
    // Blanks around the fields are dropped, but the status words are matched by case: "ERROR ,
    // BUSY " is status 3, while "ERROR,busy" is malformed. "ERROR,OK" contradicts itself and is
    // refused as well.
    QTest::newRow("busy with blanks") << 's' << QByteArray("ERROR , BUSY \n") << QString() << 3 << 0ull;
    QTest::newRow("error ok") << 's' << QByteArray("ERROR,OK\n")
                              << QString("Malformed factory calibration status response") << -1 << 0ull;
    QTest::newRow("lower-case word") << 's' << QByteArray("ERROR,busy\n")
                                     << QString("Malformed factory calibration status response") << -1
                                     << 0ull;
    // On success a chunk reply carries the next offset, so a bare "OK" is malformed here although
    // it is a complete status reply. An error reply carries no offset and leaves the value 0.
    QTest::newRow("chunk ok") << 'c' << QByteArray("OK,48000\n") << QString() << 0 << 48000ull;
    QTest::newRow("chunk ok 0") << 'c' << QByteArray("OK,0") << QString() << 0 << 0ull;
    QTest::newRow("chunk single ok") << 'c' << QByteArray("OK\n")
                                     << QString("Malformed factory calibration chunk response") << -1 << 0ull;
    // 16777217 is 16 MiB plus one byte. The capabilities row with the same number is refused too,
    // under its own message.
    QTest::newRow("chunk beyond image") << 'c' << QByteArray("OK,16777217\n")
                                        << QString("Invalid next factory calibration offset") << -1 << 0ull;
    QTest::newRow("chunk crc") << 'c' << QByteArray("ERROR,CRC_MISMATCH\n") << QString() << 7 << 0ull;
    QTest::newRow("caps") << 'k' << QByteArray("FCS1,TRUE,1048576,65536\n") << QString() << 0 << 65536ull;
    // Zero sizes are fine when storage is not supported. The next row claims support with an image
    // size of 0 and is refused as empty.
    QTest::newRow("caps unsupported") << 'k' << QByteArray("FCS1,FALSE,0,0") << QString() << 0 << 0ull;
    QTest::newRow("caps empty") << 'k' << QByteArray("FCS1,TRUE,0,48000")
                                << QString("Supported factory calibration capabilities are empty") << -1
                                << 0ull;
    QTest::newRow("caps flag") << 'k' << QByteArray("FCS1,YES,1,1")
                               << QString("Invalid factory calibration support flag") << -1 << 0ull;
    QTest::newRow("caps range") << 'k' << QByteArray("FCS1,TRUE,16777217,1")
                                << QString("Invalid factory calibration capabilities range") << -1 << 0ull;
    QTest::newRow("caps fields") << 'k' << QByteArray("FCS1,TRUE,1")
                                 << QString("Malformed factory calibration capabilities") << -1 << 0ull;
}

void CalibrationTextTest::parsesFactoryReplies()
{
    QFETCH(char, kind);
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    QFETCH(int, status);
    QFETCH(qulonglong, value);
    std::string text;
    // Starts as a status that no row expects, so a parser that reports success without setting it
    // fails the comparison.
    vna_factory_cal_status_t parsed = VNA_FACTORY_CAL_TIMEOUT;
    std::uint64_t got = 0;
    bool ok = false;
    if (kind == 's') {
        ok = halyard::parseFactoryStatusReply(reply.toStdString(), parsed, text);
    } else if (kind == 'c') {
        ok = halyard::parseFactoryChunkReply(reply.toStdString(), parsed, got, text);
    } else {
        vna_factory_cal_capabilities caps{};
        ok = halyard::parseFactoryCapabilities(reply.toStdString(), caps, text);
        // Capabilities have no status of their own; OK is filled in so that these rows share the
        // comparison at the end. Of their two sizes, the chunk length is the one compared.
        parsed = VNA_FACTORY_CAL_OK;
        got = caps.max_chunk_length;
    }
    QCOMPARE(ok, error.isEmpty());
    if (!ok) {
        QCOMPARE(QString::fromStdString(text), error);
        return;
    }
    QCOMPARE(int(parsed), status);
    QCOMPARE(qulonglong(got), value);
}

void CalibrationTextTest::parsesFactoryInfo_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("present");
    // Seven fields: format tag, presence, UID, compression, original length, stored length and
    // CRC. The CRC is eight upper-case hex digits, so 0A0B0C0D is read as 0x0A0B0C0D, which is
    // 168496141; the same digits in lower case are refused below.
    QTest::newRow("stored") << QByteArray("FCS1,TRUE,UID-7,QT_ZLIB_V1,100,50,0A0B0C0D\n") << QString()
                            << true;
    // With nothing stored the fields are still sent, with an empty UID and zeros. The compression
    // has to be a known one even then, as the ZSTD row shows.
    QTest::newRow("nothing stored") << QByteArray("FCS1,FALSE,,QT_ZLIB_V1,0,0,00000000\n") << QString()
                                    << false;
    QTest::newRow("lower-case crc") << QByteArray("FCS1,TRUE,UID,QT_ZLIB_V1,1,1,0a0b0c0d")
                                    << QString("Invalid factory calibration info values") << false;
    QTest::newRow("other compression") << QByteArray("FCS1,FALSE,,ZSTD,0,0,00000000")
                                       << QString("Unsupported factory calibration compression") << false;
    QTest::newRow("absent with uid") << QByteArray("FCS1,FALSE,UID,QT_ZLIB_V1,0,0,00000000")
                                     << QString("Absent factory calibration metadata is not empty") << false;
    // A present package needs both lengths; here the stored length is 1 but the original length is
    // 0.
    QTest::newRow("present without length")
        << QByteArray("FCS1,TRUE,UID,QT_ZLIB_V1,0,1,00000000")
        << QString("Present factory calibration metadata is incomplete") << false;
    // 0xC3 opens a two-byte UTF-8 sequence, and the "(" after it is not a continuation byte.
    QTest::newRow("bad utf-8 uid") << QByteArray("FCS1,TRUE,U\xc3(,QT_ZLIB_V1,1,1,00000000")
                                   << QString("Factory calibration UID is not valid UTF-8") << false;
    QTest::newRow("six fields") << QByteArray("FCS1,TRUE,UID,QT_ZLIB_V1,1,1")
                                << QString("Malformed factory calibration info") << false;
}

void CalibrationTextTest::parsesFactoryInfo()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    QFETCH(bool, present);
    bool gotPresent = false;
    std::string uid;
    std::uint64_t original = 0;
    std::uint64_t stored = 0;
    std::uint32_t crc = 0;
    std::string text;
    const bool ok =
        halyard::parseFactoryInfo(reply.toStdString(), gotPresent, uid, original, stored, crc, text);
    QCOMPARE(ok, error.isEmpty());
    if (!ok) {
        QCOMPARE(QString::fromStdString(text), error);
        return;
    }
    QCOMPARE(gotPresent, present);
    // The expected values can be constants because a single row is both accepted and present.
    // Another such row with different data would need columns for them.
    if (present) {
        QCOMPARE(QString::fromStdString(uid), QString("UID-7"));
        QCOMPARE(original, std::uint64_t(100));
        QCOMPARE(stored, std::uint64_t(50));
        QCOMPARE(crc, std::uint32_t(0x0A0B0C0D));
    }
}

void CalibrationTextTest::parsesFactoryReadBlocks_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    // In "#15hello" the 1 says that one length digit follows, and the 5 is the payload length.
    // After the payload exactly one line end is required, LF or CR LF; a second line feed counts
    // as trailing data.
    QTest::newRow("CR LF") << QByteArray("#15hello\r\n") << QString();
    QTest::newRow("LF") << QByteArray("#15hello\n") << QString();
    QTest::newRow("two line feeds") << QByteArray("#15hello\n\n")
                                    << QString("Definite block has trailing data or no terminator");
    QTest::newRow("no terminator") << QByteArray("#15hello") << QString("Incomplete definite-block payload");
    QTest::newRow("trailing byte") << QByteArray("#15helloX\n")
                                   << QString("Definite block has trailing data or no terminator");
    // A digit count of 0 leaves no length to check the payload against, so it is refused.
    QTest::newRow("digit count 0") << QByteArray("#05hello\n")
                                   << QString("Invalid definite-block length digit count");
    QTest::newRow("not a block") << QByteArray("OK,5\n")
                                 << QString("Factory calibration read is not a definite block");
    // The 9 announces nine length digits and only three arrive, so the reply ends inside its
    // header.
    QTest::newRow("header cut") << QByteArray("#9123\n") << QString("Incomplete definite-block header");
    // Five digits give 48001, one above the chunk maximum of 48000. The length itself is refused,
    // before the missing payload is reported.
    QTest::newRow("length above chunk")
        << QByteArray("#548001x\n") << QString("Invalid definite-block payload length");
}

void CalibrationTextTest::parsesFactoryReadBlocks()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    std::string payload;
    std::string text;
    const bool ok = halyard::parseFactoryReadReply(reply.toStdString(), payload, text);
    // The message is compared in both cases, so a successful parse must leave it empty.
    QCOMPARE(QString::fromStdString(text), error);
    QCOMPARE(ok, error.isEmpty());
    if (ok)
        QCOMPARE(QByteArray::fromStdString(payload), QByteArray("hello"));
}

void CalibrationTextTest::checksFactoryUids_data()
{
    QTest::addColumn<QByteArray>("uid");
    QTest::addColumn<bool>("valid");
    // 63 bytes and the terminating NUL fill the 64-byte field of the metadata, so 64 bytes are one
    // too many. The length is judged after trimming: the row with 65 bytes loses two blanks and
    // fits, and blanks alone leave nothing, which is refused.
    QTest::newRow("63 bytes") << QByteArray(63, 'U') << true;
    QTest::newRow("64 bytes") << QByteArray(64, 'U') << false;
    QTest::newRow("trimmed to fit") << (" " + QByteArray(63, 'U') + " ") << true;
    QTest::newRow("blanks only") << QByteArray("   ") << false;
    // The info reply separates its fields with commas, so a comma inside the UID would shift the
    // fields behind it.
    QTest::newRow("comma") << QByteArray("A,B") << false;
    QTest::newRow("line feed") << QByteArray("A\nB") << false;
}

void CalibrationTextTest::checksFactoryUids()
{
    QFETCH(QByteArray, uid);
    QFETCH(bool, valid);
    QCOMPARE(halyard::isValidFactoryUid(uid.toStdString()), valid);
}

void CalibrationTextTest::encodesBase64_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The three lengths cover the padding cases: "f" becomes "Zg==", "fo" becomes "Zm8=" and "foo"
    // becomes "Zm9v".
    QTest::newRow("one") << QByteArray("f");
    QTest::newRow("two") << QByteArray("fo");
    QTest::newRow("three") << QByteArray("foo");
    // The explicit length is needed because the data begins with a zero byte, where a C string
    // would end. The bytes from 0x80 up show that values are not sign-extended while their bits
    // are regrouped.
    QTest::newRow("binary") << QByteArray("\x00\xff\x10\x80\x7f", 5);
}

void CalibrationTextTest::encodesBase64()
{
    QFETCH(QByteArray, bytes);
    const std::string encoded = halyard::base64Encode(
        reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()));
    // Qt's own encoder supplies the expected text, so a new row needs just its input bytes.
    QCOMPARE(QByteArray::fromStdString(encoded), bytes.toBase64());
}

// Needs neither a display nor the simulated server, as the tests work on strings and on local
// session objects.
QTEST_GUILESS_MAIN(CalibrationTextTest)
#include "tst_calibrationtext.moc"
