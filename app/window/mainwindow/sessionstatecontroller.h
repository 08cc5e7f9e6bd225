#ifndef LUMETRA_MAINWINDOW_SESSIONSTATECONTROLLER_H
#define LUMETRA_MAINWINDOW_SESSIONSTATECONTROLLER_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class ProjectArchiveManager;
class QTimer;
class VnaAsyncConfigurator;

// When the current-state archive "current.vnaz" is written: debounced after sweep, limit and
// layout changes, at once after a calibration, before a device switch and before exit; and the
// start-up restore. A start that does not restore "current.vnaz" (factory or user settings)
// leaves the previous session in it until the user changes something; only then is the previous
// session moved to "last.vnaz" and replaced. The window supplies its switch state and its
// shutdown through the hooks.
class SessionStateController : public QObject
{
    Q_OBJECT
public:
    static constexpr int saveDelayMs = 400;
    static constexpr int exclusiveRetryMs = 250;

    SessionStateController(ProjectArchiveManager *archive, VnaAsyncConfigurator *configurator,
                           QObject *parent = nullptr);
    ~SessionStateController() override;

    // Hooks of the window; each has a harmless default.
    std::function<int()> switchState;             // 0 idle
    std::function<bool()> cancelDeviceSwitch;     // true when a switch in its saving phase was cancelled
    std::function<void()> beginShutdown;          // after the saves of a switch or an exit
    std::function<bool()> hasDeviceSelection;     // InstanceContext::hasDeviceSelection
    std::function<QString()> currentStatePath;    // currentStartupStatePath
    std::function<QString()> lastStatePath;       // lastStartupStatePath
    std::function<bool()> exclusiveSessionActive; // VnaAsyncConfigurator::isExclusiveSessionActive

    // A save with the calibration or from a loaded file counts as a change by the user.
    void scheduleStateSave(bool includeCalibration, const QString &sourcePath);
    // The user changed the state: a kept previous session becomes "last.vnaz" and this session
    // takes over "current.vnaz".
    void noteUserChange();
    // True while a start that did not restore "current.vnaz" leaves it untouched.
    bool keepsPreviousSession() const { return m_keepPrevious; }
    void persistPendingState();
    // A device switch or an exit: save what is pending (and the calibration when asked), then
    // shut down. Waits for an exclusive test session to end first.
    void saveThenShutdown(bool includeCalibration);
    // With no device selected there is nothing to save: shut down at once, or once a calibration
    // save still in flight ends.
    void shutdownWithoutSave();
    // The instrument was left in a state that must not be saved.
    void discardPending();
    // An exit from such a state: nothing pending is saved, nor anything a late change asks for
    // while the shutdown runs.
    void shutdownDiscardingState();
    // Start-up restore; returns the archive that was loaded ("" for none) and arms the first save.
    QString restoreStartupState(const QStringList &arguments, bool restoreDeviceSession,
                                const QString &settingsPath);
    bool tryLoadStartupArchive(const QString &path, const QString &label);

    bool pendingStateSave() const { return m_pendingStateSave; }
    bool pendingCalibrationSave() const { return m_pendingCalibrationSave; }
    bool calibrationSaveInFlight() const { return m_calibrationSaveInFlight; }
    bool shutdownAfterSave() const { return m_shutdownAfterSave; }
    void setShutdownAfterSave(bool on) { m_shutdownAfterSave = on; }
    void clearPendingFlags();
    QString stateSourcePath() const { return m_stateSourcePath; }
    void clearStateSource() { m_stateSourcePath.clear(); }
    QTimer *stateSaveTimer() const { return m_stateSaveTimer; }
    void stopTimers();

signals:
    void stateSaved(const QString &path, bool ok);
    // This start restored something else (or nothing); the previous session in path is kept.
    void previousSessionKept(const QString &path);
    void calibrationSaved(const QString &path, bool ok);

private:
    void retryWhenSessionEnds();
    bool m_savesClosed = false;
    void onCalibrationSaveDone(const QString &path, bool ok);
    void shutdownNow();

    QPointer<ProjectArchiveManager> m_archive;
    QPointer<VnaAsyncConfigurator> m_configurator;
    QTimer *m_stateSaveTimer = nullptr;
    QTimer *m_exclusiveRetryTimer = nullptr;
    bool m_pendingStateSave = false;
    bool m_pendingCalibrationSave = false;
    bool m_calibrationSaveInFlight = false;
    bool m_shutdownAfterSave = false;
    QString m_stateSourcePath;
    bool m_keepPrevious = false;
};

#endif
