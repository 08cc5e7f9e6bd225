// The server's protocol layer without sockets: header matching, program messages, the event
// status register and replies that arrive later.
#include "commands/allcommands.h"
#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/programmessage.h"
#include "scpi/scpirequest.h"
#include "scpi/scpisession.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>
#include <unistd.h>

// Feeds raw bytes to a ScpiSession and compares the bytes it emits, next to direct checks of the
// header matcher and of the text splitting helpers. Before each test function and each data row,
// init builds an instrument, a registry with the real commands plus a small :TEST family, and a
// session on top of them. The :TEST handlers share m_value and m_pending with the test body, while
// replies collect in m_output through the replyReady signal. Most session tests go through run,
// which hands back and clears that output; tests that need bytes without a line end, or a look at
// the state midway, call feed themselves. The last two tests save setups to a temporary directory
// and look at the file system instead of the replies alone.
class TessoradProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name plus _data and calls it once per row, so
    // renaming one of the two means renaming both.
    void matchesHeaders_data();
    void matchesHeaders();
    void refusesMalformedPatterns_data();
    void refusesMalformedPatterns();
    void refusesDuplicatePatterns();

    void splitsProgramMessages_data();
    void splitsProgramMessages();
    void splitsAndUnquotesArguments_data();
    void splitsAndUnquotesArguments();

    void answersProgramMessages_data();
    void answersProgramMessages();
    void discardsOverlongLines();
    void listsRegisteredFamilies();

    void holdsLaterCommandsBehindDeferredReply();
    void answersForgottenDeferredQuery();
    void deferredReplyOutlivesSession();
    void setupSaveRefusesALink();
    void setupSaveNeverWritesThroughAPlantedLink();

private:
    QByteArray run(const QList<QByteArray> &lines);

    // These three are declared in order of dependence, so even implicit destruction takes the
    // session down before the registry and the registry before the instrument.
    std::unique_ptr<Instrument> m_instrument;
    std::unique_ptr<CommandRegistry> m_registry;
    std::unique_ptr<ScpiSession> m_session;
    QByteArray m_output;
    QByteArray m_value;
    // Filled by the :TEST:SLOW? handler and kept beyond its return, which lets a test decide when,
    // or whether, the reply comes.
    DeferredReply m_pending;
};

void TessoradProtocolTest::init()
{
    m_instrument = std::make_unique<Instrument>();
    m_registry = std::make_unique<CommandRegistry>();
    registerAllCommands(*m_registry, *m_instrument);
    m_value = "0";
    // Keeps the argument as text after checking that it parses as a number, so a later query
    // returns the same characters. A failed parse leaves the old value in place.
    m_registry->add(":TEST:VALue", [this](ScpiRequest &request) {
        bool ok = false;
        request.argumentText().toDouble(&ok);
        if (!ok)
            return request.replyError("EXEC_ERROR");
        m_value = request.argumentText();
    });
    m_registry->add(":TEST:VALue?", [this](ScpiRequest &request) { request.replyLine(m_value); });
    // On a query the error text is sent as the answer and bit 4 is raised; the same call from the
    // set handler above yields no text, just the register bit.
    m_registry->add(":TEST:QFAIL?", [](ScpiRequest &request) { request.replyError("QUERY_ERROR"); });
    // Returns without replying or deferring, which the session has to turn into an ERROR answer so
    // that a client waiting for the query is not left hanging.
    m_registry->add(":TEST:FORGet?", [](ScpiRequest &) {});
    // The exception must end inside the session: the rows expect it to show up as 16 in the
    // register, with the next command still running.
    m_registry->add(":TEST:THRow", [](ScpiRequest &) { throw std::runtime_error("boom"); });
    // Tells a number that was sent from one that was left out: NUM3 answers "3", while plain NUM
    // answers "1 default".
    m_registry->add(":TEST:NUMber#:ECHO?", [](ScpiRequest &request) {
        request.replyLine(QByteArray::number(request.number()) + (request.hasNumber() ? "" : " default"));
    });
    // The count comes first, so a comma or semicolon wrongly split inside quotes changes the
    // answer even when the first argument looks right.
    m_registry->add(":TEST:ARGs?", [](ScpiRequest &request) {
        request.replyLine(QByteArray::number(request.argumentCount()) + '|' + request.argument(0));
    });
    m_registry->add(":TEST:SLOW?", [this](ScpiRequest &request) { m_pending = request.deferred(); });
    m_registry->add(":TEST:BLOCk?", [](ScpiRequest &request) { request.replyBlock("a\nb"); });
    m_session = std::make_unique<ScpiSession>(*m_registry);
    m_output.clear();
    // Sender and receiver live in the same thread, so the lambda runs during the emit and m_output
    // is up to date as soon as feed returns.
    connect(m_session.get(), &ScpiSession::replyReady, this,
            [this](const QByteArray &bytes) { m_output += bytes; });
}

void TessoradProtocolTest::cleanup()
{
    // The handle goes first, while the session is still there. Dropping an unanswered one can make
    // the session emit an ERROR reply, which the clear in init keeps out of the next test.
    m_pending = DeferredReply();
    m_session.reset();
    m_registry.reset();
    m_instrument.reset();
}

// Returns what the given lines produced and empties the buffer, so consecutive calls in one test
// don't see each other's replies. Register bits and m_value do carry over between calls.
QByteArray TessoradProtocolTest::run(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines)
        m_session->feed(line + '\n');
    const QByteArray out = m_output;
    m_output.clear();
    return out;
}

// The numbers and present columns run in parallel, one entry per # in the pattern. Rows that don't
// match expect both to be empty, so a failed match must not leave half-collected numbers behind.
void TessoradProtocolTest::matchesHeaders_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<QVector<int>>("numbers");
    QTest::addColumn<QVector<bool>>("present");

    QTest::newRow("short form") << QByteArray(":VNA:FREQuency:STARt") << QByteArray(":VNA:FREQ:STAR") << true
                                << QVector<int>() << QVector<bool>();
    QTest::newRow("long form, lower case, no colon")
        << QByteArray(":VNA:FREQuency:STARt") << QByteArray("vna:frequency:start") << true << QVector<int>()
        << QVector<bool>();
    QTest::newRow("mixed forms") << QByteArray(":VNA:CALibration:ACTive?") << QByteArray(":VNA:CAL:ACTIVE?")
                                 << true << QVector<int>() << QVector<bool>();
    // Just two spellings of a node count, the capitals alone or the whole word. FREQU lies between
    // FREQ and FREQUENCY and is refused.
    QTest::newRow("prefix between short and long")
        << QByteArray(":VNA:FREQuency:STARt") << QByteArray(":VNA:FREQU:STAR") << false << QVector<int>()
        << QVector<bool>();
    QTest::newRow("set pattern, query header")
        << QByteArray(":VNA:FREQuency:STARt") << QByteArray(":VNA:FREQ:STAR?") << false << QVector<int>()
        << QVector<bool>();
    QTest::newRow("query pattern, set header")
        << QByteArray(":VNA:FREQuency:STARt?") << QByteArray(":VNA:FREQ:STAR") << false << QVector<int>()
        << QVector<bool>();
    // ACTIVE shares its first letters with ACTivate but is neither ACT nor ACTIVATE. This keeps
    // ACTive? and ACTivate? distinguishable when the long form is sent.
    QTest::newRow("ACTIVE is not ACTivate")
        << QByteArray(":VNA:CALibration:ACTivate?") << QByteArray(":VNA:CAL:ACTIVE?") << false
        << QVector<int>() << QVector<bool>();
    QTest::newRow("ACT is ACTivate") << QByteArray(":VNA:CALibration:ACTivate?")
                                     << QByteArray(":VNA:CAL:ACT?") << true << QVector<int>()
                                     << QVector<bool>();
    QTest::newRow("extra node") << QByteArray(":VNA:FREQuency") << QByteArray(":VNA:FREQ:STAR") << false
                                << QVector<int>() << QVector<bool>();
    QTest::newRow("missing node") << QByteArray(":VNA:FREQuency:STARt") << QByteArray(":VNA:FREQ") << false
                                  << QVector<int>() << QVector<bool>();
    QTest::newRow("common") << QByteArray("*IDN?") << QByteArray("*idn?") << true << QVector<int>()
                            << QVector<bool>();
    QTest::newRow("common is not a path")
        << QByteArray("*IDN?") << QByteArray(":*IDN?") << false << QVector<int>() << QVector<bool>();
    const QByteArray standard(":VNA:CALibration:KIT:STAndard#:NAME?");
    QTest::newRow("number as suffix") << standard << QByteArray(":VNA:CAL:KIT:STA3:NAME?") << true
                                      << QVector<int>{3} << QVector<bool>{true};
    QTest::newRow("number as node") << standard << QByteArray(":VNA:CALIBRATION:KIT:STANDARD:12:NAME?")
                                    << true << QVector<int>{12} << QVector<bool>{true};
    // A missing number still yields an entry: the value defaults to 1 and the present flag is
    // false, so a handler can tell STA from STA1.
    QTest::newRow("number left out") << standard << QByteArray(":VNA:CAL:KIT:STA:NAME?") << true
                                     << QVector<int>{1} << QVector<bool>{false};
    QTest::newRow("number on a prefix")
        << standard << QByteArray(":VNA:CAL:KIT:STAN3:NAME?") << false << QVector<int>() << QVector<bool>();
    // Both spellings may be mixed in one header: A2 carries its number as a suffix and B:5 as a
    // node of its own, giving 2 and 5 in pattern order.
    QTest::newRow("two numbers") << QByteArray(":A#:B#") << QByteArray("A2:B:5") << true << QVector<int>{2, 5}
                                 << QVector<bool>{true, true};
}

void TessoradProtocolTest::matchesHeaders()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, header);
    QFETCH(bool, matched);
    QFETCH(QVector<int>, numbers);
    QFETCH(QVector<bool>, present);

    CommandRegistry::Pattern parsed;
    QVERIFY(CommandRegistry::parsePattern(pattern, &parsed));
    const CommandRegistry::Match match = CommandRegistry::matchHeader(parsed, header);
    QCOMPARE(match.matched, matched);
    QCOMPARE(match.numbers, numbers);
    QCOMPARE(match.numberPresent, present);
}

void TessoradProtocolTest::refusesMalformedPatterns_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("root only") << QByteArray(":");
    QTest::newRow("empty node") << QByteArray(":VNA::FREQ");
    // The capitals at the start of a node define its short form, so a node written wholly in lower
    // case has none.
    QTest::newRow("no short form") << QByteArray(":vna:FREQ");
    QTest::newRow("bad character") << QByteArray(":VNA:FR-EQ");
    QTest::newRow("common with path") << QByteArray("*IDN:X?");
}

void TessoradProtocolTest::refusesMalformedPatterns()
{
    QFETCH(QByteArray, pattern);
    // The null result pointer means that a refused pattern must be reported through the return
    // value without anything being written.
    QVERIFY(!CommandRegistry::parsePattern(pattern, nullptr));
    QVERIFY(!m_registry->add(pattern, [](ScpiRequest &) {}));
}

void TessoradProtocolTest::refusesDuplicatePatterns()
{
    QVERIFY(!m_registry->add(":test:VALue?", [](ScpiRequest &request) { request.replyLine("second"); }));
    // The 7 is stored and read back in one message. An answer of "second" would mean that the
    // refused handler had displaced the one from init.
    QCOMPARE(run({":TEST:VAL 7;:TEST:VAL?"}), QByteArray("7\n"));
}

void TessoradProtocolTest::splitsProgramMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<QByteArray>>("commands");

    QTest::newRow("blanks and empty commands")
        << QByteArray("A 1; ;B 'x;y';D") << true << QList<QByteArray>{"A 1", "B 'x;y'", "D"};
    // Without the C++ escaping the text is :X "a\";b";*ESR?. The backslash keeps the inner quote
    // from closing the string, so the first semicolon is still quoted.
    QTest::newRow("escaped quote inside quotes")
        << QByteArray(":X \"a\\\";b\";*ESR?") << true << QList<QByteArray>{":X \"a\\\";b\"", "*ESR?"};
    // Here the text is :X "a\\";*ESR?. The two backslashes form one pair, so the quote after them
    // does close the string and the semicolon splits.
    QTest::newRow("escaped backslash ends the quote")
        << QByteArray(":X \"a\\\\\";*ESR?") << true << QList<QByteArray>{":X \"a\\\\\"", "*ESR?"};
    QTest::newRow("escaped separator") << QByteArray("A\\;B;C") << true << QList<QByteArray>{"A\\;B", "C"};
    // An unclosed quote fails the whole message and returns no commands, not even those before it.
    // The row below has no commands either but is valid, so callers must look at ok.
    QTest::newRow("open quote") << QByteArray("A 'x;B") << false << QList<QByteArray>();
    QTest::newRow("only separators") << QByteArray(" ; ;") << true << QList<QByteArray>();
}

void TessoradProtocolTest::splitsProgramMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, ok);
    QFETCH(QList<QByteArray>, commands);
    const ScpiText::Split split = ScpiText::splitProgramMessage(message);
    QCOMPARE(split.ok, ok);
    QCOMPARE(split.commands, commands);
}

// Splitting leaves quotes and escapes in each argument; removing them is a separate step, checked
// on the first argument through its own column.
void TessoradProtocolTest::splitsAndUnquotesArguments_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QList<QByteArray>>("split");
    QTest::addColumn<QByteArray>("firstUnquoted");

    QTest::newRow("plain, trimmed") << QByteArray("1, 2 ,3") << QList<QByteArray>{"1", "2", "3"}
                                    << QByteArray("1");
    QTest::newRow("comma inside quotes")
        << QByteArray("\"a,b\",c") << QList<QByteArray>{"\"a,b\"", "c"} << QByteArray("a,b");
    QTest::newRow("escapes") << QByteArray("\"C:\\\\cal \\\"x\\\".cal\"")
                             << QList<QByteArray>{"\"C:\\\\cal \\\"x\\\".cal\""}
                             << QByteArray("C:\\cal \"x\".cal");
    // An empty place between commas counts as an argument and keeps the later ones in position,
    // whereas an empty text gives no arguments at all.
    QTest::newRow("empty middle") << QByteArray("a,,b") << QList<QByteArray>{"a", "", "b"} << QByteArray("a");
    QTest::newRow("none") << QByteArray("") << QList<QByteArray>() << QByteArray();
}

void TessoradProtocolTest::splitsAndUnquotesArguments()
{
    QFETCH(QByteArray, arguments);
    QFETCH(QList<QByteArray>, split);
    QFETCH(QByteArray, firstUnquoted);
    const QList<QByteArray> parts = ScpiText::splitArguments(arguments);
    QCOMPARE(parts, split);
    QCOMPARE(parts.isEmpty() ? QByteArray() : ScpiText::unquote(parts.first()), firstUnquoted);
    // Quoting the plain text and unquoting it again must give it back, which for C:\cal "x".cal
    // covers both characters that need an escape.
    QCOMPARE(ScpiText::unquote(ScpiText::quote(firstUnquoted)), firstUnquoted);
}

// The register values are sums of bits: 1 for operation complete, 4 for a query error, 16 for an
// execution error and 32 for a command error.
void TessoradProtocolTest::answersProgramMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("fresh register") << QList<QByteArray>{"*ESR?"} << QByteArray("0\n");
    QTest::newRow("unknown set") << QList<QByteArray>{":VNA:NOSUCH 1;*ESR?"} << QByteArray("32\n");
    QTest::newRow("unknown query answers")
        << QList<QByteArray>{":VNA:NOSUCH?;*ESR?"} << QByteArray("CMD_ERROR\n32\n");
    QTest::newRow("bad parameter") << QList<QByteArray>{":TEST:VAL abc;*ESR?"} << QByteArray("16\n");
    QTest::newRow("query error") << QList<QByteArray>{":TEST:QFAIL?;*ESR?"} << QByteArray("QUERY_ERROR\n4\n");
    QTest::newRow("forgotten reply") << QList<QByteArray>{":TEST:FORG?;*ESR?"} << QByteArray("ERROR\n4\n");
    QTest::newRow("handler throws") << QList<QByteArray>{":TEST:THR;*ESR?"} << QByteArray("16\n");
    QTest::newRow("each ESR covers its own command")
        << QList<QByteArray>{"*ESR?;:TEST:VAL 5;*ESR?;:TEST:VAL x;*ESR?;:TEST:VAL?"}
        << QByteArray("0\n0\n16\n5\n");
    QTest::newRow("reading clears") << QList<QByteArray>{":X:Y;*ESR?;*ESR?"} << QByteArray("32\n0\n");
    // The bits gather over commands and lines until read: 4 from the failed query, 16 from the bad
    // value and 32 from the unknown header make 52.
    QTest::newRow("bits add up") << QList<QByteArray>{":TEST:QFAIL?;:TEST:VAL x;:NO", "*ESR?"}
                                 << QByteArray("QUERY_ERROR\n52\n");
    QTest::newRow("CLS clears") << QList<QByteArray>{":X:Y;*CLS;*ESR?"} << QByteArray("0\n");
    QTest::newRow("OPC sets bit 1") << QList<QByteArray>{"*OPC;*ESR?"} << QByteArray("1\n");
    // The first command leaves :TEST as the current path, so VAL? without a colon is looked up as
    // :TEST:VAL?.
    QTest::newRow("relative path") << QList<QByteArray>{":TEST:VAL 9;VAL?"} << QByteArray("9\n");
    QTest::newRow("common keeps the path")
        << QList<QByteArray>{":TEST:VAL 4;*ESR?;VAL?"} << QByteArray("0\n4\n");
    // ":*ESR?" is no header: it runs nothing and the relative header behind it keeps the path.
    QTest::newRow("colon before a common command")
        << QList<QByteArray>{":TEST:VAL 4;:*ESR?;VAL?;*ESR?"} << QByteArray("CMD_ERROR\n4\n32\n");
    QTest::newRow("colons before a common command")
        << QList<QByteArray>{":TEST:VAL 6;::*CLS;VAL?"} << QByteArray("6\n");
    // The path does not survive the line end, so the same VAL? on a line of its own is looked up
    // from the root and is unknown.
    QTest::newRow("path resets per line")
        << QList<QByteArray>{":TEST:VAL 4", "VAL?"} << QByteArray("CMD_ERROR\n");
    QTest::newRow("numeric nodes")
        << QList<QByteArray>{":TEST:NUM3:ECHO?;:TEST:NUMBER:7:ECHO?;:TEST:NUM:ECHO?"}
        << QByteArray("3\n7\n1 default\n");
    QTest::newRow("quoted arguments")
        << QList<QByteArray>{":TEST:ARG? \"a;b,c\",d"} << QByteArray("2|a;b,c\n");
    QTest::newRow("carriage return dropped")
        << QList<QByteArray>{":TEST:VAL 2\r", ":TEST:VAL?\r"} << QByteArray("2\n");
    // In #13 the 1 says that one length digit follows and the 3 counts the bytes of "a\nb". The
    // newline inside the block is data; the one after it ends the reply.
    QTest::newRow("block") << QList<QByteArray>{":TEST:BLOC?;*OPC?"} << QByteArray("#13a\nb\n1\n");
    QTest::newRow("empty lines stay silent") << QList<QByteArray>{"", " ;; ", "*ESR?"} << QByteArray("0\n");
    // The whole line is refused without an answer, including the *ESR? swallowed by the open
    // quote. The next line then reads 32.
    QTest::newRow("open quote") << QList<QByteArray>{":TEST:VAL \"x;*ESR?", "*ESR?"} << QByteArray("32\n");
    QTest::newRow("reset and OPC") << QList<QByteArray>{"*RST;*OPC?"} << QByteArray("1\n");
}

void TessoradProtocolTest::answersProgramMessages()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, output);
    QCOMPARE(run(lines), output);
}

void TessoradProtocolTest::discardsOverlongLines()
{
    // Fed in pieces, so the reader has to drop a line whose end it has not seen yet.
    const QByteArray longQuery = ":TEST:VAL? " + QByteArray(ScpiSession::MaxLineLength + 10, 'x');
    for (int at = 0; at < longQuery.size(); at += 4096)
        m_session->feed(longQuery.mid(at, 4096));
    // No error may be sent yet: the limit has been passed, but the line has not ended.
    QCOMPARE(m_output, QByteArray());
    // The newline ends the dropped line, which gets a single CMD_ERROR however many pieces it came
    // in. The following lines must be read normally again.
    m_session->feed("\n*ESR?\n:TEST:VAL 3;VAL?\n");
    QCOMPARE(m_output, QByteArray("CMD_ERROR\n32\n3\n"));

    m_output.clear();
    QByteArray exactly = ":TEST:VAL 1;*ESR?";
    // Index 11 is the semicolon after the 1, so the blanks pad the argument and bring the line to
    // exactly MaxLineLength. That length is still accepted; a limit off by one would show here.
    exactly.insert(11, QByteArray(ScpiSession::MaxLineLength - exactly.size(), ' '));
    QCOMPARE(run({exactly}), QByteArray("0\n"));
}

// A family is the pattern without its leading colon, the # marks and the question mark, with the
// capitals kept.
void TessoradProtocolTest::listsRegisteredFamilies()
{
    const QByteArray reply = run({"*LST?"});
    QVERIFY(reply.endsWith('\n'));
    QCOMPARE(reply.count('\n'), 1);
    const QList<QByteArray> families = reply.trimmed().split(',');
    QVERIFY(families.contains("TEST:VALue"));
    QVERIFY(families.contains("TEST:NUMber:ECHO"));
    QVERIFY(families.contains("*IDN"));
    QCOMPARE(families.count("TEST:VALue"), 1); // set and query are one family
}

void TessoradProtocolTest::holdsLaterCommandsBehindDeferredReply()
{
    // The held commands are of two kinds, the rest of the same line and a whole further line. Both
    // have to wait until the deferred query is finished.
    m_session->feed(":TEST:SLOW?;*OPC?\n*ESR?\n");
    QCOMPARE(m_output, QByteArray());
    QVERIFY(m_session->isWaitingForDeferred());
    // Lines sent through the handle go out at once and don't end the wait, so a query can report
    // progress. The set command fed next is queued and adds no output.
    m_pending.replyLine("PROGRESS 50");
    m_session->feed(":TEST:VAL 8\n");
    QCOMPARE(m_output, QByteArray("PROGRESS 50\n"));
    m_pending.raiseEsr(16);
    m_pending.replyLine("done");
    // Finishing runs the queue before it returns: *OPC? answers 1, then *ESR? answers 16 because
    // the bit was raised before the finish. The queued VAL 8 runs too, as the query below
    // confirms.
    m_pending.finish();
    QVERIFY(!m_pending.isActive());
    QCOMPARE(m_output, QByteArray("PROGRESS 50\ndone\n1\n16\n"));
    m_output.clear();
    QCOMPARE(run({":TEST:VAL?"}), QByteArray("8\n"));
}

void TessoradProtocolTest::answersForgottenDeferredQuery()
{
    m_session->feed(":TEST:SLOW?;*ESR?\n");
    // Releasing the handle has to count as a failed query and free the queue, otherwise the
    // session would wait for good. The held *ESR? then reads 4.
    m_pending = DeferredReply(); // the last handle goes away without a reply
    QCOMPARE(m_output, QByteArray("ERROR\n4\n"));
}

void TessoradProtocolTest::deferredReplyOutlivesSession()
{
    m_session->feed(":TEST:SLOW?\n");
    // The handle must notice that its session is gone. The calls below would otherwise reach a
    // destroyed object; here they do nothing and emit nothing.
    m_session.reset();
    QVERIFY(!m_pending.isActive());
    m_pending.replyLine("late");
    m_pending.finish();
    QCOMPARE(m_output, QByteArray());
}

void TessoradProtocolTest::setupSaveRefusesALink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    const QString link = dir.filePath(QStringLiteral("planted.setup"));
    {
        // The inner scope closes the file, so its content is on disk before the link is made and
        // the save runs.
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    QVERIFY(QFile::link(outside, link));
    QCOMPARE(run({":DEV:SETUP:SAVE \"" + link.toUtf8() + "\";*ESR?"}), QByteArray("16\n"));
    // The refusal must also leave the link itself alone, neither replaced nor removed, and its
    // target unchanged.
    QVERIFY(QFileInfo(link).isSymLink());
    QFile file(outside);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));
    // A plain file beside it is still written.
    const QString plain = dir.filePath(QStringLiteral("plain.setup"));
    // Same directory and same command with an ordinary name give 0, so the 16 above came from the
    // link and not from the path or the saving as such.
    QCOMPARE(run({":DEV:SETUP:SAVE \"" + plain.toUtf8() + "\";*ESR?"}), QByteArray("0\n"));
    QVERIFY(QFileInfo(plain).isFile());
}

// A link planted and removed again and again while setups are saved: whichever moment it lands
// in, the save replaces it or is refused, and what it points at keeps its content.
void TessoradProtocolTest::setupSaveNeverWritesThroughAPlantedLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    // An unreadable file yields a text different from "keep", so a target that was removed stops
    // the loop just like one that was overwritten.
    const auto outsideContent = [&outside] {
        QFile file(outside);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    const QByteArray target = QFile::encodeName(outside);
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("race.setup")));
    // Both are shared with the second thread and therefore atomic: stop is set here and polled
    // there, flips is counted there and read here.
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::thread flipper([&] {
        while (!stop.load()) {
            // symlink fails when the name exists, for example because a save has just put a plain
            // file there. The unlink that follows clears either kind, so the next round can plant
            // again.
            if (::symlink(target.constData(), name.constData()) == 0)
                ++flips;
            ::unlink(name.constData());
        }
    });
    int saves = 0;
    // Stops at the first damage, so a count below 3000 tells how many saves it took. The replies
    // are ignored because a save may succeed or be refused, depending on the moment.
    for (; saves < 3000 && outsideContent() == "keep"; ++saves)
        run({":DEV:SETUP:SAVE \"" + name + "\""});
    // The thread must be joined before the checks: a failing QVERIFY returns from the function,
    // and destroying a thread that is still joinable terminates the program.
    stop.store(true);
    flipper.join();
    // Without a single planted link the loop would have passed without testing anything.
    QVERIFY(flips.load() > 0);
    QCOMPARE(outsideContent(), QByteArray("keep"));
    QCOMPARE(saves, 3000);
}

// The guiless main sets up a QCoreApplication, so no display is needed. The moc include below it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TessoradProtocolTest)
#include "tst_tessorad_protocol.moc"
