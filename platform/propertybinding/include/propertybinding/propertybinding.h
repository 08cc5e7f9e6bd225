#ifndef LUMETRA_PROPERTYSYSTEM_PROPERTYBINDING_H
#define LUMETRA_PROPERTYSYSTEM_PROPERTYBINDING_H

#include <QObject>

class EnumTextButton;
class LabelButton;

namespace Controls {
class BaseUnitAdapter;
class TouchNumKeyboard;
} // namespace Controls

namespace PropertySystem {

class IProperty;

// Value buttons bound to registry properties: the button shows the property's display text,
// and pressing it starts an edit (IProperty::beginEditing with a unit adapter as receiver).
class PropertyBindingManager
{
public:
    static void bindButtonToProperty(LabelButton *button, IProperty *property);
    static void bindEnumTextButtonToProperty(EnumTextButton *button, IProperty *property);
    static void unbindButton(LabelButton *button);
    // The property a button is bound to now (null when none).
    static IProperty *boundProperty(LabelButton *button);
};

class PropertyBindingHelper
{
public:
    // A keypad that edits property through receiver (the unit adapter of beginEditing), with the
    // adapter's units as its unit keys: Enter writes the value and announces editingFinished, a
    // value outside the metadata limits is refused on the keypad; Up/Down step by the metadata
    // step within the limits. The keypad deletes itself when closed.
    static Controls::TouchNumKeyboard *prepareNumericKeyBoard(IProperty *property, QObject *receiver);
    // The unit adapter for the property's metadata unit, holding its value and decimals.
    static Controls::BaseUnitAdapter *createUnitAdapter(IProperty *property, QObject *parent);
    // Why value is outside the property's limits ("" when inside), in the adapter's units.
    static QString limitRefusal(IProperty *property, Controls::BaseUnitAdapter *adapter, double value);
};

} // namespace PropertySystem

#endif
