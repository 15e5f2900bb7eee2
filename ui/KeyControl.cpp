/*
 * Finds a handler's key-control interface, testing its class id before the dynamic cast.
 */
#include "ui/KeyControl.h"

const RegistryName kxKeyControlName("kxKeyControl");

KeyControlShortcut* AsKeyControl(MessageHandler* handler) {
    return handler != nullptr && handler->IsA(kxKeyControlName.id)
               ? dynamic_cast<KeyControlShortcut*>(handler)
               : nullptr;
}
