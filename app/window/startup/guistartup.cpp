/*
 * Takes the GUI process from its command line to a running event loop and back out again.
 * runGuiApplication drives the order: instance context, client log, splash, device choice,
 * settings and language, server, window, then app.exec(). Discovery and the server start share one
 * pump that repaints the splash and handles events other than user input. The server manager is
 * created before the window and destroyed after it, because the window is built with a reference
 * to it. The exit code is 2 for a refused start or unusable settings, 1 when there is no window,
 * and otherwise what the event loop returned.
 */
#include "startup/guistartup.h"

#include "appinfo.h"
#include "calibration/defaultcalibration.h"
#include "dialogs/messagedialogs.h"
#include "factorycal/factorycalibrationrecovery.h"
#include "mainwindow/hardwarecontroller.h"
#include "mainwindow/mainwindow.h"
#include "presentation/theme/thememanager.h"
#include "runtime/clientfilelogger.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/languageselection.h"
#include "runtime/servicesettings.h"
#include "runtime/settingsfiles.h"
#include "runtime/startupsplashscreen.h"
#include "runtime/startupstate.h"
#include "runtime/terminationsignals.h"
#include "update/updatestaging.h"
#include "utils/guicontext.h"
#include "utils/stylehelper.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <exception>
#include <memory>

namespace {

// Holds the replaceable factory in a function-local static, so it is constructed on first use
// whichever function asks first. It starts empty, which createMainWindow reads as "build the
// normal window".
MainWindowFactory &mainWindowFactory()
{
    static MainWindowFactory factory;
    return factory;
}

// The manager is passed on as a reference to the caller's unique_ptr, so that pointer has to
// outlive the window. A replacement factory may return null or throw; showMainWindow handles both.
std::unique_ptr<MainWindow> createMainWindow(std::unique_ptr<ExternalProcessManager> &manager,
                                             bool serverStarted)
{
    if (mainWindowFactory())
        return mainWindowFactory()(manager, serverStarted);
    return std::make_unique<MainWindow>(manager, serverStarted);
}

// User input is held back because the pump runs while start-up is still inside a blocking step. A
// click or key press stays queued until events are processed without this restriction, so it
// cannot re-enter half-finished start-up code.
void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// Takes effect for windows built afterwards, so it has to be called before runGuiApplication
// reaches showMainWindow. Passing an empty function restores the normal construction.
void setMainWindowFactory(MainWindowFactory factory)
{
    mainWindowFactory() = std::move(factory);
}

QJsonArray runStartupDiscovery(const std::function<void()> &pump)
{
    // One mebibyte of output is accepted; a server that prints without end is cut off instead of
    // filling memory.
    constexpr qint64 limit = 1048576;
    QProcess process;
    process.setProgram(serverProgramPath());
    process.setArguments(discoveryArguments());
    process.setWorkingDirectory(serverWorkingDirectory());
    process.start(QIODevice::ReadWrite);
    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    // Waits in slices of 50 ms so the pump runs between them and the splash stays alive. The loop
    // ends when the process does, after 10 seconds, or once the output passes the limit; the state
    // check below tells the first case from the other two.
    while (process.state() != QProcess::NotRunning) {
        if (clock.elapsed() >= 10000)
            break;
        process.waitForFinished(50);
        buffer += process.readAllStandardOutput();
        // Standard error is read and dropped so that it does not pile up inside QProcess while the
        // loop runs.
        process.readAllStandardError();
        if (buffer.size() > limit)
            break;
        if (pump)
            pump();
    }
    // Still running here means the time or size limit ended the loop. The kill is followed by a
    // bounded wait so the child is normally reaped before the QProcess object is destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        qWarning().noquote() << "[Connect] Startup discovery timed out or exceeded its output limit";
        return QJsonArray();
    }
    // Output can arrive between the last read in the loop and the exit, so it is collected once
    // more, and the size is checked again because this read may be what passes the limit.
    buffer += process.readAllStandardOutput();
    if (buffer.size() > limit || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "[Connect] Startup discovery failed:" << process.errorString();
        return QJsonArray();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(buffer, &parseError);
    // Empty output is not valid JSON, so a server that printed nothing ends here. A non-empty
    // "error" string also rejects the list, even when a "devices" array stands beside it.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QStringLiteral("error")).toString().isEmpty()) {
        qWarning().noquote() << "[Connect] Invalid startup device list";
        return QJsonArray();
    }
    // A missing "devices" key, or one that is not an array, yields an empty array, which callers
    // treat like a failed discovery.
    return document.object().value(QStringLiteral("devices")).toArray();
}

// Walks the list in the order the server gave and stops at the first entry that
// InstanceContext::switchDevice accepts. A refused switch is logged and the next entry is tried,
// so one unavailable profile does not block the others.
bool selectStartupDevice(const QJsonArray &devices)
{
    for (const QJsonValue &value : devices) {
        const QJsonObject entry = value.toObject();
        // Missing keys count in the device's favour: an entry with neither "busy" nor "online" is
        // tried. An entry with "online": false or "busy": true is passed over.
        if (entry.value(QStringLiteral("busy")).toBool(false) ||
            !entry.value(QStringLiteral("online")).toBool(true))
            continue;
        const QString serial = entry.value(QStringLiteral("serial")).toString().trimmed();
        const QString driver = entry.value(QStringLiteral("driver")).toString().trimmed();
        // Both parts are needed to identify a profile, so an entry whose serial or driver is blank
        // after trimming is not offered to switchDevice.
        if (serial.isEmpty() || driver.isEmpty())
            continue;
        QString error;
        if (InstanceContext::switchDevice(serial, driver, &error)) {
            qInfo() << "[Connect] Automatically selected" << driver << serial;
            return true;
        }
        qInfo().noquote() << "[Connect] Skipping unavailable profile:" << error;
    }
    return false;
}

// Runs before the normal settings and language steps, which a refused start does not reach, so it
// loads the language table itself. The watcher may be null, in which case just the user can close
// the box.
void showStartRefusal(const QString &error, const QString &serial, const QString &driver,
                      TerminationSignalWatcher *watcher)
{
    // Nothing of the profile is ours: the language is read where the running copy keeps it.
    QString appDir = QCoreApplication::applicationDirPath();
    const QString configured = qApp->property("vnaApplicationDirPath").toString();
    if (!configured.isEmpty())
        appDir = configured;
    // The order is the order of preference. Without a serial there is no profile to look in, so an
    // empty path holds the second place.
    const QStringList sources = {
        InstanceContext::installationUiSettingsPath(),
        serial.isEmpty() ? QString() : InstanceContext::deviceProfileSettingsPathFor(serial, driver),
        QStringLiteral(":/settings/default-settings.ini")};
    const QString language = storedInterfaceLanguage(sources);
    loadLanguageTable(appDir);
    // The language has to be applied before the box is built, because its texts are looked up at
    // construction and would not change afterwards.
    applyInterfaceLanguage(qApp, language, normalizeLanguageName(language));

    // The error text itself serves as the translation key. A message without a translation is
    // shown as it came, since translate() returns its source text then.
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("GuiStartup", "Connect"),
                    QCoreApplication::translate("GuiStartup", error.toUtf8().constData()), QMessageBox::Ok);
    // A termination signal rejects the box, which makes exec() return and lets runGuiApplication
    // end with its exit code.
    if (watcher)
        QObject::connect(watcher, &TerminationSignalWatcher::terminationRequested, &box, &QDialog::reject);
    box.exec();
}

QString applicationWindowIconPath()
{
    return QStringLiteral(":/image/resource/lumetra.png");
}

// Returns false for an empty path, a file that cannot be opened, a short write or a failed commit.
// The caller logs that and carries on with the start.
bool writeUpdateHealthFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a process polling
    // for this path does not find half a JSON object. Returning before commit() leaves the target
    // untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QJsonObject object;
    object.insert(QStringLiteral("healthy"), true);
    object.insert(QStringLiteral("version"), QCoreApplication::applicationVersion());
    object.insert(QStringLiteral("pid"), qint64(QCoreApplication::applicationPid()));
    object.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// Reads the result, clears the staging folder, then reports. Content that is not a JSON object
// gives an empty object, so "success" falls back to false and the failure is logged without a
// stage or message.
void showUpdateResult(MainWindow *mainWindow, const QString &resultPath)
{
    // Only a completed update is shown; a failed or unreadable result is left to the log.
    QFile file(resultPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Update] The software update result could not be read:" << resultPath;
        return;
    }
    const QJsonObject result = QJsonDocument::fromJson(file.readAll()).object();
    // Closed before removeFinished runs, so this process holds no open handle on the result file
    // during the clean-up.
    file.close();
    // The staged package (about the size of the installation) has done its work once its result
    // is read; Updrell never removes it, since it runs from it.
    const QString installationRoot =
        QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("..")));
    const bool succeeded = result.value(QStringLiteral("success")).toBool(false);
    if (UpdateStaging::removeFinished(resultPath, succeeded, installationRoot))
        qInfo().noquote() << "[Update] Removed the update staging folder of" << resultPath;
    if (!succeeded) {
        QString line = QStringLiteral("[Update] Software update failed.");
        const QString stage = result.value(QStringLiteral("stage")).toString().trimmed();
        const QString message = result.value(QStringLiteral("message")).toString().trimmed();
        if (!stage.isEmpty())
            line += QStringLiteral(" Stage: ") + stage;
        if (!message.isEmpty())
            line += QLatin1Char(' ') + message;
        qWarning().noquote() << line;
        return;
    }
    qInfo().noquote() << "[Update] Software update completed successfully.";
    showInformationMessage(
        mainWindow, QCoreApplication::translate("MainWindow", "Update"),
        QCoreApplication::translate("MainWindow", "Software update completed successfully."));
}

// Builds the list for QProcess::startDetached, which gets the program path separately; that is why
// the loop starts at 1. For example, {app, --device, A, --client-log, --reboot} with serial B and
// driver D becomes {--client-log, --device, B, --device-driver, D, --reboot,
// --restore-last-state}.
QStringList relaunchArguments(const QStringList &arguments, const QString &serial, const QString &driver)
{
    // These options are followed by a value, so the two are dropped together; an option moved to
    // the wrong list would leave its value behind as a stray argument.
    static const QStringList withValue = {QStringLiteral("--device"),
                                          QStringLiteral("--device-driver"),
                                          QStringLiteral("--update-health-file"),
                                          QStringLiteral("--update-result-file"),
                                          QStringLiteral("--update-marker"),
                                          QStringLiteral("--update-admission-token")};
    static const QStringList flags = {QStringLiteral("--UpdateCompleted"), QStringLiteral("--reboot"),
                                      QStringLiteral("--restore-last-state")};
    QStringList kept;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (withValue.contains(argument)) {
            // Skips the value as well. If the option is the last argument, the index simply runs
            // past the end and the loop stops.
            ++i;
            continue;
        }
        if (flags.contains(argument))
            continue;
        kept << argument;
    }
    if (!serial.isEmpty())
        kept << QStringLiteral("--device") << serial << QStringLiteral("--device-driver") << driver;
    // Appended on each relaunch. The old copies were filtered out above, so repeated restarts do
    // not make the list grow.
    kept << QStringLiteral("--reboot") << QStringLiteral("--restore-last-state");
    return kept;
}

namespace {

// A termination signal closes the window as a confirmed exit would, or, before there is one,
// as soon as it is there.
struct SignalStop
{
    // The handler captures this, so the object must stay where it was built. Before attach() is
    // called window is null and a signal is just remembered in requested.
    SignalStop()
    {
        QObject::connect(&watcher, &TerminationSignalWatcher::terminationRequested, &watcher,
                         [this](int number) {
                             // Announced before it is logged: whoever reads the line finds the announcement.
                             InstanceContext::announceStopping();
                             qInfo().noquote() << "[ClientLog] stop requested by signal" << number;
                             requested = true;
                             if (window)
                                 window->closeWithoutConfirmation();
                         });
    }
    // Called once the window exists. A signal that came earlier is acted on now, but through a
    // zero timer, so the close happens from event processing and not inside the start-up code that
    // is still running.
    void attach(MainWindow *mainWindow)
    {
        window = mainWindow;
        if (requested)
            QTimer::singleShot(0, mainWindow, &MainWindow::closeWithoutConfirmation);
    }

    TerminationSignalWatcher watcher;
    // A QPointer turns null when the window is destroyed, so a signal during the last steps of
    // shutdown does not reach a dead window.
    QPointer<MainWindow> window;
    bool requested = false;
};

// The returned session is non-null even when logging is off or failed; isActive() tells which. The
// caller keeps it for the whole run. With both options present, --no-client-log wins.
std::unique_ptr<ClientLogSession> startClientLog(const QStringList &arguments)
{
    const bool requested = arguments.contains(QStringLiteral("--client-log")) &&
                           !arguments.contains(QStringLiteral("--no-client-log"));
    QString logError;
    auto clientLog = std::make_unique<ClientLogSession>(requested, &logError);
    if (requested && !clientLog->isActive())
        qWarning().noquote() << "[ClientLog] initialization failed:" << logError;
    else if (clientLog->isActive())
        qInfo().noquote() << "[ClientLog] initialized"
                          << "path=" << ClientFileLogger::currentLogFilePath()
                          << "version=" << QCoreApplication::applicationVersion();
    return clientLog;
}

// What the start-up runs while it waits: the splash stays drawn, events are handled.
std::function<void()> splashPump(StartupSplashScreen *splash)
{
    // The guard lets the returned function outlive the splash: once the splash is gone, a call
    // still handles pending events and skips the repaint.
    QPointer<StartupSplashScreen> splashGuard = splash;
    return [splashGuard]() {
        if (splashGuard && splashGuard->isVisible())
            splashGuard->repaintIfVisible();
        processPendingEvents();
    };
}

std::unique_ptr<StartupSplashScreen> showSplash(const QIcon &windowIcon)
{
    auto splash = std::make_unique<StartupSplashScreen>();
    splash->setWindowIcon(windowIcon);
    splash->showCentered(QGuiApplication::primaryScreen());
    return splash;
}

// The settings file, the calibration folder, the fonts and the interface language; false (the
// user told why) when the settings file cannot be made.
bool prepareSettingsAndLanguage(QApplication &app, const QStringList &arguments, StartupSplashScreen *splash)
{
    QString error;
    const QString appDir = QCoreApplication::applicationDirPath();
    // A missing settings file is fatal, while a missing calibration folder further down is just
    // logged. The splash is hidden first so it does not cover the message box, which has no parent
    // because no window exists yet.
    if (!initializeSettingsFile(appDir, QStringLiteral(":/settings/default-settings.ini"), &error)) {
        qCritical().noquote() << "[Settings]" << error;
        splash->hide();
        QMessageBox::critical(nullptr, QStringLiteral("Lumetra"), error, QMessageBox::Ok);
        return false;
    }
    const QString calibrationDir = defaultCalibrationDir();
    if (!QDir().mkpath(calibrationDir))
        qWarning().noquote() << "[Calibration] Unable to create default calibration directory:"
                             << calibrationDir;

    splash->repaintIfVisible();
    Utils::StyleHelper::loadFonts();

    loadLanguageTable(appDir);
    const QString configuredLanguage = configuredInterfaceLanguage();
    const QString resolvedLanguage = normalizeLanguageName(configuredLanguage);
    // Updrell waits for this file before it keeps the update; a window that is slow to draw its
    // first sweep must not make it roll back a working installation.
    if (arguments.contains(QStringLiteral("--UpdateCompleted"))) {
        const QString healthPath = commandLineOptionValue(arguments, QStringLiteral("--update-health-file"));
        if (!writeUpdateHealthFile(healthPath))
            qWarning() << "[Update] Failed to write health confirmation" << healthPath;
    }
    // Applied before the main window is built, so texts translated during its construction are
    // looked up in the chosen language.
    applyInterfaceLanguage(&app, configuredLanguage, resolvedLanguage);
    return true;
}

// The measurement server of the selected device, on the configured port, after what an earlier
// run left of its factory calibration; true when it runs.
bool startDeviceServer(std::unique_ptr<ExternalProcessManager> &processManager,
                       const std::function<void()> &startupPump)
{
    // The port is taken from the settings file, so prepareSettingsAndLanguage has to succeed
    // before this runs.
    const quint16 port =
        quint16(readSetting(SettingsFile(applicationSettingsFilePath()), ServiceSettings::DevicePort));
    // The leftovers go before the server starts, while no server launched by this run can be using
    // the session folder.
    if (InstanceContext::hasDeviceSelection()) {
        const int leftovers = FactoryCalibrationStorage::removeFactoryCalibrationLeftovers(
            sessionDirectoryPath(), InstanceContext::factoryCalibrationDirectory());
        if (leftovers > 0)
            qInfo().noquote() << "[FactoryCal] removed" << leftovers << "files left by an earlier run";
    }
    // The manager is created even without a selected device, so the window has one to work with;
    // in that case the function returns false and no server is started.
    processManager = std::make_unique<ExternalProcessManager>();
    processManager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    if (!InstanceContext::hasDeviceSelection())
        return false;
    return processManager->startServer(QStringLiteral("127.0.0.1"), port, 500, startupPump);
}

// After an update, Updrell's result is shown once it is there.
void watchUpdateResult(MainWindow *window, const QStringList &arguments)
{
    const QString resultPath = commandLineOptionValue(arguments, QStringLiteral("--update-result-file"));
    // Updrell writes the result only after it has seen the health file: it may come after the
    // first look.
    QTimer::singleShot(800, window, [window, resultPath]() {
        auto *resultTimer = new QTimer(window);
        resultTimer->setInterval(200);
        // The counter is shared because the lambda's captured copies are const and its value has
        // to survive from one tick to the next.
        auto polls = std::make_shared<int>(0);
        QObject::connect(resultTimer, &QTimer::timeout, window, [window, resultTimer, resultPath, polls]() {
            // The count goes up while the file is missing. With 150 polls at 200 ms that is about
            // 30 seconds; the 150th miss falls through, and showUpdateResult then logs that the
            // result could not be read.
            if (!QFileInfo::exists(resultPath) && ++*polls < 150)
                return;
            resultTimer->stop();
            resultTimer->deleteLater();
            showUpdateResult(window, resultPath);
        });
        resultTimer->start();
    });
}

// An unset "restarting" property reads as false, so a normal exit returns at once. The window
// stops its server first, before the new process is launched, and therefore has to be still alive
// here.
void relaunchWhenRestarting(QApplication &app, MainWindow *window, const QStringList &arguments)
{
    if (!app.property("restarting").toBool())
        return;
    window->stopServerProcess();
    const QStringList relaunch =
        relaunchArguments(arguments, InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), relaunch))
        qWarning().noquote() << "[Restart] Failed to relaunch application.";
}

// Runs before the rest of the start-up because the version set here goes into the log line and the
// health file.
void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2"));
}

// The window, shown; null (the server stopped again) when it could not be built.
std::unique_ptr<MainWindow> showMainWindow(std::unique_ptr<ExternalProcessManager> &processManager,
                                           bool serverStarted, StartupSplashScreen *splash,
                                           const QIcon &windowIcon)
{
    std::unique_ptr<MainWindow> mainWindow;
    // A throwing constructor and a factory that returns null end the same way: mainWindow stays
    // empty and the clean-up below runs. Exceptions not derived from std::exception are not
    // caught.
    try {
        mainWindow = createMainWindow(processManager, serverStarted);
    } catch (const std::exception &failure) {
        qCritical().noquote() << "[Startup] Main window construction failed:" << failure.what();
    }
    if (!mainWindow) {
        splash->hide();
        // The server may already be running at this point. Health monitoring is ended before the
        // server it watches is stopped.
        if (processManager) {
            processManager->stopHealthMonitoring();
            processManager->stopServer();
        }
        return mainWindow;
    }
    mainWindow->setWindowIcon(windowIcon);
    mainWindow->show();
    return mainWindow;
}

} // namespace

int runGuiApplication(QApplication &app)
{
    setApplicationIdentity();
    const QStringList arguments = QCoreApplication::arguments();
    const QString serial = commandLineOptionValue(arguments, QStringLiteral("--device")).trimmed();
    const QString driver = commandLineOptionValue(arguments, QStringLiteral("--device-driver")).trimmed();

    // Watched from the start: the server is launched long before the window can stop it.
    SignalStop termination;

    QString error;
    if (!InstanceContext::initialize(serial, driver, &error)) {
        qCritical().noquote() << "[Startup] Start refused:" << error;
        showStartRefusal(error, serial, driver, &termination.watcher);
        return 2;
    }

    const std::unique_ptr<ClientLogSession> clientLog = startClientLog(arguments);

    QIcon windowIcon(applicationWindowIconPath());

    QApplication::setWindowIcon(windowIcon);
    const bool updateCompleted = arguments.contains(QStringLiteral("--UpdateCompleted"));

    const std::unique_ptr<StartupSplashScreen> splash = showSplash(windowIcon);
    const std::function<void()> startupPump = splashPump(splash.get());

    // A device given on the command line skips discovery. When discovery selects nothing the start
    // goes on, and startDeviceServer then starts no server.
    if (!InstanceContext::hasDeviceSelection())
        selectStartupDevice(runStartupDiscovery(startupPump));
    if (!prepareSettingsAndLanguage(app, arguments, splash.get()))
        return 2;

    // Installed on the application, so it filters events for the objects in the GUI thread. It is
    // removed again before this local object is destroyed.
    InputFeedbackController inputFeedback(&app);
    app.installEventFilter(&inputFeedback);
    Utils::GUIContext::instance()->setIsPx(false);

    std::unique_ptr<ExternalProcessManager> processManager;
    const bool serverStarted = startDeviceServer(processManager, startupPump);

    splash->repaintIfVisible();
    processPendingEvents();

    std::unique_ptr<MainWindow> mainWindow =
        showMainWindow(processManager, serverStarted, splash.get(), windowIcon);
    if (!mainWindow)
        return 1;
    // From here a termination signal closes the window directly; one that came during start-up is
    // delivered now.
    termination.attach(mainWindow.get());

    MainWindow *window = mainWindow.get();
    splash->finishAfterPresentation(
        window, [window]() { return window->isStartupPresentationReady(); }, 3000);

    if (updateCompleted)
        watchUpdateResult(window, arguments);

    const int code = app.exec();
    qInfo() << "[ClientLog] event loop exited"
            << "code=" << code;

    // The order matters: the relaunch needs the window to stop the server, the window is then
    // destroyed while its manager still exists, and the manager goes last.
    relaunchWhenRestarting(app, mainWindow.get(), arguments);
    mainWindow.reset();
    processManager.reset();
    app.removeEventFilter(&inputFeedback);
    return code;
}
