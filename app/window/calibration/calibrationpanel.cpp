#include "calibration/calibrationpanel.h"

#include "calibration/calibrationdocument.h"
#include "calibration/calibrationkit.h"
#include "calibration/calibrationpanelwidgets.h"
#include "calibration/calkitdevice.h"
#include "calibration/defaultcalibration.h"
#include "calibration/ecalsetupdocument.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "controls/dialog.h"
#include "controls/filedialogs.h"
#include "controls/messagedialog.h"
#include "controls/pagedmenuwidget.h"
#include "controls/rightpanel.h"
#include "calibration/portextensionpanel.h"
#include "device/sessionjobwait.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/choicebuttons.h"
#include "runtime/startupstate.h"
#include "utils/translator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <future>
#include <tuple>

namespace {

constexpr const char *DefaultKitFileName = "default_calkit_PKX-9W.calkit";
constexpr const char *ConnectionChanged = "Connection changed; return and restart manual calibration.";

QString lastErrorText(vna_device *device)
{
    const char *text = device ? vna_get_last_error(device) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

// A job waited for on the GUI thread; the wait ends with the connection it began on, since a
// queued job would otherwise hold the window until an instrument is back.
template <typename R>
bool waitFor(const VnaAsyncConfigurator *cfg, std::pair<std::future<R>, bool> &queued, R *out)
{
    std::optional<R> done = waitSessionJob(cfg, cfg->currentConnectionGeneration(), std::move(queued));
    if (!done)
        return false;
    *out = std::move(*done);
    return true;
}

// Runs `body` on the GUI thread, but only while the panel still exists. The worker never touches
// the panel: it posts to the application object, and the guard is read on the GUI thread.
void postToPanel(const QPointer<CalibrationPanel> &panel, std::function<void(CalibrationPanel *)> body)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [panel, body = std::move(body)] {
            if (panel)
                body(panel.data());
        },
        Qt::QueuedConnection);
}

// The step keys are translation keys; without a catalogue entry they read as plain English.
QString stepKeyText(const char *key)
{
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
    return English.value(QLatin1String(key), translated);
}

QString calDirectory()
{
    const QString dir = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Cal"));
    QDir().mkpath(dir);
    return dir;
}

// The preservation job's body on the worker: back the active calibration up to `target` and
// clear it, or only clear when there is none. (code, backup created, message).
std::tuple<int, bool, QByteArray> preserveOnDevice(VnaAsyncConfigurator *cfg, vna_device *device,
                                                   const QString &target)
{
    vna_calibration_status status{};
    int code = vna_get_calibration_status(device, &status);
    if (code != 0)
        return std::make_tuple(code, false, lastErrorText(device).toLatin1());
    if (int(status.active_type) == 8) {
        code = vna_reset_calibration(device);
        return std::make_tuple(code, false, code ? lastErrorText(device).toLatin1() : QByteArray());
    }
    QFile::remove(target);
    code = cfg->saveCalibrationOnDevice(device, target);
    if (code != 0)
        return std::make_tuple(code, false, lastErrorText(device).toLatin1());
    if (!QFileInfo::exists(target))
        return std::make_tuple(1, false, QByteArray("calibration backup file was not created"));
    code = vna_reset_calibration(device);
    if (code == 0)
        return std::make_tuple(0, true, QByteArray());
    QByteArray message = lastErrorText(device).toLatin1();
    quint32 type = 8;
    if (cfg->loadCalibrationOnDevice(device, target, &type) != 0) {
        const QByteArray more = lastErrorText(device).toLatin1();
        if (!more.isEmpty())
            message += "; " + more;
    }
    return std::make_tuple(code, false, message);
}

} // namespace

// ---- Helpers ----------------------------------------------------------------------------------

CalibrationStatusDisplay describeCalibrationStatus(int type, bool defaultCalibration, bool hasIsolation,
                                                   int isolationSource, bool toggleCachePresent)
{
    CalibrationStatusDisplay d;
    d.correctionOn = type != 8 && !defaultCalibration;
    d.toggleEnabled = d.correctionOn || (toggleCachePresent && !defaultCalibration);
    d.effectText = d.correctionOn ? QCoreApplication::translate("CalibrationPanel", "ON")
                                  : QCoreApplication::translate("CalibrationPanel", "OFF");
    d.calibrated = d.correctionOn;
    if (d.calibrated)
        d.indicator = calibrationIndicatorText() + ((hasIsolation && isolationSource == 2) ? QStringLiteral("I") : QString());
    d.calibrationPresent = type != 8 || defaultCalibration;
    return d;
}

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
        return QCoreApplication::translate("CalibrationPanel", "1Port SOL");
    case 3:
    case 4:
        return QCoreApplication::translate("CalibrationPanel", "1Port SOLT");
    case 5:
        return QCoreApplication::translate("CalibrationPanel", "2Port SOLT");
    case 6:
        return QCoreApplication::translate("CalibrationPanel", "2 Ports Through");
    case 7:
        return QCoreApplication::translate("CalibrationPanel", "2Ports TRL");
    default:
        return calibrationTypeName(type);
    }
}

QString calibrationIndicatorText()
{
    return QStringLiteral("C");
}

QString calibrationProgressBarStyle()
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    return QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 3px; background: %2; color: %3; "
                          "font-size: 12px; text-align: center; } "
                          "QProgressBar::chunk { border-radius: 2px; background: %4; }")
        .arg(theme->getColor(QStringLiteral("progressBorderColor")).name(),
             theme->getColor(QStringLiteral("progressGroundColor")).name(), theme->textColor().name(),
             theme->getColor(QStringLiteral("progressChunkColor")).name());
}

QProgressBar *createCalibrationProgressBar(QWidget *parent, bool determinate)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, determinate ? 100 : 0);
    bar->setValue(0);
    bar->setFormat(determinate ? QObject::tr("Calibrating %p%") : QObject::tr("Calibrating"));
    bar->setTextVisible(true);
    bar->setFixedHeight(22);
    bar->setStyleSheet(calibrationProgressBarStyle());
    // The empty part is the page's own: it follows a theme switch while the page is open.
    QObject::connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, bar,
                     [bar] { bar->setStyleSheet(calibrationProgressBarStyle()); });
    auto *layout = new QHBoxLayout(parent);
    layout->setContentsMargins(7, 4, 7, 4);
    layout->addWidget(bar);
    bar->hide();
    return bar;
}

int showCalibrationMessageDialog(QWidget *parent, const QString &title, const QString &text, int type,
                                 const QString &cancelText, const QString &okText, int minimumWidth, int maximumWidth)
{
    Controls::MessageDialog dialog(parent);
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, dialog.fontMetrics().horizontalAdvance(line));
    dialog.setFixedWidth(qMax(minimumWidth, qMin(widest + 110, maximumWidth)));
    dialog.setCancelButtonVisible(!cancelText.isEmpty());
    dialog.setButtonTexts(cancelText, okText.isEmpty() ? QObject::tr("OK") : okText);
    dialog.showMessage(text, type);
    dialog.setWindowTitle(title);
    return dialog.exec();
}

bool showConnectionPictureDialog(QWidget *parent, const QString &picturePath, const QString &title,
                                 const QString &text)
{
    QPixmap picture;
    if (picturePath.isEmpty() || !picture.load(picturePath))
        return showCalibrationMessageDialog(parent, title, text, 3, QObject::tr("Cancel"),
                                            QObject::tr("Start"), 520, 680) == 1;
    Controls::MessageDialog::Record question;
    question.title = title;
    question.text = text;
    question.type = 3;
    question.confirmText = QObject::tr("Start");
    question.cancelText = QObject::tr("Cancel");
    question.cancelVisible = true;
    question.picture = picturePath;
    int scripted = 0;
    if (Controls::MessageDialog::answerFromScript(question, &scripted))
        return scripted == QDialog::Accepted;
    Controls::Dialog dialog(title, parent);
    dialog.setObjectName(QStringLiteral("connectionPictureDialog"));
    dialog.setFixedSize(725, 550);
    auto *layout = new QVBoxLayout(dialog.contentWidget());
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto *image = new QLabel(dialog.contentWidget());
    image->setFixedSize(701, 443);
    image->setAlignment(Qt::AlignCenter);
    image->setStyleSheet(QStringLiteral("background-color: #EFEEF3;"));
    image->setPixmap(picture.scaled(701, 443, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(image);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto *cancel = new QPushButton(QObject::tr("Cancel"), dialog.contentWidget());
    cancel->setFixedSize(120, 38);
    auto *start = new QPushButton(QObject::tr("Start"), dialog.contentWidget());
    start->setFixedSize(160, 38);
    row->addStretch();
    row->addWidget(cancel);
    row->addSpacing(8);
    row->addWidget(start);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(start, &QPushButton::clicked, &dialog, &QDialog::accept);
    return dialog.exec() == QDialog::Accepted;
}

QString temperatureStatusText(const QString &status)
{
    const QString word = status.trimmed().toUpper();
    if (word == QLatin1String("READY") || word == QLatin1String("TRUE") || word == QLatin1String("1"))
        return QObject::tr("Ready");
    if (word == QLatin1String("WAIT") || word == QLatin1String("FALSE") || word == QLatin1String("0"))
        return QObject::tr("Heating up");
    return QObject::tr("Unknown");
}

CalibrationCapabilitiesQuery::CalibrationCapabilitiesQuery(
    IDeviceConfigurationTransport *transport, std::function<void(const DeviceCalibrationCapabilities &)> callback)
    : m_transport(transport), m_callback(std::move(callback))
{
}

bool CalibrationCapabilitiesQuery::request()
{
    if (!m_transport || !m_transport->isConnected() || m_pending)
        return false;
    m_pending = true;
    const quint64 generation = *m_generation;
    std::weak_ptr<quint64> current = m_generation;
    const bool asked = m_transport->queryCalibrationCapabilities(
        [this, generation, current](const DeviceCalibrationCapabilities &capabilities) {
            const std::shared_ptr<quint64> now = current.lock();
            if (!now || *now != generation)
                return; // from before a disconnection, or the query is gone
            m_pending = false;
            if (m_transport->isConnected())
                m_callback(capabilities);
        });
    if (!asked)
        m_pending = false;
    return asked;
}

void CalibrationCapabilitiesQuery::onConnectionChanged(bool connected)
{
    if (!connected) {
        ++*m_generation;
        m_pending = false;
        return;
    }
    request();
}

namespace {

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

// ---- Construction -----------------------------------------------------------------------------

CalibrationPanel::CalibrationPanel(VnaAsyncConfigurator *configurator, QWidget *parent)
    : QWidget(parent), m_configurator(configurator)
{
    setObjectName(QStringLiteral("CalibrationPanel"));
    m_transport = new VnaDeviceConfigurationTransport(configurator, this);
    m_capabilitiesQuery = std::make_unique<CalibrationCapabilitiesQuery>(
        m_transport, [this](const DeviceCalibrationCapabilities &c) { rebuildMenu(c); });
    setupUi();
    if (!m_configurator)
        return;
    connect(m_configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
            [this] { updateManualControlsEnabled(); });
    updateManualControlsEnabled();
    connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this, [this](bool connected) {
        m_capabilitiesQuery->onConnectionChanged(connected);
        updateManualControlsEnabled();
        if (!connected && m_stackedWidget->currentWidget() == m_stepsPage)
            setStepMeasurementRunning(false);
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
    if (m_configurator->isConnected()) {
        m_capabilitiesQuery->request();
        m_configurator->refreshCalibrationState();
    }
}

CalibrationPanel::~CalibrationPanel()
{
    delete m_electronicCalibration;
    m_electronicCalibration = nullptr;
}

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
    buildMainPage();
    buildManualPage();
    buildStepsPage();
    buildElectricPage();

    Controls::RightPanel::setQStackedWidgetResetOnFirstLevelExit(m_stackedWidget);
    m_electronicCalibration = new ElectronicCalibrationController(m_configurator, this);
    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(250);
    connect(m_statusTimer, &QTimer::timeout, this, &CalibrationPanel::checkCalibrationStatus);

    const QString session = sessionDirectoryPath();
    const QString cache = session.isEmpty()
                              ? QString()
                              : QDir(session).filePath(QStringLiteral("calibration_toggle_cache.cal"));
    if (!cache.isEmpty() && QFileInfo::exists(cache))
        m_toggleCachePath = cache;
    connectMainPages();
    connectElectronicCalibration();
    m_portExtensionPanel = new PortExtensionPanel(m_configurator, m_stackedWidget);
    m_stackedWidget->addWidget(m_portExtensionPanel);
    m_portExtensionPanel->setProperty("ReturnPageIndexProperty", 0);
    m_portExtensionButton->setLabelText(m_portExtensionPanel->refreshStatus());
    m_portExtensionButton->setEnabled(false);
    connect(m_portExtensionPanel, &PortExtensionPanel::statusChanged, m_portExtensionButton,
            &LabelButton::setLabelText);
    connect(m_portExtensionButton, &QAbstractButton::clicked, this,
            [this] { m_stackedWidget->setCurrentWidget(m_portExtensionPanel); });

    connect(m_activateCalButton, &QPushButton::clicked, this, &CalibrationPanel::onActivateCalibration);
    connect(m_stackedWidget, &QStackedWidget::currentChanged, this, &CalibrationPanel::onPageChanged);
    connect(m_stackedWidget, &QStackedWidget::currentChanged, this, &CalibrationPanel::leaveElectricPage);

    m_presenceTimer = new QTimer(this);
    m_presenceTimer->setInterval(1000);
    connect(m_presenceTimer, &QTimer::timeout, this, &CalibrationPanel::refreshCalibrationUnitPresence);
    m_presenceTimer->start();
    refreshCalibrationUnitPresence();
    m_stackedWidget->setCurrentWidget(m_mainPage);
}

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
        if (qobject_cast<QPushButton *>(w))
            w->setMinimumHeight(40);
        mainLayout->addWidget(w);
    }
    mainLayout->addStretch();
}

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

void CalibrationPanel::buildStepsPage()
{
    QVBoxLayout *stepsLayout = nullptr;
    m_stepsPage = addCalibrationPage(m_stackedWidget, "m_stepsPage", &stepsLayout, 0);
    m_stepsContainer = new Controls::PagedMenuWidget(m_stepsPage);
    m_stepsContainer->setObjectName(QStringLiteral("m_stepsContainer"));
    stepsLayout->addWidget(m_stepsContainer);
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
    connect(m_activeCalLabel, &QAbstractButton::toggled, this, &CalibrationPanel::onCalibrationEffectToggled);
    m_calibrationMenuButton->addMenuItem(5, tr("2Port SOLT"));
    m_calibrationMenuButton->addMenuItem(0, tr("1Port SOL"));
    m_calibrationMenuButton->addMenuItem(6, tr("2 Ports Through"));
    connect(m_calibrationMenuButton, &CalibrationMenuButton::menuItemClicked, this,
            &CalibrationPanel::onCalibrationMenuItemClicked, Qt::QueuedConnection);
    connect(m_currentCalKitLabel, &QAbstractButton::clicked, this, &CalibrationPanel::onLoadKit);
    connect(m_manualCalButton, &QPushButton::clicked, this, [this] { m_stackedWidget->setCurrentWidget(m_manualPage); });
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
    connect(m_electricOnePortButton, &QAbstractButton::clicked, this, [this] {
        if (!m_configurator || m_configurator->isCalibrationBusy()) {
            m_electricOnePortButton->setChecked(false);
            return;
        }
        m_stackedWidget->setCurrentWidget(m_electricPage);
        m_quickRequestAccepted = false;
        m_quickRequest = OnePortSolt;
        m_electricSoltButton->click();
        m_quickRequest = 0;
        updateElectronicCalibrationQuickState();
    });
    connect(m_electricIsolationButton, &QAbstractButton::clicked, this,
            [this] { startElectronicIsolation(); });
    connect(m_electronicCalibration, &ElectronicCalibrationController::measurementAboutToChange, this,
            &CalibrationPanel::liveTraceResetForCalibrationRequested);
    connect(m_electronicCalibration, &ElectronicCalibrationController::operationFinished, this,
            &CalibrationPanel::refreshCalibrationUnitPresence, Qt::QueuedConnection);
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
    connect(m_electronicCalibration, &ElectronicCalibrationController::failed, this, [this](const QString &message) {
        if (!m_presetInProgress)
            showCalibrationMessageDialog(this, tr("Electronic Calibration"), message, 5, QString(), QString(),
                                         520, 680);
    });
    connect(m_electronicCalibration, &ElectronicCalibrationController::calibrationActivatedOnDevice, this,
            [this](int type) {
                m_activeCalibrationOrigin = 2;
                m_activeCalibrationType = type;
                updateElectronicCalibrationQuickState();
            });
    connect(m_electronicCalibration, &ElectronicCalibrationController::calibrationActivated, this,
            &CalibrationPanel::onElectronicCalibrationActivated);
}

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
    if (m_stepsPageActive && current != m_stepsPage && (!m_completedCalibrationActive || m_rollbackAvailable))
        abandonManualSession();
    m_stepsPageActive = current == m_stepsPage;
}

void CalibrationPanel::showNotice(const QString &text)
{
    showCalibrationMessageDialog(this, tr("Calibration"), text, 5, QString(), QString(), 520, 680);
}

void CalibrationPanel::reportError(int code, const QString &text)
{
    if (m_configurator)
        emit m_configurator->errorOccurred(code, text);
}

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
    const QString kitPath = m_configurator->activeCalibrationFileOr(ensureDefaultCalKitFile(&error));
    QJsonObject kit;
    if (!readCalKitFile(kitPath, &kit, &error)) {
        reportError(1, error);
        showNotice(error);
        return;
    }
    const bool previousActive = m_completedCalibrationActive;
    const int previousType = m_completedCalibrationType;
    if (type == 0 && (previousType == 0 || previousType == 1))
        type = previousType;
    m_completedCalibrationActive = previousType == type;
    m_sessionCalibrationType = type;
    m_previousKitInfo = m_configurator->calibrationKitInfo();
    m_sessionKitLoaded = false;
    m_sessionGeneration = m_configurator->currentConnectionGeneration();
    m_configurator->setManualCalibrationActive(true);
    auto restoreCompleted = [&] {
        m_completedCalibrationActive = previousActive;
        m_completedCalibrationType = previousType;
        m_stepMeasurementRunning = false;
    };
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
    m_sessionKitLoaded = true;

    VnaAsyncConfigurator *cfg = m_configurator;
    const quint64 generation = m_sessionGeneration;
    auto kitJob = cfg->enqueueTask([cfg, kitPath, generation](vna_device *device) {
        if (cfg->currentConnectionGeneration() != generation)
            return std::make_pair(false, tr(ConnectionChanged));
        VnaAsyncConfigurator::CalibrationKitInfo info;
        QString why;
        const bool ok = loadCalKit(device, kitPath, &info, &why);
        cfg->setCalibrationKitInfo(ok ? info : VnaAsyncConfigurator::CalibrationKitInfo());
        return std::make_pair(ok, why);
    });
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
    abandonManualSession();
    restoreCompleted();
    m_sessionCalibrationType = previousType;
    showNotice(m_stepInitError.isEmpty() ? stepKeyText("CalibrationStepInitFailed") : m_stepInitError);
}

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
    const QString target = active == QDir::cleanPath(pathA) ? pathB : pathA;
    VnaAsyncConfigurator *cfg = m_configurator;
    const quint64 generation = m_sessionGeneration;
    auto job = cfg->enqueueTask([cfg, target, generation](vna_device *device) {
        if (cfg->currentConnectionGeneration() != generation)
            return std::make_tuple(1, false, QByteArray(ConnectionChanged));
        const auto result = preserveOnDevice(cfg, device, target);
        cfg->syncCalibrationStateOnDevice(device);
        return result;
    });
    std::tuple<int, bool, QByteArray> result{1, false, QByteArray()};
    waitFor(cfg, job, &result);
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
            connect(selector, &EnumTextButton::currentItemEdited, this, &CalibrationPanel::onPortSelected);
        }
        return ok;
    }
    const bool ok = buildStepButtons(type, nullptr);
    if (ok)
        m_stepsContainer->resetToFirstPage();
    return ok;
}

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
    m_completedCalibrationActive = false;
    m_completedCalibrationType = 8;
    if (m_stepSelector)
        m_stepSelector->setEnabled(false);
    m_statusTimer->stop();
    VnaAsyncConfigurator *cfg = m_configurator;
    auto job = cfg->enqueueTask([cfg](vna_device *device) {
        const int code = vna_reset_calibration(device);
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
    m_sessionCalibrationType = port;
    buildStepButtons(port, m_stepSelector);
}

QString CalibrationPanel::stepPortText(const vna_calibration_step &step) const
{
    QStringList ports;
    for (int i = 0; i < 4 && step.ports[i] != 0; ++i)
        ports << QString::number(step.ports[i]);
    return ports.join(QLatin1Char('-'));
}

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
        const int code = vna_initiate_calibration_ex(device, uint32_t(type), 0, &unknownThrough, &array, &count);
        if (code == 0 && array && count > 0) {
            for (uint32_t i = 0; i < count; ++i) {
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
        const QString title = isolation ? tr("Isolation")
                                        : stepKeyText(step.standard < 6 ? Titles[step.standard] : "CalibrationStandard");
        QString text = title;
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
        m_steps[i] = CalibrationStepEntry{button, bar, text, int(step.index), isolation};
        connect(button, &QPushButton::clicked, this, [this, i] { measureStep(i); });
        m_stepsContainer->addItem(button);
    }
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
    setStepMeasurementRunning(true);
    m_measuringStepIndex = index;
    for (int i = 0; i < m_steps.size(); ++i) {
        m_steps.at(i).button->setEnabled(false);
        m_steps.at(i).progress->setVisible(i == index);
    }
    m_steps.at(index).button->setLabelText(QString());
    if (m_stepSelector)
        m_stepSelector->setEnabled(false);
    const quint32 global = quint32(m_steps.at(index).globalIndex);
    const quint64 generation = m_sessionGeneration;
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
        postToPanel(panel, [index, code, message](CalibrationPanel *p) { p->onStepMeasurementFinished(index, code, message); });
    });
}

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
        const bool done = e.globalIndex >= 0 && e.globalIndex < 32 && (mask & (1u << e.globalIndex));
        e.button->setLabelText(done ? tr("Completed") : (e.optional ? tr("(Optional)") : tr("Ready")));
        e.button->setEnabled(true);
        if (!e.optional) {
            anyRequired = true;
            allRequired = allRequired && done;
        }
    }
    m_activateCalButton->setEnabled(anyRequired && allRequired);
}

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
        if (!measured && !rollback && !kitLoaded)
            return;
        VnaAsyncConfigurator *cfg = m_configurator;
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
            const QString message = text.isEmpty() ? lastErrorText(device) : text;
            cfg->syncCalibrationStateOnDevice(device);
            return std::make_pair(code, message);
        });
        std::pair<int, QString> result{1, QString()};
        waitFor(cfg, job, &result);
        if (result.first != 0) {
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
        return;
    }
    const bool hadRollback = m_rollbackAvailable;
    const QString rollback = m_rollbackFilePath;
    m_completedCalibrationActive = true;
    m_completedCalibrationType = type;
    m_sessionMeasured = m_stepMeasurementRunning = m_rollbackAvailable = false;
    m_sessionKitLoaded = false;
    m_previousKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
    m_activeCalibrationOrigin = 1;
    m_activeCalibrationType = type;
    const QString base = buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(type),
                                                  CalibrationFileOrigin::ManualCalibration,
                                                  cfg->requestedConfig(), QDateTime::currentDateTime());
    if (!result.calibrationFile.isEmpty() && QFileInfo::exists(result.calibrationFile))
        cfg->refreshIsolationSource(result.calibrationFile, true, base + QStringLiteral(".cal"));
    else if (hadRollback)
        cfg->clearCalibrationReconnectState();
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
    if (m_configurator && m_configurator->isConnected())
        m_configurator->refreshCalibrationState();
    else if (m_statusTimer->isActive())
        m_statusTimer->stop();
}

// ---- Status, correction switch, save, load, reset --------------------------------------------

void CalibrationPanel::applyCalibrationState(const VnaAsyncConfigurator::CalibrationState &state)
{
    if (!state.connected)
        return;
    const int type = int(state.type);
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
    if (!m_correctionToggleBusy) {
        if (type != 8 && !m_toggleCachePath.isEmpty() && !state.defaultCalibration)
            deleteToggleCache(); // a new calibration replaced the one that was switched off
        const CalibrationStatusDisplay d = describeCalibrationStatus(type, state.defaultCalibration, state.hasIsolation,
                                                                     state.isolationSource, !m_toggleCachePath.isEmpty());
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(d.correctionOn);
        m_activeCalLabel->setLabelText(d.effectText);
        m_activeCalLabel->setEnabled(d.toggleEnabled);
    }
    m_saveMeasurementButton->setEnabled(type != 8 && !state.defaultCalibration && !measuring);
    const QString kitPath = state.activeCalibrationFile.trimmed();
    setLabelTextOrUnknown(m_currentCalKitLabel, kitPath.isEmpty() ? QLatin1String(DefaultKitFileName)
                                                                  : QFileInfo(kitPath).fileName());
    m_currentCalKitLabel->setToolTip(kitPath);
    if (!m_steps.isEmpty()) {
        showStepStatus(state);
        showStepProgress(state);
    }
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

void CalibrationPanel::showStepStatus(const VnaAsyncConfigurator::CalibrationState &state)
{
    using Phase = VnaAsyncConfigurator::CalibrationPhase;
    const bool measuring = state.phase == Phase::Measuring;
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
        return;
    }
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

void CalibrationPanel::showStepProgress(const VnaAsyncConfigurator::CalibrationState &state)
{
    if (state.connectionGeneration != m_stepProgressGeneration) {
        m_stepProgressGeneration = state.connectionGeneration;
        m_stepProgressSequence = 0;
    }
    if (state.progressValid) {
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
            e.progress->setValue(qBound(0, int(state.progressPercent), 99));
            e.progress->setFormat(tr("Measuring %p%"));
        } else {
            e.progress->setRange(0, 0);
            e.progress->setFormat(tr("Measuring..."));
        }
    }
}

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
    if (enabled && m_toggleCachePath.isEmpty()) {
        const QSignalBlocker blocker(m_activeCalLabel);
        m_activeCalLabel->setChecked(m_displayedCalibrationType != 8);
        return;
    }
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
            auto job = cfg->enqueueTask([cfg, cache](vna_device *device) {
                int code = cfg->saveCalibrationOnDevice(device, cache);
                if (code == 0)
                    code = vna_reset_calibration(device);
                const QString message = lastErrorText(device);
                // A state read before this job may still be queued for the panel: it must
                // find the switched-off instrument, not the calibration the cache now holds.
                cfg->syncCalibrationStateOnDevice(device);
                return std::make_pair(code, message);
            });
            waitFor(cfg, job, &result);
            if (result.first == 0) {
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
                qWarning().noquote() << "[Calibration] Keeping the correction cache, the active calibration file"
                                     << "could not be written:" << copyError;
                cfg->refreshIsolationSource(cache, true, QString());
                reportError(1, copyError);
            }
            m_toggleCachePath.clear();
        }
    }
    m_correctionToggleBusy = false;
    const QSignalBlocker blocker(m_activeCalLabel);
    const bool defaultCalibration = cfg->calibrationState().defaultCalibration;
    if (result.first != 0) {
        m_activeCalLabel->setChecked(!enabled);
        m_activeCalLabel->setLabelText(enabled ? tr("OFF") : tr("ON"));
        m_activeCalLabel->setEnabled(true);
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
            if (!readCalKitFile(path, &kit, &error)) {
                panel->reportError(1, error);
                return;
            }
            // The kit reaches the instrument when the next session starts.
            const QString clean = QDir::cleanPath(path);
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
                     const VnaAsyncConfigurator::AppliedConfig config = cfg->requestedConfig();
                     cfg->enqueueTask([cfg, path, config, panel](vna_device *device) {
                         const int code = cfg->saveCalibrationOnDevice(device, path);
                         if (code != 0) {
                             emit cfg->errorOccurred(code, lastErrorText(device));
                             return;
                         }
                         QString error;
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
    if (!m_configurator || m_configurator->isCalibrationBusy()) {
        m_loadMeasurementButton->setChecked(false);
        return;
    }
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

void CalibrationPanel::loadStoredCalibration(const QString &path)
{
    m_loadMeasurementButton->setChecked(false);
    if (!m_configurator || m_configurator->isCalibrationBusy() || path.isEmpty() || !m_configurator->isConnected())
        return;
    const CalibrationSweep recorded = readCalibrationSweep(path);
    bool align = false;
    if (recorded.valid && !sameSweepConfiguration(recorded, m_configurator->requestedConfig()))
        align = showCalibrationMessageDialog(this, tr("Info"),
                                             tr("Should the parameter settings be aligned with the currently loaded "
                                                "calibration file?"),
                                             3, tr("No"), tr("OK"), 520, 680) == 1;
    if (m_configurator->isCalibrationBusy())
        return;
    emit liveTraceResetForCalibrationRequested();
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
        cfg->syncCalibrationStateOnDevice(device);
        const bool matches = calibrationFileMatchesSweep(path, cfg->requestedConfig());
        postToPanel(panel, [path, matches, type](CalibrationPanel *p) { p->onCalibrationFileLoaded(path, matches, int(type)); });
    });
}

void CalibrationPanel::onCalibrationFileLoaded(const QString &path, bool matches, int type)
{
    emit liveTraceResetForCalibrationRequested();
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
    QString recorded = path;
    const QString active = activeCalibrationFilePath();
    if (!active.isEmpty() && QDir::cleanPath(active) != QDir::cleanPath(path) && replaceCalibrationFile(path, active))
        recorded = active;
    m_configurator->refreshIsolationSource(recorded, true, path);
    m_configurator->refreshCalibrationState();
    emit calibrationValidityDetermined(matches);
}

void CalibrationPanel::onResetClicked()
{
    deleteToggleCache();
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
        cfg->syncCalibrationStateOnDevice(device);
        postToPanel(panel, [](CalibrationPanel *p) { emit p->storedCalibrationAvailabilityChanged(false); });
        cfg->refreshCalibrationState();
    });
}

void CalibrationPanel::onCalibrationCleared()
{
    if (m_configurator) {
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
    m_measuringStepIndex = -1;
    m_activateCalButton->setText(tr("Done"));
    m_activateCalButton->setEnabled(false);
    resetElectronicCalibrationPage();
    {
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
    m_presetInProgress = false;
    if (m_configurator)
        applyCalibrationState(m_configurator->calibrationState());
}

void CalibrationPanel::prepareForPreset()
{
    if (m_portExtensionPanel)
        m_portExtensionPanel->resetToDefaults();
    m_presetInProgress = true;
    m_statusTimer->stop();
    if (m_electronicCalibration->isBusy())
        m_electronicCalibration->abortAndWait();
}

void CalibrationPanel::onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &cfg)
{
    const bool enabled = cfg.mode != VnaAsyncConfigurator::Mode::PowerSweep;
    for (QWidget *w : {static_cast<QWidget *>(m_portExtensionPanel), m_mainPage, m_electricPage, m_manualPage,
                       m_stepsPage, static_cast<QWidget *>(m_currentCalKitLabel)})
        if (w)
            w->setEnabled(enabled);
    updateManualControlsEnabled();
}

// ---- Electronic calibration -------------------------------------------------------------------

bool CalibrationPanel::isTwoPortElectronicCalibrationActive() const
{
    return m_activeCalibrationOrigin == 2 && m_activeCalibrationType == 5 && m_electronicCalibration &&
           !m_electronicCalibration->isSessionActive() &&
           m_electronicCalibration->isSoltMeasurementComplete() && m_electronicCalibration->isTwoPortSolt();
}

bool CalibrationPanel::isolationAvailable() const
{
    return m_configurator && m_configurator->isConnected() && !m_configurator->isCalibrationBusy() &&
           !m_ecalStartInProgress && isTwoPortElectronicCalibrationActive() &&
           !m_electronicCalibration->isBusy();
}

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

void CalibrationPanel::raiseBar(QProgressBar *bar, int value)
{
    if (bar)
        bar->setValue(ElectronicCalibrationController::clampProgress(bar->value(), value));
}

void CalibrationPanel::refreshCalibrationUnitPresence()
{
    const bool connected = m_configurator && m_configurator->isConnected();
    const bool idle = m_configurator && !m_configurator->isCalibrationBusy();
    const bool present = isCalibrationUnitPresent(m_usbDeviceRoot);
    const bool activeTwoPort = isTwoPortElectronicCalibrationActive();
    if (!present) {
        m_electricKitInfoButton->setLabelText(tr("Disconnect"));
        m_electricSoltButton->setChecked(false);
        m_electricOnePortButton->setChecked(false);
        m_temperatureNotReady = false;
        m_temperatureRefreshClock.invalidate();
    } else if (!m_unitPresent) {
        m_temperatureNotReady = true;
        if (m_electronicCalibration && !m_electronicCalibration->isBusy() &&
            m_electronicCalibration->readUnitInformation(false))
            m_temperatureRefreshClock.start();
    }
    m_unitPresent = present;
    // After the information read above: while it runs the unit cannot be calibrated yet.
    bool controllerBusy = m_electronicCalibration && m_electronicCalibration->isBusy();
    m_electricCalButton->setEnabled(idle && (present || activeTwoPort));
    m_electricKitInfoButton->setEnabled(!controllerBusy);
    const bool startable = idle && present && m_electronicCalibration && !controllerBusy &&
                           !m_ecalStartInProgress &&
                           !m_stackedWidget->property("UnResponseBackBtnProperty").toBool();
    m_electricSoltButton->setEnabled(startable);
    m_electricOnePortButton->setEnabled(startable);
    const bool elapsed = !m_temperatureRefreshClock.isValid() || m_temperatureRefreshClock.elapsed() >= 1000;
    // The open information dialog reads the temperature itself, and a start flow prepares the
    // unit: a poll of ours would make either find the controller busy.
    if (m_electronicCalibration && !m_unitInformationShown && !m_ecalStartInProgress &&
        ElectronicCalibrationController::shouldRefreshTemperatureStatus(
            present, m_temperatureNotReady, m_ecalSessionPending, controllerBusy, elapsed) &&
        m_electronicCalibration->refreshTemperatureStatus()) {
        m_temperatureRefreshClock.start();
        controllerBusy = true;
        m_electricSoltButton->setEnabled(false);
        m_electricOnePortButton->setEnabled(false);
    }
    if (connected && (present || activeTwoPort)) {
        updateElectronicCalibrationQuickState();
        return;
    }
    if (m_ecalSessionPending && !controllerBusy &&
        !(m_electronicCalibration && m_electronicCalibration->isSessionActive())) {
        m_ecalSessionPending = false;
        m_electricSoltButton->setChecked(false);
        m_electricOnePortButton->setChecked(false);
        m_electricIsolationButton->setChecked(false);
        m_stackedWidget->setCurrentWidget(m_mainPage);
    }
    updateElectronicCalibrationQuickState();
}

bool CalibrationPanel::requestElectronicCalibration(QuickElectronicCalibration request)
{
    if (!m_configurator || m_configurator->isCalibrationBusy())
        return false;
    m_stackedWidget->setCurrentWidget(m_electricPage);
    bool accepted = false;
    if (request == Isolation) {
        accepted = startElectronicIsolation();
    } else {
        m_quickRequestAccepted = false;
        m_quickRequest = request;
        m_electricSoltButton->click();
        m_quickRequest = 0;
        accepted = m_quickRequestAccepted;
    }
    updateElectronicCalibrationQuickState();
    return accepted;
}

QString CalibrationPanel::factoryIsolationPath() const
{
    if (!m_configurator)
        return QString();
    const vna_device_info info = m_configurator->currentDeviceInfo();
    const QString uid =
        QString::fromLatin1(info.serial, int(qstrnlen(info.serial, sizeof info.serial))).trimmed();
    QString path = defaultCalibrationFilePath(uid);
    if (!m_defaultCalibrationFolder.isEmpty() && !path.isEmpty())
        path = QDir(m_defaultCalibrationFolder).filePath(QFileInfo(path).fileName());
    const FactoryCalibrationFileCheck check = validateFactoryCalibrationFile(path, uid);
    if (check.ok)
        return path;
    if (!check.error.isEmpty())
        qWarning().noquote() << "[Calibration] Factory Isolation skipped:" << check.error;
    return QString();
}

void CalibrationPanel::startElectronicSoltCalibration()
{
    const int request = m_quickRequest;
    m_quickRequestAccepted = false;
    CalibrationLabelButton *button = requestButton(request);
    if (!m_electronicCalibration || m_electronicCalibration->isBusy() || m_ecalStartInProgress ||
        !m_configurator || m_configurator->isCalibrationBusy()) {
        // A click that starts nothing leaves no checked button behind.
        if (!m_ecalSessionPending)
            button->setChecked(false);
        return;
    }
    const QString factoryPath = request == OnePortSolt ? QString() : factoryIsolationPath();
    m_ecalStartInProgress = true;
    m_electricSoltButton->setEnabled(false);
    m_electricOnePortButton->setEnabled(false);
    updateElectronicCalibrationQuickState();

    const QString title = tr("Electronic Calibration");
    bool started = false;
    if (confirmElectronicWarmUp(title) && prepareElectronicSession(title) &&
        confirmElectronicConnection(request, title)) {
        started = startElectronicSoltRun(request, factoryPath, title);
        if (started)
            showElectronicSoltStarted(request, button);
    }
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
    m_ecalSessionPending = true;
    return restoreError.isEmpty() ? tr("Unable to restore the calibration before electronic calibration")
                                  : restoreError;
}

void CalibrationPanel::restorePreparedStateOrWarn(const QString &title)
{
    QString restoreError;
    if (!m_electronicCalibration->restorePreparedState(&restoreError))
        showCalibrationMessageDialog(this, title, restoreFailedText(restoreError), 5, QString(), QString(),
                                     520, 680);
}

// A unit still heating up asks whether to go on anyway.
bool CalibrationPanel::confirmElectronicWarmUp(const QString &title)
{
    QString status;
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
    if (request == OnePortSolt)
        return true;
    const bool twoPort = request == TwoPortSolt;
    const QString english = QStringLiteral(":/image/resource/ecal_connection_en.png");
    const QString chinese = QStringLiteral(":/image/resource/ecal_connection_zh.png");
    const QString language = Utils::Translator::instance()->currentLanguage();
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
    restorePreparedStateOrWarn(title);
    return false;
}

// Starts the run on the requested frequency sweep; a failure restores the prepared state.
bool CalibrationPanel::startElectronicSoltRun(int request, const QString &factoryPath, const QString &title)
{
    const VnaAsyncConfigurator::AppliedConfig requested = m_configurator->requestedConfig();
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
    const ElectronicCalibrationController::ExpectedTopology topology =
        request == TwoPortSolt   ? ElectronicCalibrationController::TwoPort
        : request == OnePortSolt ? ElectronicCalibrationController::OnePort
                                 : ElectronicCalibrationController::Automatic;
    const bool started = m_electronicCalibration->startCalibration(
        requested.profile.value<VnaAsyncConfigurator::FreqSweepProfile>(), topology, factoryPath, 0);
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
        const QSignalBlocker blocker(m_electricIsolationButton);
        m_electricIsolationButton->setLabelText(tr("(Optional)"));
        m_electricIsolationButton->setChecked(false);
        m_electricIsolationButton->setEnabled(false);
    }
    m_isolationProgressBar->setValue(0);
    m_isolationProgressBar->hide();
    m_electricSoltButton->setLabelText(tr("Ready"));
    m_electricOnePortButton->setLabelText(tr("Ready"));
    m_soltProgressBar->hide();
    m_onePortProgressBar->hide();
    button->setLabelText(QString());
    QProgressBar *bar = requestBar(request);
    bar->setValue(1);
    bar->show();
    m_quickProgressTarget = QuickElectronicCalibration(request);
    m_quickProgressVisible = true;
    m_quickProgressPercent = 1;
    updateElectronicCalibrationQuickState();
}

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
    m_ecalStartInProgress = false;
    m_electricIsolationButton->setChecked(false);
    updateElectronicCalibrationQuickState();
    return false;
}

void CalibrationPanel::onElectronicCalibrationStateChanged(int state)
{
    using C = ElectronicCalibrationController;
    if (state == C::Idle && m_quickProgressVisible)
        return;
    const bool busy =
        (state >= C::ReadingKitInfo && state <= C::IsolationCompleted) || state == C::Activating;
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
    if (busy)
        m_electricIsolationButton->setEnabled(false);

    showElectronicCalibrationState(state, controllerBusy);
    if (m_quickProgressVisible)
        followQuickProgress(state);
    updateElectronicCalibrationQuickState();
}

// Each state's mark on the buttons and progress bars of the electronic calibration page.
void CalibrationPanel::showElectronicCalibrationState(int state, bool controllerBusy)
{
    using C = ElectronicCalibrationController;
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
    m_electricIsolationButton->setEnabled(!completed && twoPort);
}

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
        m_quickProgressPercent = qBound(0, bar->value(), 100);
        emit electronicCalibrationQuickProgressChanged(m_quickProgressTarget, true, m_quickProgressPercent);
    }
}

void CalibrationPanel::onTemperatureStatusReady(const QString &status)
{
    const bool waiting = status.compare(QLatin1String("WAIT"), Qt::CaseInsensitive) == 0;
    m_temperatureNotReady = status.compare(QLatin1String("READY"), Qt::CaseInsensitive) != 0;
    if (!ElectronicCalibrationController::shouldShowTemperatureStatus(
            m_electronicCalibration && m_electronicCalibration->isBusy(), m_ecalSessionPending, waiting))
        return;
    const QString label = waiting ? tr("Heating up") : tr("Ready");
    for (CalibrationLabelButton *b : {m_electricSoltButton, m_electricOnePortButton})
        if (b->labelText() != tr("Active"))
            b->setLabelText(label);
    updateElectronicCalibrationQuickState();
}

void CalibrationPanel::showCalibrationUnitInformation()
{
    const bool present = isCalibrationUnitPresent(m_usbDeviceRoot);
    if (!present) {
        showKitInformationDialog(QVector<QString>(7, QStringLiteral("-")).toList());
        return;
    }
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
    connect(&refresh, &QTimer::timeout, &dialog, [this, &shown] {
        if (shown.size() < 7)
            return;
        double celsius = 0.0;
        QString status;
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

void CalibrationPanel::leaveElectricPage(int index)
{
    if (m_stackedWidget->widget(index) == m_electricPage || !m_ecalSessionPending)
        return;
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
    QTimer::singleShot(0, this, [guard, error] {
        if (!guard)
            return;
        guard->m_stackedWidget->setCurrentWidget(guard->m_electricPage);
        showCalibrationMessageDialog(guard, tr("Electronic Calibration"),
                                     error.isEmpty() ? tr("Unable to discard electronic calibration") : error,
                                     5, QString(), QString(), 520, 680);
    });
}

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
    const bool twoPortActive = m_activeCalibrationOrigin == 2 && int(state.type) == 5;
    const bool onePortActive =
        m_activeCalibrationOrigin == 2 && (int(state.type) == 3 || int(state.type) == 4);
    const bool userIsolation = state.hasIsolation && state.isolationSource == 2;
    const bool isolationActive = twoPortActive && userIsolation;
    if (state.connected && controllerIdle && !backBlocked && m_electronicCalibration->isTwoPortSolt())
        m_electricIsolationButton->setLabelText(isolationActive ? tr("Active")
                                                : (m_activeCalibrationOrigin == 2 && userIsolation)
                                                    ? tr("Completed")
                                                    : tr("(Optional)"));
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
    m_electricIsolationButton->setEnabled(isolationOffered);
    emit electronicCalibrationQuickStateChanged(m_electricSoltButton->isEnabledTo(m_electricPage), isolationOffered,
                                                twoPortActive, isolationActive, onePortActive,
                                                m_electricSoltButton->labelText(),
                                                m_electricIsolationButton->labelText(),
                                                m_electricOnePortButton->labelText());
    emit electronicCalibrationQuickProgressChanged(m_quickProgressTarget, m_quickProgressVisible,
                                                   m_quickProgressPercent);
}

void CalibrationPanel::onElectronicCalibrationActivated(const QString &calibrationFile, int calibrationType)
{
    if (!calibrationFile.isEmpty() && QFileInfo::exists(calibrationFile)) {
        QString applied = calibrationFile;
        const QString active = activeCalibrationFilePath();
        if (!active.isEmpty() && QDir::cleanPath(active) != QDir::cleanPath(calibrationFile) &&
            replaceCalibrationFile(calibrationFile, active))
            applied = active;
        m_configurator->refreshIsolationSource(applied, true, calibrationFile);
    }
    m_activeCalibrationOrigin = 2;
    m_activeCalibrationType = calibrationType;
    updateElectronicCalibrationQuickState();
    emit calibrationApplied(buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(calibrationType),
                                                     CalibrationFileOrigin::ElectronicCalibration,
                                                     m_configurator->requestedConfig(), QDateTime::currentDateTime()));
    emit saveCalibrationDone(calibrationFile);
}
