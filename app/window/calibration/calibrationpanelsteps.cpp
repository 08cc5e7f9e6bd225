/*
 * Runs a manual calibration from the menu choice to activation or rollback, with device calls made
 * in jobs queued on the configurator. Starting a session backs up and clears the calibration in
 * force, loads the kit, then asks the device for its steps and builds a button for each. A clicked
 * step is started without waiting, and later state updates drive the labels, the progress bar and
 * the Done button. Activation finalizes the result and drops the backup; leaving early reloads the
 * backup or resets the device. The session remembers the connection generation it began on, so its
 * main jobs refuse to continue on a later connection.
 */
#include "calibration/calibrationdocument.h"
#include "calibration/calibrationkit.h"
#include "calibration/calibrationpanel.h"
#include "calibration/calibrationpanelinternal.h"
#include "calibration/calibrationpanelwidgets.h"
#include "calibration/calkitdevice.h"
#include "controls/pagedmenuwidget.h"
#include "controls/rightpanel.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <tuple>

using CalibrationPanelInternal::lastErrorText;
using CalibrationPanelInternal::postToPanel;
using CalibrationPanelInternal::waitFor;

namespace {

// Jobs return this when the connection generation differs from the one the session started with.
// Steps already measured belong to the earlier connection, so the user has to begin again rather
// than carry on.
constexpr const char *ConnectionChanged = "Connection changed; return and restart manual calibration.";

// The step keys are translation keys; without a catalogue entry they read as plain English.
QString stepKeyText(const char *key)
{
    // translate() hands back the source text when the catalogue has no entry, so a result equal to
    // the key means that no translation was found.
    const QString translated = QCoreApplication::translate("CalibrationPanel", key);
    if (translated != QLatin1String(key))
        return translated;
    // Built once, on the first missing translation. The port entry keeps its %1 and %2 markers,
    // which buildStepButtons fills with the port number and the standard's title.
    static const QHash<QString, QString> English{
        {QStringLiteral("CalibrationOpen"), QStringLiteral("Open")},
        {QStringLiteral("CalibrationShort"), QStringLiteral("Short")},
        {QStringLiteral("CalibrationLoad"), QStringLiteral("Load")},
        {QStringLiteral("CalibrationReflect"), QStringLiteral("Reflect")},
        {QStringLiteral("CalibrationThrough"), QStringLiteral("Through")},
        {QStringLiteral("CalibrationLine"), QStringLiteral("Line")},
        {QStringLiteral("CalibrationStandard"), QStringLiteral("Standard")},
        {QStringLiteral("CalibrationPortStandard"), QStringLiteral("Port %1 %2")},
        {QStringLiteral("CalibrationStepInitFailed"),
         QStringLiteral("Unable to start the calibration steps")}};
    // A key that is not in the table comes back as the key itself, so the caller still has some
    // text to show.
    return English.value(QLatin1String(key), translated);
}

// The preservation job's body on the worker: back the active calibration up to `target` and
// clear it, or only clear when there is none. (code, backup created, message).
std::tuple<int, bool, QByteArray> preserveOnDevice(VnaAsyncConfigurator *cfg, vna_device *device,
                                                   const QString &target)
{
    // The steps run from harmless to destructive: query, save, check the file, and only then
    // reset. An error before the reset returns with the active calibration still on the device.
    vna_calibration_status status{};
    int code = vna_get_calibration_status(device, &status);
    if (code != 0)
        return std::make_tuple(code, false, lastErrorText(device).toLatin1());
    // Type 8 stands for no active calibration, here and in the panel's own type fields. There is
    // nothing to save, so the result reports no backup even when the reset succeeds.
    if (int(status.active_type) == 8) {
        code = vna_reset_calibration(device);
        return std::make_tuple(code, false, code ? lastErrorText(device).toLatin1() : QByteArray());
    }
    // A file left from an earlier session would satisfy the existence check below even if this
    // save wrote nothing, so it goes first.
    QFile::remove(target);
    code = cfg->saveCalibrationOnDevice(device, target);
    if (code != 0)
        return std::make_tuple(code, false, lastErrorText(device).toLatin1());
    // A save that reports success but leaves no file counts as a failure, because the reset that
    // follows would destroy the only copy of the calibration.
    if (!QFileInfo::exists(target))
        return std::make_tuple(1, false, QByteArray("calibration backup file was not created"));
    code = vna_reset_calibration(device);
    if (code == 0)
        return std::make_tuple(0, true, QByteArray());
    // Taken before the reload below, since that call can replace the device's last error and hide
    // why the reset failed.
    QByteArray message = lastErrorText(device).toLatin1();
    quint32 type = 8;
    // The reset failed after the backup was written, so the backup is loaded again to get back to
    // a known state. The reset's code is returned even if this load works; a failed load only adds
    // its text, giving "reset error; load error".
    if (cfg->loadCalibrationOnDevice(device, target, &type) != 0) {
        const QByteArray more = lastErrorText(device).toLatin1();
        if (!more.isEmpty())
            message += "; " + more;
    }
    return std::make_tuple(code, false, message);
}

} // namespace

// ---- Manual calibration -----------------------------------------------------------------------

void CalibrationPanel::onCalibrationMenuItemClicked(int type)
{
    if (!m_configurator || !m_configurator->isConnected()) {
        showNotice(tr("Device not connected"));
        return;
    }
    if (m_configurator->isCalibrationBusy()) {
        showNotice(tr("Calibration in progress"));
        return;
    }
    QString error;
    // The kit file is read here before any session state or device state changes, so an unreadable
    // kit ends the attempt with nothing to undo. The job further down gets the path and loads the
    // kit from there.
    const QString kitPath = m_configurator->activeCalibrationFileOr(ensureDefaultCalKitFile(&error));
    QJsonObject kit;
    if (!readCalKitFile(kitPath, &kit, &error)) {
        reportError(1, error);
        showNotice(error);
        return;
    }
    const bool previousActive = m_completedCalibrationActive;
    const int previousType = m_completedCalibrationType;
    // Types 0 and 1 are the same one-port calibration on port 1 and port 2, and the menu asks for
    // it as 0. If port 2 was completed last (previousType 1), a request for 0 becomes 1 and the
    // page opens on that port; with previousType 8 it stays 0.
    if (type == 0 && (previousType == 0 || previousType == 1))
        type = previousType;
    m_completedCalibrationActive = previousType == type;
    m_sessionCalibrationType = type;
    m_previousKitInfo = m_configurator->calibrationKitInfo();
    m_sessionKitLoaded = false;
    // Taken once, before the first job of the session. Later jobs compare against this value and
    // not against a fresh one, which would hide a reconnect that happened between two steps.
    m_sessionGeneration = m_configurator->currentConnectionGeneration();
    m_configurator->setManualCalibrationActive(true);
    // Must run after abandonManualSession wherever both are used, because that method sets the
    // completed fields to false and 8 and would wipe out what is put back here.
    auto restoreCompleted = [&] {
        m_completedCalibrationActive = previousActive;
        m_completedCalibrationType = previousType;
        m_stepMeasurementRunning = false;
    };
    // At this point no kit has been loaded and no step measured, so a failure is undone by hand.
    // abandonManualSession is for the later failures, where the device may need a reset or a
    // reload.
    if (!preserveCurrentCalibration(&error)) {
        m_configurator->setManualCalibrationActive(false);
        m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
        restoreCompleted();
        reportError(1, error);
        showNotice(error);
        return;
    }
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    // Set before the load is attempted. A load that fails halfway may already have changed the
    // device, and this flag makes abandonManualSession go to the device and restore the previous
    // kit.
    m_sessionKitLoaded = true;

    VnaAsyncConfigurator *cfg = m_configurator;
    const quint64 generation = m_sessionGeneration;
    // The job captures copies and never the panel or this function's locals by reference: the wait
    // can end with the connection while the job is still queued.
    auto kitJob = cfg->enqueueTask([cfg, kitPath, generation](vna_device *device) {
        if (cfg->currentConnectionGeneration() != generation)
            return std::make_pair(false, tr(ConnectionChanged));
        VnaAsyncConfigurator::CalibrationKitInfo info;
        QString why;
        const bool ok = loadCalKit(device, kitPath, &info, &why);
        // After a failed load the recorded kit is emptied rather than left at the old one, since
        // the device can no longer be assumed to hold it.
        cfg->setCalibrationKitInfo(ok ? info : VnaAsyncConfigurator::CalibrationKitInfo());
        return std::make_pair(ok, why);
    });
    // waitFor leaves this value alone when the connection ends first, so the preset failure is
    // what the code below sees in that case. The other waited jobs in this panel start from a
    // failing result for the same reason.
    std::pair<bool, QString> kitResult{false, tr("Unable to load calibration kit")};
    waitFor(cfg, kitJob, &kitResult);
    if (!kitResult.first) {
        abandonManualSession();
        restoreCompleted();
        reportError(1, kitResult.second);
        showNotice(kitResult.second.isEmpty() ? tr("Unable to load calibration kit") : kitResult.second);
        return;
    }
    if (buildStepsPage(m_sessionCalibrationType)) {
        m_stackedWidget->setCurrentWidget(m_stepsPage);
        return;
    }
    // The order matters: the device is rolled back first, then the completed fields are put back,
    // and the session type last. The notice uses the text that buildStepsPage or buildStepButtons
    // left in m_stepInitError.
    abandonManualSession();
    restoreCompleted();
    m_sessionCalibrationType = previousType;
    showNotice(m_stepInitError.isEmpty() ? stepKeyText("CalibrationStepInitFailed") : m_stepInitError);
}

// Saves the active calibration to a rollback file and clears it on the device, waiting for the
// job. On success the rollback fields describe the new file, or the paths stay empty when there
// was nothing to save. On failure the earlier rollback fields are left as they were.
bool CalibrationPanel::preserveCurrentCalibration(QString *error)
{
    if (!m_configurator || !m_configurator->isConnected())
        return false;
    const QString session = sessionDirectoryPath();
    if (session.isEmpty() || !QDir().mkpath(session)) {
        if (error)
            *error = tr("Unable to create the session directory.");
        return false;
    }
    const QString pathA = QDir(session).filePath(QStringLiteral("manual_calibration_rollback_a.cal"));
    const QString pathB = QDir(session).filePath(QStringLiteral("manual_calibration_rollback_b.cal"));
    const VnaAsyncConfigurator::CalibrationReconnectState reconnect =
        m_configurator->calibrationReconnectState();
    const QString active = QDir::cleanPath(reconnect.calibrationFile);
    // Two names alternate because the active calibration may itself have come from a rollback
    // file, and the target is deleted before it is written. With a active, the backup goes to b;
    // with b or any other file active, it goes to a.
    const QString target = active == QDir::cleanPath(pathA) ? pathB : pathA;
    VnaAsyncConfigurator *cfg = m_configurator;
    const quint64 generation = m_sessionGeneration;
    auto job = cfg->enqueueTask([cfg, target, generation](vna_device *device) {
        if (cfg->currentConnectionGeneration() != generation)
            return std::make_tuple(1, false, QByteArray(ConnectionChanged));
        const auto result = preserveOnDevice(cfg, device, target);
        // Runs after failure as well as success, because a failed reset followed by a reload can
        // also change what the device has active.
        cfg->syncCalibrationStateOnDevice(device);
        return result;
    });
    std::tuple<int, bool, QByteArray> result{1, false, QByteArray()};
    waitFor(cfg, job, &result);
    if (std::get<0>(result) != 0) {
        if (error)
            *error = tr("Unable to preserve the current calibration: %1")
                         .arg(std::get<2>(result).isEmpty() ? tr("Unknown")
                                                            : QString::fromLatin1(std::get<2>(result)));
        return false;
    }
    // Cleared first so that a session started with no active calibration does not keep the path of
    // an earlier backup.
    m_rollbackFilePath.clear();
    m_rollbackKitFileName.clear();
    if (std::get<1>(result)) {
        m_rollbackFilePath = target;
        m_rollbackKitFileName = reconnect.calibrationName;
        m_rollbackAvailable = true;
        m_configurator->refreshIsolationSource(target, false, m_rollbackKitFileName);
        // The older rollback file is no longer the active calibration: keep only the newest.
        if (active != QDir::cleanPath(target) &&
            (active == QDir::cleanPath(pathA) || active == QDir::cleanPath(pathB)))
            QFile::remove(active);
        m_configurator->refreshCalibrationState();
    }
    return true;
}

// Rebuilds the steps page for a type and returns whether it has usable steps; on failure the page
// holds a message and m_stepInitError the reason. The Done button is reused across rebuilds, so it
// is taken out before the container is cleared, and buildStepButtons adds it again at the end.
bool CalibrationPanel::buildStepsPage(int type)
{
    m_stepInitError.clear();
    m_activateCalButton->setText(tr("Done"));
    m_stepsContainer->removeItem(m_activateCalButton);
    m_stepsContainer->clearItems();
    m_steps.clear();
    m_stepSelector.clear();
    m_measuringStepIndex = -1;
    if (type == 8 || !m_configurator->isConnected()) {
        m_stepInitError = tr("No steps available");
        auto *label = new QLabel(m_stepInitError);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        m_stepsContainer->addItem(label);
        return false;
    }
    if (type == 0 || type == 1) {
        // One-port OSL: the selector's value is the calibration type, OSL_1 port 1, OSL_2 port 2.
        auto *selector = new EnumTextButton;
        selector->setObjectName(QStringLiteral("portSelector"));
        selector->setText(tr("Port"));
        selector->setTextAlignment(Qt::AlignCenter);
        selector->setLabelAlignment(Qt::AlignCenter);
        selector->setMinimumHeight(52);
        selector->setEnums({{0, QStringLiteral("Port1")}, {1, QStringLiteral("Port2")}});
        selector->setCurrentEnum(type);
        m_stepsContainer->addItem(selector);
        m_stepSelector = selector;
        m_sessionCalibrationType = type;
        const bool ok = buildStepButtons(type, selector);
        if (ok) {
            m_stepsContainer->resetToFirstPage();
            // Connected only once the steps exist, so setting the initial port above cannot start
            // a reset, and after a failed build the selector has no effect.
            connect(selector, &EnumTextButton::currentItemEdited, this, &CalibrationPanel::onPortSelected);
        }
        return ok;
    }
    const bool ok = buildStepButtons(type, nullptr);
    if (ok)
        m_stepsContainer->resetToFirstPage();
    return ok;
}

// Switches a one-port session to the other port: resets the device, then asks for the new port's
// steps. The test for an unchanged port also ends a call that might come from setting the selector
// back to the session's own type.
void CalibrationPanel::onPortSelected(int port)
{
    if ((port != 0 && port != 1) || port == m_sessionCalibrationType || !m_configurator ||
        !m_configurator->isConnected())
        return;
    if (m_statusTimer->isActive()) {
        // A measurement or activation is being followed: the port stays.
        if (m_stepSelector)
            m_stepSelector->setCurrentEnum(m_sessionCalibrationType);
        return;
    }
    const bool previousActive = m_completedCalibrationActive;
    const int previousType = m_completedCalibrationType;
    // The reset below discards whatever is on the device, so the completed state is dropped before
    // it and returned only if the reset fails.
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    if (m_stepSelector)
        m_stepSelector->setEnabled(false);
    m_statusTimer->stop();
    VnaAsyncConfigurator *cfg = m_configurator;
    auto job = cfg->enqueueTask([cfg](vna_device *device) {
        const int code = vna_reset_calibration(device);
        // Read before the sync, which makes further device calls possible, so the text belongs to
        // the reset.
        const QString message = lastErrorText(device);
        cfg->syncCalibrationStateOnDevice(device);
        return std::make_pair(code, message);
    });
    std::pair<int, QString> result{1, tr("Unable to reset the calibration")};
    waitFor(cfg, job, &result);
    if (result.first != 0) {
        if (m_stepSelector) {
            m_stepSelector->setCurrentEnum(m_sessionCalibrationType);
            m_stepSelector->setEnabled(true);
        }
        m_completedCalibrationActive = previousActive;
        m_completedCalibrationType = previousType;
        m_stepMeasurementRunning = false;
        reportError(result.first, result.second);
        return;
    }
    // Changed only after the reset has succeeded; until then the failure path uses the old value
    // to put the selector back. The selector stays disabled here, and showStepStatus enables it
    // when a state without a running measurement arrives.
    m_sessionCalibrationType = port;
    buildStepButtons(port, m_stepSelector);
}

// Joins the step's ports with dashes, stopping at the first 0 or after four entries. Ports {1, 2,
// 0, 0} give "1-2" and {2, 0, 0, 0} gives "2"; a leading 0 gives an empty string.
QString CalibrationPanel::stepPortText(const vna_calibration_step &step) const
{
    QStringList ports;
    for (int i = 0; i < 4 && step.ports[i] != 0; ++i)
        ports << QString::number(step.ports[i]);
    return ports.join(QLatin1Char('-'));
}

// Starts a calibration of this type on the device and turns the returned steps into buttons. Given
// a selector, it keeps that widget and replaces only what follows it; without one it clears the
// whole container. Done is disabled until a state shows the required steps measured.
bool CalibrationPanel::buildStepButtons(int type, EnumTextButton *selector)
{
    m_steps.clear();
    m_measuringStepIndex = -1;
    m_activateCalButton->setEnabled(false);
    m_stepsContainer->removeItem(m_activateCalButton);
    if (selector)
        m_stepsContainer->removeItemsAfter(selector);
    else
        m_stepsContainer->clearItems();
    const quint64 generation = m_sessionGeneration;
    VnaAsyncConfigurator *cfg = m_configurator;
    auto job = cfg->enqueueTask([cfg, type, generation](vna_device *device) {
        QVector<vna_calibration_step> steps;
        if (cfg->currentConnectionGeneration() != generation)
            return std::make_tuple(1, steps, QByteArray(ConnectionChanged));
        const vna_calibration_step *array = nullptr;
        uint32_t count = 0;
        const uint32_t unknownThrough = 1;
        const int code =
            vna_initiate_calibration_ex(device, uint32_t(type), 0, &unknownThrough, &array, &count);
        if (code == 0 && array && count > 0) {
            for (uint32_t i = 0; i < count; ++i) {
                // Steps are copied by value on the worker because the array comes from the device
                // library, while the buttons are built later on the GUI thread. Clearing the
                // prompt keeps a borrowed pointer from travelling with the copy.
                vna_calibration_step step = array[i];
                step.prompt = nullptr; // belongs to the session
                steps << step;
            }
        }
        return std::make_tuple(code, steps, lastErrorText(device).toLatin1());
    });
    std::tuple<int, QVector<vna_calibration_step>, QByteArray> result{1, {}, QByteArray()};
    waitFor(cfg, job, &result);
    const QVector<vna_calibration_step> &steps = std::get<1>(result);
    // An empty list is treated as a failure even with code 0, since a page without steps could
    // never be completed.
    if (std::get<0>(result) != 0 || steps.isEmpty()) {
        m_stepInitError = std::get<2>(result).isEmpty() ? stepKeyText("CalibrationStepInitFailed")
                                                        : QString::fromLatin1(std::get<2>(result));
        auto *label = new QLabel(m_stepInitError);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        m_stepsContainer->addItem(label);
        if (selector)
            selector->setEnabled(true);
        reportError(std::get<0>(result), QString::fromLatin1(std::get<2>(result)));
        return false;
    }
    m_steps.resize(steps.size());
    for (int i = 0; i < steps.size(); ++i) {
        const vna_calibration_step &step = steps.at(i);
        const bool isolation = step.measurement_type == 6;
        static const char *const Titles[] = {"CalibrationOpen",    "CalibrationShort",   "CalibrationLoad",
                                             "CalibrationReflect", "CalibrationThrough", "CalibrationLine"};
        // The standard indexes the six titles, so 2 gives Load and 4 gives Through. Values from 6
        // up fall back to the general title instead of reading past the array.
        const QString title =
            isolation ? tr("Isolation")
                      : stepKeyText(step.standard < 6 ? Titles[step.standard] : "CalibrationStandard");
        QString text = title;
        // The port is named only where it tells steps apart. One-port types already show it in the
        // selector, and a through (standard 4) joins ports. In another type, standard 1 on port 2
        // reads "Port 2 Short".
        if (!isolation && type != 0 && type != 1 && step.standard != 4) {
            const QString port = stepPortText(step);
            text = stepKeyText("CalibrationPortStandard").arg(port.size() == 1 ? port : QString(), title);
        }
        auto *button = new CalibrationLabelButton;
        button->setMainText(text);
        button->setProperty("globalIndex", uint(step.index));
        button->setLabelText(isolation ? tr("(Optional)") : tr("Ready"));
        // The busy bar sits in the label line and covers it while the step is measured.
        QProgressBar *bar = createCalibrationProgressBar(button->label(), false);
        // Two numberings meet here: i is the position in m_steps, which the click handler passes
        // on, while step.index is the device's own number, used to start a step and to find its
        // bit in the measured mask.
        m_steps[i] = CalibrationStepEntry{button, bar, text, int(step.index), isolation};
        connect(button, &QPushButton::clicked, this, [this, i] { measureStep(i); });
        m_stepsContainer->addItem(button);
    }
    m_configurator->refreshCalibrationState();
    m_stepsContainer->addItem(m_activateCalButton);
    m_stepsContainer->updatePaging();
    return true;
}

// Starts one step and returns at once, so the window stays responsive during the sweep. The
// outcome of the start comes back through onStepMeasurementFinished, and progress through the
// state updates.
void CalibrationPanel::measureStep(int index)
{
    if (index < 0 || index >= m_steps.size() || m_steps.at(index).globalIndex < 0 || !m_configurator ||
        !m_configurator->isConnected())
        return;
    setStepMeasurementRunning(true);
    m_measuringStepIndex = index;
    for (int i = 0; i < m_steps.size(); ++i) {
        // All steps are locked, not just the chosen one, before the job is queued, so a second
        // click cannot start another measurement. The blank label leaves room for the bar that
        // covers it.
        m_steps.at(i).button->setEnabled(false);
        m_steps.at(i).progress->setVisible(i == index);
    }
    m_steps.at(index).button->setLabelText(QString());
    if (m_stepSelector)
        m_stepSelector->setEnabled(false);
    const quint32 global = quint32(m_steps.at(index).globalIndex);
    const quint64 generation = m_sessionGeneration;
    // The guard is created on the GUI thread and copied into the job. If the panel is gone by the
    // time the result arrives, postToPanel drops it.
    const QPointer<CalibrationPanel> panel(this);
    VnaAsyncConfigurator *cfg = m_configurator;
    cfg->enqueueTask([cfg, global, index, panel, generation](vna_device *device) {
        int code = 1;
        QString message;
        if (cfg->currentConnectionGeneration() != generation) {
            message = tr(ConnectionChanged);
        } else {
            code = vna_start_measurement_step(device, global);
            message = lastErrorText(device);
        }
        postToPanel(panel, [index, code, message](CalibrationPanel *p) {
            p->onStepMeasurementFinished(index, code, message);
        });
    });
}

// Handles the answer to the start request. Code 0 means the step is running, not that it is done,
// so the status timer takes over and the buttons stay locked. Any other code unlocks the page
// again, and an error is reported only if there is a text for it.
void CalibrationPanel::onStepMeasurementFinished(int index, int code, const QString &message)
{
    if (code == 0) {
        if (!m_statusTimer->isActive())
            m_statusTimer->start();
        m_configurator->refreshCalibrationState();
        return;
    }
    setStepMeasurementRunning(false);
    resetStepLabels(QString(), true);
    if (index >= 0 && index < m_steps.size())
        m_steps.at(index).progress->hide();
    if (m_stepSelector)
        m_stepSelector->setEnabled(true);
    if (!message.isEmpty())
        reportError(code, message);
}

// Starting a measurement ends the claim that a completed calibration is in force.
// m_sessionMeasured is set here but not cleared when running turns false, because
// abandonManualSession needs to know that the device was touched. The back button and page exit
// are blocked only while the steps page is showing.
void CalibrationPanel::setStepMeasurementRunning(bool running)
{
    if (running) {
        m_completedCalibrationActive = false;
        m_completedCalibrationType = 8;
        m_sessionMeasured = true;
    }
    m_stepMeasurementRunning = running;
    if (m_stackedWidget->currentWidget() == m_stepsPage) {
        m_stackedWidget->setProperty("UnResponseBackBtnProperty", running);
        Controls::RightPanel::setQStackedWidgetFirstLevelExitBlocked(m_stackedWidget, running);
    }
}

// Hides the bars and gives the steps one common label and enabled state. An empty text picks the
// default for each step, "(Optional)" for isolation and "Ready" for the rest.
void CalibrationPanel::resetStepLabels(const QString &text, bool enabled)
{
    for (const CalibrationStepEntry &e : qAsConst(m_steps)) {
        if (!e.button)
            continue;
        e.progress->hide();
        e.button->setEnabled(enabled);
        e.button->setLabelText(!text.isEmpty() ? text : (e.optional ? tr("(Optional)") : tr("Ready")));
    }
}

// Shows which steps are measured and decides whether Done can be pressed. Bit n of the mask
// belongs to the step with globalIndex n. With required steps 0 to 2 and optional step 3, mask 7
// enables Done, while mask 3 or 11 does not because step 2 is open.
void CalibrationPanel::showMeasuredSteps(quint32 mask)
{
    if (m_steps.isEmpty()) {
        m_activateCalButton->setEnabled(false);
        return;
    }
    bool anyRequired = false;
    bool allRequired = true;
    for (const CalibrationStepEntry &e : qAsConst(m_steps)) {
        if (!e.button)
            continue;
        e.progress->hide();
        // The range check comes before the shift, since shifting a 32-bit value by a negative
        // count or by 32 and more is undefined.
        const bool done = e.globalIndex >= 0 && e.globalIndex < 32 && (mask & (1u << e.globalIndex));
        e.button->setLabelText(done ? tr("Completed") : (e.optional ? tr("(Optional)") : tr("Ready")));
        e.button->setEnabled(true);
        if (!e.optional) {
            anyRequired = true;
            allRequired = allRequired && done;
        }
    }
    // allRequired stays true when no required step was seen, so anyRequired is needed to keep Done
    // off for a list of optional steps alone.
    m_activateCalButton->setEnabled(anyRequired && allRequired);
}

// Ends the session and puts the device back as it was before. The session fields are copied and
// cleared before the device job is queued, so a repeated call finds nothing left to undo and
// returns without touching a connected device.
void CalibrationPanel::abandonManualSession()
{
    m_stepMeasurementRunning = false;
    if (m_configurator)
        m_configurator->setManualCalibrationActive(false);
    const bool kitLoaded = m_sessionKitLoaded;
    const VnaAsyncConfigurator::CalibrationKitInfo kit = m_previousKitInfo;
    const bool measured = m_sessionMeasured;
    const bool rollback = m_rollbackAvailable;
    const QString rollbackPath = m_rollbackFilePath;
    const QString rollbackKit = m_rollbackKitFileName;
    m_sessionKitLoaded = false;
    m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    m_sessionMeasured = false;
    m_rollbackAvailable = false;
    m_rollbackFilePath.clear();
    m_rollbackKitFileName.clear();
    m_statusTimer->stop();
    m_measuringStepIndex = -1;
    m_activateCalButton->setText(tr("Done"));
    m_activateCalButton->setEnabled(false);
    if (m_stepSelector)
        m_stepSelector->setEnabled(true);
    showMeasuredSteps(0);
    if (!m_configurator)
        return;
    if (m_configurator->isConnected()) {
        // Nothing was measured, backed up or loaded, so the device still holds what it had, and a
        // reset would only cost time.
        if (!measured && !rollback && !kitLoaded)
            return;
        VnaAsyncConfigurator *cfg = m_configurator;
        auto job = cfg->enqueueTask([cfg, rollbackPath, rollback, kitLoaded, kit](vna_device *device) {
            QString text;
            int code = 0;
            // With a backup, it is loaded and the kit is not restored separately; a missing backup
            // file is an error and leaves the device alone. Without a backup, the device is reset
            // and the earlier kit, if one was recorded, is loaded again.
            if (rollback && QFileInfo::exists(rollbackPath)) {
                quint32 type = 8;
                code = cfg->loadCalibrationOnDevice(device, rollbackPath, &type);
            } else if (rollback) {
                code = 1;
            } else {
                code = vna_reset_calibration(device);
                if (code == 0 && kitLoaded && !kit.kit.isEmpty()) {
                    const bool ok = restorePreviousCalKit(device, kit, &text);
                    cfg->setCalibrationKitInfo(ok ? kit : VnaAsyncConfigurator::CalibrationKitInfo());
                    code = ok ? 0 : 1;
                }
            }
            const QString message = text.isEmpty() ? lastErrorText(device) : text;
            cfg->syncCalibrationStateOnDevice(device);
            return std::make_pair(code, message);
        });
        std::pair<int, QString> result{1, QString()};
        waitFor(cfg, job, &result);
        if (result.first != 0) {
            // The reload failed but the file is still there, so it is kept as the stored
            // calibration and announced as available instead of being lost with the session.
            if (rollback && QFileInfo::exists(rollbackPath)) {
                m_toggleCachePath = rollbackPath;
                m_configurator->refreshIsolationSource(rollbackPath, false, rollbackKit);
                emit storedCalibrationAvailabilityChanged(true);
            }
            reportError(result.first, result.second);
        } else {
            if (rollback)
                m_configurator->refreshIsolationSource(rollbackPath, true, rollbackKit);
            m_configurator->refreshCalibrationState();
        }
    } else if (rollback && QFileInfo::exists(rollbackPath)) {
        // Nothing can be loaded without a connection, so the backup is only registered as the
        // source, with the same arguments as after a successful restore.
        m_configurator->refreshIsolationSource(rollbackPath, true, rollbackKit);
    }
}

// Finalizes the measured steps and waits for the result. On success the new calibration becomes
// the completed one and the backup is removed; on failure the session ends through the page change
// and the backup is put back.
void CalibrationPanel::onActivateCalibration()
{
    if (!m_configurator || !m_configurator->isConnected() || m_sessionCalibrationType == 8)
        return;
    m_activateCalButton->setText(tr("Calibrating"));
    m_activateCalButton->setEnabled(false);
    VnaAsyncConfigurator *cfg = m_configurator;
    const int type = m_sessionCalibrationType;
    const quint64 generation = m_sessionGeneration;
    const QString active = activeCalibrationFilePath();
    auto job = cfg->enqueueTask([cfg, type, generation, active](vna_device *device) {
        if (cfg->currentConnectionGeneration() != generation) {
            VnaAsyncConfigurator::CalibrationFinalizeResult r;
            r.status = 1;
            r.errorMessage = QString::fromLatin1(ConnectionChanged);
            return r;
        }
        const VnaAsyncConfigurator::CalibrationFinalizeResult result =
            cfg->finalizeManualCalibration(device, quint32(type), active, type == 5);
        cfg->syncCalibrationStateOnDevice(device);
        return result;
    });
    VnaAsyncConfigurator::CalibrationFinalizeResult result;
    result.status = 1;
    waitFor(cfg, job, &result);
    m_activateCalButton->setText(tr("Done"));
    if (result.status != 0) {
        m_activateCalButton->setEnabled(true);
        reportError(result.status, result.errorMessage);
        // Refused (singular error terms, a lost connection, a file that could not be kept): none
        // of it is in force. Leaving the steps page ends the session and puts back the calibration
        // that was active before it, and the page says why.
        m_stackedWidget->setCurrentWidget(m_manualPage);
        showNotice(tr("The calibration was not activated: %1").arg(result.errorMessage));
        return;
    }
    const bool hadRollback = m_rollbackAvailable;
    const QString rollback = m_rollbackFilePath;
    m_completedCalibrationActive = true;
    m_completedCalibrationType = type;
    // These flags have to be cleared before the switch to the manual page at the end. Leaving the
    // steps page ends the session, and with a rollback still marked available it would load the
    // old calibration over the new one.
    m_sessionMeasured = m_stepMeasurementRunning = m_rollbackAvailable = false;
    m_sessionKitLoaded = false;
    m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
    m_activeCalibrationOrigin = 1;
    m_activeCalibrationType = type;
    const QString base = buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(type),
                                                  CalibrationFileOrigin::ManualCalibration,
                                                  cfg->requestedConfig(), QDateTime::currentDateTime());
    // Only a file that really exists is registered as the source. Without one, and if there was a
    // backup, the reconnect state is cleared, because the backup it may refer to is deleted next.
    if (!result.calibrationFile.isEmpty() && QFileInfo::exists(result.calibrationFile))
        cfg->refreshIsolationSource(result.calibrationFile, true, base + QStringLiteral(".cal"));
    else if (hadRollback)
        cfg->clearCalibrationReconnectState();
    // Both paths are cleaned before comparing, so that a different spelling of the same path does
    // not delete the file that was just finalized.
    if (!rollback.isEmpty() && QDir::cleanPath(rollback) != QDir::cleanPath(result.calibrationFile))
        QFile::remove(rollback);
    m_rollbackFilePath.clear();
    m_rollbackKitFileName.clear();
    cfg->setManualCalibrationActive(false);
    cfg->refreshCalibrationState();
    emit calibrationApplied(base);
    m_stackedWidget->setCurrentWidget(m_manualPage);
}

// Asks for a fresh state while connected, and stops the timer once the connection is gone, since
// no state would then arrive to stop it.
void CalibrationPanel::checkCalibrationStatus()
{
    if (m_configurator && m_configurator->isConnected())
        m_configurator->refreshCalibrationState();
    else if (m_statusTimer->isActive())
        m_statusTimer->stop();
}

// Applies a device state to the step buttons. It also sets m_measuringStepIndex, which
// showStepProgress uses to choose the bar, so for a given state this has to run first.
void CalibrationPanel::showStepStatus(const VnaAsyncConfigurator::CalibrationState &state)
{
    using Phase = VnaAsyncConfigurator::CalibrationPhase;
    const bool measuring = state.phase == Phase::Measuring;
    // Limited to the steps page because a running measurement also clears the completed
    // calibration, which a state arriving on another page must not do.
    if (m_stackedWidget->currentWidget() == m_stepsPage)
        setStepMeasurementRunning(measuring);
    const quint32 mask = state.measuredStepMask;
    if (measuring) {
        m_measuringStepIndex = -1;
        for (int i = 0; i < m_steps.size(); ++i) {
            const CalibrationStepEntry &e = m_steps.at(i);
            const bool current = e.globalIndex == int(state.currentStep);
            if (current)
                m_measuringStepIndex = i;
            e.button->setEnabled(false);
            const bool done = e.globalIndex >= 0 && e.globalIndex < 32 && (mask & (1u << e.globalIndex));
            e.button->setLabelText(current      ? tr("Measuring...")
                                   : done       ? tr("Completed")
                                   : e.optional ? tr("(Optional)")
                                                : tr("Ready"));
        }
        if (m_stepSelector)
            m_stepSelector->setEnabled(false);
        m_activateCalButton->setEnabled(false);
        // Returns with the timer still running, so the measurement continues to be followed; the
        // timer stops further down, once a state is idle or in error.
        return;
    }
    // Phases numbered above Error leave the buttons, the selector and the timer as they are.
    if (int(state.phase) > int(Phase::Error))
        return;
    if (state.phase == Phase::Error) {
        for (const CalibrationStepEntry &e : qAsConst(m_steps)) {
            e.progress->hide();
            e.button->setEnabled(true);
            e.button->setLabelText(tr("Error"));
        }
        m_activateCalButton->setEnabled(false);
    } else {
        showMeasuredSteps(mask);
    }
    if (m_stepSelector)
        m_stepSelector->setEnabled(true);
    if (m_statusTimer->isActive())
        m_statusTimer->stop();
}

// Draws progress on the step being measured and hides the other bars. Sequence numbers are
// compared only within one connection generation; a new generation starts again from 0, or its
// first low numbers would be rejected as old.
void CalibrationPanel::showStepProgress(const VnaAsyncConfigurator::CalibrationState &state)
{
    if (state.connectionGeneration != m_stepProgressGeneration) {
        m_stepProgressGeneration = state.connectionGeneration;
        m_stepProgressSequence = 0;
    }
    if (state.progressValid) {
        // An equal number is accepted, so the same progress can be drawn again; after 7, another 7
        // passes and a 6 is dropped.
        if (state.progressSequence < m_stepProgressSequence)
            return; // older than what is shown
        m_stepProgressSequence = state.progressSequence;
    }
    const bool measuring = state.phase == VnaAsyncConfigurator::CalibrationPhase::Measuring;
    for (int i = 0; i < m_steps.size(); ++i) {
        const CalibrationStepEntry &e = m_steps.at(i);
        if (!e.progress)
            continue;
        const bool shown = measuring && i == m_measuringStepIndex;
        e.progress->setVisible(shown);
        if (!shown)
            continue;
        e.button->setLabelText(QString());
        if (state.progressValid && (state.progressState == 1 || state.progressState == 2)) {
            e.progress->setRange(0, 100);
            // Held at 99 because the end of a step is told by the phase and the mask, not by the
            // percentage: a reported 100 shows as 99 until the state changes.
            e.progress->setValue(qBound(0, int(state.progressPercent), 99));
            e.progress->setFormat(tr("Measuring %p%"));
        } else {
            // A range of 0 to 0 makes QProgressBar show its moving busy indicator, used while
            // there is no valid percentage.
            e.progress->setRange(0, 0);
            e.progress->setFormat(tr("Measuring..."));
        }
    }
}
