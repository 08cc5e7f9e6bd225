/*
 * Shows the reference clock settings and sends the user's choices to the configurator. The two
 * boxes read the panel's selection fields through profiles, so a change to those fields shows once
 * the profiles emit ValueChanged. A choice is written to m_config first and then sent; success
 * applies that stored copy, while failure asks for the configuration again. During an operation
 * the busy flag blocks further choices.
 */
#include "sidepages/referencesystempanel.h"

#include "controls/notificationmessage.h"
#include "profile/tabletcombobox.h"
#include "sidepages/panelprofiles.h"

#include <QTimer>
#include <QVBoxLayout>

ReferenceSystemPanel::ReferenceSystemPanel(VnaAsyncConfigurator *configurator, QWidget *parent)
    : QWidget(parent), m_configurator(configurator)
{
    setObjectName(QStringLiteral("ReferenceSystemPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    // Made without a parent, so the destructor deletes both profiles. The callbacks read and write
    // this panel's fields.
    m_sourceProfile = new PanelEnumProfile(
        {{0, tr("Internal")}, {1, tr("External")}}, [this] { return m_selectedSource; },
        [this](int v) { onSourceSelected(v); });
    m_frequencyProfile = new PanelEnumProfile(
        {{10, tr("10 MHz")}, {100, tr("100 MHz")}}, [this] { return m_selectedFrequency; },
        [this](int v) { onOutputFrequencySelected(v); });
    m_sourceBox = new Profile::TabletComboBox(this);
    m_sourceBox->setObjectName(QStringLiteral("referenceSourceBox"));
    m_sourceBox->setText(tr("RefCLKSource"));
    m_sourceBox->setProfile(m_sourceProfile, new PanelEnumProfileAdapter(m_sourceProfile));
    m_frequencyBox = new Profile::TabletComboBox(this);
    m_frequencyBox->setObjectName(QStringLiteral("referenceFrequencyBox"));
    m_frequencyBox->setText(tr("RefCLKFreq"));
    m_frequencyBox->setProfile(m_frequencyProfile, new PanelEnumProfileAdapter(m_frequencyProfile));
    m_frequencyBox->hide();
    layout->addWidget(m_sourceBox);
    layout->addWidget(m_frequencyBox);
    layout->addStretch();
    // Nothing can be chosen until a connected and valid configuration arrives; with no
    // configurator it stays that way.
    setChoicesEnabled(false);

    if (!configurator)
        return;
    connect(configurator, &VnaAsyncConfigurator::referenceConfigChanged, this,
            &ReferenceSystemPanel::applyReferenceConfig);
    connect(configurator, &VnaAsyncConfigurator::referenceOperationStarted, this,
            &ReferenceSystemPanel::onOperationStarted);
    connect(configurator, &VnaAsyncConfigurator::referenceOperationFinished, this,
            &ReferenceSystemPanel::onOperationFinished);
    connect(configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
            &ReferenceSystemPanel::refreshReferenceState);
    // Runs from the event loop, after the constructor has returned. With `this` as context the
    // call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, &ReferenceSystemPanel::refreshReferenceState);
}

ReferenceSystemPanel::~ReferenceSystemPanel()
{
    // The boxes hold their profiles by guarded pointer, so the profiles may go first.
    delete m_sourceProfile;
    delete m_frequencyProfile;
}

bool ReferenceSystemPanel::isConnected() const
{
    return m_configurator && m_configurator->isConnected();
}

void ReferenceSystemPanel::setChoicesEnabled(bool enabled)
{
    for (PanelEnumProfile *p : {m_sourceProfile, m_frequencyProfile}) {
        p->setEnable(enabled);
        // The emit makes the boxes read their value again as well, so callers must update the
        // selection fields before calling this.
        p->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }
}

void ReferenceSystemPanel::applyReferenceConfig(const VnaAsyncConfigurator::ReferenceConfig &config)
{
    m_config = config;
    const bool enabled = config.connected && config.valid && !m_operationBusy;
    m_selectedSource = int(config.inputMode);
    m_outputEnabled = config.outputFrequency != 0;
    // Only 10 and 100 have an entry. Any other value, such as 0 for output off, keeps the last
    // choice on display.
    if (config.outputFrequency == 10 || config.outputFrequency == 100)
        m_selectedFrequency = int(config.outputFrequency);
    setChoicesEnabled(enabled);
}

void ReferenceSystemPanel::refreshReferenceState()
{
    if (isConnected()) {
        // The fields stay as they are here; new values come in through applyReferenceConfig.
        m_configurator->refreshReferenceConfig();
        return;
    }
    m_config = VnaAsyncConfigurator::ReferenceConfig();
    m_selectedSource = 0;
    m_outputEnabled = false;
    setChoicesEnabled(false);
}

void ReferenceSystemPanel::onSourceSelected(int value)
{
    // Without a valid configuration there is no output frequency to send along with the new
    // source.
    if (!m_config.valid || m_operationBusy)
        return;
    m_selectedSource = value;
    m_config.inputMode = quint32(value);
    // The reference output stays as the user set it; a source change never switches it on.
    if (isConnected())
        m_configurator->setReferenceConfig(value, int(m_config.outputFrequency));
}

void ReferenceSystemPanel::onOutputFrequencySelected(int value)
{
    if (!m_config.valid || m_operationBusy)
        return;
    m_selectedFrequency = value;
    // With the output off the choice is only remembered. Picking 100 sets m_selectedFrequency to
    // 100, while m_config keeps 0 and nothing is sent, so the choice does not turn the output on.
    if (!m_outputEnabled)
        return;
    m_config.outputFrequency = quint32(value);
    if (isConnected())
        m_configurator->setReferenceConfig(int(m_config.inputMode), value);
}

void ReferenceSystemPanel::onOperationStarted()
{
    m_operationBusy = true;
    // This disables the boxes themselves, apart from the enabled state of the profiles that
    // setChoicesEnabled controls.
    m_sourceBox->setEnabled(false);
    m_frequencyBox->setEnabled(false);
}

void ReferenceSystemPanel::onOperationFinished(bool success, const QString &errorMessage)
{
    // Must be cleared before applyReferenceConfig, which would otherwise compute the choices as
    // disabled.
    m_operationBusy = false;
    m_sourceBox->setEnabled(true);
    m_frequencyBox->setEnabled(true);
    if (success) {
        applyReferenceConfig(m_config);
        return;
    }
    if (!errorMessage.isEmpty())
        Controls::NotificationMessage::instance()->showMessage(errorMessage, 4, nullptr);
    // m_config already holds the choice that failed, so the configuration is requested again, or
    // reset when disconnected.
    refreshReferenceState();
}
