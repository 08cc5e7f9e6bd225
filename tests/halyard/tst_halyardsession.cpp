// The client library against the simulated measurement server over real sockets: the session
// frame, response framing, confirmed sets and batches, opening, raw exchange and program
// messages. A scripted loopback peer covers what a faithful server never sends.
#include "firmware.h"
#include "open.h"
#include "raw.h"
#include "scpi.h"
#include "scpitestpeer.h"
#include "session.h"
#include "tessoradfixture.h"
#include "transport.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QtTest>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The simulator's identity reply, with its four fields in the order maker, model, serial number
// and firmware. The raw and program message rows build their expected bytes from it, so both must
// change together.
const QByteArray DefaultIdentity("Tessorad,RQ-14,SIM0001,2.3.1");
// The full offer. The rows of opens_data() leave tokens out to show which are needed: without the
// last two, frames remain usable but segmented sweeps are not progressive.
const QByteArray
    AllFrameCapabilities("VTF1,NETWORK_ENDIAN,CRC32_HEADER_PAYLOAD,MAX_DATA_PAYLOAD=4194304,TOKEN_AUTH,"
                         "FINAL_PROTECTED,CUMULATIVE_PREFIX_FROM_ZERO,SEGMENT_GLOBAL_INDEX");
constexpr int ReconnectTimeoutMs = 15000;

// Everything one open attempt yields, returned by value so the helpers can pass failures on
// without a test macro. The result starts as an error, so an attempt that never ran does not look
// successful.
struct OpenResult
{
    vna_error_t result = VNA_ERROR;
    vna_device *handle = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
};

// Built with an explicit length, so a reply containing zero bytes is compared whole and not up to
// the first of them.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), int(text.size()));
}

// Whether bytes wait unread on this process's connection to the loopback port, within timeoutMs.
bool inputWaiting(quint16 peerPort, int timeoutMs)
{
    // The VISA session does not hand out its socket, so the descriptors are searched for one whose
    // remote port is the peer's. The peer's own end of the connection has the client's port as its
    // remote port and so does not match.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        // Set again for each descriptor, because getpeername() overwrites it with the size of the
        // address found.
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != peerPort)
            continue;
        pollfd wanted{fd, POLLIN, 0};
        // poll() gives 1 when the descriptor is ready, 0 when the time is up and -1 on failure, so
        // the last two both read as no input.
        return ::poll(&wanted, 1, timeoutMs) == 1;
    }
    return false;
}

} // namespace

// One group of tests opens the exports against TessoradFixture and shapes its answers through
// control(). Another connects an internal session to a ScpiTestPeer that plays back fixed replies,
// and discards that session itself. A handle kept in m_handle is closed by cleanup(), so a test
// that closes it on its own must set the member to null. After each test the session registry and
// the loader count must be back where they began.
class HalyardSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closesOnceAndNamesBadHandles();
    void framesResponses_data();
    void framesResponses();
    void lostConnectionClosesSession();
    void partialReplyBeforeLostConnectionFails();
    void confirmsSetCommands_data();
    void confirmsSetCommands();
    void sendsBatchesInOrder_data();
    void sendsBatchesInOrder();
    void judgesScriptedReplies_data();
    void judgesScriptedReplies();
    void skipsLateReplyOfTimedOutQuery_data();
    void skipsLateReplyOfTimedOutQuery();
    void opens_data();
    void opens();
    void connectsAnalyserWhenNoneIs();
    void reconnectsAtOnceWithoutBusy();
    void reportsMaximumDwellTime_data();
    void reportsMaximumDwellTime();
    void resets();
    void exchangesRawBytes_data();
    void exchangesRawBytes();
    void exchangesRawBytesIntoCallerStorage_data();
    void exchangesRawBytesIntoCallerStorage();
    void callerStorageRefusedClosesSession();
    void sendsProgramMessages_data();
    void sendsProgramMessages();

private:
    bool control(const QByteArrayList &lines);
    // Without a serial number this is the plain open and the driver is ignored. With one, both are
    // passed on to the selecting open.
    OpenResult open(const char *serial = nullptr, const char *driver = nullptr);
    // Opens again after an earlier client; the server may still be tearing that one down and
    // answer busy for a moment.
    OpenResult reopen(const char *serial = nullptr, const char *driver = nullptr);
    vna_device *openDefault();
    QByteArray knob(const QByteArray &key);

    std::unique_ptr<TessoradFixture> m_server;
    vna_device *m_handle = nullptr;
    // The loader count belongs to the process and need not be zero, so the tests compare with the
    // count taken in init().
    int m_loaderBaseline = 0;
};

void HalyardSessionTest::init()
{
    ::unsetenv("VNA_DISABLE_VTF1");
    // Taken before any session of the test exists, so each difference from it later is the test's
    // own doing.
    m_loaderBaseline = RsViLoaderReferenceCount();
    m_server = std::make_unique<TessoradFixture>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void HalyardSessionTest::cleanup()
{
    // Also reached when a check failed halfway through a test, which is why openDefault() stores
    // the handle at once.
    if (m_handle)
        vna_close(m_handle);
    m_handle = nullptr;
    m_server.reset();
    ::unsetenv("VNA_DISABLE_VTF1");
    // Checked after the close: a session still registered or a loader reference still held means
    // that some path of the test leaked it.
    QCOMPARE(halyard::registeredSessionCount(), std::size_t(0));
    QCOMPARE(RsViLoaderReferenceCount(), m_loaderBaseline);
}

// Sends the lines in order and stops at the first one refused, so the lines after it have no
// effect on the simulator. An empty list succeeds.
bool HalyardSessionTest::control(const QByteArrayList &lines)
{
    for (const QByteArray &line : lines) {
        const QByteArray reply = m_server->control(line);
        if (!reply.startsWith("OK")) {
            // Cut to 80 characters because some lines carry long capability lists or revisions.
            qWarning() << "control" << line.left(80) << "->" << reply;
            return false;
        }
    }
    return true;
}

QByteArray HalyardSessionTest::knob(const QByteArray &key)
{
    // The whole reply is returned with its OK prefix, so callers compare with texts such as OK
    // 129. A value that is not set answers with a bare OK.
    return m_server->control("GET " + key);
}

OpenResult HalyardSessionTest::open(const char *serial, const char *driver)
{
    OpenResult opened;
    const QByteArray host = m_server->host().toUtf8();
    opened.result =
        serial ? vna_open_selected(&opened.handle, &opened.limits, &opened.info, host.constData(),
                                   m_server->port(), serial, driver)
               : vna_open(&opened.handle, &opened.limits, &opened.info, host.constData(), m_server->port());
    return opened;
}

// Repeats the attempt while the server answers busy, with 20 ms between tries. Any other result,
// good or bad, returns at once, and if the time runs out the last busy result is returned.
OpenResult HalyardSessionTest::reopen(const char *serial, const char *driver)
{
    OpenResult opened;
    QDeadlineTimer deadline(ReconnectTimeoutMs);
    do {
        opened = open(serial, driver);
        if (opened.result != VNA_SERVER_BUSY)
            break;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return opened;
}

// Opens without a selection and stores the handle in m_handle even when the result is an error, so
// cleanup() can close whatever came back. Callers check the returned pointer.
vna_device *HalyardSessionTest::openDefault()
{
    const OpenResult opened = open();
    if (opened.result != VNA_OK)
        qWarning() << "open failed with" << opened.result;
    m_handle = opened.handle;
    return m_handle;
}

// Closes a session and then uses the dead handle with a range of exports, which must all refuse
// it, each in its own way: an error code, a false or a fixed text.
void HalyardSessionTest::closesOnceAndNamesBadHandles()
{
    vna_device *handle = openDefault();
    QVERIFY(handle);
    QCOMPARE(halyard::registeredSessionCount(), std::size_t(1));
    // An open session holds exactly one loader reference, which the last check of this test
    // expects to be given back.
    QCOMPARE(RsViLoaderReferenceCount(), m_loaderBaseline + 1);
    QVERIFY(vna_is_session_open(handle));
    QCOMPARE(QByteArray(vna_get_last_error(handle)), QByteArray());

    QCOMPARE(vna_close(handle), VNA_OK);
    // Cleared right after the close, so cleanup() does not close the handle again.
    m_handle = nullptr;
    QCOMPARE(vna_close(handle), VNA_ERROR);
    QCOMPARE(QByteArray(vna_get_last_error(handle)), QByteArray("invalid or corrupted device handle"));
    QCOMPARE(QByteArray(vna_get_last_error(nullptr)), QByteArray("invalid device handle"));
    QCOMPARE(vna_close(nullptr), VNA_ERROR);
    QVERIFY(!vna_is_session_open(handle));
    QVERIFY(!vna_is_connected(handle));
    QCOMPARE(vna_reset(handle, 0), VNA_ERROR);
    // The pointer and size are junk on purpose: even a call refused for its handle must leave an
    // empty buffer, or the caller would go on to release an address that was never allocated.
    vna_raw_buffer buffer{reinterpret_cast<void *>(1), 7};
    QCOMPARE(vna_exchange_raw_scpi(handle, "*IDN?\n", 6, 1, 1000, &buffer), VNA_ERROR);
    QVERIFY(!buffer.data);
    QCOMPARE(buffer.size, std::uint64_t(0));
    QCOMPARE(RsViLoaderReferenceCount(), m_loaderBaseline);
}

// In a definite-length block the digit after # tells how many length digits follow: #15hello has
// one length digit, 5, and then five bytes. Each row names the reply to provoke, the time-out and
// what must come back, including whether the session survives.
void HalyardSessionTest::framesResponses_data()
{
    QTest::addColumn<QByteArrayList>("controls");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<int>("replySize");
    QTest::addColumn<QByteArray>("replyStart");
    QTest::addColumn<bool>("block");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QString>("error");

    const QString tooLarge = QString::fromLatin1(halyard::ResponseTooLargeText);
    const QString timedOut = QString::fromLatin1(halyard::ResponseTimedOutText);
    // Large replies get plenty of time, while rows that must run into the time-out use 300 ms to
    // keep the test short.
    const int generous = 20000;
    QTest::newRow("block with LF") << QByteArrayList{"GARBAGE #15hello\\n"} << 0 << true << 5
                                   << QByteArray("hello") << true << false << QString();
    QTest::newRow("block with CRLF") << QByteArrayList{"GARBAGE #15hello\\r\\n"} << 0 << true << 5
                                     << QByteArray("hello") << true << false << QString();
    // In a line reply just the LF is the terminator, so the CR before it stays and the size is 2.
    QTest::newRow("line keeps its CR") << QByteArrayList{"GARBAGE 1\\r\\n"} << 0 << true << 2
                                       << QByteArray("1\r") << false << false << QString();
    // The 70000 bytes are the whole reply: 7 of header (#569992), 69992 of data and the final LF.
    // The data holds line feeds, so a read that stopped at one would come out short.
    QTest::newRow("block spans reads")
        << QByteArrayList{"SET deviceinfo.fwrevision.blocksize 70000", "SPLIT ON"} << generous << true
        << 69992 << QByteArray("0123456789abcde\n0123") << true << false << QString();
    // The limit counts the terminator: 1048640 bytes on the wire leave 1048639 after the LF is
    // taken off. The next row has one byte more and is refused.
    QTest::newRow("exactly the limit")
        << QByteArrayList{"SET deviceinfo.fwrevision.size 1048640"} << generous << true << 1048639
        << QByteArray("FFFF") << false << false << QString();
    QTest::newRow("one byte over") << QByteArrayList{"SET deviceinfo.fwrevision.size 1048641"} << generous
                                   << false << 0 << QByteArray() << false << false << tooLarge;
    // The limit applies to blocks as to lines, and the session ends because the rest of the reply
    // would otherwise stay in the stream.
    QTest::newRow("block over") << QByteArrayList{"SET deviceinfo.fwrevision.blocksize 1048641"} << generous
                                << false << 0 << QByteArray() << false << false << tooLarge;
    // Read by its length: the bytes that never come are waited for, not guessed.
    QTest::newRow("block cut short") << QByteArrayList{"GARBAGE #212hello\\nworld"} << 300 << false << 0
                                     << QByteArray() << true << true << timedOut;
    // The same sum with a six-digit length: 600000 less 8 bytes of header and the LF leaves
    // 599991.
    QTest::newRow("block over several reads")
        << QByteArrayList{"SET deviceinfo.fwrevision.blocksize 600000", "SPLIT ON"} << generous << true
        << 599991 << QByteArray("0123456789abcde\n0123") << true << false << QString();
    // This header names no length, so the reply counts as a block whose end cannot be known, and
    // the read ends by its time-out.
    QTest::newRow("bad block header")
        << QByteArrayList{"GARBAGE #0"} << 300 << false << 0 << QByteArray() << true << true << timedOut;
    QTest::newRow("silent server") << QByteArrayList{"SILENCE ON"} << 300 << false << 0 << QByteArray()
                                   << false << true << timedOut;
}

// Sends a query with the internal write and reads with readScpiResponse() directly, so the
// time-out and block outputs can be checked, which the exports do not show.
void HalyardSessionTest::framesResponses()
{
    QFETCH(QByteArrayList, controls);
    QFETCH(int, timeoutMs);
    QFETCH(bool, stillOpen);
    QFETCH(int, replySize);
    QFETCH(QByteArray, replyStart);
    QFETCH(bool, block);
    QFETCH(bool, timedOut);
    QFETCH(QString, error);

    vna_device *session = openDefault();
    QVERIFY(session);
    QVERIFY(control(controls));
    // The internal calls below work on the session without going through an export, so the test
    // takes the session's lock itself.
    halyard::SessionLock guard(session->lock);
    QVERIFY(halyard::writeText(session, ":DEVice:INFo:FWREVision?\n") >= VI_SUCCESS);
    bool sawTimeout = false;
    bool sawBlock = false;
    const std::string reply =
        halyard::readScpiResponse(session, 1, std::uint32_t(timeoutMs), &sawTimeout, &sawBlock, false);
    QCOMPARE(int(reply.size()), replySize);
    QVERIFY(bytes(reply).startsWith(replyStart));
    QCOMPARE(sawBlock, block);
    QCOMPARE(sawTimeout, timedOut);
    // A zero VISA session number marks a session that was invalidated while its handle still
    // exists.
    QCOMPARE(session->instr_session != 0, stillOpen);
    QCOMPARE(QString::fromLatin1(session->last_error), error);
    if (stillOpen) {
        // A block is read with the termination character off; the next reply finds it on again.
        ViBoolean termChar = VI_FALSE;
        QCOMPARE(viGetAttribute(session->instr_session, VI_ATTR_TERMCHAR_EN, &termChar), VI_SUCCESS);
        QCOMPARE(termChar, ViBoolean(VI_TRUE));
    }
    // An invalidated session stays registered until it is closed.
    QCOMPARE(vna_is_session_open(session), stillOpen);
}

// The server drops the connection. The next transaction must report the loss and mark the session
// closed, and later commands must fail as well.
void HalyardSessionTest::lostConnectionClosesSession()
{
    vna_device *session = openDefault();
    QVERIFY(session);
    QVERIFY(control({"DROP"}));
    std::string reply;
    QVERIFY(!halyard::scpiTransaction(session, "*IDN?", reply));
    QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("lost visa connection"));
    QVERIFY(!vna_is_session_open(session));
    QCOMPARE(vna_send_scpi_command(session, "*IDN?", nullptr), VNA_ERROR);
    // The handle is still registered after the loss, so it has to be closed like any other, and
    // that succeeds.
    QCOMPARE(vna_close(session), VNA_OK);
    m_handle = nullptr;
}

// A reply cut off by the peer going away must not pass for a complete one.
void HalyardSessionTest::partialReplyBeforeLostConnectionFails()
{
    ScpiTestPeer peer;
    // The reply stops in the middle of the model and has no LF, so nothing marks it as finished.
    peer.setLineScript({QByteArray("Tessorad,RQ-1")});
    vna_device *session = halyard::createSession();
    QVERIFY(halyard::openVisaSession(session, "127.0.0.1", peer.port()));
    std::string reply;
    const bool ok = halyard::scpiTransaction(session, "*IDN?", reply);
    // The outcome is copied before the session is discarded, and the checks follow the discard, so
    // a failing check cannot leave the session registered.
    const QByteArray error(session->last_error);
    const bool open = session->instr_session != 0;
    halyard::discardSession(session);
    QVERIFY(!ok);
    // The bytes that did arrive are not handed out, since a caller could take the shortened model
    // for a real one.
    QCOMPARE(bytes(reply), QByteArray());
    QCOMPARE(error, QByteArray("lost visa connection"));
    QVERIFY(!open);
}

// The numbers are bits of the standard event status register: 1 operation complete, 4 query error,
// 8 device error, 16 execution error, 32 command error. Bits 1 and 8 alone let a set command pass.
// With several error bits the higher one names the failure: 20 is 16 + 4 and gives EXEC_ERROR, 36
// is 32 + 4 and gives CMD_ERROR.
void HalyardSessionTest::confirmsSetCommands_data()
{
    QTest::addColumn<int>("esr");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("token");

    QTest::newRow("clean") << 0 << true << QByteArray();
    QTest::newRow("operation complete") << 1 << true << QByteArray();
    QTest::newRow("device error only") << 8 << true << QByteArray();
    QTest::newRow("query error") << 4 << false << QByteArray("ERROR");
    QTest::newRow("execution and query error") << 20 << false << QByteArray("EXEC_ERROR");
    QTest::newRow("command error") << 36 << false << QByteArray("CMD_ERROR");
}

void HalyardSessionTest::confirmsSetCommands()
{
    QFETCH(int, esr);
    QFETCH(bool, ok);
    QFETCH(QByteArray, token);

    vna_device *session = openDefault();
    QVERIFY(session);
    if (esr)
        QVERIFY(control({"SET deviceinfo.connect.esr " + QByteArray::number(esr)}));
    // The old text must not survive: success leaves an empty reply and failure puts the error
    // token there.
    std::string reply = "stale";
    QCOMPARE(halyard::scpiTransaction(session, ":DEVice:CONNect", reply), ok);
    QCOMPARE(bytes(reply), token);
    if (!ok)
        QCOMPARE(QByteArray(session->last_error),
                 "SCPI set command failed with ESR " + QByteArray::number(esr) + ": " + token);
    // A command the instrument refused is no connection error, so the session goes on.
    QVERIFY(vna_is_session_open(session));
    // The register was read, so the next clean command passes again.
    QVERIFY(control({"UNSET deviceinfo.connect.esr"}));
    QVERIFY(halyard::scpiTransaction(session, ":DEVice:CONNect", reply));
}

// Batches hold up to 128 commands, so 129 need two. failAt counts commands from 1 across both,
// while the index in the error text counts from 0 within its batch: the fifth command is reported
// as 4, and number 129 as 0 of the second batch.
void HalyardSessionTest::sendsBatchesInOrder_data()
{
    QTest::addColumn<int>("failAt");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("received");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("all applied") << 0 << true << 129 << QByteArray();
    // All 128 commands of the first batch are received although the fifth fails, because the batch
    // is judged after it was sent. The 129th is then never sent.
    QTest::newRow("first batch fails, second unsent")
        << 5 << false << 128 << QByteArray("batch set failures: 4(EXEC_ERROR):':DEVice:CONNect'");
    QTest::newRow("second batch fails")
        << 129 << false << 129 << QByteArray("batch set failures: 0(EXEC_ERROR):':DEVice:CONNect'");
}

void HalyardSessionTest::sendsBatchesInOrder()
{
    QFETCH(int, failAt);
    QFETCH(bool, ok);
    QFETCH(int, received);
    QFETCH(QByteArray, error);

    vna_device *session = openDefault();
    QVERIFY(session);
    // Starts the count afresh after opening, so it covers the batch commands alone.
    QVERIFY(control({"UNSET deviceinfo.connect.count"}));
    if (failAt)
        QVERIFY(control(
            {"SET deviceinfo.connect.esr 16", "SET deviceinfo.connect.esrat " + QByteArray::number(failAt)}));
    QByteArrayList commands;
    for (int i = 0; i < 129; ++i)
        commands << ":DEVice:CONNect";
    QCOMPARE(halyard::scpiBatchSet(session, commands.join(';').toStdString()), ok);
    QCOMPARE(QByteArray(session->last_error), error);
    // The server's own count shows how many commands reached it, which the client's result cannot
    // tell.
    QCOMPARE(knob("deviceinfo.connect.count"), "OK " + QByteArray::number(received));
}

// For a set command or a batch the first reply answers the line sent ahead of the verdict, and the
// second holds the ESR values that are judged. A multi-query and a reset need just one.
void HalyardSessionTest::judgesScriptedReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QByteArray>("error");

    // Blanks and a CR around the number are accepted.
    QTest::newRow("set ESR with blank and CR")
        << "set" << QByteArrayList{"0\n", " 0\r\n"} << true << QByteArray() << QByteArray();
    QTest::newRow("set ESR not a number") << "set" << QByteArrayList{"0\n", "abc\n"} << false << QByteArray()
                                          << QByteArray("invalid ESR response: abc");
    // The third ESR line belongs to index 2, so the error names the command C 3.
    QTest::newRow("batch third fails")
        << "batch" << QByteArrayList{"0\n", "0\n0\n16\n"} << false << QByteArray()
        << QByteArray("batch set failures: 2(EXEC_ERROR):'C 3'");
    // The empty line is not counted, so two values remain for three commands, and the batch fails
    // rather than guess which command lacks its answer.
    QTest::newRow("batch too few lines")
        << "batch" << QByteArrayList{"0\n", "0\n\n0\n"} << false << QByteArray()
        << QByteArray("insufficient ESR lines: got 2, expect 3");
    // The empty line is skipped, which moves b to the second query and leaves the third without a
    // line, so ERROR is filled in for it.
    QTest::newRow("multi-query with an empty line")
        << "multi" << QByteArrayList{"a\n\nb\n"} << true << QByteArray("a|b|ERROR") << QByteArray();
    // Three queries take three lines: the fourth is left out, and the CR stays part of the first
    // answer.
    QTest::newRow("multi-query keeps CR")
        << "multi" << QByteArrayList{"a\r\nb\nc\nd\n"} << true << QByteArray("a\r|b|c") << QByteArray();
    QTest::newRow("reset acknowledged")
        << "reset" << QByteArrayList{"1\n"} << true << QByteArray() << QByteArray();
    // Just the answer 1 confirms a reset. A well-formed 0 is an error as well.
    QTest::newRow("reset answered 0") << "reset" << QByteArrayList{"0\n"} << false << QByteArray()
                                      << QByteArray("unexpected response to *RST;*OPC?: '0'");
}

// Connects a session to the scripted peer and sends one exchange of the row's kind, then compares
// the result, the collected text and the error.
void HalyardSessionTest::judgesScriptedReplies()
{
    QFETCH(QString, kind);
    QFETCH(QByteArrayList, replies);
    QFETCH(bool, ok);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, error);

    ScpiTestPeer peer;
    peer.setLineScript(replies, false);
    vna_device *session = halyard::createSession();
    // Declared after the peer, so it runs first on the way out: the session is discarded while the
    // peer still exists, also when a check fails.
    const auto discard = qScopeGuard([session] { halyard::discardSession(session); });
    QVERIFY(halyard::openVisaSession(session, "127.0.0.1", peer.port()));
    bool succeeded = false;
    QByteArray got;
    if (kind == QLatin1String("set")) {
        std::string reply;
        succeeded = halyard::scpiTransaction(session, "C 1", reply);
    } else if (kind == QLatin1String("batch")) {
        succeeded = halyard::scpiBatchSet(session, "C 1;C 2;C 3");
    } else if (kind == QLatin1String("multi")) {
        QByteArrayList lines;
        for (const std::string &reply : halyard::scpiMultiQuery(session, {"A?", "B?", "C?"}))
            lines << bytes(reply);
        got = lines.join('|');
        // A multi-query reports trouble in its answers and has no result of its own, so the row's
        // text carries the verdict.
        succeeded = true;
    } else {
        succeeded = halyard::resetDevice(session, 2000);
    }
    QCOMPARE(succeeded, ok);
    QCOMPARE(got, result);
    QCOMPARE(QByteArray(session->last_error), error);
}

// A query allowed to time out (a progress poll) leaves its answer owed: the peer here holds it
// until the next command arrives and sends it just before that command's own answer, the way a
// slow server's late reply meets the next exchange.
void HalyardSessionTest::skipsLateReplyOfTimedOutQuery_data()
{
    QTest::addColumn<int>("polls");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QByteArrayList>("replies"); // per line received, the first for the timed-out query
    QTest::addColumn<QByteArray>("pushed");      // sent unasked after the polls, before the next command
    QTest::addColumn<int>("sessionTimeoutMs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QByteArray>("error");

    // The empty first entry leaves the poll unanswered. The second entry sends the late answer and
    // then B's own, and just the latter may come back.
    QTest::newRow("query") << 1 << "query" << QByteArrayList{"", "COMPLETED,100,3\nown\n"} << QByteArray()
                           << 3000 << true << QByteArray("own") << QByteArray();
    QTest::newRow("set after progress poll")
        << 1 << "set" << QByteArrayList{"", "COMPLETED,100,3\n0\n", "0\n"} << QByteArray() << 3000 << true
        << QByteArray() << QByteArray();
    // The ten bytes of the block are ab, LF, cd, LF, ef and two more LFs. The third LF ends the
    // reply, so skipping by lines would leave parts of the block behind.
    QTest::newRow("block with line feeds skipped whole")
        << 1 << "query" << QByteArrayList{"", "#210ab\ncd\nef\n\n\nown\n"} << QByteArray() << 3000 << true
        << QByteArray("own") << QByteArray();
    // The poll already took #15he. Three bytes of the block are still to come, l, LF and l,
    // followed by the terminator, so the skipping must go on from where the poll stopped.
    QTest::newRow("block begun in time") << 1 << "query" << QByteArrayList{"#15he", "l\nl\nown\n"}
                                         << QByteArray() << 3000 << true << QByteArray("own") << QByteArray();
    QTest::newRow("line begun in time") << 1 << "query" << QByteArrayList{"COMPL", "ETED,100,3\nown\n"}
                                        << QByteArray() << 3000 << true << QByteArray("own") << QByteArray();
    // The one owed line is skipped before the answers are dealt out, so b goes to the first query.
    QTest::newRow("multi-query") << 1 << "multi" << QByteArrayList{"", "late\nb\nc\n"} << QByteArray() << 3000
                                 << true << QByteArray("b|c") << QByteArray();
    QTest::newRow("batch") << 1 << "batch" << QByteArrayList{"", "late\n0\n", "0\n0\n"} << QByteArray()
                           << 3000 << true << QByteArray() << QByteArray();
    QTest::newRow("raw exchange") << 1 << "raw" << QByteArrayList{"", "late\nown\n"} << QByteArray() << 3000
                                  << true << QByteArray("own\n") << QByteArray();
    // Two polls owe two answers, and both are skipped before the own one.
    QTest::newRow("second poll times out behind the first")
        << 2 << "query" << QByteArrayList{"", "", "late\nlater\nown\n"} << QByteArray() << 3000 << true
        << QByteArray("own") << QByteArray();
    // Here the late answer already waits in the client's input when the next command is written,
    // so it must be dropped exactly once: skipping another line would take the own answer.
    QTest::newRow("late answer there before the next command")
        << 1 << "query" << QByteArrayList{"", "own\n"} << QByteArray("COMPLETED,100,3\n") << 3000 << true
        << QByteArray("own") << QByteArray();
    // What nothing asked for is stale: it goes before the next command.
    QTest::newRow("stale line, nothing owed")
        << 0 << "query" << QByteArrayList{"own\n"} << QByteArray("stale\n") << 3000 << true
        << QByteArray("own") << QByteArray();
    // A list read until the peer falls quiet, complete when it does, leaves nothing owed.
    QTest::newRow("command list then query")
        << 0 << "after list" << QByteArrayList{"DEVICE:UPDATE\n", "own\n"} << QByteArray() << 3000 << true
        << QByteArray("own") << QByteArray();
    // Neither the owed answer nor the own one arrives, so the session time-out of 300 ms ends the
    // exchange.
    QTest::newRow("nothing comes at all")
        << 1 << "query" << QByteArrayList{"", ""} << QByteArray() << 300 << false << QByteArray()
        << QByteArray("SCPI response timed out; VISA session invalidated");
    // Without the late answer the next one cannot be told from it: the session ends instead.
    QTest::newRow("owed answer never comes")
        << 1 << "query" << QByteArrayList{"", "own\n"} << QByteArray() << 300 << false << QByteArray()
        << QByteArray("SCPI response timed out; VISA session invalidated");
}

// Lets the given number of polls time out, optionally pushes unasked bytes, then runs one exchange
// of the row's kind and checks that its answer is its own.
void HalyardSessionTest::skipsLateReplyOfTimedOutQuery()
{
    QFETCH(int, polls);
    QFETCH(QString, next);
    QFETCH(QByteArrayList, replies);
    QFETCH(QByteArray, pushed);
    QFETCH(int, sessionTimeoutMs);
    QFETCH(bool, ok);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, error);

    ScpiTestPeer peer;
    peer.setLineScript(replies, false);
    vna_device *session = halyard::createSession();
    const auto discard = qScopeGuard([session] { halyard::discardSession(session); });
    QVERIFY(halyard::openVisaSession(session, "127.0.0.1", peer.port()));
    // The session's own time-out governs the next exchange, so the failing rows set it to 300 ms.
    viSetAttribute(session->instr_session, VI_ATTR_TMO_VALUE, ViAttrState(sessionTimeoutMs));
    std::string reply;
    // The poll waits 100 ms, and its last argument allows it to go unanswered: it returns true and
    // keeps the session open, with the answer noted as owed.
    for (int i = 0; i < polls; ++i)
        QVERIFY(halyard::scpiTransaction(session, ":VNA:CALibration:PROGress?", reply, 100, false, true));
    if (!pushed.isEmpty()) {
        // The client's connect can return before the peer has accepted the connection, so the push
        // waits until the peer has its client.
        QTRY_VERIFY(peer.hasClient());
        QVERIFY(peer.push(pushed));
        // In the client's input before it goes on (loopback delivers within the send).
        QVERIFY(inputWaiting(peer.port(), 10000));
    }

    bool succeeded = false;
    QByteArray got;
    if (next == QLatin1String("query")) {
        succeeded = halyard::scpiTransaction(session, "B?", reply);
        got = bytes(reply);
    } else if (next == QLatin1String("after list")) {
        // The list has no fixed end and is read until the peer falls quiet. The query after it
        // shows that this pause is not booked as an owed answer.
        QVERIFY(halyard::queryFirmwareUpdateCapability(session));
        succeeded = halyard::scpiTransaction(session, "B?", reply);
        got = bytes(reply);
    } else if (next == QLatin1String("set")) {
        succeeded = halyard::scpiTransaction(session, ":VNA:CALibration:ECAL:START", reply);
        got = bytes(reply);
    } else if (next == QLatin1String("multi")) {
        QByteArrayList lines;
        for (const std::string &line : halyard::scpiMultiQuery(session, {"B?", "C?"}))
            lines << bytes(line);
        got = lines.join('|');
        succeeded = true;
    } else if (next == QLatin1String("batch")) {
        succeeded = halyard::scpiBatchSet(session, "C 1;C 2");
    } else {
        // The raw request points into this array, so it must live until the exchange is done.
        const QByteArray request("B?\n");
        halyard::RawScpiRequest raw;
        raw.data = request.constData();
        raw.length = quint64(request.size());
        raw.expectedResponses = 1;
        raw.timeoutMs = 3000;
        raw.responseLimit = halyard::RawResponseLimit;
        halyard::VisaRawScpiIo io(session);
        const halyard::RawScpiResult exchanged = halyard::exchangeRawScpi(io, raw);
        succeeded = exchanged.ok;
        got = QByteArray(reinterpret_cast<const char *>(exchanged.response.data()),
                         int(exchanged.response.size()));
        // The raw layer returns its message in its result. It is copied into the session so the
        // common check below covers this kind too.
        if (!exchanged.ok)
            halyard::setLastError(session, exchanged.message);
    }
    QCOMPARE(succeeded, ok);
    QCOMPARE(got, result);
    QCOMPARE(QByteArray(session->last_error), error);
    // In these rows the session survives exactly when the exchange succeeded.
    QCOMPARE(session->instr_session != 0, ok);
}

// A row sets up the simulator, gives an optional serial number and driver and names the expected
// result as a number, with 0 for success. Rows that fail leave the info fields empty, since
// nothing is checked there.
void HalyardSessionTest::opens_data()
{
    QTest::addColumn<QByteArrayList>("controls");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<bool>("disableFrames");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArrayList>("infoFields"); // manufacturer, model, serial, firmware, hardware
    QTest::addColumn<bool>("frames");
    QTest::addColumn<bool>("segmented");

    const QByteArrayList tessorad{"Tessorad", "RQ-14", "SIM0001", "2.3.1", "CRV0.2"};
    const QByteArray longRevision(100, 'r');
    QTest::newRow("Tessorad") << QByteArrayList{} << QByteArray() << QByteArray() << false << 0 << tessorad
                              << true << true;
    QTest::newRow("maker RQ-14") << QByteArrayList{"IDENTITY Corvane,RQ-14,SIM0001,9.9"} << QByteArray()
                                 << QByteArray() << false << 0
                                 << QByteArrayList{"Corvane", "RQ-14", "SIM0001", "9.9", "CRV0.2"} << true
                                 << true;
    QTest::newRow("unsupported maker") << QByteArrayList{"IDENTITY Acme,RQ-14,SIM0001"} << QByteArray()
                                       << QByteArray() << false << 1 << QByteArrayList{} << false << false;
    QTest::newRow("busy server") << QByteArrayList{"BUSY ON"} << QByteArray() << QByteArray() << false << 2
                                 << QByteArrayList{} << false << false;
    QTest::newRow("selected device") << QByteArrayList{} << QByteArray("SIM0001") << QByteArray("Corvane Z38")
                                     << false << 0 << tessorad << true << true;
    // A device that is present but has another serial number than the one asked for fails the
    // open. The next row does the same for the driver name.
    QTest::newRow("selected other serial")
        << QByteArrayList{} << QByteArray("SIM0002") << QByteArray("Corvane Z38") << false << 1
        << QByteArrayList{} << false << false;
    QTest::newRow("selected other driver") << QByteArrayList{} << QByteArray("SIM0001") << QByteArray("Other")
                                           << false << 1 << QByteArrayList{} << false << false;
    // The field keeps 31 characters of the 100, and the cut does not make the open fail.
    QTest::newRow("long firmware revision cut")
        << QByteArrayList{"SET deviceinfo.fwrevision " + longRevision} << QByteArray() << QByteArray()
        << false << 0 << QByteArrayList{"Tessorad", "RQ-14", "SIM0001", longRevision.left(31), "CRV0.2"}
        << true << true;
    QTest::newRow("frames not offered")
        << QByteArrayList{"SET deviceinfo.framecapabilities NONE"} << QByteArray() << QByteArray() << false
        << 0 << tessorad << false << false;
    QTest::newRow("frames offered") << QByteArrayList{"SET deviceinfo.framecapabilities " +
                                                      AllFrameCapabilities}
                                    << QByteArray() << QByteArray() << false << 0 << tessorad << true << true;
    // Lower-case tokens are accepted. The prefix and segment tokens are absent, so frames are
    // usable while segmented stays false.
    QTest::newRow("frames without segments")
        << QByteArrayList{"SET deviceinfo.framecapabilities vtf1,network_endian,crc32_header_payload,"
                          "max_data_payload=4194304,token_auth,final_protected"}
        << QByteArray() << QByteArray() << false << 0 << tessorad << true << false;
    // Token authentication is a required part of the offer: without it the open still succeeds,
    // but no frames are used.
    QTest::newRow("frames lacking token auth")
        << QByteArrayList{"SET deviceinfo.framecapabilities VTF1,NETWORK_ENDIAN,CRC32_HEADER_PAYLOAD,"
                          "MAX_DATA_PAYLOAD=4194304,FINAL_PROTECTED"}
        << QByteArray() << QByteArray() << false << 0 << tessorad << false << false;
    // The server offers the full set here, so it is the environment variable alone that turns the
    // frames off.
    QTest::newRow("frames disabled by empty variable")
        << QByteArrayList{"SET deviceinfo.framecapabilities " + AllFrameCapabilities} << QByteArray()
        << QByteArray() << true << 0 << tessorad << false << false;
    // One limit that cannot be read as a number fails the whole open instead of leaving a limit
    // the caller would take as real.
    QTest::newRow("non-numeric limit")
        << QByteArrayList{"SET deviceinfo.limit.MAXPOINTS 10001.0"} << QByteArray() << QByteArray() << false
        << 1 << QByteArrayList{} << false << false;
    QTest::newRow("limit error token")
        << QByteArrayList{"SET deviceinfo.limit.MINIFBW QUERY_ERROR"} << QByteArray() << QByteArray() << false
        << 1 << QByteArrayList{} << false << false;
}

void HalyardSessionTest::opens()
{
    QFETCH(QByteArrayList, controls);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, driver);
    QFETCH(bool, disableFrames);
    QFETCH(int, result);
    QFETCH(QByteArrayList, infoFields);
    QFETCH(bool, frames);
    QFETCH(bool, segmented);

    // The controls come before the open, because the identity, limits and capabilities are fetched
    // while opening.
    QVERIFY(control(controls));
    if (disableFrames)
        ::setenv("VNA_DISABLE_VTF1", "", 1);
    const OpenResult opened = serial.isEmpty() ? open() : open(serial.constData(), driver.constData());
    // Stored before the checks, so cleanup() closes the session if one of them fails.
    m_handle = opened.handle;
    QCOMPARE(int(opened.result), result);
    // A failed open must leave nothing behind: no handle, no registered session and no loader
    // reference.
    if (result != VNA_OK) {
        QVERIFY(!opened.handle);
        QCOMPARE(halyard::registeredSessionCount(), std::size_t(0));
        QCOMPARE(RsViLoaderReferenceCount(), m_loaderBaseline);
        return;
    }
    QVERIFY(opened.handle);
    QCOMPARE(QByteArray(vna_get_last_error(opened.handle)), QByteArray());
    const vna_device_info &info = opened.info;
    QCOMPARE(QByteArrayList({info.manufacturer, info.model, info.serial, info.firmware_revision,
                             info.hardware_revision}),
             infoFields);
    const vna_device_limits &limits = opened.limits;
    QCOMPARE(limits.version, 2u);
    QCOMPARE(limits.min_frequency_hz, 100e3);
    QCOMPARE(limits.max_frequency_hz, 6e9);
    QCOMPARE(limits.min_ifbw_hz, 10.0);
    QCOMPARE(limits.max_ifbw_hz, 1e6);
    QCOMPARE(limits.max_points, 10001u);
    QCOMPARE(limits.min_power_dbm, -40.0);
    QCOMPARE(limits.max_power_dbm, 10.0);
    // These fields are read straight from the session, because they record what the open concluded
    // from the capabilities.
    QVERIFY(opened.handle->identity_checked);
    QCOMPARE(opened.handle->vtf1_usable, frames);
    QCOMPARE(opened.handle->segmented_progressive, segmented);
    QVERIFY(vna_is_connected(opened.handle));

    vna_device_info again;
    // The second record starts with a fill pattern, so the comparison of whole records also shows
    // that the query writes the bytes behind the end of each text.
    std::memset(&again, 0x55, sizeof again);
    QCOMPARE(vna_query_device_info(opened.handle, &again), VNA_OK);
    QCOMPARE(std::memcmp(&again, &info, sizeof info), 0);
    QCOMPARE(vna_query_device_info(opened.handle, nullptr), VNA_ERROR);
}

// Leaves the server without a connected analyser. An open that selects a device then fails, while
// a plain open connects the analyser itself.
void HalyardSessionTest::connectsAnalyserWhenNoneIs()
{
    vna_device *first = openDefault();
    QVERIFY(first);
    QCOMPARE(vna_send_scpi_command(first, ":DEVice:DISConnect", nullptr), VNA_OK);
    // The analyser's connection and the client's session are separate: the first is gone while the
    // second stays open.
    QVERIFY(!vna_is_connected(first));
    QVERIFY(vna_is_session_open(first));
    QCOMPARE(vna_close(first), VNA_OK);
    m_handle = nullptr;

    // Uses reopen() since the first client has just left and the server may answer busy for a
    // moment, which would hide the result under test.
    OpenResult selected = reopen("SIM0001", "Corvane Z38");
    QCOMPARE(selected.result, VNA_ERROR);
    QVERIFY(!selected.handle);

    OpenResult opened = reopen();
    m_handle = opened.handle;
    QCOMPARE(opened.result, VNA_OK);
    QVERIFY(vna_is_connected(opened.handle));
}

// A client that closes and opens again at once must be served: the server has to notice the old
// connection's end before it judges the newcomer.
void HalyardSessionTest::reconnectsAtOnceWithoutBusy()
{
    // The moment in which the server could still see the old client is short, so the sequence is
    // repeated to give it a chance to show.
    constexpr int Rounds = 100;
    int busy = 0;
    for (int round = 0; round < Rounds; ++round) {
        const OpenResult opened = open();
        if (opened.result == VNA_SERVER_BUSY) {
            ++busy;
            // A busy round is counted and then opened with patience, so the loop runs on and the
            // final check reports how many rounds were affected.
            const OpenResult retried = reopen();
            QCOMPARE(retried.result, VNA_OK);
            QCOMPARE(vna_close(retried.handle), VNA_OK);
            continue;
        }
        QCOMPARE(opened.result, VNA_OK);
        QCOMPARE(vna_close(opened.handle), VNA_OK);
    }
    QCOMPARE(busy, 0);
}

// Flag 1 marks the dwell time as known. Zero is a known value, whereas a negative number or an
// error token leaves the flag clear and the time at 0, so a caller must look at the flag first.
void HalyardSessionTest::reportsMaximumDwellTime_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<quint64>("flags");
    QTest::addColumn<double>("seconds");

    QTest::newRow("known") << QByteArray() << quint64(1) << 1.0;
    QTest::newRow("zero is known") << QByteArray("0") << quint64(1) << 0.0;
    QTest::newRow("negative") << QByteArray("-1") << quint64(0) << 0.0;
    QTest::newRow("error token") << QByteArray("QUERY_ERROR") << quint64(0) << 0.0;
}

void HalyardSessionTest::reportsMaximumDwellTime()
{
    QFETCH(QByteArray, reply);
    QFETCH(quint64, flags);
    QFETCH(double, seconds);

    // An empty reply column leaves the simulator at its own value, for which the first row expects
    // 1 second.
    if (!reply.isEmpty())
        QVERIFY(control({"SET deviceinfo.maxdwell " + reply}));
    vna_device *session = openDefault();
    QVERIFY(session);
    vna_device_capabilities capabilities{};
    // The caller states the size of its record, and the call fails unless that is large enough.
    capabilities.size = sizeof capabilities;
    QCOMPARE(vna_get_device_capabilities(session, &capabilities), VNA_OK);
    QCOMPARE(capabilities.size, std::uint32_t(sizeof capabilities));
    QCOMPARE(capabilities.version, 1u);
    QCOMPARE(quint64(capabilities.flags), flags);
    QCOMPARE(capabilities.max_dwell_time_s, seconds);
    // A dwell time that is not known is no error: the call succeeds and leaves no error text.
    QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray());

    // A record of 16 bytes cannot hold the fields, so it is refused.
    capabilities.size = 16;
    QCOMPARE(vna_get_device_capabilities(session, &capabilities), VNA_ERROR);
    QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("invalid device capabilities buffer"));
    QCOMPARE(vna_get_device_capabilities(session, nullptr), VNA_ERROR);
}

// A reset that is answered keeps the session open. One that stays unanswered closes it, because
// the answer could still arrive and be taken for that of a later command.
void HalyardSessionTest::resets()
{
    vna_device *session = openDefault();
    QVERIFY(session);
    QCOMPARE(vna_reset(session, 0), VNA_OK);
    QVERIFY(control({"SILENCE ON"}));
    QCOMPARE(vna_reset(session, 200), VNA_ERROR);
    QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("timeout waiting for *OPC? after *RST"));
    QVERIFY(!vna_is_session_open(session));
    // With the connection gone, the next reset fails for that reason and no longer for the
    // time-out.
    QCOMPARE(vna_reset(session, 0), VNA_ERROR);
    QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("VISA connection not established"));
}

// The raw exchange returns bytes as they were sent, so the expected texts keep the terminators and
// block headers which the other reads take off. The rows also serve the variant with the caller's
// storage.
void HalyardSessionTest::exchangesRawBytes_data()
{
    QTest::addColumn<QByteArrayList>("controls");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<QByteArray>("error");

    const QByteArray idn("*IDN?\n");
    QTest::newRow("line with its LF")
        << QByteArrayList{} << idn << 1 << 3000 << 0 << (DefaultIdentity + '\n') << true << QByteArray();
    // The number of expected replies decides when the exchange is complete: two queries in one
    // line bring two lines.
    QTest::newRow("two replies") << QByteArrayList{} << QByteArray("*IDN?;:DEVice:CONNect?\n") << 2 << 3000
                                 << 0 << (DefaultIdentity + "\nSIM0001\n") << true << QByteArray();
    // The 30 bytes are 4 of header (#225), 25 of data and the final LF. The LF inside the data
    // must not end the reply.
    QTest::newRow("block kept whole")
        << QByteArrayList{"SET deviceinfo.fwrevision.blocksize 30"}
        << QByteArray(":DEVice:INFo:FWREVision?\n") << 1 << 3000 << 0
        << QByteArray("#2250123456789abcde\n012345678\n") << true << QByteArray();
    // With no reply expected the exchange ends after sending and returns an empty buffer.
    QTest::newRow("send only") << QByteArrayList{} << QByteArray(":DEVice:CONNect\n") << 0 << 3000 << 0
                               << QByteArray() << true << QByteArray();
    // One byte more than the 65536 allowed. A request refused for its arguments never reaches the
    // stream, so the session stays open here and in the next row.
    QTest::newRow("request too long")
        << QByteArrayList{} << QByteArray(65537, 'a') << 1 << 3000 << 1 << QByteArray() << true
        << QByteArray("raw SCPI request must contain 1 to 65536 bytes");
    QTest::newRow("zero time-out") << QByteArrayList{} << idn << 1 << 0 << 1 << QByteArray() << true
                                   << QByteArray("raw SCPI timeout and response limit must be non-zero");
    // Once the header makes no sense the end of the reply is unknown, and the session is closed.
    QTest::newRow("malformed block") << QByteArrayList{"GARBAGE #0"} << idn << 1 << 3000 << 1 << QByteArray()
                                     << false << QByteArray("malformed SCPI definite-length response block");
    QTest::newRow("silent server") << QByteArrayList{"SILENCE ON"} << idn << 1 << 200 << 1 << QByteArray()
                                   << false << QByteArray("viRead failed with VISA status 0xBFFF0015");
    // The shortest reply there is, a bare LF, is a reply all the same.
    QTest::newRow("one byte") << QByteArrayList{"GARBAGE \\n"} << idn << 1 << 3000 << 0 << QByteArray("\n")
                              << true << QByteArray();
}

// Runs the row, then releases the buffer and tries invalid arguments on the same session.
void HalyardSessionTest::exchangesRawBytes()
{
    QFETCH(QByteArrayList, controls);
    QFETCH(QByteArray, request);
    QFETCH(int, expected);
    QFETCH(int, timeoutMs);
    QFETCH(int, result);
    QFETCH(QByteArray, response);
    QFETCH(bool, stillOpen);
    QFETCH(QByteArray, error);

    vna_device *session = openDefault();
    QVERIFY(session);
    QVERIFY(control(controls));
    // Junk in the buffer shows that the call sets both fields in every row, also when it fails.
    vna_raw_buffer buffer{reinterpret_cast<void *>(1), 99};
    QCOMPARE(int(vna_exchange_raw_scpi(session, request.constData(), std::uint64_t(request.size()),
                                       std::uint32_t(expected), std::uint32_t(timeoutMs), &buffer)),
             result);
    QCOMPARE(QByteArray(static_cast<const char *>(buffer.data), int(buffer.size)), response);
    // An empty response comes with a null pointer and not with an empty allocation.
    QCOMPARE(buffer.data == nullptr, response.isEmpty());
    if (result != VNA_OK)
        QCOMPARE(QByteArray(vna_get_last_error(session)), error);
    QCOMPARE(vna_is_session_open(session), stillOpen);
    vna_release_raw_buffer(&buffer);
    QVERIFY(!buffer.data);
    QCOMPARE(buffer.size, std::uint64_t(0));
    // Releasing an already emptied buffer and releasing null are both allowed.
    vna_release_raw_buffer(&buffer);
    vna_release_raw_buffer(nullptr);
    // The arguments are judged before the connection: rows whose session was closed above get the
    // same text.
    QCOMPARE(vna_exchange_raw_scpi(session, request.constData(), 1, 1, 1000, nullptr), VNA_ERROR);
    QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("invalid raw SCPI exchange arguments"));
    vna_raw_buffer none{};
    // A null request with a length and a request with length 0 are refused alike.
    for (const auto &[bytes, length] : {std::pair<const char *, uint64_t>{nullptr, 6}, {"*IDN?\n", 0}}) {
        // Emptied in each pass, so the text found afterwards stems from this call and not from the
        // one before.
        halyard::setLastError(session, std::string());
        QCOMPARE(vna_exchange_raw_scpi(session, bytes, length, 1, 1000, &none), VNA_ERROR);
        QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("invalid raw SCPI exchange arguments"));
        QVERIFY(!none.data);
    }
}

namespace {

// Caller storage as the device worker keeps it: a QByteArray grown on request, or none at all.
struct GrownStorage
{
    QByteArray bytes;
    int calls = 0;
    // A negative value means no limit. Otherwise a request for more bytes than this is turned
    // down.
    int refuseAbove = -1;
};

// One line of `count` identity queries.
QByteArray identityQueries(int count)
{
    QByteArrayList queries;
    for (int i = 0; i < count; ++i)
        queries << "*IDN?";
    // A count of 2 gives *IDN?;*IDN? and one LF, so the whole line is a single message with
    // several replies.
    return queries.join(';') + '\n';
}

// The callback is told the total size wanted and returns the start of storage that holds at least
// that much, or null to refuse. Growing keeps the bytes already read but may move them, so the
// caller must continue with the returned pointer.
void *growStorage(void *context, uint64_t size)
{
    auto *storage = static_cast<GrownStorage *>(context);
    ++storage->calls;
    if (storage->refuseAbove >= 0 && size > uint64_t(storage->refuseAbove))
        return nullptr;
    // The storage never shrinks and can be larger than the reply, so its length says nothing about
    // how much was read.
    if (uint64_t(storage->bytes.size()) < size)
        storage->bytes.resize(int(size));
    return storage->bytes.data();
}

} // namespace

void HalyardSessionTest::exchangesRawBytesIntoCallerStorage_data()
{
    exchangesRawBytes_data();
    // Three hundred replies do not fit the first read: the storage is grown under what was read.
    QByteArray replies;
    // An identity is 28 bytes and an LF, so 300 of them make 8700 bytes, while the request takes
    // 1800 and stays within its limit.
    for (int i = 0; i < 300; ++i)
        replies += DefaultIdentity + '\n';
    QTest::newRow("replies beyond the first read")
        << QByteArrayList{} << identityQueries(300) << 300 << 3000 << 0 << replies << true << QByteArray();
}

// The same exchange, read straight into storage of the caller's: the same bytes, results and texts.
void HalyardSessionTest::exchangesRawBytesIntoCallerStorage()
{
    QFETCH(QByteArrayList, controls);
    QFETCH(QByteArray, request);
    QFETCH(int, expected);
    QFETCH(int, timeoutMs);
    QFETCH(int, result);
    QFETCH(QByteArray, response);
    QFETCH(bool, stillOpen);
    QFETCH(QByteArray, error);

    vna_device *session = openDefault();
    QVERIFY(session);
    QVERIFY(control(controls));
    GrownStorage storage;
    const vna_raw_sink sink{&storage, &growStorage};
    // Starts at a wrong value, so a call that leaves it unwritten is noticed.
    uint64_t size = 99;
    QCOMPARE(int(vna_exchange_raw_scpi_into(session, request.constData(), std::uint64_t(request.size()),
                                            std::uint32_t(expected), std::uint32_t(timeoutMs), &sink, &size)),
             result);
    // Just the reported size counts, since the storage may have been grown beyond it.
    QCOMPARE(storage.bytes.left(int(size)), response);
    QCOMPARE(size, std::uint64_t(response.size()));
    if (result != VNA_OK)
        QCOMPARE(QByteArray(vna_get_last_error(session)), error);
    QCOMPARE(vna_is_session_open(session), stillOpen);
    // A sink without a callback offers no storage, so it is refused like a missing sink or a
    // missing size.
    const vna_raw_sink noReserve{&storage, nullptr};
    QCOMPARE(vna_exchange_raw_scpi_into(session, request.constData(), 1, 1, 1000, &noReserve, &size),
             VNA_ERROR);
    QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("invalid raw SCPI exchange arguments"));
    QCOMPARE(vna_exchange_raw_scpi_into(session, request.constData(), 1, 1, 1000, &sink, nullptr), VNA_ERROR);
    QCOMPARE(vna_exchange_raw_scpi_into(session, request.constData(), 1, 1, 1000, nullptr, &size), VNA_ERROR);
    // The size is reset to zero even when the call is refused for its missing sink.
    QCOMPARE(size, std::uint64_t(0));
    for (const auto &[bytes, length] : {std::pair<const char *, uint64_t>{nullptr, 6}, {"*IDN?\n", 0}}) {
        halyard::setLastError(session, std::string());
        QCOMPARE(vna_exchange_raw_scpi_into(session, bytes, length, 1, 1000, &sink, &size), VNA_ERROR);
        QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("invalid raw SCPI exchange arguments"));
    }
}

// Storage that runs out halfway leaves the rest of the reply in the stream: the session is closed
// rather than left to hand that rest out as the next reply.
void HalyardSessionTest::callerStorageRefusedClosesSession()
{
    vna_device *session = openDefault();
    QVERIFY(session);
    GrownStorage storage;
    // The 300 replies need 8700 bytes, so a limit of 4096 lets the reading begin and then refuses
    // the growth it needs.
    storage.refuseAbove = 4096;
    const vna_raw_sink sink{&storage, &growStorage};
    uint64_t size = 0;
    const QByteArray request = identityQueries(300);
    QCOMPARE(vna_exchange_raw_scpi_into(session, request.constData(), std::uint64_t(request.size()), 300,
                                        3000, &sink, &size),
             VNA_ERROR);
    QCOMPARE(QByteArray(vna_get_last_error(session)),
             QByteArray("failed to allocate raw SCPI response buffer"));
    QCOMPARE(size, std::uint64_t(0));
    // At least two calls mean that storage was granted before it was refused, so the reply really
    // was cut in the middle.
    QVERIFY(storage.calls >= 2);
    QVERIFY(!vna_is_session_open(session));
}

// The connects column is the number of set commands that reached the server, which shows where
// sending stopped.
void HalyardSessionTest::sendsProgramMessages_data()
{
    QTest::addColumn<QByteArrayList>("controls");
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<bool>("withReply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<int>("connects");

    // Several answers are joined with LF and the last one has none, unlike the raw exchange, which
    // keeps every terminator.
    QTest::newRow("two queries") << QByteArrayList{} << QByteArray("*IDN?;:DEVice:CONNect?") << true << 0
                                 << (DefaultIdentity + "\nSIM0001") << QByteArray() << 0;
    QTest::newRow("sets only, no reply pointer")
        << QByteArrayList{} << QByteArray(":DEVice:CONNect;:DEVice:CONNect") << false << 0 << QByteArray()
        << QByteArray() << 2;
    // A query needs somewhere to put its answer. The error counts commands from 1.
    QTest::newRow("query without reply pointer")
        << QByteArrayList{} << QByteArray("*IDN?") << false << 1 << QByteArray()
        << QByteArray("query command found but response parameter is NULL at command 1: *IDN?") << 0;
    // The second of three set commands fails and the third is not sent, so the count is 2. The
    // error names the command and includes the reason found for it.
    QTest::newRow("second set fails")
        << QByteArrayList{"SET deviceinfo.connect.esr 32", "SET deviceinfo.connect.esrat 2"}
        << QByteArray(":DEVice:CONNect;:DEVice:CONNect;:DEVice:CONNect") << false << 1 << QByteArray()
        << QByteArray(
               "SCPI command transmission failed at command 2: :DEVice:CONNect (SCPI set command failed with "
               "ESR 32: CMD_ERROR)")
        << 2;
    // The open quote is found before sending, so the command ahead of it does not go out either
    // and the count stays at zero.
    QTest::newRow("open quote") << QByteArrayList{} << QByteArray(":DEVice:CONNect 'x") << true << 1
                                << QByteArray() << QByteArray("unterminated quote in SCPI program message")
                                << 0;
    // Blanks and separators alone make no command, which is an error and not an empty success.
    QTest::newRow("nothing to send") << QByteArrayList{} << QByteArray(" ; ") << true << 1 << QByteArray()
                                     << QByteArray("no valid commands found") << 0;
}

void HalyardSessionTest::sendsProgramMessages()
{
    QFETCH(QByteArrayList, controls);
    QFETCH(QByteArray, program);
    QFETCH(bool, withReply);
    QFETCH(int, result);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, error);
    QFETCH(int, connects);

    vna_device *session = openDefault();
    QVERIFY(session);
    QVERIFY(control(controls));
    // Cleared after the controls and the open, so the count covers the program message alone.
    QVERIFY(control({"UNSET deviceinfo.connect.count"}));
    // Starts as an address that must never be read. The call has to replace it even when it fails,
    // because the check below reads the text in those rows too.
    const char *text = reinterpret_cast<const char *>(1);
    QCOMPARE(int(vna_send_scpi_command(session, program.constData(), withReply ? &text : nullptr)), result);
    if (withReply)
        QCOMPARE(QByteArray(text), reply);
    QCOMPARE(QByteArray(vna_get_last_error(session)), error);
    // If no set command arrived, the counter was never created and the reply is OK without a
    // number.
    QCOMPARE(knob("deviceinfo.connect.count"),
             connects ? "OK " + QByteArray::number(connects) : QByteArray("OK"));
    // A missing command is refused whether or not a reply pointer is given.
    QCOMPARE(vna_send_scpi_command(session, nullptr, &text), VNA_ERROR);
    QCOMPARE(QByteArray(vna_get_last_error(session)), QByteArray("command parameter is NULL"));
}

QTEST_GUILESS_MAIN(HalyardSessionTest)
#include "tst_halyardsession.moc"
