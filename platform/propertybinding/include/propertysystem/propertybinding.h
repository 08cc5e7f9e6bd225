#ifndef LUMETRA_PROPERTYSYSTEM_PROPERTYBINDING_H
#define LUMETRA_PROPERTYSYSTEM_PROPERTYBINDING_H

#include <QObject>

class EnumTextButton;
class LabelButton;

namespace Controls {
class TouchNumKeyboard;
}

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
    // A keypad that edits property through receiver (the unit adapter of beginEditing): Enter
    // writes the value, clamped to the metadata limits, and announces editingFinished; Up/Down
    // step by the metadata step. The keypad deletes itself when closed.
    static Controls::TouchNumKeyboard *prepareNumericKeyBoard(IProperty *property, QObject *receiver);
};

} // namespace PropertySystem

#endif
