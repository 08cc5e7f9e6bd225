// OrvaCal: a simulated OrvaCAL electronic calibration unit on a pseudo-terminal.
//
//   OrvaCal --ready-file F [--state-file F] [--command-log F] [--serial S] [--vendor V] [--model M]
//           [--firmware X] [--identity-firmware] [--ports N] [--points N] [--start-hz F] [--stop-hz F]
//           [--refuse PREFIX]... [--wrong-readback] [--endless-stream] [--unstable-temperature]
//           [--point-count N] [--babble PREFIX]... [--refuse-file F]
//
// The ready file receives the slave device's path once the unit answers. The state file holds the
// port states; give its path to the simulated server (knob "ecal.state") to cable the unit.
#include "ptyserver.h"
#include "unitprotocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QTextStream>
#include <csignal>

// Runs in a fixed order: parse the options, build the protocol, open the terminal, announce its
// path, then enter the event loop. A failure to open the terminal or to write the ready file ends
// the process with exit code 1 before any command is handled.
int main(int argc, char **argv)
{
    // Must exist before the parser processes its arguments and before the server creates its
    // socket notifiers and timer.
    QCoreApplication app(argc, argv);
    // With the signal ignored, writing to a pipe whose reader has gone returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCommandLineParser parser;
    // The third argument, a value name, is what makes an option take a value; options declared
    // without one, such as identity-firmware, are plain switches.
    const QCommandLineOption ready(QStringLiteral("ready-file"), QStringLiteral("slave path goes here"),
                                   QStringLiteral("file"));
    const QCommandLineOption state(QStringLiteral("state-file"), QStringLiteral("port states"),
                                   QStringLiteral("file"));
    const QCommandLineOption log(QStringLiteral("command-log"), QStringLiteral("commands received"),
                                 QStringLiteral("file"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("serial number"),
                                    QStringLiteral("text"));
    const QCommandLineOption vendor(QStringLiteral("vendor"), QStringLiteral("first identity field"),
                                    QStringLiteral("text"));
    const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("model"), QStringLiteral("text"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("firmware version"),
                                      QStringLiteral("text"));
    const QCommandLineOption identityFirmware(QStringLiteral("identity-firmware"),
                                              QStringLiteral("firmware as fourth identity field"));
    const QCommandLineOption ports(QStringLiteral("ports"), QStringLiteral("port count"),
                                   QStringLiteral("n"));
    const QCommandLineOption points(QStringLiteral("points"), QStringLiteral("coefficient points"),
                                    QStringLiteral("n"));
    const QCommandLineOption start(QStringLiteral("start-hz"), QStringLiteral("first point"),
                                   QStringLiteral("hz"));
    const QCommandLineOption stop(QStringLiteral("stop-hz"), QStringLiteral("last point"),
                                  QStringLiteral("hz"));
    const QCommandLineOption refuse(QStringLiteral("refuse"),
                                    QStringLiteral("refuse commands with this prefix"),
                                    QStringLiteral("prefix"));
    const QCommandLineOption wrong(QStringLiteral("wrong-readback"),
                                   QStringLiteral("THROUGH q reads back as THROUGH"));
    const QCommandLineOption endless(QStringLiteral("endless-stream"), QStringLiteral("streams never end"));
    const QCommandLineOption unstable(QStringLiteral("unstable-temperature"), QStringLiteral("never stable"));
    const QCommandLineOption pointCount(QStringLiteral("point-count"), QStringLiteral(":COEFF:NUM? answer"),
                                        QStringLiteral("n"));
    const QCommandLineOption babble(QStringLiteral("babble"),
                                    QStringLiteral("answer commands with this prefix without a line end"),
                                    QStringLiteral("prefix"));
    const QCommandLineOption refuseFile(QStringLiteral("refuse-file"),
                                        QStringLiteral("more refused prefixes, read at every command"),
                                        QStringLiteral("file"));
    parser.addOptions({ready, state, log, serial, vendor, model, firmware, identityFirmware, ports, points,
                       start, stop, refuse, wrong, endless, unstable, pointCount, babble, refuseFile});
    parser.addHelpOption();
    // Prints a message and exits by itself on --help or an unknown option, so the code below sees
    // only options declared above.
    parser.process(app);

    // Starts from the defaults in Options. The isSet() guards matter because value() of an absent
    // option is empty and would overwrite them.
    UnitProtocol::Options options;
    if (parser.isSet(serial))
        options.serial = parser.value(serial);
    if (parser.isSet(vendor))
        options.vendor = parser.value(vendor);
    if (parser.isSet(model))
        options.model = parser.value(model);
    if (parser.isSet(firmware))
        options.firmware = parser.value(firmware);
    options.firmwareInIdentity = parser.isSet(identityFirmware);
    // Text that is not a number parses as 0 and becomes 1; 40 becomes 16.
    if (parser.isSet(ports))
        options.portCount = qBound(1, parser.value(ports).toInt(), 16);
    // The lower bound keeps index 0 valid, which UnitProtocol::handle() relies on when it checks a
    // coefficient name.
    if (parser.isSet(points))
        options.points = qBound(1, parser.value(points).toInt(), 100000);
    // Exponent notation such as 1e9 is accepted. A stop below the start is kept and gives a grid
    // that runs downwards.
    if (parser.isSet(start))
        options.startHz = parser.value(start).toDouble();
    if (parser.isSet(stop))
        options.stopHz = parser.value(stop).toDouble();
    // values() collects each occurrence in order, so --refuse and --babble can be repeated;
    // value() would return only the last one.
    options.refused = parser.values(refuse);
    options.babbling = parser.values(babble);
    options.wrongReadBack = parser.isSet(wrong);
    options.endlessStream = parser.isSet(endless);
    options.unstableTemperature = parser.isSet(unstable);
    // Needs no guard: a missing or unreadable number gives 0, and the protocol applies an override
    // only when it is above 0.
    options.pointCountOverride = parser.value(pointCount).toInt();
    options.stateFile = parser.value(state);
    options.refuseFile = parser.value(refuseFile);

    // Declared before the server, which holds a bare pointer to it, so it is destroyed after the
    // server. Its constructor also writes the state file, so that happens before the ready file
    // announces the unit.
    UnitProtocol protocol(options);
    PtyServer server(&protocol, parser.value(log));
    QString error;
    if (!server.start(&error)) {
        QTextStream(stderr) << "[OrvaCal] " << error << '\n';
        return 1;
    }
    // Comes after start(), which sets the slave name and puts the line in raw mode. A program
    // waiting for this file can open the path at once, and commit() keeps it from reading half a
    // path.
    if (parser.isSet(ready)) {
        QSaveFile file(parser.value(ready));
        if (!file.open(QIODevice::WriteOnly) || file.write(server.slaveName().toLocal8Bit() + '\n') < 0 ||
            !file.commit()) {
            QTextStream(stderr) << "[OrvaCal] cannot write the ready file\n";
            return 1;
        }
    }
    // The temporary stream flushes when the statement ends, so the line is out before exec()
    // blocks.
    QTextStream(stdout) << "[OrvaCal] " << server.slaveName() << '\n';
    // Commands are read only from here on, since the notifiers and the timer need a running event
    // loop; earlier input waits in the terminal.
    return app.exec();
}
