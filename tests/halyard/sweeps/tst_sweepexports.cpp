// The sweep, acquisition, text trace and frame exports over a real socket to a peer with canned
// answers: the bytes they send, how they read odd replies, and every error text a caller sees.
#include "acquisition.h"
#include "halyard/halyard.h"
#include "scpitestpeer.h"
#include "session.h"
#include "traceframebuilder.h"
#include "transport.h"

#include <QtTest>
#include <cmath>
#include <cstring>

namespace {

// The tests call the exported vna_* functions on a session connected to a ScpiTestPeer, then
// compare the result code, the outputs, the last error text and the lines the peer logged. Replies
// are keyed by the exact query text and have to be set before the call that asks for them. init()
// gives each run its own peer and session, and cleanup() closes the session before it destroys the
// peer. The session's feature flags are set by hand, so the log holds just the traffic of the call
// under test. Table-driven tests take their rows from the slot of the same name ending in _data.
QByteArray lastError(vna_device *device)
{
    return QByteArray(vna_get_last_error(device));
}

// Wraps bytes as an IEEE 488.2 definite-length block: a hash sign, the number of digits in the
// size, the size, then the data. NO_DATA has 7 bytes and becomes #17NO_DATA; a 152-byte frame
// starts with #3152. The explicit length keeps zero bytes inside a frame from ending the data
// early.
QByteArray block(const std::string &payload)
{
    const QByteArray size = QByteArray::number(qulonglong(payload.size()));
    return "#" + QByteArray::number(size.size()) + size + QByteArray(payload.data(), int(payload.size()));
}

// The position in this list is the index used by DefaultReadback and by the index column of
// readsFrequencySweepBack_data, so an entry inserted here shifts both. Entries 8 to 11 are the
// pause states in the order S11, S21, S12, S22.
const QByteArrayList FrequencyReadback = {":VNA:FREQuency:START?",       ":VNA:FREQuency:STOP?",
                                          ":VNA:ACQuisition:POINTS?",    ":VNA:SWEEPTYPE?",
                                          ":VNA:STIMulus:LVL?",          ":VNA:ACQuisition:IFBW?",
                                          ":VNA:ACQuisition:DWELLtime?", ":VNA:ACQuisition:AVG?",
                                          ":VNA:TRACe:PAUSED? S11",      ":VNA:TRACe:PAUSED? S21",
                                          ":VNA:TRACe:PAUSED? S12",      ":VNA:TRACe:PAUSED? S22"};

// value(i) yields an empty array past the end, so a short list leaves the remaining queries with
// empty replies instead of reading out of range.
void setFrequencyReadback(ScpiTestPeer &peer, const QByteArrayList &values)
{
    for (int i = 0; i < FrequencyReadback.size(); ++i)
        peer.setReply(FrequencyReadback[i], values.value(i));
}

// One reply for each query in FrequencyReadback. The four FALSE entries mean that no trace is
// paused, which reads back as mask 15.
const QByteArrayList DefaultReadback = {"1e6", "2e6", "401",   "LIN",   "-10",   "1000",
                                        "0",   "1",   "FALSE", "FALSE", "FALSE", "FALSE"};

} // namespace

class SweepExportsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this pair around each row of a table as well as around each plain test, so
    // replies and logs do not carry over between rows.
    void init();
    void cleanup();

    void sendsFrequencySweepInOneBatch();
    void reportsRefusedSweepCommand();
    void failsConfigureWhenModeQueryFails();
    void readsFrequencySweepBack_data();
    void readsFrequencySweepBack();
    void readsPowerSweepBack();
    void reportsSweepModeAndTime_data();
    void reportsSweepModeAndTime();

    void controlsAcquisition();
    void readsSingleSweep_data();
    void readsSingleSweep();
    void boundsPllSettlingDelay();
    void readsReferenceConfig_data();
    void readsReferenceConfig();
    void verifiesReferenceConfig();
    void refusesReferenceConfigBeforeIo_data();
    void refusesReferenceConfigBeforeIo();
    void readsDeviceStatus();

    void readsTextTraces();
    void reportsTextTraceFailures_data();
    void reportsTextTraceFailures();

    void fetchesTraceFrames_data();
    void fetchesTraceFrames();
    void decodesFetchedFrame();
    void subscribesToDisplay();

private:
    vna_device *connectPeer(bool vtf1 = true);

    // Replaced by init() and destroyed by cleanup(), after the session that talks to it has been
    // closed.
    std::unique_ptr<ScpiTestPeer> m_peer;
    vna_device *m_device = nullptr;
};

// Builds the session from the library's internal steps instead of a public open call, so that the
// test decides whether VTF1 counts as usable. If the connection fails, the session is discarded
// before it was registered and null is returned, which the callers' QVERIFY turns into a test
// failure.
vna_device *SweepExportsTest::connectPeer(bool vtf1)
{
    vna_device *session = halyard::createSession();
    if (!halyard::openVisaSession(session, "127.0.0.1", m_peer->port())) {
        halyard::discardSession(session);
        return nullptr;
    }
    // Both flags are in place before the session is registered. The exact log comparisons in the
    // tests rely on no identity or feature query appearing ahead of their own traffic.
    session->identity_checked = true;
    session->vtf1_usable = vtf1;
    halyard::registerSession(session);
    m_device = session;
    return session;
}

// When this check fails, Qt Test skips the test body, so no test runs on a null session.
void SweepExportsTest::init()
{
    m_peer = std::make_unique<ScpiTestPeer>();
    QVERIFY(connectPeer());
}

void SweepExportsTest::cleanup()
{
    // The session is closed while its peer still exists, and the close itself has to report
    // success.
    if (m_device) {
        QCOMPARE(vna_close(m_device), VNA_OK);
        m_device = nullptr;
    }
    m_peer.reset();
    // The interval is library state that outlives a test. verifiesReferenceConfig() shortens it,
    // so it is put back here for the tests that follow.
    halyard::referenceVerifyIntervalMs() = halyard::DefaultReferenceVerifyIntervalMs;
}

void SweepExportsTest::sendsFrequencySweepInOneBatch()
{
    // The configure call asks for the current mode first. This reply already names the wanted
    // mode, so the expected log holds no command that changes it.
    m_peer->setReply(":VNA:SWEEP?", "FREQUENCY");
    // The odd arguments pin down the number formats: 10000000.4 goes out as whole hertz, a dwell
    // of 0.0000004 becomes 0.000000 with six decimals, and the level carries three decimals.
    QCOMPARE(vna_configure_freqscan(m_device, 10000000.4, 6e9, 401, 0, -10.0, 1000, 0.0000004, 1,
                                    VNA_SPARAM_S11 | VNA_SPARAM_S21 | VNA_SPARAM_S22),
             VNA_OK);
    // All four traces are named, not just the selected ones: S12 is missing from the mask and gets
    // an explicit PAUSE, so a trace left running by an earlier setup is stopped.
    const QByteArrayList commands = {":VNA:FREQuency:START 10000000",
                                     ":VNA:FREQuency:STOP 6000000000",
                                     ":VNA:ACQuisition:POINTS 401",
                                     ":VNA:SWEEPTYPE LIN",
                                     ":VNA:STIMulus:LVL -10.000",
                                     ":VNA:ACQuisition:IFBW 1000",
                                     ":VNA:ACQuisition:DWELLtime 0.000000",
                                     ":VNA:ACQuisition:AVG 1",
                                     ":VNA:TRACe:RESUME S11",
                                     ":VNA:TRACe:RESUME S21",
                                     ":VNA:TRACe:PAUSE S12",
                                     ":VNA:TRACe:RESUME S22"};
    // Each command carries its own *ESR?, which lets a refusal be tied to one command although the
    // whole batch travels as a single line.
    QByteArrayList confirmed;
    for (const QByteArray &c : commands)
        confirmed << c + ";*ESR?";
    // Two exchanges: the mode query, then the clearing *ESR? and one line for the whole batch.
    QCOMPARE(m_peer->lines(), (QByteArrayList{":VNA:SWEEP?", "*ESR?", confirmed.join(';')}));

    m_peer->clearLog();
    m_peer->setReply(":VNA:SWEEP?", "POWER");
    // An average count of 0 sends no AVG command, while the count of 1 in the frequency sweep
    // above does. commands() lists the separate commands without their *ESR? queries; lines()
    // shows the raw lines.
    QCOMPARE(vna_configure_powerscan(m_device, 1e9, -20, 0, 11, 100, 0.001, 0, VNA_SPARAM_S21), VNA_OK);
    QCOMPARE(m_peer->commands(),
             (QByteArrayList{":VNA:SWEEP?", ":VNA:POWer:START -20.000", ":VNA:POWer:STOP 0.000",
                             ":VNA:STIMulus:FREQuency 1000000000", ":VNA:ACQuisition:POINTS 11",
                             ":VNA:ACQuisition:IFBW 100", ":VNA:ACQuisition:DWELLtime 0.001000",
                             ":VNA:TRACe:PAUSE S11", ":VNA:TRACe:RESUME S21", ":VNA:TRACe:PAUSE S12",
                             ":VNA:TRACe:PAUSE S22"}));
}

void SweepExportsTest::reportsRefusedSweepCommand()
{
    m_peer->setReply(":VNA:SWEEP?", "FREQUENCY");
    // 16 is the execution error bit of the IEEE 488.2 event status register. The key has to match
    // the command as the library formats it, so 1e12 is spelled out in full digits.
    m_peer->setEsr(":VNA:FREQuency:STOP 1000000000000", 16);
    QCOMPARE(vna_configure_freqscan(m_device, 1e6, 1e12, 11, 0, 0, 10, 0, 0, 15), VNA_ERROR);
    QCOMPARE(lastError(m_device),
             QByteArray("batch set failures: 1(EXEC_ERROR):':VNA:FREQuency:STOP 1000000000000'"));
    // The server applied the others all the same: nothing is rolled back or repeated.
    QCOMPARE(m_peer->asked(":VNA:FREQuency:START 1000000"), 1);
}

void SweepExportsTest::failsConfigureWhenModeQueryFails()
{
    m_peer->setReply(":VNA:SWEEP?", "<drop>");
    QCOMPARE(vna_configure_freqscan(m_device, 1e6, 2e6, 11, 0, 0, 10, 0, 0, 15), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("Network error when querying sweep mode."));
    // The mode query is the only traffic: without a known mode, no set command goes out.
    QCOMPARE(m_peer->commands(), QByteArrayList{":VNA:SWEEP?"});
    // This export returns a mode instead of an error code, so a query that fails shows up as no
    // mode.
    QCOMPARE(vna_get_sweepmode(m_device), VNA_SWEEPMODE_NONE);
}

void SweepExportsTest::readsFrequencySweepBack_data()
{
    QTest::addColumn<QByteArray>("mode");
    // Which entry of FrequencyReadback gets the row's value; -1 keeps all the defaults. The
    // sweepType and mask columns matter just for rows without an error.
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<uint>("sweepType");
    QTest::addColumn<int>("mask");

    const QByteArray nonNumeric("non-numeric frequency sweep response");
    QTest::newRow("plain") << QByteArray("FREQUENCY") << -1 << QByteArray() << QByteArray() << 0u << 15;
    QTest::newRow("points with a trailing blank")
        << QByteArray("FREQUENCY") << 2 << QByteArray("401 ") << QByteArray() << 0u << 15;
    // Points must be a plain unsigned 32-bit integer. 401.0 and 4e2 are numbers but not in integer
    // form, and 4294967296 is 2^32, one more than fits.
    for (const char *bad : {"401.0", "4e2", "-1", "4294967296"})
        QTest::addRow("points %s", bad)
            << QByteArray("FREQUENCY") << 2 << QByteArray(bad) << nonNumeric << 0u << 0;
    // Infinity and NaN are words a floating-point parser may well accept, so this row and the next
    // require them to be refused as non-numeric.
    QTest::newRow("dwell infinite") << QByteArray("FREQUENCY") << 6 << QByteArray("inf") << nonNumeric << 0u
                                    << 0;
    QTest::newRow("level NaN") << QByteArray("FREQUENCY") << 4 << QByteArray("nan") << nonNumeric << 0u << 0;
    QTest::newRow("log in lower case")
        << QByteArray("FREQUENCY") << 3 << QByteArray("log") << QByteArray() << 1u << 15;
    // The comparison ignores case but needs the whole word. Anything else reads as linear, type 0,
    // without an error.
    QTest::newRow("the whole word is not LOG")
        << QByteArray("FREQUENCY") << 3 << QByteArray("LOGARITHMIC") << QByteArray() << 0u << 15;
    // Reply 8 belongs to S11, whose bit is 1, so the mask drops from 15 to 14. Reply 11 in the
    // next row belongs to S22, whose bit is 2, which leaves 13.
    QTest::newRow("paused S11 in lower case")
        << QByteArray("FREQUENCY") << 8 << QByteArray("true") << QByteArray() << 0u << 14;
    QTest::newRow("paused S22") << QByteArray("FREQUENCY") << 11 << QByteArray("TRUE") << QByteArray() << 0u
                                << 13;
    // Only the word TRUE pauses a trace; other text leaves it active and raises no error.
    // vna_get_singlesweep is stricter and refuses the same reply.
    QTest::newRow("1 keeps a trace active")
        << QByteArray("FREQUENCY") << 9 << QByteArray("1") << QByteArray() << 0u << 15;
    // Error words are recognised in lower case too, and are reported ahead of the non-numeric
    // check that this text would also fail.
    QTest::newRow("error word") << QByteArray("FREQUENCY") << 7 << QByteArray("query_error")
                                << QByteArray("device returned error for query command") << 0u << 0;
    QTest::newRow("missing answer") << QByteArray("FREQUENCY") << 5 << QByteArray("<drop>")
                                    << QByteArray("device returned error for query command") << 0u << 0;
    QTest::newRow("power mode") << QByteArray("POWER") << -1 << QByteArray()
                                << QByteArray("device is not in frequency sweep mode") << 0u << 0;
}

void SweepExportsTest::readsFrequencySweepBack()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, index);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, error);
    QFETCH(uint, sweepType);
    QFETCH(int, mask);
    m_peer->setReply(":VNA:SWEEP?", mode);
    QByteArrayList replies = DefaultReadback;
    if (index >= 0)
        replies[index] = value;
    setFrequencyReadback(*m_peer, replies);

    // Starting values that no successful row expects, so an output left untouched can be told from
    // one that was written.
    double start = -1, stop = -1, level = -1, ifbw = -1, dwell = -1;
    uint32_t points = 7, type = 7, averages = 7;
    uint8_t traces = 0xFF;
    const vna_error_t result = vna_query_freqscan(m_device, &start, &stop, &points, &type, &level, &ifbw,
                                                  &dwell, &averages, &traces);
    QCOMPARE(result, error.isEmpty() ? VNA_OK : VNA_ERROR);
    if (!error.isEmpty()) {
        QCOMPARE(lastError(m_device), error);
        // Nothing is written unless every reply was read.
        QCOMPARE(points, 7u);
        QCOMPARE(traces, uint8_t(0xFF));
        QCOMPARE(start, -1.0);
        return;
    }
    QCOMPARE(start, 1e6);
    QCOMPARE(stop, 2e6);
    QCOMPARE(points, 401u);
    QCOMPARE(type, sweepType);
    QCOMPARE(level, -10.0);
    QCOMPARE(ifbw, 1000.0);
    QCOMPARE(averages, 1u);
    QCOMPARE(int(traces), mask);
    // Null outputs are skipped.
    QCOMPARE(vna_query_freqscan(m_device, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
             VNA_OK);
}

void SweepExportsTest::readsPowerSweepBack()
{
    m_peer->setReply(":VNA:SWEEP?", "FREQUENCY");
    // The outputs are all null here, which shows that the mode check still decides the result when
    // nothing is to be stored.
    QCOMPARE(
        vna_query_powerscan(m_device, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("device is not in power sweep mode"));

    m_peer->setReply(":VNA:SWEEP?", "POWER");
    // Replies are matched by text, so only the pairing with the values list below matters, not the
    // order in which the library asks.
    const QByteArrayList queries = {
        ":VNA:POWer:START?",        ":VNA:POWer:STOP?",       ":VNA:STIMulus:FREQuency?",
        ":VNA:ACQuisition:POINTS?", ":VNA:ACQuisition:IFBW?", ":VNA:ACQuisition:DWELLtime?",
        ":VNA:ACQuisition:AVG?",    ":VNA:TRACe:PAUSED? S11", ":VNA:TRACe:PAUSED? S21",
        ":VNA:TRACe:PAUSED? S12",   ":VNA:TRACe:PAUSED? S22"};
    const QByteArrayList values = {"-30", "5.5",  "1e9",   "21",   "100", "0.001",
                                   "1",   "TRUE", "FALSE", "TRUE", "TRUE"};
    for (int i = 0; i < queries.size(); ++i)
        m_peer->setReply(queries[i], values[i]);
    double cw = 0, start = 0, stop = 0, ifbw = 0, dwell = 0;
    uint32_t points = 0, averages = 0;
    uint8_t traces = 0;
    QCOMPARE(vna_query_powerscan(m_device, &cw, &start, &stop, &points, &ifbw, &dwell, &averages, &traces),
             VNA_OK);
    QCOMPARE(cw, 1e9);
    QCOMPARE(start, -30.0);
    QCOMPARE(stop, 5.5);
    QCOMPARE(points, 21u);
    QCOMPARE(dwell, 0.001);
    // S21 alone answered FALSE, meaning not paused, so its bit is the only one in the mask.
    QCOMPARE(int(traces), int(VNA_SPARAM_S21));

    // A number with a unit behind it is refused as a whole; the leading 1 is not taken as the
    // value.
    m_peer->setReply(":VNA:STIMulus:FREQuency?", "1 GHz");
    QCOMPARE(vna_query_powerscan(m_device, &cw, &start, &stop, &points, &ifbw, &dwell, &averages, &traces),
             VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("non-numeric power sweep response"));
}

void SweepExportsTest::reportsSweepModeAndTime_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("modeNumber");
    QTest::addColumn<QByteArray>("time");
    // Expected time, where -1 stands for a refused reply. The mode numbers are 0 for frequency, 1
    // for power and 2 for none.
    QTest::addColumn<double>("seconds");
    QTest::newRow("frequency, 0 s") << QByteArray("FREQUENCY") << 0 << QByteArray("0") << 0.0;
    QTest::newRow("power, 1.25 s") << QByteArray("POWER") << 1 << QByteArray("1.25") << 1.25;
    // Mode names are case-sensitive, unlike LOG and TRUE in the readback replies. The time parses
    // as a number but is refused for being negative.
    QTest::newRow("lower case is no mode, negative time")
        << QByteArray("frequency") << 2 << QByteArray("-0.001") << -1.0;
    QTest::newRow("none, text time") << QByteArray("NONE") << 2 << QByteArray("fast") << -1.0;
}

void SweepExportsTest::reportsSweepModeAndTime()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, modeNumber);
    QFETCH(QByteArray, time);
    QFETCH(double, seconds);
    m_peer->setReply(":VNA:SWEEP?", mode);
    m_peer->setReply(":VNA:ACQuisition:SWEep:TIME?", time);
    QCOMPARE(vna_get_sweepmode(m_device), modeNumber);
    // Neither a valid time nor the table's marker, so the later check proves that a refused reply
    // leaves the output alone.
    double value = -5;
    QCOMPARE(vna_query_sweep_time(m_device, &value), seconds >= 0 ? VNA_OK : VNA_ERROR);
    QCOMPARE(lastError(m_device),
             seconds >= 0 ? QByteArray() : QByteArray("invalid Server sweep time response"));
    QCOMPARE(value, seconds >= 0 ? seconds : -5.0);
    QCOMPARE(vna_query_sweep_time(m_device, nullptr), VNA_ERROR);
    // A pointer that was never registered as a session yields no mode.
    QCOMPARE(vna_get_sweepmode(reinterpret_cast<vna_device *>(this)), VNA_SWEEPMODE_NONE);
}

void SweepExportsTest::controlsAcquisition()
{
    QCOMPARE(vna_start(m_device), VNA_OK);
    QCOMPARE(vna_set_singlesweep(m_device, true), VNA_OK);
    QCOMPARE(vna_stop(m_device), VNA_OK);
    QCOMPARE(m_peer->commands(), (QByteArrayList{":VNA:ACQuisition:RUN", ":VNA:ACQuisition:SINGLE TRUE",
                                                 ":VNA:ACQuisition:STOP"}));
    // Three different event bits, 32 for a command error, 16 for an execution error and 4 for a
    // query error, all lead to one fixed text per export. The bit itself is not reported here,
    // unlike for the PLL settling delay.
    m_peer->setEsr(":VNA:ACQuisition:RUN", 32);
    m_peer->setEsr(":VNA:ACQuisition:STOP", 16);
    m_peer->setEsr(":VNA:ACQuisition:SINGLE FALSE", 4);
    QCOMPARE(vna_start(m_device), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("run command failed"));
    QCOMPARE(vna_stop(m_device), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("stop command failed"));
    QCOMPARE(vna_set_singlesweep(m_device, false), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("failed to set single sweep"));
}

void SweepExportsTest::readsSingleSweep_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("single"); // -1: refused
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("TRUE") << QByteArray("TRUE") << 1 << QByteArray();
    QTest::newRow("true") << QByteArray("true") << 1 << QByteArray();
    QTest::newRow("False") << QByteArray("False") << 0 << QByteArray();
    // Words match in any case, but a numeric boolean is refused and quoted in the error. An empty
    // reply, in the next row, counts as a failed query and so has a text of its own.
    QTest::newRow("1") << QByteArray("1") << -1 << QByteArray("unexpected SINGLE? response: 1");
    QTest::newRow("empty") << QByteArray("") << -1 << QByteArray("failed to query SINGLE?");
}

void SweepExportsTest::readsSingleSweep()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, single);
    QFETCH(QByteArray, error);
    m_peer->setReply(":VNA:ACQuisition:SINGLE?", reply);
    bool value = false;
    QCOMPARE(vna_get_singlesweep(m_device, &value), single >= 0 ? VNA_OK : VNA_ERROR);
    // The last error has to be empty after a success, so the rows without an error check that as
    // well.
    QCOMPARE(lastError(m_device), error);
    if (single >= 0)
        QCOMPARE(value, single == 1);
}

void SweepExportsTest::boundsPllSettlingDelay()
{
    // The nearest values outside the accepted range of 10 to 255.
    for (uint32_t bad : {9u, 256u}) {
        QCOMPARE(vna_set_pll_settling_delay_us(m_device, bad), VNA_ERROR);
        QCOMPARE(lastError(m_device), QByteArray("PLL settling delay must be between 10 and 255 us"));
    }
    // Out-of-range values are refused before anything is sent.
    QVERIFY(m_peer->lines().isEmpty());
    QCOMPARE(vna_set_pll_settling_delay_us(m_device, 10), VNA_OK);
    QCOMPARE(vna_set_pll_settling_delay_us(m_device, 255), VNA_OK);
    QCOMPARE(m_peer->commands(), (QByteArrayList{":DEVice:CONFiguration:PLLSETTlingdelay 10",
                                                 ":DEVice:CONFiguration:PLLSETTlingdelay 255"}));
    // Only the command with 20 is refused, and here the error text includes the register value and
    // its meaning.
    m_peer->setEsr(":DEVice:CONFiguration:PLLSETTlingdelay 20", 16);
    QCOMPARE(vna_set_pll_settling_delay_us(m_device, 20), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("SCPI set command failed with ESR 16: EXEC_ERROR"));

    // The replies are used up in order, one per query: the lower limit passes, then one below the
    // range, one above it and a non-number fail.
    m_peer->setReplies(":DEVice:CONFiguration:PLLSETTlingdelay?", {"10", "9", "256", "x"});
    uint32_t us = 0;
    QCOMPARE(vna_get_pll_settling_delay_us(m_device, &us), VNA_OK);
    QCOMPARE(us, 10u);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(vna_get_pll_settling_delay_us(m_device, &us), VNA_ERROR);
        QCOMPARE(lastError(m_device), QByteArray("invalid PLL settling delay response"));
    }
    // The three failed reads left the value from the first one in place.
    QCOMPARE(us, 10u);
}

void SweepExportsTest::readsReferenceConfig_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("output");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("internal, off") << QByteArray("INT") << QByteArray("off") << 0 << 0 << QByteArray();
    // Blanks around the word, its case and a unit behind the number are all tolerated in this
    // reply.
    QTest::newRow("external, 10MHZ") << QByteArray(" ext ") << QByteArray("10MHZ") << 1 << 10 << QByteArray();
    QTest::newRow("external, DISABLED")
        << QByteArray("EXT") << QByteArray("DISABLED") << 1 << 0 << QByteArray();
    // Mode 2 can be set but is not accepted as a readback, because a reply has to name the source
    // itself, INT or EXT.
    QTest::newRow("AUTO cannot be read back") << QByteArray("AUTO") << QByteArray("10") << -1 << -1
                                              << QByteArray("unexpected reference input mode: AUTO");
    // The input was read before the output failed, so it is expected as 0 while the output keeps
    // its starting value of -1.
    QTest::newRow("25 MHz") << QByteArray("INT") << QByteArray("25") << 0 << -1
                            << QByteArray("unexpected reference output frequency: 25");
    // The error quotes the reply in upper case, and a unit without digits is a parse failure, not
    // an unexpected frequency.
    QTest::newRow("unit only") << QByteArray("INT") << QByteArray("mhz") << 0 << -1
                               << QByteArray("failed to parse reference output frequency: MHZ");
}

void SweepExportsTest::readsReferenceConfig()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QFETCH(int, input);
    QFETCH(int, output);
    QFETCH(QByteArray, error);
    m_peer->setReply(":DEVice:REFerence:IN?", in);
    m_peer->setReply(":DEVice:REFerence:OUT?", out);
    // 7 is no input mode and -1 no output frequency, so both show whether the field was written.
    vna_reference_config config{7, -1};
    QCOMPARE(vna_get_reference_config(m_device, &config), error.isEmpty() ? VNA_OK : VNA_ERROR);
    QCOMPARE(lastError(m_device), error);
    // The input is stored as soon as it was read, even when the output then fails.
    QCOMPARE(int(config.input_mode), input < 0 ? 7 : input);
    QCOMPARE(int(config.output_mhz), output);
    // Both settings are asked for in one line, so a readback costs a single exchange.
    QCOMPARE(m_peer->lines(), QByteArrayList{":DEVice:REFerence:IN?;:DEVice:REFerence:OUT?"});
}

void SweepExportsTest::verifiesReferenceConfig()
{
    // Shortens the pause between readbacks, so the case that runs into the time-out finishes
    // quickly.
    halyard::referenceVerifyIntervalMs() = 1;
    // Automatic input succeeds as soon as either source shows with the requested output.
    m_peer->setReplies(":DEVice:REFerence:IN?", {"INT", "EXT"});
    // Two readbacks still show the output as 0 and the third shows the requested 10, which is why
    // the query count below is 3.
    m_peer->setReplies(":DEVice:REFerence:OUT?", {"0", "0", "10"});
    const vna_reference_config automatic{2, 10};
    QCOMPARE(vna_set_reference_config(m_device, &automatic), VNA_OK);
    QCOMPARE(lastError(m_device), QByteArray());
    // The set commands go out in one confirmed batch after the clearing *ESR?. The lines after
    // these two are the verification readbacks.
    QCOMPARE(m_peer->lines().mid(0, 2),
             (QByteArrayList{"*ESR?", ":DEVice:REFerence:IN AUTO;*ESR?;:DEVice:REFerence:OUT 10;*ESR?"}));
    QCOMPARE(m_peer->asked(":DEVice:REFerence:OUT?"), 3);

    // An instrument that never shows the new output: 13 readbacks, then the time-out.
    m_peer->clearLog();
    // The input already matches mode 1, so the stale output of 10 against the requested 100 is the
    // sole cause of the time-out.
    m_peer->setReply(":DEVice:REFerence:IN?", "EXT");
    m_peer->setReply(":DEVice:REFerence:OUT?", "10");
    const vna_reference_config external{1, 100};
    QCOMPARE(vna_set_reference_config(m_device, &external), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("reference configuration verification timed out"));
    QCOMPARE(m_peer->asked(":DEVice:REFerence:OUT?"), 13);

    // A refused set command has its own error text, distinct from the time-out.
    m_peer->setEsr(":DEVice:REFerence:OUT 0", 32);
    const vna_reference_config off{0, 0};
    QCOMPARE(vna_set_reference_config(m_device, &off), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("failed to set reference config"));
}

void SweepExportsTest::refusesReferenceConfigBeforeIo_data()
{
    QTest::addColumn<uint>("input");
    QTest::addColumn<int>("output");
    QTest::addColumn<QByteArray>("error");
    // 2 is the highest input mode, and the output of 10 is valid, so the input alone causes the
    // refusal.
    QTest::newRow("input 3") << 3u << 10 << QByteArray("invalid reference input mode");
    QTest::newRow("input -1 as unsigned") << 0xFFFFFFFFu << 10 << QByteArray("invalid reference input mode");
    // Both values are invalid here, which fixes the order of the checks: the input is reported
    // first.
    QTest::newRow("input before output") << 3u << 25 << QByteArray("invalid reference input mode");
    QTest::newRow("output 25") << 1u << 25 << QByteArray("invalid reference output frequency");
    QTest::newRow("output -10") << 0u << -10 << QByteArray("invalid reference output frequency");
}

void SweepExportsTest::refusesReferenceConfigBeforeIo()
{
    QFETCH(uint, input);
    QFETCH(int, output);
    QFETCH(QByteArray, error);
    const vna_reference_config config{input, output};
    QCOMPARE(vna_set_reference_config(m_device, &config), VNA_ERROR);
    QCOMPARE(lastError(m_device), error);
    // A null config is refused the same way, and the empty log below covers this call too.
    QCOMPARE(vna_set_reference_config(m_device, nullptr), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("null config pointer"));
    QVERIFY(m_peer->lines().isEmpty());
}

void SweepExportsTest::readsDeviceStatus()
{
    m_peer->setReply(":DEVice:STAtus:UNLOcked?", "false");
    m_peer->setReply(":DEVice:STAtus:ADCOVERload?", "TRUE");
    m_peer->setReply(":DEVice:STAtus:UNLEVel?", "FALSE");
    m_peer->setReply(":DEVice:INFo:TEMPeratures?", "25.4/30.5/41.2");
    m_peer->setReply(":DEVice:INFo:SUPPly?", "5.1/12");

    vna_device_status status;
    // Filling the record with a non-zero pattern shows which fields a call wrote: cleared fields
    // read 0 and untouched ones keep 0xAB.
    std::memset(&status, 0xAB, sizeof status);
    QCOMPARE(vna_query_device_status(m_device, &status), VNA_OK);
    QCOMPARE(int(status.pll_unlocked), 0);
    QCOMPARE(int(status.adc_overload), 1);
    QCOMPARE(int(status.source_unleveled), 0);
    QCOMPARE(int(status.temperatures_valid), 1);
    // Temperatures are stored as whole numbers, rounded: 30.5 becomes 31 here and 25.4 becomes 25
    // further down. Supply values keep their fraction.
    QCOMPARE(status.temperature[1], 31);
    QCOMPARE(int(status.supply_valid), 1);
    QCOMPARE(status.supply[1], 12.0);

    std::memset(&status, 0xAB, sizeof status);
    QCOMPARE(vna_query_device_fault_status(m_device, &status), VNA_OK);
    QCOMPARE(int(status.adc_overload), 1);
    // The fault query fills in the flags but also clears the telemetry fields, so values left in
    // the caller's record cannot pass for a reading.
    QCOMPARE(int(status.temperatures_valid), 0);
    QCOMPARE(status.temperature[2], 0);

    std::memset(&status, 0xAB, sizeof status);
    QCOMPARE(vna_query_device_telemetry(m_device, &status), VNA_OK);
    // The peer still answers TRUE for the overload, so a 0 shows that the telemetry query clears
    // the flags without filling them in.
    QCOMPARE(int(status.adc_overload), 0);
    QCOMPARE(status.temperature[0], 25);

    // A flag that is neither TRUE nor FALSE fails and leaves the record; the combined query
    // then never asks for telemetry.
    m_peer->clearLog();
    m_peer->setReply(":DEVice:STAtus:UNLEVel?", "1");
    std::memset(&status, 0xAB, sizeof status);
    QCOMPARE(vna_query_device_status(m_device, &status), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("parse UNLEVel? failed: 1"));
    // On failure the whole record stays as the caller passed it, including flags whose own replies
    // were good.
    QCOMPARE(int(status.pll_unlocked), 0xAB);
    QCOMPARE(m_peer->asked(":DEVice:INFo:TEMPeratures?"), 0);

    QCOMPARE(vna_query_device_fault_status(m_device, nullptr), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("null status pointer"));
    QCOMPARE(vna_query_device_telemetry(m_device, nullptr), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("null status pointer"));

    // Telemetry never fails on an open session: unreadable parts stay invalid.
    m_peer->setReply(":DEVice:INFo:TEMPeratures?", "QUERY_ERROR");
    m_peer->setReply(":DEVice:INFo:SUPPly?", "<drop>");
    QCOMPARE(vna_query_device_telemetry(m_device, &status), VNA_OK);
    QCOMPARE(int(status.temperatures_valid), 0);
    QCOMPARE(int(status.supply_valid), 0);
}

void SweepExportsTest::readsTextTraces()
{
    m_peer->setReply(":VNA:SWEEP?", "FREQUENCY");
    setFrequencyReadback(*m_peer, DefaultReadback);
    // Blanks around the numbers inside a tuple are accepted.
    m_peer->setReply(":VNA:TRACe:DATA? S21", "[1e6,0.5,-0.25],[2e6, 0.75 ,0.125 ]");
    m_peer->setReply(":VNA:ACQuisition:FREQuency?", "1500000");
    m_peer->setReply(":VNA:ACQuisition:TIME?", "0.25");
    // The export hands out pointers to its arrays and the test releases none of them, unlike the
    // arrays of a trace frame.
    const double *x = nullptr;
    const float *re = nullptr, *im = nullptr;
    uint32_t count = 0;
    double position = 0;
    QCOMPARE(vna_get_freq_data(m_device, VNA_SPARAM_S21, &x, &re, &im, &count, &position), VNA_OK);
    QCOMPARE(count, 2u);
    QCOMPARE(x[1], 2e6);
    QCOMPARE(re[1], 0.75f);
    QCOMPARE(im[0], -0.25f);
    QCOMPARE(position, 1.5e6);

    // Zero span runs over time: the position is a time.
    QByteArrayList zeroSpan = DefaultReadback;
    // Start and stop differ by half a hertz and this still counts as zero span, so the comparison
    // is not for exact equality.
    zeroSpan[1] = "1000000.5";
    setFrequencyReadback(*m_peer, zeroSpan);
    QCOMPARE(vna_get_freq_data_in_known_mode(m_device, VNA_SPARAM_S21, &x, &re, &im, &count, &position),
             VNA_OK);
    QCOMPARE(position, 0.25);
    // One request in total, so the ordinary sweep above asked for the frequency position and never
    // for the time.
    QCOMPARE(m_peer->asked(":VNA:ACQuisition:TIME?"), 1);

    m_peer->setReply(":VNA:SWEEP?", "POWER");
    m_peer->setReply(":VNA:TRACe:DATA? S12", "[-30,0.5,0],[-20,0.25,0]");
    m_peer->setReply(":VNA:ACQuisition:POWer?", "-25");
    // Power values come back as float, while the frequency axis is double.
    const float *power = nullptr;
    QCOMPARE(vna_get_pow_data(m_device, VNA_SPARAM_S12, &power, &re, &im, &count, &position), VNA_OK);
    QCOMPARE(count, 2u);
    QCOMPARE(power[1], -20.0f);
    QCOMPARE(position, -25.0);
}

void SweepExportsTest::reportsTextTraceFailures_data()
{
    // Selects the export to call. The outputsWritten column says whether the trace outputs are set
    // even though the call as a whole fails.
    QTest::addColumn<QByteArray>("call"); // freq, known, pow
    QTest::addColumn<uint>("trace");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("position");
    QTest::addColumn<bool>("outputsWritten");
    QTest::addColumn<QByteArray>("error");

    const QByteArray good("[1e6,0.5,0]");
    QTest::newRow("not in frequency mode")
        << QByteArray("freq") << 1u << QByteArray("POWER") << good << QByteArray("1") << false
        << QByteArray("not working on frequency sweep mode.");
    QTest::newRow("mode query dropped") << QByteArray("freq") << 1u << QByteArray("<drop>") << good
                                        << QByteArray("1") << false << QByteArray("connection lost.");
    // 3 combines the bits of S11 and S22; a text trace request must name exactly one trace.
    QTest::newRow("trace 3") << QByteArray("known") << 3u << QByteArray("FREQUENCY") << good
                             << QByteArray("1") << false << QByteArray("invalid trace param");
    QTest::newRow("error word") << QByteArray("known") << 1u << QByteArray("FREQUENCY")
                                << QByteArray("exec_error") << QByteArray("1") << false
                                << QByteArray("device returned error for trace data");
    QTest::newRow("bad tuple") << QByteArray("known") << 1u << QByteArray("FREQUENCY") << QByteArray("[1,2]")
                               << QByteArray("1") << false << QByteArray("tuple missing comma2");
    // The trace itself was read, so its arrays and count are handed out although the position
    // makes the call fail.
    QTest::newRow("position not a number")
        << QByteArray("known") << 1u << QByteArray("FREQUENCY") << good << QByteArray("nan") << true
        << QByteArray("non-numeric sweep position response");
    QTest::newRow("not in power mode")
        << QByteArray("pow") << 1u << QByteArray("FREQUENCY") << good << QByteArray("1") << false
        << QByteArray("not working on power sweep mode");
    // The trace selector 5 is invalid as well, but the mode is the error that gets reported.
    QTest::newRow("power mode checked before the trace")
        << QByteArray("pow") << 5u << QByteArray("NONE") << good << QByteArray("1") << false
        << QByteArray("not working on power sweep mode");
    QTest::newRow("power trace 0") << QByteArray("pow") << 0u << QByteArray("POWER") << good
                                   << QByteArray("1") << false << QByteArray("invalid trace param");
    QTest::newRow("power position not a number")
        << QByteArray("pow") << 1u << QByteArray("POWER") << good << QByteArray("-5 dBm") << true
        << QByteArray("non-numeric power position response");
}

void SweepExportsTest::reportsTextTraceFailures()
{
    QFETCH(QByteArray, call);
    QFETCH(uint, trace);
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, position);
    QFETCH(bool, outputsWritten);
    QFETCH(QByteArray, error);

    m_peer->setReply(":VNA:SWEEP?", "FREQUENCY");
    setFrequencyReadback(*m_peer, DefaultReadback);
    // Loads three points first. The count kept in the session then tells how far the failing call
    // got: 3 if it stopped before the read, 0 if the read failed, 1 if the row's single tuple was
    // stored.
    m_peer->setReply(":VNA:TRACe:DATA? S11", "[1,1,1],[2,2,2],[3,3,3]");
    const double *x = nullptr;
    const float *re = nullptr, *im = nullptr;
    uint32_t count = 0;
    // The position output is optional, as the null argument shows.
    QCOMPARE(vna_get_freq_data_in_known_mode(m_device, 1, &x, &re, &im, &count, nullptr), VNA_OK);
    QCOMPARE(count, 3u);

    m_peer->setReply(":VNA:SWEEP?", mode);
    m_peer->setReply(":VNA:TRACe:DATA? S11", data);
    // Both position queries get the same reply, since the row's call decides which of them is
    // asked.
    m_peer->setReply(":VNA:ACQuisition:FREQuency?", position);
    m_peer->setReply(":VNA:ACQuisition:POWer?", position);
    x = nullptr;
    // No trace in this test has 77 points, so an unchanged count means the output was not written.
    count = 77;
    double where = -1;
    vna_error_t result = VNA_OK;
    if (call == "pow") {
        const float *power = nullptr;
        result = vna_get_pow_data(m_device, trace, &power, &re, &im, &count, &where);
        QCOMPARE(power != nullptr, outputsWritten);
    } else if (call == "freq") {
        result = vna_get_freq_data(m_device, trace, &x, &re, &im, &count, &where);
    } else {
        result = vna_get_freq_data_in_known_mode(m_device, trace, &x, &re, &im, &count, &where);
    }
    QCOMPARE(result, VNA_ERROR);
    QCOMPARE(lastError(m_device), error);
    QCOMPARE(count, outputsWritten ? 1u : 77u);
    // No row yields a readable position, so this output must stay untouched even where the trace
    // was stored.
    QCOMPARE(where, -1.0);
    if (call != "pow")
        QCOMPARE(x != nullptr, outputsWritten);
    // Checks before the read leave the earlier trace in place; a failed read empties it.
    const bool readFailed = error.startsWith("device") || error.startsWith("tuple");
    QCOMPARE(m_device->text_traces.count, outputsWritten ? 1u : readFailed ? 0u : 3u);
}

void SweepExportsTest::fetchesTraceFrames_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("error");
    TraceFrameBuilder wrongCrc;
    // The checksum is computed over a header that already holds a checksum, so the decoder must
    // treat that field as zero to notice the mismatch.
    wrongCrc.crc = TraceFrameBuilder::Crc::OverCrcField;
    TraceFrameBuilder badFlags;
    // Drops the lowest bit of the default 0x107, along with 0x100. The checksum is still right, so
    // the frame is refused for its flags, under an error text that names point count and trace
    // mask.
    badFlags.flags = 6;
    QTest::newRow("no data") << QByteArray("NO_DATA")
                             << QByteArray("no complete VTF1 trace frame is available");
    QTest::newRow("too large") << QByteArray("PAYLOAD_TOO_LARGE")
                               << QByteArray(
                                      "VTF1 snapshot exceeds the SCPI payload limit; use the data channel");
    // The status word counts whether it comes bare or as the content of a block.
    QTest::newRow("no data inside a block")
        << block("NO_DATA") << QByteArray("no complete VTF1 trace frame is available");
    // The word must match exactly; with a trailing carriage return the reply is decoded as a frame
    // and fails at the header.
    QTest::newRow("no data with a CR")
        << QByteArray("NO_DATA\r") << QByteArray("invalid VTF1 trace frame: missing VTF1 header");
    QTest::newRow("wrong CRC") << block(wrongCrc.build())
                               << QByteArray("invalid VTF1 trace frame: TraceFrame CRC mismatch");
    QTest::newRow("bad flags")
        << block(badFlags.build())
        << QByteArray("invalid VTF1 trace frame: invalid TraceFrame point count or trace mask");
    QTest::newRow("error word") << QByteArray("ERROR")
                                << QByteArray("invalid VTF1 trace frame: missing VTF1 header");
}

void SweepExportsTest::fetchesTraceFrames()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, error);
    m_peer->setReply(":VNA:TRACe:FRAME?", reply);
    vna_trace_frame frame;
    // Non-zero bytes everywhere, so the comparison below proves that the failed query cleared the
    // whole record.
    std::memset(&frame, 0x5A, sizeof frame);
    QCOMPARE(vna_query_trace_frame(m_device, &frame), VNA_ERROR);
    QCOMPARE(lastError(m_device), error);
    // The record stays cleared, so releasing it is harmless.
    vna_trace_frame cleared;
    std::memset(&cleared, 0, sizeof cleared);
    QCOMPARE(std::memcmp(&frame, &cleared, sizeof frame), 0);
    vna_release_trace_frame(&frame);
}

void SweepExportsTest::decodesFetchedFrame()
{
    TraceFrameBuilder b;
    b.pointCount = 3;
    // Bits 2 and 4 give mask 6, which fills slots 1 (S21) and 3 (S22) and leaves slots 0 and 2
    // empty.
    b.traceMask = VNA_SPARAM_S22 | VNA_SPARAM_S21;
    b.flags = 0x305;
    // The fifth counter is the one decoded as physical_sweep; a value outside the default sequence
    // shows that it was not mixed up with a neighbour.
    b.counters[4] = 42;
    m_peer->setReply(":VNA:TRACe:FRAME?", block(b.build()));
    vna_trace_frame frame;
    std::memset(&frame, 0x5A, sizeof frame);
    QCOMPARE(vna_query_trace_frame(m_device, &frame), VNA_OK);
    QCOMPARE(lastError(m_device), QByteArray());
    QCOMPARE(frame.flags, 0x305u);
    QCOMPARE(frame.physical_sweep, 42ull);
    QCOMPARE(frame.point_count, 3u);
    QCOMPARE(frame.trace_mask, uint32_t(VNA_SPARAM_S22 | VNA_SPARAM_S21));
    QCOMPARE(std::memcmp(frame.server_identity, b.identity.data(), 16), 0);
    QCOMPARE(frame.x[2], b.xAt(2));
    // Slots outside the mask have null pointers, so a caller has to check the mask or the pointer
    // before reading.
    QVERIFY(!frame.real[0] && !frame.imag[0] && !frame.real[2] && !frame.imag[2]);
    // With the generated samples this is 1.25, and the imaginary value below is -4.
    QCOMPARE(frame.real[1][1], b.realAt(1, 1));
    QCOMPARE(frame.imag[3][2], b.imagAt(3, 2));
    vna_release_trace_frame(&frame);
    // Releasing resets the pointers and counts, which is what lets the second release below do
    // nothing, as a null frame does.
    QVERIFY(!frame.x && !frame.real[1] && !frame.imag[3]);
    QCOMPARE(frame.point_count, 0u);
    QCOMPARE(frame.trace_mask, 0u);
    vna_release_trace_frame(&frame);
    vna_release_trace_frame(nullptr);

    bool supported = false;
    QCOMPARE(vna_supports_trace_frame(m_device, &supported), VNA_OK);
    QVERIFY(supported);
    QCOMPARE(vna_supports_segmented_power_progressive(m_device, &supported), VNA_OK);
    // VTF1 is usable on this session, so this capability does not simply follow from it.
    QVERIFY(!supported);
    QCOMPARE(vna_supports_trace_frame(m_device, nullptr), VNA_ERROR);

    // Without VTF1 nothing is asked.
    QCOMPARE(vna_close(m_device), VNA_OK);
    // The final check expects an empty log, so the lines of the first session have to go before
    // the second one starts.
    m_peer->clearLog();
    QVERIFY(connectPeer(false));
    QCOMPARE(vna_query_trace_frame(m_device, &frame), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("VTF1 trace frame is not supported by this server"));
    QCOMPARE(vna_supports_trace_frame(m_device, &supported), VNA_OK);
    QVERIFY(!supported);
    vna_trace_display_subscription subscription;
    QCOMPARE(vna_create_trace_display_subscription(m_device, &subscription), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("VTF1 subscriptions are not supported by this server"));
    QVERIFY(m_peer->lines().isEmpty());
}

void SweepExportsTest::subscribesToDisplay()
{
    // A reply holds the subscription id, the port and the token, separated by commas. The second
    // reply carries port 0 and is refused.
    m_peer->setReplies(":VNA:TRACe:SUBScribe? DISPLAY", {"17,40001,deadBEEF", "17,0,ab"});
    vna_trace_display_subscription subscription;
    std::memset(&subscription, 0x5A, sizeof subscription);
    QCOMPARE(vna_create_trace_display_subscription(m_device, &subscription), VNA_OK);
    QCOMPARE(subscription.subscription_id, 17ull);
    QCOMPARE(int(subscription.port), 40001);
    // The token keeps its upper and lower case and is terminated, so it can be read as a C string.
    QCOMPARE(QByteArray(subscription.token), QByteArray("deadBEEF"));

    QCOMPARE(vna_create_trace_display_subscription(m_device, &subscription), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("invalid VTF1 subscription response: 17,0,ab"));
    // The record still held the first subscription, so a failed call must clear it; otherwise the
    // old id and token would look valid.
    QCOMPARE(subscription.subscription_id, 0ull);
    QCOMPARE(subscription.token[0], '\0');
    QCOMPARE(vna_create_trace_display_subscription(m_device, nullptr), VNA_ERROR);
}

// Runs the tests under QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SweepExportsTest)
#include "tst_sweepexports.moc"
