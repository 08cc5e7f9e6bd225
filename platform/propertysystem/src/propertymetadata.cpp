/*
 * Stores a property's display settings and announces changes. Unit, decimals and display text
 * signal when the value differs or was absent; the limits signal on every call, while name and
 * step change silently.
 */
#include "propertysystem/propertymetadata.h"

namespace PropertySystem {

PropertyMetadata::PropertyMetadata(QObject *parent) : QObject(parent) {}

void PropertyMetadata::setName(const QString &name)
{
    m_name = name;
}

void PropertyMetadata::setUnit(const QString &unit)
{
    // hasValue() has to come first, because value() throws as long as no unit was set.
    if (m_unit.hasValue() && m_unit.value() == unit)
        return;
    m_unit.set(unit);
    emit unitChanged(unit);
}

void PropertyMetadata::setDecimals(int decimals)
{
    if (m_decimals.hasValue() && m_decimals.value() == decimals)
        return;
    m_decimals.set(decimals);
    emit decimalsChanged(decimals);
}

void PropertyMetadata::setStep(double step)
{
    m_step.set(step);
}

void PropertyMetadata::setMinValue(double value)
{
    m_minValue.set(value);
    emit limitsChanged();
}

void PropertyMetadata::setMaxValue(double value)
{
    m_maxValue.set(value);
    emit limitsChanged();
}

void PropertyMetadata::setDisplayText(const QString &text)
{
    if (m_displayText.hasValue() && m_displayText.value() == text)
        return;
    m_displayText.set(text);
    emit displayTextChanged(text);
}

} // namespace PropertySystem
