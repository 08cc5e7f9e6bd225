/*
 * Puts a Qt message handler in front of the one already installed. It stores each message's text
 * under a mutex, since messages may come from several threads, then passes the message on if the
 * echo level allows.
 */
#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <atomic>

namespace {

QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;
std::atomic<LogEcho> echoed{LogEcho::Everything};

bool echoes(QtMsgType type)
{
    switch (echoed.load()) {
    case LogEcho::Everything:
        return true;
    case LogEcho::WarningsAndWorse:
        return type != QtDebugMsg && type != QtInfoMsg;
    case LogEcho::FailuresOnly:
        // Leaves critical and fatal messages.
        return type != QtDebugMsg && type != QtInfoMsg && type != QtWarningMsg;
    }
    return true;
}

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&logMutex);
        logLines << text;
    }
    // The lock is already released, so a slow handler does not hold up other threads.
    if (previousHandler && echoes(type))
        previousHandler(type, context, text);
}

} // namespace

void installLogCapture(LogEcho echo)
{
    echoed = echo;
    previousHandler = qInstallMessageHandler(captureMessage);
}

void clearLog()
{
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

int countLog(const QString &fragment)
{
    QMutexLocker lock(&logMutex);
    int n = 0;
    for (const QString &line : qAsConst(logLines))
        n += line.contains(fragment) ? 1 : 0;
    return n;
}
