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
#include <QSettings>
#include <QTimer>
#include <exception>
#include <memory>

namespace {

MainWindowFactory &mainWindowFactory()
{
    static MainWindowFactory factory;
    return factory;
}

std::unique_ptr<MainWindow> createMainWindow(std::unique_ptr<ExternalProcessManager> &manager,
                                             bool serverStarted)
{
    if (mainWindowFactory())
        return mainWindowFactory()(manager, serverStarted);
    return std::make_unique<MainWindow>(manager, serverStarted);
}

void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void setMainWindowFactory(MainWindowFactory factory)
{
    mainWindowFactory() = std::move(factory);
}

QJsonArray runStartupDiscovery(const std::function<void()> &pump)
{
    constexpr qint64 limit = 1048576;
    QProcess process;
    process.setProgram(serverProgramPath());
    process.setArguments(discoveryArguments());
    process.setWorkingDirectory(serverWorkingDirectory());
    process.start(QIODevice::ReadWrite);
    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning) {
        if (clock.elapsed() >= 10000)
            break;
        process.waitForFinished(50);
        buffer += process.readAllStandardOutput();
        process.readAllStandardError();
        if (buffer.size() > limit)
            break;
        if (pump)
            pump();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        qWarning().noquote() << "[Connect] Startup discovery timed out or exceeded its output limit";
        return QJsonArray();
    }
    buffer += process.readAllStandardOutput();
    if (buffer.size() > limit || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "[Connect] Startup discovery failed:" << process.errorString();
        return QJsonArray();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(buffer, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QStringLiteral("error")).toString().isEmpty()) {
        qWarning().noquote() << "[Connect] Invalid startup device list";
        return QJsonArray();
    }
    return document.object().value(QStringLiteral("devices")).toArray();
}

bool selectStartupDevice(const QJsonArray &devices)
{
    for (const QJsonValue &value : devices) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("busy")).toBool(false) ||
            !entry.value(QStringLiteral("online")).toBool(true))
            continue;
        const QString serial = entry.value(QStringLiteral("serial")).toString().trimmed();
        const QString driver = entry.value(QStringLiteral("driver")).toString().trimmed();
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

QString applicationWindowIconPath()
{
    return QStringLiteral(":/image/resource/lumetra.png");
}

bool writeUpdateHealthFile(const QString &path)
{
    if (path.isEmpty())
        return false;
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

void showUpdateResult(MainWindow *mainWindow, const QString &resultPath)
{
    // Only a completed update is shown; a failed or unreadable result is left to the log.
    QFile file(resultPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Update] The software update result could not be read:" << resultPath;
        return;
    }
    const QJsonObject result = QJsonDocument::fromJson(file.readAll()).object();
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
    showInformationMessage(mainWindow, QCoreApplication::translate("MainWindow", "Update"),
                           QCoreApplication::translate("MainWindow", "Software update completed successfully."));
}

QStringList relaunchArguments(const QStringList &arguments, const QString &serial, const QString &driver)
{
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
            ++i;
            continue;
        }
        if (flags.contains(argument))
            continue;
        kept << argument;
    }
    if (!serial.isEmpty())
        kept << QStringLiteral("--device") << serial << QStringLiteral("--device-driver") << driver;
    kept << QStringLiteral("--reboot") << QStringLiteral("--restore-last-state");
    return kept;
}

int runGuiApplication(QApplication &app)
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2"));

    const QStringList arguments = QCoreApplication::arguments();
    const QString serial = commandLineOptionValue(arguments, QStringLiteral("--device")).trimmed();
    const QString driver = commandLineOptionValue(arguments, QStringLiteral("--device-driver")).trimmed();

    // Watched from the start: the server is launched long before the window can stop it.
    TerminationSignalWatcher termination;
    QPointer<MainWindow> stoppable;
    bool stopRequested = false;
    QObject::connect(&termination, &TerminationSignalWatcher::terminationRequested, &termination,
                     [&stoppable, &stopRequested](int number) {
                         qInfo().noquote() << "[ClientLog] stop requested by signal" << number;
                         stopRequested = true;
                         if (stoppable)
                             stoppable->closeWithoutConfirmation();
                     });

    QString error;
    if (!InstanceContext::initialize(serial, driver, &error)) {
        QMessageBox::critical(nullptr, QStringLiteral("Connect"), error, QMessageBox::Ok);
        return 2;
    }

    const bool logRequested = arguments.contains(QStringLiteral("--client-log")) &&
                              !arguments.contains(QStringLiteral("--no-client-log"));
    QString logError;
    ClientLogSession clientLog(logRequested, &logError);
    if (logRequested && !clientLog.isActive())
        qWarning().noquote() << "[ClientLog] initialization failed:" << logError;
    else if (clientLog.isActive())
        qInfo().noquote() << "[ClientLog] initialized"
                          << "path=" << ClientFileLogger::currentLogFilePath()
                          << "version=" << QCoreApplication::applicationVersion();

    QIcon windowIcon(applicationWindowIconPath());

    QApplication::setWindowIcon(windowIcon);
    const bool updateCompleted = arguments.contains(QStringLiteral("--UpdateCompleted"));

    auto splash = std::make_unique<StartupSplashScreen>();
    splash->setWindowIcon(windowIcon);
    splash->showCentered(QGuiApplication::primaryScreen());
    QPointer<StartupSplashScreen> splashGuard = splash.get();
    const std::function<void()> startupPump = [splashGuard]() {
        if (splashGuard && splashGuard->isVisible())
            splashGuard->repaintIfVisible();
        processPendingEvents();
    };

    if (!InstanceContext::hasDeviceSelection())
        selectStartupDevice(runStartupDiscovery(startupPump));

    const QString appDir = QCoreApplication::applicationDirPath();
    if (!initializeSettingsFile(appDir, QStringLiteral(":/settings/default-settings.ini"), &error)) {
        qCritical().noquote() << "[Settings]" << error;
        splash->hide();
        QMessageBox::critical(nullptr, QStringLiteral("Lumetra"), error, QMessageBox::Ok);
        return 2;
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
    if (updateCompleted) {
        const QString healthPath = commandLineOptionValue(arguments, QStringLiteral("--update-health-file"));
        if (!writeUpdateHealthFile(healthPath))
            qWarning() << "[Update] Failed to write health confirmation" << healthPath;
    }
    applyInterfaceLanguage(&app, configuredLanguage, resolvedLanguage);

    InputFeedbackController inputFeedback(&app);
    app.installEventFilter(&inputFeedback);
    Utils::GUIContext::instance()->setIsPx(false);

    const quint16 port = quint16(QSettings(applicationSettingsFilePath(), QSettings::IniFormat)
                                     .value(QStringLiteral("Device/port"), 19542)
                                     .toUInt());
    if (InstanceContext::hasDeviceSelection()) {
        const int leftovers = FactoryCalibrationStorage::removeFactoryCalibrationLeftovers(
            sessionDirectoryPath(), InstanceContext::factoryCalibrationDirectory());
        if (leftovers > 0)
            qInfo().noquote() << "[FactoryCal] removed" << leftovers << "files left by an earlier run";
    }
    auto processManager = std::make_unique<ExternalProcessManager>();
    processManager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    bool serverStarted = false;
    if (InstanceContext::hasDeviceSelection())
        serverStarted = processManager->startServer(QStringLiteral("127.0.0.1"), port, 500, startupPump);

    splash->repaintIfVisible();
    processPendingEvents();

    std::unique_ptr<MainWindow> mainWindow;
    try {
        mainWindow = createMainWindow(processManager, serverStarted);
    } catch (const std::exception &failure) {
        qCritical().noquote() << "[Startup] Main window construction failed:" << failure.what();
    }
    if (!mainWindow) {
        splash->hide();
        if (processManager) {
            processManager->stopHealthMonitoring();
            processManager->stopServer();
        }
        return 1;
    }
    mainWindow->setWindowIcon(windowIcon);
    mainWindow->show();
    stoppable = mainWindow.get();
    if (stopRequested)
        QTimer::singleShot(0, mainWindow.get(), &MainWindow::closeWithoutConfirmation);

    MainWindow *window = mainWindow.get();
    splash->finishAfterPresentation(
        window, [window]() { return window->isStartupPresentationReady(); }, 3000);

    if (updateCompleted) {
        const QString resultPath = commandLineOptionValue(arguments, QStringLiteral("--update-result-file"));
        // Updrell writes the result only after it has seen the health file: it may come after the
        // first look.
        QTimer::singleShot(800, window, [window, resultPath]() {
            auto *resultTimer = new QTimer(window);
            resultTimer->setInterval(200);
            auto polls = std::make_shared<int>(0);
            QObject::connect(resultTimer, &QTimer::timeout, window, [window, resultTimer, resultPath, polls]() {
                if (!QFileInfo::exists(resultPath) && ++*polls < 150)
                    return;
                resultTimer->stop();
                resultTimer->deleteLater();
                showUpdateResult(window, resultPath);
            });
            resultTimer->start();
        });
    }

    const int code = app.exec();
    qInfo() << "[ClientLog] event loop exited"
            << "code=" << code;

    if (app.property("restarting").toBool()) {
        mainWindow->stopServerProcess();
        const QStringList relaunch =
            relaunchArguments(arguments, InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
        if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), relaunch))
            qWarning().noquote() << "[Restart] Failed to relaunch application.";
    }
    mainWindow.reset();
    processManager.reset();
    app.removeEventFilter(&inputFeedback);
    return code;
}
