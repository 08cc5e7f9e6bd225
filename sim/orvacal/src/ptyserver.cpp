#include "ptyserver.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// A line longer than this is noise, not a command.
constexpr int MaxLine = 4096;
} // namespace

PtyServer::PtyServer(UnitProtocol *protocol, const QString &commandLog, QObject *parent)
    : QObject(parent), m_protocol(protocol), m_commandLog(commandLog)
{
}

PtyServer::~PtyServer()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PtyServer::start(QString *error)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        *error =
            QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const char *name = ::ptsname(m_master);
    if (!name) {
        *error = QStringLiteral("no slave name for the pseudo-terminal");
        return false;
    }
    m_slaveName = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave < 0) {
        *error = QStringLiteral("cannot open %1").arg(m_slaveName);
        return false;
    }
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(m_slave, TCSANOW, &tio);

    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyServer::onReadable);
    m_writable = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &PtyServer::flushLines);
    m_endless = new QTimer(this);
    m_endless->setInterval(2);
    connect(m_endless, &QTimer::timeout, this, &PtyServer::onEndlessTick);
    return true;
}

qint64 PtyServer::writeSome(const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // full (EAGAIN) or gone
    }
    return done;
}

void PtyServer::flushLines()
{
    if (!m_lines.isEmpty())
        m_lines.remove(0, int(writeSome(m_lines)));
    // What the terminal did not take goes out once the reader has made room.
    m_writable->setEnabled(!m_lines.isEmpty());
}

void PtyServer::sendLines(const QByteArray &bytes)
{
    m_lines += bytes;
    flushLines();
}

void PtyServer::sendRaw(const QByteArray &bytes)
{
    // Raw babble goes after any lines still queued; what the terminal cannot take now is lost,
    // as on a real line whose reader's buffer overruns.
    if (m_lines.isEmpty())
        writeSome(bytes);
}

void PtyServer::onEndlessTick()
{
    // Paced by the reader: a new batch only once the last one is out, so lines are never cut
    // and the unit itself never holds more than one batch.
    if (!m_lines.isEmpty()) {
        flushLines();
        return;
    }
    sendLines(endlessBatch());
}

QByteArray PtyServer::endlessBatch()
{
    QByteArray batch;
    for (int i = 0; i < 20; ++i)
        batch += m_protocol->endlessLine(m_endlessCount++) + "\r\n";
    return batch;
}

void PtyServer::onReadable()
{
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        m_input.append(buffer, int(n));
    }
    for (;;) {
        const int end = m_input.indexOf('\n');
        if (end < 0) {
            if (m_input.size() > MaxLine)
                m_input.clear();
            return;
        }
        const QByteArray line = m_input.left(end).trimmed();
        m_input.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        if (m_endless->isActive()) {
            // The unit notices a command between lines: what it had already queued still goes first.
            m_endless->stop();
            sendLines(endlessBatch());
        }
        if (!m_commandLog.isEmpty()) {
            QFile log(m_commandLog);
            if (log.open(QIODevice::Append))
                log.write(line + '\n');
        }
        const UnitProtocol::Reply reply = m_protocol->handle(line);
        QByteArray out;
        for (const QByteArray &l : reply.lines)
            out += l + "\r\n";
        sendLines(out);
        if (!reply.raw.isEmpty())
            sendRaw(reply.raw);
        if (reply.endless) {
            m_endlessCount = 0;
            m_endless->start();
        }
    }
}
