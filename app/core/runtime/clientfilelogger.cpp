#include "runtime/clientfilelogger.h"

#include "runtime/instancecontext.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

struct RepeatEntry
{
    qint64 lastWrittenMs = 0;
    quint64 suppressed = 0;
};

struct LoggerState
{
    bool installed = false;
    QString logFilePath;
    QFile logFile;
    qint64 logFileSize = 0; // tracked, so records stay buffered instead of flushing for size()
    QtMessageHandler previousHandler = nullptr;
    QHash<QString, RepeatEntry> repeatTable;
};

QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

LoggerState &logger()
{
    static LoggerState s;
    return s;
}

qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::atomic<ClientFileLogger::Clock> &clockSource()
{
    static std::atomic<ClientFileLogger::Clock> clock{&systemClock};
    return clock;
}

// A message raised while this thread is inside the handler (for example by a file operation)
// must not take the log mutex again.
thread_local bool insideHandler = false;

QString defaultLogFilePath()
{
    const QString runtime = InstanceContext::isInitialized() ? InstanceContext::instanceRuntimeDirectory() : QString();
    const QString base = runtime.isEmpty() ? QCoreApplication::applicationDirPath() : runtime;
    return QDir::cleanPath(base + QStringLiteral("/logs/Lumetra-client.log"));
}

QString defaultDeviceOpenFolder()
{
    const QString runtime = InstanceContext::isInitialized() ? InstanceContext::instanceRuntimeDirectory() : QString();
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/logs");
    return QCoreApplication::applicationDirPath() + QStringLiteral("/log");
}

const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    }
    return "INFO";
}

void forward(QtMessageHandler previous, QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (previous) {
        previous(type, context, text);
        return;
    }
    QString line = qFormatLogMessage(type, context, text);
    if (!line.endsWith(QLatin1Char('\n')))
        line.append(QLatin1Char('\n'));
#ifdef Q_OS_WIN
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(line.utf16()));
#endif
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fflush(stderr);
}

} // namespace

void ClientFileLogger::setClock(Clock clock)
{
    clockSource().store(clock ? clock : &systemClock);
}

QString ClientFileLogger::rotatedFileName(const QString &path, int n)
{
    const QFileInfo info(path);
    return info.dir().filePath(QStringLiteral("%1.%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
}

void ClientFileLogger::rotate(const QString &path)
{
    QFile::remove(rotatedFileName(path, rotatedFileCount));
    for (int n = rotatedFileCount - 1; n >= 1; --n)
        QFile::rename(rotatedFileName(path, n), rotatedFileName(path, n + 1));
    QFile::rename(path, rotatedFileName(path, 1));
}

bool ClientFileLogger::openLogFile()
{
    LoggerState &s = logger();
    s.logFile.setFileName(s.logFilePath);
    if (!s.logFile.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    s.logFileSize = s.logFile.size();
    return true;
}

bool ClientFileLogger::install(QString *error)
{
    QMutexLocker locker(&logMutex());
    LoggerState &s = logger();
    if (s.installed)
        return true;
    s.logFilePath = defaultLogFilePath();
    const QString folder = QFileInfo(s.logFilePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Unable to create Client log directory: %1").arg(folder);
        return false;
    }
    const QFileInfo existing(s.logFilePath);
    if (existing.exists() && existing.size() >= maxLogSize)
        rotate(s.logFilePath);
    if (!openLogFile()) {
        if (error)
            *error = QStringLiteral("Unable to open Client log %1: %2").arg(s.logFilePath, s.logFile.errorString());
        return false;
    }
    s.previousHandler = qInstallMessageHandler(&ClientFileLogger::messageHandler);
    s.repeatTable.clear();
    s.installed = true;
    return true;
}

void ClientFileLogger::shutdown()
{
    QMutexLocker locker(&logMutex());
    LoggerState &s = logger();
    if (!s.installed)
        return;
    qInstallMessageHandler(s.previousHandler);
    s.previousHandler = nullptr;
    s.repeatTable.clear();
    s.installed = false;
    s.logFile.flush();
    s.logFile.close();
}

bool ClientFileLogger::isInstalled()
{
    QMutexLocker locker(&logMutex());
    return logger().installed;
}

QString ClientFileLogger::currentLogFilePath()
{
    {
        QMutexLocker locker(&logMutex());
        if (!logger().logFilePath.isEmpty())
            return logger().logFilePath;
    }
    return defaultLogFilePath();
}

QByteArray ClientFileLogger::formatRecord(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QString message = text;
    message.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    message.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    const QString category = (context.category && *context.category) ? QString::fromUtf8(context.category)
                                                                      : QStringLiteral("default");
    QString location;
    if (context.file && *context.file) {
        QString file = QString::fromUtf8(context.file);
        file = file.mid(qMax(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\'))) + 1);
        location += QStringLiteral(" [%1:%2]").arg(file).arg(context.line);
    }
    if (context.function && *context.function)
        location += QStringLiteral(" [%1]").arg(QString::fromUtf8(context.function));
    const QString line =
        QStringLiteral("%1 [%2] [pid=%3 tid=0x%4] [%5] %6%7\n")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                 QLatin1String(levelWord(type)), QString::number(QCoreApplication::applicationPid()),
                 QString::number(quintptr(QThread::currentThreadId()), 16), category, message, location);
    return line.toUtf8();
}

QString ClientFileLogger::repeatKey(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QChar separator(0x1F);
    return QString::number(int(type)) + separator + QString::fromUtf8(context.category ? context.category : "")
        + separator + QString::fromUtf8(context.file ? context.file : "") + separator
        + QString::number(context.line) + separator + text;
}

void ClientFileLogger::writeRecord(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    LoggerState &s = logger();
    if (!s.logFile.isOpen())
        return;
    const QByteArray line = formatRecord(type, context, text);
    if (s.logFileSize + line.size() > maxLogSize) {
        s.logFile.flush();
        s.logFile.close();
        rotate(s.logFilePath);
        if (!openLogFile())
            return;
    }
    const qint64 written = s.logFile.write(line);
    if (written > 0)
        s.logFileSize += written;
    if (type == QtCriticalMsg || type == QtFatalMsg)
        s.logFile.flush();
}

void ClientFileLogger::pruneRepeatTable(qint64 now)
{
    QHash<QString, RepeatEntry> &table = logger().repeatTable;
    if (table.size() <= pruneThreshold)
        return;
    for (auto it = table.begin(); it != table.end();) {
        if (it->suppressed == 0 && now - it->lastWrittenMs > pruneIdleMs)
            it = table.erase(it);
        else
            ++it;
    }
    if (table.size() > clearThreshold)
        table.clear();
}

void ClientFileLogger::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QtMessageHandler previous = nullptr;
    QString summary;
    bool write = true;
    if (insideHandler) {
        forward(logger().previousHandler, type, context, text);
        return;
    }
    insideHandler = true;
    {
        QMutexLocker locker(&logMutex());
        LoggerState &s = logger();
        previous = s.previousHandler;
        if (type != QtCriticalMsg && type != QtFatalMsg) {
            const qint64 now = clockSource().load()();
            RepeatEntry &entry = s.repeatTable[repeatKey(type, context, text)];
            if (entry.lastWrittenMs < 1 || now - entry.lastWrittenMs >= repeatWindowMs) {
                if (entry.suppressed > 0)
                    summary = QStringLiteral("Previous message repeated %1 times within %2 ms")
                                  .arg(entry.suppressed)
                                  .arg(repeatWindowMs);
                entry.lastWrittenMs = now;
                entry.suppressed = 0;
                pruneRepeatTable(now); // may drop the entry; it is not used after this
            } else {
                ++entry.suppressed;
                write = false;
            }
        }
        if (!summary.isEmpty())
            writeRecord(type, context, summary);
        if (write)
            writeRecord(type, context, text);
    }
    // Forward outside the mutex so a slow handler does not hold up other threads' logging.
    if (!summary.isEmpty())
        forward(previous, type, context, summary);
    if (write)
        forward(previous, type, context, text);
    insideHandler = false;
}

bool ClientFileLogger::writeDeviceOpenLog(const QString &deviceId, std::optional<int> temperatureC,
                                          const QDateTime &timestamp, const QString &folder, QString *error)
{
    const QString defaultFolder = folder.isEmpty() ? defaultDeviceOpenFolder() : QString();
    QMutexLocker locker(&logMutex());
    const QString target = QDir::cleanPath(folder.isEmpty() ? defaultFolder : folder);
    if (!QDir().mkpath(target)) {
        if (error)
            *error = QStringLiteral("Unable to create log directory: %1").arg(target);
        return false;
    }
    QFile file(QDir(target).filePath(QStringLiteral("device_open.txt")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("Unable to open device log: %1").arg(file.errorString());
        return false;
    }
    QString id = deviceId;
    id.replace(QLatin1Char('\r'), QLatin1Char(' '));
    id.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString temperature =
        temperatureC ? QString::number(*temperatureC) + QChar(0x2103) : QStringLiteral("N/A");
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << tr("Time=") << timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) << " | "
           << tr("Device ID=") << id.trimmed() << " | " << tr("Temperature=") << temperature << '\n';
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.flush() || file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Unable to write device log: %1").arg(file.errorString());
        return false;
    }
    return true;
}

ClientLogSession::ClientLogSession(bool enable, QString *error)
{
    if (enable)
        m_active = ClientFileLogger::install(error);
}

ClientLogSession::~ClientLogSession()
{
    if (m_active)
        ClientFileLogger::shutdown();
}

void logScpiForward(const QString &text)
{
    qInfo().noquote() << "[ScpiForward]" << text;
}
