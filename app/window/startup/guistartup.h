#ifndef LUMETRA_RUNTIME_GUISTARTUP_H
#define LUMETRA_RUNTIME_GUISTARTUP_H

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class ExternalProcessManager;
class MainWindow;
class QApplication;
class QWidget;
class TerminationSignalWatcher;

// The GUI mode from identity to event loop; returns its exit code.
int runGuiApplication(QApplication &app);

// Runs the server's device listing once, blocking with pump called while it waits; the
// "devices" array, or empty on any failure.
QJsonArray runStartupDiscovery(const std::function<void()> &pump);
// Switches the instance context to the first free, online entry; false when none was taken.
bool selectStartupDevice(const QJsonArray &devices);

// Tells the user why the instance context refused the start, in the interface's language (that
// of the installation, else of the instrument's settings, else the shipped default); returns
// when the box is closed or when a stop signal reaches the watcher, so a refused start never
// outlives a stop.
void showStartRefusal(const QString &error, const QString &serial, const QString &driver,
                      TerminationSignalWatcher *watcher);

bool writeUpdateHealthFile(const QString &path);
// The embedded picture that the application, its splash and its main window take as window icon.
QString applicationWindowIconPath();
// Tells the user that the update the result file describes has completed; a failed or unreadable
// result shows nothing and is logged.
void showUpdateResult(MainWindow *mainWindow, const QString &resultPath);

// The arguments of a relaunch: the old ones less the one-shot options, then the selected device.
QStringList relaunchArguments(const QStringList &arguments, const QString &serial, const QString &driver);

// Builds the main window; tests replace it to exercise a failed construction. The factory may
// throw; the start-up then ends without a window.
using MainWindowFactory =
    std::function<std::unique_ptr<MainWindow>(std::unique_ptr<ExternalProcessManager> &, bool serverStarted)>;
void setMainWindowFactory(MainWindowFactory factory);

#endif
