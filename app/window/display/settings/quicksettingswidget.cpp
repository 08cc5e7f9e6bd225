/*
 * A page of quick buttons in three groups: numeric device properties edited through a popup
 * keypad, scenes, and electronic calibration runs. Property buttons follow their property's text
 * and read-only signals, and a click opens one keypad at a time. Calibration buttons keep their
 * resting state in dynamic properties, so a running percentage can cover it and be taken off
 * again. Enabling of the property buttons and the scene panel is decided in one place from
 * connection, read-only and busy state, while the calibration buttons follow the state signals of
 * the calibration link.
 */
#include "display/settings/quicksettingswidget.h"

#include "calibration/electroniccalibrationunit.h"
#include "device/vnaasyncconfigurator.h"
#include "scenes/scenepanel.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <algorithm>
#include <controls/notificationmessage.h>
#include <presentation/input/touchnumkeyboard.h>
#include <presentation/widgets/buttons.h>
#include <propertysystem/iproperty.h>
#include <propertysystem/propertymanager.h>
#include <propertysystem/propertymetadata.h>

namespace {

// One factory serves all instances of the page. The function-local static is created on first use,
// so it is ready even if it is set during start-up. It stays empty until one is installed.
QuickSettingsWidget::KeypadFactory &keypadFactory()
{
    static QuickSettingsWidget::KeypadFactory factory;
    return factory;
}

// The helpers and the form are not QObjects with their own tr(), so the translation context is
// named explicitly.
QString trPage(const char *text)
{
    return QCoreApplication::translate("QuickSettingsWidget", text);
}

// Prefers the display text from the metadata and falls back to the raw value, so a property
// without metadata still gets a label.
QString propertyText(PropertySystem::IProperty *property)
{
    if (PropertySystem::PropertyMetadata *meta = property->metadata()) {
        if (meta->displayText().hasValue())
            return meta->displayText().value();
    }
    return property->value().toString();
}

} // namespace

QuickCalibrationLink::~QuickCalibrationLink() = default;

// Takes effect at the next keypad opening, since the factory is looked up on each click. An empty
// factory means clicks simply leave the button unchecked.
void QuickSettingsWidget::setKeypadFactory(KeypadFactory factory)
{
    keypadFactory() = std::move(factory);
}

struct QuickSettingsWidget::Form
{
    QGridLayout *gridLayout = nullptr;
    QLabel *headerLabel = nullptr;
    QList<LabelButton *> buttons; // form order
    ScenePanel *scenePanel = nullptr;

    // The object name is the key by which byName() finds the button later, so it must match the
    // strings used in the page. The button is also appended to the list that the constructor walks
    // for alignment and margins.
    LabelButton *make(QWidget *root, const char *name, const char *text, int row, int column)
    {
        auto *b = new LabelButton(root);
        b->setObjectName(QLatin1String(name));
        b->setText(trPage(text));
        b->setMinimumSize(140, 55);
        b->setMaximumSize(140, 55);
        gridLayout->addWidget(b, row, column);
        buttons.append(b);
        return b;
    }

    // Rows 1 and 2 hold the property buttons, row 4 the scenes and row 6 the calibration buttons.
    // Rows 3 and 5 are fixed 15-pixel gaps, so a new row has to be fitted around them.
    void setupUi(QWidget *root)
    {
        if (root->objectName().isEmpty())
            root->setObjectName(QStringLiteral("QuickSettingsWidget"));
        root->setWindowTitle(trPage("Quick"));
        root->resize(594, 480);
        gridLayout = new QGridLayout(root);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setSizeConstraint(QLayout::SetFixedSize);
        gridLayout->setContentsMargins(8, 8, 8, 8);
        for (int c = 0; c < 4; ++c)
            gridLayout->setColumnStretch(c, 1);
        headerLabel = new QLabel(trPage("Quick"), root);
        headerLabel->setObjectName(QStringLiteral("headerLabel"));
        headerLabel->setMinimumSize(0, 30);
        headerLabel->setAlignment(Qt::AlignCenter);
        gridLayout->addWidget(headerLabel, 0, 0, 1, 4);
        make(root, "startButton", "Start", 1, 0);
        make(root, "stopButton", "Stop", 1, 1);
        make(root, "centerButton", "Center", 1, 2);
        make(root, "spanButton", "Span", 1, 3);
        make(root, "powerButton", "Power", 2, 0);
        make(root, "ifbwButton", "IFBW", 2, 1);
        make(root, "pointsButton", "Points", 2, 2);
        gridLayout->addItem(new QSpacerItem(0, 15, QSizePolicy::Minimum, QSizePolicy::Fixed), 3, 0, 1, 4);
        scenePanel = new ScenePanel(root);
        scenePanel->setObjectName(QStringLiteral("scenePanel"));
        gridLayout->addWidget(scenePanel, 4, 0, 1, 4);
        gridLayout->addItem(new QSpacerItem(0, 15, QSizePolicy::Minimum, QSizePolicy::Fixed), 5, 0, 1, 4);
        make(root, "ecalSoltButton", "ECAL SOLT", 6, 0);
        make(root, "ecalIsoButton", "ECAL ISO", 6, 1);
        make(root, "ecalOnePortButton", "ECAL 1 SOL", 6, 2);
    }

    // A linear search that returns null for an unknown name.
    LabelButton *byName(const QString &name) const
    {
        for (LabelButton *b : buttons)
            if (b->objectName() == name)
                return b;
        return nullptr;
    }
};

// Both the configurator and the calibration link may be null. Without a configurator the page
// counts as disconnected and its property buttons stay disabled; without a link the calibration
// buttons are never connected or enabled.
QuickSettingsWidget::QuickSettingsWidget(VnaAsyncConfigurator *configurator,
                                         QuickCalibrationLink *menuContainer, QWidget *parent)
    : Graph::TabletSettingsWidget(parent), m_form(std::make_unique<Form>()), m_configurator(configurator),
      m_menuContainer(menuContainer), m_deviceConnected(configurator && configurator->isConnected())
{
    auto *content = new QWidget();
    m_form->setupUi(content);
    content->setStyleSheet(QStringLiteral("QPushButton { min-width: 140px; max-width: 140px; }"));
    m_form->gridLayout->setSizeConstraint(QLayout::SetFixedSize);
    setCenterWidget(content);

    // Scene changes are refused during a calibration. An open keypad is closed before the signal
    // goes out, so that no half-entered value is left pending while the scene is applied.
    connect(m_form->scenePanel, &ScenePanel::sceneRequested, this, [this](const QString &id) {
        if (calibrationBusy())
            return;
        rejectKeypad();
        emit sceneRequested(id);
    });
    connect(m_form->scenePanel, &ScenePanel::restoreRequested, this, [this] {
        if (calibrationBusy())
            return;
        rejectKeypad();
        emit restoreSceneRequested();
    });

    for (LabelButton *b : qAsConst(m_form->buttons)) {
        b->setTextAlignment(Qt::AlignCenter);
        b->setLabelAlignment(Qt::AlignCenter);
        b->setTextMargins(QMargins(12, 0, 12, 0));
        b->setLabelMargins(QMargins(12, 0, 12, 0));
    }

    // Binding fills the list of property buttons that refreshEnabledStates() works on, so it comes
    // before the first call of that method.
    bindPropertyButton(button(QStringLiteral("startButton")), "VNA_Start_Frequency");
    bindPropertyButton(button(QStringLiteral("stopButton")), "VNA_Stop_Frequency");
    bindPropertyButton(button(QStringLiteral("centerButton")), "VNA_Center_Frequency");
    bindPropertyButton(button(QStringLiteral("spanButton")), "VNA_Span_Frequency");
    bindPropertyButton(button(QStringLiteral("powerButton")), "VNA_Power_Level");
    bindPropertyButton(button(QStringLiteral("ifbwButton")), "VNA_IF_Bandwidth");
    bindPropertyButton(button(QStringLiteral("pointsButton")), "VNA_Trace_Points");

    LabelButton *solt = button(QStringLiteral("ecalSoltButton"));
    LabelButton *iso = button(QStringLiteral("ecalIsoButton"));
    LabelButton *onePort = button(QStringLiteral("ecalOnePortButton"));
    for (LabelButton *b : {solt, iso, onePort}) {
        b->setCheckable(true);
        b->setLabelText(trPage("Ready"));
    }

    if (m_configurator) {
        connect(m_configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
                [this](bool) { refreshEnabledStates(); });
        connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this, [this](bool connected) {
            m_deviceConnected = connected;
            refreshEnabledStates();
        });
    }
    if (m_menuContainer) {
        connect(m_menuContainer, &QuickCalibrationLink::electronicCalibrationQuickStateChanged, this,
                &QuickSettingsWidget::onEcalStateChanged);
        connect(m_menuContainer, &QuickCalibrationLink::electronicCalibrationQuickProgressChanged, this,
                &QuickSettingsWidget::onEcalProgressChanged);
        connect(solt, &QAbstractButton::clicked, this,
                [this, solt] { requestElectronicCalibration(solt, AutomaticSolt); });
        connect(iso, &QAbstractButton::clicked, this,
                [this, iso] { requestElectronicCalibration(iso, Isolation); });
        connect(onePort, &QAbstractButton::clicked, this,
                [this, onePort] { requestElectronicCalibration(onePort, OnePortSolt); });
    }
    // refreshEnabledStates() does not touch the calibration buttons, so they are given their
    // resting text and disabled separately. They stay disabled until the first state signal
    // arrives.
    refreshEnabledStates();
    setEcalButtonState(solt, false, trPage("Ready"));
    setEcalButtonState(iso, false, trPage("(Optional)"));
    setEcalButtonState(onePort, false, trPage("Ready"));
    for (LabelButton *b : {solt, iso, onePort})
        b->setEnabled(false);
}

QuickSettingsWidget::~QuickSettingsWidget()
{
    // Closing the keypad in the destructor body lets its closing handler run while the members it
    // uses still exist.
    rejectKeypad();
}

LabelButton *QuickSettingsWidget::button(const QString &objectName) const
{
    return m_form->byName(objectName);
}

ScenePanel *QuickSettingsWidget::scenePanel() const
{
    return m_form->scenePanel;
}

void QuickSettingsWidget::setSceneRestoreAvailable(bool available)
{
    m_form->scenePanel->setRestoreAvailable(available);
}

// Without a configurator nothing can be busy.
bool QuickSettingsWidget::calibrationBusy() const
{
    return m_configurator && m_configurator->isCalibrationBusy();
}

void QuickSettingsWidget::rejectKeypad()
{
    if (m_keypad)
        m_keypad->reject();
}

void QuickSettingsWidget::bindPropertyButton(LabelButton *button, const char *propertyName)
{
    if (!button)
        return;
    PropertySystem::IProperty *property =
        PropertySystem::PropertyManager::instance()->getProperty(QString::fromLatin1(propertyName)).data();
    // A missing or non-numeric property disables the button for good: it never enters the list, so
    // no later refresh can enable it again.
    if (!property || !property->isNumeric()) {
        button->setEnabled(false);
        return;
    }
    m_propertyButtons.append(button);
    button->setCheckable(true);
    // The read-only flag is copied onto the button so that refreshEnabledStates() can decide from
    // the button alone, without looking the property up.
    button->setProperty("quickReadOnly", property->isReadOnly());
    button->setLabelText(propertyText(property));
    // The button is the context object of this connection, so the connection ends with the button.
    if (PropertySystem::PropertyMetadata *meta = property->metadata())
        connect(meta, &PropertySystem::PropertyMetadata::displayTextChanged, button,
                [button](const QString &text) { button->setLabelText(text); });
    connect(property, &PropertySystem::IProperty::readOnlyChanged, button, [this, button](bool ro) {
        button->setProperty("quickReadOnly", ro);
        refreshEnabledStates();
    });
    // The property may be destroyed while the button lives on. The guarded pointer then reads null
    // and a click only puts the check mark back.
    QPointer<PropertySystem::IProperty> guarded(property);
    connect(button, &QAbstractButton::clicked, this, [this, button, guarded] {
        if (guarded)
            openPropertyKeypad(button, guarded);
        else
            button->setChecked(button == m_activePropertyButton);
    });
}

// Opens the keypad for one property, or closes it if it already belongs to this button. A click
// has toggled the checkable button before this runs, so each refusal has to set the check mark
// back itself.
void QuickSettingsWidget::openPropertyKeypad(LabelButton *button, PropertySystem::IProperty *property)
{
    if (!m_deviceConnected || property->isReadOnly() || calibrationBusy()) {
        button->setChecked(button == m_activePropertyButton);
        return;
    }
    if (m_keypad) {
        // Compared before reject(), because the closing handler clears the active button. With the
        // keypad open for Start, a second click on Start only closes it, while a click on Stop
        // closes it and goes on to open one for Stop.
        const bool same = button == m_activePropertyButton;
        m_keypad->reject();
        if (same)
            return;
    }
    const KeypadFactory &factory = keypadFactory();
    Controls::TouchNumKeyboard *keypad = factory ? factory(property, button) : nullptr;
    if (!keypad) {
        button->setChecked(false);
        return;
    }
    // Set only after the previous keypad has closed, so that its handler cannot clear the new
    // state.
    m_activePropertyButton = button;
    button->setChecked(true);
    m_keypad = keypad;
    keypad->setWindowTitle(button->text());
    keypad->setPopupAnchorWidget(this);
    // Drops any connections the factory made from the keypad to the button; the check mark is then
    // driven by the closing handler below.
    disconnect(keypad, nullptr, button, nullptr);
    // Runs once, on finish or on destruction, whichever comes first: its first step cuts all
    // connections from the keypad to this page. The active button is cleared only if it is still
    // this one.
    auto closing = [this, keypad, button] {
        disconnect(keypad, nullptr, this, nullptr);
        button->setChecked(false);
        if (m_activePropertyButton == button)
            m_activePropertyButton = nullptr;
        if (m_keypad.data() == keypad || !m_keypad)
            m_keypad.clear();
    };
    connect(keypad, &QDialog::finished, this, closing);
    connect(keypad, &QObject::destroyed, this, closing);
    // open() returns at once, so the outcome reaches the page only through the closing handler.
    keypad->open();
    // A page embedded in another window raises the keypad so that it is not covered.
    if (!isWindow())
        keypad->raise();
}

// A property button needs a connected device, a writable property and no calibration in progress.
// The scene panel depends only on the last of these, so it stays usable while disconnected.
void QuickSettingsWidget::refreshEnabledStates()
{
    const bool busy = calibrationBusy();
    for (LabelButton *b : qAsConst(m_propertyButtons))
        b->setEnabled(m_deviceConnected && !b->property("quickReadOnly").toBool() && !busy);
    m_form->scenePanel->setEnabled(!busy);
    // If the button being edited has just been disabled, for example by a lost connection, its
    // keypad is closed too.
    if (m_keypad && m_activePropertyButton && !m_activePropertyButton->isEnabled())
        m_keypad->reject();
}

// Stores the resting state first and shows it only if this button is not running. If a new status
// arrives while the label reads "40%", the percentage stays and the status appears when the run
// ends.
void QuickSettingsWidget::setEcalButtonState(LabelButton *button, bool active, const QString &text)
{
    button->setProperty("quickActive", active);
    button->setProperty("quickStatusText", text);
    if (button == m_runningEcalButton && m_ecalRunning) {
        button->setChecked(true);
        return;
    }
    button->setChecked(active);
    button->setLabelText(text);
}

// Brings back what setEcalButtonState() stored last, including updates that came in during the
// run.
void QuickSettingsWidget::restoreEcalButton(LabelButton *button)
{
    button->setChecked(button->property("quickActive").toBool());
    button->setLabelText(button->property("quickStatusText").toString());
}

void QuickSettingsWidget::onEcalStateChanged(bool calibrationAvailable, bool isolationAvailable,
                                             bool twoPortActive, bool isolationActive, bool onePortActive,
                                             const QString &twoPortStatus, const QString &isolationStatus,
                                             const QString &onePortStatus)
{
    LabelButton *solt = button(QStringLiteral("ecalSoltButton"));
    LabelButton *iso = button(QStringLiteral("ecalIsoButton"));
    LabelButton *onePort = button(QStringLiteral("ecalOnePortButton"));
    m_ecalAvailable = calibrationAvailable;
    // A "Ready" that cannot start anything would leave the user guessing: without a unit the
    // buttons say so, and a click tells where the program looked for one.
    m_unitMissing = !calibrationAvailable && m_deviceConnected && !calibrationBusy() && m_menuContainer &&
                    !m_menuContainer->isCalibrationUnitPresent();
    const QString missing = trPage("No unit");
    // An active calibration keeps its own status even when the unit is gone; "No unit" replaces
    // the text only for an inactive one. Isolation never shows it.
    setEcalButtonState(solt, twoPortActive, m_unitMissing && !twoPortActive ? missing : twoPortStatus);
    setEcalButtonState(iso, isolationActive, isolationStatus);
    setEcalButtonState(onePort, onePortActive, m_unitMissing && !onePortActive ? missing : onePortStatus);
    // With the unit missing these two stay clickable, because the click is what brings up the
    // explanation.
    solt->setEnabled(calibrationAvailable || m_unitMissing);
    onePort->setEnabled(calibrationAvailable || m_unitMissing);
    iso->setEnabled(isolationAvailable);
}

// Shows the progress on the button of the given target; a target that is neither isolation nor
// one-port falls to the SOLT button. The percentage is clamped, so 130 shows as "100%" and -5 as
// "0%".
void QuickSettingsWidget::onEcalProgressChanged(int target, bool visible, int percent)
{
    LabelButton *b = button(QStringLiteral("ecalSoltButton"));
    if (target == Isolation)
        b = button(QStringLiteral("ecalIsoButton"));
    else if (target == OnePortSolt)
        b = button(QStringLiteral("ecalOnePortButton"));
    const int p = std::clamp(percent, 0, 100);
    if (visible) {
        // Only one button shows progress. When the run moves to another target, the previous
        // button gets its resting look back first.
        if (m_runningEcalButton && m_runningEcalButton != b)
            restoreEcalButton(m_runningEcalButton);
        m_runningEcalButton = b;
        m_ecalRunning = true;
        b->setLabelText(QStringLiteral("%1%").arg(p));
        // The running button looks pressed whether or not its calibration was active before.
        b->setChecked(true);
    } else if (b == m_runningEcalButton) {
        // A hide for a button that is not the running one is ignored, so a late signal cannot end
        // another target's display.
        m_ecalRunning = false;
        restoreEcalButton(b);
        m_runningEcalButton = nullptr;
    }
}

void QuickSettingsWidget::requestElectronicCalibration(LabelButton *button, int kind)
{
    if (!button || !m_menuContainer)
        return;
    rejectKeypad();
    // The click has toggled the check mark, but asking for a calibration does not make it active.
    // It goes back to the stored state, and progress or state signals change it later.
    button->setChecked(button->property("quickActive").toBool());
    // Only the two kinds that can show "No unit" end here with a message; isolation goes straight
    // to the request.
    if (kind != Isolation && !m_ecalAvailable && m_unitMissing) {
        Controls::NotificationMessage::instance()->showMessage(
            trPage("No electronic calibration unit was found. Connect the OrvaCAL unit, or name its serial "
                   "device in the setting %1.")
                .arg(QLatin1String(ElectronicCalibrationUnit::UnitPortSettingKey)),
            4, nullptr);
        return;
    }
    // The state is refreshed only if the link accepted the request.
    if (m_menuContainer->requestElectronicCalibration(kind))
        m_menuContainer->refreshCalibrationState();
}

void QuickSettingsWidget::showEvent(QShowEvent *event)
{
    // Asks for the calibration state on each showing, so that the buttons do not rely on what was
    // known when the page was last open.
    if (m_menuContainer)
        m_menuContainer->refreshCalibrationState();
    Graph::TabletSettingsWidget::showEvent(event);
    emit popupVisibilityChanged(true);
}

void QuickSettingsWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit popupVisibilityChanged(false);
}
