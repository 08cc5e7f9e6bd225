/*
 * Launches the measurement server as a child process and talks to it over blocking sockets.
 * start() builds the environment and command line, then polls either a JSON ready file or standard
 * output until the server's ports are known; control() and resourceName() depend on those ports.
 * stop() ends the process and releases the owner channel, and also runs on destruction. The raw
 * client is independent of the fixture: its reads go through fill(), which moves socket bytes into
 * one buffer, and lines or byte blocks are cut from the front of that buffer.
 */
#include "tessoradfixture.h"

#include "testpaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

TessoradFixture::TessoradFixture() : TessoradFixture(Options()) {}

TessoradFixture::TessoradFixture(const Options &options) : m_options(options)
{
    // Standard output is searched for the listening line and standard error is quoted when the
    // server exits early, so the two must not be merged.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

TessoradFixture::~TessoradFixture()
{
    // Runs before the members are destroyed, so the server has been told to end before its
    // temporary folder is removed.
    stop();
}

QString TessoradFixture::executable()
{
    const QByteArray fromEnv = qgetenv("TESSORAD_BIN");
    return fromEnv.isEmpty() ? TestPaths::tessoradExecutable() : QString::fromLocal8Bit(fromEnv);
}

QStringList TessoradFixture::deviceLaunchArguments(const QString &serial, const QString &driver, quint16 port,
                                                   const QString &readyFile, const QString &ownerSocket,
                                                   const QString &workDir)
{
    QStringList arguments{
        QStringLiteral("--lumetra-launch"), QStringLiteral("--no-gui"),
        QStringLiteral("--port"),           QString::number(port),
        QStringLiteral("--device"),         serial,
        QStringLiteral("--device-driver"),  driver,
        QStringLiteral("--settings-file"),  workDir + QStringLiteral("/server-settings.ini"),
        QStringLiteral("--instance-dir"),   workDir + QStringLiteral("/runtime"),
        QStringLiteral("--ready-file"),     readyFile};
    // An empty name leaves the option out altogether instead of passing an empty value.
    if (!ownerSocket.isEmpty())
        arguments << QStringLiteral("--owner-socket") << ownerSocket;
    arguments << QStringLiteral("--factory-calibration-dir")
              << workDir + QStringLiteral("/runtime/factory-calibration");
    return arguments;
}

QString TessoradFixture::factoryCalibrationDir() const
{
    return m_dir.path() + QStringLiteral("/runtime/factory-calibration");
}

QString TessoradFixture::resourceName() const
{
    return QStringLiteral("TCPIP::%1::%2::SOCKET").arg(host()).arg(m_port);
}

bool TessoradFixture::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TESSORAD_ENABLE_SCPI_ADMIN"), QStringLiteral("1"));
    if (!m_options.devicesJson.isEmpty())
        environment.insert(QStringLiteral("TESSORAD_SIM_DEVICES"), QString::fromUtf8(m_options.devicesJson));
    if (m_options.sweepLog)
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tessorad.sweep.debug=true"));
    // Inserted last, so a test's own variables override the ones set above.
    environment.insert(m_options.environment);
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(m_dir.path());

    QStringList arguments;
    if (m_options.legacyLaunch) {
        arguments = QStringList{QStringLiteral("--lumetra-launch"), QStringLiteral("--no-gui"),
                                QStringLiteral("--port"), QStringLiteral("0")};
    } else {
        // A fresh id for each launch keeps a ready file from an earlier start from being taken for
        // this one, and keeps owner socket names of parallel tests apart.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_readyFile = m_dir.path() + QStringLiteral("/runtime/temp/server-ready-%1.json").arg(id);
        QDir().mkpath(m_dir.path() + QStringLiteral("/runtime/temp"));
        if (m_options.ownerSocket) {
            m_ownerName = QStringLiteral("lumetra-owner-%1").arg(id);
            m_ownerServer = std::make_unique<QLocalServer>();
            m_ownerServer->setSocketOptions(QLocalServer::UserAccessOption);
            // Must listen before the process starts, since the server is given this name on its
            // command line and connects to it.
            if (!m_ownerServer->listen(m_ownerName)) {
                m_error = m_ownerServer->errorString();
                return false;
            }
        }
        // Port 0 leaves the choice of port to the server; waitForReady() reads the actual one from
        // the ready file.
        arguments = deviceLaunchArguments(m_options.serial, m_options.driver, 0, m_readyFile, m_ownerName,
                                          m_dir.path());
    }
    arguments << m_options.extraArguments;
    // Has to come before start(): the pipe is put in place in the child between fork and exec.
    if (m_options.outputToClosedPipe)
        m_process.sendOutputToClosedPipe();
    m_process.start(executable(), arguments);
    if (!m_process.waitForStarted(m_options.readyTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(executable(), m_process.errorString());
        return false;
    }
    return m_options.legacyLaunch ? waitForListeningLine() : waitForReady();
}

bool TessoradFixture::waitForReady()
{
    bool parsed = false;
    // qWaitFor runs the event loop between polls, which is what lets the owner server accept and
    // the process state change. The lambda returns true to end the wait, for failures too; only
    // parsed tells success.
    const bool done = QTest::qWaitFor(
        [this, &parsed] {
            if (m_ownerServer && !m_ownerConnection && m_ownerServer->hasPendingConnections())
                m_ownerConnection = m_ownerServer->nextPendingConnection();
            // Checked before the file, so a server that wrote its ready file and then exited still
            // counts as a failure.
            if (m_process.state() == QProcess::NotRunning)
                return true;
            QFile file(m_readyFile);
            // No file yet means the server is still starting, so polling goes on.
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            if (!document.isObject()) {
                m_error = QStringLiteral("ready file is not a complete JSON object");
                return true; // the launcher ends the launch here too
            }
            const QJsonObject object = document.object();
            if (!object.value(QStringLiteral("ready")).toBool()) {
                m_error = QStringLiteral("server not ready: %1")
                              .arg(object.value(QStringLiteral("error")).toString());
                return true;
            }
            m_port = quint16(object.value(QStringLiteral("port")).toInt());
            m_controlPort = quint16(object.value(QStringLiteral("controlPort")).toInt());
            // A missing or non-numeric port reads as 0 and fails the launch.
            parsed = m_port != 0;
            return true;
        },
        m_options.readyTimeoutMs);
    // An error set inside the lambda is more precise and is kept. Otherwise done separates an exit
    // from a time-out.
    if (!parsed && m_error.isEmpty())
        m_error = done ? QStringLiteral("server exited early: %1")
                             .arg(QString::fromLocal8Bit(m_process.readAllStandardError()))
                       : QStringLiteral("server not ready in time");
    return parsed;
}

bool TessoradFixture::waitForListeningLine()
{
    static const QRegularExpression pattern(
        QStringLiteral("Tessorad listening on [^:\\s]+:(\\d+) control (\\d+)"));
    const QDeadlineTimer deadline(m_options.readyTimeoutMs);
    while (!deadline.hasExpired()) {
        // Output is accumulated because the line may arrive in pieces. Reading comes before the
        // state check below, so the last words of a server that has exited are still searched.
        m_stdout += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(m_stdout));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            m_controlPort = quint16(match.captured(2).toUInt());
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            break;
        // The remaining time can round down to 0 just before expiry; at least 1 ms makes each pass
        // a real wait.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_error = QStringLiteral("no listening line from the server");
    return false;
}

QByteArray TessoradFixture::readyFileContent() const
{
    QFile file(m_readyFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray TessoradFixture::control(const QByteArray &line, int timeoutMs)
{
    // The connection is kept between calls and replaced once it has dropped. A failed connection
    // gives an empty reply, just like a time-out or a blank reply line.
    if (!m_control || m_control->state() != QAbstractSocket::ConnectedState) {
        m_control = std::make_unique<QTcpSocket>();
        m_control->connectToHost(host(), m_controlPort);
        if (!m_control->waitForConnected(timeoutMs))
            return QByteArray();
    }
    m_control->write(line + '\n');
    m_control->waitForBytesWritten(timeoutMs);
    const QDeadlineTimer deadline(timeoutMs);
    // One deadline covers the whole reply, however many pieces it arrives in.
    while (!m_control->canReadLine()) {
        if (deadline.hasExpired() ||
            !m_control->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return QByteArray();
    }
    QByteArray reply = m_control->readLine();
    reply.chop(1);
    return reply;
}

void TessoradFixture::closeOwnerChannel()
{
    // A server that has not connected yet gets up to a second to do so; otherwise there would be
    // no connection to close.
    if (!m_ownerConnection && m_ownerServer && m_ownerServer->waitForNewConnection(1000))
        m_ownerConnection = m_ownerServer->nextPendingConnection();
    if (m_ownerConnection) {
        m_ownerConnection->disconnectFromServer();
        delete m_ownerConnection;
        m_ownerConnection = nullptr;
    }
    if (m_ownerServer)
        m_ownerServer->close();
}

bool TessoradFixture::ownerConnected() const
{
    return m_ownerConnection != nullptr;
}

void TessoradFixture::stop()
{
    m_control.reset();
    // Asks politely first and kills after 5 s, so this can block for about 10 s. With no process
    // running the block is skipped, so stop() can be called again.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The socket is a child of the owner server, so it must go first: resetting the server would
    // delete it and leave this pointer dangling.
    delete m_ownerConnection;
    m_ownerConnection = nullptr;
    m_ownerServer.reset();
}

RawScpiClient::RawScpiClient() : m_socket(std::make_unique<QTcpSocket>()) {}

// Defined here because the unique_ptr needs the complete QTcpSocket, which the header only
// forward-declares.
RawScpiClient::~RawScpiClient() = default;

bool RawScpiClient::connectTo(const QString &host, quint16 port, int timeoutMs)
{
    // Bytes left from an earlier connection must not answer a query on the new one.
    m_buffer.clear();
    m_socket->abort();
    m_socket->connectToHost(host, port);
    return m_socket->waitForConnected(timeoutMs);
}

bool RawScpiClient::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void RawScpiClient::close()
{
    m_socket->abort();
    m_buffer.clear();
}

bool RawScpiClient::send(const QByteArray &bytes)
{
    if (m_socket->write(bytes) != bytes.size())
        return false;
    // waitForBytesWritten() also returns false when nothing is left to write, so an empty queue
    // counts as sent.
    return m_socket->waitForBytesWritten(5000) || m_socket->bytesToWrite() == 0;
}

bool RawScpiClient::sendLine(const QByteArray &line)
{
    return send(line + '\n');
}

// Moves what has arrived into m_buffer. True means new data came during the wait; false means
// time-out or a closed connection, but bytes may have been added even then, so callers look at the
// buffer again.
bool RawScpiClient::fill(int timeoutMs)
{
    m_buffer += m_socket->readAll();
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (!m_socket->waitForReadyRead(timeoutMs)) {
        m_buffer += m_socket->readAll();
        return false;
    }
    m_buffer += m_socket->readAll();
    return true;
}

QByteArray RawScpiClient::readLine(int timeoutMs, bool *ok)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // From "A\nB\n" this returns "A" and leaves "B\n" for the next call.
        const int lf = m_buffer.indexOf('\n');
        if (lf >= 0) {
            const QByteArray line = m_buffer.left(lf);
            m_buffer.remove(0, lf + 1);
            if (ok)
                *ok = true;
            return line;
        }
        if (deadline.hasExpired() || !fill(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // The failed fill() may still have brought in a full line; the next pass then returns
            // it. An unfinished line stays in the buffer for a later call.
            if (m_buffer.indexOf('\n') >= 0)
                continue;
            if (ok)
                *ok = false;
            return QByteArray();
        }
    }
}

QList<QByteArray> RawScpiClient::readLines(int count, int timeoutMs)
{
    QList<QByteArray> lines;
    // The time-out is for the whole batch, not per line. When it runs out, the lines read so far
    // are returned, so check the size.
    const QDeadlineTimer deadline(timeoutMs);
    while (lines.size() < count) {
        bool ok = false;
        const QByteArray line = readLine(int(qMax<qint64>(1, deadline.remainingTime())), &ok);
        if (!ok)
            break;
        lines.append(line);
    }
    return lines;
}

QByteArray RawScpiClient::readBytes(int bytes, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_buffer.size() < bytes && !deadline.hasExpired()) {
        if (!fill(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    // May be shorter than asked after a time-out or close. Surplus stays buffered: 4 bytes out of
    // "abcdef" returns "abcd" and keeps "ef".
    const QByteArray out = m_buffer.left(bytes);
    m_buffer.remove(0, out.size());
    return out;
}

QByteArray RawScpiClient::query(const QByteArray &line, int timeoutMs)
{
    if (!sendLine(line))
        return QByteArray();
    // Takes the oldest buffered line, so replies to earlier commands have to be read before
    // calling this.
    return readLine(timeoutMs);
}

bool RawScpiClient::waitForDisconnected(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket->state() != QAbstractSocket::UnconnectedState) {
        if (deadline.hasExpired())
            return false;
        // The result is ignored because the socket state decides. Data received meanwhile stays in
        // m_buffer and can be read after the close.
        fill(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}
