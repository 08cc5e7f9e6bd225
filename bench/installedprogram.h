#ifndef LUMETRA_BENCH_INSTALLEDPROGRAM_H
#define LUMETRA_BENCH_INSTALLEDPROGRAM_H

// The installed bin/Lumetra as a user starts it, for the benches that measure it from outside:
// a home folder of its own, its own simulated server (found as its child), its log read as it
// comes, its CPU from /proc.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <csignal>
#include <unistd.h>

namespace InstalledProgram {

inline double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1.0;
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1.0;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The child of `parent` with that command name, 0 when there is none.
inline qint64 childNamed(qint64 parent, const QByteArray &name)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const int open = text.indexOf('(');
        const int close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == name && fields.size() > 1 &&
            fields.at(1).toLongLong() == parent)
            return pid;
    }
    return 0;
}

inline void runEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

// An environment whose home (settings, device profiles, logs) is `home` alone.
inline QProcessEnvironment environmentIn(const QString &home, bool offscreen = true)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    if (offscreen)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QDir().mkpath(home + QStringLiteral("/run"));
    return environment;
}

// The settings file of the one device profile under home, empty before the first start.
inline QString settingsFileIn(const QString &home)
{
    const QString devices = home + QStringLiteral("/.local/share/Lumetra/multi-instance/devices");
    for (const QString &device : QDir(devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = devices + QLatin1Char('/') + device + QStringLiteral("/settings.ini");
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

// The window's forwarding listener on (the program's own port registry keeps its port); returns
// the port, 0 when the settings name none.
inline quint16 enableForwarding(const QString &settingsPath)
{
    QFile file(settingsPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QByteArray text = file.readAll();
    file.close();
    if (!text.contains("Enabled=true\n"))
        text.replace("[ScpiForwarding]\n", "[ScpiForwarding]\nEnabled=true\n");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(text);
    file.close();
    static const QRegularExpression port(QStringLiteral("\\[ScpiForwarding\\][^\\[]*ListenPort=(\\d+)"));
    return quint16(port.match(QString::fromUtf8(text)).captured(1).toUInt());
}

struct Program
{
    QProcess process;
    QTemporaryFile log; // its output: a pipe nobody reads while a client waits would stall it
    QByteArray output;  // what readOutput() found there
    quint16 controlPort = 0;
    qint64 serverPid = 0;

    const QByteArray &readOutput()
    {
        QFile file(log.fileName());
        if (file.open(QIODevice::ReadOnly))
            output = file.readAll();
        return output;
    }

    // Up when its server listens and, if `marker` is not empty, that text is in its log.
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               const QByteArray &marker, int waitMs = 60000)
    {
        if (!log.open())
            return false;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(log.fileName());
        process.start(program, arguments);
        if (!process.waitForStarted(waitMs))
            return false;
        static const QRegularExpression listening(
            QStringLiteral("Tessorad listening on [^:]+:\\d+ control (\\d+)"));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < waitMs && process.state() == QProcess::Running) {
            runEventsFor(100);
            readOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch() && !controlPort)
                controlPort = quint16(match.captured(1).toUInt());
            if (controlPort && !serverPid)
                serverPid = childNamed(process.processId(), "Tessorad");
            if (controlPort && serverPid && (marker.isEmpty() || output.contains(marker)))
                return true;
        }
        return false;
    }

    qint64 pid() const { return process.processId(); }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        // The server goes with its owner; one left behind would skew the next run.
        if (serverPid && ::kill(pid_t(serverPid), 0) == 0) {
            QElapsedTimer timer;
            timer.start();
            while (::kill(pid_t(serverPid), 0) == 0 && timer.elapsed() < 10000)
                QThread::msleep(50);
            if (::kill(pid_t(serverPid), 0) == 0)
                ::kill(pid_t(serverPid), SIGKILL);
        }
    }
};

// Lines out, the first reply line back (empty on a time-out), on a connection of its own.
inline QByteArray query(quint16 port, const QByteArray &lines, int timeoutMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeoutMs))
        return QByteArray();
    socket.write(lines + '\n');
    socket.waitForBytesWritten(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    while (!socket.canReadLine() && timer.elapsed() < timeoutMs)
        socket.waitForReadyRead(100);
    return socket.readLine().trimmed();
}

} // namespace InstalledProgram

#endif
