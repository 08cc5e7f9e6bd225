#include "server/application.h"

#include <QCoreApplication>
#include <csignal>

int main(int argc, char *argv[])
{
    // A server handed on to the next program outlives the one that read its output: log lines
    // into that dead pipe, like writes to a client that has gone, must not end it.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessorad"));
    Application server;
    const int code = server.start(QCoreApplication::arguments());
    if (code >= 0)
        return code;
    return QCoreApplication::exec();
}
