/*
 * Builds the column of sweep settings and ties its buttons to named properties from
 * PropertyManager, which hold the values. The constructor creates the rows, connects the step
 * properties to the keypad, binds the rest and finally runs onSweepModeChanged(), which decides
 * what the step row edits. The free functions serve the IF bandwidth keypad:
 * installIfbwDiscreteKeys() hooks the Up and Down keys, which call stepDiscreteIfbw(), and that
 * asks nextDiscreteIfbw() for the next value.
 */
#include "sidepages/sweepsetuppanel.h"

#include "presentation/input/baseunitadapter.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "propertybinding/propertybinding.h"
#include "propertysystem/propertymanager.h"
#include "propertysystem/propertymetadata.h"
#include "sidepages/freqpanel.h"

#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using PropertySystem::IProperty;
using PropertySystem::PropertyBindingManager;
using PropertySystem::PropertyManager;

// The binary searches rely on the table being in ascending order. A zero direction, a value that
// is not finite, or limits that enclose no entry give current back unchanged.
double nextDiscreteIfbw(double current, int direction, double minimum, double maximum)
{
    if (direction == 0 || !std::isfinite(current) || !std::isfinite(minimum) || !std::isfinite(maximum) ||
        minimum > maximum)
        return current;
    const auto begin = kDiscreteIfbwStepsHz.begin();
    const auto end = kDiscreteIfbwStepsHz.end();
    // The range from lo up to, but not including, hi holds the entries within both limits. With
    // limits 100 and 1000 it runs from 100 to 1000 inclusive.
    const auto lo = std::lower_bound(begin, end, minimum);
    const auto hi = std::upper_bound(lo, end, maximum);
    if (lo == hi)
        return current;
    if (direction > 0) {
        // A value between entries moves to its neighbour: from 1200, Up gives 1500 and Down gives
        // 1000. At the last allowed entry Up stays there. A current below the limits is pulled to
        // the first allowed entry, even by Down.
        const auto p = std::upper_bound(lo, hi, current);
        return p == hi ? *(hi - 1) : *p;
    }
    const auto p = std::lower_bound(lo, hi, current);
    return p == lo ? *lo : *(p - 1);
}

bool stepDiscreteIfbw(IProperty *property, Controls::BaseUnitAdapter *adapter, int direction)
{
    if (!property || !adapter || !property->property("z38IfbwDiscreteStepsEnabled").toBool())
        return false;
    // From here on the key counts as taken, even if there is no metadata or the value is already
    // at its limit.
    PropertySystem::PropertyMetadata *meta = property->metadata();
    if (!meta)
        return true;
    // The fallbacks are the first and last entries of the table, so a property without limits can
    // use all of it.
    const double minimum = meta->minValue().valueOr(15.0);
    const double maximum = meta->maxValue().valueOr(75000.0);
    const double current = adapter->getRealValue();
    const double next = nextDiscreteIfbw(current, direction, minimum, maximum);
    if (std::isfinite(next) && next != current) {
        adapter->setRealValue(next);
        // The signal reports the step as a completed edit, and it is sent only when the value
        // really changed.
        emit adapter->editingFinished(next);
    }
    return true;
}

void installIfbwDiscreteKeys(Controls::TouchNumKeyboard *keypad, IProperty *property)
{
    // The constructor passes this function for all four bound rows, so the name check is what
    // confines the stepping to the IF bandwidth.
    if (!keypad || !property || property->name() != QLatin1String("VNA_IF_Bandwidth"))
        return;
    auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keypad->receiver());
    if (!adapter)
        return;
    // The property may be destroyed while the callbacks still exist. The QPointer then turns null
    // and stepDiscreteIfbw() returns false.
    QPointer<IProperty> guarded = property;
    adapter->setKeyCallback(
        Qt::Key_Up, [guarded, adapter](QKeyEvent *) { return stepDiscreteIfbw(guarded, adapter, 1); });
    adapter->setKeyCallback(
        Qt::Key_Down, [guarded, adapter](QKeyEvent *) { return stepDiscreteIfbw(guarded, adapter, -1); });
}

SweepSetupPanel::SweepSetupPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SweepSetupPanel"));
    resize(257, 382);
    setWindowTitle(tr("Form"));
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("verticalLayout_3"));
    m_layout->setSpacing(3);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_sweepModeCombo = new EnumTextButton(this);
    m_sweepModeCombo->setObjectName(QStringLiteral("m_sweepModeCombo"));
    m_layout->addWidget(m_sweepModeCombo);
    auto addRow = [this](const char *name) {
        auto *button = new LabelButton(this);
        button->setObjectName(QLatin1String(name));
        m_layout->addWidget(button);
        return button;
    };
    m_ifbwSpin = addRow("m_ifbwSpin");
    m_dwellTimeSpin = addRow("m_dwellTimeSpin");
    m_avgSpin = addRow("m_avgSpin");
    m_pointsSpin = addRow("m_pointsSpin");
    m_step = addRow("m_step");
    // The expanding spacer takes up the spare height and keeps the rows together at the top.
    m_layout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_sweepModeCombo->setText(tr("SweepMode"));
    m_ifbwSpin->setText(tr("IFBW"));
    m_dwellTimeSpin->setText(tr("DwellTime"));
    m_avgSpin->setText(tr("Averaging"));
    m_pointsSpin->setText(tr("Points"));
    m_step->setText(tr("SweepStep"));

    connect(m_sweepModeCombo, &EnumTextButton::currentItemToggled, this,
            &SweepSetupPanel::onSweepModeChanged);
    PropertyManager *registry = PropertyManager::instance();
    m_sweepMode = registry->getProperty(QStringLiteral("VNA_Sweep_Setting_Mode"));
    if (m_sweepMode)
        PropertyBindingManager::bindEnumTextButtonToProperty(m_sweepModeCombo, m_sweepMode);
    m_freqStep = registry->getProperty(QStringLiteral("VNA_Freq_Step"));
    m_powerStep = registry->getProperty(QStringLiteral("VNA_Power_Step"));
    // Both step properties open the keypad; the button shows whichever the mode leaves bound.
    for (const QPointer<IProperty> &step : {m_freqStep, m_powerStep}) {
        if (!step)
            continue;
        QPointer<IProperty> guarded = step;
        LabelButton *button = m_step;
        // Both step properties are connected to the same button, so the handler checks which one
        // is bound at that moment. Only that one opens the keypad.
        connect(step, &IProperty::editingStarted, m_step, [this, guarded, button](QObject *receiver) {
            if (PropertyBindingManager::boundProperty(button) == guarded)
                openPropertyKeypad(guarded, button, this, receiver);
        });
    }
    // The mode can also change without a click on this panel, and the step row has to follow then
    // too.
    if (m_sweepMode)
        connect(m_sweepMode, &IProperty::valueChanged, this, &SweepSetupPanel::onSweepModeChanged);
    const struct
    {
        const char *name;
        LabelButton *button;
    } rows[] = {{"VNA_IF_Bandwidth", m_ifbwSpin},
                {"VNA_Dwell_Time", m_dwellTimeSpin},
                {"VNA_Average_Count", m_avgSpin},
                {"VNA_Trace_Points", m_pointsSpin}};
    for (const auto &row : rows)
        bindPropertyButton(QLatin1String(row.name), row.button, this, &installIfbwDiscreteKeys);
    // No mode signal has arrived yet, so the step row is bound here for the first time.
    onSweepModeChanged();
}

SweepSetupPanel::~SweepSetupPanel() = default;

void SweepSetupPanel::onSweepModeChanged()
{
    if (!m_step)
        return;
    // Mode 2 uses the power step, or the frequency step if there is no power step property. Modes
    // 1 and 3 have no step row, and any other mode uses the frequency step.
    IProperty *chosen = m_freqStep;
    bool visible = true;
    if (m_sweepMode) {
        const int mode = m_sweepMode->value().toInt();
        if (mode == 2) {
            if (m_powerStep)
                chosen = m_powerStep;
        } else if (mode == 1 || mode == 3) {
            visible = false;
        }
    }
    m_step->setVisible(visible);
    if (!visible) {
        // Hiding alone would leave the property bound, and its editingStarted signal could still
        // open the keypad for a hidden button.
        PropertyBindingManager::unbindButton(m_step);
        return;
    }
    if (chosen) {
        // The former property is released before the new one is bound. The caption is set again
        // afterwards, so the row reads the same for both.
        PropertyBindingManager::unbindButton(m_step);
        PropertyBindingManager::bindButtonToProperty(m_step, chosen);
        m_step->setText(tr("SweepStep"));
    }
}
