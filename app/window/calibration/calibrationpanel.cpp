/*
 * Builds the calibration side-menu page as a stack of pages and keeps its controls in step with
 * the instrument. The constructor creates the widgets first and only then subscribes to the
 * configurator, since the handlers touch widgets without checking most of them. From there,
 * control arrives by signals: connection changes feed the capabilities query, whose answer
 * rebuilds the menu, and calibration state changes go through applyCalibrationState, which sets
 * labels and enabled flags. Electronic calibration runs in its own controller, whose signals are
 * mapped onto the same widgets. Page changes matter too: leaving the steps page can abandon a
 * manual session.
 */
#include "calibration/calibrationpanel.h"

#include "calibration/calibrationpanelwidgets.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/portextensionpanel.h"
#include "controls/pagedmenuwidget.h"
#include "controls/rightpanel.h"
#include "runtime/startupstate.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shown on the kit button until a calibration state names a file, and again when a state's file
// path is blank.
constexpr const char *DefaultKitFileName = "default_calkit_PKX-9W.calkit";

// Creates a page, appends it to the stack and hands its layout back through `layout`, which must
// not be null. The layout belongs to the page and the page to the stack, so callers delete
// neither. The page's index follows from the order of calls, and other code relies on that: see
// setupUi.
QWidget *addCalibrationPage(QStackedWidget *stack, const char *name, QVBoxLayout **layout, int spacing = 3)
{
    auto *w = new QWidget(stack);
    w->setObjectName(QLatin1String(name));
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    stack->addWidget(w);
    return w;
}

CalibrationLabelButton *newLabelButton(QWidget *parent, const char *name, const QString &text,
                                       const QString &label)
{
    auto *button = new CalibrationLabelButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setMainText(text);
    button->setLabelText(label);
    return button;
}

} // namespace

// Keeps the raw transport pointer without owning it, so the transport must outlive this object or
// at least its last call. A null transport is accepted and makes request() return false.
CalibrationCapabilitiesQuery::CalibrationCapabilitiesQuery(
    IDeviceConfigurationTransport *transport,
    std::function<void(const DeviceCalibrationCapabilities &)> callback)
    : m_transport(transport), m_callback(std::move(callback))
{
}

// Returns true if the transport accepted the question, not when the answer is there. Without a
// connection, or while an earlier question is still open, nothing is sent. Once an answer has
// arrived, another call asks again.
bool CalibrationCapabilitiesQuery::request()
{
    if (!m_transport || !m_transport->isConnected() || m_pending)
        return false;
    // Set before the call, because an answer delivered inside queryCalibrationCapabilities clears
    // the flag. Setting it afterwards would leave the query pending for an answer that has already
    // come, and block later requests.
    m_pending = true;
    // The connection's number at the time of asking, copied by value. If a question goes out at 0
    // and the link drops, the counter becomes 1, and a late answer carrying 0 is discarded even if
    // the instrument is connected again.
    const quint64 generation = *m_generation;
    // Weak, so that a callback still held by the transport doesn't keep the counter alive. Once
    // the query is destroyed lock() gives null, and the callback returns before it touches `this`.
    std::weak_ptr<quint64> current = m_generation;
    const bool asked = m_transport->queryCalibrationCapabilities(
        [this, generation, current](const DeviceCalibrationCapabilities &capabilities) {
            const std::shared_ptr<quint64> now = current.lock();
            if (!now || *now != generation)
                return; // from before a disconnection, or the query is gone
            // Cleared before the callback runs, so the callback may call request() again.
            m_pending = false;
            // The link may be down before onConnectionChanged has been told; such an answer is
            // dropped as well.
            if (m_transport->isConnected())
                m_callback(capabilities);
        });
    // A refused question gets no answer to clear the flag, so it is cleared here and a later
    // request() can try again.
    if (!asked)
        m_pending = false;
    return asked;
}

// Must be told of both directions: a loss invalidates the open question, a new connection asks a
// fresh one.
void CalibrationCapabilitiesQuery::onConnectionChanged(bool connected)
{
    if (!connected) {
        // Makes the answer to any open question stale. m_pending has to be cleared along with it,
        // because that answer now returns before it would clear the flag, and the request for the
        // next connection would be refused.
        ++*m_generation;
        m_pending = false;
        return;
    }
    request();
}

// ---- Construction -----------------------------------------------------------------------------

CalibrationPanel::CalibrationPanel(VnaAsyncConfigurator *configurator, QWidget *parent)
    : QWidget(parent), m_configurator(configurator)
{
    setObjectName(QStringLiteral("CalibrationPanel"));
    m_transport = new VnaDeviceConfigurationTransport(configurator, this);
    // Only created here, not yet asked: rebuildMenu uses the menu button, which doesn't exist
    // until setupUi has run.
    m_capabilitiesQuery = std::make_unique<CalibrationCapabilitiesQuery>(
        m_transport, [this](const DeviceCalibrationCapabilities &c) { rebuildMenu(c); });
    setupUi();
    // Without a configurator the pages still exist and can be shown, but no instrument signal is
    // connected.
    if (!m_configurator)
        return;
    connect(m_configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
            [this] { updateManualControlsEnabled(); });
    // The signal above reports changes only, so the starting state is read once by hand.
    updateManualControlsEnabled();
    connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this, [this](bool connected) {
        m_capabilitiesQuery->onConnectionChanged(connected);
        updateManualControlsEnabled();
        if (!connected && m_stackedWidget->currentWidget() == m_stepsPage)
            setStepMeasurementRunning(false);
        // After a reconnection, polling resumes if the steps page is still open with a measured
        // session. The refresh fetches the state at once instead of waiting for the timer's first
        // 250 ms.
        if (connected && m_stepsPageActive && m_sessionMeasured) {
            if (!m_statusTimer->isActive())
                m_statusTimer->start();
            m_configurator->refreshCalibrationState();
        }
    });
    connect(m_configurator, &VnaAsyncConfigurator::calibrationStateChanged, this,
            [this] { applyCalibrationState(m_configurator->calibrationState()); });
    connect(m_configurator, &VnaAsyncConfigurator::appliedConfigChanged, this,
            &CalibrationPanel::onAppliedConfigChanged);
    // An instrument that was connected before the panel was built sends no connectionStateChanged,
    // so the two questions a new connection would raise are asked here.
    if (m_configurator->isConnected()) {
        m_capabilitiesQuery->request();
        m_configurator->refreshCalibrationState();
    }
}

// The controller is deleted by hand while the panel's members are still valid. Left to QObject's
// child cleanup, it would go after the CalibrationPanel part had been destroyed. Deleting a child
// removes it from its parent, so it isn't deleted twice.
CalibrationPanel::~CalibrationPanel()
{
    delete m_electronicCalibration;
    m_electronicCalibration = nullptr;
}

// The order matters: pages first, then the controller and timers, then the connections between
// them. The page-change handlers are connected after all pages have been added, because the stack
// emits currentChanged for the first one while the panel is still half built.
void CalibrationPanel::setupUi()
{
    resize(248, 529);
    setWindowTitle(tr("Form"));
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("m_stackedWidget"));
    outer->addWidget(m_stackedWidget);
    // The main page must be built first, because ReturnPageIndexProperty is set to 0 on other
    // pages and index 0 is whichever page was added first. Inserting a page before it would
    // redirect them.
    buildMainPage();
    buildManualPage();
    buildStepsPage();
    buildElectricPage();

    Controls::RightPanel::setQStackedWidgetResetOnFirstLevelExit(m_stackedWidget);
    m_electronicCalibration = new ElectronicCalibrationController(m_configurator, this);
    m_statusTimer = new QTimer(this);
    // Not started here; the connection handler in the constructor is one place that starts it, for
    // a measured session.
    m_statusTimer->setInterval(250);
    connect(m_statusTimer, &QTimer::timeout, this, &CalibrationPanel::checkCalibrationStatus);

    const QString session = sessionDirectoryPath();
    const QString cache = session.isEmpty()
                              ? QString()
                              : QDir(session).filePath(QStringLiteral("calibration_toggle_cache.cal"));
    // Picks up a cache file already present in the session directory. The path is kept only if the
    // file exists, so a non-empty m_toggleCachePath can stand for "there is a cache" in
    // applyCalibrationState.
    if (!cache.isEmpty() && QFileInfo::exists(cache))
        m_toggleCachePath = cache;
    connectMainPages();
    connectElectronicCalibration();
    m_portExtensionPanel = new PortExtensionPanel(m_configurator, m_stackedWidget);
    m_stackedWidget->addWidget(m_portExtensionPanel);
    m_portExtensionPanel->setProperty("ReturnPageIndexProperty", 0);
    m_portExtensionButton->setLabelText(m_portExtensionPanel->refreshStatus());
    // Stays disabled until applyCalibrationState finds a calibration present and no measurement
    // running.
    m_portExtensionButton->setEnabled(false);
    connect(m_portExtensionPanel, &PortExtensionPanel::statusChanged, m_portExtensionButton,
            &LabelButton::setLabelText);
    connect(m_portExtensionButton, &QAbstractButton::clicked, this,
            [this] { m_stackedWidget->setCurrentWidget(m_portExtensionPanel); });

    connect(m_activateCalButton, &QPushButton::clicked, this, &CalibrationPanel::onActivateCalibration);
    // Both slots hang on the same signal and run in the order they are connected, so the manual
    // session is settled before leaveElectricPage runs.
    connect(m_stackedWidget, &QStackedWidget::currentChanged, this, &CalibrationPanel::onPageChanged);
    connect(m_stackedWidget, &QStackedWidget::currentChanged, this, &CalibrationPanel::leaveElectricPage);

    // Created last on purpose: updateManualControlsEnabled takes a non-null m_presenceTimer as the
    // sign that the presence check may be called.
    m_presenceTimer = new QTimer(this);
    m_presenceTimer->setInterval(1000);
    connect(m_presenceTimer, &QTimer::timeout, this, &CalibrationPanel::refreshCalibrationUnitPresence);
    m_presenceTimer->start();
    // The timer's first tick comes after a full second; this gives the page its state right away.
    refreshCalibrationUnitPresence();
    m_stackedWidget->setCurrentWidget(m_mainPage);
}

// Correction, electric calibration and saving start disabled, as nothing is known about the
// instrument yet. Loading stays enabled until updateManualControlsEnabled decides.
void CalibrationPanel::buildMainPage()
{
    QVBoxLayout *mainLayout = nullptr;
    m_mainPage = addCalibrationPage(m_stackedWidget, "m_mainPage", &mainLayout);
    m_activeCalLabel = newLabelButton(m_mainPage, "m_activeCalLabel", tr("Correction"), tr("OFF"));
    m_activeCalLabel->setCheckable(true);
    m_activeCalLabel->setEnabled(false);
    m_electricCalButton = new QPushButton(tr("Electric Cal"), m_mainPage);
    m_electricCalButton->setObjectName(QStringLiteral("m_electricCalButton"));
    m_electricCalButton->setEnabled(false);
    m_manualCalButton = new QPushButton(tr("Manual Cal"), m_mainPage);
    m_manualCalButton->setObjectName(QStringLiteral("m_manualCalButton"));
    m_saveMeasurementButton = new QPushButton(tr("Save CAL"), m_mainPage);
    m_saveMeasurementButton->setObjectName(QStringLiteral("m_saveMeasurementButton"));
    m_saveMeasurementButton->setCheckable(true);
    m_saveMeasurementButton->setEnabled(false);
    m_loadMeasurementButton = new QPushButton(tr("Load CAL"), m_mainPage);
    m_loadMeasurementButton->setObjectName(QStringLiteral("m_loadMeasurementButton"));
    m_loadMeasurementButton->setCheckable(true);
    m_portExtensionButton = newLabelButton(m_mainPage, "m_portExtensionButton", tr("Port Ext."), QString());
    m_resetButton = new QPushButton(tr("Reset"), m_mainPage);
    m_resetButton->setObjectName(QStringLiteral("m_resetButton"));
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_activeCalLabel, m_electricCalButton, m_manualCalButton, m_saveMeasurementButton,
             m_loadMeasurementButton, m_portExtensionButton, m_resetButton}) {
        // The height applies to widgets that are QPushButtons; for others the cast gives null and
        // they keep their own minimum.
        if (qobject_cast<QPushButton *>(w))
            w->setMinimumHeight(40);
        mainLayout->addWidget(w);
    }
    mainLayout->addStretch();
}

// The menu button gets no entries here. connectMainPages adds the initial ones, and rebuildMenu
// replaces them once the instrument has answered.
void CalibrationPanel::buildManualPage()
{
    QVBoxLayout *manualLayout = nullptr;
    m_manualPage = addCalibrationPage(m_stackedWidget, "m_manualPage", &manualLayout);
    m_calibrationMenuButton = new CalibrationMenuButton(m_manualPage);
    m_calibrationMenuButton->setObjectName(QStringLiteral("m_calibrationMenuButton"));
    m_calibrationMenuButton->setText(tr("Calibration"));
    m_calibrationMenuButton->setMinimumHeight(40);
    m_currentCalKitLabel = newLabelButton(m_manualPage, "m_currentCalKitLabel", tr("Load Kit"),
                                          QLatin1String(DefaultKitFileName));
    manualLayout->addWidget(m_calibrationMenuButton);
    manualLayout->addWidget(m_currentCalKitLabel);
    manualLayout->addStretch();
}

// Builds just the empty frame for the steps; the overload taking a type is separate.
void CalibrationPanel::buildStepsPage()
{
    QVBoxLayout *stepsLayout = nullptr;
    m_stepsPage = addCalibrationPage(m_stackedWidget, "m_stepsPage", &stepsLayout, 0);
    m_stepsContainer = new Controls::PagedMenuWidget(m_stepsPage);
    m_stepsContainer->setObjectName(QStringLiteral("m_stepsContainer"));
    stepsLayout->addWidget(m_stepsContainer);
    // A child of the paged container but in no layout yet, hence hidden and disabled: shown now,
    // it would lie on top of the container at its default position.
    m_activateCalButton = new QPushButton(tr("Done"), m_stepsContainer);
    m_activateCalButton->setObjectName(QStringLiteral("m_activateCalButton"));
    m_activateCalButton->setMinimumHeight(40);
    m_activateCalButton->setEnabled(false);
    m_activateCalButton->hide();
}

void CalibrationPanel::buildElectricPage()
{
    QVBoxLayout *electricLayout = nullptr;
    m_electricPage = addCalibrationPage(m_stackedWidget, "m_electricPage", &electricLayout);
    m_electricPage->setProperty("ReturnPageIndexProperty", 0);
    m_electricKitInfoButton =
        newLabelButton(m_electricPage, "m_electricKitInfoButton", tr("Kit Info"), QStringLiteral("-"));
    m_electricSoltButton = newLabelButton(m_electricPage, "m_electricSoltButton", tr("SOLT"), tr("Ready"));
    m_electricSoltButton->setCheckable(true);
    m_electricIsolationButton =
        newLabelButton(m_electricPage, "m_electricIsolationButton", tr("Isolation"), tr("(Optional)"));
    m_electricIsolationButton->setCheckable(true);
    m_electricIsolationButton->setEnabled(false);
    m_electricOnePortButton =
        newLabelButton(m_electricPage, "m_electricOnePortButton", tr("1 SOL"), tr("Ready"));
    m_electricOnePortButton->setCheckable(true);
    // Each bar is created inside its button's label, so it appears within the button and goes away
    // with it, and the layout below needs no entry for it.
    m_soltProgressBar = createCalibrationProgressBar(m_electricSoltButton->label(), true);
    m_onePortProgressBar = createCalibrationProgressBar(m_electricOnePortButton->label(), true);
    m_isolationProgressBar = createCalibrationProgressBar(m_electricIsolationButton->label(), true);
    for (QWidget *w : std::initializer_list<QWidget *>{m_electricKitInfoButton, m_electricSoltButton,
                                                       m_electricIsolationButton, m_electricOnePortButton})
        electricLayout->addWidget(w);
    electricLayout->addStretch();
}

void CalibrationPanel::connectMainPages()
{
    // toggled also fires when code changes the check state, so setChecked on this button needs a
    // signal blocker unless the handler is meant to run.
    connect(m_activeCalLabel, &QAbstractButton::toggled, this, &CalibrationPanel::onCalibrationEffectToggled);
    // The first argument is the calibration type passed on to onCalibrationMenuItemClicked. Until
    // the capabilities are known, all three types are offered; keep ids and texts the same as in
    // rebuildMenu.
    m_calibrationMenuButton->addMenuItem(5, tr("2Port SOLT"));
    m_calibrationMenuButton->addMenuItem(0, tr("1Port SOL"));
    m_calibrationMenuButton->addMenuItem(6, tr("2 Ports Through"));
    // Queued, so the handler runs from the event loop after the menu button has finished emitting,
    // and not inside its click handling.
    connect(m_calibrationMenuButton, &CalibrationMenuButton::menuItemClicked, this,
            &CalibrationPanel::onCalibrationMenuItemClicked, Qt::QueuedConnection);
    connect(m_currentCalKitLabel, &QAbstractButton::clicked, this, &CalibrationPanel::onLoadKit);
    connect(m_manualCalButton, &QPushButton::clicked, this,
            [this] { m_stackedWidget->setCurrentWidget(m_manualPage); });
    connect(m_electricCalButton, &QPushButton::clicked, this,
            [this] { m_stackedWidget->setCurrentWidget(m_electricPage); });
    connect(m_saveMeasurementButton, &QPushButton::clicked, this, &CalibrationPanel::onSaveMeasurement);
    connect(m_loadMeasurementButton, &QPushButton::clicked, this, &CalibrationPanel::onLoadMeasurement);
    connect(m_resetButton, &QPushButton::clicked, this, &CalibrationPanel::onResetClicked);
}

void CalibrationPanel::connectElectronicCalibration()
{
    // The electronic calibration page.
    connect(m_electricKitInfoButton, &QAbstractButton::clicked, this,
            &CalibrationPanel::showCalibrationUnitInformation);
    connect(m_electricSoltButton, &QAbstractButton::clicked, this,
            &CalibrationPanel::startElectronicSoltCalibration);
    // One-port calibration shares the SOLT button's path: it records the request, clicks that
    // button and resets the request. click() runs the connected slot before it returns, so the
    // request must be set beforehand and is no longer needed afterwards. A disabled SOLT button
    // ignores click(), in which case m_quickRequestAccepted stays false from here.
    connect(m_electricOnePortButton, &QAbstractButton::clicked, this, [this] {
        if (!m_configurator || m_configurator->isCalibrationBusy()) {
            // The click has already checked this checkable button, so a refusal has to take the
            // check mark back.
            m_electricOnePortButton->setChecked(false);
            return;
        }
        m_stackedWidget->setCurrentWidget(m_electricPage);
        m_quickRequestAccepted = false;
        m_quickRequest = OnePortSolt;
        m_electricSoltButton->click();
        // Back to 0, the value of AutomaticSolt, so that the next direct click on the SOLT button
        // isn't taken for a one-port request.
        m_quickRequest = 0;
        updateElectronicCalibrationQuickState();
    });
    // The lambda drops the bool result, which is of no use to a click.
    connect(m_electricIsolationButton, &QAbstractButton::clicked, this,
            [this] { startElectronicIsolation(); });
    connect(m_electronicCalibration, &ElectronicCalibrationController::measurementAboutToChange, this,
            &CalibrationPanel::liveTraceResetForCalibrationRequested);
    connect(m_electronicCalibration, &ElectronicCalibrationController::operationFinished, this,
            &CalibrationPanel::refreshCalibrationUnitPresence, Qt::QueuedConnection);
    // Queued, so the panel reacts after the controller has returned from the code that emitted.
    // The text is passed on before the state is handled, so listeners have it when the buttons
    // change.
    connect(
        m_electronicCalibration, &ElectronicCalibrationController::stateChanged, this,
        [this](ElectronicCalibrationController::State state, const QString &detail) {
            emit electronicCalibrationStateText(detail);
            onElectronicCalibrationStateChanged(int(state));
        },
        Qt::QueuedConnection);
    connect(m_electronicCalibration, &ElectronicCalibrationController::progressChanged, this,
            &CalibrationPanel::onElectronicCalibrationProgress, Qt::QueuedConnection);
    connect(m_electronicCalibration, &ElectronicCalibrationController::kitInfoReady, this,
            [this](const QString &model) {
                m_electricKitInfoButton->setLabelText(model.trimmed().isEmpty() ? QStringLiteral("-")
                                                                                : model.trimmed());
            });
    connect(m_electronicCalibration, &ElectronicCalibrationController::kitDetailsReady, this,
            &CalibrationPanel::onKitDetailsReady);
    connect(m_electronicCalibration, &ElectronicCalibrationController::temperatureStatusReady, this,
            &CalibrationPanel::onTemperatureStatusReady);
    // During a preset the failure dialog is held back.
    connect(m_electronicCalibration, &ElectronicCalibrationController::failed, this,
            [this](const QString &message) {
                if (!m_presetInProgress)
                    showCalibrationMessageDialog(this, tr("Electronic Calibration"), message, 5, QString(),
                                                 QString(), 520, 680);
            });
    // Records origin 2 together with the type. A later state of the same type keeps the pair,
    // while another type or the default calibration resets the origin to 0 in
    // applyCalibrationState. After activation with type 5, for example, a state of type 5 keeps
    // origin 2 and one of type 0 clears it.
    connect(m_electronicCalibration, &ElectronicCalibrationController::calibrationActivatedOnDevice, this,
            [this](int type) {
                m_activeCalibrationOrigin = 2;
                m_activeCalibrationType = type;
                updateElectronicCalibrationQuickState();
            });
    connect(m_electronicCalibration, &ElectronicCalibrationController::calibrationActivated, this,
            &CalibrationPanel::onElectronicCalibrationActivated);
}

// A failed query leaves the present menu alone, so the user isn't left without entries. Otherwise
// the list is cleared first, because adding to the old one would show types twice. The one-port
// entry depends on the instrument; the other two are added regardless.
void CalibrationPanel::rebuildMenu(const DeviceCalibrationCapabilities &capabilities)
{
    if (!capabilities.querySucceeded)
        return;
    m_calibrationMenuButton->clearMenuItems();
    m_calibrationMenuButton->addMenuItem(5, tr("2Port SOLT"));
    if (capabilities.oslSupported)
        m_calibrationMenuButton->addMenuItem(0, tr("1Port SOL"));
    m_calibrationMenuButton->addMenuItem(6, tr("2 Ports Through"));
}

// Loading needs only an idle instrument state, while starting a manual calibration also needs a
// connection. Page flags are read here too, so call this again whenever a page is enabled or
// disabled.
void CalibrationPanel::updateManualControlsEnabled()
{
    const bool busy = m_configurator && m_configurator->isCalibrationBusy();
    m_loadMeasurementButton->setEnabled(!busy && m_mainPage->isEnabled());
    m_calibrationMenuButton->setEnabled(m_configurator && m_configurator->isConnected() && !busy &&
                                        m_manualPage->isEnabled());
    if (m_presenceTimer)
        refreshCalibrationUnitPresence();
}

void CalibrationPanel::onPageChanged(int index)
{
    QWidget *current = m_stackedWidget->widget(index);
    if (current != m_stepsPage)
        m_stepsContainer->resetToFirstPage();
    // Leaving the steps page keeps the session only if its calibration is active and no rollback
    // is open. An unfinished session, or a finished one with m_rollbackAvailable still set, is
    // abandoned.
    if (m_stepsPageActive && current != m_stepsPage && (!m_completedCalibrationActive || m_rollbackAvailable))
        abandonManualSession();
    // Updated last, since the test above needs the value from before the change.
    m_stepsPageActive = current == m_stepsPage;
}

void CalibrationPanel::showNotice(const QString &text)
{
    showCalibrationMessageDialog(this, tr("Calibration"), text, 5, QString(), QString(), 520, 680);
}

// Emits the configurator's own signal, so panel errors reach the same listeners as device errors.
// Without a configurator the error is dropped.
void CalibrationPanel::reportError(int code, const QString &text)
{
    if (m_configurator)
        emit m_configurator->errorOccurred(code, text);
}

// ---- Calibration state ------------------------------------------------------------------------

void CalibrationPanel::applyCalibrationState(const VnaAsyncConfigurator::CalibrationState &state)
{
    // A disconnected state carries nothing to show; the page keeps the last values.
    if (!state.connected)
        return;
    const int type = int(state.type);
    // Type 8 without the default flag leaves the remembered origin and type alone, so they survive
    // while correction is switched off. With 5 remembered, the sequence 8, 5 changes nothing,
    // whereas 0 replaces it.
    if (state.defaultCalibration || (type != 8 && type != m_activeCalibrationType)) {
        m_activeCalibrationOrigin = 0;
        m_activeCalibrationType = type;
    }
    m_displayedCalibrationType = type;
    const bool measuring = state.phase == VnaAsyncConfigurator::CalibrationPhase::Measuring;
    m_activeCalLabel->setLabelText(calibrationKitTypeLabel(type));
    const CalibrationStatusDisplay status =
        describeCalibrationStatus(type, state.defaultCalibration, state.hasIsolation, state.isolationSource,
                                  !m_toggleCachePath.isEmpty());
    setPortExtensionEnabled(status.calibrationPresent && !measuring);
    // While a toggle is under way the switch is left alone, so an intermediate state can't flip it
    // back under the user.
    if (!m_correctionToggleBusy) {
        if (type != 8 && !m_toggleCachePath.isEmpty() && !state.defaultCalibration)
            deleteToggleCache(); // a new calibration replaced the one that was switched off
        // Worked out again, because deleteToggleCache may have changed m_toggleCachePath since the
        // first call.
        const CalibrationStatusDisplay d =
            describeCalibrationStatus(type, state.defaultCalibration, state.hasIsolation,
                                      state.isolationSource, !m_toggleCachePath.isEmpty());
        // Without the blocker, setChecked would emit toggled and run onCalibrationEffectToggled as
        // if the user had clicked.
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(d.correctionOn);
        m_activeCalLabel->setLabelText(d.effectText);
        m_activeCalLabel->setEnabled(d.toggleEnabled);
    }
    m_saveMeasurementButton->setEnabled(type != 8 && !state.defaultCalibration && !measuring);
    const QString kitPath = state.activeCalibrationFile.trimmed();
    setLabelTextOrUnknown(m_currentCalKitLabel, kitPath.isEmpty() ? QLatin1String(DefaultKitFileName)
                                                                  : QFileInfo(kitPath).fileName());
    // Must follow setLabelTextOrUnknown, which clears the tooltip. The button shows the file name,
    // the tooltip the whole path.
    m_currentCalKitLabel->setToolTip(kitPath);
    if (!m_steps.isEmpty()) {
        showStepStatus(state);
        showStepProgress(state);
    }
    // Last, so the quick page is told after the members above have their new values.
    updateElectronicCalibrationQuickState();
}

void CalibrationPanel::setLabelTextOrUnknown(CalibrationLabelButton *button, const QString &text)
{
    if (!button)
        return;
    const QString trimmed = text.trimmed();
    button->setLabelText(trimmed.isEmpty() ? tr("Unknown") : trimmed);
    button->setProperty("multilineLabel", false);
    button->setToolTip(QString());
}

void CalibrationPanel::setPortExtensionEnabled(bool enabled)
{
    if (m_portExtensionButton)
        m_portExtensionButton->setEnabled(enabled);
}

void CalibrationPanel::onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &cfg)
{
    const bool enabled = cfg.mode != VnaAsyncConfigurator::Mode::PowerSweep;
    // The kit button is listed besides its page, so it carries a flag of its own. The null check
    // allows for widgets that don't exist.
    for (QWidget *w : {static_cast<QWidget *>(m_portExtensionPanel), m_mainPage, m_electricPage, m_manualPage,
                       m_stepsPage, static_cast<QWidget *>(m_currentCalKitLabel)})
        if (w)
            w->setEnabled(enabled);
    // Must come after the loop, because it reads the pages' enabled flags. Without it, a load
    // button disabled during a power sweep would stay so after the page came back.
    updateManualControlsEnabled();
}
