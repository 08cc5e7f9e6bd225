// The socket VISA layer against a loopback peer driven directly from the test.
#include <QElapsedTimer>
#include <QList>
#include <QtTest>
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <visa.h>

namespace {

constexpr int kPeerWaitMs = 10000; // upper bound only

// The instrument side of one connection: listens on a free loopback port, accepts one client.
class Peer
{
public:
    // From listen() on, the kernel completes incoming connections by itself. A client can
    // therefore connect before accept() is called, and one thread can play both sides.
    explicit Peer(int receiveBuffer = 0)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set on the listener before listen(), because accepted connections inherit it and the
        // window is negotiated during the handshake. Zero keeps the system's default size.
        if (receiveBuffer > 0)
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // The zeroed address leaves the port at 0, which asks the kernel for a free one;
        // getsockname() below finds out which it chose.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listener, 4);
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~Peer()
    {
        closeConnection();
        ::close(m_listener);
    }
    // A copy would close the same descriptors a second time.
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    quint16 port() const { return m_port; }
    QByteArray resource() const
    {
        return QByteArrayLiteral("TCPIP::127.0.0.1::") + QByteArray::number(m_port) + "::SOCKET";
    }

    bool accept()
    {
        // Polling first turns a client that never connects into a false result after the limit,
        // where a bare accept would hang the test.
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kPeerWaitMs) != 1)
            return false;
        m_conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_conn >= 0;
    }

    bool send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
            // connection return an error instead of ending the process with SIGPIPE.
            const ssize_t n = ::send(m_conn, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // True once the client's kernel has acknowledged everything sent: it sits in the client's
    // receive queue, readable without waiting.
    bool delivered() const
    {
        // SIOCOUTQ gives the number of sent bytes not yet acknowledged. The start value of -1 can
        // never pass for an empty queue.
        int pending = -1;
        return ::ioctl(m_conn, SIOCOUTQ, &pending) == 0 && pending == 0;
    }

    // Returns fewer bytes than asked for if the client closes or stays silent for the whole wait,
    // so callers have to compare the result and not assume its length.
    QByteArray receive(int count)
    {
        QByteArray out;
        while (out.size() < count) {
            pollfd p{m_conn, POLLIN, 0};
            if (::poll(&p, 1, kPeerWaitMs) != 1)
                break;
            char chunk[4096];
            // Capped at what is still missing, so bytes after the requested ones stay in the
            // socket for the next call.
            const ssize_t n = ::recv(m_conn, chunk, std::min<int>(sizeof chunk, count - out.size()), 0);
            if (n <= 0)
                break;
            out.append(chunk, int(n));
        }
        return out;
    }

    // Resetting the descriptor lets a test close early and the destructor run afterwards without a
    // second close. The listener stays open.
    void closeConnection()
    {
        if (m_conn >= 0)
            ::close(m_conn);
        m_conn = -1;
    }

private:
    int m_listener = -1;
    int m_conn = -1;
    quint16 m_port = 0;
};

// One manager and one session; closing the manager takes the session with it.
struct Client
{
    ~Client()
    {
        // The handle is zero if opening failed, or if the test closed the manager itself and
        // cleared it.
        if (rm)
            viClose(rm);
    }
    ViSession rm = VI_NULL;
    ViSession session = VI_NULL;
};

// A macro and not a function, because a failing QCOMPARE or QVERIFY returns from the function it
// stands in; inside a helper the test itself would carry on with a broken client. Connecting
// before accepting works because the peer is already listening.
#define OPEN_CLIENT(client, peer)                                                                            \
    do {                                                                                                     \
        QCOMPARE(viOpenDefaultRM(&(client).rm), VI_SUCCESS);                                                 \
        QCOMPARE(viOpen((client).rm, (peer).resource().constData(), VI_NO_LOCK, 5000, &(client).session),    \
                 VI_SUCCESS);                                                                                \
        QVERIFY((peer).accept());                                                                            \
    } while (0)

// The socket is bound but never listens. Called while a Peer is alive, it cannot return that
// peer's port, which is still taken.
quint16 refusedPort()
{
    // A port that was just bound and released refuses connections.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace

// Each test builds its own peer and manager, so no connection is carried over from one test to the
// next.
class TestVisa : public QObject
{
    Q_OBJECT

private slots:
    void openResource_data();
    void openResource();
    void attributes();
    void readStatuses_data();
    void readStatuses();
    void writeStatuses();
    void flushDiscardsUnreadInput();
    void invalidObjects_data();
    void invalidObjects();
    void closeWakesBlockedReader();
    void statusDescriptions();
    void loaderReferenceCount();
};

void TestVisa::openResource_data()
{
    QTest::addColumn<QByteArray>("name"); // %1 the listening port, %2 a refused one
    QTest::addColumn<int>("status");
    QTest::newRow("plain") << QByteArray("TCPIP::127.0.0.1::%1::SOCKET") << int(VI_SUCCESS);
    QTest::newRow("board 0") << QByteArray("TCPIP0::127.0.0.1::%1::SOCKET") << int(VI_SUCCESS);
    QTest::newRow("lower case") << QByteArray("tcpip::localhost::%1::socket") << int(VI_SUCCESS);
    // This row and the next are well-formed names with nobody behind them, which gives "not
    // found". The rows after them are names that cannot be accepted at all, which is a different
    // status.
    QTest::newRow("refused") << QByteArray("TCPIP::127.0.0.1::%2::SOCKET") << int(VI_ERROR_RSRC_NFOUND);
    // The .invalid domain is reserved and never resolves.
    QTest::newRow("unknown host") << QByteArray("TCPIP::no-such-host.invalid::%1::SOCKET")
                                  << int(VI_ERROR_RSRC_NFOUND);
    // The port is that of the live peer, so the INSTR ending is the only reason left to refuse the
    // name.
    QTest::newRow("instr") << QByteArray("TCPIP::127.0.0.1::%1::INSTR") << int(VI_ERROR_INV_RSRC_NAME);
    QTest::newRow("gpib") << QByteArray("GPIB0::12::INSTR") << int(VI_ERROR_INV_RSRC_NAME);
    QTest::newRow("no port") << QByteArray("TCPIP::127.0.0.1::SOCKET") << int(VI_ERROR_INV_RSRC_NAME);
    QTest::newRow("empty host") << QByteArray("TCPIP::::%1::SOCKET") << int(VI_ERROR_INV_RSRC_NAME);
    QTest::newRow("port 0") << QByteArray("TCPIP::127.0.0.1::0::SOCKET") << int(VI_ERROR_INV_RSRC_NAME);
    // One above the largest 16-bit port; cut down to 16 bits it would turn into 0.
    QTest::newRow("port too big") << QByteArray("TCPIP::127.0.0.1::65536::SOCKET")
                                  << int(VI_ERROR_INV_RSRC_NAME);
    // The text starts with digits, so a parser that stopped at the first other character would
    // accept it as port 50.
    QTest::newRow("port not a number")
        << QByteArray("TCPIP::127.0.0.1::50x5::SOCKET") << int(VI_ERROR_INV_RSRC_NAME);
    QTest::newRow("empty") << QByteArray("") << int(VI_ERROR_INV_RSRC_NAME);
}

void TestVisa::openResource()
{
    QFETCH(QByteArray, name);
    QFETCH(int, status);
    Peer peer;
    // Names without a marker pass through both replacements unchanged.
    name.replace("%1", QByteArray::number(peer.port()));
    name.replace("%2", QByteArray::number(refusedPort()));

    Client client;
    QCOMPARE(viOpenDefaultRM(&client.rm), VI_SUCCESS);
    QVERIFY(client.rm != VI_NULL);
    // A value that is no valid result, so the check on failure shows that viOpen() itself wrote
    // VI_NULL.
    client.session = 0xDEADu;
    QCOMPARE(int(viOpen(client.rm, name.constData(), VI_NO_LOCK, 5000, &client.session)), status);
    if (status == VI_SUCCESS) {
        QVERIFY(client.session != VI_NULL);
        // Accepting here proves that the session reached this very peer.
        QVERIFY(peer.accept());
    } else {
        QCOMPARE(client.session, ViSession(VI_NULL));
    }
}

void TestVisa::attributes()
{
    Peer peer;
    Client client;
    OPEN_CLIENT(client, peer);
    const ViSession s = client.session;

    // viGetAttribute() writes through an untyped pointer, so each variable must have the width of
    // its attribute: 32 bits for the time-out, 8 for the termination character, and ViBoolean for
    // flags.
    ViUInt32 timeout = 0;
    ViUInt8 termChar = 0;
    // Starts as true, so that reading the default of false shows it was really written.
    ViBoolean flag = VI_TRUE;
    QCOMPARE(viGetAttribute(s, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
    // The 5000 passed to viOpen() covers opening only; reads and writes start out with 2000 ms.
    QCOMPARE(timeout, 2000u);
    QCOMPARE(viGetAttribute(s, VI_ATTR_TERMCHAR, &termChar), VI_SUCCESS);
    QCOMPARE(termChar, ViUInt8('\n'));
    QCOMPARE(viGetAttribute(s, VI_ATTR_TERMCHAR_EN, &flag), VI_SUCCESS);
    QCOMPARE(flag, ViBoolean(VI_FALSE));

    // The settings a client applies right after opening.
    QCOMPARE(viSetAttribute(s, VI_ATTR_TMO_VALUE, 3000), VI_SUCCESS);
    QCOMPARE(viSetAttribute(s, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(s, VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
    QCOMPARE(viSetAttribute(s, VI_ATTR_TCPIP_NODELAY, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(s, VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(s, VI_ATTR_RD_BUF_SIZE, 0x80000), VI_SUCCESS);

    ViUInt32 bufferSize = 0;
    QCOMPARE(viGetAttribute(s, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
    QCOMPARE(timeout, 3000u);
    QCOMPARE(viGetAttribute(s, VI_ATTR_TERMCHAR, &termChar), VI_SUCCESS);
    QCOMPARE(termChar, ViUInt8(';'));
    for (ViAttr attribute : {VI_ATTR_TERMCHAR_EN, VI_ATTR_TCPIP_NODELAY, VI_ATTR_TCPIP_KEEPALIVE}) {
        // Cleared before each read, otherwise the true left by the previous attribute would pass
        // for this one.
        flag = VI_FALSE;
        QCOMPARE(viGetAttribute(s, attribute, &flag), VI_SUCCESS);
        QCOMPARE(flag, ViBoolean(VI_TRUE));
    }
    QCOMPARE(viGetAttribute(s, VI_ATTR_RD_BUF_SIZE, &bufferSize), VI_SUCCESS);
    QCOMPARE(bufferSize, 0x80000u);

    // Rejected values leave the setting as it was.
    QCOMPARE(viSetAttribute(s, 0x3FFF0001u, 1), VI_ERROR_NSUP_ATTR);
    QCOMPARE(viGetAttribute(s, 0x3FFF0001u, &timeout), VI_ERROR_NSUP_ATTR);
    // 0x100 needs nine bits. Refusing it keeps the ';', where cutting it to eight bits would set
    // the character to 0.
    QCOMPARE(viSetAttribute(s, VI_ATTR_TERMCHAR, 0x100), VI_ERROR_NSUP_ATTR_STATE);
    // One more than 32 bits can hold; cut down, it would become a time-out of 0.
    QCOMPARE(viSetAttribute(s, VI_ATTR_TMO_VALUE, 0x100000000ull), VI_ERROR_NSUP_ATTR_STATE);
    QCOMPARE(viGetAttribute(s, VI_ATTR_TERMCHAR, &termChar), VI_SUCCESS);
    QCOMPARE(termChar, ViUInt8(';'));
    QCOMPARE(viGetAttribute(s, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_INV_PARAMETER);
}

void TestVisa::readStatuses_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("termCharEnabled");
    QTest::addColumn<char>("termChar");
    QTest::addColumn<bool>("peerCloses");
    // counts, expected and statuses run in parallel with one element for each viRead() call, so
    // the three lists of a row must have the same length.
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<QList<int>>("statuses");

    const int term = VI_SUCCESS_TERM_CHAR, max = VI_SUCCESS_MAX_CNT, ok = VI_SUCCESS, tmo = VI_ERROR_TMO,
              lost = VI_ERROR_CONN_LOST;
    // Both lines are waiting before the first read, yet it stops after the first terminator and
    // leaves the second line for the next call.
    QTest::newRow("one line per read")
        << QByteArray("1\n2\n") << true << '\n'
        << false << QList<int>{64, 64} << QList<QByteArray>{"1\n", "2\n"} << QList<int>{term, term};
    // Two bytes fill the first buffer before any terminator is seen, so the status is "maximum
    // count"; the rest of the line follows with the next read.
    QTest::newRow("buffer fills before the line ends")
        << QByteArray("1234\n") << true << '\n'
        << false << QList<int>{2, 16} << QList<QByteArray>{"12", "34\n"} << QList<int>{max, term};
    // Here the buffer is full and the terminator has arrived at the same moment; the terminator
    // decides the status.
    QTest::newRow("line exactly fills the buffer")
        << QByteArray("ab\n") << true << '\n'
        << false << QList<int>{3} << QList<QByteArray>{"ab\n"} << QList<int>{term};
    // With ';' as terminator the newline is ordinary data and stays inside the first result.
    QTest::newRow("own termination character")
        << QByteArray("a\nb;c;") << true << ';' << false << QList<int>{64, 64}
        << QList<QByteArray>{"a\nb;", "c;"} << QList<int>{term, term};
    // A time-out still hands over the bytes that had arrived, here "par". They are then used up,
    // so the third read times out empty.
    QTest::newRow("silent peer after a partial line")
        << QByteArray("1\npar") << true << '\n'
        << false << QList<int>{64, 64, 64} << QList<QByteArray>{"1\n", "par", ""}
        << QList<int>{term, tmo, tmo};
    QTest::newRow("partial bytes beyond the buffer stay")
        << QByteArray("abcdef") << true << '\n'
        << false << QList<int>{4, 64} << QList<QByteArray>{"abcd", "ef"} << QList<int>{max, tmo};
    // Without a terminator a read does not wait to fill its buffer: whatever is there comes back
    // with plain success, and only an empty queue leads to a time-out.
    QTest::newRow("termination off returns what arrived")
        << QByteArray("1\n2\n") << false << '\n'
        << false << QList<int>{64, 2} << QList<QByteArray>{"1\n2\n", ""} << QList<int>{ok, tmo};
    // A full buffer reports the maximum count. The last read gets one byte into a buffer of two
    // and reports plain success.
    QTest::newRow("termination off, small buffer")
        << QByteArray("abcde") << false << '\n'
        << false << QList<int>{2, 2, 2} << QList<QByteArray>{"ab", "cd", "e"} << QList<int>{max, max, ok};
    // The loss is reported once the data is used up, and again on every further read.
    QTest::newRow("peer closes after a line")
        << QByteArray("last\n") << true << '\n'
        << true << QList<int>{64, 64, 64} << QList<QByteArray>{"last\n", "", ""}
        << QList<int>{term, lost, lost};
    // The bytes that arrived come first, with success and without a terminator; the loss shows up
    // on the next read.
    QTest::newRow("peer closes mid line")
        << QByteArray("tail") << true << '\n'
        << true << QList<int>{64, 64} << QList<QByteArray>{"tail", ""} << QList<int>{ok, lost};
    // A closed connection is reported as lost and not as a time-out, although no byte ever came.
    QTest::newRow("peer closes without a word")
        << QByteArray() << true << '\n'
        << true << QList<int>{64} << QList<QByteArray>{""} << QList<int>{lost};
}

void TestVisa::readStatuses()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, termCharEnabled);
    QFETCH(char, termChar);
    QFETCH(bool, peerCloses);
    QFETCH(QList<int>, counts);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QList<int>, statuses);
    // Kept short because each read expected to time out waits this long; the row with the silent
    // peer does so twice.
    constexpr ViUInt32 timeoutMs = 200;

    Peer peer;
    Client client;
    OPEN_CLIENT(client, peer);
    QCOMPARE(viSetAttribute(client.session, VI_ATTR_TMO_VALUE, timeoutMs), VI_SUCCESS);
    QCOMPARE(viSetAttribute(client.session, VI_ATTR_TERMCHAR_EN, termCharEnabled), VI_SUCCESS);
    QCOMPARE(viSetAttribute(client.session, VI_ATTR_TERMCHAR, ViUInt8(termChar)), VI_SUCCESS);
    if (!sent.isEmpty()) {
        QVERIFY(peer.send(sent));
        // The rows assume that all bytes are there before the first read. Without this wait
        // "1\n2\n" could arrive in two pieces and give another split.
        QTRY_VERIFY_WITH_TIMEOUT(peer.delivered(), kPeerWaitMs);
    }
    if (peerCloses)
        peer.closeConnection();

    for (int i = 0; i < counts.size(); ++i) {
        QByteArray buffer(counts[i], '\0');
        // Preset to more than any buffer here holds, so a read that left it untouched would return
        // the whole buffer of zero bytes and fail the comparison below.
        ViUInt32 returned = 0xFFFF;
        QElapsedTimer clock;
        clock.start();
        const ViStatus status = viRead(client.session, reinterpret_cast<ViBuf>(buffer.data()),
                                       ViUInt32(buffer.size()), &returned);
        QCOMPARE(int(status), statuses[i]);
        QCOMPARE(buffer.left(int(returned)), expected[i]);
        // Only the lower bound is checked, so a slow machine cannot fail the test by waiting
        // longer.
        if (status == VI_ERROR_TMO)
            QVERIFY2(clock.elapsed() >= timeoutMs, "read gave up before its time-out");
    }
}

void TestVisa::writeStatuses()
{
    // The peer keeps its window small so an unread flood backs up into the client.
    Peer peer(4096);
    Client client;
    OPEN_CLIENT(client, peer);
    const ViSession s = client.session;

    const QByteArray command("*IDN?\n");
    ViUInt32 written = 0;
    QCOMPARE(
        viWrite(s, reinterpret_cast<ViConstBuf>(command.constData()), ViUInt32(command.size()), &written),
        VI_SUCCESS);
    QCOMPARE(written, ViUInt32(command.size()));
    // Reading the command empties the peer's queue, so the flood below starts against a free
    // buffer.
    QCOMPARE(peer.receive(command.size()), command);

    QCOMPARE(viSetAttribute(s, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    // 32 MiB is far more than the socket buffers hold while the peer reads nothing, so the write
    // has to stall and reach its 200 ms time-out.
    const QByteArray flood(32 * 1024 * 1024, 'x');
    written = 0;
    QCOMPARE(viWrite(s, reinterpret_cast<ViConstBuf>(flood.constData()), ViUInt32(flood.size()), &written),
             VI_ERROR_TMO);
    // A write that times out reports the part already taken, which is more than nothing and less
    // than everything.
    QVERIFY(written > 0);
    QVERIFY(written < ViUInt32(flood.size()));

    // Once the peer is gone the write reports the lost connection (the first write after the
    // close may still be accepted by the kernel and answered with a reset).
    peer.closeConnection();
    QTRY_VERIFY_WITH_TIMEOUT(viWrite(s, reinterpret_cast<ViConstBuf>(command.constData()),
                                     ViUInt32(command.size()), &written) == VI_ERROR_CONN_LOST,
                             kPeerWaitMs);
}

void TestVisa::flushDiscardsUnreadInput()
{
    Peer peer;
    Client client;
    OPEN_CLIENT(client, peer);
    const ViSession s = client.session;
    QCOMPARE(viSetAttribute(s, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);

    // "stale-1" ends up behind the first line in the session's own buffer, "stale-2" still
    // waits in the socket: both must go.
    QVERIFY(peer.send("first\nstale-1\n"));
    QTRY_VERIFY_WITH_TIMEOUT(peer.delivered(), kPeerWaitMs);
    char buffer[64];
    ViUInt32 returned = 0;
    QCOMPARE(viRead(s, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &returned), VI_SUCCESS_TERM_CHAR);
    QCOMPARE(QByteArray(buffer, int(returned)), QByteArray("first\n"));
    // Sent only after the read above, so the session cannot have taken it into its buffer yet.
    QVERIFY(peer.send("stale-2\n"));
    QTRY_VERIFY_WITH_TIMEOUT(peer.delivered(), kPeerWaitMs);

    QCOMPARE(viFlush(s, VI_READ_BUF_DISCARD), VI_SUCCESS);
    // Sent after the flush. Since the next read returns exactly this line, nothing older was left
    // in either place.
    QVERIFY(peer.send("fresh\n"));
    QCOMPARE(viRead(s, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &returned), VI_SUCCESS_TERM_CHAR);
    QCOMPARE(QByteArray(buffer, int(returned)), QByteArray("fresh\n"));

    // A mask of 0 asks for nothing, and 0x100 is not accepted either; both are refused, not
    // ignored.
    QCOMPARE(viFlush(s, 0), VI_ERROR_INV_MASK);
    QCOMPARE(viFlush(s, 0x100), VI_ERROR_INV_MASK);
}

void TestVisa::invalidObjects_data()
{
    // invalidObjects() compares these words to decide which bad handle to build, so a new kind
    // needs a branch there as well.
    QTest::addColumn<QString>("kind");
    QTest::newRow("session 0") << "null";
    QTest::newRow("closed session") << "closed";
    QTest::newRow("session of a closed manager") << "manager closed";
    QTest::newRow("manager used as a session") << "manager";
    QTest::newRow("never issued") << "unknown";
}

void TestVisa::invalidObjects()
{
    QFETCH(QString, kind);
    Peer peer;
    Client client;
    OPEN_CLIENT(client, peer);

    // Stays at zero for the "null" row, which has no branch below.
    ViSession target = VI_NULL;
    if (kind == "closed") {
        // The number is saved before closing, so the calls below use a handle that used to be
        // valid.
        target = client.session;
        QCOMPARE(viClose(client.session), VI_SUCCESS);
    } else if (kind == "manager closed") {
        target = client.session;
        QCOMPARE(viClose(client.rm), VI_SUCCESS);
        // Cleared so that the destructor of Client does not close the manager a second time.
        client.rm = VI_NULL;
    } else if (kind == "manager") {
        target = client.rm;
    } else if (kind == "unknown") {
        // Far enough from the only two handles this test opened to match neither.
        target = client.session + 1000;
    }

    char buffer[16] = {};
    ViUInt32 count = 0;
    ViUInt32 value = 0;
    QCOMPARE(viRead(target, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count), VI_ERROR_INV_OBJECT);
    QCOMPARE(viWrite(target, reinterpret_cast<ViConstBuf>("x\n"), 2, &count), VI_ERROR_INV_OBJECT);
    // Neither the failed read nor the failed write may claim any bytes.
    QCOMPARE(count, 0u);
    QCOMPARE(viFlush(target, VI_READ_BUF_DISCARD), VI_ERROR_INV_OBJECT);
    QCOMPARE(viSetAttribute(target, VI_ATTR_TMO_VALUE, 100), VI_ERROR_INV_OBJECT);
    QCOMPARE(viGetAttribute(target, VI_ATTR_TMO_VALUE, &value), VI_ERROR_INV_OBJECT);
    ViSession opened = 0xDEADu;
    // For the "manager" row the target would be a correct first argument, so the opposite mistake
    // is tried: a session used as a manager.
    QCOMPARE(viOpen(kind == "manager" ? client.session : target, peer.resource().constData(), VI_NO_LOCK,
                    5000, &opened),
             VI_ERROR_INV_OBJECT);
    QCOMPARE(opened, ViSession(VI_NULL));
    // Closing a live manager would succeed, so that row leaves it to the destructor of Client.
    if (kind != "manager")
        QCOMPARE(viClose(target), VI_ERROR_INV_OBJECT);
}

void TestVisa::closeWakesBlockedReader()
{
    Peer peer;
    Client client;
    OPEN_CLIENT(client, peer);
    // The peer sends nothing in this test, so with an infinite time-out only the close can end the
    // read.
    QCOMPARE(viSetAttribute(client.session, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);

    // A reader with no time-out must not keep a close from another thread waiting for ever.
    ViStatus readStatus = VI_SUCCESS;
    // The lambda captures by reference, so the thread has to be joined before the locals it uses
    // go away.
    std::thread reader([&] {
        char buffer[16];
        ViUInt32 returned = 0;
        readStatus = viRead(client.session, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &returned);
    });
    QCOMPARE(viClose(client.session), VI_SUCCESS);
    // Joining also orders the reader's write of readStatus before the check below.
    reader.join();
    // The close may come before the reader has entered viRead() or while it is blocked there, so
    // only failure is checked and not one particular code. VISA errors are negative.
    QVERIFY(readStatus < VI_SUCCESS);
}

void TestVisa::statusDescriptions()
{
    ViSession rm = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);
    const QList<ViStatus> statuses{VI_SUCCESS,
                                   VI_SUCCESS_TERM_CHAR,
                                   VI_SUCCESS_MAX_CNT,
                                   VI_ERROR_SYSTEM_ERROR,
                                   VI_ERROR_INV_OBJECT,
                                   VI_ERROR_RSRC_NFOUND,
                                   VI_ERROR_INV_RSRC_NAME,
                                   VI_ERROR_TMO,
                                   VI_ERROR_NSUP_ATTR,
                                   VI_ERROR_NSUP_ATTR_STATE,
                                   VI_ERROR_INV_MASK,
                                   VI_ERROR_IO,
                                   VI_ERROR_INV_PARAMETER,
                                   VI_ERROR_CONN_LOST,
                                   VI_ERROR_LIBRARY_NFOUND};
    // A set drops repeated texts, so its size equals that of the list only if every status has a
    // description of its own.
    QSet<QByteArray> texts;
    for (ViStatus status : statuses) {
        // viStatusDesc() is not told how large the buffer is; VISA asks callers for at least 256
        // characters.
        ViChar description[256] = {};
        QCOMPARE(viStatusDesc(rm, status, description), VI_SUCCESS);
        QVERIFY(!QByteArray(description).isEmpty());
        texts.insert(description);
    }
    QCOMPARE(texts.size(), statuses.size());

    // A failure is described even after its session has gone.
    QCOMPARE(viClose(rm), VI_SUCCESS);
    ViChar description[256] = {};
    // The closed handle is reported in the return value, while the text is filled in all the same
    // and shows the unknown code in hexadecimal.
    QCOMPARE(viStatusDesc(rm, ViStatus(0xBFFF1234), description), VI_ERROR_INV_OBJECT);
    QVERIFY(QByteArray(description).contains("BFFF1234"));
}

void TestVisa::loaderReferenceCount()
{
    // The count is not assumed to start at zero, so the first checks are relative to it.
    const ViInt32 before = RsViLoaderReferenceCount();
    QCOMPARE(RsViSetDefaultLibrary(0xFFFF), ViBoolean(VI_TRUE));
    QCOMPARE(RsViSetDefaultLibrary(0xFFFF), ViBoolean(VI_TRUE));
    // Each successful call adds one, even when the same library is already selected.
    QCOMPARE(RsViLoaderReferenceCount(), before + 2);
    RsViUnloadVisaLibrary();
    QCOMPARE(RsViLoaderReferenceCount(), before + 1);
    // The count stands at before + 1, so this unloads two times too many. With before at 0 that is
    // three calls for one reference, and the count must stop at 0 instead of going negative.
    for (ViInt32 i = 0; i < before + 3; ++i)
        RsViUnloadVisaLibrary();
    QCOMPARE(RsViLoaderReferenceCount(), 0);
    // Dropping to zero is not final: the next call starts counting from 1 again.
    QCOMPARE(RsViSetDefaultLibrary(0xFFFF), ViBoolean(VI_TRUE));
    QCOMPARE(RsViLoaderReferenceCount(), 1);
    RsViUnloadVisaLibrary();
}

// Sockets need no window system, so the tests run on a plain QCoreApplication and work without a
// display.
QTEST_GUILESS_MAIN(TestVisa)
#include "tst_visa.moc"
