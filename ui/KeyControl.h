#pragma once
// What a panel shortcut asks of a key-control menu function: the registered function of class
// "kxKeyControl" is also a KeyControl (core/input; the options pages own the class).

#include "core/input/KeyControl.h"
#include "core/objects/MessageHandler.h"

extern const RegistryName kxKeyControlName;

// The handler as a key control: of class kxKeyControl and implementing the interface; else null.
KeyControl* AsKeyControl(MessageHandler* handler);
