#include "ui/KeyControl.h"

const RegistryName kxKeyControlName("kxKeyControl");

KeyControl* AsKeyControl(MessageHandler* handler) {
    return handler != nullptr && handler->IsA(kxKeyControlName.id) ? dynamic_cast<KeyControl*>(handler)
                                                                   : nullptr;
}
