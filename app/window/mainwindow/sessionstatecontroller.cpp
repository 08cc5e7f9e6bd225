/*
 * Decides when the running session is written to the current archive, which archive is loaded at
 * startup, and when shutdown may go ahead. Requests only set pending flags; a delay timer, a retry
 * timer or a direct call then leads to persistPendingState, which writes the state first, then the
 * calibration, and then starts shutdown if one is waiting. The calibration save finishes through a
 * callback, and while it is in flight no other save starts. After a start that did not ask for the
 * last session, the existing archive stays untouched until the first user change copies it aside.
 */
#include "mainwindow/sessionstatecontroller.h"

#include "device/vnaasyncconfigurator.h"
#include "files/projectarchivemanager.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "runtime/windowsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtDebug>

SessionStateController::SessionStateController(ProjectArchiveManager *archive,
                                               VnaAsyncConfigurator *configurator, QObject *parent)
    : QObject(parent), m_archive(archive), m_configurator(configurator), m_stateSaveTimer(new QTimer(this)),
      m_exclusiveRetryTimer(new QTimer(this))
{
    // Replaceable hooks with neutral defaults. A switch state of 0 admits new save requests, 1
    // still lets an already pending save run, and 2 or more blocks writing altogether.
    switchState = [] { return 0; };
    cancelDeviceSwitch = [] { return false; };
    beginShutdown = [] {};
    hasDeviceSelection = [] { return InstanceContext::hasDeviceSelection(); };
    currentStatePath = [] { return currentStartupStatePath(); };
    lastStatePath = [] { return lastStartupStatePath(); };
    exclusiveSessionActive = [this] { return m_configurator && m_configurator->isExclusiveSessionActive(); };
    m_stateSaveTimer->setObjectName(QStringLiteral("stateSaveTimer"));
    m_stateSaveTimer->setSingleShot(true);
    m_stateSaveTimer->setInterval(saveDelayMs);
    connect(m_stateSaveTimer, &QTimer::timeout, this, &SessionStateController::persistPendingState);
    m_exclusiveRetryTimer->setSingleShot(true);
    m_exclusiveRetryTimer->setInterval(exclusiveRetryMs);
    connect(m_exclusiveRetryTimer, &QTimer::timeout, this, &SessionStateController::persistPendingState);
}

SessionStateController::~SessionStateController() = default;

void SessionStateController::clearPendingFlags()
{
    m_pendingStateSave = false;
    m_pendingCalibrationSave = false;
}

void SessionStateController::stopTimers()
{
    m_stateSaveTimer->stop();
    m_exclusiveRetryTimer->stop();
}

void SessionStateController::retryWhenSessionEnds()
{
    // Nothing else tells us when the test session ends, so look again shortly.
    if (!m_exclusiveRetryTimer->isActive())
        m_exclusiveRetryTimer->start();
}

// Requests are dropped, not queued, once saves are closed, without a selected device or during a
// switch. A calibration request or a source path counts as a user change; a plain request does
// not.
void SessionStateController::scheduleStateSave(bool includeCalibration, const QString &sourcePath)
{
    if (m_savesClosed || !m_archive || !hasDeviceSelection() || switchState() != 0)
        return;
    if (includeCalibration || !sourcePath.isEmpty())
        noteUserChange();
    m_pendingStateSave = true;
    // Or-ed in, so a plain request that follows a calibration request does not cancel it.
    m_pendingCalibrationSave |= includeCalibration;
    if (!sourcePath.isEmpty())
        m_stateSourcePath = sourcePath;
    if (exclusiveSessionActive()) {
        retryWhenSessionEnds();
        return;
    }
    // Each start restarts the countdown, so a burst of plain changes ends in one write. A
    // calibration request runs on the next pass of the event loop.
    m_stateSaveTimer->start(includeCalibration ? 0 : saveDelayMs);
}

void SessionStateController::noteUserChange()
{
    if (!m_keepPrevious)
        return;
    // Cleared before the copy, so this happens once per start: a failed copy is logged and not
    // tried again, and later saves write to the current path.
    m_keepPrevious = false;
    const QString current = currentStatePath();
    const QString last = lastStatePath();
    if (current.isEmpty() || last.isEmpty() || !QFileInfo::exists(current))
        return;
    // Copied beside its target first, so a failure never leaves half an archive as "last.vnaz".
    const QString partial = last + QStringLiteral(".part");
    QFile::remove(partial);
    // QFile::copy and QFile::rename refuse to overwrite, hence the removals. The old target is
    // removed only after the copy has succeeded.
    if (!QFile::copy(current, partial) || (QFile::exists(last) && !QFile::remove(last)) ||
        !QFile::rename(partial, last)) {
        QFile::remove(partial);
        qWarning().noquote() << "[Startup] The previous session could not be kept as" << last;
        return;
    }
    qInfo().noquote() << "[Startup] Previous session kept as" << last;
}

// Skips the checks and the delay of scheduleStateSave, so the save also runs while a switch is in
// state 1.
void SessionStateController::saveThenShutdown(bool includeCalibration)
{
    m_stateSaveTimer->stop();
    m_pendingStateSave = true;
    m_pendingCalibrationSave |= includeCalibration;
    m_shutdownAfterSave = true;
    persistPendingState();
}

void SessionStateController::shutdownWithoutSave()
{
    m_stateSaveTimer->stop();
    clearPendingFlags();
    m_shutdownAfterSave = true;
    // With a calibration save in flight, shutdown is left to onCalibrationSaveDone, which finds no
    // pending flags and starts it.
    if (!m_calibrationSaveInFlight)
        shutdownNow();
}

void SessionStateController::discardPending()
{
    clearPendingFlags();
    m_stateSourcePath.clear();
    stopTimers();
}

// Unlike shutdownWithoutSave, this does not wait for a calibration save in flight.
void SessionStateController::shutdownDiscardingState()
{
    discardPending();
    m_savesClosed = true;
    shutdownNow();
}

void SessionStateController::shutdownNow()
{
    // Reset before the hook runs, so a late callback or timer does not begin shutdown a second
    // time.
    m_shutdownAfterSave = false;
    m_exclusiveRetryTimer->stop();
    beginShutdown();
}

void SessionStateController::persistPendingState()
{
    // Requests made during a calibration save keep their flags; onCalibrationSaveDone calls back
    // here to serve them.
    if (m_savesClosed || switchState() >= 2 || !m_archive || m_calibrationSaveInFlight)
        return;
    if (exclusiveSessionActive()) {
        // A switch or an exit waits here for the session to end; so does a plain save.
        if (m_pendingStateSave || m_pendingCalibrationSave || m_shutdownAfterSave)
            retryWhenSessionEnds();
        return;
    }
    const QString path = currentStatePath();
    // Without a path there is nothing to write, but a waiting shutdown must still go through.
    if (path.isEmpty()) {
        clearPendingFlags();
        if (m_shutdownAfterSave)
            shutdownNow();
        return;
    }
    if (m_keepPrevious) {
        // Nothing of the user's yet (an exit or a switch saves the calibration too, but that is
        // still the start's): the previous session stays in place.
        clearPendingFlags();
        m_stateSourcePath.clear();
    }
    if (m_pendingStateSave) {
        const QString source = m_stateSourcePath;
        // Flag and source are taken before the save, so a request made by a stateSaved handler
        // survives this run.
        m_pendingStateSave = false;
        m_stateSourcePath.clear();
        const bool ok = m_archive->saveCurrentState(path, source);
        emit stateSaved(path, ok);
        if (!ok) {
            qWarning().noquote() << "[Startup] Save current state failed:" << path;
            // True ends the run here, before the calibration save and shutdown; false lets both
            // continue despite the failed write.
            if (cancelDeviceSwitch())
                return;
        }
    }
    // Calibration goes to the same path as the state, so that file must already exist. If a
    // condition fails, the request is dropped below.
    if (m_pendingCalibrationSave && m_configurator && m_configurator->isConnected() &&
        QFileInfo::exists(path)) {
        m_pendingCalibrationSave = false;
        // Set before the call, so a callback that fires before the call returns can clear it for
        // good.
        m_calibrationSaveInFlight = true;
        // The callback may arrive after this object is gone; the guarded pointer then turns it
        // into a no-op.
        QPointer<SessionStateController> self(this);
        const bool accepted = m_archive->saveLastStateCalibration(path, [self, path](bool ok) {
            if (self)
                self->onCalibrationSaveDone(path, ok);
        });
        if (accepted)
            return;
        m_calibrationSaveInFlight = false;
        qWarning().noquote() << "[Startup] Current calibration save was not accepted.";
        if (cancelDeviceSwitch())
            return;
    }
    m_pendingCalibrationSave = false;
    // A state save requested meanwhile holds shutdown back until its own run.
    if (!m_shutdownAfterSave || m_calibrationSaveInFlight || m_pendingStateSave)
        return;
    shutdownNow();
}

void SessionStateController::onCalibrationSaveDone(const QString &path, bool ok)
{
    m_calibrationSaveInFlight = false;
    emit calibrationSaved(path, ok);
    if (!ok) {
        qWarning().noquote() << "[Startup] Save current calibration failed:" << path;
        if (cancelDeviceSwitch())
            return;
    }
    if (!m_pendingStateSave && !m_pendingCalibrationSave) {
        if (m_shutdownAfterSave)
            shutdownNow();
        return;
    }
    persistPendingState();
}

bool SessionStateController::tryLoadStartupArchive(const QString &path, const QString &label)
{
    if (path.isEmpty()) {
        qWarning().noquote() << "[Startup]" << label << "path is empty, skip.";
        return false;
    }
    const QFileInfo info(path);
    if (info.exists() && info.isFile()) {
        if (m_archive && m_archive->loadArchive(path))
            return true;
        qWarning().noquote() << "[Startup]" << label << "load failed:" << path;
        if (m_archive && !m_archive->lastError().isEmpty())
            qWarning().noquote() << "[Startup]" << m_archive->lastError();
        return false;
    }
    qWarning().noquote() << "[Startup]" << label << "file not found:" << path;
    return false;
}

// Returns the path of the archive that was loaded, or an empty string if none was. The argument or
// the device session flag overrides the configured mode.
QString SessionStateController::restoreStartupState(const QStringList &arguments, bool restoreDeviceSession,
                                                    const QString &settingsPath)
{
    if (!m_archive) {
        qWarning().noquote() << "[Startup] Archive manager not ready, skip startup mode.";
        return QString();
    }
    const SettingsFile settings(settingsPath);
    const bool restoreLast =
        arguments.contains(QStringLiteral("--restore-last-state")) || restoreDeviceSession;
    const StartupMode mode = restoreLast
                                 ? StartupMode::Last
                                 : startupModeFromString(readSetting(settings, WindowSettings::StartupMode));
    QString source;
    if (mode == StartupMode::Last) {
        QString path = currentStatePath();
        if (tryLoadStartupArchive(path, QStringLiteral("Current"))) {
            source = path;
        } else {
            path = lastStatePath();
            if (tryLoadStartupArchive(path, QStringLiteral("Legacy last")))
                source = path;
        }
    } else if (mode == StartupMode::User) {
        const QString path = normalizeUserPath(readSetting(settings, WindowSettings::StartupUserPath));
        if (tryLoadStartupArchive(path, QStringLiteral("User")))
            source = path;
    }
    if (m_configurator)
        m_configurator->setSingleSweep(false);
    const QString current = currentStatePath();
    // A Latest Settings start that could not read "current.vnaz" has nothing there worth keeping.
    m_keepPrevious = mode != StartupMode::Last && !current.isEmpty() && QFileInfo::exists(current);
    if (m_keepPrevious) {
        qInfo().noquote() << "[Startup] Keeping the previous session until the state changes:" << current;
        emit previousSessionKept(current);
    }
    // Sets the flags directly because scheduleStateSave would treat the source path as a user
    // change. If the previous session is being kept, persistPendingState discards this save and
    // the file stays as it was.
    if (hasDeviceSelection() && switchState() == 0) {
        m_pendingStateSave = true;
        if (!source.isEmpty())
            m_stateSourcePath = source;
        if (exclusiveSessionActive())
            retryWhenSessionEnds();
        else
            m_stateSaveTimer->start(saveDelayMs);
    }
    return source;
}
