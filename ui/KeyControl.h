#pragma once
// What a panel shortcut asks of a key-control menu function: the registered function of class
// "kxKeyControl" also implements this interface (the options pages own the class; the key control it
// stands for is core/input's KeyControl).

#include "core/objects/MessageHandler.h"

extern const RegistryName kxKeyControlName;

class KeyControlShortcut {
public:
    virtual ~KeyControlShortcut() = default;
    // True when either of its two keys went down this frame.
    virtual bool WentDown() = 0;
};

// The handler as a key control: of class kxKeyControl and implementing the interface; else null.
KeyControlShortcut* AsKeyControl(MessageHandler* handler);
