/*
 * Checks the two stages that turn received bytes into classified SCPI commands. The assembler cuts
 * a byte stream into lines under two size limits, and the parser splits one line into headers,
 * arguments, kinds, flags and one route for the whole request. Both stages follow the same quoting
 * rules and share the error texts for open quotes and binary blocks, so a change to one usually
 * needs the matching rows of the other. Header matching against mnemonics with a minimum length is
 * tested on its own.
 */
#include "scpiforward/scpirequest.h"
#include "scpiforwardtests.h"

namespace {

// Joins the kinds as enum numbers in command order, such as "2,1,2". In the rows, 0 goes with
// forwarded queries, 1 with other forwarded commands, 2 with validated settings, 3 with queries
// the client answers and 4 with commands the client carries out. Renumbering ScpiCommandKind would
// break these strings.
QString kindsText(const ParsedScpiRequest &request)
{
    QStringList kinds;
    for (const ParsedScpiCommand &command : request.commands)
        kinds << QString::number(int(command.kind));
    return kinds.join(QLatin1Char(','));
}

// s changesState, t writesTdrConfiguration, o onlyTdrConfiguration, x exclusiveOperation,
// a allQueries, b binaryBlock.
QString flagsText(const ParsedScpiRequest &request)
{
    // Letters are appended in the fixed order s, t, o, x, a, b, so a row has to write "sxa" and
    // not "asx".
    QString flags;
    if (request.changesState)
        flags += QLatin1Char('s');
    if (request.writesTdrConfiguration)
        flags += QLatin1Char('t');
    if (request.onlyTdrConfiguration)
        flags += QLatin1Char('o');
    if (request.exclusiveOperation)
        flags += QLatin1Char('x');
    if (request.allQueries)
        flags += QLatin1Char('a');
    if (request.binaryBlock)
        flags += QLatin1Char('b');
    return flags;
}

} // namespace

// Qt Test pairs a slot with its table by name: parse runs once for each row of parse_data, so the
// two must be renamed together.
class TestRequestParsing : public QObject
{
    Q_OBJECT

private slots:
    // The chunks of a row go to one assembler in order. Status, message and pending describe the
    // state after the last chunk, while lines collects what all chunks delivered.
    void assembler_data()
    {
        QTest::addColumn<qint64>("maxRequest");
        QTest::addColumn<qint64>("maxBuffered");
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("pending");

        const int need = int(ScpiAssemblyStatus::NeedMoreData);
        const int ready = int(ScpiAssemblyStatus::LinesReady);
        const int protocol = int(ScpiAssemblyStatus::ProtocolError);
        const int size = int(ScpiAssemblyStatus::SizeLimitExceeded);
        const QString quote = QStringLiteral("The SCPI string has an unterminated quote.");

        // The line is delivered once its line feed arrives, and the line feed stays part of it.
        QTest::newRow("idn in two chunks") << qint64(64) << qint64(256) << QByteArrayList{"*ID", "N?\n"}
                                           << ready << QByteArrayList{"*IDN?\n"} << QString() << QByteArray();
        QTest::newRow("first chunk waits") << qint64(64) << qint64(256) << QByteArrayList{"*ID"} << need
                                           << QByteArrayList{} << QString() << QByteArray("*ID");
        // Complete lines are reported as ready even when an unfinished one remains; the rest waits
        // in pending for the next chunk.
        QTest::newRow("two lines, third pending")
            << qint64(64) << qint64(256) << QByteArrayList{"A\nB\nC"} << ready << QByteArrayList{"A\n", "B\n"}
            << QString() << QByteArray("C");
        // The carriage return is left in the line here; the parser is the stage that removes it.
        QTest::newRow("cr lf kept") << qint64(64) << qint64(256) << QByteArrayList{"*IDN?\r\n"} << ready
                                    << QByteArrayList{"*IDN?\r\n"} << QString() << QByteArray();
        // 2 bytes waiting plus 7 new ones make 9, one over the limit of 8. The complete lines in
        // the chunk do not help: the total counts before any of them is taken out.
        QTest::newRow("buffer one byte over")
            << qint64(64) << qint64(8) << QByteArrayList{"ab", "\nc\nd\nfg"} << size << QByteArrayList{}
            << QString("The SCPI receive buffer exceeded its limit.") << QByteArray();
        // Nine digits and the line feed make exactly 10 bytes, so the line feed counts towards the
        // limit and the limit itself is still allowed.
        QTest::newRow("line of exactly the limit")
            << qint64(10) << qint64(256) << QByteArrayList{"123456789\n"} << ready
            << QByteArrayList{"123456789\n"} << QString() << QByteArray();
        // The request is refused as soon as it cannot fit any more, without waiting for a line
        // feed that may not come.
        QTest::newRow("eleventh byte without lf")
            << qint64(10) << qint64(256) << QByteArrayList{"12345678901"} << size << QByteArrayList{}
            << QString("The SCPI request exceeded its size limit.") << QByteArray();
        // "OK" was complete and within the limit, yet it is not delivered, because a failing call
        // hands out no lines.
        QTest::newRow("oversized line drops earlier lines")
            << qint64(10) << qint64(256) << QByteArrayList{"OK\n12345678901"} << size << QByteArrayList{}
            << QString("The SCPI request exceeded its size limit.") << QByteArray();
        // A line feed inside an open quote is an error and not part of the string. The complete
        // line in front of it is dropped as well.
        QTest::newRow("lf inside quotes") << qint64(64) << qint64(256) << QByteArrayList{"OK\nA 'x\n"}
                                          << protocol << QByteArrayList{} << quote << QByteArray();
        // A length-prefixed block: the 1 announces one length digit and the 4 announces four
        // bytes. Such data could contain line feeds, which line splitting cannot handle.
        QTest::newRow("binary block")
            << qint64(64) << qint64(256) << QByteArrayList{"A #14abcd\n"} << protocol << QByteArrayList{}
            << QString("SCPI binary request blocks are not supported.") << QByteArray();
        QTest::newRow("hash inside quotes")
            << qint64(64) << qint64(256) << QByteArrayList{"A '#1'\n"} << ready << QByteArrayList{"A '#1'\n"}
            << QString() << QByteArray();
        // The chunk border falls between the two quotes of a doubled pair. The quote state must
        // survive the call so that the final line feed is seen as outside the string.
        QTest::newRow("doubled quote across chunks")
            << qint64(64) << qint64(256) << QByteArrayList{"A 'x'", "'y'\n"} << ready
            << QByteArrayList{"A 'x''y'\n"} << QString() << QByteArray();
        // The server's quoting: a backslash escapes outside quotes as well as inside.
        QTest::newRow("escaped quote outside quotes")
            << qint64(64) << qint64(256) << QByteArrayList{"A \\'x\nB\n"} << ready
            << QByteArrayList{"A \\'x\n", "B\n"} << QString() << QByteArray();
        // Whether the server would take it for a block is not ours to guess: refused.
        QTest::newRow("escaped hash outside quotes")
            << qint64(64) << qint64(256) << QByteArrayList{"A \\#1\n"} << protocol << QByteArrayList{}
            << QString("SCPI binary request blocks are not supported.") << QByteArray();
        // A backslash does not make a line feed acceptable inside quotes.
        QTest::newRow("escaped lf inside quotes")
            << qint64(64) << qint64(256) << QByteArrayList{"A 'x\\\n'\n"} << protocol << QByteArrayList{}
            << quote << QByteArray();
        // Outside quotes the line feed would end the line right after a backslash, so the escape
        // is left without its character. This shares the error text of an open quote.
        QTest::newRow("escaped lf outside quotes") << qint64(64) << qint64(256) << QByteArrayList{"A \\\nB\n"}
                                                   << protocol << QByteArrayList{} << quote << QByteArray();
        // A request limit of 0 does not mean unlimited: two bytes are refused although the buffer
        // could take 256, and the message is the one for the buffer.
        QTest::newRow("no limits") << qint64(0) << qint64(256) << QByteArrayList{"A\n"} << size
                                   << QByteArrayList{}
                                   << QString("The SCPI receive buffer exceeded its limit.") << QByteArray();
    }

    void assembler()
    {
        QFETCH(qint64, maxRequest);
        QFETCH(qint64, maxBuffered);
        QFETCH(QByteArrayList, chunks);
        QFETCH(int, status);
        QFETCH(QByteArrayList, lines);
        QFETCH(QString, message);
        QFETCH(QByteArray, pending);

        ScpiRequestLineAssembler assembler(maxRequest, maxBuffered);
        QByteArrayList got;
        ScpiAssemblyResult result;
        for (const QByteArray &chunk : chunks) {
            // Overwritten by each chunk, so the checks after the loop see the last call. Lines
            // have to be copied out here or those of earlier chunks would be lost.
            result = assembler.feed(chunk);
            for (const QByteArray &line : result.lines)
                got << line;
        }
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.message, message);
        // The failure rows expect nothing pending: after an error the assembler discards its
        // buffered bytes.
        QCOMPARE(assembler.pending(), pending);
        // A failure delivers nothing of its own call; lines of earlier calls were handed out.
        if (status == int(ScpiAssemblyStatus::ProtocolError) ||
            status == int(ScpiAssemblyStatus::SizeLimitExceeded))
            QVERIFY(result.lines.isEmpty());
        QCOMPARE(got, lines);
    }

    // Feeding the same stream whole and byte by byte must give the same lines and the same
    // remainder. Single bytes put a call border at every position: inside quotes, after a
    // backslash, between doubled quotes and between carriage return and line feed.
    void assemblerIgnoresChunking()
    {
        // In the third line the backslash escapes the second double quote, so the third one closes
        // the string. The tail has an open quote but no line feed yet, which makes it pending and
        // not an error.
        const QByteArray stream("A 'x''y';B\n*IDN?\r\nC \"q\\\"\";D\nE 'tail");
        ScpiRequestLineAssembler whole(64, 256);
        const ScpiAssemblyResult once = whole.feed(stream);

        ScpiRequestLineAssembler bytewise(64, 256);
        QVector<QByteArray> lines;
        for (const char c : stream)
            lines += bytewise.feed(QByteArray(1, c)).lines;
        QCOMPARE(lines, once.lines);
        // Fixes the count as well, since two empty lists would also compare equal.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(bytewise.pending(), QByteArray("E 'tail"));
        QCOMPARE(whole.pending(), bytewise.pending());
    }

    // Headers are expected in normal form: upper case, full path, no leading colon and no final
    // question mark. Arguments keep their raw text, quotes and escapes included. A row with an
    // error text expects no commands at all.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArrayList>("headers");
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<int>("route");
        // Counts the queries in the request whether the client or the device answers them.
        QTest::addColumn<int>("queryCount");
        QTest::addColumn<QString>("flags");

        const int forward = int(ScpiRoute::Forward);
        const int validated = int(ScpiRoute::ValidatedDevice);
        const int client = int(ScpiRoute::ClientOwned);
        const int mixed = int(ScpiRoute::Mixed);
        const int none = int(ScpiRoute::NoCommand);

        // The line ending must go before the split, or the argument would be "1e9" with a carriage
        // return attached.
        QTest::newRow("validated start with crlf")
            << QByteArray(":VNA:FREQ:START 1e9\r\n") << QString() << QByteArrayList{"VNA:FREQ:START"}
            << QByteArrayList{"1e9"} << "2" << validated << 0 << "s";
        // STOP has no leading colon, so it continues from the path of the header before it:
        // VNA:FREQ plus STOP.
        QTest::newRow("relative header takes the path")
            << QByteArray(":VNA:FREQ:STAR 1e9;STOP 2e9") << QString()
            << QByteArrayList{"VNA:FREQ:STAR", "VNA:FREQ:STOP"} << QByteArrayList{"1e9", "2e9"} << "2,2"
            << validated << 0 << "s";
        // *CLS sits between two relative headers without disturbing the path, so stop still
        // becomes VNA:FREQ:STOP. One validated setting is enough to route the whole request as
        // validated, even with a plain device command beside it.
        QTest::newRow("common command keeps the path")
            << QByteArray(":vna:freq:star 1;*CLS;stop 2") << QString()
            << QByteArrayList{"VNA:FREQ:STAR", "*CLS", "VNA:FREQ:STOP"} << QByteArrayList{"1", "", "2"}
            << "2,1,2" << validated << 0 << "s";
        // One command is for the device and one for the client, so neither can take the whole
        // request and the route is Mixed. The a flag is absent because *CLS is not a query.
        QTest::newRow("device command and client query")
            << QByteArray("*CLS;:VNA:SWE?") << QString() << QByteArrayList{"*CLS", "VNA:SWE"}
            << QByteArrayList{"", ""} << "1,3" << mixed << 1 << "s";
        // The client prefix has to be written out: CLI goes to the device as an ordinary query,
        // unlike CLIENT in the next row.
        QTest::newRow("short client prefix is forwarded")
            << QByteArray("CLI:INFO?") << QString() << QByteArrayList{"CLI:INFO"} << QByteArrayList{""} << "0"
            << forward << 1 << "a";
        QTest::newRow("client info") << QByteArray("CLIENT:INFO?") << QString()
                                     << QByteArrayList{"CLIENT:INFO"} << QByteArrayList{""} << "3" << client
                                     << 1 << "a";
        // The flags s and a can stand together: loading a setup is written as a query but still
        // changes state.
        QTest::newRow("setup load query changes state")
            << QByteArray("CLIENT:SETUP:LOAD? 'a.vnaz'") << QString() << QByteArrayList{"CLIENT:SETUP:LOAD"}
            << QByteArrayList{"'a.vnaz'"} << "3" << client << 1 << "sa";
        // For this header the argument decides: cw is handled by the client, while POWER in the
        // next row is a validated device setting.
        QTest::newRow("sweep cw is client")
            << QByteArray(":VNA:SWEEP cw") << QString() << QByteArrayList{"VNA:SWEEP"} << QByteArrayList{"cw"}
            << "4" << client << 0 << "s";
        QTest::newRow("sweep power is validated")
            << QByteArray(":VNA:SWEEP POWER") << QString() << QByteArrayList{"VNA:SWEEP"}
            << QByteArrayList{"POWER"} << "2" << validated << 0 << "s";
        // Behind *RST, which the client handles, *OPC? becomes the client's to answer as well
        // (kind 3). Alone, as in the next row, it is forwarded (kind 0).
        QTest::newRow("preset answers opc")
            << QByteArray("*RST;*OPC?") << QString() << QByteArrayList{"*RST", "*OPC"}
            << QByteArrayList{"", ""} << "4,3" << client << 1 << "s";
        QTest::newRow("opc alone is forwarded") << QByteArray("*OPC?") << QString() << QByteArrayList{"*OPC"}
                                                << QByteArrayList{""} << "0" << forward << 1 << "a";
        // The query form of *RST keeps kind 4 and the s flag, yet it counts as a query.
        QTest::newRow("rst query form") << QByteArray("*RST?") << QString() << QByteArrayList{"*RST"}
                                        << QByteArrayList{""} << "4" << client << 1 << "sa";
        // The path after the first command is VNA:ACQ, so AVG? reads back the same setting.
        // Writing is kind 4 and reading kind 3.
        QTest::newRow("acquisition avg is client")
            << QByteArray(":VNA:ACQ:AVG 8;AVG?") << QString() << QByteArrayList{"VNA:ACQ:AVG", "VNA:ACQ:AVG"}
            << QByteArrayList{"8", ""} << "4,3" << client << 1 << "s";
        QTest::newRow("validated query is forwarded")
            << QByteArray(":VNA:ACQ:POIN?") << QString() << QByteArrayList{"VNA:ACQ:POIN"}
            << QByteArrayList{""} << "0" << forward << 1 << "a";
        // FRE is one letter short of the four that FREQUENCY needs. An unrecognised header is not
        // an error: it is forwarded as a plain command, without validation.
        QTest::newRow("node too short")
            << QByteArray(":VNA:FRE:STAR 1") << QString() << QByteArrayList{"VNA:FRE:STAR"}
            << QByteArrayList{"1"} << "1" << forward << 0 << "s";
        QTest::newRow("node longer than mnemonic")
            << QByteArray(":VNA:FREQUENCYX:STAR 1") << QString() << QByteArrayList{"VNA:FREQUENCYX:STAR"}
            << QByteArrayList{"1"} << "1" << forward << 0 << "s";
        // Headers are matched from the root, so POW:STAR without its VNA node is not taken for the
        // validated setting.
        QTest::newRow("missing vna node")
            << QByteArray("POW:STAR -10") << QString() << QByteArrayList{"POW:STAR"} << QByteArrayList{"-10"}
            << "1" << forward << 0 << "s";
        // Commas do not split anything at this stage; the whole list stays one argument text.
        QTest::newRow("port extension config")
            << QByteArray(":VNA:DEEMB:PORTEXT:CONF 0,0,1,0,0,0,1e9") << QString()
            << QByteArrayList{"VNA:DEEMB:PORTEXT:CONF"} << QByteArrayList{"0,0,1,0,0,0,1e9"} << "2"
            << validated << 0 << "s";
        QTest::newRow("firmware update")
            << QByteArray("DEV:UPD 'fw.bin'") << QString() << QByteArrayList{"DEV:UPD"}
            << QByteArrayList{"'fw.bin'"} << "1" << forward << 0 << "sx";
        // The x flag does not imply a change of state: this pure query is exclusive but carries no
        // s.
        QTest::newRow("supply info lower case")
            << QByteArray("dev:info:supp?") << QString() << QByteArrayList{"DEV:INFO:SUPP"}
            << QByteArrayList{""} << "0" << forward << 1 << "xa";
        // Loading a calibration is exclusive and changes state even as a query, whereas the next
        // row shows that merely asking for the active one is neither.
        QTest::newRow("calibration load query")
            << QByteArray(":VNA:CAL:LOAD? 'a.cal'") << QString() << QByteArrayList{"VNA:CAL:LOAD"}
            << QByteArrayList{"'a.cal'"} << "0" << forward << 1 << "sxa";
        QTest::newRow("calibration query is not exclusive")
            << QByteArray(":VNA:CAL:ACTIVE?") << QString() << QByteArrayList{"VNA:CAL:ACTIVE"}
            << QByteArrayList{""} << "0" << forward << 1 << "a";
        QTest::newRow("factory storage write begin")
            << QByteArray(":DEVice:FACToryCALibration:WRITE:BEGin 1,104,104,0A1B2C3D,SN1") << QString()
            << QByteArrayList{"DEVICE:FACTORYCALIBRATION:WRITE:BEGIN"}
            << QByteArrayList{"1,104,104,0A1B2C3D,SN1"} << "1" << forward << 0 << "sx";
        // Lower case and shortened nodes must get the same flags as the long form above.
        QTest::newRow("factory storage write short form")
            << QByteArray("dev:fact:writ:chunk 0,0,AAAA") << QString()
            << QByteArrayList{"DEV:FACT:WRIT:CHUNK"} << QByteArrayList{"0,0,AAAA"} << "1" << forward << 0
            << "sx";
        // The flags cover every command in the line, so a factory write is found behind a harmless
        // first query. That second command also clears the a flag, while the query count stays 1.
        QTest::newRow("factory storage write behind a query")
            << QByteArray("*IDN?;:DEV:FACT:WRITE:ABORT") << QString()
            << QByteArrayList{"*IDN", "DEV:FACT:WRITE:ABORT"} << QByteArrayList{"", ""} << "0,1" << forward
            << 1 << "sx";
        // COMM on its own does not show that it belongs to factory storage. It has to be expanded
        // to DEV:FACT:WRIT:COMM first.
        QTest::newRow("factory storage commit as relative header")
            << QByteArray(":DEV:FACT:WRIT:BEG x;COMM 1") << QString()
            << QByteArrayList{"DEV:FACT:WRIT:BEG", "DEV:FACT:WRIT:COMM"} << QByteArrayList{"x", "1"} << "1,1"
            << forward << 0 << "sx";
        QTest::newRow("factory storage read stays allowed")
            << QByteArray(":DEV:FACT:INFO?") << QString() << QByteArrayList{"DEV:FACT:INFO"}
            << QByteArrayList{""} << "0" << forward << 1 << "a";
        QTest::newRow("tdr configuration only")
            << QByteArray(":VNA:TDOM:CONF LOWPASS") << QString() << QByteArrayList{"VNA:TDOM:CONF"}
            << QByteArrayList{"LOWPASS"} << "1" << forward << 0 << "sto";
        // Compare with the row above: a second write that is not TDR configuration removes o but
        // leaves t.
        QTest::newRow("tdr configuration with another write")
            << QByteArray(":VNA:TDOM:CONF LOWPASS;*CLS") << QString()
            << QByteArrayList{"VNA:TDOM:CONF", "*CLS"} << QByteArrayList{"LOWPASS", ""} << "1,1" << forward
            << 0 << "st";
        // Empty segments next to a real command are ignored. A line made of nothing else is an
        // error, as the row ";;" further down shows.
        QTest::newRow("empty segments dropped")
            << QByteArray("SYST:ERR?;;") << QString() << QByteArrayList{"SYST:ERR"} << QByteArrayList{""}
            << "0" << forward << 1 << "a";
        // The doubled quote stays doubled, because arguments are passed on as written and not
        // unescaped.
        QTest::newRow("doubled apostrophe")
            << QByteArray("MMEM:LOAD 'it''s'") << QString() << QByteArrayList{"MMEM:LOAD"}
            << QByteArrayList{"'it''s'"} << "1" << forward << 0 << "s";
        // Inside quotes a question mark does not make a query and a semicolon does not end the
        // command.
        QTest::newRow("question mark inside quotes")
            << QByteArray("MMEM:NAME 'a?b;c'") << QString() << QByteArrayList{"MMEM:NAME"}
            << QByteArrayList{"'a?b;c'"} << "1" << forward << 0 << "s";
        // Only a header ending in '?' is a query, as at the server.
        QTest::newRow("question mark in the middle of a header")
            << QByteArray("FOO?BAR 1") << QString() << QByteArrayList{"FOO?BAR"} << QByteArrayList{"1"} << "1"
            << forward << 0 << "s";
        // The final question mark belongs to the argument "10 ?", so this remains a validated
        // setting with a query count of 0.
        QTest::newRow("question mark as an argument")
            << QByteArray(":DEVice:REFerence:OUT 10 ?") << QString() << QByteArrayList{"DEVICE:REFERENCE:OUT"}
            << QByteArrayList{"10 ?"} << "2" << validated << 0 << "s";
        QTest::newRow("question mark ending an argument")
            << QByteArray(":VNA:CAL:RESET x?") << QString() << QByteArrayList{"VNA:CAL:RESET"}
            << QByteArrayList{"x?"} << "1" << forward << 0 << "sx";
        QTest::newRow("query with a question mark argument")
            << QByteArray("SYST:ERR? ?") << QString() << QByteArrayList{"SYST:ERR"} << QByteArrayList{"?"}
            << "0" << forward << 1 << "a";
        // A vertical tab separates header and argument just as a space does. If it stayed in the
        // header, the factory write would not be recognised and x would be missing.
        QTest::newRow("header ends at any white space")
            << QByteArray(":DEV:FACT:WRIT:BEG\v1") << QString() << QByteArrayList{"DEV:FACT:WRIT:BEG"}
            << QByteArrayList{"1"} << "1" << forward << 0 << "sx";
        // A backslash escapes outside quotes too: the quote it escapes opens no string, so the
        // commands behind it are commands.
        QTest::newRow("escaped apostrophe smuggling factory writes")
            << QByteArray("SYST:ERR? \\';:DEV:FACT:WRIT:BEG 1;:DEV:FACT:WRIT:COMM 2;*CLS '\\''") << QString()
            << QByteArrayList{"SYST:ERR", "DEV:FACT:WRIT:BEG", "DEV:FACT:WRIT:COMM", "*CLS"}
            << QByteArrayList{"\\'", "1", "2", "'\\''"} << "0,1,1,1" << forward << 1 << "sx";
        // The double quote follows the same rule as the apostrophe: escaped, it opens no string,
        // so the semicolon behind it starts a second command.
        QTest::newRow("escaped double quote") << QByteArray("SYST:ERR? \\\";:DEV:FACT:WRIT:ABOR") << QString()
                                              << QByteArrayList{"SYST:ERR", "DEV:FACT:WRIT:ABOR"}
                                              << QByteArrayList{"\\\"", ""} << "0,1" << forward << 1 << "sx";
        // The backslash takes the semicolon with it, so there is no second command. What looks
        // like one is argument text of the query, and the request keeps the a flag alone.
        QTest::newRow("escaped separator")
            << QByteArray("SYST:ERR? \\;:DEV:FACT:WRIT:ABOR") << QString() << QByteArrayList{"SYST:ERR"}
            << QByteArrayList{"\\;:DEV:FACT:WRIT:ABOR"} << "0" << forward << 1 << "a";
        // Here the string is already open. The escaped apostrophe does not close it, so everything
        // up to the last apostrophe is one argument.
        QTest::newRow("escape inside quotes keeps the quote open")
            << QByteArray("SYST:ERR? '\\';:DEV:FACT:WRIT:ABOR'") << QString() << QByteArrayList{"SYST:ERR"}
            << QByteArrayList{"'\\';:DEV:FACT:WRIT:ABOR'"} << "0" << forward << 1 << "a";
        // *IDN without a question mark is classed as a command (kind 1), not a query. The x flag
        // comes from DEV:DISC, which is seen because the escaped quote opened no string.
        QTest::newRow("backslash outside quotes escapes the quote")
            << QByteArray("*IDN \\';:DEV:DISC") << QString() << QByteArrayList{"*IDN", "DEV:DISC"}
            << QByteArrayList{"\\'", ""} << "1,1" << forward << 0 << "sx";
        // The same separator with a validated header: the setting must still reach validation and
        // not pass as an unknown command.
        QTest::newRow("vertical tab ends the header")
            << QByteArray(":VNA:FREQ:STAR\v5") << QString() << QByteArrayList{"VNA:FREQ:STAR"}
            << QByteArrayList{"5"} << "2" << validated << 0 << "s";
        // A carriage return inside quotes is kept as text; a line feed in the same place is
        // refused further down.
        QTest::newRow("cr inside quotes") << QByteArray("X 'a\rb'") << QString() << QByteArrayList{"X"}
                                          << QByteArrayList{"'a\rb'"} << "1" << forward << 0 << "s";

        // Stands for both the empty header list and the empty argument list in the failing rows
        // that follow.
        const QByteArrayList noHeaders;
        QTest::newRow("only semicolons") << QByteArray(";;") << "The SCPI request does not contain a command."
                                         << noHeaders << noHeaders << "" << none << 0 << "";
        QTest::newRow("empty line") << QByteArray("\n") << "The SCPI request does not contain a command."
                                    << noHeaders << noHeaders << "" << none << 0 << "";
        // The b flag is set although parsing fails, so the caller can tell this refusal from the
        // others without reading the message.
        QTest::newRow("binary block")
            << QByteArray(":VNA:CAL:DATA #15hello") << "SCPI binary request blocks are not supported."
            << noHeaders << noHeaders << "" << none << 0 << "b";
        QTest::newRow("unterminated apostrophe")
            << QByteArray("MMEM:LOAD 'abc") << "The SCPI string has an unterminated quote." << noHeaders
            << noHeaders << "" << none << 0 << "";
        // The string ends in one backslash with nothing to escape, and its quote is open too; both
        // lead to the same message.
        QTest::newRow("dangling escape")
            << QByteArray("MMEM:LOAD 'abc\\") << "The SCPI string has an unterminated quote." << noHeaders
            << noHeaders << "" << none << 0 << "";
        QTest::newRow("dangling escape outside quotes")
            << QByteArray("SYST:ERR? \\") << "The SCPI string has an unterminated quote." << noHeaders
            << noHeaders << "" << none << 0 << "";
        // The parser checks for line breaks itself and does not rely on the assembler having split
        // the input. Quotes do not excuse the break.
        QTest::newRow("line break inside quotes") << QByteArray("SYST:ERR? '\n:DEV:FACT:WRIT:ABOR\n'")
                                                  << "The SCPI request contains an unexpected line break."
                                                  << noHeaders << noHeaders << "" << none << 0 << "";
        // A line ending is accepted at the end of the text; with a command behind it, the input is
        // more than one request and is refused as a whole.
        QTest::newRow("line break inside")
            << QByteArray("*CLS\n*IDN?") << "The SCPI request contains an unexpected line break." << noHeaders
            << noHeaders << "" << none << 0 << "";
        // Whether ":*" keeps the path or resets it to the root is where instruments differ; a
        // relative header behind it could run as a factory write or a refused sweep.
        const QString malformed = QStringLiteral("The SCPI request contains a malformed header.");
        QTest::newRow("colon before a common command, relative header behind")
            << QByteArray("c:;:*;DEV:FACT:WRITE:BEG x") << malformed << noHeaders << noHeaders << "" << none
            << 0 << "";
        QTest::newRow("colon before a common command after a validated path")
            << QByteArray(":VNA:FREQ:STAR 1e9;:*;ACQ:POIN 1") << malformed << noHeaders << noHeaders << ""
            << none << 0 << "";
        // Refused even with no relative header behind it, so the rule does not depend on what
        // follows.
        QTest::newRow("colon before a common query alone")
            << QByteArray(":*IDN?") << malformed << noHeaders << noHeaders << "" << none << 0 << "";
        // Blanks and repeated colons in front of the asterisk are caught as well. The valid *CLS
        // before it is not kept: one malformed header fails the request.
        QTest::newRow("colons and blanks before a common command")
            << QByteArray("*CLS; ::*OPC") << malformed << noHeaders << noHeaders << "" << none << 0 << "";
    }

    void parse()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        QFETCH(QByteArrayList, headers);
        QFETCH(QByteArrayList, arguments);
        QFETCH(QString, kinds);
        QFETCH(int, route);
        QFETCH(int, queryCount);
        QFETCH(QString, flags);

        const ParsedScpiRequest request = parseScpiRequest(line);
        // Success and error text must agree: ok holds exactly when the row expects no error.
        QCOMPARE(request.ok, error.isEmpty());
        QCOMPARE(request.error, error);
        QByteArrayList gotHeaders;
        QByteArrayList gotArguments;
        for (const ParsedScpiCommand &command : request.commands) {
            gotHeaders << command.header;
            gotArguments << command.arguments;
            // Each command in the result must have been given a kind; a header the parser does not
            // know still becomes a plain forwarded one.
            QVERIFY(command.kind != ScpiCommandKind::Unclassified);
        }
        QCOMPARE(gotHeaders, headers);
        QCOMPARE(gotArguments, arguments);
        QCOMPARE(kindsText(request), kinds);
        QCOMPARE(int(request.route), route);
        QCOMPARE(request.queryCount, queryCount);
        QCOMPARE(flagsText(request), flags);
    }

    // The rows are matched against VNA with at least 3 letters, FREQUENCY with at least 4 and
    // START with at least 4. A header matches when it has the same number of nodes and each is a
    // beginning of its mnemonic, long enough and in any case.
    void headerMatching_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("matches");

        QTest::newRow("short form") << QByteArray("VNA:FREQ:STAR") << true;
        // Lengths between the short and the long form are accepted: FREQU has 5 letters, between
        // the minimum of 4 and the full 9.
        QTest::newRow("between short and long") << QByteArray("vna:frequ:start") << true;
        QTest::newRow("long form") << QByteArray("VNA:FREQUENCY:START") << true;
        QTest::newRow("node too short") << QByteArray("VNA:FRE:STAR") << false;
        QTest::newRow("node too long") << QByteArray("VNA:FREQUENCYS:START") << false;
        QTest::newRow("missing node") << QByteArray("FREQ:STAR") << false;
        QTest::newRow("extra node") << QByteArray("VNA:FREQ:STAR:X") << false;
        QTest::newRow("not a prefix") << QByteArray("VNA:FREX:STAR") << false;
        // The node count is right here, but the middle node has 0 letters and misses its minimum
        // of 4.
        QTest::newRow("empty node") << QByteArray("VNA::STAR") << false;
        // The last colon opens a fourth, empty node, so the count no longer fits.
        QTest::newRow("trailing colon") << QByteArray("VNA:FREQ:STAR:") << false;
        // The matcher expects the leading colon to be gone already, which is the form the parser
        // gives its headers.
        QTest::newRow("leading colon") << QByteArray(":VNA:FREQ:STAR") << false;
        QTest::newRow("empty header") << QByteArray() << false;
        QTest::newRow("mixed case at the minimum") << QByteArray("vNa:fReQ:sTaR") << true;
        QTest::newRow("last node of the full mnemonic") << QByteArray("VNA:FREQ:START") << true;
        // 0xd2 is the code of R with the top bit set. Ignoring case by masking bits could take it
        // for an R.
        QTest::newRow("byte beyond ASCII") << QByteArray("VNA:FREQ:STA\xd2") << false;
        // The at sign comes directly before A in ASCII, which catches a letter test whose lower
        // bound is off by one.
        QTest::newRow("letter beside the alphabet") << QByteArray("VNA:FREQ:STA@") << false;
    }

    void headerMatching()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, matches);
        QCOMPARE(matchScpiHeader(header, {{"VNA", 3}, {"FREQUENCY", 4}, {"START", 4}}), matches);
    }
};

namespace {
// Registers this class through the initialiser. The unnamed namespace keeps the constant apart
// from the one of the same name in the reconcile tests.
const bool registered = registerScpiForwardTest<TestRequestParsing>();
}

#include "tst_requestparsing.moc"
