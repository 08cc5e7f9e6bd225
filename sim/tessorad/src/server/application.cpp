/*
 * Starts the simulator, announces it and ends it. start() reads the options, loads the devices,
 * then builds instrument, command registry, SCPI server and control channel in that order, as the
 * later ones are given the earlier. A failure that stops this building goes through fail(), which
 * also leaves a not-ready file if a ready file was asked for; a return of -1 means the event loop
 * has to run. From then on the run ends through exitLater(), for example when SIGTERM arrives, the
 * owner's connection closes or the launching process is gone.
 */
#include "server/application.h"

#include "commands/allcommands.h"
#include "instrument/instrument.h"
#include "model/cal/factoryjobservice.h"
#include "scpi/commandregistry.h"
#include "server/controlchannel.h"
#include "server/scpiserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int ExitBadArguments = 2;
constexpr int ExitStartFailed = 1;
constexpr int ExitOwnerLost = 3;
constexpr int LauncherPollMs = 250;
// A watchdog restart asks for the port it had; the old socket may take a moment to go.
constexpr int FixedPortRetryMs = 3000;

// Signals may come before the event loop runs (a failed connect reports at once), so the exit
// is queued to take effect in any case.
void exitLater(int code)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// SIGTERM reaches the event loop through a pipe, so a terminated server still says goodbye.
int stopPipe[2] = {-1, -1};

// Does nothing but write(), which is allowed in a signal handler; the rest happens in the
// notifier's slot. The pipe is non-blocking, so a full one cannot hang the process, and the bytes
// already in it are enough to wake the loop.
void onStopSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(stopPipe[1], &byte, 1);
    Q_UNUSED(written)
}

void writeStdout(const QByteArray &bytes)
{
    // Flushed at once, because stdout into a pipe or file is block buffered and a reader would
    // otherwise wait for the line.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
} // namespace

Application::Application(QObject *parent) : QObject(parent) {}

Application::~Application()
{
    // Reverse order of creation: the control channel holds references to server and instrument,
    // and the server was built on the registry.
    delete m_control;
    delete m_scpi;
    delete m_registry;
    delete m_instrument;
}

// Hands the exit code back instead of exiting, so start() can return it and a slot can pass it to
// exitLater(). A not-ready file that cannot be written is logged and does not change the code.
int Application::fail(const QString &message, int exitCode)
{
    qCritical().noquote() << "[Launch]" << message;
    if (!m_options.readyFile.isEmpty()) {
        QString error;
        if (!Launch::writeFileAtomically(m_options.readyFile, Launch::notReadyJson(message), &error))
            qCritical().noquote() << "[Launch]" << error;
    }
    return exitCode;
}

int Application::start(const QStringList &arguments)
{
    QString error;
    bool helpShown = false;
    if (!Launch::parseArguments(arguments, &m_options, &error, &helpShown)) {
        // parseArguments() also returns false when help was asked for; error then holds the help
        // text, which goes to stdout with exit code 0.
        if (helpShown) {
            writeStdout(error.toLocal8Bit());
            return 0;
        }
        qCritical().noquote() << "[Launch]" << error;
        return ExitBadArguments;
    }

    QVector<Instrument::DeviceEntry> devices;
    const bool devicesLoaded = Launch::loadDevices(m_options, &devices, &error);
    // Comes before the check of the load result, so a listing run reports a failed load as JSON
    // too, with an empty device list and the error text. It ends before an instrument or a port is
    // opened.
    if (m_options.listDevices) {
        writeStdout(Launch::deviceListJson(devicesLoaded ? devices : QVector<Instrument::DeviceEntry>(),
                                           devicesLoaded ? QString() : error) +
                    '\n');
        return devicesLoaded ? 0 : ExitStartFailed;
    }
    if (!devicesLoaded)
        return fail(error, ExitStartFailed);

    m_instrument = new Instrument(m_options.seed);
    m_instrument->setDevices(devices);
    // The simulated OrvaCAL unit that "./lumetra.sh run" cables to the ports before the program
    // starts this server.
    if (qEnvironmentVariableIsSet("TESSORAD_ECAL_STATE"))
        m_instrument->setKnob("ecal.state", qgetenv("TESSORAD_ECAL_STATE"));
    Instrument::LaunchContext &context = m_instrument->launchContext();
    context.settingsFile = m_options.settingsFile;
    context.instanceDir = m_options.instanceDir;
    context.factoryCalibrationDir = m_options.factoryCalibrationDir;
    context.deviceLaunch = !m_options.device.isEmpty();

    if (context.deviceLaunch) {
        // A device named in the options must connect; there is no fallback to another one.
        if (!m_instrument->connectDevice(m_options.device, m_options.deviceDriver, &error))
            return fail(error, ExitStartFailed);
    } else {
        // Headless legacy launch: open the first instrument that is there.
        for (const Instrument::DeviceEntry &entry : devices) {
            // A device that fails to connect is passed over for the next one. If none connects,
            // the server still starts.
            if (entry.online && !entry.busy && m_instrument->connectDevice(entry.serial, entry.driver))
                break;
        }
    }

    m_registry = new CommandRegistry;
    registerAllCommands(*m_registry, *m_instrument);

    m_scpi = new ScpiServer(*m_registry);
    // With port 0 the system chooses, so the first failure is final. A fixed port is tried again
    // every 50 ms until 3000 ms have passed, about 60 attempts. The sleep blocks the thread, but
    // no event loop runs yet.
    const QDeadlineTimer portDeadline(m_options.port == 0 ? 0 : FixedPortRetryMs);
    while (!m_scpi->listen(m_options.listenAddress, m_options.port, &error)) {
        if (portDeadline.hasExpired())
            return fail(QStringLiteral("cannot listen on port %1: %2").arg(m_options.port).arg(error),
                        ExitStartFailed);
        QThread::msleep(50);
    }
    connect(m_instrument, &Instrument::clientDropRequested, m_scpi, &ScpiServer::dropClient);
    connect(m_instrument, &Instrument::refuseConnectionsRequested, m_scpi, &ScpiServer::refuseFor);

    m_control = new ControlChannel(*m_instrument, *m_scpi);
    // Bound to the local host whatever address the SCPI server listens on, and tried once, without
    // the wait above.
    if (!m_control->listen(QHostAddress::LocalHost, m_options.controlPort, &error))
        return fail(
            QStringLiteral("cannot listen on control port %1: %2").arg(m_options.controlPort).arg(error),
            ExitStartFailed);

    if (!m_options.factoryCalibrationDir.isEmpty()) {
        if (!QDir().mkpath(m_options.factoryCalibrationDir))
            return fail(QStringLiteral("cannot create %1").arg(m_options.factoryCalibrationDir),
                        ExitStartFailed);
        // Owned by this object as its parent, so no pointer is kept.
        new FactoryJobService(*m_instrument, m_options.factoryCalibrationDir, this);
        if (m_instrument->factoryServiceInfo()) {
            const QString path =
                QDir(m_options.factoryCalibrationDir).filePath(QStringLiteral("device-info.json"));
            if (!Launch::writeFileAtomically(path, m_instrument->factoryServiceInfo()(), &error))
                qWarning().noquote() << "[Launch]" << error;
        }
    }

    // Asks the servers for their ports instead of printing the options, where a 0 would tell the
    // reader nothing.
    writeStdout(QStringLiteral("Tessorad listening on %1:%2 control %3\n")
                    .arg(m_scpi->address().toString())
                    .arg(m_scpi->port())
                    .arg(m_control->port())
                    .toUtf8());

    // Set up before readiness is announced, so a starter that answers at once with SIGTERM finds
    // the handler in place.
    watchStopSignal();
    if (m_options.ownerSocket.isEmpty()) {
        if (m_options.lumetraLaunch)
            watchLauncher();
        announceReady();
        return -1;
    }
    // The owner learns of us through the connection; once it goes away we go too.
    m_owner = new QLocalSocket(this);
    connect(m_owner, &QLocalSocket::connected, this, [this] {
        m_ownerSeen = true;
        announceReady();
    });
    connect(m_owner, &QLocalSocket::disconnected, this, [this] {
        qInfo().noquote() << "[Launch] owner closed the ownership channel;" << clientAtStop() << "exiting";
        exitLater(0);
    });
    connect(m_owner, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        // A failure before the first connection is a failed start, with code 3 and a not-ready
        // file. Later errors are left to the disconnected slot, which exits with 0.
        if (!m_ownerSeen) {
            const int code = fail(QStringLiteral("cannot connect the ownership channel %1: %2")
                                      .arg(m_options.ownerSocket, m_owner->errorString()),
                                  ExitOwnerLost);
            exitLater(code);
        }
    });
    // Comes after the connect() calls above, since the result may be signalled during this very
    // call.
    m_owner->connectToServer(m_options.ownerSocket);
    return -1;
}

// An owner stops its client before us; the stop lines say whether it did.
const char *Application::clientAtStop() const
{
    return m_scpi && m_scpi->hasOpenClient() ? "SCPI client still connected;" : "no SCPI client left;";
}

void Application::watchStopSignal()
{
    // An existing pipe means the setup was already done, so a second call does nothing. If no pipe
    // can be made, SIGTERM keeps the action it had.
    if (stopPipe[0] >= 0 || ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        char byte;
        // Several signals may have left several bytes; reading goes on until the non-blocking pipe
        // is empty.
        while (::read(stopPipe[0], &byte, 1) > 0) {
        }
        notifier->setEnabled(false);
        qInfo().noquote() << "[Launch] stop signal received;" << clientAtStop() << "exiting";
        exitLater(0);
    });
    struct sigaction action = {};
    // Installed last, once the pipe and its reader exist, because a signal may arrive as soon as
    // sigaction() has taken effect.
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

// A launch without an ownership channel (the headless program's) still belongs to the program
// that started it: once that is gone (killed, re-parented us) nobody would ever stop us.
void Application::watchLauncher()
{
    // Remembered once. When the parent dies the system gives this process another one, so a
    // different number at a 250 ms poll means the launcher has gone.
    const pid_t launcher = ::getppid();
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer, launcher] {
        if (::getppid() == launcher)
            return;
        timer->stop();
        qInfo().noquote() << "[Launch] launching program is gone;" << clientAtStop() << "exiting";
        exitLater(0);
    });
    timer->start(LauncherPollMs);
}

void Application::announceReady()
{
    if (m_options.readyFile.isEmpty())
        return;
    const QByteArray content = Launch::readyJson(
        m_scpi->port(), m_control->port(), m_instrument->connectedSerial(), m_instrument->connectedDriver());
    QString error;
    if (!Launch::writeFileAtomically(m_options.readyFile, content, &error)) {
        qCritical().noquote() << "[Launch]" << error;
        // Without the file the starter would not learn the ports, so the run ends. start() may
        // still be about to return -1; the queued exit then takes effect once the loop runs.
        exitLater(ExitStartFailed);
    }
}
