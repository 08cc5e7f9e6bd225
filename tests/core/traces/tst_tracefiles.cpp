/*
 * Checks that traces survive the way to and from Touchstone and CSV files, and that what cannot be
 * represented is refused without harm to existing files or memory traces. Tests feed frames into a
 * manager, export or import through a shared temporary folder and compare bytes, values and
 * messages. The low-level number writer and reader are held against std::to_chars, snprintf and
 * strtod, the large-file routes against text or values computed row by row. Most file names are
 * written again by later data rows, so each test has to write its input before reading it.
 */
#include "traces/touchstone.h"
#include "traces/tracefiletext.h"
#include "traces/tracelabels.h"
#include "tracetestsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <thread>

using namespace TraceTest;
using TM = TraceManager;

namespace {

// Adds blanks on the right up to the width. Text that already reaches the width is returned
// unchanged, because the count is held at zero or above, and is never cut.
QByteArray pad(const QByteArray &text, int width)
{
    return text + QByteArray(qMax(0, width - text.size()), ' ');
}

// The four shapes differ in both parts, so a swap of two parameters, or of real and imaginary,
// changes the numbers. The first argument is the point index; the second is not used here.
const Sample kS11 = [](int i, double) { return std::complex<double>(0.5 - 0.01 * i, 0.1 + 0.002 * i); };
const Sample kS21 = [](int i, double) { return std::polar(0.8 - 0.02 * i, -0.3 * i); };
const Sample kS12 = [](int i, double) { return std::polar(0.05 + 0.001 * i, 2.0 - 0.1 * i); };
const Sample kS22 = [](int i, double) { return std::complex<double>(-0.2, -0.3 + 0.01 * i); };

// Sends the four parameters in one batch on the same stimulus values. The exporters refuse
// parameters whose grids differ, so a full two-port export needs them to share x.
void feedAll(TM &m, const QVector<double> &x)
{
    m.applyTraceDataBatch({frame(SParam::S11, x, kS11), frame(SParam::S21, x, kS21),
                           frame(SParam::S12, x, kS12), frame(SParam::S22, x, kS22)});
}

// A text that ends in a newline splits into one empty piece too many, which is removed. Just one
// is removed, so a stray blank line at the end of a file still counts in the size checks. Empty
// input gives an empty list.
QVector<QByteArray> lines(const QByteArray &bytes)
{
    QVector<QByteArray> out;
    for (const QByteArray &line : bytes.split('\n'))
        out.append(line);
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, in order of declaration, and feeds a slot once per row
// of the slot with the same name plus _data. The private helpers above them are not run.
class TraceFilesTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and takes its files with it. Tests that expect a file to be
    // absent, such as none.csv and full.csv, depend on no other test writing that name here.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // Qt Test calls this before the other slots and runs none of them if it fails, so path() is
    // not used with a folder that could not be made.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void touchstoneHeaderAndDataLayout()
    {
        TM m;
        const int id = addLive(m, SParam::S11);
        QVERIFY(m.selectTrace(id));
        m.applyTraceDataBatch({frame(SParam::S11, {1e9, 1.001e9, 1.002e9},
                                     [](int, double) { return std::complex<double>(0.5, 0); })});
        TouchstoneHeaderInfo info;
        // CR and LF inside a value each become a blank and the trailing blank goes, hence "Lumetra
        // Labs" with two blanks. A line break let through would end the comment line, and "Labs"
        // would be read as data.
        info.manufacturer = QStringLiteral("Lumetra\r\nLabs ");
        info.serialNumber = QStringLiteral("42");
        info.exportTime = QStringLiteral("2024-01-02T03:04:05");
        info.sweepType = QStringLiteral("Linear");
        info.hasSweepSettings = true;
        info.ifBandwidthHz = 1000;
        info.sourcePowerDbm = -10;
        info.averageCount = 1;
        info.hasCalibration = true;
        info.correctionOn = true;
        info.calibrationType = QStringLiteral("SOLT_12");
        info.isolationSource = QStringLiteral("factory");
        QString error;
        QVERIFY2(m.exportTouchstone(path("layout.s2p"), info, &error), qPrintable(error));
        const QVector<QByteArray> text = lines(readFile(path("layout.s2p")));
        const QVector<QByteArray> header{"! Lumetra Touchstone Export",
                                         "! Manufacturer: Lumetra  Labs",
                                         "! SerialNumber: 42",
                                         "! ExportTime: 2024-01-02T03:04:05",
                                         "!",
                                         "! MeasurementSettings:",
                                         "! SweepType: Linear",
                                         "! StartFrequencyHz: 1000000000",
                                         "! StopFrequencyHz: 1002000000",
                                         "! NumberOfPoints: 3",
                                         "! IFBandwidthHz: 1000",
                                         "! SourcePowerdBm: -10",
                                         "! AverageCount: 1",
                                         "!",
                                         "! Calibration:",
                                         "! CalibrationType: SOLT_12",
                                         "! Correction: ON",
                                         "! IsolationSource: factory",
                                         "!",
                                         "! DataOrder: Frequency,S11,S21,S12,S22",
                                         "! PairFormat: Decibels,AngleDegrees",
                                         "# Hz S DB R 50"};
        // The header is compared line for line, with the stimulus range in plain digits and the
        // point count taken from the data, not from the info that was passed in.
        QCOMPARE(text.mid(0, header.size()), header);
        QCOMPARE(text.size(), header.size() + 3);
        // Absent S-parameters are written as zeros: -400 dB at angle 0.
        const QByteArray absent = pad("-400", 15) + pad("0", 15);
        // Fields are padded and follow each other without a separator: 20 characters of frequency
        // and eight times 15 make a row of 140. The magnitude 0.5 gives 20 * log10(0.5) = -6.0206
        // dB.
        QCOMPARE(text.at(header.size()),
                 pad("1e+09", 20) + pad("-6.0206", 15) + pad("0", 15) + absent + absent + absent);
        QCOMPARE(text.last().left(20), pad("1.002e+09", 20));
    }

    // A plot without S12 and S22 still writes a two-port file, and names what it filled with zeros.
    void touchstoneNamesUnmeasuredParameters()
    {
        TM m;
        m.applyTraceDataBatch(
            {frame(SParam::S11, grid(1e9, 1e6, 3), kS11), frame(SParam::S21, grid(1e9, 1e6, 3), kS21)});
        // Starts with an entry that does not belong there, to show that the export replaces the
        // list and does not append to it.
        QStringList notMeasured{QStringLiteral("stale")};
        QVERIFY(m.exportTouchstone(path("half.s2p"), TouchstoneHeaderInfo(), nullptr, &notMeasured));
        QCOMPARE(notMeasured, QStringList({QStringLiteral("S12"), QStringLiteral("S22")}));
        const QVector<double> x = grid(1e9, 1e6, 3);
        // The same manager now gets the two missing parameters, so the list filled by the first
        // export must come back empty.
        m.applyTraceDataBatch({frame(SParam::S11, x, kS11), frame(SParam::S21, x, kS21),
                               frame(SParam::S12, x, kS12), frame(SParam::S22, x, kS22)});
        QVERIFY(m.exportTouchstone(path("whole.s2p"), TouchstoneHeaderInfo(), nullptr, &notMeasured));
        QVERIFY(notMeasured.isEmpty());
    }

    void touchstonePairFormatFollowsActiveTrace_data()
    {
        // The numbers are cast to TraceDataFormat, so these rows rest on the enum's order. The
        // phase display, which is neither decibels nor linear magnitude, leads to real and
        // imaginary pairs.
        QTest::addColumn<int>("format"); // -1: no active trace
        QTest::addColumn<QByteArray>("option");
        QTest::newRow("no active trace") << -1 << QByteArray("# Hz S DB R 50");
        QTest::newRow("dB") << 0 << QByteArray("# Hz S DB R 50");
        QTest::newRow("linear") << 1 << QByteArray("# Hz S MA R 50");
        QTest::newRow("phase") << 2 << QByteArray("# Hz S RI R 50");
    }

    void touchstonePairFormatFollowsActiveTrace()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, option);
        TM m;
        // Selecting the trace is what sets the pair format; for -1 nothing is added or selected
        // and the file falls back to decibels.
        if (format >= 0)
            QVERIFY(m.selectTrace(addLive(m, SParam::S21, TM::TraceDataFormat(format))));
        m.applyTraceDataBatch({frame(SParam::S21, grid(1e9, 1e6, 3), kS21)});
        QVERIFY(m.exportTouchstone(path("pair.s2p"), TouchstoneHeaderInfo()));
        QVERIFY(lines(readFile(path("pair.s2p"))).contains(option));
    }

    // Numbers in files are written by the C "%.<n>g" rule; the writer's own exact path must give
    // the library's text to the byte: ties that round to even, carries into a new digit, the
    // switch to exponent form at both ends, the extremes of the double range.
    void generalNumbersAsTheCRule()
    {
        // The reference text. std::to_chars with a precision is specified to write what printf
        // would in the C locale. NaN is answered first, since the library may add a sign or other
        // detail to it, while the files hold plain "nan" for either sign.
        const auto expected = [](double value, int precision) {
            if (std::isnan(value))
                return QByteArray("nan");
            if (std::isinf(value))
                return QByteArray(value < 0 ? "-inf" : "inf");
            char buffer[64];
            return QByteArray(buffer, int(std::to_chars(buffer, buffer + sizeof buffer, value,
                                                        std::chars_format::general, precision)
                                              .ptr -
                                          buffer));
        };
        // Both entry points must agree: writeGeneral, which writes into the caller's buffer and
        // returns the end, and general, which returns a byte array. The buffer has just the
        // promised maximum length, so a longer text would overrun it.
        const auto check = [&expected](double value, int precision) {
            char room[TraceFileText::kGeneralMaxLength];
            const QByteArray written(room, int(TraceFileText::writeGeneral(room, value, precision) - room));
            return written == expected(value, precision) &&
                   TraceFileText::general(value, precision) == written;
        };
        // Values that sit on a decision at one precision or another. With one digit 2.5 becomes
        // "2" and 3.5 becomes "4", as ties go to the even digit; 999999.5 with six digits carries
        // into "1e+06"; 0.0001 stays in fixed form while 0.00001 turns into "1e-05".
        const double fixed[] = {0.0,
                                -0.0,
                                1.0,
                                0.5,
                                2.5,
                                3.5,
                                0.125,
                                0.375,
                                9.5,
                                99.5,
                                999999.5,
                                9999995.0,
                                9.9999996,
                                0.00001,
                                0.0001,
                                0.000099999995,
                                0.00009999995,
                                123456.5,
                                1234565.0,
                                1e15,
                                1e16,
                                1e17,
                                1e22,
                                1e23,
                                1e6,
                                6001000000.0,
                                -0.915198,
                                0.1,
                                0.3,
                                1e300,
                                1e-300,
                                4.9406564584124654e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                std::nan(""),
                                HUGE_VAL,
                                -HUGE_VAL};
        for (int precision = 1; precision <= 17; ++precision) {
            for (const double value : fixed) {
                QVERIFY2(check(value, precision), qPrintable(QString::number(value, 'g', 17)));
                QVERIFY2(check(-value, precision), qPrintable(QString::number(-value, 'g', 17)));
            }
            // An odd number over a power of two has a finite decimal form ending in 5, so cutting
            // off that last digit is an exact tie. For k = 5 the value is 5/32 = 0.15625, which
            // with four digits must give 0.1562.
            for (int k = 1; k < 400; k += 2) // exact binary ties at every scale
                QVERIFY2(check(std::ldexp(k, -(k % 11)), precision), qPrintable(QString::number(k)));
        }
        // The fixed seed gives the same values on each run, so a failure can be repeated.
        std::mt19937_64 random(20261219);
        for (int i = 0; i < 300000; ++i) {
            const int precision = 1 + int(random() % 17);
            // Random bits taken as a double reach the whole range, with subnormals, infinities and
            // NaN among them. memcpy is the defined way to reinterpret the bits.
            const std::uint64_t bits = random();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            QVERIFY2(check(value, precision), qPrintable(QString::number(value, 'g', 17)));
            // Shifting out 11 of 64 bits leaves 53, which a double holds without rounding. Scaling
            // by powers from -150 to 49 then stays in a middle range that raw random bits seldom
            // hit.
            const double scaled = std::ldexp(double(random() >> 11), int(random() % 200) - 150);
            QVERIFY2(check(scaled, precision), qPrintable(QString::number(scaled, 'g', 17)));
            // Next to a decimal of `precision` digits, where the rounding decides.
            const double decimal = double(random() % 100000000) * std::pow(10.0, int(random() % 40) - 25);
            // The closest doubles below and above the decimal must be rounded by their exact
            // value; a shortcut that loses the last bit would take them for the decimal itself.
            QVERIFY2(check(std::nextafter(decimal, 0.0), precision),
                     qPrintable(QString::number(decimal, 'g', 17)));
            QVERIFY2(check(std::nextafter(decimal, 1e300), precision),
                     qPrintable(QString::number(decimal, 'g', 17)));
        }
    }

    // Large exports are written in slices on several threads: every row, also at the slices'
    // seams, is the row the layout asks for.
    void largeTouchstoneExports_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("real and imaginary") << int(TouchstonePairFormat::RI);
        QTest::newRow("decibels and degrees") << int(TouchstonePairFormat::DB);
    }

    void largeTouchstoneExports()
    {
        QFETCH(int, format);
        constexpr int rows = 40000;
        TouchstoneTwoPort data;
        for (int i = 0; i < rows; ++i) {
            // The frequency rises by 125 Hz per row and needs at most seven digits, so the
            // nine-digit column shows each row's number. A slice written twice, left out or put in
            // the wrong place cannot go unnoticed.
            data.frequency.append(1e6 + i * 125.0);
            for (int k = 0; k < 4; ++k) {
                data.re[k].append(std::cos(i * 0.001 + k) * (1.0 - i * 1e-5));
                data.im[k].append(-std::sin(i * 0.003 - k) * 1e-3);
            }
        }
        const TouchstonePairFormat pairs = TouchstonePairFormat(format);
        const QByteArray text = buildTouchstone(TouchstoneHeaderInfo(), pairs, data);
        // A row takes 20 + 8 * 15 characters and a newline, 141 bytes, so 40000 rows make about
        // 5.6 million. The check keeps the input from shrinking to a size that no longer counts as
        // large.
        QVERIFY(text.size() > 4 * 1024 * 1024);
        const auto field = [](double value, int precision, int width) {
            char buffer[64];
            const int length = int(
                std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision)
                    .ptr -
                buffer);
            return pad(QByteArray(buffer, length), width);
        };
        const QVector<QByteArray> all = lines(text);
        // Data starts on the line after the option line. Without that line indexOf gives -1 and
        // first becomes 0, and the count check below then fails on the header lines.
        const int first =
            all.indexOf(pairs == TouchstonePairFormat::RI ? "# Hz S RI R 50" : "# Hz S DB R 50") + 1;
        QCOMPARE(all.size() - first, rows);
        for (int i = 0; i < rows; ++i) {
            QByteArray row = field(data.frequency.at(i), 9, 20);
            for (int k = 0; k < 4; ++k) {
                const double re = data.re[k].at(i);
                const double im = data.im[k].at(i);
                if (pairs == TouchstonePairFormat::RI) {
                    row += field(re, 6, 15) + field(im, 6, 15);
                } else {
                    // The comparison is of text, so the reference repeats the layout's arithmetic:
                    // the magnitude is held at 1e-20 or more, which limits the result to -400 dB
                    // and keeps log10 away from zero.
                    row += field(20.0 * std::log10(std::max(1e-20, std::sqrt(re * re + im * im))), 6, 15);
                    row += field(std::atan2(im, re) * 57.29577951308232, 6, 15);
                }
            }
            if (all.at(first + i) != row)
                QFAIL(qPrintable(
                    QStringLiteral("row %1: %2").arg(i).arg(QString::fromLatin1(all.at(first + i)))));
        }
    }

    void touchstoneWriter_data()
    {
        // 16385 is 2 * 8192 + 1, so the last piece holds a single row. That case catches a loop
        // that drops or repeats a short remainder.
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("refusedCall"); // the write call that fails, -1 for none
        QTest::addColumn<bool>("slowDisk");
        QTest::newRow("one row past two pieces") << 16385 << -1 << false;
        QTest::newRow("to a disk slower than the formatting") << 150001 << -1 << true;
        // Call 0 carries the header, so this refusal comes before any row is delivered; call 3
        // falls among the data pieces, while others may still be in the making.
        QTest::newRow("header refused") << 150001 << 0 << false;
        QTest::newRow("a piece refused") << 150001 << 3 << false;
    }

    // A large export handed to the disk in pieces, formatted on several threads into a few
    // buffers that are used again: every row arrives once, in order, and unchanged however slowly
    // the disk takes it; a write that fails ends the export as a failure.
    void touchstoneWriter()
    {
        QFETCH(int, rows);
        QFETCH(int, refusedCall);
        QFETCH(bool, slowDisk);
        TouchstoneTwoPort data;
        for (int i = 0; i < rows; ++i) {
            data.frequency.append(1e6 + i * 125.0);
            for (int k = 0; k < 4; ++k) {
                data.re[k].append(std::cos(i * 0.001 + k));
                data.im[k].append(std::sin(i * 0.003 - k));
            }
        }
        // The text built in one go is the reference for the pieces. Both come from the same data
        // and header, so any difference is due to how the pieces are formed or delivered.
        const QByteArray whole = buildTouchstone(TouchstoneHeaderInfo(), TouchstonePairFormat::RI, data);
        QByteArray written;
        int calls = 0;
        const bool ok = writeTouchstone(TouchstoneHeaderInfo(), TouchstonePairFormat::RI, data,
                                        [&](const char *bytes, qint64 size) {
                                            // The counter also counts the refused call. Comparing
                                            // before the increment makes 0 the first call, and -1
                                            // matches none.
                                            if (calls++ == refusedCall)
                                                return false;
                                            // The disk takes its time before it reads the bytes.
                                            if (slowDisk)
                                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                            // Copies the bytes during the call, because the buffer
                                            // behind the pointer may be filled again afterwards.
                                            // With the pause before it, a buffer reused too early
                                            // would show up as wrong rows.
                                            written.append(bytes, int(size));
                                            return true;
                                        });
        if (refusedCall >= 0) {
            QVERIFY(!ok);
            // After a refusal the writer must not call again, so the count stops at the refused
            // call itself.
            QCOMPARE(calls, refusedCall + 1);
            // What arrived before the refusal must be the beginning of the full text, which shows
            // that pieces are not delivered out of order even when the export fails. For a refused
            // header it is empty.
            QVERIFY(whole.startsWith(written));
            return;
        }
        QVERIFY(ok);
        QVERIFY(calls > 2);
        QCOMPARE(written.size(), whole.size());
        QVERIFY(written == whole);
    }

    // The exported file byte for byte as the layout writes it, the C library's %g with blanks
    // after each field being the reference: every pair format, values at the edges of the
    // number forms, one point and many (written in pieces on several threads).
    void exportedFileHoldsTheLayoutsBytes_data()
    {
        // Both the phase and the real display stand for real and imaginary pairs here, so the rows
        // cover the three pair formats. The small cases hold edge values in a text short enough to
        // examine; the large ones repeat the comparison across many pieces.
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("edgeValues");
        QTest::newRow("decibels, one point, edge values") << int(TM::FormatMagnitudeDb) << 1 << true;
        QTest::newRow("magnitude, one point") << int(TM::FormatMagnitudeLinear) << 1 << false;
        QTest::newRow("real and imaginary, edge values") << int(TM::FormatPhaseDeg) << 40 << true;
        QTest::newRow("magnitude, edge values") << int(TM::FormatMagnitudeLinear) << 40 << true;
        QTest::newRow("decibels, 150001 points") << int(TM::FormatMagnitudeDb) << 150001 << false;
        QTest::newRow("magnitude, 150001 points") << int(TM::FormatMagnitudeLinear) << 150001 << false;
        QTest::newRow("real and imaginary, 150001 points, edge values")
            << int(TM::FormatReal) << 150001 << true;
    }

    void exportedFileHoldsTheLayoutsBytes()
    {
        QFETCH(int, format);
        QFETCH(int, points);
        QFETCH(bool, edgeValues);
        // Zeros of both signs, the smallest and largest doubles, rounding edges of 6 and 9 digits,
        // the switch between fixed and exponent form, and what is not a number.
        static const double edges[] = {0.0,
                                       -0.0,
                                       4.9406564584124654e-324,
                                       -2.2250738585072014e-308,
                                       1e-300,
                                       1.7976931348623157e308,
                                       -1e300,
                                       9.9999949999999e-5,
                                       -9.99999500000001e-5,
                                       0.0001,
                                       999999.5,
                                       -999999.49999,
                                       123456.5,
                                       1e15,
                                       0.1,
                                       -1.0 / 3.0,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       -std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()};
        constexpr int edgeCount = int(sizeof edges / sizeof edges[0]);
        // Steps through the 20 edge values by 7 per row. As 7 and 20 share no factor, any 20 rows
        // in sequence take a parameter through the full list, so 40 points do so twice. The
        // offsets by k and by part mix unlike values in a pair: row 0 of S11 joins 0.0 with the
        // largest double.
        const auto value = [edgeValues](int i, int k, bool imaginary) {
            if (edgeValues)
                return edges[(i * 7 + k * 3 + (imaginary ? 5 : 0)) % edgeCount];
            return imaginary ? -std::sin(i * 0.003 - k) * 1e-3 : std::cos(i * 0.001 + k) * (1.0 - i * 1e-6);
        };
        // Stimulus values at the edges of the 9-digit form.
        static const double stimulusEdges[] = {0.0,         -0.0,  1e-5,        9.99999995e-5,
                                               999999999.5, 1e9,   123456789.4, 4.9406564584124654e-324,
                                               1e300,       6.5e-8};
        constexpr int stimulusEdgeCount = int(sizeof stimulusEdges / sizeof stimulusEdges[0]);
        QVector<double> x(points);
        // Every third value, from index 1 on, comes from the edge list: i = 1 takes the first
        // entry, i = 4 the second. The first and last points stay ordinary, as 0, 39 and 150000
        // are multiples of 3, so the start and stop lines of the header hold regular frequencies.
        for (int i = 0; i < points; ++i)
            x[i] = edgeValues && i % 3 == 1 ? stimulusEdges[(i / 3) % stimulusEdgeCount]
                                            : 1.5e3 + i * 60000.123456789;
        // The order of columns in a two-port Touchstone row, with S21 ahead of S12. The expected
        // text below walks k in this same order, so the two must not drift apart.
        const SParam order[] = {SParam::S11, SParam::S21, SParam::S12, SParam::S22};
        TM m;
        const int id = addLive(m, SParam::S11, TM::TraceDataFormat(format));
        QVERIFY(m.selectTrace(id));
        QVector<TraceFrame> frames;
        for (int k = 0; k < 4; ++k) {
            frames.append(frame(order[k], x, [&value, k](int i, double) {
                return std::complex<double>(value(i, k, false), value(i, k, true));
            }));
        }
        m.applyTraceDataBatch(frames);
        QString error;
        QVERIFY2(m.exportTouchstone(path("bytes.s2p"), TouchstoneHeaderInfo(), &error), qPrintable(error));

        // Left-justified %g with a width gives the padded field in one step; width 0, used for the
        // header, adds no blanks. NaN is written by hand because the C library may print a
        // negative one as "-nan", while the file holds "nan".
        const auto field = [](double v, int precision, int width) {
            char text[64];
            if (std::isnan(v))
                std::snprintf(text, sizeof text, "%-*s", width, "nan");
            else
                std::snprintf(text, sizeof text, "%-*.*g", width, precision, v);
            return QByteArray(text);
        };
        // Holds the end of the pair-format line and the start of the option line, which belong
        // together; " R 50" is appended where the header is put together.
        const char *const pairs = format == TM::FormatMagnitudeDb       ? "Decibels,AngleDegrees\n# Hz S DB"
                                  : format == TM::FormatMagnitudeLinear ? "Magnitude,AngleDegrees\n# Hz S MA"
                                                                        : "Real,Imag\n# Hz S RI";
        // With a default header info the lines for manufacturer, sweep type, calibration and the
        // rest are left out, so just the parts derived from the data remain. Start and stop are
        // written with 15 digits, unlike the 9 digits of the data rows.
        QByteArray want = "! Lumetra Touchstone Export\n!\n! MeasurementSettings:\n! StartFrequencyHz: " +
                          field(x.first(), 15, 0) + "\n! StopFrequencyHz: " + field(x.last(), 15, 0) +
                          "\n! NumberOfPoints: " + QByteArray::number(points) +
                          "\n!\n! DataOrder: Frequency,S11,S21,S12,S22\n! PairFormat: " + pairs + " R 50\n";
        for (int i = 0; i < points; ++i) {
            want += field(x.at(i), 9, 20);
            for (int k = 0; k < 4; ++k) {
                const double re = value(i, k, false);
                const double im = value(i, k, true);
                if (format == TM::FormatMagnitudeDb || format == TM::FormatMagnitudeLinear) {
                    // Squaring the largest double overflows, so such a pair has an infinite
                    // magnitude and its field reads "inf" in both decibels and linear form. The
                    // reference keeps this plain square root, as a scaled one would give another
                    // text.
                    const double magnitude = std::sqrt(re * re + im * im);
                    // The order of the arguments matters: std::max(1e-20, NaN) returns the first,
                    // since the comparison is false, so a NaN magnitude becomes -400 in decibels.
                    // In linear form the same magnitude is written as "nan".
                    want +=
                        field(format == TM::FormatMagnitudeDb ? 20.0 * std::log10(std::max(1e-20, magnitude))
                                                              : magnitude,
                              6, 15);
                    want += field(std::atan2(im, re) * 57.29577951308232, 6, 15);
                } else {
                    want += field(re, 6, 15) + field(im, 6, 15);
                }
            }
            want += '\n';
        }
        const QByteArray got = readFile(path("bytes.s2p"));
        // Finds the first differing byte and turns it into a line number by counting newlines
        // before it, so the message shows the two lines and not megabytes. value() yields an empty
        // array if one text ends before that line.
        if (got != want) {
            int at = 0;
            while (at < std::min(got.size(), want.size()) && got.at(at) == want.at(at))
                ++at;
            const int line = got.left(at).count('\n') + 1;
            QFAIL(qPrintable(QStringLiteral("%1 bytes written, %2 wanted; they part in line %3:\n%4\n%5")
                                 .arg(got.size())
                                 .arg(want.size())
                                 .arg(line)
                                 .arg(QString::fromLatin1(got.split('\n').value(line - 1)),
                                      QString::fromLatin1(want.split('\n').value(line - 1)))));
        }
    }

    // The reader's own fast path must give exactly strtod's value: the texts trace files hold
    // (every precision the writers use), long and odd spellings, the edges of the fast path.
    void numbersReadAsStrtod()
    {
        // The reader must agree with strtod on acceptance and on the value. strtod sets errno on
        // failure but does not reset it, so it is cleared first. Acceptance means the whole text
        // was used, no range error occurred, and the text is neither empty nor led by a blank,
        // which strtod alone would skip.
        const auto check = [](const QByteArray &text) {
            errno = 0;
            char *stop = nullptr;
            const double want = std::strtod(text.constData(), &stop);
            const bool wantOk = stop == text.constData() + text.size() && errno != ERANGE &&
                                !text.isEmpty() && !std::isspace(static_cast<unsigned char>(text.front()));
            double got = 0.0;
            const bool ok =
                TraceFileText::parseNumber(text.constData(), text.constData() + text.size(), &got);
            if (ok != wantOk)
                return false;
            // Compares the bits, so "-0" must give negative zero and the last bit must be right.
            // NaN has many bit patterns and is checked by kind only.
            return !ok || (std::isnan(want) ? std::isnan(got) : std::memcmp(&got, &want, sizeof got) == 0);
        };
        // 9007199254740993 is 2^53 + 1 and has no double of its own; it must round to ...992. 1e22
        // is the largest power of ten a double holds exactly, 1e23 is past it. Texts such as "1e",
        // "-" and "1.5.2" are refused, because strtod stops before their end.
        const QByteArrayList fixed{"0",
                                   "-0",
                                   "+0.0",
                                   "1.",
                                   ".5",
                                   "-.5e-3",
                                   "9007199254740993",
                                   "9007199254740992e3",
                                   "1e22",
                                   "1e23",
                                   "123456789012345678",
                                   "0.1",
                                   "1.7976931348623157e308",
                                   "2.2250738585072014e-308",
                                   "1e-22",
                                   "4.5e-23",
                                   "0x1p-3",
                                   "inf",
                                   "-nan",
                                   "infinity",
                                   "1e",
                                   "e5",
                                   "-",
                                   ".",
                                   "1.5.2",
                                   "1e+",
                                   "00000000000000000000000001.5",
                                   "1.000000000000000000000000000001"};
        for (const QByteArray &text : fixed)
            QVERIFY2(check(text), text.constData());

        std::mt19937_64 random(20261219);
        std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
        std::uniform_int_distribution<int> exponent(-40, 40);
        std::uniform_int_distribution<int> precision(1, 17);
        char buffer[64];
        for (int i = 0; i < 200000; ++i) {
            const double value = mantissa(random) * std::pow(10.0, exponent(random));
            const int digits = precision(random);
            // Odd turns write the exponent form and even ones the general form, each with 1 to 17
            // digits after the point or in total.
            std::snprintf(buffer, sizeof buffer, i % 2 ? "%.*e" : "%.*g", digits, value);
            QVERIFY2(check(QByteArray(buffer)), buffer);
            // Digit strings with a decimal point anywhere, as other tools write them.
            const std::uint64_t raw = random() % 10000000000000000ull;
            // The number has up to 16 digits, some of them past 2^53, and the point may fall
            // anywhere from before the first digit to after the last. The position is held to the
            // text's length: 1234 with point 9 becomes "1234.".
            const int point = int(random() % 17);
            QByteArray text = QByteArray::number(qulonglong(raw));
            text.insert(qMin(point, text.size()), '.');
            QVERIFY2(check(text), text.constData());
        }
    }

    // Large files are read in slices on several threads; whatever a slice meets, the result and
    // the message are those of reading the file in one piece.
    void largeTouchstoneFiles_data()
    {
        QTest::addColumn<QByteArray>("insert"); // placed before data row 25000
        QTest::addColumn<bool>("replaceField"); // row 20000's S21 real part becomes "x"
        QTest::addColumn<double>("lateMultiplier");
        QTest::addColumn<QString>("message");
        QTest::newRow("plain rows") << QByteArray() << false << 1.0 << QString();
        QTest::newRow("comments and blank lines")
            << QByteArray("! note\n\n   \n") << false << 1.0 << QString();
        // A second option line changes the unit from its place on, so rows from 25000 are read in
        // kHz, 1000 times higher, while the earlier rows keep Hz. A slice that starts after the
        // line has to learn of it.
        QTest::newRow("second option line") << QByteArray("# kHz S RI R 50\n") << false << 1e3 << QString();
        QTest::newRow("field that is not a number")
            << QByteArray() << true << 1.0
            << QStringLiteral("Line 20002 of the Touchstone file: \"x\" is not a number.");
        QTest::newRow("keyword late in the file")
            << QByteArray("[End]\n") << false << 1.0
            << QStringLiteral(
                   "Line 25002 of the Touchstone file holds the Touchstone 2.0 keyword \"[End]\"; only "
                   "Touchstone 1.1 files can be imported.");
    }

    void largeTouchstoneFiles()
    {
        QFETCH(QByteArray, insert);
        QFETCH(bool, replaceField);
        QFETCH(double, lateMultiplier);
        QFETCH(QString, message);
        constexpr int rows = 40000;
        QByteArray content("# Hz S RI R 50\n");
        for (int i = 0; i < rows; ++i) {
            if (i == 25000)
                content += insert;
            content += QByteArray::number(1e6 + i * 125.0, 'g', 12).leftJustified(20, ' ');
            // Eight values per row in file order, so k = 2 is the real part of S21, the field that
            // is replaced. The i % 997 term makes neighbouring rows differ, which exposes values
            // taken from a row beside the right one.
            for (int k = 0; k < 8; ++k) {
                const QByteArray value = replaceField && i == 20000 && k == 2
                                             ? QByteArray("x")
                                             : QByteArray::number((i % 997) * 0.001 - k * 0.125, 'g', 6);
                content += value.leftJustified(15, ' ');
            }
            content += '\n';
        }
        QVERIFY(content.size() > 4 * 1024 * 1024);
        TouchstoneTwoPort data;
        QString error;
        const bool ok = parseTouchstone(content, &data, &error);
        // Success is expected to leave the message empty, so this one comparison serves both the
        // refused and the accepted cases.
        QCOMPARE(error, message);
        QCOMPARE(ok, message.isEmpty());
        if (!ok)
            return;
        QCOMPARE(data.frequency.size(), rows);
        // From disk, a file this large is read in parts on several threads: the same bytes.
        QVERIFY(writeFile(path("large.s2p"), content));
        TM m;
        const QVector<int> ids = m.importTouchstone(path("large.s2p"), false);
        QCOMPARE(ids.size(), 4);
        // The first and last ids cover the stimulus and the last column, the imaginary part of
        // S22. The parse of the bytes in memory serves as the reference, and it is checked against
        // computed values below.
        QCOMPARE(m.traceData(ids.first())->x, data.frequency);
        QCOMPARE(m.traceData(ids.last())->im, data.im[3]);
        // Takes every 333rd row, which falls on both sides of row 25000 where the unit may change.
        for (int i = 0; i < rows; i += 333) {
            const double multiplier = i >= 25000 ? lateMultiplier : 1.0;
            QCOMPARE(data.frequency.at(i), (1e6 + i * 125.0) * multiplier);
            for (int k = 0; k < 4; ++k) {
                // The file holds six digits, so the expected value goes through the same text and
                // back. Real parts sit at the even positions 2k, imaginary parts at 2k + 1.
                QCOMPARE(data.re[k].at(i),
                         QByteArray::number((i % 997) * 0.001 - 2 * k * 0.125, 'g', 6).toDouble());
                QCOMPARE(data.im[k].at(i),
                         QByteArray::number((i % 997) * 0.001 - (2 * k + 1) * 0.125, 'g', 6).toDouble());
            }
        }
    }

    // Every field of a data row is read as strtod reads it, in small files and in the slices of
    // large ones alike, and every field strtod refuses gets the message it had: exponents, no
    // leading digit, long digit strings, negative zero, the special values, the blanks the
    // format allows between fields.
    void touchstoneFieldsReadAsStrtod_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("before"); // what stands before the field
        QTest::addColumn<QString>("message");   // the message for a refused field; empty: read
        const QByteArray blank(" ");
        for (const char *text : {"1.5e+09",
                                 "2.5E-05",
                                 "1E5",
                                 "-1.08",
                                 "+3",
                                 ".5",
                                 "-.5e-3",
                                 "5.",
                                 "-0",
                                 "+0.0",
                                 "0.000",
                                 "1e22",
                                 "1e23",
                                 "1e-22",
                                 "4.5e-23",
                                 "1e-300",
                                 "123.456e-7",
                                 "9007199254740993",
                                 "123456789012345678901234",
                                 "00000000000000000000000001.5",
                                 "1.000000000000000000000000000001",
                                 "1.7976931348623157e308",
                                 "2.2250738585072014e-308",
                                 "inf",
                                 "-inf",
                                 "nan",
                                 "-nan",
                                 "infinity",
                                 "0x1p-3"})
            QTest::newRow(text) << QByteArray(text) << blank << QString();
        QTest::newRow("tab before") << QByteArray("-0.25") << QByteArray("\t") << QString();
        QTest::newRow("vertical tab and form feed")
            << QByteArray("0.75") << QByteArray(" \v\f ") << QString();
        QTest::newRow("many blanks") << QByteArray("12.5") << QByteArray(40, ' ') << QString();
        // Leaves %1 in the message for the line number, which differs between the small and the
        // large file and is filled in when the test runs.
        const auto refused = [](const char *what) {
            return QStringLiteral("Line %1 of the Touchstone file: ") + QString::fromLatin1(what);
        };
        QTest::newRow("comma") << QByteArray("1,5") << blank << refused("\"1,5\" is not a number.");
        QTest::newRow("letters") << QByteArray("1.5x") << blank << refused("\"1.5x\" is not a number.");
        QTest::newRow("no exponent digits")
            << QByteArray("1e+") << blank << refused("\"1e+\" is not a number.");
        QTest::newRow("two points") << QByteArray("1.5.2") << blank << refused("\"1.5.2\" is not a number.");
        QTest::newRow("point alone") << QByteArray(".") << blank << refused("\".\" is not a number.");
        // strtod reports a range error for both a value too large and one that loses digits as a
        // subnormal, so "1e400" and "4.5e-320" get the same message even though the second has a
        // nearby double.
        QTest::newRow("overflow") << QByteArray("1e400") << blank
                                  << refused("the number \"1e400\" is outside the double-precision range.");
        QTest::newRow("subnormal") << QByteArray("4.5e-320") << blank
                                   << refused(
                                          "the number \"4.5e-320\" is outside the double-precision range.");
        QTest::newRow("sign on a sign")
            << QByteArray("-+5") << blank << refused("the number \"-+5\" has a malformed sign.");
    }

    void touchstoneFieldsReadAsStrtod()
    {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, before);
        QFETCH(QString, message);
        errno = 0;
        const double want = std::strtod(field.constData(), nullptr);
        // A small file, and one large enough to be read in slices with the field in a late slice.
        for (const int rows : {3, 40000}) {
            const int at = rows * 7 / 8;
            // A null s21im asks for an ordinary row; otherwise the text takes the place of the
            // imaginary part of S21 together with the blank before it. Line ends alternate between
            // CR LF and LF, so both occur around the field.
            const auto row = [](int i, const QByteArray &s21im) {
                QByteArray text = QByteArray::number(1e6 + i * 125.0, 'g', 12);
                for (int k = 0; k < 8; ++k)
                    text += k == 3 && !s21im.isNull()
                                ? s21im
                                : " " + QByteArray::number(0.001 * (i % 997) - k, 'g', 6);
                return text + (i % 2 ? "\r\n" : "\n");
            };
            // The rows around the field are the same for every case: made once.
            static QHash<int, QPair<QByteArray, QByteArray>> around;
            // Making 40000 rows for each case would cost far more than the parse, so the text
            // before and after the field is kept. The row count is enough as a key, because the
            // position of the field follows from it; a change that moves the field on its own
            // would need a wider key.
            if (!around.contains(rows)) {
                QByteArray head("# Hz S RI R 50\n");
                QByteArray tail;
                for (int i = 0; i < rows; ++i)
                    (i < at ? head : tail) += i == at ? QByteArray() : row(i, QByteArray());
                around.insert(rows, qMakePair(head, tail));
            }
            const QByteArray content =
                around.value(rows).first + row(at, before + field) + around.value(rows).second;
            TouchstoneTwoPort data;
            QString error;
            const bool ok = parseTouchstone(content, &data, &error);
            if (!message.isEmpty()) {
                QVERIFY(!ok);
                QCOMPARE(error, message.arg(at + 2));
                continue;
            }
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(data.frequency.size(), rows);
            // The imaginary part of S21, compared by its bits unless it is NaN. The real part
            // beside it is checked afterwards, to show that an odd field does not disturb its
            // neighbour.
            const double got = data.im[1].at(at);
            QVERIFY2(std::isnan(want) ? std::isnan(got) : std::memcmp(&got, &want, sizeof got) == 0,
                     qPrintable(QString::number(got, 'g', 17)));
            QCOMPARE(data.re[1].at(at), QByteArray::number(0.001 * (at % 997) - 2, 'g', 6).toDouble());
        }
    }

    // Magnitude and angle pairs, angles on both sides of every quarter turn and far beyond one
    // turn, read as the polar value they name.
    void touchstoneAnglesReadAsPolar()
    {
        QByteArray content("# Hz S MA R 50\n");
        QVector<double> angles;
        for (double a = -1080.0; a <= 1080.0; a += 0.37)
            angles.append(a);
        for (const double edge :
             {-270.0, -180.0, -90.0, -45.0, 0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 360.0}) {
            // Each edge is joined by the next double on either side, where a choice of quadrant
            // could tip the wrong way. Around zero the neighbours would be subnormal, which the
            // reader refuses as out of range, so 1e-300 stands in there.
            angles.append(edge);
            angles.append(edge == 0.0 ? -1e-300 : std::nextafter(edge, -1e9));
            angles.append(edge == 0.0 ? 1e-300 : std::nextafter(edge, 1e9));
        }
        angles.append(1e15); // beyond the reduction: the library's sine and cosine
        for (int i = 0; i < angles.size(); ++i) {
            content += QByteArray::number(i + 1);
            // Seventeen digits are enough to give the reader the very same double, so a deviation
            // cannot come from the text. The four pairs of the row share the angle.
            for (int k = 0; k < 4; ++k)
                content += " 0.75 " + QByteArray::number(angles.at(i), 'g', 17);
            content += '\n';
        }
        TouchstoneTwoPort data;
        QString error;
        QVERIFY2(parseTouchstone(content, &data, &error), qPrintable(error));
        QCOMPARE(data.re[0].size(), angles.size());
        for (int i = 0; i < angles.size(); ++i) {
            // The expected value comes from the library on a rounded radian angle, whose error
            // grows with the angle, so the tolerance grows too: at 1080 degrees, 18.85 radians, it
            // is about 8e-15.
            const double radians = angles.at(i) * 0.017453292519943295;
            // The library reduces a rounded radian angle; the reader reduces the exact degrees.
            const double tolerance = 4e-16 * (1.0 + std::abs(radians));
            QVERIFY2(std::abs(data.re[2].at(i) - 0.75 * std::cos(radians)) <= tolerance,
                     qPrintable(QString::number(i)));
            QVERIFY2(std::abs(data.im[2].at(i) - 0.75 * std::sin(radians)) <= tolerance,
                     qPrintable(QString::number(i)));
        }
    }

    // The four pairs of a row are converted together where the processor allows: to the same
    // bits as one at a time, which a row takes when one of its angles is beyond the reduction.
    void touchstonePairsConvertedAlikeTogetherOrAlone()
    {
        std::mt19937_64 random(20261221);
        std::uniform_real_distribution<double> angle(-2000.0, 2000.0);
        QByteArray content("# Hz S DB R 50\n");
        QVector<std::array<double, 4>> angles;
        // Every fifth row uses multiples of 45 degrees from -1800 to 1800, where the reduction
        // meets its boundaries; the others take random angles of up to 2000 degrees.
        for (int i = 0; i < 4000; ++i) {
            std::array<double, 4> row;
            for (double &a : row)
                a = i % 5 == 0 ? 45.0 * double(int(random() % 81) - 40) : angle(random);
            angles.append(row);
            // The row together, then alone: the same angles with one of them far beyond a turn.
            for (const int far : {-1, i % 4}) {
                content += QByteArray::number(i + 1);
                for (int k = 0; k < 4; ++k)
                    content += " -" + QByteArray::number(0.01 * (i % 300 + k), 'g', 6) + ' ' +
                               (k == far ? QByteArray("1e15") : QByteArray::number(row[size_t(k)], 'g', 10));
                content += '\n';
            }
        }
        TouchstoneTwoPort data;
        QString error;
        QVERIFY2(parseTouchstone(content, &data, &error), qPrintable(error));
        QCOMPARE(data.re[0].size(), 2 * angles.size());
        for (int i = 0; i < angles.size(); ++i) {
            for (int k = 0; k < 4; ++k) {
                // The replaced pair has a different angle in the two rows, so there is nothing to
                // compare. As the place moves with i, each of the four pairs is still compared in
                // three rows out of four.
                if (k == i % 4)
                    continue;
                const double together[2] = {data.re[k].at(2 * i), data.im[k].at(2 * i)};
                const double alone[2] = {data.re[k].at(2 * i + 1), data.im[k].at(2 * i + 1)};
                // Bits are compared, without tolerance: a row's values must not depend on which of
                // its neighbours happens to have a huge angle.
                QVERIFY2(std::memcmp(together, alone, sizeof together) == 0,
                         qPrintable(QStringLiteral("row %1, pair %2").arg(i).arg(k)));
            }
        }
    }

    // A disk that fills up during an export must not leave a truncated file in place of the old.
    void failedExportKeepsTheOldFile()
    {
        TM m;
        feedAll(m, grid(1e9, 1e6, 50));
        const QString file = path("full.s2p");
        const QByteArray old("! an earlier export\n");
        // Written before the limit is set, so the earlier export is complete and any change to it
        // comes from the failing one.
        QVERIFY(writeFile(file, old));
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process.
        // Ignored, it lets the write fail with an error, as on a full disk.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        // Lowers just the soft limit. The hard one stays, or an ordinary process could not raise
        // the limit again afterwards. Fifty rows of 141 bytes are far beyond 512, so the export
        // cannot fit.
        const rlimit limited{512, saved.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
        QString error;
        const bool touchstone = m.exportTouchstone(file, TouchstoneHeaderInfo(), &error);
        const bool csv = m.exportSParametersCsv(path("full.csv"), QStringLiteral("Frequency"));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // The limit and the signal handling are put back before the checks, since a failed check
        // returns at once and would leave the process unable to write larger files.
        std::signal(SIGXFSZ, previous);
        QVERIFY(!touchstone);
        QVERIFY(!error.isEmpty());
        QVERIFY(!csv);
        // Both outcomes are covered: the Touchstone target existed and keeps its bytes, the CSV
        // target did not and must not appear as a partial file.
        QCOMPARE(readFile(file), old);
        QVERIFY(!QFile::exists(path("full.csv")));
    }

    void touchstoneRoundTrip_data()
    {
        // The numbers are cast to the trace's display format, which decides the pair format of the
        // file. Here 5 stands for real and imaginary, while the pair-format test above reaches the
        // same with 2.
        QTest::addColumn<int>("format");
        QTest::newRow("DB") << 0;
        QTest::newRow("MA") << 1;
        QTest::newRow("RI") << 5;
    }

    void touchstoneRoundTrip()
    {
        QFETCH(int, format);
        TM source;
        QVERIFY(source.selectTrace(addLive(source, SParam::S11, TM::TraceDataFormat(format))));
        const QVector<double> x = grid(1.5e9, 1.25e6, 11);
        feedAll(source, x);
        QVERIFY(source.exportTouchstone(path("trip.s2p"), TouchstoneHeaderInfo()));

        TM target;
        QSignalSpy loaded(&target, &TM::memTracesLoaded);
        const QVector<int> ids = target.importTouchstone(path("trip.s2p"), false);
        QCOMPARE(ids.size(), 4);
        // One signal announces the four traces together, not one signal for each.
        QCOMPARE(loaded.count(), 1);
        const char *names[4] = {"S11 [Mem]", "S21 [Mem]", "S12 [Mem]", "S22 [Mem]"};
        const SParam order[4] = {SParam::S11, SParam::S21, SParam::S12, SParam::S22};
        for (int k = 0; k < 4; ++k) {
            const TM::TraceInfo *info = target.findTrace(ids.at(k));
            QCOMPARE(info->name, QString::fromLatin1(names[k]));
            QVERIFY(info->isMemory);
            const TraceSamples *got = target.traceData(ids.at(k));
            const TraceSamples *want = source.traceData(source.activeTraceId()); // only for x
            // Exact equality is possible because the frequencies need no more than the nine digits
            // written, such as 1.50125e+09.
            QCOMPARE(got->x, want->x);
            const TraceFrame expected = frame(order[k], x,
                                              k == 0   ? kS11
                                              : k == 1 ? kS21
                                              : k == 2 ? kS12
                                                       : kS22);
            for (int i = 0; i < x.size(); ++i) {
                // Six digits limit the match. An angle such as 171.887 degrees may be off by
                // 0.0005, about 9e-6 radians, so 2e-5 leaves room for the rounding but not for a
                // wrong value.
                QVERIFY2(std::abs(got->re.at(i) - expected.re.at(i)) < 2e-5, qPrintable(QString::number(i)));
                QVERIFY2(std::abs(got->im.at(i) - expected.im.at(i)) < 2e-5, qPrintable(QString::number(i)));
            }
        }
        QCOMPARE(target.memorySourceName(), path("trip.s2p"));
    }

    // Files written by scikit-rf (tests/core/traces/touchstone/make_fixtures.py), each beside the
    // values scikit-rf itself reads back from it.
    void touchstoneFromAnotherWriter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("RI in GHz") << QStringLiteral("ri_ghz");
        QTest::newRow("MA in MHz") << QStringLiteral("ma_mhz");
        QTest::newRow("DB in Hz") << QStringLiteral("db_hz");
        QTest::newRow("DB in kHz") << QStringLiteral("db_khz");
    }

    void touchstoneFromAnotherWriter()
    {
        QFETCH(QString, name);
        const QString folder = QStringLiteral(LUMETRA_TOUCHSTONE_FIXTURES);
        QVector<QVector<double>> expected;
        // A row of the expected file holds the frequency and then the real and imaginary parts of
        // S11, S21, S12 and S22, nine numbers in all. Lines that start with # are remarks.
        for (const QByteArray &line : lines(readFile(folder + QLatin1Char('/') + name + ".expected"))) {
            if (line.startsWith('#'))
                continue;
            QVector<double> row;
            for (const QByteArray &field : line.split(' '))
                row.append(field.toDouble());
            QCOMPARE(row.size(), 9);
            expected.append(row);
        }
        // Without this a missing or empty file of expected values could leave the loops below with
        // nothing to check.
        QVERIFY(!expected.isEmpty());
        TM m;
        QString error;
        const QVector<int> ids = m.importTouchstone(folder + QLatin1Char('/') + name + ".s2p", false, &error);
        QVERIFY2(ids.size() == 4, qPrintable(error));
        for (int k = 0; k < 4; ++k) {
            const TraceSamples *s = m.traceData(ids.at(k));
            QCOMPARE(s->x.size(), expected.size());
            for (int i = 0; i < expected.size(); ++i) {
                const QVector<double> &want = expected.at(i);
                // The frequency is scaled from the file's unit to Hz, so a relative error in the
                // last digit of a double is allowed. The S-parameters get an absolute tolerance,
                // since some may lie close to zero.
                QVERIFY(std::abs(s->x.at(i) - want.at(0)) <= want.at(0) * 1e-15);
                QVERIFY2(std::abs(s->re.at(i) - want.at(1 + 2 * k)) < 1e-12, qPrintable(QString::number(i)));
                QVERIFY2(std::abs(s->im.at(i) - want.at(2 + 2 * k)) < 1e-12, qPrintable(QString::number(i)));
            }
        }
        // A one-port file has no place for S21, S12 and S22, so it is refused with its own
        // message, and no traces are made from the one parameter it has.
        QString oneport;
        QVERIFY(m.importTouchstone(folder + QStringLiteral("/one_port.s1p"), false, &oneport).isEmpty());
        QVERIFY2(oneport.contains(QLatin1String("one-port Touchstone files are not supported")),
                 qPrintable(oneport));
    }

    void foreignTouchstoneVariants_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QVector<double>>("frequencies");
        QTest::addColumn<double>("s21Re");
        QTest::addColumn<double>("s21Im");
        // Starts with a blank and ends with a newline, so a frequency can be put directly before
        // it. S21 is the third and fourth value, which gives the expected 0.3 and 0.4 in the RI
        // cases.
        const QByteArray row = " 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8\n";
        QTest::newRow("GHz RI") << ("! other tool\n# GHz S RI R 50\n1.0" + row + "1.5 " + row.trimmed() +
                                    " ! note\n")
                                << QVector<double>{1e9, 1.5e9} << 0.3 << 0.4;
        // Keywords are read without regard to case. The S21 pair "2 90" is a magnitude of 2 at 90
        // degrees, thus 0 + 2j.
        QTest::newRow("mhz ma, lower case")
            << QByteArray("# mhz s ma r 50\n100 1 0 2 90 0 0 0 0\n") << QVector<double>{1e8} << 0.0 << 2.0;
        // The option line is read by its tokens, each defaulting as Touchstone 1.1 says.
        const double deg = M_PI / 180.0;
        QTest::newRow("dB at line end, no reference") << ("# khz s db\n1" + row) << QVector<double>{1e3}
                                                      << std::pow(10.0, 0.3 / 20) * std::cos(0.4 * deg)
                                                      << std::pow(10.0, 0.3 / 20) * std::sin(0.4 * deg);
        QTest::newRow("GHz S DB") << ("# GHz S DB\n2" + row) << QVector<double>{2e9}
                                  << std::pow(10.0, 0.3 / 20) * std::cos(0.4 * deg)
                                  << std::pow(10.0, 0.3 / 20) * std::sin(0.4 * deg);
        // The option line has no blank after the #, and its tokens stand in an unusual order; "50"
        // must still be taken as the value of R.
        QTest::newRow("tokens in any order")
            << ("#r 50 RI s MHz\n3" + row) << QVector<double>{3e6} << 0.3 << 0.4;
        QTest::newRow("bare option line: GHz MA") << ("#\n4" + row) << QVector<double>{4e9}
                                                  << 0.3 * std::cos(0.4 * deg) << 0.3 * std::sin(0.4 * deg);
        QTest::newRow("DB") << QByteArray("# Hz S DB R 50\n5 0 0 -6.0205999 180 0 0 0 0\n")
                            << QVector<double>{5} << -0.5 << 0.0;
        // The row with eight fields is one short and is passed over, while the tenth field of the
        // next row, 99, is ignored. Just 8 GHz remains, read as magnitude and angle.
        QTest::newRow("no option line: GHz MA, eight and ten fields")
            << ("7 1 2 3 4 5 6 7\n8 " + row.trimmed() + " 99\n") << QVector<double>{8e9}
            << 0.3 * std::cos(0.4 * deg) << 0.3 * std::sin(0.4 * deg);
        QTest::newRow("CR LF lines") << QByteArray("# Hz S RI R 50\r\n10 1 2 3 4 5 6 7 8\r\n")
                                     << QVector<double>{10} << 3.0 << 4.0;
    }

    void foreignTouchstoneVariants()
    {
        QFETCH(QByteArray, content);
        QFETCH(QVector<double>, frequencies);
        QFETCH(double, s21Re);
        QFETCH(double, s21Im);
        QVERIFY(writeFile(path("foreign.s2p"), content));
        TM m;
        QString error;
        const QVector<int> ids = m.importTouchstone(path("foreign.s2p"), false, &error);
        QVERIFY2(ids.size() == 4, qPrintable(error));
        const TraceSamples *s21 = m.traceData(ids.at(1));
        QCOMPARE(m.findTrace(ids.at(1))->sParam, SParam::S21);
        QCOMPARE(s21->x, frequencies);
        // The tolerance covers the rounded inputs, such as -6.0205999 dB for a factor of 0.5; the
        // frequencies above are compared exactly.
        QVERIFY(std::abs(s21->re.first() - s21Re) < 1e-6);
        QVERIFY(std::abs(s21->im.first() - s21Im) < 1e-6);
    }

    // Other parameters or another reference impedance used to be read as 50-ohm S-parameters.
    void touchstoneRefusesWhatItCannotRepresent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message"); // empty: any message
        const QByteArray row = "1 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8\n";
        const QByteArray ri("# Hz S RI R 50\n");
        QTest::newRow("Z parameters") << "# GHz Z RI R 50\n" + row << QString();
        QTest::newRow("Y parameters") << "# Hz Y MA R 50\n" + row << QString();
        QTest::newRow("75 ohm") << "# Hz S RI R 75\n" + row << QString();
        QTest::newRow("R without value") << "# Hz S RI R\n" + row << QString();
        // The first option line and its row are valid, but the later switch to H parameters must
        // refuse the whole file and not keep the rows read so far.
        QTest::newRow("second option line") << ri + row + "# Hz H RI R 50\n" + row << QString();
        QTest::newRow("no data") << QByteArray("! only comments\n# Hz S RI R 50\n") << QString();
        QTest::newRow("unknown option")
            << "# GHz S XY R 50\n" + row << "Line 1 of the Touchstone file: the option \"XY\" is not known.";
        QTest::newRow("non-numeric field") << ri + "1 0.1 0.2 x 0.4 0.5 0.6 0.7 0.8\n"
                                           << "Line 2 of the Touchstone file: \"x\" is not a number.";
        QTest::newRow("version 2.0") << "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n" + row
                                     << "Line 1 of the Touchstone file holds the Touchstone 2.0 keyword "
                                        "\"[Version]\"; only Touchstone "
                                        "1.1 files can be imported.";
        QTest::newRow("two-port data order")
            << "! 2.0 keyword after the option line\n" + ri + "[Two-Port Data Order] 12_21\n" + row
            << "Line 3 of the Touchstone file holds the Touchstone 2.0 keyword \"[Two-Port Data Order]\"; "
               "only Touchstone 1.1 files can be imported.";
        // Three fields in a row mark a one-port file. This is told apart from the row that is
        // merely short in the test above, which is skipped without an error.
        QTest::newRow("one-port file") << QByteArray("! s1p\n# GHz S RI R 50\n1 0.5 0.1\n2 0.4 0.2\n")
                                       << "Line 3 holds a one-port data line; one-port Touchstone files are "
                                          "not supported, only two-port "
                                          "files.";
        // The digit 1, 315 zeros and e-5 make 1e310, above the largest double of about 1.8e308
        // although the exponent is negative. The message quotes no more than the first 40
        // characters.
        const QByteArray overflow = "1" + QByteArray(315, '0') + "e-5";
        QTest::newRow("overflow") << ri + "1 0 " + overflow + " 0 0 0 0 0 0\n"
                                  << "Line 2 of the Touchstone file: the number \"" +
                                         QString::fromLatin1(overflow.left(40)) +
                                         "\" is outside the double-precision range.";
        // This is 1e-331, below the smallest subnormal, so it would silently turn into zero. It
        // stands in the second data row to show that the line number moves on.
        const QByteArray underflow = "0." + QByteArray(330, '0') + "1";
        QTest::newRow("underflow") << ri + row + "2 " + underflow + " 0 0 0 0 0 0 0\n"
                                   << "Line 3 of the Touchstone file: the number \"" +
                                          QString::fromLatin1(underflow.left(40)) +
                                          "\" is outside the double-precision range.";
        QTest::newRow("sign on a sign")
            << ri + "1 0.1 +-5 0 0 0 0 0 0\n"
            << "Line 2 of the Touchstone file: the number \"+-5\" has a malformed sign.";
    }

    void touchstoneRefusesWhatItCannotRepresent()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QVERIFY(writeFile(path("refused.s2p"), content));
        TM m;
        // A memory trace from an earlier import. A refused file must leave it in place, so the
        // file has to be judged before old traces are cleared.
        const int kept = addImportedMemory(m, SParam::S11, QStringLiteral("S11 [Mem]"));
        QSignalSpy loaded(&m, &TM::memTracesLoaded);
        QSignalSpy cleared(&m, &TM::memTracesCleared);
        QString error;
        QVERIFY(m.importTouchstone(path("refused.s2p"), false, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        if (!message.isEmpty())
            QCOMPARE(error, message);
        QVERIFY(m.findTrace(kept));
        QCOMPARE(cleared.count(), 0);
        // A refused Touchstone import still sends memTracesLoaded once, with an empty list, so
        // listeners learn that the attempt is over. The refused CSV imports further down send
        // nothing.
        QCOMPARE(loaded.count(), 1);
        QVERIFY(loaded.first().at(0).value<QVector<int>>().isEmpty());
        QVERIFY(m.memorySourceName().isEmpty());
    }

    void oversizedFilesAreNotRead()
    {
        QByteArray content("# Hz S RI R 50\n");
        for (int i = 0; i < 10; ++i)
            content += QByteArray::number(i) + " 1 0 1 0 1 0 1 0\n";
        QVERIFY(writeFile(path("big.s2p"), content));
        // The option line is 15 bytes long with its newline; mid(15) drops it and puts the same
        // rows under a CSV heading, so both readers face the same amount of data.
        QVERIFY(writeFile(path("big.csv"), "Frequency, S11_Real, S11_Imag\n" + content.mid(15)));
        TM m;
        const int kept = addImportedMemory(m, SParam::S11, QStringLiteral("S11 [Mem]"));
        // The Touchstone file has 15 + 10 * 18 = 195 bytes, so a limit of 64 stops both files. The
        // message must contain the limit.
        m.setMaxImportFileBytes(64);
        QString error;
        QVERIFY(m.importTouchstone(path("big.s2p"), false, &error).isEmpty());
        QVERIFY(error.contains(QLatin1String("64")));
        QVERIFY(m.importCsv(path("big.csv"), false).isEmpty());
        QVERIFY(m.findTrace(kept));
        // The same file loads once the limit is back at its default, which shows that size alone
        // was the reason for the refusal.
        m.setMaxImportFileBytes(TM::DefaultMaxImportFileBytes);
        const QVector<int> ids = m.importTouchstone(path("big.s2p"), false);
        QCOMPARE(ids.size(), 4);
        QCOMPARE(m.traceData(ids.first())->x.size(), 10);
    }

    // Data on different stimulus grids used to be written side by side as if they matched.
    void exportsRefuseMismatchedGrids_data()
    {
        QTest::addColumn<bool>("touchstone");
        QTest::addColumn<int>("s21Points");
        QTest::addColumn<double>("s21Start");
        QTest::newRow("csv, more points") << false << 401 << 1e9;
        // The point count matches and the start is off by half a step, 0.5 MHz. Comparing the
        // number of points alone would let this through and pair values measured at different
        // frequencies.
        QTest::newRow("csv, shifted grid") << false << 201 << 1.0005e9;
        QTest::newRow("touchstone, fewer points") << true << 101 << 1e9;
        QTest::newRow("touchstone, shifted grid") << true << 201 << 1.0005e9;
    }

    void exportsRefuseMismatchedGrids()
    {
        QFETCH(bool, touchstone);
        QFETCH(int, s21Points);
        QFETCH(double, s21Start);
        TM m;
        m.applyTraceDataBatch({frame(SParam::S11, grid(1e9, 1e6, 201), kS11),
                               frame(SParam::S21, grid(s21Start, 1e6, s21Points), kS21)});
        const QString file = path(touchstone ? "kept.s2p" : "kept.csv");
        QVERIFY(writeFile(file, "earlier export\n"));
        QString error;
        const bool ok = touchstone ? m.exportTouchstone(file, TouchstoneHeaderInfo(), &error)
                                   : m.exportSParametersCsv(file, QStringLiteral("Frequency"), &error);
        QVERIFY(!ok);
        // Either of the two parameters may be named, as both belong to the mismatch.
        QVERIFY(error.contains(QLatin1String("S21")) || error.contains(QLatin1String("S11")));
        QCOMPARE(readFile(file), QByteArray("earlier export\n"));
    }

    void sParameterCsvLayout()
    {
        TM m;
        // With no data there is nothing to export: the call fails and leaves no empty file behind.
        QVERIFY(!m.exportSParametersCsv(path("none.csv"), QStringLiteral("Frequency")));
        QVERIFY(!QFile::exists(path("none.csv")));
        m.applyTraceDataBatch({frame(SParam::S21, grid(1.5e9, 1e6, 201),
                                     [](int, double) { return std::complex<double>(0.5, -0.0325); })});
        QVERIFY(m.exportSParametersCsv(path("s.csv"), QStringLiteral("Frequency")));
        const QVector<QByteArray> text = lines(readFile(path("s.csv")));
        QCOMPARE(text.size(), 202);
        QCOMPARE(text.first(),
                 QByteArray("Frequency, S11_Real, S11_Imag, S21_Real, S21_Imag, S12_Real, S12_Imag, "
                            "S22_Real, S22_Imag"));
        // Absent parameters are written as nan, so a reader can tell them from measured zeros,
        // unlike in the Touchstone file. The columns stay in place, and values have 13 significant
        // digits.
        QCOMPARE(text.at(1),
                 QByteArray("1.500000000000e+09, nan, nan, 5.000000000000e-01, -3.250000000000e-02, "
                            "nan, nan, nan, nan"));
    }

    void csvImport_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QVector<int>>("sParams");
        QTest::addColumn<QVector<double>>("x");
        QTest::addColumn<QVector<double>>("lastIm");
        QTest::addColumn<int>("sweepType");
        const auto sp = [](SParam s) { return int(s); };
        QTest::newRow("single pair names its S-parameter")
            << QByteArray("Frequency, S21_Real, S21_Imag\n1e9, 0.1, 0.2\n2e9, 0.3, 0.4\n")
            << QVector<int>{sp(SParam::S21)} << QVector<double>{1e9, 2e9} << QVector<double>{0.4} << 0;
        // The second row lacks the imaginary part of S21. The row is kept because S11 is complete,
        // and the missing value becomes NaN.
        QTest::newRow("two pairs, short row")
            << QByteArray("Frequency, S11_Real, S11_Imag, S21_Real, S21_Imag\n1, 1, 2, 3, 4\n2, 5, 6, 7\n")
            << QVector<int>{sp(SParam::S11), sp(SParam::S21)} << QVector<double>{1, 2}
            << QVector<double>{6, qQNaN()} << 0;
        // A comment before the header outranks the column names: the columns say s11, yet the
        // trace becomes S12.
        QTest::newRow("lower-case columns, comment names S12")
            << QByteArray("# S12 data\nfreq, s11_real, s11_imag\n1, 0.5, 0.25\n")
            << QVector<int>{sp(SParam::S12)} << QVector<double>{1} << QVector<double>{0.25} << 0;
        QTest::newRow("power sweep") << QByteArray("Power_dBm, S22.Real, S22.imag\n-10, 1, 2\n")
                                     << QVector<int>{sp(SParam::S22)} << QVector<double>{-10}
                                     << QVector<double>{2} << 1;
        // The heading is split at blanks and names no S-parameter, so S11 is assumed. The blank
        // line and the row "0.5;x" are passed over, and "time" sets the sweep type to 2.
        QTest::newRow("time sweep, numeric header")
            << QByteArray("time 1 2\n\n0.5;x\n4, 5, 6\n") << QVector<int>{sp(SParam::S11)}
            << QVector<double>{4} << QVector<double>{6} << 2;
        // Comments choose the S-parameter only before the header; a tool's remark after it
        // leaves the rows with the header's trace.
        QTest::newRow("comment after the header names S21")
            << QByteArray(
                   "Frequency, S11_Real, S11_Imag\n1, 2, 3\n# exported by a tool that also measured S21\n"
                   "4, 5, 6\n")
            << QVector<int>{sp(SParam::S11)} << QVector<double>{1, 4} << QVector<double>{6} << 0;
        QTest::newRow("comment after an unnamed header")
            << QByteArray("# S12 data\nfreq, a, b\n1, 2, 3\n# S22 remark\n4, 5, 6\n")
            << QVector<int>{sp(SParam::S12)} << QVector<double>{1, 4} << QVector<double>{6} << 0;
        // Hexadecimal input is taken as strtod takes it, so 0x10 is 16, and 1e-300 is small but
        // still a normal double.
        QTest::newRow("numbers read as strtod reads them")
            << QByteArray("Frequency, S11_Real, S11_Imag\n0x10, 1e-300, 0.5e1\n")
            << QVector<int>{sp(SParam::S11)} << QVector<double>{16} << QVector<double>{5} << 0;
        // Words and short rows are skipped one by one and do not refuse the file: of four rows
        // just "3, 4, 5" has a stimulus value and a full pair.
        QTest::newRow("unreadable rows skipped")
            << QByteArray("Frequency, S11_Real, S11_Imag\nabc, 1, 2\n1, 2\n3, 4, 5\n3.5, 4, x\n")
            << QVector<int>{sp(SParam::S11)} << QVector<double>{3} << QVector<double>{5} << 0;
    }

    void csvImport()
    {
        QFETCH(QByteArray, content);
        QFETCH(QVector<int>, sParams);
        QFETCH(QVector<double>, x);
        QFETCH(QVector<double>, lastIm);
        QFETCH(int, sweepType);
        QVERIFY(writeFile(path("in.csv"), content));
        TM m;
        const QVector<int> ids = m.importCsv(path("in.csv"), false);
        QCOMPARE(ids.size(), sParams.size());
        for (int k = 0; k < ids.size(); ++k) {
            const TM::TraceInfo *info = m.findTrace(ids.at(k));
            QCOMPARE(int(info->sParam), sParams.at(k));
            QCOMPARE(int(info->sweepType), sweepType);
            QCOMPARE(info->name, sParamName(info->sParam) + QStringLiteral(" [Mem]"));
            const TraceSamples *s = m.traceData(ids.at(k));
            QCOMPARE(s->x, x);
            const double im = s->im.last();
            // NaN is unequal to itself, so an expected NaN is tested by kind and other values for
            // exact equality.
            QVERIFY(std::isnan(lastIm.at(k)) ? std::isnan(im) : im == lastIm.at(k));
        }
    }

    // A number the reader cannot hold refuses the file, naming the line; the memory traces stay.
    void csvImportRefusesBadNumbers_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("problem");
        const QString range = QStringLiteral("is outside the double-precision range.");
        // Unlike a field that is no number at all, which costs just its row, a number out of range
        // refuses the file. Dropped quietly or read as zero or infinity, it would pass for
        // measured data.
        QTest::newRow("underflow to zero") << "0." + QByteArray(330, '0') + "1" << range;
        QTest::newRow("overflow with a negative exponent") << "1" + QByteArray(315, '0') + "e-5" << range;
        QTest::newRow("subnormal") << QByteArray("1e-310") << range;
        QTest::newRow("overflow") << QByteArray("-1e309") << range;
        QTest::newRow("sign on a sign") << QByteArray("+-5") << QStringLiteral("has a malformed sign.");
        QTest::newRow("two minus signs") << QByteArray("--5") << QStringLiteral("has a malformed sign.");
    }

    void csvImportRefusesBadNumbers()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, problem);
        const QString file = path("bad.csv");
        QVERIFY(writeFile(file, "# S21\nFrequency, S11_Real, S11_Imag\n1, 2, 3\n2, 1, " + field + "\n"));
        TM m;
        const int kept = addImportedMemory(m, SParam::S11, QStringLiteral("S11 [Mem]"));
        QString error;
        QVERIFY(m.importCsv(file, false, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("%1, line 4: the number \"%2\" %3")
                            .arg(file, QString::fromLatin1(field.left(40)), problem));
        QVERIFY(m.findTrace(kept));
    }

    void csvImportRefusesTdrAndKeepsMemory()
    {
        QVERIFY(writeFile(path("tdr.csv"),
                          "# Lumetra.TDR.CSV.v1\n# {}\ntime_s,distance_m,impulse_real\n0,0,1\n"));
        // Without the marker line the file is recognised by its column names. Otherwise time_s and
        // distance_m would be read as stimulus and values of a sweep.
        QVERIFY(writeFile(path("bare.csv"), "time_s,distance_m,impulse_real,impulse_imag\n0,0,1,0\n"));
        TM m;
        const int kept = addImportedMemory(m, SParam::S21, QStringLiteral("S21 [Mem]"));
        QSignalSpy loaded(&m, &TM::memTracesLoaded);
        QVERIFY(m.importCsv(path("tdr.csv"), false).isEmpty());
        QVERIFY(m.importCsv(path("bare.csv"), false).isEmpty());
        QVERIFY(m.findTrace(kept));
        // Counted after both refusals, so neither of the TDR files may announce a load.
        QCOMPARE(loaded.count(), 0);
        // A file without rows does not cost the memory traces either.
        QVERIFY(writeFile(path("empty.csv"), "Frequency, S11_Real, S11_Imag\n"));
        QVERIFY(m.importCsv(path("empty.csv"), false).isEmpty());
        QVERIFY(m.importCsv(path("missing.csv"), false).isEmpty());
        QVERIFY(m.findTrace(kept));
    }

    void traceCsvRoundTripUpdatesMemoryInPlace()
    {
        TM m;
        const int live = addLive(m, SParam::S21);
        const int mem = addImportedMemory(m, SParam::S21, QStringLiteral("S21 [Mem]"));
        m.applyTraceDataBatch({frame(SParam::S21, grid(1e9, 1e6, 5), kS21)});
        QVERIFY(m.exportTraceCsv(live, path("t.csv"), QStringLiteral("Frequency")));
        QCOMPARE(lines(readFile(path("t.csv"))).first(), QByteArray("Frequency, S21_Real, S21_Imag"));
        // With true as the second argument the import writes into the memory trace of the same
        // S-parameter and returns its id, so the trace keeps its identity. The equality also shows
        // that no further trace was made.
        QCOMPARE(m.importCsv(path("t.csv"), true), QVector<int>{mem});
        const TraceSamples *s = m.traceData(mem);
        QCOMPARE(s->x, m.traceData(live)->x);
        for (int i = 0; i < 5; ++i)
            QVERIFY(std::abs(s->re.at(i) - m.traceData(live)->re.at(i)) < 1e-12);
        // An id that belongs to no trace makes the export fail.
        QVERIFY(!m.exportTraceCsv(99, path("u.csv"), QStringLiteral("Frequency")));
    }
};

// The constructor of this static object hands the runner over at program start; the test object,
// and with it the temporary folder, is made when the runner is called and ends with it.
static TraceTest::Register registerFiles([](int argc, char **argv) {
    TraceFilesTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_tracefiles.moc"
