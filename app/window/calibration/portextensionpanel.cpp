/*
 * Lets the user edit, measure and write the port extension settings of two ports, from a side page
 * with a separate tool window for the distance, time and loss values. Entries go into m_edited,
 * while m_device mirrors the last valid configuration that was reported; the difference between
 * them decides whether there is anything to apply. Requests go out through the asynchronous
 * configurator, and its started, changed and finished signals drive the busy flags that lock the
 * controls. Answers carry a connection generation, and one that does not match the current
 * connection is not taken over. Handlers change state first and then call refreshPage(), which
 * redraws both widgets from that state.
 */
#include "calibration/portextensionpanel.h"

#include "calibration/portextensionunitadapter.h"
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/input/unitkeys.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "utils/numberformat.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Uses a fixed translation context, so free functions and static members find the same strings as
// the panel itself.
QString trPanel(const char *text)
{
    return QCoreApplication::translate("PortExtensionPanel", text);
}

// Exact comparison without a tolerance. NaN equals nothing, itself included, so a port that holds
// NaN counts as changed.
bool sameDouble(double a, double b)
{
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

// Decides what isDirty() sees. A setting missing from this comparison could be edited without
// Apply becoming available, so a new field in the struct has to be added here too.
bool samePort(const PortExtensionPortSettings &a, const PortExtensionPortSettings &b)
{
    return a.enabled == b.enabled && sameDouble(a.delay, b.delay) &&
           sameDouble(a.velocityFactor, b.velocityFactor) && a.lossEnabled == b.lossEnabled &&
           sameDouble(a.dcLoss, b.dcLoss) && sameDouble(a.referenceFrequency, b.referenceFrequency) &&
           sameDouble(a.referenceLoss, b.referenceLoss);
}

// What the server holds before anyone set it: its own velocity factor of 0.66.
bool isServerUntouched(const PortExtensionPortSettings &p)
{
    // Each field has to match exactly. A port with factor 0.66 and a delay of 1 ps is not
    // untouched and keeps its 0.66 in onConfigurationChanged().
    return !p.enabled && p.delay == 0.0 && p.velocityFactor == 0.66 && !p.lossEnabled && p.dcLoss == 0.0 &&
           p.referenceFrequency == 1e9 && p.referenceLoss == 0.0;
}

// Result of one keypad session, shared by the key callbacks, the editingFinished handler and the
// finished handler in editNumber().
struct NumericEdit
{
    // Set by Return or Enter only; a value that arrives without it is ignored.
    bool accepted = false;
    double value = 0.0;
    // Kept apart from value because 0.0 is a legitimate entry.
    bool hasValue = false;
};

// The button's parent is taken from the layout, so the layout must already belong to a widget when
// this is called; that widget then owns the button.
LabelButton *makeValueButton(QVBoxLayout *layout, const char *objectName, const QString &title)
{
    auto *button = new LabelButton(layout->parentWidget());
    button->setObjectName(QLatin1String(objectName));
    button->setText(title);
    button->setTextAlignment(Qt::AlignCenter);
    button->setLabelAlignment(Qt::AlignCenter);
    layout->addWidget(button);
    return button;
}

} // namespace

namespace PortExtensionText {

// Returns the unit and its size in metres, so the caller divides by the second member. The
// magnitude decides, which gives negative lengths the same unit: 0.005 m becomes 5 mm, 0.25 m
// becomes 25 cm, and exactly 0.01 m is already 1 cm.
QPair<QString, double> chooseDistanceUnit(double metres)
{
    const double a = std::fabs(metres);
    if (a < 0.01)
        return {QStringLiteral("mm"), 0.001};
    if (a < 1.0)
        return {QStringLiteral("cm"), 0.01};
    return {QStringLiteral("m"), 1.0};
}

// Works like chooseDistanceUnit() with sizes in seconds: 2.5e-10 s is 250 ps and exactly 1e-9 s is
// 1 ns. There is no unit above ms, so 2 s comes out as 2000 ms.
QPair<QString, double> chooseTimeUnit(double seconds)
{
    const double a = std::fabs(seconds);
    if (a < 1e-9)
        return {QStringLiteral("ps"), 1e-12};
    if (a < 1e-6)
        return {QStringLiteral("ns"), 1e-9};
    if (a < 1e-3)
        return {QStringLiteral("us"), 1e-6};
    return {QStringLiteral("ms"), 1e-3};
}

// Seven significant digits in the chosen unit: 0.1234 m reads "12.34 cm".
QString distanceText(double metres)
{
    const auto unit = chooseDistanceUnit(metres);
    return QString::number(metres / unit.second, 'g', 7) + QLatin1Char(' ') + unit.first;
}

QString timeText(double seconds)
{
    const auto unit = chooseTimeUnit(seconds);
    // Fixed notation with three decimals, unlike distanceText(). In the smallest unit this
    // resolves 0.001 ps, so a delay of 1e-16 s is rounded to zero on screen while the stored value
    // keeps it.
    QString text = Utils::trimTrailingZeros(QString::number(seconds / unit.second, 'f', 3));
    return text + QLatin1Char(' ') + unit.first;
}

// Does no scaling; the value must already be in the given unit, as when refreshPage() multiplies
// hertz by 1e-9 before passing "GHz".
QString formatWithUnit(double value, const QString &unit)
{
    return QString::number(value, 'g', 7) + QLatin1Char(' ') + unit;
}

} // namespace PortExtensionText

// ---------------------------------------------------------------- configure widget

PortExtensionConfigureWidget::PortExtensionConfigureWidget(QWidget *parent)
    : Graph::TabletSettingsWidget(parent)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("portExtensionConfigureContent"));
    content->resize(598, 224);
    content->setStyleSheet(QStringLiteral("LabelButton { min-width: 140px; max-width: 140px; }"));
    auto *grid = new QGridLayout(content);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // Pins the content to the layout's size hint, so it cannot be stretched or squeezed.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setContentsMargins(8, 8, 8, 8);
    m_header = new QLabel(content);
    m_header->setObjectName(QStringLiteral("headerLabel"));
    m_header->setMinimumHeight(30);
    m_header->setAlignment(Qt::AlignCenter);
    grid->addWidget(m_header, 0, 0, 1, 4);
    // The buttons are checkable so that editNumber() can keep one lit while its keypad is open.
    // The loss setup button uses the same check state as its On/Off value.
    auto make = [content, grid](const char *name, int row, int column) {
        auto *b = new LabelButton(content);
        b->setObjectName(QLatin1String(name));
        b->setCheckable(true);
        b->setTextAlignment(Qt::AlignCenter);
        b->setLabelAlignment(Qt::AlignCenter);
        b->setMinimumSize(140, 55);
        b->setMaximumSize(140, 55);
        grid->addWidget(b, row, column);
        return b;
    };
    m_distance = make("distanceButton", 1, 0);
    m_time = make("timeButton", 1, 1);
    m_lossSetup = make("lossSetupButton", 2, 0);
    m_dcLoss = make("dcLossButton", 2, 1);
    m_frequency = make("referenceFrequencyButton", 2, 2);
    m_loss = make("referenceLossButton", 2, 3);
    m_apply = new QPushButton(content);
    m_apply->setObjectName(QStringLiteral("applyButton"));
    m_apply->setMinimumSize(140, 55);
    m_apply->setMaximumSize(140, 55);
    grid->addWidget(m_apply, 3, 0, 1, 4, Qt::AlignHCenter);
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 1);
    // These names replace the ones given above, so style sheet selectors and findChild() have to
    // use them.
    m_lossSetup->setObjectName(QStringLiteral("portExtensionLossSetup"));
    m_apply->setObjectName(QStringLiteral("portExtensionApply"));
    setCenterWidget(content);
    // Has to follow the creation of all buttons and setCenterWidget(), because it writes to each
    // button and to the centre widget's title.
    retranslate();

    // Buttons that open a keypad. Loss setup is not among them because a click on it switches the
    // value directly.
    const std::pair<LabelButton *, PortExtensionField> edits[] = {
        {m_distance, PortExtensionField::Distance},
        {m_time, PortExtensionField::Time},
        {m_dcLoss, PortExtensionField::DcLoss},
        {m_frequency, PortExtensionField::LossFrequency},
        {m_loss, PortExtensionField::Loss}};
    for (const auto &e : edits) {
        LabelButton *b = e.first;
        const PortExtensionField f = e.second;
        // Button and field are captured by value, since the table they come from is gone when the
        // constructor returns.
        connect(b, &QAbstractButton::clicked, this, [this, b, f] { emit editRequested(f, b); });
    }
    // clicked() is emitted for user clicks but not for setChecked(), so the update in setValues()
    // does not come back as an edit.
    connect(m_lossSetup, &QAbstractButton::clicked, this, &PortExtensionConfigureWidget::lossEnabledEdited);
    connect(m_apply, &QPushButton::clicked, this, &PortExtensionConfigureWidget::applyRequested);
}

// Renews the captions only; the value texts, On and Off included, come from setValues().
void PortExtensionConfigureWidget::retranslate()
{
    const auto tr2 = [](const char *t) {
        return QCoreApplication::translate("PortExtensionConfigureWidget", t);
    };
    m_header->setText(tr2("Port Extension"));
    if (centerWidget())
        centerWidget()->setWindowTitle(tr2("Port Extension"));
    setWindowTitle(tr2("Port Extension"));
    m_distance->setText(tr2("Distance"));
    m_time->setText(tr2("Time"));
    m_lossSetup->setText(tr2("Loss Setup"));
    m_dcLoss->setText(tr2("DC Loss"));
    m_frequency->setText(tr2("Frequency"));
    m_loss->setText(tr2("Loss"));
    m_apply->setText(tr2("Apply"));
}

void PortExtensionConfigureWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    Graph::TabletSettingsWidget::changeEvent(event);
}

// Display only: the strings arrive formatted and nothing is stored here. The caller passes
// lossEditable as editable combined with the loss switch, so DC loss, frequency and loss are
// greyed while loss is off, but the switch itself stays usable.
void PortExtensionConfigureWidget::setValues(const QString &distance, const QString &time,
                                             const QString &dcLoss, const QString &frequency,
                                             const QString &loss, bool lossOn, bool editable,
                                             bool lossEditable)
{
    m_distance->setLabelText(distance);
    m_time->setLabelText(time);
    m_dcLoss->setLabelText(dcLoss);
    m_frequency->setLabelText(frequency);
    m_loss->setLabelText(loss);
    m_lossSetup->setChecked(lossOn);
    m_lossSetup->setLabelText(lossOn ? QCoreApplication::translate("PortExtensionConfigureWidget", "On")
                                     : QCoreApplication::translate("PortExtensionConfigureWidget", "Off"));
    for (LabelButton *b : {m_distance, m_time, m_lossSetup})
        b->setEnabled(editable);
    for (LabelButton *b : {m_dcLoss, m_frequency, m_loss})
        b->setEnabled(lossEditable);
}

void PortExtensionConfigureWidget::setApplyEnabled(bool enabled)
{
    m_apply->setEnabled(enabled);
}

// Maps a field to its button in this window. The velocity factor is edited on the side page, so it
// yields a null pointer that callers have to expect.
LabelButton *PortExtensionConfigureWidget::button(PortExtensionField field) const
{
    switch (field) {
    case PortExtensionField::Distance:
        return m_distance;
    case PortExtensionField::Time:
        return m_time;
    case PortExtensionField::DcLoss:
        return m_dcLoss;
    case PortExtensionField::LossFrequency:
        return m_frequency;
    case PortExtensionField::Loss:
        return m_loss;
    case PortExtensionField::VelocityFactor:
        break;
    }
    return nullptr;
}

void PortExtensionConfigureWidget::hideEvent(QHideEvent *event)
{
    // The panel answers this signal with closeKeypad(), so a keypad anchored to this window does
    // not stay open after it, whichever way the window gets hidden.
    emit aboutToHide();
    Graph::TabletSettingsWidget::hideEvent(event);
}

// ---------------------------------------------------------------- panel

PortExtensionPanel::PortExtensionPanel(VnaAsyncConfigurator *configurator, QWidget *parent)
    : QWidget(parent), m_configurator(configurator)
{
    setObjectName(QStringLiteral("portExtensionPage"));
    buildPage();
    // A resize of the parent can change how much of the page is visible, and eventFilter() turns
    // it into a new layout. showEvent() extends this to the remaining ancestors.
    if (parentWidget())
        parentWidget()->installEventFilter(this);
    if (configurator) {
        connect(configurator, &VnaAsyncConfigurator::portExtensionConfigurationChanged, this,
                &PortExtensionPanel::onConfigurationChanged);
        connect(configurator, &VnaAsyncConfigurator::portExtensionOperationStarted, this,
                &PortExtensionPanel::onOperationStarted);
        connect(configurator, &VnaAsyncConfigurator::portExtensionOperationFinished, this,
                &PortExtensionPanel::onOperationFinished);
        connect(configurator, &VnaAsyncConfigurator::portExtensionMeasurementStarted, this,
                &PortExtensionPanel::onMeasurementStarted);
        connect(configurator, &VnaAsyncConfigurator::portExtensionMeasurementFinished, this,
                &PortExtensionPanel::onMeasurementFinished);
        connect(configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
                [this](bool blocked) {
                    refreshPage();
                    // Makes up for a read that requestRefresh() put off during a calibration. If
                    // an operation is still running, its finished handler does this instead.
                    if (!blocked && m_refreshPending && !m_operationBusy)
                        requestRefresh();
                });
        connect(configurator, &VnaAsyncConfigurator::connectionStateChanged, this, [this](bool connected) {
            // Runs on connect as well as on disconnect, so edits and device state of the previous
            // connection are gone before a new read is requested.
            resetToDefaults();
            if (connected)
                requestRefresh();
        });
        const auto resetAndRead = [this] {
            resetToDefaults();
            requestRefresh();
        };
        connect(configurator, &VnaAsyncConfigurator::devicePreseted, this, resetAndRead);
        connect(configurator, &VnaAsyncConfigurator::setupFileLoaded, this, resetAndRead);
        // Unlike a preset or a loaded setup file, this only rereads. There is no reset, so pending
        // edits survive through the check in onConfigurationChanged().
        connect(configurator, &VnaAsyncConfigurator::externalStateReconciled, this,
                [this](qulonglong, bool success, const QString &) {
                    if (success)
                        requestRefresh();
                });
    }
    refreshPage();
    // Waits for the event loop, so that the code creating the panel can connect to statusChanged
    // first. With this as the context, the call is dropped if the panel is deleted before then.
    QTimer::singleShot(0, this, &PortExtensionPanel::requestRefresh);
}

PortExtensionPanel::~PortExtensionPanel()
{
    // The keypad is a child of window(), not of this page, so destroying the page would not take
    // it along.
    if (m_keypad)
        delete m_keypad.data();
    // Deleted here while the panel's own members still exist; the child cleanup in ~QWidget would
    // come after their destruction.
    delete m_configure;
}

// Puts the last occurrence of word, and whatever follows it, on a second line: "Measure Short"
// with "Short" is found at position 8 and gives "Measure" above "Short". The text comes back
// unchanged if the word is empty, missing or at the very start, or if either line would be blank.
QString PortExtensionPanel::splitCaption(const QString &text, const QString &word)
{
    const int at = word.isEmpty() ? -1 : text.lastIndexOf(word);
    if (at <= 0)
        return text;
    const QString left = text.left(at).trimmed();
    const QString right = text.mid(at).trimmed();
    if (left.isEmpty() || right.isEmpty())
        return text;
    return left + QLatin1Char('\n') + right;
}

// Runs once, from the constructor and before the first refreshPage(), which relies on the widgets
// made here.
void PortExtensionPanel::buildPage()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    m_portSelector = new EnumTextButton(this);
    m_portSelector->setObjectName(QStringLiteral("portExtensionPort"));
    m_portSelector->setText(trPanel("Port"));
    m_portSelector->setTextAlignment(Qt::AlignCenter);
    m_portSelector->setLabelAlignment(Qt::AlignCenter);
    // The ids double as indexes into m_edited and m_device, so they have to start at 0 although
    // the captions start at 1.
    m_portSelector->setEnums({{0, trPanel("Port 1")}, {1, trPanel("Port 2")}});
    m_portSelector->setCurrentEnum(0);
    m_portSelector->setCheckable(true);
    layout->addWidget(m_portSelector);
    connect(m_portSelector, &EnumTextButton::currentItemEdited, this, &PortExtensionPanel::selectPort);

    m_enabledButton = makeValueButton(layout, "portExtensionEnabled", trPanel("Port Ext."));
    m_enabledButton->setCheckable(true);
    connect(m_enabledButton, &QAbstractButton::clicked, this, &PortExtensionPanel::onEnabledToggled);
    m_vfButton = makeValueButton(layout, "portExtensionVelocityFactor", trPanel("Vel. Factor"));
    m_vfButton->setCheckable(true);
    connect(m_vfButton, &QAbstractButton::clicked, this,
            [this] { editNumber(PortExtensionField::VelocityFactor, m_vfButton); });

    auto push = [this, layout](const char *name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        layout->addWidget(b);
        return b;
    };
    m_measureShort = push("portExtensionMeasureShort",
                          splitCaption(trPanel("Measure Short"), trPanel("CalibrationShort")));
    connect(m_measureShort, &QPushButton::clicked, this, [this] { measure(false); });
    m_measureOpen =
        push("portExtensionMeasureOpen", splitCaption(trPanel("Measure Open"), trPanel("CalibrationOpen")));
    connect(m_measureOpen, &QPushButton::clicked, this, [this] { measure(true); });
    m_configureButton = push("portExtensionConfigure", trPanel("Configure"));
    connect(m_configureButton, &QPushButton::clicked, this, &PortExtensionPanel::onConfigureClicked);
    m_resetButton = push("portExtensionReset", trPanel("Reset"));
    connect(m_resetButton, &QPushButton::clicked, this, &PortExtensionPanel::onResetClicked);
    // Takes up spare height, which keeps the items at the top and the page button at the bottom.
    layout->addStretch();
    m_pageButton = push("portExtensionPageButton", trPanel("Next Page"));
    // Stays hidden until layoutPages() finds that the items do not fit.
    m_pageButton->hide();
    connect(m_pageButton, &QPushButton::clicked, this, &PortExtensionPanel::togglePage);

    // Same order as in the layout, because layoutPages() divides the pages by index. The page
    // button is left out since it has to show on both pages.
    m_pageItems = {m_portSelector, m_enabledButton,   m_vfButton,   m_measureShort,
                   m_measureOpen,  m_configureButton, m_resetButton};

    // A window of its own beside the side panel; parented so that it goes with the page.
    m_configure = new PortExtensionConfigureWidget(this);
    m_configure->setWindowFlags(Qt::Tool);
    m_configure->hide();
    connect(m_configure, &PortExtensionConfigureWidget::editRequested, this, &PortExtensionPanel::editNumber);
    connect(m_configure, &PortExtensionConfigureWidget::lossEnabledEdited, this,
            &PortExtensionPanel::onLossEnabledEdited);
    connect(m_configure, &PortExtensionConfigureWidget::applyRequested, this,
            &PortExtensionPanel::applyConfiguration);
    connect(m_configure, &PortExtensionConfigureWidget::aboutToHide, this, &PortExtensionPanel::closeKeypad);
}

bool PortExtensionPanel::isConnected() const
{
    return m_configurator && m_configurator->isConnected();
}

bool PortExtensionPanel::isCalibrationBusy() const
{
    return m_configurator && m_configurator->isCalibrationBusy();
}

quint64 PortExtensionPanel::currentGeneration() const
{
    return m_configurator ? m_configurator->currentConnectionGeneration() : 0;
}

// True only if the last reported state is valid and belongs to the present connection. After a
// reconnect the generation differs, so an old state unlocks nothing.
bool PortExtensionPanel::isSynced() const
{
    return isConnected() && m_lastState.valid && m_lastState.connectionGeneration == currentGeneration();
}

// Common gate for user changes. Handlers test it again themselves, because a click can still
// arrive between a state change and the redraw.
bool PortExtensionPanel::isEditable() const
{
    return isSynced() && !m_operationBusy && !isCalibrationBusy();
}

// Looks at both ports, so edits on the port that is not selected also count as pending.
bool PortExtensionPanel::isDirty() const
{
    return !samePort(m_edited[0], m_device[0]) || !samePort(m_edited[1], m_device[1]);
}

// Covers the case in which the edits match the device but its overall switch is off: port 1 is
// enabled in both copies, m_lastState.enabled is false, and Apply must still be possible.
bool PortExtensionPanel::needsActivation() const
{
    return isSynced() && !m_lastState.enabled && (m_edited[0].enabled || m_edited[1].enabled);
}

// True while a write is running. refreshPage() then leaves the enabled states alone, and the mouse
// is held off by the attribute set in onOperationStarted(), so the page does not flash grey on
// each write.
bool PortExtensionPanel::writingLocked() const
{
    return isSynced() && m_operationBusy && m_applying;
}

void PortExtensionPanel::notify(const QString &text) const
{
    Controls::NotificationMessage::instance()->showMessage(text, 4, nullptr);
}

// Rejecting ends the dialog, and the finished handler in editNumber() then unchecks the button and
// clears the pointers. Without a value confirmed by Return or Enter, m_edited stays as it is.
void PortExtensionPanel::closeKeypad()
{
    if (m_keypad)
        m_keypad->reject();
}

// While something is running the request is only remembered. One flag serves any number of
// requests, so they collapse into a single read once the operation or calibration ends.
void PortExtensionPanel::requestRefresh()
{
    if (!isConnected()) {
        refreshPage();
        return;
    }
    if (m_operationBusy || isCalibrationBusy()) {
        m_refreshPending = true;
        return;
    }
    m_refreshPending = false;
    m_configurator->refreshPortExtensionConfiguration();
}

// Used after an answer from an earlier connection. It does not test m_operationBusy, because both
// callers have just cleared it.
void PortExtensionPanel::rereadAfterStale()
{
    if (!isConnected()) {
        refreshPage();
    } else if (isCalibrationBusy()) {
        m_refreshPending = true;
    } else {
        m_refreshPending = false;
        m_configurator->refreshPortExtensionConfiguration();
    }
}

void PortExtensionPanel::onConfigurationChanged(const PortExtensionConfiguration &config)
{
    if (config.connectionGeneration != currentGeneration())
        return;
    // Has to be worked out before m_device is replaced; afterwards a change made on the device
    // would look like a user edit. During a write the edits are kept as well, and
    // onOperationFinished() decides what to take over.
    const bool keepEdits = isDirty() || m_applying;
    m_lastState = config;
    m_stateReceived = true;
    // An invalid report still lands in m_lastState, which makes isSynced() false and locks the
    // page, while the last good device values and the edits are kept.
    if (config.valid) {
        m_device = config.ports;
        if (!keepEdits) {
            m_edited = m_device;
            for (PortExtensionPortSettings &p : m_edited) {
                // Only the edited copy gets 0.76 and m_device keeps the reported 0.66. The port
                // therefore counts as pending, and the new factor reaches the device with the next
                // Apply.
                if (isServerUntouched(p))
                    p.velocityFactor = 0.76;
            }
        }
        // With one port the second entry is disabled in refreshPage(), so the selection must not
        // stay on it.
        if (config.portCount < 2)
            m_selectedPort = 0;
    }
    refreshPage();
}

void PortExtensionPanel::onOperationStarted(bool applying)
{
    m_operationBusy = true;
    m_applying = applying;
    m_measuring = false;
    m_lastError.clear();
    // Set for writes only. During a read the controls are greyed by refreshPage() instead.
    setAttribute(Qt::WA_TransparentForMouseEvents, applying);
    // applyFieldValue() does not test isEditable(), so the keypad has to be gone before the
    // operation runs.
    closeKeypad();
    refreshPage();
}

void PortExtensionPanel::onMeasurementStarted(uint, bool)
{
    m_operationBusy = true;
    // With m_applying false, writingLocked() is false too, so the controls are greyed during a
    // measurement and the status reads "Measuring...".
    m_applying = false;
    m_measuring = true;
    m_lastError.clear();
    closeKeypad();
    refreshPage();
}

void PortExtensionPanel::onOperationFinished(bool success, const QString &error, qulonglong generation)
{
    m_operationBusy = false;
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Taken out and cleared at once, so that a later operation cannot inherit the port of this
    // one.
    const int measuredPort = m_measureApplyPort;
    m_measureApplyPort = -1;
    // The result belongs to an earlier connection, so the edits are left alone and the current
    // state is read again.
    if (generation != currentGeneration()) {
        m_applying = false;
        m_enableToggleApply = false;
        rereadAfterStale();
        return;
    }
    if (m_enableToggleApply) {
        // Only the enabled flags are brought in line with m_device, so other pending edits survive
        // the toggle. After a failure this also puts the button back to the state the device
        // reported.
        m_edited[0].enabled = m_device[0].enabled;
        m_edited[1].enabled = m_device[1].enabled;
    } else if (success && m_applying && m_lastState.valid) {
        // A measured port's write leaves the other port's pending edits alone.
        if (measuredPort >= 0)
            m_edited[measuredPort] = m_device[measuredPort];
        else
            m_edited = m_device;
    }
    // Evaluated before the flags are cleared below. Failed writes are reported even when the page
    // is hidden, failed reads only while it is visible.
    const bool shouldNotify = m_applying || m_enableToggleApply || isVisible();
    m_applying = false;
    m_enableToggleApply = false;
    m_lastError = error;
    if (!success && shouldNotify && !error.isEmpty())
        notify(error);
    refreshPage();
    // Starts from the event loop, after the configurator's signal has been fully delivered, rather
    // than from inside it.
    if (m_refreshPending)
        QTimer::singleShot(0, this, &PortExtensionPanel::requestRefresh);
}

void PortExtensionPanel::onMeasurementFinished(bool success, const PortExtensionMeasurementResult &result,
                                               const QString &error, qulonglong generation)
{
    m_operationBusy = false;
    m_measuring = false;
    if (generation != currentGeneration()) {
        rereadAfterStale();
        return;
    }
    m_lastError = error;
    if (success && (result.port == 1 || result.port == 2)) {
        // Results number the ports from 1, the arrays from 0.
        const int i = int(result.port) - 1;
        PortExtensionPortSettings &e = m_edited[i];
        e.delay = result.delay;
        e.dcLoss = result.dcLoss;
        e.referenceFrequency = result.referenceFrequency;
        // The result gives the reference loss relative to the DC loss: 0.1 dB and an offset of
        // 0.25 dB are stored as 0.35 dB.
        e.referenceLoss = result.dcLoss + result.referenceLossOffset;
        // Brings the measured port into view, so its new values are the ones on screen.
        m_selectedPort = i;
        refreshPage();
        // Only the measured port is written; edits of the other port stay pending.
        if (isConnected() && m_lastState.valid && m_lastState.connectionGeneration == currentGeneration() &&
            !m_operationBusy && !isCalibrationBusy() && !samePort(m_edited[i], m_device[i])) {
            PortExtensionPorts ports = m_device;
            // Earlier pending edits of this port, such as its velocity factor, are written along
            // with the measured values.
            ports[i] = m_edited[i];
            // Set before the call, so that it is in place whenever the finished signal arrives.
            m_measureApplyPort = i;
            m_configurator->applyPortExtensionConfiguration(ports[0], ports[1]);
        }
    } else if (success) {
        // A success for a port other than 1 or 2 changes no settings.
        refreshPage();
    } else {
        if (isVisible() && !error.isEmpty())
            notify(error);
        refreshPage();
    }
    if (m_refreshPending)
        QTimer::singleShot(0, this, &PortExtensionPanel::requestRefresh);
}

void PortExtensionPanel::applyConfiguration()
{
    // The same conditions as isEditable().
    if (!isConnected() || !m_lastState.valid || m_lastState.connectionGeneration != currentGeneration() ||
        m_operationBusy || isCalibrationBusy())
        return;
    if (!isDirty() && !needsActivation())
        return;
    // Marks a write of both ports, after which onOperationFinished() takes over m_device
    // completely.
    m_measureApplyPort = -1;
    m_configurator->applyPortExtensionConfiguration(m_edited[0], m_edited[1]);
}

void PortExtensionPanel::onEnabledToggled(bool checked)
{
    // The click has already flipped the button, so the redraw is needed to put it back.
    if (!isEditable()) {
        refreshPage();
        return;
    }
    // Starts from the device values, so the toggle writes nothing but the flag. A delay typed in
    // but not yet applied stays pending.
    PortExtensionPorts ports = m_device;
    ports[m_selectedPort].enabled = checked;
    m_edited[m_selectedPort].enabled = checked;
    // Tells onOperationFinished() to bring only the enabled flags in line, not the whole port.
    m_enableToggleApply = true;
    m_measureApplyPort = -1;
    m_configurator->applyPortExtensionConfiguration(ports[0], ports[1]);
}

// Changes the edited copy only and is sent with the next Apply. If editing is locked, the redraw
// returns the button to the stored state.
void PortExtensionPanel::onLossEnabledEdited(bool enabled)
{
    if (isEditable())
        m_edited[m_selectedPort].lossEnabled = enabled;
    refreshPage();
}

void PortExtensionPanel::selectPort(int port)
{
    if (port >= 2 || port < 0)
        return;
    if (isEditable()) {
        // An open keypad belongs to the port that was selected when it opened, so it is closed
        // before the switch.
        closeKeypad();
        m_selectedPort = port;
    }
    // Needed after a refusal too: it sets the selector back to m_selectedPort.
    refreshPage();
}

void PortExtensionPanel::measure(bool open)
{
    // The index is compared with the count, so on a device with one port index 0 passes and index
    // 1 is turned down.
    if (!isEditable() || !m_lastState.measurementSupported ||
        quint32(m_selectedPort) >= m_lastState.portCount)
        return;
    m_configurator->measurePortExtension(m_selectedPort + 1, open);
}

void PortExtensionPanel::onResetClicked()
{
    // Without a synced state the same button is captioned "Refresh" and only triggers a read.
    if (!isSynced()) {
        requestRefresh();
        return;
    }
    if (m_operationBusy || isCalibrationBusy())
        return;
    m_measureApplyPort = -1;
    // Writes default settings to both ports, not just the selected one. The pending edits are
    // replaced only when the write has succeeded.
    m_configurator->applyPortExtensionConfiguration(PortExtensionPortSettings(), PortExtensionPortSettings());
}

void PortExtensionPanel::onConfigureClicked()
{
    if (!m_configure || !isEditable())
        return;
    // Fills in the values of the selected port before the window appears.
    refreshPage();
    if (m_configure->isHidden())
        m_configure->show();
    m_configure->raise();
    m_configure->activateWindow();
}

void PortExtensionPanel::resetToDefaults()
{
    closeKeypad();
    if (m_configure)
        m_configure->hide();
    m_selectedPort = 0;
    m_edited = PortExtensionPorts{};
    m_device = PortExtensionPorts{};
    m_lastState = PortExtensionConfiguration();
    // The busy flags are cleared as well, since the operation of a lost connection may never
    // report its end.
    m_measuring = m_stateReceived = m_operationBusy = m_applying = m_enableToggleApply = false;
    m_measureApplyPort = -1;
    // Undoes the attribute set at the start of a write; otherwise the page would go on ignoring
    // the mouse if no finished signal came.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_lastError.clear();
    refreshPage();
}

// Checks an entry and stores it in m_edited without sending it. The work is done on a copy, so a
// rejected value leaves the port as it was.
void PortExtensionPanel::applyFieldValue(int port, PortExtensionField field, double value)
{
    if (port < 0 || port > 1)
        return;
    if (!std::isfinite(value)) {
        notify(trPanel("Enter a finite value."));
        return;
    }
    // The factor is a divisor in the delay formulas below, so zero must not get through.
    if (field == PortExtensionField::VelocityFactor && value <= 0.0) {
        notify(trPanel("Velocity Factor must be greater than 0."));
        return;
    }
    if (field == PortExtensionField::LossFrequency && value <= 0.0) {
        notify(trPanel("Loss Frequency must be greater than 0 Hz."));
        return;
    }
    constexpr double c = PortExtensionText::SpeedOfLight;
    PortExtensionPortSettings e = m_edited[port];
    switch (field) {
    case PortExtensionField::Distance:
        // Distance has no field of its own and is kept as a delay: 0.3 m at factor 0.76 gives
        // about 1.32 ns.
        e.delay = value / (e.velocityFactor * c);
        break;
    case PortExtensionField::Time:
        e.delay = value;
        break;
    case PortExtensionField::VelocityFactor:
        // Keeps the distance and adapts the delay: 1 ns at 0.66 becomes about 0.868 ns at 0.76.
        // The old factor is needed here, so it is overwritten only afterwards.
        e.delay = e.delay * (e.velocityFactor * c) / (value * c);
        e.velocityFactor = value;
        break;
    case PortExtensionField::DcLoss:
        e.dcLoss = value;
        break;
    case PortExtensionField::LossFrequency:
        e.referenceFrequency = value;
        break;
    case PortExtensionField::Loss:
        e.referenceLoss = value;
        break;
    }
    // Tests the delay and also the distance derived from it, because a finite delay can still
    // overflow when it is multiplied out for display.
    if (!std::isfinite(e.delay) || !std::isfinite(e.delay * e.velocityFactor * c)) {
        notify(trPanel("Value is too large."));
        return;
    }
    m_edited[port] = e;
    refreshPage();
}

void PortExtensionPanel::editNumber(PortExtensionField field, LabelButton *button)
{
    if (!button || !isEditable())
        return;
    if (m_keypad) {
        // Compared before closing, as the finished handler clears m_editingButton. A second click
        // on the same button just closes the keypad, while a click on another one replaces it.
        const bool same = m_editingButton == button;
        closeKeypad();
        if (same)
            return;
    }
    // Fixed for the whole keypad session, so the entry goes to the port it was opened for.
    const int p = m_selectedPort;
    const PortExtensionPortSettings &e = m_edited[p];
    constexpr double c = PortExtensionText::SpeedOfLight;
    // Not set for the velocity factor, which has no unit and gets the plain adapter.
    QString adapterName;
    double initial = 0.0;
    QString unit;
    double step = 0.01;
    switch (field) {
    case PortExtensionField::Distance:
        adapterName = QStringLiteral("PortExtensionDistance");
        // The reverse of the conversion in applyFieldValue(): delay times factor times the speed
        // of light.
        initial = e.delay * e.velocityFactor * c;
        unit = PortExtensionText::chooseDistanceUnit(initial).first;
        step = 0.001;
        break;
    case PortExtensionField::Time:
        adapterName = QStringLiteral("PortExtensionTime");
        initial = e.delay;
        unit = PortExtensionText::chooseTimeUnit(initial).first;
        step = 1e-12;
        break;
    case PortExtensionField::VelocityFactor:
        initial = e.velocityFactor;
        break;
    case PortExtensionField::DcLoss:
        adapterName = QStringLiteral("PortExtensionLoss");
        initial = e.dcLoss;
        break;
    case PortExtensionField::LossFrequency:
        adapterName = QStringLiteral("Frequency");
        initial = e.referenceFrequency;
        step = 1e6;
        break;
    case PortExtensionField::Loss:
        adapterName = QStringLiteral("PortExtensionLoss");
        initial = e.referenceLoss;
        break;
    }
    Q_UNUSED(step) // the keypad of this system steps through its adapter, not by a fixed step

    auto *keypad = new Controls::TouchNumKeyboard(window());
    // The keypad deletes itself once closed, so it must be reached through the guarded m_keypad
    // later on.
    keypad->setAttribute(Qt::WA_DeleteOnClose);
    keypad->setWindowTitle(button->text());
    Controls::BaseUnitAdapter *adapter = adapterName.isEmpty()
                                             ? new Controls::BaseUnitAdapter(keypad)
                                             : PortExtensionUnitAdapter::create(adapterName, keypad);
    adapter->setDecimals(9);
    adapter->setRealValue(initial);
    Controls::attachUnitAdapter(keypad, adapter);
    connect(adapter, &Controls::BaseUnitAdapter::specialKeyHandled, keypad,
            &Controls::TouchNumKeyboard::setIndicatorText);
    // Opens in the unit that suits the present value, so a distance of 0.25 m is offered in cm.
    const QString initialText = adapter->convertFromBaseValue(initial, unit);
    adapter->setInputText(initialText);
    keypad->setIndicatorText(initialText);
    m_keypad = keypad;
    m_editingButton = button;
    // The velocity factor button sits on the side page and the other fields in the configure
    // window, so the keypad opens next to the widget it was called from.
    keypad->setPopupAnchorWidget(field == PortExtensionField::VelocityFactor ? static_cast<QWidget *>(this)
                                                                             : m_configure);
    adapter->setEscKeyPolicy(Controls::BaseUnitAdapter::EscRejectDialog);
    // Shared ownership keeps this alive for the callbacks below, which run after editNumber() has
    // returned.
    auto edit = std::make_shared<NumericEdit>();
    const auto markAccepted = [edit](QKeyEvent *) {
        edit->accepted = true;
        return false;
    };
    adapter->setKeyCallback(Qt::Key_Return, markAccepted);
    adapter->setKeyCallback(Qt::Key_Enter, markAccepted);
    // The value is kept only once Return or Enter has been pressed, so closing the keypad in
    // another way changes nothing.
    connect(adapter, &Controls::BaseUnitAdapter::editingFinished, this, [edit](double v) {
        if (edit->accepted) {
            edit->value = v;
            edit->hasValue = true;
        }
    });
    // Guards against the button being destroyed while the keypad is still open.
    QPointer<LabelButton> guardedButton(button);
    connect(keypad, &QDialog::finished, this, [this, keypad, guardedButton, edit, p, field](int) {
        if (guardedButton)
            guardedButton->setChecked(false);
        // A newer keypad may already have taken the place of this one, and its pointers must not
        // be cleared.
        if (m_keypad == keypad) {
            m_keypad.clear();
            m_editingButton.clear();
        }
        if (edit->hasValue)
            applyFieldValue(p, field, edit->value);
    });
    button->setChecked(true);
    // Does not block, so the result comes through the finished handler.
    keypad->open();
    if (m_configure && !m_configure->isWindow())
        m_configure->raise();
}

// Redraws everything from the current state and can be called at any time. It alters no settings,
// so handlers also use it to undo the visible effect of a refused click.
void PortExtensionPanel::refreshPage()
{
    if (!m_portSelector)
        return;
    const int p = m_selectedPort;
    const PortExtensionPortSettings &e = m_edited[p];
    const bool editable = isEditable();
    const bool locked = writingLocked();
    const bool synced = isSynced();

    {
        // Without the blocker, setting the entry could re-enter selectPort(), which calls this
        // method again.
        const QSignalBlocker block(m_portSelector);
        m_portSelector->setCurrentEnum(p);
    }
    m_enabledButton->setChecked(e.enabled);
    m_enabledButton->setLabelText(e.enabled ? trPanel("On") : trPanel("Off"));
    m_vfButton->setLabelText(QString::number(e.velocityFactor, 'g', 7));
    if (!locked) {
        for (QWidget *w : {static_cast<QWidget *>(m_portSelector), static_cast<QWidget *>(m_enabledButton),
                           static_cast<QWidget *>(m_vfButton)})
            w->setEnabled(editable);
    }
    m_portSelector->setItemEnabled(1, m_lastState.portCount >= 2);
    if (!locked && m_configure) {
        constexpr double c = PortExtensionText::SpeedOfLight;
        m_configure->setValues(
            PortExtensionText::distanceText(e.delay * e.velocityFactor * c),
            PortExtensionText::timeText(e.delay),
            PortExtensionText::formatWithUnit(e.dcLoss, QStringLiteral("dB")),
            PortExtensionText::formatWithUnit(e.referenceFrequency * 1e-9, QStringLiteral("GHz")),
            PortExtensionText::formatWithUnit(e.referenceLoss, QStringLiteral("dB")), e.lossEnabled, editable,
            editable && e.lossEnabled);
    }
    if (!locked) {
        // Both flags are required: until the capabilities have been queried, nothing is known
        // about measurement support.
        const bool canMeasure = editable && m_lastState.measurementCapabilitiesQueried &&
                                m_lastState.measurementSupported && quint32(p) < m_lastState.portCount;
        m_measureShort->setEnabled(canMeasure);
        m_measureOpen->setEnabled(canMeasure);
    }
    // Depends on isSynced() alone and so does not flicker during reads; onConfigureClicked() makes
    // the stricter check itself.
    m_configureButton->setEnabled(synced);
    if (!locked && m_configure)
        m_configure->setApplyEnabled(editable && (isDirty() || needsActivation()));
    m_resetButton->setText(synced ? trPanel("Reset") : trPanel("Refresh"));
    // As "Refresh" it works whichever port is selected; as "Reset" it needs a port that the device
    // has.
    if (!locked)
        m_resetButton->setEnabled(isConnected() && !m_operationBusy && !isCalibrationBusy() &&
                                  (!synced || quint32(p) < m_lastState.portCount));
    // Comes last, because the texts set above can change the heights the paging is based on.
    layoutPages();
    emit statusChanged(refreshStatus());
}

// The order of the tests sets the priority: a running operation hides "Waiting", and pending edits
// hide the on/off state.
QString PortExtensionPanel::refreshStatus() const
{
    if (!isConnected())
        return trPanel("Disconnected");
    if (m_operationBusy)
        return m_measuring  ? trPanel("Measuring...")
               : m_applying ? trPanel("Applying...")
                            : trPanel("Reading...");
    // No report has arrived since the last reset.
    if (!m_stateReceived)
        return trPanel("Waiting");
    if (isSynced()) {
        if (isDirty())
            return trPanel("Pending");
        QStringList ports;
        for (int i = 0; i < 2; ++i) {
            // Reads m_device rather than m_edited, so the text tells what the device holds.
            if (m_device[i].enabled)
                ports << QStringLiteral("P%1").arg(i + 1);
        }
        if (ports.isEmpty())
            return trPanel("Off");
        // With both ports on this gives "P1 + P2". "Inactive" means that ports are enabled while
        // the overall switch is off, as in needsActivation().
        return m_lastState.enabled ? ports.join(QStringLiteral(" + ")) : trPanel("Inactive");
    }
    if (m_lastState.capabilitiesQueried && !m_lastState.atomicConfigSupported)
        return trPanel("Unsupported");
    return trPanel("Unavailable");
}

// ---------------------------------------------------------------- paging

int PortExtensionPanel::itemHeight(const QWidget *widget)
{
    // Takes the largest of the heights a widget asks for. The 1 covers widgets without a valid
    // size hint, which report a negative height.
    return std::max(
        {1, widget->minimumHeight(), widget->sizeHint().height(), widget->minimumSizeHint().height()});
}

// Returns how many items go on the first page, or -1 with fewer than two items. With seven items
// of 50 and spacing 3, a budget of 210 gives 4, since four items take 209 and the other three 156.
int PortExtensionPanel::pageSplit(const QList<int> &heights, int spacing, int budget)
{
    const int n = heights.size();
    // Height of the items from "from" up to but excluding "to", with spacing only between them.
    auto range = [&](int from, int to) {
        int total = 0;
        for (int i = from; i < to; ++i)
            total += heights.at(i) + (i > from ? spacing : 0);
        return total;
    };
    int best = -1;
    for (int k = 1; k < n; ++k) {
        // Later matches overwrite earlier ones, so the first page gets as many items as possible
        // while the rest still fits on the second.
        if (range(0, k) <= budget && range(k, n) <= budget)
            best = k;
    }
    if (best > 0)
        return best;
    int bestDiff = std::numeric_limits<int>::max();
    for (int k = 1; k < n; ++k) {
        // No split fits, so the most even one is taken, and on a tie the smaller first page. In
        // the example above, a budget of 200 gives 3, because splits at 3 and 4 both differ by 53.
        const int diff = std::abs(range(k, n) - range(0, k));
        if (diff < bestDiff) {
            bestDiff = diff;
            best = k;
        }
    }
    return best;
}

void PortExtensionPanel::layoutPages()
{
    if (!m_pageButton || m_pageItems.isEmpty())
        return;
    QLayout *lay = layout();
    const int spacing = lay && lay->spacing() >= 0 ? lay->spacing() : 0;
    QList<int> heights;
    int total = 0;
    for (int i = 0; i < m_pageItems.size(); ++i) {
        heights << itemHeight(m_pageItems.at(i));
        total += heights.last() + (i > 0 ? spacing : 0);
    }

    // The part of the page its ancestors let through, in page coordinates.
    QRect visible = rect();
    // Sums up the shifts into ancestor coordinates, so that they can be taken back after the loop.
    QPoint offset(0, 0);
    const QWidget *child = this;
    for (const QWidget *ancestor = child->isWindow() ? nullptr : parentWidget();
         ancestor && !visible.isEmpty();
         ancestor = ancestor->isWindow() ? nullptr : ancestor->parentWidget()) {
        offset += child->pos();
        // Each step moves the rectangle into the ancestor's coordinates and cuts off what that
        // ancestor does not show.
        visible = visible.translated(child->pos()).intersected(ancestor->contentsRect());
        child = ancestor;
    }
    visible = visible.isEmpty() ? QRect() : visible.translated(-offset);

    if (lay && !visible.isEmpty()) {
        const int top = std::max(visible.top(), 0);
        // QRect::bottom() is the last row inside the rectangle, hence the 1: a page 600 high with
        // rows 0 to 399 visible gets a bottom margin of 200.
        const int bottom = std::max(height() - visible.bottom() - 1, 0);
        const QMargins m = lay->contentsMargins();
        // Set only on a real change, because new margins invalidate the layout and could set off
        // one pass after another.
        if (m.top() != top || m.bottom() != bottom)
            lay->setContentsMargins(m.left(), top, m.right(), bottom);
    }
    int available = height() - (lay ? lay->contentsMargins().top() + lay->contentsMargins().bottom() : 0);
    if (available < 1 && !visible.isEmpty())
        available = visible.height();
    available = std::max(available, 0);

    // One more spacing is counted than lies between the items. Seven items of 50 with spacing 3
    // total 368, so they need 371 to stay on a single page.
    const bool paging = m_pageItems.size() >= 2 && available >= 1 && spacing + total > available;
    int split = m_pageItems.size();
    if (!paging) {
        // Once everything fits, a later shrink starts again on the first page.
        m_showingSecondPage = false;
    } else {
        const int buttonHeight = itemHeight(m_pageButton);
        // Reserves room for the page button and two spacings: 300 available with a button of 40
        // and spacing 3 leaves 254.
        const int budget = std::max(available - 2 * spacing - buttonHeight, 1);
        split = pageSplit(heights, spacing, budget);
    }
    for (int i = 0; i < m_pageItems.size(); ++i) {
        const bool want = !paging || (m_showingSecondPage ? i >= split : i < split);
        // isVisibleTo() gives an item's own state even while the page is hidden, when isVisible()
        // would be false for all of them.
        if (m_pageItems.at(i)->isVisibleTo(this) != want)
            m_pageItems.at(i)->setVisible(want);
    }
    if (m_pageButton->isVisibleTo(this) != paging)
        m_pageButton->setVisible(paging);
    const QString text = m_showingSecondPage ? trPanel("Previous Page") : trPanel("Next Page");
    if (m_pageButton->text() != text)
        m_pageButton->setText(text);
}

void PortExtensionPanel::togglePage()
{
    // The button being edited may be on the page that is about to disappear.
    closeKeypad();
    m_showingSecondPage = !m_showingSecondPage;
    layoutPages();
}

// Turns a burst of resize and style events into one pass, run from the event loop when the
// geometry has been updated.
void PortExtensionPanel::scheduleRelayout()
{
    if (m_relayoutScheduled)
        return;
    m_relayoutScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that a resize caused by the layout itself can schedule another pass.
        m_relayoutScheduled = false;
        layoutPages();
    });
}

bool PortExtensionPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches and swallows nothing. The panel's own resizes are handled in resizeEvent().
    if (event->type() == QEvent::Resize && watched != this)
        scheduleRelayout();
    return QWidget::eventFilter(watched, event);
}

void PortExtensionPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Any ancestor can clip the page, and the chain may have changed since construction.
    // Installing the same filter again moves it rather than adding a second one, so repeated shows
    // do no harm.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        w->installEventFilter(this);
    m_showingSecondPage = false;
    scheduleRelayout();
    requestRefresh();
}

void PortExtensionPanel::hideEvent(QHideEvent *event)
{
    // A window of its own does not disappear with the page, so it is hidden here.
    if (m_configure)
        m_configure->hide();
    QWidget::hideEvent(event);
}

void PortExtensionPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        closeKeypad();
    // Both changes can alter the item heights and with them the split into pages.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        scheduleRelayout();
    QWidget::changeEvent(event);
}

void PortExtensionPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Deferred, because layoutPages() changes margins and visibility, which should not happen in
    // the middle of a resize.
    scheduleRelayout();
}
