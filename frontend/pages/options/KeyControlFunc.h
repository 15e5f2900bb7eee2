#pragma once
// kxKeyControl: the menu function of one key control, registered under the control's name. A click on
// a binding item (its IntName ending in 0 or 1 names the slot) pushes the function on the menu stack;
// from then on it takes the menu's input and binds the first key, button or axis that counts, while
// the page below keeps updating and drawing. Its text is the slot's key name. Panel shortcuts that
// name it fire when the control went down. Main thread only.

#include "core/input/KeyControl.h"
#include "core/objects/EngineObject.h"
#include "ui/KeyControl.h"
#include "ui/MenuMessages.h"

#include <memory>
#include <vector>

class kxKeyControl : public EngineObject<kxKeyControl, MessageHandler, kxKeyControlName>,
                     public KeyControlShortcut {
public:
    explicit kxKeyControl(KeyControl& target);

    bool WentDown() override { return control.WentDown(); }
    // While on top of the stack: the first counting code is bound to the capture slot, changes are
    // marked and the function leaves the stack.
    void Capture(kxGameMenuInput& payload);
    // The same message to the stack entry directly below this function.
    void ForwardBelow(NameId message, void* payload, std::uint32_t size, MenuStack* stack);
    // Starts a capture for the clicked item's slot; an IntName that names no slot starts none.
    void StartCapture(kxMenuClicked& payload);
    // The slot's key name; the item's own text while that slot is captured or when it names no slot.
    void GetText(kxMenuText& payload);

    KeyControl& control;
};

// The slot an item's IntName names by its last character ('0' or '1'); -1 for any other.
std::int32_t BindingSlot(const WString& intName);

// The menu functions of the 45 controls, in the key-control table's order; made once.
const std::vector<std::unique_ptr<kxKeyControl>>& KeyControlFunctions();
