/*
 * Moves corrections between the instrument, files on disk and the panel's own flags: switching the
 * correction off and on, saving and loading calibration files, choosing a kit, resetting and
 * clearing. Device work is queued as lambdas through enqueueTask; the toggle collects its result
 * with waitFor, while saving, loading and resetting report back through postToPanel or
 * errorOccurred. Type 8 stands for no calibration throughout. A non-empty m_toggleCachePath marks
 * a correction that was switched off and can be restored, so paths that replace or drop the
 * calibration have to keep it in step with the file.
 */
#include "calibration/calibrationdocument.h"
#include "calibration/calibrationkit.h"
#include "calibration/calibrationpanel.h"
#include "calibration/calibrationpanelinternal.h"
#include "calibration/calibrationpanelwidgets.h"
#include "calibration/defaultcalibration.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/portextensionpanel.h"
#include "controls/filedialogs.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QTimer>

using CalibrationPanelInternal::lastErrorText;
using CalibrationPanelInternal::postToPanel;
using CalibrationPanelInternal::waitFor;

namespace {

// Creates the directory on each call, so the file dialogs can open there even on the first run;
// mkpath also succeeds when the directory already exists.
QString calDirectory()
{
    // cleanPath folds the "..": an executable in /opt/vna/bin gives /opt/vna/Cal.
    const QString dir = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Cal"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// ---- Correction switch, kit and calibration files, reset --------------------------------------

void CalibrationPanel::deleteToggleCache()
{
    // The path is cleared together with the file, so a later switch-on finds nothing to restore.
    // Calling this again with an empty path does nothing.
    if (!m_toggleCachePath.isEmpty())
        QFile::remove(m_toggleCachePath);
    m_toggleCachePath.clear();
}

// Switching off saves the instrument's calibration to a cache file and then resets the instrument;
// switching on loads that cache back and makes it the active calibration file. The label, its text
// and the port extension are settled at the end, from the result code of the job.
void CalibrationPanel::onCalibrationEffectToggled(bool enabled)
{
    // The busy flag turns away a second toggle that arrives while the first is still waiting for
    // its job.
    if (m_correctionToggleBusy || !m_configurator || !m_configurator->isConnected())
        return;
    // Without a cache there is nothing to restore, so the switch goes back to what the displayed
    // type says: type 5 leaves it checked, type 8 unchecked. Signals are blocked so that this
    // correction is not taken for another toggle.
    if (enabled && m_toggleCachePath.isEmpty()) {
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(m_displayedCalibrationType != 8);
        return;
    }
    // Already without a correction. Going on would delete an existing cache at the same path and
    // save an instrument that has nothing left to keep.
    if (!enabled && m_displayedCalibrationType == 8) {
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(false);
        return;
    }
    m_correctionToggleBusy = true;
    m_activeCalLabel->setEnabled(false);
    VnaAsyncConfigurator *cfg = m_configurator;
    // Starts as a failure, so a wait that leaves the result untouched takes the error branch below
    // instead of reporting a successful toggle.
    std::pair<int, QString> result{1, QString()};
    if (!enabled) {
        const QString session = sessionDirectoryPath();
        if (session.isEmpty()) {
            result = {1, tr("Unable to create the session directory.")};
        } else {
            const QString cache = QDir(session).filePath(QStringLiteral("calibration_toggle_cache.cal"));
            // Removes what an earlier toggle left behind, so a file found here after the job was
            // written by that job.
            QFile::remove(cache);
            auto job = cfg->enqueueTask([cfg, cache](vna_device *device) {
                int code = cfg->saveCalibrationOnDevice(device, cache);
                // The reset runs only once the save has worked; otherwise the correction would be
                // gone from the instrument without a copy to restore.
                if (code == 0)
                    code = vna_reset_calibration(device);
                // Read before the sync, so that the text belongs to the save or reset and not to a
                // later device call.
                const QString message = lastErrorText(device);
                // A state read before this job may still be queued for the panel: it must
                // find the switched-off instrument, not the calibration the cache now holds.
                cfg->syncCalibrationStateOnDevice(device);
                return std::make_pair(code, message);
            });
            waitFor(cfg, job, &result);
            if (result.first == 0) {
                // Only a cache at another path is deleted. When both paths are equal, the file has
                // just been rewritten and is the copy to keep.
                if (!m_toggleCachePath.isEmpty() && m_toggleCachePath != cache)
                    QFile::remove(m_toggleCachePath);
                m_toggleCachePath = cache;
                cfg->refreshIsolationSource(cache, false, QString());
                emit storedCalibrationAvailabilityChanged(true);
            } else {
                QFile::remove(cache);
            }
        }
    } else {
        const QString cache = m_toggleCachePath;
        auto job = cfg->enqueueTask([cfg, cache](vna_device *device) {
            quint32 type = 8;
            const int code = cfg->loadCalibrationOnDevice(device, cache, &type);
            const QString message = lastErrorText(device);
            cfg->syncCalibrationStateOnDevice(device);
            return std::make_pair(code, message);
        });
        waitFor(cfg, job, &result);
        // On a failed load the cache and its path both stay, so the user can try to switch on
        // again.
        if (result.first == 0) {
            // The cache is the only copy of the calibration until the active file holds it:
            // replace through a temporary name and drop the cache only after that worked.
            const QString active = activeCalibrationFilePath();
            QString copyError;
            if (active.isEmpty() || replaceCalibrationFile(cache, active, &copyError)) {
                if (!active.isEmpty())
                    cfg->refreshIsolationSource(active, true, QString());
                QFile::remove(cache);
            } else {
                qWarning().noquote()
                    << "[Calibration] Keeping the correction cache, the active calibration file"
                    << "could not be written:" << copyError;
                // The instrument did take the calibration, so the switch still ends at ON; only
                // the copy to the active file failed. The cache file stays on disk and serves as
                // the isolation source instead.
                cfg->refreshIsolationSource(cache, true, QString());
                reportError(1, copyError);
            }
            // Forgotten even when the file was kept: the correction is on again, and
            // deleteToggleCache would otherwise remove the file that now serves as isolation
            // source.
            m_toggleCachePath.clear();
        }
    }
    m_correctionToggleBusy = false;
    // Stays in force until the function returns, so it also covers the setChecked in the failure
    // branch.
    const QSignalBlocker blocker(m_activeCalLabel);
    const bool defaultCalibration = cfg->calibrationState().defaultCalibration;
    if (result.first != 0) {
        // Puts the switch back to its position before the click: a failed switch-on ends unchecked
        // with OFF, a failed switch-off ends checked with ON.
        m_activeCalLabel->setChecked(!enabled);
        m_activeCalLabel->setLabelText(enabled ? tr("OFF") : tr("ON"));
        m_activeCalLabel->setEnabled(true);
        // After a failed switch-off the correction still applies, so the port extension stays
        // available. After a failed switch-on it depends on what is left: displayed type 8 without
        // a default calibration gives false, a default calibration gives true.
        setPortExtensionEnabled(enabled ? (defaultCalibration || m_displayedCalibrationType != 8) : true);
        reportError(result.first, result.second);
        return;
    }
    m_activeCalLabel->setLabelText(enabled ? tr("ON") : tr("OFF"));
    m_activeCalLabel->setEnabled(true);
    setPortExtensionEnabled(enabled ? true : (defaultCalibration || m_displayedCalibrationType != 8));
    cfg->refreshCalibrationState();
}

void CalibrationPanel::onLoadKit()
{
    // The dialog is a shared instance whose callback runs later, when the panel may already be
    // gone; the QPointer then reads as null.
    const QPointer<CalibrationPanel> panel(this);
    Controls::OpenFileDlg *dialog = Controls::OpenFileDlg::instance();
    dialog->show(
        0, calDirectory(), QStringLiteral("calkit"),
        [panel, dialog] {
            if (!panel || !panel->m_configurator)
                return;
            const QString path = dialog->selectedPath();
            if (path.isEmpty())
                return;
            QJsonObject kit;
            QString error;
            // The parsed kit is not used further. Reading it here only keeps an unreadable file
            // from being recorded as the active kit.
            if (!readCalKitFile(path, &kit, &error)) {
                panel->reportError(1, error);
                return;
            }
            // The kit reaches the instrument when the next session starts.
            const QString clean = QDir::cleanPath(path);
            // Both settings receive the kit's path, so the active calibration file names the kit
            // until a later step sets another one.
            panel->m_configurator->setActiveCalKitFile(clean);
            panel->m_configurator->setActiveCalibrationFile(clean);
        },
        [] {}, true);
}

void CalibrationPanel::onSaveMeasurement()
{
    m_saveMeasurementButton->setChecked(false); // the click only flashes it
    if (m_displayedCalibrationType == 8)
        return;
    const QString dir = calDirectory();
    // Only a proposal for the dialog, built from type, origin, sweep settings and the current
    // time; the path used below is the one the user confirms.
    const QString name =
        buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(m_displayedCalibrationType),
                                 CalibrationFileOrigin(m_activeCalibrationOrigin),
                                 m_configurator->requestedConfig(), QDateTime::currentDateTime());
    const QPointer<CalibrationPanel> panel(this);
    Controls::SaveFileDlg *dialog = Controls::SaveFileDlg::instance();
    dialog->show(
        tr("Save Calibration Data"), name, QStringLiteral("cal"), dir,
        [panel, dialog] {
            if (!panel)
                return;
            const QString path = dialog->getFilePath();
            if (path.isEmpty())
                return;
            // Checked after the dialog because the user may pick any path. Nothing has been queued
            // yet, so the default file is still untouched.
            if (isDefaultCalibrationPath(path)) {
                showCalibrationMessageDialog(
                    panel, tr("Save Calibration Data"),
                    tr("User calibration cannot overwrite the factory default calibration file."), 5,
                    QString(), QString(), 520, 680);
                return;
            }
            VnaAsyncConfigurator *cfg = panel->m_configurator;
            if (!cfg || !cfg->isConnected())
                return;
            // Copied before the job is queued, so a settings change made while the job waits does
            // not end up in the saved file's sweep record.
            const VnaAsyncConfigurator::AppliedConfig config = cfg->requestedConfig();
            cfg->enqueueTask([cfg, path, config, panel](vna_device *device) {
                const int code = cfg->saveCalibrationOnDevice(device, path);
                if (code != 0) {
                    emit cfg->errorOccurred(code, lastErrorText(device));
                    return;
                }
                QString error;
                // loadStoredCalibration later reads this record to offer aligning the settings. If
                // writing it fails, the calibration file itself remains, but the isolation source
                // is not changed and saveCalibrationDone is not emitted.
                if (!writeCalibrationSweep(path, config, &error)) {
                    emit cfg->errorOccurred(
                        1, tr("Calibration was saved, but its parameter settings could not be saved: %1")
                               .arg(error));
                    return;
                }
                cfg->refreshIsolationSource(path, true, path);
                postToPanel(panel, [path](CalibrationPanel *p) { emit p->saveCalibrationDone(path); });
            });
        },
        true);
}

void CalibrationPanel::onLoadMeasurement()
{
    if (!m_configurator || m_configurator->isCalibrationBusy()) {
        m_loadMeasurementButton->setChecked(false);
        return;
    }
    // The button stays pressed while the dialog is open; loadStoredCalibration or the cancel
    // callback releases it.
    m_loadMeasurementButton->setChecked(true);
    const QPointer<CalibrationPanel> panel(this);
    Controls::OpenFileDlg *dialog = Controls::OpenFileDlg::instance();
    dialog->show(
        0, calDirectory(), QStringLiteral("cal"),
        [panel, dialog] {
            if (panel)
                panel->loadStoredCalibration(dialog->selectedPath());
        },
        [panel] {
            if (panel)
                panel->m_loadMeasurementButton->setChecked(false);
        },
        true);
}

// Offers to align the sweep settings with those recorded for the file, then queues the load. The
// panel's flags change only in onCalibrationFileLoaded, which runs after the instrument has
// accepted the file, so a failed load leaves them as they were.
void CalibrationPanel::loadStoredCalibration(const QString &path)
{
    m_loadMeasurementButton->setChecked(false);
    if (!m_configurator || m_configurator->isCalibrationBusy() || path.isEmpty() ||
        !m_configurator->isConnected())
        return;
    const CalibrationSweep recorded = readCalibrationSweep(path);
    bool align = false;
    // A file without a valid record raises no question and the current settings stay. The value 1
    // is the confirming button; declining still loads the calibration, just without alignment.
    if (recorded.valid && !sameSweepConfiguration(recorded, m_configurator->requestedConfig()))
        align = showCalibrationMessageDialog(
                    this, tr("Info"),
                    tr("Should the parameter settings be aligned with the currently loaded "
                       "calibration file?"),
                    3, tr("No"), tr("OK"), 520, 680) == 1;
    // Asked again because the dialog runs its own event loop, in which a calibration may have
    // started since the first check.
    if (m_configurator->isCalibrationBusy())
        return;
    emit liveTraceResetForCalibrationRequested();
    // Only frequency and power sweeps are restored; a record in another mode changes no setting.
    // This comes before the load is queued, so the match test in the job compares against the
    // aligned settings.
    if (align && recorded.config.mode == VnaAsyncConfigurator::Mode::FreqSweep)
        m_configurator->setFrequencySweep(
            recorded.config.profile.value<VnaAsyncConfigurator::FreqSweepProfile>(), 1,
            VnaAsyncConfigurator::FrequencyEdit::Stop);
    else if (align && recorded.config.mode == VnaAsyncConfigurator::Mode::PowerSweep)
        m_configurator->setPowerSweep(
            recorded.config.profile.value<VnaAsyncConfigurator::PowerSweepProfile>(), 1);
    VnaAsyncConfigurator *cfg = m_configurator;
    const QPointer<CalibrationPanel> panel(this);
    cfg->enqueueTask([cfg, path, panel](vna_device *device) {
        quint32 type = 8;
        const int code = cfg->loadCalibrationOnDevice(device, path, &type);
        if (code != 0) {
            emit cfg->errorOccurred(code, lastErrorText(device));
            return;
        }
        cfg->syncCalibrationStateOnDevice(device);
        const bool matches = calibrationFileMatchesSweep(path, cfg->requestedConfig());
        postToPanel(panel, [path, matches, type](CalibrationPanel *p) {
            p->onCalibrationFileLoaded(path, matches, int(type));
        });
    });
}

void CalibrationPanel::onCalibrationFileLoaded(const QString &path, bool matches, int type)
{
    emit liveTraceResetForCalibrationRequested();
    // The loaded file replaces whatever a guided session had built up, so the completed, measured
    // and rollback states are dropped together with the rollback file. A leftover rollback could
    // otherwise bring back a calibration from before the load.
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    m_sessionMeasured = m_stepMeasurementRunning = m_rollbackAvailable = false;
    m_configurator->setManualCalibrationActive(false);
    m_sessionKitLoaded = false;
    m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
    if (!m_rollbackFilePath.isEmpty())
        QFile::remove(m_rollbackFilePath);
    m_rollbackFilePath.clear();
    m_rollbackKitFileName.clear();
    m_activeCalibrationOrigin = 0;
    m_activeCalibrationType = type;
    // Names the file that holds the calibration from now on: the active file if the copy worked,
    // otherwise the chosen path itself. Cleaned paths are compared so that loading the active file
    // does not try to replace it with itself, even when written differently, as with /a/b/../x.cal
    // and /a/x.cal.
    QString recorded = path;
    const QString active = activeCalibrationFilePath();
    if (!active.isEmpty() && QDir::cleanPath(active) != QDir::cleanPath(path) &&
        replaceCalibrationFile(path, active))
        recorded = active;
    m_configurator->refreshIsolationSource(recorded, true, path);
    m_configurator->refreshCalibrationState();
    emit calibrationValidityDetermined(matches);
}

// Clears the panel's session first and then returns the instrument to the default kit and default
// calibration. The first part also runs while disconnected; the second needs a connection.
void CalibrationPanel::onResetClicked()
{
    deleteToggleCache();
    // If the electronic calibration cannot end its session, the reset stops before the rollback
    // file and the flags are touched.
    if (m_electronicCalibration && !m_electronicCalibration->resetSession())
        return;
    if (!m_rollbackFilePath.isEmpty())
        QFile::remove(m_rollbackFilePath);
    m_rollbackFilePath.clear();
    m_rollbackKitFileName.clear();
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    m_sessionMeasured = m_stepMeasurementRunning = m_rollbackAvailable = m_sessionKitLoaded = false;
    m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
    if (m_configurator)
        m_configurator->setManualCalibrationActive(false);
    resetElectronicCalibrationPage();
    if (!m_configurator || !m_configurator->isConnected())
        return;
    const QString defaultKit = ensureDefaultCalKitFile();
    VnaAsyncConfigurator *cfg = m_configurator;
    const QPointer<CalibrationPanel> panel(this);
    cfg->enqueueTask([cfg, defaultKit, panel](vna_device *device) {
        // The order matters: the old correction is removed, the default kit loaded, and only then
        // the default calibration activated. Each failure reports its code and ends the job, so
        // later steps never run on top of a failed one.
        int code = vna_reset_calibration(device);
        if (code != 0) {
            emit cfg->errorOccurred(code, lastErrorText(device));
            return;
        }
        cfg->resetCalibrationState();
        // Tested after the reset, so without a default kit the old calibration is still removed,
        // but no kit or default calibration takes its place.
        if (defaultKit.isEmpty()) {
            emit cfg->errorOccurred(1, tr("Default CalKit path is empty"));
            return;
        }
        code = vna_load_calikit(device, defaultKit.toUtf8().constData());
        if (code != 0) {
            emit cfg->errorOccurred(code, lastErrorText(device));
            return;
        }
        cfg->setActiveCalibrationFile(defaultKit);
        cfg->loadCalibrationKitInfo(defaultKit);
        cfg->activateDefaultCalibration(device);
        cfg->syncCalibrationStateOnDevice(device);
        // The toggle cache was deleted at the start, so there is no stored calibration left to
        // switch back on.
        postToPanel(panel, [](CalibrationPanel *p) { emit p->storedCalibrationAvailabilityChanged(false); });
        cfg->refreshCalibrationState();
    });
}

// Brings the panel to its uncalibrated state without queuing device work of its own: files,
// session flags, buttons and pages are all reset before the display is rebuilt from the
// configurator's state.
void CalibrationPanel::onCalibrationCleared()
{
    if (m_configurator) {
        // With a default calibration active, the reconnect state is kept.
        if (!m_configurator->calibrationState().defaultCalibration)
            m_configurator->clearCalibrationReconnectState();
        m_configurator->setManualCalibrationActive(false);
    }
    deleteToggleCache();
    if (!m_rollbackFilePath.isEmpty())
        QFile::remove(m_rollbackFilePath);
    m_rollbackFilePath.clear();
    m_rollbackKitFileName.clear();
    emit storedCalibrationAvailabilityChanged(false);
    m_stepsPageActive = false;
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    m_sessionMeasured = m_stepMeasurementRunning = m_rollbackAvailable = m_sessionKitLoaded = false;
    m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
    m_electronicCalibration->resetSession();
    m_statusTimer->stop();
    m_sessionCalibrationType = 8;
    // No step is being measured; valid indices start at 0.
    m_measuringStepIndex = -1;
    m_activateCalButton->setText(tr("Done"));
    m_activateCalButton->setEnabled(false);
    resetElectronicCalibrationPage();
    {
        // Keeps the return to the main page from being handled like a page change made by the
        // user.
        const QSignalBlocker stack(m_stackedWidget);
        m_stackedWidget->setCurrentWidget(m_mainPage);
    }
    {
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(false);
        m_activeCalLabel->setLabelText(tr("None"));
        m_activeCalLabel->setEnabled(false);
    }
    setPortExtensionEnabled(false);
    m_saveMeasurementButton->setEnabled(false);
    m_displayedCalibrationType = 8;
    m_activeCalibrationOrigin = 0;
    m_activeCalibrationType = 8;
    // Ends the state that prepareForPreset opened.
    m_presetInProgress = false;
    // Comes last so that it works on the cleared fields and can fill the display again, for
    // example when the configurator still reports a default calibration.
    if (m_configurator)
        applyCalibrationState(m_configurator->calibrationState());
}

void CalibrationPanel::prepareForPreset()
{
    if (m_portExtensionPanel)
        m_portExtensionPanel->resetToDefaults();
    // Set before the timer is stopped and the calibration aborted, so code that runs during the
    // abort already sees the preset under way. In these slots, onCalibrationCleared takes it back.
    m_presetInProgress = true;
    m_statusTimer->stop();
    if (m_electronicCalibration->isBusy())
        m_electronicCalibration->abortAndWait();
}
