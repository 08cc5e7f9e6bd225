/*
 * Turns the command line into one running RfuFanGuardService and its outcome into an exit code.
 * Options are checked first, then the profile is loaded and validated, and only then is the
 * service built and started, so a bad option or profile ends the process before any fan request.
 * Start failures return 2, help returns 0, and otherwise the event loop runs until something makes
 * it exit.
 */
#include "fanguardmain.h"

#include "rfudeviceprofile.h"
#include "rfufanguardservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QTextStream>

int fanGuardMain(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Ventrik"));

    QCommandLineParser parser;
    // parse() does not act on this option by itself, so it is tested further down.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption profileOption(
        QStringLiteral("profile"), QCoreApplication::translate("Ventrik", "Validated device safety profile"),
        QStringLiteral("path"), QStringLiteral("/etc/lumetra/rfu-device-profile.ini"));
    const QCommandLineOption socketOption(
        QStringLiteral("socket"), QCoreApplication::translate("Ventrik", "Local control socket"),
        QStringLiteral("path"), QStringLiteral("/run/lumetra-rfu/fan.sock"));
    const QCommandLineOption simulateOption(
        QStringLiteral("simulate"),
        QCoreApplication::translate("Ventrik", "Explicit simulation; never starts torvik"));
    const QCommandLineOption safeOnceOption(
        QStringLiteral("safe-once"),
        QCoreApplication::translate("Ventrik", "Confirm safe RPM and exit; for service recovery"));
    parser.addOptions({profileOption, socketOption, simulateOption, safeOnceOption});

    // parse() rather than process(): a bad command line is a start failure (code 2), not 1.
    if (!parser.parse(QCoreApplication::arguments())) {
        qCritical().noquote() << parser.errorText();
        return 2;
    }
    if (parser.isSet(helpOption)) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        qCritical().noquote()
            << QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().constFirst());
        return 2;
    }

    const bool simulate = parser.isSet(simulateOption);
#ifndef Q_OS_LINUX
    // Outside Linux only a run with --simulate gets past this point.
    if (!simulate) {
        qCritical("Real RFU fan backend is unsupported on this platform");
        return 2;
    }
#endif

    RfuDeviceProfile profile;
    QString error;
    // A simulated run needs a complete, valid profile too.
    if (!loadDeviceProfile(parser.value(profileOption), &profile, &error)) {
        qCritical().noquote() << error;
        return 2;
    }

    // On Linux the real backend drives the fan-control program named by the profile. Its
    // supervision (NOTIFY_SOCKET, WATCHDOG_USEC) comes from the service manager's environment;
    // the shared writer lock may be moved the same way, so the guard can run unprivileged.
    RfuFanGuardService service(profile, simulate);
    // Must come before start(), which takes the lock; a simulated run ignores this path and locks
    // beside its socket.
    const QString writerLock = qEnvironmentVariable("LUMETRA_RFU_WRITER_LOCK");
    if (!writerLock.isEmpty())
        service.setWriterLockPath(writerLock);
    // Only a --safe-once run uses this: 0 once full speed is confirmed, 2 when the deadline passes
    // first.
    QObject::connect(&service, &RfuFanGuardService::safeOnceFinished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    if (!service.start(parser.value(socketOption), parser.isSet(safeOnceOption), &error)) {
        qCritical().noquote() << error;
        return 2;
    }
    return app.exec();
}
