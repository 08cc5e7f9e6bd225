/*
 * Connects value buttons to properties and builds the keypad that edits a number. Each bound
 * button owns one ButtonBinding child, which is the context of the binding's connections, so
 * deleting it undoes them. A click on a plain button creates a unit adapter and passes it to
 * beginEditing; prepareNumericKeyBoard takes such an adapter as receiver and carries its results
 * back to the property. Choice buttons skip the keypad and write the picked value directly.
 */
#include "propertybinding/propertybinding.h"

#include "presentation/input/baseunitadapter.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/input/unitkeys.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "propertybinding/quantityunitadapter.h"
#include "propertysystem/iproperty.h"
#include "propertysystem/propertymetadata.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantList>
#include <cmath>

namespace PropertySystem {

namespace {

// Bindings are found by this name alone, so no other direct child of a bound button may use it.
const char BindingObjectName[] = "propertyBinding";

// Child of the bound button; its connections end with it.
class ButtonBinding : public QObject
{
public:
    ButtonBinding(LabelButton *button, IProperty *property) : QObject(button), property(property)
    {
        setObjectName(QLatin1String(BindingObjectName));
    }
    // Turns null when the property is destroyed; the button then keeps its last text, and the
    // handlers that test this pointer do nothing.
    QPointer<IProperty> property;
};

// ButtonBinding has no Q_OBJECT, so findChild cannot search for its type; the lookup goes by
// object name and the static_cast relies on that name being reserved.
ButtonBinding *bindingOf(LabelButton *button)
{
    if (!button)
        return nullptr;
    return static_cast<ButtonBinding *>(
        button->findChild<QObject *>(QLatin1String(BindingObjectName), Qt::FindDirectChildrenOnly));
}

// The order of preference is the caption of a matching choice, then the metadata's display text,
// then the raw value as a string. A choice value with no matching entry falls through to the later
// two.
QString displayText(LabelButton *button, IProperty *property)
{
    if (!property)
        return QString();
    // A choice shows the caption of its value, whichever change refreshes it.
    if (auto *choice = qobject_cast<EnumTextButton *>(button)) {
        const int value = property->value().toInt();
        for (const EnumTextButton::EnumSpec &entry : choice->enums())
            if (entry.value == value)
                return entry.text;
    }
    if (PropertyMetadata *meta = property->metadata())
        if (meta->displayText().hasValue())
            return meta->displayText().value();
    return property->value().toString();
}

// Either limit may be unset and is then skipped. With limits 0 and 10, 10.3 becomes 10 and -1
// becomes 0.
double clampToMetadata(IProperty *property, double value)
{
    if (PropertyMetadata *meta = property->metadata()) {
        if (meta->minValue().hasValue())
            value = std::max(value, meta->minValue().value());
        if (meta->maxValue().hasValue())
            value = std::min(value, meta->maxValue().value());
    }
    return value;
}

} // namespace

void PropertyBindingManager::bindButtonToProperty(LabelButton *button, IProperty *property)
{
    if (!button)
        return;
    // Removing the old binding first keeps a button from following two properties. With a null
    // property the call ends up as a plain unbind.
    unbindButton(button);
    if (!property)
        return;
    auto *binding = new ButtonBinding(button, property);
    auto refresh = [button, binding]() {
        if (binding->property) {
            button->setLabelText(displayText(button, binding->property));
            button->setEnabled(!binding->property->isReadOnly());
        }
    };
    // Using binding as the context means the lambda, which holds a raw pointer to it, is
    // disconnected once the binding is deleted.
    QObject::connect(property, &IProperty::valueChanged, binding, refresh);
    QObject::connect(property, &IProperty::readOnlyChanged, binding, refresh);
    if (PropertyMetadata *meta = property->metadata())
        QObject::connect(meta, &PropertyMetadata::displayTextChanged, binding, refresh);
    // A choice button opens no numeric edit; its changes arrive through currentItemEdited in
    // bindEnumTextButtonToProperty.
    if (!qobject_cast<EnumTextButton *>(button)) {
        QObject::connect(button, &QAbstractButton::clicked, binding, [button, binding]() {
            IProperty *p = binding->property;
            if (!p || p->isReadOnly())
                return;
            // The adapter is what the keypad feeds; it carries the value being edited.
            p->beginEditing(PropertyBindingHelper::createUnitAdapter(p, button));
        });
    }
    // The signals report later changes only, so the current value is shown once here.
    refresh();
}

void PropertyBindingManager::bindEnumTextButtonToProperty(EnumTextButton *button, IProperty *property)
{
    if (!button)
        return;
    bindButtonToProperty(button, property);
    ButtonBinding *binding = bindingOf(button);
    // A null property leaves no binding behind, so this return also protects the uses of property
    // below.
    if (!binding)
        return;
    QList<EnumTextButton::EnumSpec> enumEntries;
    // Each option is a map with "value" and "display". A property without this list gives the
    // button an empty set of choices, and an entry lacking "value" counts as 0.
    const QVariantList options = property->property("enumDisplayOptions").toList();
    for (const QVariant &option : options) {
        const QVariantMap map = option.toMap();
        enumEntries.append(
            {map.value(QStringLiteral("value")).toInt(), map.value(QStringLiteral("display")).toString()});
    }
    // The entries are set before the refresh at the end, which selects one of them by value.
    button->setEnums(enumEntries);
    auto refresh = [button, binding]() {
        if (binding->property)
            button->setCurrentEnum(binding->property->value().toInt());
    };
    // Runs in addition to the refresh connected by bindButtonToProperty: that one sets the caption
    // and enabled state, this one the selected entry.
    QObject::connect(property, &IProperty::valueChanged, binding, refresh);
    QObject::connect(button, &EnumTextButton::currentItemEdited, binding, [binding](int value) {
        IProperty *p = binding->property;
        if (!p || p->isReadOnly())
            return;
        // The value is written before editingFinished is announced.
        p->setValue(value);
        emit p->editingFinished();
    });
    refresh();
}

// Deleting the binding drops its connections. A null or unbound button gives a null pointer, whose
// deletion does nothing; the text and enabled state stay as they were.
void PropertyBindingManager::unbindButton(LabelButton *button)
{
    delete bindingOf(button);
}

IProperty *PropertyBindingManager::boundProperty(LabelButton *button)
{
    ButtonBinding *binding = bindingOf(button);
    return binding ? binding->property.data() : nullptr;
}

Controls::BaseUnitAdapter *PropertyBindingHelper::createUnitAdapter(IProperty *property, QObject *parent)
{
    // A property without metadata or without a unit passes an empty key, which yields the plain
    // base adapter.
    PropertyMetadata *meta = property ? property->metadata() : nullptr;
    Controls::BaseUnitAdapter *adapter = QuantityUnitAdapter::create(
        meta && meta->unit().hasValue() ? meta->unit().value() : QString(), parent);
    if (meta)
        adapter->setDecimals(meta->decimals().valueOr(3));
    if (property)
        adapter->setRealValue(property->value().toDouble());
    return adapter;
}

// The limits themselves are allowed. With a "Frequency" adapter and a maximum of 6e9, the value
// 7e9 gives "7 GHz is above the highest value, 6 GHz". Without metadata or an adapter nothing is
// refused.
QString PropertyBindingHelper::limitRefusal(IProperty *property, Controls::BaseUnitAdapter *adapter,
                                            double value)
{
    PropertyMetadata *meta = property ? property->metadata() : nullptr;
    if (!meta || !adapter)
        return QString();
    if (meta->minValue().hasValue() && value < meta->minValue().value())
        return QObject::tr("%1 is below the lowest value, %2")
            .arg(adapter->convertFromBaseValue(value, QString()),
                 adapter->convertFromBaseValue(meta->minValue().value(), QString()));
    if (meta->maxValue().hasValue() && value > meta->maxValue().value())
        return QObject::tr("%1 is above the highest value, %2")
            .arg(adapter->convertFromBaseValue(value, QString()),
                 adapter->convertFromBaseValue(meta->maxValue().value(), QString()));
    return QString();
}

Controls::TouchNumKeyboard *PropertyBindingHelper::prepareNumericKeyBoard(IProperty *property,
                                                                          QObject *receiver)
{
    auto *keyboard = new Controls::TouchNumKeyboard();
    keyboard->setAttribute(Qt::WA_DeleteOnClose);
    auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(receiver);
    if (adapter)
        Controls::attachUnitAdapter(keyboard, adapter);
    else
        keyboard->setReceiver(receiver);
    // With either one missing, the caller gets a keypad that is not wired to write to any
    // property.
    if (!property || !adapter)
        return keyboard;
    if (PropertyMetadata *meta = property->metadata()) {
        // Keys the value can never take are not offered: no point for a whole count without a
        // unit (a unit's prefixes still need one), no sign when the value cannot go below zero.
        const bool whole = meta->decimals().valueOr(-1) == 0 && meta->unit().valueOr(QString()).isEmpty();
        // A minimum of 0 disables the sign key, while a minimum of -10 or none at all keeps it.
        // Likewise, unset decimals count as -1 above, so the point key stays.
        const bool unsignedValue = meta->minValue().hasValue() && meta->minValue().valueOr(-1.0) >= 0.0;
        if (auto *point = keyboard->findChild<QAbstractButton *>(QStringLiteral("btnP")))
            point->setEnabled(!whole);
        if (auto *sign = keyboard->findChild<QAbstractButton *>(QStringLiteral("btnC")))
            sign->setEnabled(!unsignedValue);
    }
    // The property or the keypad may be destroyed while the edit is open, so the handlers hold
    // guarded pointers and test them.
    QPointer<IProperty> guarded = property;
    QPointer<Controls::TouchNumKeyboard> guardedKeyboard = keyboard;
    // The number is selected, so the first digit typed replaces it and a unit key gives its unit.
    int cursor = 0, start = 0, length = 0;
    adapter->setProperty("inputText", adapter->getInputText());
    adapter->resetSelectionToNumericPart(cursor, start, length);
    keyboard->setIndicatorText(adapter->getInputText(), start, length, cursor);
    QObject::connect(adapter, &Controls::BaseUnitAdapter::specialKeyHandled, keyboard,
                     [keyboard](const QString &text, int start, int length, int cursor) {
                         keyboard->setIndicatorText(text, start, length, cursor);
                     });
    QObject::connect(adapter, &Controls::BaseUnitAdapter::stepBy, keyboard,
                     [guarded, adapter](double value, int step) {
                         if (!guarded)
                             return;
                         double increment = 1.0;
                         if (PropertyMetadata *meta = guarded->metadata())
                             increment = meta->step().valueOr(1.0);
                         // With value 9.8, increment 0.5, step 1 and a maximum of 10, the sum 10.3
                         // is cut to 10.
                         const double next = clampToMetadata(guarded, value + step * increment);
                         adapter->setRealValue(next);
                         // Steps reach the property through the same editingFinished handler as
                         // typed values.
                         emit adapter->editingFinished(next);
                     });
    QObject::connect(adapter, &Controls::BaseUnitAdapter::editingFinished, keyboard,
                     [guarded, guardedKeyboard, adapter](double value) {
                         // Unreadable text converts to NaN, and NaN compares false with both
                         // limits, so limitRefusal would let it through.
                         if (!guarded || !std::isfinite(value))
                             return;
                         // A typed value the limits refuse stays on the keypad with the reason;
                         // steps arrive here clamped already.
                         const QString refusal = limitRefusal(guarded, adapter, value);
                         // On refusal the property keeps its value and the keypad is not accepted,
                         // so the user can correct the entry.
                         if (!refusal.isEmpty()) {
                             emit adapter->inputRejected(refusal);
                             return;
                         }
                         guarded->setValue(clampToMetadata(guarded, value));
                         emit guarded->editingFinished();
                         // Slots run by the two calls above may already have destroyed the keypad.
                         if (guardedKeyboard)
                             guardedKeyboard->accept();
                     });
    // The adapter belongs to this edit only.
    QObject::connect(keyboard, &QDialog::finished, adapter, &QObject::deleteLater);
    return keyboard;
}

} // namespace PropertySystem
