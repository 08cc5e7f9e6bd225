#include "runtime/clientfilelogger.h"

#include "runtime/instancecontext.h"
#include "runtime/localclock.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringBuilder>
#include <QTextStream>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <cstdio>
#include <limits>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Quiet until the client log opens: the only place the diagnostics are meant for is its file.
Q_LOGGING_CATEGORY(lcDiagnostics, ClientFileLogger::DiagnosticsCategory, QtCriticalMsg)

namespace {

struct RepeatEntry
{
    qint64 lastWrittenMs = 0;
    quint64 suppressed = 0;
};

constexpr qint64 kNever = std::numeric_limits<qint64>::max();
// How long the writer gathers records before one write: the log is behind by at most this.
constexpr unsigned long kGatherMs = 20;

// Records are formatted under the log mutex and queued; a writer thread of the logger writes
// them in order, with the rotation, under the file mutex (taken while the log mutex is still
// held, so batches cannot pass each other). The thread that logs never waits for the disk,
// except for critical and fatal messages, which are written and flushed before the handler
// returns. Where the handler before this one is Qt's own, which writes each message to
// standard error and flushes it, the console copy goes the same way: formatted as Qt formats
// it, queued, and written by the writer a batch at a time.
struct LoggerState
{
    bool installed = false;
    QString logFilePath;
    QtMessageHandler previousHandler = nullptr;
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
    QHash<QString, RepeatEntry> repeatTable;
    // No entry that pruning may remove was written before this (kNever: none can be).
    qint64 pruneBound = kNever;

    QVector<QByteArray> pending; // under the log mutex
    // Console lines of Qt's own handler, under the log mutex; only when consoleQueued.
    QByteArray pendingConsole;
    bool consoleQueued = false;
    QWaitCondition wake;         // with the log mutex
    bool stopping = false;
    std::thread writer;

    QMutex fileMutex;
    QFile logFile;          // under the file mutex once installed
    qint64 logFileSize = 0; // tracked, so records stay buffered instead of flushing for size()

    ~LoggerState();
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

// A message raised by the writer thread while it writes must not wait for the file itself.
thread_local bool insideWriter = false;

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
    const QString runtime =
        InstanceContext::isInitialized() ? InstanceContext::instanceRuntimeDirectory() : QString();
    const QString base = runtime.isEmpty() ? QCoreApplication::applicationDirPath() : runtime;
    return QDir::cleanPath(base + QStringLiteral("/logs/Lumetra-client.log"));
}

QString defaultDeviceOpenFolder()
{
    const QString runtime =
        InstanceContext::isInitialized() ? InstanceContext::instanceRuntimeDirectory() : QString();
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/logs");
    return QCoreApplication::applicationDirPath() + QStringLiteral("/log");
}

// Ends the writer after it has written everything queued. Not with the log mutex held.
void stopWriter()
{
    LoggerState &s = logger();
    {
        QMutexLocker locker(&logMutex());
        s.stopping = true;
        s.wake.wakeAll();
    }
    if (s.writer.joinable())
        s.writer.join();
}

LoggerState::~LoggerState()
{
    // A process that ends without shutting the log down still gets its last records.
    if (writer.joinable())
        stopWriter();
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

// The line Qt's own handler writes to standard error for a message; empty when its message
// pattern leaves nothing.
QByteArray consoleLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString formatted = qFormatLogMessage(type, context, text);
    if (formatted.isNull())
        return QByteArray();
    QByteArray bytes = formatted.toLocal8Bit();
    bytes += '\n';
    return bytes;
}

void writeConsole(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool isDiagnostics(const QMessageLogContext &context)
{
    return context.category && qstrcmp(context.category, ClientFileLogger::DiagnosticsCategory) == 0;
}

// While the log is open its file takes the diagnostics: the category is on, whatever the rules
// before it said. Runs under Qt's category registry lock, so it never logs.
void diagnosticsFilter(QLoggingCategory *category)
{
    if (const QLoggingCategory::CategoryFilter previous = logger().previousFilter)
        previous(category);
    if (qstrcmp(category->categoryName(), ClientFileLogger::DiagnosticsCategory) == 0) {
        category->setEnabled(QtDebugMsg, true);
        category->setEnabled(QtInfoMsg, true);
        category->setEnabled(QtWarningMsg, true);
    }
}

// Qt's own handler, as installing none and then the one there was reports it.
QtMessageHandler qtDefaultHandler()
{
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    const QtMessageHandler builtIn = qInstallMessageHandler(current);
    return builtIn;
}

void forward(QtMessageHandler previous, QtMsgType type, const QMessageLogContext &context,
             const QString &text)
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
    return info.dir().filePath(
        QStringLiteral("%1.%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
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
    LoggerState &s = logger(); // with the file mutex held, or before the writer starts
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
            *error = QStringLiteral("Unable to open Client log %1: %2")
                         .arg(s.logFilePath, s.logFile.errorString());
        return false;
    }
    const QtMessageHandler builtIn = qtDefaultHandler();
    s.previousHandler = qInstallMessageHandler(&ClientFileLogger::messageHandler);
#ifdef Q_OS_WIN
    s.consoleQueued = false; // Qt's handler also writes to the debugger there
#else
    s.consoleQueued = s.previousHandler == builtIn;
#endif
    s.repeatTable.clear();
    s.pruneBound = kNever;
    s.pending.clear();
    s.stopping = false;
    s.writer = std::thread(&ClientFileLogger::runWriter);
    s.installed = true;
    s.previousFilter = QLoggingCategory::installFilter(&diagnosticsFilter);
    return true;
}

void ClientFileLogger::shutdown()
{
    LoggerState &s = logger();
    {
        QMutexLocker locker(&logMutex());
        if (!s.installed)
            return;
        qInstallMessageHandler(s.previousHandler);
        s.previousHandler = nullptr;
        // Back to the rules before the log: the diagnostics fall quiet again.
        QLoggingCategory::installFilter(s.previousFilter);
        s.previousFilter = nullptr;
        s.repeatTable.clear();
        s.pruneBound = kNever;
        s.installed = false;
    }
    stopWriter();
    QMutexLocker file(&s.fileMutex);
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

namespace {

// UTF-8 of a context field, as converting it to text and back gives it.
void appendContextText(QByteArray &out, const char *text)
{
    const char *p = text;
    while (*p && uchar(*p) < 0x80)
        ++p;
    if (!*p)
        out.append(text, int(p - text)); // plain ASCII, the usual case: unchanged by the round trip
    else
        out += QString::fromUtf8(text).toUtf8();
}

} // namespace

QByteArray ClientFileLogger::formatRecord(QtMsgType type, const QMessageLogContext &context,
                                          const QString &text)
{
    // Built as UTF-8 by appending, once per message of every thread: the zone offset comes from
    // the clock's cache and the ids are formatted once per process and thread. Line breaks are
    // escaped in the encoded text, where CR and LF bytes stand only for themselves.
    static const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    thread_local const QByteArray tid =
        QByteArray::number(qulonglong(quintptr(QThread::currentThreadId())), 16);
    QByteArray body = text.toUtf8();
    if (body.contains('\r') || body.contains('\n')) {
        body.replace('\r', "\\r");
        body.replace('\n', "\\n");
    }
    QByteArray line;
    line.reserve(body.size() + 112);
    line += LocalClock::timestampText(QDateTime::currentMSecsSinceEpoch());
    line += " [";
    line += levelWord(type);
    line += "] [pid=";
    line += pid;
    line += " tid=0x";
    line += tid;
    line += "] [";
    if (context.category && *context.category)
        appendContextText(line, context.category);
    else
        line += "default";
    line += "] ";
    line += body;
    if (context.file && *context.file) {
        QByteArray file;
        appendContextText(file, context.file);
        line += " [";
        line += file.mid(qMax(file.lastIndexOf('/'), file.lastIndexOf('\\')) + 1);
        line += ':';
        line += QByteArray::number(context.line);
        line += ']';
    }
    if (context.function && *context.function) {
        line += " [";
        appendContextText(line, context.function);
        line += ']';
    }
    line += '\n';
    return line;
}

QString ClientFileLogger::repeatKey(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // One allocation for the whole key; it is built for every message.
    const QChar separator(0x1F);
    return QString::number(int(type)) % separator %
           QString::fromUtf8(context.category ? context.category : "") % separator %
           QString::fromUtf8(context.file ? context.file : "") % separator % QString::number(context.line) %
           separator % text;
}

void ClientFileLogger::writeRecord(QtMsgType type, const QMessageLogContext &context, const QString &text,
                                   bool console)
{
    LoggerState &s = logger(); // with the log mutex held
    if (!s.installed)
        return;
    const bool wasIdle = s.pending.isEmpty() && s.pendingConsole.isEmpty();
    s.pending.append(formatRecord(type, context, text));
    if (s.consoleQueued && console)
        s.pendingConsole += consoleLine(type, context, text);
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        // Written and on disk before the handler returns; the writer's batch in hand, which
        // holds only older records, is finished first.
        QVector<QByteArray> batch;
        batch.swap(s.pending);
        QByteArray console;
        console.swap(s.pendingConsole);
        QMutexLocker file(&s.fileMutex);
        writeBatch(batch);
        writeConsole(console);
    } else if (wasIdle) {
        s.wake.wakeOne();
    }
}

void ClientFileLogger::writeLine(const QByteArray &line)
{
    LoggerState &s = logger(); // with the file mutex held
    if (!s.logFile.isOpen())
        return;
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
}

// With the file mutex held: each record with the size check and rotation, then one flush.
void ClientFileLogger::writeBatch(const QVector<QByteArray> &batch)
{
    for (const QByteArray &line : batch)
        writeLine(line);
    if (!batch.isEmpty())
        logger().logFile.flush();
}

void ClientFileLogger::runWriter()
{
    LoggerState &s = logger();
    insideWriter = true;
    QMutexLocker locker(&logMutex());
    const auto idle = [&s] { return s.pending.isEmpty() && s.pendingConsole.isEmpty(); };
    for (;;) {
        while (!s.stopping && idle())
            s.wake.wait(&logMutex());
        if (idle())
            break; // stopping, and everything is written
        if (!s.stopping)
            s.wake.wait(&logMutex(), kGatherMs);
        QVector<QByteArray> batch;
        batch.swap(s.pending);
        QByteArray console;
        console.swap(s.pendingConsole);
        QMutexLocker file(&s.fileMutex);
        locker.unlock();
        writeBatch(batch);
        writeConsole(console);
        file.unlock();
        locker.relock();
    }
}

void ClientFileLogger::pruneRepeatTable(qint64 now)
{
    LoggerState &s = logger();
    QHash<QString, RepeatEntry> &table = s.repeatTable;
    if (table.size() <= pruneThreshold)
        return;
    // Lines that differ in a number each time (sequence numbers, sizes) fill the table; the
    // scan runs only when some entry may have been idle long enough to go, and it leaves the
    // bound at the oldest entry that can still go.
    if (s.pruneBound != kNever && now - s.pruneBound > pruneIdleMs) {
        qint64 oldest = kNever;
        for (auto it = table.begin(); it != table.end();) {
            if (it->suppressed == 0 && now - it->lastWrittenMs > pruneIdleMs) {
                it = table.erase(it);
                continue;
            }
            if (it->suppressed == 0)
                oldest = std::min(oldest, it->lastWrittenMs);
            ++it;
        }
        s.pruneBound = oldest;
    }
    if (table.size() > clearThreshold) {
        table.clear();
        s.pruneBound = kNever;
    }
}

void ClientFileLogger::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QtMessageHandler previous = nullptr;
    QString summary;
    bool write = true;
    bool queued = false;
    const bool console = !isDiagnostics(context);
    if (insideHandler || insideWriter) {
        if (console)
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
                s.pruneBound = std::min(s.pruneBound, now);
                pruneRepeatTable(now); // may drop the entry; it is not used after this
            } else {
                ++entry.suppressed;
                write = false;
            }
        }
        if (!summary.isEmpty())
            writeRecord(type, context, summary, console);
        if (write)
            writeRecord(type, context, text, console);
        queued = s.installed && s.consoleQueued;
    }
    // Forward outside the mutex so a slow handler does not hold up other threads' logging.
    if (console && !queued && !summary.isEmpty())
        forward(previous, type, context, summary);
    if (console && !queued && write)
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
