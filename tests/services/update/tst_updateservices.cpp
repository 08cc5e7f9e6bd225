/*
 * Drives the package downloader, the staging folder and the maintenance command line from end to
 * end against servers and packages made on the spot. Download tests start a local HTTP or HTTPS
 * server, give its URL to the downloader, and then judge the signals, the file at one shared
 * target path and the requests the server recorded. Staging tests build a zip, load it, stage it
 * and compare what lands on disk. Two kinds of server exist because one answers from the test
 * thread's event loop, while the other blocks on its own thread, so that a test can hold back
 * queued signals until after a cancel. Tests share one temporary directory, so a file left by one
 * is seen by the next.
 */
#include "update/onlinepackagedownloader.h"
#include "update/updatepackageloader.h"
#include "update/updatestaging.h"
#include "updatepackagebuilder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <future>
#include <memory>
#include <thread>
#include <zlib.h>

namespace {

// Upper bound in milliseconds for each wait on the network or on a worker. A passing test goes on
// as soon as its condition holds, so a generous value costs time only when something fails.
constexpr int WaitMs = 30000;

// The certificate and key of the test's own https server (self-signed for 127.0.0.1 and
// localhost, made for these tests and trusted only by them).
QSslCertificate testCertificate()
{
    // fromPath() returns a list, empty when the file is missing or unreadable; value(0) turns that
    // into a null certificate instead of reading out of range. initTestCase() checks for the null.
    return QSslCertificate::fromPath(QStringLiteral(TEST_DATA_DIR "/tlsserver-cert.pem")).value(0);
}

QSslKey testKey()
{
    QFile file(QStringLiteral(TEST_DATA_DIR "/tlsserver-key.pem"));
    // The key must be RSA in PEM form, the constructor's default encoding. A file that cannot be
    // opened gives a null key, which initTestCase() reports before any TLS test runs.
    return file.open(QIODevice::ReadOnly) ? QSslKey(&file, QSsl::Rsa) : QSslKey();
}

// Hands out plain sockets, or sockets that speak TLS with the test certificate.
class SocketServer : public QTcpServer
{
public:
    // Read for each incoming connection, so it has to be set before the server starts to listen;
    // TestHttpServer does so in its constructor.
    bool tls = false;

protected:
    // Called by QTcpServer with the raw descriptor of each accepted connection. The plain case is
    // left to the base class; the TLS case must itself create the socket, give it the descriptor
    // and queue it.
    void incomingConnection(qintptr descriptor) override
    {
        if (!tls) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            // The socket has not been queued yet, so nobody else would release it before the
            // server, its parent, is destroyed.
            delete socket;
            return;
        }
        socket->setLocalCertificate(testCertificate());
        socket->setPrivateKey(testKey());
        // Certificate and key have to be in place before this call, since the handshake presents
        // them. It returns at once and the handshake goes on in the event loop; readyRead later
        // carries decrypted bytes, so serve() needs no TLS case.
        socket->startServerEncryption();
        // Puts the socket in the queue that nextPendingConnection() reads; without this the
        // newConnection handler would find nothing to serve.
        addPendingConnection(socket);
    }
};

// Compresses in a single deflate() call. That works because the output buffer is sized with
// deflateBound(), the worst case for this input, so Z_FINISH can complete without a loop for more
// space.
QByteArray gzipped(const QByteArray &data)
{
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own, which is what "Content-Encoding: gzip" stands for. deflateBound() depends on
    // these settings, so this call comes first.
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer was sized for the worst case; total_out is what was really written. It is read
    // before deflateEnd() releases the stream's state.
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A small HTTP/1.1 server: one request per connection, answers by path.
class TestHttpServer : public QObject
{
public:
    // Starts listening at once on a port the system picks (0), so several servers can live side by
    // side. The server works in the creating thread: it answers only while that thread runs its
    // event loop, as in QSignalSpy::wait() or QTRY_VERIFY.
    explicit TestHttpServer(bool tls = false)
    {
        m_server.tls = tls;
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several queued connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    // Valid once the constructor has run, since the port is known only after listening. The path
    // must bring its own leading slash.
    QString url(const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(m_server.tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_server.serverPort())
            .arg(path);
    }
    quint16 port() const { return m_server.serverPort(); }

    // 204800 bytes: more than three 64 KiB chunks, so a download has to report progress several
    // times, and above the 100 KiB cap used in failuresLeaveNoFile().
    QByteArray body = QByteArray(200 * 1024, 'p');
    // 2 MiB of zeros shrink to roughly 2 KB. compressedBodyIsCappedAsSent() sets its cap at 1 MiB,
    // between the two sizes, so the outcome tells which of them was counted.
    QByteArray gzipBody = gzipped(QByteArray(2 * 1024 * 1024, '\0'));
    QHash<QByteArray, QByteArray> redirects; // path -> Location
    QByteArray redirectBody;                 // sent with every redirect
    // Complete request heads in order of arrival. Tests look up headers in them, count the hops of
    // a redirect chain, or check that a server was not contacted at all.
    QList<QByteArray> requests;
    QPointer<QTcpSocket> stalled;

private:
    // Runs on each readyRead, and a request may arrive in pieces: bytes gather per socket until
    // the blank line that ends the head, and only then is one answer chosen by path. Except for
    // the stalled path, the connection is closed after the answer.
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // One request per connection; a later socket may reuse this one's address.
        const QByteArray request = buffer;
        // The buffer variable refers to this hash entry and is dead from here on, which is why the
        // request was copied out first.
        m_buffers.remove(socket);
        // Later bytes on this connection no longer reach serve(), so one connection adds exactly
        // one entry to the recorded requests.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        requests.append(request);
        // The second word of the request line: "GET /package.zip HTTP/1.1" gives "/package.zip".
        // value() yields an empty array if there is none, and the answer is then 404 unless a
        // redirect is registered for it.
        const QByteArray path = request.split(' ').value(1);
        // Each header passed in must end with its own CRLF, because the closing header and the
        // blank line are appended directly behind it.
        const auto head = [](const QByteArray &status, const QByteArray &headers) {
            return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n";
        };
        const auto length = [](qint64 n) { return "Content-Length: " + QByteArray::number(n) + "\r\n"; };
        if (path == "/package.zip") {
            socket->write(head("200 OK", length(body.size())) + body);
        } else if (path == "/nolength.zip") {
            // Without a Content-Length the close of the connection is the only mark of the body's
            // end, so the client cannot know the total beforehand.
            socket->write(head("200 OK", QByteArray()) + body);
        } else if (path == "/empty.zip") {
            socket->write(head("200 OK", length(0)));
        } else if (path == "/short.zip") {
            // Announces 205800 bytes but sends 204800 and closes, so the client sees the end 1000
            // bytes early.
            socket->write(head("200 OK", length(body.size() + 1000)) + body);
        } else if (redirects.contains(path)) {
            // The redirect table is consulted after the fixed paths above, so an entry for
            // "/package.zip" would have no effect. The length of the redirect's own body is
            // announced too, so the client can tell where it ends.
            socket->write(head("302 Found",
                               "Location: " + redirects.value(path) + "\r\n" + length(redirectBody.size())) +
                          redirectBody);
        } else if (path == "/gzip.zip") {
            // Sent compressed whatever the request asked for, as a hostile server would.
            socket->write(head("200 OK", "Content-Encoding: gzip\r\n" + length(gzipBody.size())) + gzipBody);
        } else if (path == "/redirect-local") {
            socket->write(head("302 Found", "Location: /package.zip\r\n" + length(0)));
        } else if (path == "/redirect-remote") {
            socket->write(
                head("302 Found", "Location: http://updates.example.com/package.zip\r\n" + length(0)));
        } else if (path == "/stall.zip") {
            // Announces the whole body, sends its first 1000 bytes and returns before the
            // disconnect below. The connection stays open and the client waits for the rest, until
            // the client itself gives up.
            socket->write(head("200 OK", length(body.size())) + body.left(1000));
            stalled = socket;
            return; // and nothing more
        } else {
            socket->write(head("404 Not Found", length(9)) + "not found");
        }
        // Closes only after the bytes already written have gone out, so even the 200 KiB body is
        // sent in full.
        socket->disconnectFromHost();
    }

    SocketServer m_server;
    // Partial requests, keyed by socket; an entry is removed as soon as its request is complete.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Answers one request for a package with the whole body, on a thread of its own so that the test's
// thread delivers nothing meanwhile. Once the body is out it disconnects, or with Abort leaves the
// socket to be dropped when the thread ends.
class ThreadedHttpServer
{
public:
    enum class AfterBody { Disconnect, Abort };

    // The body is copied into the thread's lambda, so a temporary argument is fine. Reading the
    // future blocks until serve() has published its port, so url() is valid as soon as the
    // constructor returns.
    ThreadedHttpServer(const QByteArray &body, AfterBody after)
        : m_thread([this, body, after] { serve(body, after); }), m_port(m_listening.get_future().get())
    {
    }
    // Waits for serve() to end, which can take up to WaitMs if no client ever connects. Tests
    // declare the server before the downloader, so the downloader is destroyed first and its
    // connection is gone before this join.
    ~ThreadedHttpServer() { m_thread.join(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/package.zip").arg(m_port); }

private:
    // Uses only the blocking waitFor... calls, as this thread has no event loop. The server and
    // socket are created here because Qt sockets belong to the thread that makes them.
    void serve(const QByteArray &body, AfterBody after)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        // Must follow listen(), because the port is chosen there. The constructor is waiting for
        // this value.
        m_listening.set_value(server.serverPort());
        if (!server.waitForNewConnection(WaitMs))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        QByteArray request;
        while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(WaitMs))
            request += socket->readAll();
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        // write() merely fills the socket's buffer, and no event loop empties it, so this loop
        // pushes the bytes out. A client that drops the connection makes waitForBytesWritten()
        // return false, which ends the loop instead of hanging the thread.
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(WaitMs)) {
        }
        if (after == AfterBody::Disconnect)
            socket->disconnectFromHost();
    }

    // Members are initialized in the order declared here. The promise must exist before the thread
    // that fulfils it, and the thread before the port that waits for it; reordering them would
    // break the constructor.
    std::promise<quint16> m_listening;
    std::thread m_thread;
    quint16 m_port;
};

} // namespace

// Qt Test runs the private slots in the order declared, on one object, and a slot named with the
// suffix _data supplies the rows for its namesake. m_dir lives as long as the object, so files
// survive from test to test.
class UpdateServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test function and each data row; a failure here skips the test body, so no
    // test works with a directory that was not created.
    void init() { QVERIFY(m_dir.isValid()); }

    // Declared ahead of the downloads that succeed: those leave a file at target(), and this test
    // checks that none exists.
    void startRefusals_data();
    void startRefusals();
    void secondStartIsRefused();
    void downloadWithLength();
    void downloadWithoutLength();
    void emptyBody();
    void localRedirectIsFollowed();
    void failuresLeaveNoFile_data();
    void failuresLeaveNoFile();
    void cancelStopsAtOnceAndSaysNothing();
    void cancelDropsReportsAlreadyQueued();
    void cancelAfterTheLastByteLeavesNoFile();
    void httpsNeverRedirectsToHttp_data();
    void httpsNeverRedirectsToHttp();
    void redirectChains_data();
    void redirectChains();
    void compressedBodyIsCappedAsSent();

    void stagingWritesVerifiedFiles();
    void stagingRefusesWhatTheManifestDoesNotVouchFor_data();
    void stagingRefusesWhatTheManifestDoesNotVouchFor();
    void stagingStopsAtAFileItCannotWrite();
    void stagingBuiltInFirmware();
    void maintenanceExecutableChoice();
    void finishedStagingIsRemoved_data();
    void finishedStagingIsRemoved();
    void finishedStagingLinkIsKept();
    void maintenanceCommandLine();

private:
    // The "dl" folder is not created by any test, so the first accepted start() has to create it.
    // Since the path is shared, a later download also has to replace what an earlier one left
    // there.
    QString target() const { return m_dir.filePath(QStringLiteral("dl/online-update.zip")); }
    QTemporaryDir m_dir;
};

// Adds the test certificate to the default TLS configuration, which connections take up unless
// they are given another. It has to happen before the first https download, since a self-signed
// certificate would otherwise fail verification. The change is confined to this process.
void UpdateServicesTest::initTestCase()
{
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(!testCertificate().isNull() && !testKey().isNull());
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(testCertificate());
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void UpdateServicesTest::startRefusals_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("ftp") << "ftp://127.0.0.1/p.zip"
                         << "Unsupported update URL: ftp://127.0.0.1/p.zip";
    QTest::newRow("no scheme") << "just words"
                               << "Unsupported update URL: just words";
    QTest::newRow("http to another computer")
        << "http://updates.example.com/p.zip"
        << "Update downloads need an https URL: http://updates.example.com/p.zip";
    QTest::newRow("http to a LAN address") << "http://192.168.1.20/p.zip"
                                           << "Update downloads need an https URL: http://192.168.1.20/p.zip";
}

// A refusal is reported on the spot through the return value and the error string. The finished
// signal must stay silent, or a caller handling both would see the same failure twice.
void UpdateServicesTest::startRefusals()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    OnlinePackageDownloader downloader;
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QString error;
    QVERIFY(!downloader.start(url, target(), &error));
    QCOMPARE(error, message);
    QVERIFY(!downloader.isRunning());
    QVERIFY(!QFileInfo::exists(target()));
    QCOMPARE(finished.count(), 0);

    // A target that cannot be created is refused with the file's own reason.
    QFile blocker(m_dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The upper-case scheme must pass the URL check for the error to come from the file: the
    // target lies below a regular file, so it cannot be created. Only the prefix is compared,
    // since the reason behind it depends on the system.
    QVERIFY(!downloader.start(QStringLiteral("HTTPS://127.0.0.1/p.zip"),
                              blocker.fileName() + QStringLiteral("/x.zip"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Unable to save the downloaded update package: ")),
             qPrintable(error));
}

// The server shares this thread and cannot answer before finished.wait(), so the first download is
// certain to be running at the second start(). The refused call must neither disturb it nor create
// its own target.
void UpdateServicesTest::secondStartIsRefused()
{
    TestHttpServer server;
    OnlinePackageDownloader downloader;
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(QStringLiteral("/package.zip")), target()));
    QString error;
    QVERIFY(!downloader.start(server.url(QStringLiteral("/package.zip")),
                              m_dir.filePath(QStringLiteral("other.zip")), &error));
    QCOMPARE(error, QStringLiteral("A download is already running."));
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.first().at(0).toBool(), true);
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("other.zip"))));
}

void UpdateServicesTest::downloadWithLength()
{
    TestHttpServer server;
    OnlinePackageDownloader downloader;
    QSignalSpy progress(&downloader, &OnlinePackageDownloader::progressChanged);
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(QStringLiteral("/package.zip")), target()));
    QVERIFY(downloader.isRunning());
    QVERIFY(finished.wait(WaitMs));
    // The signal carries a success flag and a message; success comes with an empty one.
    QCOMPARE(finished.first(), (QVariantList{true, QString()}));
    QVERIFY(!downloader.isRunning());
    QFile file(target());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), server.body);
    QVERIFY(server.requests.first().contains("User-Agent: Lumetra-Updater/1.0"));

    // (0, total) first, then one report per chunk of at most 64 KiB, ending at the whole body.
    QVERIFY(progress.count() >= 5);
    // 204800 bytes are three chunks of 65536 (196608) and one of 8192, so at least four reports
    // follow the opening one. Reads may return less than a chunk, hence a lower bound and not an
    // exact count.
    const qint64 total = server.body.size();
    QCOMPARE(progress.first(), (QVariantList{qint64(0), total}));
    QCOMPARE(progress.last(), (QVariantList{total, total}));
    qint64 previous = 0;
    for (const QVariantList &report : qAsConst(progress)) {
        const qint64 received = report.at(0).toLongLong();
        QCOMPARE(report.at(1).toLongLong(), total);
        // Received bytes never go down, and no step is larger than one chunk; together with the
        // first and last report this shows that the counts cover the whole body without a jump.
        QVERIFY(received >= previous && received - previous <= OnlinePackageDownloader::ChunkBytes);
        previous = received;
    }
}

// When the server announces no length, a total of 0 stands for "unknown" in each report, while the
// received count still climbs to the full size.
void UpdateServicesTest::downloadWithoutLength()
{
    TestHttpServer server;
    OnlinePackageDownloader downloader;
    QSignalSpy progress(&downloader, &OnlinePackageDownloader::progressChanged);
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(QStringLiteral("/nolength.zip")), target()));
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.first(), (QVariantList{true, QString()}));
    QCOMPARE(QFileInfo(target()).size(), qint64(server.body.size()));
    for (const QVariantList &report : qAsConst(progress))
        QCOMPARE(report.at(1).toLongLong(), qint64(0));
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(server.body.size()));
}

// An announced length of 0 is a complete download and not a failure: it succeeds and leaves an
// empty file.
void UpdateServicesTest::emptyBody()
{
    TestHttpServer server;
    OnlinePackageDownloader downloader;
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(QStringLiteral("/empty.zip")), target()));
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.first(), (QVariantList{true, QString()}));
    QVERIFY(QFileInfo::exists(target()));
    QCOMPARE(QFileInfo(target()).size(), qint64(0));
}

// The Location is a bare path, so it has to be resolved against the URL that was asked for. The
// size shows that the package was stored and not the empty body of the redirect.
void UpdateServicesTest::localRedirectIsFollowed()
{
    TestHttpServer server;
    OnlinePackageDownloader downloader;
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(QStringLiteral("/redirect-local")), target()));
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.first(), (QVariantList{true, QString()}));
    QCOMPARE(QFileInfo(target()).size(), qint64(server.body.size()));
}

// A message starting with "^" is matched as a regular expression, any other is compared exactly.
// The two cap rows take different routes: 204800 announced bytes can be refused from the header,
// while the body without a length can be caught only by counting what arrives against 102400.
void UpdateServicesTest::failuresLeaveNoFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("message");
    const qint64 body = 200 * 1024;
    QTest::newRow("404") << "/missing.zip" << OnlinePackageDownloader::DefaultMaximumBytes << "HTTP 404";
    // How much of the body arrives before the close is noticed depends on the socket.
    QTest::newRow("truncated")
        << "/short.zip" << OnlinePackageDownloader::DefaultMaximumBytes
        << QStringLiteral("^The update package download was incomplete \\(\\d+ of %1 bytes\\)\\.$")
               .arg(body + 1000);
    QTest::newRow("announced length above the cap")
        << "/package.zip" << qint64(100 * 1024) << "The update package download is larger than 100.0 KB.";
    QTest::newRow("unannounced body above the cap")
        << "/nolength.zip" << qint64(100 * 1024) << "The update package download is larger than 100.0 KB.";
    QTest::newRow("redirect to plain http elsewhere")
        << "/redirect-remote" << OnlinePackageDownloader::DefaultMaximumBytes
        << "Refusing the redirect to http://updates.example.com/package.zip";
}

void UpdateServicesTest::failuresLeaveNoFile()
{
    QFETCH(QString, path);
    QFETCH(qint64, cap);
    QFETCH(QString, message);
    TestHttpServer server;
    OnlinePackageDownloader downloader;
    // The cap is set before start(), so that it holds from the first header on.
    downloader.setMaximumBytes(cap);
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(path), target()));
    QVERIFY(finished.wait(WaitMs));
    // A failed download ends with exactly one report. The file check below relies on the file
    // being removed by the time that report is delivered, since it does not poll.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    const QString text = finished.first().at(1).toString();
    if (message.startsWith(QLatin1Char('^')))
        QVERIFY2(QRegularExpression(message).match(text).hasMatch(), qPrintable(text));
    else
        QCOMPARE(text, message);
    QVERIFY(!QFileInfo::exists(target()));
}

// Cancels while the worker waits for bytes that will not come. The owner must see the download as
// stopped at once, the file must vanish soon after, and no signal may follow the cancel.
void UpdateServicesTest::cancelStopsAtOnceAndSaysNothing()
{
    TestHttpServer server;
    auto downloader = std::make_unique<OnlinePackageDownloader>();
    QSignalSpy progress(downloader.get(), &OnlinePackageDownloader::progressChanged);
    QSignalSpy finished(downloader.get(), &OnlinePackageDownloader::finished);
    QVERIFY(downloader->start(server.url(QStringLiteral("/stall.zip")), target()));
    // The server has sent a part and holds the rest: the worker is blocked on the network.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() == 1000, WaitMs);
    // Taken before the cancel and compared at the end, so a late progress report would show as a
    // difference.
    const int reports = progress.count();
    downloader->cancel();
    QVERIFY(!downloader->isRunning());
    QElapsedTimer clock;
    clock.start();
    // The file may be removed after cancel() has returned, so its absence is polled and not
    // checked at once.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target()), WaitMs);
    downloader.reset(); // joins the worker
    // Covers both the removal and the join. The 10 seconds are well below WaitMs, so a worker that
    // sat out a long network wait before noticing the cancel would fail here.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // Delivers whatever is still queued for this thread, so that the counts below would include a
    // stray report.
    QCoreApplication::processEvents();
    QCOMPARE(progress.count(), reports);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!QFileInfo::exists(target()));
}

// A cancel that comes once every byte is written, whether the worker has ended or not: the caller
// asked for no package, so none stays behind.
void UpdateServicesTest::cancelAfterTheLastByteLeavesNoFile()
{
    const QByteArray body(3 * OnlinePackageDownloader::ChunkBytes, 'z');
    // The server needs its own thread here: one that depended on this thread's event loop could
    // not send while the loop below spins.
    ThreadedHttpServer server(body, ThreadedHttpServer::AfterBody::Disconnect);
    OnlinePackageDownloader downloader;
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(), target()));
    // This thread delivers nothing meanwhile: the worker's end report waits in its queue.
    QDeadlineTimer deadline(WaitMs);
    // The file's size is the only sign of progress available, as handling signals would deliver
    // the very report this test wants to keep queued. Each pass builds a new QFileInfo, so no
    // cached size is read.
    while (QFileInfo(target()).size() < body.size() && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    QCOMPARE(QFileInfo(target()).size(), qint64(body.size()));
    downloader.cancel();
    // This wait runs the event loop, so an end report queued before the cancel comes up for
    // delivery here; it must be dropped, and the finished file removed all the same.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target()) && !downloader.isRunning(), WaitMs);
    QCOMPARE(finished.count(), 0);
}

// Different spellings of this computer, each of which might pass for local. The IPv6 address
// carries brackets, as a URL requires to tell its colons from the one before the port.
void UpdateServicesTest::httpsNeverRedirectsToHttp_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("localhost") << "localhost";
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("127.0.0.2") << "127.0.0.2";
    QTest::newRow("::1") << "[::1]";
}

// A package asked for over https never comes in the clear, not even from this computer.
void UpdateServicesTest::httpsNeverRedirectsToHttp()
{
    QFETCH(QString, host);
    TestHttpServer plain;
    TestHttpServer secure(true);
    const QByteArray location =
        QStringLiteral("http://%1:%2/package.zip").arg(host).arg(plain.port()).toUtf8();
    secure.redirects.insert("/down", location);
    secure.redirects.insert("/across", "/package.zip");

    OnlinePackageDownloader downloader;
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(secure.url(QStringLiteral("/down")), target()));
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.first(),
             (QVariantList{false,
                           QStringLiteral("Refusing the redirect to %1").arg(QString::fromUtf8(location))}));
    QVERIFY(!QFileInfo::exists(target()));
    QVERIFY(plain.requests.isEmpty());

    // https to https is followed.
    finished.clear();
    // The same object is started again after a failure, so a refused redirect must leave it ready
    // for use. The relative Location keeps the https scheme of the server that sent it.
    QVERIFY(downloader.start(secure.url(QStringLiteral("/across")), target()));
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.first(), (QVariantList{true, QString()}));
    QCOMPARE(QFileInfo(target()).size(), qint64(secure.body.size()));
}

// Bounds are written in terms of MaximumRedirects, so the two limit rows stay on either side of
// the limit if it changes: exactly that many hops arrive, one more is refused.
void UpdateServicesTest::redirectChains_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<int>("hops");
    QTest::addColumn<QByteArray>("lastLocation"); // where the last hop points; {plain} is the plain server
    QTest::addColumn<QString>("message");         // empty: the package arrives
    QTest::addColumn<int>("redirectBody");        // bytes each redirect carries
    QTest::newRow("two hops") << false << 2 << QByteArray("/package.zip") << QString() << 0;
    // More than the reply buffers before someone reads: left unread, it would stall the hop.
    QTest::newRow("hops with large bodies") << false << 2 << QByteArray("/package.zip") << QString()
                                            << int(4 * OnlinePackageDownloader::ChunkBytes);
    QTest::newRow("three hops over https") << true << 3 << QByteArray("/package.zip") << QString() << 0;
    QTest::newRow("as many hops as are followed")
        << true << OnlinePackageDownloader::MaximumRedirects << QByteArray("/package.zip") << QString() << 0;
    QTest::newRow("one hop too many")
        << false << OnlinePackageDownloader::MaximumRedirects + 1 << QByteArray("/package.zip")
        << QStringLiteral("The update server redirected too many times.") << 0;
    QTest::newRow("down to http at the third hop")
        << true << 3 << QByteArray("{plain}/package.zip")
        << QStringLiteral("Refusing the redirect to {plain}/package.zip") << 0;
}

// A chain of redirects is followed hop by hop, up to a bound, and no hop may lower https to http.
void UpdateServicesTest::redirectChains()
{
    QFETCH(bool, secure);
    QFETCH(int, hops);
    QFETCH(QByteArray, lastLocation);
    QFETCH(QString, message);
    QFETCH(int, redirectBody);
    TestHttpServer plain;
    TestHttpServer server(secure);
    server.redirectBody = QByteArray(redirectBody, 'r');
    const QByteArray plainBase = QStringLiteral("http://127.0.0.1:%1").arg(plain.port()).toUtf8();
    // The plain server's port is known only at run time, so rows carry a placeholder that is
    // filled in both in the redirect and in the expected message.
    lastLocation.replace("{plain}", plainBase);
    message.replace(QLatin1String("{plain}"), QString::fromUtf8(plainBase));
    // /hop/N points at /hop/N-1 (relative and absolute by turns); /hop/1 at the last location.
    for (int hop = hops; hop > 1; --hop) {
        // With three hops, "/hop/3" points at the absolute URL of "/hop/2", "/hop/2" at the bare
        // path "/hop/1", and "/hop/1" at the row's last location. Both forms of Location are thus
        // used within one chain.
        const QByteArray previous = "/hop/" + QByteArray::number(hop - 1);
        server.redirects.insert("/hop/" + QByteArray::number(hop),
                                hop % 2 == 0 ? previous : server.url(QString::fromUtf8(previous)).toUtf8());
    }
    server.redirects.insert("/hop/1", lastLocation);

    OnlinePackageDownloader downloader;
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(QStringLiteral("/hop/%1").arg(hops)), target()));
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.count(), 1);
    // An empty expected message doubles as the success flag, so one comparison covers both
    // outcomes.
    QCOMPARE(finished.first(), (QVariantList{message.isEmpty(), message}));
    if (message.isEmpty()) {
        QCOMPARE(QFileInfo(target()).size(), qint64(server.body.size()));
        // Each hop costs one request and the package one more: two hops make three requests.
        QCOMPARE(server.requests.size(), hops + 1);
    } else {
        QVERIFY(!QFileInfo::exists(target()));
        QVERIFY(plain.requests.isEmpty());
        // A refused chain stops at the redirect it rejects. With a bad third hop, three requests
        // were answered; with one hop too many, MaximumRedirects + 1 were, the last of them
        // bringing the redirect that is no longer followed.
        QCOMPARE(server.requests.size(), qMin(hops, OnlinePackageDownloader::MaximumRedirects + 1));
    }
}

// The cap counts the bytes that cross the network: a small compressed body cannot grow into a
// large one before the cap sees it, because the body is never inflated on the way.
void UpdateServicesTest::compressedBodyIsCappedAsSent()
{
    TestHttpServer server;
    OnlinePackageDownloader downloader;
    // The body would exceed this 1 MiB cap if it were inflated to its 2 MiB, yet it is far below
    // it as sent, so success means that the sent bytes were counted.
    downloader.setMaximumBytes(1024 * 1024);
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(QStringLiteral("/gzip.zip")), target()));
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.first(), (QVariantList{true, QString()}));
    QVERIFY2(server.requests.first().contains("Accept-Encoding: identity\r\n"),
             server.requests.first().constData());
    QFile file(target());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must hold the compressed bytes just as the server sent them, although the request
    // had asked for an unencoded body.
    QCOMPARE(file.readAll(), server.gzipBody);
}

// Reports the worker queued before the cancel never reach the owner after it. The server runs on
// a thread of its own, so this thread delivers nothing until the cancel.
void UpdateServicesTest::cancelDropsReportsAlreadyQueued()
{
    // 4 MiB are far more than the two chunks awaited below, so the cancel normally lands in the
    // middle of the transfer with reports already queued.
    ThreadedHttpServer server(QByteArray(4 * 1024 * 1024, 'q'), ThreadedHttpServer::AfterBody::Abort);
    OnlinePackageDownloader downloader;
    QSignalSpy progress(&downloader, &OnlinePackageDownloader::progressChanged);
    QSignalSpy finished(&downloader, &OnlinePackageDownloader::finished);
    QVERIFY(downloader.start(server.url(), target()));
    QDeadlineTimer deadline(WaitMs);
    while (QFileInfo(target()).size() < 2 * OnlinePackageDownloader::ChunkBytes && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    // The loop above also ends when its deadline passes; this tells that case apart from real
    // progress.
    QVERIFY(QFileInfo(target()).size() >= 2 * OnlinePackageDownloader::ChunkBytes);
    downloader.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target()), WaitMs);
    QCoreApplication::processEvents();
    // Zero, and not merely few: this thread ran no event loop before the cancel, so even the
    // opening report was still queued and must be dropped with the rest.
    QCOMPARE(progress.count(), 0);
    QCOMPARE(finished.count(), 0);
}

// Follows a package from zip to disk: the loader reads it into a map of path to content, and
// stage() writes that map below a new folder, with a separate control folder beside the package
// root.
void UpdateServicesTest::stagingWritesVerifiedFiles()
{
    const QString zip = m_dir.filePath(QStringLiteral("p.zip"));
    QVERIFY(TestPackages::writeZip(zip, TestPackages::packageEntries(TestPackages::completePackageFiles())));
    const UpdatePackageInfo package = UpdatePackageLoader::loadPackage(zip, QString());
    QVERIFY2(package.valid, qPrintable(package.errorMessage));

    UpdateStaging staging;
    QString error;
    QVERIFY2(staging.stage(package, false, &error), qPrintable(error));
    const QString first = staging.stagingFolder();
    QVERIFY(QFileInfo(first).fileName().startsWith(QStringLiteral("Lumetra-update-")));
    QCOMPARE(staging.stagingRoot(), QDir(first).filePath(QStringLiteral("Lumetra-9.9.9")));
    QCOMPARE(staging.controlFolder(), QDir(first).filePath(QStringLiteral("control")));
    for (auto it = package.files.cbegin(); it != package.files.cend(); ++it) {
        QFile file(QDir(staging.stagingRoot()).filePath(it.key()));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(it.key()));
        QCOMPARE(file.readAll(), it.value());
    }
    // The program must be executable and the data file must not be, so the mode is chosen per file
    // and not set for the whole tree.
    QVERIFY(QFileInfo(QDir(staging.stagingRoot()).filePath(QStringLiteral("bin/Lumetra"))).isExecutable());
    QVERIFY(!QFileInfo(QDir(staging.stagingRoot()).filePath(QStringLiteral("version.json"))).isExecutable());

    // A second attempt gets a folder of its own; the first stays until discarded.
    QVERIFY(staging.stage(package, false, &error));
    // The getters describe the latest attempt, so the first folder's path had to be saved before
    // staging again.
    QVERIFY(staging.stagingFolder() != first);
    QVERIFY(QFileInfo::exists(first));
    const QString second = staging.stagingFolder();
    // One discard() removes the folders of both attempts, not just the one the getters name.
    staging.discard();
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(!QFileInfo::exists(second));

    // A folder handed to Updrell outlives both the object and a later discard.
    QString handed;
    {
        // The inner scope makes the destructor run before the check. After handOver() neither
        // discard() nor the destructor may delete the folder, because another process is then
        // expected to work from it.
        UpdateStaging owner;
        QVERIFY(owner.stage(package, false, &error));
        handed = owner.stagingFolder();
        owner.handOver();
        owner.discard();
    }
    QVERIFY(QFileInfo::exists(QDir(handed).filePath(QStringLiteral("Lumetra-9.9.9/bin/Updrell"))));
    // Nothing owns the folder after the hand-over, so the test has to remove it itself.
    QDir(handed).removeRecursively();
}

// The rows fail at different checks: a listed file whose content no longer matches its hash, a
// file the manifest does not list, and a path that leaves the package root.
void UpdateServicesTest::stagingRefusesWhatTheManifestDoesNotVouchFor_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("changed after the check")
        << "bin/Lumetra" << QByteArray("swapped") << "Package checksum mismatch: bin/Lumetra";
    QTest::newRow("not in the manifest")
        << "bin/extra" << QByteArray("x") << "Package file bin/extra is not covered by files.sha256.";
    QTest::newRow("outside the root")
        << "../escape" << QByteArray("x") << "The update package contains an unsafe path: ../escape";
}

void UpdateServicesTest::stagingRefusesWhatTheManifestDoesNotVouchFor()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString zip = m_dir.filePath(QStringLiteral("p.zip"));
    QVERIFY(TestPackages::writeZip(zip, TestPackages::packageEntries(TestPackages::completePackageFiles())));
    // The loader accepts the zip, and the map is altered only afterwards. stage() therefore has to
    // verify the content again at the moment of writing and cannot lean on the valid flag.
    UpdatePackageInfo package = UpdatePackageLoader::loadPackage(zip, QString());
    QVERIFY(package.valid);
    package.files.insert(path, content);
    UpdateStaging staging;
    QString error;
    QVERIFY(!staging.stage(package, false, &error));
    QCOMPARE(error, message);
    const QString folder = staging.stagingFolder();
    // The package root is a subfolder of the staging folder, so "../escape" would land directly in
    // the staging folder; that is where the file is looked for.
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("escape"))));
    // A failed stage() may already have created its folder, and discard() must still know and
    // remove it.
    staging.discard();
    QVERIFY(!QFileInfo::exists(folder));
}

// A file that cannot be written (here a name that is a folder once its parent is made) stops
// the staging with the file's reason; a partial package is never handed on as complete.
void UpdateServicesTest::stagingStopsAtAFileItCannotWrite()
{
    const QString zip = m_dir.filePath(QStringLiteral("p.zip"));
    QVERIFY(TestPackages::writeZip(zip, TestPackages::packageEntries(TestPackages::completePackageFiles())));
    UpdatePackageInfo package = UpdatePackageLoader::loadPackage(zip, QString());
    QVERIFY(package.valid);
    // The extra entry also gets a matching manifest line, so it passes the checksum and coverage
    // checks and the failure can come only from writing the file.
    const QString manifest = QStringLiteral("manifest/files.sha256");
    package.files.insert(QStringLiteral("lib/plugin/"), "x");
    package.files[manifest] += TestPackages::sha256Hex("x") + "  lib/plugin/\n";
    UpdateStaging staging;
    QString error;
    QVERIFY(!staging.stage(package, false, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Unable to stage package file lib/plugin/: ")),
             qPrintable(error));
    staging.discard();
}

// A lone firmware image is staged with the flag set to true and without a manifest or files map.
// It goes straight into the staging folder, so root and folder are the same path here, unlike for
// a full package.
void UpdateServicesTest::stagingBuiltInFirmware()
{
    UpdatePackageInfo firmware;
    firmware.valid = true;
    firmware.hasFirmware = true;
    firmware.firmwareFile = QStringLiteral("images/fw.bin");
    firmware.firmwarePayload = TestPackages::firmwareImage("KWB5", "2.4.0", 256);
    UpdateStaging staging;
    QString error;
    QVERIFY2(staging.stage(firmware, true, &error), qPrintable(error));
    QCOMPARE(staging.stagingRoot(), staging.stagingFolder());
    QFile file(QDir(staging.stagingRoot()).filePath(QStringLiteral("images/fw.bin")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), firmware.firmwarePayload);
    file.close();
    // The image's own name is checked as well: one that climbs out of the staging folder is
    // refused before anything is written there.
    firmware.firmwareFile = QStringLiteral("../fw.bin");
    QVERIFY(!staging.stage(firmware, true, &error));
    QCOMPARE(error, QStringLiteral("Unable to create firmware staging directory."));
    staging.discard();
}

// A folder is removed only if it lies directly in the temporary folder, its name is the prefix
// plus six characters, and the result is "control/result.json" inside it. Among those that
// qualify, one combination is kept: a failed update whose journal still exists.
void UpdateServicesTest::finishedStagingIsRemoved_data()
{
    QTest::addColumn<QString>("folder"); // below the temporary folder
    QTest::addColumn<QString>("resultName");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<bool>("journal");
    QTest::addColumn<bool>("removed");
    QTest::newRow("completed update") << "Lumetra-update-a1B2c3"
                                      << "control/result.json" << true << false << true;
    QTest::newRow("failed and rolled back") << "Lumetra-update-a1B2c3"
                                            << "control/result.json" << false << false << true;
    QTest::newRow("completed, journal not yet gone") << "Lumetra-update-a1B2c3"
                                                     << "control/result.json" << true << true << true;
    // The journal still names the backup inside the folder: the next Updrell needs it.
    QTest::newRow("failed, rollback unfinished") << "Lumetra-update-a1B2c3"
                                                 << "control/result.json" << false << true << false;
    QTest::newRow("other folder name") << "Lumetra-download-a1B2c3"
                                       << "control/result.json" << true << false << false;
    QTest::newRow("name with more after it") << "Lumetra-update-a1B2c3x"
                                             << "control/result.json" << true << false << false;
    QTest::newRow("deeper than the temporary folder") << "home/Lumetra-update-a1B2c3"
                                                      << "control/result.json" << true << false << false;
    QTest::newRow("not the control folder") << "Lumetra-update-a1B2c3"
                                            << "other/result.json" << true << false << false;
    QTest::newRow("other file name") << "Lumetra-update-a1B2c3"
                                     << "control/ready.json" << true << false << false;
}

// The restarted program removes the staging folder of the result it read, and nothing else that
// a command line could name.
void UpdateServicesTest::finishedStagingIsRemoved()
{
    QFETCH(QString, folder);
    QFETCH(QString, resultName);
    QFETCH(bool, succeeded);
    QFETCH(bool, journal);
    QFETCH(bool, removed);
    const QString temporary = m_dir.filePath(QStringLiteral("tmp"));
    const QString install = m_dir.filePath(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(temporary) && QDir().mkpath(install));
    // QDir::tempPath() follows TMPDIR on Unix, so changing it moves the "temporary folder" into
    // the test's own directory and keeps real staging folders out of reach.
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    // Restores the variable on each way out, including the early return of a failed check, so that
    // later tests are not redirected.
    auto restore = qScopeGuard([previous] { qputenv("TMPDIR", previous); });
    const QString staging = QDir(temporary).filePath(folder);
    const QString result = QDir(staging).filePath(resultName);
    // The additional subfolder makes the staging folder a real tree, so a removal that handled
    // only the control folder would be noticed.
    QVERIFY(QDir().mkpath(QFileInfo(result).absolutePath()) &&
            QDir().mkpath(staging + QStringLiteral("/Lumetra-9/bin")));
    QFile file(result);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The content says success in each row, even those where the update failed. The expected
    // results follow the succeeded argument, so the outcome does not hang on what this file says.
    file.write("{\"success\": true}");
    file.close();
    if (journal) {
        QFile marker(install + QStringLiteral("/.updrell-journal.json"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
    }
    QCOMPARE(UpdateStaging::removeFinished(result, succeeded, install), removed);
    // The return value and the disk have to agree: true means that the folder is gone, false that
    // it is untouched.
    QCOMPARE(QFileInfo::exists(staging), !removed);
    QVERIFY(QFileInfo::exists(temporary));
    // Rows share m_dir, so the folders and the journal of this one must go before the next sets up
    // its own.
    QDir(temporary).removeRecursively();
    QDir(install).removeRecursively();
}

// A staging name that is a link to another folder of the temporary folder: neither is removed.
void UpdateServicesTest::finishedStagingLinkIsKept()
{
    // Name, place and result path all fit the pattern, the update counts as successful and no
    // journal lies in the given install folder. The link is thus the one thing that can cause the
    // refusal.
    const QString temporary = m_dir.filePath(QStringLiteral("tmp-link"));
    QVERIFY(QDir().mkpath(temporary));
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    auto restore = qScopeGuard([previous, temporary] {
        qputenv("TMPDIR", previous);
        QDir(temporary).removeRecursively();
    });
    const QString victim = QDir(temporary).filePath(QStringLiteral("victim"));
    QVERIFY(QDir().mkpath(victim + QStringLiteral("/control")));
    QFile file(victim + QStringLiteral("/control/result.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString link = QDir(temporary).filePath(QStringLiteral("Lumetra-update-a1B2c3"));
    QVERIFY(QFile::link(victim, link));
    QVERIFY(
        !UpdateStaging::removeFinished(link + QStringLiteral("/control/result.json"), true, m_dir.path()));
    // Had the link been followed, the target's content would be gone; the check after this one
    // makes sure that the link was not removed either.
    QVERIFY(QFileInfo::exists(victim + QStringLiteral("/control/result.json")));
    QVERIFY(QFileInfo(link).isSymLink());
}

// Three cases: with gui and firmware chosen, the staged executable is used; with the server alone,
// the installed one; and when the staging root holds no executable, the installed one even for
// gui. The installed file does not exist here, so its path is returned without a check.
void UpdateServicesTest::maintenanceExecutableChoice()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("stage/bin"));
    QFile packaged(m_dir.filePath(QStringLiteral("stage/bin/Updrell")));
    QVERIFY(packaged.open(QIODevice::WriteOnly));
    packaged.close();
    const QString stage = m_dir.filePath(QStringLiteral("stage"));
    const QString install = m_dir.filePath(QStringLiteral("install"));
    QCOMPARE(maintenanceExecutablePath(stage, install, {QStringLiteral("gui"), QStringLiteral("firmware")}),
             QDir(stage).filePath(QStringLiteral("bin/Updrell")));
    QCOMPARE(maintenanceExecutablePath(stage, install, {QStringLiteral("server")}),
             QDir(install).filePath(QStringLiteral("bin/Updrell")));
    QCOMPARE(
        maintenanceExecutablePath(m_dir.filePath(QStringLiteral("none")), install, {QStringLiteral("gui")}),
        QDir(install).filePath(QStringLiteral("bin/Updrell")));
}

void UpdateServicesTest::maintenanceCommandLine()
{
    MaintenanceHandOverInput input;
    input.stagingRoot = QStringLiteral("/tmp/Lumetra-update-abc/Lumetra-9.9.9");
    input.controlFolder = QStringLiteral("/tmp/Lumetra-update-abc/control");
    // The detour through "bin/.." must be resolved before the path is passed on: the expected
    // argument is plain "/opt/lumetra".
    input.installationRoot = QStringLiteral("/opt/lumetra/bin/..");
    input.maintenanceExecutable = QStringLiteral("/opt/lumetra/bin/Updrell");
    input.processId = 4242;
    input.components =
        QStringList{QStringLiteral("gui"), QStringLiteral("server"), QStringLiteral("firmware")};
    // The full argument list in its exact order. The three json paths are derived from the control
    // folder and the components joined with commas. Marker, lock and token options appear even
    // when unset, followed by an empty string, whereas the device options are left out without a
    // device.
    const QStringList common = {QStringLiteral("--package-dir"),
                                input.stagingRoot,
                                QStringLiteral("--install-dir"),
                                QStringLiteral("/opt/lumetra"),
                                QStringLiteral("--parent-pid"),
                                QStringLiteral("4242"),
                                QStringLiteral("--ready-file"),
                                QStringLiteral("/tmp/Lumetra-update-abc/control/ready.json"),
                                QStringLiteral("--result-file"),
                                QStringLiteral("/tmp/Lumetra-update-abc/control/result.json"),
                                QStringLiteral("--health-file"),
                                QStringLiteral("/tmp/Lumetra-update-abc/control/health.json"),
                                QStringLiteral("--components"),
                                QStringLiteral("gui,server,firmware"),
                                QStringLiteral("--update-marker"),
                                QString(),
                                QStringLiteral("--update-maintenance-lock"),
                                QString(),
                                QStringLiteral("--update-admission-token"),
                                QString()};
    MaintenanceCommand command = maintenanceCommand(input);
    QCOMPARE(command.program, input.maintenanceExecutable);
    // The working directory is the folder of the executable, not the staging folder, which may be
    // deleted.
    QCOMPARE(command.workingDirectory, QStringLiteral("/opt/lumetra/bin"));
    QCOMPARE(command.arguments, common);

    input.installationRoot = QStringLiteral("/opt/lumetra");
    input.hasDevice = true;
    input.deviceSerial = QStringLiteral("SIM0001");
    input.deviceDriver = QStringLiteral("Corvane Z38");
    input.updateMarker = QStringLiteral("/i/update-in-progress");
    input.maintenanceLock = QStringLiteral("/i/maintenance.lock");
    input.admissionToken = QStringLiteral("token");
    command = maintenanceCommand(input);
    // The last ten arguments are five option and value pairs: the three options that were empty
    // before, now filled, and then the two device options. Of 24 arguments in all, mid(14) starts
    // at "--update-marker", so device options are appended behind the common ones.
    QCOMPARE(command.arguments.mid(command.arguments.size() - 10),
             (QStringList{QStringLiteral("--update-marker"), QStringLiteral("/i/update-in-progress"),
                          QStringLiteral("--update-maintenance-lock"), QStringLiteral("/i/maintenance.lock"),
                          QStringLiteral("--update-admission-token"), QStringLiteral("token"),
                          QStringLiteral("--device"), QStringLiteral("SIM0001"),
                          QStringLiteral("--device-driver"), QStringLiteral("Corvane Z38")}));
}

// Supplies main() with a QCoreApplication, which gives the event loop that sockets and queued
// signals need without requiring a display. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(UpdateServicesTest)
#include "tst_updateservices.moc"
