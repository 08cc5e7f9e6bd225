/*
 * Pins down how limit table cells are parsed, formatted, checked and stored as CSV. Rows are lists
 * of five strings: type, begin and end stimulus, begin and end response. The cell parsers feed the
 * row check, which decides which rows become limit segments and which stop a CSV write or read.
 * The response unit follows the display format of the trace, while the stimulus kind chooses
 * frequency, power or time. Exact error texts and row numbers are compared, so rewording a message
 * in the code under test breaks cases here.
 */
#include "files/limittable.h"
#include "files/limittablecsv.h"
#include "filestests.h"
#include "traces/traceformatinfo.h"

#include <QTest>

namespace {
// Greek mu and the micro sign look alike but are different code points. The parser has to accept
// both, while the formatter writes the Greek one.
const QString kMu = QStringLiteral("\u03bc");
const QString kMicroSign = QStringLiteral("\u00b5");
const QString kDegree = QStringLiteral("\u00b0");

// Puts the header in front, so the first line of body is CSV row 2 in error messages. The body
// keeps its own line endings, which lets cases mix CRLF and LF.
QByteArray csv(const QByteArray &body)
{
    return "Type,Begin Stimulus,End Stimulus,Begin Response,End Response\r\n" + body;
}

// The remaining fields keep their defaults, under which the reader accepts up to 100 data rows and
// does not fail on foreign response units.
LimitTableCsvOptions options(int kind = LimitStimulusFrequency)
{
    LimitTableCsvOptions o;
    o.stimulusKind = kind;
    return o;
}
} // namespace

class TestLimitTable : public QObject
{
    Q_OBJECT

private slots:
    // Kinds 0, 1 and 2 are frequency, power and time. Stimulus cells are scaled to the base unit,
    // so 1.5 GHz gives 1.5e9 and 5us gives 5e-6. Prefix and unit may follow the number with or
    // without a space, in any case.
    void parsesStimulusCells_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("GHz spaced") << "1.5 GHz" << 0 << true << 1.5e9;
        QTest::newRow("ghz lower") << "1.5ghz" << 0 << true << 1.5e9;
        QTest::newRow("exponent kHz") << "+2e3kHz" << 0 << true << 2e6;
        QTest::newRow("bare") << " 100 " << 0 << true << 100.0;
        // The sign is refused for frequency but accepted for power, where -10 dBm is an ordinary
        // level.
        QTest::newRow("negative frequency") << "-1MHz" << 0 << false << 0.0;
        QTest::newRow("trailing word") << "1 GHz x" << 0 << false << 0.0;
        // A unit of another kind makes the cell invalid; it is not dropped to leave a bare 5.
        QTest::newRow("power in frequency") << "5 dBm" << 0 << false << 0.0;
        QTest::newRow("negative power") << "-10dBm" << 1 << true << -10.0;
        QTest::newRow("negative power bare") << "-10" << 1 << true << -10.0;
        QTest::newRow("Hz in time") << "1Hz" << 2 << false << 0.0;
        QTest::newRow("us") << "5us" << 2 << true << 5e-6;
        QTest::newRow("greek mu") << QString(QStringLiteral("5") + kMu + QStringLiteral("s")) << 2 << true
                                  << 5e-6;
        QTest::newRow("micro sign") << QString(QStringLiteral("5") + kMicroSign + QStringLiteral("s")) << 2
                                    << true << 5e-6;
        QTest::newRow("ns") << "3ns" << 2 << true << 3e-9;
        // The parser treats an unknown kind as time, unlike the formatter, which writes Hz for
        // one.
        QTest::newRow("unknown kind parses as time") << "2ms" << 7 << true << 2e-3;
        // 1e308 is a valid double, but times 1e9 it is out of range, so the finite check has to
        // come after scaling.
        QTest::newRow("overflow") << "1e308GHz" << 0 << false << 0.0;
    }
    void parsesStimulusCells()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(bool, ok);
        QFETCH(double, value);
        double v = -1;
        QCOMPARE(parseLimitStimulusValue(text, kind, &v), ok);
        // The output value is compared only on success; a failed parse promises nothing about it
        // here.
        if (ok)
            QCOMPARE(v, value);
    }

    // Response cells are not scaled: the number stays as typed and the unit is returned beside it
    // as a code. So 3 rad gives 3.0 with unit 3, and 2ns gives 2.0 with unit 6, not 2e-9.
    void parsesResponseCells_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("unit");
        QTest::addColumn<bool>("hasUnit");
        QTest::newRow("dB") << " -3dB " << true << -3.0 << 1 << true;
        QTest::newRow("deg") << "3 deg" << true << 3.0 << 2 << true;
        QTest::newRow("degree sign") << QString(QStringLiteral("3") + kDegree) << true << 3.0 << 2 << true;
        QTest::newRow("rad not converted") << "3 rad" << true << 3.0 << 3 << true;
        QTest::newRow("ohm any case") << "50 OHM" << true << 50.0 << 4 << true;
        QTest::newRow("siemens") << "3 S" << true << 3.0 << 5 << true;
        QTest::newRow("ns") << "2ns" << true << 2.0 << 6 << true;
        // Unit 0 also stands for unitless, so hasUnit is what tells a caller that no unit was
        // typed.
        QTest::newRow("bare") << "7" << true << 7.0 << 0 << false;
        // An unknown unit fails the whole cell, although the number in front is readable.
        QTest::newRow("unknown unit") << "3 mV" << false << 0.0 << 0 << false;
    }
    void parsesResponseCells()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        double v = 0;
        int unit = -1;
        bool hasUnit = false;
        QCOMPARE(parseLimitResponseValue(text, &v, &unit, &hasUnit), ok);
        if (ok) {
            QTEST(v, "value");
            QTEST(unit, "unit");
            QTEST(hasUnit, "hasUnit");
        }
    }

    // The column kindOrUnit holds a stimulus kind when stimulus is true and a response unit
    // otherwise. The column current is the text already in the cell, whose unit the stimulus
    // formatter tries to keep.
    void formatsValues_data()
    {
        QTest::addColumn<bool>("stimulus");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("kindOrUnit");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        QTest::newRow("GHz by magnitude") << true << 1.5e9 << 0 << QString() << "1.5GHz";
        // Without the current text this value would print as 1.5GHz; the MHz typed before wins,
        // giving 1.5e9 / 1e6 = 1500.
        QTest::newRow("keeps user unit") << true << 1.5e9 << 0 << "1500 MHz"
                                         << "1500MHz";
        QTest::newRow("kHz kept") << true << 1e3 << 0 << "1 kHz"
                                  << "1kHz";
        // Text without a readable unit falls back to choosing by magnitude, so 1000 becomes 1kHz.
        QTest::newRow("garbage current") << true << 1e3 << 0 << "abc"
                                         << "1kHz";
        QTest::newRow("Hz kept") << true << 1e3 << 0 << "1000 Hz"
                                 << "1000Hz";
        QTest::newRow("zero Hz") << true << 0.0 << 0 << QString() << "0Hz";
        QTest::newRow("zero dBm") << true << 0.0 << 1 << QString() << "0dBm";
        QTest::newRow("zero s") << true << 0.0 << 2 << QString() << "0s";
        // The prefix is the one that keeps the number at 1 or more: 2.5e-7 s is 250ns, not 0.25 of
        // the next unit up.
        QTest::newRow("ns") << true << 2.5e-7 << 2 << QString() << "250ns";
        QTest::newRow("micro") << true << 5e-6 << 2 << QString() << QString(QStringLiteral("5") + kMu + "s");
        // With an unknown kind the value is not scaled by magnitude either, so 2e9 is written out
        // in full.
        QTest::newRow("unknown kind keeps Hz") << true << 2e9 << 9 << QString() << "2000000000Hz";
        QTest::newRow("dB") << false << 12.5 << 1 << QString() << "12.5dB";
        QTest::newRow("degree") << false << -3.0 << 2 << QString() << QString(QStringLiteral("-3") + kDegree);
        // Six decimals are kept, so 4e-7 rounds to 0.000000 and the trailing zeros and point are
        // dropped. The negative twin keeps its sign and comes out as -0.
        QTest::newRow("tiny") << false << 0.0000004 << 0 << QString() << "0";
        QTest::newRow("tiny negative") << false << -0.0000004 << 0 << QString() << "-0";
        // Stripping trailing zeros must stop at the decimal point, or 100 would turn into 1.
        QTest::newRow("integer") << false << 100.0 << 0 << QString() << "100";
    }
    void formatsValues()
    {
        QFETCH(bool, stimulus);
        QFETCH(double, value);
        QFETCH(int, kindOrUnit);
        QFETCH(QString, current);
        const QString text = stimulus ? formatLimitStimulusValue(value, kindOrUnit, current)
                                      : formatLimitResponseValue(value, kindOrUnit);
        QTEST(text, "expected");
    }

    // Status 0 is a usable row, 1 an incomplete one and 2 an error. Column is the zero-based cell
    // to point at, or -1 when no single cell is to blame.
    void checksRows_data()
    {
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("message");
        QTest::newRow("complete") << QStringList{" max ", "1GHz", "2GHz", "-3dB", "-3dB"} << 0 << -1
                                  << QString();
        // A segment may start and end at the same stimulus; only begin greater than end is an
        // error.
        QTest::newRow("equal stimuli")
            << QStringList{"MIN", "1GHz", "1GHz", "0", "0"} << 0 << -1 << QString();
        // An empty cell makes the row incomplete and gives no message, so a half-typed row is not
        // shown as wrong.
        QTest::newRow("incomplete") << QStringList{"MAX", "1GHz", "2GHz", "", "1"} << 1 << -1 << QString();
        QTest::newRow("four cells") << QStringList{"MAX", "1", "2", "3"} << 2 << -1
                                    << "row must contain exactly five columns";
        // The type is bad too, yet the line break in column 1 is reported: that check covers the
        // cells before the type is looked at.
        QTest::newRow("line break first") << QStringList{"bad", "1\r2", "2", "3", "3"} << 2 << 1
                                          << "Begin Stimulus cannot contain a line break";
        QTest::newRow("bad type") << QStringList{"MID", "1", "2", "3", "3"} << 2 << 0
                                  << "Type must be MIN, MAX, or OFF";
        // OFF rows take no part in limits but must still hold valid cells.
        QTest::newRow("off type still checked")
            << QStringList{"OFF", "-1Hz", "2", "3", "3"} << 2 << 1 << "invalid value in Begin Stimulus";
        QTest::newRow("wrong stimulus unit")
            << QStringList{"MAX", "1 dBm", "2", "3", "3"} << 2 << 1 << "invalid value in Begin Stimulus";
        QTest::newRow("bad response unit")
            << QStringList{"MAX", "1", "2", "3 mV", "3"} << 2 << 3 << "invalid value in Begin Response";
        // The message names Begin first, but the cell marked is the end stimulus, column 2.
        QTest::newRow("reversed") << QStringList{"MAX", "2GHz", "1GHz", "3", "3"} << 2 << 2
                                  << "Begin Stimulus cannot exceed End Stimulus";
        // Both bounds are inclusive.
        QTest::newRow("response 500") << QStringList{"MAX", "1", "2", "500", "-500"} << 0 << -1 << QString();
        // The comparison uses the parsed number, not its six-decimal text: 500.0000001 would print
        // as 500 but is still out of range.
        QTest::newRow("response above") << QStringList{"MAX", "1", "2", "0", "500.0000001"} << 2 << 4
                                        << "End Response must be between -500 and 500";
        // The row check accepts any known response unit. Comparing it with the unit of the table
        // is left to the CSV reader's unit check.
        QTest::newRow("siemens in dB table")
            << QStringList{"MAX", "1", "2", "3 S", "3"} << 0 << -1 << QString();
    }
    void checksRows()
    {
        QFETCH(QStringList, row);
        // Format 0 gives a dB table with the range -500 to 500 that the rows above rely on.
        const LimitRowCheck check =
            validateLimitRow(row, limitResponseSpecForFormat(0), LimitStimulusFrequency);
        QTEST(check.status, "status");
        QTEST(check.column, "column");
        QTEST(check.message, "message");
    }

    void buildsSegments()
    {
        // Two of the seven rows yield segments. The OFF, incomplete, reversed, empty and
        // out-of-range ones are skipped without an error, so a table still being edited can be
        // passed in.
        const QList<LimitTableRow> rows{
            {"MAX", "1GHz", "2GHz", "-3dB", "-1dB"},
            {"OFF", "1GHz", "2GHz", "0", "0"},
            {"min", "2 GHz", "2GHz", "-20", "-10"},
            {"MAX", "1GHz", "2GHz", "", "1"},  // incomplete
            {"MAX", "3GHz", "2GHz", "1", "1"}, // reversed
            {},                                // no cells
            {"MIN", "100", "200", "600", "0"}, // out of range
        };
        const QList<LimitSegment> segments = buildLimitSegments(rows, limitResponseSpecForFormat(0), 0);
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments.at(0).beginStimulus, 1e9);
        QCOMPARE(segments.at(0).endStimulus, 2e9);
        QCOMPARE(segments.at(0).beginResponse, -3.0);
        QCOMPARE(segments.at(0).endResponse, -1.0);
        QVERIFY(segments.at(0).isMax);
        // Segments keep row order, so index 1 is the lower-case min row. It begins and ends at 2
        // GHz, and this zero-width segment is kept.
        QCOMPARE(segments.at(1).beginStimulus, 2e9);
        QCOMPARE(segments.at(1).endResponse, -10.0);
        QVERIFY(!segments.at(1).isMax);
    }

    // The response column of a trace's limit table per display format: the unit its cells are
    // rewritten to when the format changes, and the editor's step.
    void responseColumnPerFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("cell");
        QTest::newRow("0 magnitude dB") << 0 << int(LimitUnitDb) << 0.1 << "-2.5dB";
        QTest::newRow("1 linear") << 1 << int(LimitUnitNone) << 0.01 << "-2.5";
        QTest::newRow("2 phase") << 2 << int(LimitUnitDegree) << 1.0 << "-2.5" + kDegree;
        QTest::newRow("3 phase rad") << 3 << int(LimitUnitRad) << 0.01 << "-2.5rad";
        QTest::newRow("4 unwrapped phase") << 4 << int(LimitUnitDegree) << 1.0 << "-2.5" + kDegree;
        QTest::newRow("5 real") << 5 << int(LimitUnitNone) << 0.01 << "-2.5";
        QTest::newRow("6 imaginary") << 6 << int(LimitUnitNone) << 0.01 << "-2.5";
        QTest::newRow("7 SWR") << 7 << int(LimitUnitNone) << 0.01 << "-2.5";
        QTest::newRow("8 return loss") << 8 << int(LimitUnitDb) << 0.1 << "-2.5dB";
        QTest::newRow("9 Smith R+jX") << 9 << int(LimitUnitOhm) << 0.01 << "-2.5\u03a9";
        QTest::newRow("10 Smith G+jB") << 10 << int(LimitUnitSiemens) << 0.01 << "-2.5S";
        QTest::newRow("11 Smith lin/phase") << 11 << int(LimitUnitNone) << 0.1 << "-2.5";
        QTest::newRow("12 Smith log/phase") << 12 << int(LimitUnitDb) << 0.1 << "-2.5dB";
        QTest::newRow("13 Smith re/im") << 13 << int(LimitUnitNone) << 0.1 << "-2.5";
        QTest::newRow("14 polar") << 14 << int(LimitUnitNone) << 0.1 << "-2.5";
        // The four time domain formats share one unitless column with the coarser step.
        for (int f = 15; f <= 18; ++f)
            QTest::addRow("%d time domain", f) << f << int(LimitUnitNone) << 0.1 << "-2.5";
        QTest::newRow("19 group delay") << 19 << int(LimitUnitNs) << 0.01 << "-2.5ns";
        // Count is one past the last format and takes the fallback: unitless, step 0.1.
        QTest::newRow("no format") << TraceFormats::Count << int(LimitUnitNone) << 0.1 << "-2.5";
    }

    void responseColumnPerFormat()
    {
        QFETCH(int, format);
        const LimitResponseSpec response = limitResponseSpecForFormat(format);
        QTEST(response.unit, "unit");
        QTEST(response.step, "step");
        // Range and decimals do not depend on the format; unit and step do.
        QCOMPARE(response.minimum, -500.0);
        QCOMPARE(response.maximum, 500.0);
        QCOMPARE(response.decimals, 6);
        QTEST(limitResponseUnitForFormat(format), "unit");
        // One response cell has a unit and the other is bare, and both must end up with the unit
        // of the format. The number is not converted: -2.5 dB becomes -2.5rad for format 3.
        const QList<LimitTableRow> rows = normalizeLimitTableRows(
            {{"MAX", "1 MHz", "2 MHz", "-2.5 dB", "-2.5"}}, limitResponseUnitForFormat(format));
        QTEST(rows.at(0).at(3), "cell");
        QTEST(rows.at(0).at(4), "cell");
    }

    void unitsAndDefaults()
    {
        QCOMPARE(limitResponseSpecForFormat(19).unit, int(LimitUnitNs));
        QCOMPARE(limitResponseSpecForFormat(2).step, 1.0);
        // An index outside the known formats gets the fallback step instead of reading past a
        // table.
        QCOMPARE(limitResponseSpecForFormat(99).step, 0.1);
        QCOMPARE(limitResponseUnitLabel(0), QStringLiteral("unitless"));
        QCOMPARE(limitResponseUnitLabel(42), QStringLiteral("unitless"));
        QCOMPARE(limitStimulusKindName(5), QStringLiteral("frequency"));
        // The first argument is the response unit and the second the stimulus kind: (1, 0) gives
        // 0Hz with 0dB, while (0, 1) gives 0dBm with plain 0.
        QCOMPARE(defaultLimitTableRows(1, 0), (QList<LimitTableRow>{{"OFF", "0Hz", "0Hz", "0dB", "0dB"}}));
        QCOMPARE(defaultLimitTableRows(0, 1), (QList<LimitTableRow>{{"OFF", "0dBm", "0dBm", "0", "0"}}));
        // Stimulus cells stay as typed, including the space in 1 MHz. In the response cells 3 deg
        // is relabelled 3dB, and abc, which has no number, is left for the row check to report.
        // The second row has three cells and is padded with empty ones to five.
        const QList<LimitTableRow> normalized =
            normalizeLimitTableRows({{"MAX", "1 MHz", "2", "3 deg", "abc"}, {"MIN", "1", "2"}}, LimitUnitDb);
        QCOMPARE(normalized.at(0), (LimitTableRow{"MAX", "1 MHz", "2", "3dB", "abc"}));
        QCOMPARE(normalized.at(1), (LimitTableRow{"MIN", "1", "2", "", ""}));
    }

    void csvRoundTrip()
    {
        const QList<LimitTableRow> rows{{"max", "1GHz", "2GHz", "-3dB", "-3dB"},
                                        {" MIN ", "1,5", "2", "", ""},
                                        {"OFF", "0Hz", "0Hz", "0dB", "0dB"}};
        QByteArray bytes;
        QString error;
        // A comma in a stimulus cell is not a number, so that row fails the check.
        QVERIFY(!writeLimitTableCsv(rows, &bytes, &error, 100, 0));
        // Row numbers count the header as row 1, so the second data row is row 3, the number a
        // user sees in a spreadsheet.
        QCOMPARE(error, QStringLiteral("Row 3, Begin Stimulus: invalid value in Begin Stimulus"));
        // The first row was valid, but a failed write hands out no partial text.
        QVERIFY(bytes.isEmpty());

        const QList<LimitTableRow> good{{"max", "1GHz", "2GHz", "-3dB", "-3dB"},
                                        {" MIN ", "1 MHz", "2MHz", "", ""}};
        QVERIFY(writeLimitTableCsv(good, &bytes, &error, 100, 0));
        // The writer adds a UTF-8 byte order mark and CRLF and copies the cells as they are,
        // spaces around MIN included. Incomplete rows are written as well, so unfinished work can
        // be saved.
        QCOMPARE(bytes,
                 QByteArray("\xEF\xBB\xBF") + csv("max,1GHz,2GHz,-3dB,-3dB\r\n MIN ,1 MHz,2MHz,,\r\n"));
        QList<LimitTableRow> back;
        QVERIFY2(parseLimitTableCsv(bytes, &back, &error, options()), qPrintable(error));
        // Reading trims the type and makes it upper case, so the round trip keeps the meaning of a
        // row but not its exact text.
        QCOMPARE(back, (QList<LimitTableRow>{{"MAX", "1GHz", "2GHz", "-3dB", "-3dB"},
                                             {"MIN", "1 MHz", "2MHz", "", ""}}));

        // An empty table is written as one default OFF row, because the reader rejects a file that
        // has only a header.
        QVERIFY(writeLimitTableCsv({}, &bytes, &error, 100, 0));
        QCOMPARE(bytes, QByteArray("\xEF\xBB\xBF") + csv("OFF,0Hz,0Hz,0dB,0dB\r\n"));
        // One row more than the limit of 100 passed to the writer.
        QList<LimitTableRow> tooMany;
        for (int i = 0; i < 101; ++i)
            tooMany.append({"MAX", "1", "2", "0", "0"});
        QVERIFY(!writeLimitTableCsv(tooMany, &bytes, &error, 100, 0));
        QCOMPARE(error, QStringLiteral("CSV can contain at most 100 data rows"));
        QVERIFY(!writeLimitTableCsv({{"MAX", "1", "2", "0", "600"}}, &bytes, &error, 100, 0));
        // The column name appears twice because the row check's own message follows the row and
        // column prefix.
        QCOMPARE(error, QStringLiteral("Row 2, End Response: End Response must be between -500 and 500"));
    }

    void csvQuoting()
    {
        // A comma or a quote in a cell forces quoting, and inner quotes are doubled. Outer spaces
        // alone do not.
        QCOMPARE(csvQuoteLimitCell(QStringLiteral("a,b")), QStringLiteral("\"a,b\""));
        QCOMPARE(csvQuoteLimitCell(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
        QCOMPARE(csvQuoteLimitCell(QStringLiteral(" a ")), QStringLiteral(" a "));
        QStringList cells;
        // Quotes may open in the middle of a cell: x"a""b" reads as xa"b, with the doubled quote
        // giving one. The comma inside the first quoted part does not split the cell.
        QVERIFY(splitLimitCsvLine(QStringLiteral("\"1,5\",x\"a\"\"b\""), &cells));
        QCOMPARE(cells, (QStringList{"1,5", "xa\"b"}));
        // A quote still open at the end of the line makes the split fail instead of returning the
        // cells found so far.
        QVERIFY(!splitLimitCsvLine(QStringLiteral("a,\"b"), &cells));
    }

    void csvReadErrors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray() << "CSV header is missing";
        // Lines holding nothing but spaces count as blank and are passed over in the search for
        // the header.
        QTest::newRow("blank lines") << QByteArray("\r\n  \n\n") << "CSV header is missing";
        QTest::newRow("header only") << csv("") << "CSV file contains no data rows";
        QTest::newRow("four header cells") << QByteArray("Type,Begin Stimulus,End Stimulus,Begin Response\n")
                                           << "CSV row 1 must contain exactly five columns";
        QTest::newRow("wrong header")
            << QByteArray("Type,Start,End Stimulus,Begin Response,End Response\nMAX,1,2,3,3\n")
            << "CSV row 1: header must be Type, Begin Stimulus, End Stimulus, Begin Response, End Response";
        // Blank lines are skipped but still counted: the header is on row 3 and the bad type on
        // row 4, so the number matches what an editor shows.
        QTest::newRow("bad type after blanks")
            << QByteArray("\n\nType,Begin Stimulus,End Stimulus,Begin Response,End Response\nMID,1,2,3,3\n")
            << "CSV row 4, Type: Type must be MIN, MAX, or OFF";
        // The failed split is reported with the same message as a wrong cell count.
        QTest::newRow("open quote") << csv("MAX,\"1,2,3,3\n")
                                    << "CSV row 2 must contain exactly five columns";
        QTest::newRow("six cells") << csv("MAX,1,2,3,3,3\n") << "CSV row 2 must contain exactly five columns";
        QTest::newRow("negative frequency")
            << csv("MAX,-1MHz,2,3,3\n") << "CSV row 2, Begin Stimulus: invalid value in Begin Stimulus";
        // A carriage return without a line feed does not end a row. It stays in the cell, where
        // the row check turns it down.
        QTest::newRow("lone CR stays in line")
            << csv("MAX,1\r2,2,3,3\n")
            << "CSV row 2, Begin Stimulus: Begin Stimulus cannot contain a line break";
        // One byte over 1024 * 1024. The size has to be tested before parsing, since these spaces
        // would otherwise give the missing header error.
        QTest::newRow("oversize") << QByteArray(1048577, ' ') << "CSV file exceeds the 1048576 byte limit";
    }
    void csvReadErrors()
    {
        QFETCH(QByteArray, data);
        // The list starts with a marker row to show that a failed read leaves the caller's table
        // untouched.
        QList<LimitTableRow> rows{{"keep"}};
        QString error;
        QVERIFY(!parseLimitTableCsv(data, &rows, &error, options()));
        QTEST(error, "error");
        QCOMPARE(rows, (QList<LimitTableRow>{{"keep"}}));
    }

    void csvReadLimitsAndLayout()
    {
        QList<LimitTableRow> rows;
        QString error;
        // Exactly at the byte limit passes the size check.
        QByteArray exact = csv("max,1GHz,2GHz,,\n");
        // Padding with line feeds brings the file to exactly 1048576 bytes; the blank lines they
        // form add no rows.
        exact.append(QByteArray(1048576 - exact.size(), '\n'));
        QVERIFY2(parseLimitTableCsv(exact, &rows, &error, options()), qPrintable(error));
        QCOMPARE(rows, (QList<LimitTableRow>{{"MAX", "1GHz", "2GHz", "", ""}}));

        QByteArray body;
        for (int i = 0; i < 100; ++i)
            body += "MAX,1,2,0,0\n";
        QVERIFY(parseLimitTableCsv(csv(body), &rows, &error, options()));
        QCOMPARE(rows.size(), 100);
        // The 101st data row fails the whole read; the table is not cut to the first hundred.
        QVERIFY(!parseLimitTableCsv(csv(body + "MIN,1,2,0,0\n"), &rows, &error, options()));
        QCOMPARE(error, QStringLiteral("CSV can contain at most 100 data rows"));

        // The header is matched after removing the byte order mark and outer spaces, and without
        // regard to case. The blank line is counted, which puts the quoted row on row 3.
        const QByteArray loose =
            "\xEF\xBB\xBF type , BEGIN STIMULUS ,End Stimulus,begin response,End Response\n"
            "\n \"a\"\"b\" ,1,2,3,3\n";
        QVERIFY(!parseLimitTableCsv(loose, &rows, &error, options()));
        QCOMPARE(error, QStringLiteral("CSV row 3, Type: Type must be MIN, MAX, or OFF"));
        // Spaces inside the quotes are trimmed from the type too, so the quoted Min with a leading
        // space is read as MIN.
        QVERIFY(parseLimitTableCsv(QByteArray(loose).replace("\"a\"\"b\"", "\" Min\""), &rows, &error,
                                   options()));
        QCOMPARE(rows.first().first(), QStringLiteral("MIN"));
    }

    void csvUnitCheck()
    {
        LimitTableCsvOptions o = options();
        o.checkResponseUnits = true;
        o.responseUnit = LimitUnitDb;
        const QByteArray data = csv("MAX,1,2,3deg,3\nMIN,1,2,3dB,4 S\n");
        QList<LimitTableRow> rows;
        // Starts with a junk entry, so the count of two below also proves that the reader replaces
        // the list instead of adding to it.
        QList<LimitUnitConflict> conflicts{{9, 9, 9, 9}};
        QString error;
        // A foreign unit is not an error by default: the rows are returned and the conflicts are
        // listed beside them, leaving the decision to the caller.
        QVERIFY(parseLimitTableCsv(data, &rows, &error, o, &conflicts));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(conflicts.size(), 2);
        // Row counts the header as 1, but column is zero-based, so (2, 3) is Begin Response of the
        // first data row. The bare 3 next to it has no unit and raises no conflict.
        QCOMPARE(conflicts.at(0).row, 2);
        QCOMPARE(conflicts.at(0).column, 3);
        QCOMPARE(conflicts.at(0).foundUnit, int(LimitUnitDegree));
        QCOMPARE(conflicts.at(0).expectedUnit, int(LimitUnitDb));
        QCOMPARE(conflicts.at(1).row, 3);
        QCOMPARE(conflicts.at(1).column, 4);

        // The same data now fails at its first mismatch, 3deg in row 2. The conflict list is
        // optional and may be null.
        o.unitMismatchIsError = true;
        QVERIFY(!parseLimitTableCsv(data, &rows, &error, o, nullptr));
        QCOMPARE(error, QStringLiteral("CSV row 2, Begin Response: unit ") + kDegree +
                            QStringLiteral(" does not match dB"));
        // Unitless is an expected unit like the others, so a cell that names dB is a mismatch,
        // while the bare 3 after it would pass.
        o.responseUnit = LimitUnitNone;
        QVERIFY(!parseLimitTableCsv(csv("MAX,1,2,3dB,3\n"), &rows, &error, o, nullptr));
        QCOMPARE(error, QStringLiteral("CSV row 2, Begin Response: unit dB does not match unitless"));
    }
};

// Returned without a parent, so the runner has to delete it.
QObject *makeLimitTableTest()
{
    return new TestLimitTable;
}

#include "tst_limittable.moc"
