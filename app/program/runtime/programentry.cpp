/*
 * Turns the command line into help output, the stop client, the headless service or the GUI. The
 * raw arguments are scanned first, because the launch mode decides which Qt application object is
 * created. Once that exists, unknown arguments are filtered out, the rest is checked by
 * QCommandLineParser against the ProgramOptions table, and control passes to the chosen start-up.
 * Refused command lines and a failed instance registration end with exit code 2.
 */
#include "runtime/programentry.h"

#include "appinfo.h"
#include "runtime/headlessruntime.h"
#include "runtime/instancecontext.h"
#include "runtime/terminationsignals.h"
#include "startup/guistartup.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QTextStream>
#include <memory>

namespace {

// One row feeds both the parser's options and the filter for unknown arguments, so an option
// missing from the table is dropped before parsing.
struct ProgramOption
{
    const char *name;
    const char *valueName; // null for a flag
    const char *help;
};

// Matched as whole arguments, as the relaunch writes them.
const ProgramOption ProgramOptions[] = {
    {"no-gui", nullptr, QT_TRANSLATE_NOOP("Lumetra", "Run without a window (headless service)")},
    {"stop-no-gui", nullptr, QT_TRANSLATE_NOOP("Lumetra", "Stop the running headless instance and exit")},
    {"no-single-instance", nullptr,
     QT_TRANSLATE_NOOP("Lumetra", "Headless: do not take the single-instance lock")},
    {"device", "serial", QT_TRANSLATE_NOOP("Lumetra", "Instrument serial number (GUI mode only)")},
    {"device-driver", "driver", QT_TRANSLATE_NOOP("Lumetra", "Instrument driver name (GUI mode only)")},
    {"client-log", nullptr, QT_TRANSLATE_NOOP("Lumetra", "Write the client log (GUI mode)")},
    {"no-client-log", nullptr, QT_TRANSLATE_NOOP("Lumetra", "Cancel --client-log")},
    {"UpdateCompleted", nullptr, QT_TRANSLATE_NOOP("Lumetra", "This start follows a software update")},
    {"update-health-file", "path",
     QT_TRANSLATE_NOOP("Lumetra", "Where the update health confirmation is written")},
    {"update-result-file", "path", QT_TRANSLATE_NOOP("Lumetra", "The update result to show")},
    {"update-marker", "path", QT_TRANSLATE_NOOP("Lumetra", "The update marker of this start")},
    {"update-admission-token", "token",
     QT_TRANSLATE_NOOP("Lumetra", "The update admission token of this start")},
    {"reboot", nullptr, QT_TRANSLATE_NOOP("Lumetra", "Start after a relaunch")},
    {"restore-last-state", nullptr, QT_TRANSLATE_NOOP("Lumetra", "Restore the last session state")},
    {"listen-address", "address",
     QT_TRANSLATE_NOOP("Lumetra", "SCPI forwarding: listen on this IP address (default 127.0.0.1)")},
    {"listen-port", "port", QT_TRANSLATE_NOOP("Lumetra", "SCPI forwarding: listen on this TCP port")},
    {"allow-remote", nullptr,
     QT_TRANSLATE_NOOP("Lumetra", "SCPI forwarding: accept clients from other hosts (no authentication)")},
    {"scpi-timeout-ms", "ms",
     QT_TRANSLATE_NOOP("Lumetra", "SCPI forwarding: time-out of one forwarded transaction")},
};

// The full name must match after the two dashes, so "--listen-port=80" and "-device" find nothing;
// a value has to follow as its own argument.
const ProgramOption *findOption(const QString &argument)
{
    if (!argument.startsWith(QLatin1String("--")))
        return nullptr;
    const QString name = argument.mid(2);
    for (const ProgramOption &entry : ProgramOptions)
        if (name == QLatin1String(entry.name))
            return &entry;
    return nullptr;
}

} // namespace

LaunchMode preParseLaunchMode(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    LaunchMode mode;
    // Stop wins when both options are given. It sets headless too, so the stop client also gets a
    // QCoreApplication.
    if (arguments.contains(QStringLiteral("--stop-no-gui"))) {
        mode.headless = true;
        mode.stopHeadless = true;
    } else if (arguments.contains(QStringLiteral("--no-gui"))) {
        mode.headless = true;
    }
    return mode;
}

void addProgramOptions(QCommandLineParser &parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    for (const ProgramOption &entry : ProgramOptions) {
        // The table holds source text marked for extraction; the translation is looked up here,
        // when the parser is filled.
        const QString help = QCoreApplication::translate("Lumetra", entry.help);
        if (entry.valueName)
            parser.addOption(
                QCommandLineOption(QLatin1String(entry.name), help, QLatin1String(entry.valueName)));
        else
            parser.addOption(QCommandLineOption(QLatin1String(entry.name), help));
    }
}

QStringList knownProgramArguments(const QStringList &arguments, QStringList *ignored)
{
    QStringList kept;
    if (arguments.isEmpty())
        return kept;
    // The first entry is the program name, which QCommandLineParser expects and skips.
    kept << arguments.constFirst();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h") ||
            argument == QLatin1String("-?")) {
            kept << argument;
            continue;
        }
        const ProgramOption *entry = findOption(argument);
        if (!entry) {
            if (ignored)
                *ignored << argument;
            continue;
        }
        kept << argument;
        // The value is taken whatever it looks like. For "--listen-port 5025 --foo" the first two
        // are kept and "--foo" is ignored. With nothing left to take, the option stays without its
        // value and the parser reports the error.
        if (entry->valueName && i + 1 < arguments.size())
            kept << arguments.at(++i);
    }
    return kept;
}

int runLumetra(int argc, char *argv[])
{
    ignoreBrokenPipes();
    const LaunchMode mode = preParseLaunchMode(argc, argv);
    // "--help" needs no display, so it never opens a window system connection.
    bool helpOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        helpOnly = helpOnly || argument == "--help" || argument == "-h" || argument == "-?";
    }
    std::unique_ptr<QCoreApplication> application;
    // QApplication connects to the window system and QCoreApplication does not, so a headless
    // start works without a display.
    if (mode.headless || helpOnly)
        application = std::make_unique<QCoreApplication>(argc, argv);
    else
        application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2"));

    // Read after construction, since QApplication removes the options it handles itself from argv.
    const QStringList arguments = QCoreApplication::arguments();
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "Lumetra", "Lumetra, the operating software of the vector network analyser."));
    addProgramOptions(parser);
    QStringList ignored;
    const QStringList known = knownProgramArguments(arguments, &ignored);

    // Device options are refused in headless mode before anything else looks at them.
    if (mode.headless && !mode.stopHeadless &&
        (arguments.contains(QStringLiteral("--device")) ||
         arguments.contains(QStringLiteral("--device-driver")))) {
        qCritical().noquote() << "Device selection is available in GUI mode through System > Connect.";
        return 2;
    }
    // parse() only reports failure, where process() would end the program by itself; the message
    // and the exit code are therefore chosen here.
    if (!parser.parse(known)) {
        QTextStream(stderr) << "Lumetra: " << parser.errorText() << "\n"
                            << "Try 'Lumetra --help' for the options.\n";
        return 2;
    }
    // Has to return before the GUI branch, as a help start has only a QCoreApplication.
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    // The stop client answers only through its exit code.
    if (!mode.stopHeadless)
        for (const QString &argument : qAsConst(ignored))
            qWarning().noquote() << "[Startup] Ignoring unknown argument" << argument;

    if (!mode.headless)
        return runGuiApplication(static_cast<QApplication &>(app));
    // Runs before the registration below, so this path does not register the stop client as the
    // headless instance.
    if (mode.stopHeadless)
        return runStopNoGuiClient(app);

    QString error;
    if (!InstanceContext::registerHeadlessInstance(&error)) {
        qCritical().noquote() << error;
        return 2;
    }
    // The instance stays registered for as long as runNoGui runs and is released before the
    // application object is destroyed.
    const int code = runNoGui(app);
    InstanceContext::releaseAll();
    return code;
}
