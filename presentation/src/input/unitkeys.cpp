/*
 * Turns an adapter's units into keypad shortcut keys that share the Return key code and differ in
 * label and text, then makes the adapter the keypad's receiver.
 */
#include "presentation/input/unitkeys.h"

#include "presentation/input/baseunitadapter.h"

namespace Controls {

QList<TouchNumKeyboard::KeySpec> unitShortcutKeys(BaseUnitAdapter *adapter)
{
    QList<TouchNumKeyboard::KeySpec> keys;
    // A null adapter gives no keys, so attaching null empties the shortcuts.
    if (!adapter)
        return keys;
    for (const QString &unit : adapter->availableUnits()) {
        TouchNumKeyboard::KeySpec key;
        key.key = Qt::Key_Return;
        key.label = unit;
        key.text = unit;
        keys << key;
    }
    return keys;
}

void attachUnitAdapter(TouchNumKeyboard *keypad, BaseUnitAdapter *adapter)
{
    if (!keypad)
        return;
    keypad->setShortcutKeys(unitShortcutKeys(adapter));
    keypad->setReceiver(adapter);
}

} // namespace Controls
