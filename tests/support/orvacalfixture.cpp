/*
 * Runs a child process that plays the calibration unit and talks to it over the terminal it names.
 * start() hands it paths in a temporary directory: the ready file brings back the port name, and
 * the command log is what receivedCommands() reads. command() opens that port anew for each
 * exchange, so it needs a successful start() first.
 */
#include "orvacalfixture.h"

#include "testpaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

OrvaCalFixture::OrvaCalFixture(const QStringList &arguments) : m_arguments(arguments) {}

OrvaCalFixture::~OrvaCalFixture()
{
    stop();
}

QString OrvaCalFixture::stateFilePath() const
{
    return m_dir.filePath(QStringLiteral("unit-state.json"));
}

bool OrvaCalFixture::start()
{
    const QString ready = m_dir.filePath(QStringLiteral("ready"));
    QStringList args{QStringLiteral("--ready-file"),  ready,
                     QStringLiteral("--state-file"),  stateFilePath(),
                     QStringLiteral("--command-log"), m_dir.filePath(QStringLiteral("commands.log"))};
    args << m_arguments;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(TestPaths::installTree() + QStringLiteral("/server/OrvaCal"), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QFile file(ready);
        if (file.open(QIODevice::ReadOnly)) {
            m_portName = QString::fromLocal8Bit(file.readAll()).trimmed();
            // The file can exist before its text does, so an empty read means not ready yet.
            if (!m_portName.isEmpty())
                return true;
        }
        // This is also the pause between tries: it waits up to 20 ms but returns at once when the
        // process ends, so an early exit is reported without using up the ten seconds.
        if (m_process.waitForFinished(20)) {
            m_error = QStringLiteral("OrvaCal exited");
            return false;
        }
    }
    m_error = QStringLiteral("OrvaCal did not become ready");
    return false;
}

void OrvaCalFixture::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // A unit that ignores the polite request for 5 s is killed; the second wait lets QProcess
        // see the end.
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QStringList OrvaCalFixture::receivedCommands() const
{
    QFile file(m_dir.filePath(QStringLiteral("commands.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray OrvaCalFixture::command(const QByteArray &line, int timeoutMs)
{
    // O_NOCTTY keeps the port from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // a read from hanging past the deadline.
    const int fd = ::open(QFile::encodeName(m_portName).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return QByteArray();
    QByteArray reply;
    const QByteArray out = line + "\r\n";
    if (::write(fd, out.constData(), size_t(out.size())) == ssize_t(out.size())) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!reply.contains('\n') && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                reply.append(buffer, int(n));
        }
    }
    ::close(fd);
    // Only a whole line counts: "OK\r\nmore" gives "OK", while text cut off before its LF gives an
    // empty array.
    return reply.contains('\n') ? reply.left(reply.indexOf('\n')).trimmed() : QByteArray();
}
