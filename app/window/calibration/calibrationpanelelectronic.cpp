/*
 * Runs electronic calibration from the panel: it watches for the calibration unit, leads the user
 * through the dialogs before a SOLT or isolation run, and shows the controller's states and
 * progress on buttons and bars. A SOLT start goes from the warm-up question to session
 * preparation, connection picture and run start, and a failure after preparation tries to restore
 * the earlier state. The on... handlers then take the controller's reports, and the
 * m_quickProgress... fields say which bar follows the run. m_ecalStartInProgress covers the
 * dialogs before a run, while m_ecalSessionPending marks a session to be settled when the user
 * leaves the page. updateElectronicCalibrationQuickState recomputes the marks and tells the quick
 * buttons elsewhere.
 */
#include "calibration/calibrationdocument.h"
#include "calibration/calibrationpanel.h"
#include "calibration/calibrationpanelwidgets.h"
#include "calibration/defaultcalibration.h"
#include "calibration/ecalsetupdocument.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "controls/dialog.h"
#include "controls/rightpanel.h"
#include "utils/translator.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

// ---- Electronic calibration -------------------------------------------------------------------

bool CalibrationPanel::isTwoPortElectronicCalibrationActive() const
{
    // Origin 2 is what onElectronicCalibrationActivated records, and type 5 is the type that
    // counts as two-port here. While a controller session is active the answer is false, even if
    // those two fields still describe an earlier two-port result.
    return m_activeCalibrationOrigin == 2 && m_activeCalibrationType == 5 && m_electronicCalibration &&
           !m_electronicCalibration->isSessionActive() &&
           m_electronicCalibration->isSoltMeasurementComplete() && m_electronicCalibration->isTwoPortSolt();
}

// Isolation builds on an activated two-port result. The answer is false as soon as
// m_ecalStartInProgress is set, so a start flow has to ask before it raises that flag.
bool CalibrationPanel::isolationAvailable() const
{
    return m_configurator && m_configurator->isConnected() && !m_configurator->isCalibrationBusy() &&
           !m_ecalStartInProgress && isTwoPortElectronicCalibrationActive() &&
           !m_electronicCalibration->isBusy();
}

// Only OnePortSolt has a button of its own here; any other request, Isolation included, gets the
// SOLT button. Callers that may hold an Isolation target have to allow for that.
CalibrationLabelButton *CalibrationPanel::requestButton(int request) const
{
    return request == OnePortSolt ? m_electricOnePortButton : m_electricSoltButton;
}

QProgressBar *CalibrationPanel::requestBar(int request) const
{
    return request == OnePortSolt ? m_onePortProgressBar : m_soltProgressBar;
}

QProgressBar *CalibrationPanel::progressBarOf(int target) const
{
    return target == Isolation ? m_isolationProgressBar : requestBar(target);
}

// The value already shown goes into the clamp along with the new one, so the result depends on
// both. Code that starts or resets a bar calls setValue directly instead. A null bar is ignored.
void CalibrationPanel::raiseBar(QProgressBar *bar, int value)
{
    if (bar)
        bar->setValue(ElectronicCalibrationController::clampProgress(bar->value(), value));
}

// Compares the unit's presence with m_unitPresent from the previous call, so the information read
// is requested on arrival and not on each later call. After that it recomputes the buttons, may
// poll the temperature, and finally decides whether a pending session still has a reason to keep
// its page.
void CalibrationPanel::refreshCalibrationUnitPresence()
{
    const bool connected = m_configurator && m_configurator->isConnected();
    const bool idle = m_configurator && !m_configurator->isCalibrationBusy();
    const bool present = isCalibrationUnitPresent(m_usbDeviceRoot);
    const bool activeTwoPort = isTwoPortElectronicCalibrationActive();
    // Invalidating the clock makes the interval test below count as elapsed, so a unit plugged in
    // later does not wait out an interval begun by the previous one.
    if (!present) {
        m_electricKitInfoButton->setLabelText(tr("Disconnect"));
        m_electricSoltButton->setChecked(false);
        m_electricOnePortButton->setChecked(false);
        m_temperatureNotReady = false;
        m_temperatureRefreshClock.invalidate();
    } else if (!m_unitPresent) {
        m_temperatureNotReady = true;
        // The clock starts only if the controller accepts the read. After a refusal it stays
        // invalid, and the temperature poll below need not wait a second.
        if (m_electronicCalibration && !m_electronicCalibration->isBusy() &&
            m_electronicCalibration->readUnitInformation(false))
            m_temperatureRefreshClock.start();
    }
    m_unitPresent = present;
    // After the information read above: while it runs the unit cannot be calibrated yet.
    bool controllerBusy = m_electronicCalibration && m_electronicCalibration->isBusy();
    // An active two-port calibration keeps this entry enabled without a unit, because
    // isolationAvailable does not ask for the unit either.
    m_electricCalButton->setEnabled(idle && (present || activeTwoPort));
    m_electricKitInfoButton->setEnabled(!controllerBusy);
    // The stacked widget's property is set by onElectronicCalibrationStateChanged while a run or a
    // step measurement blocks leaving, so no new run can be started from here in that time.
    const bool startable = idle && present && m_electronicCalibration && !controllerBusy &&
                           !m_ecalStartInProgress &&
                           !m_stackedWidget->property("UnResponseBackBtnProperty").toBool();
    m_electricSoltButton->setEnabled(startable);
    m_electricOnePortButton->setEnabled(startable);
    // Limits polling to one per second: 400 ms after the last poll this is false, at 1000 ms it is
    // true, and a clock that was never started counts as elapsed.
    const bool elapsed = !m_temperatureRefreshClock.isValid() || m_temperatureRefreshClock.elapsed() >= 1000;
    // The open information dialog reads the temperature itself, and a start flow prepares the
    // unit: a poll of ours would make either find the controller busy.
    if (m_electronicCalibration && !m_unitInformationShown && !m_ecalStartInProgress &&
        ElectronicCalibrationController::shouldRefreshTemperatureStatus(
            present, m_temperatureNotReady, m_ecalSessionPending, controllerBusy, elapsed) &&
        m_electronicCalibration->refreshTemperatureStatus()) {
        m_temperatureRefreshClock.start();
        // The accepted poll occupies the controller, so the value read earlier is corrected by
        // hand. Without this the start buttons would stay enabled and the pending-session test
        // below would work with a stale answer.
        controllerBusy = true;
        m_electricSoltButton->setEnabled(false);
        m_electricOnePortButton->setEnabled(false);
    }
    if (connected && (present || activeTwoPort)) {
        updateElectronicCalibrationQuickState();
        return;
    }
    // Reached when the device is disconnected, or when there is neither a unit nor an active
    // two-port calibration. The session is dropped without a restore, and only once the controller
    // is neither busy nor in a session.
    if (m_ecalSessionPending && !controllerBusy &&
        !(m_electronicCalibration && m_electronicCalibration->isSessionActive())) {
        // Cleared before the page changes: leaveElectricPage returns at once when nothing is
        // pending, so it will not attempt a restore for this switch.
        m_ecalSessionPending = false;
        m_electricSoltButton->setChecked(false);
        m_electricOnePortButton->setChecked(false);
        m_electricIsolationButton->setChecked(false);
        m_stackedWidget->setCurrentWidget(m_mainPage);
    }
    updateElectronicCalibrationQuickState();
}

// Entry point for the quick buttons; the result says whether a run really started. Isolation is
// called directly, while SOLT goes through the page's own button, so its answer has to come back
// in m_quickRequestAccepted.
bool CalibrationPanel::requestElectronicCalibration(QuickElectronicCalibration request)
{
    if (!m_configurator || m_configurator->isCalibrationBusy())
        return false;
    m_stackedWidget->setCurrentWidget(m_electricPage);
    bool accepted = false;
    if (request == Isolation) {
        accepted = startElectronicIsolation();
    } else {
        // Cleared first because click() does nothing on a disabled button, and the request must
        // then read as refused.
        m_quickRequestAccepted = false;
        m_quickRequest = request;
        m_electricSoltButton->click();
        // Reset so that a later click on the page does not inherit this request.
        m_quickRequest = 0;
        accepted = m_quickRequestAccepted;
    }
    updateElectronicCalibrationQuickState();
    return accepted;
}

// Returns the path of a factory file that passed validation for this device's serial number, or an
// empty string. An empty path does not stop the SOLT start; it is simply handed on to
// startCalibration.
QString CalibrationPanel::factoryIsolationPath() const
{
    if (!m_configurator)
        return QString();
    const vna_device_info info = m_configurator->currentDeviceInfo();
    // qstrnlen stops at the end of the array, so a serial that fills it without a terminating zero
    // is not read past its end.
    const QString uid =
        QString::fromLatin1(info.serial, int(qstrnlen(info.serial, sizeof info.serial))).trimmed();
    QString path = defaultCalibrationFilePath(uid);
    // A configured folder replaces the directory but keeps the file name: /a/x.cal with folder /b
    // becomes /b/x.cal.
    if (!m_defaultCalibrationFolder.isEmpty() && !path.isEmpty())
        path = QDir(m_defaultCalibrationFolder).filePath(QFileInfo(path).fileName());
    const FactoryCalibrationFileCheck check = validateFactoryCalibrationFile(path, uid);
    if (check.ok)
        return path;
    // A failed check without an error text is passed over silently; a stated reason goes to the
    // log.
    if (!check.error.isEmpty())
        qWarning().noquote() << "[Calibration] Factory Isolation skipped:" << check.error;
    return QString();
}

void CalibrationPanel::startElectronicSoltCalibration()
{
    // Kept in a local so that the whole start works with one request, however long the dialogs
    // below stay open.
    const int request = m_quickRequest;
    m_quickRequestAccepted = false;
    CalibrationLabelButton *button = requestButton(request);
    // m_ecalStartInProgress also turns away a second start while the dialogs of the first one are
    // still open.
    if (!m_electronicCalibration || m_electronicCalibration->isBusy() || m_ecalStartInProgress ||
        !m_configurator || m_configurator->isCalibrationBusy()) {
        // A click that starts nothing leaves no checked button behind.
        if (!m_ecalSessionPending)
            button->setChecked(false);
        return;
    }
    // Isolation concerns leakage between two ports, so a one-port request skips the lookup.
    const QString factoryPath = request == OnePortSolt ? QString() : factoryIsolationPath();
    // Raised before the first dialog. It keeps the temperature poll off the controller, and the
    // update below passes it to the configurator, which blocks parameter edits while the user is
    // still answering.
    m_ecalStartInProgress = true;
    m_electricSoltButton->setEnabled(false);
    m_electricOnePortButton->setEnabled(false);
    updateElectronicCalibrationQuickState();

    const QString title = tr("Electronic Calibration");
    bool started = false;
    // The order matters. Warm-up is asked before anything is prepared, so cancelling there needs
    // no restore; each later step tries to restore the state itself when it fails or is declined.
    if (confirmElectronicWarmUp(title) && prepareElectronicSession(title) &&
        confirmElectronicConnection(request, title)) {
        started = startElectronicSoltRun(request, factoryPath, title);
        if (started)
            showElectronicSoltStarted(request, button);
    }
    // The flag falls on the next pass of the event loop, so the update made by
    // requestElectronicCalibration after click() still sees a start in progress. The refresh then
    // recomputes the buttons disabled above.
    const QPointer<CalibrationPanel> guard(this);
    QTimer::singleShot(0, this, [guard] {
        if (!guard)
            return;
        guard->m_ecalStartInProgress = false;
        guard->refreshCalibrationUnitPresence();
    });
    if (!started)
        button->setChecked(false);
}

// The restore failed: the session stays pending so that the state is restored later.
QString CalibrationPanel::restoreFailedText(const QString &restoreError)
{
    // leaveElectricPage makes that later attempt when the user leaves the electronic page, and it
    // does so only while this flag is set.
    m_ecalSessionPending = true;
    return restoreError.isEmpty() ? tr("Unable to restore the calibration before electronic calibration")
                                  : restoreError;
}

void CalibrationPanel::restorePreparedStateOrWarn(const QString &title)
{
    QString restoreError;
    // restoreFailedText is more than a text helper: evaluating this argument also marks the
    // session as pending, so the failure is recorded before the dialog appears.
    if (!m_electronicCalibration->restorePreparedState(&restoreError))
        showCalibrationMessageDialog(this, title, restoreFailedText(restoreError), 5, QString(), QString(),
                                     520, 680);
}

// A unit still heating up asks whether to go on anyway.
bool CalibrationPanel::confirmElectronicWarmUp(const QString &title)
{
    QString status;
    // Stops only if the status was read, equals WAIT in any letter case, and the dialog returns
    // something other than 1. A status that cannot be read lets the start go on without a
    // question.
    return !(m_electronicCalibration->readTemperatureStatus(&status) &&
             status.compare(QLatin1String("WAIT"), Qt::CaseInsensitive) == 0 &&
             showCalibrationMessageDialog(this, title, tr("Heating up, please wait with calibration."), 4,
                                          tr("Cancel"), tr("Neglect"), 520, 680) != 1);
}

bool CalibrationPanel::prepareElectronicSession(const QString &title)
{
    QString error;
    if (m_electronicCalibration->prepareSession(&error))
        return true;
    // The restore is attempted even though preparation failed. Both errors share one dialog, the
    // preparation error first and the restore error on a second line.
    QString restoreError;
    QString text = error.isEmpty() ? tr("Unable to prepare electronic calibration") : error;
    if (!m_electronicCalibration->restorePreparedState(&restoreError)) {
        m_ecalSessionPending = true;
        text += QLatin1Char('\n') +
                tr("Unable to restore the calibration before electronic calibration: %1").arg(restoreError);
    }
    showCalibrationMessageDialog(this, title, text, 5, QString(), QString(), 520, 680);
    return false;
}

// The connection picture for SOLT; declining it restores the state prepared for the run.
bool CalibrationPanel::confirmElectronicConnection(int request, const QString &title)
{
    // A one-port request goes on without a picture; two-port and automatic requests each get their
    // own title and text below.
    if (request == OnePortSolt)
        return true;
    const bool twoPort = request == TwoPortSolt;
    const QString english = QStringLiteral(":/image/resource/ecal_connection_en.png");
    const QString chinese = QStringLiteral(":/image/resource/ecal_connection_zh.png");
    const QString language = Utils::Translator::instance()->currentLanguage();
    // The language may come as a code or as a name, so both spellings are accepted; any other
    // value selects the Chinese picture.
    const bool en = language.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
                    language.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0;
    const QString dialogTitle =
        twoPort ? tr("Two-port SOLT Electronic Calibration") : tr("SOLT Electronic Calibration");
    const QString text =
        twoPort ? tr("Connect both VNA ports to two different RF ports on the electronic calibration "
                     "unit. "
                     "The RF port mapping will be detected automatically.")
                : tr("For single-port calibration, connect either VNA Port 1 or Port 2 to one RF "
                     "port on the "
                     "electronic calibration unit. For two-port calibration, connect both VNA ports "
                     "to two "
                     "different RF ports. The connection mode and RF port mapping will be detected "
                     "automatically.");
    if (showConnectionPictureDialog(this, en ? english : chinese, dialogTitle, text))
        return true;
    // The session was prepared before this picture was shown, so declining has to undo it.
    restorePreparedStateOrWarn(title);
    return false;
}

// Starts the run on the requested frequency sweep; a failure restores the prepared state.
bool CalibrationPanel::startElectronicSoltRun(int request, const QString &factoryPath, const QString &title)
{
    const VnaAsyncConfigurator::AppliedConfig requested = m_configurator->requestedConfig();
    // The payload is checked as well as the mode, because value() on a variant that cannot convert
    // yields a default-constructed profile, and the run would then start on a sweep nobody
    // requested.
    if (requested.mode != VnaAsyncConfigurator::Mode::FreqSweep ||
        !requested.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>()) {
        QString restoreError;
        QString text = tr("Electronic SOLT requires frequency sweep mode.");
        const bool restored = m_electronicCalibration->restorePreparedState(&restoreError);
        if (!restored) {
            m_ecalSessionPending = true;
            text +=
                QLatin1Char('\n') +
                tr("Unable to restore the calibration before electronic calibration: %1").arg(restoreError);
        }
        showCalibrationMessageDialog(this, title, text, restored ? 4 : 5, QString(), QString(), 520, 680);
        return false;
    }
    // Explicit one-port and two-port requests fix the topology. Anything else leaves it to
    // detection, and handOverAutomaticSolt later moves the progress to the matching button.
    const ElectronicCalibrationController::ExpectedTopology topology =
        request == TwoPortSolt   ? ElectronicCalibrationController::TwoPort
        : request == OnePortSolt ? ElectronicCalibrationController::OnePort
                                 : ElectronicCalibrationController::Automatic;
    const bool started = m_electronicCalibration->startCalibration(
        requested.profile.value<VnaAsyncConfigurator::FreqSweepProfile>(), topology, factoryPath, 0);
    // requestElectronicCalibration reads this once click() returns. The earlier exits leave it
    // false, as set at the beginning of the start.
    m_quickRequestAccepted = started;
    if (!started)
        restorePreparedStateOrWarn(title);
    return started;
}

// A started run: isolation waits for it, and the requested button shows its progress bar.
void CalibrationPanel::showElectronicSoltStarted(int request, CalibrationLabelButton *button)
{
    m_ecalSessionPending = true;
    {
        // Held only for this block, so resetting the mark does not reach the button's listeners as
        // if the user had toggled it.
        const QSignalBlocker blocker(m_electricIsolationButton);
        m_electricIsolationButton->setLabelText(tr("(Optional)"));
        m_electricIsolationButton->setChecked(false);
        m_electricIsolationButton->setEnabled(false);
    }
    m_isolationProgressBar->setValue(0);
    m_isolationProgressBar->hide();
    m_electricSoltButton->setLabelText(tr("Ready"));
    m_electricOnePortButton->setLabelText(tr("Ready"));
    // Both bars are hidden before the requested one is shown, so a bar left from an earlier run on
    // the other button cannot stay visible beside it.
    m_soltProgressBar->hide();
    m_onePortProgressBar->hide();
    // The label stays empty while the bar runs; the state handler writes a text again when the run
    // finishes or fails.
    button->setLabelText(QString());
    QProgressBar *bar = requestBar(request);
    bar->setValue(1);
    bar->show();
    // From here on, state and progress reports go to this bar, and an Idle report is ignored until
    // an end state clears m_quickProgressVisible.
    m_quickProgressTarget = QuickElectronicCalibration(request);
    m_quickProgressVisible = true;
    m_quickProgressPercent = 1;
    updateElectronicCalibrationQuickState();
}

// Unlike a SOLT start, this prepares no session and asks no warm-up question. It needs the
// activated two-port result, shows the connection picture and then starts the measurement.
bool CalibrationPanel::startElectronicIsolation()
{
    if (!isolationAvailable()) {
        m_electricIsolationButton->setChecked(false);
        return false;
    }
    m_ecalStartInProgress = true;
    updateElectronicCalibrationQuickState();
    const QString language = Utils::Translator::instance()->currentLanguage();
    const bool en = language.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
                    language.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0;
    const QString picture = en ? QStringLiteral(":/image/resource/ecal_isolation_connection_en.png")
                               : QStringLiteral(":/image/resource/ecal_isolation_connection_zh.png");
    const bool start = showConnectionPictureDialog(
        this, picture, tr("Isolation Electronic Calibration"),
        tr("Connect a load to each cable and tighten both connections before starting "
           "isolation calibration."));
    // The device may have been disconnected or the calibration replaced while the picture was
    // open, so these conditions are tested again. isolationAvailable cannot serve here, since the
    // start flag set above makes it false.
    if (start && m_configurator && m_configurator->isConnected() && isTwoPortElectronicCalibrationActive() &&
        m_electronicCalibration->startIsolation()) {
        m_ecalStartInProgress = false;
        m_ecalSessionPending = true;
        m_electricIsolationButton->setLabelText(QString());
        m_isolationProgressBar->setValue(1);
        m_isolationProgressBar->show();
        m_quickProgressTarget = Isolation;
        m_quickProgressVisible = true;
        m_quickProgressPercent = 1;
        updateElectronicCalibrationQuickState();
        return true;
    }
    // Declined or refused: prepareSession was not called on this path, so just the flag and the
    // button's mark are taken back.
    m_ecalStartInProgress = false;
    m_electricIsolationButton->setChecked(false);
    updateElectronicCalibrationQuickState();
    return false;
}

void CalibrationPanel::onElectronicCalibrationStateChanged(int state)
{
    using C = ElectronicCalibrationController;
    // While a run is followed, an Idle report is dropped; followQuickProgress would otherwise take
    // it as the end and set the progress back to 0.
    if (state == C::Idle && m_quickProgressVisible)
        return;
    // Relies on the order of the enum: any state placed between ReadingKitInfo and
    // IsolationCompleted counts as busy. Activating is named separately.
    const bool busy =
        (state >= C::ReadingKitInfo && state <= C::IsolationCompleted) || state == C::Activating;
    // A running step measurement on the steps page also blocks leaving, so an electronic state
    // that is not busy must not lift that block.
    const bool blocked =
        busy || (m_stackedWidget->currentWidget() == m_stepsPage && m_stepMeasurementRunning);
    m_stackedWidget->setProperty("UnResponseBackBtnProperty", blocked);
    Controls::RightPanel::setQStackedWidgetFirstLevelExitBlocked(m_stackedWidget, blocked);
    // The controller reports its last state before its thread lets go: a start clicked in that gap
    // would be refused. Its operationFinished refreshes the buttons once it is free.
    const bool controllerBusy = m_electronicCalibration->isBusy();
    const bool startable = !busy && !controllerBusy && !m_ecalStartInProgress && m_configurator &&
                           m_configurator->isConnected() && m_unitPresent;
    m_electricSoltButton->setEnabled(startable);
    m_electricOnePortButton->setEnabled(startable);
    m_resetButton->setEnabled(!busy);
    m_electricKitInfoButton->setEnabled(!busy && !controllerBusy);
    // Only disables here. Enabling is settled by updateElectronicCalibrationQuickState at the end
    // of this handler.
    if (busy)
        m_electricIsolationButton->setEnabled(false);

    // The marks come first because followQuickProgress copies the value of the bar that this call
    // has just raised. The closing update then sends out the result of both.
    showElectronicCalibrationState(state, controllerBusy);
    if (m_quickProgressVisible)
        followQuickProgress(state);
    updateElectronicCalibrationQuickState();
}

// Each state's mark on the buttons and progress bars of the electronic calibration page.
void CalibrationPanel::showElectronicCalibrationState(int state, bool controllerBusy)
{
    using C = ElectronicCalibrationController;
    // Both are taken from the target as it was on entry. A hand-over in MeasuringOpen changes the
    // target, which is why that case replaces bar with the returned one.
    CalibrationLabelButton *button = requestButton(m_quickProgressTarget);
    QProgressBar *bar = progressBarOf(m_quickProgressTarget);
    const bool twoPort = m_electronicCalibration->isTwoPortSolt();
    switch (state) {
    case C::Idle:
        m_electricIsolationButton->setEnabled(m_electronicCalibration->isSoltMeasurementComplete() &&
                                              twoPort && !controllerBusy);
        break;
    case C::ReadingCoefficients:
    case C::Preparing:
        raiseBar(bar, 1);
        break;
    case C::MeasuringOpen:
        // Done at most once per run, since the hand-over replaces the AutomaticSolt target with a
        // definite one.
        if (m_quickProgressTarget == AutomaticSolt)
            bar = handOverAutomaticSolt(twoPort, button, bar);
        raiseBar(bar, 30);
        break;
    case C::MeasuringShort:
        raiseBar(bar, 50);
        break;
    case C::MeasuringLoad:
        raiseBar(bar, 70);
        break;
    case C::MeasuringThrough:
        raiseBar(bar, 90);
        break;
    // Uses the isolation bar directly rather than the bar of the current target, so it is shown
    // even if isolation is measured during a run whose target is a SOLT button.
    case C::MeasuringIsolation:
        m_electricIsolationButton->setLabelText(QString());
        m_electricIsolationButton->setEnabled(false);
        raiseBar(m_isolationProgressBar, 1);
        m_isolationProgressBar->show();
        break;
    case C::ReadyForActivation:
        raiseBar(bar, 100);
        bar->hide();
        button->setLabelText(tr("Completed"));
        button->setChecked(false);
        m_electricIsolationButton->setEnabled(false);
        break;
    case C::IsolationCompleted:
    case C::IsolationFailed:
        showIsolationOutcome(state == C::IsolationCompleted, twoPort);
        break;
    case C::Activating:
        m_electricIsolationButton->setEnabled(false);
        break;
    case C::Completed:
        // For an Isolation target requestButton returns the SOLT button, whose label must not be
        // changed by the isolation run.
        if (m_quickProgressTarget != Isolation)
            button->setLabelText(tr("Active"));
        if (twoPort) {
            m_electricIsolationButton->setEnabled(true);
        } else {
            m_electricIsolationButton->setLabelText(tr("Not applicable"));
            m_electricIsolationButton->setEnabled(false);
        }
        break;
    case C::Failed:
        resetElectronicButtonsAfterFailure();
        break;
    default:
        break;
    }
}

// An automatic SOLT learns its topology at the first standard: its progress moves to that button.
QProgressBar *CalibrationPanel::handOverAutomaticSolt(bool twoPort, CalibrationLabelButton *button,
                                                      QProgressBar *bar)
{
    const int target = twoPort ? TwoPortSolt : OnePortSolt;
    QProgressBar *next = requestBar(target);
    // Two-port shares its bar with the automatic run, so nothing moves. For one-port the bars
    // differ: with the automatic bar at 12, the one-port bar takes over at 12 and the caller then
    // raises it with 30, so progress does not jump back.
    if (next != bar) {
        next->setValue(bar->value());
        bar->hide();
        button->setLabelText(tr("Ready"));
        requestButton(target)->setLabelText(QString());
        next->show();
    }
    m_quickProgressTarget = QuickElectronicCalibration(target);
    return next;
}

void CalibrationPanel::showIsolationOutcome(bool completed, bool twoPort)
{
    m_isolationProgressBar->setValue(completed ? 100 : 0);
    m_isolationProgressBar->hide();
    m_electricIsolationButton->setLabelText(completed ? tr("Completed") : tr("(Optional)"));
    m_electricIsolationButton->setChecked(false);
    // After a failure the button is offered again for a two-port result, but not after completion.
    // This lasts until the update that ends the handler, which decides again through
    // isolationAvailable.
    m_electricIsolationButton->setEnabled(!completed && twoPort);
}

// Resets both SOLT buttons and isolation, whichever run failed. If an electronic calibration is
// still in force, updateElectronicCalibrationQuickState writes the Active label again once the
// controller is idle and leaving is no longer blocked.
void CalibrationPanel::resetElectronicButtonsAfterFailure()
{
    for (QProgressBar *b : {m_soltProgressBar, m_onePortProgressBar, m_isolationProgressBar}) {
        b->setValue(0);
        b->hide();
    }
    for (CalibrationLabelButton *b : {m_electricSoltButton, m_electricOnePortButton}) {
        b->setLabelText(tr("Ready"));
        b->setChecked(false);
    }
    m_electricIsolationButton->setLabelText(tr("(Optional)"));
    m_electricIsolationButton->setChecked(false);
    m_electricIsolationButton->setEnabled(false);
}

// What the quick-calibration buttons elsewhere show of the run in progress.
void CalibrationPanel::followQuickProgress(int state)
{
    using C = ElectronicCalibrationController;
    // End states turn the display off and leave 0 for a failure or 100 for a success. The states
    // in between copy the value of the followed bar, so the quick buttons show the same figure as
    // the page.
    switch (state) {
    case C::Idle:
    case C::IsolationFailed:
    case C::Failed:
        m_quickProgressVisible = false;
        m_quickProgressPercent = 0;
        break;
    case C::ReadyForActivation:
    case C::IsolationCompleted:
    case C::Activating:
    case C::Completed:
        m_quickProgressVisible = false;
        m_quickProgressPercent = 100;
        break;
    default:
        m_quickProgressPercent = qBound(0, progressBarOf(m_quickProgressTarget)->value(), 100);
        break;
    }
}

// Without a followed run, the report goes to the first bar not hidden, in the order isolation,
// SOLT, one-port. isHidden is used rather than isVisible because a bar on a page that is not
// current is not visible, yet should still advance.
void CalibrationPanel::onElectronicCalibrationProgress(int percent)
{
    QProgressBar *bar = nullptr;
    if (m_quickProgressVisible) {
        bar = progressBarOf(m_quickProgressTarget);
    } else {
        for (QProgressBar *b : {m_isolationProgressBar, m_soltProgressBar, m_onePortProgressBar})
            if (!bar && b && !b->isHidden())
                bar = b;
    }
    if (!bar)
        return;
    raiseBar(bar, percent);
    if (m_quickProgressVisible) {
        // Takes the value the bar ended up with, not the raw report, so both displays agree after
        // the clamp.
        m_quickProgressPercent = qBound(0, bar->value(), 100);
        emit electronicCalibrationQuickProgressChanged(m_quickProgressTarget, true, m_quickProgressPercent);
    }
}

void CalibrationPanel::onTemperatureStatusReady(const QString &status)
{
    const bool waiting = status.compare(QLatin1String("WAIT"), Qt::CaseInsensitive) == 0;
    // Not the opposite of waiting: only READY clears the flag, so an empty or unknown status
    // leaves it set and polling can go on, while only WAIT counts as heating up.
    m_temperatureNotReady = status.compare(QLatin1String("READY"), Qt::CaseInsensitive) != 0;
    if (!ElectronicCalibrationController::shouldShowTemperatureStatus(
            m_electronicCalibration && m_electronicCalibration->isBusy(), m_ecalSessionPending, waiting))
        return;
    const QString label = waiting ? tr("Heating up") : tr("Ready");
    // A button marked Active describes the calibration in force, and the unit's temperature must
    // not overwrite that.
    for (CalibrationLabelButton *b : {m_electricSoltButton, m_electricOnePortButton})
        if (b->labelText() != tr("Active"))
            b->setLabelText(label);
    updateElectronicCalibrationQuickState();
}

void CalibrationPanel::showCalibrationUnitInformation()
{
    const bool present = isCalibrationUnitPresent(m_usbDeviceRoot);
    if (!present) {
        // Seven dashes, one for each label row of the dialog.
        showKitInformationDialog(QVector<QString>(7, QStringLiteral("-")).toList());
        return;
    }
    // This only requests the details; onKitDetailsReady opens the dialog when they arrive. While
    // the controller is busy the click has no effect.
    if (m_electronicCalibration && !m_electronicCalibration->isBusy())
        m_electronicCalibration->readUnitInformation(true);
}

void CalibrationPanel::onKitDetailsReady(const QString &vendor, const QString &model,
                                         const QString &serialNumber, const QString &firmwareVersion,
                                         int portCount, double temperatureCelsius,
                                         const QString &temperatureStatus)
{
    auto orDash = [](const QString &text) {
        return text.trimmed().isEmpty() ? QStringLiteral("-") : text.trimmed();
    };
    // The order must match the labels in showKitInformationDialog, whose timer rewrites positions
    // 5 and 6 as temperature and status. One decimal is shown, so 23.46 becomes 23.5.
    showKitInformationDialog({orDash(vendor), orDash(model), orDash(serialNumber), orDash(firmwareVersion),
                              QString::number(portCount),
                              QObject::tr("%1 °C").arg(temperatureCelsius, 0, 'f', 1),
                              temperatureStatusText(temperatureStatus)});
}

void CalibrationPanel::showKitInformationDialog(const QStringList &values)
{
    Controls::Dialog dialog(QObject::tr("Kit Information"), this);
    dialog.setObjectName(QStringLiteral("kitInformationDialog"));
    auto *outer = new QVBoxLayout(dialog.contentWidget());
    outer->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(20, 14, 20, 18);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(7);
    outer->addLayout(grid);
    const QStringList labels{tr("Vendor"), tr("Model"),       tr("Serial Number"),     tr("Firmware"),
                             tr("Ports"),  tr("Temperature"), tr("Temperature Status")};
    QList<QLabel *> shown;
    // The shorter list decides the number of rows, so a label without a value, or a value without
    // a label, gets no row.
    for (int row = 0; row < qMin(labels.size(), values.size()); ++row) {
        auto *name = new QLabel(labels.at(row) + QLatin1Char(':'), dialog.contentWidget());
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        name->setMinimumWidth(112);
        auto *value = new QLabel(values.at(row), dialog.contentWidget());
        value->setObjectName(QStringLiteral("kitInformationValue%1").arg(row));
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);

        grid->addWidget(name, row, 0);
        grid->addWidget(value, row, 1);
        shown << value;
    }
    grid->setColumnMinimumWidth(0, 112);
    grid->setColumnStretch(1, 1);
    // 320 wide unless the texts of this font need more: a clipped serial number helps nobody.
    dialog.setFixedWidth(qMax(320, dialog.sizeHint().width()));
    dialog.setFixedHeight(dialog.sizeHint().height());
    // The temperature rows follow the unit while the dialog is open.
    QTimer refresh;
    refresh.setInterval(1000);
    // shown is captured by reference, which works because exec() below keeps this method running
    // until the dialog closes. The timer is declared after both shown and the dialog, so it is
    // destroyed before them.
    connect(&refresh, &QTimer::timeout, &dialog, [this, &shown] {
        if (shown.size() < 7)
            return;
        double celsius = 0.0;
        QString status;
        // If the unit is gone or the reading fails, both rows turn to dashes instead of keeping an
        // old temperature. The next tick tries again.
        if (isCalibrationUnitPresent(m_usbDeviceRoot) && m_electronicCalibration &&
            m_electronicCalibration->readTemperature(&celsius, &status)) {
            shown.at(5)->setText(QObject::tr("%1 °C").arg(celsius, 0, 'f', 1));
            shown.at(6)->setText(temperatureStatusText(status));
        } else {
            shown.at(5)->setText(QStringLiteral("-"));
            shown.at(6)->setText(QStringLiteral("-"));
        }
    });
    refresh.start();
    m_unitInformationShown = true;
    dialog.exec();
    m_unitInformationShown = false;
}

// index is the page now shown. Leaving with a pending session has three outcomes: an active
// two-port calibration is kept, otherwise the earlier state is restored, and if that fails the
// user is brought back to the page.
void CalibrationPanel::leaveElectricPage(int index)
{
    if (m_stackedWidget->widget(index) == m_electricPage || !m_ecalSessionPending)
        return;
    // The activated result stays in force, so the session is closed by clearing the flag and the
    // marks, without a restore.
    if (isTwoPortElectronicCalibrationActive()) {
        m_ecalSessionPending = false;
        for (CalibrationLabelButton *b :
             {m_electricSoltButton, m_electricOnePortButton, m_electricIsolationButton})
            b->setChecked(false);
        updateElectronicCalibrationQuickState();
        return;
    }
    QString error;
    if (m_electronicCalibration && m_electronicCalibration->restorePreparedState(&error)) {
        resetElectronicCalibrationPage();
        return;
    }
    const QPointer<CalibrationPanel> guard(this);
    // Returning is put off to the event loop so that the page change that led here can finish
    // first. m_ecalSessionPending stays set, so leaving again repeats the restore.
    QTimer::singleShot(0, this, [guard, error] {
        if (!guard)
            return;
        guard->m_stackedWidget->setCurrentWidget(guard->m_electricPage);
        showCalibrationMessageDialog(guard, tr("Electronic Calibration"),
                                     error.isEmpty() ? tr("Unable to discard electronic calibration") : error,
                                     5, QString(), QString(), 520, 680);
    });
}

// Called after a successful restore. The start buttons are enabled here without looking at the
// unit; refreshCalibrationUnitPresence recomputes that from the unit and the controller.
void CalibrationPanel::resetElectronicCalibrationPage()
{
    m_ecalSessionPending = false;
    m_electricKitInfoButton->setEnabled(true);
    for (CalibrationLabelButton *b : {m_electricSoltButton, m_electricOnePortButton}) {
        b->setLabelText(tr("Ready"));
        b->setChecked(false);
        b->setEnabled(true);
    }
    for (QProgressBar *b : {m_soltProgressBar, m_onePortProgressBar, m_isolationProgressBar}) {
        b->setValue(0);
        b->hide();
    }
    m_electricIsolationButton->setLabelText(tr("(Optional)"));
    m_electricIsolationButton->setChecked(false);
    m_electricIsolationButton->setEnabled(false);
    m_resetButton->setEnabled(true);
    m_quickProgressVisible = false;
    m_quickProgressPercent = 0;
    updateElectronicCalibrationQuickState();
}

// Derives the labels and checked marks from the configurator's state, the controller and the quick
// progress fields, then sends them out. Since it recomputes everything each time, it may be called
// after any change, and repeated calls do no harm.
void CalibrationPanel::updateElectronicCalibrationQuickState()
{
    if (!m_stackedWidget)
        return;
    const bool backBlocked = m_stackedWidget->property("UnResponseBackBtnProperty").toBool();
    const bool controllerIdle = m_electronicCalibration && !m_electronicCalibration->isBusy();
    VnaAsyncConfigurator::CalibrationState state;
    if (m_configurator) {
        // Parameter edits stay blocked for the whole electronic calibration.
        m_configurator->setElectronicCalibrationActive(
            m_ecalStartInProgress || (m_electronicCalibration && m_electronicCalibration->isSessionActive()));
        state = m_configurator->calibrationState();
    }
    // The type comes from the configurator's state rather than m_activeCalibrationType, so the
    // mark follows what the configurator reports. Types 3 and 4 share the one-port button.
    const bool twoPortActive = m_activeCalibrationOrigin == 2 && int(state.type) == 5;
    const bool onePortActive =
        m_activeCalibrationOrigin == 2 && (int(state.type) == 3 || int(state.type) == 4);
    const bool userIsolation = state.hasIsolation && state.isolationSource == 2;
    const bool isolationActive = twoPortActive && userIsolation;
    // With origin 2 and isolation from source 2, type 5 gives Active and another type gives
    // Completed. Isolation from another source, or none, gives (Optional).
    if (state.connected && controllerIdle && !backBlocked && m_electronicCalibration->isTwoPortSolt())
        m_electricIsolationButton->setLabelText(isolationActive ? tr("Active")
                                                : (m_activeCalibrationOrigin == 2 && userIsolation)
                                                    ? tr("Completed")
                                                    : tr("(Optional)"));
    // Labels are left alone during a run, when an empty one makes way for the bar. Afterwards only
    // Active is turned back into Ready, so texts such as Heating up or Completed survive.
    if (!backBlocked && controllerIdle) {
        const QString active = tr("Active");
        if (twoPortActive)
            m_electricSoltButton->setLabelText(active);
        else if (m_electricSoltButton->labelText() == active)
            m_electricSoltButton->setLabelText(tr("Ready"));
        if (onePortActive)
            m_electricOnePortButton->setLabelText(active);
        else if (m_electricOnePortButton->labelText() == active)
            m_electricOnePortButton->setLabelText(tr("Ready"));
    }
    // These hold until the method returns. Without them setChecked would emit the buttons' toggle
    // signals, and listeners could take a display update for a user's action.
    const QSignalBlocker soltBlocker(m_electricSoltButton);
    const QSignalBlocker onePortBlocker(m_electricOnePortButton);
    const QSignalBlocker isolationBlocker(m_electricIsolationButton);
    m_electricSoltButton->setChecked(
        twoPortActive || (m_quickProgressVisible &&
                          (m_quickProgressTarget == AutomaticSolt || m_quickProgressTarget == TwoPortSolt)));
    m_electricOnePortButton->setChecked(onePortActive ||
                                        (m_quickProgressVisible && m_quickProgressTarget == OnePortSolt));
    m_electricIsolationButton->setChecked(isolationActive ||
                                          (m_quickProgressVisible && m_quickProgressTarget == Isolation));
    const bool isolationOffered = isolationAvailable();
    // This has the last word on the isolation button: values set by the state handlers before they
    // call this method are replaced here.
    m_electricIsolationButton->setEnabled(isolationOffered);
    // isEnabledTo looks at the button only up to its page, so a disabled parent above the page
    // does not make the quick button appear unavailable.
    emit electronicCalibrationQuickStateChanged(
        m_electricSoltButton->isEnabledTo(m_electricPage), isolationOffered, twoPortActive, isolationActive,
        onePortActive, m_electricSoltButton->labelText(), m_electricIsolationButton->labelText(),
        m_electricOnePortButton->labelText());
    emit electronicCalibrationQuickProgressChanged(m_quickProgressTarget, m_quickProgressVisible,
                                                   m_quickProgressPercent);
}

void CalibrationPanel::onElectronicCalibrationActivated(const QString &calibrationFile, int calibrationType)
{
    if (!calibrationFile.isEmpty() && QFileInfo::exists(calibrationFile)) {
        QString applied = calibrationFile;
        const QString active = activeCalibrationFilePath();
        // If another file is the active one, the new result replaces it and the active path stays
        // in use; if replacing fails, the new file is applied. Comparing cleaned paths treats
        // a/./x.cal and a/x.cal as the same file, which must not be replaced by itself.
        if (!active.isEmpty() && QDir::cleanPath(active) != QDir::cleanPath(calibrationFile) &&
            replaceCalibrationFile(calibrationFile, active))
            applied = active;
        m_configurator->refreshIsolationSource(applied, true, calibrationFile);
    }
    // Set before the update below, which marks a calibration as electronic only for origin 2. This
    // also happens when no calibration file was found.
    m_activeCalibrationOrigin = 2;
    m_activeCalibrationType = calibrationType;
    updateElectronicCalibrationQuickState();
    emit calibrationApplied(buildCalibrationFileName(
        VnaAsyncConfigurator::CalibrationType(calibrationType), CalibrationFileOrigin::ElectronicCalibration,
        m_configurator->requestedConfig(), QDateTime::currentDateTime()));
    // Reports the file the controller delivered, even if its content was moved to the active path
    // above.
    emit saveCalibrationDone(calibrationFile);
}
