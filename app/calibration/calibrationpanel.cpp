/*
 * Drives the calibration pages of a network analyzer: switching correction, saving and loading
 * calibrations, and running manual or electronic calibration. Device work goes through
 * VnaAsyncConfigurator::enqueueTask(); a caller either blocks on the returned future with
 * waitFor() or lets the job post its result back with postToPanel(). A manual session first backs
 * up the calibration in use to a rollback file, then loads a kit, builds one button per step, and
 * ends in onActivateCalibration() or abandonManualSession(). Device status arrives through
 * applyCalibrationState(), which sets the switch, the step labels and the Done button. Calibration
 * type 8 stands for no calibration throughout, and the connection generation noted at session
 * start keeps the session's jobs from acting on a later connection.
 */
#include "calibration/calibrationpanel.h"

#include "calibration/calibrationdocument.h"
#include "calibration/calibrationkit.h"
#include "calibration/calibrationpanelwidgets.h"
#include "calibration/defaultcalibration.h"
#include "calibration/ecalsetupdocument.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "runtime/startupstate.h"

#include "controls/filedialogs.h"
#include "controls/messagedialog.h"
#include "controls/pagedmenuwidget.h"
#include "controls/rightpanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <future>
#include <tuple>

namespace {

// Start text of the kit button. The path that is really loaded comes from
// ensureDefaultCalKitFile() or the configurator's active file, not from this constant.
constexpr const char *DefaultKitFileName = "default_calkit_PKX-9W.calkit";
// Result of a session job that finds a connection generation other than the one noted when the
// session began. Such a job returns before it touches the device, because steps and kit set up on
// the earlier connection cannot be assumed to exist on the new one.
constexpr const char *ConnectionChanged = "Connection changed; return and restart manual calibration.";

// Copies the device's error text into a QString, so the result can leave the job that read it.
// Call it inside the same job, directly after the call that failed. A null device gives an empty
// string.
QString lastErrorText(vna_device *device)
{
    const char *text = device ? vna_get_last_error(device) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

// Blocks the calling thread until the queued job has delivered its result. It returns false when
// the job was not accepted or was dropped, and *out then keeps its old value. That is why callers
// fill their result with a failure code, such as 1, before they call this. A job waited for here
// must not itself wait for the GUI thread.
template <typename R> bool waitFor(std::pair<std::future<R>, bool> &queued, R *out)
{
    if (!queued.second || !queued.first.valid())
        return false;
    try {
        *out = queued.first.get();
        return true;
    } catch (const std::future_error &) {
        // The promise was destroyed without a value, so the job did not deliver a result. This
        // counts as "not done" and leaves *out as the caller set it.
        return false;
    }
}

// Runs `body` on the GUI thread, but only while the panel still exists. The worker never touches
// the panel: it posts to the application object, and the guard is read on the GUI thread.
void postToPanel(const QPointer<CalibrationPanel> &panel, std::function<void(CalibrationPanel *)> body)
{
    // The application object serves as receiver because it lives on the GUI thread. The queued
    // connection runs the lambda from that thread's event loop, even when the caller is already on
    // the GUI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [panel, body = std::move(body)] {
            // The QPointer turns null when the panel is destroyed. Destruction and this check both
            // happen on the GUI thread, so the panel cannot disappear between the check and the
            // call.
            if (panel)
                body(panel.data());
        },
        Qt::QueuedConnection);
}

// The step keys are translation keys; without a catalogue entry they read as plain English.
QString stepKeyText(const char *key)
{
    // QCoreApplication::translate() returns the key itself when the catalogue has no entry. A
    // result equal to the key therefore means "not translated" and leads to the English table.
    const QString translated = QCoreApplication::translate("CalibrationPanel", key);
    if (translated != QLatin1String(key))
        return translated;
    static const QHash<QString, QString> English{
        {QStringLiteral("CalibrationOpen"), QStringLiteral("Open")},
        {QStringLiteral("CalibrationShort"), QStringLiteral("Short")},
        {QStringLiteral("CalibrationLoad"), QStringLiteral("Load")},
        {QStringLiteral("CalibrationReflect"), QStringLiteral("Reflect")},
        {QStringLiteral("CalibrationThrough"), QStringLiteral("Through")},
        {QStringLiteral("CalibrationLine"), QStringLiteral("Line")},
        {QStringLiteral("CalibrationStandard"), QStringLiteral("Standard")},
        {QStringLiteral("CalibrationPortStandard"), QStringLiteral("Port %1 %2")},
        {QStringLiteral("CalibrationStepInitFailed"), QStringLiteral("Unable to start the calibration steps")}};
    // A key that is not in the table either is returned unchanged.
    return English.value(QLatin1String(key), translated);
}

QString calDirectory()
{
    // The directory sits beside the one holding the executable: /opt/app/bin gives /opt/app/Cal.
    // mkpath() also succeeds when the directory exists, so it can run on each call.
    const QString dir = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Cal"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// ---- Helpers ----------------------------------------------------------------------------------

CalibrationStatusDisplay describeCalibrationStatus(int type, bool defaultCalibration, bool hasIsolation,
                                                   int isolationSource, bool toggleCachePresent)
{
    CalibrationStatusDisplay d;
    // The default calibration does not count as correction by the user. Type 5 without the default
    // flag gives ON; type 5 with it gives OFF and a locked switch.
    d.correctionOn = type != 8 && !defaultCalibration;
    // With correction off the switch stays usable only if a cached calibration can be loaded
    // again. Type 8 with a cache gives OFF but enabled, while type 8 without one gives OFF and
    // disabled.
    d.toggleEnabled = d.correctionOn || (toggleCachePresent && !defaultCalibration);
    d.effectText = d.correctionOn ? QStringLiteral("ON") : QStringLiteral("OFF");
    d.calibrated = d.correctionOn;
    // The indicator reads "C", or "CI" when there is isolation whose source is 2. It keeps its
    // initial value while correction is off.
    if (d.calibrated)
        d.indicator = calibrationIndicatorText() + ((hasIsolation && isolationSource == 2) ? QStringLiteral("I") : QString());
    // Differs from correctionOn on purpose: a default calibration counts as present although the
    // switch shows OFF.
    d.calibrationPresent = type != 8 || defaultCalibration;
    return d;
}

// Maps 0 to 7 through the table, for example 5 to "SOLT_12". Type 8 and values outside the table
// read "None", so the range check must keep pace with the number of entries.
QString calibrationTypeName(int type)
{
    static const char *const Names[] = {"OSL_1", "OSL_2", "OSL_12", "SOLT_1", "SOLT_2", "SOLT_12", "Through_12", "TRL_12"};
    return type >= 0 && type < 8 ? QLatin1String(Names[type]) : QStringLiteral("None");
}

QString calibrationKitTypeLabel(int type)
{
    switch (type) {
    case 0:
    case 1:
        return QStringLiteral("1Port SOL");
    case 3:
    case 4:
        return QStringLiteral("1Port SOLT");
    case 5:
        return QStringLiteral("2Port SOLT");
    case 6:
        return QStringLiteral("2 Ports Through");
    case 7:
        return QStringLiteral("2Ports TRL");
    // Type 2 has no label of its own and comes out as "OSL_12"; type 8 comes out as "None".
    default:
        return calibrationTypeName(type);
    }
}

QString calibrationIndicatorText()
{
    return QStringLiteral("C");
}

// Fills `parent` with a new layout holding the bar, so callers pass an empty holder widget without
// a layout. The bar starts hidden and belongs to that holder.
QProgressBar *createCalibrationProgressBar(QWidget *parent, bool determinate)
{
    auto *bar = new QProgressBar(parent);
    // A range of 0 to 0 puts QProgressBar into its busy animation, which suits single steps that
    // report no percentage. The determinate form runs from 0 to 100.
    bar->setRange(0, determinate ? 100 : 0);
    bar->setValue(0);
    bar->setFormat(determinate ? QObject::tr("Calibrating %p%") : QObject::tr("Calibrating"));
    bar->setTextVisible(true);
    bar->setFixedHeight(22);
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar {  border: 1px solid #6f7b86;  border-radius: 3px;  background: #20252a;  color: white;  "
        "font-size: 12px;  text-align: center;}QProgressBar::chunk {  border-radius: 2px;  background: #168cff;}"));
    auto *layout = new QHBoxLayout(parent);
    layout->setContentsMargins(7, 4, 7, 4);
    layout->addWidget(bar);
    bar->hide();
    return bar;
}

// Runs a modal dialog and returns its exec() result; callers in this panel treat 1 as the
// confirming button. An empty cancelText hides the cancel button. The event loop runs meanwhile,
// so connection and busy state can differ after the call.
int showCalibrationMessageDialog(QWidget *parent, const QString &title, const QString &text, int type,
                                 const QString &cancelText, const QString &okText, int minimumWidth, int maximumWidth)
{
    Controls::MessageDialog dialog(parent);
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, dialog.fontMetrics().horizontalAdvance(line));
    // The widest text line plus 110 pixels, held between the two limits. With limits 520 and 680,
    // a line of 300 gives 410 and so 520, a line of 500 gives 610, and a line of 900 gives 680.
    dialog.setFixedWidth(qMax(minimumWidth, qMin(widest + 110, maximumWidth)));
    dialog.setCancelButtonVisible(!cancelText.isEmpty());
    dialog.setButtonTexts(cancelText, okText.isEmpty() ? QObject::tr("OK") : okText);
    dialog.showMessage(text, type);
    dialog.setWindowTitle(title);
    return dialog.exec();
}

CalibrationCapabilitiesQuery::CalibrationCapabilitiesQuery(
    IDeviceConfigurationTransport *transport, std::function<void(const DeviceCalibrationCapabilities &)> callback)
    : m_transport(transport), m_callback(std::move(callback))
{
}

bool CalibrationCapabilitiesQuery::request()
{
    // One query at a time: a second request is turned down until the answer has come or the
    // connection has dropped.
    if (!m_transport || !m_transport->isConnected() || m_pending)
        return false;
    m_pending = true;
    // The answer may come after a disconnection or after this object is gone. The callback
    // therefore carries the generation by value and the counter by weak pointer, and checks both
    // before it uses `this`.
    const quint64 generation = *m_generation;
    std::weak_ptr<quint64> current = m_generation;
    const bool asked = m_transport->queryCalibrationCapabilities(
        [this, generation, current](const DeviceCalibrationCapabilities &capabilities) {
            const std::shared_ptr<quint64> now = current.lock();
            if (!now || *now != generation)
                return; // from before a disconnection, or the query is gone
            // Cleared before the callback runs, so the callback may itself start a new request.
            m_pending = false;
            if (m_transport->isConnected())
                m_callback(capabilities);
        });
    // A query that was not accepted must not leave the flag set, or later requests would be
    // refused until the next disconnection.
    if (!asked)
        m_pending = false;
    return asked;
}

void CalibrationCapabilitiesQuery::onConnectionChanged(bool connected)
{
    if (!connected) {
        // Raising the generation makes an answer still under way recognise itself as outdated.
        // Clearing the pending flag lets the next connection ask again at once.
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
    // The callback reaches widgets that setupUi() has yet to create. This works because the first
    // request is made further down, after the widgets exist.
    m_capabilitiesQuery = std::make_unique<CalibrationCapabilitiesQuery>(
        m_transport, [this](const DeviceCalibrationCapabilities &c) { rebuildMenu(c); });
    setupUi();
    // Without a configurator the pages are still built, but no device signals are wired. The slots
    // check the pointer for that reason.
    if (!m_configurator)
        return;
    connect(m_configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
            [this] { updateManualControlsEnabled(); });
    updateManualControlsEnabled();
    connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this, [this](bool connected) {
        m_capabilitiesQuery->onConnectionChanged(connected);
        updateManualControlsEnabled();
        // A dropped connection ends the measurement as far as the pages are concerned. Without
        // this the steps page would go on blocking the way back.
        if (!connected && m_stackedWidget->currentWidget() == m_stepsPage)
            setStepMeasurementRunning(false);
        // checkCalibrationStatus() stops the poll timer when the connection is lost. A session
        // that is still open and has measured something needs the timer again after a reconnect.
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
    // When the configurator is connected before the panel exists, the signal for that connection
    // has already gone by, so the first queries are made here.
    if (m_configurator->isConnected()) {
        m_capabilitiesQuery->request();
        m_configurator->refreshCalibrationState();
    }
}

CalibrationPanel::~CalibrationPanel()
{
    // Deleted here while the panel's members still exist. As a plain child it would be destroyed
    // by the base class destructor, after those members are gone, although the handlers connected
    // to its signals use them.
    delete m_electronicCalibration;
    m_electronicCalibration = nullptr;
}

// Builds the four pages, then the controller and the timers, then the connections. The order
// counts: the presence timer's slot uses the controller and the buttons without checking the
// controller for null.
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
    // Creates a page, hands its layout back through `layout` and appends the page to the stack.
    // Pages get their index from the order of these calls: main 0, manual 1, steps 2, electronic
    // 3.
    auto page = [this](const char *name, QVBoxLayout **layout, int spacing = 3) {
        auto *w = new QWidget(m_stackedWidget);
        w->setObjectName(QLatin1String(name));
        *layout = new QVBoxLayout(w);
        (*layout)->setContentsMargins(0, 0, 0, 0);
        (*layout)->setSpacing(spacing);
        m_stackedWidget->addWidget(w);
        return w;
    };
    QVBoxLayout *mainLayout = nullptr;
    m_mainPage = page("m_mainPage", &mainLayout);
    m_activeCalLabel = new CalibrationLabelButton(m_mainPage);
    m_activeCalLabel->setObjectName(QStringLiteral("m_activeCalLabel"));
    m_activeCalLabel->setMainText(tr("Correction"));
    m_activeCalLabel->setLabelText(QStringLiteral("OFF"));
    m_activeCalLabel->setCheckable(true);
    // Locked until applyCalibrationState() has a connected device state that says whether
    // switching is possible.
    m_activeCalLabel->setEnabled(false);
    m_electricCalButton = new QPushButton(tr("Electric Cal"), m_mainPage);
    m_manualCalButton = new QPushButton(tr("Manual Cal"), m_mainPage);
    m_saveMeasurementButton = new QPushButton(tr("Save CAL"), m_mainPage);
    m_saveMeasurementButton->setEnabled(false);
    m_loadMeasurementButton = new QPushButton(tr("Load CAL"), m_mainPage);
    m_resetButton = new QPushButton(tr("Reset"), m_mainPage);
    for (QWidget *w : std::initializer_list<QWidget *>{m_activeCalLabel, m_electricCalButton, m_manualCalButton,
                                                       m_saveMeasurementButton, m_loadMeasurementButton, m_resetButton})
        mainLayout->addWidget(w);
    mainLayout->addStretch();

    QVBoxLayout *manualLayout = nullptr;
    m_manualPage = page("m_manualPage", &manualLayout);
    m_calibrationMenuButton = new CalibrationMenuButton(m_manualPage);
    m_calibrationMenuButton->setObjectName(QStringLiteral("m_calibrationMenuButton"));
    m_calibrationMenuButton->setText(tr("Calibration"));
    m_currentCalKitLabel = new CalibrationLabelButton(m_manualPage);
    m_currentCalKitLabel->setMainText(tr("Load Kit"));
    m_currentCalKitLabel->setLabelText(QLatin1String(DefaultKitFileName));
    manualLayout->addWidget(m_calibrationMenuButton);
    manualLayout->addWidget(m_currentCalKitLabel);
    manualLayout->addStretch();

    QVBoxLayout *stepsLayout = nullptr;
    m_stepsPage = page("m_stepsPage", &stepsLayout, 0);
    m_stepsContainer = new Controls::PagedMenuWidget(m_stepsPage);
    stepsLayout->addWidget(m_stepsContainer);
    // One button for the life of the panel. The step builders take it out of the container and add
    // it again behind the last step.
    m_activateCalButton = new QPushButton(tr("Done"), m_stepsContainer);
    m_activateCalButton->setEnabled(false);

    QVBoxLayout *electricLayout = nullptr;
    m_electricPage = page("m_electricPage", &electricLayout);
    // Index 0 is m_mainPage, which holds as long as that page is the first one added to the stack.
    m_electricPage->setProperty("ReturnPageIndexProperty", 0);
    m_electricSoltButton = new CalibrationLabelButton(m_electricPage);
    m_electricSoltButton->setMainText(tr("SOLT"));
    m_electricOnePortButton = new CalibrationLabelButton(m_electricPage);
    m_electricOnePortButton->setMainText(tr("1 SOL"));
    auto *progressHolder = new QWidget(m_electricPage);
    m_soltProgressBar = createCalibrationProgressBar(progressHolder, true);
    m_electricStatus = new QLabel(m_electricPage);
    m_electricStatus->setWordWrap(true);
    electricLayout->addWidget(m_electricSoltButton);
    electricLayout->addWidget(m_electricOnePortButton);
    electricLayout->addWidget(progressHolder);
    electricLayout->addWidget(m_electricStatus);
    electricLayout->addStretch();

    Controls::RightPanel::setQStackedWidgetResetOnFirstLevelExit(m_stackedWidget);
    m_electronicCalibration = new ElectronicCalibrationController(m_configurator, this);
    m_statusTimer = new QTimer(this);
    // Polls the device four times a second while a manual step is measured. It is started once a
    // step has begun and stopped when the state is no longer "measuring".
    m_statusTimer->setInterval(250);
    connect(m_statusTimer, &QTimer::timeout, this, &CalibrationPanel::checkCalibrationStatus);

    const QString session = sessionDirectoryPath();
    const QString cache = session.isEmpty() ? QString() : QDir(session).filePath(QStringLiteral("calibration_toggle_cache.cal"));
    // A cache file found in the session directory is taken over, so a calibration that was
    // switched off earlier can be switched on again.
    if (!cache.isEmpty() && QFileInfo::exists(cache))
        m_toggleCachePath = cache;
    // This listens to toggled(), which setChecked() also emits. Code that moves the switch to show
    // a state must block its signals, or it would queue a device job as if the user had clicked.
    connect(m_activeCalLabel, &QPushButton::toggled, this, &CalibrationPanel::onCalibrationEffectToggled);
    // The full menu is offered until the device has answered the capability query; rebuildMenu()
    // then replaces it.
    m_calibrationMenuButton->addMenuItem(5, QStringLiteral("2Port SOLT"));
    m_calibrationMenuButton->addMenuItem(0, QStringLiteral("1Port SOL"));
    m_calibrationMenuButton->addMenuItem(6, QStringLiteral("2 Ports Through"));
    // Queued because the slot may wait for device jobs or open a dialog. It thus starts after the
    // menu button has finished handling the click.
    connect(m_calibrationMenuButton, &CalibrationMenuButton::menuItemClicked, this,
            &CalibrationPanel::onCalibrationMenuItemClicked, Qt::QueuedConnection);
    connect(m_manualCalButton, &QPushButton::clicked, this, [this] { m_stackedWidget->setCurrentWidget(m_manualPage); });
    connect(m_electricCalButton, &QPushButton::clicked, this,
            [this] { m_stackedWidget->setCurrentWidget(m_electricPage); });
    connect(m_saveMeasurementButton, &QPushButton::clicked, this, &CalibrationPanel::onSaveMeasurement);
    connect(m_loadMeasurementButton, &QPushButton::clicked, this, &CalibrationPanel::onLoadMeasurement);
    connect(m_resetButton, &QPushButton::clicked, this, &CalibrationPanel::onResetClicked);
    connect(m_activateCalButton, &QPushButton::clicked, this, &CalibrationPanel::onActivateCalibration);
    connect(m_stackedWidget, &QStackedWidget::currentChanged, this, &CalibrationPanel::onPageChanged);

    connect(m_electricSoltButton, &QPushButton::clicked, this, [this] { requestElectronicCalibration(TwoPortSolt); });
    connect(m_electricOnePortButton, &QPushButton::clicked, this, [this] { requestElectronicCalibration(OnePortSolt); });
    connect(m_electronicCalibration, &ElectronicCalibrationController::progressChanged, this, [this](int percent) {
        m_soltProgressBar->show();
        m_soltProgressBar->setValue(percent);
    });
    connect(m_electronicCalibration, &ElectronicCalibrationController::stateChanged, this,
            [this](ElectronicCalibrationController::State state, const QString &detail) {
                m_electricStatus->setText(detail);
                emit electronicCalibrationStateText(detail);
                // States other than these four count as working, including ReadyForActivation and
                // IsolationCompleted. While working, leaving the page is blocked, and
                // refreshCalibrationUnitPresence() reads the same property to keep the start
                // buttons locked.
                const bool working = state != ElectronicCalibrationController::Idle &&
                                     state != ElectronicCalibrationController::Completed &&
                                     state != ElectronicCalibrationController::Failed &&
                                     state != ElectronicCalibrationController::IsolationFailed;
                m_stackedWidget->setProperty("UnResponseBackBtnProperty", working);
                Controls::RightPanel::setQStackedWidgetFirstLevelExitBlocked(m_stackedWidget, working);
                if (!working)
                    m_soltProgressBar->hide();
            });
    // Releases the flag that requestElectronicCalibration() sets before a run starts.
    connect(m_electronicCalibration, &ElectronicCalibrationController::operationFinished, this, [this] {
        if (m_configurator)
            m_configurator->setElectronicCalibrationActive(false);
    });
    connect(m_electronicCalibration, &ElectronicCalibrationController::calibrationActivated, this,
            &CalibrationPanel::onElectronicCalibrationActivated);
    connect(m_electronicCalibration, &ElectronicCalibrationController::failed, this, [this](const QString &message) {
        // prepareForPreset() aborts a running calibration itself, so a failure reported during a
        // preset is not shown as an error.
        if (!m_presetInProgress)
            m_electricStatus->setText(message);
    });
    // Queued, so the buttons are judged after the controller has returned from emitting the
    // signal.
    connect(m_electronicCalibration, &ElectronicCalibrationController::operationFinished, this,
            &CalibrationPanel::refreshCalibrationUnitPresence, Qt::QueuedConnection);
    m_presenceTimer = new QTimer(this);
    m_presenceTimer->setInterval(1000);
    connect(m_presenceTimer, &QTimer::timeout, this, &CalibrationPanel::refreshCalibrationUnitPresence);
    m_presenceTimer->start();
    connectQuickElectronicCalibration();
    m_stackedWidget->setCurrentWidget(m_mainPage);
}

// Runs once a second and after state changes. It compares the unit's presence with the last known
// one, sets the electronic calibration buttons, and closes a pending session when the device or
// the unit is gone.
void CalibrationPanel::refreshCalibrationUnitPresence()
{
    const bool idle = m_configurator && !m_configurator->isCalibrationBusy();
    const bool present = isCalibrationUnitPresent(m_usbDeviceRoot);
    // While a two-port electronic calibration is active, the page stays reachable even with the
    // unit unplugged. Starting a new run still needs the unit, as `startable` shows.
    const bool activeTwoPort = m_activeCalibrationOrigin == 2 && m_activeCalibrationType == 5;
    m_electricCalButton->setEnabled(idle && (present || activeTwoPort));
    const bool startable = idle && present && !m_electronicCalibration->isBusy() && !m_ecalStartInProgress &&
                           !m_stackedWidget->property("UnResponseBackBtnProperty").toBool();
    m_electricSoltButton->setEnabled(startable);
    m_electricOnePortButton->setEnabled(startable);
    // Reads the unit's information on the change from absent to present and not on each tick, and
    // leaves a busy controller alone.
    if (present && !m_unitPresent && !m_electronicCalibration->isBusy())
        m_electronicCalibration->readUnitInformation(false);
    m_unitPresent = present;
    // Applies when either the analyzer is disconnected, or the unit is absent and no two-port
    // electronic calibration is active. The controller must be idle and without a session, so a
    // run in progress is not thrown off its page.
    if (!(m_configurator && m_configurator->isConnected() && (present || activeTwoPort)) && m_ecalSessionPending &&
        !m_electronicCalibration->isBusy() && !m_electronicCalibration->isSessionActive()) {
        m_ecalSessionPending = false;
        m_stackedWidget->setCurrentWidget(m_mainPage);
    }
    updateElectronicCalibrationQuickState();
}

void CalibrationPanel::rebuildMenu(const DeviceCalibrationCapabilities &capabilities)
{
    // A failed query says nothing about the device, so the present menu is kept.
    if (!capabilities.querySucceeded)
        return;
    m_calibrationMenuButton->clearMenuItems();
    m_calibrationMenuButton->addMenuItem(5, QStringLiteral("2Port SOLT"));
    // One-port SOL is the entry that depends on the device. Without OSL support the menu holds
    // types 5 and 6; with it, 5, 0 and 6.
    if (capabilities.oslSupported)
        m_calibrationMenuButton->addMenuItem(0, QStringLiteral("1Port SOL"));
    m_calibrationMenuButton->addMenuItem(6, QStringLiteral("2 Ports Through"));
}

// Brings the buttons in line with connection, busy state and the enabled state of their pages.
// Call it after changing one of these, as onAppliedConfigChanged() does after it has locked or
// unlocked the pages.
void CalibrationPanel::updateManualControlsEnabled()
{
    const bool busy = m_configurator && m_configurator->isCalibrationBusy();
    // Loading does not ask for a connection at this point; loadStoredCalibration() checks that
    // once a file has been chosen.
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
    // m_stepsPageActive still describes the page shown before this change. Leaving the steps page
    // drops the session unless a calibration was completed and no rollback is waiting.
    // onActivateCalibration() must therefore set both flags before it switches pages, or the fresh
    // result would be undone here.
    if (m_stepsPageActive && current != m_stepsPage && (!m_completedCalibrationActive || m_rollbackAvailable))
        abandonManualSession();
    m_stepsPageActive = current == m_stepsPage;
}

void CalibrationPanel::showNotice(const QString &text)
{
    showCalibrationMessageDialog(this, tr("Calibration"), text, 5, QString(), QString(), 520, 680);
}

// Uses the configurator's own error signal, so errors found in the panel reach the same listeners
// as errors from device jobs.
void CalibrationPanel::reportError(int code, const QString &text)
{
    if (m_configurator)
        emit m_configurator->errorOccurred(code, text);
}

// ---- Manual calibration -----------------------------------------------------------------------

void CalibrationPanel::onCalibrationMenuItemClicked(int type)
{
    // Starts a manual session in a fixed order: check the kit file, back up and reset the current
    // calibration, load the kit, fetch the steps, show the page. Each later failure undoes the
    // earlier stages, so the device does not stay halfway into a session.
    if (!m_configurator || !m_configurator->isConnected()) {
        showNotice(tr("Device not connected"));
        return;
    }
    if (m_configurator->isCalibrationBusy()) {
        showNotice(tr("Calibration in progress"));
        return;
    }
    QString error;
    const QString kitPath = m_configurator->activeCalibrationFileOr(ensureDefaultCalKitFile(&error));
    QJsonObject kit;
    // The kit is parsed before anything on the device changes, so an unreadable file ends the
    // attempt with the current calibration untouched.
    if (!readCalKitFile(kitPath, &kit, &error)) {
        reportError(1, error);
        showNotice(error);
        return;
    }
    const bool previousActive = m_completedCalibrationActive;
    const int previousType = m_completedCalibrationType;
    // The menu has a single one-port entry, number 0. If the last completed calibration was type
    // 1, choosing that entry starts type 1 again instead of type 0.
    if (type == 0 && (previousType == 0 || previousType == 1))
        type = previousType;
    m_completedCalibrationActive = previousType == type;
    m_sessionCalibrationType = type;
    // Kept so that abandonManualSession() can load the earlier kit again when there is no rollback
    // file.
    m_previousKitInfo = m_configurator->calibrationKitInfo();
    m_sessionKitLoaded = false;
    // The session belongs to this connection. Its jobs compare the number first and give up if the
    // device has been reconnected since.
    m_sessionGeneration = m_configurator->currentConnectionGeneration();
    m_configurator->setManualCalibrationActive(true);
    // Puts the record of the last completed calibration back when the start fails. It must run
    // after abandonManualSession(), which sets that record to inactive and type 8.
    auto restoreCompleted = [&] {
        m_completedCalibrationActive = previousActive;
        m_completedCalibrationType = previousType;
        m_stepMeasurementRunning = false;
    };
    // The backup comes before the kit is loaded and the steps are begun, while the calibration in
    // use is still on the device to be saved.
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
    // Set before the kit job runs. If loading fails, abandonManualSession() then still sees a
    // session to undo and restores the previous kit.
    m_sessionKitLoaded = true;

    VnaAsyncConfigurator *cfg = m_configurator;
    const quint64 generation = m_sessionGeneration;
    auto kitJob = cfg->enqueueTask([cfg, kitPath, generation](vna_device *device) {
        if (cfg->currentConnectionGeneration() != generation)
            return std::make_pair(false, tr(ConnectionChanged));
        VnaAsyncConfigurator::CalibrationKitInfo info;
        QString why;
        const bool ok = loadCalKit(device, kitPath, &info, &why);
        // The recorded kit follows the device: a failed load clears it, so the panel does not go
        // on naming a kit that may no longer be in force.
        cfg->setCalibrationKitInfo(ok ? info : VnaAsyncConfigurator::CalibrationKitInfo());
        return std::make_pair(ok, why);
    });
    // This preset is what the user sees if the job is not accepted or is dropped, since waitFor()
    // then leaves it unchanged.
    std::pair<bool, QString> kitResult{false, tr("Unable to load calibration kit")};
    waitFor(kitJob, &kitResult);
    if (!kitResult.first) {
        abandonManualSession();
        restoreCompleted();
        reportError(1, kitResult.second);
        showNotice(kitResult.second.isEmpty() ? tr("Unable to load calibration kit") : kitResult.second);
        return;
    }
    if (buildStepsPage(m_sessionCalibrationType)) {
        // Switching the page makes onPageChanged() mark the steps page as active, and from then on
        // leaving it ends the session.
        m_stackedWidget->setCurrentWidget(m_stepsPage);
        return;
    }
    abandonManualSession();
    restoreCompleted();
    m_sessionCalibrationType = previousType;
    showNotice(m_stepInitError.isEmpty() ? stepKeyText("CalibrationStepInitFailed") : m_stepInitError);
}

// Saves the active calibration to a rollback file and then resets the device. It returns true when
// there was nothing to save too; m_rollbackAvailable is set when a file was written.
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
    const VnaAsyncConfigurator::CalibrationReconnectState reconnect = m_configurator->calibrationReconnectState();
    const QString active = QDir::cleanPath(reconnect.calibrationFile);
    // Two file names take turns, because the calibration in use may itself come from a rollback
    // file. If file a is active, the new backup goes to b; in other cases it goes to a. A failed
    // save then leaves the active file intact.
    const QString target = active == QDir::cleanPath(pathA) ? pathB : pathA;
    VnaAsyncConfigurator *cfg = m_configurator;
    const quint64 generation = m_sessionGeneration;
    // The job returns an error code, whether a backup file was written, and an error text.
    auto job = cfg->enqueueTask([cfg, target, generation](vna_device *device) {
        if (cfg->currentConnectionGeneration() != generation)
            return std::make_tuple(1, false, QByteArray(ConnectionChanged));
        vna_calibration_status status{};
        int code = vna_get_calibration_status(device, &status);
        if (code != 0)
            return std::make_tuple(code, false, lastErrorText(device).toLatin1());
        // No calibration is active, so there is nothing to save. The device is still reset to give
        // the new session a clean start, and the result says that no backup exists.
        if (int(status.active_type) == 8) {
            code = vna_reset_calibration(device);
            return std::make_tuple(code, false, code ? lastErrorText(device).toLatin1() : QByteArray());
        }
        // Removing an old file first makes the existence check further down meaningful: a file
        // found there comes from this save.
        QFile::remove(target);
        code = cfg->saveCalibrationOnDevice(device, target);
        if (code != 0)
            return std::make_tuple(code, false, lastErrorText(device).toLatin1());
        if (!QFileInfo::exists(target))
            return std::make_tuple(1, false, QByteArray("calibration backup file was not created"));
        // Resets only after the backup is known to exist, since the reset removes the calibration
        // from the device.
        code = vna_reset_calibration(device);
        if (code == 0)
            return std::make_tuple(0, true, QByteArray());
        QByteArray message = lastErrorText(device).toLatin1();
        quint32 type = 8;
        // The reset failed, so the saved calibration is loaded again. The job still reports the
        // reset's error code, with the text of a failed reload appended.
        if (cfg->loadCalibrationOnDevice(device, target, &type) != 0) {
            const QByteArray more = lastErrorText(device).toLatin1();
            if (!more.isEmpty())
                message += "; " + more;
        }
        return std::make_tuple(code, false, message);
    });
    std::tuple<int, bool, QByteArray> result{1, false, QByteArray()};
    waitFor(job, &result);
    if (std::get<0>(result) != 0) {
        if (error)
            *error = tr("Unable to preserve the current calibration: %1")
                         .arg(std::get<2>(result).isEmpty() ? tr("Unknown") : QString::fromLatin1(std::get<2>(result)));
        return false;
    }
    m_rollbackFilePath.clear();
    m_rollbackKitFileName.clear();
    if (std::get<1>(result)) {
        m_rollbackFilePath = target;
        m_rollbackKitFileName = reconnect.calibrationName;
        m_rollbackAvailable = true;
        m_configurator->refreshIsolationSource(target, false, m_rollbackKitFileName);
        // The older rollback file is no longer the active calibration: keep only the newest.
        if (active != QDir::cleanPath(target) && (active == QDir::cleanPath(pathA) || active == QDir::cleanPath(pathB)))
            QFile::remove(active);
        m_configurator->refreshCalibrationState();
    }
    return true;
}

bool CalibrationPanel::buildStepsPage(int type)
{
    m_stepInitError.clear();
    m_activateCalButton->setText(tr("Done"));
    // The Done button outlives the step buttons. It is taken out and given back its parent before
    // the container is cleared, and buildStepButtons() adds it again at the end.
    m_stepsContainer->removeItem(m_activateCalButton);
    m_activateCalButton->setParent(m_stepsContainer);
    m_stepsContainer->clearItems();
    m_steps.clear();
    m_measuringStepIndex = -1;
    if (type == 8 || !m_configurator->isConnected()) {
        // The caller shows this text in its notice, so each failing path of the two builders fills
        // it.
        m_stepInitError = tr("No steps available");
        auto *label = new QLabel(m_stepInitError);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        m_stepsContainer->addItem(label);
        return false;
    }
    const bool ok = buildStepButtons(type);
    if (ok)
        m_stepsContainer->resetToFirstPage();
    return ok;
}

// Joins the step's port numbers, ending at the first zero or after four. Ports {1, 2, 0, 0} give
// "1-2", and {2, 0, 0, 0} gives "2".
QString CalibrationPanel::stepPortText(const vna_calibration_step &step) const
{
    QStringList ports;
    for (int i = 0; i < 4 && step.ports[i] != 0; ++i)
        ports << QString::number(step.ports[i]);
    return ports.join(QLatin1Char('-'));
}

// Starts the calibration on the device, copies the step list it returns and creates one button per
// step. The entry at position i in m_steps belongs to the button whose click calls measureStep(i),
// so list and buttons must be rebuilt together.
bool CalibrationPanel::buildStepButtons(int type)
{
    m_steps.clear();
    m_measuringStepIndex = -1;
    m_activateCalButton->setEnabled(false);
    m_stepsContainer->removeItem(m_activateCalButton);
    m_activateCalButton->setParent(m_stepsContainer);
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
        const int code = vna_initiate_calibration_ex(device, uint32_t(type), 0, &unknownThrough, &array, &count);
        if (code == 0 && array && count > 0) {
            // The array is copied inside the job, because it is used later on the GUI thread,
            // where the device library's own memory should not be relied on.
            for (uint32_t i = 0; i < count; ++i) {
                vna_calibration_step step = array[i];
                step.prompt = nullptr; // belongs to the session
                steps << step;
            }
        }
        return std::make_tuple(code, steps, lastErrorText(device).toLatin1());
    });
    std::tuple<int, QVector<vna_calibration_step>, QByteArray> result{1, {}, QByteArray()};
    waitFor(job, &result);
    const QVector<vna_calibration_step> &steps = std::get<1>(result);
    // An empty list counts as a failure even when the call succeeded, because a page without steps
    // could not be completed.
    if (std::get<0>(result) != 0 || steps.isEmpty()) {
        m_stepInitError = std::get<2>(result).isEmpty() ? stepKeyText("CalibrationStepInitFailed")
                                                        : QString::fromLatin1(std::get<2>(result));
        auto *label = new QLabel(m_stepInitError);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        m_stepsContainer->addItem(label);
        reportError(std::get<0>(result), QString::fromLatin1(std::get<2>(result)));
        return false;
    }
    m_steps.resize(steps.size());
    for (int i = 0; i < steps.size(); ++i) {
        const vna_calibration_step &step = steps.at(i);
        // Isolation is the optional step. It gets its own title and does not hold back the Done
        // button.
        const bool isolation = step.measurement_type == 6;
        static const char *const Titles[] = {"CalibrationOpen",    "CalibrationShort",   "CalibrationLoad",
                                             "CalibrationReflect", "CalibrationThrough", "CalibrationLine"};
        // A standard outside the table, 6 or higher, gets the general title, so the array is not
        // read past its end.
        const QString title = isolation ? tr("Isolation")
                                        : stepKeyText(step.standard < 6 ? Titles[step.standard] : "CalibrationStandard");
        QString text = title;
        // Ports are named where they help the user choose: not for the one-port types 0 and 1, nor
        // for a through, which joins ports. For type 5, an open on port 2 reads "Port 2 Open".
        // Steps with several ports leave the number blank.
        if (!isolation && type != 0 && type != 1 && step.standard != 4) {
            const QString port = stepPortText(step);
            text = stepKeyText("CalibrationPortStandard").arg(port.size() == 1 ? port : QString(), title);
        }
        auto *button = new CalibrationLabelButton;
        button->setMainText(text);
        button->setProperty("globalIndex", uint(step.index));
        button->setLabelText(isolation ? tr("(Optional)") : tr("Ready"));
        auto *holder = new QWidget(button);
        QProgressBar *bar = createCalibrationProgressBar(holder, false);
        bar->setFormat(QObject::tr("Calibrating"));
        // globalIndex is the device's own number for the step. It selects the step to measure and
        // the bit in the measured mask, and it may differ from the position i.
        m_steps[i] = CalibrationStepEntry{button, bar, text, int(step.index), isolation};
        connect(button, &QPushButton::clicked, this, [this, i] { measureStep(i); });
        m_stepsContainer->addItem(button);
    }
    // Asks for the device state, which reaches applyCalibrationState() through
    // calibrationStateChanged and sets the labels of the new buttons and the Done button.
    m_configurator->refreshCalibrationState();
    m_stepsContainer->addItem(m_activateCalButton);
    m_stepsContainer->updatePaging();
    return true;
}

void CalibrationPanel::measureStep(int index)
{
    if (index < 0 || index >= m_steps.size() || m_steps.at(index).globalIndex < 0 || !m_configurator ||
        !m_configurator->isConnected())
        return;
    // Set before the job is queued, so the way back is blocked from the click on and not just once
    // the device reports that it is measuring.
    setStepMeasurementRunning(true);
    m_measuringStepIndex = index;
    // Locks the buttons of all steps, since one measurement runs at a time, and shows the progress
    // bar of the chosen one.
    for (int i = 0; i < m_steps.size(); ++i) {
        m_steps.at(i).button->setEnabled(false);
        m_steps.at(i).progress->setVisible(i == index);
    }
    m_steps.at(index).button->setLabelText(QString());
    const quint32 global = quint32(m_steps.at(index).globalIndex);
    const quint64 generation = m_sessionGeneration;
    const QPointer<CalibrationPanel> panel(this);
    VnaAsyncConfigurator *cfg = m_configurator;
    // This job is not waited for, so the GUI stays responsive. Its result comes back through
    // postToPanel(), which drops it if the panel has been destroyed.
    cfg->enqueueTask([cfg, global, index, panel, generation](vna_device *device) {
        int code = 1;
        QString message;
        if (cfg->currentConnectionGeneration() != generation) {
            message = tr(ConnectionChanged);
        } else {
            code = vna_start_measurement_step(device, global);
            message = lastErrorText(device);
        }
        postToPanel(panel, [index, code, message](CalibrationPanel *p) { p->onStepMeasurementFinished(index, code, message); });
    });
}

void CalibrationPanel::onStepMeasurementFinished(int index, int code, const QString &message)
{
    // Code 0 means that the measurement has started, not that it is complete. Polling continues
    // until applyCalibrationState() sees a phase other than measuring; it then updates the labels
    // and stops the timer.
    if (code == 0) {
        if (!m_statusTimer->isActive())
            m_statusTimer->start();
        m_configurator->refreshCalibrationState();
        return;
    }
    setStepMeasurementRunning(false);
    // The step did not start, so the buttons are released and show their starting text again.
    resetStepLabels(QString(), true);
    if (index >= 0 && index < m_steps.size())
        m_steps.at(index).progress->hide();
    if (!message.isEmpty())
        reportError(code, message);
}

void CalibrationPanel::setStepMeasurementRunning(bool running)
{
    // Starting a measurement makes the last completed calibration outdated. m_sessionMeasured is
    // not cleared when the measurement stops: it tells abandonManualSession() that the device
    // holds data to be discarded.
    if (running) {
        m_completedCalibrationActive = false;
        m_completedCalibrationType = 8;
        m_sessionMeasured = true;
    }
    m_stepMeasurementRunning = running;
    // The property and the exit block belong to the whole stack and are also used by electronic
    // calibration. Changing them only while the steps page is shown keeps this method from
    // releasing a block set for another page.
    if (m_stackedWidget->currentWidget() == m_stepsPage) {
        m_stackedWidget->setProperty("UnResponseBackBtnProperty", running);
        Controls::RightPanel::setQStackedWidgetFirstLevelExitBlocked(m_stackedWidget, running);
    }
}

// An empty text selects the starting label of each step: "(Optional)" for isolation, "Ready" for
// the others.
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

// Bit n of the mask stands for the step with globalIndex n. With required steps 0, 1 and 2 and an
// optional step 3, mask 7 enables Done, while mask 11 does not because bit 2 is clear.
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
        // The limit of 32 guards the shift, which is undefined in C++ for a distance equal to or
        // beyond the width of the type.
        const bool done = e.globalIndex >= 0 && e.globalIndex < 32 && (mask & (1u << e.globalIndex));
        e.button->setLabelText(done ? tr("Completed") : (e.optional ? tr("(Optional)") : tr("Ready")));
        e.button->setEnabled(true);
        if (!e.optional) {
            anyRequired = true;
            allRequired = allRequired && done;
        }
    }
    // anyRequired matters when the list holds optional steps alone: allRequired would still be
    // true, although nothing necessary was measured.
    m_activateCalButton->setEnabled(anyRequired && allRequired);
}

void CalibrationPanel::abandonManualSession()
{
    m_stepMeasurementRunning = false;
    if (m_configurator)
        m_configurator->setManualCalibrationActive(false);
    // The session's fields are copied and then cleared before the device is contacted. A second
    // call, for instance through a page change, then finds nothing left to undo.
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
    showMeasuredSteps(0);
    if (!m_configurator)
        return;
    if (m_configurator->isConnected()) {
        // Nothing was measured, saved or loaded in this session, so the device needs no repair.
        if (!measured && !rollback && !kitLoaded)
            return;
        VnaAsyncConfigurator *cfg = m_configurator;
        // There are three cases. An existing rollback file is loaded again. A rollback that was
        // noted but whose file is gone is an error. Without a rollback the calibration is reset,
        // and the previous kit is loaded if one was known.
        auto job = cfg->enqueueTask([cfg, rollbackPath, rollback, kitLoaded, kit](vna_device *device) {
            QString text;
            int code = 0;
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
            return std::make_pair(code, text.isEmpty() ? lastErrorText(device) : text);
        });
        std::pair<int, QString> result{1, QString()};
        waitFor(job, &result);
        if (result.first != 0) {
            // The device could not be restored, but the backup is still on disk. It becomes the
            // cache of the correction switch, so the user can try to load it again with that
            // switch.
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
        m_configurator->refreshIsolationSource(rollbackPath, true, rollbackKit);
    }
}

void CalibrationPanel::onActivateCalibration()
{
    // Completes the manual session. The device computes the calibration in a job that is waited
    // for, then the session flags are cleared, the files are put in order, and finally the page
    // changes.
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
        return cfg->finalizeManualCalibration(device, quint32(type), active, type == 5);
    });
    VnaAsyncConfigurator::CalibrationFinalizeResult result;
    result.status = 1;
    waitFor(job, &result);
    m_activateCalButton->setText(tr("Done"));
    if (result.status != 0) {
        // After a failure the session and its measured steps remain, so Done is released for
        // another attempt.
        m_activateCalButton->setEnabled(true);
        reportError(result.status, result.errorMessage);
        return;
    }
    const bool hadRollback = m_rollbackAvailable;
    const QString rollback = m_rollbackFilePath;
    // These flags are settled before the page changes at the end. onPageChanged() would otherwise
    // take the session for an unfinished one and load the old calibration over the new.
    m_completedCalibrationActive = true;
    m_completedCalibrationType = type;
    m_sessionMeasured = m_stepMeasurementRunning = m_rollbackAvailable = false;
    m_sessionKitLoaded = false;
    m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
    // Origin 1 stands for a manual calibration, 2 for an electronic one and 0 for one from
    // elsewhere, such as a loaded file.
    m_activeCalibrationOrigin = 1;
    m_activeCalibrationType = type;
    const QString base = buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(type),
                                                  CalibrationFileOrigin::ManualCalibration,
                                                  cfg->requestedConfig(), QDateTime::currentDateTime());
    if (!result.calibrationFile.isEmpty() && QFileInfo::exists(result.calibrationFile))
        cfg->refreshIsolationSource(result.calibrationFile, true, base + QStringLiteral(".cal"));
    else if (hadRollback)
        cfg->clearCalibrationReconnectState();
    // The old calibration has been replaced, so its backup can go, unless the result was stored
    // under that very path.
    if (!rollback.isEmpty() && QDir::cleanPath(rollback) != QDir::cleanPath(result.calibrationFile))
        QFile::remove(rollback);
    m_rollbackFilePath.clear();
    m_rollbackKitFileName.clear();
    cfg->setManualCalibrationActive(false);
    cfg->refreshCalibrationState();
    emit calibrationApplied(base);
    m_stackedWidget->setCurrentWidget(m_manualPage);
}

void CalibrationPanel::checkCalibrationStatus()
{
    // Without a connection the timer stops itself. The connection handler in the constructor
    // starts it again if a measured session is still open.
    if (m_configurator && m_configurator->isConnected())
        m_configurator->refreshCalibrationState();
    else if (m_statusTimer->isActive())
        m_statusTimer->stop();
}

// ---- Status, correction switch, save, load, reset --------------------------------------------

void CalibrationPanel::applyCalibrationState(const VnaAsyncConfigurator::CalibrationState &state)
{
    // A state without a device is ignored, so the display keeps its last values until a connected
    // state or onCalibrationCleared() changes it.
    if (!state.connected)
        return;
    const int type = int(state.type);
    m_lastDefaultCalibration = state.defaultCalibration;
    // A type this panel did not set itself means the calibration came from elsewhere, so its
    // origin is reset. If origin 2 with type 5 is recorded, a report of type 7 gives origin 0. A
    // report of type 8 changes nothing, so the origin survives switching correction off and on.
    if (state.defaultCalibration || (type != 8 && type != m_activeCalibrationType)) {
        m_activeCalibrationOrigin = 0;
        m_activeCalibrationType = type;
    }
    m_displayedCalibrationType = type;
    const bool measuring = state.phase == VnaAsyncConfigurator::CalibrationPhase::Measuring;
    // The switch's own handler saves, resets and loads in several stages. A state from between
    // them must not move the switch or delete the cache that the handler is working with.
    if (!m_correctionToggleBusy) {
        if (type != 8 && !m_toggleCachePath.isEmpty() && !state.defaultCalibration)
            deleteToggleCache(); // a new calibration replaced the one that was switched off
        const CalibrationStatusDisplay d = describeCalibrationStatus(type, state.defaultCalibration, state.hasIsolation,
                                                                     state.isolationSource, !m_toggleCachePath.isEmpty());
        // setChecked() emits toggled() when the value changes. Unblocked, showing a state would
        // start onCalibrationEffectToggled().
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(d.correctionOn);
        m_activeCalLabel->setLabelText(d.effectText);
        m_activeCalLabel->setEnabled(d.toggleEnabled);
    }
    m_saveMeasurementButton->setEnabled(type != 8 && !state.defaultCalibration && !measuring);
    if (m_steps.isEmpty())
        return;
    // Brings the flag and the exit block in line with the phase reported by the device, including
    // a measurement this panel did not notice starting.
    if (m_stackedWidget->currentWidget() == m_stepsPage)
        setStepMeasurementRunning(measuring);
    const quint32 mask = state.measuredStepMask;
    if (measuring) {
        m_measuringStepIndex = -1;
        for (int i = 0; i < m_steps.size(); ++i) {
            const CalibrationStepEntry &e = m_steps.at(i);
            // The step is found by the device's number, not by its position in the list. A current
            // step that is not in the list leaves m_measuringStepIndex at -1.
            const bool current = e.globalIndex == int(state.currentStep);
            if (current)
                m_measuringStepIndex = i;
            e.button->setEnabled(false);
            const bool done = e.globalIndex >= 0 && e.globalIndex < 32 && (mask & (1u << e.globalIndex));
            e.button->setLabelText(current ? tr("Measuring...")
                                           : done ? tr("Completed") : e.optional ? tr("(Optional)") : tr("Ready"));
            e.progress->setVisible(current);
        }
        m_activateCalButton->setEnabled(false);
        return;
    }
    if (state.phase == VnaAsyncConfigurator::CalibrationPhase::Error) {
        for (const CalibrationStepEntry &e : qAsConst(m_steps)) {
            e.progress->hide();
            // After an error each step can be measured again. Done stays locked until a later
            // state without an error shows the required steps as completed.
            e.button->setEnabled(true);
            e.button->setLabelText(tr("Error"));
        }
        m_activateCalButton->setEnabled(false);
    } else {
        showMeasuredSteps(mask);
    }
    // Reached when the device is not measuring, after an error as well as after success, so
    // polling ends here in both cases.
    if (m_statusTimer->isActive())
        m_statusTimer->stop();
}

// The path doubles as the sign that a switched-off calibration can be restored, so file and path
// are dropped together.
void CalibrationPanel::deleteToggleCache()
{
    if (!m_toggleCachePath.isEmpty())
        QFile::remove(m_toggleCachePath);
    m_toggleCachePath.clear();
}

void CalibrationPanel::onCalibrationEffectToggled(bool enabled)
{
    if (m_correctionToggleBusy || !m_configurator || !m_configurator->isConnected())
        return;
    // There is no cached calibration to switch on. The switch returns to what the device last
    // reported, with its signals blocked so that this does not count as another click.
    if (enabled && m_toggleCachePath.isEmpty()) {
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(m_displayedCalibrationType != 8);
        return;
    }
    // Without an active calibration there is nothing to save and switch off.
    if (!enabled && m_displayedCalibrationType == 8) {
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(false);
        return;
    }
    m_correctionToggleBusy = true;
    m_activeCalLabel->setEnabled(false);
    VnaAsyncConfigurator *cfg = m_configurator;
    std::pair<int, QString> result{1, QString()};
    if (!enabled) {
        const QString session = sessionDirectoryPath();
        if (session.isEmpty()) {
            result = {1, tr("Unable to create the session directory.")};
        } else {
            const QString cache = QDir(session).filePath(QStringLiteral("calibration_toggle_cache.cal"));
            QFile::remove(cache);
            // Switching off means saving the calibration and then resetting the device. The reset
            // is skipped if saving failed, because it would discard the calibration without a
            // copy.
            auto job = cfg->enqueueTask([cfg, cache](vna_device *device) {
                int code = cfg->saveCalibrationOnDevice(device, cache);
                if (code == 0)
                    code = vna_reset_calibration(device);
                return std::make_pair(code, lastErrorText(device));
            });
            waitFor(job, &result);
            if (result.first == 0) {
                if (!m_toggleCachePath.isEmpty() && m_toggleCachePath != cache)
                    QFile::remove(m_toggleCachePath);
                m_toggleCachePath = cache;
                cfg->refreshIsolationSource(cache, false, QString());
                emit storedCalibrationAvailabilityChanged(true);
            } else {
                // A failed attempt leaves no cache file behind; otherwise setupUi() would take it
                // for a stored calibration at the next start.
                QFile::remove(cache);
            }
        }
    } else {
        const QString cache = m_toggleCachePath;
        auto job = cfg->enqueueTask([cfg, cache](vna_device *device) {
            quint32 type = 8;
            const int code = cfg->loadCalibrationOnDevice(device, cache, &type);
            return std::make_pair(code, lastErrorText(device));
        });
        waitFor(job, &result);
        if (result.first == 0) {
            // The cache is the only copy of the calibration until the active file holds it:
            // replace through a temporary name and drop the cache only after that worked.
            const QString active = activeCalibrationFilePath();
            QString copyError;
            // Without an active file path there is nowhere to copy to, so the loaded cache is
            // simply removed.
            if (active.isEmpty() || replaceCalibrationFile(cache, active, &copyError)) {
                if (!active.isEmpty())
                    cfg->refreshIsolationSource(active, true, QString());
                QFile::remove(cache);
            } else {
                qWarning().noquote() << "[Calibration] Keeping the correction cache, the active calibration file"
                                     << "could not be written:" << copyError;
                // The calibration runs on the device, but its copy could not be written. The cache
                // file stays on disk and is recorded in place of the active file.
                cfg->refreshIsolationSource(cache, true, QString());
                reportError(1, copyError);
            }
            // Cleared in both branches. If the path were still set, the next report of an active
            // calibration would make applyCalibrationState() delete the file that was just kept.
            m_toggleCachePath.clear();
        }
    }
    m_correctionToggleBusy = false;
    const QSignalBlocker blocker(m_activeCalLabel);
    if (result.first != 0) {
        // The action failed, so the switch goes back to its old position and label and stays
        // usable for another try.
        m_activeCalLabel->setChecked(!enabled);
        m_activeCalLabel->setLabelText(enabled ? tr("OFF") : tr("ON"));
        m_activeCalLabel->setEnabled(true);
        reportError(result.first, result.second);
        return;
    }
    m_activeCalLabel->setLabelText(enabled ? tr("ON") : tr("OFF"));
    m_activeCalLabel->setEnabled(true);
    cfg->refreshCalibrationState();
}

void CalibrationPanel::onSaveMeasurement()
{
    if (m_displayedCalibrationType == 8)
        return;
    const QString dir = calDirectory();
    // Suggested name, built from type, origin, sweep settings and time; the user can change it in
    // the dialog.
    const QString name = buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(m_displayedCalibrationType),
                                                  CalibrationFileOrigin(m_activeCalibrationOrigin),
                                                  m_configurator->requestedConfig(), QDateTime::currentDateTime());
    const QPointer<CalibrationPanel> panel(this);
    Controls::SaveFileDlg *dialog = Controls::SaveFileDlg::instance();
    dialog->show(tr("Save Calibration Data"), name, QStringLiteral("cal"), dir,
                 [panel, dialog] {
                     if (!panel)
                         return;
                     const QString path = dialog->getFilePath();
                     if (path.isEmpty())
                         return;
                     // The factory default file is refused as a target before any device job is
                     // queued.
                     if (isDefaultCalibrationPath(path)) {
                         showCalibrationMessageDialog(
                             panel, tr("Save Calibration Data"),
                             tr("User calibration cannot overwrite the factory default calibration file."), 5,
                             QString(), QString(), 520, 680);
                         return;
                     }
                     // The dialog stays open for as long as the user likes, so the connection is
                     // checked again when the file has been chosen.
                     VnaAsyncConfigurator *cfg = panel->m_configurator;
                     if (!cfg || !cfg->isConnected())
                         return;
                     // The sweep settings are read on the GUI thread at the moment of saving.
                     // Changes made while the job waits in the queue do not enter the file.
                     const VnaAsyncConfigurator::AppliedConfig config = cfg->requestedConfig();
                     cfg->enqueueTask([cfg, path, config, panel](vna_device *device) {
                         const int code = cfg->saveCalibrationOnDevice(device, path);
                         if (code != 0) {
                             emit cfg->errorOccurred(code, lastErrorText(device));
                             return;
                         }
                         QString error;
                         // The sweep settings are written after the device has created the
                         // calibration file. If this part fails, the calibration itself is on
                         // disk, and the message says so.
                         if (!writeCalibrationSweep(path, config, &error)) {
                             emit cfg->errorOccurred(
                                 1, tr("Calibration was saved, but its parameter settings could not be saved: %1").arg(error));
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
    if (!m_configurator || m_configurator->isCalibrationBusy())
        return;
    const QPointer<CalibrationPanel> panel(this);
    Controls::OpenFileDlg *dialog = Controls::OpenFileDlg::instance();
    dialog->show(0, calDirectory(), QStringLiteral("cal"),
                 [panel, dialog] {
                     if (panel)
                         panel->loadStoredCalibration(dialog->selectedPath());
                 },
                 [] {}, true);
}

void CalibrationPanel::loadStoredCalibration(const QString &path)
{
    if (!m_configurator || m_configurator->isCalibrationBusy() || path.isEmpty() || !m_configurator->isConnected())
        return;
    // The file may record the sweep it was measured with. Without a valid record the question
    // about aligning the settings is skipped and the current ones stay.
    const CalibrationSweep recorded = readCalibrationSweep(path);
    bool align = false;
    if (recorded.valid && !sameSweepConfiguration(recorded, m_configurator->requestedConfig()))
        align = showCalibrationMessageDialog(this, tr("Info"),
                                             tr("Should the parameter settings be aligned with the currently loaded "
                                                "calibration file?"),
                                             3, tr("No"), tr("OK"), 520, 680) == 1;
    // The dialog ran its own event loop, during which another calibration may have begun, so the
    // check is repeated.
    if (m_configurator->isCalibrationBusy())
        return;
    emit liveTraceResetForCalibrationRequested();
    // The sweep is set before the load job is queued. The job compares the file with
    // requestedConfig(), so settings that were just aligned are the ones it sees.
    if (align && recorded.config.mode == VnaAsyncConfigurator::Mode::FreqSweep)
        m_configurator->setFrequencySweep(recorded.config.profile.value<VnaAsyncConfigurator::FreqSweepProfile>(), 1,
                                          VnaAsyncConfigurator::FrequencyEdit::Stop);
    else if (align && recorded.config.mode == VnaAsyncConfigurator::Mode::PowerSweep)
        m_configurator->setPowerSweep(recorded.config.profile.value<VnaAsyncConfigurator::PowerSweepProfile>(), 1);
    VnaAsyncConfigurator *cfg = m_configurator;
    const QPointer<CalibrationPanel> panel(this);
    cfg->enqueueTask([cfg, path, panel](vna_device *device) {
        quint32 type = 8;
        const int code = cfg->loadCalibrationOnDevice(device, path, &type);
        if (code != 0) {
            emit cfg->errorOccurred(code, lastErrorText(device));
            return;
        }
        // A sweep that does not match is not an error: the calibration stays loaded, and the
        // result is passed on through calibrationValidityDetermined().
        const bool matches = calibrationFileMatchesSweep(path, cfg->requestedConfig());
        postToPanel(panel, [path, matches, type](CalibrationPanel *p) { p->onCalibrationFileLoaded(path, matches, int(type)); });
    });
}

void CalibrationPanel::onCalibrationFileLoaded(const QString &path, bool matches, int type)
{
    emit liveTraceResetForCalibrationRequested();
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    // The loaded file replaces a manual session that may still be open. With these flags cleared,
    // a later abandonManualSession() finds nothing to undo and does not load an old rollback over
    // it.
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
    QString recorded = path;
    const QString active = activeCalibrationFilePath();
    // The file is copied to the active calibration path. If that path is empty, is the same file
    // or cannot be written, the file the user chose is recorded instead.
    if (!active.isEmpty() && QDir::cleanPath(active) != QDir::cleanPath(path) && replaceCalibrationFile(path, active))
        recorded = active;
    m_configurator->refreshIsolationSource(recorded, true, path);
    m_configurator->refreshCalibrationState();
    emit calibrationValidityDetermined(matches);
}

void CalibrationPanel::onResetClicked()
{
    deleteToggleCache();
    // If the electronic calibration does not give up its session, the reset stops here and no
    // device job is queued.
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
    if (!m_configurator)
        return;
    m_configurator->setManualCalibrationActive(false);
    if (!m_configurator->isConnected())
        return;
    const QString defaultKit = ensureDefaultCalKitFile();
    VnaAsyncConfigurator *cfg = m_configurator;
    const QPointer<CalibrationPanel> panel(this);
    // The order is reset, clear the recorded state, load the default kit, activate the default
    // calibration. Each device error ends the job, so the kit is not recorded as active unless the
    // device has accepted it.
    cfg->enqueueTask([cfg, defaultKit, panel](vna_device *device) {
        int code = vna_reset_calibration(device);
        if (code != 0) {
            emit cfg->errorOccurred(code, lastErrorText(device));
            return;
        }
        cfg->resetCalibrationState();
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
        postToPanel(panel, [](CalibrationPanel *p) { emit p->storedCalibrationAvailabilityChanged(false); });
        cfg->refreshCalibrationState();
    });
}

void CalibrationPanel::onCalibrationCleared()
{
    if (m_configurator) {
        // The default calibration keeps its reconnect state. For others it is cleared, so the
        // calibration just removed is not kept for the next connection.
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
    // Set by hand because the page change below is made with signals blocked and onPageChanged()
    // does not run.
    m_stepsPageActive = false;
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    m_sessionMeasured = m_stepMeasurementRunning = m_rollbackAvailable = m_sessionKitLoaded = false;
    m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
    m_electronicCalibration->resetSession();
    m_statusTimer->stop();
    m_sessionCalibrationType = 8;
    m_measuringStepIndex = -1;
    m_activateCalButton->setText(tr("Done"));
    m_activateCalButton->setEnabled(false);
    {
        // Blocked so that leaving the steps page does not call abandonManualSession(). The session
        // has already been taken apart above, and nothing should be restored after a clear.
        const QSignalBlocker stack(m_stackedWidget);
        m_stackedWidget->setCurrentWidget(m_mainPage);
    }
    {
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(false);
        // Provisional text. If the device is connected, applyCalibrationState() at the end
        // replaces it with the actual status.
        m_activeCalLabel->setLabelText(tr("None"));
        m_activeCalLabel->setEnabled(false);
    }
    m_saveMeasurementButton->setEnabled(false);
    m_displayedCalibrationType = 8;
    m_activeCalibrationOrigin = 0;
    m_activeCalibrationType = 8;
    m_presetInProgress = false;
    if (m_configurator)
        applyCalibrationState(m_configurator->calibrationState());
}

void CalibrationPanel::prepareForPreset()
{
    // Keeps failure messages of the aborted run off the page. onCalibrationCleared() resets the
    // flag, so that call has to follow a preset.
    m_presetInProgress = true;
    m_statusTimer->stop();
    if (m_electronicCalibration->isBusy())
        m_electronicCalibration->abortAndWait();
}

void CalibrationPanel::onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &cfg)
{
    // The pages are locked during a power sweep and released in the other modes.
    const bool enabled = cfg.mode != VnaAsyncConfigurator::Mode::PowerSweep;
    for (QWidget *w : {m_mainPage, m_electricPage, m_manualPage, m_stepsPage, static_cast<QWidget *>(m_currentCalKitLabel)})
        w->setEnabled(enabled);
    updateManualControlsEnabled();
}

// ---- Electronic calibration -------------------------------------------------------------------

bool CalibrationPanel::requestElectronicCalibration(QuickElectronicCalibration request)
{
    // One electronic run at a time. m_ecalStartInProgress covers the stretch before the controller
    // becomes busy, when dialogs are open and their event loop could deliver a second click.
    if (!m_configurator || !m_configurator->isConnected() || m_electronicCalibration->isBusy() ||
        m_electronicCalibration->isSessionActive() || m_ecalStartInProgress || m_configurator->isCalibrationBusy())
        return false;
    // Isolation adds to an existing calibration, so it skips the temperature check, the
    // preparation and the connection question.
    if (request == Isolation) {
        const bool isolationStarted = m_electronicCalibration->startIsolation();
        if (isolationStarted)
            beginQuickProgress(Isolation);
        return isolationStarted;
    }
    const QString title = tr("Electronic Calibration");
    m_ecalStartInProgress = true;
    m_electricSoltButton->setEnabled(false);
    m_electricOnePortButton->setEnabled(false);
    // Whatever the ending, the buttons come back from the event loop.
    const QPointer<CalibrationPanel> guard(this);
    // Every ending after this point calls finish(). The zero timer runs it after the current click
    // has been handled, and it then judges the buttons by presence and busy state instead of
    // simply enabling them.
    auto finish = [guard] {
        QTimer::singleShot(0, guard.data(), [guard] {
            if (!guard)
                return;
            guard->m_ecalStartInProgress = false;
            guard->refreshCalibrationUnitPresence();
        });
    };
    QString status;
    // The question is asked when the status could be read and says WAIT. An unreadable status does
    // not hold up the calibration. Only the answer 1, "Neglect", goes on.
    if (m_electronicCalibration->readTemperatureStatus(&status) &&
        status.compare(QLatin1String("WAIT"), Qt::CaseInsensitive) == 0 &&
        showCalibrationMessageDialog(this, title, tr("Heating up, please wait with calibration."), 4, tr("Cancel"),
                                     tr("Neglect"), 520, 680) != 1) {
        finish();
        return false;
    }
    QString error;
    // Preparing may have changed the calibration on the device, so each way out between here and a
    // successful start calls restorePreparedState().
    if (!m_electronicCalibration->prepareSession(&error)) {
        QString restoreError;
        QString text = error.isEmpty() ? tr("Unable to prepare electronic calibration") : error;
        if (!m_electronicCalibration->restorePreparedState(&restoreError)) {
            // The earlier calibration could not be put back. The pending flag lets
            // refreshCalibrationUnitPresence() return to the main page once the device or the unit
            // is gone and the session has ended.
            m_ecalSessionPending = true;
            text += QLatin1Char('\n') + tr("Unable to restore the calibration before electronic calibration: %1").arg(restoreError);
        }
        showCalibrationMessageDialog(this, title, text, 5, QString(), QString(), 520, 680);
        finish();
        return false;
    }
    // The one-port request starts without this question. Two-port and automatic runs first ask the
    // user to connect the cables, and cancelling undoes the preparation.
    if (request != OnePortSolt) {
        // The connection picture is not bundled here: the same question as text.
        const bool twoPort = request == TwoPortSolt;
        const QString dialogTitle = twoPort ? tr("Two-port SOLT Electronic Calibration") : tr("SOLT Electronic Calibration");
        const QString text =
            twoPort ? tr("Connect both VNA ports to two different RF ports on the electronic calibration unit. The RF "
                         "port mapping will be detected automatically.")
                    : tr("For single-port calibration, connect either VNA Port 1 or Port 2 to one RF port on the "
                         "electronic calibration unit. For two-port calibration, connect both VNA ports to two "
                         "different RF ports. The connection mode and RF port mapping will be detected automatically.");
        if (showCalibrationMessageDialog(this, dialogTitle, text, 3, tr("Cancel"), tr("Start"), 520, 680) != 1) {
            QString restoreError;
            if (!m_electronicCalibration->restorePreparedState(&restoreError)) {
                m_ecalSessionPending = true;
                showCalibrationMessageDialog(this, title,
                                             restoreError.isEmpty()
                                                 ? tr("Unable to restore the calibration before electronic calibration")
                                                 : restoreError,
                                             5, QString(), QString(), 520, 680);
            }
            finish();
            return false;
        }
    }
    const VnaAsyncConfigurator::AppliedConfig requested = m_configurator->requestedConfig();
    VnaAsyncConfigurator::FreqSweepProfile profile;
    // In a mode other than a frequency sweep, the run gets a default-constructed profile.
    if (requested.mode == VnaAsyncConfigurator::Mode::FreqSweep &&
        requested.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>())
        profile = requested.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
    const ElectronicCalibrationController::ExpectedTopology topology =
        request == TwoPortSolt   ? ElectronicCalibrationController::TwoPort
        : request == OnePortSolt ? ElectronicCalibrationController::OnePort
                                 : ElectronicCalibrationController::Automatic;
    // Set before the start, because operationFinished clears it. Set afterwards, it could stay on
    // if the run ended during the start call.
    m_configurator->setElectronicCalibrationActive(true);
    const bool started = m_electronicCalibration->startCalibration(profile, topology, QString());
    if (!started) {
        m_configurator->setElectronicCalibrationActive(false);
        m_electronicCalibration->restorePreparedState();
    } else {
        m_ecalSessionPending = true;
        beginQuickProgress(request);
    }
    finish();
    return started;
}

void CalibrationPanel::onElectronicCalibrationActivated(const QString &calibrationFile, int calibrationType)
{
    if (!calibrationFile.isEmpty() && QFileInfo::exists(calibrationFile)) {
        QString applied = calibrationFile;
        const QString active = activeCalibrationFilePath();
        // Copies the result to the active calibration file. If copying fails or the paths are the
        // same, the controller's own file is recorded.
        if (!active.isEmpty() && QDir::cleanPath(active) != QDir::cleanPath(calibrationFile) &&
            replaceCalibrationFile(calibrationFile, active))
            applied = active;
        m_configurator->refreshIsolationSource(applied, true, calibrationFile);
    }
    // Origin 2 is what the two-port and one-port checks in this panel look for.
    // applyCalibrationState() keeps it as long as the device reports this type or type 8.
    m_activeCalibrationOrigin = 2;
    m_activeCalibrationType = calibrationType;
    emit calibrationApplied(buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(calibrationType),
                                                     CalibrationFileOrigin::ElectronicCalibration,
                                                     m_configurator->requestedConfig(), QDateTime::currentDateTime()));
    emit saveCalibrationDone(calibrationFile);
}

// ---- Quick electronic calibration state for the side menu --------------------------------------

void CalibrationPanel::connectQuickElectronicCalibration()
{
    // Queued, so the side menu is updated after the controller has finished its state change and
    // its query methods answer for the new state.
    connect(m_electronicCalibration, &ElectronicCalibrationController::stateChanged, this,
            [this](ElectronicCalibrationController::State state, const QString &) {
                onQuickElectronicCalibrationState(int(state));
            },
            Qt::QueuedConnection);
    connect(m_electronicCalibration, &ElectronicCalibrationController::progressChanged, this,
            [this](int percent) {
                // A queued progress message can arrive after the run has ended. It is ignored, so
                // the bar does not reappear. While visible, the larger value wins: at 50, a report
                // of 42 leaves 50.
                if (!m_quickProgressVisible)
                    return;
                // Progress never goes backwards.
                m_quickProgressPercent = std::max(m_quickProgressPercent, std::clamp(percent, 0, 100));
                emit electronicCalibrationQuickProgressChanged(m_quickProgressTarget, true, m_quickProgressPercent);
            },
            Qt::QueuedConnection);
    connect(m_electronicCalibration, &ElectronicCalibrationController::calibrationActivatedOnDevice, this,
            [this](int) { updateElectronicCalibrationQuickState(); });
    if (m_configurator) {
        // The side menu also depends on the device's calibration and on whether it is busy, both
        // of which can change without the controller.
        connect(m_configurator, &VnaAsyncConfigurator::calibrationStateChanged, this,
                [this](const VnaAsyncConfigurator::CalibrationState &) { updateElectronicCalibrationQuickState(); });
        connect(m_configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
                [this](bool) { updateElectronicCalibrationQuickState(); });
    }
}

void CalibrationPanel::beginQuickProgress(QuickElectronicCalibration target)
{
    m_quickProgressTarget = target;
    m_quickProgressVisible = true;
    // Starts at 1 so that a run shows some progress before the first report arrives.
    m_quickProgressPercent = 1;
    updateElectronicCalibrationQuickState();
}

// Turns controller states into progress for the side menu. The stages set lower bounds, and the
// reported percentages fill in between them.
void CalibrationPanel::onQuickElectronicCalibrationState(int state)
{
    using C = ElectronicCalibrationController;
    if (m_quickProgressVisible) {
        // A stage can lift the value but not lower it: entering the short stage at 36 gives 50,
        // while entering it at 62 leaves 62.
        auto raise = [this](int value) { m_quickProgressPercent = std::max(m_quickProgressPercent, value); };
        switch (state) {
        case C::Idle:
            // A run reporting progress ends through its own result, not through Idle.
            return;
        case C::IsolationFailed:
        case C::Failed:
            m_quickProgressVisible = false;
            m_quickProgressPercent = 0;
            break;
        // The measurement is complete from ReadyForActivation on. The bar is hidden, although
        // activation may still be under way.
        case C::ReadyForActivation:
        case C::IsolationCompleted:
        case C::Activating:
        case C::Completed:
            m_quickProgressVisible = false;
            m_quickProgressPercent = 100;
            break;
        case C::ReadingCoefficients:
        case C::Preparing:
        case C::MeasuringIsolation:
            raise(1);
            break;
        case C::MeasuringOpen:
            // An automatic run shows on the button of the topology it found.
            if (m_quickProgressTarget == AutomaticSolt)
                m_quickProgressTarget = m_electronicCalibration->isTwoPortSolt() ? TwoPortSolt : OnePortSolt;
            raise(30);
            break;
        case C::MeasuringShort:
            raise(50);
            break;
        case C::MeasuringLoad:
            raise(70);
            break;
        case C::MeasuringThrough:
            raise(90);
            break;
        // Other states leave the progress as it is; the side menu is still updated below.
        default:
            break;
        }
    }
    updateElectronicCalibrationQuickState();
}

// Isolation can be added when the active calibration came from the electronic unit, covers two
// ports, has its measurements complete and no session is open. The recorded origin alone is not
// enough, since the controller must still hold those measurements.
bool CalibrationPanel::isTwoPortElectronicCalibrationActive() const
{
    return m_activeCalibrationOrigin == 2 && m_activeCalibrationType == 5 && m_electronicCalibration &&
           !m_electronicCalibration->isSessionActive() && m_electronicCalibration->isSoltMeasurementComplete() &&
           m_electronicCalibration->isTwoPortSolt();
}

void CalibrationPanel::updateElectronicCalibrationQuickState()
{
    if (!m_electricSoltButton || !m_electronicCalibration)
        return;
    const bool controllerBusy = m_electronicCalibration->isBusy();
    // A run that ended without a result of its own (aborted, discarded) shows no progress any more.
    if (m_quickProgressVisible && !controllerBusy && !m_electronicCalibration->isSessionActive() &&
        !m_ecalStartInProgress) {
        m_quickProgressVisible = false;
        m_quickProgressPercent = 0;
    }
    const VnaAsyncConfigurator::CalibrationState state =
        m_configurator ? m_configurator->calibrationState() : VnaAsyncConfigurator::CalibrationState();
    const int type = int(state.type);
    const bool electronic = m_activeCalibrationOrigin == 2;
    const bool twoPortActive = electronic && type == 5;
    // Types 3 and 4 are the one-port SOLT types, so either lights the one-port button.
    const bool onePortActive = electronic && (type == 3 || type == 4);
    const bool userIsolation = state.hasIsolation && state.isolationSource == 2;
    const bool isolationActive = twoPortActive && userIsolation;
    // isEnabledTo() looks at the button without the state of the page itself. The side menu thus
    // sees whether a run could start, even while the whole page is disabled.
    const bool calibrationAvailable = m_electricSoltButton->isEnabledTo(m_electricPage);
    const bool isolationAvailable = m_configurator && m_configurator->isConnected() &&
                                    !m_configurator->isCalibrationBusy() && !m_ecalStartInProgress &&
                                    isTwoPortElectronicCalibrationActive() && !controllerBusy;
    const QString twoPortStatus = twoPortActive ? tr("Active") : tr("Ready");
    const QString onePortStatus = onePortActive ? tr("Active") : tr("Ready");
    // Three cases: "Active" with a two-port electronic calibration in force, "Completed" when
    // isolation exists but the active type is another electronic one, and "(Optional)" otherwise.
    const QString isolationStatus = isolationActive                ? tr("Active")
                                    : electronic && userIsolation ? tr("Completed")
                                                                  : tr("(Optional)");
    // Sent on each call, whether or not something changed, so receivers have to cope with repeated
    // values.
    emit electronicCalibrationQuickStateChanged(calibrationAvailable, isolationAvailable, twoPortActive,
                                                isolationActive, onePortActive, twoPortStatus, isolationStatus,
                                                onePortStatus);
    emit electronicCalibrationQuickProgressChanged(m_quickProgressTarget, m_quickProgressVisible,
                                                   m_quickProgressPercent);
}
