#ifndef LUMETRA_RUNTIME_CLIENTFILELOGGER_H
#define LUMETRA_RUNTIME_CLIENTFILELOGGER_H

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <optional>

// The client log: a process-wide message handler writing one line per message into a rotating
// UTF-8 file, folding bursts of identical messages, then passing every message on. The file is
// written by a thread of the log's own, so no caller waits for the disk (critical and fatal
// messages excepted: they are on disk when the handler returns).
class ClientFileLogger
{
    Q_DECLARE_TR_FUNCTIONS(ClientFileLogger)

public:
    // The category of developer diagnostics (plot health, streaming statistics, gate and TDR
    // decisions): written to the log file, never copied to the console. Off while no client log
    // is open, unless a logging rule turns it on ("lumetra.diagnostics.info=true").
    static constexpr const char *DiagnosticsCategory = "lumetra.diagnostics";

    static constexpr qint64 maxLogSize = 5242880;
    static constexpr int rotatedFileCount = 3;
    static constexpr qint64 repeatWindowMs = 1000;
    static constexpr int pruneThreshold = 512;
    static constexpr qint64 pruneIdleMs = 10000;
    static constexpr int clearThreshold = 1024;

    // Milliseconds since the epoch (UTC); replaceable so folding can be exercised without waiting.
    using Clock = qint64 (*)();

    ClientFileLogger() = delete;

    static bool install(QString *error = nullptr);
    static void shutdown();
    static bool isInstalled();
    static QString currentLogFilePath();
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    // Appends one "Time=... | Device ID=... | Temperature=..." line to device_open.txt in folder,
    // or in the default log folder when folder is empty. Works without the handler installed.
    static bool writeDeviceOpenLog(const QString &deviceId, std::optional<int> temperatureC,
                                   const QDateTime &timestamp, const QString &folder = QString(),
                                   QString *error = nullptr);

    static QByteArray formatRecord(QtMsgType type, const QMessageLogContext &context, const QString &text);
    static QString repeatKey(QtMsgType type, const QMessageLogContext &context, const QString &text);
    static QString rotatedFileName(const QString &path, int n);
    static void rotate(const QString &path);

    static void setClock(Clock clock); // nullptr restores the system clock

private:
    static void writeRecord(QtMsgType type, const QMessageLogContext &context, const QString &text,
                            bool console);
    static void writeLine(const QByteArray &line);
    static void writeBatch(const QVector<QByteArray> &batch);
    static void runWriter();
    static void pruneRepeatTable(qint64 now);
    static bool openLogFile();
};

// Scoped owner of the client log: installs it when enabled, shuts it down at its end.
class ClientLogSession
{
public:
    explicit ClientLogSession(bool enable, QString *error = nullptr);
    ~ClientLogSession();
    ClientLogSession(const ClientLogSession &) = delete;
    ClientLogSession &operator=(const ClientLogSession &) = delete;

    bool isActive() const { return m_active; }

private:
    bool m_active = false;
};

Q_DECLARE_LOGGING_CATEGORY(lcDiagnostics)

// One info line "[ScpiForward] <text>" for the SCPI forwarding traffic.
void logScpiForward(const QString &text);

#endif
