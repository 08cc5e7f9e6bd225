#ifndef PRESENTATION_INPUT_UNITKEYS_H
#define PRESENTATION_INPUT_UNITKEYS_H

#include "presentation/input/touchnumkeyboard.h"
#include "presentation/presentation_export.h"

#include <QList>

namespace Controls {

class BaseUnitAdapter;

// The keypad's unit keys for an adapter's units: each key confirms the entry in its unit (Return
// with the unit name as its text, which the adapter reads as the wanted unit).
PRESENTATION_EXPORT QList<TouchNumKeyboard::KeySpec> unitShortcutKeys(BaseUnitAdapter *adapter);

// Gives keypad the adapter's unit keys and makes the adapter its receiver.
PRESENTATION_EXPORT void attachUnitAdapter(TouchNumKeyboard *keypad, BaseUnitAdapter *adapter);

} // namespace Controls

#endif
