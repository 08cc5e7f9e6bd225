/*
 * Feeds single SCPI lines to the evaluator of the commands the client answers itself and checks
 * reply, requested action, error and resulting state. A line is parsed first, then its commands
 * are evaluated in order against a named starting state, and the outcome carries the state that
 * the next line would start from. The rest covers which setup file names are accepted, and how
 * setup requests meant for the device are checked and rewritten into one command with an absolute
 * path.
 */
#include "scpiforward/clientownedcommands.h"
#include "scpiforwardtests.h"

#include <QDir>
#include <limits>

namespace {

// Builds the starting state for a table row from a short name, so that the table holds plain
// strings. A name without a branch, such as "default", gives the untouched ClientScpiState; a
// misspelt name does the same without any message.
ClientScpiState namedState(const QString &name)
{
    ClientScpiState state;
    if (name == QLatin1String("info")) {
        // The blanks and the comma are deliberate input: the reply separates its fields by commas,
        // so the "info" row expects the model trimmed and the serial number as "SN 1". The third
        // field is not set here and is expected as UNKNOWN.
        state.model = " RQ-14 ";
        state.serial = "SN,1";
        state.clientInfoRevision = "4";
    } else if (name == QLatin1String("busy")) {
        state.calibrationBusy = true;
        state.calibrationProgressState = "MEASURING";
        state.calibrationProgressPercent = 42;
        state.calibrationOperationId = 7;
    } else if (name == QLatin1String("freq")) {
        state.sweepMode = 1;
        state.startHz = 1e9;
        state.stopHz = 3e9;
    } else if (name == QLatin1String("cw")) {
        // CW has no mode number of its own. It is a frequency sweep, mode 1, whose start and stop
        // are equal, and that is what the sweep query tells apart from "freq".
        state.sweepMode = 1;
        state.startHz = 2e9;
        state.stopHz = 2e9;
    } else if (name == QLatin1String("power")) {
        state.sweepMode = 2;
    } else if (name == QLatin1String("infinite")) {
        state.sweepMode = 1;
        state.startHz = 1e9;
        // An infinite stop has no finite midpoint, which is what a conversion to CW needs.
        state.stopHz = std::numeric_limits<double>::infinity();
    }
    return state;
}

// Parses and evaluates one line. A line that does not parse aborts the whole run through qFatal,
// because a typing error in a table would otherwise look like a refusal by the evaluator.
ClientScpiOutcome evaluateLine(const QByteArray &line, const ClientScpiState &state)
{
    const ParsedScpiRequest request = parseScpiRequest(line);
    if (!request.ok)
        qFatal("test line does not parse: %s", line.constData());
    return evaluateClientOwnedCommands(request.commands, state);
}

// Builds the expected path from the same directory function that the code under test uses, so the
// rows hold on any machine and for any user.
QString setupPath(const QString &name)
{
    return QDir(clientSetupDirectory()).filePath(name);
}

} // namespace

// Table tests for the evaluator and the file name checks, plus a few sequences that a table cannot
// show. The class is declared in a source file, so the moc output has to be included at the end
// for Q_OBJECT to link.
class TestClientOwned : public QObject
{
    Q_OBJECT

private slots:
    void evaluate_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("errorKind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("reply");

        // Enum values travel through the table as int, which needs no metatype registration and
        // prints as a number when a comparison fails.
        const int ok = int(ClientScpiError::None);
        const int invalid = int(ClientScpiError::InvalidParameter);
        const int unsupported = int(ClientScpiError::Unsupported);
        const int none = int(ClientScpiAction::None);
        const int average = int(ClientScpiAction::SetAverage);
        const int control = int(ClientScpiAction::SweepControl);
        const QString range = QStringLiteral("Average count must be between 1 and 99.");
        const QString notInteger = QStringLiteral("AVG must be an integer from 1 to 99.");
        const QString noPath = QStringLiteral("CLIENT:SETUP requires a non-empty client-host file path.");
        const QString notSetupName =
            QStringLiteral("CLIENT:SETUP accepts only a .vnaz file name inside the Lumetra setups folder.");

        QTest::newRow("info") << QByteArray("CLIENT:INFO?") << "info" << ok << QString() << none
                              << QByteArray("RQ-14,SN 1,UNKNOWN,4\n");
        // The wrong form of a known command is Unsupported, while a stray argument to the right
        // form is InvalidParameter. The rows for other commands keep this distinction, with *RST
        // as an exception further down.
        QTest::newRow("info as command") << QByteArray("CLIENT:INFO") << "info" << unsupported
                                         << "CLIENT:INFO is a read-only query." << none << QByteArray();
        QTest::newRow("info with argument")
            << QByteArray("CLIENT:INFO? 1") << "info" << invalid
            << "CLIENT:INFO? does not accept an argument." << none << QByteArray();
        QTest::newRow("progress of default") << QByteArray(":VNA:CAL:PROG?") << "default" << ok << QString()
                                             << none << QByteArray("IDLE,-1,0\n");
        QTest::newRow("progress while busy") << QByteArray(":VNA:CALIBRATION:PROGRESS?") << "busy" << ok
                                             << QString() << none << QByteArray("MEASURING,42,7\n");
        QTest::newRow("busy") << QByteArray(":VNA:CAL:BUSY?") << "busy" << ok << QString() << none
                              << QByteArray("TRUE\n");
        QTest::newRow("busy with argument")
            << QByteArray(":VNA:CAL:BUSY? 1") << "busy" << invalid
            << "Calibration status queries do not accept an argument." << none << QByteArray();
        // Ownership depends on the question mark too: the query is answered by the client, but the
        // same header as a command is reported as not owned by it.
        QTest::newRow("busy as command is not ours")
            << QByteArray(":VNA:CAL:BUSY") << "busy" << unsupported
            << "Command is not owned by the Lumetra client." << none << QByteArray();
        // 0 and 100 lie just outside the range of 1 to 99, and 99 is its upper end.
        QTest::newRow("avg 0") << QByteArray(":VNA:ACQ:AVG 0") << "freq" << invalid << range << none
                               << QByteArray();
        QTest::newRow("avg 100") << QByteArray(":VNA:ACQ:AVG 100") << "freq" << invalid << range << none
                                 << QByteArray();
        QTest::newRow("avg 99") << QByteArray(":VNA:ACQ:AVG 99") << "freq" << ok << QString() << average
                                << QByteArray();
        QTest::newRow("avg abc") << QByteArray(":VNA:ACQ:AVG abc") << "freq" << invalid << notInteger << none
                                 << QByteArray();
        QTest::newRow("avg negative")
            << QByteArray(":VNA:ACQ:AVG -1") << "freq" << invalid << notInteger << none << QByteArray();
        // The two large values fail for different reasons. 4294967296 is 2^32 and does not fit an
        // unsigned 32-bit number, so it is no integer here. 4294967295 does fit and fails the
        // range check instead; read as a signed int it would be -1 and would slip past a test for
        // more than 99 alone.
        QTest::newRow("avg above 32 bits") << QByteArray(":VNA:ACQ:AVG 4294967296") << "freq" << invalid
                                           << notInteger << none << QByteArray();
        QTest::newRow("avg wraps negative as int")
            << QByteArray(":VNA:ACQ:AVG 4294967295") << "freq" << invalid << range << none << QByteArray();
        // The second command inherits the path :VNA:ACQ from the first, and it reads the state
        // that the first has just changed, hence 8. The line ends in a query, and the expected
        // action is None although AVG 99 alone asks for SetAverage.
        QTest::newRow("avg then query")
            << QByteArray(":VNA:ACQ:AVG 8;AVG?") << "freq" << ok << QString() << none << QByteArray("8\n");
        QTest::newRow("avg query with argument")
            << QByteArray(":VNA:ACQ:AVG? 3") << "freq" << invalid << "AVG? does not accept an argument."
            << none << QByteArray();
        QTest::newRow("single on") << QByteArray(":VNA:ACQ:SINGLE on") << "freq" << ok << QString() << control
                                   << QByteArray();
        QTest::newRow("single yes") << QByteArray(":VNA:ACQ:SING yes") << "freq" << invalid
                                    << "SINGLE accepts only TRUE/FALSE, ON/OFF, or 1/0." << none
                                    << QByteArray();
        // The query answers with the words TRUE or FALSE, whichever spelling of the switch was
        // used to set it.
        QTest::newRow("single query")
            << QByteArray(":VNA:ACQ:SING?") << "freq" << ok << QString() << none << QByteArray("FALSE\n");
        // RUN? is answered, as the row "run then query" shows, but STOP has no query form.
        QTest::newRow("stop query") << QByteArray(":VNA:ACQ:STOP?") << "freq" << unsupported
                                    << "STOP? is not a supported client query." << none << QByteArray();
        QTest::newRow("stop with argument") << QByteArray(":VNA:ACQ:STOP 1") << "freq" << invalid
                                            << "STOP does not accept an argument." << none << QByteArray();
        QTest::newRow("run with argument") << QByteArray(":VNA:ACQ:RUN 1") << "freq" << invalid
                                           << "RUN does not accept an argument." << none << QByteArray();
        // An argument is refused with the same message for the query as for the command, so the
        // text says RUN without a question mark.
        QTest::newRow("run query with argument")
            << QByteArray(":VNA:ACQ:RUN? 1") << "freq" << invalid << "RUN does not accept an argument."
            << none << QByteArray();
        QTest::newRow("run then query")
            << QByteArray(":VNA:ACQ:RUN;RUN?") << "freq" << ok << QString() << none << QByteArray("TRUE\n");
        QTest::newRow("sweep query cw")
            << QByteArray(":VNA:SWE?") << "cw" << ok << QString() << none << QByteArray("CW\n");
        QTest::newRow("sweep query frequency")
            << QByteArray(":VNA:SWE?") << "freq" << ok << QString() << none << QByteArray("FREQUENCY\n");
        QTest::newRow("sweep query power")
            << QByteArray(":VNA:SWE?") << "power" << ok << QString() << none << QByteArray("POWER\n");
        QTest::newRow("sweep query without mode")
            << QByteArray(":VNA:SWE?") << "default" << unsupported << "No applied sweep mode is available."
            << none << QByteArray();
        QTest::newRow("sweep query with argument")
            << QByteArray(":VNA:SWE? x") << "freq" << invalid << "SWEEP? does not accept an argument." << none
            << QByteArray();
        // The parameter itself is valid; it is the current range that makes the command fail.
        QTest::newRow("cw of infinite range")
            << QByteArray(":VNA:SWEEP CW") << "infinite" << invalid
            << "The current frequency range cannot be converted to CW." << none << QByteArray();
        QTest::newRow("preset") << QByteArray("*RST") << "default" << ok << QString()
                                << int(ClientScpiAction::Preset) << QByteArray();
        // For *RST the query form counts as InvalidParameter and shares its message with the
        // argument case, unlike the setup commands below, where the wrong form is Unsupported.
        QTest::newRow("preset query")
            << QByteArray("*RST?") << "default" << invalid
            << "*RST does not accept a query marker or argument." << none << QByteArray();
        QTest::newRow("preset with argument")
            << QByteArray("*RST 1") << "default" << invalid
            << "*RST does not accept a query marker or argument." << none << QByteArray();
        // *OPC? is answered by the client when it follows *RST on the same line. As with AVG, the
        // outcome then reports the reply and no action.
        QTest::newRow("preset then opc")
            << QByteArray("*RST;*OPC?") << "default" << ok << QString() << none << QByteArray("1\n");
        QTest::newRow("setup save query")
            << QByteArray("CLIENT:SETUP:SAVE? a.vnaz") << "default" << unsupported
            << "CLIENT:SETUP:SAVE is a command, not a query." << none << QByteArray();
        QTest::newRow("setup load command")
            << QByteArray("CLIENT:SETUP:LOAD a.vnaz") << "default" << unsupported
            << "CLIENT:SETUP:LOAD must use the LOAD? query form." << none << QByteArray();
        // The argument opens with a double quote and closes with an apostrophe, so it has no
        // matching pair and counts as having no path, the same as an empty pair of quotes.
        QTest::newRow("setup mismatched quotes") << QByteArray("CLIENT:SETUP:LOAD? \"a.vnaz\" 'b'")
                                                 << "default" << invalid << noPath << none << QByteArray();
        QTest::newRow("setup empty quotes")
            << QByteArray("CLIENT:SETUP:SAVE ''") << "default" << invalid << noPath << none << QByteArray();
        QTest::newRow("setup absolute path") << QByteArray("CLIENT:SETUP:SAVE '/etc/passwd'") << "default"
                                             << invalid << notSetupName << none << QByteArray();
        QTest::newRow("setup climbs out") << QByteArray("CLIENT:SETUP:LOAD? '../../x.vnaz'") << "default"
                                          << invalid << notSetupName << none << QByteArray();
        // The length 35 is needed because the constructor would otherwise stop at the NUL and pass
        // the harmless looking 'a.vnaz without its end. The text in front of the NUL has the right
        // suffix, so the check must look at the whole name.
        QTest::newRow("setup name cut by NUL")
            << QByteArray("CLIENT:SETUP:SAVE 'a.vnaz\0/../../x'", 35) << "default" << invalid << notSetupName
            << none << QByteArray();
        QTest::newRow("setup other suffix") << QByteArray("CLIENT:SETUP:SAVE 'notes.txt'") << "default"
                                            << invalid << notSetupName << none << QByteArray();
        QTest::newRow("unknown client command")
            << QByteArray("CLIENT:FOO?") << "default" << unsupported
            << "Client-owned command is not implemented." << none << QByteArray();
    }

    void evaluate()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, state);
        QFETCH(int, errorKind);
        QFETCH(QString, message);
        QFETCH(int, action);
        QFETCH(QByteArray, reply);

        const ClientScpiState before = namedState(state);
        const ClientScpiOutcome outcome = evaluateLine(line, before);
        // ok and errorKind must agree in each row, so the table needs only the error kind.
        QCOMPARE(outcome.ok, errorKind == int(ClientScpiError::None));
        QCOMPARE(int(outcome.errorKind), errorKind);
        QCOMPARE(outcome.message, message);
        QCOMPARE(int(outcome.action), action);
        QCOMPARE(outcome.reply, reply);
        // A refused row must not change the average count. This holds because the refused rows
        // contain a single command; lineStopsAtFirstFailure shows that earlier commands on a line
        // do keep their effect.
        if (!outcome.ok)
            QCOMPARE(outcome.state.averageCount, before.averageCount);
    }

    // Passes the state of one outcome into the next line, the way a session would, and checks
    // fields that the table has no columns for.
    void stateChanges()
    {
        const ClientScpiState freq = namedState(QStringLiteral("freq"));

        const ClientScpiOutcome average = evaluateLine(":VNA:ACQ:AVG 8", freq);
        QCOMPARE(average.state.averageCount, 8u);

        // Turning single sweep on also starts the acquisition and counts one trigger.
        // singleTriggered reports this for the one line, while singleTriggerCount goes on in the
        // state.
        const ClientScpiOutcome single = evaluateLine(":VNA:ACQ:SINGLE on", freq);
        QVERIFY(single.state.singleSweep);
        QVERIFY(single.state.running);
        QCOMPARE(single.state.singleTriggerCount, freq.singleTriggerCount + 1);
        QVERIFY(single.singleTriggered);

        // Leaving single-sweep mode keeps the acquisition running and triggers nothing.
        ClientScpiState inSingle = single.state;
        const ClientScpiOutcome continuous = evaluateLine(":VNA:ACQ:SINGLE OFF", inSingle);
        QVERIFY(!continuous.state.singleSweep);
        QVERIFY(continuous.state.running);
        QCOMPARE(continuous.state.singleTriggerCount, inSingle.singleTriggerCount);
        QVERIFY(!continuous.singleTriggered);

        const ClientScpiOutcome stop = evaluateLine(":VNA:ACQ:STOP", continuous.state);
        QVERIFY(!stop.state.running);

        // The CW frequency is the middle of the range: (1 GHz + 3 GHz) / 2 = 2 GHz, stored as both
        // start and stop. The sweep mode stays 1, which matches the "cw" state above.
        const ClientScpiOutcome cw = evaluateLine(":VNA:SWEEP cw", freq);
        QCOMPARE(int(cw.action), int(ClientScpiAction::ConvertToCw));
        QCOMPARE(cw.state.sweepMode, 1u);
        QCOMPARE(cw.state.startHz, 2e9);
        QCOMPARE(cw.state.stopHz, 2e9);
    }

    // Commands take effect one after the other and are not rolled back. AVG 5 is kept, AVG 100
    // fails, and RUN is not reached. The outcome still carries no action and no reply, so the
    // caller learns of AVG 5 from the state alone.
    void lineStopsAtFirstFailure()
    {
        const ClientScpiOutcome outcome = evaluateLine(":VNA:ACQ:AVG 5;AVG 100;RUN", namedState("freq"));
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("Average count must be between 1 and 99."));
        QCOMPARE(int(outcome.action), int(ClientScpiAction::None));
        QVERIFY(outcome.reply.isEmpty());
        QCOMPARE(outcome.state.averageCount, 5u);
        QVERIFY(!outcome.state.running);
    }

    void setupPaths_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("path");

        QTest::newRow("save bare") << QByteArray("CLIENT:SETUP:SAVE bench.vnaz")
                                   << int(ClientScpiAction::SaveSetup) << setupPath("bench.vnaz");
        // A doubled quote inside a quoted argument stands for one quote, so "a""b.vnaz" names the
        // file a"b.vnaz.
        QTest::newRow("load doubled quote") << QByteArray("CLIENT:SETUP:LOAD? \"a\"\"b.vnaz\"")
                                            << int(ClientScpiAction::LoadSetup) << setupPath("a\"b.vnaz");
        // Blanks at both ends are dropped, the one inside stays. The suffix matches in any case,
        // and the spelling of the name is kept for the file system.
        QTest::newRow("load apostrophes with blank")
            << QByteArray("CLIENT:SETUP:LOAD? ' my setup.VNAZ '") << int(ClientScpiAction::LoadSetup)
            << setupPath("my setup.VNAZ");
    }

    void setupPaths()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, action);
        QFETCH(QString, path);
        // An accepted setup line has no reply yet. It only names the action and the path, and the
        // work on the file remains to be done by whoever reads the outcome.
        const ClientScpiOutcome outcome = evaluateLine(line, ClientScpiState());
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(int(outcome.action), action);
        QCOMPARE(outcome.path, path);
        QVERIFY(outcome.reply.isEmpty());
        // The file must lie directly in the setup folder, not merely somewhere below it.
        QCOMPARE(QFileInfo(outcome.path).absolutePath(), QDir::cleanPath(clientSetupDirectory()));
    }

    // Names for the bare file name check. A name passes only if it cannot lead out of the folder
    // on any platform, so separators and drive letters of Windows are refused on other systems
    // too.
    void setupFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("plain") << "a.vnaz" << true;
        QTest::newRow("upper-case suffix") << "A.VNAZ" << true;
        // The two escaped bytes are the UTF-8 form of one letter, so letters outside ASCII and
        // inner blanks are allowed.
        QTest::newRow("blank and umlaut") << QString::fromUtf8("m\xc3\xa4 setup.vnaz") << true;
        QTest::newRow("suffix only") << ".vnaz" << false;
        QTest::newRow("other suffix") << "a.vna" << false;
        QTest::newRow("parent folder") << "../a.vnaz" << false;
        QTest::newRow("absolute") << "/tmp/a.vnaz" << false;
        QTest::newRow("sub folder") << "sub/a.vnaz" << false;
        QTest::newRow("backslash") << "..\\a.vnaz" << false;
        // There is no separator in this name; the colon alone has to be enough for the refusal.
        QTest::newRow("drive") << "C:a.vnaz" << false;
        QTest::newRow("control character") << "a\tb.vnaz" << false;
        // The explicit length keeps the part after the NUL. Both halves end in .vnaz, so a test of
        // the suffix alone would let the name pass.
        QTest::newRow("NUL") << QString::fromUtf8("a.vnaz\0/x.vnaz", 14) << false;
        // 300 letters and the suffix make 305 characters, more than the 255 bytes that common file
        // systems allow for one name.
        QTest::newRow("too long") << QString(300, QLatin1Char('x')) + ".vnaz" << false;
    }

    void setupFileName()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(isClientSetupFileName(name), accepted);
    }

    // Setup requests that go on to the device. sent is the exact line to forward; it stays empty
    // when the request is refused and also when the line is no setup request, which is told apart
    // by isSetup.
    void deviceSetupRequests_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("isSetup");
        QTest::addColumn<int>("errorKind");
        QTest::addColumn<QByteArray>("sent");

        const int none = int(ClientScpiError::None);
        const int invalid = int(ClientScpiError::InvalidParameter);
        const int unsupported = int(ClientScpiError::Unsupported);
        QTest::newRow("not a setup") << QByteArray(":VNA:ACQ:POIN?") << false << none << QByteArray();
        // The line is rewritten, not passed through: a fixed header, the folder put in front of
        // the name, and double quotes whatever the client used. The next rows reach the same form
        // from apostrophes, a lower-case short header and a name without quotes.
        QTest::newRow("save bare") << QByteArray(":DEVice:SETUP:SAVE \"bench.setup\"") << true << none
                                   << QByteArray(":DEVice:SETUP:SAVE \"/srv/lumetra/data/bench.setup\"\n");
        QTest::newRow("load bare, short form")
            << QByteArray("dev:setup:load? 'My Bench.SETUP'") << true << none
            << QByteArray(":DEVice:SETUP:LOAD? \"/srv/lumetra/data/My Bench.SETUP\"\n");
        QTest::newRow("after a path") << QByteArray(":DEV:SETUP:SAVE bench.setup") << true << none
                                      << QByteArray(":DEVice:SETUP:SAVE \"/srv/lumetra/data/bench.setup\"\n");
        // Both verbs must refuse the same names, so each case is added once for SAVE and once for
        // LOAD?. The question mark is part of the verb because loading exists only as a query.
        for (const char *verb : {"SAVE", "LOAD?"}) {
            const QByteArray head = QByteArray(":DEV:SETUP:") + verb + ' ';
            QTest::newRow(QByteArray(verb + QByteArray(" absolute")).constData())
                << head + "'/etc/x.setup'" << true << invalid << QByteArray();
            QTest::newRow(QByteArray(verb + QByteArray(" climbs out")).constData())
                << head + "'../../x.setup'" << true << invalid << QByteArray();
            QTest::newRow(QByteArray(verb + QByteArray(" sub folder")).constData())
                << head + "\"sub/x.setup\"" << true << invalid << QByteArray();
            QTest::newRow(QByteArray(verb + QByteArray(" backslash")).constData())
                << head + "'..\\x.setup'" << true << invalid << QByteArray();
            // The count of 18 covers the quotes and the text behind the NUL, which a plain string
            // literal would lose.
            QTest::newRow(QByteArray(verb + QByteArray(" NUL")).constData())
                << head + QByteArray("'x.setup\0/../../y'", 18) << true << invalid << QByteArray();
            // The device folder takes .setup files only; the client's own .vnaz suffix is refused
            // here.
            QTest::newRow(QByteArray(verb + QByteArray(" other suffix")).constData())
                << head + "'current.vnaz'" << true << invalid << QByteArray();
            QTest::newRow(QByteArray(verb + QByteArray(" no name")).constData())
                << head + "''" << true << invalid << QByteArray();
            // The name has a stem and the right suffix, yet the leading dot makes it a hidden file
            // on Unix, and it is refused.
            QTest::newRow(QByteArray(verb + QByteArray(" hidden")).constData())
                << head + "'.setup.setup'" << true << invalid << QByteArray();
        }
        QTest::newRow("save as a query")
            << QByteArray(":DEV:SETUP:SAVE? 'a.setup'") << true << unsupported << QByteArray();
        QTest::newRow("load without query")
            << QByteArray(":DEV:SETUP:LOAD 'a.setup'") << true << unsupported << QByteArray();
        QTest::newRow("unknown leaf")
            << QByteArray(":DEV:SETUP:DELETE 'a.setup'") << true << unsupported << QByteArray();
        // A setup request must be the only command on its line, even if the other commands are
        // harmless, since the forwarded line holds one command only.
        QTest::newRow("not alone") << QByteArray("*CLS;:DEV:SETUP:SAVE 'a.setup'") << true << unsupported
                                   << QByteArray();
        // The second command inherits :DEV:SETUP from the first, so a search of the text for the
        // full header would miss it.
        QTest::newRow("relative second command")
            << QByteArray(":DEV:SETUP:SAVE 'a.setup';LOAD? '/etc/b'") << true << unsupported << QByteArray();
    }

    void deviceSetupRequests()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, isSetup);
        QFETCH(int, errorKind);
        QFETCH(QByteArray, sent);
        const ParsedScpiRequest request = parseScpiRequest(line);
        QVERIFY2(request.ok, qPrintable(request.error));
        // The folder ends in a slash here, and the expected lines and paths show that it must not
        // be doubled.
        const DeviceSetupRequest setup =
            checkDeviceSetupRequest(request, QStringLiteral("/srv/lumetra/data/"));
        QCOMPARE(setup.isSetup, isSetup);
        // A line that is no setup request has the error kind None and still ok false, so callers
        // have to look at isSetup first.
        QCOMPARE(setup.ok, isSetup && errorKind == int(ClientScpiError::None));
        QCOMPARE(int(setup.errorKind), errorKind);
        QCOMPARE(setup.line, sent);
        // The rewritten line goes through the parser again. If the quoting failed, a name could
        // split it into more than one command.
        if (setup.ok) {
            QCOMPARE(setup.load, line.toUpper().contains("LOAD?"));
            // What the server runs is one command that names the same file.
            const ParsedScpiRequest forwarded = parseScpiRequest(setup.line);
            QVERIFY(forwarded.ok);
            QCOMPARE(forwarded.commands.size(), 1);
            QCOMPARE(QFileInfo(setup.path).absolutePath(), QStringLiteral("/srv/lumetra/data"));
        } else if (isSetup) {
            QVERIFY(!setup.message.isEmpty());
        }
    }

    // The folder ends up inside the quoted argument too, so its own characters matter. A double
    // quote would end the argument, a semicolon separates commands, and # introduces block data in
    // SCPI. Such folders are refused, although the file name itself is fine.
    void deviceSetupFolderMustQuote()
    {
        const ParsedScpiRequest request = parseScpiRequest(":DEV:SETUP:SAVE a.setup");
        for (const QString &folder :
             {QStringLiteral("/srv/a\"b"), QStringLiteral("/srv/a;b"), QStringLiteral("/srv/a#b")}) {
            const DeviceSetupRequest setup = checkDeviceSetupRequest(request, folder);
            QVERIFY2(!setup.ok, qPrintable(folder));
            QCOMPARE(int(setup.errorKind), int(ClientScpiError::InvalidParameter));
        }
    }
};

namespace {
// Registers the class during static initialisation, before main walks the list. The value is not
// read; the unnamed namespace lets other test files use the same name.
const bool registered = registerScpiForwardTest<TestClientOwned>();
}

#include "tst_clientowned.moc"
