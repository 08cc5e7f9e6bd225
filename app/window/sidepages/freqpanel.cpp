/*
 * Builds the frequency and power side pages as columns of buttons, each bound by name to a
 * property in the shared registry. When editing starts on a bound property, its button opens the
 * numeric keypad. Each page also has a step property: finishing an edit of it runs applyInputStep,
 * which copies the step into the metadata of that page's value properties. The step property lives
 * in the registry, not in the page, so its value carries over to a page built later.
 */
#include "sidepages/freqpanel.h"

#include "presentation/input/touchnumkeyboard.h"
#include "presentation/widgets/buttons.h"
#include "propertybinding/propertybinding.h"
#include "propertysystem/propertymanager.h"
#include "propertysystem/propertymetadata.h"
#include "runtime/typedproperties.h"

#include <QSpacerItem>
#include <QVBoxLayout>
#include <cmath>

using PropertySystem::IProperty;
using PropertySystem::PropertyManager;

// The title and anchor are set after `prepare` has run, so they override what it sets for these
// two. The button is optional; without one the title is empty and no checked state is tracked.
Controls::TouchNumKeyboard *
openPropertyKeypad(IProperty *property, InfoButton *button, QWidget *anchor, QObject *receiver,
                   const std::function<void(Controls::TouchNumKeyboard *, IProperty *)> &prepare)
{
    Controls::TouchNumKeyboard *keypad =
        PropertySystem::PropertyBindingHelper::prepareNumericKeyBoard(property, receiver);
    if (prepare)
        prepare(keypad, property);
    keypad->setWindowTitle(button ? button->text() : QString());
    keypad->setPopupAnchorWidget(anchor);
    keypad->open();
    // open() returns while the keypad is still showing, so the button is checked here and cleared
    // by the finished signal, whichever way the dialog ends.
    if (button) {
        button->setCheckable(true);
        button->setChecked(true);
        QPointer<InfoButton> guarded = button;
        QObject::connect(keypad, &QDialog::finished, button, [guarded]() {
            if (guarded)
                guarded->setChecked(false);
        });
    }
    return keypad;
}

// Each call adds its own editingStarted connection, so bind a given name to a given button once.
// `anchor` is captured as a plain pointer and must live as long as the button; the pages here pass
// themselves, the parent of their buttons.
bool bindPropertyButton(const QString &name, LabelButton *button, QWidget *anchor,
                        const std::function<void(Controls::TouchNumKeyboard *, IProperty *)> &prepare)
{
    QPointer<IProperty> property = PropertyManager::instance()->getProperty(name);
    if (!property)
        return false;
    PropertySystem::PropertyBindingManager::bindButtonToProperty(button, property);
    QObject::connect(property, &IProperty::editingStarted, button,
                     [property, button, anchor, prepare](QObject *receiver) {
                         // Another button may carry this property now; only the bound one opens the keypad.
                         if (PropertySystem::PropertyBindingManager::boundProperty(button) == property)
                             openPropertyKeypad(property, button, anchor, receiver, prepare);
                     });
    return true;
}

// Halves round away from zero: 2.5 gives 3, while 0.4 rounds to 0 and is lifted to 1, as is any
// negative value.
double wholePowerStep(double value)
{
    return std::max(std::round(value), 1.0);
}

namespace {

// Rows appear in the order of the calls, since each button is appended to the layout.
LabelButton *addRow(QWidget *page, QVBoxLayout *layout, const char *objectName)
{
    auto *button = new LabelButton(page);
    button->setObjectName(QLatin1String(objectName));
    layout->addWidget(button);
    return button;
}

// The fallback covers three cases: no such property, a property without metadata, and metadata
// that has no step set.
double metadataStep(const QString &name, double fallback)
{
    const QPointer<IProperty> property = PropertyManager::instance()->getProperty(name);
    if (!property || !property->metadata())
        return fallback;
    return property->metadata()->step().valueOr(fallback);
}

// A name the registry does not know is skipped, so a page works with only some of its properties
// present.
void setStepOf(const QString &name, double step)
{
    const QPointer<IProperty> property = PropertyManager::instance()->getProperty(name);
    if (property && property->metadata())
        property->metadata()->setStep(step);
}

// `initial` counts only when the property is first created; an existing one keeps its value, unit
// and limits. Null means creation failed, and the pages then leave their step row unbound.
IProperty *createStepProperty(const QString &name, double initial, const QString &unit)
{
    // The step outlives its page in the registry; a page built again (a new window) takes it over.
    if (const QPointer<IProperty> existing = PropertyManager::instance()->getProperty(name))
        return existing;
    auto *property =
        PropertyManager::instance()->createProperty<PropertySystem::NumericProperty<double>>(name, initial);
    if (!property)
        return nullptr;
    property->metadata()->setUnit(unit);
    // A step below 1 is outside the property's range, and zero decimals make it a whole number on
    // display.
    property->metadata()->setMinValue(1.0);
    property->metadata()->setDecimals(0);
    return property;
}

} // namespace

FreqPanel::FreqPanel(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("FreqPanel"));
    m_layout->setObjectName(QStringLiteral("verticalLayout"));
    m_startFreqInput = addRow(this, m_layout, "m_startFreqInput");
    m_stopFreqInput = addRow(this, m_layout, "m_stopFreqInput");
    m_centerFreqInput = addRow(this, m_layout, "m_centerFreqInput");
    m_spanFreqInput = addRow(this, m_layout, "m_spanFreqInput");
    m_step = addRow(this, m_layout, "m_step");
    m_layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Sets text on every button, so it must come after all the rows exist.
    retranslateUi();

    bindPropertyButton(QStringLiteral("VNA_Start_Frequency"), m_startFreqInput, this);
    bindPropertyButton(QStringLiteral("VNA_Stop_Frequency"), m_stopFreqInput, this);
    bindPropertyButton(QStringLiteral("VNA_Center_Frequency"), m_centerFreqInput, this);
    bindPropertyButton(QStringLiteral("VNA_Span_Frequency"), m_spanFreqInput, this);

    // The first step is taken from the start frequency's metadata, so this must run before
    // applyInputStep overwrites that metadata.
    m_stepProperty = createStepProperty(QStringLiteral("VNA_Freq_Input_Step"),
                                        metadataStep(QStringLiteral("VNA_Start_Frequency"), 1.0),
                                        QStringLiteral("Frequency"));
    if (m_stepProperty) {
        bindPropertyButton(QStringLiteral("VNA_Freq_Input_Step"), m_step, this);
        connect(m_stepProperty, &IProperty::editingFinished, this, &FreqPanel::applyInputStep);
    }
    // Brings the start, stop and center properties to one common step at once, without waiting for
    // the first edit.
    applyInputStep();
}

FreqPanel::~FreqPanel() = default;

void FreqPanel::retranslateUi()
{
    m_startFreqInput->setText(tr("StartFreq_Hz"));
    m_stopFreqInput->setText(tr("StopFreq_Hz"));
    m_centerFreqInput->setText(tr("CenterFreq_Hz"));
    m_spanFreqInput->setText(tr("Span_Hz"));
    m_step->setText(tr("FreqStep"));
}

void FreqPanel::applyInputStep()
{
    if (!m_stepProperty)
        return;
    // A value that does not convert to a number reads as 0. The negated test rejects that,
    // negatives and NaN alike, and the properties keep the steps they had.
    const double step = m_stepProperty->value().toDouble();
    if (!(step > 0))
        return;
    // Span keeps its own step.
    for (const char *name : {"VNA_Start_Frequency", "VNA_Stop_Frequency", "VNA_Center_Frequency"})
        setStepOf(QLatin1String(name), step);
}

PowerPanel::PowerPanel(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("PowerPanel"));
    m_layout->setObjectName(QStringLiteral("verticalLayout"));
    m_powerSpin = addRow(this, m_layout, "m_powerSpin");
    m_startPowerSpin = addRow(this, m_layout, "m_startPowerSpin");
    m_stopPowerSpin = addRow(this, m_layout, "m_stopPowerSpin");
    m_step = addRow(this, m_layout, "m_step");
    m_layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    retranslateUi();

    bindPropertyButton(QStringLiteral("VNA_Power_Level"), m_powerSpin, this);
    bindPropertyButton(QStringLiteral("VNA_Start_Power"), m_startPowerSpin, this);
    bindPropertyButton(QStringLiteral("VNA_Stop_Power"), m_stopPowerSpin, this);

    // Rounded before it becomes the initial value: a metadata step of 0.1 starts the property at
    // 1.
    m_stepProperty = createStepProperty(QStringLiteral("VNA_Power_Input_Step"),
                                        wholePowerStep(metadataStep(QStringLiteral("VNA_Power_Level"), 1.0)),
                                        QStringLiteral("Decibel"));
    if (m_stepProperty) {
        bindPropertyButton(QStringLiteral("VNA_Power_Input_Step"), m_step, this);
        connect(m_stepProperty, &IProperty::editingFinished, this, &PowerPanel::applyInputStep);
    }
    // Also rounds a value taken over from an existing step property, which has not passed through
    // wholePowerStep above.
    applyInputStep();
}

PowerPanel::~PowerPanel() = default;

void PowerPanel::retranslateUi()
{
    m_powerSpin->setText(tr("Power"));
    m_startPowerSpin->setText(tr("Start"));
    m_stopPowerSpin->setText(tr("Stop"));
    m_step->setText(tr("AsgStepLevel_dBm"));
}

void PowerPanel::applyInputStep()
{
    if (!m_stepProperty)
        return;
    const double entered = m_stepProperty->value().toDouble();
    // Unlike the frequency page, no value is turned away here: an entry of 0 or less becomes 1 and
    // is still applied.
    const double step = wholePowerStep(entered);
    // Writes the rounded step back so the button shows what is really used: 2.4 entered is stored
    // as 2. A step that is already whole causes no second write.
    if (entered != step)
        m_stepProperty->setValue(step);
    for (const char *name : {"VNA_Power_Level", "VNA_Start_Power", "VNA_Stop_Power"})
        setStepOf(QLatin1String(name), step);
}
