#include "appinfo.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>

// Until the program's own start-up is in place, bin/Lumetra runs the simulated measurement
// server on its default port in the foreground, so the installation tree can be tried out.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString server = AppInfo::serverExecutablePath();
    out << "Lumetra: the program's start-up is not built yet; starting the simulated measurement server "
        << server << " on 127.0.0.1:19542" << Qt::endl;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(server, {QStringLiteral("--lumetra-launch"), QStringLiteral("--no-gui"),
                           QStringLiteral("--port"), QStringLiteral("19542")});
    if (!process.waitForStarted(3000)) {
        out << "Lumetra: cannot start " << server << ": " << process.errorString() << Qt::endl;
        return 1;
    }
    process.waitForFinished(-1);
    return process.exitCode();
}
