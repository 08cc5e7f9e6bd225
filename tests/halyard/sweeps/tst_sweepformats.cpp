// The pure code behind the sweep, acquisition and trace exports: the set commands and their
// numbers, the VTF1 decoder on frames written byte by byte here, the text trace parser, the
// subscription reply and the health readings.
#include "acquisition.h"
#include "halyard/halyard.h"
#include "sweep.h"
#include "trace_frame.h"
#include "trace_text.h"
#include "traceframebuilder.h"

#include <QtTest>
#include <cmath>
#include <limits>

// Runs table-driven Qt Test cases against halyard's command builders, frame decoder and reply
// parsers. A slot ending in _data fills a table of named rows, and Qt Test then calls the slot of
// the same name once per row, which reads the columns with QFETCH and compares the result with the
// expected text, values or error. Frame cases go from a TraceFrameBuilder through build() to bytes
// and then into decodeTraceFrame(). The cases share no mutable state, so they can run alone or in
// another order. Declaring the builder as a metatype lets a table column carry it.
Q_DECLARE_METATYPE(TraceFrameBuilder)
Q_DECLARE_METATYPE(std::string)

namespace {

// Converts to QStringList because QCOMPARE has an overload for it that reports the first index
// where two lists differ, which makes a wrong or misplaced command easy to find.
QStringList toList(const std::vector<std::string> &commands)
{
    QStringList list;
    for (const std::string &c : commands)
        list << QString::fromStdString(c);
    return list;
}

// Both are doubles. Rows that put them in a float array cast them first, and the cast keeps them
// NaN or infinite.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

} // namespace

// Qt Test finds the private slots through the meta-object, so a test runs just by being declared
// here. A _data slot is paired by name alone: renaming one half of a pair leaves the other without
// its table.
class SweepFormatsTest : public QObject
{
    Q_OBJECT

private slots:
    void formatsNumbers_data();
    void formatsNumbers();
    void buildsFrequencySweep_data();
    void buildsFrequencySweep();
    void buildsPowerSweep();

    void decodesFrames_data();
    void decodesFrames();
    void placesSlotsInWireOrder_data();
    void placesSlotsInWireOrder();
    void acceptsLargestFrame();

    void parsesTextTraces_data();
    void parsesTextTraces();
    void namesTraceParameters();

    void parsesSubscriptions_data();
    void parsesSubscriptions();

    void parsesReferenceOutput_data();
    void parsesReferenceOutput();
    void parsesTemperatures_data();
    void parsesTemperatures();
    void parsesSupply_data();
    void parsesSupply();
};

// The rows pin fixed notation with rounding and kept trailing zeros. 10000000.6 with 0 decimals
// gives 10000001, 43.5e9 must not turn into an exponent, and -10.0 with 3 decimals stays
// "-10.000". With 6 decimals, 0.0000004 falls below half of the last place and becomes zero, while
// 0.0000006 rounds up to 0.000001.
void SweepFormatsTest::formatsNumbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("Hz drop decimals") << 10000000.4 << 0 << "10000000";
    QTest::newRow("Hz round up") << 10000000.6 << 0 << "10000001";
    QTest::newRow("large Hz stays fixed") << 43.5e9 << 0 << "43500000000";
    QTest::newRow("dBm three decimals") << -10.0 << 3 << "-10.000";
    QTest::newRow("dBm rounds") << 2.34567 << 3 << "2.346";
    QTest::newRow("tiny dwell") << 0.0000004 << 6 << "0.000000";
    QTest::newRow("dwell rounds up") << 0.0000006 << 6 << "0.000001";
}

void SweepFormatsTest::formatsNumbers()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(halyard::formatFixed(value, decimals)), text);
}

// A row's values must match the column types exactly, hence 0u and 1u for the uint column. String
// literals are stored as QString, which is why the mode needs no wrapping.
void SweepFormatsTest::buildsFrequencySweep_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("dwell");
    QTest::addColumn<int>("sweepType");
    QTest::addColumn<uint>("averages");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QStringList>("commands");

    // These commands stand in this order in every row, because the numbers behind them are fixed
    // in buildsFrequencySweep().
    const QStringList common = {":VNA:FREQuency:START 10000000", ":VNA:FREQuency:STOP 6000000000",
                                ":VNA:ACQuisition:POINTS 401"};
    const QString lin = ":VNA:SWEEPTYPE LIN";
    const QString level = ":VNA:STIMulus:LVL -10.000";
    const QString ifbw = ":VNA:ACQuisition:IFBW 1000";
    const QString dwell0 = ":VNA:ACQuisition:DWELLtime 0.000000";
    // The trace commands go out in the order S11, S21, S12, S22, which is not the order of the
    // mask bits (1 is S11, 2 is S22, 4 is S21, 8 is S12). A trace that is not selected gets an
    // explicit PAUSE instead of being left out.
    const QStringList resumeAll = {":VNA:TRACe:RESUME S11", ":VNA:TRACe:RESUME S21", ":VNA:TRACe:RESUME S12",
                                   ":VNA:TRACe:RESUME S22"};
    const QStringList onlyS22 = {":VNA:TRACe:PAUSE S11", ":VNA:TRACe:PAUSE S21", ":VNA:TRACe:PAUSE S12",
                                 ":VNA:TRACe:RESUME S22"};
    const QStringList pauseAll = {":VNA:TRACe:PAUSE S11", ":VNA:TRACe:PAUSE S21", ":VNA:TRACe:PAUSE S12",
                                  ":VNA:TRACe:PAUSE S22"};

    // The device is already in FREQUENCY mode, so no mode command is expected. Mask 15 selects the
    // four traces, and one average is enough for an AVG command.
    QTest::newRow("already frequency, all traces")
        << "FREQUENCY" << 0.0000004 << 0 << 1u << 15
        << (common + QStringList{lin, level, ifbw, dwell0, ":VNA:ACQuisition:AVG 1"} + resumeAll);
    // The mode comparison is case-sensitive: "frequency" does not count as FREQUENCY, so the mode
    // is sent again. The row also shows that a negative dwell is sent as zero, sweep type 2 still
    // gives LIN, 0 averages leaves out AVG, and mask 2 resumes S22 alone.
    QTest::newRow("lower-case mode reply sends the mode")
        << "frequency" << -1.0 << 2 << 0u << 2
        << (QStringList{":VNA:SWEEP FREQUENCY"} + common + QStringList{lin, level, ifbw, dwell0} + onlyS22);
    // 0.0012345 looks like a tie at six decimals, but the nearest double lies just below it, so
    // the text is 0.001234 and not 0.001235.
    QTest::newRow("log sweep, no traces")
        << "POWER" << 0.0012345 << 1 << 0u << 0
        << (QStringList{":VNA:SWEEP FREQUENCY"} + common +
            QStringList{":VNA:SWEEPTYPE LOG", level, ifbw, ":VNA:ACQuisition:DWELLtime 0.001234"} + pauseAll);
    // 0xF1 is 241: the low four bits hold 1, so S11 alone is resumed and the upper bits change
    // nothing.
    QTest::newRow("bits above the four are ignored")
        << "FREQUENCY" << 0.0 << 0 << 0u << 0xF1
        << (common + QStringList{lin, level, ifbw, dwell0} +
            QStringList{":VNA:TRACe:RESUME S11", ":VNA:TRACe:PAUSE S21", ":VNA:TRACe:PAUSE S12",
                        ":VNA:TRACe:PAUSE S22"});
}

// The fractions in start and ifBandwidth check the rounding to whole numbers on the way out:
// 10000000.4 becomes 10000000 and 1000.2 becomes 1000.
void SweepFormatsTest::buildsFrequencySweep()
{
    QFETCH(QString, mode);
    QFETCH(double, dwell);
    QFETCH(int, sweepType);
    QFETCH(uint, averages);
    QFETCH(int, mask);
    QFETCH(QStringList, commands);
    halyard::FrequencySweepSettings s;
    s.start = 10000000.4;
    s.stop = 6e9;
    s.points = 401;
    s.sweepType = std::uint32_t(sweepType);
    s.level = -10.0;
    s.ifBandwidth = 1000.2;
    s.dwell = dwell;
    s.averages = averages;
    s.traceMask = std::uint8_t(mask);
    QCOMPARE(toList(halyard::frequencySweepCommands(mode.toStdString(), s)), commands);
}

void SweepFormatsTest::buildsPowerSweep()
{
    halyard::PowerSweepSettings s;
    s.cwFrequency = 1e9 + 0.5;
    s.start = -30.0;
    s.stop = 5.0005;
    s.points = 51;
    s.ifBandwidth = 100;
    s.dwell = -2;
    s.averages = 3;
    s.traceMask = VNA_SPARAM_S21;
    const QStringList expected = {":VNA:SWEEP POWER",
                                  ":VNA:POWer:START -30.000",
                                  ":VNA:POWer:STOP 5.000",
                                  ":VNA:STIMulus:FREQuency 1000000000",
                                  ":VNA:ACQuisition:POINTS 51",
                                  ":VNA:ACQuisition:IFBW 100",
                                  ":VNA:ACQuisition:DWELLtime 0.000000",
                                  ":VNA:ACQuisition:AVG 3",
                                  ":VNA:TRACe:PAUSE S11",
                                  ":VNA:TRACe:RESUME S21",
                                  ":VNA:TRACe:PAUSE S12",
                                  ":VNA:TRACe:PAUSE S22"};
    QCOMPARE(toList(halyard::powerSweepCommands("FREQUENCY", s)), expected);
    // When the device already reports POWER, the list must be the same minus its first entry, the
    // mode command.
    QCOMPARE(toList(halyard::powerSweepCommands("POWER", s)), expected.mid(1));
    // The separator goes between commands only, with none at the end.
    QCOMPARE(QString::fromStdString(halyard::joinCommands({"A 1", "B"})), QString("A 1;B"));
}

// Each row spoils one thing in a frame that otherwise decodes, so the expected message shows which
// check refused it. Rows with two faults pin the order of the checks. An empty error means the
// frame must decode.
void SweepFormatsTest::decodesFrames_data()
{
    QTest::addColumn<TraceFrameBuilder>("builder");
    QTest::addColumn<QString>("error");

    const QString invalidHeader = "invalid TraceFrame point count or trace mask";
    // Starts from a default builder, applies the change and returns the result by value, so a
    // change made for one row cannot leak into the next.
    auto with = [](auto change) {
        TraceFrameBuilder b;
        change(b);
        return b;
    };
    QTest::newRow("one point S11") << TraceFrameBuilder{} << QString();
    // The accepted and refused values together show the rule: bit 2 must be set, and bit 1 may be
    // set only along with bit 0. So 4, 5 and 7 pass, but 6 (bits 2 and 1) and 3 (no bit 2) do not.
    // 0xFC and 0xF04 show that bits 3 to 11 are tolerated.
    for (std::uint32_t flags : {4u, 5u, 7u, 0xFCu, 0xF04u})
        QTest::addRow("flags %u pass", flags)
            << with([=](TraceFrameBuilder &b) { b.flags = flags; }) << QString();
    // 4096 | 4 and 0x80000005 have bit 2 set and are still refused, because of bit 12 and bit 31.
    for (std::uint32_t flags : {6u, 0u, 3u, 4096u | 4u, 0x80000005u})
        QTest::addRow("flags %u refused", flags)
            << with([=](TraceFrameBuilder &b) { b.flags = flags; }) << invalidHeader;
    QTest::newRow("no points") << with([](TraceFrameBuilder &b) { b.pointCount = 0; }) << invalidHeader;
    // The declared length of 8 is one X value stored as a double, with no trace arrays behind it.
    QTest::newRow("mask 0") << with([](TraceFrameBuilder &b) {
        b.traceMask = 0;
        b.payloadLength = 8;
    }) << invalidHeader;
    // 17 is the valid S11 bit plus bit 16, so the mask is not empty and the unknown bit is the
    // reason for the refusal.
    QTest::newRow("mask 16") << with([](TraceFrameBuilder &b) { b.traceMask = 17; }) << invalidHeader;
    QTest::newRow("data stage 3") << with([](TraceFrameBuilder &b) { b.dataStage = 3; }) << invalidHeader;
    QTest::newRow("sweep type 3") << with([](TraceFrameBuilder &b) { b.sweepType = 3; }) << invalidHeader;
    QTest::newRow("reserved byte") << with([](TraceFrameBuilder &b) { b.reserved[1] = 1; }) << invalidHeader;
    // The level is set to 0 as well, so it does not exceed the target and the zero target alone
    // causes the error.
    QTest::newRow("average target 0") << with([](TraceFrameBuilder &b) {
        b.averageTarget = 0;
        b.averageLevel = 0;
    }) << invalidHeader;
    // The level may reach the target but not pass it: 8 of 8 decodes, and 9 of 8 in the next row
    // is refused.
    QTest::newRow("average level at target") << with([](TraceFrameBuilder &b) {
        b.averageTarget = 8;
        b.averageLevel = 8;
    }) << QString();
    QTest::newRow("average level above target") << with([](TraceFrameBuilder &b) {
        b.averageTarget = 8;
        b.averageLevel = 9;
    }) << invalidHeader;

    QTest::newRow("wrong magic") << with([](TraceFrameBuilder &b) { b.magic = "VTF2"; })
                                 << "missing VTF1 header";
    QTest::newRow("version 2") << with([](TraceFrameBuilder &b) { b.version = 2; })
                               << "unsupported TraceFrame version or header size";
    QTest::newRow("header size 137") << with([](TraceFrameBuilder &b) { b.headerSize = 137; })
                                     << "unsupported TraceFrame version or header size";

    const QString metadata = "truncated or non-finite TraceFrame metadata";
    QTest::newRow("infinite start") << with([&](TraceFrameBuilder &b) { b.start = Inf; }) << metadata;
    QTest::newRow("NaN position") << with([&](TraceFrameBuilder &b) { b.position = NaN; }) << metadata;
    // Both the bandwidth and the declared length are bad. The expected message shows that the
    // metadata is checked before the length, so swapping these checks in the decoder would fail
    // this row.
    QTest::newRow("metadata before payload length") << with([&](TraceFrameBuilder &b) {
        b.ifBandwidth = -Inf;
        b.payloadLength = 3;
    }) << metadata;
    // The bad value sits in the middle, so checking just the ends of the grid would miss it.
    QTest::newRow("NaN in X grid") << with([&](TraceFrameBuilder &b) {
        b.pointCount = 3;
        b.x = {1.0, NaN, 3.0};
    }) << "invalid TraceFrame X grid";
    // Mask 5 selects S11 and S21, and S21 uses slot 1, so the infinity lands in an array that is
    // really sent. It is the second value, which a check of the first element alone would not see.
    QTest::newRow("infinite real part") << with([&](TraceFrameBuilder &b) {
        b.pointCount = 2;
        b.traceMask = 5;
        b.real[1] = {0.5f, float(Inf)};
    }) << "invalid TraceFrame real array";
    // Mask 2 is S22, whose data belongs in slot 3 even though it is the only trace in the frame.
    QTest::newRow("NaN imaginary part") << with([&](TraceFrameBuilder &b) {
        b.traceMask = 2;
        b.imag[3] = {float(NaN)};
    }) << "invalid TraceFrame imaginary array";

    // One point with one trace takes 8 bytes for X plus 4 for the real and 4 for the imaginary
    // part, so 16. With the 136-byte header the total is 152.
    QTest::newRow("declared length wrong")
        << with([](TraceFrameBuilder &b) { b.payloadLength = 20; })
        << "TraceFrame payload length mismatch declared=20 actual=16 total=152";
    // The header claims S11 and S22, which needs 8 + 2 * 8 = 24 bytes, but the frame carries one
    // trace in 16. The declared length agrees with the bytes, so only the comparison with the mask
    // can find this.
    QTest::newRow("payload right for length, wrong for mask")
        << with([](TraceFrameBuilder &b) { b.headerMask = 3; }) << "TraceFrame array size mismatch";
    // The error is the array mismatch and not the length mismatch, so the arrays must fill the
    // payload exactly, with no room for trailing data.
    QTest::newRow("extra bytes behind the arrays")
        << with([](TraceFrameBuilder &b) { b.extraBytes = 8; }) << "TraceFrame array size mismatch";

    // A checksum that takes in its own field must not match, so the sender and the decoder have to
    // agree on how that field is treated.
    QTest::newRow("CRC over the CRC field")
        << with([](TraceFrameBuilder &b) { b.crc = TraceFrameBuilder::Crc::OverCrcField; })
        << "TraceFrame CRC mismatch";
    QTest::newRow("CRC off by one bit")
        << with([](TraceFrameBuilder &b) { b.crc = TraceFrameBuilder::Crc::Wrong; })
        << "TraceFrame CRC mismatch";
}

// Success and failure share this body: the expected error decides which set of checks applies.
void SweepFormatsTest::decodesFrames()
{
    QFETCH(TraceFrameBuilder, builder);
    QFETCH(QString, error);
    const std::string bytes = builder.build();

    halyard::DecodedTraceFrame frame;
    // The preset text proves that a successful decode clears the message, since those rows expect
    // it to be empty.
    std::string message = "stale";
    const bool ok = halyard::decodeTraceFrame(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                              bytes.size(), frame, message);
    QCOMPARE(QString::fromStdString(message), error);
    QCOMPARE(ok, error.isEmpty());
    // A refused frame must leave the output untouched, even when the fault sits late, such as in
    // an array or the CRC. A caller then never sees half a frame.
    if (!ok) {
        QVERIFY(frame.x.empty());
        QCOMPARE(frame.point_count, 0u);
        return;
    }
    QCOMPARE(frame.flags, builder.flags);
    QCOMPARE(frame.point_count, builder.pointCount);
    QCOMPARE(frame.x.size(), std::size_t(builder.pointCount));
    QCOMPARE(frame.x[0], builder.xAt(0));
    // Slot 0 can be read without a check because the rows that decode keep the default S11 trace.
    QCOMPARE(frame.real[0].size(), std::size_t(builder.pointCount));
    QCOMPARE(frame.real[0][0], builder.realAt(0, 0));
    QCOMPARE(frame.imag[0][0], builder.imagAt(0, 0));
    QCOMPARE(frame.average_level, builder.averageLevel);
}

// The masks cover a single trace, the full set and a pair that leaves the first and last slots
// empty.
void SweepFormatsTest::placesSlotsInWireOrder_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("S22 alone lands in slot 3") << 2;
    QTest::newRow("all four") << 15;
    QTest::newRow("S21 and S12") << 12;
}

// Slots are fixed per S-parameter and are not packed: with mask 12 the data goes to slots 1 and 2,
// while 0 and 3 stay empty.
void SweepFormatsTest::placesSlotsInWireOrder()
{
    QFETCH(int, mask);
    TraceFrameBuilder b;
    b.traceMask = std::uint32_t(mask);
    b.pointCount = 5;
    b.sweepType = 1;
    b.dataStage = 2;
    b.start = -30;
    b.stop = 0;
    b.position = -12.5;
    const std::string bytes = b.build();
    halyard::DecodedTraceFrame frame;
    std::string error;
    QVERIFY2(halyard::decodeTraceFrame(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
                                       frame, error),
             error.c_str());
    QCOMPARE(frame.sweep_type, std::uint8_t(1));
    QCOMPARE(frame.data_stage, std::uint8_t(2));
    QCOMPARE(frame.server_identity, b.identity);
    // The six counters hold different values, 11 to 16, so two fields read in the wrong order
    // would show up here.
    QCOMPARE(frame.device_session, 11ull);
    QCOMPARE(frame.config_generation, 12ull);
    QCOMPARE(frame.processing_generation, 13ull);
    QCOMPARE(frame.control_generation, 14ull);
    QCOMPARE(frame.physical_sweep, 15ull);
    QCOMPARE(frame.sequence, 16ull);
    QCOMPARE(frame.start, -30.0);
    QCOMPARE(frame.position, -12.5);
    QCOMPARE(frame.if_bandwidth, 1000.0);
    for (int slot = 0; slot < 4; ++slot) {
        const bool present = mask & TraceFrameBuilder::SlotBits[slot];
        QCOMPARE(frame.real[std::size_t(slot)].size(), present ? std::size_t(5) : std::size_t(0));
        QCOMPARE(frame.imag[std::size_t(slot)].size(), present ? std::size_t(5) : std::size_t(0));
        // The condition on present keeps the loop from indexing the empty vectors of an absent
        // slot.
        for (std::uint32_t i = 0; present && i < 5; ++i) {
            QCOMPARE(frame.real[std::size_t(slot)][i], b.realAt(slot, i));
            QCOMPARE(frame.imag[std::size_t(slot)][i], b.imagAt(slot, i));
        }
    }
}

// Checks both edges of the accepted size: the largest frame decodes, one byte more is refused, and
// so is a buffer one byte shorter than the 136-byte header.
void SweepFormatsTest::acceptsLargestFrame()
{
    // 4194304 - 136 = 8 * 3 * 174757: the X grid and two S-parameters fill the limit exactly.
    TraceFrameBuilder b;
    b.traceMask = VNA_SPARAM_S11 | VNA_SPARAM_S21;
    b.pointCount = 174757;
    std::string bytes = b.build();
    QCOMPARE(bytes.size(), std::size_t(4194304));
    halyard::DecodedTraceFrame frame;
    std::string error;
    QVERIFY2(halyard::decodeTraceFrame(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
                                       frame, error),
             error.c_str());
    QCOMPARE(frame.x.back(), b.xAt(174756));

    // The same frame with one byte added is over the limit. The decoder reports this with the same
    // message as a missing header, so callers cannot tell the two apart by text.
    bytes.push_back('\0');
    QVERIFY(!halyard::decodeTraceFrame(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
                                       frame, error));
    QCOMPARE(QString::fromStdString(error), QString("missing VTF1 header"));
    // Only the length passed in is short; the bytes still begin with a valid header. The size must
    // therefore be tested before the header is read.
    QVERIFY(
        !halyard::decodeTraceFrame(reinterpret_cast<const std::uint8_t *>(bytes.data()), 135, frame, error));
    QCOMPARE(QString::fromStdString(error), QString("missing VTF1 header"));
}

// The replies are wrapped in QByteArray because a bare literal in a row would be stored as QString
// and not fit the column. The appended column counts the tuples left in the buffers, even when
// parsing fails.
void SweepFormatsTest::parsesTextTraces_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("power");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("appended");
    QTest::addColumn<QList<double>>("firstTuple");

    // Shared by the rows where this tuple is the first one stored, including those where an
    // earlier tuple is skipped.
    const QList<double> first{1e7, 0.5, -0.1};
    QTest::newRow("three tuples") << QByteArray("[1e+07,0.5,-0.1],[2e7,0.25,0.125],[3e7,1,-1]") << false
                                  << QString() << 3 << first;
    QTest::newRow("blanks around the numbers")
        << QByteArray("[ 1e+07, 0.5 , -0.1 ],[2e7,\t0.25,0.125\r\n],[3e7, 1, -1 ]") << false << QString() << 3
        << first;
    QTest::newRow("text outside brackets ignored")
        << QByteArray("data: [1e+07,0.5,-0.1] end") << false << QString() << 1 << first;
    // A tuple without its closing bracket is dropped silently and the reply still succeeds with
    // the tuples before it.
    QTest::newRow("unterminated last tuple ends the scan")
        << QByteArray("[1e+07,0.5,-0.1],[2e7,1") << false << QString() << 1 << first;
    // Non-finite tuples are skipped and not treated as errors, so one bad point does not lose the
    // trace. If nothing remains, as two rows below, the reply fails as empty.
    QTest::newRow("NaN tuple skipped")
        << QByteArray("[5,nan,0],[1e+07,0.5,-0.1]") << false << QString() << 1 << first;
    QTest::newRow("infinite x skipped")
        << QByteArray("[inf,1,0],[1e+07,0.5,-0.1]") << false << QString() << 1 << first;
    QTest::newRow("only tuple skipped")
        << QByteArray("[1,0,-nan]") << false << "empty trace data" << 0 << QList<double>();
    QTest::newRow("no tuple") << QByteArray("nothing here") << false << "empty trace data" << 0
                              << QList<double>();
    QTest::newRow("four values") << QByteArray("[1,2,3,4]") << false
                                 << "trace tuple must contain x, real and imaginary values" << 0
                                 << QList<double>();
    QTest::newRow("one value") << QByteArray("[1]") << false << "tuple missing comma1" << 0
                               << QList<double>();
    QTest::newRow("two values") << QByteArray("[1,2]") << false << "tuple missing comma2" << 0
                                << QList<double>();
    // The tuple before the bad one stays in the vectors, so one is expected even though the parse
    // fails.
    QTest::newRow("word in a tuple") << QByteArray("[1e+07,0.5,-0.1],[1,x,2]") << false
                                     << "trace tuple contains non-numeric data" << 1 << first;
    QTest::newRow("trailing text after a number")
        << QByteArray("[1,2V,3]") << false << "trace tuple contains non-numeric data" << 0 << QList<double>();
    QTest::newRow("empty part") << QByteArray("[1,,3]") << false << "trace tuple contains non-numeric data"
                                << 0 << QList<double>();
    QTest::newRow("double sign") << QByteArray("[1,--2,3]") << false
                                 << "trace tuple contains non-numeric data" << 0 << QList<double>();
    // Real and imaginary parts are stored as float, whose largest value is about 3.4e38, so 1e39
    // does not fit.
    QTest::newRow("real beyond f32") << QByteArray("[1,1e39,0]") << false
                                     << "trace tuple exceeds numeric range" << 0 << QList<double>();
    // The same 1e39 is accepted as a frequency, which is kept as double, but refused as a power in
    // the next row, which is kept as float.
    QTest::newRow("big frequency is fine")
        << QByteArray("[1e39,0.5,-0.1]") << false << QString() << 1 << QList<double>{1e39, 0.5, -0.1};
    QTest::newRow("big power is not")
        << QByteArray("[1e39,0.5,-0.1]") << true << "non-numeric trace power" << 0 << QList<double>();
    QTest::newRow("power sweep") << QByteArray("[-30,0.5,-0.1],[+0.5,1,1]") << true << QString() << 2
                                 << QList<double>{-30, 0.5, -0.1};
}

void SweepFormatsTest::parsesTextTraces()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, power);
    QFETCH(QString, error);
    QFETCH(int, appended);
    QFETCH(QList<double>, firstTuple);

    halyard::TextTraceBuffers buffers;
    // A value no row expects, to prove that the parser sets the count itself.
    buffers.count = 99;
    std::string message;
    const bool ok = halyard::parseTextTrace(
        reply.constData(), std::size_t(reply.size()),
        power ? halyard::TextTraceKind::Power : halyard::TextTraceKind::Frequency, buffers, message);
    QCOMPARE(QString::fromStdString(message), error);
    QCOMPARE(ok, error.isEmpty());
    // On failure the count is 0 while the vectors may still hold earlier tuples, so the count and
    // not the vector size tells how many points are usable.
    QCOMPARE(buffers.count, ok ? std::uint32_t(appended) : 0u);
    QCOMPARE(int(buffers.real.size()), appended);
    QCOMPARE(int(buffers.imag.size()), appended);
    QCOMPARE(int(power ? buffers.power.size() : buffers.frequency.size()), appended);
    QVERIFY(power ? buffers.frequency.empty() : buffers.power.empty());
    if (!firstTuple.isEmpty()) {
        const double x = power ? double(buffers.power[0]) : buffers.frequency[0];
        // Power went through float, so the expected value takes the same path before the
        // comparison. Frequency is compared at full double precision.
        QCOMPARE(x, power ? double(float(firstTuple[0])) : firstTuple[0]);
        QCOMPARE(buffers.real[0], float(firstTuple[1]));
        QCOMPARE(buffers.imag[0], float(firstTuple[2]));
    }
}

// The bits do not follow the S-parameter digits: 2 is S22 and 4 is S21. Zero, combinations of bits
// and unknown bits give a null pointer, which callers must check before making a string from it.
void SweepFormatsTest::namesTraceParameters()
{
    QCOMPARE(QString(halyard::traceParameterName(1)), QString("S11"));
    QCOMPARE(QString(halyard::traceParameterName(2)), QString("S22"));
    QCOMPARE(QString(halyard::traceParameterName(4)), QString("S21"));
    QCOMPARE(QString(halyard::traceParameterName(8)), QString("S12"));
    for (std::uint32_t bad : {0u, 3u, 5u, 15u, 16u})
        QVERIFY(!halyard::traceParameterName(bad));
}

// A valid reply has exactly two commas, an id from 1 to 18446744073709551615, a port from 1 to
// 65535 and a token of 1 to 64 hex digits in either case. Blanks before a number and text after it
// are tolerated, so " 12x" reads as 12.
void SweepFormatsTest::parsesSubscriptions_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("id");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("token");

    const QByteArray hex64(64, 'a');
    QTest::newRow("plain") << QByteArray("7,40123,00ff") << true << quint64(7) << 40123 << QByteArray("00ff");
    QTest::newRow("largest id, port and token") << QByteArray("18446744073709551615,65535," + hex64) << true
                                                << quint64(18446744073709551615ull) << 65535 << hex64;
    QTest::newRow("leading blanks, trailing text in numbers")
        << QByteArray(" 12x, 80z,AbC") << true << quint64(12) << 80 << QByteArray("AbC");
    QTest::newRow("id 0") << QByteArray("0,80,ab") << false << quint64(0) << 0 << QByteArray();
    QTest::newRow("id too big") << QByteArray("18446744073709551616,80,ab") << false << quint64(0) << 0
                                << QByteArray();
    QTest::newRow("negative id") << QByteArray("-1,80,ab") << false << quint64(0) << 0 << QByteArray();
    QTest::newRow("port 0") << QByteArray("1,0,ab") << false << quint64(0) << 0 << QByteArray();
    QTest::newRow("port 70000") << QByteArray("1,70000,ab") << false << quint64(0) << 0 << QByteArray();
    QTest::newRow("empty token") << QByteArray("1,80,") << false << quint64(0) << 0 << QByteArray();
    QTest::newRow("65 digits") << QByteArray("1,80," + hex64 + "a") << false << quint64(0) << 0
                               << QByteArray();
    QTest::newRow("not hex") << QByteArray("1,80,abg") << false << quint64(0) << 0 << QByteArray();
    QTest::newRow("third comma") << QByteArray("1,80,ab,cd") << false << quint64(0) << 0 << QByteArray();
    QTest::newRow("one comma") << QByteArray("1,80") << false << quint64(0) << 0 << QByteArray();
    QTest::newRow("no digits") << QByteArray("x,80,ab") << false << quint64(0) << 0 << QByteArray();
}

// The struct starts zeroed and failing rows expect zeros throughout. In "1,0,ab" the id is valid
// but must not be stored, so the fields are written only when the whole reply passes.
void SweepFormatsTest::parsesSubscriptions()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(quint64, id);
    QFETCH(int, port);
    QFETCH(QByteArray, token);
    vna_trace_display_subscription subscription{};
    QCOMPARE(halyard::parseSubscription(reply.toStdString(), subscription), ok);
    QCOMPARE(quint64(subscription.subscription_id), id);
    QCOMPARE(int(subscription.port), port);
    QCOMPARE(QByteArray(subscription.token), token);
}

// Enum values are carried as int, which Qt can already store and print. The off words are matched
// as whole text: "0" means off, while "00" is read as the number 0, which is not an accepted
// output.
void SweepFormatsTest::parsesReferenceOutput_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("mhz");
    const int ok = int(halyard::ReferenceOutputParse::Ok);
    const int notInt = int(halyard::ReferenceOutputParse::NotAnInteger);
    const int unexpected = int(halyard::ReferenceOutputParse::Unexpected);
    QTest::newRow("OFF") << "OFF" << ok << 0;
    QTest::newRow("0") << "0" << ok << 0;
    QTest::newRow("DISABLED") << "DISABLED" << ok << 0;
    // Reading stops at the first character that is not a digit, so the unit is allowed. With no
    // leading digits, as in "MHZ", the reply is not an integer.
    QTest::newRow("10MHZ stops at the unit") << "10MHZ" << ok << 10;
    QTest::newRow("100") << "100" << ok << 100;
    QTest::newRow("25") << "25" << unexpected << -1;
    QTest::newRow("00 is a number, not off") << "00" << unexpected << -1;
    QTest::newRow("MHZ") << "MHZ" << notInt << -1;
    QTest::newRow("beyond int") << "99999999999" << notInt << -1;
}

void SweepFormatsTest::parsesReferenceOutput()
{
    QFETCH(QString, reply);
    QFETCH(int, outcome);
    QFETCH(int, mhz);
    // Starts at -1 because 0 is a real result for off. Rows that fail expect -1, so the output
    // must stay unchanged.
    std::int32_t value = -1;
    QCOMPARE(int(halyard::parseReferenceOutput(reply.toStdString(), value)), outcome);
    QCOMPARE(int(value), mhz);
}

// Three tokens fill the array in order, but with one or two the first goes to index 2 and the rest
// stay 0: "40.2/50" gives 0, 0, 40. Values round to the nearest integer with halves away from
// zero, so -2.5 becomes -3 and 30.5 becomes 31.
void SweepFormatsTest::parsesTemperatures_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("values");
    QTest::newRow("three") << QByteArray("25.4/30.5/41.2") << true << QList<int>{25, 31, 41};
    QTest::newRow("halves away from zero") << QByteArray("-2.5/ 2.5 /0.49") << true << QList<int>{-3, 3, 0};
    QTest::newRow("one") << QByteArray("37.6") << true << QList<int>{0, 0, 38};
    QTest::newRow("two give the first") << QByteArray("40.2/50") << true << QList<int>{0, 0, 40};
    QTest::newRow("separator at the end") << QByteArray("40.2/") << true << QList<int>{0, 0, 40};
    QTest::newRow("four set nothing") << QByteArray("1/2/3/4") << false << QList<int>{0, 0, 0};
    QTest::newRow("unit after a number") << QByteArray("25C/26C/27C") << true << QList<int>{25, 26, 27};
    // Tokens are stored as they are read, so the 25 stays behind although the reply is invalid.
    // Readers must look at temperatures_valid before using the values.
    QTest::newRow("token without digits") << QByteArray("25/abc/27") << false << QList<int>{25, 0, 0};
    QTest::newRow("empty token") << QByteArray("25//27") << false << QList<int>{25, 0, 0};
    QTest::newRow("infinity") << QByteArray("inf") << false << QList<int>{0, 0, 0};
    QTest::newRow("beyond i32") << QByteArray("1e12") << false << QList<int>{0, 0, 0};
    QTest::newRow("error word") << QByteArray("ERROR") << false << QList<int>{0, 0, 0};
    QTest::newRow("empty") << QByteArray() << false << QList<int>{0, 0, 0};
}

void SweepFormatsTest::parsesTemperatures()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QFETCH(QList<int>, values);
    vna_device_status status{};
    halyard::parseTemperatures(reply.toStdString(), status);
    QCOMPARE(bool(status.temperatures_valid), valid);
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    QCOMPARE((QList<int>{status.temperature[0], status.temperature[1], status.temperature[2]}), values);
    // Parsing temperatures must not mark the supply readings as valid.
    QCOMPARE(int(status.supply_valid), 0);
}

// Stricter than the temperatures: exactly two finite numbers that are not negative, with blanks
// allowed but no unit. In "5/-1" the first part is good and still expected as 0, so nothing is
// stored until both parts pass.
void SweepFormatsTest::parsesSupply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    QTest::newRow("two numbers") << QByteArray("5.02/12.1") << true << 5.02 << 12.1;
    QTest::newRow("blanks") << QByteArray(" 5 / 0 ") << true << 5.0 << 0.0;
    QTest::newRow("negative") << QByteArray("5/-1") << false << 0.0 << 0.0;
    QTest::newRow("third part") << QByteArray("5/6/7") << false << 0.0 << 0.0;
    QTest::newRow("no slash") << QByteArray("5") << false << 0.0 << 0.0;
    QTest::newRow("unit after a number") << QByteArray("5V/6V") << false << 0.0 << 0.0;
    QTest::newRow("infinity") << QByteArray("inf/6") << false << 0.0 << 0.0;
    QTest::newRow("empty part") << QByteArray("/6") << false << 0.0 << 0.0;
}

void SweepFormatsTest::parsesSupply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QFETCH(double, first);
    QFETCH(double, second);
    vna_device_status status{};
    halyard::parseSupply(reply.toStdString(), status);
    QCOMPARE(bool(status.supply_valid), valid);
    // QCOMPARE on doubles allows a tiny relative difference, but an expected 0.0 matches only
    // zero, so the failing rows do prove that nothing was written.
    QCOMPARE(status.supply[0], first);
    QCOMPARE(status.supply[1], second);
}

// The tests need no event loop, so the main function creates no application object. The moc file
// must be included after the class because Q_OBJECT is used in a source file and not in a header.
QTEST_APPLESS_MAIN(SweepFormatsTest)
#include "tst_sweepformats.moc"
