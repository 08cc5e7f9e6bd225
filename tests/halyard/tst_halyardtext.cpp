// The client library's pure pieces: response framing, program messages, batches, quoting,
// numbers, identity rules and the raw transaction engine over a scripted byte road.
#include "open.h"
#include "raw.h"
#include "scpi.h"
#include "scpi/programmessage.h"
#include "session.h"
#include "transport.h"

#include <QtTest>
#include <cstring>
#include <deque>
#include <limits>

using halyard::RawIoResult;
using halyard::RawIoStatus;

namespace {

// The length is passed explicitly, so a NUL inside the text survives the conversion; building from
// a plain C string would stop at the first one.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), int(text.size()));
}

// The reverse of bytes(), again by explicit length. Rows that carry binary payloads or an embedded
// NUL depend on it to reach the library whole.
std::string text(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Raw I/O that plays back scripted results and records what the engine did.
class FakeRawIo : public vna_scpi::RawScpiIo
{
public:
    // One scripted answer to a single read or write call. The fake takes steps from the front of
    // their queue, so the order in the script is the order of the engine's calls.
    struct Step
    {
        RawIoStatus status;
        QByteArray data; // read: the bytes handed out; write: only its size counts
        // The count reported to the engine, kept apart from the size of data so that a script can
        // claim something the call did not do, such as 99 bytes written from a 6-byte request.
        std::uint32_t count;
    };

    bool purgeOk = true;
    std::deque<Step> writes;
    std::deque<Step> reads;
    bool invalidated = false;
    int restoredTimeouts = 0;
    QByteArray written;

    bool purgeInput(std::string &error) override
    {
        if (!purgeOk)
            error.clear();
        return purgeOk;
    }
    // Hands back 3000 as the earlier time-out. restoreTimeout() checks for that same value, so the
    // engine must keep what it was given here and not put back the time-out of the request.
    bool setTimeout(std::uint32_t, std::uint32_t &previous, std::string &) override
    {
        previous = 3000;
        return true;
    }
    void restoreTimeout(std::uint32_t timeoutMs) override
    {
        // A mismatch returns from this helper before the counter goes up and marks the running
        // test as failed, although the test function itself carries on.
        QCOMPARE(timeoutMs, 3000u);
        ++restoredTimeouts;
    }
    RawIoResult write(const std::uint8_t *data, std::size_t length) override
    {
        // With no step left in the script a write succeeds in full. That lets most rows leave the
        // write script empty and still compare the whole request with what was written.
        if (writes.empty()) {
            written.append(reinterpret_cast<const char *>(data), int(length));
            return RawIoResult{RawIoStatus::Ok, std::uint32_t(length), {}};
        }
        const Step step = writes.front();
        writes.pop_front();
        // The claimed count may be larger than the request, so the copy is held to length; a claim
        // of 99 for 6 bytes records 6 and does not read past the caller's data.
        written.append(reinterpret_cast<const char *>(data), int(qMin<std::size_t>(length, step.count)));
        // The comparison depends on the order of RawIoStatus: Timeout and the values after it
        // carry a failure text, those before it carry none.
        return RawIoResult{step.status, step.count,
                           step.status >= RawIoStatus::Timeout ? "scripted failure" : ""};
    }
    RawIoResult read(std::uint8_t *buffer, std::size_t size) override
    {
        // An exhausted script acts like a server that has gone silent. The text is the one
        // visaStatusText() gives for VI_ERROR_TMO on viRead, and several tests compare against it
        // literally.
        if (reads.empty())
            return RawIoResult{RawIoStatus::Timeout, 0, "viRead failed with VISA status 0xBFFF0015"};
        const Step step = reads.front();
        reads.pop_front();
        // The copy is held to the caller's buffer, but the count returned below is the one from
        // the script. A scripted piece must therefore fit the buffer the engine offers, or the two
        // would disagree.
        std::memcpy(buffer, step.data.constData(), qMin<std::size_t>(size, std::size_t(step.data.size())));
        return RawIoResult{step.status, step.count,
                           step.status >= RawIoStatus::Timeout ? "scripted failure" : ""};
    }
    // Just remembers the call, so a test can check that the engine closed the session as well as
    // reporting in its result that it did.
    void invalidate() override { invalidated = true; }
};

// Builds a read whose count agrees with its data. The status defaults to TermChar, as for a read
// that stopped at a line feed; tests that cut replies at arbitrary places pass Ok instead.
FakeRawIo::Step readStep(const QByteArray &data, RawIoStatus status = RawIoStatus::TermChar)
{
    return {status, data, std::uint32_t(data.size())};
}

} // namespace

// Test data columns hold lists of steps, which Qt has to know as a metatype. The macro must stand
// at global scope, outside the unnamed namespace, and before the first column that uses the type.
Q_DECLARE_METATYPE(FakeRawIo::Step)

class HalyardTextTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots as tests and finds the table of a test by the suffix _data, so
    // the two names of a pair have to be changed together.
    void scansBlocks_data();
    void scansBlocks();
    void unwrapsBlocks_data();
    void unwrapsBlocks();
    void tellsQueriesFromSets_data();
    void tellsQueriesFromSets();
    void splitsProgramMessages_data();
    void splitsProgramMessages();
    void packsBatches_data();
    void packsBatches();
    void recognisesErrorTokens_data();
    void recognisesErrorTokens();
    void quotesStringArguments_data();
    void quotesStringArguments();
    void quotedTextCannotInjectCommands_data();
    void quotedTextCannotInjectCommands();
    void parsesNumbers_data();
    void parsesNumbers();
    void parsesUnsignedNumbers_data();
    void parsesUnsignedNumbers();
    void acceptsServerIdentities_data();
    void acceptsServerIdentities();
    void readsFrameCapabilities();
    void formatsVisaFailures();
    void cutsLastErrorAt255();
    void rawEngine_data();
    void rawEngine();
    void rawEngineReadsInParts_data();
    void rawEngineReadsInParts();
    void rawEngineReadsAwayOversizedLine_data();
    void rawEngineReadsAwayOversizedLine();
};

// A unit is either a line ending in LF or a block made of a hash, one digit giving the number of
// length digits, the length, the payload and a terminator. firstEnd is the offset just after the
// first complete unit and stays 0 while there is none.
void HalyardTextTest::scansBlocks_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("complete");
    QTest::addColumn<int>("firstEnd");
    QTest::addColumn<bool>("startsWithBlock");
    QTest::addColumn<bool>("malformed");

    QTest::newRow("line") << QByteArray("1\n") << 1 << 2 << false << false;
    QTest::newRow("line without LF") << QByteArray("12") << 0 << 0 << false << false;
    // The header takes 3 bytes, the payload 5 and the LF 1, so the first unit ends at 9. With CR
    // LF as terminator, in the next row, it ends at 10.
    QTest::newRow("block LF") << QByteArray("#15hello\n") << 1 << 9 << true << false;
    QTest::newRow("block CRLF") << QByteArray("#15hello\r\n") << 1 << 10 << true << false;
    QTest::newRow("two blocks") << QByteArray("#15hello\n#13abc\n") << 2 << 9 << true << false;
    QTest::newRow("block then line") << QByteArray("#15hello\nabc\n") << 2 << 9 << true << false;
    // The payload is the 3 bytes a, LF, b, so the LF at offset 4 is data and ends nothing. The
    // unit closes at 3 + 3 + 1 = 7.
    QTest::newRow("payload holds LF") << QByteArray("#13a\nb\n") << 1 << 7 << true << false;
    // The header promises 100 bytes and 50 are there. That is merely incomplete, not malformed,
    // because the rest may still arrive.
    QTest::newRow("short payload") << (QByteArray("#3100") + QByteArray(50, 'x')) << 0 << 0 << true << false;
    QTest::newRow("hash only") << QByteArray("#") << 0 << 0 << true << false;
    // A CR after the payload may be the first half of CR LF, so the scan has to wait for more.
    // Once a different byte follows it, as in the row "CR then junk", the block is malformed.
    QTest::newRow("CR awaiting LF") << QByteArray("#15hello\r") << 0 << 0 << true << false;
    QTest::newRow("indefinite form") << QByteArray("#0abc\n") << 0 << 0 << true << true;
    QTest::newRow("letter digit") << QByteArray("#xabc\n") << 0 << 0 << true << true;
    QTest::newRow("non-digit length") << QByteArray("#2a5hello\n") << 0 << 0 << true << true;
    QTest::newRow("bad terminator") << QByteArray("#15helloX") << 0 << 0 << true << true;
    QTest::newRow("CR then junk") << QByteArray("#15hello\rX") << 0 << 0 << true << true;
    // A hash opens a block at the start of a unit and nowhere else; inside a line it is ordinary
    // text, and the line runs on to its LF.
    QTest::newRow("hash inside line") << QByteArray("a#0\n") << 1 << 4 << false << false;
    // Units finished before the fault still count: the line gives complete 1 and end 2, and
    // malformed is set as well. startsWithBlock speaks about the first unit alone, so it stays
    // false.
    QTest::newRow("line then bad block") << QByteArray("a\n#0") << 1 << 2 << false << true;
}

void HalyardTextTest::scansBlocks()
{
    QFETCH(QByteArray, input);
    QFETCH(int, complete);
    QFETCH(int, firstEnd);
    QFETCH(bool, startsWithBlock);
    QFETCH(bool, malformed);
    const halyard::BlockScanResult scan =
        halyard::scanDefiniteLengthBlocks(input.constData(), size_t(input.size()));
    QCOMPARE(int(scan.complete_count), complete);
    QCOMPARE(int(scan.first_end), firstEnd);
    QCOMPARE(scan.starts_with_block, startsWithBlock);
    QCOMPARE(scan.malformed, malformed);
}

void HalyardTextTest::unwrapsBlocks_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one block") << QByteArray("#15hello\n") << QByteArray("hello");
    // Between two block payloads one LF takes the place of the terminator, and the LF after the
    // last block is dropped.
    QTest::newRow("two blocks joined by LF") << QByteArray("#15hello\n#13abc\n") << QByteArray("hello\nabc");
    // No separator goes between a block and the text after it, and that text keeps its own LF,
    // hence "helloabc" with the LF at the end.
    QTest::newRow("block then text") << QByteArray("#15hello\nabc\n") << QByteArray("helloabc\n");
    // The literal holds a NUL, so its length is given: 3 header bytes, 4 payload bytes and CR LF
    // make 9. The LF and CR inside the payload must come through while the final CR LF goes.
    QTest::newRow("binary payload") << QByteArray("#14\0\n\r\xff\r\n", 9) << QByteArray("\0\n\r\xff", 4);
    QTest::newRow("no block") << QByteArray("plain\n") << QByteArray("plain\n");
    // Input that does not hold a complete block comes back unchanged, header included, so nothing
    // received is lost.
    QTest::newRow("incomplete block") << QByteArray("#15hel") << QByteArray("#15hel");
}

void HalyardTextTest::unwrapsBlocks()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(halyard::extractBlockPayloads(text(input))), expected);
}

void HalyardTextTest::tellsQueriesFromSets_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("query");

    QTest::newRow("plain query") << QByteArray("*IDN?") << true;
    // One question mark outside quotes is enough to make a query; the quoted one after it changes
    // nothing.
    QTest::newRow("query before quoted ?") << QByteArray(":A? \"x?\"") << true;
    QTest::newRow("? only in double quotes") << QByteArray(":CAL:SAVE \"a?b\"") << false;
    QTest::newRow("? only in single quotes") << QByteArray(":CAL:SAVE 'a?b'") << false;
    // A backslash takes the meaning from the character after it even outside quotes, so this
    // question mark does not make a query.
    QTest::newRow("escaped ?") << QByteArray(":A x\\?") << false;
    // The command reads :A "x\"?" once the C++ escapes are gone. The escaped quote does not close
    // the string, so the question mark is still quoted text.
    QTest::newRow("escaped quote keeps quote open") << QByteArray(":A \"x\\\"?\"") << false;
    QTest::newRow("set") << QByteArray(":VNA:SWEEP FREQUENCY") << false;
}

void HalyardTextTest::tellsQueriesFromSets()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, query);
    QCOMPARE(halyard::isQueryCommand(text(command)), query);
}

void HalyardTextTest::splitsProgramMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("ok");

    // Empty parts between semicolons vanish, and the semicolon inside the quotes stays part of its
    // command: four parts give three commands.
    QTest::newRow("empty parts and quoted ;")
        << QByteArray("A 1; ;B 'x;y';D") << QStringList{"A 1", "B 'x;y'", "D"} << true;
    QTest::newRow("trims CR LF tab") << QByteArray("\tA\r\n;B ") << QStringList{"A", "B"} << true;
    // The backslash remains in the command text; splitting finds the boundaries but does not
    // unescape.
    QTest::newRow("escaped ; stays") << QByteArray("A x\\;y;B") << QStringList{"A x\\;y", "B"} << true;
    QTest::newRow("escaped quote inside quotes")
        << QByteArray("A \"a\\\";b\";C") << QStringList{"A \"a\\\";b\"", "C"} << true;
    // A quote left open fails the whole split and yields no commands, because the place where the
    // next command would begin cannot be known.
    QTest::newRow("open quote") << QByteArray("A 'x") << QStringList{} << false;
    // A message made of separators is a valid split with no commands. It is the batch builder that
    // turns such a message into an error, as the row "no commands" in packsBatches_data() shows.
    QTest::newRow("only separators") << QByteArray("  ; ;") << QStringList{} << true;
}

void HalyardTextTest::splitsProgramMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, commands);
    QFETCH(bool, ok);
    const halyard::ProgramSplit split = halyard::splitProgramMessage(text(message));
    QStringList got;
    for (const std::string &command : split.commands)
        got << QString::fromStdString(command);
    QCOMPARE(split.ok, ok);
    QCOMPARE(got, commands);
}

void HalyardTextTest::packsBatches_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("byteLimit");
    QTest::addColumn<int>("lineLimit");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QString>("error");

    QByteArray many;
    for (int i = 0; i < 129; ++i)
        many += ":VNA:ACQuisition:AVG 1;";
    // The commands come to far less than 65536 bytes, so here the line limit decides. A command
    // uses up two lines of it, one for itself and one for its *ESR? query, and 256 / 2 gives 128
    // for the first batch. The semicolon after the last command adds no empty one.
    QTest::newRow("129 commands in two batches") << many << 65536 << 256 << QList<int>{128, 1} << QString();
    // Every command grows by the 6 bytes of ";*ESR?". Two of them with the joining semicolon and
    // the LF take 10 + 1 + 10 + 1 = 22 bytes, within 24; a third would make 33 and so opens a new
    // batch.
    QTest::newRow("byte limit splits")
        << QByteArray("AAAA;BBBB;CCCC") << 24 << 256 << QList<int>{2, 1} << QString();
    // One command uses the whole line limit of 2. Its message, "AAAA;*ESR?" and the LF, is 11
    // bytes long and lies within the byte limit.
    QTest::newRow("exact fit") << QByteArray("AAAA") << 12 << 2 << QList<int>{1} << QString();
    // The status query and the LF count too: 65530 + 6 + 1 = 65537, one byte over the limit
    // although the command alone would fit.
    QTest::newRow("65530 characters exceed")
        << QByteArray(65530, 'X') << 65536 << 256 << QList<int>{}
        << QStringLiteral("one SCPI command exceeds the server batch limits");
    // The first command would fit in 8 bytes, yet the plan comes back without batches. A caller
    // thus cannot send the first half of a message whose second half is refused.
    QTest::newRow("oversized later command drops all")
        << (QByteArray("A;") + QByteArray(20, 'X')) << 16 << 256 << QList<int>{}
        << QStringLiteral("one SCPI command exceeds the server batch limits");
    QTest::newRow("open quote") << QByteArray("A 'x") << 65536 << 256 << QList<int>{}
                                << QStringLiteral("unterminated quote in SCPI program message");
    QTest::newRow("no commands") << QByteArray(" ; ") << 65536 << 256 << QList<int>{}
                                 << QStringLiteral("no valid commands found");
    QTest::newRow("zero bytes") << QByteArray("A") << 0 << 256 << QList<int>{}
                                << QStringLiteral("invalid SCPI batch limits");
    // One line cannot hold a command together with its status query, so a line limit below 2 is
    // refused as a limit, before the question whether the command fits.
    QTest::newRow("one line") << QByteArray("A") << 65536 << 1 << QList<int>{}
                              << QStringLiteral("invalid SCPI batch limits");
}

void HalyardTextTest::packsBatches()
{
    QFETCH(QByteArray, message);
    QFETCH(int, byteLimit);
    QFETCH(int, lineLimit);
    QFETCH(QList<int>, sizes);
    QFETCH(QString, error);
    const halyard::ScpiBatchPlan plan =
        halyard::buildScpiBatches(text(message), size_t(byteLimit), size_t(lineLimit));
    // A row states success by an empty error text, so ok and error are tied together: a failed
    // plan must name its reason and a good one must carry none.
    QCOMPARE(plan.ok, error.isEmpty());
    QCOMPARE(QString::fromStdString(plan.error), error);
    QList<int> got;
    for (const halyard::ScpiBatch &batch : plan.batches) {
        got << int(batch.commands.size());
        QVERIFY(batch.message.size() <= size_t(byteLimit));
        QVERIFY(batch.message.back() == '\n');
        // Rebuilds the message from the command list, with *ESR? after every command. This proves
        // that the text sent and the list kept beside it describe the same commands in the same
        // order.
        std::string expected;
        for (const std::string &command : batch.commands)
            expected += (expected.empty() ? "" : ";") + command + ";*ESR?";
        QCOMPARE(bytes(batch.message), bytes(expected + "\n"));
    }
    // Checked after the loop so that failed plans are covered as well: for them sizes is empty,
    // and a leftover batch would show up here.
    QCOMPARE(got, sizes);
}

// The whole reply has to equal one of the tokens, with case ignored. Nothing is trimmed, so a
// caller must take off the line ending first; "ERROR" followed by a CR or a blank is not a token.
void HalyardTextTest::recognisesErrorTokens_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("token");

    QTest::newRow("ERROR") << QByteArray("ERROR") << true;
    QTest::newRow("lower case") << QByteArray("cmd_error") << true;
    QTest::newRow("QUERY_ERROR") << QByteArray("QUERY_ERROR") << true;
    QTest::newRow("EXEC_ERROR") << QByteArray("Exec_Error") << true;
    QTest::newRow("trailing CR") << QByteArray("ERROR\r") << false;
    QTest::newRow("trailing space") << QByteArray("ERROR ") << false;
    // Matching by prefix would be wrong: a reply that begins with a token and goes on counts as
    // ordinary data.
    QTest::newRow("prefix") << QByteArray("ERROR,BUSY") << false;
    QTest::newRow("one letter short") << QByteArray("EXEC_ERRO") << false;
    QTest::newRow("one letter more") << QByteArray("QUERY_ERRORS") << false;
    QTest::newRow("a long reply") << QByteArray(4096, 'E') << false;
}

void HalyardTextTest::recognisesErrorTokens()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, token);
    QCOMPARE(halyard::isErrorToken(text(reply)), token);
}

void HalyardTextTest::quotesStringArguments_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("quoted");

    // Text made of letters, digits and underscores goes out bare. The rows below show what brings
    // on the quotes: empty text, a blank, a dot or a byte outside ASCII.
    QTest::newRow("word") << QByteArray("abc_1") << true << QByteArray("abc_1");
    // Empty text needs the pair of quotes, or the argument would disappear from the command.
    QTest::newRow("empty") << QByteArray("") << true << QByteArray("\"\"");
    QTest::newRow("space") << QByteArray("a b") << true << QByteArray("\"a b\"");
    QTest::newRow("dot") << QByteArray("a.cal") << true << QByteArray("\"a.cal\"");
    QTest::newRow("non-ASCII") << QByteArray("\xc3\xa9") << true << QByteArray("\"\xc3\xa9\"");
    QTest::newRow("inner quote") << QByteArray("a\"b") << true << QByteArray("\"a\\\"b\"");
    QTest::newRow("backslash doubled") << QByteArray("C:\\x") << true << QByteArray("\"C:\\\\x\"");
    // The input x\";*RST becomes "x\\\";*RST" on the wire: the backslash is doubled first and the
    // quote then gets a backslash of its own, so the string closes at the last quote and not
    // before the semicolon.
    QTest::newRow("backslash before quote")
        << QByteArray("x\\\";*RST") << true << QByteArray("\"x\\\\\\\";*RST\"");
    // Line breaks and NUL are refused outright and not escaped. An LF ends a program message, so
    // even inside quotes it could cut the command in two.
    QTest::newRow("LF refused") << QByteArray("a\nb") << false << QByteArray();
    QTest::newRow("CR refused") << QByteArray("a\rb") << false << QByteArray();
    QTest::newRow("NUL refused") << QByteArray("a\0b", 3) << false << QByteArray();
}

void HalyardTextTest::quotesStringArguments()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, quoted);
    const std::optional<std::string> result = halyard::quoteScpiString(text(input));
    QCOMPARE(result.has_value(), accepted);
    if (accepted)
        QCOMPARE(bytes(*result), quoted);
}

// What the client quotes, the server reads back as one command with the very same text.
void HalyardTextTest::quotedTextCannotInjectCommands_data()
{
    QTest::addColumn<QByteArray>("name");
    // Escaping the quote but not the backslash would send "x\\";*RST". The reader would take the
    // pair as one backslash, close the string at the next quote and run *RST as a command of its
    // own.
    QTest::newRow("kit name with escaped quote") << QByteArray("x\\\";*RST");
    // If the last backslash were not doubled, it would escape the closing quote and the string
    // would run on into the following *ESR?.
    QTest::newRow("trailing backslash") << QByteArray("dir\\");
    QTest::newRow("quotes and semicolons") << QByteArray("\"a\";'b';c");
    QTest::newRow("plain") << QByteArray("Open_1");
}

void HalyardTextTest::quotedTextCannotInjectCommands()
{
    QFETCH(QByteArray, name);
    const std::optional<std::string> quoted = halyard::quoteScpiString(text(name));
    QVERIFY(quoted);
    // The appended query serves as a marker: had the name leaked out of its quotes, the split
    // would give another count than two or something other than *ESR? in second place.
    const std::string message = ":VNA:CALibration:STANDard 1 " + *quoted + ";*ESR?";
    // Both ends split the program message the same way.
    const halyard::ProgramSplit client = halyard::splitProgramMessage(message);
    QVERIFY(client.ok);
    QCOMPARE(client.commands.size(), size_t(2));
    const ScpiText::Split server = ScpiText::splitProgramMessage(bytes(message));
    QVERIFY(server.ok);
    QCOMPARE(server.commands.size(), 2);
    QCOMPARE(server.commands.at(1), QByteArray("*ESR?"));
    const ScpiText::Command command = ScpiText::parseCommand(server.commands.at(0));
    const QList<QByteArray> arguments = ScpiText::splitArguments(command.arguments);
    QCOMPARE(arguments.size(), 1);
    // No comma stands between the number and the name, so splitArguments() returns both as one
    // argument. Cutting after the first blank, the one behind the 1, leaves the quoted name for
    // unquote().
    const QByteArray value = arguments.at(0).mid(arguments.at(0).indexOf(' ') + 1);
    QCOMPARE(ScpiText::unquote(value), name);
}

void HalyardTextTest::parsesNumbers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("asUint");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("u32 max") << QByteArray("4294967295") << true << true << 4294967295.0;
    QTest::newRow("u32 between spaces") << QByteArray(" 7 ") << true << true << 7.0;
    // The form of a status reply whose LF has already gone: a leading blank and a CR left at the
    // end are both skipped.
    QTest::newRow("u32 ESR with CR") << QByteArray(" 0\r") << true << true << 0.0;
    QTest::newRow("u32 plus") << QByteArray("+12") << true << true << 12.0;
    // A minus sign is accepted as long as the value is zero; "-1" is refused and does not wrap
    // round to 4294967295.
    QTest::newRow("u32 minus zero") << QByteArray("-0") << true << true << 0.0;
    QTest::newRow("u32 overflow") << QByteArray("4294967296") << true << false << 0.0;
    // This is 2 to the power 64, which would wrap to 0 in a 64-bit sum and then look like a valid
    // small number. The overflow has to be noticed while the digits are read.
    QTest::newRow("u32 64-bit overflow") << QByteArray("18446744073709551616") << true << false << 0.0;
    QTest::newRow("u32 minus one") << QByteArray("-1") << true << false << 0.0;
    QTest::newRow("u32 trailing x") << QByteArray("7x") << true << false << 0.0;
    QTest::newRow("u32 empty") << QByteArray("") << true << false << 0.0;
    QTest::newRow("u32 decimal") << QByteArray("7.0") << true << false << 0.0;
    QTest::newRow("double plain") << QByteArray("6000000000") << false << true << 6e9;
    QTest::newRow("double exponent") << QByteArray(" -1.5e-3\n") << false << true << -1.5e-3;
    // The double parser takes the hexadecimal form, so 0x10 is 16; the integer parsers stop at the
    // x and fail.
    QTest::newRow("double hex") << QByteArray("0x10") << false << true << 16.0;
    // Infinity and NaN are refused even when spelled out, and so is 1e999, which overflows to
    // infinity. A successful parse thus gives a finite value.
    QTest::newRow("double inf") << QByteArray("inf") << false << false << 0.0;
    QTest::newRow("double nan") << QByteArray("nan") << false << false << 0.0;
    QTest::newRow("double overflow") << QByteArray("1e999") << false << false << 0.0;
    QTest::newRow("double comma") << QByteArray("1,5") << false << false << 0.0;
    QTest::newRow("double empty") << QByteArray("  ") << false << false << 0.0;
    // The literal is split because "\05" would be read as one octal escape. The length 3 keeps the
    // NUL and the 5 behind it, which a parser working on C strings would miss, accepting the input
    // as 1.
    QTest::newRow("double embedded NUL") << QByteArray("1\0"
                                                       "5",
                                                       3)
                                         << false << false << 0.0;
}

void HalyardTextTest::parsesNumbers()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, asUint);
    QFETCH(bool, ok);
    QFETCH(double, value);
    if (asUint) {
        // The output starts at 99, a value no row expects. A failed parse must leave it there,
        // which lets callers keep a default of their own.
        std::uint32_t parsed = 99;
        QCOMPARE(halyard::parseUint32(text(input), parsed), ok);
        QCOMPARE(double(parsed), ok ? value : 99.0);
    } else {
        double parsed = 99.0;
        QCOMPARE(halyard::parseDouble(text(input), parsed), ok);
        QCOMPARE(parsed, ok ? value : 99.0);
    }
}

// The unsigned parsers share one reading; a reply's integer may carry a sign, a factory storage
// length may not.
void HalyardTextTest::parsesUnsignedNumbers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<quint64>("maximum");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("value");

    const quint64 u32 = 4294967295u;
    const quint64 image = 16777216u;
    const quint64 u64 = std::numeric_limits<quint64>::max();
    // One row feeds two tests, since reply and storage numbers differ just in whether a sign may
    // stand. For "+12" the reply reading gives 12 and the storage reading fails; value is ignored
    // wherever the reading is expected to fail.
    struct Row
    {
        const char *name;
        QByteArray input;
        quint64 maximum;
        bool replyOk;
        bool storageOk;
        quint64 value;
    };
    // The small bounds exercise the check on the first digit and on later ones: 9 fails against 5
    // at once, while 10 against 9 passes the 1 and fails on the 0. With the 64-bit maximum as
    // bound the check must come before the multiplication, since 18446744073709551616 would wrap
    // to 0. Blanks may stand before a sign but not between the sign and its digits.
    const Row rows[] = {
        {"plain", "42", image, true, true, 42},
        {"zero", "0", image, true, true, 0},
        {"leading zeros", "000123", image, true, true, 123},
        {"plus", "+12", image, true, false, 12},
        {"minus zero", "-0", image, true, false, 0},
        {"minus one", "-1", image, false, false, 0},
        {"sign alone", "+", image, false, false, 0},
        {"two signs", "+-1", image, false, false, 0},
        {"sign after space", " +7", image, true, false, 7},
        {"space after sign", "+ 7", image, false, false, 0},
        {"spaces around", " \t7\r\n", image, true, true, 7},
        {"vertical tab and form feed", "\v7\f", image, true, true, 7},
        {"space inside", "1 2", image, false, false, 0},
        {"at the bound", "16777216", image, true, true, image},
        {"above the bound", "16777217", image, false, false, 0},
        {"bound of one digit", "7", 7, true, true, 7},
        {"above a one-digit bound", "8", 7, false, false, 0},
        {"digit above a small bound", "9", 5, false, false, 0},
        {"second digit above a small bound", "10", 9, false, false, 0},
        {"u32 maximum", "4294967295", u32, true, true, u32},
        {"u32 overflow", "4294967296", u32, false, false, 0},
        {"u64 maximum", "18446744073709551615", u64, true, true, u64},
        {"u64 overflow", "18446744073709551616", u64, false, false, 0},
        {"u64 overflow far", "99999999999999999999", u64, false, false, 0},
        {"empty", "", image, false, false, 0},
        {"spaces only", "   ", image, false, false, 0},
        {"trailing letter", "7x", image, false, false, 0},
        {"decimal point", "7.0", image, false, false, 0},
        {"hexadecimal", "0x10", image, false, false, 0},
        {"embedded NUL",
         QByteArray("1\0"
                    "5",
                    3),
         image, false, false, 0},
    };
    for (const Row &row : rows) {
        // The prefix keeps the two rows made from one entry apart in the report. The pointer from
        // qPrintable() lives to the end of the statement, which is enough because newRow() copies
        // the name.
        QTest::newRow(qPrintable(QStringLiteral("reply: ") + row.name))
            << row.input << true << row.maximum << row.replyOk << row.value;
        QTest::newRow(qPrintable(QStringLiteral("storage: ") + row.name))
            << row.input << false << row.maximum << row.storageOk << row.value;
    }
}

void HalyardTextTest::parsesUnsignedNumbers()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, reply);
    QFETCH(quint64, maximum);
    QFETCH(bool, ok);
    QFETCH(quint64, value);
    const halyard::NumberSign sign = reply ? halyard::NumberSign::Allowed : halyard::NumberSign::Refused;
    std::uint64_t parsed = 99;
    QCOMPARE(halyard::parseUnsigned(text(input), maximum, sign, parsed), ok);
    QCOMPARE(quint64(parsed), ok ? value : quint64(99));
    // parseBoundedUnsigned() has to agree with parseUnsigned() when signs are refused, so it is
    // run on the same input and bound and held to the same result.
    if (!reply) {
        std::uint64_t bounded = 99;
        QCOMPARE(halyard::parseBoundedUnsigned(text(input), maximum, bounded), ok);
        QCOMPARE(quint64(bounded), ok ? value : quint64(99));
    } else if (maximum == 4294967295u) {
        // parseUint32() takes no bound from its caller, so it can be compared only on rows whose
        // maximum is that of 32 bits.
        std::uint32_t narrow = 99;
        QCOMPARE(halyard::parseUint32(text(input), narrow), ok);
        QCOMPARE(quint64(narrow), ok ? value : quint64(99));
    }
}

// An identity passes in one of two ways: the first field contains the first name below, in any
// case, or the maker in the first field is followed by one of the two known models. Both need a
// comma that ends the first field.
void HalyardTextTest::acceptsServerIdentities_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<bool>("supported");

    QTest::newRow("Tessorad") << QByteArray("Tessorad,RQ-14,SIM0001,2.3.1") << true;
    QTest::newRow("tessorad inside first field") << QByteArray("NewTESSORAD Labs,X,1") << true;
    QTest::newRow("maker RQ-14") << QByteArray("CORVANE,RQ-14,1234,1.0") << true;
    QTest::newRow("maker TL-22 lower case") << QByteArray("corvane,tl-22,1") << true;
    QTest::newRow("maker other model") << QByteArray("Corvane,ZX-1,1") << false;
    // The model counts once a second comma closes it; without one the field might have been cut
    // short.
    QTest::newRow("maker without second comma") << QByteArray("Corvane,RQ-14") << false;
    // Fields are compared as they stand, so a blank before the model is enough to refuse it.
    QTest::newRow("blank after comma") << QByteArray("Corvane, RQ-14,1") << false;
    QTest::newRow("tessorad only in model") << QByteArray("Acme,Tessorad,1") << false;
    QTest::newRow("no comma") << QByteArray("Tessorad") << false;
    // A busy notice sent in place of an identity has no comma and therefore cannot pass for one.
    QTest::newRow("busy lower case") << QByteArray("server_busy") << false;
}

void HalyardTextTest::acceptsServerIdentities()
{
    QFETCH(QByteArray, identity);
    QFETCH(bool, supported);
    QCOMPARE(halyard::isSupportedIdentity(text(identity)), supported);
}

void HalyardTextTest::readsFrameCapabilities()
{
    // Blanks round a token and a CR at the end of the list are ignored, so a reply straight off
    // the line can be checked without being trimmed first.
    const std::string all = "VTF1, NETWORK_ENDIAN ,CRC32_HEADER_PAYLOAD,MAX_DATA_PAYLOAD=4194304,TOKEN_AUTH,"
                            "FINAL_PROTECTED\r";
    QVERIFY(halyard::hasVtf1Capabilities(all));
    // The token for authentication is missing here. A single absent capability refuses the whole
    // set.
    QVERIFY(!halyard::hasVtf1Capabilities("VTF1,NETWORK_ENDIAN,CRC32_HEADER_PAYLOAD,MAX_DATA_PAYLOAD=4194304,"
                                          "FINAL_PROTECTED"));
    // The payload size must match exactly: another number after the equals sign makes it a
    // different token.
    QVERIFY(!halyard::hasVtf1Capabilities("VTF1,NETWORK_ENDIAN,CRC32_HEADER_PAYLOAD,MAX_DATA_PAYLOAD=1048576,"
                                          "TOKEN_AUTH,FINAL_PROTECTED"));
    // Tokens are compared with case, and as a whole: "VTF1X" in the next check does not stand for
    // "VTF1".
    QVERIFY(!halyard::hasCapabilityToken("vtf1", "VTF1"));
    QVERIFY(!halyard::hasCapabilityToken("VTF1X", "VTF1"));
}

void HalyardTextTest::formatsVisaFailures()
{
    // A VISA status is a signed number and errors are negative; the text shows it as eight
    // upper-case hexadecimal digits, the form in which such codes are usually listed.
    QCOMPARE(bytes(halyard::visaStatusText("viRead", VI_ERROR_TMO)),
             QByteArray("viRead failed with VISA status 0xBFFF0015"));
    // The count survives a time-out, so bytes that arrived before it are still known to the
    // engine.
    const RawIoResult timeout = halyard::classifyVisaStatus("viRead", VI_ERROR_TMO, 3);
    QCOMPARE(int(timeout.status), int(RawIoStatus::Timeout));
    QCOMPARE(timeout.count, 3u);
    // The success codes are told apart: a full buffer means that more may follow, while a
    // termination character means that the read stopped there by itself.
    QCOMPARE(int(halyard::classifyVisaStatus("viRead", VI_SUCCESS_MAX_CNT, 4096).status),
             int(RawIoStatus::BufferFull));
    QCOMPARE(int(halyard::classifyVisaStatus("viRead", VI_SUCCESS_TERM_CHAR, 1).status),
             int(RawIoStatus::TermChar));
    // An error other than the time-out becomes the general Error status, and the exact code lives
    // on in the message alone.
    const RawIoResult lost = halyard::classifyVisaStatus("viWrite", VI_ERROR_CONN_LOST, 0);
    QCOMPARE(int(lost.status), int(RawIoStatus::Error));
    QCOMPARE(bytes(lost.message), QByteArray("viWrite failed with VISA status 0xBFFF00A6"));
    QVERIFY(halyard::classifyVisaStatus("viRead", VI_SUCCESS, 5).message.empty());
}

void HalyardTextTest::cutsLastErrorAt255()
{
    vna_device *session = halyard::createSession();
    halyard::setLastError(session, std::string(300, 'e'));
    // QByteArray reads the field as a C string, so a length of exactly 255 shows both the cut and
    // the NUL behind it.
    QCOMPARE(QByteArray(session->last_error), QByteArray(255, 'e'));
    // A shorter text after a longer one must be closed by its own NUL, or the tail of the old
    // message would show through.
    halyard::setLastError(session, "short");
    QCOMPARE(QByteArray(session->last_error), QByteArray("short"));
    // Sessions made by createSession() are given back through discardSession(), not deleted by the
    // caller.
    halyard::discardSession(session);
}

void HalyardTextTest::rawEngine_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<FakeRawIo::Step>>("writes");
    QTest::addColumn<QList<FakeRawIo::Step>>("reads");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("invalidated");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("message");

    using Steps = QList<FakeRawIo::Step>;
    const QByteArray idn("*IDN?\n");
    QTest::newRow("line reply as received")
        << idn << 1 << 1000 << 1048576 << Steps{} << Steps{readStep("Tessorad,RQ-14,1\n")} << true << false
        << QByteArray("Tessorad,RQ-14,1\n") << QString();
    // The first read ends in an LF that is payload, so the engine must not stop there. The 6
    // payload bytes are a, b, LF, c, d and CR; the last LF is the terminator, and the response
    // keeps the header and all of these bytes.
    QTest::newRow("block spans reads")
        << idn << 1 << 1000 << 1048576 << Steps{} << Steps{readStep("#16ab\n"), readStep("cd\r\n")} << true
        << false << QByteArray("#16ab\ncd\r\n") << QString();
    // With no response expected the engine must not read at all; a read on the empty script would
    // time out and fail the row.
    QTest::newRow("send only") << idn << 0 << 1000 << 1048576 << Steps{} << Steps{} << true << false
                               << QByteArray() << QString();
    QTest::newRow("request too long")
        << QByteArray(65537, 'a') << 1 << 1000 << 1048576 << Steps{} << Steps{} << false << false
        << QByteArray() << QStringLiteral("raw SCPI request must contain 1 to 65536 bytes");
    QTest::newRow("zero time-out") << idn << 1 << 0 << 1048576 << Steps{} << Steps{} << false << false
                                   << QByteArray()
                                   << QStringLiteral("raw SCPI timeout and response limit must be non-zero");
    // The write fails with no byte sent, so the server has seen nothing and the session can go on
    // being used.
    QTest::newRow("nothing written keeps session")
        << idn << 1 << 1000 << 1048576 << Steps{{RawIoStatus::Error, {}, 0}} << Steps{} << false << false
        << QByteArray() << QStringLiteral("scripted failure");
    // Three of the 6 bytes went out before the writer stalled. The server now holds half a
    // command, and whatever came next would be glued to it, so the session is invalidated.
    QTest::newRow("half written invalidates")
        << idn << 1 << 1000 << 1048576 << Steps{{RawIoStatus::Ok, {}, 3}, {RawIoStatus::Ok, {}, 0}} << Steps{}
        << false << true << QByteArray() << QStringLiteral("raw SCPI write made no progress");
    // A count above the 6 bytes asked for says that what was sent is unknown. Subtracting it from
    // the remaining length would also wrap round, so it has to be checked first.
    QTest::newRow("writer overcounts")
        << idn << 1 << 1000 << 1048576 << Steps{{RawIoStatus::Ok, {}, 99}} << Steps{} << false << true
        << QByteArray() << QStringLiteral("raw SCPI writer reported an invalid byte count");
    // The bytes received come back with the failure, which leaves the caller something to show for
    // diagnosis.
    QTest::newRow("malformed block") << idn << 1 << 1000 << 1048576 << Steps{} << Steps{readStep("#0abc\n")}
                                     << false << true << QByteArray("#0abc\n")
                                     << QStringLiteral("malformed SCPI definite-length response block");
    // The limit is inclusive: 4 + 4 = 8 bytes pass with a limit of 8. BufferFull tells the engine
    // to read on and is no failure.
    QTest::newRow("at the limit") << idn << 1 << 1000 << 8 << Steps{}
                                  << Steps{readStep("1234", RawIoStatus::BufferFull), readStep("567\n")}
                                  << true << false << QByteArray("1234567\n") << QString();
    QTest::newRow("the limit in one read") << idn << 1 << 1000 << 8 << Steps{} << Steps{readStep("1234567\n")}
                                           << true << false << QByteArray("1234567\n") << QString();
    // 4 + 6 = 10 bytes exceed the limit of 8. The piece that goes over is left out altogether and
    // not cut to size, so the response ends at "1234".
    QTest::newRow("over the limit") << idn << 1 << 1000 << 8 << Steps{}
                                    << Steps{readStep("1234", RawIoStatus::BufferFull), readStep("56789\n")}
                                    << false << true << QByteArray("1234")
                                    << QStringLiteral("raw SCPI response exceeded the configured limit");
    // Two replies are asked for and one arrives. The second read finds the script empty, and the
    // text from the I/O layer must reach the caller unchanged.
    QTest::newRow("time-out keeps VISA text")
        << idn << 2 << 1000 << 1048576 << Steps{} << Steps{readStep("1\n")} << false << true
        << QByteArray("1\n") << QStringLiteral("viRead failed with VISA status 0xBFFF0015");
    // A successful read of no bytes is treated as a failure, since repeating it could loop without
    // end.
    QTest::newRow("zero-byte read") << idn << 1 << 1000 << 1048576 << Steps{}
                                    << Steps{readStep("", RawIoStatus::Ok)} << false << true << QByteArray()
                                    << QStringLiteral("raw SCPI response read made no progress");
}

void HalyardTextTest::rawEngine()
{
    QFETCH(QByteArray, request);
    QFETCH(int, expected);
    QFETCH(int, timeoutMs);
    QFETCH(int, limit);
    QFETCH(QList<FakeRawIo::Step>, writes);
    QFETCH(QList<FakeRawIo::Step>, reads);
    QFETCH(bool, ok);
    QFETCH(bool, invalidated);
    QFETCH(QByteArray, response);
    QFETCH(QString, message);

    FakeRawIo io;
    io.writes.assign(writes.begin(), writes.end());
    io.reads.assign(reads.begin(), reads.end());
    halyard::RawScpiRequest raw;
    // The request borrows the bytes, so the array behind them has to outlive the call to
    // exchangeRawScpi().
    raw.data = request.constData();
    raw.length = std::uint64_t(request.size());
    raw.expectedResponses = std::uint32_t(expected);
    raw.timeoutMs = std::uint32_t(timeoutMs);
    raw.responseLimit = std::uint64_t(limit);
    const halyard::RawScpiResult result = halyard::exchangeRawScpi(io, raw);

    QCOMPARE(result.ok, ok);
    QCOMPARE(result.invalidated, invalidated);
    QCOMPARE(io.invalidated, invalidated);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(result.response.data()), int(result.response.size())),
             response);
    QCOMPARE(QString::fromStdString(result.message), message);
    // Compared just for rows without scripted writes, as there the fake takes the request in full.
    if (ok && writes.isEmpty())
        QCOMPARE(io.written, request);
    // Past the argument checks every way out puts the time-out back.
    const bool pastChecks = request.size() <= 65536 && timeoutMs > 0;
    QCOMPARE(io.restoredTimeouts, pastChecks ? 1 : 0);
}

void HalyardTextTest::rawEngineReadsInParts_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");

    QTest::newRow("line") << QByteArray("Tessorad,RQ-14,1\n") << 1;
    QTest::newRow("empty line") << QByteArray("\n") << 1;
    // Three empty lines satisfy the request and "x" is surplus. Read byte by byte, the response
    // stops after the third LF; in one large part it includes the surplus too, because a part is
    // kept whole.
    QTest::newRow("empty lines") << QByteArray("\n\n\nx\n") << 3;
    QTest::newRow("three lines, two asked") << QByteArray("a\nb\nc\n") << 2;
    QTest::newRow("two blocks") << QByteArray("#15hello\n#13abc\n") << 2;
    QTest::newRow("block payload holds LF, then line") << QByteArray("#13a\nb\nline\n") << 2;
    QTest::newRow("block CRLF") << QByteArray("#15hello\r\n") << 1;
    // The payload is 100 line feeds, which an engine that lost its place in the block between two
    // parts would count as lines.
    QTest::newRow("line, block, line")
        << (QByteArray("ab\n#3100") + QByteArray(100, '\n') + QByteArray("\nzz\n")) << 3;
    QTest::newRow("hash inside line") << QByteArray("x#1\ny\n") << 2;
    // Longer than the largest part of 4096 bytes, so even then the line takes five reads and the
    // search for its LF has to go on across them.
    QTest::newRow("long line") << (QByteArray(20000, 'x') + '\n') << 1;
    QTest::newRow("long line, then block") << (QByteArray(9000, 'y') + QByteArray("\n#14abcd\n")) << 2;
    QTest::newRow("indefinite block") << QByteArray("#0abc\n") << 1;
    // The first line is complete when the fault appears, but two units were asked for, so the
    // engine reads on and has to report the malformed block.
    QTest::newRow("line then bad block") << QByteArray("a\n#0x") << 2;
    QTest::newRow("bad terminator") << QByteArray("#15helloX") << 1;
    QTest::newRow("non-digit length") << QByteArray("#2a5hello\n") << 1;
    QTest::newRow("block cut short") << QByteArray("#15hel") << 1;
    QTest::newRow("line without LF") << QByteArray("abc") << 1;
    QTest::newRow("one of two lines") << QByteArray("1\n2") << 2;
}

// The engine reads a reply in parts and looks only at what is new; whatever the parts, it must
// end where, and as, scanning everything received after each part would.
void HalyardTextTest::rawEngineReadsInParts()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);

    // Parts of one byte put a break at every place, such as inside the length digits or between CR
    // and LF; the larger sizes let several units arrive together.
    for (const int part : {1, 2, 3, 5, 7, 1000, 3000, 4096}) {
        QList<QByteArray> parts;
        for (int i = 0; i < reply.size(); i += part)
            parts.append(reply.mid(i, part));

        // The whole-rescan rule, part by part.
        bool wantOk = false;
        QByteArray wantResponse;
        // The outcome if the parts run out before either condition below holds: the next read
        // finds the script empty and times out.
        QString wantMessage = QStringLiteral("viRead failed with VISA status 0xBFFF0015");
        for (const QByteArray &piece : parts) {
            wantResponse += piece;
            const halyard::BlockScanResult scan =
                halyard::scanDefiniteLengthBlocks(wantResponse.constData(), size_t(wantResponse.size()));
            // Checked ahead of the count, so a malformed block spoils the exchange even when
            // enough units are complete in the same part.
            if (scan.malformed) {
                wantMessage = QStringLiteral("malformed SCPI definite-length response block");
                break;
            }
            if (scan.complete_count >= std::uint64_t(expected)) {
                wantOk = true;
                wantMessage.clear();
                break;
            }
        }

        FakeRawIo io;
        // The status is Ok and not TermChar because a part may end anywhere; the engine has to
        // find the ends from the bytes themselves.
        for (const QByteArray &piece : parts)
            io.reads.push_back(readStep(piece, RawIoStatus::Ok));
        const QByteArray request("Q?\n");
        halyard::RawScpiRequest raw;
        raw.data = request.constData();
        raw.length = std::uint64_t(request.size());
        raw.expectedResponses = std::uint32_t(expected);
        raw.timeoutMs = 1000;
        raw.responseLimit = 1048576;
        const halyard::RawScpiResult result = halyard::exchangeRawScpi(io, raw);

        // The part sizes run inside one table row, so the failure text has to name the size that
        // went wrong.
        const QByteArray where = QByteArray("parts of ") + QByteArray::number(part);
        QVERIFY2(result.ok == wantOk, where.constData());
        QVERIFY2(QByteArray(reinterpret_cast<const char *>(result.response.data()),
                            int(result.response.size())) == wantResponse,
                 where.constData());
        QVERIFY2(QString::fromStdString(result.message) == wantMessage, where.constData());
        // By the time a read fails here the request has been sent, and a late answer could be
        // taken for the reply to the next one. A failure must therefore close the session.
        QVERIFY2(io.invalidated == !wantOk, where.constData());
    }
}

void HalyardTextTest::rawEngineReadsAwayOversizedLine_data()
{
    using Parts = QList<QByteArray>;
    QTest::addColumn<Parts>("parts");
    QTest::addColumn<bool>("drain");
    QTest::addColumn<bool>("invalidated");
    QTest::addColumn<int>("unread"); // scripted reads the engine left alone
    QTest::addColumn<bool>("cutOff");

    // Limit 10 throughout; "next\n" is the following reply, never the engine's to take.
    QTest::newRow("line read away to its end")
        << Parts{"0123456789AB", "CDEF", "GH\n", "next\n"} << true << false << 1 << false;
    // The LF lies in the very part that goes over the limit, so nothing remains to be read away;
    // one more read would swallow the next reply.
    QTest::newRow("line ending in the part past the limit")
        << Parts{"0123456789ABC\n", "next\n"} << true << false << 1 << false;
    // With the rule switched off the engine stops at the first part, leaves two reads untouched
    // and closes the session, as the rest of the line is still on its way.
    QTest::newRow("without the drain rule the session closes")
        << Parts{"0123456789AB", "CDEF\n", "next\n"} << false << true << 2 << false;
    // For a block the end cannot be found by looking for an LF, since the payload may contain one,
    // so the session closes even with the rule on.
    QTest::newRow("a block is not read away")
        << Parts{"#220abcdefghij", "klmnopqrst\n", "next\n"} << true << true << 2 << false;
    // Reading away has a bound of its own: 12 + 8 = 20 bytes is twice the limit and still goes on,
    // and the third part makes 28 without an LF, whereupon the engine gives up and closes.
    QTest::newRow("a line going on past twice the limit")
        << Parts{"0123456789AB", "CDEFGHIJ", "KLMNOPQR", "next\n"} << true << true << 1 << false;
    // The line never ends and the script runs dry. The time-out then takes the place of the limit
    // message, because it is what broke the session.
    QTest::newRow("a line cut off while read away")
        << Parts{"0123456789AB", "CD"} << true << true << 0 << true;
}

// A reply past the limit is refused; a single line is read away to its line feed so that the
// session stays paired with its server, with no more memory than the limit.
void HalyardTextTest::rawEngineReadsAwayOversizedLine()
{
    QFETCH(QList<QByteArray>, parts);
    QFETCH(bool, drain);
    QFETCH(bool, invalidated);
    QFETCH(int, unread);
    QFETCH(bool, cutOff);

    FakeRawIo io;
    for (const QByteArray &piece : parts)
        io.reads.push_back(readStep(piece, RawIoStatus::Ok));
    const QByteArray request(":VNA:CALibration:DATA?\n");
    halyard::RawScpiRequest raw;
    raw.data = request.constData();
    raw.length = std::uint64_t(request.size());
    raw.expectedResponses = 1;
    raw.timeoutMs = 1000;
    raw.responseLimit = 10;
    raw.drainOverLimit = drain;
    const halyard::RawScpiResult result = halyard::exchangeRawScpi(io, raw);

    // Reading the line away rescues the session, not the reply: the exchange fails either way and
    // only invalidated differs.
    QVERIFY(!result.ok);
    QCOMPARE(result.invalidated, invalidated);
    QCOMPARE(io.invalidated, invalidated);
    QCOMPARE(QString::fromStdString(result.message),
             cutOff ? QStringLiteral("viRead failed with VISA status 0xBFFF0015")
                    : QStringLiteral("raw SCPI response exceeded the configured limit"));
    // What is left in the script shows how far the engine read; a read too many would have taken
    // "next".
    QCOMPARE(int(io.reads.size()), unread);
    // The bytes read away must not be collected, so the response stays within the limit however
    // long the line was.
    QVERIFY(result.response.size() <= 10);
    QCOMPARE(io.restoredTimeouts, 1);
}

// The tests need no window system, so a main function without a GUI application is enough. The
// class with Q_OBJECT is defined in this source file, which is why the moc output is included
// after it.
QTEST_GUILESS_MAIN(HalyardTextTest)
#include "tst_halyardtext.moc"
